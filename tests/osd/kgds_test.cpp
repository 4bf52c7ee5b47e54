#include "osd/kgds.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "osd/skgds.h"
#include "osd/skgo.h"
#include "support/printcap.h"
#include "support/testutil.h"

namespace {

// Collects everything written through an output context.
struct Sink {
  std::string text;
  std::string warn;
  int flushes = 0;
  int ends = 0;
};

// What one call of a write function prints.
std::string printed(const char *fmt, int32_t count, va_list ap) {
  std::string s;
  qt::typed_vappend(s, fmt, count, ap);
  return s;
}
int sink_write(void *c, const char *fmt, int32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  std::string t = printed(fmt, count, ap);
  va_end(ap);
  static_cast<Sink *>(c)->text += t;
  return int(t.size());
}
int sink_write2(void *c, const char *fmt, int32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  std::string t = printed(fmt, count, ap);
  va_end(ap);
  static_cast<Sink *>(c)->warn += t;
  return int(t.size());
}
void sink_flush(void *c) { static_cast<Sink *>(c)->flushes++; }
int sink_end(void *c) { return ++static_cast<Sink *>(c)->ends; }

kgds_out_context make_out(Sink *s) {
  kgds_out_context o;
  memset(&o, 0, sizeof o);
  o.write_ = sink_write;
  o.write2_ = sink_write2;
  o.flush_ = sink_flush;
  o.end_ = sink_end;
  o.wctx_ = s;
  o.ectx_ = s;
  return o;
}

}  // namespace

// Known call chains of C-named static functions: no dynamic symbols, so
// the names come from the executable's own symbol table.
#define NOCLONE __attribute__((noinline, noclone))
#define KEEP_CALL() __asm__ volatile("" ::: "memory")
extern "C" {

static NOCLONE int chain_c(Sink *s, uint32_t flags) {
  kgds_out_context o = make_out(s);
  int r = kgdsdst(&o, flags);
  KEEP_CALL();
  return r;
}
static NOCLONE int chain_b(Sink *s, uint32_t flags) {
  int r = chain_c(s, flags);
  KEEP_CALL();
  return r + 1;
}
static NOCLONE int chain_a(Sink *s, uint32_t flags) {
  int r = chain_b(s, flags);
  KEEP_CALL();
  return r + 1;
}

// A name the dump normalises (a compiler's clone prefix).
static NOCLONE int __PGOSF7_normchain(Sink *s, uint32_t flags) {
  int r = chain_c(s, flags);
  KEEP_CALL();
  return r;
}

static NOCLONE int recurse(Sink *s, int depth) {
  int r = depth == 0 ? chain_c(s, 0) : recurse(s, depth - 1);
  KEEP_CALL();
  return r;
}

static NOCLONE int32_t callers_c(char *buf, size_t size, int32_t skip, int32_t want, uint32_t flags) {
  kgds_buf_context b;
  kgdsinit_buf_context(&b, buf, size);
  kgds_out_context o;
  memset(&o, 0, sizeof o);
  o.write_ = kgdswrbuf;
  o.wctx_ = &b;
  o.write2_ = kgdsno_write;
  o.flush_ = kgdsno_flush;
  skgdsctx ctx;
  int32_t n = kgdsdsts(&ctx, &o, skip, want, nullptr, nullptr, 0, flags);
  KEEP_CALL();
  return n;
}
static NOCLONE int32_t callers_b(char *buf, size_t size, int32_t skip, int32_t want, uint32_t flags) {
  int32_t n = callers_c(buf, size, skip, want, flags);
  KEEP_CALL();
  return n;
}
static NOCLONE int32_t callers_a(char *buf, size_t size, int32_t skip, int32_t want, uint32_t flags) {
  int32_t n = callers_b(buf, size, skip, want, flags);
  KEEP_CALL();
  return n;
}

static NOCLONE int a_function_name_of_exactly_forty_five_chars_x(Sink *s) {
  int r = chain_c(s, KGDS_NOOFFSET);
  KEEP_CALL();
  return r;
}


}  // extern "C"

namespace {

std::vector<std::string> trace_lines(const Sink &s) { return qt::lines(s.text); }

bool starts(const std::string &l, const std::string &p) { return l.compare(0, p.size(), p) == 0; }

// The frame line whose calling location begins with name.
int frame_line(const std::vector<std::string> &ls, const std::string &name) {
  for (size_t i = 0; i < ls.size(); ++i)
    if (starts(ls[i], name)) return int(i);
  return -1;
}

}  // namespace

