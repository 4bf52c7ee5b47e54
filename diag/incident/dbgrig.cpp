// Incident meter: configuration, impact definitions and problem-key
// impacts, meter rows, the severity summary, the impact-definition cache
// and the meter's schema operations.
#include "diag/incident/dbgrig.h"

#include <climits>
#include <cstring>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrim.h"
#include "diag/incident/dbgrim_up.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/catalog/dbgrip_up.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"

#pragma weak dbgepkiGetImpacts

namespace {

constexpr char kCacheKey[] = "IMPT_DEF_CACHE_HANDLE";
constexpr int16_t kCacheKeyLen = 21;
constexpr uint32_t kCacheKind = 3;
constexpr int32_t kErrLockTimeout = 48132;
static_assert(sizeof kCacheKey == 22);

using dbgcfr::framed;
using dbgcfr::gp;

bool gate(dbgc *ctx) { return dbgrise_is_svc_enabled(ctx, DBGRIG_SVC_INCMETER) != 0; }

void now_tz(dbgc *ctx, ldidate *now, const char *where) {
  int32_t rc = sLdiGetDate(now, LDI_TSTZ, 0, 0);
  if (rc) dbgc_ierr(ctx, where, 1, uint64_t(rc));
}

// t moved by a number of seconds.
void shift(dbgc *ctx, const ldidate *t, int64_t secs, ldidate *out, const char *where) {
  ldiinter iv;
  int32_t rc = LdiInterConstruct(&iv, 0, 0, 0, secs, 0, LDIU_SECOND);
  if (!rc) rc = LdiDateInterAdd(dbgc_nls_glo(ctx), dbgc_nls_lang(ctx), t, &iv, out);
  if (rc) dbgc_ierr(ctx, where, 1, uint64_t(rc));
}

int32_t compare(dbgc *ctx, const ldidate *a, const ldidate *b, const char *where) {
  int32_t order = 0;
  int32_t rc = LdiDateCompare(a, b, &order);
  if (rc) dbgc_ierr(ctx, where, 1, uint64_t(rc));
  return order;
}

bool read_one(dbgc *ctx, uint32_t rid, dbgrippred *pred, void *buf) { return dbgrim_read_first(ctx, rid, pred, buf); }

// The same, with a read error cleared and taken for no row.
bool read_one_quiet(dbgc *ctx, uint32_t rid, dbgrippred *pred, void *buf) {
  int32_t mark = kgetop(gp(ctx));
  bool found = false;
  if (dbgc_protect(ctx, [&] { found = read_one(ctx, rid, pred, buf); })) {
    kge::drop_to(gp(ctx), mark);
    return false;
  }
  return found;
}

void cfg_pred(dbgc *ctx, dbgrippred *pred, uint32_t *one) {
  *one = 1;
  dbgrippredi_init_pred_2(pred, DBGRIP_NOPRED, "cfg_id = :1");
  dbgrippred_add_bind(ctx, pred, one, 4, DBGRM_T_UB4, 1);
}

void cfg_defaults(dbgrigcfg *cfg) {
  memset(cfg, 0, sizeof *cfg);
  cfg->cfg_id = 1;
  cfg->tilt = 24;
  cfg->cfactor = 1;
  cfg->wfactor = 1;
  cfg->weight = -1;
}

// The stored configuration, or the defaults; raises.
void read_cfg(dbgc *ctx, dbgrigcfg *cfg) {
  memset(cfg, 0, sizeof *cfg);
  uint32_t one;
  dbgrippred pred;
  cfg_pred(ctx, &pred, &one);
  if (!read_one(ctx, DBGRIG_RID_CONFIG, &pred, cfg)) cfg_defaults(cfg);
}

dbgrigcfg cfg_of(dbgc *ctx) {
  dbgrigcfg cfg;
  read_cfg(ctx, &cfg);
  return cfg;
}

// What a pass of the meter over incidents reads them with: the meter's
// configuration and start-up time, and room for an incident's row and its
// problem's.
struct MeterPass {
  MeterPass(dbgc *ctx, const char *comment)
      : cfg(cfg_of(ctx)),
        startup(cfg.sutm_len ? &cfg.sutm : nullptr),
        mem(ctx, comment, sizeof(dbgricr) + sizeof(dbgripr)),
        inc(mem.p),
        prob(reinterpret_cast<dbgripr *>(inc + 1)) {}
  dbgrigcfg cfg;
  const ldidate *startup;
  dbgc_heap_scoped<dbgricr> mem;
  dbgricr *inc;
  dbgripr *prob;
};

void upsert_cfg(dbgc *ctx, dbgrig_cfg_request *rq) {
  uint32_t one;
  dbgrippred pred;
  cfg_pred(ctx, &pred, &one);
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_UPSERT, DBGRIG_RID_CONFIG, nullptr, &pred, &dbgrig_prep_cfg_upsert_cbf, rq))
    kgerse(gp(ctx));
}

// A critical incident counts as `weight` warnings: the warning threshold
// lies below the critical one in warnings. 64-bit, so a large weight
// cannot wrap past the rule.
bool threshold_ok(const dbgrigcfg *c) {
  if (c->weight == -1) return true;
  return uint64_t(c->wfactor) < uint64_t(uint32_t(c->weight)) * uint64_t(c->cfactor);
}

void default_request(dbgrig_cfg_request *rq, uint16_t op) {
  memset(rq, 0, sizeof *rq);
  cfg_defaults(&rq->cfg);
  rq->cfg.modtm_len = DBGRIPST_SYSTIME;
  rq->opcode = op;
}

int set_factor(dbgc *ctx, uint16_t op, int64_t value) {
  if (!ctx) return 0;
  if (!gate(ctx)) return 1;
  return framed(ctx, [&] {
    dbgrig_cfg_request rq;
    default_request(&rq, op);
    switch (op) {
      case DBGRIG_CFGOP_CFACTOR:
        if (value == 0) dbgc_signal_num(ctx, DBGRIG_ERR_CFACTOR, 0);
        rq.cfg.cfactor = uint32_t(value);
        break;
      case DBGRIG_CFGOP_WFACTOR:
        if (value == 0) dbgc_signal_num(ctx, DBGRIG_ERR_WFACTOR, 0);
        rq.cfg.wfactor = uint32_t(value);
        break;
      default:
        rq.cfg.weight = value < 1 ? -1 : int32_t(value);
        break;
    }
    upsert_cfg(ctx, &rq);
  });
}

