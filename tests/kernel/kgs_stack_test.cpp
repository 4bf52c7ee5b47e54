// The slab allocator's scratch stack in both modes, created and unwound by
// the heap manager, and the heap manager's walks over slab heaps.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kernel/kgh.h"
#include "kernel/kgs.h"
#include "kernel/kgsint.h"
#include "kgs_host.h"
#include "kgs_model.h"

namespace {

using kgstest::Arena;

// Each test starts with an empty private pool and no stack, and creates the stack itself with
// kgh_create_stack in the mode it needs. The members depend on their order: arena takes the
// context from host and pool comes from arena, so moving a declaration would use a member before
// it is built.
class KgsStackTest : public ::testing::Test {
 protected:
  KgsHost host;
  Arena arena{host.ctx(), true};
  uintptr_t pool = arena.pool(0, nullptr);
  kgsmp *ctx() { return host.ctx(); }
  // The stack's state lives inside the context, not in the heap, so it can be read even when no
  // stack exists yet.
  kgs_stack_state_t *st() { return reinterpret_cast<kgs_stack_state_t *>(ctx()->kgs_pga_.stack_kgspga); }
  kgs_heap_t *heap() { return kgs_heap_of(reinterpret_cast<uintptr_t>(ctx()->kgs_pga_stack_)); }
  uint32_t extents() { return kggr_count(&heap()->alloc_list); }
  // The state's top is the free spot where the next record will go, so the newest live record is
  // the one before it. On an empty stack this gives null.
  kgs_stack_record_t *newest() { return st()->top->prev; }
  void *alloc(uint32_t n, const char *c = "scratch") { return kgs_stack_alloc_impl(ctx(), n, c); }
  // A new record takes its depth from this context value, and pops compare against the recorded
  // depth. Changing it later does not alter records already made.
  void set_depth(int32_t d) { ctx()->kgepga_.depth_kgepg = d; }
  void reset_frames() { host.area()->top = host.area()->frames; }
};

// A stack extent has room for 65536 bytes including headers. Requests up to a third of that, 65536
// / 3 = 21845, are carved from it; one byte more gets a block of its own, and the stack holds only
// a pointer to it.
TEST_F(KgsStackTest, CarvedUpToTheLimitThenIndirect) {
  ASSERT_EQ(kgh_create_stack(ctx(), pool, 0), 1);
  EXPECT_EQ(kghstack_finish(ctx()), reinterpret_cast<kghword>(ctx()->kgs_pga_stack_));
  kgs_stack_record_t *first = st()->top;
  EXPECT_EQ(st()->remaining, 65536u);
  EXPECT_EQ(extents(), 1u);

  // The request rounds up to a multiple of 8, here 21848. With the 32-byte header, 65536 - 32 -
  // 21848 = 43656 bytes remain.
  void *a = alloc(21845);
  EXPECT_EQ(a, reinterpret_cast<char *>(first) + KGS_STACK_HEADER);
  EXPECT_EQ(first->flags, 0);
  EXPECT_EQ(st()->remaining, 65536u - KGS_STACK_HEADER - 21848);

  // This record costs the extent only a header and an 8-byte pointer, leaving 43656 - 32 - 8 =
  // 43616. The block itself is a separate allocation of the stack heap, which is why the extent
  // count rises to 2.
  void *b = alloc(21846);
  kgs_stack_record_t *r = newest();
  EXPECT_EQ(r->flags, KGS_STACK_INDIRECT);
  EXPECT_EQ(*reinterpret_cast<void **>(reinterpret_cast<char *>(r) + KGS_STACK_HEADER), b);
  EXPECT_EQ(extents(), 2u);
  EXPECT_EQ(st()->remaining, 65536u - 2 * KGS_STACK_HEADER - 21848 - sizeof(void *));

  // Only the newest can go; the second-newest is refused untouched.
  EXPECT_EQ(kgs_stack_free(ctx(), a, "free"), 0);
  EXPECT_EQ(newest(), r);
  // Freeing an indirect record gives back its separate block as well as its place on the stack.
  EXPECT_EQ(kgs_stack_free(ctx(), b, "free"), 1);
  EXPECT_EQ(extents(), 1u);
  EXPECT_EQ(kgs_stack_free(ctx(), a, "free"), 1);
  EXPECT_EQ(st()->top, first);
  EXPECT_EQ(st()->remaining, 65536u);
  // With the stack empty there is no newest record to match, so the repeated free is refused
  // instead of moving top below the first record.
  EXPECT_EQ(kgs_stack_free(ctx(), a, "free"), 0);
  EXPECT_EQ(kgs_stack_dump(ctx(), 0), 1);
}

// When a record fits but would leave no more than KGS_STACK_MIN_LEFT behind it, it stays in the
// old extent and the free spot moves on to a new one.
TEST_F(KgsStackTest, LittleRoomLeftStartsAnExtent) {
  ASSERT_EQ(kgh_create_stack(ctx(), pool, 0), 1);
  // After two records of 21840 bytes, 21792 remain.
  const struct { uint32_t size; bool new_extent; } cases[] = {
      {21792 - KGS_STACK_HEADER - KGS_STACK_MIN_LEFT - 8, false},  // one word more than the minimum left
      {21792 - KGS_STACK_HEADER - KGS_STACK_MIN_LEFT, true},       // exactly the minimum left
      {21792 - KGS_STACK_HEADER - KGS_STACK_MIN_LEFT + 8, true},
  };
  // All three sizes start from the same 21792 bytes, which is 65536 - 2 * (32 + 21840). Each round
  // must end with the stack empty, or the next one would start from a different remainder.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    void *x = alloc(21840), *y = alloc(21840);
    ASSERT_EQ(st()->remaining, 21792u);
    void *z = alloc(c.size);
    EXPECT_EQ((newest()->flags & KGS_STACK_NEW_EXTENT) != 0, c.new_extent);
    EXPECT_EQ(extents(), c.new_extent ? 2u : 1u);
    if (c.new_extent) {
      EXPECT_EQ(st()->remaining, 65536u);
      // The link from the newest record crosses into the new extent, so walking the chain never
      // depends on records being adjacent in memory.
      EXPECT_EQ(reinterpret_cast<char *>(st()->top), reinterpret_cast<char *>(newest()->next));
    }
    // The record that brought the extent carries KGS_STACK_NEW_EXTENT, so freeing it drops that
    // extent and restores the old remainder of 21792.
    EXPECT_EQ(kgs_stack_free(ctx(), z, "f"), 1);
    EXPECT_EQ(extents(), 1u);
    EXPECT_EQ(st()->remaining, 21792u);
    EXPECT_EQ(kgs_stack_free(ctx(), y, "f"), 1);
    EXPECT_EQ(kgs_stack_free(ctx(), x, "f"), 1);
    EXPECT_EQ(st()->remaining, 65536u);
  }
}

