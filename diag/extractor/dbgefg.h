// Flood-control counting: a small hash table in the framework's shared
// fixed area, so that all processes of a host count together. An entry
// holds a key, its count controls, a fixed time window and optionally an
// array of sub-key slots (one count per problem key under one rule). Every
// change that spans several stores records its step in the table, so that
// the next user repairs what a dead process left half done.
#ifndef QUILL_DIAG_EXTRACTOR_DBGEFG_H
#define QUILL_DIAG_EXTRACTOR_DBGEFG_H

#include <cstddef>
#include <cstdint>

#include "kernel/kgapi.h"

extern "C" {

struct dbgc;
struct kghds;
struct kgsmp;

// Which occurrences are let through; defaults (1, 1, 1, 0, 60).
struct dbgefg_countctl {
  uint16_t n;           // first occurrence let through in a period
  uint16_t l;           // let through per period; 0: all from the n-th on
  uint16_t r;           // periods that may let through; 0: unlimited
  uint16_t m;           // let through per window; 0: unlimited
  uint16_t t;           // window in minutes
  uint32_t wstart;      // centiseconds (low 32 bits) the window started at
  uint32_t disabled;    // nonzero: counted, never suppressed
};

// Recovery steps of a table.
enum : uint32_t {
  DBGEFG_REC_NONE = 0,
  DBGEFG_REC_INIT = 1,      // buckets and gate being allocated
  DBGEFG_REC_FREE = 2,      // the recovery chunk is to be freed
  DBGEFG_REC_LINK = 3,      // entry being linked at its bucket's head
  DBGEFG_REC_UNLINK = 4,    // entry being unlinked
  DBGEFG_REC_SUBKEY = 5,    // a sub-key slot of the recovery entry being taken
  DBGEFG_REC_SKSLOT = 6,    // (entry's own record) slot index being filled
};

enum : uint32_t { DBGEFG_MAGIC = 0x54ae6b71u };
enum : uint16_t { DBGEFG_COUNT_MAX = 0xffff };   // counts stop here
enum : size_t { DBGEFG_DUMP_MAX = 100000 };

struct dbgefg_ht {
  kghds *heap;              // the shared heap of the fixed area
  kgglk *buckets;           // circular lists, self-linked when empty
  uint16_t nbuckets;
  uint32_t recstate;        // DBGEFG_REC_*
  uint32_t recbucket;       // bucket of an insertion in progress
  void *recchunk;           // chunk or entry of the step in progress
  void *gate;               // zero-filled object of the host's size, or null
};

// The entry's sub-key recovery record.
struct dbgefg_skrec {
  uint32_t state;           // 0 or DBGEFG_REC_SKSLOT
  uint32_t slot;
};

// A sub-key slot: its data area, its count and the stored key's length
// (a slot matches only a key of the same length and bytes).
struct dbgefg_sk {
  uint8_t *data;
  uint16_t count;
  uint16_t len;
  uint8_t inuse;
};

struct dbgefg_htel {
  uint8_t *key;             // the key bytes, right after this header
  uint16_t keylen;
  uint16_t count;           // occurrences in the window, all sub-keys together
  dbgefg_countctl ctl;
  dbgefg_sk *slots;         // nslots slots, or null
  uint16_t nslots;
  uint16_t slotsz;          // bytes of each slot's data area
  dbgefg_skrec *rec;
  uint32_t size;            // bytes of the whole allocation
  kgglk link;               // bucket chain
  uint32_t magic;
};

struct dbgefg_htit {
  dbgefg_ht *ht;
  uint32_t bucket;
  dbgefg_htel *cur;
};

// Results of dbgefgHtIncCount.
enum {
  DBGEFG_NOENTRY = 0,
  DBGEFG_PASS = 1,
  DBGEFG_SUPPRESS = 2,
  DBGEFG_BUSY = 3,
};

// The host's gate: (kernel context, gate object, 0 get / 1 release),
// nonzero when obtained or released.
typedef int (*dbgefg_gate_fn)(kgsmp *gp, void *gate, int op);

void dbgefgHtInit(dbgc *ctx, dbgefg_ht *ht, uint16_t nbuckets, kghds *heap, int wantgate);
void dbgefgHtFree(dbgc *ctx, dbgefg_ht *ht);
int dbgefgHtAddSK(dbgc *ctx, dbgefg_ht *ht, const void *key, uint16_t keylen,
                  const dbgefg_countctl *ctl, uint16_t nslots, uint16_t slotsz);
int dbgefgHtIncCount(dbgc *ctx, dbgefg_ht *ht, const void *key, uint16_t keylen, const void *sk,
                     uint16_t sklen);
// dbgefgHtIncCount for a caller that counts one occurrence under several
// keys (the error decision): it gives the kgghash (seed 0) of the key and
// of the sub-key, and the window's clock (dbgefgNow), each taken once for
// all of its counts.
int dbgefgHtIncCountHashed(dbgc *ctx, dbgefg_ht *ht, const void *key, uint16_t keylen, uint32_t hash,
                           const void *sk, uint16_t sklen, uint32_t skhash, uint32_t now);
// The window's clock: the low 32 bits of the centisecond clock.
uint32_t dbgefgNow(void);
uint16_t dbgefgHtGetCount(dbgc *ctx, dbgefg_ht *ht, const void *key, uint16_t keylen,
                          const void *sk, uint16_t sklen, int *found);
int dbgefgHtResetCount(dbgc *ctx, dbgefg_ht *ht, const void *key, uint16_t keylen, const void *sk,
                       uint16_t sklen);
int dbgefgHtUpdate(dbgc *ctx, dbgefg_ht *ht, const void *key, uint16_t keylen,
                   const dbgefg_countctl *ctl, int reset);
int dbgefgHtUpdDisable(dbgc *ctx, dbgefg_ht *ht, const void *key, uint16_t keylen,
                       uint32_t value);
int dbgefgHtRemove(dbgc *ctx, dbgefg_ht *ht, const void *key, uint16_t keylen);
dbgefg_htel *dbgefgHtFindEntry(dbgc *ctx, dbgefg_ht *ht, const void *key, uint16_t keylen);
dbgefg_htel *dbgefgHtStartIt(dbgc *ctx, dbgefg_ht *ht, dbgefg_htit *it);
dbgefg_htel *dbgefgHtNextIt(dbgc *ctx, dbgefg_htit *it);
int dbgefgEvalCountControl(const dbgefg_countctl *ctl, uint32_t c);
dbgefg_countctl *dbgefgResetCountControl(dbgefg_countctl *ctl);
int dbgefgGetFCGate(dbgc *ctx, dbgefg_ht *ht);
int dbgefgReleaseFCGate(dbgc *ctx, dbgefg_ht *ht);
void dbgefgHtRecover(dbgc *ctx, dbgefg_ht *ht);
void dbgefgHtElValidate(dbgc *ctx, dbgefg_htel *el);
void dbgefgHtElValidateFull(dbgc *ctx, dbgefg_htel *el);
void dbgefgHtElResetCount(dbgc *ctx, dbgefg_htel *el, int force);

// Test seam: called at each cut point of a change (a crash test kills the
// process there). Never set outside tests.
extern void (*dbgefg_cut_seam)(uint32_t point);
// Test seam: nonzero makes the full entry check take its 128-bit path on a
// CPU that has a wider one. Never set outside tests.
extern int dbgefg_narrow_seam;

}  // extern "C"

// Cut points given to dbgefg_cut_seam: operation plus the step just done.
enum : uint32_t {
  DBGEFG_CUT_ADD = 0x100,
  DBGEFG_CUT_INC = 0x200,
  DBGEFG_CUT_REMOVE = 0x300,
};
// Steps of each operation, for loops over all cut points.
enum : uint32_t { DBGEFG_CUT_ADD_STEPS = 8, DBGEFG_CUT_INC_STEPS = 10, DBGEFG_CUT_REMOVE_STEPS = 7 };

#endif
