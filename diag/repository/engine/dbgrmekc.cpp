// The key-usable comparisons of a compiled predicate handed to the
// relation store in plain records, so that the store's key choice needs
// none of the evaluator's node layouts.
#include <cstring>
#include <initializer_list>

#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmeint.h"
#include "kernel/kgapi.h"

namespace {

struct Adapter {
  dbgrmekccb cb;
  void *cbctx;
  const dbgrmecmp *first;
};

// The leftmost comparison when every condition above it is an AND that a
// false left side ends, and nothing evaluates both sides or traces each
// comparison; else null.
const dbgrmecmp *first_cmp(const dbgrmepst *st) {
  if ((st->flags & DBGRME_SF_BOTH) || st->trcflags) return nullptr;
  const dbgrmecond *c = st->root;
  for (; c && c->kind != DBGRME_OR; c = c->lc)
    if (!c->lc) return c->lcmp;
  return nullptr;
}

dbgrmekv value_of(const dbgrmeelem *e) {
  if (!e || !e->data || (e->flags & DBGRME_EF_NULL)) return dbgrmekv{nullptr, 0, e ? e->type : 0};
  return dbgrmekv{e->data, e->len, e->type};
}

bool live(const dbgrmetree *t) {
  if (!t) return false;
  for (const dbgrmeelem *e : {t->lo, t->ro})
    if (e && (e->flags & (DBGRME_EF_BIND | DBGRME_EF_REMAP | DBGRME_EF_FUNC | DBGRME_EF_ROW | DBGRME_EF_LIST)))
      return true;
  return live(t->lt) || live(t->rt);
}

void visit(dbgc *ctx, void *vctx, dbgrmecmp *c) {
  auto *a = static_cast<Adapter *>(vctx);
  if (!c->field || !c->right || !c->right->res) return;
  dbgrmekc k{c->op, c->field->fno, c->field->flags, 0, 0, nullptr, 0, 0};
  k.live = live(c->right) ? 1 : 0;
  k.first = c == a->first ? 1 : 0;
  dbgrmeelem *res = c->right->res;
  dbgrmekv one[2];
  if (c->op == DBGVE_BETWEEN && res->type == DBGRME_T_PAIR && res->data) {
    auto **pair = static_cast<dbgrmeelem **>(res->data);
    one[0] = value_of(pair[0]);
    one[1] = value_of(pair[1]);
    k.nvals = 2;
    k.vals = one;
    a->cb(ctx, a->cbctx, &k);
    return;
  }
  if (c->op == DBGVE_NOTIN || c->op == DBGVE_NOTBETWEEN) {
    // A list or a pair, which bounds no key: the comparison without values.
    a->cb(ctx, a->cbctx, &k);
    return;
  }
  if (c->op == DBGVE_IN) {
    const dbgrmeelem *src = c->right->lo;
    if (!src || !(src->flags & DBGRME_EF_LIST)) {
      k.vector = 1;
      a->cb(ctx, a->cbctx, &k);
      return;
    }
    auto *list = static_cast<const dbgrmelist *>(src->own);
    auto *vals = static_cast<dbgrmekv *>(
        kghalf(ctx->gp, ctx->heap, sizeof(dbgrmekv) * (list->count ? list->count : 1), 1, 0, "key values"));
    for (uint16_t i = 0; i < list->count; ++i) vals[i] = value_of(list->mem[i]);
    k.nvals = list->count;
    k.vals = vals;
    int err = dbgc_protect(ctx, [&] { a->cb(ctx, a->cbctx, &k); });
    kghfrf(ctx->gp, ctx->heap, vals, "key values");
    if (err) kgerse(ctx->gp);
    return;
  }
  one[0] = value_of(res);
  k.nvals = 1;
  k.vals = one;
  a->cb(ctx, a->cbctx, &k);
}

}  // namespace

extern "C" int dbgrmekc_key_conds(dbgc *ctx, dbgrmepst *st, dbgrmekccb cb, void *cbctx) {
  Adapter a{cb, cbctx, st ? first_cmp(st) : nullptr};
  return dbgrme_const(ctx, st, &visit, &a, 0);
}
