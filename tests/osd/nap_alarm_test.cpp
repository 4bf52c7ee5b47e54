#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <string>
#include <unistd.h>

#include "osd/skgp.h"
#include "osd/sskgp.h"
#include "skgp_trace.h"
#include "platform/runtime/slsig.h"
#include "support/printcap.h"

namespace {

using skgpt::g_trace;
using skgpt::trace_cb;
std::vector<bool> g_asked;
bool g_answer = false;

bool yield_cb(bool nap) {
  g_asked.push_back(nap);
  return g_answer;
}

using Clock = std::chrono::steady_clock;
long elapsed_us(Clock::time_point t0) {
  return long(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
}

struct Ctx {
  skgcb cbs{};
  skgpctx ctx;
  slos se;
  explicit Ctx(bool with_yield = false) {
    cbs.trace_skgcb = trace_cb;
    if (with_yield) cbs.conv_yield_to_sleep_skgcb = yield_cb;
    slosClear(&se);
    g_trace.clear();
    g_asked.clear();
    EXPECT_EQ(skgpinit(&se, &ctx, &cbs, nullptr, 0), 1);
  }
  ~Ctx() {
    slosClear(&se);
    skgpreset(&se, &ctx, 0);
  }
};

// Waits for the alarm without busy spinning; the handler may jump out.
void wait_for_alarm(skgpctx *ctx, int max_ms) {
  auto t0 = Clock::now();
  while (!ctx->gotalarm_skgpctx && elapsed_us(t0) < max_ms * 1000L) usleep(1000);
}

}  // namespace

TEST(Nap, LastsAtLeastOneTick) {
  Ctx c;
  const uint32_t floor = c.ctx.spec_skgpctx.upt_skgpctx_p;
  for (uint32_t req : {1u, floor / 2, floor + 5000}) {
    auto t0 = Clock::now();
    skgpnap(&c.se, &c.ctx, req, 0);
    EXPECT_GE(elapsed_us(t0), long(std::max(req, floor)) - 200) << req;  // select may round a little
  }
  EXPECT_EQ(skgpnap(&c.se, &c.ctx, 0, 0), 0);  // a yield
}

TEST(Nap, HostMayTurnAYieldIntoASleep) {
  Ctx c(true);
  const uint32_t floor = c.ctx.spec_skgpctx.upt_skgpctx_p;
  g_answer = false;
  skgpnap(&c.se, &c.ctx, 0, 0);
  skgpnap(&c.se, &c.ctx, 5, 0);
  EXPECT_EQ(g_asked, (std::vector<bool>{false, true}));

  g_answer = true;
  auto t0 = Clock::now();
  skgpnap(&c.se, &c.ctx, 0, 0);  // now a short sleep, which is never below one tick
  EXPECT_GE(elapsed_us(t0), long(floor) - 200);
  t0 = Clock::now();
  skgpnap(&c.se, &c.ctx, 60000000, 0);  // a long nap shrinks to the short sleep
  EXPECT_LT(elapsed_us(t0), 20000000L);
  g_answer = false;
}

TEST(Alarm, JumpsBackIntoAnArmedWait) {
  Ctx c;
  volatile int jumped = 0;
  if (sigsetjmp(c.ctx.jbuf_skgpctx, 1) == 0) {
    c.ctx.ssflags_skgpctx |= SKGPSS_JBUF_ARMED;
    ASSERT_EQ(sskgpsetalarm(&c.se, &c.ctx, 20000, 0), 1);
    wait_for_alarm(&c.ctx, 5000);
  } else {
    jumped = 1;
  }
  c.ctx.ssflags_skgpctx &= ~SKGPSS_JBUF_ARMED;
  EXPECT_EQ(jumped, 1);
  EXPECT_TRUE(c.ctx.gotalarm_skgpctx);
  EXPECT_EQ(g_trace, "");
}

TEST(Alarm, UnarmedJumpBufferIsReportedAndIgnored) {
  Ctx c;
  ASSERT_EQ(sskgpsetalarm(&c.se, &c.ctx, 1, 0), 1);  // raised to one tick
  auto t0 = Clock::now();
  wait_for_alarm(&c.ctx, 5000);
  EXPECT_TRUE(c.ctx.gotalarm_skgpctx);
  EXPECT_GE(elapsed_us(t0), long(c.ctx.spec_skgpctx.upt_skgpctx_p) - 2000);
  // The handler writes nothing; the next alarm call reports it, once.
  EXPECT_EQ(g_trace, "");
  ASSERT_EQ(sskgpsetalarm(&c.se, &c.ctx, 0, 1), 1);
  const std::string report = "sskgpalarm: signal 14 recieved by unix process " +
                             std::to_string(getpid()) + " with invalid jmpbuf\n";
  EXPECT_EQ(g_trace, report);
  ASSERT_EQ(sskgpsetalarm(&c.se, &c.ctx, 0, 1), 1);
  EXPECT_EQ(g_trace, report);
}

// A host trace callback that takes a lock the interrupted code holds: run
// from the handler it would deadlock (here: find the lock taken).
pthread_mutex_t g_host_lock = PTHREAD_MUTEX_INITIALIZER;
bool g_would_deadlock = false;
int locking_trace(skgcbctx *cx, const char *fmt, ...) {
  if (pthread_mutex_trylock(&g_host_lock) != 0) {
    g_would_deadlock = true;
    return 0;
  }
  va_list ap;
  va_start(ap, fmt);
  qt::vappend(g_trace, fmt, ap);
  va_end(ap);
  pthread_mutex_unlock(&g_host_lock);
  (void)cx;
  return 0;
}

TEST(Alarm, HostCallbackNeverRunsInsideTheHandler) {
  Ctx c;
  c.cbs.trace_skgcb = locking_trace;
  g_would_deadlock = false;
  pthread_mutex_lock(&g_host_lock);   // the host is inside its own trace code
  ASSERT_EQ(sskgpsetalarm(&c.se, &c.ctx, 1, 0), 1);
  wait_for_alarm(&c.ctx, 5000);
  pthread_mutex_unlock(&g_host_lock);
  EXPECT_TRUE(c.ctx.gotalarm_skgpctx);
  EXPECT_FALSE(g_would_deadlock);
  ASSERT_EQ(sskgpsetalarm(&c.se, &c.ctx, 0, 1), 1);   // reports what the handler noted
  EXPECT_NE(g_trace.find("with invalid jmpbuf"), std::string::npos);
  EXPECT_FALSE(g_would_deadlock);
}

TEST(Alarm, CancelledAlarmDoesNotFire) {
  Ctx c;
  ASSERT_EQ(sskgpsetalarm(&c.se, &c.ctx, 50000, 0), 1);
  ASSERT_EQ(sskgpsetalarm(&c.se, &c.ctx, 0, 1), 1);
  usleep(120000);
  EXPECT_FALSE(c.ctx.gotalarm_skgpctx);
}

TEST(Alarm, AlarmGoesToItsOwnContext) {
  Ctx a, b;
  ASSERT_EQ(sskgpsetalarm(&b.se, &b.ctx, 10000, 0), 1);
  wait_for_alarm(&b.ctx, 5000);
  EXPECT_TRUE(b.ctx.gotalarm_skgpctx);
  EXPECT_FALSE(a.ctx.gotalarm_skgpctx);
}

TEST(Alarm, HandlerAlreadyRegisteredCountsAsInstalled) {
  skgcb cbs{};
  skgpctx ctx;
  slerc sle;
  int32_t h = sslssreghdlr(&sle, SIGALRM, sskgpalarm, &ctx, 0);
  ASSERT_GT(h, 0);
  slos se;
  slosClear(&se);
  EXPECT_EQ(skgpinit(&se, &ctx, &cbs, nullptr, 0), 1);
  EXPECT_EQ(ctx.ssslot_skgpctx, 0);
  EXPECT_EQ(skgpreset(&se, &ctx, 0), 1);  // leaves the registration it did not make
  EXPECT_EQ(sslssunreghdlr(&sle, SIGALRM, h), 0);
}

TEST(Alarm, ResetUnregistersTheHandler) {
  skgcb cbs{};
  skgpctx ctx;
  slos se;
  slosClear(&se);
  ASSERT_EQ(skgpinit(&se, &ctx, &cbs, nullptr, 0), 1);
  int32_t h = ctx.ssslot_skgpctx;
  ASSERT_EQ(skgpreset(&se, &ctx, 0), 1);
  slerc sle;
  EXPECT_EQ(sslssunreghdlr(&sle, SIGALRM, h), -1);
  EXPECT_EQ(sle.slercoer, SLSS_ERR_HANDLE);
  // A SIGUSR2 registration kept in the context goes too.
  ASSERT_EQ(skgpinit(&se, &ctx, &cbs, nullptr, 0), 1);
  int32_t h2 = sslssreghdlr(&sle, SIGUSR2, [](int, void *) {}, &ctx, 0);
  ASSERT_GT(h2, 0);
  ctx.spec_skgpctx.cslot_skgpctx_p = h2;
  ASSERT_EQ(skgpreset(&se, &ctx, 0), 1);
  EXPECT_EQ(ctx.spec_skgpctx.cslot_skgpctx_p, -1);
  EXPECT_EQ(sslssunreghdlr(&sle, SIGUSR2, h2), -1);
}
