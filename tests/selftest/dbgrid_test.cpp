// The "hmi" DEBUG layer over parsed DEBUG statements: the driver's words,
// echo, help and closing lines, the scan options, and the opcodes on test
// relations, incidents and iterators, each judged by its output and by the
// rows it leaves.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "diag/language/dbgvg.h"
#include "diag/repository/catalog/dbgripdmp.h"
#include "diag/repository/engine/dbgrmmd.h"
#include "repository/dbgrip_it_env.h"
#include "repository/rel_make.h"
#include "diag/interpreter/dbgvd.h"
#include "osd/sskgfr.h"
#include "selftest/dbgrid.h"
#include "selftest/hmi_env.h"

// The interpreter's word readers are the weak stand-ins of
// dbgrm_debug_test.cpp, over the parsed DEBUG record.

namespace {

using hmit::g_out;
using hmit::kFailed;
using hmit::kOk;

// The id is also the relation's index in dbgriprit: HmiCatalogue checks that row 10 carries rid 10
// and the name DBGRIDR1.
constexpr uint32_t kR1 = 10;

// A DBGRIDR1 row's leading fields, read out of the 104-byte record.
struct R1 {
  // Declaration order follows the record, but the layout does not: the compiler may pad after
  // updcount, while the record has f1n directly behind it. That is why r1_rows copies field by
  // field.
  uint64_t id;
  uint32_t updcount;
  uint64_t f1n;
  int64_t f2n;
  uint32_t f3n;
};
// Must equal the recsz of DBGRIDR1 in the catalogue table at the end. Only the first 32 bytes are
// decoded: 8 + 4 + 8 + 8 + 4.
constexpr size_t kR1Size = 104;

class Hmi : public hmit::Fixture {
 protected:
  // The numbers that follow "name = " in record dumps, in output order.
  std::vector<uint64_t> values(const std::string &name) const {
    // Gives one entry per printed record, so callers use the size as a row count and the order as
    // the scan order. A field that is never printed gives an empty vector.
    std::vector<uint64_t> out;
    std::string up = name;
    // The dumps print field names in upper case, so callers may pass either case. The cast is
    // needed because toupper is undefined for negative char values.
    for (char &c : up) c = char(toupper(static_cast<unsigned char>(c)));
    // The three leading blanks anchor the match at the start of a name: "id" becomes "   ID = ",
    // which does not match inside "   INCIDENT_ID = ".
    std::string key = "   " + up + " = ";
    for (size_t p = g_out.find(key); p != std::string::npos; p = g_out.find(key, p + 1))
      out.push_back(strtoull(g_out.c_str() + p + key.size(), nullptr, 10));
    return out;
  }
  // Every stored DBGRIDR1 row, in scan order.
  std::vector<R1> r1_rows() {
    // scan is instantiated on a type of the record's full size; the bytes stay raw here and are
    // taken apart below.
    struct Image {
      alignas(8) uint8_t b[kR1Size];
    };
    std::vector<R1> out;
    scan<Image>(kR1, [&](const Image &img) {
      R1 r;
      memcpy(&r.id, img.b, 8);
      memcpy(&r.updcount, img.b + 8, 4);
      // f1n sits at byte 12, which is no multiple of 8, so it has to be copied out; reading it
      // through a uint64_t pointer would be misaligned.
      memcpy(&r.f1n, img.b + 12, 8);
      memcpy(&r.f2n, img.b + 20, 8);
      memcpy(&r.f3n, img.b + 28, 4);
      out.push_back(r);
    });
    return out;
  }
  // Tests rely on an empty relation afterwards, even when rows were stored before, as in the loop
  // of InsertBatchSurvivesKill. A failed ASSERT here ends only this helper, not the calling test.
  void fresh_r1() {
    ASSERT_EQ(itt::create_cat(ctx(), kR1), "");
  }
};

// Printed before the full listing, before a single opcode's help and before the not-found error
// alike.
const char kHelpHead[] =
    "Debug HMI Help Info: <opcode>[name]:  [parameters]\n----------------------------------------------\n";
// Printed only when no opcode parameter follows. Help on one opcode uses another layout, "<78> -
// [name], [parameters]", and lacks the closing blank line.
const char kHelpRows[] =
    "<0>[Display Help Info]:  [<opcode>]\n"
    "<1>[Drop Schema]:  [none]\n"
    "<2>[Create Schema]:  [none]\n"
    "<61>[Create One Relation]:  [<relation-name>]\n"
    "<62>[Destroy One Relation]:  [<relation-name>]\n"
    "<78>[Relocate stagefile]:  [<incident_id> <source> <target>]\n"
    " \n";

// In the echo the opcode word is left out of Param and each parameter is followed by a blank,
// hence "[78 ]". The word "abc" is consumed as the opcode, so its Param is empty.
TEST_F(Hmi, HelpListings) {
  struct Case {
    const char *text;
    std::string out;
  };
  const Case cases[] = {
      // No opcode word, and a word that is no number, are opcode 0.
      {"debug hmi", std::string("Debug Opcode=0: Param=[]\n  Testing: [Display Help Info]\n") + kHelpHead + kHelpRows},
      {"debug hmi abc", std::string("Debug Opcode=0: Param=[]\n  Testing: [Display Help Info]\n") + kHelpHead + kHelpRows},
      {"debug hmi 0 78", std::string("Debug Opcode=0: Param=[78 ]\n  Testing: [Display Help Info]\n") + kHelpHead +
                             "<78> - [Relocate stagefile], [<incident_id> <source> <target>]\n"},
      {"debug hmi 0 5", std::string("Debug Opcode=0: Param=[5 ]\n  Testing: [Display Help Info]\n") + kHelpHead +
                            "**Error: Help info not found, opcode=5\n"},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(run(c.text), "") << c.text;
    // The comparison is exact, so it also proves that nothing else is printed and that g_out holds
    // this statement's output alone.
    EXPECT_EQ(g_out, c.out + kOk) << c.text;
  }
}

// An opcode without an action is no error: the statement returns normally and closes with the
// success line. The number is cut to 32 signed bits, so 4294967295 is echoed as -1.
TEST_F(Hmi, UnsupportedOpcodesComplete) {
  struct Case {
    const char *text;
    const char *line;
  };
  const Case cases[] = {
      {"debug hmi 14", "Debug Opcode=14: Param=[]\n  Testing: ### Unsupported opcode: 14\n"},
      {"debug hmi 40", "Debug Opcode=40: Param=[]\n  Testing: ### Unsupported opcode: 40\n"},
      {"debug hmi 51", "Debug Opcode=51: Param=[]\n  Testing: ### Unsupported opcode: 51\n"},
      {"debug hmi 89", "Debug Opcode=89: Param=[]\n  Testing: ### Unsupported opcode: 89\n"},
      {"debug hmi 95", "Debug Opcode=95: Param=[]\n  Testing: ### Unsupported opcode: 95\n"},
      {"debug hmi '-1'", "Debug Opcode=-1: Param=[]\n  Testing: ### Unsupported opcode: -1\n"},
      {"debug hmi 4294967295", "Debug Opcode=-1: Param=[]\n  Testing: ### Unsupported opcode: -1\n"},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(run(c.text), "") << c.text;
    EXPECT_EQ(g_out, std::string(c.line) + kOk) << c.text;
  }
}

TEST_F(Hmi, EchoesParametersAndCountsByName) {
  ASSERT_EQ(run("debug hmi 9 INCIDENT"), "");
  // rfind with position 0 can match only at the very start, so this is a prefix test; the count
  // lines follow behind it.
  EXPECT_EQ(g_out.rfind("Debug Opcode=9: Param=[INCIDENT ]\n  Testing: [Select Count(*) from INCIDENT]\n", 0), 0u)
      << g_out;
  EXPECT_TRUE(has("Result: row count=0\n")) << g_out;
  EXPECT_TRUE(ends_ok());
  // Without a name the count is of PROBLEM.
  ASSERT_EQ(run("debug hmi 9"), "");
  EXPECT_TRUE(has("[Select Count(*) from PROBLEM]\n")) << g_out;
}

TEST_F(Hmi, FailureIsReportedAndRaisedAgain) {
  // run hands back the raised error's text, so a failing opcode shows twice: as the returned error
  // and as the closing line in the output.
  std::string err = run("debug hmi 18 no_such_relation");
  EXPECT_NE(err, "");
  EXPECT_TRUE(has("[DUMP_UNREGISTERED_RELATION]\n"));
  // The failure line has to be the last thing printed, not merely present.
  EXPECT_EQ(g_out.substr(g_out.size() - strlen(kFailed)), kFailed) << g_out;
  EXPECT_FALSE(has("Succeeded"));
  EXPECT_FALSE(has("*****"));
}

// Missing text parameters read the empty text: the opcode fails on it
// through its service, never on an unfilled entry.
TEST_F(Hmi, MissingTextParametersFailCleanly) {
  // The third statement names the relation but leaves out the predicate text, so each of opcode
  // 22's two words is tested as missing.
  for (const char *t : {"debug hmi 18", "debug hmi 22", "debug hmi 22 incident"}) {
    EXPECT_NE(run(t), "") << t;
    EXPECT_TRUE(has(kFailed)) << t;
  }
}

TEST_F(Hmi, LeakedInitActionDepthIsAnInternalError) {
  auto *h = static_cast<dbgrhvdctx *>(ctx()->hvdctx);
  ASSERT_NE(h, nullptr);
  // Opcode 8 does nothing itself, so the planted depth is the only possible cause of the error.
  h->initdepth = 2;
  std::string err = run("debug hmi 8");
  // Put back before any assertion, so a failing check cannot leave the depth behind in the
  // context.
  h->initdepth = 0;
  EXPECT_NE(err.find("dbgridmain_1: invalid HMI Init-action depth - leaked"), std::string::npos) << err;
  EXPECT_TRUE(has("[No-op: no test action assigned]\n"));
  EXPECT_FALSE(has("Succeeded"));
  // The depth check raises after the opcode's title line and ends the statement without either
  // closing line, unlike an opcode that fails.
  EXPECT_FALSE(has("failed"));
}

// More words than the word table holds are refused, not stored past it.
TEST_F(Hmi, TooManyWordsAreRefused) {
  std::string text = "debug hmi 0";
  // The opcode word and 29 sevens make 30 words behind the layer word, one more than fits.
  for (int i = 0; i < 29; ++i) text += " 7";
  ASSERT_EQ(run(text), "");
  // The refusal counts as completed: no error is raised, the success line closes it, and the echo
  // shows no parameters.
  EXPECT_EQ(g_out, std::string("Debug Opcode=0: Param=[]\n  Testing: ### Too many parameters\n") + kOk);
  // One fewer fits: 29 words after the layer word.
  text.resize(text.size() - 2);
  ASSERT_EQ(run(text), "");
  EXPECT_TRUE(has("**Error: Help info not found, opcode=7\n")) << g_out;
}

// A context without the formatted-print callback still prints its lines,
// through the debug output.
TEST_F(Hmi, NoFormattedPrintFallsBackToDebugOutput) {
  // The expected text below is the one HelpListings gets for the same statement with the callback
  // in place.
  ctx()->typed_out = nullptr;
  ASSERT_EQ(run("debug hmi 0 78"), "");
  EXPECT_EQ(g_out, std::string("Debug Opcode=0: Param=[78 ]\n  Testing: [Display Help Info]\n") + kHelpHead +
                       "<78> - [Relocate stagefile], [<incident_id> <source> <target>]\n" + kOk);
}

// ---------------------------------------------------------------------------
// Scan options, read from a parsed statement.

class Scan : public Hmi {
 protected:
  // Parses text and extracts the options from start; "" or the error.
  std::string extract(const std::string &text, uint16_t start, int with_rel) {
    // RelationWord compares g_out as a whole, so output of an earlier extraction must not remain.
    g_out.clear();
    return hmit::on_parsed(ctx(), text, [&](dbgvgstmt &st) {
      uint16_t n = dbgvdgpc_get_param_count(&st);
      // Entries past the statement's last word get the empty text too, so the extractor never
      // meets an uninitialised pointer when an option looks for a value that is not there.
      for (auto &w : words) w = "";
      // The count leaves out the layer word, which is word 0, so the last index is n itself and
      // the loop runs through it.
      for (uint16_t i = 0; i <= n; ++i) dbgrid_get_debug_strprm(&st, i, &words[i], "");
      // Filling the result with a non-zero pattern makes a field that the extractor forgets to set
      // show up as garbage instead of passing for a zero default. The cast tells the compiler that
      // overwriting the object bytewise is intended.
      memset(static_cast<void *>(&si), 0x5A, sizeof si);
      // A non-zero result means an error was raised inside; its text is then read from the
      // context. What was stored in si before the raise stays there, and BadOptionsRaise looks at
      // it.
      return dbgc_protect(ctx(), [&] { dbgrid_extract_scaninfo(ctx(), &st, words, &si, start, with_rel); })
                 ? itt::top_text(ctx())
                 : std::string();
    });
  }
  const char *words[DBGRID_MAX_WORDS];
  dbgrid_scaninfo si;
};

TEST_F(Scan, NumberAndTextReaders) {
  dbgvgstmt st{};
  ASSERT_EQ(dbgvgsi_stmt_init(ctx(), &st), 1);
  // Indices used below: 0 is "hmi", 1 is "12abc", 2 is "abc", 3 is "-5", 4 is "4294967297" and 5
  // is "x".
  ASSERT_EQ(dbgvgp_parse(ctx(), &st, "debug hmi 12abc abc '-5' 4294967297 x", nullptr), 1);
  struct Case {
    uint16_t index;
    int64_t dflt, want;
  };
  // atol's reading cut to 32 bits with its sign; the default only past
  // the last word.
  const Case cases[] = {{1, 9, 12}, {2, 9, 0}, {3, 9, -5}, {4, 9, 1}, {5, 9, 0}, {6, 9, 9}, {7, -1, -1}};
  for (const Case &c : cases) EXPECT_EQ(dbgrid_get_debug_numprm(&st, c.index, c.dflt), c.want) << c.index;
  const char *w = nullptr;
  EXPECT_EQ(dbgrid_get_debug_strprm(&st, 0, &w, "dflt"), 3u);
  EXPECT_STREQ(w, "hmi");
  EXPECT_EQ(dbgrid_get_debug_strprm(&st, 5, &w, "dflt"), 1u);
  EXPECT_STREQ(w, "x");
  // The returned length is that of the text delivered, so the default "dflt" reports its own 4
  // characters.
  EXPECT_EQ(dbgrid_get_debug_strprm(&st, 6, &w, "dflt"), 4u);
  EXPECT_STREQ(w, "dflt");
  EXPECT_EQ(dbgvgsc_stmt_cleanup(ctx(), &st), 1);
}

TEST_F(Scan, OptionsAndTheirDefaults) {
  // Start 2 skips the layer word and the opcode. "_iid" without a value word takes 999, and the
  // options not given show their unset values: 0xFFFF for the service, 0 for the action, no
  // predicate.
  ASSERT_EQ(extract("debug hmi 7 _iid", 2, 0), "");
  EXPECT_EQ(si.flags, DBGRID_SO_IID);
  EXPECT_EQ(si.iid, 999u);
  EXPECT_EQ(si.svcid, 0xFFFFu);
  EXPECT_EQ(si.dmlact, 0u);
  EXPECT_EQ(si.pred.predid, uint32_t(DBGRIP_NOPRED));
  EXPECT_EQ(si.pred.predstr, nullptr);

  // "_ckey" takes three words; with two left its number is 2.
  ASSERT_EQ(extract("debug hmi 7 _precache _fc _iid 42 _ckey kname kval", 2, 0), "");
  // Flags collect independently of the order of the words, and "_precache" and "_fc" take no
  // value, so "_iid" is still recognised behind them.
  EXPECT_EQ(si.flags, DBGRID_SO_IID | DBGRID_SO_CKEY | DBGRID_SO_PRECACHE | DBGRID_SO_FC);
  EXPECT_EQ(si.iid, 42u);
  EXPECT_STREQ(si.ckname, "kname");
  EXPECT_STREQ(si.ckvalue, "kval");
  EXPECT_EQ(si.cknum, 2u);

  ASSERT_EQ(extract("debug hmi 23 _pred 'id > :1' _bind 1 77 _dml UPSERT _pkey pk1 _resweep x", 2, 0), "");
  // "_dml" sets no flag bit; its action is seen in dmlact only. The trailing "x" is no option and
  // is passed over without an error.
  EXPECT_EQ(si.flags, DBGRID_SO_PRED | DBGRID_SO_BIND | DBGRID_SO_PKEY | DBGRID_SO_RESWEEP);
  EXPECT_STREQ(si.pred.predstr, "id > :1");
  // Length of "id > :1" without the terminator.
  EXPECT_EQ(si.predlen, 7u);
  EXPECT_EQ(si.dmlact, uint32_t(DBGRIP_ACT_UPSERT));
  EXPECT_STREQ(si.pkey, "pk1");
  // Kind 1 binds the number itself: one bind of type 1, 8 bytes long, whose value points at a
  // uint64_t holding 77.
  ASSERT_EQ(si.pred.bcnt, 1u);
  EXPECT_EQ(si.pred.binds[0].type, 1u);
  EXPECT_EQ(si.pred.binds[0].len, 8u);
  EXPECT_EQ(*static_cast<uint64_t *>(si.pred.binds[0].value), 77u);

  // Kind 2 and no value word binds the empty text; "_pred" as the last
  // word gives the empty text, never an unfilled entry.
  ASSERT_EQ(extract("debug hmi 23 _pred x _bind 2", 2, 0), "");
  // Kind 2 is stored as bind type 9 with the text's length, here 0, whereas kind 1 keeps the type
  // number 1.
  EXPECT_EQ(si.bindtype, 9u);
  EXPECT_STREQ(static_cast<const char *>(si.bindval), "");
  EXPECT_EQ(si.bindlen, 0u);
  ASSERT_EQ(extract("debug hmi 23 _pred", 2, 0), "");
  EXPECT_EQ(si.flags, DBGRID_SO_PRED);
  EXPECT_STREQ(si.pred.predstr, "");
  // "_bind" takes two words, so a "_pred" right behind it is its value.
  EXPECT_NE(extract("debug hmi 23 _bind 2 _pred", 2, 0).find("dbgrid_BIND_but_no_PREDICATE"), std::string::npos);
  // The bind was stored before the refusal, so the swallowed word can be read back as its value.
  EXPECT_STREQ(static_cast<const char *>(si.bindval), "_pred");
}

TEST_F(Scan, OrderBy) {
  // With with_rel set, the word at start is the relation name and the options begin one word
  // later.
  ASSERT_EQ(extract("debug hmi 15 incident _orby des incident_id problem_id", 2, 1), "");
  EXPECT_EQ(si.rid, 2u);
  EXPECT_EQ(si.flags, DBGRID_SO_ORBY);
  // "des" gives -1 and is not counted as a field; without it the direction is 1, ascending. Only
  // the two names behind it land in obylst.
  EXPECT_EQ(si.pred.obyopt[0], -1);
  ASSERT_EQ(si.pred.obycnt, 2u);
  EXPECT_STREQ(si.pred.obylst[0], "incident_id");
  EXPECT_STREQ(si.pred.obylst[1], "problem_id");
  // "_orby" ends the options: what follows is a field name.
  ASSERT_EQ(extract("debug hmi 15 incident _orby _fc", 2, 1), "");
  EXPECT_EQ(si.flags, DBGRID_SO_ORBY);
  // "_fc" is stored as the one sort field, so its own flag stays clear.
  EXPECT_EQ(si.pred.obyopt[0], 1);
  ASSERT_EQ(si.pred.obycnt, 1u);
  // No field name behind "_orby", with or without a direction, is accepted: the flag is set and
  // the list is empty.
  for (const char *t : {"debug hmi 15 incident _orby", "debug hmi 15 incident _orby des"}) {
    ASSERT_EQ(extract(t, 2, 1), "") << t;
    EXPECT_EQ(si.flags, DBGRID_SO_ORBY) << t;
    EXPECT_EQ(si.pred.obycnt, 0u) << t;
  }
}

TEST_F(Scan, RelationWord) {
  // An unknown name raises nothing here. It prints a line and leaves rid at 0xFFFF, so the opcode
  // decides what to do; ScansCountsAndViews shows the iterator refusing it.
  ASSERT_EQ(extract("debug hmi 15 nosuch", 2, 1), "");
  EXPECT_EQ(si.rid, 0xFFFFu);
  EXPECT_EQ(g_out, "  **Error**: Invalid relation name [nosuch]\n");
  ASSERT_EQ(extract("debug hmi 15", 2, 1), "");
  EXPECT_EQ(si.rid, 0xFFFFu);
  EXPECT_EQ(si.rname, nullptr);
  EXPECT_EQ(g_out, "  **Error**: Invalid relation name [null]\n");
  ASSERT_EQ(extract("debug hmi 15 dbgridr1 _fc", 2, 1), "");
  // The lookup ignores case: the lower-case word finds DBGRIDR1. The option behind the name is
  // still read.
  EXPECT_EQ(si.rid, 10u);
  EXPECT_EQ(si.flags, DBGRID_SO_FC);
}

TEST_F(Scan, BadOptionsRaise) {
  struct Case {
    const char *text;
    const char *error;
  };
  const Case cases[] = {
      {"debug hmi 23 _bind 1", "dbgrid_BIND_but_no_PREDICATE"},
      {"debug hmi 23 _bind 2 x", "dbgrid_BIND_but_no_PREDICATE"},
      // A keyword after "_dml" is its value, so an unknown action.
      {"debug hmi 23 _dml _pred", "48308"},
      {"debug hmi 23 _dml", "48308"},
      {"debug hmi 23 x _dml merge", "48308"},
      {"debug hmi 47 _purge nosuch", "48308"},
  };
  // Only a part of the text is compared, because the raised error carries its arguments as well.
  for (const Case &c : cases) EXPECT_NE(extract(c.text, 2, 0).find(c.error), std::string::npos) << c.text;
  // The bind is in place even though the options are refused.
  extract("debug hmi 23 _bind 1", 2, 0);
  // A missing number is bound as all ones, not as 0.
  EXPECT_EQ(si.bindnum, 0xFFFFFFFFFFFFFFFFull);
  // Position and word of the refused value.
  dbgvgstmt st{};
  g_out.clear();
  ASSERT_EQ(dbgvgsi_stmt_init(ctx(), &st), 1);
  ASSERT_EQ(dbgvgp_parse(ctx(), &st, "debug hmi 23 x _dml _pred", nullptr), 1);
  for (auto &w : words) w = "";
  for (uint16_t i = 0; i <= dbgvdgpc_get_param_count(&st); ++i) dbgrid_get_debug_strprm(&st, i, &words[i], "");
  ASSERT_NE(dbgc_protect(ctx(), [&] { dbgrid_extract_scaninfo(ctx(), &st, words, &si, 2, 0); }), 0);
  // The position counts from the layer word: hmi 0, 23 1, x 2, _dml 3, _pred 4. It points at the
  // refused value, not at "_dml".
  EXPECT_EQ(rt::newest_error(ctx()), "48308(4,'_pred')");
  EXPECT_EQ(dbgvgsc_stmt_cleanup(ctx(), &st), 1);
}

// ---------------------------------------------------------------------------
// Test relations.

TEST_F(Hmi, InsertIfAbsentBatch) {
  fresh_r1();
  ASSERT_EQ(run("debug hmi 34"), "");
  EXPECT_TRUE(has("[DBGRID_DBOPC_INSERT_NOTEXIST]\n"));
  EXPECT_TRUE(ends_ok());
  std::vector<R1> rows = r1_rows();
  ASSERT_EQ(rows.size(), 6u);
  // Expected f1n for ids 1 to 6. InsertBatchSurvivesKill holds the same table, so a change to the
  // batch has to be made in both.
  const uint64_t f1n[6] = {11, 11, 21, 31, 11, 21};
  for (size_t k = 0; k < rows.size(); ++k) {
    EXPECT_EQ(rows[k].id, k + 1);
    EXPECT_EQ(rows[k].f1n, f1n[k]) << k;
  }
  ASSERT_EQ(run("debug hmi 34"), "");
  // All six ids are present by now, so the second run adds none. The kill test depends on this
  // when it completes a partial batch.
  EXPECT_EQ(r1_rows().size(), 6u);
}

TEST_F(Hmi, DmlDriverInsertsUpsertsAndDeletes) {
  fresh_r1();
  // No action, or update, touches nothing.
  for (const char *t : {"debug hmi 23", "debug hmi 23 _dml update"}) {
    ASSERT_EQ(run(t), "") << t;
    EXPECT_TRUE(ends_ok()) << t;
  }
  EXPECT_TRUE(r1_rows().empty());
  ASSERT_EQ(run("debug hmi 23 _dml insert"), "");
  ASSERT_EQ(run("debug hmi 23 _dml insert"), "");
  std::vector<R1> rows = r1_rows();
  ASSERT_EQ(rows.size(), 2u);
  // The ids come from a sequence, so they are consecutive, but the first value is not fixed here;
  // the checks below derive what they expect from the id.
  EXPECT_EQ(rows[1].id, rows[0].id + 1);
  const uint64_t f1n_of[3] = {11, 21, 31};
  for (const R1 &r : rows) {
    // f1n cycles with the id: id 5 gives (5 - 1) % 3 = 1, hence 21.
    EXPECT_EQ(r.f1n, f1n_of[(r.id - 1) % 3]) << r.id;
    EXPECT_EQ(r.updcount, 0u);
  }
  // An upsert on a matching id counts an update in that row.
  std::string id = std::to_string(rows[0].id);
  // The id goes in as a word of the statement and is bound as a number by kind 1.
  ASSERT_EQ(run("debug hmi 23 _dml upsert _pred 'id = :1' _bind 1 " + id), "");
  rows = r1_rows();
  ASSERT_EQ(rows.size(), 2u);
  // Only the matching row may change; the other one's count staying 0 shows that the predicate was
  // applied.
  EXPECT_EQ(rows[0].updcount, 1u);
  EXPECT_EQ(rows[1].updcount, 0u);
  // An upsert that matches nothing inserts.
  ASSERT_EQ(run("debug hmi 23 _dml upsert _pred 'id = :1' _bind 1 999999"), "");
  EXPECT_EQ(r1_rows().size(), 3u);
  // Opcode 56 deletes what its predicate selects; without a predicate, as further down, it empties
  // the relation.
  ASSERT_EQ(run("debug hmi 56 dbgridr1 _pred 'id = :1' _bind 1 " + id), "");
  rows = r1_rows();
  ASSERT_EQ(rows.size(), 2u);
  for (const R1 &r : rows) EXPECT_NE(std::to_string(r.id), id);
  ASSERT_EQ(run("debug hmi 56 dbgridr1"), "");
  EXPECT_TRUE(r1_rows().empty());
}

TEST_F(Hmi, DmlOnOneContextAndInternalIterator) {
  fresh_r1();
  // Without an action the context is never started, and stopping it is no
  // error.
  ASSERT_EQ(run("debug hmi 38"), "");
  EXPECT_TRUE(ends_ok());
  EXPECT_TRUE(r1_rows().empty());
  ASSERT_EQ(run("debug hmi 38 _dml insert"), "");
  EXPECT_TRUE(ends_ok());
  std::vector<R1> rows = r1_rows();
  ASSERT_EQ(rows.size(), 3u);
  for (const R1 &r : rows) {
    // This opcode writes a fixed id instead of taking the sequence, so its three rows share 12345.
    EXPECT_EQ(r.id, 12345u);
    EXPECT_EQ(r.f1n, 31u);
    // This is -2 as an unsigned number, the surrogate that the catalogue gives f3n.
    EXPECT_EQ(r.f3n, 0xFFFFFFFEu);
  }
  ASSERT_EQ(run("debug hmi 64"), "");
  rows = r1_rows();
  // The scan returns the rows in the order stored, so the row added by opcode 64 is the last one;
  // f2n tells it from the first three.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3].id, 12345u);
  EXPECT_EQ(rows[3].f2n, 32);
}

TEST_F(Hmi, InsertDriverTakesTheNextSequenceValue) {
  fresh_r1();
  ASSERT_EQ(run("debug hmi 24"), "");
  ASSERT_EQ(run("debug hmi 24"), "");
  std::vector<R1> rows = r1_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].id, rows[0].id + 1);
  const uint64_t f1n_of[3] = {11, 21, 31};
  for (const R1 &r : rows) EXPECT_EQ(r.f1n, f1n_of[(r.id - 1) % 3]) << r.id;
}

