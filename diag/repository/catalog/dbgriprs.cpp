// Views at run time: row sources as child iterator contexts, their join,
// the nested-loop fetch and the projection of view rows.
#include "diag/repository/catalog/dbgriprs.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/catalog/dbgripiti.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/language/dbgvapi.h"
#include "kernel/kgapi.h"

namespace {

constexpr uint32_t ERR_UNSUPPORTED = 48337;
constexpr uint32_t ERR_HAVING = 48256, ERR_UNRESOLVED = 48333, ERR_TWICE = 48334, ERR_ARGTWICE = 48335, ERR_EMPTYFN = 48336,
                   ERR_NOTGROUPED = 48341, ERR_MIXED = 48342, ERR_NOITEM = 48343;
constexpr uint16_t kTypeOfArg = 24;   // the evaluator: typed like an argument
constexpr uint32_t kTestNL = 0x4, kTestSM = 0x8;   // repository test flags: join method
// Sits above any real source index yet differs from 0xFFFF, which means "no source found". Code
// that rejects broid >= rscnt has to test for this value first, as project and
// dbgripmfrs_map_field_to_rowsrc do.
constexpr uint16_t kPrunedSource = 0xFFFE;   // broid of a pruned source's field

using dbgcfr::gp;

// The cast drops const because view start-up and join analysis write keys, directions and flags
// back into the view's own row source array.
dbgriprsob *rsob(const dbgripitcx *itcx) { return const_cast<dbgriprsob *>(itcx->rip->rsobp); }
dbgripvif *vif(const dbgripitcx *itcx) { return itcx->rip->vifp; }
// Callers dereference vif() without a test once this has answered true, so both the view flag and
// the parsed text must be there.
bool has_text(const dbgripitcx *itcx) { return (itcx->rip->flag & DBGRIP_F_VIEW) && itcx->rip->vifp; }
const char *vname(const dbgripitcx *itcx) { return itcx->rip->rname ? itcx->rip->rname : ""; }

bool hint(const dbgripitcx *itcx, uint32_t slot) {
  const dbgripvif *v = vif(itcx);
  return v && v->hints && v->hints[slot].present;
}

// A null name equals nothing, not even another null, so callers may pass missing names unchecked.
bool eqnc(const char *a, const char *b) { return a && b && dbgrip_caseinc_namecmp(a, b) == 1; }

char *dup(dbgc *ctx, kghds *heap, const char *s, const char *comment) {
  size_t n = strlen(s) + 1;
  auto *p = static_cast<char *>(kghalf(gp(ctx), heap, n, 0, 0, comment));
  memcpy(p, s, n);
  return p;
}

// A null-terminated copy of names in the view's subheap.
const char **name_list(dbgc *ctx, dbgripitcx *itcx, const char *const *names, uint16_t cnt, const char *comment) {
  // The loop fills cnt of the cnt + 1 slots; the last one has to come zeroed from the allocation,
  // as readers walk the list until they meet a null.
  auto **l = static_cast<const char **>(kghalf(gp(ctx), itcx->subheap, sizeof(char *) * (cnt + 1u), 1, 0, comment));
  for (uint16_t i = 0; i < cnt; ++i) l[i] = dup(ctx, itcx->subheap, names[i], "dbgripkfn fname");
  return l;
}

dbgripfi &vfield(dbgripitcx *itcx, uint16_t f) { return itcx->vfip[f]; }
const char *fname_of(const dbgripitcx *itcx, uint16_t f) {
  const dbgripfi &fi = itcx->vfip[f];
  return fi.fname ? fi.fname : "";
}
// Null stands for "no select-list name": the view has no text, or the field lies past the parsed
// item array. Callers then fall back on the field's own name or refuse.
const dbgripifn *sel(const dbgripitcx *itcx, uint16_t f) {
  const dbgripvif *v = vif(itcx);
  return v && f < DBGRIPV_MAX_ITEMS ? v->sel[f] : nullptr;
}
// The mark may sit on the field's own flags or on those the view adds, so both words are tested
// together; expr does the same.
bool pseudo(const dbgripfi &f) { return (f.flg | f.vflg) & DBGRIP_FF_PSEUDO; }
bool expr(const dbgripfi &f) { return (f.flg | f.vflg) & DBGRIP_FF_EXPR; }

// The view field's name qualified by the view's name, for errors.
void qualified(const dbgripitcx *itcx, uint16_t f, char *out) {
  dbgripcxfn_convert_xfn(vname(itcx), fname_of(itcx, f), out);
}

// Field references of one row source (view text only).
void resolve_fields(dbgc *ctx, dbgripitcx *itcx, uint16_t idx) {
  dbgripitcx *child = itcx->rsitcx[idx];
  const dbgriprsob &rs = rsob(itcx)[idx];
  for (uint16_t f = 0; f < itcx->vfcnt; ++f) {
    dbgripfi &fi = vfield(itcx, f);
    // The mark is set before the search and cleared by a match; whatever still carries it after
    // the last source is reported by check_unresolved.
    if (fi.broid == 0xFFFF) fi.vflg |= DBGRIP_VF_UNRESOLVED;
    if (expr(fi)) {
      if (!fi.vfunc || !*fi.vfunc) kgesec1(gp(ctx), dbgc_fac(ctx), ERR_EMPTYFN, KGE_STR(fi.vfunc ? fi.vfunc : ""));
      // One pass resolves a function against all open sources, so a later source's pass has
      // nothing left to do for it.
      if (fi.broid != 0xFFFF) continue;
      // The mapper starts with no source chosen and nothing missing; it records in this struct
      // what the function's arguments turn out to need.
      dbgripmffr map{itcx, 0xFFFF, 0};
      dbgrmmdrfr res{0, 0};
      if (!dbgrmmdrfd_resolve_function_definition(ctx, fi.vfunc, &dbgripmffr_map_func_fname_2rs, &map, &res,
                                                  &dbgrip::app_resolver, nullptr))
        kgerse(gp(ctx));
      // The field stays bound to no source here, so check_unresolved later raises the error with
      // the whole function text instead of a single argument.
      if (map.missing || !res.type) continue;
      // Arguments that are all literals or pseudo-fields: the first row
      // source computes it.
      fi.broid = map.rs == 0xFFFF ? idx : map.rs;
      fi.dtyp = uint16_t(res.type);
      fi.size = res.len;
      fi.vflg &= ~DBGRIP_VF_UNRESOLVED;
      continue;
    }
    const dbgripifn *qn = sel(itcx, f);
    if (pseudo(fi)) {
      if (!fi.fname && qn) fi.fname = qn->fname;
      // Pseudo-fields belong to no particular source, so the first one asked supplies them; later
      // passes see broid set and leave it.
      if (fi.broid == 0xFFFF) {
        fi.broid = idx;
        fi.vflg &= ~DBGRIP_VF_UNRESOLVED;
      }
      // Under a group-by, ROWCNT counts the group's rows: an aggregate.
      if (has_text(itcx) && vif(itcx)->gbycnt && fi.vpos < DBGRMMD_RFL_COUNT && dbgrmmd_rfl[fi.vpos].agg)
        fi.vflg |= DBGRIP_VF_GROUPING;
      continue;
    }
    // The select-list name is the name in the source, while fi.fname is the view's own column name
    // and may differ from it. The latter is used only when there is no select item.
    const char *want = qn ? qn->fname : fi.fname;
    if (!want) continue;
    if (qn && qn->qual[0] && !eqnc(qn->qual, rs.rname)) continue;
    for (uint16_t c = 0; c < child->fcnt; ++c) {
      const dbgripfi &src = child->fip[c];
      if (!eqnc(src.fname, want)) continue;
      // This also fires when a field arrives already bound, so a field's broid has to be 0xFFFF
      // before its first pass.
      if (fi.broid != 0xFFFF) kgesec1(gp(ctx), dbgc_fac(ctx), ERR_TWICE, KGE_STR(want));
      fi.dtyp = src.dtyp;
      fi.size = src.size;
      fi.vlen = src.vlen;
      fi.recsz = src.recsz;
      fi.surr = src.surr;
      // Only these two properties carry over from the source field. Its pseudo, expression or
      // aggregate marks stay behind, as the view column is a plain reference to it.
      fi.flg = uint16_t(fi.flg | (src.flg & (DBGRIP_FF_NOTNULL | DBGRIP_FF_STDSURR)));
      // From here on vpos is a position in the child's field list, unlike a pseudo-field's vpos,
      // which indexes dbgrmmd_rfl.
      fi.vpos = c;
      fi.broid = idx;
      fi.vflg &= ~DBGRIP_VF_UNRESOLVED;
      if (!fi.fname) fi.fname = src.fname;
      break;
    }
  }
}

// The view's group-by or order-by items naming a field of the row source.
const char **clause_keys(dbgc *ctx, dbgripitcx *itcx, uint16_t idx, dbgripifn *const *items, uint16_t cnt,
                         uint8_t *used) {
  // The items keep their clause order. An unqualified item found in both sources lands in the list
  // of each, and used[k] tells the caller which items no source claimed. The result is null, not
  // an empty list, when none matched.
  const char *names[DBGRIPV_MAX_ITEMS];
  uint16_t n = 0;
  dbgripitcx *child = itcx->rsitcx[idx];
  const dbgriprsob &rs = rsob(itcx)[idx];
  for (uint16_t k = 0; k < cnt && k < DBGRIPV_MAX_ITEMS; ++k) {
    const dbgripifn *it = items[k];
    if (!it || (it->qual[0] && !eqnc(it->qual, rs.rname))) continue;
    for (uint16_t c = 0; c < child->fcnt; ++c)
      if (eqnc(child->fip[c].fname, it->fname)) {
        names[n++] = it->fname;
        used[k] = 1;
        break;
      }
  }
  return n ? name_list(ctx, itcx, names, n, "groupby dbgripkfn") : nullptr;
}

// A function column whose row-source projection is an aggregate.
bool aggregate(const dbgripitcx *itcx, uint16_t f) {
  const dbgripfi &fi = itcx->vfip[f];
  if (fi.broid >= itcx->rscnt || !itcx->rsitcx[fi.broid]) return false;
  const dbgripitcx *child = itcx->rsitcx[fi.broid];
  uint16_t pos = itcx->rsfidx[f];
  return pos < child->pcnt && (child->fip[child->pmap[pos]].flg & DBGRIP_FF_AGG);
}

void check_unresolved(dbgc *ctx, dbgripitcx *itcx) {
  for (uint16_t f = 0; f < itcx->vfcnt; ++f) {
    dbgripfi &fi = vfield(itcx, f);
    if (!(fi.vflg & DBGRIP_VF_UNRESOLVED)) continue;
    // The mark is cleared before the error is raised, and also for a field that was bound after
    // all, so repeated calls look at a field only once.
    fi.vflg &= ~DBGRIP_VF_UNRESOLVED;
    if (fi.broid != 0xFFFF) continue;
    char q[2 * DBGRIP_FNAME_SLOT] = {};
    // The error names the reference as the view text wrote it: the function text, the qualified
    // select item, or failing both the column's own name.
    const dbgripifn *qn = sel(itcx, f);
    if (expr(fi))
      snprintf(q, sizeof q, "%s", fi.vfunc ? fi.vfunc : "");
    else if (qn)
      dbgripcxfn_convert_xfn(qn->qual, qn->fname, q);
    else
      snprintf(q, sizeof q, "%s", fname_of(itcx, f));
    kgesec1(gp(ctx), dbgc_fac(ctx), ERR_UNRESOLVED, KGE_STR(q));
  }
}

// Appends the pointers, not copies, so the key names must outlive the predicate. A null list adds
// nothing, and the limit is tested before each write.
void add_keys(dbgc *ctx, const char **list, uint16_t *cnt, const char *const *keys, const char *tag) {
  for (size_t k = 0; keys && keys[k]; ++k) {
    if (*cnt >= DBGRIP_MAX_FIELDS)
      kgesin(gp(ctx), dbgc_fac(ctx), tag, 2, KGE_NUM(*cnt + 1), KGE_NUM(DBGRIP_MAX_FIELDS));
    list[(*cnt)++] = keys[k];
  }
}

void fetch(dbgc *ctx, dbgripitcx *child) {
  if (!dbgrip_fetch_record(ctx, child)) kgerse(gp(ctx));
  // rcount moves only for a real row. dbgripfvr_fetch_viewrec reads an outer rcount of 0 as "no
  // outer row read yet".
  if (!(child->fstatus & DBGRIP_FS_EOD) && (child->fstatus & DBGRIP_FS_ROW)) ++child->rcount;
}
bool ended(const dbgripitcx *child) { return child->fstatus & DBGRIP_FS_EOD; }

// Each view field takes four steps to its value: broid picks the child, rsfidx the projection
// position, pmap the child's field, and fidx the engine's index e. With rsfidx 1, pmap[1] = 4 and
// fidx[4] = 7, the value comes from vals[7] and lens[7] of the child.
void project(dbgc *ctx, dbgripitcx *itcx, void **vals, uint16_t **lens) {
  for (uint16_t f = 0; f < itcx->vfcnt; ++f) {
    const dbgripfi &fi = itcx->vfip[f];
    // Tested before the range check below, which would otherwise take the marker for a corrupt
    // field. Length 0 is what says NULL; the value buffer is left untouched.
    if (fi.broid == kPrunedSource) {
      if (lens && lens[f]) *lens[f] = 0;
      continue;
    }
    if (fi.broid >= itcx->rscnt) kgesin(gp(ctx), dbgc_fac(ctx), "dbgripprjv_1: no row source", 1, KGE_NUM(f));
    const dbgripitcx *child = itcx->rsitcx[fi.broid];
    uint16_t pos = itcx->rsfidx[f];
    if (pos >= child->pcnt) kgesin(gp(ctx), dbgc_fac(ctx), "dbgripprjv_2: projection", 2, KGE_NUM(f), KGE_NUM(pos));
    uint16_t e = child->fidx[child->pmap[pos]];
    if (e >= DBGRIP_MAX_FIELDS) kgesin(gp(ctx), dbgc_fac(ctx), "dbgripprjv_3: engine index", 1, KGE_NUM(e));
    uint16_t len = child->lens[e];
    if (lens && lens[f]) *lens[f] = len;
    // The length is reported even when nothing is copied: 0 for NULL, or above DBGRIP_LEN_NOCOPY,
    // where the bytes are left in the child's buffer.
    if (len >= 1 && len <= DBGRIP_LEN_NOCOPY && vals && vals[f] && child->vals[e])
      memcpy(vals[f], child->vals[e], len);
  }
}

// ---------------------------------------------------------------------------
// A view's second row source that its outer join reaches at most once per
// row of the first, and of which nothing reads a field, adds nothing to the
// view's rows: it is neither opened nor read. The view reads its first row
// source alone, ordered as the join would order it, and the pruned source's
// fields are NULL.

// "qual.name" split at its first dot; qual is empty without one.
void split_name(const char *full, char *qual, const char **name) {
  // For "t.a", qual becomes "t" and name points at "a" inside full, so name is valid only as long
  // as full is. The qualifier is cut to fit DBGRIP_FNAME_SLOT, the size callers must provide. A
  // null text yields two empty strings.
  const char *dot = full ? strchr(full, '.') : nullptr;
  if (!dot) {
    qual[0] = '\0';
    *name = full ? full : "";
    return;
  }
  snprintf(qual, DBGRIP_FNAME_SLOT, "%.*s", int(dot - full < DBGRIP_FNAME_SLOT - 1 ? dot - full : DBGRIP_FNAME_SLOT - 1),
           full);
  *name = dot + 1;
}

// One field reference of a parsed text.
struct FieldRef {
  // Points into the parse tree, so it must be copied if it is to outlive the Parsed that produced
  // it.
  const char *name;   // as written
  bool outer;         // "(+)"
};
// Calls f for every field element under a parsed predicate or element;
// false when f answered false or a node is of no known kind.
template <class F>
bool each_elem(const dbgve_elem *e, F &f);
// Recurses with each_elem through nested expressions and function arguments. An unknown operand
// kind answers false, which callers read as "cannot tell" and so refuse to prune.
template <class F>
bool each_opnd(uint32_t kind, const void *p, F &f) {
  if (kind == DBGVE_OPND_NONE) return true;
  if (kind == DBGVE_OPND_ELEM) return each_elem(static_cast<const dbgve_elem *>(p), f);
  if (kind != DBGVE_OPND_EXPR) return false;
  const auto *x = static_cast<const dbgve_expr *>(p);
  return x && each_opnd(x->lkind_dbgve_expr, x->left_dbgve_expr, f) &&
         each_opnd(x->rkind_dbgve_expr, x->right_dbgve_expr, f);
}
template <class F>
bool each_elem(const dbgve_elem *e, F &f) {
  if (!e) return true;
  switch (e->kind_dbgve_elem) {
    case DBGVE_FIELD:
      return f(FieldRef{e->name_dbgve_elem ? e->name_dbgve_elem : "", e->outer_dbgve_elem != 0});
    // Calls and lists both keep their arguments as an element list, so a field inside f(g(t.a)) is
    // reached by recursion.
    case DBGVE_FUNC:
    case DBGVE_LIST: {
      const auto *l = static_cast<const dbgve_elist *>(e->value_dbgve_elem);
      for (uint32_t i = 0; l && i < l->count_dbgve_elist; ++i)
        if (!each_elem(l->elem_dbgve_elist[i], f)) return false;
      return true;
    }
    // The remaining kinds are not walked and report no field; they let the walk go on.
    default:
      return true;
  }
}
template <class F>
bool each_node(uint32_t kind, const void *p, F &f) {
  // A missing node holds no references, so it does not stop the walk. A node that is neither a
  // comparison nor a logical operator does.
  if (!p) return true;
  if (kind == DBGVE_CMP) {
    const auto *c = static_cast<const dbgve_cmpexpr *>(p);
    return each_elem(c->field_dbgve_cmpexpr, f) && each_opnd(c->kind2_dbgve_cmpexpr, c->opnd2_dbgve_cmpexpr, f) &&
           each_opnd(c->kind3_dbgve_cmpexpr, c->opnd3_dbgve_cmpexpr, f);
  }
  if (kind != DBGVE_LOGICAL) return false;
  const auto *l = static_cast<const dbgve_lexpr *>(p);
  return each_node(l->lkind_dbgve_lexpr, l->left_dbgve_lexpr, f) &&
         each_node(l->rkind_dbgve_lexpr, l->right_dbgve_lexpr, f);
}

// A parsed text, freed with the holder; ok is false when it did not parse
// (its errors dropped).
struct Parsed {
  // Owns the parse heap and frees it in the destructor, so there must be one holder per parse: a
  // copied holder would free the same heap twice.
  dbgc *ctx;
  dbgve_pred *root = nullptr;
  dbgve_elem *func = nullptr;
  kghds *heap = nullptr;
  bool ok = false;
  Parsed(dbgc *c, const char *text, bool function) : ctx(c) {
    // Remembers the depth of the error stack, so that a failed parse is undone back to here
    // without losing errors that were there before.
    int32_t mark = kgetop(gp(c));
    ok = function ? dbgvepf_parse_function(c, text, &func, &heap) != 0
                  : dbgvepp_parse_pred(c, text, &root, DBGVE_NOT_CANNED, &heap) != 0;
    // A parse that reports success but leaves no tree counts as failed, because each()
    // dereferences the root without a test.
    ok = ok && (function ? func != nullptr : root != nullptr);
    if (!ok) kge::drop_to(gp(c), mark);
  }
  ~Parsed() {
    // The heap decides, not ok: a parse that failed may still have created one.
    if (!heap) return;
    int32_t mark = kgetop(gp(ctx));
    // A destructor has no way to report failure to its user, so errors from the cleanup are
    // dropped back to the mark.
    if (func ? !dbgvecf_clean_function(ctx, func, &heap) : !dbgvec_cleanup(ctx, root, &heap)) kge::drop_to(gp(ctx), mark);
  }
  template <class F>
  bool each(F &f) const {
    return func ? each_elem(func, f) : each_node(root->kind_dbgve_pred, root->node_dbgve_pred, f);
  }
};

// The reference names field `name` of row source `src` (or of any source,
// written without a qualifier).
bool names_field(const char *ref, const char *src, const char *name) {
  char q[DBGRIP_FNAME_SLOT];
  const char *f;
  split_name(ref, q, &f);
  // For source "t" and field "a", the references "T.A" and "a" both match while "u.a" does not.
  return eqnc(f, name) && (!q[0] || eqnc(q, src));
}

// Whether the text (a predicate, or a function call) refers to field
// `name` of row source `src`; a text that does not parse is taken to.
bool text_reads(dbgc *ctx, const char *text, bool function, const char *src, const char *name) {
  // A plain substring test spares the parse: a text that does not contain the name anywhere cannot
  // refer to it. A hit proves nothing yet, since the name may be part of a longer one or of a
  // literal.
  if (!text || !strcasestr(text, name)) return false;
  Parsed t(ctx, text, function);
  if (!t.ok) return true;
  bool hit = false;
  auto f = [&](const FieldRef &r) {
    if (names_field(r.name, src, name)) hit = true;
    return !hit;
  };
  // The walk returns false either because a reference matched and stopped it or because it met an
  // unknown node. Both count as a read, so doubt keeps the source.
  return !t.each(f) || hit;
}

bool field_used(dbgc *ctx, const dbgripitcx *itcx, const char *column);

// Whether view `v` reads field `name` of its row source `idx`.
bool view_reads(dbgc *ctx, const dbgripitcx *v, uint16_t idx, const char *name) {
  const dbgripvif *vi = vif(v);
  const dbgriprsob *rs = v->rip->rsobp;
  // Whatever cannot be established counts as a read, since a wrong "no" would lose data while a
  // wrong "yes" only costs the reading.
  if (!has_text(v) || !vi || !rs || idx >= DBGRIP_MAX_RSOB || !rs[idx].rname || !v->vfip) return true;
  const char *src = rs[idx].rname;
  for (uint16_t f = 0; f < v->vfcnt; ++f) {
    const dbgripfi &fi = v->vfip[f];
    if (pseudo(fi)) continue;
    const dbgripifn *qn = sel(v, f);
    bool reads = expr(fi) ? text_reads(ctx, fi.vfunc, true, src, name)
                          : !qn || (eqnc(qn->fname, name) && (!qn->qual[0] || eqnc(qn->qual, src)));
    // Selecting the field is not enough: the view's column has to be read further up as well. This
    // calls back through field_used, one level up per step, and ends at a view without a parent.
    if (reads && field_used(ctx, v, fi.fname ? fi.fname : "")) return true;
  }
  auto listed = [&](dbgripifn *const *items, uint16_t cnt) {
    for (uint16_t k = 0; k < cnt && k < DBGRIPV_MAX_ITEMS; ++k)
      if (items[k] && eqnc(items[k]->fname, name) && (!items[k]->qual[0] || eqnc(items[k]->qual, src))) return true;
    return false;
  };
  // Clauses count no matter which columns are wanted above, because they decide which rows the
  // view gives and in what order.
  return listed(vi->gby, vi->gbycnt) || listed(vi->oby, vi->obycnt) || text_reads(ctx, vi->where, false, src, name) ||
         text_reads(ctx, vi->having, false, src, name);
}

// Whether anything reads the view's column: the caller of a view that is
// no row source may read all of them.
bool field_used(dbgc *ctx, const dbgripitcx *itcx, const char *column) {
  const dbgripitcx *up = itcx->parent;
  if (!up) return true;
  // The view finds its own slot by pointer in the parent's array, which is why the parent fills
  // rsitcx and rscnt before it starts a child. A view not found there is taken to be read in full.
  for (uint16_t i = 0; i < up->rscnt && i < DBGRIP_MAX_RSOB; ++i)
    if (up->rsitcx[i] == itcx) return view_reads(ctx, up, i, column);
  return true;
}

// Whether the second row source's definition gives at most one row per
// value of the fields `keys` (its column names): a view over one source
// grouped by fields it selects as some of those columns.
bool one_row_per_key(dbgc *ctx, dbgripitcx *itcx, const dbgriprsob &rs, const char *const *keys, uint16_t nkeys) {
  // The definition is fetched from the catalog, by id if the row source has one and by name
  // otherwise, because the source itself has not been opened at this point.
  const dbgripri *cat = rs.rid != DBGRIP_RID_END ? dbgrip_rinfo_rid(ctx, rs.rid)
                                                 : dbgrip_get_rinfo_full(ctx, 1, DBGRIP_RID_END, rs.rname, DBGRIP_OBJID_END);
  if (!cat || !(cat->flag & DBGRIP_F_VIEW)) return false;
  // Parsing fills in the view parts of the structure, so it works on a copy and leaves the
  // catalog's entry alone.
  dbgripri ri = *cat;
  if (!dbgrippvc_parse_view_via_cache(ctx, itcx->subheap, itcx->pred ? itcx->pred->althome : nullptr, cat->rname, &ri))
    return false;
  const dbgripvif *v = ri.vifp;
  const dbgriprsob *src = ri.rsobp;
  // Exactly one source is required: slot 0 in use and slot 1 holding the end marker. Without a
  // group-by nothing bounds the rows per key.
  if (!v || !src || src[0].idx == 0xFFFF || src[1].idx != 0xFFFF || !v->gbycnt || !ri.fifp) return false;
  // Each grouping field must be among the join keys. A view grouped by "dept" and joined on "dept"
  // passes; one grouped by "dept, year" and joined on "dept" alone fails, as it can hold one row
  // per year.
  for (uint16_t g = 0; g < v->gbycnt && g < DBGRIPV_MAX_ITEMS; ++g) {
    const dbgripifn *gi = v->gby[g];
    if (!gi) return false;
    bool keyed = false;
    for (uint16_t c = 0; c < ri.fcnt && c < DBGRIPV_MAX_ITEMS && !keyed; ++c) {
      const dbgripifn *si = v->sel[c];
      const dbgripfi &fi = ri.fifp[c];
      // Two names are at work: the group-by item is compared with the name selected from the inner
      // source, while the join key is compared with the view's own column name, which may be an
      // alias.
      if (!si || pseudo(fi) || expr(fi) || !eqnc(si->fname, gi->fname) ||
          (gi->qual[0] && si->qual[0] && !eqnc(gi->qual, si->qual)))
        continue;
      for (uint16_t k = 0; k < nkeys && !keyed; ++k) keyed = eqnc(fi.fname, keys[k]);
    }
    if (!keyed) return false;
  }
  return true;
}

// The where text cut at its top-level "and"s (outside quotes and
// parentheses); 0 beyond max pieces or when the text is no plain
// conjunction at its top level.
uint16_t cut_conjuncts(const char *w, const char **at, size_t *len, uint16_t max) {
  // "a.id = b.id(+) and a.x > 1" gives the pieces "a.id = b.id(+) " and " a.x > 1", blanks
  // included. The pieces point into the where text and are not terminated, hence the separate
  // lengths.
  uint16_t n = 0;
  int depth = 0;
  char quote = 0;
  const char *start = w;
  auto ident = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };
  for (const char *p = w; *p; ++p) {
    char c = *p;
    if (quote) {
      // A doubled quote inside a literal closes and reopens it at once, so the scan comes out in
      // the right state.
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (depth == 0 && (p == w || !ident(p[-1])) &&
               ((strncasecmp(p, "or", 2) == 0 && !ident(p[2])) || (strncasecmp(p, "between", 7) == 0 && !ident(p[7])))) {
      // "and" and "or" group to the right alike, and "between" takes an
      // "and" of its own: only a plain conjunction is cut.
      return 0;
    } else if (depth == 0 && (p == w || !ident(p[-1])) && strncasecmp(p, "and", 3) == 0 && !ident(p[3])) {
      // Keeps one slot free for the piece after the last cut: with max 32, up to 31 cuts are taken
      // and the tail fills the last slot.
      if (n + 1 >= max) return 0;
      at[n] = start;
      len[n++] = size_t(p - start);
      start = p + 3;
      // Together with the loop's own step this moves past the three letters of "and".
      p += 2;
    }
  }
  at[n] = start;
  len[n++] = strlen(start);
  return n;
}

// Decides whether the view's second row source can go unread; if so,
// leaves in the view's own copy of its definition the where text without
// the join conditions and, as the first source's join keys, the fields
// the join would order it by, and answers true. Every reference must be
// qualified and the second source must appear in the where text only in
// equalities "first.a = second.b(+)".
bool prune_second(dbgc *ctx, dbgripitcx *itcx) {
  const dbgripvif *v = vif(itcx);
  const dbgriprsob *rs = itcx->rip->rsobp;
  // Grouping and having are left out because the view would then compute over rows, and without a
  // where text there is no join condition to prove anything from.
  if (!v || !v->where || v->gbycnt || v->having || !rs[0].rname || !rs[1].rname) return false;
  // With an exists or not-exists hint the second source decides which rows of the first appear, so
  // it has to be read.
  for (uint32_t h : {DBGRIPV_H_JEXISTS_ASC, DBGRIPV_H_JEXISTS_DSC, DBGRIPV_H_JNOTEXISTS_ASC, DBGRIPV_H_JNOTEXISTS_DSC})
    if (hint(itcx, h)) return false;
  const char *first = rs[0].rname, *second = rs[1].rname;
  // A relation joined to itself: its names tell the sources apart no more.
  if (eqnc(first, second)) return false;
  // An unqualified item might name a field of the second source, and an order by that source needs
  // its values.
  for (uint16_t k = 0; k < v->obycnt && k < DBGRIPV_MAX_ITEMS; ++k)
    if (!v->oby[k] || !v->oby[k]->qual[0] || !eqnc(v->oby[k]->qual, first)) return false;
  const char *keys[DBGRMJ_MAX_FIELDS];
  uint16_t nkeys = 0;
  for (uint16_t f = 0; f < itcx->vfcnt; ++f) {
    const dbgripfi &fi = itcx->vfip[f];
    if (pseudo(fi)) continue;
    const dbgripifn *qn = sel(itcx, f);
    if (expr(fi) || !qn || !qn->qual[0]) return false;
    if (eqnc(qn->qual, second)) {
      // A column of the second source may be selected as long as nothing above reads it; it will
      // then be delivered as NULL.
      if (field_used(ctx, itcx, fi.fname ? fi.fname : "")) return false;
    } else if (!eqnc(qn->qual, first)) {
      return false;
    }
  }
  // The where text, conjunct by conjunct, each parsed alone.
  constexpr uint16_t kMaxPieces = 32;
  const char *at[kMaxPieces];
  size_t len[kMaxPieces];
  uint16_t n = cut_conjuncts(v->where, at, len, kMaxPieces);
  if (!n) return false;
  // The two lists run in step: keys holds the second source's side of each equality, to prove
  // uniqueness, and pkeys the first source's side, to order its rows.
  const char *pkeys[DBGRMJ_MAX_FIELDS];
  bool keep[kMaxPieces] = {};
  size_t keptlen = 0;
  for (uint16_t i = 0; i < n; ++i) {
    std::string piece(at[i], len[i]);
    Parsed one(ctx, piece.c_str(), false);
    if (!one.ok) return false;
    bool refs_second = false, bad = false;
    auto f = [&](const FieldRef &r) {
      char q[DBGRIP_FNAME_SLOT];
      const char *name;
      split_name(r.name, q, &name);
      // Any doubt about where a reference belongs ends the attempt: no qualifier, a foreign
      // qualifier, or an outer mark on something other than the second source.
      if (!q[0] || (!eqnc(q, first) && !eqnc(q, second)) || (r.outer && !eqnc(q, second))) bad = true;
      if (eqnc(q, second)) refs_second = true;
      return !bad;
    };
    if (!one.each(f) || bad) return false;
    if (!refs_second) {
      keep[i] = true;
      // Reserves five extra bytes per kept piece for the " and " that may join it to the one
      // before.
      keptlen += len[i] + 5;
      continue;
    }
    // first.a = second.b(+), either way round.
    if (one.root->kind_dbgve_pred != DBGVE_CMP) return false;
    const auto *c = static_cast<const dbgve_cmpexpr *>(one.root->node_dbgve_pred);
    if (c->op_dbgve_cmpexpr != DBGVE_EQ || c->kind2_dbgve_cmpexpr != DBGVE_OPND_ELEM ||
        c->kind3_dbgve_cmpexpr != DBGVE_OPND_NONE)
      return false;
    const dbgve_elem *a = c->field_dbgve_cmpexpr, *b = static_cast<const dbgve_elem *>(c->opnd2_dbgve_cmpexpr);
    if (!a || !b || a->kind_dbgve_elem != DBGVE_FIELD || b->kind_dbgve_elem != DBGVE_FIELD) return false;
    // Puts the side marked "(+)" in b whichever way round it was written. If both sides carry the
    // mark, a still has it after the swap and the test below refuses.
    if (a->outer_dbgve_elem) std::swap(a, b);
    char qa[DBGRIP_FNAME_SLOT], qb[DBGRIP_FNAME_SLOT];
    const char *na, *nb;
    split_name(a->name_dbgve_elem, qa, &na);
    split_name(b->name_dbgve_elem, qb, &nb);
    if (a->outer_dbgve_elem || !b->outer_dbgve_elem || !eqnc(qa, first) || !eqnc(qb, second) ||
        nkeys >= DBGRMJ_MAX_FIELDS)
      return false;
    // The names live in the piece's parse, gone with it.
    pkeys[nkeys] = dup(ctx, itcx->subheap, na, "dbgripjkey");
    keys[nkeys++] = dup(ctx, itcx->subheap, nb, "dbgripjkey");
  }
  // Without any join equality, each row of the first source would pair with all rows of the
  // second, so at least one key is needed before uniqueness is asked for.
  if (!nkeys || !one_row_per_key(ctx, itcx, rs[1], keys, nkeys)) return false;
  // What is left of the where text goes to the view's predicate.
  char *w = nullptr;
  if (keptlen) {
    w = static_cast<char *>(kghalf(gp(ctx), itcx->subheap, keptlen + 1, 1, 0, "dbgrip pruned where"));
    size_t o = 0;
    for (uint16_t i = 0; i < n; ++i) {
      if (!keep[i]) continue;
      if (o) {
        memcpy(w + o, " and ", 5);
        o += 5;
      }
      memcpy(w + o, at[i], len[i]);
      o += len[i];
    }
    w[o] = '\0';
  }
  // The view's where text and join keys are replaced only here, after all tests have passed, so a
  // refusal leaves the full join definition in place. For "a.id = b.id(+) and a.x > 1" the text
  // becomes " a.x > 1" and the key list holds "id"; with no piece left the text is null.
  vif(itcx)->where = w;
  rsob(itcx)[0].jkeys = name_list(ctx, itcx, pkeys, nkeys, "dbgripjkey");
  return true;
}

// The answer of prune_second, any error on the way dropped: then the
// source is read.
bool try_prune(dbgc *ctx, dbgripitcx *itcx) {
  int32_t mark = kgetop(gp(ctx));
  bool pruned = false;
  // A non-zero answer means an error was raised inside. Dropping back to the mark is enough,
  // because prune_second changes the definition only in its last steps.
  if (dbgc_protect(ctx, [&] { pruned = prune_second(ctx, itcx); })) {
    kge::drop_to(gp(ctx), mark);
    return false;
  }
  return pruned;
}

}  // namespace

