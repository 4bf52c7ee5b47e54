#include "diag/core/qcpl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diag/core/dbgdpsm.h"
#include "diag/core/qcplk.h"
#include "evfix.h"

namespace {

struct Tok {
  uint32_t code;
  std::string text;
  int err;
  bool operator==(const Tok &o) const { return code == o.code && text == o.text && err == o.err; }
};

std::ostream &operator<<(std::ostream &o, const Tok &t) {
  return o << "{" << t.code << ", \"" << t.text << "\", " << t.err << "}";
}

struct Lexer {
  evfix::Runtime rt;
  lxlhd lang;
  qcplspc spc[2] = {{"|", 1}, {"@", 1}};
  std::string text;
  qcplLexer lx;
  explicit Lexer(const std::string &t, const char *langname = "AMERICAN_AMERICA.US7ASCII",
                 uint32_t opt = QCPL_OPT_SEMICOLON)
      : text(t) {
    lxhLaToId(langname, 0, &lang, 0, nullptr);
    qcplits_lx(rt.gp, &lx, text.c_str(), uint32_t(text.size()), &lang, nullptr, spc);
    lx.opt_qcplLexer = opt;
  }
  Tok next() {
    int err = qcplgte(rt.gp, &lx);
    return {lx.code_qcplLexer, std::string(lx.tokbuf_qcplLexer), err};
  }
  std::vector<Tok> all() {
    std::vector<Tok> v;
    for (int i = 0; i < 100; i++) {
      Tok t = next();
      if (t.code == QCPL_EOT && !t.err) break;
      v.push_back(t);
    }
    return v;
  }
};

uint32_t kw(const char *w) { return qcplk_s2k(w, std::strlen(w))->id_qcplkrow; }

struct Case {
  const char *text;
  std::vector<Tok> toks;
};

TEST(Lexer, TokensOfTypicalTexts) {
  const Case cases[] = {
      {"abc ABC", {{1, "ABC", 0}, {1, "ABC", 0}}},
      {"\"Mixed Case\"", {{1, "Mixed Case", 0}}},
      {"select from", {{kw("SELECT"), "SELECT", 0}, {kw("FROM"), "FROM", 0}}},
      {"diag_events$x#1", {{1, "DIAG_EVENTS$X#1", 0}}},
      {"'it''s'", {{3, "it's", 0}}},
      {"Q'[a]b]' q'xax'", {{3, "a]b", 0}, {3, "a", 0}}},
      {"nq'{x}' N'ab'", {{3, "x", 0}, {3, "ab", 0}}},
      {"n u q nx", {{1, "N", 0}, {kw("U"), "U", 0}, {1, "Q", 0}, {1, "NX", 0}}},
      {".5 . 12.50 1e3 7E+2", {{2, ".5", 0}, {226, ".", 0}, {2, "12.50", 0}, {2, "1e3", 0}, {2, "7E+2", 0}}},
      {"1.5f 2d", {{941, "1.5f", 0}, {940, "2d", 0}}},
      {"BINARY_FLOAT_NAN binary_double_infinity", {{941, "BINARY_FLOAT_NAN", 0}, {940, "BINARY_DOUBLE_INFINITY", 0}}},
      {"w!=b<=c>=y", {{1, "W", 0}, {230, "!", 0}, {221, "=", 0}, {1, "B", 0}, {224, "<", 0},
                      {221, "=", 0}, {1, "C", 0}, {222, ">", 0}, {221, "=", 0}, {1, "Y", 0}}},
      {"<<=>", {{96, "<<", 0}, {1120, "=>", 0}}},
      {"&*+,-/:;@[]^{}|()", {{216, "&", 0}, {232, "*", 0}, {227, "+", 0}, {219, ",", 0}, {220, "-", 0},
                             {231, "/", 0}, {218, ":", 0}, {1175, ";", 0}, {234, "@", 0}, {223, "[", 0},
                             {228, "]", 0}, {233, "^", 0}, {1647, "{", 0}, {1648, "}", 0}, {217, "|", 0},
                             {225, "(", 0}, {229, ")", 0}}},
      {"w -- comment\nb /* c */ c", {{1, "W", 0}, {1, "B", 0}, {1, "C", 0}}},
      {"x -- to the end", {{1, "X", 0}}},
      {"trace[diag_events] disk=high",
       {{kw("TRACE"), "TRACE", 0}, {223, "[", 0}, {1, "DIAG_EVENTS", 0}, {228, "]", 0},
        {kw("DISK"), "DISK", 0}, {221, "=", 0}, {kw("HIGH"), "HIGH", 0}}},
  };
  for (const Case &c : cases) {
    Lexer l(c.text);
    EXPECT_EQ(l.all(), c.toks) << c.text;
  }
}

TEST(Lexer, ErrorsAndTheirNumbers) {
  const std::string id30(30, 'A'), id31(31, 'B');
  const Case cases[] = {
      {"#x", {{1, "#", 911}, {1, "X", 0}}},
      {"q' x'", {{3, "", 911}, {1, "X", 0}, {3, "", 1756}}},
      {id31.c_str(), {{1, std::string(30, 'B'), 972}, {1, "B", 0}}},
      {"\"abc", {{1, "abc", 1740}}},
      {"\"\" x", {{1, "", 1741}, {1, "X", 0}}},
      {"\"ab\"\"c\"", {{1, "ab", 3001}, {1, "C", 0}, {1, "", 1740}}},
      {"w /* open", {{1, "W", 0}, {1143, "/", 1742}}},
      {"'open", {{3, "open", 1756}}},
      {"1e300", {{2, "1e300", 1426}}},
      {"3.5e39f", {{1, "3.5e39f", 1426}}},
      {"1e400d", {{1, "1e400d", 1426}}},
      {"U'\\zz'", {{3, "zz", 30186}}},
  };
  for (const Case &c : cases) {
    Lexer l(c.text);
    EXPECT_EQ(l.all(), c.toks) << c.text;
  }
  {
    // Exactly 30 bytes is still looked up; with longer identifiers allowed
    // a longer one is one token but never a keyword.
    Lexer l(id30);
    EXPECT_EQ(l.next(), (Tok{1, id30, 0}));
    Lexer k("CURSOR_SPECIFIC_SEGMENT");
    EXPECT_EQ(k.next().code, kw("CURSOR_SPECIFIC_SEGMENT"));
    Lexer m(id31);
    m.lx.state_qcplLexer |= QCPL_ST_LONG128;
    EXPECT_EQ(m.next(), (Tok{1, id31, 0}));
    // Bit 10 allows 128 bytes and reports a longer quoted name as 2086.
    Lexer q("\"" + std::string(129, 'q') + "\"");
    q.lx.state_qcplLexer |= QCPL_ST_Q2086;
    EXPECT_EQ(q.next().err, 2086);
    Lexer r("\"" + std::string(128, 'q') + "\"");
    r.lx.state_qcplLexer |= QCPL_ST_Q2086;
    EXPECT_EQ(r.next().err, 0);
  }
  {
    std::string big = "'" + std::string(QCPL_BUFSZ + 10, 'x') + "' y";
    Lexer l(big);
    Tok t = l.next();
    EXPECT_EQ(t.code, 3u);
    EXPECT_EQ(t.err, 1704);
    EXPECT_EQ(t.text.size(), size_t(QCPL_BUFSZ));
    EXPECT_EQ(l.next(), (Tok{1, "Y", 0}));   // scanning went on to the end of the literal
  }
  {
    std::string digits(300, '7');
    Lexer l(digits);
    Tok t = l.next();
    EXPECT_EQ(t.err, 1768);
    EXPECT_EQ(t.text.size(), 255u);
  }
  {
    Lexer l("x");
    EXPECT_EQ(l.next().code, 1u);
    EXPECT_EQ(l.next(), (Tok{0, "", 0}));
    EXPECT_EQ(l.next().err, 921);   // asked again after the end
  }
}

TEST(Lexer, NulBytesAndOptions) {
  {
    std::string t("w\0b\0", 4);
    Lexer l(t);
    EXPECT_EQ(l.all(), (std::vector<Tok>{{1, "W", 0}, {1, "B", 0}}));
  }
  {
    Lexer l("w;b", "AMERICAN_AMERICA.US7ASCII", 0);
    EXPECT_EQ(l.next().code, 1u);
    EXPECT_EQ(l.next(), (Tok{1, ";", 911}));   // ";" is a token only with option 26
  }
  {
    Lexer l("w /* c */ -- d", "AMERICAN_AMERICA.US7ASCII", QCPL_OPT_COMMENTS);
    EXPECT_EQ(l.next().code, 1u);
    Tok c = l.next();
    EXPECT_EQ(c.code, 1143u);
    EXPECT_EQ(c.text, "/");
    EXPECT_EQ(l.lx.toklen_qcplLexer, 7u);
    EXPECT_EQ(l.next().text, "-");
  }
  {
    Lexer l("/*+ hint */ /* plain */ x");
    l.lx.state_qcplLexer |= QCPL_ST_HINTS;
    EXPECT_EQ(l.next().code, 1143u);
    EXPECT_EQ(l.next().text, "X");
  }
  {
    Lexer l("/*", "AMERICAN_AMERICA.US7ASCII", QCPL_OPT_NOSLASHSTAR);
    EXPECT_EQ(l.next().code, 231u);
    EXPECT_EQ(l.next().code, 232u);
  }
  {
    // Option 19 tells whether the last token is reserved.
    Lexer l("select x level 'a'", "AMERICAN_AMERICA.US7ASCII", 0);
    l.next();
    EXPECT_TRUE(l.lx.opt_qcplLexer & QCPL_OPT_RESERVED);
    l.next();
    EXPECT_FALSE(l.lx.opt_qcplLexer & QCPL_OPT_RESERVED);
    l.next();
    EXPECT_TRUE(l.lx.opt_qcplLexer & QCPL_OPT_RESERVED);
    l.next();
    EXPECT_TRUE(l.lx.opt_qcplLexer & QCPL_OPT_RESERVED);
    Lexer m("level", "AMERICAN_AMERICA.US7ASCII", QCPL_OPT_NORESOPT);
    m.next();
    EXPECT_FALSE(m.lx.opt_qcplLexer & QCPL_OPT_RESERVED);
  }
}

TEST(Lexer, LiteralsKeepTheirKindAndCharacterSet) {
  Lexer l("'abc' N'de' U'\\0041\\\\'");
  l.next();
  EXPECT_EQ(l.lx.litkind_qcplLexer, 1u);
  EXPECT_EQ(l.lx.litcs_qcplLexer, LX_US7ASCII);
  EXPECT_EQ(l.lx.litchars_qcplLexer, 3u);
  EXPECT_EQ(l.next().text, "de");
  EXPECT_EQ(l.lx.litkind_qcplLexer, 2u);
  EXPECT_EQ(l.next(), (Tok{3, "A\\", 0}));
  EXPECT_EQ(l.lx.litchars_qcplLexer, 2u);
}

TEST(Lexer, NumbersInTheNumberFormat) {
  struct NumCase {
    const char *text;
    std::vector<unsigned char> bytes;   // length byte, then the number
  };
  const NumCase cases[] = {
      {"0", {1, 0x80}},
      {"1", {2, 0xC1, 2}},
      {"100", {2, 0xC2, 2}},
      {"12.5", {3, 0xC1, 13, 51}},
      {".05", {2, 0xC0, 6}},
  };
  for (const NumCase &c : cases) {
    Lexer l(c.text);
    EXPECT_EQ(l.next().code, 2u) << c.text;
    std::vector<unsigned char> got(l.lx.num_qcplLexer, l.lx.num_qcplLexer + c.bytes.size());
    EXPECT_EQ(got, c.bytes) << c.text;
  }
  Lexer f("BINARY_FLOAT_INFINITY 1d");
  f.next();
  EXPECT_EQ(std::vector<unsigned char>(f.lx.bin_qcplLexer, f.lx.bin_qcplLexer + 4),
            (std::vector<unsigned char>{0xFF, 0x80, 0, 0}));
  f.next();
  EXPECT_EQ(std::vector<unsigned char>(f.lx.bin_qcplLexer, f.lx.bin_qcplLexer + 8),
            (std::vector<unsigned char>{0xBF, 0xF0, 0, 0, 0, 0, 0, 0}));
}

TEST(Lexer, MultiByteTexts) {
  const char *utf8 = "AMERICAN_AMERICA.UTF8";
  {
    Lexer l("select \xC3\xA9t\xC3\xA9 caf\xC3\xA9s|x", utf8);
    EXPECT_EQ(l.all(), (std::vector<Tok>{{kw("SELECT"), "SELECT", 0},
                                         {1, "\xC3\x89T\xC3\x89", 0},
                                         {1, "CAF\xC3\x89S", 0},
                                         {217, "|", 0},
                                         {1, "X", 0}}));
  }
  {
    // Braces and the semicolon have no entry in the character scanner.
    Lexer l("{ ;", utf8);
    EXPECT_EQ(l.all(), (std::vector<Tok>{{1, "{", 911}, {1, ";", 911}}));
  }
  {
    Lexer l("'\xE2\x82\xAC' \"x y\" 42 \xE3\x80\x80 ab", utf8);
    EXPECT_EQ(l.next(), (Tok{3, "\xE2\x82\xAC", 0}));
    EXPECT_EQ(l.next(), (Tok{1, "x y", 0}));
    EXPECT_TRUE(l.lx.state_qcplLexer & QCPL_ST_QBLANK);
    EXPECT_EQ(l.next(), (Tok{2, "42", 0}));
    EXPECT_EQ(l.next(), (Tok{1, "AB", 0}));   // the ideographic space is a blank
  }
}

TEST(Lexer, LookAheadAndSavedStates) {
  Lexer l("trace name x ( w ( y ) z ) v");
  EXPECT_EQ(l.next().code, kw("TRACE"));
  EXPECT_EQ(qcpllan(l.rt.gp, &l.lx, 1), kw("NAME"));
  EXPECT_EQ(qcpllan(l.rt.gp, &l.lx, 3), 225u);
  EXPECT_EQ(qcpllan(l.rt.gp, &l.lx, 99), 0u);
  // The state is as before the look-ahead.
  EXPECT_EQ(l.lx.code_qcplLexer, kw("TRACE"));
  EXPECT_EQ(qcplTokStart(&l.lx), 0u);
  EXPECT_EQ(l.next().code, kw("NAME"));
  EXPECT_EQ(l.next().text, "X");
  EXPECT_EQ(l.next().code, 225u);
  EXPECT_EQ(qcpllat(l.rt.gp, &l.lx, 225), 1);   // the current token
  EXPECT_EQ(l.next().text, "W");
  // Y sits deeper than W; Z is on the level of W.
  EXPECT_EQ(qcpllat(l.rt.gp, &l.lx, 1), 1);
  EXPECT_EQ(qcpllat(l.rt.gp, &l.lx, 999), 0);
  EXPECT_EQ(l.lx.code_qcplLexer, 1u);
  EXPECT_EQ(l.next().code, 225u);

  // Saving before anything was scanned restores the start of the text.
  Lexer s("first second");
  qcplsave save;
  qcplstx(s.rt.gp, &s.lx, &save);
  s.next();
  s.next();
  qcplrtx(s.rt.gp, &s.lx, &save);
  EXPECT_EQ(s.next().text, "FIRST");
}

TEST(Lexer, SignallingEntries) {
  evfix::errClear();
  Lexer l("# ok");
  bool unwound = false;
  dbgdpsmFrame(nullptr, [&] { qcplgnt(l.rt.gp, &l.lx); }, [&] { unwound = true; });
  EXPECT_TRUE(unwound);
  EXPECT_EQ(dbgdpsmTopErr(nullptr), 911);
  EXPECT_EQ(qcplgnt(l.rt.gp, &l.lx), 1u);

  unwound = false;
  dbgdpsmFrame(nullptr, [&] { qcplmkw(l.rt.gp, &l.lx, kw("FROM")); }, [&] { unwound = true; });
  EXPECT_TRUE(unwound);
  int top = evfix::errCount() - 1;
  EXPECT_EQ(evfix::errNum(top), 2000);
  EXPECT_STREQ(evfix::errArg(top, 1), "FROM");
  evfix::errClear();

  qcplcts(l.rt.gp, &l.lx);
  EXPECT_EQ(l.lx.textlen_qcplLexer, 0u);
  EXPECT_EQ(l.lx.tokcap_qcplLexer, uint32_t(QCPL_BUFSZ));
}

}  // namespace
