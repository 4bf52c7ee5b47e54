// Front end of the event-setting parser: the token producer, the
// runtime callbacks, syntax messages and the canonical text.
#include "diag/core/dbgdp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "evfix.h"

namespace {

using evfix::Fixture;
using K = std::vector<int>;

enum {
  LB = 259, RB = 260, CM = 261, CO = 262, SC = 263, RP = 264, LP = 265, EQ = 266, BAR = 267,
  PD = 268, RC = 270, LC = 271, EOS = 272, OFF = 273, IMM = 274, STR = 275, NUM = 276,
  NAME = 277, FOREVER = 278, CONTEXT = 291, HELP = 293, CRASH = 294, TRACE = 298,
};

TEST(TokenProducer, KindsOfTexts) {
  struct Case {
    const char *text;
    K kinds;
  };
  const Case cases[] = {
      {"trace[x] disk=high", {STR, LB, STR, RB, STR, EQ, STR, EOS, 0}},
      {"10046 trace name context forever, level 12",
       {NUM, TRACE, NAME, CONTEXT, FOREVER, CM, STR, NUM, EOS, 0}},
      {"crash = 1", {STR, EQ, NUM, EOS, 0}},
      {"x crash(1) help[ debug. off| name", {STR, STR, LP, NUM, RP, STR, LB, STR, PD, OFF, BAR, STR, EOS, 0}},
      {"x name name", {STR, STR, STR, EOS, 0}},
      {"x context", {STR, STR, EOS, 0}},
      {"1 forever forever", {NUM, FOREVER, STR, EOS, 0}},
      {"x [crash help] {debug: crash} (forever)", {STR, LB, STR, STR, RB, LC, STR, CO, STR, RC, LP, STR, RP, EOS, 0}},
      {"x = crash", {STR, EQ, STR, EOS, 0}},
      {"x trace name y; name all", {STR, TRACE, NAME, STR, SC, NAME, 292, EOS, 0}},
      {"x help", {STR, HELP, EOS, 0}},
      {"a.b", {STR, PD, STR, EOS, 0}},
      {"1 'quoted text' \"Id\" *", {NUM, STR, STR, STR, EOS, 0}},
      {"", {EOS, 0}},
      {"   ", {EOS, 0}},
  };
  for (const Case &c : cases) {
    Fixture f;
    EXPECT_EQ(f.kinds(c.text), c.kinds) << c.text;
  }
}

TEST(TokenProducer, ImmediateOnlyAsTheFirstTokenOfAContext) {
  Fixture f;
  EXPECT_EQ(f.kinds("immediate trace name x"), (K{IMM, TRACE, NAME, STR, EOS, 0}));
  EXPECT_EQ(f.errors(), K{});
  EXPECT_EQ(f.kinds("immediate trace name x"), (K{0}));
  EXPECT_EQ(f.errors(), K{DBGDP_ERR_IMMEDIATE});
  // Later in the first text it is an error as well, unless it stands where
  // no keyword is taken.
  Fixture g;
  EXPECT_EQ(g.kinds("x immediate"), (K{STR, 0}));
  EXPECT_EQ(g.errors(), K{DBGDP_ERR_IMMEDIATE});
  Fixture h;
  EXPECT_EQ(h.kinds("x = immediate"), (K{STR, EQ, STR, EOS, 0}));
  EXPECT_EQ(h.kinds("x trace name immediate"), (K{STR, TRACE, NAME, STR, EOS, 0}));
}

TEST(TokenProducer, TokenTextsAndSpecialNumbers) {
  Fixture f;
  std::vector<std::string> texts;
  EXPECT_EQ(f.kinds("0x1F level 12 abc 5abc x Crash", &texts), (K{NUM, STR, NUM, STR, NUM, STR, CRASH, EOS, 0}));
  EXPECT_EQ(texts, (std::vector<std::string>{"0x1F", "LEVEL", "12", "ABC", "5abc", "X", "CRASH", "", ""}));
  // A number at the very end is not joined with one following character.
  texts.clear();
  EXPECT_EQ(f.kinds("7 12a", &texts), (K{NUM, NUM, STR, EOS, 0}));
  EXPECT_EQ(texts[1], "12");
  // At most 49 characters are joined.
  texts.clear();
  std::string longnum = "1" + std::string(60, 'a');
  evfix::errClear();
  EXPECT_EQ(f.kinds(longnum + " x", &texts), (K{NUM, 0}));   // the letters behind are too long a word
  EXPECT_EQ(texts[0], "1");
  EXPECT_EQ(f.errors(), K{972});
  texts.clear();
  std::string num48 = "1" + std::string(28, 'b') + " x";
  EXPECT_EQ(f.kinds(num48, &texts), (K{NUM, STR, EOS, 0}));
  EXPECT_EQ(texts[0], "1" + std::string(28, 'b'));
}

TEST(TokenProducer, Brackets) {
  Fixture f;
  // A closing bracket that does not match ends the input.
  EXPECT_EQ(f.kinds("x [ y ) z"), (K{STR, LB, STR, 0}));
  EXPECT_EQ(f.pc->brkt_dbgdPrsCtx[0], RP);
  EXPECT_EQ(f.kinds("x ]"), (K{STR, 0}));
  EXPECT_EQ(f.pc->depth_dbgdPrsCtx, 0);
  EXPECT_EQ(f.pc->brkt_dbgdPrsCtx[0], RB);
  EXPECT_EQ(f.kinds("x ( [ { } ] )"), (K{STR, LP, LB, LC, RC, RB, RP, EOS, 0}));
  // Ten opening brackets: the tenth is handed out but not remembered.
  K k = f.kinds("((((((((((");
  EXPECT_EQ(k.size(), 12u);
  EXPECT_EQ(f.pc->depth_dbgdPrsCtx, 9);
  // A lexer error ends the input and stays recorded.
  evfix::errClear();
  EXPECT_EQ(f.kinds("x 'open"), (K{STR, 0}));
  EXPECT_EQ(f.errors(), K{1756});
  EXPECT_EQ(f.pc->err_dbgdPrsCtx, 1u);
}

TEST(TokenProducer, PushBackAndPositions) {
  Fixture f;
  dbgdpResetPrsCtx(nullptr, f.pc, "a b", 3);
  pztokn *a = dbgdpLexer(f.pc, 1, nullptr);
  EXPECT_EQ(f.pc->tokpos_dbgdPrsCtx, 1u);
  pztokn *b = dbgdpLexer(f.pc, 1, nullptr);
  EXPECT_EQ(f.pc->prevpos_dbgdPrsCtx, 1u);
  EXPECT_EQ(f.pc->tokpos_dbgdPrsCtx, 3u);
  for (int i = 0; i < 16; i++) EXPECT_EQ(dbgdpLexer(f.pc, 2, i % 2 ? a : b), nullptr);
  EXPECT_EQ(f.pc->npush_dbgdPrsCtx, 15);   // the sixteenth push was refused
  EXPECT_EQ(dbgdpLexer(f.pc, 1, nullptr), b);
  pztokn *err = dbgdpLexer(f.pc, 8, a);
  EXPECT_EQ(err->kind_pztokn, 258);
  EXPECT_EQ(dbgdpLexer(f.pc, 4, a), nullptr);
  EXPECT_EQ(dbgdpPzKeyCbk(f.pc, 275), 1);
}

TEST(RuntimeCallbacks, MemoryAndTracing) {
  Fixture f;
  dbgdpResetPrsCtx(nullptr, f.pc, "x", 1);
  auto *p = static_cast<unsigned char *>(dbgdpPzAllocMemCbk(f.pc, 8));
  for (int i = 0; i < 8; i++) EXPECT_EQ(p[i], 0);
  for (int i = 0; i < 8; i++) p[i] = static_cast<unsigned char>(i + 1);
  // Growing keeps the contents; the new part is zero.
  auto *q = static_cast<unsigned char *>(dbgdpPzReAllocMemCbk(f.pc, p, 16));
  for (int i = 0; i < 8; i++) EXPECT_EQ(q[i], i + 1);
  for (int i = 8; i < 16; i++) EXPECT_EQ(q[i], 0);
  auto *r = static_cast<unsigned char *>(dbgdpPzReAllocMemCbk(f.pc, q, 4));
  EXPECT_EQ(r[3], 4);
  dbgdpPzFreeMemCbk(f.pc, r);

  // A request the heap manager cannot meet unwinds with an error on the
  // kernel error stack; nothing is handed out.
  evfix::errClear();
  bool unwound = false;
  void *big = nullptr;
  dbgdpsmFrame(nullptr, [&] { big = dbgdpPzAllocMemCbk(f.pc, size_t(1) << 62); },
               [&] { unwound = true; });
  EXPECT_TRUE(unwound);
  EXPECT_EQ(big, nullptr);
  EXPECT_EQ(f.errors().size(), 1u);
  EXPECT_NE(dbgdpsmTopErr(nullptr), 0);
  evfix::errClear();

  // Trace records of the lexer callback and the runtime's debug messages
  // appear only when the parse's trace control asks for them.
  std::string out;
  dbgdpsmSetSink([](void *arg, const char *t, size_t n) { static_cast<std::string *>(arg)->append(t, n); },
                 &out);
  EXPECT_EQ(f.parse("1"), 1);
  EXPECT_EQ(out, "");
  f.pc->trclo_dbgdPrsCtx = f.pc->trchi_dbgdPrsCtx = 0xFFFFFFFFu;
  dbgdpsmSetTraceEvent(-1);
  dbgdpResetPrsCtx(nullptr, f.pc, "1", 1);
  dbgdpzpparse(f.pc, f.pc->cbk_dbgdPrsCtx, 0, 1);
  EXPECT_EQ(out, "");
  dbgdpsmSetTraceEvent(1);
  dbgdpResetPrsCtx(nullptr, f.pc, "1", 1);
  dbgdpzpparse(f.pc, f.pc->cbk_dbgdPrsCtx, 0, 1);
  EXPECT_NE(out.find("Get Token"), std::string::npos);
  EXPECT_NE(out.find("id 276, tknStr is 1"), std::string::npos);
  EXPECT_NE(out.find("debug: SHIFT token '_NUMBER'"), std::string::npos);
  EXPECT_NE(out.find("debug: REDUCE 'simple_eventId:  _NUMBER'"), std::string::npos);
  EXPECT_NE(out.find("debug: ACCEPT.\n"), std::string::npos);
  EXPECT_NE(out.find("dbgdg.y:"), std::string::npos);
  EXPECT_NE(out.find("simple_eventId: _NUMBER '1'"), std::string::npos);
  out.clear();
  pz7arl one{};
  one.count_pz7arl = 1;
  one.elem_pz7arl[0].type_pz7arle = 0;
  one.elem_pz7arl[0].num_pz7arle = 7;
  dbgdpPzDbgMesgCbk(f.pc, 49506, 0, 0, &one);
  EXPECT_EQ(out, "debug: keyword found, restore machine: state now '7'.\n");
  EXPECT_EQ(one.count_pz7arl, 0u);   // released
  out.clear();
  dbgdpPzDbgMesgCbk(f.pc, 12345, 0, 0, &one);
  EXPECT_EQ(out, "!!!undefined parser debug message 12345\n");
  dbgdpsmSetSink(nullptr, nullptr);
  dbgdpsmSetTraceEvent(-1);
}

TEST(SyntaxMessages, RecordedWithTheOffendingTokenAndWhatWasExpected) {
  Fixture f;
  EXPECT_EQ(f.parse("10235 level"), 0);
  ASSERT_EQ(f.errors(), K{DBGDP_MSG_SYNTAX});
  // The end of the statement was found where a value was expected.
  EXPECT_STREQ(evfix::errArg(0, 1), "the end of the event setting");
  std::string rest = evfix::errArg(0, 2);
  EXPECT_NE(rest.find("a name or a value"), std::string::npos) << rest;
  EXPECT_NE(rest.find(" or "), std::string::npos) << rest;
  EXPECT_NE(rest.find("a number"), std::string::npos) << rest;
  evfix::errClear();

  // A word in the wrong place is quoted as written in the token.
  EXPECT_EQ(f.parse("10235 off x"), 0);
  EXPECT_STREQ(evfix::errArg(0, 1), "X");
  evfix::errClear();

  // A closing bracket that matches nothing is named by the bracket stack.
  EXPECT_EQ(f.parse("x [a ) b"), 0);
  EXPECT_EQ(f.errors(), K{DBGDP_MSG_SYNTAX});
  EXPECT_STREQ(evfix::errArg(0, 1), "\")\"");
  evfix::errClear();

  // A lexer error: its number below the syntax message.
  EXPECT_EQ(f.parse("x [a 'open"), 0);
  EXPECT_EQ(f.errors(), (K{1756, DBGDP_MSG_SYNTAX}));
  EXPECT_STREQ(evfix::errArg(1, 1), "\"[\"");
  evfix::errClear();

  // Messages without a walk: above 49601 recorded bare, 49609 not at all.
  pz7arl none{};
  dbgdpPzLogMesgCbk(f.pc, 49605, 0, 0, &none);
  dbgdpPzLogMesgCbk(f.pc, 49609, 0, 0, &none);
  dbgdpPzLogMesgCbk(f.pc, 49600, 0, 0, &none);
  EXPECT_EQ(f.errors(), K{49605});
  // 49601 is recorded once per statement.
  evfix::errClear();
  dbgdpResetPrsCtxTempState(f.pc);
  pz7arl two{};
  two.count_pz7arl = 2;
  two.elem_pz7arl[0] = {2, 49631, ""};
  two.elem_pz7arl[1] = {2, 49632, ""};
  dbgdpPzLogMesgCbk(f.pc, DBGDP_MSG_SYNTAX, 0, 0, &two);
  two.count_pz7arl = 2;
  dbgdpPzLogMesgCbk(f.pc, DBGDP_MSG_SYNTAX, 0, 0, &two);
  EXPECT_EQ(f.errors(), K{DBGDP_MSG_SYNTAX});
  evfix::errClear();
}

TEST(CanonicalText, WholeStatementOrHeadAndBody) {
  Fixture f;
  ASSERT_EQ(f.parse("trace[diag_events] disk=high : 942"), 1);
  // As at the end of the first setting: body after the target.
  dbgdpResetPrsCtx(nullptr, f.pc, "trace[diag_events]   disk=high : 942", 36);
  f.pc->bodystart_dbgdPrsCtx = 18;
  f.pc->prevpos_dbgdPrsCtx = 30;
  f.pc->tokpos_dbgdPrsCtx = 32;
  uint32_t len = 0;
  char *t = dbgdpEventSpecText(f.pc, 1, 0x1050001, "trace", "diag_events", &len);
  EXPECT_STREQ(t, "trace [diag_events] disk=high");
  EXPECT_EQ(len, 29u);
  // The other form takes the statement up to the previous token.
  f.pc->stmtstart_dbgdPrsCtx = 0;
  EXPECT_STREQ(dbgdpEventSpecText(f.pc, 0, 0x1050001, "trace", nullptr, &len), "trace[diag_events]   disk=high");
  EXPECT_STREQ(dbgdpEventSpecText(f.pc, 1, 0x4160001, "trace", "x", &len), "trace[diag_events]   disk=high");
  f.pc->tokpos_dbgdPrsCtx = 36;
  f.pc->stmtstart_dbgdPrsCtx = 32;
  EXPECT_STREQ(dbgdpEventSpecText(f.pc, 0, 1, "x", nullptr, &len), " 942");
}

TEST(CanonicalText, LengthLimitIsAUserError) {
  Fixture f;
  auto specOf = [&](size_t n, int *err) {
    std::string text(n, 'a');
    dbgdpResetPrsCtx(nullptr, f.pc, text.data(), uint32_t(n));
    f.pc->tokpos_dbgdPrsCtx = uint32_t(n);
    evfix::errClear();
    *err = 0;
    uint32_t len = 0;
    dbgdpsmFrame(nullptr, [&] { dbgdpEventSpecText(f.pc, 0, 1, "e", nullptr, &len); },
                 [&] { *err = dbgdpsmTopErr(nullptr); });
    return len;
  };
  int err;
  EXPECT_EQ(specOf(397, &err), 397u);
  EXPECT_EQ(err, 0);
  specOf(398, &err);
  EXPECT_EQ(err, DBGDP_ERR_SPECLONG);
  EXPECT_STREQ(evfix::errArg(0, 1), "398");
  EXPECT_STREQ(evfix::errArg(0, 2), "400");

  // Head and body together, and an overlong head.
  std::string text = "e[t] " + std::string(380, 'b');
  dbgdpResetPrsCtx(nullptr, f.pc, text.data(), uint32_t(text.size()));
  f.pc->bodystart_dbgdPrsCtx = 5;
  f.pc->prevpos_dbgdPrsCtx = uint32_t(text.size());
  evfix::errClear();
  err = 0;
  dbgdpsmFrame(nullptr, [&] { dbgdpEventSpecText(f.pc, 1, 1, "ev", std::string(11, 't').c_str(), nullptr); },
               [&] { err = dbgdpsmTopErr(nullptr); });
  EXPECT_EQ(err, 0);   // "ev [t x 11] " is 17 bytes: 17 + 380 + 2 is below 400
  err = 0;
  dbgdpsmFrame(nullptr, [&] { dbgdpEventSpecText(f.pc, 1, 1, "ev", std::string(12, 't').c_str(), nullptr); },
               [&] { err = dbgdpsmTopErr(nullptr); });
  EXPECT_EQ(err, DBGDP_ERR_SPECLONG);
  err = 0;
  dbgdpsmFrame(nullptr, [&] { dbgdpEventSpecText(f.pc, 1, 1, std::string(300, 'e').c_str(),
                                                 std::string(100, 't').c_str(), nullptr); },
               [&] { err = dbgdpsmTopErr(nullptr); });
  EXPECT_EQ(err, DBGDP_ERR_SPECLONG);
  evfix::errClear();
}

TEST(ForeverCheck, AppendsForeverUnlessPresentOrFull) {
  Fixture f;
  dbgdpResetPrsCtx(nullptr, f.pc, "x", 1);
  dbgdpArgTexts &a = f.pc->args_dbgdPrsCtx;
  char n1[] = "level", v1[] = "5", fv[] = "FoReVeR";
  a.name_dbgdpArgTexts[0] = n1;
  a.val_dbgdpArgTexts[0] = v1;
  a.count_dbgdpArgTexts = 1;
  dbgdpForeverChk(f.pc);
  ASSERT_EQ(a.count_dbgdpArgTexts, 2u);
  EXPECT_STREQ(a.name_dbgdpArgTexts[1], "forever");
  EXPECT_STREQ(a.val_dbgdpArgTexts[1], "2");
  a.name_dbgdpArgTexts[1] = fv;
  dbgdpForeverChk(f.pc);
  EXPECT_EQ(a.count_dbgdpArgTexts, 2u);
  for (uint32_t i = 0; i < 16; i++) {
    a.name_dbgdpArgTexts[i] = n1;
    a.val_dbgdpArgTexts[i] = v1;
  }
  a.count_dbgdpArgTexts = 16;
  dbgdpForeverChk(f.pc);
  EXPECT_EQ(a.count_dbgdpArgTexts, 16u);
  a.count_dbgdpArgTexts = 15;
  dbgdpForeverChk(f.pc);
  EXPECT_EQ(a.count_dbgdpArgTexts, 16u);
  EXPECT_STREQ(a.name_dbgdpArgTexts[15], "forever");
}

}  // namespace
