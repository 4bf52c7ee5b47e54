#include "platform/nls/lx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Handles {
  lxlhd ascii, utf8;
  Handles() {
    lxhLaToId("AMERICAN_AMERICA.US7ASCII", 0, &ascii, 0, nullptr);
    lxhLaToId("AMERICAN_AMERICA.UTF8", 0, &utf8, 0, nullptr);
  }
};

TEST(LanguageCursor, WalksCharactersOfEitherSet) {
  Handles h;
  // a, e acute, euro sign, an emoji, a stray continuation byte, then a
  // sequence cut short by the end of the text.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x80\xE2\x82";
  struct Step { uint32_t wc; size_t len; };
  const Step utf8[] = {{'a', 1}, {0xE9, 2}, {0x20AC, 3}, {0x1F600, 4}, {0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}};
  lxmctx c;
  lxmopen(&c, text.data(), text.size(), &h.utf8, nullptr, LXM_READ);
  for (const Step &s : utf8) {
    EXPECT_EQ(lxmc2wx(&c, nullptr), s.wc);
    EXPECT_EQ(lxoCntByte(&c, 1, nullptr), s.len);
    EXPECT_EQ(lxmfwdx(&c, nullptr), s.len);
  }
  EXPECT_EQ(lxmfwdx(&c, nullptr), 0u);
  EXPECT_EQ(lxmc2wx(&c, nullptr), 0u);
  EXPECT_EQ(lxsCntChar(text.data(), text.size(), 0, &h.utf8, nullptr), 7u);
  EXPECT_EQ(lxsCntChar(text.data(), text.size(), 0, &h.ascii, nullptr), text.size());
  EXPECT_EQ(lxsulen(text.c_str(), &h.utf8, nullptr), text.size());

  // In the 7-bit set every byte is a character; the high ones are invalid.
  lxmcpen(&c, "\xC3\xA9", &h.ascii, nullptr, LXM_READ);
  EXPECT_EQ(lxmc2wx(&c, nullptr), 0xFFFDu);
  EXPECT_EQ(lxmfwdx(&c, nullptr), 1u);

  // Comparisons.
  lxmctx a, b;
  lxmcpen(&a, "%s", &h.utf8, nullptr, LXM_READ);
  lxmcpen(&b, "%d", &h.utf8, nullptr, LXM_READ);
  EXPECT_TRUE(lxwctex(&a, '%', nullptr));
  EXPECT_FALSE(lxwctex(&a, 's', nullptr));
  EXPECT_TRUE(lxmnceq(&a, &b, nullptr));
  lxmfwdx(&a, nullptr);
  lxmfwdx(&b, nullptr);
  EXPECT_FALSE(lxmnceq(&a, &b, nullptr));
  lxoSkip(&a, 5, nullptr);
  lxoSkip(&b, 5, nullptr);
  EXPECT_TRUE(lxmnceq(&a, &b, nullptr));  // both at their end
}

