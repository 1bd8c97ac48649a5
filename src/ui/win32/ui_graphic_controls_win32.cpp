// The skin's picture buttons, labels, images, switches, progress bars and the phone-code
// button have no window of their own: the form window they sit on paints them in control order
// over its background and hands them its mouse messages, the way the graphic controls of a form
// work. A child window each would cost more than it gives: creating, showing, painting and
// destroying child windows is most of what a launcher's start-up spends (several milliseconds
// per window under Wine), and a transparent label or button needs its parent's pixels anyway.
#include "ui/win32/ui_shell_win32.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>

namespace platform::win32 {

namespace {

constexpr int kHandPointCursor = -21;  // the model's crHandPoint

RECT areaOf(const ui::TControl& c) { return {c.Left, c.Top, c.Left + c.Width, c.Top + c.Height}; }

}  // namespace

class GraphicPeer final : public ControlPeer {
 public:
  enum class Kind { Button, Label, Image, Switch, PhoneButton, Progress };

  GraphicPeer(Win32Backend::Shared& shared, ui::TControl& control, Kind kind)
      : ControlPeer(shared, control), m_kind(kind) {}

  bool create(HWND parent, int id) override {
    m_id = id;
    m_parent = parent;
    m_shown = areaOf(m_control);
    invalidate(m_shown);
    return true;
  }
  void destroyWindow() override {
    invalidate(m_shown);
    m_parent = nullptr;
  }
  void update(ui::Change what) override {
    if (what == ui::Change::Picture) forgetPictures();
    // Whatever changed, the window paints again where the control was and where it is now.
    invalidate(m_shown);
    m_shown = areaOf(m_control);
    if (what == ui::Change::Bounds) invalidate(m_shown);
  }
  GraphicPeer* graphic() override { return this; }

  // Buttons take the mouse and show it; labels and images only pass a mouse-down on.
  bool clickable() const {
    return m_kind == Kind::Button || m_kind == Kind::Switch || m_kind == Kind::PhoneButton;
  }
  void setHot(bool hot) { setLook(hot, m_down); }
  void setDown(bool down) { setLook(m_hot, down); }
  // Paints the control into dc, whose origin is the control's top-left corner.
  void paint(HDC dc);

 private:
  void invalidate(const RECT& r) const {
    // A hidden window is painted whole when it is shown: nothing to remember until then.
    if (m_parent && !IsRectEmpty(&r) && IsWindowVisible(m_parent))
      InvalidateRect(m_parent, &r, FALSE);
  }
  void setLook(bool hot, bool down) {
    const bool changed = hot != m_hot || down != m_down;
    m_hot = hot;
    m_down = down;
    if (changed && clickable()) invalidate(areaOf(m_control));
  }
  void forgetPictures() {
    if (auto* b = dynamic_cast<ui::TuImageButton*>(&m_control))
      for (const ui::TPicture* p :
           {&b->Picture, &b->PictureHot, &b->PictureDown, &b->PictureDisabled})
        m_shared.forgetPicture(*p);
    if (auto* image = dynamic_cast<ui::TuImage*>(&m_control))
      m_shared.forgetPicture(image->Picture);
  }
  void paintButton(HDC dc, const RECT& client);
  void paintImage(HDC dc, const RECT& client);
  void paintSwitch(HDC dc, const RECT& client);
  void paintPhoneButton(HDC dc, const RECT& client);
  void paintProgress(HDC dc, const RECT& client);
  void drawText(HDC dc, RECT r, const std::string& text, UINT format, COLORREF color);

  Kind m_kind;
  HWND m_parent = nullptr;
  RECT m_shown{};  // where the control was last painted, in the parent's client area
  bool m_hot = false;
  bool m_down = false;
};

void GraphicPeer::drawText(HDC dc, RECT r, const std::string& text, UINT format, COLORREF color) {
  if (text.empty()) return;
  const ui::TuCustomForm* form = m_control.OwnerForm();
  Selected select(dc, m_shared.fonts.get(m_control.Font(), form && form->TransparentColor));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, m_control.Enabled() ? color : GetSysColor(COLOR_GRAYTEXT));
  const std::wstring w = widen(text);
  DrawTextW(dc, w.c_str(), int(w.size()), &r, format | DT_NOPREFIX);
}

