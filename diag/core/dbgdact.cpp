// Debug actions: running a fired setting's actions, packing each action's
// arguments, executing it inside an error frame so that a failing action
// never breaks the code that fired the event, asynchronous dispatch, and
// the lookups of action definitions. Also the event layer's trace output
// and the extractor services it calls.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>

#include "diag/core/dbgd.h"
#include "diag/core/dbgdi.h"
#include "diag/core/dbgf.h"
#include "diag/core/dbgfcs.h"
#include "kernel/kgapi.h"

namespace {

// ---------------------------------------------------------------------------
// Default extractor services.

// Frames as "<-name()"; frames without a symbol as their address.
void defaultCallstack(dbgc *, uint32_t depth, char *buf, size_t size) {
  // Returning early on a zero size matters because the next statement stores a terminating NUL,
  // which needs at least one byte.
  if (!size) return;
  buf[0] = '\0';
  void *frames[256];
  // One frame more than the requested depth is captured because frame 0 is this function itself,
  // which the loop skips by starting at 1.
  int n = backtrace(frames, depth + 1 > 256 ? 256 : int(depth + 1));
  size_t used = 0;
  for (int i = 1; i < n && used + 1 < size; ++i) {
    Dl_info info{};
    int w;
    if (dladdr(frames[i], &info) && info.dli_sname)
      w = snprintf(buf + used, size - used, "<-%s()", info.dli_sname);
    else
      w = snprintf(buf + used, size - used, "<-%p()", frames[i]);
    if (w < 0) break;
    // snprintf returns the length it wanted, not what it wrote, so a cut frame must be clamped.
    // With size 16, used 10 and w 9, only 5 characters fit before the NUL; used becomes 15 and the
    // loop condition ends the walk.
    used += size_t(w) < size - used ? size_t(w) : size - used - 1;
  }
}

// Without a frame context every tag counts as set.
int defaultTagActive(dbgc *, const char *) { return 1; }

// Without a host dispatcher the action cannot be handed on.
int defaultDispatch(dbgc *ctx, uint32_t, uint32_t, void **, uint32_t *) {
  // The asynchronous path in dbgdaExecuteAction runs outside that function's own error frame, so
  // an error raised here goes straight to the caller's frame. In dbgdProcessEventActions that ends
  // the rest of the action list.
  kgsmp *gp = dbgdCtxGp(ctx);
  kgesec0(gp, dbgdFac(ctx, gp), DBGD_ERR_DISPATCH);
}

const dbgdxsvc kDefaultXsvc = {defaultCallstack, defaultTagActive, defaultDispatch};
const dbgdxsvc *g_xsvc = &kDefaultXsvc;

// The trace output's own check of the "trace" event must not trace again.
thread_local bool t_inTraceCheck = false;
// The flag is set and cleared, not counted. That is enough because dbgdTrcOn returns before
// building a second guard while the flag is set.
struct TraceCheckGuard {
  TraceCheckGuard() { t_inTraceCheck = true; }
  ~TraceCheckGuard() { t_inTraceCheck = false; }
};

const ActDef *actDef(dbgc *ctx, uint32_t gid) { return static_cast<const ActDef *>(dbgfcsIlcsGetDef(ctx, gid)); }

}  // namespace

extern "C" const dbgdxsvc *dbgdGetXsvc(void) { return g_xsvc; }
// Null restores the defaults, so g_xsvc is never null and callers use the result without a test.
extern "C" void dbgdSetXsvc(const dbgdxsvc *svc) { g_xsvc = svc ? svc : &kDefaultXsvc; }

// Level 255 together with DBGD_TRC_FILE skips the event check, so the error reports of failing
// actions are written even when no "trace" setting exists.
bool dbgdTrcOn(dbgc *ctx, uint32_t level, uint32_t defflags) {
  if (!ctx || !ctx->gp) return false;
  if (level == 255 && defflags == DBGD_TRC_FILE) return true;
  dbgdEventGrpBody *b = dbgdCtxBody(ctx);
  // The fast check comes first to keep the unset case cheap. For target 0x1050011 it tests bit 17
  // of mask 0 (the low six bits) and bit 0 of mask 1 (the next six).
  if (!b || !dbgdFastChk(b, DBGD_COMP_EVENTS) || t_inTraceCheck) return false;
  TraceCheckGuard guard;
  uint32_t lv = dbgdChkEventInt(ctx, b, DBGD_EV_TRACE, DBGD_COMP_EVENTS, nullptr);
  // The test for nonzero is needed for level 0, which would otherwise pass with no setting in
  // force.
  return lv != 0 && lv >= level;
}

