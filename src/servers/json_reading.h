#pragma once
// Lenient reading of the directory documents (mod list, server list): values are looked up by
// key name, a missing or mistyped value reads as empty or 0, a text key also takes a number
// (its decimal text) and a number key a numeric string. Only the few structural keys a caller
// names are required; their absence is reported as a JsonLoadResult error, never thrown.
//
// The documents come from the network, so parsing is bounded: a text above kMaxDocumentBytes is
// refused, and so is nesting deeper than kMaxJsonDepth (the text then counts as not JSON).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace servers {

using Json = nlohmann::json;

// Real documents are a few hundred kilobytes at most.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t(8) << 20;
// Levels of arrays and objects; the deepest value read is inside the fourth
// ("modData"[0]."subMod"[0]."logo_mini"."url").
inline constexpr int kMaxJsonDepth = 32;

// Outcome of applying a document: ok, or the reason the parse stopped. The reason is for
// traces only; the player never sees it.
struct JsonLoadResult {
  bool ok = true;
  std::string error;

  static JsonLoadResult failure(std::string why) { return {false, std::move(why)}; }
  explicit operator bool() const { return ok; }
};

// The parsed document, or nullopt when the text is not JSON. Any JSON value is returned, not
// only objects; callers decide what a non-object means.
std::optional<Json> parseDocument(std::string_view text);

// The value of `key` when `value` is an object that has it and it is not null; else nullptr.
const Json* member(const Json& value, std::string_view key);

// Text of a value: a string as it is, a number as its decimal text, anything else empty.
std::string textOf(const Json* value);
std::string textOf(const Json& object, std::string_view key);

// Number of a value as a 64-bit integer: an integer as it is (clamped), a floating-point number
// cut toward zero, a string holding an optional sign and decimal digits read as such; anything
// else 0.
std::int64_t int64Of(const Json* value);
// The same, clamped to the 32-bit range.
std::int32_t int32Of(const Json* value);
std::int32_t int32Of(const Json& object, std::string_view key);

// Decimal text with an optional sign and nothing else, within the 32-bit range; otherwise
// `fallback`.
std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback);

// Without leading and trailing blanks and control characters (bytes up to the space).
std::string Trim(std::string_view text);

}  // namespace servers
