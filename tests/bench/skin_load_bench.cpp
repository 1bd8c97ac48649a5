// Cost of loading a large skin at start: reading the skin bytes of the companion file,
// deciphering and inflating them, and reading the component stream into a tree. Measured
// against what cannot be avoided on the same bytes: bare libgcrypt Blowfish-CBC over the
// ciphertext plus one zlib inflate into a buffer of the known size. Prints figures; not a test.
//
//   skin_load_bench [--mib N] [--runs N]
//
// Makes a companion file whose skin holds N MiB (default 50) of incompressible pictures. Each
// measurement runs in a child process of its own (the same program with --child), so that the
// peak memory of the load is not inflated by the file generation or by the baseline.
// Goals: load time <= 1.3x the baseline, peak resident memory <= 3x the skin size.

#include <gcrypt.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/companion_file.h"
#include "base/crypto.h"
#include "base/text.h"
#include "ui/component_stream.h"
#include "ui/skin_classes.h"
#include "ui/skin_data.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;
constexpr std::size_t kPictureSize = kMiB;  // a large backdrop picture

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Peak resident set of this process in KiB (Linux), 0 when unknown.
long peakResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

struct XorShift {
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  std::uint8_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return std::uint8_t(state >> 32);
  }
};

// A main window with one image per picture; the pictures carry a PNG signature and noise, which
// deflate cannot shrink, like the real compressed pictures of a skin.
base::Bytes makeStream(std::size_t mib) {
  ui::ComponentTree tree;
  tree.root.className = "TMainForm";
  tree.root.objectName = "MainForm";
  tree.root.properties.push_back({"Width", ui::Value::integerValue(977)});
  tree.root.properties.push_back({"Height", ui::Value::integerValue(656)});
  XorShift rng;
  const std::size_t pictures = std::max<std::size_t>(1, mib * kMiB / kPictureSize);
  for (std::size_t i = 0; i < pictures; ++i) {
    base::Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png.resize(kPictureSize);
    for (std::size_t k = 8; k < png.size(); ++k) png[k] = rng.next();
    ui::ObjectNode image;
    image.className = "TuImage";
    image.objectName = "Image" + std::to_string(i);
    image.properties.push_back({"Left", ui::Value::integerValue(std::int64_t(i % 10))});
    image.properties.push_back(
        {"Picture.Data", ui::Value::binary(ui::encodePicture(ui::PictureFormat::Png, png))});
    tree.root.children.push_back(std::move(image));
  }
  auto stream = ui::writeComponentStream(tree);
  if (!stream) {
    std::cerr << "cannot write the component stream: " << stream.error() << "\n";
    std::exit(1);
  }
  return std::move(stream).value();
}

