#pragma once
// The system's web control embedded in a child window: a minimal OLE container (client site,
// in-place site and frame) plus a sink for the control's events that refuses every new window
// the page asks for. Script errors stay silent. Where the control is missing or will not
// activate, create() returns null and the caller keeps its own stand-in; a page that does not
// finish loading in time is stopped and the host hides itself, so the stand-in shows again.
// UI thread only (a single-threaded apartment; OLE is initialised on first use).

#include <windows.h>
#include <oaidl.h>

#include <chrono>
#include <memory>
#include <string>

namespace platform::win32 {

class WebBrowserHost {
 public:
  enum class State { Idle, Loading, Loaded, Abandoned };
  static constexpr std::chrono::milliseconds kDefaultLoadTimeout{20000};

  // Embeds the control in a new child window covering parent's client area; null when it
  // cannot be done (no OLE on this thread, control not registered, activation refused).
  static std::unique_ptr<WebBrowserHost> create(
      HWND parent, std::chrono::milliseconds loadTimeout = kDefaultLoadTimeout);
  ~WebBrowserHost();
  WebBrowserHost(const WebBrowserHost&) = delete;
  WebBrowserHost& operator=(const WebBrowserHost&) = delete;

  // Starts loading a page (UTF-8 address); false when the control refused it at once.
  bool navigate(const std::string& url);
  // Follows the parent's client area after it was resized.
  void fitToParent();

  // The host's own child window (hidden after an abandoned load).
  HWND window() const;
  State state() const;
  // The address last asked for.
  const std::string& url() const;

  struct Impl;

 private:
  explicit WebBrowserHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// Sets the Cancel argument when the event is the page asking for a new window (NewWindow2 or
// NewWindow3 of the browser events); true when it did.
bool refuseNewWindow(DISPID event, DISPPARAMS* params);

}  // namespace platform::win32
