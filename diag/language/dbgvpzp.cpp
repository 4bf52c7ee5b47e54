#include "diag/language/dbgvpzp.h"

#include <cstring>

#include "diag/language/dbgvpztab.h"

namespace {

const char kProduct[] = "dbgvpzp";
const char kFacility[] = "par";

struct CtxGuard {
  pzctx *ctx;
  ~CtxGuard() {
    if (ctx) dbgvpzpz(ctx);
  }
};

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

extern "C" void dbgvpzpcste(void *dst, const void *src) { std::memcpy(dst, src, sizeof(pzstke)); }

extern "C" void dbgvpzpcval(void *dst, const void *src) { std::memcpy(dst, src, sizeof(void *)); }

extern "C" void dbgvpzpk(void *cli, pzctx *ctx, lpmpctx *lpm, uint16_t ident, const pzCbks *cbk,
                         uint8_t trace) {
  ctx->kind_pzctx = 2;
  ctx->lpm_pzctx = lpm;
  ctx->cli_pzctx = cli;
  ctx->stk_pzctx = nullptr;
  ctx->top_pzctx = -1;
  ctx->rsv2_pzctx[0] = ctx->rsv2_pzctx[1] = -1;

  const size_t blksz = 2 * sizeof(void *);
  if (cbk && cbk->alloc_pzCbks)
    ctx->blk_pzctx = static_cast<void **>(cbk->alloc_pzCbks(cli, blksz));
  else
    ctx->blk_pzctx = static_cast<void **>(
        lmmmalloc(lpm->mem_lpmpctx, lmmtophp(lpm->mem_lpmpctx), blksz, 0, __FILE__, __LINE__));
  ctx->nblk_pzctx = 2;

  ctx->stkw_pzctx = sizeof(pzstke);
  ctx->valsz_pzctx = sizeof(void *);
  ctx->ctxsz_pzctx = sizeof(pzctx);
  ctx->nnts_pzctx = DBGVPZP_NNTS;
  ctx->maxterm_pzctx = DBGVPZP_MAXTERM;
  ctx->w68_pzctx = 20;
  ctx->last_pzctx = DBGVPZP_LAST;
  ctx->nmap_pzctx = DBGVPZP_NMAP;
  ctx->mode_pzctx = trace;
  ctx->status_pzctx = 1;
  ctx->start_pzctx = ident;

  ctx->dact_pzctx = dbgvpzpdact;
  ctx->dgoto_pzctx = dbgvpzpdgoto;
  ctx->act_pzctx = dbgvpzpact;
  ctx->goto_pzctx = dbgvpzpgoto;
  ctx->atabl_pzctx = dbgvpzpatabl;
  ctx->chek_pzctx = dbgvpzpchek;
  ctx->lhsn_pzctx = dbgvpzplhsn;
  ctx->rhsc_pzctx = dbgvpzprhsc;
  ctx->map_pzctx = dbgvpzpmap;
  ctx->tkno_pzctx = dbgvpzptkno;
  ctx->yddb_pzctx = dbgvpzpyddb;
  ctx->tmdb_pzctx = dbgvpzptmdb;
  ctx->reduce_pzctx = dbgvpzax;

  pz5ckcallb7(ctx, cbk);
  ctx->cval_pzctx = dbgvpzpcval;
  ctx->cste_pzctx = dbgvpzpcste;
}

extern "C" void dbgvpzpz(pzctx *ctx) { pz5ctxfr7(ctx); }

extern "C" uint8_t dbgvpzpparse(void *cli, const pzCbks *cbk, uint16_t ident, uint8_t trace) {
  lpmpctx *lpm = lpminit(0);
  pzctx *ctx;
  if (cbk && cbk->alloc_pzCbks)
    ctx = static_cast<pzctx *>(cbk->alloc_pzCbks(cli, sizeof(pzctx)));
  else
    ctx = static_cast<pzctx *>(lmmmalloc(lpm->mem_lpmpctx, lmmtophp(lpm->mem_lpmpctx),
                                         sizeof(pzctx), 0, __FILE__, __LINE__));
  if (!ctx) return 255;
  std::memset(static_cast<void *>(ctx), 0, sizeof *ctx);
  ctx->cbk_pzctx = cbk && cbk->alloc_pzCbks ? cbk : nullptr;
  ctx->lpm_pzctx = lpm;
  ctx->msg_pzctx = lpm->msg_lpmpctx;
  ctx->fac_pzctx = lemfaa(ctx->msg_pzctx, 0, kProduct, kFacility, 10000, 10000);

  CtxGuard guard{ctx};
  uint8_t result = 0;
  void *value = nullptr;
  try {
    FrameGuard frame(ctx->msg_pzctx);
    dbgvpzpk(cli, ctx, lpm, ident, cbk, trace);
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
      guard.ctx = nullptr;
      dbgvpzpz(ctx);
      lempbar(msg);
      lemprse(msg);
    }
  }
  return result;
}
