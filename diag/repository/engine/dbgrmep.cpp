// Projection functions in the evaluator: the handle's function state, the
// compilation and evaluation of one call, its deletion and the result
// type of a function text asked before any handle exists.
#include <cstring>

#include "diag/repository/engine/dbgrmeint.h"
#include "platform/nls/ldx.h"
#include "platform/runtime/slrt.h"

namespace {

using namespace dbgrme;

// Compiles a projection function call from text into a state the caller keeps, evaluates it on
// demand, and can tell a call's result type without keeping anything. The state in the slot owns
// the nodes compiled into it, so compilation comes first, evaluation uses the returned node, and
// the delete ends them all. The entry points run their work under dbgc_protect and return 1 for
// success, 0 for a raised error.
constexpr int kBuiltins = 20;

// Runs a call's function in a mode, its nested calls and row fields first,
// through an element that carries the call.
void run(dbgc *ctx, dbgrmepst *st, dbgrmefunc *fn, uint16_t mode) {
  dbgrmeelem e{};
  e.func = fn;
  e.flags = DBGRME_EF_FUNC;
  dbgrme_exec_func(ctx, st, &e, mode);
}

// Case-insensitive prefix match of a row name over the given name.
bool prefix(const char *row, const char *name) {
  size_t n = strlen(name);
  // An empty name would match the first row, so it is refused; the length test keeps row[i] inside
  // the row's text. COU finds a row named count, while counts does not.
  if (n == 0 || strlen(row) < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = row[i], b = name[i];
    if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

}  // namespace

extern "C" {

// The first call makes the state and fixes its name callback; later calls on the same slot reuse
// it and replace only the resolver and its context.
int dbgrmefpf_field_projection_function(dbgc *ctx, dbgrmepst **slot, dbgrmefunc **node, const char *text,
                                        dbgrmenamecb cb, void *cbctx, dbgrmeresolver resolver, void *appctx) {
  kgsmp *gp = ctx->gp;
  dbgve_elem *e = nullptr;
  int err = dbgc_protect(ctx, [&] {
    if (!*slot) {
      dbgrmepst *st = newstate(ctx);
      *slot = st;
      st->namecb = cb;
      st->namectx = cbctx;
      ldidate today;
      if (!sldxgd(static_cast<ldxctx *>(ctx->nls.datectx), &today, st->dateout)) st->now = today;
    }
    dbgrmepst *st = *slot;
    st->resolver = resolver;
    st->appctx = appctx;
    if (!dbgvepf_parse_function(ctx, text, &e, &st->exprheap)) kgerse(gp);
    *node = dbgrme_add_func(ctx, st, e->name_dbgve_elem, static_cast<const dbgve_elist *>(e->value_dbgve_elem));
    // The pointer is cleared before the clean, so an error inside the clean can't make the failure
    // path clean the same tree again.
    dbgve_elem *done = e;
    e = nullptr;
    if (!dbgvecf_clean_function(ctx, done, &st->exprheap)) kgerse(gp);
  });
  if (!err) return 1;
  // The state goes with every call compiled in it.
  if (*slot) {
    // Cleaning comes before the delete because exprheap lies inside the state; each step has its
    // own protection, so a failed clean still lets the state go.
    if (e) dbgc_protect(ctx, [&] { dbgvecf_clean_function(ctx, e, &(*slot)->exprheap); });
    dbgc_protect(ctx, [&] { dbgrmepfd_projection_function_delete(ctx, slot); });
  }
  *node = nullptr;
  return 0;
}

// Mode 1 evaluates a plain function, 2 evaluates an aggregate, 0 resets an aggregate and 4 checks.
// A mode that doesn't fit, such as 1 on an aggregate, succeeds and leaves value and len untouched.
// The value points at the node's own result, not at a copy, and a NULL result gives len 0.
int dbgrmefpe_field_projection_eval(dbgc *ctx, dbgrmepst *st, dbgrmefunc *node, void **value, int16_t *len,
                                    uint16_t mode) {
  return dbgc_protect(ctx, [&] {
           uint32_t agg = functions_0[node->row].agg;
           uint16_t req = 0;
           bool out = false;
           switch (mode) {
             case 4: req = DBGRME_M_CHECK; break;
             case 1: if (!agg) req = DBGRME_M_EVAL, out = true; break;
             case 2: if (agg) req = DBGRME_M_EVAL, out = true; break;
             case 0: if (agg) req = DBGRME_M_RESET; break;
             default: break;
           }
           if (!req) return;
           run(ctx, st, node, req);
           // A check also starts an aggregate afresh.
           if (mode == 4 && agg) run(ctx, st, node, DBGRME_M_RESET);
           if (!out) return;
           *value = node->res->data;
           *len = (node->res->flags & DBGRME_EF_NULL) ? 0 : node->res->len;
         })
             ? 0
             : 1;
}

int dbgrmepfd_projection_function_delete(dbgc *ctx, dbgrmepst **slot) {
  kgsmp *gp = ctx->gp;
  return dbgc_protect(ctx, [&] {
           if (!slot) kgesec1(gp, dbgc_fac(ctx), 48200, KGE_NUM(2));
           dbgrmepst *st = *slot;
           // An empty slot counts as success, so a repeated delete does nothing.
           if (!st) return;
           *slot = nullptr;
           if (st->magic != DBGRME_MAGIC) kgesec2(gp, dbgc_fac(ctx), 48239, KGE_NUM(3), KGE_NUM(st->magic));
           freestate(ctx, st);
         })
             ? 0
             : 1;
}

// A built-in is found by prefix, the first matching table row winning, and is described by its own
// code in a scratch state; other names go to the resolver, which writes type and len itself. A
// built-in call with an unknown field returns 1 with type and len unset, which a caller notices
// only by presetting them.
int dbgrmefrt_function_return_type(dbgc *ctx, const dbgve_elem *call, dbgrmeftcb cb, void *cbctx, uint32_t *type,
                                   int16_t *len, dbgrmeresolver resolver) {
  kgsmp *gp = ctx->gp;
  dbgrmepst *st = nullptr;
  int err = dbgc_protect(ctx, [&] {
    const char *name = call->name_dbgve_elem;
    auto *params = static_cast<const dbgve_elist *>(call->value_dbgve_elem);
    uint32_t count = params ? params->count_dbgve_elist : 0;
    int row = -1;
    for (int i = 0; i < kBuiltins && row < 0; ++i)
      if (prefix(functions_0[i].name, name)) row = i;
    // Shows the callback the first literal only if no field came before it, and ignores the
    // answer: for (5, f) the callback runs twice, for (f, 5) once.
    auto literal_probe = [&](bool seen_field, const dbgve_elem *a) {
      if (seen_field) return;
      dbgrmeftr ignored{0, 0};
      cb(ctx, cbctx, a->name_dbgve_elem ? a->name_dbgve_elem : "", &ignored);
    };
    if (row < 0) {
      dbgrmeappfn fn = nullptr;
      uint32_t extra = 0;
      if (resolver) resolver(ctx, name, type, len, &fn, &extra);
      if (!fn) kgesec1(gp, dbgc_fac(ctx), 48260, KGE_STR(name));
      bool field = false, lit = false;
      for (uint32_t i = 0; i < count; ++i) {
        const dbgve_elem *a = params->elem_dbgve_elist[i];
        if (a->kind_dbgve_elem == DBGVE_FIELD) {
          dbgrmeftr r{0, 0};
          cb(ctx, cbctx, a->name_dbgve_elem, &r);
          field = true;
          if (!r.type) break;
        } else if (a->kind_dbgve_elem == DBGVE_LITERAL) {
          if (!lit) literal_probe(field, a);
          lit = true;
          dbgrme_element_type(ctx, nullptr, a->ltype_dbgve_elem);
        } else {
          kgesec4(gp, dbgc_fac(ctx), 48248, KGE_STR(name), KGE_NUM(a->kind_dbgve_elem), KGE_NUM(0), KGE_NUM(i));
        }
      }
      return;
    }
    const dbgrmeftab &t = functions_0[row];
    // The table packs the least count in the upper 16 bits and the greatest in the lower: 0x10002
    // accepts one or two arguments.
    uint32_t mn = t.args >> 16, mx = t.args & 0xffff;
    if (count > mx || count < mn) kgesec2(gp, dbgc_fac(ctx), 48265, KGE_NUM(count), KGE_NUM(mn));
    st = newstate(ctx);
    auto *fn = static_cast<dbgrmefunc *>(salloc(ctx, st, sizeof(dbgrmefunc), "function"));
    fn->argc = uint16_t(count);
    fn->rtype = t.rtype;
    fn->row = int16_t(row);
    fn->args = static_cast<dbgrmeelem **>(salloc(ctx, st, (count + 2) * sizeof(dbgrmeelem *), "function inputs"));
    bool field = false, lit = false;
    for (uint32_t i = 0; i < count; ++i) {
      const dbgve_elem *a = params->elem_dbgve_elist[i];
      uint32_t at = 0;
      int16_t al = 0;
      if (a->kind_dbgve_elem == DBGVE_FIELD) {
        if (strcmp(a->name_dbgve_elem, "*") == 0) {
          if (strcmp(t.name, "count") != 0)
            kgesec4(gp, dbgc_fac(ctx), 48248, KGE_STR(name), KGE_NUM(1), KGE_NUM(0), KGE_NUM(i));
          at = DBGRM_T_UB8;
          al = 8;
        } else {
          dbgrmeftr r{0, 0};
          cb(ctx, cbctx, a->name_dbgve_elem, &r);
          if (!r.type) return;   // an unknown field: no answer
          at = r.type;
          al = r.len;
        }
        field = true;
      } else if (a->kind_dbgve_elem == DBGVE_LITERAL) {
        if (!lit) literal_probe(field, a);
        lit = true;
        at = dbgrme_element_type(ctx, st, a->ltype_dbgve_elem);
        // A text gets one byte more than its length, so a three-byte text gives 4.
        al = int16_t(a->len_dbgve_elem + (at == DBGRM_T_TEXT ? 1 : 0));
      } else {
        kgesec4(gp, dbgc_fac(ctx), 48248, KGE_STR(name), KGE_NUM(a->kind_dbgve_elem), KGE_NUM(0), KGE_NUM(i));
      }
      auto *el = static_cast<dbgrmeelem *>(salloc(ctx, st, sizeof(dbgrmeelem), "elem"));
      el->type = el->cast = at;
      el->maxlen = al;
      fn->args[i] = el;
    }
    fn->res = newresult(ctx, st, DBGRME_T_ARG, 0);
    t.fn(ctx, st, DBGRME_M_DESCRIBE, fn, fn->res);
    *type = fn->res->type;
    *len = fn->res->maxlen;
  });
  // Being declared outside the protected block, st is freed here after success, early return and
  // error alike, and the scratch nodes go with it.
  if (st) freestate(ctx, st);
  return err ? 0 : 1;
}

}  // extern "C"
