// Generic list: a singly linked list of one-word values whose nodes come
// from an element cache.
#ifndef QUILL_KERNEL_KGGSL_H
#define QUILL_KERNEL_KGGSL_H

#include <cstddef>
#include <cstdint>

extern "C" {

struct kgsmp;
struct kghds;
struct kggfa;
struct kggec;

struct kggslNode {
  kggslNode *next;
  void *value;
};

enum {
  KGGSL_HDCHUNK = 0x1,    // the header is a freeable chunk of the heap
  KGGSL_OWNCACHE = 0x2,   // the list owns its element cache
};
enum { KGGSL_CACHE_CHUNK = 128 };

struct kggslHd {
  kghds *heap;
  kggfa *arena;        // may be null
  kggec *cache;
  kggslNode *first;    // null for an empty list
  uint8_t flags;       // KGGSL_HDCHUNK, KGGSL_OWNCACHE
};

// A link word is the header's first-node word or a node's next word.
typedef kggslNode *kggslLink;

typedef int (*kggslPred)(void *user, void *value);
typedef int (*kggslCmp2)(void *a, void *b);
typedef int (*kggslEqCmp)(void *user, void *a, void *b);

kggslHd *kggslInit(kgsmp *ctx, kghds *heap, kggfa *arena, kggec *cache, uint32_t flags);
void *kggslAllocItem(kgsmp *ctx, kggslHd *list, size_t size, int clear);
kggslNode *kggslInsBefore(kgsmp *ctx, kggslHd *list, kggslLink *link, void *value);
void *kggslRemEle(kgsmp *ctx, kggslHd *list, kggslLink *link);
void kggslFreeEle(kgsmp *ctx, kggslHd *list, kggslNode *node);
kggslNode *kggslRemNext(kgsmp *ctx, kggslHd *list, kggslNode *node);
int kggslRem(kgsmp *ctx, kggslHd *list, void *value, int all);
kggslNode *kggslRemItem(kgsmp *ctx, kggslHd *list, kggslPred pred, void *user, int all);
void kggslFilter(kgsmp *ctx, kggslHd *list, kggslPred pred, void *user);
int kggslApply(kgsmp *ctx, kggslHd *list, kggslPred fn, void *user);
int kggslContains(kgsmp *ctx, kggslHd *list, void *value);
int kggslEquals(kggslHd *l1, kggslHd *l2, kggslEqCmp compare, void *user);
kggslHd *kggslCopy(kgsmp *ctx, kggslHd *source, kggslHd *target, int option1, int option2);
void kggslSort(kgsmp *ctx, kggslHd *list, kggslCmp2 compare);
void kggslReverse(kgsmp *ctx, kggslHd *list);
kggslNode *kggslLast(kggslHd *list);
uint32_t kggslLength(kggslHd *list);
uint32_t kggslCount(kggslNode *node);
void kggslReset(kgsmp *ctx, kggslHd *list);
void kggslDestroy(kgsmp *ctx, kggslHd *list);

}  // extern "C"

#endif
