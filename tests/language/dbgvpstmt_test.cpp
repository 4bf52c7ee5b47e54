// Statements of the command language: command ids and option bits, the
// records they fill, the errors their actions record, key=value lists and
// help topics.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diag/language/dbgve.h"
#include "diag/language/dbgvp.h"
#include "platform/nls/ldi.h"
#include "kernel/kgh.h"
#include "lang_env.h"

namespace {

// Owns one parser context from init to cleanup. The tests reuse a single Parser for many
// statements, so they also check that a record or option bit set by one statement is gone after
// the next.
struct Parser {
  dbgvpctx pc{};
  Parser() { dbgvpi_init(lt::ctx(), &pc, nullptr); }
  ~Parser() { dbgvpc_cleanup(lt::ctx(), &pc); }
  // The stack is cleared first, so what stack() reads afterwards belongs to this statement alone.
  // kge_protect turns an error raised in the parse into a nonzero result, and the handler keeps
  // the errors so that the caller can still read them. Callers often pass a temporary string that
  // is gone once the call's expression ends, so text read later through cmd() must not point into
  // it.
  int parse(const std::string &text, int mode = DBGVP_MODE_STMT) {
    lt::clearErrors();
    return kge_protect(lt::gp(), [&] { dbgvpp_parse(lt::ctx(), &pc, text.c_str(), nullptr, mode, 0); },
                       [](int) { kgekeep(lt::gp()); });
  }
  // This is a reference into the context, and the next parse fills the same record again. Pointers
  // taken from it, such as the gxk or zmw record, are therefore fetched anew after every parse
  // whose record is looked at.
  dbgvpcmd &cmd() { return pc.cmd_dbgvpctx; }
};

// Every error on the stack with its arguments, "n(a,b)" each.
std::vector<std::string> stack() {
  // Errors and their arguments are both numbered from 1. The outer loop ends at the first error
  // code of 0, the inner one when kgegep reports no argument in that place.
  std::vector<std::string> out;
  kgsmp *g = lt::gp();
  for (int n = 1; kgegec(g, n); n++) {
    std::string one = std::to_string(kgegec(g, n)) + "(";
    for (int j = 1;; j++) {
      // For an argument of type 1, t is the text and v its length, so the string is built from
      // both and needs no terminator. For other types v is the number itself. The entry
      // "48499(error_facility,11)" has one argument of each sort.
      int32_t type = 0;
      uint64_t v = 0;
      const char *t = nullptr;
      if (!kgegep(g, n, j, &type, &v, &t)) break;
      one += (j > 1 ? "," : "") + (type == 1 ? std::string(t, v) : std::to_string(v));
    }
    out.push_back(one + ")");
  }
  return out;
}
// Looks through the whole stack, because the error an action records need not be the top one once
// the parse has failed. The comparison is exact: the same code with another argument does not
// count.
bool recorded(const std::string &want) {
  for (const std::string &e : stack())
    if (e == want) return true;
  return false;
}
// Joins the stack into one line for failure messages, so that a failed check shows which errors
// the parser left.
std::string all() {
  std::string s;
  for (const std::string &e : stack()) s += e + " ";
  return s;
}

// A reference time in the context's time-stamp format.
const std::string kT = "'2020-01-01 00:00:00.000000 +00:00'";

// Every word has a blank before it, so the result can follow a keyword directly: words(3, "w") is
// " w0 w1 w2". With an empty stem the words are plain numbers, which gives the long id lists.
std::string words(int n, const char *stem) {
  std::string s;
  for (int i = 0; i < n; i++) s += std::string(" ") + stem + std::to_string(i);
  return s;
}

// Both option words are compared as whole masks, so a surplus bit fails a row just as a missing
// one does. Some bits come from the statement rather than from an option: a plain SHOW INCIDENT
// has DBGVP_O1_ORDERBY through its default order, and SHOW SECTION has the predicate and display
// bits because it builds both itself.
TEST(Statements, CommandIdsAndOptionBits) {
  struct C {
    const char *text;
    uint16_t id;
    // The two words are separate bit spaces. SET HOMEPATH marks its list of homes in opt1, while
    // SET HOMES -PATH marks its text in opt2, so code that looks for homes has to know which form
    // was used.
    uint32_t opt1, opt2;
  } cases[] = {
      {"set termout on", DBGVP_CMD_TERMOUT_ON, DBGVP_O1_VERB, 0},
      {"SET TERMOUT OFF", DBGVP_CMD_TERMOUT_OFF, DBGVP_O1_VERB, 0},
      {"set echo on", DBGVP_CMD_ECHO_ON, DBGVP_O1_VERB, 0},
      {"set autoshell off", DBGVP_CMD_AUTOSHELL_OFF, DBGVP_O1_VERB, 0},
      {"set homepath a/b c/d", DBGVP_CMD_SET_HOMES, DBGVP_O1_VERB | DBGVP_O1_HOMES, 0},
      {"set homes -path x/y", DBGVP_CMD_SET_HOMES, DBGVP_O1_VERB, DBGVP_O2_HOMETEXT},
      {"set arraysize 50", DBGVP_CMD_SET_ARRAYSIZE, DBGVP_O1_VERB, 0},
      {"exit", DBGVP_CMD_EXIT, 0, 0},
      {"quit", DBGVP_CMD_EXIT, 0, 0},
      {"spool", 26, DBGVP_O1_VERB, 0},
      {"spool off", 1, DBGVP_O1_VERB, 0},
      {"spool out.txt append", 29, DBGVP_O1_VERB | DBGVP_O1_FILES, DBGVP_O2_APPEND},
      {"run s.sql", 18, DBGVP_O1_VERB | DBGVP_O1_FILES, 0},
      {"@ s.sql", 18, DBGVP_O1_VERB | DBGVP_O1_FILES, 0},
      {"@@ s.sql", 18, DBGVP_O1_VERB | DBGVP_O1_FILES | DBGVP_O1_ATAT, 0},
      {"host 'ls'", DBGVP_CMD_HOST, DBGVP_O1_VERB | DBGVP_O1_HOST, 0},
      {"host", DBGVP_CMD_HOST, DBGVP_O1_VERB, 0},
      {"define v1 'x'", 21, DBGVP_O1_VERB | DBGVP_O1_DEFINE, 0},
      {"undefine v1", 22, DBGVP_O1_VERB | DBGVP_O1_DEFINE, 0},
      {"list define", 23, DBGVP_O1_VERB, 0},
      {"describe incident -surrogate", 12, DBGVP_O1_VERB | DBGVP_O1_OBJECT | DBGVP_O1_SURROGATE, 0},
      {"desc problem", 12, DBGVP_O1_VERB | DBGVP_O1_OBJECT, 0},
      {"drop view v", 82, DBGVP_O1_VERB | DBGVP_O1_OBJECT, 0},
      {"commit", 79, DBGVP_O1_VERB, 0},
      {"rollback", 80, DBGVP_O1_VERB, 0},
      {"begin backup", 65, 0, 0},
      {"end backup", 66, 0, 0},
      {"repair relation incident", 68, 0, 0},
      {"repair schema s", 69, 0, 0},
      {"migrate relation incident", 73, 0, 0},
      {"migrate schema", 74, 0, 0},
      {"create staging xmlschema", 70, DBGVP_O1_VERB, 0},
      {"generate cathvdvw", 72, 0, 0},
      {"view a.trc b.trc", 63, DBGVP_O1_FILES | DBGVP_O1_PLAIN, 0},
      {"view_internal w", 54, 0, 0},
      {"set column text off", 38, DBGVP_O1_VERB, 0},
      {"set event 'x trace name y'", 51, DBGVP_O1_VERB, 0},
      {"set control (a=1 b='two')", 40, DBGVP_O1_VERB | DBGVP_O1_CONTROL, 0},
      {"show tracefiles -rt -t", 7, DBGVP_O1_VERB, DBGVP_O2_RT | DBGVP_O2_TLIST},
      {"show tracemap -level 2", 8, DBGVP_O1_VERB, DBGVP_O2_LEVEL},
      {"show base", 46, DBGVP_O1_VERB, 0},
      {"show incdir 3 5", 34, DBGVP_O1_VERB | DBGVP_O1_INCLIST, 0},
      {"set base /u01/app", 45, DBGVP_O1_VERB, 0},
      {"set base -product rdbms", 45, DBGVP_O1_VERB, DBGVP_O2_PRODUCT},
      {"show base -product rdbms", 46, DBGVP_O1_VERB, DBGVP_O2_PRODUCT},
      {"show homes -base /u01", DBGVP_CMD_SHOW_HOMES, DBGVP_O1_VERB, DBGVP_O2_HOMEBASE},
      {"import f.xml -dir d", 27, DBGVP_O1_VERB | DBGVP_O1_IMPEXP, 0},
      {"export incident -dir d -file f -p 'a = 1' -overwrite", 28, DBGVP_O1_VERB | DBGVP_O1_IMPEXP, 0},
      {"query (a b) incident -p 'x = 1'", 13, DBGVP_O1_VERB | DBGVP_O1_FIELDS | DBGVP_O1_OBJECT | DBGVP_O1_PRED, 0},
      {"query problem", 13, DBGVP_O1_VERB | DBGVP_O1_OBJECT, 0},
      {"cd trace", 67, 0, 0},
      {"cd some/dir", 67, 0, 0},
      {"cd -i 12", 67, DBGVP_O1_INCLIST, 0},
      {"delete from incident where 'a = 1'", 76, DBGVP_O1_VERB | DBGVP_O1_OBJECT | DBGVP_O1_PRED, 0},
      {"update incident set status=2 flood=0 where 'id = 3'", 77,
       DBGVP_O1_VERB | DBGVP_O1_OBJECT | DBGVP_O1_KEYLIST | DBGVP_O1_PRED, 0},
      {"insert into t (a b) values ('x' 2)", 75,
       DBGVP_O1_VERB | DBGVP_O1_OBJECT | DBGVP_O1_COLUMNS | DBGVP_O1_FIELDS, 0},
      {"create or replace temporary view v (c1 c2) as select a, b from t where 'a = 1'", 81,
       DBGVP_O1_VERB | DBGVP_O1_OBJECT | DBGVP_O1_COLUMNS | DBGVP_O1_FIELDS | DBGVP_O1_PRED,
       DBGVP_O2_REPLACE | DBGVP_O2_TEMPORARY},
      {"create public view v as select a from t", 81, DBGVP_O1_VERB | DBGVP_O1_OBJECT | DBGVP_O1_FIELDS,
       DBGVP_O2_PUBLIC},
      {"merge alert (a b) -tdiff -term", 49, DBGVP_O1_VERB | DBGVP_O1_FIELDS | DBGVP_O1_TIMERANGE, DBGVP_O2_TERM},
      {"merge file f1 f2 -alert -insert_incident -i 5 1 9", 50,
       DBGVP_O1_VERB | DBGVP_O1_FILES | DBGVP_O1_TIMERANGE | DBGVP_O1_INCLIST, 0},
      {"echo 'hello'", DBGVP_CMD_ECHO, DBGVP_O1_VERB | DBGVP_O1_ECHO, 0},
      {"echo", DBGVP_CMD_ECHO, DBGVP_O1_VERB, 0},
      {"show incident -mode detail", DBGVP_CMD_SHOW_INCIDENT, DBGVP_O1_VERB, DBGVP_O2_MODE},
      {"show incidents -all -type xml", DBGVP_CMD_SHOW_INCIDENT, DBGVP_O1_VERB | DBGVP_O1_ORDERBY, DBGVP_O2_ALL},
      {"show problem -p 'a = 1' -last 5", DBGVP_CMD_SHOW_PROBLEM,
       DBGVP_O1_VERB | DBGVP_O1_PRED | DBGVP_O1_ORDERBY | DBGVP_O1_LAST, 0},
      {"show trace f1 f2 -plain -check", DBGVP_CMD_SHOW_TRACE, DBGVP_O1_VERB | DBGVP_O1_FILES | DBGVP_O1_PLAIN,
       DBGVP_O2_CHECK},
      {"show trace (a b) f1 -term -xr ../x", DBGVP_CMD_SHOW_TRACE,
       DBGVP_O1_VERB | DBGVP_O1_FIELDS | DBGVP_O1_FILES | DBGVP_O1_DISPLAY, DBGVP_O2_TERM},
      {"show tracemap (a) f1 -level 2 -xp '/dump' -term", 8,
       DBGVP_O1_VERB | DBGVP_O1_FIELDS | DBGVP_O1_FILES | DBGVP_O1_PRED, DBGVP_O2_LEVEL | DBGVP_O2_TERM},
      {"show section s1 (a) f1 f2 -plain -i 3", DBGVP_CMD_SHOW_TRACE,
       DBGVP_O1_VERB | DBGVP_O1_FIELDS | DBGVP_O1_FILES | DBGVP_O1_PLAIN | DBGVP_O1_INCLIST | DBGVP_O1_PRED |
           DBGVP_O1_DISPLAY,
       0},
      {"show catalog -homepath h1 h2", DBGVP_CMD_SHOW_CATALOG, DBGVP_O1_VERB | DBGVP_O1_HOMES, 0},
      {"show alert -file log.xml -tail 5 -f -term", DBGVP_CMD_SHOW_ALERT,
       DBGVP_O1_VERB | DBGVP_O1_OBJECT | DBGVP_O1_FIELDS | DBGVP_O1_PRED,
       DBGVP_O2_ALERTFILE | DBGVP_O2_TAIL | DBGVP_O2_FOLLOW | DBGVP_O2_TERM},
      {"show control", DBGVP_CMD_SHOW_CONTROL, DBGVP_O1_VERB | DBGVP_O1_OBJECT, 0},
      {"show catalog", DBGVP_CMD_SHOW_CATALOG, DBGVP_O1_VERB, 0},
      {"show homes -all", DBGVP_CMD_SHOW_HOMES, DBGVP_O1_VERB, DBGVP_O2_ALL},
      {"show hm_run", DBGVP_CMD_SHOW_HM_RUN, DBGVP_O1_VERB | DBGVP_O1_OBJECT, 0},
      {"show report hm_run 12", DBGVP_CMD_SHOW_REPORT, DBGVP_O1_VERB, 0},
      {"create report hm_run 12", DBGVP_CMD_CREATE_REPORT, DBGVP_O1_VERB, 0},
      {"debug kgh a 'b c'", DBGVP_CMD_DEBUG, DBGVP_O1_VERB | DBGVP_O1_DEBUG, 0},
      {"sweep all", DBGVP_CMD_SWEEP, DBGVP_O1_VERB, 0},
      {"sweep -resweep 4 9 -force", DBGVP_CMD_SWEEP, DBGVP_O1_VERB | DBGVP_O1_INCLIST,
       DBGVP_O2_RESWEEP | DBGVP_O2_FORCE},
      {"purge -age 60", DBGVP_CMD_PURGE, DBGVP_O1_VERB | DBGVP_O1_AGE, 0},
      {"purge -i 3 4", DBGVP_CMD_PURGE, DBGVP_O1_VERB | DBGVP_O1_INCLIST, 0},
      {"help", DBGVP_CMD_HELP, DBGVP_O1_VERB, 0},
      {"help gxk", DBGVP_CMD_HELP_GXK, DBGVP_O1_VERB, 0},
      {"gxk show available actions", DBGVP_CMD_GXK, DBGVP_O1_VERB, 0},
      {"zmw show configuration", DBGVP_CMD_ZMW, DBGVP_O1_VERB, 0},
      {"show incident | grep x", DBGVP_CMD_SHOW_INCIDENT, DBGVP_O1_VERB | DBGVP_O1_ORDERBY | DBGVP_O1_SHELL, 0},
  };
  Parser p;
  // The rows run in order on one context, which makes leftovers visible: "set homes -path x/y"
  // sets DBGVP_O2_HOMETEXT, and the next row, "set arraysize 50", must have an opt2 of 0 again.
  for (const C &c : cases) {
    // A row that does not parse ends the test here, since comparing the record of a rejected
    // statement would say nothing about ids or bits.
    ASSERT_EQ(p.parse(c.text), 0) << c.text << ": " << all();
    EXPECT_EQ(p.cmd().cmdid_dbgvpcmd, c.id) << c.text;
    EXPECT_EQ(p.cmd().opt1_dbgvpcmd, c.opt1) << c.text;
    EXPECT_EQ(p.cmd().opt2_dbgvpcmd, c.opt2) << c.text;
  }
}

TEST(Statements, RecordsTheyFill) {
  Parser p;
  ASSERT_EQ(p.parse("debug kgh a 'b c' d"), 0) << all();
  dbgvpdebug *d = p.cmd().debug_dbgvpcmd;
  // Parameters are counted from 0 after the layer name, and bit i of the literal mask belongs to
  // parameter i. Here a, 'b c' and d are parameters 0, 1 and 2, so the quoted one gives 1 << 1 =
  // 0x2. The mask is the only trace of the quotes, as the stored text no longer has them.
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->layer_dbgvpdebug, "kgh");
  EXPECT_EQ(d->count_dbgvpdebug, 3);
  EXPECT_STREQ(d->param_dbgvpdebug[1], "b c");
  EXPECT_EQ(d->litmask_dbgvpdebug, 0x2);   // only the quoted word

