// Post/wait, portable half (skgpw.h): an instance's semaphore sets, post, wait
// and the SIGUSR2 call; Linux half in sskgpw.cpp.
#include "osd/skgpw.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <grp.h>
#include <unistd.h>

#include "osd/sskgplib.h"
#include "osd/sskgpw.h"

namespace {

// A call with an uninitialised context is a caller's bug: stop at once.
void chkctx(const skgpctx *ctx, const char *fn) {
  if (ctx && (ctx->spec_skgpctx.flags_skgpctx_p & SKGPCTX_INIT)) return;
  fprintf(stderr, "%s: process context not initialised\n", fn);
  abort();
}

void chksctx(const skgpctx *ctx, const char *fn) {
  const skgpwsctx *s = ctx->spec_skgpctx.sctx_skgpctx_p;
  if (s && (s->flags_skgpsctx_p & SKGPSCTX_INIT)) return;
  fprintf(stderr, "%s: post/wait not set up\n", fn);
  abort();
}

// At most 14 characters of the user's name; "?" when it has none.
void user_name(uint32_t uid, char out[15]) {
  passwd pw, *res = nullptr;
  char buf[1024];
  if (getpwuid_r(uid_t(uid), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name)
    snprintf(out, 15, "%s", res->pw_name);
  else
    snprintf(out, 15, "?");
}

void group_name(uint32_t gid, char out[15]) {
  group gr, *res = nullptr;
  char buf[1024];
  if (getgrgid_r(gid_t(gid), &gr, buf, sizeof buf, &res) == 0 && res && res->gr_name)
    snprintf(out, 15, "%s", res->gr_name);
  else
    snprintf(out, 15, "?");
}

}  // namespace

extern "C" {

int skgpwinit(slos *se, skgpctx *ctx, skgpwsctx *sctx, const skgpwnm *nm, skgpwid *wid,
              uint32_t slot, uint32_t nproc, uint32_t flags, skgpalloc_fn alloc) {
  chkctx(ctx, "skgpwinit");
  ctx->spec_skgpctx.sctx_skgpctx_p = sctx;
  if (!sctx) {
    slosFillInt(se, "skgpwinit1");
    sskgpw_otherinfo(se, "invalid shared context");
    return 0;
  }
  if (flags & SKGPW_CREATE) {
    if (!nm) {
      slosFillInt(se, "skgpwinit2");
      sskgpw_otherinfo(se, "no instance name");
      return 0;
    }
    sctx->flags_skgpsctx_p = 0;
    sctx->euid_skgpsctx_p = uint32_t(geteuid());
    sctx->egid_skgpsctx_p = uint32_t(getegid());
    sctx->maxproc_skgpsctx_p = nproc;
    if (!sskgpwcr(se, ctx, sctx, nm, nproc)) return 0;
    sctx->flags_skgpsctx_p |= SKGPSCTX_INIT;
    sctx->liblist_skgpsctx_p = nullptr;
    if (alloc) {
      char exe[514];
      slos own;
      slosClear(&own);
      if (sskgpgetexecname(&own, ctx, exe, sizeof exe, SSKGPEXE_PROCSELF | SSKGPEXE_ALERT)) {
        sskgplib *head = nullptr;
        sskgpgetdeplibs(ctx, exe, &head, alloc);
        sctx->liblist_skgpsctx_p = head;
      }
    }
  } else {
    if (!(sctx->flags_skgpsctx_p & SKGPSCTX_INIT)) {
      slosFillInt(se, "skgpwinit4");
      sskgpw_otherinfo(se, "attach to invalid skgp shared ctx");
      return 0;
    }
    uint32_t euid = uint32_t(geteuid());
    if (euid != sctx->euid_skgpsctx_p) {
      char a[15], b[15];
      user_name(sctx->euid_skgpsctx_p, a);
      user_name(euid, b);
      slosFillErr(se, -2, 1, "invalid_euid", "skgpwinit5");
      sskgpw_otherinfo(se, "startup euid = %ld (%s), current euid = %ld (%s)",
                long(sctx->euid_skgpsctx_p), a, long(euid), b);
      return 0;
    }
    uint32_t egid = uint32_t(getegid());
    if (egid != sctx->egid_skgpsctx_p) {
      char a[15], b[15];
      group_name(sctx->egid_skgpsctx_p, a);
      group_name(egid, b);
      slosFillErr(se, -2, 1, "invalid_egid", "skgpwinit6");
      sskgpw_otherinfo(se, "startup egid = %ld (%s), current egid = %ld (%s)",
                long(sctx->egid_skgpsctx_p), a, long(egid), b);
      return 0;
    }
  }
  return sskgpwattach(se, ctx, sctx, slot, wid);
}

int skgpwreset(slos *se, skgpctx *ctx, skgpwsctx *sctx) {
  if (!sctx || !(sctx->flags_skgpsctx_p & SKGPSCTX_INIT)) {
    slosFillInt(se, "skgpwreset1");
    sskgpw_otherinfo(se, "invalid shared ctx");
    return 0;
  }
  if (!ctx || !(ctx->spec_skgpctx.flags_skgpctx_p & SKGPCTX_INIT)) {
    slosFillInt(se, "skgpwreset1");
    sskgpw_otherinfo(se, "invalid process ctx");
    return 0;
  }
  sskgpwrm(se, ctx, sctx, nullptr, 1);
  ctx->spec_skgpctx.sctx_skgpctx_p = nullptr;
  sctx->flags_skgpsctx_p &= ~uint32_t(SKGPSCTX_INIT);
  return se->category_slos == 0 ? 1 : 0;
}

int skgpwpost(slos *se, skgpctx *ctx, const skgpwid *wid, uint32_t word) {
  (void)word;
  chkctx(ctx, "skgpwpost");
  return sskgpwpost(se, ctx, wid);
}

int skgpwvectorpost(slos *se, skgpctx *ctx, skgpwid **wids, uint32_t count, uint32_t word) {
  (void)word;
  chkctx(ctx, "skgpwvectorpost");
  return sskgpwvectorpost(se, ctx, wids, count);
}

int skgpwwait(slos *se, skgpctx *ctx, const skgpwid *wid, uint32_t usecs, uint32_t flags) {
  chkctx(ctx, "skgpwwait");
  if ((flags & SKGPWW_NAP) || (usecs == 0 && !(flags & SKGPWW_NOTIMEOUT))) {
    skgpnap(se, ctx, usecs, 0);
    return 0;
  }
  chksctx(ctx, "skgpwwait");
  if (!wid) wid = &ctx->wid_skgpctx;
  skgcb *cb = ctx->spec_skgpctx.callbacks_skgpctx_p;
  if (cb && cb->conv_yield_to_sleep_skgcb) (void)cb->conv_yield_to_sleep_skgcb(true);
  return sskgpwwait(se, ctx, wid, usecs, flags);
}

int skgpwcinit(slos *se, skgpctx *ctx, sslsshdlr handler) {
  chkctx(ctx, "skgpwcinit");
  slerc sle;
  slercClear(&sle);
  int32_t h = sslssreghdlr(&sle, SIGUSR2, handler, ctx, 0);
  if (h < 0) {
    slosFillErr(se, sle.slercoer, 0, "sslssreghdlr", "skgpwcinit1");
    return 0;
  }
  ctx->spec_skgpctx.cslot_skgpctx_p = h;
  return 1;
}

int skgpwcall(slos *se, skgpctx *ctx, const skgpid *id, uint32_t word, uint32_t flags) {
  (void)word;
  chkctx(ctx, "skgpwcall");
  if (!(flags & SKGPWC_NOSCTX)) chksctx(ctx, "skgpwcall");
  // kill() reads 0 and -1 as "my group" and "everyone": never a target here.
  if (!id || id->osid_skgpid <= 0) {
    slosFillErr(se, SKGP_ERR_BADPID, 0, "invalid_process_id", "skgpwcall2");
    return 0;
  }
  if (kill(pid_t(id->osid_skgpid), SIGUSR2) != 0) {
    slosFillErr(se, SKGP_ERR_CALL, uint32_t(errno), "kill", "skgpwcall1");
    sskgpw_otherinfo(se, "target pid = %d", int(id->osid_skgpid));
    return 0;
  }
  return 1;
}

}  // extern "C"
