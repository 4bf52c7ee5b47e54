#include <csignal>
#include "dbgd_env_test.h"

#include <cctype>

#include "diag/core/dbgcapi.h"
#include "diag/trace/dbga.h"
#include "diag/trace/dbgt.h"
#include "diag/trace/dbgtrec.h"
#include "dbgc_testenv.h"
#include "support/kge_host.h"

namespace dbgdt {

Seen &seen() {
  static Seen s;
  return s;
}

namespace {

std::string textOf(const dbgdArgBlock *b, uint32_t i) {
  if (!b || b->count_dbgdArgBlock <= i || !b->val_dbgdArgBlock[i]) return "";
  return std::string(static_cast<const char *>(b->val_dbgdArgBlock[i]), b->len_dbgdArgBlock[i]);
}

void putTrace(dbgc *, const char *text, size_t len) { seen().trace.append(text, len); }

int scripted(std::vector<int> &q) {
  if (q.empty()) return DBGD_FILT_FIRE;
  int r = q.front();
  q.erase(q.begin());
  return r;
}
int filtA(dbgc *, dbgdArgBlock *, uint32_t, uint64_t, uint32_t) { return scripted(seen().filtA); }
int filtB(dbgc *, dbgdArgBlock *, uint32_t, uint64_t, uint32_t) { return scripted(seen().filtB); }
int linkFilt(dbgc *, dbgdArgBlock *, uint32_t, uint64_t, uint32_t) { return scripted(seen().link); }

uint32_t actRecord(dbgc *, dbgdArgBlock *b) {
  seen().calls.push_back("record:" + textOf(b, 0));
  return 7;
}
uint32_t actFail(dbgc *ctx, dbgdArgBlock *) {
  seen().calls.push_back("fail");
  dbgc_ierr(ctx, "tfailact", 1, uint64_t(5));
}
uint32_t actAsync(dbgc *, dbgdArgBlock *b) {
  seen().calls.push_back("async:" + textOf(b, 0));
  return 3;
}
uint32_t actBig(dbgc *, dbgdArgBlock *b) {
  seen().calls.push_back("big:" + std::to_string(b->len_dbgdArgBlock[0]));
  return 1;
}
uint32_t actFits(dbgc *, dbgdArgBlock *b) {
  seen().calls.push_back("fits:" + std::to_string(b->len_dbgdArgBlock[0]));
  return 1;
}
uint32_t actDerived(dbgc *, dbgdArgBlock *b) {
  seen().calls.push_back("derived:" + textOf(b, 0));
  return 1;
}
uint32_t deriveUpper(dbgc *, const char *value, void *dst, uint32_t len) {
  uint32_t n = 0;
  char *d = static_cast<char *>(dst);
  for (; value && value[n] && n < len; ++n) d[n] = char(std::toupper(static_cast<unsigned char>(value[n])));
  return n;
}
uint32_t actCurrent(dbgc *ctx, dbgdArgBlock *) {
  seen().curEvent = dbgdGetCurrentEventId(ctx);
  seen().curTarget = dbgdGetCurrentTargetId(ctx);
  seen().calls.push_back("current");
  return 1;
}

const dbgdParamDef pTarget = {"target", DBGD_PRM_UB4, 0, 0, nullptr, 0, dbgdaNullDeriveFunc};
const dbgdParamDef pLevel = {"level", DBGD_PRM_UB4, 0, 0, nullptr, 0, dbgdaNullDeriveFunc};
const dbgdParamDef pAnswer = {"answer", DBGD_PRM_UB4, 0, 0, nullptr, 0, dbgdaNullDeriveFunc};
const dbgdParamDef pText = {"text", DBGD_PRM_STRING, 0, 16, nullptr, 0, dbgdaNullDeriveFunc};
const dbgdParamDef pBig = {"big", DBGD_PRM_STRING, 0, 4112, nullptr, 0, dbgdaNullDeriveFunc};
const dbgdParamDef pFits = {"fits", DBGD_PRM_STRING, 0, 4111, nullptr, 0, dbgdaNullDeriveFunc};
const dbgdParamDef pDerived = {"derived", DBGD_PRM_DERIVED, 0, 8, nullptr, 0, deriveUpper};
const dbgdParamDef *const tgtParams[] = {&pTarget};
const dbgdParamDef *const levelParams[] = {&pLevel};
const dbgdParamDef *const answerParams[] = {&pAnswer};
const dbgdParamDef *const textParams[] = {&pText};
const dbgdParamDef *const bigParams[] = {&pBig};
const dbgdParamDef *const fitsParams[] = {&pFits};
const dbgdParamDef *const derivedParams[] = {&pDerived};

const EventDef e1 = {kLib, "tscopea", DBGD_EVT_SCOPE, nullptr, 0, tgtParams, 1, 0, nullptr,
                     dbgdTargetFuncUb4, nullptr, nullptr, "test scope A", ""};
const EventDef e2 = {kLib, "tscopeb", DBGD_EVT_SCOPE, nullptr, 0, tgtParams, 1, 0, nullptr,
                     dbgdTargetFuncUb4, nullptr, nullptr, "test scope B", ""};
const EventDef e3 = {kLib, "tevent", DBGD_EVT_TARGETED, levelParams, 1, tgtParams, 1, 0, nullptr,
                     dbgdTargetFuncUb4, nullptr, nullptr, "test event", ""};
const EventDef e4 = {kLib, "tfilta", DBGD_EVT_FILTER | DBGD_EVT_FILTER_CHECK, nullptr, 0, answerParams, 1, 0,
                     filtA, nullptr, nullptr, nullptr, "test filter A", ""};
const EventDef e5 = {kLib, "tfiltb", DBGD_EVT_FILTER | DBGD_EVT_FILTER_CHECK, nullptr, 0, answerParams, 1, 0,
                     filtB, nullptr, nullptr, nullptr, "test filter B", ""};
const EventDef e6 = {kLib, "tlinkfilt", DBGD_EVT_FILTER | DBGD_EVT_FILTER_ADD, nullptr, 0, answerParams, 1, 0,
                     linkFilt, nullptr, nullptr, nullptr, "test link filter", ""};
const EventDef e7 = {kLib, "tplain", 0, levelParams, 1, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr,
                     "test plain event", ""};
const void *const events[] = {nullptr, &e1, &e2, &e3, &e4, &e5, &e6, &e7};

const ActDef a1 = {"trecord", textParams, 1, DBGD_ACT_LIB, 0, actRecord, nullptr, " "};
const ActDef a2 = {"tfailact", nullptr, 0, DBGD_ACT_LIB, 0, actFail, nullptr, " "};
const ActDef a3 = {"tasync", textParams, 1, DBGD_ACT_LIB | DBGD_ACT_ASYNC, 0, actAsync, nullptr, " "};
const ActDef a4 = {"tbig", bigParams, 1, DBGD_ACT_LIB, 0, actBig, nullptr, " "};
const ActDef a5 = {"tfits", fitsParams, 1, DBGD_ACT_LIB, 0, actFits, nullptr, " "};
const ActDef a6 = {"tderived", derivedParams, 1, DBGD_ACT_LIB, 0, actDerived, nullptr, " "};
const ActDef a7 = {"tcurrent", nullptr, 0, DBGD_ACT_LIB, 0, actCurrent, nullptr, " "};
uint32_t actCrash(dbgc *, dbgdArgBlock *) { raise(SIGKILL); return 0; }
const ActDef a8 = {"tcrash", nullptr, 0, DBGD_ACT_LIB, 0, actCrash, nullptr, " "};
const void *const actions[] = {nullptr, &a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8};

// Actions of a listed library for the help texts.
const ActDef h1 = {"tdesc49", nullptr, 0, DBGD_ACT_LIB, 0, dbgdaNullActFunc, nullptr,
                   "a description of exactly forty-nine characters ok"};
const ActDef h2 = {"tdesc50", nullptr, 0, DBGD_ACT_LIB, 0, dbgdaNullActFunc, nullptr,
                   "a description of exactly fifty characters, see: ok"};
const ActDef h3 = {"thidden", nullptr, 0, DBGD_ACT_LIB | DBGD_ACT_NOHELP, 0, dbgdaNullActFunc, nullptr, "hidden"};
const ActDef h4 = {"tasync2", textParams, 1, DBGD_ACT_LIB | DBGD_ACT_ASYNC, 0, dbgdaNullActFunc, nullptr, "x"};
const void *const helpActions[] = {nullptr, &h1, &h2, &h3, &h4};
static_assert(sizeof "a description of exactly forty-nine characters ok" == 50, "49 characters");
static_assert(sizeof "a description of exactly fifty characters, see: ok" == 51, "50 characters");

std::vector<std::string> *g_dups = nullptr;
void dupCbk(const char *oldspec, const char *newspec) {
  if (g_dups) g_dups->push_back(std::string(oldspec ? oldspec : "") + "|" + (newspec ? newspec : ""));
}

// Removes the group's body when it lost its last setting and publishes it.
void finish(Env &env, dbgdEventGrp *g) {
  dbgdEventGrpBody *b = g->body_dbgdEventGrp;
  dbgdCleanUpDiscards(env.ctx, env.gp, b);
  g->version_dbgdEventGrp += 1;
  dbgdRebuildScope(env.ctx, env.gp, b, 0);
  dbgdRebuildFastChk(env.ctx, b);
  if (dbgdGetNumEvents(g) == 0) dbgdDestroyEventGrpBody(env.ctx, env.gp, g);
  dbgdEnableIfActiveGrp(env.ctx, g);
}

}  // namespace

namespace {
// Trace records take the disk road to the trace file writer: kept as text.
dbgtDiskSeam g_seam;
// The trace point's "file:line" and separator, then the payload.
int recText(dbgc *ctx, dbgtRecOutCtx *, dbgtRecUnp *v) {
  seen().trace.append(v->file_dbgtRecUnp, v->filelen_dbgtRecUnp);
  seen().trace += ":" + std::to_string(v->line_dbgtRecUnp) + "\x01";
  char buf[2048];
  dbgaAttrOutCtx oc;
  dbgaAttrOutCtxInit(&oc, buf, 0, sizeof buf, nullptr, 0, 0, nullptr, 0, 0);
  uint32_t len = v->fmtcb_dbgtRecUnp->fn_dbgtRecFmtCb(ctx, v->fmtcb_dbgtRecUnp, &oc);
  seen().trace.append(buf, len);
  return 1;
}
void putRec(dbgc *ctx, const dbgtDiskRec *r, int n, va_list *ap) {
  dbgtRecOutCtx oc{recText, 0};
  dbgtDiskRecWrite(ctx, &oc, r, n, ap);
}
}  // namespace

Env::Env() {
  seen() = Seen{};
  saved_ = dbgc_hook;
  dbgc_hook.trcfile_put = putTrace;
  g_seam = dbgt_disk_seam;
  dbgt_disk_seam.rec = putRec;
  ctx = dt::make_ctx(5, dt::base("dbgd_base").c_str());
  gp = ctx->gp;
  static bool registered = false;
  if (!registered) {
    dbgfcsIlcsRegister(ctx, kLib, DBGF_KIND_EVENT, 1, sizeof(EventDef), 8, events);
    dbgfcsIlcsRegister(ctx, kLib, DBGF_KIND_ACTION, 1, sizeof(ActDef), 9, actions);
    dbgfcsIlcsRegister(ctx, kHelpLib, DBGF_KIND_ACTION, 1, sizeof(ActDef), 5, helpActions);
    registered = true;
  }
}

Env::~Env() {
  kgeres_where(gp, "test");
  EXPECT_EQ(dbgc_rls_diagctx(5, &ctx), 0);
  dbgc_hook = saved_;
  dbgt_disk_seam = g_seam;
}

Spec::Spec(uint32_t gid, uint64_t target, uint32_t level) {
  node_.gid_dbgdEventNode = gid;
  node_.target_dbgdEventNode = target;
  node_.level_dbgdEventNode = level;
  node_.flags_dbgdEventNode = target ? uint32_t(DBGD_KIND_TARGETED) : 0u;
  node_.seq_dbgdEventNode = 1;
  texts_.push_back("ev" + std::to_string(gid));
  node_.evname_dbgdEventNode = texts_.back().data();
  texts_.push_back("ev" + std::to_string(gid) + "[" + std::to_string(target) + "]");
  node_.spec_dbgdEventNode = texts_.back().data();
}

void *Spec::keep(const void *p, size_t n) {
  bufs_.emplace_back(n + 1, '\0');
  if (p) memcpy(bufs_.back().data(), p, n);
  return bufs_.back().data();
}

dbgdArgBlock *Spec::newBlock() {
  blocks_.emplace_back();
  return &blocks_.back();
}

dbgdArgBlock *Spec::block() {
  if (!node_.payload_dbgdEventNode) node_.payload_dbgdEventNode = newBlock();
  return node_.payload_dbgdEventNode;
}

namespace {
void setArg(dbgdArgBlock *b, uint32_t i, void *v, uint32_t len) {
  b->val_dbgdArgBlock[i] = v;
  b->len_dbgdArgBlock[i] = len;
  if (b->count_dbgdArgBlock < i + 1) b->count_dbgdArgBlock = i + 1;
}
}  // namespace

Spec &Spec::kind(uint32_t kflags) {
  node_.flags_dbgdEventNode = (node_.flags_dbgdEventNode & 0xffff0000u) | kflags;
  return *this;
}

Spec &Spec::scope(uint32_t gid, uint64_t target) {
  scope_.gid_dbgdEventNode = gid;
  scope_.target_dbgdEventNode = target;
  scope_.flags_dbgdEventNode = DBGD_KIND_SCOPE;
  scope_.level_dbgdEventNode = 1;
  scope_.seq_dbgdEventNode = 1;
  dbgdArgBlock *p = newBlock();
  p->vblk_dbgdArgBlock = keep(nullptr, sizeof(dbgdScopeMasks));
  p->vsize_dbgdArgBlock = sizeof(dbgdScopeMasks);
  scope_.payload_dbgdEventNode = p;
  texts_.push_back("scope" + std::to_string(gid) + "[" + std::to_string(target) + "]");
  scope_.spec_dbgdEventNode = texts_.back().data();
  node_.flags_dbgdEventNode |= DBGD_NODE_SCOPED;
  node_.scope_dbgdEventNode = &scope_;
  node_.seq_dbgdEventNode = 0;
  return *this;
}

Spec &Spec::arg(uint32_t i, uint32_t value) {
  setArg(block(), i, keep(&value, 4), 4);
  return *this;
}

Spec &Spec::arg(uint32_t i, const std::string &text) {
  setArg(block(), i, keep(text.data(), text.size()), uint32_t(text.size()));
  return *this;
}

Spec &Spec::filter(uint32_t gid, uint32_t kflags, int alternatives) {
  filts_.emplace_back();
  dbgdFilterNode &f = filts_.back();
  f.kflags_dbgdFilterNode = kflags;
  f.gid_dbgdFilterNode = gid;
  f.count_dbgdFilterNode = uint32_t(alternatives);
  alts_.emplace_back();
  for (int i = 0; i < alternatives; ++i) alts_.back().push_back(newBlock());
  f.blks_dbgdFilterNode = alts_.back().data();
  filtp_.push_back(&f);
  node_.filt_dbgdEventNode = filtp_.data();
  node_.nfilt_dbgdEventNode = uint32_t(filtp_.size());
  node_.flags_dbgdEventNode |= DBGD_NODE_FILTERS;
  return *this;
}

Spec &Spec::filterArg(int alt, uint32_t i, uint32_t value) {
  setArg(alts_.back()[size_t(alt)], i, keep(&value, 4), 4);
  return *this;
}

Spec &Spec::filterArg(int alt, uint32_t i, const std::string &text) {
  setArg(alts_.back()[size_t(alt)], i, keep(text.data(), text.size()), uint32_t(text.size()));
  return *this;
}

Spec &Spec::action(uint32_t gid, const std::string &text, uint32_t flags) {
  if (!node_.acts_dbgdEventNode) {
    list_.head_dbgdActList.next_dbgdLink = list_.head_dbgdActList.prev_dbgdLink = &list_.head_dbgdActList;
    node_.acts_dbgdEventNode = &list_;
  }
  acts_.emplace_back();
  dbgdActNode &a = acts_.back();
  a.gid_dbgdActNode = gid;
  a.flags_dbgdActNode = flags;
  a.args_dbgdActNode = newBlock();
  if (!text.empty()) setArg(a.args_dbgdActNode, 0, keep(text.data(), text.size()), uint32_t(text.size()));
  // Written order A, B is held as B, A, as the parser holds it.
  dbgdLink *h = &list_.head_dbgdActList, *l = &a.link_dbgdActNode;
  l->next_dbgdLink = h->next_dbgdLink;
  l->prev_dbgdLink = h;
  h->next_dbgdLink->prev_dbgdLink = l;
  h->next_dbgdLink = l;
  list_.count_dbgdActList += 1;
  return *this;
}

Spec &Spec::verify(uint32_t size, dbgdVerifyCbf cbk) {
  dbgdArgBlock *b = block();
  b->vblk_dbgdArgBlock = keep(nullptr, size);
  b->vsize_dbgdArgBlock = size;
  b->vcbk_dbgdArgBlock = cbk;
  return *this;
}

Spec &Spec::args(uint32_t count) {
  block()->count_dbgdArgBlock = count;
  return *this;
}

Spec &Spec::text(const std::string &spec) {
  texts_.push_back(spec);
  node_.spec_dbgdEventNode = texts_.back().data();
  return *this;
}

void apply(Env &env, std::vector<Spec *> specs, std::vector<std::string> *dups) {
  dbgdEventGrp *g = env.grp();
  if (!g->body_dbgdEventGrp) dbgdInitEventGrpBody(env.ctx, env.gp, g);
  dbgdEventGrpBody *b = g->body_dbgdEventGrp;
  g_dups = dups;
  auto link = [&](dbgdEventNode *src) {
    src->origin_dbgdEventNode = g->id_dbgdEventGrp;
    src->stamp_dbgdEventNode = g->version_dbgdEventGrp + 1;
    dbgdEventNode *c = nullptr;
    dbgdCopyEventNode(env.ctx, &c, src, env.gp, b);
    dbgdLinkEvent(env.ctx, env.gp, c, b, nullptr, dups ? dupCbk : nullptr);
  };
  for (Spec *s : specs) {
    dbgdEventNode *n = s->node();
    if (n->flags_dbgdEventNode & DBGD_NODE_SCOPED) {
      dbgdEventNode *sc = n->scope_dbgdEventNode;
      dbgdEventNode *have = dbgdLookupEventNode(b, sc->gid_dbgdEventNode, sc->target_dbgdEventNode, 0, 0);
      if (!have || !(have->flags_dbgdEventNode & DBGD_KIND_SCOPE)) link(sc);
    }
    link(n);
  }
  g_dups = nullptr;
  finish(env, g);
}

void remove(Env &env, Spec &pattern) {
  dbgdEventGrp *g = env.grp();
  if (!g->body_dbgdEventGrp) return;
  dbgdUnLinkEvent(env.ctx, env.gp, pattern.node(), g->body_dbgdEventGrp);
  finish(env, g);
}

std::string errors(kgsmp *gp) {
  return kge_stack_text(gp);
}

}  // namespace dbgdt
