// Run reports: the document element by element, its file and reference,
// reading it back, the interpreter's callbacks, refused names and stored
// references, and a writer killed mid-report.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "diag/home/dbgrf.h"
#include "diag/home/dbgrfr.h"
#include "health/hm_report.h"

namespace {

using hmt::ReportTest;
namespace fs = std::filesystem;

// Directory iteration has no defined order, so the names are sorted to let callers compare them
// with a fixed list. A directory that does not exist gives an empty list instead of an exception,
// so a test can ask for its files before any report has been written.
std::vector<std::string> files_in(const std::string &dir) {
  std::vector<std::string> v;
  if (fs::exists(dir))
    for (auto &e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

// The expected list below is also the yardstick for the killed-writer test, which counts on these
// 35 lines for run r1 before it adds findings of its own.
TEST_F(ReportTest, DocumentElementByElement) {
  fill_r1();
  char fname[DBGHMR_FNAME_SIZE] = "";
  ASSERT_EQ(rc(dbghmr_create_run_report(ctx(), "r1", 0, nullptr, nullptr, fname)), "");
  // The name handed back has no extension, while the file on disk is HMREPORT_r1.hm.
  EXPECT_STREQ(fname, "HMREPORT_r1");
  // One entry per element or attribute in document order, with times masked as <T> because they
  // change from run to run. Optional elements appear when their data exists: this run has no
  // RUN_END_TIME, finding 11 has no FINDING_LAST_MODIFIED_TIME, and finding 12 has neither
  // messages nor a recommendation. An empty RUN_PARAMETERS is still written.
  std::vector<std::string> want = {
      "HM-REPORT@REPORT_ID=r1",
      "HM-REPORT/TITLE=HM Report: r1",
      "HM-REPORT/RUN_INFO/CHECK_NAME=DB Structure Integrity Check",
      "HM-REPORT/RUN_INFO/RUN_ID=1",
      "HM-REPORT/RUN_INFO/RUN_NAME=r1",
      "HM-REPORT/RUN_INFO/RUN_MODE=REACTIVE",
      "HM-REPORT/RUN_INFO/RUN_STATUS=UNKNOWN",
      "HM-REPORT/RUN_INFO/RUN_ERROR_NUM=600",
      "HM-REPORT/RUN_INFO/SOURCE_INCIDENT_ID=77",
      "HM-REPORT/RUN_INFO/NUM_INCIDENTS_CREATED=3",
      "HM-REPORT/RUN_INFO/RUN_START_TIME=<T>",
      "HM-REPORT/RUN_PARAMETERS=",
      "HM-REPORT/RUN-FINDINGS/FINDING/FINDING_NAME=Block Corruption",
      "HM-REPORT/RUN-FINDINGS/FINDING/FINDING_ID=11",
      "HM-REPORT/RUN-FINDINGS/FINDING/FINDING_TYPE=FAILURE",
      "HM-REPORT/RUN-FINDINGS/FINDING/FINDING_STATUS=OPEN",
      "HM-REPORT/RUN-FINDINGS/FINDING/FINDING_PRIORITY=UNKNOWN",
      "HM-REPORT/RUN-FINDINGS/FINDING/FINDING_CHILD_COUNT=2",
      "HM-REPORT/RUN-FINDINGS/FINDING/FINDING_CREATION_TIME=<T>",
      "HM-REPORT/RUN-FINDINGS/FINDING/FINDING_MESSAGE=health check Block found corruption",
      "HM-REPORT/RUN-FINDINGS/FINDING/FINDING_MESSAGE=plain text of 1003",
      "HM-REPORT/RUN-FINDINGS/FINDING/RECOMMENDATION/RECOMMENDATION_NAME=Repair it",
      "HM-REPORT/RUN-FINDINGS/FINDING/RECOMMENDATION/RECOMMENDATION_ID=21",
      "HM-REPORT/RUN-FINDINGS/FINDING/RECOMMENDATION/RECOMMENDATION_TYPE=REPAIR",
      "HM-REPORT/RUN-FINDINGS/FINDING/RECOMMENDATION/RECOMMENDATION_RANK=4",
      "HM-REPORT/RUN-FINDINGS/FINDING/RECOMMENDATION/RECOMMENDATION_CTIME=<T>",
      "HM-REPORT/RUN-FINDINGS/FINDING/RECOMMENDATION/RECOMMENDATION_MSG=c a",
      "HM-REPORT/RUN-FINDINGS/FINDING/FINDING_NAME=Quiet",
      "HM-REPORT/RUN-FINDINGS/FINDING/FINDING_ID=12",
      "HM-REPORT/RUN-FINDINGS/FINDING/FINDING_TYPE=INFORMATIONAL",
      "HM-REPORT/RUN-FINDINGS/FINDING/FINDING_STATUS=CLOSED",
      "HM-REPORT/RUN-FINDINGS/FINDING/FINDING_PRIORITY=CRITICAL",
      "HM-REPORT/RUN-FINDINGS/FINDING/FINDING_CHILD_COUNT=0",
      "HM-REPORT/RUN-FINDINGS/FINDING/FINDING_CREATION_TIME=<T>",
      "HM-REPORT/RUN-FINDINGS/FINDING/FINDING_LAST_MODIFIED_TIME=<T>",
  };
  std::string xml = qt::read_file(hm_dir() + "/HMREPORT_r1.hm");
  EXPECT_EQ(hmt::report_lines(xml), want) << xml;
  // Written indented.
  EXPECT_NE(xml.find("\n    <TITLE>HM Report: r1</TITLE>"), std::string::npos) << xml;
}

// Covers the branches r1 does not reach: a run with parameters, an end time and no findings,
// created through the run object calls and not as a ready-made row.
TEST_F(ReportTest, ParametersEndTimeAndNoFindings) {
  dbghmo_infolist *ifl = nullptr;
  ASSERT_EQ(rc(dbghmo_infolist_allocate_object(ctx(), 0, 0, 2, dbghmo_alloc, &ifl)), "");
  ASSERT_EQ(rc(dbghmo_infolist_param_add_text(ctx(), ifl, "p1", "v1", 2, 1)), "");
  ASSERT_EQ(rc(dbghmo_infolist_param_add_text(ctx(), ifl, "p2", "x=y", 3, 0)), "");
  dbghmo_runobj obj;
  memset(&obj, 0, sizeof obj);
  ASSERT_EQ(rc(dbghmo_initialize_run_object(ctx(), &obj, "r2", "chk", 0, 20, 1, 0, 0, ifl)), "");
  uint64_t id = 0;
  ASSERT_EQ(rc(dbghmo_create_run_object(ctx(), &obj, &id)), "");
  // Status 7 is one past the last known code, 6 (ERROR-NOT COMPLETED), so the report must show
  // UNKNOWN.
  obj.rec.status = 7;
  ASSERT_EQ(rc(dbghmo_update_run_object(ctx(), &obj, DBGHMO_RUN_END)), "");
  // The object is released before the report is made, so the report has to come from what was
  // stored, found by the id the create call returned.
  ASSERT_EQ(rc(dbghmo_free_run_object_contents(ctx(), dbghmo_free, &obj)), "");

  char fname[DBGHMR_FNAME_SIZE] = "";
  // A null name selects the run by id; the test above does the reverse and passes a name with id
  // 0.
  ASSERT_EQ(rc(dbghmr_create_run_report(ctx(), nullptr, id, nullptr, nullptr, fname)), "");
  EXPECT_STREQ(fname, "HMREPORT_r2");
  // Each parameter is written as name=value, so p2 with the value x=y reads p2=x=y, and the equals
  // sign in the value is not escaped or cut. With no findings, RUN-FINDINGS remains as an empty
  // element.
  std::vector<std::string> want = {
      "HM-REPORT@REPORT_ID=r2",
      "HM-REPORT/TITLE=HM Report: r2",
      "HM-REPORT/RUN_INFO/CHECK_NAME=chk",
      "HM-REPORT/RUN_INFO/RUN_ID=" + std::to_string(id),
      "HM-REPORT/RUN_INFO/RUN_NAME=r2",
      "HM-REPORT/RUN_INFO/RUN_MODE=AUTO",
      "HM-REPORT/RUN_INFO/RUN_STATUS=UNKNOWN",
      "HM-REPORT/RUN_INFO/RUN_ERROR_NUM=0",
      "HM-REPORT/RUN_INFO/SOURCE_INCIDENT_ID=0",
      "HM-REPORT/RUN_INFO/NUM_INCIDENTS_CREATED=0",
      "HM-REPORT/RUN_INFO/RUN_START_TIME=<T>",
      "HM-REPORT/RUN_INFO/RUN_END_TIME=<T>",
      "HM-REPORT/RUN_PARAMETERS/RUN_PARAMETER=p1=v1",
      "HM-REPORT/RUN_PARAMETERS/RUN_PARAMETER=p2=x=y",
      "HM-REPORT/RUN-FINDINGS=",
  };
  EXPECT_EQ(hmt::report_lines(qt::read_file(hm_dir() + "/HMREPORT_r2.hm")), want);
}

// The position of a text in its list is the code passed in. Each list ends one past the last known
// code, so mode 0 gives MANUAL, 2 gives REACTIVE and 3 already gives UNKNOWN. Inserting a text in
// the middle shifts the meaning of the codes after it.
TEST(HmReportTexts, ValueTexts) {
  struct Case {
    void (*fn)(uint32_t, char *);
    std::vector<const char *> texts;
  } cases[] = {
      {dbghmr_get_mode_string, {"MANUAL", "AUTO", "REACTIVE", "UNKNOWN"}},
      {dbghmr_get_status_string,
       {"UNKNOWN", "EXECUTING", "INTERRUPTED", "TIMED OUT", "CANCELLED", "COMPLETED", "ERROR-NOT COMPLETED", "UNKNOWN"}},
      {dbghmr_get_fdg_priority_string, {"CRITICAL", "HIGH", "LOW", "UNKNOWN"}},
      {dbghmr_get_fdg_type_string, {"INFORMATIONAL", "FAILURE", "UNKNOWN"}},
      {dbghmr_get_fdg_status_string, {"OPEN", "CLOSED", "UNKNOWN"}},
      {dbghmr_get_reco_type_string, {"MANUAL", "REPAIR", "UNKNOWN"}},
  };
  for (const Case &c : cases) {
    for (uint32_t v = 0; v < c.texts.size(); ++v) {
      // The converters are given no buffer size, so the caller must provide enough room. The
      // longest text here, ERROR-NOT COMPLETED, takes 20 bytes with its terminator.
      char buf[32];
      c.fn(v, buf);
      EXPECT_STREQ(buf, c.texts[v]) << v;
    }
    char buf[32];
    // The largest 32-bit value must fall to UNKNOWN as well, which would fail if a converter
    // treated the code as signed or used it as an unchecked index.
    c.fn(0xFFFFFFFFu, buf);
    EXPECT_STREQ(buf, "UNKNOWN");
  }
}

// The first report is made by id and the second by name, so both ways of finding the run must lead
// to the same file.
TEST_F(ReportTest, CreatingTwiceRewritesTheSameFileAndReference) {
  fill_r1();
  char f1[DBGHMR_FNAME_SIZE] = "", f2[DBGHMR_FNAME_SIZE] = "";
  ASSERT_EQ(rc(dbghmr_create_run_report(ctx(), nullptr, 1, nullptr, nullptr, f1)), "");
  // The row has to be read between the two calls, or the first reference could not be compared
  // with the second.
  dbghmm_runrec a = read_run(1);
  // Read back, the slot holds the engine's whole handle.
  ASSERT_NE(a.report_file_len, 0u);
  std::string first = qt::read_file(hm_dir() + "/HMREPORT_r1.hm");
  ASSERT_EQ(rc(dbghmr_create_run_report(ctx(), "r1", 0, nullptr, nullptr, f2)), "");
  dbghmm_runrec b = read_run(1);
  EXPECT_STREQ(f1, f2);
  EXPECT_EQ(b.report_file_len, a.report_file_len);
  // Both name the report file in its home-relative stored form.
  for (const dbghmm_runrec *r : {&a, &b}) {
    fileloc fl;
    // The file location sits at the front of the stored handle, so copying that many bytes from
    // the slot is enough to resolve the path.
    memcpy(&fl, r->report_file, sizeof fl);
    char path[DBGHMR_PATH_SIZE];
    ASSERT_EQ(dbgrfgfpf_get_fileloc_pathfilename(ctx(), &fl, path, sizeof path, DBGRF_FORM_HOME, 0, 0), 1);
    EXPECT_STREQ(path, "<HVD_HOME>/hm/HMREPORT_r1.hm");
  }
  // Equal bytes also mean that the document holds nothing that depends on when it was generated.
  EXPECT_EQ(qt::read_file(hm_dir() + "/HMREPORT_r1.hm"), first);
  // No temporary is left beside it.
  EXPECT_EQ(files_in(hm_dir()), std::vector<std::string>{"HMREPORT_r1.hm"});
}

// No report is created beforehand, so the call itself has to produce the file whose bytes it
// returns.
TEST_F(ReportTest, GetRunReportAnswersTheFilesBytesAndPath) {
  fill_r1();
  char *buf = nullptr;
  uint64_t len = 0;
  char path[DBGHMR_PATH_SIZE];
  // Filling the path with x keeps zeroed memory from hiding a missing terminator.
  memset(path, 'x', sizeof path);
  ASSERT_EQ(run_call([&] { dbghmr_get_run_report(ctx(), "r1", 0, 0, dbghmo_alloc, 0, &buf, &len, path); }), "");
  std::string file = qt::read_file(hm_dir() + "/HMREPORT_r1.hm");
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(std::string(buf, len), file);
  EXPECT_EQ(fs::path(path), fs::canonical(hm_dir() + "/HMREPORT_r1.hm"));
  // The buffer came from the dbghmo_alloc passed in, so the caller owns it and gives it back
  // through the matching dbghmo_free.
  dbghmo_free(ctx(), buf, "test");
  EXPECT_EQ(run_call([&] { dbghmr_get_run_report(ctx(), "nosuch", 0, 0, dbghmo_alloc, 0, &buf, &len, path); }),
            "48614('nosuch')");
}

TEST_F(ReportTest, InterpreterCallbacks) {
  fill_r1();
  char path[DBGHMR_PATH_SIZE] = "";
  // Starting from 99 shows that the callback itself writes 0 for a run without a report, which it
  // treats as success and not as an error.
  uint32_t len = 99;
  ASSERT_EQ(run_call([&] { dbghmr_hvd_report_getname_cbf(ctx(), "r1", path, &len); }), "");
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(dbghmr_hvd_report_create_cbf(ctx(), "r1"), 1);
  ASSERT_EQ(run_call([&] { dbghmr_hvd_report_getname_cbf(ctx(), "r1", path, &len); }), "");
  EXPECT_EQ(std::string(path, len), fs::canonical(hm_dir() + "/HMREPORT_r1.hm").string());
  // Failure comes back as 0 with the error left on the context, so the test must take the error
  // off; position 0 below means the text starts with 48614.
  EXPECT_EQ(dbghmr_hvd_report_create_cbf(ctx(), "nosuch"), 0);
  EXPECT_EQ(repo.take_errors().find("48614"), 0u);
}

// The run name becomes part of the file name, so a slash in it could lead out of the hm directory.
// Names are refused whether the run is found by name or by id, and an unknown name and an unknown
// id give different errors.
TEST_F(ReportTest, RefusedRunsWriteNothing) {
  add_run(hmt::run(5, "a/b"));
  add_run(hmt::run(6, "../up"));
  struct Case {
    const char *name;
    uint64_t id;
    const char *err;
  } cases[] = {
      {"a/b", 0, "48177('a/b')"},
      {nullptr, 6, "48177('../up')"},
      {"nosuch", 0, "48614('nosuch')"},
      {nullptr, 99, "48601(99)"},
  };
  for (const Case &c : cases) {
    // The marker text shows that a refused call leaves the caller's name buffer untouched.
    char fname[DBGHMR_FNAME_SIZE] = "unchanged";
    EXPECT_EQ(rc(dbghmr_create_run_report(ctx(), c.name, c.id, nullptr, nullptr, fname)), c.err);
    EXPECT_STREQ(fname, "unchanged");
  }
  EXPECT_EQ(files_in(hm_dir()), std::vector<std::string>{});
  // The whole repository is searched because a name such as ../up would put its file somewhere
  // other than the hm directory.
  for (auto &e : fs::recursive_directory_iterator(repo.base()))
    EXPECT_EQ(e.path().filename().string().find("HMREPORT"), std::string::npos) << e.path();
  EXPECT_EQ(read_run(5).report_file_len, 0u);
}

TEST_F(ReportTest, StoredReferenceOutsideTheHmDirectoryIsNotNamed) {
  fill_r1();
  ASSERT_EQ(dbghmr_hvd_report_create_cbf(ctx(), "r1"), 1);
  // The row now names a file of the trace directory.
  std::ofstream(repo.home() + "/trace/other.trc") << "not a report";
  // The object is filled by hand from the stored row, so that the update below can write a report
  // reference that report creation would not produce.
  dbghmo_runobj obj;
  memset(&obj, 0, sizeof obj);
  obj.rec = read_run(1);
  filehdl fh;
  ASSERT_EQ(dbgrfifh_init_filehdl(ctx(), &fh), 1);
  ASSERT_EQ(dbgrfsfln_set_fileloc_namesvcalt(ctx(), &fh.location, DBGR_SVC_TRACE, "other.trc", nullptr), 1);
  memcpy(obj.rec.report_file, &fh, sizeof obj.rec.report_file);
  ASSERT_EQ(rc(dbghmo_update_run_object(ctx(), &obj, 0)), "");
  char path[DBGHMR_PATH_SIZE] = "";
  uint32_t len = 0;
  EXPECT_NE(run_call([&] { dbghmr_hvd_report_getname_cbf(ctx(), "r1", path, &len); }), "");
  EXPECT_EQ(len, 0u);
  // A link in the hm directory's place of the report is not followed either.
  fs::remove(hm_dir() + "/HMREPORT_r1.hm");
  fs::create_symlink(repo.home() + "/trace/other.trc", hm_dir() + "/HMREPORT_r1.hm");
  memcpy(obj.rec.report_file, read_run(1).report_file, sizeof obj.rec.report_file);
  ASSERT_EQ(dbgrfsfln_set_fileloc_namesvcalt(ctx(), &fh.location, DBGR_SVC_HM, "HMREPORT_r1", nullptr), 1);
  memcpy(obj.rec.report_file, &fh, sizeof obj.rec.report_file);
  ASSERT_EQ(rc(dbghmo_update_run_object(ctx(), &obj, 0)), "");
  EXPECT_NE(run_call([&] { dbghmr_hvd_report_getname_cbf(ctx(), "r1", path, &len); }), "");
  EXPECT_EQ(len, 0u);
}

// The row names a report only once that report is whole on disk.
TEST_F(ReportTest, KilledWriterLeavesTheRowOnACompleteReport) {
  fill_r1();
  // Enough findings to make a report take a while to write.
  for (uint64_t i = 0; i < 60; ++i) {
    // Each filler finding adds eight lines: name, id, type, status, priority, child count,
    // creation time and one message. All of them share message group 100, and the modification
    // time stays zero, so that element is left out.
    dbghmm_fdgrec f;
    memset(&f, 0, sizeof f);
    f.fdg_id = 1000 + i;
    f.run_id = 1;
    hmt::set_text(f.name, "filler " + std::to_string(i));
    f.create_time.len = DBGHM_LEN_NOW;
    f.msg_grpid = 100;
    f.num_msg = 1;
    add_fdg(f);
  }
  // A fixed seed repeats the same delays in each execution of the test.
  std::mt19937 rng(7);
  int killed = 0;
  for (int round = 0; round < 16; ++round) {
    // The child rewrites the report without end, so it normally dies by the signal; it exits by
    // itself with code 2 if a report fails, and such a round is not counted as killed.
    pid_t child = fork();
    if (child == 0) {
      for (;;)
        if (!dbghmr_create_run_report(ctx(), "r1", 0, nullptr, nullptr, nullptr)) _exit(2);
    }
    // Delays from 0 to 30 milliseconds spread the kill over different points of the work, from
    // before the first report to the middle of a later rewrite.
    usleep(useconds_t(std::uniform_int_distribution<int>(0, 30000)(rng)));
    kill(child, SIGKILL);
    int st = 0;
    waitpid(child, &st, 0);
    killed += WIFSIGNALED(st);
    dbghmm_runrec r = read_run(1);
    // The kill came before a reference was stored, so there is no report to check in this round.
    if (r.report_file_len == 0) continue;
    fileloc fl;
    memcpy(&fl, r.report_file, sizeof fl);
    char path[DBGHMR_PATH_SIZE];
    ASSERT_EQ(dbgrfgfpf_get_fileloc_pathfilename(ctx(), &fl, path, sizeof path, DBGRF_FORM_PHYS, 0, 0), 1);
    std::vector<std::string> lines = hmt::report_lines(qt::read_file(path));
    ASSERT_FALSE(lines.empty()) << round;
    // The last line belongs to the last filler finding, so a file cut short would fail here.
    EXPECT_EQ(lines.back(), "HM-REPORT/RUN-FINDINGS/FINDING/FINDING_MESSAGE=health check Block found corruption")
        << round;
    // 35 lines of r1 plus 60 findings of 8 lines make 515; a change to the elements of a finding
    // changes this sum too.
    EXPECT_EQ(lines.size(), 35u + 60u * 8u) << round;
  }
  EXPECT_GT(killed, 0);
}

}  // namespace
