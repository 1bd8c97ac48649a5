// The Windows event loop: the thread's message loop. Timers are SetTimer timers of a hidden
// message-only window; closures posted from any thread wait in a locked queue and a message to
// that window makes the UI thread run them. Modal loops (message boxes, dialogs) dispatch the
// same messages, so timers and posted closures keep running under them, as users expect.
// Watched sockets report to the same window through WSAAsyncSelect.

// winsock2.h must come before windows.h, which would otherwise pull in the old winsock.h.
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/trace.h"
#include "platform/event_loop.h"
#include "platform/factory.h"
#include "platform/win32/message_filter_win32.h"

namespace platform {

namespace {

constexpr UINT kRunPostedMessage = WM_APP + 1;
constexpr UINT kWakeMessage = WM_APP + 2;
// Each socket watch gets its own message number from this range, so a notification still queued
// for an unwatched socket cannot reach a later watch of a socket that reuses its handle value.
constexpr UINT kFirstSocketMessage = WM_APP + 16;
constexpr UINT kSocketMessageCount = 0x1000;
constexpr wchar_t kWindowClassName[] = L"OrrinLauncherEventLoop";

LRESULT CALLBACK loopWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The window class is registered once per process and unregistered at exit.
class LoopWindowClass {
 public:
  LoopWindowClass() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = loopWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClassName;
    m_atom = RegisterClassExW(&wc);
  }
  ~LoopWindowClass() {
    if (m_atom) UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr));
  }
  LoopWindowClass(const LoopWindowClass&) = delete;
  LoopWindowClass& operator=(const LoopWindowClass&) = delete;
  bool registered() const { return m_atom != 0; }

 private:
  ATOM m_atom = 0;
};

const LoopWindowClass& loopWindowClass() {
  static LoopWindowClass windowClass;
  return windowClass;
}

