// Incident store: handle and rows, creation at once into the relations,
// problems by problem key, correlation keys, incident information and
// alert message, CREATE INCIDENT. Directories and files, staging, states
// and purge, and dump files have files of their own (dbgrimdf, dbgrimst,
// dbgrimcp, dbgrimdu).
#include "diag/incident/dbgrim.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrig.h"
#include "diag/incident/dbgrimi.h"
#include "diag/incident/dbgrim_up.h"
#include "diag/incident/dbgrimx.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/language/dbgvapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/upkeep/dbgru_up.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "platform/runtime/slbase.h"
#include "platform/runtime/slrt.h"

#pragma weak dbgeSimErrSig

// The row images are the catalogue's records: offsets and slots as the
// relation catalogue states them.
static_assert(offsetof(dbgricr, iid) == 0 && offsetof(dbgricr, pid) == 8);
static_assert(offsetof(dbgricr, creatm) == 16 && offsetof(dbgricr, creatm_len) == 36);
static_assert(offsetof(dbgricr, clostm) == 40 && offsetof(dbgricr, clostm_len) == 60);
static_assert(offsetof(dbgricr, status) == 64 && offsetof(dbgricr, flags) == 68);
static_assert(offsetof(dbgricr, fldctl) == 72 && offsetof(dbgricr, errfac) == 76);
static_assert(offsetof(dbgricr, errfac_len) == 88 && offsetof(dbgricr, errnum) == 92);
static_assert(offsetof(dbgricr, errargv) == 96 && sizeof(dbgriargt) == 68);
static_assert(offsetof(dbgricr, errargv) + 8 * 68 + 2 == 642);   // error_arg9
static_assert(offsetof(dbgricr, sigcmp) == 980 && offsetof(dbgricr, sigcmp_len) == 1046);
static_assert(offsetof(dbgricr, sigsubcmp) == 1048 && offsetof(dbgricr, sigsubcmp_len) == 1114);
static_assert(offsetof(dbgricr, suspcmp) == 1116 && offsetof(dbgricr, suspcmp_len) == 1182);
static_assert(offsetof(dbgricr, suspsubcmp) == 1184 && offsetof(dbgricr, suspsubcmp_len) == 1250);
static_assert(offsetof(dbgricr, ecid) == 1252 && offsetof(dbgricr, ecid_len) == 1318);
static_assert(offsetof(dbgricr, impact) + 4 == 1324);
static_assert(offsetof(dbgripr, pid) == 0 && offsetof(dbgripr, firstinc) == 8);
static_assert(offsetof(dbgripr, firstinc_time) == 16 && offsetof(dbgripr, firstinc_time_len) == 36);
static_assert(offsetof(dbgripr, lastinc) == 40 && offsetof(dbgripr, lastinc_time) == 48);
static_assert(offsetof(dbgripr, lastinc_time_len) == 68 && offsetof(dbgripr, impact) == 72);
static_assert(offsetof(dbgripr, pkey) == 88 && offsetof(dbgripr, pkey_len) == 640);
static_assert(offsetof(dbgripr, sr) == 642 && offsetof(dbgripr, sr_len) == 708);
static_assert(offsetof(dbgripr, bug) == 710 && offsetof(dbgripr, bug_len) == 776);
static_assert(offsetof(dbgrikr, iid) == 0 && offsetof(dbgrikr, flags) == 8);
static_assert(offsetof(dbgrikr, kname) == 12 && offsetof(dbgrikr, kname_len) == 78);
static_assert(offsetof(dbgrikr, value) == 80 && offsetof(dbgrikr, value_len) == 608);
static_assert(offsetof(dbgrifr, iid) == 0 && offsetof(dbgrifr, ownid) == 8);
static_assert(offsetof(dbgrifr, flags) == 12 && offsetof(dbgrifr, bfile) == 16);
// The in-memory file handle is wider than the row's 808-byte bfile slot,
// so dbgrifr is not the row image: its rows go in from value arrays.
static_assert(sizeof(ldidate) == 20);
// The view vshowincb reads a show context of 24112 bytes that begins with
// an incident handle: incident_id at 688, create_time at 704 (slot 724),
// problem_key at 3440 (slot 3992), as the catalogue declares.
static_assert(offsetof(dbgriichd, hdr) == 0 && sizeof(dbgriichd) <= 24112);
static_assert(offsetof(dbgristih, icr) == 688);
static_assert(offsetof(dbgriichd, prob) + offsetof(dbgripr, pkey) == 3440);
// Section 0 of a staging document describes the header at these places.
static_assert(offsetof(dbgristih, iid) == DBGRIPST_STIH_IID && offsetof(dbgristih, pid) == DBGRIPST_STIH_PID);
static_assert(offsetof(dbgristih, pkey) == DBGRIPST_STIH_PKEY && sizeof(dbgristih::pkey) == DBGRIPST_STIH_PKEY_SIZE);
static_assert(offsetof(dbgristih, pkey_len) == DBGRIPST_STIH_PKEY_LEN);
static_assert(offsetof(dbgristih, creatm) == DBGRIPST_STIH_CREATM && sizeof(dbgristih) == DBGRIPST_STIH_SIZE);

