// Timestamp translation (kgstm.h): epoch timestamps to and from the date
// library's, the high-resolution clock as epoch time, timestamps as text.
#include "kernel/kgstm.h"

#include "kernel/kge.h"
#include "kernel/kgsm.h"
#include "osd/skgapi.h"
#include "platform/runtime/slrt.h"

#include <cstring>

extern "C" const char kgstmDefaultFormat[] = "YYYY-MM-DD HH24:MI:SS.FF6 TZH:TZM";

namespace {

static_assert(sizeof(kgstmPgRec) <= sizeof(kgstmPg), "the process area fits its context field");
static_assert(alignof(kgstmPgRec) <= alignof(kgstmPg), "and its alignment");
static_assert(sizeof(kgstmSgRec) <= sizeof(kgstmSg), "the shared area fits its context field");
static_assert(alignof(kgstmSgRec) <= alignof(kgstmSg), "and its alignment");
static_assert(sizeof(ldifmt) <= sizeof(kgstmPgRec::deffmt), "a parsed format fits");

constexpr uint64_t kNever = ~uint64_t(0);

kgstmPgRec *pgOf(kgsmp *ctx) { return reinterpret_cast<kgstmPgRec *>(&ctx->kgstmPg_); }

kgstmSgRec *sgOf(kgsmp *ctx) {
  return ctx->kgsmsp_ != nullptr ? reinterpret_cast<kgstmSgRec *>(&ctx->kgsmsp_->kgstmSg_) : nullptr;
}

[[noreturn]] void fail(kgsmp *ctx, const char *name, int32_t code) {
  kgesin(ctx, ctx->kgefac_, name, 1, KGE_NUM(uint32_t(code)));
}

void needHandles(kgsmp *ctx, const char *name, lxlhd *hnd, lxglo *glo) {
  if (hnd == nullptr || glo == nullptr)
    kgesin(ctx, ctx->kgefac_, name, 2, KGE_HEX(uint32_t(uintptr_t(hnd))),
           KGE_HEX(uint32_t(uintptr_t(glo))));
}

}  // namespace

