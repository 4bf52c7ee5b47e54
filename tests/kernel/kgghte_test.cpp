#include "kernel/kgghte.h"

#include "kernel/kgg.h"
#include "kgg_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <vector>
#include <string>

namespace {

struct Elem {
  char key[16];
  kgghteLink link;
  int id;
};

Elem make(int id, const char *fmt = "k%d") {
  Elem e{};
  snprintf(e.key, sizeof e.key, fmt, id);
  e.id = id;
  return e;
}

class Kgghte : public ::testing::Test {
 protected:
  KggHost host;
  kgsmp *ctx = host.ctx();
  std::deque<Elem> elems;  // stable addresses

  kgghte *table(uint32_t cls, uint32_t flags = 0, const kgghteCallbacks *cb = nullptr) {
    return kgghteInit(ctx, host.heap(), cls, offsetof(Elem, link), offsetof(Elem, key),
                      sizeof(Elem::key), cb, flags);
  }

  Elem *add(kgghte *t, int id) {
    elems.push_back(make(id));
    EXPECT_EQ(kgghteAdd(ctx, t, &elems.back()), nullptr);
    return &elems.back();
  }

  // Every chain is sorted by hash and holds only its own bucket's hashes.
  void checkChains(kgghte *t) {
    uint32_t total = 0;
    for (uint32_t i = 0; i < t->nbuckets; ++i) {
      kgghteLink *l = *kgghteSsgBucket(t, i);
      uint32_t prev = 0;
      for (; l != nullptr; l = l->next, ++total) {
        ASSERT_EQ(l->hash & t->mask, i);
        ASSERT_GE(l->hash, prev);
        prev = l->hash;
      }
    }
    ASSERT_EQ(total, t->nelems);
  }

  // The head of bucket i, read through the bucket array's directory.
  static kgghteLink **kgghteSsgBucket(kgghte *t, uint32_t i) {
    const kghssg &a = t->buckets;
    if (i >= a.nalloc) return &nullHead;
    return static_cast<kgghteLink **>(a.dir[i >> t->segshift]) + (i & t->segmask);
  }
  static kgghteLink *nullHead;
};
kgghteLink *Kgghte::nullHead = nullptr;

}  // namespace

TEST_F(Kgghte, ClassOneGrowsAtItsThreePoints) {
  kgghte *t = table(1);
  EXPECT_EQ(t->nbuckets, 64u);
  EXPECT_EQ(t->growlimit, 160u);
  struct Point { int at; uint32_t before, after; } points[] = {
      {161, 64, 256}, {897, 256, 1024}, {4609, 1024, 4096}};
  int id = 0;
  for (const Point &p : points) {
    while (id < p.at - 1) add(t, ++id);
    EXPECT_EQ(t->nbuckets, p.before) << p.at;
    add(t, ++id);
    EXPECT_EQ(t->nbuckets, p.after) << p.at;
    checkChains(t);
  }
  EXPECT_EQ(t->growlimit, 0xFFFFFFFFu);
  while (id < 20000) add(t, ++id);
  EXPECT_EQ(t->nbuckets, 4096u);
  checkChains(t);
  for (int i = 1; i <= 20000; ++i) {
    Elem probe = make(i);
    Elem *e = static_cast<Elem *>(kgghteFind(ctx, t, probe.key));
    ASSERT_NE(e, nullptr) << i;
    ASSERT_EQ(e->id, i);
  }
  Elem absent = make(0, "none%d");
  EXPECT_EQ(kgghteFind(ctx, t, absent.key), nullptr);
  EXPECT_EQ(kgghteRemove(ctx, t, absent.key), nullptr);
  kgghteDestroy(ctx, t);
}

