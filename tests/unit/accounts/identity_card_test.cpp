// The identity card number check: length, digits, check character, birth date, and the age on
// a given day.

#include <gtest/gtest.h>

#include <string>

#include "accounts/identity_card.h"

namespace accounts {
namespace {

constexpr CivilDate kToday{2025, 6, 15};

TEST(IdentityCard, CheckIdCardNoTable) {
  struct Case {
    const char* number;
    IdCardVerdict verdict;
  };
  using V = IdCardVerdict;
  const Case cases[] = {
      {"11010519491231002X", V::Valid},  // check value 10: a capital X
      {"440524188001010014", V::Valid},
      {"320583199312258769", V::Valid},
      {"110105200002290013", V::Valid},  // 2000 is a leap year
      {"110105200706151230", V::Valid},  // eighteen years old today
      {"110105200706161236", V::Valid},  // seventeen: old enough for the number, not to play
      {"11010519491231002x", V::WrongCheckCharacter},  // lower-case x
      {"110105194912310021", V::WrongCheckCharacter},
      {"110105198001010009", V::WrongCheckCharacter},  // 8 is right
      {"440524188001010015", V::WrongCheckCharacter},
      {"110105190002290017", V::ImpossibleBirthDate},  // 1900 is not a leap year
      {"110105202302290014", V::ImpossibleBirthDate},  // nor is 2023
      {"110105199013010018", V::ImpossibleBirthDate},  // month 13
      {"110105199001000015", V::ImpossibleBirthDate},  // day 0
      {"110105202606150011", V::ImpossibleBirthDate},  // born after today (check char below)
      {"11010519491231002", V::WrongLength},
      {"11010519491231002XX", V::WrongLength},
      {"", V::WrongLength},
      {"1101051949123100２X", V::NonDigit},  // a full-width digit counts as one character
      {"11010519491231A02X", V::NonDigit},
      {"11010519491231002中", V::WrongCheckCharacter},
  };
  for (const auto& c : cases) {
    std::string number = c.number;
    if (number == "110105202606150011") {
      // Give the future date its right check character so only the date is wrong.
      number = number.substr(0, 17) + *IdCardCheckCharacter(number.substr(0, 17));
    }
    const IdCardCheck check = CheckIdCardNo(number, kToday);
    EXPECT_EQ(check.verdict, c.verdict) << c.number;
    EXPECT_EQ(check.valid(), c.verdict == V::Valid);
    if (!number.empty()) {
      EXPECT_EQ(check.message.find(number), std::string::npos) << "the number is never echoed";
    }
  }
}

TEST(IdentityCard, MessagesShownToThePlayer) {
  EXPECT_EQ(CheckIdCardNo("123", kToday).message, "身份证号应为18位！");
  EXPECT_EQ(CheckIdCardNo("1101051949123100AX", kToday).message, "身份证号前17位应为数字！");
  EXPECT_EQ(CheckIdCardNo("11010519491231002x", kToday).message, "身份证号码有误！");
  EXPECT_EQ(CheckIdCardNo("110105202302290014", kToday).message, "身份证号码有误！");
  EXPECT_EQ(CheckIdCardNo("11010519491231002X", kToday).message, "");
}

TEST(IdentityCard, CheckCharacterUsesTheStandardWeights) {
  // Each position alone: the weight of position i is 2^(18-i) mod 11.
  const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
  for (int i = 0; i < 17; ++i) {
    std::string digits(17, '0');
    digits[std::size_t(i)] = '1';
    const int check = (12 - weights[i] % 11) % 11;
    const char expected = check == 10 ? 'X' : char('0' + check);
    EXPECT_EQ(IdCardCheckCharacter(digits), expected) << "position " << i + 1;
  }
  EXPECT_EQ(IdCardCheckCharacter(std::string(17, '0')), '1');
  EXPECT_EQ(IdCardCheckCharacter("1234"), std::nullopt);
  EXPECT_EQ(IdCardCheckCharacter("1101051949123100A"), std::nullopt);
}

TEST(IdentityCard, AgeCountsTheBirthdayItself) {
  struct Case {
    CivilDate birth;
    CivilDate today;
    int age;
  };
  const Case cases[] = {
      {{2007, 6, 16}, {2025, 6, 16}, 18},
      {{2007, 6, 17}, {2025, 6, 16}, 17},  // a minor by one day
      {{2007, 12, 31}, {2025, 1, 1}, 17},
      {{2000, 2, 29}, {2018, 2, 28}, 17},  // a leap-day birthday in a common year
      {{2000, 2, 29}, {2018, 3, 1}, 18},
      {{2025, 6, 17}, {2025, 6, 16}, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AgeInYears(c.birth, c.today), c.age)
        << c.birth.year << "-" << c.birth.month << "-" << c.birth.day;
  }
  const auto birth = IdCardBirthDate("110105200706161236");
  ASSERT_TRUE(birth);
  EXPECT_EQ(*birth, (CivilDate{2007, 6, 16}));
  EXPECT_EQ(AgeInYears(*birth, {2025, 6, 15}), 17);
  EXPECT_EQ(AgeInYears(*birth, {2025, 6, 16}), 18);
}

TEST(IdentityCard, CalendarRules) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2023));
  EXPECT_TRUE(IsValidDate({2024, 2, 29}));
  EXPECT_FALSE(IsValidDate({2023, 2, 29}));
  EXPECT_FALSE(IsValidDate({2023, 4, 31}));
  EXPECT_TRUE(IsValidDate({2023, 12, 31}));
  EXPECT_FALSE(IsValidDate({2023, 0, 1}));
  EXPECT_EQ(IdCardBirthDate("110105179912310011"), std::nullopt) << "before 1800";
}

}  // namespace
}  // namespace accounts
