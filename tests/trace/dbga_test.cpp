// Attribute definitions, the name=value and old-format parsers, and newline
// conversion in both directions.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "diag/trace/dbgtrf.h"

#include "diag/core/dbgfcs.h"
#include "diag/trace/dbgtint.h"
#include "kernel/kghsc.h"
#include "trace_env.h"
#include "support/printcap.h"

namespace {

using tt::Env;

// Entry 0 is a placeholder that keeps the real definitions at 1 to 6. The formats differ in their
// conversion, from which the value type is derived.
const AttrDef kDefs[] = {
    {0, nullptr, nullptr, nullptr, nullptr},
    {0, "tp", "tp=%p", nullptr, "pointer"},
    {0, "tf", "tf=%.3f", nullptr, "double"},
    {0, "tpct", "%%%s", nullptr, "percent then string"},
    {0, "tnone", nullptr, nullptr, "no format"},
    {0, "tx", "tx=%lx", nullptr, "hex"},
    {0, "tsg", "tsg=%hd", nullptr, "short"},
};
const void *const kTab[] = {&kDefs[0], &kDefs[1], &kDefs[2], &kDefs[3], &kDefs[4], &kDefs[5], &kDefs[6]};

// Adds the test's own attributes to an Env. The derived destructor runs before the base's, so they
// are unregistered while the context still exists.
struct AttrEnv : Env {
  AttrEnv() {
    dbgfcsIlcsRegister(ctx, kLib, DBGF_KIND_ATTR, 1, sizeof(AttrDef), 7, kTab);
    EXPECT_EQ(errors(), "");
  }
  ~AttrEnv() { dbgfcsIlcsUnRegister(ctx, kLib, DBGF_KIND_ATTR, kTab); }
  // Library 1's names through the attribute lookup, the test's own by library.
  uint32_t gid(const char *n) {
    // An id of 0 means not found, and only then is the test's own library searched.
    uint32_t g = dbgaSearchByName(ctx, nullptr, n);
    return g ? g : dbgfcsIlcsGetDefByName(ctx, DBGF_KIND_ATTR, kLib, n, std::strlen(n), nullptr);
  }
};

// Shows a null pointer as "<null>", so that a failed comparison tells it from an empty text.
std::string slice(const char *p, uint32_t n) { return p ? std::string(p, n) : std::string("<null>"); }

// The type follows from the first real conversion: "%%%s" has to skip the doubled percent to reach
// the string, and a definition with no format counts as a string.
TEST(DbgaDef, ValueTypeOfFormats) {
  AttrEnv e;
  struct {
    const char *name;
    uint32_t type;
  } cases[] = {{"ti", DBGA_T_UB8}, {"co", DBGA_T_STR},  {"sq", DBGA_T_UB8},   {"tp", DBGA_T_PTR},
               {"tf", DBGA_T_DBL}, {"tpct", DBGA_T_STR}, {"tnone", DBGA_T_STR}, {"tsg", DBGA_T_UB8}};
  for (auto &c : cases) {
    uint32_t g = e.gid(c.name);
    ASSERT_NE(g, 0u) << c.name;
    EXPECT_EQ(dbgaGetValType(e.ctx, g), c.type) << c.name;
    EXPECT_STREQ(dbgaGetName(e.ctx, g), c.name);
  }
  EXPECT_EQ(dbgaSearchByName(e.ctx, nullptr, "no_such_attr"), 0u);
  EXPECT_EQ(dbgaGetValType(e.ctx, 0), uint32_t(DBGA_T_STR));
  EXPECT_EQ(dbgaGetName(e.ctx, 0), nullptr);
  // Starts as a non-null dummy, so the null seen afterwards proves that the call wrote the result
  // even though it returned 0.
  dbgaDumpCbf cb = reinterpret_cast<dbgaDumpCbf>(1);
  EXPECT_EQ(dbgaGetDmpcb(e.ctx, e.gid("sq"), &cb), 0);
  EXPECT_EQ(cb, nullptr);
  EXPECT_STREQ(dbgaGetFmtstr(e.ctx, e.gid("ti")), "ti=%llu");
}

TEST(DbgaDef, StrCountIsNonOverlapping) {
  // Matches are taken at 0 and 2, not at 1, because the search goes on behind each match. In "aaa"
  // only one character is left after the first.
  EXPECT_EQ(dbgaStrCount("aaaa", 4, "aa", 2), 2u);
  EXPECT_EQ(dbgaStrCount("aaa", 3, "aa", 2), 1u);
  EXPECT_EQ(dbgaStrCount("a\r\nb\r\n", 6, "\r\n", 2), 2u);
  EXPECT_EQ(dbgaStrCount("a", 1, "ab", 2), 0u);
  EXPECT_EQ(dbgaStrCount("xyz", 3, "q", 1), 0u);
}

TEST(DbgaParse, NameValueText) {
  AttrEnv e;
  const std::string t = "zz=9 co=\"abc\" sq=5";
  dbgaParsedAttr a[4];
  // A value the parser would not give, so the count checked below must have been set by the call.
  uint32_t n = 99;
  dbgaParseNA(e.ctx, t.data(), uint32_t(t.size()), a, 4, &n);
  // "zz" is no registered attribute, so its pair is passed over without taking a place in the
  // array.
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(a[0].kind, uint32_t(DBGA_KIND_ATTR));
  EXPECT_EQ(slice(a[0].cname, a[0].cnamel), "co");
  EXPECT_EQ(a[0].vtype, uint32_t(DBGA_T_STR));
  EXPECT_EQ(a[0].byref, 1u);
  EXPECT_EQ(slice(a[0].valp, a[0].vlen), "abc");
  // The text begins zz=9, a space, co= and a quote, which puts the "a" at offset 9. The value is
  // not copied, so the text must outlive the array.
  EXPECT_EQ(a[0].valp, t.data() + 9);  // by reference into the text
  EXPECT_EQ(slice(a[1].cname, a[1].cnamel), "sq");
  EXPECT_EQ(a[1].vtype, uint32_t(DBGA_T_UB8));
  EXPECT_EQ(a[1].vlen, 8u);
  EXPECT_EQ(a[1].val.u, 5u);
  EXPECT_EQ(a[1].sign, 0u);
}

TEST(DbgaParse, NameValueEdges) {
  AttrEnv e;
  dbgaParsedAttr a[4];
  uint32_t n = 7;
  // Missing inputs leave the count at 0.
  dbgaParseNA(e.ctx, nullptr, 5, a, 4, &n);
  EXPECT_EQ(n, 0u);
  // Set again before the call, so the 0 below cannot be left over from the one above. This time
  // there is text but no room for a result.
  n = 7;
  dbgaParseNA(e.ctx, "sq=5", 4, a, 0, &n);
  EXPECT_EQ(n, 0u);

  // Spaces around '=' and a ';' between pairs are accepted, and a value without a name is dropped.
  // An escaped quote does not end a string and keeps its backslash, while an unclosed string runs
  // to the end of the text.
  struct {
    const char *text;
    uint32_t cap;
    uint32_t count;
    const char *first;  // first value's text for strings, or its number
  } cases[] = {
      {"sq=-12", 4, 1, "-12"},
      {"sq = 7;ti=3", 4, 2, "7"},
      {"=5 sq=8", 4, 1, "8"},
      {"sq=1 ti=2 li=3", 2, 2, "1"},
      {"co=\"a\\\"b\" sq=4", 4, 2, "a\\\"b"},
      {"co=", 4, 0, ""},
      {"co=\"open", 4, 1, "open"},
  };
  for (auto &c : cases) {
    n = 0;
    dbgaParseNA(e.ctx, c.text, uint32_t(std::strlen(c.text)), a, c.cap, &n);
    ASSERT_EQ(n, c.count) << c.text;
    // With no result, a[0] still holds what an earlier case left there, so it must not be looked
    // at.
    if (!n) continue;
    if (a[0].vtype == DBGA_T_STR) {
      EXPECT_EQ(slice(a[0].valp, a[0].vlen), c.first) << c.text;
    } else if (a[0].sign) {
      EXPECT_EQ(a[0].val.s, std::strtoll(c.first, nullptr, 10)) << c.text;
    } else {
      EXPECT_EQ(a[0].val.u, std::strtoull(c.first, nullptr, 10)) << c.text;
    }
  }
  // A NUL ends the text before its given length.
  const char t[] = "sq=1\0ti=2";
  // The length passed below is 9: four characters, the NUL and four more. Only the pair ahead of
  // the NUL is found.
  n = 0;
  dbgaParseNA(e.ctx, t, sizeof t - 1, a, 4, &n);
  EXPECT_EQ(n, 1u);
}

TEST(DbgaParse, ConvertValueTypes) {
  Env e;
  dbgaParsedAttr a;
  // Cleared once only. The conversions below reuse the same structure, so each has to set every
  // field that is checked after it.
  std::memset(&a, 0, sizeof a);
  dbgaParseConvertVal(e.ctx, &a, "ff", 2, DBGA_T_HEX);
  EXPECT_EQ(a.vtype, uint32_t(DBGA_T_UB8));
  EXPECT_EQ(a.val.u, 0xffu);
  dbgaParseConvertVal(e.ctx, &a, "0x1A", 4, DBGA_T_HEX);
  EXPECT_EQ(a.val.u, 0x1au);
  dbgaParseConvertVal(e.ctx, &a, "-3", 2, DBGA_T_UB2);
  EXPECT_EQ(a.sign, 1u);
  EXPECT_EQ(a.val.s, -3);
  // The largest 64-bit value, 2^64 - 1, has to come out unsigned, and the sign left by the -3
  // above has to be reset.
  dbgaParseConvertVal(e.ctx, &a, "18446744073709551615", 20, DBGA_T_UB8);
  EXPECT_EQ(a.val.u, ~0ull);
  EXPECT_EQ(a.sign, 0u);
  const char *p = "0x1234";
  dbgaParseConvertVal(e.ctx, &a, p, 6, DBGA_T_PTR);
  EXPECT_EQ(a.byref, 1u);
  // Pointer text is not turned into a number: the result refers to the six characters as written.
  EXPECT_EQ(a.valp, p);
  EXPECT_EQ(a.vlen, 6u);
}

TEST(DbgaParse, OldFormatRecord) {
  AttrEnv e;
  // Offsets the metadata relies on: "1f" at 11, "abc" at 17, "42" at 25 and "9" at 28. The text is
  // 29 characters long, so the entry at 40 lies outside it.
  const std::string text = "start id=0x1f co=abc n = 42 9";
  // offset,length,flags[,name]; kind 1 plain, kind 2 named.
  const std::string meta = "[11,2,26][17,3,40,co][junk][25,2,19][28,1,19][40,5,19]";
  dbgaParsedAttr a[8];
  uint32_t n = 0;
  dbgaParseFmt(e.ctx, text.data(), uint32_t(text.size()), meta.data(), uint32_t(meta.size()), a, 8, &n);
  // Six bracketed entries give three results: the junk, the unlabelled 9 and the entry past the
  // end are dropped without stopping the parse.
  ASSERT_EQ(n, 3u);
  // Hex value after "0x": label found behind the prefix.
  EXPECT_EQ(a[0].kind, uint32_t(DBGA_KIND_PLAIN));
  // The metadata covers only "1f", behind the "0x", yet the value is read as hexadecimal: 31.
  EXPECT_EQ(a[0].val.u, 0x1fu);
  EXPECT_EQ(slice(a[0].sname, a[0].snamel), "id");
  EXPECT_EQ(a[1].kind, uint32_t(DBGA_KIND_ATTR));
  EXPECT_EQ(slice(a[1].cname, a[1].cnamel), "co");
  EXPECT_EQ(slice(a[1].valp, a[1].vlen), "abc");
  EXPECT_EQ(slice(a[1].sname, a[1].snamel), "co");
  EXPECT_EQ(a[2].val.u, 42u);
  // The label is found by going back from the value over the '=' and the spaces on both sides of
  // it.
  EXPECT_EQ(slice(a[2].sname, a[2].snamel), "n");
  // The plain "9" has no label and the entry beyond the text is dropped.

  // Capacity bounds the count; ']' before '[' ends the metadata.
  n = 0;
  // The same input as above with room for one result: the parser stops at the capacity instead of
  // writing past it.
  dbgaParseFmt(e.ctx, text.data(), uint32_t(text.size()), meta.data(), uint32_t(meta.size()), a, 1, &n);
  EXPECT_EQ(n, 1u);
  n = 0;
  const std::string bad = "]x[11,2,26]";
  dbgaParseFmt(e.ctx, text.data(), uint32_t(text.size()), bad.data(), uint32_t(bad.size()), a, 8, &n);
  EXPECT_EQ(n, 0u);
}

TEST(DbgaNewline, OsToGenericMovesValues) {
  Env e;
  // 15 characters with two line breaks of two bytes each. Each break loses its carriage return,
  // which leaves 13.
  std::string buf = "a\r\nb=xy\r\nz tail";
  dbgaParsedAttr a[1];
  std::memset(a, 0, sizeof a);
  a[0].kind = DBGA_KIND_PLAIN;
  a[0].vtype = DBGA_T_CSTR;
  a[0].byref = 1;
  // The value starts at 5 and holds the second break. After the conversion it starts at 4, as one
  // byte went ahead of it, and its length falls from 5 to 4.
  a[0].valp = buf.data() + 5;  // "xy\r\nz"
  a[0].vlen = 5;
  a[0].sname = buf.data() + 3;  // "b"
  a[0].snamel = 1;
  uint32_t out = 0;
  uint32_t r = dbgaParseConvNewlineOsToGen(e.gp, buf.data(), uint32_t(buf.size()), &out, a, 1);
  EXPECT_EQ(r, 13u);
  EXPECT_EQ(out, 13u);
  EXPECT_EQ(buf.substr(0, 13), "a\nb=xy\nz tail");
  // The two bytes freed at the end are overwritten with a fill value, so no stale text stays
  // behind the new length.
  EXPECT_EQ(uint8_t(buf[13]), 0xFD);
  EXPECT_EQ(uint8_t(buf[14]), 0xFD);
  EXPECT_EQ(slice(a[0].valp, a[0].vlen), "xy\nz");
  EXPECT_EQ(slice(a[0].sname, a[0].snamel), "b");
  EXPECT_EQ(e.errors(), "");
}

TEST(DbgaNewline, OsToGenericRejectsBadAttributes) {
  Env e;
  // A string value has to be held by reference and has to lie inside the buffer, or the conversion
  // could not move it along. Each case breaks one of the two.
  struct {
    uint32_t byref;
    int off;
    const char *err;
  } cases[] = {{0, 0, "dbga:str!ptr"}, {1, 100, "dbga:attr_not_in_buf"}};
  for (auto &c : cases) {
    // Made anew for each case, since the conversion works in place.
    std::string buf = "x\r\ny";
    dbgaParsedAttr a;
    std::memset(&a, 0, sizeof a);
    a.vtype = DBGA_T_STR;
    a.byref = c.byref;
    a.valp = buf.data() + c.off;
    a.vlen = 1;
    std::string text;
    uint32_t out;
    EXPECT_NE(e.caught([&] { dbgaParseConvNewlineOsToGen(e.gp, buf.data(), 4, &out, &a, 1); }, &text), 0);
    EXPECT_NE(text.find(c.err), std::string::npos) << text;
  }
  std::string buf = "x\r\ny";
  dbgaParsedAttr a;
  std::memset(&a, 0, sizeof a);
  a.vtype = DBGA_T_UB8;
  a.sname = buf.data();
  // The name covers "x\r\n", and a line break inside a name is refused. The value is an integer,
  // so only the name can be at fault.
  a.snamel = 3;
  std::string text;
  uint32_t out;
  EXPECT_NE(e.caught([&] { dbgaParseConvNewlineOsToGen(e.gp, buf.data(), 4, &out, &a, 1); }, &text), 0);
  EXPECT_NE(text.find("dbga:nl_in_name"), std::string::npos) << text;
}

// Labels read back from a file may hold any byte: a line break before a
// label ends the text ahead of it, so the labels the parser hands on never
// hold one and converting the text's newlines never fails on them.
TEST(DbgaNewline, OldFormatLabelsStopAtLineBreaks) {
  Env e;
  struct Case {
    const char *text, *meta, *label, *value;
  } cases[] = {
      {"a\rb=5\r\n", "[4,1,16]", "b", "5"},
      {"x\r\ny=7\r\n", "[5,1,16]", "y", "7"},
      {"\rq = 12", "[5,2,16]", "q", "12"},
      {"k=3", "[2,1,16]", "k", "3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // The parsed labels point into this copy, and the conversion then moves them within it, so it
    // has to stay in place until the last check.
    std::string buf = c.text;
    dbgaParsedAttr a[4];
    uint32_t n = 0;
    dbgaParseFmt(e.ctx, buf.data(), uint32_t(buf.size()), c.meta, uint32_t(std::strlen(c.meta)), a, 4, &n);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(slice(a[0].sname, a[0].snamel), c.label);
    uint32_t out = 0;
    std::string text;
    // Runs only over the n attributes the parser filled; the rest of the array is uninitialised.
    EXPECT_EQ(e.caught([&] { dbgaParseConvNewlineOsToGen(e.gp, buf.data(), uint32_t(buf.size()), &out, a, n); },
                       &text),
              0)
        << text;
    EXPECT_EQ(slice(a[0].sname, a[0].snamel), c.label);
    // Integer values were converted at parse time and do not refer to the buffer, so moving its
    // text leaves them alone.
    EXPECT_EQ(a[0].val.u, std::stoull(c.value));
  }
}

TEST(DbgaNewline, GenericToOs) {
  Env e;
  // "ab\ncd" grows from 5 to 6 characters and needs 7 bytes with its NUL. In 6 bytes the last
  // character is lost, and a line break that does not fit is left out whole, not split.
  struct {
    const char *in;
    const char *nl;
    uint32_t dstsize;
    const char *out;
  } cases[] = {
      {"one\ntwo", "\n", 32, "one\ntwo"},            // unchanged on this system
      {"a\nb\n", "\r\n", 32, "a\r\nb\r\n"},          // grown
      {"a\r\nb\n", "\r\n", 32, "a\r\nb\r\n"},        // no doubled newline
      {"a\rb", "\r\n", 32, "a\r\nb"},                // carriage return alone
      {"ab\ncd", "\r\n", 7, "ab\r\ncd"},              // exactly fits with NUL
      {"ab\ncd", "\r\n", 6, "ab\r\nc"},               // cut from the end
      {"abcd\n", "\r\n", 6, "abcd"},                  // a dropped newline does not grow
  };
  for (auto &c : cases) {
    char dst[32];
    // Filled with a visible character, so the zero found at dst[n] must have been written by the
    // call.
    std::memset(dst, 'Q', sizeof dst);
    uint32_t n = dbgaFmtConvNewlineGenToOs_int(e.gp, c.in, uint32_t(std::strlen(c.in)), dst, c.dstsize, c.nl,
                                               uint32_t(std::strlen(c.nl)));
    EXPECT_EQ(std::string(dst, n), c.out) << c.in << " / " << c.dstsize;
    EXPECT_EQ(dst[n], 0);
    EXPECT_LT(n, c.dstsize);
  }
  char dst[4];
  std::string text;
  // Four characters in a buffer of four leave no room for the NUL. With nothing to convert, this
  // raises an error and is not cut like the cases above.
  EXPECT_NE(e.caught([&] { dbgaFmtConvNewlineGenToOs_int(e.gp, "abcd", 4, dst, 4, "\n", 1); }, &text), 0);
  EXPECT_NE(text.find("dbga:buf_len"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------
// The formatter on its own.

// Formats with at most max conversions.
uint32_t fmtMax(dbgc *c, dbgaAttrOutCtx *o, uint32_t max, const char *fmt, ...) {
  // The iterator takes its arguments from ap while the formatter runs, so va_end has to wait until
  // dbgaFmtAttrCb is done. The iterator itself is unlimited, which leaves max as the one bound
  // under test.
  va_list ap;
  va_start(ap, fmt);
  dbgaAttrIter it;
  dbgaAttrVaState st;
  dbgaAttrValistToUnpackedCbGet(c, &ap, DBGA_UNLIMITED, &it, &st);
  uint32_t n = dbgaFmtAttrCb(c, o, fmt, &it, max);
  va_end(ap);
  return n;
}

// Formats through an output context of the given sizes; collects metadata
// when mbufsz is nonzero.
struct Fmt {
  // The byte past the size given (text and terminator) stays '#': a write
  // there is an overrun even where no sanitizer watches.
  Fmt(uint32_t size, uint32_t mbufsz = 0, uint32_t pos = 0) : buf(size + 1, '#'), mbuf(mbufsz + 1, '#') {
    // Only size bytes are announced, one fewer than the vector holds, so the guard byte lies just
    // past what the formatter may use.
    dbgaAttrOutCtxInit(&oc, buf.data(), pos, size, mbufsz ? mbuf.data() : nullptr, 0, mbufsz, &cap,
                       mbufsz ? uint32_t(DBGA_OUT_META) : 0u, 0);
  }
  // Counts from the start of the buffer, so with a nonzero starting position the untouched '#'
  // bytes ahead of it are included.
  std::string text() const { return std::string(buf.data(), oc.pos); }
  bool guard_intact() const { return buf.back() == '#'; }
  std::vector<char> buf, mbuf;
  // Holds pointers into buf, mbuf and cap, so a Fmt must stay where it was built: a copy would go
  // on writing into the first one's members.
  dbgaAttrOutCtx oc;
  tt::Capture cap;
};

TEST(DbgaFmt, Conversions) {
  Env e;
  tt::MetaWatch mw;
  struct Case {
    const char *name;
    uint32_t meta;   // metadata buffer size, 0 = none
    std::function<uint32_t(dbgc *, dbgaAttrOutCtx *)> run;
    std::string out;
    size_t entries;
  };
  // A made-up address that is only printed and never followed, which keeps the expected text
  // fixed.
  void *p = reinterpret_cast<void *>(uintptr_t(0xabc));
  // In the argument lists a type word goes ahead of each value. A conversion that does not suit
  // its argument ends the text when there is no metadata; with metadata it prints nothing and
  // formatting goes on.
  Case cases[] = {
      {"%f with an integer ends the text", 0,
       [](dbgc *c, dbgaAttrOutCtx *o) { return dbgaFmt(c, o, "a=%f b=%s", 0x13, 5, DBGA_STR, "x"); }, "a=", 0},
      {"%f with an integer is empty with metadata", 64,
       [](dbgc *c, dbgaAttrOutCtx *o) { return dbgaFmt(c, o, "a=%f b=%s", 0x13, 5, DBGA_STR, "x"); }, "a= b=x",
       2},
      {"%5s of a counted string", 0,
       [](dbgc *c, dbgaAttrOutCtx *o) { return dbgaFmt(c, o, "[%5s]", 0x19, "abcdef", 3); }, "[  abc]", 0},
      {"%x of a pointer and of an 8-byte value", 64,
       [p](dbgc *c, dbgaAttrOutCtx *o) {
         return dbgaFmt(c, o, "%x %X", DBGA_PTR, p, DBGA_UB8, uint64_t(0xfedcba9876543210ull));
       },
       "abc FEDCBA9876543210", 2},
      {"a doubled percent and a trailing one", 0,
       [](dbgc *c, dbgaAttrOutCtx *o) { return dbgaFmt(c, o, "%%d%"); }, "%d", 0},
      {"no attribute left ends the text", 0,
       [](dbgc *c, dbgaAttrOutCtx *o) {
         // A null list with a limit of 0 gives an iterator that has nothing to hand out.
         va_list *none = nullptr;
         dbgaAttrIter it;
         dbgaAttrVaState st;
         dbgaAttrValistToUnpackedCbGet(c, none, 0, &it, &st);
         return dbgaFmtAttrCb(c, o, "a%db", &it, 255);
       },
       "a", 0},
      {"the maximum bounds the conversions", 0,
       [](dbgc *c, dbgaAttrOutCtx *o) { return fmtMax(c, o, 1, "a%db%dc", 0x13, 1, 0x13, 2); }, "a1b", 0},
      {"a maximum of 0 stops at the first conversion", 0,
       [](dbgc *c, dbgaAttrOutCtx *o) { return fmtMax(c, o, 0, "a%db", 0x13, 1); }, "a", 0},
      {"an unknown conversion ends the text", 0,
       [](dbgc *c, dbgaAttrOutCtx *o) { return dbgaFmt(c, o, "a%nb", 0x13, 1); }, "a", 0},
      {"an overlong conversion ends the text", 0,
       [](dbgc *c, dbgaAttrOutCtx *o) { return dbgaFmt(c, o, "a%000000000000000000005db", 0x13, 1); }, "a", 0},
      {"a '*' that is not an integer ends the text", 0,
       [](dbgc *c, dbgaAttrOutCtx *o) { return dbgaFmt(c, o, "a%*db", DBGA_STR, "w", 0x13, 1); }, "a", 0},
      {"a negative '*' is 0", 0,
       [](dbgc *c, dbgaAttrOutCtx *o) { return dbgaFmt(c, o, "[%*d]", 0x13, -4, 0x13, 7); }, "[7]", 0},
      {"%p of a string by reference is its address", 0,
       [p](dbgc *c, dbgaAttrOutCtx *o) { return dbgaFmt(c, o, "%p", DBGA_PTR, p); }, "0xabc", 0},
      {"%s of data is refused", 64,
       [](dbgc *c, dbgaAttrOutCtx *o) { return dbgaFmt(c, o, "[%s]", 0x17, "ab", 2); }, "[]", 1},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Fmt f(128, c.meta);
    uint32_t n = c.run(e.ctx, &f.oc);
    EXPECT_EQ(f.text(), c.out);
    // The count returned is that of the characters written, without the NUL. It equals the whole
    // text here because each case starts at position 0.
    EXPECT_EQ(n, c.out.size());
    EXPECT_EQ(f.buf[f.oc.pos], 0);
    EXPECT_EQ(f.cap.meta.size(), c.entries);
    EXPECT_EQ(f.oc.mpos, 2 * c.entries);   // the writer's cursor is kept
  }
}

TEST(DbgaFmt, BufferBounds) {
  Env e;
  tt::MetaWatch mw;
  {
    Fmt f(8);   // 7 characters and the NUL
    EXPECT_EQ(dbgaFmt(e.ctx, &f.oc, "%s!", DBGA_STR, "abcdefghij"), 7u);
    EXPECT_EQ(f.text(), "abcdefg");
    EXPECT_EQ(f.buf[7], 0);
    // Index 8 is the guard byte: the 7 characters and the NUL fill indexes 0 to 7.
    EXPECT_EQ(f.buf[8], '#');
  }
  {
    Fmt f(10, 0, 9);   // one free byte: only the NUL
    EXPECT_EQ(dbgaFmt(e.ctx, &f.oc, "xyz"), 0u);
    EXPECT_EQ(f.buf[9], 0);
    EXPECT_EQ(f.oc.pos, 9u);
  }
  {
    Fmt f(10, 0, 3);   // text goes on from the position; offsets count from the buffer
    // Metadata is switched on by hand, because Fmt was built without it. The small local buffer
    // takes the place of mbuf.
    f.oc.flags = DBGA_OUT_META;
    char m[8];
    f.oc.mbuf = m;
    f.oc.msize = sizeof m;
    EXPECT_EQ(dbgaFmt(e.ctx, &f.oc, "<%u>", 0x13, 42), 4u);
    EXPECT_EQ(std::string(f.buf.data() + 3, 4), "<42>");
    EXPECT_EQ(f.oc.pos, 7u);
    ASSERT_EQ(f.cap.meta.size(), 1u);
    // Writing starts at 3 with the '<', so "42" lies at 4 in the buffer and at 1 in the text just
    // written. The metadata records the 4.
    EXPECT_EQ(f.cap.meta[0].off, 4u);
    EXPECT_EQ(f.cap.meta[0].len, 2u);
  }
  {
    Fmt f(32, 1);   // a metadata buffer with one free byte: nothing at all
    EXPECT_EQ(dbgaFmt(e.ctx, &f.oc, "abc %d", 0x13, 1), 0u);
    // The first byte keeps its '#', so not even a terminator was written.
    EXPECT_EQ(f.buf[0], '#');
    EXPECT_EQ(f.oc.pos, 0u);
  }
  {
    // Without a diagnostic context nothing is noted and a bad conversion ends.
    Fmt f(32, 32);
    va_list *none = nullptr;
    EXPECT_EQ(dbgaFmtValistGP(e.gp, &f.oc, "plain", none, 0), 5u);
    EXPECT_EQ(f.text(), "plain");
  }
  dbgaAttrOutCtx oc;
  char b[4];
  // Both flags are asked for but only the metadata flag stays, since there is no newline to
  // convert on this system.
  dbgaAttrOutCtxInit(&oc, b, 0, 4, nullptr, 0, 0, nullptr, DBGA_OUT_META | DBGA_OUT_OSNL, 0);
  EXPECT_EQ(oc.flags, DBGA_OUT_META);   // the system's newline is "\n"
}

TEST(DbgaUnpack, ValueAs64Bits) {
  // The same bits are read both ways: 0x8000 in two bytes is -32768 signed and 32768 unsigned. A
  // length that does not match the type, or a type that is no integer, is refused.
  struct {
    uint32_t vtype, vlen;
    uint64_t raw;
    int ok;
    int64_t s;
    uint64_t u;
  } cases[] = {
      {DBGA_T_UB1, 1, 0xff, 1, -1, 0xff},
      {DBGA_T_UB2, 2, 0x8000, 1, -32768, 0x8000},
      {DBGA_T_UB4, 4, 0xfffffffe, 1, -2, 0xfffffffe},
      {DBGA_T_UB8, 8, ~uint64_t(0), 1, -1, ~uint64_t(0)},
      {DBGA_T_UB4, 3, 1, 0, 0, 0},
      {DBGA_T_CSTR, 4, 1, 0, 0, 0},
      {DBGA_T_DATA, 8, 1, 0, 0, 0},
  };
  for (auto &c : cases) {
    dbgaAttrUnp a{};
    a.vtype = c.vtype;
    a.vlen = c.vlen;
    // The raw value is stored in eight bytes and valp points at its start, so a narrower read gets
    // the low bytes on a little-endian machine.
    a.inl.u = c.raw;
    a.valp = &a.inl;
    // Both start at 0, so the zeros expected of the refused cases show that a failed call leaves
    // its result untouched.
    int64_t s = 0;
    uint64_t u = 0;
    EXPECT_EQ(dbgaUnpVvalSb8(nullptr, &a, &s), c.ok) << c.vtype << "/" << c.vlen;
    EXPECT_EQ(dbgaUnpVvalUb8(nullptr, &a, &u), c.ok) << c.vtype << "/" << c.vlen;
    EXPECT_EQ(s, c.s);
    EXPECT_EQ(u, c.u);
  }
  dbgaAttrUnp r{};
  r.vtype = DBGA_T_PTR;
  r.byref = 1;
  // For a pointer held by reference the address is itself the value; nothing is read from it.
  r.valp = reinterpret_cast<void *>(uintptr_t(0x1234));
  uint64_t u = 0;
  EXPECT_EQ(dbgaUnpVvalUb8(nullptr, &r, &u), 1);
  EXPECT_EQ(u, 0x1234u);
}

TEST(DbgaUnpack, ArgumentListErrors) {
  Env e;
  // Takes one attribute from an argument list that begins with the given type word, and returns
  // the error caught, or 0. The iterator is limited to one attribute; the numbers after the word
  // only fill the list.
  auto next = [&](uint32_t word) {
    return e.caught([&] {
      auto run = [&](dbgc *c, ...) {
        va_list ap;
        va_start(ap, c);
        dbgaAttrIter it;
        dbgaAttrVaState st;
        dbgaAttrValistToUnpackedCbGet(c, &ap, 1, &it, &st);
        dbgaAttrUnp a;
        dbgaAttrIterGetNext(c, c->gp, &it, &a);
        va_end(ap);
      };
      run(e.ctx, word, 1, 2);
    });
  };
  std::string t;
  EXPECT_EQ(next(0x13), 0);
  EXPECT_NE(next(0x1c), 0);
  EXPECT_NE(next(0x33), 0);
  EXPECT_NE(e.caught([&] {
    dbgtbAttr a{1, DBGT_COMP_ZRV, "b", 0};
    dbgtbBucket *b = nullptr;
    dbgtbBucketCreateHeapBacked(e.ctx, &a, &b, e.ctx->heap, e.gp, 2000, 2000, 2000, "b", 0);
    // The trace call below is expected to raise, so a plain destroy call after it would be
    // skipped. This object's destructor releases the bucket instead.
    struct Free {
      dbgc *c;
      dbgtbBucket **b;
      ~Free() { dbgtbBucketDestroy(c, b); }
    } fr{e.ctx, &b};
    dbgtTrc_int(e.ctx, 7, 0, DBGT_CTL_MEM, 0, "f", b, DBGT_TEXT("%d"), 1, 0x1d, 5);
  }, &t), 0);
  EXPECT_NE(t.find("vvtype:dbgaAttrValistToPacked"), std::string::npos) << t;
}

namespace printcap {
// Print calls are collected in this one string, which is bound as a template argument and so has
// to have static storage. The tests share it and clear it before they use it.
std::string out;
constexpr auto pr = qt::print_into<&out, int, kgsmp>;
}  // namespace printcap

TEST(DbgaPrint, ParsedAttributes) {
  AttrEnv e;
  printcap::out.clear();
  dbgc_printf_fn saved = e.ctx->printf_out;
  e.ctx->printf_out = printcap::pr;
  std::string t = "junk=1 co=\"abc\" sq=5";
  dbgaParsedAttr a[4];
  uint32_t n = 0;
  dbgaParseNA(e.ctx, t.data(), uint32_t(t.size()), a, 4, &n);
  ASSERT_EQ(n, 2u);
  // Built by hand from the second result: the floating type and the label are set directly, so
  // that the line with both names gets printed.
  a[2] = a[1];
  a[2].vtype = DBGA_T_DBL;
  a[2].val.d = 2.5;
  a[2].sname = "lab";
  a[2].snamel = 3;
  dbgaPrintAttr(e.ctx, a, 3);
  EXPECT_EQ(printcap::out,
            "CTS_str: cname=co, value=abc\nCTS_str: cname=sq, value=5\n"
            "CTS_str: sname=lab, cname=sq, value=2.500000\n");
  // Fixed test output hides integer values; plain values with a label.
  printcap::out.clear();
  // With this flag set the attribute's integer prints as TST, while the plain value keeps its -3.
  e.tctx()->flags_dbgtc |= DBGTC_TESTOUT;
  dbgaParsedAttr s{};
  s.kind = DBGA_KIND_PLAIN;
  s.vtype = DBGA_T_UB8;
  s.sign = 1;
  s.val.s = -3;
  s.sname = "lbl";
  s.snamel = 3;
  dbgaParsedAttr bad = s;
  // A type the printer does not know, to show that it prints a message for that entry.
  bad.vtype = 12;
  dbgaParsedAttr both[3] = {a[1], s, bad};
  dbgaPrintAttr(e.ctx, both, 3);
  EXPECT_EQ(printcap::out, "CTS_str: cname=sq, value=TST\nSCALAR_str: sname=lbl, value=-3\nUnknow type\n");
  // The flag and the print function are put back before the environment is torn down.
  e.tctx()->flags_dbgtc &= ~DBGTC_TESTOUT;
  e.ctx->printf_out = saved;
}

TEST(DbgaDump, StringAttributeAndDefinition) {
  Env e;
  tt::DiskWatch dw;
  uint32_t co = dbgaSearchByName(e.ctx, nullptr, "co");
  // dc keeps a pointer to prm, so the changes made to prm further down take effect without setting
  // dc up again.
  dbgaDmpParams prm{e.ctx, 7, 0, 1, DBGT_CTL_DISK, nullptr, e.gp};
  dbgaDmpCtx dc;
  dbgaDmpCtxInit(0, &prm, &dc);
  EXPECT_EQ(dbgaDmpCtxParamStructGet(&dc), &prm);
  const char *val = "component-x";
  // The value is passed as the address of the string pointer, not as the string itself.
  EXPECT_EQ(dbgaDumpStrAttr(e.ctx, &dc, co, &val), 1);
  ASSERT_EQ(tt::diskSeen().texts.size(), 1u);
  EXPECT_EQ(tt::diskSeen().texts[0], "component-x");
  // Memory only while in-memory tracing is off: nothing.
  prm.ctl = DBGT_CTL_MEM;
  int32_t inmem = e.ctx->inmem_trace;
  e.ctx->inmem_trace = 0;
  EXPECT_EQ(dbgaDumpStrAttr(e.ctx, &dc, co, &val), 0);
  e.ctx->inmem_trace = inmem;
  // Without a diagnostic context the text is free text of the generic one.
  kgsf sf = *e.gp->kgsfpt_;
  const kgsf *savedSf = e.gp->kgsfpt_;
  sf.trace_printf = printcap::pr;
  e.gp->kgsfpt_ = &sf;
  printcap::out.clear();
  prm.ctx = nullptr;
  prm.ctl = DBGT_CTL_DISK;
  EXPECT_EQ(dbgaDumpStrAttr(nullptr, &dc, co, &val), 1);
  EXPECT_EQ(printcap::out, "component-x");
  printcap::out.clear();
  const AttrDef d{7, "nm", "nm=%s", nullptr, "a name"};
  dbgaDumpDef(e.gp, &d);
  dbgaDumpDef(e.gp, nullptr);
  EXPECT_EQ(printcap::out, "Attribute nm (flg=7 desc=a name)\nAttribute (NULL)\n");
  e.gp->kgsfpt_ = savedSf;
}

// The compact-stream attribute's callback is registered and dumps the
// stream its value points at, with its data.
TEST(DbgaDump, CompactStreamAttribute) {
  Env e;
  uint32_t gid = dbgaSearchByName(e.ctx, nullptr, "kghsc_compact_stream");
  ASSERT_NE(gid, 0u);
  dbgaDumpCbf cb = nullptr;
  ASSERT_EQ(dbgaGetDmpcb(e.ctx, gid, &cb), 1);
  ASSERT_EQ(cb, &kghscDumpCompactStreamAttr);
  kghsc_compact_stream d;
  kghscInit(e.gp, &d, nullptr, 0, e.ctx->heap, 0, KGHSC_CREATE | KGHSC_FREEABLE);
  // Counts the bytes AB, 0x01 and YZ. The hex escape ends at the Y, which is not a hex digit.
  uint32_t n = 5;
  ASSERT_EQ(kghscWrite(e.gp, &d.hdr, &n, "AB\x01YZ"), 0);
  dbgaDmpParams prm{e.ctx, 7, 0, 1, DBGT_CTL_DISK, nullptr, e.gp};
  dbgaDmpCtx dc;
  dbgaDmpCtxInit(0, &prm, &dc);
  kgsf sf = *e.gp->kgsfpt_;
  const kgsf *savedSf = e.gp->kgsfpt_;
  sf.trace_printf = printcap::pr;
  e.gp->kgsfpt_ = &sf;
  printcap::out.clear();
  // The callback expects the address of a pointer to the stream, as with the string attribute
  // above, and returns 0 when it is given null.
  kghsc_compact_stream *value = &d;
  int rc = cb(e.ctx, &dc, gid, &value);
  int none = cb(e.ctx, &dc, gid, nullptr);
  // The table is restored and the stream ended before the results are checked, so both are done
  // whatever the checks find.
  e.gp->kgsfpt_ = savedSf;
  kghscEnd(e.gp, &d, 1, nullptr, nullptr, nullptr);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(none, 0);
  char head[64];
  snprintf(head, sizeof head, "Dumping stream  (@=%p offset=", static_cast<void *>(&d));
  // rfind with position 0 matches only at the very start, so the dump has to open with this
  // heading and the stream's own address.
  EXPECT_EQ(printcap::out.rfind(head, 0), 0u) << printcap::out;
  // The five bytes in decimal: A is 65, B is 66, then 1, and Y and Z are 89 and 90. In the text
  // form the unprintable 1 shows as a dot.
  EXPECT_NE(printcap::out.find(" 65  66   1  89  90 "), std::string::npos) << printcap::out;
  EXPECT_NE(printcap::out.find("AB.YZ\n"), std::string::npos) << printcap::out;
}
}  // namespace

// The formatter writes the common conversions itself: for every conversion,
// spec and value of the table, in a roomy buffer and in one that cuts the
// text, it gives what the C library's formatting of each conversion gives.
TEST(DbgaFmt, DirectConversionsMatchTheLibraryFormatting) {
  Env e;
  // Each entry is completed with a conversion letter between '<' and '>'. "%*" takes its width
  // from an extra argument, which run passes as 9.
  const char *specs[] = {"%", "%0", "%1", "%5", "%-5", "%05", "%-05", "%012", "%20", "%-20", "%64", "%065", "%.0",
                         "%.3", "%8.3", "%-8.3", "%+", "% ", "%#", "%.5", "%*"};
  const char convs[] = {'d', 'i', 'u', 'x', 'X', 's', 'p'};
  const int64_t ints[] = {0, 1, -1, 7, -42, 255, 65535, 0x7fffffff, -0x80000000ll, 0x123456789abcll,
                          INT64_MAX, INT64_MIN};
  const char *strs[] = {"", "a", "hello", "a text longer than twenty characters", nullptr};
  struct Out {
    std::string text;
    uint32_t n;
  };
  auto run = [&](bool direct, const std::string &fmt, uint32_t word, const void *value, uint64_t iv, size_t room) {
    // A global switch between the formatter's own conversions and the library's. It is set back to
    // 1 after the call, so other tests see the usual setting.
    dbga_fmt_direct = direct;
    Fmt f(room, 0);
    uint32_t n;
    bool star = fmt.find('*') != std::string::npos;
    if (word == DBGA_STR)
      n = star ? dbgaFmt(e.ctx, &f.oc, fmt.c_str(), 0x13, 9, DBGA_STR, value)
               : dbgaFmt(e.ctx, &f.oc, fmt.c_str(), DBGA_STR, value);
    else if (word == DBGA_PTR)
      n = star ? dbgaFmt(e.ctx, &f.oc, fmt.c_str(), 0x13, 9, DBGA_PTR, value)
               : dbgaFmt(e.ctx, &f.oc, fmt.c_str(), DBGA_PTR, value);
    else if (word == DBGA_UB4)
      n = star ? dbgaFmt(e.ctx, &f.oc, fmt.c_str(), 0x13, 9, word, uint32_t(iv))
               : dbgaFmt(e.ctx, &f.oc, fmt.c_str(), word, uint32_t(iv));
    else
      n = star ? dbgaFmt(e.ctx, &f.oc, fmt.c_str(), 0x13, 9, word, iv) : dbgaFmt(e.ctx, &f.oc, fmt.c_str(), word, iv);
    dbga_fmt_direct = 1;
    EXPECT_TRUE(f.guard_intact()) << fmt << " in " << room << (direct ? " (own)" : " (library)");
    return Out{f.text(), n};
  };
  // Counts comparisons for the check at the end. Strings give 21 specs * 6 rooms * 5 values = 630,
  // and the other six conversions 21 * 6 * 6 * 36 = 27216, where 36 is 12 numbers in three types.
  int compared = 0;
  for (const char *spec : specs)
    for (char conv : convs)
      for (size_t room : {size_t(200), size_t(12), size_t(8), size_t(7), size_t(6), size_t(3)}) {
        // With "<%d>" and -42 the text is 5 characters, so a room of 6 just holds it with its NUL
        // and a room of 3 leaves "<-".
        std::string fmt = std::string("<") + spec + conv + ">";
        auto check = [&](uint32_t word, const void *value, uint64_t iv, const std::string &what) {
          Out lib = run(false, fmt, word, value, iv, room), own = run(true, fmt, word, value, iv, room);
          EXPECT_EQ(own.text, lib.text) << fmt << " of " << what << " in " << room;
          EXPECT_EQ(own.n, lib.n) << fmt << " of " << what << " in " << room;
          ++compared;
        };
        if (conv == 's') {
          for (const char *s : strs) check(DBGA_STR, s, 0, s ? s : "(null)");
          continue;
        }
        for (int64_t v : ints) {
          check(DBGA_UB8, nullptr, uint64_t(v), std::to_string(v));
          // The value is cut to its low 32 bits, so -1 is checked as 4294967295. The argument then
          // has the width its type word announces.
          check(DBGA_UB4, nullptr, uint64_t(uint32_t(v)), std::to_string(uint32_t(v)));
          check(DBGA_PTR, reinterpret_cast<const void *>(uintptr_t(v)), 0, "pointer " + std::to_string(v));
        }
      }
  // Guards against the loops being emptied by an edit, in which case the test would pass without
  // comparing anything.
  EXPECT_GT(compared, 3000);
}
