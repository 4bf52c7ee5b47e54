/*
 * Registers events and actions of a test library with the diagnostic layer and wraps a parse
 * handle so that tests can run setting texts against it. A test builds a Cmd, which resets the
 * shared Host record, registers the definitions and hooks the four host callbacks into the handle.
 * While a command is parsed or an event checked, callbacks and action functions append short texts
 * to host().calls and take their answers from the other Host fields. Tests set those fields after
 * the Cmd is built, since its constructor overwrites them.
 */
#include "dbgdp_env.h"

#include <cstring>

#include "diag/core/dbgcapi.h"


namespace dbgdpt {

// The record lives in a function-local static, so the plain callback functions below, which get no
// user pointer, and the tests reach the same object.
Host &host() {
  static Host h;
  return h;
}

namespace {

// Gives "-" for a missing block, a slot past the count or an empty slot, so a log entry shows
// which argument was absent. The text is cut by its recorded length, not by a NUL.
std::string textOf(const dbgdArgBlock *b, uint32_t i) {
  if (!b || b->count_dbgdArgBlock <= i || !b->val_dbgdArgBlock[i]) return "-";
  return std::string(static_cast<const char *>(b->val_dbgdArgBlock[i]), b->len_dbgdArgBlock[i]);
}

const char *const modes[] = {"low", "high"};
const dbgdParamDef pStr = {"str", DBGD_PRM_STRING, 0, 8, nullptr, 0, dbgdaNullDeriveFunc};
const dbgdParamDef pNum = {"num", DBGD_PRM_UB4, 0, 0, nullptr, 0, dbgdaNullDeriveFunc};
const dbgdParamDef pBig = {"big", DBGD_PRM_UB8, 0, 0, nullptr, 0, dbgdaNullDeriveFunc};
const dbgdParamDef pMode = {"mode", DBGD_PRM_ENUM, 0, 0, modes, 2, dbgdaNullDeriveFunc};
const dbgdParamDef pDrv = {"drv", DBGD_PRM_DERIVED, 0, 8, nullptr, 0, dbgdaNullDeriveFunc};
const dbgdParamDef pLevel = {"level", DBGD_PRM_UB4, 0, 0, nullptr, 0, dbgdaNullDeriveFunc};
const dbgdParamDef pKey = {"key", DBGD_PRM_STRING, DBGD_PRM_MANDATORY, 0, nullptr, 0, dbgdaNullDeriveFunc};
const dbgdParamDef pOk = {"ok", DBGD_PRM_UB4, 0, 0, nullptr, 0, dbgdaNullDeriveFunc};
const dbgdParamDef pAddr = {"addr", DBGD_PRM_POINTER, 0, 0, nullptr, 0, dbgdaNullDeriveFunc};
const dbgdParamDef pA = {"a", DBGD_PRM_STRING, 0, 0, nullptr, 0, dbgdaNullDeriveFunc};
const dbgdParamDef pB = {"b", DBGD_PRM_STRING, 0, 0, nullptr, 0, dbgdaNullDeriveFunc};
const dbgdParamDef pArm = {"armcount", DBGD_PRM_UB4, 0, 0, nullptr, 0, dbgdaNullDeriveFunc};
const dbgdParamDef pForever = {"forever", DBGD_PRM_UB4, 0, 0, nullptr, 0, dbgdaNullDeriveFunc};
// The order in these lists fixes the slot of each value in the argument block. The callbacks read
// by slot, for example level at 0 and ok at 1 of verifyParams, so a reordered list needs its
// callbacks changed too.
const dbgdParamDef *const argsParams[] = {&pStr, &pNum, &pBig, &pMode, &pDrv, &pLevel};
const dbgdParamDef *const mandParams[] = {&pKey, &pLevel};
const dbgdParamDef *const verifyParams[] = {&pLevel, &pOk};
const dbgdParamDef *const ptrParams[] = {&pAddr};
const dbgdParamDef *const abParams[] = {&pA, &pB};
const dbgdParamDef *const drvParams[] = {&pLevel, &pArm, &pForever};

// Refuses a payload whose ok value is 0; else keeps the level in its block.
int verifyOk(dbgc *, dbgdArgBlock *b) {
  // The count is tested before slot 1 is read. A payload without ok passes; ok=0 is refused.
  if (b->count_dbgdArgBlock > 1 && b->val_dbgdArgBlock[1] && *static_cast<uint32_t *>(b->val_dbgdArgBlock[1]) == 0)
    return 0;
  // Copies 4 bytes, which matches the size 4 given in e2.
  if (b->vblk_dbgdArgBlock && b->val_dbgdArgBlock[0])
    std::memcpy(b->vblk_dbgdArgBlock, b->val_dbgdArgBlock[0], 4);
  return 1;
}
// Verifies once; fails when called again (as a copy into a group does).
int verifyOnce(dbgc *ctx, dbgdArgBlock *) {
  // The count is raised before the test: the first call makes it 1 and passes, the second makes it
  // 2 and raises the error. A new Cmd starts again from 0.
  if (++host().verified > 1) dbgc_ierr(ctx, "tonce", 0);
  return 1;
}
int verifyCount(dbgc *, dbgdArgBlock *b) {
  if (b->vblk_dbgdArgBlock) std::memcpy(b->vblk_dbgdArgBlock, &b->count_dbgdArgBlock, 4);
  return 1;
}

uint32_t actPos(dbgc *, dbgdArgBlock *b) {
  host().calls.push_back("pos:" + textOf(b, 0) + "," + textOf(b, 1));
  return 1;
}
uint32_t actVar(dbgc *, dbgdArgBlock *b) {
  host().calls.push_back("var:" + textOf(b, 0) + "," + textOf(b, 1));
  return 1;
}
uint32_t actDrv(dbgc *, dbgdArgBlock *b) {
  // Slot 1 is armcount in drvParams; "-" stands for one not given.
  std::string armcount = b->val_dbgdArgBlock[1] ? std::to_string(*static_cast<uint32_t *>(b->val_dbgdArgBlock[1])) : "-";
  // a3 and a5 share this function, so the block's name is logged as well.
  host().calls.push_back(std::string("drv:") + (b->name_dbgdArgBlock ? b->name_dbgdArgBlock : "-") + ":" +
                         armcount);
  return 1;
}

const EventDef e1 = {kLib, "targs", 0, argsParams, 6, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr,
                     "arguments of every type", ""};
const EventDef e2 = {kLib, "tverify", 0, verifyParams, 2, nullptr, 0, 4, nullptr, nullptr, nullptr, verifyOk,
                     "verified payload", ""};
const EventDef e3 = {kLib, "tmand", 0, mandParams, 2, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr,
                     "a mandatory parameter", ""};
const EventDef e4 = {kLib, "tptr", 0, ptrParams, 1, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr,
                     "a pointer parameter", ""};
const EventDef e5 = {kLib, "tonce", 0, verifyParams, 2, nullptr, 0, 4, nullptr, nullptr, nullptr, verifyOnce,
                     "verified once only", ""};
// Slot 0 is empty because definition numbers start at 1: ev(2) in the header is &e2 here. The
// order must follow the header's constants.
const void *const events[] = {nullptr, &e1, &e2, &e3, &e4, &e5};

const ActDef a1 = {"tpos", abParams, 2, DBGD_ACT_LIB, 0, actPos, nullptr, " "};
const ActDef a2 = {"tvar", abParams, 2, DBGD_ACT_LIB, 4, actVar, verifyCount, " "};
const ActDef a3 = {"ksdtradvDriver", drvParams, 3, DBGD_ACT_LIB, 0, actDrv, nullptr, " "};
const ActDef a4 = {"tptract", ptrParams, 1, DBGD_ACT_LIB, 0, dbgdaNullActFunc, nullptr, " "};
const ActDef a5 = {"ksdtra2dvDriver", drvParams, 3, DBGD_ACT_LIB, 0, actDrv, nullptr, " "};
const void *const actions[] = {nullptr, &a1, &a2, &a3, &a4, &a5};

int spcl(dbgc *, const char *name, int *kind) {
  host().calls.push_back(std::string("spcl:") + name);
  *kind = host().spclKind;
  return host().spclAnswer;
}

int evnum(dbgc *, const char *name, uint32_t num, uint32_t *gid, uint64_t *target) {
  // Takes bare numbers only. With a name, or with resolveNumbers off, it returns 0 and leaves the
  // outputs untouched; otherwise 10046 becomes kKgEvent with target 10046.
  if (name || !host().resolveNumbers) return 0;
  *gid = kKgEvent;
  *target = num;
  return 1;
}

uint32_t morph(dbgc *ctx, uint32_t gid, uint32_t, uint32_t, int on, uint32_t, dbgdArgBlock *, void *heap,
               char **text) {
  // An empty morphText means no replacement: nothing is logged and *text stays as it was.
  if (host().morphText.empty()) return 0;
  host().calls.push_back("morph:" + std::to_string(gid) + ":" + std::to_string(on));
  size_t n = host().morphText.size();
  // The replacement is copied into the heap passed in, so it does not depend on morphText staying
  // unchanged.
  char *p = static_cast<char *>(dbgdpsmAlloc(ctx, heap, n + 1, "test morph"));
  std::memcpy(p, host().morphText.data(), n);
  *text = p;
  return uint32_t(n);
}

void dup(const char *oldspec, const char *newspec) {
  // A null spec is logged as empty text, since appending a null pointer to a std::string is
  // undefined.
  host().calls.push_back(std::string("dup:") + (oldspec ? oldspec : "") + "|" + (newspec ? newspec : ""));
}

std::vector<dbgdEventNode *> nodes(dbgdpLstHd *h) {
  std::vector<dbgdEventNode *> v;
  // The list is circular with its head as sentinel, so an empty list ends at once. The links sit
  // inside the nodes; subtracting the member's offset gives the node.
  for (dbgdLink *l = h->next_dbgdLink; l != h; l = l->next_dbgdLink)
    v.push_back(reinterpret_cast<dbgdEventNode *>(reinterpret_cast<char *>(l) - offsetof(dbgdEventNode, list_dbgdEventNode)));
  return v;
}

}  // namespace

Cmd::Cmd() {
  // Must come before anything that can call back, so that no log entries or counters of an earlier
  // Cmd remain.
  host() = Host{};
  ctx = env.ctx;
  gp = env.gp;
  // The definitions are registered once per process, by the first Cmd, while the context is new
  // for each Cmd. The count 6 includes the empty slot 0.
  static bool registered = false;
  if (!registered) {
    dbgfcsIlcsRegister(ctx, kLib, DBGF_KIND_EVENT, 1, sizeof(EventDef), 6, events);
    dbgfcsIlcsRegister(ctx, kLib, DBGF_KIND_ACTION, 1, sizeof(ActDef), 6, actions);
    registered = true;
  }
  // Unqualified names reach the test libraries (group 3) after library 1.
  dbgc_setx_def_libgrp(ctx, 3);
  EXPECT_EQ(dbgdInitParseCbks2(ctx, &h, spcl, evnum, morph, dup), 1);
}

Cmd::~Cmd() {
  if (h) {
    // The per-parse heap is reached through the handle, so it has to go before the handle is
    // ended.
    dbgdpsmHeapFree(ctx, h->heap_dbgdPrsCtx, &h->pheap_dbgdPrsCtx);
    EXPECT_EQ(dbgdEndParse(ctx, &h), 1);
    EXPECT_EQ(h, nullptr);
  }
  // The switch takes no context and is not tied to this Cmd; clearing it keeps a test's choice
  // from reaching the next one.
  dbgdpAllowSpecialActions(0);
}

int Cmd::run(const std::string &text, uint32_t *flags, dbgdEventGrp *g) {
  return dbgdParseCmd(ctx, nullptr, g, h, text.data(), uint32_t(text.size()), 0, 0, flags);
}

int Cmd::parse(const std::string &text) {
  int r = 0;
  // A raised error ends in the handler, which keeps it on the stack for errors(); r is then still
  // 0, so the caller sees a failed parse.
  kge_protect(gp, [&] { r = dbgdpParseEvent(ctx, h, text.data(), uint32_t(text.size())); },
              [&](int) { kgekeep(gp); });
  return r;
}

std::vector<std::string> Cmd::list(dbgdEventGrp *g) {
  std::vector<std::string> v;
  dbgdEventNode *cur = nullptr;
  char buf[DBGD_STMT_MAXLEN];
  // A null cursor starts the walk and comes back null at the end, with length 0. The bound stops a
  // walk that never ends, so at most 100 settings are returned.
  for (int i = 0; i < 100; i++) {
    uint32_t len = 0;
    EXPECT_EQ(dbgdGetNxtEventStmt(ctx, g, &cur, buf, &len), 1);
    if (!cur) {
      EXPECT_EQ(len, 0u);
      break;
    }
    v.emplace_back(buf, len);
  }
  return v;
}

std::string Cmd::errors() {
  std::string e = dbgdt::errors(gp);
  // Clearing after reading makes each call report just the errors since the last one.
  kgeres_where(gp, "test");
  return e;
}

uint32_t Cmd::check(uint32_t gid, uint64_t target, dbgdArgBlock **payload) {
  dbgdEventGrpBody *b = body();
  if (!b) return 0;
  return dbgdChkEventInt(ctx, b, gid, target, payload);
}

// The vectors hold pointers to the handle's own nodes, not copies, so they have to be fetched
// again after each parse.
std::vector<dbgdEventNode *> Cmd::added() { return nodes(&h->addlst_dbgdPrsCtx); }
std::vector<dbgdEventNode *> Cmd::deleted() { return nodes(&h->dellst_dbgdPrsCtx); }

}  // namespace dbgdpt
