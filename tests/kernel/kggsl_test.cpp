/*
 * Exercises a singly linked list of pointer-sized values and the element cache that supplies its
 * nodes. The values are plain integers cast to pointers, so the callbacks compare or collect them
 * without following them. Lists are filled through one helper and read back as integers through
 * another, while the cache's count of allocated elements shows whether removed nodes were really
 * given back. A list may own its cache or share one; a shared cache and the arena holding the list
 * heads are destroyed after the lists that use them.
 */
#include "kernel/kggsl.h"

#include "kernel/kggec.h"
#include "kernel/kggfa.h"
#include "kgg_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

void *V(uintptr_t v) { return reinterpret_cast<void *>(v); }

// Follows next until null, so it needs a chain that ends.
std::vector<uintptr_t> values(kggslHd *l) {
  std::vector<uintptr_t> out;
  for (kggslNode *n = l->first; n != nullptr; n = n->next) out.push_back(uintptr_t(n->value));
  return out;
}

// Appends values in order.
void fill(kgsmp *ctx, kggslHd *l, std::initializer_list<uintptr_t> vals) {
  // The position is the address of a pointer, not a node: the last node's next, or the head's
  // first when the list is empty. An empty list thus needs no case of its own.
  kggslNode *last = kggslLast(l);
  kggslLink *link = last != nullptr ? &last->next : &l->first;
  // Each new node's next becomes the following position, which keeps the values in order;
  // inserting at one fixed position would reverse them.
  for (uintptr_t v : vals) link = &kggslInsBefore(ctx, l, link, V(v))->next;
}

class Kggsl : public ::testing::Test {
 protected:
  KggHost host;
  kgsmp *ctx = host.ctx();
};

int isOdd(void *, void *v) { return int(uintptr_t(v) & 1); }
int always(void *, void *) { return 1; }
// Compares instead of subtracting, because the difference of two pointer-sized values may not fit
// an int.
int numCmp(void *a, void *b) {
  return uintptr_t(a) < uintptr_t(b) ? -1 : uintptr_t(a) > uintptr_t(b) ? 1 : 0;
}
// Compares only the tens: values with equal tens are equal.
int tensCmp(void *a, void *b) { return numCmp(V(uintptr_t(a) / 10), V(uintptr_t(b) / 10)); }

}  // namespace

TEST_F(Kggsl, ElementCacheRecyclesAndResets) {
  // A size of 6 is no multiple of the alignment, so the rounding has something to do.
  kggec *ec = kggecInit(ctx, host.heap(), 6, 0, 0);
  EXPECT_EQ(kggecEleSize(ec), 6u);
  EXPECT_EQ(ec->rndsize % KGGFA_ALIGN, 0u);
  std::vector<void *> got;
  for (int i = 0; i < 100; ++i) got.push_back(kggecAlloc(ctx, ec));
  EXPECT_EQ(kggecAllocatedElements(ctx, ec), 100u);
  kggecFree(ctx, ec, got[10]);
  kggecFree(ctx, ec, got[20]);
  EXPECT_EQ(kggecFreeElements(ctx, ec), 2u);
  EXPECT_EQ(kggecAllocatedElements(ctx, ec), 98u);
  EXPECT_EQ(kggecAlloc(ctx, ec), got[20]);  // the free list is last in, first out
  memset(got[10], 0xFF, 6);
  uint8_t *c = static_cast<uint8_t *>(kggecAllocClear(ctx, ec));
  EXPECT_EQ(c, got[10]);
  // Clearing covers the rounded size, not just the 6 bytes asked for.
  for (int i = 0; i < ec->rndsize; ++i) EXPECT_EQ(c[i], 0);
  // Reset: nothing in use, and the arena is reused from its start.
  kggecReset(ctx, ec);
  EXPECT_EQ(kggecAllocatedElements(ctx, ec), 0u);
  EXPECT_EQ(kggecFreeElements(ctx, ec), 0u);
  EXPECT_EQ(kggecAlloc(ctx, ec), got[0]);
  kggecDestroy(ctx, ec);
}

