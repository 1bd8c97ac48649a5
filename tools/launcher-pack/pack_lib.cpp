#include "pack_lib.h"

#include "terminal_text.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <cstdio>
#include <ostream>

#include "base/text_coding.h"
#include "core/env_file.h"
#include "core/ini_file.h"
#include "base/text.h"
#include "platform/code_page.h"
#include "ui/component_stream.h"
#include "ui/skin_classes.h"
#include "ui/skin_data.h"
#include "ui/skin_source.h"

namespace pack {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using base::Bytes;
using base::ByteView;
using core::TExecutableStructure;

// One mebibyte: the most extractEntry reads from the source per step, and also the size of its
// inflate output buffer.
constexpr std::size_t kCopyChunk = std::size_t(1) << 20;

// The record's fields in file order, by the names manifests and inspect output use.
struct FieldRef {
  // The key used in manifests and in inspect's record JSON.
  const char* name;
  // Member pointer for a text field, null for integer fields; each kFields entry sets exactly one
  // of text and integer.
  std::string TExecutableStructure::*text;
  std::int32_t TExecutableStructure::*integer;
  // Set for SkinDataSize and ExtraDataSize only; readManifest refuses a manifest key whose entry
  // has this set.
  bool computed;
};
// recordJson writes the fields in this order, and ordered_json keeps it, so inspect prints them in
// this order too.
const FieldRef kFields[] = {
    {"sReserved", &TExecutableStructure::sReserved, nullptr, false},
    {"sTitle", &TExecutableStructure::sTitle, nullptr, false},
    {"ServerListURL", &TExecutableStructure::ServerListURL, nullptr, false},
    {"ServerListURL2", &TExecutableStructure::ServerListURL2, nullptr, false},
    {"ServerListURL3", &TExecutableStructure::ServerListURL3, nullptr, false},
    {"SkinDataSize", nullptr, &TExecutableStructure::SkinDataSize, true},
    {"ExtraDataSize", nullptr, &TExecutableStructure::ExtraDataSize, true},
    {"sAppName", &TExecutableStructure::sAppName, nullptr, false},
    {"sHomePage", &TExecutableStructure::sHomePage, nullptr, false},
    {"sConfigAddress", &TExecutableStructure::sConfigAddress, nullptr, false},
    {"sGameAddress", &TExecutableStructure::sGameAddress, nullptr, false},
    {"sAppKey", &TExecutableStructure::sAppKey, nullptr, false},
    {"Promoter", nullptr, &TExecutableStructure::Promoter, false},
    {"appid", nullptr, &TExecutableStructure::appid, false},
    {"sGameId", &TExecutableStructure::sGameId, nullptr, false},
    {"sHotUpdateURL", &TExecutableStructure::sHotUpdateURL, nullptr, false},
    {"sSdkAppKey", &TExecutableStructure::sSdkAppKey, nullptr, false},
    {"sSdkAppId", &TExecutableStructure::sSdkAppId, nullptr, false},
    {"sSdkChannel", &TExecutableStructure::sSdkChannel, nullptr, false},
};

// A linear search by exact, case-sensitive name; nullptr tells readManifest to try layout, skin,
// extra and files next.
const FieldRef* findField(std::string_view name) {
  for (const auto& f : kFields)
    if (name == f.name) return &f;
  return nullptr;
}

// Paths are UTF-8 everywhere in the tool; std::filesystem would read a plain std::string in the
// ANSI code page on Windows.
fs::path toPath(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}
// The inverse of toPath: the path's UTF-8 form is copied byte for byte back into a std::string.
std::string fromPath(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// Picks the largest whole unit: 1073741824 gives "1 GiB", 1610612736 is not a whole GiB but gives
// "1536 MiB", and 1000 stays "1000 bytes".
std::string sizeText(std::uint64_t bytes) {
  if (bytes >= (std::uint64_t(1) << 30) && bytes % (std::uint64_t(1) << 30) == 0)
    return std::to_string(bytes >> 30) + " GiB";
  if (bytes >= (std::uint64_t(1) << 20) && bytes % (std::uint64_t(1) << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string jsonProblem(const std::exception& e) {
  std::string what = e.what();
  if (!what.empty() && what.front() == '[') {
    const auto end = what.find("] ");
    if (end != std::string::npos) what.erase(0, end + 2);
  }
  return what;
}

// Reads to the end rather than trusting the size the file system gives: a device or a pipe
// (/dev/zero) has none and never ends, so the cap is checked as the data arrives.
base::Bytes readFile(const std::string& pathUtf8, std::string_view what, std::uint64_t maxSize) {
  std::error_code ec;
  // A directory is refused by name, so the message says directory rather than some read failure.
  if (fs::is_directory(toPath(pathUtf8), ec))
    throw PackError(pathUtf8, std::string(what) + " is a directory, not a file");
  std::ifstream in(toPath(pathUtf8), std::ios::binary);
  if (!in) throw PackError(pathUtf8, std::string(what) + " is missing or cannot be read");
  // Built only when a limit is actually crossed, so the message with sizeText(maxSize) in it is
  // not assembled otherwise.
  const auto tooLarge = [&] {
    return PackError(pathUtf8, std::string(what) + " is larger than " + sizeText(maxSize) +
                                   ", more than any real one");
  };
  base::Bytes bytes;
  // Only a regular file has a size worth using; anything else counts as 0 and is sized as it is
  // read.
  const std::uintmax_t expected =
      fs::is_regular_file(toPath(pathUtf8), ec) ? fs::file_size(toPath(pathUtf8), ec) : 0;
  // An early refusal: a 5 GiB regular file against a 1 GiB cap fails before a byte is read.
  if (!ec && expected > maxSize) throw tooLarge();
  // Reserving the stated size avoids regrowth for ordinary files; the loop below still enforces
  // the cap however far the file grows.
  if (!ec) bytes.reserve(std::size_t(expected));
  std::array<char, 64 * 1024> buf;
  while (in) {
    // The last read sets eof with a partial gcount, and those bytes are still appended before the
    // loop ends.
    in.read(buf.data(), std::streamsize(buf.size()));
    // Checked before appending, so bytes never exceeds maxSize: with a 1 MiB cap, an endless
    // /dev/zero fails on its seventeenth 64 KiB block.
    if (bytes.size() + std::uint64_t(in.gcount()) > maxSize) throw tooLarge();
    bytes.insert(bytes.end(), buf.data(), buf.data() + in.gcount());
  }
  // End of file sets failbit, not badbit, so only a real read error reaches this.
  if (in.bad()) throw PackError(pathUtf8, std::string(what) + " cannot be read");
  return bytes;
}

// The parser itself is iterative; refusing deep input here keeps the tree it builds, and the
// recursion that prints and destroys it, bounded.
struct ParsedJson {
  // Holds a value only for a complete parse within kMaxJsonDepth; it stays empty on a syntax error
  // or on deep input.
  std::optional<Json> json;
  bool tooDeep = false;
  std::string problem;  // what the parser objected to, when it did
};

ParsedJson tryParseJson(std::string_view text) {
  ParsedJson parsed;
  try {
    // The callback sees each parse event with its depth; returning false makes nlohmann drop that
    // value, and the flag records that this happened.
    Json j = Json::parse(text.begin(), text.end(), [&](int depth, Json::parse_event_t, Json&) {
      if (depth <= kMaxJsonDepth) return true;
      parsed.tooDeep = true;
      return false;
    });
    // A pruned tree is never handed out: deep input yields no json at all.
    if (!parsed.tooDeep) parsed.json = std::move(j);
  } catch (const Json::exception& e) {
    parsed.problem = jsonProblem(e);
  }
  return parsed;
}

std::string tooDeepProblem() {
  return "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

// `what` introduces a syntax error ("malformed JSON: ...").
Json parseJson(std::string_view text, const std::string& file, const std::string& what) {
  // Depth is tested before syntax, because json is empty in both cases and only the flag tells
  // them apart.
  ParsedJson parsed = tryParseJson(text);
  if (parsed.tooDeep) throw PackError(file, tooDeepProblem());
  if (!parsed.json) throw PackError(file, what + ": " + parsed.problem);
  return std::move(*parsed.json);
}

// Written beside the target and renamed into place, so a failed run never leaves half a file
// under the name the launcher looks for.
void writeFile(const std::string& pathUtf8, base::ByteView data) {
  const fs::path target = toPath(pathUtf8);
  fs::path temp = target;
  // The temporary name is the target plus ".tmp", e.g. out/client.dat.tmp; a leftover from an
  // earlier run is truncated by the open below.
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw PackError(pathUtf8, "cannot be written");
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    // close() flushes, so checking the stream after it also catches a failed final write, such as
    // one to a full disk.
    out.close();
    if (!out) {
      std::error_code ec;
      // The half-written temporary is removed before reporting; removal errors are ignored because
      // the write has already failed.
      fs::remove(temp, ec);
      throw PackError(pathUtf8, "cannot be written");
    }
  }
  std::error_code ec;
  // The rename is the only step that touches the target name.
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    throw PackError(pathUtf8, "cannot be written");
  }
}

// Compares the leading bytes with prefix as unsigned values; input shorter than the prefix never
// matches, so an empty file is not a "TPF0" stream.
bool startsWith(base::ByteView bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return std::uint8_t(a) == b; });
}

base::Bytes deflateBytes(base::ByteView data) {
  // compressBound gives the worst-case size, so one compress2 call has room; size then shrinks to
  // the real length. compress2 writes the zlib-wrapped form that inflateInit in extractEntry reads
  // back.
  uLongf size = compressBound(uLong(data.size()));
  base::Bytes out(size);
  if (compress2(out.data(), &size, data.data(), uLong(data.size()), Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("deflate failed");
  out.resize(size);
  return out;
}

// An absolute path is kept as given, and a relative one is joined to base: "skin/main.skin" beside
// /work/m.json gives /work/skin/main.skin.
std::string resolve(const fs::path& base, const std::string& relativeUtf8) {
  const fs::path p = toPath(relativeUtf8);
  return fromPath(p.is_absolute() ? p : base / p);
}

std::string jsonTypeName(const Json& v) { return v.type_name(); }

// Returns a reference into the Json value, so it lives only as long as the parsed manifest;
// callers copy it into optionals or record fields.
const std::string& requireString(const Json& v, const std::string& manifest,
                                 const std::string& key) {
  if (!v.is_string())
    throw PackError(manifest, key + ": must be a text, not " + jsonTypeName(v));
  return v.get_ref<const std::string&>();
}

bool requireBool(const Json& v, const std::string& manifest, const std::string& key) {
  if (!v.is_boolean()) throw PackError(manifest, key + ": must be true or false, not " + jsonTypeName(v));
  return v.get<bool>();
}

std::int32_t requireInt32(const Json& v, const std::string& manifest, const std::string& key) {
  if (!v.is_number_integer())
    throw PackError(manifest, key + ": must be an integer, not " + jsonTypeName(v));
  // nlohmann stores non-negative integers as unsigned, so each kind gets its own range test:
  // 4294967295 fails as unsigned, while -2147483648 passes as signed.
  const bool fits = v.is_number_unsigned()
                        ? v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int32_t>::max())
                        : v.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                              v.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
  if (!fits) throw PackError(manifest, key + ": integer outside the 32-bit range");
  // Reading as int64 is exact here because fits has already limited the value to the int32 range.
  return std::int32_t(v.get<std::int64_t>());
}

// Warnings name the skin file; the caller prints them and carries on.
base::Bytes loadSkin(const std::string& skinPath, const Limits& limits,
                     std::vector<std::string>& warnings) {
  const base::Bytes bytes = readFile(skinPath, "skin", limits.maxInputSize);
  // The "TPF0" signature marks an already compiled component stream; anything else is treated as
  // skin source.
  if (startsWith(bytes, "TPF0")) {
    // An already compiled stream gets the same checks the compiler applies to a source.
    auto tree = ui::readComponentStreamCopy(bytes);
    if (!tree) throw PackError(skinPath, tree.error());
    std::vector<std::string> skipped;
    // skipped collects properties the validator passes over; they become warnings, while a real
    // error stops the pack.
    const ui::Status valid = ui::validateSkinTree(tree.value().root, &skipped);
    if (!valid) throw PackError(skinPath, valid.error());
    for (auto& w : skipped) warnings.push_back(skinPath + ": warning: " + w);
    // The compiled stream is packed byte for byte as it was read, not re-encoded.
    return bytes;
  }
  // The compiler reads the source from skinPath itself, so the bytes read above served only to
  // detect the signature and enforce the cap.
  auto compiled = ui::compileSkinSource(skinPath);
  // An empty file name makes PackError's message the compiler's error alone.
  if (!compiled) throw PackError("", compiled.error());
  return std::move(compiled).value();
}

core::EmbeddedFileData readEntry(const Json& entry, std::size_t index, const fs::path& base,
                                 const std::string& manifest, const Limits& limits) {
  // Messages name the entry by its position, e.g. files[2].name.
  const std::string label = "files[" + std::to_string(index) + "]";
  if (!entry.is_object()) throw PackError(manifest, label + ": must be an object");
  std::optional<std::string> source;
  core::EmbeddedFileData file;
  std::optional<std::string> name;
  // Keys may come in any order; each is type-checked as it arrives, and any key other than the
  // five known ones stops the build.
  for (const auto& [key, value] : entry.items()) {
    const std::string where = label + "." + key;
    if (key == "source") source = requireString(value, manifest, where);
    else if (key == "directory") file.header.directory = requireString(value, manifest, where);
    else if (key == "name") name = requireString(value, manifest, where);
    else if (key == "compressed") file.header.compressed = requireBool(value, manifest, where);
    else if (key == "overwrite") file.header.overwrite = requireBool(value, manifest, where);
    else throw PackError(manifest, where + ": unknown key");
  }
  // Only source is required; directory, compressed and overwrite keep the header's defaults when
  // they are left out.
  if (!source) throw PackError(manifest, label + ".source: missing");
  const std::string path = resolve(base, *source);
  // Without a name, the stored name is source's last component, so "assets/logo.png" is stored as
  // "logo.png".
  file.header.fileName = name ? *name : fromPath(toPath(*source).filename());
  // Checked here so the message can point at the entry.
  base::Bytes ignored;
  std::string error;
  // Used here only to validate the header; the serialized bytes are thrown away, and the error is
  // appended after the label.
  if (!file.header.serialize(ignored, error)) throw PackError(manifest, label + "." + error);
  // The data is read only after the header has passed, so a bad name fails before a large read.
  file.data = readFile(path, "embedded file", limits.maxInputSize);
  // When compressed is true the data is stored deflated at best compression; extractEntry inflates
  // it back.
  if (file.header.compressed) file.data = deflateBytes(file.data);
  return file;
}

// Text fields become JSON strings and integer fields JSON numbers, under kFields names, so the
// keys match what a manifest accepts plus the two computed sizes.
Json recordJson(const TExecutableStructure& r) {
  Json j = Json::object();
  for (const auto& f : kFields) {
    if (f.text) j[f.name] = r.*f.text;
    else j[f.name] = r.*f.integer;
  }
  return j;
}

// Any layout other than old prints as current.
const char* layoutName(core::RecordLayout layout) {
  return layout == core::RecordLayout::old ? "old" : "current";
}

// Indents by two spaces; invalid UTF-8 in record or deciphered text is replaced instead of making
// dump throw.
std::string dumpJson(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace); }

// A companion file's record, checked for plausibility: the launcher itself trusts anything, but
// the tool must tell an operator when a file is not a companion file at all.
struct OpenedCompanion {
  TExecutableStructure record;
  // Set by loadExeInfo to the record layout the file ends with.
  core::RecordLayout layout = core::RecordLayout::current;
};

OpenedCompanion openCompanion(core::CompanionSource& source, const std::string& file) {
  OpenedCompanion c;
  const core::CompanionStatus status = core::loadExeInfo(source, c.record, c.layout);
  // tooShort gets its own message, so a small unrelated file is named as not a companion file
  // rather than as unreadable.
  if (status == core::CompanionStatus::tooShort)
    throw PackError(file, "not a companion file: shorter than the " +
                              std::to_string(core::kRecordTail) + "-byte record at its end");
  if (status != core::CompanionStatus::ok) throw PackError(file, "cannot be read");
  // The record fills the file's last tail bytes, and their number depends on the layout found.
  const std::int64_t tail = std::int64_t(c.layout == core::RecordLayout::old ? core::kOldRecordTail
                                                                             : core::kRecordTail);
  // The skin and extra data must both fit before the record; int64 keeps the sum of two int32
  // sizes from overflowing.
  const std::int64_t recordStart = source.size() - tail;
  const std::int64_t skin = c.record.SkinDataSize;
  const std::int64_t extra = c.record.ExtraDataSize;
  // For example, a record at 900 with skin 600 and extra 400 needs 1000 bytes and is refused;
  // negative sizes are refused too.
  if (skin < 0 || extra < 0 || skin + extra > recordStart)
    throw PackError(file, "not a companion file: its record does not decipher to sizes that fit "
                          "the file (skin " + std::to_string(skin) + ", extra " +
                              std::to_string(extra) + ", record at " + std::to_string(recordStart) + ")");
  return c;
}

base::Bytes skinStreamOf(core::CompanionSource& source, const OpenedCompanion& c,
                   const std::string& file) {
  base::Bytes outer;
  const core::CompanionStatus status = core::readSkinData(source, c.record, outer);
  if (status != core::CompanionStatus::ok)
    throw PackError(file, std::string("skin data: ") + core::describe(status));
  // The stored block is a wrapping that decodeSkinData removes, leaving the component stream that
  // loadSkin produces and that buildCompanion wraps with encodeSkinData.
  ui::SkinDataResult decoded = ui::decodeSkinData(outer);
  if (!decoded.ok()) throw PackError(file, "skin data: " + decoded.error);
  return std::move(decoded.stream);
}

// Counts the node itself plus every descendant, so a root with two leaf children gives 3.
std::size_t countObjects(const ui::ObjectNode& node) {
  std::size_t n = 1;
  for (const auto& child : node.children) n += countObjects(child);
  return n;
}

// What one extraction run may still write; shared by its entries, so many entries of a
// modest size cannot add up to a full disk either.
struct ExtractBudget {
  // The total bytes one run may write, from --max-extract or from Limits::extractTotal.
  std::uint64_t limit = 0;
  // Only completed entries add to this; failed entries count for nothing.
  std::uint64_t used = 0;
};

std::string budgetProblem(const ExtractBudget& budget) {
  return "extraction stopped: the embedded files would take more than " + sizeText(budget.limit) +
         " (the limit of one run; --max-extract raises it)";
}

// A name beside the target that no other file has: created exclusively where the C library
// can; on Windows the random part and the check before opening stand in for it.
std::optional<fs::path> createTemporaryBeside(const fs::path& target, std::ofstream& out) {
  // Seeded once per process from random_device and then shared by every later call.
  static std::mt19937_64 random{std::random_device{}()};
  // Sixteen tries at a fresh name; when all of them fail, the caller reports that the target
  // cannot be written.
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[32];
    // The suffix is a dot, 16 hex digits of the random value and ".part", e.g. client.dll.<16 hex
    // digits>.part.
    std::snprintf(suffix, sizeof suffix, ".%016llx.part",
                  static_cast<unsigned long long>(random()));
    fs::path temp = target;
    temp += suffix;
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link with this name counts as taken
    // and is never opened through.
    if (fs::exists(fs::symlink_status(temp, ec))) continue;
#ifdef _WIN32
    // The CRT of a Windows build fails wide-path opens that ask for exclusive creation.
    out.open(temp, std::ios::binary | std::ios::out);
#else
    out.open(temp, std::ios::binary | std::ios::out | std::ios::__noreplace);
#endif
    // The fail state is cleared so that the next open on the same ofstream can succeed.
    if (out) return temp;
    out.clear();
  }
  return std::nullopt;
}

// Copies (inflating when asked) one entry's data to a temporary file beside the target, checks
// that the data is whole, and only then renames it into place: a damaged or oversized entry
// leaves the target as it was and no temporary behind. Returns a problem, if any.
std::optional<std::string> extractEntry(core::CompanionSource& source,
                                        const core::EmbeddedEntry& entry, const fs::path& target,
                                        ExtractBudget& budget) {
  // For a compressed entry, dataSize is the deflated length, so its output size becomes known only
  // as it is produced.
  const bool inflating = entry.header.compressed;
  const std::uint64_t left0 = entry.header.dataSize;
  // A stored entry writes exactly dataSize bytes, so it is checked before anything is created:
  // with 10 MiB left, a 12 MiB stored entry is refused at once.
  if (!inflating && left0 > budget.limit - budget.used) return budgetProblem(budget);

  std::error_code ec;
  // Errors are ignored here; a missing folder then shows up when the temporary cannot be opened.
  fs::create_directories(target.parent_path(), ec);
  std::ofstream out;
  const std::optional<fs::path> temp = createTemporaryBeside(target, out);
  if (!temp) return "cannot be written";
  // Until path is cleared after the rename, every return below closes the stream and deletes the
  // temporary, so no .part file is left behind.
  struct TempGuard {
    const fs::path* path;
    std::ofstream* out;
    ~TempGuard() {
      if (!path) return;
      out->close();
      std::error_code ignored;
      fs::remove(*path, ignored);
    }
  } tempGuard{&*temp, &out};

  z_stream z{};
  // InflateEnd frees zlib's state on every way out, but only when inflateInit has been called.
  if (inflating && inflateInit(&z) != Z_OK) return "zlib cannot be initialised";
  struct InflateEnd {
    z_stream* z;
    ~InflateEnd() {
      if (z) inflateEnd(z);
    }
  } guard{inflating ? &z : nullptr};

  // The read buffer is capped at kCopyChunk and at the entry's size; an empty entry gets no
  // buffer, and the loop below does not run.
  base::Bytes in(std::min<std::size_t>(kCopyChunk, entry.header.dataSize));
  // The output buffer exists only when inflating; stored data is written straight from the read
  // buffer.
  base::Bytes buf(inflating ? kCopyChunk : 0);
  std::int64_t offset = entry.dataOffset;
  std::uint64_t left = left0;
  std::uint64_t written = 0;
  int rc = Z_OK;
  // Stops when every stored byte has been read or zlib reports the end of its stream, whichever
  // comes first.
  while (left > 0 && rc != Z_STREAM_END) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(left, in.size()));
    // A short or failed read aborts the entry, and the guards remove the temporary.
    if (!source.readAt(offset, std::span(in.data(), n))) return "data cannot be read";
    offset += std::int64_t(n);
    left -= n;
    if (!inflating) {
      out.write(reinterpret_cast<const char*>(in.data()), std::streamsize(n));
      written += n;
      if (!out) return "cannot be written";
      continue;
    }
    z.next_in = in.data();
    z.avail_in = uInt(n);
    // One input chunk can inflate into many output buffers; the inner loop drains it while zlib
    // keeps filling the whole buffer without reaching the end.
    do {
      z.next_out = buf.data();
      z.avail_out = uInt(buf.size());
      rc = inflate(&z, Z_NO_FLUSH);
      // Z_BUF_ERROR means no progress was possible with the input so far and is not fatal; the
      // next outer pass brings more input.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        return std::string("broken zlib stream: ") + (z.msg ? z.msg : "invalid data");
      const std::size_t produced = buf.size() - z.avail_out;
      written += produced;
      // Checked after each buffer and before writing it: with 10 MiB left, an entry inflating to
      // 12 MiB stops once its total passes 10 MiB.
      if (written > budget.limit - budget.used) return budgetProblem(budget);
      out.write(reinterpret_cast<const char*>(buf.data()), std::streamsize(produced));
    } while (rc == Z_OK && z.avail_out == 0);
    if (!out) return "cannot be written";
  }
  // Running out of input before Z_STREAM_END means a cut-short stream; an inflated entry whose
  // dataSize is 0 also ends here.
  if (inflating && rc != Z_STREAM_END) return "truncated zlib stream";
  // Closing before the rename flushes the data, so a failed flush is reported while the target is
  // still untouched.
  out.close();
  if (!out) return "cannot be written";
  fs::rename(*temp, target, ec);
  if (ec) return "cannot be written: " + ec.message();
  // Clearing path disarms the guard, because the temporary is now the target.
  tempGuard.path = nullptr;
  budget.used += written;
  return std::nullopt;
}

