// Attribute definitions, the name=value and old-format parsers, and newline
// conversion in both directions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "diag/core/dbgfcs.h"
#include "trace_env.h"

namespace {

using tt::Env;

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

struct AttrEnv : Env {
  AttrEnv() {
    dbgfcsIlcsRegister(ctx, kLib, DBGF_KIND_ATTR, 1, sizeof(AttrDef), 7, kTab);
    EXPECT_EQ(errors(), "");
  }
  ~AttrEnv() { dbgfcsIlcsUnRegister(ctx, kLib, DBGF_KIND_ATTR, kTab); }
  // Library 1's names through the attribute lookup, the test's own by library.
  uint32_t gid(const char *n) {
    uint32_t g = dbgaSearchByName(ctx, nullptr, n);
    return g ? g : dbgfcsIlcsGetDefByName(ctx, DBGF_KIND_ATTR, kLib, n, std::strlen(n), nullptr);
  }
};

std::string slice(const char *p, uint32_t n) { return p ? std::string(p, n) : std::string("<null>"); }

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
  dbgaDumpCbf cb = reinterpret_cast<dbgaDumpCbf>(1);
  EXPECT_EQ(dbgaGetDmpcb(e.ctx, e.gid("sq"), &cb), 0);
  EXPECT_EQ(cb, nullptr);
  EXPECT_STREQ(dbgaGetFmtstr(e.ctx, e.gid("ti")), "ti=%llu");
}

TEST(DbgaDef, StrCountIsNonOverlapping) {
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
  uint32_t n = 99;
  dbgaParseNA(e.ctx, t.data(), uint32_t(t.size()), a, 4, &n);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(a[0].kind, uint32_t(DBGA_KIND_ATTR));
  EXPECT_EQ(slice(a[0].cname, a[0].cnamel), "co");
  EXPECT_EQ(a[0].vtype, uint32_t(DBGA_T_STR));
  EXPECT_EQ(a[0].byref, 1u);
  EXPECT_EQ(slice(a[0].valp, a[0].vlen), "abc");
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
  n = 7;
  dbgaParseNA(e.ctx, "sq=5", 4, a, 0, &n);
  EXPECT_EQ(n, 0u);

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
  n = 0;
  dbgaParseNA(e.ctx, t, sizeof t - 1, a, 4, &n);
  EXPECT_EQ(n, 1u);
}

TEST(DbgaParse, ConvertValueTypes) {
  Env e;
  dbgaParsedAttr a;
  std::memset(&a, 0, sizeof a);
  dbgaParseConvertVal(e.ctx, &a, "ff", 2, DBGA_T_HEX);
  EXPECT_EQ(a.vtype, uint32_t(DBGA_T_UB8));
  EXPECT_EQ(a.val.u, 0xffu);
  dbgaParseConvertVal(e.ctx, &a, "0x1A", 4, DBGA_T_HEX);
  EXPECT_EQ(a.val.u, 0x1au);
  dbgaParseConvertVal(e.ctx, &a, "-3", 2, DBGA_T_UB2);
  EXPECT_EQ(a.sign, 1u);
  EXPECT_EQ(a.val.s, -3);
  dbgaParseConvertVal(e.ctx, &a, "18446744073709551615", 20, DBGA_T_UB8);
  EXPECT_EQ(a.val.u, ~0ull);
  EXPECT_EQ(a.sign, 0u);
  const char *p = "0x1234";
  dbgaParseConvertVal(e.ctx, &a, p, 6, DBGA_T_PTR);
  EXPECT_EQ(a.byref, 1u);
  EXPECT_EQ(a.valp, p);
  EXPECT_EQ(a.vlen, 6u);
}

