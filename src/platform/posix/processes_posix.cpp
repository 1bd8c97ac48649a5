// Starting programs natively with posix_spawn. There is no window to hide and no second user to
// become: a hidden start is a normal one, and an elevated start works only for a launcher that
// already runs as the super-user.

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "platform/factory.h"
#include "platform/process.h"

extern char** environ;

namespace platform {

namespace {

class SpawnedProcess final : public ChildProcess {
 public:
  explicit SpawnedProcess(pid_t pid) : m_pid(pid) {}

  ~SpawnedProcess() override {
    if (m_exitCode) return;
    // Reap the program whenever it ends, without making the owner wait for it.
    std::thread([pid = m_pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }

  std::optional<int> wait(std::chrono::milliseconds limit) override {
    if (m_exitCode) return m_exitCode;
    const auto deadline = std::chrono::steady_clock::now() + std::max(limit, limit.zero());
    // Polling keeps the wait bounded without a signal handler or a thread per child; the
    // pause grows so a long wait costs little.
    std::chrono::milliseconds pause(1);
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
      if (done == m_pid) {
        // A program ended by a signal reports 128 + the signal, as shells do.
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status)
                                       : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return m_exitCode;
      }
      if (done < 0 && errno != EINTR) return std::nullopt;  // not ours to wait for
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }

 private:
  pid_t m_pid;
  std::optional<int> m_exitCode;
};

class FileActions {
 public:
  FileActions() { m_ok = ::posix_spawn_file_actions_init(&m_actions) == 0; }
  ~FileActions() {
    if (m_ok) ::posix_spawn_file_actions_destroy(&m_actions);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return m_ok; }
  posix_spawn_file_actions_t* get() { return &m_actions; }

 private:
  posix_spawn_file_actions_t m_actions;
  bool m_ok = false;
};

class SpawnProcesses final : public Processes {
 public:
  ProcessStart start(const ProcessRequest& request) override {
    if (request.program.empty()) return failure(ENOENT);
    if (request.elevated && ::geteuid() != 0) return failure(EPERM);
    FileActions actions;
    if (!actions.ok()) return failure(ENOMEM);
    if (!request.workingDirectory.empty() &&
        ::posix_spawn_file_actions_addchdir_np(actions.get(),
                                               request.workingDirectory.c_str()) != 0) {
      return failure(ENOMEM);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(request.program.c_str()));
    for (const std::string& argument : request.arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Like the Windows search, a bare name is looked up in the PATH and a path is taken as is.
    const bool search = request.program.find('/') == std::string::npos;
    const int error = search ? ::posix_spawnp(&pid, request.program.c_str(), actions.get(),
                                              nullptr, argv.data(), environ)
                             : ::posix_spawn(&pid, request.program.c_str(), actions.get(),
                                             nullptr, argv.data(), environ);
    if (error != 0) return failure(error);
    if (request.idlePriority) ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), 19);
    ProcessStart started;
    started.process = std::make_unique<SpawnedProcess>(pid);
    return started;
  }

 private:
  static ProcessStart failure(int error) {
    ProcessStart result;
    result.systemError = static_cast<std::uint32_t>(error);
    return result;
  }
};

}  // namespace

std::unique_ptr<Processes> makeProcesses() { return std::make_unique<SpawnProcesses>(); }

}  // namespace platform