// The key under which two targets are the same file on Windows, whose names ignore case.
std::string targetKey(const std::string& relativePath) { return base::toUpperAscii(relativePath); }

// relativePath, or the first of "name~2.ext", "name~3.ext" ... whose key is not taken yet.
std::string distinctTarget(const std::string& relativePath, const std::set<std::string>& taken) {
  if (!taken.count(targetKey(relativePath))) return relativePath;
  const std::size_t slash = relativePath.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // Only a dot inside the last component counts as an extension dot; a dot at the start of the
  // name or in a folder name counts as none.
  std::size_t dot = relativePath.rfind('.');
  if (dot == std::string::npos || dot <= nameStart) dot = relativePath.size();
  // For example, with dir/a.txt taken this gives dir/a~2.txt, then dir/a~3.txt, and dir/.profile
  // gives dir/.profile~2; A.TXT also blocks a.txt.
  for (std::size_t n = 2;; ++n) {
    std::string candidate = relativePath.substr(0, dot) + "~" + std::to_string(n) +
                            relativePath.substr(dot);
    if (!taken.count(targetKey(candidate))) return candidate;
  }
}

// Windows forbids these in names; ':' would also open an alternate data stream.
bool forbiddenNameChar(char c) {
  // Bytes below 32 and the seven listed characters count as forbidden; bytes from 128 up, as found
  // in UTF-8 names, pass.
  return std::uint8_t(c) < 32 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
}