TEST_F(Hmi, VersionedDeclarations) {
  ASSERT_EQ(run("debug hmi 57 6"), "");
  EXPECT_TRUE(has("Unsupported Sub-Opcode=[6]\n"));
  EXPECT_TRUE(ends_ok());

  ASSERT_EQ(run("debug hmi 57 3"), "");
  ASSERT_EQ(run("debug hmi 59"), "");
  // Sub-opcode 3 leaves two rows; opcode 58 then adds one more, which the second count of 3 shows.
  EXPECT_TRUE(has("Result: row count=2\n")) << g_out;
  EXPECT_EQ(values("f3v3"), (std::vector<uint64_t>{331, 332}));
  ASSERT_EQ(run("debug hmi 58"), "");
  ASSERT_EQ(run("debug hmi 59"), "");
  EXPECT_TRUE(has("Result: row count=3\n")) << g_out;

  ASSERT_EQ(run("debug hmi 57 5"), "");
  rt::Made m(repo);
  // After sub-opcode 5 the relation can no longer be opened; open returns the error text, ""
  // meaning success.
  EXPECT_NE(m.open("HMITEST3", DBGRMMD_READ), "");

  ASSERT_EQ(run("debug hmi 57 10"), "");
  ASSERT_EQ(run("debug hmi 9 hmitest4"), "");
  EXPECT_TRUE(has("Result: row count=3\n")) << g_out;
  ASSERT_EQ(run("debug hmi 18 hmitest4"), "");
  // The three rows share one id, so f4 is what tells them apart.
  EXPECT_EQ(values("id"), (std::vector<uint64_t>{1, 1, 1}));
  EXPECT_EQ(values("f4"), (std::vector<uint64_t>{401, 402, 403}));
}

