// User views: VIEW and VIEWCOL rows, create or replace, drop, read back,
// the name check and temporary view ids.
//
// A new or replacing text is built and described before any row is
// written, so that a text that does not parse or names unknown sources
// leaves the stored view as it was.
#include <atomic>
#include <cstring>
#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgripv.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/repository/catalog/dbgripsq.h"
#include "diag/language/dbgvapi.h"
#include "diag/repository/catalog/dbgriprs.h"
#include "kernel/kgapi.h"

namespace {

using dbgcfr::gp;

constexpr uint32_t kFieldText = 2, kFieldTime = 3, kFieldScope = 4;
constexpr const char kByName[] = "name = :1";
constexpr const char kByObjid[] = "obj_id = :1";
constexpr const char kReserved[] = "DFW_";

struct CvCtx {
  dbgripviewrec *rec;
  int replace;
};

struct DvCtx {
  dbgripviewrec *row;              // the deleted row, copied
  int found;
};

void by_name(dbgc *ctx, dbgrippred *p, const char *name) {
  dbgrippredi_init_pred_2(p, DBGRIP_NOPRED, kByName);
  dbgrippred_add_bind(ctx, p, const_cast<char *>(name), uint16_t(strlen(name)), DBGRM_T_TEXT, 1);
}

void by_objid(dbgc *ctx, dbgrippred *p, uint64_t *id) {
  dbgrippredi_init_pred_2(p, DBGRIP_NOPRED, kByObjid);
  dbgrippred_add_bind(ctx, p, id, sizeof *id, DBGRM_T_SEQ, 1);
}

// Forgets what the caches know of the name: the relation metadata (only a
// name that can be a relation's) and the parsed view.
void forget(dbgc *ctx, const char *name) {
  if (strlen(name) <= DBGRM_NAME_LEN && !dbgrmmdpr_purge_relation(ctx, name)) kgerse(gp(ctx));
  dbgrippvc_purge_view_cache(ctx, name);
}

void check_lengths(dbgc *ctx, const char *name, const char *select) {
  size_t nl = strlen(name);
  if (nl == 0 || nl > DBGRIPV_NAME_MAX)
    kgesec2(gp(ctx), dbgc_fac(ctx), DBGRIPV_ERR_TOOLONG, KGE_STR(name), KGE_NUM(nl));
  size_t sl = strlen(select);
  if (sl > DBGRIPV_TEXT_MAX) kgesec2(gp(ctx), dbgc_fac(ctx), DBGRIPV_ERR_TOOLONG, KGE_STR(name), KGE_NUM(sl));
}

// Builds the definition from the select text and the column list and
// describes it as a view given by its text, writing nothing.
void check_text(dbgc *ctx, const char *name, const char *select, const dbgripcl *cl) {
  kghds *h = static_cast<kghds *>(kghalf(gp(ctx), ctx->heap, KGH_DS_SIZE(1), 1, 0, "dbgripcv check heap hdl"));
  kghini(gp(ctx), h, 4096, ctx->heap, KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 1, nullptr, nullptr, 0,
         "dbgripcv check heap");
  dbgvpctx *pc = nullptr;
  kghds *ph = nullptr;
  char *text = nullptr;
  int err = dbgc_protect(ctx, [&] {
    dbgripviewrec *rec = static_cast<dbgripviewrec *>(kghalf(gp(ctx), h, sizeof(dbgripviewrec), 1, 0, "dbgripviewrec"));
    size_t nl = strlen(name), sl = strlen(select);
    memcpy(rec->name, name, nl + 1);
    rec->namelen = uint16_t(nl);
    memcpy(rec->text, select, sl + 1);
    rec->textlen = uint16_t(sl);
    dbgripri def;
    memset(&def, 0, sizeof def);
    def.rid = DBGRIP_RID_END;
    def.flag = DBGRIP_F_CALLERTEXT;
    if (!dbgveps_parse_select(ctx, rec->text, &pc, &ph)) kgerse(gp(ctx));
    dbgripbvd_build_viewdef(ctx, h, &def, rec, cl, pc);
    // Field resolution against the sources is the iterator's: describe
    // the same select, under the view's own column names (an expression
    // has no other), as a view text of the query.
    std::string t = "create view dbgripcv_check ";
    if (cl && cl->count) {
      t += "(";
      for (uint16_t i = 0; i < cl->count && i < DBGRIPV_MAX_ITEMS; ++i) {
        t += i ? ", " : "";
        t += cl->names[i] ? cl->names[i] : "";
      }
      t += ") ";
    }
    t += "as ";
    t += select;
    text = static_cast<char *>(kghalf(gp(ctx), h, t.size() + 1, 0, 0, "dbgripcv check text"));
    memcpy(text, t.c_str(), t.size() + 1);
    dbgrippred p;
    dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, nullptr);
    p.options |= DBGRIP_PO_NOCAT;
    p.vtext = text;
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    // Described under the text's own short name: a view name may be longer
    // than any relation name the open path accepts.
    // The engine keeps what it learnt of a name: a check of another
    // select must not describe this one.
    forget(ctx, "dbgripcv_check");
    if (!dbgrip_describe_relation(ctx, &it, DBGRIP_RID_END, "dbgripcv_check", nullptr, DBGRIP_MODE_READ, &p))
      kgerse(gp(ctx));
    if (!dbgripsit_stop_iterator_p(ctx, &it)) kgerse(gp(ctx));
  });
  int ferr = dbgc_protect(ctx, [&] { forget(ctx, "dbgripcv_check"); });
  if (!err) err = ferr;
  if (pc || ph) dbgc_protect(ctx, [&] { dbgvecs_cleanup_select(ctx, &pc, &ph); });
  kghfrh(gp(ctx), h);
  kghfrf(gp(ctx), ctx->heap, h, "dbgripcv check heap hdl");
  if (err) kgerse(gp(ctx));
}