// Each forbidden character becomes '_', so "a:b" becomes "a_b".
std::string cleanComponent(std::string_view part) {
  std::string s;
  for (char c : part) s += forbiddenNameChar(c) ? '_' : c;
  // Windows ignores trailing dots and blanks, so "..", "." and "a." would not be what they seem.
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
  // A part made only of dots or blanks, such as "..", ends up empty, and callers drop it.
  if (s.empty()) return s;
  // The device-name test looks at the upper-cased text before the first dot, with trailing blanks
  // removed: "con.txt" and "Com1 .log" both match.
  std::string stem = base::toUpperAscii(s.substr(0, s.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  static const std::string_view kReserved[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  bool reserved = std::find(std::begin(kReserved), std::end(kReserved), stem) != std::end(kReserved);
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' &&
      stem[3] <= '9')
    reserved = true;
  // A leading underscore turns a device name into an ordinary one, so "con.txt" is written as
  // "_con.txt".
  if (reserved) s.insert(s.begin(), '_');
  return s;
}

// Splits on both '/' and '\' and drops empty parts: "a//b\c/" gives a, b and c, and empty text
// gives nothing.
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (i > start) parts.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// The command line, split into positionals and the options each subcommand allows.
struct Args {
  std::vector<std::string> positional;
  std::optional<std::string> output;
  std::optional<std::string> extractDir;
  // Kept as text and parsed later by parseSize.
  std::optional<std::string> maxExtract;
  bool skinTree = false;
};

// A mistake in the command line itself; runCommand maps it to exit code 2, while PackError maps to
// 1.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Starts at args[first], after the command words; a lone "-" and any word not starting with '-' is
// a positional.
Args parseArgs(const std::vector<std::string>& args, std::size_t first,
               std::initializer_list<std::string_view> allowed) {
  Args a;
  auto allows = [&](std::string_view o) {
    return std::find(allowed.begin(), allowed.end(), o) != allowed.end();
  };
  for (std::size_t i = first; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s.size() > 1 && s[0] == '-') {
      // An option outside the command's allowed list is a usage error, so build rejects --extract,
      // for example.
      if (!allows(s)) throw UsageError("unknown option " + s);
      if (s == "--skin-tree") {
        a.skinTree = true;
        continue;
      }
      // Every allowed option except --skin-tree takes the next word as its value; with the lists
      // passed, any option other than -o and --extract is --max-extract. A repeated option keeps
      // its last value.
      if (i + 1 >= args.size()) throw UsageError(s + " needs a value");
      (s == "-o" ? a.output : s == "--extract" ? a.extractDir : a.maxExtract) = args[++i];
    } else {
      a.positional.push_back(s);
    }
  }
  return a;
}

void requirePositionals(const Args& a, std::size_t n, const std::string& what) {
  // The count must be exact, so an extra positional is an error just as a missing one is.
  if (a.positional.size() != n) throw UsageError(what);
}

void printWarnings(const std::vector<std::string>& warnings, std::ostream& err) {
  for (const auto& w : warnings) err << "launcher-pack: " << w << "\n";
}

int cmdBuild(const Args& a, std::ostream& out, std::ostream& err, const Limits& limits) {
  requirePositionals(a, 1, "build needs one manifest: build <manifest.json> -o <file.dat>");
  if (!a.output) throw UsageError("build needs -o <file.dat>");
  // The manifest and every file it names are read and checked before anything is written.
  const PackInput input = readManifest(a.positional[0], limits);
  const base::Bytes bytes = buildCompanion(input, a.positional[0]);
  // Warnings are printed only once the build has succeeded, so a failing build shows just its
  // error.
  printWarnings(input.warnings, err);
  std::error_code ec;
  const fs::path outPath = toPath(*a.output);
  // Missing output folders are created with errors ignored; writeFile reports any failure that
  // matters.
  if (outPath.has_parent_path()) fs::create_directories(outPath.parent_path(), ec);
  writeFile(*a.output, bytes);
  out << *a.output << ": " << bytes.size() << " bytes, " << layoutName(input.layout)
      << " layout, " << input.files.size() << " embedded files\n";
  return 0;
}

// A size given on the command line: bytes, or a number with K, M, G or T (powers of 1024).
std::uint64_t parseSize(const std::string& text, const std::string& option) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  // Overflow is tested before each digit: once value exceeds (max - 9) / 10, one more digit could
  // pass 2^64 - 1.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10)
      throw UsageError(option + " " + text + ": too large");
    value = value * 10 + std::uint64_t(text[i] - '0');
  }
  int shift = 0;
  // Exactly one character may follow the digits, as the unit: "512M" gives 512 << 20 = 536870912,
  // while "12KB" leaves two characters and is refused.
  if (i + 1 == text.size()) {
    switch (text[i]) {
      case 'K': case 'k': shift = 10; break;
      case 'M': case 'm': shift = 20; break;
      case 'G': case 'g': shift = 30; break;
      case 'T': case 't': shift = 40; break;
      default: shift = -1;
    }
    ++i;
  }
  if (i == 0 || i != text.size() || shift < 0)
    throw UsageError(option + " needs a size such as 4096, 512M or 8G, not " + text);
  // A value above max >> shift would lose its high bits when shifted, so it is refused.
  if (value > (std::numeric_limits<std::uint64_t>::max() >> shift))
    throw UsageError(option + " " + text + ": too large");
  return value << shift;
}