TEST(KgdsTrace, TableOfAKnownChain) {
  Sink s;
  chain_a(&s, 0);
  auto ls = trace_lines(s);
  ASSERT_GE(ls.size(), 8u) << s.text;
  EXPECT_EQ(s.text.rfind("\n\n----- Call Stack Trace -----\n", 0), 0u);
  int h = frame_line(ls, "calling");
  ASSERT_GE(h, 0);
  EXPECT_EQ(ls[h], "calling              call     entry                argument values in hex      ");
  EXPECT_EQ(ls[h + 1], "location             type     point                (? means dubious value)     ");
  EXPECT_EQ(ls[h + 2], std::string(20, '-') + " " + std::string(8, '-') + " " + std::string(20, '-') + " " +
                           std::string(28, '-'));
  // kgdsdst itself first, then the chain, innermost first; each frame names
  // the function it called.
  EXPECT_TRUE(starts(ls[h + 3], "kgdsdst()+")) << ls[h + 3];
  int c = frame_line(ls, "chain_c()+"), b = frame_line(ls, "chain_b()+"), a = frame_line(ls, "chain_a()+");
  ASSERT_GT(c, h + 3) << s.text;
  ASSERT_GT(b, c);
  ASSERT_GT(a, b);
  EXPECT_EQ(ls[c].substr(21, 9), "call     ");
  EXPECT_EQ(ls[c].substr(30, 10), "kgdsdst() ");
  EXPECT_EQ(ls[b].substr(30, 10), "chain_c() ");
  EXPECT_EQ(ls[a].substr(30, 10), "chain_b() ");
  // Six argument words, all dubious.
  size_t q = 0;
  for (int i = c; i < b; ++i)
    for (size_t p = ls[i].find(" ?"); p != std::string::npos; p = ls[i].find(" ?", p + 1)) ++q;
  EXPECT_EQ(q, 6u);
  for (const auto &l : ls) EXPECT_LE(l.size(), 80u) << l;
  EXPECT_NE(s.text.find("\n\n----- End of Call Stack Trace -----\n\n"), std::string::npos);
  EXPECT_EQ(s.flushes, 1);
  EXPECT_EQ(s.ends, 1);
  EXPECT_EQ(s.warn, "");
}

TEST(KgdsTrace, RecursionFoldedAtFrameSixty) {
  Sink s;
  recurse(&s, 200);
  auto ls = trace_lines(s);
  int found = -1, broken = -1, printed = 0;
  for (size_t i = 0; i < ls.size(); ++i) {
    if (starts(ls[i], "**** At frame ")) {
      if (ls[i].find("recursion pattern of size") != std::string::npos) {
        EXPECT_EQ(found, -1) << "one found-message only";
        found = int(i);
        EXPECT_EQ(ls[i], "**** At frame 60 recursion pattern of size 1 found, for return address ");
        EXPECT_TRUE(starts(ls[i + 1], "     recurse()+")) << ls[i + 1];
        EXPECT_NE(ls[i + 1].find("suppressing  printing."), std::string::npos);
      } else {
        broken = int(i);
        EXPECT_NE(ls[i].find("recursion pattern broken, last return was "), std::string::npos) << ls[i];
        EXPECT_TRUE(starts(ls[i + 1], "     recurse()+")) << ls[i + 1];
      }
    }
    if (starts(ls[i], "recurse()+")) ++printed;
  }
  ASSERT_GE(found, 0) << s.text;
  ASSERT_GT(broken, found);
  // The frame after the break is the test body that started the recursion.
  EXPECT_TRUE(starts(ls[broken + 2], "_ZN42KgdsTrace_Recu")) << ls[broken + 2];
  // Frames 0 to 59 were printed: kgdsdst, chain_c and 58 recursive calls.
  EXPECT_EQ(printed, 58);
}

TEST(KgdsTrace, LongNamesContinueOnFollowingLines) {
  Sink s;
  a_function_name_of_exactly_forty_five_chars_x(&s);
  auto ls = trace_lines(s);
  const std::string name = "a_function_name_of_exactly_forty_five_chars_x";
  ASSERT_EQ(name.size(), 45u);
  // Bit 4: names without offsets and without "()": 19 + 19 + 7 characters.
  int i = frame_line(ls, name.substr(0, 19) + " ");
  ASSERT_GE(i, 0) << s.text;
  ASSERT_LT(i + 3, int(ls.size()));
  EXPECT_EQ(ls[i + 1].substr(0, 20), name.substr(19, 19) + " ");
  EXPECT_EQ(ls[i + 2].substr(0, 20), name.substr(38, 7) + std::string(13, ' '));
  // No offsets anywhere; entry points (offset 0) keep their "()".
  EXPECT_EQ(s.text.find("+"), std::string::npos);
  EXPECT_NE(s.text.find(" chain_c() "), std::string::npos);
}

