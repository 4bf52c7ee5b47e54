// Internals shared by the event layer's modules: the context words the
// layer owns, error helpers, list helpers, trace output, the removal of a
// setting from a body, and the services of the error-time extractor that
// the layer calls.
#ifndef QUILL_DIAG_CORE_DBGDI_H
#define QUILL_DIAG_CORE_DBGDI_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcint.h"
#include "diag/core/dbgd.h"
#include "kernel/kgapi.h"

// ---------------------------------------------------------------------------
// Context words.

inline dbgdEventGrpBody *&dbgdCtxBody(dbgc *ctx) {
  return reinterpret_cast<dbgdEventGrpBody *&>(ctx->act_body);
}
inline kgsmp *dbgdCtxGp(dbgc *ctx) { return ctx ? ctx->gp : nullptr; }
inline kghds *dbgdCtxHeap(dbgc *ctx) { return ctx->heap; }
inline dbgdEventGrp *&dbgdCtxDefGrp(dbgc *ctx) { return reinterpret_cast<dbgdEventGrp *&>(ctx->evt_dflt_grp); }
inline dbgdEventGrp *&dbgdCtxActGrp(dbgc *ctx) { return reinterpret_cast<dbgdEventGrp *&>(ctx->evt_act_grp); }
inline dbgdEventGrpBody **&dbgdCtxFastChk(dbgc *ctx) {
  return reinterpret_cast<dbgdEventGrpBody **&>(ctx->evt_fchk);
}
inline uint64_t &dbgdCtxScopeCnt(dbgc *ctx) { return ctx->evt_scope_ctr; }
inline dbgdEventNode *&dbgdCtxCurEvent(dbgc *ctx) { return reinterpret_cast<dbgdEventNode *&>(ctx->evt_cur); }
inline uint32_t &dbgdCtxCurOrigin(dbgc *ctx) { return ctx->evt_origin_grp; }
inline uint32_t &dbgdCtxImmediate(dbgc *ctx) { return ctx->evt_imm_flags; }
// Clears the eight event words.
inline void dbgdCtxClearEvents(dbgc *ctx) {
  ctx->evt_dflt_grp = nullptr;
  ctx->evt_act_grp = nullptr;
  ctx->evt_fchk = nullptr;
  ctx->evt_scope_ctr = 0;
  ctx->evt_cur = nullptr;
  ctx->evt_origin_grp = 0;
  ctx->evt_imm_flags = 0;
}
// Signalling disabled on the context, and by whom.
inline uint32_t &dbgdCtxSigDisabled(dbgc *ctx) { return ctx->sig_disabled; }
inline const char *&dbgdCtxSigDisabledBy(dbgc *ctx) { return ctx->sig_disabled_by; }
// The owner's extractor-alive update callback, or null.
inline dbgc_cbf dbgdCtxGxkAlive(dbgc *ctx) { return ctx->iparams ? ctx->iparams->gxk_alive_update : nullptr; }
// The generic context actions run in.
inline kgsmp *dbgdCtxActGp(dbgc *ctx) { return ctx->alt_gp ? ctx->alt_gp : ctx->gp; }

// The message facility of the context (cached from its generic context), or
// of the kernel context when there is no diagnostic context.
kgefa *dbgdFac(dbgc *ctx, kgsmp *kctx);

// ---------------------------------------------------------------------------
// Lists.

inline void dbgdLinkInit(dbgdLink *l) { l->next_dbgdLink = l->prev_dbgdLink = l; }
inline bool dbgdLinkEmpty(const dbgdLink *h) { return h->next_dbgdLink == h; }
inline void dbgdLinkAddHead(dbgdLink *h, dbgdLink *l) {
  l->next_dbgdLink = h->next_dbgdLink;
  l->prev_dbgdLink = h;
  h->next_dbgdLink->prev_dbgdLink = l;
  h->next_dbgdLink = l;
}
inline void dbgdLinkRemove(dbgdLink *l) {
  l->prev_dbgdLink->next_dbgdLink = l->next_dbgdLink;
  l->next_dbgdLink->prev_dbgdLink = l->prev_dbgdLink;
  dbgdLinkInit(l);
}
inline dbgdEventNode *dbgdNodeOfList(dbgdLink *l) {
  return reinterpret_cast<dbgdEventNode *>(reinterpret_cast<char *>(l) -
                                           offsetof(dbgdEventNode, list_dbgdEventNode));
}
inline dbgdEventNode *dbgdNodeOfHash(dbgdLink *l) {
  return reinterpret_cast<dbgdEventNode *>(reinterpret_cast<char *>(l) -
                                           offsetof(dbgdEventNode, hash_dbgdEventNode));
}
inline dbgdActNode *dbgdActOfLink(dbgdLink *l) {
  return reinterpret_cast<dbgdActNode *>(reinterpret_cast<char *>(l) - offsetof(dbgdActNode, link_dbgdActNode));
}

// Hash key of a setting or a request.
inline uint32_t dbgdKey(uint32_t gid, uint64_t target) { return target ? (uint32_t)target : gid; }

// Value i of an argument block when present.
inline bool dbgdArgPresent(const dbgdArgBlock *b, uint32_t i) {
  return b && b->count_dbgdArgBlock > i && b->len_dbgdArgBlock[i] != 0 && b->val_dbgdArgBlock[i];
}
inline uint32_t dbgdArgUb4(const dbgdArgBlock *b, uint32_t i) {
  return *static_cast<const uint32_t *>(b->val_dbgdArgBlock[i]);
}

// ---------------------------------------------------------------------------
// Changes of a body shared by the modules.

// Takes a setting out of the body's hash and list and frees it, recording
// the steps. A scope setting's members lose their scope pointer, and a
// member leaves its scope's member slots, so no pointer to freed memory
// stays behind.
void dbgdRemoveNode(dbgc *ctx, kgsmp *kctx, dbgdEventGrpBody *body, dbgdEventNode *node);

// The eveppdebug check at location n of a change.
void dbgdEveppdebug(dbgc *ctx, uint32_t n);

// ---------------------------------------------------------------------------
// Trace output of the event layer (component diag_events). Level-1 traces
// are written only when a "trace" setting for the component asks; traces
// at level 255 with the default flags 0x2004 are always written.
enum { DBGD_TRC_FILE = 0x2004 };
bool dbgdTrcOn(dbgc *ctx, uint32_t level, uint32_t defflags);
void dbgdTrc(dbgc *ctx, uint32_t level, uint32_t defflags, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// ---------------------------------------------------------------------------
// Services of the error-time extractor.
struct dbgdxsvc {
  // Short call stack of depth frames into the buffer; each frame's function
  // name stands between "-" and "(".
  void (*callstack)(dbgc *ctx, uint32_t depth, char *buf, size_t size);
  // Nonzero when the tag of that name is set.
  int (*tagactive)(dbgc *ctx, const char *name);
  // Hands an action to the host's dispatcher: 1 accepted; signals 49205
  // when there is no dispatcher or it fails.
  int (*dispatch)(dbgc *ctx, uint32_t gid, uint32_t count, void **vals, uint32_t *lens);
};
extern "C" const dbgdxsvc *dbgdGetXsvc(void);
// Test seam: replaces the services (null restores the defaults).
extern "C" void dbgdSetXsvc(const dbgdxsvc *svc);

#endif
