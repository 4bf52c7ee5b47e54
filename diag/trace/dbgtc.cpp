// The trace context of a diagnostic context: its lifecycle through the
// context's notifications, the record sequence counters and the tracing
// service's diagnostic dump.
#include <cstring>

#include "diag/core/dbgc_up.h"
#include "diag/trace/dbga.h"
#include "diag/trace/dbgt.h"
#include "diag/trace/dbgtint.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"

extern "C" {

// Creates and frees a context's trace context as notifications arrive, and chooses the counter
// that numbers its records. dbgtcNotify allocates on kind 1 and then runs the set-up steps; kinds
// 2 and 4 go straight to dbgtNotify, and kind 3 tears down. seq_ptr_dbgtc starts at dbgt_proc_seq
// and moves to the counter in ctx->fsga on kind 2, unless DBGC_FLG_PRIVENV is set. The dbgtf
// functions at the end forward through dbgt_disk_seam and do nothing, or return 0, while their
// slot is null.
void dbgtNotify(dbgc *ctx, uint32_t kind) {
  dbgtc *t = dbgt_tctx(ctx);
  switch (kind) {
    case 1:
      if (!t) return;
      t->gid_dbgtc = 1;
      t->pagesz_dbgtc = skgmmpsz();
      t->seq_ptr_dbgtc = &dbgt_proc_seq;
      break;
    case 4:
      if (ctx->fsga) __atomic_store_n(&ctx->fsga->trcseq, 0x80000000u, __ATOMIC_RELAXED);
      break;
    case 2:
      if (t && ctx->fsga && !(ctx->flags & DBGC_FLG_PRIVENV)) t->seq_ptr_dbgtc = &ctx->fsga->trcseq;
      break;
    default:
      break;
  }
}

void dbgtcNotify(dbgc *ctx, uint32_t kind) {
  if (!ctx) return;
  switch (kind) {
    case 1: {
      // A repeated kind 1 keeps the existing trace context and skips the set-up steps.
      if (ctx->trcctx) return;
      // The trace context, zero-filled.
      dbgtc *t = static_cast<dbgtc *>(kghalf(ctx->gp, ctx->heap, sizeof(dbgtc), 1, 0, "tctx:dbgtcNotify"));
      // Attached before the steps below run, as dbgtNotify reaches it through dbgt_tctx.
      ctx->trcctx = t;
      dbgtbNotify(ctx, 1);
      if (dbgt_disk_seam.notify) dbgt_disk_seam.notify(ctx, 1);
      dbgtNotify(ctx, 1);
      ctx->inmem_trace = ctx->iparams ? ctx->iparams->inmem_trace : 1;
      break;
    }
    case 2:
    case 4:
      dbgtNotify(ctx, kind);
      break;
    case 3: {
      dbgtc *t = dbgt_tctx(ctx);
      ctx->inmem_trace = 0;
      if (!t) return;
      // Both steps run while the trace context is still attached: dbgtfNotify, for one, frees
      // objects that hang from it.
      if (dbgt_disk_seam.notify) dbgt_disk_seam.notify(ctx, 3);
      dbgtbNotify(ctx, 3);
      kghfrf(ctx->gp, ctx->heap, t, "tctx:dbgtcNotify");
      ctx->trcctx = nullptr;
      break;
    }
    default:
      break;
  }
}

void dbgtcDmpZRVDiagInfo(dbgc *ctx) {
  dbgtc *t = dbgt_tctx(ctx);
  uint64_t ctl = dbgtPointCtl(ctx, DBGT_COMP_ZRV, 255, 0x2004, 0);
  uint32_t lo = uint32_t(ctl), hi = uint32_t(ctl >> 32);
  dbgtGrp h;
  std::memset(&h, 0, sizeof h);
  if (ctl)
    dbgtGrpB_int(&h, DBGT_GRP_DUMP, ctx, DBGT_COMP_ZRV, 0, lo, hi, "dbgtcDmpZRVDiagInfo", nullptr,
                 DBGT_GTEXT("zrv_diag_dump", "----- ZRV Diagnostic Information Dump (addr=%p) -----\n"), 1,
                 DBGA_PTR, static_cast<void *>(t));
  if (t && ctl) {
    dbgtTrc_int(ctx, DBGT_COMP_ZRV, 0, lo, hi, "dbgtcDmpZRVDiagInfo", nullptr,
                DBGT_TEXT("flags_dbgtc=0x%x seq_ptr_dbgtc=%p\ndef_bucket_dbgtc=%p gid_dbgtc=%u\n"), 4, DBGA_UB4,
                t->flags_dbgtc, DBGA_PTR, static_cast<void *>(t->seq_ptr_dbgtc), DBGA_PTR,
                static_cast<void *>(t->def_bucket_dbgtc), DBGA_UB4, t->gid_dbgtc);
    if (dbgt_disk_seam.diag_dump) dbgt_disk_seam.diag_dump(ctx);
  }
  // h was zeroed, so its id stays 0 and no END line is written when no group was begun.
  if (h.id_dbgtGrp)
    dbgtGrpE_int(&h, "dbgtcDmpZRVDiagInfo", DBGT_TEXT("----- END ZRV Diagnostic Information Dump -----\n"), 0);
}

int dbgtfHvdInitNotify(dbgc *ctx) { return dbgt_disk_seam.hvd_init ? dbgt_disk_seam.hvd_init(ctx) : 0; }

int dbgtfFlush(dbgc *ctx) { return dbgt_disk_seam.flush ? dbgt_disk_seam.flush(ctx) : 0; }

void dbgtfPutStr(dbgc *ctx, const char *text, size_t len) {
  if (dbgt_disk_seam.put) dbgt_disk_seam.put(ctx, text, len);
}

}  // extern "C"
