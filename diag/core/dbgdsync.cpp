// Event groups kept in shared memory: a process's group brought up to date
// with its parent's by synchronisation, and the repair of a group whose
// change was cut short by the death of the process that held its latch.
#include <cstring>

#include "diag/core/dbgd.h"
#include "diag/core/dbgdi.h"
#include "kernel/kgapi.h"

namespace {

bool isScopeSetting(const dbgdEventNode *s) { return s->flags_dbgdEventNode & DBGD_KIND_SCOPE; }

dbgdEventNode *lookupLike(dbgdEventGrpBody *b, const dbgdEventNode *s) {
  const dbgdEventNode *sc = s->scope_dbgdEventNode;
  return dbgdLookupEventNode(b, s->gid_dbgdEventNode, s->target_dbgdEventNode, sc ? sc->gid_dbgdEventNode : 0,
                             sc ? sc->target_dbgdEventNode : 0);
}

uintptr_t where(kgsmp *kctx, kgslt *kgsms::*w) {
  return kctx->kgsmsp_ ? reinterpret_cast<uintptr_t>(kctx->kgsmsp_->*w) : 0;
}

// Lifts a disabled error signalling for the call and puts it back after.
struct LiftSig {
  dbgc *ctx;
  uint32_t dis;
  const char *by;
  bool lift;
  LiftSig(dbgc *c, kgsmp *kctx) : ctx(c), dis(dbgdCtxSigDisabled(c)), by(dbgdCtxSigDisabledBy(c)) {
    lift = dis && !(kctx->kgepga_.flags_kgepg & KGEPG_HOSTFLAG);
    if (lift) dbgdCtxSigDisabled(ctx) = 0;
  }
  ~LiftSig() {
    if (!lift) return;
    dbgdCtxSigDisabled(ctx) = dis;
    dbgdCtxSigDisabledBy(ctx) = by;
  }
};

}  // namespace