// The deepest depth a record may carry is 65534. One deeper must raise an error and not be stored
// as some other depth, since pops decide by comparing depths.
TEST_F(KgsStackTest, DepthLimit) {
  ASSERT_EQ(kgh_create_stack(ctx(), pool, 0), 1);
  set_depth(KGS_STACK_MAX_DEPTH);
  void *a = alloc(16);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(newest()->depth, 65534);
  std::string name;
  // The protected block is one frame deeper.
  EXPECT_EQ(host.raises([&] { alloc(16); }, &name), host.internalError());
  // Only the start of the error's name is compared, because the text after it varies with the
  // call.
  EXPECT_EQ(name.rfind("kgs_stack_alloc_impl:  depth", 0), 0u) << name;
  // The raised error leaves recovery frames on the process's frame stack; they are dropped by hand
  // before the test goes on.
  reset_frames();
  set_depth(0);
  EXPECT_EQ(newest()->depth, 65534);
  EXPECT_EQ(kgs_stack_free(ctx(), a, "f"), 1);
}

// Popping removes records from the newest down while their depth is at or above the given one,
// with the extents and indirect blocks they brought. The first extent stays for reuse even when
// the stack is empty.
TEST_F(KgsStackTest, PopKeepsOnlyTheFirstExtent) {
  ASSERT_EQ(kgh_create_stack(ctx(), pool, 0), 1);
  kgs_stack_record_t *first = st()->top;
  for (int d = 0; d < 12; ++d) {
    set_depth(d);
    // 30000 is over the 21845 limit and becomes indirect, while 20000 is carved. Depths 0, 3, 6
    // and 9 thus give four separate blocks, which with the first extent already makes more than 4.
    alloc(d % 3 == 0 ? 30000 : 20000);
  }
  EXPECT_GT(extents(), 4u);
  // Depth 6 and deeper go; depth 5 is the newest that stays.
  EXPECT_EQ(kghstack_err(ctx(), 6), 1);
  EXPECT_EQ(newest()->depth, 5);
  EXPECT_EQ(kgstest::check_heap(ctx(), heap()), "");
  EXPECT_EQ(kgs_stack_dump(ctx(), 1), 1);
  // A depth above every record frees nothing.
  const uint32_t before = extents();
  // The depth must be reached by a record for it to go: the deepest here is 5, so popping to 100
  // is a successful call that changes nothing.
  EXPECT_EQ(kgs_stack_pop(ctx(), 100), 1);
  EXPECT_EQ(extents(), before);
  EXPECT_EQ(kgs_stack_pop(ctx(), 0), 1);
  EXPECT_EQ(st()->top, first);
  EXPECT_EQ(st()->remaining, 65536u);
  // The room is kept both in the state and in the record at the free spot, and the two must agree
  // after unwinding.
  EXPECT_EQ(first->remaining, 65536u);
  EXPECT_EQ(extents(), 1u);
  EXPECT_EQ(heap()->size, 65536u);
  set_depth(0);
}

