// Event scopes: entering a scope arms its member settings with a fresh
// sequence and adds their bits to the fast-check descriptor; leaving it
// disarms them and restores the descriptor. After every change of a group
// the member lists are rebuilt from the scoped settings present.
#include <cstring>

#include "diag/core/dbgd.h"
#include "diag/core/dbgdi.h"
#include "kernel/kgapi.h"

namespace {

dbgdScopeMasks *masksOf(dbgdArgBlock *p) {
  return p && p->vblk_dbgdArgBlock && p->vsize_dbgdArgBlock >= sizeof(dbgdScopeMasks)
             ? static_cast<dbgdScopeMasks *>(p->vblk_dbgdArgBlock)
             : nullptr;
}

dbgdEventNode *member(dbgdArgBlock *p, uint32_t i) { return static_cast<dbgdEventNode *>(p->val_dbgdArgBlock[i]); }

// The sequence the scope was entered with, 0 when it is not entered. It is
// read from every member: a member disarmed by a filter, or one added while
// the scope was entered, holds 0 and must not hide the others.
uint64_t entrySeq(dbgdArgBlock *p) {
  uint64_t s = 0;
  for (uint32_t i = 0; i < DBGD_SCOPE_MAXMEMB; ++i)
    if (dbgdEventNode *m = member(p, i))
      if (m->seq_dbgdEventNode > s) s = m->seq_dbgdEventNode;
  return s;
}

void forgetSavedMasks(dbgdEventGrpBody *body) {
  if (!body) return;
  dbgdLink *head = &body->settings_dbgdEventGrpBody;
  for (dbgdLink *l = head->next_dbgdLink; l != head; l = l->next_dbgdLink) {
    dbgdEventNode *s = dbgdNodeOfList(l);
    if (!(s->flags_dbgdEventNode & DBGD_KIND_SCOPE)) continue;
    if (dbgdScopeMasks *sm = masksOf(s->payload_dbgdEventNode))
      for (uint64_t &m : sm->saved_dbgdScopeMasks) m = 0;
  }
}

}  // namespace

