// Interval text, date moves, range overlap and checked copies.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/nls/ldi.h"

namespace {

const lditz kUtc{0, 0, 0};

ldidate at(int y, int mo, int d, int h, int mi, int s) {
  ldidate r;
  EXPECT_EQ(LdiDateConstructN(&r, y, mo, d, h, mi, s, 0, &kUtc, LDI_TSTZ), 0);
  return r;
}
int cmp(const ldidate &a, const ldidate &b) {
  // Starts at 9, which is no comparison result, so a call that leaves the order unwritten can't
  // pass for equal.
  int32_t o = 9;
  EXPECT_EQ(LdiDateCompare(&a, &b, &o), 0);
  return o;
}

}  // namespace

// The unit multiplies the parsed count into seconds, so "5" minutes gives 5 * 60 = 300. Empty
// text, trailing characters and an unknown unit must fail as bad arguments, while twenty nines are
// well formed but too large and get the interval error.
TEST(LdiPackaging, IntervalsFromDecimalText) {
  struct Case {
    const char *text;
    int32_t unit;
    int32_t rc;
    int64_t sec;
  } cases[] = {
      {"90", LDIU_DAY, 0, 90 * 86400},  {"5", LDIU_MINUTE, 0, 300},  {"24", LDIU_HOUR, 0, 86400},
      {"3600", LDIU_SECOND, 0, 3600},   {"-2", LDIU_SECOND, 0, -2},  {"", LDIU_SECOND, LDI_EARG, 0},
      {"12x", LDIU_SECOND, LDI_EARG, 0}, {"1", 7, LDI_EARG, 0},      {"99999999999999999999", LDIU_DAY, LDI_EINTER, 0},
  };
  for (const Case &c : cases) {
    ldiinter iv{};
    EXPECT_EQ(LdiInterFromString(c.text, strlen(c.text), c.unit, &iv), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(iv.sec, c.sec) << c.text;
    }
  }
}

TEST(LdiPackaging, MovesOverlapAndCopies) {
  ldidate d = at(2024, 2, 28, 23, 0, 0), r, back;
  ldiinter h2;
  ASSERT_EQ(LdiInterFromString("2", 1, LDIU_HOUR, &h2), 0);
  ASSERT_EQ(LdiDateInterAdd(nullptr, nullptr, &d, &h2, &r), 0);
  // 23:00 plus two hours passes midnight into 29 February, since 2024 is a leap year.
  EXPECT_EQ(cmp(r, at(2024, 2, 29, 1, 0, 0)), 0);
  ASSERT_EQ(LdiDateInterSubtract(nullptr, nullptr, &r, &h2, &back), 0);
  EXPECT_EQ(cmp(back, d), 0);

  // The flag is 1 even when the ranges merely touch: 1-2 and 2-3 share hour 2.
  struct Case {
    int s1, e1, s2, e2, flag;  // hours of one day
  } cases[] = {{1, 3, 2, 4, 1}, {1, 2, 3, 4, 0}, {3, 4, 1, 2, 0}, {1, 2, 2, 3, 1}, {1, 5, 2, 3, 1}};
  for (const Case &c : cases) {
    ldidate s1 = at(2024, 1, 1, c.s1, 0, 0), e1 = at(2024, 1, 1, c.e1, 0, 0);
    ldidate s2 = at(2024, 1, 1, c.s2, 0, 0), e2 = at(2024, 1, 1, c.e2, 0, 0);
    int32_t f = 9;
    ASSERT_EQ(LdiDateDateOverlap(&s1, &e1, &s2, &e2, &f), 0);
    EXPECT_EQ(f, c.flag) << c.s1 << "-" << c.e1 << " " << c.s2 << "-" << c.e2;
  }

  ldidate copy;
  ASSERT_EQ(LdiDateCopy(&d, &copy, 4), 0);
  EXPECT_EQ(cmp(copy, d), 0);
  ldidate bad;
  memset(&bad, 0, sizeof bad);
  // A zeroed record has month 0 and day 0, so the copy must refuse it rather than pass it on.
  EXPECT_NE(LdiDateCopy(&bad, &copy, 4), 0);
  EXPECT_EQ(LdiDateCopy(&d, nullptr, 4), LDI_EARG);
}
