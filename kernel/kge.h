// The kernel error model: error frames and protected blocks, stack guards,
// the error stack with its recording and signalling families, unwinding,
// internal, soft and fatal errors, message facilities, OS records on the
// stack, snapshots and dumps.
//
// A signalled error unwinds to the innermost error frame. The jump is carried
// by a C++ exception of type kgeunwind, thrown only by kgepop and caught only
// by the protected-block construct below (kge_protect and its variants); the
// frame chain, barriers, cleanup frames, depths and the host's pop hook keep
// their meaning. Code that runs under a C library callback must catch the
// unwinding at the C boundary and resignal after the C call returns.
#ifndef QUILL_KERNEL_KGE_H
#define QUILL_KERNEL_KGE_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "kernel/kgedef.h"
#include "kernel/kgsm.h"

// Typed arguments of the recording and signalling families: each argument is
// a type word followed by its value: type 0 a 64-bit number, type 1 a length
// (int) and a text pointer, type 2 a pointer-sized word shown as "0x%lX".
// Use these to pass them with the right widths.
#define KGE_NUM(v) int(KGE_ARG_NUM), uint64_t(v)
#define KGE_TXT(p, n) int(KGE_ARG_TEXT), int(n), static_cast<const char *>(p)
#define KGE_STR(p) int(KGE_ARG_TEXT), int(__builtin_strlen(p)), static_cast<const char *>(p)
#define KGE_HEX(v) int(KGE_ARG_HEX), (unsigned long)(v)