// A record placed at a fresh extent's start, freed or popped, leaves the
// free spot there with the extent's whole room: reuse takes no new extent.
TEST_F(KgsStackTest, ReuseAtAnExtentBoundaryKeepsTheHeapSize) {
  ASSERT_EQ(kgh_create_stack(ctx(), pool, 0), 1);
  // These two leave 21792 bytes, and 32 + 21800 = 21832 does not fit, so the next record itself
  // lands in a second extent.
  void *x = alloc(21840), *y = alloc(21840);
  set_depth(3);
  void *z = alloc(21800);  // more than the 21792 left: a new extent
  EXPECT_EQ(extents(), 2u);
  const uint64_t size = heap()->size;
  // Freeing and popping alternate so that both ways of removing the record are covered. If either
  // forgot the room of the second extent, each new allocation would add another 65536 bytes to the
  // heap.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(kgs_stack_free(ctx(), z, "f"), 1);
    EXPECT_EQ(st()->remaining, 65536u);
    z = alloc(21800);
    EXPECT_EQ(kgs_stack_pop(ctx(), 3), 1);
    EXPECT_EQ(st()->remaining, 65536u);
    z = alloc(21800);
  }
  EXPECT_EQ(heap()->size, size);
  EXPECT_EQ(extents(), 2u);
  set_depth(0);
  EXPECT_EQ(kgs_stack_free(ctx(), z, "f"), 1);
  EXPECT_EQ(kgs_stack_free(ctx(), y, "f"), 1);
  EXPECT_EQ(kgs_stack_free(ctx(), x, "f"), 1);
}

