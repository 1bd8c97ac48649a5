// Starting programs on Windows: CreateProcessW, or the shell's "runas" verb when the program
// must run with administrator rights (the system asks the user first).

#include <windows.h>
#include <shellapi.h>

#include <algorithm>

#include "platform/command_line.h"
#include "platform/factory.h"
#include "platform/process.h"
#include "platform/win32/scoped_handles_win32.h"
#include "platform/win32/wide_text_win32.h"

namespace platform {

namespace {

using win32::UniqueHandle;

class Win32ChildProcess final : public ChildProcess {
 public:
  explicit Win32ChildProcess(HANDLE process) : m_process(process) {}

  std::optional<int> wait(std::chrono::milliseconds limit) override {
    // INFINITE is a value of its own: a limit that large is one step short of it.
    const auto clamped = std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0,
                                                                     INFINITE - 1);
    if (WaitForSingleObject(m_process.get(), static_cast<DWORD>(clamped)) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(m_process.get(), &code)) return std::nullopt;
    return static_cast<int>(code);
  }

 private:
  UniqueHandle m_process;
};

ProcessStart failure(DWORD error) {
  ProcessStart result;
  result.systemError = error != 0 ? error : ERROR_GEN_FAILURE;
  return result;
}

ProcessStart started(HANDLE process) {
  ProcessStart result;
  result.process = std::make_unique<Win32ChildProcess>(process);
  return result;
}

const wchar_t* directoryOrNull(const std::wstring& directory) {
  return directory.empty() ? nullptr : directory.c_str();
}

class Win32Processes final : public Processes {
 public:
  ProcessStart start(const ProcessRequest& request) override {
    const auto commandLine = buildWindowsCommandLine(request.program, request.arguments);
    if (!commandLine) return failure(ERROR_INVALID_NAME);
    const std::wstring directory = win32::widen(request.workingDirectory);
    return request.elevated ? startElevated(request, directory) : startPlain(request, *commandLine,
                                                                             directory);
  }

 private:
  static ProcessStart startPlain(const ProcessRequest& request, const std::string& commandLine,
                                 const std::wstring& directory) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    if (request.hidden) {
      startup.dwFlags = STARTF_USESHOWWINDOW;
      startup.wShowWindow = SW_HIDE;
      flags |= CREATE_NO_WINDOW;  // a console program (cmd running a script) gets no console
    }
    if (request.idlePriority) flags |= IDLE_PRIORITY_CLASS;
    // CreateProcessW may write into the command line: it must be a buffer of our own.
    std::wstring line = win32::widen(commandLine);
    PROCESS_INFORMATION info{};
    // No handle is inherited: the launcher's sockets and files are not the program's business.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                        directoryOrNull(directory), &startup, &info)) {
      return failure(GetLastError());
    }
    CloseHandle(info.hThread);
    return started(info.hProcess);
  }

  static ProcessStart startElevated(const ProcessRequest& request, const std::wstring& directory) {
    std::string parameters;
    for (const std::string& argument : request.arguments) {
      if (!parameters.empty()) parameters += ' ';
      parameters += quoteWindowsArgument(argument);
    }
    const std::wstring file = win32::widen(request.program);
    const std::wstring wideParameters = win32::widen(parameters);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOASYNC: the shell finishes on this thread, which may end right after the call.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = wideParameters.empty() ? nullptr : wideParameters.c_str();
    info.lpDirectory = directoryOrNull(directory);
    info.nShow = request.hidden ? SW_HIDE : SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return failure(GetLastError());
    // The shell may hand the request to a program already running instead of starting one:
    // then there is nothing to wait for, and that is not the process asked for.
    if (!info.hProcess) return failure(ERROR_INVALID_HANDLE);
    if (request.idlePriority) SetPriorityClass(info.hProcess, IDLE_PRIORITY_CLASS);
    return started(info.hProcess);
  }
};

}  // namespace

std::unique_ptr<Processes> makeProcesses() { return std::make_unique<Win32Processes>(); }

}  // namespace platform