void dbgdTrc(dbgc *ctx, uint32_t level, uint32_t defflags, const char *fmt, ...) {
  if (!dbgdTrcOn(ctx, level, defflags)) return;
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n <= 0) return;
  // A longer message is cut, not dropped: a formatted length of 3000 writes the 2047 characters
  // the buffer holds.
  size_t len = size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1;
  kgsmp *gp = ctx->gp;
  gp->kgsfpt_->trace_write(gp, buf, len);
}

extern "C" {

uint32_t dbgdaNullActFunc(dbgc *, dbgdArgBlock *) { return 0; }
uint32_t dbgdaNullDeriveFunc(dbgc *, const char *, void *, uint32_t) { return 0; }

uint32_t dbgdapGetArgLen(const dbgdParamDef *pd) {
  switch (pd ? pd->type & 0xffff : 0) {
    case DBGD_PRM_STRING:
    case DBGD_PRM_DERIVED:
      return pd->maxlen;
    case DBGD_PRM_UB8:
      return 8;
    case DBGD_PRM_UB4:
    case DBGD_PRM_POINTER:
    case DBGD_PRM_ENUM:
      return 4;
    default:
      return 0;
  }
}

// This is the plain sum of the widths. It leaves out the alignment gaps that dbgdaRunAction
// inserts, and counts a text without a length limit as 0.
uint32_t dbgdapGetActArgLen(const ActDef *def) {
  uint32_t n = 0;
  for (uint32_t i = 0; def->params && i < (def->nparams & 0xffff); ++i) n += dbgdapGetArgLen(def->params[i]);
  return n;
}

// The current event and origin are saved and put back because an action can itself fire an event
// and come through here again. The error frame below swallows the error, so the restore also runs
// after a failed action.
int dbgdProcessEventActions(dbgc *ctx, kgsmp *gp, dbgdEventNode *node) {
  if (!node->acts_dbgdEventNode) return 0;
  dbgdEventNode *prevEv = nullptr;
  uint32_t prevOrigin = 0;
  if (ctx) {
    prevEv = dbgdCtxCurEvent(ctx);
    prevOrigin = dbgdCtxCurOrigin(ctx);
    dbgdCtxCurEvent(ctx) = node;
    dbgdCtxCurOrigin(ctx) = node->origin_dbgdEventNode;
  }
  // An error leaving an action ends the list; it stays on the error stack
  // and never unwinds into the code that made the check.
  if (gp) kge_protect(gp, [&] { dbgdRunActions(ctx, node->acts_dbgdEventNode); }, [gp](int) { kgekeep(gp); });
  if (ctx) {
    dbgdCtxCurEvent(ctx) = prevEv;
    dbgdCtxCurOrigin(ctx) = prevOrigin;
  }
  return 0;
}

// The result is that of the last action; earlier ones are discarded. The next link is read after
// the action returns, so the list must stay intact while its actions run.
uint32_t dbgdRunActions(dbgc *ctx, dbgdActList *list) {
  uint32_t res = 0;
  if (!list) return 0;
  dbgdLink *h = &list->head_dbgdActList;
  for (dbgdLink *l = h->next_dbgdLink; l != h; l = l->next_dbgdLink) res = dbgdaRunAction(ctx, dbgdActOfLink(l));
  return res;
}

uint32_t dbgdaRunAction(dbgc *ctx, dbgdActNode *node) {
  dbgdArgBlock run{};
  // The packed values live in this stack frame, so an action that keeps one past its return must
  // copy it. The zero fill also supplies the NUL after a text that is shorter than its slot.
  alignas(8) char area[DBGDA_VALUE_AREA];
  memset(area, 0, sizeof area);
  size_t pos = 0;
  if (!node) {
    dbgdTrc(ctx, 1, 0, "No action node\n");
    return 0;
  }
  const ActDef *def = actDef(ctx, node->gid_dbgdActNode);
  if (!def) {
    dbgdTrc(ctx, 1, 0, "Unable to locate definition for action id %d\n", int(node->gid_dbgdActNode));
    return 0;
  }
  const dbgdArgBlock *nb = node->args_dbgdActNode;
  uint32_t np = def->nparams & 0xffff;
  if (np > DBGD_MAXARGS) np = DBGD_MAXARGS;
  for (uint32_t i = 0; i < np && def->params; ++i) {
    const dbgdParamDef *pd = def->params[i];
    const void *v = nb && i < nb->count_dbgdArgBlock ? nb->val_dbgdArgBlock[i] : nullptr;
    uint32_t vlen = nb ? nb->len_dbgdArgBlock[i] : 0;
    uint32_t n = dbgdapGetArgLen(pd);
    // A text without a length limit gets room for itself and its NUL.
    if (pd && (pd->type & 0xffff) == DBGD_PRM_STRING && pd->maxlen == 0) n = vlen + 1;
    // Each value starts on a multiple of four: after five bytes, the next one begins at offset 8.
    pos = (pos + 3) & ~size_t(3);
    // A value ending exactly at the end of the area is refused too, so at least one zero byte
    // always remains behind the last one. On overflow the action is not run at all.
    if (pos + n >= sizeof area) {
      dbgdTrc(ctx, 1, 0, "Argument Buffer Overflow\n");
      return 0;
    }
    if (pd && (pd->type & 0xffff) == DBGD_PRM_DERIVED) {
      // The derive function is called even when the argument is absent, with a null text. Only the
      // bytes it reports are consumed: 10 of a 64-byte slot at offset 0 put the next value at 12.
      uint32_t m = pd->derive ? pd->derive(ctx, static_cast<const char *>(v), area + pos, n) : 0;
      if (m > n) m = n;
      run.val_dbgdArgBlock[i] = area + pos;
      run.len_dbgdArgBlock[i] = m;
      pos += m;
    } else {
      if (v) {
        memcpy(area + pos, v, vlen < n ? vlen : n);
        run.val_dbgdArgBlock[i] = area + pos;
        pos += n;
      }
      run.len_dbgdArgBlock[i] = vlen;
    }
  }
  run.count_dbgdArgBlock = np;
  if (nb && nb->vsize_dbgdArgBlock) {
    // The verify block is lent, not copied, so whatever an action writes there changes the
    // setting's own block.
    run.vblk_dbgdArgBlock = nb->vblk_dbgdArgBlock;
    run.vsize_dbgdArgBlock = nb->vsize_dbgdArgBlock;
  }
  if (nb) run.name_dbgdArgBlock = nb->name_dbgdArgBlock;
  return dbgdaExecuteAction(ctx, def, node->gid_dbgdActNode, &run, 1);
}

uint32_t dbgdaExecuteAction(dbgc *ctx, const ActDef *def, uint32_t gid, dbgdArgBlock *blk, int reraise) {
  if (dbgc_cbf alive = dbgdCtxGxkAlive(ctx)) alive();
  const char *name = def->name ? def->name : "";
  dbgdTrc(ctx, 1, 0, "Executing action '%s'\n", name);
  // This comes before the test for a function, so an asynchronous action is dispatched even if its
  // definition has none here.
  if (def->flags & DBGD_ACT_ASYNC) return uint32_t(dbgdaAsyncDispatch(ctx, blk, gid));
  if (!def->fn) return 0;
  kgsmp *gp = dbgdCtxActGp(ctx);
  uint32_t res = 0;
  int err = kge_protect(gp, [&] { res = def->fn(ctx, blk); },
                        [&](int) {
                          dbgdTrc(ctx, 255, DBGD_TRC_FILE, "Error in action '%s':\n", name);
                          char buf[1024];
                          kgebem(gp, 1, buf, sizeof buf);
                          dbgdTrc(ctx, 255, DBGD_TRC_FILE, "%s", buf);
                          // Re-raising passes the error to the enclosing frame after it has been
                          // reported, so the clean-up below serves callers that pass reraise as 0.
                          if (reraise) kgerse(gp);
                        });
  if (err) {
    // The caught errors lie below the handler's barrier: they are cleared
    // once the block is left.
    if (kgeisermsg(gp, -1)) {
      dbgdTrc(ctx, 255, DBGD_TRC_FILE, "Clearing action error message\n");
      kgermsg(gp);
    } else {
      kgeres_where(gp, "dbgdaExecuteAction");
    }
    res = 0;
  }
  return res;
}

int dbgdaAsyncDispatch(dbgc *ctx, dbgdArgBlock *blk, uint32_t gid) {
  return dbgdGetXsvc()->dispatch(ctx, gid, blk->count_dbgdArgBlock, blk->val_dbgdArgBlock, blk->len_dbgdArgBlock) == 1;
}

// Runs the function directly on the caller's pointers: there is no packing, no verify block and no
// error frame, so an error goes to the caller.
uint32_t dbgdaAsyncReceive(dbgc *ctx, uint32_t gid, void **vals, const uint32_t *lens, uint32_t count) {
  const ActDef *def = actDef(ctx, gid);
  if (!def || !def->fn) return 0;
  dbgdArgBlock blk{};
  if (count > DBGD_MAXARGS) count = DBGD_MAXARGS;
  for (uint32_t i = 0; i < count; ++i) {
    blk.val_dbgdArgBlock[i] = vals ? vals[i] : nullptr;
    blk.len_dbgdArgBlock[i] = lens ? lens[i] : 0;
  }
  blk.count_dbgdArgBlock = count;
  return def->fn(ctx, &blk);
}

const ActDef *dbgdaGetActionDef(dbgc *ctx, const char *lib, const char *name, uint32_t *gid) {
  // Cleared first so that an unknown library or a null name leaves 0 behind.
  if (gid) *gid = 0;
  uint32_t l = DBGF_ALL_LIBS;
  if (lib) {
    l = dbgfcsSearchLibByName(ctx, lib, strlen(lib));
    if (!l) return nullptr;
  }
  if (!name) return nullptr;
  const void *def = nullptr;
  uint32_t g = dbgfcsIlcsGetDefByName(ctx, DBGF_KIND_ACTION, l, name, strlen(name), &def);
  if (gid) *gid = g;
  return static_cast<const ActDef *>(def);
}

const ActDef *dbgdaGetNextActionDef(dbgc *ctx, uint32_t lib, uint32_t *cursor) {
  return static_cast<const ActDef *>(dbgfcsIlcsGetNextDef(ctx, DBGF_KIND_ACTION, lib, cursor));
}

const char *dbgdaActNameFromId(dbgc *ctx, uint32_t gid) {
  const ActDef *def = actDef(ctx, gid);
  return def ? def->name : nullptr;
}

// The definition is stored even on failure, as null, so the caller can test either result.
uint32_t dbgdapIsValidAction(dbgc *ctx, const char *lib, const char *name, const ActDef **def) {
  uint32_t gid = 0;
  const ActDef *d = dbgdaGetActionDef(ctx, lib, name, &gid);
  if (def) *def = d;
  return d ? gid : 0;
}

int dbgdaGetActArgInfo(dbgc *ctx, const char *name, void *, uint32_t idx, uint16_t *type, const char **pname) {
  const ActDef *def = nullptr;
  if (!dbgdapIsValidAction(ctx, nullptr, name, &def) || !def) return 0;
  // Parameters are numbered from 1, so idx 1 reads params[0]; 0 must be refused before the
  // subtraction. On failure the outputs are left untouched.
  if (idx == 0 || idx > (def->nparams & 0xffff) || !def->params) return 0;
  const dbgdParamDef *pd = def->params[idx - 1];
  if (!pd) return 0;
  if (type) *type = uint16_t(pd->type);
  if (pname) *pname = pd->name;
  return 1;
}

}  // extern "C"
