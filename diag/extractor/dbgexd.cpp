// The extractor's own diagnostic dumps: the dump written when its machinery
// fails while an error is handled (in protected mode, so that what the dump
// raises is not handled again) and the dumpDiagCtx and kgsfdmp actions.
#include "diag/extractor/dbgexd.h"

#include <cinttypes>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/extractor/dbgemd.h"
#include "diag/repository/alert/dbgrlapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"

namespace {

#define P(...) dbgc_trcprintf(ctx, __VA_ARGS__)

const char *yes(bool b) { return b ? "YES" : "NO"; }

// The lines of one of our dumps, joined into few trace writes; ended
// before another layer's dump writes.
struct Joined {
  dbgc_textjoin j;
  explicit Joined(dbgc *ctx) { dbgc_join_text_begin(ctx, &j); }
  ~Joined() { dbgc_join_text_end(&j); }
  Joined(const Joined &) = delete;
  Joined &operator=(const Joined &) = delete;
};

void memdump(dbgc *ctx, const void *addr, size_t len) {
  kgsmp *gp = ctx->gp;
  if (gp && gp->kgsfpt_ && gp->kgsfpt_->trace_printf) kghmemdmp(gp, gp->kgsfpt_->trace_printf, addr, len);
}

// The service table's dump entry with the posting context, else the
// kernel context.
void kernel_dump(dbgc *ctx, int32_t level) {
  kgsmp *gp = ctx->gxk_post_gp ? ctx->gxk_post_gp : ctx->gp;
  if (gp && gp->kgsfpt_ && gp->kgsfpt_->dump) gp->kgsfpt_->dump(gp, level);
}

const char *impact_name(dbgc *ctx, uint32_t gid) {
  auto *d = gid ? static_cast<const ImptDef *>(dbgfcsIlcsGetDef(ctx, gid)) : nullptr;
  return d && d->name ? d->name : "";
}

}  // namespace

