// User-action relations: schema, seeding from the registry, the code
// texts, the row readers and writers and the readiness rule.
#include "diag/extractor/dbgeum.h"

#include <cstring>
#include <vector>

#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/catalog/dbgrip_up.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "platform/runtime/slrt.h"

namespace {

using dbgcfr::gp;

// A registry text into a field of cap bytes; a text that does not fit is
// cut rather than overrunning the record.
void put(char *dst, uint16_t *len, size_t cap, const char *src) {
  size_t n = src ? strlen(src) : 0;
  if (n > cap) n = cap;
  if (n) memcpy(dst, src, n);
  *len = uint16_t(n);
}

struct Pred {
  dbgrippred p;
  Pred(dbgc *ctx, const char *text) : c(ctx) { dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, text); }
  Pred &text(const void *v, uint16_t len) { return add(const_cast<void *>(v), len, DBGRM_T_TEXT); }
  Pred &u4(uint32_t *v) { return add(v, 4, DBGRM_T_UB4); }
  Pred &u8(uint64_t *v) { return add(v, 8, DBGRM_T_SEQ); }
  Pred &add(void *v, uint16_t len, uint32_t type) {
    dbgrippred_add_bind(c, &p, v, len, type, uint16_t(p.bcnt + 1));
    return *this;
  }
  dbgc *c;
};

int read_first(dbgc *ctx, uint32_t rid, Pred &pr, void *rec, size_t size) {
  memset(rec, 0, size);
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  if (!dbgrip_relation_iterator(ctx, &it, rid, nullptr, DBGRIP_MODE_READ, rec, &pr.p)) kgerse(gp(ctx));
  if (it.flags & DBGRIPIT_EOD) {
    memset(rec, 0, size);
    return 0;
  }
  if (!dbgripsit_stop_iterator_p(ctx, &it)) kgerse(gp(ctx));
  return 1;
}

uint32_t count(dbgc *ctx, uint32_t rid, Pred &pr) {
  uint32_t n = 0;
  if (!dbgripgrc_get_rcount(ctx, rid, &pr.p, &n)) kgerse(gp(ctx));
  return n;
}

// Upsert callbacks: insert the record when no row matches; a matching row
// is left, or for parameter values gets the new value.
struct Ups {
  const void *rec;
  size_t size;
  const char *tag;
  bool replace_value;
};
uint32_t ups_cb(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  auto *u = static_cast<Ups *>(cbctx);
  if (action == DBGRIP_ACT_INSERT) {
    memcpy(itcx->buf, u->rec, u->size);
    return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
  }
  if (action == DBGRIP_ACT_UPDATE) {
    if (!u->replace_value) return DBGRIP_CB_STOP;
    auto *row = static_cast<dbgeumprm *>(itcx->buf);
    auto *src = static_cast<const dbgeumprm *>(u->rec);
    memcpy(row->parameter_value, src->parameter_value, sizeof row->parameter_value);
    row->parameter_value_len = src->parameter_value_len;
    return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
  }
  dbgc_ierr(ctx, u->tag, 1, uint64_t(action));
}

void upsert(dbgc *ctx, uint32_t rid, Pred &pr, Ups &u) {
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_UPSERT, rid, nullptr, &pr.p, &ups_cb, &u)) kgerse(gp(ctx));
}

uint32_t upd_cb(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  if (action != DBGRIP_ACT_UPDATE) dbgc_ierr(ctx, "dbgeumPrepActCb_1", 1, uint64_t(action));
  auto *row = static_cast<dbgeumact *>(itcx->buf);
  auto *src = static_cast<const dbgeumact *>(cbctx);
  row->status = src->status;
  row->invocation_time_len = src->invocation_time_len;
  row->finish_time_len = src->finish_time_len;
  // 20 keeps the stored time, which the row image already holds.
  return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
}

const char *code_text(dbgc *ctx, uint32_t code, const char *const *tab, uint32_t n, const char *tag) {
  if (code >= n) dbgc_ierr(ctx, tag, 1, uint64_t(code));
  return tab[code];
}

