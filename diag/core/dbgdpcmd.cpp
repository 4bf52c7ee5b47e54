// Setting events from text (dbgdpcmd.h): parse handles, parsing and applying
// event-setting texts to an event group, and listing a group's settings back.
#include "diag/core/dbgdpcmd.h"

#include <cstring>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcint.h"
#include "diag/core/dbgd_up.h"
#include "kernel/kgapi.h"
#include "platform/runtime/slrt.h"

#define DBGDPCMD_STR_(x) #x
#define DBGDPCMD_STR(x) DBGDPCMD_STR_(x)

namespace {

enum {
  kErrParse = 49100,
  kErrNoCursor = 49150,
  kErrNoGroup = 49151,
  kErrNoHandle = 49152,
};

// An entry point: inside an error frame, with a disabled error signalling
// lifted for the call; a caught error stays for the caller.
template <class F>
int entry(dbgc *ctx, F body) {
  if (!ctx || !ctx->gp) return 0;
  kgsmp *gp = ctx->gp;
  uint32_t dis = ctx->sig_disabled;
  const char *by = ctx->sig_disabled_by;
  bool lift = dis && !(gp->kgepga_.flags_kgepg & KGEPG_HOSTFLAG);
  if (lift) ctx->sig_disabled = 0;
  int err = kge_protect(gp, body, [gp](int) { kgekeep(gp); });
  if (lift) {
    ctx->sig_disabled = dis;
    ctx->sig_disabled_by = by;
  }
  return err ? 0 : 1;
}

[[noreturn]] void signalNum(dbgc *ctx, int32_t err) { kgesec1(ctx->gp, dbgc_fac(ctx), err, KGE_NUM(0)); }

inline bool lstEmpty(const dbgdpLstHd *h) { return h->next_dbgdLink == h; }

// The location marker before new settings are added.
void eveppdebug(dbgc *ctx, uint32_t n) {
  auto *b = static_cast<dbgdEventGrpBody *>(ctx->act_body);
  if (b && dbgdFastChk(b, n)) dbgdChkEventInt(ctx, b, DBGD_EV_EVEPPDEBUG, n, nullptr);
}

// The action list of an immediate statement (it has no event).
dbgdActList *stmtActions(dbgdPrsCtx *pc) {
  return reinterpret_cast<dbgdEventNode *>(&pc->evtmpl_dbgdPrsCtx)->acts_dbgdEventNode;
}

// The parse holds a statement's actions newest first; an immediate
// statement runs them in the order written, as a setting's copy does.
void writtenOrder(dbgdActList *list) {
  if (!list) return;
  dbgdLink *h = &list->head_dbgdActList, *p = h;
  do {
    dbgdLink *n = p->next_dbgdLink;
    p->next_dbgdLink = p->prev_dbgdLink;
    p->prev_dbgdLink = n;
    p = n;
  } while (p != h);
}

// Moves the cursor to the next listed setting after its own and gives
// that setting's text; null at the end (the cursor then null too) or when
// the group has no body (the cursor left as it was).
const char *nextStmtText(dbgc *ctx, dbgdEventGrp *grp, dbgdEventNode **cursor) {
  if (!cursor) signalNum(ctx, kErrNoCursor);
  dbgdEventGrp *g = grp ? grp : dbgdGetActiveEventGrp(ctx);
  dbgdEventGrpBody *b = g ? g->body_dbgdEventGrp : nullptr;
  if (!b) return nullptr;
  dbgdLink *head = &b->settings_dbgdEventGrpBody;
  dbgdLink *l = *cursor ? (*cursor)->list_dbgdEventNode.next_dbgdLink : head->next_dbgdLink;
  for (; l != head; l = l->next_dbgdLink) {
    auto *n = reinterpret_cast<dbgdEventNode *>(reinterpret_cast<char *>(l) -
                                                offsetof(dbgdEventNode, list_dbgdEventNode));
    if (!(n->flags_dbgdEventNode & DBGD_KIND_SCOPE)) {
      *cursor = n;
      return n->spec_dbgdEventNode ? n->spec_dbgdEventNode : "";
    }
  }
  *cursor = nullptr;
  return nullptr;
}

// Hands the next setting's text and its length to copy, which answers the
// length it wrote, told through len (0 at the end or on an error).
template <class F>
int nextStmt(dbgc *ctx, dbgdEventGrp *grp, dbgdEventNode **cursor, uint32_t *len, F copy) {
  if (len) *len = 0;
  return entry(ctx, [&] {
    const char *spec = nextStmtText(ctx, grp, cursor);
    if (!spec) return;
    int w = copy(spec, uint32_t(std::strlen(spec)));
    if (len) *len = uint32_t(w);
  });
}

}  // namespace

