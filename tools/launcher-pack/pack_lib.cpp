#include "pack_lib.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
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

// What an embedded file may inflate to when extracted; zlib can expand a thousandfold, and an
// operator inspecting a stranger's file should not fill a disk by accident.
constexpr std::uint64_t kMaxExtractedSize = std::uint64_t(4) << 30;
constexpr std::size_t kCopyChunk = std::size_t(1) << 20;

// The record's fields in file order, by the names manifests and inspect output use.
struct FieldRef {
  const char* name;
  std::string TExecutableStructure::*text;
  std::int32_t TExecutableStructure::*integer;
  bool computed;
};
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
std::string fromPath(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

base::Bytes readFile(const std::string& pathUtf8, std::string_view what) {
  std::error_code ec;
  if (fs::is_directory(toPath(pathUtf8), ec))
    throw PackError(pathUtf8, std::string(what) + " is a directory, not a file");
  std::ifstream in(toPath(pathUtf8), std::ios::binary);
  if (!in) throw PackError(pathUtf8, std::string(what) + " is missing or cannot be read");
  base::Bytes bytes;
  std::array<char, 64 * 1024> buf;
  while (in) {
    in.read(buf.data(), std::streamsize(buf.size()));
    bytes.insert(bytes.end(), buf.data(), buf.data() + in.gcount());
  }
  if (in.bad()) throw PackError(pathUtf8, std::string(what) + " cannot be read");
  return bytes;
}

// Written beside the target and renamed into place, so a failed run never leaves half a file
// under the name the launcher looks for.
void writeFile(const std::string& pathUtf8, base::ByteView data) {
  const fs::path target = toPath(pathUtf8);
  fs::path temp = target;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw PackError(pathUtf8, "cannot be written");
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(temp, ec);
      throw PackError(pathUtf8, "cannot be written");
    }
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    throw PackError(pathUtf8, "cannot be written");
  }
}

bool startsWith(base::ByteView bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return std::uint8_t(a) == b; });
}

base::Bytes deflateBytes(base::ByteView data) {
  uLongf size = compressBound(uLong(data.size()));
  base::Bytes out(size);
  if (compress2(out.data(), &size, data.data(), uLong(data.size()), Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("deflate failed");
  out.resize(size);
  return out;
}

std::string resolve(const fs::path& base, const std::string& relativeUtf8) {
  const fs::path p = toPath(relativeUtf8);
  return fromPath(p.is_absolute() ? p : base / p);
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

std::string jsonTypeName(const Json& v) { return v.type_name(); }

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
  const bool fits = v.is_number_unsigned()
                        ? v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int32_t>::max())
                        : v.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                              v.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
  if (!fits) throw PackError(manifest, key + ": integer outside the 32-bit range");
  return std::int32_t(v.get<std::int64_t>());
}

base::Bytes loadSkin(const std::string& skinPath) {
  const base::Bytes bytes = readFile(skinPath, "skin");
  if (startsWith(bytes, "TPF0")) {
    // An already compiled stream gets the same checks the compiler applies to a source.
    auto tree = ui::readComponentStreamCopy(bytes);
    if (!tree) throw PackError(skinPath, tree.error());
    const ui::Status valid = ui::validateSkinTree(tree.value().root);
    if (!valid) throw PackError(skinPath, valid.error());
    return bytes;
  }
  auto compiled = ui::compileSkinSource(skinPath);
  if (!compiled) throw PackError("", compiled.error());
  return std::move(compiled).value();
}

core::EmbeddedFileData readEntry(const Json& entry, std::size_t index, const fs::path& base,
                                 const std::string& manifest) {
  const std::string label = "files[" + std::to_string(index) + "]";
  if (!entry.is_object()) throw PackError(manifest, label + ": must be an object");
  std::optional<std::string> source;
  core::EmbeddedFileData file;
  std::optional<std::string> name;
  for (const auto& [key, value] : entry.items()) {
    const std::string where = label + "." + key;
    if (key == "source") source = requireString(value, manifest, where);
    else if (key == "directory") file.header.directory = requireString(value, manifest, where);
    else if (key == "name") name = requireString(value, manifest, where);
    else if (key == "compressed") file.header.compressed = requireBool(value, manifest, where);
    else if (key == "overwrite") file.header.overwrite = requireBool(value, manifest, where);
    else throw PackError(manifest, where + ": unknown key");
  }
  if (!source) throw PackError(manifest, label + ".source: missing");
  const std::string path = resolve(base, *source);
  file.header.fileName = name ? *name : fromPath(toPath(*source).filename());
  // Checked here so the message can point at the entry.
  base::Bytes ignored;
  std::string error;
  if (!file.header.serialize(ignored, error)) throw PackError(manifest, label + "." + error);
  file.data = readFile(path, "embedded file");
  if (file.header.compressed) file.data = deflateBytes(file.data);
  return file;
}

Json recordJson(const TExecutableStructure& r) {
  Json j = Json::object();
  for (const auto& f : kFields) {
    if (f.text) j[f.name] = r.*f.text;
    else j[f.name] = r.*f.integer;
  }
  return j;
}

const char* layoutName(core::RecordLayout layout) {
  return layout == core::RecordLayout::old ? "old" : "current";
}

std::string dumpJson(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace); }