template <class F>
void each_def(dbgc *ctx, uint32_t kind, F &&f) {
  uint32_t cur = 0;
  while (const void *d = dbgfcsIlcsGetNextDef(ctx, kind, DBGF_ALL_LIBS, &cur)) f(d);
}

const UserActDef *act_def(dbgc *ctx, uint32_t gid) {
  if (!gid || dbgfGidKind(gid) != DBGF_KIND_USERACT) return nullptr;
  return static_cast<const UserActDef *>(dbgfcsIlcsGetDef(ctx, gid));
}
const UserIncTypeDef *type_def(dbgc *ctx, uint32_t gid) {
  if (!gid || dbgfGidKind(gid) != DBGF_KIND_USERINCTYPE) return nullptr;
  return static_cast<const UserIncTypeDef *>(dbgfcsIlcsGetDef(ctx, gid));
}

void seed_actdef(dbgc *ctx, int test) {
  each_def(ctx, DBGF_KIND_USERACT, [&](const void *p) {
    auto *d = static_cast<const UserActDef *>(p);
    if (!dbgeumCheckCnameActive(ctx, d->comp, test)) return;
    dbgeumactdef r{};
    put(r.action_name, &r.action_name_len, sizeof r.action_name, d->name);
    put(r.component_name, &r.component_name_len, sizeof r.component_name, d->comp);
    put(r.driver, &r.driver_len, sizeof r.driver, d->driver);
    put(r.command, &r.command_len, sizeof r.command, d->command);
    put(r.description, &r.description_len, sizeof r.description, d->desc);
    put(r.detailed_description, &r.detailed_description_len, sizeof r.detailed_description, d->ddesc);
    r.action_type = d->type;
    r.result_type = d->result;
    r.num_parameters = d->nparams;
    dbgeumUpsertActDef(ctx, &r);
  });
}

void seed_prmdef(dbgc *ctx, int test) {
  each_def(ctx, DBGF_KIND_USERACTPRM, [&](const void *p) {
    auto *d = static_cast<const UserActPrmDef *>(p);
    const UserActDef *a = act_def(ctx, d->actgid);
    if (!a || !dbgeumCheckCnameActive(ctx, a->comp, test)) return;
    dbgeumprmdef r{};
    put(r.action_name, &r.action_name_len, sizeof r.action_name, a->name);
    put(r.parameter_name, &r.parameter_name_len, sizeof r.parameter_name, d->prmname);
    put(r.description, &r.description_len, sizeof r.description, d->desc);
    r.position = d->pos;
    r.flags = d->flags;
    put(r.dflt, &r.dflt_len, sizeof r.dflt, d->dflt);
    dbgeumUpsertPrmDef(ctx, &r);
  });
}

void seed_inctype(dbgc *ctx, int test) {
  each_def(ctx, DBGF_KIND_USERINCTYPE, [&](const void *p) {
    auto *d = static_cast<const UserIncTypeDef *>(p);
    if (!dbgeumCheckCnameActive(ctx, d->compgrp, test)) return;
    dbgeuminctype r{};
    put(r.type_name, &r.type_name_len, sizeof r.type_name, d->display);
    put(r.description, &r.description_len, sizeof r.description, d->desc);
    dbgeumUpsertIncTyp(ctx, &r);
  });
}

void seed_map(dbgc *ctx, int test) {
  each_def(ctx, DBGF_KIND_USERINCACTMAP, [&](const void *p) {
    auto *d = static_cast<const UserIncActMapDef *>(p);
    const UserIncTypeDef *t = type_def(ctx, d->inctype);
    const UserActDef *a = act_def(ctx, d->action);
    if (!t || !a || !dbgeumCheckCnameActive(ctx, t->compgrp, test) || !dbgeumCheckCnameActive(ctx, a->comp, test))
      return;
    dbgeummap r{};
    put(r.type_name, &r.type_name_len, sizeof r.type_name, t->display);
    put(r.action_name, &r.action_name_len, sizeof r.action_name, a->name);
    dbgeumUpsertIncActMap(ctx, &r);
  });
}

}  // namespace