extern "C" {

// The buffer must hold 2 * DBGRIP_FNAME_SLOT bytes. Each half of a qualified name is cut to 30
// characters, and an absent qualifier gives the bare name without a dot.
void dbgripcxfn_convert_xfn(const char *qual, const char *name, char *out) {
  if (!name) {
    out[0] = '\0';
  } else if (!qual || !*qual) {
    snprintf(out, 2 * DBGRIP_FNAME_SLOT, "%s", name);
  } else {
    snprintf(out, 2 * DBGRIP_FNAME_SLOT, "%.30s.%.30s", qual, name);
  }
}

uint16_t dbgripitcx_find_rsob(const dbgripitcx *itcx, int outer) {
  const dbgriprsob *rs = itcx->rip->rsobp;
  // Bounded by rscnt as well as by the end marker, so a pruned second source, still present in the
  // array, is not found. The non-outer search takes any source lacking the outer flag, whether or
  // not it is marked inner.
  for (uint16_t i = 0; rs && rs[i].idx != 0xFFFF && i < itcx->rscnt; ++i)
    if (((rs[i].flg & DBGRIP_RS_OUTER) != 0) == (outer != 0)) return i;
  return 0xFFFF;
}

void dbgripmffr_map_func_fname_2rs(dbgc *ctx, void *cbctx, const char *name, dbgrmeftr *out) {
  auto *map = static_cast<dbgripmffr *>(cbctx);
  // Type 0 is the answer for a name that cannot be placed; it stays so unless a branch below finds
  // a type.
  out->type = 0;
  out->len = 0;
  if (!name || !*name) return;
  // As in count(*): no field is named, so the function is bound to no source by it and map->rs is
  // left as it was.
  if (strcmp(name, "*") == 0) {
    out->type = kTypeOfArg;
    return;
  }
  int16_t row = 0;
  // A virtual field comes back as a negative row, so -3 means entry 3 of dbgrmmd_rfl. It needs no
  // source either.
  if (dbgrmmdvf_virtual_field(ctx, name, &row) < 0) {
    out->type = dbgrmmd_rfl[-row].type;
    out->len = int16_t(dbgrmmd_rfl[-row].len);
    return;
  }
  char qual[DBGRIP_FNAME_SLOT] = {};
  const char *field = name;
  if (const char *dot = strchr(name, '.')) {
    snprintf(qual, sizeof qual, "%.*s", int(dot - name), name);
    field = dot + 1;
  }
  const dbgripitcx *itcx = map->itcx;
  const dbgriprsob *rs = itcx->rip->rsobp;
  uint16_t found = 0xFFFF;
  for (uint16_t i = 0; i < itcx->rscnt; ++i) {
    const dbgripitcx *child = itcx->rsitcx[i];
    if (!child || (qual[0] && !eqnc(qual, rs[i].rname))) continue;
    for (uint16_t c = 0; c < child->fcnt; ++c) {
      const dbgripfi &src = child->fip[c];
      if (!eqnc(src.fname, field)) continue;
      // The inner loop stops at the first match within a source, so this can only be a second
      // source offering the same name, and an unqualified argument would be ambiguous.
      if (found != 0xFFFF && found != i)
        kgesec2(gp(ctx), dbgc_fac(ctx), ERR_ARGTWICE, KGE_STR(name), KGE_STR(rs[i].rname ? rs[i].rname : ""));
      found = i;
      out->type = src.dtyp;
      out->len = int16_t(src.size);
      break;
    }
  }
  // Not raised here: the caller sees missing and leaves the whole function unresolved, to be
  // reported under its full text.
  if (found == 0xFFFF) {
    map->missing = 1;
    return;
  }
  // Arguments from two row sources cannot be computed by either.
  if (map->rs != 0xFFFF && map->rs != found)
    kgesec2(gp(ctx), dbgc_fac(ctx), ERR_ARGTWICE, KGE_STR(name), KGE_STR(rs[found].rname ? rs[found].rname : ""));
  map->rs = found;
}

// A row source computes its aggregates over its own rows, not over the
// joined rows: no join answers them.
[[noreturn]] void refuse_join_aggregates(dbgc *ctx) {
  kgesec1(gp(ctx), dbgc_fac(ctx), ERR_UNSUPPORTED, KGE_STR("aggregates, GROUP BY or HAVING over a join"));
  __builtin_unreachable();
}

// A view on one row source (a relation or a view) whose where text the
// view handle would test on grouped rows (its aggregates and groups are
// the source's): the whole text goes to the source instead. Its names are
// the source's; ROWNUM numbers the view's rows and stays above.
bool whole_where_below(dbgc *ctx, const dbgripitcx *itcx, const dbgrippred *pred) {
  const dbgripvif *v = vif(itcx);
  const dbgripitcx *child = itcx->rsitcx[0];
  // A source that already carries a predicate, such as one pushed down from above, keeps it; the
  // where text must not overwrite it.
  if (!has_text(itcx) || !v || !v->where || !*v->where || v->where[0] == '\'' || !child || !child->rip ||
      pred->predstr || pred->predid != DBGRIP_NOPRED)
    return false;
  bool grouped = pred->gbycnt || pred->having;
  // An expression column counts as grouping here because it may be an aggregate, which cannot yet
  // be told before the child's projection exists.
  for (uint16_t f = 0; !grouped && f < itcx->vfcnt; ++f) grouped = expr(itcx->vfip[f]);
  if (!grouped) return false;
  // A plain substring search, so a longer name or a literal containing one of the words also keeps
  // the text above.
  for (const char *p = v->where; *p; ++p)
    if (!strncasecmp(p, "rownum", 6) || !strncasecmp(p, "rowcnt", 6)) return false;
  (void)ctx;
  return true;
}

void dbgripsar_start_allrsob(dbgc *ctx, dbgripitcx *itcx) {
  dbgriprsob *rs = rsob(itcx);
  // The count may run one past DBGRIP_MAX_RSOB, so that an overlong array shows up as invalid
  // instead of being cut short.
  uint16_t n = 0;
  while (rs && rs[n].idx != 0xFFFF && n <= DBGRIP_MAX_RSOB) ++n;
  if (n == 0 || n > DBGRIP_MAX_RSOB)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgripsrsc_1: invalid count", 3, KGE_STR(vname(itcx)), KGE_NUM(n),
           KGE_NUM(DBGRIP_MAX_RSOB));
  itcx->flags |= DBGRIPIT_RSSTARTED;
  itcx->flags &= ~DBGRIPIT_PRUNED;
  // dbgripitcx_cleanup_view frees whatever it finds in these arrays, so they have to be null
  // before anything below can raise an error.
  memset(itcx->rsitcx, 0, sizeof itcx->rsitcx);
  memset(itcx->rspred, 0, sizeof itcx->rspred);
  // This is the definition's own field array, not a copy: the bindings, types and marks set below
  // are written straight into it.
  itcx->vfip = itcx->rip->fifp ? const_cast<dbgripfi *>(itcx->rip->fifp) : nullptr;
  itcx->vfcnt = itcx->vfip ? itcx->rip->fcnt : 0;
  // Has to come after vfip is set, which the decision reads, and before the loop that opens the
  // sources, since the gain is in not opening the second one.
  if (n == 2 && has_text(itcx) && itcx->vfip && try_prune(ctx, itcx)) {
    itcx->flags |= DBGRIPIT_PRUNED;
    n = 1;
  }
  // Set before the children start, because field_used searches the parent's sources only up to
  // rscnt.
  itcx->rscnt = n;
  dbgripvif *v = vif(itcx);
  uint8_t gused[DBGRIPV_MAX_ITEMS] = {}, oused[DBGRIPV_MAX_ITEMS] = {};
  for (uint16_t i = 0; i < n; ++i) {
    auto *child = static_cast<dbgripitcx *>(kghalf(gp(ctx), ctx->heap, sizeof(dbgripitcx), 1, 0, "dbgripitcx_rsitcxp"));
    // Child and predicate are stored in the view as soon as they exist, so that an error in a
    // later step leaves them where the cleanup can free them.
    itcx->rsitcx[i] = child;
    auto *pred = static_cast<dbgrippred *>(kghalf(gp(ctx), ctx->heap, sizeof(dbgrippred), 1, 0, "dbgripitcx_rspredp"));
    itcx->rspred[i] = pred;
    dbgrippredi_init_pred_2(pred, DBGRIP_NOPRED, nullptr);
    pred->althome = itcx->pred ? itcx->pred->althome : nullptr;
    dbgripclr_clear_itcx(child);
    child->flags = DBGRIPIT_KEEPOPEN | DBGRIPIT_CBKEEP;
    // With the slot above already filled, a child that is itself a view can follow this link and
    // ask whether its columns are read.
    child->parent = itcx;
    if (!dbgrip_start_iterator(ctx, child, rs[i].rid, rs[i].rname, nullptr, itcx->mode, pred)) kgerse(gp(ctx));
  }
  // Every row source is open before any field is resolved: a function's
  // arguments may lie in any of them.
  for (uint16_t i = 0; i < n; ++i) {
    dbgripitcx *child = itcx->rsitcx[i];
    dbgrippred *pred = itcx->rspred[i];
    if (has_text(itcx)) {
      resolve_fields(ctx, itcx, uint16_t(i));
      rs[i].gkeys = clause_keys(ctx, itcx, i, v->gby, v->gbycnt, gused);
      rs[i].okeys = clause_keys(ctx, itcx, i, v->oby, v->obycnt, oused);
      rs[i].having = v->having;
      // 1 is ascending and -1 descending, and the grouping follows the order-by's direction.
      rs[i].odir = rs[i].gdir = v->oflag ? 1 : -1;
    }
    // Must precede the test below, which looks at the group-by, having and predicate this call
    // puts into pred.
    dbgriptrqc_tran_rs_query_clause(ctx, itcx, i);
    if (n == 1 && whole_where_below(ctx, itcx, pred)) {
      // The relation's own scan tests each row, before any grouping.
      pred->predstr = v->where;
      // The text has moved to the source; left here, it would be analysed and tested a second time
      // on the view's rows.
      v->where = nullptr;
    }
    for (uint16_t f = 0; f < itcx->vfcnt; ++f) {
      const dbgripfi &fi = itcx->vfip[f];
      // A field bound to another source is projected in that source's turn, so each child is asked
      // only for what the view takes from it.
      if (fi.broid != i) continue;
      const char *name;
      uint16_t flags;
      if (pseudo(fi)) {
        // The pseudo-field itself: the view may call its column otherwise.
        name = fi.vpos < DBGRMMD_RFL_COUNT ? dbgrmmd_rfl[fi.vpos].name : fi.fname;
        flags = DBGRIP_PRJ_PSEUDO;
      } else if (expr(fi)) {
        name = fi.vfunc;
        flags = DBGRIP_PRJ_EXPR;
      } else {
        // The child knows the field by its own name, which an alias in the view would hide.
        name = fi.vpos < child->fcnt ? child->fip[fi.vpos].fname : fi.fname;
        flags = DBGRIP_PRJ_FIELD;
      }
      // Read before the call that appends the entry, so it is the position this field gets. If a
      // child receives view fields 0 and 3, their rsfidx values are 0 and 1.
      itcx->rsfidx[f] = pred->prjcnt;
      if (!dbgripafp2_add_fldprj2(ctx, pred, name, flags)) kgerse(gp(ctx));
    }
  }
  if (itcx->flags & DBGRIPIT_PRUNED) {
    // The pruned source's columns: NULL in every row, read by nothing.
    const char *second = rs[1].rname;
    for (uint16_t f = 0; f < itcx->vfcnt; ++f) {
      dbgripfi &fi = vfield(itcx, f);
      const dbgripifn *qn = sel(itcx, f);
      // Fields of the pruned source are still unbound, as the loop above went over the first
      // source only.
      if (fi.broid != 0xFFFF || !qn || !eqnc(qn->qual, second)) continue;
      fi.broid = kPrunedSource;
      // The source was not opened, so its real type is not at hand; a fixed eight-byte number
      // stands in for a value that is delivered as NULL.
      fi.dtyp = DBGRM_T_UB8;
      fi.size = 8;
      fi.vflg &= ~DBGRIP_VF_UNRESOLVED;
    }
  }
  if (has_text(itcx) && n == 2 && (v->gbycnt || v->having)) refuse_join_aggregates(ctx);
  if (has_text(itcx)) {
    // An item that neither source claimed names no known field, and ignoring it would silently
    // change the grouping or the order.
    for (uint16_t k = 0; k < v->gbycnt && k < DBGRIPV_MAX_ITEMS; ++k)
      if (v->gby[k] && !gused[k])
        kgesec2(gp(ctx), dbgc_fac(ctx), ERR_NOITEM, KGE_STR(v->gby[k]->fname), KGE_STR("groupby"));
    for (uint16_t k = 0; k < v->obycnt && k < DBGRIPV_MAX_ITEMS; ++k)
      if (v->oby[k] && !oused[k])
        kgesec2(gp(ctx), dbgc_fac(ctx), ERR_NOITEM, KGE_STR(v->oby[k]->fname), KGE_STR("orderby"));
  }
  // Comes last, once the pruned source's columns have been given their marker; earlier it would
  // report them as unresolved.
  check_unresolved(ctx, itcx);
}

