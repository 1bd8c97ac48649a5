// Skin pictures come from companion files anyone can make: the GIF reader must refuse or decode
// any bytes without reading out of bounds, and what it returns must be whole frames, one delay
// each.
#include <cstdint>
#include <cstdlib>

#include "ui/gif_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto image = ui::decodeGif({data, size});
  if (!image) return 0;
  if (image->frames.empty() || image->delaysMs.size() != image->frames.size()) std::abort();
  for (const auto& frame : image->frames)
    if (frame.size() != std::size_t(image->width) * std::size_t(image->height) * 4) std::abort();
  return 0;
}
