// The Win32 shell against the real API under Wine: picture decoding, the windows the control
// model gets, and the settings dialog's OK and Cancel paths driven through its buttons.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/shared_state.h"
#include "platform/factory.h"
#include "ui/win32/gdiplus_pictures_win32.h"
#include "ui/win32/ui_backend_win32.h"
#include "ui/main_form.h"
#include "ui/settings_dialog.h"
#include "ui/splash_form.h"

namespace {

// Tiny picture files: a 3x2 PNG whose pixels (1,0) and (2,1) are opaque red and the rest fully
// transparent, a 2x2 JPEG, a 2x2 GIF of two frames shown 100 and 300 ms, a 2x3 BMP, and a GIF
// whose frames claim no display time at all.
const std::uint8_t kPng3x2[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x9D,
    0x74, 0x66, 0x1A, 0x00, 0x00, 0x00, 0x07, 0x74, 0x49, 0x4D, 0x45, 0x07, 0xEA, 0x0C, 0x0C,
    0x10, 0x1D, 0x08, 0x19, 0xBC, 0x87, 0xA3, 0x00, 0x00, 0x00, 0x17, 0x49, 0x44, 0x41, 0x54,
    0x08, 0xD7, 0x4D, 0xC1, 0x31, 0x01, 0x00, 0x00, 0x00, 0xC2, 0x20, 0xFA, 0x97, 0x9E, 0xAF,
    0x00, 0x22, 0x2F, 0x1A, 0x2B, 0xEE, 0x03, 0xFD, 0x65, 0x47, 0x7B, 0xEA, 0x00, 0x00, 0x00,
    0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82,
};
const std::uint8_t kJpeg2x2[] = {
    0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
    0x00, 0x01, 0x00, 0x00, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0x03, 0x02, 0x02, 0x03, 0x02, 0x02, 0x03,
    0x03, 0x03, 0x03, 0x04, 0x03, 0x03, 0x04, 0x05, 0x08, 0x05, 0x05, 0x04, 0x04, 0x05, 0x0A, 0x07,
    0x07, 0x06, 0x08, 0x0C, 0x0A, 0x0C, 0x0C, 0x0B, 0x0A, 0x0B, 0x0B, 0x0D, 0x0E, 0x12, 0x10, 0x0D,
    0x0E, 0x11, 0x0E, 0x0B, 0x0B, 0x10, 0x16, 0x10, 0x11, 0x13, 0x14, 0x15, 0x15, 0x15, 0x0C, 0x0F,
    0x17, 0x18, 0x16, 0x14, 0x18, 0x12, 0x14, 0x15, 0x14, 0xFF, 0xDB, 0x00, 0x43, 0x01, 0x03, 0x04,
    0x04, 0x05, 0x04, 0x05, 0x09, 0x05, 0x05, 0x09, 0x14, 0x0D, 0x0B, 0x0D, 0x14, 0x14, 0x14, 0x14,
    0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14,
    0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14,
    0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0xFF, 0xC0,
    0x00, 0x11, 0x08, 0x00, 0x02, 0x00, 0x02, 0x03, 0x01, 0x11, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11,
    0x01, 0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0xFF, 0xC4, 0x00, 0x14, 0x10, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xC4, 0x00,
    0x15, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x06, 0x09, 0xFF, 0xC4, 0x00, 0x14, 0x11, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01,
    0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00, 0x3D, 0xD5, 0x4C, 0x1D, 0xFF, 0xD9,
};
const std::uint8_t kGif2x2TwoFrames[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x02, 0x00, 0x02, 0x00, 0xF0, 0x00, 0x00, 0xFF, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x21, 0xFF, 0x0B, 0x4E, 0x45,
    0x54, 0x53, 0x43, 0x41, 0x50, 0x45, 0x32, 0x2E, 0x30, 0x03, 0x01, 0x00, 0x00, 0x00, 0x2C, 0x00,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x02, 0x02, 0x84, 0x51, 0x00, 0x21, 0xF9, 0x04,
    0x00, 0x1E, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x80, 0x00,
    0xFF, 0x00, 0x00, 0x00, 0x00, 0x02, 0x02, 0x84, 0x51, 0x00, 0x3B,
};
const std::uint8_t kBmp2x3[] = {
    0x42, 0x4D, 0x4E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36, 0x00, 0x00, 0x00, 0x28, 0x00,
    0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x18, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x80,
    0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00,
};
const std::uint8_t kGifZeroDelays[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x02, 0x00, 0x02, 0x00, 0xF0, 0x00, 0x00, 0xFF, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0xFF, 0x0B, 0x4E, 0x45,
    0x54, 0x53, 0x43, 0x41, 0x50, 0x45, 0x32, 0x2E, 0x30, 0x03, 0x01, 0x00, 0x00, 0x00, 0x2C, 0x00,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x02, 0x02, 0x84, 0x51, 0x00, 0x21, 0xF9, 0x04,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x80, 0x00,
    0xFF, 0x00, 0x00, 0x00, 0x00, 0x02, 0x02, 0x84, 0x51, 0x00, 0x3B,
};

base::ByteView view(const std::uint8_t* data, std::size_t size) { return {data, size}; }

// A 32-bit top-down DIB selected into a memory DC, to draw into and read back.
class Canvas {
 public:
  Canvas(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof info.bmiHeader, width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    m_dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &m_bits, nullptr, 0);
    m_dc = CreateCompatibleDC(nullptr);
    m_old = SelectObject(m_dc, m_dib);
  }
  ~Canvas() {
    SelectObject(m_dc, m_old);
    DeleteDC(m_dc);
    DeleteObject(m_dib);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  bool ok() const { return m_dib && m_bits; }
  HDC dc() const { return m_dc; }
  // Premultiplied ARGB of the pixel at index y * width + x.
  std::uint32_t pixel(std::size_t index) const {
    GdiFlush();
    return static_cast<const std::uint32_t*>(m_bits)[index];
  }

 private:
  HBITMAP m_dib = nullptr;
  void* m_bits = nullptr;
  HDC m_dc = nullptr;
  HGDIOBJ m_old = nullptr;
};

struct PictureCase {
  const char* name;
  base::ByteView file;
  int width, height;
  std::vector<int> frameDelays;
};

TEST(Win32Pictures, DecodesEachPictureClassWithSizeAndFrames) {
  const PictureCase cases[] = {
      {"png", view(kPng3x2, sizeof kPng3x2), 3, 2, {}},
      {"jpeg", view(kJpeg2x2, sizeof kJpeg2x2), 2, 2, {}},
      {"gif", view(kGif2x2TwoFrames, sizeof kGif2x2TwoFrames), 2, 2, {100, 300}},
      {"bmp", view(kBmp2x3, sizeof kBmp2x3), 2, 3, {}},
      // Frames "without delay" play at 10 per second instead of spinning the UI thread.
      {"gif without delays", view(kGifZeroDelays, sizeof kGifZeroDelays), 2, 2, {100, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto picture = platform::win32::Picture::load(c.file);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width(), c.width);
    EXPECT_EQ(picture->height(), c.height);
    EXPECT_EQ(picture->frameDelays(), c.frameDelays);
    EXPECT_EQ(picture->frameCount(), c.frameDelays.empty() ? 1u : c.frameDelays.size());
  }
}

TEST(Win32Pictures, RefusesWhatIsNoPicture) {
  const std::uint8_t garbage[] = {0x89, 'P', 'N', 'G', 0, 1, 2, 3, 4, 5};
  EXPECT_EQ(platform::win32::Picture::load(view(garbage, sizeof garbage)), nullptr);
  EXPECT_EQ(platform::win32::Picture::load({}), nullptr);
  // A PNG cut short must fail, not read past its bytes.
  EXPECT_EQ(platform::win32::Picture::load(view(kPng3x2, 40)), nullptr);
}

// The backdrop is a transparent 32-bit DIB onto which pictures are blended: transparent
// pixels of a PNG must stay transparent there, opaque ones opaque.
TEST(Win32Pictures, PngKeepsItsAlphaOnA32BitSurface) {
  auto picture = platform::win32::Picture::load(view(kPng3x2, sizeof kPng3x2));
  ASSERT_NE(picture, nullptr);
  Canvas canvas(3, 2);
  ASSERT_TRUE(canvas.ok());
  picture->draw(canvas.dc(), 0, 0);
  EXPECT_EQ(canvas.pixel(0) >> 24, 0u);         // (0,0) transparent
  EXPECT_EQ(canvas.pixel(1), 0xFFFF0000u);      // (1,0) opaque red, premultiplied ARGB
  EXPECT_EQ(canvas.pixel(3 + 2), 0xFFFF0000u);  // (2,1)
  EXPECT_EQ(canvas.pixel(3 + 0) >> 24, 0u);     // (0,1)
}

// The two-frame GIF is red, then green: each selected frame is what gets drawn.
TEST(Win32Pictures, AnimatedGifDrawsTheSelectedFrame) {
  auto picture = platform::win32::Picture::load(view(kGif2x2TwoFrames, sizeof kGif2x2TwoFrames));
  ASSERT_NE(picture, nullptr);
  Canvas canvas(2, 2);
  ASSERT_TRUE(canvas.ok());
  const auto drawn = [&] {
    picture->draw(canvas.dc(), 0, 0);
    return canvas.pixel(3);
  };
  EXPECT_EQ(drawn(), 0xFFFF0000u);
  picture->selectFrame(1);
  EXPECT_EQ(picture->frame(), 1u);
  EXPECT_EQ(drawn(), 0xFF00FF00u);
  picture->selectFrame(0);
  EXPECT_EQ(drawn(), 0xFFFF0000u);
}

// --- the windows of the control model ---------------------------------------------------------

class Win32Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    loop = platform::makeEventLoop();
    backend = std::make_unique<platform::win32::Win32Backend>(*loop);
    ASSERT_TRUE(backend->createBackdrop(splash, "test"));
    ASSERT_TRUE(backend->createMainWindow(mainForm));
  }
  void TearDown() override { backend->destroyWindows(); }

