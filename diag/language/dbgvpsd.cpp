// Plain descriptions of parsed statements and calls for the catalogue's
// views, so that they never read the parser's own records.
#include <cstring>

#include "diag/language/dbgve.h"
#include "diag/language/dbgvp.h"
#include "diag/language/dbgvpsd.h"

extern "C" {

// Flattens a parsed select or create-view statement, and a parsed call, into records of counts and
// pointers. Nothing is copied, so names, texts and arrays stay in the parser's memory and last
// only as long as it does. Both functions clear their results before they look at the input, so a
// 0 answer leaves no old values behind; here out itself must not be null.
int dbgvpsd_select_desc(const dbgvpctx *pctx, dbgrxsel *out) {
  std::memset(out, 0, sizeof *out);
  if (!pctx) return 0;
  const dbgvpcmd &c = pctx->cmd_dbgvpctx;
  bool view = c.cmdid_dbgvpcmd == DBGVP_CMD_CREATE_VIEW;
  if (c.cmdid_dbgvpcmd != DBGVP_CMD_SELECT && !view) return 0;
  const dbgvlctx &lx = pctx->lex_dbgvpctx;
  out->text = lx.buf_dbgvlctx;
  out->textlen = lx.len_dbgvlctx;
  out->object = view ? c.object_dbgvpcmd : nullptr;
  if (const dbgvpfields *cl = c.columns_dbgvpcmd) {
    out->ccnt = cl->count_dbgvpfields;
    out->cnames = cl->name_dbgvpfields;
  }
  if (const dbgvpfields *f = c.fields_dbgvpcmd) {
    out->fcnt = f->count_dbgvpfields;
    out->fnames = f->name_dbgvpfields;
    out->funcs = f->func_dbgvpfields;
  }
  if (const dbgvprels *r = c.rels_dbgvpcmd) {
    out->rcnt = r->count_dbgvprels;
    out->rnames = r->name_dbgvprels;
  }
  // The option bit decides, so a predicate pointer without its bit is not passed on.
  out->where = (c.opt1_dbgvpcmd & DBGVP_O1_PRED) ? c.pred_dbgvpcmd : nullptr;
  out->having = (c.opt1_dbgvpcmd & DBGVP_O1_HAVING) ? c.having_dbgvpcmd : nullptr;
  out->hint = c.hint_dbgvpcmd;
  if (const dbgvpgroupby *g = c.groupby_dbgvpcmd) {
    out->gcnt = g->count_dbgvpgroupby;
    out->gnames = g->field_dbgvpgroupby;
  }
  if (const dbgvporderby *o = c.orderby_dbgvpcmd) {
    out->ocnt = o->count_dbgvporderby;
    out->onames = o->field_dbgvporderby;
    out->odir = o->asc_dbgvporderby;
  }
  return 1;
}

// argc gets the full count even when args has less room: a call with 5 arguments and room for 3
// fills 3 and reports 5. With args null, only the name and count are answered.
int dbgvefd_func_desc(const dbgve_elem *call, const char **name, uint32_t *argc, dbgrxarg *args, uint32_t room) {
  if (name) *name = nullptr;
  if (argc) *argc = 0;
  if (!call || call->kind_dbgve_elem != DBGVE_FUNC) return 0;
  if (name) *name = call->name_dbgve_elem;
  const auto *l = static_cast<const dbgve_elist *>(call->value_dbgve_elem);
  uint32_t n = l ? l->count_dbgve_elist : 0;
  if (argc) *argc = n;
  for (uint32_t i = 0; i < n && i < room && args; ++i) {
    const dbgve_elem *e = l->elem_dbgve_elist[i];
    dbgrxarg &a = args[i];
    a.kind = e ? e->kind_dbgve_elem : 0;
    a.name = e ? e->name_dbgve_elem : nullptr;
    a.value = e ? e->value_dbgve_elem : nullptr;
    a.len = e ? e->len_dbgve_elem : 0;
    a.ltype = e ? e->ltype_dbgve_elem : 0;
  }
  return 1;
}

}  // extern "C"
