// The private kernel environment of a stand-alone process, the parts of a
// context (fixed process part, fixed shared block, process part) and their
// teardown, and the framework's service-function and memory-service tables.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/core/dbgc.h"
#include "diag/core/dbgdpsm.h"
#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcint.h"
#include "diag/core/dbgfco.h"
#include "diag/core/kgdb.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "platform/runtime/slrt.h"

namespace {

constexpr const char *PRODUCT = "KALVO";
constexpr const char *FACILITY = "DUD";
constexpr const char *LANGUAGE = "AMERICAN_AMERICA.US7ASCII";
// WRF_BUF bounds one formatted piece of trace text, terminator included. TOP_BUCKETS must equal
// the length of dbgci_fsizes and dbgci_ftypes, and it also sizes the descriptor areas in
// top_heaps.
enum { WRF_BUF = 1024, TOP_EXTENT = 8264, CTX_EXTENT = 4096, TOP_BUCKETS = 16 };

// One flag for the whole process, not one per context. It guards no other data, so relaxed
// ordering is enough.
std::atomic<int> pending_interrupt{0};

inline dbgc *diag_of(kgsmp *gp) { return gp ? gp->dbgc_ : nullptr; }

// This thread's join of free text, or null (dbgc_join_text_begin).
thread_local dbgc_textjoin *t_join = nullptr;

// Without a context or a linked trace-file layer the text is dropped silently.
void put_direct(dbgc *ctx, const char *text, size_t len) {
  if (ctx && dbgc_hook.trcfile_put) dbgc_hook.trcfile_put(ctx, text, len);
}

// The count is cleared before the write, so a flush reached from inside the write finds nothing to
// repeat.
void join_flush(dbgc_textjoin *j) {
  if (!j->n) return;
  size_t n = j->n;
  j->n = 0;
  put_direct(j->ctx, j->buf, n);
}

// The trace functions below send their text through here. A join takes text of its own context;
// text for another context on the same thread goes straight out.
void put_trace(dbgc *ctx, const char *text, size_t len) {
  dbgc_textjoin *j = t_join;
  if (!j || j->ctx != ctx) return put_direct(ctx, text, len);
  if (j->n + len > sizeof j->buf) join_flush(j);
  // A piece this long also met the condition above, so the join is already empty and the direct
  // write keeps the order of the text.
  if (len > sizeof j->buf) return put_direct(ctx, text, len);
  memcpy(j->buf + j->n, text, len);
  j->n += len;
}

// The typed trace write (OS formatter arguments) into the context's trace.
int wrfn_v(kgsmp *gp, const char *fmt, int32_t count, va_list ap) {
  // The arguments are typed: count is the number of values, and each value is preceded by its size
  // as an int32_t.
  char buf[WRF_BUF];
  int n = skgovprint(buf, sizeof buf, fmt, count, ap);
  if (n > 0) put_trace(diag_of(gp), buf, size_t(n));
  return n;
}

// The call-stack output context's functions: the typed trace write and the
// trace flush of the context, with the generic context as their context.
int kgds_write(void *c, const char *fmt, int32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  int n = wrfn_v(static_cast<kgsmp *>(c), fmt, count, ap);
  va_end(ap);
  return n;
}
void kgds_flush(void *c) { dbgc_fls(static_cast<kgsmp *>(c)); }

// The same writes joined: each piece is formatted as kgds_write formats it
// and put after the others; the pieces go to the trace when the buffer is
// full and at a flush or the end.
struct KgdsGather {
  // The buffer holds eight pieces of WRF_BUF bytes; n counts the bytes waiting in it.
  kgsmp *gp = nullptr;
  size_t n = 0;
  char buf[8192];
};
void gather_flush(KgdsGather *g) {
  if (!g->n) return;
  size_t n = g->n;
  g->n = 0;
  put_trace(diag_of(g->gp), g->buf, n);
}
// Must give the same text as kgds_write would. The two shortcuts avoid the formatter for the plain
// forms, and what remains is formatted straight into the buffer.
int gather_write(void *c, const char *fmt, int32_t count, ...) {
  auto *g = static_cast<KgdsGather *>(c);
  va_list ap;
  va_start(ap, count);
  // A memory dump hands over blocks of finished lines as one "%s": they
  // go in as they are, without the formatter's pass over every byte.
  if (count == 1 && fmt[0] == '%' && fmt[1] == 's' && fmt[2] == '\0') {
    (void)va_arg(ap, int32_t);
    // The size that precedes the text was skipped above; the length is taken from the text itself.
    const char *text = va_arg(ap, const char *);
    va_end(ap);
    if (!text) text = "(null)";
    // Cut at 1023 bytes, what a WRF_BUF buffer holds beside its terminator. After a flush such a
    // piece is sure to fit in the 8192 bytes.
    size_t n = strnlen(text, WRF_BUF - 1);
    if (g->n + n > sizeof g->buf) gather_flush(g);
    memcpy(g->buf + g->n, text, n);
    g->n += n;
    return int(n);
  }
  // Any other piece is formatted in place, with room for the longest.
  if (sizeof g->buf - g->n < WRF_BUF) gather_flush(g);
  // Text without conversions and a line of text ("%s\n", the dumps'
  // commonest) are copied as the formatter would write them.
  bool line = count == 1 && fmt[0] == '%' && fmt[1] == 's' && fmt[2] == '\n' && fmt[3] == '\0';
  // A format with a '%' but no values, such as "%%", still needs the formatter, hence the strchr.
  if (line || (count == 0 && !strchr(fmt, '%'))) {
    const char *text = fmt;
    if (line) {
      (void)va_arg(ap, int32_t);
      text = va_arg(ap, const char *);
      if (!text) text = "(null)";
    }
    va_end(ap);
    char *out = g->buf + g->n;
    size_t n = strnlen(text, WRF_BUF - 1);
    memcpy(out, text, n);
    // The newline counts against the limit too: "abc" becomes 4 bytes, while a text of 1023 bytes
    // or more fills the piece and gets no newline.
    if (line && n < WRF_BUF - 1) out[n++] = '\n';
    // At least WRF_BUF bytes were free, so the terminator fits at index 1023 at the latest. It is
    // not counted in n, and the next piece overwrites it.
    out[n] = '\0';
    if (n == 0) return 0;
    g->n += n;
    return int(n);
  }
  int n = skgovprint(g->buf + g->n, WRF_BUF, fmt, count, ap);
  va_end(ap);
  // On an empty or failed result n stays put, so bytes the formatter may have left are overwritten
  // by the next piece.
  if (n <= 0) return n;
  g->n += size_t(n);
  return n;
}
void gather_flush_cb(void *c) {
  auto *g = static_cast<KgdsGather *>(c);
  // The gathered text has to reach the trace before dbgc_fls, which then flushes the thread's join
  // and the trace file in that order.
  gather_flush(g);
  dbgc_fls(g->gp);
}
int gather_end(void *c) {
  gather_flush_cb(c);
  return 0;
}
int kgds_end(void *c) {
  dbgc_fls(static_cast<kgsmp *>(c));
  return 0;
}

// Memory of the top heaps' descriptors, with room for their free lists,
// and of the shared heap's LRU.
struct top_heaps {
  // pga must stay the first member: dbgc_free_all casts ctx->pga_heap back to top_heaps to free
  // the block, which also releases the shared heap's descriptor and LRU.
  alignas(kghds) unsigned char pga[KGH_DS_SIZE(TOP_BUCKETS)];
  alignas(kghds) unsigned char sga[KGH_DS_SIZE(TOP_BUCKETS)];
  kghlrud lru;
};

// Frees just the descriptor. Extents the heap still holds have to be given back with kghfrh
// beforehand, because the descriptor is the way to find them.
void free_ctx_heap_desc(dbgc *ctx) {
  if (ctx->heap) ssMemFree(ctx->heap);
  ctx->heap = nullptr;
}

}  // namespace

