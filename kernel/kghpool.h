// Shared pools: the pool root's fields, subpool blocks, the granule header,
// the latch directory, the recovery entries with their undo logs, and the
// latch protocol every change of a shared heap follows.
#ifndef QUILL_KERNEL_KGHPOOL_H
#define QUILL_KERNEL_KGHPOOL_H

#include <cstddef>
#include <cstdint>

#include "kernel/kgh.h"
#include "kernel/kgsm.h"

extern "C" {

// One logged store: the word's address and the value it held.
struct kghrep {
  uintptr_t addr;
  uintptr_t old;
};

inline constexpr uint32_t KGHRE_NSZO = 24;   // chunk header words
inline constexpr uint32_t KGHRE_NU4O = 16;   // 32-bit counts, sizes, list summaries
inline constexpr uint32_t KGHRE_NHDO = 16;   // previous-chunk and descriptor link words
inline constexpr uint32_t KGHRE_NOFF = 32;   // list links

// Recovery entry of one latch index.
struct kghre {
  kghds *heap;               // heap whose change is in progress
  uintptr_t unused;
  uint32_t opt;              // bits 16-23 of the flags of the allocation or free
  void **rtn;                // caller's result word
  void *chunk;               // recreatable chunk being unpinned
  void *arg;                 // its owner latch
  kghds *nested;             // a second heap whose extent is being handed back
  uint32_t szon;
  kghrep szo[KGHRE_NSZO];
  uint32_t u4on;
  kghrep u4o[KGHRE_NU4O];
  uint32_t hdon;
  kghrep hdo[KGHRE_NHDO];
  uint32_t offn;
  kghrep off[KGHRE_NOFF];
};
static_assert(sizeof(kghre) * 8 <= sizeof(kghrearr), "eight recovery entries fit the shared context");

// Granule header: the first chunk follows it. Its next word lies where an
// ordinary extent keeps it, so extent-list walks need not tell them apart.
struct kghnwex {
  kghnwex *self;
  kghnwex *next;
  uint32_t zero;
  kghds *heap;               // owning heap
  kghlst node;               // on the root's reserved or quiescing list
  kghlst part;               // pieces taken out while quiescing
  uint32_t pmin, pmax;
  uint32_t freeb;            // bytes of free chunks in the granule
  uint32_t epoch;
  uint8_t state;             // 1 in a heap, 2 quiescing, 3 reserved, 4 given up
  uint8_t f1;                // 0x02 holds permanent or mark-freeable chunks
  uint8_t f2;                // 0x08 reserved memory
  uint8_t zb;
  uint8_t spn;
  uint8_t adur;              // allocation duration
  uint8_t odur;              // owner duration
  uint8_t sdur;              // saved allocation duration
};
static_assert(offsetof(kghnwex, next) == offsetof(kghext, next), "extent walks share the next word");
// Flags 2 of a granule: its free memory is reserved memory (bit 27) as a whole.
inline constexpr uint8_t KGH_NW_RSVMEM = 0x08;
inline constexpr uint32_t KGH_NWEXHDR = (uint32_t)((sizeof(kghnwex) + 7) & ~(size_t)7);

// Latch directory.
struct kghldslot {
  kghldslot *link;           // chain of the key's bits 8-12
  uint8_t state;             // 1 free, 2 used
  uint8_t flags;
  uint8_t spn;
  uintptr_t key;
};
inline constexpr uint32_t KGH_LDIR_SLOTS = 1024;
struct kghldir {
  uint8_t state;             // 2 open, 3 closed
  uint16_t last;             // last allocated slot
  kghldslot slot[KGH_LDIR_SLOTS + 1];   // slot 0 unused
  kghldslot *chain[32];
};

// Fields of a pool root: they follow its 255 buckets.
struct kghspb;
struct kghpool {
  kghspb *sp[8];             // entry 0 null; 1..7 the subpool blocks
  uint32_t unused;
  kghldir *ldir;
  uint32_t pflags;           // 0x20 durations enabled, 0x8000 java pool
  uint8_t policy;
  uint32_t durmap[4];        // duration d -> heap index durmap[d-1]
  uint32_t grow[4];          // duration cursor, subpool cursor, last duration, last subpool
  uint32_t growmask;          // changed by compare-and-swap on shared pools
  uint32_t nsp;
  uint32_t rsvpct, rsvmin;
  uint8_t op;
  uint32_t opstat, opepoch, cursz, savesz, tgtcnt;
  uint32_t unused2[2];
  uint32_t qcur, qcnt;
  kghlst qlist;
  uint32_t rsvcnt;
  kghlst rsvlist;
};
inline constexpr uint32_t KGHP_DUR = 0x20;
inline constexpr uint32_t KGHP_JAVA = 0x8000;
inline constexpr unsigned KGH_POOL_NBK = 255;
inline constexpr size_t KGH_POOL_ROOT_SIZE = KGH_DS_SIZE(KGH_POOL_NBK) + sizeof(kghpool);

// Subpool block: back pointer, four duration heaps of 255 buckets, four LRU
// descriptors, one list head (a java pool's free pages) and its two counts.
inline constexpr size_t KGH_SPB_HEAPS = sizeof(void *);
inline constexpr size_t KGH_SPB_LRUS = KGH_SPB_HEAPS + 4 * KGH_DS_SIZE(KGH_POOL_NBK);
inline constexpr size_t KGH_SPB_LIST = KGH_SPB_LRUS + 4 * sizeof(kghlrud);
inline constexpr size_t KGH_SPB_SIZE = (KGH_SPB_LIST + sizeof(kghlst) + 2 * sizeof(uint32_t) + 15) & ~(size_t)15;

inline kghpool *kghpoolof(kghds *root) {
  return reinterpret_cast<kghpool *>(reinterpret_cast<char *>(root) + KGH_DS_SIZE(KGH_POOL_NBK));
}
inline kghds *kghspb_heap(kghspb *b, unsigned k) {
  return reinterpret_cast<kghds *>(reinterpret_cast<char *>(b) + KGH_SPB_HEAPS + k * KGH_DS_SIZE(KGH_POOL_NBK));
}
inline kghlrud *kghspb_lru(kghspb *b, unsigned k) {
  return reinterpret_cast<kghlrud *>(reinterpret_cast<char *>(b) + KGH_SPB_LRUS + k * sizeof(kghlrud));
}
inline bool kgh_is_root(const kghds *h) { return h && (h->flg & KGHF_POOL) && h->spn == 0 && h->dur == 0; }
// The root of a pool heap: the block's back pointer, found from the
// duration number; the root itself for a root.
inline kghds *kgh_pool_root(kghds *h) {
  if (!h || !(h->flg & KGHF_POOL)) return nullptr;
  if (h->spn == 0 || h->dur == 0) return h;
  char *b = reinterpret_cast<char *>(h) - KGH_SPB_HEAPS - (size_t)(h->dur - 1) * KGH_DS_SIZE(KGH_POOL_NBK);
  return *reinterpret_cast<kghds **>(b);
}

// Extent header size and owner of a heap's extent.
inline size_t kgh_exthdr(const kghds *h) { return (h->flg & KGHF_POOL) ? KGH_NWEXHDR : sizeof(kghext); }
inline kghds *kgh_ext_owner(const kghds *h, const void *x) {
  return (h->flg & KGHF_POOL) ? static_cast<const kghnwex *>(x)->heap : static_cast<const kghext *>(x)->heap;
}

extern const uint32_t kghdurflag[5];

// Pool entry points.
void kghspini(kgsmp *ctx, kghds *root, size_t extsz, kghds *parent, int alt, int het, int cat, int xcat,
              int nbk, const uint32_t *bksz, const uint32_t *bkcls, uint32_t opts, void *blocks, uint32_t nsp,
              uint32_t rsvpct, uint32_t rsvmin, const char *name);
void kghphini(kgsmp *ctx, kghds *heap, uintptr_t key, uint32_t dur, size_t extsz, kghds *parent, int alt,
              int het, int stat, int nbk, const uint32_t *bksz, const uint32_t *bkcls, uint32_t opts,
              const char *name);
kghds *kghspds_keyed(kgsmp *ctx, kghds *root, uintptr_t key, uint32_t dur);
kghds *kgh_get_spds_by_chunk(kgsmp *ctx, kghds *root, const void *addr);
// The subpool number in the header of the granule holding the address.
uint8_t kgh_get_chunk_idx(kgsmp *ctx, const void *addr);
// The same for an address an error report or a check was handed, which may
// lie outside this pool's granules: the granule header is read only when it
// can be read, and only a heap of this pool is answered (else null).
kghds *kgh_get_spds_by_any_addr(kgsmp *ctx, kghds *root, const void *addr);
void kghspsrc(kgsmp *ctx, kghds *root, int on);
void kghspsjv(kgsmp *ctx, kghds *root, int on);
void kghlatch_dir_init(kgsmp *ctx, kghds *root, kghldir *mem);
int kghlatch_register(kgsmp *ctx, kghds *root, uintptr_t key, int fa, int fb);
void kghlatch_dir_end(kgsmp *ctx, kghds *root);
void kghpolini(kgsmp *ctx, kghds *root, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uint8_t policy,
               int enable);
void kghpolini2(kgsmp *ctx, kghds *root, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uint8_t policy,
                int enable);
void kghenable_policy(kgsmp *ctx, kghds *root);
void kghfsh(kgsmp *ctx, kghds *heap);
void kghset_hsflag(kgsmp *ctx, kghds *heap, uint8_t bits);
void kghclear_hsflag(kgsmp *ctx, kghds *heap, uint8_t bits);
int kghissga(kgsmp *ctx, kghds *heap);
void kgh_init_nwex(kgsmp *ctx, kghds *heap, void *granule);
int kgh_size_sanity_check(kgsmp *ctx, kghds *heap, size_t size);
int kghlkchknw(kghds *heap);
void kghlatch_dir_dump(kgsmp *ctx, kghds *heap);
void kghldirdmp(kgsmp *ctx, kghldir *dir);
void kghdmp_list(kgsmp *ctx, const char *title, kghlst *list, uint32_t count);

// Recovery.
void kghcln(kgsmp *ctx, int how, kgslt *latch);
void kghundo(kgsmp *ctx, kghre *re, kghds *heap);
void kghunphy(kgsmp *ctx, kghre *re);
void kghunalo(kgsmp *ctx, kghre *re, kghds *heap);
void kghunfre(kgsmp *ctx, kghre *re, kghds *heap);
void kghunfun(kgsmp *ctx, kghre *re, kghds *heap);
void kghunfhp(kgsmp *ctx, kghre *re, kghds *heap);
void kghungjex(kgsmp *ctx, kghre *re, kghds *heap);
void kghunfjex(kgsmp *ctx, kghre *re, kghds *heap);
void kghlkremf(kghre *re, kghlst *node);
void kghlkaftf(kghre *re, kghlst *at, kghlst *node);

// Growth of a pool duration heap: a granule from the host into nex.
bool kgh_pool_getgran(kgsmp *ctx, kghds *heap, size_t m, uintptr_t key);

// Test seam: called after every logged store is recorded and at every
// commit, before the store or the commit happens. Tests only.
extern void (*kghrec_test_seam)(kghre *re, int commit);

}  // extern "C"

