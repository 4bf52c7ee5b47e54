// Services of the lower layers as the event-setting language (its
// front end, the SQL-style lexer and the compiler utilities) uses them:
// heaps, the error stack with its frames, trace output and the context's
// NLS global area. They are kept behind this one seam so that the language
// code reads the same whichever implementation is underneath.
//
// With a diagnostic context everything goes to its services: heaps are
// heaps of the heap manager, errors go to the error stack of its generic
// context, trace points ask the "trace" event of its active event group,
// and the NLS area is the context's. Without one (the language is also
// used on its own, by tests and the compiler utilities) everything goes to
// the kernel context set for the thread (dbgdpsmSetKgsmp): heaps are
// sub-heaps of its top process heap, errors go to its error stack, and the
// NLS area is the thread's own. A call with neither context is a
// programming error and aborts.
#ifndef QUILL_DIAG_CORE_DBGDPSM_H
#define QUILL_DIAG_CORE_DBGDPSM_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "kernel/kgapi.h"
#include "platform/nls/lx.h"

extern "C" {

struct dbgc;    // diagnostic context

// Kernel context of a diagnostic context (may be null): its generic
// context, else the one set for the calling thread.
kgsmp *dbgdpsmKgsmp(dbgc *ctx);
void dbgdpsmSetKgsmp(kgsmp *kctx);

// Heaps. A heap is an opaque handle (a kghds with a diagnostic context);
// allocations are zero-filled. Permanent allocations die with their heap;
// freeable ones may also be freed one by one. A sub-heap dies with
// dbgdpsmHeapFree or with its parent. A null parent makes a top heap (the
// context's own heap with a context, else a sub-heap of the kernel
// context's top process heap). Allocation failure unwinds with the heap
// manager's error.
void *dbgdpsmHeapNew(dbgc *ctx, void *parent, const char *comment);
void dbgdpsmHeapFree(dbgc *ctx, void *parent, void **heap);
void *dbgdpsmAlloc(dbgc *ctx, void *heap, size_t size, const char *comment);
void *dbgdpsmAllocF(dbgc *ctx, void *heap, size_t size, const char *comment);
void dbgdpsmFree(dbgc *ctx, void *heap, void *block, const char *comment);
// Marks: a mark remembers a heap's state; resetting to
// it frees everything allocated since (sub-heaps made since included).
void *dbgdpsmMark(dbgc *ctx, void *heap);
void dbgdpsmReset(dbgc *ctx, void *heap, void *mark);

// The SQL compiler's per-process heap and default error-position record of
// a kernel context (the record may be null: positions are then not kept).
// The heap is a sub-heap of the top process heap made on first use and
// kept in the context; dbgdpsmQcHeapFree frees it before the top heap goes.
void *dbgdpsmQcHeap(kgsmp *kctx);
void dbgdpsmQcHeapFree(kgsmp *kctx);
uint32_t *dbgdpsmQcErrRec(kgsmp *kctx);

// Errors, recorded or signalled under the kernel context's facility.
// Arguments are typed as on the error stack: a count, then the arguments
// written with KGE_NUM, KGE_TXT and KGE_STR (kernel/kge.h).
void dbgdpsmRec(kgsmp *kctx, int err, int nargs, ...);
[[noreturn]] void dbgdpsmSig(kgsmp *kctx, int err, int nargs, ...);
// Named internal error (the name is its first argument).
[[noreturn]] void dbgdpsmSin(kgsmp *kctx, const char *name, int nargs, ...);
// Passes the newest error on to the next outer frame.
[[noreturn]] void dbgdpsmRse(kgsmp *kctx);
// The newest error's number (0 when none).
int dbgdpsmTopErr(kgsmp *kctx);

// Trace output (through the tracing table of diag/core/dbgd_up.h). A trace point asks whether its record is wanted with the
// two control words of its caller (0,0 off; all ones: as the "trace" event
// says) and writes it with the source position.
int dbgdpsmTrcOn(dbgc *ctx, uint32_t ctllo, uint32_t ctlhi, int level);
void dbgdpsmTrc(dbgc *ctx, uint32_t ctllo, uint32_t ctlhi, int level, const char *func,
                const char *file, int line, const char *fmt, ...)
    __attribute__((format(printf, 8, 9)));
// Free text through the kernel context's trace printf service.
void dbgdpsmPrintf(kgsmp *kctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The dynamic control pair (flags word, levels word) of the "trace"
// setting for the diag_events component of the context's active event
// group: (0, 0) when it is not set or has no control record.
void dbgdpsmTrcCtlPair(dbgc *ctx, uint32_t *flags, uint32_t *levels);

// Test hooks: a sink that receives every trace record and printf text, and
// the answer of trace points whose control words are all ones when there
// is no diagnostic context.
typedef void (*dbgdpsmSinkFn)(void *arg, const char *text, size_t len);
void dbgdpsmSetSink(dbgdpsmSinkFn fn, void *arg);
void dbgdpsmSetTraceEvent(int level);   // -1: the "trace" event is not set

// The context's NLS global area (made on first use).
lxglo *dbgdpsmNlsGlobal(dbgc *ctx);

}  // extern "C"

// Protected block: runs body; when an error is signalled inside it, the
// unwinding stops here and onerr runs; the error stays recorded for the
// caller. Returns the error's number, 0 when the body completed.
template <class Body, class OnErr>
inline int dbgdpsmFrame(kgsmp *kctx, Body body, OnErr onerr) {
  kgsmp *k = kctx ? kctx : dbgdpsmKgsmp(nullptr);
  return kge_protect(k, body, [&](int) {
    onerr();
    kgekeep(k);
  });
}

// Errors of the event parser's own ranges, which its store routines keep
// for the caller instead of passing them on.
inline bool dbgdpsmParseErr(int err) {
  return (err >= 49100 && err <= 49199) || (err >= 49600 && err <= 49699);
}

// Protected block of a store routine: an error of the parser's ranges
// that unwinds to it stays recorded and its number is returned; any other
// error goes on to the next outer frame. 0 when the body completed.
template <class Body>
inline int dbgdpsmKeepFrame(kgsmp *kctx, Body body) {
  kgsmp *k = kctx ? kctx : dbgdpsmKgsmp(nullptr);
  int kept = 0;
  kge_protect(k, body, [&](int err) {
    if (!dbgdpsmParseErr(err)) kgerse(k);
    kgekeep(k);
    kept = err;
  });
  return kept;
}

#endif