extern "C" {

int dbgeumPopulateActDef(dbgc *ctx) { return seed_actdef(ctx, 0), 1; }
int dbgeumPopulatePrmDef(dbgc *ctx) { return seed_prmdef(ctx, 0), 1; }
int dbgeumPopulateIncTyp(dbgc *ctx) { return seed_inctype(ctx, 0), 1; }
int dbgeumPopulateIncActMap(dbgc *ctx) { return seed_map(ctx, 0), 1; }

int dbgeumPopulateFromIlcts(dbgc *ctx) {
  dbgeumPopulateActDef(ctx);
  dbgeumPopulatePrmDef(ctx);
  dbgeumPopulateIncTyp(ctx);
  dbgeumPopulateIncActMap(ctx);
  return 1;
}

int dbgeumPopulateFromIlctsTst(dbgc *ctx) {
  seed_actdef(ctx, 1);
  seed_prmdef(ctx, 1);
  seed_inctype(ctx, 1);
  seed_map(ctx, 1);
  return 1;
}

const char *dbgeumGetProdName(dbgc *ctx) {
  hvdhome *h = dbgr_cur_home(ctx);
  if (!h || !h->prodname || !h->prodname[0]) dbgc_ierr(ctx, "dbgeumGetProdName:1", 0);
  return h->prodname;
}

int dbgeumCheckCnameActive(dbgc *ctx, const char *cname, int test) {
  if (!cname) return 0;
  if (test) return lstclo(cname, "TEST") == 0;
  return lstclo(cname, dbgeumGetProdName(ctx)) == 0 || lstclo(cname, "GENERIC") == 0;
}

int dbgeumCreateSchema(dbgc *ctx) {
  for (uint32_t rid : {32u, 33u, 34u, 35u, 36u, 37u})
    if (!dbgripcr2_create_relation_2(ctx, rid, 1, 0, nullptr, nullptr)) kgerse(gp(ctx));
  return 1;
}

int dbgeumDestroySchema(dbgc *ctx) {
  for (uint32_t rid : {33u, 32u, 34u, 35u, 36u, 37u})
    if (!dbgripdr2_destroy_relation_2(ctx, rid, DBGRIPCR_DESTROY_MISSING_OK, nullptr)) kgerse(gp(ctx));
  return 1;
}

const char *dbgeumGetTypeStr(dbgc *ctx, uint32_t code) {
  static const char *const t[] = {"perl", "QV/SQL"};
  return code_text(ctx, code, t, 2, "dbgeumGetTypeStr_1");
}
const char *dbgeumGetResultStr(dbgc *ctx, uint32_t code) {
  static const char *const t[] = {"Dump", "Testcase", "Checker", "Advisor"};
  return code_text(ctx, code, t, 4, "dbgeumGetResultStr_1.");
}
const char *dbgeumGetStatusStr(dbgc *ctx, uint32_t code) {
  static const char *const t[] = {"Incomplete", "Ready", "Started", "Success", "Failure"};
  return code_text(ctx, code, t, 5, "dbgeumGetStatusStr_1");
}
const char *dbgeumGetSourceStr(dbgc *ctx, uint32_t code) {
  static const char *const t[] = {"Possible", "Recommended", "User-picked"};
  return code_text(ctx, code, t, 3, "dbgeumGetSourceStr_1");
}

// ---------------------------------------------------------------- readers

int dbgeumReadActionDef(dbgc *ctx, const char *name, uint16_t len, dbgeumactdef *rec) {
  Pred p(ctx, "action_name = :1");
  p.text(name, len);
  return read_first(ctx, DBGEUM_RID_ACTDEF, p, rec, sizeof *rec);
}

int dbgeumReadActionPrmDef(dbgc *ctx, const char *name, uint16_t len, uint32_t pos, dbgeumprmdef *rec) {
  Pred p(ctx, "action_name = :1 and position = :2");
  p.text(name, len).u4(&pos);
  return read_first(ctx, DBGEUM_RID_PRMDEF, p, rec, sizeof *rec);
}

int dbgeumReadAction(dbgc *ctx, uint64_t iid, const char *name, uint16_t len, uint32_t invid, dbgeumact *rec) {
  Pred p(ctx, "incident_id = :1 and action_name = :2 and invocation_id = :3");
  p.u8(&iid).text(name, len).u4(&invid);
  return read_first(ctx, DBGEUM_RID_ACT, p, rec, sizeof *rec);
}

int dbgeumReadActionPrm(dbgc *ctx, uint64_t iid, const char *name, uint16_t len, uint32_t invid, uint32_t pos,
                        dbgeumprm *rec) {
  Pred p(ctx, "incident_id = :1 and action_name = :2 and invocation_id = :3 and position = :4");
  p.u8(&iid).text(name, len).u4(&invid).u4(&pos);
  return read_first(ctx, DBGEUM_RID_PRM, p, rec, sizeof *rec);
}

int dbgeumReadIncidentType(dbgc *ctx, const char *name, uint16_t len, dbgeuminctype *rec) {
  Pred p(ctx, "type_name = :1");
  p.text(name, len);
  return read_first(ctx, DBGEUM_RID_INCTYPE, p, rec, sizeof *rec);
}

uint32_t dbgeumCntActionPrm(dbgc *ctx, uint64_t iid, const char *name, uint16_t len, uint32_t invid) {
  Pred p(ctx, "incident_id = :1 and action_name = :2 and invocation_id = :3");
  p.u8(&iid).text(name, len).u4(&invid);
  return count(ctx, DBGEUM_RID_PRM, p);
}

uint32_t dbgeumCntActionInv(dbgc *ctx, uint64_t iid, const char *name, uint16_t len) {
  Pred p(ctx, "incident_id = :1 and action_name = :2");
  p.u8(&iid).text(name, len);
  return count(ctx, DBGEUM_RID_ACT, p);
}

int dbgeumReadActionDetail(dbgc *ctx, uint64_t iid, const char *name, uint16_t len, uint32_t invid,
                           dbgeumdetail *d) {
  memset(d, 0, sizeof *d);
  if (!dbgeumReadAction(ctx, iid, name, len, invid, &d->act)) return 0;
  if (!dbgeumReadActionDef(ctx, name, len, &d->def)) return 0;
  // Slots exist for positions 1 to 8; a longer definition is not shown whole.
  if (d->def.num_parameters > DBGEU_MAX_PRM) return 0;
  for (uint32_t pos = 1; pos <= d->def.num_parameters; ++pos) {
    if (!dbgeumReadActionPrmDef(ctx, name, len, pos, &d->prmdef[pos])) return 0;
    if (!dbgeumReadActionPrm(ctx, iid, name, len, invid, pos, &d->prm[pos])) return 0;
  }
  return 1;
}

uint32_t dbgeumChkActionPrm(dbgc *ctx, uint64_t iid, const char *name, uint16_t len, uint32_t invid) {
  dbgeumactdef def;
  if (!dbgeumReadActionDef(ctx, name, len, &def)) kgesec1(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_NODEF, KGE_TXT(name, len));
  uint32_t n = dbgeumCntActionPrm(ctx, iid, name, len, invid);
  if (n != def.num_parameters) return n;
  dbgeumact act;
  if (!dbgeumReadAction(ctx, iid, name, len, invid, &act))
    kgesec3(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_NOACT, KGE_NUM(iid), KGE_TXT(name, len), KGE_NUM(invid));
  act.status = DBGEU_ST_READY;
  act.invocation_time_len = act.invocation_time_len ? 20 : 0;
  act.finish_time_len = act.finish_time_len ? 20 : 0;
  dbgeumUpdateAct(ctx, &act);
  return 1;
}

namespace {
std::vector<dbgeummap> maps_of(dbgc *ctx, const char *type, uint16_t len) {
  std::vector<dbgeummap> v;
  dbgrippred p;
  dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, "type_name = :1");
  dbgrippred_add_bind(ctx, &p, const_cast<char *>(type), len, DBGRM_T_TEXT, 1);
  dbgeummap row;
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  for (;;) {
    memset(&row, 0, sizeof row);
    if (!dbgrip_relation_iterator(ctx, &it, DBGEUM_RID_INCACTMAP, nullptr, DBGRIP_MODE_READ, &row, &p))
      kgerse(ctx->gp);
    if (it.flags & DBGRIPIT_EOD) break;
    v.push_back(row);
  }
  return v;
}
}  // namespace

