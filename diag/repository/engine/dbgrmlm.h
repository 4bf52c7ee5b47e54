// Relation locks: a named file lock of the repository ("AM" and the two
// halves of the relation name's 64-bit hash) held by writers of a relation
// across threads and processes. The calls signal their errors.
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRMLM_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRMLM_H

#include <cstdint>

extern "C" {

struct dbgc;
struct dbgrf_lck_hdl;

enum : uint32_t { DBGRMLM_MODE = 1 };
// Timeouts of the callers, in seconds.
enum : uint32_t { DBGRMLM_WAIT_OPEN = 3, DBGRMLM_WAIT_NONE = 0, DBGRMLM_WAIT_BACKUP = 30 };
enum { DBGRMLM_NAME = 32 };
enum { DBGRMLM_ERR_SIMULATED = 48132 };

// The lock record ("lock").
struct dbgrmlmlr {
  char type[4];               // "AM"
  uint32_t id1;               // high half of the name hash
  uint32_t id2;               // low half
  uint32_t mode;
  dbgrf_lck_hdl *hdl;
  uint64_t wait_ms;           // time spent acquiring
  char name[DBGRMLM_NAME];    // NUL-terminated; longer names are cut
};

// djb2-64 of the bytes up to the NUL.
uint64_t dbgrmlm_hash(const char *name);
// Fills type, ids and name; the mode is not used.
void dbgrmlmfn_form_name(const char *name, uint32_t mode, dbgrmlmlr *lr);
// The name must be an identifier of at most 30 characters (48202 with 4,
// 48204 with 3); on success the record is in *slot.
void dbgrmlmal_acquire_lock(dbgc *ctx, dbgrmlmlr **slot, const char *name, uint32_t mode, uint32_t timeout,
                            const char *althome);
void dbgrmlmrl_release_lock(dbgc *ctx, dbgrmlmlr **slot);
// The relation's transaction lock ("AT", same ids): held by a transaction
// from its first open of the relation for writing to its end, so that
// another writer waits for that end before it takes the relation lock
// rather than meeting the transaction's pages half way. Released with
// dbgrmlmrl_release_lock.
void dbgrmlm_take_turn(dbgc *ctx, dbgrmlmlr **slot, const char *name, uint32_t timeout, const char *althome);

// The relation-name checks shared by the store: 0 when the name may reach
// a file or a lock; else signals 48204 (pos, length, 30) or 48202 (4, name).
void dbgrmlm_check_name(dbgc *ctx, const char *name, uint32_t pos);

}  // extern "C"

#endif
