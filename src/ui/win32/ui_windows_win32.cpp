// The three kinds of form window: the layered backdrop, the colour-keyed main window and the
// dialog (modal or modeless).
#include "ui/win32/ui_shell_win32.h"

#include <windowsx.h>

#include <cstdint>
#include <cstring>

#include "ui/application_interface.h"

namespace platform::win32 {

namespace {

// Sent as a WM_SYSCOMMAND code to start the system's move loop for a mouse drag.
constexpr WPARAM kSystemMoveByDrag = 0xF012;

// Window class names come from the model's UTF-8 strings.
std::wstring className(const std::string& name) { return widen(name); }

}  // namespace

// --- BackdropWindow ----------------------------------------------------------------------------

bool BackdropWindow::create(const std::wstring& title) {
  const std::wstring cls = className(ui::kSplashWindowClass);
  if (!registerClass(cls.c_str())) return false;
  const ui::TSplashForm& form = *m_shared.splash;
  // Centres on the primary screen; for example, a 1920-pixel screen and a 600-wide form give x =
  // 660.
  const int x = (GetSystemMetrics(SM_CXSCREEN) - form.Width) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - form.Height) / 2;
  // A popup with system menu and minimise box: no frame is drawn (the pictures are the whole
  // window), but the task-bar button can minimise and restore it.
  return createWindow(WS_EX_LAYERED | WS_EX_APPWINDOW, cls.c_str(), title,
                      WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, x, y, form.Width, form.Height,
                      nullptr);
}