extern "C" {

// Error numbers of the kernel layer.
enum {
  KGE_ERR_RESIGNAL_EMPTY = 17090,   // resignal with an empty error stack
  KGE_ERR_BAD_KIND = 17091,         // kgeasi with an unknown kind
  KGE_ERR_FRAME_ORDER = 17099,      // a protected block ended out of order
  KGE_ERR_FAULT = 602,              // a memory fault turned into an error
  KGE_ERR_OS_OPNAME = 27300,
  KGE_ERR_OS_MESSAGE = 27301,
  KGE_ERR_OS_LOCATION = 27302,
  KGE_ERR_OS_INFO = 27303,
};

// ---------------------------------------------------------------------------
// Frames, barriers and stack guards.

void skge_sign_fr(uintptr_t *sig);
int kge_is_stack_guard_supported(void);
void kge_push_guard_fr(kgsmp *ctx, kgepg *pg, uintptr_t area, size_t size, int reuse, int skip);
int kge_reuse_guard_fr(kgsmp *ctx, kgepg *pg, uintptr_t position);
void kge_pop_guard_fr(kgsmp *ctx, kgepg *pg);
int kge_stack_guard_prot(kgsmp *ctx, int32_t mode);
// Iterator: last depth to visit, next depth, frame depth at creation, low, high.
struct kge_stack_guard_iter {
  int32_t last;
  int32_t next;
  int32_t depth;
  uintptr_t low;
  uintptr_t high;
};
void kge_stack_guard_iter_init(kgsmp *ctx, kge_stack_guard_iter *it, uintptr_t low, uintptr_t high);
int kge_stack_guard_iter_next(kgsmp *ctx, kge_stack_guard_iter *it, uintptr_t range[2]);
void kgedmp_guard_fr(kgsmp *ctx);
uintptr_t kge_kseut_stack_guard_helper(void);
void kge_kseut_helper(kgsmp *ctx);
void kgespo(kgsmp *ctx);
int kgefrp(kgsmp *ctx);
void kge_variable_pga_init(kgsmp *ctx, int32_t snapshots);

// Steps of the protected block that are not inlined. kge_frame_end_slow ends
// a block whose frame is not innermost or that has a guard;
// kge_handler_end_slow raises the error of a handler that left a barrier.
void kge_frame_end_slow(kgsmp *ctx, kgefr *fr);
void kge_guarded_run(kgsmp *ctx, kgefr *fr, void (*body)(void *), void *arg, const char *file,
                     int line);
void kge_frame_abandon(kgsmp *ctx, kgefr *fr);
void kge_handler_end_slow(kgsmp *ctx, kgebar *bar, int finally_part, const char *file, int line);
void kge_push_barrier(kgsmp *ctx, kgebar *bar);
void kge_pop_barrier(kgsmp *ctx, kgebar *bar);
void kge_push_cleanup_fr(kgsmp *ctx, kgefr *fr, kgecleanup_fn fn, void *arg);
void kge_pop_cleanup_fr(kgsmp *ctx, kgefr *fr);

// ---------------------------------------------------------------------------
// The error stack: set-up, recording core, families, queries and clears.

void kgefpi(kgsmp *ctx);
void kgeade(kgsmp *ctx, kgepg *pg, kgefa *fac, int32_t err, const slerc *os, int32_t code,
            const char *text, int32_t textlen, uint32_t options, int32_t count, va_list ap);
void kgeadse(kgsmp *ctx, kgefa *fac, int32_t err, const char *name, uint32_t options, int32_t count,
             va_list ap);
void kgeabe(kgsmp *ctx, kgefa *fac, int32_t err, uintptr_t ign1, uintptr_t ign2, const char *text,
            int32_t textlen, int32_t count, va_list ap);
int32_t kgegln(uint64_t value);
void kgeina(uint64_t value, char *buf, int32_t n);

[[noreturn]] void kgesec0(kgsmp *ctx, kgefa *fac, int32_t err);
[[noreturn]] void kgesec1(kgsmp *ctx, kgefa *fac, int32_t err, ...);
[[noreturn]] void kgesec2(kgsmp *ctx, kgefa *fac, int32_t err, ...);
[[noreturn]] void kgesec3(kgsmp *ctx, kgefa *fac, int32_t err, ...);
[[noreturn]] void kgesec4(kgsmp *ctx, kgefa *fac, int32_t err, ...);
[[noreturn]] void kgesec5(kgsmp *ctx, kgefa *fac, int32_t err, ...);
[[noreturn]] void kgesec6(kgsmp *ctx, kgefa *fac, int32_t err, ...);
[[noreturn]] void kgesec7(kgsmp *ctx, kgefa *fac, int32_t err, ...);
[[noreturn]] void kgesec8(kgsmp *ctx, kgefa *fac, int32_t err, ...);
[[noreturn]] void kgesev(kgsmp *ctx, kgefa *fac, int32_t err, int32_t count, va_list ap);

void kgerec0(kgsmp *ctx, kgefa *fac, int32_t err);
void kgerec1(kgsmp *ctx, kgefa *fac, int32_t err, ...);
void kgerec2(kgsmp *ctx, kgefa *fac, int32_t err, ...);
void kgerec3(kgsmp *ctx, kgefa *fac, int32_t err, ...);
void kgerec4(kgsmp *ctx, kgefa *fac, int32_t err, ...);
void kgerec5(kgsmp *ctx, kgefa *fac, int32_t err, ...);
void kgerec6(kgsmp *ctx, kgefa *fac, int32_t err, ...);
void kgerec7(kgsmp *ctx, kgefa *fac, int32_t err, ...);
void kgerec8(kgsmp *ctx, kgefa *fac, int32_t err, ...);
void kgerev(kgsmp *ctx, kgefa *fac, int32_t err, int32_t count, va_list ap);

// Numbered internal errors: return only when the host muted the code.
void kgesic0(kgsmp *ctx, kgefa *fac, int32_t code);
void kgesic1(kgsmp *ctx, kgefa *fac, int32_t code, ...);
void kgesic2(kgsmp *ctx, kgefa *fac, int32_t code, ...);
void kgesic3(kgsmp *ctx, kgefa *fac, int32_t code, ...);
void kgesic4(kgsmp *ctx, kgefa *fac, int32_t code, ...);
void kgesic5(kgsmp *ctx, kgefa *fac, int32_t code, ...);
void kgesic6(kgsmp *ctx, kgefa *fac, int32_t code, ...);
void kgesic7(kgsmp *ctx, kgefa *fac, int32_t code, ...);
void kgesiv(kgsmp *ctx, kgefa *fac, int32_t code, int32_t count, va_list ap);

int kgeric0(kgsmp *ctx, kgefa *fac, int32_t code);
int kgeric1(kgsmp *ctx, kgefa *fac, int32_t code, ...);
int kgeric2(kgsmp *ctx, kgefa *fac, int32_t code, ...);
int kgeric3(kgsmp *ctx, kgefa *fac, int32_t code, ...);
int kgeric4(kgsmp *ctx, kgefa *fac, int32_t code, ...);
int kgeric5(kgsmp *ctx, kgefa *fac, int32_t code, ...);
int kgeric6(kgsmp *ctx, kgefa *fac, int32_t code, ...);
int kgeric7(kgsmp *ctx, kgefa *fac, int32_t code, ...);
int kgeriv(kgsmp *ctx, kgefa *fac, int32_t code, int32_t count, va_list ap);
int kgeriv_int(kgsmp *ctx, kgefa *fac, int32_t code, int32_t count, va_list ap);

// Named internal errors: (ctx, facility, name, argument count, typed arguments).
[[noreturn]] void kgesin(kgsmp *ctx, kgefa *fac, const char *name, int32_t count, ...);
[[noreturn]] void kgesinw(kgsmp *ctx, const char *name, int32_t count, ...);
[[noreturn]] void kgesinv(kgsmp *ctx, kgefa *fac, const char *name, int32_t count, va_list ap);
[[noreturn]] void kgeasnmierr(kgsmp *ctx, kgefa *fac, const char *name, int32_t count, ...);
int kgerin(kgsmp *ctx, kgefa *fac, const char *name, int32_t count, ...);
int kgerinv(kgsmp *ctx, kgefa *fac, const char *name, int32_t count, va_list ap);
int kgerinv_internal(kgsmp *ctx, kgefa *fac, const char *name, int32_t count, va_list ap);

void kgerbc0(kgsmp *ctx, kgefa *fac, int32_t err);
void kgerbc1(kgsmp *ctx, kgefa *fac, int32_t err, ...);
void kgerbc2(kgsmp *ctx, kgefa *fac, int32_t err, ...);
void kgerbc3(kgsmp *ctx, kgefa *fac, int32_t err, ...);
void kgerbc4(kgsmp *ctx, kgefa *fac, int32_t err, ...);
void kgerbc5(kgsmp *ctx, kgefa *fac, int32_t err, ...);
void kgerbc6(kgsmp *ctx, kgefa *fac, int32_t err, ...);
void kgerbc7(kgsmp *ctx, kgefa *fac, int32_t err, ...);
void kgerbc8(kgsmp *ctx, kgefa *fac, int32_t err, ...);
void kgerbv(kgsmp *ctx, kgefa *fac, int32_t err, int32_t count, va_list ap);

[[noreturn]] void kgesem(kgsmp *ctx, kgefa *fac, int32_t err, const char *text, int32_t len);
void kgerem(kgsmp *ctx, kgefa *fac, int32_t err, const char *text, int32_t len);
void kgerbm(kgsmp *ctx, kgefa *fac, int32_t err, const char *text, int32_t len);
int kgeasi(kgsmp *ctx, kgefa *fac, int32_t code, int32_t kind, int32_t count, ...);

// Queries. kgeerr, kgepct and kgeprm take an entry index i counted from the
// oldest entry (0 = oldest, kgetop() - 1 = newest); the kgeg* calls take n
// counted from the newest visible error (1 = newest).
int32_t kgetop(kgsmp *ctx);
int32_t kgeerr(kgsmp *ctx, int32_t i);
int32_t kgepct(kgsmp *ctx, int32_t i);
const char *kgeprm(kgsmp *ctx, int32_t i, int32_t j, int32_t *len);
const char *kgegpa(kgsmp *ctx, const kgeent *ent, int32_t j, int32_t *len);
int32_t kgegec(kgsmp *ctx, int32_t n);
kgefa *kgegef(kgsmp *ctx, int32_t n);
int32_t kgegen(kgsmp *ctx, int32_t n);
// Argument j of a visible error: type 0 a number in *value; type 1 a text of
// *value bytes at *text.
int kgegep(kgsmp *ctx, int32_t n, int32_t j, int32_t *type, uint64_t *value, const char **text);
int kge_is_oserr(kgsmp *ctx, int32_t n);
int32_t kgegecib(kgsmp *ctx, int32_t n);
int32_t kgegbc(kgsmp *ctx);
kgefa *kgegbf(kgsmp *ctx);
int32_t kgegbn(kgsmp *ctx);
int kgegbp(kgsmp *ctx, int32_t j, int32_t *type, uint64_t *value, const char **text);
int kgeiserr(kgsmp *ctx, int32_t err);
int kgeisermsg(kgsmp *ctx, int32_t n);
int32_t kgebtm(kgsmp *ctx);
int kgebav(kgsmp *ctx, const kgebar *bar);
int kge_is_resig_mandatory(kgsmp *ctx);

// Keeping and clearing.
void kgekeep(kgsmp *ctx);
void kgermsg(kgsmp *ctx);
void kgeres(kgsmp *ctx);
void kgeres_where(kgsmp *ctx, const char *place);
void kgeces(kgsmp *ctx);
void kgedec(kgsmp *ctx, int32_t n);
void kgedbc(kgsmp *ctx);

// ---------------------------------------------------------------------------
// Unwinding, resignalling, soft and fatal errors.

[[noreturn]] void kgepop(kgsmp *ctx, kgefa *fac, int32_t err);
[[noreturn]] void kgerse(kgsmp *ctx);
void kgesoftnmierr(kgsmp *ctx, kgefa *fac, const char *name, int32_t count, ...);
[[noreturn]] void kgefec(kgsmp *ctx, kgefa *fac, int32_t err, int dump);
[[noreturn]] void kgefic(kgsmp *ctx, kgefa *fac, int32_t code, ...);
[[noreturn]] void kgefin(kgsmp *ctx, kgefa *fac, const char *name, ...);
[[noreturn]] void kgeanmfe(kgsmp *ctx, kgefa *fac, const char *name, int32_t count, ...);

// ---------------------------------------------------------------------------
// Message facilities and formatting.

kgefa *kgefaa(kgsmp *ctx, const char *product, const char *facility, int32_t mode,
              const char *ignored, const char *language, int32_t option, size_t cachesize,
              int32_t internal_err, int32_t fatal_err);
kgefa *kgefaa2(kgsmp *ctx, const char *product, const char *facility, int32_t mode,
               const char *ignored, const char *language, int32_t option, size_t cachesize,
               int32_t internal_err, int32_t fatal_err, int32_t soft_err);
void kgefaf(kgsmp *ctx);
void kgefad(kgsmp *ctx, kgefa *fac);
void kgeinitlxg(kgsmp *ctx);
const char *kgefa_name(const kgefa *fac);
int32_t kgefa_internal(const kgefa *fac);
int32_t kgefa_fatal(const kgefa *fac);
int32_t kgefa_soft(const kgefa *fac);
size_t kgegfm(kgsmp *ctx, const kgeent *ent, char *buf, size_t size, void *lxhnd, lxglo *lxg);
size_t kgespf(kgsmp *ctx, void *lxhnd, char *buf, size_t size, const char *text, int32_t argc,
              const char *const *argv, const size_t *argl);
size_t kgebse(kgsmp *ctx, int32_t i, char *buf, size_t size);
size_t kgebemint(kgsmp *ctx, int all, char *buf, size_t size, int32_t from, int32_t to);
size_t kgebem(kgsmp *ctx, int all, char *buf, size_t size);
size_t kgemem0(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t err);
size_t kgemem1(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t err, ...);
size_t kgemem2(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t err, ...);
size_t kgemem3(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t err, ...);
size_t kgemem4(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t err, ...);
size_t kgemem5(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t err, ...);
size_t kgemem6(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t err, ...);
size_t kgemem7(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t err, ...);
size_t kgemem8(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t err, ...);
size_t kgemev(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t err, int32_t count,
              va_list ap);
size_t kgemim0(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t code);
size_t kgemim1(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t code, ...);
size_t kgemim2(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t code, ...);
size_t kgemim3(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t code, ...);
size_t kgemim4(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t code, ...);
size_t kgemim5(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t code, ...);
size_t kgemim6(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t code, ...);
size_t kgemim7(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t code, ...);
size_t kgemiv(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t code, int32_t count,
              va_list ap);
size_t kgefem(kgsmp *ctx, char *buf, size_t size, kgefa *fac, int32_t err, int32_t code,
              int32_t count, va_list ap);

// ---------------------------------------------------------------------------
// OS records on the error stack.

void kgersc(kgsmp *ctx, const slerc *rec);
void kgecss(kgsmp *ctx, kgefa *fac, const slerc *rec);
int kgecrs(kgsmp *ctx, kgefa *fac, const slerc *rec);
void kgerecoserr(kgsmp *ctx, kgefa *fac, const slos *rec);
struct kgecxd_state {
  kgsmp *ctx;
  kgefa *fac;
  int signal;
};
void __PGOSF146_kgecxd(kgecxd_state *state, int32_t code, int32_t count, ...);

// ---------------------------------------------------------------------------
// Snapshots, traces and dumps.

void kge_errorstack_snap_before(kgsmp *ctx, const char *name);
void kge_errorstack_snap_after(kgsmp *ctx, const char *name);
void kge_snap_callstack(kgsmp *ctx, char *buf, size_t size);
void kge_errorstack_snap_dump(kgsmp *ctx);
void kge_error_snap_dump(kgsmp *ctx, int32_t slot);
int kgeDumpRing(dbgc *diag);
int kge_sigtrace_isEnabled(kgsmp *ctx);
void kge_sigtrace_dump(kgsmp *ctx);
void kgetrcerr(kgsmp *ctx, int32_t err, int above_barrier, const char *tag, int clearing);
void kgedes(kgsmp *ctx);
void kgedsa(kgsmp *ctx);

extern const char kgestk_canary_fr[16];

}  // extern "C"