// Each protected block runs one depth deeper than the code around it, so an error leaving a block
// can pop exactly what was allocated inside: inner and inner2 go first, mid goes with the outer
// block, and outer survives both.
TEST_F(KgsStackTest, ErrorsUnwindingPopDeeperAllocations) {
  ASSERT_EQ(kgh_create_stack(ctx(), pool, 0), 1);
  void *outer = alloc(64, "outer");
  void *mid = nullptr, *inner = nullptr;
  const int32_t fac_err = 1403;
  int err = host.raises([&] {
    mid = alloc(100, "mid");
    int e2 = host.raises([&] {
      inner = alloc(30000, "inner");
      alloc(200, "inner2");
      kgesec0(ctx(), ctx()->kgefac_, fac_err);
    });
    EXPECT_EQ(e2, fac_err);
    // The inner block's allocations are gone, the outer ones stay.
    EXPECT_EQ(newest()->comment, std::string("mid"));
    // inner was 30000 bytes and so had its own block. A count of 1 shows that unwinding released
    // that block and not just the record pointing to it.
    EXPECT_EQ(extents(), 1u);
    kgesec0(ctx(), ctx()->kgefac_, fac_err);
  });
  EXPECT_EQ(err, fac_err);
  EXPECT_EQ(newest()->comment, std::string("outer"));
  EXPECT_EQ(kgs_stack_free(ctx(), outer, "f"), 1);
  EXPECT_EQ(newest(), nullptr);
}

// A heap can become the stack only while nothing is allocated from it, and a dump must report a
// damaged chain without following a bad pointer.
TEST_F(KgsStackTest, DeclareAndDumpFindProblems) {
  uintptr_t h = 0;
  ASSERT_EQ(kgs_create_top_heap_impl(ctx(), &h, "busy", "x.cpp", 0, pool, 1), 1);
  void *p = kgs_alloc_impl(ctx(), nullptr, 24, "live", &h, 0);
  EXPECT_EQ(kgs_stack_declare(ctx(), &h, 1), 0);
  EXPECT_NE(host.ring().find("kgs_stack_declare:  already active|"), std::string::npos);
  // The refused declaration has still set the debug mode to 1, though the heap was not turned into
  // a stack. Creating a real stack with mode 0 below sets it back.
  EXPECT_EQ(st()->debug, 1u);
  EXPECT_EQ(kgs_heap_of(h)->is_stack, 0);
  kgs_free_impl(ctx(), &p, "f", &h);

  ASSERT_EQ(kgh_create_stack(ctx(), pool, 0), 1);
  EXPECT_EQ(st()->debug, 0u);
  alloc(10, "one");
  alloc(20, "two");
  alloc(30, "three");
  host.clearTrace();
  EXPECT_EQ(kgs_stack_dump(ctx(), 0), 1);
  // The line shows depth 0 and the room left after the record: 10 bytes round up to 16, so 65536 -
  // 32 - 16 = 65488.
  EXPECT_NE(host.trace().find(" 0 65488 \"one\"\n"), std::string::npos) << host.trace();
  // A record whose predecessor does not point back to it.
  kgs_stack_record_t *two = newest()->prev;
  // Makes the first record point forward past the second one. The dump still walks backwards
  // through the prev links, marks the mismatch with a star and returns 0.
  two->prev->next = newest();
  host.clearTrace();
  EXPECT_EQ(kgs_stack_dump(ctx(), 0), 0);
  EXPECT_NE(host.trace().find("* 0 "), std::string::npos) << host.trace();
  two->prev->next = two;
  // An address this low cannot be a record, so the dump has to reject the link before reading
  // through it.
  uintptr_t bad = 16;
  kgs_stack_record_t *saved = newest()->prev;
  newest()->prev = reinterpret_cast<kgs_stack_record_t *>(bad);
  host.clearTrace();
  EXPECT_EQ(kgs_stack_dump(ctx(), 0), 0);
  EXPECT_NE(host.trace().find("Stack dump stopped by bad prev"), std::string::npos) << host.trace();
  // The link must be whole again before the pop, which needs the chain to reach the older records.
  newest()->prev = saved;
  EXPECT_EQ(kgs_stack_pop(ctx(), 0), 1);
}

