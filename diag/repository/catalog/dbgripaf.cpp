// Application functions: the table of functions that view texts call, the
// resolver the engine's evaluator asks, and the check that keeps internal
// ones out of user queries. The functions belong to the incident and
// packaging layers; each row calls its function through a small entry of
// its own, so that a row whose layer is not linked still has a function
// (it yields an empty value) and the table ends only at its end row.
#include <cstring>

#include "diag/repository/catalog/dbgrip.h"
#include "diag/repository/engine/dbgrmf.h"
#include "diag/repository/catalog/dbgripup.h"
#include "platform/runtime/sldbgc.h"

#pragma weak dbgrimvpv_proj_vinc_impact_cbf
#pragma weak dbgrimvas_active_status_cbf
#pragma weak dbgpmVIPFBfileStrCbf
#pragma weak dbgpmVIPFBfileSzCbf
#pragma weak dbgpmVIPFBfileTsCbf
#pragma weak dbgpmVPHFSPackageHistoryFileSizeCbf
#pragma weak dbgpmVIPFFileSzCbf
#pragma weak dbgpmVIPFFileTsCbf
#pragma weak dbgpmFSFullSzDetailCbf
#pragma weak dbgpmISIncrementalSzDetailCbf
#pragma weak dbgrimvif_sz_cbf
#pragma weak dbgrimvif_ts_cbf
#pragma weak dbgrims_source_cbf
#pragma weak dbgrigvpv_proj_vinc_impact_cbf
#pragma weak dbgrima_advisor_cbf
#pragma weak dbgrimbs_bucket_start_cbf
#pragma weak dbgrimbe_bucket_end_cbf
#pragma weak dbgrimvir_incident_range

namespace {

// An unlinked function accepts its arguments and computes the empty value.
void empty_value(dbgripafreq *req) {
  if (req->mode == DBGRIPAF_COMPUTE && req->result) req->result->len = 0;
}

#define DBGRIPAF_ENTRY(fn)                                  \
  void fn##_entry(dbgc *ctx, dbgripafreq *req) {           \
    if (fn)                                                \
      fn(ctx, req);                                        \
    else                                                   \
      empty_value(req);                                    \
  }

DBGRIPAF_ENTRY(dbgrimvpv_proj_vinc_impact_cbf)
DBGRIPAF_ENTRY(dbgrimvas_active_status_cbf)
DBGRIPAF_ENTRY(dbgpmVIPFBfileStrCbf)
DBGRIPAF_ENTRY(dbgpmVIPFBfileSzCbf)
DBGRIPAF_ENTRY(dbgpmVIPFBfileTsCbf)
DBGRIPAF_ENTRY(dbgpmVPHFSPackageHistoryFileSizeCbf)
DBGRIPAF_ENTRY(dbgpmVIPFFileSzCbf)
DBGRIPAF_ENTRY(dbgpmVIPFFileTsCbf)
DBGRIPAF_ENTRY(dbgpmFSFullSzDetailCbf)
DBGRIPAF_ENTRY(dbgpmISIncrementalSzDetailCbf)
DBGRIPAF_ENTRY(dbgrimvif_sz_cbf)
DBGRIPAF_ENTRY(dbgrimvif_ts_cbf)
DBGRIPAF_ENTRY(dbgrims_source_cbf)
DBGRIPAF_ENTRY(dbgrigvpv_proj_vinc_impact_cbf)
DBGRIPAF_ENTRY(dbgrima_advisor_cbf)
DBGRIPAF_ENTRY(dbgrimbs_bucket_start_cbf)
DBGRIPAF_ENTRY(dbgrimbe_bucket_end_cbf)
DBGRIPAF_ENTRY(dbgrimvir_incident_range)

#undef DBGRIPAF_ENTRY

constexpr uint32_t TEXT = DBGRM_T_TEXT, UB4 = DBGRM_T_UB4, UB8 = DBGRM_T_UB8, JTIM = DBGRM_T_JTIM;

// The first row whose name begins with the given name, without case.
const dbgripaf *find(const char *name) {
  if (!name) return nullptr;
  size_t n = strlen(name);
  for (const dbgripaf *af = dbgrip_appfunc; af->fn; ++af)
    if (strlen(af->name) >= n && lstmclo(name, af->name, n) == 0) return af;
  return nullptr;
}

}  // namespace

extern "C" {

const dbgripaf dbgrip_appfunc[DBGRIP_AF_COUNT + 1] = {
    {"dbgrimvpv_proj_vinc_impact_cbf", dbgrimvpv_proj_vinc_impact_cbf_entry, TEXT, 129, 0, 0},
    {"dbgrimvas_active_status_cbf", dbgrimvas_active_status_cbf_entry, UB4, 4, 0, 0},
    {"dbgpmVIPFBfileStrCbf", dbgpmVIPFBfileStrCbf_entry, TEXT, 513, 0, 0},
    {"dbgpmVIPFBfileSzCbf", dbgpmVIPFBfileSzCbf_entry, UB8, 8, 0, 0},
    {"dbgpmVIPFBfileTsCbf", dbgpmVIPFBfileTsCbf_entry, TEXT, 101, 0, 0},
    {"dbgpmVPHFSPackageHistoryFileSizeCbf", dbgpmVPHFSPackageHistoryFileSizeCbf_entry, UB8, 8, 0, 0},
    {"dbgpmVIPFFileSzCbf", dbgpmVIPFFileSzCbf_entry, UB8, 8, 0, 0},
    {"dbgpmVIPFFileTsCbf", dbgpmVIPFFileTsCbf_entry, TEXT, 101, 0, 0},
    {"dbgpmFSFullSzDetailCbf", dbgpmFSFullSzDetailCbf_entry, UB8, 8, 0, 0},
    {"dbgpmISIncrementalSzDetailCbf", dbgpmISIncrementalSzDetailCbf_entry, UB8, 8, 0, 0},
    {"dbgrimvif_sz_cbf", dbgrimvif_sz_cbf_entry, UB8, 8, 0, 0},
    {"dbgrimvif_ts_cbf", dbgrimvif_ts_cbf_entry, TEXT, 101, 0, 0},
    {"dbgrims_source_cbf", dbgrims_source_cbf_entry, UB4, 4, 0, 0},
    {"dbgrigvpv_proj_vinc_impact_cbf", dbgrigvpv_proj_vinc_impact_cbf_entry, TEXT, 129, 0, 0},
    {"dbgrima_advisor_cbf", dbgrima_advisor_cbf_entry, TEXT, 33, 0, 0},
    {"dbgrimbs_bucket_start_cbf", dbgrimbs_bucket_start_cbf_entry, JTIM, 20, 0, 0},
    {"dbgrimbe_bucket_end_cbf", dbgrimbe_bucket_end_cbf_entry, JTIM, 20, 0, 0},
    {"diag_incident_id_allocation", dbgrimvir_incident_range_entry, TEXT, 257, 0, DBGRIP_AF_EXTERNAL},
    {nullptr, nullptr, 0, 0, 0, 0},
};

void dbgripaf_app_func(dbgc *, const char *name, uint32_t *typ, uint16_t *size,
                       dbgripafcbf **fn, uint32_t *reserved) {
  const dbgripaf *af = find(name);
  if (!af) {
    *fn = nullptr;
    return;
  }
  *typ = af->typ;
  *size = af->size;
  *fn = af->fn;
  *reserved = af->reserved;
}

int dbgripis_app_func(dbgc *, const char *name) {
  const dbgripaf *af = find(name);
  return af && af->flags == 0 ? 1 : 0;
}

}  // extern "C"