// Registry rows of the impact kinds, or null for a gid of any other kind.
const ImptDef *impt_def(dbgc *ctx, uint32_t gid) {
  uint32_t lib = dbgfGidLib(gid);
  if (!gid || dbgfGidKind(gid) != DBGF_KIND_IMPACT || lib == 0 || lib >= DBGF_LIB_COUNT) return nullptr;
  return static_cast<const ImptDef *>(dbgfcsIlcsGetDef(ctx, gid));
}

uint32_t last_gid(dbgc *ctx, uint32_t kind) {
  uint32_t cur = 0, last = 0;
  while (dbgfcsIlcsGetNextDef(ctx, kind, DBGF_ALL_LIBS, &cur)) last = cur;
  return last;
}

void info_pred(dbgc *ctx, dbgrippred *pred, uint64_t *iid) {
  dbgrippredi_init_pred_2(pred, DBGRIM_PRED_IID, nullptr);
  dbgrippred_add_bind(ctx, pred, iid, 8, DBGRM_T_SEQ, 1);
}

void build_info(dbgriginfo *info, const dbgricr *inc, const dbgripr *prob) {
  memset(info, 0, sizeof *info);
  info->iid = inc->iid;
  info->pid = inc->pid;
  info->ctime = inc->creatm;
  info->ctime_len = sizeof(ldidate);
  memcpy(info->impact, prob->impact, sizeof info->impact);
}

// Whether an incident's row counts, flags set; its severity filled.
bool counts(dbgc *ctx, dbgriginfo *info, const dbgrigcfg *cfg, const ldidate *startup) {
  uint32_t pers = 0, bit = 0, sev = 0;
  dbgrig_get_info_attrs(ctx, info, &pers, &bit, &sev);
  info->severity = sev;
  if (pers) {
    info->flags |= DBGRIG_IF_PERSISTENT;
    return true;
  }
  uint32_t active = 0;
  dbgrig_is_trans_inc_still_active(ctx, info, cfg, startup, &active);
  return active != 0;
}

bool closed(uint32_t status) { return status == DBGRIM_ST_CLOSED || status == DBGRIM_ST_PURGED; }

void sum_pred(dbgc *ctx, dbgrippred *pred, uint64_t *id) {
  dbgrippredi_init_pred_2(pred, DBGRIP_NOPRED, "summary_id = :1");
  dbgrippred_add_bind(ctx, pred, id, 8, DBGRM_T_SEQ, 1);
}

void read_summary(dbgc *ctx, dbgrigsum *sum) {
  uint64_t id = 1;
  dbgrippred pred;
  sum_pred(ctx, &pred, &id);
  if (!read_one(ctx, DBGRIG_RID_SUMMARY, &pred, sum)) {
    memset(sum, 0, sizeof *sum);
    sum->summary_id = 1;
  }
}

