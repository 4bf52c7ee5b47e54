// Intrusive hash table: key and link live inside the caller's elements,
// chains are kept in ascending hash order, the bucket array grows by
// quadrupling.
#ifndef QUILL_KERNEL_KGGHTE_H
#define QUILL_KERNEL_KGGHTE_H

#include <cstddef>
#include <cstdint>

#include "kernel/kghssg.h"

extern "C" {

struct kgsmp;
struct kghds;
struct kggfa;

// One row of the size-class table.
struct kgghteSize {
  uint32_t bytes;       // bucket-array bytes at creation (buckets = bytes / 4)
  float loadfactor;     // initial load factor
  float step;           // added to the load factor at each growth
  uint32_t chunksize;   // arena chunk size, 0 = the arena's default
};
enum { KGGHTE_NCLASSES = 6 };
extern const kgghteSize tabKgghteSizes[KGGHTE_NCLASSES];

// The link inside each element.
struct kgghteLink {
  kgghteLink *next;
  uint32_t hash;
};

struct kgghteCallbacks {
  uint32_t (*hash)(kgsmp *ctx, const void *key, uint32_t keylen);
  int (*compare)(kgsmp *ctx, const void *elemkey, const void *key, uint32_t keylen);  // 0 = equal
};
extern const kgghteCallbacks kgghteDefaultCallbacks;
uint32_t __PGOSF226_kgghteHash(kgsmp *ctx, const void *key, uint32_t keylen);
int __PGOSF230_kgghteComp(kgsmp *ctx, const void *elemkey, const void *key, uint32_t keylen);

enum {
  KGGHTE_NOSUBHEAP = 0x1,  // kgghteInit flags: the arena takes its chunks straight from heap
  KGGHTE_UNIQUEKEYS = 0x2, // kgghteInit flags: keys are unique
  KGGHTE_UNIQUE = 0x1,     // table flags
};

struct kgghteIter;

struct kgghte {
  kggfa *arena;
  kgsmp *ctx;
  kgghteIter *freeiters;
  uint16_t sizeclass;
  uint32_t nbuckets;
  uint32_t nelems;
  float loadfactor;
  uint32_t growlimit;        // 0xFFFFFFFF: never grow
  uint32_t mask;             // nbuckets - 1
  kghssg buckets;            // chain heads: b per segment, at most b segments
  uint32_t modcount;         // counts removals
  uint16_t segshift;         // log2 of the first bucket count
  uint16_t segmask;          // first bucket count - 1
  uint16_t linkoff;
  uint16_t keyoff;
  uint16_t keylen;
  const kgghteCallbacks *cb;
  uint8_t flags;             // KGGHTE_UNIQUE
};

struct kgghteIter {
  kgghte *table;
  uint32_t modcount;
  uint32_t bucket;
  kgghteLink *next;
  kgghteIter *nextfree;
};

kgghte *kgghteInit(kgsmp *ctx, kghds *heap, uint32_t sizeclass, uint32_t linkoff, uint32_t keyoff,
                   uint32_t keylen, const kgghteCallbacks *cb, uint32_t flags);
void *kgghteAdd(kgsmp *ctx, kgghte *t, void *elem);
void *kgghteFind(kgsmp *ctx, kgghte *t, const void *key);
void *kgghteRemove(kgsmp *ctx, kgghte *t, const void *key);
// find nonzero: look the key up; zero: find the insertion point. Answers 1
// when an equal key is there; *before is the link word in front of it (or
// of the insertion point).
int kgghteGetEle(kgsmp *ctx, kgghte *t, const void *key, int find, uint32_t *hash,
                 kgghteLink ***before);
kgghteIter *kgghteIterInit(kgsmp *ctx, kgghte *t, void *unused);
int kgghteIterNext(kgsmp *ctx, kgghteIter *it, void **elem);
void *kgghteIterRemove(kgsmp *ctx, kgghteIter *it, const void *key);
void kgghteIterDestroy(kgsmp *ctx, kgghte *t, kgghteIter *it);
void kgghteStats(kgsmp *ctx, kgghte *t, double *buckets, double *elems, double *shortest,
                 double *longest, double *mean, double *deviation);
void kgghteDestroy(kgsmp *ctx, kgghte *t);
void kgghteGrowHashTable(kgsmp *ctx, kgghte *t);
void kgghteUpdHashTabParams(kgsmp *ctx, kgghte *t);
// The bucket array's allocation callback; the array passes the table as
// its comment.
void *__PGOSF232_kgghteKghsAllocFunc(size_t size, int zero, const char *table);

}  // extern "C"

#endif