TEST(KgdsCallers, CompactListOfAKnownChain) {
  char buf[512];
  int32_t n = callers_a(buf, sizeof buf, 0, 3, 0);
  EXPECT_EQ(n, 3);
  // Innermost first: the function that called kgdsdsts, then its callers.
  std::string t = buf;
  ASSERT_TRUE(starts(t, "callers_c()+")) << t;
  size_t p1 = t.find("<-callers_b()+"), p2 = t.find("<-callers_a()+");
  EXPECT_NE(p1, std::string::npos) << t;
  EXPECT_GT(p2, p1) << t;
  EXPECT_EQ(t.find("<-", p2 + 2), std::string::npos) << t;

  // Skipping frames and names without offsets.
  n = callers_a(buf, sizeof buf, 1, 2, KGDS_NOOFFSET);
  EXPECT_EQ(n, 2);
  EXPECT_STREQ(buf, "callers_b<-callers_a");

  // A small buffer holds what fits, terminated.
  char small[12];
  callers_a(small, sizeof small, 0, 3, 0);
  EXPECT_EQ(strlen(small), sizeof small - 1);
  EXPECT_EQ(std::string(small), std::string("callers_c()+").substr(0, 11));
}

namespace {
std::vector<std::vector<uintptr_t>> g_chunks;
int32_t g_arrsz = 0;
// A full chunk fills the array; a shorter one ends with a null word.
void chunk_cb(int32_t chunk, uintptr_t *arr) {
  EXPECT_EQ(chunk, int32_t(g_chunks.size()) + 1);
  std::vector<uintptr_t> v;
  for (int i = 1; i < g_arrsz && arr[i]; ++i) v.push_back(arr[i]);
  g_chunks.push_back(v);
}
}  // namespace

extern "C" {
static NOCLONE int32_t callers_cb(uintptr_t *arr, int32_t size) {
  kgds_out_context o;
  memset(&o, 0, sizeof o);
  skgdsctx ctx;
  int32_t n = kgdsdsts(&ctx, &o, 0, 3, chunk_cb, arr, size, 0);
  KEEP_CALL();
  return n;
}
static NOCLONE int32_t callers_cb_outer(uintptr_t *arr, int32_t size) {
  int32_t n = callers_cb(arr, size);
  KEEP_CALL();
  return n;
}
}

TEST(KgdsCallers, ChunksOfReturnAddresses) {
  g_chunks.clear();
  uintptr_t arr[3] = {0, 0, 0};
  g_arrsz = 3;
  // Chunks of two: two addresses, then one with its null word.
  EXPECT_EQ(callers_cb_outer(arr, 3), 3);
  ASSERT_EQ(g_chunks.size(), 2u);
  ASSERT_EQ(g_chunks[0].size(), 2u);
  ASSERT_EQ(g_chunks[1].size(), 1u);
  skgdsctx ctx;
  skgdsinit(&ctx, nullptr, 0);
  skgdsfrec r;
  sskgds_find_rtn_hdr(&ctx, g_chunks[0][0], &r, 1);
  EXPECT_STREQ(r.text_skgdsfrec, "callers_cb()");
  sskgds_find_rtn_hdr(&ctx, g_chunks[0][1], &r, 1);
  EXPECT_STREQ(r.text_skgdsfrec, "callers_cb_outer()");
  skgdsterm(&ctx, 0);
}

extern "C" {
static NOCLONE int32_t callers_tab(kgds_out_context *o) {
  skgdsctx ctx;
  int32_t n = kgdsdsts(&ctx, o, 0, 3, nullptr, nullptr, 0, 0);
  KEEP_CALL();
  return n;
}
static NOCLONE int32_t callers_tab_outer(kgds_out_context *o) {
  int32_t n = callers_tab(o);
  KEEP_CALL();
  return n;
}
}

TEST(KgdsCallers, CallerTableRingAndBadIndex) {
  skgdsfrec table[2];
  memset(table, 0, sizeof table);
  int32_t idx = 0;
  char buf[512];
  kgds_buf_context b;
  kgdsinit_buf_context(&b, buf, sizeof buf);
  Sink s;
  kgds_out_context o = make_out(&s);
  o.write_ = kgdswrbuf;
  o.flush_ = kgdsno_flush;
  o.wctx_ = &b;
  o.ctab_ = table;
  o.ctabsz_ = 2;
  o.ctabidx_ = &idx;
  // The second run takes known records from the table: same text.
  std::string texts[2];
  for (int k = 0; k < 2; ++k) {
    kgdsinit_buf_context(&b, buf, sizeof buf);
    EXPECT_EQ(callers_tab_outer(&o), 3);
    texts[k] = buf;
    if (k == 0) {
      // Three translated records went into a ring of two.
      EXPECT_EQ(idx, 1);
      EXPECT_EQ(table[0].trans_skgdsfrec, 1);
      EXPECT_EQ(table[1].trans_skgdsfrec, 1);
    }
  }
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_TRUE(starts(texts[0], "callers_tab()+")) << texts[0];
  EXPECT_EQ(o.ctab_, table);
  idx = 7;
  kgdsinit_buf_context(&b, buf, sizeof buf);
  callers_tab_outer(&o);
  EXPECT_EQ(s.warn, "Caller table index 7 too large for size 2, disabling table.\n");
  EXPECT_EQ(o.ctab_, nullptr);
}

