#include "core/ini_file.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/text.h"
#include "platform/code_page.h"
#include "platform/file_io.h"
#include "platform/services.h"

namespace core {

namespace {

constexpr std::size_t kNone = std::size_t(-1);

// The profile functions treat Ctrl-Z as a blank too: DOS editors ended files with it.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\x1a';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool sameName(std::string_view a, std::string_view b) { return base::equalsIgnoringAsciiCase(a, b); }

std::filesystem::path fsPath(const std::string& utf8) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// The line of s that starts at pos, without its '\n'; pos moves past the '\n'.
template <typename Char>
std::basic_string_view<Char> nextLine(std::basic_string_view<Char> s, std::size_t& pos) {
  if (pos >= s.size()) return {};
  std::size_t end = s.find(Char('\n'), pos);
  if (end == s.npos) end = s.size();
  const auto line = s.substr(pos, end - pos);
  pos = end + 1;
  return line;
}

template <typename Char>
std::basic_string_view<Char> dropCr(std::basic_string_view<Char> s) {
  if (!s.empty() && s.back() == Char('\r')) s.remove_suffix(1);
  return s;
}

// GetPrivateProfileInt reads the value into a 30-unit buffer and converts it like
// RtlUnicodeStringToInteger with base 0: no overflow check, the result wraps.
std::int32_t profileInteger(std::string_view s) {
  if (s.size() > 29) s = s.substr(0, 29);
  std::size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
  bool minus = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) minus = s[i++] == '-';
  std::uint32_t base = 10;
  if (i + 1 < s.size() && s[i] == '0') {
    if (s[i + 1] == 'x') base = 16;
    else if (s[i + 1] == 'o') base = 8;
    else if (s[i + 1] == 'b') base = 2;
    if (base != 10) i += 2;
  }
  std::uint32_t total = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    std::uint32_t digit;
    if (c >= '0' && c <= '9') digit = std::uint32_t(c - '0');
    else if (c >= 'a' && c <= 'z') digit = std::uint32_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'Z') digit = std::uint32_t(c - 'A' + 10);
    else break;
    if (digit >= base) break;
    total = total * base + digit;
  }
  if (minus) total = 0u - total;
  return static_cast<std::int32_t>(total);
}

// ASCII is the same in every ANSI code page; converting only the rest keeps big files fast.
bool isAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool hasLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos;
}

}  // namespace

void IniFile::addLine(std::string_view raw, std::string_view text, Compaction* compaction) {
  // The profile functions see each line as a C string.
  text = text.substr(0, text.find('\0'));
  const std::string_view t = trim(text);
  LineKind kind = LineKind::Other;
  std::string_view name, value;
  if (!t.empty() && t.front() == '[' && t.rfind(']') != t.npos) {
    kind = LineKind::Section;
    name = trim(t.substr(1, t.rfind(']') - 1));
  } else if (!t.empty() && t.front() != ';' && t.find('=') != t.npos) {
    name = trim(t.substr(0, t.find('=')));
    value = trim(t.substr(t.find('=') + 1));
    if (!name.empty()) kind = LineKind::Entry;
  }
  if (compaction) {
    // Readers see the first section of a name and the first entry of a key in it; nothing
    // else changes what they read.
    if (compaction->full || kind == LineKind::Other) return;
    if (kind == LineKind::Section) {
      compaction->section = base::toUpperAscii(name);
      compaction->sectionShadowed = !compaction->seen.insert(compaction->section).second;
      if (compaction->sectionShadowed) return;
    } else {
      if (compaction->sectionShadowed) return;
      const std::string id = compaction->section + '\n' + base::toUpperAscii(name);
      if (!compaction->seen.insert(id).second) return;
    }
    const std::size_t cost = raw.size() + lineEnd().size();
    if (compaction->kept + cost > compaction->budget) {
      compaction->full = true;
      return;
    }
    compaction->kept += cost;
  }
  if (kind == LineKind::Other && !m_lines.empty() && m_lines.back().kind == LineKind::Other &&
      !m_lines.back().dirty) {
    Line& run = m_lines.back();
    run.raw += lineEnd();
    run.raw += raw;
    run.blank = t.empty();
    return;
  }
  Line line;
  line.kind = kind;
  line.raw = std::string(raw);
  line.dirty = false;
  line.blank = t.empty();
  if (kind != LineKind::Other) line.name = std::string(name);
  if (kind == LineKind::Entry) line.value = std::string(value);
  m_lines.push_back(std::move(line));
}

IniFile IniFile::parse(base::ByteView bytes) { return parseBytes(bytes, nullptr); }

