// The trace-location stack: push and pop limits, spool file naming by use
// counters, deferred creation, line writes and buffered reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrft.h"
#include "repository/repo_env.h"
#include "support/printcap.h"

namespace fs = std::filesystem;

namespace {

// Holds the printed text that capture_print collects. Its address is a template argument, so it
// must have static storage, and SetUp clears it so that no text passes from one test to the next.
std::string g_printed;
constexpr auto capture_print = qt::print_into<&g_printed, int, kgsmp>;

class Tloc : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0);
    ASSERT_EQ(dbgrft_init_tloc(ctx(), &t), 1);
    g_printed.clear();
  }
  // Takes down the levels a test left pushed, so a test may end with a full stack. A pop that
  // fails ends the loop through the assertion.
  void TearDown() override {
    while (t.count > 0) ASSERT_EQ(dbgrft_tloc_pop(ctx(), &t), 1) << repo.take_errors();
  }
  dbgc *ctx() { return repo.ctx(); }
  std::string trace(const std::string &name) { return repo.home() + "/trace/" + name; }
  // Pushes a file of the temporary directory.
  int push_tmp(const std::string &name, uint32_t flags, uint32_t openflags, int32_t svc = 0) {
    pathinfo pi;
    fileinfo fi;
    // Both records start at zero, so what the two setters leave alone does not hold stack garbage.
    memset(&pi, 0, sizeof pi);
    memset(&fi, 0, sizeof fi);
    EXPECT_EQ(dbgrfspfa_set_pathinfo_fullpathalt(ctx(), &pi, repo.tmp().c_str(), nullptr), 1);
    EXPECT_EQ(dbgrfsff_set_fileinfo_fullname(ctx(), &fi, name.c_str()), 1);
    return dbgrft_tloc_push(ctx(), &t, &pi, &fi, svc, flags, openflags);
  }
  // Runs start, write and stop under one protection, so an error raised in any of the three shows
  // as a nonzero result. The assertion leaves this helper, not the calling test.
  void spool(int32_t n, const char *name, const char *suffix, const std::string &text) {
    ASSERT_EQ(dbgc_protect(ctx(), [&] {
      dbgrft_start_trace(ctx(), &t, n, name, suffix);
      dbgrft_write_trace(ctx(), &t, text.data(), uint32_t(text.size()));
      dbgrft_stop_trace(ctx(), &t);
    }), 0) << repo.take_errors();
  }
  rt::Repo repo;
  tloc t;
};

TEST_F(Tloc, SixthPushIsRefusedAndEmptyPopFails) {
  for (int i = 0; i < 5; ++i)
    ASSERT_NE(push_tmp("f" + std::to_string(i), DBGRFT_NOOPEN, 0), 0) << repo.take_errors();
  // A copy of the whole stack, use counters included. The refused push below asks for
  // DBGRFT_COUNT, so a counter raised before the limit check would show in the memcmp.
  tloc before = t;
  ctx()->printf_out = capture_print;
  EXPECT_EQ(push_tmp("f5", DBGRFT_NOOPEN | DBGRFT_COUNT, 0), 0);
  EXPECT_EQ(g_printed, "### dbgrft_tloc_push: max count exceeded, count=5, max=5\n");
  EXPECT_NE(repo.take_errors().find("dbgrft_tloc_push_1,5,5"), std::string::npos);
  EXPECT_EQ(t.count, 5);
  EXPECT_EQ(memcmp(&before, &t, sizeof t), 0);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(dbgrft_tloc_pop(ctx(), &t), 1);
  EXPECT_EQ(dbgrft_tloc_pop(ctx(), &t), 0);
  EXPECT_NE(repo.take_errors().find("dbgrft_tloc_pop_1,0"), std::string::npos);
  // On an empty stack, write and read raise an error instead of returning a status as pop does,
  // hence the protected calls.
  EXPECT_NE(dbgc_protect(ctx(), [&] { dbgrft_write_trace(ctx(), &t, "x", 1); }), 0);
  EXPECT_NE(repo.take_errors().find("dbgrft_write_trace_1,0"), std::string::npos);
  EXPECT_NE(dbgc_protect(ctx(), [&] { dbgrft_read_buf(ctx(), &t); }), 0);
  EXPECT_NE(repo.take_errors().find("dbgrft_read_buf,0"), std::string::npos);
}

