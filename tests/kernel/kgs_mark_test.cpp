// Slab heap marks and resets, marked and no-leak allocations and their leak
// accounting, the traversal and the comment digest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/kgs.h"
#include "kernel/kgsint.h"
#include "kgs_host.h"
#include "kgs_model.h"

namespace {

using kgstest::Arena;

// Exercises marks on slab heaps: a mark is an entry on the heap's allocation list, and a reset to
// it removes the permanent and marked allocations made since, along with the marks themselves.
// Each test fills the heap from SetUp, places marks among the allocations and then checks the list
// length, the heap size or what a traversal reports. Small elements and large pieces take separate
// paths with ring labels of their own, so both are tried. The members depend on their order, since
// the arena needs the host's context and the pool needs the arena.
class KgsMarkTest : public ::testing::Test {
 protected:
  KgsHost host;
  Arena arena{host.ctx(), true};
  uintptr_t pool = arena.pool(0, nullptr);
  uintptr_t h = 0;
  kgsmp *ctx() { return host.ctx(); }
  void SetUp() override {
    ASSERT_EQ(kgs_create_top_heap_impl(ctx(), &h, "marked", "dir/kgs_mark_test.cpp", KGS_HEAP_GUARD, pool, 1), 1);
  }
  void *alloc(uint64_t n, const char *c = "temp", uint32_t flags = 0) {
    return kgs_alloc_impl(ctx(), nullptr, n, c, &h, flags);
  }
  // Counts every entry of the list: small elements, large pieces and the marks themselves.
  uint32_t live() { return kggr_count(&kgs_heap_of(h)->alloc_list); }
};

TEST_F(KgsMarkTest, ResetFreesWhatTheMarkBrackets) {
  void *before = alloc(20, "before", KGS_ALLOC_PERM);
  uintptr_t older = kgs_mark_heap(ctx(), &h);
  ASSERT_NE(older, 0u);
  void *temp = alloc(30);
  void *perm = alloc(40, "perm", KGS_ALLOC_PERM);
  void *marked = alloc(50);
  void *kept = alloc(60);
  // Pieces of this size are handled as large ones, which is why their refusals below carry the
  // kgs_mark_large labels.
  void *big_perm = alloc(100000, "big", KGS_ALLOC_PERM);
  void *big_marked = alloc(90000, "bigm");
  void *big_kept = alloc(80000, "bigk");
  EXPECT_EQ(kgs_mark_area(ctx(), &h, marked), 1);
  EXPECT_EQ(kgs_mark_area(ctx(), &h, big_marked), 1);
  EXPECT_EQ(kgs_mark_no_leak(ctx(), &h, kept), 1);
  EXPECT_EQ(kgs_mark_no_leak(ctx(), &h, big_kept), 1);
  // Refusals leave things as they were.
  EXPECT_EQ(kgs_mark_area(ctx(), &h, perm), 0);
  EXPECT_NE(host.ring().find("kgs_mark_area:  bad state|"), std::string::npos);
  // Refusing a permanent small element leaves no label, so the ring is compared with a copy; the
  // large counterpart below does leave one.
  const std::string ring = host.ring();
  EXPECT_EQ(kgs_mark_no_leak(ctx(), &h, perm), 0);
  EXPECT_EQ(host.ring(), ring);
  EXPECT_EQ(kgs_mark_area(ctx(), &h, big_perm), 0);
  EXPECT_NE(host.ring().find("kgs_mark_large:  bad state|"), std::string::npos);
  EXPECT_EQ(kgs_mark_no_leak(ctx(), &h, big_perm), 0);
  EXPECT_NE(host.ring().find("kgs_mark_large_no_leak:  not temp|"), std::string::npos);
  // An address inside an allocation is refused; it has to be the start.
  EXPECT_EQ(kgs_mark_area(ctx(), &h, static_cast<char *>(temp) + 8), 0);

  uintptr_t newer = kgs_mark_heap(ctx(), &h);
  EXPECT_EQ(kgs_top_mark(ctx(), &h), newer);
  EXPECT_EQ(kgs_reset_heap(ctx(), &h, older), 1);
  // temp, no-leak element and no-leak piece stay; the rest and both marks go.
  EXPECT_EQ(live(), 4u);
  EXPECT_EQ(kgs_top_mark(ctx(), &h), 0u);
  EXPECT_EQ(kgs_check_heap(ctx(), &h, 0, 1), 1);
  // Only the temp allocation counts as leaked; the perm one made before the
  // mark is no leak either.
  uint64_t freed = 0;
  (void)before;
  EXPECT_EQ(kgs_destroy_heap(ctx(), &h, &freed), 1);
  // kept and big_kept are still live here, but their 60 and 80000 bytes are left out because they
  // were marked no-leak.
  EXPECT_EQ(freed, 30u);
}

TEST_F(KgsMarkTest, ResetRefusals) {
  EXPECT_EQ(kgs_reset_heap(ctx(), &h, 0), 0);
  EXPECT_NE(host.ring().find("kgs_reset_heap:  no mark|"), std::string::npos);
  uintptr_t other = 0;
  ASSERT_EQ(kgs_create_top_heap_impl(ctx(), &other, "other", nullptr, 0, pool, 1), 1);
  uintptr_t foreign = kgs_mark_heap(ctx(), &other);
  // The heap is still empty, so the reset stops at the missing list before it looks at whose mark
  // it was given.
  EXPECT_EQ(kgs_reset_heap(ctx(), &h, foreign), 0);
  EXPECT_NE(host.ring().find("kgs_reset_heap:  no list|"), std::string::npos);
  // With one entry on the list the same foreign mark gets further and is refused as a mark that
  // does not belong to this heap.
  void *a = alloc(8);
  EXPECT_EQ(kgs_reset_heap(ctx(), &h, foreign), 0);
  EXPECT_NE(host.ring().find("kgs_reset_heap:  bad mark|"), std::string::npos);
  kgs_element_t *e = nullptr;
  ASSERT_EQ(kgs_find_element(ctx(), a, &e, 1), 1);
  // The element is on this heap's list but is an ordinary allocation, so the refusal comes from
  // the check of the entry itself.
  EXPECT_EQ(kgs_reset_heap(ctx(), &h, kgs_encode(e)), 0);
  EXPECT_NE(host.ring().find("kgs_reset_heap:  corrupt mark|"), std::string::npos);
  // A mark with nothing after it frees the mark alone.
  uintptr_t m = kgs_mark_heap(ctx(), &h);
  // One entry is the allocation and the other the mark; the reset leaves the 8-byte allocation
  // made before it.
  EXPECT_EQ(live(), 2u);
  EXPECT_EQ(kgs_reset_heap(ctx(), &h, m), 1);
  EXPECT_EQ(live(), 1u);
  EXPECT_EQ(kgs_heap_of(h)->size, 8u);
  kgs_free_impl(ctx(), &a, "f", &h);
}

TEST_F(KgsMarkTest, TraversalAndDigest) {
  // Quotes around the name are dropped, an @ starts the file part, and directories are cut from
  // it. Without an @ the file reads "<no file>".
  const struct { const char *comment, *name; uint32_t len; const char *file; } digests[] = {
      {"\"buffer\"@/a/b/file:12", "buffer", 6, "file:12"},
      {"plain", "plain", 5, "<no file>"},
      {"\"q\"", "q", 1, "<no file>"},
      {"name@where:3", "name", 4, "where:3"},
  };
  for (const auto &d : digests) {
    uint32_t len = 0;
    const char *file = nullptr;
    const char *n = kgs_digest(ctx(), d.comment, &len, &file);
    // The name is built from its length, since in the comment it may be followed by a quote or the
    // file part.
    EXPECT_EQ(std::string(n, len), d.name) << d.comment;
    EXPECT_STREQ(file, d.file) << d.comment;
  }
  uintptr_t kid = 0;
  ASSERT_EQ(kgs_create_heap_impl(ctx(), &kid, "kid", nullptr, 0, &h), 1);
  void *a = alloc(13, "\"buffer\"@/a/b/file:12");
  alloc(70000, "big", KGS_ALLOC_PERM);
  kgs_mark_heap(ctx(), &h);
  kgs_alloc_impl(ctx(), nullptr, 5, "kidthing", &kid, 0);
  struct Seen {
    std::vector<std::string> lines;
  } seen;
  auto cb = [](kgsmp *, void *c, uintptr_t *, void *address, uint32_t size, const char *kind, const char *name,
               const char *file) {
    // A null address would add " null" to the line and fail the comparison, so this also checks
    // that each reported allocation has an address.
    static_cast<Seen *>(c)->lines.push_back(std::string(kind) + " " + name + " " + file + " " +
                                            std::to_string(size) + (address ? "" : " null"));
  };
  kgs_traverse_heap(ctx(), &h, cb, &seen, 1);
  // The child heap comes before the allocations of h, which follow newest first. The mark is on
  // the list of h but yields no line.
  const std::vector<std::string> want = {"freeable kidt <no file> 5", "permanent big <no file> 70000",
                                         "freeable buff file:12 13"};
  EXPECT_EQ(seen.lines, want);
  seen.lines.clear();
  kgs_traverse_heap(ctx(), &h, cb, &seen, 0);
  // With the last argument 0 the child is left out, so its "kidt" line goes and the two of h
  // remain.
  EXPECT_EQ(seen.lines.size(), 2u);
  kgs_free_impl(ctx(), &a, "f", &h);
}

}  // namespace
