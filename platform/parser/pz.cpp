// Table-driven LALR(1) parser runtime (pz.h): shift, reduce, syntax errors and
// unwinding over a grammar's tables.
#include "platform/parser/pz.h"

#include <cstring>

namespace {

constexpr int16_t kNone = -32768;
constexpr uint32_t kFirstStack = 8;
constexpr uint32_t kMaxStack = 10000;

// Debug message numbers, relative to dbgbase.
enum {
  kDbgReduce = 0, kDbgShift = 1, kDbgAccept = 2, kDbgError = 3, kDbgLookahead = 5,
  kDbgNewToken = 7,
};
// Syntax message: element 0 the offending token, then the expected terminals.
constexpr int kMsgSyntax = 49601;

[[noreturn]] void pzfail(pzctx *ctx, int err) {
  ctx->errst_pzctx = -1;
  lemsig(ctx->msg_pzctx, ctx->fac_pzctx, err);
}

void *pzalloc(pzctx *ctx, size_t size) {
  const pzCbks *cb = ctx->cbk_pzctx;
  void *p;
  if (cb && cb->alloc_pzCbks) {
    p = cb->alloc_pzCbks(ctx->cli_pzctx, size);
  } else {
    lmmctx *mem = ctx->lpm_pzctx ? ctx->lpm_pzctx->mem_lpmpctx : nullptr;
    p = lmmmalloc(mem, lmmtophp(mem), size, 0, __FILE__, __LINE__);
  }
  if (!p) pzfail(ctx, PZ_ERR_NOMEM);
  return p;
}

void pzfree(pzctx *ctx, void *p) {
  if (!p) return;
  const pzCbks *cb = ctx->cbk_pzctx;
  if (cb && cb->alloc_pzCbks) {
    if (cb->free_pzCbks) cb->free_pzCbks(ctx->cli_pzctx, p);
  } else {
    lmmctx *mem = ctx->lpm_pzctx ? ctx->lpm_pzctx->mem_lpmpctx : nullptr;
    lmmfree(mem, lmmtophp(mem), p, 0);
  }
}

// Makes room for one more entry on the stack.
void pzgrow(pzctx *ctx) {
  uint32_t need = uint32_t(ctx->top_pzctx + 2);
  if (ctx->stk_pzctx && need <= ctx->stkcap_pzctx) return;
  if (need > kMaxStack) pzfail(ctx, PZ_ERR_STACK);
  uint32_t cap = ctx->stkcap_pzctx ? ctx->stkcap_pzctx * 2 : kFirstStack;
  if (cap > kMaxStack) cap = kMaxStack;
  size_t bytes = size_t(cap) * sizeof(pzstke);
  const pzCbks *cb = ctx->cbk_pzctx;
  pzstke *stk;
  if (!ctx->stk_pzctx) {
    stk = static_cast<pzstke *>(pzalloc(ctx, bytes));
  } else if (cb && cb->alloc_pzCbks && cb->realloc_pzCbks) {
    stk = static_cast<pzstke *>(cb->realloc_pzCbks(ctx->cli_pzctx, ctx->stk_pzctx, bytes));
    if (!stk) pzfail(ctx, PZ_ERR_NOMEM);
  } else {
    stk = static_cast<pzstke *>(pzalloc(ctx, bytes));
    std::memcpy(stk, ctx->stk_pzctx, size_t(ctx->stkcap_pzctx) * sizeof(pzstke));
    pzfree(ctx, ctx->stk_pzctx);
  }
  ctx->stk_pzctx = stk;
  ctx->stkcap_pzctx = cap;
}

void pzargs0(pzctx *ctx) { ctx->args_pzctx.count_pz7arl = 0; }

void pzargtext(pzctx *ctx, const char *text) {
  pz7arl &l = ctx->args_pzctx;
  if (l.count_pz7arl >= PZ7ARL_MAX) return;
  pz7arle &e = l.elem_pz7arl[l.count_pz7arl++];
  e.type_pz7arle = 1;
  e.num_pz7arle = 0;
  std::strncpy(e.text_pz7arle, text ? text : "", PZ7ARL_VALSZ - 1);
  e.text_pz7arle[PZ7ARL_VALSZ - 1] = '\0';
}

void pzargnum(pzctx *ctx, int type, int num) {
  pz7arl &l = ctx->args_pzctx;
  if (l.count_pz7arl >= PZ7ARL_MAX) return;
  pz7arle &e = l.elem_pz7arl[l.count_pz7arl++];
  e.type_pz7arle = type;
  e.num_pz7arle = num;
  e.text_pz7arle[0] = '\0';
}

bool pzdebugging(const pzctx *ctx) {
  return (ctx->mode_pzctx & 1) && ctx->cbk_pzctx && ctx->cbk_pzctx->dbgmsg_pzCbks;
}

void pzdebug(pzctx *ctx, int which) {
  ctx->cbk_pzctx->dbgmsg_pzCbks(ctx->cli_pzctx, ctx->dbgbase_pzctx + which, 0, 0, &ctx->args_pzctx);
}

const char *pztermname(const pzctx *ctx, int ti) {
  return ctx->tmdb_pzctx && ti >= 0 && ti <= ctx->maxterm_pzctx + 2 ? ctx->tmdb_pzctx[ti] : "?";
}

int pzterm(const pzctx *ctx, const pztokn *tok) {
  int code = tok ? tok->kind_pztokn : 0;
  if (code < 0 || code >= ctx->nmap_pzctx) return 2;
  return ctx->map_pzctx[code];
}

// Action of state s on terminal t: > 0 shift, < 0 reduce, 0 error.
int pzaction(const pzctx *ctx, int s, int t) {
  int base = ctx->act_pzctx[s];
  if (base != kNone) {
    int i = base + t;
    if (i >= 0 && i <= ctx->last_pzctx && ctx->chek_pzctx[i] == t) return ctx->atabl_pzctx[i];
  }
  return -ctx->dact_pzctx[s];
}

// Whether terminal t would be shifted from the current stack, after the
// reductions it causes (a trial on a copy of the state stack; no actions run).
bool pzcanshift(const pzctx *ctx, int t) {
  int16_t local[64];
  int16_t *st = local;
  int n = ctx->top_pzctx + 1;
  int cap = n + 32 > 64 ? n + 32 : 64;
  int16_t *heap = nullptr;
  if (cap > 64) st = heap = new int16_t[size_t(cap)];
  for (int i = 0; i < n; i++) st[i] = ctx->stk_pzctx[i].state_pzstke;
  bool ok = false;
  for (int guard = 0; guard < 10000 && n > 0; guard++) {
    int a = pzaction(ctx, st[n - 1], t);
    if (a > 0) { ok = true; break; }
    if (a == 0) break;
    int prod = -a;
    if (ctx->lhsn_pzctx[prod] == 0) { ok = true; break; }
    n -= ctx->rhsc_pzctx[prod];
    if (n < 1 || n >= cap) break;
    int nt = ctx->lhsn_pzctx[prod];
    int base = ctx->goto_pzctx[nt], to = ctx->dgoto_pzctx[nt], i = base + st[n - 1];
    if (base != kNone && i >= 0 && i <= ctx->last_pzctx && ctx->chek_pzctx[i] == st[n - 1]) to = ctx->atabl_pzctx[i];
    st[n++] = int16_t(to);
  }
  delete[] heap;
  return ok;
}

pztokn *pzlex(pzctx *ctx) {
  const pzCbks *cb = ctx->cbk_pzctx;
  pztokn *tok = cb && cb->lexer_pzCbks ? cb->lexer_pzCbks(ctx->cli_pzctx, 1, nullptr) : nullptr;
  ctx->cur_pzctx = tok;
  if (pzdebugging(ctx)) {
    pzargs0(ctx);
    pzargtext(ctx, pztermname(ctx, pzterm(ctx, tok)));
    pzdebug(ctx, kDbgNewToken);
  }
  return tok;
}

void pzrelease(pzctx *ctx, pztokn *tok) {
  if (!tok || tok->refc_pztokn > 0) return;
  if (ctx->cur_pzctx == tok) ctx->cur_pzctx = nullptr;
  if (ctx->rel_pzctx) ctx->rel_pzctx(ctx->cli_pzctx, 4, tok);
}

// Reports a syntax error at the look-ahead token: the token (its text, or
// the message of its terminal) and the terminals the state could take.
void pzsyntax(pzctx *ctx, int s, pztokn *tok, int t) {
  if (pzdebugging(ctx)) {
    pzargs0(ctx);
    pzdebug(ctx, kDbgError);
  }
  const pzCbks *cb = ctx->cbk_pzctx;
  if (!cb || !cb->logmsg_pzCbks) return;
  pzargs0(ctx);
  if (tok && tok->text_pztokn && t > 2)
    pzargtext(ctx, tok->text_pztokn);
  else
    pzargnum(ctx, 2, ctx->tokbase_pzctx + t);
  for (int x = 1; x <= ctx->maxterm_pzctx; x++) {
    if (x == 2) continue;
    int base = ctx->act_pzctx[s];
    int i = base + x;
    if (base != kNone && i >= 0 && i <= ctx->last_pzctx && ctx->chek_pzctx[i] == x && ctx->atabl_pzctx[i])
      pzargnum(ctx, 2, ctx->tokbase_pzctx + x);
  }
  cb->logmsg_pzCbks(ctx->cli_pzctx, kMsgSyntax, 0, 0, &ctx->args_pzctx);
}

void pzshift(pzctx *ctx, int state, pztokn *tok, int t) {
  pzgrow(ctx);
  pzstke &e = ctx->stk_pzctx[++ctx->top_pzctx];
  std::memset(&e, 0, sizeof e);
  e.state_pzstke = int16_t(state);
  e.sym_pzstke = int16_t(t);
  e.tok_pzstke = tok;
  e.val_pzstke = tok ? tok->text_pztokn : nullptr;
  if (tok) tok->refc_pztokn++;
  if (pzdebugging(ctx)) {
    pzargs0(ctx);
    pzargtext(ctx, pztermname(ctx, t));
    pzargnum(ctx, 0, state);
    pzdebug(ctx, kDbgShift);
  }
}

// Drops whatever the stack still references after the parse.
void pzunwind(pzctx *ctx) {
  for (; ctx->top_pzctx >= 0; ctx->top_pzctx--) {
    pztokn *tok = ctx->stk_pzctx[ctx->top_pzctx].tok_pzstke;
    if (tok && tok->refc_pztokn > 0) {
      tok->refc_pztokn--;
      pzrelease(ctx, tok);
    }
  }
}

}  // namespace