// Lowers an oldest time to t when unset or later.
void lower_to(dbgc *ctx, ldidate *field, uint16_t *len, const ldidate *t) {
  if (!*len || compare(ctx, field, t, "dbgrig_add_info_to_summary-2") > 0) {
    *field = *t;
    *len = sizeof(ldidate);
  }
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Configuration.

int dbgrigrcr_read_cfg_record(dbgc *ctx, dbgrigcfg *cfg) {
  if (!ctx) return 0;
  if (!gate(ctx)) return 1;
  if (!cfg) return 0;
  return framed(ctx, [&] { read_cfg(ctx, cfg); });
}

int dbgrigcscf_cfg_set_critical_factor(dbgc *ctx, uint32_t factor) {
  return set_factor(ctx, DBGRIG_CFGOP_CFACTOR, factor);
}

int dbgrigcswf_cfg_set_warning_factor(dbgc *ctx, uint32_t factor) {
  return set_factor(ctx, DBGRIG_CFGOP_WFACTOR, factor);
}

int dbgrigcswtf_cfg_set_weight_factor(dbgc *ctx, int32_t factor) {
  return set_factor(ctx, DBGRIG_CFGOP_WEIGHT_FACTOR, factor);
}

int dbgrigcst_cfg_set_tilifetime(dbgc *ctx, uint32_t hours) {
  if (!ctx) return 0;
  if (!gate(ctx)) return 1;
  return framed(ctx, [&] {
    if (hours == 0 || hours > 24) dbgc_signal_num(ctx, DBGRIG_ERR_TILT, hours);
    dbgrigcfg cur;
    read_cfg(ctx, &cur);
    if (cur.tilt == hours) return;
    dbgrig_cfg_request rq;
    default_request(&rq, DBGRIG_CFGOP_TILT);
    rq.cfg.tilt = hours;
    upsert_cfg(ctx, &rq);
    // Incidents that had expired under the shorter lifetime may count again.
    if (hours > cur.tilt && !dbgrigppmi_populate_meter_info(ctx)) kgerse(gp(ctx));
    if (!dbgrigcms_compute_meter_summary(ctx, nullptr, 1)) kgerse(gp(ctx));
  });
}

int dbgrigicr_insert_cfg_record(dbgc *ctx, dbgrigcfg *cfg) {
  dbgrig_cfg_request rq;
  memset(&rq, 0, sizeof rq);
  rq.cfg = *cfg;
  rq.opcode = DBGRIG_CFGOP_NONE;
  upsert_cfg(ctx, &rq);
  return 1;
}

uint32_t dbgrig_prep_cfg_upsert_cbf(dbgc *ctx, dbgripitcx *itcx, void *request, uint32_t mode) {
  auto *rq = static_cast<dbgrig_cfg_request *>(request);
  auto *row = static_cast<dbgrigcfg *>(itcx->buf);
  if (mode == DBGRIP_ACT_INSERT) {
    memcpy(row, &rq->cfg, sizeof *row);
  } else if (mode == DBGRIP_ACT_UPDATE) {
    switch (rq->opcode) {
      // Initialising a home that has its row already keeps that row.
      case DBGRIG_CFGOP_NONE: return DBGRIP_CB_STOP;
      case DBGRIG_CFGOP_TILT: row->tilt = rq->cfg.tilt; break;
      case DBGRIG_CFGOP_CFACTOR: row->cfactor = rq->cfg.cfactor; break;
      case DBGRIG_CFGOP_WFACTOR: row->wfactor = rq->cfg.wfactor; break;
      case DBGRIG_CFGOP_WEIGHT_FACTOR: row->weight = rq->cfg.weight; break;
      case DBGRIG_CFGOP_STARTUP_TIME:
        row->sutm = rq->cfg.sutm;
        row->sutm_len = sizeof(ldidate);
        break;
      default:
        dbgc_ierr(ctx, "dbgrig_prep_cfg_upsert_cbf-1: unsupported OP CODE", 1, uint64_t(rq->opcode));
    }
  } else {
    dbgc_ierr(ctx, "dbgrig_prep_cfg_upsert_cbf-1: unsupported DML action.", 1, uint64_t(mode));
  }
  row->modtm_len = DBGRIPST_SYSTIME;
  if (!threshold_ok(row)) {
    switch (rq->opcode) {
      case DBGRIG_CFGOP_CFACTOR: dbgc_signal_num(ctx, DBGRIG_ERR_CFACTOR, row->cfactor);
      case DBGRIG_CFGOP_WFACTOR: dbgc_signal_num(ctx, DBGRIG_ERR_WFACTOR, row->wfactor);
      case DBGRIG_CFGOP_WEIGHT_FACTOR: dbgc_signal_num(ctx, DBGRIG_ERR_WEIGHT, uint64_t(int64_t(row->weight)));
      default: dbgc_ierr(ctx, "dbgrig_prep_cfg_upsert_cbf-2: invalid cfg record", 1, uint64_t(rq->opcode));
    }
  }
  return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
}

// ---------------------------------------------------------------------------
// Impact definitions and problem-key impacts.

uint32_t dbgrig_prep_impt_upsert_cbf(dbgc *ctx, dbgripitcx *itcx, void *rec, uint32_t mode) {
  if (mode == DBGRIP_ACT_INSERT) {
    memcpy(itcx->buf, rec, sizeof(dbgrigimpt));
    return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
  }
  if (mode == DBGRIP_ACT_UPDATE) return DBGRIP_CB_STOP;
  dbgc_ierr(ctx, "dbgrig_prep_impt_upsert_cbf-1: unsupported DML action.", 1, uint64_t(mode));
}

uint32_t dbgrig_prep_pk_impts_upsert_cbf(dbgc *ctx, dbgripitcx *itcx, void *rec, uint32_t mode) {
  if (mode == DBGRIP_ACT_INSERT) {
    memcpy(itcx->buf, rec, sizeof(dbgrigpki));
    return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
  }
  if (mode == DBGRIP_ACT_UPDATE) return DBGRIP_CB_STOP;
  dbgc_ierr(ctx, "dbgrig_prep_pk_impts_upsert_cbf-1: unsupported DML action.", 1, uint64_t(mode));
}

int dbgrig_impact_initialize(dbgc *ctx) {
  uint32_t last = last_gid(ctx, DBGF_KIND_IMPACT);
  if (!last) return 1;
  dbgc_heap_scoped<dbgrigimpt> rec_mem(ctx, "dbgrig impact seed");
  dbgrigimpt *rec = rec_mem.p;
  uint32_t found = 0;
  dbgrig_read_impt_rec(ctx, last, rec, &found);
  if (found) return 1;
  uint32_t cur = 0;
  while (const auto *d = static_cast<const ImptDef *>(dbgfcsIlcsGetNextDef(ctx, DBGF_KIND_IMPACT, DBGF_ALL_LIBS, &cur))) {
    memset(rec, 0, sizeof *rec);
    rec->impact_id = cur;
    rec->scope = d->scope;
    rec->severity = d->severity;
    if (!d->name || !d->desc) dbgc_ierr(ctx, "dbgrig_impact_initialize-1", 1, uint64_t(cur));
    size_t nl = strlen(d->name), dl = strlen(d->desc);
    if (nl > DBGRIG_NAME_MAX) dbgc_ierr(ctx, "dbgrig_impact_initialize-2", 2, uint64_t(cur), uint64_t(nl));
    if (dl > DBGRIG_DESC_MAX) dbgc_ierr(ctx, "dbgrig_impact_initialize-3", 2, uint64_t(cur), uint64_t(dl));
    memcpy(rec->name, d->name, nl);
    rec->name_len = uint16_t(nl);
    memcpy(rec->desc, d->desc, dl);
    rec->desc_len = uint16_t(dl);
    uint32_t gid = cur;
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "impact_id = :1");
    dbgrippred_add_bind(ctx, &pred, &gid, 4, DBGRM_T_UB4, 1);
    if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_UPSERT, DBGRIG_RID_IMPTDEF, nullptr, &pred, &dbgrig_prep_impt_upsert_cbf, rec))
      kgerse(gp(ctx));
  }
  return 1;
}

int dbgrig_pk_impacts_initialize(dbgc *ctx) {
  uint32_t last = last_gid(ctx, DBGF_KIND_PKIMP);
  if (!last) return 1;
  auto check = [&](uint32_t gid, const PKImpDef *d) -> size_t {
    if (!d || !d->probkey) dbgc_ierr(ctx, "dbgrig_pk_impacts_initialize-1", 1, uint64_t(gid));
    size_t n = strlen(d->probkey);
    if (n > DBGRIG_PKEY_MAX) dbgc_ierr(ctx, "dbgrig_pk_impacts_initialize-2", 2, uint64_t(gid), uint64_t(n));
    return n;
  };
  check(last, static_cast<const PKImpDef *>(dbgfcsIlcsGetDef(ctx, last)));
  uint32_t imps[5];
  if (dbgrig_pk_get_impacts(ctx, static_cast<const PKImpDef *>(dbgfcsIlcsGetDef(ctx, last))->probkey, nullptr, 1,
                            imps))
    return 1;
  dbgc_heap_scoped<dbgrigpki> rec_mem(ctx, "dbgrig pk impacts seed");
  dbgrigpki *rec = rec_mem.p;
  uint32_t cur = 0;
  while (const auto *d = static_cast<const PKImpDef *>(dbgfcsIlcsGetNextDef(ctx, DBGF_KIND_PKIMP, DBGF_ALL_LIBS, &cur))) {
    size_t n = check(cur, d);
    memset(rec, 0, sizeof *rec);
    memcpy(rec->pkey, d->probkey, n);
    rec->pkey_len = uint16_t(n);
    memcpy(rec->impact, d->impacts, sizeof rec->impact);
    rec->flags = d->flags;
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "problem_key = :1");
    dbgrippred_add_bind(ctx, &pred, rec->pkey, uint16_t(n), DBGRM_T_TEXT, 1);
    if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_UPSERT, DBGRIG_RID_PKIMPTS, nullptr, &pred, &dbgrig_prep_pk_impts_upsert_cbf,
                       rec))
      kgerse(gp(ctx));
  }
  return 1;
}

