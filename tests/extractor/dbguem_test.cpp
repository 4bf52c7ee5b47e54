// The console's records: schema, inserts with sequence ids, the field copy,
// the DEBUG ZJ driver's lines, and inserting children killed mid-way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

#include "selftest/dbgud.h"
#include "diag/extractor/dbguems.h"
#include "diag/language/dbgvg.h"
#include "incident/killenv.h"

namespace {

using inc::Home;

std::vector<dbguemsuact> activities(dbgc *ctx) {
  std::vector<dbguemsuact> v;
  for (auto &r : inc::raw_rows(ctx, DBGUEMS_RID_UACT)) {
    dbguemsuact a;
    // The raw row is taken to have the byte layout of the structure and to be at least as long.
    memcpy(&a, r.data(), sizeof a);
    v.push_back(a);
  }
  return v;
}

// Builds a row with only parent and detail set; the other fields are zero, so their lengths are 0
// too. The detail length counts the terminating zero, so "first" is stored with length 6.
dbguemsuact activity(uint32_t ptype, uint64_t parent, const char *detail) {
  dbguemsuact a;
  memset(&a, 0, sizeof a);
  a.parent_type = ptype;
  a.parent_id = parent;
  dbguemm_setVSstr(detail, a.detail, &a.detail_len, sizeof a.detail);
  return a;
}

// A DEBUG ZJ statement with the given words after the layer word.
struct Stmt {
  // st points to dbg, and dbg points into words, so the object has to stay where it was built; a
  // copy would still point into the original.
  dbgvgstmt st{};
  dbgvpdebug dbg{};
  std::vector<std::string> words;
  // The words move into the member before their addresses are taken below.
  explicit Stmt(std::vector<std::string> w) : words(std::move(w)) {
    dbg.layer_dbgvpdebug = const_cast<char *>("zj");
    // The count doubles as the next free slot, so with no words it stays 0.
    for (auto &x : words) dbg.param_dbgvpdebug[dbg.count_dbgvpdebug++] = x.data();
    st.pctx_dbgvgstmt.cmd_dbgvpctx.debug_dbgvpcmd = &dbg;
  }
};

std::string run_zj(dbgc *ctx, std::vector<std::string> words, int *rc) {
  Stmt s(std::move(words));
  // The driver prints to standard output. GoogleTest allows one such capture at a time, so it is
  // closed again before returning.
  testing::internal::CaptureStdout();
  *rc = dbgud_debug_event_driver(ctx, &s.st);
  return testing::internal::GetCapturedStdout();
}

const std::string kStars = "****************************************\n";

TEST_F(Home, ConsoleInsertsTakeSequenceIds) {
  uint64_t id1 = 0, id2 = 0;
  auto a = activity(DBGUEMS_PARENT_PROBLEM, 5, "first");
  auto b = activity(DBGUEMS_PARENT_PACKAGE, 6, "second");
  ASSERT_EQ(dbguemm_createUserActivity(ctx(), &a, &id1), 1);
  ASSERT_EQ(dbguemm_createUserActivity(ctx(), &b, &id2), 1);
  // Two inserts in a row get neighbouring sequence numbers.
  EXPECT_EQ(id2, id1 + 1);
  auto rows = activities(ctx());
  ASSERT_EQ(rows.size(), 2u);
  ldidate now{};
  ASSERT_EQ(sLdiGetDate(&now, LDI_TSTZ, 0, 0), 0);
  for (auto &r : rows) {
    EXPECT_EQ(r.time_entered_len, 20);
    EXPECT_EQ(r.time_entered.year, now.year);
    // The id selects the expected text, so the order of the rows does not matter. One byte less
    // than the length drops the stored zero.
    EXPECT_EQ(r.activity_id == id1 ? std::string("first") : std::string("second"),
              std::string(r.detail, r.detail_len - 1));
  }
  // The job's own job_id gives way to the sequence number.
  dbguemsjob j;
  memset(&j, 0, sizeof j);
  // This value must not survive: the insert overwrites it with the decimal text of the sequence
  // number.
  dbguemm_setVSstr("caller-id", j.job_id, &j.job_id_len, sizeof j.job_id);
  uint64_t jid = 0, jid2 = 0;
  ASSERT_EQ(dbguemm_createDiagJob(ctx(), &j, &jid), 1);
  ASSERT_EQ(dbguemm_createDiagJob(ctx(), &j, &jid2), 1);
  EXPECT_EQ(jid2, jid + 1);
  auto jobs = inc::raw_rows(ctx(), DBGUEMS_RID_DIAGJOB);
  ASSERT_EQ(jobs.size(), 2u);
  for (auto &r : jobs) {
    uint64_t seq = inc::at<uint64_t>(r.data(), 0);
    // The number at the start of the row and the job id text behind it must agree, which rules out
    // the caller's text.
    EXPECT_EQ(inc::text(r.data(), 8, 90), std::to_string(seq));
  }
  dbguemstgt t;
  memset(&t, 0, sizeof t);
  uint64_t tid = 0;
  ASSERT_EQ(dbguemm_createTargetInfo(ctx(), &t, &tid), 1);
  EXPECT_EQ(inc::raw_rows(ctx(), DBGUEMS_RID_TARGET).size(), 1u);
}

TEST_F(Home, ConsoleSchemaDropAndCreate) {
  auto a = activity(0, 1, "kept?");
  uint64_t id = 0;
  ASSERT_EQ(dbguemm_createUserActivity(ctx(), &a, &id), 1);
  // Drop and create each run twice and must answer 1 both times: dropping what is gone and
  // creating what exists are not errors.
  ASSERT_EQ(dbguems_deleteSchema(ctx()), 1) << inc::take(ctx()).text;
  ASSERT_EQ(dbguems_deleteSchema(ctx()), 1) << inc::take(ctx()).text;
  ASSERT_EQ(dbguems_createSchema(ctx()), 1) << inc::take(ctx()).text;
  ASSERT_EQ(dbguems_createSchema(ctx()), 1) << inc::take(ctx()).text;
  // The row inserted at the start went with the drop; creating the schema again does not bring it
  // back.
  EXPECT_TRUE(activities(ctx()).empty());
  // A failed insert reaches the caller's frame as an error.
  ASSERT_EQ(dbguems_deleteSchema(ctx()), 1);
  // The flag is off only for the insert that should fail, and is restored before the result is
  // checked.
  ctx()->hvd_flags &= ~DBGC_HVD_ENABLED;
  // dbgc_protect catches the error raised by the insert and hands it back as a nonzero number.
  int err = dbgc_protect(ctx(), [&] { dbguemm_createUserActivity(ctx(), &a, &id); });
  ctx()->hvd_flags |= DBGC_HVD_ENABLED;
  EXPECT_NE(err, 0);
  inc::take(ctx());
}

// Room is kept for a terminator, but a cut text does not store one: "abcdefg" with capacity 5
// gives four bytes and length 4. "ab" fits, so its zero is stored and counted, length 3. Null text
// or a capacity below 2 gives length 0.
TEST(ConsoleFields, SetVSstr) {
  const struct {
    const char *text;
    uint16_t cap, len;
    std::string bytes;
  } cases[] = {
      {"abcdefg", 5, 4, "abcd"},
      {"ab", 5, 3, std::string("ab\0", 3)},
      {"", 5, 1, std::string("\0", 1)},
      {nullptr, 5, 0, ""},
      {"abc", 1, 0, ""},
      {"abc", 0, 0, ""},
  };
  for (const auto &k : cases) {
    char dst[8];
    // The filler shows how far the copy wrote: the byte right after the reported length must still
    // be Z.
    memset(dst, 'Z', sizeof dst);
    // The start value matches no case, so a length that was never set is noticed, also for null
    // text.
    uint16_t len = 99;
    dbguemm_setVSstr(k.text, dst, &len, k.cap);
    EXPECT_EQ(len, k.len) << (k.text ? k.text : "null") << " " << k.cap;
    // Built from the length, because the stored zero is part of the expected bytes.
    EXPECT_EQ(std::string(dst, len), k.bytes);
    EXPECT_EQ(dst[len], 'Z');
  }
}

TEST_F(Home, DebugZjLines) {
  int rc = 0;
  std::string out = run_zj(ctx(), {"0"}, &rc);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out, kStars + "Opcode=0\nDebug: No-Op.\n"
                          "DBGUD_DBOPC_DROP_SCHEMA ---------------------------- 1 \n"
                          "DBGUD_DBOPC_CREATE_SCHEMA -------------------------- 2 \n"
                          "DBGUD_DBOPC_CREATE_UACTLOG_RECORD ------------------ 3 \n"
                          "DBGUD_DBOPC_DUMP_UACTLOG_RELATION ------------------ 4 \n"
                          "DBGUD_DBOPC_CREATE_DIAGJOB_RECORD ------------------ 5 \n"
                          "DBGUD_DBOPC_DUMP_DIAGJOB_RELATION ------------------ 6 \n"
                          "DBGUD_DBOPC_CREATE_TARGETINFO_RECORD  -------------- 7 \n"
                          "DBGUD_DBOPC_DUMP_TARGETINFO_RELATION --------------- 8 \n"
                          "ReturnCode = 1\n" +
                     kStars);
  // No words at all is opcode 0 too.
  EXPECT_EQ(run_zj(ctx(), {}, &rc).substr(0, kStars.size() + 9), kStars + "Opcode=0\n");
  // An unknown opcode is reported in the output but still returns 1.
  EXPECT_EQ(run_zj(ctx(), {"42"}, &rc), kStars + "Opcode=42\nUnsupported opcode: 42\nReturnCode = 1\n" + kStars);
  EXPECT_EQ(rc, 1);

