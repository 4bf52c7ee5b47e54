// The "hmh" DEBUG layer over parsed DEBUG statements: its frame, the
// opcode list, the test data it writes and the lines it prints back.
#include <regex>

#include "selftest/dbghmd.h"
#include "diag/language/dbgvg.h"
#include "health/hm_report.h"

namespace {

// Feeds DEBUG statements as text through the parser into the hmh driver and compares what it
// prints with the expected lines. The context's output function is replaced for the length of a
// test, so that everything printed collects in g_out, and run() empties that string before each
// statement. Many tests chain statements: one writes a record and prints its id, the test picks
// the id out of the output, and the next statement reads or deletes that record.
std::string g_out;
// The address of g_out is a template argument, which gives a plain function that fits the
// context's output pointer and needs no state of its own. g_out must therefore stay a global.
constexpr auto capture = rt::capture_into<&g_out>;

const std::string kHead = "****************************************\n";
// Printed only when the operation succeeds. After a failure kFailed stands at the end instead, so
// checking the end of the output tells the two apart.
const std::string kTail = "Debug operation Succeeded\n********************************************\n";
const std::string kFailed = "### Debug Operation failed.\n";

// Adds the captured output and the statement runner to the report fixture, whose repository and
// sample data the tests use.
class Driver : public hmt::ReportTest {
 protected:
  void SetUp() override {
    // The base fixture must be set up first, because ctx() is used right after it.
    ReportTest::SetUp();
    saved_ = ctx()->printf_out;
    ctx()->printf_out = capture;
  }
  // Puts the saved function back, so that later output of the context no longer goes to g_out.
  void TearDown() override { ctx()->printf_out = saved_; }
  // Runs one DEBUG statement; "" or the newest error. Output in g_out.
  std::string run(const std::string &text, int *result = nullptr) {
    g_out.clear();
    dbgvgstmt st{};
    EXPECT_EQ(dbgvgsi_stmt_init(ctx(), &st), 1);
    std::string out;
    // A value that stays only if the driver never returned, because the parse failed or an error
    // was raised. A caller that passes result can tell that from a real return value.
    int res = -100;
    // Parse errors get a prefix, so a test expecting an error of the driver cannot pass on a
    // statement that never reached it.
    if (dbgvgp_parse(ctx(), &st, text.c_str(), nullptr) != 1)
      out = "parse " + rt::newest_error(ctx());
    else if (dbgc_protect(ctx(), [&] { res = dbghmd_debug_event_driver(ctx(), &st); }))
      out = rt::newest_error(ctx());
    // Reached on every path, also after a failed parse or a raised error, so the statement is
    // cleaned up each time.
    EXPECT_EQ(dbgvgsc_stmt_cleanup(ctx(), &st), 1);
    if (result) *result = res;
    return out;
  }
  // The id an opcode's id line printed.
  uint64_t printed_id(const std::string &prefix) {
    // Takes the first place where the prefix occurs. stoull stops at the first character that is
    // not a digit, so "runID=12" followed by a line end gives 12. A missing prefix fails the test
    // and returns 0 instead of throwing.
    size_t at = g_out.find(prefix);
    EXPECT_NE(at, std::string::npos) << g_out;
    return at == std::string::npos ? 0 : std::stoull(g_out.substr(at + prefix.size()));
  }

