#pragma once
// The local check of an 18-character resident identity card number before it is sent for
// real-name identification: length, digits, the ISO 7064 MOD 11-2 check character and the birth
// date it carries; and the age that birth date gives on a day. The number itself is a secret of
// the player: results carry fixed texts only, never the number.

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace accounts {

struct CivilDate {
  int year = 0;
  int month = 0;
  int day = 0;

  auto operator<=>(const CivilDate&) const = default;
};

bool IsLeapYear(int year);
// True for a real day of the Gregorian calendar.
bool IsValidDate(const CivilDate& date);
// Whole years from birth to today (the birthday itself counts); negative when today is earlier.
int AgeInYears(const CivilDate& birth, const CivilDate& today);

enum class IdCardVerdict { Valid, WrongLength, NonDigit, WrongCheckCharacter, ImpossibleBirthDate };

struct IdCardCheck {
  IdCardVerdict verdict = IdCardVerdict::Valid;
  // The text shown to the player; empty when valid.
  std::string message;

  bool valid() const { return verdict == IdCardVerdict::Valid; }
};

// The check character for 17 digits: the weighted sum (weights 2^(18-i) mod 11) modulo 11, r,
// gives (12 - r) mod 11, written as a digit or as "X" for 10. Nothing for other input.
std::optional<char> IdCardCheckCharacter(std::string_view first17);

// The birth date in characters 7 to 14 (YYYYMMDD), when it is a real day no earlier than
// 1800-01-01. Expects the 18 ASCII characters of a number.
std::optional<CivilDate> IdCardBirthDate(std::string_view number);

// CheckIdCardNo: 18 characters; the first 17 digits; the last exactly the check character (a
// lower-case x is refused); the birth date a real day no later than today. The number is
// expected trimmed.
IdCardCheck CheckIdCardNo(std::string_view number, const CivilDate& today);

}  // namespace accounts
