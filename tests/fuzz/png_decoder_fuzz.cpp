// Skin pictures come from companion files anyone can make: the PNG reader must refuse or decode
// any bytes without reading out of bounds, and what it returns must be a whole picture.
#include <cstdint>
#include <cstdlib>

#include "ui/png_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto image = ui::decodePng({data, size});
  if (image && image->bgra.size() != std::size_t(image->width) * std::size_t(image->height) * 4)
    std::abort();
  return 0;
}
