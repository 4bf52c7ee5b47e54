// The extractor's host interface: incident-id cache hooks, simulated
// errors, suspension, the current error and incident, description
// builders, the action-control target and asynchronous actions run from a
// host's buffer, and a pack run as its own invocation.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/core/dbgdpcmd.h"
#include "diag/core/dbgf.h"
#include "diag/core/dbgfcs.h"
#include "diag/extractor/dbgea.h"
#include "diag/extractor/dbgeh.h"
#include "diag/extractor/dbger.h"
#include "diag/trace/dbgtf.h"
#include "incident/incenv.h"
#include "kernel/kge.h"
#include "support/kge_host.h"
#include "support/testutil.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kTestLib = 12;

// Every file under dir whose name ends with suffix, read whole.
std::vector<std::string> files_ending(const fs::path &dir, const std::string &suffix) {
  std::vector<std::string> v;
  if (!fs::is_directory(dir)) return v;
  for (auto &f : fs::directory_iterator(dir)) {
    std::string n = f.path().filename().string();
    if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
      v.push_back(qt::read_file(f.path()));
  }
  return v;
}

class Host : public inc::Home {
 protected:
  void SetUp() override {
    inc::Home::SetUp();
    ASSERT_EQ(dbgdInitParse(ctx(), &parse_), 1);
  }
  void TearDown() override {
    if (parse_) dbgdEndParse(ctx(), &parse_);
    kgeres_where(k(), "test");
  }
  kgsmp *k() { return ctx()->gp; }
  int set(const std::string &text) {
    return dbgdParseCmd(ctx(), nullptr, nullptr, parse_, text.data(), uint32_t(text.size()), 0, 0, nullptr);
  }
  // Runs f in an error frame: the error number, the stack text in *text.
  template <class F>
  int caught(F &&f, std::string *text = nullptr) {
    std::string t;
    int err = kge_protect(k(), f, [&](int) { t = kge_stack_text(k()); });
    kgeres_where(k(), "test");
    if (text) *text = t;
    return err;
  }
  dbgdPrsCtx *parse_ = nullptr;
};

// ---- Incident-id cache hooks ----

int g_tries = 0;
int g_fail_until = 0;  // tries up to this one fail
int failing_populate(dbgc *ctx, dbgrimidcache *) {
  ++g_tries;
  if (g_tries <= g_fail_until) {
    (void)kgerin(ctx->gp, dbgc_fac(ctx), "test_populate_failed", 0);
    return 0;
  }
  return 1;
}

std::vector<std::string> g_posted;
int (*g_real_post)(kgsmp *, kgefa *, int32_t) = nullptr;
int watch_post(kgsmp *gp, kgefa *fac, int32_t err) {
  int32_t len = 0;
  const char *t = kgeprm(gp, kgetop(gp) - 1, 1, &len);
  g_posted.push_back(t ? std::string(t, size_t(len)) : std::to_string(err));
  return g_real_post ? g_real_post(gp, fac, err) : 1;
}