void GraphicPeer::paintButton(HDC dc, const RECT& client) {
  auto& b = static_cast<ui::TuImageButton&>(m_control);
  const ui::TPicture* choice = &b.Picture;
  if (!b.Enabled()) {
    if (!b.PictureDisabled.empty()) choice = &b.PictureDisabled;
  } else if (m_down && m_hot && !b.PictureDown.empty()) {
    choice = &b.PictureDown;
  } else if ((m_hot || m_down) && !b.PictureHot.empty()) {
    choice = &b.PictureHot;
  }
  if (Picture* picture = m_shared.picture(*choice)) picture->draw(dc, 0, 0);
  // The caption, when the skin gives one, is drawn over the picture.
  drawText(dc, client, b.Text(), DT_CENTER | DT_VCENTER | DT_SINGLELINE, colorRef(b.Font().Color));
}

void GraphicPeer::paintImage(HDC dc, const RECT& client) {
  auto& image = static_cast<ui::TuImage&>(m_control);
  Picture* picture = m_shared.picture(image.Picture);
  if (!picture) return;
  if (image.Stretch)
    picture->draw(dc, 0, 0, client.right, client.bottom);
  else
    picture->draw(dc, 0, 0);
}

void GraphicPeer::paintSwitch(HDC dc, const RECT& client) {
  auto& s = static_cast<ui::TuSwitch&>(m_control);
  const int height = std::min<int>(s.SwitchHeight, client.bottom);
  const int top = (client.bottom - height) / 2;
  RECT track{0, top, std::min<int>(s.SwitchWidth, client.right), top + height};
  UniqueGdiObject<HBRUSH> fill(CreateSolidBrush(colorRef(s.Color)));
  FillRect(dc, &track, fill.get());
  UniqueGdiObject<HBRUSH> frame(CreateSolidBrush(colorRef(s.FrameColor)));
  FrameRect(dc, &track, frame.get());
  const int thumbWidth = std::min<int>(s.ThumbWidth, track.right - track.left);
  RECT thumb{s.StateOn() ? track.right - thumbWidth : track.left, track.top,
             s.StateOn() ? track.right : track.left + thumbWidth, track.bottom};
  InflateRect(&thumb, -2, -2);
  UniqueGdiObject<HBRUSH> thumbBrush(CreateSolidBrush(colorRef(s.ThumbColor)));
  FillRect(dc, &thumb, thumbBrush.get());
  RECT caption{track.right + 4, client.top, client.right, client.bottom};
  drawText(dc, caption, s.StateOn() ? s.CaptionOn : s.CaptionOff,
           DT_LEFT | DT_VCENTER | DT_SINGLELINE, colorRef(s.Font().Color));
}

void GraphicPeer::paintPhoneButton(HDC dc, const RECT& client) {
  // A button the skin gives a colour of its own is solid over its whole area. Left to the
  // form's background, only its letters would be drawn, and on a colour-keyed form every pixel
  // between them is see-through: a click there falls through to the backdrop behind (which
  // starts dragging the window) and the button would take only clicks that hit a stroke.
  const ui::TuCustomForm* form = m_control.OwnerForm();
  if (!form || m_control.Color != form->Color) {
    UniqueGdiObject<HBRUSH> face(CreateSolidBrush(colorRef(m_control.Color)));
    FillRect(dc, &client, face.get());
  }
  drawText(dc, client, m_control.Text(), DT_CENTER | DT_VCENTER | DT_SINGLELINE,
           colorRef(m_control.Font().Color));
}

void GraphicPeer::paintProgress(HDC dc, const RECT& client) {
  auto& bar = static_cast<ui::TuProgressBar&>(m_control);
  UniqueGdiObject<HBRUSH> background(CreateSolidBrush(colorRef(bar.BackgroundColor)));
  FillRect(dc, &client, background.get());
  const RECT done{0, 0, bar.FilledWidth(client.right), client.bottom};
  if (done.right > 0) FillRect(dc, &done, GetSysColorBrush(COLOR_HIGHLIGHT));
}