void dbgripvfr1_verify_fieldref_p1(dbgc *ctx, dbgripitcx *itcx) {
  // Before the sources are started, vfip and vfcnt do not yet describe this view.
  if (itcx->flags & DBGRIPIT_RSSTARTED) check_unresolved(ctx, itcx);
}

void dbgriptrqc_tran_rs_query_clause(dbgc *ctx, dbgripitcx *itcx, uint16_t idx) {
  const dbgriprsob &rs = rsob(itcx)[idx];
  dbgrippred *p = itcx->rspred[idx];
  // A list holding only its terminator counts as no keys at all.
  bool gkeys = rs.gkeys && rs.gkeys[0];
  if (rs.having && !gkeys) kgesec0(gp(ctx), dbgc_fac(ctx), ERR_HAVING);
  if (rs.having) p->having = rs.having;
  // With this flag the source is to deliver its rows sorted by the group keys instead of grouped,
  // so the keys go to the order-by list.
  if (rs.flg & DBGRIP_RS_GBORDER) {
    p->obyopt[0] = rs.gdir;
    add_keys(ctx, p->obylst, &p->obycnt, rs.gkeys, "dbgriporby_add_field_1");
    if (rs.cond) p->predstr = rs.cond;
  } else {
    p->gbyopt[0] = rs.gdir;
    add_keys(ctx, p->gbylst, &p->gbycnt, rs.gkeys, "dbgriporby_add_field_1");
    // A condition on a grouped source without a having of its own applies to the groups; otherwise
    // it filters rows.
    if (p->gbycnt && !p->having)
      p->having = rs.cond;
    else if (rs.cond)
      p->predstr = rs.cond;
  }
  if (rs.okeys && rs.okeys[0]) {
    // The group keys already occupy the order-by list in this mode, and a second order could not
    // be honoured beside them.
    if (rs.flg & DBGRIP_RS_GBORDER)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgriptrqc_1: illegal orderby", 1, KGE_STR(rs.rname ? rs.rname : ""));
    p->obyopt[0] = rs.odir;
    add_keys(ctx, p->obylst, &p->obycnt, rs.okeys, "dbgriporby_add_field_1");
  }
  // Last, because it refuses to replace a predicate and so has to see the one set above.
  dbgripipdp_inherit_pdpred(ctx, itcx, idx);
}

