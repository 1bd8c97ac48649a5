#pragma once
// What the skin's pictures may cost once decoded. A picture file is small next to its pixels (a
// 16 KB PNG can hold 8192 x 8192 pixels, 256 MB decoded), so the skin is checked from the
// picture headers before anything is decoded.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/bytes.h"

namespace ui {

// Pixels of all the pictures of one skin together, animation frames counted: 128 MB decoded.
// A skin at four times a large window's size in every state stays far below it.
inline constexpr std::uint64_t kMaxSkinPixels = std::uint64_t(32) << 20;
// Controls that need a window of their own (edits, lists, check boxes, buttons, web pages):
// each costs milliseconds to create and show, and a skin has a dozen.
inline constexpr std::size_t kMaxWindowedControls = 256;

struct PictureDimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frames = 1;  // images of a GIF
  std::uint64_t pixels() const { return std::uint64_t(width) * height * frames; }
};

// From the header of a PNG, GIF, BMP or JPEG file; nullopt for anything else or a header
// that does not say.
std::optional<PictureDimensions> pictureDimensions(base::ByteView file);

}  // namespace ui
