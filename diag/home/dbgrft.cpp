// The trace-location stack.
#include "diag/home/dbgrft.h"

#include <cstdio>
#include <cstring>

#include "diag/home/dbgrint.h"
#include "kernel/kgapi.h"

namespace {

// Keeps a small stack of file locations: a push copies a path and a name into the next level, a
// pop gives that level up, and opens, closes, reads and writes act on the top level alone. A trace
// is one such level, pushed unopened by dbgrft_start_trace, opened by the first dbgrft_write_trace
// and closed by dbgrft_stop_trace. dbgrft_init_tloc has to run first, since the rest relies on the
// count, counters and descriptors it sets. Errors are raised through the kge calls, and the code
// after a raise counts on it not returning.
constexpr const char *kBufComment = "file buffer";

tloc_level *top(tloc *t) { return t->count > 0 ? &t->level[t->count - 1] : nullptr; }

// Formats "%s_%d" or "%s_%d_%s" into a name field; a result that does not
// fit the field is refused rather than cut.
void format_name(dbgc *ctx, char *dst, const char *name, int32_t n, const char *suffix) {
  // The text is built in tmp, so dst changes only once the length has passed. Name "abc", n 7 and
  // suffix "x" give "abc_7_x".
  char tmp[256];
  int len = suffix ? snprintf(tmp, sizeof tmp, "%s_%d_%s", name, n, suffix)
                   : snprintf(tmp, sizeof tmp, "%s_%d", name, n);
  if (len < 0 || len > DBGRF_NAME_LEN)
    kgesec3(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_TOOLONG, KGE_NUM(2), KGE_NUM(len < 0 ? 0 : len),
            KGE_NUM(DBGRF_NAME_LEN));
  memcpy(dst, tmp, size_t(len) + 1);
}

}  // namespace