TEST(DbgaParse, OldFormatRecord) {
  AttrEnv e;
  const std::string text = "start id=0x1f co=abc n = 42 9";
  // offset,length,flags[,name]; kind 1 plain, kind 2 named.
  const std::string meta = "[11,2,26][17,3,40,co][junk][25,2,19][28,1,19][40,5,19]";
  dbgaParsedAttr a[8];
  uint32_t n = 0;
  dbgaParseFmt(e.ctx, text.data(), uint32_t(text.size()), meta.data(), uint32_t(meta.size()), a, 8, &n);
  ASSERT_EQ(n, 3u);
  // Hex value after "0x": label found behind the prefix.
  EXPECT_EQ(a[0].kind, uint32_t(DBGA_KIND_PLAIN));
  EXPECT_EQ(a[0].val.u, 0x1fu);
  EXPECT_EQ(slice(a[0].sname, a[0].snamel), "id");
  EXPECT_EQ(a[1].kind, uint32_t(DBGA_KIND_ATTR));
  EXPECT_EQ(slice(a[1].cname, a[1].cnamel), "co");
  EXPECT_EQ(slice(a[1].valp, a[1].vlen), "abc");
  EXPECT_EQ(slice(a[1].sname, a[1].snamel), "co");
  EXPECT_EQ(a[2].val.u, 42u);
  EXPECT_EQ(slice(a[2].sname, a[2].snamel), "n");
  // The plain "9" has no label and the entry beyond the text is dropped.

  // Capacity bounds the count; ']' before '[' ends the metadata.
  n = 0;
  dbgaParseFmt(e.ctx, text.data(), uint32_t(text.size()), meta.data(), uint32_t(meta.size()), a, 1, &n);
  EXPECT_EQ(n, 1u);
  n = 0;
  const std::string bad = "]x[11,2,26]";
  dbgaParseFmt(e.ctx, text.data(), uint32_t(text.size()), bad.data(), uint32_t(bad.size()), a, 8, &n);
  EXPECT_EQ(n, 0u);
}

TEST(DbgaNewline, OsToGenericMovesValues) {
  Env e;
  std::string buf = "a\r\nb=xy\r\nz tail";
  dbgaParsedAttr a[1];
  std::memset(a, 0, sizeof a);
  a[0].kind = DBGA_KIND_PLAIN;
  a[0].vtype = DBGA_T_CSTR;
  a[0].byref = 1;
  a[0].valp = buf.data() + 5;  // "xy\r\nz"
  a[0].vlen = 5;
  a[0].sname = buf.data() + 3;  // "b"
  a[0].snamel = 1;
  uint32_t out = 0;
  uint32_t r = dbgaParseConvNewlineOsToGen(e.gp, buf.data(), uint32_t(buf.size()), &out, a, 1);
  EXPECT_EQ(r, 13u);
  EXPECT_EQ(out, 13u);
  EXPECT_EQ(buf.substr(0, 13), "a\nb=xy\nz tail");
  EXPECT_EQ(uint8_t(buf[13]), 0xFD);
  EXPECT_EQ(uint8_t(buf[14]), 0xFD);
  EXPECT_EQ(slice(a[0].valp, a[0].vlen), "xy\nz");
  EXPECT_EQ(slice(a[0].sname, a[0].snamel), "b");
  EXPECT_EQ(e.errors(), "");
}

TEST(DbgaNewline, OsToGenericRejectsBadAttributes) {
  Env e;
  struct {
    uint32_t byref;
    int off;
    const char *err;
  } cases[] = {{0, 0, "dbga:str!ptr"}, {1, 100, "dbga:attr_not_in_buf"}};
  for (auto &c : cases) {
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
  a.snamel = 3;
  std::string text;
  uint32_t out;
  EXPECT_NE(e.caught([&] { dbgaParseConvNewlineOsToGen(e.gp, buf.data(), 4, &out, &a, 1); }, &text), 0);
  EXPECT_NE(text.find("dbga:nl_in_name"), std::string::npos) << text;
}

TEST(DbgaNewline, GenericToOs) {
  Env e;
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
    std::memset(dst, 'Q', sizeof dst);
    uint32_t n = dbgaFmtConvNewlineGenToOs_int(e.gp, c.in, uint32_t(std::strlen(c.in)), dst, c.dstsize, c.nl,
                                               uint32_t(std::strlen(c.nl)));
    EXPECT_EQ(std::string(dst, n), c.out) << c.in << " / " << c.dstsize;
    EXPECT_EQ(dst[n], 0);
    EXPECT_LT(n, c.dstsize);
  }
  char dst[4];
  std::string text;
  EXPECT_NE(e.caught([&] { dbgaFmtConvNewlineGenToOs_int(e.gp, "abcd", 4, dst, 4, "\n", 1); }, &text), 0);
  EXPECT_NE(text.find("dbga:buf_len"), std::string::npos) << text;
}

}  // namespace