  // 30 parameters are the most that are taken; 31 give error 48412(30) in RecordedErrors.
  ASSERT_EQ(p.parse("debug kgh" + words(30, "w")), 0) << all();
  EXPECT_EQ(p.cmd().debug_dbgvpcmd->count_dbgvpdebug, 30);

  // Default orders.
  ASSERT_EQ(p.parse("show incident"), 0);
  // SHOW INCIDENT without -ORDERBY gets an order of its own, newest id first. A zero in the asc
  // field means descending, the same value an explicit "desc" leaves further down.
  ASSERT_NE(p.cmd().orderby_dbgvpcmd, nullptr);
  EXPECT_STREQ(p.cmd().orderby_dbgvpcmd->field_dbgvporderby[0], "incident_id");
  EXPECT_EQ(p.cmd().orderby_dbgvpcmd->asc_dbgvporderby, 0u);
  // Brief mode gets no default order, so the pointer is null and has to be tested before use. It
  // also shows that the order made for the statement before has not stayed behind.
  ASSERT_EQ(p.parse("show incident -mode brief"), 0);
  EXPECT_EQ(p.cmd().orderby_dbgvpcmd, nullptr);
  EXPECT_EQ(p.cmd().showmode_dbgvpcmd, DBGVP_MODE_BRIEF);
  ASSERT_EQ(p.parse("show incident -orderby a b desc"), 0);
  // One "desc" after the list covers both fields: the asc field is 0 for the two together.
  EXPECT_EQ(p.cmd().orderby_dbgvpcmd->count_dbgvporderby, 2);
  EXPECT_STREQ(p.cmd().orderby_dbgvpcmd->field_dbgvporderby[1], "b");
  EXPECT_EQ(p.cmd().orderby_dbgvpcmd->asc_dbgvporderby, 0u);
  ASSERT_EQ(p.parse("show problem"), 0);
  // The comparison respects case: the default field for problems is stored in upper case, the one
  // for incidents in lower case.
  EXPECT_STREQ(p.cmd().orderby_dbgvpcmd->field_dbgvporderby[0], "LASTINC_TIME");
  EXPECT_EQ(p.cmd().orderby_dbgvpcmd->asc_dbgvporderby, 0u);

