// Catalogue checks and dumps: verification and its checks on faulty
// entries, the listings, relation and row dumps with their value printers,
// the SQL view scripts (where they go, what they hold, links refused), the
// staging metadata dumps and the purge-service table dump.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diag/home/dbgrfs.h"
#include "diag/repository/catalog/dbgripdmp.h"
#include "diag/repository/catalog/dbgripsn.h"
#include "diag/repository/upkeep/dbgrup.h"
#include "osd/skgo.h"
#include "repository/dbgrip_it_env.h"
#include "support/printcap.h"

namespace {

// Both output channels into one text, in the order they were used; the
// typed channel's lines are also kept apart.
std::string g_out, g_typed;

constexpr auto line_capture = qt::print_into<&g_out, int, kgsmp>;

// Formats one call of the typed channel and adds it to both texts: g_out keeps the order between
// the two channels, g_typed shows which channel a line took.
int typed_capture(kgsmp *, const char *fmt, int32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  std::string text;
  int n = qt::typed_vappend(text, fmt, count, ap);
  va_end(ap);
  g_out += text;
  g_typed += text;
  return n;
}

// Counts occurrences that do not overlap, since the search goes on behind each hit. The text
// looked for must not be empty, or the position would never move on.
size_t count_of(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + what.size())) ++n;
  return n;
}

// The text's head and tail of the size of what is expected there.
std::string head(const std::string &s, const std::string &want) { return s.substr(0, want.size()); }
// A text shorter than expected comes back whole. The comparison then fails with a readable
// difference, where the subtraction would have wrapped round.
std::string tail(const std::string &s, const std::string &want) {
  return s.size() < want.size() ? s : s.substr(s.size() - want.size());
}

// The separator line goes through the line output only, so it vanishes from a dump when printf_out
// is null.
const std::string kStars = "********************************************\n";

class CatDump : public ::testing::Test {
 protected:
  // The repo is already open when the callbacks are swapped, so its own start-up is not captured.
  // Clearing the texts drops what an earlier test left in the globals.
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    saved_ = ctx()->printf_out;
    saved_typed_ = ctx()->typed_out;
    ctx()->printf_out = line_capture;
    ctx()->typed_out = typed_capture;
    g_out.clear();
    g_typed.clear();
  }
  // Runs before the repo member is destroyed, so closing the home finds its own callbacks in place
  // again.
  void TearDown() override {
    ctx()->printf_out = saved_;
    ctx()->typed_out = saved_typed_;
  }
  dbgc *ctx() { return repo.ctx(); }
  // Returns what was printed since the last call and empties both texts. A test that needs g_typed
  // has to read it before calling this.
  std::string take() {
    std::string s = g_out;
    g_out.clear();
    g_typed.clear();
    return s;
  }
  std::string trace_dir() { return repo.home() + "/trace"; }

  rt::Repo repo;
  dbgc_printf_fn saved_ = nullptr;
  dbgc_typed_fn saved_typed_ = nullptr;
};

// ---------------------------------------------------------------------------
// Verification.

TEST_F(CatDump, RelationAndRowSourceChecksReportEachBadField) {
  static const dbgripfi good = {5, 0, "a", 0, DBGRM_T_UB4, 8, 4, 0, DBGRIP_NOSLOT, nullptr, 4,
                                0xFFFF, DBGRIP_GUROID_NONE, 0, 0, nullptr, 0};
  // Three fields differ in one respect each: the first is right, the second has a foreign relation
  // id, the third names a row source. The zeroed fourth entry ends the list.
  dbgripfi fields[4] = {good, good, good, {}};
  fields[1].fname = "b";
  fields[1].rid = 6;                     // belongs to another relation
  fields[2].fname = "c";
  fields[2].guroid = 42;                 // names a row-source object
  fields[2].broid = 1;
  dbgriprsob rs[2] = {};
  rs[0].idx = 0;
  rs[0].objid = 41;
  // The index 0xFFFF ends the list of row sources, leaving one real entry with object 41.
  rs[1].idx = 0xFFFF;
  dbgripri ri = {};
  ri.rid = 5;
  ri.rname = "faulty";
  ri.fifp = fields;
  ri.rsobp = rs;

  uint32_t errors = 0;
  // Only field b is reported here; the missing row source of c is left to the view check. The
  // counter is added to and never reset, which is why it reads 1 here and 2 after the next check.
  dbgripcorm_check_one_regrltn_md(ctx(), &ri, &errors);
  EXPECT_EQ(errors, 1u);
  EXPECT_EQ(take(), "*** failed: relation=[faulty], rltn_rid=5, field=[b], field_rid=6 \n");

  // The object 42 is not among the row sources; with 42 there it is found.
  dbgripcovm_check_one_view_md(ctx(), &ri, &errors);
  EXPECT_EQ(errors, 2u);
  EXPECT_EQ(take(), "*** RS object not found: view=[faulty], field=[c], broid=1, guroid=42 \n");
  // Now the object that c names is in the list, so the same check prints nothing and the count
  // stays at 2.
  rs[0].objid = 42;
  dbgripcovm_check_one_view_md(ctx(), &ri, &errors);
  EXPECT_EQ(errors, 2u);
  EXPECT_EQ(take(), "");

  // A view's fields are not checked against its relation id.
  ri.flag = DBGRIP_F_VIEW;
  // Field b still has relation id 6, but with the view flag set the mismatch is accepted.
  dbgripcorm_check_one_regrltn_md(ctx(), &ri, &errors);
  EXPECT_EQ(errors, 2u);
  EXPECT_EQ(take(), "");
}

