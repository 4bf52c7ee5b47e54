// Extractor entry points, invocation contexts and set-up.
#include "diag/extractor/dbge.h"

#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/extractor/dbgexd.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"

namespace {

enum : int32_t { ERR_NOTREADY = 49201, ERR_RECURSIVE = 49203, ERR_PREVFAIL = 49204 };

kgsmp *gp_of(dbgc *ctx) { return ctx->gxk_post_gp ? ctx->gxk_post_gp : ctx->gp; }

dbgeInvCtx *inv(dbgc *ctx, uint32_t i) { return static_cast<dbgeInvCtx *>(ctx->gxk_pctx[i]); }

bool set_up(dbgc *ctx) { return ctx && (ctx->flags & DBGC_FLG_GXKPCTX) && ctx->gxk_glob; }

void reset_ctx(dbgeInvCtx *ic) {
  ic->desc = nullptr;
  ic->pk_argc = 0;
  ic->state = 0;
  ic->flags = 0;
  ic->iid = 0;
  ic->nact = 0;
  ic->incctx = nullptr;
  // A completely flood-controlled error leaves both as the last reset
  // did: the most frequent end, and most of the context's size.
  if (ic->inc_used) {
    memset(&ic->dumpfile, 0, sizeof ic->dumpfile);
    if (ic->ih) memset(&ic->ih->hdr, 0, sizeof ic->ih->hdr);
    ic->inc_used = 0;
  }
  memset(&ic->ed, 0, sizeof ic->ed);
  ic->imda.iid = 0;
  ic->imda.count = 0;
  ic->sect_inc = 0;
  ic->sect_cust = 0;
}

// The posted error's text after the line that says the extractor failed.
void report_failure(dbgc *ctx, kgsmp *gp) {
  char buf[DBGEX_TEXT];
  buf[0] = 0;
  kgebem(gp, 1, buf, sizeof buf);
  dbgeWriteLine(ctx, "GXK encountered the following error:");
  dbgeWriteLine(ctx, buf);
}

// Free text into the current trace (the incident dump while one is open).
void trace_out(dbgc *ctx, const char *text) {
  if (dbgc_hook.trcfile_put) dbgc_hook.trcfile_put(ctx, text, strlen(text));
}

// Runs body under a barrier and in an error frame; an error it raises is
// written and removed, with place as the clearer.
template <class F>
void guarded(dbgc *ctx, const char *place, F &&body) {
  kgsmp *gp = gp_of(ctx);
  kgebar bar;
  kge_push_barrier(gp, &bar);
  int err = kge_protect(gp, body, [&](int) {});
  if (err) report_failure(ctx, gp);
  kgeres_where(gp, place);
  kge_pop_barrier(gp, &bar);
}


// Steps 8 to 11 of a post, shared by both entry points.
int run_post(dbgc *ctx, kgsmp *gp, uint8_t internal, const char *fac, int32_t errnum, int fromstack,
             uint32_t argc, va_list *ap, const char *where) {
  auto *g = static_cast<dbgeGlob *>(ctx->gxk_glob);
  int result = 1;
  dbgeInvCtx *begun = nullptr;
  dbgeInvCtx *prev = nullptr;
  bool delayed = false;
  kgebar bar;
  kge_push_barrier(gp, &bar);
  int err = kge_protect(
      gp,
      [&] {
        uint32_t flags = 0;
        if (!fac || !dbgexIsErrorHandled(ctx, internal, fac, uint32_t(errnum), &flags)) return;
        prev = dbgeGetPrevInvCtx(ctx);
        dbgeInvCtx *ic = nullptr;
        dbgeBeginInvoke(ctx, &ic);
        begun = ic;
        delayed = (ic->flags & DBGE_IF_DELAYED) != 0;
        if (fromstack) {
          // An error from the error stack is posted outside any fault path
          // (direct posts may come from signal handlers): the process's
          // symbol table may be built or brought up to date here, for the
          // walks that follow.
          sskgds_symtab_refresh();
          dbgexPopulateErrorKGE(ctx, &ic->ed, internal, fac, uint32_t(errnum), &flags);
        } else {
          dbgexPopulateErrorDirect(ctx, &ic->ed, internal, fac, uint32_t(errnum), &flags, argc, *ap);
        }
        dbgeExecuteForError(ctx, ic, flags, fromstack, delayed);
      },
      [&](int) { result = 0; });
  // Phase II asks the host's event level itself; a delayed end leaves it to
  // the end.
  const bool event_done = begun && (delayed || begun->state > 2);
  if (begun && !delayed) {
    dbgeEndInvoke(ctx);
  } else if (!begun && prev && !(prev->flags & DBGE_IF_DELAYED)) {
    prev->flags &= ~DBGE_IF_NOINVOKE;
  }
  if (err) {
    result = 0;
    report_failure(ctx, gp);
  }
  kgeres_where(gp, where);
  kge_pop_barrier(gp, &bar);
  g->state &= ~(DBGE_GS_PROTECTED | DBGE_GS_ERRSTK);
  if (!event_done) (void)kgsm_event_level(gp, errnum);
  return result;
}

// A post from inside a post's protected part is refused, with one warning
// line that cannot itself recurse.
bool refused_protected(dbgc *ctx) {
  auto *g = static_cast<dbgeGlob *>(ctx->gxk_glob);
  if (!(g->state & DBGE_GS_PROTECTED)) return false;
  if (!(g->state & DBGE_GS_WARNING)) {
    g->state |= DBGE_GS_WARNING;
    dbgeWriteLine(ctx, "Warning! GXK is invoked in protected mode. GXK call is aborted.");
    g->state &= ~DBGE_GS_WARNING;
  }
  return true;
}

}  // namespace

