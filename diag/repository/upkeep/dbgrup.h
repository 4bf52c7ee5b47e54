// The retention purge: the purge-service table (one row per kind of data
// of a home: its directory, file pattern, policy and callback), the purge
// that walks it with the expiry times of the control row's policies, the
// file purge through DIR_EXT and the removal rules of each service.
#ifndef QUILL_DIAG_REPOSITORY_UPKEEP_DBGRUP_H
#define QUILL_DIAG_REPOSITORY_UPKEEP_DBGRUP_H

#include <cstdint>

#include "platform/nls/ldi.h"

extern "C" {

struct dbgc;
struct dbgripitcx;

enum : uint32_t {
  DBGRUP_SVC_END = 0xFFFF,
  DBGRUP_SVC_COUNT = 9,
  DBGRUP_POL_SHORT = 0,
  DBGRUP_POL_LONG = 1,
  DBGRUP_FAT_BLOCK = 1,
  DBGRUP_FAT_STREAM = 2,
  DBGRUP_CTL_SIZE = 124,           // an HVD_CONTROL record
  DBGRUP_AGE_POLICY = 0xFFFFFFFFu, // age -1: the policies decide
};

struct dbgrup_purge_ctx;
typedef int dbgrup_svccbf(dbgc *ctx, dbgrup_purge_ctx *pc);

// A row of the purge-service table.
struct dbgrup_svcdef {
  uint32_t id;
  const char *name;
  const char *keyword;             // PURGE -TYPE
  uint32_t svcid;                  // the repository service (directory)
  uint32_t flags;
  uint32_t policy;                 // DBGRUP_POL_*
  uint32_t fat;                    // file access type
  const char *dir;                 // home-logical directory
  const char *pattern;             // file-name LIKE pattern
  dbgrup_svccbf *cbf;
};
extern const dbgrup_svcdef dbgrupsvt[DBGRUP_SVC_COUNT + 1];

// The purge context handed to every callback.
struct dbgrup_purge_ctx {
  ldidate now;
  ldidate short_exp;
  ldidate long_exp;
  uint8_t ctl[DBGRUP_CTL_SIZE];    // the control row as read
  const dbgrup_svcdef *svc;
  uint32_t automatic;
};

// 1, or 0 with the error kept, unless stated.
int dbgruppm_purge_main(dbgc *ctx, uint32_t automatic, int32_t age, uint32_t svcid);
uint16_t dbgrupgetsvid(dbgc *ctx, const char *keyword);
int dbgrupgxa_get_expage(dbgc *ctx, dbgrup_purge_ctx *pc, ldidate *out);
int dbgrupcxa_comp_expire_age(dbgc *ctx, uint64_t minutes, const ldidate *ref, ldidate *out);
int dbgrupn2i_num_to_interval(dbgc *ctx, const uint32_t *num, ldiinter *out, int32_t unit);

// Service callbacks (answer 1).
int dbgrupfpsvcb_file_pgsvc_cbf(dbgc *ctx, dbgrup_purge_ctx *pc);
int dbgrupipscb_inc_pgsvc_cbf(dbgc *ctx, dbgrup_purge_ctx *pc);
int dbgrupipscb_hm_pgsvc_cbf(dbgc *ctx, dbgrup_purge_ctx *pc);
int dbgruppxf_purge_expired_files(dbgc *ctx, dbgrup_purge_ctx *pc);
uint32_t dbgruppxf_cbf(dbgc *ctx, dbgripitcx *itcx, void *pc);
// DIR_EXT row record (the catalogue's layout).
int dbgruppdo_purge_dirobj(dbgc *ctx, const dbgrup_svcdef *svc, const void *row);
int dbgruppzrvo_purge_zrvobj(dbgc *ctx, const dbgrup_svcdef *svc, const void *row);
int dbgruprmf_remove_file(dbgc *ctx, const void *row, const char *name, uint32_t fat);

// Prints the purge-service table; answers 0xFFFF.
int dbgrupsvt_dump(dbgc *ctx);

}  // extern "C"

#endif
