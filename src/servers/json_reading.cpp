#include "servers/json_reading.h"

#include <cmath>
#include <exception>
#include <limits>

namespace servers {

namespace {

constexpr auto kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto kInt64Max = std::numeric_limits<std::int64_t>::max();

// Optional sign and at least one decimal digit, nothing else, within the 64-bit range.
std::optional<std::int64_t> parseDecimal64(std::string_view s) {
  std::size_t i = 0;
  bool minus = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) minus = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  // Accumulate negatively so that the minimum value is reachable.
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const int digit = s[i] - '0';
    if (v < (kInt64Min + digit) / 10) return std::nullopt;
    v = v * 10 - digit;
  }
  if (!minus) {
    if (v == kInt64Min) return std::nullopt;
    v = -v;
  }
  return v;
}

std::int32_t clamp32(std::int64_t v) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  return v < kMin ? kMin : v > kMax ? kMax : std::int32_t(v);
}

// Counts container nesting without building anything; the parse stops at the first level
// beyond the limit.
class DepthCheck final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return ++m_depth <= kMaxJsonDepth; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return --m_depth, true; }
  bool start_array(std::size_t) override { return ++m_depth <= kMaxJsonDepth; }
  bool end_array() override { return --m_depth, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  int m_depth = 0;
};

}  // namespace

// Two passes: the depth check first, so that the tree is only built for documents of a sane
// shape. (Dropping deep values through the parser's callback instead costs time quadratic in
// the length of an array of objects.)
std::optional<Json> parseDocument(std::string_view text) {
  if (text.size() > kMaxDocumentBytes) return std::nullopt;
  try {
    DepthCheck check;
    if (!Json::sax_parse(text.begin(), text.end(), &check)) return std::nullopt;
    Json doc = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return std::nullopt;
    return doc;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  if (it == value.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string textOf(const Json* value) {
  if (value == nullptr) return {};
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number()) return value->dump();
  return {};
}

std::string textOf(const Json& object, std::string_view key) { return textOf(member(object, key)); }

std::int64_t int64Of(const Json* value) {
  if (value == nullptr) return 0;
  if (value->is_number_unsigned()) {
    const auto v = value->get<std::uint64_t>();
    return v > std::uint64_t(kInt64Max) ? kInt64Max : std::int64_t(v);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    const double v = value->get<double>();
    if (!std::isfinite(v)) return 0;
    // 2^63 itself is not representable; compare against the doubles either side of the range.
    if (v >= 9223372036854775808.0) return kInt64Max;
    if (v < -9223372036854775808.0) return kInt64Min;
    return std::int64_t(v);
  }
  if (value->is_string()) return parseDecimal64(value->get_ref<const std::string&>()).value_or(0);
  return 0;
}

std::int32_t int32Of(const Json* value) { return clamp32(int64Of(value)); }

std::int32_t int32Of(const Json& object, std::string_view key) {
  return int32Of(member(object, key));
}

std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback) {
  const auto v = parseDecimal64(text);
  if (!v || *v < std::numeric_limits<std::int32_t>::min() ||
      *v > std::numeric_limits<std::int32_t>::max())
    return fallback;
  return std::int32_t(*v);
}

std::string Trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return std::string(text.substr(begin, end - begin));
}

}  // namespace servers