TEST_F(Kgghte, LoadFactorStepsPerClass) {
  // Each class: first bucket count, growth limit, and the limit after one growth.
  for (uint32_t cls = 1; cls < KGGHTE_NCLASSES; ++cls) {
    kgghte *t = table(cls);
    const kgghteSize &row = tabKgghteSizes[cls];
    uint32_t b = row.bytes / 4;
    EXPECT_EQ(t->nbuckets, b);
    EXPECT_EQ(t->growlimit, uint32_t(row.loadfactor * float(b)));
    kgghteUpdHashTabParams(ctx, t);
    EXPECT_EQ(t->nbuckets, 4 * b);
    EXPECT_EQ(t->mask, 4 * b - 1);
    EXPECT_EQ(t->growlimit, uint32_t((row.loadfactor + row.step) * float(4 * b)));
    kgghteDestroy(ctx, t);
  }
}

TEST_F(Kgghte, UniqueAndRepeatedKeys) {
  kgghte *uniq = table(1, KGGHTE_UNIQUEKEYS);
  Elem a = make(7), b = make(7);
  EXPECT_EQ(kgghteAdd(ctx, uniq, &a), nullptr);
  EXPECT_EQ(kgghteAdd(ctx, uniq, &b), &a);
  EXPECT_EQ(uniq->nelems, 1u);
  kgghteDestroy(ctx, uniq);

  kgghte *multi = table(1);
  Elem c = make(7), d = make(7);
  EXPECT_EQ(kgghteAdd(ctx, multi, &c), nullptr);
  EXPECT_EQ(kgghteAdd(ctx, multi, &d), nullptr);
  EXPECT_EQ(multi->nelems, 2u);
  // The later one comes first among equal hashes.
  EXPECT_EQ(kgghteFind(ctx, multi, c.key), &d);
  EXPECT_EQ(kgghteRemove(ctx, multi, c.key), &d);
  EXPECT_EQ(kgghteFind(ctx, multi, c.key), &c);
  kgghteDestroy(ctx, multi);
}

namespace {
// Every key hashes to 5: one chain holds everything, the compare decides.
uint32_t constHash(kgsmp *, const void *, uint32_t) { return 5; }
int keyComp(kgsmp *, const void *a, const void *b, uint32_t n) { return memcmp(a, b, n); }
const kgghteCallbacks kConstCb = {constHash, keyComp};
}  // namespace

TEST_F(Kgghte, CollidingHashesInOneUniqueChain) {
  kgghte *t = table(1, KGGHTE_UNIQUEKEYS, &kConstCb);
  for (int i = 0; i < 20; ++i) add(t, i);
  Elem dup = make(13);
  EXPECT_EQ(kgghteAdd(ctx, t, &dup), &elems[13]);
  for (int i = 0; i < 20; i += 3) EXPECT_EQ(kgghteRemove(ctx, t, elems[i].key), &elems[i]);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(kgghteFind(ctx, t, elems[i].key), i % 3 == 0 ? nullptr : &elems[i]) << i;
  EXPECT_EQ(t->nelems, 13u);
  EXPECT_EQ(t->modcount, 7u);
  kgghteDestroy(ctx, t);
}

TEST_F(Kgghte, IterationVisitsEveryElementOnceAcrossGrowth) {
  kgghte *t = table(1);
  for (int i = 0; i < 1000; ++i) add(t, i);  // grown twice
  ASSERT_EQ(t->nbuckets, 1024u);
  std::set<int> seen;
  kgghteIter *it = kgghteIterInit(ctx, t, nullptr);
  void *e;
  while (kgghteIterNext(ctx, it, &e)) ASSERT_TRUE(seen.insert(static_cast<Elem *>(e)->id).second);
  EXPECT_EQ(seen.size(), 1000u);
  EXPECT_EQ(kgghteIterNext(ctx, it, &e), 0);  // stays at the end
  kgghteIterDestroy(ctx, t, it);
  // A destroyed iterator is reused by the next one.
  EXPECT_EQ(kgghteIterInit(ctx, t, nullptr), it);
  kgghteDestroy(ctx, t);
}

