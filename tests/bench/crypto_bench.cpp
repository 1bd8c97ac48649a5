// Throughput of the two bulk operations that run over large data at start and during updates:
// the file MD5 of game packages (against coreutils md5sum on the same file) and deciphering the
// skin data (against bare libgcrypt Blowfish-CBC on the same bytes). Prints figures; not a test.
//
//   crypto_bench [--file PATH] [--mib N] [--cipher-mib N]
//
// Without --file a pseudo-random file of N MiB (default 1024) is made in a temporary directory
// and deleted at the end; with --file PATH an existing file is hashed as it is, or one is made
// at PATH and kept for later runs.

#include <gcrypt.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "core/file_md5.h"
#include "base/stream_cipher.h"
#include "base/text.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kMiB = 1 << 20;
constexpr char kPhrase[] = "5D3A1C7E-2B94-4F60-8E17-A9C4D2F0B6E3";

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double mbPerSecond(std::uint64_t bytes, double secs) { return secs > 0 ? double(bytes) / 1e6 / secs : 0; }

struct XorShift {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  void fill(std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      const std::uint64_t v = next();
      std::copy_n(reinterpret_cast<const std::uint8_t*>(&v), 8, p + i);
    }
  }
};

bool makeFile(const fs::path& path, std::uint64_t mib) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  XorShift rng;
  base::Bytes chunk(kMiB);
  for (std::uint64_t i = 0; i < mib; ++i) {
    rng.fill(chunk.data(), chunk.size());
    out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(chunk.size()));
  }
  out.close();
  return bool(out);
}

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::optional<std::string> runMd5sum(const fs::path& path) {
  const std::string cmd = "md5sum " + shellQuote(path.string());
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return std::nullopt;
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  if (pclose(pipe) != 0 || !got) return std::nullopt;
  std::string digest(line, std::min<std::size_t>(32, std::string_view(line).size()));
  return base::toUpperAscii(digest);
}

template <typename F>
double bestOf(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    best = std::min(best, seconds(Clock::now() - start));
  }
  return best;
}

bool benchFileMd5(const fs::path& path) {
  const std::uint64_t bytes = fs::file_size(path);
  std::optional<std::string> ours, theirs;
  double oursBest = 1e300, theirsBest = 1e300;
  // Alternate the two so that neither profits alone from a warmer page cache.
  for (int run = 0; run < 2; ++run) {
    theirsBest = std::min(theirsBest, bestOf(1, [&] { theirs = runMd5sum(path); }));
    oursBest = std::min(oursBest, bestOf(1, [&] { ours = core::FileMd5(path.string()); }));
  }
  const double oursRate = mbPerSecond(bytes, oursBest), theirsRate = mbPerSecond(bytes, theirsBest);
  std::printf("file_md5: %llu MiB ours %.0f MB/s md5sum %.0f MB/s ratio %.2f (goal >= 0.95)\n",
              static_cast<unsigned long long>(bytes / kMiB), oursRate, theirsRate,
              theirsRate > 0 ? oursRate / theirsRate : 0.0);
  if (!ours || !theirs || *ours != *theirs) {
    std::printf("file_md5: DIGESTS DIFFER ours %s md5sum %s\n", ours ? ours->c_str() : "(none)",
                theirs ? theirs->c_str() : "(none)");
    return false;
  }
  std::printf("file_md5: digests agree %s\n", ours->c_str());
  return true;
}

bool benchBlowfish(std::uint64_t mib) {
  // A few bytes past whole blocks, so the stolen final block is part of the run as in real data.
  base::Bytes plain(std::size_t(mib * kMiB) + 5);
  XorShift rng;
  rng.fill(plain.data(), plain.size());
  const base::Bytes cipher = base::BlowfishEncryptBytes(plain, kPhrase);

  // As at start-up: a fresh output buffer, so allocation and first touch of its pages count.
  base::Bytes ours;
  const double oursTime = bestOf(5, [&] {
    ours.clear();
    ours.shrink_to_fit();
    base::BlowfishDecryptStream(cipher, ours, kPhrase);
  });
  // The cipher path alone: the output buffer's pages are already mapped.
  const double reusedTime = bestOf(5, [&] {
    ours.clear();
    base::BlowfishDecryptStream(cipher, ours, kPhrase);
  });

  // The bare library over the whole-block part, into a buffer allocated beforehand.
  const base::Bytes key = base::blowfishKeyFromPassPhrase(kPhrase);
  const std::size_t whole = (cipher.size() - 8) / 8 * 8;
  base::Bytes raw(whole);
  gcry_cipher_hd_t h = nullptr;
  gcry_cipher_open(&h, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_CBC, 0);
  gcry_cipher_setkey(h, key.data(), key.size());
  const double rawTime = bestOf(5, [&] {
    gcry_cipher_setiv(h, cipher.data(), 8);
    gcry_cipher_decrypt(h, raw.data(), raw.size(), cipher.data() + 8, whole);
  });
  gcry_cipher_close(h);

  const std::uint64_t bytes = plain.size();
  const double oursRate = mbPerSecond(bytes, oursTime), rawRate = mbPerSecond(whole, rawTime);
  const double reusedRate = mbPerSecond(bytes, reusedTime);
  std::printf("blowfish_decrypt: %llu MiB ours %.0f MB/s libgcrypt-cbc %.0f MB/s ratio %.2f (goal >= 0.8)\n",
              static_cast<unsigned long long>(mib), oursRate, rawRate, rawRate > 0 ? oursRate / rawRate : 0.0);
  std::printf("blowfish_decrypt: into a reused buffer ours %.0f MB/s ratio %.2f\n", reusedRate,
              rawRate > 0 ? reusedRate / rawRate : 0.0);
  if (ours != plain) {
    std::printf("blowfish_decrypt: ROUND TRIP FAILED\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> keepPath;
  std::uint64_t fileMib = 1024, cipherMib = 64;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--file" && i + 1 < argc) {
      keepPath = argv[++i];
    } else if (arg == "--mib" && i + 1 < argc) {
      fileMib = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--cipher-mib" && i + 1 < argc) {
      cipherMib = std::strtoull(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: %s [--file PATH] [--mib N] [--cipher-mib N]\n", argv[0]);
      return 2;
    }
  }
  base::ensureCryptoReady();

  fs::path dir;
  fs::path path;
  if (keepPath) {
    path = *keepPath;
    if (!fs::exists(path)) {
      std::printf("file_md5: writing %llu MiB to %s\n", static_cast<unsigned long long>(fileMib), path.c_str());
      if (!makeFile(path, fileMib)) return 1;
    }
  } else {
    std::array<std::uint8_t, 6> id{};
    base::randomNonce(id);
    dir = fs::temp_directory_path() / ("crypto_bench_" + base::hexLower(id));
    fs::create_directories(dir);
    path = dir / "data.bin";
    std::printf("file_md5: writing %llu MiB to %s\n", static_cast<unsigned long long>(fileMib), path.c_str());
    if (!makeFile(path, fileMib)) {
      fs::remove_all(dir);
      return 1;
    }
  }

  bool ok = benchFileMd5(path);
  if (!dir.empty()) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  ok = benchBlowfish(cipherMib) && ok;
  return ok ? 0 : 1;
}