IniFile IniFile::parseBytes(base::ByteView bytes, Compaction* compaction) {
  IniFile ini;
  std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());

  if (all.size() >= 2 && all[0] == '\xFF' && all[1] == '\xFE') {
    ini.m_encoding = Encoding::Utf16LeBom;
    const std::string_view payload = all.substr(2);
    const std::u16string units = base::utf16FromLeBytes(base::asBytes(payload));
    const std::u16string_view view(units);
    for (std::size_t pos = 0; pos < view.size();) {
      const std::u16string_view line = dropCr(nextLine(view, pos));
      const std::size_t offset = std::size_t(line.data() - view.data()) * 2;
      ini.addLine(payload.substr(offset, line.size() * 2), base::utf16ToUtf8(line), compaction);
    }
    return ini;
  }

  std::string_view payload = all;
  if (all.size() >= 3 && all.substr(0, 3) == "\xEF\xBB\xBF") {
    ini.m_encoding = Encoding::Utf8Bom;
    payload = all.substr(3);
  }
  // UTF-8 goes through UTF-16 so that broken sequences become U+FFFD and every text that
  // leaves this class is valid UTF-8.
  const auto decode = [utf8 = ini.m_encoding == Encoding::Utf8Bom](std::string_view s) {
    if (isAscii(s)) return std::string(s);
    return utf8 ? base::utf16ToUtf8(base::utf8ToUtf16(s)) : platform::ansiToUtf8(s);
  };
  // Decoding the whole text in one call is much faster than line by line, and keeps the lines
  // apart unless a broken multi-byte sequence swallowed a line break; then each line is decoded
  // on its own.
  const std::string whole = decode(payload);
  const bool aligned = std::count(whole.begin(), whole.end(), '\n') ==
                       std::count(payload.begin(), payload.end(), '\n');
  std::size_t textPos = 0;
  for (std::size_t rawPos = 0; rawPos < payload.size();) {
    const std::string_view raw = nextLine(payload, rawPos);
    std::string own;
    std::string_view text;
    if (aligned) {
      text = nextLine(std::string_view(whole), textPos);
    } else {
      own = decode(raw);
      text = own;
    }
    ini.addLine(dropCr(raw), dropCr(text), compaction);
  }
  return ini;
}

IniFile::LoadResult IniFile::load(const std::string& path) {
  *this = IniFile();
  std::error_code ec;
  const auto status = std::filesystem::status(fsPath(path), ec);
  if (status.type() == std::filesystem::file_type::not_found) return LoadResult::Missing;

  platform::SharedReadFile file;
  if (!file.open(path)) return LoadResult::Unreadable;
  const std::int64_t size = file.size();
  if (size < 0) return LoadResult::Unreadable;

  // Read to the end rather than trusting the size: the file may change while we read it.
  base::Bytes data;
  data.reserve(std::size_t(std::min<std::uint64_t>(std::uint64_t(size), kMaxFileSize)));
  std::uint8_t chunk[64 * 1024];
  bool cut = false;
  for (;;) {
    const std::int64_t n = file.read(chunk);
    if (n < 0) return LoadResult::Unreadable;
    if (n == 0) break;
    const std::size_t take = std::min(std::size_t(n), kMaxScanSize - data.size());
    data.insert(data.end(), chunk, chunk + take);
    if (data.size() == kMaxScanSize) {
      cut = true;
      break;
    }
  }
  if (data.size() <= kMaxFileSize) {
    *this = parse(data);
    return LoadResult::Loaded;
  }
  // A line cut at the end of what was read would read as a wrong value.
  if (cut) {
    const auto lastBreak = std::find(data.rbegin(), data.rend(), std::uint8_t('\n'));
    data.erase(lastBreak.base(), data.end());
  }
  Compaction compaction;
  compaction.budget = kMaxFileSize / 2;
  *this = parseBytes(data, &compaction);
  return LoadResult::Loaded;
}

std::string_view IniFile::lineEnd() const {
  return m_encoding == Encoding::Utf16LeBom ? std::string_view("\r\0\n\0", 4) : "\r\n";
}

std::string IniFile::encodeText(std::string_view utf8) const {
  switch (m_encoding) {
    case Encoding::Ansi:
      return isAscii(utf8) ? std::string(utf8) : platform::utf8ToAnsi(utf8);
    case Encoding::Utf8Bom:
      return std::string(utf8);
    case Encoding::Utf16LeBom:
      return base::toString(base::utf16LeBytes(base::utf8ToUtf16(utf8)));
  }
  return std::string(utf8);
}

