// Error-stack snapshots, the signal trace, event-10423 traces and the
// writers of the error stack and of the stack-guard slots.
#include <cstdio>
#include <cstring>

#include "kernel/kgeint.h"
#include "kernel/kg_up.h"

// The diagnostic context knows its generic context; until that layer is
// linked in, no ring can be found from a diagnostic context.
#pragma weak dbgc_get_gp

namespace {

// Picks the slot that the next before/after pair fills, or null when there is no ring. An index
// outside 0 to kge_max_snap_ - 1 is put back to 0 here, so callers can use it without a range
// check of their own.
kge_error_snap *current_slot(kgsmp *ctx) {
  if (!ctx->kge_error_snap_arr_ || ctx->kge_max_snap_ <= 0) return nullptr;
  if (ctx->kge_current_snap_ < 0 || ctx->kge_current_snap_ >= ctx->kge_max_snap_) ctx->kge_current_snap_ = 0;
  return &ctx->kge_error_snap_arr_[ctx->kge_current_snap_];
}

// Both the wait-service table and its hook are optional, so either may be null.
void after_trace(kgsmp *ctx) {
  const kgsfws *ws = ctx->kgsfpt_->wait_services;
  if (ws && ws->after_trace_kgsfws) ws->after_trace_kgsfws(ctx);
}

}  // namespace

