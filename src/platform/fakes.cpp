#include "platform/fakes.h"

#include <algorithm>
#include <utility>

#include "base/text.h"

namespace platform {

// --- ScriptedMessageBoxes --------------------------------------------------------------------

MessageResult ScriptedMessageBoxes::show(const std::string& text, const std::string& caption,
                                         MessageButtons buttons, MessageIcon icon) {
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

std::optional<std::string> MemoryRegistry::readString(RegistryRoot root, const std::string& keyPath,
                                                      const std::string& valueName) {
  const auto it = m_values.find(makeKey(root, keyPath, valueName));
  if (it == m_values.end()) return std::nullopt;
  return it->second;
}

bool MemoryRegistry::writeString(RegistryRoot root, const std::string& keyPath,
                                 const std::string& valueName, const std::string& value) {
  if (m_readOnly) return false;
  m_values[makeKey(root, keyPath, valueName)] = value;
  ++m_writes;
  return true;
}

// --- FakeSingleInstance ----------------------------------------------------------------------

bool FakeSingleInstance::isHeldElsewhere(const std::string& name) {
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
  if (!m_changeDirectorySucceeds) return false;
  m_currentDirectory = path;
  return true;
}

}  // namespace platform