TEST_F(Hmi, OneRelationCreatedAndDestroyed) {
  ASSERT_EQ(run("debug hmi 62 dbgridr1"), "");
  rt::Made m(repo);
  EXPECT_NE(m.open("DBGRIDR1", DBGRMMD_READ), "");
  ASSERT_EQ(run("debug hmi 61 dbgridr1"), "");
  // Creating a relation that already exists is accepted, and it is still empty afterwards.
  EXPECT_EQ(run("debug hmi 61 dbgridr1"), "");
  EXPECT_TRUE(r1_rows().empty());
  // A missing relation is done; an unknown name only says so.
  ASSERT_EQ(run("debug hmi 62 dbgridr1"), "");
  ASSERT_EQ(run("debug hmi 62 dbgridr1"), "");
  ASSERT_EQ(run("debug hmi 62 nosuch"), "");
  EXPECT_TRUE(has("  **Error**: Invalid relation name [nosuch]\n"));
  EXPECT_TRUE(ends_ok());
}

TEST_F(Hmi, SequenceSetNeedsItsWords) {
  ASSERT_EQ(run("debug hmi 70 dbgridr1"), "");
  // The count includes the opcode word: "70" and "dbgridr1" make 2, and the value word is the
  // missing one.
  EXPECT_TRUE(has("*** Error: missing parameters, count=2\n")) << g_out;
  fresh_r1();
  ASSERT_EQ(run("debug hmi 70 dbgridr1 500"), "");
  uint64_t last = 0;
  ASSERT_EQ(dbgrid_init_seed(ctx(), kR1, &last, 0), 1);
  EXPECT_EQ(last, 500u);
  // The value set is the last one handed out: the next row takes 501.
  ASSERT_EQ(run("debug hmi 24"), "");
  EXPECT_EQ(r1_rows().at(0).id, 501u);
}