  out = run_zj(ctx(), {"3"}, &rc);
  EXPECT_EQ(rc, 1);
  auto acts = activities(ctx());
  ASSERT_EQ(acts.size(), 1u);
  // The printed number has to be the id of the row that was really stored.
  EXPECT_EQ(out, kStars + "Opcode=3\nDebug: Create user activity log.\n" + std::to_string(acts[0].activity_id) +
                     "\nReturnCode = 1\n" + kStars);
  EXPECT_EQ(acts[0].parent_id, 1u);
  // The stored job id includes its terminating zero, hence six bytes for five letters.
  EXPECT_EQ(std::string(acts[0].job_id, acts[0].job_id_len), std::string("JOBID\0", 6));
  // "Opcode=5" and its line end take nine bytes, so the message must start right after them.
  EXPECT_EQ(run_zj(ctx(), {"5"}, &rc).find("Debug: Create diag job.\n"), kStars.size() + 9);
  EXPECT_EQ(rc, 1);
  auto jobs = inc::raw_rows(ctx(), DBGUEMS_RID_DIAGJOB);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(inc::at<uint32_t>(jobs[0].data(), 804), 5u);
  run_zj(ctx(), {"7"}, &rc);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(inc::raw_rows(ctx(), DBGUEMS_RID_TARGET).size(), 1u);

