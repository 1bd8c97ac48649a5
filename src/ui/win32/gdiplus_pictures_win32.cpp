/*
 * Turns a skin picture's file bytes into something drawable and draws it. load tries the PNG and
 * GIF readers first, refuses a PNG or GIF whose header reports oversized sides, and otherwise
 * falls back to a GDI+ bitmap read from a memory stream. frameBitmap keeps one premultiplied DIB
 * holding the current frame and refills it only after selectFrame has changed the frame. The HDC
 * draw alpha-blends that DIB; the Graphics draw uses the GDI+ bitmap directly or wraps the DIB's
 * bits. GDI+ is started at most once per process, and only when a picture first needs it.
 */
#include "ui/win32/gdiplus_pictures_win32.h"

#include <shlwapi.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "ui/win32/ui_window_win32.h"
#include "ui/gif_decoder.h"
#include "ui/picture_limits.h"
#include "ui/png_decoder.h"

namespace platform::win32 {

namespace {

// Pairs GdiplusStartup with GdiplusShutdown; shutdown runs only if startup succeeded, so a failed
// start leaves nothing to undo.
class GdiplusSession {
 public:
  GdiplusSession() {
    Gdiplus::GdiplusStartupInput input;
    m_ok = Gdiplus::GdiplusStartup(&m_token, &input, nullptr) == Gdiplus::Ok;
  }
  ~GdiplusSession() {
    if (m_ok) Gdiplus::GdiplusShutdown(m_token);
  }
  GdiplusSession(const GdiplusSession&) = delete;
  GdiplusSession& operator=(const GdiplusSession&) = delete;
  bool ok() const { return m_ok; }