base::Bytes IniFile::serialize() const {
  std::string out;
  if (m_encoding == Encoding::Utf8Bom) out = "\xEF\xBB\xBF";
  if (m_encoding == Encoding::Utf16LeBom) out = "\xFF\xFE";
  const std::string_view end = lineEnd();
  for (const Line& line : m_lines) {
    if (!line.dirty) {
      out += line.raw;
    } else if (line.kind == LineKind::Section) {
      out += encodeText("[" + line.name + "]");
    } else if (line.kind == LineKind::Entry) {
      out += encodeText(line.name + "=" + line.value);
    }
    out += end;
  }
  return base::Bytes(out.begin(), out.end());
}

bool IniFile::save(const std::string& path) const {
  base::Bytes bytes = serialize();
  if (bytes.size() > kMaxFileSize) {
    // What the writer writes, the reader must read whole.
    Compaction compaction;
      compaction.budget = bytes.size();
    bytes = parseBytes(bytes, &compaction).serialize();
    if (bytes.size() > kMaxFileSize) return false;
  }
  return platform::writeFileAtomically(path, bytes);
}

std::size_t IniFile::findSection(std::string_view section) const {
  section = trim(section);
  if (section.empty()) return kNone;
  for (std::size_t i = 0; i < m_lines.size(); ++i)
    if (m_lines[i].kind == LineKind::Section && sameName(m_lines[i].name, section)) return i;
  return kNone;
}

std::size_t IniFile::sectionEnd(std::size_t header) const {
  std::size_t i = header + 1;
  while (i < m_lines.size() && m_lines[i].kind != LineKind::Section) ++i;
  return i;
}

std::size_t IniFile::findEntry(std::size_t header, std::string_view key) const {
  key = trim(key);
  if (header == kNone || key.empty()) return kNone;
  const std::size_t end = sectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i)
    if (m_lines[i].kind == LineKind::Entry && sameName(m_lines[i].name, key)) return i;
  return kNone;
}

bool IniFile::hasSection(std::string_view section) const { return findSection(section) != kNone; }

bool IniFile::hasKey(std::string_view section, std::string_view key) const {
  return findEntry(findSection(section), key) != kNone;
}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view def) const {
  const std::size_t i = findEntry(findSection(section), key);
  if (i == kNone) return std::string(def);
  std::string_view v = m_lines[i].value;
  // One pair of matching quotes around the whole value is removed, as the profile functions do.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

std::int32_t IniFile::readInteger(std::string_view section, std::string_view key,
                                  std::int32_t def) const {
  const std::string v = readString(section, key, "");
  if (v.empty()) return def;
  return profileInteger(v);
}

bool IniFile::readBool(std::string_view section, std::string_view key, bool def) const {
  return readInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
  section = trim(section);
  key = trim(key);
  value = trim(value);
  // A line break or NUL would let a value (an account name typed by the player) inject lines
  // into the file; the other refusals are names that would read back as something else.
  if (section.empty() || key.empty()) return false;
  if (hasLineBreakOrNul(section) || hasLineBreakOrNul(key) || hasLineBreakOrNul(value))
    return false;
  if (key.find('=') != key.npos || key.front() == ';' || key.front() == '[') return false;

  Line entry;
  entry.kind = LineKind::Entry;
  entry.blank = false;
  entry.name = std::string(key);
  entry.value = std::string(value);

  const std::size_t header = findSection(section);
  if (header == kNone) {
    // A blank line between sections, as people write them.
    if (!m_lines.empty() && !m_lines.back().blank) m_lines.push_back(Line{});
    Line head;
    head.kind = LineKind::Section;
    head.blank = false;
    head.name = std::string(section);
    m_lines.push_back(std::move(head));
    m_lines.push_back(std::move(entry));
    return true;
  }

  const std::size_t existing = findEntry(header, key);
  if (existing != kNone) {
    Line& line = m_lines[existing];
    if (line.value != value) {
      line.value = std::string(value);
      line.dirty = true;
    }
    return true;
  }

  std::size_t insertAt = header + 1;
  const std::size_t end = sectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i)
    if (m_lines[i].kind == LineKind::Entry) insertAt = i + 1;
  m_lines.insert(m_lines.begin() + std::ptrdiff_t(insertAt), std::move(entry));
  return true;
}

bool IniFile::writeInteger(std::string_view section, std::string_view key, std::int32_t value) {
  return writeString(section, key, std::to_string(value));
}

bool IniFile::writeBool(std::string_view section, std::string_view key, bool value) {
  return writeString(section, key, value ? "1" : "0");
}

bool IniFile::eraseKey(std::string_view section, std::string_view key) {
  const std::size_t header = findSection(section);
  if (header == kNone) return false;
  bool erased = false;
  for (std::size_t i = findEntry(header, key); i != kNone; i = findEntry(header, key)) {
    m_lines.erase(m_lines.begin() + std::ptrdiff_t(i));
    erased = true;
  }
  return erased;
}

}  // namespace core