  ASSERT_EQ(p.parse("sweep -force 7 9"), 0) << all();
  // The ids may follow an option directly, and "sweep all" after it must leave no list. A list
  // kept from the earlier statement would turn a sweep of everything into a sweep of 7 and 9.
  ASSERT_NE(p.cmd().inclist_dbgvpcmd, nullptr);
  EXPECT_EQ(p.cmd().inclist_dbgvpcmd->count_dbgvpinclist, 2);
  EXPECT_EQ(p.cmd().inclist_dbgvpcmd->id_dbgvpinclist[1], 9u);
  ASSERT_EQ(p.parse("sweep all"), 0);
  EXPECT_EQ(p.cmd().inclist_dbgvpcmd, nullptr);

  ASSERT_EQ(p.parse("purge -age 720"), 0);
  // number_dbgvpcmd is shared by several statements: an age for PURGE, a width for SET COLUMN, a
  // kind of directory for CD. It has a meaning only together with the command id.
  EXPECT_EQ(p.cmd().number_dbgvpcmd, 720u);
  ASSERT_EQ(p.parse("show report hm_run 12"), 0);
  EXPECT_STREQ(p.cmd().report_dbgvpcmd->type_dbgvpreport, "hm_run");
  // The report's id is kept as text even when it is written as a number.
  EXPECT_STREQ(p.cmd().report_dbgvpcmd->id_dbgvpreport, "12");
  ASSERT_EQ(p.parse("show incident -p 'a = 1' -homepath h1 h2"), 0) << all();
  EXPECT_STREQ(p.cmd().pred_dbgvpcmd, "a = 1");
  EXPECT_EQ(p.cmd().homes_dbgvpcmd->count_dbgvptexts64, 2);
  EXPECT_STREQ(p.cmd().homes_dbgvpcmd->text_dbgvptexts64[1], "h2");
  ASSERT_EQ(p.parse("show trace -t " + kT + " 30 40 -type xml"), 0) << all();
  ASSERT_NE(p.cmd().timerange_dbgvpcmd, nullptr);
  // The two numbers after the reference time are stored as written, in their order. The report
  // type has a field of its own outside the time range, so the options after -T do not touch it.
  EXPECT_EQ(p.cmd().timerange_dbgvpcmd->first_dbgvptimerange, 30u);
  EXPECT_EQ(p.cmd().timerange_dbgvpcmd->second_dbgvptimerange, 40u);
  EXPECT_EQ(p.cmd().rpttype_dbgvpcmd, uint32_t(DBGVP_RPT_XML));
  ASSERT_EQ(p.parse("set column text 12"), 0);
  EXPECT_EQ(p.cmd().number_dbgvpcmd, 12u);
  ASSERT_EQ(p.parse("set column text OFF"), 0);
  // OFF, in either case, is stored as all bits set and not as 0, which keeps it apart from any
  // ordinary width such as the 12 above.
  EXPECT_EQ(p.cmd().number_dbgvpcmd, 0xFFFFFFFFu);
  ASSERT_EQ(p.parse("set control (a=1 b='two')"), 0);
  // The pairs are counted from 0 in the order written, and a quoted value is stored without its
  // quotes.
  ASSERT_EQ(p.cmd().control_dbgvpcmd->count_dbgvpctrl, 2u);
  EXPECT_STREQ(p.cmd().control_dbgvpcmd->pair_dbgvpctrl[1]->value_dbgvpdef, "two");
  ASSERT_EQ(p.parse("define v1 'x y'"), 0);
  EXPECT_STREQ(p.cmd().define_dbgvpcmd->value_dbgvpdef, "x y");
  // A single unquoted word or number is the value as written.
  for (const char *word : {"1", "unquoted"}) {
    ASSERT_EQ(p.parse(std::string("define v1 ") + word), 0) << word;
    EXPECT_STREQ(p.cmd().define_dbgvpcmd->value_dbgvpdef, word);
  }
  ASSERT_EQ(p.parse("undefine v1"), 0);
  // UNDEFINE fills the same record as DEFINE but leaves the value null. Code that handles both
  // must look at the command id or test the value before reading it.
  EXPECT_EQ(p.cmd().define_dbgvpcmd->value_dbgvpdef, nullptr);
  ASSERT_EQ(p.parse("run s.sql"), 0);
  EXPECT_STREQ(p.cmd().files_dbgvpcmd->path_dbgvpfiles[0], "s.sql");
  // A quoted name stops the parse as a syntax error.
  EXPECT_NE(p.parse("define 'v' 'x'"), 0);
  ASSERT_EQ(p.parse("export incident -dir d -p 'a = 1' -overwrite"), 0) << all();
  dbgvpimpexp *x = p.cmd().impexp_dbgvpcmd;
  ASSERT_NE(x, nullptr);
  // The mask is compared whole: 0x1 + 0x4 + 0x8 + 0x10 = 0x1D, so bit 0x2 has to be clear for this
  // statement. The predicate of an export lives in this record, and DBGVP_O1_PRED is not set for
  // it, as the EXPORT row in CommandIdsAndOptionBits shows.
  EXPECT_EQ(x->bits_dbgvpimpexp, 0x1 | 0x4 | 0x8 | 0x10);
  EXPECT_STREQ(x->relation_dbgvpimpexp, "incident");
  EXPECT_STREQ(x->pred_dbgvpimpexp, "a = 1");
  EXPECT_STREQ(x->dir_dbgvpimpexp, "d");
  // CD: a kind of directory by its word, or a plain path with none.
  ASSERT_EQ(p.parse("cd cdump"), 0);
  EXPECT_EQ(p.cmd().number_dbgvpcmd, 12u);
  ASSERT_EQ(p.parse("cd some/dir"), 0);
  // The 12 left by "cd cdump" must be gone. A stale kind would win over the path, because 0 is
  // what tells the caller to use the text.
  EXPECT_EQ(p.cmd().number_dbgvpcmd, 0u);
  EXPECT_STREQ(p.cmd().text_dbgvpcmd, "some/dir");
  ASSERT_EQ(p.parse("set base /u01/app base"), 0);
  // The base directory is the rest of the line, blanks included, and a word that is also a
  // keyword, like "base", is kept as part of it.
  EXPECT_STREQ(p.cmd().text_dbgvpcmd, "/u01/app base");
  ASSERT_EQ(p.parse("merge file f1 -alert -i 5 1 9 -tnone"), 0) << all();
  dbgvptimerange *t = p.cmd().timerange_dbgvpcmd;
  ASSERT_NE(t, nullptr);
  // Kind 1 is a range around an incident: "5 1 9" gives incident 5 with 1 before and 9 after,
  // stored as written. Kind 0 is a range around a reference time, given with -T or taken as now.
  EXPECT_EQ(t->kind_dbgvptimerange, 1u);
  EXPECT_EQ(t->incid_dbgvptimerange, 5u);
  EXPECT_EQ(t->first_dbgvptimerange, 1u);
  EXPECT_EQ(t->second_dbgvptimerange, 9u);
  // The files bit comes from the FILE form of the statement and the alert bit from -ALERT. -TNONE
  // goes to the separate format field, as 3.
  EXPECT_EQ(t->bits_dbgvptimerange, uint32_t(DBGVP_TR_ALERT | DBGVP_TR_FILES));
  EXPECT_EQ(t->format_dbgvptimerange, 3u);
  // Without -T or -I: the five minutes before now.
  ASSERT_EQ(p.parse("merge file f1"), 0) << all();
  t = p.cmd().timerange_dbgvpcmd;
  EXPECT_EQ(t->kind_dbgvptimerange, 0u);
  // Five minutes are held in seconds here, 5 * 60 = 300, with nothing after the reference time.
  EXPECT_EQ(t->first_dbgvptimerange, 300u);
  EXPECT_EQ(t->second_dbgvptimerange, 0u);
  // The current time cannot be known in advance, so the check is only that the reference was
  // filled in at all.
  static const uint8_t zero[20] = {};
  EXPECT_NE(std::memcmp(t->ref_dbgvptimerange, zero, 20), 0);
  ASSERT_EQ(p.parse("create view v (c1 c2) as select a from t1 t2"), 0) << all();
  EXPECT_STREQ(p.cmd().object_dbgvpcmd, "v");
  // Columns are the names the view gives, fields are what the select list reads, so the two counts
  // may differ: two columns and one field here. Two relations are the most that are taken; a third
  // gives 48936(2).
  EXPECT_EQ(p.cmd().columns_dbgvpcmd->count_dbgvpfields, 2);
  EXPECT_EQ(p.cmd().rels_dbgvpcmd->count_dbgvprels, 2);
  ASSERT_EQ(p.parse("insert into t values ('x' y)"), 0) << all();
  // The values of an INSERT go into the field list, quoted and unquoted ones alike and without
  // their quotes. The columns hold the names in front of VALUES, and this statement has none.
  EXPECT_EQ(p.cmd().fields_dbgvpcmd->count_dbgvpfields, 2);
  EXPECT_STREQ(p.cmd().fields_dbgvpcmd->name_dbgvpfields[0], "x");
  ASSERT_EQ(p.parse("echo 'x' | ls -l"), 0);
  // After a pipe the text field holds the shell command, without the blank that follows the bar.
  EXPECT_STREQ(p.cmd().text_dbgvpcmd, "ls -l");
}

