// The extractor's main road: an internal error recorded through the error
// stack in a context with a repository home becomes a staged incident with
// its own dump file; the extractor's own failures stay inside the post.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>

#include "diag/extractor/dbge.h"
#include "diag/incident/dbgrimidc.h"
#include "diag/repository/catalog/dbgripsq.h"
#include "kernel/kgh.h"
#include "diag/core/dbgfcs.h"
#include "support/kge_host.h"
#include "diag/repository/catalog/dbgripst.h"
#include "diag/repository/catalog/dbgripsw.h"
#include "incident/incenv.h"

namespace fs = std::filesystem;

namespace {

std::string g_out;
constexpr auto capture = rt::capture_into<&g_out>;

class Gxk : public inc::Home {
 protected:
  kgsmp *k() { return ctx()->gp; }
  // Records internal error DUD-48001 with the given first argument; the
  // posted error stays on the stack for the caller and is taken here.
  inc::Err record(const char *arg) {
    kge_protect(k(), [&] { kgesin(k(), dbgc_fac(ctx()), arg, 0); }, [](int) {});
    EXPECT_EQ(kgetop(k()), 1) << kge_stack_text(k());
    return inc::take(ctx());
  }
  // Ids of the incidents whose documents are staged for the sweep.
  std::vector<uint64_t> staged_ids() {
    std::vector<uint64_t> v;
    if (!fs::exists(repo.home() + "/sweep")) return v;
    for (auto &f : fs::directory_iterator(repo.home() + "/sweep")) {
      std::string n = f.path().filename().string();
      if (n.rfind("stg1_", 0) == 0 && n.size() > 13 && n.compare(n.size() - 8, 8, "_inc.swp") == 0)
        v.push_back(std::stoull(n.substr(5, n.size() - 13)));
    }
    return v;
  }
  void sweep() {
    uint32_t stopped = 0;
    EXPECT_EQ(dbgripssor_sweep_stgobj_range(ctx(), DBGRIPST_FID_INCIDENT, 0, 0, DBGRIPSW_NOLIMIT, &stopped,
                                            nullptr, 8),
              1)
        << inc::take(ctx()).text;
  }
};

TEST_F(Gxk, AnInternalErrorBecomesAnIncidentWithItsDumpFile) {
  ASSERT_TRUE(ctx()->flags & DBGC_FLG_GXKPCTX);
  g_out.clear();
  ctx()->printf_out = capture;
  inc::Err e = record("kgs_stack_pop:  stack null");
  EXPECT_EQ(e.num, 48001);
  EXPECT_EQ(ctx()->gxk_depth, 0u);
  EXPECT_EQ(g_out.find("GXK encountered"), std::string::npos) << g_out;
  // The incident is staged and swept at once into the relations: one
  // INCIDENT row, its PROBLEM, and its files.
  std::map<uint64_t, inc::IncRow> incs = inc::incidents(ctx());
  ASSERT_EQ(incs.size(), 1u);
  const inc::IncRow &row = incs.begin()->second;
  uint64_t iid = row.iid;
  EXPECT_EQ(row.errnum, 48001u);
  EXPECT_EQ(row.fac, "DUD");
  std::map<std::string, inc::ProbRow> probs = inc::problems(ctx());
  ASSERT_EQ(probs.count("DUD 48001 [kgs_stack_pop:  stack null]"), 1u);
  EXPECT_EQ(probs["DUD 48001 [kgs_stack_pop:  stack null]"].pid, row.pid);
  EXPECT_TRUE(staged_ids().empty());
  // The dump file and the trace file it continues from are the incident's files.
  std::vector<inc::FileRow> files = inc::files(ctx());
  bool dumpfile = false, tracefile = false;
  for (const inc::FileRow &f : files) {
    EXPECT_EQ(f.iid, iid);
    if (f.flags == 1 && f.dir.find("/incident/incdir_" + std::to_string(iid)) != std::string::npos) dumpfile = true;
    if (f.flags == 2) tracefile = true;
  }
  EXPECT_TRUE(dumpfile && tracefile) << files.size() << " file rows";
  struct R {
    uint64_t iid;
  } r{iid};
  // The dump file lies in the incident's own directory, named like the
  // default trace file with the incident suffix.
  fs::path dir = fs::path(incarea()) / ("incdir_" + std::to_string(r.iid));
  ASSERT_TRUE(fs::is_directory(dir));
  std::string suffix = "_i" + std::to_string(r.iid) + ".trc";
  std::string dump;
  for (auto &f : fs::directory_iterator(dir)) {
    std::string n = f.path().filename().string();
    if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
      dump = qt::read_file(f.path());
  }
  ASSERT_FALSE(dump.empty()) << "no dump file in " << dir;
  EXPECT_EQ(dump.rfind("Dump file ", 0), 0u) << dump;
  EXPECT_NE(dump.find("kgs_stack_pop:  stack null"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Dump continued from file: "), std::string::npos) << dump;
  EXPECT_NE(dump.find("End of Incident Dump"), std::string::npos) << dump;
}

TEST_F(Gxk, SkippedAndProtectedErrorsMakeNoIncident) {
  struct Case {
    const char *name;
    uintptr_t skip;
    bool protect;
  };
  static const uint32_t list[] = {600, 48001, 0};
  const Case cases[] = {{"skip all", 1, false},
                        {"skip list", reinterpret_cast<uintptr_t>(list), false},
                        {"protected", 0, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dbgeSetSkipList(ctx(), c.skip);
    if (c.protect) dbgeSetGlobState(ctx(), DBGE_GS_PROTECTED, 0);
    inc::Err e = record("skipped place");
    EXPECT_EQ(e.num, 48001);
    dbgeSetSkipList(ctx(), 0);
    dbgeSetGlobState(ctx(), 0, DBGE_GS_PROTECTED);
  }
  EXPECT_TRUE(inc::incidents(ctx()).empty());
  // Cleared again, the same error makes its incident.
  record("skipped place");
  EXPECT_EQ(inc::incidents(ctx()).size(), 1u);
}

TEST_F(Gxk, BeginRefusesNestingBeyondTwoAndAFailedFirstPhase) {
  dbgeInvCtx *a = nullptr, *b = nullptr;
  dbgeBeginInvoke(ctx(), &a);
  ASSERT_NE(a, nullptr);
  // The first invocation has not finished phase I: 49204.
  int err = kge_protect(k(), [&] { dbgeBeginInvoke(ctx(), &b); }, [](int) {});
  EXPECT_EQ(err, 49204);
  EXPECT_TRUE(a->flags & DBGE_IF_NOINVOKE);
  inc::take(ctx());
  a->state = 2;
  dbgeBeginInvoke(ctx(), &b);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  dbgeInvCtx *c = nullptr;
  err = kge_protect(k(), [&] { dbgeBeginInvoke(ctx(), &c); }, [](int) {});
  EXPECT_EQ(err, 49203);
  inc::take(ctx());
  dbgeEndInvoke(ctx());
  dbgeEndInvoke(ctx());
  EXPECT_EQ(ctx()->gxk_depth, 0u);
  // An end with nothing open keeps the depth at 0.
  dbgeEndInvoke(ctx());
  EXPECT_EQ(ctx()->gxk_depth, 0u);
  EXPECT_EQ(dbgeGetPrevInvCtx(ctx()), nullptr);
  EXPECT_EQ(dbgeGetCurInvCtx(ctx()), a);
}

// Fills a description from typed arguments.
void direct(dbgc *ctx, dbgex_errdesc *d, uint32_t argc, ...) {
  va_list ap;
  va_start(ap, argc);
  uint32_t flags = 0;
  dbgexPopulateErrorDirect(ctx, d, 1, "DUD", 48001, &flags, argc, ap);
  va_end(ap);
}

TEST_F(Gxk, TypedArgumentsAndTheirLimit) {
  dbgex_errdesc d;
  direct(ctx(), &d, 3, 0u, uint64_t(18446744073709551615ull), 2u, uint32_t(255), 1u, uint32_t(3), "abc");
  ASSERT_EQ(d.argc, 3u);
  EXPECT_EQ(std::string(d.argv[0], d.argl[0]), "18446744073709551615");
  EXPECT_EQ(std::string(d.argv[1], d.argl[1]), "0xFF");
  EXPECT_EQ(std::string(d.argv[2], d.argl[2]), "abc");
  // 300 + 5, then 250 cut to 512 - 305 - 5 = 202; nothing after.
  std::string big(300, 'x'), mid(250, 'y');
  direct(ctx(), &d, 3, 1u, uint32_t(big.size()), big.c_str(), 1u, uint32_t(mid.size()), mid.c_str(), 1u,
         uint32_t(1), "z");
  ASSERT_EQ(d.argc, 2u);
  EXPECT_EQ(d.argl[1], 202u);
  // An unknown type stops the reading; what came before stays.
  direct(ctx(), &d, 3, 1u, uint32_t(1), "a", 7u, uint32_t(1), 1u, uint32_t(1), "b");
  EXPECT_EQ(d.argc, 1u);
}

TEST_F(Gxk, ProblemKeys) {
  dbgex_errdesc d;
  dbgeInvCtx *ic = dbgeGetCurInvCtx(ctx());
  ASSERT_NE(ic, nullptr);
  char key[DBGEX_PKEY];
  struct Case {
    int32_t num;
    std::string arg, want;
  };
  std::string longarg(200, 'a');
  const Case cases[] = {
      {48001, "place", "DUD 48001 [place]"},
      {48002, "place", "DUD 48002"},
      {48001, longarg, "DUD 48001 [" + std::string(128 - 12, 'a') + "]"},
  };
  for (const Case &c : cases) {
    va_list none{};
    (void)none;
    direct(ctx(), &d, 1, 1u, uint32_t(c.arg.size()), c.arg.c_str());
    d.errnum = uint32_t(c.num);
    dbgexDeriveProblemKey(ctx(), &d, ic);
    dbgexPrintProbKey(ic, key, sizeof key);
    EXPECT_EQ(std::string(key), c.want);
    EXPECT_LE(strlen(key), 128u);
  }
  // Arguments of the current error for the debug actions.
  char buf[16];
  ic->desc = &d;
  ctx()->gxk_depth = 1;
  direct(ctx(), &d, 2, 1u, uint32_t(3), "one", 1u, uint32_t(3), "two");
  EXPECT_EQ(dbgexGetErrArg(ctx(), "2", buf, sizeof buf), 3u);
  EXPECT_EQ(std::string(buf, 3), "two");
  EXPECT_EQ(dbgexGetErrArg(ctx(), "0", buf, sizeof buf), 0u);
  EXPECT_EQ(dbgexGetErrArg(ctx(), "3", buf, sizeof buf), 0u);
  EXPECT_EQ(dbgexGetErrArg(ctx(), "x", buf, sizeof buf), 0u);
  ctx()->gxk_depth = 0;
  ic->desc = nullptr;
}

// The error number is written as "%d" writes it, sign and all, and a
// description that does not fit is refused whole.
TEST_F(Gxk, DescriptionNumbersAsSignedDecimals) {
  const char *arg = "place";
  for (uint32_t num : {0u, 7u, 10u, 48001u, 2147483647u, 2147483648u, 4294967295u, 4294966296u}) {
    dbgex_errdesc d{};
    d.fac = "DUD";
    d.errnum = num;
    d.argc = 1;
    d.argv[0] = arg;
    d.argl[0] = 5;
    char want[64], got[64];
    snprintf(want, sizeof want, "DUD-%d [place]", int(num));
    ASSERT_EQ(dbgexDumpErrDesc(&d, 1, got, sizeof got, '-'), 1) << num;
    EXPECT_STREQ(got, want) << num;
    // Room for the facility and separator only.
    EXPECT_EQ(dbgexDumpErrDesc(&d, 1, got, 5, '-'), 0) << num;
    // Exactly room for the number.
    size_t n = strlen(want) - strlen(" [place]");
    ASSERT_EQ(dbgexDumpErrDesc(&d, 0, got, n + 1, '-'), 1) << num;
    EXPECT_EQ(std::string(got), std::string(want, n)) << num;
    EXPECT_EQ(dbgexDumpErrDesc(&d, 0, got, n, '-'), 0) << num;
  }
}

// The alert writer sees the reported text as the one argument of a fixed
// format, so a per-cent sign in a problem key is written as it is.
std::string g_fmt, g_arg;
int alert_seen(dbgc *, void *, uint32_t, uint32_t, uint32_t, uint32_t, const char *fmt, const char *, uint32_t,
               int count, ...) {
  g_fmt = fmt;
  g_arg.clear();
  va_list ap;
  va_start(ap, count);
  if (count == 1 && va_arg(ap, int) == 8) g_arg = va_arg(ap, const char *);
  va_end(ap);
  return 1;
}

TEST_F(Gxk, ReportsWriteTheirTextLiterally) {
  auto saved = dbgc_hook.alert_write;
  dbgc_hook.alert_write = alert_seen;
  dbgetWarn(ctx(), "key 'DUD 48001 [100%s done]'");
  EXPECT_EQ(g_fmt, "%s");
  EXPECT_EQ(g_arg, "key 'DUD 48001 [100%s done]'");
  dbgetError(ctx(), "GXK global context is corrupted");
  EXPECT_EQ(g_arg, "GXK global context is corrupted");
  dbgc_hook.alert_write = saved;
}

TEST_F(Gxk, EndOfDumpClosesOnlyItsOwnFile) {
  // A dump file object that was never pushed: the file on top belongs to
  // someone else and stays; the end reports a named internal error.
  dbgtfFile mine{};
  dbgtfFile *before = nullptr;
  dbgtfGetActiveFile(ctx(), &before);
  EXPECT_EQ(dbgrimeid_end_incdump(ctx(), &mine), 0);
  inc::Err e = inc::take(ctx());
  EXPECT_NE(e.text.find("dbgrimeid_end_incdump:notTop"), std::string::npos) << e.text;
  dbgtfFile *after = nullptr;
  dbgtfGetActiveFile(ctx(), &after);
  EXPECT_EQ(before, after);
}


// ---- The custom-dump bracket ----

class Bracket : public Gxk {
 protected:
  void SetUp() override {
    Gxk::SetUp();
    g_out.clear();
    ctx()->printf_out = capture;
  }
  // Records an internal error without unwinding.
  void rec(const char *arg) { kgerin(k(), dbgc_fac(ctx()), arg, 0); }
  std::string dump_of(uint64_t iid) {
    fs::path dir = fs::path(incarea()) / ("incdir_" + std::to_string(iid));
    std::string suffix = "_i" + std::to_string(iid) + ".trc";
    if (!fs::is_directory(dir)) return "";
    for (auto &f : fs::directory_iterator(dir)) {
      std::string n = f.path().filename().string();
      if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
        return qt::read_file(f.path());
    }
    return "";
  }
  std::vector<uint64_t> iids() {
    std::vector<uint64_t> v;
    for (auto &kv : inc::incidents(ctx())) v.push_back(kv.first);
    return v;
  }
};

TEST_F(Bracket, TheCustomDumpLandsBetweenTheHeaderAndPhaseTwo) {
  kgsmp *gp = k();
  dbgeSetGXKFlag(ctx(), 1);
  rec("bracket_test");
  ASSERT_EQ(ctx()->gxk_depth, 1u) << g_out;
  EXPECT_EQ(dbgeIsIncTrace(ctx()), 1);
  EXPECT_EQ(dbgeShouldEvalTraceBlock(ctx()), 1);
  EXPECT_EQ(dbgeStartGXKCustomDump(ctx()), 1);
  dbgeSafeCustomDump(ctx(), 1);
  gp->kgsfpt_->trace_printf(gp, "MY CUSTOM DUMP\n");
  dbgeSafeCustomDump(ctx(), 0);
  dbgeEndGXKCustomDump(ctx());
  dbgeEndGXKInvocation(ctx());
  EXPECT_EQ(ctx()->gxk_depth, 0u);
  // The recorded error stays for the caller to signal.
  EXPECT_EQ(inc::take(ctx()).num, 48001);
  std::vector<uint64_t> v = iids();
  ASSERT_EQ(v.size(), 1u);
  std::string d = dump_of(v[0]);
  size_t head = d.find("========= Dump for incident");
  size_t beg = d.find("----- Beginning of Customized Incident Dump(s) -----\n");
  size_t mine = d.find("MY CUSTOM DUMP\n");
  size_t end = d.find("----- End of Customized Incident Dump(s) -----\n");
  size_t acts = d.find("----- START GXK Actions Dump -----\n");
  ASSERT_NE(head, std::string::npos) << d;
  EXPECT_LT(head, beg) << d;
  EXPECT_LT(beg, mine) << d;
  EXPECT_LT(mine, end) << d;
  ASSERT_NE(acts, std::string::npos) << d;
  EXPECT_LT(end, acts) << d;
  // Phase II's rules ran the frame-context dump into the incident.
  EXPECT_NE(d.find("----- START GXK Action: 'dumpFrameContext' (Sync) -----"), std::string::npos) << d;
  EXPECT_TRUE(staged_ids().empty());
}

TEST_F(Bracket, AnErrorTheExtractorSkipsOpensNothing) {
  dbgeSetSkipList(ctx(), 1);
  dbgeSetGXKFlag(ctx(), 1);
  rec("skipped");
  EXPECT_EQ(ctx()->gxk_depth, 0u);
  EXPECT_EQ(dbgeStartGXKCustomDump(ctx()), 0);
  EXPECT_EQ(dbgeShouldEvalTraceBlock(ctx()), 1);
  dbgeEndGXKCustomDump(ctx());
  dbgeEndGXKInvocation(ctx());
  EXPECT_EQ(ctx()->gxk_depth, 0u);
  inc::take(ctx());
  // The flag waits on the next invocation until cleared.
  EXPECT_TRUE(dbgeGetCurInvCtx(ctx())->flags & DBGE_IF_DELAYED);
  dbgeClrGXKFlag(ctx(), 1);
  EXPECT_FALSE(dbgeGetCurInvCtx(ctx())->flags & DBGE_IF_DELAYED);
  dbgeSetSkipList(ctx(), 0);
  EXPECT_TRUE(iids().empty());
}

TEST_F(Bracket, AnErrorInsideTheCustomDumpSplitsTheInvocation) {
  struct Case {
    const char *name;
    bool safe;
  } cases[] = {{"outside a safe section", false}, {"inside a safe section", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_out.clear();
    size_t before = iids().size();
    dbgeSetGXKFlag(ctx(), 1);
    rec(c.safe ? "first_safe" : "first");
    ASSERT_EQ(ctx()->gxk_depth, 1u);
    dbgeStartGXKCustomDump(ctx());
    if (c.safe) dbgeSafeCustomDump(ctx(), 1);
    rec(c.safe ? "second_safe" : "second");
    if (c.safe) {
      // The first invocation stays open; the second came and went.
      EXPECT_EQ(ctx()->gxk_depth, 1u);
      EXPECT_EQ(g_out.find("GXK: Ending a split invocation on error recording!"), std::string::npos);
      dbgeSafeCustomDump(ctx(), 0);
    } else {
      EXPECT_EQ(ctx()->gxk_depth, 0u);
      EXPECT_NE(g_out.find("GXK: Ending a split invocation on error recording!"), std::string::npos) << g_out;
    }
    dbgeEndGXKCustomDump(ctx());
    dbgeEndGXKInvocation(ctx());
    EXPECT_EQ(ctx()->gxk_depth, 0u);
    while (kgetop(k()) > 0) inc::take(ctx());
    // An incident made inside another invocation stays staged for a sweep.
    EXPECT_EQ(staged_ids().size(), c.safe ? 1u : 0u);
    sweep();
    EXPECT_EQ(iids().size(), before + 2);
    EXPECT_TRUE(staged_ids().empty());
  }
}

TEST_F(Bracket, ANoInvocationModeDelayedEndStillEndsTheIncident) {
  dbgeSetGXKFlag(ctx(), 1);
  rec("noinvoke");
  ASSERT_EQ(ctx()->gxk_depth, 1u);
  dbgeInvCtx *ic = dbgeGetPrevInvCtx(ctx());
  ic->flags |= DBGE_IF_NOINVOKE;
  EXPECT_EQ(dbgeShouldEvalTraceBlock(ctx()), 0);
  dbgeEndGXKInvocation(ctx());
  EXPECT_EQ(ctx()->gxk_depth, 0u);
  inc::take(ctx());
  std::vector<uint64_t> v = iids();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_TRUE(staged_ids().empty());
  // Phase II was skipped: no actions in the dump, but its end is there.
  std::string d = dump_of(v[0]);
  EXPECT_EQ(d.find("START GXK Actions Dump"), std::string::npos) << d;
  EXPECT_NE(d.find("End of Incident Dump"), std::string::npos) << d;
}

TEST_F(Bracket, AHeapStackCheckPutsItsDumpInsideTheIncident) {
  kgsmp *gp = k();
  void *p = kghstack_alloc(gp, 64, "bracket test");
  ASSERT_NE(p, nullptr);
  // The allocation's header sits right before it, its magic first.
  auto *hdr = reinterpret_cast<kghstkhdr *>(static_cast<char *>(p) - sizeof(kghstkhdr));
  uint32_t magic = hdr->magic;
  hdr->magic = magic ^ 0x5a5a;
  int err = kge_protect(gp, [&] { kghstack_free(gp, p); }, [](int) {});
  EXPECT_NE(err, 0);
  EXPECT_EQ(ctx()->gxk_depth, 0u);
  while (kgetop(gp) > 0) inc::take(ctx());
  hdr->magic = magic;
  std::vector<uint64_t> v = iids();
  ASSERT_EQ(v.size(), 1u) << g_out;
  std::string d = dump_of(v[0]);
  size_t head = d.find("========= Dump for incident");
  size_t beg = d.find("----- Beginning of Customized Incident Dump(s) -----\n");
  size_t mine = d.find("First chunk is corrupted");
  size_t end = d.find("----- End of Customized Incident Dump(s) -----\n");
  size_t acts = d.find("----- START GXK Actions Dump -----\n");
  ASSERT_NE(head, std::string::npos) << d;
  ASSERT_NE(mine, std::string::npos) << d;
  EXPECT_LT(head, beg) << d;
  EXPECT_LT(beg, mine) << d;
  EXPECT_LT(mine, end) << d;
  EXPECT_LT(end, acts) << d;
}

TEST_F(Bracket, AMalformedRuleIsPrintedInsideItsIncident) {
  const uint32_t conds[] = {3, 0};
  const uint64_t ints[] = {dbgexGetFacId(ctx(), "DUD"), ~uint64_t(0), ~uint64_t(1)};
  const char *const strs[] = {reinterpret_cast<const char *>(16)};
  const uint32_t acts[] = {0};
  const char *const args[] = {reinterpret_cast<const char *>(16)};
  dbgeFastRuleDef r{conds, ints, strs, acts, args, nullptr, "bad_rule"};
  const void *tab[] = {nullptr, &r};
  int err = kge_protect(k(), [&] { dbgfcsIlcsRegister(ctx(), 12, DBGF_KIND_FASTRULE, 1, sizeof r, 2, tab); },
                        [](int) {});
  dbgfcsIlcsUnRegister(ctx(), 12, DBGF_KIND_FASTRULE, tab);
  EXPECT_NE(err, 0);
  std::string errs = kge_stack_text(k());
  EXPECT_NE(errs.find("dbgerRuleChk:InvalidRule"), std::string::npos) << errs;
  while (kgetop(k()) > 0) inc::take(ctx());
  EXPECT_EQ(ctx()->gxk_depth, 0u);
  std::vector<uint64_t> v = iids();
  ASSERT_GE(v.size(), 1u);
  std::string d = dump_of(v[0]);
  size_t beg = d.find("----- Beginning of Customized Incident Dump(s) -----\n");
  size_t rule = d.find("\nDumping RuleDef structure for rule bad_rule\n");
  size_t end = d.find("----- End of Customized Incident Dump(s) -----\n");
  ASSERT_NE(rule, std::string::npos) << d;
  EXPECT_LT(beg, rule) << d;
  EXPECT_LT(rule, end) << d;
  EXPECT_NE(d.find("dbgerChkConditions:Error Number Absent"), std::string::npos) << d;
}

}  // namespace

namespace {

// With a cache in the global block, eight incidents take eight consecutive
// ids from one sequence allocation.
TEST_F(Gxk, IncidentIdsComeFromTheGlobalCache) {
  dbgeGlob *g = dbgeGetGlob(ctx());
  ASSERT_NE(g, nullptr);
  dbgrimidcache cache;
  ASSERT_EQ(dbgrimic_init_cache(ctx(), &cache), 1);
  void *saved = g->idcache;
  g->idcache = &cache;
  uint64_t before = 0, after = 0;
  ASSERT_EQ(dbgripglsq_get_lastseq(ctx(), DBGRIM_RID_INCIDENT, nullptr, &before), 1);
  for (int i = 0; i < 8; ++i) record(("cache error " + std::to_string(i)).c_str());
  ASSERT_EQ(dbgripglsq_get_lastseq(ctx(), DBGRIM_RID_INCIDENT, nullptr, &after), 1);
  g->idcache = saved;
  EXPECT_EQ(after, before + 8);
  auto incs = inc::incidents(ctx());
  ASSERT_EQ(incs.size(), 8u);
  uint64_t k = before + 1;
  for (auto &[id, row] : incs) EXPECT_EQ(id, k++);
  EXPECT_EQ(cache.used, 8);
}

}  // namespace

namespace {

template <int N>
int16_t md_values(char *buf, uint32_t size) {
  size_t at = 0;
  for (int i = 0; i < N; ++i) at += size_t(snprintf(buf + at, size - at, "v%d", i)) + 1;
  return N;
}

// The incident context's metadata become keys of the incident, twenty at
// most.
TEST_F(Gxk, MetadataOfTheIncidentContextBecomeItsKeysTwentyAtMost) {
  constexpr uint32_t kTestLib = 12;
  const struct {
    void (*fn)(void);
    size_t want;
  } cases[] = {{reinterpret_cast<void (*)(void)>(md_values<3>), 3},
               {reinterpret_cast<void (*)(void)>(md_values<25>), 20}};
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.want);
    MDKeyDef key{0, c.fn, 0, "test_md", nullptr};
    const void *tab[] = {nullptr, &key};
    dbgfcsIlcsRegister(ctx(), kTestLib, DBGF_KIND_MDKEY, 1, sizeof(MDKeyDef), 2, tab);
    size_t before = inc::incidents(ctx()).size();
    record(("metadata error " + std::to_string(n++)).c_str());
    dbgfcsIlcsUnRegister(ctx(), kTestLib, DBGF_KIND_MDKEY, tab);
    auto incs = inc::incidents(ctx());
    ASSERT_EQ(incs.size(), before + 1);
    uint64_t iid = incs.rbegin()->first;
    std::vector<std::string> values;
    for (auto &k : inc::keys(ctx()))
      if (k.iid == iid && k.name == "test_md") values.push_back(k.value);
    ASSERT_EQ(values.size(), c.want);
    for (size_t i = 0; i < values.size(); ++i)
      EXPECT_NE(std::find(values.begin(), values.end(), "v" + std::to_string(i)), values.end()) << i;
  }
}

}  // namespace

namespace {

std::vector<int32_t> g_events;
int32_t event_level(kgsmp *, int32_t event) {
  g_events.push_back(event);
  return 0;
}

// The host's event level is asked once per recorded error: by phase II
// when the error made its dumps, else by the post; never while the host's
// events word is 0.
TEST_F(Gxk, ErrorEventAskedOncePerError) {
  kgsmp *gp = k();
  kgsf sf = *gp->kgsfpt_;
  sf.event_level = event_level;
  const kgsf *saved = gp->kgsfpt_;
  int32_t *saved_word = gp->kgsdtf_;
  int32_t word = 1;
  gp->kgsfpt_ = &sf;
  gp->kgsdtf_ = &word;
  struct Case {
    const char *name;
    uintptr_t skip;
    int32_t word;
    size_t incidents, calls;
  } cases[] = {{"an incident", 0, 1, 1, 1}, {"a skipped error", 1, 1, 0, 1}, {"no events set", 0, 0, 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_events.clear();
    word = c.word;
    dbgeSetSkipList(ctx(), c.skip);
    size_t before = inc::incidents(ctx()).size();
    record((std::string("event error ") + c.name).c_str());
    dbgeSetSkipList(ctx(), 0);
    EXPECT_EQ(inc::incidents(ctx()).size(), before + c.incidents);
    // Other events and the store's own handled errors ask too; count ours.
    EXPECT_EQ(size_t(std::count(g_events.begin(), g_events.end(), 48001)), c.calls);
  }
  gp->kgsfpt_ = saved;
  gp->kgsdtf_ = saved_word;
}

}  // namespace

namespace {

// External errors are handled only when a GXK_ExtErr row names them (the
// facility in any letter case); the row's flags say how far: 0 a full
// incident, 0x1 rules only, 0x10 nothing at all.
TEST_F(Gxk, ExternalErrorsAreHandledByTheirTableRows) {
  constexpr uint32_t kTestLib = 12;
  const FacDef fac{"XyZ"};
  const void *factab[] = {nullptr, &fac};
  const uint32_t facgid = dbgfGid(kTestLib, DBGF_KIND_FAC, 1);
  const ExtErrDef rows[] = {{facgid, 700, 0x0, "full"}, {facgid, 701, 0x1, "rules only"}, {facgid, 702, 0x10, "none"}};
  const void *errtab[] = {nullptr, &rows[0], &rows[1], &rows[2]};
  dbgfcsIlcsRegister(ctx(), kTestLib, DBGF_KIND_FAC, 1, sizeof(FacDef), 2, factab);
  dbgfcsIlcsRegister(ctx(), kTestLib, DBGF_KIND_EXTERR, 1, sizeof(ExtErrDef), 4, errtab);
  const struct {
    const char *fac;
    uint32_t errnum;
    int handled;
    uint32_t flags;
    size_t incidents;
  } cases[] = {
      {"xyz", 700, 1, 0x0, 1}, {"XYZ", 701, 1, 0x1, 0}, {"XyZ", 702, 1, 0x10, 0},
      {"xyz", 703, 0, 0, 0},   {"abc", 700, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.fac) + " " + std::to_string(c.errnum));
    uint32_t flags = 99;
    EXPECT_EQ(dbgexIsErrorHandled(ctx(), 0, c.fac, c.errnum, &flags), c.handled);
    if (c.handled) {
      EXPECT_EQ(flags, c.flags);
    }
    size_t before = inc::incidents(ctx()).size();
    dbgePostErrorDirect(ctx(), c.fac, int32_t(c.errnum), 0, 0);
    kgeres_where(k(), "test");
    EXPECT_EQ(inc::incidents(ctx()).size(), before + c.incidents);
  }
  dbgfcsIlcsUnRegister(ctx(), kTestLib, DBGF_KIND_EXTERR, errtab);
  dbgfcsIlcsUnRegister(ctx(), kTestLib, DBGF_KIND_FAC, factab);
}

// Release and set-up by the lifecycle notifier: every set-up gives a fresh,
// zeroed global block on the context's heap and two idle invocation
// contexts with incident headers and metadata arrays of 20.
TEST_F(Gxk, NotifierSetsUpTheGlobalBlockAndBothContexts) {
  struct Case {
    uintptr_t skip;   // left in the block before the release
  } cases[] = {{0}, {1}, {0}};
  for (const Case &c : cases) {
    dbgeSetSkipList(ctx(), c.skip);
    dbgeDiagNfy(3, ctx());
    EXPECT_EQ(ctx()->gxk_glob, nullptr);
    dbgeDiagNfy(2, ctx());
    dbgeGlob *g = dbgeGetGlob(ctx());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->heap, ctx()->heap);
    EXPECT_EQ(g->skip, 0u);
    EXPECT_EQ(g->priv, 0u);
    EXPECT_EQ(g->state, 0u);
    EXPECT_EQ(ctx()->gxk_incctx, nullptr);
    EXPECT_EQ(ctx()->gxk_depth, 0u);
    EXPECT_TRUE(ctx()->flags & DBGC_FLG_GXKPCTX);
    for (int i = 0; i < 2; ++i) {
      auto *ic = static_cast<dbgeInvCtx *>(ctx()->gxk_pctx[i]);
      ASSERT_NE(ic, nullptr);
      EXPECT_NE(ic->ih, nullptr);
      EXPECT_EQ(ic->imda.capacity, uint32_t(DBGE_MAX_IMDA));
      EXPECT_EQ(ic->state, 0u);
      EXPECT_EQ(ic->flags, 0u);
    }
    EXPECT_NE(ctx()->gxk_pctx[0], ctx()->gxk_pctx[1]);
    // The set-up block serves a post: an internal error is processed.
    uint32_t flags = 9;
    EXPECT_EQ(dbgexIsErrorHandled(ctx(), 1, "DUD", 48001, &flags), 1);
    EXPECT_EQ(flags, 0u);
  }
}

}  // namespace

// The alert entry of an incident names its trace file by full path: in the
// message text, in the detail path and in "Incident details in:".
TEST_F(Gxk, TheIncidentAlertNamesTheTraceFileByFullPath) {
  inc::Err e = record("kgs_stack_pop:  full path");
  EXPECT_EQ(e.num, 48001);
  std::string log;
  for (auto &f : fs::recursive_directory_iterator(repo.home() + "/alert"))
    if (f.is_regular_file()) log += qt::read_file(f.path());
  std::string trace = repo.home() + "/trace/";
  ASSERT_NE(log.find("Errors in file " + trace), std::string::npos) << log;
  EXPECT_NE(log.find("detail_path='" + trace), std::string::npos) << log;
  EXPECT_NE(log.find("Incident details in: " + incarea() + "/incdir_"), std::string::npos) << log;
  EXPECT_EQ(log.find("Errors in file " + std::string("[unknown")), std::string::npos) << log;
}