TEST(KgdsBuf, BoundedTextSink) {
  char buf[8];
  kgds_buf_context b;
  EXPECT_EQ(kgdsinit_buf_context(&b, buf, sizeof buf), 7);
  EXPECT_EQ(kgdswrbuf(&b, "%s", 1, 8, "abc"), 3);
  EXPECT_EQ(kgdswrbuf(&b, "%d", 1, 4, 12345), 4);
  EXPECT_STREQ(buf, "abc1234");
  EXPECT_EQ(b.room_kgds_buf_context, 0u);
  EXPECT_EQ(kgdswrbuf(&b, "%s", 1, 8, "more"), 0);
  EXPECT_STREQ(buf, "abc1234");
  EXPECT_EQ(kgdsno_write(nullptr, "x", 0), 0);
}

TEST(KgdsTranspc, TextOfARecord) {
  struct Case {
    const char *text;
    uintptr_t off;
    int32_t valid, trans;
    uint32_t flags;
    const char *want;
  } cases[] = {
      {"f()", 12, 1, 1, 0, "f()+12"},
      {"f()", 0, 1, 1, 0, "f()"},
      {"f()", 12, 0, 1, 0, "f()"},
      {"f()", 12, 1, 1, KGDS_NOOFFSET, "f"},
      {"f()", 0, 1, 1, KGDS_NOOFFSET, "f()"},  // only a name with an offset loses it
      {"0000BEEF", 12, 1, 0, 0, "0000BEEF"},
      {"0000BEEF", 12, 1, 0, KGDS_NOOFFSET, "0000BEEF"},
  };
  for (const Case &c : cases) {
    skgdsfrec r;
    memset(&r, 0, sizeof r);
    strcpy(r.text_skgdsfrec, c.text);
    r.offset_skgdsfrec = c.off;
    r.offvalid_skgdsfrec = c.valid;
    r.trans_skgdsfrec = c.trans;
    char out[64];
    EXPECT_EQ(kgds_transpc(&r, out, sizeof out, c.flags), int32_t(strlen(c.want)));
    EXPECT_STREQ(out, c.want) << c.text << " " << c.flags;
    // A smaller room keeps what fits of the same text.
    for (size_t room = 1; room <= strlen(c.want) + 1; ++room) {
      char small[64];
      memset(small, 'z', sizeof small);
      std::string cut(c.want, room - 1);
      EXPECT_EQ(kgds_transpc(&r, small, room, c.flags), int32_t(cut.size())) << c.text << " " << room;
      EXPECT_EQ(std::string(small), cut) << c.text << " " << room;
    }
  }
  // The whole offset in decimal, the longest name the record holds.
  skgdsfrec big;
  memset(&big, 0, sizeof big);
  memset(big.text_skgdsfrec, 'n', SKGDS_TEXT - 1);
  big.offset_skgdsfrec = ~uintptr_t(0);
  big.offvalid_skgdsfrec = big.trans_skgdsfrec = 1;
  char out[SKGDS_TEXT + 32];
  char want[SKGDS_TEXT + 32];
  snprintf(want, sizeof want, "%s+%llu", std::string(SKGDS_TEXT - 1, 'n').c_str(), (unsigned long long)~uintptr_t(0));
  EXPECT_EQ(kgds_transpc(&big, out, sizeof out, 0), int32_t(strlen(want)));
  EXPECT_STREQ(out, want);
}

