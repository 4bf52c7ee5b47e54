// Predicate compilation: the predicate state, the condition, comparison
// and expression nodes built from a parsed predicate, the editing that the
// query planner applies (add, remove, constant sides, remapping) and the
// HAVING remap onto grouping results.
#include "diag/repository/engine/dbgrme.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "diag/repository/engine/dbgrmeint.h"
#include "diag/trace/dbgtapi.h"
#include "platform/nls/lxreg.h"

using namespace dbgrme;

extern "C" {

const char dbgrme_t_0[2] = "T";
const char dbgrme_f_0[2] = "F";
const char *const dbgrme_true_0 = dbgrme_t_0;
const char *const dbgrme_false_0 = dbgrme_f_0;
// Indexed by the comparison's operator code, 1 to 17, in the same order as the function table in
// cmpfn: 5 is "=" and 15 is "between". A new operator needs its place in both.
const char *const dbgrme_comp_typ_0[18] = {
    "", "<", ">=", ">", "<=", "=", "!= ", "like", "notlike ", "is null", "is not null",
    "in", "bitand", "bitor", "not in ", "between", "not between", "notbitand",
};

}  // extern "C"

namespace {

constexpr int16_t kNoSetting = 0x7fff;

dbgrmeelem *newelem(dbgc *ctx, dbgrmepst *st) {
  auto *e = static_cast<dbgrmeelem *>(salloc(ctx, st, sizeof(dbgrmeelem), "elem"));
  // The length pointer starts at the element's own width, so it can be read before a value with a
  // length of its own is attached.
  e->lenp = &e->maxlen;
  return e;
}

// A BOOL result element of length 1 with its own one-byte buffer.
dbgrmeelem *boolres(dbgc *ctx, dbgrmepst *st) {
  dbgrmeelem *e = newelem(ctx, st);
  e->type = e->cast = DBGRM_T_BOOL;
  e->own = salloc(ctx, st, 1, "elem buf");
  e->flags = DBGRME_EF_OWN | DBGRME_EF_CONST;
  e->maxlen = 1;
  setbool(e, false);
  return e;
}

// Says whether a value can be computed without a row. A function answers by its own flag and a
// list by bit 0x1, which holds while its members are all constant. Binds count as constant because
// dbgrme_add_element flags them so.
bool constelem(const dbgrmeelem *e) {
  if (e->flags & DBGRME_EF_FUNC) return e->func && (e->func->flags & DBGRME_FF_CONST);
  if (e->flags & DBGRME_EF_LIST) return (static_cast<const dbgrmelist *>(e->own)->flags & 0x1) != 0;
  return (e->flags & DBGRME_EF_CONST) != 0;
}

// No range check here: dbgrme_add_compare refuses codes outside 1 to 17 before it asks, and place
// 0 is empty.
dbgrmenf cmpfn(uint32_t op) {
  static const dbgrmenf fns[18] = {
      nullptr,           dbgrme_cmp_lt,        dbgrme_cmp_gte,   dbgrme_cmp_gt,       dbgrme_cmp_lte,
      dbgrme_cmp_eq,     dbgrme_cmp_neq,       dbgrme_cmp_like,  dbgrme_cmp_notlike,  dbgrme_cmp_isnull,
      dbgrme_cmp_isnotnull, dbgrme_cmp_in,     dbgrme_cmp_bitand, dbgrme_cmp_bitor,   dbgrme_cmp_notin,
      dbgrme_cmp_between, dbgrme_cmp_notbetween, dbgrme_cmp_notbitand,
  };
  return fns[op];
}

// The number follows one leading character of the name, so ":3" looks for bind 3. For a bind
// element, out gets what was found, which can be null; for other elements it is left untouched.
bool isvecbind(dbgrmepst *st, const dbgve_elem *e, dbgrmebind **out) {
  if (e->kind_dbgve_elem != DBGVE_BIND || !e->name_dbgve_elem) return false;
  dbgrmebind *b = dbgrme_find_bind(st->binds, int16_t(atoi(e->name_dbgve_elem + 1)));
  if (out) *out = b;
  return b && (b->flags & DBGRME_BF_VEC);
}

// The type of a BETWEEN bound that is a single element.
uint32_t boundtype(dbgc *ctx, dbgrmepst *st, const dbgve_elem *e) {
  switch (e->kind_dbgve_elem) {
    case DBGVE_BIND: {
      dbgrmebind *b = dbgrme_find_bind(st->binds, int16_t(atoi(e->name_dbgve_elem + 1)));
      if (!b) detail(ctx, "BETWEEN clause specified a bind, but bind not found");
      return b->type;
    }
    case DBGVE_FIELD: {
      void *data = nullptr;
      int16_t *lenp = nullptr, width = 0, fno = 0;
      uint32_t type = 0, flags = 0;
      // The name is resolved only to learn the type; without a callback the type stays 0.
      if (st->namecb) st->namecb(ctx, e->name_dbgve_elem, st->namectx, &data, &lenp, &width, &type, &flags, &fno);
      return type;
    }
    case DBGVE_LITERAL: return dbgrme_element_type(ctx, st, e->ltype_dbgve_elem);
    case DBGVE_FUNC: detail(ctx, "Functions not supported in this context");
    default: return 0;
  }
}

void checkbetween(dbgc *ctx, dbgrmepst *st, const dbgve_cmpexpr *x) {
  // Bounds that are expressions are not compared here; only two single elements have a type that
  // can be read off directly.
  if (x->kind2_dbgve_cmpexpr != DBGVE_OPND_ELEM || x->kind3_dbgve_cmpexpr != DBGVE_OPND_ELEM) return;
  auto *lo = static_cast<const dbgve_elem *>(x->opnd2_dbgve_cmpexpr);
  auto *hi = static_cast<const dbgve_elem *>(x->opnd3_dbgve_cmpexpr);
  uint32_t tl = boundtype(ctx, st, lo), th = boundtype(ctx, st, hi);
  if (tl != th) detail(ctx, "BETWEEN clause inputs are of different types");
  dbgrmebind *bl = nullptr, *bh = nullptr;
  bool vl = isvecbind(st, lo, &bl), vh = isvecbind(st, hi, &bh);
  if (vl != vh) detail(ctx, "BETWEEN clause inputs are of different types or vector binds not same size");
  // For vector binds the types, the widths and the number of entries all have to agree, since
  // entry i of one bound belongs to entry i of the other.
  if (vl) {
    if (bl->type != bh->type || bl->len != bh->len)
      detail(ctx, "BETWEEN clause inputs are of different types or vector binds not same size");
    if (static_cast<dbgrmevec *>(bl->value)->count != static_cast<dbgrmevec *>(bh->value)->count)
      detail(ctx, "vector binds for between clause different sizes");
  }
}

dbgrmetree *newtree(dbgc *ctx, dbgrmepst *st) {
  auto *t = static_cast<dbgrmetree *>(salloc(ctx, st, sizeof(dbgrmetree), "tree"));
  t->res = newelem(ctx, st);
  return t;
}

// Walks every operand of an expression tree.
template <class F>
void eachopnd(dbgrmetree *t, F &&f) {
  if (!t) return;
  eachopnd(t->lt, f);
  if (t->lo) f(t->lo);
  eachopnd(t->rt, f);
  if (t->ro) f(t->ro);
}

// Visits the comparisons from left to right. Each side of a condition has either a nested
// condition or a comparison, and the null ones are skipped, so f gets no null pointer.
template <class F>
void eachcmp(dbgrmecond *c, F &&f) {
  if (!c) return;
  eachcmp(c->lc, f);
  if (c->lcmp) f(c->lcmp);
  eachcmp(c->rc, f);
  if (c->rcmp) f(c->rcmp);
}

}  // namespace