void dbgrig_read_impt_rec(dbgc *ctx, uint32_t impact_id, dbgrigimpt *rec, uint32_t *found) {
  *found = 0;
  dbgrigimpt tmp;
  uint32_t id = impact_id;
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "impact_id = :1");
  dbgrippred_add_bind(ctx, &pred, &id, 4, DBGRM_T_UB4, 1);
  if (read_one_quiet(ctx, DBGRIG_RID_IMPTDEF, &pred, &tmp)) {
    *rec = tmp;
    *found = 1;
  }
}

int dbgrig_pk_get_impacts(dbgc *ctx, const char *pkey, void *errdesc, uint32_t stored_only, uint32_t *impacts) {
  if (!ctx) return 0;
  if (!impacts) dbgc_ierr(ctx, "dbgrig_pk_get_impacts-1", 0);
  memset(impacts, 0, 5 * sizeof(uint32_t));
  if (!pkey) return 0;
  if (stored_only != 1 && dbgepkiGetImpacts) {
    int r = dbgepkiGetImpacts(ctx, pkey, static_cast<dbgex_errdesc *>(errdesc), impacts);
    if (r) return r;
  }
  dbgrigpki row;
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "problem_key = :1");
  dbgrippred_add_bind(ctx, &pred, const_cast<char *>(pkey), uint16_t(strnlen(pkey, DBGRIG_PKEY_MAX + 1)),
                      DBGRM_T_TEXT, 1);
  if (!read_one_quiet(ctx, DBGRIG_RID_PKIMPTS, &pred, &row)) return 0;
  memcpy(impacts, row.impact, sizeof row.impact);
  return 1;
}

void dbgrig_impt_get_name(dbgc *ctx, uint32_t gid, char *name) {
  name[0] = '\0';
  if (const ImptDef *d = impt_def(ctx, gid)) {
    if (d->name) {
      // The buffer holds 129 bytes: a longer registry name is cut.
      size_t n = strnlen(d->name, DBGRIG_NAME_MAX);
      memcpy(name, d->name, n);
      name[n] = '\0';
      return;
    }
  }
  dbgrigimpt rec;
  uint32_t found = 0;
  dbgrig_read_impt_rec(ctx, gid, &rec, &found);
  if (!found) return;
  size_t n = rec.name_len > DBGRIG_NAME_MAX ? size_t(DBGRIG_NAME_MAX) : rec.name_len;
  memcpy(name, rec.name, n);
  name[n] = '\0';
}

// ---------------------------------------------------------------------------
// Meter rows.

void dbgrig_get_info_attrs(dbgc *ctx, const dbgriginfo *info, uint32_t *persistent, uint32_t *flagbit,
                           uint32_t *severity) {
  uint32_t pers = 0, sev = 0;
  for (uint32_t gid : info->impact) {
    if (!gid) continue;
    uint32_t scope, dsev;
    if (const ImptDef *d = impt_def(ctx, gid)) {
      scope = d->scope;
      dsev = d->severity;
    } else {
      dbgrigimpt rec;
      uint32_t found = 0;
      dbgrig_read_impt_rec(ctx, gid, &rec, &found);
      if (!found) continue;
      scope = rec.scope;
      dsev = rec.severity;
    }
    if (scope == 4) pers = 1;
    if (sev == DBGRIG_SEV_CRITICAL) continue;
    uint32_t s = sev;
    if (dsev == 1) s = DBGRIG_SEV_WARNING;
    else if (dsev == 2) s = DBGRIG_SEV_CRITICAL;
    else if (dsev == 0) s = scope == 1 ? DBGRIG_SEV_WARNING : (scope >= 2 && scope <= 4 ? DBGRIG_SEV_CRITICAL : sev);
    if (s > sev) sev = s;
  }
  if (sev == 0) {
    pers = 0;
    sev = DBGRIG_SEV_WARNING;
  }
  *persistent = pers;
  *flagbit = info->flags & 1;
  *severity = sev;
}

void dbgrig_is_trans_inc_still_active(dbgc *ctx, const dbgriginfo *info, const dbgrigcfg *cfg,
                                      const ldidate *startup, uint32_t *active) {
  *active = 0;
  ldidate now, end;
  now_tz(ctx, &now, "dbgrig_is_trans_inc_still_active-1");
  shift(ctx, &info->ctime, int64_t(cfg->tilt) * 3600, &end, "dbgrig_is_trans_inc_still_active-2");
  if (compare(ctx, &end, &now, "dbgrig_is_trans_inc_still_active-3") <= 0) return;
  if (startup && compare(ctx, &info->ctime, startup, "dbgrig_is_trans_inc_still_active-3") <= 0) return;
  *active = 1;
}

int dbgrigpih_process_incident_handle(dbgc *ctx, dbgriichd *ichd) {
  if (!ctx) return 0;
  if (!gate(ctx)) return 1;
  return framed(ctx, [&] {
    dbgriginfo info;
    memset(&info, 0, sizeof info);
    info.iid = ichd->hdr.iid;
    info.pid = ichd->hdr.pid;
    info.ctime = ichd->hdr.icr.creatm;
    info.ctime_len = sizeof(ldidate);
    memcpy(info.impact, ichd->prob.impact, sizeof info.impact);
    uint32_t pers = 0, bit = 0;
    dbgrig_get_info_attrs(ctx, &info, &pers, &bit, &info.severity);
    if (pers) info.flags |= DBGRIG_IF_PERSISTENT;
    // A new incident always counts: the transient rule is not asked.
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    if (!dbgrip_insdrv(ctx, &it, DBGRIG_RID_INFO, &info, 1)) kgerse(gp(ctx));
  });
}

int dbgrigeifm_enable_incident_for_meter(dbgc *ctx, uint64_t iid) {
  if (!ctx) return 0;
  if (!gate(ctx)) return 1;
  return framed(ctx, [&] {
    MeterPass mp(ctx, "dbgrig enable rows");
    dbgrigrirbi_read_incident_rec_byid(ctx, iid, mp.inc);
    dbgrigrprbi_read_problem_rec_byid(ctx, mp.inc->pid, mp.prob);
    if (closed(mp.inc->status)) return;
    dbgriginfo info;
    build_info(&info, mp.inc, mp.prob);
    if (counts(ctx, &info, &mp.cfg, mp.startup)) dbgriguir_upsert_info_record(ctx, &info);
  });
}