// Helpers for callers that forget what a step pushed. mark is a kgetop()
// answer taken before the step.
namespace kge {
// Drops every entry pushed since mark. Entries kgedec may not reach (behind
// the barrier before the innermost) stay: the drop stops there.
__attribute__((always_inline)) inline void drop_to(kgsmp *ctx, int32_t mark) {
  for (int32_t top = kgetop(ctx); top > mark;) {
    kgedec(ctx, 1);
    int32_t now = kgetop(ctx);
    if (now >= top) break;
    top = now;
  }
}
// True when an entry pushed since mark carries error number err.
__attribute__((always_inline)) inline bool raised_since(kgsmp *ctx, int32_t mark, int32_t err) {
  for (int32_t i = mark; i < kgetop(ctx); ++i)
    if (kgeerr(ctx, i) == err) return true;
  return false;
}
// Drops what was pushed since mark when its newest entry is err; says so.
__attribute__((always_inline)) inline bool drop_if_top(kgsmp *ctx, int32_t mark, int32_t err) {
  if (kgetop(ctx) <= mark || kgeerr(ctx, kgetop(ctx) - 1) != err) return false;
  drop_to(ctx, mark);
  return true;
}
}  // namespace kge

// ---------------------------------------------------------------------------
// The protected block.
//
//   int err = kge_protect(ctx,
//       [&] { ...body... },
//       [&](int err) { ...handler, runs behind a barrier... });
//
// The body runs inside an error frame. A signalled error unwinds to the
// frame: the frame is already unlinked, its guard disarmed and the host's pop
// hook called; the handler then runs behind a barrier. Inside the handler the
// caught errors are visible to the queries (kgegec, kgegep, ...), but a clear
// there only removes errors raised within the handler. The handler resignals
// (kgerse) or keeps the errors for the caller (kgekeep); a caller that handled
// them clears them after the block (kgeres_where, kgermsg). The result is 0
// after a normal end, else the error number. A frame that is not innermost at
// its normal end raises internal error 17099 after unlinking. Leaving the
// body or the handler by return or by a C++ exception of another type ends
// the block cleanly.

