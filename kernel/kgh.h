// Heap manager: heaps of chunks in extents, sub-heaps, marks, the heap
// stack, statistics categories, recreatable chunks and their LRU.
//
// Layouts keep the field order and rules of the 32-bit design; every size
// that counted 4-byte words is derived from the real 64-bit layout below
// (KGH_FRBHDR and friends), so callers and tests never hard-code them.
#ifndef QUILL_KERNEL_KGH_H
#define QUILL_KERNEL_KGH_H

#include <cstddef>
#include <cstdint>


extern "C" {

struct kgsmp;
struct kghds;

typedef uintptr_t kghword;

// A node of a circular doubly linked list; a list head is one such node.
struct kghlst {
  kghlst *back;
  kghlst *fwd;
};

// One free-list bucket.
struct kghbk {
  uint32_t minsz;
  uint32_t maxsz;   // no chunk on the list is larger; lets searches skip the list
  kghlst lst;
};

// Chunk header word.
inline constexpr uint32_t KGH_MAGIC_MASK = 0x3u;
inline constexpr uint32_t KGH_MAGIC = 0x1u;
inline constexpr uint32_t KGH_SZ_MASK = 0x03fffffcu;
inline constexpr uint32_t KGH_MAXCHK = 0x03fffffcu;    // largest chunk the header can describe
inline constexpr uint32_t KGH_JAVA = 0x04000000u;
inline constexpr uint32_t KGH_RSV = 0x08000000u;
inline constexpr uint32_t KGH_LAST = 0x10000000u;
inline constexpr uint32_t KGH_CLS_MASK = 0xe0000000u;
inline constexpr uint32_t KGH_CLS_FREEABLE = 0x00000000u;
inline constexpr uint32_t KGH_CLS_MFREE = 0x20000000u;
inline constexpr uint32_t KGH_CLS_PERM = 0x40000000u;
inline constexpr uint32_t KGH_CLS_RECR = 0x80000000u;
inline constexpr uint32_t KGH_CLS_NOACC = 0xa0000000u;
inline constexpr uint32_t KGH_CLS_FREE = 0xc0000000u;

// Allocation flags.
inline constexpr uint32_t KGHAL_TYPE = 0x00000fffu;      // recreatable type
inline constexpr uint32_t KGHAL_SUBEXT = 0x00000fffu;    // type of a sub-heap's extent
inline constexpr uint32_t KGHAL_CLASS = 0x00007000u;
inline constexpr uint32_t KGHAL_PERM = 0x1000u;
inline constexpr uint32_t KGHAL_FREEABLE = 0x2000u;
inline constexpr uint32_t KGHAL_RECR = 0x3000u;
inline constexpr uint32_t KGHAL_MFREE = 0x4000u;
inline constexpr uint32_t KGHAL_DUR1 = 0x00008000u;
inline constexpr uint32_t KGHAL_DUR3 = 0x80000000u;
inline constexpr uint32_t KGHAL_OPC = 0x00ff0000u;
inline constexpr uint32_t KGHAL_OPC_EXT = 0x00070000u;   // the heap manager's own extents
inline constexpr uint32_t KGHAL_ZERO = 0x01000000u;
inline constexpr uint32_t KGHAL_PGALN = 0x02000000u;
inline constexpr uint32_t KGHAL_JAVA = 0x04000000u;
inline constexpr uint32_t KGHAL_SUBPOOL = 0x08000000u;

// Every chunk begins with these two words.
struct kghchk {
  kghword hdr;
  kghchk *prev;              // previous chunk of the extent, null for the first
};

struct kghfree {             // class 6
  kghword hdr;
  kghchk *prev;
  kghlst node;               // free-list node
};

struct kghfrb {              // class 0, freeable
  kghword hdr;
  kghchk *prev;
  const char *cmt;
};

struct kghmfr {              // class 1, mark-freeable
  kghword hdr;
  kghchk *prev;
  kghlst node;               // mark-list node, both null while unbound
  const char *cmt;
};

struct kghprm {              // class 2, permanent chunk
  kghword hdr;
  kghchk *prev;
  kghprm *next;              // next older permanent chunk
  kghword used;              // bits 0-30 bytes in use from the chunk start; bit 31 checked
};

struct kghrcr {              // class 4, recreatable
  kghword hdr;
  kghchk *prev;
  kghlst lru;                // null back link while off the LRU
  void *latch;               // owner latch
  uint32_t sect;             // bit 0: recurrent section
  uint16_t type;             // byte offset of the owner's callbacks in kgsfmem; 0xfff sub-heap
  uint8_t pin;               // KGH_PIN_*
  uint8_t spare;
};

inline constexpr uint8_t KGH_PIN_TOUCHED = 0x02;
inline constexpr uint8_t KGH_PIN_RECURRENT = 0x04;
inline constexpr uint8_t KGH_PIN_PINNED = 0x08;

// Extent header: the first chunk follows it.
struct kghext {
  kghds *heap;               // owner
  kghext *next;              // next older extent
};

// Size-zero marker placed behind the permanent header of a heap's oldest extent.
struct kghmkr {
  kghword hdr;               // free class, size 0
  kghchk *prev;              // always null
  kghlst node;               // linked behind the last node of the first bucket
  kghword one;               // 1
  kghword zero;              // 0
  kghext *ext;               // the extent
};

// Derived sizes (the 32-bit design's 12-, 20-, 28-, 16- and 44-byte figures).
inline constexpr uint32_t KGH_WORD = sizeof(void *);
inline constexpr uint32_t KGH_FRBHDR = sizeof(kghfrb);
inline constexpr uint32_t KGH_MFRHDR = sizeof(kghmfr);
inline constexpr uint32_t KGH_RCRHDR = sizeof(kghrcr);
inline constexpr uint32_t KGH_PRMHDR = sizeof(kghprm);
inline constexpr uint32_t KGH_MINCHK = sizeof(kghfree);
inline constexpr uint32_t KGH_EXTHDR = sizeof(kghext);
inline constexpr uint32_t KGH_FIRSTPERM = sizeof(kghprm) + sizeof(kghmkr);
inline constexpr uint32_t KGH_EXTOVH = sizeof(kghext) + sizeof(kghrcr);   // an extent's overhead in its parent
inline constexpr uint32_t KGH_MINEXT = 512 + KGH_EXTOVH;                    // smallest extent size
inline constexpr uint32_t KGH_SUBEXT_SLACK = 15 * KGH_WORD;                 // per nesting level of a first extent
inline constexpr uint32_t KGH_MINGROW_FIRST = 52 * KGH_WORD;                // least first extent, before the permanent chunk
inline constexpr uint32_t KGH_MINGROW = KGH_MINGROW_FIRST + KGH_MINCHK;     // least later extent
inline constexpr uint32_t KGH_FRU_THRESH = KGH_MINGROW + KGH_FRBHDR;        // least tail worth returning
static_assert(KGH_FRBHDR == 3 * KGH_WORD && KGH_MFRHDR == 5 * KGH_WORD, "chunk headers are whole words");
static_assert(KGH_RCRHDR == 6 * KGH_WORD && KGH_PRMHDR == 4 * KGH_WORD && KGH_MINCHK == 4 * KGH_WORD,
              "chunk headers are whole words");
static_assert(offsetof(kghfree, node) == offsetof(kghmfr, node) &&
              offsetof(kghfree, node) == offsetof(kghrcr, lru), "list nodes share one offset");
static_assert(offsetof(kghrcr, pin) + 2 == sizeof(kghrcr), "pin flags two bytes before the user address");

// Rounds a size up to the heap's alignment unit, one machine word.
#define KGH_ROUND(n) (((n) + (KGH_WORD - 1)) & ~(size_t)(KGH_WORD - 1))

// Size classes of a private heap's last free list (kgh_size_class).
inline constexpr unsigned KGH_NCLS = 64;

// Heap descriptor; its buckets follow it directly.
struct kghds {
  kghds *parent;
  uint32_t extsz;            // "extent sz"
  uint32_t lists;            // bit i: bucket i (i < 32) has a nonzero size bound
  kghword owner;             // word stored by a sub-heap's unpin
  kghext *ext;               // newest extent
  kghprm *perm;              // current permanent chunk
  struct kghlrud *lru;
  struct kghmark *mark;      // newest mark
  uint8_t rec;               // 9 shared heap under a latch, 0 private
  uint8_t flg;
  uint8_t nbk;               // buckets that follow, 1 to 255
  uint8_t opc;               // multi-step change in progress
  void *nex;                 // extent obtained and not yet linked
  size_t xsz;                // its size
  char name[15];
  uint8_t fl2;
  int16_t alt;               // byte offset of the extent callbacks in kgsfmem; 0x7fff sub-heap
  int16_t het;               // heap type, 0x7fff none
  uint16_t cstat;            // chunk statistics category
  uint16_t estat;            // extent statistics category
  uint8_t spn;               // subpool number
  uint8_t dur;               // duration number
  // A private heap whose last list grew long keeps it in size-class order,
  // smallest first and newest first within a class, so a search goes
  // straight to the first class that fits however many small chunks lie
  // free before it.
  uint8_t ixon;              // the last list is in class order
  uint64_t ixmap;            // bit g: class g has chunks on the last list
  kghlst *ixfirst[KGH_NCLS]; // first node of class g there, while bit g is set
};
static_assert(sizeof(kghds) % alignof(kghbk) == 0, "buckets follow the descriptor");

inline kghbk *kghbkt(kghds *h) { return reinterpret_cast<kghbk *>(h + 1); }

// Size class of a free chunk: one class per size below 256 bytes, two per
// octave above, everything from 24 MB up in the last.
inline unsigned kgh_size_class(size_t s) {
  if (s < 256) return (unsigned)(s >> 3);
  unsigned l = 63u - (unsigned)__builtin_clzll(s);
  unsigned g = 32 + (l - 8) * 2 + (unsigned)((s >> (l - 1)) & 1);
  return g < KGH_NCLS - 1 ? g : KGH_NCLS - 1;
}

// Bytes a caller reserves for a descriptor with n buckets.
#define KGH_DS_SIZE(n) (sizeof(kghds) + (size_t)(n) * sizeof(kghbk))

// flg bits
inline constexpr uint8_t KGHF_POOL = 0x80;
inline constexpr uint8_t KGHF_JAVA = 0x40;
inline constexpr uint8_t KGHF_NOFILL = 0x20;
inline constexpr uint8_t KGHF_PROT = 0x10;
inline constexpr uint8_t KGHF_PERMFRB = 0x08;
inline constexpr uint8_t KGHF_PGALN = 0x04;
inline constexpr uint8_t KGHF_INIT = 0x02;
inline constexpr uint8_t KGHF_EMPTYEXT = 0x01;

// Whether a heap may keep its last list in class order: a private heap.
// The lists of shared heaps are changed through the logged list operations
// that their recovery replays, which know nothing of classes.
inline bool kgh_classable(const kghds *h) { return h->rec == 0 && !(h->flg & KGHF_POOL); }
inline bool kgh_classed(const kghds *h) { return h->ixon != 0; }

// fl2 bits
inline constexpr uint8_t KGHF2_PERMFRB = 0x01;
inline constexpr uint8_t KGHF2_MINEXT = 0x02;
inline constexpr uint8_t KGHF2_STDEXT = 0x04;
inline constexpr uint8_t KGHF2_NOFAIL = 0x08;       // failure returns null
inline constexpr uint8_t KGHF2_PROTSEL = 0x10;
inline constexpr uint8_t KGHF2_PROTUNSET = 0x20;
inline constexpr uint8_t KGHF2_SUBEMPTY = 0x40;

inline constexpr int16_t KGH_NOALT = 0x7fff;
inline constexpr int16_t KGH_NOHET = 0x7fff;
inline constexpr uint16_t KGH_NOSTAT = 0x7fff;

// Recreatable chunks: the LRU descriptor.
struct kghflrec {            // one flush record
  char cmt[20];
  uint32_t reqsz;
  uint32_t freed;
  char desc[32];
  uint32_t descw;
  kghword userw;
  uint32_t dur;
  uint32_t fbydur[4];
};

struct kghlrud {
  kghlst a;                  // transient section follows, least recent first
  kghlst b;                  // recurrent section follows
  uint32_t rcnt;
  uint32_t tcnt;
  uint64_t chg;
  uint64_t freed;
  uint32_t rsvmin;
  uint32_t flushlim;
  uint64_t oscnt;
  uint32_t oslast;
  uint64_t rpcnt;
  uint64_t rmcnt;
  uint32_t rmlast;
  uint32_t rmmax;
  uint64_t ffcnt;
  uint32_t fflast;
  kghlst rgnlst;
  uint32_t rsvpct;
  kghflrec flrec[10];
  uint8_t nrbk;
  kghbk rbk[17];
  uint8_t bfmiss;
};

// The reserved bucket a free chunk of a size belongs on: the last whose
// minimum is at most the size, bucket 0 below every minimum.
inline kghbk *kgh_rsv_bucket(kghlrud *l, size_t size) {
  unsigned b = 0;
  for (unsigned i = 1; i < l->nrbk; ++i)
    if (l->rbk[i].minsz >= l->rbk[b].minsz && l->rbk[i].minsz <= size) b = i;
  return &l->rbk[b];
}

// Heap mark.
inline constexpr uint32_t KGH_MARK_MAGIC = 0x3eeeeeee;
struct kghmark {
  kghword magic;
  kghmark *prev;
  kghprm *pchk;              // permanent chunk current when the mark was set
  kghlst lst;                // mark-freeable chunks bound to the mark
};

// Heap stack.
inline constexpr uint32_t KGH_STK_MAGIC = 0x5354414b;
struct kghstkseg {           // segment header
  char *end;
  void *newest;              // saved when the stack moves to a newer segment
  kghstkseg *prev;
};
struct kghstkhdr {           // allocation header
  uint32_t magic;
  int32_t depth;             // error-frame depth at allocation
  size_t size;
  void *prev;                // previous newest allocation
  const char *name;
};

// Statistics entry of one category.
struct kghstent {
  uint64_t ext;
  uint64_t chk;
  uint64_t hwm;
};

// Memory-service table: words addressed by byte offset. The extent pair for
// process memory lies at KGHMEM_PGA, for shared memory at KGHMEM_SGA; an
// owner record (free callback, release-request callback, name text) lies at
// a recreatable type's or a sub-heap type's offset, in a larger host table
// that begins with this one.
typedef void *(*kghextalo_t)(kgsmp *ctx, kghds *parent, size_t desired, size_t minimum,
                             size_t *outsz, void **outaddr, uint32_t flags, uintptr_t key,
                             const char *name);
typedef void (*kghextfre_t)(kgsmp *ctx, kghds *parent, void **addr, uint32_t flags, const char *name);
typedef void (*kghacct_t)(kgsmp *ctx, kghds *heap, void *addr, int alloc, size_t size,
                          uint32_t flags, const char *comment);
typedef int (*kghrcfree_t)(kgsmp *ctx, kghds *heap, void *addr);    // recreatable free callback
typedef int (*kghsubfree_t)(kgsmp *ctx, kghds *sub, kghword owner); // sub-heap free callback

struct kgsfmem {
  kghextalo_t pga_alloc;
  kghextfre_t pga_free;
  kghextalo_t sga_alloc;
  kghextfre_t sga_free;
  void *end;                 // null
};
inline constexpr int16_t KGHMEM_PGA = (int16_t)offsetof(kgsfmem, pga_alloc);
inline constexpr int16_t KGHMEM_SGA = (int16_t)offsetof(kgsfmem, sga_alloc);

// Heap type of a sub-heap held in a recreatable chunk of its parent: the
// offset of its owner record in kgsfmem (three words in).
extern const int16_t kghsub;
// Nonzero accepts recreatable chunks of type 0.
extern const int kghck0;

// The heap manager's per-process records. The generic process context
// reserves room for them (kghpga_, kghmpga_, kghmprotpga_, kghstpga_); these
// are their layouts.
struct kghpg_t {             // heap manager process area
  uint32_t cf;               // check flags, 0 = no checks
  int32_t errdepth;          // nesting of heap error reports; every unwinding clears it
  const char *curcmt;        // comment of the allocation in progress
  uint32_t pgsz;             // memory page size
  const char *desc;          // object the process works on
  uint32_t desclen;
  uint32_t descw;
  uint32_t lwhere;           // latch where base
  uint32_t lwhy;             // latch why base
  uint32_t rr;               // round-robin counter
  uint8_t hla;               // held latch index, 255 none
  struct {
    uint8_t avail;
    uint32_t hold;
    uint32_t gets;
  } lat[8];
};

struct kghmpg_t {            // heap stack state
  struct kghstkseg *seg;     // current segment
  char *pos;                 // where the next allocation header goes
  char *end;                 // segment end
  void *newest;              // user address of the newest allocation
};

struct kghmprotpg_t {        // overrun-protection settings
  char heap[16];
  char cmt[16];
  uint8_t fixed;
  uint8_t all;
  uint32_t marker;           // 0xdeadbeef once stored
  uint32_t descend;
};

struct kghstpg_t {           // statistics category registration
  uint16_t first;
  uint16_t last;
  struct kghstent *stats;
  const char **names;
};

// Check flags.
inline constexpr uint32_t KGHCF_LEVEL = 0x07;
inline constexpr uint32_t KGHCF_HEAP = 0x08;
inline constexpr uint32_t KGHCF_STKSEG = 0x80;
inline constexpr uint32_t KGHCF_PROTALL = 0x100;
inline constexpr uint32_t KGHCF_PROTPGA = 0x200;
inline constexpr uint32_t KGHCF_NOSUCC = 0x1000;
inline constexpr uint32_t KGHCF_ZEROERR = 0x2000;
inline constexpr uint32_t KGHCF_DUMPFLUSH = 0x4000;
inline constexpr uint32_t KGHCF_CPM = 0x10000;

kghpg_t *kghpgp(kgsmp *ctx);
kghmpg_t *kghmpgp(kgsmp *ctx);
kghmprotpg_t *kghmprotpgp(kgsmp *ctx);
kghstpg_t *kghstpgp(kgsmp *ctx);

// Layouts and small accessors.
const uint32_t *kghgchsz(void);
size_t kghlen(kgsmp *ctx, kghds *heap, void *addr, uint32_t cls);
size_t kghwrlen(kgsmp *ctx, kghds *heap, void *addr, uint32_t cls);
uint8_t KGHISPIR(void *addr);
int kghispga(kgsmp *ctx, kghds *heap);
kghds *kghisdsnew(kgsmp *ctx, kghds *heap, int careful);
uint8_t *kgh_dsidx_by_chunk(kgsmp *ctx, kghds *heap, void *addr, uint8_t *out);
int kgh_find_dur_and_idx(kgsmp *ctx, kghds *heap, uint8_t *dur, uint8_t *idx);
kghext *kghdsx_get_first_extent(kgsmp *ctx, kghds *heap);

// Process area.
void kghinp(kgsmp *ctx, uint32_t pgsz, uint32_t where_base, uint32_t why_base);
void kghing(kgsmp *ctx);
void kghevt(kgsmp *ctx);
void kghclrevt(kgsmp *ctx);

// Initialisation.
void kghini(kgsmp *ctx, kghds *heap, size_t extsz, kghds *parent, int alt, int het, int stat,
            int nbk, const uint32_t *bksz, const uint32_t *bkcls, uint32_t opts, const char *name);
void kghinf(kgsmp *ctx, kghds *heap, kghds *tmpl, kghds *parent);
void kghinf_cmt(kgsmp *ctx, kghds *heap, kghds *tmpl, kghds *parent, const char *name);
uint32_t kgh_register_extent_size(kgsmp *ctx, uint32_t size);
void kgh_install_comment(kgsmp *ctx, kghds *heap, const char *name);

// Allocation.
void *kghalo(kgsmp *ctx, kghds *heap, size_t size, size_t minsz, size_t *usable, void **slot,
             uint32_t flags, uintptr_t key, const char *comment);
void *kghalf(kgsmp *ctx, kghds *heap, size_t size, int zero, uintptr_t key, const char *comment);
void *kghalp(kgsmp *ctx, kghds *heap, size_t size, int zero, uintptr_t key, const char *comment);
void *kghgrw(kgsmp *ctx, kghds *heap, void *addr, uint32_t cls, size_t newsz, uintptr_t key,
             const char *comment);
kghchk *kghbshrt(kgsmp *ctx, void *rec, kghds *heap, kghchk *chunk, size_t size, int merge);
void kghtshrt(kgsmp *ctx, void *rec, kghds *heap, kghchk *chunk, size_t newsz, int merge);
void kgh_mark_area(kgsmp *ctx, kghds *heap, void *addr);

// Free.
void kghfrf(kgsmp *ctx, kghds *heap, void *addr, const char *comment);
void kghfre(kgsmp *ctx, kghds *heap, void **slot, uint32_t flags, const char *comment);
void kghsfx(kgsmp *ctx, kghds *heap, void **slot, uint32_t flags, const char *comment);
void kghfen(kgsmp *ctx, kghds *heap, void *addr, uint32_t cls, void **endslot, const char *comment);
kghchk *kghfrmrg(kgsmp *ctx, void *rec, kghds *heap, kghchk *chunk, size_t size);
void kghmkfree(kgsmp *ctx, kghds *heap, void *rec, kghchk *chunk, size_t size);

// Marks, reset and release.
kghmark *kghmrk(kgsmp *ctx, kghds *heap, uintptr_t key);
kghprm *kghrsp(kgsmp *ctx, kghds *heap, kghmark *mark);
void kghrst(kgsmp *ctx, kghds *heap, int mode);
void kghfrh(kgsmp *ctx, kghds *heap);
void kgh_destroy_heap(kgsmp *ctx, kghds *heap);
void kghfrh_internal(kgsmp *ctx, kghds *heap, int mode);
void kghfrempty(kgsmp *ctx, kghds *heap);
void kghfrempty_ex(kgsmp *ctx, kghds *heap, int ignored);
void kghfrempty_subheaps(kgsmp *ctx, kghds *heap);
void kghfrempty_tpga_subheaps(kgsmp *ctx);
void kghfrempty_rec(kgsmp *ctx, kghds *heap);
void *kghupend(kgsmp *ctx, void *addr, size_t size);
void kghungex(kgsmp *ctx, void *rec, kghds *heap);
void kghunadj(kgsmp *ctx, void *rec, kghds *heap);
int kghuph(kgsmp *ctx, kghds *heap, kghword owner, void *latch);
int kghuph_flg(kgsmp *ctx, kghds *heap, kghword owner, void *latch, uint32_t flags, void *simh);

// Size queries.
void kgh_heap_sizes(kgsmp *ctx, kghds *heap, uint64_t *inuse, uint64_t *total);
uint64_t kghbignsp(kgsmp *ctx, kghds *heap);
uint32_t kghnsp(kgsmp *ctx, kghds *heap);
uint64_t kghdsnewnsp(kgsmp *ctx, kghds *heap);
uint64_t kghbigcasp(kgsmp *ctx, kghds *heap);
uint32_t kghcasp(kgsmp *ctx, kghds *heap);
uint64_t kghbigasp(kgsmp *ctx, kghds *heap);
uint32_t kghasp(kgsmp *ctx, kghds *heap);
uint64_t kghbig_permsp(kgsmp *ctx, kghds *heap);
uint64_t kghdsnew_permsp(kgsmp *ctx, kghds *heap);
uint64_t kghbigghs(kgsmp *ctx, kghds *heap, int latch);
uint32_t kghghs(kgsmp *ctx, kghds *heap, int latch);
uint64_t kghbigghs_perm(kgsmp *ctx, kghds *heap);
uint64_t kghbigghs_nonperm(kgsmp *ctx, kghds *heap);
void kghfru_ghs(kgsmp *ctx, kghds *heap, size_t *out);

// Heap stack.
void *kghstack_alloc(kgsmp *ctx, size_t size, const char *name);
void kghstack_free(kgsmp *ctx, void *addr);
int kghstack_err(kgsmp *ctx, int depth);
kghword kghstack_finish(kgsmp *ctx);
int kgh_create_stack(kgsmp *ctx, uintptr_t option, uint32_t debug);
void kghstack_overflow_internal(kgsmp *ctx, size_t size, const char *name);
void kghstack_underflow_internal(kgsmp *ctx, void *addr);
int kghstack_diag_corrupt(kgsmp *ctx, kghstkseg *seg, kghstkhdr *bad, int dump, kghstkhdr **out);

// Statistics categories.
const char **kgh_register_category_names(kgsmp *ctx, uint16_t first, uint32_t count, const char **names);
void kgh_register_category_stats(kgsmp *ctx, kghstent *array);
void kgh_unregister_category_stats(kgsmp *ctx);
void kgh_update_category_stats(kgsmp *ctx, int add, int extent, uint32_t amount, uint16_t id);
kghds *kghset_stats_category(kgsmp *ctx, kghds *heap, uint16_t id);
uint16_t kgh_get_stats_category_index(kgsmp *ctx, const char *name);

// Free-space search and growth.
kghchk *kghfnd(kgsmp *ctx, void *rec, kghds *heap, size_t desired, size_t minsz, uintptr_t key,
               kghds **found_in);
kghchk *kghsrch(kghds *heap, size_t size, kghbk *first, kghbk *end);
kghchk *kghsrch_best_fit(kghds *heap, size_t desired, size_t minsz, kghbk *first, kghbk *end);
kghchk *kghpmfal(kgsmp *ctx, void *rec, kghds *heap, size_t size);
kghchk *kghgex(kgsmp *ctx, void *rec, kghds *heap, size_t minsz, size_t desired, uintptr_t key,
               int retried);
kghchk *kghaddex(kgsmp *ctx, void *rec, kghds *heap);

// Recreatable chunks and the LRU.
void kghpir(kgsmp *ctx, kghds *heap, void *addr, int mode);
void kghupr(kgsmp *ctx, kghds *heap, void *addr, void *latch);
void kghupr_flg(kgsmp *ctx, kghds *heap, void *addr, void *latch, uint32_t flags, void *simh);
void kghlru(kgsmp *ctx, kghds *heap, kghlrud *lru);
void kghlru_frl(kgsmp *ctx, kghds *heap, kghlrud *lru);
void kghadjust(kgsmp *ctx, void *rec, kghds *heap);
kghchk *kghfrunp(kgsmp *ctx, kghds *heap, size_t size, kghbk *first, kghbk *end, void *latch,
                 kghds *java);
void kghfru(kgsmp *ctx, kghds *heap);
void kghfru_internal(kgsmp *ctx, kghds *heap, size_t *total, int mode);
int kghfrx(kgsmp *ctx, kghds *heap, void *addr);
void kghrcappl(kgsmp *ctx, kghds *heap, void (*fn)(kgsmp *, kghds *), int top);
void kghrcdepth(kgsmp *ctx, kghds *heap, void (*fn)(kgsmp *, kghds *), int depth);
void kghrcfrmt(kgsmp *ctx, kghds *heap, int recursive);
void kghsrtfr(kghbk *first, kghbk *last);

// Sub-heap pins and flush support.
uint8_t kghpih(kgsmp *ctx, kghds *heap, int how);
int kghispih(kgsmp *ctx, kghds *heap);
int kghfex(kgsmp *ctx, kghds *heap);
kghchk *kgh_rescan_freelist(kgsmp *ctx, kghds *heap, void *rec, size_t size, kghbk *first,
                            kghbk *end, uintptr_t key, kghds *java, kghlrud *lru, uint32_t w1,
                            uint32_t w2);
void kghscan_sim_lru(kgsmp *ctx, void *rec, kghds *heap, int ignored, int flag, kghds *java);

// Memory hex dump through an output of the trace-print form.
typedef int (*kghmemout_t)(kgsmp *ctx, const char *fmt, ...);
void kghmemdmp(kgsmp *ctx, kghmemout_t out, const void *addr, size_t len);
void kghmemdmp2(kgsmp *ctx, kghmemout_t out, const void *addr, size_t len, int fold);

// The five largest sub-heaps met by a heap dump.
struct kghsubstat {
  kghds *heap;               // heap whose sub-heaps are ranked
  uint64_t smallest;
  uint64_t largest;
  struct {
    kghds *sub;
    kghword owner;
    uint64_t size;
    void *latch;             // latch word of the holder chunk
  } e[5];
};

// Chunk and heap dumps. Dump flags: 0x0001 chunk memory of freeable chunks
// only, 0x0002/0x0004 five largest sub-heaps, 0x0008 dump-by-name hook,
// 0x0010 latch-contention avoidance, 0x0100 deep check, 0x1000 first chunk of
// an extent, 0x2000 later chunk, 0x4000 granule memory.
int kghdmpch(kghmemout_t out, kgsmp *ctx, kghds *heap, kghchk *chunk, kghsubstat *top5, int subdetail,
             uint64_t maxd, uint32_t flags, size_t *budget, uintptr_t *wlo, uintptr_t *whi);
void kghdumpbad(kghmemout_t out, kgsmp *ctx, const void *s1, size_t l1, const void *s2, size_t l2,
                size_t *budget);
int kghvalidateaddr(kgsmp *ctx, const void *addr, uintptr_t *wlo, uintptr_t *whi, uint32_t flags);
const char *kghprcom(const char *cmt, size_t len);
void kgh_dump_for_hash(kgsmp *ctx, kghds *sub);
void kghsubheap_get_stats(kgsmp *ctx, kghsubstat *rec, kghds *sub, uint64_t size, void *latch);
void kghsubheap_stats_dump(kgsmp *ctx, kghsubstat *rec, uint32_t flags);
void kghdsdmp(kghmemout_t out, kgsmp *ctx, kghds *heap);
void kghdsdump(kgsmp *ctx, kghds *heap);
void kghidmp_new(kgsmp *ctx, kghds *heap, uint64_t maxd, uint32_t flags, void *rec);
void kghidmp(kgsmp *ctx, kghds *heap);
void kghdmp_new(kgsmp *ctx, kghds *heap, uint64_t maxd, uint32_t flags);
void kghdmp(kgsmp *ctx, kghds *heap, int full);
void kghdmp_tpga_new(kgsmp *ctx, uint64_t maxd, uint32_t flags);
void kghdmpchoose(kgsmp *ctx, kghds *heap, int full, const void *addr);
void kghdmplatch_state(kgsmp *ctx);
void kgherrordmp(kgsmp *ctx, kghds *heap, const void *addr);

// Scans. Chunk callback: (ctx, heap, argument, chunk, size, type text,
// comment, class field, sub-heap); private-heap callback: (ctx, heap,
// argument, size, text); extent callback: (ctx, heap, argument, extent, next,
// owning heap, epoch, state, flags 1, flags 2, subpool, durations).
typedef void (*kghscncb_t)(kgsmp *ctx, kghds *heap, void *arg, void *addr, size_t size, const char *type,
                           const char *cmt, uint32_t cls, kghds *sub);
typedef void (*kghpgacb_t)(kgsmp *ctx, kghds *heap, void *arg, size_t size, const char *text);
typedef void (*kghexcb_t)(kgsmp *ctx, kghds *heap, void *arg, void *ext, void *next, kghds *owner, uintptr_t epoch,
                          uintptr_t state, uintptr_t f1, uintptr_t f2, uintptr_t spn, uintptr_t adur,
                          uintptr_t odur);
typedef void (*kghlucb_t)(kgsmp *ctx, kghds *heap, void *arg, kghlrud *lru, uintptr_t spn, uintptr_t zero);
typedef void (*kghtravfn_t)(kgsmp *ctx, kghds *heap, void *arg, void *addr, size_t size, const char *type,
                            const char *cmt, uint32_t cls, kghword owner);
struct kghtrav {             // kgh_traverse's record
  kghds *heap;
  void *arg;
  kghtravfn_t fn;
};
struct kghscnad {            // kgh_scan_cb's record
  void *arg;
  kghpgacb_t fn;
};
void kghscn(kgsmp *ctx, kghds *heap, kghscncb_t cb, void *arg);
void kghrsc(kgsmp *ctx, kghds *heap, kghscncb_t cb, void *arg);
void kghcpmscn(kgsmp *ctx, kghds *heap, kghprm *perm, kghscncb_t cb, void *arg);
void kghcpmscn2(kgsmp *ctx, kghds *heap, kghprm *perm, kghpgacb_t cb, void *arg);
void kghnwscn(kgsmp *ctx, kghds *root, kghscncb_t cb, void *arg, int kind);
void kghexscn(kgsmp *ctx, kghds *heap, kghexcb_t cb, void *arg);
void kghdsnew_exscn(kgsmp *ctx, kghds *root, kghexcb_t cb, void *arg);
void kghdsnew_luscn(kgsmp *ctx, kghds *root, kghlucb_t cb, void *arg);
void kgh_pga_heap_scan(kgsmp *ctx, kghds *heap, kghpgacb_t cb, void *arg);
void kgh_pga_chunk_scan(kgsmp *ctx, kghds *heap, kghext *ext, kghpgacb_t cb, void *arg);
void kgh_traverse(kgsmp *ctx, kghtrav *t, void *ignored, void *addr, size_t size, const char *type,
                  const char *cmt);
void kgh_scan_cb(kgsmp *ctx, kghscnad *a, void *addr, void *ignored, size_t size, void *ignored2,
                 const char *cmt);
uint16_t kgh_pga_get_heapname_index(kgsmp *ctx, kghds *heap, char *name, uint16_t *idx);

// Extent and heap-tree summaries.
struct kghhtrent {
  char name[16];
  uint32_t size;             // chunk bytes of the heap's extents
  uint32_t depth;
  kghds *heap;
};
struct kghhtrctx {
  kghhtrent *ent;
  uint32_t cap;
  uint32_t count;
};
int kghgran_summary(kgsmp *ctx, kghds *heap, uint32_t *outcount, int verbosity);
uint32_t kghhtrctxgetsz(kgsmp *ctx, uint32_t n);
void kghhtrctxini(kgsmp *ctx, void *mem, uint32_t size);
uint32_t kghhtrhcnt(kgsmp *ctx, kghds *heap);
void kghhtrsummary(kgsmp *ctx, kghhtrctx *c, kghds *heap, uint32_t mode, const uint32_t *limit);

// The private heap summary dump.
inline constexpr int KGHSZ_SLOTS = 32;
inline constexpr int KGHSZ_LEVELS = 5;
struct kghszslot {
  uint64_t size;             // bytes charged, shares of free space included
  uint64_t freeheld;         // the shares
  uint32_t count;
  uint32_t holders;          // sub-heap holder chunks (kind 1)
  uint8_t kind;              // 0 empty, 1 sub-heap name, 2 recreatable type, 3 comment, 4 miscellaneous
  char name[15];
  const void *key;
};
struct kghszrec {
  uint8_t depth;
  uint64_t total, perm, uncommented, emptyfree, free, undist;
  kghszslot sum[KGHSZ_SLOTS];
  kghszslot cand[KGHSZ_SLOTS];
  kghszslot misc;
};
struct kghszmatch {
  char name[KGHSZ_LEVELS][KGHSZ_SLOTS][16];
};
void kgh_summary_heap_dump(kgsmp *ctx, int count, kghds **heaps);
void kghszd_collect_heap_stats(kgsmp *ctx, kghds *heap, int depth, kghszrec *rec, kghszmatch *match);
int kghszd_matching_heap(kgsmp *ctx, kghszmatch *match, kghds *heap, int row);
void kghszd_add_chunk_stats(kgsmp *ctx, kghszrec *rec, int kind, uint64_t size, uint64_t share, const void *key,
                            uint32_t holder, kghds *sub);
int kghszd_find_match(kgsmp *ctx, kghszslot *table, int n, int kind, uint64_t size, uint64_t share, const void *key,
                      uint32_t holder, kghds *sub, int *count, uint64_t *smallest, uint64_t *largest);
void kghszd_merge_clear_count_slots(kgsmp *ctx, kghszrec *rec);
void kghszd_update_match_heap(kgsmp *ctx, int row, kghszrec *rec, kghszmatch *match);
void kghszd_dump_stats(kgsmp *ctx, kghszrec *rec);
void kghszd_dump_stat_slot(kgsmp *ctx, kghszslot *slot);

// Check hooks run by heap operations while the check flags ask for them.
void kghchchk(kgsmp *ctx, kghds *heap, void *chunk);
void kghhchk(kgsmp *ctx, kghds *heap, int latch);

// Debugging aids.
kghchk *kghpgaln(kgsmp *ctx, void *rec, kghds *heap, kghchk *chunk, size_t hdr, uint32_t cls, uint32_t alflags);
void kgh_set_chkhp_comment(kgsmp *ctx, const char *cmt, const char *heap, uint32_t descend, int all, int fixed);
int kgh_selective_overrun_protect(kgsmp *ctx, kghds *heap, const char *cmt);
kghchk *kghprend(kgsmp *ctx, void *rec, kghds *heap, kghchk *chunk);
int kghprt(kgsmp *ctx, kghds *heap, void *mem, uint32_t cls, int mode);
void kghprh(kgsmp *ctx, kghds *heap, int mode, void *latch);
void kgh_update_comment(kgsmp *ctx, kghds *heap, const char *prefix, const char *suffix);
void kgh_overwrite_comment(kgsmp *ctx, void *mem, uint32_t cls, const char *cmt);
void *kghaddcpm(kgsmp *ctx, void *rec, kghds *heap, int checked, int pos, kghprm *perm, size_t size);
void kghcompletecpm(kgsmp *ctx, void *rec, kghds *heap, void *mem, kghprm *perm, const char *cmt);

// The heap manager's shared area in the shared context: granule size, the
// host epoch word, the epoch value the LRU flush saw last, the java pool root.
struct kghsg_t {
  size_t gransz;
  const volatile uint32_t *epoch;
  uint32_t epoch_seen;
  kghds *java;
};
kghsg_t *kghsgp(kgsmp *ctx);
void kghsga_init(kgsmp *ctx, size_t gransz, const volatile uint32_t *epoch);

// Top heaps backed by the slab allocator (operation code 18 shared, 19
// process): the descriptor's nex holds the slab heap's handle word.
void kgh_init_top_heap(kgsmp *ctx, kghds *heap, uintptr_t slab, int pga);
void kgh_init_slab_heap(kgsmp *ctx, kghds *heap, kghds *parent);
int kgh_recover(kgsmp *ctx, void *frame);
void kgh_free_slab_heap(kgsmp *ctx, kghds *heap);

// Heap errors and out of memory.
void kgherror(kgsmp *ctx, kghds *heap, int num, const void *addr);
void kghnerror(kgsmp *ctx, kghds *heap, const char *name, const void *addr);
void kghnospc(kgsmp *ctx, kghds *heap, size_t size, const char *comment, uint32_t flags);

}  // extern "C"

// Inside the heap manager: whether the open extractor invocation lets dump
// texts through, and the memory 4 KB either side of an address.
bool kghdmp_should_trace(kgsmp *ctx);
void kghmemdmp_around(kgsmp *ctx, const void *addr);
// Makes the guarded pages of a chunk, or of an extent's chunks, of a heap that
// has them accessible again before the memory is merged, reused or released.
void kgh_unprotect_chunk(kgsmp *ctx, kghds *heap, kghchk *chunk);
void kgh_unprotect_extent(kgsmp *ctx, kghds *heap, kghext *ext);

#endif