// Runs the writes of one view in one transaction of the relation engine,
// so that a kill between its rows leaves the view wholly old or wholly
// new. A caller's open transaction takes them in; the nesting depth keeps
// the DML driver from committing after each call.
template <class F>
void in_one_xaction(dbgc *ctx, F &&writes) {
  auto **cur = reinterpret_cast<dbgrmxcxh **>(&ctx->rel_xaction);
  uint16_t &depth = *dbgrip_xact_depth(ctx);
  bool own = !*cur;
  if (own && !dbgrmxcbt_begin_transaction(ctx, cur, nullptr)) kgerse(gp(ctx));
  ++depth;
  int err = dbgc_protect(ctx, [&] { writes(); });
  --depth;
  if (!err) {
    if (own && !dbgrmxcct_commit_transaction_real(ctx, cur, DBGRMXC_COMMIT)) err = 1;
    if (!err) return;
  }
  if (own && *cur) {
    // The error being reported stays on top.
    int32_t before = kgetop(gp(ctx));
    dbgrmxcct_commit_transaction_real(ctx, cur, DBGRMXC_ROLLBACK);
    kge::drop_to(gp(ctx), before);
  }
  kgerse(gp(ctx));
}

}  // namespace

extern "C" {

uint32_t dbgripcv_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  auto *cv = static_cast<CvCtx *>(cbctx);
  switch (action) {
    case DBGRIP_ACT_INSERT: {
      uint64_t id = 0;
      if (!dbgripasq_alloc_newseq(ctx, DBGRIPV_RID_VIEW, itcx->rh, &id, 1)) kgerse(gp(ctx));
      cv->rec->obj_id = id;
      memcpy(itcx->buf, cv->rec, sizeof *cv->rec);
      return DBGRIP_CB_STOP | DBGRIP_CB_PERFORM;
    }
    case DBGRIP_ACT_UPDATE: {
      if (!cv->replace) kgesec0(gp(ctx), dbgc_fac(ctx), DBGRIPV_ERR_EXISTS);
      cv->rec->obj_id = static_cast<const dbgripviewrec *>(itcx->buf)->obj_id;
      dbgrippred *p = itcx->pred;
      memset(p->updset, 0, sizeof p->updset);
      for (uint32_t f : {kFieldText, kFieldTime, kFieldScope}) p->updset[f / 8] |= uint8_t(1u << (f % 8));
      p->updsrc = cv->rec;
      return DBGRIP_CB_STOP | DBGRIP_CB_PERFORM;
    }
    default:
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgripcv_cbf", 1, KGE_NUM(action));
  }
}