TEST_F(Kgghte, RemovingThroughTheIteratorKeepsItGoing) {
  kgghte *t = table(1);
  for (int i = 0; i < 300; ++i) add(t, i);
  kgghteIter *it = kgghteIterInit(ctx, t, nullptr);
  void *e;
  int visited = 0;
  while (kgghteIterNext(ctx, it, &e)) {
    ++visited;
    Elem *el = static_cast<Elem *>(e);
    // Remove the element just delivered and, for even ids, also a later one.
    EXPECT_EQ(kgghteIterRemove(ctx, it, el->key), el);
    if (el->id % 2 == 0 && el->id + 1 < 300) kgghteIterRemove(ctx, it, elems[el->id + 1].key);
  }
  EXPECT_EQ(t->nelems, 0u);
  EXPECT_LT(visited, 300);  // odd partners went before their turn
  EXPECT_EQ(t->modcount, 0u);
  kgghteIterDestroy(ctx, t, it);

  // A plain removal ends a running iteration.
  for (int i = 0; i < 10; ++i) kgghteAdd(ctx, t, &elems[i]);
  it = kgghteIterInit(ctx, t, nullptr);
  ASSERT_EQ(kgghteIterNext(ctx, it, &e), 1);
  EXPECT_NE(kgghteRemove(ctx, t, elems[5].key), nullptr);
  EXPECT_EQ(kgghteIterNext(ctx, it, &e), 0);
  kgghteDestroy(ctx, t);
}

TEST_F(Kgghte, StatsOfOneElement) {
  kgghte *t = table(1);
  add(t, 1);
  double buckets, n, shortest, longest, mean, dev;
  kgghteStats(ctx, t, &buckets, &n, &shortest, &longest, &mean, &dev);
  EXPECT_EQ(buckets, 64);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(shortest, 0);
  EXPECT_EQ(longest, 1);
  EXPECT_DOUBLE_EQ(mean, 1.0 / 64);
  EXPECT_DOUBLE_EQ(dev, std::sqrt((1 - 1.0 / 64) / 63));
  // A count that disagrees with the chains is an internal error.
  t->nelems = 2;
  std::string name;
  EXPECT_NE(host.raises([&] { kgghteStats(ctx, t, &buckets, &n, &shortest, &longest, &mean, &dev); },
                        &name), 0);
  EXPECT_EQ(name, "kgghteStats");
  kgghteDestroy(ctx, t);
}

TEST_F(Kgghte, BadCreationAndOverGrowthAreInternalErrors) {
  std::string name;
  EXPECT_NE(host.raises([&] { kgghteInit(ctx, nullptr, 1, 0, 0, 4, nullptr, 0); }, &name), 0);
  EXPECT_EQ(name, "kgghteInit_Int");
  for (uint32_t cls : {0u, 6u}) {
    name.clear();
    EXPECT_NE(host.raises([&] { table(cls); }, &name), 0) << cls;
    EXPECT_EQ(name, "kgghteInit_Int");
  }
  kgghte *t = table(1);
  t->nbuckets = 8192;  // beyond b * b
  name.clear();
  EXPECT_NE(host.raises([&] { kgghteUpdHashTabParams(ctx, t); }, &name), 0);
  EXPECT_EQ(name, "kgghteUpdHashTabParams2");
  kgghteDestroy(ctx, t);
}

TEST_F(Kgghte, DefaultCallbacksHashWithSeedZero) {
  kgghte *t = table(2);
  EXPECT_EQ(t->cb, &kgghteDefaultCallbacks);
  Elem *e = add(t, 42);
  EXPECT_EQ(e->link.hash, kgghash(e->key, sizeof e->key, 0));
  kgghteDestroy(ctx, t);
}

