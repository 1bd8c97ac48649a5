/*
 * Embeds the system web browser control in a child window and gives each page load a time limit.
 * WebBrowserHost::create builds an Impl whose start() creates the host window and the control. It
 * then attaches Site as client site and event sink, activates the control in place and installs a
 * key filter. teardown() undoes these steps; it runs from the Impl's destructor, including after a
 * start that failed partway. navigate() sets Loading and arms a timer: DocumentComplete through
 * Site::Invoke makes the state Loaded, while a timer that fires first stops the load, hides the
 * window and marks it Abandoned.
 */
#include "ui/win32/web_browser_host_win32.h"

#include <exdisp.h>
#include <exdispid.h>
#include <ole2.h>
#include <olectl.h>

#include <utility>

#include "platform/win32/message_filter_win32.h"
#include "ui/win32/ui_window_win32.h"

namespace platform::win32 {

namespace {

constexpr wchar_t kHostClass[] = L"OrrinWebHost";
// The only timer on the host window; its WM_TIMER goes to Impl::timedOut.
constexpr UINT_PTR kLoadTimer = 1;

// A BSTR freed on scope exit.
class Bstr {
 public:
  // A length-counted allocation keeps embedded nulls. get() is null when allocation failed, which
  // navigate checks.
  explicit Bstr(const std::wstring& text) : m_text(SysAllocStringLen(text.data(), UINT(text.size()))) {}
  ~Bstr() { SysFreeString(m_text); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return m_text; }

 private:
  BSTR m_text;
};

// The web control needs a single-threaded apartment with OLE. One initialisation per thread,
// undone when the thread ends; a thread already in the multi-threaded apartment cannot host it.
bool oleReady() {
  struct Scope {
    HRESULT result = OleInitialize(nullptr);
    ~Scope() {
      if (SUCCEEDED(result)) OleUninitialize();
    }
  };
  // The thread-local object initialises OLE on the first call in each thread and uninitialises it
  // at thread exit only if its own call succeeded. S_FALSE, for a thread already initialised,
  // counts as success and is balanced too.
  thread_local Scope scope;
  // A thread already in the multi-threaded apartment gets a failure code here, so the answer is
  // false.
  return SUCCEEDED(scope.result);
}

}  // namespace

bool refuseNewWindow(DISPID event, DISPPARAMS* params) {
  if (event != DISPID_NEWWINDOW2 && event != DISPID_NEWWINDOW3) return false;
  // Arguments arrive last first; Cancel is the second parameter of both events.
  if (!params || !params->rgvarg || params->cArgs < 2) return false;
  // For example, NewWindow2 has 2 arguments and Cancel sits at rgvarg[0], while NewWindow3 has 5
  // and Cancel sits at rgvarg[3].
  VARIANT& cancel = params->rgvarg[params->cArgs - 2];
  // Only a by-reference boolean with a pointer is written; anything else leaves the event alone
  // and reports false.
  if (V_VT(&cancel) != (VT_BYREF | VT_BOOL) || !V_BOOLREF(&cancel)) return false;
  *V_BOOLREF(&cancel) = VARIANT_TRUE;
  return true;
}

// --- the container ----------------------------------------------------------------------------

namespace {

// The window the control lives in; it reports load time-outs and resizes to the host.
class HostWindow final : public WindowBase {
 public:
  explicit HostWindow(WebBrowserHost::Impl& impl) : m_impl(impl) {}
  bool create(HWND parent) {
    // The host fills the parent's client area at creation; later fits come from fitToParent.
    if (!registerClass(kHostClass)) return false;
    RECT r{};
    GetClientRect(parent, &r);
    return createWindow(0, kHostClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                        r.right, r.bottom, parent);
  }