void GraphicPeer::paint(HDC dc) {
  const RECT client{0, 0, m_control.Width, m_control.Height};
  switch (m_kind) {
    case Kind::Button:
      paintButton(dc, client);
      break;
    case Kind::Label:
      drawText(dc, client, m_control.Text(), DT_LEFT | DT_TOP | DT_EXPANDTABS,
               colorRef(m_control.Font().Color));
      break;
    case Kind::Image:
      paintImage(dc, client);
      break;
    case Kind::Switch:
      paintSwitch(dc, client);
      break;
    case Kind::PhoneButton:
      paintPhoneButton(dc, client);
      break;
    case Kind::Progress:
      paintProgress(dc, client);
      break;
  }
}

std::unique_ptr<ControlPeer> makeGraphicPeer(Win32Backend::Shared& shared,
                                             ui::TControl& control) {
  using Kind = GraphicPeer::Kind;
  const Kind kind = dynamic_cast<ui::TuImageButton*>(&control)   ? Kind::Button
                    : dynamic_cast<ui::TuImage*>(&control)       ? Kind::Image
                    : dynamic_cast<ui::TuSwitch*>(&control)      ? Kind::Switch
                    : dynamic_cast<ui::TuPhoneBtn*>(&control)    ? Kind::PhoneButton
                    : dynamic_cast<ui::TuProgressBar*>(&control) ? Kind::Progress
                                                                 : Kind::Label;
  return std::make_unique<GraphicPeer>(shared, control, kind);
}

bool isGraphicControl(const ui::TControl& control) {
  return dynamic_cast<const ui::TuImageButton*>(&control) ||
         dynamic_cast<const ui::TuLable*>(&control) || dynamic_cast<const ui::TuImage*>(&control) ||
         dynamic_cast<const ui::TuSwitch*>(&control) ||
         dynamic_cast<const ui::TuPhoneBtn*>(&control) ||
         dynamic_cast<const ui::TuProgressBar*>(&control);
}

// --- GraphicHost -------------------------------------------------------------------------------

GraphicHost::~GraphicHost() {
  if (m_tooltip && IsWindow(m_tooltip)) DestroyWindow(m_tooltip);
}