TEST_F(Kggsl, InsertRemoveAndQueries) {
  kggslHd *l = kggslInit(ctx, host.heap(), nullptr, nullptr, 0);
  EXPECT_EQ(l->flags, KGGSL_HDCHUNK | KGGSL_OWNCACHE);
  EXPECT_EQ(kggslLast(l), nullptr);
  EXPECT_EQ(kggslRemEle(ctx, l, &l->first), nullptr);
  fill(ctx, l, {1, 2, 3});
  kggslInsBefore(ctx, l, &l->first, V(0));  // at the front
  EXPECT_EQ(values(l), (std::vector<uintptr_t>{0, 1, 2, 3}));
  EXPECT_EQ(kggslLength(l), 4u);
  // Counting starts at the node passed in, here the second of four, hence 3.
  EXPECT_EQ(kggslCount(l->first->next), 3u);
  EXPECT_EQ(uintptr_t(kggslLast(l)->value), 3u);
  EXPECT_EQ(kggslContains(ctx, l, V(2)), 1);
  EXPECT_EQ(kggslContains(ctx, l, V(9)), 0);
  // What comes back is the stored value, and the pointer passed in now leads to the node behind.
  EXPECT_EQ(uintptr_t(kggslRemEle(ctx, l, &l->first->next)), 1u);
  EXPECT_NE(kggslRemNext(ctx, l, l->first), nullptr);  // takes out 2
  EXPECT_EQ(values(l), (std::vector<uintptr_t>{0, 3}));
  // A null predecessor stands for the head of the list, so this takes out 0.
  EXPECT_NE(kggslRemNext(ctx, l, nullptr), nullptr);  // the first node
  EXPECT_EQ(kggslRemNext(ctx, l, l->first), nullptr);  // nothing after the last
  EXPECT_EQ(values(l), (std::vector<uintptr_t>{3}));
  // Four nodes went in and three came out, so one is still in use.
  EXPECT_EQ(kggecAllocatedElements(ctx, l->cache), 1u);
  kggslDestroy(ctx, l);
}

TEST_F(Kggsl, RemoveByValueAndPredicate) {
  kggslHd *l = kggslInit(ctx, host.heap(), nullptr, nullptr, 0);
  fill(ctx, l, {4, 7, 4, 9});
  // The last argument chooses between the first match (0) and all matches (1). The result tells
  // whether anything was removed.
  EXPECT_EQ(kggslRem(ctx, l, V(4), 0), 1);
  EXPECT_EQ(values(l), (std::vector<uintptr_t>{7, 4, 9}));
  fill(ctx, l, {4});
  EXPECT_EQ(kggslRem(ctx, l, V(4), 1), 1);
  EXPECT_EQ(values(l), (std::vector<uintptr_t>{7, 9}));
  EXPECT_EQ(kggslRem(ctx, l, V(4), 1), 0);

  kggslReset(ctx, l);
  fill(ctx, l, {2, 3, 5, 6, 7});
  kggslNode *after = kggslRemItem(ctx, l, isOdd, nullptr, 0);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(uintptr_t(after->value), 5u);  // the node behind the removed 3
  // Both 5 and 7 go. Nothing follows 7, so null here does not mean that no value matched.
  EXPECT_EQ(kggslRemItem(ctx, l, isOdd, nullptr, 1), nullptr);  // last removal was the last node
  EXPECT_EQ(values(l), (std::vector<uintptr_t>{2, 6}));
  kggslDestroy(ctx, l);
}

TEST_F(Kggsl, FilterEverythingReturnsEveryNode) {
  kggslHd *l = kggslInit(ctx, host.heap(), nullptr, nullptr, 0);
  fill(ctx, l, {1, 2, 3, 4, 5, 6});
  // The predicate picks what is dropped, not what is kept.
  kggslFilter(ctx, l, isOdd, nullptr);
  EXPECT_EQ(values(l), (std::vector<uintptr_t>{2, 4, 6}));
  kggslFilter(ctx, l, always, nullptr);
  EXPECT_EQ(l->first, nullptr);
  EXPECT_EQ(kggecAllocatedElements(ctx, l->cache), 0u);
  // A zero value is an ordinary element; the end of a list is marked by a null node, not by a null
  // value.
  fill(ctx, l, {5, 0, 7});
  kggslReset(ctx, l);
  EXPECT_EQ(kggslLength(l), 0u);
  EXPECT_EQ(kggecAllocatedElements(ctx, l->cache), 0u);
  kggslDestroy(ctx, l);
}

TEST_F(Kggsl, SortIsStableAndReverseAndApply) {
  kggslHd *l = kggslInit(ctx, host.heap(), nullptr, nullptr, 0);
  fill(ctx, l, {3, 1, 2});
  kggslSort(ctx, l, numCmp);
  EXPECT_EQ(values(l), (std::vector<uintptr_t>{1, 2, 3}));
  kggslReset(ctx, l);
  fill(ctx, l, {31, 12, 35, 10, 33, 17, 5});
  kggslSort(ctx, l, tensCmp);
  // 12, 10 and 17 share the tens digit 1 and keep the order they were added in, as do 31, 35 and
  // 33.
  EXPECT_EQ(values(l), (std::vector<uintptr_t>{5, 12, 10, 17, 31, 35, 33}));
  kggslReverse(ctx, l);
  EXPECT_EQ(values(l), (std::vector<uintptr_t>{33, 35, 31, 17, 10, 12, 5}));
  std::vector<uintptr_t> seen;
  auto collect = [](void *user, void *v) {
    static_cast<std::vector<uintptr_t> *>(user)->push_back(uintptr_t(v));
    // The value is recorded before the callback answers 0, so 10 still appears in seen.
    return uintptr_t(v) != 10 ? 1 : 0;
  };
  EXPECT_EQ(kggslApply(ctx, l, collect, &seen), 0);  // stops at 10
  EXPECT_EQ(seen, (std::vector<uintptr_t>{33, 35, 31, 17, 10}));
  kggslDestroy(ctx, l);
}