extern "C" {

int dbgdInitParse(dbgc *ctx, dbgdPrsCtx **handle) {
  return dbgdInitParseCbks2(ctx, handle, nullptr, nullptr, nullptr, nullptr);
}

int dbgdInitParseCbks(dbgc *ctx, dbgdPrsCtx **handle, dbgdpSpclActCbk spcl, dbgdpEvNumCbk evnum,
                      dbgdpMorphCbk morph) {
  return dbgdInitParseCbks2(ctx, handle, spcl, evnum, morph, nullptr);
}

int dbgdInitParseCbks2(dbgc *ctx, dbgdPrsCtx **handle, dbgdpSpclActCbk spcl, dbgdpEvNumCbk evnum,
                       dbgdpMorphCbk morph, dbgdpDupCbk dup) {
  return entry(ctx, [&] {
    if (!handle) signalNum(ctx, kErrNoHandle);
    dbgdpInitPrsCtx(ctx, handle, ctx->heap, spcl, evnum, morph, 0);
    (*handle)->dup_dbgdPrsCtx = dup;
  });
}

int dbgdEndParse(dbgc *ctx, dbgdPrsCtx **handle) {
  return entry(ctx, [&] {
    if (!handle || !*handle) signalNum(ctx, kErrNoHandle);
    dbgdpFreePrsCtx(ctx, handle);
  });
}

int dbgdParseCmdDiag(dbgc *ctx, dbgdPrsCtx *handle, const char *text, uint32_t len,
                     uint32_t *parseflags) {
  return dbgdParseCmd(ctx, ctx ? ctx->gp : nullptr, nullptr, handle, text, len, 0, 0, parseflags);
}

void dbgdSetEvents(dbgc *ctx, kgsmp *kctx, dbgdEventGrpBody *body, dbgdLink *add, uint32_t origin,
                   uint64_t stamp, uint64_t dfltstamp, void *value, dbgdDupCbk dup) {
  if (!body || !add) return;
  for (dbgdLink *l = add->next_dbgdLink; l != add; l = l->next_dbgdLink) {
    auto *s = reinterpret_cast<dbgdEventNode *>(reinterpret_cast<char *>(l) -
                                                offsetof(dbgdEventNode, list_dbgdEventNode));
    // A scope already set keeps its members and its entry state.
    if ((s->flags_dbgdEventNode & DBGD_KIND_SCOPE) &&
        dbgdLookupEventNode(body, s->gid_dbgdEventNode, s->target_dbgdEventNode, 0, 0))
      continue;
    s->origin_dbgdEventNode = origin ? origin : body->grp_dbgdEventGrpBody->id_dbgdEventGrp;
    s->stamp_dbgdEventNode = stamp ? stamp : dfltstamp;
    dbgdEventNode *copy = nullptr;
    dbgdCopyEventNode(ctx, &copy, s, kctx, body);
    dbgdLinkEvent(ctx, kctx, copy, body, value, dup);
  }
}

int dbgdParseCmd(dbgc *ctx, kgsmp *kctx, dbgdEventGrp *grp, dbgdPrsCtx *h, const char *text,
                 uint32_t len, uint32_t origin, uint64_t stamp, uint32_t *parseflags) {
  return entry(ctx, [&] {
    kgsmp *gp = ctx->gp;
    if (!h) signalNum(ctx, kErrNoHandle);
    kgsmp *K = kctx ? kctx : gp;
    dbgdEventGrp *g = nullptr;
    bool latched = false, immediate = false;
    // Whatever happens, the per-parse heap goes, and so does what the
    // command set up around the group.
    auto closing = [&] {
      if (immediate) {
        ctx->evt_imm_flags &= ~uint32_t(DBGD_PFLG_IMMEDIATE);
        ctx->evt_origin_grp = 0;
      }
      if (latched) {
        latched = false;
        K->kgsfpt_->latch_free(K, g->latch_dbgdEventGrp);
      }
      dbgdpsmHeapFree(ctx, h->heap_dbgdPrsCtx, &h->pheap_dbgdPrsCtx);
    };
    kge_protect(
        gp,
        [&] {
          g = grp ? grp : dbgdGetActiveEventGrp(ctx);
          if (!g) signalNum(ctx, kErrNoGroup);

          uint32_t lo = 0, hi = 0;
          dbgdpsmTrcCtlPair(ctx, &lo, &hi);
          h->trclo_dbgdPrsCtx = lo;
          h->trchi_dbgdPrsCtx = hi;
          // The parse's records form the section "event_parse".
          dbgtGrp sect;
          memset(&sect, 0, sizeof sect);
          if ((lo || hi) && ctx->trcctx && dbgd_trc.grpb) {
            uint64_t f = 0;
            if (lo == 0xFFFFFFFFu && hi == 0xFFFFFFFFu) {
              if (dbgd_trc.eval_ctrl_event) f = dbgd_trc.eval_ctrl_event(ctx, DBGD_COMP_EVENTS, 1, 0, 0, nullptr);
            } else if (dbgd_trc.eval_ctrl_flags) {
              f = dbgd_trc.eval_ctrl_flags(ctx, DBGD_COMP_EVENTS, 1, 0, 0, lo, hi);
            }
            bool on = (f & 0x6) != 0;
            if (on && ((f >> 32) & 0x40000000u))
              on = dbgd_trc.eval_filters &&
                   dbgd_trc.eval_filters(ctx, DBGD_COMP_EVENTS, 0, 1, uint32_t(f), uint32_t(f >> 32),
                                         DBGT_BUCKET_DEFAULT, "dbgdParseCmd", "dbgdpcmd.cpp", __LINE__);
            if (on)
              dbgd_trc.grpb(&sect, 0x307aebeb, ctx, DBGD_COMP_EVENTS, 0, uint32_t(f), uint32_t(f >> 32),
                            "dbgdParseCmd", DBGT_BUCKET_DEFAULT,
                            "dbgdpcmd.cpp:" DBGDPCMD_STR(__LINE__) "\x01" "event_parse" "\x01" "eventStr '%s'; *parseFlags = 0x%X\n",
                            2, 0x19, text ? text : "", int(text ? len : 0), 0x13,
                            parseflags ? *parseflags : 0u);
          }

          int parsed = dbgdpParseEvent(ctx, h, text ? text : "", text ? len : 0);
          if (sect.id_dbgtGrp && dbgd_trc.grpe)
            dbgd_trc.grpe(&sect, "dbgdParseCmd", "dbgdpcmd.cpp:" DBGDPCMD_STR(__LINE__) "\x01", 0);
          if (!parsed) kgesec1(gp, dbgc_fac(ctx), kErrParse, KGE_TXT(text ? text : "", text ? len : 0));

          if (h->help_dbgdPrsCtx) {
            dbgdPrintHelpMsg(ctx, h);
            return;
          }
          if (h->stmtflags_dbgdPrsCtx & DBGDP_STMT_IMMEDIATE) {
            immediate = true;
            ctx->evt_imm_flags |= DBGD_PFLG_IMMEDIATE;
            if (parseflags) *parseflags |= DBGD_PFLG_IMMEDIATE;
            ctx->evt_origin_grp = origin;
            writtenOrder(stmtActions(h));
            dbgdRunActions(ctx, stmtActions(h));
            return;
          }

          if (kctx && (g->flags_dbgdEventGrp & DBGD_GRP_SHARED) && g->latch_dbgdEventGrp &&
              !(parseflags && (*parseflags & DBGD_PFLG_NOLATCH)) && K->kgsfpt_ && K->kgsfpt_->latch_get) {
            g->flags_dbgdEventGrp |= DBGD_GRP_LATCHED;
            K->kgsfpt_->latch_get(K, g->latch_dbgdEventGrp, 5, nullptr,
                                  K->kgsmsp_ ? K->kgsmsp_->dbgd_group_where_ : 0);
            latched = true;
          }
          if (!lstEmpty(&h->addlst_dbgdPrsCtx) && !g->body_dbgdEventGrp) dbgdInitEventGrpBody(ctx, K, g);
          eveppdebug(ctx, 1);
          dbgdEventGrpBody *b = g->body_dbgdEventGrp;
          dbgdSetEvents(ctx, K, b, &h->addlst_dbgdPrsCtx, origin, stamp, g->version_dbgdEventGrp + 1,
                        parseflags, h->dup_dbgdPrsCtx);
          dbgdDelEvents(ctx, K, b, &h->dellst_dbgdPrsCtx);
          dbgdCleanUpDiscards(ctx, K, b);
          g->version_dbgdEventGrp++;
          dbgdRebuildScope(ctx, K, b, 0);
          dbgdRebuildFastChk(ctx, b);
          if (dbgdGetNumEvents(g) == 0) dbgdDestroyEventGrpBody(ctx, K, g);
          dbgdEnableIfActiveGrp(ctx, g);
        },
        [&](int) {
          closing();
          kgerse(gp);
        });
    closing();
  });
}

int dbgdGetNxtEventStmt(dbgc *ctx, dbgdEventGrp *grp, dbgdEventNode **cursor, char *buf,
                        uint32_t *len) {
  return nextStmt(ctx, grp, cursor, len, [&](const char *spec, uint32_t l) {
    if (l >= DBGD_STMT_MAXLEN)
      dbgc_ierr(ctx, "dbgdGetNxtEventStmt_MAXEDLEN", 2, uint64_t(l), uint64_t(DBGD_STMT_MAXLEN));
    return lstprintf(buf, "%.*s", int(l), spec);
  });
}

int dbgdGetNxtEventStmt_StackAlloc(dbgc *ctx, dbgdEventGrp *grp, dbgdEventNode **cursor, char **buf,
                                   uint32_t *len) {
  return nextStmt(ctx, grp, cursor, len, [&](const char *spec, uint32_t l) {
    char *p = static_cast<char *>(kghstack_alloc(ctx->gp, l + 1, "dbgdGetNxtEventStmt:eventStr"));
    int w = lstprintf(p, "%.*s", int(l + 1), spec);
    *buf = p;
    return w;
  });
}

}  // extern "C"
