// Repository file locks: a 64-slot table shared by the threads of the
// process, then an exclusive record lock on <name>_<id1>_<id2>.lck in the
// home's lck directory. The table polls in 50 ms steps up to the time-out;
// the file lock is waited for in the kernel, bounded by the time-out.
#ifndef QUILL_DIAG_HOME_DBGRFL_H
#define QUILL_DIAG_HOME_DBGRFL_H

#include <cstdint>
#include <pthread.h>

#include "diag/home/dbgrfs.h"
#include "platform/runtime/slrt.h"

extern "C" {

struct dbgdArgBlock;

struct dbgc;

enum : uint32_t { DBGRF_LCK_MAGIC_BEG = 0x6aca649bu, DBGRF_LCK_MAGIC_END = 0x798edd42u };
enum { DBGRF_LCK_SLOTS = 64, DBGRF_LCK_FREE = 1, DBGRF_LCK_HELD = 2 };
enum {
  DBGRF_ERR_LOCK = 48110,
  DBGRF_ERR_UNLOCK = 48111,
  DBGRF_ERR_LOCKTIME = 48132,
  DBGRF_ERR_LOCKFULL = 48152,
  DBGRF_ERR_OSLOCKTIME = 48170,
  DBGRF_ERR_OSLOCKMODE = 48171,
  DBGRF_ERR_OSUNLINK = 48190,
  DBGRF_ERR_OSUNLOCK = 48196,
  DBGRF_ERR_OSGETFL = 48197,
};

// OS side of a held lock.
struct sdbgrf_lockds {
  int32_t fd;
  char path[DBGRF_PFNAME_LEN + 1];
  int32_t keep;                        // bit 0: leave the lock file at release
  pthread_t owner;                     // the taking thread
  char ownertext[24];
  // An exclusive lock of a kept file: this acquisition's number in the
  // process (0: none could be written), and the number of this process's
  // acquisition whose mark the file still held when taken (0: the last
  // holder was another process, or is unknown).
  uint64_t seq;
  uint64_t prev_seq;
};

// A held lock; the registry slot is the second word, as for every object
// the open-file registry tracks.
struct dbgrf_lck_hdl {
  uint32_t magicbeg;
  dbgr_openent *slot;
  sdbgrf_lockds lds;
  uint32_t magicend;
};

struct dbgrf_lck_slot {
  char name[2];
  uint32_t id1;
  uint32_t id2;
  uint16_t state;
  int64_t acquired;
  sdbgrf_lockds *desc;
};

int dbgrfgl_get_lock(dbgc *ctx, uint32_t timeout, const char *name, uint32_t id1, uint32_t id2,
                     const char *where, dbgrf_lck_hdl **out, int keep, const char *althome);
int dbgrfrl_release_lock(dbgc *ctx, const char *name, uint32_t id1, uint32_t id2,
                         const char *where, dbgrf_lck_hdl **hdl);
uint32_t dbgrfclt_cleanup_lck_table(dbgc *ctx, int quiet);
void dbgrfdlt_dump_lck_table(dbgc *ctx);
// The "dumpHVDLockTable" debug action (called through the action type).
uint32_t dbgrfdlta_dump_lck_table_act(dbgc *ctx, dbgdArgBlock *args);
void dbgrfdl_dump_lock(dbgc *ctx, int n, int kind, const dbgrf_lck_hdl *hdl);

void dbgrf_lck_match(dbgc *ctx, const char *name, uint32_t id1, uint32_t id2,
                     dbgrf_lck_hdl *hdl, uint32_t timeout, const char *where, const char *path,
                     uint32_t *slot, sdbgrf_lockds *desc);
void dbgrflu_lock_update(dbgc *ctx, dbgrf_lck_hdl *hdl, uint32_t slot, const char *name,
                         uint32_t id1, uint32_t id2);
int dbgrf_lck_rls(dbgc *ctx, const char *name, uint32_t id1, uint32_t id2);
void dbgrffli_file_lock_init(void);

int sdbgrfubln_build_lock_name(dbgc *ctx, const char *name, uint32_t id1, uint32_t id2,
                               const char *althome, char *buf, size_t size, sdbgrf_lockds *desc);
int sdbgrfugl_get_lock(slerc *rec, const char *path, sdbgrf_lockds *desc, int shared,
                       uint32_t timeout, int keep);
int sdbgrfurl_release_lock(slerc *rec, sdbgrf_lockds *desc);
int sdbgrfuio_is_owner(const sdbgrf_lockds *desc);
const char *sdbgrfudo_dump_owner(sdbgrf_lockds *desc);
void sdbgrfudl_dump_lockds(dbgc *ctx, const sdbgrf_lockds *desc);

// The number (sdbgrf_lockds.seq) of the acquisition through which the
// calling thread holds the key now, 0 when it does not hold it.
uint64_t dbgrf_lck_held_seq(const char *name, uint32_t id1, uint32_t id2);

// A copy of one table slot, for checks and tests.
int dbgrf_lck_slot_get(uint32_t idx, dbgrf_lck_slot *out);
uint16_t dbgrf_lck_hwm(void);

}  // extern "C"

#endif
