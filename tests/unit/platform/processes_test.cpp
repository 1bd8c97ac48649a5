// Starting and waiting for programs through the system's adapter (posix_spawn natively,
// CreateProcess under Wine). The program started is this test binary itself, running the child
// test below in the working directory the parent chose.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/factory.h"
#include "support/temp_file.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

constexpr char kRequestFile[] = "process-child-request.txt";
constexpr char kArgumentsFile[] = "process-child-arguments.txt";
constexpr char kChildFilter[] = "--gtest_filter=ProcessChild.FollowsTheRequestInItsWorkingDirectory";

// Runs only as a child of the tests below: it finds their request in its working directory
// (which shows that the directory was honoured), writes back the arguments it was given,
// sleeps as asked and ends with the requested exit code.
TEST(ProcessChild, FollowsTheRequestInItsWorkingDirectory) {
  std::ifstream request(kRequestFile);
  if (!request) GTEST_SKIP() << "only run as the child of the Processes tests";
  int exitCode = 0;
  int sleepMs = 0;
  request >> exitCode >> sleepMs;
  {
    std::ofstream out(kArgumentsFile, std::ios::binary);
    const auto arguments = ::testing::internal::GetArgvs();
    for (std::size_t i = 1; i < arguments.size(); ++i) {
      if (arguments[i].rfind("--gtest_", 0) != 0) out << arguments[i] << '\0';
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
  std::fflush(nullptr);
  std::_Exit(exitCode);
}

class ProcessesTest : public ::testing::Test {
 protected:
  std::string inDirectory(const char* name) const {
    return m_dir.path() + pathDelimiter() + name;
  }

  ProcessRequest childRequest(int exitCode, int sleepMs, std::vector<std::string> arguments = {}) {
    std::ofstream(inDirectory(kRequestFile)) << exitCode << ' ' << sleepMs << '\n';
    ProcessRequest request;
    request.program = makeShell()->executablePath();
    request.arguments = {kChildFilter};
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.workingDirectory = m_dir.path();
    return request;
  }

  std::vector<std::string> argumentsSeen() const {
    std::ifstream in(inDirectory(kArgumentsFile), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> arguments;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
      arguments.push_back(text.substr(start, end - start));
    }
    return arguments;
  }

  // A folder of its own; the child's files go there.
  testing_support::TempFile m_dir{"work"};
  std::unique_ptr<Processes> m_processes = makeProcesses();

  void SetUp() override { std::filesystem::create_directory(m_dir.path()); }
};

TEST_F(ProcessesTest, ExitCodeArgumentsAndWorkingDirectoryReachTheProgram) {
  const std::vector<std::string> hostile = {
      "two words", "", "quote\"inside", "trailing\\", "trailing blank\\", "\\\"",
      "tab\there", "a\\\\b", "%PATH%", "-x",
  };
  ProcessStart started = m_processes->start(childRequest(7, 0, hostile));
  ASSERT_TRUE(started) << "system error " << started.systemError;
  EXPECT_EQ(started.systemError, 0u);
  EXPECT_EQ(started.process->wait(60s), 7);
  EXPECT_EQ(started.process->wait(0ms), 7);  // an ended program keeps its code
  EXPECT_EQ(argumentsSeen(), hostile);
}

TEST_F(ProcessesTest, WaitEndsAtItsLimitWhileTheProgramRuns) {
  ProcessStart started = m_processes->start(childRequest(0, 3000));
  ASSERT_TRUE(started) << "system error " << started.systemError;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(started.process->wait(200ms), std::nullopt);
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, 150ms);
  EXPECT_LT(waited, 2s);
  EXPECT_EQ(started.process->wait(0ms), std::nullopt);
  EXPECT_EQ(started.process->wait(60s), 0);
}

TEST_F(ProcessesTest, WhatCannotStartReportsTheSystemError) {
  ProcessRequest missingProgram = childRequest(0, 0);
  missingProgram.program = inDirectory("no-such-program");
  ProcessRequest missingDirectory = childRequest(0, 0);
  missingDirectory.workingDirectory = inDirectory("no-such-folder");
  ProcessRequest noProgram;
  for (const ProcessRequest* request : {&missingProgram, &missingDirectory, &noProgram}) {
    const ProcessStart started = m_processes->start(*request);
    EXPECT_FALSE(started) << request->program << " in " << request->workingDirectory;
    EXPECT_NE(started.systemError, 0u);
  }
}

}  // namespace
}  // namespace platform
