/*
 * Streams a file through libgcrypt's MD5 in one reusable buffer of kChunk bytes and returns the
 * digest as upper-case hexadecimal. MdHandle closes the digest handle on every return after it is
 * opened.
 */
#include "core/file_md5.h"

#include <gcrypt.h>

#include <memory>
#include <stdexcept>

#include "base/bytes.h"
#include "base/crypto.h"
#include "platform/file_io.h"

namespace core {

namespace {

constexpr std::size_t kChunk = 1 << 20;

struct MdCloser {
  void operator()(gcry_md_hd_t h) const { gcry_md_close(h); }
};
using MdHandle = std::unique_ptr<std::remove_pointer_t<gcry_md_hd_t>, MdCloser>;

}  // namespace

std::optional<std::string> FileMd5(const std::string& pathUtf8) {
  platform::SharedReadFile file;
  if (!file.open(pathUtf8)) return std::nullopt;
  base::ensureCryptoReady();
  gcry_md_hd_t raw = nullptr;
  if (gcry_md_open(&raw, GCRY_MD_MD5, 0) != 0) throw std::runtime_error("MD5 unavailable");
  MdHandle md(raw);
  base::Bytes buffer(kChunk);
  for (;;) {
    const std::int64_t n = file.read(buffer);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    gcry_md_write(md.get(), buffer.data(), std::size_t(n));
  }
  // An MD5 digest is 16 bytes, hence the fixed view length below.
  const unsigned char* digest = gcry_md_read(md.get(), GCRY_MD_MD5);
  return base::hexUpper(base::ByteView(digest, 16));
}

}  // namespace core
