#pragma once
// The JSON text of the account service: objects whose members keep the order they were added
// in, written compactly (no blanks between tokens) with the service's small escaping set, and
// the trimming every request field goes through.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace accounts {

// Removes leading and trailing characters whose code is 32 or less (blanks and control
// characters). Bytes of a multi-byte UTF-8 sequence are all above 127, so they are never cut.
std::string trimControls(std::string_view text);

class CompactJsonObject {
 public:
  using Value = std::variant<std::string, std::int64_t, std::shared_ptr<const CompactJsonObject>>;
  struct Member {
    std::string name;
    Value value;
  };

  // Members are written in the order they were added; names are not checked for repeats.
  void addString(std::string name, std::string value);
  void addNumber(std::string name, std::int64_t value);
  void addObject(std::string name, CompactJsonObject value);

  const std::vector<Member>& members() const { return m_members; }

  // How the control characters below U+0020 other than NUL are written inside names and
  // strings: as \u00XX (valid JSON, what the account service gets), or as themselves (what the
  // game client's environment reader expects).
  enum class Controls { escaped, raw };

  // Compact text: no blanks or line breaks between tokens. Inside names and strings the
  // double quote, the backslash and NUL are always escaped (\" \\ \u0000); the other control
  // characters as `controls` says; everything else, non-ASCII included, is written as itself
  // (UTF-8 in, UTF-8 out). Nested objects are written the same way.
  std::string text(Controls controls = Controls::escaped) const;

  // A value as plain text: a string as its characters (no quotes, no escapes), a number as its
  // decimal digits, an object as its compact text.
  static std::string plainText(const Value& value);

 private:
  std::vector<Member> m_members;
};

}  // namespace accounts