void dbgripipdp_inherit_pdpred(dbgc *ctx, dbgripitcx *itcx, uint16_t idx) {
  // Push-down predicates are kept with the topmost view's predicate, so a nested view climbs to
  // the root. If the root is this view or has no predicate, the view's own is used.
  const dbgripitcx *root = itcx;
  while (root->parent) root = root->parent;
  const dbgrippred *top = root != itcx && root->pred ? root->pred : itcx->pred;
  if (!top) return;
  const dbgriprsob &rs = rsob(itcx)[idx];
  for (uint16_t k = 0; k < top->pdcnt && k < DBGRIP_MAX_PDPRED; ++k) {
    const dbgrippdpred *pd = top->pdp[k];
    // An entry applies only to this pairing of view and base source, both by id. The first match
    // is taken and the rest are ignored.
    if (!pd || pd->vrid != itcx->rip->rid || pd->brid != rs.rid) continue;
    dbgrippred *p = itcx->rspred[idx];
    // Two conditions on one source cannot be merged here, so a conflict is raised instead of
    // dropping one of them.
    if (p->predstr || p->predid != DBGRIP_NOPRED)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgripipdp_1: push-down pred conflict ", 3, KGE_NUM(idx),
             KGE_STR(vname(itcx)), KGE_STR(rs.rname ? rs.rname : ""));
    p->predid = pd->pred.predid;
    p->predstr = pd->pred.predstr;
    // The binds travel with the predicate text or id that uses them; without them the copied
    // condition would lack its values.
    for (uint16_t b = 0; b < pd->pred.bcnt && b < DBGRIP_MAX_BINDS; ++b) p->binds[b] = pd->pred.binds[b];
    p->bcnt = pd->pred.bcnt;
    return;
  }
}

