// Binding of a generated grammar to the pz runtime (pzbind.h): the shared parse
// entry, context set-up and value copies every grammar's glue calls.
#include "platform/parser/pzbind.h"

#include <cstring>

namespace {

const char kFacility[] = "par";

// The client's allocation callback when it has one, else the memory library.
void *pzbindAlloc(const pzCbks *cbk, void *cli, lpmpctx *lpm, size_t size) {
  if (cbk && cbk->alloc_pzCbks) return cbk->alloc_pzCbks(cli, size);
  return lmmmalloc(lpm->mem_lpmpctx, lmmtophp(lpm->mem_lpmpctx), size, 0, __FILE__, __LINE__);
}

// Frees the runtime context however the entry is left: after a normal end,
// after a failure of the runtime, and when an error of another layer
// unwinds through the parse.
struct CtxGuard {
  pzctx *ctx;
  ~CtxGuard() {
    if (ctx) pz5ctxfr7(ctx);
  }
};

// Keeps the message library's frame on its chain exactly as long as the
// parse runs.
struct FrameGuard {
  lemctx *msg;
  lemfr fr;
  explicit FrameGuard(lemctx *m) : msg(m) { lemptfs(msg, &fr); }
  ~FrameGuard() { lemptfr(msg, &fr); }
};

// A name the message library answered (a length of 0 or over 31 is no answer).
bool sameName(size_t len, const char *got, const char *want) {
  return len > 0 && len <= 31 && std::strcmp(got, want) == 0;
}

}  // namespace

void pzbindCopyValue(void *dst, const void *src) { std::memcpy(dst, src, sizeof(void *)); }

void pzbindCopyEntry(void *dst, const void *src) { std::memcpy(dst, src, sizeof(pzstke)); }

void pzbindInit(pzctx *ctx, const pzbindGrammar &g, void *cli, lpmpctx *lpm, uint16_t start,
                const pzCbks *cbk, uint8_t mode) {
  const pzbindTables &t = *g.tables;
  ctx->kind_pzctx = 2;
  ctx->lpm_pzctx = lpm;
  ctx->cli_pzctx = cli;
  ctx->stk_pzctx = nullptr;
  ctx->rsv1_pzctx[0] = ctx->rsv1_pzctx[1] = 0;
  ctx->top_pzctx = -1;
  ctx->rsv2_pzctx[0] = ctx->rsv2_pzctx[1] = -1;
  ctx->rsv3_pzctx[0] = ctx->rsv3_pzctx[1] = 0;

  ctx->blk_pzctx = static_cast<void **>(pzbindAlloc(cbk, cli, lpm, 2 * sizeof(void *)));
  ctx->nblk_pzctx = 2;

  ctx->stkw_pzctx = sizeof(pzstke);
  ctx->dbgbase_pzctx = g.dbgbase;
  ctx->tokbase_pzctx = g.tokbase;
  ctx->tokend_pzctx = g.tokend;
  ctx->valsz_pzctx = sizeof(void *);
  ctx->ctxsz_pzctx = sizeof(pzctx);
  ctx->nnts_pzctx = t.nnts;
  ctx->maxterm_pzctx = t.maxterm;
  ctx->w68_pzctx = 20;
  ctx->last_pzctx = t.last;
  ctx->nmap_pzctx = t.nmap;
  ctx->b80_pzctx = 0;
  ctx->mode_pzctx = mode;
  ctx->skip_pzctx = 0;
  ctx->b84_pzctx = 0;
  ctx->status_pzctx = 1;
  ctx->start_pzctx = start;
  ctx->w92_pzctx = 0;

  ctx->dact_pzctx = t.dact;
  ctx->dgoto_pzctx = t.dgoto;
  ctx->act_pzctx = t.act;
  ctx->goto_pzctx = t.gto;
  ctx->atabl_pzctx = t.atabl;
  ctx->chek_pzctx = t.chek;
  ctx->lhsn_pzctx = t.lhsn;
  ctx->rhsc_pzctx = t.rhsc;
  ctx->roff_pzctx = t.roff;
  ctx->gram_pzctx = t.gram;
  ctx->nul_pzctx = nullptr;
  ctx->map_pzctx = t.map;
  ctx->tkno_pzctx = t.tkno;
  ctx->ntgr_pzctx = t.ntgr;
  ctx->p156_pzctx = ctx->p160_pzctx = nullptr;
  ctx->yddb_pzctx = t.yddb;
  ctx->tmdb_pzctx = t.tmdb;
  ctx->red_pzctx = t.red;
  ctx->reduce_pzctx = g.reduce;

  pz5ckcallb7(ctx, cbk);
  ctx->cval_pzctx = g.cval;
  ctx->cste_pzctx = g.cste;
}