TEST_F(Kggsl, EqualsAndCopy) {
  kggslHd *a = kggslInit(ctx, host.heap(), nullptr, nullptr, 0);
  kggslHd *b = kggslInit(ctx, host.heap(), nullptr, nullptr, 0);
  EXPECT_EQ(kggslEquals(a, b, nullptr, nullptr), 1);  // both empty
  fill(ctx, a, {1, 2, 3});
  EXPECT_EQ(kggslEquals(a, b, nullptr, nullptr), 0);
  EXPECT_EQ(kggslCopy(ctx, a, b, 0, 0), b);
  EXPECT_EQ(kggslEquals(a, b, nullptr, nullptr), 1);
  EXPECT_EQ(kggslCopy(ctx, a, b, 0, 0), b);  // appends
  EXPECT_EQ(values(b), (std::vector<uintptr_t>{1, 2, 3, 1, 2, 3}));
  kggslHd *c = kggslCopy(ctx, a, nullptr, 0, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(values(c), (std::vector<uintptr_t>{1, 2, 3}));
  // Nonzero means equal, the reverse of a sort comparison. For 1 and 5: 1 ^ 5 ^ 1 is 5, whose low
  // bit is 1.
  auto sameParity = [](void *, void *x, void *y) { return int((uintptr_t(x) ^ uintptr_t(y) ^ 1) & 1); };
  kggslReset(ctx, c);
  fill(ctx, c, {5, 4, 7});
  EXPECT_EQ(kggslEquals(a, c, sameParity, nullptr), 1);
  EXPECT_EQ(kggslEquals(a, c, nullptr, nullptr), 0);
  // Without a source there is nothing to copy, and the result is null even though a destination
  // was given.
  EXPECT_EQ(kggslCopy(ctx, nullptr, c, 0, 0), nullptr);
  std::string name;
  EXPECT_NE(host.raises([&] { kggslCopy(ctx, a, c, 1, 0); }, &name), 0);
  EXPECT_EQ(name, "NOT YET IMPLEMENTED");
  kggslDestroy(ctx, a);
  kggslDestroy(ctx, b);
  kggslDestroy(ctx, c);
}

TEST_F(Kggsl, ListsInAnArenaSharingACache) {
  kggfa *fa = kggfaInit(ctx, host.heap(), 0, 0);
  // The element size must be that of a list node; kggslInit raises an error for a cache of another
  // size.
  kggec *ec = kggecInit(ctx, host.heap(), sizeof(kggslNode), 0, 0);
  kggslHd *l1 = kggslInit(ctx, nullptr, fa, ec, 0);
  kggslHd *l2 = kggslInit(ctx, nullptr, fa, ec, 0);
  // Neither flag is set: the head comes from the arena and the cache belongs to the caller, so
  // destroying the list must leave both standing.
  EXPECT_EQ(l1->flags, 0);
  fill(ctx, l1, {1, 2});
  fill(ctx, l2, {3});
  EXPECT_EQ(kggecAllocatedElements(ctx, ec), 3u);
  void *item = kggslAllocItem(ctx, l1, 10, 1);
  EXPECT_EQ(memcmp(item, "\0\0\0\0\0\0\0\0\0\0", 10), 0);
  kggslDestroy(ctx, l1);  // a shared cache: the list's nodes go back to it
  EXPECT_EQ(kggecAllocatedElements(ctx, ec), 1u);
  kggslDestroy(ctx, l2);
  kggecDestroy(ctx, ec);
  kggfaDestroy(ctx, fa);
}

TEST_F(Kggsl, BadParametersAreInternalErrors) {
  struct Case { const char *what; std::function<void()> fn; const char *name; };
  kggec *wrong = kggecInit(ctx, host.heap(), 24, 0, 0);
  kggfa *fa = kggfaInit(ctx, host.heap(), 0, 0);
  // An arena alone is not enough, since without a cache or a heap to create one in, the list would
  // have no source of nodes.
  Case cases[] = {
      {"no heap, no arena", [&] { kggslInit(ctx, nullptr, nullptr, nullptr, 0); }, "bad parameters"},
      {"arena without heap or cache", [&] { kggslInit(ctx, nullptr, fa, nullptr, 0); }, "bad parameters"},
      {"cache of the wrong size", [&] { kggslInit(ctx, host.heap(), nullptr, wrong, 0); },
       "bad element cache size"},
  };
  for (auto &c : cases) {
    std::string name;
    EXPECT_NE(host.raises(c.fn, &name), 0) << c.what;
    EXPECT_EQ(name, c.name) << c.what;
  }
  // Without a context there is nothing to raise an error through, so the answer is null.
  EXPECT_EQ(kggslInit(nullptr, host.heap(), nullptr, nullptr, 0), nullptr);
  kggecDestroy(ctx, wrong);
  kggfaDestroy(ctx, fa);
}