namespace dbgrme {

// Makes an empty state: magic, a sub-heap, a bucket and a date context of its own. The binds and
// the compiled tree are attached later. The magic is what the entry points check before they use a
// state.
dbgrmepst *newstate(dbgc *ctx) {
  kgsmp *gp = ctx->gp;
  auto *st = static_cast<dbgrmepst *>(kghalf(gp, ctx->heap, sizeof(dbgrmepst), 1, 0, "predicate state"));
  st->magic = DBGRME_MAGIC;
  st->sub = static_cast<kghds *>(kghalf(gp, ctx->heap, KGH_DS_SIZE(1), 1, 0, "predicate sub-heap"));
  kghini(gp, st->sub, 4096, ctx->heap, kNoSetting, kNoSetting, kNoSetting, 1, nullptr, nullptr, 0, "dbgrme sub_heap");
  dbgtbAttr attr{1, kComp, "hvd-hms heap bucket predicate", 0};
  dbgtbBucketCreateHeapBacked(ctx, &attr, &st->bucket, ctx->heap, gp, 10240, 1024, 20480,
                              "hvd-hms zrv bucket predicate", 0);
  // The shared date context is created on first need; its output format is copied below, so it has
  // to exist by then.
  if (!ctx->nls.datectx) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
  ldxini(&st->dx, dbgc_nls_glo(ctx), dbgc_nls_lang(ctx), nullptr, nullptr);
  st->dx.outfmt = static_cast<ldxctx *>(ctx->nls.datectx)->outfmt;
  return st;
}

void freestate(dbgc *ctx, dbgrmepst *st) {
  kgsmp *gp = ctx->gp;
  // Goes first, while the list is still intact, and releases only expressions that were really
  // compiled.
  for (dbgrmerx *r = st->rxlist; r; r = r->next)
    if (r->compiled) lxregfree(&r->re);
  st->rxlist = nullptr;
  if (st->sub) {
    // The contents of the sub-heap go before its descriptor, which was allocated from the
    // context's heap and is freed separately.
    kghfrh(gp, st->sub);
    kghfrf(gp, ctx->heap, st->sub, "predicate sub-heap");
    st->sub = nullptr;
  }
  // A shared tree is only let go of here; a tree the state owns is freed.
  release_parsed(ctx, st);
  if (st->bucket) dbgtbBucketDestroy(ctx, &st->bucket);
  st->magic = 0;
  kghfrf(gp, ctx->heap, st, "predicate state");
}

}  // namespace dbgrme

// Parse trees of predicate texts, kept per diagnostic context: a relation
// opened for each query parses the same few texts again and again. A tree
// is never changed after its parse, so the states compiled from one text
// share it; it goes only when no state holds it.
struct dbgrmepce {
  dbgve_pred *tree;
  // The heap the tree was parsed into; it is needed again when the tree is cleaned up.
  kghds *heap;
  // Number of states that hold the tree. An entry with 0 stays for the next parse of the same
  // text, but its slot may be given to another.
  uint32_t refs;
  // Tick of the last use; the smallest one among the free entries is replaced first.
  uint64_t used;
  size_t len;
  // The entry is allocated with len extra bytes, so this one place is the room for the terminator.
  char text[1];
};

namespace {

constexpr int kKeptTrees = 16;
// Longer texts are parsed for their state alone and never take a slot.
constexpr size_t kKeptText = 1024;

struct PredCache {
  dbgrmepce *ent[kKeptTrees];
  // Goes up by one with each use, so it orders the entries by use and not by time.
  uint64_t tick;
  uint64_t hits, parses;
};

// Created on first use and hung on the diagnostic context. Nothing here sets the slots empty, so
// the allocation has to hand out zeroed memory.
PredCache *pred_cache(dbgc *ctx) {
  auto *c = static_cast<PredCache *>(ctx->rel_predcache);
  if (!c) {
    c = static_cast<PredCache *>(kghalf(ctx->gp, ctx->heap, sizeof(PredCache), 1, 0, "kept predicate trees"));
    ctx->rel_predcache = c;
  }
  return c;
}

// The entry must already be out of its slot and held by no state, since both the tree and the
// entry are gone afterwards.
void drop_tree(dbgc *ctx, dbgrmepce *e) {
  kghds *heap = e->heap;
  if (!dbgvec_cleanup(ctx, e->tree, &heap)) kgerse(ctx->gp);
  kghfrf(ctx->gp, ctx->heap, e, "kept predicate tree");
}

}  // namespace