// MERGE FILE -I reads an incident and the minutes before and after it;
// more numbers are the statement's syntax error, not dropped unread.
TEST(Statements, MergeFileTakesAtMostThreeIncidentNumbers) {
  // The last row uses 32 numbers because a list of ids may hold that many: 33 are needed for
  // 48408(32) in RecordedErrors. Its failure therefore comes from the three numbers MERGE FILE
  // allows and not from the limit of the list. The zeros in the rejected rows are not read.
  struct C {
    std::string ids;
    bool ok;
    uint64_t incid, first, second;
  } cases[] = {
      {"5", true, 5, 0, 0},
      {"5 1", true, 5, 1, 0},
      {"5 1 9", true, 5, 1, 9},
      {"5 1 9 7", false, 0, 0, 0},
      {words(32, "").substr(1), false, 0, 0, 0},
  };
  Parser p;
  for (const C &c : cases) {
    const std::string text = "merge file f1 -i " + c.ids;
    SCOPED_TRACE(text);
    if (c.ok) {
      ASSERT_EQ(p.parse(text), 0) << all();
      const dbgvptimerange *t = p.cmd().timerange_dbgvpcmd;
      ASSERT_NE(t, nullptr);
      // A number that is left out reads as 0, so "5 1" is incident 5 with 1 before and nothing
      // after, and a plain "5" has 0 on both sides.
      EXPECT_EQ(t->kind_dbgvptimerange, 1u);
      EXPECT_EQ(t->incid_dbgvptimerange, c.incid);
      EXPECT_EQ(t->first_dbgvptimerange, c.first);
      EXPECT_EQ(t->second_dbgvptimerange, c.second);
      continue;
    }
    EXPECT_NE(p.parse(text), 0);
    // Error 48415 has the text read so far and its length. The numbers are counted once the list
    // is complete, so the whole statement is reported: "merge file f1 -i 5 1 9 7" has 17 + 7 = 24
    // characters.
    EXPECT_EQ(lt::top(), "48415(" + text + "," + std::to_string(text.size()) + ")") << all();
  }
  // With options after the numbers as well.
  EXPECT_NE(p.parse("merge file f1 -i 5 1 9 7 -tnone"), 0);
  // Only the code is compared, which leaves open how much of the statement has been read when an
  // option follows the numbers.
  EXPECT_EQ(lt::top().substr(0, 6), "48415(");
  // The error stack belongs to the shared context and outlives the Parser, so the errors provoked
  // here are removed before the next test.
  lt::clearErrors();
}

