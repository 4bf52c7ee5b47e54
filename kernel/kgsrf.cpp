// Recovery frames of the shared-memory allocators (kgsrf.h): per-process frame
// stacks, kgs_recover, the trace ring and internal-error reports.
#include "kernel/kgsrf.h"

#include <cstring>

#include "kernel/kge.h"
#include "kernel/kgsint.h"

static_assert(sizeof(kgs_pga_reserve_t) == 32 * sizeof(uintptr_t), "kgs_pga_ keeps its room");
static_assert(offsetof(kgs_opdata_t, u) + sizeof(((kgs_opdata_t *)nullptr)->u) <= sizeof(kgs_opdata_t),
              "frame data");

extern "C" {
// Ops 52 and 53 belong to the stack heap and have no step here.
kgs_step_t kgs_recover_steps_[KGS_OP_LAST_STEP - KGS_OP_FIRST_STEP + 1] = {
    kgs_recover_alloc_element,        kgs_recover_free_element,  kgs_recover_free_slab,
    kgs_recover_make_free,            kgs_recover_move_slab,     kgs_recover_insert_slab,
    kgs_recover_redeploy_slab,        kgs_recover_quarantine_element, kgs_recover_unquarantine_element,
    kgs_recover_alloc_slab,           kgs_recover_scavenge_slab, kgs_recover_create_heap,
    kgs_recover_create_child,         kgs_recover_destroy_heap,  kgs_recover_detach_element,
    kgs_recover_fixup_slab,           kgs_recover_sort_bucket,   kgs_recover_alloc_large,
    kgs_recover_free_large,           nullptr,                   nullptr,
    kgs_recover_blob_alloc,           kgs_recover_blob_free,     kgs_recover_get_blobs,
    kgs_recover_free_blobs,           kgs_recover_move_blobs,    kgs_recover_create_latch,
    kgs_recover_delete_latch,         kgs_recover_hold,          kgs_recover_unhold,
};
}

namespace {
constexpr uint64_t KGS_HOST_VALUE = 16;

kgs_recovery_t *frames_end(kgs_process_t *a) { return a->frames + KGS_FRAMES; }

// The frame at the top becomes the top one, dead (op 32, not recoverable)
// until its fields are in place.
kgs_recovery_t *take_frame(kgs_process_t *a) {
  kgs_recovery_t *f = a->top;
  f->callback = nullptr;
  f->op = KGS_OP_NONE;
  f->recoverable = 0;
  kggr_order();
  a->top = f + 1;
  return f;
}

bool address_ok(kgsmp *ctx, const void *p) {
  const kgsf *sf = ctx->kgsfpt_;
  return sf->address_valid == nullptr || sf->address_valid(ctx, p) != 0;
}
}  // namespace

void kgs_note(kgsmp *ctx, const char *label, uint32_t count, uint64_t v0, uint64_t v1, uint64_t v2,
              uint64_t v3) {
  kgs_pga_reserve_t *a = &ctx->kgs_pga_;
  if (a->ring_kgspga == nullptr) return;
  kgs_ring_entry_t *e = &a->ring_kgspga[a->ring_counter_kgspga & a->ring_mask_kgspga];
  a->ring_counter_kgspga++;
  e->label = label;
  e->count = count > 4 ? 4 : count;
  e->values[0] = v0;
  e->values[1] = v1;
  e->values[2] = v2;
  e->values[3] = v3;
}

void kgs_internal(kgsmp *ctx, const char *tag) {
  kge_custom_dump(ctx->dbgc_, [&] { kgerin(ctx, ctx->kgefac_, tag, 0); }, [&] { kgs_dump_ring(ctx); });
  kgerse(ctx);
}

kgs_recovery_t *kgs_get_recovery(kgsmp *ctx, const char *where) {
  kgs_process_t *a = ctx->kgs_pga_.process_kgspga;
  if (a == nullptr || a->top >= frames_end(a)) {
    char tag[96];
    snprintf(tag, sizeof tag, "kgs_get_recovery:  %s", where);
    kgs_internal(ctx, tag);
  }
  return take_frame(a);
}

void kgs_pop_recovery(kgsmp *ctx, kgs_recovery_t *frame, const char *where) {
  kgs_process_t *a = ctx->kgs_pga_.process_kgspga;
  if (a == nullptr || a->top == a->frames || a->top - 1 != frame) {
    char tag[96];
    snprintf(tag, sizeof tag, "kgs_pop_recovery:  %s", where);
    kgs_internal(ctx, tag);
  }
  a->top = frame;
}

