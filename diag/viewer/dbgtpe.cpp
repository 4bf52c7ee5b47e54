// Path expressions: parsed by the command language in path mode into a
// sub-heap that is freed whole when the scan that owns it ends.
#include "diag/viewer/dbgtpe.h"

#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/viewer/dbgvf_up.h"
#include "kernel/kgapi.h"

namespace {

constexpr int kErrArg = 48419;
constexpr int kErrRecord2 = 48443;
constexpr uint32_t kBuckets[4] = {32, 128, 256, 512};
constexpr uint32_t kClasses[4] = {KGHAL_FREEABLE, KGHAL_FREEABLE, KGHAL_FREEABLE, KGHAL_FREEABLE};

using dbgcfr::framed_rc;

void freeHeap(dbgc *ctx, kghds *h) {
  kghfrh(ctx->gp, h);
  kghfrf(ctx->gp, ctx->heap, h, "dbgtpeCleanup");
}

// A record node can only stand for the record itself, so it must be the
// last node of its list; elsewhere it could never match.
bool recordNotLast(const dbgtpe_expr *e) {
  if (!e) return false;
  for (const dbgtpe_node *n = dbgvp_path_first(e); n; n = dbgvp_path_next(e, n)) {
    uint32_t t = n->kind_dbgvpnode == DBGVP_PN_NORMAL ? n->type_dbgvpnode : 0;
    if ((t == DBGVP_PT_RECORD || t == DBGVP_PT_RECORDEND) && dbgvp_path_next(e, n)) return true;
  }
  return false;
}

// The interpreter's output, when it has filled the viewer's table.
#define say(...) (dbgvf_ci.output ? dbgvf_ci.output(__VA_ARGS__) : 0)

void dumpList(dbgc *ctx, const dbgtpe_expr *e) {
  for (const dbgtpe_node *n = dbgvp_path_first(e); n; n = dbgvp_path_next(e, n)) {
    if (n->pred_dbgvpnode) say(ctx, "Predicate string %s\n", n->pred_dbgvpnode);
    if (n->kind_dbgvpnode == DBGVP_PN_ABBREV) {
      say(ctx, "Abreviate type\n");
    } else if (n->kind_dbgvpnode == DBGVP_PN_ALL) {
      say(ctx, "All level type\n");
    } else {
      switch (n->type_dbgvpnode) {
        case DBGVP_PT_RECORD: say(ctx, "Record\n"); break;
        case DBGVP_PT_FREEFORM: say(ctx, "Freeform\n"); break;
        case DBGVP_PT_SECTION: say(ctx, "Section\n"); break;
        case DBGVP_PT_DUMP: say(ctx, "Dump\n"); break;
        case DBGVP_PT_BDUMP: say(ctx, "BDump\n"); break;
        case DBGVP_PT_NONE: say(ctx, "Zrv\n"); break;
        case DBGVP_PT_RECORDEND: say(ctx, "Record with end type\n"); break;
        default: break;
      }
    }
  }
}

}  // namespace

extern "C" {

int dbgtpeParse(dbgc *ctx, const char *text, dbgtpe_expr **expr, kghds **heap) {
  return framed_rc(ctx, [&] {
    kgsmp *gp = ctx->gp;
    if (!text) kgesec1(gp, dbgc_fac(ctx), kErrArg, KGE_NUM(2));
    if (!expr) kgesec1(gp, dbgc_fac(ctx), kErrArg, KGE_NUM(3));
    auto *h = static_cast<kghds *>(kghalf(gp, ctx->heap, KGH_DS_SIZE(4), 1, 0, "dbgtpeParse:subheap"));
    kghini(gp, h, 4096, ctx->heap, KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 4, kBuckets, kClasses, 0,
           "dbgtpeParse: expr heap");
    if (heap) *heap = h;
    *expr = nullptr;
    dbgvpctx pc;
    std::memset(&pc, 0, sizeof pc);
    dbgtpe_expr *e = nullptr;
    int ok = 0;
    kge_protect(
        gp,
        [&] {
          dbgvpi_init(ctx, &pc, h);
          ok = dbgvpp_parse(ctx, &pc, text, nullptr, 3, 0);
          e = pc.path_dbgvpctx;
          dbgvpc_cleanup(ctx, &pc);
        },
        [&](int) {
          if (pc.pheap_dbgvpctx) dbgvpc_cleanup(ctx, &pc);
          freeHeap(ctx, h);
          if (heap) *heap = nullptr;
          kgerse(gp);
        });
    if (!ok) {
      freeHeap(ctx, h);
      if (heap) *heap = nullptr;
      kgerse(gp);
    }
    if (recordNotLast(e) || (e && recordNotLast(e->sub_dbgvppathhd))) {
      freeHeap(ctx, h);
      if (heap) *heap = nullptr;
      kgesec0(gp, dbgc_fac(ctx), kErrRecord2);
    }
    *expr = e;
    return 1;
  });
}

int dbgtpeDump(dbgc *ctx, const dbgtpe_expr *expr) {
  return framed_rc(ctx, [&] {
    if (!expr) kgesec1(ctx->gp, dbgc_fac(ctx), kErrArg, KGE_NUM(2));
    dumpList(ctx, expr);
    if ((expr->bits_dbgvppathhd & DBGVP_PATH_SUB) && expr->sub_dbgvppathhd) dumpList(ctx, expr->sub_dbgvppathhd);
    return 1;
  });
}

int dbgtpeCleanup(dbgc *ctx, dbgtpe_expr *expr, kghds **heap) {
  return framed_rc(ctx, [&] {
    if (!expr) kgesec1(ctx->gp, dbgc_fac(ctx), kErrArg, KGE_NUM(2));
    if (heap && *heap) freeHeap(ctx, *heap);
    return 1;
  });
}

}  // extern "C"