int dbgeumVerifyMappedActions(dbgc *ctx, const char *type, uint16_t len) {
  for (auto &m : maps_of(ctx, type, len)) {
    dbgeumactdef def;
    if (!dbgeumReadActionDef(ctx, m.action_name, m.action_name_len, &def))
      kgesec1(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_NODEF, KGE_TXT(m.action_name, m.action_name_len));
  }
  return 1;
}

int dbgeumAddMappedActions(dbgc *ctx, const char *type, uint16_t len, uint64_t iid) {
  for (auto &m : maps_of(ctx, type, len)) {
    dbgeumact a{};
    a.incident_id = iid;
    memcpy(a.action_name, m.action_name, sizeof a.action_name);
    a.action_name_len = m.action_name_len;
    a.invocation_id = 1;
    a.status = DBGEU_ST_INCOMPLETE;
    a.action_source = 1;
    dbgeumInsertAct(ctx, &a);
  }
  return 1;
}

// ---------------------------------------------------------------- writers

int dbgeumUpsertActDef(dbgc *ctx, dbgeumactdef *rec) {
  Pred p(ctx, "action_name = :1");
  p.text(rec->action_name, rec->action_name_len);
  Ups u{rec, sizeof *rec, "dbgeumPrepActDefCb_1", false};
  upsert(ctx, DBGEUM_RID_ACTDEF, p, u);
  return 1;
}