// Pairs of keys with one hash under the default callbacks: only the key
// compare tells them apart, at each length it has a fast form for. Bytes
// past the key length differ between the stored and the looked-up copies
// and must not be looked at.
TEST_F(Kgghte, DefaultCompareSeparatesKeysOfOneHash) {
  struct Case { uint32_t len; const char *a, *b; } cases[] = {
      {4, "bf!!", "51#!"},
      {6, "008388", "073696"},
      {8, "00024409", "00055591"},
      {12, "000000099231", "000000111988"},
      {16, "0000000000086994", "0000000000110317"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.len);
    ASSERT_EQ(kgghash(c.a, c.len, 0), kgghash(c.b, c.len, 0));
    kgghte *t = kgghteInit(ctx, host.heap(), 1, offsetof(Elem, link), offsetof(Elem, key), c.len, nullptr,
                           KGGHTE_UNIQUEKEYS);
    Elem a{}, b{};
    memset(a.key, 'x', sizeof a.key);
    memset(b.key, 'y', sizeof b.key);
    memcpy(a.key, c.a, c.len);
    memcpy(b.key, c.b, c.len);
    EXPECT_EQ(kgghteAdd(ctx, t, &a), nullptr);
    EXPECT_EQ(kgghteFind(ctx, t, b.key), nullptr);
    EXPECT_EQ(kgghteAdd(ctx, t, &b), nullptr);
    char probe[16];
    memset(probe, 'z', sizeof probe);
    memcpy(probe, c.a, c.len);
    EXPECT_EQ(kgghteFind(ctx, t, probe), &a);
    memcpy(probe, c.b, c.len);
    EXPECT_EQ(kgghteFind(ctx, t, probe), &b);
    EXPECT_EQ(t->nelems, 2u);
    kgghteDestroy(ctx, t);
  }
}

// Random adds, finds and removes at each key length the lookups have a
// form of their own for (and one they have none for), in unique and plain
// tables, against a plain model: per key, the elements in the order a find
// would give them (the latest addition first). Keys come from a small
// alphabet so that they repeat; bytes past the key length are noise.
TEST_F(Kgghte, RandomOperationsAgreeWithAPlainModel) {
  std::mt19937 rng(7);
  for (uint32_t len : {4u, 6u, 8u, 16u}) {
    for (uint32_t flags : {0u, uint32_t(KGGHTE_UNIQUEKEYS)}) {
      SCOPED_TRACE(testing::Message() << "len " << len << " flags " << flags);
      kgghte *t = kgghteInit(ctx, host.heap(), 1, offsetof(Elem, link), offsetof(Elem, key), len, nullptr,
                             flags);
      std::deque<Elem> pool;
      std::map<std::string, std::vector<Elem *>> model;  // back() is what a find returns
      size_t count = 0;
      auto randomKey = [&](char *out) {
        for (uint32_t i = 0; i < 16; ++i) out[i] = char(i < len ? 'a' + rng() % 3 : rng());
        // Vary one byte widely so that the table grows past its first size.
        out[len - 1] = char(rng() % 200);
      };
      for (int op = 0; op < 6000; ++op) {
        char key[16];
        randomKey(key);
        const std::string k(key, len);
        auto &same = model[k];
        switch (rng() % 4) {
          case 0:
          case 1: {  // add
            pool.push_back(Elem{});
            Elem *e = &pool.back();
            memcpy(e->key, key, sizeof key);
            void *got = kgghteAdd(ctx, t, e);
            if (flags && !same.empty()) {
              ASSERT_EQ(got, same.back());
            } else {
              ASSERT_EQ(got, nullptr);
              same.push_back(e);
              ++count;
            }
            break;
          }
          case 2: {  // find, through a copy whose bytes past the key differ
            char probe[16];
            randomKey(probe);
            memcpy(probe, k.data(), len);
            ASSERT_EQ(kgghteFind(ctx, t, probe), same.empty() ? nullptr : same.back());
            break;
          }
          default: {  // remove
            void *got = kgghteRemove(ctx, t, key);
            if (same.empty()) {
              ASSERT_EQ(got, nullptr);
            } else {
              ASSERT_EQ(got, same.back());
              same.pop_back();
              --count;
            }
          }
        }
      }
      ASSERT_EQ(t->nelems, count);
      EXPECT_GT(t->nbuckets, 64u);
      checkChains(t);
      for (auto &[k, same] : model) {
        if (same.empty()) continue;
        EXPECT_EQ(kgghteFind(ctx, t, k.data()), same.back());
        kgghteLink **before = nullptr;
        uint32_t h = 0;
        ASSERT_EQ(kgghteGetEle(ctx, t, k.data(), 1, &h, &before), 1);
        EXPECT_EQ(h, kgghash(k.data(), len, 0));
        EXPECT_EQ(*before, &same.back()->link);
      }
      kgghteDestroy(ctx, t);
    }
  }
}