class Win32EventLoop final : public EventLoop {
 public:
  Win32EventLoop() {
    if (!loopWindowClass().registered()) return;
    m_window = CreateWindowExW(0, kWindowClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), this);
  }

  ~Win32EventLoop() override {
    closePosting();
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_posted.clear();
      m_terminated = true;
    }
    if (m_window) {
      for (const auto& [id, onTick] : m_timers) KillTimer(m_window, id);
      SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
      DestroyWindow(m_window);
    }
  }

  Win32EventLoop(const Win32EventLoop&) = delete;
  Win32EventLoop& operator=(const Win32EventLoop&) = delete;

  TimerId startTimer(Milliseconds interval, std::function<void()> onTick) override {
    if (!m_window) return 0;
    while (m_nextId == 0 || m_timers.count(m_nextId) != 0) ++m_nextId;
    const TimerId id = m_nextId++;
    const auto ms = interval.count();
    const UINT elapse = ms < 1 ? 1 : (ms > USER_TIMER_MAXIMUM ? USER_TIMER_MAXIMUM : UINT(ms));
    if (SetTimer(m_window, id, elapse, nullptr) == 0) return 0;
    m_timers.emplace(id, std::make_shared<std::function<void()>>(std::move(onTick)));
    return id;
  }

  void stopTimer(TimerId id) override {
    if (m_timers.erase(id) != 0) KillTimer(m_window, id);
  }

  void post(std::function<void()> fn) override {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_terminated) return;
      m_posted.push_back(std::move(fn));
      // One message drains the whole queue, which keeps the thread's message queue (limited
      // to 10,000 messages) from filling up when a worker posts in bursts.
      wake = !m_wakePending;
      m_wakePending = true;
    }
    if (wake) PostMessageW(m_window, kRunPostedMessage, 0, 0);
  }

  void terminate() override {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_terminated = true;
      m_posted.clear();
    }
    // GetMessage in run() may be waiting: give it something to return with.
    if (m_window) PostMessageW(m_window, kWakeMessage, 0, 0);
  }

  bool terminated() const override { return m_terminated; }

  void processMessages() override {
    MSG msg;
    while (!m_terminated && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        endWithQuit(msg);
        break;
      }
      if (!win32::runMessageFilters(msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  }

  int run() override {
    MSG msg;
    while (!m_terminated) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0) {
        endWithQuit(msg);
        break;
      }
      if (got < 0) {
        terminate();
        m_exitCode = 1;
        break;
      }
      if (!win32::runMessageFilters(msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    return m_exitCode;
  }

  std::uint32_t tickCount() const override { return GetTickCount(); }

  void watchSocket(SocketHandle socket, SocketHandler onEvent) override {
    SocketWatch watch;
    watch.message = kFirstSocketMessage + m_nextSocketMessage;
    m_nextSocketMessage = (m_nextSocketMessage + 1) % kSocketMessageCount;
    watch.onEvent = std::make_shared<SocketHandler>(std::move(onEvent));
    const UINT message = watch.message;
    m_sockets[socket] = std::move(watch);
    if (m_window && WSAAsyncSelect(static_cast<SOCKET>(socket), m_window, message,
                                   FD_CONNECT | FD_READ | FD_CLOSE) == 0) {
      return;
    }
    // Nothing will ever be reported for it, so say so from the loop like any other failure.
    const int error = m_window ? WSAGetLastError() : WSAENOTSOCK;
    if (m_window) {
      PostMessageW(m_window, message, WPARAM(socket), WSAMAKESELECTREPLY(FD_CLOSE, error));
    }
  }

  void unwatchSocket(SocketHandle socket) override {
    if (m_sockets.erase(socket) == 0) return;
    if (m_window) WSAAsyncSelect(static_cast<SOCKET>(socket), m_window, 0, 0);
  }

  LRESULT onMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= kFirstSocketMessage && message < kFirstSocketMessage + kSocketMessageCount) {
      onSocketMessage(message, static_cast<SocketHandle>(wParam), lParam);
      return 0;
    }
    switch (message) {
      case WM_TIMER:
        onTimer(static_cast<TimerId>(wParam));
        return 0;
      case kRunPostedMessage:
        runPosted();
        return 0;
      case kWakeMessage:
        return 0;
      default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
  }

 private:
  struct SocketWatch {
    UINT message = 0;
    bool finished = false;  // Closed or Error was reported; late notifications are dropped
    std::shared_ptr<SocketHandler> onEvent;
  };

  // Somebody else ended the thread's message loop (PostQuitMessage, e.g. when a main window
  // is destroyed): the loop ends with the code the quit message carries.
  void endWithQuit(const MSG& quit) {
    m_exitCode = static_cast<int>(quit.wParam);
    terminate();
  }

  // Exceptions must not unwind through the system's window-procedure frames: a failing handler
  // is reported where it failed and the loop goes on with the next message.
  template <typename Fn>
  static void guarded(const char* source, Fn&& fn) {
    base::runGuarded(source, fn);
  }

  void onTimer(TimerId id) {
    if (m_terminated) return;
    const auto it = m_timers.find(id);
    if (it == m_timers.end()) return;  // stopped while its message was queued
    // The handler may stop its own timer, which destroys the entry: keep the function alive.
    const auto onTick = it->second;
    guarded("timer", [&] { (*onTick)(); });
  }

  // Looks the watch up again for each event: a handler may unwatch or replace it.
  SocketWatch* findWatch(SocketHandle socket, UINT message) {
    const auto it = m_sockets.find(socket);
    if (it == m_sockets.end() || it->second.message != message || it->second.finished) {
      return nullptr;
    }
    return &it->second;
  }

  void deliver(SocketWatch& watch, SocketEvent event, int error) {
    if (event == SocketEvent::Closed || event == SocketEvent::Error) watch.finished = true;
    // The handler may unwatch, which destroys the entry: keep the function alive.
    const auto onEvent = watch.onEvent;
    guarded("socket", [&] { (*onEvent)(event, error); });
  }

  void onSocketMessage(UINT message, SocketHandle socket, LPARAM lParam) {
    if (m_terminated) return;
    handleSocketMessage(message, socket, lParam);
  }

  void handleSocketMessage(UINT message, SocketHandle socket, LPARAM lParam) {
    SocketWatch* watch = findWatch(socket, message);
    if (!watch) return;
    const int error = WSAGETSELECTERROR(lParam);
    switch (WSAGETSELECTEVENT(lParam)) {
      case FD_CONNECT:
        deliver(*watch, error != 0 ? SocketEvent::Error : SocketEvent::Connected, error);
        break;
      case FD_READ:
        deliver(*watch, error != 0 ? SocketEvent::Error : SocketEvent::Readable, error);
        break;
      case FD_CLOSE: {
        if (error != 0) {
          deliver(*watch, SocketEvent::Error, error);
          break;
        }
        // FD_CLOSE may overtake the last FD_READ: offer what is left before the end.
        u_long waiting = 0;
        if (ioctlsocket(static_cast<SOCKET>(socket), FIONREAD, &waiting) == 0 && waiting > 0) {
          deliver(*watch, SocketEvent::Readable, 0);
          watch = findWatch(socket, message);
          if (!watch) break;
        }
        deliver(*watch, SocketEvent::Closed, 0);
        break;
      }
      default:
        break;
    }
  }

  void runPosted() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      batch.swap(m_posted);
      m_wakePending = false;
    }
    while (!batch.empty() && !m_terminated) {
      std::function<void()> fn = std::move(batch.front());
      batch.pop_front();
      guarded("posted closure", fn);
    }
  }

  HWND m_window = nullptr;
  std::map<TimerId, std::shared_ptr<std::function<void()>>> m_timers;
  std::map<SocketHandle, SocketWatch> m_sockets;
  UINT m_nextSocketMessage = 0;
  TimerId m_nextId = 1;
  int m_exitCode = 0;

  std::mutex m_lock;  // guards m_posted and m_wakePending
  std::deque<std::function<void()>> m_posted;
  bool m_wakePending = false;
  std::atomic<bool> m_terminated{false};
};