extern "C" {

void kgstmComputeRefEpoch(kgsmp *ctx, lxlhd *hnd, lxglo *glo) {
  kgstmPgRec *pg = pgOf(ctx);
  ldidate now, ref;
  lditz tz;
  int32_t rc = sLdiGetDate(&now, LDI_TSTZ, 0, 0);
  if (rc == LDI_OK) rc = LdiDateExtractTZ(glo, hnd, &now, &tz);
  if (rc != LDI_OK) fail(ctx, "1:kgstmComputeRefEpoch", rc);
  rc = LdiDateConstructN(&ref, 2000, 1, 1, 0, 0, 0, 0, nullptr, LDI_TSTZ);
  if (rc != LDI_OK) fail(ctx, "2:kgstmComputeRefEpoch", rc);
  rc = LdiTimeZoneShift(glo, hnd, &ref, &tz, &pg->refepoch);
  if (rc != LDI_OK) fail(ctx, "3:kgstmComputeRefEpoch", rc);
  pg->flags |= KGSTM_REFEPOCH;
}

int64_t kgstmLdiToEpochTs(kgsmp *ctx, lxlhd *hnd, lxglo *glo, const ldidate *ts) {
  needHandles(ctx, "1:kgstmLdiToEpochTs", hnd, glo);
  kgstmPgRec *pg = pgOf(ctx);
  if (!(pg->flags & KGSTM_REFEPOCH)) kgstmComputeRefEpoch(ctx, hnd, glo);
  ldiinter since;
  int32_t rc = LdiDateDateSubtract(glo, hnd, ts, &pg->refepoch, &since, 6);
  if (rc != LDI_OK) fail(ctx, "2:kgstmLdiToEpochTs", rc);
  uint8_t num[LNX_MAX];
  size_t numlen = sizeof num;
  rc = LdiInterToNumber(&since, LDIU_SECOND, num, &numlen);
  if (rc != LDI_OK) fail(ctx, "3:kgstmLdiToEpochTs", rc);
  int64_t seconds;
  rc = lnxsni(num, numlen, &seconds, sizeof seconds, 0);
  if (rc != LDI_OK) fail(ctx, "4:kgstmLdiToEpochTs", rc);
  int32_t nsec;
  rc = LdiDateExtract(glo, hnd, ts, LDIF_FRACTION, &nsec);
  if (rc != LDI_OK) fail(ctx, "5:kgstmLdiToEpochTs", rc);
  // Whole seconds round toward minus infinity, so the fraction always adds.
  return seconds * 1000000 + int64_t(nsec) / 1000;
}

void kgstmEpochToLdiTs(kgsmp *ctx, lxlhd *hnd, lxglo *glo, int64_t epoch, ldidate *out) {
  needHandles(ctx, "1:kgstmEpochToLdiTs", hnd, glo);
  kgstmPgRec *pg = pgOf(ctx);
  if (!(pg->flags & KGSTM_REFEPOCH)) kgstmComputeRefEpoch(ctx, hnd, glo);
  const int64_t seconds = epoch / 1000000;
  const int64_t nsec = (epoch - seconds * 1000000) * 1000;
  ldiinter ins, iss, sum;
  int32_t rc = LdiInterConstruct(&ins, 0, 0, 0, 0, nsec, LDIU_SECOND);
  if (rc != LDI_OK) fail(ctx, "2:kgstmEpochToLdiTs", rc);
  rc = LdiInterConstruct(&iss, 0, 0, 0, seconds, 0, LDIU_SECOND);
  if (rc != LDI_OK) fail(ctx, "3:kgstmEpochToLdiTs", rc);
  rc = LdiInterInterAdd(&ins, &iss, &sum);
  if (rc != LDI_OK) fail(ctx, "4:kgstmEpochToLdiTs", rc);
  rc = LdiDateInterAddTZ(glo, hnd, &pg->refepoch, &sum, out);
  if (rc != LDI_OK) fail(ctx, "5:kgstmEpochToLdiTs", rc);
}

int32_t kgstmLdiToString(kgsmp *ctx, lxlhd *hnd, lxglo *glo, const ldidate *ts, const ldifmt *fmt,
                         char *buf, size_t *len) {
  needHandles(ctx, "1:kgstmLdiToString", hnd, glo);
  kgstmPgRec *pg = pgOf(ctx);
  if (fmt == nullptr) {
    ldifmt *def = reinterpret_cast<ldifmt *>(pg->deffmt);
    if (!(pg->flags & KGSTM_DEFFMT)) {
      int32_t rc = LdiParseForOutput(glo, hnd, kgstmDefaultFormat, strlen(kgstmDefaultFormat), def,
                                     sizeof pg->deffmt);
      if (rc != LDI_OK) fail(ctx, "2:kgstmLdiToString", rc);
      pg->flags |= KGSTM_DEFFMT;
    }
    fmt = def;
  }
  size_t outlen = 0;
  int32_t rc = LdiDateToString(glo, hnd, ts, 6, fmt, buf, *len, &outlen);
  if (rc != LDI_OK) fail(ctx, "3:kgstmLdiToString", rc);
  *len = outlen;
  return 0;
}

int32_t kgstmEpochTsToString(kgsmp *ctx, lxlhd *hnd, lxglo *glo, int64_t epoch, const ldifmt *fmt,
                             char *buf, size_t *len) {
  ldidate d;
  kgstmEpochToLdiTs(ctx, hnd, glo, epoch, &d);
  return kgstmLdiToString(ctx, hnd, glo, &d, fmt, buf, len);
}

void kgstmComputeTranslation(kgsmp *ctx, kgstmPgRec *pg, lxlhd *hnd, lxglo *glo) {
  lxglo *tmp = nullptr;
  lxlhd tmphnd;
  if (hnd == nullptr || glo == nullptr) {
    int32_t status = 0;
    tmp = lxlinit(nullptr, 0, &status);
    if (tmp == nullptr || lxhLaToId("AMERICAN_AMERICA.US7ASCII", 0, &tmphnd, 0, tmp) == nullptr) {
      if (tmp != nullptr) lxlterm(tmp);
      // No language area: try again after the usual interval, never earlier
      // than a failure before.
      uint64_t now = sltrgftime64();
      if (now > pg->lastclock) pg->lastclock = now;
      pg->validuntil = pg->lastclock + KGSTM_VALIDITY;
      return;
    }
    hnd = &tmphnd;
    glo = tmp;
  }
  auto compute = [&] {
    ldidate d;
    // Warm up, then read the clock and at once the date.
    sltrgftime64();
    int32_t rc = sLdiGetDate(&d, LDI_TSTZ, 0, 0);
    uint64_t t = sltrgftime64();
    if (rc == LDI_OK) rc = sLdiGetDate(&d, LDI_TSTZ, 0, 0);
    if (rc != LDI_OK) fail(ctx, "1:kgstmComputeTranslation", rc);
    int64_t epoch = kgstmLdiToEpochTs(ctx, hnd, glo, &d);
    pg->local = epoch - int64_t(t);
    pg->validuntil = t + KGSTM_VALIDITY;
  };
  if (tmp == nullptr) {
    compute();
    return;
  }
  kge_protect(ctx, compute, [&](int) {
    lxlterm(tmp);
    kgerse(ctx);
  });
  lxlterm(tmp);
}

void kgstmRefreshTranslation(kgsmp *ctx, lxlhd *hnd, lxglo *glo, kgstmPgRec *pg) {
  kgstmSgRec *sg = sgOf(ctx);
  if (sg != nullptr && sg->published != 0) {
    pg->offset = reinterpret_cast<int64_t *>(&sg->published);
    pg->validuntil = kNever;
  } else {
    kgstmComputeTranslation(ctx, pg, hnd, glo);
    pg->offset = &pg->local;
  }
}

int64_t *kgstmUpdateTranslation(kgsmp *ctx, lxlhd *hnd, lxglo *glo) {
  kgstmSgRec *sg = sgOf(ctx);
  if (sg == nullptr) return nullptr;
  kgstmPgRec *pg = pgOf(ctx);
  kgstmComputeTranslation(ctx, pg, hnd, glo);
  sg->published = uint64_t(pg->local);
  kgstmRefreshTranslation(ctx, hnd, glo, pg);
  return pg->offset;
}

uint64_t kgstmHighResToEpochTs(kgsmp *ctx, lxlhd *hnd, lxglo *glo, uint64_t clock) {
  kgstmPgRec *pg = pgOf(ctx);
  if (clock >= pg->validuntil || pg->offset == nullptr) kgstmRefreshTranslation(ctx, hnd, glo, pg);
  return clock + uint64_t(*pg->offset);
}

uintptr_t kgstmNotify(kgsmp *ctx, int32_t kind) {
  kgstmPgRec *pg = pgOf(ctx);
  switch (kind) {
    case KGSTM_NOTIFY_INIT:
      memset(pg, 0, sizeof *pg);
      pg->lastclock = sltrgftime64();
      break;
    case KGSTM_NOTIFY_PUBLISH:
      kgstmUpdateTranslation(ctx, nullptr, nullptr);
      break;
    case KGSTM_NOTIFY_ADOPT: {
      kgstmSgRec *sg = sgOf(ctx);
      pg->offset = &pg->local;
      if (sg != nullptr && sg->published != 0) pg->local = int64_t(sg->published);
      else if (pg->validuntil == kNever) pg->validuntil = 0;
      break;
    }
    default:
      break;
  }
  return 0;
}

int32_t kgstmPushBegin(kgsmp *ctx, uintptr_t, uintptr_t, uint32_t clocklo, uint32_t clockhi,
                       uint32_t lowres, uint32_t interval) {
  if (interval < 1 || interval > KGSTM_MAXINTERVAL)
    kgesin(ctx, ctx->kgefac_, "1:kgstmPushBegin", 1, KGE_NUM(interval));
  kgstmSgRec *sg = sgOf(ctx);
  if (sg == nullptr) return 0;
  sg->pushedclock = uint64_t(clockhi) << 32 | clocklo;
  sg->lowres = lowres;
  sg->interval = interval;
  return 1;
}

uint64_t kgstmPushHighResTs(kgsmp *ctx, uintptr_t, uintptr_t, uint32_t clocklo, uint32_t clockhi) {
  kgstmSgRec *sg = sgOf(ctx);
  if (sg == nullptr) kgesin(ctx, ctx->kgefac_, "1:kgstmPushHighResTs", 0);
  kgstmPgRec *pg = pgOf(ctx);
  sg->pushedclock = uint64_t(clockhi) << 32 | clocklo;
  pg->lastpushed = skgstmGetEpochTs();
  if (pg->lastpushed > sg->latestepoch) sg->latestepoch = pg->lastpushed;
  return sg->latestepoch;
}

void kgstmPushLowResTs(kgsmp *ctx, uint32_t value) {
  kgstmSgRec *sg = sgOf(ctx);
  if (sg == nullptr) kgesin(ctx, ctx->kgefac_, "1:kgstmPushLowResTs", 0);
  sg->lowres = value;
}

void kgstmPushEnd(kgsmp *ctx) {
  kgstmSgRec *sg = sgOf(ctx);
  if (sg != nullptr) sg->interval = 0;
}

}  // extern "C"
