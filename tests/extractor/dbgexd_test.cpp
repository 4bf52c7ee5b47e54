// The extractor's own dumps: the diagnostic dump in protected mode, the
// dumpDiagCtx and kgsfdmp actions and the dump pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/dbgc_testenv.h"
#include "diag/extractor/dbgexd.h"
#include "kernel/kge.h"
#include "kernel/kgsm.h"
#include "support/printcap.h"

namespace {

// Library id under which SetUp makes the context; TearDown destroys it under the same number.
constexpr uint32_t kLib = 5;

// The search resumes one character after the last hit, so overlapping matches count: "aa" in "aaa"
// is found at 0 and at 1, which gives 2.
size_t count_of(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// The positions of the lines in t, each after the one before; npos for a
// line that is missing or out of order.
std::vector<size_t> in_order(const std::string &t, const std::vector<std::string> &lines) {
  std::vector<size_t> at;
  // The search for a line begins where the previous match ended, so a line listed twice needs two
  // occurrences in the text.
  size_t from = 0;
  for (const std::string &l : lines) {
    size_t p = from == std::string::npos ? std::string::npos : t.find(l, from);
    at.push_back(p);
    // Once a line is missing, npos carries over to the lines after it. With A found, X missing and
    // B present the result is position, npos, npos, so the first npos names the line that broke
    // the order.
    from = p == std::string::npos ? p : p + l.size();
  }
  return at;
}

// The dump hook receives no diagnostic context, so posting_dump reaches the fixture's context
// through this global, which SetUp fills in.
dbgc *g_ctx = nullptr;
// Levels handed to the dump hook, oldest first; they add up over the dumps of one test.
std::vector<int32_t> g_levels;
std::vector<int> g_posts;
int record_dump(kgsmp *, int32_t level) {
  g_levels.push_back(level);
  return 1;
}
// A dump entry that itself posts an error, as a failing host dump would.
int posting_dump(kgsmp *, int32_t level) {
  g_levels.push_back(level);
  // This runs while the outer dump is still in progress. The answer is stored here and checked by
  // the test after the dump has returned.
  g_posts.push_back(dbgePostErrorDirect(g_ctx, "DUD", 600, 0, 0));
  // If the nested dump did not return at once it would call this hook again and recurse without
  // end.
  dbgexExecuteDiagDmp(g_ctx);
  return 1;
}
// It needs static storage because its address is a template argument of print_into.
std::string g_lines;
constexpr auto printf_out = qt::print_into<&g_lines, int, kgsmp>;

// Fixture that lets a test see which dumps the host is asked for: the context's table of host
// functions is replaced by a copy whose dump entry records its level.
class Dumps : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = dt::make_ctx(kLib);
    ASSERT_NE(ctx, nullptr);
    g_ctx = ctx;
    // The whole table is copied first, so the entries other than dump keep their host functions.
    // The context points at this member, which therefore has to live until the pointer is put
    // back.
    sf_ = *ctx->gp->kgsfpt_;
    sf_.dump = record_dump;
    saved_sf_ = ctx->gp->kgsfpt_;
    ctx->gp->kgsfpt_ = &sf_;
    // These globals outlast a single test, so what an earlier test recorded has to go.
    g_levels.clear();
    g_posts.clear();
    g_lines.clear();
  }
  void TearDown() override {
    // The host's table returns before the context is destroyed, so the teardown does not run
    // through the recording hook.
    ctx->gp->kgsfpt_ = saved_sf_;
    dbgc_destroy_diagctx(kLib, &ctx);
  }
  dbgc *ctx = nullptr;
  kgsf sf_;
  const kgsf *saved_sf_ = nullptr;
};

