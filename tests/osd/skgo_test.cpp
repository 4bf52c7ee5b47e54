/*
 * Runs skgoprint and its helpers on chosen arguments and compares the text, mostly with what
 * snprintf gives for the same value, otherwise with a literal. A skgoprint call passes the buffer,
 * its size, the format and an argument count, then a width word in bytes ahead of each value. The
 * size includes the terminator and the result counts the characters kept, so a cut call is
 * expected to give the first size - 1 characters and exactly that length. Several tests fill the
 * buffer with a marker byte first, so that a write past the end shows.
 */
#include "osd/skgo.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// One row of the table: call gets a buffer and the size it may use, and must leave text there and
// return ret. The size goes to both the allocation and the call, so a row can ask for a cut just
// by being small.
struct Case {
  const char *name;
  size_t size;
  std::function<int(char *, size_t)> call;
  std::string text;
  int ret;
};

TEST(Skgoprint, TableOfCases) {
  // Kept in a 64-bit type because a variadic argument travels with its own type, and the width
  // word 8 in front of it announces eight bytes.
  const uint64_t two32 = 1ull << 32;
  // The number after each format is the argument count, and a star uses up one of them: "%*d"
  // needs a count of 2, for the width and the value. A full buffer ends the output for good. With
  // size 6, "%d%s" keeps "12345" of 1234567 and never reaches "zz"; with size 5, 1234 fits exactly
  // and "zz" is still left out.
  const std::vector<Case> cases = {
      {"unsigned", 512, [](char *b, size_t n) { return skgoprint(b, n, "%u", 1, 4, 1500); }, "1500", 4},
      {"two unsigned", 64, [](char *b, size_t n) { return skgoprint(b, n, "%u_%u", 2, 4, 4242, 4, 3086); },
       "4242_3086", 9},
      {"count stops before second", 64,
       [](char *b, size_t n) { return skgoprint(b, n, "a=%d, b=%d!", 1, 4, 7, 4, 8); }, "a=7, b=", 7},
      {"count zero copies text", 64, [](char *b, size_t n) { return skgoprint(b, n, "ab%%c%d", 0); }, "ab%c", 4},
      {"null text", 64, [](char *b, size_t n) { return skgoprint(b, n, "[%s]", 1, 8, (const char *)nullptr); },
       "[(null)]", 8},
      {"hex of 2^32", 64, [two32](char *b, size_t n) { return skgoprint(b, n, "%x", 1, 8, two32); }, "100000000", 9},
      {"pointer width 8", 64, [](char *b, size_t n) { return skgoprint(b, n, "%p", 1, 8, uint64_t(255)); }, "0xff", 4},
      {"pointer width 2", 64, [](char *b, size_t n) { return skgoprint(b, n, "%4p", 1, 2, 0xab); }, "0x  ab", 6},
      {"float", 64, [](char *b, size_t n) { return skgoprint(b, n, "%5.2f", 1, 4, 3.14159); }, " 3.14", 5},
      {"float E", 64, [](char *b, size_t n) { return skgoprint(b, n, "%.3E", 1, 8, 12345.678); }, "1.235E+04", 9},
      {"outside table", 64, [](char *b, size_t n) { return skgoprint(b, n, "ab%qcd", 1, 4, 1); }, "ab", 2},
      {"percent", 64, [](char *b, size_t n) { return skgoprint(b, n, "ab%%c", 0); }, "ab%c", 4},
      {"trailing percent", 64, [](char *b, size_t n) { return skgoprint(b, n, "ab%", 1, 4, 1); }, "ab", 2},
      {"star width", 64, [](char *b, size_t n) { return skgoprint(b, n, "%*d", 2, 4, 6, 4, 42); }, "    42", 6},
      {"star width 64-bit low word", 64,
       [](char *b, size_t n) { return skgoprint(b, n, "%*d|", 2, 8, (1ull << 32) | 3, 4, 7); }, "  7|", 4},
      {"negative star width is 0", 64, [](char *b, size_t n) { return skgoprint(b, n, "%*d|", 2, 4, -6, 4, 42); },
       "42|", 3},
      {"star precision", 64, [](char *b, size_t n) { return skgoprint(b, n, "%.*s|", 2, 4, 3, 8, "abcdef"); },
       "abc|", 4},
      {"negative star precision is 0", 64,
       [](char *b, size_t n) { return skgoprint(b, n, "%.*s|", 2, 4, -1, 8, "abcdef"); }, "|", 1},
      {"bad star width word", 64, [](char *b, size_t n) { return skgoprint(b, n, "x%*d", 2, 3, 6, 4, 42); }, "x", 1},
      {"bad width word", 64, [](char *b, size_t n) { return skgoprint(b, n, "x%dy", 1, 3, 42); }, "x", 1},
      {"8-byte signed", 64,
       [](char *b, size_t n) { return skgoprint(b, n, "%d", 1, 8, int64_t(-9000000000ll)); }, "-9000000000", 11},
      {"8-byte unsigned max", 64, [](char *b, size_t n) { return skgoprint(b, n, "%lu", 1, 8, UINT64_MAX); },
       "18446744073709551615", 20},
      {"h and l dropped", 64, [](char *b, size_t n) { return skgoprint(b, n, "%hhd %llx", 2, 1, -3, 4, 255); },
       "-3 ff", 5},
      {"narrow unsigned is 32-bit", 64, [](char *b, size_t n) { return skgoprint(b, n, "%u", 1, 2, -1); },
       "4294967295", 10},
      {"char", 64, [](char *b, size_t n) { return skgoprint(b, n, "<%c>", 1, 1, 'A'); }, "<A>", 3},
      {"char low byte of 64-bit", 64, [](char *b, size_t n) { return skgoprint(b, n, "%c", 1, 8, 0x4142ull); }, "B",
       1},
      {"char with no room", 3, [](char *b, size_t n) { return skgoprint(b, n, "ab%cd", 1, 4, 'x'); }, "ab", 2},
      {"text cut at buffer end", 8, [](char *b, size_t n) { return skgoprint(b, n, "%s", 1, 8, "0123456789"); },
       "0123456", 7},
      {"literal cut at buffer end", 5, [](char *b, size_t n) { return skgoprint(b, n, "abcdefgh", 0); }, "abcd", 4},
      {"cut conversion ends output", 6,
       [](char *b, size_t n) { return skgoprint(b, n, "%d%s", 2, 4, 1234567, 8, "zz"); }, "12345", 5},
      {"exact fit ends output", 5, [](char *b, size_t n) { return skgoprint(b, n, "%d%s", 2, 4, 1234, 8, "zz"); },
       "1234", 4},
      {"negative count", 64, [](char *b, size_t n) { return skgoprint(b, n, "abc", -1); }, "", 0},
      {"size one", 1, [](char *b, size_t n) { return skgoprint(b, n, "abc", 0); }, "", 0},
      {"conversion text too long", 64,
       [](char *b, size_t n) { return skgoprint(b, n, "x%-+ #000000000000000000005d", 1, 4, 1); }, "x", 1},
      {"ll does not fit", 64, [](char *b, size_t n) { return skgoprint(b, n, "x%0000000000000009d", 1, 8, 1ull); },
       "x", 1},
      {"0x does not fit", 64, [](char *b, size_t n) { return skgoprint(b, n, "%000000000000003p", 1, 8, 255ull); },
       "0ff", 3},
      {"empty text is no stop", 64, [](char *b, size_t n) { return skgoprint(b, n, "a%sb%d", 2, 8, "", 4, 5); },
       "ab5", 3},
      {"apostrophe goes to the C library", 64,
       [](char *b, size_t n) { return skgoprint(b, n, "%'d", 1, 4, 1234567); }, "1234567", 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Four marker bytes lie beyond the size the call is told about; the loop below requires them
    // unchanged.
    std::vector<char> buf(c.size + 4, '#');
    int n = c.call(buf.data(), c.size);
    EXPECT_EQ(n, c.ret);
    EXPECT_EQ(std::string(buf.data()), c.text);
    // Nothing is written beyond the buffer.
    for (size_t i = c.size; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#') << "byte " << i;
  }
}

TEST(Skgoprint, SizeZeroWritesNothing) {
  // With size 0 there is no room even for a terminator, so the array must not be read as a string;
  // its first byte is checked instead.
  char b[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(skgoprint(b, 0, "abc", 0), 0);
  EXPECT_EQ(b[0], '#');
}

// The native integer and text paths must print what the C library prints.
TEST(Skgoprint, AgreesWithTheCLibrary) {
  // Includes pairs in which one flag overrides the other: '-' cancels '0', and '+' wins over a
  // space.
  const char *flag_sets[] = {"", "-", "+", " ", "#", "0", "-0", "+0", "- ", "#0", "-#", "+ 0#"};
  const char *widths[] = {"", "1", "5", "12", "25"};
  // A lone "." means precision 0, with which the value 0 prints no digits at all, leaving just the
  // padding and whatever sign or prefix the flags ask for.
  const char *precs[] = {"", ".", ".0", ".3", ".12"};
  const int32_t v32[] = {0, 1, -1, 42, -42, 2147483647, int32_t(0x80000000u), 0xabcdef};
  const int64_t v64[] = {0, 1, -1, int64_t(1) << 32, INT64_MIN, INT64_MAX, 0x1234567890abll};
  const char convs[] = {'d', 'i', 'u', 'x', 'X'};
  // The C library needs "ll" to read 64 bits, while skgoprint learns the size from the width word.
  // So spec goes to skgoprint for both sizes, and spec_ll is used for the 64-bit reference text.
  char spec[40], spec_ll[40], got[80], want[80];
  int checked = 0;
  for (const char *fl : flag_sets)
    for (const char *w : widths)
      for (const char *p : precs)
        for (char c : convs) {
          snprintf(spec, sizeof spec, "%%%s%s%s%c", fl, w, p, c);
          snprintf(spec_ll, sizeof spec_ll, "%%%s%s%sll%c", fl, w, p, c);
          for (int32_t v : v32) {
            skgoprint(got, sizeof got, spec, 1, 4, v);
            snprintf(want, sizeof want, spec, v);
            ASSERT_STREQ(got, want) << spec << " " << v;
            ++checked;
          }
          for (int64_t v : v64) {
            skgoprint(got, sizeof got, spec, 1, 8, v);
            snprintf(want, sizeof want, spec_ll, v);
            ASSERT_STREQ(got, want) << spec_ll << " " << v;
            // A small buffer keeps the head of the same text.
            for (size_t n : {1u, 2u, 5u}) {
              // Reuses got, whose full text has already been compared. For 4294967296 and size 5
              // the head is "4294" and the result 4; when the text is shorter than n - 1, substr
              // returns all of it.
              int r = skgoprint(got, n, spec, 1, 8, v);
              std::string head = std::string(want).substr(0, n - 1);
              ASSERT_EQ(std::string(got), head) << spec_ll << " size " << n;
              ASSERT_EQ(size_t(r), head.size());
            }
          }
        }
  for (const char *fl : flag_sets)
    for (const char *w : widths)
      for (const char *p : precs)
        for (const char *s : {"", "a", "hello world"}) {
          // The brackets make the padding visible on both sides, and a precision here limits how
          // many characters of the argument are taken.
          snprintf(spec, sizeof spec, "[%%%s%s%ss]", fl, w, p);
          skgoprint(got, sizeof got, spec, 1, 8, s);
          snprintf(want, sizeof want, spec, s);
          ASSERT_STREQ(got, want) << spec;
        }
  const double dv[] = {0.0, -0.0, 1.5, -2.25, 3.14159, 0.000123456, 1e300, -1e-300, 123456789.125,
                       HUGE_VAL, -HUGE_VAL, NAN, -NAN};
  const char *fprecs[] = {"", ".0", ".2", ".9", ".30"};
  for (const char *fl : flag_sets)
    for (const char *w : widths)
      for (const char *p : fprecs)
        for (char c : {'e', 'f', 'g', 'E', 'G'})
          for (double v : dv) {
            snprintf(spec, sizeof spec, "%%%s%s%s%c", fl, w, p, c);
            // Larger than got because "%.30f" of 1e300 takes 301 digits, the point and 30
            // decimals, 332 characters before any sign.
            char big[512], wantbig[512];
            skgoprint(big, sizeof big, spec, 1, 8, v);
            snprintf(wantbig, sizeof wantbig, spec, v);
            ASSERT_STREQ(big, wantbig) << spec << " " << v;
          }
  // Guards against a loop that compares nothing, for instance after a table is emptied. It counts
  // the 32-bit comparisons alone.
  EXPECT_GT(checked, 0);
}

TEST(Skgoprint, HelpersFollowTheirContracts) {
  char conv[SKGO_CONV_MAX + 1] = "%08llx";
  // The size handed over is that of the whole array, terminator included, so the longest result
  // that fits has one character less.
  skgo_prepend_0x(conv, sizeof conv);
  EXPECT_STREQ(conv, "0x%08llx");
  char longconv[SKGO_CONV_MAX + 1] = "%0000000000000llx";  // 17 characters
  skgo_prepend_0x(longconv, sizeof longconv);
  EXPECT_STREQ(longconv, "0x%0000000000000llx");  // exactly 19
  // When the prefix does not fit, the text has to stay as it was: neither a lone "0" nor a
  // shortened conversion is accepted.
  char full[SKGO_CONV_MAX + 1] = "%00000000000000llx";  // 18: 20 with 0x
  skgo_prepend_0x(full, sizeof full);
  EXPECT_STREQ(full, "%00000000000000llx");

  char buf[16] = {};
  char *pos = buf;
  // The position is passed by address and moves on by the length appended, so the second call
  // continues where the first ended. The result is compared by explicit length and does not rely
  // on a terminator.
  skgo_append_string(buf, &pos, "ab");
  skgo_append_string(buf, &pos, "cd");
  EXPECT_EQ(pos - buf, 4);
  EXPECT_EQ(std::string(buf, 4), "abcd");
}

// The word formatter of hex dumps prints as "%0*llX" does.
TEST(Skgoprint, HexWordsPrintAsTheCLibrary) {
  const uint64_t values[] = {0, 1, 0xF, 0x10, 0xABCDEF, 0xFFFFFFFF, 0x100000000ull, 0x7FFEDEEC3780ull,
                             0x8000000000000000ull, ~0ull};
  for (uint64_t v : values)
    for (unsigned min : {1u, 8u, 12u, 16u}) {
      // A 64-bit value has at most 16 hex digits, and min does not go above 16 either. It is a
      // lower bound and not a limit: 0x100000000 with min 8 still gives nine digits. The text is
      // taken by the returned length.
      char got[17] = {}, want[32];
      size_t n = skgohex(got, v, min);
      snprintf(want, sizeof want, "%0*llX", int(min), (unsigned long long)v);
      EXPECT_EQ(std::string(got, n), want) << v << " " << min;
    }
}

// The decimal formatter of dumps and file names prints as "%llu" does, at
// every digit count.
TEST(Skgoprint, DecimalsPrintAsTheCLibrary) {
  std::vector<uint64_t> values = {0, 1, 9, ~0ull, 0x8000000000000000ull};
  // Each power of ten is added with both neighbours, since that is where the digit count changes:
  // 99, 100, 101. After 10^19 the next product would wrap around in 64 bits, so p becomes 0 and
  // ends the loop.
  for (uint64_t p = 10; p != 0 && p <= 10000000000000000000ull; p = p > ~0ull / 10 ? 0 : p * 10) {
    values.push_back(p - 1);
    values.push_back(p);
    values.push_back(p + 1);
  }
  for (uint64_t v : values) {
    char got[24], want[32];
    // The filler makes byte n meaningful: it must still be 'z' after the call. The longest value
    // has 20 digits, so got[n] stays inside the 24 bytes.
    memset(got, 'z', sizeof got);
    size_t n = skgodec(got, v);
    snprintf(want, sizeof want, "%llu", (unsigned long long)v);
    EXPECT_EQ(std::string(got, n), want) << v;
    EXPECT_EQ(got[n], 'z') << "no terminator written";
  }
}

// Reads two width and value pairs through one argument list and returns their sum. The reads are
// separate statements because the order of two calls within a + b is unspecified, and the second
// must start where the first stopped. The caller sets ok beforehand and inspects it afterwards.
int call_get(int *ok, ...) {
  va_list ap;
  va_start(ap, ok);
  va_list aq;
  va_copy(aq, ap);
  int32_t a = skgo_get_va_arg(&aq, ok);
  int32_t b = skgo_get_va_arg(&aq, ok);
  va_end(aq);
  va_end(ap);
  return a + b;
}

TEST(Skgoprint, GetVaArgReadsTypedIntegers) {
  int ok = 1;
  // The first pair gives 40. The second is an 8-byte value of which the low 32 bits count, giving
  // 2, and ok has to remain 1.
  EXPECT_EQ(call_get(&ok, 4, 40, 8, (1ull << 32) | 2ull), 42);
  EXPECT_EQ(ok, 1);
  // The pair 2, 5 is valid and gives 5; the width word 7 is not, so the sum is 5 - 1 = 4 and ok
  // drops to 0.
  EXPECT_EQ(call_get(&ok, 2, 5, 7, 1), 4);  // second width word invalid: -1
  EXPECT_EQ(ok, 0);
}

}  // namespace

// Fixed precisions up to 9 are printed by exact integer arithmetic: every
// value, halfway cases and their neighbours included, must round as the C
// library rounds.
TEST(Skgoprint, FixedFloatsRoundAsTheCLibrary) {
  // Some of these are exact ties and some only look like it. 0.125 at two places is a true half
  // and goes to the even digit, 0.12; 2.675 is stored slightly below its decimal text and so gives
  // 2.67.
  std::vector<double> vals = {0.5, 1.5, 2.5, -0.5, 0.125, 0.375, 2.675, 1.005, 0.045, 1e-10, -1e-10, 5e-324,
                              4503599627370495.5, 4503599627370496.0, 9007199254740993.0, 0.1, 0.7, 999.9995,
                              -999.9995, 123456.789e3};
  // A fixed seed makes a failure repeat. It must not be 0, because shifts and exclusive-ors would
  // then give 0 for ever.
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 4000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // The top 53 bits divided by 2^53 give a fraction in [0, 1), which is then scaled by a power
    // of two from -30 to 49.
    double mag = std::ldexp(double(x >> 11) / 9007199254740992.0, int(x % 80) - 30);
    vals.push_back(i % 2 ? -mag : mag);
    // A value with few fraction bits lands on halfway cases.
    vals.push_back(double(int64_t(x % 100000)) / 1024.0);
  }
  char got[128], want[128], spec[16];
  // Precision 10 lies one past the exact range, so the change to the other path is compared too.
  // At 9 places 1/1024 = 0.0009765625 is an exact tie.
  for (int prec = 0; prec <= 10; ++prec) {
    snprintf(spec, sizeof spec, "%%8.%df", prec);
    for (double v : vals) {
      skgoprint(got, sizeof got, spec, 1, 8, v);
      snprintf(want, sizeof want, spec, v);
      ASSERT_STREQ(got, want) << spec << " " << v;
    }
  }
}

// The plain conversions take a short path; it must print what the C library
// prints, cut at the buffer's end the same way.
TEST(Skgoprint, PlainConversionsAgreeWithTheCLibrary) {
  const int64_t v64[] = {0, 7, -7, INT32_MIN, INT32_MAX, int64_t(UINT32_MAX), INT64_MIN, INT64_MAX, -1};
  char got[64], want[64];
  for (int64_t v : v64) {
    for (const char *c : {"d", "i", "u", "x"}) {
      std::string spec = std::string("<%") + c + ">";
      std::string spec_ll = std::string("<%ll") + c + ">";
      // Narrowed before both calls so that they print the same 32-bit value: INT64_MIN becomes 0
      // and INT64_MAX becomes -1.
      skgoprint(got, sizeof got, spec.c_str(), 1, 4, int32_t(v));
      snprintf(want, sizeof want, spec.c_str(), int32_t(v));
      EXPECT_STREQ(got, want) << spec << " " << v;
      skgoprint(got, sizeof got, spec.c_str(), 1, 8, v);
      snprintf(want, sizeof want, spec_ll.c_str(), v);
      EXPECT_STREQ(got, want) << spec_ll << " " << v;
      for (size_t n : {1u, 2u, 4u, 9u}) {
        int r = skgoprint(got, n, spec.c_str(), 1, 8, v);
        EXPECT_EQ(std::string(got), std::string(want).substr(0, n - 1)) << spec << " size " << n;
        EXPECT_EQ(size_t(r), strlen(got));
      }
    }
  }
  // Short widths, with and without the '0' flag, cut at every size.
  for (const char *spec : {"<%5d>", "<%05d>", "<%08lX>", "<%2u>", "<%012llx>", "<%99d>", "<%015i>", "<%1x>"}) {
    // Builds the reference format by dropping any 'l' and putting "ll" in front of the conversion
    // letter. That letter is second to last, as each spec ends in '>': "<%08lX>" becomes "<%08X>"
    // and then "<%08llX>". A new spec must keep this ending.
    std::string ll;
    for (const char *c = spec; *c; ++c)
      if (*c != 'l') ll += *c;
    ll.insert(ll.size() - 2, "ll");
    for (int64_t v : v64) {
      char wide[160], wantwide[160];
      snprintf(wantwide, sizeof wantwide, ll.c_str(), v);
      for (size_t n : {1ul, 3ul, 7ul, sizeof wide}) {
        int r = skgoprint(wide, n, spec, 1, 8, v);
        std::string head = std::string(wantwide).substr(0, n - 1);
        EXPECT_EQ(std::string(wide), head) << spec << " " << v << " size " << n;
        EXPECT_EQ(size_t(r), head.size());
      }
    }
  }
  // Mixes a text, a null text and a 2-byte integer in one call: 2 + 1 + 6 + 1 + 1 = 11 characters.
  EXPECT_EQ(skgoprint(got, sizeof got, "%s|%s|%d", 3, 8, "ab", 8, (const char *)nullptr, 2, 5), 11);
  EXPECT_STREQ(got, "ab|(null)|5");
}

namespace {

// Ordinary characters are copied a word at a time: a format that ends at
// the last byte of a readable page, and buffers of every size, must see
// neither a fault nor a byte written past the buffer.
TEST(Skgoprint, LiteralRunsStayInsideFormatAndBuffer) {
  // Two pages are mapped and the second is made inaccessible, so a read beyond the first faults at
  // once instead of passing unnoticed. The values of back put the terminator at every position
  // within an eight-byte word.
  long page = sysconf(_SC_PAGESIZE);
  char *map = static_cast<char *>(mmap(nullptr, size_t(2 * page), PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  ASSERT_EQ(mprotect(map + page, size_t(page), PROT_NONE), 0);
  const std::string texts[] = {"a", "abcdefg", "abcdefgh", "0123456789abcdefghij%u<>", "%u: seq 0123456789"};
  for (const std::string &t : texts) {
    for (size_t back = 0; back < 9; ++back) {
      // The terminator sits back bytes before the end of the page.
      char *f = map + page - 1 - back - t.size();
      // Fills from 16 bytes before the terminator's place up to the last readable byte, so what
      // follows the terminator is not zero and would show if it were copied. The text has to be
      // written after this.
      memset(map + page - 1 - back - 16, 'z', 16 + back + 1);
      memcpy(f, t.c_str(), t.size() + 1);
      char want[128];
      // For texts without a conversion the extra argument is simply ignored, which lets one call
      // serve them all.
      snprintf(want, sizeof want, f, 77u);
      // Runs from room for the terminator alone, through the exact fit, to one byte to spare.
      for (size_t n = 1; n <= strlen(want) + 2; ++n) {
        std::vector<char> buf(n + 16, '#');
        int r = skgoprint(buf.data(), n, f, 1, 4, 77);
        std::string head = std::string(want).substr(0, n - 1);
        ASSERT_EQ(std::string(buf.data()), head) << t << " size " << n;
        ASSERT_EQ(size_t(r), head.size());
        // Nothing is written past the terminator either.
        for (size_t i = head.size() + 1; i < buf.size(); ++i)
          ASSERT_EQ(buf[i], '#') << t << " size " << n << " byte " << i;
      }
      // The same bytes as a %s argument, copied the same way.
      snprintf(want, sizeof want, "[%s]", f);
      for (size_t n = 1; n <= strlen(want) + 2; ++n) {
        std::vector<char> buf(n + 16, '#');
        // Here the bytes are data: a "%u" inside them must come out as it stands and is not
        // expanded.
        int r = skgoprint(buf.data(), n, "[%s]", 1, 8, f);
        std::string head = std::string(want).substr(0, n - 1);
        ASSERT_EQ(std::string(buf.data()), head) << t << " as text, size " << n;
        ASSERT_EQ(size_t(r), head.size());
        for (size_t i = head.size() + 1; i < buf.size(); ++i)
          ASSERT_EQ(buf[i], '#') << t << " as text, size " << n;
      }
    }
  }
  munmap(map, size_t(2 * page));
}

// A width or precision from a '*' is read in front of its value; the
// printed text is the C library's, and what the full path must serve (a
// very wide field) or refuse (a conversion text too long) still is.
TEST(Skgoprint, StarArgumentsAgreeWithTheCLibrary) {
  char got[256], want[256];
  struct StarCase {
    const char *spec;
    // Read only if the spec has the matching star; otherwise the 0 is a filler.
    int w, p;
  };
  // The negative stars agree only thanks to the value used. The C library takes width -4 as
  // left-aligned in 4 and precision -2 as none given, while skgoprint takes both as 0; -4242 has
  // five characters and four digits, so the text is the same either way.
  const StarCase cases[] = {{"[%*d]", 7, 0},     {"[%-*d]", 7, 0},    {"[%0*x]", 9, 0},   {"[%*d]", -4, 0},
                            {"[%.*d]", 0, 5},    {"[%.*d]", 0, -2},   {"[%*.*u]", 12, 8}, {"[%.*s]", 0, 3},
                            {"[%-*.*s]", 9, 2},  {"[%*s]", 12, 0},    {"[%.*f]", 0, 3},   {"[%*.*e]", 15, 4},
                            {"[%-*.*g]", 10, 3}, {"[%0*.*f]", 11, 2}, {"[%.*G]", 0, 17}};
  for (const StarCase &c : cases) {
    // A width star follows '%', '-' or '0' in these specs, and a precision star follows a point. A
    // spec with another flag before its star would need its own pattern here.
    bool has_w = strstr(c.spec, "%*") || strstr(c.spec, "-*") || strstr(c.spec, "0*");
    bool has_p = strstr(c.spec, ".*") != nullptr;
    char conv = c.spec[strlen(c.spec) - 2];
    // Takes the result of skgoprint in the lines below: assignment binds tighter than the comma,
    // so the value of snprintf is dropped.
    int n;
    if (conv == 's') {
      const char *s = "abcdefgh";
      if (has_w && has_p) n = skgoprint(got, sizeof got, c.spec, 3, 4, c.w, 4, c.p, 8, s), snprintf(want, sizeof want, c.spec, c.w, c.p, s);
      else if (has_p) n = skgoprint(got, sizeof got, c.spec, 2, 4, c.p, 8, s), snprintf(want, sizeof want, c.spec, c.p, s);
      else n = skgoprint(got, sizeof got, c.spec, 2, 4, c.w, 8, s), snprintf(want, sizeof want, c.spec, c.w, s);
    } else if (strchr("efgEG", conv)) {
      // No float spec in the table has a width star alone, so the last branch passes just the
      // precision. Adding such a spec needs a branch of its own.
      double v = -31.4159265;
      if (has_w && has_p) n = skgoprint(got, sizeof got, c.spec, 3, 4, c.w, 4, c.p, 8, v), snprintf(want, sizeof want, c.spec, c.w, c.p, v);
      else n = skgoprint(got, sizeof got, c.spec, 2, 4, c.p, 8, v), snprintf(want, sizeof want, c.spec, c.p, v);
    } else {
      int v = conv == 'd' ? -4242 : 4242;
      if (has_w && has_p) n = skgoprint(got, sizeof got, c.spec, 3, 4, c.w, 4, c.p, 4, v), snprintf(want, sizeof want, c.spec, c.w, c.p, v);
      else if (has_p) n = skgoprint(got, sizeof got, c.spec, 2, 4, c.p, 4, v), snprintf(want, sizeof want, c.spec, c.p, v);
      else n = skgoprint(got, sizeof got, c.spec, 2, 4, c.w, 4, v), snprintf(want, sizeof want, c.spec, c.w, v);
    }
    EXPECT_STREQ(got, want) << c.spec;
    // The lengths can be compared because no case fills the 256 bytes; snprintf and skgoprint
    // would report a cut text differently.
    EXPECT_EQ(size_t(n), strlen(want)) << c.spec;
  }
  // A star read from an 8-byte word uses its low 32 bits, then the value
  // follows as usual.
  EXPECT_EQ(skgoprint(got, sizeof got, "%.*s|%d", 3, 8, (1ull << 32) | 2, 8, "xyz", 4, 5), 4);
  EXPECT_STREQ(got, "xy|5");
  // A field wider than the native paths serve goes to the full path, which
  // reads the star again from the start.
  std::vector<char> big(6000), bigwant(6000);
  // The text is 5000 + 1 + 3 characters long and fits in 6000. The 42 and "end" after the star
  // show that the arguments are still taken in the right order once the star has been read again.
  skgoprint(big.data(), big.size(), "%*d|%s", 3, 4, 5000, 4, 42, 8, "end");
  snprintf(bigwant.data(), bigwant.size(), "%*d|%s", 5000, 42, "end");
  EXPECT_STREQ(big.data(), bigwant.data());
  // A star value that makes the conversion text too long stops the output.
  EXPECT_EQ(skgoprint(got, sizeof got, "x%-+ #0*.*d", 3, 4, 1234567890, 4, 12345, 4, 1), 1);
  // With the star values written in, the conversion would read "%-+ #01234567890.12345d", 23
  // characters, so only the literal in front of it is left.
  EXPECT_STREQ(got, "x");
  // An invalid width word for the star stops before anything is printed.
  EXPECT_EQ(skgoprint(got, sizeof got, "x%.*sy", 2, 5, 3, 8, "abc"), 1);
  EXPECT_STREQ(got, "x");
}

}  // namespace
