#include "diag/core/dbgdpzp.h"

#include <cstring>

#include "diag/core/dbgdpztab.h"

namespace {

const char kProduct[] = "dbgdpzp";
const char kFacility[] = "par";

// Frees the runtime context however the entry is left: after a normal end,
// after a failure of the runtime, and when an error of another layer
// unwinds through the parse.
struct CtxGuard {
  pzctx *ctx;
  ~CtxGuard() {
    if (ctx) dbgdpzpz(ctx);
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

bool sameName(size_t len, const char *got, const char *want) {
  return len > 0 && len <= 31 && std::strcmp(got, want) == 0;
}

}  // namespace

extern "C" void dbgdpzpcste(void *dst, const void *src) { std::memcpy(dst, src, sizeof(pzstke)); }

extern "C" void dbgdpzpcval(void *dst, const void *src) { std::memcpy(dst, src, sizeof(void *)); }

extern "C" void dbgdpzpk(void *cli, pzctx *ctx, lpmpctx *lpm, int, uint16_t start,
                         const pzCbks *cbk, uint8_t mode) {
  ctx->kind_pzctx = 2;
  ctx->lpm_pzctx = lpm;
  ctx->cli_pzctx = cli;
  ctx->stk_pzctx = nullptr;
  ctx->rsv1_pzctx[0] = ctx->rsv1_pzctx[1] = 0;
  ctx->top_pzctx = -1;
  ctx->rsv2_pzctx[0] = ctx->rsv2_pzctx[1] = -1;
  ctx->rsv3_pzctx[0] = ctx->rsv3_pzctx[1] = 0;

  const size_t blksz = 2 * sizeof(void *);
  if (cbk && cbk->alloc_pzCbks)
    ctx->blk_pzctx = static_cast<void **>(cbk->alloc_pzCbks(cli, blksz));
  else
    ctx->blk_pzctx = static_cast<void **>(
        lmmmalloc(lpm->mem_lpmpctx, lmmtophp(lpm->mem_lpmpctx), blksz, 0, __FILE__, __LINE__));
  ctx->nblk_pzctx = 2;

  ctx->stkw_pzctx = sizeof(pzstke);
  ctx->dbgbase_pzctx = DBGDPZ_DBGMSG;
  ctx->tokbase_pzctx = DBGDPZ_TOKMSG;
  ctx->tokend_pzctx = DBGDPZ_TOKEND;
  ctx->valsz_pzctx = sizeof(void *);
  ctx->ctxsz_pzctx = sizeof(pzctx);
  ctx->nnts_pzctx = DBGDPZP_NNTS;
  ctx->maxterm_pzctx = DBGDPZP_MAXTERM;
  ctx->w68_pzctx = 20;
  ctx->last_pzctx = DBGDPZP_LAST;
  ctx->nmap_pzctx = DBGDPZP_NMAP;
  ctx->b80_pzctx = 0;
  ctx->mode_pzctx = mode;
  ctx->skip_pzctx = 0;
  ctx->b84_pzctx = 0;
  ctx->status_pzctx = 1;
  ctx->start_pzctx = start;
  ctx->w92_pzctx = 0;

  ctx->dact_pzctx = dbgdpzpdact;
  ctx->dgoto_pzctx = dbgdpzpdgoto;
  ctx->act_pzctx = dbgdpzpact;
  ctx->goto_pzctx = dbgdpzpgoto;
  ctx->atabl_pzctx = dbgdpzpatabl;
  ctx->chek_pzctx = dbgdpzpchek;
  ctx->lhsn_pzctx = dbgdpzplhsn;
  ctx->rhsc_pzctx = dbgdpzprhsc;
  ctx->roff_pzctx = dbgdpzproff;
  ctx->gram_pzctx = dbgdpzpgram;
  ctx->nul_pzctx = nullptr;
  ctx->map_pzctx = dbgdpzpmap;
  ctx->tkno_pzctx = dbgdpzptkno;
  ctx->ntgr_pzctx = dbgdpzpntgr;
  ctx->p156_pzctx = ctx->p160_pzctx = nullptr;
  ctx->yddb_pzctx = dbgdpzpyddb;
  ctx->tmdb_pzctx = dbgdpzptmdb;
  ctx->red_pzctx = dbgdpzpred;
  ctx->reduce_pzctx = dbgdpzax;

  pz5ckcallb7(ctx, cbk);
  ctx->cval_pzctx = dbgdpzpcval;
  ctx->cste_pzctx = dbgdpzpcste;
}

extern "C" void dbgdpzpz(pzctx *ctx) { pz5ctxfr7(ctx); }

extern "C" int8_t dbgdpzpparse(void *cli, const pzCbks *cbk, uint16_t start, uint8_t mode) {
  lpmpctx *lpm = lpminit(0);
  pzctx *ctx;
  if (cbk && cbk->alloc_pzCbks)
    ctx = static_cast<pzctx *>(cbk->alloc_pzCbks(cli, sizeof(pzctx)));
  else
    ctx = static_cast<pzctx *>(lmmmalloc(lpm->mem_lpmpctx, lmmtophp(lpm->mem_lpmpctx),
                                         sizeof(pzctx), 0, __FILE__, __LINE__));
  if (!ctx) return -1;
  std::memset(static_cast<void *>(ctx), 0, sizeof *ctx);
  // Until the callbacks are installed, freeing must take the same road as
  // the allocation above.
  ctx->cbk_pzctx = cbk && cbk->alloc_pzCbks ? cbk : nullptr;
  ctx->lpm_pzctx = lpm;
  ctx->msg_pzctx = lpm->msg_lpmpctx;
  ctx->fac_pzctx = lemfaa(ctx->msg_pzctx, 0, kProduct, kFacility, 10000, 10000);
  ctx->errst_pzctx = 0;

  CtxGuard guard{ctx};
  uint8_t result = 0;
  void *value = nullptr;
  try {
    FrameGuard frame(ctx->msg_pzctx);
    dbgdpzpk(cli, ctx, lpm, 0, start, cbk, mode);
    pz5strt7(ctx, cli, &result, 0, &value, sizeof value);
  } catch (const lemexc &) {
    lemctx *msg = ctx->msg_pzctx;
    lempbas(msg);
    char prod[32] = "", fac[32] = "";
    size_t plen = lemgpd(msg, 1, prod, sizeof prod);
    size_t flen = lemgef(msg, 1, fac, sizeof fac);
    if (ctx->errst_pzctx == -1) result = 0xFF;
    if (sameName(plen, prod, kProduct) && sameName(flen, fac, kFacility)) {
      lemdec(msg, 1);
    } else {
      // Someone else's failure: free the context, then let it go on.
      guard.ctx = nullptr;
      dbgdpzpz(ctx);
      lempbar(msg);
      lemprse(msg);
    }
  }
  return static_cast<int8_t>(result);
}
