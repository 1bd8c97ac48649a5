/*
 * Checks an identity card number locally. CheckIdCardNo measures the number in UTF-16 characters,
 * and only once all of them are known to be ASCII does it pass byte views to the check-character
 * and birth-date helpers. Those helpers assume the digits are already checked and re-check only
 * what they read. Date helpers compare CivilDate fields in year, month, day order.
 */
#include "accounts/identity_card.h"

#include <utility>

#include "base/text.h"

namespace accounts {

namespace {

constexpr int kWeights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
constexpr CivilDate kEarliestBirth{1800, 1, 1};

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Expects a month of 1 to 12; IsValidDate checks that before calling.
int daysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[month - 1];
}

// Callers pass at most four checked digits, so the value fits.
int digitsValue(std::string_view text) {
  int value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  return value;
}

IdCardCheck refuse(IdCardVerdict verdict, const char* message) { return {verdict, message}; }

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool IsValidDate(const CivilDate& date) {
  if (date.month < 1 || date.month > 12 || date.day < 1) return false;
  return date.day <= daysInMonth(date.year, date.month);
}

// For a birth on 2000-03-01, on 2018-02-28 the pair (2, 28) sorts before (3, 1), so 18 becomes 17;
// on 2018-03-01 it stays 18.
int AgeInYears(const CivilDate& birth, const CivilDate& today) {
  int age = today.year - birth.year;
  if (std::pair(today.month, today.day) < std::pair(birth.month, birth.day)) --age;
  return age;
}

std::optional<char> IdCardCheckCharacter(std::string_view first17) {
  if (first17.size() != 17) return std::nullopt;
  int sum = 0;
  for (std::size_t i = 0; i < 17; ++i) {
    if (first17[i] < '0' || first17[i] > '9') return std::nullopt;
    sum += (first17[i] - '0') * kWeights[i];
  }
  // A weighted sum that is 0 mod 11 gives 1; one that is 2 mod 11 gives 10, written X.
  const int check = (12 - sum % 11) % 11;
  return check == 10 ? 'X' : char('0' + check);
}

std::optional<CivilDate> IdCardBirthDate(std::string_view number) {
  // The birth date sits at bytes 6 to 13, so shorter input has none.
  if (number.size() < 14) return std::nullopt;
  const std::string_view digits = number.substr(6, 8);
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const CivilDate date{digitsValue(digits.substr(0, 4)), digitsValue(digits.substr(4, 2)),
                       digitsValue(digits.substr(6, 2))};
  if (!IsValidDate(date) || date < kEarliestBirth) return std::nullopt;
  return date;
}

IdCardCheck CheckIdCardNo(std::string_view number, const CivilDate& today) {
  // Characters as the player sees them: a wide character counts once.
  const std::u16string characters = base::utf8ToUtf16(number);
  if (characters.size() != 18) return refuse(IdCardVerdict::WrongLength, "身份证号应为18位！");
  for (std::size_t i = 0; i < 17; ++i) {
    if (!isDigit(characters[i])) return refuse(IdCardVerdict::NonDigit, "身份证号前17位应为数字！");
  }
  // From here on all 18 characters are ASCII, so bytes and characters coincide.
  const auto expected = IdCardCheckCharacter(number.substr(0, 17));
  if (!expected || characters[17] != char16_t(*expected)) {
    return refuse(IdCardVerdict::WrongCheckCharacter, "身份证号码有误！");
  }
  const auto birth = IdCardBirthDate(number);
  // A birth later than today is refused; a birth on today passes.
  if (!birth || today < *birth) {
    return refuse(IdCardVerdict::ImpossibleBirthDate, "身份证号码有误！");
  }
  return {};
}

}  // namespace accounts
