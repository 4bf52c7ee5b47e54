// Event groups: the group and its body, the settings list and hash, the
// fast-check descriptor, the step word that records each change, copying
// settings into a group's sub-heap and freeing them.
#include "diag/core/dbgd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "diag/core/dbgdi.h"
#include "kernel/kgapi.h"

namespace {

constexpr uint32_t kZeroFreeable = KGHAL_FREEABLE | KGHAL_ZERO;
constexpr int16_t kNoIndex = 0x7fff;

// A zero-filled freeable chunk that lands in *slot as soon as it exists.
void *allocInto(kgsmp *kctx, kghds *heap, void **slot, size_t size, const char *comment) {
  return kghalo(kctx, heap, size, size, nullptr, slot, kZeroFreeable, 0, comment);
}

template <class T>
T *allocInto(kgsmp *kctx, kghds *heap, T **slot, size_t size, const char *comment) {
  return static_cast<T *>(allocInto(kctx, heap, reinterpret_cast<void **>(slot), size, comment));
}

template <class T>
void freeChunk(kgsmp *kctx, kghds *heap, T **slot, const char *comment) {
  kghfre(kctx, heap, reinterpret_cast<void **>(slot), KGHAL_FREEABLE, comment);
}

char *copyText(kgsmp *kctx, kghds *heap, char **slot, const char *text) {
  if (!text) return nullptr;
  size_t n = strlen(text);
  char *p = allocInto(kctx, heap, slot, n + 1, "dbgdCopyEvent: eventName");
  memcpy(p, text, n);
  return p;
}

[[noreturn]] void nullGroup(dbgc *ctx, kgsmp *kctx) {
  kgesin(kctx, dbgdFac(ctx, kctx), "dbgdInitEventGrp_nullEventGrp", 0);
}

bool bothUnscoped(const dbgdEventNode *a, const dbgdEventNode *b) {
  return !(a->flags_dbgdEventNode & DBGD_NODE_SCOPED) && !(b->flags_dbgdEventNode & DBGD_NODE_SCOPED);
}

bool sameScope(const dbgdEventNode *a, const dbgdEventNode *b) {
  if (!(a->flags_dbgdEventNode & DBGD_NODE_SCOPED) || !(b->flags_dbgdEventNode & DBGD_NODE_SCOPED))
    return false;
  const dbgdEventNode *sa = a->scope_dbgdEventNode, *sb = b->scope_dbgdEventNode;
  return sa && sb && sa->gid_dbgdEventNode == sb->gid_dbgdEventNode &&
         sa->target_dbgdEventNode == sb->target_dbgdEventNode;
}

void emptyTable(dbgdLink *table, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) dbgdLinkInit(&table[i]);
}

// Writes the active body to the context and to its fast-check word.
void publish(dbgc *ctx, dbgdEventGrpBody *body) {
  dbgdCtxBody(ctx) = body;
  dbgdEventGrpBody **w = dbgdCtxFastChk(ctx);
  if (w) *w = body;
}

}  // namespace

kgefa *dbgdFac(dbgc *ctx, kgsmp *kctx) {
  if (ctx && ctx->gp) return dbgc_fac(ctx);
  return kctx ? kctx->kgefac_ : nullptr;
}

void dbgdEveppdebug(dbgc *ctx, uint32_t n) {
  if (!ctx) return;
  dbgdEventGrpBody *b = dbgdCtxBody(ctx);
  if (b && dbgdFastChk(b, n)) dbgdChkEventInt(ctx, b, DBGD_EV_EVEPPDEBUG, n, nullptr);
}

void dbgdRemoveNode(dbgc *ctx, kgsmp *kctx, dbgdEventGrpBody *body, dbgdEventNode *node) {
  dbgdLink *h = &node->hash_dbgdEventNode;
  if (h->next_dbgdLink == h->prev_dbgdLink && h->next_dbgdLink != h) body->used_dbgdEventGrpBody -= 1;
  body->inflight_dbgdEventGrpBody = node;
  body->step_dbgdEventGrpBody = DBGD_STEP_UNLINK_HASH;
  dbgdLinkRemove(h);
  body->step_dbgdEventGrpBody = DBGD_STEP_UNLINK_LIST;
  dbgdLinkRemove(&node->list_dbgdEventNode);
  body->count_dbgdEventGrpBody -= 1;
  if (node->flags_dbgdEventNode & DBGD_KIND_SCOPE) {
    for (dbgdLink *l = body->settings_dbgdEventGrpBody.next_dbgdLink; l != &body->settings_dbgdEventGrpBody;
         l = l->next_dbgdLink) {
      dbgdEventNode *m = dbgdNodeOfList(l);
      if (m->scope_dbgdEventNode == node) m->scope_dbgdEventNode = nullptr;
    }
  }
  dbgdEventNode *scope = node->scope_dbgdEventNode;
  if ((node->flags_dbgdEventNode & DBGD_NODE_SCOPED) && scope && scope->payload_dbgdEventNode) {
    dbgdArgBlock *p = scope->payload_dbgdEventNode;
    bool found = false;
    for (uint32_t i = 0; i < DBGD_SCOPE_MAXMEMB; ++i)
      if (p->val_dbgdArgBlock[i] == node) {
        p->val_dbgdArgBlock[i] = nullptr;
        found = true;
      }
    if (found && p->count_dbgdArgBlock) p->count_dbgdArgBlock -= 1;
  }
  dbgdFreeEventNode(ctx, &node, kctx, body);
}