// In debug mode there is no carving: every stack allocation is an ordinary element or large piece
// of the stack heap, with its depth stored in the 8 bytes before the user's memory.
TEST_F(KgsStackTest, DebugModeIsElementsWithTheirDepth) {
  // The recovery stack has room for a debug allocation's frame above the
  // deepest slab path only once the arena has grown: grow it first.
  {
    uintptr_t warm = 0;
    ASSERT_EQ(kgs_create_top_heap_impl(ctx(), &warm, "warm", "x.cpp", 0, pool, 1), 1);
    void *w[3] = {kgs_alloc_impl(ctx(), nullptr, 40, "w", &warm, 0), kgs_alloc_impl(ctx(), nullptr, 24, "w", &warm, 0),
                  kgs_alloc_impl(ctx(), nullptr, 100000, "w", &warm, 0)};
    uint64_t freed;
    (void)w;
    // Destroying the warm heap gives back its allocations, while the growth they caused in the
    // arena is what the test needs.
    ASSERT_EQ(kgs_destroy_heap(ctx(), &warm, &freed), 1);
  }
  ASSERT_EQ(kgh_create_stack(ctx(), pool, 1), 1);
  EXPECT_EQ(heap()->is_stack, 1);
  set_depth(2);
  char *a = static_cast<char *>(alloc(40, "a"));
  set_depth(4);
  char *b = static_cast<char *>(alloc(100000, "b"));  // a large piece
  char *c = static_cast<char *>(alloc(24, "c"));
  int64_t d;
  // The depth is copied out with memcpy, which reads the 8 bytes without assuming a type for the
  // memory.
  memcpy(&d, c - 8, 8);
  EXPECT_EQ(d, 4);
  memcpy(&d, a - 8, 8);
  EXPECT_EQ(d, 2);
  EXPECT_EQ(kggr_count(&heap()->alloc_list), 3u);
  // The order rule is the same as in normal mode: c is newer, so b is refused and both stay
  // allocated.
  EXPECT_EQ(kgs_stack_free(ctx(), b, "f"), 0);
  EXPECT_NE(host.trace().find("kgs_stack_free:  mismatch"), std::string::npos);
  EXPECT_EQ(kgs_stack_free(ctx(), c, "f"), 1);
  c = static_cast<char *>(alloc(24, "c"));
  // Depth 3 lies between the two groups: c and b at depth 4 go, the large piece included, and the
  // walk stops at a with depth 2.
  EXPECT_EQ(kghstack_err(ctx(), 3), 1);
  EXPECT_EQ(kggr_count(&heap()->alloc_list), 1u);
  EXPECT_NE(host.ring().find("kgs_stack_pop:  depth reached|"), std::string::npos);
  EXPECT_EQ(kgs_stack_dump(ctx(), 0), 1);
  EXPECT_EQ(kgs_stack_free(ctx(), a, "f"), 1);
  EXPECT_EQ(kgs_stack_free(ctx(), a, "f"), 0);
  EXPECT_EQ(kgstest::check_heap(ctx(), heap()), "");
  set_depth(0);
}