TEST(Statements, RecordedErrors) {
  // The rows about sizes go one past a limit, and the error names the limit: 33 ids give
  // 48408(32), 65 homes 48409(64), 366 characters 48439(365), 17 control pairs 48442(16).
  struct C {
    std::string text;
    // For two options that exclude each other, 48802 names the one just read first and the earlier
    // one second. So -T followed by -I gives (-I,-T), and the reverse order gives (-T,-I). Options
    // appear in upper case however they were typed, while a bad value is shown as written.
    std::string recorded;
  } cases[] = {
      {"show incident -p 'a = 1' -p 'b = 2'", "48801(-P)"},
      {"show trace -t " + kT + " 1 2 -i 4", "48802(-I,-T)"},
      {"show trace -i 4 -t " + kT + " 1 2", "48802(-T,-I)"},
      {"show trace -t " + kT + " 1 2 -t " + kT + " 1 2", "48801(-T)"},
      {"show trace -t '2020-01-01' 1 2", "48475(2020-01-01)"},
      {"show trace -t " + kT + " x 2", "48438(x)"},
      {"create incident problem_key=a error_facility=f error_number=1 error_message=m create_time=soon",
       "48800(soon,create_time)"},
      {"show incident -homepath a -homepath b", "48801(-HOMEPATH)"},
      {"show incident -mode basic -mode brief", "48801(-MODE)"},
      {"show trace -term -term", "48801(-TERM)"},
      {"show incident -type xml -type text", "48801(-TYPE)"},
      {"show incident -orderby a -orderby b", "48801(-ORDERBY)"},
      {"show incident -last 3 -all", "48802(-ALL,-LAST)"},
      {"show incident -last x", "48438(x)"},
      {"show trace -i" + words(33, ""), "48408(32)"},
      {"show incident -homepath" + words(65, "h"), "48409(64)"},
      {"set tracepath" + words(65, "t"), "48410(64)"},
      {"set tracepath " + std::string(366, 'p'), "48439(365)"},
      {"debug kgh" + words(31, "w"), "48412(30)"},
      {"select a from t1 t2 t3", "48936(2)"},
      {"sweep", "48493()"},
      {"sweep -force", "48493()"},
      {"sweep x", "48438(x)"},
      {"set", "48401()"},
      {"show", "48417()"},
      {"set termout maybe", "48406()"},
      {"set echo", "48406()"},
      {"set homes", "48431()"},
      {"gxk", "48434()"},
      {"zmw", "48437()"},
      {"gxk set incident x1", "48438(x1)"},
      {"purge -type alerts", "48465(alerts)"},
      {"purge -age 1 -age 2", "48801(-AGE)"},
      // -TYPE only narrows an age; an age is never negative.
      {"purge -type trace", "48415(purge -type trace,17)"},
      {"purge -type incident -i 3", "48415(purge -type incident -i 3,25)"},
      {"purge -age -5", "48438(-5)"},
      {"purge -age -1 -type alert", "48438(-1)"},
      {"run", "48404()"},
      {"define 1x 'v'", "48429(1x)"},
      {"define " + std::string(31, 'v') + " 'x'", "48429(" + std::string(31, 'v') + ")"},
      {"define v", "48402()"},
      {"undefine", "48403()"},
      {"describe", "48407()"},
      {"view", "48804()"},
      {"set control (" + words(17, "k=") + ")", "48442(16)"},
      {"describe t -surrogate -surrogate", "48801(-SURROGATE)"},
      {"set base", "48446()"},
      {"show homes -base", "48446()"},
      {"set base -product", "48474()"},
      {"show base -product", "48474()"},
      {"import", "48423()"},
      {"export", "48420()"},
      {"export t -dir a -dir b", "48801(-DIR)"},
      {"export t -overwrite -overwrite", "48801(-OVERWRITE)"},
      {"query", "48407()"},
      {"delete from", "48407()"},
      {"update", "48407()"},
      {"insert into", "48407()"},
      {"merge alert -tfull -tdiff", "48802(-TDIFF,-TFULL)"},
      {"merge alert -tnone -tnone", "48801(-TNONE)"},
      {"merge file f -alert -alert", "48801(-ALERT)"},
      {"merge file f -insert_incident -insert_incident", "48801(-INSERT_INCIDENT)"},
  };
  Parser p;
  for (const C &c : cases) {
    EXPECT_NE(p.parse(c.text), 0) << c.text;
    // Failing is not enough, since a plain syntax error would also make the parse fail; the
    // specific error has to be on the stack as well. Both checks let the loop go on, so one run
    // reports all rows that are wrong.
    EXPECT_TRUE(recorded(c.recorded)) << c.text << ": " << all();
  }
  lt::clearErrors();
}

// Each statement takes only its own options: any other is a syntax error
// of the statement, read up to the option.
TEST(Statements, OptionsOutsideTheirStatement) {
  struct C {
    const char *text;
    // The reported text ends where reading stopped, which may be before the option's value. "show
    // incident -i " is 17 characters with its last blank, while "show incident -term" is the
    // entire statement with 19.
    const char *recorded;
  } cases[] = {
      {"show incident -term", "48415(show incident -term,19)"},
      {"show incident -i 4 -homepath h", "48415(show incident -i ,17)"},
      {"show incident -path t -homepath h", "48415(show incident -path ,20)"},
      {"show problem -mode basic", "48415(show problem -mode ,19)"},
      {"show trace -level 3", "48415(show trace -level 3,19)"},
      {"show dump d -xp '/x'", "48415(show dump d -xp '/x',20)"},
      {"show hm_run -term", "48415(show hm_run -term,17)"},
      {"show alert -mode basic", "48415(show alert -mode ,17)"},
  };
  Parser p;
  for (const C &c : cases) {
    EXPECT_NE(p.parse(c.text), 0) << c.text;
    // The top of the stack is compared here and not just any entry: the syntax error has to be the
    // last word on the statement.
    EXPECT_EQ(lt::top(), c.recorded) << c.text << ": " << all();
  }
  // These rows check only whether the statement is taken. The accepted ones guard against refusing
  // too much: MERGE FILE keeps -PLAIN and -TYPE, and SHOW TRACEFILE reads -T both as a bare flag
  // and with a reference time and two numbers.
  struct N {
    const char *text;
    bool ok;
  } others[] = {
      {"describe t -homepath h -p 'a = 1'", false},
      {"query t -mode basic", false},
      {"merge alert -alert", false},
      {"merge file f -level 2", false},
      {"merge file f -i 5 -tnone -plain -type text", true},
      {"show tracefile f -rt -t -p 'a = 1' -path p", true},
      {"show tracefile -t '2020-01-01 00:00:00.000000 +00:00' 1 2", true},
  };
  for (const N &c : others) EXPECT_EQ(p.parse(c.text) == 0, c.ok) << c.text << ": " << all();
  // Where a word may stand, an option keyword the statement does not take
  // is read as that word (a file called "-homepath").
  ASSERT_EQ(p.parse("show trace -homepath h"), 0) << all();
  EXPECT_EQ(p.cmd().homes_dbgvpcmd, nullptr);
  // The option has become the first file name, and the homes list stays null. Code that opens
  // these files must expect names that begin with a dash.
  ASSERT_NE(p.cmd().files_dbgvpcmd, nullptr);
  EXPECT_STREQ(p.cmd().files_dbgvpcmd->name_dbgvpfiles[0], "-homepath");
  lt::clearErrors();
}

TEST(Statements, SyntaxErrorKinds) {
  Parser p;
  // SET and HELP followed by something that cannot be a word have errors of their own, so the user
  // is not given the general 48415.
  EXPECT_NE(p.parse("set ("), 0);
  EXPECT_EQ(lt::top(), "48470(SET)");
  EXPECT_NE(p.parse("help ("), 0);
  EXPECT_EQ(lt::errors().substr(0, 5), "48433");
  EXPECT_NE(p.parse("show incident extra"), 0);
  // The surplus word is part of the reported text: "show incident extra" has 4 + 1 + 8 + 1 + 5 =
  // 19 characters.
  EXPECT_EQ(lt::top(), "48415(show incident extra,19)");
  EXPECT_NE(p.parse("frobnicate now"), 0);
  EXPECT_EQ(lt::top().substr(0, 6), "48415(");
  lt::clearErrors();
}