extern "C" {

// ---------------------------------------------------------------------------
// Group lifecycle.

void dbgdDiagNfy(uint32_t kind, dbgc *ctx) {
  if (!ctx || !dbgdCtxGp(ctx)) return;
  if (kind == 2) {
    dbgdCtxClearEvents(ctx);
    dbgdCtxScopeCnt(ctx) = 1;
    dbgdInitEventGrp(ctx, &dbgdCtxDefGrp(ctx), dbgdCtxGp(ctx), dbgdCtxHeap(ctx), DBGD_DEFAULT_GRP_ID, 0);
    dbgdSetActiveEventGrp(ctx, nullptr, nullptr);
  } else if (kind == 3) {
    bool active = dbgdCtxActGrp(ctx) == dbgdCtxDefGrp(ctx);
    if (dbgdCtxDefGrp(ctx)) dbgdDestroyEventGrp(ctx, dbgdCtxGp(ctx), &dbgdCtxDefGrp(ctx));
    if (active) dbgdSetActiveEventGrp(ctx, nullptr, nullptr);
  }
}

dbgdEventGrp *dbgdInitEventGrp(dbgc *ctx, dbgdEventGrp **slot, kgsmp *kctx, kghds *heap, uint32_t id,
                               uint32_t flags) {
  if (!slot || !heap) nullGroup(ctx, kctx);
  *slot = nullptr;
  const kgsf *sf = kctx->kgsfpt_;
  bool shared = (flags & DBGD_GRP_SHARED) && !kghispga(kctx, heap) && sf->latch_init;
  size_t size = sizeof(dbgdEventGrp);
  if (shared) size += (sf->latch_size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
  dbgdEventGrp *g = allocInto(kctx, heap, slot, size, "dbgdInitEventGrp: eventGrpI");
  g->flags_dbgdEventGrp = flags;
  g->heap_dbgdEventGrp = heap;
  g->id_dbgdEventGrp = id;
  g->version_dbgdEventGrp = 1;
  g->body_dbgdEventGrp = nullptr;
  if (shared) {
    g->latch_dbgdEventGrp = reinterpret_cast<kgslt *>(g + 1);
    sf->latch_init(kctx, kctx->kgsmsp_ ? kctx->kgsmsp_->dbgd_group_parent_p : nullptr, g->latch_dbgdEventGrp);
    g->flags_dbgdEventGrp |= DBGD_GRP_LATCHINIT;
  }
  return g;
}

void dbgdInitEventGrpBody(dbgc *ctx, kgsmp *kctx, dbgdEventGrp *grp) {
  kghds *heap = grp->heap_dbgdEventGrp;
  dbgdEventGrpBody *b =
      allocInto(kctx, heap, &grp->body_dbgdEventGrp, sizeof(dbgdEventGrpBody), "dbgdInitEventGrp: eventGrpB");
  kghds *sub = allocInto(kctx, heap, &b->subheap_dbgdEventGrpBody, KGH_DS_SIZE(1), "dbgdInitEventGrp: subHeap");
  kghini(kctx, sub, 4096, heap, kNoIndex, kNoIndex, kNoIndex, 1, nullptr, nullptr, 0, "dbgdInitEventGrp: subHeap");
  dbgdLinkInit(&b->settings_dbgdEventGrpBody);
  dbgdLink *t = allocInto(kctx, sub, &b->hash_dbgdEventGrpBody, DBGD_HASH_INIT * sizeof(dbgdLink),
                          "dbgdInitEventGrp: hashTab");
  emptyTable(t, DBGD_HASH_INIT);
  b->nbkt_dbgdEventGrpBody = DBGD_HASH_INIT;
  b->grp_dbgdEventGrpBody = grp;
  if (ctx && dbgdCtxActGrp(ctx) && dbgdCtxActGrp(ctx)->id_dbgdEventGrp == grp->id_dbgdEventGrp)
    dbgdUpdateFastCheckPtr(ctx);
}

void dbgdDestroyEventGrpBody(dbgc *ctx, kgsmp *kctx, dbgdEventGrp *grp) {
  dbgdEventGrpBody *b = grp->body_dbgdEventGrp;
  if (!b) return;
  dbgdDisableIfActiveGrp(ctx, grp);
  dbgdEveppdebug(ctx, 8);
  kghfrh(kctx, b->subheap_dbgdEventGrpBody);
  freeChunk(kctx, grp->heap_dbgdEventGrp, &b->subheap_dbgdEventGrpBody, "dbgdInitEventGrp: subHeap");
  freeChunk(kctx, grp->heap_dbgdEventGrp, &grp->body_dbgdEventGrp, "dbgdInitEventGrp: eventGrpB");
}

void dbgdDestroyEventGrp(dbgc *ctx, kgsmp *kctx, dbgdEventGrp **slot) {
  if (!slot || !*slot) nullGroup(ctx, kctx);
  dbgdEventGrp *g = *slot;
  if ((g->flags_dbgdEventGrp & DBGD_GRP_LATCHINIT) && g->latch_dbgdEventGrp && kctx->kgsfpt_->latch_destroy)
    kctx->kgsfpt_->latch_destroy(kctx, kctx->kgsmsp_ ? kctx->kgsmsp_->dbgd_group_parent_p : nullptr,
                                 g->latch_dbgdEventGrp);
  bool active = ctx && dbgdCtxActGrp(ctx) && dbgdCtxActGrp(ctx)->id_dbgdEventGrp == g->id_dbgdEventGrp;
  dbgdDestroyEventGrpBody(ctx, kctx, g);
  freeChunk(kctx, g->heap_dbgdEventGrp, slot, "dbgdInitEventGrp: eventGrpI");
  if (active) dbgdSetActiveEventGrp(ctx, nullptr, nullptr);
}

dbgdEventGrp *dbgdGetDefaultEventGrp(dbgc *ctx) { return ctx ? dbgdCtxDefGrp(ctx) : nullptr; }
dbgdEventGrp *dbgdGetActiveEventGrp(dbgc *ctx) { return ctx ? dbgdCtxActGrp(ctx) : nullptr; }

int dbgdSetActiveEventGrp(dbgc *ctx, dbgdEventGrp *grp, dbgdEventGrpBody **fastchk) {
  if (!ctx) return 0;
  // Lift a disabled error signalling for the call; the frame puts it back
  // even when an error passes through.
  uint32_t dis = dbgdCtxSigDisabled(ctx);
  const char *by = dbgdCtxSigDisabledBy(ctx);
  kgsmp *kctx = dbgdCtxGp(ctx);
  bool lift = dis && kctx && !(kctx->kgepga_.flags_kgepg & KGEPG_HOSTFLAG);
  if (lift) dbgdCtxSigDisabled(ctx) = 0;
  auto body = [&] {
    dbgdEventGrp *g = grp ? grp : dbgdCtxDefGrp(ctx);
    dbgdCtxActGrp(ctx) = g;
    dbgdCtxFastChk(ctx) = fastchk ? fastchk : &dbgdCtxBody(ctx);
    publish(ctx, g ? g->body_dbgdEventGrp : nullptr);
  };
  if (kctx) {
    kge_protect(kctx, body, [&](int) {
      if (lift) {
        dbgdCtxSigDisabled(ctx) = dis;
        dbgdCtxSigDisabledBy(ctx) = by;
      }
      kgerse(kctx);
    });
  } else {
    body();
  }
  if (lift) {
    dbgdCtxSigDisabled(ctx) = dis;
    dbgdCtxSigDisabledBy(ctx) = by;
  }
  return 1;
}

void dbgdEnableIfActiveGrp(dbgc *ctx, dbgdEventGrp *grp) {
  if (!ctx || !grp || !dbgdCtxActGrp(ctx)) return;
  if (dbgdCtxActGrp(ctx)->id_dbgdEventGrp == grp->id_dbgdEventGrp) publish(ctx, grp->body_dbgdEventGrp);
}

void dbgdDisableIfActiveGrp(dbgc *ctx, dbgdEventGrp *grp) {
  if (ctx && grp && dbgdCtxActGrp(ctx) == grp) publish(ctx, nullptr);
}

void dbgdUpdateFastCheckPtr(dbgc *ctx) {
  if (!ctx) return;
  dbgdEventGrp *g = dbgdCtxActGrp(ctx);
  dbgdEventGrpBody **w = dbgdCtxFastChk(ctx);
  if (w) *w = g ? g->body_dbgdEventGrp : nullptr;
}

uint32_t dbgdGetNumEvents(dbgdEventGrp *grp) {
  return grp && grp->body_dbgdEventGrp ? grp->body_dbgdEventGrp->count_dbgdEventGrpBody : 0;
}

// ---------------------------------------------------------------------------
// The settings table.

dbgdEventNode *dbgdInsHash(dbgdLink *table, uint32_t nbkt, dbgdEventNode *node, uint32_t *used, void *,
                           dbgdDupCbk cbk) {
  dbgdLink *bkt = &table[dbgdKey(node->gid_dbgdEventNode, node->target_dbgdEventNode) & (nbkt - 1)];
  bool wasEmpty = dbgdLinkEmpty(bkt);
  dbgdEventNode *dup = nullptr;
  for (dbgdLink *l = bkt->next_dbgdLink; l != bkt; l = l->next_dbgdLink) {
    dbgdEventNode *s = dbgdNodeOfHash(l);
    if (s->gid_dbgdEventNode == node->gid_dbgdEventNode && s->target_dbgdEventNode == node->target_dbgdEventNode &&
        (bothUnscoped(s, node) || sameScope(s, node)))
      dup = s;
  }
  if (dup) {
    if (cbk) cbk(dup->spec_dbgdEventNode, node->spec_dbgdEventNode);
    node->seq_dbgdEventNode = (dup->flags_dbgdEventNode & DBGD_NODE_SCOPED) ? dup->seq_dbgdEventNode : 1;
    dbgdLinkRemove(&dup->hash_dbgdEventNode);
  }
  dbgdLinkAddHead(bkt, &node->hash_dbgdEventNode);
  if (wasEmpty) *used += 1;
  return dup;
}

void dbgdLinkEvent(dbgc *ctx, kgsmp *kctx, dbgdEventNode *node, dbgdEventGrpBody *body, void *value,
                   dbgdDupCbk cbk) {
  if (node->flags_dbgdEventNode & DBGD_NODE_FILTERS) {
    int r = dbgdApplyPostFilters(ctx, node, body->grp_dbgdEventGrpBody->id_dbgdEventGrp, DBGD_PHASE_LINK);
    if (r == DBGD_FILT_FIRE_DISARM || r == DBGD_FILT_DISARM) {
      dbgdFreeEventNode(ctx, &node, kctx, body);
      return;
    }
  }
  body->inflight_dbgdEventGrpBody = node;
  body->step_dbgdEventGrpBody = DBGD_STEP_LINK_LIST;
  dbgdLinkAddHead(&body->settings_dbgdEventGrpBody, &node->list_dbgdEventNode);
  body->count_dbgdEventGrpBody += 1;
  body->step_dbgdEventGrpBody = DBGD_STEP_LINK_HASH;
  dbgdEveppdebug(ctx, 2);
  dbgdEventNode *dup =
      dbgdInsHash(body->hash_dbgdEventGrpBody, body->nbkt_dbgdEventGrpBody, node, &body->used_dbgdEventGrpBody, value, cbk);
  if (dup) {
    dbgdLinkRemove(&dup->list_dbgdEventNode);
    dbgdFreeEventNode(ctx, &dup, kctx, body);
    body->count_dbgdEventGrpBody -= 1;
  }
  if (node->seq_dbgdEventNode)
    dbgdSetBits(body->mask_dbgdEventGrpBody, node->gid_dbgdEventNode, node->target_dbgdEventNode,
                node->flags_dbgdEventNode & DBGD_KIND_SCOPE);
  body->step_dbgdEventGrpBody = DBGD_STEP_IDLE;
  body->inflight_dbgdEventGrpBody = nullptr;
  if (body->nbkt_dbgdEventGrpBody / 2 < body->used_dbgdEventGrpBody)
    dbgdReInitHash(ctx, kctx, body, body->nbkt_dbgdEventGrpBody * 2);
}

dbgdEventNode *dbgdLookupEventNode(dbgdEventGrpBody *body, uint32_t gid, uint64_t target, uint32_t scopegid,
                                   uint64_t scopetarget) {
  if (!body) return nullptr;
  dbgdLink *bkt = &body->hash_dbgdEventGrpBody[dbgdKey(gid, target) & (body->nbkt_dbgdEventGrpBody - 1)];
  for (dbgdLink *l = bkt->next_dbgdLink; l != bkt; l = l->next_dbgdLink) {
    dbgdEventNode *s = dbgdNodeOfHash(l);
    if (s->gid_dbgdEventNode != gid || s->target_dbgdEventNode != target) continue;
    const dbgdEventNode *sc = s->scope_dbgdEventNode;
    if (!sc || (sc->gid_dbgdEventNode == scopegid && sc->target_dbgdEventNode == scopetarget)) return s;
  }
  return nullptr;
}

void dbgdUnLinkEvent(dbgc *ctx, kgsmp *kctx, dbgdEventNode *pat, dbgdEventGrpBody *body) {
  dbgdLink *head = &body->settings_dbgdEventGrpBody;
  if (dbgdLinkEmpty(head)) return;
  bool anyTarget = (pat->flags_dbgdEventNode & DBGD_KIND_TARGETED) && pat->target_dbgdEventNode == 0;
  bool scoped = pat->flags_dbgdEventNode & DBGD_NODE_SCOPED;
  for (dbgdLink *l = head->next_dbgdLink, *next; l != head; l = next) {
    next = l->next_dbgdLink;
    dbgdEventNode *s = dbgdNodeOfList(l);
    if (s->gid_dbgdEventNode != pat->gid_dbgdEventNode) continue;
    if (!anyTarget && s->target_dbgdEventNode != pat->target_dbgdEventNode) continue;
    if (scoped) {
      const dbgdEventNode *ps = pat->scope_dbgdEventNode, *ss = s->scope_dbgdEventNode;
      if (!ss || !ps || ss->gid_dbgdEventNode != ps->gid_dbgdEventNode ||
          ss->target_dbgdEventNode != ps->target_dbgdEventNode)
        continue;
      dbgdArgBlock *p = ss->payload_dbgdEventNode;
      bool found = false;
      for (uint32_t i = 0; p && i < DBGD_SCOPE_MAXMEMB; ++i)
        if (p->val_dbgdArgBlock[i] == s) {
          p->val_dbgdArgBlock[i] = nullptr;
          found = true;
        }
      if (!found) kgesin(kctx, dbgdFac(ctx, kctx), "dbgdUnLinkEvent_ScopeNotFound", 0);
      p->count_dbgdArgBlock -= 1;
    }
    // next may be the same list's member that a scope removal detaches,
    // never one that is freed: only s goes.
    dbgdRemoveNode(ctx, kctx, body, s);
  }
  dbgdEveppdebug(ctx, 3);
  dbgdRebuildFastChk(ctx, body);
  dbgdEveppdebug(ctx, 4);
}

void dbgdDelEvents(dbgc *ctx, kgsmp *kctx, dbgdEventGrpBody *body, dbgdLink *patterns) {
  if (!body || !patterns || dbgdLinkEmpty(patterns)) return;
  for (dbgdLink *l = patterns->next_dbgdLink; l != patterns; l = l->next_dbgdLink)
    dbgdUnLinkEvent(ctx, kctx, dbgdNodeOfList(l), body);
}

void dbgdCleanUpDiscards(dbgc *ctx, kgsmp *kctx, dbgdEventGrpBody *body) {
  if (!body) return;
  dbgdLink *head = &body->settings_dbgdEventGrpBody;
  for (dbgdLink *l = head->next_dbgdLink, *next; l != head; l = next) {
    next = l->next_dbgdLink;
    dbgdEventNode *s = dbgdNodeOfList(l);
    if (s->flags_dbgdEventNode & DBGD_NODE_DISARMED) dbgdRemoveNode(ctx, kctx, body, s);
  }
}

void dbgdReComputeHash(dbgc *ctx, dbgdLink *settings, dbgdLink *table, uint32_t nbkt, uint32_t *used) {
  *used = 0;
  for (dbgdLink *l = settings->next_dbgdLink; l != settings; l = l->next_dbgdLink) {
    dbgdEventNode *s = dbgdNodeOfList(l);
    dbgdLinkInit(&s->hash_dbgdEventNode);
    if (dbgdInsHash(table, nbkt, s, used, nullptr, nullptr)) {
      kgsmp *kctx = dbgdCtxGp(ctx);
      kgesin(kctx, dbgdFac(ctx, kctx), "DuplicateEventSettingFound_dbgdRecompute", 0);
    }
  }
}

void dbgdReInitHash(dbgc *ctx, kgsmp *kctx, dbgdEventGrpBody *body, uint32_t nbkt) {
  kghds *sub = body->subheap_dbgdEventGrpBody;
  body->step_dbgdEventGrpBody = DBGD_STEP_GROW_FILL;
  dbgdLink *t = allocInto(kctx, sub, &body->newhash_dbgdEventGrpBody, nbkt * sizeof(dbgdLink),
                          "dbgdInitEventGrp: hashTab");
  dbgdEveppdebug(ctx, 5);
  body->newnbkt_dbgdEventGrpBody = nbkt;
  emptyTable(t, nbkt);
  if (ctx) {
    dbgdReComputeHash(ctx, &body->settings_dbgdEventGrpBody, t, nbkt, &body->newused_dbgdEventGrpBody);
  } else {
    // Without a context the duplicate error goes to the kernel context.
    body->newused_dbgdEventGrpBody = 0;
    for (dbgdLink *l = body->settings_dbgdEventGrpBody.next_dbgdLink; l != &body->settings_dbgdEventGrpBody;
         l = l->next_dbgdLink) {
      dbgdEventNode *s = dbgdNodeOfList(l);
      dbgdLinkInit(&s->hash_dbgdEventNode);
      if (dbgdInsHash(t, nbkt, s, &body->newused_dbgdEventGrpBody, nullptr, nullptr))
        kgesin(kctx, kctx->kgefac_, "DuplicateEventSettingFound_dbgdRecompute", 0);
    }
  }
  body->step_dbgdEventGrpBody = DBGD_STEP_GROW_FREE;
  freeChunk(kctx, sub, &body->hash_dbgdEventGrpBody, "dbgdInitEventGrp: hashTab");
  body->hash_dbgdEventGrpBody = t;
  body->step_dbgdEventGrpBody = DBGD_STEP_GROW_COUNT;
  dbgdEveppdebug(ctx, 7);
  body->nbkt_dbgdEventGrpBody = nbkt;
  body->used_dbgdEventGrpBody = body->newused_dbgdEventGrpBody;
  body->newhash_dbgdEventGrpBody = nullptr;
  body->step_dbgdEventGrpBody = DBGD_STEP_IDLE;
}

void dbgdSetBits(uint64_t *desc, uint32_t gid, uint64_t target, int scope) {
  uint32_t k = dbgdKey(gid, target);
  desc[0] |= uint64_t(1) << (k & 63);
  desc[1] |= uint64_t(1) << ((k >> 6) & 63);
  if (scope) desc[2] |= uint64_t(1) << ((k >> 16) & 63);
}

void dbgdRebuildFastChk(dbgc *, dbgdEventGrpBody *body) {
  if (!body) return;
  uint64_t *m = body->mask_dbgdEventGrpBody;
  m[0] = m[1] = m[2] = 0;
  dbgdLink *head = &body->settings_dbgdEventGrpBody;
  for (dbgdLink *l = head->next_dbgdLink; l != head; l = l->next_dbgdLink) {
    dbgdEventNode *s = dbgdNodeOfList(l);
    if (s->seq_dbgdEventNode)
      dbgdSetBits(m, s->gid_dbgdEventNode, s->target_dbgdEventNode, s->flags_dbgdEventNode & DBGD_KIND_SCOPE);
  }
}

// ---------------------------------------------------------------------------
// Copy and free.

dbgdEventNode *dbgdCopyEventNode(dbgc *ctx, dbgdEventNode **out, const dbgdEventNode *src, kgsmp *kctx,
                                 dbgdEventGrpBody *dst) {
  kghds *sub = dst->subheap_dbgdEventGrpBody;
  dst->step_dbgdEventGrpBody = DBGD_STEP_COPY;
  dst->inflight_dbgdEventGrpBody = nullptr;
  dbgdEventNode *c =
      allocInto(kctx, sub, &dst->inflight_dbgdEventGrpBody, sizeof(dbgdEventNode), "dbgdCopyEvent: setNode");
  c->gid_dbgdEventNode = src->gid_dbgdEventNode;
  c->level_dbgdEventNode = src->level_dbgdEventNode;
  c->origin_dbgdEventNode = src->origin_dbgdEventNode;
  c->stamp_dbgdEventNode = src->stamp_dbgdEventNode;
  c->flags_dbgdEventNode = src->flags_dbgdEventNode;
  c->target_dbgdEventNode = src->target_dbgdEventNode;
  c->seq_dbgdEventNode = src->seq_dbgdEventNode;
  c->scope_dbgdEventNode = src->scope_dbgdEventNode;
  dbgdLinkInit(&c->list_dbgdEventNode);
  dbgdCopyArgNode(ctx, &c->payload_dbgdEventNode, src->payload_dbgdEventNode, kctx, sub);
  dbgdCopyActList(ctx, &c->acts_dbgdEventNode, src->acts_dbgdEventNode, kctx, sub);
  copyText(kctx, sub, &c->evname_dbgdEventNode, src->evname_dbgdEventNode);
  dbgdEveppdebug(ctx, 6);
  copyText(kctx, sub, &c->tgtname_dbgdEventNode, src->tgtname_dbgdEventNode);
  copyText(kctx, sub, &c->spec_dbgdEventNode, src->spec_dbgdEventNode);
  if (src->flags_dbgdEventNode & DBGD_NODE_FILTERS) dbgdCopyFilters(ctx, c, src, kctx, sub);
  *out = c;
  return c;
}

void dbgdCopyArgNode(dbgc *ctx, dbgdArgBlock **out, const dbgdArgBlock *src, kgsmp *kctx, kghds *heap) {
  if (!src) return;
  dbgdArgBlock *b = allocInto(kctx, heap, out, sizeof(dbgdArgBlock), "dbgdCopyArgNode: setNode");
  memcpy(b->len_dbgdArgBlock, src->len_dbgdArgBlock, sizeof b->len_dbgdArgBlock);
  b->count_dbgdArgBlock = src->count_dbgdArgBlock;
  if (src->name_dbgdArgBlock) {
    size_t n = strlen(src->name_dbgdArgBlock);
    char *p = allocInto(kctx, heap, &b->name_dbgdArgBlock, n + 1, "dbgdCopyArgNode: actName");
    memcpy(p, src->name_dbgdArgBlock, n);
  }
  for (uint32_t i = 0; i < src->count_dbgdArgBlock && i < DBGD_MAXARGS; ++i) {
    if (!src->val_dbgdArgBlock[i]) continue;
    uint32_t n = src->len_dbgdArgBlock[i];
    // One byte more than the value keeps a copied text terminated.
    void *p = allocInto(kctx, heap, &b->val_dbgdArgBlock[i], size_t(n) + 1, "dbgdCopyArgNode: arg");
    if (p != b->val_dbgdArgBlock[i]) kgesin(kctx, dbgdFac(ctx, kctx), "dbgdCopyArgNode - arg", 0);
    memcpy(p, src->val_dbgdArgBlock[i], n);
  }
  if (src->vblk_dbgdArgBlock && src->vsize_dbgdArgBlock) {
    allocInto(kctx, heap, &b->vblk_dbgdArgBlock, src->vsize_dbgdArgBlock, "dbgdCopyArgNode: marshall");
    b->vsize_dbgdArgBlock = src->vsize_dbgdArgBlock;
    b->vcbk_dbgdArgBlock = src->vcbk_dbgdArgBlock;
    if (b->vcbk_dbgdArgBlock)
      b->vcbk_dbgdArgBlock(ctx, b);
    else
      memcpy(b->vblk_dbgdArgBlock, src->vblk_dbgdArgBlock, src->vsize_dbgdArgBlock);
  }
}

void dbgdCopyActNode(dbgc *ctx, dbgdActNode **out, const dbgdActNode *src, kgsmp *kctx, kghds *heap) {
  dbgdActNode *n = allocInto(kctx, heap, out, sizeof(dbgdActNode), "dbgdCopyActNode: setNode");
  n->gid_dbgdActNode = src->gid_dbgdActNode;
  n->flags_dbgdActNode = src->flags_dbgdActNode;
  dbgdLinkInit(&n->link_dbgdActNode);
  if (src->args_dbgdActNode) dbgdCopyArgNode(ctx, &n->args_dbgdActNode, src->args_dbgdActNode, kctx, heap);
}

void dbgdCopyActList(dbgc *ctx, dbgdActList **out, const dbgdActList *src, kgsmp *kctx, kghds *heap) {
  if (!src) return;
  dbgdActList *l = allocInto(kctx, heap, out, sizeof(dbgdActList), "dbgdCopyActList: setList");
  l->count_dbgdActList = src->count_dbgdActList;
  dbgdLinkInit(&l->head_dbgdActList);
  const dbgdLink *sh = &src->head_dbgdActList;
  for (dbgdLink *s = sh->next_dbgdLink; s != sh; s = s->next_dbgdLink) {
    dbgdCopyActNode(ctx, &l->alloc_dbgdActList, dbgdActOfLink(s), kctx, heap);
    dbgdLinkAddHead(&l->head_dbgdActList, &l->alloc_dbgdActList->link_dbgdActNode);
    l->alloc_dbgdActList = nullptr;
  }
}

void dbgdCopyFilters(dbgc *ctx, dbgdEventNode *dst, const dbgdEventNode *src, kgsmp *kctx, kghds *heap) {
  uint32_t n = src->nfilt_dbgdEventNode;
  dst->nfilt_dbgdEventNode = n;
  if (!n || !src->filt_dbgdEventNode) return;
  dbgdFilterNode **arr = allocInto(kctx, heap, &dst->filt_dbgdEventNode, n * sizeof(dbgdFilterNode *),
                                   "dbgdCopyFilters: filters");
  for (uint32_t i = 0; i < n; ++i) {
    const dbgdFilterNode *sf = src->filt_dbgdEventNode[i];
    if (!sf) continue;
    dbgdFilterNode *f = allocInto(kctx, heap, &arr[i], sizeof(dbgdFilterNode), "dbgdCopyFilters: orFilters");
    f->kflags_dbgdFilterNode = sf->kflags_dbgdFilterNode;
    f->gid_dbgdFilterNode = sf->gid_dbgdFilterNode;
    f->count_dbgdFilterNode = sf->count_dbgdFilterNode;
    if (!f->count_dbgdFilterNode) continue;
    dbgdArgBlock **blks = allocInto(kctx, heap, &f->blks_dbgdFilterNode,
                                    f->count_dbgdFilterNode * sizeof(dbgdArgBlock *), "dbgdCopyFilters: filterNodes");
    for (uint32_t j = 0; j < f->count_dbgdFilterNode; ++j)
      dbgdCopyArgNode(ctx, &blks[j], sf->blks_dbgdFilterNode[j], kctx, heap);
  }
}

void dbgdFreeArgNode(dbgc *, dbgdArgBlock **blkp, kgsmp *kctx, kghds *heap) {
  dbgdArgBlock *b = *blkp;
  if (!b) return;
  freeChunk(kctx, heap, &b->name_dbgdArgBlock, "dbgdCopyArgNode: actName");
  for (uint32_t i = 0; i < DBGD_MAXARGS; ++i)
    if (b->val_dbgdArgBlock[i] && b->len_dbgdArgBlock[i])
      freeChunk(kctx, heap, &b->val_dbgdArgBlock[i], "dbgdCopyArgNode: arg");
  if (b->vblk_dbgdArgBlock && b->vsize_dbgdArgBlock)
    freeChunk(kctx, heap, &b->vblk_dbgdArgBlock, "dbgdCopyArgNode: marshall");
  freeChunk(kctx, heap, blkp, "dbgdCopyArgNode: setNode");
}

void dbgdFreeActList(dbgc *ctx, dbgdActList **listp, kgsmp *kctx, kghds *heap) {
  dbgdActList *l = *listp;
  if (!l) return;
  if (l->alloc_dbgdActList) {
    dbgdFreeArgNode(ctx, &l->alloc_dbgdActList->args_dbgdActNode, kctx, heap);
    freeChunk(kctx, heap, &l->alloc_dbgdActList, "dbgdCopyActNode: setNode");
  }
  dbgdLink *h = &l->head_dbgdActList;
  while (!dbgdLinkEmpty(h)) {
    l->alloc_dbgdActList = dbgdActOfLink(h->next_dbgdLink);
    dbgdLinkRemove(h->next_dbgdLink);
    dbgdFreeArgNode(ctx, &l->alloc_dbgdActList->args_dbgdActNode, kctx, heap);
    freeChunk(kctx, heap, &l->alloc_dbgdActList, "dbgdCopyActNode: setNode");
  }
  freeChunk(kctx, heap, listp, "dbgdCopyActList: setList");
}

void dbgdFreeFilters(dbgc *ctx, dbgdEventNode *node, kgsmp *kctx, kghds *heap) {
  dbgdFilterNode **arr = node->filt_dbgdEventNode;
  if (!arr) return;
  for (uint32_t i = 0; i < node->nfilt_dbgdEventNode; ++i) {
    dbgdFilterNode *f = arr[i];
    if (!f) continue;
    // The blocks go too: a long-lived group would otherwise keep every
    // replaced filter's arguments until its body dies.
    for (uint32_t j = 0; f->blks_dbgdFilterNode && j < f->count_dbgdFilterNode; ++j)
      dbgdFreeArgNode(ctx, &f->blks_dbgdFilterNode[j], kctx, heap);
    freeChunk(kctx, heap, &f->blks_dbgdFilterNode, "dbgdCopyFilters: filterNodes");
    freeChunk(kctx, heap, &arr[i], "dbgdCopyFilters: orFilters");
  }
  freeChunk(kctx, heap, &node->filt_dbgdEventNode, "dbgdCopyFilters: filters");
}

int dbgdFreeEventNode(dbgc *ctx, dbgdEventNode **nodep, kgsmp *kctx, dbgdEventGrpBody *body) {
  kghds *sub = body->subheap_dbgdEventGrpBody;
  dbgdEventNode *n = *nodep;
  body->step_dbgdEventGrpBody = DBGD_STEP_FREE;
  body->inflight_dbgdEventGrpBody = n;
  dbgdFreeArgNode(ctx, &n->payload_dbgdEventNode, kctx, sub);
  dbgdFreeActList(ctx, &n->acts_dbgdEventNode, kctx, sub);
  freeChunk(kctx, sub, &n->evname_dbgdEventNode, "dbgdCopyEvent: eventName");
  freeChunk(kctx, sub, &n->tgtname_dbgdEventNode, "dbgdCopyEvent: eventName");
  freeChunk(kctx, sub, &n->spec_dbgdEventNode, "dbgdCopyEvent: eventName");
  if (n->flags_dbgdEventNode & DBGD_NODE_FILTERS) dbgdFreeFilters(ctx, n, kctx, sub);
  freeChunk(kctx, sub, &body->inflight_dbgdEventGrpBody, "dbgdCopyEvent: setNode");
  *nodep = nullptr;
  body->step_dbgdEventGrpBody = DBGD_STEP_IDLE;
  return 0;
}

// ---------------------------------------------------------------------------
// Utilities.

void dbgdutlHeapAlloc(dbgc *ctx, kghds *parent, uint32_t nbkt, kghds **out) {
  kgsmp *kctx = dbgdCtxGp(ctx);
  kghds *h = static_cast<kghds *>(kghalf(kctx, parent, KGH_DS_SIZE(nbkt ? nbkt : 1), 1, 0, "dbgdutlHeapAlloc: kghalf"));
  kghini(kctx, h, 4096, parent, kNoIndex, kNoIndex, kNoIndex, 1, nullptr, nullptr, 0, "dbgdutlHeapAlloc: kghins");
  *out = h;
}

void dbgdutlHeapFree(dbgc *ctx, kghds *parent, kghds **heap) {
  if (!*heap) return;
  kgsmp *kctx = dbgdCtxGp(ctx);
  kghfrh(kctx, *heap);
  kghfrf(kctx, parent, *heap, "dbgdutlHeapAlloc: kghfrf");
  kghfrempty_ex(kctx, parent, 0);
  *heap = nullptr;
}

int dbgdutlStr2Ub4(const char *text, uint32_t *value) {
  *value = 0;
  if (!text || !*text) return 0;
  int base = 10;
  size_t n = strlen(text);
  if (n > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) base = 16;
  // strtoul would skip blanks and accept a sign; the whole text must be digits.
  const char *p = base == 16 ? text + 2 : text;
  for (const char *q = p; *q; ++q) {
    char c = *q;
    bool ok = (c >= '0' && c <= '9') || (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!ok) return 0;
  }
  errno = 0;
  char *end = nullptr;
  unsigned long v = strtoul(text, &end, base);
  if (!end || *end || errno == ERANGE || v > 0xffffffffUL) return 0;
  *value = uint32_t(v);
  return 1;
}

}  // extern "C"