// Callback for dbgrmmdpv_process_view: tag is the engine's field index in the view's handle, and
// the answer names the child relation, the field in it, and whether a condition on the field may
// be evaluated there.
void dbgripmfrs_map_field_to_rowsrc(dbgc *ctx, void *mapval, int16_t tag, dbgrmmdrh **rel, int16_t *fno,
                                    const char **name, uint32_t *pushable) {
  auto *itcx = static_cast<dbgripitcx *>(mapval);
  uint16_t f = DBGRIP_NOFIELD;
  for (uint16_t i = 0; i < itcx->vfcnt && i < DBGRIP_MAX_FIELDS; ++i)
    if (itcx->fidx[i] == uint16_t(tag)) f = i;
  if (f != DBGRIP_NOFIELD && itcx->vfip[f].broid == kPrunedSource) {
    // Nothing reads it: no condition on it is kept anywhere.
    *rel = nullptr;
    *fno = 0;
    *name = nullptr;
    *pushable = 0;
    return;
  }
  // Comes after the pruned case, whose marker would fail this range test.
  if (f == DBGRIP_NOFIELD || itcx->vfip[f].broid >= itcx->rscnt)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgripmfrs_1: invalid field idx", 1, KGE_NUM(tag));
  const dbgripfi &fi = itcx->vfip[f];
  const dbgripitcx *child = itcx->rsitcx[fi.broid];
  *rel = child->rh;
  // Computed, converted and pseudo columns have no stored field a condition could be moved to, so
  // only the relation is given and the condition stays above.
  if (pseudo(fi) || expr(fi) || fi.vconv || fi.vpos >= child->fcnt) {
    *fno = 0;
    *name = nullptr;
    *pushable = 0;
    return;
  }
  *fno = int16_t(child->fidx[fi.vpos]);
  *name = child->fip[fi.vpos].fname;
  *pushable = 1;
}