TEST_F(Hmi, UnregisteredRelation) {
  ASSERT_EQ(run("debug hmi 90"), "");
  EXPECT_TRUE(has("[DBGRID_DBOPC_CREATE_UNREGRLTN(90)]\n"));
  ASSERT_EQ(run("debug hmi 18 unreg_1"), "");
  EXPECT_TRUE(has("Result: row count=0\n")) << g_out;
  // Creation here is strict, unlike opcode 61, which accepts an existing relation. Opcode 91 drops
  // it, and the dump that worked before then fails.
  EXPECT_NE(run("debug hmi 90"), "");     // exists already
  ASSERT_EQ(run("debug hmi 91"), "");
  EXPECT_NE(run("debug hmi 18 unreg_1"), "");
}

TEST_F(Hmi, ExternalRelationFetchCallback) {
  struct Case {
    uint16_t op;
    uint32_t eod;
  };
  // Allocate, start and close leave the end-of-data word alone.
  const Case cases[] = {{0, 1}, {1, 7}, {2, 7}, {4, 7}, {8, 1}, {6, 7}};
  for (const Case &c : cases) {
    // 7 is a value the callback does not write, so an untouched word can be told from one set to
    // 1.
    uint32_t eod = 7;
    dbgridr2fcb_fetchcb(ctx(), nullptr, nullptr, nullptr, nullptr, &eod, c.op, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(eod, c.eod) << c.op;
  }
  EXPECT_EQ(dbgriprit[11].fcb, &dbgridr2fcb_fetchcb);
  // The callback writes to the process's standard output, not to g_out, so its line has to be
  // captured separately.
  testing::internal::CaptureStdout();
  std::string err = run("debug hmi 42");
  // Capturing ends before the first assertion, since an early return would leave standard output
  // redirected.
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(err, "");
  EXPECT_EQ(out, "  invoked fetchcb, EOF=1\n");
  EXPECT_TRUE(has("*** Relation [DBGRIDR2] is EXTERNAL\n")) << g_out;
  EXPECT_GT(count("is EXTERNAL\n"), 1u);
}

// ---------------------------------------------------------------------------
// Queries and iterators.

class HmiInc : public Hmi {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because it provides the context used by the calls below.
    Hmi::SetUp();
    ASSERT_EQ(itt::create_cat(ctx(), itt::kInc), "");
    // Tests of this class count on exactly the ids 1 to 6, stored in ascending order.
    for (uint64_t id = 1; id <= 6; ++id) ASSERT_EQ(itt::insert(ctx(), itt::Inc(id, 1)), "");
  }
};

