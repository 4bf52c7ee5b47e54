// Schema creation from the catalogue: relations, keys, init actions and the
// initialised mark, the two set-up phases, creation on open, repair
// creation and destroy.
#include "diag/repository/catalog/dbgripcr.h"

#include <cstdio>
#include <cstring>

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/catalog/dbgrip_up.h"
#include "diag/repository/catalog/dbgripv.h"
#include "diag/repository/catalog/dbgripvc.h"
#include "diag/repository/catalog/dbgrupctl.h"
#include "diag/home/dbgr_up.h"
#include "kernel/kgapi.h"

#pragma weak dbgeumPopulateActDef
#pragma weak dbgeumPopulatePrmDef
#pragma weak dbgeumPopulateIncTyp
#pragma weak dbgeumPopulateIncActMap
#pragma weak dbgpmPopulateConfig
#pragma weak dbgrig_impact_initialize
#pragma weak dbgrig_pk_impacts_initialize

namespace {

constexpr uint32_t kRidIncident = 2;
constexpr int32_t kErrExists = DBGRM_ERR_EXISTS;      // 48209
constexpr int32_t kErrMissing = DBGRM_ERR_NOFILE;     // 48210
constexpr int32_t kErrNoFile = 48119;                 // destroy: no such file
constexpr int32_t kErrTestStop = 48001;

bool test_mode(dbgc *ctx) {
  dbgrhvdctx *h = dbgr_hvd(ctx);
  return h && (h->flags & DBGR_F_TOOLCMD);
}

// Registered, or a test relation while the repository is in test mode.
bool selected(dbgc *ctx, const dbgripri *ri) {
  return (ri->flag & DBGRIP_F_REGISTERED) || ((ri->flag & DBGRIP_F_TEST) && test_mode(ctx));
}

bool stored(const dbgripri *ri) { return !(ri->flag & DBGRIP_F_NOTSTORED); }

uint32_t file_flags(const dbgripri *ri, uint32_t opts, uint32_t fflags) {
  uint32_t f = fflags;
  if (stored(ri)) {
    f |= DBGRIPCR_RF_STORED;
    if (!(opts & DBGRIPCR_NO_INIT)) f |= DBGRIPCR_RF_INIT;
  }
  if (ri->flag & DBGRIP_F_RELFLAG8) f |= DBGRIPCR_RF_FLAG8;
  if (ri->flag & DBGRIP_F_VIEW) f |= DBGRIPCR_RF_VIEW;
  return f;
}

// Views with row sources are served by the view layer's fetch callback.
dbgripfcb *fetch_cb(const dbgripri *ri) {
  if (ri->flag & (DBGRIP_F_PARSED | DBGRIP_F_PUBLIC)) return dbgripvfcb_view_fetchcb;
  return ri->fcb;
}

// How the catalogue opens a relation it has just created.
uint32_t open_flags(const dbgripri *ri) {
  uint32_t of = DBGRMMD_OF_NOFILECHK;
  if (stored(ri)) of |= DBGRMMD_OF_STORED;
  if (ri->flag & DBGRIP_F_VIEW) of |= DBGRMMD_OF_VIEW;
  return of;
}

// Newest error of the visible stack (n = 1), or 0.
int32_t err_at(dbgc *ctx, int32_t n) { return kgegec(ctx->gp, n); }

}  // namespace

bool dbgripcr_file_present(dbgc *ctx, const char *name, const char *althome) {
  kgsmp *gp = ctx->gp;
  int32_t top = kgetop(gp);
  bool present = true;
  int err = dbgc_protect(ctx, [&] {
    dbgrmlm_check_name(ctx, name, 2);
    char up[DBGRM_NAME_LEN + 2];
    dbgrmmduc_up_case(name, up);
    fileloc fl;
    memset(&fl, 0, sizeof fl);
    if (!dbgrfsfln_set_fileloc_namesvcalt(ctx, &fl, DBGR_SVC_METADATA, up, althome)) kgerse(gp);
    present = dbgrfcfe_check_file_existence(ctx, &fl, 2) != 0;
  });
  if (err) {
    kge::drop_to(gp, top);
    present = true;
  }
  return present;
}