 private:
  dbgc_printf_fn saved_ = nullptr;
};

TEST_F(Driver, NoOpcodeListsTheOpcodes) {
  // The uneven blanks and dashes are part of the expected output, since the whole text is compared
  // exactly.
  const char *names[] = {
      "DROP_SCHEMA ---------------------------- 1",      "CREATE_SCHEMA -------------------------- 2",
      "CREATE_RUN_RECORD ---------------------- 3",      "DUMP_RUN_RELATION ---------------------- 4",
      "READ_RUN_RECORD ------------------------ 5",      "CREATE_FDG_RECORD ------------------ 6",
      "DUMP_FDG_RELATION ------------------ 7",          "READ_FDG_RECORD -------------------- 8",
      "CREATE_INFO    ------------------------- 9",      "DUMP_INFO_RELATION    ------------------ 10",
      "CREATE_RUN_OBJ  ------------------------ 11",     "READ_RUN_OBJ     ----------------------- 12",
      "CREATE_FDG_OBJ  -------------------- 13",         "READ_FDG_OBJ    -------------------- 14",
      "CREATE_RECO_RECORD   ------------------- 15",     "CREATE_INFO_OBJ      ------------------- 16",
      "CREATE_RUN_REPORT_BYID ----------------- 17",     "CREATE_RUN_REPORT_BYNAME --------------- 18",
      "DELETE_RUN_RECORD        --------------- 19",     "DELETE_FDG_RECORD        --------------- 20",
      "DELETE_RECO_RECORD       --------------- 21",     "DELETE_INFO_RECORDS      --------------- 22",
      "DELETE_MSG_RECORDS       --------------- 23",     "DELETE_RUN_OBJECT        --------------- 24",
      "DELETE_FDG_OBJECT        --------------- 25",     "DELETE_RECO_OBJECT       --------------- 26",
      "MARK_DATA_AS_INVALID     --------------- 27",     "INVALIDATE_DATA          --------------- 28",
      "VALIDATE_DATA            --------------- 29",
  };
  std::string want = kHead + "Opcode=0\nDebug: No-Op.\n";
  for (const char *n : names) want += std::string("DBGHMD_DBOPC_") + n + " \n";
  want += kTail;
  int res = 0;
  ASSERT_EQ(run("debug hmh", &res), "");
  EXPECT_EQ(g_out, want);
  EXPECT_EQ(res, 1);
  // An explicit 0 must print the same as a statement without an opcode.
  ASSERT_EQ(run("debug hmh 0"), "");
  EXPECT_EQ(g_out, want);
}

TEST_F(Driver, UnsupportedOpcodesSucceed) {
  // 30 is one past the last listed opcode and -1 lies below the first. 4294967296 is 2 to the
  // power of 32, whose low 32 bits are all 0, so it arrives as opcode 0 and lists the opcodes.
  for (const char *op : {"30", "-1", "4294967296"}) {
    int res = 0;
    ASSERT_EQ(run(std::string("debug hmh ") + op, &res), "") << op;
    std::string n = std::string(op) == "4294967296" ? "0" : op;
    if (n == "0") {
      // rfind with start position 0 can only match at the very beginning, so this asks whether the
      // output starts with the text.
      EXPECT_EQ(g_out.rfind(kHead + "Opcode=0\nDebug: No-Op.\n", 0), 0u) << g_out;
      continue;
    }
    // An unknown opcode is reported in the output but counts as success: closing line printed,
    // result 1, no error raised.
    EXPECT_EQ(g_out, kHead + "Opcode=" + n + "\nUnsupported opcode: " + n + "\n" + kTail);
    EXPECT_EQ(res, 1);
  }
}

TEST_F(Driver, RunRecordWrittenAndReadBack) {
  ASSERT_EQ(run("debug hmh 3"), "");
  // The id is given out by the store, so it is read from the output and then used to build both
  // the expected text and the next statement.
  uint64_t id = printed_id(" Test_create HM_RUN: runID=");
  EXPECT_EQ(g_out, kHead + "Opcode=3\nDebug: Create Run.\n Test_create HM_RUN: runID=" + std::to_string(id) + "\n" +
                       kTail);
  ASSERT_EQ(run("debug hmh 5 " + std::to_string(id)), "");
  // The names and numbers here are the fixed test data that opcode 3 stored, now read back by a
  // separate statement.
  EXPECT_EQ(g_out, kHead + "Opcode=5\nDebug: Read Run Data.\n*** Test_Read_Run: runID =" + std::to_string(id) +
                       "\nRunRec: runID=" + std::to_string(id) +
                       ", status=5 \nrun_name: hm_dummy_run \ncheck_name: hm_dummy_check \ncheck_nameid: 1 \n"
                       "src incident: 15678 \nnum incidents: 2  \n" + kTail);
  // Without a word the run read is run 2.
  EXPECT_EQ(run("debug hmh 5"), "48601(2)");
  EXPECT_NE(g_out.find("*** Test_Read_Run: runID =2\n"), std::string::npos);
}

TEST_F(Driver, FailureRaisesWithoutTheClosingLine) {
  EXPECT_EQ(run("debug hmh 5 99"), "48601(99)");
  // The heading and the id line are printed before the read is tried, so they remain in the output
  // of a failed operation.
  EXPECT_EQ(g_out, kHead + "Opcode=5\nDebug: Read Run Data.\n*** Test_Read_Run: runID =99\n" + kFailed);
  // A missing finding raises 48602, a missing run 48601, also when the run is wanted for a report.
  // The number in parentheses is the id asked for.
  EXPECT_EQ(run("debug hmh 8 98"), "48602(98)");
  // The output must be at least as long as kFailed; if shorter, the unsigned start position would
  // wrap and substr would throw.
  EXPECT_EQ(g_out.substr(g_out.size() - kFailed.size()), kFailed);
  EXPECT_EQ(run("debug hmh 17 97"), "48601(97)");
  EXPECT_EQ(g_out.substr(g_out.size() - kFailed.size()), kFailed);
}

TEST_F(Driver, InformationListTest) {
  ASSERT_EQ(run("debug hmh 16"), "") << g_out;
  std::string want = kHead + "Opcode=16\nDebug: create Info  Object.\n"
                     "INPUT text: FILE_NO=23;BLOCK_NO=14567;IDS=3,7,9,2345 \n";
  EXPECT_EQ(g_out.rfind(want, 0), 0u) << g_out;
  // The text holds three entries, FILE_NO, BLOCK_NO and IDS. The commas inside IDS do not split
  // it, so its four numbers count as one value.
  for (const char *line : {"INFO OBJ num_alloc: 3 \n", "INFO OBJ num_used: 3 \n", "INFO OBJ nameid: 5 \n",
                           "INFO OBJ text_form: FILE_NO=23;BLOCK_NO=14567;IDS=3,7,9,2345 \n",
                           "IDS \t 3,7,9,2345 \n", "NOW ERROR CASES-----------------------------\n"})
    EXPECT_NE(g_out.find(line), std::string::npos) << line << g_out;
  // Every malformed text is tried and refused.
  size_t errors = 0;
  // Counts the refusals by searching again from one character past the last hit until nothing more
  // is found.
  for (size_t at = g_out.find("Error found \n"); at != std::string::npos; at = g_out.find("Error found \n", at + 1))
    ++errors;
  EXPECT_EQ(errors, 11u) << g_out;
  // The refused texts are expected by the opcode itself, so the operation as a whole still ends
  // with the success lines.
  EXPECT_EQ(g_out.substr(g_out.size() - kTail.size()), kTail);
}

TEST_F(Driver, FindingObjectWrittenAndReadBack) {
  ASSERT_EQ(run("debug hmh 13"), "");
  uint64_t id = printed_id(" Test_create HM_FDG OBJECT: fdgID=");
  EXPECT_NE(g_out.find(" Dumping Fdg Object \n Fdg Record Info \nFdgRec: FailID=" + std::to_string(id) +
                       ", status=0 \n"
                       "FdgRec: runID=4, pfdgId=0 \nfdg_name: hm_dummy_block_corruption \n"
                       "cls_name: hm_dummy_cls_physical \n"),
            std::string::npos)
      << g_out;
  // A second statement reads the finding by id, so the messages and values below come from the
  // store and not from the object just built.
  ASSERT_EQ(run("debug hmh 14 " + std::to_string(id)), "");
  // The two heading rows differ by a single blank before ARG4. Both spellings are expected, so
  // making them alike here would break the test.
  for (const char *line :
       {" FDG MSG(s) : NO 1  \n", " DAMAGE MSG(s) : NO : 2 \n", "DONE DUMPING DAMAGE MESSAGE :2 \n",
        " OBJNO \t GRPID \t SEQNO \t MSGNO \t ARG1 \t AGR2 \t ARG3 \t  ARG4 \t ARG5 \n",
        " OBJNO \t GRPID \t SEQNO \t MSGNO \t ARG1 \t AGR2 \t ARG3 \t ARG4 \t ARG5 \n",
        " \t 1001 \t 5 \t 12345 \t F3 \t F4 \t F5 \n", " \t 1003 \t PAYROLL_ID \t D22 \t D23 \t D24 \t D25 \n",
        "BLOCK_CORRUPT_BLOCK_NO \t 12345 \n"})
    EXPECT_NE(g_out.find(line), std::string::npos) << line << g_out;
}

// Arguments and values of 512 characters are printed whole.
TEST_F(Driver, LongArgumentsPrintedWhole) {
  std::string a(512, 'a'), b(512, 'b');
  dbghmo_msgobj *m = nullptr;
  ASSERT_EQ(rc(dbghmo_message_allocate_object(ctx(), 1, dbghmo_alloc, &m)), "");
  // The two texts alternate, so arguments that were swapped or shifted would show as well as ones
  // cut short.
  const char *p[5] = {a.c_str(), b.c_str(), a.c_str(), b.c_str(), a.c_str()};
  uint16_t l[5] = {512, 512, 512, 512, 512};
  ASSERT_EQ(rc(dbghmo_message_add_msg(ctx(), 1001, p, l, m)), "");
  dbghmo_infolist *ifl = nullptr;
  ASSERT_EQ(rc(dbghmo_infolist_allocate_object(ctx(), 2, 4, 1, dbghmo_alloc, &ifl)), "");
  ASSERT_EQ(rc(dbghmo_infolist_param_add_text(ctx(), ifl, "LONG", b.c_str(), 512, 1)), "");
  dbghmo_fdgobj f;
  memset(&f, 0, sizeof f);
  ASSERT_EQ(rc(dbghmo_initialize_fdg_object(ctx(), &f, 4, 10, "long", 1, "cls", 1, 1, 0, 1, m, nullptr, ifl,
                                            nullptr)),
            "");
  uint64_t id = 0;
  ASSERT_EQ(rc(dbghmo_create_fdg_object(ctx(), &f, &id)), "");
  // The free call below is given only f, so the message object and the information list are set in
  // it again to be released through it.
  f.msg = m;
  f.ifl = ifl;
  ASSERT_EQ(rc(dbghmo_free_fdg_object_contents(ctx(), dbghmo_free, &f)), "");
  // The objects in memory are already freed, so the long texts printed now have to come from the
  // stored records.
  ASSERT_EQ(run("debug hmh 14 " + std::to_string(id)), "");
  std::string line = " \t 1001 \t " + a + " \t " + b + " \t " + a + " \t " + b + " \t " + a + " \n";
  EXPECT_NE(g_out.find(line), std::string::npos) << g_out;
  EXPECT_NE(g_out.find(" \t LONG \t " + b + " \n"), std::string::npos) << g_out;
}

TEST_F(Driver, ReportsByIdAndName) {
  // Supplies the run that the two statements ask for, once by id 1 and once by the name r1.
  fill_r1();
  ASSERT_EQ(run("debug hmh 17 1"), "");
  EXPECT_EQ(g_out, kHead + "Opcode=17\nDebug: create run report for given runid \n*** Test_Create_Report: runID =1\n"
                           "*** Test_Create_Report: ReportName =HMREPORT_r1\n" + kTail);
  ASSERT_EQ(run("debug hmh 18 r1"), "");
  // Asking by name leads to the same report name as asking by id: HMREPORT_ followed by the run
  // name.
  EXPECT_EQ(g_out, kHead + "Opcode=18\nDebug: create run report for given run-name \n"
                           "*** Test_Create_Report: runName =r1\n*** Test_Create_Report: ReportName =HMREPORT_r1\n" +
                       kTail);
  // The driver prints only the name, so the file itself is read to see that a report with lines in
  // it was written.
  EXPECT_FALSE(hmt::report_lines(qt::read_file(hm_dir() + "/HMREPORT_r1.hm")).empty());
}

TEST_F(Driver, RecordsAndDeletions) {
  // A statement, the heading expected directly after the opcode line, and a text that must occur
  // somewhere in the output.
  struct Case {
    const char *stmt, *first, *idline;
  } cases[] = {
      {"debug hmh 6", "Debug: Create Fdg.\n", " Test_create HM_FDG: FdgID="},
      {"debug hmh 15", "Debug: Create Recommendation.\n", "Test_create HM_RECOMMENDATION: RecommendationID="},
      {"debug hmh 9", "Debug: Create InfoRec.\n", " Test_create HM_INFO: record \n"},
      {"debug hmh 11", "Debug: Create Checker Run Object.\n", " Test_create HM_RUN OBJECT: runID="},
      {"debug hmh 21", "Debug: delete reco record for given recoid\n", "*** Test_Delete_Fdg: recoID =0\n"},
      {"debug hmh 23 4 5", "Debug: delete msg records for given msg obj and group ids\n",
       "*** Test_Delete_Fdg: objId =4 \n*** Test_Delete_Fdg: msg_grpId =5 \n"},
      {"debug hmh 27", "Debug: marking hm data as invalid \n", ""},
      {"debug hmh 29", "Debug: performing validation on hm data \n", ""},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(run(c.stmt), "") << c.stmt;
    // Skips the ten characters of "debug hmh " and then cuts at the next blank: "debug hmh 23 4 5"
    // leaves "23 4 5" and then "23". Without a further blank the rest is taken whole.
    std::string opc = std::string(c.stmt).substr(10);
    opc = opc.substr(0, opc.find(' '));
    EXPECT_EQ(g_out.rfind(kHead + "Opcode=" + opc + "\n" + c.first, 0), 0u) << g_out;
    // The ids are not fixed, so the text is only looked for up to the equals sign where an id
    // follows.
    EXPECT_NE(g_out.find(c.idline), std::string::npos) << c.stmt << g_out;
    EXPECT_EQ(g_out.substr(g_out.size() - kTail.size()), kTail) << c.stmt;
  }
  // The run object created with its parameters reads back with them.
  ASSERT_EQ(run("debug hmh 11"), "");
  uint64_t id = printed_id(" Test_create HM_RUN OBJECT: runID=");
  ASSERT_EQ(run("debug hmh 12 " + std::to_string(id)), "");
  EXPECT_NE(g_out.find(" Info records \n"), std::string::npos);
  EXPECT_NE(g_out.find(" \t hm_dummy_file_no \t 5 \n"), std::string::npos) << g_out;
  EXPECT_NE(g_out.find(" \t hm_dummy_block_no \t 12345 \n"), std::string::npos) << g_out;
  // Deletes the run object that was just read. The same read must then fail with the missing-run
  // error for this id.
  ASSERT_EQ(run("debug hmh 24 " + std::to_string(id)), "");
  EXPECT_EQ(run("debug hmh 12 " + std::to_string(id)), "48601(" + std::to_string(id) + ")");
  // Dropping the schema leaves reads failing.
  ASSERT_EQ(run("debug hmh 1"), "");
  // Only some error is asked for, not a certain one. The drop has to come after all cases that use
  // records, since none can be read once the schema is gone.
  EXPECT_NE(run("debug hmh 5 1"), "");
  // Shows that the schema can be created again after it was dropped.
  ASSERT_EQ(run("debug hmh 2"), "");
}

}  // namespace