void BackdropWindow::moveTo(int left, int top, int width, int height) {
  if (!hwnd()) return;
  RECT r{};
  GetWindowRect(hwnd(), &r);
  // Matching bounds send no SetWindowPos, so repeated calls with the same rectangle cause no
  // position messages.
  if (r.left == left && r.top == top && r.right - r.left == width && r.bottom - r.top == height)
    return;
  SetWindowPos(hwnd(), nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void BackdropWindow::reshowBehind() {
  // Only a visible window is cycled. SW_SHOWNA shows it again without activating it.
  if (!hwnd() || !IsWindowVisible(hwnd())) return;
  ShowWindow(hwnd(), SW_HIDE);
  ShowWindow(hwnd(), SW_SHOWNA);
}

BackdropWindow::~BackdropWindow() { dropSurface(); }

void BackdropWindow::dropSurface() {
  // The bitmap is deselected before either handle goes.
  if (m_surfaceDc) SelectObject(m_surfaceDc.get(), m_surfacePrevious);
  // The DC goes before the bitmap that was selected into it.
  m_surfaceDc.reset();
  m_surface.reset();
  m_surfacePrevious = nullptr;
  m_surfaceBits = nullptr;
  // Zero sizes make the next ensureSurface rebuild whatever is asked for.
  m_surfaceWidth = m_surfaceHeight = 0;
}

bool BackdropWindow::ensureSurface(int width, int height) {
  // The surface is reused while its size matches; any other size drops it and builds a new DIB
  // section selected into a screen-compatible memory DC.
  if (m_surfaceDc && m_surfaceWidth == width && m_surfaceHeight == height) return true;
  dropSurface();
  m_surface.reset(createDib32(width, height, &m_surfaceBits));
  if (!m_surface) return false;
  m_surfaceDc.reset(CreateCompatibleDC(nullptr));
  // If the DC cannot be made, the bitmap is released as well and the sizes stay 0, so nothing half
  // built remains.
  if (!m_surfaceDc) {
    m_surface.reset();
    return false;
  }
  m_surfacePrevious = SelectObject(m_surfaceDc.get(), m_surface.get());
  m_surfaceWidth = width;
  m_surfaceHeight = height;
  return true;
}

bool BackdropWindow::drawable() const {
  const ui::TSplashForm* splash = m_shared.splash;
  // Per-pixel alpha composition depends on the model's true-colour flag. A minimised window is
  // skipped, and WM_SIZE redraws it on restore.
  return hwnd() && splash && splash->MainForm && splash->MainForm->TrueColorDisplay &&
         !IsIconic(hwnd());
}

void BackdropWindow::compose(const RECT& area) {
  GdiFlush();  // earlier drawing must be done before the pixels are cleared by hand
  // Rows are width*4 bytes with no padding. For a 640-wide surface, area (10,20)-(110,30) clears
  // 400 bytes in each of 10 rows, starting 20*2560 + 40 bytes into the pixels.
  const std::size_t stride = std::size_t(m_surfaceWidth) * 4;
  const std::size_t bytes = std::size_t(area.right - area.left) * 4;
  auto* row = static_cast<std::uint8_t*>(m_surfaceBits) + std::size_t(area.top) * stride +
              std::size_t(area.left) * 4;
  // Zeroed pixels have alpha 0, so parts no image covers are fully transparent.
  for (int y = area.top; y < area.bottom; ++y, row += stride) std::memset(row, 0, bytes);
  // Saving and restoring the DC keeps the clip to this area from lasting into later composes.
  const int saved = SaveDC(m_surfaceDc.get());
  IntersectClipRect(m_surfaceDc.get(), area.left, area.top, area.right, area.bottom);
  // Images are drawn in list order, later ones over earlier ones. Images whose bounds miss the
  // area are skipped; the rest are drawn whole and clipped.
  for (const ui::TuImage* image : m_shared.splash->BackdropImages()) {
    Picture* picture = m_shared.picture(image->Picture);
    if (!picture) continue;
    const RECT at{image->Left, image->Top, image->Left + picture->width(),
                  image->Top + picture->height()};
    RECT meet{};
    if (IntersectRect(&meet, &at, &area)) picture->draw(m_surfaceDc.get(), image->Left, image->Top);
  }
  RestoreDC(m_surfaceDc.get(), saved);
  // Pending GDI drawing is flushed before the surface is handed to UpdateLayeredWindowIndirect.
  GdiFlush();
}

void BackdropWindow::present(const RECT* dirty) {
  const ui::TSplashForm& splash = *m_shared.splash;
  WindowDc screen(nullptr);
  // The window takes the model's position and the surface's size, so this call also moves and
  // resizes the layered window.
  POINT destination{splash.Left, splash.Top};
  SIZE size{m_surfaceWidth, m_surfaceHeight};
  POINT source{0, 0};
  // Constant alpha 255 with AC_SRC_ALPHA lets the per-pixel alpha alone decide transparency.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  UPDATELAYEREDWINDOWINFO info{};
  info.cbSize = sizeof info;
  info.hdcDst = screen.get();
  info.pptDst = &destination;
  info.psize = &size;
  info.hdcSrc = m_surfaceDc.get();
  info.pptSrc = &source;
  info.pblend = &blend;
  info.dwFlags = ULW_ALPHA;
  // A null rectangle updates the whole surface; otherwise only that part is sent.
  info.prcDirty = dirty;
  UpdateLayeredWindowIndirect(hwnd(), &info);
}

void BackdropWindow::redraw() {
  if (!drawable()) return;
  const ui::TSplashForm& splash = *m_shared.splash;
  // Sizes of 0 or less are raised to 1 so a DIB can be created.
  const int width = splash.Width > 0 ? splash.Width : 1;
  const int height = splash.Height > 0 ? splash.Height : 1;
  if (!ensureSurface(width, height)) return;
  compose(RECT{0, 0, width, height});
  present(nullptr);
}

void BackdropWindow::redrawArea(const RECT& area) {
  if (!drawable()) return;
  const ui::TSplashForm& splash = *m_shared.splash;
  // A missing surface or a form size that changed since the surface was built forces a full
  // redraw, which rebuilds it.
  if (!m_surfaceDc || splash.Width != m_surfaceWidth || splash.Height != m_surfaceHeight) {
    redraw();
    return;
  }
  const RECT all{0, 0, m_surfaceWidth, m_surfaceHeight};
  RECT dirty{};
  // The area is clipped to the surface; an area wholly outside it does nothing.
  if (!IntersectRect(&dirty, &area, &all)) return;
  compose(dirty);
  present(&dirty);
}

void BackdropWindow::startAnimations() {
  if (!hwnd() || !m_shared.splash) return;
  for (UINT_PTR id : m_animationTimers) KillTimer(hwnd(), id);
  m_animationTimers.clear();
  const auto images = m_shared.splash->BackdropImages();
  for (std::size_t i = 0; i < images.size(); ++i) {
    Picture* picture = m_shared.picture(images[i]->Picture);
    if (!picture || picture->frameCount() < 2) continue;
    // Timer ids are the image index plus one, so 0 is never used and WM_TIMER finds the image at
    // id - 1. For example, the third image gets timer 3.
    const UINT_PTR id = i + 1;
    // The first delay is that of the picture's current frame and is given to SetTimer as
    // milliseconds.
    SetTimer(hwnd(), id, UINT(picture->frameDelays()[picture->frame()]), nullptr);
    m_animationTimers.push_back(id);
  }
}

LRESULT BackdropWindow::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER: {
      // Timers are one-shot: killed on arrival and re-armed with the next frame's delay, since
      // frames may differ in duration.
      KillTimer(hwnd(), wParam);
      const auto images =
          m_shared.splash ? m_shared.splash->BackdropImages() : std::vector<const ui::TuImage*>{};
      // Ids outside the current image list, for example after it shrank, are dropped without
      // re-arming.
      if (wParam == 0 || wParam > images.size()) return 0;
      Picture* picture = m_shared.picture(images[wParam - 1]->Picture);
      if (!picture || picture->frameCount() < 2) return 0;
      // The frame index wraps: with 4 frames, frame 3 is followed by 0.
      picture->selectFrame((picture->frame() + 1) % picture->frameCount());
      const ui::TuImage& image = *images[wParam - 1];
      redrawArea(RECT{image.Left, image.Top, image.Left + picture->width(),
                      image.Top + picture->height()});
      SetTimer(hwnd(), wParam, UINT(picture->frameDelays()[picture->frame()]), nullptr);
      return 0;
    }
    case WM_MOUSEACTIVATE:
      // Clicking the backdrop never activates it.
      return MA_NOACTIVATE;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // The layered window's pixels come only from UpdateLayeredWindowIndirect, so painting just
      // validates the region.
      BeginPaint(hwnd(), &ps);
      EndPaint(hwnd(), &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
      // Dragging the backdrop moves it; the main window follows through WM_MOVE.
      ReleaseCapture();
      // Capture was released first so the system's move loop can take the mouse.
      SendMessageW(hwnd(), WM_SYSCOMMAND, kSystemMoveByDrag, 0);
      return 0;
    case WM_MOVE:
      // A minimised window is parked far off screen; the main window must not follow it there.
      if (IsIconic(hwnd())) return 0;
      // The model gets the new screen position, then its AlginMainForm is called.
      if (ui::TSplashForm* splash = m_shared.splash) {
        RECT r{};
        GetWindowRect(hwnd(), &r);
        splash->Left = r.left;
        splash->Top = r.top;
        splash->AlginMainForm();
      }
      return 0;
    case WM_ACTIVATE:
      // The task bar may activate the backdrop; the user works in the main window.
      if (LOWORD(wParam) != WA_INACTIVE && m_shared.mainWindow && !m_shared.modal &&
          IsWindowVisible(m_shared.mainWindow->hwnd()) && !IsIconic(hwnd()))
        SetActiveWindow(m_shared.mainWindow->hwnd());
      // Activation is passed on only when no modal dialog is open and the main window is visible.
      return 0;
    case WM_SIZE:
      // Restored from the task bar: the pictures were not drawn while it was minimised.
      if (wParam == SIZE_RESTORED) redraw();
      return 0;
    case WM_ACTIVATEAPP:
      // When the application becomes active, the shared state brings all forms forward together.
      if (wParam) m_shared.bringFormsToFront();
      return 0;
    case WM_CLOSE:
      // The application's main form: closing it ends the launcher.
      m_shared.loop.terminate();
      return 0;
    default:
      return defaultProc(message, wParam, lParam);
  }
}

// --- MainWindow --------------------------------------------------------------------------------

MainWindow::~MainWindow() {
  // Timers belong to the window, so they are killed only while it still exists.
  if (hwnd())
    for (const auto& a : m_animations) KillTimer(hwnd(), a.timer);
}

bool MainWindow::create(HWND owner) {
  const std::wstring cls = className(m_shared.mainForm->ClassName());
  if (!registerClass(cls.c_str())) return false;
  const ui::TMainForm& form = *m_shared.mainForm;
  // Position and size come from the model. WS_CLIPCHILDREN keeps the window's painting off its
  // native child controls.
  return createWindow(0, cls.c_str(), L"", WS_POPUP | WS_CLIPCHILDREN, form.Left, form.Top,
                      form.Width, form.Height, owner);
}

void MainWindow::applyLayering() {
  const ui::TMainForm& form = *m_shared.mainForm;
  DWORD flags = 0;
  if (form.TransparentColor) flags |= LWA_COLORKEY;
  if (form.AlphaBlend) flags |= LWA_ALPHA;
  // WS_EX_LAYERED is added only when the form asks for a colour key or constant alpha; otherwise
  // the window stays unlayered.
  if (!flags) return;
  SetWindowLongPtrW(hwnd(), GWL_EXSTYLE, GetWindowLongPtrW(hwnd(), GWL_EXSTYLE) | WS_EX_LAYERED);
  // Without AlphaBlend the constant alpha is 255. The value is clamped to 0..255, so 300 becomes
  // 255 and -5 becomes 0.
  const int alpha = form.AlphaBlend ? form.AlphaBlendValue : 255;
  SetLayeredWindowAttributes(hwnd(), colorRef(form.TransparentColorValue),
                             BYTE(alpha < 0     ? 0
                                  : alpha > 255 ? 255
                                                : alpha),
                             flags);
}

// Keeps the model's bounds equal to the window's screen rectangle after each move.
void MainWindow::syncBounds() {
  ui::TMainForm& form = *m_shared.mainForm;
  RECT r{};
  GetWindowRect(hwnd(), &r);
  form.Left = r.left;
  form.Top = r.top;
  form.Width = r.right - r.left;
  form.Height = r.bottom - r.top;
}

void MainWindow::paintClient(HDC dc, const RECT& area) {
  // A brush is made per paint in the form colour and freed at scope exit. The drawn controls then
  // paint over it.
  UniqueGdiObject<HBRUSH> brush(CreateSolidBrush(colorRef(m_shared.mainForm->Color)));
  FillRect(dc, &area, brush.get());
  m_graphics.paint(dc, area);
}

void MainWindow::startAnimations() {
  for (const auto& a : m_animations) KillTimer(hwnd(), a.timer);
  m_animations.clear();
  UINT_PTR nextTimer = 1;
  for (const auto& component : m_shared.mainForm->Components()) {
    const auto* image = dynamic_cast<const ui::TuImage*>(component.get());
    // Only visible images whose picture has two or more frames get a timer. Ids count up from 1 in
    // component order.
    if (!image || !image->Visible()) continue;
    Picture* picture = m_shared.picture(image->Picture);
    if (!picture || picture->frameCount() < 2) continue;
    const UINT_PTR id = nextTimer++;
    m_animations.push_back({image, id});
    SetTimer(hwnd(), id, UINT(picture->frameDelays()[picture->frame()]), nullptr);
  }
}

void MainWindow::forget(const ui::TControl& control) {
  m_graphics.forget(control);
  // Drops the control's animation and kills its timer, so no later tick refers to a destroyed
  // image.
  std::erase_if(m_animations, [&](const Animation& a) {
    if (a.image != &control) return false;
    if (hwnd()) KillTimer(hwnd(), a.timer);
    return true;
  });
}

void MainWindow::onAnimationTimer(UINT_PTR id) {
  for (const auto& a : m_animations) {
    if (a.timer != id) continue;
    // One-shot as on the backdrop: killed here and re-armed with the new frame's delay.
    KillTimer(hwnd(), id);
    Picture* picture = m_shared.picture(a.image->Picture);
    if (!picture || picture->frameCount() < 2) return;
    picture->selectFrame((picture->frame() + 1) % picture->frameCount());
    // The invalidated area is the image's model bounds, not the picture's size.
    RECT r{a.image->Left, a.image->Top, a.image->Left + a.image->Width,
           a.image->Top + a.image->Height};
    // This only invalidates; the new frame is drawn by the next WM_PAINT through the buffer.
    RedrawWindow(hwnd(), &r, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    SetTimer(hwnd(), id, UINT(picture->frameDelays()[picture->frame()]), nullptr);
    return;
  }
}

LRESULT MainWindow::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT routed = 0;
  // Notifications from native child controls go to their peers first, then the drawn-control layer
  // gets its turn, and only then the window's own handling.
  if (m_shared.routeChildMessage(message, wParam, lParam, routed)) return routed;
  if (m_graphics.onMessage(hwnd(), message, wParam, lParam, routed)) return routed;
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd(), &ps);
      // Only the part to be painted goes through the buffer.
      const RECT& dirty = ps.rcPaint;
      if (!IsRectEmpty(&dirty)) {
        // The buffer is as large as the dirty rectangle; for example, dirty (100,50)-(300,150)
        // gives a 200x100 buffer.
        BufferDc buffer(dc, dirty.right - dirty.left, dirty.bottom - dirty.top);
        // Shifting the viewport lets paintClient draw in client coordinates: client point (100,50)
        // lands at buffer (0,0).
        SetViewportOrgEx(buffer.get(), -dirty.left, -dirty.top, nullptr);
        paintClient(buffer.get(), dirty);
        // BitBlt reads source coordinates through the viewport, so the origin is reset before
        // present copies from buffer (0,0).
        SetViewportOrgEx(buffer.get(), 0, 0, nullptr);
        buffer.present(dc, dirty.left, dirty.top);
      }
      EndPaint(hwnd(), &ps);
      return 0;
    }
    case WM_PRINTCLIENT: {
      RECT client{};
      GetClientRect(hwnd(), &client);
      // Painting into a caller's DC covers the whole client area, without buffering.
      paintClient(reinterpret_cast<HDC>(wParam), client);
      return 0;
    }
    case WM_NCHITTEST: {
      // The window's own surface takes no clicks; its controls do, drawn ones included.
      const LRESULT hit = defaultProc(message, wParam, lParam);
      // Frame and other non-client hits pass through unchanged.
      if (hit != HTCLIENT) return hit;
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      ScreenToClient(hwnd(), &p);
      // Points over no control answer HTNOWHERE, so the bare surface does not react to the mouse.
      return m_graphics.takesMouseAt(p) ? HTCLIENT : HTNOWHERE;
    }
    case WM_MOVE:
      syncBounds();
      return 0;
    case WM_EXITSIZEMOVE:
      // The backdrop is moved to match once a move or size loop of the main window ends, not on
      // every WM_MOVE.
      m_shared.backdropFollowsMain();
      return 0;
    case WM_NEXTDLGCTL: {
      // The dialog manager asks the window to move the focus (Tab, Shift+Tab) as a dialog
      // procedure would; a plain window's default procedure would ignore it.
      HWND next = LOWORD(lParam) ? reinterpret_cast<HWND>(wParam)
                                 : GetNextDlgTabItem(hwnd(), GetFocus(), wParam != 0);
      // A non-zero LOWORD(lParam) means wParam is the window to focus; otherwise a non-zero wParam
      // means the previous tab stop. Only a child of this window receives the focus.
      if (next && next != hwnd() && IsChild(hwnd(), next)) {
        SetFocus(next);
        // Controls that accept EM_SETSEL get their whole text selected, as in a dialog.
        if (SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
          SendMessageW(next, EM_SETSEL, 0, -1);
      }
      return 0;
    }
    case WM_TIMER:
      onAnimationTimer(wParam);
      return 0;
    case WM_CLOSE:
      // Alt+F4 on the main window asks like the close button does.
      if (m_shared.mainForm->application)
        m_shared.mainForm->application->CloseLauncher();
      else
        m_shared.loop.terminate();
      return 0;
    default:
      return defaultProc(message, wParam, lParam);
  }
}

