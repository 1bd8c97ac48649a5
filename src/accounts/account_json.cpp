/*
 * Writes CompactJsonObject members as compact JSON text, in the order they were added, and trims
 * request fields. text walks the members, quoting names and strings through appendQuoted and
 * recursing into nested objects. plainText gives the unquoted form that request signing uses.
 */
#include "accounts/account_json.h"

namespace accounts {

namespace {

void appendQuoted(std::string& out, std::string_view text, CompactJsonObject::Controls controls) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (code == 0 || (code < 0x20 && controls == CompactJsonObject::Controls::escaped)) {
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 0xF];
    } else {
      // Bytes of 0x80 and above are copied unchanged, so UTF-8 sequences pass through whole.
      out += c;
    }
  }
  out += '"';
}

}  // namespace

std::string trimControls(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return std::string(text.substr(begin, end - begin));
}

void CompactJsonObject::addString(std::string name, std::string value) {
  m_members.push_back({std::move(name), Value(std::move(value))});
}

void CompactJsonObject::addNumber(std::string name, std::int64_t value) {
  m_members.push_back({std::move(name), Value(value)});
}

void CompactJsonObject::addObject(std::string name, CompactJsonObject value) {
  m_members.push_back(
      {std::move(name), Value(std::make_shared<const CompactJsonObject>(std::move(value)))});
}

std::string CompactJsonObject::text(Controls controls) const {
  std::string out = "{";
  bool first = true;
  for (const Member& member : m_members) {
    if (!first) out += ',';
    first = false;
    appendQuoted(out, member.name, controls);
    out += ':';
    if (const auto* s = std::get_if<std::string>(&member.value)) {
      appendQuoted(out, *s, controls);
    } else if (const auto* o = std::get_if<std::shared_ptr<const CompactJsonObject>>(&member.value)) {
      // A null nested pointer is written as an empty object rather than being dereferenced.
      out += *o ? (*o)->text(controls) : "{}";
    } else {
      out += plainText(member.value);
    }
  }
  out += '}';
  return out;
}

std::string CompactJsonObject::plainText(const Value& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* n = std::get_if<std::int64_t>(&value)) return std::to_string(*n);
  // Neither string nor number leaves only the object alternative, so std::get cannot fail here.
  const auto& object = std::get<std::shared_ptr<const CompactJsonObject>>(value);
  return object ? object->text() : "{}";
}

}  // namespace accounts