// The counter belongs to the service, not to the name: after x_7, x_7_2 and x_7_3, the first use
// of "s" is already the fourth and becomes s_1_sfx_4. The first use carries no counter.
TEST_F(Tloc, SpoolsAreNumberedByUse) {
  spool(7, "x", nullptr, "one\n");
  spool(7, "x", nullptr, "two\n");
  spool(7, "x", nullptr, "three\n");
  EXPECT_EQ(qt::read_file(trace("x_7.trc")), "one\n");
  EXPECT_EQ(qt::read_file(trace("x_7_2.trc")), "two\n");
  EXPECT_EQ(qt::read_file(trace("x_7_3.trc")), "three\n");
  spool(1, "s", "sfx", "a");
  EXPECT_EQ(qt::read_file(trace("s_1_sfx_4.trc")), "a");
  EXPECT_EQ(t.uses[DBGR_SVC_TRACE], 4);
}

TEST_F(Tloc, SpoolWithMinusOneUsesTheNameAsWritten) {
  spool(-1, "plain.log", "ignored", "a\n");
  spool(-1, "plain.log", nullptr, "b\n");
  // The second spool to the same name appends; neither the suffix, a counter nor .trc is added
  // when the number is -1.
  EXPECT_EQ(qt::read_file(trace("plain.log")), "a\nb\n");
  EXPECT_FALSE(fs::exists(trace("plain.log.trc")));
}

TEST_F(Tloc, StopWithoutWriteLeavesNoFile) {
  ASSERT_EQ(dbgc_protect(ctx(), [&] {
    dbgrft_start_trace(ctx(), &t, 3, "empty", nullptr);
    dbgrft_stop_trace(ctx(), &t);
  }), 0);
  // Start alone creates nothing; the file comes with the first write.
  EXPECT_FALSE(fs::exists(trace("empty_3.trc")));
}

TEST_F(Tloc, PrintWritesOneLine) {
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrft_start_trace(ctx(), &t, 1, "p", nullptr); }), 0);
  slerc rec;
  rec.slercoer = 77;
  // A length of 0 returns before the error record is set and before the file is opened.
  ASSERT_EQ(dbgc_protect(ctx(), [&] {
    dbgrftpri(ctx(), &t, &rec, "x", 0, nullptr, nullptr);
  }), 0);
  EXPECT_EQ(rec.slercoer, 77);  // untouched
  EXPECT_FALSE(fs::exists(trace("p_1.trc")));  // not even opened
  ASSERT_EQ(dbgc_protect(ctx(), [&] {
    dbgrftpri(ctx(), &t, &rec, "abc", 3, nullptr, nullptr);
    dbgrftpri(ctx(), &t, &rec, "def\n", 4, nullptr, nullptr);
  }), 0) << repo.take_errors();
  EXPECT_EQ(rec.slercoer, 0);
  // A missing newline is added ("abc") and a present one is not doubled ("def\n"). The trace is
  // still open here, so the lines reach the file without a stop.
  EXPECT_EQ(qt::read_file(trace("p_1.trc")), "abc\ndef\n");
}