extern "C" uint32_t pz7arlgc(const pz7arl *list) { return list ? list->count_pz7arl : 0; }

extern "C" int pz7arlge(const pz7arl *list, uint32_t idx, pz7arle *out) {
  if (!list || !out || idx >= list->count_pz7arl) return 0;
  *out = list->elem_pz7arl[idx];
  return 1;
}

extern "C" void pz7arlfr(pz7arl *list) {
  if (list) list->count_pz7arl = 0;
}

extern "C" void pz5ckcallb7(pzctx *ctx, const pzCbks *cbk) {
  ctx->cbk_pzctx = cbk;
  ctx->rel_pzctx = cbk ? cbk->lexer_pzCbks : nullptr;
}

extern "C" int pz5goto7(pzctx *ctx, int state, int nt) {
  if (nt < 0 || nt >= ctx->nnts_pzctx) pzfail(ctx, PZ_ERR_STATE);
  int base = ctx->goto_pzctx[nt];
  if (base != kNone) {
    int i = base + state;
    if (i >= 0 && i <= ctx->last_pzctx && ctx->chek_pzctx[i] == state) return ctx->atabl_pzctx[i];
  }
  return ctx->dgoto_pzctx[nt];
}

extern "C" int pz5spus7(pzctx *ctx, int state, int nt, const void *val, pztokn *tok) {
  pzgrow(ctx);
  pzstke &e = ctx->stk_pzctx[++ctx->top_pzctx];
  std::memset(&e, 0, sizeof e);
  e.state_pzstke = int16_t(state);
  e.sym_pzstke = int16_t(-1 - nt);
  e.tok_pzstke = tok;
  if (val) {
    if (ctx->cval_pzctx)
      ctx->cval_pzctx(&e.val_pzstke, val);
    else
      std::memcpy(&e.val_pzstke, val, sizeof e.val_pzstke);
  }
  return 1;
}