int dbgrigdifm_disable_incident_for_meter(dbgc *ctx, uint64_t iid) {
  if (!ctx) return 0;
  if (!gate(ctx)) return 1;
  return framed(ctx, [&] {
    dbgriginfo info;
    memset(&info, 0, sizeof info);
    info.iid = iid;
    dbgrigdir_delete_info_record(ctx, &info);
  });
}

int dbgrigppmi_populate_meter_info(dbgc *ctx) {
  if (!ctx) return 0;
  if (!gate(ctx)) return 1;
  return framed(ctx, [&] {
    MeterPass mp(ctx, "dbgrig populate rows");
    dbgricr *inc = mp.inc;
    dbgripr *prob = mp.prob;
    // The incidents first, in the iterator's order; the meter rows are
    // written after the scan, so no write runs under the open read.
    struct Inc {
      uint64_t iid, pid;
      ldidate ctime;
      uint32_t status;
    };
    std::vector<Inc> all;
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    int err = dbgc_protect(ctx, [&] {
      for (;;) {
        if (!dbgrip_relation_iterator(ctx, &it, DBGRIM_RID_INCIDENT, nullptr, DBGRIP_MODE_READ, inc, nullptr))
          kgerse(gp(ctx));
        if (it.flags & DBGRIPIT_EOD) break;
        all.push_back({inc->iid, inc->pid, inc->creatm, inc->status});
      }
    });
    if (err) {
      int32_t mark = kgetop(gp(ctx));
      dbgc_protect(ctx, [&] { dbgripicl_iter_cleanup(ctx, &it); });
      kge::drop_to(gp(ctx), mark);
      kgerse(gp(ctx));
    }
    for (const Inc &x : all) {
      dbgrigrprbi_read_problem_rec_byid(ctx, x.pid, prob);
      memset(inc, 0, sizeof *inc);
      inc->iid = x.iid;
      inc->pid = x.pid;
      inc->creatm = x.ctime;
      dbgriginfo info;
      build_info(&info, inc, prob);
      if (!closed(x.status) && counts(ctx, &info, &mp.cfg, mp.startup))
        dbgriguir_upsert_info_record(ctx, &info);
      else
        dbgrigdir_delete_info_record(ctx, &info);
    }
  });
}

uint32_t dbgrig_prep_info_purge_cbf(dbgc *, dbgripitcx *itcx, void *, uint32_t) {
  if (itcx->flags & DBGRIPIT_EOD) return DBGRIP_CB_STOP;
  return (static_cast<dbgriginfo *>(itcx->buf)->flags & DBGRIG_IF_EXPIRED) ? uint32_t(DBGRIP_CB_PERFORM) : 0u;
}

int dbgrigprmi_purge_meter_info(dbgc *ctx) {
  return framed(ctx, [&] {
    if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_DELETE, DBGRIG_RID_INFO, nullptr, nullptr, &dbgrig_prep_info_purge_cbf,
                       nullptr))
      kgerse(gp(ctx));
  });
}

uint32_t dbgrig_prep_info_upsert_cbf(dbgc *ctx, dbgripitcx *itcx, void *rec, uint32_t mode) {
  if (mode == DBGRIP_ACT_INSERT) {
    memcpy(itcx->buf, rec, sizeof(dbgriginfo));
    return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
  }
  if (mode == DBGRIP_ACT_UPDATE) return DBGRIP_CB_STOP;
  dbgc_ierr(ctx, "dbgrig_prep_info_upsert_cbf-1: unsupported DML action.", 1, uint64_t(mode));
}

int dbgriguir_upsert_info_record(dbgc *ctx, dbgriginfo *info) {
  uint64_t iid = info->iid;
  dbgrippred pred;
  info_pred(ctx, &pred, &iid);
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_UPSERT, DBGRIG_RID_INFO, nullptr, &pred, &dbgrig_prep_info_upsert_cbf, info))
    kgerse(gp(ctx));
  return 1;
}

int dbgrigdir_delete_info_record(dbgc *ctx, dbgriginfo *info) {
  uint64_t iid = info->iid;
  dbgrippred pred;
  info_pred(ctx, &pred, &iid);
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_DELETE, DBGRIG_RID_INFO, nullptr, &pred, nullptr, nullptr)) kgerse(gp(ctx));
  return 1;
}

void dbgrigrirbi_read_incident_rec_byid(dbgc *ctx, uint64_t iid, void *increc) {
  dbgrippred pred;
  info_pred(ctx, &pred, &iid);
  if (!read_one(ctx, DBGRIM_RID_INCIDENT, &pred, increc)) dbgc_signal_num(ctx, DBGRIG_ERR_NOINC, iid);
}

void dbgrigrprbi_read_problem_rec_byid(dbgc *ctx, uint64_t pid, void *probrec) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, 1, nullptr);
  dbgrippred_add_bind(ctx, &pred, &pid, 8, DBGRM_T_SEQ, 1);
  if (!read_one(ctx, DBGRIM_RID_PROBLEM, &pred, probrec))
    dbgc_ierr(ctx, "dbgrig_read_problem_rec_byid-1", 1, uint64_t(DBGRIG_ERR_NOPROB));
}

void dbgrigrprbi_read_info_rec_byid(dbgc *ctx, uint64_t iid, uint32_t *found, dbgriginfo *info) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "incident_id = :1");
  dbgrippred_add_bind(ctx, &pred, &iid, 8, DBGRM_T_SEQ, 1);
  *found = read_one(ctx, DBGRIG_RID_INFO, &pred, info) ? 1 : 0;
}

int dbgrig_get_incident_active_status(dbgc *ctx, uint64_t iid, uint32_t *active) {
  if (!ctx || !active) return 1;
  return framed(ctx, [&] {
    dbgriginfo info;
    uint32_t found = 0;
    dbgrigrprbi_read_info_rec_byid(ctx, iid, &found, &info);
    *active = found;
  });
}

