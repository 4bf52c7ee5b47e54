// Comparisons and binds of a compiled predicate as the relation store's
// push-down, views and joins see them: a plain description of one
// comparison, the first ordering result of the last evaluation, and binds
// whose length follows the caller's length word.
#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmeint.h"

extern "C" {

int dbgrmecd_cmp_desc(const dbgrmecmp *c, dbgrmecd *out) {
  *out = dbgrmecd{};
  if (!c || c->fn == dbgrme_cond_true || !c->field) return 0;
  const dbgrmeelem *f = c->field;
  out->op = c->op;
  out->fflags = f->flags;
  out->fno = f->fno;
  out->fname = (f->flags & (DBGRME_EF_ROW | DBGRME_EF_REMAP)) ? f->name : nullptr;
  const dbgrmetree *t = c->right;
  if (t && t->aop == 0) {
    const dbgrmeelem *o = t->lo ? t->lo : t->lt ? t->lt->lo : nullptr;
    if (o) {
      out->single = 1;
      out->rflags = o->flags;
      out->rname = (o->flags & (DBGRME_EF_ROW | DBGRME_EF_REMAP)) ? o->name : nullptr;
    }
  }
  return 1;
}

int32_t dbgrmefc_first_cmp(const dbgrmepst *st) { return st ? st->firstcmp : 0; }

int dbgrmebl_bind_lenp(dbgc *ctx, dbgrmepst *st, int16_t num, int16_t *lenp) {
  if (!ctx) return 0;
  int err = dbgc_protect(ctx, [&] {
    if (!st) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRME_ERR_NULLARG, KGE_NUM(2));
    dbgrmebind *b = dbgrme_find_bind(st->binds, num);
    if (!b || (b->flags & DBGRME_BF_VEC)) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmebl_bind_lenp", 1, KGE_NUM(num));
    b->lenp = lenp;
  });
  return err ? 0 : 1;
}

}  // extern "C"
