#include "evfix.h"

#include <cctype>
#include <cstring>
#include <deque>

#include "dbgc_testenv.h"
#include "diag/core/dbgdpsm.h"

namespace evfix {

Runtime::Runtime() {
  // A runtime already set for the thread serves nested fixtures.
  if ((gp = dbgdpsmKgsmp(nullptr))) return;
  ctx = dt::make_ctx(5);
  gp = ctx ? ctx->gp : nullptr;
  dbgdpsmSetKgsmp(gp);
}

Runtime::~Runtime() {
  if (!ctx) return;
  dbgdpsmSetKgsmp(nullptr);
  if (gp) kgeres_where(gp, "test");
  EXPECT_EQ(dbgc_rls_diagctx(5, &ctx), 0);
}

kgsmp *kctx() { return dbgdpsmKgsmp(nullptr); }

namespace {
std::deque<std::string> &argTexts() {
  static std::deque<std::string> t;
  return t;
}
}  // namespace

int errCount() { return kctx() ? int(kgetop(kctx())) : 0; }

int errNum(int idx) { return idx >= 0 && idx < errCount() ? int(kgeerr(kctx(), idx)) : 0; }

const char *errArg(int idx, int j) {
  if (idx < 0 || idx >= errCount()) return nullptr;
  int32_t len = 0;
  const char *t = kgeprm(kctx(), idx, j, &len);
  if (!t) return nullptr;
  argTexts().emplace_back(t, size_t(len > 0 ? len : 0));
  return argTexts().back().c_str();
}

void errClear() {
  if (kctx()) kgeres_where(kctx(), "test");
  argTexts().clear();
}

Recorder &rec() {
  static Recorder r;
  return r;
}

std::string argsText(const dbgdPrsCtx *pc) {
  const dbgdpArgTexts &a = pc->args_dbgdPrsCtx;
  std::string s;
  for (uint32_t i = 0; i < a.count_dbgdpArgTexts; i++) {
    if (i) s += ",";
    if ((a.flags_dbgdpArgTexts & DBGDP_ARG_NAMEVAL) && a.name_dbgdpArgTexts[i])
      s += std::string(a.name_dbgdpArgTexts[i]) + "=";
    s += a.val_dbgdpArgTexts[i] ? a.val_dbgdpArgTexts[i] : "(null)";
  }
  return s;
}

namespace {

int record(const std::string &call) {
  rec().calls.push_back(call);
  return rec().fail.count(call) ? 0 : 1;
}

const char *nm(const void *def) { return def ? static_cast<const Def *>(def)->name.c_str() : "-"; }

int storeEvent(dbgdPrsCtx *, int on) { return record("event:" + std::to_string(on)); }
int byNum(dbgdPrsCtx *, const char *num) { return record(std::string("num:") + num); }
int byName(dbgdPrsCtx *, const char *lib, const char *name, const void **def, dbgdpNodeRoom *) {
  std::string n = name, u;
  for (char c : n) u += char(std::toupper(static_cast<unsigned char>(c)));
  uint32_t flags = u == "SQL" || u == "SCOPE" ? 0x4 : u == "PROCESS" || u == "FILTER" ? 0x100 : 0;
  Def *d = new Def{n, flags};
  rec().defs.push_back(d);
  *def = d;
  return record(std::string("name:") + (lib ? lib : "-") + ":" + name);
}
int targets(dbgdPrsCtx *, const void *def, dbgdpLstHd *) { return record(std::string("targets:") + nm(def)); }
int qualArgs(dbgdPrsCtx *pc, const void *def) {
  return record(std::string("qual:") + nm(def) + ":" + argsText(pc));
}
int filters(dbgdPrsCtx *, const void *def) { return record(std::string("filters:") + nm(def)); }
int payload(dbgdPrsCtx *pc) { return record("payload:" + argsText(pc)); }
int action(dbgdPrsCtx *pc) {
  const dbgdpActSpec &a = pc->act_dbgdPrsCtx;
  std::string lib = a.lib_dbgdpActSpec ? std::string(a.lib_dbgdpActSpec) + "." : "";
  return record("action:" + lib + (a.name_dbgdpActSpec ? a.name_dbgdpActSpec : "(null)") + ":" +
                argsText(pc));
}
uint32_t kindFlags(const void *def) {
  return rec().anyKind ? 0x104 : static_cast<const Def *>(def)->flags;
}
const char *defName(const void *def) { return static_cast<const Def *>(def)->name.c_str(); }

const dbgdpStoreTab kStores = {storeEvent, byNum, byName, targets, qualArgs,
                               filters,    payload, action, kindFlags, defName};

}  // namespace

const dbgdpStoreTab *recordingStores() { return &kStores; }

Fixture::Fixture() {
  heap = dbgdpsmHeapNew(nullptr, nullptr, "test heap");
  dbgdpInitPrsCtx(nullptr, &pc, heap, nullptr, nullptr, nullptr, 0);
  dbgdpSetStoreTab(recordingStores());
  rec().calls.clear();
  rec().fail.clear();
  rec().anyKind = false;
  errClear();
}

Fixture::~Fixture() {
  dbgdpSetStoreTab(nullptr);
  dbgdpsmHeapFree(nullptr, pc->heap_dbgdPrsCtx, &pc->pheap_dbgdPrsCtx);
  dbgdpFreePrsCtx(nullptr, &pc);
  dbgdpsmHeapFree(nullptr, nullptr, &heap);
  errClear();
}

int Fixture::parse(const std::string &text) {
  rec().calls.clear();
  return dbgdpParseEvent(nullptr, pc, text.data(), uint32_t(text.size()));
}

std::vector<int> Fixture::kinds(const std::string &text, std::vector<std::string> *texts) {
  dbgdpResetPrsCtx(nullptr, pc, text.data(), uint32_t(text.size()));
  std::vector<int> v;
  for (int i = 0; i < 200; i++) {
    pztokn *t = dbgdpGetNxtToken(pc);
    v.push_back(t->kind_pztokn);
    if (texts) texts->push_back(t->text_pztokn ? t->text_pztokn : "");
    if (t->kind_pztokn == 0) break;
  }
  return v;
}

std::vector<int> Fixture::errors() const {
  std::vector<int> v;
  for (int i = 0; i < errCount(); i++) v.push_back(errNum(i));
  return v;
}

}  // namespace evfix