int pzbindParse(const pzbindGrammar &g, void *cli, const pzCbks *cbk, uint16_t start, uint8_t mode) {
  lpmpctx *lpm = lpminit(0);
  pzctx *ctx = static_cast<pzctx *>(pzbindAlloc(cbk, cli, lpm, sizeof(pzctx)));
  if (!ctx) return -1;
  std::memset(static_cast<void *>(ctx), 0, sizeof *ctx);
  // Until the callbacks are installed, freeing must take the same road as
  // the allocation above.
  ctx->cbk_pzctx = cbk && cbk->alloc_pzCbks ? cbk : nullptr;
  ctx->lpm_pzctx = lpm;
  ctx->msg_pzctx = lpm->msg_lpmpctx;
  ctx->fac_pzctx = lemfaa(ctx->msg_pzctx, 0, g.product, kFacility, 10000, 10000);
  ctx->errst_pzctx = 0;

  CtxGuard guard{ctx};
  uint8_t result = 0;
  void *value = nullptr;
  try {
    FrameGuard frame(ctx->msg_pzctx);
    pzbindInit(ctx, g, cli, lpm, start, cbk, mode);
    pz5strt7(ctx, cli, &result, 0, &value, sizeof value);
  } catch (const lemexc &) {
    lemctx *msg = ctx->msg_pzctx;
    lempbas(msg);
    char prod[32] = "", fac[32] = "";
    size_t plen = lemgpd(msg, 1, prod, sizeof prod);
    size_t flen = lemgef(msg, 1, fac, sizeof fac);
    if (ctx->errst_pzctx == -1) result = 0xFF;
    if (sameName(plen, prod, g.product) && sameName(flen, fac, kFacility)) {
      lemdec(msg, 1);
    } else {
      // Someone else's failure: free the context, then let it go on.
      guard.ctx = nullptr;
      pz5ctxfr7(ctx);
      lempbar(msg);
      lemprse(msg);
    }
  }
  return result;
}

bool pzbindReduceReady(pzctx *ctx, int n) {
  if (ctx->top_pzctx + 1 < n + 1) ctx->status_pzctx = 4;
  return ctx->status_pzctx == 1 && !ctx->skip_pzctx;
}

int pzbindReduceDone(pzctx *ctx, int n, int nt) {
  ctx->cval_pzctx(ctx->push_pzctx, &ctx->res_pzctx);
  pzstke *stk = ctx->stk_pzctx;
  int top = ctx->top_pzctx;
  int newtop = top - n;
  pztokn *tok;
  if (n > 0) {
    tok = stk[top - n + 1].tok_pzstke;
  } else {
    tok = stk[newtop].tok_pzstke;
    if (tok) tok->refc_pztokn++;
  }
  for (int k = 2; k <= n; k++) {
    pztokn *t = stk[top - n + k].tok_pzstke;
    if (!t) continue;
    if (--t->refc_pztokn == 0) {
      ctx->rel_pzctx(ctx->cli_pzctx, 4, t);
      if (ctx->cur_pzctx == t) ctx->cur_pzctx = nullptr;
    }
  }
  ctx->top_pzctx = int16_t(newtop);
  int state = pz5goto7(ctx, stk[newtop].state_pzstke, nt);
  return pz5spus7(ctx, state, nt, ctx->push_pzctx, tok);
}