TEST(KgdsMemDump, RepeatedLinesFold) {
  alignas(16) static unsigned char zeros[64];
  Sink s;
  kgds_out_context o = make_out(&s);
  kgdsmemdmp(&o, zeros, sizeof zeros);
  auto ls = qt::lines(s.text);
  ASSERT_EQ(ls.size(), 4u) << s.text;
  EXPECT_EQ(ls[0], "");
  char head[96];
  snprintf(head, sizeof head, "Dump of memory from 0x%lx to 0x%lx", (unsigned long)zeros,
           (unsigned long)(zeros + 64));
  EXPECT_EQ(ls[1], head);
  char addr[32];
  snprintf(addr, sizeof addr, "%08lX", (unsigned long)zeros);
  EXPECT_EQ(ls[2], std::string(addr) + " 00000000 00000000 00000000 00000000  [................]");
  EXPECT_EQ(ls[3], "  Repeat 3 times");

  // A different line between runs of the same words ends the first run
  // and starts a new one.
  alignas(16) static uint32_t words[24];
  words[12] = 1;
  Sink r;
  kgds_out_context ro = make_out(&r);
  kgdsmemdmp(&ro, words, sizeof words);
  auto rl = qt::lines(r.text);
  ASSERT_EQ(rl.size(), 7u) << r.text;
  auto at = [](const void *p) {
    char b[32];
    snprintf(b, sizeof b, "%08lX", (unsigned long)p);
    return std::string(b);
  };
  const std::string zero_words = " 00000000 00000000 00000000 00000000  [................]";
  EXPECT_EQ(rl[2], at(words) + zero_words);
  EXPECT_EQ(rl[3], "        Repeat 2 times");
  EXPECT_EQ(rl[4], at(words + 12) + " 00000001 00000000 00000000 00000000  [................]");
  EXPECT_EQ(rl[5], at(words + 16) + zero_words);
  EXPECT_EQ(rl[6], "  Repeat 1 times");
}

TEST(KgdsMemDump, PartialWordsBracketsAndUnreadable) {
  alignas(16) static char text[48] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstu";
  Sink s;
  kgds_out_context o = make_out(&s);
  // From the 5th byte to the 37th: the first line starts with a blank
  // word, the last one ends after one word.
  kgdsddmp(&o, text + 4, text + 37);
  auto ls = qt::lines(s.text);
  ASSERT_EQ(ls.size(), 5u) << s.text;
  char a0[32];
  snprintf(a0, sizeof a0, "%08lX", (unsigned long)text);
  std::string a1 = a0, a2 = a0;
  snprintf(a0, sizeof a0, "%08lX", (unsigned long)(text + 16));
  a1 = a0;
  snprintf(a0, sizeof a0, "%08lX", (unsigned long)(text + 32));
  a2 = a0;
  snprintf(a0, sizeof a0, "%08lX", (unsigned long)text);
  EXPECT_EQ(ls[2], std::string(a0) + "          48474645 4C4B4A49 504F4E4D      [EFGHIJKLMNOP]");
  EXPECT_EQ(ls[3], a1 + " 54535251 58575655 62615A59 66656463  [QRSTUVWXYZabcdef]");
  // The end rounds up to a whole word.
  EXPECT_EQ(ls[4], a2 + " 6A696867 6E6D6C6B                    [ghijklmn]        ");

  // An unmapped page shows as stars.
  long ps = sysconf(_SC_PAGESIZE);
  char *m = static_cast<char *>(mmap(nullptr, size_t(2 * ps), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                                     -1, 0));
  ASSERT_NE(m, MAP_FAILED);
  memset(m, 'a', size_t(ps));
  ASSERT_EQ(mprotect(m + ps, size_t(ps), PROT_NONE), 0);
  Sink u;
  kgds_out_context uo = make_out(&u);
  kgdsmemdmp(&uo, m + ps - 16, 32);
  EXPECT_NE(u.text.find(" 61616161 61616161 61616161 61616161  [aaaaaaaaaaaaaaaa]"), std::string::npos) << u.text;
  EXPECT_NE(u.text.find(" ******** ******** ******** ********  [****************]"), std::string::npos) << u.text;
  // Whole lines in the middle of a dump show as stars there too, and fold
  // like any other repeated line.
  for (uint32_t mode : {0u, uint32_t(KGDS_MODE_BLOCKS)}) {
    Sink w;
    kgds_out_context wo = make_out(&w);
    wo.mode_ = mode;
    kgdsddmp(&wo, m + ps - 48, m + ps + 64);
    auto wl = qt::lines(w.text);
    ASSERT_EQ(wl.size(), 6u) << w.text;
    char ad[32];
    snprintf(ad, sizeof ad, "%08lX", (unsigned long)(m + ps - 48));
    EXPECT_EQ(wl[2], std::string(ad) + " 61616161 61616161 61616161 61616161  [aaaaaaaaaaaaaaaa]");
    EXPECT_EQ(wl[3], "        Repeat 2 times");
    snprintf(ad, sizeof ad, "%08lX", (unsigned long)(m + ps));
    EXPECT_EQ(wl[4], std::string(ad) + " ******** ******** ******** ********  [****************]");
    EXPECT_EQ(wl[5], "  Repeat 3 times") << mode;
  }
  munmap(m, size_t(2 * ps));
}

// Every call a writer receives, apart.
struct Calls {
  std::vector<std::string> each;
};
int calls_write(void *c, const char *fmt, int32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  std::string t = printed(fmt, count, ap);
  va_end(ap);
  static_cast<Calls *>(c)->each.push_back(t);
  return int(t.size());
}

