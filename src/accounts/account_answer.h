#pragma once
// Reading the account service's JSON answers, one way for the login and the account dialogs:
// the answer must be a JSON object nested no deeper than any answer of the service, and its
// members are read strictly (a member of the wrong kind throws, and the caller treats the
// whole answer as not understood).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace accounts {

// The service's answers are flat; anything nested deeper is not one of them and is not read.
inline constexpr int kMaxAnswerDepth = 32;

// The answer as a JSON object, or nothing when it is not one.
std::optional<nlohmann::json> parseAnswerObject(std::string_view answer);
// A member of an object, or null when it is missing or JSON null (or object is no object).
const nlohmann::json* answerMember(const nlohmann::json& object, const char* key);
// A text member: a string as it is, an integer as its decimal text, missing or null as empty;
// anything else throws.
std::string textMember(const nlohmann::json& object, const char* key);
// An integer member within 32 bits, missing or null as nothing; anything else throws.
std::optional<std::int32_t> integerMember(const nlohmann::json& object, const char* key);

}  // namespace accounts
