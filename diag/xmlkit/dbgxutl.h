// Adapters between the XML library layer and the runtime: private
// sub-heaps, the library's memory callbacks on a heap, and the stream
// callbacks over repository files, kernel streams and the trace.
//
// Every callback the library calls runs its body in a protected block: an
// error it raises is kept on the error stack, the callback answers failure,
// and the toolkit operation that made the library call raises the error
// again once the call has returned (dbgxutl::call), so no unwinding crosses
// the library's C frames.
#ifndef QUILL_DIAG_XMLKIT_DBGXUTL_H
#define QUILL_DIAG_XMLKIT_DBGXUTL_H

#include <cstddef>
#include <cstdint>

#include "kernel/kgapi.h"
#include "platform/xml/xml.h"

extern "C" {

struct dbgc;
struct filedesc;

// The memory-callback context: library memory handle, kernel context, heap.
struct dbgxutl_mctx {
  TvkMem *mem;
  kgsmp *kctx;
  kghds *heap;
};

// Stream context of a repository file.
struct dbgxutl_fstream {
  dbgc *diag;
  filedesc *fd;
};

// Stream context of a kernel stream.
struct dbgxutl_kstream {
  kgsmp *kctx;
  kghsrs_stream *stream;
};

void dbgxutlHeapAlloc(kgsmp *kctx, kghds *parent, kghds **heap, uint32_t nbuckets);
void dbgxutlHeapFree(kgsmp *kctx, kghds *parent, kghds **heap);
dbgxutl_mctx *dbgxutlTvkmemInit(kgsmp *kctx, kghds *heap);
int dbgxutlTvkmemTerm(dbgxutl_mctx *mctx);
void *dbgxutlTvkmemAlloc(void *mctx, size_t size);
void dbgxutlTvkmemFree(void *mctx, void *addr);
int dbgxutlWriteFileStreamCbk(void *sctx, void *sid, void *hdl, const void *data, size_t len,
                              size_t *written);
int dbgxutlReadFileStreamCbk(void *sctx, void *sid, void *hdl, void *buf, size_t cap,
                             void **data, size_t *len, int *eoi);
int dbgxutlCloseFileStreamCbk(void *sctx, void *sid);
int dbgxutlKernelStreamWriteCbk(void *sctx, void *sid, void *hdl, const void *data, size_t len,
                                size_t *written);

}  // extern "C"

namespace dbgxutl {

// Set when a callback kept an error during the library call in progress.
extern thread_local int pending;

// Runs a callback body in a protected block; an error is kept and flagged
// for the caller of the library. Returns 0, or the error number.
template <class F>
inline int guard(kgsmp *k, F &&body) {
  int err = kge_protect(k, body, [k](int) { kgekeep(k); });
  if (err) pending = 1;
  return err;
}

// Brackets a library call: begin() before it, end() after it answers
// whether a callback failed during it (the error to raise with kgerse).
inline int begin() {
  int saved = pending;
  pending = 0;
  return saved;
}
inline bool end(int saved) {
  bool failed = pending != 0;
  pending = saved;
  return failed;
}

// A library call whose callbacks' errors are raised once it returns.
template <class F>
inline auto call(kgsmp *k, F &&f) {
  int saved = begin();
  auto r = f();
  if (end(saved)) kgerse(k);
  return r;
}

}  // namespace dbgxutl

#endif
