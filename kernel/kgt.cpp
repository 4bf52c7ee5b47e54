// Address-range table (kgt.h): address to slab control of its 64 KiB unit;
// lock-free lookups under an odd-while-changing version word.
#include "kernel/kgt.h"

#include <cstring>

#include "kernel/kge.h"
#include "kernel/kgsrf.h"

static_assert(sizeof(kgt_log_t) <= KGS_PUSH_MAX, "the table's change log fits a frame");

namespace {

// Version word: readers load it acquire; a writer makes it odd before its
// first entry store and even (release) after its last.
inline uint32_t version_load(const kgt_table_t *t) { return __atomic_load_n(&t->version, __ATOMIC_ACQUIRE); }
inline void version_odd(kgt_table_t *t) {
  uint32_t v = __atomic_load_n(&t->version, __ATOMIC_RELAXED);
  if ((v & 1) == 0) __atomic_store_n(&t->version, v + 1, __ATOMIC_RELAXED);
  __atomic_thread_fence(__ATOMIC_RELEASE);
}
inline void version_even(kgt_table_t *t) {
  __atomic_store_n(&t->version, __atomic_load_n(&t->version, __ATOMIC_RELAXED) + 1, __ATOMIC_RELEASE);
}

// Entry words are read by lock-free readers while a writer stores them.
inline void entry_store(kgt_entry_t *d, const kgt_entry_t &s) {
  __atomic_store_n(&d->start, s.start, __ATOMIC_RELAXED);
  __atomic_store_n(&d->end, s.end, __ATOMIC_RELAXED);
  __atomic_store_n(&d->controls, s.controls, __ATOMIC_RELAXED);
}
inline kgt_entry_t entry_load(const kgt_entry_t *s) {
  return {__atomic_load_n(&s->start, __ATOMIC_RELAXED), __atomic_load_n(&s->end, __ATOMIC_RELAXED),
          __atomic_load_n(&s->controls, __ATOMIC_RELAXED)};
}

bool is_shared(kgsmp *ctx, kgt_table_t *t) { return t == ctx->kgt_sga_table_; }

kgslt *table_latch(kgsmp *ctx, kgt_table_t *t) {
  if (!is_shared(ctx, t) || ctx->kgsmsp_ == nullptr) return nullptr;
  return ctx->kgsmsp_->kgt_latch_p;
}

void log_step(uint32_t point) { kgs_cut(point); }

// The logged change becomes live with its op (written last), is applied and
// the table unlocked.
void commit(kgsmp *ctx, kgt_table_t *table, kgt_log_t *log, int32_t op,
            void (*apply)(kgsmp *, kgt_table_t *, kgt_log_t *)) {
  kggr_order();
  log->op = op;
  kggr_order();
  log_step(KGT_CUT_LOGGED);
  apply(ctx, table, log);
  log_step(KGT_CUT_DONE);
  kgt_unlock_table(ctx, table, log);
}

}  // namespace