  // The drop matters for the next step, where the insert has to find its relation gone.
  EXPECT_EQ(run_zj(ctx(), {"1"}, &rc), kStars + "Opcode=1\nDebug: Drop ZJ Schema.\nReturnCode = 1\n" + kStars);
  // An insert without its relation fails: the error stack is printed.
  ctx()->hvd_flags &= ~DBGC_HVD_ENABLED;
  out = run_zj(ctx(), {"3"}, &rc);
  ctx()->hvd_flags |= DBGC_HVD_ENABLED;
  EXPECT_EQ(rc, 0);
  // The error text follows directly after the return code line.
  EXPECT_NE(out.find("ReturnCode = 0\nDUD-"), std::string::npos) << out;
  inc::take(ctx());
  EXPECT_EQ(run_zj(ctx(), {"2"}, &rc), kStars + "Opcode=2\nDebug: Create ZJ Schema.\nReturnCode = 1\n" + kStars);

  // This opcode runs the line parser on fixed samples and prints each result: a field count, -3
  // for text after a closing quote, -4 for a quote left open. The row of seven numbers appears
  // twice, once with too few slots (-2) and once with enough (7).
  out = run_zj(ctx(), {"9"}, &rc);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out, kStars + "Opcode=9\nDebug: test csv;\n"
                          "hello,world : 2\n"
                          "\"hello\",world : 2\n"
                          "  hello,  world : 2\n"
                          "\"quoted \"hi!\" \",  world : -3\n"
                          "\" quoted \"hi!\" \",  world : -3\n"
                          " \" quoted \" hi!\" \",  world : -3\n"
                          " \"quoted,  world : -4\n"
                          "1,2,3,4,5,6,7 : -2\n"
                          "1,2,3,4,5,6,7 : 7\n"
                          "ReturnCode = 1\n" +
                     kStars);
}