// Words of a user inside a built predicate stay inside their literal.
TEST(Statements, BuiltPredicatesQuoteTheWord) {
  Parser p;
  ASSERT_EQ(p.parse("show alert -file x.log"), 0) << all();
  // SHOW ALERT -FILE is turned into a query: the parser fills in the relation, the predicate and
  // the fields itself, though the statement names only a file.
  EXPECT_EQ(p.cmd().cmdid_dbgvpcmd, DBGVP_CMD_SHOW_ALERT);
  EXPECT_STREQ(p.cmd().object_dbgvpcmd, "alert_ext");
  EXPECT_STREQ(p.cmd().pred_dbgvpcmd, "filename = logical_path('x.log')");
  ASSERT_NE(p.cmd().fields_dbgvpcmd, nullptr);
  EXPECT_STREQ(p.cmd().fields_dbgvpcmd->name_dbgvpfields[1], "MESSAGE_TEXT");

  // After C++ escaping the file word is a')or(x='x with two backslashes before the closing double
  // quote. In the built predicate a backslash stands before each of its quotes and the word ends
  // in two backslashes, so neither a quote nor the final backslash can close or swallow the
  // literal's end. The user's own -P is joined in parentheses, which keeps an OR in it to the
  // right of the AND.
  ASSERT_EQ(p.parse("show alert -file \"a')or(x='x\\\\\" -p 'b = 1'"), 0) << all();
  std::string pred = p.cmd().pred_dbgvpcmd;
  EXPECT_EQ(pred, "filename = logical_path('a\\')or(x=\\'x\\\\') and (b = 1)");
  // Parsed as a predicate: one comparison on the left of the one AND.
  std::string left = pred.substr(0, pred.find(" and (b = 1)"));
  // A second Parser reads the predicate back in predicate mode, so the context of the statement is
  // left alone.
  Parser q;
  ASSERT_EQ(q.parse(left, DBGVP_MODE_PRED), 0) << left << ": " << all();
  ASSERT_NE(q.pc.pred_dbgvpctx, nullptr);
  // If a quote of the word had ended the literal, its ")or(" would have become an operator and the
  // top node would not be a single comparison.
  EXPECT_EQ(q.pc.pred_dbgvpctx->kind_dbgve_pred, uint32_t(DBGVE_CMP));

  ASSERT_EQ(p.parse("show alert -tail 25 -f"), 0) << all();
  // -TAIL becomes a condition on the record number, last number minus the count, and a count of 10
  // is used when none is given. -F adds nothing to the predicate and shows only as a bit in opt2.
  EXPECT_STREQ(p.cmd().pred_dbgvpcmd, "partition >= 1 and record_id > LAST_RECNO - 25");
  EXPECT_TRUE(p.cmd().opt2_dbgvpcmd & DBGVP_O2_FOLLOW);
  ASSERT_EQ(p.parse("show alert -tail"), 0) << all();
  EXPECT_STREQ(p.cmd().pred_dbgvpcmd, "partition >= 1 and record_id > LAST_RECNO - 10");

  ASSERT_EQ(p.parse("show dump \"d']|x\""), 0) << all();
  // The path needs the same escaping: the quote in d']|x gets a backslash, and the bracket and the
  // bar after it are then plain characters of the name.
  EXPECT_STREQ(p.cmd().pred_dbgvpcmd, "/*/dump[nm='d\\']|x']");
  EXPECT_STREQ(p.cmd().display_dbgvpcmd, "../*");
  ASSERT_EQ(p.parse("show section s1"), 0);
  EXPECT_STREQ(p.cmd().pred_dbgvpcmd, "/*/section[nm='s1']");
  // A long name is built whole.
  std::string longname(4000, 'n');
  ASSERT_EQ(p.parse("show alert -file " + longname), 0) << all();
  // The text around the name is 27 characters long, so the predicate must have 4000 + 27 = 4027. A
  // shorter one would mean that the name had been cut on the way.
  EXPECT_EQ(std::strlen(p.cmd().pred_dbgvpcmd), longname.size() + std::strlen("filename = logical_path('')"));
}

TEST(Statements, GxkAndZmw) {
  Parser p;
  ASSERT_EQ(p.parse("gxk show actions full brief"), 0) << all();
  dbgvpgxkcmd *g = p.cmd().gxk_dbgvpcmd;
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->sub_dbgvpgxkcmd, uint32_t(DBGVP_GXK_SHOW_ACTIONS));
  // FULL and BRIEF set and clear the same bit and the later one wins: "full brief" leaves it
  // clear, while "brief incident 42 full" sets it.
  EXPECT_EQ(g->bits_dbgvpgxkcmd & DBGVP_GXK_FULL, 0);
  ASSERT_EQ(p.parse("gxk show actions brief incident 42 full"), 0) << all();
  g = p.cmd().gxk_dbgvpcmd;
  EXPECT_EQ(g->bits_dbgvpgxkcmd, DBGVP_GXK_FULL | DBGVP_GXK_INCIDENT);
  EXPECT_EQ(g->incid_dbgvpgxkcmd, 42u);
  ASSERT_EQ(p.parse("gxk execute action incident 7 actionname dump invocation 3"), 0) << all();
  g = p.cmd().gxk_dbgvpcmd;
  EXPECT_EQ(g->sub_dbgvpgxkcmd, uint32_t(DBGVP_GXK_EXECUTE));
  EXPECT_EQ(g->incid_dbgvpgxkcmd, 7u);
  EXPECT_STREQ(g->action_dbgvpgxkcmd, "dump");
  EXPECT_EQ(g->invocation_dbgvpgxkcmd, 3u);
  ASSERT_EQ(p.parse("gxk set parameter 'v' actionname a invocation 1 position 2"), 0) << all();
  g = p.cmd().gxk_dbgvpcmd;
  EXPECT_EQ(g->sub_dbgvpgxkcmd, uint32_t(DBGVP_GXK_SET_PARAMETER));
  EXPECT_STREQ(g->value_dbgvpgxkcmd, "v");
  EXPECT_EQ(g->position_dbgvpgxkcmd, 2u);
  ASSERT_EQ(p.parse("gxk create incident type crash"), 0) << all();
  EXPECT_STREQ(p.cmd().gxk_dbgvpcmd->inctype_dbgvpgxkcmd, "crash");
  ASSERT_EQ(p.parse("gxk set incident 9"), 0) << all();
  EXPECT_EQ(p.cmd().gxk_dbgvpcmd->sub_dbgvpgxkcmd, uint32_t(DBGVP_GXK_SET_INCIDENT));

  ASSERT_EQ(p.parse("zmw show configuration 5"), 0) << all();
  dbgvpzmwcmd *z = p.cmd().zmw_dbgvpcmd;
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->sub_dbgvpzmwcmd, uint32_t(DBGVP_ZMW_SHOW_CONFIG));
  // The NUMPARAM bit says which field holds the parameter. A number such as 5 is in paramnum with
  // the bit set, a name such as CUTOFF_TIME is in param with the bit clear.
  EXPECT_EQ(z->bits_dbgvpzmwcmd, DBGVP_ZMW_CONFIG | DBGVP_ZMW_NUMPARAM);
  EXPECT_EQ(z->paramnum_dbgvpzmwcmd, 5u);
  ASSERT_EQ(p.parse("zmw show configuration CUTOFF_TIME"), 0) << all();
  z = p.cmd().zmw_dbgvpcmd;
  EXPECT_EQ(z->bits_dbgvpzmwcmd, DBGVP_ZMW_CONFIG);
  EXPECT_STREQ(z->param_dbgvpzmwcmd, "CUTOFF_TIME");
  ASSERT_EQ(p.parse("zmw set config 3 90"), 0) << all();
  EXPECT_EQ(p.cmd().zmw_dbgvpcmd->sub_dbgvpzmwcmd, uint32_t(DBGVP_ZMW_SET_CONFIG));
  EXPECT_EQ(p.cmd().zmw_dbgvpcmd->paramval_dbgvpzmwcmd, 90u);
  ASSERT_EQ(p.parse("zmw add incident first package 4"), 0) << all();
  z = p.cmd().zmw_dbgvpcmd;
  EXPECT_EQ(z->sub_dbgvpzmwcmd, uint32_t(DBGVP_ZMW_ADD));
  EXPECT_EQ(z->bits_dbgvpzmwcmd, DBGVP_ZMW_FIRST | DBGVP_ZMW_PACKAGE);
  EXPECT_EQ(z->source_dbgvpzmwcmd, uint32_t(DBGVP_ZMW_SRC_INCIDENT));
  // FIRST takes the place of an id: the incident number stays 0, and the bit has to be looked at
  // before the number is used.
  EXPECT_EQ(z->incid_dbgvpzmwcmd, 0u);
  EXPECT_EQ(z->pkgid_dbgvpzmwcmd, 4u);
  ASSERT_EQ(p.parse("zmw create package problemkey 'ORA 600' correlate all"), 0) << all();
  z = p.cmd().zmw_dbgvpcmd;
  EXPECT_EQ(z->sub_dbgvpzmwcmd, uint32_t(DBGVP_ZMW_CREATE));
  EXPECT_STREQ(z->probkey_dbgvpzmwcmd, "ORA 600");
  EXPECT_EQ(z->correlate_dbgvpzmwcmd, 3u);
  ASSERT_EQ(p.parse("zmw generate package 2 incremental"), 0) << all();
  EXPECT_EQ(p.cmd().zmw_dbgvpcmd->bits_dbgvpzmwcmd, DBGVP_ZMW_PACKAGE | DBGVP_ZMW_INCREMENTAL);
  // The masks are compared whole, which shows when a bit is left out. PACKAGE needs a package
  // number, so "zmw show package" alone has no bits. COMPLETE adds none either, as only
  // INCREMENTAL has one.
  struct Z {
    const char *text;
    uint32_t sub;
    uint16_t bits;
  } subs[] = {
      {"zmw add incident range 3 to 9 package 1", 3, DBGVP_ZMW_PACKAGE},
      {"zmw add file /t/a.trc package 1", 6, DBGVP_ZMW_PACKAGE},
      {"zmw remove problem 4 package 1", 4, DBGVP_ZMW_PROBLEM | DBGVP_ZMW_PACKAGE},
      {"zmw remove file a.trc package 1", 7, DBGVP_ZMW_PACKAGE},
      {"zmw show package 2 detail", 26, DBGVP_ZMW_PACKAGE},
      {"zmw show package", 26, 0},
      {"zmw get manifest from file m.xml package 3", 9, DBGVP_ZMW_PACKAGE},
      {"zmw get metadata from hvd", 20, 0},
      {"zmw get remote keys file k.rk package 3", 12, DBGVP_ZMW_KEYFILE | DBGVP_ZMW_PACKAGE},
      {"zmw check remote keys file k.rk", 13, DBGVP_ZMW_KEYFILE},
      {"zmw use remote keys file k.rk package 3", 14, DBGVP_ZMW_KEYFILE | DBGVP_ZMW_PACKAGE},
      {"zmw copy in file a to b overwrite package 3 incident 8", 10,
       DBGVP_ZMW_OVERWRITE | DBGVP_ZMW_PACKAGE | DBGVP_ZMW_INCIDENT},
      {"zmw copy out file a to b", 11, 0},
      {"zmw unpack file p.zip into /h force", 18, DBGVP_ZMW_FORCE},
      {"zmw unpack package p in /h", 27, 0},
      {"zmw pack incident 5 correlate basic in /out", 24, DBGVP_ZMW_INCIDENT},
      {"zmw generate package 2 in /out complete", 17, DBGVP_ZMW_PACKAGE},
  };
  for (const Z &c : subs) {
    ASSERT_EQ(p.parse(c.text), 0) << c.text << ": " << all();
    EXPECT_EQ(p.cmd().zmw_dbgvpcmd->sub_dbgvpzmwcmd, c.sub) << c.text;
    EXPECT_EQ(p.cmd().zmw_dbgvpcmd->bits_dbgvpzmwcmd, c.bits) << c.text;
  }
  ASSERT_EQ(p.parse("zmw copy out file a to b"), 0);
  // One statement names two files, and they have separate fields for source and target. The file
  // of UNPACK or GET MANIFEST goes to file_dbgvpzmwcmd.
  EXPECT_STREQ(p.cmd().zmw_dbgvpcmd->infile_dbgvpzmwcmd, "a");
  EXPECT_STREQ(p.cmd().zmw_dbgvpcmd->outfile_dbgvpzmwcmd, "b");
  ASSERT_EQ(p.parse("zmw unpack file p.zip into /h"), 0);
  EXPECT_STREQ(p.cmd().zmw_dbgvpcmd->file_dbgvpzmwcmd, "p.zip");
  EXPECT_STREQ(p.cmd().zmw_dbgvpcmd->home_dbgvpzmwcmd, "/h");
  ASSERT_EQ(p.parse("zmw show package 2 detail"), 0);
  EXPECT_EQ(p.cmd().zmw_dbgvpcmd->showmode_dbgvpzmwcmd, 3u);
  ASSERT_EQ(p.parse("zmw get manifest from file m.xml"), 0);
  EXPECT_EQ(p.cmd().zmw_dbgvpcmd->metasrc_dbgvpzmwcmd, 2u);
  EXPECT_STREQ(p.cmd().zmw_dbgvpcmd->file_dbgvpzmwcmd, "m.xml");
  ASSERT_EQ(p.parse("zmw add incident range 3 to 9 package 1"), 0);
  // The ends of a range are kept as text, not as the incident number, and the INCIDENT bit stays
  // clear for this form.
  EXPECT_STREQ(p.cmd().zmw_dbgvpcmd->first_dbgvpzmwcmd, "3");
  EXPECT_STREQ(p.cmd().zmw_dbgvpcmd->second_dbgvpzmwcmd, "9");
  EXPECT_NE(p.parse("zmw finalize package x"), 0);
  // A package id that is not a number gives the same 48438 as a bad number in other statements.
  EXPECT_TRUE(recorded("48438(x)")) << all();
  lt::clearErrors();
}

