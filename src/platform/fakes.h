#pragma once
// Stand-ins for the platform services, for unit tests and the headless front end: a loop on a
// virtual clock (fake_event_loop.h), message boxes answered from a script, an in-memory
// registry (and file system, fake_files.h), and recording single-instance, display, shell,
// process and folder services. Each records what the launcher asked of it so a test can check
// the request, and lets the test decide the answer.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "platform/event_loop.h"
#include "platform/fake_event_loop.h"
#include "platform/fake_files.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/shell_services.h"

namespace platform {

// Answers message boxes from a queue and records every box shown. With the queue empty it
// answers like a user who only closes the box: Ok for a notice, No or Cancel for a question.
class ScriptedMessageBoxes final : public MessageBoxes {
 public:
  struct Shown {
    std::string text;
    std::string caption;
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::None;
  };

  MessageResult show(const std::string& text, const std::string& caption, MessageButtons buttons,
                     MessageIcon icon) override;

  void queueAnswer(MessageResult answer) { m_answers.push_back(answer); }
  const std::vector<Shown>& shown() const { return m_shown; }
  void clear() { m_shown.clear(); }

 private:
  std::deque<MessageResult> m_answers;
  std::vector<Shown> m_shown;
};

// Registry in memory. Key paths and value names match without regard to ASCII case, like the
// Windows registry; a leading backslash of the key path is ignored. A value reads back only as
// the type it was written with.
class MemoryRegistry final : public Registry {
 public:
  std::optional<std::string> readString(RegistryRoot root, const std::string& keyPath,
                                        const std::string& valueName) override;
  bool writeString(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                   const std::string& value) override;
  std::optional<std::uint32_t> readInteger(RegistryRoot root, const std::string& keyPath,
                                           const std::string& valueName) override;
  bool writeInteger(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                    std::uint32_t value) override;
  std::optional<std::vector<std::uint8_t>> readBinary(RegistryRoot root, const std::string& keyPath,
                                                      const std::string& valueName) override;
  bool writeBinary(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                   std::span<const std::uint8_t> value) override;

  // Makes every later write fail, as for a user without rights to the machine hive.
  void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
  std::size_t writeCount() const { return m_writes; }

 private:
  using Key = std::tuple<RegistryRoot, std::string, std::string>;
  using Value = std::variant<std::string, std::uint32_t, std::vector<std::uint8_t>>;
  static Key makeKey(RegistryRoot root, const std::string& keyPath, const std::string& valueName);
  bool write(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
             Value value);
  template <class T>
  std::optional<T> read(RegistryRoot root, const std::string& keyPath,
                        const std::string& valueName) const;

  std::map<Key, Value> m_values;
  bool m_readOnly = false;
  std::size_t m_writes = 0;
};

// Single-instance service whose "other processes" are a set the test fills.
class FakeSingleInstance final : public SingleInstance {
 public:
  bool isHeldElsewhere(const std::string& name) override;
  bool hold(const std::string& name) override;
  void raiseWindowsOfClass(const std::string& windowClass) override;

  void setHeldByOtherProcess(const std::string& name) { m_heldElsewhere.insert(name); }
  void setHoldFails(bool fails) { m_holdFails = fails; }
  const std::set<std::string>& held() const { return m_held; }
  const std::vector<std::string>& raisedClasses() const { return m_raised; }

 private:
  std::set<std::string> m_heldElsewhere;
  std::set<std::string> m_held;
  std::vector<std::string> m_raised;
  bool m_holdFails = false;
};

// A display with settable modes and depth. A change request is recorded; when the set result
// is 0 the depth becomes the requested one.
class FakeDisplay final : public Display {
 public:
  std::vector<DisplayMode> modes() override { return m_modes; }
  int currentBitsPerPixel() override { return m_bitsPerPixel; }
  long changeBitsPerPixel(int bitsPerPixel) override;
  int screenWidth() override { return m_width; }
  int screenHeight() override { return m_height; }
  int pixelsPerInchX() override { return m_pixelsPerInch; }

  void setModes(std::vector<DisplayMode> modes) { m_modes = std::move(modes); }
  void setBitsPerPixel(int bitsPerPixel) { m_bitsPerPixel = bitsPerPixel; }
  void setChangeResult(long result) { m_changeResult = result; }
  void setScreenSize(int width, int height) {
    m_width = width;
    m_height = height;
  }
  void setPixelsPerInch(int ppi) { m_pixelsPerInch = ppi; }
  const std::vector<int>& changeRequests() const { return m_changeRequests; }

