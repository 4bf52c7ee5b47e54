// The sweep of staged objects: one object under its "SW" lock through its
// file type's callback into the relations, the SWEEPERR rows and retry
// limit of failed sweeps, range sweeps and lists over the staging
// directories, and the old-style sweep status file.
#ifndef QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPSW_H
#define QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPSW_H

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "diag/home/dbgrapi.h"
#include "diag/repository/catalog/dbgripst.h"

extern "C" {

struct dbgc;

// Lock statuses.
enum : uint32_t { DBGRIPSW_LK_HELD = 3, DBGRIPSW_LK_BUSY = 2, DBGRIPSW_LK_GONE = 6 };
// Sweep outcomes.
enum : uint32_t { DBGRIPSW_SWEPT = 1, DBGRIPSW_NOT_SWEPT = 2, DBGRIPSW_NOTHING = 3 };
// Callback opcodes (stgcx cbop).
enum : uint32_t {
  DBGRIPSW_OP_BEGIN = 2,
  DBGRIPSW_OP_SECTION = 3,
  DBGRIPSW_OP_END = 4,
  DBGRIPSW_OP_CLEANUP = 5,
  DBGRIPSW_OP_ABORT = 6,
  DBGRIPSW_OP_OLDSTYLE = 7,
};
// stgcx swflags: the object is accepted.
enum : uint32_t { DBGRIPSW_ACCEPTED = 0x1 };
// Retry limits: 3 for failed sweeps, 0 sets aside at once, ~0 never.
enum : uint32_t { DBGRIPSW_RETRY_SWEEP = 3, DBGRIPSW_RETRY_NOW = 0, DBGRIPSW_RETRY_NEVER = 0xFFFFFFFFu };
enum {
  DBGRIPSW_ERR_NOTSWEPT = 48312,
  DBGRIPSW_ERR_NOREPO = 48315,
  DBGRIPSW_DESC_MAX = 64,
  DBGRIPSW_RID_SWEEPERR = 6,
  DBGRIPSW_RID_V_SWPERRCOUNT = 96,
};

// The callback of a file type; null when it has none.
dbgripstswcb *dbgripgswcb_get_sweep_cb(const stfilmd *f);

struct dbgripswlck {
  uint32_t id1;                      // low word of the object id
  uint32_t id2;                      // the file type's discriminator, else the high word
  dbgrf_lck_hdl *hdl;                // null when not held
  uint32_t fid;
  uint64_t oid;
};

// One object. 1, or 0 with the error kept.
int dbgripgsl_get_sweep_lock(dbgc *ctx, uint32_t fid, uint32_t oid_lo, uint32_t oid_hi, uint32_t typ,
                             dbgripswlck *lk, uint32_t *status);
int dbgripfsl_free_sweep_lock(dbgc *ctx, dbgripswlck *lk);
int dbgripsto_sweep_staged_obj(dbgc *ctx, uint32_t fid, uint32_t oid_lo, uint32_t oid_hi, uint32_t *outcome,
                               uint32_t typ);
int dbgriprsao_resweep_archobj(dbgc *ctx, uint32_t fid, uint32_t oid_lo, uint32_t oid_hi, uint32_t *outcome);
void dbgripiscb_invoke_sweepcb(dbgc *ctx, stgcx *scx, uint32_t op);
void dbgripsaa_sweep_abort_action(dbgc *ctx, stgcx *scx);
// These raise.
void dbgripspsf_sweep_pstage_file(dbgc *ctx, stgcx *scx);
void dbgriprsx_repair_stgx(dbgc *ctx, uint32_t fid, uint32_t oid_lo, uint32_t oid_hi);
void dbgripfssx_force_sweep_stgx(dbgc *ctx, uint32_t fid, uint32_t oid_lo, uint32_t oid_hi, uint32_t *outcome);

// Sweep errors. The recording and the limit never fail; the count raises.
void dbgriprsem_record_sweep_errmsg(dbgc *ctx, uint32_t fid, uint32_t oid_lo, uint32_t oid_hi, const char *desc);
uint32_t dbgripcse_count_sweep_errors(dbgc *ctx, uint64_t oid);
void dbgriphse_handle_sweep_retry(dbgc *ctx, uint32_t fid, uint32_t oid_lo, uint32_t oid_hi, uint32_t limit,
                                  uint32_t typ);
void dbgripgsea_get_sweep_errarg(dbgc *ctx, int32_t pos, int32_t argno, char *buf, uint16_t *len);

// Range sweeps and lists.
enum : uint32_t {
  DBGRIPSW_L_STOPPED = 0x1,          // output: the time limit ended the walk
  DBGRIPSW_L_SWEEP = 0x2,
  DBGRIPSW_L_RESWEEP = 0x4,
  DBGRIPSW_L_INFLIGHT = 0x8,
  DBGRIPSW_NOLIMIT = 0xFFFFFFFFu,
};
typedef void dbgripswilcbf(dbgc *ctx, uint32_t oid_lo, uint32_t oid_hi, uint32_t outcome);
struct dbgripswilctx {
  uint64_t start;
  uint64_t end;
  time_t stime;
  uint32_t limit;
  uint32_t fid;
  uint32_t flags;
  uint32_t last;
  uintptr_t cbctx;
  dbgripswilcbf *cb;
};
struct dbgripitcx;
void dbgripiswcx_init_swilctx(dbgripswilctx *sc, uint32_t fid, uint64_t start, uint64_t end, uint32_t limit,
                              dbgripswilcbf *cb, uintptr_t cbctx, uint32_t flags);
int dbgripssor_sweep_stgobj_range(dbgc *ctx, uint32_t fid, uint64_t start, uint64_t end, uint32_t limit,
                                  uint32_t *stopped, dbgripswilcbf *cb, uint32_t flags);
int dbgripsorx_swpobj_range_wctx(dbgc *ctx, dbgripswilctx *sc);
int dbgripgsol_get_staged_objlist(dbgc *ctx, uint32_t fid, uint64_t start, uint64_t end, uint32_t limit,
                                  uint32_t *stopped, dbgripswilcbf *cb, uintptr_t cbctx, uint32_t sweep);
int dbgripgsolx_get_stgoblst_wctx(dbgc *ctx, dbgripswilctx *sc);
uint32_t dbgripgsilcb(dbgc *ctx, dbgripitcx *itcx, void *sc);

// Old-style sweep status file.
enum : uint32_t {
  DBGRIPSW_OS_NONE = 1,
  DBGRIPSW_OS_STAGING = 2,
  DBGRIPSW_OS_COMPLETE = 3,
  DBGRIPSW_OS_ABANDONED = 4,
  DBGRIPSW_OS_CORRUPT = 5,
  DBGRIPSW_OS_MAXSIZE = 1024,
};
int dbgripsfw_sweep_file_write(dbgc *ctx, uint32_t openflags, uint32_t oid_lo, uint32_t oid_hi, const char *prefix);
int dbgripsos_staged_obj_status(dbgc *ctx, uint32_t fid, uint32_t oid_lo, uint32_t oid_hi, uint32_t *status,
                                uint32_t *cleanup);
int dbgriprswf_remove_sweepfile(dbgc *ctx, uint32_t fid, uint32_t oid_lo, uint32_t oid_hi);

}  // extern "C"

#endif