void dbgrip_analyze_pred_unreg_view(dbgc *ctx, dbgripitcx *itcx) {
  if (!has_text(itcx) || !itcx->rh) return;
  dbgrmmdrh *v = itcx->rh;
  v->related_cnt = int16_t(itcx->rscnt > 2 ? 2 : itcx->rscnt);
  // The view's handle borrows the children's handles here; dbgripitcx_cleanup_view takes them out
  // again before the children are stopped.
  for (uint16_t i = 0; i < v->related_cnt; ++i) v->related[i] = itcx->rsitcx[i]->rh;
  dbgrmmdjside l, r;
  uint32_t kind = 0;
  // Reads the where text through the mapper above and returns the two join sides and the join
  // kind. For a view whose text was trimmed or moved down, it sees the new text or null.
  if (!dbgrmmdpv_process_view(ctx, v, vif(itcx)->where, &dbgripmfrs_map_field_to_rowsrc, itcx, &l, &r, &kind))
    kgerse(gp(ctx));
  if (itcx->rscnt == 1) {
    itcx->rip->jmode = DBGRIP_JM_SCAN;
    return;
  }
  // A hint overrides the kind derived from the where text, and exists is tested before not-exists.
  if (hint(itcx, DBGRIPV_H_JEXISTS_ASC) || hint(itcx, DBGRIPV_H_JEXISTS_DSC))
    kind = DBGRMJ_K_EXISTS;
  else if (hint(itcx, DBGRIPV_H_JNOTEXISTS_ASC) || hint(itcx, DBGRIPV_H_JNOTEXISTS_DSC))
    kind = DBGRMJ_K_NOTEXISTS;
  if (kind < 1 || kind > 5) kgesin(gp(ctx), dbgc_fac(ctx), "dbgripmfjm_1: unsupported join mode ", 1, KGE_NUM(kind));
  // Stored one higher than the join kind: kinds 1 to 5 become modes 2 to 6, and
  // dbgripprs_prep_rowsrc subtracts the one again.
  itcx->rip->jmode = kind + 1;
  dbgriprsob *rs = rsob(itcx);
  for (uint16_t i = 0; i < itcx->rscnt; ++i) {
    dbgripitcx *child = itcx->rsitcx[i];
    child->jkind = kind;
    // Sides are matched by relation handle, so the order in which the view lists its sources does
    // not matter. The left side becomes the outer one.
    const dbgrmmdjside *side = child->rh == l.rh ? &l : child->rh == r.rh ? &r : nullptr;
    if (!side)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgripapuv_1: rsob not part of join", 2, KGE_STR(rs[i].rname ? rs[i].rname : ""),
             KGE_NUM(kind));
    // Both role flags are cleared first, since the array belongs to the definition and may still
    // hold the roles of an earlier analysis.
    rs[i].flg = uint16_t((rs[i].flg & ~(DBGRIP_RS_OUTER | DBGRIP_RS_INNER)) |
                         (side == &l ? DBGRIP_RS_OUTER : DBGRIP_RS_INNER));
    const char *names[DBGRMJ_MAX_FIELDS];
    for (uint16_t k = 0; k < side->cnt && k < DBGRMJ_MAX_FIELDS; ++k) names[k] = side->names[k];
    // The names are copied into the view's subheap because l and r are locals of this function.
    rs[i].jkeys = name_list(ctx, itcx, names, side->cnt, "dbgripjkey");
  }
}

