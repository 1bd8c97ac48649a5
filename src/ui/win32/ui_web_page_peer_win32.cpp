// The area of the embedded web page: the system web control where it can be had.
#include "ui/win32/ui_control_peers_win32.h"

#include "ui/win32/web_browser_host_win32.h"

namespace platform::win32 {

namespace {

constexpr wchar_t kWebPageClass[] = L"OrrinWebPage";

// The area of the embedded page: hosts the system web control where it can be had; else the
// white area painted here stays.
class WebPagePeer final : public ControlPeer {
 public:
  WebPagePeer(Win32Backend::Shared& shared, ui::TuWebBrowser& page)
      : ControlPeer(shared, page), m_page(page), m_window(*this) {}

  bool create(HWND parent, int id) override {
    m_id = id;
    if (!m_window.create(parent, id)) return false;
    m_hwnd = m_window.hwnd();
    m_web = WebBrowserHost::create(m_hwnd);
    follow();
    return true;
  }
  void destroyWindow() override {
    m_web.reset();
    m_window.destroy();
    m_hwnd = nullptr;
  }
  void update(ui::Change what) override {
    if (what == ui::Change::Text) {
      follow();
      return;
    }
    ControlPeer::update(what);
    if (m_web && what == ui::Change::Bounds) m_web->fitToParent();
  }

 private:
  class Window final : public WindowBase {
   public:
    explicit Window(WebPagePeer& peer) : m_peer(peer) {}
    bool create(HWND parent, int id) {
      if (!registerClass(kWebPageClass)) return false;
      const ui::TControl& c = m_peer.m_control;
      return createWindow(0, kWebPageClass, L"", WS_CHILD | WS_CLIPSIBLINGS | visibility(c),
                          c.Left, c.Top, c.Width, c.Height, parent, idMenu(id));
    }

   protected:
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
      switch (message) {
        case WM_ERASEBKGND:
          return 1;
        case WM_MOUSEMOVE:
        case WM_MOUSELEAVE:
          m_peer.trackHover(hwnd(), message);
          return 0;
        case WM_PAINT: {
          // Seen where the system web control is missing, failed or gave up on its page (and
          // under Wine, which never renders one anyway).
          PAINTSTRUCT ps;
          HDC dc = BeginPaint(hwnd(), &ps);
          FillRect(dc, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
          EndPaint(hwnd(), &ps);
          return 0;
        }
        default:
          return defaultProc(message, wParam, lParam);
      }
    }

   private:
    WebPagePeer& m_peer;
  };

  void follow() {
    const std::string& url = m_page.OpenUrl;
    if (m_web && !url.empty() && url != m_web->url()) m_web->navigate(url);
  }

  ui::TuWebBrowser& m_page;
  Window m_window;
  std::unique_ptr<WebBrowserHost> m_web;  // declared after m_window: goes before its parent
};

}  // namespace

std::unique_ptr<ControlPeer> makeWebPagePeer(Win32Backend::Shared& shared, ui::TuWebBrowser& page) {
  return std::make_unique<WebPagePeer>(shared, page);
}

}  // namespace platform::win32