TEST_F(CatDump, VerificationPrintsItsSectionsAndSummary) {
  int err = dbgc_protect(ctx(), [&] { dbgripvrmd_verify_relation_md(ctx()); });
  std::string out = take();
  std::string raised = err ? repo.take_errors() : "";
  const std::string begin =
      kStars + "Start checking Relation metadata: \n \n" + kStars + "Start checking View metadata: \n";
  // Must be fatal: the substr at the end cuts off begin.size() bytes and would throw on a shorter
  // text.
  ASSERT_EQ(head(out, begin), begin);
  // No catalogue field belongs to another relation or names a row source.
  EXPECT_EQ(out.find("*** failed"), std::string::npos);
  EXPECT_EQ(out.find("*** RS object not found"), std::string::npos);
  // Every view describes. The declared buffers of the two decode columns
  // are wider than decode's result (one more than its longest result
  // text): warnings, counted, and nothing else.
  EXPECT_EQ(err, 0) << raised;
  // The brace after the view name is part of the printed line. Each line is only a warning, for
  // example 16 bytes needed and 32 declared, yet the three of them make up the "3 errors" of the
  // summary.
  const std::string views =
      "   **Warning: rname=[vincident}, field=[status_str], field maxsize=[16], Define bufsize=[32]\n"
      "   **Warning: rname=[diagv_incident}, field=[status_str], field maxsize=[16], Define bufsize=[32]\n"
      "   **Warning: rname=[diagv_incident}, field=[flood_control_str], field maxsize=[6], Define bufsize=[10]\n"
      " \n### Summary: 3 errors found\n" +
      kStars;
  EXPECT_EQ(out.substr(begin.size()), views) << out;
}