// Carries the roles and keys found by dbgrip_analyze_pred_unreg_view from the definition to the
// child contexts, where opening the join and fetching look for them. A plain scan needs none of
// it.
void dbgripprs_prep_rowsrc(dbgc *ctx, dbgripitcx *itcx) {
  uint32_t mode = itcx->rip->jmode;
  if (mode == DBGRIP_JM_SCAN) return;
  if (mode < DBGRIP_JM_INNER || mode > DBGRIP_JM_CARTESIAN)
    kgesin(gp(ctx), dbgc_fac(ctx), "Start_rsob_1: unsupported RS Type ", 1, KGE_NUM(mode));
  const dbgriprsob *rs = itcx->rip->rsobp;
  uint16_t o = dbgripitcx_find_rsob(itcx, 1);
  if (o == 0xFFFF) kgesin(gp(ctx), dbgc_fac(ctx), "Start_rsob_2: no outer row source", 1, KGE_STR(vname(itcx)));
  dbgripitcx *outer = itcx->rsitcx[o];
  for (uint16_t i = 0; i < itcx->rscnt; ++i) {
    dbgripitcx *child = itcx->rsitcx[i];
    if (rs[i].flg & DBGRIP_RS_OUTER) {
      child->flags |= DBGRIPIT_JOUTER;
    } else {
      child->flags |= DBGRIPIT_JINNER;
      // Holds the address of the outer child's handle field, not its value, so the outer child
      // must stay allocated as long as this one is in use.
      child->outer = &outer->rh;
    }
    if (mode != DBGRIP_JM_CARTESIAN) child->jkind = mode - 1;
    for (size_t k = 0; rs[i].jkeys && rs[i].jkeys[k]; ++k) {
      if (child->jkcnt >= DBGRIP_MAX_FIELDS) kgesin(gp(ctx), dbgc_fac(ctx), "Start_rsob_3: join keys", 1, KGE_NUM(k));
      // Keys are appended behind whatever jkcnt already counts, in the order of the condition,
      // which keeps the two sides paired by position.
      child->jkeys[child->jkcnt++] = rs[i].jkeys[k];
    }
  }
}

bool has_direction_hint(const dbgripitcx *itcx) {
  for (uint32_t h : {DBGRIPV_H_JORDER_ASC, DBGRIPV_H_JEXISTS_ASC, DBGRIPV_H_JNOTEXISTS_ASC, DBGRIPV_H_JORDER_DSC,
                     DBGRIPV_H_JEXISTS_DSC, DBGRIPV_H_JNOTEXISTS_DSC})
    if (hint(itcx, h)) return true;
  return false;
}

int32_t join_direction(const dbgripitcx *itcx, const dbgripitcx *outer) {
  // Hints win over the flag on the outer child, and an ascending hint wins if both directions are
  // given. With neither hint nor flag the join runs ascending.
  if (hint(itcx, DBGRIPV_H_JORDER_ASC) || hint(itcx, DBGRIPV_H_JEXISTS_ASC) || hint(itcx, DBGRIPV_H_JNOTEXISTS_ASC))
    return 1;
  if (hint(itcx, DBGRIPV_H_JORDER_DSC) || hint(itcx, DBGRIPV_H_JEXISTS_DSC) || hint(itcx, DBGRIPV_H_JNOTEXISTS_DSC))
    return -1;
  return (outer->flags & DBGRIPIT_JDESC) ? -1 : 1;
}

// The child and field position a clause item names, or false.
bool item_source(const dbgripitcx *itcx, const dbgripifn *it, uint16_t *idx, uint16_t *pos) {
  const dbgriprsob *rs = rsob(itcx);
  // The first source holding the field is taken, so for an unqualified join key such as "id" on
  // both sides it is source 0.
  for (uint16_t i = 0; it && i < itcx->rscnt; ++i) {
    const dbgripitcx *child = itcx->rsitcx[i];
    if (!child || (it->qual[0] && !eqnc(it->qual, rs[i].rname))) continue;
    for (uint16_t c = 0; c < child->fcnt; ++c)
      if (eqnc(child->fip[c].fname, it->fname)) {
        *idx = i;
        *pos = c;
        return true;
      }
  }
  return false;
}

// A join delivers its rows in the order of its join keys: an ORDER BY of
// the keys of either side, paired by position, is the join's direction.
bool orders_join_keys(const dbgripitcx *itcx, const dbgripvif *v) {
  const dbgriprsob *rs = rsob(itcx);
  // With keys (x, y) on both sides, ORDER BY a.x and ORDER BY a.x, b.y pass, as a leading part of
  // the keys is enough; ORDER BY a.y fails because y is not first. No items at all would pass too,
  // so the caller tests obycnt.
  for (uint16_t k = 0; k < v->obycnt && k < DBGRIPV_MAX_ITEMS; ++k) {
    uint16_t i = 0, c = 0;
    if (!item_source(itcx, v->oby[k], &i, &c)) return false;
    const char *const *keys = rs[i].jkeys;
    size_t n = 0;
    while (keys && keys[n]) ++n;
    if (k >= n || !eqnc(keys[k], itcx->rsitcx[i]->fip[c].fname)) return false;
  }
  return true;
}

// Any other ORDER BY sorts the view's own rows, on the selected columns.
void order_view_rows(dbgc *ctx, dbgripitcx *itcx, const dbgripvif *v) {
  const char *names[DBGRIPV_MAX_ITEMS];
  uint16_t n = 0;
  for (uint16_t k = 0; k < v->obycnt && k < DBGRIPV_MAX_ITEMS; ++k) {
    uint16_t i = 0, c = 0, f = 0;
    bool found = item_source(itcx, v->oby[k], &i, &c);
    for (; found && f < itcx->vfcnt; ++f) {
      const dbgripfi &fi = itcx->vfip[f];
      // The sort works on the view's own columns, so the item has to be selected there as a plain,
      // unconverted field.
      if (fi.broid == i && fi.vpos == c && !expr(fi) && !pseudo(fi) && !fi.vconv) break;
    }
    if (!found || f == itcx->vfcnt)
      kgesec1(gp(ctx), dbgc_fac(ctx), ERR_UNSUPPORTED,
              KGE_STR("ORDER BY over a join on a field that is neither a join key nor selected"));
    names[n++] = itcx->vfip[f].fname;
  }
  // The sources were given these order-by keys when they started; the view's sort takes over, so
  // the children's orders are withdrawn first.
  for (uint16_t i = 0; i < itcx->rscnt; ++i)
    if (itcx->rsitcx[i] && itcx->rsitcx[i]->rh) dbgrmqmro_remove_orderby(ctx, itcx->rsitcx[i]->rh);
  if (!dbgrmqmo_order_by(ctx, itcx->rh, names, n, v->oflag ? 1 : -1, 0, 0)) kgerse(gp(ctx));
}

void dbgripojo_open_join_oper(dbgc *ctx, dbgripitcx *itcx) {
  if (!(itcx->flags & DBGRIPIT_RSSTARTED)) return;
  const dbgripvif *v = has_text(itcx) ? vif(itcx) : nullptr;
  bool keyorder = v && v->obycnt && orders_join_keys(itcx, v);
  // The view's ORDER BY of the join keys, unless a hint says otherwise.
  auto direction = [&](const dbgripitcx *child) {
    return keyorder && !has_direction_hint(itcx) ? (v->oflag ? 1 : -1) : join_direction(itcx, child);
  };
  // Handled before the scan test below, which would return without setting the order: a pruned
  // view has one source and is treated as a scan.
  if ((itcx->flags & DBGRIPIT_PRUNED) && itcx->rscnt == 1 && itcx->rsitcx[0]) {
    // The rows in the order the join's driving side would take; an ORDER
    // BY of other fields is the source's own already.
    if (v && v->obycnt && !keyorder) return;
    dbgripitcx *first = itcx->rsitcx[0];
    // These are the first source's sides of the dropped join equalities, left there by
    // prune_second.
    const char *const *keys = rsob(itcx)[0].jkeys;
    uint16_t n = 0;
    while (keys && keys[n]) ++n;
    if (!dbgrmqmo_order_by(ctx, first->rh, keys, n, direction(first), 0, 0)) kgerse(gp(ctx));
    return;
  }
  if (itcx->rip->jmode == DBGRIP_JM_SCAN) return;
  auto *hc = static_cast<dbgrhvdctx *>(ctx->hvdctx);
  uint32_t test = hc ? hc->testflags : 0;
  // The test flags can force a join method, nested loop before sort-merge; without a diagnostic
  // context or flag the engine chooses.
  uint32_t method = (test & kTestNL) ? DBGRMJ_H_NL : (test & kTestSM) ? DBGRMJ_H_SM : DBGRMJ_H_CHOOSE;
  uint16_t o = dbgripitcx_find_rsob(itcx, 1);
  dbgripitcx *outer = itcx->rsitcx[o];
  // Group-by and having over a join were refused at start-up. An aggregate column without either
  // shows only now, through the child's projection.
  for (uint16_t f = 0; v && f < itcx->vfcnt; ++f)
    if (aggregate(itcx, f)) refuse_join_aggregates(ctx);
  if (v && v->obycnt && !keyorder) order_view_rows(ctx, itcx, v);
  // The driving side is opened in a loop of its own, since the joined side is attached to the
  // outer handle and may come first in the array.
  for (uint16_t i = 0; i < itcx->rscnt; ++i) {
    dbgripitcx *child = itcx->rsitcx[i];
    if (child->flags & DBGRIPIT_JOUTER) {
      int32_t dir = direction(child);
      if (!dbgrmjoj_open_join(ctx, child->rh, nullptr, child->jkeys, child->jkcnt, DBGRMJ_DRIVING, method, dir,
                              child->jkind))
        kgerse(gp(ctx));
    }
  }
  for (uint16_t i = 0; i < itcx->rscnt; ++i) {
    dbgripitcx *child = itcx->rsitcx[i];
    if (child->flags & DBGRIPIT_JINNER) {
      if (!dbgrmjoj_open_join(ctx, outer->rh, child->rh, child->jkeys, child->jkcnt, DBGRMJ_JOINED, 0, 0, 0))
        kgerse(gp(ctx));
    }
  }
}

