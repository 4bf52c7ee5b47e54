// Incident meter: its configuration row, the impact definitions and the
// impacts of problem keys, the meter rows of counting incidents, the
// severity summary, the per-home impact-definition cache and the schema
// operations of its relations, and the "hmimt" debug driver.
//
// Exported operations return 1, or 0 with the error kept on the error
// stack, unless their comment says otherwise. Gated ones return 1 and do
// nothing when the home's "incmeter" service is disabled.
#ifndef QUILL_DIAG_INCIDENT_DBGRIG_H
#define QUILL_DIAG_INCIDENT_DBGRIG_H

#include <cstddef>
#include <cstdint>

#include "diag/repository/catalog/dbgripapi.h"
#include "platform/nls/ldi.h"

extern "C" {

struct dbgc;
struct dbgriichd;
struct dbgripafreq;

enum : uint32_t {
  DBGRIG_RID_SUMMARY = 47,
  DBGRIG_RID_INFO = 48,
  DBGRIG_RID_CONFIG = 49,
  DBGRIG_RID_IMPTDEF = 50,
  DBGRIG_RID_PKIMPTS = 51,
  DBGRIG_SVC_INCMETER = 9,
  DBGRIG_NAME_MAX = 128,
  DBGRIG_DESC_MAX = 512,
  DBGRIG_PKEY_MAX = 550,
  DBGRIG_SUMMARY_CAP = 50,
  DBGRIG_MAXAGE_MAX = 1800,
  DBGRIG_TIMESTR = 100,
};

enum {
  DBGRIG_ERR_TILT = 49500,
  DBGRIG_ERR_CFACTOR = 49501,
  DBGRIG_ERR_WFACTOR = 49502,
  DBGRIG_ERR_WEIGHT = 49503,
  DBGRIG_ERR_NOPROB = 49505,
  DBGRIG_ERR_NOINC = 49506,
};

// Meter row flags and summary flags.
enum : uint32_t { DBGRIG_IF_EXPIRED = 0x2, DBGRIG_IF_PERSISTENT = 0x4 };
enum : uint32_t { DBGRIG_SF_CAPPED = 0x1 };
enum : uint32_t { DBGRIG_SEV_WARNING = 1, DBGRIG_SEV_CRITICAL = 2 };

// Configuration operation codes.
enum : uint16_t {
  DBGRIG_CFGOP_NONE = 0,
  DBGRIG_CFGOP_TILT = 1,
  DBGRIG_CFGOP_CFACTOR = 2,
  DBGRIG_CFGOP_WFACTOR = 3,
  DBGRIG_CFGOP_WEIGHT_FACTOR = 4,
  DBGRIG_CFGOP_STARTUP_TIME = 5,
};

#pragma pack(push, 4)
// INC_METER_CONFIG (72 bytes).
struct dbgrigcfg {
  uint32_t cfg_id;
  uint32_t tilt;                     // transient incident lifetime, hours
  uint32_t flags;
  uint32_t cfactor;
  uint32_t wfactor;
  int32_t weight;                    // -1: weighting off
  ldidate modtm;
  uint16_t modtm_len;
  ldidate sutm;                      // product start-up time
  uint16_t sutm_len;
};
// INC_METER_INFO (64 bytes).
struct dbgriginfo {
  uint64_t iid;
  uint64_t pid;
  uint32_t severity;
  uint32_t flags;
  ldidate ctime;
  uint16_t ctime_len;
  uint32_t impact[4];
};
// INC_METER_SUMMARY (124 bytes).
struct dbgrigsum {
  uint64_t summary_id;
  uint32_t sevidx;
  uint32_t critical;
  uint32_t warning;
  uint32_t lasthour;
  uint32_t flags;
  ldidate ctime;
  uint16_t ctime_len;
  ldidate oldest_trans;
  uint16_t oldest_trans_len;
  ldidate oldest_pers;
  uint16_t oldest_pers_len;
  ldidate latest;
  uint16_t latest_len;
};
// INC_METER_IMPT_DEF (668 bytes).
struct dbgrigimpt {
  uint32_t impact_id;
  char name[129];
  uint16_t name_len;
  uint32_t scope;
  uint32_t severity;
  char desc[513];
  uint16_t desc_len;
  uint64_t flags;
};
// INC_METER_PK_IMPTS (576 bytes).
struct dbgrigpki {
  char pkey[551];
  uint16_t pkey_len;
  uint32_t impact[4];
  uint32_t flags;
};
#pragma pack(pop)

static_assert(sizeof(dbgrigcfg) == 72 && offsetof(dbgrigcfg, modtm) == 24 &&
              offsetof(dbgrigcfg, modtm_len) == 44 && offsetof(dbgrigcfg, sutm) == 48 &&
              offsetof(dbgrigcfg, sutm_len) == 68);
static_assert(sizeof(dbgriginfo) == 64 && offsetof(dbgriginfo, severity) == 16 &&
              offsetof(dbgriginfo, flags) == 20 && offsetof(dbgriginfo, ctime) == 24 &&
              offsetof(dbgriginfo, ctime_len) == 44 && offsetof(dbgriginfo, impact) == 48);
static_assert(sizeof(dbgrigsum) == 124 && offsetof(dbgrigsum, ctime) == 28 &&
              offsetof(dbgrigsum, ctime_len) == 48 && offsetof(dbgrigsum, oldest_trans) == 52 &&
              offsetof(dbgrigsum, oldest_pers) == 76 && offsetof(dbgrigsum, latest) == 100 &&
              offsetof(dbgrigsum, latest_len) == 120);
static_assert(sizeof(dbgrigimpt) == 668 && offsetof(dbgrigimpt, name_len) == 134 &&
              offsetof(dbgrigimpt, scope) == 136 && offsetof(dbgrigimpt, desc) == 144 &&
              offsetof(dbgrigimpt, desc_len) == 658 && offsetof(dbgrigimpt, flags) == 660);
static_assert(sizeof(dbgrigpki) == 576 && offsetof(dbgrigpki, pkey_len) == 552 &&
              offsetof(dbgrigpki, impact) == 556 && offsetof(dbgrigpki, flags) == 572);

// A configuration write: the whole record and the field it changes.
struct dbgrig_cfg_request {
  dbgrigcfg cfg;
  uint16_t opcode;                   // DBGRIG_CFGOP_*
};

// The per-home copy of INC_METER_IMPT_DEF.
struct dbgrig_impt_def_cache {
  dbgrigimpt *rows;
  uint32_t count;
};

// What the summary scan carries from row to row.
struct dbgrig_summary_ctx {
  dbgrigsum *sum;
  dbgrigcfg *cfg;
  const ldidate *startup;
  uint32_t cap;
};

// Configuration.
int dbgrigrcr_read_cfg_record(dbgc *ctx, dbgrigcfg *cfg);
int dbgrigcst_cfg_set_tilifetime(dbgc *ctx, uint32_t hours);
int dbgrigcscf_cfg_set_critical_factor(dbgc *ctx, uint32_t factor);
int dbgrigcswf_cfg_set_warning_factor(dbgc *ctx, uint32_t factor);
int dbgrigcswtf_cfg_set_weight_factor(dbgc *ctx, int32_t factor);
int dbgrigicr_insert_cfg_record(dbgc *ctx, dbgrigcfg *cfg);
uint32_t dbgrig_prep_cfg_upsert_cbf(dbgc *ctx, dbgripitcx *itcx, void *request, uint32_t mode);

// Impact definitions and problem-key impacts.
int dbgrig_impact_initialize(dbgc *ctx);
int dbgrig_pk_impacts_initialize(dbgc *ctx);
void dbgrig_read_impt_rec(dbgc *ctx, uint32_t impact_id, dbgrigimpt *rec, uint32_t *found);
int dbgrig_pk_get_impacts(dbgc *ctx, const char *pkey, void *errdesc, uint32_t stored_only,
                          uint32_t *impacts);
void dbgrig_impt_get_name(dbgc *ctx, uint32_t gid, char *name);
uint32_t dbgrig_prep_impt_upsert_cbf(dbgc *ctx, dbgripitcx *itcx, void *rec, uint32_t mode);
uint32_t dbgrig_prep_pk_impts_upsert_cbf(dbgc *ctx, dbgripitcx *itcx, void *rec, uint32_t mode);

// Meter rows.
void dbgrig_get_info_attrs(dbgc *ctx, const dbgriginfo *info, uint32_t *persistent, uint32_t *flagbit,
                           uint32_t *severity);
void dbgrig_is_trans_inc_still_active(dbgc *ctx, const dbgriginfo *info, const dbgrigcfg *cfg,
                                      const ldidate *startup, uint32_t *active);
int dbgrigpih_process_incident_handle(dbgc *ctx, dbgriichd *ichd);
int dbgrigeifm_enable_incident_for_meter(dbgc *ctx, uint64_t iid);
int dbgrigdifm_disable_incident_for_meter(dbgc *ctx, uint64_t iid);
int dbgrigppmi_populate_meter_info(dbgc *ctx);
int dbgrigprmi_purge_meter_info(dbgc *ctx);
int dbgriguir_upsert_info_record(dbgc *ctx, dbgriginfo *info);   // raises
int dbgrigdir_delete_info_record(dbgc *ctx, dbgriginfo *info);   // raises
uint32_t dbgrig_prep_info_upsert_cbf(dbgc *ctx, dbgripitcx *itcx, void *rec, uint32_t mode);
uint32_t dbgrig_prep_info_purge_cbf(dbgc *ctx, dbgripitcx *itcx, void *unused, uint32_t mode);
// The readers raise (49506; "dbgrig_read_problem_rec_byid-1").
void dbgrigrirbi_read_incident_rec_byid(dbgc *ctx, uint64_t iid, void *increc);
void dbgrigrprbi_read_problem_rec_byid(dbgc *ctx, uint64_t pid, void *probrec);
void dbgrigrprbi_read_info_rec_byid(dbgc *ctx, uint64_t iid, uint32_t *found, dbgriginfo *info);
int dbgrig_get_incident_active_status(dbgc *ctx, uint64_t iid, uint32_t *active);
int dbgrig_get_problem_active_status(dbgc *ctx, uint64_t pid, uint32_t *active);
int dbgrig_get_active_incs_for_problem(dbgc *ctx, uint64_t pid, uint64_t **ids, uint32_t *count);

// Summary.
int dbgrigcms_compute_meter_summary(dbgc *ctx, const ldidate *startup, uint32_t cap);
int dbgrigrsr_read_summary_record(dbgc *ctx, dbgrigsum *sum, uint32_t refresh, uint32_t maxage);
int dbgrigusr_upsert_summary_record(dbgc *ctx, dbgrigsum *sum);   // raises
uint32_t dbgrig_prep_summary_upsert_cbf(dbgc *ctx, dbgripitcx *itcx, void *rec, uint32_t mode);
uint32_t dbgrig_prep_info_summary_cbf(dbgc *ctx, dbgripitcx *itcx, void *sctx, uint32_t mode);
uint32_t dbgrig_process_info_for_summary(dbgc *ctx, dbgriginfo *info, dbgrig_summary_ctx *sctx);
void dbgrig_add_info_to_summary(dbgc *ctx, const dbgriginfo *info, uint32_t persistent, dbgrigsum *sum);
// Formats a time stamp into a zero-filled buffer of DBGRIG_TIMESTR bytes.
void dbgrig_get_time_string(dbgc *ctx, const ldidate *t, char *out);

// Impact-definition cache.
int dbgrig_get_impt_def_cache_handle(dbgc *ctx, dbgrig_impt_def_cache **cache);   // raises
int dbgrig_create_impt_def_cache(dbgc *ctx, dbgrig_impt_def_cache **cache);
int dbgrig_free_impt_def_cache(dbgc *ctx, dbgrig_impt_def_cache **cache);
void dbgrig_get_name_from_impt_def_cache(dbgc *ctx, uint32_t impact_id, char *name);
void dbgrig_lookup_impt_def_cache(dbgc *ctx, uint32_t impact_id, dbgrigimpt **rec);
void *dbgrig_alloc(dbgc *ctx, size_t size, uint32_t zero, const char *comment);
void dbgrig_free(dbgc *ctx, void *p, const char *comment);
void dbgrigvpv_proj_vinc_impact_cbf(dbgc *ctx, dbgripafreq *req);
// The one body of both impact-name view functions.
void dbgrig_impact_name_cbf(dbgc *ctx, dbgripafreq *req);

// Schema.
int dbgrigcims_create_inc_meter_schema(dbgc *ctx);
int dbgrigdims_destroy_inc_meter_schema(dbgc *ctx);
int dbgrigi_initialize(dbgc *ctx);

}  // extern "C"

#endif
