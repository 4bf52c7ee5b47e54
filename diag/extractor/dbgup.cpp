// Export hooks of packaging: user-action definitions travel whole, their
// instances with the package's incidents, activity rows with the package
// or a problem of its incidents.
#include "diag/extractor/dbgup.h"

#include "diag/core/dbgcapi.h"
#include "diag/extractor/dbguems.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/incident/dbgrimapi.h"
#include "kernel/kgapi.h"

#pragma weak dbgpxExportMetadata

namespace {

enum : uint32_t {
  kActDef = 32, kPrmDef = 33, kAct = 34, kPrm = 35, kIncType = 36, kIncTypeMap = 37, kUserAct = 56,
};
// The local problem list holds the problems of at most 49 incidents.
constexpr uint32_t kLocalIds = 50;

// Without the packaging service nothing is exported, and the package must
// not look complete.
void export_metadata(dbgc *ctx, dbgpcefctx *cef, uint32_t rid, dbgrippred *pred) {
  if (!dbgpxExportMetadata) kgesin(ctx->gp, dbgc_fac(ctx), "dbgup_1: no package export", 1, KGE_NUM(rid));
  dbgpxExportMetadata(ctx, cef, rid, pred);
}

struct ProbIds {
  uint64_t *ids;
  uint32_t cap;
  uint32_t count;
  uint64_t last;
};

uint32_t collect_problem(dbgc *ctx, dbgripitcx *itcx, void *cbctx) {
  if (itcx->flags & DBGRIPIT_EOD) return 1;
  auto *p = static_cast<ProbIds *>(cbctx);
  uint64_t pid = static_cast<const dbgricr *>(itcx->buf)->pid;
  // Rows come ordered by problem id: a new id differs from the last one.
  if (pid != p->last) {
    if (p->count >= p->cap) kgesin(ctx->gp, dbgc_fac(ctx), "dbgup_2: problem list full", 1, KGE_NUM(p->cap));
    p->ids[p->count++] = pid;
    p->last = pid;
  }
  return 0;
}

}  // namespace

int dbgeumExportActDef(dbgc *ctx, dbgpcefctx *cef) {
  export_metadata(ctx, cef, kActDef, nullptr);
  return 1;
}
int dbgeumExportPrmDef(dbgc *ctx, dbgpcefctx *cef) {
  export_metadata(ctx, cef, kPrmDef, nullptr);
  return 1;
}
int dbgeumExportAct(dbgc *ctx, dbgpcefctx *cef) { return dbgpeumExportIncList(ctx, cef, kAct); }
int dbgeumExportPrm(dbgc *ctx, dbgpcefctx *cef) { return dbgpeumExportIncList(ctx, cef, kPrm); }
int dbgeumExportIncType(dbgc *ctx, dbgpcefctx *cef) {
  export_metadata(ctx, cef, kIncType, nullptr);
  return 1;
}
int dbgeumExportIncTypeMap(dbgc *ctx, dbgpcefctx *cef) {
  export_metadata(ctx, cef, kIncTypeMap, nullptr);
  return 1;
}

int dbgpeumExportIncList(dbgc *ctx, dbgpcefctx *cef, uint32_t rid) {
  dbgrmevec vec{cef->inccnt, DBGRM_T_SEQ, 0, 0, cef->incids};
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "incident_id in :1");
  dbgrippred_add_bind(ctx, &pred, &vec, 8, DBGRIP_BT_LIST, 1);
  export_metadata(ctx, cef, rid, &pred);
  return 1;
}

int dbgupExportUserActLogs(dbgc *ctx, dbgpcefctx *cef) {
  uint32_t n = cef->inccnt;
  uint64_t local[kLocalIds];
  // Heap-stack memory goes with the caller's frame when an error unwinds.
  bool stacked = n >= kLocalIds;
  uint64_t *ids = stacked ? static_cast<uint64_t *>(kghstack_alloc(ctx->gp, 8 * (size_t(n) + 1), "dbgup")) : local;
  ProbIds p{ids, stacked ? n + 1 : kLocalIds, 0, 0};

  dbgrmevec incs{cef->inccnt, DBGRM_T_SEQ, 0, 0, cef->incids};
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "(incident_id in :1)");
  dbgrippred_add_bind(ctx, &pred, &incs, 8, DBGRIP_BT_LIST, 1);
  pred.obyopt[0] = 1;
  pred.obycnt = 1;
  pred.obylst[0] = "problem_id";
  dbgricr row;
  if (!dbgripritc_rltniter_wcbf(ctx, DBGRIM_RID_INCIDENT, nullptr, DBGRIP_ACT_READ, DBGRIP_MODE_READ, &row, &pred,
                                &collect_problem, &p))
    kgerse(ctx->gp);

  uint32_t package = DBGUEMS_PARENT_PACKAGE, problem = DBGUEMS_PARENT_PROBLEM;
  uint64_t pkgid = cef->pkgid;
  dbgrmevec probs{uint16_t(p.count), DBGRM_T_SEQ, 0, 0, ids};
  dbgrippred ap;
  dbgrippredi_init_pred_2(&ap, DBGRIP_NOPRED,
                          "(parent_type = :1 and parent_id = :2) OR (parent_type = :3 and parent_id in :4)");
  dbgrippred_add_bind(ctx, &ap, &package, 4, DBGRM_T_UB4, 1);
  dbgrippred_add_bind(ctx, &ap, &pkgid, 8, DBGRM_T_SEQ, 2);
  dbgrippred_add_bind(ctx, &ap, &problem, 4, DBGRM_T_UB4, 3);
  dbgrippred_add_bind(ctx, &ap, &probs, 8, DBGRIP_BT_LIST, 4);
  export_metadata(ctx, cef, kUserAct, &ap);
  if (stacked) kghstack_free(ctx->gp, ids);
  return 1;
}
