// Generic singly linked list of one-word values (kggsl.h), nodes from a kggec
// element cache.
#include "kernel/kggsl.h"

#include "kernel/kggec.h"
#include "kernel/kge.h"
#include "kernel/kggfa.h"
#include "kernel/kgh.h"

#include <cstring>

namespace {

// Walks from the first node keeping the link word in front of the current
// node; removes the nodes that match and stops after the first unless all.
// Returns the node that followed the last removal (null at the end), and
// whether anything was removed.
template <typename Match>
kggslNode *removeWhere(kgsmp *ctx, kggslHd *list, Match match, bool all, bool *removed) {
  kggslLink *link = &list->first;
  kggslNode *after = nullptr;
  *removed = false;
  while (*link != nullptr) {
    kggslNode *n = *link;
    if (match(n->value)) {
      *link = n->next;
      after = n->next;
      kggecFree(ctx, list->cache, n);
      *removed = true;
      if (!all) break;
    } else {
      link = &n->next;
    }
  }
  return after;
}

}  // namespace

extern "C" {

kggslHd *kggslInit(kgsmp *ctx, kghds *heap, kggfa *arena, kggec *cache, uint32_t) {
  // Without a context there is no error stack to raise on.
  if (ctx == nullptr) return nullptr;
  if ((heap == nullptr && arena == nullptr) || (heap == nullptr && cache == nullptr))
    kgesin(ctx, ctx->kgefac_, "bad parameters", 0);
  if (cache != nullptr && kggecEleSize(cache) != sizeof(kggslNode))
    kgesin(ctx, ctx->kgefac_, "bad element cache size", 1, KGE_NUM(kggecEleSize(cache)));
  kggslHd *list;
  uint8_t flags = 0;
  if (arena != nullptr) {
    list = static_cast<kggslHd *>(kggfaAllocClear(ctx, arena, sizeof(kggslHd)));
  } else {
    list = static_cast<kggslHd *>(kghalf(ctx, heap, sizeof(kggslHd), 1, 0, "kggslHd:Init"));
    flags |= KGGSL_HDCHUNK;
  }
  if (cache == nullptr) {
    cache = kggecInit(ctx, heap, sizeof(kggslNode), KGGSL_CACHE_CHUNK, KGGFA_NOSUBHEAP);
    flags |= KGGSL_OWNCACHE;
  }
  list->heap = heap;
  list->arena = arena;
  list->cache = cache;
  list->first = nullptr;
  list->flags = flags;
  return list;
}

void *kggslAllocItem(kgsmp *ctx, kggslHd *list, size_t size, int clear) {
  if (list->arena != nullptr)
    return clear ? kggfaAllocClear(ctx, list->arena, size) : kggfaAlloc(ctx, list->arena, size);
  return kghalp(ctx, list->heap, size, clear ? 1 : 0, 0, "kggslAllocItem");
}

kggslNode *kggslInsBefore(kgsmp *ctx, kggslHd *list, kggslLink *link, void *value) {
  kggslNode *n = static_cast<kggslNode *>(kggecAlloc(ctx, list->cache));
  n->value = value;
  n->next = *link;
  *link = n;
  return n;
}

void *kggslRemEle(kgsmp *ctx, kggslHd *list, kggslLink *link) {
  kggslNode *n = *link;
  if (n == nullptr) return nullptr;
  *link = n->next;
  void *value = n->value;
  kggecFree(ctx, list->cache, n);
  return value;
}

void kggslFreeEle(kgsmp *ctx, kggslHd *list, kggslNode *node) { kggecFree(ctx, list->cache, node); }

kggslNode *kggslRemNext(kgsmp *ctx, kggslHd *list, kggslNode *node) {
  kggslLink *link = node != nullptr ? &node->next : &list->first;
  kggslNode *n = *link;
  if (n == nullptr) return nullptr;
  *link = n->next;
  kggecFree(ctx, list->cache, n);
  return n;
}

int kggslRem(kgsmp *ctx, kggslHd *list, void *value, int all) {
  bool removed;
  removeWhere(ctx, list, [value](void *v) { return v == value; }, all != 0, &removed);
  return removed ? 1 : 0;
}

kggslNode *kggslRemItem(kgsmp *ctx, kggslHd *list, kggslPred pred, void *user, int all) {
  bool removed;
  return removeWhere(ctx, list, [pred, user](void *v) { return pred(user, v) != 0; }, all != 0,
                     &removed);
}

void kggslFilter(kgsmp *ctx, kggslHd *list, kggslPred pred, void *user) {
  bool removed;
  removeWhere(ctx, list, [pred, user](void *v) { return pred(user, v) != 0; }, true, &removed);
}

int kggslApply(kgsmp *, kggslHd *list, kggslPred fn, void *user) {
  for (kggslNode *n = list->first; n != nullptr; n = n->next)
    if (fn(user, n->value) == 0) return 0;
  return 1;
}

int kggslContains(kgsmp *, kggslHd *list, void *value) {
  for (kggslNode *n = list->first; n != nullptr; n = n->next)
    if (n->value == value) return 1;
  return 0;
}

int kggslEquals(kggslHd *l1, kggslHd *l2, kggslEqCmp compare, void *user) {
  if (kggslLength(l1) != kggslLength(l2)) return 0;
  for (kggslNode *a = l1->first, *b = l2->first; a != nullptr; a = a->next, b = b->next) {
    bool eq = compare != nullptr ? compare(user, a->value, b->value) != 0 : a->value == b->value;
    if (!eq) return 0;
  }
  return 1;
}

kggslHd *kggslCopy(kgsmp *ctx, kggslHd *source, kggslHd *target, int option1, int option2) {
  if (option1 != 0 || option2 != 0) kgesin(ctx, ctx->kgefac_, "NOT YET IMPLEMENTED", 0);
  if (source == nullptr) return nullptr;
  if (target == nullptr) target = kggslInit(ctx, source->heap, nullptr, nullptr, 0);
  kggslNode *last = kggslLast(target);
  kggslLink *link = last != nullptr ? &last->next : &target->first;
  for (kggslNode *n = source->first; n != nullptr; n = n->next) {
    kggslNode *ins = kggslInsBefore(ctx, target, link, n->value);
    link = &ins->next;
  }
  return target;
}

void kggslSort(kgsmp *, kggslHd *list, kggslCmp2 compare) {
  // Bubble passes by relinking; only a positive answer swaps, so equal
  // values keep their order.
  bool swapped = true;
  while (swapped) {
    swapped = false;
    kggslLink *link = &list->first;
    while (*link != nullptr && (*link)->next != nullptr) {
      kggslNode *a = *link, *b = a->next;
      if (compare(a->value, b->value) > 0) {
        a->next = b->next;
        b->next = a;
        *link = b;
        swapped = true;
        link = &b->next;
      } else {
        link = &a->next;
      }
    }
  }
}

void kggslReverse(kgsmp *, kggslHd *list) {
  kggslNode *prev = nullptr, *n = list->first;
  while (n != nullptr) {
    kggslNode *next = n->next;
    n->next = prev;
    prev = n;
    n = next;
  }
  list->first = prev;
}

kggslNode *kggslLast(kggslHd *list) {
  kggslNode *n = list->first;
  if (n == nullptr) return nullptr;
  while (n->next != nullptr) n = n->next;
  return n;
}

uint32_t kggslLength(kggslHd *list) { return kggslCount(list->first); }

uint32_t kggslCount(kggslNode *node) {
  uint32_t n = 0;
  for (; node != nullptr; node = node->next) ++n;
  return n;
}

void kggslReset(kgsmp *ctx, kggslHd *list) {
  while (list->first != nullptr) kggslRemEle(ctx, list, &list->first);
}

void kggslDestroy(kgsmp *ctx, kggslHd *list) {
  if (list->flags & KGGSL_OWNCACHE) kggecDestroy(ctx, list->cache);
  else kggslReset(ctx, list);
  if (list->flags & KGGSL_HDCHUNK) kghfrf(ctx, list->heap, list, "kggslHd:Destroy");
}

}  // extern "C"