using namespace dbgrimi;

namespace {

void set_text(char *dst, uint16_t *len, const char *src, size_t n) {
  if (n && src) memcpy(dst, src, n);
  dst[n] = '\0';
  *len = uint16_t(n);
}

void check_magic(dbgc *ctx, dbgriichd *ichd) {
  if (ichd->hdr.magic != DBGRIICHD_MAGIC)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgriichd_mgcchk_1: invalid MGC", 1, KGE_HEX(ichd));
}

// The home's trace directory in a cleared file handle.
void trace_dir_fallback(dbgc *ctx, dbgristih *hdr) {
  dbgrfifh_init_filehdl(ctx, &hdr->ifr.bfile);
  if (!dbgrfspsda_set_pathinfo_svctypediralt(ctx, &hdr->ifr.bfile.location.path, DBGR_SVC_TRACE, 0,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
    kgerse(gp(ctx));
}

// The repository must be set up on disk; a deferred set-up is run now.
void check_ondisk(dbgc *ctx) {
  auto *hvd = static_cast<dbgrhvdctx *>(ctx->hvdctx);
  if (!(ctx->hvd_flags & DBGC_HVD_ENABLED) || !hvd || !dbgr_cur_home(ctx))
    kgesec0(gp(ctx), dbgc_fac(ctx), DBGRIM_ERR_NOTINIT);
  if (dbgrcaod_check_hvd_ondisk(ctx) != 0) kgesec0(gp(ctx), dbgc_fac(ctx), DBGRIM_ERR_NOTINIT);
}

uint32_t owner_lib(dbgc *ctx) {
  for (uint32_t lib = 0; lib < DBGC_LIB_COUNT; ++lib) {
    int own = 0;
    if (dbgc_owner(lib, ctx, &own) == 0 && own) return lib;
  }
  return 0;
}

}  // namespace

namespace dbgrimi {

// Writes the staged header's section through its open document.
void write_section(dbgc *ctx, dbgristih *hdr, uint32_t sid, void *rec) {
  hdr->scx.oid_lo = uint32_t(hdr->iid);
  hdr->scx.oid_hi = uint32_t(hdr->iid >> 32);
  hdr->scx.sid = sid;
  hdr->scx.currec = rec;
  if (!dbgripsws_staging_write_section(ctx, &hdr->scx)) kgerse(gp(ctx));
}

}  // namespace dbgrimi

extern "C" {

// ---------------------------------------------------------------------------
// Handle and rows.

void dbgrimiicr_init_icr(dbgc *, dbgristih *hdr) {
  memset(&hdr->icr, 0, sizeof hdr->icr);
  hdr->icr.creatm_len = DBGRIPST_SYSTIME;
  hdr->icr.clostm_len = DBGRIPST_SYSTIME;
  hdr->icr.fldctl = 0;
}

void dbgrifr_init(dbgrifr *fr) {
  fr->ownid = 1;
  fr->flags = 0;
  fr->bfile_len = DBGRIPST_BFILE_LEN;
  dbgrfifh_init_filehdl(nullptr, &fr->bfile);
}

int dbgristih_init(dbgc *ctx, dbgristih *hdr) {
  return framed(ctx, [&] {
    hdr->iid = 0;
    hdr->flags = 0;
    if (sLdiGetDate(&hdr->creatm, LDI_TSTZ, 0, 0) != 0) memset(&hdr->creatm, 0, sizeof hdr->creatm);
    hdr->pkey_len = 0;
    dbgrimiicr_init_icr(ctx, hdr);
    dbgrifr_init(&hdr->ifr);
    hdr->magic = 0;
  });
}

int dbgrim_init_ichd(dbgc *ctx, dbgriichd *ichd) {
  return framed(ctx, [&] {
    if (!dbgristih_init(ctx, &ichd->hdr)) kgerse(gp(ctx));
    ichd->hdr.magic = DBGRIICHD_MAGIC;
    dbgripclr_clear_itcx(&ichd->itcx);
    ichd->ika.iid = 0;
    ichd->ika.count = 0;
    ichd->nfiles = 0;
  });
}

uint32_t dbgrimshortiid(uint64_t iid) {
  return uint32_t(iid < DBGRIM_SHORTIID_MOD ? iid : iid % DBGRIM_SHORTIID_MOD);
}

// ---------------------------------------------------------------------------
// Problems.

int dbgrimt1io_t1_is_older(dbgc *ctx, const ldidate *t1, const ldidate *t2) {
  int32_t order = 0;
  int32_t rc = LdiDateCompare(t1, t2, &order);
  if (rc != 0) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimt1io_1: Compare failed", 1, KGE_NUM(uint32_t(rc)));
  return order < 0 ? 1 : 0;
}

int dbgrimspi_set_probimp(dbgc *ctx, dbgripr *pr, const char *pkey) {
  uint32_t imp[5] = {0, 0, 0, 0, 0};
  if (!pkey || !dbgrig_pk_get_impacts(ctx, pkey, nullptr, 0, imp))
    memset(imp, 0, sizeof imp);
  for (int i = 0; i < 4; ++i) pr->impact[i] = imp[i];
  return 1;
}

int dbgrimiipr_init_ipr(dbgc *ctx, dbgripr *pr, uint64_t pid, const char *pkey, uint16_t pkey_len,
                        uint64_t first, uint64_t last) {
  pr->pid = pid;
  if (pkey_len > DBGRIM_PKEY_MAX) pkey_len = DBGRIM_PKEY_MAX;
  pr->pkey_len = pkey_len;
  if (pkey_len) memcpy(pr->pkey, pkey, pkey_len);
  pr->firstinc = first;
  pr->lastinc = last;
  pr->firstinc_time_len = DBGRIPST_SYSTIME;
  pr->lastinc_time_len = DBGRIPST_SYSTIME;
  pr->sr_len = 0;
  pr->bug_len = 0;
  dbgrimspi_set_probimp(ctx, pr, pkey_len ? pkey : nullptr);
  return 1;
}

uint32_t dbgrimpacb_prob_assign_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  auto *ichd = static_cast<dbgriichd *>(cbctx);
  dbgristih *h = &ichd->hdr;
  auto *pr = static_cast<dbgripr *>(itcx->buf);
  if ((itcx->flags & DBGRIPIT_EOD) && action != DBGRIP_ACT_INSERT) return DBGRIP_CB_STOP;
  switch (action) {
    case DBGRIP_ACT_UPDATE:
      if (h->flags & DBGRIM_F_DEBUG) {
        dbgripdo_dbgout(ctx, "  DBGRIPDMLACT_UPDATE - update this Problem record: \n");
        dbgrip_dump_one_record(ctx, itcx);
      }
      if (dbgrimt1io_t1_is_older(ctx, &h->creatm, &pr->firstinc_time)) {
        pr->firstinc = h->iid;
        pr->firstinc_time = h->creatm;
        pr->firstinc_time_len = DBGRIPST_JTIM_LEN;
      }
      if (dbgrimt1io_t1_is_older(ctx, &pr->lastinc_time, &h->creatm)) {
        pr->lastinc = h->iid;
        pr->lastinc_time = h->creatm;
        pr->lastinc_time_len = DBGRIPST_JTIM_LEN;
      }
      h->pid = pr->pid;
      return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
    case DBGRIP_ACT_INSERT: {
      if (h->flags & DBGRIM_F_DEBUG)
        dbgripdo_dbgout(ctx, "  DBGRIPDMLACT_INSERT - no matching Problem record found.\n");
      uint64_t pid = 0;
      // Through the open relation: its lock is already held.
      if (!dbgripasq_alloc_newseq(ctx, DBGRIM_RID_PROBLEM, itcx->rh, &pid, 1)) kgerse(gp(ctx));
      h->pid = pid;
      memset(pr, 0, sizeof *pr);
      dbgrimiipr_init_ipr(ctx, pr, pid, h->pkey, h->pkey_len, h->iid, h->iid);
      pr->firstinc_time = pr->lastinc_time = h->creatm;
      pr->firstinc_time_len = pr->lastinc_time_len = DBGRIPST_JTIM_LEN;
      return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
    }
    default:
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimpacb_prob_assign_cbf_1: unsupported DML action.", 1,
             KGE_NUM(action));
  }
}

int dbgrim_assign_inc_to_prob(dbgc *ctx, dbgriichd *ichd) {
  check_magic(ctx, ichd);
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIM_PRED_PROBKEY, nullptr);
  dbgrippred_add_bind(ctx, &pred, ichd->hdr.pkey, ichd->hdr.pkey_len, DBGRM_T_TEXT, 1);
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_UPSERT, DBGRIM_RID_PROBLEM, &ichd->prob, &pred,
                     &dbgrimpacb_prob_assign_cbf, ichd))
    kgerse(gp(ctx));
  return 1;
}