void GraphicHost::showHint(HWND window, const ui::TControl* control) {
  const bool wanted = control && control->ShowHint && !control->Hint.empty();
  if (!m_tooltip) {
    if (!wanted) return;
    m_tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (!m_tooltip) return;
    // One tool over the window, moved onto the control under the mouse; the tooltip watches
    // the window's mouse messages itself.
    TOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.uFlags = TTF_SUBCLASS;
    tool.hwnd = window;
    tool.uId = 1;
    tool.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(m_tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
  SendMessageW(m_tooltip, TTM_POP, 0, 0);
  TOOLINFOW tool{};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  tool.hwnd = window;
  tool.uId = 1;
  // A control without a hint gets an empty area: nothing shows there.
  if (wanted) tool.rect = areaOf(*control);
  SendMessageW(m_tooltip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
  const std::wstring text = wanted ? widen(control->Hint) : std::wstring();
  tool.lpszText = const_cast<wchar_t*>(text.c_str());
  SendMessageW(m_tooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  if (!wanted) return;
  // The move that made the control hot came before the tool was there: tell the tooltip, so
  // that a mouse resting on the control from here on shows the hint.
  MSG move{};
  move.hwnd = window;
  move.message = WM_MOUSEMOVE;
  GetCursorPos(&move.pt);
  POINT client = move.pt;
  ScreenToClient(window, &client);
  move.lParam = MAKELPARAM(client.x, client.y);
  move.time = GetMessageTime();
  SendMessageW(m_tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&move));
}

GraphicPeer* GraphicHost::peerOf(const ui::TControl* control) const {
  if (!control) return nullptr;
  const auto it = m_shared.peers.find(control);
  return it == m_shared.peers.end() ? nullptr : it->second->graphic();
}

GraphicPeer* GraphicHost::peerAt(POINT client) const {
  // The last in control order is on top. Hidden and disabled controls let the mouse through to
  // what lies beneath them.
  const auto& components = m_form.Components();
  for (auto it = components.rbegin(); it != components.rend(); ++it) {
    const auto* control = dynamic_cast<const ui::TControl*>(it->get());
    if (!control || !control->Visible() || !control->Enabled()) continue;
    const RECT area = areaOf(*control);
    if (!PtInRect(&area, client)) continue;
    if (GraphicPeer* peer = peerOf(control)) return peer;
  }
  return nullptr;
}

void GraphicHost::paint(HDC dc, const RECT& dirty) const {
  for (const auto& component : m_form.Components()) {
    const auto* control = dynamic_cast<const ui::TControl*>(component.get());
    if (!control || !control->Visible()) continue;
    const RECT area = areaOf(*control);
    RECT meet{};
    if (!IntersectRect(&meet, &area, &dirty)) continue;
    GraphicPeer* peer = peerOf(control);
    if (!peer) continue;
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, area.left, area.top, area.right, area.bottom);
    OffsetViewportOrgEx(dc, area.left, area.top, nullptr);
    peer->paint(dc);
    RestoreDC(dc, saved);
  }
}

bool GraphicHost::takesMouseAt(POINT client) const { return peerAt(client) != nullptr; }

void GraphicHost::setHot(HWND window, GraphicPeer* peer) {
  GraphicPeer* old = peerOf(m_hot);
  if (old == peer) return;
  if (old) old->setHot(false);
  ui::TControl* left = old ? &old->control() : nullptr;
  ui::TControl* entered = peer ? &peer->control() : nullptr;
  m_hot = entered;
  showHint(window, m_hot);
  if (peer) {
    peer->setHot(true);
    if (!m_tracking) {
      TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
      m_tracking = TrackMouseEvent(&track) != FALSE;
    }
  }
  // The model hears it last, with the looks already right: its handlers may change anything,
  // destroying the control that was entered included (forget() then clears m_hot).
  if (left) left->MouseLeave();
  if (entered && m_hot == entered) entered->MouseEnter();
}

void GraphicHost::forget(const ui::TControl& control) {
  if (m_hot == &control) m_hot = nullptr;
  if (m_pressed == &control) m_pressed = nullptr;
}

void GraphicHost::releasePress() {
  GraphicPeer* peer = peerOf(m_pressed);
  m_pressed = nullptr;
  if (peer) peer->setDown(false);
}

bool GraphicHost::onMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                            LRESULT& result) {
  result = 0;
  switch (message) {
    case WM_MOUSEMOVE: {
      const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // While a button is held, it is the only control the mouse can be over.
      if (GraphicPeer* pressed = peerOf(m_pressed)) {
        const RECT area = areaOf(pressed->control());
        setHot(window, PtInRect(&area, p) ? pressed : nullptr);
      } else {
        setHot(window, peerAt(p));
      }
      return false;
    }
    case WM_MOUSELEAVE:
      m_tracking = false;
      setHot(window, nullptr);
      return true;
    case WM_NCMOUSEMOVE:
      if (!m_pressed) setHot(window, nullptr);
      return false;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
      const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      GraphicPeer* peer = peerAt(p);
      if (!peer) return false;
      ui::TControl& control = peer->control();
      const bool left = message == WM_LBUTTONDOWN;
      if (left && peer->clickable()) {
        SetCapture(window);
        m_pressed = &control;
        setHot(window, peer);
        peer->setDown(true);
      }
      // Labels and images start the window drag from here.
      control.MouseDown(ui::MouseEvent{p.x - control.Left, p.y - control.Top, left});
      return true;
    }
    case WM_LBUTTONUP: {
      if (!m_pressed) return false;
      const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      GraphicPeer* peer = peerOf(m_pressed);
      releasePress();
      ReleaseCapture();
      if (!peer) return true;
      ui::TControl& control = peer->control();
      const RECT area = areaOf(control);
      if (PtInRect(&area, p) && control.Enabled() && control.Visible()) {
        control.Click();
        // The click may have hidden the window (minimise) or opened another over it; the leave
        // notification then never comes, so drop the hot look here.
        if (!IsWindowVisible(window)) setHot(window, nullptr);
      }
      return true;
    }
    case WM_CAPTURECHANGED:
      releasePress();
      return false;
    case WM_SETCURSOR: {
      if (reinterpret_cast<HWND>(wParam) != window || LOWORD(lParam) != HTCLIENT) return false;
      POINT p{};
      GetCursorPos(&p);
      ScreenToClient(window, &p);
      const GraphicPeer* peer = peerAt(p);
      if (!peer || peer->control().Cursor != kHandPointCursor) return false;
      SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)));  // IDC_HAND
      result = TRUE;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace platform::win32