// The exception that carries an unwinding to its frame. Caught only by the
// protected-block construct.
struct kgeunwind {
  kgefr *frame;
  int32_t err;
};

namespace kge_detail {

template <class F>
void call_body(void *p) {
  (*static_cast<F *>(p))();
}

inline void frame_begin(kgepg *pg, kgefr *fr, uint8_t flags) {
  fr->flags_kgefr = flags;
  fr->sign_kgefr[0] = 0;
  fr->sign_kgefr[1] = 0;
  fr->prev_kgefr = pg->frame_kgepg;
  pg->frame_kgepg = fr;
  pg->depth_kgepg += 1;
}

inline void frame_end(kgsmp *ctx, kgepg *pg, kgefr *fr) {
  if (__builtin_expect(pg->frame_kgepg == fr, 1)) {
    pg->depth_kgepg -= 1;
    pg->frame_kgepg = fr->prev_kgefr;
  } else {
    kge_frame_end_slow(ctx, fr);
  }
}

// Runs the body in frame fr; returns 0, or the error number that unwound to fr.
template <class Body>
inline int32_t run(kgsmp *ctx, kgefr *fr, uint8_t flags, Body &body, const char *file, int line) {
  kgepg *pg = &ctx->kgepga_;
  frame_begin(pg, fr, flags);
  try {
    if (__builtin_expect(ctx->kgestkguard_ != 0 && pg->self_kgepg != nullptr, 0)) {
      kge_guarded_run(ctx, fr, &call_body<Body>, &body, file, line);
    } else {
      body();
      frame_end(ctx, pg, fr);
    }
  } catch (kgeunwind &u) {
    if (u.frame != fr) throw;
    return u.err;
  } catch (...) {
    kge_frame_abandon(ctx, fr);
    throw;
  }
  return 0;
}

template <class Handler, class Final>
inline void handle(kgsmp *ctx, int32_t err, Handler &handler, Final *final_part, const char *file,
                   int line) {
  kgepg *pg = &ctx->kgepga_;
  kgebar bar;
  bar.count_kgebar = pg->count_kgepg;
  bar.depth_kgebar = pg->depth_kgepg;
  bar.cur_kgebar = pg->cur_kgepg;
  bar.prev_kgebar = pg->bar_kgepg;
  pg->bar_kgepg = &bar;
  try {
    handler(int(err));
    if (final_part) (*final_part)();
  } catch (kgeunwind &) {
    throw;  // the unwinding took the barrier away
  } catch (...) {
    if (pg->bar_kgepg == &bar) pg->bar_kgepg = bar.prev_kgebar;
    throw;
  }
  // The handler's barrier is popped here; one that is still innermost after
  // that means the handler pushed a barrier it left behind.
  kgebar *top = pg->bar_kgepg;
  if (top) pg->bar_kgepg = top = top->prev_kgebar;
  if (__builtin_expect(top == &bar, 0)) kge_handler_end_slow(ctx, &bar, final_part != nullptr, file, line);
}

struct no_final {
  void operator()() const {}
};

}  // namespace kge_detail

