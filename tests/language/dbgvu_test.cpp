// Text-to-number conversions of the front end and the runtime routines
// under them.
#include <gtest/gtest.h>

#include <cstdint>

#include "diag/language/dbgvu.h"
#include "platform/runtime/sl8.h"

namespace {

TEST(Convert, Unsigned32) {
  struct C {
    const char *text;
    int rc;
    uint32_t value;
  } cases[] = {
      {"0x1F", 1, 31}, {"12", 1, 12},          {"12a", 0, 0},  {"0x1G", 0, 0},
      {"", 1, 0},      {"0x", 0, 0},           {"99999999999", 1, 0xFFFFFFFFu},
      {" 7", 1, 7},    {nullptr, 0, 0},        {"-2", 1, 0xFFFFFFFEu},
      {"-99999999999", 1, 0xFFFFFFFFu},
  };
  for (const C &c : cases) {
    uint32_t v = 5;
    EXPECT_EQ(dbgvu_str_to_ub4(c.text, &v), c.rc) << (c.text ? c.text : "null");
    EXPECT_EQ(v, c.value) << (c.text ? c.text : "null");
  }
}

TEST(Convert, SixtyFourBits) {
  struct U {
    const char *text;
    int rc;
    uint64_t value;
  } us[] = {
      {"18446744073709551615", 1, UINT64_MAX}, {"18446744073709551616", 0, 0}, {"0x1f", 1, 31},
      {"0xFFFFFFFFFFFFFFFF", 1, UINT64_MAX},   {"12abc", 0, 0},                {"-1", 0, 0},
      {"", 0, 0},                              {"1e5", 0, 0},
  };
  for (const U &c : us) {
    uint64_t v = 5;
    EXPECT_EQ(dbgvu_str_to_ub8(c.text, &v), c.rc) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  struct S {
    const char *text;
    int rc;
    int64_t value;
  } ss[] = {
      {"-5", 1, -5}, {"-9223372036854775808", 1, INT64_MIN}, {"-9223372036854775809", 0, 0},
      {"0x10", 1, 16}, {"5x", 0, 0},
  };
  for (const S &c : ss) {
    int64_t v = 5;
    EXPECT_EQ(dbgvu_str_to_sb8(c.text, &v), c.rc) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  int err = 0;
  EXPECT_EQ(Slu8FrTextErr("017", 0, &err), 15u);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(Slu8FrTextErr("z", 16, &err), 0u);
  EXPECT_NE(err, 0);
}

}  // namespace
