// The event-setting grammar through its parse entry: terminal
// sequences handed to the parser by a scripted lexer, and texts through the
// front end.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "diag/core/dbgdp.h"
#include "diag/core/dbgdpzp.h"
#include "diag/core/dbgdpztab.h"
#include "evfix.h"

namespace {

using evfix::rec;

// Maps terminal names, as the sequence tests write them, to token codes. The codes run without a
// gap from 259 to 298, and the parser's internal number is the code less 256, so _TRACE is 298
// here and 42 in the tables checked further down. Script::load looks names up with at(), so a
// misspelt name throws instead of turning into some other token.
const std::map<std::string, int> kTerms = {
    {"_LBRKT", 259},     {"_RBRKT", 260},    {"_COMMA", 261},     {"_COLON", 262},
    {"_SEMICOLON", 263}, {"_RPAREN", 264},   {"_LPAREN", 265},    {"_EQUAL", 266},
    {"_BAR", 267},       {"_PERIOD", 268},   {"_SLASH", 269},     {"_RBRACE", 270},
    {"_LBRACE", 271},    {"_EOS", 272},      {"_OFF", 273},       {"_IMMEDIATE", 274},
    {"_STRING", 275},    {"_NUMBER", 276},   {"_NAME", 277},      {"_FOREVER", 278},
    {"_LIFE", 279},      {"_LIFETIME", 280}, {"_AFTER", 281},     {"_TIMES", 282},
    {"_OCCURENCES", 283}, {"_TYPE", 284},    {"_INCREMENT", 285}, {"_INCR", 286},
    {"_DECREMENT", 287}, {"_DECR", 288},     {"_CONST", 289},     {"_CONSTANT", 290},
    {"_CONTEXT", 291},   {"_ALL", 292},      {"_HELP", 293},      {"_CRASH", 294},
    {"_DEBUGGER", 295},  {"_DEBUG", 296},    {"_TVKDEBUG", 297},  {"_TRACE", 298},
};

// Hands out a scripted terminal sequence, then _EOS and end of input.
struct Script {
  std::deque<pztokn> toks;
  // Owns the characters that text_pztokn points at. A deque keeps its elements in place on
  // push_back; a vector could move short strings while load is still adding, and the earlier
  // tokens would point at freed storage.
  std::deque<std::string> texts;
  size_t next = 0;
  // Counts release requests, for comparison with next, the number of tokens handed out.
  int released = 0;
  // Invalidates the tokens of the previous sequence, so no parse may still be holding one. One
  // counter numbers the texts across kinds: "_NUMBER _STRING" gives "1" and "w2".
  void load(const std::string &seq) {
    toks.clear();
    texts.clear();
    next = 0;
    released = 0;
    std::istringstream in(seq);
    std::string w;
    int n = 0;
    auto add = [&](int kind) {
      pztokn t{};
      t.kind_pztokn = int16_t(kind);
      // Punctuation, _OFF and _EOS lie below _IMMEDIATE and keep the null text of the zeroed
      // token. Words and numbers get a text, because reductions may pass it on to the store
      // routines.
      if (kind >= DBGDPZ_IMMEDIATE) {
        texts.push_back(kind == DBGDPZ_NUMBER ? std::to_string(++n) : "w" + std::to_string(++n));
        t.text_pztokn = texts.back().data();
      }
      toks.push_back(t);
    };
    while (in >> w) add(kTerms.at(w));
    add(DBGDPZ_EOS);
    // Kind 0 is the end of input that the parser needs behind _EOS before it can accept.
    add(0);
  }
};
Script g_script;

// Takes the place of dbgdpLexer in the callback table. Fetching (request 1) is answered from
// g_script; the other requests go on to the real lexer, with releases (request 4) counted on the
// way.
pztokn *scriptLexer(void *pc, int request, pztokn *tok) {
  if (request == 1) {
    // Static because the parser receives a pointer to it. Fetching beyond the script gives kind 0
    // again without advancing next.
    static pztokn end{};
    if (g_script.next >= g_script.toks.size()) return &end;
    return &g_script.toks[g_script.next++];
  }
  if (request == 4 && tok) g_script.released++;
  return dbgdpLexer(pc, request, tok);
}

// Runs scripted sequences against a real parse context. The callback table is a copy with the
// lexer exchanged, so the table that pc points to stays as it was, and the copy lives as long as
// the fixture.
struct GrammarFix : evfix::Fixture {
  pzCbks cbk{};
  GrammarFix() {
    cbk = *pc->cbk_dbgdPrsCtx;
    cbk.lexer_pzCbks = scriptLexer;
    dbgdpResetPrsCtx(nullptr, pc, "", 0);
    rec().anyKind = true;
  }
  // 0 when the sequence was accepted.
  int run(const std::string &seq) {
    g_script.load(seq);
    // One fixture serves a whole table of cases, so whatever a statement leaves behind has to be
    // cleared here. Without it an earlier success would still show in complete_dbgdPrsCtx.
    pc->complete_dbgdPrsCtx = pc->err_dbgdPrsCtx = 0;
    pc->stmtflags_dbgdPrsCtx = 0;
    // A syntax message is recorded once per statement. Resetting the temporary state lets the next
    // rejected sequence record its own.
    dbgdpResetPrsCtxTempState(pc);
    rec().calls.clear();
    return dbgdpzpparse(pc, &cbk, 0, 1);
  }
};

// Checks the grammar without the lexer's keyword rules, so terminals can be put in places where
// the text front end would deliver a plain _STRING.
TEST(Grammar, TerminalSequences) {
  struct Case {
    const char *seq;
    bool accepted;
  };
  // Several rejected entries are near misses of accepted ones. _CRASH _AFTER _NUMBER needs _TIMES
  // or _OCCURENCES behind it, a bracketed target may precede a scope but not follow it, and _HELP
  // follows a name but not a number. When changing the grammar, keep both halves of such a pair.
  const Case cases[] = {
      // Texts of the event help, as terminals.
      {"_NUMBER", true},
      {"_STRING _OFF", true},
      {"_STRING _STRING _EQUAL _STRING _COMMA _STRING _EQUAL _STRING", true},
      {"_STRING _STRING _NUMBER", true},
      {"_STRING _LBRKT _STRING _PERIOD _STRING _RBRKT _STRING _EQUAL _STRING _COMMA _STRING _EQUAL _STRING", true},
      {"_STRING _LBRKT _STRING _COLON _STRING _EQUAL _STRING _BAR _STRING _EQUAL _NUMBER _RBRKT", true},
      {"_STRING _LBRKT _STRING _COLON _STRING _BAR _NUMBER _RBRKT", true},
      {"_IMMEDIATE _STRING _LPAREN _STRING _RPAREN", true},
      {"_NUMBER _LBRACE _STRING _COLON _NUMBER _RBRACE _STRING _LPAREN _STRING _RPAREN", true},
      // Further accepted shapes.
      {"_NUMBER _TRACE _NAME _CONTEXT _FOREVER _COMMA _STRING _NUMBER", true},
      {"_NUMBER _TRACE _NAME _CONTEXT _OFF", true},
      {"_IMMEDIATE _TRACE _NAME _STRING _STRING _NUMBER", true},
      {"_NUMBER _CRASH _AFTER _NUMBER _TIMES", true},
      {"_STRING _HELP", true},
      {"_NUMBER _COLON _NUMBER _STRING _NUMBER", true},
      {"", true},
      {"_NUMBER _LBRKT _NUMBER _COMMA _NUMBER _RBRKT", true},
      {"_IMMEDIATE _STRING _LPAREN _RPAREN", true},
      {"_NUMBER _STRING _STRING _PERIOD _STRING _PERIOD _STRING", true},
      {"_NUMBER _STRING _NUMBER _STRING _LPAREN _RPAREN _STRING _PERIOD _STRING _LPAREN _NUMBER _RPAREN", true},
      {"_NUMBER _OFF", true},
      {"_NUMBER _LBRKT _STRING _RBRKT _OFF", true},
      {"_STRING _PERIOD _STRING _LBRKT _STRING _COLON _NUMBER _RBRKT _LBRACE _STRING _COLON _NUMBER _RBRACE _LBRACE _STRING _PERIOD _STRING _COLON _NUMBER _RBRACE", true},
      {"_NUMBER _LBRKT _STRING _RBRKT _LBRKT _STRING _COLON _NUMBER _BAR _NUMBER _RBRKT _LBRACE _STRING _COLON _NUMBER _RBRACE", true},
      {"_NUMBER _DEBUG", true},
      {"_NUMBER _TVKDEBUG _FOREVER", true},
      {"_NUMBER _DEBUGGER _LIFE _NUMBER", true},
      {"_NUMBER _TRACE _NAME _STRING _LIFETIME _NUMBER _COMMA _TYPE _INCR _SEMICOLON _NAME _ALL _AFTER _NUMBER _OCCURENCES", true},
      {"_NUMBER _TRACE _NAME _ALL _TYPE _INCREMENT _COMMA _TYPE _DECREMENT _COMMA _TYPE _DECR _COMMA _TYPE _CONST _COMMA _TYPE _CONSTANT", true},
      {"_NUMBER _NAME _EQUAL _CRASH _COMMA _FOREVER _DEBUGGER _COMMA _STRING _TVKDEBUG", true},
      {"_STRING _PERIOD _STRING _HELP", true},
      // Rejected.
      {"_NUMBER _STRING _NUMBER _OFF", false},
      {"_NUMBER _OFF _STRING _NUMBER", false},
      {"_NUMBER _LBRKT _STRING _COLON _STRING _RBRKT _LBRKT _STRING _RBRKT", false},
      {"_NUMBER _LBRKT _RBRKT", false},
      {"_IMMEDIATE _STRING", false},
      {"_NUMBER _NUMBER", false},
      {"_NUMBER _STRING _NUMBER _COMMA _NUMBER", false},
      {"_NUMBER _STRING _LPAREN _RPAREN _STRING _NUMBER", false},
      {"_NUMBER _CRASH _STRING _NUMBER _COMMA _STRING _NUMBER", false},
      {"_STRING _PERIOD _STRING _PERIOD _STRING", false},
      {"_IMMEDIATE _STRING _PERIOD _STRING _PERIOD _STRING _LPAREN _RPAREN", false},
      {"_NUMBER _LBRACE _STRING _PERIOD _STRING _PERIOD _STRING _COLON _NUMBER _RBRACE", false},
      {"_NUMBER _LBRKT _STRING _PERIOD _STRING _PERIOD _STRING _COLON _NUMBER _RBRKT", false},
      {"_NUMBER _HELP", false},
      {"_HELP", false},
      {"_STRING _HELP _COLON _NUMBER", false},
      {"_NUMBER _COLON _STRING _HELP", false},
      {"_NUMBER _LBRKT _STRING _EQUAL _NUMBER _COMMA _NUMBER _RBRKT", false},
      {"_NUMBER _STRING _NUMBER _COMMA", false},
      {"_NUMBER _LBRACE _STRING _COLON _RBRACE", false},
      {"_NUMBER _LBRACE _STRING _NUMBER _RBRACE", false},
      {"_NUMBER _TRACE _STRING", false},
      {"_NUMBER _TRACE _NAME _CONTEXT _SEMICOLON", false},
      {"_NUMBER _CRASH _AFTER _NUMBER", false},
      {"_NUMBER _CRASH _TYPE _STRING", false},
      {"_IMMEDIATE", false},
      {"_IMMEDIATE _NUMBER _COLON _NUMBER", false},
      {"_NUMBER _SLASH", false},
      {"_OFF", false},
      {"_NUMBER _LPAREN _RPAREN", false},
  };
  GrammarFix f;
  for (const Case &c : cases) {
    int r = f.run(c.seq);
    EXPECT_EQ(r == 0, c.accepted) << c.seq;
    if (c.accepted) {
      // The empty sequence is accepted but completes no statement, so the flag stays 0. The front
      // end turns that into a failure, as the test of parse("") below shows.
      EXPECT_EQ(f.pc->complete_dbgdPrsCtx, std::string(c.seq).empty() ? 0u : 1u) << c.seq;
    } else {
      EXPECT_EQ(dbgdpsmTopErr(nullptr), DBGDP_MSG_SYNTAX) << c.seq;
    }
    // Every token the parser referenced was released again.
    EXPECT_EQ(g_script.released, int(g_script.next)) << c.seq;
    // The next case looks at the top of the error stack, so a message left over from this one
    // could hide a missing error there.
    evfix::errClear();
  }
}

// Pins the generated tables by index. Production 0 is a filler, which is why $$75 sits at index
// 76. It is an empty production, with right-hand length 0, reduced after _IMMEDIATE and before
// action_expr. Adding a production in front of these entries moves the expected numbers.
TEST(Grammar, TablesHaveTheDocumentedShape) {
  EXPECT_STREQ(dbgdpzpyddb[0], "-no such reduction-");
  EXPECT_STREQ(dbgdpzpyddb[1], "$accept:  command end$");
  EXPECT_STREQ(dbgdpzpyddb[3], "command:  statement _EOS");
  EXPECT_STREQ(dbgdpzpyddb[76], "$$75: ");
  EXPECT_STREQ(dbgdpzpyddb[77], "immediate_expr:  _IMMEDIATE $$75 action_expr");
  EXPECT_STREQ(dbgdpzpyddb[106], "act_qual_def:  argNV_def");
  EXPECT_STREQ(dbgdpzptmdb[0], "-end of file-");
  EXPECT_STREQ(dbgdpzptmdb[1], "end$");
  EXPECT_STREQ(dbgdpzptmdb[2], "error");
  EXPECT_STREQ(dbgdpzptmdb[3], "_LBRKT");
  EXPECT_STREQ(dbgdpzptmdb[42], "_TRACE");
  EXPECT_STREQ(dbgdpzptmdb[43], "-list end-");
  EXPECT_EQ(dbgdpzprhsc[0], 0);
  EXPECT_EQ(dbgdpzprhsc[76], 0);
  EXPECT_EQ(dbgdpzprhsc[31], 4);
  EXPECT_EQ(dbgdpzplhsn[1], 0);
  EXPECT_EQ(dbgdpzplhsn[2], 4);     // command
  EXPECT_EQ(dbgdpzplhsn[76], 41);   // $$75
  EXPECT_EQ(dbgdpzplhsn[106], 44);  // act_qual_def
  EXPECT_EQ(dbgdpzpdgoto[0], -1);
  EXPECT_EQ(dbgdpzpred[0], &dbgdpzax);
  for (int code = 0; code < 299; code++) {
    // Codes 0 and 257 both mean the end and map to 1. Codes from 259 map to code - 256, for
    // example 259 to 3 and 298 to 42. What remains, including the lexer's error token 258, maps to
    // 2, the error terminal.
    int want = code == 0 || code == 257 ? 1 : code >= 259 ? code - 256 : 2;
    EXPECT_EQ(dbgdpzpmap[code], want) << code;
  }
  EXPECT_EQ(dbgdpzptkno[0], 0);
  EXPECT_EQ(dbgdpzptkno[42], 298);
  // States that can reduce by more than one production take the one that
  // covers most terminals as default.
  int multi = 0;
  for (int s = 0; s < 148; s++) {
    // States without an action row or without a default reduction cannot have a second reduction
    // beside the default.
    if (dbgdpzpact[s] == -32768 || !dbgdpzpdact[s]) continue;
    for (int t = 0; t <= 42; t++) {
      int i = dbgdpzpact[s] + t;
      // The row offset plus the terminal may fall outside the packed table, so the range is tested
      // before indexing. The check entry must equal t, since rows overlap and the slot may belong
      // to another state. A negative action is a reduction.
      if (i >= 0 && i <= DBGDPZP_LAST && dbgdpzpchek[i] == t && dbgdpzpatabl[i] < 0) {
        multi++;
        // Counts the state once, however many terminals carry an explicit reduction.
        break;
      }
    }
  }
  EXPECT_EQ(multi, 5);
}

// The expected strings show when the parser stores each part. In a list, an event is closed with
// event:1 (on) or event:0 (off) before the next one starts, so "10235 : 942 off" finishes 10235
// before num:942. An immediate action is stored without an event call.
TEST(Grammar, ReductionsCallTheStoreRoutinesInOrder) {
  struct Case {
    const char *text;
    // Lower-case names such as forever, armcount and traceinc are constants supplied by the
    // parser, not words from the text. The trace name form yields forever=1 when the keyword is
    // written and otherwise gets forever=2 appended at the end. Type decr becomes traceinc=2. A
    // value such as 7ujay4u33g337 starts with a digit, so it is joined as a number and keeps its
    // case.
    std::vector<std::string> calls;
  };
  // Words come upper-cased from the lexer; numbers and constants as written.
  const Case cases[] = {
      {"942 {process: 14534}\nincident(table_missing)",
       {"num:942", "name:-:PROCESS", "qual:PROCESS:14534", "filters:PROCESS",
        "action:INCIDENT:TABLE_MISSING", "payload:", "event:1"}},
      {"10046 trace name context forever, level 12",
       {"num:10046", "payload:forever=1,LEVEL=12", "event:1"}},
      {"10046 trace name context off", {"num:10046", "payload:forever=2", "event:0"}},
      {"sql_trace [sql: sql_id=g3yc1js3g2689 | sql_id=7ujay4u33g337] wait=true",
       {"name:-:SQL_TRACE", "name:-:SQL", "qual:SQL:SQL_ID=G3YC1JS3G2689",
        "qual:SQL:SQL_ID=7ujay4u33g337", "targets:SQL", "payload:WAIT=TRUE", "event:1"}},
      {"trace[sql_mon.*] memory=high,\nget_time=highres",
       {"name:-:TRACE", "qual:TRACE:SQL_MON.*", "targets:TRACE",
        "payload:MEMORY=HIGH,GET_TIME=HIGHRES", "event:1"}},
      {"10235 : 942 off", {"num:10235", "payload:", "event:1", "num:942", "event:0"}},
      {"942 trace name errorstack level 3; name all lifetime 5, type decr",
       {"num:942", "action:ERRORSTACK:LEVEL=3,forever=2", "payload:LIFETIME=5,traceinc=2,forever=2",
        "event:1"}},
      {"immediate lib.eventdump(system, 3)", {"action:LIB.EVENTDUMP:SYSTEM,3"}},
      {"immediate eventdump(system)", {"action:EVENTDUMP:SYSTEM"}},
      {"942 crash after 3 occurences", {"num:942", "action:CRASH:armcount=3", "payload:", "event:1"}},
      {"942 x=a.b.c, y=d.e", {"num:942", "payload:X=A.B.C,Y=D.E", "event:1"}},
      {"sql_trace [sql: g3yc1js3g2689 | 7ujay4u33g337]",
       {"name:-:SQL_TRACE", "name:-:SQL", "qual:SQL:G3YC1JS3G2689", "qual:SQL:7ujay4u33g337",
        "targets:SQL", "payload:", "event:1"}},
      {"sql_trace level 12", {"name:-:SQL_TRACE", "payload:LEVEL=12", "event:1"}},
      {"sql_trace off", {"name:-:SQL_TRACE", "event:0"}},
      {"10235", {"num:10235", "payload:", "event:1"}},
  };
  for (const Case &c : cases) {
    evfix::Fixture f;   // IMMEDIATE is taken only as a context's first word
    // The front end returns 1 for success, the opposite sense of dbgdpzpparse, which returns 0.
    EXPECT_EQ(f.parse(c.text), 1) << c.text;
    EXPECT_EQ(rec().calls, c.calls) << c.text;
  }
}

TEST(Grammar, FailuresStopTheStatementButNotTheParse) {
  evfix::Fixture f;
  // A failing store routine ends the input: nothing after it is stored,
  // and the early end is not reported as a syntax error of its own.
  rec().fail = {"num:1"};
  // The failing call is itself recorded, so the list ends with it. The text goes on with a second
  // event and an action to prove that neither is reached.
  EXPECT_EQ(f.parse("1 level 2 : 3 level 4 foo()"), 0);
  EXPECT_EQ(rec().calls, (std::vector<std::string>{"num:1"}));
  EXPECT_EQ(f.errors(), (std::vector<int>{}));
  rec().fail = {"event:1"};
  EXPECT_EQ(f.parse("1 level 2 : 3 level 4 foo()"), 0);
  // The number and payload of the first event were already stored when closing it failed; they
  // stay in the list, and event 3 does not start.
  EXPECT_EQ(rec().calls, (std::vector<std::string>{"num:1", "payload:LEVEL=2", "event:1"}));
  // A scope name that is not a scope, a filter name that is not a filter.
  rec().fail.clear();
  evfix::errClear();
  // The bracket decides which check the name must pass: square brackets ask for a scope, braces in
  // the next case for a filter. The message carries the name as the lexer upper-cased it.
  EXPECT_EQ(f.parse("1 [other: 3]"), 0);
  EXPECT_EQ(f.errors(), (std::vector<int>{DBGDP_ERR_NOTSCOPE}));
  EXPECT_STREQ(evfix::errArg(0, 1), "OTHER");
  evfix::errClear();
  EXPECT_EQ(f.parse("1 {other: 3}"), 0);
  EXPECT_EQ(f.errors(), (std::vector<int>{DBGDP_ERR_NOTFILTER}));
  evfix::errClear();
  // The event layer's own routines: without a host that resolves event
  // numbers a number names no event.
  dbgdpSetStoreTab(nullptr);
  // Setting a null table selects the built-in routines instead of leaving the parser without any.
  EXPECT_EQ(dbgdpGetStoreTab(), &dbgdpStoreRoutines);
  EXPECT_EQ(f.parse("10235"), 0);
  EXPECT_EQ(f.errors(), (std::vector<int>{49163}));
  // The table is not tied to f.pc, so the recorder has to be put back or later code would go on
  // using the built-in routines.
  dbgdpSetStoreTab(evfix::recordingStores());
}

TEST(Grammar, ArgumentListsAndStatementFlags) {
  {
    // Has a fixture of its own because IMMEDIATE is accepted solely as the first token of a
    // context; the parses below share another one.
    evfix::Fixture f;
    EXPECT_EQ(f.parse("immediate trace name errorstack level 3"), 1);
    EXPECT_TRUE(f.pc->stmtflags_dbgdPrsCtx & DBGDP_STMT_IMMEDIATE);
  }
  evfix::Fixture f;
  std::string text = "1 ";
  // Builds "1 a1=1, a2=2, ..., a17=17", one pair more than the 16 an argument list holds. The
  // surplus pair is dropped and the statement still succeeds, so callers get no error for it.
  for (int i = 1; i <= 17; i++) text += (i > 1 ? ", a" : "a") + std::to_string(i) + "=" + std::to_string(i);
  EXPECT_EQ(f.parse(text), 1);
  // Stops the test here if the calls are not number, payload and event, because the next lines
  // index the list.
  ASSERT_EQ(rec().calls.size(), 3u);
  EXPECT_NE(rec().calls[1].find("A16=16"), std::string::npos);
  EXPECT_EQ(rec().calls[1].find("A17"), std::string::npos);
  EXPECT_EQ(f.parse("sql_trace help"), 1);
  EXPECT_EQ(f.pc->help_dbgdPrsCtx, 1u);
  EXPECT_EQ(f.parse(""), 0);   // accepted, but nothing to set
  EXPECT_EQ(f.parse("1 life 5, lifetime 6, type const, type constant, type incr"), 0)
      << "qualifiers without an action are not a payload";
  EXPECT_EQ(f.parse("1 trace name x life 5, lifetime 6, type const, type increment"), 1);
  // Repeated qualifiers are kept in order, not merged: both lifetimes and both trace types appear.
  // The spelling differs because life is replaced by the constant lifetime, while lifetime passes
  // on its own upper-cased word. Const gives traceinc=0 and increment traceinc=1.
  EXPECT_EQ(rec().calls[1], "action:X:lifetime=5,LIFETIME=6,traceinc=0,traceinc=1,forever=2");
}

TEST(Grammar, RuntimeContextFailures) {
  evfix::Fixture f;
  dbgdpResetPrsCtx(nullptr, f.pc, "1", 1);
  // An allocator that gives nothing: no runtime context, -1.
  pzCbks none = *f.pc->cbk_dbgdPrsCtx;
  // The context is allocated before the first token is fetched, so this failure must return before
  // the lexer is called. That also leaves the text "1" unread for the next parse.
  none.alloc_pzCbks = [](void *, size_t) -> void * { return nullptr; };
  none.lexer_pzCbks = [](void *, int, pztokn *) -> pztokn * {
    ADD_FAILURE() << "the runtime must not run";
    return nullptr;
  };
  EXPECT_EQ(dbgdpzpparse(f.pc, &none, 0, 1), -1);

  // Without an allocator the memory library serves, and gets it all back.
  lmmctx *mem = lpminit(0)->mem_lpmpctx;
  // Baseline for the leak checks below. It is taken before the parses that allocate from this
  // library, and the count must come back to it after a normal return and after an exception.
  size_t live = lmmlive(mem);
  pzCbks own = *f.pc->cbk_dbgdPrsCtx;
  own.alloc_pzCbks = nullptr;
  own.realloc_pzCbks = nullptr;
  EXPECT_EQ(dbgdpzpparse(f.pc, &own, 0, 1), 0);
  EXPECT_EQ(lmmlive(mem), live);

  // A failure of someone else's facility raised inside the run reaches the
  // caller's frame after the context has been freed.
  dbgdpResetPrsCtx(nullptr, f.pc, "1", 1);
  // Raises error 77 under a foreign product name at the first fetch, when the runtime context
  // already exists. The allocators in own are still null, so that context counts in lmmlive.
  own.lexer_pzCbks = [](void *, int req, pztokn *) -> pztokn * {
    if (req == 1) {
      lemctx *msg = lpminit(0)->msg_lpmpctx;
      lemsig(msg, lemfaa(msg, 0, "other", "fac", 0, 0), 77);
    }
    return nullptr;
  };
  lemctx *msg = lpminit(0)->msg_lpmpctx;
  lemfr fr;
  // The frame is set before the try block and handed back after the catch, so both paths go
  // through lemptfr.
  lemptfs(msg, &fr);
  int caught = 0;
  try {
    dbgdpzpparse(f.pc, &own, 0, 1);
  } catch (const lemexc &e) {
    // The error must arrive with its number and product name intact, not translated into one of
    // the parser's own.
    caught = e.errnum;
    char prod[32];
    EXPECT_GT(lemgpd(msg, 1, prod, sizeof prod), 0u);
    EXPECT_STREQ(prod, "other");
    lemdec(msg, 1);
  }
  lemptfr(msg, &fr);
  EXPECT_EQ(caught, 77);
  // Shows that the exception did not skip the release of the runtime context on its way out of
  // dbgdpzpparse.
  EXPECT_EQ(lmmlive(mem), live);
}

}  // namespace