// Random pushes, frees and pops against a model of what must be live: each
// allocation keeps its own fill, and an empty stack is back to one extent.
TEST_F(KgsStackTest, RandomisedAgainstAModel) {
  // Normal mode only: a debug allocation that makes the private buddy grow
  // needs more recovery frames than a process has.
  for (uint32_t debug : {0u}) {
    ASSERT_EQ(kgh_create_stack(ctx(), pool, debug), 1);
    struct Live {
      unsigned char *p;
      uint32_t n;
      int32_t depth;
      unsigned char fill;
    };
    std::vector<Live> live;
    std::mt19937 rng(1234 + debug);
    for (int step = 0; step < 3000; ++step) {
      const unsigned r = rng() % 100;
      if (r < 55 || live.empty()) {
        // Depths never fall from one live record to the next, as with real nesting. That makes the
        // records at or above any depth a run at the newest end, which the model can drop from its
        // back.
        const int32_t d = live.empty() ? 0 : live.back().depth + int32_t(rng() % 2);
        set_depth(d);
        // One request in ten is between 20000 and 39999 bytes, on both sides of the 21845 limit,
        // so carved and indirect records mix. The others go down to 0 bytes.
        const uint32_t n = rng() % 10 == 0 ? 20000 + rng() % 20000 : rng() % 3000;
        auto *m = static_cast<unsigned char *>(alloc(n, "model"));
        ASSERT_NE(m, nullptr);
        const unsigned char fill = static_cast<unsigned char>(step);
        memset(m, fill, n);
        live.push_back({m, n, d, fill});
      } else if (r < 85) {
        if (live.size() > 1) {
          // The second-newest is tried before each proper free; the refusal must leave the chain
          // as it was, or the next free would fail.
          EXPECT_EQ(kgs_stack_free(ctx(), live[live.size() - 2].p, "model"), 0);
        }
        ASSERT_EQ(kgs_stack_free(ctx(), live.back().p, "model"), 1);
        live.pop_back();
      } else {
        // The depth is that of a random live record, so at least that record goes, together with
        // everything newer and older records of the same depth.
        const int32_t d = live[rng() % live.size()].depth;
        ASSERT_EQ(kgs_stack_pop(ctx(), d), 1);
        while (!live.empty() && live.back().depth >= d) live.pop_back();
      }
      // After every step one byte in 997 of each live block is compared with its fill, starting at
      // its first byte. Overlapping records show up at the step that caused them, at less cost
      // than comparing every byte.
      for (const Live &l : live)
        for (uint32_t i = 0; i < l.n; i += 997) ASSERT_EQ(l.p[i], l.fill) << step;
    }
    ASSERT_EQ(kgs_stack_pop(ctx(), 0), 1);
    EXPECT_EQ(kgstest::check_heap(ctx(), heap()), "");
    EXPECT_EQ(heap()->size, debug ? 0u : 65536u);
    set_depth(0);
  }
}

// The heap manager's walk of a slab-backed top heap: its slab handle word
// is the new-extent word.
TEST_F(KgsStackTest, HeapSizesOfASlabBackedHeap) {
  kghds h;
  memset(&h, 0, sizeof h);
  // A zeroed heap record owns no slab heap and must count as 0 bytes.
  EXPECT_EQ(kghbigghs_perm(ctx(), &h), 0u);
  h.opc = 19;
  auto *word = reinterpret_cast<uintptr_t *>(&h.nex);
  ASSERT_EQ(kgs_create_top_heap_impl(ctx(), word, "slab top", "x.cpp", 0, pool, 1), 1);
  uintptr_t child = 0;
  ASSERT_EQ(kgs_create_heap_impl(ctx(), &child, "kid", "x.cpp", 0, word), 1);
  kgs_alloc_impl(ctx(), nullptr, 100, "perm one", word, KGS_ALLOC_PERM);
  // This one is allocated without KGS_ALLOC_PERM but is expected in the permanent sum, as is the
  // child's "pkid". What they share is a name starting with p, here behind a quotation mark.
  kgs_alloc_impl(ctx(), nullptr, 70000, "\"pbuf\"@/a/b/f.c:1", word, 0);
  kgs_alloc_impl(ctx(), nullptr, 30, "other", word, 0);
  kgs_alloc_impl(ctx(), nullptr, 7, "pkid", &child, 0);
  kgs_alloc_impl(ctx(), nullptr, 9, "kid", &child, 0);
  // Child heaps are part of the walk: 100 + 70000 come from the top heap and 7 from its child. The
  // remaining 30 + 9 make up the other sum, so each allocation is counted once.
  EXPECT_EQ(kghbigghs_perm(ctx(), &h), 100u + 70000 + 7);
  EXPECT_EQ(kghbigghs_nonperm(ctx(), &h), 30u + 9);
  EXPECT_EQ(kgs_is_free_heap(word), 0);
  uint64_t freed = 0;
  EXPECT_EQ(kgs_destroy_heap(ctx(), word, &freed), 1);
}

}  // namespace
