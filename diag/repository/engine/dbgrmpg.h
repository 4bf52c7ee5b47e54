// Page buffers of the relation engine for the length of one call: n pages,
// aligned to DBGRM_PAGE_ALIGN so that the block files' direct I/O takes them
// as they are, given back on every way out, an error raised by the user too.
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRMPG_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRMPG_H

#include <cstddef>
#include <cstdint>

#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmf.h"
#include "kernel/kgapi.h"

// The first DBGRM_PAGE_ALIGN boundary at or above p: an allocation
// DBGRM_PAGE_ALIGN bytes longer than its pages holds them from there.
inline uintptr_t dbgrm_page_up(const void *p) {
  return (reinterpret_cast<uintptr_t>(p) + DBGRM_PAGE_ALIGN - 1) & ~uintptr_t(DBGRM_PAGE_ALIGN - 1);
}
inline uint8_t *dbgrm_page_align(void *p) { return reinterpret_cast<uint8_t *>(dbgrm_page_up(p)); }

// Runs f(pages) over n contiguous aligned pages, not cleared, from the heap
// stack, or from the context heap under heap_comment when one is given. An
// error f raises is kept on the error stack and its number returned, as
// dbgc_protect does, so that the caller may clean up before passing it on.
template <class F>
inline int dbgrm_protect_pages(dbgc *ctx, uint32_t n, F &&f, const char *heap_comment = nullptr) {
  const size_t size = size_t(n) * DBGRM_PAGE_SIZE + DBGRM_PAGE_ALIGN;
  void *raw = heap_comment ? kghalf(ctx->gp, ctx->heap, size, 0, 0, heap_comment)
                           : dbgc_stack_alloc(ctx, size, "buffer");
  uint8_t *pages = dbgrm_page_align(raw);
  int err = dbgc_protect(ctx, [&] { f(pages); });
  if (heap_comment)
    kghfrf(ctx->gp, ctx->heap, raw, heap_comment);
  else
    dbgc_stack_free(ctx, raw);
  return err;
}

// The same, passing an error of f on once the pages are back.
template <class F>
inline void dbgrm_with_pages(dbgc *ctx, uint32_t n, F &&f, const char *heap_comment = nullptr) {
  if (dbgrm_protect_pages(ctx, n, static_cast<F &&>(f), heap_comment)) kgerse(ctx->gp);
}

#endif
