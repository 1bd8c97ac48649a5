/*
 * Collects the Win32 plumbing shared by the launcher's windows: UTF-8 window text, 32-bit top-down
 * DIB sections, an off-screen paint buffer built on them, a window base class, and a font cache
 * with a line-height query. One static window procedure serves every class registered through
 * WindowBase. At WM_NCCREATE it stores the creating object in GWLP_USERDATA and sets its m_hwnd,
 * then routes each message to the object's virtual onMessage. It unbinds at WM_NCDESTROY or in
 * destroy(), so onMessage only runs while object and window are paired.
 */
#include "ui/win32/ui_window_win32.h"

#include "base/trace.h"

#include "base/text.h"

namespace platform::win32 {

std::string windowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  // A zero length or a failure gives an empty string without a second call.
  if (length <= 0) return {};
  // One extra character leaves room for the terminating null that GetWindowTextW writes.
  std::wstring text(std::size_t(length) + 1, L'\0');
  const int got = GetWindowTextW(window, text.data(), length + 1);
  // Only the got characters are converted, so text shorter than the reported length still comes
  // out right.
  return got > 0 ? narrow(std::wstring_view(text.data(), std::size_t(got))) : std::string();
}

HBITMAP createDib32(int width, int height, void** bits) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height makes the DIB top-down, so row 0 is the top row. 32-bit rows need no
  // padding; for example, width 4 gives 16-byte rows.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  *bits = nullptr;
  // With DIB_RGB_COLORS and no colour table no DC is needed. A null section handle makes the
  // system allocate the pixel memory.
  HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0);
  // Callers write pixels through *bits, so a section without a pixel pointer is freed and null
  // returned.
  if (dib && !*bits) {
    DeleteObject(dib);
    return nullptr;
  }
  return dib;
}

// --- BufferDc ----------------------------------------------------------------------------------

BufferDc::BufferDc(HDC target, int width, int height)
    : m_width(width < 1 ? 1 : width), m_height(height < 1 ? 1 : height) {
  // The initialiser clamps sizes below 1 to 1, so an empty region still gets a creatable bitmap.
  m_dc.reset(CreateCompatibleDC(target));
  // A DIB section, not a bitmap compatible with the window (see createDib32).
  void* bits = nullptr;
  m_bitmap.reset(createDib32(m_width, m_height, &bits));
  // m_previous stays null when either creation failed; the destructor then has nothing to
  // deselect.
  if (m_dc && m_bitmap) m_previous = SelectObject(m_dc.get(), m_bitmap.get());
}

BufferDc::~BufferDc() {
  // The bitmap is deselected before either handle goes.
  if (m_previous) SelectObject(m_dc.get(), m_previous);
  m_bitmap.reset();
  m_dc.reset();
}

void BufferDc::present(HDC target, int x, int y) const {
  // The whole buffer, from its (0, 0), lands at (x, y) of the target. A buffer without a DC draws
  // nothing.
  if (m_dc) BitBlt(target, x, y, m_width, m_height, m_dc.get(), 0, 0, SRCCOPY);
}

// --- WindowBase --------------------------------------------------------------------------------

WindowBase::~WindowBase() { destroy(); }

void WindowBase::destroy() {
  if (!m_hwnd) return;
  HWND window = m_hwnd;
  // Messages sent while the window goes away must not reach a half-destroyed object.
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  // m_hwnd is cleared before DestroyWindow, so a second destroy(), for example from the
  // destructor, returns early.
  m_hwnd = nullptr;
  DestroyWindow(window);
}

bool WindowBase::registerClass(const wchar_t* className, UINT style) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  // A class already registered in this module counts as success, and the style of the first
  // registration stays.
  if (GetClassInfoExW(GetModuleHandleW(nullptr), className, &existing)) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = style;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.lpszClassName = className;
  return RegisterClassExW(&wc) != 0;
}

bool WindowBase::createWindow(DWORD exStyle, const wchar_t* className, const std::wstring& title,
                              DWORD style, int x, int y, int width, int height, HWND parent,
                              HMENU idOrMenu) {
  // Passing this as the creation parameter lets windowProc bind the object and set m_hwnd during
  // this call. If creation fails afterwards, WM_NCDESTROY clears m_hwnd again, so the result tells
  // whether the window survived.
  CreateWindowExW(exStyle, className, title.c_str(), style, x, y, width, height, parent, idOrMenu,
                  GetModuleHandleW(nullptr), this);
  return m_hwnd != nullptr;
}

LRESULT WindowBase::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return defaultProc(message, wParam, lParam);
}

LRESULT CALLBACK WindowBase::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages arriving before WM_NCCREATE find no object and get the default procedure.
  if (message == WM_NCCREATE) {
    auto* self = static_cast<WindowBase*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    if (self) self->m_hwnd = window;
  }
  auto* self = reinterpret_cast<WindowBase*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  // WM_NCDESTROY is the window's last message. Unbinding here also covers windows destroyed by a
  // parent or the system rather than through destroy().
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    self->m_hwnd = nullptr;
    return DefWindowProcW(window, message, wParam, lParam);
  }
  // Model callbacks run from here; an exception must not unwind through the system's frames.
  try {
    return self->onMessage(message, wParam, lParam);
  } catch (...) {
    // The failure is reported and the message falls back to default handling.
    base::reportCurrentFailure("window");
    return DefWindowProcW(window, message, wParam, lParam);
  }
}

// --- painting helpers --------------------------------------------------------------------------

HFONT FontCache::get(const ui::TFont& font, bool crisp) {
  // The search is linear on description and crispness, so one description asked for crisp and
  // smoothed gets two entries.
  for (const auto& e : m_entries)
    if (e.font == font && e.crisp == crisp) return e.handle.get();
  // 96 DPI is used when no screen DC can be had.
  int dpi = 96;
  {
    WindowDc screen(nullptr);
    if (screen.get()) dpi = GetDeviceCaps(screen.get(), LOGPIXELSY);
  }
  const std::wstring face = widen(font.Name);
  LOGFONTW lf{};
  // Converts points to pixels at the screen's vertical DPI. A negative height asks for character
  // height rather than cell height: 9 pt at 96 DPI gives -MulDiv(9, 96, 72) = -12. Sizes of 0 or
  // less use 9 pt.
  lf.lfHeight = -MulDiv(font.Size > 0 ? font.Size : 9, dpi, 72);
  lf.lfWeight = font.Bold ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = font.Italic;
  lf.lfUnderline = font.Underline;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = crisp ? NONANTIALIASED_QUALITY : DEFAULT_QUALITY;
  // Face names longer than the field are not real faces; the system then picks its default.
  if (face.size() < LF_FACESIZE) face.copy(lf.lfFaceName, face.size());
  // lf was zero-initialised, so the copied face name is already null-terminated.
  m_entries.push_back({font, crisp, UniqueGdiObject<HFONT>(CreateFontIndirectW(&lf))});
  return m_entries.back().handle.get();
}

int fontPixelHeight(HFONT font) {
  WindowDc screen(nullptr);
  // The font is selected into a screen DC only for the metrics read. tmHeight is ascent plus
  // descent, without external leading.
  Selected select(screen.get(), font);
  TEXTMETRICW tm{};
  GetTextMetricsW(screen.get(), &tm);
  return tm.tmHeight;
}

}  // namespace platform::win32
