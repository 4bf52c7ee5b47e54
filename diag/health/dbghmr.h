// Health-check run reports: a run rendered as an XML document in the home's
// hm directory ("HMREPORT_<run name>.hm"), recorded in the run's
// report_file, read back, and the two callbacks of the interpreter's
// report "hm_run".
#ifndef QUILL_DIAG_HEALTH_DBGHMR_H
#define QUILL_DIAG_HEALTH_DBGHMR_H

#include <cstdint>

#include "diag/health/dbghmo.h"

extern "C" {

struct dbgc;

enum : uint32_t {
  DBGHMR_FNAME_SIZE = 65,          // report file name: 64 characters and a zero byte
  DBGHMR_PATH_SIZE = 513,
  DBGHMR_TIME_SIZE = 100,
};

// In an error frame of its own: 1, or 0 with the error kept. The run is
// found by name, or by id when the name is null; fname (65 bytes) gets the
// report's file name.
int dbghmr_create_run_report(dbgc *ctx, const char *run_name, uint64_t run_id, void *unused1,
                             dbghmo_alloc_cbf *unused2, char *fname);
// Without a frame: errors reach the caller's frame. Regenerates the report
// and hands back its whole text (allocated with alloc, comment "HM Report",
// no terminator), its length and its physical path (513 bytes).
int dbghmr_get_run_report(dbgc *ctx, const char *run_name, uint64_t unused1, uint64_t unused2,
                          dbghmo_alloc_cbf *alloc, uint64_t unused3, char **buf, uint64_t *len, char *path);
// The interpreter's report table.
int dbghmr_hvd_report_create_cbf(dbgc *ctx, const char *run_name);
int dbghmr_hvd_report_getname_cbf(dbgc *ctx, const char *run_name, char *path, uint32_t *len);

// Value texts (into buf, at least 32 bytes); "UNKNOWN" for other values.
void dbghmr_get_mode_string(uint32_t v, char *buf);
void dbghmr_get_status_string(uint32_t v, char *buf);
void dbghmr_get_fdg_priority_string(uint32_t v, char *buf);
void dbghmr_get_fdg_type_string(uint32_t v, char *buf);
void dbghmr_get_fdg_status_string(uint32_t v, char *buf);
void dbghmr_get_reco_type_string(uint32_t v, char *buf);
// A stored time stamp as "YYYY-MM-DD HH24:MI:SS.FF6 TZH:TZM" into buf
// (DBGHMR_TIME_SIZE bytes, zeroed first); raises.
void dbghmr_get_time_string(dbgc *ctx, const dbghm_jtim *t, char *buf);

}  // extern "C"

#endif