int dbgeumUpsertPrmDef(dbgc *ctx, dbgeumprmdef *rec) {
  Pred p(ctx, "action_name = :1 and position = :2");
  p.text(rec->action_name, rec->action_name_len).u4(&rec->position);
  Ups u{rec, sizeof *rec, "dbgeumPrepPrmDefCb_1", false};
  upsert(ctx, DBGEUM_RID_PRMDEF, p, u);
  return 1;
}

int dbgeumUpsertIncTyp(dbgc *ctx, dbgeuminctype *rec) {
  Pred p(ctx, "type_name = :1");
  p.text(rec->type_name, rec->type_name_len);
  Ups u{rec, sizeof *rec, "dbgeumPrepIncTypCb_1", false};
  upsert(ctx, DBGEUM_RID_INCTYPE, p, u);
  return 1;
}

int dbgeumUpsertIncActMap(dbgc *ctx, dbgeummap *rec) {
  Pred p(ctx, "type_name = :1 and action_name = :2");
  p.text(rec->type_name, rec->type_name_len).text(rec->action_name, rec->action_name_len);
  Ups u{rec, sizeof *rec, "dbgeumPrepIncActMapCb_1", false};
  upsert(ctx, DBGEUM_RID_INCACTMAP, p, u);
  return 1;
}

int dbgeumUpsertAct(dbgc *ctx, dbgeumact *rec) {
  Pred p(ctx, "incident_id = :1 and action_name = :2 and invocation_id = :3");
  p.u8(&rec->incident_id).text(rec->action_name, rec->action_name_len).u4(&rec->invocation_id);
  Ups u{rec, sizeof *rec, "dbgeumPrepActCb_1", false};
  upsert(ctx, DBGEUM_RID_ACT, p, u);
  dbgeumChkActionPrm(ctx, rec->incident_id, rec->action_name, rec->action_name_len, rec->invocation_id);
  return 1;
}