int cmdInspect(const Args& a, std::ostream& out, std::ostream& err, const Limits& limits) {
  requirePositionals(a, 1,
                     "inspect needs one file: inspect <file.dat> [--extract <dir> [--max-extract "
                     "<size>]] [--skin-tree]");
  if (a.maxExtract && !a.extractDir) throw UsageError("--max-extract goes with --extract");
  // Parsed here only to refuse a bad size before any output; it is parsed again when the budget is
  // made.
  if (a.maxExtract) parseSize(*a.maxExtract, "--max-extract");
  const std::string& file = a.positional[0];
  core::FileCompanionSource source;
  if (!source.open(file)) throw PackError(file, "is missing or cannot be read");
  // An implausible record stops inspect with exit 1 before any JSON is printed.
  const OpenedCompanion c = openCompanion(source, file);
  std::vector<std::string> problems;

  Json j = Json::object();
  j["file"] = file;
  j["size"] = source.size();
  j["layout"] = layoutName(c.layout);
  j["record"] = recordJson(c.record);

  std::optional<ui::ComponentTree> tree;
  Json skin = Json::object();
  // The skin block comes first in the data area, so its offset is 0, and the extra block follows
  // at SkinDataSize.
  skin["offset"] = 0;
  skin["size"] = c.record.SkinDataSize;
  // Skin problems are recorded rather than thrown: the rest of the report and any extraction still
  // run, and the exit code becomes 1.
  try {
    auto read = ui::readComponentStream(skinStreamOf(source, c, file));
    if (!read) throw PackError(file, "skin data: " + read.error());
    tree = std::move(read).value();
    skin["root"] = tree->root.objectNameUtf8() + ": " + tree->root.classNameUtf8();
    skin["objects"] = countObjects(tree->root);
    // A stream that reads but names unregistered classes is reported, and its tree is still kept
    // for --skin-tree.
    const ui::Status valid = ui::checkRegisteredClasses(tree->root);
    if (!valid) {
      skin["error"] = valid.error();
      problems.push_back("skin data: " + valid.error());
    }
  } catch (const PackError& e) {
    skin["error"] = e.problem();
    problems.push_back(e.problem());
  }
  j["skin"] = skin;
  j["extra"] = {{"offset", c.record.SkinDataSize}, {"size", c.record.ExtraDataSize}};

  std::vector<core::EmbeddedEntry> entries;
  // The JSON and the extraction both use this list, so a walk that fails partway still covers the
  // entries found before the failure.
  const core::CompanionStatus walked =
      core::walkEmbeddedFiles(source, c.record, c.layout, [&](const core::EmbeddedEntry& e, auto&) {
        entries.push_back(e);
        return true;
      });
  Json embedded = Json::array();
  for (const auto& e : entries) {
    embedded.push_back({{"directory", e.header.directory},
                        {"name", e.header.fileName},
                        {"compressed", e.header.compressed},
                        {"overwrite", e.header.overwrite},
                        {"size", e.header.dataSize},
                        {"offset", e.dataOffset}});
  }
  j["embedded"] = embedded;
  if (walked != core::CompanionStatus::ok) {
    j["embeddedError"] = core::describe(walked);
    problems.push_back(std::string("embedded files: ") + core::describe(walked));
  }
  // The JSON is printed before extraction starts, so it appears even when extraction runs into
  // problems.
  out << dumpJson(j) << "\n";
  if (a.skinTree && tree) out << "\n" << ui::renderSkinTree(*tree);

  if (a.extractDir) {
    const fs::path dir = toPath(*a.extractDir);
    std::error_code ec;
    fs::create_directories(dir, ec);
    // One budget covers the whole run: --max-extract when given, otherwise Limits::extractTotal.
    ExtractBudget budget{a.maxExtract ? parseSize(*a.maxExtract, "--max-extract") : limits.extractTotal};
    // Cleaning can make different names one ("a:b" and "a_b", "CON" and "_CON"); a file this
    // run wrote is never overwritten by a later entry.
    std::set<std::string> written;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // For example, directory "../sys" with name "con" gives "sys/_con", since ".." cleans to
      // nothing and is dropped.
      const std::string cleaned = safeRelativePath(entries[i].header.directory,
                                                   entries[i].header.fileName, i);
      // A path already written in this run gets a ~n suffix instead of replacing that file; a path
      // whose entry failed is not in written and can be used again.
      const std::string rel = distinctTarget(cleaned, written);
      const fs::path target = dir / toPath(rel);
      // A failing entry is reported and skipped, and the remaining entries still extract.
      if (auto problem = extractEntry(source, entries[i], target, budget)) {
        problems.push_back(fromPath(target) + ": " + *problem);
        continue;
      }
      written.insert(targetKey(rel));
      // A renamed entry is also recorded as a problem, so the run exits with 1.
      if (rel != cleaned)
        problems.push_back("embedded file " + std::to_string(i) + " (" + entries[i].header.fileName +
                           ") would overwrite " + fromPath(dir / toPath(cleaned)) +
                           ", written earlier in this run; written as " + fromPath(target) +
                           " instead");
    }
  }
  // Every problem goes to err, prefixed with the file name; any problem at all makes the exit code
  // 1.
  for (const auto& p : problems) err << "launcher-pack: " << file << ": " << p << "\n";
  return problems.empty() ? 0 : 1;
}

