// Unpacking speed of the launcher's ZIP reader against Info-ZIP unzip on the same archives: one
// of many small files in folders and one holding a single large file, both written by Info-ZIP
// zip. Prints figures; not a test.
//
//   unzip_bench [--files N] [--mib N] [--runs N] [--work DIR]
//
// Defaults: 10,000 files, 1024 MiB, best of 3 runs. The archives are built in a temporary
// folder that is removed at the end; with --work DIR they are built there once and reused.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "update/archive_extraction.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

struct XorShift {
  std::uint64_t state;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

// Text-like bytes that deflate to about a third, so inflating is real work.
void fillText(XorShift& rng, std::string& out, std::size_t size) {
  static const char* const kWords[] = {"update", "client", "server", "package", "launcher", "version",
                                       "member", "archive", "folder", "player", "token", "window",
                                       "texture", "sound", "map", "quest", "dragon", "sword"};
  out.clear();
  while (out.size() < size) {
    const std::uint64_t r = rng.next();
    out += kWords[r % 18];
    out += (r >> 8) % 7 == 0 ? '\n' : ' ';
    if ((r >> 16) % 5 == 0) out += std::to_string((r >> 24) % 100000);
  }
  out.resize(size);
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Tally {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

Tally tally(const fs::path& dir) {
  Tally t;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) {
      ++t.files;
      t.bytes += e.file_size();
    }
  }
  return t;
}

void makeSmallTree(const fs::path& root, int files) {
  XorShift rng{0x9E3779B97F4A7C15ull};
  std::string text;
  for (int i = 0; i < files; ++i) {
    const fs::path dir = root / ("dir" + std::to_string(i % 100));
    if (i < 100) fs::create_directories(dir);
    fillText(rng, text, 200 + rng.next() % 8000);
    std::ofstream(dir / ("file" + std::to_string(i) + ".txt"), std::ios::binary) << text;
  }
}

void makeLargeFile(const fs::path& path, std::uint64_t mib) {
  XorShift rng{0xD1B54A32D192ED03ull};
  std::ofstream out(path, std::ios::binary);
  std::string block;
  for (std::uint64_t i = 0; i < mib; ++i) {
    fillText(rng, block, kMiB);
    out.write(block.data(), std::streamsize(block.size()));
  }
}

// Best of `runs` for each tool, each run into a fresh folder; the order alternates so neither
// side always finds the page cache warmed by the other.
void compare(const char* title, const fs::path& archive, const fs::path& work, int runs) {
  const fs::path ours = work / "out-ours";
  const fs::path theirs = work / "out-unzip";
  double bestOurs = 1e30;
  double bestTheirs = 1e30;
  for (int r = 0; r < runs; ++r) {
    for (int side = 0; side < 2; ++side) {
      const bool oursNow = (side == 0) == (r % 2 == 0);
      const fs::path out = oursNow ? ours : theirs;
      fs::remove_all(out);
      run("sync");
      const auto start = Clock::now();
      if (oursNow) {
        const update::ExtractionResult result = update::extractArchive(archive.string(), out.string());
        if (!result.ok) {
          std::fprintf(stderr, "our extraction failed: %s\n", result.error.c_str());
          std::exit(1);
        }
      } else if (run("unzip -o -q '" + archive.string() + "' -d '" + out.string() + "'") != 0) {
        std::fprintf(stderr, "unzip failed\n");
        std::exit(1);
      }
      const double took = seconds(Clock::now() - start);
      (oursNow ? bestOurs : bestTheirs) = std::min(oursNow ? bestOurs : bestTheirs, took);
    }
  }
  const Tally a = tally(ours);
  const Tally b = tally(theirs);
  std::printf("%-26s ours %7.3f s   unzip %7.3f s   ratio %.2f (goal <= 1.00)%s\n", title, bestOurs,
              bestTheirs, bestOurs / bestTheirs,
              a.files == b.files && a.bytes == b.bytes ? "" : "   OUTPUT DIFFERS");
  std::printf("%-26s %llu files, %llu bytes unpacked, archive %llu bytes\n", "",
              static_cast<unsigned long long>(a.files), static_cast<unsigned long long>(a.bytes),
              static_cast<unsigned long long>(fs::file_size(archive)));
  fs::remove_all(ours);
  fs::remove_all(theirs);
}

}  // namespace

int main(int argc, char** argv) {
  int files = 10000;
  std::uint64_t mib = 1024;
  int runs = 3;
  std::string workArg;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--files") files = std::atoi(argv[i + 1]);
    else if (flag == "--mib") mib = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--runs") runs = std::atoi(argv[i + 1]);
    else if (flag == "--work") workArg = argv[i + 1];
  }
  if (run("command -v zip >/dev/null && command -v unzip >/dev/null") != 0) {
    std::fprintf(stderr, "zip and unzip are needed (scripts/setup.sh installs them)\n");
    return 1;
  }
  const bool keep = !workArg.empty();
  const fs::path work = keep ? fs::path(workArg) : fs::temp_directory_path() / ("unzip_bench_" + std::to_string(::getpid()));
  fs::create_directories(work);

  const fs::path small = work / "small.zip";
  const fs::path large = work / "large.zip";
  if (!fs::exists(small)) {
    std::printf("building %d small files...\n", files);
    fs::remove_all(work / "small");
    makeSmallTree(work / "small", files);
    if (run("cd '" + work.string() + "' && zip -q -r small.zip small") != 0) return 1;
    fs::remove_all(work / "small");
  }
  if (!fs::exists(large)) {
    std::printf("building one %llu MiB file...\n", static_cast<unsigned long long>(mib));
    makeLargeFile(work / "large.bin", mib);
    if (run("cd '" + work.string() + "' && zip -q large.zip large.bin") != 0) return 1;
    fs::remove(work / "large.bin");
  }

  compare(("small files (" + std::to_string(files) + ")").c_str(), small, work, runs);
  compare(("one file (" + std::to_string(mib) + " MiB)").c_str(), large, work, runs);

  if (!keep) fs::remove_all(work);
  return 0;
}