int dbgrig_get_problem_active_status(dbgc *ctx, uint64_t pid, uint32_t *active) {
  if (!ctx || !active) return 1;
  return framed(ctx, [&] {
    dbgriginfo info;
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "problem_id = :1");
    dbgrippred_add_bind(ctx, &pred, &pid, 8, DBGRM_T_SEQ, 1);
    *active = read_one(ctx, DBGRIG_RID_INFO, &pred, &info) ? 1 : 0;
  });
}

int dbgrig_get_active_incs_for_problem(dbgc *ctx, uint64_t pid, uint64_t **ids, uint32_t *count) {
  if (!ctx || !ids || !count) return 1;
  *count = 0;
  *ids = nullptr;
  uint64_t *arr = static_cast<uint64_t *>(
      dbgrig_alloc(ctx, 10 * sizeof(uint64_t), 1, "dbgrig_get_active_incs_for_problem_1"));
  uint32_t cap = 10, n = 0;
  dbgriginfo info;
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  int err = dbgc_protect(ctx, [&] {
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "problem_id = :1");
    dbgrippred_add_bind(ctx, &pred, &pid, 8, DBGRM_T_SEQ, 1);
    for (;;) {
      if (!dbgrip_relation_iterator(ctx, &it, DBGRIG_RID_INFO, nullptr, DBGRIP_MODE_READ, &info, &pred))
        kgerse(gp(ctx));
      if (it.flags & DBGRIPIT_EOD) break;
      if (n == cap) {
        auto *more = static_cast<uint64_t *>(
            dbgrig_alloc(ctx, (cap + 10) * sizeof(uint64_t), 1, "dbgrig_get_active_incs_for_problem_2"));
        memcpy(more, arr, n * sizeof(uint64_t));
        dbgrig_free(ctx, arr, "dbgrig_get_active_incs_for_problem_1");
        arr = more;
        cap += 10;
      }
      arr[n++] = info.iid;
    }
  });
  if (err) {
    int32_t mark = kgetop(gp(ctx));
    dbgc_protect(ctx, [&] { dbgripicl_iter_cleanup(ctx, &it); });
    kge::drop_to(gp(ctx), mark);
    dbgrig_free(ctx, arr, "dbgrig_get_active_incs_for_problem_1");
    return 0;
  }
  if (n == 0) {
    dbgrig_free(ctx, arr, "dbgrig_get_active_incs_for_problem_1");
    return 1;
  }
  *ids = arr;
  *count = n;
  return 1;
}

// ---------------------------------------------------------------------------
// Summary.

void dbgrig_add_info_to_summary(dbgc *ctx, const dbgriginfo *info, uint32_t persistent, dbgrigsum *sum) {
  if (info->severity == DBGRIG_SEV_CRITICAL)
    sum->critical++;
  else if (info->severity == DBGRIG_SEV_WARNING)
    sum->warning++;
  else
    dbgc_ierr(ctx, "dbgrig_add_info_to_summary-1: Unsupported severity", 1, uint64_t(info->severity));
  ldidate now, hour;
  now_tz(ctx, &now, "dbgrig_add_info_to_summary-2");
  shift(ctx, &info->ctime, 3600, &hour, "dbgrig_add_info_to_summary-2");
  if (compare(ctx, &hour, &now, "dbgrig_add_info_to_summary-2") > 0) sum->lasthour++;
  if (persistent)
    lower_to(ctx, &sum->oldest_pers, &sum->oldest_pers_len, &info->ctime);
  else
    lower_to(ctx, &sum->oldest_trans, &sum->oldest_trans_len, &info->ctime);
  if (!sum->latest_len || compare(ctx, &sum->latest, &info->ctime, "dbgrig_add_info_to_summary-2") < 0) {
    sum->latest = info->ctime;
    sum->latest_len = sizeof(ldidate);
  }
}

uint32_t dbgrig_process_info_for_summary(dbgc *ctx, dbgriginfo *info, dbgrig_summary_ctx *sc) {
  bool pers = info->flags & DBGRIG_IF_PERSISTENT;
  if (!pers) {
    uint32_t active = 0;
    dbgrig_is_trans_inc_still_active(ctx, info, sc->cfg, sc->startup, &active);
    if (!active) {
      info->flags |= DBGRIG_IF_EXPIRED;
      return DBGRIP_CB_PERFORM;
    }
  }
  dbgrig_add_info_to_summary(ctx, info, pers, sc->sum);
  return 0;
}

uint32_t dbgrig_prep_info_summary_cbf(dbgc *ctx, dbgripitcx *itcx, void *sctx, uint32_t) {
  if (itcx->flags & DBGRIPIT_EOD) return DBGRIP_CB_STOP;
  auto *sc = static_cast<dbgrig_summary_ctx *>(sctx);
  if (sc->cap == 1 && uint64_t(sc->sum->critical) + sc->sum->warning >= DBGRIG_SUMMARY_CAP) {
    sc->sum->flags |= DBGRIG_SF_CAPPED;
    return DBGRIP_CB_STOP;
  }
  return dbgrig_process_info_for_summary(ctx, static_cast<dbgriginfo *>(itcx->buf), sc);
}

uint32_t dbgrig_prep_summary_upsert_cbf(dbgc *ctx, dbgripitcx *itcx, void *rec, uint32_t mode) {
  if (mode != DBGRIP_ACT_INSERT && mode != DBGRIP_ACT_UPDATE)
    dbgc_ierr(ctx, "dbgrig_prep_summary_upsert_cbf-1: unsupported DML action.", 1, uint64_t(mode));
  memcpy(itcx->buf, rec, sizeof(dbgrigsum));
  return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
}

int dbgrigusr_upsert_summary_record(dbgc *ctx, dbgrigsum *sum) {
  uint64_t id = sum->summary_id;
  dbgrippred pred;
  sum_pred(ctx, &pred, &id);
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_UPSERT, DBGRIG_RID_SUMMARY, nullptr, &pred, &dbgrig_prep_summary_upsert_cbf,
                     sum))
    kgerse(gp(ctx));
  return 1;
}

