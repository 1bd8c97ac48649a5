/*
 * Converts between skin source text and component trees, in both directions. A Lexer splits the
 * UTF-8 source into tokens that carry line numbers, and a Parser builds a ComponentTree from them,
 * optionally checking classes and properties against the skin class tables; compileSkinText then
 * writes that tree as a component stream. A Printer walks a tree and writes text in the same
 * syntax, using a saver to put pictures and large binaries into files of their own, or summarising
 * them when it has no saver. Lexer and Parser report problems by throwing SourceError, which only
 * parseSkinText catches and turns into a "name:line: message" failure, while the Printer throws
 * Fault when the saver fails.
 */
#include "ui/skin_source.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <set>
#include <vector>

#include "base/text.h"
#include "platform/code_page.h"
#include "ui/skin_classes.h"

namespace ui {

namespace {

// Sources and pictures are the operator's own files, but a cap still keeps a wrong path (a disk
// image, say) from being read whole.
constexpr std::uint64_t kMaxSourceBytes = 256u << 20;
// Also checked again inside Parser::picture, so a picture loader other than the file loader in
// compileSkinSource is held to the same cap.
constexpr std::uint64_t kMaxPictureBytes = 256u << 20;
// Binary values longer than this are written to files of their own by the decompiler: as text
// they take twice their size and more, all of it held in memory until the source is written.
constexpr std::size_t kMaxInlineBinaryBytes = 64u << 10;

// ---------------------------------------------------------------------------------------------
// Shared helpers

bool equalsNoCase(std::string_view a, std::string_view b) {
  return base::equalsIgnoringAsciiCase(a, b);
}

// Only ASCII letters change and bytes from 0x80 up pass through untouched, so code-page and UTF-8
// bytes survive. Used for keyword dispatch and for comparing picture file names
// case-insensitively.
std::string toLower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return r;
}

// Words with a meaning of their own in the text form. Names and identifiers spelled like one
// are written in the ident('...') form so that they read back as what they were.
constexpr std::string_view kReserved[] = {
    "object", "inherited", "inline", "end",    "item",    "true",     "false",  "nil",
    "null",   "picture",   "flags",  "int8",   "int16",   "int32",    "int64",  "single",
    "double", "date",      "currency", "extended", "string", "lstring", "wide", "utf8",
    "ident",  "binary"};

// The comparison ignores case, so "End", "TRUE" and "Picture" also count as reserved and get the
// ident form when printed.
bool isReserved(std::string_view word) {
  for (auto r : kReserved)
    if (equalsNoCase(r, word)) return true;
  return false;
}

// ASCII only: a name with any byte from 0x80 up is never simple, so the Printer writes it through
// ident('...') or ident{hex}.
bool isIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }

// Each dot-separated segment must begin with a letter or underscore. With dots allowed,
// "Font.Name" passes, while "a..b" fails at its second dot and "Font." fails at the final check
// because a segment was left empty.
bool isSimpleName(std::string_view s, bool allowDots) {
  if (s.empty()) return false;
  bool segmentStart = true;
  for (char c : s) {
    if (segmentStart) {
      if (!isIdentStart(c)) return false;
      segmentStart = false;
    } else if (c == '.' && allowDots) {
      segmentStart = true;
    } else if (!isIdentChar(c)) {
      return false;
    }
  }
  return !segmentStart;
}

// The UTF-8 text of single-byte text, when converting it back gives the very same bytes.
std::optional<std::string> ansiRoundTrip(std::string_view ansi) {
  // The round trip matters because the Parser converts quoted text back through utf8ToAnsi; only
  // bytes that survive both directions can be printed as quoted text without changing.
  std::string utf8 = platform::ansiToUtf8(ansi);
  if (platform::utf8ToAnsi(utf8) != ansi) return std::nullopt;
  return utf8;
}

// Single-byte text for UTF-8, when the system code page holds every character.
std::optional<std::string> toAnsiExact(std::string_view utf8) {
  // Used by ansiOf, so a quoted text holding a character the code page would replace or drop is
  // refused instead of being stored altered.
  std::string ansi = platform::utf8ToAnsi(utf8);
  if (platform::ansiToUtf8(ansi) != utf8) return std::nullopt;
  return ansi;
}

bool isValidUtf8(std::string_view s) {
  // A string counts as valid only when converting it to UTF-16 and back reproduces it byte for
  // byte.
  return base::utf16ToUtf8(base::utf8ToUtf16(s)) == s;
}