int cmdSkin(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const Limits& limits) {
  if (args.size() < 2) throw UsageError("skin needs compile or decompile");
  // args[1] is the subcommand, so options start at args[2].
  const Args a = parseArgs(args, 2, {"-o"});
  // -o is checked before the subcommand name, so "skin foo" without -o reports the missing -o
  // rather than the unknown command.
  if (!a.output) throw UsageError("skin " + args[1] + " needs -o");
  if (args[1] == "compile") {
    requirePositionals(a, 1, "skin compile <source.skin> -o <stream.bin>");
    std::vector<std::string> warnings;
    // A compiled stream given here is validated and then written back unchanged.
    const base::Bytes stream = loadSkin(a.positional[0], limits, warnings);
    printWarnings(warnings, err);
    writeFile(*a.output, stream);
    out << *a.output << ": " << stream.size() << " bytes\n";
    return 0;
  }
  if (args[1] == "decompile") {
    requirePositionals(a, 1, "skin decompile <stream.bin|file.dat> -o <dir>");
    const std::string& file = a.positional[0];
    base::Bytes bytes = readFile(file, "input", limits.maxInputSize);
    base::Bytes stream;
    // A raw stream is used as it is; any other input is treated as a companion file held in
    // memory, and its skin stream is taken out.
    if (startsWith(bytes, "TPF0")) {
      stream = std::move(bytes);
    } else {
      core::MemoryCompanionSource source(bytes);
      stream = skinStreamOf(source, openCompanion(source, file), file);
    }
    std::error_code ec;
    fs::create_directories(toPath(*a.output), ec);
    auto text = ui::decompileSkin(stream, *a.output);
    if (!text) throw PackError(file, text.error());
    const std::string sourcePath =
        fromPath(toPath(*a.output) / (toPath(file).stem().u8string() + u8".skin"));
    writeFile(sourcePath, base::asBytes(text.value()));
    out << sourcePath << "\n";
    return 0;
  }
  throw UsageError("unknown skin command " + args[1]);
}