int dbgrigcms_compute_meter_summary(dbgc *ctx, const ldidate *startup, uint32_t cap) {
  if (!ctx) return 0;
  if (!gate(ctx)) return 1;
  return framed(ctx, [&] {
    dbgrigcfg cfg;
    read_cfg(ctx, &cfg);
    const ldidate *sup = nullptr;
    if (startup) {
      dbgrig_cfg_request rq;
      memset(&rq, 0, sizeof rq);
      rq.cfg = cfg;
      rq.cfg.sutm = *startup;
      rq.cfg.sutm_len = sizeof(ldidate);
      rq.opcode = DBGRIG_CFGOP_STARTUP_TIME;
      upsert_cfg(ctx, &rq);
      cfg.sutm = *startup;
      cfg.sutm_len = sizeof(ldidate);
      sup = &cfg.sutm;
    } else if (cfg.sutm_len) {
      sup = &cfg.sutm;
    }
    dbgrigsum sum;
    memset(&sum, 0, sizeof sum);
    sum.summary_id = 1;
    dbgrig_summary_ctx sc{&sum, &cfg, sup, cap};
    if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_DELETE, DBGRIG_RID_INFO, nullptr, nullptr, &dbgrig_prep_info_summary_cbf, &sc))
      kgerse(gp(ctx));
    // Counts and weights in 64 bits: a large weight must not wrap a
    // critical home into a normal one.
    int64_t w = cfg.weight;
    uint64_t c = sum.critical, n = sum.warning, ec, ew;
    bool force = false;
    if (w > 0) {
      ec = c + n / uint64_t(w);
      ew = uint64_t(w) * c + n;
    } else {
      ec = c;
      force = c != 0;
      ew = n;
    }
    if (ec >= cfg.cfactor)
      sum.sevidx = 2;
    else if (force || ew >= cfg.wfactor)
      sum.sevidx = 1;
    else
      sum.sevidx = 0;
    sum.ctime_len = DBGRIPST_SYSTIME;
    dbgrigusr_upsert_summary_record(ctx, &sum);
  });
}

int dbgrigrsr_read_summary_record(dbgc *ctx, dbgrigsum *sum, uint32_t refresh, uint32_t maxage) {
  if (!ctx) return 0;
  if (!gate(ctx)) return 1;
  if (!sum) return 0;
  return framed(ctx, [&] {
    if (refresh == 1) {
      bool stale = true;
      if (maxage) {
        if (maxage > DBGRIG_MAXAGE_MAX) maxage = DBGRIG_MAXAGE_MAX;
        dbgrigsum cur;
        read_summary(ctx, &cur);
        if (cur.ctime_len) {
          ldidate now, made;
          now_tz(ctx, &now, "dbgrigrsr_read_summary_record-1");
          int32_t rc = LdiDateCopy(&cur.ctime, &made, LDI_TSTZ);
          if (rc) dbgc_ierr(ctx, "dbgrigrsr_read_summary_record-3", 1, uint64_t(rc));
          ldiinter iv;
          rc = LdiDateDateSubtract(dbgc_nls_glo(ctx), dbgc_nls_lang(ctx), &now, &made, &iv, 0);
          if (rc) dbgc_ierr(ctx, "dbgrigrsr_read_summary_record-4", 1, uint64_t(rc));
          int64_t age = iv.sec;
          if (age > INT32_MAX) {
            stale = true;
          } else {
            if (age < INT32_MIN) age = 0;
            stale = !(age < int64_t(maxage));
          }
        }
      }
      if (stale) {
        int32_t mark = kgetop(gp(ctx));
        int err = dbgc_protect(ctx, [&] {
          if (!dbgrigcms_compute_meter_summary(ctx, nullptr, 1)) kgerse(gp(ctx));
        });
        // Another process holds the relation: the stored summary will do.
        if (err && !kge::drop_if_top(gp(ctx), mark, kErrLockTimeout)) kgerse(gp(ctx));
      }
    }
    read_summary(ctx, sum);
  });
}

void dbgrig_get_time_string(dbgc *ctx, const ldidate *t, char *out) {
  memset(out, 0, DBGRIG_TIMESTR);
  int32_t mark = kgetop(gp(ctx));
  int err = dbgc_protect(ctx, [&] {
    if (!ctx->nls.lxhnd) dbgfdin_diagctx_init_nls(ctx);
    if (!ctx->nls.mask[DBGC_DATEFMT_TRACE]) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
  });
  if (err) {
    kge::drop_to(gp(ctx), mark);
    return;
  }
  size_t n = 0;
  if (LdiDateToString(dbgc_nls_glo(ctx), dbgc_nls_lang(ctx), t, 9, static_cast<const ldifmt *>(ctx->nls.mask[DBGC_DATEFMT_TRACE]), out,
                      DBGRIG_TIMESTR - 1, &n))
    memset(out, 0, DBGRIG_TIMESTR);
}

// ---------------------------------------------------------------------------
// Impact-definition cache.

void *dbgrig_alloc(dbgc *ctx, size_t size, uint32_t zero, const char *comment) {
  return kghalf(ctx->gp, ctx->heap, size, zero ? 1 : 0, 0, comment);
}

void dbgrig_free(dbgc *ctx, void *p, const char *comment) {
  if (p) kghfrf(ctx->gp, ctx->heap, p, comment);
}

int dbgrig_free_impt_def_cache(dbgc *ctx, dbgrig_impt_def_cache **cache) {
  if (!ctx) return 0;
  if (!cache) dbgc_ierr(ctx, "dbgrig_fidc-1: NULL cachePP", 0);
  if (*cache) {
    dbgrig_free(ctx, (*cache)->rows, "dbgrig create cache");
    dbgrig_free(ctx, *cache, "dbgrig cache holder");
  }
  *cache = nullptr;
  return 1;
}

int dbgrig_create_impt_def_cache(dbgc *ctx, dbgrig_impt_def_cache **cache) {
  if (!ctx) return 0;
  return framed(ctx, [&] {
    if (!cache) dbgc_ierr(ctx, "dbgrig_cidc-1: NULL cachePP", 0);
    *cache = nullptr;
    uint32_t count = 0;
    if (!dbgripgrc_get_rcount(ctx, DBGRIG_RID_IMPTDEF, nullptr, &count)) kgerse(gp(ctx));
    if (!count) return;
    auto *c = static_cast<dbgrig_impt_def_cache *>(
        dbgrig_alloc(ctx, sizeof(dbgrig_impt_def_cache), 1, "dbgrig cache holder"));
    c->rows = static_cast<dbgrigimpt *>(dbgrig_alloc(ctx, size_t(count) * sizeof(dbgrigimpt), 1, "dbgrig create cache"));
    c->count = count;
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    uint32_t n = 0;
    dbgrigimpt row;
    int err = dbgc_protect(ctx, [&] {
      // One buffer for the whole scan: the iterator keeps it.
      while (n < count) {
        if (!dbgrip_relation_iterator(ctx, &it, DBGRIG_RID_IMPTDEF, nullptr, DBGRIP_MODE_READ, &row, nullptr))
          kgerse(gp(ctx));
        if (it.flags & DBGRIPIT_EOD) break;
        c->rows[n++] = row;
      }
      if (!(it.flags & DBGRIPIT_EOD) && !dbgripsit_stop_iterator_p(ctx, &it)) kgerse(gp(ctx));
    });
    if (err) {
      int32_t mark = kgetop(gp(ctx));
      dbgc_protect(ctx, [&] { dbgripicl_iter_cleanup(ctx, &it); });
      kge::drop_to(gp(ctx), mark);
      dbgrig_free_impt_def_cache(ctx, &c);
      kgerse(gp(ctx));
    }
    // Rows that went away between the count and the scan are not looked at.
    c->count = n;
    *cache = c;
  });
}