extern "C" {

void dbgexDmpDiagCtx(dbgc *ctx) {
  P("----- General DiagCtx Dump -----\n");
  P("Serial#: %u\n", ctx->serial);
  P("Status: %u\n", unsigned(ctx->status));
  P("Flags: 0x%X\n", ctx->flags);
  P("Usage type: %u\n", unsigned(ctx->utype));
  if (dbgc_fsga *f = ctx->fsga) {
    P("Diag Fixed SGA information:\n");
    P("  Status: %u\n", unsigned(f->status));
    P("  Flags: 0x%X\n", unsigned(f->flags));
    P("  Incident Flag: %s\n", f->incflag ? "SET" : "UNSET");
    P("  Heap: %p\n", static_cast<void *>(f->heap));
    P("Flood Control information:\n");
    P("  Initialized: %s\n", yes(f->fc_initialised));
    P("  Enabled: %s\n", yes(f->fc_enabled));
  } else {
    P("Diag Fixed SGA is undefined:\n");
  }
  if (dbgc_iparams *ip = ctx->iparams) {
    P("Diag init parameters:\n");
    P("  Flags: 0x%X\n", ip->flags);
    P("  Base Flag: 0x%X\n", ip->baseflag);
    P("  Options: 0x%X\n", ip->options);
    P("  HVD option: %u\n", unsigned(ip->hvd_mode));
    P("  HVD Base: '%s'\n", ip->hvd_base);
    P("  Product Type: %lu\n", static_cast<unsigned long>(ip->prod_type));
    P("  Product ID: '%s'\n", ip->prod_id);
    P("  Instance ID: '%s'\n", ip->inst_id);
    P("  Flood Control Gate: %p\n", reinterpret_cast<void *>(ip->fc_gate));
    P("  Flood Control Ctx size: %d\n", int(ip->fc_ctxsz));
    P("  HVD default lib ID: %lu\n", static_cast<unsigned long>(ip->def_libgrp));
    P("  ZRV in mem trace enabled: %s\n", ip->inmem_trace ? "TRUE" : "FALSE");
    P("  ZRV default bucket size: %u\n", unsigned(ip->bucket_size));
    P("  ZRV default bucket: %p\n", ip->def_bucket);
    P("  Incident ID cache cbf: %p\n", reinterpret_cast<void *>(ip->incid_cache_cb));
    P("  Incident ID cache pop init: %s\n", ip->incid_cache_popinit ? "TRUE" : "FALSE");
    P("  ZRV default trace file attr:\n");
    P("    Flags: 0x%X\n", ip->trcattr.flags);
    P("    Prefix: '%s'\n", ip->trcattr.prefix);
    P("    PIDStr: '%s'\n", ip->trcattr.pidtext);
    P("    Suffix: '%s'\n", ip->trcattr.suffix);
    P("    Notify cbk: %p\n", reinterpret_cast<void *>(ip->trcattr.notify));
    P("    Size limits: %lu\n", static_cast<unsigned long>(ip->trcattr.size_limit));
    P("    Size cbk: %p\n", reinterpret_cast<void *>(ip->trcattr.size_cb));
    P("  GXK alive update cbk: %p\n", reinterpret_cast<void *>(ip->gxk_alive_update));
    P("  GXK alive start cbk: %p\n", reinterpret_cast<void *>(ip->gxk_alive_start));
    P("  GXK alive clear cbk: %p\n", reinterpret_cast<void *>(ip->gxk_alive_clear));
  } else {
    P("Diag init parameters are null:\n");
  }
  P("----- END General DiagCtx Dump -----\n");
}

void dbgexDmpIncCtx(dbgc *ctx, const dbgemd_incctx *icx) {
  if (!icx) {
    P("No Incident Context\n");
    return;
  }
  P("----- Incident Context Dump -----\n");
  P("Address: %p\n", static_cast<const void *>(icx));
  P("Incident ID: %u\n", unsigned(icx->iid));
  P("Problem Key: %s\n", icx->pkey);
  char err[240];
  err[0] = 0;
  if (icx->desc) dbgexDumpErrDesc(icx->desc, icx->desc->argc, err, sizeof err, '-');
  P("Error: %s\n", err);
  for (uint16_t i = 0; i < icx->nframes && i < DBGEMD_FRAMES; ++i) {
    const char *comp = "";
    if (auto *cd = icx->comps[i] ? static_cast<const CompDef *>(dbgfcsIlcsGetDef(ctx, icx->comps[i])) : nullptr)
      if (cd->name) comp = cd->name;
    P("[%02d]: %.*s [%s]%s", int(i), int(DBGEMD_FNAME), icx->funcs[i], comp,
      i == icx->sigidx ? "<-- Signaling\n" : "\n");
  }
  for (uint16_t i = 0; i < icx->nmd && i < DBGEMD_MAX_MD; ++i) {
    const dbgemdMDVal &m = icx->md[i];
    P("MD [%02d]: '%.*s'='%.*s' (0x%X)\n", int(i), int(m.keylen), m.key, int(m.vallen), m.val, m.flags);
  }
  for (int i = 0; i < 4; ++i) P("Impact %d: %s\n", i, impact_name(ctx, icx->impacts[i]));
  P("Derived Impact: %s\n", impact_name(ctx, icx->impacts[4]));
  P("----- END Incident Context Dump -----\n");
}

void dbgexDmpInvCtx(dbgc *ctx, const dbgeInvCtx *ic) {
  if (!ic) {
    P("Invocation context is NULL\n");
    return;
  }
  P("----- Invocation Context Dump -----\n");
  P("Address: %p\n", static_cast<const void *>(ic));
  P("Phase: %u\n", unsigned(ic->state));
  P("flags: 0x%X\n", ic->flags);
  P("Incident ID: %llu\n", static_cast<unsigned long long>(ic->iid));
  char desc[DBGEX_TEXT];
  desc[0] = 0;
  if (ic->desc) dbgexDumpErrDesc(ic->desc, ic->desc->argc, desc, sizeof desc, '-');
  P("Error Descriptor: %s\n", desc);
  P("Problem Key # of args: %u\n", ic->pk_argc);
  P("Number of actions: %u\n", ic->nact);
  if (ic->state != 0) {
    if (ic->incctx)
      dbgexDmpIncCtx(ctx, ic->incctx);
    else
      P("Incident context is not defined for the invocation context\n");
  }
  P("----- END Invocation Context Dump -----\n");
}

void dbgexDmpGXKDiagInfo(dbgc *ctx) {
  dbgeGlob *g = dbgeGetGlob(ctx);
  P("----- GXK Diagnostic Information Dump -----\n");
  P("Depth: %u\n", ctx->gxk_depth);
  P("GXK flags: 0x%X\n", g ? g->state : 0u);
  P("Heap: %p\n", g ? static_cast<void *>(g->heap) : nullptr);
  P("Incident Context pointer in diag: %p\n", ctx->gxk_incctx);
  P("Incident ID Cache: %p %s\n", g ? g->idcache : nullptr, g && g->priv ? "(PGA)" : "");
  for (uint32_t i = 0; i < 2; ++i) {
    P("Invocation Context #: %u\n", i);
    dbgexDmpInvCtx(ctx, static_cast<const dbgeInvCtx *>(ctx->gxk_pctx[i]));
  }
  P("----- END GXK Diagnostic Information Dump -----\n");
}

void dbgexDmpThreadLocalRoot(dbgc *ctx) {
  dbgc_tlsmem *r = ctx->root;
  if (!r) return;
  P("----- Diag Thread Local Root Dump -----\n");
  P("Sequence#: %u\n", r->serial);
  P("Flags: 0x%X\n", unsigned(r->flags));
  P("Diag Pointers by type:\n");
  for (int i = 0; i < DBGC_UTYPE_COUNT; ++i) P("  [%d]: %p\n", i, static_cast<void *>(r->ctx[i]));
  P("Library References:\n");
  for (int i = 0; i < DBGC_LIB_COUNT; ++i) {
    const dbgc_lref &l = r->lref[i];
    P("  [%02d]: ID=%lld (%p):\n", i, static_cast<long long>(l.libid), static_cast<const void *>(&l));
    P("        Precedence: %d\n", int(l.prec));
    P("        Reference Count: %d\n", int(l.active));
    P("        Usage type: %d\n", int(l.utype));
    P("        Usage flags: 0x%X\n", unsigned(l.flags));
  }
  P("----- Diag Thread Local Root Memory -----\n");
  memdump(ctx, r, sizeof *r);
  P("----- END Diag Thread Local Root Dump -----\n");
}

void dbgexExecuteDiagDmp(dbgc *ctx) {
  dbgeGlob *g = dbgeGetGlob(ctx);
  if (!g || (g->state & DBGE_GS_PROTECTED)) return;
  g->state |= DBGE_GS_PROTECTED;
  P("----- Start Diag Diagnostic Dump -----\n");
  P("Diag diagnostic dump is performed due to an error in the diagfw code during error handling.\n"
    "GXK is switched to protected mode during the diagnostic dump to prevent recursive errors in the error "
    "hadnling code.\n");
  P("Dump error and call stack for the diagnostic dump:\n");
  if (ctx->status != DBGC_ST_READY) P("Warning: Diag context influx\n");
  kernel_dump(ctx, (g->state & DBGE_GS_ERRSTK) ? 1001 : 1);
  dbgexDmpDiagCtx(ctx);
  dbgexDmpGXKDiagInfo(ctx);
  P("----- END Diag Diagnostic DUMP -----\n\n");
  g->state &= ~DBGE_GS_PROTECTED;
}

uint32_t dbgexActDiagCtxDmp(dbgc *ctx, dbgdArgBlock *) {
  if (!ctx) return 0;
  {
    Joined joined(ctx);
    P("------- Diag Context Dump -------\n");
    dbgexDmpDiagCtx(ctx);
    dbgexDmpGXKDiagInfo(ctx);
  }
  dbgtcDmpZRVDiagInfo(ctx);
  dbgdDmpEventsDiagInfo(ctx);
  dbgrDmpHVDDiagInfo(ctx);
  dbgrlDmpADLDiagInfo(ctx);
  Joined joined(ctx);
  P("----- Diag Context Memory -----\n");
  memdump(ctx, ctx, sizeof *ctx);
  if (ctx->iparams) {
    P("----- Diag Context Init Params Memory -----\n");
    memdump(ctx, ctx->iparams, sizeof *ctx->iparams);
  }
  dbgexDmpThreadLocalRoot(ctx);
  if (ctx->fsga) {
    P("----- Diag Context Flood Control Memory -----\n");
    memdump(ctx, ctx->fsga->fcblock, sizeof ctx->fsga->fcblock);
  }
  P("------- END Diag Context Dump -------\n");
  return 1;
}

uint32_t dbgexActKgsfdmp(dbgc *ctx, dbgdArgBlock *args) {
  if (!ctx) return 0;
  uint32_t level = 3;
  if (args && args->count_dbgdArgBlock >= 1 && args->val_dbgdArgBlock[0] && args->len_dbgdArgBlock[0] >= 4)
    std::memcpy(&level, args->val_dbgdArgBlock[0], 4);
  kernel_dump(ctx, int32_t(level));
  return 1;
}

#undef P

}  // extern "C"
