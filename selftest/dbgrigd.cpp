// The incident meter's DEBUG layer "hmimt": one meter operation chosen by
// an opcode, traced on the context's debug output.
#include "selftest/dbgrigd.h"
#include "selftest/dbgrid.h"

#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrimapi.h"
#include "kernel/kgapi.h"
#include "diag/interpreter/dbgvciapi.h"
#include "diag/interpreter/dbgvci_up.h"

namespace {

const char *const kOpcodes[] = {
    "DBGRIG_DBOPC_DROP_SCHEMA--------------------1",
    "DBGRIG_DBOPC_CREATE_SCHEMA------------------2",
    "DBGRIG_DBOPC_INITIALIZE---------------------3",
    "DBGRIG_DBOPC_POPULATE  ---------------------4",
    "DBGRIG_DBOPC_COMPUTE_SUMMARY: --------------5",
    "DBGRIG_DBOPC_CHANGE_TILT: ------------------6",
    "DBGRIG_DBOPC_CHANGE_CFACTOR: ---------------7",
    "DBGRIG_DBOPC_CHANGE_WFACTOR: ---------------8",
    "DBGRIG_DBOPC_CHANGE_WEIGHT_FACTOR: ---------9",
    "DBGRIG_DBOPC_DISABLE_INCIDENT_FOR_METER: --10",
    "DBGRIG_DBOPC_ENABLE_INCIDENT_FOR_METER: ---11",
    "DBGRIG_DBOPC_PURGE_METER_INFO: ------------12",
    "DBGRIG_DBOPC_COMPUTE_SMRY_WITH_STARTUP_TIME: -13",
    "DBGRIG_DBOPC_SLEEP: --------------------------14",
    "DBGRIG_DBOPC_READ_SUMMARY_RECORD: ------------15",
    "DBGRIG_DBOPC_READ_CONFIG_RECORD: -------------16",
    "DBGRIG_DBOPC_READ_INCIDENT_ACTIVE_STATUS: ----17",
    "DBGRIG_DBOPC_READ_PROBLEM_ACTIVE_STATUS: -----18",
    "DBGRIG_DBOPC_GET_ACTIVE_INCIDENTS: -----------19",
    "DBGRIG_DBOPC_SIMULATE_STARTUP_TIME:  ---------20",
};

using dbgcfr::ok;

const char *time_text(dbgc *ctx, const ldidate *t, uint16_t len, char *buf) {
  if (!len) return "";
  dbgrig_get_time_string(ctx, t, buf);
  return buf;
}

const char *sev_text(uint32_t s) {
  switch (s) {
    case 0: return "NORMAL";
    case 1: return "WARNING";
    case 2: return "CRITICAL";
    default: return "UNKNOWN";
  }
}

void invalid(dbgc *ctx, const char *text) { dbgripdo_dbgout(ctx, "[%s]\n", text); }

// The opcode's title, printed before it runs, and its body; v is word 2.
using Handler = void (*)(dbgc *ctx, int64_t v);
struct Op {
  const char *title;
  Handler run;
};

void compute_from_startup(dbgc *ctx, int64_t v) {
  if (v <= 0) return invalid(ctx, "Invalid startup time interval");
  ldidate now, su;
  int32_t rc = sLdiGetDate(&now, LDI_TSTZ, 0, 0);
  ldiinter iv;
  if (!rc) rc = LdiInterConstruct(&iv, 0, 0, 0, -v, 0, LDIU_SECOND);
  if (!ctx->nls.lxhnd) dbgfdin_diagctx_init_nls(ctx);
  if (!rc)
    rc = LdiDateInterAdd(static_cast<lxglo *>(ctx->nls.glo), static_cast<lxlhd *>(ctx->nls.lxhnd), &now, &iv, &su);
  if (rc) dbgc_ierr(ctx, "dbgrigded_debug_event_driver-1", 1, uint64_t(rc));
  ok(ctx, dbgrigcms_compute_meter_summary(ctx, &su, 1));
}

void sleep_for(dbgc *ctx, int64_t v) {
  if (v <= 0) return invalid(ctx, "Invalid sleep time");
  timespec ts{time_t(v), 0}, rest{};
  while (nanosleep(&ts, &rest) != 0 && errno == EINTR) ts = rest;
}

void read_summary(dbgc *ctx, int64_t) {
  // A disabled meter leaves the record as it was: start from zeros.
  dbgrigsum s{};
  ok(ctx, dbgrigrsr_read_summary_record(ctx, &s, 0, 0));
  char buf[DBGRIG_TIMESTR];
  dbgripdo_dbgout(ctx, "Creation Time         : %s \n", time_text(ctx, &s.ctime, s.ctime_len, buf));
  dbgripdo_dbgout(ctx, "Severity Index        : %s \n", sev_text(s.sevidx));
  dbgripdo_dbgout(ctx, "Num Critical Inicdents: %d \n", int(s.critical));
  dbgripdo_dbgout(ctx, "Num Warning  Inicdents: %d \n", int(s.warning));
  dbgripdo_dbgout(ctx, "Num Incidents In Lasthour: %d \n", int(s.lasthour));
  dbgripdo_dbgout(ctx, "Oldest Transient Incident Time: %s \n",
                  time_text(ctx, &s.oldest_trans, s.oldest_trans_len, buf));
  dbgripdo_dbgout(ctx, "Oldest Persistent IncidentTime: %s \n",
                  time_text(ctx, &s.oldest_pers, s.oldest_pers_len, buf));
  dbgripdo_dbgout(ctx, "Latest IncidentTime           : %s \n", time_text(ctx, &s.latest, s.latest_len, buf));
}

void read_config(dbgc *ctx, int64_t) {
  dbgrigcfg c{};
  ok(ctx, dbgrigrcr_read_cfg_record(ctx, &c));
  char buf[DBGRIG_TIMESTR];
  dbgripdo_dbgout(ctx, "Critical Factor: %d \n", int(c.cfactor));
  dbgripdo_dbgout(ctx, "Warning  Factor: %d \n", int(c.wfactor));
  dbgripdo_dbgout(ctx, "Weight   Factor: %d \n", int(c.weight));
  dbgripdo_dbgout(ctx, "Cfg Last Modified Time: %s \n", time_text(ctx, &c.modtm, c.modtm_len, buf));
  dbgripdo_dbgout(ctx, "Transient Incident LifeTime(in hours): %d \n", int(c.tilt));
}

void incident_active(dbgc *ctx, int64_t v) {
  uint32_t a = 0;
  ok(ctx, dbgrig_get_incident_active_status(ctx, uint64_t(v), &a));
  dbgripdo_dbgout(ctx, "Incident ID: %llu \n", static_cast<unsigned long long>(v));
  dbgripdo_dbgout(ctx, "Active     : %s \n", a ? "TRUE" : "FALSE");
}

void problem_active(dbgc *ctx, int64_t v) {
  uint32_t a = 0;
  ok(ctx, dbgrig_get_problem_active_status(ctx, uint64_t(v), &a));
  dbgripdo_dbgout(ctx, "Problem ID: %llu \n", static_cast<unsigned long long>(v));
  dbgripdo_dbgout(ctx, "Active     : %s \n", a ? "TRUE" : "FALSE");
}

void active_incidents(dbgc *ctx, int64_t v) {
  uint64_t *ids = nullptr;
  uint32_t n = 0;
  ok(ctx, dbgrig_get_active_incs_for_problem(ctx, uint64_t(v), &ids, &n));
  dbgripdo_dbgout(ctx, "Problem ID: %llu \n", static_cast<unsigned long long>(v));
  for (uint32_t i = 0; i < n; ++i)
    dbgripdo_dbgout(ctx, "Active Incident ID: %llu \n", static_cast<unsigned long long>(ids[i]));
  dbgrig_free(ctx, ids, "free incident list");
}

void startup_now(dbgc *ctx, int64_t) {
  dbgrig_cfg_request rq;
  memset(&rq, 0, sizeof rq);
  int32_t rc = sLdiGetDate(&rq.cfg.sutm, LDI_TSTZ, 0, 0);
  if (rc) dbgc_ierr(ctx, "dbgrigded_debug_event_driver-2", 1, uint64_t(rc));
  rq.cfg.sutm_len = sizeof(ldidate);
  rq.opcode = DBGRIG_CFGOP_STARTUP_TIME;
  uint32_t one = 1;
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "cfg_id = :1");
  dbgrippred_add_bind(ctx, &pred, &one, 4, DBGRM_T_UB4, 1);
  ok(ctx, dbgrip_dmldrv(ctx, DBGRIP_ACT_UPSERT, DBGRIG_RID_CONFIG, nullptr, &pred, &dbgrig_prep_cfg_upsert_cbf, &rq));
}

