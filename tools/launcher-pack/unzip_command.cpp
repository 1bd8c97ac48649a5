/*
 * Parses the unzip command line and runs the launcher's archive extraction under a total-size
 * limit, then reports the counts or the error. Options may appear in any order around the single
 * positional archive, and -d is required. Usage mistakes return 2, a failed extraction returns 1,
 * and success returns 0.
 */
#include "unzip_command.h"

#include <cstdint>
#include <optional>

#include "terminal_text.h"
#include "update/archive_extraction.h"

namespace pack {

namespace {

// The default limit is 1 GiB (1073741824 bytes).
constexpr std::uint64_t kDefaultMaxExtract = std::uint64_t(1) << 30;

// Bytes, or a number with K, M, G or T.
std::optional<std::uint64_t> parseByteCount(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // The check happens before multiplying, so value * 10 + 9 can never pass UINT64_MAX; a
    // 21-digit number returns nullopt.
    if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + std::uint64_t(text[i] - '0');
  }
  if (i == 0) return std::nullopt;
  int shift = 0;
  // At most one suffix letter may follow the digits. "512M" gives 512 << 20 = 536870912, while
  // "512MB" and "1.5G" are refused.
  if (i + 1 == text.size()) {
    switch (text[i]) {
      case 'K': case 'k': shift = 10; break;
      case 'M': case 'm': shift = 20; break;
      case 'G': case 'g': shift = 30; break;
      case 'T': case 't': shift = 40; break;
      default: return std::nullopt;
    }
  } else if (i != text.size()) {
    return std::nullopt;
  }
  // Refuses values whose shift would push bits past 64; for example, 16777216T does not fit.
  if (shift && value > (UINT64_MAX >> shift)) return std::nullopt;
  return value << shift;
}

int usageError(std::ostream& err, const std::string& why) {
  err << "launcher-pack unzip: " << terminalSafe(why)
      << "\nusage: launcher-pack unzip <archive.zip> -d <dir> [--max-extract <size>]\n";
  return 2;
}

}  // namespace

int runUnzip(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::optional<std::string> archive, dir;
  std::uint64_t maxExtract = kDefaultMaxExtract;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The following argument is always taken as the value, even when it starts with '-'.
    if (a == "-d" || a == "--max-extract") {
      if (i + 1 >= args.size()) return usageError(err, a + " needs a value");
      const std::string& value = args[++i];
      if (a == "-d") {
        dir = value;
      } else {
        const auto parsed = parseByteCount(value);
        // A zero size such as "0" or "0K" is refused as well.
        if (!parsed || *parsed == 0) return usageError(err, "--max-extract needs a size");
        maxExtract = *parsed;
      }
    } else if (!a.empty() && a[0] == '-') {
      return usageError(err, "unknown option " + a);
    } else if (archive) {
      return usageError(err, "one archive only");
    } else {
      archive = a;
    }
  }
  if (!archive || !dir) return usageError(err, "an archive and -d <dir> are needed");
  update::ExtractionOptions options;
  options.maxTotalBytes = maxExtract;
  const update::ExtractionResult result = update::extractArchive(*archive, *dir, options);
  if (!result.ok) {
    // The archive path and the error text are escaped because either may carry control characters
    // from outside input.
    err << "launcher-pack unzip: " << terminalSafe(*archive) << ": " << terminalSafe(result.error)
        << "\n";
    return 1;
  }
  out << result.files << " files, " << result.directories << " folders, " << result.bytes
      << " bytes unpacked into " << terminalSafe(*dir) << "\n";
  return 0;
}

}  // namespace pack
