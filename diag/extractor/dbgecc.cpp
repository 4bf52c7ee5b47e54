// The frame context's creation and release with the context, its dump into
// the current trace and the debug actions that read marks and locations.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/extractor/dbgec.h"
#include "diag/extractor/dbgemd.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"

namespace {

constexpr const char kSep[] = "---------------------------------------------------------------------------\n";
static_assert(sizeof kSep == 77, "75 dashes and a newline");
constexpr size_t kDumpLen = 120;

void fc_init(dbgc *ctx) {
  if (ctx->iparams && (ctx->iparams->options & DBGEC_OPT_OFF)) return;
  if (!ctx->heap || ctx->gxk_fctx) return;
  auto *fc = static_cast<dbgecFC *>(kghalf(ctx->gp, ctx->heap, sizeof(dbgecFC), 1, 0, "dbgeccFCInit:fcctx"));
  dbgtbAttr attr{1, DBGEC_COMP, "GXK Frame Context", DBGTB_ATTR_NOWRAP};
  dbgtbBucketCreateHeapBacked(ctx, &attr, &fc->bucket, ctx->heap, ctx->gp, DBGEC_BUF_FIRST, DBGEC_BUF_GROW,
                              DBGEC_BUF_MAX, "dbgeccFCInit:FCbucket", 0);
  ctx->gxk_fctx = fc;
  ctx->flags |= DBGC_FLG_FCFC;
  dbgecReset(ctx);
}

void fc_free(dbgc *ctx) {
  if (!(ctx->flags & DBGC_FLG_FCFC)) return;
  ctx->flags &= ~uint32_t(DBGC_FLG_FCFC);
  if (auto *fc = static_cast<dbgecFC *>(ctx->gxk_fctx)) {
    if (fc->bucket) dbgtbBucketDestroy(ctx, &fc->bucket);
    kghfrf(ctx->gp, ctx->heap, fc, "dbgeccFCInit:fcctx");
    ctx->gxk_fctx = nullptr;
  }
  if (auto *tc = static_cast<dbgecTagCtx *>(ctx->gxk_tagvec)) {
    for (auto &e : tc->lib) dbgeccTbvFree(ctx, &e);
    kghfrf(ctx->gp, ctx->heap, tc, "tagctx:dbgeccTagInit");
    ctx->gxk_tagvec = nullptr;
  }
}

// Memory around an address through the host's print slot; an address that
// cannot be read is named instead of touched.
void safe_memdump(dbgc *ctx, const void *addr) {
  kgsmp *gp = ctx->gp;
  if (slrac(addr, kDumpLen) != 0) {
    dbgc_trcprintf(ctx, "Memory at 0x%lX (%u bytes) is not readable\n", (unsigned long)(uintptr_t)addr,
                   unsigned(kDumpLen));
    return;
  }
  kghmemdmp(gp, gp->kgsfpt_->trace_printf, addr, kDumpLen);
}

bool can_print(dbgc *ctx) { return ctx && ctx->gp && ctx->gp->kgsfpt_ && ctx->gp->kgsfpt_->trace_printf; }

void dump_record(dbgc *ctx, dbgecFC *fc, const dbgecRec *r, uint32_t n) {
  dbgecRec rec;
  std::memcpy(&rec, r, sizeof rec);
  const char *name = dbgaGetName(ctx, rec.attr);
  if (!name) name = "";
  dbgc_trcprintf(ctx, "[%04u] (location=%s):\n", n, rec.loc ? rec.loc : "");
  switch (rec.kind) {
    case DBGEC_KIND_NUM: dbgc_trcprintf(ctx, "%s=%lld\n", name, (long long)rec.v.num); break;
    case DBGEC_KIND_PTR: dbgc_trcprintf(ctx, "%s=%p\n", name, rec.v.ptr); break;
    case DBGEC_KIND_PTRLEN: dbgc_trcprintf(ctx, "%s=%p (%d)\n", name, rec.v.pl.ptr, int(rec.v.pl.len)); break;
    default:
      if (!fc->status) fc->status = DBGEC_ST_BADTYPE;
      if (ctx->iparams && (ctx->iparams->options & DBGEC_OPT_QA) && !ctx->sig_disabled &&
          !(ctx->flags & DBGC_FLG_PRIVENV) && !(ctx->gp->kgepga_.flags_kgepg & 1))
        kgesin(ctx->gp, dbgc_fac(ctx), "dbgecDumpFCAction:badType", 1, KGE_NUM(rec.kind));
      break;
  }
  dbgaDumpCbf cb = nullptr;
  if (dbgaGetDmpcb(ctx, rec.attr, &cb) && cb) {
    dbgc_trcprintf(ctx, "USER_DUMP_START\n");
    kgsmp *gp = ctx->gp;
    dbgaDmpParams params{ctx, 0, 0, 0, DBGT_CTL_DISK, nullptr, gp};
    dbgaDmpCtx dc;
    dbgaDmpCtxInit(0, &params, &dc);
    // The value as stored: a kind-3 callback finds the length after the pointer.
    const void *val = &r->v;
    int32_t mark = kgetop(gp);
    int err = kge_protect(
        gp, [&] { cb(ctx, &dc, rec.attr, val); },
        [&](int) {
          char text[1024];
          text[0] = 0;
          kgebem(gp, 1, text, sizeof text);
          dbgc_trcprintf(ctx, "User dump failed:\n%s", text);
        });
    if (err) kge::drop_to(gp, mark);
    dbgc_trcprintf(ctx, "\nUSER_DUMP_ENDS\n");
  }
  dbgc_trcprintf(ctx, "%s", kSep);
}

}  // namespace