dbgripcr_hdr dbgripcr_header_state(dbgc *ctx, const char *name, const char *althome) {
  if (!dbgripcr_file_present(ctx, name, althome)) return DBGRIPCR_HDR_ABSENT;
  switch (dbgrmmdhs_header_state(ctx, name, althome)) {
    case DBGRMMD_HDR_UNFINISHED: return DBGRIPCR_HDR_UNFINISHED;
    case DBGRMMD_HDR_SOUND: return DBGRIPCR_HDR_SOUND;
    default: return DBGRIPCR_HDR_DAMAGED;
  }
}

void dbgripcr_check_remake(dbgc *ctx, const char *name, const char *althome) {
  if (dbgripcr_header_state(ctx, name, althome) == DBGRIPCR_HDR_DAMAGED)
    kgesec1(ctx->gp, dbgc_fac(ctx), DBGRIPCR_ERR_CREATE, KGE_STR(name));
}

void dbgripcr_field_rules(dbgc *ctx, const dbgripfi *fi, const char *notnull_tag, const char *stdsurr_tag) {
  if ((fi->flg & DBGRIP_FF_NOTNULL) && ((fi->flg & DBGRIP_FF_STDSURR) || fi->surr))
    kgesin(ctx->gp, dbgc_fac(ctx), notnull_tag, 2, KGE_STR(fi->fname), KGE_NUM(fi->flg));
  if ((fi->flg & DBGRIP_FF_STDSURR) && fi->surr)
    kgesin(ctx->gp, dbgc_fac(ctx), stdsurr_tag, 2, KGE_STR(fi->fname), KGE_NUM(fi->flg));
}

void dbgripcr_field_surrogate(const dbgripfi *fi, const void **value, uint16_t *len) {
  *value = nullptr;
  *len = 0;
  if ((fi->flg & DBGRIP_FF_STDSURR) && fi->dtyp >= 1 && fi->dtyp <= DBGRMMD_SURR_COUNT) {
    *value = surr_tab_dbgrmmd[fi->dtyp - 1].value;
    *len = uint16_t(surr_tab_dbgrmmd[fi->dtyp - 1].len);
  } else if (fi->surr) {
    *value = fi->surr;
    *len = fi->vlen;
  }
}

