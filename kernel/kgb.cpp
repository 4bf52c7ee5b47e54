// Buddy allocator (kgb.h): power-of-two blocks from shared or private segments;
// multi-step changes are logged in recovery frames (kgsrf) so a survivor can
// finish them.
#include "kernel/kgb.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/kge.h"
#include "kernel/kgsrf.h"
#include "kernel/kgt.h"
#include "osd/skgapi.h"
#include "platform/runtime/slrt.h"

static_assert(sizeof(kgb_frame_t) <= KGS_PUSH_MAX, "the buddy frame fits a frame");
static_assert(offsetof(kgb_header_t, link) + KGB_CALLER_AREA == sizeof(kgb_header_t) ||
                  sizeof(kgb_header_t) % 8 == 0,
              "header ends with the caller area");

namespace {

constexpr uint64_t KGB_MAX_SIZE = 0x3FFFFFFFFFFFFFFFull;
constexpr uint8_t KGB_NEVER_HEAD = 255;

[[noreturn]] void fail(kgsmp *ctx, const char *tag) { kgesin(ctx, ctx->kgefac_, tag, 0); }

uint8_t kgb_log2(uint64_t v) {
  uint8_t n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}

kggrhd *bucket(kgb_instance_t *inst, unsigned order) { return &inst->buckets[order]; }
kgb_header_t *of_link(kggrlk *l) {
  return reinterpret_cast<kgb_header_t *>(reinterpret_cast<char *>(l) - offsetof(kgb_header_t, link));
}
kgb_segment_t *of_seglink(kggrlk *l) {
  return reinterpret_cast<kgb_segment_t *>(reinterpret_cast<char *>(l) - offsetof(kgb_segment_t, link));
}
kgb_segment_t *segment_of(kgb_header_t *h) {
  return reinterpret_cast<kgb_segment_t *>(reinterpret_cast<char *>(h - h->index) - sizeof(kgb_segment_t));
}
uint64_t granules(kgb_instance_t *inst, uint8_t order) { return uint64_t(1) << (order - inst->min_order); }

bool usable(kgsmp *ctx, const void *p) {
  const kgsf *sf = ctx->kgsfpt_;
  return p != nullptr && (sf->address_valid == nullptr || sf->address_valid(ctx, p) != 0);
}
template <class T> bool logged(T *p) { return p != nullptr && reinterpret_cast<uintptr_t>(p) != ~uintptr_t(0); }

// Pushes a frame with every word at -1 but the code, the recoverable copy
// and the instance; a failed push raises the tag, or "name:  kgb_push".
kgb_frame_t *push(kgsmp *ctx, kgb_instance_t *inst, uint32_t code, const char *name, const char *tag = nullptr) {
  kgb_frame_t blank;
  memset(&blank, 0xFF, sizeof blank);
  blank.code = code;
  blank.recoverable = inst->recoverable;
  blank.inst = inst;
  auto *f = static_cast<kgb_frame_t *>(kgs_push(ctx, kgb_recover, &blank, sizeof blank));
  if (f == nullptr) {
    char buf[80];
    snprintf(buf, sizeof buf, "%s:  kgb_push", name);
    fail(ctx, tag ? tag : buf);
  }
  kgs_cut(KGB_CUT_PUSHED + code);
  return f;
}
void pop(kgsmp *ctx, kgb_frame_t *f, const char *name) {
  if (!kgs_pop(ctx, f)) {
    char tag[80];
    snprintf(tag, sizeof tag, "%s:  kgb_pop", name);
    fail(ctx, tag);
  }
}

kgb_frame_t *lock(kgsmp *ctx, kgb_instance_t *inst) {
  if (inst->magic != KGB_MAGIC) fail(ctx, "kgb_lock:  not an instance");
  kgb_frame_t *f = push(ctx, inst, 72, "kgb_lock");
  f->latch = inst->latch;
  kggr_order();
  if (inst->latch) {
    ctx->kgsfpt_->latch_get(ctx, inst->latch, 5, nullptr, ctx->kgsmsp_ ? ctx->kgsmsp_->kgb_instance_where_ : 0);
  } else {
    if (inst->busy) fail(ctx, "kgb_lock:  active");
    inst->busy = 1;
  }
  return f;
}
void unlock(kgsmp *ctx, kgb_instance_t *inst, kgb_frame_t *f) {
  if (inst->latch) {
    ctx->kgsfpt_->latch_free(ctx, inst->latch);
  } else {
    if (!inst->busy) fail(ctx, "kgb_unlock");
    inst->busy = 0;
  }
  if (!kgs_pop(ctx, f)) fail(ctx, "kgb_unlock:  pop failed");
}

void set_outputs(void **addr, void **handle) {
  if (logged(addr)) *addr = nullptr;
  if (logged(handle)) *handle = nullptr;
}

kgb_header_t *buddy_of(kgsmp *ctx, kgb_instance_t *inst, kgb_header_t *h) {
  if (h->order >= h->top_order) return nullptr;
  if (h->state == KGB_DIRECT) fail(ctx, "kgb_buddy:  bad state");
  uint64_t n = granules(inst, h->order);
  if (n == 0) fail(ctx, "kgb_buddy:  bad offset");
  return (h->index & n) ? h - n : h + n;
}

// Finishes a cut-short change of the list, then removes the link if on it.
void take_off(kgsmp *ctx, kggrhd *list, kggrlk *link) {
  if (kggr_recover(ctx, list, link)) kggr_remove(list, link);
}

void quiesce_block(kgb_instance_t *inst, kgb_header_t *h, uint8_t order) {
  uint64_t n = granules(inst, order);
  for (uint64_t i = 0; i < n; ++i) {
    h[i].state = KGB_QUIESCED;
    h[i].order = inst->min_order;
  }
}

void merge(kgsmp *ctx, kgb_instance_t *inst, kgb_header_t **slot) {
  kgb_header_t *h = *slot;
  kgb_frame_t *f = push(ctx, inst, 62, "kgb_merge");
  f->order = h->order;
  f->slot = slot;
  kggr_order();
  kgs_cut(KGB_CUT_SLOT + 62);
  f->header = h;
  f->swap = nullptr;
  kggr_order();
  kgs_cut(62);
  h->state = KGB_FREE;
  unsigned order = h->order;
  while (order < 64) {
    kgb_header_t *b = buddy_of(ctx, inst, h);
    if (b == nullptr || b->state == KGB_ALLOCATED || b->state == KGB_ALLOCATED_QUIESCE || b->state == KGB_QUIESCED ||
        b->order != order)
      break;
    if (b->state != KGB_FREE) fail(ctx, "kgb_merge:  buddy not free");
    f->order = uint8_t(order + 1);
    kggr_order();
    kgs_cut(0x1062);
    b->state = KGB_INSIDE;
    kggr_order();
    kggr_remove(bucket(inst, order), &b->link);
    if (b < h) {
      f->swap = b;
      kggr_order();
      h->state = KGB_INSIDE;
      b->state = KGB_FREE;
      *slot = b;
      f->header = b;
      kggr_order();
      f->swap = nullptr;
      h = b;
    }
    kggr_order();
    h->order = uint8_t(order + 1);
    ++order;
  }
  if (h->state != KGB_FREE) fail(ctx, "kgb_merge:  state");
  if (order >= 64) fail(ctx, "kgb_merge:  max");
  if (order != h->order) fail(ctx, "kgb_merge:  bucket");
  kggr_insert(bucket(inst, order), &h->link);
  *slot = nullptr;
  pop(ctx, f, "kgb_merge");
}

void alloc_top(kgsmp *ctx, kgb_instance_t *inst, kgb_header_t *h, void **addr, void **handle, const char *comment) {
  if (h->magic != KGB_HEADER_MAGIC) fail(ctx, "kgb_alloc_top:  magic");
  if (h->state != KGB_FREE) fail(ctx, "kgb_alloc_top:  state");
  kgb_frame_t *f = push(ctx, inst, 60, "kgb_alloc_top");
  f->addr_out = addr;
  f->handle_out = handle;
  f->header = h;
  kggr_order();
  kgs_cut(60);
  if (kggr_on_list(ctx, bucket(inst, h->order), &h->link)) kggr_remove(bucket(inst, h->order), &h->link);
  h->label = comment;
  h->state = KGB_ALLOCATED;
  memset(h->caller, 0xFD, sizeof h->caller);
  *addr = h->address;
  *handle = &h->link;
  kggr_order();
  kgs_cut(0x1060);
  pop(ctx, f, "kgb_alloc_top");
}

void add_subsegment(kgsmp *ctx, kgb_instance_t *inst, kgb_header_t *h, uint8_t k, bool free_block, uint64_t index,
                    char *addr) {
  uint64_t n = granules(inst, k);
  for (uint64_t i = 0; i < n; ++i) {
    kgb_header_t *g = h + i;
    g->magic = KGB_HEADER_MAGIC;
    g->top_order = k;
    g->order = i == 0 ? k : (free_block ? KGB_NEVER_HEAD : inst->min_order);
    g->state = i == 0 ? (free_block ? KGB_FREE : KGB_QUIESCED) : (free_block ? KGB_INSIDE : KGB_QUIESCED);
    g->index = index + i;
    g->address = addr + i * inst->granule;
    g->label = "kgb_add_segment";
    kggr_init_link(&g->link);
  }
  if (free_block) {
    if (h->state != KGB_FREE) fail(ctx, "kgb_add_subsegment:  state");
    kggr_insert(bucket(inst, k), &h->link);
  }
}

// Carves granules [from, to) of the segment into subsegments whose granule
// index is a multiple of their size, so that buddies are found by index.
void carve(kgsmp *ctx, kgb_instance_t *inst, kgb_segment_t *s, kgb_frame_t *f, uint64_t from, uint64_t to,
           bool free_blocks) {
  while (from < to) {
    uint8_t k = kgb_log2(to - from);
    if (from != 0 && __builtin_ctzll(from) < k) k = uint8_t(__builtin_ctzll(from));
    uint8_t order = uint8_t(k + inst->min_order);
    add_subsegment(ctx, inst, s->headers + from, order, free_blocks, from,
                   static_cast<char *>(s->data) + from * inst->granule);
    from += uint64_t(1) << k;
    f->header = s->headers + from;
    kggr_order();
    kgs_cut(67);
  }
}

void add_segment_locked(kgsmp *ctx, kgb_instance_t *inst, void *data, uint64_t active, uint64_t total, void *segrec) {
  if (inst->magic != KGB_MAGIC) fail(ctx, "kgb_add_segment_locked:  instance");
  auto *s = static_cast<kgb_segment_t *>(segrec);
  s->magic = KGB_SEGMENT_MAGIC;
  s->data = data;
  s->headers = reinterpret_cast<kgb_header_t *>(s + 1);
  s->total = total;
  kggr_init_link(&s->link);
  kgb_frame_t *f = push(ctx, inst, 67, "kgb_add_segment");
  f->segment = s;
  f->header = s->headers;
  f->active = active;
  kggr_order();
  if (active % inst->granule) fail(ctx, "kgb_add_segment:  active");
  if (total % inst->granule) fail(ctx, "kgb_add_segment:  total");
  kggr_insert(&inst->segments, &s->link);
  carve(ctx, inst, s, f, 0, active / inst->granule, true);
  carve(ctx, inst, s, f, active / inst->granule, total / inst->granule, false);
  pop(ctx, f, "kgb_add_segment");
}

void free_header(kgsmp *ctx, kgb_instance_t *inst, kgb_header_t **slot) {
  kgb_frame_t *f = push(ctx, inst, 66, "kgb_free_header");
  kgb_header_t *h = *slot;
  f->slot = slot;
  f->header = h;
  kggr_order();
  memset(h, 0xFB, sizeof *h);
  h->link.next_kggrlk = reinterpret_cast<kggrlk *>(inst->free_headers);
  kggr_order();
  inst->free_headers = h;
  *slot = nullptr;
  pop(ctx, f, "kgb_free_header");
}

void alloc_header(kgsmp *ctx, kgb_instance_t *inst, kgb_header_t **slot) {
  kgb_frame_t *f = push(ctx, inst, 65, "kgb_alloc_header");
  f->slot = slot;
  f->header = *slot;
  kggr_order();
  kgb_header_t *h = inst->free_headers;
  if (h != nullptr) {
    inst->free_headers = reinterpret_cast<kgb_header_t *>(h->link.next_kggrlk);
  } else {
    h = static_cast<kgb_header_t *>(ssMemMalloc(sizeof(kgb_header_t)));
  }
  if (h != nullptr) {
    memset(h, 0, sizeof *h);
    h->state = KGB_DIRECT;
    h->magic = KGB_HEADER_MAGIC;
    h->address = nullptr;
    kggr_init_link(&h->link);
  }
  *slot = h;
  pop(ctx, f, "kgb_alloc_header");
}

void direct_alloc(kgsmp *ctx, kgb_instance_t *inst, void **addr, uint64_t size, void **handle, const char *comment) {
  *addr = nullptr;
  *handle = nullptr;
  kgb_frame_t *f = lock(ctx, inst);
  f->addr_out = addr;
  f->handle_out = handle;
  f->header = nullptr;
  kggr_order();
  f->code = 63;
  alloc_header(ctx, inst, &f->header);
  if (kgb_header_t *h = f->header) {
    h->label = comment;
    h->index = size;
    h->top_order = 0;
    h->order = 0;
    slerc e{};
    // The whole 64-bit size is mapped (not its low 32 bits).
    void *m = inst->fd >= 0 ? skgmrf_maprange(&e, inst->fd, nullptr, size_t(size), 0, 0) : nullptr;
    if (m != nullptr) {
      h->address = m;
      *handle = &h->link;
      *addr = m;
    } else {
      free_header(ctx, inst, &f->header);
    }
  }
  unlock(ctx, inst, f);
}

void direct_free(kgsmp *ctx, kgb_instance_t *inst, kgb_header_t *h, void **addr, void **handle) {
  kgb_frame_t *f = lock(ctx, inst);
  if (h->magic != KGB_HEADER_MAGIC) fail(ctx, "kgb_direct_free:  header magic");
  if (h->state != KGB_DIRECT) fail(ctx, "kgb_direct_free:  not direct");
  f->addr_out = addr;
  f->handle_out = handle;
  f->header = h;
  kggr_order();
  f->code = 64;
  slerc e{};
  if (h->address != nullptr && skgmrf_unmaprange(&e, h->address, size_t(h->index)) != 0)
    fail(ctx, "kgb_direct_free:  unmap");
  h->address = nullptr;
  free_header(ctx, inst, &f->header);
  *addr = nullptr;
  *handle = nullptr;
  unlock(ctx, inst, f);
}

int grow_pga(kgsmp *ctx, kgb_instance_t *inst) {
  uint64_t g = uint32_t(inst->guard_size) ? uint32_t(inst->guard_size) : 1024;
  uint64_t csize = 0, slab = 0;
  if (!kgs_query(ctx, '2', &csize)) fail(ctx, "kgb_grow_pga:  no slab control size");
  if (!kgs_query(ctx, '4', &slab)) fail(ctx, "kgb_grow_pga:  no slab size");
  uint64_t grow = inst->grow_size;
  uint64_t n = grow / slab, c = n * csize, m = kgb_metadata_size(ctx, inst, grow);
  uint64_t align = inst->alignment;
  uint64_t hsz = (2 * g + c + m + align - 1) / align * align;
  uint64_t len = hsz + grow;
  kgb_frame_t *f = push(ctx, inst, 68, "kgb_grow_pga", "kgb_grow_pga:  push");
  f->base = nullptr;
  f->length = len;
  kggr_order();
  int result = 0;
  slerc e{};
  if (inst->fd < 0) {
    slerc e2{};
    inst->fd = skgmrf_init(&e2);
  }
  f->base = inst->fd >= 0 ? skgmrf_maprange(&e, inst->fd, nullptr, size_t(len), 0, size_t(align)) : nullptr;
  kggr_order();
  char *base = static_cast<char *>(f->base);
  if (base != nullptr) {
    char *data = base + hsz;
    if (data + grow != base + len) fail(ctx, "kgb_grow_pga:  size mismatch");
    if (reinterpret_cast<uintptr_t>(base) % align || reinterpret_cast<uintptr_t>(data) % align)
      kggr_trace(ctx, "kgb_grow_pga:  segment %p, align %d, data %p, metadata %d\n", static_cast<void *>(base),
                 int(align), static_cast<void *>(data), int(hsz));
    if (inst->guard && (inst->guard(base, g) & inst->guard(data - g, g)) == 0) {
      kggr_trace(ctx, "kgb_grow_pga:  guard failed %p, %p\n", static_cast<void *>(base), static_cast<void *>(data - g));
      // The mapping is of no use to anyone: give it back.
      skgmrf_unmaprange(&e, base, size_t(len));
      f->base = nullptr;
      if (!kgs_pop(ctx, f)) fail(ctx, "kgb_grow_pga:  pop");
      inst->grow_size *= 2;
      return 0;
    }
    if (reinterpret_cast<uintptr_t>(base) % align) fail(ctx, "kgb_grow_pga:  misaligned segment");
    if (reinterpret_cast<uintptr_t>(data) % align) fail(ctx, "kgb_grow_pga:  misaligned data");
    f->data_start = data;
    f->data_end = data + grow;
    f->controls = base + g + m;
    f->slab_count = n;
    kggr_order();
    add_segment_locked(ctx, inst, data, grow, grow, base + g);
    kgs_init_slab_control(ctx, static_cast<kgs_slab_control_t *>(f->controls), n);
    if (ctx->kgt_pga_table_ == nullptr ||
        !kgt_add(ctx, ctx->kgt_pga_table_, data, data + grow, f->controls))
      fail(ctx, "kgb_grow_pga:  kgt table full");
    result = 1;
  }
  if (!kgs_pop(ctx, f)) fail(ctx, "kgb_grow_pga:  pop");
  inst->grow_size *= 2;
  return result;
}

void breakup(kgsmp *ctx, kgb_instance_t *inst, unsigned order, kgb_header_t **out) {
  unsigned idx;
  for (;;) {
    for (idx = order + 1; idx < 64 && kggr_empty(bucket(inst, idx)); ++idx) {
    }
    if (idx < 64) break;
    if (!inst->is_private || !grow_pga(ctx, inst)) return;
  }
  kgb_header_t *h = of_link(kggr_first(bucket(inst, idx)));
  if (h->magic != KGB_HEADER_MAGIC) fail(ctx, "kgb_breakup:  block");
  if (h->state != KGB_FREE) fail(ctx, "kgb_breakup:  state");
  if (h->order != idx) fail(ctx, "kgb_breakup:  bucket");
  kgb_frame_t *f = push(ctx, inst, 61, "kgb_breakup");
  f->order = uint8_t(idx);
  f->header = h;
  kggr_order();
  kgs_cut(61);
  kggr_remove(bucket(inst, idx), &h->link);
  while (order < idx) {
    h->order = uint8_t(idx - 1);
    kggr_order();
    kgs_cut(0x1061);
    kgb_header_t *b = buddy_of(ctx, inst, h);
    if (b == nullptr || b->state != KGB_INSIDE) fail(ctx, "kgb_breakup:  buddy not merged");
    b->order = uint8_t(idx - 1);
    b->state = KGB_FREE;
    kggr_order();
    kggr_insert(bucket(inst, idx - 1), &b->link);
    --idx;
    f->order = uint8_t(idx);
    kggr_order();
  }
  *out = h;
  pop(ctx, f, "kgb_breakup");
}

uint64_t mark_quiesce(kgsmp *ctx, kgb_instance_t *inst, kgb_segment_t *s, char *from, char *to) {
  char *data = static_cast<char *>(s->data);
  if (to > data + s->total) fail(ctx, "kgb_mark_quiesce:  size");
  if ((from - data) % inst->granule) fail(ctx, "kgb_mark_quiesce:  base");
  if ((to - from) % inst->granule) fail(ctx, "kgb_mark_quiesce:  remaining");
  kgb_frame_t *f = push(ctx, inst, 71, "kgb_mark_quiesce");
  uint64_t count = 0;
  for (uint64_t i = uint64_t(from - data) / inst->granule; i < uint64_t(to - data) / inst->granule; ++i) {
    kgb_header_t *h = s->headers + i;
    switch (h->state) {
      case KGB_FREE:
        f->order = h->order;
        f->header = h;
        kggr_order();
        kggr_remove(bucket(inst, h->order), &h->link);
        quiesce_block(inst, h, f->order);
        f->header = nullptr;
        kggr_order();
        ++count;
        break;
      case KGB_ALLOCATED: h->state = KGB_ALLOCATED_QUIESCE; break;
      case KGB_ALLOCATED_QUIESCE:
      case KGB_INSIDE: break;
      case KGB_QUIESCED: ++count; break;
      default: fail(ctx, "kgb_mark_quiesce:  bad header state");
    }
  }
  pop(ctx, f, "kgb_mark_quiesce");
  return count;
}

uint64_t make_free(kgsmp *ctx, kgb_instance_t *inst, kgb_segment_t *s, char *from, char *to) {
  char *data = static_cast<char *>(s->data);
  kgb_frame_t *f = push(ctx, inst, 70, "kgb_make_free");
  if (to > data + s->total) fail(ctx, "kgb_make_free:  size");
  if ((from - data) % inst->granule || (to - from) % inst->granule) fail(ctx, "kgb_make_free:  base");
  uint64_t count = 0;
  for (uint64_t i = uint64_t(from - data) / inst->granule; i < uint64_t(to - data) / inst->granule; ++i) {
    kgb_header_t *h = s->headers + i;
    switch (h->state) {
      case KGB_FREE:
      case KGB_ALLOCATED:
      case KGB_INSIDE: break;
      case KGB_ALLOCATED_QUIESCE: h->state = KGB_ALLOCATED; break;
      case KGB_QUIESCED:
        f->link = &h->link;
        f->header = h;
        kggr_order();
        h->label = "kgb_make_free";
        h->state = KGB_ALLOCATED;
        h->order = inst->min_order;
        ++count;
        merge(ctx, inst, &f->header);
        break;
      default: fail(ctx, "kgb_make_free:  bad state");
    }
  }
  pop(ctx, f, "kgb_make_free");
  return count;
}

kgb_segment_t *segment_at(kgb_instance_t *inst, char *addr) {
  kggrlk *a = &inst->segments.anchor_kggrhd;
  for (kggrlk *l = a->next_kggrlk; l != a; l = l->next_kggrlk) {
    kgb_segment_t *s = of_seglink(l);
    char *d = static_cast<char *>(s->data);
    if (addr >= d && addr < d + s->total) return s;
  }
  return nullptr;
}

uint64_t over_range(kgsmp *ctx, kgb_instance_t *inst, void *addr, uint64_t size,
                    uint64_t (*step)(kgsmp *, kgb_instance_t *, kgb_segment_t *, char *, char *)) {
  kgb_frame_t *f = lock(ctx, inst);
  uint64_t count = 0;
  char *a = static_cast<char *>(addr);
  while (size > 0) {
    kgb_segment_t *s = segment_at(inst, a);
    if (s == nullptr) break;
    char *send = static_cast<char *>(s->data) + s->total;
    char *end = uint64_t(send - a) < size ? send : a + size;
    count += step(ctx, inst, s, a, end);
    size -= uint64_t(end - a);
    a = end;
  }
  unlock(ctx, inst, f);
  return count * inst->granule;
}

bool check_segment(kgsmp *ctx, kgb_instance_t *inst, kgb_segment_t *s) {
  char *expect = static_cast<char *>(s->data);
  uint64_t budget = s->total, inside = 0;
  for (uint64_t i = 0; i < s->total / inst->granule; ++i, expect += inst->granule) {
    kgb_header_t *h = s->headers + i;
    if (h->magic != KGB_HEADER_MAGIC) {
      kggr_trace(ctx, "kgb_check_segment:  bad magic %x\n", h->magic);
      return false;
    }
    if (h->order < inst->min_order) {
      kggr_trace(ctx, "kgb_check_segment:  bad bucket %d\n", h->order);
      return false;
    }
    if (h->address != expect) {
      kggr_trace(ctx, "kgb_check_segment:  bad address %p\n", h->address);
      return false;
    }
    if (h->state == KGB_QUIESCED) {
      if (inside != 0) {
        kggr_trace(ctx, "kgb_check_segment:  bad quiesced area %p\n", static_cast<void *>(h));
        return false;
      }
      budget -= inst->granule;
      continue;
    }
    if (inside != 0) {
      if (h->state != KGB_INSIDE) {
        kggr_trace(ctx, "kgb_check_segment:  %p not merged (%d)\n", static_cast<void *>(h), h->state);
        return false;
      }
      --inside;
      continue;
    }
    uint64_t bytes = uint64_t(1) << h->order;
    if (h->order >= 64 || bytes > budget) {
      kggr_trace(ctx, "kgb_check_segment:  bad bucket %d\n", h->order);
      return false;
    }
    budget -= bytes;
    switch (h->state) {
      case KGB_FREE: {
        if (!kggr_on_list(ctx, bucket(inst, h->order), &h->link)) {
          kggr_trace(ctx, "kgb_check_segment:  %p not on list (%p)\n", static_cast<void *>(h), static_cast<void *>(s));
          return false;
        }
        kgb_header_t *b = buddy_of(ctx, inst, h);
        if (b != nullptr && b->state == KGB_FREE && b->order == h->order) {
          kggr_trace(ctx, "kgb_check_segment:  buddy state %d (%p, %p, %p)\n", b->state, static_cast<void *>(s),
                     static_cast<void *>(h), static_cast<void *>(b));
          return false;
        }
      }
        [[fallthrough]];
      case KGB_ALLOCATED:
      case KGB_ALLOCATED_QUIESCE: inside = granules(inst, h->order) - 1; break;
      default:
        kggr_trace(ctx, "kgb_check_segment:  %p in state %d\n", static_cast<void *>(h), h->state);
        return false;
    }
  }
  return true;
}

bool check_free(kgsmp *ctx, kgb_instance_t *inst, unsigned i) {
  kggrhd *b = bucket(inst, i);
  if (!kggr_verify(ctx, b, 1, nullptr, nullptr)) {
    kggr_trace(ctx, "kgb_check_free:  bucket %d list corrupted\n", int(i));
    return false;
  }
  kggrlk *a = &b->anchor_kggrhd;
  for (kggrlk *l = a->next_kggrlk; l != a; l = l->next_kggrlk) {
    kgb_header_t *h = of_link(l);
    if (h->state != KGB_FREE) {
      kggr_trace(ctx, "kgb_check_free:  header %p state %d\n", static_cast<void *>(h), h->state);
      return false;
    }
    if (h->order != i) {
      kggr_trace(ctx, "kgb_check_free:  header %p bucket %d vs %d\n", static_cast<void *>(h), h->order, int(i));
      return false;
    }
    if (!kggr_on_list(ctx, &inst->segments, &segment_of(h)->link)) {
      kggr_trace(ctx, "kgb_check_free:  header %p bucket %d not on list\n", static_cast<void *>(h), int(i));
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" {

uint64_t kgb_instance_size(void) { return sizeof(kgb_instance_t); }

uint64_t kgb_metadata_boot(kgsmp *, uint64_t granule, uint64_t size) {
  return (size / granule) * sizeof(kgb_header_t) + sizeof(kgb_segment_t);
}
uint64_t kgb_metadata_size(kgsmp *ctx, kgb_instance_t *inst, uint64_t size) {
  return kgb_metadata_boot(ctx, inst->granule, size);
}

int kgb_create(kgsmp *, kgb_instance_t *inst, const kgb_params_t *p) {
  memset(inst, 0, sizeof *inst);
  inst->is_private = p->private_flag;
  inst->recoverable = p->private_flag == 0;
  inst->busy = 0;
  inst->min_order = kgb_log2(p->granule);
  inst->granule = p->granule;
  inst->direct_threshold = p->direct_threshold;
  inst->grow_size = p->grow_size;
  inst->guard_size = p->guard_size;
  inst->guard = p->guard;
  inst->fd = -1;
  inst->latch = nullptr;
  inst->free_headers = nullptr;
  if (!inst->is_private && inst->guard != nullptr) return 0;
  inst->alignment = 4096;
  kggr_init_head(&inst->segments);
  for (auto &b : inst->buckets) kggr_init_head(&b);
  if (p->granule == 0 || (uint64_t(1) << inst->min_order) != p->granule) return 0;
  if (inst->direct_threshold < KGB_MAX_SIZE) {
    slerc e{};
    inst->fd = skgmrf_init(&e);
    if (inst->fd < 0) inst->fd = -1;
  }
  inst->magic = KGB_MAGIC;
  return 1;
}

int kgb_create_latch(kgsmp *ctx, kgb_instance_t *inst) {
  if (inst->is_private) return 1;
  kgsms *s = ctx->kgsmsp_;
  const kgsf *sf = ctx->kgsfpt_;
  inst->latch = reinterpret_cast<kgslt *>(inst + 1);
  sf->latch_get(ctx, s->kgb_latch_p, 5, nullptr, s->kgb_create_where_);
  kgb_frame_t *f = push(ctx, inst, 69, "kgb_create_latch");
  if (sf->latch_init) sf->latch_init(ctx, s->kgb_parent_p, inst->latch);
  sf->latch_free(ctx, s->kgb_latch_p);
  inst->magic = KGB_MAGIC;
  if (!kgs_pop(ctx, f)) fail(ctx, "kgb_create_latch:  pop");
  return 1;
}

int kgb_destroy(kgsmp *ctx, kgb_instance_t *inst) {
  if (inst->magic != KGB_MAGIC) return 0;
  unlock(ctx, inst, lock(ctx, inst));
  if (inst->latch) {
    kgsms *s = ctx->kgsmsp_;
    const kgsf *sf = ctx->kgsfpt_;
    sf->latch_get(ctx, s->kgb_latch_p, 5, nullptr, s->kgb_destroy_where_);
    if (sf->latch_destroy) sf->latch_destroy(ctx, s->kgb_parent_p, inst->latch);
    sf->latch_free(ctx, s->kgb_latch_p);
  }
  // A private instance's spare headers and mapping source are this
  // process's; nothing could reach them once the instance is gone.
  if (inst->is_private) {
    while (kgb_header_t *h = inst->free_headers) {
      inst->free_headers = reinterpret_cast<kgb_header_t *>(h->link.next_kggrlk);
      ssMemFree(h);
    }
    if (inst->fd >= 0) {
      slerc e{};
      sskgmrf_destroy(&e, inst->fd);
    }
  }
  memset(inst, 0xFC, sizeof *inst);
  return 1;
}

void kgb_add_segment(kgsmp *ctx, kgb_instance_t *inst, void *data, uint64_t active, uint64_t total, void *segrec) {
  kgb_frame_t *f = lock(ctx, inst);
  add_segment_locked(ctx, inst, data, active, total, segrec);
  unlock(ctx, inst, f);
}

uint64_t kgb_round_size(kgsmp *, kgb_instance_t *inst, uint64_t size) {
  if (size > KGB_MAX_SIZE) return 0;
  if (size > inst->direct_threshold) return size;
  uint64_t r = inst->granule;
  while (r < size) r <<= 1;
  return r;
}

void kgb_alloc(kgsmp *ctx, kgb_instance_t *inst, void **addr, uint64_t size, void **handle, const char *comment) {
  *addr = nullptr;
  *handle = nullptr;
  if (size > KGB_MAX_SIZE) return;
  if (size > inst->direct_threshold) {
    direct_alloc(ctx, inst, addr, size, handle, comment);
    return;
  }
  unsigned order = inst->min_order;
  while ((uint64_t(1) << order) < size) ++order;
  kgb_frame_t *f = lock(ctx, inst);
  if (!kggr_empty(bucket(inst, order))) {
    alloc_top(ctx, inst, of_link(kggr_first(bucket(inst, order))), addr, handle, comment);
  } else {
    if (inst->latch && (!usable(ctx, addr) || !usable(ctx, handle))) fail(ctx, "kgb_alloc:  in sga");
    f->order = uint8_t(order);
    f->addr_out = addr;
    f->handle_out = handle;
    f->header = nullptr;
    kggr_order();
    f->code = 58;
    kggr_order();
    breakup(ctx, inst, order, &f->header);
    if (f->header != nullptr) alloc_top(ctx, inst, f->header, addr, handle, comment);
  }
  unlock(ctx, inst, f);
}

void kgb_free(kgsmp *ctx, kgb_instance_t *inst, void **addr, void **handle, const char *comment) {
  if (*handle == nullptr) return;
  auto *h = reinterpret_cast<kgb_header_t *>(static_cast<char *>(*handle) - offsetof(kgb_header_t, link));
  if (h->magic != KGB_HEADER_MAGIC) return;
  if (h->state == KGB_ALLOCATED || h->state == KGB_ALLOCATED_QUIESCE) {
    kgb_frame_t *f = lock(ctx, inst);
    f->order = h->order;
    f->state = h->state;
    f->addr_out = addr;
    f->handle_out = handle;
    f->header = h;
    kggr_order();
    f->code = 59;
    kggr_order();
    kgs_cut(59);
    if (h->state == KGB_ALLOCATED) {
      merge(ctx, inst, &f->header);
    } else {
      quiesce_block(inst, h, h->order);
      f->header = nullptr;
    }
    *addr = nullptr;
    *handle = nullptr;
    unlock(ctx, inst, f);
  } else if (h->state == KGB_DIRECT) {
    direct_free(ctx, inst, h, addr, handle);
  } else {
    kgesin(ctx, ctx->kgefac_, "kgb_free:  bad input", 2, KGE_NUM(h->state), KGE_STR(comment ? comment : ""));
  }
}

void kgb_latch_cleanup(void) {}

uint64_t kgb_try_quiesce(kgsmp *ctx, kgb_instance_t *inst, void *addr, uint64_t size) {
  return over_range(ctx, inst, addr, size, mark_quiesce);
}
uint64_t kgb_make_available(kgsmp *ctx, kgb_instance_t *inst, void *addr, uint64_t size) {
  return over_range(ctx, inst, addr, size, make_free);
}

int kgb_recover(kgsmp *ctx, void *data) {
  auto *f = static_cast<kgb_frame_t *>(data);
  kgb_instance_t *inst = f->inst;
  int result = 1;
  switch (f->code) {
    case 58:
      set_outputs(f->addr_out, f->handle_out);
      // A block the split handed out and nobody took yet goes back; one
      // already merged away by an inner frame's replay is left alone.
      if (logged(f->header)) {
        kgb_header_t *h = f->header;
        if ((h->state == KGB_ALLOCATED || h->state == KGB_FREE) &&
            !kggr_recover(ctx, bucket(inst, h->order), &h->link))
          merge(ctx, inst, &f->header);
      }
      break;
    case 59:
      set_outputs(f->addr_out, f->handle_out);
      if (logged(f->header)) {
        if (f->state == KGB_ALLOCATED) {
          merge(ctx, inst, &f->header);
        } else {
          f->header->order = f->order;
          quiesce_block(inst, f->header, f->order);
          f->header = nullptr;
        }
      }
      break;
    // Frames 60, 61 and 62 are filled after the push: a header still at all
    // ones means the process died before touching anything.
    case 60: {
      if (!logged(f->header)) break;
      kgb_header_t *h = f->header;
      take_off(ctx, bucket(inst, h->order), &h->link);
      merge(ctx, inst, &f->header);
      set_outputs(f->addr_out, f->handle_out);
      break;
    }
    case 61: {
      // While a split step is under way (the header's order below the
      // frame's), the list change left on the header's bucket is the
      // buddy's insertion, not the header's removal.
      if (!logged(f->header)) break;
      kgb_header_t *h = f->header;
      if (h->order >= f->order) {
        take_off(ctx, bucket(inst, h->order), &h->link);
      } else {
        kgb_header_t *b = buddy_of(ctx, inst, h);
        if (b == nullptr) fail(ctx, "kgb_recover:  null buddy breakup");
        if (!kggr_recover(ctx, bucket(inst, h->order), &b->link)) {
          b->state = KGB_INSIDE;
          b->order = h->order;
          h->order = uint8_t(h->order + 1);
        }
      }
      merge(ctx, inst, &f->header);
      if (f->header != nullptr) fail(ctx, "kgb_recover:  breakup");
      break;
    }
    case 62: {
      // The slot still names the untouched block then: the enclosing
      // frame (59, 70) replays it, so it must not be cleared.
      if (!logged(f->header)) break;
      if (logged(f->slot) && usable(ctx, f->slot)) *f->slot = nullptr;
      kgb_header_t *h = f->header;
      if (h->state == KGB_ALLOCATED) h->state = KGB_FREE;
      kgb_header_t *b = h->order < h->top_order ? buddy_of(ctx, inst, h) : nullptr;
      // A merge step was under way when the frame's order is one above the
      // header's and the buddy is being absorbed (marked, or still free when
      // the process died right after raising the frame's order): the list
      // change left on the bucket is the buddy's removal.
      bool stepping = !logged(f->swap) && b != nullptr && f->order == h->order + 1 &&
                      (b->state == KGB_INSIDE || (b->state == KGB_FREE && b->order == h->order));
      if (logged(f->swap)) {
        kgb_header_t *sw = f->swap;
        if (sw != h) h->state = KGB_INSIDE;
        sw->state = KGB_FREE;
        sw->order = f->order;
        f->header = sw;
        f->swap = nullptr;
      } else if (stepping) {
        take_off(ctx, bucket(inst, h->order), &b->link);
        b->state = KGB_INSIDE;
        if (b < h) {
          h->state = KGB_INSIDE;
          b->state = KGB_FREE;
          b->order = f->order;
          f->header = b;
        } else {
          h->order = f->order;
        }
      } else {
        if (kggr_recover(ctx, bucket(inst, h->order), &h->link)) break;
        if (h->order >= h->top_order) {
          kggr_insert(bucket(inst, h->order), &h->link);
          break;
        }
        h->order = f->order;
      }
      kgb_header_t *slot = f->header;
      merge(ctx, inst, &slot);
      break;
    }
    case 63:
    case 64:
      set_outputs(f->addr_out, f->handle_out);
      if (logged(f->header)) {
        kgb_header_t *h = f->header;
        slerc e{};
        if (h->address != nullptr) skgmrf_unmaprange(&e, h->address, size_t(h->index));
        h->address = nullptr;
        if (inst->free_headers != h) free_header(ctx, inst, &f->header);
      }
      break;
    case 65:
    case 66: {
      kgb_header_t *h = f->header;
      if (logged(f->slot) && usable(ctx, f->slot)) *f->slot = nullptr;
      if (logged(h) && inst->free_headers != h) {
        h->link.next_kggrlk = reinterpret_cast<kggrlk *>(inst->free_headers);
        kggr_order();
        inst->free_headers = h;
      }
      break;
    }
    case 67: {
      // Nothing is carved nor listed before all three words are logged.
      if (!logged(f->segment) || !logged(f->header) || f->active == ~uint64_t(0)) break;
      kgb_segment_t *s = f->segment;
      if (s->magic != KGB_SEGMENT_MAGIC) fail(ctx, "kgb_recover:  bad segment magic");
      uint64_t n = s->total / inst->granule;
      uint64_t next = uint64_t(f->header - s->headers);
      if (next < n) {
        if (!kggr_recover(ctx, &inst->segments, &s->link)) kggr_insert(&inst->segments, &s->link);
        kgb_header_t *h = f->header;
        if (h->magic == KGB_HEADER_MAGIC && h->order >= inst->min_order && h->order < 64 &&
            kggr_recover(ctx, bucket(inst, h->order), &h->link))
          next += granules(inst, h->order);
        uint64_t act = f->active / inst->granule;
        if (next < act) carve(ctx, inst, s, f, next, act, true);
        carve(ctx, inst, s, f, next > act ? next : act, n, false);
      }
      break;
    }
    case 68: {
      if (!logged(f->base) || f->base == nullptr) break;
      kgb_segment_t *found = nullptr;
      kggrlk *a = &inst->segments.anchor_kggrhd;
      if (logged(f->data_start))
        for (kggrlk *l = a->next_kggrlk; l != a; l = l->next_kggrlk)
          if (of_seglink(l)->data == f->data_start) found = of_seglink(l);
      if (found != nullptr) {
        kgs_init_slab_control(ctx, static_cast<kgs_slab_control_t *>(f->controls), f->slab_count);
        if (ctx->kgt_pga_table_ == nullptr ||
            !kgt_add(ctx, ctx->kgt_pga_table_, f->data_start, f->data_end, f->controls))
          fail(ctx, "kgb_recover:  kgt table full");
      } else {
        slerc e{};
        skgmrf_unmaprange(&e, f->base, size_t(f->length));
      }
      break;
    }
    case 69: {
      const kgsf *sf = ctx->kgsfpt_;
      kgslt *parent = ctx->kgsmsp_ ? ctx->kgsmsp_->kgb_parent_p : nullptr;
      if (sf->latch_recover_create) sf->latch_recover_create(ctx, parent, inst + 1, 1);
      if (sf->latch_destroy) sf->latch_destroy(ctx, parent, inst + 1);
      break;
    }
    case 70:
      if (logged(f->header) && f->header != nullptr) {
        kgb_header_t *h = f->header;
        f->link = &h->link;
        h->label = "kgb_make_free";
        h->state = KGB_ALLOCATED;
        h->order = inst->min_order;
        merge(ctx, inst, &f->header);
      }
      break;
    case 71:
      if (logged(f->header) && f->header != nullptr) {
        kgb_header_t *h = f->header;
        take_off(ctx, bucket(inst, f->order), &h->link);
        quiesce_block(inst, h, f->order);
        f->header = nullptr;
      }
      break;
    case 72: break;
    default: result = 0;
  }
  if (result && logged(f->latch) && f->latch != nullptr && ctx->kgsfpt_->latch_release_orphan)
    ctx->kgsfpt_->latch_release_orphan(ctx, f->latch);
  return result;
}

int kgb_check(kgsmp *ctx, kgb_instance_t *inst) {
  if (inst->magic != KGB_MAGIC) {
    kggr_trace(ctx, "kgb_check:  bad magic (%x)\n", inst->magic);
    return 0;
  }
  kgb_frame_t *f = lock(ctx, inst);
  if (!kggr_verify(ctx, &inst->segments, 1, nullptr, nullptr)) {
    kggr_trace(ctx, "kgb_check:  bad segment list\n");
    unlock(ctx, inst, f);
    return 0;
  }
  bool ok = true;
  kggrlk *a = &inst->segments.anchor_kggrhd;
  for (kggrlk *l = a->next_kggrlk; l != a; l = l->next_kggrlk) ok = check_segment(ctx, inst, of_seglink(l)) && ok;
  for (unsigned i = 0; i < 64; ++i) ok = check_free(ctx, inst, i) && ok;
  unlock(ctx, inst, f);
  return ok ? 1 : 0;
}

int kgb_stats(kgsmp *ctx, kgb_instance_t *inst, uint64_t *out) {
  if (inst == nullptr || inst->magic != KGB_MAGIC) {
    kggr_trace(ctx, "kgb_stats:  instance %p is not valid.\n", static_cast<void *>(inst));
    return 0;
  }
  uint64_t free = 0, total = 0;
  for (unsigned i = inst->min_order; i < 64; ++i) free += uint64_t(kggr_count(&inst->buckets[i])) << i;
  kggrlk *a = &inst->segments.anchor_kggrhd;
  for (kggrlk *l = a->next_kggrlk; l != a; l = l->next_kggrlk) total += of_seglink(l)->total;
  out[0] = free;
  out[1] = total;
  return 1;
}

int kgb_dump(kgsmp *ctx, kgb_instance_t *inst, int32_t level) {
  if (inst->magic != KGB_MAGIC) return 0;
  kgb_frame_t *f = lock(ctx, inst);
  kggr_trace(ctx, "kgb:  %s %p\n", inst->is_private ? "pga" : "sga", static_cast<void *>(inst));
  kggr_trace(ctx, "  %-16.16s  %c\n", "Recoverable:", inst->recoverable ? 'y' : 'n');
  kggr_trace(ctx, "  %-16.16s  %llu kb (%d)\n", "Minimum Size:", (unsigned long long)(inst->granule / 1024),
             inst->min_order);
  if (inst->direct_threshold < KGB_MAX_SIZE)
    kggr_trace(ctx, "  %-16.16s  %llu mb\n", "Direct Threshold:", (unsigned long long)(inst->direct_threshold >> 20));
  if (inst->fd >= 0) kggr_trace(ctx, "  %-16.16s  %d\n", "fd:", inst->fd);
  if (inst->latch) kggr_trace(ctx, "  %-16.16s  %p\n", "Latch:", static_cast<void *>(inst->latch));
  int spare = 0;
  for (kgb_header_t *h = inst->free_headers; h; h = reinterpret_cast<kgb_header_t *>(h->link.next_kggrlk)) ++spare;
  kggr_trace(ctx, "  %-16.16s  %d\n", "Free Headers:", spare);
  if (level == 97) {
    for (unsigned i = 0; i < 64; ++i) {
      kggrhd *b = bucket(inst, i);
      if (kggr_empty(b)) continue;
      static const struct {
        unsigned shift;
        const char *unit;
      } units[] = {{50, " pb"}, {40, " tb"}, {30, " gb"}, {20, " mb"}, {10, " kb"}, {0, ""}};
      unsigned u = 0;
      while (i < units[u].shift) ++u;
      printf("  Bucket %d (%lld%s):\n", int(i), (long long)(1ull << (i - units[u].shift)), units[u].unit);
      int n = 0;
      kggrlk *a = &b->anchor_kggrhd;
      for (kggrlk *l = a->next_kggrlk; l != a && n < 17; l = l->next_kggrlk) {
        kgb_header_t *h = of_link(l);
        printf("    [%p%s]", h->address, h->order != i ? "*" : "");
        if (++n % 4 == 0) printf("\n");
      }
      if (n % 4 != 0) printf("\n");
    }
    fflush(stdout);
  }
  unlock(ctx, inst, f);
  return 1;
}

}  // extern "C"