  template <class T>
  T& add(std::unique_ptr<T> control, int left, int top, int width, int height) {
    control->SetBounds(left, top, width, height);
    T& placed = mainForm.insertComponent(std::move(control));
    backend->controlCreated(placed);
    return placed;
  }
  HWND window(const ui::TControl& c) const { return static_cast<HWND>(backend->nativeWindow(c)); }
  RECT boundsInParent(HWND child) const {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
  }

  std::unique_ptr<platform::EventLoop> loop;
  std::unique_ptr<platform::win32::Win32Backend> backend;
  ui::TSplashForm splash;
  ui::TMainForm mainForm;
};

// Picture buttons, labels and images have no window of their own: the main window paints them
// over its background and hands them its mouse messages.
class DrawnControls : public Win32Shell {
 protected:
  HWND main() const { return window(mainForm); }
  void send(UINT message, int x, int y) {
    SendMessageW(main(), message, message == WM_LBUTTONDOWN ? MK_LBUTTON : 0, MAKELPARAM(x, y));
  }
  void click(int x, int y) {
    send(WM_LBUTTONDOWN, x, y);
    send(WM_LBUTTONUP, x, y);
  }
  // The colour the main window paints at a client point (0xRRGGBB).
  std::uint32_t pixel(int x, int y) const {
    RECT client{};
    GetClientRect(main(), &client);
    Canvas canvas(client.right, client.bottom);
    SendMessageW(main(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.dc()), PRF_CLIENT);
    return canvas.pixel(std::size_t(y) * std::size_t(client.right) + std::size_t(x)) & 0xFFFFFFu;
  }
  ui::TuImageButton& button(int left, int top, int* clicks) {
    auto control = ui::createSkinControl("TuImageButton");
    auto& b = static_cast<ui::TuImageButton&>(*control);
    // Normal: the 3x2 PNG (opaque red at (1,0), transparent at (0,0)); hot: the dark green BMP.
    b.Picture.ClassName = "TPngImage";
    b.Picture.Data.assign(kPng3x2, kPng3x2 + sizeof kPng3x2);
    b.PictureHot.ClassName = "TBitmap";
    b.PictureHot.Data.assign(kBmp2x3, kBmp2x3 + sizeof kBmp2x3);
    b.OnClick = [clicks](ui::TControl&) { ++*clicks; };
    add(std::move(control), left, top, 3, 2);
    return b;
  }