TEST_F(Host, CacheRefillTriesByUse) {
  dbgeGlob *g = dbgeGetGlob(ctx());
  ASSERT_NE(g, nullptr);
  ASSERT_NE(g->idcache, nullptr) << "set-up makes the cache";
  EXPECT_EQ(g->priv, 1u);
  auto *c = static_cast<dbgrimidcache *>(g->idcache);
  ASSERT_NE(ctx()->iparams, nullptr);
  struct Case {
    const char *name;
    uint16_t used, flags;
    int force, testmode, fail_until;
    int tries;
    bool soft;
  } cases[] = {
      {"nothing taken", 0, 0, 0, 1, 9, 0, false},
      {"freshly populated", 5, DBGRIMIDC_F_FRESH, 0, 1, 9, 0, false},
      {"five taken", 5, 0, 0, 1, 9, 1, false},
      {"six taken", 6, 0, 0, 1, 9, 2, false},
      {"seven taken", 7, 0, 0, 1, 9, 2, false},
      {"all taken, test mode", 8, 0, 0, 1, 9, 3, true},
      {"all taken", 8, 0, 0, 0, 9, 3, false},
      {"all taken, second try works", 8, 0, 0, 1, 1, 2, false},
      {"forced", 3, 0, 1, 1, 9, 3, false},
  };
  auto saved_seam = dbgeh_populate_seam;
  dbgeh_populate_seam = failing_populate;
  g_real_post = dbgc_hook.post_error;
  dbgc_hook.post_error = watch_post;
  ctx()->iparams->incid_cache_popinit = 1;
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.name);
    c->magic = DBGRIMIDC_MAGIC;
    c->used = cs.used;
    c->flags = cs.flags;
    if (cs.testmode)
      ctx()->iparams->options |= DBGEH_OPT_TESTMODE;
    else
      ctx()->iparams->options &= ~uint32_t(DBGEH_OPT_TESTMODE);
    g_tries = 0;
    g_fail_until = cs.fail_until;
    g_posted.clear();
    dbgeReInitIncIdCache(ctx(), cs.force);
    EXPECT_EQ(g_tries, cs.tries);
    EXPECT_EQ(kgetop(k()), 0) << kge_stack_text(k());
    bool soft = std::find(g_posted.begin(), g_posted.end(), "dbgeInitIncIdCache") != g_posted.end();
    EXPECT_EQ(soft, cs.soft);
  }
  // Without the populate-at-start word nothing is refilled unless forced.
  ctx()->iparams->incid_cache_popinit = 0;
  c->used = 8;
  c->flags = 0;
  g_tries = 0;
  dbgeInitIncIdCache(ctx());
  EXPECT_EQ(g_tries, 0);
  dbgc_hook.post_error = g_real_post;
  dbgeh_populate_seam = saved_seam;
  ctx()->iparams->options &= ~uint32_t(DBGEH_OPT_TESTMODE);
}

dbgrimidcache g_host_cache;
int g_cb_calls = 0;
dbgrimidcache *host_cache(dbgc *) {
  ++g_cb_calls;
  return &g_host_cache;
}

TEST_F(Host, AHostCacheIsUsedAndNeverFreed) {
  dbgeGlob *g = dbgeGetGlob(ctx());
  dbgeFreeIncIdCache(ctx());
  ASSERT_EQ(g->idcache, nullptr);
  std::memset(&g_host_cache, 0, sizeof g_host_cache);
  ctx()->iparams->incid_cache_cb = reinterpret_cast<dbgc_cbf>(host_cache);
  dbgeInitIncIdCache(ctx());
  EXPECT_EQ(g_cb_calls, 1);
  EXPECT_EQ(g->idcache, &g_host_cache);
  EXPECT_EQ(g->priv, 0u);
  // A cache that exists is not asked for again.
  dbgeInitIncIdCache(ctx());
  EXPECT_EQ(g_cb_calls, 1);
  dbgeFreeIncIdCache(ctx());
  EXPECT_EQ(g->idcache, nullptr);
  // Not freed: still ours to read.
  g_host_cache.used = 3;
  // Without a callback answer a private cache is made and set up.
  ctx()->iparams->incid_cache_cb = nullptr;
  dbgeInitIncIdCache(ctx());
  ASSERT_NE(g->idcache, nullptr);
  EXPECT_NE(g->idcache, &g_host_cache);
  EXPECT_EQ(g->priv, 1u);
  EXPECT_EQ(static_cast<dbgrimidcache *>(g->idcache)->magic, DBGRIMIDC_MAGIC);
  // Incidents take their ids from it.
  uint64_t before = static_cast<dbgrimidcache *>(g->idcache)->used;
  caught([&] { (void)kgerin(k(), dbgc_fac(ctx()), "cache user", 0); kgerse(k()); });
  EXPECT_EQ(inc::incidents(ctx()).size(), 1u);
  EXPECT_EQ(static_cast<dbgrimidcache *>(g->idcache)->used, before + 1);
}

// ---- Simulated errors ----

