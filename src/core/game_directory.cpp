/*
 * Implements the path, version, registry and file-mask helpers of the start-up check, each
 * answering with a value instead of throwing. Paths are compared through normalisedPath. Versions
 * are split at dots and compared part by part through versionPart. Registry reads and writes go to
 * the local-machine root through platform::Registry and leave a trace line each. ListFiles filters
 * a folder's names with MatchesFileMask, and CopyFileReplacing copies through a fixed temporary
 * name beside the target.
 */
#include "core/game_directory.h"

#include <charconv>
#include <optional>

#include "base/text.h"
#include "base/trace.h"

namespace core {

namespace {

constexpr char kTraceSource[] = "game directory";

bool isDelimiter(char c) { return c == '\\' || c == '/'; }

// The part as a 32-bit decimal integer with an optional sign; -1 for anything else.
std::int64_t versionPart(std::string_view part) {
  std::string_view digits = part;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return -1;
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
    // Stops at INT32_MAX + 1 so that "-2147483648" still fits and longer digit runs cannot
    // overflow; the range check below then refuses the positive form.
    if (value > std::int64_t(INT32_MAX) + 1) return -1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return -1;
  return value;
}

std::vector<std::string_view> splitDots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    // Every dot starts a new part, so "" gives one empty part and "1..2" gives three. The middle
    // part is empty and counts as -1 in versionPart.
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Blanks and control characters off both ends, as a stored path is read.
std::string trimmed(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return std::string(text);
}

std::optional<std::int32_t> decimalInt32(std::string_view text) {
  std::int32_t value = 0;
  // std::from_chars takes no leading '+', so it is dropped here first; a lone "+" leaves an empty
  // text and is refused below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string normalisedPath(std::string_view path) {
  // Lower-cased, with backslashes turned to slashes and trailing slashes dropped (a lone "/" is
  // kept): "C:\Games\" becomes "c:/games".
  std::string out = base::toLowerAscii(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

bool IsClassicClientDescription(std::string_view description) {
  for (std::string_view accepted : kClassicClientDescriptions)
    if (description == accepted) return true;
  return false;
}

std::string GameDirectoryValueName(std::int32_t appid) { return "Path" + std::to_string(appid); }

std::string DefaultGameDirectory(const std::string& launcherDir, std::int32_t appid) {
  return WithTrailingDelimiter(launcherDir) + "TamberClient" + std::to_string(appid) +
         platform::pathDelimiter();
}

std::string WithTrailingDelimiter(std::string path) {
  if (!path.empty() && !isDelimiter(path.back())) path += platform::pathDelimiter();
  return path;
}

std::string ParentDirectory(const std::string& dir) {
  std::size_t end = dir.size();
  while (end > 0 && isDelimiter(dir[end - 1])) --end;
  if (end == 0) return {};
  // "C:" is a drive, not a folder with a parent.
  if (end == 2 && dir[1] == ':') return {};
  // For "C:\Games\Tamber\", end stops before the last backslash and cut lands just after the one
  // before it, giving "C:\Games\". "Tamber\" has no delimiter left and gives empty.
  std::size_t cut = end;
  while (cut > 0 && !isDelimiter(dir[cut - 1])) --cut;
  if (cut == 0) return {};
  return dir.substr(0, cut);
}

bool SamePath(std::string_view a, std::string_view b) {
  return normalisedPath(a) == normalisedPath(b);
}

int CompareVersions(std::string_view a, std::string_view b) {
  const auto left = splitDots(a);
  const auto right = splitDots(b);
  // Parts are compared only when both versions have the same count. "1.10" against "1.9" gives 1
  // since 10 > 9, while "1.0" against "1.0.0" gives -2.
  if (left.size() != right.size()) return -2;
  for (std::size_t i = 0; i < left.size(); ++i) {
    const std::int64_t l = versionPart(left[i]);
    const std::int64_t r = versionPart(right[i]);
    if (l > r) return 1;
    if (l < r) return -1;
  }
  return 0;
}

bool IsClientDirectory(platform::Files& files, const std::string& dir, bool CocosClient) {
  const std::string d(1, platform::pathDelimiter());
  const std::string client = dir + (CocosClient ? "OrrinCoCos" : "OrrinTamber");
  const std::string marker = client + d + (CocosClient ? "dev" : "ui");
  // All three must hold: the client folder, its marker subfolder, and the crypto library file
  // directly inside the client folder.
  return files.directoryExists(client) && files.directoryExists(marker) &&
         files.fileExists(client + d + "libcrypto-1_1.dll");
}

std::string ReadFileDescription(platform::Files& files, const std::string& path) {
  const auto info = files.fileVersion(path);
  return info ? info->fileDescription : std::string();
}

std::string ReadFileVersion(platform::Files& files, const std::string& path) {
  const auto info = files.fileVersion(path);
  return info ? info->fileVersion : std::string();
}

std::string ReadMachineRegistry(platform::Registry& registry, int kind, const std::string& key,
                                const std::string& name) {
  std::string value;
  if (kind == kRegistryString) {
    if (auto text = registry.readString(platform::RegistryRoot::LocalMachine, key, name))
      value = trimmed(*text);
  } else if (kind == kRegistryInteger) {
    // Shown as signed 32-bit decimal, the same form WriteMachineRegistry accepts back.
    if (auto number = registry.readInteger(platform::RegistryRoot::LocalMachine, key, name))
      value = std::to_string(static_cast<std::int32_t>(*number));
  }
  base::Trace(kTraceSource, "registry read " + key + "\\" + name + " = " + value);
  return value;
}

bool WriteMachineRegistry(platform::Registry& registry, int kind, const std::string& key,
                          const std::string& name, const std::string& value) {
  constexpr auto root = platform::RegistryRoot::LocalMachine;
  bool written = false;
  switch (kind) {
    case kRegistryString: written = registry.writeString(root, key, name, value); break;
    case kRegistryInteger:
      // A negative number is stored with the same 32 bits, so "-1" is written as 0xFFFFFFFF.
      if (const auto number = decimalInt32(value))
        written = registry.writeInteger(root, key, name, static_cast<std::uint32_t>(*number));
      break;
    case kRegistryBinary:
      // The text's bytes are written as they are, without a terminating zero.
      written = registry.writeBinary(
          root, key, name,
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(value.data()),
                                        value.size()));
      break;
    default: break;
  }
  // Logged whether or not the write succeeded, with " (failed)" appended on failure.
  base::Trace(kTraceSource, "registry write " + key + "\\" + name + " = " + value +
                                (written ? "" : " (failed)"));
  return written;
}

bool MatchesFileMask(std::string_view name, std::string_view mask) {
  // Greedy matching with one back-track point: the last '*' seen.
  std::size_t n = 0, m = 0;
  std::size_t starMask = std::string_view::npos, starName = 0;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && (mask[m] == '?' || lower(mask[m]) == lower(name[n]))) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  // Trailing stars were skipped above because they match the empty rest of the name, so "abc"
  // matches "abc**".
  return m == mask.size();
}

std::vector<std::string> ListFiles(platform::Files& files, const std::string& dir,
                                   std::string_view mask) {
  std::vector<std::string> paths;
  const auto names = files.listFiles(dir);
  // A folder that cannot be listed yields an empty list, the same as a folder with no matches.
  if (!names) return paths;
  const std::string folder = WithTrailingDelimiter(dir);
  for (const std::string& name : *names)
    if (MatchesFileMask(name, mask)) paths.push_back(folder + name);
  return paths;
}

bool CopyFileReplacing(platform::Files& files, const std::string& source,
                       const std::string& target) {
  // Checked first so that the copy never writes over its own source.
  if (SamePath(source, target)) return true;
  // One fixed name per target: a temporary left behind by a crash is simply overwritten.
  const std::string temporary = target + ".copy.tmp";
  if (files.copyFile(source, temporary, true) && files.moveFile(temporary, target)) return true;
  // Removes a partial temporary so it is not left beside the target.
  files.deleteFile(temporary);
  base::Trace(kTraceSource, "copy failed: " + source + " -> " + target);
  return false;
}

}  // namespace core
