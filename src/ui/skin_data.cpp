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

// Inflates into a buffer reserved once and never moved: growing a vector past its reservation
// would hold the old and the new buffer at once, twice the output at the worst moment. When
// the output outgrows the reservation, the buffer is dropped and inflating goes on only to
// count the output; the caller then inflates again into a buffer of exactly that size.
class SkinInflater {
 public:
  // capacity: bytes reserved for the output; the pass counts beyond it.
  SkinInflater(std::size_t maxSize, std::size_t capacity)
      : m_maxSize(maxSize), m_capacity(capacity) {
    m_ok = inflateInit(&m_z) == Z_OK;
    m_out.reserve(capacity);
  }
  ~SkinInflater() {
    if (m_ok) inflateEnd(&m_z);
  }
  SkinInflater(const SkinInflater&) = delete;
  SkinInflater& operator=(const SkinInflater&) = delete;

  bool initialised() const { return m_ok; }
  bool finished() const { return m_finished; }
  // The output did not fit the reservation and was only counted.
  bool counted() const { return m_counting; }
  std::size_t produced() const { return m_produced; }

  // Inflates one piece of the zlib stream; bytes after its end are ignored.
  bool feed(base::ByteView in, std::string& error) {
    m_z.next_in = const_cast<Bytef*>(in.data());
    m_z.avail_in = uInt(in.size());
    while (!m_finished) {
      std::uint8_t* target;
      std::size_t room;
      if (!m_counting) {
        if (m_produced == m_out.size()) grow();
      }
      if (m_counting) {
        target = m_scratch.data();
        room = m_scratch.size();
      } else {
        target = m_out.data() + m_produced;
        room = std::min<std::size_t>(m_out.size() - m_produced, std::numeric_limits<uInt>::max());
      }
      m_z.next_out = target;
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
    if (m_out.size() < m_capacity) {
      m_out.resize(std::min(m_capacity, m_out.size() + kGrowStep));
      return;
    }
    base::Bytes().swap(m_out);
    m_scratch.resize(kGrowStep);
    m_counting = true;
  }

  z_stream m_z{};
  bool m_ok = false;
  bool m_finished = false;
  bool m_counting = false;
  std::size_t m_maxSize;
  std::size_t m_capacity;
  std::size_t m_produced = 0;
  base::Bytes m_out;
  base::Bytes m_scratch;
};

// Deciphers the skin data piece by piece into the inflater. False with error set on failure.
bool inflateSkinData(base::ByteView outer, SkinInflater& inflater, std::string& error) {
  if (!inflater.initialised()) {
    error = "zlib cannot be initialised";
    return false;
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
      if (!inflater.feed(plain, error)) return false;
      pos += take;
    }
  } catch (const std::exception& e) {
    error = std::string("cannot decipher: ") + e.what();
    return false;
  }
  if (!inflater.finished()) {
    error = "truncated zlib stream";
    return false;
  }
  return true;
}

}  // namespace

SkinDataResult decodeSkinData(base::ByteView outer, std::size_t maxSize) {
  SkinDataResult result;
  if (outer.size() <= kNonceSize) {
    result.error = "empty skin data";
    return result;
  }
  // Pictures dominate a skin and barely compress: twice the input holds almost every skin in
  // one pass, and the unused part of the reservation is never touched. One byte beyond the
  // output tells "exactly at the end" from "more to come".
  const std::size_t limit = maxSize + 1;
  const std::size_t guess = outer.size() > limit / 2 ? limit : outer.size() * 2 + 4096;
  std::size_t produced = 0;
  {
    SkinInflater inflater(maxSize, std::min(guess, limit));
    if (!inflateSkinData(outer, inflater, result.error)) return result;
    if (!inflater.counted()) {
      result.stream = inflater.take();
      return result;
    }
    produced = inflater.produced();
  }
  // Compressed better than the guess allowed for: a second pass into a buffer of exactly the
  // size the first one counted keeps memory at the output's size.
  SkinInflater exact(maxSize, produced + 1);
  if (!inflateSkinData(outer, exact, result.error)) return result;
  if (exact.counted()) {
    result.error = "component stream changed between passes";
    return result;
  }
  result.stream = exact.take();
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