TEST_F(Host, SimulatedErrorKindsAtIncidentCreation) {
  struct Case {
    const char *kind;
    int err;
    const char *text;
  } cases[] = {
      {"named_internal", 48001, "(dbgeSimErrSig:1,5)"},
      {"internal", 48001, "(15700,1,5)"},
      {"memory", DBGEH_ERR_MEMORY, "(64,dbgeSimErrSig)"},
      {"regular", DBGEH_ERR_REGULAR, "(dbgeSimErrSig)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_EQ(set(std::string("simerr[hvd_create_inc] err_type=") + c.kind), 1) << kge_stack_text(k());
    std::string text;
    EXPECT_EQ(caught([&] { dbgeSimErrSig(ctx(), DBGEH_SIM_CREATE_INC); }, &text), c.err) << text;
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    // Another location is untouched.
    EXPECT_EQ(caught([&] { dbgeSimErrSig(ctx(), DBGEH_SIM_ZRV_CLOSE); }), 0);
    ASSERT_EQ(set("simerr[hvd_create_inc] off"), 1) << kge_stack_text(k());
  }
  // No setting: nothing.
  EXPECT_EQ(caught([&] { dbgeSimErrSig(ctx(), DBGEH_SIM_CREATE_INC); }), 0);
  // The two internal kinds went through the bracket: each incident's dump
  // holds the fake assert inside its custom section.
  auto incs = inc::incidents(ctx());
  ASSERT_EQ(incs.size(), 2u);
  for (auto &[iid, row] : incs) {
    auto dumps = files_ending(fs::path(incarea()) / ("incdir_" + std::to_string(iid)),
                              "_i" + std::to_string(iid) + ".trc");
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_NE(dumps[0].find("----- Beginning of Customized Incident Dump(s) -----\n"
                            "This ASSERT is a fake assert which is\n"
                            "Generated for testing purpose only.\n"
                            "----- End of Customized Incident Dump(s) -----\n"),
              std::string::npos)
        << dumps[0];
  }
}

// The segv kind raises the signal itself: a handler of the process sees
// it (as it would a real fault), and when the handler returns the process
// ends by the signal.
int g_sig_pipe = -1;
TEST_F(Host, SimulatedSegvEndsTheProcessBySignal) {
  ASSERT_EQ(set("simerr[gxk_action] err_type=segv"), 1) << kge_stack_text(k());
  qt::PipedChild child = qt::fork_piped();
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    g_sig_pipe = child.fd;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = [](int) { (void)!write(g_sig_pipe, "s", 1); };
    sigaction(SIGSEGV, &sa, nullptr);
    dbgeSimErrSig(ctx(), DBGEH_SIM_GXK_ACTION);
    _exit(3);
  }
  char seen[8] = {};
  ssize_t n = read(child.fd, seen, sizeof seen);
  close(child.fd);
  int st = 0;
  ASSERT_EQ(waitpid(child.pid, &st, 0), child.pid);
  EXPECT_EQ(n, 1);
  ASSERT_TRUE(WIFSIGNALED(st)) << "exit status " << WEXITSTATUS(st);
  EXPECT_EQ(WTERMSIG(st), SIGSEGV);
  ASSERT_EQ(set("simerr[gxk_action] off"), 1);
  EXPECT_EQ(caught([&] { dbgeSimErrSig(ctx(), DBGEH_SIM_GXK_ACTION); }), 0);
}

TEST_F(Host, SimulatedErrorAtATraceFileWrite) {
  // With a channel the write fails by itself (the trace layer's own
  // tests); without one the extractor's point records the named error,
  // which the trace layer keeps from its caller as it does any write
  // failure. The incident's own writes do not fire it again.
  ASSERT_EQ(set("simerr[zrv_write] err_type=named_internal"), 1) << kge_stack_text(k());
  g_real_post = dbgc_hook.post_error;
  dbgc_hook.post_error = watch_post;
  g_posted.clear();
  std::string text;
  int err = caught([&] { dbgtfPutStrLen(ctx(), "a line to write\n", 16); }, &text);
  dbgc_hook.post_error = g_real_post;
  ASSERT_EQ(set("simerr[zrv_write] off"), 1);
  EXPECT_EQ(err, 0) << text;
  EXPECT_EQ(std::count(g_posted.begin(), g_posted.end(), "dbgeSimErrSig:1"), 1) << g_posted.size();
  auto probs = inc::problems(ctx());
  EXPECT_EQ(probs.count("DUD 48001 [dbgeSimErrSig:1]"), 1u) << (probs.empty() ? "" : probs.begin()->first);
}

