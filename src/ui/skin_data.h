#pragma once
// The two outer layers of the skin data at the start of the companion file: a nonce-prefixed
// Blowfish ciphertext under the skin pass phrase, holding a zlib stream, holding the component
// stream the main window is read from. Skins run to tens of megabytes of pictures, so decoding
// deciphers piece by piece into inflate: besides the input, only the output is ever whole.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace ui {

inline constexpr std::string_view kSkinPassPhrase = "7F1A94C2-B6D8-4E3F-9C05-E2B7A8D41F6C";
// Largest component stream accepted: a zlib stream can expand a thousandfold, so the output is
// capped rather than sized by what the input claims.
inline constexpr std::size_t kMaxSkinStreamSize = std::size_t(256) << 20;

struct SkinDataResult {
  base::Bytes stream;  // the component stream, when error is empty
  std::string error;   // what was wrong with the skin data
  bool ok() const { return error.empty(); }
};

// Deciphers and inflates the skin data. Fails on empty data, a broken or truncated zlib stream
// and output beyond maxSize; bytes after the end of the zlib stream are ignored.
SkinDataResult decodeSkinData(base::ByteView outer, std::size_t maxSize = kMaxSkinStreamSize);

// Deflates at best compression and enciphers with a fresh nonce.
base::Bytes encodeSkinData(base::ByteView componentStream);

}  // namespace ui
