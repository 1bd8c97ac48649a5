#pragma once
// Hooks the thread's message loop calls before TranslateMessage/DispatchMessage: dialog
// navigation (Tab between native controls) and ActiveX accelerator translation both need to see
// a keyboard message before it is translated and dispatched. UI thread only: a filter belongs to
// the thread that added it and must be removed on that thread.

#include <windows.h>

#include <cstdint>
#include <functional>

namespace platform::win32 {

// true = the filter consumed the message: the loop neither translates nor dispatches it.
using MessageFilter = std::function<bool(MSG&)>;

// Removes its filter when destroyed. Move-only; an empty one removes nothing.
class MessageFilterRegistration {
 public:
  MessageFilterRegistration() = default;
  ~MessageFilterRegistration() { reset(); }
  MessageFilterRegistration(MessageFilterRegistration&& other) noexcept : m_id(other.m_id) {
    other.m_id = 0;
  }
  MessageFilterRegistration& operator=(MessageFilterRegistration&& other) noexcept {
    if (this != &other) {
      reset();
      m_id = other.m_id;
      other.m_id = 0;
    }
    return *this;
  }
  MessageFilterRegistration(const MessageFilterRegistration&) = delete;
  MessageFilterRegistration& operator=(const MessageFilterRegistration&) = delete;

  void reset();
  explicit operator bool() const { return m_id != 0; }

 private:
  friend MessageFilterRegistration addMessageFilter(MessageFilter filter);
  explicit MessageFilterRegistration(std::uint64_t id) : m_id(id) {}
  std::uint64_t m_id = 0;
};

// Adds a filter for this thread's loops. The newest filter sees a message first, so a control
// hosted inside a window (a web page inside the main window) gets its keys before the window's
// own navigation does.
[[nodiscard]] MessageFilterRegistration addMessageFilter(MessageFilter filter);

// Offers a message to this thread's filters; true when one consumed it. A filter removed
// while the filters run is not called any more; one added meanwhile waits for the next message.
bool runMessageFilters(MSG& msg);

}  // namespace platform::win32
