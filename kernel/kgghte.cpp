// Intrusive hash table (kgghte.h): key and link in the caller's elements,
// chains in hash order, buckets grow by quadrupling.
#include "kernel/kgghte.h"

#include "kernel/kgg.h"
#include "kernel/kge.h"
#include "kernel/kggfa.h"

#include <cmath>
#include <cstring>

extern "C" {

const kgghteSize tabKgghteSizes[KGGHTE_NCLASSES] = {
    {0, 0.0f, 0.0f, 0},
    {256, 2.5f, 1.0f, 1024},
    {1024, 2.5f, 1.0f, 0},
    {4096, 2.0f, 0.5f, 0},
    {16384, 1.5f, 0.25f, 0},
    {65536, 1.0f, 0.25f, 0},
};

uint32_t __PGOSF226_kgghteHash(kgsmp *, const void *key, uint32_t keylen) {
  return kgghash(key, keylen, 0);
}

int __PGOSF230_kgghteComp(kgsmp *, const void *elemkey, const void *key, uint32_t keylen) {
  return memcmp(elemkey, key, keylen);
}

const kgghteCallbacks kgghteDefaultCallbacks = {__PGOSF226_kgghteHash, __PGOSF230_kgghteComp};

void *__PGOSF232_kgghteKghsAllocFunc(size_t size, int zero, const char *table) {
  kgghte *t = reinterpret_cast<kgghte *>(const_cast<char *>(table));
  return zero ? kggfaAllocClear(t->ctx, t->arena, size) : kggfaAlloc(t->ctx, t->arena, size);
}

}  // extern "C"

namespace {

// Head of bucket index; segments are allocated on first touch.
inline kgghteLink **ssgGet(kgghte *t, uint32_t index) {
  kghssg *a = &t->buckets;
  if (__builtin_expect(index < a->nalloc, 1))
    return static_cast<kgghteLink **>(a->dir[index >> t->segshift]) + (index & t->segmask);
  return static_cast<kgghteLink **>(kghssgmm(t->ctx, a, index));
}

inline kgghteLink *linkOf(const kgghte *t, void *elem) {
  return reinterpret_cast<kgghteLink *>(static_cast<uint8_t *>(elem) + t->linkoff);
}

inline void *elemOf(const kgghte *t, kgghteLink *link) {
  return reinterpret_cast<uint8_t *>(link) - t->linkoff;
}

inline const void *keyOf(const kgghte *t, kgghteLink *link) {
  return static_cast<uint8_t *>(elemOf(t, link)) + t->keyoff;
}

using kggh::ld32;
using kggh::ld64;

// Keys of a table all have its one length: the common lengths compare with
// a few word loads, 8 to 16 bytes with two overlapping ones.
inline bool keyEqual(const void *a, const void *b, uint32_t n) {
  const uint8_t *x = static_cast<const uint8_t *>(a), *y = static_cast<const uint8_t *>(b);
  if (n >= 8 && n <= 16) return (ld64(x) ^ ld64(y)) == 0 && (ld64(x + n - 8) ^ ld64(y + n - 8)) == 0;
  if (n >= 4 && n < 8) return ld32(x) == ld32(y) && ld32(x + n - 4) == ld32(y + n - 4);
  return memcmp(a, b, n) == 0;
}

// How a table hashes and compares its keys. The default callbacks are
// inlined (lookups are hot); N > 0 is a key length known at compile time,
// which folds the hash's loop and tail and the compare's length tests.
template <uint32_t N>
struct DefaultKeys {
  static uint32_t len(const kgghte *t) { return N != 0 ? N : t->keylen; }
  __attribute__((always_inline)) static uint32_t hash(kgsmp *, const kgghte *t, const void *key) {
    return kggh::hash(key, len(t), 0);
  }
  static bool equal(kgsmp *, const kgghte *t, kgghteLink *l, const void *key) {
    return keyEqual(keyOf(t, l), key, len(t));
  }
};

struct CallbackKeys {
  static uint32_t hash(kgsmp *ctx, const kgghte *t, const void *key) { return t->cb->hash(ctx, key, t->keylen); }
  static bool equal(kgsmp *ctx, const kgghte *t, kgghteLink *l, const void *key) {
    return t->cb->compare(ctx, keyOf(t, l), key, t->keylen) == 0;
  }
};

// Calls f with the key policy of the table.
template <class F>
inline auto withKeys(const kgghte *t, F f) {
  if (t->cb != &kgghteDefaultCallbacks) return f(CallbackKeys{});
  switch (t->keylen) {
    case 4: return f(DefaultKeys<4>{});
    case 8: return f(DefaultKeys<8>{});
    case 16: return f(DefaultKeys<16>{});
    default: return f(DefaultKeys<0>{});
  }
}

// Find mode: answers whether an element with an equal key is there; *beforep
// is the link word in front of it, or where the walk stopped.
template <class K>
inline bool findLink(kgsmp *ctx, kgghte *t, const void *key, uint32_t h, kgghteLink ***beforep) {
  kgghteLink **before = ssgGet(t, h & t->mask);
  for (kgghteLink *l = *before; l != nullptr; before = &l->next, l = l->next) {
    const uint32_t lh = l->hash;
    if (lh > h) break;
    if (lh == h && K::equal(ctx, t, l, key)) {
      *beforep = before;
      return true;
    }
  }
  *beforep = before;
  return false;
}

template <class K>
int getEle(kgsmp *ctx, kgghte *t, const void *key, int find, uint32_t *hashp, kgghteLink ***beforep) {
  t->ctx = ctx;
  const uint32_t h = K::hash(ctx, t, key);
  if (hashp) *hashp = h;
  if (find) return findLink<K>(ctx, t, key, h, beforep);
  kgghteLink **before = ssgGet(t, h & t->mask);
  while (*before != nullptr && (*before)->hash < h) before = &(*before)->next;
  *beforep = before;
  if ((t->flags & KGGHTE_UNIQUE) && *before != nullptr && (*before)->hash == h) {
    for (kgghteLink **p = before; *p != nullptr && (*p)->hash == h; p = &(*p)->next) {
      if (K::equal(ctx, t, *p, key)) {
        *beforep = p;
        return 1;
      }
    }
  }
  return 0;
}

// Unlinks the element at *before; removals count in the modification counter.
void *unlink(kgghte *t, kgghteLink **before) {
  kgghteLink *link = *before;
  *before = link->next;
  t->nelems--;
  t->modcount++;
  return elemOf(t, link);
}

}  // namespace