namespace dbgrme {

// Gives the state a parse tree, shared if the same text was parsed before. Afterwards st->pce is
// set for a shared tree and null for one the state owns, and release_parsed goes by that.
void parse_text(dbgc *ctx, dbgrmepst *st, const char *text) {
  kgsmp *gp = ctx->gp;
  // Looks at no more than 1025 bytes, which is enough to see that a text is too long to be kept.
  size_t len = text ? strnlen(text, kKeptText + 1) : 0;
  PredCache *c = text && len <= kKeptText ? pred_cache(ctx) : nullptr;
  if (c)
    for (dbgrmepce *e : c->ent)
      if (e && e->len == len && memcmp(e->text, text, len) == 0) {
        ++e->refs;
        e->used = ++c->tick;
        ++c->hits;
        st->parsed = e->tree;
        st->pce = e;
        return;
      }
  // The state owns the new tree until a slot takes it over.
  if (!dbgvepp_parse_pred(ctx, text, &st->parsed, DBGVE_NOT_CANNED, &st->exprheap)) kgerse(gp);
  if (!c) return;
  ++c->parses;
  // An empty slot is taken first, then the longest unused entry nobody holds. With 16 entries all
  // held, a seventeenth text stays with its state.
  int slot = -1;
  for (int i = 0; i < kKeptTrees && slot < 0; ++i)
    if (!c->ent[i]) slot = i;
  // Else the one unused longest that no state holds; all held: the state
  // keeps its own.
  if (slot < 0)
    for (int i = 0; i < kKeptTrees; ++i)
      if (c->ent[i]->refs == 0 && (slot < 0 || c->ent[i]->used < c->ent[slot]->used)) slot = i;
  if (slot < 0) return;
  // Allocated before anything changes hands: if this raises, the state still owns its tree and
  // frees it in the usual way.
  auto *e = static_cast<dbgrmepce *>(kghalf(gp, ctx->heap, sizeof(dbgrmepce) + len, 0, 0, "kept predicate tree"));
  memcpy(e->text, text, len);
  e->text[len] = 0;
  e->len = len;
  e->tree = st->parsed;
  e->heap = st->exprheap;
  e->refs = 1;
  e->used = ++c->tick;
  // Ownership passes to the entry here. With the heap cleared and pce set, the state will later
  // only lower the reference count and not free the tree.
  st->exprheap = nullptr;
  st->pce = e;
  // The replaced entry is dropped last, when the slot already holds the new one, so an error while
  // dropping leaves no pointer to a freed entry.
  dbgrmepce *old = c->ent[slot];
  c->ent[slot] = e;
  if (old) drop_tree(ctx, old);
}

void release_parsed(dbgc *ctx, dbgrmepst *st) {
  // For a shared tree only the count goes down; the tree stays kept for the next state with the
  // same text.
  if (dbgrmepce *e = st->pce) {
    st->pce = nullptr;
    st->parsed = nullptr;
    if (e->refs) --e->refs;
    return;
  }
  if (st->parsed || st->exprheap) {
    dbgve_pred *p = st->parsed;
    st->parsed = nullptr;
    if (!dbgvec_cleanup(ctx, p, &st->exprheap)) kgerse(ctx->gp);
  }
}

// Reads the pointer directly instead of calling pred_cache, so that asking for the counts doesn't
// create the cache.
void parse_counts(dbgc *ctx, uint64_t *hits, uint64_t *parses) {
  auto *c = static_cast<const PredCache *>(ctx->rel_predcache);
  *hits = c ? c->hits : 0;
  *parses = c ? c->parses : 0;
}

}  // namespace dbgrme

