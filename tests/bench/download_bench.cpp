// Downloading a large package on loopback with its MD5 checked: the launcher's download entry
// (which hashes the body while it writes it) against `curl -o` followed by `md5sum` on the same
// file, from nginx and from the demo backend. Our side runs in a fresh child process so its
// peak memory (VmHWM, from the kernel's accounting of the child) is the download's alone.
// Prints figures; not a test.
//
//   download_bench [--mib N] [--runs N] [--server nginx|backend|both] [--link MIB_PER_S]
//                  [--work DIR]
//
// Defaults: 1024 MiB, best of 2 runs, every server that is installed, and nginx once more
// sending at most 200 MiB/s (--link 0 leaves that out). Unlimited loopback makes both sides
// processor-bound, so hashing while writing can only win there with an idle core to spare; the
// limited link is what a player's network looks like, where the hash hides behind the wait for
// data. Goals: at least 1.3 times as fast as curl + md5sum, peak memory at most 32 MiB.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/file_md5.h"
#include "platform/factory.h"
#include "platform/http_client.h"
#include "update/download_engine.h"
#include "../support/demo_backend_process.h"
#include "../support/nginx_process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Incompressible bytes, so no layer can make the transfer cheaper than it is.
void writeSource(const fs::path& path, std::uint64_t mib) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block(kMiB / 8);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t i = 0; i < mib; ++i) {
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(kMiB));
  }
}

// The child: one download entry of url into path with the MD5 checked; exit status 0 when the
// file arrived whole and its MD5 matched.
int childDownload(const char* url, const char* path, const char* md5) {
  auto http = platform::makeHttpClient();
  auto files = platform::makeFiles();
  update::TDownLoadFile entry;
  entry.FUrl = url;
  entry.FFullName = path;
  entry.FFileName = fs::path(path).filename().string();
  entry.FFileType = update::TFileType::ftBase;  // a plain file: downloaded, not unpacked
  entry.FMD5 = md5;
  entry.DownLoad(*http, *files);
  if (!entry.DownFinish()) {
    std::fprintf(stderr, "our download failed: %s\n", entry.LastError().c_str());
    return 1;
  }
  return 0;
}

struct Run {
  double seconds = 0;
  double cpu = 0;  // user + system seconds of the processes that did the work
  long peakKiB = 0;
  bool ok = false;
};