TEST_F(HmiInc, QueryRestartOnOneContext) {
  ASSERT_EQ(run("debug hmi 39 1"), "");
  EXPECT_TRUE(has("**Expected IncID: between [1,2]\n"));
  EXPECT_TRUE(has("**Expected IncID: between [3,4]\n"));
  EXPECT_TRUE(has("**Expected IncID: ID > [4]\n"));
  // Three queries run one after another on a restarted context: ids 1 and 2 descending, 3 and 4
  // descending, then above 4 ascending. A predicate or sort order left over from the query before
  // would change this list.
  EXPECT_EQ(values("incident_id"), (std::vector<uint64_t>{2, 1, 4, 3, 5, 6})) << g_out;
  EXPECT_TRUE(ends_ok());
}

TEST_F(HmiInc, IteratorContextChecks) {
  ASSERT_EQ(run("debug hmi 63"), "");
  EXPECT_EQ(values("incident_id").size(), 6u);
  EXPECT_TRUE(has("Result: row count=6\n"));

  std::string err = run("debug hmi 63 1");
  EXPECT_NE(err.find("dbgripitcx: forgot clr_itcx"), std::string::npos) << err;
  // Variant 1 is refused before the first fetch, so no record is printed; variant 2 below fails on
  // the second fetch, after one record.
  EXPECT_FALSE(has("Record ")) << g_out;
  EXPECT_TRUE(has(kFailed));

  err = run("debug hmi 63 2");
  EXPECT_NE(err.find("dbgripriter_1: stp changed"), std::string::npos) << err;
  EXPECT_EQ(values("incident_id").size(), 1u);
}