TEST_F(Dumps, TheDiagnosticDumpsSectionsInOrder) {
  dt::Capture cap;
  dbgexExecuteDiagDmp(ctx);
  const std::string &t = dt::seen().trace;
  // The headings are searched one after another, so a section that is present but moved fails just
  // like one that is missing.
  auto at = in_order(t, {"----- Start Diag Diagnostic Dump -----\n",
                         "Diag diagnostic dump is performed due to an error in the diagfw code during error "
                         "handling.\nGXK is switched to protected mode during the diagnostic dump to prevent "
                         "recursive errors in the error hadnling code.\n",
                         "Dump error and call stack for the diagnostic dump:\n",
                         "----- General DiagCtx Dump -----\n",
                         "Serial#: ",
                         "Diag init parameters:\n",
                         "  Options: 0x",
                         "----- END General DiagCtx Dump -----\n",
                         "----- GXK Diagnostic Information Dump -----\n",
                         "Depth: 0\n",
                         "Invocation Context #: 0\n",
                         "----- Invocation Context Dump -----\n",
                         "Phase: 0\n",
                         "----- END Invocation Context Dump -----\n",
                         "Invocation Context #: 1\n",
                         "----- END GXK Diagnostic Information Dump -----\n",
                         "----- END Diag Diagnostic DUMP -----\n\n"});
  for (size_t i = 0; i < at.size(); ++i) EXPECT_NE(at[i], std::string::npos) << "line " << i << "\n" << t;
  EXPECT_EQ(t.find("Warning: Diag context influx"), std::string::npos);
  // An idle invocation context shows no incident-context part.
  EXPECT_EQ(t.find("Incident context is not defined"), std::string::npos) << t;
  // Exactly one host dump, at level 1.
  EXPECT_EQ(g_levels, std::vector<int32_t>{1});
  // Protected mode covers the dump only; a bit left set would make later posts answer 0.
  EXPECT_EQ(dbgeGetGlob(ctx)->state & DBGE_GS_PROTECTED, 0u);
  // After a failed error-stack text the host dumps at level 1001.
  dbgeSetGlobState(ctx, DBGE_GS_ERRSTK, 0);
  dbgexExecuteDiagDmp(ctx);
  dbgeSetGlobState(ctx, 0, DBGE_GS_ERRSTK);
  // The list still holds the 1 of the first dump; only 1001 is new.
  EXPECT_EQ(g_levels, (std::vector<int32_t>{1, 1001}));
}

TEST_F(Dumps, InfluxAndAPostFromInsideTheDump) {
  // In this status the dump prints the influx warning directly under its call stack heading.
  ctx->status = DBGC_ST_FPGA;
  {
    dt::Capture cap;
    dbgexExecuteDiagDmp(ctx);
    EXPECT_NE(dt::seen().trace.find("Dump error and call stack for the diagnostic dump:\nWarning: Diag context influx\n"),
              std::string::npos)
        << dt::seen().trace;
  }
  // The second half is about protected mode alone, so the context is ready again before the hook
  // that posts goes in.
  ctx->status = DBGC_ST_READY;
  sf_.dump = posting_dump;
  // The warning goes to this printer, which is in place only around the dump.
  ctx->printf_out = printf_out;
  dt::Capture cap;
  dbgexExecuteDiagDmp(ctx);
  ctx->printf_out = nullptr;
  // The post only warns and answers 0; the nested dump returns at once.
  EXPECT_EQ(g_posts, std::vector<int>{0});
  // The full comparison also shows that the nested dump prints no warning of its own.
  EXPECT_EQ(g_lines, "Warning! GXK is invoked in protected mode. GXK call is aborted.\n");
  EXPECT_EQ(count_of(dt::seen().trace, "----- Start Diag Diagnostic Dump -----\n"), 1u);
  EXPECT_EQ(dbgeGetGlob(ctx)->state & DBGE_GS_PROTECTED, 0u);
  // Out of protected mode a post runs again.
  EXPECT_EQ(dbgePostErrorDirect(ctx, "DUD", 600, 0, 0), 1);
}

TEST_F(Dumps, KgsfdmpLevels) {
  // Without an argument block the level falls back to 3.
  EXPECT_EQ(dbgexActKgsfdmp(ctx, nullptr), 1u);
  dbgdArgBlock b;
  std::memset(&b, 0, sizeof b);
  uint32_t seven = 7;
  // The value is passed by address with its length in bytes, here the four of a uint32_t.
  b.val_dbgdArgBlock[0] = &seven;
  b.len_dbgdArgBlock[0] = 4;
  b.count_dbgdArgBlock = 1;
  EXPECT_EQ(dbgexActKgsfdmp(ctx, &b), 1u);
  // The count stays 1, but an argument with a null value and length 0 is treated like a missing
  // one, so the level is 3 again.
  b.val_dbgdArgBlock[0] = nullptr;
  b.len_dbgdArgBlock[0] = 0;
  EXPECT_EQ(dbgexActKgsfdmp(ctx, &b), 1u);
  EXPECT_EQ(g_levels, (std::vector<int32_t>{3, 7, 3}));
  // Without a context both actions answer 0 instead of 1.
  EXPECT_EQ(dbgexActKgsfdmp(nullptr, nullptr), 0u);
  EXPECT_EQ(dbgexActDiagCtxDmp(nullptr, nullptr), 0u);
}

