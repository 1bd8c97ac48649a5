#include "ui/win32/ui_backend_win32.h"

#include "base/trace.h"
#include "ui/win32/ui_shell_win32.h"
#include "platform/win32/message_box_win32.h"

#include <commctrl.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace platform::win32 {

// --- Shared ------------------------------------------------------------------------------------

Win32Backend::Shared::Shared(platform::EventLoop& l, Win32Backend& b) : loop(l), backend(b) {}

Win32Backend::Shared::~Shared() {
  // Children before their parents, and every window before the pictures it draws.
  modeless.clear();
  m_closedDialogs.clear();
  for (auto& [control, peer] : peers) peer->destroyWindow();
  peers.clear();
  mainWindow.reset();
  backdrop.reset();
  dropPendingPictures();
  m_pictures.clear();
}

void Win32Backend::Shared::preloadPicture(const ui::TPicture& p) {
  if (p.empty() || m_pictures.count(&p) || m_pending.count(&p)) return;
  try {
    DecodeJob job{base::ByteView(p.Data.data(), p.Data.size()), {}};
    auto decoded = job.result.get_future();
    {
      std::lock_guard<std::mutex> lock(m_jobsLock);
      m_jobs.push_back(std::move(job));
    }
    m_jobsReady.notify_one();
    if (!m_decoder.joinable()) m_decoder = std::thread([this] { decodeLoop(); });
    m_pending.emplace(&p, PendingPicture{p.Data.data(), p.Data.size(), std::move(decoded)});
  } catch (...) {
    // No thread to spare: the picture is decoded when it is first drawn.
  }
}