TEST_F(HmiInc, ScansCountsAndViews) {
  ASSERT_EQ(run("debug hmi 15 incident _orby des incident_id"), "");
  EXPECT_EQ(values("incident_id"), (std::vector<uint64_t>{6, 5, 4, 3, 2, 1}));
  EXPECT_TRUE(has("Result: row count=6\n"));
  ASSERT_EQ(run("debug hmi 15 incident _pred 'incident_id > :1' _bind 1 4"), "");
  EXPECT_EQ(values("incident_id"), (std::vector<uint64_t>{5, 6}));
  // An unknown name is still handed to the iterator, which refuses it.
  EXPECT_NE(run("debug hmi 15 nosuch"), "");
  EXPECT_TRUE(has("  **Error**: Invalid relation name [nosuch]\n"));

  ASSERT_EQ(run("debug hmi 7 _pred 'incident_id < :1' _bind 1 3"), "");
  EXPECT_TRUE(has("Result: row count=2\n")) << g_out;
  ASSERT_EQ(run("debug hmi 53 4"), "");
  EXPECT_EQ(values("incident_id"), (std::vector<uint64_t>{4}));
  // The same lookup again must give the same single row, so nothing left by the first run may
  // influence it.
  ASSERT_EQ(run("debug hmi 53 4"), "");
  EXPECT_EQ(values("incident_id"), (std::vector<uint64_t>{4}));

  ASSERT_EQ(run("debug hmi 92"), "");
  // Both fields are printed for each of the six rows.
  EXPECT_EQ(values("incident_id").size(), 6u) << g_out;
  EXPECT_EQ(values("problem_id").size(), 6u);
  EXPECT_TRUE(has("Result: row count=6\n"));
}

TEST_F(HmiInc, CallbackIterator) {
  ASSERT_EQ(run("debug hmi 22 incident 'incident_id > 4'"), "");
  EXPECT_EQ(count("[Test_RltnIter_wcbf]: start\n"), 1u) << g_out;
  EXPECT_EQ(values("incident_id"), (std::vector<uint64_t>{5, 6}));
  EXPECT_TRUE(has("Result: row count=2\n===========================\n[Test_RltnIter_wcbf]: end \n")) << g_out;
  ASSERT_EQ(run("debug hmi 22 incident 'incident_id > 40'"), "");
  // The start line belongs to the first row delivered, so an empty result has none, while the
  // count and the end line still appear.
  EXPECT_FALSE(has("start"));
  EXPECT_TRUE(has("Result: row count=0\n===========================\n[Test_RltnIter_wcbf]: end \n")) << g_out;
}

TEST_F(HmiInc, PushDownPredicatesAndRepair) {
  ASSERT_EQ(run("debug hmi 66"), "");
  EXPECT_TRUE(has("[DBGRID_DBOPC_PUSHDOWN_PRED]\n"));
  EXPECT_TRUE(has("Result: row count=")) << g_out;
  // The repair creation keeps the stored rows: the raw-scan dump behind it
  // lists all six, and readers after it see them.
  auto before = itt::rows(ctx());
  ASSERT_EQ(before.size(), 6u);
  ASSERT_EQ(run("debug hmi 77"), "") << g_out;
  EXPECT_TRUE(has("[DBGRID_DBOPC_CREATE_FOR_REPAIR]\n")) << g_out;
  EXPECT_EQ(values("incident_id"), (std::vector<uint64_t>{1, 2, 3, 4, 5, 6})) << g_out;
  EXPECT_EQ(itt::rows(ctx()), before);
  EXPECT_EQ(run("debug hmi 77 nosuch"), "48321(nosuch)");
  EXPECT_TRUE(has(kFailed));
}

TEST_F(HmiInc, ProjectionAndPlans) {
  ASSERT_EQ(run("debug hmi 26"), "");
  // Four queries report a count, yet INCIDENT_ID is printed for six rows in total, so the row
  // fields come from one listing only. STATUS is not among the projected fields and must not
  // appear.
  EXPECT_EQ(count("Result: row count="), 4u) << g_out;
  EXPECT_EQ(values("incident_id").size(), 6u);
  EXPECT_EQ(count("   ERROR_NUMBER = "), 6u);
  EXPECT_EQ(count("   STATUS = "), 0u);
  ASSERT_EQ(run("debug hmi 67"), "");
  // A missing relation name is only reported; the statement itself returns without an error.
  EXPECT_TRUE(has("\n**Error**: relation name must be specified\n \n"));
  ASSERT_EQ(run("debug hmi 67 incident"), "");
  EXPECT_TRUE(ends_ok());
}

TEST_F(Hmi, CatalogueWalks) {
  ASSERT_EQ(run("debug hmi 94"), "");
  EXPECT_TRUE(has("All names legal\n")) << g_out;
  ASSERT_EQ(run("debug hmi 93"), "");
  EXPECT_TRUE(ends_ok()) << g_out;
  ASSERT_EQ(run("debug hmi 83"), "");
  EXPECT_TRUE(has("X$DIAG_INCIDENT\n"));
  // The test relations are in the catalogue table but must not be offered as X$ names.
  EXPECT_FALSE(has("X$DIAG_DBGRIDR1"));
  EXPECT_FALSE(has("X$DIAG_HMITEST"));
}