 private:
  ULONG_PTR m_token = 0;
  bool m_ok = false;
};

// GIF frames shorter than this are shown for 100 ms, as browsers do: a delay of 0 or 10 ms in
// a file means "as fast as possible", which would spin the UI thread.
constexpr int kMinFrameDelayMs = 20;
constexpr int kDefaultFrameDelayMs = 100;

// E.g. 0 or 10 ms becomes 100 ms, while 20 ms stays 20 ms.
int shownDelayMs(int ms) { return ms < kMinFrameDelayMs ? kDefaultFrameDelayMs : ms; }

// Empty for a still picture (no frame dimension, or at most one frame), so frameCount reports 1;
// otherwise there is one delay per frame.
std::vector<int> readFrameDelays(Gdiplus::Bitmap& bitmap) {
  std::vector<int> delays;
  const UINT dimensions = bitmap.GetFrameDimensionsCount();
  if (dimensions == 0) return delays;
  std::vector<GUID> ids(dimensions);
  if (bitmap.GetFrameDimensionsList(ids.data(), dimensions) != Gdiplus::Ok) return delays;
  const UINT frames = bitmap.GetFrameCount(&ids[0]);
  if (frames <= 1) return delays;
  const UINT size = bitmap.GetPropertyItemSize(PropertyTagFrameDelay);
  // Allocated only when the reported size can hold a PropertyItem header; a smaller size leaves
  // item null, and every frame then gets the default delay.
  std::vector<std::uint8_t> buffer(size >= sizeof(Gdiplus::PropertyItem) ? size : 0);
  const Gdiplus::PropertyItem* item = nullptr;
  if (!buffer.empty()) {
    auto* p = reinterpret_cast<Gdiplus::PropertyItem*>(buffer.data());
    if (bitmap.GetPropertyItem(PropertyTagFrameDelay, size, p) == Gdiplus::Ok) item = p;
  }
  // The property holds one 4-byte count of hundredths per frame; frames past these values keep the
  // default.
  const std::size_t known = item && item->value ? item->length / 4 : 0;
  for (UINT i = 0; i < frames; ++i) {
    int ms = kDefaultFrameDelayMs;
    if (i < known) {
      std::uint32_t hundredths = 0;
      // Copied byte by byte, so no aligned read of the value array is assumed; e.g. 5 hundredths
      // gives 50 ms.
      std::memcpy(&hundredths, static_cast<const std::uint8_t*>(item->value) + i * 4, 4);
      // A count whose product by 10 would overflow int keeps the default delay.
      if (hundredths <= std::uint32_t(std::numeric_limits<int>::max() / 10))
        ms = shownDelayMs(int(hundredths) * 10);
    }
    delays.push_back(ms);
  }
  return delays;
}

}  // namespace

// A function-local static, so startup happens on the first call and shutdown at process exit; a
// failed startup is not retried.
bool ensureGdiplus() {
  static GdiplusSession session;
  return session.ok();
}

std::unique_ptr<Picture> Picture::load(base::ByteView file) {
  // Our own readers first: GDI+ would load the system codecs, which costs more at start-up
  // than decoding every picture of a skin.
  if (ui::looksLikePng(file)) {
    if (std::optional<ui::PngImage> png = ui::decodePng(file)) {
      std::unique_ptr<Picture> picture(new Picture);
      picture->m_width = png->width;
      picture->m_height = png->height;
      picture->m_pixels = std::move(png->bgra);
      return picture;
    }
  }
  if (ui::looksLikeGif(file)) {
    if (std::optional<ui::GifImage> gif = ui::decodeGif(file)) {
      std::unique_ptr<Picture> picture(new Picture);
      picture->m_width = gif->width;
      picture->m_height = gif->height;
      // A one-frame GIF is kept as a still picture, leaving the delays empty.
      if (gif->frames.size() == 1) {
        picture->m_pixels = std::move(gif->frames.front());
      } else {
        picture->m_frames = std::move(gif->frames);
        for (int ms : gif->delaysMs) picture->m_frameDelays.push_back(shownDelayMs(ms));
      }
      return picture;
    }
  }
  // A PNG or GIF our reader refused for its size is no smaller to GDI+, which would decode it
  // all the same.
  if (ui::looksLikePng(file) || ui::looksLikeGif(file)) {
    // Only a header that can be read and reports both sides within the limit for its kind lets the
    // bytes reach GDI+.
    const int side = ui::looksLikePng(file) ? ui::kMaxPngSide : ui::kMaxGifSide;
    const std::optional<ui::PictureDimensions> d = ui::pictureDimensions(file);
    if (!d || d->width > std::uint32_t(side) || d->height > std::uint32_t(side)) return nullptr;
  }
  // SHCreateMemStream takes a UINT length, so larger files are refused here.
  if (file.empty() || file.size() > std::numeric_limits<UINT>::max() || !ensureGdiplus())
    return nullptr;
  std::unique_ptr<Picture> picture(new Picture);
  picture->m_stream = ComPtr<IStream>(SHCreateMemStream(file.data(), UINT(file.size())));
  if (!picture->m_stream) return nullptr;
  // The stream stays owned by the picture because GDI+ reads from it lazily.
  picture->m_bitmap.reset(Gdiplus::Bitmap::FromStream(picture->m_stream.get()));
  if (!picture->m_bitmap || picture->m_bitmap->GetLastStatus() != Gdiplus::Ok) return nullptr;
  picture->m_width = int(picture->m_bitmap->GetWidth());
  picture->m_height = int(picture->m_bitmap->GetHeight());
  if (picture->m_width <= 0 || picture->m_height <= 0) return nullptr;
  picture->m_frameDelays = readFrameDelays(*picture->m_bitmap);
  return picture;
}

Picture::~Picture() = default;

// Ignored for a still picture or an out-of-range index; for a GDI+ animation m_frame changes only
// if selecting the frame succeeded, so frameBitmap never refills the DIB for a frame that was not
// selected.
void Picture::selectFrame(std::size_t index) {
  if (m_frameDelays.empty() || index >= m_frameDelays.size()) return;
  if (!m_frames.empty()) {
    m_frame = index;
    return;
  }
  GUID time = Gdiplus::FrameDimensionTime;
  if (m_bitmap->SelectActiveFrame(&time, UINT(index)) == Gdiplus::Ok) m_frame = index;
}

// A negative size means the picture's own size; high-quality interpolation is set only when
// scaling.
void Picture::draw(Gdiplus::Graphics& graphics, int x, int y, int width, int height) {
  if (width < 0) width = m_width;
  if (height < 0) height = m_height;
  if (width != m_width || height != m_height)
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  if (m_bitmap) {
    graphics.DrawImage(m_bitmap.get(), x, y, width, height);
    return;
  }
  if (!frameBitmap() || !ensureGdiplus()) return;
  // Wraps the DIB's premultiplied bits without copying them, so the DIB must outlive this call.
  Gdiplus::Bitmap view(m_width, m_height, m_width * 4, PixelFormat32bppPARGB,
                       static_cast<BYTE*>(m_frameBits));
  graphics.DrawImage(&view, x, y, width, height);
}

HBITMAP Picture::frameBitmap() {
  // m_frameBitmapIndex starts at kNoFrame, so the first call always fills the DIB.
  if (m_frameBitmap && m_frameBitmapIndex == m_frame) return m_frameBitmap.get();
  if (!m_frameBitmap) {
    m_frameBitmap.reset(createDib32(m_width, m_height, &m_frameBits));
    if (!m_frameBitmap) return nullptr;
  }
  const std::size_t size = std::size_t(m_width) * std::size_t(m_height) * 4;
  if (!m_frames.empty()) {
    // Our animation frames are already in the DIB's layout: the frame shown is copied in.
    if (m_frame >= m_frames.size() || m_frames[m_frame].size() != size) return nullptr;
    std::memcpy(m_frameBits, m_frames[m_frame].data(), size);
  } else if (!m_bitmap) {
    // A still picture we decoded: once copied its pixels are not needed again.
    if (m_pixels.size() != size) return nullptr;
    std::memcpy(m_frameBits, m_pixels.data(), size);
    // A still picture never changes frame, so the cache check above serves every later call.
    m_pixels.clear();
    m_pixels.shrink_to_fit();
  } else {
    Gdiplus::Rect all(0, 0, m_width, m_height);
    Gdiplus::BitmapData data{};
    // LockBits converts to premultiplied 32-bit; rows are copied one at a time because Stride may
    // differ from width × 4 and may be negative.
    if (m_bitmap->LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppPARGB, &data) !=
        Gdiplus::Ok)
      return nullptr;
    const std::size_t row = std::size_t(m_width) * 4;
    for (int y = 0; y < m_height; ++y)
      std::memcpy(static_cast<std::uint8_t*>(m_frameBits) + std::size_t(y) * row,
                  static_cast<const std::uint8_t*>(data.Scan0) + std::ptrdiff_t(y) * data.Stride,
                  row);
    m_bitmap->UnlockBits(&data);
  }
  m_frameBitmapIndex = m_frame;
  return m_frameBitmap.get();
}

void Picture::draw(HDC dc, int x, int y, int width, int height) {
  if (width < 0) width = m_width;
  if (height < 0) height = m_height;
  HBITMAP frame = frameBitmap();
  // A zero width or height draws nothing.
  if (!frame || width == 0 || height == 0) return;
  UniqueMemoryDc source(CreateCompatibleDC(dc));
  if (!source) return;
  HGDIOBJ previous = SelectObject(source.get(), frame);
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // AC_SRC_ALPHA requires premultiplied source pixels, which the DIB holds; the frame is stretched
  // to width × height.
  GdiAlphaBlend(dc, x, y, width, height, source.get(), 0, 0, m_width, m_height, blend);
  // The original bitmap is selected back in so the DIB is not left selected when the memory DC is
  // deleted.
  SelectObject(source.get(), previous);
}

}  // namespace platform::win32