TEST_F(Tloc, NumberFlagWithoutCounting) {
  ASSERT_NE(push_tmp("n", DBGRFT_NUMBER | DBGRFT_NOOPEN, 0, 4), 0);
  EXPECT_STREQ(t.level[0].loc.file.fullname, "n");  // a name as written is never numbered
  pathinfo pi;
  fileinfo fi;
  memset(&pi, 0, sizeof pi);
  memset(&fi, 0, sizeof fi);
  dbgrf_set_pathinfo_svctype0(&pi, DBGR_SVC_TRACE, nullptr);
  ASSERT_EQ(dbgrfsfn_set_fileinfo_namesvc(ctx(), &fi, DBGR_SVC_TRACE, "k"), 1);
  ASSERT_NE(dbgrft_tloc_push(ctx(), &t, &pi, &fi, 5, DBGRFT_NUMBER | DBGRFT_NOOPEN, 0), 0);
  // Push writes the numbered name back into the caller's record. Without DBGRFT_COUNT the counter
  // is used as it stands: uses[5] is 0 and gives k_0, while 1 gives no number.
  EXPECT_STREQ(fi.name, "k_0");
  t.uses[6] = 1;
  // The name is set again because the push before changed it to k_0.
  ASSERT_EQ(dbgrfsfn_set_fileinfo_namesvc(ctx(), &fi, DBGR_SVC_TRACE, "k"), 1);
  ASSERT_NE(dbgrft_tloc_push(ctx(), &t, &pi, &fi, 6, DBGRFT_NUMBER | DBGRFT_NOOPEN, 0), 0);
  EXPECT_STREQ(fi.name, "k");
  // A numbered name that no longer fits the field is refused, stack unchanged.
  std::string long_name(63, 'q');
  t.uses[7] = 11;
  ASSERT_EQ(dbgrfsfn_set_fileinfo_namesvc(ctx(), &fi, DBGR_SVC_TRACE, long_name.c_str()), 1);
  // 63 characters and "_11" make 66, more than the name field takes.
  EXPECT_EQ(dbgrft_tloc_push(ctx(), &t, &pi, &fi, 7, DBGRFT_NUMBER | DBGRFT_NOOPEN, 0), 0);
  EXPECT_NE(repo.take_errors().find("48125"), std::string::npos);
  // The three levels are n, k_0 and k.
  EXPECT_EQ(t.count, 3);
  EXPECT_EQ(dbgrft_tloc_push(ctx(), &t, &pi, &fi, 15, DBGRFT_NOOPEN, 0), 0);
  EXPECT_NE(repo.take_errors().find("dbgrft_tloc_push_2"), std::string::npos);
}

TEST_F(Tloc, BufferedReadUntilEndOfFile) {
  std::ofstream(repo.tmp() + "/script.hvi") << "show homes\n";
  ASSERT_NE(push_tmp("script.hvi", DBGRFT_BUFFER, DBGRF_OF_READ), 0) << repo.take_errors();
  tloc_level &l = t.level[0];
  ASSERT_NE(l.buf, nullptr);
  // Push adds DBGRFT_HASBUF itself once it has attached a buffer.
  EXPECT_EQ(l.flags, uint32_t(DBGRFT_BUFFER | DBGRFT_HASBUF));
  l.buf->valid = DBGRFT_BUF_DATA;
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrft_read_buf(ctx(), &t); }), 0) << repo.take_errors();
  // After the read, valid holds the number of bytes read, here 11.
  EXPECT_EQ(std::string(l.buf->data, l.buf->valid), "show homes\n");
  l.buf->valid = DBGRFT_BUF_DATA;
  // End of file is raised as error 48102, not reported as an empty buffer.
  EXPECT_NE(dbgc_protect(ctx(), [&] { dbgrft_read_buf(ctx(), &t); }), 0);
  EXPECT_NE(repo.take_errors().find("48102"), std::string::npos);
}

TEST_F(Tloc, FailedOpenLeavesLevelForPop) {
  // Push returns 0, yet unlike a push over the limit it leaves a counted level with a buffer and
  // no open file. The caller has to pop it.
  ASSERT_EQ(push_tmp("missing.txt", DBGRFT_BUFFER, DBGRF_OF_READ), 0);
  EXPECT_NE(repo.take_errors(), "");
  EXPECT_EQ(t.count, 1);
  EXPECT_NE(t.level[0].buf, nullptr);
  EXPECT_EQ(dbgrfifo_is_filedesc_open(ctx(), &t.level[0].fd), 0);
  ASSERT_EQ(dbgrft_tloc_pop(ctx(), &t), 1);
  EXPECT_EQ(t.count, 0);
}

}  // namespace
