#pragma once
// A small PNG reader for the skin's pictures, so the common case needs no system codec (loading
// one costs more than the decoding itself at start-up). It reads 8-bit grey, grey+alpha, RGB,
// RGBA and palette pictures, plain or interlaced, with tRNS transparency; anything else is left
// to the system decoders.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"

namespace ui {

struct PngImage {
  int width = 0;
  int height = 0;
  // Top-down rows of blue, green, red, alpha with the colours premultiplied by alpha: what
  // GDI's alpha blend expects.
  std::vector<std::uint8_t> bgra;
};

// Larger sides are refused: a skin picture that size is a broken or hostile file.
constexpr int kMaxPngSide = 8192;

bool looksLikePng(base::ByteView file);
// nullopt for anything it does not read: not a PNG, broken (CRC, truncation, bad filter or
// data), or a kind it leaves to the system decoders (16-bit, 1-4 bit, too large).
std::optional<PngImage> decodePng(base::ByteView file);

}  // namespace ui
