// Process-state dumps of a client with diagnostics on: the record and every
// environment's handles go into the thread's trace file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "client/kgp.h"
#include "client/kpedbg.h"
#include "client/kpgd.h"
#include "client_env.h"
#include "diag/trace/dbgtf.h"
#include "platform/runtime/lpm.h"

namespace {

using ct::Record;

// Fixture that hangs a small tree under a pinned record: handle table, environment, connection
// table, connection, server handle. A dump started at the record must walk all of it. The tables
// get the addresses of fixture members, and only conns has to be destroyed by hand.
struct StateDump : ::testing::Test, ct::Homes {
  Record rec;
  lhtstr *conns = nullptr;
  kpummenv_t env{};
  kpummhdl_t srv{};
  kpummcon_t con{};
  // Written in the constructor because the pin in SetUp() reads the profile.
  StateDump() { ct::write_profile(home, "DIAG_SIGHANDLER_ENABLED = false\n"); }
  ~StateDump() override {
    if (conns) LhtStrDestroy(conns);
  }
  void SetUp() override {
    uint32_t mode = KPUMM_MD_CLIENT;
    ASSERT_EQ(rec.pin(&mode), 0);
    ASSERT_NE(ctx(), nullptr);
    ASSERT_NE(rec.get()->htab_kpummgl, nullptr);
    conns = LhtStrCreate(nullptr, nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(conns, nullptr);
    env.conns_kpummenv = conns;
    // The dump shows this type as "[08 8]". The user handle of con stays null, which gives the one
    // "User handle is NULL" line.
    srv.htype_kpummhdl = 8;
    con.srv_kpummcon = &srv;
    ASSERT_EQ(LhtStrInsert(conns, "db1", &con), 0);
    ASSERT_EQ(LhtIntInsert(rec.get()->htab_kpummgl, 1, &env), 0);
  }
  dbgc *ctx() { return rec.get()->pblock_kpummgl.dbgc_kpummtls; }
  // Everything the client wrote into trace files so far.
  std::string trace() {
    // Trace output may still be buffered; without the flush the files could lack the last lines.
    dbgtfFlush(ctx());
    std::string all;
    for (const auto &e : std::filesystem::recursive_directory_iterator(base))
      if (e.path().extension() == ".trc") {
        std::ifstream in(e.path());
        std::stringstream ss;
        ss << in.rdbuf();
        all += ss.str();
      }
    return all;
  }
  static size_t count(const std::string &s, const std::string &what) {
    size_t n = 0;
    // Moves on by one character, so overlapping matches count too: "aa" occurs twice in "aaa".
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
  }
};

TEST_F(StateDump, RecordAndHandlesGoToTheTraceFile) {
  kpummActionSF.pdmp(ctx(), 1, nullptr);
  std::string t = trace();
  EXPECT_EQ(count(t, "Begin Process state dump.\n"), 1u) << t;
  EXPECT_EQ(count(t, "of kpummgl\n"), 2u);             // begin and end lines
  EXPECT_EQ(count(t, "of kpusrv\n"), 2u);
  EXPECT_EQ(count(t, " handle_type: [08 8]\n"), 1u);
  EXPECT_EQ(count(t, "User handle is NULL\n"), 1u);
  EXPECT_EQ(count(t, "Server handle is NULL\n"), 0u);
  EXPECT_EQ(count(t, "Environment handle dump failed.\n"), 0u);
  EXPECT_EQ(count(t, "End Process state dump.\n"), 1u);
  // The dump byte of the loader context must be back at 0 after a dump.
  EXPECT_EQ(lpminit(1)->dmp_lpmpctx, 0);
}

TEST_F(StateDump, ANullEnvironmentIsNamedAndTheWalkGoesOn) {
  // A second entry beside the fixture's environment; the server handle must still be dumped in
  // full.
  ASSERT_EQ(LhtIntInsert(rec.get()->htab_kpummgl, 2, nullptr), 0);
  // The caller makes the list and releases it with kgpterm(); kpummpdmp() only adds to it.
  kopdar *l = kgpinit();
  kpummpdmp(ctx(), 1, l);
  // The caller's list now holds what was printed.
  EXPECT_EQ(kgpIsPtrInList(l, &srv, TTC_SERVER), 1);
  kgpterm(l);
  std::string t = trace();
  EXPECT_EQ(count(t, "Environment handle is NULL\n"), 1u) << t;
  EXPECT_EQ(count(t, "of kpusrv\n"), 2u);
}

TEST_F(StateDump, TableErrorsAreNamedAndLeaveTheLoaderClean) {
  struct Case {
    int32_t exc;
    int want;
    const char *text;
  } cases[] = {
      {LHT_EXC_END, 0, nullptr},
      {LHT_EXC_NONE, -1,
       "State dump failed: No exception, may be passed lht                        table is empty\n"},
      {LHT_EXC_INTERNAL, -1,
       "State dump failed: LHT internal error, for more                       details compile Dump States "
       "with                       DEBUG_DMPSTS\n"},
      {7, -1, "State dump failed: Unexpected exception \n"},
  };
  lhtec *ec = lpminit(1)->lhtec_lpmpctx;
  // The loader and lhtgetec() share one exception record, so setting last_lhtec here is seen by
  // the code under test.
  ASSERT_EQ(ec, lhtgetec());
  for (const Case &c : cases) {
    ec->last_lhtec = c.exc;
    EXPECT_EQ(kpgd_lhterr(ec), c.want);
    if (c.text) {
      // The trace files grow from case to case, so a count of 1 also shows that no earlier case
      // wrote this text.
      EXPECT_EQ(count(trace(), c.text), 1u) << c.text;
    }
  }
  // A walk whose table cannot be iterated fails with the last exception,
  // and the loader's dump byte is cleared on that way out too.
  ec->last_lhtec = LHT_EXC_INTERNAL;
  EXPECT_EQ(kpgd_trvtht(ctx(), nullptr, nullptr, 1, 1), -1);
  EXPECT_EQ(lpminit(1)->dmp_lpmpctx, 0);
  // One from the LHT_EXC_INTERNAL case in the table and one from the failed walk.
  EXPECT_EQ(count(trace(), "LHT internal error"), 2u);
}

// The record is never pinned, so it has no handle table, and the dump must return without output
// even with a null context.
TEST(StateDumpNoTable, ARecordWithoutHandleTableWritesNothing) {
  ct::DiagOff off;
  Record rec;
  testing::internal::CaptureStderr();
  kpummpdmp(nullptr, 1, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