double cpuSeconds(const rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Run runOurs(const std::string& self, const std::string& url, const fs::path& target,
            const std::string& md5) {
  fs::remove(target);
  Run run;
  const auto start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string path = target.string();
    ::execl(self.c_str(), self.c_str(), "--child", url.c_str(), path.c_str(), md5.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return run;
  run.seconds = seconds(start);
  run.cpu = cpuSeconds(usage);
  run.peakKiB = usage.ru_maxrss;  // KiB on Linux
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  fs::remove(target);
  return run;
}

Run runCurl(const std::string& url, const fs::path& target, const std::string& md5) {
  fs::remove(target);
  Run run;
  const std::string command = "curl -s -f -o '" + target.string() + "' '" + url +
                              "' && md5sum '" + target.string() + "' > '" + target.string() +
                              ".md5'";
  rusage before{}, after{};
  ::getrusage(RUSAGE_CHILDREN, &before);
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  run.seconds = seconds(start);
  ::getrusage(RUSAGE_CHILDREN, &after);
  run.cpu = cpuSeconds(after) - cpuSeconds(before);
  std::ifstream in(target.string() + ".md5");
  std::string sum;
  in >> sum;
  for (char& c : sum) c = char(std::toupper(static_cast<unsigned char>(c)));
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && sum == md5;
  fs::remove(target);
  fs::remove(target.string() + ".md5");
  return run;
}

bool compare(const char* server, const std::string& self, const std::string& url,
             const fs::path& work, const std::string& md5, int runs, std::uint64_t mib) {
  double ours = 1e9, theirs = 1e9, oursCpu = 1e9, theirsCpu = 1e9;
  long peak = 0;
  for (int i = 0; i < runs; ++i) {
    const Run a = runOurs(self, url, work / "ours.bin", md5);
    const Run b = runCurl(url, work / "curl.bin", md5);
    if (!a.ok || !b.ok) {
      std::fprintf(stderr, "%s: a download failed (ours %s, curl %s)\n", server,
                   a.ok ? "ok" : "failed", b.ok ? "ok" : "failed");
      return false;
    }
    ours = std::min(ours, a.seconds);
    theirs = std::min(theirs, b.seconds);
    oursCpu = std::min(oursCpu, a.cpu);
    theirsCpu = std::min(theirsCpu, b.cpu);
    peak = std::max(peak, a.peakKiB);
  }
  const double ratio = theirs / ours;
  const double peakMiB = double(peak) / 1024.0;
  std::printf("%-8s %llu MiB: ours %6.3f s (%4.0f MiB/s)   curl+md5sum %6.3f s   ratio %.2f "
              "(goal >= 1.30)%s\n",
              server, static_cast<unsigned long long>(mib), ours, double(mib) / ours, theirs,
              ratio, ratio >= 1.3 ? "" : "  BELOW GOAL");
  std::printf("%-8s processor time: ours %.3f s, curl+md5sum %.3f s\n", "", oursCpu, theirsCpu);
  std::printf("%-8s peak memory of our download %.1f MiB (goal <= 32)%s\n", "", peakMiB,
              peakMiB <= 32.0 ? "" : "  ABOVE GOAL");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
    return childDownload(argv[2], argv[3], argv[4]);
  }
  std::uint64_t mib = 1024;
  int runs = 2;
  std::string which = "both";
  int linkMiBs = 200;
  fs::path work;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--mib") mib = std::strtoull(argv[i + 1], nullptr, 10);
    else if (name == "--runs") runs = std::atoi(argv[i + 1]);
    else if (name == "--server") which = argv[i + 1];
    else if (name == "--work") work = argv[i + 1];
    else if (name == "--link") linkMiBs = std::atoi(argv[i + 1]);
  }
  if (std::system("command -v curl >/dev/null && command -v md5sum >/dev/null") != 0) {
    std::fprintf(stderr, "curl and md5sum are needed\n");
    return 1;
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const bool ownWork = work.empty();
  if (ownWork) work = fs::temp_directory_path() / ("download_bench_" + std::to_string(::getpid()));
  fs::create_directories(work / "tree" / "package");
  fs::create_directories(work / "nginx");
  const fs::path source = work / "tree" / "package" / "big.bin";

  std::printf("writing a %llu MiB package...\n", static_cast<unsigned long long>(mib));
  writeSource(source, mib);
  const std::string md5 = core::FileMd5(source.string()).value_or("");

  bool ok = true;
  auto http = platform::makeHttpClient();
  if (which != "backend") {
    const std::string program = testing_support::nginxProgram();
    if (program.empty()) {
      std::printf("nginx is not installed: skipped (scripts/setup.sh installs it)\n");
    } else {
      testing_support::NginxServer nginx(program, work / "nginx", work / "tree");
      if (nginx.waitReady(*http, "/package/")) {
        ok = compare("nginx", self, nginx.baseUrl() + "/package/big.bin", work, md5, runs, mib) &&
             ok;
      } else {
        std::fprintf(stderr, "nginx did not start\n");
        ok = false;
      }
    }
  }
  if (which != "backend" && linkMiBs > 0 && !testing_support::nginxProgram().empty()) {
    const std::string label = "link " + std::to_string(linkMiBs);
    testing_support::NginxServer nginx(testing_support::nginxProgram(), work / "nginx",
                                       work / "tree",
                                       "limit_rate " + std::to_string(linkMiBs) + "m;");
    if (nginx.waitReady(*http, "/package/")) {
      std::printf("nginx sending at most %d MiB/s:\n", linkMiBs);
      ok = compare(label.c_str(), self, nginx.baseUrl() + "/package/big.bin", work, md5, runs,
                   mib) &&
           ok;
    } else {
      std::fprintf(stderr, "nginx did not start\n");
      ok = false;
    }
  }
  if (which != "nginx") {
    if (!testing_support::DemoBackendProcess::available()) {
      std::printf("python3 with cryptography is missing: the demo backend is skipped\n");
    } else {
      testing_support::DemoBackendProcess backend(LAUNCHER_DEMO_DIR, (work / "tree").string());
      if (backend.baseUrl().empty()) {
        std::fprintf(stderr, "the demo backend did not start\n");
        ok = false;
      } else {
        ok = compare("backend", self, backend.baseUrl() + "/package/big.bin", work, md5, runs,
                     mib) &&
             ok;
      }
    }
  }
  std::error_code ec;
  if (ownWork) fs::remove_all(work, ec);
  else fs::remove(source, ec);
  return ok ? 0 : 1;
}
