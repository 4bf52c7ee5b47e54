// Internals shared by the error-stack sources; not for other modules.
#ifndef QUILL_KERNEL_KGEINT_H
#define QUILL_KERNEL_KGEINT_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "kernel/kge.h"

// One typed argument as the callers passed it.
struct kgearg {
  int32_t type;       // KGE_ARG_*
  int32_t len;        // text length
  uint64_t num;       // number or hex word
  const char *txt;
};

// A parsed argument list. Lists longer than the pool could ever hold are cut.
struct kgeargs {
  enum { MAX = 64 };
  int32_t n;
  kgearg a[MAX];
};

// Reads count typed arguments. A type word other than 0, 1 or 2 ends the
// list: the widths of what follows it are unknown.
void kge_args_read(kgeargs *out, int32_t count, va_list ap);

// What a recording pushes besides its number.
struct kgerecspec {
  const slerc *os;         // OS record (kind 1 entry)
  bool has_code;           // a numbered internal error's code
  int32_t code;
  const char *name;        // a named internal error's name
  const char *text;        // the entry's own message text
  int32_t textlen;
  uint32_t options;        // bit 1: no hook
  const kgeargs *args;
};

void kge_record(kgsmp *ctx, const char *snapname, kgefa *fac, int32_t err, const kgerecspec &spec);
void kge_insert_below(kgsmp *ctx, kgefa *fac, int32_t err, const char *text, int32_t textlen,
                      const kgeargs *args);
void kge_hook(kgsmp *ctx, kgefa *fac, int32_t err);

// The unwinder behind kgepop; it never returns. Declared as returning so that
// a caller whose last step it is can leave through a sibling call: that
// caller's frame is then gone before the exception starts.
extern "C" void kge_unwind(kgsmp *ctx, kgefa *fac, int32_t err);
// The bodies behind kgerse and kgesec0, which are their exported aliases.
extern "C" void kge_resignal(kgsmp *ctx);
extern "C" void kge_signal0(kgsmp *ctx, kgefa *fac, int32_t err);

// Numbers of a facility, or the service table's defaults without one.
int32_t kge_internal_number(kgsmp *ctx, kgefa *fac);
int32_t kge_fatal_number(kgsmp *ctx, kgefa *fac);
int32_t kge_soft_number(kgsmp *ctx, kgefa *fac);

// The internal-error dump with its nesting limit; `who` names the caller in
// the limit message. Returns the dump's result.
int kge_internal_dump(kgsmp *ctx, const char *who);

// Signals a named internal error from parsed arguments.
[[noreturn]] void kge_signal_named(kgsmp *ctx, kgefa *fac, const char *name, const kgeargs *args);
void kge_soft_named(kgsmp *ctx, kgefa *fac, const char *name, const kgeargs *args);

// Index of the oldest entry above the innermost barrier, and the first
// visible entry (count of the barrier below the innermost one).
inline int32_t kge_barrier_count(const kgepg *pg) {
  return pg->bar_kgepg ? pg->bar_kgepg->count_kgebar : 0;
}
inline int32_t kge_visible_base(const kgepg *pg) {
  return pg->bar_kgepg && pg->bar_kgepg->prev_kgebar ? pg->bar_kgepg->prev_kgebar->count_kgebar : 0;
}

// Event 10423 selects an error number to trace: the number and whether
// keeping is traced too.
bool kge_trace_event(kgsmp *ctx, int32_t *err, bool *keeping);

// Guarding is on when the context has guard pages set, the error area knows
// its context, the memory-service context exists and the slots are set up.
inline bool kge_guarding(kgsmp *ctx) {
  const kgepg *pg = &ctx->kgepga_;
  return pg->self_kgepg && ctx->kgestkguard_ != 0 && ctx->kgeskgmcx_ && pg->stkgfr_kgepg;
}

// Process-lifetime memory from the top process heap; the C heap stands in
// while the context has no top heap.
void *kge_alloc_perm(kgsmp *ctx, size_t size, const char *comment);

// The facility record.
struct kgefa {
  void *lang_kgefa;          // language handle
  void *msgf_kgefa;          // message-file handle, inside the record
  int32_t internal_kgefa;
  int32_t fatal_kgefa;
  kgefa *lower_kgefa;
  kgefa *higher_kgefa;
  char *facname_kgefa;       // in upper case
  char *langname_kgefa;
  int32_t soft_kgefa;
};

// Formatting of one argument of an entry for messages and queries.
struct kgeargview {
  uint8_t type;              // KGE_POOL_*
  int32_t len;
  const char *text;
};
// Reads argument j (from 1) of a numbered entry; false when out of range.
bool kge_entry_arg(const kgeent *ent, int32_t j, kgeargview *out);

#endif
