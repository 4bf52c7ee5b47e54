// The heap stack: LIFO scratch memory in segments of the top process heap,
// freed by the error model's pop hook when an error unwinds past the frame
// that took it.
#include <gtest/gtest.h>

#include "kernel/kghstk.h"
#include "tests/kernel/kgh_host.h"

using namespace kghtest;

namespace {

size_t SegmentCount(kgsmp *ctx) {
  size_t n = 0;
  for (kghstkseg *s = kghmpgp(ctx)->seg; s; s = s->prev) ++n;
  return n;
}

// The exported calls and the inline fast paths the runtime's callers use
// must behave alike, mixed in any order.
struct StackForm {
  const char *name;
  void *(*alloc)(kgsmp *, size_t, const char *);
  void (*release)(kgsmp *, void *);
};
void *InlineAlloc(kgsmp *ctx, size_t n, const char *name) { return kghstack_alloc_fast(ctx, n, name); }
void InlineFree(kgsmp *ctx, void *p) { kghstack_free_fast(ctx, p); }

class KghStackForms : public ::testing::TestWithParam<StackForm> {
 protected:
  void *Alloc(kgsmp *ctx, size_t n, const char *name) { return GetParam().alloc(ctx, n, name); }
  // The other form frees every second call, so both meet the other's state.
  void Free(kgsmp *ctx, void *p) { (++frees_ % 2 ? GetParam().release : kghstack_free)(ctx, p); }

 private:
  int frees_ = 0;
};

TEST_P(KghStackForms, LifoAndFreePosition) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghmpg_t *m = kghmpgp(ctx);
  EXPECT_EQ(m->seg, nullptr);
  void *z = Alloc(ctx, 0, "zero");
  char *pos = m->pos;
  EXPECT_EQ(static_cast<char *>(z), pos);   // a header and no payload
  void *a = Alloc(ctx, 13, "a");
  void *b = Alloc(ctx, 100, "b");
  EXPECT_EQ(static_cast<char *>(a), pos + sizeof(kghstkhdr));
  EXPECT_EQ(static_cast<char *>(b), static_cast<char *>(a) + KGH_ROUND(13) + sizeof(kghstkhdr));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % KGH_WORD, 0u);
  memset(a, 1, 13);
  memset(b, 2, 100);
  EXPECT_EQ(m->newest, b);
  Free(ctx, b);
  Free(ctx, a);
  EXPECT_EQ(m->pos, pos);
  EXPECT_EQ(m->newest, z);
  Free(ctx, z);
  EXPECT_EQ(m->pos, pos - sizeof(kghstkhdr));
  EXPECT_EQ(m->newest, nullptr);
  EXPECT_EQ(kghstack_finish(ctx), 0u);
  EXPECT_EQ(m->seg, nullptr);
  EXPECT_EQ(kghstack_finish(ctx), 0u);
}

TEST_P(KghStackForms, MisuseIsNamed) {
  Host host;
  kgsmp *ctx = host.ctx();
  void *a = Alloc(ctx, 10, "first");
  void *b = Alloc(ctx, 10, "second");
  Caught c = Catch(ctx, [&] { Free(ctx, a); });
  EXPECT_EQ(c.err, 48001);
  EXPECT_EQ(c.first, "kghstack_underflow_internal_1");
  EXPECT_EQ(kghmpgp(ctx)->newest, b);   // nothing changed
  c = Catch(ctx, [&] { kghstack_finish(ctx); });
  EXPECT_EQ(c.first, "kghstack_finish 1");
  Free(ctx, b);
  Free(ctx, a);
  c = Catch(ctx, [&] { Free(ctx, a); });
  EXPECT_EQ(c.first, "kghstack_underflow_internal_2");
  c = Catch(ctx, [&] { Alloc(ctx, 0x7fffffdf, "huge"); });
  EXPECT_EQ(c.first, "kghstack_alloc");
  EXPECT_EQ(kghstack_finish(ctx), 0u);
}

TEST_P(KghStackForms, SegmentsComeAndGo) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghmpg_t *m = kghmpgp(ctx);
  void *small = Alloc(ctx, 100, "small");
  kghstkseg *first = m->seg;
  ASSERT_EQ(SegmentCount(ctx), 1u);
  // The first segment is at least 17000 bytes; this does not fit.
  void *big = Alloc(ctx, 20000, "big");
  EXPECT_EQ(SegmentCount(ctx), 2u);
  EXPECT_EQ(m->seg->prev, first);
  EXPECT_EQ(first->newest, small);
  void *more = Alloc(ctx, 10, "more");
  Caught c = Catch(ctx, [&] { kghstack_finish(ctx); });
  EXPECT_EQ(c.first, "kghstack_finish 1");
  Free(ctx, more);
  Free(ctx, big);
  c = Catch(ctx, [&] { kghstack_finish(ctx); });
  EXPECT_EQ(c.first, "kghstack_finish 2");
  // Freeing the older segment's newest allocation moves back and frees the empty one.
  Free(ctx, small);
  EXPECT_EQ(m->seg, first);
  EXPECT_EQ(SegmentCount(ctx), 1u);
  EXPECT_EQ(m->newest, nullptr);
  EXPECT_EQ(kghstack_finish(ctx), 0u);
}