TEST_F(CatDump, DeclaredViewSizesAgainstTheParsedView) {
  // vshowcatview as declared, then with one size too small and one too
  // large: an error and a warning, both counted.
  const dbgripri &cat = dbgriprit[64];
  uint32_t errors = 0;
  int rc = dbgripcvad_chkview_alias_n_def(ctx(), &cat, &errors);
  ASSERT_EQ(rc, 1) << repo.take_errors();
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(take(), "");

  dbgripfi fields[5];
  // The sizes are changed in a local copy, so the catalogue entry stays as declared for the other
  // tests.
  memcpy(fields, cat.fifp, sizeof fields);
  // The parsed view needs 4 bytes here, so a declared 8 is merely too wide and gives a warning.
  // The next field needs 65 and gets 60, which could not hold the longest value and is reported as
  // an error.
  fields[0].size = 8;
  fields[1].size = 60;
  dbgripri ri = cat;
  ri.fifp = fields;
  EXPECT_EQ(dbgripcvad_chkview_alias_n_def(ctx(), &ri, &errors), 1) << repo.take_errors();
  // The error and the warning count alike, on top of the 0 left by the first call.
  EXPECT_EQ(errors, 2u);
  std::string out = take();
  EXPECT_NE(out.find("   **Warning: rname=[vshowcatview}, field=["), std::string::npos) << out;
  EXPECT_NE(out.find("], field maxsize=[4], Define bufsize=[8]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("###Error: rname=[vshowcatview}, field=["), std::string::npos) << out;
  EXPECT_NE(out.find("], field maxsize=[65], Define bufsize=[60]\n"), std::string::npos) << out;
}

TEST_F(CatDump, VerificationWithoutLineOutputKeepsItsPrintedLines) {
  // The print callback alone: the summary still comes, the stars do not.
  ctx()->printf_out = nullptr;
  dbgc_protect(ctx(), [&] { dbgripvrmd_verify_relation_md(ctx()); });
  repo.take_errors();
  std::string out = take();
  // The separators used the missing line output, while the headings and the summary came through
  // the other channel.
  EXPECT_EQ(out.find(kStars), std::string::npos);
  const std::string start = "Start checking Relation metadata: \n";
  EXPECT_EQ(head(out, start), start);
  EXPECT_NE(out.find("Summary"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Listings and the metadata dump.

TEST_F(CatDump, RecordSizeListingAndDeclarations) {
  dbgript_check_sty_maxsize(ctx());
  std::string out = take();
  const std::string begin = kStars + "Begin dbgript_check_sty_maxsize: check against MAX=4814\n";
  EXPECT_EQ(head(out, begin), begin);
  // Relation fields with their record size, then declared view fields
  // under relation id 65535.
  EXPECT_NE(out.find("rid=49, fname=weight_factor, size=72\n"), std::string::npos);
  // Declared view fields have no relation of their own and are listed under 65535. The position is
  // kept to show that they come after the relation fields.
  size_t decl = out.find("rid=65535, fname=incident_id, size=24112\n");
  ASSERT_NE(decl, std::string::npos);
  EXPECT_LT(out.find("rid=49, fname=weight_factor"), decl);
  EXPECT_NE(out.find("rid=65535, fname=relation_name, size=100\n"), std::string::npos);
  const std::string end = " \nEnd of dbgript_check_sty_maxsize\n" + kStars;
  EXPECT_EQ(tail(out, end), end);

  dbgript_dump_relation_declaration(ctx());
  out = take();
  // One line per catalogue entry. The full metadata dump further down has to show the same 100
  // definitions.
  EXPECT_EQ(count_of(out, "   rid="), 100u);
  // The line holds addresses of the field and key tables, which are known only at run time, so the
  // expected text is built from the catalogue itself.
  char want[160];
  snprintf(want, sizeof want, "   rid=49, name=INC_METER_CONFIG, ri_f=0x%lx, ri_k=0x%lx, est=0 \n",
           (unsigned long)dbgriprit[49].fifp, (unsigned long)dbgriprit[49].kifp);
  EXPECT_NE(out.find(want), std::string::npos) << out.substr(0, 400);
  const std::string dbegin = kStars + "dbgript_dump begin- DBGRIP relation declarations:\n \n";
  EXPECT_EQ(head(out, dbegin), dbegin);
  // Starts with the end of the last relation line, so nothing may come between that line and the
  // closing text.
  const std::string dend = "est=0 \n \ndbgript_dump ends\n" + kStars;
  EXPECT_EQ(tail(out, dend), dend);
}

TEST_F(CatDump, RelationInformationBriefAndFull) {
  const dbgripri &ri = dbgriprit[8];  // VIEW
  // The last argument 1 asks for the brief form. With 0 the same line goes on with the estimate,
  // the table addresses, the flags and the callback.
  dbgrip_dump_rif(ctx(), &ri, 1);
  const std::string banner =
      "\n++++++++++++++++++++++++++++\n+   RELATION Definition    +\n++++++++++++++++++++++++++++\n";
  EXPECT_EQ(take(), banner + "rname=VIEW, rid=8, ver=5, cmpv=1, fcnt=6  \n");
  dbgrip_dump_rif(ctx(), &ri, 0);
  char want[300];
  snprintf(want, sizeof want, "rname=VIEW, rid=8, ver=5, cmpv=1, fcnt=6, est=0, fifp=0x%lx, kifp=0x%lx, flag=%d, fcb=0x0 \n  \n",
           (unsigned long)ri.fifp, (unsigned long)ri.kifp, int(ri.flag));
  EXPECT_EQ(take(), banner + want);

  dbgrip_dump_fif(ctx(), &ri.fifp[2], 1);
  EXPECT_EQ(take(), "    fname=text, fid=2, flg=0, dtyp=9, size=3801\n");
  dbgrip_dump_fif(ctx(), &ri.fifp[2], 0);
  // The text starts at 76 and takes 3801 bytes, so it ends at 3877. Its length slot lies at 3878,
  // the next even offset.
  EXPECT_EQ(take(), "    fname=text, fid=2, flg=0, dtyp=9, size=3801, foff=76, loff=3878\n");

  dbgrip_dump_reg_relation_md(ctx(), 1);
  std::string out = take();
  EXPECT_EQ(count_of(out, "+   RELATION Definition    +\n"), 100u);
  EXPECT_NE(out.find("    rid=8, kid=0, kname=key_obj_id, flg=0 \n        field=[obj_id],  \n"), std::string::npos);
  const std::string end = " \nEnd of dbgrip_dump_reg_relation_md: \n" + kStars;
  EXPECT_EQ(tail(out, end), end);
}

// ---------------------------------------------------------------------------
// Relation dumps and value printers.

// INC_METER_CONFIG (rid 49): record 72, cfg_id UB4 at 0, weight_factor
// SB4 at 20, two timestamps with length slots at 44 and 68.
constexpr uint32_t kCfg = 49;

TEST_F(CatDump, RowsPrintNumbersUnsignedWideAndTimestamps) {
  // The helper answers with an error text, so an empty string means the relation was created.
  ASSERT_EQ(itt::create_cat(ctx(), kCfg), "");
  uint8_t rec[72] = {};
  uint32_t id = 7;
  // A negative value shows how signed fields are printed: -1 is widened with its sign to 64 bits
  // and written unsigned, which gives 18446744073709551615.
  int32_t weight = -1;
  uint16_t now = 0x7FFE, none = 0;
  memcpy(rec, &id, 4);
  memcpy(rec + 20, &weight, 4);
  memcpy(rec + 44, &now, 2);   // the time of the write
  memcpy(rec + 68, &none, 2);  // no value
  ASSERT_EQ(dbgrip_dmldrv(ctx(), DBGRIP_ACT_INSERT, kCfg, rec, nullptr, nullptr, nullptr), 1) << repo.take_errors();

  ASSERT_EQ(dbgrip_dump_one_relation(ctx(), kCfg, nullptr, 1), 1) << repo.take_errors();
  std::string out = take();
  // Compares positions: the first rname= in the output has to be that of this relation.
  EXPECT_EQ(out.find("rname=INC_METER_CONFIG, rid=49"), out.find("rname="));
  EXPECT_NE(out.find(".............\n[INC_METER_CONFIG] Record 1:\n   CFG_ID = 7 \n"), std::string::npos) << out;
  EXPECT_NE(out.find("   WEIGHT_FACTOR = 18446744073709551615 \n"), std::string::npos) << out;
  EXPECT_NE(out.find("   MODIFICATION_TIME = <"), std::string::npos) << out;
  EXPECT_NE(out.find("   PRODUCT_STARTUP_TIME = <NULL>\n"), std::string::npos) << out;
  const std::string result = "===========================\nResult: row count=1\n===========================\n";
  EXPECT_EQ(tail(out, result), result);
  // Numbers went through the typed print callback.
  ASSERT_EQ(dbgrip_dump_one_relation(ctx(), kCfg, "inc_meter_config", 1), 1);
  // Read before take() empties it. The second dump gave the name in lower case along with the rid
  // and was accepted.
  EXPECT_NE(g_typed.find("18446744073709551615 "), std::string::npos);
  take();

  // Without records: the definition and the count only.
  ASSERT_EQ(dbgrip_dump_one_relation(ctx(), kCfg, nullptr, 0), 1);
  out = take();
  EXPECT_EQ(out.find("Record"), std::string::npos);
  // The rows are counted even when they are not printed.
  EXPECT_NE(out.find("Result: row count=1\n"), std::string::npos);
}

TEST_F(CatDump, EmptyAndUnknownRelations) {
  ASSERT_EQ(itt::create_cat(ctx(), kCfg), "");
  ASSERT_EQ(dbgrip_dump_one_relation(ctx(), kCfg, nullptr, 1), 1) << repo.take_errors();
  std::string out = take();
  EXPECT_NE(out.find("rname=INC_METER_CONFIG"), std::string::npos);
  // A relation without rows is no error: the definition still comes, with a count of 0.
  EXPECT_NE(out.find("Result: row count=0\n"), std::string::npos);

  // An unknown relation fails before anything is printed, so no half-written definition is left in
  // the output.
  EXPECT_EQ(dbgrip_dump_one_relation(ctx(), DBGRIP_RID_END, "no_such_relation", 1), 0);
  EXPECT_NE(repo.take_errors(), "");
  EXPECT_EQ(take(), "");
}

TEST_F(CatDump, LongTextPrintsItsFirst1024BytesAndFullLength) {
  std::string text(1500, 'x');
  // Marks both sides of the cut: E at index 1023 is the last byte printed, Z at 1024 the first one
  // dropped. The length shown is still the full 1500.
  text[1023] = 'E';
  text[1024] = 'Z';
  dbgrip_dumpstr(ctx(), "p", text.data(), uint16_t(text.size()));
  EXPECT_EQ(take(), "p[" + text.substr(0, 1024) + "], len=1500 ");
  dbgrip_dumpstr(ctx(), "", "abc", 3);
  EXPECT_EQ(take(), "[abc], len=3 ");
}

TEST_F(CatDump, NumbersByType) {
  // The wanted texts show the widening. Signed 0x80000000 becomes 0xFFFFFFFF80000000, printed as
  // 18446744071562067968, while the unsigned type prints the same bits as 2147483648. A type that
  // is not a number prints a notice and does not raise.
  struct Case {
    uint32_t type;
    uint64_t bits;
    const char *want;
  } cases[] = {
      {DBGRM_T_UB8, ~0ull, "18446744073709551615 "},
      {DBGRM_T_SB8, uint64_t(-2ll), "18446744073709551614 "},
      {DBGRM_T_UB4, 0xFFFFFFFFull, "4294967295 "},
      {DBGRM_T_SB4, 0xFFFFFFFFull, "18446744073709551615 "},
      {DBGRM_T_BO_SB4, 0x80000000ull, "18446744071562067968 "},
      {DBGRM_T_BO_UB4, 0x80000000ull, "2147483648 "},
      {DBGRM_T_SEQ, 42, "42 "},
      {DBGRM_T_TEXT, 0, "***### Unsupported type=9 *** "},
  };
  for (const Case &c : cases) {
    dbgrip_dumpnum(ctx(), &c.bits, c.type);
    EXPECT_EQ(take(), c.want) << c.type;
  }
}

TEST_F(CatDump, ErrorStackAndFileReference) {
  // The raise is caught here but the error stays on the stack, which is what the dump reads. It
  // has to be taken off afterwards.
  dbgc_protect(ctx(), [&] { kgesin(ctx()->gp, dbgc_fac(ctx()), "dump_me", 1, KGE_NUM(5)); });
  dbgripdes_dump_errstack(ctx());
  std::string out = take();
  EXPECT_NE(out.find("dump_me"), std::string::npos) << out;
  EXPECT_EQ(out.back(), '\n');
  repo.take_errors();

  // A null handle prints its address line and nothing more, since there is no path, name or
  // position to read.
  dbgrip_dump_filehdl(ctx(), "x", nullptr);
  EXPECT_EQ(take(), "Dump of Filehdl x: 0x0\n");

  filehdl fh;
  memset(&fh, 0, sizeof fh);
  dbgrf_set_fileloc_namesvc0(&fh.location, DBGR_SVC_TRACE, "x.trc", nullptr);
  // The value 2^33 does not fit in 32 bits, so a position cut short on its way to the output would
  // show.
  fh.position.offset = 1ull << 33;
  dbgrip_dump_filehdl(ctx(), "p", &fh);
  char first[64];
  snprintf(first, sizeof first, "Dump of Filehdl p: 0x%lx\n", (unsigned long)&fh);
  EXPECT_EQ(take(), std::string(first) + "     Path of bfile = " + trace_dir() +
                        "\n     Name of bfile = x.trc\n     Seek position is 8589934592");
}

// ---------------------------------------------------------------------------
// SQL view scripts.

class CatScripts : public CatDump {
 protected:
  std::string create_path() { return trace_dir() + "/cathvdvw.sql"; }
  std::string drop_path() { return trace_dir() + "/drphvdvw.sql"; }
};

TEST_F(CatScripts, EveryEntryButTheTestOnesInTheHomesTraceDirectory) {
  // A stale longer file is truncated.
  { std::ofstream(create_path()) << std::string(100000, '#'); }
  ASSERT_EQ(dbgripgca_generate_cat_hvd(ctx()), 1) << repo.take_errors();
  std::string cat = qt::read_file(create_path()), drop = qt::read_file(drop_path());

  // Both scripts carry the same header, so the drop script names cathvdvw.sql as well.
  const std::string preamble =
      "Rem\nRem $Header: \n\nRem cathvdvw.sql\nRem\n";
  for (const std::string *s : {&cat, &drop}) {
    EXPECT_EQ(s->substr(0, preamble.size()), preamble);
    EXPECT_NE(s->find("Rem      cathvdvw.sql - Catalog HVD Views\nRem\nRem    DESCRIPTION\n"
                      "Rem      The hvd x$/v$ public views\nRem\nRem    NOTES\nRem\nRem    MODIFIED   (MM/DD/YY)\n"),
              std::string::npos);
    // The stale file was all '#', a character the scripts do not contain. One left over would mean
    // the old content was overwritten but not cut off.
    EXPECT_EQ(s->find('#'), std::string::npos);
  }
  // Each listed entry gives one view, one synonym and one grant, and in the other script one drop
  // of each kind, so all five counts have to agree.
  EXPECT_EQ(count_of(cat, "create or replace view"), 83u);
  EXPECT_EQ(count_of(cat, "create or replace public synonym"), 83u);
  EXPECT_EQ(count_of(cat, " to dba;\n"), 83u);
  EXPECT_EQ(count_of(drop, "drop view"), 83u);
  EXPECT_EQ(count_of(drop, "drop public synonym"), 83u);

  // The name in the views is the entry's shorter one. The check below makes sure that the long
  // relation name does not appear beside it.
  EXPECT_NE(cat.find("create or replace view \n\tv_$diag_GXK_USR_ACT_PARAM_DEF as select * from "
                     "x$diag_GXK_USR_ACT_PARAM_DEF;\ncreate or replace public synonym \n\tv$diag_GXK_USR_ACT_PARAM_DEF "
                     "for v_$diag_GXK_USR_ACT_PARAM_DEF;\ngrant select on v_$diag_GXK_USR_ACT_PARAM_DEF to dba;\n\n"),
            std::string::npos);
  EXPECT_NE(drop.find("drop view v_$diag_GXK_USR_ACT_PARAM_DEF;\ndrop public synonym v$diag_GXK_USR_ACT_PARAM_DEF;\n\n"),
            std::string::npos);
  EXPECT_EQ(cat.find("GXK_USER_ACTION_PARAMETER_DEF"), std::string::npos);
  // The test relations and DUAL are left out; views are in.
  EXPECT_EQ(cat.find("HMITEST"), std::string::npos);
  // The blank after the name keeps a longer name that merely begins with DUAL from matching.
  EXPECT_EQ(cat.find("_DUAL "), std::string::npos);
  EXPECT_NE(cat.find("v_$diag_VINCIDENT as"), std::string::npos);
  // Catalogue order: relation 0 first.
  EXPECT_LT(cat.find("v_$diag_HVD_CONTROL as"), cat.find("v_$diag_INCIDENT as"));
  // Both scripts have to be closed again by the time the call returns.
  EXPECT_EQ(dbgrfnof_num_open_files(ctx(), 0x7), 0u);
}

TEST_F(CatScripts, ALinkInTheTargetIsLeftAloneAndItsTargetKept) {
  // The link points to a file in a directory of its own, so a write that followed it would change
  // something outside the home.
  qt::TempDir other;
  const std::string victim = other.path() + "/victim";
  // The first round puts the link where the create script goes, the second where the drop script
  // goes. Both paths are cleared each time, so no script from the first round is left for the
  // second.
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which ? "drop script" : "create script");
    unlink(create_path().c_str());
    unlink(drop_path().c_str());
    { std::ofstream(victim) << "keep"; }
    const std::string link = which ? drop_path() : create_path();
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);

    EXPECT_EQ(dbgripgca_generate_cat_hvd(ctx()), 0);
    std::string err = rt::newest_error(ctx());
    EXPECT_EQ(err.substr(0, 5), "48121") << err;  // the open, over its cause
    repo.take_errors();

    EXPECT_EQ(qt::read_file(victim), "keep");
    // readlink adds no terminator. The zeroed buffer and the byte held back keep the result a
    // proper C string.
    char target[512] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(victim, target);
    struct stat st;
    if (which) {
      // The create script before it was written whole.
      ASSERT_EQ(lstat(create_path().c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(count_of(qt::read_file(create_path()), "create or replace view"), 83u);
    } else {
      // The create script comes first, so its failure ends the call before the drop script is
      // begun.
      EXPECT_NE(lstat(drop_path().c_str(), &st), 0);
    }
    EXPECT_EQ(dbgrfnof_num_open_files(ctx(), 0x7), 0u);
    unlink(link.c_str());
  }
}

int g_writes_left = 0;
// Lets a write through while the budget lasts and then answers ENOSPC. With 30 set, the 31st write
// is the first to fail, and so is every one after it.
int fail_late_write(int, size_t *) { return g_writes_left-- > 0 ? 0 : ENOSPC; }

TEST_F(CatScripts, AFailedWriteClosesTheFileAndKeepsWhatWasWritten) {
  g_writes_left = 30;
  sdbgrfu_faults hooks = {nullptr, fail_late_write};
  const sdbgrfu_faults *old = sdbgrfu_set_faults(&hooks);
  int rc = dbgripgca_generate_cat_hvd(ctx());
  // Put back before the checks, because hooks is a local variable and later writes must not meet
  // the failure.
  sdbgrfu_set_faults(old);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(rt::newest_error(ctx()), "");
  repo.take_errors();
  EXPECT_EQ(dbgrfnof_num_open_files(ctx(), 0x7), 0u);
  std::string part = qt::read_file(create_path());
  EXPECT_EQ(part.substr(0, 4), "Rem\n");
  // The budget runs out inside the header, so the file has its first lines but no view statement.
  EXPECT_EQ(count_of(part, "create or replace view"), 0u);
  struct stat st;
  // As with a refused open, a failed create script keeps the drop script from being started.
  EXPECT_NE(lstat(drop_path().c_str(), &st), 0);
}

// ---------------------------------------------------------------------------
// Staging metadata.

TEST_F(CatDump, StagingFileDeclarations) {
  dbgriptdsf_dump_staging_filedef(ctx());
  EXPECT_EQ(take(), kStars +
                        "dbgript: Staging File declarations:\n \n"
                        "Object:[OldStyle_Incident], fid=0, nmpfx=[], desc=[Old style incident definition], \n"
                        "       flg=0x1,nmsid=2, nmeid=0, lver=1, cver=1\n"
                        "Object:[Incident], fid=1, nmpfx=[inc], desc=[incident object definition], \n"
                        "       flg=0x0,nmsid=2, nmeid=0, lver=1, cver=1\n"
                        "Object:[Incident_2], fid=2, nmpfx=[inc2], desc=[incident object definition II], \n"
                        "       flg=0x0,nmsid=5, nmeid=0, lver=1, cver=1\n"
                        "Object:[Health_Monitor], fid=3, nmpfx=[hm], desc=[health monitor object definition], \n"
                        "       flg=0x0,nmsid=2, nmeid=0, lver=1, cver=1\n"
                        " \ndbgriptdsf ends\n" +
                        kStars);
}

TEST_F(CatDump, StagingSectionsAndFileNameServices) {
  dbgriptdpsf_dump_portable_staging_md(ctx());
  std::string out = take();
  EXPECT_NE(out.find("dbgrip: Staging File Metadata:\n \n"
                     "Object:[OldStyle_Incident], NamePrefix=[], fid=0, nmsid=2, nmeid=0, flg=1, lver=1, cver=1 \n \n"
                     " \n \n"
                     "Object:[Incident], NamePrefix=[inc], fid=1, nmsid=2, nmeid=0, flg=0, lver=1, cver=1 \n \n"
                     "  Section:[dbgristih], sid=0, desc=[incident header info], \n"
                     "          order=1, minocc=1, maxocc=1, flag=0\n"),
            std::string::npos)
      << out.substr(0, 2000);
  // The order is printed unsigned and the largest occurrence count signed, hence 65535 beside -1.
  EXPECT_NE(out.find("  Section:[dbgrika], sid=4, desc=[incident key array], \n"
                     "          order=65535, minocc=0, maxocc=-1, flag=0\n"),
            std::string::npos);
  EXPECT_NE(out.find(" \nEnd of Staging Files \n" + kStars + kStars + "dbgrip: Staging Section definitions:\n \n"),
            std::string::npos);
  EXPECT_NE(out.find("\n+++++++++++++++++++++++++++++++++++\n+   Staging Section Definition    +\n"
                     "+++++++++++++++++++++++++++++++++++\n"
                     "Section:[dbgriargt], sid=1, desc=[error argument type], \n"
                     "        flg=0, size="),
            std::string::npos);
  EXPECT_NE(out.find("ElmCount=16,   \n  ++++++++++++++++++++++++++++\n  +    Element Definition    +\n"),
            std::string::npos);
  // The expected text stops at "size=", so the check does not depend on how large the structure
  // is.
  EXPECT_NE(out.find("    name=[errargv_dbgricr], sid=2, eid=9, flg=0, dtyp=0, size="), std::string::npos);
  EXPECT_NE(out.find("         loff=-1, acof=-1 subsid=1\n"), std::string::npos);
  EXPECT_EQ(count_of(out, "+   Staging Section Definition    +"), 6u);

  EXPECT_NE(out.find("\n \n+++++++++++++++++++++++++++++++++++\n+   DBGRIPSNSDFT array info (count=6): \n"),
            std::string::npos);
  EXPECT_NE(out.find("name:[stage_inflight], typ=0, desc=[Staging file - inflight object],fmt=[stgx_%u_%s], "
                     "dir=[sweep] \n  \n"),
            std::string::npos);
  EXPECT_NE(out.find("name:[sweep_old_style], typ=5, desc=[Sweep file - old (non-portable) style],fmt=[sweep_%u], "
                     "dir=[sweep] \n  \n \nEnd of dbgriptdsf. \n" + kStars),
            std::string::npos);
  EXPECT_EQ(count_of(out, "name:["), 6u);
  EXPECT_EQ(tail(out, kStars), kStars);

  // Without a line output the separators go and everything else stays.
  ctx()->printf_out = nullptr;
  dbgriptdpsf_dump_portable_staging_md(ctx());
  std::string typed_only = take();
  std::string expect = out;
  // The loop condition does the search and keeps the position. Each round removes one separator,
  // and the loop ends when none is left.
  for (size_t p; (p = expect.find(kStars)) != std::string::npos;) expect.erase(p, kStars.size());
  // Comparing the whole text shows that no other line depends on the line output.
  EXPECT_EQ(typed_only, expect);

  // A null section is reported in the output and does not raise.
  dbgripdssm_dump_stsecmd(ctx(), nullptr);
  EXPECT_NE(take().find("***### invalid Secp=0lx ###\n  \n"), std::string::npos);
}

TEST_F(CatDump, AnIllFormedFileNameServiceTableRaises) {
  dbgripsnsd tab[DBGRIPSN_COUNT + 1];
  // The copy takes one element more than the count, so the entry that closes the table comes
  // along.
  memcpy(tab, dbgripsnsdft, sizeof tab);
  // An entry's typ has to equal its place in the table, as 0 and 5 do for the first and last of
  // the six. Giving the third entry 3 breaks that.
  tab[2].typ = 3;
  EXPECT_NE(dbgc_protect(ctx(), [&] { dbgripdmp::dump_fnamesvc(ctx(), tab); }), 0);
  std::string err = repo.take_errors();
  EXPECT_NE(err.find("dbgripdfns_1: dbgripsnsdft ill-formed"), std::string::npos) << err;
  std::string out = take();
  // The check is made entry by entry while printing, so the two good entries before the bad one
  // have already been written.
  EXPECT_EQ(count_of(out, "name:["), 2u);
}

// ---------------------------------------------------------------------------
// Purge-service table.

TEST_F(CatDump, PurgeServiceTable) {
  EXPECT_EQ(dbgrupsvt_dump(ctx()), 0xFFFF);
  // Copied first, because take() on the next line empties both texts.
  std::string typed = g_typed;
  std::string out = take();
  char row0[300];
  // The callback's address differs from run to run, so the line is formatted here. The doubled
  // percent sign stands for the single one in the printed file name.
  snprintf(row0, sizeof row0,
           "dbgrupsvt_dump begins:\n \n   psid=0, name=Incident Schema, adsid=3, path=[<HVD_HOME>/incident], "
           "flnm=[%%], pol=1, fat=2, flg=0, keyw=[incident], cbf=0x%lx \n",
           (unsigned long)dbgrupsvt[0].cbf);
  EXPECT_EQ(out.substr(0, strlen(row0)), row0);
  EXPECT_EQ(count_of(out, "   psid="), 9u);
  EXPECT_NE(out.find("   psid=8, name=ZRV CDMP directories, adsid=1, path=[<HVD_HOME>/trace], flnm=[cdmp_%], pol=0, "
                     "fat=2, flg=0, keyw=[zrvcdmp], cbf=0x"),
            std::string::npos);
  const std::string ends = " \ndbgrupsvt_dump ends\n";
  const std::string first = "dbgruppm: id=0, name=Incident Schema,      pathp=[<HVD_HOME>/incident], fname=[%]\n";
  // The second listing has to begin directly behind the closing line of the first, with nothing in
  // between.
  size_t end = out.find(ends);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(out.substr(end + ends.size(), first.size()), first);
  // Both listings cover the same nine services.
  EXPECT_EQ(count_of(out, "dbgruppm: id="), 9u);
  EXPECT_NE(out.find("dbgruppm: id=3, name=Alert Log,      pathp=[<HVD_HOME>/alert], fname=[log_%]\n"),
            std::string::npos);
  // The table lines are debug lines, the row lines printed.
  EXPECT_EQ(count_of(typed, "dbgruppm: id="), 9u);
  EXPECT_EQ(count_of(typed, "psid="), 0u);
}

}  // namespace