extern "C" {

// Turns a parsed element into a node. listok admits a vector bind, target is the type that list
// members are cast to, and copylit decides whether literals are copied or used where they lie in
// the parse tree.
dbgrmeelem *dbgrme_add_element(dbgc *ctx, dbgrmepst *st, const dbgve_elem *e, int listok, uint32_t target,
                               int copylit) {
  kgsmp *gp = ctx->gp;
  dbgrmeelem *el = newelem(ctx, st);
  switch (e->kind_dbgve_elem) {
    case DBGVE_FIELD: {
      el->flags = DBGRME_EF_ROW;
      void *data = nullptr;
      int16_t *lenp = nullptr, width = 0, fno = 0;
      uint32_t type = 0, flags = DBGRME_EF_ROW;
      // The callback fills in where the value will be found: address, length pointer, width, type
      // and field number. Without one the field is marked as unresolved and the compile goes on.
      if (st->namecb) st->namecb(ctx, e->name_dbgve_elem, st->namectx, &data, &lenp, &width, &type, &flags, &fno);
      else flags |= DBGRME_EF_UNRES;
      el->flags = flags;
      el->own = el->data = data;
      el->type = el->cast = type;
      el->maxlen = width;
      el->fno = fno;
      // An unresolved field falls back on its own width, which is set to 0 below, so its length
      // reads as 0.
      el->lenp = lenp && !(flags & DBGRME_EF_UNRES) ? lenp : &el->maxlen;
      if (flags & DBGRME_EF_UNRES) {
        el->maxlen = 0;
        el->cast = 0;
      }
      if (flags & DBGRME_EF_ROW) {
        if (type == DBGRM_T_TEXT) el->csize = width;
        else if (type == DBGRM_T_BFILE) el->csize = 527;
        else if (type == DBGRME_T_BFKEY) el->csize = 0;
      }
      if (e->outer_dbgve_elem) el->flags |= DBGRME_EF_OUTER;
      // The node gets its own copy of the name, because dbgrmemc_map_cond and dbgrme_rebind
      // resolve fields by name again later.
      size_t n = strlen(e->name_dbgve_elem);
      el->name = static_cast<char *>(salloc(ctx, st, n + 1, "element field name"));
      memcpy(el->name, e->name_dbgve_elem, n + 1);
      break;
    }
    case DBGVE_FUNC: {
      dbgrmefunc *fn = dbgrme_add_func(ctx, st, e->name_dbgve_elem, static_cast<const dbgve_elist *>(e->value_dbgve_elem));
      el->flags = DBGRME_EF_FUNC;
      el->func = fn;
      el->own = el->data = fn->res->own;
      // Points at the function result's length, so the element follows whatever length an
      // evaluation leaves there.
      el->lenp = &fn->res->len;
      el->type = el->cast = fn->res->type;
      el->maxlen = fn->res->maxlen;
      break;
    }
    case DBGVE_LIST: {
      auto *src = static_cast<const dbgve_elist *>(e->value_dbgve_elem);
      el->flags = DBGRME_EF_LIST | DBGRME_EF_OWN;
      el->type = el->cast = target;
      dbgrme_sz(ctx, target, &el->maxlen);
      auto *l = static_cast<dbgrmelist *>(salloc(ctx, st, sizeof(dbgrmelist), "list"));
      uint32_t n = src ? src->count_dbgve_elist : 0;
      if (n > DBGVE_MAXVALUES) n = DBGVE_MAXVALUES;
      // At least one place is allocated, so an empty list still has a valid array.
      l->mem = static_cast<dbgrmeelem **>(salloc(ctx, st, (n ? n : 1) * sizeof(dbgrmeelem *), "list members"));
      // Starts as constant and loses the bit at the first member that isn't. In (1, 2, x) with a
      // field x, the whole list counts as not constant.
      l->flags = 0x1;
      for (uint32_t i = 0; i < n; ++i) {
        // listok is 0 here, so a vector bind can't stand inside a written list.
        dbgrmeelem *m = dbgrme_add_element(ctx, st, src->elem_dbgve_elist[i], 0, 0, copylit);
        dbgrme_alloc_cast(ctx, st, m, target);
        if (!constelem(m)) l->flags &= uint16_t(~0x1);
        l->mem[i] = m;
      }
      l->count = uint16_t(n);
      el->own = el->data = l;
      break;
    }
    case DBGVE_LITERAL: {
      el->flags = DBGRME_EF_CONST;
      el->type = el->cast = dbgrme_element_type(ctx, st, e->ltype_dbgve_elem);
      el->maxlen = int16_t(e->len_dbgve_elem);
      // Without a copy the node points into the parse tree. That works because the state holds the
      // tree, by reference or as owner, for as long as its nodes are in use.
      if (copylit) {
        void *v = salloc(ctx, st, e->len_dbgve_elem, "element value");
        if (e->len_dbgve_elem) memcpy(v, e->value_dbgve_elem, e->len_dbgve_elem);
        el->own = el->data = v;
      } else {
        el->own = el->data = e->value_dbgve_elem;
      }
      break;
    }
    case DBGVE_BIND: {
      dbgrmebind *b = dbgrme_find_bind(st->binds, int16_t(atoi(e->name_dbgve_elem + 1)));
      if (!b) detail(ctx, "No such bind");
      bool vec = (b->flags & DBGRME_BF_VEC) != 0;
      // A vector bind stands for many values, so it is refused wherever the caller expects a
      // single one.
      if (vec && !listok) detail(ctx, "inlist style bind not allowed here");
      el->flags = DBGRME_EF_CONST | DBGRME_EF_BIND;
      if (vec) el->flags |= DBGRME_EF_VEC;
      if (b->flags & DBGRME_BF_VECLEN) el->flags |= DBGRME_EF_VECLEN;
      el->type = el->cast = b->type;
      el->own = el->data = b->value;
      el->maxlen = b->len;
      // The bind's own length pointer is used if there is one, so a changed length is seen without
      // a new compile; otherwise the width serves as length.
      if (b->lenp) el->lenp = b->lenp;
      break;
    }
    default:
      kgesin(gp, dbgc_fac(ctx), "dbgrme_add_element_1", 1, KGE_NUM(e->kind_dbgve_elem));
  }
  // Taken at the end, when the cases above have settled which length pointer applies.
  el->len = *el->lenp;
  return el;
}

// Compiles the right side of a comparison, or one bound of a BETWEEN, into a tree whose result has
// the target type. A single element becomes a leaf with a function that does nothing; an
// expression gets an arithmetic function and a result buffer.
dbgrmetree *dbgrme_add_tree(dbgc *ctx, dbgrmepst *st, uint32_t kind, void *opnd, uint32_t target) {
  dbgrmetree *t = newtree(ctx, st);
  if (kind == DBGVE_OPND_ELEM) {
    t->lo = dbgrme_add_element(ctx, st, static_cast<const dbgve_elem *>(opnd), 0, 0, 0);
    dbgrme_alloc_cast(ctx, st, t->lo, target);
    t->fn = dbgrme_noop;
    if (constelem(t->lo)) t->flags |= DBGRME_TF_CONST;
  } else {
    auto *x = static_cast<const dbgve_expr *>(opnd);
    uint32_t op = x->op_dbgve_expr;
    // The codes 1 to 4 are add, subtract, multiply and divide, in the order of the function table
    // below.
    if (op > 4) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrme_add_tree_2", 1, KGE_NUM(op));
    // The tree is constant only if both sides are: 2 * 3 can be computed once, 2 * x cannot.
    bool c = true;
    const uint32_t kinds[2] = {x->lkind_dbgve_expr, x->rkind_dbgve_expr};
    void *const sides[2] = {x->left_dbgve_expr, x->right_dbgve_expr};
    for (int i = 0; i < 2; ++i) {
      if (kinds[i] == DBGVE_OPND_EXPR) {
        // A nested expression is compiled as a number whatever the outer target is, so in a date
        // plus (1 + 2) the inner sum is a number.
        dbgrmetree *s = dbgrme_add_tree(ctx, st, DBGVE_OPND_EXPR, sides[i], DBGRM_T_JNUM);
        (i ? t->rt : t->lt) = s;
        c = c && (s->flags & DBGRME_TF_CONST);
      } else {
        dbgrmeelem *o = dbgrme_add_element(ctx, st, static_cast<const dbgve_elem *>(sides[i]), 0, 0, 0);
        dbgrme_alloc_cast(ctx, st, o, dbgrme_cast(o->type));
        (i ? t->ro : t->lo) = o;
        c = c && constelem(o);
      }
    }
    if (c) t->flags |= DBGRME_TF_CONST;
    t->aop = op;
    // The class of the target picks the arithmetic. Dates and timestamps know only add and
    // subtract, so multiplying for a date target leaves fn null and ends in the cast error below.
    uint32_t cls = dbgrme_cast(target);
    dbgrmenf fn = nullptr;
    if (cls == DBGRM_T_JNUM) {
      static const dbgrmenf f[5] = {nullptr, dbgrme_numadd, dbgrme_numsub, dbgrme_nummul, dbgrme_numdiv};
      fn = f[op];
    } else if (cls == DBGRM_T_JDAT && (op == 1 || op == 2)) {
      fn = op == 1 ? dbgrme_datadd : dbgrme_datsub;
    } else if (cls == DBGRM_T_JTIM && (op == 1 || op == 2)) {
      fn = op == 1 ? dbgrme_timadd : dbgrme_timsub;
    }
    if (!fn) castfail(ctx, 0, 0, target, 0);
    t->fn = fn;
    int16_t w;
    dbgrme_sz(ctx, cls, &w);
    t->res->own = salloc(ctx, st, size_t(w), "elem buf");
    t->res->flags |= DBGRME_EF_OWN;
    t->res->maxlen = w;
  }
  t->res->type = target;
  t->res->cast = dbgrme_cast(target);
  return t;
}

// Builds the node for one comparison. The field on the left comes first, because its cast type is
// the target that the right side is compiled for.
dbgrmecmp *dbgrme_add_compare(dbgc *ctx, dbgrmepst *st, const dbgve_cmpexpr *x) {
  auto *c = static_cast<dbgrmecmp *>(salloc(ctx, st, sizeof(dbgrmecmp), "compare node"));
  uint32_t op = x->op_dbgve_cmpexpr;
  c->op = op;
  // Has to precede cmpfn, which uses the code as an index without checking it.
  if (op < 1 || op > 17) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrme_add_compare", 1, KGE_NUM(op));
  c->fn = cmpfn(op);
  bool inop = op == DBGVE_IN || op == DBGVE_NOTIN;
  bool betw = op == DBGVE_BETWEEN || op == DBGVE_NOTBETWEEN;
  if (inop) {
    auto *e = static_cast<const dbgve_elem *>(x->opnd2_dbgve_cmpexpr);
    if (x->kind2_dbgve_cmpexpr != DBGVE_OPND_ELEM || !e ||
        (e->kind_dbgve_elem != DBGVE_LIST && e->kind_dbgve_elem != DBGVE_BIND))
      detail(ctx, "IN clause requires an inlist style bind");
    if (e->kind_dbgve_elem == DBGVE_BIND && !isvecbind(st, e, nullptr))
      detail(ctx, "IN clauses requires an inlist style bind");
  }
  // Runs before any node of the bounds is built, so mismatched bounds are reported as such and not
  // as a cast problem.
  if (betw) checkbetween(ctx, st, x);
  c->field = dbgrme_add_element(ctx, st, x->field_dbgve_cmpexpr, 0, 0, 0);
  dbgrme_alloc_cast(ctx, st, c->field, dbgrme_cast(c->field->type));
  uint32_t target = c->field->cast;
  // These two leave c->right null, so code that walks comparisons has to test for that.
  if (op == DBGVE_ISNULL || op == DBGVE_ISNOTNULL) {
    // no right side
  } else if (inop) {
    dbgrmetree *t = newtree(ctx, st);
    t->fn = dbgrme_inlist_promote;
    auto *e = static_cast<const dbgve_elem *>(x->opnd2_dbgve_cmpexpr);
    // The literals are copied here (last argument 1), and a vector bind is allowed.
    dbgrmeelem *l = dbgrme_add_element(ctx, st, e, 1, target, 1);
    // The members of a written list were already cast one by one when the list was built; a vector
    // bind is cast as a whole.
    if (!(l->flags & DBGRME_EF_LIST)) dbgrme_alloc_cast(ctx, st, l, dbgrme_cast(l->type));
    t->lo = l;
    dbgrmeelem *r = t->res;
    // The result takes over the description of the list, so the comparison function sees a written
    // list and a vector bind in the same form; the literal list flag tells them apart.
    r->type = l->type;
    r->cast = l->cast;
    r->cbuf = l->cbuf;
    r->csize = l->csize;
    r->maxlen = l->maxlen;
    r->own = l->own;
    r->flags = DBGRME_EF_VEC | DBGRME_EF_BIND | (l->flags & DBGRME_EF_VECLEN);
    if (l->flags & DBGRME_EF_LIST) r->flags |= DBGRME_EF_LITLIST;
    // A vector bind is constant for the length of a query although it has many values, so it
    // qualifies as well.
    if (constelem(l) || (l->flags & DBGRME_EF_VEC)) t->flags |= DBGRME_TF_CONST;
    if (l->type == DBGRM_T_BFILE && (l->flags & DBGRME_EF_VEC))
      r->bcb = static_cast<void **>(salloc(ctx, st, 2 * sizeof(void *), "bcb buf"));
    c->right = t;
  } else if (betw) {
    dbgrmetree *t = newtree(ctx, st);
    t->fn = dbgrme_between_promote;
    auto *lo = static_cast<const dbgve_elem *>(x->opnd2_dbgve_cmpexpr);
    if (x->kind2_dbgve_cmpexpr == DBGVE_OPND_ELEM && isvecbind(st, lo, nullptr)) {
      t->lo = dbgrme_add_element(ctx, st, lo, 1, 0, 0);
      t->ro = dbgrme_add_element(ctx, st, static_cast<const dbgve_elem *>(x->opnd3_dbgve_cmpexpr), 1, 0, 0);
      dbgrme_alloc_cast(ctx, st, t->lo, dbgrme_cast(t->lo->type));
      dbgrme_alloc_cast(ctx, st, t->ro, dbgrme_cast(t->ro->type));
      t->flags |= DBGRME_TF_CONST;
    } else {
      t->lt = dbgrme_add_tree(ctx, st, x->kind2_dbgve_cmpexpr, x->opnd2_dbgve_cmpexpr, target);
      t->rt = dbgrme_add_tree(ctx, st, x->kind3_dbgve_cmpexpr, x->opnd3_dbgve_cmpexpr, target);
      if ((t->lt->flags & DBGRME_TF_CONST) && (t->rt->flags & DBGRME_TF_CONST)) t->flags |= DBGRME_TF_CONST;
    }
    // The result is no value but a pair of pointers, one for each bound, which is why its buffer
    // has room for two pointers.
    t->res->type = t->res->cast = DBGRME_T_PAIR;
    t->res->maxlen = 8;
    t->res->own = salloc(ctx, st, 2 * sizeof(void *), "elem buf");
    t->res->flags |= DBGRME_EF_OWN;
    c->right = t;
  } else {
    c->right = dbgrme_add_tree(ctx, st, x->kind2_dbgve_cmpexpr, x->opnd2_dbgve_cmpexpr, target);
  }
  c->res = boolres(ctx, st);
  return c;
}

// Fills cond from one parse node and recurses for nested ones. For a = 1 and (b = 2 or c = 3), the
// top is an AND with a = 1 as left comparison and, on the right, a nested OR that holds the other
// two.
void dbgrme_ipredicate(dbgc *ctx, dbgrmepst *st, dbgrmecond *cond, const dbgve_pred *top) {
  cond->res = boolres(ctx, st);
  if (top->kind_dbgve_pred == DBGVE_CMP) {
    cond->kind = DBGRME_SINGLE;
    cond->fn = dbgrme_cond_unary;
    cond->lcmp = dbgrme_add_compare(ctx, st, static_cast<const dbgve_cmpexpr *>(top->node_dbgve_pred));
    return;
  }
  auto *x = static_cast<const dbgve_lexpr *>(top->node_dbgve_pred);
  cond->kind = x->op_dbgve_lexpr == DBGVE_OR ? DBGRME_OR : DBGRME_AND;
  cond->fn = cond->kind == DBGRME_OR ? dbgrme_cond_or : dbgrme_cond_and;
  const uint32_t kinds[2] = {x->lkind_dbgve_lexpr, x->rkind_dbgve_lexpr};
  void *const sides[2] = {x->left_dbgve_lexpr, x->right_dbgve_lexpr};
  for (int i = 0; i < 2; ++i) {
    if (kinds[i] == DBGVE_CMP) {
      (i ? cond->rcmp : cond->lcmp) = dbgrme_add_compare(ctx, st, static_cast<const dbgve_cmpexpr *>(sides[i]));
    } else {
      auto *sub = static_cast<dbgrmecond *>(salloc(ctx, st, sizeof(dbgrmecond), "cond"));
      // A temporary wrapper, so that the recursion sees the same kind of node at each level. It
      // may live on the stack because only its kind and node are read, and it isn't kept.
      dbgve_pred p{DBGVE_LOGICAL, sides[i], 0, nullptr, nullptr};
      dbgrme_ipredicate(ctx, st, sub, &p);
      (i ? cond->rc : cond->lc) = sub;
    }
  }
}

// Compiles a text into *pst and returns 1, or 0 with the error kept. A null *pst gets a new state;
// an existing one keeps its binds, which have to be there already when the text refers to them.
int dbgrme_predicate(dbgc *ctx, dbgrmepst **pst, const char *text, dbgrmenamecb cb, void *cbctx, int32_t predid) {
  if (!ctx) return 0;
  kgsmp *gp = ctx->gp;
  // Set only once the magic has been checked, so that a pointer which isn't a predicate state is
  // not freed on the error path.
  bool drop = false;
  int err = kge_protect(
      gp,
      [&] {
        if (!pst) kgesec1(gp, dbgc_fac(ctx), DBGRME_ERR_NULLARG, KGE_NUM(2));
        if (!*pst) *pst = newstate(ctx);
        dbgrmepst *st = *pst;
        if (st->magic != DBGRME_MAGIC) kgesec2(gp, dbgc_fac(ctx), DBGRME_ERR_MAGIC, KGE_NUM(3), KGE_NUM(st->magic));
        drop = true;
        // Compiled again: the new text replaces the old tree.
        st->root = nullptr;
        release_parsed(ctx, st);
        // A canned predicate is parsed by its number and bypasses the kept trees; the state owns
        // the result.
        if (predid != DBGVE_NOT_CANNED) {
          if (!dbgvepp_parse_pred(ctx, text, &st->parsed, predid, &st->exprheap)) kgerse(gp);
        } else {
          parse_text(ctx, st, text);
        }
        // An empty predicate is no error: the state then has no root, and the walkers below treat
        // that as no condition.
        if (st->parsed && st->parsed->node_dbgve_pred) {
          st->root = static_cast<dbgrmecond *>(salloc(ctx, st, sizeof(dbgrmecond), "cond"));
          st->namecb = cb;
          st->namectx = cbctx;
          dbgrme_ipredicate(ctx, st, st->root, st->parsed);
          dbgrme_chk_tree(ctx, st, st->root);
        }
      },
      [&](int) {
        // A failed compile takes the state (and its binds) with it.
        if (drop && pst && *pst) {
          dbgrmepst *st = *pst;
          *pst = nullptr;
          // Freeing is protected by itself, so a second error in it is kept too and does not
          // escape from the handler.
          kge_protect(gp, [&] { freestate(ctx, st); }, [&](int) { kgekeep(gp); });
        }
        kgekeep(gp);
      });
  return err ? 0 : 1;
}

// Returns 1 also when there is no state to delete. The caller's pointer is cleared before the
// magic check, so it is null even when that check fails.
int dbgrme_delete_predicate(dbgc *ctx, dbgrmepst **pst) {
  if (!ctx) return 0;
  kgsmp *gp = ctx->gp;
  int err = dbgc_protect(ctx, [&] {
    if (!pst) kgesec1(gp, dbgc_fac(ctx), DBGRME_ERR_NULLARG, KGE_NUM(2));
    dbgrmepst *st = *pst;
    if (!st) return;
    *pst = nullptr;
    if (st->magic != DBGRME_MAGIC) kgesec2(gp, dbgc_fac(ctx), DBGRME_ERR_MAGIC, KGE_NUM(3), KGE_NUM(st->magic));
    freestate(ctx, st);
  });
  return err ? 0 : 1;
}

// Adds a comparison on top of the tree, creating the state if needed. With the root a = 1 or b = 2
// and the new c = 3, the result is (a = 1 or b = 2) and c = 3. The comparison is linked and not
// copied, so it must live as long as the state.
int dbgrme_add_cond(dbgc *ctx, dbgrmepst **pst, dbgrmecmp *cmp) {
  if (!ctx) return 0;
  int err = dbgc_protect(ctx, [&] {
    if (!pst) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRME_ERR_NULLARG, KGE_NUM(2));
    if (!*pst) *pst = newstate(ctx);
    dbgrmepst *st = *pst;
    auto *c = static_cast<dbgrmecond *>(salloc(ctx, st, sizeof(dbgrmecond), "cond"));
    c->res = boolres(ctx, st);
    if (st->root) {
      c->kind = DBGRME_AND;
      c->fn = dbgrme_cond_and;
      c->lc = st->root;
      c->rcmp = cmp;
    } else {
      c->kind = DBGRME_SINGLE;
      c->fn = dbgrme_cond_unary;
      c->lcmp = cmp;
    }
    st->root = c;
  });
  return err ? 0 : 1;
}