uint32_t dbgripdv_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  if (action != DBGRIP_ACT_DELETE) kgesin(gp(ctx), dbgc_fac(ctx), "dbgripdv_cbf", 1, KGE_NUM(action));
  auto *dv = static_cast<DvCtx *>(cbctx);
  if (!dv->found) memcpy(dv->row, itcx->buf, sizeof *dv->row);
  dv->found = 1;
  return DBGRIP_CB_PERFORM;
}

int dbgripcv_create_view_full(dbgc *ctx, const char *name, const char *select, const dbgripcl *cl, int replace,
                              int pub) {
  return dbgc_protect(ctx, [&] {
           check_lengths(ctx, name, select);
           forget(ctx, name);
           check_text(ctx, name, select, cl);
           dbgripviewrec rec, fetched;
           memset(&rec, 0, sizeof rec);
           memset(&fetched, 0, sizeof fetched);
           size_t nl = strlen(name), sl = strlen(select);
           memcpy(rec.name, name, nl + 1);
           rec.namelen = uint16_t(nl);
           memcpy(rec.text, select, sl + 1);
           rec.textlen = uint16_t(sl);
           rec.ctimelen = DBGRIPV_LEN_WRITETIME;
           rec.scope = pub ? 1 : 0;
           rec.version = 1;
           for (uint16_t i = 0; i < cl->count; ++i) {
             size_t cn = cl->flags[i] && cl->names[i] ? strlen(cl->names[i]) : 0;
             if (cn > DBGRIPV_NAME_MAX)
               kgesec2(gp(ctx), dbgc_fac(ctx), DBGRIPV_ERR_TOOLONG, KGE_STR(cl->names[i]), KGE_NUM(cn));
           }
           CvCtx cv{&rec, replace};
           in_one_xaction(ctx, [&] {
             dbgrippred p;
             by_name(ctx, &p, name);
             if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_UPSERT, DBGRIPV_RID_VIEW, &fetched, &p, &dbgripcv_cbf, &cv))
               kgerse(gp(ctx));
             uint64_t id = rec.obj_id;
             dbgrippred dp;
             by_objid(ctx, &dp, &id);
             if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_DELETE, DBGRIPV_RID_VIEWCOL, nullptr, &dp, nullptr, nullptr))
               kgerse(gp(ctx));
             for (uint16_t i = 0; i < cl->count; ++i) {
               if (!cl->flags[i] || !cl->names[i]) continue;
               dbgripvcolrec col;
               memset(&col, 0, sizeof col);
               col.obj_id = id;
               col.order_id = i;
               size_t cn = strlen(cl->names[i]);
               memcpy(col.name, cl->names[i], cn + 1);
               col.namelen = uint16_t(cn);
               dbgripitcx it;
               dbgripclr_clear_itcx(&it);
               if (!dbgrip_insdrv(ctx, &it, DBGRIPV_RID_VIEWCOL, &col, 1)) kgerse(gp(ctx));
             }
           });
         })
             ? 0
             : 1;
}

int dbgripicv_internal_create_view(dbgc *ctx, const char *name, const char *text, int pub, uint32_t) {
  dbgvpctx *pc = nullptr;
  kghds *ph = nullptr;
  int err = dbgc_protect(ctx, [&] {
    if (!dbgveps_parse_select(ctx, text, &pc, &ph)) kgerse(gp(ctx));
    dbgripcl cl;
    char buf[DBGRIPV_STMT_BUF];
    char *sel = nullptr;
    dbgripcvs_create_view_syntax(ctx, pc, &cl, buf, &sel);
    if (!dbgripcv_create_view_full(ctx, name, sel, &cl, 1, pub)) kgerse(gp(ctx));
  });
  if (pc || ph) dbgc_protect(ctx, [&] { dbgvecs_cleanup_select(ctx, &pc, &ph); });
  return err ? 0 : 1;
}

