// Packaging dates: intervals of seconds and timestamps as text.
#include "platform/nls/ldi.h"
#include "pkg_env.h"

using pkt::PkgTest;

TEST_F(PkgTest, DatesAsTextAndIntervals) {
  ldidate d;
  const lditz utc{0, 0, 0};
  ASSERT_EQ(LdiDateConstructN(&d, 2024, 3, 5, 14, 7, 9, 0, &utc, LDI_TSTZ), 0);
  char buf[65];
  // The fill shows that the terminating zero comes from the call. len goes in as the size of the
  // buffer and comes back as the length of the text, 14 here.
  memset(buf, 'q', sizeof buf);
  uint32_t len = sizeof buf;
  ASSERT_EQ(run_call([&] { dbgpmDateToStrInt(ctx(), &d, buf, &len, "YYYYMMDDHH24MISS"); }), "");
  EXPECT_STREQ(buf, "20240305140709");
  EXPECT_EQ(len, 14u);

  // Too small a buffer: refused and left untouched.
  char small[8];
  // The text needs 14 characters and a zero byte. The buffer has no terminator afterwards, so it
  // is compared by its size.
  memset(small, 'q', sizeof small);
  len = sizeof small;
  std::string e = run_call([&] { dbgpmDateToStrInt(ctx(), &d, small, &len, "YYYYMMDDHH24MISS"); });
  EXPECT_NE(e.find("dbgpmDateToStrInt_4"), std::string::npos) << e;
  EXPECT_EQ(std::string(small, sizeof small), std::string(8, 'q'));

  // The context's format.
  len = sizeof buf;
  ASSERT_EQ(run_call([&] { dbgpmDateToStrInt(ctx(), &d, buf, &len, nullptr); }), "");
  EXPECT_NE(std::string(buf).find("2024-03-05"), std::string::npos) << buf;

  ldiinter iv;
  ASSERT_EQ(run_call([&] { dbgpmGetIntervalFromSeconds(ctx(), &iv, 3700); }), "");
  // The interval keeps all 3700 seconds in one field instead of splitting them. They are 1 hour, 1
  // minute and 40 seconds, which takes 14:07:09 to 15:08:49.
  EXPECT_EQ(iv.sec, 3700);
  ldidate later;
  ASSERT_EQ(LdiDateInterAdd(nullptr, nullptr, &d, &iv, &later), 0);
  len = sizeof buf;
  ASSERT_EQ(run_call([&] { dbgpmDateToStrInt(ctx(), &later, buf, &len, "HH24MISS"); }), "");
  EXPECT_STREQ(buf, "150849");

  pkt::out().clear();
  ASSERT_EQ(run_call([&] { dbgpmDumpLdiTime(ctx(), &d); }), "");
  EXPECT_EQ(pkt::out().front(), '\'');
  EXPECT_NE(pkt::out().find("2024-03-05"), std::string::npos) << pkt::out();
}
