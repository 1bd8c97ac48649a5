#include "ui/skin_data.h"

#include <zlib.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>

#include "base/stream_cipher.h"

namespace ui {

namespace {

// Deciphering runs chunk by chunk straight into inflate, so no deciphered copy of the whole skin
// ever exists: peak memory is the input plus the output. A multiple of the cipher block.
constexpr std::size_t kCipherChunk = std::size_t(1) << 20;
constexpr std::size_t kNonceSize = 8;
// Output grows in steps inside its reservation, so only pages inflate writes become resident.
constexpr std::size_t kGrowStep = std::size_t(1) << 20;

class SkinInflater {
 public:
  SkinInflater(std::size_t maxSize, std::size_t inputSize) : m_maxSize(maxSize) {
    m_ok = inflateInit(&m_z) == Z_OK;
    // Pictures dominate a skin and barely compress; twice the input covers almost every skin
    // without a reallocation, and the unused part of the reservation is never touched. One byte
    // beyond the cap tells "exactly at the cap" from "over it".
    const std::size_t limit = maxSize + 1;
    const std::size_t guess = inputSize > limit / 2 ? limit : inputSize * 2 + 4096;
    m_out.reserve(std::min(guess, limit));
  }
  ~SkinInflater() {
    if (m_ok) inflateEnd(&m_z);
  }
  SkinInflater(const SkinInflater&) = delete;
  SkinInflater& operator=(const SkinInflater&) = delete;

  bool initialised() const { return m_ok; }
  bool finished() const { return m_finished; }

  // Inflates one piece of the zlib stream; bytes after its end are ignored.
  bool feed(base::ByteView in, std::string& error) {
    m_z.next_in = const_cast<Bytef*>(in.data());
    m_z.avail_in = uInt(in.size());
    while (!m_finished) {
      if (m_produced == m_out.size()) grow();
      const std::size_t room =
          std::min<std::size_t>(m_out.size() - m_produced, std::numeric_limits<uInt>::max());
      m_z.next_out = m_out.data() + m_produced;
      m_z.avail_out = uInt(room);
      const int rc = inflate(&m_z, Z_NO_FLUSH);
      m_produced += room - m_z.avail_out;
      if (m_produced > m_maxSize) {
        error = "component stream larger than " + std::to_string(m_maxSize) + " bytes";
        return false;
      }
      if (rc == Z_STREAM_END) {
        m_finished = true;
      } else if (rc == Z_OK || rc == Z_BUF_ERROR) {
        // Output room left over means inflate has taken all it can from this piece.
        if (m_z.avail_out > 0 && m_z.avail_in == 0) break;
        if (rc == Z_BUF_ERROR && m_z.avail_out > 0) {
          error = "broken zlib stream: no progress";
          return false;
        }
      } else {
        error = std::string("broken zlib stream: ") + (m_z.msg ? m_z.msg : "invalid data");
        return false;
      }
    }
    return true;
  }

  base::Bytes take() {
    m_out.resize(m_produced);
    return std::move(m_out);
  }

 private:
  void grow() {
    const std::size_t limit = m_maxSize + 1;
    const std::size_t want = std::min(limit, m_out.size() + kGrowStep);
    // Past the reservation, let the vector grow geometrically rather than step by step.
    if (want > m_out.capacity()) m_out.reserve(std::min(limit, std::max(want, m_out.capacity() * 2)));
    m_out.resize(want);
  }

  z_stream m_z{};
  bool m_ok = false;
  bool m_finished = false;
  std::size_t m_maxSize;
  std::size_t m_produced = 0;
  base::Bytes m_out;
};

}  // namespace

SkinDataResult decodeSkinData(base::ByteView outer, std::size_t maxSize) {
  SkinDataResult result;
  if (outer.size() <= kNonceSize) {
    result.error = "empty skin data";
    return result;
  }
  SkinInflater inflater(maxSize, outer.size());
  if (!inflater.initialised()) {
    result.error = "zlib cannot be initialised";
    return result;
  }
  try {
    // CBC continues across chunks when each chunk is deciphered as a message of its own whose
    // nonce is the last cipher block before it. The final chunk keeps at least one whole block
    // plus the ragged tail, so the short-message and block-stealing rules, which depend only on
    // the body length modulo the block size, apply to it exactly as to the whole body.
    const std::size_t body = outer.size() - kNonceSize;
    base::Bytes message;
    base::Bytes plain;
    std::size_t pos = kNonceSize;
    while (pos < outer.size() && !inflater.finished()) {
      const std::size_t left = outer.size() - pos;
      const bool last = body < 2 * kCipherChunk || left < kCipherChunk + kNonceSize;
      const std::size_t take = last ? left : kCipherChunk;
      message.assign(outer.begin() + std::ptrdiff_t(pos - kNonceSize),
                     outer.begin() + std::ptrdiff_t(pos + take));
      plain.clear();
      base::BlowfishDecryptStream(message, plain, kSkinPassPhrase);
      if (!inflater.feed(plain, result.error)) return result;
      pos += take;
    }
  } catch (const std::exception& e) {
    result.error = std::string("cannot decipher: ") + e.what();
    return result;
  }
  if (!inflater.finished()) {
    result.error = "truncated zlib stream";
    return result;
  }
  result.stream = inflater.take();
  return result;
}

base::Bytes encodeSkinData(base::ByteView componentStream) {
  uLongf bound = compressBound(uLong(componentStream.size()));
  base::Bytes deflated(bound);
  const int rc = compress2(deflated.data(), &bound, componentStream.data(),
                           uLong(componentStream.size()), Z_BEST_COMPRESSION);
  if (rc != Z_OK) throw std::runtime_error("deflate failed");
  deflated.resize(bound);
  return base::BlowfishEncryptBytes(deflated, kSkinPassPhrase);
}

}  // namespace ui
