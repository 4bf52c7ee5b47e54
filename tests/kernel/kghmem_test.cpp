// The memory hex dump: line layout, brackets, repeat folding and unreadable
// pages.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <clocale>
#include <cctype>
#include <string>
#include <vector>

#include "tests/kernel/kgh_host.h"

using namespace kghtest;

namespace {

std::vector<std::string> Lines(const std::string &t) {
  std::vector<std::string> v;
  size_t p = 0;
  while (p < t.size()) {
    size_t e = t.find('\n', p);
    v.push_back(t.substr(p, e - p));
    p = e + 1;
  }
  return v;
}

std::string Hex(uintptr_t v) {
  char b[32];
  snprintf(b, sizeof b, "%lX", (unsigned long)v);
  return b;
}

TEST(KghMemDmp, PartialLineShowsBracketsAroundTheRange) {
  Host host;
  kgsmp *ctx = host.ctx();
  alignas(16) unsigned char buf[32];
  for (int i = 0; i < 32; ++i) buf[i] = (unsigned char)('A' + i);
  kghmemdmp(ctx, ctx->kgsfpt_->trace_printf, buf + 4, 8);
  std::vector<std::string> l = Lines(host.trace());
  ASSERT_EQ(l.size(), 1u) << host.trace();
  uint32_t w1, w2;
  memcpy(&w1, buf + 4, 4);
  memcpy(&w2, buf + 8, 4);
  char want[160];
  std::string addr = Hex(reinterpret_cast<uintptr_t>(buf));
  snprintf(want, sizeof want, "%s %8s %08X %08X %8s      [EFGHIJKL]    ", addr.c_str(), "", w1, w2, "");
  EXPECT_EQ(l[0], want);

  // Nothing at all for an empty range.
  host.ClearTrace();
  kghmemdmp(ctx, ctx->kgsfpt_->trace_printf, buf, 0);
  EXPECT_EQ(host.trace(), "");
}

TEST(KghMemDmp, RepeatedLinesFoldUnlessAskedNotTo) {
  Host host;
  kgsmp *ctx = host.ctx();
  alignas(16) unsigned char zeros[64] = {};
  kghmemdmp(ctx, ctx->kgsfpt_->trace_printf, zeros, sizeof zeros);
  std::vector<std::string> l = Lines(host.trace());
  ASSERT_EQ(l.size(), 2u) << host.trace();
  EXPECT_EQ(l[0].rfind(Hex(reinterpret_cast<uintptr_t>(zeros)) + " 00000000 00000000 00000000 00000000  [", 0), 0u);
  EXPECT_EQ(l[1], "  Repeat 3 times");

  // A changed line in between ends a run: the count comes before it.
  zeros[40] = 1;
  host.ClearTrace();
  kghmemdmp(ctx, ctx->kgsfpt_->trace_printf, zeros, sizeof zeros);
  l = Lines(host.trace());
  ASSERT_EQ(l.size(), 4u) << host.trace();
  EXPECT_EQ(l[1], "        Repeat 1 times");
  EXPECT_NE(l[2].find("00000001"), std::string::npos);
  EXPECT_EQ(l[3].find("Repeat"), std::string::npos);

  host.ClearTrace();
  kghmemdmp2(ctx, ctx->kgsfpt_->trace_printf, zeros, sizeof zeros, 0);
  l = Lines(host.trace());
  EXPECT_EQ(l.size(), 4u);
  EXPECT_EQ(host.trace().find("Repeat"), std::string::npos);
}

// Every byte value: each word in eight upper-case digits, each byte shown
// as itself exactly when isprint says so in the process's locale.
TEST(KghMemDmp, EveryByteValueAsTheCLibraryShowsIt) {
  Host host;
  kgsmp *ctx = host.ctx();
  alignas(16) unsigned char all[256];
  for (int i = 0; i < 256; ++i) all[i] = (unsigned char)i;
  for (const char *loc : {"C", "C.UTF-8"}) {
    std::string old = setlocale(LC_ALL, nullptr);
    if (!setlocale(LC_ALL, loc)) continue;
    host.ClearTrace();
    kghmemdmp2(ctx, ctx->kgsfpt_->trace_printf, all, sizeof all, 0);
    std::vector<std::string> l = Lines(host.trace());
    ASSERT_EQ(l.size(), 16u) << host.trace();
    for (int line = 0; line < 16; ++line) {
      std::string want = Hex(reinterpret_cast<uintptr_t>(all + 16 * line)), chars = "[";
      for (int w = 0; w < 4; ++w) {
        uint32_t v;
        memcpy(&v, all + 16 * line + 4 * w, 4);
        char b[16];
        snprintf(b, sizeof b, " %08X", v);
        want += b;
      }
      for (int c = 0; c < 16; ++c) {
        int ch = 16 * line + c;
        chars += isprint(ch) ? char(ch) : '.';
      }
      EXPECT_EQ(l[line], want + "  " + chars + "]") << loc;
    }
    setlocale(LC_ALL, old.c_str());
  }
}

TEST(KghMemDmp, UnreadablePageShowsAsterisks) {
  Host host;
  kgsmp *ctx = host.ctx();
  const size_t pg = (size_t)sysconf(_SC_PAGESIZE);
  char *m = static_cast<char *>(mmap(nullptr, 3 * pg, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(m, MAP_FAILED);
  memset(m, 'x', 3 * pg);
  ASSERT_EQ(mprotect(m + pg, pg, PROT_NONE), 0);
  // The last line of the first page, the hidden page, the first line of the third.
  kghmemdmp(ctx, ctx->kgsfpt_->trace_printf, m + pg - 16, pg + 32);
  std::vector<std::string> l = Lines(host.trace());
  ASSERT_EQ(l.size(), 4u) << host.trace();
  EXPECT_NE(l[0].find("78787878 78787878 78787878 78787878  [xxxxxxxxxxxxxxxx]"), std::string::npos);
  EXPECT_NE(l[1].find("******** ******** ******** ********  [****************]"), std::string::npos) << l[1];
  EXPECT_EQ(l[2], "        Repeat " + std::to_string(pg / 16 - 1) + " times");
  EXPECT_NE(l[3].find("78787878 78787878 78787878 78787878  [xxxxxxxxxxxxxxxx]"), std::string::npos);
  munmap(m, 3 * pg);
}

}  // namespace
