// The extractor's host interface: incident-id cache hooks, simulated
// errors and the calls a host makes around incidents.
#include "diag/extractor/dbgeh.h"

#include <csignal>
#include <cstdarg>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/extractor/dbgea.h"
#include "diag/extractor/dbgemd.h"
#include "diag/extractor/dbger.h"
#include "diag/incident/dbgrim_up.h"
#include "diag/home/dbgr_up.h"
#include "diag/trace/dbgt_up.h"
#include "kernel/kgapi.h"

// Gives a host its entry points around incidents: it sets up and refills the incident-id cache,
// raises simulated errors on request, suspends incident creation, reads error descriptors and
// flood counts, and resolves action names. Calls that can signal mostly run their body inside
// framed, which hands the outcome back as a return value, so cleanup and output defaults come
// after it. Simulated errors and the action lookup are not framed, and their errors go on to the
// caller. The skip list, the cache pointer and its ownership mark live in the dbgeGlob reached
// from the context. Cache refills go through the pointer below, so a replacement can stand in for
// the real populate call.
int (*dbgeh_populate_seam)(dbgc *ctx, dbgrimidcache *c) = dbgrimpc_populate_cache;

namespace {

// Both tests are needed before the globals are used: the flag alone does not prove that gxk_glob
// was set.
bool set_up(dbgc *ctx) { return ctx && (ctx->flags & DBGC_FLG_GXKPCTX) && ctx->gxk_glob; }

using dbgcfr::framed;

// A simulated error raised from inside the work it simulates (a trace
// write of the incident it makes) must not fire again there.
thread_local bool t_in_simerr = false;

// Reads argument i as a 32-bit value and falls back to dflt when the block, the argument or its
// first four bytes are absent. With dflt 1, an event that carries no arguments therefore selects
// kind 1. The copy avoids assuming that the argument is aligned.
uint32_t u32_of(const dbgdArgBlock *b, uint32_t i, uint32_t dflt) {
  if (!b || b->count_dbgdArgBlock <= i || !b->val_dbgdArgBlock[i] || b->len_dbgdArgBlock[i] < 4) return dflt;
  uint32_t v;
  std::memcpy(&v, b->val_dbgdArgBlock[i], 4);
  return v;
}

// The custom-dump bracket around a recorded internal error, then its
// re-signal.
[[noreturn]] void bracketed(dbgc *ctx) {
  kgsmp *gp = ctx->gp;
  dbgeStartGXKCustomDump(ctx);
  dbgc_trcprintf(ctx, "This ASSERT is a fake assert which is\n");
  dbgc_trcprintf(ctx, "Generated for testing purpose only.\n");
  dbgeEndGXKCustomDump(ctx);
  // The dump has to be closed before the invocation ends, and kgerse comes last because control
  // does not come back from it.
  dbgeEndGXKInvocation(ctx);
  kgerse(gp);
}

}  // namespace