int cmdDecodeEnv(const Args& a, std::ostream& out, const Limits& limits) {
  requirePositionals(a, 1, "decode-env needs one file: decode-env <env.json>");
  const std::string& file = a.positional[0];
  // Read under the text-input cap rather than the general one.
  const base::Bytes bytes = readFile(file, "environment file", limits.maxTextInputSize);
  const auto text = core::DecipherEnvironment(bytes);
  if (!text) throw PackError(file, "not an environment file (marker, length or padding do not check out)");
  // Control characters inside strings are escaped first, because JSON forbids them raw and the
  // parse would fail.
  out << dumpJson(
      parseJson(core::EscapeControlsInStrings(*text), file, "deciphered text is not JSON"))
      << "\n";
  return 0;
}

// Any non-empty run of hex digits in either case; odd lengths are left to DesDecryptHex.
bool isHexText(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

int cmdDecodePams(const Args& a, std::ostream& out) {
  requirePositionals(a, 1, "decode-pams needs a settings file or a hexadecimal text");
  const std::string& arg = a.positional[0];
  std::string hex;
  std::string label = arg;
  std::error_code ec;
  // An existing file takes precedence over the hex reading, so a file named "abc" is read as
  // settings.
  if (fs::is_regular_file(toPath(arg), ec)) {
    core::IniFile ini;
    if (ini.load(arg) != core::IniFile::LoadResult::Loaded) throw PackError(arg, "cannot be read");
    if (!ini.hasKey("UerID", "pams"))
      throw PackError(arg, "holds no saved accounts (no key \"pams\" in section \"UerID\")");
    hex = ini.readString("UerID", "pams", "");
  } else if (isHexText(arg)) {
    // The label changes so that messages about a typed-in value do not present it as a file name.
    hex = arg;
    label = "pams value";
  } else {
    throw PackError(arg, "neither a settings file nor a hexadecimal text");
  }
  std::string plain;
  try {
    // Decoding errors are rethrown as PackError, so they end with exit 1 and the label.
    plain = base::DesDecryptHex(hex, base::kSavedAccountKey);
  } catch (const base::TextCodingError& e) {
    throw PackError(label, e.what());
  }
  // The deciphered text is in the ANSI code page and is converted to UTF-8 before parsing.
  const std::string utf8 = platform::ansiToUtf8(plain);
  ParsedJson parsed = tryParseJson(utf8);
  if (parsed.tooDeep) throw PackError(label, tooDeepProblem());
  if (!parsed.json) {
    // The launcher repairs such a store on its next read; show what it would start from.
    out << utf8 << "\n";
    // The raw text goes to out first and the error to err afterwards, and the exit code is 1.
    throw PackError(label, "the saved-account text is not JSON (printed as it is): " + parsed.problem);
  }
  out << dumpJson(*parsed.json) << "\n";
  return 0;
}

}  // namespace