// ---------------------------------------------------------------------------
// Metadata arrays and keys.

int dbgrimimdaa_alloc(dbgc *ctx, dbgrimimda *a, uint32_t capacity) {
  return framed(ctx, [&] {
    void *p = nullptr;
    if (!dbgripalm_alloc_mem(ctx, &p, sizeof(dbgrimimde) * (capacity ? capacity : 1), 1, "dbgrim IMDA"))
      kgerse(gp(ctx));
    a->entries = static_cast<dbgrimimde *>(p);
    a->capacity = capacity;
    a->count = 0;
    a->iid = 0;
  });
}

int dbgrimimdaf_free(dbgc *ctx, dbgrimimda *a) {
  return framed(ctx, [&] {
    void *p = a->entries;
    if (p && !dbgripfrm_free_mem(ctx, &p, "dbgrim IMDA")) kgerse(gp(ctx));
    a->entries = nullptr;
  });
}

int dbgrimimdai_init(dbgc *ctx, dbgrimimda *a, dbgrimimde *entries, uint32_t capacity) {
  return framed(ctx, [&] {
    a->entries = entries;
    a->capacity = capacity;
    a->count = 0;
    a->iid = 0;
  });
}

int dbgrimdapk_pack_imda(dbgc *ctx, dbgrimimda *a, uint64_t iid, const char *name, uint16_t name_len,
                         const char *value, uint16_t value_len, uint32_t flags) {
  return framed(ctx, [&] {
    if (!a) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimimdapi_1: invalid IMDAP", 0);
    if (a->count >= a->capacity)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimimdapi_2: max count exceeded", 2, KGE_NUM(a->count),
             KGE_NUM(a->capacity));
    if (a->iid == 0)
      a->iid = iid;
    else if (a->iid != iid)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimimdapi_3: IID mismatch", 2, KGE_NUM(iid), KGE_NUM(a->iid));
    a->entries[a->count] = dbgrimimde{name, value, name_len, value_len, flags};
    a->count++;
  });
}