extern "C" {

void dbgeccInitNfy(uint32_t kind, dbgc *ctx) {
  if (!ctx) return;
  if (kind == 2)
    fc_init(ctx);
  else if (kind == 3)
    fc_free(ctx);
}

int dbgecDumpFC(dbgc *ctx) {
  dbgecFC *fc = dbgecGetFC(ctx);
  if (!fc) return 1;
  dbgc_trcprintf(ctx, "----- START Frame Context DUMP -----\n");
  dbgc_trcprintf(ctx, "Status: %X\n", fc->status);
  dbgc_trcprintf(ctx, "%s", kSep);
  if (fc->guard) {
    dbgc_trcprintf(ctx, "Recursive dumping from incident %lld (aborted)\n", (long long)fc->guard);
    fc->guard = 0;
  } else {
    uint64_t iid = dbgemdGetIncId(ctx);
    fc->guard = iid ? iid : ~uint64_t(0);
    dbgtbIter it;
    dbgtbBucketIterInit(ctx, &it, fc->bucket, 1);
    dbgtrRecPos p;
    uint32_t n = 0;
    while (dbgtbBucketIterNextGet(ctx, &it, &p)) {
      if (!p.rec_dbgtrRecPos) kgesin(ctx->gp, dbgc_fac(ctx), "dbgecDumpFC:nullRec", 0);
      if (dbgtrRecType(p.rec_dbgtrRecPos) != DBGTR_TYPE_FCTX) continue;
      auto *r = reinterpret_cast<const dbgecRec *>(reinterpret_cast<uint8_t *>(p.rec_dbgtrRecPos) + sizeof(dbgtrRec));
      dump_record(ctx, fc, r, ++n);
    }
    if (!n) {
      dbgc_trcprintf(ctx, "<Empty>\n");
      dbgc_trcprintf(ctx, "%s", kSep);
    }
    fc->guard = 0;
  }
  dbgc_trcprintf(ctx, "----- END Frame Context DUMP -----\n");
  return 1;
}

uint32_t dbgecDumpFCAction(dbgc *ctx, dbgdArgBlock *) {
  if (dbgecIsOn(ctx)) dbgecDumpFC(ctx);
  return 1;
}

uint32_t dbgecDumpMarks(dbgc *ctx, dbgdArgBlock *) {
  dbgecFC *fc = dbgecGetFC(ctx);
  if (!fc || !fc->nmarks || !can_print(ctx)) return 1;
  uint32_t count = fc->nmarks;
  for (uint32_t i = 0; i < count; ++i) {
    const char *loc = fc->marks[i].loc;
    dbgc_trcprintf(ctx, "[%u] Mark: %lX, Inc: %d\n", i, (unsigned long)(uintptr_t)loc, int(fc->marks[i].inc));
    if (loc) safe_memdump(ctx, loc);
  }
  return 1;
}

uint32_t dbgecDumpPopLocAct(dbgc *ctx, dbgdArgBlock *args) {
  if (!args || !can_print(ctx)) return 1;
  uint32_t count = args->count_dbgdArgBlock < DBGD_MAXARGS ? args->count_dbgdArgBlock : uint32_t(DBGD_MAXARGS);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t len = args->len_dbgdArgBlock[i];
    auto *text = static_cast<const char *>(args->val_dbgdArgBlock[i]);
    if (!text || !len) continue;
    char buf[20];
    uint32_t n = len < sizeof buf - 1 ? len : uint32_t(sizeof buf - 1);
    std::memcpy(buf, text, n);
    buf[n] = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(buf, &end, 0);
    if (end == buf || *end) continue;
    const void *addr = reinterpret_cast<const void *>(uintptr_t(v));
    dbgc_trcprintf(ctx, "Location argument %u: %lX\n", i, (unsigned long)(uintptr_t)addr);
    if (addr) safe_memdump(ctx, addr);
  }
  return 1;
}

void dbgecRecCCDumpCb(dbgc *, dbgtrRecPos *, void *) {}

}  // extern "C"