// A companion file's record, checked for plausibility: the launcher itself trusts anything, but
// the tool must tell an operator when a file is not a companion file at all.
struct OpenedCompanion {
  TExecutableStructure record;
  core::RecordLayout layout = core::RecordLayout::current;
};

OpenedCompanion openCompanion(core::CompanionSource& source, const std::string& file) {
  OpenedCompanion c;
  const core::CompanionStatus status = core::loadExeInfo(source, c.record, c.layout);
  if (status == core::CompanionStatus::tooShort)
    throw PackError(file, "not a companion file: shorter than the " +
                              std::to_string(core::kRecordTail) + "-byte record at its end");
  if (status != core::CompanionStatus::ok) throw PackError(file, "cannot be read");
  const std::int64_t tail = std::int64_t(c.layout == core::RecordLayout::old ? core::kOldRecordTail
                                                                             : core::kRecordTail);
  const std::int64_t recordStart = source.size() - tail;
  const std::int64_t skin = c.record.SkinDataSize;
  const std::int64_t extra = c.record.ExtraDataSize;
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
  ui::SkinDataResult decoded = ui::decodeSkinData(outer);
  if (!decoded.ok()) throw PackError(file, "skin data: " + decoded.error);
  return std::move(decoded.stream);
}

std::size_t countObjects(const ui::ObjectNode& node) {
  std::size_t n = 1;
  for (const auto& child : node.children) n += countObjects(child);
  return n;
}

// Copies (inflating when asked) one entry's data into a file. Returns a problem, if any.
std::optional<std::string> extractEntry(core::CompanionSource& source,
                                        const core::EmbeddedEntry& entry, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return "cannot be written";
  base::Bytes in(std::min<std::size_t>(kCopyChunk, entry.header.dataSize));
  std::int64_t offset = entry.dataOffset;
  std::uint64_t left = entry.header.dataSize;

  z_stream z{};
  const bool inflating = entry.header.compressed;
  if (inflating && inflateInit(&z) != Z_OK) return "zlib cannot be initialised";
  struct InflateEnd {
    z_stream* z;
    ~InflateEnd() {
      if (z) inflateEnd(z);
    }
  } guard{inflating ? &z : nullptr};

  base::Bytes buf(inflating ? kCopyChunk : 0);
  std::uint64_t written = 0;
  int rc = Z_OK;
  while (left > 0 && rc != Z_STREAM_END) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(left, in.size()));
    if (!source.readAt(offset, std::span(in.data(), n))) return "data cannot be read";
    offset += std::int64_t(n);
    left -= n;
    if (!inflating) {
      out.write(reinterpret_cast<const char*>(in.data()), std::streamsize(n));
      continue;
    }
    z.next_in = in.data();
    z.avail_in = uInt(n);
    do {
      z.next_out = buf.data();
      z.avail_out = uInt(buf.size());
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        return std::string("broken zlib stream: ") + (z.msg ? z.msg : "invalid data");
      const std::size_t produced = buf.size() - z.avail_out;
      written += produced;
      if (written > kMaxExtractedSize) return "inflates to more than 4 GiB";
      out.write(reinterpret_cast<const char*>(buf.data()), std::streamsize(produced));
    } while (rc == Z_OK && z.avail_out == 0);
  }
  if (inflating && rc != Z_STREAM_END) return "truncated zlib stream";
  out.close();
  if (!out) return "cannot be written";
  return std::nullopt;
}

// Windows forbids these in names; ':' would also open an alternate data stream.
bool forbiddenNameChar(char c) {
  return std::uint8_t(c) < 32 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
}