extern "C" {

int dbgrft_init_tloc(dbgc *ctx, tloc *t) {
  // Old buffer pointers are overwritten without being freed, so the stack must be new or fully
  // popped.
  t->count = 0;
  for (auto &l : t->level) {
    dbgrfifd_init_filedesc(ctx, &l.fd);
    l.flags = 0;
    l.buf = nullptr;
  }
  memset(t->uses, 0, sizeof t->uses);
  return 1;
}

int dbgrft_open_top_file(dbgc *ctx, tloc *t, uint32_t openflags) {
  tloc_level *l = top(t);
  if (!l) return 1;
  if (!dbgrfosf_open_stream_file(ctx, &l->loc, openflags, &l->fd)) kgerse(ctx->gp);
  return 1;
}

int dbgrft_close_top_file(dbgc *ctx, tloc *t) {
  tloc_level *l = top(t);
  if (!l) return 1;
  // A level pushed with DBGRFT_NOOPEN may never have been opened, so a closed descriptor is no
  // error here.
  if (dbgrfifo_is_filedesc_open(ctx, &l->fd) && !dbgrfcf_close_file(ctx, &l->fd))
    kgerse(ctx->gp);
  return 1;
}

int dbgrft_tloc_push(dbgc *ctx, tloc *t, const pathinfo *pi, fileinfo *fi, int32_t svc,
                     uint32_t flags, uint32_t openflags) {
  return dbgr_framed(ctx, [&] {
    kgsmp *gp = ctx->gp;
    if (t->count >= DBGRFT_LEVELS) {
      if (ctx->printf_out)
        ctx->printf_out(gp, "### dbgrft_tloc_push: max count exceeded, count=%d, max=%d\n",
                        t->count, int(DBGRFT_LEVELS));
      kgesin(gp, dbgc_fac(ctx), "dbgrft_tloc_push_1", 2, KGE_NUM(t->count), KGE_NUM(DBGRFT_LEVELS));
    }
    // The id indexes the counters only; one outside them is a caller's fault.
    if (svc < 0 || svc >= DBGRFT_SERVICES)
      kgesin(gp, dbgc_fac(ctx), "dbgrft_tloc_push_2", 1, KGE_NUM(uint64_t(int64_t(svc))));
    // Checked before anything changes, so that a refused name leaves the
    // stack as it was.
    uint16_t uses = t->uses[svc];
    // With both flags set, the first push of "abc" keeps its name, the second becomes "abc_2" and
    // the third "abc_3". A pop does not lower the counter.
    if (flags & DBGRFT_COUNT) ++uses;
    if ((flags & DBGRFT_NUMBER) && uses != 1) {
      char old[DBGRF_NAME_LEN + 1];
      memcpy(old, fi->name, sizeof old);
      old[DBGRF_NAME_LEN] = '\0';
      format_name(ctx, fi->name, old, uses, nullptr);
    }
    t->uses[svc] = uses;
    ++t->count;
    tloc_level *l = top(t);
    // DBGRFT_HASBUF is set only after the allocation below and never taken from the caller, so a
    // pop finds no buffer to free if that allocation raises.
    l->flags = flags & ~uint32_t(DBGRFT_HASBUF);
    l->buf = nullptr;
    if (flags & DBGRFT_BUFFER) {
      l->buf = static_cast<dbgrft_buf *>(kghalf(gp, ctx->heap, sizeof(dbgrft_buf), 1, 0, kBufComment));
      l->flags |= DBGRFT_HASBUF;
      l->buf->valid = 0;
      l->buf->pos = 0;
    }
    l->loc.path = *pi;
    l->loc.file = *fi;
    // Comes last because the open works on the top level and uses the location just copied into
    // it.
    if (!(flags & DBGRFT_NOOPEN)) dbgrft_open_top_file(ctx, t, openflags);
    return 1;
  });
}

int dbgrft_tloc_pop(dbgc *ctx, tloc *t) {
  return dbgr_framed(ctx, [&] {
    if (t->count <= 0) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrft_tloc_pop_1", 1, KGE_NUM(t->count));
    tloc_level *l = top(t);
    if (l->flags & DBGRFT_HASBUF) {
      kghfrf(ctx->gp, ctx->heap, l->buf, kBufComment);
      // Pointer and flag are cleared before the close: if that raises, the level stays on the
      // stack, and another pop must not free the buffer again.
      l->buf = nullptr;
      l->flags &= ~uint32_t(DBGRFT_HASBUF);
    }
    dbgrft_close_top_file(ctx, t);
    --t->count;
    return 1;
  });
}

int dbgrft_setup_trace_filename(dbgc *ctx, fileinfo *fi, int32_t n, const char *name,
                                const char *suffix) {
  // With -1 the name is taken as a full name, and neither a number nor the suffix is added.
  if (n == -1) {
    if (!dbgrfsff_set_fileinfo_fullname(ctx, fi, name)) kgerse(ctx->gp);
    return 1;
  }
  char formatted[DBGRF_NAME_LEN + 1];
  format_name(ctx, formatted, name, n, suffix);
  if (!dbgrfsfn_set_fileinfo_namesvc(ctx, fi, DBGR_SVC_TRACE, formatted)) kgerse(ctx->gp);
  return 1;
}

int dbgrft_start_trace(dbgc *ctx, tloc *t, int32_t n, const char *name, const char *suffix) {
  pathinfo pi;
  memset(&pi, 0, sizeof pi);
  if (!dbgrfspsda_set_pathinfo_svctypediralt(ctx, &pi, DBGR_SVC_TRACE, 0, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr))
    kgerse(ctx->gp);
  fileinfo fi;
  memset(&fi, 0, sizeof fi);
  dbgrft_setup_trace_filename(ctx, &fi, n, name, suffix);
  if (!dbgrft_tloc_push(ctx, t, &pi, &fi, DBGR_SVC_TRACE, DBGRFT_COUNT | DBGRFT_NUMBER | DBGRFT_NOOPEN,
                        DBGRF_OF_APPEND | DBGRF_OF_CREATE))
    kgerse(ctx->gp);
  return 1;
}

int dbgrft_stop_trace(dbgc *ctx, tloc *t) {
  if (!dbgrft_tloc_pop(ctx, t)) kgerse(ctx->gp);
  return 1;
}

int dbgrft_write_trace(dbgc *ctx, tloc *t, const char *text, uint32_t len) {
  tloc_level *l = top(t);
  if (!l) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrft_write_trace_1", 1, KGE_NUM(t->count));
  if (!dbgrfifo_is_filedesc_open(ctx, &l->fd))
    dbgrft_open_top_file(ctx, t, DBGRF_OF_APPEND | DBGRF_OF_CREATE);
  uint32_t n = len;
  if (!dbgrfasf_append_stream_file(ctx, &l->fd, text, &n)) kgerse(ctx->gp);
  return 1;
}

int dbgrftpri(dbgc *ctx, tloc *t, slerc *rec, const char *text, uint32_t len, void *, void *) {
  // Leaving here also keeps text[len - 1] below from indexing before the text.
  if (len == 0) return 1;
  if (rec) slercClear(rec);
  // A failed write is raised (the writes below raise), never only noted
  // in the record.
  dbgrft_write_trace(ctx, t, text, len);
  if (text[len - 1] != '\n') dbgrft_write_trace(ctx, t, "\n", 1);
  return 1;
}

int dbgrft_read_buf(dbgc *ctx, tloc *t) {
  tloc_level *l = top(t);
  if (!l) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrft_read_buf", 1, KGE_NUM(t->count));
  if (!(l->flags & DBGRFT_HASBUF) || !l->buf)
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrft_read_buf_2", 1, KGE_NUM(l->flags));
  dbgrft_buf *b = l->buf;
  // The word says how much to read; the data area bounds it.
  if (b->valid == 0 || b->valid > DBGRFT_BUF_DATA) b->valid = DBGRFT_BUF_DATA;
  if (!dbgrfrsf_read_stream_file(ctx, &l->fd, b->data, &b->valid)) kgerse(ctx->gp);
  return 1;
}

}  // extern "C"