extern "C" {

// ---------------------------------------------------------------------------
// Creating a relation.

int dbgripcr3_create_relation_3(dbgc *ctx, const dbgripri *ri, uint32_t opts, uint32_t fflags,
                                dbgrmmdrh **slot, const char *althome) {
  kgsmp *gp = ctx->gp;
  dbgrmmdrh *own = nullptr;
  dbgrmmdrh **hs = slot ? slot : &own;
  int err = dbgc_protect(ctx, [&] {
    for (const dbgripfi *fi = ri->fifp; fi && fi->fid != DBGRIP_ID_END; ++fi) {
      dbgripcr_field_rules(ctx, fi, "dbgripcrel_create_relation_1", "dbgripcrel_create_relation_2");
      const void *sv = nullptr;
      uint16_t sl = 0;
      dbgripcr_field_surrogate(fi, &sv, &sl);
      if (!dbgrmmdcf_create_field(ctx, hs, fi->fname, fi->dtyp, fi->size, (fi->flg & DBGRIP_FF_NOTNULL) ? 0 : 1, sv,
                                  sl))
        kgerse(gp);
    }
    if (!dbgrmmdcrf_create_relation_full(ctx, hs, ri->rname, ri->est, ri->ver, file_flags(ri, opts, fflags),
                                         reinterpret_cast<void *>(fetch_cb(ri)), althome))
      kgerse(gp);
    dbgripckbr_create_key_by_rifp(ctx, ri, 0, hs);
    // The created handle holds the relation's cache entry until an open of
    // it closes: without one a home's set-up would leave every keyless
    // relation pinned. A view's close looks its entry up in no particular
    // home, so its handle is only closed.
    if (*hs && (stored(ri) || !(ri->flag & DBGRIP_F_VIEW)) &&
        !dbgrmmdora_open_record_access_full(ctx, ri->rname, hs, DBGRMMD_READ, nullptr, nullptr, fetch_cb(ri),
                                            open_flags(ri), althome))
      kgerse(gp);
  });
  if (*hs) dbgrmmdcra_close_record_access(ctx, hs, 1);
  if (!err) return 1;
  if ((opts & DBGRIPCR_EXISTS_OK) && err_at(ctx, 1) == kErrExists) {
    kgeres_where(gp, "dbgripcr3_create_relation_3");
    return 1;
  }
  return 0;
}

int dbgripcr2_create_relation_2(dbgc *ctx, uint32_t rid, uint32_t opts, uint32_t fflags, dbgrmmdrh **slot,
                                const char *althome) {
  const dbgripri *ri = nullptr;
  int err = dbgc_protect(ctx, [&] {
    if (rid == DBGRIP_RID_END) kgesin(ctx->gp, dbgc_fac(ctx), "dbgripcrel_3: illegal rid", 1, KGE_NUM(rid));
    ri = dbgrip_rinfo_rid(ctx, rid);
  });
  if (err) return 0;
  return dbgripcr3_create_relation_3(ctx, ri, opts, fflags, slot, althome);
}

void dbgripckbr_create_key_by_rifp(dbgc *ctx, const dbgripri *ri, uint32_t kflags, dbgrmmdrh **slot) {
  kgsmp *gp = ctx->gp;
  if (!ri->kifp || ri->kifp->kid == DBGRIP_ID_END) return;
  dbgrmmdrh *own = nullptr;
  dbgrmmdrh **hs = slot ? slot : &own;
  int err = dbgc_protect(ctx, [&] {
    if (!dbgrmmdora_open_record_access_full(ctx, ri->rname, hs, DBGRMMD_WRITE, nullptr, nullptr, fetch_cb(ri),
                                            open_flags(ri), nullptr))
      kgerse(gp);
    for (const dbgripki *ki = ri->kifp; ki->kid != DBGRIP_ID_END; ++ki) {
      int16_t n = 0;
      while (ki->kfn[n]) ++n;
      if (!dbgrmmdck_create_key(ctx, *hs, ki->kname, n, ki->kfn, kflags)) kgerse(gp);
    }
  });
  int cerr = *hs ? !dbgrmmdcra_close_record_access(ctx, hs, 1) : 0;
  if (err || cerr) kgerse(gp);
}

void dbgripcrk_create_key(dbgc *ctx, uint32_t rid, uint32_t kflags, dbgrmmdrh **slot) {
  dbgripckbr_create_key_by_rifp(ctx, dbgrip_rinfo_rid(ctx, rid), kflags, slot);
}

int dbgripc1r_create_one_rltn(dbgc *ctx, const dbgripri *ri, uint32_t opts, uint32_t fflags) {
  kgsmp *gp = ctx->gp;
  if (!dbgripcr3_create_relation_3(ctx, ri, opts, fflags, nullptr, nullptr))
    kgesec1(gp, dbgc_fac(ctx), DBGRIPCR_ERR_CREATE, KGE_STR(ri->rname));
  if (ri->fcb || (ri->flag & (DBGRIP_F_FETCHCB | DBGRIP_F_NOTSTORED | DBGRIP_F_PARSED | DBGRIP_F_PUBLIC))) return 1;
  dbgrhvdctx *h = dbgr_hvd(ctx);
  if (!h) return 1;
  bool was_running = (h->flags & DBGR_F_RELCREATE) != 0;
  h->flags |= DBGR_F_RELCREATE;
  int err = dbgc_protect(ctx, [&] {
    if (dbgr_test_action(ctx, DBGR_TA_RELCREATE)) {
      if (ctx->printf_out) ctx->printf_out(gp, "*** relation[%s]: simulate HMI Init error\n", ri->rname);
      return;
    }
    if (!(opts & DBGRIPCR_NO_INIT)) dbgripxiam_exec_initact_main(ctx, ri->rid);
    dbgripci ci{DBGRIPVC_INIT_DONE, 0, 0};
    dbgripsrhci_set(ctx, ri->rname, &ci);
  });
  // An interrupted init action leaves the relation unmarked: its next open
  // destroys and re-creates it.
  if (!was_running) h->flags &= ~uint32_t(DBGR_F_RELCREATE);
  if (err) kgerse(gp);
  return 1;
}

void dbgripcfr_create_for_repair(dbgc *ctx, const char *name) {
  kgsmp *gp = ctx->gp;
  uint32_t rid = name ? dbgripgri_get_rid(ctx, name) : DBGRIP_RID_END;
  if (rid == DBGRIP_RID_END) kgesec1(gp, dbgc_fac(ctx), DBGRIPCR_ERR_NONAME, KGE_STR(name ? name : ""));
  const dbgripri *ri = dbgrip_rinfo_rid(ctx, rid);
  if (!dbgrmmdpr_purge_relation(ctx, ri->rname)) kgerse(gp);
  dbgripc1r_create_one_rltn(ctx, ri, DBGRIPCR_EXISTS_OK | DBGRIPCR_NO_INIT, DBGRIPCR_RF_NOINIT);
  // A create that found the file leaves a share cached that describes a
  // relation without one: every later reader would see no rows. The next
  // open reads the file's own metadata instead.
  if (!dbgrmmdpr_purge_relation(ctx, ri->rname)) kgerse(gp);
}

// ---------------------------------------------------------------------------
// Init actions.

void dbgripxiam_exec_initact_main(dbgc *ctx, uint32_t rid) {
  kgsmp *gp = ctx->gp;
  dbgrhvdctx *h = dbgr_hvd(ctx);
  if (!h) kgesin(gp, dbgc_fac(ctx), "dbgripxiam_1: HVDCTX not initialized", 0);
  h->initdepth += 1;
  int err = dbgc_protect(ctx, [&] {
    if (h->initdepth > DBGRIPCR_INIT_DEPTH_MAX) {
      h->testflags &= uint16_t(~DBGR_TA_INITACT);
      const dbgripri *ri = rid < DBGRIP_RID_COUNT ? &dbgriprit[rid] : nullptr;
      if (ri)
        kgesin(gp, dbgc_fac(ctx), "dbgripmg_2: infinite init action", 2, KGE_NUM(h->initdepth), KGE_STR(ri->rname));
      kgesin(gp, dbgc_fac(ctx), "dbgripmg_2: infinite init action", 2, KGE_NUM(h->initdepth), KGE_NUM(rid));
    }
    if (h->testflags & DBGR_TA_INITACT) dbgripxiam_exec_initact_main(ctx, rid);
    dbgripxia_exec_init_action(ctx, rid);
  });
  h->initdepth -= 1;
  if (err) kgerse(gp);
}

void dbgripxia_exec_init_action(dbgc *ctx, uint32_t rid) {
  kgsmp *gp = ctx->gp;
  int (*seed)(dbgc *) = nullptr;
  switch (rid) {
    case 0:
      if (!dbgrupctl_init(ctx)) kgerse(gp);
      break;
    case 32: seed = dbgeumPopulateActDef; break;
    case 33: seed = dbgeumPopulatePrmDef; break;
    case 36: seed = dbgeumPopulateIncTyp; break;
    case 37: seed = dbgeumPopulateIncActMap; break;
    case 46: seed = dbgpmPopulateConfig; break;
    case 50: seed = dbgrig_impact_initialize; break;
    case 51: seed = dbgrig_pk_impacts_initialize; break;
    default: return;
  }
  // An unbound seeder leaves the relation empty; the layer that owns it
  // seeds it when linked in (its relation is marked either way).
  if (seed) seed(ctx);
  const dbgripri *ri = dbgrip_rinfo_rid(ctx, rid);
  if (!(ri->flag & DBGRIP_F_INIT))
    kgesin(gp, dbgc_fac(ctx), "dbgripitcx: missing INIT_ACTION", 2, KGE_STR(ri->rname), KGE_NUM(ri->flag));
}

// ---------------------------------------------------------------------------
// Auto-creation.

int dbgripacrr2_autocrea_regrltn_2(dbgc *ctx, uint32_t opts, uint32_t phase) {
  kgsmp *gp = ctx->gp;
  bool failed = false;
  // A failure is alerted and the walk goes on; one relation that merely
  // exists stops nothing.
  auto one = [&](const dbgripri *ri) {
    int err = dbgc_protect(ctx, [&] { dbgripc1r_create_one_rltn(ctx, ri, opts, 0); });
    if (!err) return true;
    if (test_mode(ctx) && err_at(ctx, 1) == kErrTestStop) return false;
    bool exists = err_at(ctx, 1) == DBGRIPCR_ERR_CREATE && err_at(ctx, 2) == kErrExists;
    if (!exists && !(stored(ri) && dbgripcr_file_present(ctx, ri->rname, nullptr)))
      dbgriprae_record_alert_errmsg(ctx, "AutoCreate Relation");
    kgeres_where(gp, "dbgripacrr2_autocrea_regrltn_2");
    return true;
  };
  if (phase & DBGRIPCR_PHASE1) {
    for (const dbgripri *ri = dbgriprit; ri->rid != DBGRIP_RID_END && !failed; ++ri) {
      if (!(ri->flag & DBGRIP_F_PHASE1) || !selected(ctx, ri)) continue;
      if (dbgripcr_file_present(ctx, ri->rname, nullptr)) continue;
      failed = !one(ri);
    }
  }
  if (phase & DBGRIPCR_PHASE2) {
    for (const dbgripri *ri = dbgriprit; ri->rid != DBGRIP_RID_END && !failed; ++ri) {
      if ((ri->flag & (DBGRIP_F_PHASE1 | DBGRIP_F_VIEW)) || !selected(ctx, ri)) continue;
      if (stored(ri) && dbgripcr_file_present(ctx, ri->rname, nullptr)) continue;
      failed = !one(ri);
    }
  }
  return failed ? 0 : 1;
}

int dbgripacrr_autocrea_regrltn(dbgc *ctx, uint32_t opts) {
  return dbgripacrr2_autocrea_regrltn_2(ctx, opts, DBGRIPCR_BOTH);
}

void dbgripp1is_phase1_init_schema(dbgc *ctx) {
  if (!dbgripacrr2_autocrea_regrltn_2(ctx, DBGRIPCR_EXISTS_OK, DBGRIPCR_PHASE1)) kgerse(ctx->gp);
}

void dbgripp2is_phase2_init_schema(dbgc *ctx) {
  if (dbgripcr_file_present(ctx, dbgriprit[kRidIncident].rname, nullptr)) return;
  if (!dbgripacrr2_autocrea_regrltn_2(ctx, 0, DBGRIPCR_PHASE2)) kgerse(ctx->gp);
}

// ---------------------------------------------------------------------------
// Creation on open.

uint32_t dbgripgacrc_get_autocrea_rc(dbgc *ctx, dbgripitcx *itcx) {
  dbgrhvdctx *h = dbgr_hvd(ctx);
  const dbgripri *e = itcx->rip;
  int32_t sel = h ? h->cursel : 0;
  if (h && (h->testflags & DBGR_TA_AUTOCREATE)) sel = 0;
  if (e->flag & DBGRIP_F_NOTSTORED) return DBGRIPCR_NOINIT;
  if (sel == 0) return DBGRIPCR_WITHINIT;
  if (itcx->mode == DBGRIP_MODE_READ) return DBGRIPCR_NOINIT;
  if (e->flag & DBGRIP_F_PHASE1) return DBGRIPCR_REFUSE;
  if (test_mode(ctx)) return DBGRIPCR_WITHINIT;
  dbgripchvdv_check_hvd_version(ctx, e->rname);
  return DBGRIPCR_WITHINIT;
}

int dbgriporc_openrel_wcreate(dbgc *ctx, dbgripitcx *itcx) {
  kgsmp *gp = ctx->gp;
  const dbgripri *e = itcx->rip;
  const char *althome = itcx->pred ? itcx->pred->althome : nullptr;
  uint32_t of = 0;
  if (stored(e)) of |= DBGRMMD_OF_STORED;
  if (e->flag & DBGRIP_F_VIEW) of |= DBGRMMD_OF_VIEW;
  for (int attempt = 0;; ++attempt) {
    if (dbgrmmdora_open_record_access_full(ctx, e->rname, &itcx->rh, int32_t(itcx->mode), &itcx->fname[0][0],
                                           itcx->fidx, e->fcb, of, althome))
      return 1;
    bool catalogued = e->rid != DBGRIP_RID_END || (e->flag & DBGRIP_F_VIEW);
    bool missing = err_at(ctx, 1) == kErrMissing;
    bool unreadable = err_at(ctx, 2) == DBGRMMD_ERR_NOFILE_W;
    if (attempt > 0 || !catalogued || !(missing || unreadable)) kgerse(gp);
    // A file whose header cannot be read keeps its rows: it is left for
    // repair, never destroyed and made empty here.
    if (stored(e)) dbgripcr_check_remake(ctx, e->rname, althome);
    uint32_t rc = dbgripgacrc_get_autocrea_rc(ctx, itcx);
    if (rc == DBGRIPCR_REFUSE) kgesec1(gp, dbgc_fac(ctx), DBGRIPCR_ERR_CREATE, KGE_STR(e->rname));
    uint32_t opts = DBGRIPCR_EXISTS_OK, fflags = 0;
    if (rc == DBGRIPCR_NOINIT) opts |= DBGRIPCR_NO_INIT, fflags |= DBGRIPCR_RF_NOINIT;
    kgeres_where(gp, "dbgriporc_openrel_wcreate");
    dbgripc1r_create_one_rltn(ctx, e, opts, fflags);
  }
}

// ---------------------------------------------------------------------------
// Destroying.

int dbgripdr2_destroy_relation_2(dbgc *ctx, uint32_t rid, uint32_t opts, const char *althome) {
  kgsmp *gp = ctx->gp;
  int err = dbgc_protect(ctx, [&] {
    const dbgripri *ri = dbgrip_rinfo_rid(ctx, rid);
    if (!ri) kgesin(gp, dbgc_fac(ctx), "dbgripdr2_1: illegal rid", 1, KGE_NUM(rid));
    if (!dbgrmmddr_destroy_relation_full(ctx, ri->rname, DBGRMMD_DF_SET, althome)) kgerse(gp);
  });
  if (!err) return 1;
  if ((opts & DBGRIPCR_DESTROY_MISSING_OK) && err_at(ctx, 1) == kErrNoFile) {
    kgeres_where(gp, "dbgripdr2_destroy_relation_2");
    return 1;
  }
  return 0;
}

int dbgripdrr_destroy_reg_rltn(dbgc *ctx) {
  for (const dbgripri *ri = dbgriprit; ri->rid != DBGRIP_RID_END; ++ri) {
    if (!selected(ctx, ri)) continue;
    if (!dbgripdr2_destroy_relation_2(ctx, ri->rid, DBGRIPCR_DESTROY_MISSING_OK, nullptr)) return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// The alert of a swallowed error.

void dbgriprae_record_alert_errmsg(dbgc *ctx, const char *what) {
  kgsmp *gp = ctx->gp;
  // Formatted with room to spare, so that a text too long for the alert is
  // told from one that fits.
  char text[4 * DBGRIPCR_ALERT_BUF];
  size_t len = kgebem(gp, 1, text, sizeof text);
  if (len >= DBGRIPCR_ALERT_BUF)
    kgesin(gp, dbgc_fac(ctx), "dbgriprae_1: exceeded max length", 2, KGE_NUM(len), KGE_NUM(DBGRIPCR_ALERT_BUF));
  if (dbgc_hook.alert_write)
    (void)dbgc_hook.alert_write(ctx, nullptr, DBGRIPCR_ALERT_TYPE, DBGRIPCR_ALERT_COMP, 0, DBGRIPCR_ALERT_LEVEL,
                                "[%s]: following error encountered and ignored:\n%s", "dbgriprae_record_alert_errmsg",
                                __LINE__, 2, 8, what, 8, text);
}

}  // extern "C"