const Op kOps[] = {
    {"No-Op",
     [](dbgc *ctx, int64_t) {
       for (const char *line : kOpcodes) dbgripdo_dbgout(ctx, "[%s]\n", line);
     }},
    {"Drop Schema", [](dbgc *ctx, int64_t) { ok(ctx, dbgrigdims_destroy_inc_meter_schema(ctx)); }},
    {"Create Schema", [](dbgc *ctx, int64_t) { ok(ctx, dbgrigcims_create_inc_meter_schema(ctx)); }},
    {"Initialize Schema", [](dbgc *ctx, int64_t) { ok(ctx, dbgrigi_initialize(ctx)); }},
    {"Populate Meter Info ", [](dbgc *ctx, int64_t) { ok(ctx, dbgrigppmi_populate_meter_info(ctx)); }},
    {"Compute Meter Summary ", [](dbgc *ctx, int64_t) { ok(ctx, dbgrigcms_compute_meter_summary(ctx, nullptr, 1)); }},
    {"Change Transient Incidents LifeTime ",
     [](dbgc *ctx, int64_t v) {
       if (v <= 0) return invalid(ctx, "Invalid Transient Life Time ");
       ok(ctx, dbgrigcst_cfg_set_tilifetime(ctx, uint32_t(v)));
     }},
    {"Change Critical Factor ",
     [](dbgc *ctx, int64_t v) {
       if (v <= 0) return invalid(ctx, "Invalid Critical Factor ");
       ok(ctx, dbgrigcscf_cfg_set_critical_factor(ctx, uint32_t(v)));
     }},
    {"Change Warning Factor ",
     [](dbgc *ctx, int64_t v) {
       if (v <= 0) return invalid(ctx, "Invalid Warning Factor ");
       ok(ctx, dbgrigcswf_cfg_set_warning_factor(ctx, uint32_t(v)));
     }},
    {"Change Weight Factor ",
     [](dbgc *ctx, int64_t v) { ok(ctx, dbgrigcswtf_cfg_set_weight_factor(ctx, v < 0 ? -1 : int32_t(v))); }},
    {"Disable Incident For Meter Summary ",
     [](dbgc *ctx, int64_t v) { ok(ctx, dbgrigdifm_disable_incident_for_meter(ctx, uint64_t(v))); }},
    {"Enable Incident For Meter Summary ",
     [](dbgc *ctx, int64_t v) { ok(ctx, dbgrigeifm_enable_incident_for_meter(ctx, uint64_t(v))); }},
    {"Purge Meter Info Relation ", [](dbgc *ctx, int64_t) { ok(ctx, dbgrigprmi_purge_meter_info(ctx)); }},
    {"Compute Summary with start up time", compute_from_startup},
    {"Sleep: useful in testing meter summary changes", sleep_for},
    {"Read summary record", read_summary},
    {"Read Configuration record", read_config},
    {"Read Active Status of Given Incident", incident_active},
    {"Read Active Status of Given Problem", problem_active},
    {"Get List of Active Incidents for Given Problem", active_incidents},
    {"Cfg Record's Product Startup time field will be updated with current time", startup_now},
};
static_assert(sizeof kOps / sizeof kOps[0] == 21);

}  // namespace