// A writer that takes blocks of lines gets the same text as one taking a
// line per call, in whole lines and pieces the gathering writer can hold.
TEST(KgdsMemDump, BlocksOfLinesMatchLineByLine) {
  // Varied words, runs that fold, an odd start and end.
  alignas(16) static unsigned char mem[4096];
  for (size_t i = 0; i < sizeof mem; ++i) mem[i] = (i / 256) % 3 == 1 ? 0 : (unsigned char)(i * 7 + i / 16);
  const unsigned char *from = mem + 3, *to = mem + sizeof mem - 5;
  Calls lines, blocks;
  kgds_out_context lo;
  memset(&lo, 0, sizeof lo);
  lo.write_ = calls_write;
  lo.wctx_ = &lines;
  kgds_out_context bo = lo;
  bo.wctx_ = &blocks;
  bo.mode_ = KGDS_MODE_BLOCKS;
  kgdsddmp(&lo, from, to);
  kgdsddmp(&bo, from, to);
  std::string a, b;
  for (auto &c : lines.each) a += c;
  for (auto &c : blocks.each) b += c;
  EXPECT_EQ(a, b);
  EXPECT_NE(a.find("\n        Repeat 15 times\n"), std::string::npos) << a;
  // One line per call without the mode; with it fewer calls, each of whole
  // lines and below the 1024-byte pieces of the writers.
  for (size_t i = 1; i < lines.each.size(); ++i)
    EXPECT_EQ(std::count(lines.each[i].begin(), lines.each[i].end(), '\n'), 1) << lines.each[i];
  EXPECT_LT(blocks.each.size() * 5, lines.each.size());
  for (auto &c : blocks.each) {
    EXPECT_LT(c.size(), 1000u);
    EXPECT_EQ(c.back(), '\n');
  }
}

// A dump line for the line at a, made the plain way: the address in at
// least eight digits (no wider than the end address's), each word of the
// range "%08X", blanks outside it, and the bytes as characters.
std::string plain_line(uintptr_t a, uintptr_t s, uintptr_t e) {
  uintptr_t first = s & ~uintptr_t(3), end = (e + 3) & ~uintptr_t(3), first_line = s & ~uintptr_t(15);
  char b[40];
  int ew = snprintf(b, sizeof b, "%08lX", (unsigned long)e);
  int aw = snprintf(b, sizeof b, "%08lX", (unsigned long)a);
  std::string line(b + (aw > ew ? aw - ew : 0)), col;
  if (a > first_line) col += '[';
  for (int w = 0; w < 4; ++w) {
    uintptr_t wa = a + uintptr_t(4 * w);
    if (wa == first && a == first_line) col += '[';
    if (wa < first || wa >= end) {
      line += "         ";
      col += "    ";
      continue;
    }
    uint32_t v;
    memcpy(&v, reinterpret_cast<const void *>(wa), 4);
    snprintf(b, sizeof b, " %08X", v);
    line += b;
    for (int c = 0; c < 4; ++c) {
      unsigned char ch = (unsigned char)(v >> (8 * c));
      col += ch >= 0x20 && ch < 0x7f ? char(ch) : '.';
    }
    if (wa == end - 4) col += ']';
  }
  if (a + 16 < end) col += ']';
  return line + "  " + col;
}

// The words part of a line (between the address and the characters).
std::string words_of(const std::string &line) {
  size_t sp = line.find(' ');
  return sp == std::string::npos ? line : line.substr(sp, 36);
}