TEST_P(KghStackForms, ExactSegmentsWithCheckFlag) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghpgp(ctx)->cf = KGHCF_STKSEG;
  std::vector<void *> v;
  for (size_t size : {size_t(1), size_t(100), size_t(3000)}) {
    v.push_back(Alloc(ctx, size, "exact"));
    kghstkseg *s = kghmpgp(ctx)->seg;
    // An exactly sized segment followed by its guard page: the segment ends on the page.
    EXPECT_EQ(ChunkSize(s), HalfChunk(KGH_ROUND(size) + sizeof(kghstkhdr) + sizeof(kghstkseg)) + kghpgp(ctx)->pgsz);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s->end) % kghpgp(ctx)->pgsz, 0u);
    EXPECT_EQ(kghpgp(ctx)->cf, KGHCF_STKSEG);   // restored after the segment's allocation
  }
  EXPECT_EQ(SegmentCount(ctx), 3u);
  for (size_t i = v.size(); i-- > 0;) Free(ctx, v[i]);
  EXPECT_EQ(SegmentCount(ctx), 1u);
  kghpgp(ctx)->cf = 0;
  EXPECT_EQ(kghstack_finish(ctx), 0u);
}

INSTANTIATE_TEST_SUITE_P(Forms, KghStackForms,
                         ::testing::Values(StackForm{"exported", kghstack_alloc, kghstack_free},
                                           StackForm{"inline", InlineAlloc, InlineFree}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(KghStack, ErrFreesByDepth) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghmpg_t *m = kghmpgp(ctx);
  kghstack_alloc(ctx, 10, "depth 0");
  kghstack_alloc(ctx, 20000, "depth 0 big");   // in a second segment
  EXPECT_EQ(kghstack_err(ctx, 1), 1);           // all recorded at depth 0
  EXPECT_NE(m->newest, nullptr);
  kghstack_err(ctx, 0);
  EXPECT_EQ(m->newest, nullptr);
  EXPECT_EQ(SegmentCount(ctx), 1u);
  EXPECT_EQ(kghstack_finish(ctx), 0u);
}

TEST(KghStack, UnwindingFreesDeeperAllocations) {
  Host host;
  kgsmp *ctx = host.ctx();
  kghmpg_t *m = kghmpgp(ctx);
  void *outer = nullptr;
  void *inner_seen = nullptr;
  int32_t err = kge_protect(ctx, [&] {
    outer = kghstack_alloc(ctx, 64, "outer");
    int32_t e2 = kge_protect(ctx, [&] {
      kghstack_alloc(ctx, 64, "inner 1");
      inner_seen = kghstack_alloc(ctx, 30000, "inner 2");   // a segment of its own
      kgesec0(ctx, nullptr, 1234);
    }, [&](int) { kgekeep(ctx); });
    EXPECT_EQ(e2, 1234);
    kgeres(ctx);
    // The inner frame's scratch memory went with the unwinding.
    EXPECT_EQ(m->newest, outer);
    EXPECT_EQ(SegmentCount(ctx), 1u);
    kghstack_alloc(ctx, 8, "outer 2");
    kgesec0(ctx, nullptr, 5678);
  }, [&](int) { kgekeep(ctx); });
  EXPECT_EQ(err, 5678);
  kgeres(ctx);
  EXPECT_NE(inner_seen, nullptr);
  EXPECT_EQ(m->newest, nullptr);
  EXPECT_EQ(kghstack_finish(ctx), 0u);
}

TEST(KghStack, DamagedHeaderIsDiagnosed) {
  Host host;
  kgsmp *ctx = host.ctx();
  void *a = kghstack_alloc(ctx, 16, "good one");
  void *b = kghstack_alloc(ctx, 16, "overrun");
  memset(static_cast<char *>(b) - sizeof(kghstkhdr), 0x5a, 4);   // as if a wrote past its end
  Caught c = Catch(ctx, [&] { kghstack_free(ctx, b); });
  EXPECT_EQ(c.err, 48001);
  EXPECT_EQ(c.first, "kghstack_free1");
  EXPECT_NE(host.trace().find("past the end of previous header (comment=good one"), std::string::npos);
  EXPECT_NE(host.trace().find("Stack chunk: location = "), std::string::npos);
  // The walk left the last good allocation as the newest.
  EXPECT_EQ(kghmpgp(ctx)->newest, a);
  kghstack_free(ctx, a);
  EXPECT_EQ(kghstack_finish(ctx), 0u);
}

}  // namespace