extern "C" {

dbgeGlob *dbgeGetGlob(dbgc *ctx) { return ctx ? static_cast<dbgeGlob *>(ctx->gxk_glob) : nullptr; }

void dbgeSetSkipList(dbgc *ctx, uintptr_t skip) {
  if (dbgeGlob *g = dbgeGetGlob(ctx)) g->skip = skip;
}

void dbgeSetGlobState(dbgc *ctx, uint32_t set, uint32_t clear) {
  if (dbgeGlob *g = dbgeGetGlob(ctx)) g->state = (g->state | set) & ~clear;
}

void dbgeWriteLine(dbgc *ctx, const char *text) {
  kgsmp *gp = gp_of(ctx);
  if (ctx->printf_out) {
    ctx->printf_out(gp, "%s\n", text);
  } else if (gp && gp->kgsfpt_ && gp->kgsfpt_->trace_printf) {
    gp->kgsfpt_->trace_printf(gp, "%s\n", text);
  }
}

int dbgePostErrorKGE(kgsmp *gp, kgefa *fac, int32_t errnum) {
  dbgc *ctx = gp ? gp->dbgc_ : nullptr;
  if (!ctx) return 1;
  if (!set_up(ctx)) {
    (void)kgsm_event_level(gp, errnum);
    return 1;
  }
  dbgeEndSpltInvokOnRec(ctx);
  kgsmp *saved = ctx->gxk_post_gp;
  ctx->gxk_post_gp = gp;
  if (refused_protected(ctx)) {
    ctx->gxk_post_gp = saved;
    return 0;
  }
  int result = 1;
  int32_t top = kgetop(gp);
  if (top > 0 && !kge_is_oserr(gp, 1)) {
    uint8_t internal = 0;
    const char *name = nullptr;
    if (fac) {
      internal = errnum == kgefa_internal(fac) || errnum == kgefa_fatal(fac) || errnum == kgefa_soft(fac);
      name = kgefa_name(fac);
    } else if (gp->kgsfpt_) {
      internal = errnum == gp->kgsfpt_->internal_error || errnum == gp->kgsfpt_->fatal_error;
      if (gp->kgsfpt_->internal_error) name = gp->kgsfpt_->facility;
    }
    result = run_post(ctx, gp, internal, name, errnum, 1, 0, nullptr, "dbge.c:1039");
  } else {
    (void)kgsm_event_level(gp, errnum);
  }
  ctx->gxk_post_gp = saved;
  return result;
}

int dbgePostErrorDirect(dbgc *ctx, const char *fac, int32_t errnum, uint8_t internal, uint32_t argc, ...) {
  if (!ctx || !set_up(ctx)) return 1;
  dbgeEndSpltInvokOnRec(ctx);
  if (refused_protected(ctx)) return 0;
  va_list ap;
  va_start(ap, argc);
  int r = run_post(ctx, ctx->gp, internal, fac, errnum, 0, argc, &ap, "dbge.c:1208");
  va_end(ap);
  return r;
}

dbgeInvCtx *dbgeGetPrevInvCtx(dbgc *ctx) {
  if (!set_up(ctx) || ctx->gxk_depth == 0 || ctx->gxk_depth > 2) return nullptr;
  return inv(ctx, ctx->gxk_depth - 1);
}

dbgeInvCtx *dbgeGetCurInvCtx(dbgc *ctx) {
  if (!set_up(ctx) || ctx->gxk_depth >= 2) return nullptr;
  return inv(ctx, ctx->gxk_depth);
}

void dbgeNoInvocationMode(dbgc *ctx, dbgeInvCtx *ic, int dump) {
  dbgeWriteLine(ctx, "GXK was called in a 'No Invocation Mode'");
  if (ic) ic->flags |= DBGE_IF_NOINVOKE;
  if (dump) dbgexExecuteDiagDmp(ctx);
}

void dbgeBeginInvoke(dbgc *ctx, dbgeInvCtx **out) {
  kgsmp *gp = gp_of(ctx);
  dbgeInvCtx *prev = (ctx->gxk_depth == 1 || ctx->gxk_depth == 2) ? inv(ctx, ctx->gxk_depth - 1) : nullptr;
  if (ctx->status != DBGC_ST_READY) {
    dbgeWriteLine(ctx, "The diag context is not fully initialized");
    *out = nullptr;
    dbgeNoInvocationMode(ctx, prev, 1);
    kgesec0(gp, dbgc_fac(ctx), ERR_NOTREADY);
  }
  if (ctx->gxk_depth < 2 && prev && prev->state < 2) {
    dbgeWriteLine(ctx, "GXK previous invocation failed before phase II");
    dbgeNoInvocationMode(ctx, prev, 1);
    kgesec0(gp, dbgc_fac(ctx), ERR_PREVFAIL);
  }
  if (ctx->gxk_depth >= 2) {
    dbgeWriteLine(ctx, "GXK recursive invocation exceeded max allowed");
    dbgeNoInvocationMode(ctx, prev, 0);
    kgesec0(gp, dbgc_fac(ctx), ERR_RECURSIVE);
  }
  dbgeInvCtx *ic = inv(ctx, ctx->gxk_depth);
  ctx->gxk_depth++;
  ic->state = 1;
  *out = ic;
}

void dbgeEndInvoke(dbgc *ctx) {
  if (ctx->gxk_depth == 0) {
    // Nothing is open: the depth stays at 0 so that no later post takes a
    // context past the two.
    dbgetError(ctx, "GXK global context is corrupted");
    return;
  }
  ctx->gxk_depth--;
  dbgeInvCtx *ic = inv(ctx, ctx->gxk_depth);
  dbgeClearAlive(ctx, ic);
  reset_ctx(ic);
}

void dbgeExecuteForError(dbgc *ctx, dbgeInvCtx *ic, uint32_t flags, int fromstack, int delayed) {
  if (flags & DBGEX_F_NOTHING) return;
  dbgeStartAlive(ctx, ic);
  dbgexProcessError(ctx, ic, fromstack, delayed);
}

int dbgexIsErrorHandled(dbgc *ctx, uint8_t internal, const char *fac, uint32_t errnum, uint32_t *flags) {
  if (set_up(ctx)) {
    auto *g = static_cast<dbgeGlob *>(ctx->gxk_glob);
    if (g->skip == 1) return 0;
    if (g->skip) {
      const auto *list = reinterpret_cast<const uint32_t *>(g->skip);
      for (int i = 0; i < 5 && list[i]; ++i)
        if (list[i] == errnum) return 0;
    }
  }
  if (internal) {
    *flags = 0;
    return 1;
  }
  return dbgexIsCriticalExtError(ctx, fac, errnum, flags);
}

int dbgexIsCriticalExtError(dbgc *ctx, const char *fac, uint32_t errnum, uint32_t *flags) {
  if (!fac) return 0;
  uint32_t cursor = 0;
  while (auto *row = static_cast<const ExtErrDef *>(
             dbgfcsIlcsGetNextDef(ctx, DBGF_KIND_EXTERR, DBGF_ALL_LIBS, &cursor))) {
    if (row->errnum != errnum) continue;
    const char *name = dbgexGetFacName(ctx, row->facgid);
    if (name && strcasecmp(name, fac) == 0) {
      *flags = row->flags;
      return 1;
    }
  }
  return 0;
}

void dbgeStartAlive(dbgc *ctx, dbgeInvCtx *ic) {
  dbgc_iparams *ip = ctx->iparams;
  // The host's start callback returns nothing here: having all three set
  // counts as started.
  if (ip && ip->gxk_alive_update && ip->gxk_alive_start && ip->gxk_alive_clear) {
    ip->gxk_alive_start();
    ic->flags |= DBGE_IF_ALIVE;
  }
}

void dbgeClearAlive(dbgc *ctx, dbgeInvCtx *ic) {
  dbgc_iparams *ip = ctx->iparams;
  if ((ic->flags & DBGE_IF_ALIVE) && ip && ip->gxk_alive_clear) {
    ip->gxk_alive_clear();
    ic->flags &= ~DBGE_IF_ALIVE;
  }
}

void dbgeUpdateAlive(dbgc *ctx) {
  dbgc_iparams *ip = ctx->iparams;
  if (ip && ip->gxk_alive_update) ip->gxk_alive_update();
}

// ---- The custom-dump bracket ----

int dbgeSetGXKFlag(dbgc *ctx, uint32_t flag) {
  if (dbgeInvCtx *ic = ctx ? dbgeGetCurInvCtx(ctx) : nullptr) ic->flags |= flag;
  return 0;
}

int dbgeClrGXKFlag(dbgc *ctx, uint32_t flag) {
  if (dbgeInvCtx *ic = ctx ? dbgeGetCurInvCtx(ctx) : nullptr) ic->flags &= ~flag;
  return 0;
}

int dbgeStartGXKCustomDump(dbgc *ctx) {
  dbgeInvCtx *ic = ctx ? dbgeGetPrevInvCtx(ctx) : nullptr;
  if (!ic || !(ic->flags & DBGE_IF_DUMPFILE)) return 0;
  ic->sect_cust = 0;
  trace_out(ctx, "----- Beginning of Customized Incident Dump(s) -----\n");
  ic->sect_cust = 1;
  ic->flags |= DBGE_IF_CUSTDUMP;
  dbgeUpdateAlive(ctx);
  return 1;
}

int dbgeSafeCustomDump(dbgc *ctx, uint32_t on) {
  dbgeInvCtx *ic = ctx ? dbgeGetPrevInvCtx(ctx) : nullptr;
  if (!ic || !(ic->flags & DBGE_IF_CUSTDUMP)) return 0;
  if (on)
    ic->flags |= DBGE_IF_SAFE;
  else
    ic->flags &= ~DBGE_IF_SAFE;
  dbgeUpdateAlive(ctx);
  return 1;
}

int dbgeShouldEvalTraceBlock(dbgc *ctx) {
  dbgeInvCtx *ic = ctx ? dbgeGetPrevInvCtx(ctx) : nullptr;
  if (!ic) return 1;
  return (ic->flags & (DBGE_IF_FLOODED | DBGE_IF_NOINVOKE)) ? 0 : 1;
}

int dbgeIsIncTrace(dbgc *ctx) {
  dbgeInvCtx *ic = ctx ? dbgeGetPrevInvCtx(ctx) : nullptr;
  return ic && (ic->flags & DBGE_IF_DUMPFILE) ? 1 : 0;
}

void dbgeEndGXKCustomDumpImpl(dbgc *ctx, dbgeInvCtx *ic) {
  if (!(ic->flags & DBGE_IF_DUMPFILE) || !(ic->flags & DBGE_IF_CUSTDUMP)) return;
  guarded(ctx, "dbge.c:1573", [&] {
    trace_out(ctx, "----- End of Customized Incident Dump(s) -----\n");
    ic->sect_cust = 0;
    dbgeUpdateAlive(ctx);
  });
  ic->flags &= ~DBGE_IF_CUSTDUMP;
}

int dbgeEndGXKCustomDump(dbgc *ctx) {
  if (dbgeInvCtx *ic = ctx ? dbgeGetPrevInvCtx(ctx) : nullptr) dbgeEndGXKCustomDumpImpl(ctx, ic);
  return 0;
}

void dbgeEndGXKInvocationImpl(dbgc *ctx, dbgeInvCtx *ic) {
  if (ic->flags & DBGE_IF_NOINVOKE) {
    // Left open, the staged incident would stay in flight and take every
    // later trace line of the thread: end it without phase II.
    ic->flags &= ~DBGE_IF_NOINVOKE;
    guarded(ctx, "dbge.c:1382", [&] { dbgexEndIncident(ctx, ic); });
  } else {
    guarded(ctx, "dbge.c:1382", [&] { dbgexExplicitEndInc(ctx, ic); });
  }
  kgsmp *gp = gp_of(ctx);
  kgebar bar;
  kge_push_barrier(gp, &bar);
  dbgeEndInvoke(ctx);
  kgeres_where(gp, "dbge.c:1392");
  kge_pop_barrier(gp, &bar);
}

int dbgeEndGXKInvocation(dbgc *ctx) {
  dbgeInvCtx *ic = ctx ? dbgeGetPrevInvCtx(ctx) : nullptr;
  if (!ic || !(ic->flags & DBGE_IF_DELAYED)) return 0;
  dbgeEndGXKInvocationImpl(ctx, ic);
  return 0;
}

void dbgeEndSpltInvokOnRec(dbgc *ctx) {
  dbgeInvCtx *ic = ctx ? dbgeGetPrevInvCtx(ctx) : nullptr;
  if (!ic) return;
  uint32_t f = ic->flags;
  if (!(f & DBGE_IF_CUSTDUMP) || !(f & DBGE_IF_DELAYED) || (f & DBGE_IF_SAFE) || (f & DBGE_IF_SPLITEND)) return;
  kgsmp *gp = gp_of(ctx);
  if (gp->kgepga_.flags_kgepg & 1) return;
  ic->flags |= DBGE_IF_SPLITEND;
  dbgeWriteLine(ctx, "GXK: Ending a split invocation on error recording!");
  dbgeEndGXKCustomDumpImpl(ctx, ic);
  dbgeEndGXKInvocationImpl(ctx, ic);
  ic->flags &= ~DBGE_IF_SPLITEND;
}

void dbgeInitProcessCtx(dbgc *ctx) {
  kgsmp *gp = ctx->gp;
  static const char *const names[2] = {"dbgeInitProcessCtx:InvCtx0", "dbgeInitProcessCtx:InvCtx1"};
  static const char *const hnames[2] = {"dbgeInitProcessCtx:IncHand0", "dbgeInitProcessCtx:IncHand1"};
  for (uint32_t i = 0; i < 2; ++i) {
    auto *ic = static_cast<dbgeInvCtx *>(kghalf(gp, ctx->heap, sizeof(dbgeInvCtx), 1, 0, names[i]));
    ctx->gxk_pctx[i] = ic;
    ic->ih = static_cast<dbgriichd *>(kghalf(gp, ctx->heap, sizeof(dbgriichd), 1, 0, hnames[i]));
    if (!dbgrimimdaa_alloc(ctx, &ic->imda, DBGE_MAX_IMDA)) kgerse(gp);
  }
  ctx->gxk_depth = 0;
  ctx->flags |= DBGC_FLG_GXKPCTX;
}

void dbgeInitGlobalCtx(dbgc *ctx, kghds *heap, dbgeGlob **out) {
  auto *g = static_cast<dbgeGlob *>(kghalf(ctx->gp, heap, sizeof(dbgeGlob), 1, 0, "dbgeInitGlobalCtx:gxkGlobCtx"));
  g->heap = heap;
  g->idcache = nullptr;
  g->priv = 0;
  g->skip = 0;
  *out = g;
}

void dbgeInitProcessCtxNfy(dbgc *ctx) {
  ctx->gxk_incctx = nullptr;
  dbgeGlob *g = nullptr;
  dbgeInitGlobalCtx(ctx, ctx->heap, &g);
  ctx->gxk_glob = g;
  dbgeInitProcessCtx(ctx);
}

void dbgeDiagNfy(uint32_t kind, dbgc *ctx) {
  if (!ctx) return;
  if (kind == 2) {
    dbgeInitProcessCtxNfy(ctx);
  } else if (kind == 3) {
    dbgeFreeProcessCtx(ctx);
    if (ctx->gxk_glob) {
      auto *g = static_cast<dbgeGlob *>(ctx->gxk_glob);
      dbgeFreeGlobalCtx(ctx, ctx->heap, &g);
      ctx->gxk_glob = nullptr;
    }
  }
}

}  // extern "C"