// what() carries "file: problem", or the problem alone when file is empty; the bare problem is
// also kept, so inspect can list it without the file.
PackError::PackError(std::string file, std::string problem)
    : std::runtime_error(file.empty() ? problem : file + ": " + problem),
      m_file(std::move(file)),
      m_problem(std::move(problem)) {}

PackInput readManifest(const std::string& manifestPathUtf8, const Limits& limits) {
  const std::string& manifest = manifestPathUtf8;
  const base::Bytes text = readFile(manifest, "manifest", limits.maxTextInputSize);
  const Json j = parseJson(base::toString(text), manifest, "malformed JSON");
  if (!j.is_object()) throw PackError(manifest, "the manifest must be a JSON object");
  // Relative paths in the manifest are resolved from the manifest's own folder, not from the
  // working directory.
  const fs::path base = toPath(manifest).parent_path();

  PackInput input;
  std::optional<std::string> skin;
  std::optional<std::string> extra;
  const Json* files = nullptr;
  for (const auto& [key, value] : j.items()) {
    if (const FieldRef* f = findField(key)) {
      // The computed sizes are refused even when the values given would be right.
      if (f->computed)
        throw PackError(manifest, key + ": computed from the skin and extra block; leave it out");
      if (f->text) input.record.*f->text = requireString(value, manifest, key);
      else input.record.*f->integer = requireInt32(value, manifest, key);
    } else if (key == "layout") {
      const std::string& layout = requireString(value, manifest, key);
      if (layout == "current") input.layout = core::RecordLayout::current;
      else if (layout == "old") input.layout = core::RecordLayout::old;
      else throw PackError(manifest, "layout: must be \"current\" or \"old\", not \"" + layout + "\"");
    } else if (key == "skin") {
      skin = requireString(value, manifest, key);
    } else if (key == "extra") {
      extra = requireString(value, manifest, key);
    } else if (key == "files") {
      if (!value.is_array()) throw PackError(manifest, "files: must be an array, not " + jsonTypeName(value));
      files = &value;
    } else {
      throw PackError(manifest, key + ": unknown key");
    }
  }
  // Text fields are checked before any file is read, so the cheap mistakes show first.
  base::Bytes ignored;
  std::string error;
  // Validated against the chosen layout; the bytes are discarded and only the error text is used.
  if (!input.record.serialize(input.layout, ignored, error)) throw PackError(manifest, error);
  if (!skin) throw PackError(manifest, "skin: missing (a skin source or a compiled stream)");
  // Embedded files are read before the extra block and the skin, each under limits.maxInputSize.
  if (files) {
    for (std::size_t i = 0; i < files->size(); ++i)
      input.files.push_back(readEntry((*files)[i], i, base, manifest, limits));
  }
  if (extra) input.extra = readFile(resolve(base, *extra), "extra block", limits.maxInputSize);
  // The skin is loaded last, and its warnings collect in input.warnings for cmdBuild to print.
  input.skinStream = loadSkin(resolve(base, *skin), limits, input.warnings);
  return input;
}

