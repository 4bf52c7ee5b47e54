// ThreadSanitizer does not model fences and says so at each one; the
// fences here are for the machine, not for the sanitizer.
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#include "kernel/kghsfs.h"

#include <atomic>
#include <cstring>

#include "kernel/kge.h"
#include "kernel/kgsm.h"
#include "osd/skgapi.h"
#include "platform/runtime/lpm.h"
#include "platform/runtime/slrt.h"

namespace {

// The stream handle and the context share one address, so a handle passed to these methods must be
// the head of a kghsfsCtx.
inline kghsfsCtx *FS(kghsrs_stream *s) { return reinterpret_cast<kghsfsCtx *>(s); }
// Both parts count: after a failure with a callback, NOTOPEN is set while hdl is still held, so
// the file is no longer used but can still be closed.
inline bool isOpen(const kghsfsCtx *s) { return s->hdl && !(s->state & KGHSFS_NOTOPEN); }

// Another thread may sample the block: publish the state with full fences.
void setState(kghsfsCtx *s, uint32_t v) {
  if (!s->stats) return;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  s->stats->state = v;
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

// Gives 0 if the clock went backwards, so the unsigned totals do not jump by a huge amount.
inline uint64_t elapsed(uint64_t a, uint64_t b) { return b > a ? b - a : 0; }

void failed(kghsfsCtx *s) {
  // The mark is never cleared while the stream lives, and it makes all later writes and flushes
  // report KGHSRS_END. With an error callback the stream also counts as not open, which stops
  // reads and seeks from reaching the file.
  s->state |= KGHSFS_FAILED;
  if (s->errcb) {
    s->errcb(s->errarg);
    s->state |= KGHSFS_NOTOPEN;
  }
}

// Reopens a lazy stream for the next write or flush; a failure frees it.
int reopen(kghsfsCtx *s) {
  lpmpctx *pm = lpminit(0);
  lfictx *lfi = pm ? lfigctx(pm) : nullptr;
  if (!lfi) return 3;
  char dir[sizeof s->dir], fname[sizeof s->fname];
  memcpy(dir, s->dir, sizeof dir);
  memcpy(fname, s->fname, sizeof fname);
  // The flags 0x10 replace those of the first open and stay in s->oflags, where kghsfsSeek accepts
  // them as a writing mode.
  int rc = kghsfsLfiOpen(lfi, s, dir, fname, 0x10);
  if (rc != 0) {
    kghsfsLfiClose(s);
    // The whole context goes, callbacks and statistics pointer included, so a caller must return
    // at once and not use s again.
    memset(s, 0, sizeof *s);
    return rc;
  }
  s->state &= uint8_t(~KGHSFS_NOTOPEN);
  return 0;
}

void lazyClose(kghsfsCtx *s) {
  // Does nothing for an ordinary stream, whose file stays open between calls.
  if ((s->state & KGHSFS_LAZY) && s->hdl) {
    kghsfsLfiClose(s);
    s->state |= KGHSFS_NOTOPEN;
  }
}

}  // namespace

extern "C" {

// The entries are positional. Operations that a file stream does not offer point to the
// kghsrsnull_ methods.
const kghsrs_cbk kghsfsCbk = {
    kghsfsType,        kghsfsRead,          kghsrsnull_readcbk, kghsrsnull_readinto,
    kghsfsWrite,       kghsrsnull_writecbk, kghsrsnull_writefrom, kghsfsGetPtr,
    kghsfsSeek,        kghsfsFlush,         kghsfsClose,        kghsfsMaxBufSize,
    kghsrsnull_mark,   kghsrsnull_release,  kghsrsnull_jump,
};

int kghsfsLfiOpen(lfictx *lfi, kghsfsCtx *s, const char *dir, const char *fname, uint16_t oflags) {
  // A lazy stream must keep its names, buffer and callbacks across a reopen. Any other context is
  // cleared here, which is why the init methods fill in their fields only after the open.
  if (!(s->state & KGHSFS_LAZY)) memset(s, 0, sizeof *s);
  s->lfi = lfi;
  s->oflags = oflags;
  // A failure at any step returns 3 and leaves what was made so far in s; the caller releases it
  // with kghsfsLfiClose.
  s->path = lfimkpth(lfi, nullptr, dir, 1);
  if (!s->path) return 3;
  s->name = lfimknam(lfi, s->path, fname, nullptr, 2);
  if (!s->name) return 3;
  s->hdl = lfifini(lfi, oflags, 2, 0x40, 1, 1, "kghsfsLfiOpen[1]");
  if (!s->hdl) return 3;
  if (lfiopn(lfi, s->hdl, s->name) != 0) return 3;
  return 0;
}

void kghsfsLfiClose(kghsfsCtx *s) {
  // Releases the handle, then the name, then the path, and nulls each one. A second call therefore
  // does nothing, as when a lazy stream that is already closed is freed.
  if (s->hdl) lficls(s->lfi, s->hdl);
  s->hdl = nullptr;
  if (s->name) lfifno(s->lfi, s->name);
  s->name = nullptr;
  if (s->path) lfifpo(s->lfi, s->path);
  s->path = nullptr;
}

void kghsfsFreeCtx(kgsmp *, kghsrs_stream *st) {
  kghsfsCtx *s = FS(st);
  kghsfsLfiClose(s);
  memset(s, 0, sizeof *s);
}

int kghsfsInit(kgsmp *, kghsfsCtx *s, const char *dir, const char *fname, void *buf, uint32_t bufsz,
               uint16_t oflags) {
  if (!s) return 1;
  // LAZY must be off before the open, or kghsfsLfiOpen would keep the old contents of the context
  // instead of clearing them.
  s->state &= uint8_t(~KGHSFS_LAZY);
  lpmpctx *pm = lpminit(0);
  lfictx *lfi = pm ? lfigctx(pm) : nullptr;
  if (!lfi) return 3;
  if (kghsfsLfiOpen(lfi, s, dir, fname, oflags) != 0) {
    kghsfsLfiClose(s);
    memset(s, 0, sizeof *s);
    return 3;
  }
  s->state &= uint8_t(~KGHSFS_NOTOPEN);
  s->buf = buf;
  s->bufsz = bufsz;
  s->hdr.prov = reinterpret_cast<uintptr_t>(s);
  s->hdr.cbk = &kghsfsCbk;
  return 0;
}

int kghsfsInitWithCbk(kgsmp *ctx, kghsfsCtx *s, const char *dir, const char *fname, void *buf,
                      uint32_t bufsz, uint16_t oflags, kghsfsErrCbk cb, void *arg) {
  int rc = kghsfsInit(ctx, s, dir, fname, buf, bufsz, oflags);
  if (rc == 0) {
    // Set only after a successful init, because the open clears the context. A failed open is
    // therefore told by the return code and not through the callback.
    s->errcb = cb;
    s->errarg = arg;
  }
  return rc;
}

int kghsfsInitSimulateError(kgsmp *ctx, kghsfsCtx *s, const char *dir, const char *fname, void *buf,
                            uint32_t bufsz, uint16_t oflags, kghsfsErrCbk cb, void *arg) {
  int rc = kghsfsInitWithCbk(ctx, s, dir, fname, buf, bufsz, oflags, cb, arg);
  if (rc == 0) {
    // From here kghsfsWrite counts writes in simcnt and fails the eleventh.
    s->state |= KGHSFS_SIMERR;
    s->simcnt = 0;
  }
  return rc;
}

int kghsfsInitLazyLfi(kgsmp *ctx, kghsfsCtx *s, const char *dir, const char *fname, void *buf,
                      uint32_t bufsz, uint16_t oflags) {
  // The file is opened once now, with the caller's flags, so that a bad path shows at init and not
  // at the first write. It is then closed until a write or flush needs it.
  int rc = kghsfsInit(ctx, s, dir, fname, buf, bufsz, oflags);
  if (rc != 0) return rc;
  if (strlen(dir) > 200 || strlen(fname) > 30) return 3;
  // The copies are unbounded, so they rely on the length test above. reopen builds the path again
  // from them.
  strcpy(s->dir, dir);
  strcpy(s->fname, fname);
  s->state |= KGHSFS_LAZY;
  kghsfsLfiClose(s);
  s->state |= KGHSFS_NOTOPEN;
  return 0;
}

int kghsfsInitWithCbkLazyLfi(kgsmp *ctx, kghsfsCtx *s, const char *dir, const char *fname, void *buf,
                             uint32_t bufsz, uint16_t oflags, kghsfsErrCbk cb, void *arg) {
  int rc = kghsfsInitLazyLfi(ctx, s, dir, fname, buf, bufsz, oflags);
  if (rc == 0) {
    s->errcb = cb;
    s->errarg = arg;
  }
  return rc;
}

int kghsfsInitSTDOUT(kgsmp *, kghsfsCtx *s, void *buf, uint32_t bufsz) {
  if (!s) return 1;
  memset(s, 0, sizeof *s);
  lpmpctx *pm = lpminit(0);
  lfictx *lfi = pm ? lfigctx(pm) : nullptr;
  if (!lfi) return 3;
  s->hdl = lfistd(lfi, 1);
  if (!s->hdl) return 3;
  s->lfi = lfi;
  // A nonzero value is needed: kghsfsAddStats rejects 0, and kghsfsSeek needs the 0x02 bit to
  // write out the buffer. No name or path is set, so the file length of this stream reads as 0.
  s->oflags = 2;
  s->buf = buf;
  s->bufsz = bufsz;
  s->hdr.prov = reinterpret_cast<uintptr_t>(s);
  s->hdr.cbk = &kghsfsCbk;
  return 0;
}

int kghsfsAddWriteBeginCbk(kghsfsCtx *s, kghsfsWrBegin cb) {
  if (s) s->wrbegin = cb;
  return 0;
}

int kghsfsAddWriteEndCbk(kghsfsCtx *s, kghsfsWrEnd cb) {
  if (s) s->wrend = cb;
  return 0;
}

// Must follow the init, which clears the context. A context whose oflags are still 0 is refused
// with an error, as is a null argument.
void kghsfsAddStats(kgsmp *ctx, kghsfsCtx *s, kghsfsStats *block) {
  if (!s || s->oflags == 0 || !block)
    kgesin(ctx, ctx->kgefac_, "kghsfsAddStats:bad args", 3, KGE_NUM(s != nullptr),
           KGE_NUM(s ? s->oflags : 0), KGE_NUM(block != nullptr));
  s->stats = block;
}

int kghsfsType(kgsmp *, kghsrs_stream *) { return KGHSRS_TYPE_FILE; }

int kghsfsRead(kgsmp *, kghsrs_stream *st, uint32_t *count, void *buf) {
  kghsfsCtx *s = FS(st);
  setState(s, 1);
  const uint64_t t0 = s->stats ? sltrgftime64() : 0;
  // A stream that is not open reads 0 bytes with KGHSRS_OK, and a lazy one is not reopened for
  // reading.
  int64_t n = isOpen(s) ? lfird(s->lfi, s->hdl, buf, *count) : 0;
  setState(s, 0);
  const uint64_t t1 = s->stats ? sltrgftime64() : 0;
  int st2 = KGHSRS_OK;
  // Both negative results become KGHSRS_END with a count of 0, so a caller cannot tell them apart.
  if (n == -1 || n == -2) {
    *count = 0;
    st2 = KGHSRS_END;
  } else {
    *count = uint32_t(n);
  }
  if (s->stats) {
    s->stats->reads += 1;
    s->stats->rbytes += *count;
    s->stats->rtime += elapsed(t0, t1);
  }
  return st2;
}

int kghsfsWrite(kgsmp *, kghsrs_stream *st, uint32_t *count, const void *buf) {
  kghsfsCtx *s = FS(st);
  int status = KGHSRS_OK;
  if (s->wrbegin) s->wrbegin(0);
  // After a lost write nothing more is written: the data would have a hole.
  if (s->state & KGHSFS_FAILED) {
    *count = 0;
    status = KGHSRS_END;
    // The end callback runs on this path too, so each wrbegin is paired with a wrend.
    if (s->wrend) s->wrend(&status);
    return status;
  }
  setState(s, 2);
  const uint64_t t0 = s->stats ? sltrgftime64() : 0;
  int64_t n;
  if (isOpen(s)) {
    n = lfiwr(s->lfi, s->hdl, buf, *count);
  } else if (s->state & KGHSFS_LAZY) {
    int rc = reopen(s);
    // reopen has cleared the context, so the callbacks and statistics below no longer exist.
    if (rc != 0) return rc;
    n = lfiwr(s->lfi, s->hdl, buf, *count);
  } else {
    n = 0;
  }
  // Only a complete write is flushed; a short one goes back to the caller with its smaller count.
  if (n == int64_t(*count) && isOpen(s)) lfiflu(s->lfi, s->hdl);
  setState(s, 0);
  const uint64_t t1 = s->stats ? sltrgftime64() : 0;
  // The simulated failure: the first ten writes bring simcnt to 1 through 10, and the eleventh
  // makes it 11 and fails, although its data has already gone to the file. The tests before the
  // increment keep other writes from being counted.
  if ((s->state & KGHSFS_SIMERR) && s->errcb && isOpen(s) && ++s->simcnt > 10) {
    s->errcb(s->errarg);
    s->state |= KGHSFS_NOTOPEN | KGHSFS_FAILED;
    *count = 0;
    status = KGHSRS_END;
  } else {
    if (n == -1 || n == -2) {
      *count = 0;
      failed(s);
      status = KGHSRS_END;
    } else {
      *count = uint32_t(n);
    }
    if (s->stats) {
      s->stats->writes += 1;
      s->stats->wbytes += *count;
      s->stats->wtime += elapsed(t0, t1);
    }
  }
  lazyClose(s);
  // The callback gets the address of status, so it can change what the write returns. A lazy file
  // is already closed by then.
  if (s->wrend) s->wrend(&status);
  return status;
}

int kghsfsGetPtr(kgsmp *, kghsrs_stream *st, void **addr, uint32_t *len) {
  kghsfsCtx *s = FS(st);
  // Without an attached buffer there is nothing to lend, and the outputs are left untouched.
  if (!s->buf) return KGHSRS_NOOP;
  *addr = s->buf;
  *len = s->bufsz;
  return KGHSRS_OK;
}

uint32_t kghsfsMaxBufSize(kgsmp *, kghsrs_stream *st) {
  kghsfsCtx *s = FS(st);
  // Without a buffer the largest value stands for no limit.
  return s->buf ? s->bufsz : 0xFFFFFFFFu;
}

int kghsfsSeek(kgsmp *ctx, kghsrs_stream *st, int32_t offset, int origin) {
  kghsfsCtx *s = FS(st);
  // For a writing stream with a buffer, a forward relative seek does not move the file: it writes
  // that many bytes from the start of the buffer. After a caller fills 100 bytes obtained from
  // kghsfsGetPtr, a seek by 100 puts them in the file. An offset past bufsz raises an error.
  if ((s->oflags & (0x02 | 0x10)) && origin == KGHSRS_SEEK_CUR && offset >= 0 && s->buf) {
    // A cache over the attached buffer commits what it filled.
    if (uint32_t(offset) > s->bufsz)
      kgesin(ctx, ctx->kgefac_, "kghsfsSeek:beyond bufSize", 2, KGE_NUM(offset), KGE_NUM(s->bufsz));
    uint32_t n = uint32_t(offset);
    return kghsfsWrite(ctx, st, &n, s->buf);
  }
  if (isOpen(s)) {
    const bool rel = origin == KGHSRS_SEEK_CUR;
    // Widening before the negation matters for the lowest offset: -2147483648 has no positive
    // 32-bit counterpart.
    const uint64_t mag = offset < 0 ? uint64_t(-int64_t(offset)) : uint64_t(offset);
    // The distance is passed without a sign, and the last argument gives the direction: a relative
    // -10 becomes 10 with a false flag.
    if (lfiskbn(s->lfi, s->hdl, rel ? 1 : 0, mag, 0, !(offset < 0 && rel)) != 0) {
      failed(s);
      return KGHSRS_END;
    }
  }
  return KGHSRS_OK;
}

int kghsfsFlush(kgsmp *, kghsrs_stream *st, int) {
  kghsfsCtx *s = FS(st);
  int status = KGHSRS_OK;
  if (s->wrbegin) s->wrbegin(0);
  if (s->state & KGHSFS_FAILED) {
    status = KGHSRS_END;
  } else if (isOpen(s)) {
    if (lfiflu(s->lfi, s->hdl) != 0) {
      failed(s);
      status = KGHSRS_END;
    }
  } else if (s->state & KGHSFS_LAZY) {
    // A lazy stream is opened just for this flush and closed again below.
    int rc = reopen(s);
    if (rc != 0) return rc;
    if (lfiflu(s->lfi, s->hdl) != 0) {
      failed(s);
      status = KGHSRS_END;
    }
  }
  lazyClose(s);
  if (s->wrend) s->wrend(&status);
  return status;
}

void kghsfsClose(kgsmp *ctx, kghsrs_stream *st) {
  kghsfsCtx *s = FS(st);
  // A lost write is reported again when the stream goes.
  if ((s->state & KGHSFS_FAILED) && s->errcb) s->errcb(s->errarg);
  // Must come after the callback, since freeing clears errcb and errarg.
  kghsfsFreeCtx(ctx, st);
}

int kghsfsCloseAndDelete(kgsmp *, kghsfsCtx *s) {
  lfictx *lfi = s->lfi;
  if (s->hdl) lficls(lfi, s->hdl);
  s->hdl = nullptr;
  // The file is closed before it is deleted, and the name is released only afterwards because the
  // delete needs it. Without a name, as for standard output, the result is -1.
  int rc = s->name ? lfidlb(lfi, s->name) : -1;
  if (s->name) lfifno(lfi, s->name);
  if (s->path) lfifpo(lfi, s->path);
  memset(s, 0, sizeof *s);
  return rc;
}

uint64_t kghsfsFileLength(kghsfsCtx *s) { return s->name ? lfilenn(s->lfi, s->name) : 0; }

void kghsfsUb8ToString(uint64_t v, char *out) {
  static const char alpha[] = "0123456789abcdfghjkmnpqrstuvwxyz";
  // Thirteen characters of 5 bits would cover 65 bits, so the first one carries only the top 4.
  // The value 33 gives eleven zeros followed by "11". The width is fixed and the alphabet ascends,
  // so the texts sort like the numbers. out needs 14 bytes.
  out[0] = alpha[v >> 60];
  for (int i = 1; i <= 12; ++i) out[i] = alpha[(v >> (5 * (12 - i))) & 0x1f];
  out[13] = '\0';
}

int kghsfsNewfileStr(kghsfsNewfile *rec, int32_t kind, const char *name) {
  static const struct {
    const char *prefix;
    size_t kept;
    const char *ext;
  } kinds[8] = {{"qfz_", 20, ".rec"},      {"qfz_cap_", 5, ".start"}, {"qfz_inst_", 5, ".tmp"},
                {"qfz_", 20, ".extb"},     {"qfz_", 20, ".pp"},       {"qfz_", 20, ".wmd"},
                {"qfz_rep_", 5, ".start"}, {"ykt_", 20, ".trc"}};
  // Clearing the record also terminates the strings, which are copied below without their ending
  // zero.
  memset(rec, 0, sizeof *rec);
  if (kind < 1 || kind > 8) return 5;
  const auto &k = kinds[kind - 1];
  const size_t pl = strlen(k.prefix), el = strlen(k.ext);
  // These tests guard the table against a row that does not fit the record. The longest present
  // result is 29 characters: a prefix of 4, a kept part of 20 and ".extb".
  if (pl > 20) return 1;
  if (el > 10) return 3;
  if (pl + k.kept + el > 30) return 4;
  rec->kind = kind;
  memcpy(rec->prefix, k.prefix, pl);
  const size_t nl = strlen(name);
  const size_t take = nl < k.kept ? nl : k.kept;
  // The tail of the name is kept, not its start. Kind 2 with "0000000000011" keeps "00011" and
  // gives "qfz_cap_00011.start".
  memcpy(rec->namepart, name + nl - take, take);
  memcpy(rec->ext, k.ext, el);
  memcpy(rec->fname, rec->prefix, pl);
  memcpy(rec->fname + pl, rec->namepart, take);
  memcpy(rec->fname + pl + take, rec->ext, el);
  return 0;
}

int kghsfsNewfileInt(kghsfsNewfile *rec, int32_t kind, uint64_t id) {
  char text[14];
  kghsfsUb8ToString(id, text);
  // The kinds that keep 20 characters hold the whole 13-character id. Those that keep 5 hold its
  // low 25 bits, so ids 33554432 apart get the same name.
  return kghsfsNewfileStr(rec, kind, text);
}

}  // extern "C"
