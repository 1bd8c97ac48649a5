#pragma once
// Pictures of the skin decoded from their file bytes: PNGs and GIFs (animated ones included) by
// our own readers, the rest (PNG and GIF kinds those leave out, JPEG, BMP) by GDI+. One picture
// is used by one thread at a time.

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "platform/win32/scoped_handles_win32.h"

namespace platform::win32 {

// Starts GDI+ on first use and keeps it running until the process ends. False when GDI+ is
// not available; every picture then fails to load and the launcher shows none.
bool ensureGdiplus();

class Picture {
 public:
  // nullptr when the bytes are not a picture we or GDI+ can decode.
  static std::unique_ptr<Picture> load(base::ByteView file);
  ~Picture();
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  int width() const { return m_width; }
  int height() const { return m_height; }
  std::size_t frameCount() const { return m_frameDelays.empty() ? 1 : m_frameDelays.size(); }
  // Display time of each frame of an animation in milliseconds; empty for a still picture.
  const std::vector<int>& frameDelays() const { return m_frameDelays; }
  std::size_t frame() const { return m_frame; }
  void selectFrame(std::size_t index);

  // Draws the current frame at (x, y), at its own size unless a size is given, blending it by
  // its alpha over what is there (into a 32-bit DIB the destination alpha is kept as well).
  void draw(Gdiplus::Graphics& graphics, int x, int y, int width = -1, int height = -1);
  void draw(HDC dc, int x, int y, int width = -1, int height = -1);
  // The current frame as a premultiplied 32-bit top-down DIB, owned by the picture.
  HBITMAP frameBitmap();

 private:
  Picture() = default;
  // GDI+ decodes lazily from the stream: declared first, it goes after the bitmap.
  ComPtr<IStream> m_stream;
  std::unique_ptr<Gdiplus::Bitmap> m_bitmap;  // null for a picture we decoded ourselves
  std::vector<std::uint8_t> m_pixels;         // a still one's pixels until the DIB holds them
  std::vector<std::vector<std::uint8_t>> m_frames;  // an animation's composed frames
  int m_width = 0, m_height = 0;
  std::vector<int> m_frameDelays;
  std::size_t m_frame = 0;
  // GDI's alpha blend is far quicker than GDI+ drawing (notably under Wine, where GDI+
  // resamples pixel by pixel), so every frame is drawn from a premultiplied copy.
  UniqueGdiObject<HBITMAP> m_frameBitmap;
  void* m_frameBits = nullptr;
  std::size_t m_frameBitmapIndex = kNoFrame;  // the frame the DIB holds
  static constexpr std::size_t kNoFrame = static_cast<std::size_t>(-1);
};

}  // namespace platform::win32
