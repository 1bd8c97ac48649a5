// The embedded web control against the real system: it is either hosted or refused at once,
// never a hang; a page that never arrives is given up; new windows are always refused; and the
// main window's web-page control keeps working whichever way hosting went.
#include <winsock2.h>
#include <windows.h>
#include <exdispid.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/factory.h"
#include "ui/win32/ui_backend_win32.h"
#include "ui/win32/web_browser_host_win32.h"
#include "ui/main_form.h"
#include "ui/splash_form.h"

namespace {

using platform::win32::WebBrowserHost;
using Clock = std::chrono::steady_clock;

// Handles this thread's messages until done() or the time is up; true when done() came true.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    Sleep(5);
  }
  return done();
}

bool responsive(HWND window) {
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &result) != 0;
}

// A plain top-level window to host in, destroyed with the fixture.
class TopWindow {
 public:
  TopWindow() {
    m_window = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 10,
                               10, 400, 300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ~TopWindow() {
    if (m_window) DestroyWindow(m_window);
  }
  TopWindow(const TopWindow&) = delete;
  TopWindow& operator=(const TopWindow&) = delete;
  HWND get() const { return m_window; }

 private:
  HWND m_window = nullptr;
};

// A local port that takes connections into its backlog and never answers: a page that never
// arrives, without depending on any outside network.
class SilentServer {
 public:
  SilentServer() {
    WSADATA data;
    m_started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (m_socket == INVALID_SOCKET ||
        bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_socket, 8) != 0 ||
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    m_port = ntohs(address.sin_port);
  }
  ~SilentServer() {
    if (m_socket != INVALID_SOCKET) closesocket(m_socket);
    if (m_started) WSACleanup();
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int port() const { return m_port; }

 private:
  bool m_started = false;
  SOCKET m_socket = INVALID_SOCKET;
  int m_port = 0;
};

// --- refusing new windows ---------------------------------------------------------------------

TEST(WebBrowserEvents, NewWindowRequestsAreCancelledAndNothingElseIsTouched) {
  struct Case {
    const char* name;
    DISPID event;
    UINT count;         // arguments, last first as the events deliver them
    int cancelAt;       // index of the Cancel argument, -1 = none
    VARTYPE cancelType;
    bool refused;
  };
  const Case cases[] = {
      {"NewWindow2", DISPID_NEWWINDOW2, 2, 0, VT_BYREF | VT_BOOL, true},
      {"NewWindow3", DISPID_NEWWINDOW3, 5, 3, VT_BYREF | VT_BOOL, true},
      {"DocumentComplete", DISPID_DOCUMENTCOMPLETE, 2, 0, VT_BYREF | VT_BOOL, false},
      {"BeforeNavigate2", DISPID_BEFORENAVIGATE2, 7, 0, VT_BYREF | VT_BOOL, false},
      {"NewWindow2 without Cancel", DISPID_NEWWINDOW2, 1, -1, VT_EMPTY, false},
      {"NewWindow3 Cancel by value", DISPID_NEWWINDOW3, 5, 3, VT_BOOL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT args[7];
    for (VARIANT& v : args) {
      VariantInit(&v);
      V_VT(&v) = VT_I4;
      V_I4(&v) = 0;
    }
    if (c.cancelAt >= 0) {
      V_VT(&args[c.cancelAt]) = c.cancelType;
      if (c.cancelType == (VT_BYREF | VT_BOOL)) V_BOOLREF(&args[c.cancelAt]) = &cancel;
      else V_BOOL(&args[c.cancelAt]) = VARIANT_FALSE;
    }
    DISPPARAMS params{args, nullptr, c.count, 0};
    EXPECT_EQ(platform::win32::refuseNewWindow(c.event, &params), c.refused);
    EXPECT_EQ(cancel, c.refused ? VARIANT_TRUE : VARIANT_FALSE);
    // No other argument was written.
    for (UINT i = 0; i < c.count; ++i) {
      if (int(i) != c.cancelAt) {
        EXPECT_EQ(V_VT(&args[i]), VT_I4) << i;
      }
    }
  }
  EXPECT_FALSE(platform::win32::refuseNewWindow(DISPID_NEWWINDOW2, nullptr));
}

// --- hosting ----------------------------------------------------------------------------------

TEST(WebBrowserHost, IsHostedOrRefusedPromptlyAndTheWindowStaysUsable) {
  TopWindow top;
  ASSERT_TRUE(top.get());
  ShowWindow(top.get(), SW_SHOWNA);
  const auto start = Clock::now();
  auto host = WebBrowserHost::create(top.get(), std::chrono::milliseconds(3000));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  std::printf("[          ] web control %s\n", host ? "hosted" : "not available: fallback");
  EXPECT_TRUE(responsive(top.get()));
  if (!host) {
    // Nothing of a half-built host stays behind.
    EXPECT_EQ(FindWindowExW(top.get(), nullptr, L"OrrinWebHost", nullptr), nullptr);
    return;
  }
  ASSERT_TRUE(IsWindow(host->window()));
  EXPECT_EQ(GetParent(host->window()), top.get());
  RECT client{}, hosted{};
  GetClientRect(top.get(), &client);
  GetClientRect(host->window(), &hosted);
  EXPECT_EQ(hosted.right, client.right);
  EXPECT_EQ(hosted.bottom, client.bottom);

  EXPECT_TRUE(host->navigate("about:blank"));
  EXPECT_EQ(host->url(), "about:blank");
  // Loaded, or given up after the time-out; never loading for ever.
  EXPECT_TRUE(pumpUntil([&] { return host->state() != WebBrowserHost::State::Loading; },
                        std::chrono::seconds(10)));
  EXPECT_TRUE(responsive(top.get()));

  // It follows its parent's size.
  SetWindowPos(top.get(), nullptr, 0, 0, 500, 350, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  host->fitToParent();
  GetClientRect(top.get(), &client);
  GetClientRect(host->window(), &hosted);
  EXPECT_EQ(hosted.right, client.right);
  EXPECT_EQ(hosted.bottom, client.bottom);

  host.reset();
  EXPECT_EQ(FindWindowExW(top.get(), nullptr, L"OrrinWebHost", nullptr), nullptr);
  pumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_TRUE(responsive(top.get()));
}

TEST(WebBrowserHost, APageThatNeverArrivesIsStoppedAndTheHostHides) {
  SilentServer server;
  ASSERT_NE(server.port(), 0);
  TopWindow top;
  ASSERT_TRUE(top.get());
  ShowWindow(top.get(), SW_SHOWNA);
  auto host = WebBrowserHost::create(top.get(), std::chrono::milliseconds(300));
  if (!host) GTEST_SKIP() << "no web control here: the fallback is covered elsewhere";
  host->navigate("http://127.0.0.1:" + std::to_string(server.port()) + "/page.html");
  ASSERT_TRUE(pumpUntil([&] { return host->state() != WebBrowserHost::State::Loading; },
                        std::chrono::seconds(10)));
  EXPECT_EQ(host->state(), WebBrowserHost::State::Abandoned);
  EXPECT_FALSE(IsWindowVisible(host->window()));
  EXPECT_TRUE(responsive(top.get()));
  // A later page shows the host again.
  host->navigate("about:blank");
  EXPECT_TRUE(IsWindowVisible(host->window()));
}

TEST(WebBrowserHost, ARefusedApartmentFallsBackAtOnce) {
  // A thread already in the multi-threaded apartment cannot host the control: it must get
  // the fallback, not a crash or a half-made window.
  bool created = true, windowLeft = true;
  std::thread worker([&] {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
      TopWindow top;
      created = WebBrowserHost::create(top.get()) != nullptr;
      windowLeft = FindWindowExW(top.get(), nullptr, L"OrrinWebHost", nullptr) != nullptr;
    }
    if (SUCCEEDED(init)) CoUninitialize();
  });
  worker.join();
  EXPECT_FALSE(created);
  EXPECT_FALSE(windowLeft);
}

TEST(WebBrowserHost, NullParentIsRefused) { EXPECT_EQ(WebBrowserHost::create(nullptr), nullptr); }

// --- the main window's web-page control -------------------------------------------------------

TEST(WebBrowserPeer, MainWindowPageFollowsItsControlWhetherHostedOrNot) {
  auto loop = platform::makeEventLoop();
  platform::win32::Win32Backend backend(*loop);
  ui::TSplashForm splash;
  ui::TMainForm mainForm;
  ASSERT_TRUE(backend.createBackdrop(splash, "test"));
  ASSERT_TRUE(backend.createMainWindow(mainForm));
  auto control = ui::createSkinControl("TuWebBrowser");
  ASSERT_TRUE(control);
  auto& page = static_cast<ui::TuWebBrowser&>(*control);
  page.OpenUrl = "about:blank";
  page.SetBounds(20, 30, 200, 120);
  auto& placed = mainForm.insertComponent(std::move(control));
  const auto start = Clock::now();
  backend.controlCreated(placed);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  HWND peer = static_cast<HWND>(backend.nativeWindow(page));
  ASSERT_TRUE(peer);
  HWND main = GetParent(peer);
  EXPECT_TRUE(responsive(main));

  HWND hosted = FindWindowExW(peer, nullptr, L"OrrinWebHost", nullptr);
  std::printf("[          ] main window page %s\n", hosted ? "hosted" : "is the white stand-in");
  page.SetBounds(20, 30, 260, 150);
  page.SetOpenUrl("about:blank#second");
  pumpUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(responsive(main));
  if (hosted) {
    RECT r{};
    GetClientRect(hosted, &r);
    EXPECT_EQ(r.right, 260);
    EXPECT_EQ(r.bottom, 150);
  }
  backend.destroyWindows();
}

}  // namespace
