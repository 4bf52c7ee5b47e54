// Process layer, Linux half (sskgp.h): the SIGALRM handler and alarm and the
// clock-tick nap floor under skgp.cpp.
#include "osd/sskgp.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

#include "osd/slrac.h"
#include "platform/runtime/slsig.h"

// The safe-memory-access service may be linked in; when it is, a fault inside
// the alarm handler must not be taken for a running probe's.

// Reports an alarm that came while no wait was armed. The handler only
// notes it: the host's trace callback may take locks or do buffered I/O,
// which a signal handler must not.
static void report_stray_alarm(skgpctx *ctx) {
  int sig = ctx->strayalarm_skgpctx;
  if (!sig) return;
  ctx->strayalarm_skgpctx = 0;
  skgcb *cb = ctx->spec_skgpctx.callbacks_skgpctx_p;
  if (cb && cb->trace_skgcb)
    cb->trace_skgcb(ctx->spec_skgpctx.cbctx_skgpctx_p,
                    "sskgpalarm: signal %d recieved by unix process %d with invalid jmpbuf\n", sig,
                    int(getpid()));
}

extern "C" {

uint32_t sskgpuptick(long ticks_per_sec) {
  if (ticks_per_sec == 100) return 10000u + 1u;
  return uint32_t(1000000L / ticks_per_sec) + 1u;
}

int sskgpinit(slos *se, skgpctx *ctx, uint32_t word) {
  (void)word;
  slerc sle;
  int32_t h = sslssreghdlr(&sle, SIGALRM, sskgpalarm, ctx, 0);
  if (h >= 0) {
    ctx->ssslot_skgpctx = h;
  } else if (sle.slercoer != SLSS_ERR_REGISTERED) {
    slosFillErr(se, sle.slercoer, 0, "sslssreghdlr", "sskgpinit1");
    return 0;
  }
  char buf[64];
  slerc ee;
  if (slzgetevar(&ee, "DISABLE_SEMTIMEDOP", 18, buf, sizeof buf, 0) <= 0)
    ctx->spec_skgpctx.flags_skgpctx_p |= SKGPCTX_SEMTIMEDOP;
  ctx->printed_execnameerr = false;
  return 1;
}

int sskgpreset(slos *se, skgpctx *ctx, uint32_t word) {
  (void)word;
  report_stray_alarm(ctx);
  // Handle 0: the registration was already there at init and is not ours to drop.
  if (ctx->ssslot_skgpctx > 0) {
    slerc sle;
    if (sslssunreghdlr(&sle, SIGALRM, ctx->ssslot_skgpctx) != 0) {
      slosFillErr(se, sle.slercoer, 0, "sslssunreghdlr", "sskgpreset1");
      return 0;
    }
    ctx->ssslot_skgpctx = 0;
  }
  return 1;
}

int sskgpsetalarm(slos *se, skgpctx *ctx, uint32_t usecs, int32_t cancel) {
  report_stray_alarm(ctx);
  uint32_t secs = 0, us = 0;
  if (!cancel) {
    secs = usecs / 1000000u;
    us = usecs % 1000000u;
    if (secs == 0 && us < ctx->spec_skgpctx.upt_skgpctx_p) us = ctx->spec_skgpctx.upt_skgpctx_p;
  }
  slerc sle;
  if (sslssalck(&sle, ctx->ssslot_skgpctx, secs, us) != 0) {
    slosFillErr(se, sle.slercoer, 0, "sslssalck", "sskgpsetalarm1");
    return 0;
  }
  return 1;
}

void sskgpalarm(int sig, void *arg) {
  skgpctx *ctx = static_cast<skgpctx *>(arg);
  void *token = slrac_save();
  ctx->gotalarm_skgpctx = true;
  if (ctx->ssflags_skgpctx & SKGPSS_JBUF_ARMED) {
    slrac_restore(token);
    siglongjmp(ctx->jbuf_skgpctx, 1);
  }
  ctx->strayalarm_skgpctx = sig;
  slrac_restore(token);
}

}  // extern "C"
