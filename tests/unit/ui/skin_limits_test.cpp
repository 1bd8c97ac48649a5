// A skin is a small file that can ask for a great deal: pictures whose headers promise huge
// pixel counts, or tens of thousands of controls each needing a window. Such skins are refused
// like any broken skin, before anything is decoded or made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/component_stream.h"
#include "ui/headless/headless_backend.h"
#include "ui/main_form.h"
#include "ui/picture_limits.h"
#include "ui/skin_classes.h"
#include "ui/skin_data.h"

namespace ui {
namespace {

void be32(base::Bytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(std::uint8_t(v >> shift));
}

// The start of a PNG: enough for its header to say how large it is.
base::Bytes pngHeader(std::uint32_t width, std::uint32_t height) {
  base::Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  be32(b, 13);
  b.insert(b.end(), {'I', 'H', 'D', 'R'});
  be32(b, width);
  be32(b, height);
  b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
  return b;
}

ObjectNode control(const char* cls, std::string name) {
  ObjectNode n;
  n.className = cls;
  n.objectName = std::move(name);
  return n;
}

ObjectNode image(std::string name, const base::Bytes& file) {
  ObjectNode n = control("TuImage", std::move(name));
  n.properties.push_back(
      {"Picture.Data", Value::binary(encodePicture(PictureFormat::Png, file))});
  return n;
}

base::Bytes skin(std::vector<ObjectNode> children) {
  ComponentTree tree;
  tree.root = control("TMainForm", "MainForm");
  tree.root.children = std::move(children);
  auto stream = writeComponentStream(tree);
  EXPECT_TRUE(stream.ok()) << stream.error();
  return encodeSkinData(stream.value());
}

TEST(PictureDimensions, ReadFromTheHeaderOfEachFormat) {
  const base::Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0x10, 0x00, 0x20, 0x00, 0x00, 0, 0,
                           // two images of 1 x 1, each with one empty data sub-block run
                           0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 0,
                           0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 0, 0x3B};
  base::Bytes bmp(30, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[14] = 40;
  bmp[18] = 0x00, bmp[19] = 0x01;              // width 256
  bmp[22] = 0x00, bmp[23] = 0xFF, bmp[24] = 0xFF, bmp[25] = 0xFF;  // height -256: top-down
  const base::Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0,  // APP0
                            0xFF, 0xC2, 0, 11, 8, 0x01, 0x00, 0x02, 0x00, 1, 1, 0x11, 0};
  const struct {
    const char* name;
    base::Bytes file;
    std::uint64_t pixels;
  } cases[] = {
      {"png", pngHeader(8192, 8192), 8192ull * 8192},
      {"gif frames count", gif, 16ull * 32 * 2},
      {"bmp", bmp, 256ull * 256},
      {"progressive jpeg", jpeg, 512ull * 256},
  };
  for (const auto& c : cases) {
    const auto d = pictureDimensions(c.file);
    ASSERT_TRUE(d) << c.name;
    EXPECT_EQ(d->pixels(), c.pixels) << c.name;
  }
  EXPECT_FALSE(pictureDimensions(base::Bytes{0x89, 'P', 'N', 'G'}));
}

TEST(SkinLimits, CostlySkinsAreRefusedLikeBrokenOnes) {
  std::vector<ObjectNode> hugePictures;
  for (int i = 0; i < 6; ++i) hugePictures.push_back(image("Image" + std::to_string(i), pngHeader(8192, 8192)));
  std::vector<ObjectNode> manyEdits;
  for (std::size_t i = 0; i <= kMaxWindowedControls; ++i)
    manyEdits.push_back(control(i % 2 ? "TuIDEdit" : "TuServerCombobox", "Edit" + std::to_string(i)));
  const struct {
    const char* name;
    std::vector<ObjectNode> children;
  } cases[] = {
      {"pictures past the pixel budget", hugePictures},
      {"one control too many with its own window", manyEdits},
  };
  for (const auto& c : cases) {
    HeadlessBackend backend;
    TMainForm form;
    form.ui = &backend;
    EXPECT_FALSE(form.LoadFromSkinData(skin(c.children), true)) << c.name;
    ASSERT_EQ(backend.messages.size(), 1u) << c.name;
    EXPECT_EQ(backend.messages[0].text, "写入皮肤出现异常");
    // Refused before anything was made.
    EXPECT_TRUE(form.Components().empty()) << c.name;
  }
}

TEST(SkinLimits, GenerousSkinsStillLoad) {
  std::vector<ObjectNode> children;
  // A backdrop at four times a large window and pictures for every state of many buttons.
  children.push_back(image("Backdrop", pngHeader(3840, 2160)));
  for (int i = 0; i < 40; ++i) children.push_back(image("Button" + std::to_string(i), pngHeader(200, 60)));
  for (std::size_t i = 0; i < kMaxWindowedControls; ++i)
    children.push_back(control("TuPWEdit", "Edit" + std::to_string(i)));
  // Drawn controls cost no window.
  for (int i = 0; i < 1000; ++i) children.push_back(control("TuInfLable", "Label" + std::to_string(i)));
  HeadlessBackend backend;
  TMainForm form;
  form.ui = &backend;
  EXPECT_TRUE(form.LoadFromSkinData(skin(children), true));
  EXPECT_TRUE(backend.messages.empty());
  EXPECT_EQ(form.Components().size(), children.size());
}

}  // namespace
}  // namespace ui