 protected:
  LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  WebBrowserHost::Impl& m_impl;
};

// The object the control talks back to: client site, in-place site and frame for activation,
// and the event sink. Reference counted by COM; it outlives the host when the control keeps a
// reference, so it reaches the host only through m_impl, which the host clears on teardown.
class Site final : public IOleClientSite,
                   public IOleInPlaceSite,
                   public IOleInPlaceFrame,
                   public IDispatch {
 public:
  explicit Site(WebBrowserHost::Impl* impl) : m_impl(impl) {}
  void detach() { m_impl = nullptr; }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Each interface ID maps to the base that implements it. The browser event ID is answered with
    // IDispatch, so the connection point accepts this object as its sink.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite))
      *out = static_cast<IOleClientSite*>(this);
    else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceSite))
      *out = static_cast<IOleInPlaceSite*>(this);
    else if (IsEqualIID(iid, IID_IOleInPlaceUIWindow) || IsEqualIID(iid, IID_IOleInPlaceFrame))
      *out = static_cast<IOleInPlaceFrame*>(this);
    else if (IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID_DWebBrowserEvents2))
      *out = static_cast<IDispatch*>(this);
    else
      return E_NOINTERFACE;
    // Every successful query adds a reference, as COM requires of out-pointers.
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&m_refs)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG left = InterlockedDecrement(&m_refs);
    // The destructor is private, so instances live on the heap and are freed only here.
    if (left == 0) delete this;
    return ULONG(left);
  }

  // IOleClientSite
  STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetContainer(IOleContainer** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP ShowObject() override { return S_OK; }
  STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
  STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow (shared by the in-place site and the frame)
  STDMETHODIMP GetWindow(HWND* out) override;
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  STDMETHODIMP CanInPlaceActivate() override { return m_impl ? S_OK : S_FALSE; }
  STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnUIActivate() override { return S_OK; }
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info) override;
  STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
  STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
  STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
  STDMETHODIMP DiscardUndoState() override { return S_OK; }
  STDMETHODIMP DeactivateAndUndo() override { return S_OK; }
  STDMETHODIMP OnPosRectChange(LPCRECT) override { return S_OK; }

  // IOleInPlaceUIWindow / IOleInPlaceFrame: no menus, tool bars or status line to share.
  STDMETHODIMP GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
  STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
  STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
  STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  STDMETHODIMP RemoveMenus(HMENU) override { return S_OK; }
  STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
  STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }
  STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

  // IDispatch: the browser events
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                      UINT*) override;

 private:
  ~Site() = default;
  // Starts at 1 for the reference held in Impl::site, which teardown releases.
  LONG m_refs = 1;
  WebBrowserHost::Impl* m_impl;
};

}  // namespace

struct WebBrowserHost::Impl {
  // window keeps a reference to this Impl, which outlives it as its owner.
  explicit Impl(std::chrono::milliseconds timeout) : loadTimeout(timeout), window(*this) {}
  ~Impl() { teardown(); }

  bool start(HWND parent);
  void teardown();
  void loaded() {
    if (state != State::Loading) return;
    state = State::Loaded;
    KillTimer(window.hwnd(), kLoadTimer);
  }
  void timedOut() {
    // The timer is killed first, so a late tick after loading is harmless.
    KillTimer(window.hwnd(), kLoadTimer);
    if (state != State::Loading) return;
    // A page that never arrives must not keep the control busy: stop it and let the owner's
    // stand-in show instead of a blank or half-drawn control.
    if (browser) browser->Stop();
    state = State::Abandoned;
    ShowWindow(window.hwnd(), SW_HIDE);
  }
  // Keys typed into the page reach the control's accelerator handling (Tab between links,
  // Ctrl+C, Backspace in a form field) before the loop translates them for the window.
  bool translateAccelerator(MSG& msg) {
    if (!active || msg.message < WM_KEYFIRST || msg.message > WM_KEYLAST) return false;
    HWND host = window.hwnd();
    // Only keys aimed at the host or a window inside it, such as the control's document window,
    // are offered.
    if (!host || (msg.hwnd != host && !IsChild(host, msg.hwnd))) return false;
    // S_OK means the control used the key, so the loop neither translates nor dispatches it.
    return active->TranslateAccelerator(&msg) == S_OK;
  }
  void resize() {
    if (!object) return;
    RECT r{};
    GetClientRect(window.hwnd(), &r);
    ComPtr<IOleInPlaceObject> inPlace;
    // Position and clip are both the host's whole client rectangle.
    if (SUCCEEDED(object->QueryInterface(IID_IOleInPlaceObject, inPlace.put())) && inPlace)
      inPlace->SetObjectRects(&r, &r);
  }