extern "C" {

void kgs_init_process(kgsmp *ctx, kgs_process_t *area, const char *tag) {
  if (area != nullptr) {
    area->top = area->frames;
    area->magic = KGS_PROCESS_MAGIC;
  }
  ctx->kgs_pga_.process_kgspga = area;
  kgs_note(ctx, "kgs_init_process", 1, reinterpret_cast<uintptr_t>(area));
  kgs_note(ctx, tag ? tag : "");
}

void kgs_deinit_process(kgsmp *ctx, kgs_process_t **out, const char *tag) {
  *out = ctx->kgs_pga_.process_kgspga;
  kgs_note(ctx, "kgs_deinit_process");
  kgs_note(ctx, tag ? tag : "");
}

void *kgs_push(kgsmp *ctx, kgs_recover_cb_t callback, const void *data, size_t length) {
  if (callback == nullptr || length > KGS_PUSH_MAX) kgs_internal(ctx, "kgs_push:  bad parameters");
  kgs_process_t *a = ctx->kgs_pga_.process_kgspga;
  if (a == nullptr || a->top >= frames_end(a)) kgs_internal(ctx, "kgs_push:  stack overflow");
  kgs_recovery_t *f = take_frame(a);
  kggr_order();
  if (length) memcpy(f->data.u.pushed, data, length);
  f->callback = callback;
  f->recoverable = 1;
  kggr_order();
  f->op = KGS_OP_CALLBACK;
  kggr_order();
  return f->data.u.pushed;
}

int kgs_pop(kgsmp *ctx, void *data) {
  kgs_process_t *a = ctx->kgs_pga_.process_kgspga;
  if (a == nullptr || a->top == a->frames) {
    kgs_note(ctx, "kgs_pop:  underflow", 1, reinterpret_cast<uintptr_t>(data));
    return 0;
  }
  kgs_recovery_t *f = a->top - 1;
  if (static_cast<void *>(f->data.u.pushed) != data) {
    kgs_note(ctx, "kgs_pop:  fail", 2, reinterpret_cast<uintptr_t>(data), reinterpret_cast<uintptr_t>(a->top));
    return 0;
  }
  a->top = f;
  return 1;
}

void kgs_read_recovery(kgsmp *, kgs_process_t *area, kgs_recovery_t **out) {
  *out = area->top == area->frames ? nullptr : area->top - 1;
}

void kgs_advance_recovery(kgsmp *, kgs_process_t *area) {
  if (area->top != area->frames) area->top--;
}

int kgs_recover(kgsmp *ctx, kgs_process_t *area) {
  if (area == nullptr || area->magic != KGS_PROCESS_MAGIC) return 1;
  int result = 1;
  for (;;) {
    // A top outside the frames is a damaged area, not an empty one.
    if (area->top < area->frames || area->top > frames_end(area))
      kgs_internal(ctx, "kgs_recover:  invalid stack area");
    kgs_recovery_t *f;
    kgs_read_recovery(ctx, area, &f);
    if (f == nullptr) return result;
    if (f->callback == nullptr && f->recoverable == 0) {
      kgs_note(ctx, "kgs_recover:  not recoverable", 1, uint64_t(uint32_t(f->op)));
      kgs_advance_recovery(ctx, area);
      continue;
    }
    if (!address_ok(ctx, f)) kgs_internal(ctx, "kgs_recover:  invalid stack area");
    kgs_note(ctx, "kgs_recover", 2, reinterpret_cast<uintptr_t>(f), uint64_t(uint32_t(f->op)));
    int32_t op = f->op;
    if (op == KGS_OP_NONE) {
      result = 1;
    } else if (op == KGS_OP_CALLBACK && f->callback != nullptr) {
      result = f->callback(ctx, f->data.u.pushed);
    } else if (op >= KGS_OP_FIRST_STEP && op <= KGS_OP_LAST_STEP &&
               kgs_recover_steps_[op - KGS_OP_FIRST_STEP] != nullptr) {
      result = kgs_recover_steps_[op - KGS_OP_FIRST_STEP](ctx, f);
    } else {
      kgs_note(ctx, "kgs_recover:  bad recovery op", 1, uint64_t(uint32_t(op)));
      result = 0;
    }
    f->callback = nullptr;
    f->op = KGS_OP_NONE;
    kggr_order();
    kgs_advance_recovery(ctx, area);
    if (result == 0) {
      kgs_note(ctx, "kgs_recover:  failure", 1, uint64_t(uint32_t(op)));
      return 0;
    }
  }
}

int kgs_query(kgsmp *, int key, uint64_t *value) {
  switch (key) {
    case '0':
    case '1': *value = KGS_POOL_SIZE; return 1;
    case '2': *value = sizeof(kgs_slab_control_t); return 1;
    case '3':
    case '4': *value = KGS_SLAB_SIZE; return 1;
    case '5': *value = KGS_HOST_VALUE; return 1;
    default: return 0;
  }
}

void kgs_init_slab_control(kgsmp *, kgs_slab_control_t *controls, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) controls[i].state = KGS_SLAB_VACANT;
}

int kgs_dump_ring(kgsmp *ctx) {
  kgs_pga_reserve_t *a = &ctx->kgs_pga_;
  if (a->ring_kgspga == nullptr) return 0;
  kggr_trace(ctx, "kgs_dump_ring\n");
  int written = 0;
  uint32_t n = a->ring_mask_kgspga + 1;
  for (uint32_t i = 0; i < n; ++i) {
    const kgs_ring_entry_t *e = &a->ring_kgspga[(a->ring_counter_kgspga + i) & a->ring_mask_kgspga];
    if (e->label == nullptr) continue;
    char line[160];
    int len = snprintf(line, sizeof line, "%-25s", e->label);
    for (uint32_t j = 0; j < e->count && len > 0 && size_t(len) < sizeof line; ++j)
      len += snprintf(line + len, sizeof line - size_t(len), " 0x%08llx", (unsigned long long)e->values[j]);
    kggr_trace(ctx, "%s\n", line);
    ++written;
  }
  kggr_trace(ctx, "kgs_dump_ring:  done\n");
  return written;
}

}  // extern "C"
