// Recoverable shared-memory lists (kggr.h): checks, dumps and recovery of the
// inline kggr_insert/kggr_remove steps logged in the count word.
#include "kernel/kggr.h"

#include <cstdarg>
#include <cstdio>

#include "kernel/kge.h"

extern "C" {
void (*kgs_cut_seam_)(uint32_t point) = nullptr;
}

namespace {
constexpr int32_t KGGR_BROKEN = 1100;

[[noreturn]] void kggr_broken(kgsmp *ctx, kggrhd *head, kggrlk *link) {
  kgesic2(ctx, ctx->kgefac_, KGGR_BROKEN, KGE_HEX(reinterpret_cast<uintptr_t>(head)),
          KGE_HEX(reinterpret_cast<uintptr_t>(link)));
  // An internal error muted by the host still must not go on with a broken list.
  kgerse(ctx);
}
}  // namespace

int kggr_trace(kgsmp *ctx, const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return 0;
  const kgsf *sf = ctx->kgsfpt_;
  if (sf->trace_printf_typed) return sf->trace_printf_typed(ctx, "%s", 1, 8, static_cast<const char *>(buf));
  if (sf->trace_printf) return sf->trace_printf(ctx, "%s", buf);
  return 0;
}

extern "C" {

int kggr_on_list(kgsmp *ctx, kggrhd *head, kggrlk *link) {
  kggrlk *a = &head->anchor_kggrhd;
  uint32_t budget = head->count_kggrhd & KGGR_COUNT_MASK;
  for (kggrlk *p = a->next_kggrlk;;) {
    if (p == link) return 1;
    if (p == a) return 0;
    if (budget == 0) kggr_broken(ctx, head, link);
    --budget;
    p = p->next_kggrlk;
  }
}

int kggr_recover(kgsmp *ctx, kggrhd *head, kggrlk *link) {
  uint32_t w = head->count_kggrhd;
  int on;
  switch (w & (KGGR_INSERTING | KGGR_REMOVING)) {
    case 0:
      on = kggr_on_list(ctx, head, link);
      break;
    case KGGR_INSERTING:
      // The element's own links were written before the flag.
      link->next_kggrlk->prev_kggrlk = link;
      link->prev_kggrlk->next_kggrlk = link;
      kggr_order();
      head->count_kggrhd = (w & KGGR_COUNT_MASK) + 1;
      on = 1;
      break;
    case KGGR_REMOVING:
      if (link->next_kggrlk != link && link->prev_kggrlk != link) {
        link->next_kggrlk->prev_kggrlk = link->prev_kggrlk;
        link->prev_kggrlk->next_kggrlk = link->next_kggrlk;
      }
      link->next_kggrlk = link->prev_kggrlk = link;
      kggr_order();
      head->count_kggrhd = (w & KGGR_COUNT_MASK) - 1;
      on = 0;
      break;
    default:
      kge_custom_dump(
          ctx->dbgc_,
          [&] {
            kgeric2(ctx, ctx->kgefac_, KGGR_BROKEN, KGE_HEX(reinterpret_cast<uintptr_t>(head)),
                    KGE_HEX(reinterpret_cast<uintptr_t>(link)));
          },
          [&] { kggr_trace(ctx, "kggr_recover:  corrupt log 0x%x\n", w); });
      kgerse(ctx);
  }
  if (!kggr_verify(ctx, head, 1, nullptr, nullptr)) kggr_broken(ctx, head, link);
  return on;
}

int kggr_verify(kgsmp *ctx, kggrhd *head, int verbose, kggrlk **bad, kggrlk **before) {
  if (bad) *bad = nullptr;
  if (before) *before = nullptr;
#define KGGR_SAY(...) \
  do { if (verbose) kggr_trace(ctx, __VA_ARGS__); } while (0)
  if (head == nullptr) {
    KGGR_SAY("kggr_verify:  head %p null\n", static_cast<void *>(head));
    return 0;
  }
  uint32_t w = head->count_kggrhd;
  if (w & (KGGR_INSERTING | KGGR_REMOVING)) {
    KGGR_SAY("kggr_verify:  head %p requires recovery (0x%x)\n", static_cast<void *>(head), w);
    return 0;
  }
  kggrlk *a = &head->anchor_kggrhd;
  if (a->next_kggrlk == nullptr || a->prev_kggrlk == nullptr) {
    KGGR_SAY("kggr_verify:  head %p next %p prev %p\n", static_cast<void *>(head),
             static_cast<void *>(a->next_kggrlk), static_cast<void *>(a->prev_kggrlk));
    return 0;
  }
  if (a->next_kggrlk == a) {
    if (a->prev_kggrlk != a) {
      KGGR_SAY("kggr_verify:  null head %p is corrupted %p, %p\n", static_cast<void *>(head),
               static_cast<void *>(a->prev_kggrlk), static_cast<void *>(a));
      return 0;
    }
    if (w != 0) {
      KGGR_SAY("kggr_verify:  null head %p count %u\n", static_cast<void *>(head), w);
      return 0;
    }
    return 1;
  }
  uint32_t budget = w;
  kggrlk *prev = a;
  kggrlk *p = a->next_kggrlk;
  while (p != a) {
    if (budget == 0) {
      KGGR_SAY("kggr_verify:  head %p too long!\n", static_cast<void *>(head));
      if (bad) *bad = p;
      return 0;
    }
    if (p->prev_kggrlk != prev) {
      KGGR_SAY("kggr_verify:  head %p link %p prev %p %p\n", static_cast<void *>(head),
               static_cast<void *>(p), static_cast<void *>(prev), static_cast<void *>(p->prev_kggrlk));
      if (bad) *bad = p;
      if (before) *before = prev;
      return 0;
    }
    if (p->next_kggrlk == nullptr) {
      KGGR_SAY("kggr_verify:  head %p link %p prev %p next %p\n", static_cast<void *>(head),
               static_cast<void *>(p), static_cast<void *>(p->prev_kggrlk), static_cast<void *>(p->next_kggrlk));
      if (bad) *bad = p;
      return 0;
    }
    --budget;
    prev = p;
    p = p->next_kggrlk;
  }
  if (budget != 0) {
    KGGR_SAY("kggr_verify:  head %p count too large (%d)\n", static_cast<void *>(head), int(budget));
    if (bad && verbose) *bad = prev;
    return 0;
  }
  if (a->prev_kggrlk != prev) {
    KGGR_SAY("kggr_verify:  head %p tail %p %p\n", static_cast<void *>(head),
             static_cast<void *>(a->prev_kggrlk), static_cast<void *>(prev));
    if (bad && verbose) *bad = prev;
    return 0;
  }
#undef KGGR_SAY
  return 1;
}

void kggr_dump(kgsmp *ctx, kggrlk *link) {
  kggr_trace(ctx, "[%p, %p]", static_cast<void *>(link->next_kggrlk), static_cast<void *>(link->prev_kggrlk));
}

int kggr_check_link(kggrlk *link) {
  return link->next_kggrlk->prev_kggrlk == nullptr || link->prev_kggrlk->prev_kggrlk == nullptr;
}

}  // extern "C"
