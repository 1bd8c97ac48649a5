#include "ui/skin_data.h"

#include <zlib.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>

#include "core/stream_cipher.h"

namespace ui {

namespace {

// Output is grown in steps of this size inside the reserved capacity, so only pages that
// inflate really writes become resident.
constexpr std::size_t kGrowStep = std::size_t(1) << 20;

class Inflater {
 public:
  Inflater() { m_ok = inflateInit(&m_z) == Z_OK; }
  ~Inflater() {
    if (m_ok) inflateEnd(&m_z);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool ok() const { return m_ok; }
  z_stream& z() { return m_z; }

 private:
  z_stream m_z{};
  bool m_ok = false;
};

std::string zlibProblem(const z_stream& z, const char* fallback) {
  return std::string("broken zlib stream: ") + (z.msg ? z.msg : fallback);
}

}  // namespace

SkinDataResult decodeSkinData(core::ByteView outer, std::size_t maxSize) {
  SkinDataResult result;
  core::Bytes plain;
  try {
    plain.reserve(outer.size());
    core::BlowfishDecryptStream(outer, plain, kSkinPassPhrase);
  } catch (const std::exception& e) {
    result.error = std::string("cannot decipher: ") + e.what();
    return result;
  }
  if (plain.empty()) {
    result.error = "empty skin data";
    return result;
  }

  Inflater inflater;
  if (!inflater.ok()) {
    result.error = "zlib cannot be initialised";
    return result;
  }
  z_stream& z = inflater.z();
  core::Bytes& out = result.stream;
  // Pictures dominate a skin and barely compress; twice the input covers almost every skin
  // without a reallocation, and the unused part of the reservation is never touched.
  const std::size_t guess = plain.size() > maxSize / 2 ? maxSize : plain.size() * 2 + 4096;
  out.reserve(std::min(guess, maxSize));

  std::size_t consumed = 0;
  std::size_t produced = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0 && consumed < plain.size()) {
      const std::size_t chunk =
          std::min<std::size_t>(plain.size() - consumed, std::numeric_limits<uInt>::max());
      z.next_in = plain.data() + consumed;
      z.avail_in = uInt(chunk);
      consumed += chunk;
    }
    if (produced == out.size()) {
      if (out.size() >= maxSize) {
        result.error = "component stream larger than " + std::to_string(maxSize) + " bytes";
        out.clear();
        return result;
      }
      std::size_t want = std::min(maxSize, out.size() + kGrowStep);
      // Past the reservation, let the vector grow geometrically rather than step by step.
      if (want > out.capacity()) out.reserve(std::min(maxSize, std::max(want, out.capacity() * 2)));
      out.resize(want);
    }
    z.next_out = out.data() + produced;
    const std::size_t room = std::min<std::size_t>(out.size() - produced, std::numeric_limits<uInt>::max());
    z.avail_out = uInt(room);
    const uInt inBefore = z.avail_in;
    rc = inflate(&z, Z_NO_FLUSH);
    produced += room - z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && consumed == plain.size()) {
      result.error = "truncated zlib stream";
      out.clear();
      return result;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      result.error = zlibProblem(z, "invalid data");
      out.clear();
      return result;
    }
    if (rc == Z_OK && z.avail_in == inBefore && z.avail_out == room && consumed == plain.size()) {
      result.error = "truncated zlib stream";
      out.clear();
      return result;
    }
  }
  out.resize(produced);
  return result;
}

core::Bytes encodeSkinData(core::ByteView componentStream) {
  uLongf bound = compressBound(uLong(componentStream.size()));
  core::Bytes deflated(bound);
  const int rc = compress2(deflated.data(), &bound, componentStream.data(),
                           uLong(componentStream.size()), Z_BEST_COMPRESSION);
  if (rc != Z_OK) throw std::runtime_error("deflate failed");
  deflated.resize(bound);
  return core::BlowfishEncryptBytes(deflated, kSkinPassPhrase);
}

}  // namespace ui