extern "C" {

// Fills the first half of the current slot and leaves the index alone, so that the matching after
// call lands in the same slot. Only the name pointer is kept, so the string must outlive the ring
// entry.
void kge_errorstack_snap_before(kgsmp *ctx, const char *name) {
  kge_error_snap *s = current_slot(ctx);
  if (!s) return;
  s->before_count = ctx->kgepga_.count_kgepg;
  s->before_name = name;
  kgebem(ctx, 1, s->before_stack, sizeof s->before_stack);
  kge_snap_callstack(ctx, s->callstack, sizeof s->callstack);
}

void kge_errorstack_snap_after(kgsmp *ctx, const char *name) {
  kge_error_snap *s = current_slot(ctx);
  if (!s) return;
  s->after_count = ctx->kgepga_.count_kgepg;
  s->after_name = name;
  kgebem(ctx, 1, s->after_stack, sizeof s->after_stack);
  // The index moves on only once both halves are written. With 4 slots, index 3 wraps to 0, and
  // the next pair overwrites the oldest entry.
  ctx->kge_current_snap_ = (ctx->kge_current_snap_ + 1) % ctx->kge_max_snap_;
}

// For a nonzero size the buffer always ends up terminated: it is emptied before the service is
// looked up, and its last byte is forced to zero after the call.
void kge_snap_callstack(kgsmp *ctx, char *buf, size_t size) {
  if (size == 0) return;
  buf[0] = '\0';
  const kgsf *sf = ctx->kgsfpt_;
  if (!sf->call_stack) return;
  kgsfcsr req{0, 100, 1, buf, size, 1};
  sf->call_stack(ctx, &req);
  buf[size - 1] = '\0';
}

void kge_error_snap_dump(kgsmp *ctx, int32_t slot) {
  if (!ctx->kge_error_snap_arr_ || slot < 0 || slot >= ctx->kge_max_snap_) return;
  const kge_error_snap *s = &ctx->kge_error_snap_arr_[slot];
  auto pf = ctx->kgsfpt_->trace_printf;
  pf(ctx, "SNAP #%d: \n", slot);
  pf(ctx, "    BEFORE %s TOPERR %d\n", s->before_name ? s->before_name : "", s->before_count);
  pf(ctx, "    CALLSTACK %s\n", s->callstack);
  pf(ctx, "    ERRORSTACK %s\n", s->before_stack);
  pf(ctx, "    AFTER  %s TOPERR %d\n", s->after_name ? s->after_name : "", s->after_count);
  pf(ctx, "    ERRORSTACK %s\n\n", s->after_stack);
}

void kge_errorstack_snap_dump(kgsmp *ctx) {
  // Besides testing for a ring, this call brings the index into range before it is read below.
  if (!current_slot(ctx)) return;
  int32_t cur = ctx->kge_current_snap_;
  // The current slot is the next to be overwritten, so starting there prints a full ring oldest
  // first: with 4 slots and index 2 the order is 2, 3, 0, 1.
  for (int32_t i = cur; i < ctx->kge_max_snap_; ++i) kge_error_snap_dump(ctx, i);
  for (int32_t i = 0; i < cur; ++i) kge_error_snap_dump(ctx, i);
}

int kgeDumpRing(dbgc *diag) {
  // A weak symbol that was not linked in has a null address, so it must be tested before the call.
  if (!diag || !dbgc_get_gp) return 0;
  kgsmp *ctx = dbgc_get_gp(diag);
  if (!ctx || !ctx->kge_error_snap_arr_) return 0;
  kge_errorstack_snap_dump(ctx);
  return 1;
}

int kge_sigtrace_isEnabled(kgsmp *ctx) {
  if (ctx->kgepga_.flags_kgepg & KGEPG_SIGTRACE) return 1;
  return kgsm_event_level(ctx, 10412) != 0 ? 1 : 0;
}

void kge_sigtrace_dump(kgsmp *ctx) {
  char stack[1024];
  kge_snap_callstack(ctx, stack, sizeof stack);
  ctx->kgsfpt_->trace_printf(ctx, "Error TVK-%u signaled at %s \n", unsigned(kgegec(ctx, 1)), stack);
}

// Prints nothing unless err is on the stack as a numbered entry. With above_barrier set, only
// entries above the barrier count: for 5 entries and a barrier at 2, indexes 4 down to 2 are
// searched.
void kgetrcerr(kgsmp *ctx, int32_t err, int above_barrier, const char *tag, int clearing) {
  kgepg *pg = &ctx->kgepga_;
  const kgsf *sf = ctx->kgsfpt_;
  int32_t b = above_barrier ? kge_barrier_count(pg) : 0;
  bool found = false;
  for (int32_t i = pg->count_kgepg - 1; i >= b && !found; --i) {
    const kgeent *e = &pg->ent_kgepg[i];
    found = e->kind_kgeent == KGEENT_NUMBERED && e->u_kgeent.e.num == err;
  }
  if (!found) return;
  sf->trace_printf(ctx, clearing ? "%s: cleared TVK-%d (error stack being cleared below):\n"
                                 : "%s: TVK-%d (error stack below):\n",
                   tag, err);
  char buf[1024];
  // Positions here start at 1, while ent_kgepg starts at 0, hence b + 1. In the same example this
  // formats 3 to 5, and the part below the barrier 1 to 2.
  size_t n = kgebemint(ctx, 1, buf, sizeof buf, b + 1, pg->count_kgepg);
  sf->trace_write(ctx, buf, n);
  if (b != 0) {
    sf->trace_printf(ctx, clearing ? "--- All errors below this line are not being cleared ---\n"
                                   : "--- First KGE barrier ---\n");
    n = kgebemint(ctx, 1, buf, sizeof buf, 1, b);
    sf->trace_write(ctx, buf, n);
  }
  after_trace(ctx);
}

void kgedes(kgsmp *ctx) {
  const kgsf *sf = ctx->kgsfpt_;
  char stack[1024];
  size_t n = kgebem(ctx, 1, stack, sizeof stack);
  sf->trace_write(ctx, stack, n);
  sf->trace_flush(ctx);
  if (sf->trace_file_name) {
    char name[512];
    name[0] = '\0';
    int len = sf->trace_file_name(ctx, name);
    // The length becomes a printf precision, where a negative value would mean no limit, so it is
    // clamped at both ends.
    if (len < 0) len = 0;
    if (size_t(len) >= sizeof name) len = int(sizeof name - 1);
    char alert[sizeof name + sizeof stack + 32];
    int m = snprintf(alert, sizeof alert, "Errors in file %.*s:\n%.*s", len, name, int(n), stack);
    // snprintf returns the length it wanted to write, which can exceed the buffer. The clamp keeps
    // alert_write within the bytes actually stored.
    size_t total = m < 0 ? 0 : size_t(m) < sizeof alert ? size_t(m) : sizeof alert - 1;
    sf->alert_write(ctx, alert, total);
  } else {
    sf->alert_write(ctx, stack, n);
  }
}

void kgedsa(kgsmp *ctx) {
  char stack[1536];
  size_t n = kgebem(ctx, 1, stack, sizeof stack);
  ctx->kgsfpt_->alert_write(ctx, stack, n);
}

void kgedmp_guard_fr(kgsmp *ctx) {
  kgepg *pg = &ctx->kgepga_;
  const kgsf *sf = ctx->kgsfpt_;
  if (!kge_guarding(ctx) || !sf->trace_printf) return;
  sf->trace_printf(ctx, "\nDumping stack guard frames meta data\n");
  // Walks from the deepest frame down to 1. The depth can exceed the slot array, and such frames
  // have no metadata to print, so they are skipped.
  for (int32_t d = pg->depth_kgepg; d >= 1; --d) {
    if (d >= KGE_GUARD_SLOTS) continue;
    const kgestkgfr *s = &pg->stkgfr_kgepg[d];
    sf->trace_printf(ctx, s->state_kgestkgfr ? "ACTIVE " : "INACTIVE ");
    sf->trace_printf(ctx, "fd=%d null_page=%p canary_ptr=%p canary_size=%d ", d,
                     reinterpret_cast<void *>(s->area_kgestkgfr), reinterpret_cast<void *>(s->canary_kgestkgfr),
                     int(s->canlen_kgestkgfr));
    if (s->file_kgestkgfr) sf->trace_printf(ctx, "line=%d file=%s", int(s->line_kgestkgfr), s->file_kgestkgfr);
    sf->trace_printf(ctx, "\n");
  }
}

}  // extern "C"