extern "C" {

void kgt_init(kgsmp *ctx, kgt_table_t *table, size_t bytes, uint32_t, uint32_t slab_size) {
  if (slab_size == 0 || (slab_size & (slab_size - 1)) != 0)
    kgesin(ctx, ctx->kgefac_, "kgt_init:  slab sizes must be powers of two", 0);
  uint64_t csize = 0;
  if (!kgs_query(ctx, '2', &csize)) kgesin(ctx, ctx->kgefac_, "kgt_init:  kgs_query failed.", 0);
  table->count = 0;
  table->version = 0;
  table->active = 0;
  table->control_size = int32_t(csize);
  table->slab_size = int32_t(slab_size);
  table->shift = __builtin_ctz(slab_size);
  table->capacity = bytes < KGT_HEADER_SIZE ? 0 : int32_t((bytes - KGT_HEADER_SIZE) / sizeof(kgt_entry_t));
}

kgt_log_t *kgt_lock_table(kgsmp *ctx, kgt_table_t *table, int adding) {
  kgt_log_t blank;
  memset(&blank, 0xFF, sizeof blank);
  blank.op = KGT_OP_NONE;
  blank.table = table;
  auto *log = static_cast<kgt_log_t *>(kgs_push(ctx, kgt_recover, &blank, sizeof blank));
  if (log == nullptr) kgesin(ctx, ctx->kgefac_, "kgt_lock_table:  push failed", 0);
  if (kgslt *l = table_latch(ctx, table)) {
    kgsms *s = ctx->kgsmsp_;
    ctx->kgsfpt_->latch_get(ctx, l, 5, nullptr, adding ? s->kgt_add_where_ : s->kgt_remove_where_);
  } else {
    table->active = 1;
  }
  log_step(KGT_CUT_LOCKED);
  return log;
}

void kgt_unlock_table(kgsmp *ctx, kgt_table_t *table, kgt_log_t *log) {
  if (kgslt *l = table_latch(ctx, table)) {
    ctx->kgsfpt_->latch_free(ctx, l);
  } else {
    if (!table->active) kgesin(ctx, ctx->kgefac_, "kgt_unlock_table:  table not active", 0);
    table->active = 0;
  }
  if (!kgs_pop(ctx, log)) kgesin(ctx, ctx->kgefac_, "kgt_unlock_table:  pop failed", 0);
}

void kgt_add_table(kgsmp *, kgt_table_t *t, kgt_log_t *log) {
  version_odd(t);
  log_step(KGT_CUT_ODD);
  if (log->add_shift == 1 && log->add_current >= log->add_index) {
    if (log->add_carry_valid == 1) {
      entry_store(&t->entries[log->add_current + 1], log->carry);
      kggr_order();
      log->add_carry_valid = 0;
      kggr_order();
      log->add_current--;
      kggr_order();
    }
    while (log->add_current >= log->add_index) {
      int32_t i = log->add_current;
      log->carry = t->entries[i];
      kggr_order();
      log->add_carry_valid = 1;
      kggr_order();
      log_step(KGT_CUT_CARRY);
      entry_store(&t->entries[i + 1], log->carry);
      kggr_order();
      log_step(KGT_CUT_MOVED);
      log->add_carry_valid = 0;
      kggr_order();
      log->add_current = i - 1;
      kggr_order();
    }
  }
  entry_store(&t->entries[log->add_index], log->added);
  __atomic_store_n(&t->count, log->add_old_count + 1, __ATOMIC_RELAXED);
  log_step(KGT_CUT_APPLIED);
  version_even(t);
}

void kgt_remove_table(kgsmp *, kgt_table_t *t, kgt_log_t *log) {
  version_odd(t);
  log_step(KGT_CUT_ODD);
  while (log->rm_current < log->rm_old_count - 1) {
    int32_t i = log->rm_current;
    log->carry = t->entries[i + 1];
    kggr_order();
    log->rm_carry_valid = 1;
    kggr_order();
    log_step(KGT_CUT_CARRY);
    entry_store(&t->entries[i], log->carry);
    kggr_order();
    log_step(KGT_CUT_MOVED);
    log->rm_carry_valid = 0;
    kggr_order();
    log->rm_current = i + 1;
    kggr_order();
  }
  __atomic_store_n(&t->count, log->rm_old_count - 1, __ATOMIC_RELAXED);
  log_step(KGT_CUT_APPLIED);
  version_even(t);
}

int kgt_add(kgsmp *ctx, kgt_table_t *table, void *start, void *end, void *controls) {
  if (table->count >= table->capacity) return 0;
  kgt_log_t *log = kgt_lock_table(ctx, table, 1);
  uintptr_t s = reinterpret_cast<uintptr_t>(start);
  int32_t n = table->count;
  int32_t at = n;
  for (int32_t i = 0; i < n; ++i) {
    const kgt_entry_t &e = table->entries[i];
    if (e.start == s) {
      if (e.end == reinterpret_cast<uintptr_t>(end) && e.controls == controls) {
        kgt_unlock_table(ctx, table, log);
        return 1;
      }
      // Misuse must not leave the table locked for every other process.
      kgt_unlock_table(ctx, table, log);
      kgesin(ctx, ctx->kgefac_, "kgt_add:  conflict", 0);
    }
    if (e.start > s) {
      at = i;
      break;
    }
  }
  // Another process may have filled the table while this one waited.
  if (n >= table->capacity) {
    kgt_unlock_table(ctx, table, log);
    return 0;
  }
  log->shared = is_shared(ctx, table) ? 1 : 0;
  log->added = {s, reinterpret_cast<uintptr_t>(end), controls};
  log->add_shift = at < n ? 1 : 0;
  log->add_carry_valid = 0;
  log->add_index = at;
  log->add_current = n - 1;
  log->add_old_count = n;
  commit(ctx, table, log, KGT_OP_ADD, kgt_add_table);
  return 1;
}

int kgt_remove(kgsmp *ctx, kgt_table_t *table, void *start) {
  kgt_log_t *log = kgt_lock_table(ctx, table, 0);
  uintptr_t s = reinterpret_cast<uintptr_t>(start);
  for (int32_t i = 0; i < table->count; ++i) {
    if (table->entries[i].start != s) continue;
    log->shared = is_shared(ctx, table) ? 1 : 0;
    log->rm_carry_valid = 0;
    log->rm_start = i;
    log->rm_current = i;
    log->rm_old_count = table->count;
    commit(ctx, table, log, KGT_OP_REMOVE, kgt_remove_table);
    return 1;
  }
  kgt_unlock_table(ctx, table, log);
  return 0;
}

void *kgt_find_slab_control(kgsmp *ctx, int pga, const void *addr) {
  uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  int wait = 10;
  for (;;) {
    kgt_table_t *t = pga ? ctx->kgt_pga_table_ : ctx->kgt_sga_table_;
    if (t == nullptr) return nullptr;
    uint32_t v = version_load(t);
    if (v & 1) {
      if (wait < 0) kgesin(ctx, ctx->kgefac_, "kgt_find_slab_control:  retry", 0);
      --wait;
      ctx->kgsfpt_->yield(ctx, 1, 0, 0, 0, 0, 0, 0, 0);
      // A replaced shared table names its successor; without one, keep
      // waiting on this table rather than following a null pointer.
      if (!pga && ctx->kgsmsp_ != nullptr) {
        kgt_table_t *next = ctx->kgsmsp_->kgt_sga_next_;
        if (next != nullptr) ctx->kgt_sga_table_ = next;
      }
      continue;
    }
    wait = 10;
    int32_t lo = 0, hi = __atomic_load_n(&t->count, __ATOMIC_RELAXED) - 1;
    if (hi >= t->capacity) hi = t->capacity - 1;
    bool hit = false;
    kgt_entry_t e{};
    while (lo <= hi) {
      int32_t mid = lo + (hi - lo) / 2;
      e = entry_load(&t->entries[mid]);
      if (a < e.start) hi = mid - 1;
      else if (a < e.end) { hit = true; break; }
      else lo = mid + 1;
    }
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (__atomic_load_n(&t->version, __ATOMIC_RELAXED) != v) continue;
    if (!hit) return nullptr;
    return static_cast<char *>(e.controls) + ((a - e.start) >> t->shift) * uintptr_t(t->control_size);
  }
}

void kgt_invalidate(kgsmp *, kgt_table_t *table) {
  __atomic_store_n(&table->version, __atomic_load_n(&table->version, __ATOMIC_RELAXED) | 1, __ATOMIC_RELEASE);
}

void kgt_dump(kgsmp *ctx, kgt_table_t *table) {
  const char *kind = table == ctx->kgt_pga_table_ ? "pga" : table == ctx->kgt_sga_table_ ? "sga" : "unassigned";
  kggr_trace(ctx, "kgt %s table (%p):\n", kind, static_cast<void *>(table));
  for (int32_t i = 0; i < table->count; ++i)
    kggr_trace(ctx, "   %p %p %p\n", reinterpret_cast<void *>(table->entries[i].start),
               reinterpret_cast<void *>(table->entries[i].end), table->entries[i].controls);
}

void kgt_latch_cleanup(void) {}

int kgt_recover(kgsmp *ctx, void *data) {
  auto *log = static_cast<kgt_log_t *>(data);
  if (log->shared == 0) return 1;
  switch (log->op) {
    case KGT_OP_ADD: kgt_add_table(ctx, log->table, log); break;
    case KGT_OP_REMOVE: kgt_remove_table(ctx, log->table, log); break;
    case KGT_OP_NONE: break;
    default:
      kggr_trace(ctx, "kgt_recover:  bad op %d for %p\n", log->op, static_cast<void *>(log->table));
      return 0;
  }
  if (ctx->kgsmsp_ != nullptr && ctx->kgsmsp_->kgt_latch_p != nullptr && ctx->kgsfpt_->latch_release_orphan)
    ctx->kgsfpt_->latch_release_orphan(ctx, ctx->kgsmsp_->kgt_latch_p);
  return 1;
}

}  // extern "C"