  std::chrono::milliseconds loadTimeout;
  HostWindow window;
  // Holds the reference Site is created with; released in teardown.
  Site* site = nullptr;
  ComPtr<IOleObject> object;
  ComPtr<IWebBrowser2> browser;
  ComPtr<IOleInPlaceActiveObject> active;
  MessageFilterRegistration keyFilter;
  ComPtr<IConnectionPoint> events;
  // Zero means the sink is not advised, so teardown skips Unadvise.
  DWORD eventsCookie = 0;
  // Set only after in-place activation succeeded; teardown deactivates only then.
  bool activated = false;
  State state = State::Idle;
  std::string url;
};

LRESULT HostWindow::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (wParam == kLoadTimer) {
        m_impl.timedOut();
        return 0;
      }
      // Other timer ids get the default procedure.
      break;
    case WM_SIZE:
      m_impl.resize();
      return 0;
    case WM_ERASEBKGND: {
      RECT r{};
      GetClientRect(hwnd(), &r);
      // White shows wherever the control does not cover the host, for example after an abandoned
      // load hides nothing but the page area.
      FillRect(reinterpret_cast<HDC>(wParam), &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      return 1;
    }
    default:
      break;
  }
  return defaultProc(message, wParam, lParam);
}

STDMETHODIMP Site::GetWindow(HWND* out) {
  if (!out) return E_POINTER;
  *out = m_impl ? m_impl->window.hwnd() : nullptr;
  // Fails once detached or while the host window does not exist.
  return *out ? S_OK : E_FAIL;
}

STDMETHODIMP Site::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                    LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info) {
  if (frame) *frame = nullptr;
  if (document) *document = nullptr;
  // Every failure leaves the out pointers null.
  if (!m_impl || !frame || !position || !clip || !info) return E_FAIL;
  HWND host = m_impl->window.hwnd();
  *frame = static_cast<IOleInPlaceFrame*>(this);
  // The frame handed out is this object, with a reference added for the caller.
  AddRef();
  GetClientRect(host, position);
  *clip = *position;
  info->fMDIApp = FALSE;
  info->hwndFrame = host;
  // No accelerator table is shared; keys reach the control through the message filter installed by
  // start.
  info->haccel = nullptr;
  info->cAccelEntries = 0;
  return S_OK;
}

STDMETHODIMP Site::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                          UINT*) {
  // The launcher never opens a second browser window, whatever the page wants.
  if (refuseNewWindow(id, params)) return S_OK;
  // DocumentComplete may fire more than once per navigation; only the first one while Loading ends
  // the time limit, because loaded() checks the state.
  if (id == DISPID_DOCUMENTCOMPLETE && m_impl) m_impl->loaded();
  return S_OK;
}

bool WebBrowserHost::Impl::start(HWND parent) {
  // OLE must be usable on this thread before the control can be created.
  if (!parent || !IsWindow(parent) || !oleReady()) return false;
  if (!window.create(parent)) return false;
  if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                              object.put())) ||
      !object)
    return false;
  // From here on, any false return leaves cleanup to teardown through the Impl's destructor.
  site = new Site(this);
  if (FAILED(object->SetClientSite(site))) return false;
  if (FAILED(object->QueryInterface(IID_IWebBrowser2, browser.put())) || !browser) return false;
  // Silent mode keeps the control from showing its own dialog boxes.
  browser->put_Silent(VARIANT_TRUE);
  // Without the sink new windows could not be refused: better no page than a stray window.
  ComPtr<IConnectionPointContainer> points;
  if (FAILED(object->QueryInterface(IID_IConnectionPointContainer, points.put())) || !points)
    return false;
  if (FAILED(points->FindConnectionPoint(DIID_DWebBrowserEvents2, events.putTyped())) || !events)
    return false;
  if (FAILED(events->Advise(static_cast<IDispatch*>(site), &eventsCookie))) {
    eventsCookie = 0;
    return false;
  }
  RECT r{};
  GetClientRect(window.hwnd(), &r);
  // The control is activated in place inside the host's client rectangle; activated is set only
  // after this succeeds.
  if (FAILED(object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, window.hwnd(), &r)))
    return false;
  activated = true;
  // The key filter is installed only if the control offers IOleInPlaceActiveObject.
  if (SUCCEEDED(object->QueryInterface(IID_IOleInPlaceActiveObject, active.put())) && active)
    keyFilter = addMessageFilter([this](MSG& msg) { return translateAccelerator(msg); });
  return true;
}