LRESULT CALLBACK loopWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* loop = reinterpret_cast<Win32EventLoop*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!loop) return DefWindowProcW(window, message, wParam, lParam);
  return loop->onMessage(window, message, wParam, lParam);
}

}  // namespace

namespace win32 {

namespace {

struct FilterEntry {
  std::uint64_t id;
  std::shared_ptr<MessageFilter> filter;
};

std::vector<FilterEntry>& threadFilters() {
  thread_local std::vector<FilterEntry> filters;
  return filters;
}

std::uint64_t nextFilterId() {
  static std::atomic<std::uint64_t> next{1};
  return next++;
}

}  // namespace

void MessageFilterRegistration::reset() {
  if (m_id == 0) return;
  auto& filters = threadFilters();
  for (auto it = filters.begin(); it != filters.end(); ++it) {
    if (it->id != m_id) continue;
    filters.erase(it);
    break;
  }
  m_id = 0;
}

MessageFilterRegistration addMessageFilter(MessageFilter filter) {
  if (!filter) return {};
  const std::uint64_t id = nextFilterId();
  threadFilters().push_back({id, std::make_shared<MessageFilter>(std::move(filter))});
  return MessageFilterRegistration(id);
}

bool runMessageFilters(MSG& msg) {
  auto& filters = threadFilters();
  if (filters.empty()) return false;
  // A filter may add or remove filters (a key that closes a page): walk a snapshot and ask the
  // live list before each call.
  const std::vector<FilterEntry> snapshot = filters;
  for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
    bool registered = false;
    for (const auto& entry : filters) registered = registered || entry.id == it->id;
    if (registered && (*it->filter)(msg)) return true;
  }
  return false;
}

}  // namespace win32

std::unique_ptr<EventLoop> makeEventLoop() { return std::make_unique<Win32EventLoop>(); }

}  // namespace platform
