#pragma once
// Starting other programs: the game client, the update scripts, and (in tests) small helpers.
// A program is named by its path and given its arguments one by one; the Windows adapter joins
// them into one command line by the rules programs there use to split it again
// (command_line.h), so a blank or a quote inside an argument arrives as it was given.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProcessRequest {
  std::string program;  // path of the program; without a delimiter it is looked up in the PATH
  std::vector<std::string> arguments;
  std::string workingDirectory;  // empty: the launcher's own
  // Asks the user (or the system) for administrator rights first. On Windows this goes through
  // the shell, which hands back a process only when it could start one.
  bool elevated = false;
  // No window and no console: the update scripts run unseen.
  bool hidden = false;
  // Runs at idle priority, so a script waiting for files takes no time from the game.
  bool idlePriority = false;
};

// A started program. Destroying this object neither waits for the program nor ends it.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Waits at most limit (zero: only looks); the exit code once the program has ended, nothing
  // while it still runs.
  virtual std::optional<int> wait(std::chrono::milliseconds limit) = 0;
};

struct ProcessStart {
  std::unique_ptr<ChildProcess> process;  // null when the program could not be started
  // The system's error number when it could not (GetLastError, errno); 0 otherwise.
  std::uint32_t systemError = 0;
  explicit operator bool() const { return process != nullptr; }
};

class Processes {
 public:
  virtual ~Processes() = default;
  [[nodiscard]] virtual ProcessStart start(const ProcessRequest& request) = 0;
};

}  // namespace platform