// Every line of a dump is the plain line of its address; a line is folded
// into "Repeat" exactly when its words print as the previous line's. Byte
// values of every kind (digits 0-F in each place, the edges of the
// printable range), runs that fold, and every start and end in a word.
TEST(KgdsMemDump, LinesMatchPlainFormatting) {
  alignas(16) static unsigned char mem[3 * 1024];
  for (size_t i = 0; i < 1024; ++i) mem[i] = (unsigned char)(i & 255);
  for (size_t i = 1024; i < 2048; ++i) mem[i] = (i / 64) % 2 ? 0x41 : (unsigned char)(0x1f + (i % 4));
  uint32_t r = 12345;
  for (size_t i = 2048; i < sizeof mem; ++i) {
    r = r * 1103515245u + 12345u;
    mem[i] = (i / 128) % 3 == 0 ? 0x7f : (unsigned char)(r >> 16);
  }
  // Each line of the dump of [s, e) against its plain form.
  auto check = [](const unsigned char *from, const unsigned char *to) {
    for (uint32_t mode : {0u, uint32_t(KGDS_MODE_BLOCKS)}) {
      Sink out;
      kgds_out_context o = make_out(&out);
      o.mode_ = mode;
      uintptr_t s = uintptr_t(from), e = uintptr_t(to);
      kgdsddmp(&o, from, to);
      auto ls = qt::lines(out.text);
      ASSERT_GE(ls.size(), 3u) << out.text;
      uintptr_t a = s & ~uintptr_t(15), end = (e + 3) & ~uintptr_t(3);
      std::string last;
      for (size_t i = 2; i < ls.size(); ++i) {
        SCOPED_TRACE(std::to_string(s) + ".." + std::to_string(e) + " line " + std::to_string(i));
        int n = 0;
        if (sscanf(ls[i].c_str(), " Repeat %d times", &n) == 1) {
          ASSERT_GT(n, 0);
          for (int k = 0; k < n; ++k, a += 16) EXPECT_EQ(words_of(plain_line(a, s, e)), last);
          continue;
        }
        std::string want = plain_line(a, s, e);
        EXPECT_EQ(ls[i], want);
        EXPECT_NE(words_of(want), last) << "a line like the one before it is folded";
        last = words_of(want);
        a += 16;
      }
      EXPECT_GE(a, end);
      EXPECT_LT(a, end + 16);
    }
  };
  struct Case {
    size_t from, to;
  } cases[] = {{0, 1024},    {1, 1023},    {3, 17},     {5, 6},       {15, 49},    {1024, 2048},
               {1030, 2045}, {2048, 3072}, {2050, 3063}, {0, 3072},   {16, 32},    {14, 18}};
  for (const Case &c : cases) check(mem + c.from, mem + c.to);
  // Lines on both sides of a 4 GB boundary, where the address's high half
  // changes, when the process has room there.
  long ps = sysconf(_SC_PAGESIZE);
  void *want = reinterpret_cast<void *>(uintptr_t(1) << 32);
  auto *m = static_cast<unsigned char *>(mmap(static_cast<char *>(want) - ps, size_t(2 * ps),
                                              PROT_READ | PROT_WRITE,
                                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0));
  if (m == static_cast<void *>(static_cast<char *>(want) - ps)) {
    for (long i = 0; i < 2 * ps; ++i) m[i] = (unsigned char)(i * 13 + 1);
    check(m + ps - 40, m + ps + 40);
  }
  if (m != MAP_FAILED) munmap(m, size_t(2 * ps));
}

TEST(KgdsTrace, BinaryDumpAndAddressDump) {
  Sink s;
  chain_a(&s, KGDS_BINARY);
  const std::string &t = s.text;
  size_t bin = t.find(" \n--------------------- Binary Stack Dump ---------------------\n \n");
  ASSERT_NE(bin, std::string::npos) << t;
  size_t f1 = t.find("========== FRAME [1] (kgdsdst()+", bin);
  EXPECT_NE(f1, std::string::npos);
  EXPECT_NE(t.find("========== FRAME [2] (chain_c()+", bin), std::string::npos);
  EXPECT_NE(t.find("defined by frame pointers 0x", bin), std::string::npos);
  EXPECT_NE(t.find("CALL TYPE: call   ERROR SIGNALED: no   CALLER: chain_c\n", bin), std::string::npos);
  EXPECT_NE(t.find("\nDump of memory from 0x", bin), std::string::npos);
  size_t ad = t.find("\n----- Argument/Register Address Dump -----\n\n", bin);
  ASSERT_NE(ad, std::string::npos);
  EXPECT_NE(t.find("Argument/Register addr=0x", ad), std::string::npos);
  EXPECT_LT(ad, t.find("----- End of Call Stack Trace -----"));
}