  static constexpr std::uint32_t kRed = 0xFF0000, kDarkGreen = 0x008000, kBlue = 0x0000FF;
};

TEST_F(DrawnControls, PictureButtonPaintsItsStateOverTheFormColour) {
  mainForm.Color = ui::TColor{0, 0, 255};
  mainForm.SetBounds(0, 0, 100, 100);
  int clicks = 0;
  ui::TuImageButton& b = button(10, 20, &clicks);
  EXPECT_EQ(window(b), nullptr);
  EXPECT_EQ(pixel(11, 20), kRed);
  EXPECT_EQ(pixel(10, 20), kBlue);  // the picture's transparent pixel shows the form
  send(WM_MOUSEMOVE, 11, 21);
  EXPECT_EQ(pixel(10, 20), kDarkGreen);  // the hot picture, under the mouse
  send(WM_MOUSEMOVE, 60, 60);
  EXPECT_EQ(pixel(11, 20), kRed);
  b.SetVisible(false);
  EXPECT_EQ(pixel(11, 20), kBlue);
}

TEST_F(DrawnControls, ProgressBarShowsItsDoneShareOverItsBackground) {
  mainForm.SetBounds(0, 0, 100, 100);
  auto control = ui::createSkinControl("TuAllProgressBar");
  auto& bar = static_cast<ui::TuProgressBar&>(*control);
  bar.BackgroundColor = ui::TColor{0, 0, 255};
  add(std::move(control), 10, 10, 40, 6);
  EXPECT_EQ(window(bar), nullptr);
  const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
  const std::uint32_t done =
      (GetRValue(highlight) << 16) | (GetGValue(highlight) << 8) | GetBValue(highlight);
  EXPECT_EQ(pixel(11, 12), kBlue);
  bar.SetRange(25, 0, 100);  // 10 of 40 pixels
  EXPECT_EQ(pixel(19, 12), done);
  EXPECT_EQ(pixel(20, 12), kBlue);
}