extern "C" {

int dbgdEnterScopeInt(dbgc *ctx, uint32_t gid, uint64_t target) {
  dbgdEventGrpBody *body = dbgdCtxBody(ctx);
  dbgdArgBlock *p = nullptr;
  if (!dbgdChkEventInt(ctx, body, gid, target, &p)) return 0;
  if (!p || entrySeq(p) != 0) return 1;
  uint64_t seq = ++dbgdCtxScopeCnt(ctx);
  for (uint32_t i = 0; i < DBGD_SCOPE_MAXMEMB; ++i)
    if (dbgdEventNode *m = member(p, i))
      if (!(m->flags_dbgdEventNode & DBGD_NODE_DISARMED)) m->seq_dbgdEventNode = seq;
  if (dbgdScopeMasks *sm = masksOf(p))
    for (int i = 0; i < 3; ++i) {
      sm->saved_dbgdScopeMasks[i] = body->mask_dbgdEventGrpBody[i];
      body->mask_dbgdEventGrpBody[i] |= sm->member_dbgdScopeMasks[i];
    }
  return 1;
}

int dbgdExitScopeInt(dbgc *ctx, uint32_t gid, uint64_t target) {
  dbgdEventGrpBody *body = dbgdCtxBody(ctx);
  dbgdArgBlock *p = nullptr;
  if (!dbgdChkEventInt(ctx, body, gid, target, &p)) return 0;
  if (!p) return 1;
  uint64_t s = entrySeq(p);
  if (s == 0) return 1;
  for (uint32_t i = 0; i < DBGD_SCOPE_MAXMEMB; ++i)
    if (dbgdEventNode *m = member(p, i)) m->seq_dbgdEventNode = 0;
  // Saved masks always hold the scope setting's own bits. Zero masks mean
  // that a command rebuilt the member lists while the scope was entered, or
  // that a scope left out of order rebuilt the descriptor; copying them
  // back would switch every setting off, so the descriptor is rebuilt.
  dbgdScopeMasks *sm = masksOf(p);
  if (s == dbgdCtxScopeCnt(ctx) && sm && (sm->saved_dbgdScopeMasks[0] | sm->saved_dbgdScopeMasks[1])) {
    for (int i = 0; i < 3; ++i) body->mask_dbgdEventGrpBody[i] = sm->saved_dbgdScopeMasks[i];
  } else {
    dbgdEventGrp *g = dbgdCtxActGrp(ctx);
    dbgdEventGrpBody *rb = g ? g->body_dbgdEventGrp : body;
    dbgdRebuildFastChk(ctx, rb);
    // Masks saved by the entries still open hold this scope's member bits;
    // their exits rebuild too instead of restoring them.
    forgetSavedMasks(rb);
  }
  return 1;
}

void dbgdResetScopePayload(dbgdEventNode *scope) {
  dbgdArgBlock *p = scope->payload_dbgdEventNode;
  if (!p) return;
  for (uint32_t i = 0; i < DBGD_SCOPE_MAXMEMB; ++i) {
    p->val_dbgdArgBlock[i] = nullptr;
    // Slots hold members now, not values: nothing may free them as values.
    p->len_dbgdArgBlock[i] = 0;
  }
  p->count_dbgdArgBlock = 0;
  if (dbgdScopeMasks *sm = masksOf(p)) memset(sm, 0, sizeof *sm);
}

void dbgdRebuildScope(dbgc *ctx, kgsmp *kctx, dbgdEventGrpBody *body, int quiet) {
  if (!body) return;
  dbgdLink *head = &body->settings_dbgdEventGrpBody;
  if (dbgdLinkEmpty(head)) return;
  bool anyScope = false;
  for (dbgdLink *l = head->next_dbgdLink; l != head; l = l->next_dbgdLink) {
    dbgdEventNode *s = dbgdNodeOfList(l);
    if (s->flags_dbgdEventNode & DBGD_KIND_SCOPE) {
      dbgdResetScopePayload(s);
      anyScope = true;
    }
  }
  if (!anyScope) return;
  for (dbgdLink *l = head->next_dbgdLink, *next; l != head; l = next) {
    next = l->next_dbgdLink;
    dbgdEventNode *m = dbgdNodeOfList(l);
    if (!(m->flags_dbgdEventNode & DBGD_NODE_SCOPED)) continue;
    const dbgdEventNode *sc = m->scope_dbgdEventNode;
    dbgdEventNode *p = sc ? dbgdLookupEventNode(body, sc->gid_dbgdEventNode, sc->target_dbgdEventNode, 0, 0) : nullptr;
    if (p && !(p->flags_dbgdEventNode & DBGD_KIND_SCOPE)) p = nullptr;
    if (p && p->payload_dbgdEventNode) {
      // Every member, a seventeenth too, points at the scope of this group:
      // its old pointer may lead into a parse that is gone.
      m->scope_dbgdEventNode = p;
      dbgdArgBlock *pp = p->payload_dbgdEventNode;
      if (pp->count_dbgdArgBlock < DBGD_SCOPE_MAXMEMB) {
        if (dbgdScopeMasks *sm = masksOf(pp))
          dbgdSetBits(sm->member_dbgdScopeMasks, m->gid_dbgdEventNode, m->target_dbgdEventNode, 0);
        for (uint32_t i = 0; i < DBGD_SCOPE_MAXMEMB; ++i)
          if (!pp->val_dbgdArgBlock[i]) {
            pp->val_dbgdArgBlock[i] = m;
            break;
          }
        pp->count_dbgdArgBlock += 1;
      }
    } else if (quiet) {
      dbgdRemoveNode(ctx, kctx, body, m);
    } else {
      kgesin(kctx, dbgdFac(ctx, kctx), "dbgdrebuildScope_Scope_Missing", 2,
             KGE_NUM(sc ? sc->gid_dbgdEventNode : 0), KGE_NUM(sc ? sc->target_dbgdEventNode : 0));
    }
  }
  for (dbgdLink *l = head->next_dbgdLink, *next; l != head; l = next) {
    next = l->next_dbgdLink;
    dbgdEventNode *s = dbgdNodeOfList(l);
    if ((s->flags_dbgdEventNode & DBGD_KIND_SCOPE) &&
        (!s->payload_dbgdEventNode || s->payload_dbgdEventNode->count_dbgdArgBlock == 0))
      dbgdRemoveNode(ctx, kctx, body, s);
  }
}

}  // extern "C"