template <class Body, class Handler>
inline int kge_protect(kgsmp *ctx, Body &&body, Handler &&handler,
                       const char *file = __builtin_FILE(), int line = __builtin_LINE()) {
  kgefr fr;
  int32_t err = kge_detail::run(ctx, &fr, 0, body, file, line);
  if (__builtin_expect(err != 0, 0))
    kge_detail::handle<Handler, kge_detail::no_final>(ctx, err, handler, nullptr, file, line);
  return err;
}

// A block whose frame also catches fatal errors.
template <class Body, class Handler>
inline int kge_protect_fatal(kgsmp *ctx, Body &&body, Handler &&handler,
                             const char *file = __builtin_FILE(), int line = __builtin_LINE()) {
  kgefr fr;
  int32_t err = kge_detail::run(ctx, &fr, KGEFR_CATCH_FATAL, body, file, line);
  if (__builtin_expect(err != 0, 0))
    kge_detail::handle<Handler, kge_detail::no_final>(ctx, err, handler, nullptr, file, line);
  return err;
}

// A block with a final part, run after the body's normal end or after the
// handler (then still behind the handler's barrier).
template <class Body, class Handler, class Final>
inline int kge_protect_final(kgsmp *ctx, Body &&body, Handler &&handler, Final &&final_part,
                             const char *file = __builtin_FILE(), int line = __builtin_LINE()) {
  kgefr fr;
  int32_t err = kge_detail::run(ctx, &fr, 0, body, file, line);
  if (err == 0) {
    final_part();
  } else {
    kge_detail::handle(ctx, err, handler, &final_part, file, line);
  }
  return err;
}