void WebBrowserHost::Impl::teardown() {
  // Steps run in reverse of start: key routing, timer, event sink, pending load, in-place
  // deactivation and close, client site, Site, and last the window. Each step checks what start
  // got to, so teardown also follows a partial start and can run twice.
  keyFilter.reset();
  active.reset();
  if (window.hwnd()) KillTimer(window.hwnd(), kLoadTimer);
  if (events && eventsCookie) events->Unadvise(eventsCookie);
  eventsCookie = 0;
  events.reset();
  // A load still in progress is stopped before the control is closed.
  if (browser && state == State::Loading) browser->Stop();
  browser.reset();
  if (object) {
    if (activated) {
      ComPtr<IOleInPlaceObject> inPlace;
      if (SUCCEEDED(object->QueryInterface(IID_IOleInPlaceObject, inPlace.put())) && inPlace)
        inPlace->InPlaceDeactivate();
    }
    object->Close(OLECLOSE_NOSAVE);
    object->SetClientSite(nullptr);
    object.reset();
  }
  activated = false;
  if (site) {
    // Detaching before the release means that, if the control still holds the Site, its later
    // calls find no Impl.
    site->detach();
    std::exchange(site, nullptr)->Release();
  }
  window.destroy();
}

// --- WebBrowserHost ---------------------------------------------------------------------------

WebBrowserHost::WebBrowserHost(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
WebBrowserHost::~WebBrowserHost() = default;

std::unique_ptr<WebBrowserHost> WebBrowserHost::create(HWND parent,
                                                       std::chrono::milliseconds loadTimeout) {
  auto impl = std::make_unique<Impl>(loadTimeout);
  if (!impl->start(parent)) return nullptr;  // the destructor undoes what was done
  return std::unique_ptr<WebBrowserHost>(new WebBrowserHost(std::move(impl)));
}

bool WebBrowserHost::navigate(const std::string& url) {
  Impl& impl = *m_impl;
  impl.url = url;
  HWND host = impl.window.hwnd();
  // A new navigation cancels any earlier timer and shows the window again, even after an abandoned
  // load.
  KillTimer(host, kLoadTimer);
  impl.state = State::Loading;
  ShowWindow(host, SW_SHOWNA);
  // Navigate's optional arguments are passed as VT_EMPTY.
  VARIANT empty;
  VariantInit(&empty);
  const Bstr address(widen(url));
  if (!address.get() ||
      FAILED(impl.browser->Navigate(address.get(), &empty, &empty, &empty, &empty))) {
    // A failed start of navigation is treated like a timed-out one: hidden and Abandoned.
    impl.state = State::Abandoned;
    ShowWindow(host, SW_HIDE);
    return false;
  }
  // DocumentComplete may already have come while Navigate ran.
  if (impl.state == State::Loading) {
    const auto ms = impl.loadTimeout.count();
    // A time-out below 1 ms is raised to 1; for example, 15000 ms is passed unchanged.
    SetTimer(host, kLoadTimer, UINT(ms < 1 ? 1 : ms), nullptr);
  }
  return true;
}

void WebBrowserHost::fitToParent() {
  HWND host = m_impl->window.hwnd();
  RECT r{};
  // Refits the host to the parent's current client area, for use after the parent has been
  // resized.
  GetClientRect(GetParent(host), &r);
  SetWindowPos(host, nullptr, 0, 0, r.right, r.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND WebBrowserHost::window() const { return m_impl->window.hwnd(); }
WebBrowserHost::State WebBrowserHost::state() const { return m_impl->state; }
const std::string& WebBrowserHost::url() const { return m_impl->url; }

}  // namespace platform::win32
