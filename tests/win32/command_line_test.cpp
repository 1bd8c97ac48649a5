// Our command lines split back by the real CommandLineToArgvW into exactly the arguments given,
// and programs started through the process port see them (and their working directory).

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/command_line.h"
#include "platform/factory.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Converts by way of UTF-16 and copies each code unit into a wchar_t, which on Windows is 16 bits
// wide, so non-ASCII text survives unchanged.
std::wstring wide(const std::string& utf8) {
  const std::u16string w = base::utf8ToUtf16(utf8);
  return {w.begin(), w.end()};
}

// Returns an empty vector when CommandLineToArgvW fails; otherwise it copies every parsed argument
// and then releases the system-allocated array with LocalFree, as that API requires.
std::vector<std::wstring> splitBySystem(const std::string& commandLine) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(wide(commandLine).c_str(), &count);
  std::vector<std::wstring> result;
  if (!argv) return result;
  for (int i = 0; i < count; ++i) result.emplace_back(argv[i]);
  LocalFree(argv);
  return result;
}

TEST(CommandLineToArgv, HostileArgumentsComeBackUnchanged) {
  // The cases include an empty argument, lone quotes, backslashes before quotes, trailing
  // backslashes (which double before a closing quote), shell metacharacters and non-ASCII text.
  const std::vector<std::string> hostile = {
      "plain", "", "two words", "tab\there", "quote\"inside", "\"", "\"\"", "trailing\\",
      "trailing blank\\", "trailing blanks\\\\", "\\\"", "a\\\\\"b", "\\\\server\\share",
      " leading", "trailing ", "%PATH%", "a&b|c>d", "中文 路径\\", "-loader",
  };
  // The second program path contains a space and non-ASCII characters, so the program token itself
  // needs quoting and must still come back as element 0.
  for (const char* program : {"C:\\Games\\client.exe", "C:\\Program Files\\游戏\\client.exe"}) {
    const auto line = buildWindowsCommandLine(program, hostile);
    ASSERT_TRUE(line);
    const auto split = splitBySystem(*line);
    // The expected count is one more than the number of arguments because element 0 is the
    // program; the built line is printed on failure.
    ASSERT_EQ(split.size(), hostile.size() + 1) << *line;
    EXPECT_EQ(split[0], wide(program));
    for (std::size_t i = 0; i < hostile.size(); ++i) {
      EXPECT_EQ(split[i + 1], wide(hostile[i])) << "argument " << i << " of " << *line;
    }
  }
  // One argument at a time too: a lone argument is where quoting mistakes merge or vanish.
  for (const std::string& argument : hostile) {
    // "x.exe" needs no quoting, so any mismatch here comes from how that single argument was
    // quoted.
    const auto split = splitBySystem(*buildWindowsCommandLine("x.exe", {argument}));
    ASSERT_EQ(split.size(), 2u) << argument;
    EXPECT_EQ(split[1], wide(argument));
  }
}

// GetSystemDirectoryW returns the length without the terminator, and 0 on failure, which yields an
// empty string.
std::string systemDirectory() {
  wchar_t buffer[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  return base::utf16ToUtf8(std::u16string(buffer, buffer + length));
}

// Each case runs "cmd /c exit 3", so the wait must return 3 for a plain start, a hidden
// idle-priority start and a hidden elevated start.
TEST(Win32Processes, CmdExitCodeHiddenAndIdleScripts) {
  const std::string cmd = systemDirectory() + "\\cmd.exe";
  struct Case {
    bool hidden;
    bool idle;
    bool elevated;
  } cases[] = {{false, false, false}, {true, true, false}, {true, false, true}};
  for (const auto& c : cases) {
    ProcessRequest request;
    request.program = cmd;
    request.arguments = {"/c", "exit", "3"};
    request.hidden = c.hidden;
    request.idlePriority = c.idle;
    request.elevated = c.elevated;
    ProcessStart started = makeProcesses()->start(request);
    ASSERT_TRUE(started) << "error " << started.systemError << " hidden " << c.hidden
                         << " elevated " << c.elevated;
    EXPECT_EQ(started.process->wait(60s), 3) << "hidden " << c.hidden << " elevated " << c.elevated;
  }
}

TEST(Win32Processes, ScriptRunsInItsWorkingDirectoryAndTheWaitHasALimit) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  // The folder name has a space and non-ASCII text to exercise the working-directory path, and the
  // process id and tick count keep runs apart; GetTempPathW's result already ends in a backslash.
  const std::string dir = base::utf16ToUtf8(std::u16string(temp, temp + wcslen(temp))) +
                          "进程 测试-" + std::to_string(GetCurrentProcessId()) + "-" +
                          std::to_string(GetTickCount());
  ASSERT_TRUE(CreateDirectoryW(wide(dir).c_str(), nullptr));
  // The script waits about two seconds (ping is the wait that works everywhere), then leaves a
  // mark in its working directory and ends with code 5.
  const std::string script = dir + "\\wait.bat";
  {
    HANDLE file = CreateFileW(wide(script).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // cmd reads CRLF lines; "ping -n 3" sends three pings about a second apart, giving the roughly
    // two-second wait.
    const std::string text = "@echo off\r\nping -n 3 127.0.0.1 >nul\r\necho done>mark.txt\r\nexit 5\r\n";
    DWORD written = 0;
    WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
    CloseHandle(file);
  }
  ProcessRequest request;
  request.program = systemDirectory() + "\\cmd.exe";
  request.arguments = {"/c", script};
  request.workingDirectory = dir;
  request.hidden = true;
  ProcessStart started = makeProcesses()->start(request);
  ASSERT_TRUE(started) << "error " << started.systemError;
  const auto before = std::chrono::steady_clock::now();
  // A 300 ms wait on the still-running script must give no exit code, and the next check ensures
  // that it returned well before the script ended.
  EXPECT_EQ(started.process->wait(300ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);
  EXPECT_EQ(started.process->wait(60s), 5);
  // The script writes mark.txt by a relative name, so finding it in dir shows the working
  // directory took effect.
  EXPECT_NE(GetFileAttributesW(wide(dir + "\\mark.txt").c_str()), INVALID_FILE_ATTRIBUTES);

  // Wine lets go of the ended script's working directory a moment after the wait returns.
  auto files = makeFiles();
  // Retries up to 100 times at 20 ms, about two seconds in all, before checking that the folder is
  // gone.
  for (int i = 0; i < 100 && !files->removeDirectory(dir); ++i) Sleep(20);
  EXPECT_FALSE(files->directoryExists(dir));
}

TEST(Win32Processes, MissingProgramReportsTheSystemError) {
  ProcessRequest request;
  request.program = "C:\\no such folder\\missing.exe";
  const ProcessStart started = makeProcesses()->start(request);
  EXPECT_FALSE(started);
  // Either error code is accepted for a program inside a folder that does not exist.
  EXPECT_TRUE(started.systemError == ERROR_FILE_NOT_FOUND ||
              started.systemError == ERROR_PATH_NOT_FOUND)
      << started.systemError;
}

}  // namespace
}  // namespace platform