TEST(LanguageOutput, StreamsNeverCutACharacter) {
  Handles h;
  char buf[6];
  lxmctx out;
  lxmopen(&out, buf, sizeof buf, &h.utf8, nullptr, LXM_WRITE);
  EXPECT_EQ(lxoWriChar(&out, 'x', nullptr), 1u);
  EXPECT_EQ(lxoWriWChar(&out, 0x20AC, nullptr), 3u);
  EXPECT_EQ(lxoWriWChar(&out, 0xE9, nullptr), 2u);
  EXPECT_EQ(lxoWriChar(&out, 'y', nullptr), 0u);  // full
  EXPECT_EQ(std::string(buf, 6), "x\xE2\x82\xAC\xC3\xA9");

  // A text is copied whole characters at a time.
  lxmopen(&out, buf, sizeof buf, &h.utf8, nullptr, LXM_WRITE);
  EXPECT_EQ(lxoCpStr(&out, "ab\xE2\x82\xAC\xE2\x82\xAC", 8, nullptr, nullptr), 5u);
  EXPECT_EQ(out.lxmcur - out.lxmbas, 5);

  // Into the 7-bit set a character it cannot hold becomes '?'.
  char small[8] = {};
  lxmopen(&out, small, sizeof small, &h.ascii, nullptr, LXM_WRITE);
  EXPECT_EQ(lxoCpStr(&out, "a\xC3\xA9z", 4, &h.utf8, nullptr), 3u);
  EXPECT_EQ(std::string(small, 3), "a?z");
  EXPECT_EQ(lxoWriWChar(&out, 0xE9, nullptr), 0u);

  // A read cursor is no output stream.
  lxmctx in;
  lxmcpen(&in, "abc", &h.ascii, nullptr, LXM_READ);
  EXPECT_EQ(lxoWriChar(&in, 'q', nullptr), 0u);

  // Copy the current character, and everything up to a position.
  const char *src = "k\xE2\x82\xAC!rest";
  lxmcpen(&in, src, &h.utf8, nullptr, LXM_READ);
  lxmopen(&out, buf, sizeof buf, &h.utf8, nullptr, LXM_WRITE);
  EXPECT_EQ(lxoCpChar(&out, &in, nullptr), 1u);
  EXPECT_EQ(in.lxmcur, in.lxmbas);  // the input stays
  lxmfwdx(&in, nullptr);
  EXPECT_EQ(lxoCpToOp(&out, &in, src + 5, nullptr), 4u);
  EXPECT_EQ(std::string(buf, 5), "k\xE2\x82\xAC!");
  EXPECT_EQ(in.lxmcur - in.lxmbas, 5);
}

TEST(LanguageOutput, PatternSearchStopsOnlyAtCharacterStarts) {
  Handles h;
  const char *text = "x\xE2\x82\xAC%y%";
  lxmctx c;
  lxmcpen(&c, text, &h.utf8, nullptr, LXM_READ);
  EXPECT_EQ(lxoSchPat(&c, "\x82", 1, nullptr), size_t(-1));  // inside the euro sign
  EXPECT_EQ(c.lxmcur, c.lxmbas);
  EXPECT_EQ(lxoSchPat(&c, "%", 1, nullptr), 4u);
  lxmfwdx(&c, nullptr);
  EXPECT_EQ(lxoSchPat(&c, "%", 1, nullptr), 1u);
  EXPECT_EQ(c.lxmcur - c.lxmbas, 6);
  lxmcpen(&c, text, &h.ascii, nullptr, LXM_READ);
  EXPECT_EQ(lxoSchPat(&c, "\x82", 1, nullptr), 2u);  // bytes are characters there
}

TEST(LanguageNumbers, IntegerToDecimalText) {
  struct Case { int64_t v; uint32_t mindig, flags; size_t room; const char *text; size_t len; };
  const Case cases[] = {
      {0, 0, LXS_DECIMAL, 21, "0", 1},
      {5, 2, LXS_DECIMAL, 21, "05", 2},
      {2024, 4, LXS_DECIMAL, 21, "2024", 4},
      {-5, 3, LXS_DECIMAL, 21, "-005", 4},
      {INT64_MIN, 0, LXS_DECIMAL, 21, "-9223372036854775808", 20},
      {-1, 0, LXS_DECIMAL | LXS_UNSIGNED, 21, "18446744073709551615", 20},
      {-1, 0, LXS_DECIMAL, 21, "-1", 2},
      {12345, 0, LXS_DECIMAL, 5, "", 0},  // no room for the terminator
      {12345, 0, 0, 21, "", 0},           // only decimal is known
  };
  for (const Case &c : cases) {
    char buf[32];
    memset(buf, 'q', sizeof buf);
    size_t n = lxsCnvIntToNumStr(buf, c.room, c.v, c.mindig, c.flags, nullptr, nullptr);
    EXPECT_EQ(n, c.len) << c.v;
    EXPECT_STREQ(buf, c.text) << c.v;
  }
}

}  // namespace