// Time literals of -T and of a CREATE_TIME key are read as time stamps
// with zone in the context's format: the reference time and the key's
// value are the instant written, in its zone.
TEST(Statements, TimeLiteralsAreConverted) {
  const std::string lit = "'2021-03-04 05:06:07.250000 +01:00'";
  ldidate want{};
  // The zone is one hour ahead, and the fraction is given in nanoseconds: .250000 of a second is
  // 250000000. The value starts zeroed because it is later compared byte by byte.
  lditz tz{1, 0, 0};
  ASSERT_EQ(LdiDateConstructN(&want, 2021, 3, 4, 5, 6, 7, 250000000, &tz, LDI_TSTZ), 0);
  struct C {
    std::string text;
    bool key;   // the time is a key's value, else the reference time
  } cases[] = {
      {"show trace -t " + lit + " 10 20", false},
      {"show tracemap -t " + lit + " 1 1", false},
      {"merge alert -t " + lit + " 5 6 -tdiff", false},
      {"merge file f -t " + lit + " 5 6", false},
      {"create incident problem_key=a error_facility=f error_number=1 error_message=m create_time=" + lit, true},
  };
  Parser p;
  for (const C &c : cases) {
    ASSERT_EQ(p.parse(c.text), 0) << c.text << ": " << all();
    const uint8_t *got = nullptr;
    if (c.key) {
      // The time is found by the type of its node, since the value has several members and the
      // type tells which one is filled. If the key were missing, got would stay null and stop the
      // test below.
      for (dbgvpkeynode *k = dbgvp_key_first(p.cmd().keylist_dbgvpcmd); k; k = dbgvp_key_next(p.cmd().keylist_dbgvpcmd, k))
        if (k->type_dbgvpkeynode == DBGVP_KT_TIME) got = k->value_dbgvpkeynode.time;
    } else {
      ASSERT_NE(p.cmd().timerange_dbgvpcmd, nullptr) << c.text;
      EXPECT_EQ(p.cmd().timerange_dbgvpcmd->kind_dbgvptimerange, 0u) << c.text;
      got = p.cmd().timerange_dbgvpcmd->ref_dbgvptimerange;
    }
    ASSERT_NE(got, nullptr) << c.text;
    // All bytes are compared, the zone among them. The same instant written in another zone would
    // not match.
    EXPECT_EQ(std::memcmp(got, &want, sizeof want), 0) << c.text;
  }
}

// File lists hold each name as given and its physical form (no trailing
// "/") with the place of that form's last "/".
TEST(Statements, FileListsHoldPhysicalPaths) {
  struct C {
    const char *text;
    const char *name, *path;
    // Offset of the last slash in the physical path, counted from 0: 4 in "logs/a.trc", 3 in
    // "d/e/f.trc". It is taken after trailing slashes are dropped, so "logs/sub/" also gives 4 and
    // "x/", which becomes "x", gives 0 like a name without a slash.
    uint32_t slash;
  } cases[] = {
      {"show trace logs/a.trc", "logs/a.trc", "logs/a.trc", 4},
      {"show trace logs/sub/", "logs/sub/", "logs/sub", 4},
      {"view a.trc", "a.trc", "a.trc", 0},
      {"merge file d/e/f.trc//", "d/e/f.trc//", "d/e/f.trc", 3},
      {"show tracefile x/", "x/", "x", 0},
  };
  Parser p;
  for (const C &c : cases) {
    ASSERT_EQ(p.parse(c.text), 0) << c.text << ": " << all();
    const dbgvpfiles *f = p.cmd().files_dbgvpcmd;
    ASSERT_NE(f, nullptr) << c.text;
    // The count is checked before the arrays are read, because entry 0 of the name, path and slash
    // arrays describes the same file.
    ASSERT_EQ(f->count_dbgvpfiles, 1) << c.text;
    EXPECT_STREQ(f->name_dbgvpfiles[0], c.name) << c.text;
    EXPECT_STREQ(f->path_dbgvpfiles[0], c.path) << c.text;
    EXPECT_EQ(f->slash_dbgvpfiles[0], c.slash) << c.text;
  }
}