int dbgrimpimd_pack_incmd(dbgc *ctx, dbgrika *ka, uint64_t iid, const char *name, uint16_t name_len,
                          const char *value, uint16_t value_len, uint32_t flags) {
  return framed(ctx, [&] {
    if (!ka) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimpimd_pack_incmd_1: invalid Incidend MD array", 0);
    if (ka->count >= DBGRIKA_MAX)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimpimd_pack_incmd_2: max count exceeded", 1, KGE_NUM(ka->count));
    if (ka->count > 0 && ka->iid != iid)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimpimd_3: IID mismatch", 2, KGE_NUM(iid), KGE_NUM(ka->iid));
    // Longer texts would overrun the row's fields: refused, never cut.
    if (name_len > DBGRIM_TEXT_MAX)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimpimd_4: key name too long", 2, KGE_NUM(name_len),
             KGE_NUM(DBGRIM_TEXT_MAX));
    if (value_len > DBGRIM_KVALUE_MAX)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimpimd_5: key value too long", 2, KGE_NUM(value_len),
             KGE_NUM(DBGRIM_KVALUE_MAX));
    if (ka->count == 0) ka->iid = iid;
    dbgrikr &r = ka->keys[ka->count];
    memset(&r, 0, sizeof r);
    r.iid = iid;
    r.flags = flags;
    set_text(r.kname, &r.kname_len, name, name_len);
    set_text(r.value, &r.value_len, value, value_len);
    ka->count++;
  });
}