// Finds the comparison by its address and puts a node that is true in its place, so the conditions
// around it keep their shape: a = 1 and b = 2 without a = 1 becomes true and b = 2. The old node
// is not freed here.
int dbgrme_del_cond(dbgc *ctx, dbgrmepst *st, dbgrmecmp *cmp) {
  if (!ctx || !st) return 0;
  int err = dbgc_protect(ctx, [&] {
    auto walk = [&](auto &self, dbgrmecond *c) -> void {
      if (!c) return;
      self(self, c->lc);
      self(self, c->rc);
      for (dbgrmecmp **slot : {&c->lcmp, &c->rcmp}) {
        if (*slot != cmp) continue;
        // A TRUE node in the comparison's place.
        auto *t = static_cast<dbgrmecmp *>(salloc(ctx, st, sizeof(dbgrmecmp), "cond"));
        t->res = boolres(ctx, st);
        // The new node has neither field nor right side, which is why the walkers below test for
        // this function before they touch either.
        t->fn = dbgrme_cond_true;
        *slot = t;
      }
    };
    walk(walk, st->root);
  });
  return err ? 0 : 1;
}

// Returns 1 when no OR occurs in the tree, which includes a missing state and an empty predicate.
// Only then does each comparison have to hold for a row to match.
int dbgrmeca_check_ands(dbgc *ctx, dbgrmepst *st) {
  (void)ctx;
  if (!st) return 1;
  auto walk = [](auto &self, const dbgrmecond *c) -> int {
    if (!c || c->kind == DBGRME_SINGLE) return 1;
    if (c->kind == DBGRME_OR) return 0;
    return (c->lc ? self(self, c->lc) : 1) && (c->rc ? self(self, c->rc) : 1);
  };
  return walk(walk, st->root);
}