extern "C" {

// Free-list sizes double from 256 up to 8388608, which is 256 shifted left by 15. Entry i of
// dbgci_ftypes belongs to entry i here.
const uint32_t dbgci_fsizes[16] = {256,    512,    1024,    2048,    4096,    8192,
                                   16384,  32768,  65536,   131072,  262144,  524288,
                                   1048576, 2097152, 4194304, 8388608};
const uint32_t dbgci_ftypes[16] = {0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000,
                                   0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000,
                                   0x2000, 0x2000, 0x2000, 0x2000};
// Byte offsets of the two callback pairs in the memory-service table.
const uint32_t dbgciatp = uint32_t(KGHMEM_PGA);
// This offset and the one above go to kghini in place of a parent heap and select which callback
// pair supplies the extents.
const uint32_t dbgciats = uint32_t(KGHMEM_SGA);

const kgsfmem dbgcimsfv = {dbgciapg, dbgcifpg, dbgciasg, dbgcifsg, nullptr};
// The cast serves the non-const type the service table wants. The object itself is const, so it
// must not be written through this pointer.
kgsfmem *const dbgcimsfp = const_cast<kgsfmem *>(&dbgcimsfv);

// The slots left empty are the host services this environment does not
// offer (latches, waits, call stacks of the host).
const kgsf dbgc_sf = {
    .trace_printf = dbgc_wrf,
    .trace_write = dbgc_out,
    .alert_write = dbgc_oua,
    .trace_flush = dbgc_fls,
    .trace_file_name = nullptr,
    .event_level = dbgc_pec,
    .dump = dbgc_dmp,
    .latch_get = nullptr,
    .latch_free = nullptr,
    .yield = nullptr,
    .interrupt_check = dbgcgti,
    .skip_heap_check = nullptr,
    .crash = dbgc_cra,
    .latch_get_ordered = nullptr,
    .latch_switch = nullptr,
    .wait_services = nullptr,
    .call_heap_position = 0,
    .latch_init = nullptr,
    .latch_size = 0,
    .latch_held = nullptr,
    .list_check_event = 10020,
    .message_formatter = nullptr,
    .alternate_message = nullptr,
    .pop_hook = dbgc_pop,
    .product = PRODUCT,
    .facility = FACILITY,
    .language = LANGUAGE,
    .internal_error = 48001,
    .fatal_error = 48002,
    .extent_allocators = &dbgcimsfp,
    .protect = reinterpret_cast<int (*)(kgsmp *, void *, size_t, int32_t)>(&skgmmprt),
    .process_memory_error = DBGC_ERR_NOMEM,
    .shared_memory_error = 48004,
    .heap_check_event = 10235,
    .latch_destroy = nullptr,
    .trace_printf_typed = dbgc_wrfn,
    .latch_recover_create = nullptr,
    .latch_recover_destroy = nullptr,
    .call_stack = nullptr,
    .error_hook = dbgc_gxk,
    .address_valid = nullptr,
    .incident_dump = dbgc_idmp,
    .latch_release_orphan = nullptr,
    .process_context = nullptr,
    .resignal_mandatory = nullptr,
    .mandatory_check_enabled = nullptr,
    .latch_wait_test = nullptr,
    .os_callbacks = nullptr,
};

// ---------------------------------------------------------------------------
// Service functions.

int dbgc_wrf(kgsmp *gp, const char *fmt, ...) {
  char buf[WRF_BUF];
  va_list ap;
  va_start(ap, fmt);
  int n = dbgcfmt::vprint(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // A line that does not fit is dropped whole, not cut: 1023 bytes pass, 1024 give 0 and no
  // output.
  if (n < 0 || n >= WRF_BUF) return 0;
  put_trace(diag_of(gp), buf, size_t(n));
  return n;
}

// For text that is already formatted, under the same length limit as dbgc_wrf. The length rules,
// so no terminator is needed.
int dbgc_wrf_text(kgsmp *gp, const char *text, size_t len) {
  if (len >= WRF_BUF) return 0;
  put_trace(diag_of(gp), text, len);
  return int(len);
}

int dbgc_out(kgsmp *gp, const char *text, size_t len) {
  dbgc *ctx = diag_of(gp);
  put_trace(ctx, text, len);
  // Completes an unfinished line. Empty text gets no newline, and the added byte is not part of
  // the returned length.
  if (len && text && text[len - 1] != '\n') put_trace(ctx, "\n", 1);
  return int(len);
}

int dbgc_oua(kgsmp *gp, const char *text, size_t len) {
  dbgc *ctx = diag_of(gp);
  if (!ctx || !ctx->iparams) return 0;
  // With the HVD off the alert goes to the caller's own callback, if there is one, and the answer
  // is 0 whatever the callback returned.
  if (ctx->iparams->hvd_mode == DBGC_HVD_OFF) {
    const dbgc_wricb &cb = ctx->iparams->wricb;
    if (cb.alert) (void)cb.alert(cb.arg, text, len, 0);
    return 0;
  }
  if (!dbgc_hook.alert_write) return 0;
  // "%.*s" takes two typed values: the precision, 4 bytes wide, and the text with its size. For 10
  // bytes the tail is 2, 4, 10, 10, text, and the text needs no terminator.
  return dbgc_hook.alert_write(ctx, nullptr, 6, 0, 0, 16, "%.*s", "dbgc_oua", __LINE__, 2, 4,
                               int32_t(len), int32_t(len), text);
}

// Fills in j even when no join starts, so dbgc_join_text_end can be called in either case. A
// started join is reached through t_join, so j must stay alive until the end call, which has to
// come from the same thread.
void dbgc_join_text_begin(dbgc *ctx, dbgc_textjoin *j) {
  j->ctx = ctx;
  j->n = 0;
  j->live = 0;
  // Joins do not nest: an inner one stays inactive and its text lands in the outer one if the
  // context is the same. A foreign trace_printf would bypass put_trace and so write ahead of
  // joined text.
  if (t_join || !ctx || !ctx->gp || !ctx->gp->kgsfpt_ || ctx->gp->kgsfpt_->trace_printf != dbgc_wrf) return;
  if (!dbgc_hook.trcfile_whole || !dbgc_hook.trcfile_whole(ctx)) return;
  j->live = 1;
  t_join = j;
}

void dbgc_join_text_end(dbgc_textjoin *j) {
  if (!j->live) return;
  j->live = 0;
  // The join is detached before its last flush, so text written meanwhile goes straight out and
  // not into a buffer that is being closed.
  t_join = nullptr;
  join_flush(j);
}

void dbgc_fls(kgsmp *gp) {
  dbgc *ctx = diag_of(gp);
  // Joined text must reach the trace file before the file is flushed, or it would miss this flush.
  if (t_join && t_join->ctx == ctx) join_flush(t_join);
  if (ctx && dbgc_hook.trcfile_flush) (void)dbgc_hook.trcfile_flush(ctx);
}

int32_t dbgc_pec(kgsmp *, int32_t) { return 0; }

int dbgc_dmp(kgsmp *gp, int32_t level) {
  int rc = dbgc_wrf(gp, "Starting a Diag Context default dump (level=%d)\n", level);
  // Levels from 1000 upwards leave out this part; the call stack below does not depend on the
  // level.
  if (level < 1000) kgedes(gp);
  dbgc *ctx = diag_of(gp);
  bool no_stack = ctx && ctx->iparams && (ctx->iparams->options & DBGC_OPT_NO_CALLSTACK);
  if (!no_stack && dbgc_hook.callstack) {
    kgds_out_context out;
    // Sets up plain, ungathered output, which stays in use when the test below fails.
    dbgc_init_kgds_cb(gp, &out);
    // The call stack is written in many small pieces: gathered, it takes a
    // few writes of the trace file.
    KgdsGather g;
    g.gp = gp;
    // The gathering functions replace the plain ones just when the trace file answers yes to
    // trcfile_whole. Both g and out live on this stack frame, so the callback must not keep them.
    if (ctx && dbgc_hook.trcfile_whole && dbgc_hook.trcfile_whole(ctx)) {
      out.write_ = out.write2_ = gather_write;
      out.flush_ = gather_flush_cb;
      out.end_ = gather_end;
      out.wctx_ = out.ectx_ = &g;
      out.mode_ |= KGDS_MODE_BLOCKS;
    }
    dbgc_hook.callstack(gp, &out, 3);
    // Writes what is left if the callback did not end with a flush. With the plain functions g is
    // empty and this does nothing.
    gather_flush(&g);
  }
  return rc;
}

// Reading takes the request away: of two checks after one dbgc_set_interrupt(1), the first gets 1
// and the second 0.
int dbgcgti(kgsmp *) { return pending_interrupt.exchange(0, std::memory_order_relaxed); }

// Stores any non-zero value as 1 but returns the value as given. Requests do not add up; a second
// one before the check is lost in the first.
int dbgc_set_interrupt(int value) {
  pending_interrupt.store(value ? 1 : 0, std::memory_order_relaxed);
  return value;
}

void dbgc_cra(kgsmp *) { abort(); }

void dbgc_pop(kgsmp *gp, int32_t depth) {
  kghstack_err(gp, depth);
  (void)dbgfe_pop(gp, depth);
}

int dbgfe_pop(kgsmp *gp, int32_t depth) {
  dbgc *ctx = diag_of(gp);
  if (!ctx) return 0;
  // An error that arrives while signalling is disabled ends the process after a dump, unless the
  // host flag is set. The name of whoever disabled it is traced first, since the crash service is
  // not expected to return.
  if (ctx->sig_disabled && !(gp->kgepga_.flags_kgepg & KGEPG_HOSTFLAG)) {
    const kgsf *sf = gp->kgsfpt_;
    sf->trace_printf(gp, "\ndbgfe_pop: unexpected error being signalled\n");
    sf->trace_printf(gp, "  signaling was disabled by %s\n",
                     ctx->sig_disabled_by ? ctx->sig_disabled_by : "(null)");
    if (sf->dump) sf->dump(gp, 3);
    sf->crash(gp);
  }
  return dbgc_hook.pop_err_frame ? dbgc_hook.pop_err_frame(ctx, uint32_t(depth)) : 0;
}

int dbgc_wrfn(kgsmp *gp, const char *fmt, int32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  int n = wrfn_v(gp, fmt, count, ap);
  va_end(ap);
  return n;
}

// With no layer linked to post the error, the answer is 1.
int dbgc_gxk(kgsmp *gp, kgefa *fac, int32_t errnum) {
  return dbgc_hook.post_error ? dbgc_hook.post_error(gp, fac, errnum) : 1;
}

int dbgc_idmp(kgsmp *gp, int32_t level) {
  dbgc *ctx = diag_of(gp);
  // The flag suppresses the dump and the answer is 0.
  if (ctx && (ctx->flags & DBGC_FLG_GXKPCTX)) return 0;
  const kgsf *sf = gp->kgsfpt_;
  // The dump is taken from the table of this generic context, which under a host need not be
  // dbgc_sf.
  return sf->dump ? sf->dump(gp, level) : 0;
}

void dbgc_init_kgds_cb(kgsmp *gp, kgds_out_context *out) {
  if (!gp || !out) return;
  // Clearing first leaves the members not set below at zero. gp serves as the context argument
  // because kgds_write, kgds_flush and kgds_end cast it back to kgsmp.
  memset(out, 0, sizeof *out);
  out->write_ = kgds_write;
  out->write2_ = kgds_write;
  out->flush_ = kgds_flush;
  out->end_ = kgds_end;
  out->wctx_ = gp;
  out->ectx_ = gp;
}

// arg must be the context that was registered with the callback. kgesec0 raises the error, so
// control does not come back to the caller.
void dbgc_ldx_errcb(void *arg, int32_t errnum) {
  auto *ctx = static_cast<dbgc *>(arg);
  kgesec0(ctx->gp, dbgc_fac(ctx), errnum);
}

int dbgc_help(dbgc *ctx, const char *topic, const char *name, const char *name2, uint32_t flags) {
  dbgc_typed_fn out = dbgc_typed_out(ctx);
  kgsmp *gp = dbgc_get_gp(ctx);
  int rc;
  if (topic && lstclo(topic, "event") == 0) {
    rc = dbgc_hook.event_help ? dbgc_hook.event_help(ctx, name, name2, flags) : 0;
  } else if (topic && lstclo(topic, "component") == 0) {
    rc = dbgfcoHelp(ctx, name);
  } else {
    const char *t = topic ? topic : "(null)";
    // Typed output wants the size before the text: for the topic "abc" the values are 3 and "abc".
    rc = out(gp, "Error, unknown help topic \"%s\"\n", 1, int32_t(strlen(t)), t);
  }
  rc = out(gp, "\n", 0);
  return rc;
}

void dbgcDFWDebugDump(dbgc *ctx) {
  kgsmp *gp = dbgc_get_gp(ctx);
  dbgc_wrf(gp, "dbgcDFWDebugDump: Performing a short diagnostic dump\n");
  // Level 0 is below 1000, so the kgedes part is included.
  dbgc_dmp(gp, 0);
  if (dbgc_hook.ctx_dump) dbgc_hook.ctx_dump(ctx, nullptr);
}

kgsmp *dbgc_get_gp(dbgc *ctx) { return ctx ? ctx->gp : nullptr; }

// ---------------------------------------------------------------------------
// Memory services.

void *dbgciapg(kgsmp *gp, kghds *, size_t want, size_t min, size_t *got, void **addr, uint32_t,
               uintptr_t, const char *) {
  size_t size = want;
  void *p = ssMemMalloc(want);
  // The smaller size is a second attempt, skipped when min is 0. With want 8264 and min 4096 a
  // failed first call leads to a block of 4096, and *got says so.
  if (!p && min) p = ssMemMalloc(size = min);
  if (!p) {
    *got = 0;
    return nullptr;
  }
  // Tests the low two bits: an address that is not a multiple of 4 is reported with its value.
  if (reinterpret_cast<uintptr_t>(p) & 3) kgesic1(gp, gp->kgefac_, 100, KGE_HEX(p));
  *addr = p;
  *got = size;
  return p;
}

void *dbgciasg(kgsmp *gp, kghds *heap, size_t want, size_t min, size_t *got, void **addr,
               uint32_t flags, uintptr_t key, const char *name) {
  void *p = dbgciapg(gp, heap, want, min, got, addr, flags, key, name);
  // Differs from dbgciapg just in this: on failure *got is 1, not 0.
  if (!p) *got = 1;
  return p;
}

void dbgcifpg(kgsmp *, kghds *, void **addr, uint32_t, const char *) {
  ssMemFree(*addr);
  *addr = nullptr;
}

void dbgcifsg(kgsmp *, kghds *, void **addr, uint32_t, const char *) {
  ssMemFree(*addr);
  *addr = nullptr;
}

void *dbgc_stack_alloc(dbgc *ctx, size_t size, const char *comment) {
  return kghstack_alloc_fast(ctx->gp, size, comment);
}

void dbgc_stack_free(dbgc *ctx, void *p) { kghstack_free_fast(ctx->gp, p); }

void *dbgc_heap_alloc(dbgc *ctx, size_t size, const char *comment) {
  return kghalf(ctx->gp, ctx->heap, size, 1, 0, comment);
}

// ---------------------------------------------------------------------------
// Parts of a context.

int dbgc_init_fpga(uint32_t, dbgc *ctx, kgsmp *gp) {
  // Links the two contexts both ways. This comes first because diag_of and the notified layers
  // find one through the other.
  gp->dbgc_ = ctx;
  ctx->gp = gp;
  ctx->fac = gp->kgefac_;
  // A descriptor left from an earlier initialisation is used again.
  if (!ctx->heap) {
    ctx->heap = static_cast<kghds *>(ssMemMalloc(KGH_DS_SIZE(1)));
    if (!ctx->heap) return DBGC_ERR_NOMEM;
    memset(ctx->heap, 0, KGH_DS_SIZE(1));
  }
  // The context heap draws its 4096-byte extents from the process heap in kgsmpg_, which therefore
  // has to exist already and must be freed after this heap.
  kghini(gp, ctx->heap, CTX_EXTENT, gp->kgsmpg_, KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 1, nullptr,
         nullptr, 0, "diag pga");
  // Tells dbgc_free_all that the heap was initialised and may be passed to kghfrh.
  ctx->fixed_marker = 1;
  dbgfcsInitDiagCtx(ctx);
  ctx->def_libgrp = ctx->iparams ? ctx->iparams->def_libgrp : 0;
  ctx->sig_disabled = 0;
  ctx->sig_disabled_by = nullptr;
  memset(&ctx->nls, 0, sizeof ctx->nls);
  if (int rc = dbgcn_notify(DBGCN_FPGA, gp, ctx)) return rc;
  // Set last: after a failed notification the status is not advanced here, and dbgc_init_pga
  // insists on DBGC_ST_FPGA.
  ctx->status = DBGC_ST_FPGA;
  return 0;
}

int dbgc_init_sga(uint32_t, dbgc *ctx, dbgc_fsga **out) {
  if (!ctx || !ctx->gp || !ctx->gp->kgsmsp_) return DBGC_ERR_LREF_STATE;
  kghds *sh = ctx->gp->kgsmsp_->kgsmsg_;
  auto *fsga = static_cast<dbgc_fsga *>(kghalf(ctx->gp, sh, sizeof(dbgc_fsga), 1, 0,
                                              "diag fixed SGA"));
  fsga->status = DBGC_FSGA_BUSY;
  fsga->heap = sh;
  // Stored before the notification so that the layers can reach the block through the context. If
  // one of them fails, the block stays marked busy.
  ctx->fsga = fsga;
  if (int rc = dbgcn_notify(DBGCN_SGA_INIT, ctx->gp, ctx)) return rc;
  fsga->status = DBGC_FSGA_READY;
  if (out) *out = fsga;
  return 0;
}

int dbgc_init_pga(uint32_t, dbgc *ctx, dbgc_fsga *fsga) {
  if (!ctx || ctx->status != DBGC_ST_FPGA) return DBGC_ERR_LREF_STATE;
  // A failure further down leaves the context in this state, which neither dbgc_init_pga nor
  // dbgc_free_pga accepts.
  ctx->status = DBGC_ST_TRANSITION;
  ctx->fsga = fsga;
  // The free took the layers' per-process state with it: they are told of
  // a rebuild as of a first initialisation.
  if (ctx->flags & DBGC_FLG_PGA_FREED) {
    if (int rc = dbgcn_notify(DBGCN_FPGA, ctx->gp, ctx)) return rc;
    ctx->flags &= ~uint32_t(DBGC_FLG_PGA_FREED);
  }
  if (int rc = dbgcn_notify(DBGCN_PGA_INIT, ctx->gp, ctx)) return rc;
  ctx->status = DBGC_ST_READY;
  ctx->rel_state1 = 0;
  ctx->rel_state2 = 0;
  ctx->rel_state3 = 0;
  return 0;
}

int dbgc_free_pga(uint32_t, dbgc *ctx) {
  if (!ctx || ctx->status != DBGC_ST_READY) return DBGC_ERR_LREF_STATE;
  ctx->status = DBGC_ST_TRANSITION;
  // The HVD and the layers are told while the context heap still exists, as their state may lie in
  // it.
  if (ctx->hvdctx && dbgc_hook.hvd_del) {
    if (int rc = dbgc_hook.hvd_del(ctx)) return rc;
  }
  if (int rc = dbgcn_notify(DBGCN_PGA_FREE, ctx->gp, ctx)) return rc;
  // Gives back the heap's contents but keeps the descriptor, so dbgc_init_pga can build the
  // process part again.
  kghfrh(ctx->gp, ctx->heap);
  // What lived in the context heap is gone with it.
  ctx->hvdctx = nullptr;
  // These would otherwise point into freed memory.
  ctx->hvd_cache = nullptr;
  ctx->rel_predcache = nullptr;
  ctx->pkg_filerefs = nullptr;
  ctx->rtprod = nullptr;
  ctx->tci = nullptr;
  memset(&ctx->nls, 0, sizeof ctx->nls);
  ctx->flags |= DBGC_FLG_PGA_FREED;
  // Back to the state dbgc_init_pga starts from, with the flag above telling it that this is a
  // rebuild.
  ctx->status = DBGC_ST_FPGA;
  return 0;
}

int dbgc_free_sga(uint32_t, dbgc *ctx) {
  if (!ctx) return DBGC_ERR_LREF_STATE;
  // Marked busy before the layers let go of their parts. The block itself is not freed here and
  // ctx->fsga keeps pointing to it.
  if (ctx->fsga) ctx->fsga->status = DBGC_FSGA_BUSY;
  return dbgcn_notify(DBGCN_SGA_FREE, ctx->gp, ctx);
}

// Takes down whatever was built, innermost first. An error from a layer stops it at once and
// leaves the rest in place.
int dbgc_free_all(dbgc *ctx) {
  bool priv = ctx->flags & DBGC_FLG_PRIVENV;
  if (ctx->status == DBGC_ST_READY) {
    if (int rc = dbgc_free_pga(0, ctx)) return rc;
  } else if (ctx->hvdctx && dbgc_hook.hvd_del) {
    if (int rc = dbgc_hook.hvd_del(ctx)) return rc;
  }
  kgsmp *gp = ctx->gp;
  // The shared part is torn down just for a private environment; under a host it belongs to
  // others.
  if (priv && ctx->priv_sgactx && gp) {
    if (ctx->fsga) ctx->fsga->status = DBGC_FSGA_BUSY;
    if (int rc = dbgcn_notify(DBGCN_SGA_FREE, gp, ctx)) return rc;
    if (ctx->sga_heap) kghfrh(gp, ctx->sga_heap);
    ctx->fsga = nullptr;
  }
  // A private environment is torn down whatever part of it was built.
  if (gp && (ctx->status == DBGC_ST_FPGA || priv)) {
    // The context heap goes before the process heap, its parent, and all heap calls come before gp
    // is freed below.
    if (ctx->fixed_marker && ctx->heap) kghfrh(gp, ctx->heap);
    if (priv) {
      kgefaf(gp);
      dbgdpsmQcHeapFree(gp);
      if (ctx->pga_heap) kghfrh(gp, ctx->pga_heap);
    }
  }
  free_ctx_heap_desc(ctx);
  if (gp) {
    if (priv) {
      ssMemFree(gp);
      ssMemFree(ctx->priv_sgactx);
      // This one block also holds the shared heap's descriptor and the LRU, so those pointers are
      // merely cleared.
      if (ctx->pga_heap) ssMemFree(reinterpret_cast<top_heaps *>(ctx->pga_heap));
      ctx->priv_sgactx = nullptr;
      ctx->pga_heap = ctx->sga_heap = nullptr;
      ctx->sga_lru = nullptr;
    } else {
      // A host's generic context is not ours to free; it just loses its link to this one.
      gp->dbgc_ = nullptr;
    }
    ctx->gp = nullptr;
  }
  ctx->fixed_marker = 0;
  ctx->fsga = nullptr;
  ctx->rtprod = nullptr;
  ctx->tci = nullptr;
  return 0;
}

int dbgc_init_all(uint32_t lib, dbgc *ctx) {
  if (lib >= DBGC_LIB_COUNT) return DBGC_ERR_LIBID;
  dbgc_lref *ref = (ctx && ctx->root) ? &ctx->root->lref[lib] : nullptr;
  if (!ref || !ref->active) return DBGC_ERR_LREF_STATE;
  int reused = 0;
  // If the context is already usable for this library, nothing is built and the answer is success.
  if (int rc = dbgc_reuse_diagctx(lib, ctx, &reused)) return rc;
  if (reused) return 0;
  if (!ctx->iparams || !(ctx->iparams->flags & DBGC_IP_HVD_SET)) return DBGC_ERR_PARAM;
  // Set before anything is allocated, so that dbgc_free_all treats even a half-built environment
  // as private.
  ctx->flags |= DBGC_FLG_PRIVENV;

  auto *gp = static_cast<kgsmp *>(ssMemMalloc(sizeof(kgsmp)));
  auto *sms = static_cast<kgsms *>(ssMemMalloc(sizeof(kgsms)));
  auto *tops = static_cast<top_heaps *>(ssMemMalloc(sizeof(top_heaps)));
  // All three blocks or none: nothing is stored in the context until all have been obtained.
  if (!gp || !sms || !tops) {
    ssMemFree(gp);
    ssMemFree(sms);
    ssMemFree(tops);
    return DBGC_ERR_NOMEM;
  }
  memset(gp, 0, sizeof *gp);
  memset(sms, 0, sizeof *sms);
  memset(tops, 0, sizeof *tops);
  // Recorded before the steps that can fail. Those return without undoing anything, and
  // dbgc_free_all finds the pieces through these members.
  ctx->gp = gp;
  ctx->priv_sgactx = sms;
  ctx->pga_heap = reinterpret_cast<kghds *>(tops->pga);
  ctx->sga_heap = reinterpret_cast<kghds *>(tops->sga);
  ctx->sga_lru = &tops->lru;

  // The service table leads to the extent allocators, so it has to be in place before the first
  // heap is set up.
  gp->kgsfpt_ = &dbgc_sf;
  gp->kgsdtf_ = &ctx->kevent_word;
  kgefpi(gp);
  kghinp(gp, uint32_t(skgmmpsz()), 0, 0);
  kghini(gp, ctx->pga_heap, TOP_EXTENT, nullptr, int(dbgciatp), KGH_NOHET, KGH_NOSTAT, TOP_BUCKETS,
         dbgci_fsizes, dbgci_ftypes, 0, "pga heap");
  // dbgc_init_fpga takes this as the parent of the context heap.
  gp->kgsmpg_ = ctx->pga_heap;
  // Product, facility, language and the two error numbers repeat those in dbgc_sf and must be
  // changed together. dbgc_init_fpga copies the result into the context.
  gp->kgefac_ = kgefaa(gp, PRODUCT, FACILITY, 0, "", LANGUAGE, 0, 2048, 48001, 48002);
  gp->kgsmsp_ = sms;
  kghing(gp);
  kghini(gp, ctx->sga_heap, TOP_EXTENT, nullptr, int(dbgciats), KGH_NOHET, KGH_NOSTAT, TOP_BUCKETS,
         dbgci_fsizes, dbgci_ftypes, 0, "sga heap");
  // dbgc_init_sga allocates its block from the heap found here.
  sms->kgsmsg_ = ctx->sga_heap;
  kghlru(gp, ctx->sga_heap, ctx->sga_lru);

  dbgc_fsga *fsga = nullptr;
  // The order is fixed: the first call links ctx and gp, the second needs that link, and the third
  // needs the status the first one set.
  if (int rc = dbgc_init_fpga(lib, ctx, gp)) return rc;
  if (int rc = dbgc_init_sga(lib, ctx, &fsga)) return rc;
  if (int rc = dbgc_init_pga(lib, ctx, fsga)) return rc;

  uint8_t mode = ctx->iparams->hvd_mode;
  if ((mode == DBGC_HVD_ON || mode == DBGC_HVD_PARTIAL) && dbgc_hook.hvd_init) {
    // Full mode passes 3, partial mode 1. A failure here ends the initialisation, whereas the
    // results of the two calls that follow are ignored.
    if (int rc = dbgc_hook.hvd_init(ctx, mode == DBGC_HVD_ON ? 3 : 1)) return rc;
  }
  if (dbgc_hook.trcfile_hvd_init) (void)dbgc_hook.trcfile_hvd_init(ctx);
  if (dbgc_hook.incid_cache_init) (void)dbgc_hook.incid_cache_init(ctx);
  kgdbilcsRegister(ctx);
  kghfrempty_ex(gp, ctx->pga_heap, 0);
  return 0;
}

// For a host that brings its own generic context. DBGC_FLG_PRIVENV is not set here, so
// dbgc_free_all leaves an unflagged context's gp to the host.
int dbgc_initx_pga(uint32_t lib, kgsmp *gp, dbgc *ctx, dbgc_fsga *fsga) {
  if (lib >= DBGC_LIB_COUNT) return DBGC_ERR_LIBID;
  if (!ctx || !gp) return DBGC_ERR_LREF_STATE;
  int reused = 0;
  if (int rc = dbgc_reuse_diagctx(lib, ctx, &reused)) return rc;
  // Unlike in dbgc_init_all, a reused context is reported as an error code, since gp and fsga were
  // not taken up.
  if (reused) return DBGC_ERR_REUSED;
  if (int rc = dbgc_init_fpga(lib, ctx, gp)) return rc;
  return dbgc_init_pga(lib, ctx, fsga);
}

int dbgc_initx_sga(uint32_t lib, void *, dbgc **pctx, dbgc_fsga **out) {
  if (lib >= DBGC_LIB_COUNT) return DBGC_ERR_LIBID;
  return dbgc_init_sga(lib, pctx ? *pctx : nullptr, out);
}

// Attaches a block that exists already: nothing is allocated and no layer is notified.
int dbgc_mapx_sga(uint32_t lib, dbgc *ctx, dbgc_fsga *fsga) {
  if (lib >= DBGC_LIB_COUNT) return DBGC_ERR_LIBID;
  if (!ctx || !fsga) return DBGC_ERR_LREF_STATE;
  ctx->fsga = fsga;
  return 0;
}

int dbgc_freex_sga(uint32_t lib, dbgc *ctx, dbgc_fsga **fsga) {
  if (lib >= DBGC_LIB_COUNT) return DBGC_ERR_LIBID;
  if (int rc = dbgc_free_sga(lib, ctx)) return rc;
  // The caller's pointer is cleared only on success.
  if (fsga) *fsga = nullptr;
  return 0;
}

}  // extern "C"