extern "C" {

void dbgdSyncEventGrpsDirect(dbgc *ctx, dbgdEventGrp *P, dbgdEventGrp *C, kgsmp *kctx, void *, uint64_t *wm) {
  if (!P || !C || !ctx || !ctx->gp || !kctx) return;
  const kgsf *sf = kctx->kgsfpt_;
  uint64_t W = *wm;
  *wm = P->version_dbgdEventGrp;
  bool tookP = false, tookC = false;
  auto release = [&] {
    // The child's latch first, then the parent's: the reverse of taking.
    if (tookC) sf->latch_free(kctx, C->latch_dbgdEventGrp);
    if (tookP) sf->latch_free(kctx, P->latch_dbgdEventGrp);
    tookC = tookP = false;
  };
  kge_protect(
      kctx,
      [&] {
        if ((P->flags_dbgdEventGrp & DBGD_GRP_SHARED) && P->latch_dbgdEventGrp && sf->latch_get)
          tookP = sf->latch_get(kctx, P->latch_dbgdEventGrp, 9, nullptr, where(kctx, &kgsms::dbgd_sync_parent_)) != 0;
        if ((C->flags_dbgdEventGrp & DBGD_GRP_SHARED) && C->latch_dbgdEventGrp && sf->latch_get) {
          bool skip = tookP && sf->latch_wait_test &&
                      sf->latch_wait_test(kctx, C->latch_dbgdEventGrp, P->latch_dbgdEventGrp) == 0;
          if (!skip) {
            tookC = sf->latch_get(kctx, C->latch_dbgdEventGrp, 5, nullptr, where(kctx, &kgsms::dbgd_sync_child_)) != 0;
            C->flags_dbgdEventGrp |= DBGD_GRP_LATCHED;
          }
        }
        dbgdEventGrpBody *pb = P->body_dbgdEventGrp;
        if (!C->body_dbgdEventGrp) {
          if (!pb || !pb->count_dbgdEventGrpBody) return;
          dbgdInitEventGrpBody(ctx, kctx, C);
        }
        dbgdEventGrpBody *cb = C->body_dbgdEventGrp;
        uint32_t pid = P->id_dbgdEventGrp;
        bool changed = false;
        dbgdLink *ch = &cb->settings_dbgdEventGrpBody;
        for (dbgdLink *l = ch->next_dbgdLink, *next; l != ch; l = next) {
          next = l->next_dbgdLink;
          dbgdEventNode *s = dbgdNodeOfList(l);
          if (s->origin_dbgdEventNode != pid || isScopeSetting(s)) continue;
          if (pb && lookupLike(pb, s)) continue;
          dbgdRemoveNode(ctx, kctx, cb, s);
          changed = true;
        }
        if (pb) {
          uint32_t n = 0;
          dbgdLink *ph = &pb->settings_dbgdEventGrpBody;
          for (dbgdLink *l = ph->next_dbgdLink; l != ph && n < pb->count_dbgdEventGrpBody; l = l->next_dbgdLink, ++n) {
            dbgdEventNode *s = dbgdNodeOfList(l);
            if (s->stamp_dbgdEventNode <= W) continue;
            dbgdEventNode *mine = lookupLike(cb, s);
            // The child's own settings, and a third group's, are never replaced.
            if (mine && (isScopeSetting(s) || mine->origin_dbgdEventNode != pid ||
                         mine->stamp_dbgdEventNode == s->stamp_dbgdEventNode))
              continue;
            dbgdEventNode *copy = nullptr;
            dbgdCopyEventNode(ctx, &copy, s, kctx, cb);
            copy->origin_dbgdEventNode = pid;
            dbgdLinkEvent(ctx, kctx, copy, cb, nullptr, nullptr);
            changed = true;
          }
        }
        if (changed) {
          C->version_dbgdEventGrp += 1;
          dbgdCleanUpDiscards(ctx, kctx, cb);
          dbgdRebuildScope(ctx, kctx, cb, 0);
          dbgdRebuildFastChk(ctx, cb);
        }
        if (!cb->count_dbgdEventGrpBody) dbgdDestroyEventGrpBody(ctx, kctx, C);
        dbgdEnableIfActiveGrp(ctx, C);
      },
      [&](int) {
        if (P->heap_dbgdEventGrp) kghdmp(kctx, P->heap_dbgdEventGrp, 1);
        if (C->heap_dbgdEventGrp) kghdmp(kctx, C->heap_dbgdEventGrp, 1);
        release();
        kgerse(kctx);
      });
  release();
}

int dbgdSyncEventGrps(dbgc *ctx, dbgdEventGrp *P, dbgdEventGrp *C, kgsmp *kctx, void *arg, uint64_t *wm) {
  if (!ctx || !ctx->gp) return 0;
  kgsmp *gp = ctx->gp;
  LiftSig lift(ctx, gp);
  int err = kge_protect(
      gp,
      [&] {
        if (!P && !C) kgesec1(gp, dbgdFac(ctx, gp), DBGD_ERR_NOGROUP, KGE_NUM(0));
        dbgdEventGrp *p = P ? P : dbgdCtxActGrp(ctx);
        dbgdEventGrp *c = C ? C : dbgdCtxActGrp(ctx);
        if (!p || !c) return;
        dbgdSyncEventGrpsDirect(ctx, p, c, kctx ? kctx : gp, arg, wm);
      },
      [&](int) { kgekeep(gp); });
  return err ? 0 : 1;
}

void dbgdRecoverEventGrpI(dbgc *ctx, kgsmp *kctx, dbgdEventGrp *grp) {
  kge_protect(
      kctx,
      [&] {
        dbgdDisableIfActiveGrp(ctx, grp);
        dbgdEventGrpBody *b = grp->body_dbgdEventGrp;
        if (!b) return;
        kghds *sub = b->subheap_dbgdEventGrpBody;
        dbgdLink *head = &b->settings_dbgdEventGrpBody;
        dbgdEventNode *s = b->inflight_dbgdEventGrpBody;
        uint32_t step = b->step_dbgdEventGrpBody;
        bool rebuild = true;
        switch (step) {
          case DBGD_STEP_LINK_LIST:
            // kggchk also completes a half-done insertion.
            if (s && !kggchk(kctx, reinterpret_cast<kgglk *>(head), reinterpret_cast<kgglk *>(&s->list_dbgdEventNode))) {
              dbgdLinkAddHead(head, &s->list_dbgdEventNode);
              b->count_dbgdEventGrpBody += 1;
            }
            break;
          case DBGD_STEP_UNLINK_LIST:
            if (s && !kggchk(kctx, reinterpret_cast<kgglk *>(head), reinterpret_cast<kgglk *>(&s->list_dbgdEventNode))) {
              dbgdLink *l = &s->list_dbgdEventNode;
              if (l->prev_dbgdLink && l->prev_dbgdLink->next_dbgdLink == l) l->prev_dbgdLink->next_dbgdLink = l->next_dbgdLink;
              if (l->next_dbgdLink && l->next_dbgdLink->prev_dbgdLink == l) l->next_dbgdLink->prev_dbgdLink = l->prev_dbgdLink;
              dbgdLinkInit(l);
              b->count_dbgdEventGrpBody -= 1;
            }
            break;
          case DBGD_STEP_GROW_FILL:
            // Hash links may already point into the new table: it goes, and
            // the hash is built again from the settings list below.
            if (b->newhash_dbgdEventGrpBody)
              kghfre(kctx, sub, reinterpret_cast<void **>(&b->newhash_dbgdEventGrpBody), KGHAL_FREEABLE,
                     "dbgdInitEventGrp: hashTab");
            break;
          case DBGD_STEP_GROW_FREE:
            // The old table may be gone already; the new one is complete.
            b->hash_dbgdEventGrpBody = b->newhash_dbgdEventGrpBody;
            [[fallthrough]];
          case DBGD_STEP_GROW_COUNT:
            b->nbkt_dbgdEventGrpBody = b->newnbkt_dbgdEventGrpBody;
            b->used_dbgdEventGrpBody = b->newused_dbgdEventGrpBody;
            b->newhash_dbgdEventGrpBody = nullptr;
            rebuild = false;
            break;
          case DBGD_STEP_COPY:
          case DBGD_STEP_FREE:
            if (s) dbgdFreeEventNode(ctx, &b->inflight_dbgdEventGrpBody, kctx, b);
            break;
          default:
            break;
        }
        if (rebuild) {
          dbgdRebuildScope(ctx, kctx, b, 1);
          dbgdReInitHash(ctx, kctx, b, b->nbkt_dbgdEventGrpBody);
          dbgdRebuildFastChk(ctx, b);
        }
        b->step_dbgdEventGrpBody = DBGD_STEP_IDLE;
        b->inflight_dbgdEventGrpBody = nullptr;
        dbgdEnableIfActiveGrp(ctx, grp);
      },
      [&](int) {
        // The settings are abandoned with the sub-heap.
        grp->body_dbgdEventGrp = nullptr;
        dbgdDisableIfActiveGrp(ctx, grp);
        kgerse(kctx);
      });
}

void dbgdRecoverEventGrp(kgsmp *kctx, void *, kgslt *latch) {
  if (!kctx || !latch) return;
  dbgdEventGrp *grp = reinterpret_cast<dbgdEventGrp *>(latch) - 1;
  if (!(grp->flags_dbgdEventGrp & DBGD_GRP_LATCHED)) return;
  grp->flags_dbgdEventGrp &= ~(uint32_t)DBGD_GRP_LATCHED;
  dbgdRecoverEventGrpI(kctx->dbgc_, kctx, grp);
}

}  // extern "C"