// Passes comparisons to the visitor. Mode 1 hands over all of them as they are. Other modes hand
// over those with a constant right side, which is evaluated first so that the visitor finds its
// value ready.
int dbgrme_const(dbgc *ctx, dbgrmepst *st, dbgrmevisitor visitor, void *vctx, int32_t mode) {
  if (!ctx || !st) return 0;
  int err = dbgc_protect(ctx, [&] {
    auto visit = [&](dbgrmecmp *c) {
      if (!c || c->fn == dbgrme_cond_true) return;
      if (mode == 1) {
        visitor(ctx, vctx, c);
        return;
      }
      // Passes over null tests, which have no right side, as well as right sides that need a row
      // and comparisons whose left side is a function.
      if (!c->right || !(c->right->flags & DBGRME_TF_CONST) || (c->field->flags & DBGRME_EF_FUNC)) return;
      dbgrme_eval_expr_tree(ctx, st, c->right, DBGRME_M_CONST);
      visitor(ctx, vctx, c);
    };
    auto walk = [&](auto &self, dbgrmecond *c) -> void {
      if (!c) return;
      // Under an OR a comparison need not hold for a matching row, so it can't narrow a search. In
      // a = 5 and (b = 1 or c = 2) only a = 5 is visited; mode 1 visits all three.
      if (mode != 1 && c->kind == DBGRME_OR) return;
      self(self, c->lc);
      visit(c->lcmp);
      self(self, c->rc);
      visit(c->rcmp);
    };
    walk(walk, st->root);
  });
  return err ? 0 : 1;
}