// Runs body with a cleanup frame: when an error unwinds past it, fn(ctx, arg,
// depth) runs before the unwinding goes on. A fatal error passes it silently.
template <class Body>
inline void kge_with_cleanup(kgsmp *ctx, kgecleanup_fn fn, void *arg, Body &&body) {
  kgefr fr;
  kge_push_cleanup_fr(ctx, &fr, fn, arg);
  try {
    body();
  } catch (kgeunwind &) {
    throw;
  } catch (...) {
    kge_frame_abandon(ctx, &fr);
    throw;
  }
  kge_pop_cleanup_fr(ctx, &fr);
}

// The extractor's custom-dump bracket around an internal error: the
// incident's flag goes up, raise() records the error, the custom dump opens,
// dump() writes into it, then dump and invocation close; the caller
// resignals after. Each step does nothing while the extractor is not linked
// in or diag is null. A step that signals leaves the rest undone.
void kge_gxk_flag(dbgc *diag, uint32_t flag);
void kge_gxk_open(dbgc *diag);
void kge_gxk_close(dbgc *diag);

template <class Raise, class Dump>
inline void kge_custom_dump(dbgc *diag, Raise &&raise, Dump &&dump) {
  kge_gxk_flag(diag, 1);
  raise();
  kge_gxk_open(diag);
  dump();
  kge_gxk_close(diag);
}

#endif