// On a colour-keyed form a pixel in the key colour lets the mouse through to the backdrop, so
// a code button drawn as bare letters could be pressed only on a stroke.
TEST_F(DrawnControls, PhoneButtonWithAColourOfItsOwnIsSolidWhereverItIsPressed) {
  mainForm.Color = ui::TColor{0, 0, 255};
  mainForm.SetBounds(0, 0, 100, 100);
  auto solid = ui::createSkinControl("TuPhoneBtn");
  solid->SetText("60");
  solid->Color = ui::TColor{255, 0, 0};
  int downs = 0;
  solid->OnMouseDown = [&downs](ui::TControl&, const ui::MouseEvent&) { ++downs; };
  ui::TControl& code = add(std::move(solid), 10, 10, 40, 20);
  EXPECT_EQ(window(code), nullptr);
  EXPECT_EQ(pixel(11, 11), kRed);  // a corner, away from the letters
  EXPECT_EQ(pixel(48, 28), kRed);
  click(11, 11);
  EXPECT_EQ(downs, 1);
  // One in the form's colour looks like the form around its letters, as before.
  auto plain = ui::createSkinControl("TuPhoneBtn");
  plain->SetText("60");
  plain->Color = mainForm.Color;
  add(std::move(plain), 60, 10, 30, 20);
  EXPECT_EQ(pixel(61, 11), kBlue);
}

TEST_F(DrawnControls, ClicksReachTheButtonWhereItIsNow) {
  mainForm.SetBounds(0, 0, 100, 100);
  int clicks = 0;
  ui::TuImageButton& b = button(10, 20, &clicks);
  click(11, 21);
  EXPECT_EQ(clicks, 1);
  // Released outside the button: no click.
  send(WM_LBUTTONDOWN, 11, 21);
  send(WM_LBUTTONUP, 50, 50);
  EXPECT_EQ(clicks, 1);
  // Moved: the old place is empty, the new one clicks.
  b.SetBounds(40, 40, 3, 2);
  click(11, 21);
  EXPECT_EQ(clicks, 1);
  click(41, 41);
  EXPECT_EQ(clicks, 2);
  // Disabled or hidden: nothing.
  b.SetEnabled(false);
  click(41, 41);
  b.SetEnabled(true);
  b.SetVisible(false);
  click(41, 41);
  EXPECT_EQ(clicks, 2);
}

TEST_F(DrawnControls, TheTopControlTakesTheClickUnlessItIsDisabled) {
  mainForm.SetBounds(0, 0, 100, 100);
  int lower = 0, upper = 0;
  button(10, 10, &lower);
  ui::TuImageButton& top = button(10, 10, &upper);  // made later: above the other
  click(11, 11);
  EXPECT_EQ(upper, 1);
  EXPECT_EQ(lower, 0);
  // A disabled control lets the mouse through to the one beneath it.
  top.SetEnabled(false);
  click(11, 11);
  EXPECT_EQ(upper, 1);
  EXPECT_EQ(lower, 1);
}

TEST_F(DrawnControls, TheMouseComingAndGoingReachesTheControl) {
  mainForm.SetBounds(0, 0, 100, 100);
  int clicks = 0;
  ui::TuImageButton& b = button(10, 20, &clicks);
  std::vector<std::string> events;
  b.OnMouseEnter = [&](ui::TControl&) { events.push_back("enter"); };
  b.OnMouseLeave = [&](ui::TControl&) { events.push_back("leave"); };
  send(WM_MOUSEMOVE, 11, 21);
  send(WM_MOUSEMOVE, 12, 21);  // still on it
  send(WM_MOUSEMOVE, 60, 60);
  send(WM_MOUSEMOVE, 11, 21);
  SendMessageW(main(), WM_MOUSELEAVE, 0, 0);  // off the window altogether
  EXPECT_EQ(events, (std::vector<std::string>{"enter", "leave", "enter", "leave"}));
}

struct HintSearch {
  HWND owner, found;
};