int dbgrig_get_impt_def_cache_handle(dbgc *ctx, dbgrig_impt_def_cache **cache) {
  uintptr_t v = 0;
  int found = 0;
  if (!dbgrfe_find_entry1(ctx, kCacheKind, kCacheKey, kCacheKeyLen, &v, 1, nullptr, &found)) kgerse(gp(ctx));
  if (found) {
    if (!dbgrfr_find_release(ctx, kCacheKind, kCacheKey, kCacheKeyLen, 1, nullptr, DBGR_REL_REF)) kgerse(gp(ctx));
    *cache = reinterpret_cast<dbgrig_impt_def_cache *>(v);
    return 1;
  }
  dbgrig_impt_def_cache *c = nullptr;
  if (!dbgrig_create_impt_def_cache(ctx, &c)) kgerse(gp(ctx));
  uintptr_t old = 0;
  if (!dbgrce_create_entry1(ctx, kCacheKind, kCacheKey, kCacheKeyLen, reinterpret_cast<uintptr_t>(c), &old, 1,
                            nullptr)) {
    dbgrig_free_impt_def_cache(ctx, &c);
    kgerse(gp(ctx));
  }
  if (old && old != reinterpret_cast<uintptr_t>(c)) {
    auto *o = reinterpret_cast<dbgrig_impt_def_cache *>(old);
    dbgrig_free_impt_def_cache(ctx, &o);
  }
  *cache = c;
  return 1;
}

void dbgrig_lookup_impt_def_cache(dbgc *ctx, uint32_t impact_id, dbgrigimpt **rec) {
  if (!rec) dbgc_ierr(ctx, "dbgrig_lidc-1: NULL cacheP or recP", 0);
  *rec = nullptr;
  dbgrig_impt_def_cache *c = nullptr;
  dbgrig_get_impt_def_cache_handle(ctx, &c);
  for (uint32_t i = 0; c && i < c->count; ++i)
    if (c->rows[i].impact_id == impact_id) {
      *rec = &c->rows[i];
      break;
    }
  if (!dbgrfr_find_release(ctx, kCacheKind, kCacheKey, kCacheKeyLen, 1, nullptr, DBGR_REL_LOCK)) kgerse(gp(ctx));
}

void dbgrig_get_name_from_impt_def_cache(dbgc *ctx, uint32_t impact_id, char *name) {
  if (!ctx) return;
  name[0] = '\0';
  dbgrig_impt_def_cache *c = nullptr;
  dbgrig_get_impt_def_cache_handle(ctx, &c);
  for (uint32_t i = 0; c && i < c->count; ++i)
    if (c->rows[i].impact_id == impact_id) {
      size_t n = c->rows[i].name_len > DBGRIG_NAME_MAX ? size_t(DBGRIG_NAME_MAX) : c->rows[i].name_len;
      memcpy(name, c->rows[i].name, n);
      name[n] = '\0';
      break;
    }
  if (!dbgrfr_find_release(ctx, kCacheKind, kCacheKey, kCacheKeyLen, 1, nullptr, DBGR_REL_LOCK)) kgerse(gp(ctx));
}

void dbgrigvpv_proj_vinc_impact_cbf(dbgc *ctx, dbgripafreq *req) { dbgrig_impact_name_cbf(ctx, req); }

// ---------------------------------------------------------------------------
// Schema.

int dbgrigcims_create_inc_meter_schema(dbgc *ctx) {
  return framed(ctx, [&] {
    for (uint32_t rid : {DBGRIG_RID_SUMMARY, DBGRIG_RID_INFO, DBGRIG_RID_CONFIG})
      if (!dbgripcr2_create_relation_2(ctx, rid, DBGRIPCR_EXISTS_OK, 0, nullptr, nullptr)) kgerse(gp(ctx));
  });
}

int dbgrigdims_destroy_inc_meter_schema(dbgc *ctx) {
  return framed(ctx, [&] {
    for (uint32_t rid : {DBGRIG_RID_SUMMARY, DBGRIG_RID_INFO, DBGRIG_RID_CONFIG})
      if (!dbgripdr2_destroy_relation_2(ctx, rid, DBGRIPCR_DESTROY_MISSING_OK, nullptr)) kgerse(gp(ctx));
  });
}

int dbgrigi_initialize(dbgc *ctx) {
  if (!ctx) return 0;
  if (!gate(ctx)) return 1;
  return framed(ctx, [&] {
    if (!dbgrigcims_create_inc_meter_schema(ctx)) kgerse(gp(ctx));
    dbgrigcfg cfg;
    cfg_defaults(&cfg);
    cfg.modtm_len = DBGRIPST_SYSTIME;
    dbgrigicr_insert_cfg_record(ctx, &cfg);
  });
}

}  // extern "C"

bool dbgrim_read_first(dbgc *ctx, uint32_t rid, dbgrippred *pred, void *buf) {
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  bool found = false;
  int err = dbgc_protect(ctx, [&] {
    if (!dbgrip_relation_iterator(ctx, &it, rid, nullptr, DBGRIP_MODE_READ, buf, pred)) kgerse(gp(ctx));
    found = !(it.flags & DBGRIPIT_EOD);
    if (found && !dbgripsit_stop_iterator_p(ctx, &it)) kgerse(gp(ctx));
  });
  if (err) {
    int32_t mark = kgetop(gp(ctx));
    dbgc_protect(ctx, [&] { dbgripicl_iter_cleanup(ctx, &it); });
    kge::drop_to(gp(ctx), mark);
    kgerse(gp(ctx));
  }
  return found;
}
