// Stack guards: bands armed by guarded protected blocks, canaries, reuse of
// stale bands, protection of all bands and their iteration.
#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/faultprobe.h"
#include "support/kge_host.h"

namespace {

using qt::read_faults;

// Exercises the stack guards in two ways: kge_protect blocks that place bands in the running
// stack, and direct push, reuse and pop calls on pages of a private mapping. read_faults shows
// whether a page is closed at that moment, while the slot's state shows what the guard code has
// recorded. Slots are indexed by block depth, with 1 for the outermost block. The direct calls
// work on frame_kgepg, depth_kgepg and the kgestkguard_ switch, so a test that makes them has to
// keep those three in step itself.
const char *at(uintptr_t a) { return reinterpret_cast<const char *>(a); }

struct Guarded {
  KgeHost host;
  kgsmp *ctx() { return host.ctx(); }
  kgepg *pg() { return &host.ctx()->kgepga_; }
  // Returns a reference into the live array, so a test can alter a slot as well as read it. d must
  // be below KGE_GUARD_SLOTS; deeper blocks have no slot.
  kgestkgfr &slot(int d) { return pg()->stkgfr_kgepg[d]; }
  size_t page() { return host.memory().protectsize; }
  Guarded() {
    // The switch is set before kge_variable_pga_init; the first test asserts that the slot array
    // exists once that call is done.
    ctx()->kgestkguard_ = 1;
    kge_variable_pga_init(ctx(), 0);
  }
};

TEST(KgeGuard, GuardedBlockArmsItsBandBelowItselfAndOpensItAgain) {
  Guarded g;
  ASSERT_NE(g.pg()->stkgfr_kgepg, nullptr);
  // Kept outside the block because the slot is emptied at the block's end, and the same address is
  // probed once more after that.
  uintptr_t band = 0;
  kge_protect(
      g.ctx(),
      [&] {
        const kgestkgfr &s = g.slot(1);
        band = s.area_kgestkgfr;
        EXPECT_EQ(s.state_kgestkgfr, uint32_t(KGESTK_ARMED));
        EXPECT_EQ(band % g.page(), 0u);
        // The body runs below its band.
        EXPECT_GT(band, reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
        EXPECT_GT(band, kge_kseut_stack_guard_helper());
        // The first and the last byte of the page are probed, so a band that covered just part of
        // it would fail here.
        EXPECT_EQ(read_faults(at(band)), 1);
        EXPECT_EQ(read_faults(at(band + g.page() - 1)), 1);
        EXPECT_STREQ(strrchr(s.file_kgestkgfr, '/'), "/kge_guard_test.cpp");
        // The canary is compared over canlen_kgestkgfr bytes of the pattern, not up to a
        // terminator.
        EXPECT_EQ(std::string(at(s.canary_kgestkgfr), s.canlen_kgestkgfr),
                  std::string(kgestk_canary_fr, s.canlen_kgestkgfr));
        EXPECT_NE(g.pg()->frame_kgepg->sign_kgefr[0], 0u);
        EXPECT_EQ(kge_is_stack_guard_supported(), 1);
      },
      [&](int) { ADD_FAILURE(); });
  EXPECT_EQ(g.slot(1).state_kgestkgfr, uint32_t(KGESTK_EMPTY));
  EXPECT_EQ(read_faults(at(band)), 0);
}

TEST(KgeGuard, UnwindingDisarmsBeforeTheHandlerRuns) {
  Guarded g;
  uintptr_t inner = 0, outer = 0;
  int err = kge_protect(
      g.ctx(),
      [&] {
        outer = g.slot(1).area_kgestkgfr;
        kge_protect(
            g.ctx(),
            [&] {
              inner = g.slot(2).area_kgestkgfr;
              // The stack grows downwards, so the band of the nested block has the lower address.
              EXPECT_LT(inner, outer);
              kgesec0(g.ctx(), g.host.dud(), 77);
            },
            [&](int) {
              EXPECT_EQ(g.slot(2).state_kgestkgfr, uint32_t(KGESTK_EMPTY));
              EXPECT_EQ(read_faults(at(inner)), 0);
              // The inner handler runs while the outer block is still open: error 77 has opened
              // the inner band but not the outer one. The resignal that follows then unwinds the
              // outer block too, and its handler finds that band open.
              EXPECT_EQ(read_faults(at(outer)), 1);
              kgerse(g.ctx());
            });
      },
      [&](int) { EXPECT_EQ(read_faults(at(outer)), 0); });
  EXPECT_EQ(err, 77);
}

TEST(KgeGuard, OverwrittenCanaryIsCaughtAtTheBlocksEnd) {
  Guarded g;
  std::string found;
  int err = kge_protect(
      g.ctx(),
      [&] {
        kgestkgfr &s = g.slot(1);
        // With a canary of length 0 the write below would land outside it. ASSERT_GT leaves just
        // the lambda; the rest of the test still runs.
        ASSERT_GT(s.canlen_kgestkgfr, 0u);
        reinterpret_cast<char *>(s.canary_kgestkgfr)[0] = '#';
      },
      [&](int) {
        EXPECT_EQ(g.slot(1).state_kgestkgfr, uint32_t(KGESTK_EMPTY));
        int32_t len = 0;
        // Parameter 1 is the name of the failed check and parameter 4 holds the bytes found in
        // place of the canary. Its first byte is the '#' written above.
        const char *name = kgeprm(g.ctx(), 0, 1, &len);
        found = std::string(name, size_t(len));
        const char *bytes = kgeprm(g.ctx(), 0, 4, &len);
        found += " " + std::string(bytes, 1);
      });
  // The body returns normally, so this error comes from the check made at the block's end.
  EXPECT_EQ(err, 48001);
  EXPECT_EQ(found, "kge_pop_guard_fr_2 #");
  EXPECT_EQ(g.pg()->depth_kgepg, 0);
}

// Opens one block per level and recurses inside it, so the enclosing blocks stay open while a slot
// is checked. Levels are visited from the outside in, so the last depth stored is the deepest:
// depth 130 starts at d = 1 and ends at d = 130.
void nest(Guarded &g, int depth, int *deepest_unguarded) {
  kge_protect(
      g.ctx(),
      [&] {
        int d = g.pg()->depth_kgepg;
        // The depth is tested first because slot(d) would index past the array from
        // KGE_GUARD_SLOTS on.
        if (d >= KGE_GUARD_SLOTS) *deepest_unguarded = d;
        else EXPECT_EQ(g.slot(d).state_kgestkgfr, uint32_t(KGESTK_ARMED)) << d;
        if (depth > 1) nest(g, depth - 1, deepest_unguarded);
      },
      [&](int) { ADD_FAILURE(); });
}

TEST(KgeGuard, DepthsOf128AndMoreRunUnguarded) {
  Guarded g;
  int deepest = 0;
  nest(g, 130, &deepest);
  // Reaching 130 shows that blocks without a slot still run their bodies.
  EXPECT_EQ(deepest, 130);
  EXPECT_EQ(g.pg()->depth_kgepg, 0);
  for (int d = 1; d < KGE_GUARD_SLOTS; ++d) ASSERT_EQ(g.slot(d).state_kgestkgfr, 0u) << d;
}

TEST(KgeGuard, NoStackRoomMeansNoGuard) {
  Guarded g;
  uintptr_t saved = g.host.memory().stacklimit;
  // Leaves 256 bytes between this frame and the limit, which is less than a page, so no band fits
  // and the block has to run without one.
  g.host.memory().stacklimit = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - 256;
  bool ran = false;
  kge_protect(
      g.ctx(),
      [&] {
        ran = true;
        EXPECT_EQ(g.slot(1).area_kgestkgfr, 0u);
        EXPECT_EQ(g.slot(1).state_kgestkgfr, 0u);
      },
      [&](int) {});
  g.host.memory().stacklimit = saved;
  EXPECT_TRUE(ran);
}

TEST(KgeGuard, SelfTestTurnsAFaultInto602) {
  KgeHost h;
  int err = kge_protect(h.ctx(), [&] { kge_kseut_helper(h.ctx()); }, [&](int) {});
  // The fault raised inside the helper arrives at the block as an ordinary error number, recorded
  // without arguments.
  EXPECT_EQ(err, 602);
  EXPECT_EQ(kge_stack_text(h.ctx()), "602");
}

// --- the guard operations on bands of mapped pages --------------------------

struct Bands : Guarded {
  char *mem = nullptr;
  size_t len = 0;
  // Frames for the hand-made blocks, indexed by the depth before the push, so at most eight can be
  // open at once.
  kgefr frames[8];
  Bands() {
    len = 8 * page();
    mem = static_cast<char *>(mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  }
  ~Bands() {
    mprotect(mem, len, PROT_READ | PROT_WRITE);
    munmap(mem, len);
  }
  // i may be 8: that is the address just past the mapping, which the tests use as a signature
  // above the bands.
  uintptr_t pg_at(int i) { return reinterpret_cast<uintptr_t>(mem) + size_t(i) * page(); }
  // Pushes a frame signed as an activation above the mapping.
  void push(uintptr_t r, uintptr_t c) {
    kgefr *f = &frames[pg()->depth_kgepg];
    kge_detail::frame_begin(pg(), f, 0);
    // Signed after frame_begin, so that these values stand whatever frame_begin has stored.
    f->sign_kgefr[0] = r;
    f->sign_kgefr[1] = c;
  }
  // Undoes the frame link and the depth but leaves the slot alone. An armed band must be taken
  // down with kge_pop_guard_fr first, while the depth still selects its slot.
  void pop() {
    pg()->frame_kgepg = pg()->frame_kgepg->prev_kgefr;
    pg()->depth_kgepg -= 1;
  }
};

TEST(KgeGuard, NestedBlockReusesItsEnclosingBandAndStaleBandsAreRecognised) {
  Bands b;
  uintptr_t r = b.pg_at(8), c = 0x1234;
  uintptr_t p = b.pg_at(2);
  b.push(r, c);
  kge_push_guard_fr(b.ctx(), b.pg(), p, b.page() + 100, 0, 0);
  EXPECT_EQ(b.slot(1).state_kgestkgfr, uint32_t(KGESTK_ARMED));
  // The canary starts 15 bytes before the end of the area. With pages of 4096 bytes the area ends
  // at p + 4196 and the canary starts at p + 4181.
  EXPECT_EQ(b.slot(1).canary_kgestkgfr, p + b.page() + 100 - 15);
  EXPECT_EQ(read_faults(at(p)), 1);
  // A nested block at the same position takes the enclosing band.
  b.push(r, c);
  ASSERT_EQ(kge_reuse_guard_fr(b.ctx(), b.pg(), p), 1);
  // After a successful reuse the push gets no address or length of its own; slot 2 still ends up
  // with p.
  kge_push_guard_fr(b.ctx(), b.pg(), 0, 0, 1, 0);
  EXPECT_EQ(b.slot(2).area_kgestkgfr, p);
  kge_pop_guard_fr(b.ctx(), b.pg());
  EXPECT_EQ(read_faults(at(p)), 0);  // opened though the enclosing block is still open
  b.pop();
  kge_pop_guard_fr(b.ctx(), b.pg());
  EXPECT_EQ(b.slot(1).state_kgestkgfr, 0u);
  // The same activation at the same position finds the stale band.
  EXPECT_EQ(kge_reuse_guard_fr(b.ctx(), b.pg(), p), 1);
  EXPECT_EQ(b.slot(1).area_kgestkgfr, p);
  b.pop();
  b.push(r, c + 1);  // another call site
  EXPECT_EQ(kge_reuse_guard_fr(b.ctx(), b.pg(), p), 0);
  EXPECT_EQ(kge_reuse_guard_fr(b.ctx(), b.pg(), p + 16), 0);
  b.pop();
  // c matches again, but r is now the last byte of the band's page instead of an address above it.
  b.push(p + b.page() - 1, c);  // the signature must lie above the band
  EXPECT_EQ(kge_reuse_guard_fr(b.ctx(), b.pg(), p), 0);
  b.pop();
}

TEST(KgeGuard, ArmingAndDisarmingCheckTheirSlots) {
  Bands b;
  uintptr_t r = b.pg_at(8);
  // Blocks here are opened unguarded; the guard calls run with guarding on.
  auto on = [&] { b.ctx()->kgestkguard_ = 1; };
  auto off = [&] { b.ctx()->kgestkguard_ = 0; };
  // Reads parameter 1 of the newest entry, which for these internal errors is the name of the
  // check. Without such a parameter the result is an empty string.
  auto name_of_newest = [&] {
    int32_t len = 0;
    const char *p = kgeprm(b.ctx(), kgetop(b.ctx()) - 1, 1, &len);
    return p ? std::string(p, size_t(len)) : std::string();
  };
  off();
  std::string name;
  kge_protect(
      b.ctx(),
      [&] {
        on();
        // Eight bytes past a page start: a band that is not page-aligned is refused.
        kge_push_guard_fr(b.ctx(), b.pg(), b.pg_at(1) + 8, b.page(), 0, 0);
      },
      [&](int) { name = name_of_newest(); });
  EXPECT_EQ(name, "kge_push_guard_fr_1");

  // A band not below the enclosing armed band.
  auto push_signed = [&](uintptr_t band) {
    b.pg()->frame_kgepg->sign_kgefr[0] = r;
    b.pg()->frame_kgepg->sign_kgefr[1] = 1;
    on();
    kge_push_guard_fr(b.ctx(), b.pg(), band, b.page(), 0, 0);
  };
  // Guarding is off while the block opens, so slot 1 stays free for the push made by hand in the
  // body.
  off();
  kge_protect(
      b.ctx(),
      [&] {
        push_signed(b.pg_at(2));
        off();
        // Page 4 lies above the enclosing band on page 2, but a nested band has to lie below it.
        // The refusal unwinds the inner block and leaves page 2 closed.
        kge_protect(
            b.ctx(), [&] { push_signed(b.pg_at(4)); },
            [&](int) { name = name_of_newest(); });
        on();
        EXPECT_EQ(read_faults(at(b.pg_at(2))), 1);
        kge_pop_guard_fr(b.ctx(), b.pg());
      },
      [&](int) { ADD_FAILURE(); });
  EXPECT_EQ(name, "kge_push_guard_fr_2");
  EXPECT_EQ(read_faults(at(b.pg_at(2))), 0);
  EXPECT_EQ(b.pg()->depth_kgepg, 0);

  off();
  kge_protect(
      b.ctx(),
      [&] {
        on();
        // ARMING is neither armed nor empty, so the pop raises an error; the slot is empty
        // afterwards all the same.
        b.slot(1).state_kgestkgfr = KGESTK_ARMING;
        kge_pop_guard_fr(b.ctx(), b.pg());
      },
      [&](int) { name = name_of_newest(); });
  EXPECT_EQ(name, "kge_pop_guard_fr_1");
  EXPECT_EQ(b.slot(1).state_kgestkgfr, 0u);

  // An unsigned frame is reported softly and the band still armed.
  kgeces(b.ctx());
  b.host.reset_output();
  off();
  kge_protect(
      b.ctx(),
      [&] {
        on();
        kge_push_guard_fr(b.ctx(), b.pg(), b.pg_at(3), b.page(), 0, 0);
        EXPECT_EQ(b.slot(1).state_kgestkgfr, uint32_t(KGESTK_ARMED));
        kge_pop_guard_fr(b.ctx(), b.pg());
        off();
      },
      [&](int) { ADD_FAILURE(); });
  // The report shows up as one incident dump. Nothing is left on the error stack and the handler
  // does not run.
  EXPECT_EQ(b.host.incident_dumps, 1);
  EXPECT_EQ(kgetop(b.ctx()), 0);
}

TEST(KgeGuard, ProtectionOfAllBandsAndTheirIteration) {
  Bands b;
  uintptr_t r = b.pg_at(8);
  for (int d = 1; d <= 3; ++d) {
    b.push(r, uintptr_t(d));
    // Bands go down as the depth goes up: d = 1 gives page 5, d = 2 page 3 and d = 3 page 1.
    kge_push_guard_fr(b.ctx(), b.pg(), b.pg_at(7 - 2 * d), b.page(), 0, 0);  // pages 5, 3, 1
  }
  b.push(r, 4);  // the iterating code's own frame
  EXPECT_EQ(kge_stack_guard_prot(b.ctx(), SKGM_PROT_RWX), 1);
  for (int i : {1, 3, 5}) EXPECT_EQ(read_faults(at(b.pg_at(i))), 0) << i;
  kge_stack_guard_iter it;
  uintptr_t range[2];
  // The range starts inside the band on page 1 and ends before page 5, so two of the three bands
  // overlap it.
  kge_stack_guard_iter_init(b.ctx(), &it, b.pg_at(1) + 100, b.pg_at(4));
  std::vector<std::pair<uintptr_t, uintptr_t>> seen;
  while (kge_stack_guard_iter_next(b.ctx(), &it, range)) seen.emplace_back(range[0], range[1]);
  ASSERT_EQ(seen.size(), 2u);
  // Ranges come in ascending order and are clipped to the request: the first one loses its first
  // 100 bytes.
  EXPECT_EQ(seen[0], std::make_pair(b.pg_at(1) + 100, b.pg_at(2)));
  EXPECT_EQ(seen[1], std::make_pair(b.pg_at(3), b.pg_at(4)));
  EXPECT_EQ(kge_stack_guard_prot(b.ctx(), SKGM_PROT_NONE), 1);
  for (int i : {1, 3, 5}) EXPECT_EQ(read_faults(at(b.pg_at(i))), 1) << i;
  b.host.reset_output();
  kgedmp_guard_fr(b.ctx());
  // The dump starts at depth 4, the frame pushed without a band, and goes on to the armed ones.
  EXPECT_EQ(b.host.trace.rfind("\nDumping stack guard frames meta data\nINACTIVE fd=4 null_page=(nil) ", 0), 0u)
      << b.host.trace;
  EXPECT_NE(b.host.trace.find("\nACTIVE fd=1 null_page=0x"), std::string::npos) << b.host.trace;
  // The bandless frame goes first, so that the depth is d when slot d is popped below.
  b.pop();
  for (int d = 3; d >= 1; --d) {
    kge_pop_guard_fr(b.ctx(), b.pg());
    b.pop();
  }
  for (int i : {1, 3, 5}) EXPECT_EQ(read_faults(at(b.pg_at(i))), 0) << i;
  b.ctx()->kgestkguard_ = 0;
  // An empty range, with start equal to end, is an internal error.
  int err = kge_protect(b.ctx(), [&] { kge_stack_guard_iter_init(b.ctx(), &it, 9, 9); }, [&](int) {});
  EXPECT_EQ(err, 48001);
}

}  // namespace