bool makeCompanion(const fs::path& path, std::size_t mib, std::size_t& skinSize,
                   std::size_t& streamSize) {
  const base::Bytes stream = makeStream(mib);
  streamSize = stream.size();
  const base::Bytes skin = ui::encodeSkinData(stream);
  skinSize = skin.size();
  core::TExecutableStructure record;
  record.sTitle = "bench";
  record.sGameId = "1001";
  record.appid = 1001;
  base::Bytes file;
  std::string error;
  if (!core::writeCompanionFile(record, core::RecordLayout::current, skin, {}, {}, file, error)) {
    std::cerr << error << "\n";
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  return bool(out);
}

// The launcher's path: record, skin bytes, both layers, tree.
int childFull(const std::string& path) {
  const auto start = Clock::now();
  core::CompanionFile companion(path);
  core::TExecutableStructure record;
  if (companion.LoadExeInfo(record) != core::CompanionStatus::ok) return 1;
  base::Bytes skin;
  if (companion.readSkinData(record, skin) != core::CompanionStatus::ok) return 1;
  ui::SkinDataResult decoded = ui::decodeSkinData(skin);
  if (!decoded.ok()) {
    std::cerr << decoded.error << "\n";
    return 1;
  }
  ui::ReadOptions options;
  options.requireRegisteredClasses = true;
  auto tree = ui::readComponentStream(std::move(decoded.stream), options);
  if (!tree) {
    std::cerr << tree.error() << "\n";
    return 1;
  }
  const double secs = seconds(Clock::now() - start);
  std::cout << secs << " " << peakResidentKib() << " " << tree.value().root.children.size() << "\n";
  return 0;
}

// Bare Blowfish-CBC over the whole blocks of the body and one inflate of the result. The final
// partial block is left out, so the inflate misses the last bytes of its checksum; that costs
// nothing measurable and the baseline needs no correct ending.
int childBaseline(const std::string& path, std::size_t skinSize, std::size_t streamSize) {
  base::Bytes skin(skinSize);
  {
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(skin.data()), std::streamsize(skin.size()));
    if (!in) return 1;
  }
  base::ensureCryptoReady();
  const base::Bytes phrase = base::utf16LeBytes(base::utf8ToUtf16(ui::kSkinPassPhrase));
  const auto key = base::sha1(phrase);

  const auto start = Clock::now();
  gcry_cipher_hd_t h = nullptr;
  if (gcry_cipher_open(&h, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_CBC, 0) != 0) return 1;
  gcry_cipher_setkey(h, key.data(), key.size());
  gcry_cipher_setiv(h, skin.data(), 8);
  const std::size_t body = (skin.size() - 8) / 8 * 8;
  base::Bytes plain(body);
  gcry_cipher_decrypt(h, plain.data(), body, skin.data() + 8, body);
  gcry_cipher_close(h);

  base::Bytes out(streamSize);
  z_stream z{};
  inflateInit(&z);
  z.next_in = plain.data();
  z.avail_in = uInt(plain.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  inflate(&z, Z_FINISH);
  const std::size_t produced = out.size() - z.avail_out;
  inflateEnd(&z);
  const double secs = seconds(Clock::now() - start);
  std::cout << secs << " " << peakResidentKib() << " " << produced << "\n";
  return 0;
}

struct ChildResult {
  double seconds = 0;
  long peakKib = 0;
};

std::optional<ChildResult> runChild(const std::string& self, const std::string& args,
                                    const fs::path& outFile) {
  const std::string cmd = "\"" + self + "\" " + args + " > \"" + outFile.string() + "\"";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  std::ifstream in(outFile);
  ChildResult r;
  if (!(in >> r.seconds >> r.peakKib)) return std::nullopt;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 50;
  int runs = 3;
  std::string child, file;
  std::size_t skinSize = 0, streamSize = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--mib") mib = std::size_t(std::stoul(value()));
    else if (a == "--runs") runs = std::stoi(value());
    else if (a == "--child") child = value();
    else if (a == "--file") file = value();
    else if (a == "--skin-size") skinSize = std::size_t(std::stoull(value()));
    else if (a == "--stream-size") streamSize = std::size_t(std::stoull(value()));
    else {
      std::cerr << "usage: skin_load_bench [--mib N] [--runs N]\n";
      return 2;
    }
  }
  if (child == "full") return childFull(file);
  if (child == "baseline") return childBaseline(file, skinSize, streamSize);

  const fs::path dir = fs::temp_directory_path() / ("skin_load_bench_" + std::to_string(std::rand()));
  fs::create_directories(dir);
  const fs::path companion = dir / "Login.dat";
  std::cout << "making a companion file with " << mib << " MiB of pictures...\n";
  if (!makeCompanion(companion, mib, skinSize, streamSize)) return 1;
  std::cout << "skin data " << skinSize << " bytes, component stream " << streamSize << " bytes\n";

  const std::string self = argv[0];
  const std::string common = "--file \"" + companion.string() + "\" --skin-size " +
                             std::to_string(skinSize) + " --stream-size " + std::to_string(streamSize);
  std::optional<ChildResult> best, baseline;
  for (int r = 0; r < runs; ++r) {
    auto f = runChild(self, "--child full " + common, dir / "full.txt");
    auto b = runChild(self, "--child baseline " + common, dir / "baseline.txt");
    if (!f || !b) {
      std::cerr << "a measurement failed\n";
      fs::remove_all(dir);
      return 1;
    }
    if (!best || f->seconds < best->seconds) best = f;
    if (!baseline || b->seconds < baseline->seconds) baseline = b;
  }
  fs::remove_all(dir);

  const double ratio = best->seconds / baseline->seconds;
  const double memory = double(best->peakKib) * 1024.0 / double(skinSize);
  std::printf("load to component tree: %.3f s (best of %d)\n", best->seconds, runs);
  std::printf("baseline Blowfish-CBC + inflate: %.3f s\n", baseline->seconds);
  std::printf("time ratio: %.2f (goal <= 1.30) %s\n", ratio, ratio <= 1.3 ? "ok" : "MISSED");
  std::printf("peak resident memory of the load: %.1f MiB = %.2fx the skin size (goal <= 3.00) %s\n",
              double(best->peakKib) / 1024.0, memory, memory <= 3.0 ? "ok" : "MISSED");
  return ratio <= 1.3 && memory <= 3.0 ? 0 : 1;
}