TEST_F(Dumps, InvocationAndIncidentContexts) {
  auto ic = std::make_unique<dbgeInvCtx>();
  std::memset(ic.get(), 0, sizeof *ic);
  auto icx = std::make_unique<dbgemd_incctx>();
  std::memset(icx.get(), 0, sizeof *icx);
  static const char *const args[] = {"where"};
  ic->ed.fac = "DUD";
  ic->ed.errnum = 48001;
  ic->ed.argc = 1;
  ic->ed.argv[0] = args[0];
  // The argument travels as pointer and length; 5 is the length of "where", printed as [where].
  ic->ed.argl[0] = 5;
  ic->desc = &ic->ed;
  // The id needs more than 32 bits, so a narrowed print would show. It also differs from the 77
  // below, which tells the two dumps apart.
  ic->iid = 12345678901ull;
  ic->nact = 2;
  icx->iid = 77;
  std::strcpy(icx->pkey, "DUD 48001 [where]");
  // Both contexts share one descriptor inside ic, so the same error text is expected in both dumps
  // and ic has to outlive icx's use.
  icx->desc = &ic->ed;
  icx->nframes = 2;
  // Index of the frame that gets the signalling mark: frame 1 shows it, frame 0 does not.
  icx->sigidx = 1;
  std::strcpy(icx->funcs[0], "inner");
  std::strcpy(icx->funcs[1], "signaller");
  icx->nmd = 1;
  std::memcpy(icx->md[0].key, "k", 1);
  icx->md[0].keylen = 1;
  std::memcpy(icx->md[0].val, "v", 1);
  icx->md[0].vallen = 1;
  icx->md[0].flags = 2;
  struct Case {
    const char *name;
    uint8_t state;
    bool with_incctx;
    std::vector<std::string> want;
    const char *absent;
  } cases[] = {
      {"idle", 0, true,
       {"----- Invocation Context Dump -----\n", "Phase: 0\n", "Incident ID: 12345678901\n",
        "Error Descriptor: DUD-48001 [where]\n", "Number of actions: 2\n", "----- END Invocation Context Dump -----\n"},
       "Incident Context Dump"},
      {"no incident context", 2, false,
       {"Phase: 2\n", "Incident context is not defined for the invocation context\n",
        "----- END Invocation Context Dump -----\n"},
       "Incident Context Dump"},
      {"with incident context", 2, true,
       {"Phase: 2\n", "----- Incident Context Dump -----\n", "Incident ID: 77\n", "Problem Key: DUD 48001 [where]\n",
        "Error: DUD-48001 [where]\n", "[00]: inner []\n", "[01]: signaller []<-- Signaling\n",
        "MD [00]: 'k'='v' (0x2)\n", "Impact 0: \n", "Impact 3: \n", "Derived Impact: \n",
        "----- END Incident Context Dump -----\n", "----- END Invocation Context Dump -----\n"},
       "not defined"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ic->state = c.state;
    // The idle case does set the pointer, yet the incident part must stay out: phase 0 suppresses
    // it. In phase 2 a null pointer gives the "not defined" line instead.
    ic->incctx = c.with_incctx ? icx.get() : nullptr;
    dt::Capture cap;
    dbgexDmpInvCtx(ctx, ic.get());
    const std::string &t = dt::seen().trace;
    auto at = in_order(t, c.want);
    for (size_t i = 0; i < at.size(); ++i) EXPECT_NE(at[i], std::string::npos) << c.want[i] << "\n" << t;
    EXPECT_EQ(t.find(c.absent), std::string::npos) << t;
  }
  dt::Capture cap;
  dbgexDmpInvCtx(ctx, nullptr);
  dbgexDmpIncCtx(ctx, nullptr);
  // Comparing the whole trace shows that a null context yields its one line and nothing else.
  EXPECT_EQ(dt::seen().trace, "Invocation context is NULL\nNo Incident Context\n");
}

TEST_F(Dumps, TheDiagContextAction) {
  dt::Capture cap;
  EXPECT_EQ(dbgexActDiagCtxDmp(ctx, nullptr), 1u);
  const std::string &t = dt::seen().trace;
  std::vector<std::string> want = {"------- Diag Context Dump -------\n",
                                   "----- General DiagCtx Dump -----\n",
                                   "----- GXK Diagnostic Information Dump -----\n",
                                   "----- Diag Context Memory -----\n"};
  // Optional parts are expected only where the context has them, and they are added in print order
  // because in_order depends on it.
  if (ctx->iparams) want.push_back("----- Diag Context Init Params Memory -----\n");
  if (ctx->root) want.push_back("----- Diag Thread Local Root Dump -----\n");
  if (ctx->root) want.push_back("  [19]: ID=");
  if (ctx->root) want.push_back("----- Diag Thread Local Root Memory -----\n");
  if (ctx->root) want.push_back("----- END Diag Thread Local Root Dump -----\n");
  if (ctx->fsga) want.push_back("----- Diag Context Flood Control Memory -----\n");
  want.push_back("------- END Diag Context Dump -------\n");
  auto at = in_order(t, want);
  for (size_t i = 0; i < at.size(); ++i) EXPECT_NE(at[i], std::string::npos) << want[i] << "\n" << t;
  // Without this check a context with no root would skip the root lines above and still pass.
  EXPECT_NE(ctx->root, nullptr);
}

}  // namespace