extern "C" void pz5strt7(pzctx *ctx, void *cli, uint8_t *result, int, void *valbuf, size_t valsz) {
  *result = 1;
  ctx->cli_pzctx = cli;
  ctx->push_pzctx = valbuf && valsz >= sizeof(void *) ? valbuf : &ctx->res_pzctx;
  ctx->status_pzctx = 1;
  ctx->errst_pzctx = 0;
  ctx->top_pzctx = -1;
  ctx->cur_pzctx = nullptr;
  if (!ctx->reduce_pzctx || !ctx->act_pzctx || !ctx->map_pzctx) pzfail(ctx, PZ_ERR_STATE);
  pzshift(ctx, 0, nullptr, 0);

  bool have = false;   // a look-ahead token was read and not yet shifted
  for (;;) {
    int s = ctx->stk_pzctx[ctx->top_pzctx].state_pzstke;
    int a;
    int t = 0;
    if (ctx->act_pzctx[s] == kNone) {
      a = -ctx->dact_pzctx[s];   // default reduction, no look-ahead needed
    } else {
      if (!have) {
        pzlex(ctx);
        have = true;
      }
      t = pzterm(ctx, ctx->cur_pzctx);
      if (pzdebugging(ctx)) {
        pzargs0(ctx);
        pzargtext(ctx, pztermname(ctx, t));
        pzdebug(ctx, kDbgLookahead);
      }
      a = pzaction(ctx, s, t);
      // A keyword that cannot be shifted here, even after the reductions
      // its look-ahead would cause, may stand as the identifier token (a
      // field called "type", say) when the client names one.
      if (ctx->start_pzctx && ctx->cur_pzctx && ctx->start_pzctx < ctx->nmap_pzctx &&
          ctx->cur_pzctx->kind_pztokn != int16_t(ctx->start_pzctx) && ctx->cbk_pzctx &&
          ctx->cbk_pzctx->key_pzCbks &&
          ctx->cbk_pzctx->key_pzCbks(ctx->cli_pzctx, ctx->cur_pzctx->kind_pztokn) && !pzcanshift(ctx, t)) {
        int ti = ctx->map_pzctx[ctx->start_pzctx];
        if (pzcanshift(ctx, ti)) {
          t = ti;
          a = pzaction(ctx, s, t);
        }
      }
    }

    if (a > 0) {
      pzshift(ctx, a, ctx->cur_pzctx, t);
      have = false;
      continue;
    }
    if (a == 0) {
      pzsyntax(ctx, s, ctx->cur_pzctx, t);
      *result = 1;
      break;
    }

    int prod = -a;
    int n = ctx->rhsc_pzctx[prod];
    if (pzdebugging(ctx)) {
      pzargs0(ctx);
      pzargtext(ctx, ctx->yddb_pzctx ? ctx->yddb_pzctx[prod] : "");
      int under = ctx->top_pzctx - n >= 0 ? ctx->stk_pzctx[ctx->top_pzctx - n].state_pzstke : 0;
      pzargnum(ctx, 0, pz5goto7(ctx, under, ctx->lhsn_pzctx[prod]));
      pzdebug(ctx, kDbgReduce);
    }
    int16_t top_before = ctx->top_pzctx;
    ctx->reduce_pzctx(ctx, prod);
    if (ctx->status_pzctx != 1 || ctx->top_pzctx != top_before - n + 1) pzfail(ctx, PZ_ERR_STATE);
    if (ctx->lhsn_pzctx[prod] == 0) {
      if (pzdebugging(ctx)) {
        pzargs0(ctx);
        pzdebug(ctx, kDbgAccept);
      }
      *result = 0;
      break;
    }
  }
  // A look-ahead that was never shifted is nobody's any more.
  pztokn *cur = ctx->cur_pzctx;
  pzunwind(ctx);
  if (cur && cur == ctx->cur_pzctx && cur->refc_pztokn == 0) pzrelease(ctx, cur);
  ctx->cur_pzctx = nullptr;
}

extern "C" void pz5ctxfr7(pzctx *ctx) {
  if (!ctx) return;
  pzfree(ctx, ctx->stk_pzctx);
  ctx->stk_pzctx = nullptr;
  pzfree(ctx, ctx->blk_pzctx);
  ctx->blk_pzctx = nullptr;
  pzfree(ctx, ctx);
}
