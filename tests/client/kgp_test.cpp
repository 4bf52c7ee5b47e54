// The structure printer: code and mode checks, the walk over the test
// structure of the client library's table, visited lists, the header, the
// scalar formats and the hex dump.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "client/kgp.h"
#include "osd/sl.h"
#include "client_env.h"

namespace {

using ct::Record;

// These constants must equal the real field offsets. Moving a field without updating its constant
// stops the build here, before any test runs.
static_assert(offsetof(kpummgl_t, stf_kpummgl) == KPCLI_GL_STF);
static_assert(offsetof(kpummgl_t, mdf_kpummgl) == KPCLI_GL_MDF);
static_assert(offsetof(kpummgl_t, glstr_kpummgl) == KPCLI_GL_GLSTR);
static_assert(offsetof(kpummhdl_t, htype_kpummhdl) == KPUHH_TYPE_OFF);
static_assert(offsetof(kpummhdl_t, env_kpummhdl) == KPCLI_HDL_ENV);
static_assert(offsetof(kpummhdl_t, flags_kpummhdl) == KPCLI_HDL_FLAGS);

// Expected texts take their addresses from here, so they follow the platform's own %p spelling,
// null included, instead of a fixed one.
std::string ptr(const void *p) {
  char b[32];
  snprintf(b, sizeof b, "%p", p);
  return b;
}

// Client output goes to the user output (standard error) while the
// client's diagnostics are off.
struct Printer : ::testing::Test {
  // Members are built in declaration order and destroyed in reverse, so both guards are in place
  // before the record exists and outlast it.
  ct::Env u{"TVK_TCI_UCBPKG", nullptr};
  ct::DiagOff off;
  Record rec;
  // Marks the header as already written, so that most tests can compare a dump's exact text. A
  // test about the header clears the mark first.
  void SetUp() override { header_written(true); }
  // Bit 0x1 of the record's flags tells the printer that the header is out; clearing it makes the
  // next dump start with the header again.
  void header_written(bool on) {
    if (on) rec.get()->pblock_kpummgl.flags_kpummtls |= 0x1;
    else rec.get()->pblock_kpummgl.flags_kpummtls &= ~0x1u;
  }
  // Runs f and returns what it wrote to standard error. Captures must not nest, since googletest
  // allows one stderr capture at a time. A fatal assertion inside f leaves only f, not the test.
  static std::string out(const std::function<void()> &f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(Printer, CodeAndModeChecks) {
  // The codes sit at the edges of the accepted ranges: 585 and 63000 pass, while 586, 62999 and
  // 63058 give 5. With a good code the mode decides: 3 gives 2, 5 and 6 give 1, 8 gives 4.
  struct Case {
    uint16_t dty, mode;
    int want;
  } cases[] = {
      {TTC_TEST, 3, 2}, {TTC_TEST, 5, 1}, {TTC_TEST, 8, 4}, {TTC_TEST, 6, 1}, {0, 2, 5},     {586, 2, 5},
      {62999, 2, 5},    {63058, 2, 5},    {585, 0, 0},      {63000, 4, 0},    {TTC_TEST, 1, 0},
  };
  kpclits t{};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.dty << "/" << c.mode);
    EXPECT_EQ(kgpChkValidDTYandMode(c.dty, c.mode), c.want);
    // A refused pair must come back from the printer with the same result as from the check, and
    // with no output. Pairs with result 0 are only checked, not printed.
    if (c.want) {
      EXPECT_EQ(out([&] { EXPECT_EQ(kgpprint(nullptr, &t, c.dty, 0, c.mode), c.want); }), "");
    }
  }
}

TEST_F(Printer, ACodeWithoutDescriptorWritesOneLineAndNoHeader) {
  // With the header still due, the exact comparison below proves that this path returns before
  // writing it.
  header_written(false);
  int x = 0;
  EXPECT_EQ(out([&] { EXPECT_EQ(kgpprint(nullptr, &x, 500, 0, KGP_BOTH), 0); }),
            "Pointer " + ptr(&x) + " does not point to a valid DTY record\n");
  // Any-handle code with a null address stays any-handle, which has none.
  EXPECT_EQ(out([&] { kgpprint(nullptr, nullptr, TTC_ANYHDL, 0, KGP_BOTH); }),
            "Pointer " + ptr(nullptr) + " does not point to a valid DTY record\n");
}

TEST_F(Printer, TheHeaderComesOncePerThreadBeforeTheFirstDump) {
  header_written(false);
  std::string first = out([&] { kgpprint(nullptr, nullptr, TTC_TEST, 0, KGP_BOTH); });
  EXPECT_EQ(first.rfind("Talvek Client Version: ", 0), 0u) << first;
  for (const char *line : {"Terminal:\t", "Program Name:\t", "Host Name:\t", "TALVEK_BASE:\t", "Client type:\tHome-based\n\n"})
    EXPECT_NE(first.find(line), std::string::npos) << line;
  // A null address is refused only after the header has gone out: the first text ends in this
  // line, and the second call, its header done, writes this line alone.
  const std::string invalid = "kgpprint: Invalid address " + ptr(nullptr) + "\n\n";
  EXPECT_EQ(first.substr(first.size() - invalid.size()), invalid);
  EXPECT_EQ(out([&] { kgpprint(nullptr, nullptr, TTC_TEST, 0, KGP_BOTH); }), invalid);
  // The system description comes line by line, each exactly as long as the
  // OS layer says: no text of an earlier, longer line follows a short one.
  std::string sys;
  char line[255];
  for (int32_t n = 0;; ++n) {
    // A zero length ends the list. Appending by the returned length keeps leftovers of a longer
    // line in the buffer out of the expected text.
    size_t l = slgsds(n, line, 254);
    if (!l) break;
    sys.append(line, l);
  }
  // The description lies between the end of the version line and the Terminal label. Without the
  // check on that label, a missing one would stretch the slice to the end of the text.
  size_t from = first.find('\n') + 1, to = first.find("Terminal:\t");
  ASSERT_NE(to, std::string::npos);
  EXPECT_EQ(first.substr(from, to - from), sys);
}

// Fills one structure so that each kind of field has a known value. The self and block pointers
// lead into this very object, so a Sample must not be copied: the copy would still point at the
// first one.
struct Sample {
  kpclits t{};
  char block[4] = {'A', 'B', 'C', 'D'};
  Sample() {
    t.id = 7;
    t.level = -1;
    t.flag = 0xFF;
    memcpy(t.token, "secret", 7);
    t.vals[0] = 1;
    t.vals[1] = 2;
    t.vals[2] = 3;
    t.nvals = 3;
    t.self = &t;
    t.big = 5;
    t.block = block;
    t.blen = 4;
    memcpy(t.title, "hello", 6);
  }
};

TEST_F(Printer, AStructureIsWalkedFieldByField) {
  Sample s;
  std::string o = out([&] { EXPECT_EQ(kgpprint(nullptr, &s.t, TTC_TEST, 0, KGP_BOTH), 0); });
  const std::string p = ptr(&s.t);
  // Numbers show hex first, then decimal, so level -1 gives FFFFFFFF -1. nvals = 3 limits vals to
  // three words. The block's bytes A B C D read as one little-endian word, 44434241. The self
  // pointer must end in the short note, or the walk would never stop.
  for (std::string line : {"Begin dump of " + p + " of kpclits\n", std::string(" id: [7 7]\n"),
                           std::string(" level: [FFFFFFFF -1]\n"), std::string(" flag: [FF 255]\n"),
                           std::string(" *****: *****\n"), std::string(" vals[    0]: at "),
                           std::string("00000001 00000002 00000003"), std::string(" nvals: [0003 3]\n"),
                           " self: " + p + " currently or already dumped\n", std::string(" big: [5 5]\n"),
                           " block: at " + ptr(s.block) + "\n", std::string("44434241"),
                           std::string("[ABCD]"), std::string(" blen: [4 4]\n"), std::string(" title[    0]: at "),
                           std::string("[hello......."), "End dump of " + p + " of kpclits\n"})
    EXPECT_NE(o.find(line), std::string::npos) << line << "\n" << o;
  // The secret never shows.
  EXPECT_EQ(o.find("secret"), std::string::npos);
  // The field's name must stay out as well as its value; both are replaced by stars in the line
  // checked above.
  EXPECT_EQ(o.find("token"), std::string::npos);
}

TEST_F(Printer, ScalarFormatsByCodeSizeAndMode) {
  int16_t m1 = -1;
  uint8_t ff = 0xFF;
  int64_t neg = -2;
  uint32_t u = 0xABCDEF01;
  uint64_t u8v = 0x1122334455667788ull;
  char c = 'q', np = '\x01';
  // Mode 0 prints decimal, 1 hex and 2 both. Code 3 is signed and widened to 32 bits, so even the
  // single byte FF shows as FFFFFFFF -1, while codes 23 and 27 keep it as FF and 255. Code 1 is a
  // character, and an unprintable one becomes a dot.
  struct Case {
    const void *a;
    int64_t size;
    uint16_t dty, mode;
    const char *want;
  } cases[] = {
      {&m1, 2, 3, 1, "[FFFFFFFF]\n"},
      {&m1, 2, 3, 0, "[-1]\n"},
      {&ff, 1, 27, 0, "[255]\n"},
      {&ff, 1, 27, 1, "[FF]\n"},
      {&ff, 1, 3, 2, "[FFFFFFFF -1]\n"},
      {&ff, 1, 23, 2, "[FF 255]\n"},
      {&neg, 8, 3, 0, "[-2]\n"},
      {&u, 4, 26, 1, "[ABCDEF01]\n"},
      {&u, 4, 68, 0, "[2882400001]\n"},
      {&u8v, 8, 233, 1, "[1122334455667788]\n"},
      {&u8v, 8, 31, 0, "[1234605616436508552]\n"},
      {&c, 1, 1, 0, "[q]\n"},
      {&np, 1, 1, 1, "[.]\n"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.want);
    EXPECT_EQ(out([&] { kgpprintdty(nullptr, k.size, k.dty, k.a, k.mode, 0); }), k.want);
  }
  // The message for a null address carries no newline of its own, unlike the value lines.
  EXPECT_EQ(out([&] { kgpprintdty(nullptr, 4, 26, nullptr, 2, 0); }),
            "size 4 bytes at " + ptr(nullptr) + " cannot be printed");
  EXPECT_EQ(out([&] { EXPECT_EQ(kgpprintfld(nullptr, &u, 0, 26, 0, 2, nullptr, 0), 0); }), "[null]\n");
}

TEST_F(Printer, NullPointersGiveTheMarkerOfTheMode) {
  Sample s;
  s.t.self = nullptr;
  // The hex marker goes through the pointer format, so its text depends on the platform; the other
  // two are plain zeros.
  struct Case {
    uint16_t mode;
    std::string want;
  } cases[] = {{KGP_BOTH, " self: [0 0]\n"}, {KGP_HEX, " self: [" + ptr(nullptr) + "]\n"}, {KGP_DECIMAL, " self: [0]\n"}};
  for (const Case &c : cases) {
    std::string o = out([&] { kgpprint(nullptr, &s.t, TTC_TEST, 0, c.mode); });
    EXPECT_NE(o.find(c.want), std::string::npos) << o;
  }
}

TEST_F(Printer, AnObjectIsPrintedOncePerListAndTypeCode) {
  Sample s;
  // The list is what remembers objects between calls. Calls that pass a null list, as in the tests
  // above, print the same structure anew each time.
  kopdar *l = kgpinit();
  ASSERT_NE(l, nullptr);
  out([&] { kgpprint(l, &s.t, TTC_TEST, 0, KGP_BOTH); });
  EXPECT_EQ(out([&] { kgpprint(l, &s.t, TTC_TEST, 0, KGP_BOTH); }),
            "Pointer " + ptr(&s.t) + " of kpclits has already been processed\n");
  // The first walk also entered the nested block, under the block's own type code and not under
  // that of the structure holding it.
  EXPECT_EQ(kgpIsPtrInList(l, s.block, TTC_TESTBLK), 1);
  EXPECT_EQ(kgpIsPtrInList(l, s.block, TTC_TEST), 0);
  // Under another type code the same address is printed again.
  std::string o = out([&] { kgpprint(l, &s.t, TTC_TESTBLK, 0, KGP_BOTH); });
  EXPECT_EQ(o.rfind("Begin dump of " + ptr(&s.t) + " of kpclitb\n", 0), 0u) << o;
  kgpterm(l);
}

TEST_F(Printer, AnyHandleIsWalkedAsItsHandleTypesStructure) {
  kpummhdl_t h{};
  // The caller passes only the any-handle code; type 3 in the handle itself leads to the kpuusr
  // descriptor.
  h.htype_kpummhdl = 3;
  h.flags_kpummhdl = 0x41;
  std::string o = out([&] { kgpprint(nullptr, &h, TTC_ANYHDL, 0, KGP_BOTH); });
  EXPECT_EQ(o.rfind("Begin dump of " + ptr(&h) + " of kpuusr\n", 0), 0u) << o;
  EXPECT_NE(o.find(" handle_type: [03 3]\n"), std::string::npos) << o;
  EXPECT_NE(o.find(" flags: [41 65]\n"), std::string::npos) << o;
}

TEST_F(Printer, RawModeDumpsTheWholeStructureAndTheMaximumLevelStopsAWalk) {
  Sample s;
  std::string o = out([&] { kgpprint(nullptr, &s.t, TTC_TEST, 0, KGP_RAW); });
  EXPECT_NE(o.find("Begin dump of " + ptr(&s.t) + " of kpclits\n\nat " + ptr(&s.t) + "\n"), std::string::npos) << o;
  EXPECT_EQ(o.find(" id: "), std::string::npos);
  // Level 255 is refused before any field is read: the banner is the whole output, and the result
  // tells the caller to stop.
  EXPECT_EQ(out([&] { EXPECT_EQ(kgpdumpstruct(nullptr, &s.t, TTC_TEST, 255, KGP_BOTH, nullptr), KGP_MAXLEVEL); }),
            "\n *********** MAX LEVEL REACHED **********\n");
  // Code 0 returns 5, as the plain check does. The banner comes twice, the first time with the
  // code and mode, where KGP_BOTH shows as 2.
  EXPECT_EQ(out([&] { EXPECT_EQ(kgpdumpstruct(nullptr, &s.t, 0, 1, KGP_BOTH, nullptr), 5); }),
            "\n *********** Invalid DTY or mode **********\nDTY = 0 Mode = 2\n"
            "\n *********** Invalid DTY or mode **********\n");
}

TEST_F(Printer, HexDumpLinesRepeatsAndPartialLines) {
  // The alignment matters, because dump lines follow 16-byte boundaries. From an aligned start 64
  // bytes make four equal lines: one is printed and three are counted as repeats.
  alignas(16) unsigned char z[64] = {};
  const std::string zeros = "[00000000 00000000 00000000 00000000]  [................]\n";
  EXPECT_EQ(out([&] { kgpmemdmp(nullptr, z, 64, 0, KGP_BOTH); }), "at " + ptr(z) + "\n" + zeros + " Repeat 3 times\n");
  // Indentation: each further line starts under the first.
  EXPECT_EQ(out([&] { kgpmemdmp(nullptr, z, 32, 2, KGP_BOTH); }),
            "at " + ptr(z) + "\n  " + zeros + "   Repeat 1 times\n");
  // Starting at t + 4, the eight bytes fill the middle two words of an aligned line. The missing
  // bytes become blanks on both sides, so columns still show each byte's place in its line. Hex
  // mode alone pads the front with one space more than the two-column mode.
  alignas(16) char t[16] = "....abcdefgh...";
  std::string mid = out([&] { kgpmemdmp(nullptr, t + 4, 8, 0, KGP_BOTH); });
  EXPECT_EQ(mid, "at " + ptr(t + 4) + "\n[         64636261 68676665         ]      [abcdefgh]    \n");
  EXPECT_EQ(out([&] { kgpmemdmp(nullptr, t + 4, 8, 0, KGP_HEX); }),
            "at " + ptr(t + 4) + "\n[          64636261 68676665         ]\n");
  EXPECT_EQ(out([&] { kgpmemdmp(nullptr, t + 4, 8, 0, KGP_DECIMAL); }),
            "at " + ptr(t + 4) + "\n    [abcdefgh]    \n");
  // A zero length writes nothing at all, not even the address line.
  EXPECT_EQ(out([&] { kgpmemdmp(nullptr, t, 0, 0, KGP_BOTH); }), "");
}

TEST_F(Printer, HexDumpShowsUnreadablePagesAsStars) {
  const size_t pg = size_t(sysconf(_SC_PAGESIZE));
  auto *m = static_cast<unsigned char *>(mmap(nullptr, 2 * pg, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(m, MAP_FAILED);
  memset(m, 'x', pg);
  ASSERT_EQ(mprotect(m + pg, pg, PROT_NONE), 0);
  // The dump begins 16 bytes before the page boundary, so the first line is fully readable and the
  // second lies wholly in the protected page. The printer has to show stars there instead of
  // faulting.
  std::string o = out([&] { kgpmemdmp(nullptr, m + pg - 16, 32, 0, KGP_BOTH); });
  EXPECT_EQ(o, "at " + ptr(m + pg - 16) + "\n[78787878 78787878 78787878 78787878]  [xxxxxxxxxxxxxxxx]\n"
                   "[******** ******** ******** ********]  [****************]\n");
  munmap(m, 2 * pg);
}

TEST_F(Printer, CountFieldsReadByTypeAndSize) {
  int8_t sb = -3;
  uint16_t u2 = 0xFFFF;
  int32_t s4 = -5;
  uint64_t u8v = 1ull << 40;
  // Code 27 is read as signed here, though the scalar printer shows the byte FF under it as 255.
  // The two bytes FFFF give 65535 under code 25 and -1 under code 3.
  EXPECT_EQ(kgpGetLength(1, 27, &sb), -3);
  EXPECT_EQ(kgpGetLength(2, 25, &u2), 65535);
  EXPECT_EQ(kgpGetLength(2, 3, &u2), -1);
  EXPECT_EQ(kgpGetLength(4, 29, &s4), -5);
  // A count above 32 bits must come through uncut.
  EXPECT_EQ(kgpGetLength(8, 68, &u8v), int64_t(1) << 40);
  // A size of 3 bytes fits no integer type; the answer is then 1, not 0 and not an error.
  EXPECT_EQ(kgpGetLength(3, 3, &s4), 1);
}

}  // namespace