BOOL CALLBACK findHintWindow(HWND w, LPARAM p) {
  auto* search = reinterpret_cast<HintSearch*>(p);
  wchar_t cls[64] = {};
  GetClassNameW(w, cls, 64);
  if (_wcsicmp(cls, TOOLTIPS_CLASSW) != 0 || GetWindow(w, GW_OWNER) != search->owner) return TRUE;
  search->found = w;
  return FALSE;
}

// The tooltip the main window keeps for the hints of its drawn controls, or null.
HWND hintWindowOf(HWND owner) {
  HintSearch search{owner, nullptr};
  EnumThreadWindows(GetCurrentThreadId(), findHintWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

TEST_F(DrawnControls, TheSkinsHintShowsOverItsControlOnly) {
  mainForm.SetBounds(0, 0, 100, 100);
  int clicks = 0;
  ui::TuImageButton& close = button(10, 20, &clicks);
  close.Hint = "\xE5\x85\xB3\xE9\x97\xAD";  // 关闭
  close.ShowHint = true;
  ui::TuImageButton& plain = button(40, 20, &clicks);
  plain.Hint = "no ShowHint";
  EXPECT_EQ(hintWindowOf(main()), nullptr);  // none until a hint is due

  send(WM_MOUSEMOVE, 11, 21);
  HWND tip = hintWindowOf(main());
  ASSERT_NE(tip, nullptr);
  TOOLINFOW tool{};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  tool.hwnd = main();
  tool.uId = 1;
  wchar_t text[32] = {};
  tool.lpszText = text;
  ASSERT_TRUE(SendMessageW(tip, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&tool)));
  EXPECT_EQ(tool.rect.left, 10);
  EXPECT_EQ(tool.rect.top, 20);
  EXPECT_EQ(tool.rect.right, 13);
  EXPECT_STREQ(text, L"\x5173\x95ED");

  send(WM_MOUSEMOVE, 41, 21);
  ASSERT_TRUE(SendMessageW(tip, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&tool)));
  EXPECT_TRUE(IsRectEmpty(&tool.rect));
  EXPECT_STREQ(text, L"");
}

TEST_F(DrawnControls, OnlyDrawnControlsMakeTheMainWindowTakeTheMouse) {
  mainForm.SetBounds(0, 0, 100, 100);
  int clicks = 0;
  button(10, 20, &clicks);
  RECT frame{};
  GetWindowRect(main(), &frame);
  const auto hit = [&](int x, int y) {
    return SendMessageW(main(), WM_NCHITTEST, 0, MAKELPARAM(frame.left + x, frame.top + y));
  };
  EXPECT_EQ(hit(11, 21), HTCLIENT);
  EXPECT_EQ(hit(60, 60), HTNOWHERE);
}

int editFontHeight(HWND edit) {
  HDC dc = GetDC(edit);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(edit, WM_GETFONT, 0, 0)));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(edit, dc);
  return tm.tmHeight;
}

TEST_F(Win32Shell, EditCentresItsLineWithTheFormattingRectangle) {
  auto control = ui::createSkinControl("TuIDEdit");
  auto& edit = static_cast<ui::TuEdit&>(*control);
  edit.Ctl3D = false;
  add(std::move(control), 5, 5, 200, 30);
  HWND w = window(edit);
  ASSERT_NE(w, nullptr);
  RECT r{};
  SendMessageW(w, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&r));
  EXPECT_EQ(r.top, edit.FormattingTop(editFontHeight(w)));

  // A new height moves the line again.
  edit.SetBounds(5, 5, 200, 50);
  SendMessageW(w, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&r));
  EXPECT_EQ(r.top, edit.FormattingTop(editFontHeight(w)));
}

TEST_F(Win32Shell, EditTextFlowsBothWaysAndEnterIsSwallowed) {
  auto control = ui::createSkinControl("TuIDEdit");
  auto& edit = static_cast<ui::TuEdit&>(*control);
  int changes = 0;
  edit.OnChange = [&](ui::TControl&) { ++changes; };
  add(std::move(control), 5, 5, 200, 30);
  HWND w = window(edit);
  edit.SetText("账号");
  wchar_t text[32] = {};
  GetWindowTextW(w, text, 32);
  EXPECT_STREQ(text, L"\x8D26\x53F7");
  EXPECT_EQ(changes, 0);  // the program's own change is no user input

  // The user replaces it by typing.
  SendMessageW(w, EM_SETSEL, 0, -1);
  for (wchar_t ch : {L'a', L'b', L'c'}) SendMessageW(w, WM_CHAR, ch, 0);
  EXPECT_EQ(edit.Text(), "abc");
  EXPECT_EQ(changes, 3);

  SendMessageW(w, WM_CHAR, VK_RETURN, 0);
  GetWindowTextW(w, text, 32);
  EXPECT_STREQ(text, L"abc");
}

