/*
 * Implements the recording fakes from fakes.h: each call logs its arguments, then answers from a
 * queue, map or flag the test set beforehand. MemoryRegistry keys values by root, lower-case key
 * path and lower-case value name and stores them in a variant, so a read of another type misses.
 * FakeProcesses shares each started Program with the child object it hands out, so end() called by
 * the test shows in that child's next wait().
 */
#include "platform/fakes.h"

#include <algorithm>
#include <utility>

#include "base/text.h"

namespace platform {

// --- ScriptedMessageBoxes --------------------------------------------------------------------

MessageResult ScriptedMessageBoxes::show(const std::string& text, const std::string& caption,
                                         MessageButtons buttons, MessageIcon icon) {
  // Recorded before answering, so boxes answered by default appear in the log too.
  m_shown.push_back({text, caption, buttons, icon});
  if (!m_answers.empty()) {
    const MessageResult answer = m_answers.front();
    m_answers.pop_front();
    return answer;
  }
  switch (buttons) {
    case MessageButtons::YesNo: return MessageResult::No;
    case MessageButtons::OkCancel: return MessageResult::Cancel;
    case MessageButtons::Ok: break;
  }
  return MessageResult::Ok;
}

// --- MemoryRegistry --------------------------------------------------------------------------

MemoryRegistry::Key MemoryRegistry::makeKey(RegistryRoot root, const std::string& keyPath,
                                            const std::string& valueName) {
  std::string path = keyPath;
  while (!path.empty() && path.front() == '\\') path.erase(path.begin());
  return {root, base::toLowerAscii(path), base::toLowerAscii(valueName)};
}

template <class T>
std::optional<T> MemoryRegistry::read(RegistryRoot root, const std::string& keyPath,
                                      const std::string& valueName) const {
  const auto it = m_values.find(makeKey(root, keyPath, valueName));
  if (it == m_values.end()) return std::nullopt;
  // A value stored as another type reads as missing: an integer written and then read with
  // readString() gives nothing.
  if (const T* value = std::get_if<T>(&it->second)) return *value;
  return std::nullopt;
}

bool MemoryRegistry::write(RegistryRoot root, const std::string& keyPath,
                           const std::string& valueName, Value value) {
  // A rejected write does not count in writeCount().
  if (m_readOnly) return false;
  m_values[makeKey(root, keyPath, valueName)] = std::move(value);
  ++m_writes;
  return true;
}

std::optional<std::string> MemoryRegistry::readString(RegistryRoot root, const std::string& keyPath,
                                                      const std::string& valueName) {
  return read<std::string>(root, keyPath, valueName);
}

bool MemoryRegistry::writeString(RegistryRoot root, const std::string& keyPath,
                                 const std::string& valueName, const std::string& value) {
  return write(root, keyPath, valueName, value);
}

std::optional<std::uint32_t> MemoryRegistry::readInteger(RegistryRoot root,
                                                         const std::string& keyPath,
                                                         const std::string& valueName) {
  return read<std::uint32_t>(root, keyPath, valueName);
}

bool MemoryRegistry::writeInteger(RegistryRoot root, const std::string& keyPath,
                                  const std::string& valueName, std::uint32_t value) {
  return write(root, keyPath, valueName, value);
}

std::optional<std::vector<std::uint8_t>> MemoryRegistry::readBinary(RegistryRoot root,
                                                                    const std::string& keyPath,
                                                                    const std::string& valueName) {
  return read<std::vector<std::uint8_t>>(root, keyPath, valueName);
}

bool MemoryRegistry::writeBinary(RegistryRoot root, const std::string& keyPath,
                                 const std::string& valueName,
                                 std::span<const std::uint8_t> value) {
  // Copied into an owned vector because the stored value must outlive the span.
  return write(root, keyPath, valueName, std::vector<std::uint8_t>(value.begin(), value.end()));
}

// --- FakeSingleInstance ----------------------------------------------------------------------

bool FakeSingleInstance::isHeldElsewhere(const std::string& name) {
  // Names this fake holds also count, so a later check in the same process still sees the name
  // taken.
  return m_heldElsewhere.count(name) != 0 || m_held.count(name) != 0;
}

bool FakeSingleInstance::hold(const std::string& name) {
  if (m_holdFails) return false;
  m_held.insert(name);
  return true;
}

void FakeSingleInstance::raiseWindowsOfClass(const std::string& windowClass) {
  m_raised.push_back(windowClass);
}

// --- FakeDisplay -----------------------------------------------------------------------------

long FakeDisplay::changeBitsPerPixel(int bitsPerPixel) {
  m_changeRequests.push_back(bitsPerPixel);
  // Only result 0 changes the depth; any other code is returned and leaves the depth as it was.
  if (m_changeResult == 0) m_bitsPerPixel = bitsPerPixel;
  return m_changeResult;
}

// --- FakeShell -------------------------------------------------------------------------------

bool FakeShell::openUrl(const std::string& url) {
  m_openedUrls.push_back(url);
  return m_openSucceeds;
}

bool FakeShell::setCurrentDirectory(const std::string& path) {
  m_directoryChanges.push_back(path);
  // A failed change is still recorded, but the current directory stays.
  if (!m_changeDirectorySucceeds) return false;
  m_currentDirectory = path;
  return true;
}

// --- FakeProcesses -----------------------------------------------------------------------------

namespace {

class FakeChildProcess final : public ChildProcess {
 public:
  explicit FakeChildProcess(std::shared_ptr<FakeProcesses::Program> program)
      : m_program(std::move(program)) {}
  std::optional<int> wait(std::chrono::milliseconds limit) override {
    // Returns at once with whatever exitCode holds now; nothing means the program is still
    // running.
    m_program->waits.push_back(limit);
    return m_program->exitCode;
  }

 private:
  std::shared_ptr<FakeProcesses::Program> m_program;
};

}  // namespace

ProcessStart FakeProcesses::start(const ProcessRequest& request) {
  m_requests.push_back(request);
  ProcessStart result;
  // A failed start appears in requests() but adds no Program, so programs() indexes only started
  // ones.
  if (m_startError != 0) {
    result.systemError = m_startError;
    return result;
  }
  auto program = std::make_shared<Program>();
  program->request = request;
  // Copied at start, so a later setExitAtOnce() does not affect programs already running.
  program->exitCode = m_exitAtOnce;
  m_programs.push_back(program);
  result.process = std::make_unique<FakeChildProcess>(std::move(program));
  return result;
}

// --- FakeKnownFolders, FakeShellLinks, FakeFolderBrowser -----------------------------------------

std::string FakeKnownFolders::path(KnownFolder folder) {
  const auto it = m_paths.find(folder);
  // An unset folder gives an empty path.
  return it == m_paths.end() ? std::string() : it->second;
}

bool FakeShellLinks::createShortcut(const ShortcutRequest& request) {
  m_created.push_back(request);
  return m_succeeds;
}

std::optional<std::string> FakeFolderBrowser::browse(const std::string& title,
                                                     const std::string& initialPath,
                                                     void* ownerWindow) {
  m_shown.push_back({title, initialPath, ownerWindow});
  // An empty queue means the user cancels; a queued nothing cancels too.
  if (m_choices.empty()) return std::nullopt;
  auto choice = std::move(m_choices.front());
  m_choices.pop_front();
  return choice;
}

}  // namespace platform
