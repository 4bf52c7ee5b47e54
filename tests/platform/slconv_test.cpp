// Text conversions and comparisons of the runtime library that tracing and
// the file layer use.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/runtime/lcv.h"
#include "platform/runtime/sl8.h"
#include "platform/runtime/slrt.h"

TEST(RuntimeText, NumbersFromText) {
  struct {
    const char *text;
    int base;
    int64_t s;
    int serr;
    uint64_t u;
    int uerr;
  } cases[] = {
      {"0", 10, 0, 0, 0, 0},
      {"123", 10, 123, 0, 123, 0},
      {"-42", 10, -42, 0, 0, 1},
      {"0x1F", 16, 31, 0, 31, 0},
      {"ff", 16, 255, 0, 255, 0},
      {"9223372036854775807", 10, INT64_MAX, 0, uint64_t(INT64_MAX), 0},
      {"-9223372036854775808", 10, INT64_MIN, 0, 0, 1},
      {"9223372036854775808", 10, 0, 1, uint64_t(INT64_MAX) + 1, 0},
      {"18446744073709551615", 10, 0, 1, UINT64_MAX, 0},
      {"18446744073709551616", 10, 0, 1, 0, 1},
      {"", 10, 0, 1, 0, 1},
      {"12a", 10, 0, 1, 0, 1},
      {"0x", 16, 0, 1, 0, 1},
      {"  12", 10, 12, 0, 12, 0},   // leading blanks only
      {"12 ", 10, 0, 1, 0, 1},
      {"12\n", 10, 0, 1, 0, 1},
      {"-0", 10, 0, 0, 0, 0},       // zero is unsigned whatever its sign
      {" -00", 10, 0, 0, 0, 0},
      {"-1", 10, -1, 0, 0, 1},
      {"-18446744073709551615", 10, 0, 1, 0, 1},  // would wrap to 1
      {"--0", 10, 0, 1, 0, 1},
  };
  for (auto &c : cases) {
    int err = -1;
    EXPECT_EQ(Sls8FrTextErr(c.text, c.base, &err), c.s) << c.text;
    EXPECT_EQ(err != 0, c.serr != 0) << c.text;
    EXPECT_EQ(Slu8FrTextErr(c.text, c.base, &err), c.u) << c.text;
    EXPECT_EQ(err != 0, c.uerr != 0) << c.text;
  }
  uint32_t v = 0;
  EXPECT_NE(lcvb24("12345", 3, &v, 10), 0);
  EXPECT_EQ(v, 123u);
  EXPECT_EQ(lcvb24("120x", 4, &v, 10), 0);
  EXPECT_EQ(lcvb24("99999999999", 11, &v, 10), 0);
}

TEST(RuntimeText, CaseAndComparison) {
  char buf[16];
  EXPECT_STREQ(lstlo(buf, "AbC-Z9"), "abc-z9");
  EXPECT_EQ(lmebucp("abc", 3, "abc", 3), 0);
  EXPECT_NE(lmebucp("abc", 3, "abd", 3), 0);
  EXPECT_GT(lmebucp("abc", 3, "abc", 2), 0);
  EXPECT_LT(lmebucp("abc", 3, "abd", 3), 0);
  EXPECT_GT(lmebucp("\x80", 1, "\x7f\xff", 2), 0);
  EXPECT_EQ(lmebucp(nullptr, 0, "", 0), 0);
}
