#include "accounts/account_dialog_support.h"

#include <stdexcept>
#include <utility>

#include "accounts/account_transport.h"

namespace accounts::dialog_support {

namespace {

// The service's answers are flat; anything nested this deep is not one of them.
constexpr int kMaxAnswerDepth = 32;

bool nestingWithin(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > limit) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

std::optional<Json> parseAnswerObject(std::string_view answer) {
  if (!nestingWithin(answer, kMaxAnswerDepth)) return std::nullopt;
  Json doc = Json::parse(answer.begin(), answer.end(), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  return doc;
}

std::string textMember(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (!value) return {};
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number_integer()) return std::to_string(value->get<std::int64_t>());
  if (value->is_number_unsigned()) return std::to_string(value->get<std::uint64_t>());
  throw std::runtime_error(std::string("\"") + key + "\" is not a text");
}

std::optional<std::int32_t> integerMember(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    if (n >= INT32_MIN && n <= INT32_MAX) return static_cast<std::int32_t>(n);
  }
  throw std::runtime_error(std::string("\"") + key + "\" is not an integer");
}

void postRequest(const AccountDialogServices& services, const base::Liveness& liveness,
                 std::string source, std::optional<AccountRequest> request,
                 std::function<void(const std::string&)> answer) {
  auto finish = liveness.token().guard(std::move(answer));
  platform::Poster poster = services.loop.poster();
  platform::HttpClient& http = services.http;
  services.jobs.start(std::move(source), [&http, poster, request = std::move(request),
                                          finish = std::move(finish)](std::stop_token stop) mutable {
    std::string text = request ? postAccountRequest(http, *request, stop) : std::string();
    poster.post([finish = std::move(finish), text = std::move(text)]() mutable { finish(text); });
  });
}

}  // namespace accounts::dialog_support