extern "C" {

// ---- Incident-id cache ----

int dbgeReInitIncIdCache(dbgc *ctx, int force) {
  // Without a context or with diagnostics not enabled this returns 0 and changes nothing. Once the
  // globals exist the result is 1, whether or not a refill was tried or succeeded, so it does not
  // tell the caller that ids are available.
  if (!ctx || !(ctx->hvd_flags & DBGC_HVD_ENABLED)) return 0;
  dbgeGlob *g = dbgeGetGlob(ctx);
  if (!g) return 0;
  kgsmp *gp = ctx->gp;
  dbgc_iparams *ip = ctx->iparams;
  const uint32_t options = ip ? ip->options : 0;
  // force overrides both the host's setting and the no-refill option.
  const bool want = force || (ip && ip->incid_cache_popinit && !(options & DBGEH_OPT_NOREFILL));
  // Records where the cache came from, for the soft error below: 3 already present, 2 supplied by
  // the host's callback, 1 allocated here.
  uint32_t kind = 3;
  if (!g->idcache) {
    dbgrimidcache *c = nullptr;
    if (ip && ip->incid_cache_cb) c = reinterpret_cast<dbgeIncIdCacheCbf>(ip->incid_cache_cb)(ctx);
    if (c) {
      g->idcache = c;
      // priv tells the two owners apart: 0 for a cache the host supplied, 1 for one taken from
      // this context's heap.
      g->priv = 0;
      kind = 2;
    } else {
      c = static_cast<dbgrimidcache *>(kghalf(gp, ctx->heap, sizeof(dbgrimidcache), 1, 0, "dbgeInitGlobalCtx:cache"));
      g->idcache = c;
      g->priv = 1;
      int32_t mark = kgetop(gp);
      // A failed initialization leaves the cache installed but drops the errors it stacked, back
      // to the mark. The magic test below then decides whether the cache can be used.
      if (!dbgrimic_init_cache(ctx, c)) kge::drop_to(gp, mark);
      kind = 1;
    }
  }
  auto *c = static_cast<dbgrimidcache *>(g->idcache);
  if (!want || !c || c->magic != DBGRIMIDC_MAGIC) return 1;
  // An unforced call refills only a cache that has been drawn on. A fresh or unused one is left as
  // it is.
  if (!force && ((c->flags & DBGRIMIDC_F_FRESH) || c->used == 0)) return 1;
  if (ctx->status != DBGC_ST_READY) return 1;
  // The barrier separates errors of the refill from those the caller already has on the stack; it
  // must be popped on every path after this point, so no return may be added in between.
  kgebar bar;
  kge_push_barrier(gp, &bar);
  bool failed = false;
  if (force && !dbgrimic_init_cache(ctx, c)) failed = true;
  uint32_t tries = 1;
  bool report = false;
  // The number of tries grows with need: three when a refill is flagged or the cache is used up,
  // two from 6 used entries on, otherwise one. Only a used-up cache without the refill flag asks
  // for a report.
  if ((c->flags & DBGRIMIDC_F_REFILL) || c->used >= DBGRIMIDC_SIZE) {
    tries = 3;
    report = !(c->flags & DBGRIMIDC_F_REFILL);
  } else if (c->used >= 6) {
    tries = 2;
  }
  bool done = false;
  for (uint32_t t = 0; t < tries && !done; ++t) {
    if (dbgeh_populate_seam(ctx, c))
      done = true;
    else
      failed = true;
  }
  if (!done && report && (options & DBGEH_OPT_TESTMODE))
    kgesoftnmierr(gp, dbgc_fac(ctx), "dbgeInitIncIdCache", 1, KGE_NUM(kind));
  // Runs even if a later try succeeded, since an earlier failed one may have left errors behind.
  if (failed) kgeres_where(gp, "dbge.c:494");
  kge_pop_barrier(gp, &bar);
  return 1;
}

int dbgeInitIncIdCache(dbgc *ctx) { return dbgeReInitIncIdCache(ctx, 0); }

// ---- Simulated errors ----

void dbgeSimErrSig(dbgc *ctx, uint64_t location) {
  if (!ctx || t_in_simerr) return;
  auto *b = static_cast<dbgdEventGrpBody *>(ctx->act_body);
  // The fast check comes first, so the full event check and its payload are reached only for a
  // location that may be armed.
  if (!b || !dbgdFastChk(b, location)) return;
  dbgdArgBlock *payload = nullptr;
  if (!dbgdChkEventInt(ctx, b, DBGD_EV_SIMERR, location, &payload)) return;
  const uint32_t kind = u32_of(payload, 0, 1);
  kgsmp *gp = ctx->gp;
  kgefa *fac = dbgc_fac(ctx);
  // Clears the flag when the scope is left by return or C++ exception, so that the next simulated
  // error on this thread can fire.
  struct Guard {
    Guard() { t_in_simerr = true; }
    ~Guard() { t_in_simerr = false; }
  } guard;
  switch (kind) {
    case 0:
      // A real invalid access is undefined behaviour a compiler may turn
      // into anything: the signal itself, and the default action if a
      // handler returned.
      raise(SIGSEGV);
      signal(SIGSEGV, SIG_DFL);
      raise(SIGSEGV);
      kgesin(gp, fac, "dbgeSimErrSig:2", 2, KGE_NUM(location), KGE_NUM(kind));
    case 1:
      // Set before the error is recorded; bracketed then writes the dump, ends the invocation and
      // signals the error again.
      dbgeSetGXKFlag(ctx, DBGE_IF_DELAYED);
      (void)kgerin(gp, fac, "dbgeSimErrSig:1", 1, KGE_NUM(location));
      bracketed(ctx);
    case 2:
      dbgeSetGXKFlag(ctx, DBGE_IF_DELAYED);
      (void)kgeric2(gp, fac, DBGEH_ERR_INTERNAL, KGE_NUM(1), KGE_NUM(location));
      bracketed(ctx);
    case 3:
      kgesec2(gp, fac, DBGEH_ERR_MEMORY, KGE_NUM(64), KGE_STR("dbgeSimErrSig"));
    case 4:
      kgesec1(gp, fac, DBGEH_ERR_REGULAR, KGE_STR("dbgeSimErrSig"));
    case 5:
      kgefic(gp, fac, DBGEH_ERR_FATAL);
    default:
      kgesin(gp, fac, "dbgeSimErrSig:2", 2, KGE_NUM(location), KGE_NUM(kind));
  }
}

// Takes the location from the first argument: 8 bytes or more are read whole, 4 to 7 give a
// zero-extended 32-bit value, and anything shorter or missing gives 0. Reading 8 bytes from a
// 4-byte argument would run past its end.
int dbgeSimErrMap(void *, dbgdArgBlock *params, uint64_t *out) {
  uint64_t v = 0;
  if (params && params->count_dbgdArgBlock >= 1 && params->val_dbgdArgBlock[0]) {
    uint32_t len = params->len_dbgdArgBlock[0];
    if (len >= 8) {
      std::memcpy(&v, params->val_dbgdArgBlock[0], 8);
    } else if (len >= 4) {
      uint32_t w;
      std::memcpy(&w, params->val_dbgdArgBlock[0], 4);
      v = w;
    }
  }
  if (out) *out = v;
  return 1;
}

// ---- Host interface ----

int dbgeSuspendIncident(dbgc *ctx, const uint32_t *list, const uint32_t **prev) {
  if (!ctx) return 1;
  return framed(ctx, [&] {
    kgsmp *gp = ctx->gp;
    if (!prev) kgesin(gp, dbgc_fac(ctx), "dbgeSuspendIncident:1", 0);
    if (!list) kgesin(gp, dbgc_fac(ctx), "dbgeSuspendIncident:2", 0);
    // The value 1 is a marker, not an address, and must not be dereferenced.
    if (reinterpret_cast<uintptr_t>(list) != 1) {
      bool ended = false;
      // Stops at the first zero, so a short array is not read past its terminator. With six words
      // examined, a list can hold at most five codes.
      for (int i = 0; i < 6 && !ended; ++i) ended = list[i] == 0;
      if (!ended) kgesin(gp, dbgc_fac(ctx), "dbgeSuspendIncident:no_zero_term", 0);
    }
    dbgeGlob *g = set_up(ctx) ? dbgeGetGlob(ctx) : nullptr;
    if (!g) {
      *prev = nullptr;
      return;
    }
    *prev = reinterpret_cast<const uint32_t *>(g->skip);
    // A stored marker of 1 is not replaced by a nested call, though *prev still receives it. Only
    // the pointer is kept, so the caller's array must stay valid as long as it is installed.
    if (g->skip != 1) g->skip = reinterpret_cast<uintptr_t>(list);
  });
}

int dbgeSuspendClr(dbgc *ctx, const uint32_t *list) {
  if (set_up(ctx)) dbgeSetSkipList(ctx, reinterpret_cast<uintptr_t>(list));
  return 1;
}

int dbgeIsGXKInit(dbgc *ctx) { return set_up(ctx) ? 1 : 0; }

dbgex_errdesc *dbgeGetCurErrorDesc(dbgc *ctx) {
  // The descriptor returned belongs to the invocation context and is not a copy; null means there
  // is no such context.
  dbgeInvCtx *ic = dbgeGetPrevInvCtx(ctx);
  return ic ? ic->desc : nullptr;
}

uint64_t dbgeGetCurIncId(dbgc *ctx) {
  dbgeInvCtx *ic = dbgeGetPrevInvCtx(ctx);
  return ic ? ic->iid : 0;
}

int dbgeGetESErrorDesc(dbgc *ctx, dbgex_errdesc *d, int32_t n) {
  if (!ctx) return 1;
  return framed(ctx, [&] {
    kgsmp *gp = ctx->gp;
    if (!d) kgesin(gp, dbgc_fac(ctx), "dbgeGetESErrorDesc:errorDesc", 0);
    int32_t top = kgetop(gp);
    // Valid positions run from 0 to top - 1. For the test below, with top 5, position 4 becomes 1
    // and position 0 becomes 5.
    if (n < 0 || n >= top)
      kgesin(gp, dbgc_fac(ctx), "dbgeGetESErrorDesc:n", 2, KGE_NUM(int64_t(n)), KGE_NUM(int64_t(top)));
    // Entries are counted from the newest for the OS-record test.
    if (kge_is_oserr(gp, top - n)) {
      // An OS record yields an all-zero descriptor and still counts as success.
      std::memset(d, 0, sizeof *d);
      return;
    }
    int32_t errnum = kgeerr(gp, n);
    const kgsf *sf = gp->kgsfpt_;
    uint8_t internal = 0;
    const char *fac = nullptr;
    if (sf) {
      internal = errnum == sf->internal_error || errnum == sf->fatal_error;
      if (sf->internal_error) fac = sf->facility;
    }
    uint32_t flags = 0;
    dbgexPopulateErrorKGEFrame(ctx, d, internal, fac, uint32_t(errnum), &flags, n);
    d->flags = 0;
  });
}

int dbgeBuildErrorDesc(dbgc *ctx, dbgex_errdesc *d, const char *fac, uint32_t errnum, uint8_t internal,
                       uint32_t argc, ...) {
  if (!ctx) return 1;
  va_list ap;
  va_start(ap, argc);
  // The argument list is captured by reference and read inside the frame, so va_end has to wait
  // until framed has returned.
  int r = framed(ctx, [&] {
    kgsmp *gp = ctx->gp;
    if (!d) kgesin(gp, dbgc_fac(ctx), "dbgeBuildErrorDesc:errorDesc", 0);
    if (!fac) kgesin(gp, dbgc_fac(ctx), "dbgeBuildErrorDesc:facility", 0);
    uint32_t flags = 0;
    dbgexPopulateErrorDirect(ctx, d, internal, fac, errnum, &flags, argc, ap);
  });
  va_end(ap);
  return r;
}

int dbgeGetEFCCount(dbgc *ctx, const char *pkey, uint16_t *count) {
  if (!ctx) return 0;
  if (!count) return 1;
  if (!pkey) {
    *count = 0;
    return 1;
  }
  uint16_t n = 0;
  int r = framed(ctx, [&] {
    dbgef_pkey pk;
    dbgefSetProbKey(&pk, pkey);
    n = dbgefGetEFCCount(ctx, &pk);
  });
  *count = r ? n : 0;
  // A failure also sets the count to 0, so only this result tells it from a key that has no
  // occurrences.
  return r;
}

int dbgeGetAFCCount(dbgc *ctx, uint32_t gid, uint16_t *count) {
  if (!ctx) return 0;
  if (!count) return 1;
  if (!gid) {
    *count = 0;
    return 1;
  }
  uint16_t n = 0;
  int r = framed(ctx, [&] { n = dbgefGetAFCCount(ctx, gid); });
  *count = r ? n : 0;
  return r;
}

int dbgeGetAsyncActivForED(dbgc *ctx, const dbgex_errdesc *d, void *buf, uint32_t size, uint32_t *used) {
  if (!ctx) return 1;
  if (d && d->errnum == 0) return 1;
  // Saved, like the two pointers below, outside the frame, so that the context can be restored and
  // the chunks freed even when the body fails halfway.
  void *saved = ctx->gxk_incctx;
  kgsmp *gp = ctx->gp;
  dbgeInvCtx *ic = nullptr;
  dbgemd_incctx *icx = nullptr;
  int r = framed(ctx, [&] {
    if (!d) kgesin(gp, dbgc_fac(ctx), "dbgeGetAsyncActivForED:errorDesc", 0);
    if (!used) kgesin(gp, dbgc_fac(ctx), "dbgeGetAsyncActivForED:usedLen", 0);
    // Scratch contexts of a few kilobytes: from the heap, not the stack.
    ic = static_cast<dbgeInvCtx *>(kghalf(gp, ctx->heap, sizeof(dbgeInvCtx), 1, 0, "dbgeGetAsyncActivForED:invctx"));
    icx = static_cast<dbgemd_incctx *>(
        kghalf(gp, ctx->heap, sizeof(dbgemd_incctx), 1, 0, "dbgeGetAsyncActivForED:incctx"));
    // Works on a copy, because deriving the problem key is given a writable descriptor. The key
    // comes first, then the incident context built from it, and rules are evaluated only once that
    // context is published in ctx.
    ic->ed = *d;
    dbgexDeriveProblemKey(ctx, &ic->ed, ic);
    dbgexPopulateIncCtx(ctx, ic, icx);
    ic->incctx = icx;
    ctx->gxk_incctx = icx;
    dbgerEvaluateRules(ctx, ic, 0);
    *used = dbgerGetAsyncActActivation(ctx, ic, buf, size);
  });
  // Restored before the frees, so ctx does not keep pointing at a released chunk.
  ctx->gxk_incctx = saved;
  if (icx) kghfrf(gp, ctx->heap, icx, "dbgeGetAsyncActivForED:incctx");
  if (ic) kghfrf(gp, ctx->heap, ic, "dbgeGetAsyncActivForED:invctx");
  return r;
}

int dbgeDispActionActiv(dbgc *ctx, const void *buf, int runhere) {
  if (!ctx) return 0;
  return dbgea_dispatch_pack(ctx, buf, runhere);
}

int dbgeActionCtrlTargetFunc(dbgc *ctx, dbgdArgBlock *b, uint64_t *target) {
  kgsmp *gp = ctx->gp;
  const char *text = b && b->count_dbgdArgBlock >= 1 ? static_cast<const char *>(b->val_dbgdArgBlock[0]) : nullptr;
  // Stored without its NUL: the length word bounds it.
  size_t len = text ? strnlen(text, b->len_dbgdArgBlock[0]) : 0;
  const char *name = text ? text : "";
  size_t nlen = len;
  uint32_t gid = 0;
  const void *def = nullptr;
  // Splits at the first dot: "abc.run" has its dot at 3, giving a library of 3 characters and a
  // name of 7 - 3 - 1 = 3. Any later dot stays part of the name.
  if (const char *dot = text ? static_cast<const char *>(std::memchr(text, '.', len)) : nullptr) {
    uint32_t lib = dbgfcsSearchLibByName(ctx, text, size_t(dot - text));
    if (!lib || !dbgfcsGetRegisterDef(ctx, lib, DBGF_KIND_ACTION))
      kgesec1(gp, dbgc_fac(ctx), DBGEH_ERR_NOLIB, KGE_TXT(text, size_t(dot - text)));
    name = dot + 1;
    nlen = len - size_t(dot - text) - 1;
    gid = dbgfcsIlcsGetDefByName(ctx, DBGF_KIND_ACTION, lib, name, nlen, &def);
  } else {
    gid = dbgfcsIlcsGetDefByName(ctx, DBGF_KIND_ACTION, 1, name, nlen, &def);
    // Library 1 is searched first, so its action wins over one of the same name elsewhere.
    if (!gid) gid = dbgfcsIlcsGetDefByName(ctx, DBGF_KIND_ACTION, DBGF_ALL_LIBS, name, nlen, &def);
  }
  // Id 0 means not found. The name is passed with its length because it need not end in a NUL.
  if (!gid) kgesec1(gp, dbgc_fac(ctx), DBGEH_ERR_NOACTION, KGE_TXT(name, nlen));
  *target = gid;
  return 1;
}

}  // extern "C"