namespace {
struct KeyCursor {
  dbgrika *ka;
  uint16_t next;
};
}  // namespace

uint32_t dbgrimaikcb_add_incck_cb(dbgc *, dbgripitcx *itcx, void *cbctx, uint32_t) {
  auto *cur = static_cast<KeyCursor *>(cbctx);
  if (cur->next >= cur->ka->count) return DBGRIP_CB_STOP;
  auto *row = static_cast<dbgrikr *>(itcx->buf);
  memcpy(row, &cur->ka->keys[cur->next], sizeof *row);
  if (row->iid == 0) row->iid = cur->ka->iid;
  cur->next++;
  return DBGRIP_CB_PERFORM;
}

int dbgriminmd_ins_incmd(dbgc *ctx, dbgriichd *ichd, dbgrika *ka, uint16_t flags) {
  return framed(ctx, [&] {
    if (!(flags & DBGRIM_KF_STAGED)) {
      if (!ka->count) return;
      dbgrikr row;
      memset(&row, 0, sizeof row);
      KeyCursor cur{ka, 0};
      if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_INSERT, DBGRIM_RID_INCCKEY, &row, nullptr, &dbgrimaikcb_add_incck_cb,
                         &cur))
        kgerse(gp(ctx));
      return;
    }
    if (!old_form(&ichd->hdr)) {
      write_section(ctx, &ichd->hdr, DBGRIPST_SID_KA, ka);
      return;
    }
    if (!ka->count) return;
    old_style_record(ctx, &ichd->hdr, DBGRF_OF_APPEND, [&](filedesc *fd) {
      put_item(ctx, fd, OS_KEYS);
      put_item(ctx, fd, uint32_t(ka->count));
      // The 612-byte row images, one item.
      uint8_t rows[DBGRIKA_MAX * 612];
      for (uint16_t i = 0; i < ka->count; ++i) {
        dbgrikr r = ka->keys[i];
        if (r.iid == 0) r.iid = ka->iid;
        memcpy(rows + size_t(i) * 612, &r, 612);
      }
      dbgriws_write_staging(ctx, fd, rows, uint32_t(ka->count) * 612);
    });
  });
}

int dbgrimdain_insert_imda(dbgc *ctx, dbgriichd *ichd, dbgrimimda *a, uint16_t flags) {
  return framed(ctx, [&] {
    if (!a || a->count == 0) return;
    // Packed and written ten at a time: a key array of the staging form.
    dbgc_heap_scoped<dbgrika> ka_mem(ctx, "dbgrim key array");
    dbgrika *ka = ka_mem.p;
    ka->count = 0;
    ka->iid = 0;
    for (uint32_t i = 0; i < a->count; ++i) {
      if (ka->count == DBGRIKA_MAX) {
        if (!dbgriminmd_ins_incmd(ctx, ichd, ka, flags)) kgerse(gp(ctx));
        ka->count = 0;
      }
      const dbgrimimde &e = a->entries[i];
      if (!dbgrimpimd_pack_incmd(ctx, ka, a->iid, e.name, e.name_len, e.value, e.value_len, e.flags))
        kgerse(gp(ctx));
    }
    if (!dbgriminmd_ins_incmd(ctx, ichd, ka, flags)) kgerse(gp(ctx));
  });
}