// ---- Suspension, current error and incident ----

TEST_F(Host, SuspendingIncidents) {
  const uint32_t *prev = reinterpret_cast<const uint32_t *>(7);
  static const uint32_t list[] = {600, 48001, 0};
  const uint32_t *all = reinterpret_cast<const uint32_t *>(1);
  ASSERT_EQ(dbgeSuspendIncident(ctx(), all, &prev), 1);
  EXPECT_EQ(prev, nullptr);
  ASSERT_EQ(dbgeSuspendIncident(ctx(), list, &prev), 1);
  EXPECT_EQ(prev, all);
  EXPECT_EQ(dbgeGetGlob(ctx())->skip, 1u) << "1 stays whatever list comes";
  dbgeSuspendClr(ctx(), nullptr);
  ASSERT_EQ(dbgeSuspendIncident(ctx(), list, &prev), 1);
  EXPECT_EQ(prev, nullptr);
  caught([&] { (void)kgerin(k(), dbgc_fac(ctx()), "suspended", 0); kgerse(k()); });
  EXPECT_TRUE(inc::incidents(ctx()).empty());
  dbgeSuspendClr(ctx(), prev);
  struct Bad {
    const char *name;
    std::vector<uint32_t> list;
    bool nullout;
    const char *error;
  } bad[] = {
      {"six numbers", {1, 2, 3, 4, 5, 6, 0}, false, "dbgeSuspendIncident:no_zero_term"},
      {"no out", {1, 0}, true, "dbgeSuspendIncident:1"},
      {"no list", {}, false, "dbgeSuspendIncident:2"},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(dbgeSuspendIncident(ctx(), b.list.empty() ? nullptr : b.list.data(), b.nullout ? nullptr : &prev), 0);
    std::string t = kge_stack_text(k());
    EXPECT_NE(t.find(b.error), std::string::npos) << t;
    kgeres_where(k(), "test");
  }
  static const uint32_t five[] = {1, 2, 3, 4, 5, 0};
  EXPECT_EQ(dbgeSuspendIncident(ctx(), five, &prev), 1);
  dbgeSuspendClr(ctx(), nullptr);
  EXPECT_EQ(dbgeIsGXKInit(ctx()), 1);
}

TEST_F(Host, CurrentIncidentInsideACustomDump) {
  EXPECT_EQ(dbgeGetCurIncId(ctx()), 0u);
  EXPECT_EQ(dbgeGetCurErrorDesc(ctx()), nullptr);
  uint64_t inside = 0;
  std::string pk;
  caught([&] {
    dbgeSetGXKFlag(ctx(), DBGE_IF_DELAYED);
    (void)kgerin(k(), dbgc_fac(ctx()), "custom place", 0);
    dbgeStartGXKCustomDump(ctx());
    inside = dbgeGetCurIncId(ctx());
    if (dbgex_errdesc *d = dbgeGetCurErrorDesc(ctx())) pk.assign(d->argv[0], d->argl[0]);
    dbgeEndGXKCustomDump(ctx());
    dbgeEndGXKInvocation(ctx());
    kgerse(k());
  });
  auto incs = inc::incidents(ctx());
  ASSERT_EQ(incs.size(), 1u);
  EXPECT_EQ(inside, incs.begin()->first);
  EXPECT_EQ(pk, "custom place");
  EXPECT_EQ(dbgeGetCurIncId(ctx()), 0u);
}

