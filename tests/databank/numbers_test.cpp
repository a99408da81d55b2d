// Member numbers as serial families write them, read by one parser (also
// eight bytes at a time), and the expected member's digits counted up.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "databank/numbers.h"

namespace {

using databank::detail::CountUp;
using databank::detail::MemberDigits;
using databank::detail::MemberDigitsAt;

TEST(MemberNumberTest, GoodNumbersAndWhereTheyEnd) {
  const struct {
    const char* text;
    std::int32_t number;
    std::size_t end;
  } cases[] = {
      {"1", 1, 1},
      {"9=", 9, 1},
      {"12345678", 12345678, 8},           // exactly one 8-byte load
      {"123456789=value", 123456789, 9},  // the load, then one digit more
      {"1234567=x", 1234567, 7},           // the run ends inside the load
      {"2147483647", INT32_MAX, 10},
      {"10 =", 10, 2},
      {"1000000000=", 1000000000, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::size_t end = 99;
    EXPECT_EQ(MemberDigitsAt(c.text, &end), c.number);
    EXPECT_EQ(end, c.end);
  }
}

TEST(MemberNumberTest, NearMissesAreNoMember) {
  for (const char* text : {"", "0", "01", "007=x", "-1", "+1", " 1", "a1", "=1", "2147483648", "99999999999",
                           "12345678901=x", "\x81"}) {
    SCOPED_TRACE(text);
    std::size_t end = 99;
    EXPECT_EQ(MemberDigitsAt(text, &end), 0);
    EXPECT_EQ(end, 99u) << "no end for no number";
  }
}

TEST(MemberNumberTest, WholeTextMustBeTheNumber) {
  EXPECT_EQ(MemberDigits("42"), 42);
  EXPECT_EQ(MemberDigits("123456789"), 123456789);
  for (const char* text : {"42 ", "4 2", "42=", "042", "", "12345678x"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(MemberDigits(text), 0);
  }
}

// The digits as ExpectNext keeps them: little-endian bytes in 64-bit words,
// here spread over two words to cross the boundary between them.
std::string CountedUp(const std::string& digits, std::size_t first, bool* counted) {
  char bytes[16] = {};
  std::memcpy(bytes + first, digits.data(), digits.size());
  std::uint64_t words[2];
  std::memcpy(words, bytes, sizeof words);
  *counted = CountUp(words[0], words[1], first, first + digits.size() - 1);
  std::memcpy(bytes, words, sizeof words);
  return std::string(bytes + first, digits.size());
}

TEST(CountUpTest, CarriesOverNinesAcrossWords) {
  const struct {
    const char* from;
    const char* to;
  } cases[] = {{"1", "2"}, {"8", "9"}, {"19", "20"}, {"199", "200"}, {"1099", "1100"}, {"123456789", "123456790"}};
  for (const auto& c : cases) {
    for (std::size_t first : {0u, 3u, 6u}) {
      SCOPED_TRACE(std::string(c.from) + " at byte " + std::to_string(first));
      bool counted = false;
      EXPECT_EQ(CountedUp(c.from, first, &counted), c.to);
      EXPECT_TRUE(counted);
    }
  }
}

TEST(CountUpTest, AllNinesNeedOneDigitMoreAndStayAsTheyWere) {
  for (const char* nines : {"9", "99", "999999999"}) {
    SCOPED_TRACE(nines);
    bool counted = true;
    EXPECT_EQ(CountedUp(nines, 5, &counted), nines);
    EXPECT_FALSE(counted);
  }
}

}  // namespace