int dbgripdv_drop_view(dbgc *ctx, const char *name, int purgeonly) {
  return dbgc_protect(ctx, [&] {
           forget(ctx, name);
           if (purgeonly) return;
           dbgripviewrec row, buf;
           DvCtx dv{&row, 0};
           in_one_xaction(ctx, [&] {
             dbgrippred p;
             by_name(ctx, &p, name);
             if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_DELETE, DBGRIPV_RID_VIEW, &buf, &p, &dbgripdv_cbf, &dv))
               kgerse(gp(ctx));
             if (!dv.found) kgesec1(gp(ctx), dbgc_fac(ctx), DBGRIPV_ERR_NOVIEW, KGE_STR(name));
             uint64_t id = row.obj_id;
             dbgrippred dp;
             by_objid(ctx, &dp, &id);
             if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_DELETE, DBGRIPV_RID_VIEWCOL, nullptr, &dp, nullptr, nullptr))
               kgerse(gp(ctx));
           });
         })
             ? 0
             : 1;
}

int dbgripgvt_get_view_text(dbgc *ctx, kghds *heap, const char *name, dbgripviewrec *rec, dbgripcl *cl) {
  dbgrippred p;
  by_name(ctx, &p, name);
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  if (!dbgrip_relation_iterator(ctx, &it, DBGRIPV_RID_VIEW, nullptr, DBGRIP_MODE_READ, rec, &p)) kgerse(gp(ctx));
  if (it.flags & DBGRIPIT_EOD) return 0;
  if (!dbgripsit_stop_iterator_p(ctx, &it)) kgerse(gp(ctx));
  uint64_t id = rec->obj_id;
  dbgrippred cp;
  by_objid(ctx, &cp, &id);
  dbgripitcx ct;
  dbgripclr_clear_itcx(&ct);
  memset(cl, 0, sizeof *cl);
  dbgripvcolrec col;
  int err = dbgc_protect(ctx, [&] {
    for (;;) {
      if (!dbgrip_relation_iterator(ctx, &ct, DBGRIPV_RID_VIEWCOL, nullptr, DBGRIP_MODE_READ, &col, &cp))
        kgerse(gp(ctx));
      if (ct.flags & DBGRIPIT_EOD) break;
      // A position beyond the list cannot be placed; a repeated one would
      // leave a hole.
      if (col.order_id >= DBGRIPV_MAX_ITEMS || cl->flags[col.order_id])
        kgesin(gp(ctx), dbgc_fac(ctx), "dbgripgvt_1: bad column position", 2, KGE_STR(name), KGE_NUM(col.order_id));
      size_t n = strnlen(col.name, sizeof col.name);
      char *c = static_cast<char *>(kghalf(gp(ctx), heap, n + 1, 0, 0, "view alias"));
      memcpy(c, col.name, n);
      c[n] = '\0';
      cl->names[col.order_id] = c;
      cl->flags[col.order_id] = 1;
      cl->count++;
    }
  });
  if (err) {
    dbgc_protect(ctx, [&] { dbgripicl_iter_cleanup(ctx, &ct); });
    kgerse(gp(ctx));
  }
  return 1;
}

int dbgripln_legal_name(dbgc *ctx, const char *name, uint32_t mode, int *legal) {
  return dbgc_protect(ctx, [&] {
           *legal = 1;
           char up[DBGRIPV_NAME_MAX + 1];
           size_t n = strlen(name);
           if (n > DBGRIPV_NAME_MAX) n = DBGRIPV_NAME_MAX;
           for (size_t i = 0; i < n; ++i) up[i] = char(toupper(static_cast<unsigned char>(name[i])));
           up[n] = '\0';
           const dbgripri *ri = dbgrip_get_rinfo_full(ctx, 1, DBGRIP_RID_END, up, DBGRIP_OBJID_END);
           bool reserved = strncmp(up, kReserved, sizeof kReserved - 1) == 0;
           if (mode == 0) {
             if (ri || reserved) *legal = 0;
             return;
           }
           if (!ri) kgesin(gp(ctx), dbgc_fac(ctx), "dbgripln_missing", 1, KGE_STR(name));
           if (!(ri->flag & DBGRIP_F_CATALOGUED) && !reserved)
             kgesin(gp(ctx), dbgc_fac(ctx), "dbgripln_name_exception", 1, KGE_STR(name));
         })
             ? 0
             : 1;
}

int dbgripvo_view_objid(dbgc *, uint64_t *out) {
  // Unique among the live callers of the process however wide an address
  // is: a counter, never reused while the process runs.
  static std::atomic<uint64_t> next{1};
  *out = next.fetch_add(1, std::memory_order_relaxed);
  return 1;
}

}  // extern "C"