TEST_F(Host, DescriptionBuilders) {
  dbgex_errdesc d;
  struct Case {
    const char *name;
    std::function<int()> call;
    const char *error;
  } cases[] = {
      {"no description", [&] { return dbgeGetESErrorDesc(ctx(), nullptr, 0); }, "dbgeGetESErrorDesc:errorDesc"},
      {"empty stack", [&] { return dbgeGetESErrorDesc(ctx(), &d, 0); }, "dbgeGetESErrorDesc:n"},
      {"negative", [&] { return dbgeGetESErrorDesc(ctx(), &d, -1); }, "dbgeGetESErrorDesc:n"},
      {"build without description",
       [&] { return dbgeBuildErrorDesc(ctx(), nullptr, "DUD", 600, 0, 0); }, "dbgeBuildErrorDesc:errorDesc"},
      {"build without facility",
       [&] { return dbgeBuildErrorDesc(ctx(), &d, nullptr, 600, 0, 0); }, "dbgeBuildErrorDesc:facility"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), 0);
    std::string t = kge_stack_text(k());
    EXPECT_NE(t.find(c.error), std::string::npos) << t;
    kgeres_where(k(), "test");
  }
  // An entry of the stack, counted from the oldest.
  dbgeSuspendClr(ctx(), reinterpret_cast<const uint32_t *>(1));
  kgerec1(k(), dbgc_fac(ctx()), DBGEH_ERR_REGULAR, KGE_STR("first"));
  kgerec1(k(), dbgc_fac(ctx()), DBGEH_ERR_NOACTION, KGE_STR("second"));
  dbgeSuspendClr(ctx(), nullptr);
  ASSERT_EQ(dbgeGetESErrorDesc(ctx(), &d, 0), 1);
  EXPECT_EQ(d.errnum, uint32_t(DBGEH_ERR_REGULAR));
  ASSERT_EQ(d.argc, 1u);
  EXPECT_EQ(std::string(d.argv[0], d.argl[0]), "first");
  ASSERT_EQ(dbgeGetESErrorDesc(ctx(), &d, 1), 1);
  EXPECT_EQ(d.errnum, uint32_t(DBGEH_ERR_NOACTION));
  EXPECT_EQ(dbgeGetESErrorDesc(ctx(), &d, 2), 0);
  kgeres_where(k(), "test");
  ASSERT_EQ(dbgeBuildErrorDesc(ctx(), &d, "DUD", 600, 0, 2, DBGEX_ARG_UB8, uint64_t(42), DBGEX_ARG_TEXT, 3u, "abc"), 1);
  EXPECT_EQ(d.errnum, 600u);
  ASSERT_EQ(d.argc, 2u);
  EXPECT_EQ(std::string(d.argv[0], d.argl[0]), "42");
  EXPECT_EQ(std::string(d.argv[1], d.argl[1]), "abc");
  // Counts: null texts answer 0 with success.
  uint16_t n = 9;
  EXPECT_EQ(dbgeGetEFCCount(ctx(), nullptr, &n), 1);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(dbgeGetEFCCount(nullptr, "x", &n), 0);
  n = 9;
  EXPECT_EQ(dbgeGetAFCCount(ctx(), 0, &n), 1);
  EXPECT_EQ(n, 0u);
}

// ---- The action-control target ----

TEST_F(Host, ActionControlTarget) {
  auto target = [&](const char *text, uint64_t *out, std::string *errs) {
    dbgdArgBlock b;
    std::memset(&b, 0, sizeof b);
    b.val_dbgdArgBlock[0] = const_cast<char *>(text);
    b.len_dbgdArgBlock[0] = uint32_t(strlen(text));
    b.count_dbgdArgBlock = 1;
    return caught([&] { dbgeActionCtrlTargetFunc(ctx(), &b, out); }, errs);
  };
  uint64_t t = 0;
  std::string errs;
  EXPECT_EQ(target("dumpDiagCtx", &t, &errs), 0) << errs;
  EXPECT_EQ(t, dbgfGid(1, DBGF_KIND_ACTION, 4));
  std::string lib1 = dbgfcsLibName(ctx(), 1);
  EXPECT_EQ(target((lib1 + ".kgsfdmp").c_str(), &t, &errs), 0) << errs;
  EXPECT_EQ(t, dbgfGid(1, DBGF_KIND_ACTION, 3));
  EXPECT_EQ(target("nolib.kgsfdmp", &t, &errs), DBGEH_ERR_NOLIB);
  EXPECT_NE(errs.find("nolib"), std::string::npos) << errs;
  EXPECT_EQ(target((lib1 + ".no_such_action").c_str(), &t, &errs), DBGEH_ERR_NOACTION);
  EXPECT_NE(errs.find("no_such_action"), std::string::npos) << errs;
  EXPECT_EQ(target("no_such_action", &t, &errs), DBGEH_ERR_NOACTION);
  // Through the event's parser: the setting names the action.
  EXPECT_EQ(set("disable_gxk_action[" + lib1 + ".dumpDiagCtx]"), 1) << kge_stack_text(k());
  EXPECT_EQ(set("disable_gxk_action[" + lib1 + ".nothing_here]"), 0);
  EXPECT_NE(kge_stack_text(k()).find("nothing_here"), std::string::npos) << kge_stack_text(k());
}