int dbgrimichd_pack_incmd(dbgc *ctx) {
  framed(ctx, [&] { kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimichd_pack_incmd: not supported", 0); });
  return 0;
}

int dbgrimaimh_addimd_ichd(dbgc *ctx) {
  framed(ctx, [&] { kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimaimh_1: addimd staging not supported", 0); });
  return 0;
}

// ---------------------------------------------------------------------------
// Creation.

void dbgrimaic_add_one_inc(dbgc *ctx, dbgriichd *ichd, uint32_t status) {
  dbgristih *h = &ichd->hdr;
  dbgrim_assign_inc_to_prob(ctx, ichd);
  if (ichd->ika.count) {
    ichd->ika.iid = h->iid;
    if (!dbgriminmd_ins_incmd(ctx, ichd, &ichd->ika, 0)) kgerse(gp(ctx));
  }
  h->icr.iid = h->iid;
  h->icr.pid = h->pid;
  h->icr.creatm = h->creatm;
  h->icr.creatm_len = DBGRIPST_JTIM_LEN;
  h->icr.clostm_len = 0;
  h->icr.status = status;
}

uint32_t dbgrimaic_add_inc_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t) {
  auto *ichd = static_cast<dbgriichd *>(cbctx);
  dbgrimaic_add_one_inc(ctx, ichd, DBGRIM_ST_READY);
  // The relation layer inserts from its own record: the completed image.
  if (itcx->buf != &ichd->hdr.icr) memcpy(itcx->buf, &ichd->hdr.icr, offsetof(dbgricr, impact) + 4);
  return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
}

int dbgricii_create_inc_immed(dbgc *ctx, dbgriichd *ichd) {
  check_magic(ctx, ichd);
  // Problem, keys and incident go in one transaction: a process killed on
  // the way leaves either all of them or none.
  uint16_t &xmode = *dbgrip_xact_mode(ctx);
  uint16_t saved = xmode;
  if (xmode == DBGRIP_XM_NONE) xmode = DBGRIP_XM_AUTO;
  int ok = dbgrip_dmldrv(ctx, DBGRIP_ACT_INSERT, DBGRIM_RID_INCIDENT, &ichd->hdr.icr, nullptr,
                         &dbgrimaic_add_inc_cbf, ichd);
  xmode = saved;
  if (!ok) kgerse(gp(ctx));
  // The incident is committed: a meter row that fails now leaves its error
  // on the stack as a warning and the incident created (a later populate
  // adds the row); failing here would report a kept incident as lost.
  if (!dbgrigpih_process_incident_handle(ctx, ichd))
    dbgc_trcprintf(ctx, "Warning: incident %llu created without its incident meter row (error %d)\n",
                   (unsigned long long)ichd->hdr.iid, int(kgegec(gp(ctx), 1)));
  return 1;
}

void dbgrimpind_prep_incdump_dir(dbgc *ctx, dbgristih *hdr) {
  int32_t before = kgetop(gp(ctx));
  if (dbgrim_create_incdir(ctx, &hdr->ifr.bfile.location.path, hdr->iid)) return;
  if (kgegec(gp(ctx), 1) != DBGRF_ERR_MKDIR) kgerse(gp(ctx));
  kge::drop_to(gp(ctx), before);
  trace_dir_fallback(ctx, hdr);
}

int dbgrim_create_incident(dbgc *ctx, dbgristih *hdr, uint16_t flags) {
  return framed(ctx, [&] {
    check_ondisk(ctx);
    if (dbgeSimErrSig) dbgeSimErrSig(ctx, 5);
    auto *hvd = static_cast<dbgrhvdctx *>(ctx->hvdctx);
    if (hvd->testflags & DBGR_TA_INCCREATE) {
      int safe = dbgrssab_is_safe_to_switch_hvdbase(ctx, owner_lib(ctx), 0);
      dbgripdo_dbgout(ctx, safe ? "[%s]: Safe to switch HvdBase\n" : "[%s]: Unsafe to switch HvdBase\n",
                      "dbgrim_create_incident");
    }
    bool staged = (hdr->flags & DBGRIM_F_STAGED) || (flags & DBGRIM_CF_STAGED);
    if (hdr->iid == 0) {
      if (staged) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrim_create_incident", 1, KGE_NUM(hdr->iid));
      uint64_t id = 0;
      if (!dbgripasq_alloc_newseq(ctx, DBGRIM_RID_INCIDENT, nullptr, &id, 1)) kgerse(gp(ctx));
      hdr->iid = id;
    }
    dbgrimpind_prep_incdump_dir(ctx, hdr);
    if (staged) {
      if (!dbgricis_create_inc_staging(ctx, hdr)) kgerse(gp(ctx));
    } else {
      // Immediate creation needs the whole handle, which begins with the header.
      dbgricii_create_inc_immed(ctx, reinterpret_cast<dbgriichd *>(hdr));
    }
    hdr->alert.time = hdr->creatm;
    hdr->alert.time_set = 1;
    dbgrlWriteAlertDetail(ctx, &hdr->alert);
  });
}

// ---------------------------------------------------------------------------
// Incident information and alert message.

int dbgrim_pack_incinfo(dbgc *ctx, dbgristih *hdr, const char *facility, uint32_t errnum,
                        uint32_t flood, uint32_t impact, const char *sigcomp, const char *sigsub,
                        const char *suspcomp, const char *suspsub, const char *ecid,
                        const char *pkey, uint16_t pkey_len, uint32_t flags) {
  return framed(ctx, [&] {
    dbgricr &r = hdr->icr;
    for (dbgriargt &a : r.errargv) a.len = 0;
    r.errnum = errnum;
    r.fldctl = flood;
    r.impact = impact;
    r.flags = flags;
    if (facility)
      set_text(r.errfac, &r.errfac_len, facility, cut(facility, DBGRIM_FACIL_MAX));
    else
      set_text(r.errfac, &r.errfac_len, "DUD", 3);
    // Texts longer than their fields are cut, as the arguments are.
    set_text(r.sigcmp, &r.sigcmp_len, sigcomp, cut(sigcomp, DBGRIM_TEXT_MAX));
    set_text(r.sigsubcmp, &r.sigsubcmp_len, sigsub, cut(sigsub, DBGRIM_TEXT_MAX));
    set_text(r.suspcmp, &r.suspcmp_len, suspcomp, cut(suspcomp, DBGRIM_TEXT_MAX));
    set_text(r.suspsubcmp, &r.suspsubcmp_len, suspsub, cut(suspsub, DBGRIM_TEXT_MAX));
    set_text(r.ecid, &r.ecid_len, ecid, cut(ecid, DBGRIM_TEXT_MAX));
    size_t n = pkey ? pkey_len : 0;
    if (n > DBGRIM_PKEY_MAX) n = DBGRIM_PKEY_MAX;
    set_text(hdr->pkey, &hdr->pkey_len, pkey, n);
  });
}

void dbgrimpea_pack_errarg(dbgc *ctx, dbgristih *hdr, uint32_t n, const char *text, uint32_t len) {
  if (n >= DBGRIM_NARGS)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimpea_1: max count exceeded", 2, KGE_NUM(n), KGE_NUM(DBGRIM_NARGS));
  dbgriargt &a = hdr->icr.errargv[n];
  size_t m = text ? (len < DBGRIM_TEXT_MAX ? len : DBGRIM_TEXT_MAX) : 0;
  set_text(a.text, &a.len, text, m);
}

int dbgrim_pack_alert(dbgc *ctx, dbgristih *hdr, uint32_t type, const char *pkey, const char *path,
                      const uint32_t *impacts, const char *msg) {
  return framed(ctx, [&] {
    dbgrl_msg_detail &m = hdr->alert;
    memset(&m, 0, sizeof m);
    if (pkey) {
      uint32_t hash = kgghash(pkey, uint32_t(strlen(pkey)), 0);
      snprintf(hdr->hashbuf, sizeof hdr->hashbuf, "%u", hash);
      m.msg_id = hdr->hashbuf;
    }
    m.detail_path = path;
    m.text = msg;
    m.textlen = msg ? uint32_t(strlen(msg)) : 0;
    m.level = 1;
    m.type = type;
    m.errid = uint32_t(hdr->iid);
    m.prob_key = pkey;
    m.upstream_comp = hdr->icr.suspcmp;
    m.downstream_comp = hdr->icr.sigcmp;
    m.ecid = hdr->icr.ecid;
    m.group = dbgrlGetMsgGroup(ctx, hdr->icr.errfac, hdr->icr.errnum);
    if (impacts) {
      const char *name = dbgimptGetName(ctx, impacts[0]);
      if (name && dbgrlPackNameValue(ctx, 2, hdr->attrbuf, sizeof hdr->attrbuf, "IMPACT", name))
        m.attr = hdr->attrbuf;
    }
  });
}

void dbgrimbam_build_alert_msg(dbgc *, dbgristih *hdr, char *out, size_t size, const char *msg,
                               uint16_t msglen, const char *dirpath) {
  if (!out || !size) return;
  char inc[26];
  snprintf(inc, sizeof inc, "  (incident=%lld)", static_cast<long long>(hdr->iid));
  int n = snprintf(out, size, "Errors in directory: %s%s:\n", dirpath ? dirpath : "", inc);
  if (n < 0) n = 0;
  size_t at = size_t(n) < size ? size_t(n) : size - 1;
  size_t room = size - 1 - at;
  size_t take = msg ? (msglen < room ? msglen : room) : 0;
  if (take) memcpy(out + at, msg, take);
  out[at + take] = '\0';
}

// ---------------------------------------------------------------------------
// Requests and set-up.

int dbgrimxcri_exec_create_inc(dbgc *ctx, dbgriichd *ichd) {
  return framed(ctx, [&] {
    if (!ichd) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimxcri_1: invalid ichd", 0);
    dbgristih *h = &ichd->hdr;
    if (h->iid == 0) {
      uint64_t id = 0;
      if (!dbgripasq_alloc_newseq(ctx, DBGRIM_RID_INCIDENT, nullptr, &id, 1)) kgerse(gp(ctx));
      h->iid = id;
    }
    fileloc fl;
    memset(&fl, 0, sizeof fl);
    dbgrim_setup_incdir_name(ctx, &fl.path, h->iid);
    pathfile pf;
    const char *dir = dbgrfgpn_getloc_pathname(ctx, &fl, &pf);
    if (!dir) dir = "";
    // Lives until creation below has written the alert message.
    char text[DBGRF_PATH_BUF + 64 + DBGRIM_MSG_MAX];
    const char *msg = h->msgtxt;
    dbgrimbam_build_alert_msg(ctx, h, text, sizeof text, msg, uint16_t(msg ? strnlen(msg, DBGRIM_MSG_MAX) : 0),
                              dir);
    const char *pkey = h->pkey_len ? h->pkey : nullptr;
    if (!dbgrim_pack_alert(ctx, h, 2, pkey, dir, nullptr, text)) kgerse(gp(ctx));
    if (!dbgrim_create_incident(ctx, h, 0)) kgerse(gp(ctx));
    if (h->icr.ecid_len) {
      dbgrimimde e;
      dbgrimimda a;
      if (!dbgrimimdai_init(ctx, &a, &e, 1) ||
          !dbgrimdapk_pack_imda(ctx, &a, h->iid, "ECID", 4, h->icr.ecid, h->icr.ecid_len, 6) ||
          !dbgrimdain_insert_imda(ctx, ichd, &a, 0))
        kgerse(gp(ctx));
    }
  });
}

int dbgrimiiha_init_ichd_all(dbgc *ctx, dbgriichd *ichd, uint64_t iid, int withid) {
  return framed(ctx, [&] {
    if (!dbgrim_init_ichd(ctx, ichd)) kgerse(gp(ctx));
    if (!withid) return;
    ichd->hdr.iid = iid;
    pathinfo *pi = &ichd->hdr.ifr.bfile.location.path;
    dbgrim_setup_incdir_name(ctx, pi, iid);
    int32_t before = kgetop(gp(ctx));
    int exists = dbgrfcde_check_dir_existence(ctx, pi, DBGRF_ACC_READ);
    kge::drop_to(gp(ctx), before);
    if (!exists) trace_dir_fallback(ctx, &ichd->hdr);
  });
}

int dbgrim_initialize(dbgc *ctx) {
  return framed(ctx, [&] {
    const dbgripri *ri = dbgrip_rinfo_rid(ctx, DBGRIM_RID_INCIDENT);
    int32_t before = kgetop(gp(ctx));
    int exists = dbgrmmdce_check_exists(ctx, ri->rname);
    kge::drop_to(gp(ctx), before);
    if (exists) return;
    if (!dbgripacrr_autocrea_regrltn(ctx, 0)) kgerse(gp(ctx));
  });
}

}  // extern "C"