TEST_F(Hmi, SingleCallOpcodes) {
  struct Case {
    const char *text;
    const char *shows;
  };
  // Only a telling line and the success ending are checked. The cases share one repository and run
  // in this order, so the queries find the schema that opcode 2 creates first.
  const Case cases[] = {
      {"debug hmi 2", "[Create Schema]\n"},
      {"debug hmi 4", "[Select * from INCIDENT]\n"},
      {"debug hmi 6", "[Dump DBGRIP-CTS data seen by dbgript]\n"},
      {"debug hmi 8", "[No-op: no test action assigned]\n"},
      {"debug hmi 10", "[Select * from PROBLEM]\n"},
      {"debug hmi 12", "[Select Count(*) from INCCKEY]\n"},
      {"debug hmi 13", "[Select * from INCCKEY]\n"},
      {"debug hmi 16", "[DUMP_UNREGISTERED_INCIDENT]\n"},
      {"debug hmi 17", "[DUMP_UNREGISTERED_PROBLEM]\n"},
      {"debug hmi 37", "[DBGRID_DBOPC_AUTOCREATE]\n"},
      {"debug hmi 45", "   Cdump path = ["},
      {"debug hmi 52", "  CachRel_count = 100\n"},
      {"debug hmi 84", " \nSum = "},
      {"debug hmi 50", "[DBGRID_DBOPC_DBGRUPSUT_DUMP]\n"},
      {"debug hmi 65", "[DBGRID_DBOPC_DUMP_MD_FOR_VERCHK]\n"},
      {"debug hmi 68", "[DBGRID_DBOPC_VERIFY_RELATION_MD]\n"},
      {"debug hmi 73", "[DBGRID_DBOPC_DUMP_PORTABLE_STAGING_MD]\n"},
      {"debug hmi 79", "[DBGRID_DBOPC_REFRESH_HVDID (79)]\n"},
      {"debug hmi 72", "[DBGRID_DBOPC_MIGRATE_SCHEMA]\n"},
      {"debug hmi 60", "[DBGRID_DBOPC_SKIP_ON_ERR]\n"},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(run(c.text), "") << c.text;
    EXPECT_TRUE(has(c.shows)) << c.text << "\n" << g_out;
    EXPECT_TRUE(ends_ok()) << c.text;
  }
}

TEST_F(Hmi, DropSchemaEmptiesTheRepository) {
  ASSERT_EQ(itt::create_cat(ctx(), itt::kInc), "");
  ASSERT_EQ(itt::insert(ctx(), itt::Inc(7, 1)), "");
  ASSERT_EQ(run("debug hmi 1"), "");
  EXPECT_TRUE(ends_ok()) << g_out;
  ASSERT_EQ(run("debug hmi 2"), "");
  // The relation is back after opcode 2, but the incident stored above is gone, so the drop
  // removed data and not just definitions.
  ASSERT_EQ(run("debug hmi 4"), "");
  EXPECT_TRUE(has("Result: row count=0\n")) << g_out;
}

// A batch's file writes are counted through the OS layer's seam; a child
// is killed at a chosen one.
int g_batch_writes = 0, g_kill_write = 0;
int batch_write(int, size_t *, uint64_t) {
  // SIGKILL cannot be caught, so the process ends right at the hook without any clean-up.
  // Returning 0 lets the write go ahead, as the successful dry run shows.
  if (++g_batch_writes == g_kill_write) raise(SIGKILL);
  return 0;
}
const sskgfr_faults kBatchFaults = {batch_write, nullptr, nullptr, nullptr};

// A child killed at any write of the batch leaves DBGRIDR1 readable, with
// whole rows of the batch and none twice, and the next batch completes it.
TEST_F(Hmi, InsertBatchSurvivesKill) {
  const uint64_t f1n[6] = {11, 11, 21, 31, 11, 21};
  fresh_r1();
  // Dry run with no kill, just to learn how many writes one batch makes.
  g_batch_writes = 0;
  g_kill_write = 0;
  const sskgfr_faults *old = sskgfr_set_faults(&kBatchFaults);
  std::string err = run("debug hmi 34");
  // The previous hooks return before the assertion, so a failure cannot leave the counter
  // installed for later tests.
  sskgfr_set_faults(old);
  ASSERT_EQ(err, "");
  const int writes = g_batch_writes;
  ASSERT_GE(writes, 2);
  std::vector<int> points;
  // Up to 18 writes, each one is a kill point. Beyond that, 18 points are spread evenly from the
  // first to the last: with 35 writes, i = 2 gives 1 + 34 * 1 / 17 = 3 and i = 18 gives 35.
  for (int i = 1; i <= std::min(writes, 18); ++i) points.push_back(writes <= 18 ? i : 1 + (writes - 1) * (i - 1) / 17);
  int landed = 0;
  for (int at : points) {
    // Done in the parent before the hook is installed, so the writes of the creation do not shift
    // the kill point.
    fresh_r1();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child inherits the parent's counter, so it has to restart at 0 to number the writes as
      // the dry run did.
      g_batch_writes = 0;
      g_kill_write = at;
      sskgfr_set_faults(&kBatchFaults);
      dbgvgstmt st{};
      dbgvgsi_stmt_init(ctx(), &st);
      dbgvgp_parse(ctx(), &st, "debug hmi 34", nullptr);
      dbgc_protect(ctx(), [&] { dbgrid_debug_event_driver(ctx(), &st); });
      // Reached only if the kill did not happen. _exit skips destructors, exit handlers and stdio
      // flushing, which belong to the parent; returning instead would run the remaining tests a
      // second time in the child.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child that finished normally does not count; the check at the end then reports that a kill
    // point lay outside the batch.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++landed;
    std::set<uint64_t> ids;
    for (const R1 &r : r1_rows()) {
      // Any subset of the batch may have survived, even none, but a row that is there must have an
      // id of the batch and its proper f1n.
      ASSERT_TRUE(r.id >= 1 && r.id <= 6) << at << ": row " << r.id;
      EXPECT_TRUE(ids.insert(r.id).second) << at << ": row " << r.id << " twice";
      EXPECT_EQ(r.f1n, f1n[r.id - 1]) << at << ": row " << r.id;
    }
    // The insert-if-absent batch adds only the ids that are missing. It has to work in the
    // parent's context, although another process died writing to the same relation.
    ASSERT_EQ(run("debug hmi 34"), "") << at;
    std::vector<R1> rows = r1_rows();
    ASSERT_EQ(rows.size(), 6u) << at;
    // The ids must also come back as 1 to 6 in scan order, so the rows added now follow the ones
    // that survived.
    for (size_t k = 0; k < rows.size(); ++k) EXPECT_EQ(rows[k].id, k + 1) << at;
  }
  EXPECT_EQ(landed, int(points.size())) << "each kill lands inside the batch";
}

}  // namespace