 private:
  std::vector<DisplayMode> m_modes;
  int m_bitsPerPixel = 32;
  long m_changeResult = 0;
  int m_width = 1280;
  int m_height = 800;
  int m_pixelsPerInch = 96;
  std::vector<int> m_changeRequests;
};

// Shell that records opened addresses and directory changes instead of doing them.
class FakeShell final : public Shell {
 public:
  bool openUrl(const std::string& url) override;
  std::string temporaryDirectory() override { return m_temporaryDirectory; }
  std::string executablePath() override { return m_executablePath; }
  std::string currentDirectory() override { return m_currentDirectory; }
  bool setCurrentDirectory(const std::string& path) override;

  void setOpenSucceeds(bool succeeds) { m_openSucceeds = succeeds; }
  void setTemporaryDirectory(std::string dir) { m_temporaryDirectory = std::move(dir); }
  void setExecutablePath(std::string path) { m_executablePath = std::move(path); }
  void setCurrentDirectoryValue(std::string dir) { m_currentDirectory = std::move(dir); }
  void setChangeDirectorySucceeds(bool succeeds) { m_changeDirectorySucceeds = succeeds; }
  const std::vector<std::string>& openedUrls() const { return m_openedUrls; }
  const std::vector<std::string>& directoryChanges() const { return m_directoryChanges; }

 private:
  std::vector<std::string> m_openedUrls;
  std::vector<std::string> m_directoryChanges;
  std::string m_temporaryDirectory;
  std::string m_executablePath;
  std::string m_currentDirectory;
  bool m_openSucceeds = true;
  bool m_changeDirectorySucceeds = true;
};

// Processes that are not started: each request is recorded, and the test decides whether it
// starts (or fails with a system error) and when the "program" ends with which code.
class FakeProcesses final : public Processes {
 public:
  // Shared between the fake and the process objects it hands out, so a test can end a program
  // while the code under test holds it.
  struct Program {
    ProcessRequest request;
    std::optional<int> exitCode;  // set by the test: the program has ended
    std::vector<std::chrono::milliseconds> waits;  // the limits the code waited with
  };

  ProcessStart start(const ProcessRequest& request) override;

  // The next starts fail with this system error (0: they succeed again).
  void setStartError(std::uint32_t error) { m_startError = error; }
  // Programs started from now on end at once with this code (nothing: they run until ended).
  void setExitAtOnce(std::optional<int> exitCode) { m_exitAtOnce = exitCode; }
  // Every start request, including failed ones, in order.
  const std::vector<ProcessRequest>& requests() const { return m_requests; }
  // The started programs, in order.
  const std::vector<std::shared_ptr<Program>>& programs() const { return m_programs; }
  void end(std::size_t index, int exitCode) { m_programs.at(index)->exitCode = exitCode; }

 private:
  std::vector<ProcessRequest> m_requests;
  std::vector<std::shared_ptr<Program>> m_programs;
  std::uint32_t m_startError = 0;
  std::optional<int> m_exitAtOnce;
};

class FakeKnownFolders final : public KnownFolders {
 public:
  std::string path(KnownFolder folder) override;
  void setPath(KnownFolder folder, std::string path) { m_paths[folder] = std::move(path); }

 private:
  std::map<KnownFolder, std::string> m_paths;
};

// Records shortcuts instead of writing them (failed attempts too).
class FakeShellLinks final : public ShellLinks {
 public:
  bool createShortcut(const ShortcutRequest& request) override;
  void setSucceeds(bool succeeds) { m_succeeds = succeeds; }
  const std::vector<ShortcutRequest>& requested() const { return m_created; }

 private:
  std::vector<ShortcutRequest> m_created;
  bool m_succeeds = true;
};

// Answers the folder picker from a queue; with the queue empty the user cancels.
class FakeFolderBrowser final : public FolderBrowser {
 public:
  struct Shown {
    std::string title;
    std::string initialPath;
    void* ownerWindow = nullptr;
  };

  std::optional<std::string> browse(const std::string& title, const std::string& initialPath,
                                    void* ownerWindow) override;
  void queueChoice(std::optional<std::string> choice) { m_choices.push_back(std::move(choice)); }
  const std::vector<Shown>& shown() const { return m_shown; }

 private:
  std::deque<std::optional<std::string>> m_choices;
  std::vector<Shown> m_shown;
};

}  // namespace platform