// --- DialogWindow ------------------------------------------------------------------------------

DialogWindow::~DialogWindow() {
  // run() empties m_controls after dropping their peers, so this only acts when the dialog goes
  // without run() having cleaned up.
  for (const ui::TControl* c : m_controls) m_shared.dropPeer(c);
}

bool DialogWindow::open(HWND owner) {
  const std::wstring cls = className(m_form.ClassName());
  if (!registerClass(cls.c_str())) return false;
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  // Caption and system menu but no sizing border or minimise box; the tool-window style keeps the
  // dialog off the task bar.
  const DWORD exStyle = WS_EX_TOOLWINDOW | WS_EX_DLGMODALFRAME;
  RECT frame{0, 0, m_form.Width, m_form.Height};
  // The model's size is the client area. The frame grows it by caption and borders, and the grown
  // size is what gets centred.
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  int x = m_form.Left, y = m_form.Top;
  // A position of (0,0) means none: the dialog is centred on the owner's window rectangle, or on
  // the screen when there is no owner.
  if (x == 0 && y == 0) {
    RECT o{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (owner) GetWindowRect(owner, &o);
    x = o.left + (o.right - o.left - width) / 2;
    y = o.top + (o.bottom - o.top - height) / 2;
  }
  if (!createWindow(exStyle, cls.c_str(), widen(m_form.Text()), style, x, y, width, height, owner))
    return false;
  for (const auto& component : m_form.Components()) {
    auto* control = dynamic_cast<ui::TControl*>(component.get());
    if (!control) continue;
    auto peer = makeControlPeer(m_shared, *control, true);
    const auto* button = dynamic_cast<const ui::TButton*>(control);
    // Default and cancel buttons take IDOK and IDCANCEL, so Enter and Escape reach them through
    // the dialog manager. Other controls take the next shared id, which is used up even if the
    // peer fails.
    const int id = button && button->Default  ? IDOK
                   : button && button->Cancel ? IDCANCEL
                                              : m_shared.nextControlId++;
    // A peer that cannot create its window is discarded, and the control stays without a native
    // window.
    if (!peer->create(hwnd(), id)) continue;
    m_shared.peers.emplace(control, std::move(peer));
    m_controls.push_back(control);
  }

  // A modal dialog disables its owner until run() enables it again.
  if (m_modal && owner) EnableWindow(owner, FALSE);
  if (!m_modal) {
    // A modeless dialog has no loop of its own, so the main loop's filter passes key messages for
    // it or its children to IsDialogMessageW for Tab, Enter and Escape.
    m_keys = addMessageFilter([this](MSG& msg) {
      if (msg.message < WM_KEYFIRST || msg.message > WM_KEYLAST || !hwnd()) return false;
      if (msg.hwnd != hwnd() && !IsChild(hwnd(), msg.hwnd)) return false;
      return IsDialogMessageW(hwnd(), &msg) != FALSE;
    });
  }
  ShowWindow(hwnd(), SW_SHOW);
  SetForegroundWindow(hwnd());
  // The focus starts on the first tab stop, if there is one.
  if (HWND first = GetNextDlgTabItem(hwnd(), nullptr, FALSE)) SetFocus(first);
  m_form.DoShow();
  return true;
}

void DialogWindow::forget(const ui::TControl& control) {
  std::erase(m_controls, &control);
  m_graphics.forget(control);
}

void DialogWindow::formDestroyed() {
  // m_formGone keeps run() from calling DoClose on a form that is gone. destroy() nulls hwnd(),
  // which also ends the modal loop.
  m_formGone = true;
  m_done = true;
  m_ok = false;
  m_keys.reset();
  destroy();
}

bool DialogWindow::run(HWND owner) {
  if (!open(owner)) return false;
  MSG msg;
  // The loop ends when end() sets m_done, the window disappears, WM_QUIT arrives, GetMessageW
  // fails or the shared loop is terminated.
  while (!m_done && hwnd()) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // The thread's loop was asked to end: pass the request on to the outer loop.
      if (got == 0) PostQuitMessage(int(msg.wParam));
      break;
    }
    // IsDialogMessageW handles this dialog's keyboard navigation; other messages, including those
    // for other windows, are dispatched normally.
    if (!IsDialogMessageW(hwnd(), &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (m_shared.loop.terminated()) break;
  }
  // The owner is enabled and activated before this window is destroyed, so activation returns to
  // it.
  if (owner) {
    EnableWindow(owner, TRUE);
    SetActiveWindow(owner);
  }
  // Peers go before the window whose children they are.
  for (const ui::TControl* c : m_controls) m_shared.dropPeer(c);
  m_controls.clear();
  destroy();
  if (!m_formGone) m_form.DoClose();
  return m_ok;
}

void DialogWindow::end(bool ok) {
  m_ok = ok;
  m_done = true;
  // A modeless dialog is closed through the shared state. For a modal one the flag ends the loop
  // at its next turn, and the posted WM_NULL makes sure there is one.
  if (!m_modal) {
    m_shared.closeModeless(m_form);
    return;
  }
  // Wakes the modal loop if it is waiting in GetMessage.
  if (hwnd()) PostMessageW(hwnd(), WM_NULL, 0, 0);
}

void DialogWindow::paintClient(HDC dc, const RECT& area) {
  FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
  m_graphics.paint(dc, area);
}

LRESULT DialogWindow::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // A zero lParam means the command came from the dialog manager or the keyboard rather than from
  // a control window.
  if (message == WM_COMMAND && lParam == 0 &&
      (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    // Enter and Escape: the default and the cancel button.
    if (ControlPeer* peer = m_shared.peerOfId(LOWORD(wParam))) {
      // An existing default or cancel button handles the key as it would a real click.
      peer->onCommand(BN_CLICKED);
    } else if (LOWORD(wParam) == IDOK || m_form.CloseQuery()) {
      end(LOWORD(wParam) == IDOK);
    }
    return 0;
  }
  LRESULT routed = 0;
  if (m_shared.routeChildMessage(message, wParam, lParam, routed)) return routed;
  if (m_graphics.onMessage(hwnd(), message, wParam, lParam, routed)) return routed;
  switch (message) {
    case WM_CLOSE:
      // The close button and Alt+F4 end the dialog with false, but only if the form agrees.
      if (m_form.CloseQuery()) end(false);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd(), &ps);
      // Unlike the main window, the dialog paints straight into the paint DC.
      paintClient(dc, ps.rcPaint);
      EndPaint(hwnd(), &ps);
      return 0;
    }
    case WM_PRINTCLIENT: {
      RECT client{};
      GetClientRect(hwnd(), &client);
      paintClient(reinterpret_cast<HDC>(wParam), client);
      return 0;
    }
    default:
      return defaultProc(message, wParam, lParam);
  }
}

}  // namespace platform::win32
