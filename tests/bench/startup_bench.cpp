// Start-up of the launcher's portable part to a ready main window: the configuration record
// read from the companion file, the skin read, deciphered, inflated and built into controls,
// the application object created and wired. Reports the time and the share of it spent in
// deciphering and inflating the skin. Prints figures; not a test.
//
//   startup_bench [companion.dat] [--runs N]
//
// Without a path it uses the demo companion file of this build tree.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "application/client_app.h"
#include "application/main_form_wiring.h"
#include "core/companion_file.h"
#include "core/shared_state.h"
#include "platform/fakes.h"
#include "ui/headless/headless_backend.h"
#include "ui/main_form.h"
#include "ui/skin_data.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = LAUNCHER_DEMO_COMPANION;
  int runs = 50;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else path = arg;
  }

  std::vector<double> totals, decodes;
  std::size_t controls = 0, skinBytes = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    core::CompanionFile companion(path);
    core::TExecutableStructure record;
    if (companion.LoadExeInfo(record) != core::CompanionStatus::ok) {
      std::fprintf(stderr, "startup_bench: %s: not a readable companion file\n", path.c_str());
      return 1;
    }
    base::Bytes skin;
    if (companion.readSkinData(record, skin) != core::CompanionStatus::ok) {
      std::fprintf(stderr, "startup_bench: %s: unreadable skin data\n", path.c_str());
      return 1;
    }
    core::SharedState state;
    platform::ManualEventLoop loop;
    platform::FakeShell shell;
    ui::HeadlessBackend backend;
    ui::TMainForm form;
    form.ui = &backend;
    application::TuClientApp app(state, {loop, shell, backend});
    app.FMainForm = &form;
    if (!form.LoadFromSkinData(skin, true)) {
      std::fprintf(stderr, "startup_bench: %s: the skin did not load\n", path.c_str());
      return 1;
    }
    application::WireMainForm(form, app);
    app.Open();
    totals.push_back(msSince(start));
    controls = form.Components().size();
    skinBytes = skin.size();

    // The same skin bytes through the decipher and inflate layers alone.
    const auto decodeStart = Clock::now();
    const ui::SkinDataResult decoded = ui::decodeSkinData(skin);
    decodes.push_back(msSince(decodeStart));
    if (!decoded.ok()) return 1;
  }

  const double total = median(totals);
  const double decode = median(decodes);
  std::printf("startup: %s, skin %zu bytes, %zu controls, %d runs\n", path.c_str(), skinBytes,
              controls, runs);
  std::printf("startup: ready main window %.2f ms (median); decipher + inflate %.2f ms = %.0f%%\n",
              total, decode, total > 0 ? 100.0 * decode / total : 0.0);
  return 0;
}
