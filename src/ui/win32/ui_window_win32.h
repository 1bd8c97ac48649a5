#pragma once
// Plumbing shared by the launcher's Win32 windows: text conversion, paint buffers and object
// selection (the handle owners are the platform's scoped handles), and the window base class whose one window procedure finds its C++ object.
// UI thread only.

#include <windows.h>

#include "platform/win32/scoped_handles_win32.h"
#include "platform/win32/wide_text_win32.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/controls.h"

namespace platform::win32 {

// The whole text of a window, as UTF-8.
std::string windowText(HWND window);

inline COLORREF colorRef(ui::TColor c) { return RGB(c.r, c.g, c.b); }

// A 32-bit top-down DIB section (rows of blue, green, red, alpha), the layout our pictures and
// paint buffers use; null when it cannot be made. *bits points at its pixels. Drawing into a
// DIB section stays in this process, where a device bitmap may live in the display server
// (Wine's X11 driver) and make every blend and text run a round trip.
HBITMAP createDib32(int width, int height, void** bits);

// A memory device context with a bitmap of the given size selected into it; drawing goes there
// and present() copies it to the target at once, so painting never flickers.
class BufferDc {
 public:
  BufferDc(HDC target, int width, int height);
  ~BufferDc();
  BufferDc(const BufferDc&) = delete;
  BufferDc& operator=(const BufferDc&) = delete;
  HDC get() const { return m_dc.get(); }
  void present(HDC target, int x = 0, int y = 0) const;

 private:
  UniqueMemoryDc m_dc;
  UniqueGdiObject<HBITMAP> m_bitmap;
  HGDIOBJ m_previous = nullptr;
  int m_width, m_height;
};

// Selects an object into a DC for one scope.
class Selected {
 public:
  Selected(HDC dc, HGDIOBJ object)
      : m_dc(dc), m_previous(object ? SelectObject(dc, object) : nullptr) {}
  ~Selected() {
    if (m_previous) SelectObject(m_dc, m_previous);
  }
  Selected(const Selected&) = delete;
  Selected& operator=(const Selected&) = delete;

 private:
  HDC m_dc;
  HGDIOBJ m_previous;
};

// Base of every window the launcher creates from its own classes. The window procedure stores
// the object at WM_NCCREATE and hands every message to onMessage; no exception leaves it. The
// object outlives its window: the destructor destroys a window that is still there.
class WindowBase {
 public:
  WindowBase() = default;
  virtual ~WindowBase();
  WindowBase(const WindowBase&) = delete;
  WindowBase& operator=(const WindowBase&) = delete;

  HWND hwnd() const { return m_hwnd; }
  void destroy();

 protected:
  // Registers the class once per process (later calls are no-ops).
  static bool registerClass(const wchar_t* className, UINT style = 0);
  bool createWindow(DWORD exStyle, const wchar_t* className, const std::wstring& title, DWORD style,
                    int x, int y, int width, int height, HWND parent, HMENU idOrMenu = nullptr);
  virtual LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT defaultProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(m_hwnd, message, wParam, lParam);
  }

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  HWND m_hwnd = nullptr;
};

// The launcher's fonts from the model's descriptions; the same description gives the same
// handle, owned by the cache.
class FontCache {
 public:
  // crisp: without anti-aliasing, for text over a colour key, where smoothed edges would be
  // blended with the key colour and show as a coloured fringe.
  HFONT get(const ui::TFont& font, bool crisp = false);

 private:
  struct Entry {
    ui::TFont font;
    bool crisp;
    UniqueGdiObject<HFONT> handle;
  };
  std::vector<Entry> m_entries;
};

// Pixel height of one line of text in a font.
int fontPixelHeight(HFONT font);

}  // namespace platform::win32