int dbgeumUpsertPrm(dbgc *ctx, dbgeumprm *rec) {
  Pred p(ctx, "incident_id = :1 and action_name = :2 and invocation_id = :3 and position = :4");
  p.u8(&rec->incident_id).text(rec->action_name, rec->action_name_len).u4(&rec->invocation_id).u4(&rec->position);
  Ups u{rec, sizeof *rec, "dbgeumPrepPrmCb_1", true};
  upsert(ctx, DBGEUM_RID_PRM, p, u);
  dbgeumChkActionPrm(ctx, rec->incident_id, rec->action_name, rec->action_name_len, rec->invocation_id);
  return 1;
}

int dbgeumUpdateAct(dbgc *ctx, dbgeumact *rec) {
  Pred p(ctx, "incident_id = :1 and action_name = :2 and invocation_id = :3");
  p.u8(&rec->incident_id).text(rec->action_name, rec->action_name_len).u4(&rec->invocation_id);
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_UPDATE, DBGEUM_RID_ACT, nullptr, &p.p, &upd_cb, rec)) kgerse(gp(ctx));
  return 1;
}

int dbgeumInsertAny(dbgc *ctx, uint32_t rid, void *rec) {
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  int err = dbgc_protect(ctx, [&] {
    if (!dbgrip_start_iterator(ctx, &it, rid, nullptr, rec, DBGRIP_MODE_UPDATE, nullptr)) kgerse(gp(ctx));
    if (!dbgrip_insdrv(ctx, &it, rid, rec, 1)) kgerse(gp(ctx));
  });
  if (err) {
    dbgripicl_iter_cleanup(ctx, &it);
    kgerse(gp(ctx));
  }
  return 1;
}

int dbgeumInsertActDef(dbgc *ctx, dbgeumactdef *rec) { return dbgeumInsertAny(ctx, DBGEUM_RID_ACTDEF, rec); }
int dbgeumInsertPrmDef(dbgc *ctx, dbgeumprmdef *rec) { return dbgeumInsertAny(ctx, DBGEUM_RID_PRMDEF, rec); }

int dbgeumInsertAct(dbgc *ctx, dbgeumact *rec) {
  dbgeumInsertAny(ctx, DBGEUM_RID_ACT, rec);
  dbgeumactdef def;
  if (!dbgeumReadActionDef(ctx, rec->action_name, rec->action_name_len, &def))
    kgesec1(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_NODEF, KGE_TXT(rec->action_name, rec->action_name_len));
  uint32_t made = 0;
  for (uint32_t pos = 1; pos <= def.num_parameters; ++pos) {
    dbgeumprmdef pd;
    dbgeumReadActionPrmDef(ctx, rec->action_name, rec->action_name_len, pos, &pd);
    if (pd.flags & DBGEU_PF_NODEFAULT) continue;
    dbgeumprm v{};
    v.incident_id = rec->incident_id;
    memcpy(v.action_name, rec->action_name, sizeof v.action_name);
    v.action_name_len = rec->action_name_len;
    v.invocation_id = rec->invocation_id;
    memcpy(v.parameter_name, pd.parameter_name, sizeof v.parameter_name);
    v.parameter_name_len = pd.parameter_name_len;
    v.position = pos;
    memcpy(v.parameter_value, pd.dflt, sizeof v.parameter_value);
    v.parameter_value_len = pd.dflt_len;
    dbgeumInsertAny(ctx, DBGEUM_RID_PRM, &v);
    ++made;
  }
  if (made == def.num_parameters) {
    rec->status = DBGEU_ST_READY;
    dbgeumUpdateAct(ctx, rec);
  }
  return 1;
}

int dbgeumInsertPrm(dbgc *ctx, dbgeumprm *rec) {
  dbgeumInsertAny(ctx, DBGEUM_RID_PRM, rec);
  dbgeumChkActionPrm(ctx, rec->incident_id, rec->action_name, rec->action_name_len, rec->invocation_id);
  return 1;
}

}  // extern "C"
