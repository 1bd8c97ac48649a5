#pragma once
// A small GIF reader for the skin's pictures, next to the PNG one and for the same reason: the
// common case needs no system codec at start-up. It reads GIF87a and GIF89a, still or animated,
// and gives every frame already composed, so the caller only has to show them in turn.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"

namespace ui {

struct GifImage {
  int width = 0;  // the logical screen
  int height = 0;
  // Every frame as a viewer shows it at that moment: composed onto the whole canvas with the
  // previous frames' disposal applied, top-down rows of blue, green, red, alpha with colours
  // premultiplied by alpha (width * height * 4 bytes each).
  std::vector<std::vector<std::uint8_t>> frames;
  // Display time of each frame in milliseconds as the file gives it (delay field x 10); 0 when
  // the frame has no graphic control extension or gives 0.
  std::vector<int> delaysMs;  // same size as frames
};

// Larger sides are refused: a skin picture that size is a broken or hostile file.
constexpr int kMaxGifSide = 8192;
// Decoded frames of one picture may take at most this many bytes in all; larger animations are
// left to the system decoders (which decode one frame at a time).
constexpr std::size_t kMaxGifDecodedBytes = 64u << 20;

bool looksLikeGif(base::ByteView file);  // "GIF87a" or "GIF89a"
// nullopt for anything it does not read: not a GIF, broken (truncation, bad LZW data, no colour
// table, no frame), or too large. Image data that merely stops early is accepted, the missing
// pixels left as the canvas was, as browsers do.
std::optional<GifImage> decodeGif(base::ByteView file);

}  // namespace ui
