/*
 * Keeps registry values in one JSON document per root. Every call takes the mutex and loads and
 * parses the whole document, because nothing is cached between calls. It then looks up the key
 * path as a single top-level member and the value name inside it. A write sets one value and
 * writes the whole document back through writeFileAtomically. An unreadable document is first
 * moved aside to "<name>.bad".
 */
#include "platform/file_registry.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/text.h"

namespace platform {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Far above any real settings document; a larger file is treated as damaged, not loaded.
constexpr std::uintmax_t kMaxDocumentSize = 16u << 20;

// Going through std::u8string makes the bytes count as UTF-8, not as the system's narrow encoding.
fs::path pathFromUtf8(const std::string& utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// Only leading backslashes are dropped, so "\\Software\\Game" and "Software\\Game" name the same
// key. Inner separators stay, because the whole path is one member name, not nested objects.
std::string normalisedKey(const std::string& keyPath) {
  std::size_t start = 0;
  while (start < keyPath.size() && keyPath[start] == '\\') ++start;
  return keyPath.substr(start);
}

bool sameName(const std::string& a, const std::string& b) {
  return base::equalsIgnoringAsciiCase(a, b);
}

// The member of object whose name matches name regardless of ASCII case, or null.
Json* findMember(Json& object, const std::string& name) {
  if (!object.is_object()) return nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (sameName(it.key(), name)) return &it.value();
  }
  return nullptr;
}

enum class Load { Missing, Loaded, Damaged };

// A file that does not exist is Missing. A check error, a size over 16 MiB (16,777,216 bytes), a
// failed open or read, unparsable text or a non-object top level is Damaged.
Load loadDocument(const fs::path& path, Json& out) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return ec ? Load::Damaged : Load::Missing;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kMaxDocumentSize) return Load::Damaged;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Load::Damaged;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return Load::Damaged;
  out = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (out.is_discarded() || !out.is_object()) return Load::Damaged;
  return Load::Loaded;
}

}  // namespace

FileRegistry::FileRegistry(std::string directoryUtf8) : m_directory(std::move(directoryUtf8)) {}

std::string FileRegistry::documentPath(RegistryRoot root) const {
  std::string path = m_directory;
  // A separator is added unless the directory already ends in one. An empty directory gives the
  // bare file name.
  if (!path.empty() && path.back() != pathDelimiter()) path += pathDelimiter();
  path += root == RegistryRoot::LocalMachine ? "HKEY_LOCAL_MACHINE.json" : "HKEY_CURRENT_USER.json";
  return path;
}

std::optional<FileRegistry::Json> FileRegistry::readValue(RegistryRoot root,
                                                         const std::string& keyPath,
                                                         const std::string& valueName) {
  std::lock_guard<std::mutex> lock(m_lock);
  Json document;
  // Missing and Damaged both read as absent; only a write moves a damaged document aside.
  if (loadDocument(pathFromUtf8(documentPath(root)), document) != Load::Loaded) return std::nullopt;
  Json* key = findMember(document, normalisedKey(keyPath));
  if (!key) return std::nullopt;
  const Json* value = findMember(*key, valueName);
  if (!value) return std::nullopt;
  return *value;
}

std::optional<std::string> FileRegistry::readString(RegistryRoot root, const std::string& keyPath,
                                                    const std::string& valueName) {
  const auto value = readValue(root, keyPath, valueName);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::uint32_t> FileRegistry::readInteger(RegistryRoot root,
                                                       const std::string& keyPath,
                                                       const std::string& valueName) {
  const auto value = readValue(root, keyPath, valueName);
  // Only what a 32-bit value can hold; a hand-edited negative or huge number is not one.
  if (!value || !value->is_number_unsigned()) return std::nullopt;
  const auto number = value->get<std::uint64_t>();
  if (number > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

std::optional<std::vector<std::uint8_t>> FileRegistry::readBinary(RegistryRoot root,
                                                                  const std::string& keyPath,
                                                                  const std::string& valueName) {
  const auto value = readValue(root, keyPath, valueName);
  // Only the "binary" member is read, and its name is matched exactly, unlike keys and value
  // names.
  if (!value || !value->is_object()) return std::nullopt;
  const auto hex = value->find("binary");
  if (hex == value->end() || !hex->is_string()) return std::nullopt;
  const std::string& text = hex->get_ref<const std::string&>();
  // Each byte takes two digits, so odd-length text cannot be decoded; empty text gives an empty
  // vector.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Either case decodes, and any other character rejects the whole value: "0aFF" gives 0x0A and
  // 0xFF (15 * 16 + 15 = 255).
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

bool FileRegistry::writeString(RegistryRoot root, const std::string& keyPath,
                               const std::string& valueName, const std::string& value) {
  return writeValue(root, keyPath, valueName, Json(value));
}

bool FileRegistry::writeInteger(RegistryRoot root, const std::string& keyPath,
                                const std::string& valueName, std::uint32_t value) {
  return writeValue(root, keyPath, valueName, Json(value));
}

bool FileRegistry::writeBinary(RegistryRoot root, const std::string& keyPath,
                               const std::string& valueName, std::span<const std::uint8_t> value) {
  Json object = Json::object();
  object["binary"] = base::hexLower(base::ByteView(value.data(), value.size()));
  return writeValue(root, keyPath, valueName, std::move(object));
}

bool FileRegistry::writeValue(RegistryRoot root, const std::string& keyPath,
                              const std::string& valueName, Json value) {
  std::lock_guard<std::mutex> lock(m_lock);
  const std::string target = documentPath(root);
  const fs::path targetPath = pathFromUtf8(target);
  std::error_code ec;
  // The directory is created on every write, and a failure stops the write before the document is
  // touched.
  fs::create_directories(pathFromUtf8(m_directory), ec);
  if (ec) return false;

  Json document = Json::object();
  switch (loadDocument(targetPath, document)) {
    case Load::Loaded: break;
    case Load::Missing: document = Json::object(); break;
    case Load::Damaged:
      // The unreadable document is moved to "<name>.bad" rather than overwritten; if that fails,
      // nothing is written.
      if (!replaceFile(target, target + ".bad")) return false;
      document = Json::object();
      break;
  }

  const std::string key = normalisedKey(keyPath);
  Json* keyObject = findMember(document, key);
  // A key member that is not an object is replaced by an empty one, losing what it held. A new key
  // takes the normalised spelling.
  if (!keyObject || !keyObject->is_object()) {
    if (keyObject) {
      *keyObject = Json::object();
    } else {
      keyObject = &(document[key] = Json::object());
    }
  }
  // An existing value keeps the spelling already in the file, so "Volume" written over "volume"
  // stays "volume".
  if (Json* existing = findMember(*keyObject, valueName)) {
    *existing = std::move(value);
  } else {
    (*keyObject)[valueName] = std::move(value);
  }

  // Invalid UTF-8 in a value must not make the whole document unwritable.
  const std::string text = document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  // The whole document is written in one replacement: two-space indent, non-ASCII kept as UTF-8
  // rather than escaped, and a closing newline.
  return writeFileAtomically(
      target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace platform
