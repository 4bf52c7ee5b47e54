// Decimal text to a number and single-byte character replacement of the
// language layer, as the HTML renderer reads attribute numbers and maps
// cell characters with them.
#include <gtest/gtest.h>

#include <string>

#include "platform/nls/lx.h"

namespace {

TEST(LanguageNumbers, DecimalTextReadsUpToTheFirstOtherCharacter) {
  lxlhd h;
  ASSERT_NE(lxhLaToId("AMERICAN_AMERICA.UTF8", 0, &h, 0, nullptr), nullptr);
  struct Case {
    const char *text;
    uint32_t want;
    int32_t status;
  } cases[] = {
      {"42", 42, 0},
      {"  7", 7, 0},
      {"50%", 50, 0},
      {"0012px", 12, 0},
      {"4294967295", 4294967295u, 0},
      {"4294967296", 0, LXS_NUM_OVERFLOW},
      {"99999999999999999999999", 0, LXS_NUM_OVERFLOW},
      {"", 0, LXS_NUM_NODIGIT},
      {"   ", 0, LXS_NUM_NODIGIT},
      {"-1", 0, LXS_NUM_NODIGIT},
      {"x1", 0, LXS_NUM_NODIGIT},
  };
  for (const Case &c : cases) {
    int32_t st = -1;
    EXPECT_EQ(lxsCnvNumStrToInt(c.text, std::string(c.text).size(), 0, &st, &h, nullptr), c.want)
        << c.text;
    EXPECT_EQ(st, c.status) << c.text;
  }
  // The length bounds the read: no terminator is needed.
  int32_t st = -1;
  EXPECT_EQ(lxsCnvNumStrToInt("123456", 3, 0, &st, &h, nullptr), 123u);
  EXPECT_EQ(st, 0);
}

TEST(LanguageNumbers, ReplacementTouchesWholeSingleByteCharactersOnly) {
  lxlhd utf8, ascii;
  ASSERT_NE(lxhLaToId("AMERICAN_AMERICA.UTF8", 0, &utf8, 0, nullptr), nullptr);
  ASSERT_NE(lxhLaToId("AMERICAN_AMERICA.US7ASCII", 0, &ascii, 0, nullptr), nullptr);
  std::string s = "a~b\xC3\xA9~~";
  EXPECT_EQ(lxsRepStr(s.data(), s.size(), '~', ' ', &utf8, nullptr), 3u);
  EXPECT_EQ(s, "a b\xC3\xA9  ");
  // Only the first len bytes.
  s = "~~~~";
  EXPECT_EQ(lxsRepStr(s.data(), 2, '~', '-', &ascii, nullptr), 2u);
  EXPECT_EQ(s, "--~~");
  // A byte that is part of a multibyte character is never a character of
  // its own, so it can be neither searched for nor written.
  s = "\xC3\xA9";
  EXPECT_EQ(lxsRepStr(s.data(), s.size(), 0xA9, ' ', &utf8, nullptr), 0u);
  EXPECT_EQ(lxsRepStr(s.data(), s.size(), 'a', 0xC3, &utf8, nullptr), 0u);
  EXPECT_EQ(s, "\xC3\xA9");
}

}  // namespace