TEST(KeyLists, CheckedAgainstTheTables) {
  Parser p;
  ASSERT_EQ(p.parse("create home base=/b product_type=rdbms product_id=p1 instance_id=i1"), 0) << all();
  EXPECT_EQ(p.cmd().cmdid_dbgvpcmd, DBGVP_CMD_CREATE_HOME);
  dbgvpkeylist *l = p.cmd().keylist_dbgvpcmd;
  ASSERT_NE(l, nullptr);
  dbgvpkeynode *n = dbgvp_key_first(l);
  ASSERT_NE(n, nullptr);
  // A node keeps the key as it was typed and points to the table entry with the full name in upper
  // case. The list is in the order written, so base comes first.
  EXPECT_STREQ(n->key_dbgvpkeynode, "base");
  EXPECT_STREQ(n->def_dbgvpkeynode->name_dbgvpkeydef, "BASE");
  EXPECT_STREQ(n->value_dbgvpkeynode.text, "/b");
  int count = 0;
  for (dbgvpkeynode *k = n; k; k = dbgvp_key_next(l, k)) count++;
  EXPECT_EQ(count, 4);

  ASSERT_EQ(p.parse("create incident problem_key=\"ORA 1\" error_facility=ORA error_number=600 "
                    "ERROR_M='boom' impact=0x10"),
            0)
      << all();
  l = p.cmd().keylist_dbgvpcmd;
  dbgvpkeynode *found = nullptr;
  // The search goes by the typed spelling. ERROR_M is a shortened key: the node keeps it as it
  // stands, and its table entry is ERROR_MESSAGE.
  for (dbgvpkeynode *k = dbgvp_key_first(l); k; k = dbgvp_key_next(l, k))
    if (std::strcmp(k->key_dbgvpkeynode, "ERROR_M") == 0) found = k;
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->def_dbgvpkeynode->name_dbgvpkeydef, "ERROR_MESSAGE");
  for (dbgvpkeynode *k = dbgvp_key_first(l); k; k = dbgvp_key_next(l, k)) {
    if (std::strcmp(k->key_dbgvpkeynode, "impact") == 0) {
      // Numbers may be written in hexadecimal, 0x10 being 16. The value's member depends on the
      // key: these two use ub4, the incident id below uses ub8.
      EXPECT_EQ(k->value_dbgvpkeynode.ub4, 16u);
    }
    if (std::strcmp(k->key_dbgvpkeynode, "error_number") == 0) {
      EXPECT_EQ(k->value_dbgvpkeynode.ub4, 600u);
    }
  }

  ASSERT_EQ(p.parse("register incident file filename=a.trc incident_id=12"), 0) << all();
  // REGISTER INCIDENT FILE gives the same command id as adding an incident file. The second node
  // is read through next, which again relies on the written order.
  EXPECT_EQ(p.cmd().cmdid_dbgvpcmd, DBGVP_CMD_ADD_INCIDENTFILE);
  EXPECT_EQ(dbgvp_key_first(p.cmd().keylist_dbgvpcmd)->next_dbgvpkeynode->value_dbgvpkeynode.ub8, 12u);

  struct C {
    std::string text;
    // A missing key is reported by its name in the table, in upper case, as there is no typed
    // form. The errors about a key that was given use its typed spelling. 48499 adds the length
    // found: "elevenchars" is 11.
    const char *recorded;
  } cases[] = {
      {"create home base=/b product_type=rdbms product_id=p1", "48496(INSTANCE_ID)"},
      {"create incident problem_key=a problem_key=b error_facility=f error_number=1 error_message=m",
       "48469(problem_key)"},
      {"create incident problem_key=a error_facility=f error_number=x error_message=m",
       "48467(x,error_number)"},
      {"create incident problem_key=a error_facility=f error_number=1 error_message=m color=red",
       "48803(color)"},
      {"create incident problem_key=a error_facility=elevenchars error_number=1 error_message=m",
       "48499(error_facility,11)"},
      {"create home base=/b product_type=rdbms product_id=p1 instance_id=" + std::string(31, 'i'),
       "48499(instance_id,31)"},
  };
  for (const C &c : cases) {
    EXPECT_NE(p.parse(c.text), 0) << c.text;
    EXPECT_TRUE(recorded(c.recorded)) << c.text << ": " << all();
  }
  lt::clearErrors();

  EXPECT_EQ(dbgvp_get_cmdid(DBGVP_CMD_CREATE_HOME), 1u);
  EXPECT_EQ(dbgvp_get_cmdid(DBGVP_CMD_SHOW_HOMES), 3u);
  // A command that takes no keys, such as EXIT, gives DBGVP_KEY_END in place of a table number, so
  // the result has to be tested before it is used to look up keys.
  EXPECT_EQ(dbgvp_get_cmdid(DBGVP_CMD_EXIT), uint32_t(DBGVP_KEY_END));
}

TEST(Help, TopicTable) {
  struct C {
    const char *text;
    uint16_t id;
    // Topic numbers repeat between the three help commands: 14 is SHOW INCIDENTS under HELP and
    // the remote keys under HELP ZMW, so a topic is read together with the command id. An unknown
    // topic is not a parse error; it parses and gives 0xFFFF.
    uint32_t topic;
  } cases[] = {
      {"help", DBGVP_CMD_HELP, 30},
      {"help extended", DBGVP_CMD_HELP, 56},
      {"help set termout", DBGVP_CMD_HELP, 2},
      {"HELP SHOW INCIDENTS", DBGVP_CMD_HELP, 14},
      {"help create staging xmlschema", DBGVP_CMD_HELP, 70},
      {"help register incident file", DBGVP_CMD_HELP, 59},
      {"help show section", DBGVP_CMD_HELP, 84},
      {"help repair schema", DBGVP_CMD_HELP, 68},
      {"help migrate", DBGVP_CMD_HELP, 74},
      {"help nothing_here", DBGVP_CMD_HELP, 0xFFFF},
      {"help gxk", DBGVP_CMD_HELP_GXK, 7},
      {"help gxk show available actions", DBGVP_CMD_HELP_GXK, 3},
      {"help gxk set parameter", DBGVP_CMD_HELP_GXK, 5},
      {"help gxk nope", DBGVP_CMD_HELP_GXK, 0xFFFF},
      {"help zmw", DBGVP_CMD_HELP_ZMW, 22},
      {"help zmw add new incidents", DBGVP_CMD_HELP_ZMW, 21},
      {"help zmw unpack package", DBGVP_CMD_HELP_ZMW, 27},
      {"help zmw use remote keys", DBGVP_CMD_HELP_ZMW, 14},
  };
  Parser p;
  for (const C &c : cases) {
    ASSERT_EQ(p.parse(c.text), 0) << c.text << ": " << all();
    EXPECT_EQ(p.cmd().cmdid_dbgvpcmd, c.id) << c.text;
    EXPECT_EQ(p.cmd().help_dbgvpcmd, c.topic) << c.text;
  }
  // The sub-topic is kept unless one is given.
  dbgvp_help(&p.pc, 9, 4);
  // A sub-topic of 0 means none was given, so the 4 from the call before remains while the topic
  // changes to 10. The return value is the new topic.
  EXPECT_EQ(dbgvp_help(&p.pc, 10, 0), 10u);
  EXPECT_EQ(p.cmd().helpsub_dbgvpcmd, 4u);
}

}  // namespace