// Inserts activity rows until killed; each id is written to the pipe after
// its insert returned.
[[noreturn]] void inserter(const std::string &base, int fd) {
  rt::Repo repo(inc::at(base));
  // The loop has no exit of its own: it ends with the kill, or with a failed insert or write.
  for (int i = 0;; ++i) {
    // The text follows from i alone and i is stored as the parent id, so a reader can rebuild it:
    // i = 27 gives "row 27 " and 150 times b.
    std::string d = "row " + std::to_string(i) + " " + std::string(150, char('a' + i % 26));
    dbguemsuact a = activity(0, uint64_t(i), d.c_str());
    uint64_t id = 0;
    // Separate exit codes tell a failed insert (4) from a failed write to the pipe (5).
    if (dbgc_protect(repo.ctx(), [&] { dbguemm_createUserActivity(repo.ctx(), &a, &id); })) _exit(4);
    if (write(fd, &id, sizeof id) != sizeof id) _exit(5);
  }
}

TEST(ConsoleKill, KilledInsertersLeaveWholeRows) {
  // Declared outside the callback so that ids gather over all rounds; an id reused after a restart
  // is caught as well.
  std::set<uint64_t> promised;
  qt::KillPlan plan{20, 5, 10000, 100000, "inserter"};
  ASSERT_NO_FATAL_FAILURE(inc::repo_kill_rounds(plan, inserter, [&](dbgc *c, const std::vector<uint64_t> &got) {
    for (uint64_t g : got) EXPECT_TRUE(promised.insert(g).second) << "id " << g << " handed out twice";

    // Built anew on each call, since the repository is read in full and rows of earlier rounds
    // appear again.
    std::set<uint64_t> stored;
    for (auto &a : activities(c)) {
      uint64_t id = a.activity_id;   // a packed field: copied before a reference is taken
      EXPECT_TRUE(stored.insert(id).second) << "row " << id << " twice";
      // Whole rows only: the detail is the one its writer made.
      std::string d(a.detail, a.detail_len ? a.detail_len - 1 : 0);
      // Rebuilds the text from the stored parent id with the inserter's formula, so a row cut
      // short or mixed with another would differ.
      std::string want = "row " + std::to_string(a.parent_id) + " " +
                         std::string(150, char('a' + a.parent_id % 26));
      EXPECT_EQ(d, want);
      EXPECT_EQ(a.time_entered_len, 20);
    }
    // Checked in this direction only. A child killed after its insert but before the write leaves
    // a stored row that nobody was told about, which is allowed.
    for (uint64_t g : promised) EXPECT_TRUE(stored.count(g)) << "promised row " << g << " lost";
  }));
  // If no child had reported an id, the checks above would have compared nothing.
  EXPECT_GT(promised.size(), 0u);
}

}  // namespace