// Resolves the fields of one comparison against another source, for example after the planner has
// taken it from its place in the tree. The callback is also stored in the state, even if the
// comparison is a true node.
int dbgrmemc_map_cond(dbgc *ctx, dbgrmepst *st, dbgrmenamecb cb, void *cbctx, dbgrmecmp *cmp) {
  if (!ctx || !st || !cmp) return 0;
  int err = dbgc_protect(ctx, [&] {
    st->namecb = cb;
    st->namectx = cbctx;
    if (cmp->fn == dbgrme_cond_true) return;
    auto remap = [&](dbgrmeelem *e) {
      if (!(e->flags & (DBGRME_EF_ROW | DBGRME_EF_REMAP)) || !e->name) return;
      // The type before the remapping is what the rest of the comparison was compiled for, so it
      // becomes the cast target if the element has no cast buffer yet.
      uint32_t old = e->type;
      void *data = nullptr;
      // The callback gets the field number the element holds.
      int16_t *lenp = nullptr, width = 0, fno = e->fno;
      uint32_t type = 0, flags = e->flags;
      if (cb) cb(ctx, e->name, cbctx, &data, &lenp, &width, &type, &flags, &fno);
      else flags |= DBGRME_EF_UNRES;
      e->flags = flags;
      e->own = e->data = data;
      e->type = type;
      e->maxlen = width;
      e->fno = fno;
      e->lenp = lenp && !(flags & DBGRME_EF_UNRES) ? lenp : &e->maxlen;
      if (flags & DBGRME_EF_UNRES) e->maxlen = 0;
      if (!e->cbuf) dbgrme_alloc_cast(ctx, st, e, old);
    };
    remap(cmp->field);
    eachopnd(cmp->right, remap);
  });
  return err ? 0 : 1;
}