// ---- Asynchronous actions for a host ----

int g_async_runs = 0;
uint32_t act_async(dbgc *, dbgdArgBlock *) { return uint32_t(++g_async_runs > 0); }
const dbgdParamDef p_num = {"num", DBGD_PRM_UB4, 0, 0, nullptr, 0, nullptr};
const dbgdParamDef *const num_params[] = {&p_num};
const ActDef kActs[] = {
    {nullptr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
    {"t_async", num_params, 1, DBGD_ACT_LIB | DBGD_ACT_ASYNC, 0, act_async, nullptr, "asynchronous"},
    {"t_sync", nullptr, 0, DBGD_ACT_LIB, 0, act_async, nullptr, "synchronous"},
};
const void *const kActTab[] = {&kActs[0], &kActs[1], &kActs[2]};
constexpr uint64_t IEND = ~uint64_t(1);
const char *const SRUN = reinterpret_cast<const char *>(1);
const char *const SEND = reinterpret_cast<const char *>(16);
const uint32_t r_conds[] = {0};
const uint64_t r_ints[] = {IEND};
const char *const r_strs[] = {SEND};
const uint32_t r_acts[] = {dbgfGid(kTestLib, DBGF_KIND_ACTION, 1), dbgfGid(kTestLib, DBGF_KIND_ACTION, 2), 0};
const char *const r_args[] = {"7", SRUN, nullptr, SRUN, SEND};
const dbgeFastRuleDef kRule = {r_conds, r_ints, r_strs, r_acts, r_args, nullptr, "t_async_rule"};
const void *const kRuleTab[] = {nullptr, &kRule};

std::vector<uint32_t> g_dispatched;
int take_pack(const void *p, uint32_t len) {
  dbgeaHdr h;
  std::memcpy(&h, static_cast<const uint8_t *>(p) + DBGEA_MAGIC_LEN, sizeof h);
  g_dispatched.push_back(h.gid);
  return len > 0;
}

TEST_F(Host, AsynchronousActionsFetchedThenRunHere) {
  dbgfcsIlcsRegister(ctx(), kTestLib, DBGF_KIND_ACTION, 1, sizeof(ActDef), 3, kActTab);
  dbgfcsIlcsRegister(ctx(), kTestLib, DBGF_KIND_FASTRULE, 1, sizeof(dbgeFastRuleDef), 2, kRuleTab);
  dbgex_errdesc d;
  ASSERT_EQ(dbgeBuildErrorDesc(ctx(), &d, "DUD", 600, 0, 0), 1);
  alignas(8) uint8_t buf[4096];
  uint32_t used = 0;
  ASSERT_EQ(dbgeGetAsyncActivForED(ctx(), &d, buf, sizeof buf, &used), 1) << kge_stack_text(k());
  // One pack: the asynchronous action only, with its argument.
  uint32_t len = 0;
  std::memcpy(&len, buf, 4);
  EXPECT_EQ(used, 4 + len + 4);
  EXPECT_EQ(len, 4u + 148 + 4 + 4 + 4);
  EXPECT_EQ(ctx()->gxk_incctx, nullptr);
  EXPECT_EQ(g_async_runs, 0);
  ASSERT_EQ(dbgeDispActionActiv(ctx(), buf, 1), 1) << kge_stack_text(k());
  EXPECT_EQ(g_async_runs, 1);
  // Handed to the product's dispatcher instead.
  dbgea_set_dispatcher(ctx(), take_pack);
  ASSERT_EQ(dbgeDispActionActiv(ctx(), buf, 0), 1) << kge_stack_text(k());
  ASSERT_EQ(g_dispatched.size(), 1u);
  EXPECT_EQ(g_dispatched[0], dbgfGid(kTestLib, DBGF_KIND_ACTION, 1));
  // Error number 0 asks nothing; missing arguments are named errors.
  d.errnum = 0;
  used = 99;
  EXPECT_EQ(dbgeGetAsyncActivForED(ctx(), &d, buf, sizeof buf, &used), 1);
  EXPECT_EQ(used, 99u);
  EXPECT_EQ(dbgeGetAsyncActivForED(ctx(), nullptr, buf, sizeof buf, &used), 0);
  EXPECT_NE(kge_stack_text(k()).find("dbgeGetAsyncActivForED:errorDesc"), std::string::npos);
  kgeres_where(k(), "test");
  d.errnum = 600;
  EXPECT_EQ(dbgeGetAsyncActivForED(ctx(), &d, buf, sizeof buf, nullptr), 0);
  EXPECT_NE(kge_stack_text(k()).find("dbgeGetAsyncActivForED:usedLen"), std::string::npos);
  kgeres_where(k(), "test");
  dbgfcsIlcsUnRegister(ctx(), kTestLib, DBGF_KIND_FASTRULE, kRuleTab);
  dbgfcsIlcsUnRegister(ctx(), kTestLib, DBGF_KIND_ACTION, kActTab);
}

// A pack of an incident run as its own invocation: the incident's dump
// file "a", unless the pack was flood controlled.
TEST_F(Host, APackRunAsynchronouslyOpensItsIncidentsDumpFile) {
  caught([&] { (void)kgerin(k(), dbgc_fac(ctx()), "async owner", 0); kgerse(k()); });
  auto incs = inc::incidents(ctx());
  ASSERT_EQ(incs.size(), 1u);
  uint64_t iid = incs.begin()->first;
  fs::path dir = fs::path(incarea()) / ("incdir_" + std::to_string(iid));
  const std::string suffix = "_i" + std::to_string(iid) + "_a.trc";
  for (uint8_t flooded : {uint8_t(1), uint8_t(0)}) {
    SCOPED_TRACE(int(flooded));
    dbgeaHdr h;
    std::memset(&h, 0, sizeof h);
    h.gid = dbgfGid(1, DBGF_KIND_ACTION, 6);  // dumpDbgecMarks
    h.depth = 1;
    h.iid = iid;
    h.flags = flooded;
    std::strcpy(h.pkey, "DUD 48001 [async owner]");
    alignas(8) uint8_t pack[256];
    uint32_t n = dbgea_pack(ctx(), pack, sizeof pack, &h, 0, nullptr, nullptr);
    ASSERT_EQ(dbgea_exec(ctx(), pack, n, 0), 1) << kge_stack_text(k());
    EXPECT_EQ(ctx()->gxk_depth, 0u);
    EXPECT_EQ(ctx()->gxk_incctx, nullptr);
    auto dumps = files_ending(dir, suffix);
    if (flooded) {
      EXPECT_TRUE(dumps.empty());
      continue;
    }
    ASSERT_EQ(dumps.size(), 1u);
    const std::string &t = dumps[0];
    size_t head = t.find("========= Dump for incident " + std::to_string(iid) + " (DUD 48001 [async owner]) ========\n");
    size_t act = t.find("----- GXK Action: 'dumpDbgecMarks' (Async) -----\n");
    size_t end = t.find("End of Incident Dump\n");
    EXPECT_NE(head, std::string::npos) << t;
    EXPECT_LT(head, act) << t;
    EXPECT_LT(act, end) << t;
  }
  // The depth check comes first.
  dbgeaHdr h;
  std::memset(&h, 0, sizeof h);
  h.gid = dbgfGid(1, DBGF_KIND_ACTION, 6);
  h.depth = 3;
  alignas(8) uint8_t pack[256];
  uint32_t n = dbgea_pack(ctx(), pack, sizeof pack, &h, 0, nullptr, nullptr);
  EXPECT_EQ(dbgea_exec(ctx(), pack, n, 0), 0);
  EXPECT_NE(kge_stack_text(k()).find("dbgea_exec_:max depth"), std::string::npos);
}

}  // namespace