base::Bytes buildCompanion(const PackInput& input, const std::string& manifestPathUtf8) {
  // The skin stream is wrapped into its stored form first; skinStreamOf undoes this wrapping when
  // reading.
  const base::Bytes outer = ui::encodeSkinData(input.skinStream);
  base::Bytes out;
  std::string error;
  if (!core::writeCompanionFile(input.record, input.layout, outer, input.extra, input.files, out,
                                error))
    throw PackError(manifestPathUtf8, error);
  return out;
}

std::string safeRelativePath(std::string_view directory, std::string_view fileName,
                             std::size_t index) {
  std::string result;
  // Each directory part is cleaned; parts that clean to nothing are dropped, and the kept ones end
  // in '/'.
  for (const auto& part : splitPath(directory)) {
    const std::string clean = cleanComponent(part);
    if (clean.empty()) continue;
    result += clean;
    result += '/';
  }
  const auto nameParts = splitPath(fileName);
  // Only the last part of fileName is used, so a name containing slashes adds no folders:
  // "a/b.txt" gives "b.txt".
  std::string name = nameParts.empty() ? std::string() : cleanComponent(nameParts.back());
  // An empty or all-dot name falls back on the entry's index, e.g. entry-3.
  if (name.empty()) name = "entry-" + std::to_string(index);
  return result + name;
}

std::string usage() {
  return R"(launcher-pack: makes and checks the launcher's companion files

Usage:
  launcher-pack build <manifest.json> -o <file.dat>
      Packs the record, skin, extra block and embedded files a manifest names.
  launcher-pack inspect <file.dat> [--extract <dir>] [--skin-tree]
      Prints the record, layout, skin summary and embedded files as JSON; --skin-tree adds the
      skin as indented text, --extract writes the embedded files (inflated) into <dir>.
  launcher-pack skin compile <source.skin> -o <stream.bin>
      Compiles a skin source and its pictures into a component stream.
  launcher-pack skin decompile <stream.bin|file.dat> -o <dir>
      Writes the skin source and its pictures into <dir>.
  launcher-pack decode-env <env.json>
      Prints the JSON of a client environment file.
  launcher-pack decode-pams <settings.ini | hex>
      Prints the saved-account JSON of a settings file, or of a "pams" value given as text.
  launcher-pack --help

A problem with an input prints "launcher-pack: <file>: <problem>" and exits with 1; a wrong
command line exits with 2. A skin property the launcher skips prints
"launcher-pack: <file>: warning: <what>" and the skin is packed all the same.
See docs/launcher-pack.md for the manifest format.
)";
}

// main sends encipher-key, unzip and publish elsewhere before run is reached; every other first
// word arrives here.
static int runCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const Limits& limits) {
  try {
    if (args.empty()) throw UsageError("no command (see --help)");
    const std::string& cmd = args[0];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
      out << usage();
      return 0;
    }
    // Each command gets only its own options; skin parses its own because its subcommand comes
    // first.
    if (cmd == "build") return cmdBuild(parseArgs(args, 1, {"-o"}), out, err, limits);
    if (cmd == "inspect")
      return cmdInspect(parseArgs(args, 1, {"--extract", "--skin-tree", "--max-extract"}), out, err,
                        limits);
    if (cmd == "skin") return cmdSkin(args, out, err, limits);
    if (cmd == "decode-env") return cmdDecodeEnv(parseArgs(args, 1, {}), out, limits);
    if (cmd == "decode-pams") return cmdDecodePams(parseArgs(args, 1, {}), out);
    throw UsageError("unknown command " + cmd + " (see --help)");
  } catch (const UsageError& e) {
    err << "launcher-pack: " << e.what() << "\n";
    return 2;
  } catch (const PackError& e) {
    err << "launcher-pack: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    // Nothing above should get here; still one line and an exit code, never an abort.
    err << "launcher-pack: " << e.what() << "\n";
    return 1;
  }
}

int run(const std::vector<std::string>& args, std::ostream& rawOut, std::ostream& rawErr,
        const Limits& limits) {
  // Both wrappers sit over the caller's stream buffers for the whole command, so every line
  // written goes through them.
  TerminalSafeBuf outBuf(rawOut.rdbuf());
  TerminalSafeBuf errBuf(rawErr.rdbuf());
  std::ostream out(&outBuf);
  std::ostream err(&errBuf);
  const int code = runCommand(args, out, err, limits);
  // The flushes come before finish(), so everything written has reached each wrapper before it is
  // finished; the exit code is returned only after that.
  out.flush();
  err.flush();
  outBuf.finish();
  errBuf.finish();
  return code;
}

}  // namespace pack