std::filesystem::path pathFromUtf8(const std::string& s) {
  // Going through u8string makes std::filesystem read the name as UTF-8 rather than in the narrow
  // native encoding, so non-ASCII file names open correctly.
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

std::string pathToUtf8(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

// The size comes from seeking to the end, and the cap is checked before any buffer is allocated,
// so an oversized file fails without being read. The message gives the cap in whole megabytes.
Result<base::Bytes> readWholeFile(const std::string& pathUtf8, std::uint64_t cap) {
  std::ifstream in(pathFromUtf8(pathUtf8), std::ios::binary);
  if (!in) return Result<base::Bytes>::failure("cannot open " + pathUtf8);
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return Result<base::Bytes>::failure("cannot read " + pathUtf8);
  if (std::uint64_t(size) > cap)
    return Result<base::Bytes>::failure(pathUtf8 + " is larger than " +
                                        std::to_string(cap >> 20) + " MB");
  in.seekg(0, std::ios::beg);
  base::Bytes data(static_cast<std::size_t>(size));
  // An empty file gives an empty buffer without calling read.
  if (size > 0 && !in.read(reinterpret_cast<char*>(data.data()), size))
    return Result<base::Bytes>::failure("cannot read " + pathUtf8);
  return data;
}

// ---------------------------------------------------------------------------------------------
// Lexer

enum class Tok { End, Name, Integer, Real, String, Hex, Symbol };

struct Token {
  Tok kind = Tok::End;
  std::string text;  // Name: the word; Integer/Real: the literal; String: UTF-8; Hex: the bytes
  // The line where the token begins; a hex block spanning several lines reports its opening brace
  // line, because next() sets it before lexing the body.
  std::size_t line = 0;
};

// Thrown by both Lexer and Parser and caught only in parseSkinText.
struct SourceError {
  std::size_t line;
  std::string message;
};

// Tokenises the whole source at once. run() always ends the vector with exactly one End token, and
// the Parser depends on that for its clamped lookahead.
class Lexer {
 public:
  explicit Lexer(std::string_view src) : m_src(src) {
    // Skips a UTF-8 byte order mark, so files saved with one lex the same as files without it.
    if (m_src.substr(0, 3) == "\xEF\xBB\xBF") m_pos = 3;
  }

  std::vector<Token> run() {
    std::vector<Token> out;
    for (;;) {
      Token t = next();
      const bool end = t.kind == Tok::End;
      out.push_back(std::move(t));
      if (end) return out;
    }
  }

 private:
  [[noreturn]] void fail(const std::string& message) { throw SourceError{m_line, message}; }

  // Returns '\0' past the end, so lookahead of one or two characters never indexes outside the
  // source.
  char peekChar(std::size_t ahead = 0) const {
    return m_pos + ahead < m_src.size() ? m_src[m_pos + ahead] : '\0';
  }

  // Only '\n' advances the line counter. A // comment stops just before its newline, so the next
  // pass of the loop counts that line.
  void skipSpace() {
    while (m_pos < m_src.size()) {
      const char c = m_src[m_pos];
      if (c == '\n') {
        ++m_line;
        ++m_pos;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++m_pos;
      } else if (c == '/' && peekChar(1) == '/') {
        while (m_pos < m_src.size() && m_src[m_pos] != '\n') ++m_pos;
      } else {
        return;
      }
    }
  }

  // At the end of the source it returns a default End token carrying the current line.
  Token next() {
    skipSpace();
    Token t;
    t.line = m_line;
    if (m_pos >= m_src.size()) return t;
    const char c = m_src[m_pos];
    if (isIdentStart(c)) {
      const std::size_t start = m_pos;
      while (isIdentChar(peekChar()) || (peekChar() == '.' && isIdentStart(peekChar(1)))) ++m_pos;
      t.kind = Tok::Name;
      t.text = std::string(m_src.substr(start, m_pos - start));
      return t;
    }
    // A sign begins a number only when a digit or '$' follows it directly; otherwise '+' lexes as
    // a symbol for joining texts, and a lone '-' is rejected.
    if ((c >= '0' && c <= '9') || c == '$' ||
        ((c == '-' || c == '+') && ((peekChar(1) >= '0' && peekChar(1) <= '9') || peekChar(1) == '$')))
      return number(t);
    if (c == '\'' || c == '#') return string(t);
    if (c == '{') return hex(t);
    // The only single-character symbols. Every other punctuation character, including '.', '-' and
    // ';', falls through to fail.
    if (std::strchr("=:()[]<>,+", c)) {
      ++m_pos;
      t.kind = Tok::Symbol;
      t.text = std::string(1, c);
      return t;
    }
    // Printable ASCII is quoted as is, and any other byte is shown as \x with two hex digits.
    fail(std::string("unexpected character '") +
         (static_cast<unsigned char>(c) < 0x80 && c >= 0x20 ? std::string(1, c) : "\\x" + hexByte(c)) + "'");
  }

  static std::string hexByte(char c) {
    static const char* digits = "0123456789ABCDEF";
    const auto b = static_cast<unsigned char>(c);
    return {digits[b >> 4], digits[b & 15]};
  }

  // Accepts an optional sign followed by $hex digits, or by decimal digits with an optional
  // fraction and exponent. The fraction needs a digit after the dot, and the exponent is taken
  // only when digits follow it. The text keeps its sign and '$' for parseInteger, parseFloat and
  // currencyForm.
  Token number(Token& t) {
    const std::size_t start = m_pos;
    if (peekChar() == '-' || peekChar() == '+') ++m_pos;
    if (peekChar() == '$') {
      ++m_pos;
      if (!std::isxdigit(static_cast<unsigned char>(peekChar()))) fail("hexadecimal number without digits");
      while (std::isxdigit(static_cast<unsigned char>(peekChar()))) ++m_pos;
      t.kind = Tok::Integer;
    } else {
      while (std::isdigit(static_cast<unsigned char>(peekChar()))) ++m_pos;
      t.kind = Tok::Integer;
      if (peekChar() == '.' && std::isdigit(static_cast<unsigned char>(peekChar(1)))) {
        ++m_pos;
        while (std::isdigit(static_cast<unsigned char>(peekChar()))) ++m_pos;
        t.kind = Tok::Real;
      }
      if (peekChar() == 'e' || peekChar() == 'E') {
        std::size_t p = 1;
        if (peekChar(p) == '+' || peekChar(p) == '-') ++p;
        if (std::isdigit(static_cast<unsigned char>(peekChar(p)))) {
          m_pos += p;
          while (std::isdigit(static_cast<unsigned char>(peekChar()))) ++m_pos;
          t.kind = Tok::Real;
        }
      }
    }
    // Stops a number from running straight into a name: "12px", "$FFG" and "1e" all fail here
    // rather than splitting into two tokens.
    if (isIdentChar(peekChar())) fail("malformed number");
    t.text = std::string(m_src.substr(start, m_pos - start));
    return t;
  }

  // 'quoted' pieces and #code characters, written next to each other, make one text.
  Token string(Token& t) {
    t.kind = Tok::String;
    for (;;) {
      if (peekChar() == '\'') {
        ++m_pos;
        for (;;) {
          if (m_pos >= m_src.size() || m_src[m_pos] == '\n') fail("unterminated string");
          const char c = m_src[m_pos];
          if (c == '\'') {
            if (peekChar(1) != '\'') {
              ++m_pos;
              break;
            }
            // Steps past the first quote of the pair; the code below then appends the second one
            // and advances again.
            ++m_pos;  // a doubled quote stands for one
          }
          t.text += c;
          ++m_pos;
        }
      } else if (peekChar() == '#') {
        ++m_pos;
        // #$ introduces a hexadecimal code, and plain # a decimal one.
        const bool hexCode = peekChar() == '$';
        if (hexCode) ++m_pos;
        std::uint32_t cp = 0;
        bool any = false;
        for (;;) {
          const char h = peekChar();
          int digit;
          if (h >= '0' && h <= '9') digit = h - '0';
          else if (hexCode && h >= 'a' && h <= 'f') digit = h - 'a' + 10;
          else if (hexCode && h >= 'A' && h <= 'F') digit = h - 'A' + 10;
          else break;
          cp = cp * (hexCode ? 16 : 10) + std::uint32_t(digit);
          // Checked after every digit, so cp never exceeds 0x10FFFF before the next multiply and
          // the 32-bit value cannot wrap. #1114112 fails here because it equals 0x110000.
          if (cp > 0x10FFFF) fail("character code above U+10FFFF");
          ++m_pos;
          any = true;
        }
        if (!any) fail("# without a character code");
        // Surrogate code points have no UTF-8 encoding, so they are refused instead of being
        // written as bytes.
        if (cp >= 0xD800 && cp <= 0xDFFF) fail("character code " + std::to_string(cp) + " is a surrogate");
        base::appendUtf8(t.text, char32_t(cp));
      } else {
        break;
      }
    }
    // Quoted pieces are copied as raw source bytes, so invalid UTF-8 inside quotes is caught here,
    // after all pieces are joined.
    if (!isValidUtf8(t.text)) fail("text is not valid UTF-8");
    return t;
  }

  // Whitespace and newlines may sit anywhere between digits, and newlines still advance the line
  // counter. Digits pair up high nibble first, so "{0A FF}" and "{0 AF F}" both give the bytes
  // 0x0A 0xFF. The token text holds raw bytes, not hex.
  Token hex(Token& t) {
    ++m_pos;
    t.kind = Tok::Hex;
    int high = -1;
    for (;;) {
      if (m_pos >= m_src.size()) fail("unterminated binary value");
      const char c = m_src[m_pos++];
      if (c == '}') break;
      if (c == '\n') {
        ++m_line;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r') continue;
      int v;
      if (c >= '0' && c <= '9') v = c - '0';
      else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
      else fail("binary value holds a character that is not a hexadecimal digit");
      if (high < 0) {
        high = v;
      } else {
        t.text += char(high << 4 | v);
        high = -1;
      }
    }
    // A leftover nibble means the digit count was odd.
    if (high >= 0) fail("binary value has an odd number of hexadecimal digits");
    return t;
  }

  std::string_view m_src;
  std::size_t m_pos = 0;
  std::size_t m_line = 1;
};

// ---------------------------------------------------------------------------------------------
// Parser

class Parser {
 public:
  // Keeps references to the loader and the options, so both must outlive the parser; parseSkinText
  // uses it within a single call.
  Parser(std::vector<Token> tokens, const PictureLoader& loader, const CompileOptions& options)
      : m_tokens(std::move(tokens)), m_loader(loader), m_options(options) {}

  // The source must begin with an object keyword and holds exactly one root. An optional "trailer
  // {hex}" may follow it, and any other token after the root fails.
  ComponentTree run() {
    ComponentTree tree;
    const Token& first = peek();
    if (!isObjectStart(0)) fail(first.line, "expected 'object' to start the skin");
    tree.root = object(1, true);
    // base::Bytes a stream carried after its root object, kept so that the stream can be rebuilt.
    if (isWord(peek(), "trailer") && peek(1).kind == Tok::Hex) {
      take();
      const std::string& b = take().text;
      tree.trailer = Blob(base::Bytes(b.begin(), b.end()));
    }
    if (peek().kind != Tok::End) fail(peek().line, "text after the end of the root object");
    return tree;
  }

 private:
  [[noreturn]] static void fail(std::size_t line, const std::string& message) {
    throw SourceError{line, message};
  }

  // Clamps to the last token, which is always End, so looking past the end yields End instead of
  // reading out of range.
  const Token& peek(std::size_t ahead = 0) const {
    const std::size_t i = std::min(m_pos + ahead, m_tokens.size() - 1);
    return m_tokens[i];
  }
  // Never moves past the End token, so calling take() repeatedly at the end keeps returning End.
  // The returned reference stays valid because m_tokens is never changed after construction.
  const Token& take() {
    const Token& t = m_tokens[std::min(m_pos, m_tokens.size() - 1)];
    if (m_pos < m_tokens.size() - 1) ++m_pos;
    return t;
  }
  bool isSymbol(const Token& t, char c) const {
    return t.kind == Tok::Symbol && t.text.size() == 1 && t.text[0] == c;
  }
  bool isWord(const Token& t, std::string_view w) const {
    return t.kind == Tok::Name && equalsNoCase(t.text, w);
  }
  // Consumes the token even when it does not match, but fails at once in that case.
  void expect(char c, const char* what) {
    const Token& t = take();
    if (!isSymbol(t, c)) fail(t.line, std::string("expected '") + c + "' " + what);
  }

  // A keyword counts only where it can start something: `end = 1` sets a property named end.
  bool isObjectStart(std::size_t ahead) const {
    const Token& t = peek(ahead);
    return (isWord(t, "object") || isWord(t, "inherited") || isWord(t, "inline")) &&
           !isSymbol(peek(ahead + 1), '=');
  }
  // Same rule as isObjectStart, so "end = 5" is read as a property named end.
  bool isEnd() const { return isWord(peek(), "end") && !isSymbol(peek(1), '='); }

  // Applied to objects, lists and collections, which bounds the parser's recursion depth.
  void enter(std::size_t depth, std::size_t line) const {
    if (depth > kMaxNestingDepth)
      fail(line, "nested deeper than " + std::to_string(kMaxNestingDepth) + " levels");
  }

  // A name: a (dotted) identifier, ident('text') or ident{hex}. Returns raw ANSI bytes.
  std::string name(const char* what, bool allowDots) {
    const Token& t = take();
    if (t.kind != Tok::Name) fail(t.line, std::string("expected ") + what);
    // "ident" counts as the special form only when '(' or a hex block follows; alone it is an
    // ordinary name.
    if (equalsNoCase(t.text, "ident") && (isSymbol(peek(), '(') || peek().kind == Tok::Hex))
      return identForm(t.line);
    if (!allowDots && t.text.find('.') != std::string::npos)
      fail(t.line, std::string(what) + " " + t.text + " may not contain dots");
    return t.text;
  }

  // ident{hex} returns its bytes unchecked, while ident('text') must fit the system code page
  // exactly.
  std::string identForm(std::size_t line) {
    if (peek().kind == Tok::Hex) return take().text;
    expect('(', "after ident");
    const Token& s = take();
    if (s.kind != Tok::String) fail(s.line, "ident( needs a quoted text");
    expect(')', "after the text of ident(");
    return ansiOf(s.text, line);
  }

  // The error suggests wide('...') or utf8('...'), forms that keep characters the code page cannot
  // hold.
  static std::string ansiOf(const std::string& utf8, std::size_t line) {
    auto ansi = toAnsiExact(utf8);
    if (!ansi)
      fail(line, "text '" + utf8 +
                     "' has characters the system code page cannot hold (use wide('...') or "
                     "utf8('...'))");
    return *ansi;
  }

  // The header is a keyword, then [objectName:] className, an optional [position] and an optional
  // flags(n). After it come properties and child objects in any order until 'end'. They are kept
  // in two separate vectors, so the Printer writes all properties first and all children after
  // them.
  ObjectNode object(std::size_t depth, bool isRoot) {
    const Token& kw = take();
    enter(depth, kw.line);
    ObjectNode node;
    std::uint8_t flags = isWord(kw, "inherited") ? kFlagInherited
                         : isWord(kw, "inline")  ? kFlagInline
                                                 : 0;
    const std::size_t headerLine = kw.line;
    std::string first = name("an object name or class", false);
    if (isSymbol(peek(), ':')) {
      take();
      node.objectName = std::move(first);
      node.className = name("a class name", false);
    } else {
      node.className = std::move(first);
    }
    bool hasPosition = false;
    if (isSymbol(peek(), '[')) {
      take();
      // Only an 8-, 16- or 32-bit integer is accepted as a position.
      node.childPosition = integerForm(take(), true);
      expect(']', "after the child position");
      hasPosition = true;
      flags |= kFlagChildPosition;
    }
    bool explicitFlags = false;
    // flags(n) replaces the flags the keyword implied rather than adding to them; "inherited Foo
    // flags(0)" ends with no flags set. The child-position bit must agree with whether a
    // [position] was written.
    if (isWord(peek(), "flags") && isSymbol(peek(1), '(')) {
      take();
      take();
      const Token& n = take();
      std::int64_t v = 0;
      if (n.kind != Tok::Integer || !parseInteger(n.text, v) || v < 0 || v > 15)
        fail(n.line, "flags( needs a number from 0 to 15");
      expect(')', "after the flags");
      flags = std::uint8_t(v);
      explicitFlags = true;
      if (bool(flags & kFlagChildPosition) != hasPosition)
        fail(n.line, "flags and the [child position] disagree");
    }
    node.flags = flags;
    // Keeps apart "a prefix with no bits set" (explicit flags(0)) and "no prefix at all", which
    // the Printer reproduces through its flags( rule.
    node.hasPrefix = explicitFlags || flags != 0;

    const SkinClassSpec* cls = nullptr;
    // With class checking off, cls stays null and property() checks no names or values.
    if (m_options.checkClasses) {
      const std::string cn = platform::ansiToUtf8(node.className);
      cls = findSkinClass(node.className);
      if (isRoot && !isSkinRootClass(node.className))
        fail(headerLine, "class " + cn + " cannot be the root of a skin (use TuForm)");
      if (!isRoot && !isRegisteredSkinClass(node.className))
        fail(headerLine, "unknown class " + cn);
    }

    for (;;) {
      // Running into End before 'end' reports the header line, which is easier to find than the
      // end of the file.
      if (peek().kind == Tok::End) fail(peek().line, "missing 'end' of the object begun on line " +
                                                         std::to_string(headerLine));
      if (isEnd()) {
        take();
        break;
      }
      if (isObjectStart(0)) {
        node.children.push_back(object(depth + 1, false));
        continue;
      }
      node.properties.push_back(property(depth, cls, nullptr));
    }
    return node;
  }

  // A property line, checked against its class or collection item type when one is given.
  Property property(std::size_t depth, const SkinClassSpec* cls, const CollectionSpec* items) {
    const std::size_t line = peek().line;
    Property p;
    p.name = name("a property name", true);
    const PropertySpec* spec = nullptr;
    if (cls || items) {
      spec = cls ? findSkinProperty(*cls, p.name) : findCollectionProperty(*items, p.name);
      if (!spec)
        fail(line, "unknown property " + platform::ansiToUtf8(p.name) + " for " +
                       std::string(cls ? cls->name : items->itemClass));
    }
    expect('=', "after the property name");
    p.value = value(depth, spec ? spec->items : nullptr);
    if (spec)
      if (auto problem = checkPropertyValue(*spec, p.value))
        fail(line, platform::ansiToUtf8(p.name) + ": " + *problem);
    return p;
  }

  // Decimal or $hexadecimal, optionally signed. A hexadecimal 32-bit pattern stands for the
  // 32-bit integer with those bits ($FF00000F for a system colour), as the classic form reads it.
  static bool parseInteger(std::string_view text, std::int64_t& out) {
    const char* p = text.data();
    const char* end = p + text.size();
    bool negative = false;
    if (p != end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    const bool hexDigits = p != end && *p == '$';
    if (hexDigits) ++p;
    std::uint64_t magnitude = 0;
    auto r = std::from_chars(p, end, magnitude, hexDigits ? 16 : 10);
    if (r.ec != std::errc() || r.ptr != end) return false;
    std::int64_t v;
    if (hexDigits && magnitude > std::uint64_t(INT32_MAX) && magnitude <= 0xFFFFFFFFu) {
      v = std::int32_t(std::uint32_t(magnitude));
    } else if (negative && magnitude == std::uint64_t(INT64_MAX) + 1) {
      out = INT64_MIN;
      return true;
    } else if (magnitude > std::uint64_t(INT64_MAX)) {
      return false;
    } else {
      v = std::int64_t(magnitude);
    }
    out = negative ? -v : v;
    return true;
  }

  // An integer literal or intN(literal). smallOnly: 8, 16 or 32 bits (positions and orders).
  Value integerForm(const Token& t, bool smallOnly) {
    if (t.kind == Tok::Integer) {
      std::int64_t v;
      if (!parseInteger(t.text, v)) fail(t.line, "integer " + t.text + " out of range");
      Value r = Value::integerValue(v);
      if (smallOnly && r.type == ValueType::vaInt64) fail(t.line, "integer " + t.text + " too large");
      return r;
    }
    // t has already been consumed, so peek() here looks at the token after the width word.
    if (t.kind == Tok::Name && isSymbol(peek(), '(')) {
      struct Width {
        std::string_view word;
        ValueType type;
        std::int64_t lo, hi;
      };
      static constexpr Width kWidths[] = {{"int8", ValueType::vaInt8, INT8_MIN, INT8_MAX},
                                          {"int16", ValueType::vaInt16, INT16_MIN, INT16_MAX},
                                          {"int32", ValueType::vaInt32, INT32_MIN, INT32_MAX},
                                          {"int64", ValueType::vaInt64, INT64_MIN, INT64_MAX}};
      for (const auto& w : kWidths) {
        if (!equalsNoCase(t.text, w.word)) continue;
        if (smallOnly && w.type == ValueType::vaInt64) break;
        take();
        const Token& n = take();
        std::int64_t v;
        if (n.kind != Tok::Integer || !parseInteger(n.text, v) || v < w.lo || v > w.hi)
          fail(n.line, std::string(w.word) + "( needs an integer that fits");
        expect(')', "after the integer");
        return Value::integerOfWidth(w.type, v);
      }
    }
    fail(t.line, "expected an integer");
  }

  template <class F>
  static bool parseFloat(const std::string& text, F& out) {
    const char* b = text.data();
    const char* e = b + text.size();
    if (b != e && *b == '+') ++b;
    auto r = std::from_chars(b, e, out);
    return r.ec == std::errc() && r.ptr == e;
  }

  // kSizes maps the type's enum value to the number of raw bytes its {hex} form must hold. The hex
  // form keeps the bits exactly, which covers infinities, NaNs and extended values no decimal
  // reproduces.
  Value floatForm(ValueType type) {
    static constexpr std::size_t kSizes[] = {0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0,
                                             0, 0, 0, 4,  0, 8, 0, 0, 0, 8};
    const std::size_t size = kSizes[std::size_t(type)];
    Value r = Value::ofType(type);
    if (peek().kind == Tok::Hex) {
      const Token& h = take();
      if (h.text.size() != size)
        fail(h.line, std::string(valueTypeName(type)) + " needs exactly " + std::to_string(size) +
                         " bytes");
      std::memcpy(r.real.data(), h.text.data(), size);
      return r;
    }
    expect('(', "after the number type");
    const Token& n = take();
    if (n.kind != Tok::Integer && n.kind != Tok::Real) fail(n.line, "expected a number");
    // A single is parsed as a float and copied as its 4 bytes; the other types go through
    // Value::doubleValue.
    if (type == ValueType::vaSingle) {
      float f;
      if (!parseFloat(n.text, f)) fail(n.line, "number " + n.text + " out of range");
      std::memcpy(r.real.data(), &f, 4);
    } else {
      double d;
      if (!parseFloat(n.text, d)) fail(n.line, "number " + n.text + " out of range");
      r = Value::doubleValue(type, d);
    }
    expect(')', "after the number");
    return r;
  }

  // Currency: a decimal with up to four places, kept exactly.
  Value currencyForm() {
    expect('(', "after currency");
    const Token& n = take();
    std::string_view s = n.text;
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
      negative = s[0] == '-';
      s.remove_prefix(1);
    }
    const std::size_t dot = s.find('.');
    std::string_view whole = s.substr(0, dot);
    std::string_view frac = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    while (frac.size() > 4 && frac.back() == '0') frac.remove_suffix(1);
    const auto digits = [](std::string_view d) {
      return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Also refuses exponents and $hex, because whole and frac must be plain digits.
    if ((n.kind != Tok::Integer && n.kind != Tok::Real) || !digits(whole) ||
        (dot != std::string_view::npos && !frac.empty() && !digits(frac)) || frac.size() > 4)
      fail(n.line, "currency( needs a decimal number with at most four places");
    std::uint64_t units = 0;
    auto r = std::from_chars(whole.data(), whole.data() + whole.size(), units);
    if (r.ec != std::errc()) fail(n.line, "currency out of range");
    std::uint64_t f = 0;
    // Pads the fraction to exactly four digits: "5" becomes 5000 and "05" becomes 500.
    for (std::size_t i = 0; i < 4; ++i) f = f * 10 + (i < frac.size() ? std::uint64_t(frac[i] - '0') : 0);
    const std::uint64_t limit = negative ? std::uint64_t(INT64_MAX) + 1 : std::uint64_t(INT64_MAX);
    // Guarantees that units*10000 + f stays within the limit, and a negative value may reach 2^63.
    if (units > (limit - f) / 10000) fail(n.line, "currency out of range");
    const std::uint64_t magnitude = units * 10000 + f;
    expect(')', "after the currency value");
    Value v = Value::ofType(ValueType::vaCurrency);
    // Negating in unsigned arithmetic and then casting gives the negative value, including
    // INT64_MIN when the magnitude is 2^63.
    v.integer = negative ? std::int64_t(0 - magnitude) : std::int64_t(magnitude);
    return v;
  }

  // string/lstring/wide/utf8 followed by ('text') or {hex}.
  Value textForm(ValueType type, std::size_t line) {
    std::string bytes;
    if (peek().kind == Tok::Hex) {
      bytes = take().text;
      if (type == ValueType::vaWString && bytes.size() % 2)
        fail(line, "wide{ needs an even number of bytes");
    } else {
      expect('(', "after the text type");
      const std::string utf8 = stringLiteral();
      expect(')', "after the text");
      if (type == ValueType::vaWString) {
        const base::Bytes b = base::utf16LeBytes(base::utf8ToUtf16(utf8));
        bytes.assign(b.begin(), b.end());
      } else if (type == ValueType::vaUTF8String) {
        bytes = utf8;
      } else {
        bytes = ansiOf(utf8, line);
      }
    }
    Value v = Value::ofType(type);
    if (type == ValueType::vaString) {
      if (bytes.size() > 255) fail(line, "string( holds at most 255 bytes; use lstring(");
      v.text = std::move(bytes);
    } else {
      v.data = Blob(base::Bytes(bytes.begin(), bytes.end()));
    }
    return v;
  }

  // A text: quoted pieces and #codes, optionally joined with '+' across lines.
  std::string stringLiteral() {
    const Token& t = take();
    if (t.kind != Tok::String) fail(t.line, "expected a quoted text");
    std::string s = t.text;
    while (isSymbol(peek(), '+') && peek(1).kind == Tok::String) {
      take();
      s += take().text;
    }
    return s;
  }

  // The file format is checked before the size. encodePicture wraps the file in the stored picture
  // form, and Printer::binary's decodePicture unwraps it again.
  Value picture(std::size_t line) {
    const std::string file = stringLiteral();
    if (file.empty()) fail(line, "picture needs a file name");
    if (!m_loader) fail(line, "pictures cannot be loaded here");
    Result<base::Bytes> data = m_loader(file);
    if (!data) fail(line, "missing picture '" + file + "': " + data.error());
    const auto format = sniffPictureFormat(data.value());
    if (!format) fail(line, "picture '" + file + "' is not a PNG, JPEG, GIF or BMP file");
    if (data.value().size() > kMaxPictureBytes)
      fail(line, "picture '" + file + "' is larger than " + std::to_string(kMaxPictureBytes >> 20) + " MB");
    return Value::binary(encodePicture(*format, data.value()));
  }

  // The bytes are stored without any format check, and the only size limit is the one the loader
  // applies; compileSkinSource's loader uses kMaxPictureBytes.
  Value binaryFile(std::size_t line) {
    const std::string file = stringLiteral();
    if (file.empty()) fail(line, "binary needs a file name");
    if (!m_loader) fail(line, "binary files cannot be loaded here");
    Result<base::Bytes> data = m_loader(file);
    if (!data) fail(line, "missing binary file '" + file + "': " + data.error());
    return Value::binary(std::move(data).value());
  }

  // items: the collection a property holds, so that its items are checked line by line.
  Value value(std::size_t depth, const CollectionSpec* items) {
    const Token& t = peek();
    const std::size_t line = t.line;
    switch (t.kind) {
      case Tok::Integer:
        return integerForm(take(), false);
      case Tok::Real: {
        take();
        double d;
        if (!parseFloat(t.text, d)) fail(line, "number " + t.text + " out of range");
        return Value::doubleValue(ValueType::vaExtended, d);
      }
      case Tok::String: {
        const std::string utf8 = stringLiteral();
        return Value::ansiText(ansiOf(utf8, line));
      }
      case Tok::Hex: {
        const std::string& b = take().text;
        return Value::binary(base::Bytes(b.begin(), b.end()));
      }
      case Tok::Symbol:
        if (isSymbol(t, '(')) return list(depth);
        if (isSymbol(t, '[')) return set();
        if (isSymbol(t, '<')) return collection(depth, items);
        fail(line, "unexpected '" + t.text + "' where a value belongs");
      case Tok::End:
        fail(line, "value missing at the end of the source");
      case Tok::Name:
        break;
    }
    const Token& word = take();
    const bool typed = isSymbol(peek(), '(') || peek().kind == Tok::Hex;
    const std::string lower = toLower(word.text);
    if (typed) {
      if (lower == "int8" || lower == "int16" || lower == "int32" || lower == "int64") {
        // Steps back onto the width word so that integerForm receives it and its peek() sees the
        // '('.
        --m_pos;
        return integerForm(take(), false);
      }
      if (lower == "single") return floatForm(ValueType::vaSingle);
      if (lower == "double") return floatForm(ValueType::vaDouble);
      if (lower == "date") return floatForm(ValueType::vaDate);
      if (lower == "extended") return floatForm(ValueType::vaExtended);
      if (lower == "currency") return currencyForm();
      if (lower == "string") return textForm(ValueType::vaString, line);
      if (lower == "lstring") return textForm(ValueType::vaLString, line);
      if (lower == "wide") return textForm(ValueType::vaWString, line);
      if (lower == "utf8") return textForm(ValueType::vaUTF8String, line);
      if (lower == "ident") return Value::identifier(identForm(line));
    }
    if (lower == "picture" && peek().kind == Tok::String) return picture(line);
    if (lower == "binary" && peek().kind == Tok::String) return binaryFile(line);
    if (lower == "true") return Value::boolean(true);
    if (lower == "false") return Value::boolean(false);
    if (lower == "nil") return Value::ofType(ValueType::vaNil);
    if (lower == "null") return Value::ofType(ValueType::vaNull);
    // Dotted names are allowed only for property names, not as identifier values.
    if (word.text.find('.') != std::string::npos)
      fail(line, "identifier " + word.text + " may not contain dots");
    return Value::identifier(word.text);
  }

  // Elements have no separators and are closed by ')'. No collection spec is passed down, so a
  // collection inside a list goes unchecked.
  Value list(std::size_t depth) {
    const std::size_t line = take().line;
    enter(depth + 1, line);
    Value v = Value::ofType(ValueType::vaList);
    while (!isSymbol(peek(), ')')) {
      if (peek().kind == Tok::End) fail(line, "unterminated list");
      const std::size_t at = peek().line;
      Value e = value(depth + 1, nullptr);
      // Null is refused as a list element.
      if (e.type == ValueType::vaNull) fail(at, "Null cannot be an element of a list");
      v.list.push_back(std::move(e));
    }
    take();
    return v;
  }

  // Holds comma-separated names with no nesting, and "[]" is the empty set. ident('') or ident{}
  // would give an empty element, which is refused.
  Value set() {
    const std::size_t line = take().line;
    Value v = Value::ofType(ValueType::vaSet);
    if (isSymbol(peek(), ']')) {
      take();
      return v;
    }
    for (;;) {
      std::string item = name("a set element", false);
      if (item.empty()) fail(line, "empty set element");
      v.set.push_back(std::move(item));
      const Token& sep = take();
      if (isSymbol(sep, ']')) break;
      if (!isSymbol(sep, ',')) fail(sep.line, "expected ',' or ']' in a set");
    }
    return v;
  }

  // Each item is 'item', an optional [order], then properties up to 'end'. When a spec is given,
  // each property is checked against the item type.
  Value collection(std::size_t depth, const CollectionSpec* items) {
    const std::size_t line = take().line;
    enter(depth + 1, line);
    Value v = Value::ofType(ValueType::vaCollection);
    while (!isSymbol(peek(), '>')) {
      const Token& kw = take();
      if (!isWord(kw, "item")) fail(kw.line, "expected 'item' or '>' in a collection");
      CollectionItem item;
      if (isSymbol(peek(), '[')) {
        take();
        item.order = integerForm(take(), true);
        expect(']', "after the item order");
      }
      for (;;) {
        if (peek().kind == Tok::End) fail(kw.line, "missing 'end' of the item");
        if (isEnd()) {
          take();
          break;
        }
        item.properties.push_back(property(depth + 1, nullptr, items));
      }
      v.items.push_back(std::move(item));
    }
    take();
    return v;
  }

  std::vector<Token> m_tokens;
  std::size_t m_pos = 0;
  const PictureLoader& m_loader;
  const CompileOptions& m_options;
};

// ---------------------------------------------------------------------------------------------
// Printer

class Printer {
 public:
  // With a saver pictures become files; without one (inspection) they are summarised.
  explicit Printer(const PictureSaver* saver) : m_saver(saver) {}

  // The trailer is written back as a hex block only when there is a saver. Without one it becomes
  // a size comment, and summaries such as picture <...> are likewise forms the Parser does not
  // read.
  std::string run(const ComponentTree& tree) {
    object(tree.root, 0);
    if (!tree.trailer.empty()) {
      if (m_saver) {
        m_out += "trailer ";
        hexBlock(tree.trailer.view(), 0);
        m_out += '\n';
      } else {
        m_out += "// " + std::to_string(tree.trailer.size()) + " bytes after the root object\n";
      }
    }
    return std::move(m_out);
  }

  struct Fault {
    std::string message;
  };

 private:
  // Two spaces per level.
  void indent(int level) { m_out.append(std::size_t(level) * 2, ' '); }

  static std::string hexOf(base::ByteView b) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    s.reserve(b.size() * 2);
    for (auto c : b) {
      s += digits[c >> 4];
      s += digits[c & 15];
    }
    return s;
  }

  // For example, the text a, carriage return, line feed, b's prints as 'a'#13#10'b''s'. Bytes from
  // 0x80 up stay inside the quotes as UTF-8. An empty text prints as ''.
  static std::string quoted(std::string_view utf8) {
    // Control characters become #codes outside the quotes, as the classic form writes them.
    std::string out;
    bool inQuotes = false;
    for (char c : utf8) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7F) {
        if (inQuotes) out += '\'';
        inQuotes = false;
        out += '#' + std::to_string(b);
        continue;
      }
      if (!inQuotes) out += '\'';
      inQuotes = true;
      out += c;
      if (c == '\'') out += '\'';
    }
    if (inQuotes) out += '\'';
    if (out.empty()) out = "''";
    return out;
  }

  // Names and identifiers: bare when that reads back the same, else ident('...') or ident{hex}.
  static std::string nameText(std::string_view raw, bool allowDots) {
    if (isSimpleName(raw, allowDots) && !isReserved(raw)) return std::string(raw);
    if (auto utf8 = ansiRoundTrip(raw); utf8 && !utf8->empty() && utf8->find('\0') == std::string::npos)
      return "ident(" + quoted(*utf8) + ")";
    return "ident{" + hexOf(base::asBytes(raw)) + "}";
  }

  // If Value::integerValue would type 5 differently from the stored type, 5 is written with its
  // width, such as int32(5), so it reads back with the same type.
  static bool isMinimalWidth(const Value& v) {
    return Value::integerValue(v.integer).type == v.type;
  }

  static std::string integerText(const Value& v) {
    if (isMinimalWidth(v)) return std::to_string(v.integer);
    const char* word = v.type == ValueType::vaInt8    ? "int8"
                       : v.type == ValueType::vaInt16 ? "int16"
                       : v.type == ValueType::vaInt32 ? "int32"
                                                      : "int64";
    return std::string(word) + "(" + std::to_string(v.integer) + ")";
  }

  template <class F>
  static std::optional<std::string> shortest(F f) {
    if (!std::isfinite(f)) return std::nullopt;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, f);
    if (r.ec != std::errc()) return std::nullopt;
    std::string s(buf, r.ptr);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
  }

  static std::string realText(const Value& v) {
    switch (v.type) {
      case ValueType::vaSingle: {
        float f;
        std::memcpy(&f, v.real.data(), 4);
        if (auto s = shortest(f)) return "single(" + *s + ")";
        return "single{" + hexOf(base::ByteView(v.real.data(), 4)) + "}";
      }
      case ValueType::vaDouble:
      case ValueType::vaDate: {
        const char* word = v.type == ValueType::vaDouble ? "double" : "date";
        double d;
        std::memcpy(&d, v.real.data(), 8);
        if (auto s = shortest(d)) return std::string(word) + "(" + *s + ")";
        return std::string(word) + "{" + hexOf(base::ByteView(v.real.data(), 8)) + "}";
      }
      // A bare Real reads back as extended through a double, so it is printed only when converting
      // that double back reproduces all 10 bytes; otherwise the bytes go out as hex.
      default: {  // vaExtended: a decimal when the value is exactly a double
        const double d = *v.asReal();
        if (Value::doubleValue(ValueType::vaExtended, d).real == v.real)
          if (auto s = shortest(d)) return *s;
        return "extended{" + hexOf(base::ByteView(v.real.data(), 10)) + "}";
      }
    }
  }

  // For example, 125000 prints as currency(12.5) and -5 as currency(-0.0005). The unsigned
  // negation also covers INT64_MIN.
  static std::string currencyText(std::int64_t v) {
    const bool negative = v < 0;
    const std::uint64_t magnitude = negative ? 0 - std::uint64_t(v) : std::uint64_t(v);
    std::string s = (negative ? "-" : "") + std::to_string(magnitude / 10000);
    if (std::uint64_t frac = magnitude % 10000) {
      std::string f = std::to_string(frac);
      f.insert(0, 4 - f.size(), '0');
      while (f.back() == '0') f.pop_back();
      s += "." + f;
    }
    return "currency(" + s + ")";
  }

  // A bare quoted text reads back through Value::ansiText, so vaString prints bare, while
  // vaLString prints bare only when longer than 255 bytes and keeps lstring( otherwise. Bytes that
  // do not survive conversion to UTF-8 and back are written as hex in the matching typed form.
  std::string textValue(const Value& v) {
    const base::ByteView bytes = v.type == ValueType::vaString ? base::asBytes(v.text) : v.bytes();
    const std::string raw = base::toString(bytes);
    switch (v.type) {
      case ValueType::vaString:
        if (auto u = ansiRoundTrip(raw)) return quoted(*u);
        return "string{" + hexOf(bytes) + "}";
      case ValueType::vaLString:
        if (auto u = ansiRoundTrip(raw)) return raw.size() > 255 ? quoted(*u) : "lstring(" + quoted(*u) + ")";
        return "lstring{" + hexOf(bytes) + "}";
      case ValueType::vaWString: {
        const std::u16string units = base::utf16FromLeBytes(bytes);
        const std::string utf8 = base::utf16ToUtf8(units);
        // Lone surrogates do not survive UTF-8, so only UTF-16 that round-trips exactly is printed
        // as text.
        if (base::utf8ToUtf16(utf8) == units) return "wide(" + quoted(utf8) + ")";
        return "wide{" + hexOf(bytes) + "}";
      }
      default:
        if (isValidUtf8(raw)) return "utf8(" + quoted(raw) + ")";
        return "utf8{" + hexOf(bytes) + "}";
    }
  }

  // 32 bytes, which is 64 hex digits, per line, one level deeper than the closing brace.
  void hexBlock(base::ByteView b, int level) {
    if (b.empty()) {
      m_out += "{}";
      return;
    }
    m_out += "{\n";
    for (std::size_t i = 0; i < b.size(); i += 32) {
      indent(level + 1);
      m_out += hexOf(b.subspan(i, std::min<std::size_t>(32, b.size() - i)));
      m_out += '\n';
    }
    indent(level);
    m_out += '}';
  }

  std::string pictureFileName(std::string_view owner, std::string_view property,
                              PictureFormat format) {
    return valueFileName(owner, property, pictureExtension(format));
  }

  // Characters other than identifier characters and '-' become '_', and a trailing ".Data" is
  // dropped whatever its case. For example, owner "Image1" with property "Picture.Data" and ".bin"
  // gives "Image1_Picture.bin", and a second such value gives "Image1_Picture_2.bin". Names are
  // compared in lower case, so two files never differ only by case.
  std::string valueFileName(std::string_view owner, std::string_view property,
                            std::string_view extension) {
    const auto clean = [](std::string_view s) {
      std::string r;
      for (char c : s) r += (isIdentChar(c) || c == '-') ? c : '_';
      return r;
    };
    std::string prop(property);
    if (prop.size() > 5 && equalsNoCase(std::string_view(prop).substr(prop.size() - 5), ".Data"))
      prop.resize(prop.size() - 5);
    std::string base = clean(owner) + "_" + clean(prop);
    const std::string ext(extension);
    std::string candidate = base + ext;
    for (int n = 2; m_usedNames.count(toLower(candidate)); ++n)
      candidate = base + "_" + std::to_string(n) + ext;
    m_usedNames.insert(toLower(candidate));
    return candidate;
  }

  // With a saver, a recognised picture is written to a file in its own format, bytes over
  // kMaxInlineBinaryBytes go to a .bin file, and the rest stay inline as hex; each file form reads
  // back through picture or binary. Without a saver, pictures and values over 32 bytes are only
  // summarised.
  void binary(const Value& v, int level) {
    const base::ByteView b = v.bytes();
    const auto picture = decodePicture(b);
    if (m_saver) {
      if (picture) {
        const std::string file = pictureFileName(m_owner, m_property, picture->format);
        if (Status s = (*m_saver)(file, picture->file); !s) throw Fault{s.error()};
        m_out += "picture " + quoted(file);
        return;
      }
      if (b.size() > kMaxInlineBinaryBytes) {
        const std::string file = valueFileName(m_owner, m_property, ".bin");
        if (Status s = (*m_saver)(file, b); !s) throw Fault{s.error()};
        m_out += "binary " + quoted(file);
        return;
      }
      hexBlock(b, level);
      return;
    }
    if (picture) {
      m_out += "picture <" + std::string(pictureClassName(picture->format)) + ", " +
               std::to_string(picture->file.size()) + " bytes>";
    } else if (b.size() > 32) {
      m_out += "{ " + std::to_string(b.size()) + " bytes }";
    } else {
      hexBlock(b, level);
    }
  }

  // The keywords are written capitalised, which the Parser reads because it ignores case.
  void value(const Value& v, int level) {
    switch (v.type) {
      case ValueType::vaNull: m_out += "Null"; return;
      case ValueType::vaNil: m_out += "nil"; return;
      case ValueType::vaTrue: m_out += "True"; return;
      case ValueType::vaFalse: m_out += "False"; return;
      case ValueType::vaInt8:
      case ValueType::vaInt16:
      case ValueType::vaInt32:
      case ValueType::vaInt64:
        m_out += integerText(v);
        return;
      case ValueType::vaCurrency: m_out += currencyText(v.integer); return;
      case ValueType::vaSingle:
      case ValueType::vaDouble:
      case ValueType::vaDate:
      case ValueType::vaExtended:
        m_out += realText(v);
        return;
      case ValueType::vaString:
      case ValueType::vaLString:
      case ValueType::vaWString:
      case ValueType::vaUTF8String:
        m_out += textValue(v);
        return;
      // Identifier values may not hold dots, so nameText is called with dots disallowed.
      case ValueType::vaIdent: m_out += nameText(v.text, false); return;
      case ValueType::vaBinary: binary(v, level); return;
      case ValueType::vaSet: {
        m_out += '[';
        for (std::size_t i = 0; i < v.set.size(); ++i) {
          if (i) m_out += ", ";
          m_out += nameText(v.set[i], false);
        }
        m_out += ']';
        return;
      }
      case ValueType::vaList: {
        if (v.list.empty()) {
          m_out += "()";
          return;
        }
        m_out += "(\n";
        for (const auto& e : v.list) {
          indent(level + 1);
          value(e, level + 1);
          m_out += '\n';
        }
        indent(level);
        m_out += ')';
        return;
      }
      case ValueType::vaCollection: {
        if (v.items.empty()) {
          m_out += "<>";
          return;
        }
        m_out += "<\n";
        // Copied because properties() below overwrites m_property. Files named inside items then
        // get the enclosing owner joined with this property's name, such as "Form1_Items".
        const std::string owner = m_property;
        for (const auto& item : v.items) {
          indent(level + 1);
          m_out += "item";
          if (item.order) m_out += " [" + integerText(*item.order) + "]";
          m_out += '\n';
          properties(item.properties, level + 2, m_owner + "_" + owner);
          indent(level + 1);
          m_out += "end\n";
        }
        indent(level);
        m_out += '>';
        return;
      }
    }
  }

  // m_owner and m_property are saved and restored around each value, so a nested collection cannot
  // leave its names behind for later sibling properties.
  void properties(const std::vector<Property>& props, int level, const std::string& owner) {
    for (const auto& p : props) {
      indent(level);
      m_out += nameText(p.name, true);
      m_out += " = ";
      const std::string savedOwner = m_owner, savedProperty = m_property;
      m_owner = owner;
      m_property = p.name;
      value(p.value, level);
      m_owner = savedOwner;
      m_property = savedProperty;
      m_out += '\n';
    }
  }

  // The keyword comes from the flags, and inherited wins when both bits are set. flags(n) is added
  // only when the keyword and [position] alone would not read back to the same flags and prefix: a
  // stored prefix with no bits set prints " flags(0)".
  void object(const ObjectNode& node, int level) {
    indent(level);
    const std::uint8_t canonical = node.flags & kFlagInherited ? kFlagInherited
                                   : node.flags & kFlagInline  ? kFlagInline
                                                               : 0;
    m_out += canonical == kFlagInherited ? "inherited " : canonical == kFlagInline ? "inline " : "object ";
    if (!node.objectName.empty()) m_out += nameText(node.objectName, false) + ": ";
    m_out += nameText(node.className, false);
    if (node.flags & kFlagChildPosition) m_out += " [" + integerText(node.childPosition) + "]";
    const std::uint8_t implied = canonical | (node.flags & kFlagChildPosition);
    if (node.hasPrefix != (node.flags != 0) || implied != node.flags)
      m_out += " flags(" + std::to_string(node.flags) + ")";
    m_out += '\n';
    // File names for this object's values use its name, or its class name when it has none.
    const std::string owner = node.objectName.empty() ? node.className : node.objectName;
    properties(node.properties, level + 1, owner);
    for (const auto& child : node.children) object(child, level + 1);
    indent(level);
    m_out += "end\n";
  }

  const PictureSaver* m_saver;
  std::string m_out;
  std::set<std::string> m_usedNames;
  std::string m_owner, m_property;
};