// Regression: a multi-line edit ignores the password character, so the password box must be a
// single-line edit or the password shows in clear.
TEST_F(Win32Shell, PasswordEditMasksItsText) {
  auto control = ui::createSkinControl("TuPWEdit");
  auto& edit = static_cast<ui::TuEdit&>(*control);
  add(std::move(control), 5, 5, 200, 30);
  HWND host = window(edit);
  ASSERT_NE(host, nullptr);
  HWND inner = GetWindow(host, GW_CHILD);
  ASSERT_NE(inner, nullptr);
  const LONG_PTR style = GetWindowLongPtrW(inner, GWL_STYLE);
  EXPECT_EQ(style & ES_MULTILINE, 0);
  EXPECT_NE(style & ES_PASSWORD, 0);
  EXPECT_EQ(SendMessageW(inner, EM_GETPASSWORDCHAR, 0, 0), L'*');
  RECT r = boundsInParent(host);
  EXPECT_EQ(r.right - r.left, 200);
  EXPECT_EQ(r.bottom - r.top, 30);
}

TEST_F(Win32Shell, ComboBoxShowsItemsAndReportsTheUsersChoice) {
  for (const char* cls : {"TuResolutionCombobox", "TuCombobox"}) {
    SCOPED_TRACE(cls);
    auto control = ui::createSkinControl(cls);
    auto& box = static_cast<ui::TuComboboxBase&>(*control);
    int changes = 0;
    box.OnChange = [&](ui::TControl&) { ++changes; };
    add(std::move(control), 0, 0, 150, 24);
    HWND w = window(box);
    ASSERT_NE(w, nullptr);
    // Only the account box can be typed into.
    const bool editable = std::string(cls) == "TuCombobox";
    EXPECT_EQ((GetWindowLongPtrW(w, GWL_STYLE) & 3) == CBS_DROPDOWN, editable);

    box.SetItems({"800x600", "1024x768", "1280x800"});
    EXPECT_EQ(SendMessageW(w, CB_GETCOUNT, 0, 0), 3);
    box.SetItemIndex(2);
    EXPECT_EQ(SendMessageW(w, CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(changes, 0);

    SendMessageW(w, CB_SETCURSEL, 1, 0);
    SendMessageW(GetParent(w), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(w), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(w));
    EXPECT_EQ(box.ItemIndex(), 1);
    EXPECT_EQ(box.Text(), "1024x768");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(SendMessageW(w, CB_GETCURSEL, 0, 0), 1);
  }
}

TEST_F(Win32Shell, TreeSelectionAsksTheModelFirst) {
  auto& tree = add(std::make_unique<ui::TuTreeView>(), 0, 0, 200, 200);
  ui::TTreeNode& group = tree.AddChild(nullptr, "一区");
  ui::TTreeNode& server = tree.AddChild(&group, "服务器");
  bool allow = false;
  int changed = 0;
  tree.OnChanging = [&](ui::TuTreeView&, ui::TTreeNode*) { return allow; };
  tree.OnChangeNode = [&](ui::TuTreeView&, ui::TTreeNode*) { ++changed; };
  HWND w = window(tree);
  ASSERT_NE(w, nullptr);
  HTREEITEM first = TreeView_GetRoot(w);
  ASSERT_NE(first, nullptr);

  TreeView_SelectItem(w, first);
  EXPECT_EQ(TreeView_GetSelection(w), nullptr);
  EXPECT_EQ(tree.Selected, nullptr);
  EXPECT_EQ(changed, 0);

  allow = true;
  TreeView_SelectItem(w, first);
  EXPECT_EQ(TreeView_GetSelection(w), first);
  EXPECT_EQ(tree.Selected, &group);
  EXPECT_EQ(changed, 1);

  // The program selects through the model; the window follows.
  tree.Select(&server);
  HTREEITEM selected = TreeView_GetSelection(w);
  ASSERT_NE(selected, nullptr);
  TVITEMW item{};
  item.mask = TVIF_PARAM;
  item.hItem = selected;
  TreeView_GetItem(w, &item);
  EXPECT_EQ(reinterpret_cast<ui::TTreeNode*>(item.lParam), &server);
}

TEST_F(Win32Shell, TreeFollowsAddedAndClearedNodes) {
  auto& tree = add(std::make_unique<ui::TuTreeView>(), 0, 0, 200, 200);
  HWND w = window(tree);
  ui::TTreeNode& group = tree.AddChild(nullptr, "一区");
  tree.AddChild(&group, "甲");
  tree.AddChild(&group, "乙");
  tree.AddChild(nullptr, "二区");
  EXPECT_EQ(TreeView_GetCount(w), 4u);
  HTREEITEM first = TreeView_GetRoot(w);
  EXPECT_EQ(TreeView_GetNextSibling(w, TreeView_GetChild(w, first)) != nullptr, true);

  tree.ClearNodes();
  EXPECT_EQ(TreeView_GetCount(w), 0u);
  tree.AddChild(nullptr, "三区");
  EXPECT_EQ(TreeView_GetCount(w), 1u);
  wchar_t text[16] = {};
  TVITEMW item{};
  item.mask = TVIF_TEXT;
  item.hItem = TreeView_GetRoot(w);
  item.pszText = text;
  item.cchTextMax = 16;
  // The UTF-16 message by name: the macro is the ANSI one in this build.
  SendMessageW(w, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  EXPECT_STREQ(text, L"\x4E09\x533A");
}

// --- dialogs shown without waiting -----------------------------------------------------------

TEST_F(Win32Shell, ModelessDialogShowsWithoutWaitingAndContinuesWhereItWas) {
  backend->showForms();
  ui::TuCustomForm dialog("TFrmModelessTest");
  dialog.SetText("\xE6\x89\x8B\xE6\x9C\xBA\xE6\xB3\xA8\xE5\x86\x8C");  // 手机注册
  dialog.Width = 240;
  dialog.Height = 100;
  auto edit = ui::createSkinControl("TuIDEdit");
  edit->SetBounds(8, 8, 150, 24);
  ui::TControl& account = dialog.insertComponent(std::move(edit));
  auto closeButton = std::make_unique<ui::TButton>();
  closeButton->Cancel = true;
  closeButton->SetBounds(8, 40, 75, 25);
  int closeClicks = 0;
  closeButton->OnClick = [&](ui::TControl&) {
    ++closeClicks;
    backend->closeForm(dialog);
  };
  dialog.insertComponent(std::move(closeButton));

  backend->showModeless(dialog);  // returns at once: this line is reached
  HWND first = window(dialog);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(IsWindowVisible(first));
  EXPECT_EQ(backend->modalWindow(), nullptr);
  wchar_t caption[16] = {};
  GetWindowTextW(first, caption, 16);
  EXPECT_STREQ(caption, L"\x624B\x673A\x6CE8\x518C");
  // Showing it again brings the same window forward instead of a second one.
  backend->showModeless(dialog);
  EXPECT_EQ(window(dialog), first);

  for (wchar_t ch : std::wstring(L"138")) SendMessageW(window(account), WM_CHAR, ch, 0);
  EXPECT_EQ(account.Text(), "138");
  // Its close button, pressed from inside the dialog's own handler, hides it at once; the
  // window goes when the loop turns.
  SendMessageW(first, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
  EXPECT_EQ(closeClicks, 1);
  EXPECT_FALSE(IsWindowVisible(first));
  loop->processMessages();
  EXPECT_FALSE(IsWindow(first));
  EXPECT_EQ(window(dialog), nullptr);

  // Shown again: a new window with the text the user left in it.
  backend->showModeless(dialog);
  HWND second = window(dialog);
  ASSERT_NE(second, nullptr);
  wchar_t text[32] = {};
  GetWindowTextW(window(account), text, 32);
  EXPECT_STREQ(text, L"138");
  // Escape, typed in it and served by the launcher's loop, presses its cancel button.
  SetFocus(window(account));
  PostMessageW(window(account), WM_KEYDOWN, VK_ESCAPE, 1);
  PostMessageW(window(account), WM_KEYUP, VK_ESCAPE, 0xC0000001);
  loop->processMessages();
  loop->processMessages();
  EXPECT_EQ(closeClicks, 2);
  EXPECT_FALSE(IsWindow(second));

  // The system close box closes it too.
  backend->showModeless(dialog);
  HWND third = window(dialog);
  SendMessageW(third, WM_CLOSE, 0, 0);
  loop->processMessages();
  EXPECT_FALSE(IsWindow(third));
}

// A dialog destroyed while it is open takes its window and its controls' windows along at once,
// and a dialog made later at the same address is a new one: nothing of the old one is found.
TEST_F(Win32Shell, DestroyingAnOpenModelessDialogLeavesNothingBehind) {
  backend->showForms();
  alignas(ui::TuCustomForm) unsigned char storage[sizeof(ui::TuCustomForm)];
  ui::TControl* account = nullptr;
  auto make = [&] {
    auto* dialog = new (storage) ui::TuCustomForm("TFrmModelessTest");
    dialog->Width = 240;
    dialog->Height = 100;
    auto edit = ui::createSkinControl("TuIDEdit");
    edit->SetBounds(8, 8, 150, 24);
    account = &dialog->insertComponent(std::move(edit));
    return dialog;
  };
  ui::TuCustomForm* first = make();
  backend->showModeless(*first);
  HWND dialogWindow = window(*first);
  HWND editWindow = window(*account);
  ASSERT_NE(dialogWindow, nullptr);
  ASSERT_NE(editWindow, nullptr);
  // The edit loses the focus as its window goes: that must not reach the control being destroyed.
  SetFocus(editWindow);
  first->~TuCustomForm();
  EXPECT_FALSE(IsWindow(dialogWindow));
  EXPECT_FALSE(IsWindow(editWindow));
  loop->processMessages();

  ui::TuCustomForm* second = make();
  ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(storage));
  EXPECT_EQ(window(*second), nullptr);
  EXPECT_EQ(window(*account), nullptr);
  backend->showModeless(*second);
  ASSERT_NE(window(*second), nullptr);
  ASSERT_NE(window(*account), nullptr);
  SendMessageW(window(*account), WM_CHAR, L'7', 0);
  EXPECT_EQ(account->Text(), "7");
  second->~TuCustomForm();
  loop->processMessages();
}

// The settings dialog's directory label turns blue under the mouse, through the control's mouse
// events, and black again when the mouse leaves or the dialog closes under it.
TEST_F(Win32Shell, SettingsLabelFollowsTheMouse) {
  constexpr ui::TColor kBlue{0, 0, 255};
  ui::TFrmSetting dialog({"800x600"});
  backend->showModeless(dialog);
  HWND label = window(dialog.LabHomePath);
  ASSERT_NE(label, nullptr);
  SendMessageW(label, WM_MOUSEMOVE, 0, MAKELPARAM(2, 2));
  EXPECT_EQ(dialog.LabHomePath.Font().Color, kBlue);
  SendMessageW(label, WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(dialog.LabHomePath.Font().Color, ui::clBlack);

  SendMessageW(label, WM_MOUSEMOVE, 0, MAKELPARAM(2, 2));
  EXPECT_EQ(dialog.LabHomePath.Font().Color, kBlue);
  backend->closeForm(dialog);
  loop->processMessages();
  EXPECT_EQ(dialog.LabHomePath.Font().Color, ui::clBlack);
}

// --- the settings dialog, driven through its own buttons --------------------------------------

platform::win32::Win32Backend* g_dialogBackend = nullptr;
bool g_pressOk = true;

// Runs inside the dialog's modal loop: ticks the vertical-sync box, picks the second size and
// presses OK or Cancel, the way a user would.
void CALLBACK driveDialog(HWND, UINT, UINT_PTR id, DWORD) {
  HWND dialog = static_cast<HWND>(g_dialogBackend->modalWindow());
  if (!dialog) return;
  KillTimer(nullptr, id);
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t text[64] = {};
    GetWindowTextW(child, text, 64);
    wchar_t cls[32] = {};
    GetClassNameW(child, cls, 32);
    if (wcscmp(text, L"\x5782\x76F4\x540C\x6B65") == 0)
      SendMessageW(child, BM_CLICK, 0, 0);  // 垂直同步
    if (_wcsicmp(cls, L"ComboBox") == 0) {
      SendMessageW(child, CB_SETCURSEL, 1, 0);
      SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(child), CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(child));
    }
  }
  SendMessageW(GetDlgItem(dialog, g_pressOk ? IDOK : IDCANCEL), BM_CLICK, 0, 0);
}

TEST_F(Win32Shell, SettingsDialogOkStoresWhatTheUserChose) {
  struct Case {
    bool ok;
  };
  for (const Case c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.ok ? "OK" : "Cancel");
    ui::TFrmSetting dialog({"800x600", "1024x768", "1920x1080"});
    core::SharedState state;
    state.VerticalSync = true;
    state.ScreenWidth = 800;
    state.ScreenHeight = 600;
    dialog.LoadConfig(state);
    g_dialogBackend = backend.get();
    g_pressOk = c.ok;
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, driveDialog);
    const bool ok = backend->showModal(dialog);
    KillTimer(nullptr, timer);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(backend->modalWindow(), nullptr);
    dialog.FormCloseQuery(ok, state);
    EXPECT_EQ(state.VerticalSync, !c.ok);
    EXPECT_EQ(state.ScreenWidth, c.ok ? 1024 : 800);
    EXPECT_EQ(state.ScreenHeight, c.ok ? 768 : 600);
  }
}

}  // namespace
