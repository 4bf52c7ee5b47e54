// Segmented arrays: fixed-size items in segments allocated on demand behind
// a one- or two-level directory, so that items never move once allocated.
// Callers read allocated items straight through the directory
// (kghssg_item) and call kghssgmm only beyond the allocated part.
#ifndef QUILL_KERNEL_KGHSSG_H
#define QUILL_KERNEL_KGHSSG_H

#include <cstddef>
#include <cstdint>

extern "C" {

struct kgsmp;
struct kghds;

// The caller's allocation callback: (size, zero flag, the array's comment).
typedef void *(*kghssgAllocCbk)(size_t size, int zero, const char *comment);
// The caller's free callback: (address, comment).
typedef void (*kghssgFreeCbk)(void *addr, const char *comment);

struct kghssg {
  void **dir;            // one level: segment pointers; two levels: page-table pointers
  void *heapcb;          // kghds, or the allocation callback with KGHSSG_CBK
  uint32_t maxitems;
  uint32_t nalloc;       // items covered by allocated segments
  uint32_t perseg;       // items per segment
  uint16_t itemsz;
  uint16_t flags;
  const char *comment;
  void *pending;         // a top page being allocated recoverably
};

enum : uint16_t {
  KGHSSG_ZERO = 0x01,
  KGHSSG_FREEABLE = 0x02,
  KGHSSG_PAGED_OK = 0x04,
  KGHSSG_PAGED = 0x08,
  KGHSSG_OWNDESC = 0x10,
  KGHSSG_SINGLE = 0x20,
  KGHSSG_CBK = 0x40,
  KGHSSG_RCV = 0x80,
  KGHSSG_WASSINGLE = 0x100,
};

// Built from the array for each operation.
struct kghssad {
  size_t segsz;          // S
  int kind;              // 1 permanent, 2 freeable, 3 callback
  kghds *heap;
  kgsmp *ctx;
  kghssgAllocCbk alloc;
  kghssgFreeCbk free;
  int zero;
  int rcv;
  const char *comment;
};

kghssg *kghssgai(kgsmp *ctx, kghssg *desc, kghds *heap, uint32_t maxitems, uint32_t itemsz,
                 uint32_t perseg, uint32_t initial, uint32_t flags, const char *comment,
                 kghssgAllocCbk cbk);
void *kghssgmm(kgsmp *ctx, kghssg *a, uint32_t i);
void *kghssggptr(const kghssg *a, uint64_t off);
void kghssggr(kgsmp *ctx, kghssg *a, uint32_t n);
void kghssgtr(kgsmp *ctx, kghssg *a, uint32_t n, kghssgFreeCbk freecb, const char *comment);
void kghssgfr(kgsmp *ctx, kghssg *a, kghssgFreeCbk freecb, const char *comment);
uint32_t kghssgix(kgsmp *ctx, const kghssg *a, const void *addr);
void kghssgcop(kgsmp *ctx, const kghssg *src, kghssg *dst);
void kghssgzero(kghssg *a);
void kghssgxpand(kgsmp *ctx, kghssg *a);
void kghssgdmp(kgsmp *ctx, const kghssg *a);

// Page managers over the byte range [from, to) or [low, high).
void kghsupmm(kgsmp *ctx, kghssad *ad, void **dir, uint64_t from, uint64_t to);
void kghsppmm(kgsmp *ctx, kghssad *ad, void **dir, uint64_t from, uint64_t to);
void kghsupfree(kghssad *ad, void **dir, uint64_t high, uint64_t low);
void kghsppfree(kghssad *ad, void **dir, uint64_t high, uint64_t low);
void kghsupzero(void **dir, uint64_t bytes, uint64_t segsz);
void kghsppzero(void **dir, uint64_t bytes, uint64_t segsz);
void kghs_null_syncptr(void **word);

// A stack of items over an embedded array; the caller pushes and pops.
struct kghssk {
  kgsmp *ctx;
  kghssg arr;
  int32_t top;           // -1 when empty
};
void kghsskinit(kgsmp *ctx, kghssk *stk, kghds *heap, uint32_t segbytes, uint32_t itemsz);
void kghsskdstry(kghssk *stk);

}  // extern "C"

// Address of byte off of the allocated part.
inline void *kghssg_addr(const kghssg *a, uint64_t off) {
  const uint64_t S = uint64_t(a->perseg) * a->itemsz;
  if (a->flags & KGHSSG_PAGED) {
    const uint64_t C = (S / sizeof(void *)) * S;
    void **pt = static_cast<void **>(a->dir[off / C]);
    off %= C;
    return static_cast<char *>(pt[off / S]) + off % S;
  }
  return static_cast<char *>(a->dir[off / S]) + off % S;
}

// Address of item i: allocated items straight through the directory; a
// power-of-two segment is found by a shift instead of a division.
inline void *kghssg_item(kgsmp *ctx, kghssg *a, uint32_t i) {
  if (__builtin_expect(i < a->nalloc && !(a->flags & KGHSSG_PAGED), 1)) {
    const uint32_t per = a->perseg;
    uint32_t seg, in;
    if ((per & (per - 1)) == 0) {
      seg = i >> __builtin_ctz(per);
      in = i & (per - 1);
    } else {
      seg = i / per;
      in = i % per;
    }
    return static_cast<char *>(a->dir[seg]) + size_t(in) * a->itemsz;
  }
  if (i < a->nalloc) return kghssg_addr(a, uint64_t(i) * a->itemsz);
  return kghssgmm(ctx, a, i);
}

#endif