std::string located(const std::string& sourceName, std::size_t line, const std::string& message) {
  return sourceName + ":" + std::to_string(line) + ": " + message;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

Result<ComponentTree> parseSkinText(std::string_view sourceUtf8, const std::string& sourceName,
                                    const PictureLoader& loadPicture,
                                    const CompileOptions& options) {
  // Lexing and parsing both run inside the try, so a SourceError from either gets the source name
  // and line. Only SourceError and bad_alloc are caught here.
  try {
    Parser parser(Lexer(sourceUtf8).run(), loadPicture, options);
    return parser.run();
  } catch (const SourceError& e) {
    return Result<ComponentTree>::failure(located(sourceName, e.line, e.message));
  } catch (const std::bad_alloc&) {
    return Result<ComponentTree>::failure(sourceName + ": out of memory");
  }
}

Result<base::Bytes> compileSkinText(std::string_view sourceUtf8, const std::string& sourceName,
                                    const PictureLoader& loadPicture,
                                    const CompileOptions& options) {
  Result<ComponentTree> tree = parseSkinText(sourceUtf8, sourceName, loadPicture, options);
  if (!tree) return Result<base::Bytes>::failure(tree.error());
  Result<base::Bytes> bytes = writeComponentStream(tree.value());
  // Errors from writing the stream have no line number, only the source name.
  if (!bytes) return Result<base::Bytes>::failure(sourceName + ": " + bytes.error());
  return bytes;
}

Result<base::Bytes> compileSkinSource(const std::string& sourcePathUtf8,
                                      const CompileOptions& options) {
  Result<base::Bytes> source = readWholeFile(sourcePathUtf8, kMaxSourceBytes);
  if (!source) return Result<base::Bytes>::failure(sourcePathUtf8 + ": " + source.error());
  // Picture and binary file names in the source are resolved against the source file's own
  // directory.
  const std::filesystem::path dir = pathFromUtf8(sourcePathUtf8).parent_path();
  // Captures dir by reference; this is valid because the loader is used only during the
  // compileSkinText call below.
  const PictureLoader loader = [&dir](const std::string& name) {
    return readWholeFile(pathToUtf8(dir / pathFromUtf8(name)), kMaxPictureBytes);
  };
  // The file's bytes are treated as UTF-8 text; the Lexer checks each quoted text, and any
  // non-ASCII byte outside quotes fails as an unexpected character.
  const std::string text = base::toString(source.value());
  return compileSkinText(text, sourcePathUtf8, loader, options);
}

// Only saver failures, carried as Printer::Fault, are turned into a failed Result here.
Result<std::string> decompileSkinTree(const ComponentTree& tree, const PictureSaver& savePicture) {
  try {
    Printer printer(&savePicture);
    return printer.run(tree);
  } catch (const Printer::Fault& f) {
    return Result<std::string>::failure(f.message);
  }
}

Result<std::string> decompileSkin(base::ByteView stream, const std::string& pictureDirUtf8) {
  Result<ComponentTree> tree = readComponentStreamCopy(stream);
  if (!tree) return Result<std::string>::failure(tree.error());
  const std::filesystem::path dir = pathFromUtf8(pictureDirUtf8);
  bool dirReady = false;
  // The directory is created on the first save only, so a skin with no pictures and no large
  // binaries leaves no directory behind. Existing files of the same name are overwritten.
  const PictureSaver saver = [&](const std::string& name, base::ByteView file) -> Status {
    std::error_code ec;
    if (!dirReady) {
      std::filesystem::create_directories(dir, ec);
      if (ec) return Status::failure("cannot create " + pictureDirUtf8 + ": " + ec.message());
      dirReady = true;
    }
    const std::filesystem::path target = dir / pathFromUtf8(name);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    // A failed open and a failed write both end in the same error message.
    if (out) out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    if (!out) return Status::failure("cannot write picture " + pathToUtf8(target));
    return Status::success();
  };
  return decompileSkinTree(tree.value(), saver);
}

// For inspection: no saver, so no files are written and nothing can fail.
std::string renderSkinTree(const ComponentTree& tree) {
  Printer printer(nullptr);
  return printer.run(tree);
}

}  // namespace ui