// The recovery entry of this thread's latched change, null while none runs:
// every store into shared heap state is logged there first.
extern __thread kghre *kghrlog_ __attribute__((tls_model("initial-exec")));

enum kghlogk { KGHL_SZO, KGHL_U4O, KGHL_HDO, KGHL_OFF };
void kghlog_slow(kghre *re, kghlogk kind, void *addr, uintptr_t old);
// Logs a word before it is stored while a latched change runs.
template <class T>
inline void kghlog(kghlogk kind, T *addr) {
  static_assert(sizeof(T) == sizeof(uintptr_t) || sizeof(T) == 4, "logged words are whole words or 32 bits");
  if (__builtin_expect(kghrlog_ != nullptr, 0)) {
    uintptr_t v;
    if constexpr (sizeof(T) == 4) v = *reinterpret_cast<uint32_t *>(addr);
    else v = *reinterpret_cast<uintptr_t *>(addr);
    kghlog_slow(kghrlog_, kind, addr, v);
  }
}

// The latch protocol (process side). idx is the latch index (0 the pool
// latch); where is one of the shared context's location words.
kgslt *kgh_latch_of(kgsmp *ctx, unsigned idx);
kghre *kgh_rec_entry(kgsmp *ctx, unsigned idx);
unsigned kgh_latch_idx(kgsmp *ctx, const kghds *heap);
// reidx, when not negative, names the recovery entry instead of idx (a
// check of the root under a subpool latch).
void kgh_latch_get(kgsmp *ctx, kghds *heap, unsigned idx, void *obj, uintptr_t where, int reidx = -1);
void kgh_latch_rel(kgsmp *ctx, unsigned idx, int reidx = -1);
void kgh_rec_commit(kgsmp *ctx, kghre *re);
// Holds the latch of index idx for a scope when on (a shared heap's change).
struct kgh_latch_scope {
  kgsmp *ctx;
  bool on;
  unsigned idx;
  kgh_latch_scope(kgsmp *c, kghds *heap, bool latched, void *obj, uintptr_t where)
      : ctx(c), on(latched), idx(latched ? kgh_latch_idx(c, heap) : 0) {
    if (on) kgh_latch_get(ctx, heap, idx, obj, where);
  }
  ~kgh_latch_scope() {
    if (on) kgh_latch_rel(ctx, idx);
  }
  kgh_latch_scope(const kgh_latch_scope &) = delete;
  kgh_latch_scope &operator=(const kgh_latch_scope &) = delete;
};
// The heap an allocation on a pool root goes to (subpool and duration choice).
kghds *kgh_pool_pick(kgsmp *ctx, kghds *root, uint32_t flags, uintptr_t key, bool *rr);
uint32_t kgh_pool_nsp(kghds *root);

#endif