// The binary dump's frame, frame-pointer and call-type lines and the
// address dump's headings are what the formatter prints from their values.
TEST(KgdsTrace, BinaryDumpLinesAreWhatTheFormatterPrints) {
  Sink s;
  chain_a(&s, KGDS_BINARY);
  auto fmt = [](const char *f, int32_t count, ...) {
    va_list ap;
    va_start(ap, count);
    std::string s = printed(f, count, ap);
    va_end(ap);
    return s;
  };
  int frames = 0, pointers = 0, calls = 0, addrs = 0;
  unsigned long long want_from = 0, want_to = 0;
  for (const std::string &l : trace_lines(s)) {
    unsigned long long from = 0, to = 0;
    if (want_to && sscanf(l.c_str(), "Dump of memory from 0x%llx to 0x%llx", &from, &to) == 2) {
      // The dump of an address runs from 64 bytes below it to 256 above.
      EXPECT_EQ(from, want_from) << l;
      EXPECT_EQ(to, want_to) << l;
      want_to = 0;
    }
    int num = 0;
    unsigned long long a = 0, b = 0;
    if (sscanf(l.c_str(), "========== FRAME [%d] (", &num) == 1) {
      size_t arrow = l.find(" -> "), tail = l.rfind(") ==========");
      std::string ls = l.substr(l.find("] (") + 3, arrow - l.find("] (") - 3);
      std::string es = l.substr(arrow + 4, tail - arrow - 4);
      EXPECT_EQ(num, ++frames);
      EXPECT_EQ(l + "\n", "========== FRAME " + fmt("[%d] (%s -> %s) ==========\n", 3, 4, num, 8, ls.c_str(), 8,
                                                       es.c_str()));
    } else if (sscanf(l.c_str(), "defined by frame pointers 0x%llx  and 0x%llx", &a, &b) == 2) {
      ++pointers;
      EXPECT_EQ(l + "\n", fmt("defined by frame pointers 0x%x  and 0x%x\n", 2, 8, uint64_t(a), 8, uint64_t(b)));
    } else if (l.rfind("CALL TYPE: ", 0) == 0) {
      ++calls;
      size_t e = l.find("   ERROR SIGNALED: "), c = l.find("   CALLER: ");
      ASSERT_NE(e, std::string::npos) << l;
      ASSERT_NE(c, std::string::npos) << l;
      std::string type = l.substr(11, e - 11), sig = l.substr(e + 19, c - e - 19), caller = l.substr(c + 11);
      EXPECT_TRUE(sig == "yes" || sig == "no") << l;
      EXPECT_EQ(l + "\n", fmt("CALL TYPE: %s   ERROR SIGNALED: %s   CALLER: %s\n", 3, 8, type.c_str(), 8, sig.c_str(),
                              8, caller.c_str()));
    } else if (sscanf(l.c_str(), "Argument/Register addr=0x%llx.", &a) == 1) {
      ++addrs;
      // The heading and the dump after it share a line of the trace.
      std::string head = fmt("Argument/Register addr=%p.", 1, 8, uint64_t(a));
      EXPECT_EQ(l.substr(0, head.size()), head);
      want_from = a < 64 ? 0 : a - 64;
      want_to = a + 256;
    }
  }
  EXPECT_GE(frames, 3);
  EXPECT_EQ(pointers, frames);
  EXPECT_EQ(calls, frames);
  EXPECT_GT(addrs, 0);
}

// A frame's names as the binary dump shows them normalised: the name cut
// at its "(" and normalised, the rest put back ("%s%.*s"), or only the cut
// name ("%.*s") when normalising changes nothing; the caller is the first
// of them without its offset.
TEST(KgdsTrace, NormalisedNamesAreWhatTheFormatterPrints) {
  Sink s;
  __PGOSF7_normchain(&s, KGDS_BINARY);
  auto norm = [](const std::string &in) {
    size_t paren = in.find('(');
    size_t nl = paren == std::string::npos ? in.size() : paren;
    char n[SKGDS_TEXT], out[SKGDS_TEXT];
    if (!skgdsnormsym(nl, in.c_str(), nl, sizeof n, n)) {
      skgoprint(out, sizeof out, "%.*s", 1, 4, int32_t(nl), 8, in.c_str());
      return std::pair<std::string, bool>(out, false);
    }
    skgoprint(out, sizeof out, "%s%.*s", 2, 8, n, 4, int32_t(SKGDS_TEXT - 1 - strlen(n)), 8,
              paren == std::string::npos ? "" : in.c_str() + paren);
    return std::pair<std::string, bool>(out, true);
  };
  auto ls = trace_lines(s);
  int seen = 0;
  for (size_t i = 0; i + 3 < ls.size(); ++i) {
    const std::string &l = ls[i];
    if (l.rfind("========== FRAME [", 0) != 0) continue;
    size_t open = l.find("] (") + 3, arrow = l.find(" -> "), tail = l.rfind(") ==========");
    std::string loc = l.substr(open, arrow - open), entry = l.substr(arrow + 4, tail - arrow - 4);
    auto nloc = norm(loc), nent = norm(entry);
    size_t j = i + 2;
    if (nloc.second || nent.second) {
      EXPECT_EQ(ls[j], "normalized: " + nloc.first + " -> " + nent.first);
      ++j;
      ++seen;
    }
    std::string caller = nloc.first.substr(0, nloc.first.find_first_of("(+"));
    EXPECT_EQ(ls[j].substr(ls[j].find("   CALLER: ") + 11), caller) << ls[j];
  }
  EXPECT_GE(seen, 1) << s.text;
}

TEST(KgdsTrace, WalkOnAnotherThread) {
  Sink s;
  qt::on_own_thread([&] { chain_a(&s, 0); });
  auto ls = trace_lines(s);
  int c = frame_line(ls, "chain_c()+"), b = frame_line(ls, "chain_b()+"), a = frame_line(ls, "chain_a()+");
  EXPECT_GT(c, 0) << s.text;
  EXPECT_GT(b, c);
  EXPECT_GT(a, b);
  EXPECT_EQ(s.warn, "");
}
