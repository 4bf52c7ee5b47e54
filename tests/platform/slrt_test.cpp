/*
 * Checks the platform runtime by its results and by the memory it writes: error records,
 * environment values, clocks, text helpers, per-thread slots, page prefaulting and directories.
 * The tests are independent of each other, and several use prefilled or undersized buffers so that
 * cuts and untouched bytes show. Those that change process-wide state, namely the clock, an
 * environment variable or the umask, restore or clear it before they end, since other tests may
 * run in the same process.
 */
#include "platform/runtime/slrt.h"
#include "platform/runtime/slbase.h"
#include "platform/runtime/slmem.h"
#include "support/testutil.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

TEST(SlosRecord, FillCutsFieldsToTheirWidthAndKeepsTerminators) {
  slos e;
  slosClear(&e);
  const std::string op32(32, 'o'), op40(40, 'p');
  slosFillErr(&e, 27142, ENOENT, op32.c_str(), "skgpspawn3");
  EXPECT_EQ(e.category_slos, 27142);
  EXPECT_EQ(e.depinfo_slos, uint32_t(ENOENT));
  EXPECT_EQ(std::string(e.opname_slos), op32);
  EXPECT_STREQ(e.location_slos, "skgpspawn3");

  // Both texts are too long for their fields: the 40 characters of the operation are cut to 32,
  // and the 17 of the location to 12.
  slosFillErr(&e, 1, 0, op40.c_str(), "skgp_host_nwaddr1");
  EXPECT_EQ(std::string(e.opname_slos), op40.substr(0, 32));
  EXPECT_STREQ(e.location_slos, "skgp_host_nw");  // 12 characters and a terminator

  slosFillInt(&e, "skgpjoin2");
  EXPECT_EQ(e.category_slos, -1);
  EXPECT_STREQ(e.location_slos, "skgpjoin2");

  const std::string long_info(300, 'x');
  slosOtherInfo(&e, long_info.c_str());
  EXPECT_EQ(strlen(e.otherinfo_slos), 160u);
}

