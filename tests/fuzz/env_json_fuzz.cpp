// The operator tool decodes environment files and saved-account stores that strangers send
// in: whatever JSON they hold (deep, broken, full of control characters), decoding must end
// with a result or an error line, never a crash, and nothing raw must reach the terminal.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "base/text_coding.h"
#include "core/env_file.h"
#include "pack_lib.h"

namespace {

bool terminalSafe(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = std::uint8_t(s[i]);
    if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F) return false;
    if (b == 0xC2 && i + 1 < s.size() && std::uint8_t(s[i + 1]) <= 0x9F) return false;
  }
  return true;
}

void check(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = pack::run(args, out, err);
  if (code != 0 && code != 1) std::abort();
  if (!terminalSafe(out.str()) || !terminalSafe(err.str())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  static const std::string path =
      (std::filesystem::temp_directory_path() /
       ("env_json_fuzz_" + std::to_string(std::random_device{}()) + ".json"))
          .string();
  {
    const base::Bytes env = core::EncipherEnvironment(text);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(env.data()), std::streamsize(env.size()));
  }
  check({"decode-env", path});
  // A store cannot carry a text ending in NUL (the cipher refuses it), so there is no such
  // store to decode.
  if (text.empty() || text.back() != '\0')
    check({"decode-pams", base::DesEncryptHex(text, base::kSavedAccountKey)});
  return 0;
}