// Points a compiled predicate at new row buffers without compiling it again. The return value
// tells only of errors: 1 with *same at 0 means that the predicate doesn't suit the new source.
// Some elements may already point at the new buffers by then, so it has to be compiled anew.
int dbgrme_rebind(dbgc *ctx, dbgrmepst *st, dbgrmenamecb cb, void *cbctx, int *same) {
  if (!ctx || !st || !cb || !same) return 0;
  *same = 1;
  int err = dbgc_protect(ctx, [&] {
    if (st->magic != DBGRME_MAGIC) kgesec2(ctx->gp, dbgc_fac(ctx), DBGRME_ERR_MAGIC, KGE_NUM(4), KGE_NUM(st->magic));
    st->namecb = cb;
    st->namectx = cbctx;
    auto visit = [&](auto &self, dbgrmeelem *e) -> void {
      // Once a mismatch is found the remaining elements are passed over, since the answer can't
      // change any more.
      if (!e || !*same) return;
      if ((e->flags & DBGRME_EF_FUNC) && e->func) {
        // Fields can also stand in function arguments and list members, so both are searched
        // through.
        for (uint16_t i = 0; i < e->func->argc; ++i) self(self, e->func->args[i]);
        return;
      }
      if ((e->flags & DBGRME_EF_LIST) && e->data) {
        auto *l = static_cast<dbgrmelist *>(e->data);
        for (uint16_t i = 0; i < l->count; ++i) self(self, l->mem[i]);
        return;
      }
      if (!(e->flags & DBGRME_EF_ROW) || !e->name) return;
      void *data = nullptr;
      int16_t *lenp = nullptr, width = 0, fno = e->fno;
      uint32_t type = 0, flags = DBGRME_EF_ROW;
      cb(ctx, e->name, cbctx, &data, &lenp, &width, &type, &flags, &fno);
      const uint32_t kept = DBGRME_EF_UNRES | DBGRME_EF_ROW;
      // Resolved otherwise than at compilation: casts and buffers were
      // chosen for the old type, so only a new compilation is right.
      if ((flags & kept) != (e->flags & kept) || ((flags & DBGRME_EF_UNRES) == 0 && (type != e->type || width != e->maxlen))) {
        *same = 0;
        return;
      }
      // Unresolved before and now: there is no buffer to attach.
      if (flags & DBGRME_EF_UNRES) return;
      e->own = e->data = data;
      e->lenp = lenp ? lenp : &e->maxlen;
      e->fno = fno;
      // These marks belong to the value in the former buffer and must not carry over to the new
      // one.
      e->flags &= ~(DBGRME_EF_NULL | DBGRME_EF_CONV);
    };
    eachcmp(st->root, [&](dbgrmecmp *c) {
      if (c->fn == dbgrme_cond_true) return;
      visit(visit, c->field);
      eachopnd(c->right, [&](dbgrmeelem *e) { visit(visit, e); });
    });
  });
  return err ? 0 : 1;
}

// Replaces functions in a HAVING predicate by the columns of the grouping result. The callback
// says whether a function has such a column; an element that gets one is read like an ordinary
// field from then on.
int dbgrme_having_predicate(dbgc *ctx, dbgrmepst *st, dbgrmegroupcb cb, void *gctx) {
  if (!ctx || !st) return 0;
  int err = dbgc_protect(ctx, [&] {
    auto remap = [&](dbgrmeelem *e) {
      if (!(e->flags & DBGRME_EF_FUNC) || !e->func) return;
      dbgrmefunc *fn = e->func;
      int found = 0;
      void *data = nullptr;
      int16_t *lenp = nullptr, fno = 0;
      uint32_t type = 0;
      if (cb) cb(ctx, fn, gctx, &found, &data, &lenp, &type, &fno);
      if (found) {
        // Saved before the element changes: the comparison was compiled for the type the function
        // returned, so the column is cast back to that type.
        uint32_t former = fn->res->type;
        e->own = e->data = data;
        e->lenp = lenp ? lenp : &e->maxlen;
        e->type = type;
        e->fno = fno;
        // Replaces the whole flag word, so the function flag goes as well and the element is no
        // longer evaluated as a call.
        e->flags = DBGRME_EF_ROW;
        e->func = nullptr;
        // The old cast buffer was made for the function's result; clearing it lets the call below
        // set up one for the column.
        e->cbuf = nullptr;
        dbgrme_alloc_cast(ctx, st, e, former);
      } else if (functions_0[fn->row].agg) {
        // An aggregate without a result column can't be computed from a grouped row, so it is an
        // error; other functions stay and are evaluated as before.
        kgesec1(ctx->gp, dbgc_fac(ctx), DBGRME_ERR_HAVING, KGE_STR(functions_0[fn->row].name));
      }
    };
    eachcmp(st->root, [&](dbgrmecmp *c) {
      if (c->fn == dbgrme_cond_true) return;
      remap(c->field);
      eachopnd(c->right, remap);
    });
  });
  return err ? 0 : 1;
}

}  // extern "C"
