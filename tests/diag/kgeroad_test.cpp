// The language's errors on the kernel error stack.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "diag/core/dbgdp.h"
#include "diag/core/dbgdpsm.h"
#include "diag/core/qcpl.h"
#include "diag/core/qcplk.h"
#include "diag/core/qcu.h"
#include "evfix.h"
#include "support/kge_host.h"

namespace {

struct Road : ::testing::Test {
  KgeHost host;
  void SetUp() override { dbgdpsmSetKgsmp(host.ctx()); }
  void TearDown() override { dbgdpsmSetKgsmp(nullptr); }
  // Runs f in a protected block; answers the error that unwound to it.
  template <class F>
  int protect(F f) {
    int got = 0;
    dbgdpsmFrame(host.ctx(), f, [&] { got = dbgdpsmTopErr(host.ctx()); });
    return got;
  }
};

TEST_F(Road, LexerAndCompilerUtilitiesSignalOnTheErrorStack) {
  lxlhd lang;
  lxhLaToId("AMERICAN_AMERICA.US7ASCII", 0, &lang, 0, nullptr);
  qcplspc spc[2] = {{"|", 1}, {"@", 1}};
  std::string text = "# from";
  qcplLexer lx;
  qcplits_lx(host.ctx(), &lx, text.c_str(), uint32_t(text.size()), &lang, nullptr, spc);
  EXPECT_EQ(protect([&] { qcplgnt(host.ctx(), &lx); }), 911);
  EXPECT_EQ(protect([&] { qcplmkw(host.ctx(), &lx, qcplk_s2k("FROM", 4)->id_qcplkrow); }), 2000);
  qcuscn s{};
  EXPECT_EQ(protect([&] { qcutx2scn(host.ctx(), "12A", 3, &s); }), 1975);
  chedef *none = nullptr;
  EXPECT_EQ(protect([&] { qcurch(host.ctx(), &none, nullptr, 0); }), 48001);
  EXPECT_EQ(host.stack(), "911 2000(FROM) 1975(12A) 48001(qcurch1,0)");
  kgeces(host.ctx());
}

// The front end on a real runtime: a stand-alone context's heaps and error
// stack; the runtime's printf texts reach the language's sink.
TEST(RoadRuntime, FrontEndRecordsOnTheErrorStack) {
  evfix::Fixture f;
  kgsmp *gp = f.rt.gp;
  ASSERT_NE(gp, nullptr);
  std::string trace;
  dbgdpsmSetSink([](void *arg, const char *t, size_t n) { static_cast<std::string *>(arg)->append(t, n); },
                 &trace);
  EXPECT_EQ(f.parse("x [a 'open"), 0);
  EXPECT_EQ(kge_stack_text(gp),
            "1756 49601(\"[\",\"=\" or a name or a value or a number or CRASH or DEBUGGER or TVKDEBUG)");
  kgeces(gp);

  EXPECT_EQ(f.parse("1 [other: 3]"), 0);
  EXPECT_EQ(kge_stack_text(gp), "49162(OTHER)");
  kgeces(gp);

  EXPECT_EQ(f.parse("10235 level"), 0);
  std::string st = kge_stack_text(gp);
  EXPECT_EQ(st.rfind("49601(the end of the event setting,\"=\" or a name or a value or a number", 0), 0u)
      << st;
  kgeces(gp);

  // The canonical text's limit is a user error, signalled where the store
  // routines catch it.
  std::string big(450, 'z');
  dbgdpResetPrsCtx(nullptr, f.pc, big.data(), uint32_t(big.size()));
  f.pc->tokpos_dbgdPrsCtx = uint32_t(big.size());
  int got = 0;
  dbgdpsmFrame(gp, [&] { dbgdpEventSpecText(f.pc, 0, 1, "e", nullptr, nullptr); },
               [&] { got = dbgdpsmTopErr(gp); });
  EXPECT_EQ(got, DBGDP_ERR_SPECLONG);
  EXPECT_EQ(kge_stack_text(gp), "49170(450,400)");
  EXPECT_NE(trace.find("Event spec too big: body=["), std::string::npos);
  kgeces(gp);

  // The runtime's debug messages go out as printf texts.
  trace.clear();
  f.pc->trclo_dbgdPrsCtx = 1;
  f.pc->trchi_dbgdPrsCtx = 0;
  EXPECT_EQ(f.parse("1"), 1);
  EXPECT_NE(trace.find("debug: ACCEPT.\n"), std::string::npos);
  EXPECT_EQ(kgetop(gp), 0);
  dbgdpsmSetSink(nullptr, nullptr);
}

}  // namespace