TEST(SlosRecord, ErrnoTexts) {
  char buf[128];
  EXPECT_EQ(slosDep2Mesg(ENOENT, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, strerror(ENOENT));
  EXPECT_EQ(slosDep2Mesg(0, buf, sizeof buf), 0);
  EXPECT_GT(slosDep2String(111, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "111");
  slerc e{};
  e.slercerrno = EACCES;
  EXPECT_EQ(slcgems(&e, buf, sizeof buf), strlen(strerror(EACCES)));
}

TEST(Environment, SlzgetevarReadsSetValuesAndRefusesOverlongOnes) {
  slerc e;
  char buf[16];
  setenv("QUILL_T_VAR", "/opt/tvk", 1);
  // The 11 is the length of the name, and the result is the length of the value, 8 here. An unset
  // variable gives 0.
  EXPECT_EQ(slzgetevar(&e, "QUILL_T_VAR", 11, buf, sizeof buf, 0), 8);
  EXPECT_STREQ(buf, "/opt/tvk");
  unsetenv("QUILL_T_VAR");
  EXPECT_EQ(slzgetevar(&e, "QUILL_T_VAR", 11, buf, sizeof buf, 0), 0);
  // These 19 characters cannot fit in 16 bytes. The result check also admits 0, which an unset
  // name gives, so the code in slercoer is what marks the refusal.
  setenv("QUILL_T_VAR", "0123456789abcdefXYZ", 1);
  EXPECT_LT(slzgetevar(&e, "QUILL_T_VAR", 11, buf, sizeof buf, 0), 1);
  EXPECT_NE(e.slercoer, 0);
  unsetenv("QUILL_T_VAR");
}

namespace {
// Counts nanoseconds: the test expects this value divided by 1000 from one routine and by 1000000
// from the other.
uint64_t fixed_clock() { return 1234567890123456789ull; }
}

TEST(Clocks, SeamReplacesAndRestores) {
  slrt_set_clock(SLRT_CLOCK_REALTIME, &fixed_clock);
  EXPECT_EQ(sltrgftime64(), 1234567890123456789ull / 1000);
  EXPECT_EQ(sltrgatime64(), 1234567890123456789ull / 1000000);
  // Null brings the real clock back; without this, code run later in the process would still see
  // the fixed time.
  slrt_set_clock(SLRT_CLOCK_REALTIME, nullptr);
  EXPECT_NE(sltrgftime64(), 1234567890123456789ull / 1000);
}

TEST(Texts, CaseAndCompareRoutines) {
  EXPECT_EQ(lstclo("Trace", "TRACE"), 0);
  EXPECT_NE(lstclo("Trace", "TRACES"), 0);
  char up[6] = {};
  // Five characters are converted into a zeroed array of six, whose last byte ends the string for
  // the comparison.
  lstmup(up, "alErt", 5);
  EXPECT_STREQ(up, "ALERT");
  EXPECT_EQ(lmebco("abc", 3, "abc", 3), 0);
  EXPECT_NE(lmebco("abc", 3, "abd", 3), 0);
  EXPECT_NE(lmebco("abc", 3, "ab", 2), 0);
  uint8_t a[2] = {0xF0, 0xFF}, b[2] = {0x3C, 0x05}, r[2] = {0, 0xF0};
  // Twelve bits cover the first byte and the low half of the second: 0xF0 & 0x3C is 0x30, and 0xFF
  // & 0x05 puts 5 below the 0xF already in r[1].
  lbivand(r, a, b, 12);
  EXPECT_EQ(r[0], 0x30);
  EXPECT_EQ(r[1], 0xF5);  // bits past the 12th are left as they were
}

TEST(ThreadSlots, EachThreadHasItsOwnStableZeroedSlotPerKey) {
  // Both hold 0, so only their addresses differ. The slot fetched with &desc in place of &ns must
  // still be another one, which shows that the address is the key and not the value.
  static const int ns = 0, desc = 0;
  void **a = slts_tls_getaddr(&ns, &desc, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(*a, nullptr);
  *a = &a;
  EXPECT_EQ(slts_tls_getaddr(&ns, &desc, 1), a);        // same slot again
  void **b = slts_tls_getaddr(&ns, &desc, 2);
  void **c = slts_tls_getaddr(&desc, &desc, 1);
  EXPECT_NE(b, a);
  EXPECT_NE(c, a);
  EXPECT_EQ(*b, nullptr);
  void **other = nullptr;
  // Starts non-null, so the null found after the join proves that the thread read its slot.
  void *seen = reinterpret_cast<void *>(1);
  std::thread t([&] {
    other = slts_tls_getaddr(&ns, &desc, 1);
    seen = *other;
  });
  t.join();
  EXPECT_NE(other, a);
  EXPECT_EQ(seen, nullptr);  // the other thread never saw this thread's value
  EXPECT_EQ(*a, static_cast<void *>(&a));
}

TEST(Lstprintf, ArrayDestinationsAreCutToFitWhilePointersKeepTheSprintfContract) {
  char small[8];
  memset(small, 'z', sizeof small);
  EXPECT_EQ(lstprintf(small, "%s", "0123456789abc"), 13);  // the length it would have had
  EXPECT_STREQ(small, "0123456");
  char big[32];
  // Through a pointer the size of the array is not known, so nothing is cut and the caller must
  // provide enough room.
  char *p = big;
  EXPECT_EQ(lstprintf(p, "%d-%s", 42, "x"), 4);
  EXPECT_STREQ(big, "42-x");
}

// Only the whole pages inside the range become present, and they read as
// before (zero here); pages the range only touches stay as they were.
TEST(Memory, PrefaultMakesTheWholePagesInsideTheRangePresent) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t n = 16;
  void *m = mmap(nullptr, n * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  auto *base = static_cast<unsigned char *>(m);
  // mincore fills one byte per page, whose low bit says whether the page is in memory. The string
  // lists page 0 first.
  auto resident = [&] {
    std::string out;
    unsigned char v[n];
    if (mincore(m, n * page, v) != 0) return std::string("mincore failed");
    for (size_t i = 0; i < n; ++i) out += (v[i] & 1) ? '1' : '0';
    return out;
  };
  ASSERT_EQ(resident(), std::string(n, '0'));
  EXPECT_EQ(ssMemPrefault(base + 100, 10), 0);  // inside one page: no whole page
  EXPECT_EQ(resident(), std::string(n, '0'));
  // Pages 1 to 9 whole, 0 and 10 in part.
  if (!ssMemPrefault(base + 100, 10 * page)) {
    munmap(m, n * page);
    GTEST_SKIP() << "the kernel does not prefault";
  }
  EXPECT_EQ(resident(), "0111111111000000");
  // The contents are read only after the residency check, because reading would itself bring pages
  // in.
  for (size_t i = 0; i < n * page; ++i) ASSERT_EQ(base[i], 0) << i;
  munmap(m, n * page);
}

TEST(Directories, MakeAcceptsAnExistingNameAndReportsOtherFailures) {
  qt::TempDir tmp;
  const std::string dir = tmp / "d", file = tmp / "f", orphan = tmp / "none/d";
  std::ofstream(file) << "x";
  // With an empty umask the 0750 passed must appear unchanged in the mode check below. The old
  // mask is put back before the ASSERT lines, which can leave the test early.
  const mode_t old = umask(0);
  struct Case {
    const std::string &path;
    int rc, err;  // err: errno after a failure
  } cases[] = {
      {dir, 0, 0},          // made
      {dir, 0, 0},          // there already
      {file, 0, 0},         // a file by that name is taken as it is
      {orphan, -1, ENOENT}, // no parent
  };
  for (const Case &c : cases) {
    errno = 0;
    EXPECT_EQ(slrt_mkdir_ok(c.path.c_str(), 0750), c.rc) << c.path;
    if (c.rc) {
      EXPECT_EQ(errno, c.err) << c.path;
    }
  }
  umask(old);
  struct stat st;
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}
