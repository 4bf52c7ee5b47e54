// The string routines of the event layer and the thread-safety service.
#include "platform/runtime/sldbgc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

TEST(StringRoutines, CaseInsensitivePrefixCompare) {
  struct Case {
    const char *a, *b;
    size_t n;
    bool equal;
  } cases[] = {
      {"Trace", "tRACE", 5, true},  {"Trace", "trade", 3, true},  {"Trace", "trade", 4, false},
      {"ab", "AB", 10, true},       {"ab", "abc", 3, false},      {"", "", 4, true},
      {"a[", "A{", 2, false},       {"x", "y", 0, true},
  };
  // The table checks only zero against non-zero; the two calls after it check the sign. The pair
  // "a[" and "A{" must differ: '[' is 0x5B and '{' is 0x7B, so folding bit 0x20 without a letter
  // check would make them equal.
  for (const Case &c : cases) EXPECT_EQ(lstmclo(c.a, c.b, c.n) == 0, c.equal) << c.a << "/" << c.b;
  EXPECT_LT(lstmclo("abc", "ABD", 3), 0);
  EXPECT_GT(lstmclo("abd", "ABC", 3), 0);
}

TEST(StringRoutines, LowerCaseAndSearch) {
  char buf[16];
  // The fill shows where lstmlo stops: 10 bytes are converted and the eleventh stays '#', so no
  // terminator is written.
  memset(buf, '#', sizeof buf);
  lstmlo(buf, "MiXeD-Z_09", 10);
  EXPECT_EQ(std::string(buf, 11), "mixed-z_09#");

  const char text[] = "abc-dbgtTrc(x)-dbgtTrc(y)";
  size_t len = strlen(text);
  EXPECT_EQ(lstss(text, len, "dbgtTrc(", 8), 4u);
  EXPECT_EQ(lstss(text, len, "dbgttrc(", 8), len);        // case matters
  // The match at offset 4 needs 8 bytes and would end at 12, past the 6 allowed.
  EXPECT_GE(lstss(text, 6, "dbgtTrc(", 8), 6u);           // only within the length
  EXPECT_EQ(lstss(text, len, "(y)", 3), len - 3);
  EXPECT_EQ(lstss(text, 2, "abc", 3), 2u);
}

TEST(ThreadService, HandlesAreCountedAndKeysRunTheirDestructor) {
  // Compared as a difference, because handles held elsewhere in the process may already be
  // counted.
  uint32_t before = sltsusers();
  sltsctx a = sltsini(), b = sltsini();
  EXPECT_EQ(a, b);
  EXPECT_EQ(sltsusers(), before + 2);
  EXPECT_EQ(sltster(a), 0);
  EXPECT_EQ(sltster(b), 0);
  EXPECT_EQ(sltster(nullptr), -1);
  EXPECT_EQ(sltsusers(), before);

  static std::atomic<int> destroyed{0};
  sltsctx c = sltsini();
  sltskey key;
  ASSERT_EQ(sltskyc(c, &key, [](void *v) { destroyed += *static_cast<int *>(v); }), 0);
  static int seven = 7;
  std::thread t([&] {
    void *v = &seven;
    EXPECT_EQ(sltskyg(c, &key, &v), 0);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(sltskys(c, &key, &seven), 0);
    EXPECT_EQ(sltskyg(c, &key, &v), 0);
    EXPECT_EQ(v, &seven);
  });
  // The key's destructor runs as the thread exits, so the join must come before the sum is read.
  t.join();
  EXPECT_EQ(destroyed.load(), 7);
  EXPECT_EQ(sltskydestroy(c, &key), 0);
  sltster(c);
}