extern "C" {

kgghte *kgghteInit(kgsmp *ctx, kghds *heap, uint32_t sizeclass, uint32_t linkoff, uint32_t keyoff,
                   uint32_t keylen, const kgghteCallbacks *cb, uint32_t flags) {
  // Class 0 has no buckets; a class beyond the table would read past it.
  if (heap == nullptr || sizeclass == 0 || sizeclass >= KGGHTE_NCLASSES)
    kgesin(ctx, ctx->kgefac_, "kgghteInit_Int", 2, KGE_HEX(uint32_t(uintptr_t(heap))),
           KGE_NUM(sizeclass));
  const kgghteSize &row = tabKgghteSizes[sizeclass];
  kggfa *fa = kggfaInitH(ctx, heap, row.chunksize, flags & KGGHTE_NOSUBHEAP, "kgghte.c.kggfa");
  kgghte *t = static_cast<kgghte *>(kggfaAllocClear(ctx, fa, sizeof(kgghte)));
  const uint32_t b = row.bytes / 4;
  t->arena = fa;
  t->ctx = ctx;
  t->sizeclass = uint16_t(sizeclass);
  kghssgai(ctx, &t->buckets, nullptr, b * b, sizeof(kgghteLink *), b, 0, KGHSSG_ZERO,
           reinterpret_cast<const char *>(t), __PGOSF232_kgghteKghsAllocFunc);
  t->nbuckets = b;
  t->nelems = 0;
  t->loadfactor = row.loadfactor;
  t->growlimit = uint32_t(t->loadfactor * float(b));
  t->mask = b - 1;
  uint16_t shift = 0;
  while ((uint32_t(1) << shift) < b) ++shift;
  t->segshift = shift;
  t->segmask = uint16_t(b - 1);
  t->linkoff = uint16_t(linkoff);
  t->keyoff = uint16_t(keyoff);
  t->keylen = uint16_t(keylen);
  t->cb = cb != nullptr ? cb : &kgghteDefaultCallbacks;
  t->flags = (flags & KGGHTE_UNIQUEKEYS) ? KGGHTE_UNIQUE : 0;
  return t;
}

int kgghteGetEle(kgsmp *ctx, kgghte *t, const void *key, int find, uint32_t *hashp,
                 kgghteLink ***beforep) {
  return withKeys(t, [&](auto k) { return getEle<decltype(k)>(ctx, t, key, find, hashp, beforep); });
}

void *kgghteAdd(kgsmp *ctx, kgghte *t, void *elem) {
  kgghteLink *link = linkOf(t, elem);
  const void *key = static_cast<uint8_t *>(elem) + t->keyoff;
  uint32_t h;
  kgghteLink **before;
  if (kgghteGetEle(ctx, t, key, 0, &h, &before)) return elemOf(t, *before);
  link->hash = h;
  link->next = *before;
  *before = link;
  if (++t->nelems > t->growlimit) kgghteGrowHashTable(ctx, t);
  return nullptr;
}

void *kgghteFind(kgsmp *ctx, kgghte *t, const void *key) {
  t->ctx = ctx;
  return withKeys(t, [&](auto k) -> void * {
    using K = decltype(k);
    kgghteLink **at;
    return findLink<K>(ctx, t, key, K::hash(ctx, t, key), &at) ? elemOf(t, *at) : nullptr;
  });
}

void *kgghteRemove(kgsmp *ctx, kgghte *t, const void *key) {
  t->ctx = ctx;
  return withKeys(t, [&](auto k) -> void * {
    using K = decltype(k);
    kgghteLink **at;
    return findLink<K>(ctx, t, key, K::hash(ctx, t, key), &at) ? unlink(t, at) : nullptr;
  });
}

void kgghteUpdHashTabParams(kgsmp *ctx, kgghte *t) {
  const uint32_t b = t->buckets.perseg;
  const uint64_t most = uint64_t(b) * b;
  for (int i = 0; i < 2 && t->nbuckets < most; ++i) {
    t->nbuckets <<= 1;
    t->mask = (t->mask << 1) | 1;
  }
  if (t->nbuckets < most) {
    t->loadfactor += tabKgghteSizes[t->sizeclass].step;
    t->growlimit = uint32_t(t->loadfactor * float(t->nbuckets));
  } else if (t->nbuckets == most) {
    t->growlimit = 0xFFFFFFFFu;
  } else {
    kgesin(ctx, ctx->kgefac_, "kgghteUpdHashTabParams2", 2, KGE_NUM(t->nbuckets), KGE_NUM(most));
  }
}

void kgghteGrowHashTable(kgsmp *ctx, kgghte *t) {
  t->ctx = ctx;
  const uint32_t old = t->nbuckets;
  kgghteUpdHashTabParams(ctx, t);
  if (t->nbuckets == old) return;
  const uint32_t mask = t->mask;
  // Chains run through the callers' elements, one miss per link: fetch the
  // first link of a chain a few buckets ahead while this one is moved.
  const uint32_t ahead = 8;
  for (uint32_t i = 0; i < old; ++i) {
    if (i + ahead < old && i + ahead < t->buckets.nalloc) __builtin_prefetch(*ssgGet(t, i + ahead));
    // New buckets i + k * old start empty and receive this chain's links in
    // ascending hash order; remember where the last one went.
    kgghteLink **tails[4] = {nullptr, nullptr, nullptr, nullptr};
    kgghteLink **p = ssgGet(t, i);
    while (*p != nullptr) {
      kgghteLink *l = *p;
      const uint32_t j = l->hash & mask;
      if (j == i) {
        p = &l->next;
        continue;
      }
      *p = l->next;
      const uint32_t k = (j - i) / old;
      kgghteLink **q = tails[k] != nullptr ? tails[k] : ssgGet(t, j);
      while (*q != nullptr && (*q)->hash <= l->hash) q = &(*q)->next;
      l->next = *q;
      *q = l;
      tails[k] = &l->next;
    }
  }
}

kgghteIter *kgghteIterInit(kgsmp *ctx, kgghte *t, void *) {
  t->ctx = ctx;
  kgghteIter *it = t->freeiters;
  if (it != nullptr) t->freeiters = it->nextfree;
  else it = static_cast<kgghteIter *>(kggfaAlloc(ctx, t->arena, sizeof(kgghteIter)));
  memset(it, 0, sizeof *it);
  it->table = t;
  it->modcount = t->modcount;
  it->bucket = 0;
  it->next = *ssgGet(t, 0);
  return it;
}

int kgghteIterNext(kgsmp *ctx, kgghteIter *it, void **elem) {
  kgghte *t = it->table;
  t->ctx = ctx;
  if (t->modcount != it->modcount || it->bucket >= t->nbuckets) return 0;
  while (it->next == nullptr) {
    if (++it->bucket >= t->nbuckets) return 0;
    it->next = *ssgGet(t, it->bucket);
  }
  kgghteLink *l = it->next;
  it->next = l->next;
  *elem = elemOf(t, l);
  return 1;
}

void *kgghteIterRemove(kgsmp *ctx, kgghteIter *it, const void *key) {
  kgghte *t = it->table;
  kgghteLink **before;
  if (!kgghteGetEle(ctx, t, key, 1, nullptr, &before)) return nullptr;
  if (it->next == *before) it->next = (*before)->next;
  void *elem = unlink(t, before);
  // A removal through the iterator keeps it valid.
  t->modcount--;
  return elem;
}

void kgghteIterDestroy(kgsmp *, kgghte *t, kgghteIter *it) {
  it->nextfree = t->freeiters;
  t->freeiters = it;
}

void kgghteStats(kgsmp *ctx, kgghte *t, double *buckets, double *elems, double *shortest,
                 double *longest, double *mean, double *deviation) {
  t->ctx = ctx;
  double lo = 4294967295.0, hi = 0, sum = 0, sumsq = 0;
  for (uint32_t i = 0; i < t->nbuckets; ++i) {
    double len = 0;
    for (kgghteLink *l = *ssgGet(t, i); l != nullptr; l = l->next) len += 1;
    if (len < lo) lo = len;
    if (len > hi) hi = len;
    sum += len;
    sumsq += len * len;
  }
  const double n = t->nbuckets;
  *buckets = n;
  *elems = sum;
  *shortest = lo;
  *longest = hi;
  *mean = sum / n;
  *deviation = n > 1 ? std::sqrt((sumsq - sum * sum / n) / (n - 1)) : 0.0;
  if (uint64_t(sum) != t->nelems)
    kgesin(ctx, ctx->kgefac_, "kgghteStats", 2, KGE_NUM(uint64_t(sum)), KGE_NUM(t->nelems));
}

void kgghteDestroy(kgsmp *ctx, kgghte *t) { kggfaDestroy(ctx, t->arena); }

}  // extern "C"
