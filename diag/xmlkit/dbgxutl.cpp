// Sub-heaps for the XML library, and its memory and stream callbacks over
// kernel heaps, repository files and kernel streams. Each callback body runs
// under dbgxutl::guard: an error is kept and the callback answers failure,
// since unwinding must not cross the library's C frames.
#include "diag/xmlkit/dbgxutl.h"

#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"

namespace dbgxutl {
thread_local int pending = 0;
}

using dbgxutl::guard;

extern "C" {

void dbgxutlHeapAlloc(kgsmp *kctx, kghds *parent, kghds **heap, uint32_t nbuckets) {
  uint32_t nb = nbuckets & 0xff;
  if (!nb) nb = 1;
  kghds *h = static_cast<kghds *>(
      kghalf(kctx, parent, KGH_DS_SIZE(nb), 1, 0, "dbgxutlHeapAlloc:allocDescriptor"));
  kghini(kctx, h, 4096, parent, KGH_NOALT, KGH_NOHET, KGH_NOSTAT, int(nb), nullptr, nullptr, 0,
         "dbgxutlHeapAlloc:initialize");
  *heap = h;
}

void dbgxutlHeapFree(kgsmp *kctx, kghds *parent, kghds **heap) {
  if (!heap || !*heap) return;
  kghfrh(kctx, *heap);
  kghfrf(kctx, parent, *heap, "dbgxutlHeapFree:kghfrf");
  *heap = nullptr;
}

dbgxutl_mctx *dbgxutlTvkmemInit(kgsmp *kctx, kghds *heap) {
  dbgxutl_mctx *m = static_cast<dbgxutl_mctx *>(
      kghalf(kctx, heap, sizeof(dbgxutl_mctx), 1, 0, "dbgxutlTvkmemInit:mctx"));
  m->kctx = kctx;
  m->heap = heap;
  int saved = dbgxutl::begin();
  m->mem = TvkMemInit(m, dbgxutlTvkmemAlloc, dbgxutlTvkmemFree);
  if (dbgxutl::end(saved)) {
    kghfrf(kctx, heap, m, "dbgxutlTvkmemInit:mctx");
    kgerse(kctx);
  }
  if (!m->mem) {
    kghfrf(kctx, heap, m, "dbgxutlTvkmemInit:mctx");
    kgesin(kctx, kctx->kgefac_, "dbgxutlTvkmemInit:1", 0);
  }
  return m;
}

int dbgxutlTvkmemTerm(dbgxutl_mctx *mctx) {
  if (!mctx) return 0;
  kgsmp *kctx = mctx->kctx;
  if (mctx->mem) dbgxutl::call(kctx, [&] {
      TvkMemTerm(mctx->mem);
      return 0;
    });
  mctx->mem = nullptr;
  kghfrf(kctx, mctx->heap, mctx, "dbgxutlTvkmemInit:mctx");
  return 1;
}

void *dbgxutlTvkmemAlloc(void *mctx, size_t size) {
  dbgxutl_mctx *m = static_cast<dbgxutl_mctx *>(mctx);
  void *p = nullptr;
  guard(m->kctx, [&] {
    // Not zeroed: the library and the XML layer write what they read (the
    // layer's objects clear themselves), and a parse makes thousands.
    p = kghalf(m->kctx, m->heap, size, 0, 0, "dbgxutlTvkmemAlloc:mem");
    if (!p) kgesin(m->kctx, m->kctx->kgefac_, "dbgxutlTvkmemAlloc:1", 1, KGE_NUM(size));
  });
  return p;
}

void dbgxutlTvkmemFree(void *mctx, void *addr) {
  dbgxutl_mctx *m = static_cast<dbgxutl_mctx *>(mctx);
  guard(m->kctx, [&] { kghfrf(m->kctx, m->heap, addr, "dbgxutlTvkmemFree:heap"); });
}

int dbgxutlWriteFileStreamCbk(void *sctx, void *, void *, const void *data, size_t len,
                              size_t *written) {
  dbgxutl_fstream *f = static_cast<dbgxutl_fstream *>(sctx);
  size_t done = 0;
  int err = guard(f->diag->gp, [&] {
    const char *p = static_cast<const char *>(data);
    while (done < len) {
      uint32_t n = len - done > 0x40000000u ? 0x40000000u : uint32_t(len - done);
      if (!dbgrfasf_append_stream_file(f->diag, f->fd, p + done, &n)) kgerse(f->diag->gp);
      if (n == 0) break;
      done += n;
    }
  });
  *written = done;
  return err ? 1 : 0;
}

int dbgxutlReadFileStreamCbk(void *sctx, void *, void *, void *buf, size_t cap, void **data,
                             size_t *len, int *eoi) {
  dbgxutl_fstream *f = static_cast<dbgxutl_fstream *>(sctx);
  kgsmp *k = f->diag->gp;
  uint32_t n = cap > 0x40000000u ? 0x40000000u : uint32_t(cap);
  int end = 0;
  int err = guard(k, [&] {
    int32_t before = kgetop(k);
    if (!dbgrfrsf_read_stream_file(f->diag, f->fd, buf, &n)) {
      // End of file is the end of the input, not an error.
      if (kgegec(k, 1) != DBGRF_ERR_EOF) kgerse(k);
      kge::drop_to(k, before);
      n = 0;
      end = 1;
    } else if (n == 0) {
      end = 1;
    }
  });
  *data = buf;
  *len = err ? 0 : n;
  *eoi = err ? 1 : end;
  return err ? 1 : 0;
}

int dbgxutlCloseFileStreamCbk(void *sctx, void *) {
  dbgxutl_fstream *f = static_cast<dbgxutl_fstream *>(sctx);
  int err = guard(f->diag->gp, [&] {
    if (!dbgrfcf_close_file(f->diag, f->fd)) kgerse(f->diag->gp);
  });
  return err ? 1 : 0;
}

int dbgxutlKernelStreamWriteCbk(void *sctx, void *, void *, const void *data, size_t len,
                                size_t *written) {
  dbgxutl_kstream *s = static_cast<dbgxutl_kstream *>(sctx);
  int rc = 1;
  uint32_t n = len > 0xffffffffu ? 0xffffffffu : uint32_t(len);
  guard(s->kctx, [&] {
    rc = s->stream->cbk->write(s->kctx, s->stream, &n, data) != 0 || n != len ? 1 : 0;
  });
  *written = rc ? 0 : n;
  return rc;
}

}  // extern "C"
