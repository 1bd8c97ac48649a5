/*
 * Turns the account service's answer text into a JSON object and reads its members strictly.
 * parseAnswerObject first scans the raw text with nestingWithin, so the recursive parser only ever
 * sees text whose bracket depth stays within kMaxAnswerDepth, and then parses without exceptions.
 * answerMember is the shared lookup under textMember and integerMember; it makes a missing member
 * and a JSON null member read the same way.
 */
#include "accounts/account_answer.h"

#include <cstdint>
#include <stdexcept>

namespace accounts {

namespace {

// Counts brackets outside strings, so a hostile answer never reaches the recursive parser
// deeper than the limit.
bool nestingWithin(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // A backslash skips the character after it, so the escaped quote in "a\"b" does not end the
      // string and the brackets after it are still treated as text.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      // With the limit of 32, the 33rd bracket opened before any closes returns false at once,
      // before the rest is scanned.
      if (++depth > limit) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<nlohmann::json> parseAnswerObject(std::string_view answer) {
  if (!nestingWithin(answer, kMaxAnswerDepth)) return std::nullopt;
  nlohmann::json doc =
      nlohmann::json::parse(answer.begin(), answer.end(), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  return doc;
}

const nlohmann::json* answerMember(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string textMember(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = answerMember(object, key);
  if (!value) return {};
  if (value->is_string()) return value->get<std::string>();
  // An integer 42 becomes "42", so an identifier the service sends as a number reads like one sent
  // as a string.
  if (value->is_number_integer()) return std::to_string(value->get<std::int64_t>());
  if (value->is_number_unsigned()) return std::to_string(value->get<std::uint64_t>());
  throw std::runtime_error(std::string("\"") + key + "\" is not a text");
}

std::optional<std::int32_t> integerMember(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = answerMember(object, key);
  if (!value) return std::nullopt;
  if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    // A value such as 3000000000 is an integer but lies outside 32 bits, so it falls through to
    // the throw; a float such as 1.0 throws too.
    if (n >= INT32_MIN && n <= INT32_MAX) return static_cast<std::int32_t>(n);
  }
  throw std::runtime_error(std::string("\"") + key + "\" is not an integer");
}

}  // namespace accounts