std::string cleanComponent(std::string_view part) {
  std::string s;
  for (char c : part) s += forbiddenNameChar(c) ? '_' : c;
  // Windows ignores trailing dots and blanks, so "..", "." and "a." would not be what they seem.
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
  if (s.empty()) return s;
  std::string stem = base::toUpperAscii(s.substr(0, s.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  static const std::string_view kReserved[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  bool reserved = std::find(std::begin(kReserved), std::end(kReserved), stem) != std::end(kReserved);
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' &&
      stem[3] <= '9')
    reserved = true;
  if (reserved) s.insert(s.begin(), '_');
  return s;
}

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
  bool skinTree = false;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Args parseArgs(const std::vector<std::string>& args, std::size_t first,
               std::initializer_list<std::string_view> allowed) {
  Args a;
  auto allows = [&](std::string_view o) {
    return std::find(allowed.begin(), allowed.end(), o) != allowed.end();
  };
  for (std::size_t i = first; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s.size() > 1 && s[0] == '-') {
      if (!allows(s)) throw UsageError("unknown option " + s);
      if (s == "--skin-tree") {
        a.skinTree = true;
        continue;
      }
      if (i + 1 >= args.size()) throw UsageError(s + " needs a value");
      (s == "-o" ? a.output : a.extractDir) = args[++i];
    } else {
      a.positional.push_back(s);
    }
  }
  return a;
}

void requirePositionals(const Args& a, std::size_t n, const std::string& what) {
  if (a.positional.size() != n) throw UsageError(what);
}

int cmdBuild(const Args& a, std::ostream& out) {
  requirePositionals(a, 1, "build needs one manifest: build <manifest.json> -o <file.dat>");
  if (!a.output) throw UsageError("build needs -o <file.dat>");
  const PackInput input = readManifest(a.positional[0]);
  const base::Bytes bytes = buildCompanion(input, a.positional[0]);
  std::error_code ec;
  const fs::path outPath = toPath(*a.output);
  if (outPath.has_parent_path()) fs::create_directories(outPath.parent_path(), ec);
  writeFile(*a.output, bytes);
  out << *a.output << ": " << bytes.size() << " bytes, " << layoutName(input.layout)
      << " layout, " << input.files.size() << " embedded files\n";
  return 0;
}

int cmdInspect(const Args& a, std::ostream& out, std::ostream& err) {
  requirePositionals(a, 1, "inspect needs one file: inspect <file.dat> [--extract <dir>] [--skin-tree]");
  const std::string& file = a.positional[0];
  core::FileCompanionSource source;
  if (!source.open(file)) throw PackError(file, "is missing or cannot be read");
  const OpenedCompanion c = openCompanion(source, file);
  std::vector<std::string> problems;

  Json j = Json::object();
  j["file"] = file;
  j["size"] = source.size();
  j["layout"] = layoutName(c.layout);
  j["record"] = recordJson(c.record);

  std::optional<ui::ComponentTree> tree;
  Json skin = Json::object();
  skin["offset"] = 0;
  skin["size"] = c.record.SkinDataSize;
  try {
    auto read = ui::readComponentStream(skinStreamOf(source, c, file));
    if (!read) throw PackError(file, "skin data: " + read.error());
    tree = std::move(read).value();
    skin["root"] = tree->root.objectNameUtf8() + ": " + tree->root.classNameUtf8();
    skin["objects"] = countObjects(tree->root);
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
  out << dumpJson(j) << "\n";
  if (a.skinTree && tree) out << "\n" << ui::renderSkinTree(*tree);

  if (a.extractDir) {
    const fs::path dir = toPath(*a.extractDir);
    std::error_code ec;
    fs::create_directories(dir, ec);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string rel = safeRelativePath(entries[i].header.directory,
                                               entries[i].header.fileName, i);
      const fs::path target = dir / toPath(rel);
      if (auto problem = extractEntry(source, entries[i], target))
        problems.push_back(fromPath(target) + ": " + *problem);
    }
  }
  for (const auto& p : problems) err << "launcher-pack: " << file << ": " << p << "\n";
  return problems.empty() ? 0 : 1;
}

int cmdSkin(const std::vector<std::string>& args, std::ostream& out) {
  if (args.size() < 2) throw UsageError("skin needs compile or decompile");
  const Args a = parseArgs(args, 2, {"-o"});
  if (!a.output) throw UsageError("skin " + args[1] + " needs -o");
  if (args[1] == "compile") {
    requirePositionals(a, 1, "skin compile <source.skin> -o <stream.bin>");
    const base::Bytes stream = loadSkin(a.positional[0]);
    writeFile(*a.output, stream);
    out << *a.output << ": " << stream.size() << " bytes\n";
    return 0;
  }
  if (args[1] == "decompile") {
    requirePositionals(a, 1, "skin decompile <stream.bin|file.dat> -o <dir>");
    const std::string& file = a.positional[0];
    base::Bytes bytes = readFile(file, "input");
    base::Bytes stream;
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

int cmdDecodeEnv(const Args& a, std::ostream& out) {
  requirePositionals(a, 1, "decode-env needs one file: decode-env <env.json>");
  const std::string& file = a.positional[0];
  const base::Bytes bytes = readFile(file, "environment file");
  const auto text = core::DecipherEnvironment(bytes);
  if (!text) throw PackError(file, "not an environment file (marker, length or padding do not check out)");
  try {
    out << dumpJson(Json::parse(*text)) << "\n";
  } catch (const Json::exception& e) {
    throw PackError(file, "deciphered text is not JSON: " + jsonProblem(e));
  }
  return 0;
}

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
  if (fs::is_regular_file(toPath(arg), ec)) {
    core::IniFile ini;
    if (ini.load(arg) != core::IniFile::LoadResult::Loaded) throw PackError(arg, "cannot be read");
    if (!ini.hasKey("UerID", "pams"))
      throw PackError(arg, "holds no saved accounts (no key \"pams\" in section \"UerID\")");
    hex = ini.readString("UerID", "pams", "");
  } else if (isHexText(arg)) {
    hex = arg;
    label = "pams value";
  } else {
    throw PackError(arg, "neither a settings file nor a hexadecimal text");
  }
  std::string plain;
  try {
    plain = base::DesDecryptHex(hex, base::kSavedAccountKey);
  } catch (const base::TextCodingError& e) {
    throw PackError(label, e.what());
  }
  const std::string utf8 = platform::ansiToUtf8(plain);
  try {
    out << dumpJson(Json::parse(utf8)) << "\n";
  } catch (const Json::exception& e) {
    // The launcher repairs such a store on its next read; show what it would start from.
    out << utf8 << "\n";
    throw PackError(label, "the saved-account text is not JSON (printed as it is): " + jsonProblem(e));
  }
  return 0;
}

}  // namespace

PackError::PackError(std::string file, std::string problem)
    : std::runtime_error(file.empty() ? problem : file + ": " + problem),
      m_file(std::move(file)),
      m_problem(std::move(problem)) {}

PackInput readManifest(const std::string& manifestPathUtf8) {
  const std::string& manifest = manifestPathUtf8;
  const base::Bytes text = readFile(manifest, "manifest");
  Json j;
  try {
    j = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    throw PackError(manifest, "malformed JSON: " + jsonProblem(e));
  }
  if (!j.is_object()) throw PackError(manifest, "the manifest must be a JSON object");
  const fs::path base = toPath(manifest).parent_path();

  PackInput input;
  std::optional<std::string> skin;
  std::optional<std::string> extra;
  const Json* files = nullptr;
  for (const auto& [key, value] : j.items()) {
    if (const FieldRef* f = findField(key)) {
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
  if (!input.record.serialize(input.layout, ignored, error)) throw PackError(manifest, error);
  if (!skin) throw PackError(manifest, "skin: missing (a skin source or a compiled stream)");
  if (files) {
    for (std::size_t i = 0; i < files->size(); ++i)
      input.files.push_back(readEntry((*files)[i], i, base, manifest));
  }
  if (extra) input.extra = readFile(resolve(base, *extra), "extra block");
  input.skinStream = loadSkin(resolve(base, *skin));
  return input;
}

base::Bytes buildCompanion(const PackInput& input, const std::string& manifestPathUtf8) {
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
  for (const auto& part : splitPath(directory)) {
    const std::string clean = cleanComponent(part);
    if (clean.empty()) continue;
    result += clean;
    result += '/';
  }
  const auto nameParts = splitPath(fileName);
  std::string name = nameParts.empty() ? std::string() : cleanComponent(nameParts.back());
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
command line exits with 2. See docs/launcher-pack.md for the manifest format.
)";
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    if (args.empty()) throw UsageError("no command (see --help)");
    const std::string& cmd = args[0];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
      out << usage();
      return 0;
    }
    if (cmd == "build") return cmdBuild(parseArgs(args, 1, {"-o"}), out);
    if (cmd == "inspect") return cmdInspect(parseArgs(args, 1, {"--extract", "--skin-tree"}), out, err);
    if (cmd == "skin") return cmdSkin(args, out);
    if (cmd == "decode-env") return cmdDecodeEnv(parseArgs(args, 1, {}), out);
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

}  // namespace pack