namespace {

// The stored hmitest4 of each older declaration, migrated to the current
// one: shorter texts and missing fields or keys are taken on, the rest
// refused.
TEST_F(Hmi, MigrationOfVersionedDeclarations) {
  struct Case {
    int sub;
    bool accepted;
  };
  const Case cases[] = {{11, true}, {12, true}, {21, false}, {22, false}, {23, false},
                        {24, false}, {25, false}, {26, false}, {27, false}};
  for (const Case &c : cases) {
    // Every older declaration takes the sample rows; the longer f2 keeps its
    // length slot where the current declaration has it.
    std::string setup = run("debug hmi 57 " + std::to_string(c.sub));
    ASSERT_EQ(setup, "") << c.sub;
    std::string err = run("debug hmi 71 hmitest4 1");
    EXPECT_EQ(err.empty(), c.accepted) << c.sub << ": " << err;
    if (c.accepted) {
      ASSERT_EQ(run("debug hmi 18 hmitest4"), "");
      // An accepted migration must keep the stored values, not only the definition.
      EXPECT_EQ(values("f3"), (std::vector<uint64_t>{301, 302, 303})) << c.sub;
    }
  }
}

}  // namespace

namespace {

// The catalogue's test relations, rows 10 to 25: names, flags, versions,
// object ids, field counts, record sizes, keys and surrogates.
TEST(HmiCatalogue, TestRelationRows) {
  struct Row {
    uint32_t rid;
    const char *name;
    uint32_t flag, ver, cmpv, objid;
    uint16_t fcnt, recsz;
    std::vector<std::string> keys;
  };
  // Several rows share a name. Of those, only rows 12 and 16 have bit 0x10 set in the flag, and
  // these are the ones the name lookup at the end returns.
  const Row rows[] = {
      {10, "DBGRIDR1", 0x8C10, 2, 2, 1004, 8, 104, {"dbgridr1_key1", "dbgridr1_key2"}},
      {11, "DBGRIDR2", 0x8811, 2, 2, 1005, 3, 20, {}},
      {12, "hmitest3", 0x8C10, 3, 2, 1006, 3, 48, {"dbgridr3_key1"}},
      {13, "hmitest3", 0x8C00, 1, 1, 1007, 1, 48, {}},
      {14, "hmitest3", 0x8C00, 2, 1, 1008, 2, 48, {}},
      {15, "hmitest3", 0x8C00, 4, 2, 1009, 4, 48, {"dbgridr3_key1"}},
      {16, "hmitest4", 0x8C10, 4, 2, 9999, 5, 80, {"dbgridr4_key1", "dbgridr4_key2"}},
      {17, "hmitest4", 0x8C00, 2, 2, 9999, 3, 80, {"dbgridr4_key1"}},
      {18, "hmitest4", 0x8C00, 2, 2, 9999, 3, 80, {}},
      {19, "hmitest4", 0x8C00, 2, 2, 9999, 2, 80, {}},
      {20, "hmitest4", 0x8C00, 2, 2, 9999, 2, 80, {}},
      {21, "hmitest4", 0x8C00, 2, 2, 9999, 2, 80, {}},
      {22, "hmitest4", 0x8C00, 2, 2, 9999, 2, 80, {}},
      {23, "hmitest4", 0x8C00, 2, 2, 9999, 3, 80, {"dbgridr4_key1"}},
      {24, "hmitest4", 0x8C00, 5, 5, 9999, 3, 80, {}},
      {25, "hmitest4", 0x8C00, 2, 2, 9999, 1, 80, {}},
  };
  for (const Row &r : rows) {
    const dbgripri &ri = dbgriprit[r.rid];
    EXPECT_EQ(ri.rid, r.rid);
    EXPECT_STREQ(ri.rname, r.name) << r.rid;
    EXPECT_EQ(ri.flag, r.flag) << r.rid;
    EXPECT_EQ(ri.ver, r.ver) << r.rid;
    EXPECT_EQ(ri.cmpv, r.cmpv) << r.rid;
    EXPECT_EQ(ri.objid, r.objid) << r.rid;
    EXPECT_EQ(ri.est, 0u) << r.rid;
    EXPECT_EQ(ri.fcnt, r.fcnt) << r.rid;
    uint16_t n = 0;
    // The field list ends with a marker entry, so the count is taken independently and then
    // compared with fcnt; a missing field or a wrong fcnt shows up there.
    for (const dbgripfi *f = ri.fifp; f->fid != DBGRIP_ID_END; ++f, ++n) {
      EXPECT_EQ(f->recsz, r.recsz) << r.rid << " " << f->fname;
      EXPECT_EQ(f->rid, r.rid);
      // A text field ends at or before its length slot; hmitest4's longer
      // f2 (rid 20) keeps the current declaration's slot.
      if (f->loff != DBGRIP_NOSLOT && r.rid != 20) {
        // The text may touch its length slot but not run into it; otherwise a full-length text
        // would overwrite its own length.
        EXPECT_LE(f->foff + f->size, f->loff) << r.rid << " " << f->fname;
      }
    }
    EXPECT_EQ(n, r.fcnt) << r.rid;
    std::vector<std::string> keys;
    // A relation without keys may have a null list, so the pointer is tested before the marker.
    for (const dbgripki *k = ri.kifp; k && k->kid != DBGRIP_ID_END; ++k) keys.push_back(k->kname);
    EXPECT_EQ(keys, r.keys) << r.rid;
    // Only DBGRIDR2 is external.
    EXPECT_EQ(ri.fcb != nullptr, r.rid == 11) << r.rid;
  }
  // The user surrogates of DBGRIDR1: -2 for f3n, the engine's zero time
  // for f6tm; f2n and f5tm take their type's standard one.
  const dbgripfi *f = dbgriprit[10].fifp;
  // Fields are addressed by position: 3 is f2n, 4 is f3n, 6 is f5tm and 7 is f6tm. Adding or
  // moving a field in DBGRIDR1 shifts these indices.
  ASSERT_NE(f[4].surr, nullptr);
  uint32_t s3;
  memcpy(&s3, f[4].surr, 4);
  EXPECT_EQ(s3, 0xFFFFFFFEu);
  ASSERT_NE(f[7].surr, nullptr);
  EXPECT_EQ(memcmp(f[7].surr, surr_tim_dbgrmmd, 20), 0);
  EXPECT_EQ(f[3].flg, DBGRIP_FF_STDSURR);
  EXPECT_EQ(f[6].flg, DBGRIP_FF_STDSURR);
  for (int i : {0, 1, 2, 5}) EXPECT_EQ(f[i].flg, DBGRIP_FF_NOTNULL) << i;
  // The name lookup finds the current declaration of each name.
  dbgc *ctx = nullptr;
  EXPECT_EQ(dbgripgri_get_rid(ctx, "hmitest3"), 12u);
  EXPECT_EQ(dbgripgri_get_rid(ctx, "HMITEST4"), 16u);
}

}  // namespace
