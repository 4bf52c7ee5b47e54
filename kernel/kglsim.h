// The shared-pool LRU simulator: simulated objects and heaps on per-subpool
// lists reaching a multiple of the pool, hit counting per bucket, advice rows,
// resizing, recovery after a dead process and dumps.
#ifndef QUILL_KERNEL_KGLSIM_H
#define QUILL_KERNEL_KGLSIM_H

#include <cstddef>
#include <cstdint>

#include "kernel/kgg.h"
#include "kernel/kgsm.h"

extern "C" {

typedef struct kglsimob kglsimob;
typedef struct kglsimhp kglsimhp;

// The two words of the library cache's shared area that the simulator reads.
struct kglsg {
  uint32_t hbc_kglsg;        // hash-bucket count, a power of two
  uint8_t nsc_kglsg;         // namespace count
};

inline constexpr uint32_t KGLSIM_BKTS = 20;
inline constexpr uint32_t KGLSIM_LISTS = 16;
inline constexpr uint32_t KGLSIM_OBPB = 35;       // objects per batch
inline constexpr uint32_t KGLSIM_HPPB = 92;       // heaps per batch
inline constexpr uint32_t KGLSIM_HASH1 = 1024;
inline constexpr uint32_t KGLSIM_HASH2 = 256;
inline constexpr uint32_t KGLSIM_FREE = 0xffff;

struct kglsimbkt {
  uint64_t start;
  uint64_t size;
  uint32_t ht;
  uint64_t tm;
  uint64_t ld;
  uint64_t *nssz;
  uint32_t *nsct;
  uint64_t tot;
  uint32_t cnt;
  kgglk head;
};

struct kglsimlru {
  uint32_t bktcnt;
  kglsimbkt bkt[KGLSIM_BKTS];
  uint64_t dropld;
  uint32_t dropct;
  kgglk *cursor;
  uint32_t rebalcnt;
  uint32_t watch;
  uint16_t rowmask;
};

struct kglsimpin {
  uint32_t flags;            // 4: invalid heaps wait on the list
  uint32_t invcnt;
  kgglk head;
  uint32_t *spct;
  uint64_t *spsz;
  uint64_t sptm;
  uint32_t *jpct;
  uint64_t *jpsz;
  uint64_t jptm;
};

struct kglsimfl {
  uint32_t cnt;
  kgglk head;
};

struct kglsimob {
  kgglk link;
  uint32_t state;
  uint32_t key[4];
  uint8_t klen;
  uint8_t row;
  uint16_t nml;
  uint16_t chno;
  uint8_t typ;
  uint8_t nsp;
  uint16_t pmk[2];
  uint32_t ltm[2];
  kglsimhp *hp[16];
};

struct kglsimhp {
  uint32_t state;
  uint32_t flags;            // 1: java pool
  kgglk link;
  kglsimhp **slot;
  kglsimob *ob;
  uint32_t ct;
  uint8_t da;
  uint8_t lt;
  uint8_t list;
  uint8_t bkt;
  uint32_t sz;
  uint32_t tm;
  uint32_t ts;
};

// A recovery record: what a multi-step change is about to do.
struct kglsimrec {
  uint32_t state;
  kglsimob *ob;
  void *hp;
  void *slot;                // or an old bucket head
  kglsimob *exob;
  void *key;                 // or a new bucket head
  uint32_t w7;               // row, list or bucket
  uint32_t w8;               // chno, row or last key word
  uint32_t w9;               // rewrite flag or heap state
  uint32_t w10;              // insert flag or heap index
  uint32_t w11;              // pin flag or last key word
  uint16_t klen, nml, typ, nsp;
  uint32_t marker;           // 101 object batch, 102 heap batch
  void *bptr;
  uint32_t brow;
};

struct kglsimsg {
  uint32_t state;            // 1 on, 2 winding down
  uint64_t shared_pool;
  uint64_t java_pool;
  uint64_t memnfy;           // batches added after setup
  uint32_t granule;
  uint32_t rows;
  uint32_t lpp;              // lists per pool
  kglsimpin *pin;
  kglsimlru lru[KGLSIM_LISTS];
  kgglk **hash;
  kglsimfl *frob;
  kglsimfl *frhp;
  uint64_t ldtm, jldtm;
  uint32_t ldct, jldct;
  uint64_t tltm;
  uint64_t unusable[2];
  uint32_t mem, pinv, lrbc, lrbz, bktd, lscn, grpct, robc, rhpc, sfc;
  void *latarea;
  void *alatarea;
  kgslt **lat;
  kgslt **alat;
  kglsimrec *rec;
  uint32_t nns;              // namespace count the arrays were made for
};

typedef void (*kglsim_unusable_cb)(kgsmp *ctx, int32_t pool, uint64_t *out);

struct kglsimpg {
  uint32_t pst;              // parse start time
  uint32_t sampling;
  uint32_t seed;
  uint64_t poff;             // parse offset
  kglsim_unusable_cb unusable_cb;
};

// Namespace memory record.
struct kglsimmi {
  uint32_t ns, pinct, pinsz, lruct, lrusz;
};

// Advice record; the caller zeroes the cursor before the first call.
struct kglsimadv {
  uint32_t estsz, poolsz, size, hits, count, ldtm, svtm, cursor;
  int64_t offset;
  uint64_t cnum, cden, csize;
  uint32_t chits, ccount;
  uint64_t cld, csv;
  uint32_t rows;
};

// A sample of a bucket taken before a resize.
struct kglsimsmp {
  uint64_t end;
  uint32_t hits;
  uint64_t tm;
};

// Record sizes as the memory accounting counts them.
inline constexpr size_t KGLSIM_OBSZ = sizeof(kglsimob);
inline constexpr size_t KGLSIM_HPSZ = sizeof(kglsimhp);
inline constexpr size_t KGLSIM_OBBATCH = KGLSIM_OBPB * sizeof(kglsimob);
inline constexpr size_t KGLSIM_HPBATCH = KGLSIM_HPPB * sizeof(kglsimhp);

// Setup and switching.
uint32_t kglsim_pool_init(kgsmp *ctx, int32_t flag, const uint32_t *params, uint64_t java_size);
uint32_t kglsim_sga_init(kgsmp *ctx, int32_t flag, uint32_t count, uint64_t shared_size, uint32_t lpp,
                         uint32_t granule, uint32_t ignored, uint32_t nns);
void kglsim_sga_bktinit(kgsmp *ctx, uint64_t size, uint32_t lpp, int32_t pool);
int32_t kglsim_pga_init(kgsmp *ctx, kglsim_unusable_cb cb);
void kglsim_sga_free(kgsmp *ctx);
void kglsim_modify(kgsmp *ctx, int32_t ignored, int32_t on);
void kglsim_set_objtyp(kgsmp *ctx, kglsimhp *heap, uint32_t type);

// Objects and heaps.
void kglsim_upd_newhp(kgsmp *ctx, const uint32_t *key, uint32_t klen, uint32_t nml, uint32_t chno,
                      uint32_t typ, uint32_t nsp, uint32_t index, kglsimhp **slot);
void kglsim_additional_heap(kgsmp *ctx, uint32_t index, kglsimhp *heap, kglsimhp **slot);
void kglsim_chk_objlist(kgsmp *ctx, uint32_t row);
void kglsim_chk_heaplist(kgsmp *ctx, uint32_t row);
void kglsim_fr_pininvlhp(kgsmp *ctx, uint32_t row);
kglsimrec *kglsim_fr_simhp(kgsmp *ctx, kglsimhp *heap, int32_t list, int32_t row, kglsimhp **slot);
void kglsim_fr_simobj(kgsmp *ctx, kglsimob *ob, int32_t row);
int32_t kglsim_verify_inval(kgsmp *ctx, kglsimob *ob, int32_t row);
void kglsim_fr_simstate(kgsmp *ctx, uint32_t row, uint32_t list);
int32_t kglsim_chg_simhp_inval(kgsmp *ctx, kglsimhp **slot);
int32_t kglsim_chg_simhp_noob(kgsmp *ctx, kglsimhp *heap, uint32_t type);
int32_t kglsim_chg_simhp_free(kgsmp *ctx, kglsimhp **slot);
int32_t kglsim_shs(kgsmp *ctx, kglsimhp *heap, uint32_t size, uint32_t flags);
void kglsim_updtm_simhp(kgsmp *ctx, kglsimhp *heap, uint32_t mask, uint32_t time);
uint32_t kglsim_updtm_simob(kgsmp *ctx, kglsimhp *heap, uint32_t key, uint32_t time);

// Pins, unpins, rebalancing, scans.
int32_t kglsim_pin_simhp(kgsmp *ctx, kglsimhp *heap);
int32_t kglsim_unpin_simhp(kgsmp *ctx, kglsimhp **slot, uint32_t list, uint32_t flags);
int32_t kglsim_unpin_simhp_try_fast(kgsmp *ctx, kglsimhp **slot, uint32_t list, uint32_t flags);
int32_t kglsim_unpin_simhp_new(kgsmp *ctx, kglsimhp **slot, uint32_t list, uint32_t flags, int32_t fast);
void kglsim_rebalance_lru_all(kgsmp *ctx, int32_t row, uint32_t list);
void kglsim_rebalance_lru(kgsmp *ctx, int32_t row, uint32_t list, uint32_t bkt);
void kglsim_rebal_pull_simhp(kgsmp *ctx, kglsimrec *rec, kglsimhp *heap, kglsimbkt *from, kglsimbkt *to,
                             uint32_t toidx, uint32_t list);
void kglsim_mv_lru2pin(kgsmp *ctx, kglsimrec *rec, kglsimhp *heap, kglsimbkt *bkt, uint32_t list,
                       uint32_t row);
int32_t kglsim_scan_lru(kgsmp *ctx, uint32_t list, uint32_t flags);

// Statistics, advice, resizing, sampling.
uint64_t kglsim_get_pinsz(kgsmp *ctx, int32_t ignored);
uint32_t kglsim_get_pinct(kgsmp *ctx, int32_t pool);
uint64_t kglsim_get_pintm(kgsmp *ctx, int32_t pool);
uint64_t kglsim_get_unpinsz(kgsmp *ctx, int32_t pool);
uint32_t kglsim_get_loadinfo(kgsmp *ctx, uint64_t *time, uint32_t *count, int32_t pool);
int32_t kglsim_meminfo(kgsmp *ctx, kglsimmi *rec, uint32_t ns);
int32_t kglsim_meminfo_ex(kgsmp *ctx, kglsimmi *rec, uint32_t ns, int32_t pool);
int32_t kglsim_lruinfo(kgsmp *ctx, kglsimadv *rec);
int32_t kglsim_lruinfo_ex(kgsmp *ctx, kglsimadv *rec, int32_t pool);
void kglsim_update_simresz(kgsmp *ctx, uint32_t flags, uint64_t size, uint32_t lpp, uint32_t subpool);
void kglsim_interpolate_stats(kgsmp *ctx, uint32_t list, uint32_t n, const kglsimsmp *samples);
uint32_t kglsim_interpolate_hits(const kglsimsmp *samples, uint32_t n, uint64_t x);
uint64_t kglsim_interpolate_time(const kglsimsmp *samples, uint32_t n, uint64_t x);
void kglsim_update_unusable_free(kgsmp *ctx, int32_t pool);
int32_t kglsim_update_global_parseoffset(kgsmp *ctx, uint64_t amount, int32_t flag);
uint64_t kglsim_get_parseoffset(kgsmp *ctx, int32_t flag);
void kglsim_set_parseoffset(kgsmp *ctx, uint64_t v, int32_t flag);
uint32_t kglsim_get_parsestarttime(kgsmp *ctx);
void kglsim_set_parsestarttime(kgsmp *ctx, uint32_t t);
int32_t kglsim_start_sample(kgsmp *ctx, int32_t ignored);
int32_t kglsim_end_sample(kgsmp *ctx);
int32_t kglsim_get_samplingstate(kgsmp *ctx);
uint32_t kglsim_get_samplingfactor(kgsmp *ctx);

// Recovery and dumps.
int32_t kglsim_cleanup(kgsmp *ctx, int32_t row, int32_t list);
int32_t kglsim_cln(kgsmp *ctx, void *ignored, kgslt *latch);
void kglsim_simhp_pinlst(kgsmp *ctx, kglsimhp *heap, uint32_t row, int32_t insert);
void kglsim_simhp_cntlru(kgsmp *ctx, uint32_t list);
void kglsim_simhp_remlru(kgsmp *ctx, kglsimhp *heap, uint32_t list);
void kglsim_simob_addfrlst(kgsmp *ctx, kglsimob *ob, uint32_t row);
void kglsim_simhp_addfrlst(kgsmp *ctx, kglsimhp *heap, uint32_t row);
void kglsim_dump(kgsmp *ctx, int32_t level);
void kglsim_dump_object(kgsmp *ctx, kglsimob *ob, int32_t level, uint32_t indent);
void kglsim_dump_heap(kgsmp *ctx, kglsimhp *heap, int32_t level, uint32_t indent);

}  // extern "C"

// The simulator is on or winding down.
inline bool kglsim_active(kgsmp *ctx) {
  kglsimsg *sg = ctx->kgsmsp_ ? ctx->kgsmsp_->kglsimsga_ : nullptr;
  return sg && (sg->state & 3);
}

// Crash seam for tests: called with each recovery state as it is recorded.
namespace kglsimtest {
extern void (*on_state)(uint32_t state);
}

#endif
