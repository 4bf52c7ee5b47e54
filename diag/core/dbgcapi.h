// The front door of diag/core: what the layers above use of it. It
// includes the context (dbgc.h), the event layer (dbgd.h), the definition
// registry (dbgf.h, dbgfcs.h, dbgfco.h, dbgfps.h), the tracing slots
// (dbgd_up.h), the trace-line formatter (dbgcfmt.h) and the error frames
// (dbgcfr.h), and declares the context's helpers: its message facility,
// named internal and numbered errors, formatted and typed trace output,
// memory from the heap stack and the context heap, dbgc_protect (the error
// frame every layer runs its entry points in), and the few calls of the
// event language the layers above make. The upward header is dbgc_up.h; the
// other headers (the event language, the lexer, dbgcint.h) are the
// folder's own.
#ifndef QUILL_DIAG_CORE_DBGCAPI_H
#define QUILL_DIAG_CORE_DBGCAPI_H

#include <cstddef>
#include <cstdint>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcfmt.h"
#include "diag/core/dbgd.h"
#include "diag/core/dbgd_up.h"
#include "diag/core/dbgf.h"
#include "diag/core/dbgfco.h"
#include "diag/core/dbgfcs.h"
#include "diag/core/dbgfps.h"
#include "kernel/kgapi.h"

extern "C" {

// The context's message facility (cached, else the generic context's).
kgefa *dbgc_fac(dbgc *ctx);

// Named internal errors; never return.
[[noreturn]] void dbgc_ierr(dbgc *ctx, const char *name, int nargs, ...);  // uint64_t numbers
[[noreturn]] void dbgc_ierr_texts(dbgc *ctx, const char *name, const char *t1, const char *t2,
                                  const char *t3, const char *t4);
// A numbered error of the facility; never returns.
[[noreturn]] void dbgc_signal_num(dbgc *ctx, int32_t errnum, uint64_t n);

// Formatted trace write of the generic context's service table; a line
// is cut at 1199 characters.
int dbgc_trcprintf(dbgc *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Between the two calls the free text of the context's own printers
// (dbgc_trcprintf and the service table's writes) goes to the trace joined
// into few writes, when the active trace file takes pieces joined (the
// bytes are the same) and the service table is the context's own. Only
// around code that writes the trace through those printers alone: any other
// trace write would overtake the joined text. One join per thread at a time
// (a nested begin is ignored); the end writes what is left.
struct dbgc_textjoin {
  dbgc *ctx;
  int32_t live;
  size_t n;
  char buf[4096];
};
void dbgc_join_text_begin(dbgc *ctx, dbgc_textjoin *j);
void dbgc_join_text_end(dbgc_textjoin *j);
// The context's typed output, else the service table's typed trace write.
dbgc_typed_fn dbgc_typed_out(dbgc *ctx);

void *dbgc_stack_alloc(dbgc *ctx, size_t size, const char *comment);
void dbgc_stack_free(dbgc *ctx, void *p);
// Zero-filled freeable memory of the context heap.
void *dbgc_heap_alloc(dbgc *ctx, size_t size, const char *comment);

// Setting events from text (dbgdpcmd.h has the rest of the parse calls):
// open a parse handle, parse one text and apply it to the group (null: the
// active group), close the handle. 1, or 0 when the context is missing or
// an error was caught (it stays on the error stack). kctx: the kernel
// context whose heap and latch services serve the group (null: the
// context's own, without latching). origin 0: the group's id; stamp 0: the
// version the group reaches with this command.
int dbgdInitParse(dbgc *ctx, dbgdPrsCtx **handle);
int dbgdParseCmd(dbgc *ctx, kgsmp *kctx, dbgdEventGrp *grp, dbgdPrsCtx *handle, const char *text,
                 uint32_t len, uint32_t origin, uint64_t stamp, uint32_t *parseflags);
int dbgdEndParse(dbgc *ctx, dbgdPrsCtx **handle);

// Arguments written as texts (dbgdpact.h has the rest): 1 when the text
// is a valid value of the parameter, else 0 with the error recorded
// (49106, 49110, 49112); and its conversion into dst, whose length it
// returns.
int dbgdapValidateArg(dbgc *ctx, const dbgdParamDef *pd, const char *text);
uint32_t dbgdapConvArg(dbgc *ctx, const dbgdParamDef *pd, const char *text, void *dst);

// Index of the call-stack trace component among the kernel layer's
// definition tables (kgdb.h): its gid is the target of the call-stack
// trace's event check.
enum { KGDB_COMP_KGDS = 16 };

}  // extern "C"

// A chunk of the context heap for one scope, freed on every way out (an
// error unwinds as an exception).
template <class T>
struct dbgc_heap_scoped {
  dbgc_heap_scoped(dbgc *c, const char *cm, size_t size = sizeof(T))
      : ctx(c), comment(cm), p(static_cast<T *>(dbgc_heap_alloc(c, size, cm))) {}
  ~dbgc_heap_scoped() { kghfrf(ctx->gp, ctx->heap, p, comment); }
  dbgc_heap_scoped(const dbgc_heap_scoped &) = delete;
  dbgc_heap_scoped &operator=(const dbgc_heap_scoped &) = delete;
  dbgc *ctx;
  const char *comment;
  T *p;
};

// Runs body inside an error frame of the context's generic context. An
// error it raises is kept on the error stack for the caller and its number
// returned; 0 when the body completed.
template <class F>
inline int dbgc_protect(dbgc *ctx, F &&body) {
  kgsmp *gp = ctx->gp;
  return kge_protect(gp, body, [gp](int) { kgekeep(gp); });
}

// The context's global and language handles, made on first use.
struct lxglo;
struct lxlhd;
lxglo *dbgc_nls_glo(dbgc *ctx);
lxlhd *dbgc_nls_lang(dbgc *ctx);

// The error-frame helpers built on dbgc_protect.
#include "diag/core/dbgcfr.h"

#endif
