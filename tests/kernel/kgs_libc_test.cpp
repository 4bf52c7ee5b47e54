// Heaps over the process allocator behind the slab heap interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/kgs.h"
#include "kernel/kgsint.h"
#include "kgs_host.h"

namespace {

// Drives the kgs_libc_ calls from heap creation to destruction and checks each outcome through
// return values, the heap's own counters and the labels left in the host's trace ring. SetUp makes
// one ordinary heap, and the tests add a stack heap or child heaps where they need them. The
// handle h ties the steps together: destruction sets a handle to 0, so TearDown destroys the heap
// unless a test has already done so. A refused call returns 0 and leaves its reason in the ring,
// which is where the tests look for it.
class KgsLibcTest : public ::testing::Test {
 protected:
  KgsHost host;
  kgsmp *ctx() { return host.ctx(); }
  uintptr_t h = 0;
  void SetUp() override { ASSERT_EQ(kgs_libc_create_heap(ctx(), &h, "a libc heap name", 1, 0, 0, nullptr), 1); }
  void TearDown() override {
    uint64_t r = 7;
    if (h) {
      EXPECT_EQ(kgs_libc_destroy_heap(ctx(), &h, &r), 1);
    }
  }
  // The null second argument means that no slot receives the address, so the tests take it from
  // the return value.
  void *alloc(uint32_t n, const char *c = "temp", uint32_t flags = 0) {
    return kgs_libc_alloc(ctx(), nullptr, n, c, &h, flags);
  }
  kgs_heap_t *heap() { return kgs_heap_of(h); }
};

TEST_F(KgsLibcTest, AllocationsAndTheirRefusals) {
  // The name given in SetUp has 16 characters and the heap keeps the first 15, so the final "e" is
  // lost.
  EXPECT_STREQ(heap()->comment, "a libc heap nam");
  // The quota is stored, never enforced.
  void *zero = alloc(0, "zero");
  // With flag 2 the memory is expected to be cleared; reading the last byte, 99999, shows that
  // clearing reaches the end of the piece.
  void *big = alloc(100000, "big", 2);
  EXPECT_EQ(static_cast<char *>(big)[99999], 0);
  // The zero-size allocation succeeds and adds nothing, so the size is 0 + 100000, far above the
  // quota of 1.
  EXPECT_EQ(heap()->size, 100000u);
  EXPECT_EQ(heap()->max_size, 100000u);
  EXPECT_EQ(kgs_libc_find_size(ctx(), &h, zero), 0u);
  EXPECT_EQ(kgs_libc_find_size(ctx(), &h, big), 100000u);
  // A pointer whose header is not ours.
  std::vector<char> fake(64, 0);
  // The address lies KGS_LIBC_HEADER past the start of the zeroed vector, so the header that free
  // looks for in front of it is made of zeros and fails the validity test.
  void *bogus = fake.data() + KGS_LIBC_HEADER;
  EXPECT_EQ(kgs_libc_free(ctx(), &bogus, "f", &h), 0);
  EXPECT_NE(host.ring().find("kgs_libc_free:  not valid|"), std::string::npos);
  // Flag 1 makes the allocation permanent. Its header is valid, so free gets past the first
  // refusal and stops at the second, with a different label.
  void *perm = alloc(8, "perm", 1);
  EXPECT_EQ(kgs_libc_free(ctx(), &perm, "f", &h), 0);
  EXPECT_NE(host.ring().find("kgs_libc_free:  not a valid allocation|"), std::string::npos);
  EXPECT_EQ(kgs_libc_free(ctx(), &big, "f", &h), 1);
  EXPECT_EQ(kgs_libc_free(ctx(), &zero, "f", &h), 1);
  EXPECT_EQ(heap()->size, 8u);
  // The peak was reached with big and perm both live, 100000 + 8, and freeing big does not lower
  // it.
  EXPECT_EQ(heap()->max_size, 100008u);
  EXPECT_EQ(kgs_libc_mark_no_leak(ctx(), &h, nullptr), 1);
  kgs_heap_stats_t st;
  EXPECT_EQ(kgs_libc_get_heap_stats(ctx(), &h, &st, 1), 1);
  EXPECT_STREQ(st.name, "a libc heap nam");
  // allocs counts every allocation made (zero, big, perm), while count holds those still live,
  // which is perm alone.
  EXPECT_EQ(st.allocs, 3u);
  EXPECT_EQ(st.count, 1u);
  EXPECT_EQ(st.quota, 1u);
  // The trace is compared as a whole below, so earlier output has to go first. The three
  // unsupported calls still return 1 and show themselves by their messages.
  host.clearTrace();
  EXPECT_EQ(kgs_libc_check_heap(ctx(), &h, 0, 0), 1);
  EXPECT_EQ(kgs_libc_dump_heap(ctx(), &h, 1, 0, 0), 1);
  EXPECT_EQ(kgs_libc_dump_alloc(ctx(), &h, perm, 1), 1);
  EXPECT_EQ(host.trace(),
            "kgs_libc_check_heap:  not supported.\nkgs_libc_dump_heap:  not supported.\n"
            "kgs_libc_dump_alloc:  not supported.\n");
}

TEST_F(KgsLibcTest, StackHeapsFreeOnlyTheNewest) {
  uintptr_t s = 0;
  // The sixth argument, 0 in SetUp, is 1 here and makes this a stack heap.
  ASSERT_EQ(kgs_libc_create_heap(ctx(), &s, "stack", 0, 0, 1, nullptr), 1);
  void *a = kgs_libc_alloc(ctx(), nullptr, 10, "a", &s, 0);
  void *b = kgs_libc_alloc(ctx(), nullptr, 10, "b", &s, 0);
  // b was allocated after a, so a is not on top and stays allocated; once b is freed the same call
  // on a succeeds.
  EXPECT_EQ(kgs_libc_free(ctx(), &a, "f", &s), 0);
  EXPECT_NE(host.ring().find("kgs_libc_free:  not top of stack|"), std::string::npos);
  EXPECT_EQ(kgs_libc_free(ctx(), &b, "f", &s), 1);
  EXPECT_EQ(kgs_libc_free(ctx(), &a, "f", &s), 1);
  // Starting from 1 shows that destruction writes the 0 for a heap with nothing left in it.
  uint64_t r = 1;
  EXPECT_EQ(kgs_libc_destroy_heap(ctx(), &s, &r), 1);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(kgs_libc_destroy_heap(ctx(), &s, &r), 0);
  EXPECT_NE(host.ring().find("kgs_libc_destroy_heap:  null heap pointer|"), std::string::npos);
}

TEST_F(KgsLibcTest, MarksResetAndTraversal) {
  void *before = alloc(5, "before");
  uintptr_t m = kgs_libc_mark_heap(ctx(), &h);
  ASSERT_NE(m, 0u);
  void *temp = alloc(6, "\"buffer\"@/a/b/file:12");
  alloc(7, "perm", 1);
  void *marked = alloc(9, "marked");
  // Marking an area turns a freeable allocation into one that a reset will take, though traversal
  // still reports it as freeable.
  EXPECT_EQ(kgs_libc_mark_area(ctx(), &h, marked), 1);
  uintptr_t m2 = kgs_libc_mark_heap(ctx(), &h);
  EXPECT_EQ(kgs_libc_top_mark(ctx(), &h), m2);
  std::vector<std::string> seen;
  auto cb = [](kgsmp *, void *c, uintptr_t *, void *, uint32_t size, const char *kind, const char *name,
               const char *file) {
    static_cast<std::vector<std::string> *>(c)->push_back(std::string(kind) + " " + name + " " + file + " " +
                                                          std::to_string(size));
  };
  EXPECT_EQ(kgs_libc_traverse_heap(ctx(), &h, cb, &seen, 1), 1);
  // Entries come newest first, names are cut to four characters and the file loses its
  // directories. The two marks are on the heap at this point but are not reported.
  const std::vector<std::string> want = {"freeable mark <no file> 9", "permanent perm <no file> 7",
                                         "freeable buff file:12 6", "freeable befo <no file> 5"};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(kgs_libc_reset_heap(ctx(), &h, 0), 0);
  EXPECT_NE(host.ring().find("kgs_libc_reset_heap:  null mark|"), std::string::npos);
  // temp's header is a genuine entry of this heap, so this reaches the check that the entry is a
  // mark at all.
  EXPECT_EQ(kgs_libc_reset_heap(ctx(), &h, kgs_encode(reinterpret_cast<char *>(temp) - KGS_LIBC_HEADER)), 0);
  EXPECT_NE(host.ring().find("kgs_libc_reset_heap:  invalid mark|"), std::string::npos);
  EXPECT_EQ(kgs_libc_reset_heap(ctx(), &h, m), 1);
  // temp allocations stay; the perm, the marked one and both marks go.
  EXPECT_EQ(kggr_count(&heap()->alloc_list), 2u);
  // The four sizes were 5 + 6 + 7 + 9 = 27; the reset takes 7 and 9, leaving before and temp with
  // 5 + 6.
  EXPECT_EQ(heap()->size, 11u);
  EXPECT_EQ(kgs_libc_top_mark(ctx(), &h), 0u);
  // An area can be marked with no mark on the heap, and a marked allocation can still be freed by
  // its address.
  EXPECT_EQ(kgs_libc_mark_area(ctx(), &h, temp), 1);
  EXPECT_EQ(kgs_libc_free(ctx(), &temp, "f", &h), 1);
  EXPECT_EQ(kgs_libc_free(ctx(), &before, "f", &h), 1);
  EXPECT_EQ(heap()->size, 0u);
}

// Destroying a parent first leaves its children alive as top heaps.
TEST_F(KgsLibcTest, ChildrenOutliveTheirParent) {
  uintptr_t kid1 = 0, kid2 = 0;
  ASSERT_EQ(kgs_libc_create_heap(ctx(), &kid1, "kid1", 0, 0, 0, &h), 1);
  ASSERT_EQ(kgs_libc_create_heap(ctx(), &kid2, "kid2", 0, 0, 0, &h), 1);
  kgs_libc_alloc(ctx(), nullptr, 3, "k", &kid1, 0);
  kgs_libc_alloc(ctx(), nullptr, 4, "k", &kid2, 0);
  kgs_heap_stats_t st;
  EXPECT_EQ(kgs_libc_get_heap_stats(ctx(), &h, &st, 1), 1);
  // The last argument 1 adds the children in: 3 + 4 bytes in two allocations, with nothing in the
  // parent itself.
  EXPECT_EQ(st.size, 7u);
  EXPECT_EQ(st.count, 2u);
  EXPECT_EQ(kgs_libc_get_heap_stats(ctx(), &kid1, &st, 0), 1);
  // The parent is reported as the address of the caller's handle word, not of the heap behind it.
  EXPECT_EQ(st.parent, &h);
  uint64_t r;
  EXPECT_EQ(kgs_libc_destroy_heap(ctx(), &h, &r), 1);
  for (uintptr_t *k : {&kid1, &kid2}) {
    kgs_heap_t *kh = kgs_heap_of(*k);
    EXPECT_EQ(kh->parent, nullptr);
    // A link that points to itself is on no list. Had it kept its neighbours, destroying kid1
    // would write through links into the freed parent.
    EXPECT_EQ(kh->sibling.next_kggrlk, &kh->sibling);
    EXPECT_EQ(kgs_libc_get_heap_stats(ctx(), k, &st, 1), 1);
    EXPECT_EQ(st.parent, nullptr);
    EXPECT_EQ(kgs_libc_destroy_heap(ctx(), k, &r), 1);
  }
}

}  // namespace