namespace {

// Repeats the rejections with real texts, so keyword recognition and the grammar have to agree.
// "10235 1", for instance, reaches the parser as _NUMBER _NUMBER, which the sequence table rejects
// too.
TEST(Grammar, TextsRejectedAsSyntaxErrors) {
  const char *texts[] = {
      "10235 level 1 off",          // OFF after a payload
      "10235 off level 1",          // or before one
      "10235 [sql: 1] [x]",         // the scope before the target
      "10235 []",                   // empty brackets
      "immediate eventdump",        // an action without parentheses
      "10235 1",                    // a positional payload
      "10235 level 1, 2",           // a pair list going on with a bare value
      "10235 foo() level 1",        // a payload after the actions
      "10235 crash level 1, x 2",   // two qualifiers of a special action
      "a.b.c",                      // a three-part event name
      "10235 help",                 // help for an event number
      "help",
      "sql_trace help : 10235",     // help inside a list
      "10235 trace name",           // NAME without what it names
      "10235 level = ",
  };
  for (const char *t : texts) {
    // A new context for each text keeps a failed parse from influencing the next, and lets
    // "immediate" be the first token of its context.
    evfix::Fixture f;
    EXPECT_EQ(f.parse(t), 0) << t;
    EXPECT_EQ(dbgdpsmTopErr(nullptr), DBGDP_MSG_SYNTAX) << t;
  }
}

}  // namespace