// Worker thread: decodes queued pictures in order. Nothing here touches a window.
void Win32Backend::Shared::decodeLoop() {
  for (;;) {
    DecodeJob job;
    {
      std::unique_lock<std::mutex> lock(m_jobsLock);
      m_jobsReady.wait(lock, [this] { return m_stopDecoding || !m_jobs.empty(); });
      if (m_jobs.empty()) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    try {
      std::unique_ptr<Picture> picture = Picture::load(job.bytes);
      if (picture) picture->frameBitmap();
      job.result.set_value(std::move(picture));
    } catch (...) {
      job.result.set_exception(std::current_exception());
    }
  }
}

void Win32Backend::Shared::dropPendingPictures() {
  {
    std::lock_guard<std::mutex> lock(m_jobsLock);
    m_stopDecoding = true;
  }
  m_jobsReady.notify_one();
  // The worker finishes the queue, so every pending result arrives.
  if (m_decoder.joinable()) m_decoder.join();
  m_pending.clear();
}

Picture* Win32Backend::Shared::picture(const ui::TPicture& p) {
  if (p.empty()) return nullptr;
  if (auto pending = m_pending.find(&p); pending != m_pending.end()) {
    std::unique_ptr<Picture> decoded;
    try {
      decoded = pending->second.decoded.get();
    } catch (...) {
      base::reportCurrentFailure("picture");
    }
    const bool current =
        pending->second.data == p.Data.data() && pending->second.size == p.Data.size();
    m_pending.erase(pending);
    if (current)
      m_pictures.insert_or_assign(&p,
                                  CachedPicture{p.Data.data(), p.Data.size(), std::move(decoded)});
  }
  auto it = m_pictures.find(&p);
  if (it != m_pictures.end() && it->second.data == p.Data.data() &&
      it->second.size == p.Data.size())
    return it->second.picture.get();
  CachedPicture entry{p.Data.data(), p.Data.size(), Picture::load(p.Data)};
  Picture* result = entry.picture.get();
  m_pictures.insert_or_assign(&p, std::move(entry));
  return result;
}

void Win32Backend::Shared::forgetPicture(const ui::TPicture& p) {
  if (auto pending = m_pending.find(&p); pending != m_pending.end()) {
    pending->second.decoded.wait();
    m_pending.erase(pending);
  }
  m_pictures.erase(&p);
}

void Win32Backend::Shared::dropPeer(const ui::TControl* control, bool controlGoes) {
  const auto it = peers.find(control);
  if (it == peers.end()) return;
  std::unique_ptr<ControlPeer> peer = std::move(it->second);
  peers.erase(it);
  peer->destroyWindow();
  peer.reset();
  if (!controlGoes && control->MouseInside()) const_cast<ui::TControl*>(control)->MouseLeave();
}

void Win32Backend::Shared::controlDestroyed(ui::TControl& control) {
  // Pictures first: a worker may still be decoding the control's bytes.
  if (auto* button = dynamic_cast<ui::TuImageButton*>(&control))
    for (const ui::TPicture* p : {&button->Picture, &button->PictureHot, &button->PictureDown,
                                  &button->PictureDisabled})
      forgetPicture(*p);
  if (auto* image = dynamic_cast<ui::TuImage*>(&control)) forgetPicture(image->Picture);
  if (auto* box = dynamic_cast<ui::TuComboboxBase*>(&control)) forgetPicture(box->ButtonPicture);
  if (mainWindow) mainWindow->forget(control);
  if (modal) modal->forget(control);
  for (const auto& [form, dialog] : modeless) dialog->forget(control);
  for (const auto& dialog : m_closedDialogs) dialog->forget(control);
  dropPeer(&control, true);
  forgetForm(control);
}

void Win32Backend::Shared::forgetForm(const ui::TControl& form) {
  if (modal && &modal->form() == &form) modal->formDestroyed();
  if (const auto it = modeless.find(static_cast<const ui::TuCustomForm*>(&form));
      it != modeless.end()) {
    it->second->formDestroyed();
    m_closedDialogs.push_back(std::move(it->second));
    modeless.erase(it);
  }
  for (const auto& dialog : m_closedDialogs)
    if (&dialog->form() == &form) dialog->formDestroyed();
  if (&form == mainForm) {
    if (splash && splash->MainForm == mainForm) splash->MainForm = nullptr;
    mainForm = nullptr;
    mainWindowKeys.reset();
    if (mainWindow) mainWindow->destroy();
    m_retiredMainWindow = std::move(mainWindow);
  }
  if (&form == splash) {
    splash = nullptr;
    if (backdrop) backdrop->destroy();
  }
}

ControlPeer* Win32Backend::Shared::peerOfWindow(HWND window) const {
  if (!window) return nullptr;
  for (const auto& [control, peer] : peers)
    if (peer->hwnd() == window || peer->outerWindow() == window) return peer.get();
  // The edit and list inside a combo box report through the combo box.
  HWND parent = GetParent(window);
  for (const auto& [control, peer] : peers)
    if (parent && peer->hwnd() == parent) return peer.get();
  return nullptr;
}

ControlPeer* Win32Backend::Shared::peerOfId(int id) const {
  for (const auto& [control, peer] : peers)
    if (peer->id() == id) return peer.get();
  return nullptr;
}

HWND Win32Backend::Shared::formWindow(const ui::TControl& form) const {
  if (splash == &form && backdrop) return backdrop->hwnd();
  if (mainForm == &form && mainWindow) return mainWindow->hwnd();
  if (modal && &modal->form() == &form) return modal->hwnd();
  if (const auto it = modeless.find(static_cast<const ui::TuCustomForm*>(&form));
      it != modeless.end())
    return it->second->hwnd();
  return nullptr;
}

bool Win32Backend::Shared::routeChildMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                             LRESULT& result) {
  switch (message) {
    case WM_COMMAND: {
      ControlPeer* peer = peerOfWindow(reinterpret_cast<HWND>(lParam));
      if (!peer) return false;
      result = 0;
      return peer->onCommand(HIWORD(wParam));
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      ControlPeer* peer = header ? peerOfWindow(header->hwndFrom) : nullptr;
      return peer && peer->onNotify(*header, result);
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      ControlPeer* peer = item ? peerOfId(int(item->CtlID)) : nullptr;
      if (!peer || !peer->onDrawItem(*item)) return false;
      result = TRUE;
      return true;
    }
    case WM_MEASUREITEM: {
      auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      ControlPeer* peer = item ? peerOfId(int(item->CtlID)) : nullptr;
      if (!peer || !peer->onMeasureItem(*item)) return false;
      result = TRUE;
      return true;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORLISTBOX: {
      HWND child = reinterpret_cast<HWND>(lParam);
      ControlPeer* peer = peerOfWindow(child);
      HBRUSH brush =
          peer ? peer->onCtlColor(message, reinterpret_cast<HDC>(wParam), child) : nullptr;
      if (!brush) return false;
      result = reinterpret_cast<LRESULT>(brush);
      return true;
    }
    default:
      return false;
  }
}

void Win32Backend::Shared::redrawBackdrop() {
  if (backdrop) backdrop->redraw();
}

void Win32Backend::Shared::backdropFollowsMain() {
  if (!splash || !mainWindow) return;
  mainWindow->syncBounds();
  splash->FollowMainForm();
  redrawBackdrop();
  if (backdrop) backdrop->reshowBehind();
}

void Win32Backend::Shared::bringFormsToFront() {
  if (splash) splash->AlginMainForm();
  const UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
  if (mainWindow && IsWindowVisible(mainWindow->hwnd()))
    SetWindowPos(mainWindow->hwnd(), HWND_TOP, 0, 0, 0, 0, flags);
  for (const auto& [form, dialog] : modeless)
    if (dialog->hwnd() && IsWindowVisible(dialog->hwnd()))
      SetWindowPos(dialog->hwnd(), HWND_TOP, 0, 0, 0, 0, flags);
  if (modal && modal->hwnd() && IsWindowVisible(modal->hwnd()))
    SetWindowPos(modal->hwnd(), HWND_TOP, 0, 0, 0, 0, flags);
}

void Win32Backend::Shared::closeModeless(const ui::TuCustomForm& form) {
  const auto it = modeless.find(&form);
  if (it == modeless.end()) return;
  if (HWND window = it->second->hwnd()) ShowWindow(window, SW_HIDE);
  m_closedDialogs.push_back(std::move(it->second));
  modeless.erase(it);
  loop.post(m_liveness.token().guard([this] { dropClosedDialogs(); }));
  const_cast<ui::TuCustomForm&>(form).DoClose();
}

void Win32Backend::Shared::dropClosedDialogs() {
  // Moved out first: destroying a dialog may run handlers that close another one.
  auto closed = std::move(m_closedDialogs);
  m_closedDialogs.clear();
  closed.clear();
}

// --- Win32Backend ------------------------------------------------------------------------------

namespace {

// Dialog navigation follows the z-order of the children, while the skin may give its controls a
// TabOrder that differs from the order they were read in. Controls with a TabOrder come first,
// by it; the rest keep the order they were made in. The focusable windows are lined up from the
// place of the first of them, so each one only ever rises above skin windows, never sinks
// beneath one it used to cover.
void arrangeTabOrder(Win32Backend::Shared& s) {
  HWND main = s.mainWindow->hwnd();
  struct Stop {
    HWND outer;
    int order;
  };
  std::vector<Stop> stops;
  for (HWND w = GetWindow(main, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
    ControlPeer* peer = s.peerOfWindow(w);
    if (!peer || peer->outerWindow() != w || !peer->hwnd() ||
        !(GetWindowLongPtrW(peer->hwnd(), GWL_STYLE) & WS_TABSTOP))
      continue;
    const int order = peer->control().TabOrder;
    stops.push_back({w, order < 0 ? INT_MAX : order});
  }
  if (stops.empty()) return;
  HWND first = stops.front().outer;
  std::stable_sort(stops.begin(), stops.end(),
                   [](const Stop& a, const Stop& b) { return a.order < b.order; });
  if (stops.front().outer == first) {
    bool unchanged = true;
    HWND w = first;
    for (const Stop& stop : stops) {
      while (w && w != stop.outer) w = GetWindow(w, GW_HWNDNEXT);
      if (!w) unchanged = false;
    }
    if (unchanged) return;
  }
  HWND after = GetWindow(first, GW_HWNDPREV);
  if (!after) after = HWND_TOP;
  for (const Stop& stop : stops) {
    if (stop.outer != after)
      SetWindowPos(stop.outer, after, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    after = stop.outer;
  }
}

}  // namespace

Win32Backend::Win32Backend(platform::EventLoop& loop)
    : m_shared(std::make_unique<Shared>(loop, *this)) {
  // GDI+ starts only when a picture needs it (a JPEG, a BMP, a PNG or GIF kind our readers
  // leave out): starting it costs the launcher's start-up time for nothing otherwise.
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_TREEVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
}

Win32Backend::~Win32Backend() { destroyWindows(); }

void Win32Backend::destroyWindows() {
  if (!m_shared) return;
  // Moved out first: a close handler may open or close another dialog.
  auto open = std::move(m_shared->modeless);
  m_shared->modeless.clear();
  for (const auto& [form, dialog] : open) const_cast<ui::TuCustomForm*>(form)->DoClose();
  open.clear();
  if (m_shared->mainForm) m_shared->mainForm->DoClose();
  m_shared->modeless.clear();
  m_shared->dropClosedDialogs();
  for (auto& [control, peer] : m_shared->peers) peer->destroyWindow();
  m_shared->peers.clear();
  if (m_shared->mainWindow) m_shared->mainWindow->destroy();
  if (m_shared->backdrop) m_shared->backdrop->destroy();
  m_shared->dropPendingPictures();
}

bool Win32Backend::createBackdrop(ui::TSplashForm& splash, const std::string& title) {
  m_shared->splash = &splash;
  splash.ui = this;
  m_shared->backdrop = std::make_unique<BackdropWindow>(*m_shared);
  return m_shared->backdrop->create(widen(title));
}

bool Win32Backend::createMainWindow(ui::TMainForm& form) {
  m_shared->mainForm = &form;
  form.ui = this;
  if (m_shared->splash) m_shared->splash->MainForm = &form;
  m_shared->mainWindow = std::make_unique<MainWindow>(*m_shared);
  if (!m_shared->mainWindow->create(m_shared->backdrop ? m_shared->backdrop->hwnd() : nullptr))
    return false;
  // The main window is no dialog, yet its controls should answer Tab the way a dialog's do.
  // Only keys are offered: everything else keeps its ordinary path through the loop.
  m_shared->mainWindowKeys = addMessageFilter([shared = m_shared.get()](MSG& msg) {
    if (msg.message < WM_KEYFIRST || msg.message > WM_KEYLAST || !shared->mainWindow) return false;
    HWND main = shared->mainWindow->hwnd();
    if (!main || (msg.hwnd != main && !IsChild(main, msg.hwnd))) return false;
    return IsDialogMessageW(main, &msg) != FALSE;
  });
  return true;
}

void Win32Backend::showForms() {
  Shared& s = *m_shared;
  if (!s.mainForm || !s.mainWindow) return;
  arrangeTabOrder(s);
  ui::TMainForm& form = *s.mainForm;
  HWND main = s.mainWindow->hwnd();
  s.mainWindow->applyLayering();
  SetWindowTextW(main, widen(form.Text()).c_str());
  // Centred on the desktop, as the skinned form asks.
  form.Left = (GetSystemMetrics(SM_CXSCREEN) - form.Width) / 2;
  form.Top = (GetSystemMetrics(SM_CYSCREEN) - form.Height) / 2;
  SetWindowPos(main, nullptr, form.Left, form.Top, form.Width, form.Height,
               SWP_NOZORDER | SWP_NOACTIVATE);
  if (s.splash) {
    s.splash->FollowMainForm();
    s.splash->AlginMainForm();
  }
  // Drawn before it is shown: Wine's virtual desktop raises a layered window whose first
  // update finds it visible, and it must stay behind the main window.
  s.redrawBackdrop();
  if (s.backdrop) ShowWindow(s.backdrop->hwnd(), SW_SHOWNA);
  if (form.Visible()) {
    ShowWindow(main, SW_SHOW);
    UpdateWindow(main);
    SetForegroundWindow(main);
    form.DoShow();
  }
  s.mainWindow->startAnimations();
  if (s.backdrop && form.TrueColorDisplay) s.backdrop->startAnimations();
}

void* Win32Backend::nativeWindow(const ui::TControl& control) const {
  if (HWND form = m_shared->formWindow(control)) return form;
  const auto it = m_shared->peers.find(&control);
  return it == m_shared->peers.end() ? nullptr : it->second->outerWindow();
}

void* Win32Backend::modalWindow() const {
  return m_shared->modal ? m_shared->modal->hwnd() : nullptr;
}

platform::MessageResult Win32Backend::show(const std::string& text, const std::string& caption,
                                           platform::MessageButtons buttons,
                                           platform::MessageIcon icon) {
  // Owned by the window the user looks at, so the box is modal to it and stays above it.
  HWND owner = nullptr;
  if (m_shared->modal)
    owner = m_shared->modal->hwnd();
  else if (m_shared->mainWindow && IsWindowVisible(m_shared->mainWindow->hwnd()))
    owner = m_shared->mainWindow->hwnd();
  else if (m_shared->backdrop)
    owner = m_shared->backdrop->hwnd();
  return showMessageBox(owner, text, caption, buttons, icon);
}

void Win32Backend::controlCreated(ui::TControl& control) {
  Shared& s = *m_shared;
  // Only the main window's controls get windows as they are created; a dialog's controls get
  // theirs each time it is shown.
  if (!s.mainWindow || control.OwnerForm() != s.mainForm || s.peers.count(&control)) return;
  // Pictures decode on workers while the skin is still read and the windows are built.
  if (auto* image = dynamic_cast<ui::TuImage*>(&control)) s.preloadPicture(image->Picture);
  if (auto* button = dynamic_cast<ui::TuImageButton*>(&control))
    s.preloadPicture(button->Enabled() || button->PictureDisabled.empty()
                         ? button->Picture
                         : button->PictureDisabled);
  auto peer = makeControlPeer(s, control, false);
  const int id = s.nextControlId++;
  if (!peer->create(s.mainWindow->hwnd(), id)) return;
  s.peers.emplace(&control, std::move(peer));
}

void Win32Backend::controlDestroyed(ui::TControl& control) {
  if (m_shared) m_shared->controlDestroyed(control);
}

void Win32Backend::controlChanged(ui::TControl& control, ui::Change what) {
  Shared& s = *m_shared;
  if (HWND form = s.formWindow(control)) {
    switch (what) {
      case ui::Change::Bounds: {
        if (&control == s.splash) {
          if (s.backdrop)
            s.backdrop->moveTo(control.Left, control.Top, control.Width, control.Height);
          return;
        }
        RECT r{};
        GetWindowRect(form, &r);
        if (r.left != control.Left || r.top != control.Top || r.right - r.left != control.Width ||
            r.bottom - r.top != control.Height)
          SetWindowPos(form, nullptr, control.Left, control.Top, control.Width, control.Height,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        if (&control == s.mainForm && IsWindowVisible(form))
          SetWindowPos(form, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        return;
      }
      case ui::Change::Visible:
        ShowWindow(form,
                   control.Visible() ? (&control == s.splash ? SW_SHOWNA : SW_SHOW) : SW_HIDE);
        return;
      case ui::Change::Text:
        SetWindowTextW(form, widen(control.Text()).c_str());
        return;
      default:
        InvalidateRect(form, nullptr, TRUE);
        return;
    }
  }
  const auto it = s.peers.find(&control);
  if (it != s.peers.end()) it->second->update(what);
}

void Win32Backend::beginSystemMove(ui::TuCustomForm& form) {
  HWND window = m_shared->formWindow(form);
  if (!window) return;
  ReleaseCapture();
  SendMessageW(window, WM_SYSCOMMAND, 0xF012, 0);
}

void Win32Backend::minimizeApplication() {
  // The backdrop holds the task-bar button; the system command minimises it the way its
  // task-bar button does, and its owned windows (the main window) go with it.
  if (m_shared->backdrop) SendMessageW(m_shared->backdrop->hwnd(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
}

void Win32Backend::closeForm(ui::TuCustomForm& form) {
  Shared& s = *m_shared;
  if (s.modal && &s.modal->form() == &form) {
    s.modal->end(false);
    return;
  }
  if (s.modeless.count(&form)) {
    s.closeModeless(form);
    return;
  }
  if (&form == s.mainForm || &form == s.splash) s.loop.terminate();
}

bool Win32Backend::showModal(ui::TuCustomForm& dialog) {
  Shared& s = *m_shared;
  if (s.modal) return false;  // one modal dialog at a time
  dialog.ui = this;
  HWND owner = s.mainWindow && IsWindowVisible(s.mainWindow->hwnd()) ? s.mainWindow->hwnd()
               : s.backdrop                                          ? s.backdrop->hwnd()
                                                                     : nullptr;
  DialogWindow window(s, dialog, true);
  s.modal = &window;
  const bool ok = window.run(owner);
  s.modal = nullptr;
  return ok;
}

void Win32Backend::showModeless(ui::TuCustomForm& dialog) {
  Shared& s = *m_shared;
  dialog.ui = this;
  if (const auto it = s.modeless.find(&dialog); it != s.modeless.end()) {
    HWND window = it->second->hwnd();
    ShowWindow(window, SW_SHOWNORMAL);
    SetForegroundWindow(window);
    return;
  }
  // A dialog closed a moment ago still holds its controls' peers until the loop turns.
  s.dropClosedDialogs();
  // Owned by the main window, so it stays above it and goes with it when it is minimised.
  HWND owner = s.mainWindow ? s.mainWindow->hwnd() : s.backdrop ? s.backdrop->hwnd() : nullptr;
  auto window = std::make_unique<DialogWindow>(s, dialog, false);
  if (!window->open(owner)) return;
  s.modeless.emplace(&dialog, std::move(window));
}

}  // namespace platform::win32