void dbgripfvr_fetch_viewrec(dbgc *ctx, dbgripitcx *itcx, void **vals, uint16_t **lens, uint32_t *eod) {
  // The end is sticky: once set by the caller's earlier fetch, nothing more is read.
  if (*eod) return;
  uint32_t mode = itcx->rip->jmode;
  dbgripitcx *outer = itcx->rsitcx[dbgripitcx_find_rsob(itcx, 1) % DBGRIP_MAX_RSOB];
  if (mode == DBGRIP_JM_SCAN) {
    fetch(ctx, outer);
    if (ended(outer)) {
      *eod = 1;
      return;
    }
  } else if (mode >= DBGRIP_JM_INNER && mode <= DBGRIP_JM_CARTESIAN) {
    uint16_t in = dbgripitcx_find_rsob(itcx, 0);
    if (in == 0xFFFF) kgesin(gp(ctx), dbgc_fac(ctx), "dbgripfvr_2: no inner row source", 1, KGE_STR(vname(itcx)));
    dbgripitcx *inner = itcx->rsitcx[in];
    // The outer side moves on only for the first row, or when the last call delivered an outer row
    // without a partner. Otherwise the same outer row is kept and the inner side goes on to its
    // next match.
    if (outer->rcount == 0 || (outer->flags & DBGRIPIT_ADVOUTER)) {
      outer->flags &= ~DBGRIPIT_ADVOUTER;
      fetch(ctx, outer);
      if (ended(outer)) {
        *eod = 1;
        return;
      }
    }
    // With outer rows A, matching twice, and B, matching not at all, an inner join gives A on the
    // first two calls. On the third the inner fetch yields no row, B is fetched and fails
    // likewise, and the outer end sets eod.
    for (;;) {
      fetch(ctx, inner);
      // Neither a row nor the end: this outer row has no (further) match.
      if (!ended(inner) && (inner->fstatus & DBGRIP_FS_ROW)) {
        // The row stands for an outer row with no inner match, so there is nothing further to
        // fetch for it and the next call has to advance the outer side.
        if (inner->fstatus & DBGRIP_FS_NOINNER) outer->flags |= DBGRIPIT_ADVOUTER;
        break;
      }
      fetch(ctx, outer);
      if (ended(outer)) {
        *eod = 1;
        return;
      }
    }
  } else {
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgripfvr_1: unsupported RS Type ", 1, KGE_NUM(mode));
  }
  project(ctx, itcx, vals, lens);
}

void dbgriprars_reset_all_rsob(dbgc *ctx, dbgripitcx *itcx, int restart) {
  for (uint16_t i = 0; i < itcx->rscnt && i < DBGRIP_MAX_RSOB; ++i) {
    dbgripitcx *child = itcx->rsitcx[i];
    if (!child) continue;
    // Left standing, the old end mark would stop the children at once, and a pending outer advance
    // would refer to a row of the previous run.
    child->flags &= ~(DBGRIPIT_EOD | DBGRIPIT_ADVOUTER);
    child->flags |= restart ? DBGRIPIT_RESTART : DBGRIPIT_REWIND;
    child->fstatus = 0;
    // Each child is started and then described again under its own id, name and predicate; if the
    // start fails, the describe is skipped and the error raised.
    if (!dbgrip_start_iterator(ctx, child, child->rip->rid, child->rip->rname, nullptr, child->mode, child->pred) ||
        !dbgrip_describe_relation(ctx, child, child->rip->rid, child->rip->rname, nullptr, child->mode, child->pred))
      kgerse(gp(ctx));
  }
  // The engine's join state went with the children's queries.
  if (itcx->rscnt > 1 || (itcx->flags & DBGRIPIT_PRUNED)) dbgripojo_open_join_oper(ctx, itcx);
}

void dbgripitcx_cleanup_view(dbgc *ctx, dbgripitcx *itcx) {
  // The view's handle refers to the children's handles, which are about to go, so those references
  // are cut first.
  if (itcx->rh) {
    itcx->rh->related_cnt = 0;
    itcx->rh->related[0] = itcx->rh->related[1] = nullptr;
  }
  int32_t first = 0;
  // Goes over all slots, not just rscnt, so a view whose start failed halfway is released as well.
  for (uint16_t i = 0; i < DBGRIP_MAX_RSOB; ++i) {
    if (dbgripitcx *child = itcx->rsitcx[i]) {
      // A failing stop is only noted, so that the remaining children are still stopped and freed;
      // the error is raised at the very end, when the context is already consistent.
      if (!dbgripsit2_stop_iterator_2(ctx, child, 1) && !first) first = 1;
      kghfrf(gp(ctx), ctx->heap, child, "dbgripitcx_rsitcxp");
      itcx->rsitcx[i] = nullptr;
    }
    if (itcx->rspred[i]) {
      kghfrf(gp(ctx), ctx->heap, itcx->rspred[i], "dbgripitcx_rspredp");
      itcx->rspred[i] = nullptr;
    }
  }
  itcx->rscnt = 0;
  itcx->flags &= ~(DBGRIPIT_RSSTARTED | DBGRIPIT_PRUNED);
  if (first) kgerse(gp(ctx));
}

void dbgripmdn_make_display_names(dbgc *ctx, dbgripitcx *itcx) {
  for (uint16_t f = 0; f < itcx->vfcnt && f < DBGRIP_MAX_FIELDS; ++f) {
    const dbgripfi &fi = itcx->vfip[f];
    const dbgripifn *qn = sel(itcx, f);
    const char *src = expr(fi) ? fi.vfunc : qn ? qn->fname : fi.fname;
    auto *d = static_cast<char *>(kghalf(gp(ctx), itcx->subheap, DBGRIP_FNAME_SLOT + 1, 1, 0, "dbgripfi display name"));
    size_t k = 0;
    // Upper-cases the letters a to z by their ASCII distance, 'a' 97 to 'A' 65, and leaves other
    // bytes alone. Longer texts, such as function calls, are cut to DBGRIP_FNAME_SLOT characters,
    // for which the buffer has one spare byte.
    for (; src && src[k] && k < DBGRIP_FNAME_SLOT; ++k) d[k] = char(src[k] >= 'a' && src[k] <= 'z' ? src[k] - 32 : src[k]);
    d[k] = '\0';
    itcx->dname[f] = d;
  }
}

void dbgripvfr_verify_fieldref(dbgc *ctx, dbgripitcx *itcx) {
  if (!has_text(itcx)) return;
  check_unresolved(ctx, itcx);
  // The hint skips only the grouping rules; unresolved fields have been reported by then.
  if (hint(itcx, DBGRIPV_H_NOGBYCHECK)) return;
  const dbgripvif *v = vif(itcx);
  // -1 until the first column has set the kind the others must share.
  int first_kind = -1;
  for (uint16_t f = 0; f < itcx->vfcnt; ++f) {
    dbgripfi &fi = vfield(itcx, f);
    // "Grouping" covers aggregates as well as columns named in the group-by. Expression columns
    // are judged by their child's projection, so this must run after the projections are known.
    bool grouping = (fi.vflg & DBGRIP_VF_GROUPING) != 0 || (expr(fi) && aggregate(itcx, f));
    const dbgripifn *qn = sel(itcx, f);
    for (uint16_t k = 0; !grouping && k < v->gbycnt && k < DBGRIPV_MAX_ITEMS; ++k)
      if (v->gby[k] && (eqnc(fi.fname, v->gby[k]->fname) || (qn && eqnc(qn->fname, v->gby[k]->fname)))) grouping = true;
    if (grouping) fi.vflg |= DBGRIP_VF_GROUPING;
    char q[2 * DBGRIP_FNAME_SLOT];
    // With a group-by, a column that is neither an aggregate nor a group-by item has no single
    // value per group and is refused.
    if (v->gbycnt) {
      if (!grouping) {
        qualified(itcx, f, q);
        kgesec1(gp(ctx), dbgc_fac(ctx), ERR_NOTGROUPED, KGE_STR(q));
      }
      continue;
    }
    // Without a group-by the columns must be all aggregates or none. For "dept, count(*)" dept
    // sets first_kind to 0, and count(*) then arrives as 1 and raises ERR_MIXED.
    if (first_kind < 0) {
      first_kind = grouping;
    } else if (first_kind != int(grouping)) {
      qualified(itcx, f, q);
      kgesec2(gp(ctx), dbgc_fac(ctx), ERR_MIXED, KGE_STR(q), KGE_STR(grouping ? "non-grouping" : "grouping"));
    }
  }
}

}  // extern "C"