extern "C" {

int64_t dbgrig_get_debug_numprm(dbgvgstmt *params) { return dbgrid::word_num(params, 1); }

uint16_t dbgrig_get_debug_strprm(dbgvgstmt *params, uint16_t index, const char **out, const char *dflt) {
  return dbgrid_get_debug_strprm(params, index, out, dflt);
}

int dbgrigded_debug_event_driver(dbgc *ctx, dbgvgstmt *params) {
  uint32_t op = uint32_t(dbgrig_get_debug_numprm(params));
  dbgripdo_dbgout(ctx, "Debug Opcode=%d: Param=[", int32_t(op));
  uint16_t n = dbgvdgpc_get_param_count(params);
  for (uint32_t i = 0; i <= n; ++i) {
    const char *w;
    dbgrig_get_debug_strprm(params, uint16_t(i), &w, "");
    if (i >= 2) dbgripdo_dbgout(ctx, "%s ", w);
  }
  dbgripdo_dbgout(ctx, "]\n  Testing: ");
  const char *arg;
  dbgrig_get_debug_strprm(params, 2, &arg, "");
  int64_t v = int64_t(atol(arg));
  int err = dbgc_protect(ctx, [&] {
    if (op > 20) {
      dbgripdo_dbgout(ctx, "### Unsupported opcode: %d\n", int32_t(op));
      return;
    }
    dbgripdo_dbgout(ctx, "[%s]\n", kOps[op].title);
    kOps[op].run(ctx, v);
  });
  if (err) {
    dbgripdo_dbgout(ctx, "### Debug Operation failed.\n");
    kgerse(ctx->gp);
  }
  dbgripdo_dbgout(ctx, "Debug operation Succeeded\n");
  dbgripdo_dbgout(ctx, "********************************************\n");
  return 1;
}

}  // extern "C"
