// Staging file names: one name per life-cycle state of a staged object,
// built from the object id and the file type's prefix, moved from state to
// state by renaming, and read back into their parts.
#ifndef QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPSN_H
#define QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPSN_H

#include <cstddef>
#include <cstdint>

#include "diag/repository/catalog/dbgripst.h"

extern "C" {

struct dbgc;
struct fileloc;

// Name-service types.
enum : uint32_t {
  DBGRIPSN_INFLIGHT = 0,
  DBGRIPSN_FIRST_SWEEP = 1,
  DBGRIPSN_SWEEPABLE = 2,
  DBGRIPSN_ARCHIVE = 3,
  DBGRIPSN_OLD_STAGE = 4,
  DBGRIPSN_OLD_SWEEP = 5,
  DBGRIPSN_COUNT = 6,
  DBGRIPSN_END = 0x7FFF,
};
enum : uint32_t { DBGRIPSN_KIND_PREFIX = 0, DBGRIPSN_KIND_ID = 1 };
enum { DBGRIPSN_NAME_BUF = 64 };
// Object ids are written modulo this.
enum : uint64_t { DBGRIPSN_ID_MODULUS = 1000000000ull };

struct dbgripsnsd {
  uint32_t typ;
  const char *name;
  const char *desc;
  const char *fmt;
  uint32_t kind;
  uint32_t svc;
  uint32_t reserved;
};
extern const dbgripsnsd dbgripsnsdft[DBGRIPSN_COUNT + 1];

uint32_t dbgrip_ub8name_toub4(uint64_t id);
const stfilmd *dbgripgsoma_get_stobmd_addr(dbgc *ctx, uint32_t fid, int allownone);
uint32_t dbgripsnsft_find_snstype(dbgc *ctx, const char *name);

// These raise on failure.
void dbgripsnsgfn1_gen_fname_1(dbgc *ctx, char *buf, uint32_t typ, uint32_t fid, uint32_t oid_lo,
                               uint32_t oid_hi, int setaside);
void dbgripsnsgfl_gen_floc(dbgc *ctx, fileloc *fl, uint32_t typ, uint32_t fid, uint32_t oid_lo,
                           uint32_t oid_hi, int setaside);
void dbgripgsfn_gen_osty_sweep_fname(dbgc *ctx, char *buf, uint32_t oid_lo, uint32_t oid_hi);
void dbgripsnsrf_relocate_stgfile(dbgc *ctx, uint32_t from, uint32_t to, uint32_t fid,
                                  uint32_t oid_lo, uint32_t oid_hi, int setaside);
void dbgriprstgf_remove_stgfile(dbgc *ctx, uint32_t typ, uint32_t fid, uint32_t oid_lo,
                                uint32_t oid_hi);

int dbgripcsfx_check_stgf_exist(dbgc *ctx, uint32_t typ, uint32_t fid, uint32_t oid_lo,
                                uint32_t oid_hi, int setaside);
int dbgripgsfi_get_swpfn_info(dbgc *ctx, const char *fname, uint32_t *fid, uint64_t *oid,
                              uint32_t *typ);
uint32_t dbgripsnsfst_find_snstype(dbgc *ctx, const char *fname);
uint32_t dbgripstfpx_find_ftypfx(dbgc *ctx, const char *prefix);

}  // extern "C"

#endif
