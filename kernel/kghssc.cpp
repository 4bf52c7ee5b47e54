// Stream cache (kghssc.h): a buffered stream over another with chunked, limited
// and fragmented framing; also the OS stream over a caller's file object.
#include "kernel/kghssc.h"

#include <cstring>

#include "kernel/kge.h"
#include "kernel/kghs.h"
#include "kernel/kghsc.h"
#include "kernel/kgsm.h"
#include "platform/runtime/lcv.h"

namespace {

// The cast holds only while hdr is the first member of kghsscStreamCache; kghssc_getptr() callers
// pass &c->hdr and get the whole cache back here.
inline kghsscStreamCache *SC(kghsrs_stream *s) { return reinterpret_cast<kghsscStreamCache *>(s); }
// The unsigned difference needs cur <= end, otherwise it wraps to a huge count; places where cur
// may lie beyond end test for that first.
inline uint32_t held(const kghsscStreamCache *c) { return uint32_t(c->end - c->cur); }
// The split relies on the numbering of the modes: a new read mode must stay below 5, and a new
// write mode must not.
inline bool isRead(const kghsscStreamCache *c) { return c->mode < 5; }

// Does not return, so callers go on without a check after it.
[[noreturn]] void ierr(kgsmp *ctx, const char *name) { kgesin(ctx, ctx->kgefac_, name, 0); }

// End of data of the layer below is an error when the caller asked so.
inline int eod(kgsmp *ctx, kghsscStreamCache *c, int st) {
  // Other statuses pass through unchanged, so callers can wrap a return value in this without
  // testing it first.
  if (st == KGHSRS_END && (c->flags & KGHSSC_F_EOD3113)) kgesec0(ctx, ctx->kgefac_, 3113);
  return st;
}

// In unbuffered mode a null start means that no piece of the layer below is borrowed.
// kghssc_fillbuffer() then skips its seek, and held() yields 0.
inline void clearBuf(kghsscStreamCache *c) { c->start = c->cur = c->end = c->fillend = nullptr; }

// Refills an empty read buffer and hands the new bytes to the trace.
int refill(kgsmp *ctx, kghsscStreamCache *c) {
  // Plain reading takes whatever the layer below gives; the other read modes go through
  // kghssc_getbuffer(), which stops at the end of the chunk, limit or fragment.
  int st = c->mode == KGHSSC_M_READ ? kghssc_fillbuffer(ctx, c) : kghssc_getbuffer(ctx, c);
  // Called after end has been cut to the current unit, so the trace does not see bytes that belong
  // to the next frame.
  if (st == KGHSRS_OK && c->trace && c->end > c->cur) c->trace(ctx, c->cur, held(c));
  return st;
}

// One line up to '\n' through kghsscGet; lines longer than the local buffer
// that lie wholly in the cache are taken in place.
int getLine(kgsmp *ctx, kghsscStreamCache *c, uint8_t *local, const uint8_t **line, uint32_t *len,
            kghsscTraceCbk trace) {
  int st = kghsscGet(ctx, c, local, 128, line, len, '\n');
  if (st != KGHSRS_OK) return st;
  // kghsscGet() consumes only 128 bytes when a line found in the cache is at least that long, yet
  // reports its full length. A line copied to local was consumed completely, hence the pointer
  // test.
  if (*len >= 128 && *line != local) {
    // Only 128 bytes were consumed: skip the rest and its delimiter.
    const uint8_t *nl = static_cast<const uint8_t *>(memchr(*line, '\n', size_t(c->end - *line)));
    // With 130 bytes before the '\n', rest is 130 + 1 - 128 = 3: the last two bytes of text and
    // the delimiter.
    uint32_t rest = uint32_t(nl - *line) + 1 - 128;
    kghsscSkip(ctx, c, &rest);
  }
  if (trace) trace(ctx, *line, *len);
  return KGHSRS_OK;
}

// Reads a chunk-size line; a line without CR or a size that does not
// convert is bad framing.
int sizeLine(kgsmp *ctx, kghsscStreamCache *c, uint32_t *size, kghsscTraceCbk trace) {
  uint8_t local[128];
  const uint8_t *line;
  uint32_t len;
  int st = getLine(ctx, c, local, &line, &len, trace);
  // End of data counts as bad framing here, because a size line was due.
  if (st != KGHSRS_OK) return KGHSRS_FAIL;
  if (len == 0 || line[len - 1] != '\r') return KGHSRS_FAIL;
  // Drops the '\r', then an extension from ';' on, then trailing blanks: "1a;x=y\r" becomes "1a",
  // which is 26. The blanks must go because close_chunk() and write_rest() pad their own size
  // lines with spaces.
  uint32_t n = len - 1;
  for (uint32_t i = 0; i < n; ++i)
    if (line[i] == ';') n = i;
  while (n && (line[n - 1] == ' ' || line[n - 1] == '\t')) --n;
  uint32_t v = 0;
  // The upper bound keeps a size within the range of the int32_t offsets that the streams' seek
  // takes.
  if (!lcvb24(reinterpret_cast<const char *>(line), n, &v, 16) || v > 0x7FFFFFFFu) return KGHSRS_FAIL;
  *size = v;
  return KGHSRS_OK;
}

// Reads the trailer up to its empty line.
int trailer(kgsmp *ctx, kghsscStreamCache *c, kghsscTraceCbk trace) {
  uint8_t local[128];
  for (;;) {
    const uint8_t *line;
    uint32_t len;
    if (getLine(ctx, c, local, &line, &len, trace) != KGHSRS_OK) return KGHSRS_FAIL;
    // Success is KGHSRS_END, not KGHSRS_OK: the empty line after the trailer is where the chunked
    // data ends, and callers hand that status on.
    if (len == 1 && line[0] == '\r') return KGHSRS_END;
  }
}

// Positions a chunk of size bytes behind the current point.
int startChunk(kgsmp *ctx, kghsscStreamCache *c, uint32_t size) {
  c->mode = KGHSSC_M_RCHUNK;
  if (c->cur == c->end) {
    // Only holds the size while the buffer is loaded; after a successful fill it is worked out
    // again from what arrived.
    c->remaining = size;
    int st = kghssc_fillbuffer(ctx, c);
    if (st != KGHSRS_OK) return st;
  }
  // With 100 bytes held, a chunk of 26 pulls end in to cur + 26 and leaves remaining at 0. A chunk
  // of 300 keeps all 100 and sets remaining to 200. fillend is not touched, so the bytes behind a
  // short chunk can be found again.
  const uint32_t avail = held(c);
  if (size < avail) {
    c->end = c->cur + size;
    c->remaining = 0;
  } else {
    c->remaining = size - avail;
  }
  return KGHSRS_OK;
}

}  // namespace

extern "C" {

// The initializers are positional and must follow the order of the fields in kghsrs_cbk.
const kghsrs_cbk kghsscCallbacks = {
    kghssc_type,  kghssc_read,  kghssc_readcbk, kghssc_readinto, kghssc_write,
    kghssc_writecbk, kghssc_writefrom, kghssc_getptr, kghssc_seek, kghssc_flush,
    kghssc_close, kghssc_bufsize, kghssc_mark, kghssc_release, kghssc_jump,
};

// Returns 1 when the caller's buffer is in use and 0 when the cache works in pieces borrowed from
// the layer below. In the first case buf must live as long as the cache; in the second it is
// ignored. under must not be null.
int kghsscInitStreamCache(kgsmp *ctx, kghsscStreamCache *c, kghsrs_stream *under, void *buf, uint32_t size,
                          uint8_t flags) {
  memset(c, 0, sizeof *c);
  c->hdr.prov = reinterpret_cast<uintptr_t>(c);
  c->hdr.cbk = &kghsscCallbacks;
  c->under = under;
  c->mode = (flags & KGHSSC_F_WRITE) ? KGHSSC_M_WRITE : KGHSSC_M_READ;
  c->flags = flags;
  // A size of all ones is how a layer says that it has no buffer to lend, as kghsos_bufsize()
  // does.
  c->buffered = under->cbk->bufsize(ctx, under) == 0xFFFFFFFFu;
  c->remaining = 0xFFFFFFFFu;
  if (c->buffered) {
    c->start = static_cast<uint8_t *>(buf);
    c->end = c->start + size;
    // A reader starts with cur at end, so it is empty and the first read refills. A writer starts
    // with the whole buffer as room.
    c->cur = (flags & KGHSSC_F_WRITE) ? c->start : c->end;
    c->fillend = c->end;
    c->bufsz = size;
  }
  return c->buffered;
}

int kghssc_type(kgsmp *, kghsrs_stream *) { return KGHSRS_TYPE_CACHE; }

// offset has two meanings that the position arithmetic elsewhere depends on: with an own buffer it
// is the stream position of the buffer's end, with a borrowed piece that of the piece's start.
int kghssc_fillbuffer(kgsmp *ctx, kghsscStreamCache *c) {
  if (!c->under) ierr(ctx, "kghsscfillb_closed");
  kghsrs_stream *u = c->under;
  if (c->buffered) {
    uint32_t n = c->bufsz;
    int st = u->cbk->read(ctx, u, &n, c->start);
    // The pointers stay as they were at end of data, so an empty buffer stays empty.
    if (st == KGHSRS_END) return eod(ctx, c, st);
    // A layer below that claims more than it was asked for is cut to the buffer.
    if (n > c->bufsz) n = c->bufsz;
    c->cur = c->start;
    c->end = c->fillend = c->start + n;
    c->offset += n;
    return st;
  }
  // The layer below still stands at the start of the borrowed piece. It must be moved past it
  // first, or getptr would hand out the same bytes again.
  if (c->start) {
    const uint32_t len = uint32_t(c->end - c->start);
    c->offset += len;
    int st = u->cbk->seek(ctx, u, int32_t(len), KGHSRS_SEEK_CUR);
    if (st != KGHSRS_OK) return st;
  }
  void *addr = nullptr;
  uint32_t len = 0;
  int st = u->cbk->getptr(ctx, u, &addr, &len);
  // Success with a null address is treated as end of data.
  if (st != KGHSRS_OK || !addr) {
    clearBuf(c);
    c->bufsz = 0;
    return eod(ctx, c, st != KGHSRS_OK ? st : KGHSRS_END);
  }
  c->start = c->cur = static_cast<uint8_t *>(addr);
  c->end = c->fillend = c->start + len;
  c->bufsz = len;
  return KGHSRS_OK;
}

// Loads the next bytes of the current chunk, limit or fragment. remaining counts the bytes of that
// unit that have not yet been fetched from below.
int kghssc_getbuffer(kgsmp *ctx, kghsscStreamCache *c) {
  // Unread bytes would be lost by the refill, so callers must use up the buffer or set cur to end
  // first.
  if (c->cur != c->end) ierr(ctx, "kghssc_getbuf");
  if (c->remaining != 0) {
    int st = kghssc_fillbuffer(ctx, c);
    if (st != KGHSRS_OK) return st;
    const uint32_t avail = held(c);
    // With remaining at 300 and fills of 200 bytes, the first fill leaves 100. The second sets end
    // to cur + 100 and remaining to 0, while the other 100 bytes wait between end and fillend.
    if (c->remaining < avail) {
      c->end = c->cur + c->remaining;
      c->remaining = 0;
    } else {
      c->remaining -= avail;
    }
    return st;
  }
  // remaining stays 0, so further reads at the limit keep returning end of data.
  if (c->mode == KGHSSC_M_RLIMIT) return KGHSRS_END;
  if (c->mode == KGHSSC_M_RFRAG) {
    if (c->flags & KGHSSC_F_LASTFRAG) return KGHSRS_END;
    return kghsscReadFragmentHeader(ctx, c);
  }
  // Chunked: the chunk's data is consumed; CRLF and the next size line follow.
  c->end = c->fillend;
  // Plain mode is needed while the framing is read: refill() then uses kghssc_fillbuffer() and
  // does not come back into this function. startChunk() sets the chunked mode again.
  c->mode = KGHSSC_M_READ;
  // The framing lines go to the trace one by one, not as raw buffers.
  kghsscTraceCbk saved = c->trace;
  c->trace = nullptr;
  uint8_t local[128];
  const uint8_t *line;
  uint32_t len;
  int st = getLine(ctx, c, local, &line, &len, saved);
  uint32_t size = 0;
  // The CRLF behind the chunk's data reaches this point as a line holding '\r', because getLine()
  // does not count the '\n'.
  if (st == KGHSRS_OK && (len < 1 || line[0] != '\r')) st = KGHSRS_FAIL;
  if (st == KGHSRS_OK) st = sizeLine(ctx, c, &size, saved) == KGHSRS_OK ? KGHSRS_OK : KGHSRS_FAIL;
  if (st == KGHSRS_OK && size == 0) st = trailer(ctx, c, saved);
  // Restored on failure as well, and before startChunk(), so that later refills report the chunk's
  // data again.
  c->trace = saved;
  if (st != KGHSRS_OK) return st == KGHSRS_END ? KGHSRS_END : KGHSRS_FAIL;
  return startChunk(ctx, c, size);
}

// A fragment starts with a four-byte big-endian word: the top bit marks the last fragment, the low
// 31 bits give its length. The bytes 80 00 00 64 announce a last fragment of 100 bytes.
int kghsscReadFragmentHeader(kgsmp *ctx, kghsscStreamCache *c) {
  c->end = c->fillend;
  // In plain mode kghssc_readbuf() can gather a header split over two buffers without taking it
  // for fragment data.
  c->mode = KGHSSC_M_READ;
  uint8_t b[4];
  uint32_t n = 4;
  if (held(c) > 4) {
    memcpy(b, c->cur, 4);
    c->cur += 4;
  } else {
    kghssc_readbuf(ctx, c, &n, b);
    if (n < 4) return KGHSRS_FAIL;
  }
  c->mode = KGHSSC_M_RFRAG;
  const uint32_t w = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  if (w & 0x80000000u) c->flags |= KGHSSC_F_LASTFRAG;
  const uint32_t L = w & 0x7FFFFFFFu;
  // The bytes left are counted in full: a buffer above 64 KiB is not cut.
  const uint32_t A = held(c);
  // For a length of 100 with 40 bytes held, 60 stay in remaining. With 300 held, end moves to cur
  // + 100 and the next header is found through fillend.
  if (L > A) {
    c->remaining = L - A;
  } else {
    c->remaining = 0;
    c->end = c->cur + L;
  }
  return KGHSRS_OK;
}

// count is the wanted size on entry and the copied size on return, also when a refill fails, so a
// short read at end of data still delivers its bytes.
int kghssc_readbuf(kgsmp *ctx, kghsscStreamCache *c, uint32_t *count, void *buf) {
  uint8_t *out = static_cast<uint8_t *>(buf);
  const uint32_t want = *count;
  uint32_t got = 0;
  for (;;) {
    uint32_t n = held(c);
    if (n > want - got) n = want - got;
    if (n) {
      memcpy(out + got, c->cur, n);
      c->cur += n;
      got += n;
    }
    // Tested before the refill, so a request that the buffer satisfies, or one for zero bytes,
    // does not touch the layer below.
    if (got == want) break;
    // A refill may succeed without bytes, for example on an empty fragment; the loop then simply
    // asks again.
    int st = refill(ctx, c);
    if (st != KGHSRS_OK) {
      *count = got;
      return st;
    }
  }
  *count = got;
  return KGHSRS_OK;
}

int kghssc_read(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, void *buf) {
  return kghssc_readn(ctx, SC(s), buf, count);
}

int kghssc_read1(kgsmp *ctx, kghsscStreamCache *c, uint8_t *byte) {
  if (c->cur < c->end) {
    *byte = *c->cur++;
    return KGHSRS_OK;
  }
  int st = refill(ctx, c);
  if (st != KGHSRS_OK) return st;
  if (c->cur >= c->end) ierr(ctx, "kghssc_badfill");
  *byte = *c->cur++;
  return KGHSRS_OK;
}

// Cached bytes go to the callback first to keep the order; what is still wanted is asked of the
// layer below, which calls the same callback without passing through this buffer.
int kghssc_readcbk(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, kghsrs_rdcb cb, void *cbctx) {
  kghsscStreamCache *c = SC(s);
  if (!c->under) ierr(ctx, "kghsscrdcbk_closed");
  const uint32_t want = *count;
  uint32_t done = 0;
  // The callback takes 16-bit lengths: larger pieces go in several calls.
  while (done < want && c->cur < c->end) {
    uint32_t n = held(c);
    if (n > want - done) n = want - done;
    // A request for 70000 cached bytes becomes calls of 65535 and 4465.
    if (n > 0xFFFF) n = 0xFFFF;
    cb(cbctx, c->cur, uint16_t(n), 0, 0);
    c->cur += n;
    done += n;
  }
  if (done == want) {
    *count = done;
    return KGHSRS_OK;
  }
  uint32_t rest = want - done;
  int st = c->under->cbk->readcbk(ctx, c->under, &rest, cb, cbctx);
  // Limits the count from below to what was asked, so the total cannot exceed the caller's
  // request.
  if (rest > want - done) rest = want - done;
  *count = done + rest;
  return eod(ctx, c, st);
}

// Writes the cached bytes to dst, then lets the layer below copy the rest to dst itself.
int kghssc_readinto(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, kghsrs_stream *dst) {
  kghsscStreamCache *c = SC(s);
  if (!c->under) ierr(ctx, "kghsscrdinto_closed");
  const uint32_t want = *count;
  uint32_t done = 0;
  if (c->cur < c->end) {
    uint32_t n = held(c) < want ? held(c) : want;
    int st = dst->cbk->write(ctx, dst, &n, c->cur);
    // dst reports how much it took; cur must not move past end even if that number is too large.
    if (n > held(c)) n = held(c);
    c->cur += n;
    done = n;
    if (st != KGHSRS_OK) {
      *count = done;
      return st;
    }
    if (done == want) {
      *count = done;
      return KGHSRS_OK;
    }
  }
  // The layer below has not yet moved over the borrowed piece. Without this seek its own readinto
  // would start with bytes that dst already has.
  if (!c->buffered && c->start) {
    const uint32_t len = uint32_t(c->end - c->start);
    c->offset += len;
    c->under->cbk->seek(ctx, c->under, int32_t(len), KGHSRS_SEEK_CUR);
    clearBuf(c);
  }
  uint32_t rest = want - done;
  int st = c->under->cbk->readinto(ctx, c->under, &rest, dst);
  if (rest > want - done) rest = want - done;
  done += rest;
  // These bytes bypassed the buffer, so the position has to be advanced by hand.
  c->offset += rest;
  // kghssc_getbuffer(), which refill() may call, raises an internal error unless the buffer is
  // used up.
  if (c->buffered) c->cur = c->end;
  refill(ctx, c);
  *count = done;
  return eod(ctx, c, st);
}

}  // extern "C"

namespace {

// The zero-size chunk and empty trailer that end a chunked stream.
constexpr uint8_t kChunkEnd[] = {'0', '\r', '\n', '\r', '\n'};

// One write through the cache's buffer: the caller's bytes, how many the
// buffer took, and how full it is.
struct BufWrite {
  kgsmp *ctx;
  kghsscStreamCache *c;
  kghsrs_stream *u;
  const uint8_t *in;
  uint32_t want;
  uint32_t h;           // the chunk's size line
  // Becomes the count that kghssc_writebuf() reports to its caller.
  uint32_t taken = 0;
  // Counted from the buffer's start, framing included, since this is the length that is sent down.
  uint32_t fill = 0;
  // 5 means that nothing is owed; 3 means that "0\r\n" fitted and the last two bytes must follow.
  uint32_t termAt = 5;  // terminator bytes from here on still to be written
};

// The bytes that fit go into the buffer.
void take_into_buffer(BufWrite *w, int textcopy) {
  kghsscStreamCache *c = w->c;
  uint32_t room = c->end > c->cur ? uint32_t(c->end - c->cur) : 0;
  if (room && w->want) {
    const uint32_t n = room < w->want ? room : w->want;
    // "ab", a zero byte and "cd" are stored as "ab" and three zeros. All five bytes still count as
    // taken, so lengths are the same as for a binary copy.
    if (textcopy) {
      // String-copy semantics: a zero byte ends the text, zeros fill the rest.
      const uint8_t *z = static_cast<const uint8_t *>(memchr(w->in, 0, n));
      const uint32_t t = z ? uint32_t(z - w->in) : n;
      memcpy(c->cur, w->in, t);
      memset(c->cur + t, 0, n - t);
    } else {
      memcpy(c->cur, w->in, n);
    }
    c->cur += n;
    w->taken = n;
  }
  w->fill = uint32_t(c->cur - c->start);
}

// The buffer's chunk gets its size line and closing CRLF; a chunk that
// holds nothing is dropped.
void close_chunk(BufWrite *w) {
  kghsscStreamCache *c = w->c;
  const uint32_t h = w->h;
  // In chunked writing, remaining is the offset of the open chunk's size line within the buffer,
  // not a count of bytes to come.
  uint8_t *H = c->start + c->remaining;
  if (c->cur == H + h) {
    // A size line with length 0 would end the chunked stream for its reader, so the reserved space
    // is given back instead.
    c->cur -= h;
    w->fill -= h;
  } else {
    // With remaining 0, h 6 and fill 106, the data length is 100, and the reserved six bytes
    // become "64", two blanks and CRLF.
    const uint32_t dlen = w->fill - c->remaining - h;
    char *f = reinterpret_cast<char *>(H);
    size_t k = lcv42h(dlen, f, h - 2);
    // A buffer larger than the size line was made for would write a
    // wrong length: refuse it rather than corrupt the framing.
    if (k == 0) ierr(w->ctx, "kghsscbadbuf");
    memset(f + k, ' ', h - 2 - k);
    f[h - 2] = '\r';
    f[h - 1] = '\n';
    // There is room for these two bytes because end is kept two short of the real end of the
    // buffer in chunked mode.
    c->cur[0] = '\r';
    c->cur[1] = '\n';
    c->cur += 2;
    w->fill += 2;
  }
  c->remaining = 0;
}

// As much of the stream's end as the buffer has room for.
void add_terminator(BufWrite *w) {
  kghsscStreamCache *c = w->c;
  // end cannot be used here: it stops two bytes early, and close_chunk() may already have moved
  // cur past it.
  const uint8_t *realEnd = c->start + c->bufsz;
  uint32_t r = realEnd > c->cur ? uint32_t(realEnd - c->cur) : 0;
  const uint32_t n = r < 5 ? r : 5;
  memcpy(c->cur, kChunkEnd, n);
  c->cur += n;
  w->fill += n;
  w->termAt = n;
}

// The filled buffer goes to the stream below (written from the buffer, or
// passed over when the buffer is the stream's own).
int flush_filled(BufWrite *w) {
  kghsscStreamCache *c = w->c;
  kghsrs_stream *u = w->u;
  // Nothing was written, as in unbuffered mode before the first piece has been borrowed.
  if (!w->fill) return KGHSRS_OK;
  int st;
  if (!c->buffered) {
    // The bytes were written in place into the lower stream's memory, so moving its position over
    // them is all that is needed.
    st = u->cbk->seek(w->ctx, u, int32_t(w->fill), KGHSRS_SEEK_CUR);
  } else {
    uint32_t n = w->fill;
    st = u->cbk->write(w->ctx, u, &n, c->start);
  }
  c->offset += w->fill;
  // After a failed seek the borrowed piece is no longer used; the next write has to fetch one
  // again.
  if (st != KGHSRS_OK && !c->buffered) clearBuf(c);
  return st;
}

// A buffer to write into next: the same one, or the stream's next piece
// of its own; a chunk leaves room for its size line.
int fresh_buffer(BufWrite *w) {
  kghsscStreamCache *c = w->c;
  if (!c->buffered) {
    void *addr = nullptr;
    uint32_t len = 0;
    // Must come after flush_filled() has moved the lower stream, otherwise the same piece would be
    // returned.
    int g = w->u->cbk->getptr(w->ctx, w->u, &addr, &len);
    if (g != KGHSRS_OK || !addr) {
      clearBuf(c);
      return g != KGHSRS_OK ? g : KGHSRS_END;
    }
    c->start = static_cast<uint8_t *>(addr);
    c->end = c->start + len;
    c->bufsz = len;
  }
  if (c->mode == KGHSSC_M_WCHUNK) {
    // The size line can only be written once the chunk's length is known, so its h bytes are
    // skipped now and filled in by close_chunk().
    c->cur = c->start + w->h;
    c->remaining = 0;
    // A newly borrowed piece comes with its full length. An own buffer was shortened once in
    // kghsscSetWriteChunked() and keeps that end.
    if (!c->buffered) c->end -= 2;
  } else {
    c->cur = c->start;
  }
  return KGHSRS_OK;
}

int write_through(BufWrite *w, const uint8_t *p, uint32_t n) {
  uint32_t k = n;
  int st = w->u->cbk->write(w->ctx, w->u, &k, p);
  // Counts what the layer below reports as written, so the position also moves on a partial write.
  w->c->offset += k;
  return st;
}

// What the buffer did not take: the last write's bytes and the rest of the
// stream's end go straight down; else they go into the fresh buffer, or
// past it (as a chunk of their own) when they do not fit.
int write_rest(BufWrite *w, int final) {
  kghsscStreamCache *c = w->c;
  const uint8_t *rest = w->in + w->taken;
  uint32_t restn = w->want - w->taken;
  int st = KGHSRS_OK;
  // No fresh buffer was fetched for the last write, so what is left cannot be cached and goes down
  // at once.
  if (final) {
    if (restn) st = write_through(w, rest, restn);
    if (st == KGHSRS_OK && w->termAt < 5 && c->mode == KGHSSC_M_WCHUNK)
      st = write_through(w, kChunkEnd + w->termAt, 5 - w->termAt);
    w->taken = w->want;
  } else if (restn) {
    const uint32_t space = c->end > c->cur ? uint32_t(c->end - c->cur) : 0;
    // The rest goes into the buffer if it fits completely; otherwise none of it does, which saves
    // splitting it over several buffers.
    if (restn <= space) {
      memcpy(c->cur, rest, restn);
      c->cur += restn;
    } else if (c->mode == KGHSSC_M_WCHUNK) {
      // Eight hex digits hold any uint32_t, so unlike the buffer's own size line this one cannot
      // be too narrow. A rest of 100 bytes gives "64", six blanks and CRLF.
      char line[10];
      size_t k = lcv42h(restn, line, 8);
      memset(line + k, ' ', 8 - k);
      line[8] = '\r';
      line[9] = '\n';
      st = write_through(w, reinterpret_cast<const uint8_t *>(line), 10);
      if (st == KGHSRS_OK) st = write_through(w, rest, restn);
      if (st == KGHSRS_OK) st = write_through(w, reinterpret_cast<const uint8_t *>("\r\n"), 2);
      // The direct writes moved the lower stream, so the piece borrowed before them no longer
      // matches its position. An own buffer is still empty and stays usable.
      if (st == KGHSRS_OK && !c->buffered) st = fresh_buffer(w);
    } else {
      st = write_through(w, rest, restn);
      if (st == KGHSRS_OK && !c->buffered) st = fresh_buffer(w);
    }
    w->taken = w->want;
  }
  return st;
}

}  // namespace

extern "C" {

// Sends the buffer down and sets up the next one. A call with *count 0 and final 0 is a plain
// flush that leaves fresh room; kghssc_getptr(), kghssc_flush() and kghsscSetWriteChunked() use it
// that way.
int kghssc_writebuf(kgsmp *ctx, kghsscStreamCache *c, uint32_t *count, const void *data, int final,
                    int textcopy) {
  if (!c->under) ierr(ctx, "kghsscwrbuf_closed");
  // Copies the cache's pointers and counters, not the bytes in the buffer.
  const kghsscStreamCache saved = *c;
  int result = KGHSRS_OK;
  kge_protect(
      ctx,
      [&] {
        BufWrite w{ctx, c, c->under, static_cast<const uint8_t *>(data), *count, c->chdrlen};
        // The order matters: the chunk's length must include the new bytes, the stream's end must
        // follow the closed chunk, and the buffer must go down before the rest that did not fit.
        take_into_buffer(&w, textcopy);
        // Without a buffer there is no reserved size line to fill in.
        if (c->mode == KGHSSC_M_WCHUNK && w.fill != 0) close_chunk(&w);
        if (final && c->mode == KGHSSC_M_WCHUNK) add_terminator(&w);
        int st = flush_filled(&w);
        if (st == KGHSRS_OK && !final) st = fresh_buffer(&w);
        if (st == KGHSRS_OK) st = write_rest(&w, final);
        *count = w.taken;
        result = st;
      },
      [&](int) {
        *c = saved;
        // The lower stream may have moved before the error, so the restored pointers into its
        // memory are dropped.
        if (!c->buffered) clearBuf(c);
        kgerse(ctx);
      });
  return result;
}

int kghssc_write(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, const void *buf) {
  return kghssc_writen(ctx, SC(s), buf, count);
}

int kghssc_write1(kgsmp *ctx, kghsscStreamCache *c, uint8_t byte) {
  uint32_t n = 1;
  return kghssc_writen(ctx, c, &byte, &n);
}

int kghssc_write2(kgsmp *ctx, kghsscStreamCache *c, const void *two) {
  uint32_t n = 2;
  return kghssc_writen(ctx, c, two, &n);
}

int kghssc_writecbk(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, kghsrs_wrcb cb, void *cbctx) {
  kghsscStreamCache *c = SC(s);
  if (!c->under) ierr(ctx, "kghsscwrcbk_closed");
  const uint32_t want = *count;
  uint32_t done = 0;
  uint32_t room = c->end > c->cur ? uint32_t(c->end - c->cur) : 0;
  // The callback takes its length as uint16_t, so larger room is offered only in part.
  if (room > 0xFFFF) room = 0xFFFF;
  if (room) {
    uint16_t n = uint16_t(want < room ? want : room);
    const uint16_t offered = n;
    int fin = 0;
    // The callback writes straight into the buffer and sets n to what it produced. Setting fin to
    // 1 ends the stream, and then nothing from this call is counted.
    cb(cbctx, c->cur, &n, &fin);
    if (fin == 1) {
      *count = 0;
      return KGHSRS_END;
    }
    // The callback may not claim more than it was offered.
    if (n > offered) n = offered;
    c->cur += n;
    done = n;
    if (done == want) {
      *count = done;
      return KGHSRS_OK;
    }
  }
  uint32_t rest = want - done;
  int st = c->under->cbk->writecbk(ctx, c->under, &rest, cb, cbctx);
  if (rest > want - done) rest = want - done;
  *count = done + rest;
  return eod(ctx, c, st);
}

// The source reads straight into the free part of the buffer, which saves an intermediate copy.
int kghssc_writefrom(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, kghsrs_stream *src) {
  kghsscStreamCache *c = SC(s);
  if (!c->under) ierr(ctx, "kghsscwrfrom_closed");
  const uint32_t want = *count;
  const uint32_t room = c->end > c->cur ? uint32_t(c->end - c->cur) : 0;
  uint32_t n = want < room ? want : room;
  const uint32_t asked = n;
  int st = KGHSRS_OK;
  if (n) st = src->cbk->read(ctx, src, &n, c->cur);
  if (n > asked) n = asked;
  // Bytes that arrived together with the failure or end of data are kept in the buffer and
  // reported in count.
  if (st != KGHSRS_OK) {
    *count = n;
    c->cur += n;
    return eod(ctx, c, st);
  }
  c->cur += n;
  if (n == want) {
    *count = n;
    return KGHSRS_OK;
  }
  uint32_t rest = want - n;
  st = c->under->cbk->writefrom(ctx, c->under, &rest, src);
  if (rest > want - n) rest = want - n;
  *count = n + rest;
  return st;
}

// Gives the unread bytes when reading and the free room when writing. The position does not move:
// the caller has to advance it for the bytes it used, as kghssccvcopy() does with cur.
int kghssc_getptr(kgsmp *ctx, kghsrs_stream *s, void **addr, uint32_t *len) {
  kghsscStreamCache *c = SC(s);
  if (c->cur >= c->end) {
    int st;
    if (isRead(c)) {
      st = refill(ctx, c);
    } else {
      // A write of no bytes sends the full buffer down and leaves an empty one.
      uint32_t zero = 0;
      st = kghssc_writebuf(ctx, c, &zero, nullptr, 0, 0);
    }
    if (st != KGHSRS_OK) return eod(ctx, c, st);
  }
  *addr = c->cur;
  *len = held(c);
  return KGHSRS_OK;
}

int kghssc_seek(kgsmp *ctx, kghsrs_stream *s, int32_t offset, int origin) {
  kghsscStreamCache *c = SC(s);
  if (!c->under) return KGHSRS_NOOP;
  kghsrs_stream *u = c->under;
  // After a move that is not relative to the current point, the cached bytes no longer match the
  // position, so they are dropped before the layer below moves.
  if (origin != KGHSRS_SEEK_CUR) {
    if (!c->buffered) clearBuf(c);
    else if (isRead(c)) c->cur = c->end;
    else c->cur = c->start;
    return u->cbk->seek(ctx, u, offset, origin);
  }
  if (offset <= 0) return KGHSRS_OK;
  uint32_t left = uint32_t(offset);
  if (left <= held(c)) {
    c->cur += left;
    return KGHSRS_OK;
  }
  // Fragments have headers between their data that must not count as skipped bytes, so that mode
  // has to walk from fragment to fragment below.
  if (c->mode != KGHSSC_M_RFRAG) {
    left -= held(c);
    c->cur = c->end;
    return u->cbk->seek(ctx, u, int32_t(left), KGHSRS_SEEK_CUR);
  }
  while (left) {
    const uint32_t n = held(c) < left ? held(c) : left;
    c->cur += n;
    left -= n;
    if (!left) break;
    // Moves the lower stream to the end of this fragment's part. Clearing start afterwards keeps
    // kghssc_fillbuffer() from making the same move twice.
    if (!c->buffered && c->start) {
      const uint32_t len = uint32_t(c->end - c->start);
      c->offset += len;
      u->cbk->seek(ctx, u, int32_t(len), KGHSRS_SEEK_CUR);
      clearBuf(c);
    }
    int st = kghssc_getbuffer(ctx, c);
    if (st != KGHSRS_OK) return st;
  }
  return KGHSRS_OK;
}

// Does not end a chunked stream even when final is set; the closing zero-size chunk is written by
// kghssc_close().
int kghssc_flush(kgsmp *ctx, kghsrs_stream *s, int final) {
  kghsscStreamCache *c = SC(s);
  if (!c->under) return KGHSRS_NOOP;
  if (isRead(c)) return KGHSRS_OK;
  const uint32_t fillNow = uint32_t(c->cur - c->start);
  // In chunked mode the reserved size line already counts as fill. With remaining 0 and a size
  // line of 6 bytes, a fill of 6 therefore means that there is no data.
  const bool hasData = c->mode == KGHSSC_M_WCHUNK ? fillNow > c->remaining + c->chdrlen : fillNow > 0;
  if (hasData) {
    uint32_t zero = 0;
    int st = kghssc_writebuf(ctx, c, &zero, nullptr, 0, 0);
    if (st != KGHSRS_OK) return st;
  }
  // A flush that is not final hands the bytes to the layer below but does not make that layer
  // flush its own.
  if (!final) return KGHSRS_OK;
  int st = c->under->cbk->flush(ctx, c->under, 1);
  if (!c->buffered) clearBuf(c);
  else if (c->mode != KGHSSC_M_WCHUNK) c->cur = c->start;
  return st;
}

// Flushes the layer below but does not close it, and leaves under set.
void kghssc_close(kgsmp *ctx, kghsrs_stream *s) {
  kghsscStreamCache *c = SC(s);
  if (!c->under) return;
  if (!isRead(c)) {
    // A chunked stream needs its end written even when the buffer holds no data.
    if (c->cur > c->start || c->mode == KGHSSC_M_WCHUNK) {
      uint32_t zero = 0;
      if (kghssc_writebuf(ctx, c, &zero, "", 1, 0) != KGHSRS_OK) return;
    }
    c->under->cbk->flush(ctx, c->under, 1);
    // Leaving chunked mode keeps a second close from writing the stream's end again.
    c->mode = KGHSSC_M_WRITE;
  }
  if (!c->buffered) {
    clearBuf(c);
    c->bufsz = 0;
  } else {
    c->cur = c->start;
  }
}

uint32_t kghssc_bufsize(kgsmp *ctx, kghsrs_stream *s) {
  kghsscStreamCache *c = SC(s);
  if (!c->under) return 0xFFFFFFFFu;
  // An open cache reports a real size, its own or the one below, so a cache stacked on it borrows
  // its pieces instead of needing another buffer.
  return c->buffered ? c->bufsz : c->under->cbk->bufsize(ctx, c->under);
}

// When reading through an own buffer, an offset of 8192 with 192 bytes unread gives 8000. With a
// borrowed piece starting at 8000 and 50 bytes used, the result is 8050.
int kghssc_mark(kgsmp *, kghsrs_stream *s, uint64_t *pos) {
  kghsscStreamCache *c = SC(s);
  if (!c->under) return KGHSRS_NOOP;
  *pos = c->buffered ? uint32_t(c->offset - held(c)) : uint32_t(c->offset + uint32_t(c->cur - c->start));
  return KGHSRS_OK;
}

int kghssc_release(kgsmp *ctx, kghsrs_stream *s, uint64_t pos) {
  kghsscStreamCache *c = SC(s);
  if (!c->under) return KGHSRS_NOOP;
  return c->under->cbk->release(ctx, c->under, pos);
}

int kghssc_jump(kgsmp *ctx, kghsrs_stream *s, uint64_t pos) {
  kghsscStreamCache *c = SC(s);
  if (!c->under) return KGHSRS_NOOP;
  const uint32_t p = uint32_t(pos);
  if (c->buffered) {
    // offset is the position behind the buffer here. With offset 8192 and 4096 bytes loaded the
    // buffer starts at 4096, so a jump to 5000 only sets cur to start + 904.
    const uint32_t bstart = c->offset - uint32_t(c->end - c->start);
    if (c->offset != 0 && p >= bstart && p < c->offset) {
      c->cur = c->start + (p - bstart);
      return KGHSRS_OK;
    }
    c->cur = c->end;
  } else {
    if (c->start && p >= c->offset && p < c->offset + c->bufsz) {
      c->cur = c->start + (p - c->offset);
      return KGHSRS_OK;
    }
    clearBuf(c);
  }
  // Must be set before the fill below, which adds the newly loaded length to it when the cache has
  // its own buffer.
  c->offset = p;
  // The result of this jump is what the caller gets; the fill after it only loads the buffer ahead
  // of the next read.
  int st = c->under->cbk->jump(ctx, c->under, pos);
  if (c->mode == KGHSSC_M_READ) kghssc_fillbuffer(ctx, c);
  else kghssc_getbuffer(ctx, c);
  return st;
}

// Writes an integer in one to nine bytes, the high bits first. The number of leading one bits in
// the first byte tells how many bytes follow.
int kghssc_putcbn(kgsmp *ctx, kghsscStreamCache *c, uint64_t v) {
  uint8_t b[9];
  uint32_t n;
  if (v < 0x80) {
    b[0] = uint8_t(v);
    n = 1;
  } else if (v >= (uint64_t(1) << 56)) {
    b[0] = 0xFF;
    for (int i = 0; i < 8; ++i) b[1 + i] = uint8_t(v >> (56 - 8 * i));
    n = 9;
  } else {
    // n bytes carry 7 * n bits of value. 300 does not fit in 7 bits but in 14, so n is 2 and the
    // bytes are 0x81 0x2C. Values of 2^56 and above were handled before, so n stops at 8 at the
    // latest.
    n = 2;
    while (v >= (uint64_t(1) << (7 * n))) ++n;
    // n-1 one bits, a zero bit, then the top bits of v.
    const uint8_t ones = uint8_t(0xFF00u >> (n - 1));
    b[0] = uint8_t(ones | uint8_t(v >> (8 * (n - 1))));
    for (uint32_t i = 1; i < n; ++i) b[i] = uint8_t(v >> (8 * (n - 1 - i)));
  }
  for (uint32_t i = 0; i < n; ++i) {
    // The check is made for each byte, so a number may be split over two buffers.
    if (c->cur < c->end) {
      *c->cur++ = b[i];
    } else {
      int st = kghssc_write1(ctx, c, b[i]);
      if (st != KGHSRS_OK) return st;
    }
  }
  return KGHSRS_OK;
}

// Reverses kghssc_putcbn(). A read that fails at any byte gives a result of all one bits.
uint64_t kghssc_getcbn(kgsmp *ctx, kghsscStreamCache *c) {
  uint8_t b;
  if (kghssc_read1(ctx, c, &b) != KGHSRS_OK) return ~uint64_t(0);
  if (b < 0x80) return b;
  int k = 0;
  while (k < 8 && (b & (0x80 >> k))) ++k;
  // For 0x81 0x2C, k is 1 and the mask 0x3F leaves 1 from the first byte; the next step gives 1 *
  // 256 + 44 = 300. With eight leading ones the first byte carries no value bits.
  uint64_t v = k >= 8 ? 0 : uint64_t(b & (0xFF >> (k + 1)));
  for (int i = 0; i < k; ++i) {
    uint8_t x;
    if (kghssc_read1(ctx, c, &x) != KGHSRS_OK) return ~uint64_t(0);
    v = (v << 8) | x;
  }
  return v;
}

// Finds the bytes up to delim, either in place in the cache or, when they cross a refill, copied
// to local. An address inside the cache is good only until the buffer is next refilled or reused.
int kghsscGet(kgsmp *ctx, kghsscStreamCache *c, uint8_t *local, uint32_t size, const uint8_t **addr,
              uint32_t *len, uint8_t delim) {
  *len = 0;
  *addr = local;
  if (c->cur >= c->end) {
    int st = refill(ctx, c);
    if (st != KGHSRS_OK) return st;
  }
  const uint8_t *d = static_cast<const uint8_t *>(memchr(c->cur, delim, held(c)));
  if (d) {
    *addr = c->cur;
    *len = uint32_t(d - c->cur);
    // A result shorter than size consumes the delimiter too. Otherwise only size bytes are
    // consumed although *len gives the full length: with size 128 and the delimiter at 130, two
    // bytes and the delimiter remain.
    c->cur = *len >= size ? c->cur + size : const_cast<uint8_t *>(d) + 1;
    return KGHSRS_OK;
  }
  uint32_t n = 0;
  for (;;) {
    if (c->cur >= c->end) {
      int st = refill(ctx, c);
      if (st != KGHSRS_OK) {
        *len = n;
        return st;
      }
      continue;
    }
    const uint8_t ch = *c->cur++;
    // On this path local must hold the bytes and the delimiter, so at most size - 1 bytes may come
    // before it.
    if (n >= size) {
      *len = n;
      return KGHSRS_FAIL;
    }
    // The delimiter is stored as well but not counted in *len.
    local[n] = ch;
    if (ch == delim) break;
    ++n;
  }
  *len = n;
  return KGHSRS_OK;
}

// Returns KGHSRS_OK even when the data ends early; the caller has to compare *count with what it
// asked for.
int kghsscSkip(kgsmp *ctx, kghsscStreamCache *c, uint32_t *count) {
  uint32_t want = *count, done = 0;
  while (done < want) {
    if (c->cur >= c->end) {
      if (refill(ctx, c) != KGHSRS_OK) break;
      continue;
    }
    uint32_t n = held(c) < want - done ? held(c) : want - done;
    c->cur += n;
    done += n;
  }
  *count = done;
  return KGHSRS_OK;
}

int kghsscSetWriteChunked(kgsmp *ctx, kghsscStreamCache *c) {
  if (!c->under) ierr(ctx, "kghsscswc_closed");
  if (c->mode != KGHSSC_M_WRITE) ierr(ctx, "kghsscnotwrnorm");
  // The size line must be wide enough for the largest chunk, so its width follows from the lower
  // stream's size in hex digits, at least four, plus CRLF. 0x1000 gives 6 bytes, 0x10000 gives 7.
  uint32_t bs = c->under->cbk->bufsize(ctx, c->under);
  uint32_t digits = 0;
  do {
    ++digits;
    bs >>= 4;
  } while (bs);
  const uint32_t h = 2 + (digits > 4 ? digits : 4);
  uint32_t room = c->end > c->cur ? uint32_t(c->end - c->cur) : 0;
  // The size line has to lie in one piece, so a nearly full buffer is sent down first. A fresh one
  // must then hold the size line, the closing CRLF and at least one byte of data.
  if (room < h) {
    uint32_t zero = 0;
    int st = kghssc_writebuf(ctx, c, &zero, nullptr, 0, 0);
    if (st != KGHSRS_OK) return eod(ctx, c, st);
    room = c->end > c->cur ? uint32_t(c->end - c->cur) : 0;
    if (room <= h + 2) ierr(ctx, "kghsscbadbuf");
  }
  c->chdrlen = uint8_t(h);
  // The first chunk may start behind plain bytes that are still in the buffer. With 200 of them,
  // its size line is at offset 200.
  c->remaining = uint32_t(c->cur - c->start);
  c->cur += h;
  // Reserves the two bytes for the closing CRLF that close_chunk() writes without checking for
  // room.
  c->end -= 2;
  c->mode = KGHSSC_M_WCHUNK;
  return KGHSRS_OK;
}

int kghsscSetReadChunked(kgsmp *ctx, kghsscStreamCache *c, int on) {
  if (!on) {
    // Chunked reading may not be switched off while the buffer still holds unread data of the
    // chunk.
    if (c->mode == KGHSSC_M_RCHUNK && c->cur < c->end) ierr(ctx, "kghsschunkend");
    c->mode = KGHSSC_M_READ;
    c->remaining = 0xFFFFFFFFu;
    return KGHSRS_OK;
  }
  // The first size line must be read as plain data, before any chunk is in effect.
  c->mode = KGHSSC_M_READ;
  uint32_t size = 0;
  int st = sizeLine(ctx, c, &size, c->trace);
  if (st != KGHSRS_OK) return KGHSRS_FAIL;
  // A body without data gives KGHSRS_END at once, after its trailer has been read.
  if (size == 0) return trailer(ctx, c, c->trace);
  return startChunk(ctx, c, size);
}

// The limit counts from the current point, cached bytes included. With 50 bytes held, a limit of
// 80 leaves 30 to fetch, while a limit of 20 moves end to cur + 20.
void kghsscSetLimited(kgsmp *, kghsscStreamCache *c, uint32_t limit) {
  c->mode = KGHSSC_M_RLIMIT;
  if (limit > held(c)) {
    c->remaining = limit - held(c);
  } else {
    c->end = c->cur + limit;
    c->remaining = 0;
  }
}

void kghsscSetUnlimited(kgsmp *, kghsscStreamCache *c) { c->mode = KGHSSC_M_READ; }

int kghsscSetReadFragmented(kgsmp *ctx, kghsscStreamCache *c, int on) {
  if (on) {
    // A flag left from an earlier fragmented read would end this one after its first fragment.
    c->flags &= uint8_t(~KGHSSC_F_LASTFRAG);
    return kghsscReadFragmentHeader(ctx, c);
  }
  if (c->mode == KGHSSC_M_RFRAG) {
    // Makes the bytes already loaded behind the fragment readable as plain data.
    c->end = c->fillend;
    c->mode = KGHSSC_M_READ;
  }
  return KGHSRS_OK;
}

void kghsscPinBuffer(kgsmp *, kghsscStreamCache *c) { c->flags |= KGHSSC_F_PINNED; }
void kghsscUnpinBuffer(kgsmp *, kghsscStreamCache *c) { c->flags &= uint8_t(~KGHSSC_F_PINNED); }

void kghsscStartTrace(kgsmp *ctx, kghsscStreamCache *c, kghsscTraceCbk cb) {
  c->trace = cb;
  // These bytes were loaded before the trace was set, so no later refill would report them.
  if (cb && isRead(c) && c->cur < c->end) cb(ctx, c->cur, held(c));
}

void kghsscStopTrace(kgsmp *, kghsscStreamCache *c) { c->trace = nullptr; }

uint32_t kghsscGetOffset(kgsmp *ctx, kghsscStreamCache *c) {
  kghsrs_stream *u = c->under;
  // A compact stream keeps its own position, which is used in place of offset; only the bytes
  // already used in the current piece are added.
  if (u && u->cbk->type(ctx, u) == KGHSRS_TYPE_COMPACT) {
    return uint32_t(reinterpret_cast<kghsc_compact_stream *>(u)->pos) + uint32_t(c->cur - c->start);
  }
  if (c->buffered && isRead(c)) return c->offset - held(c);
  return c->offset + uint32_t(c->cur - c->start);
}

// ---------------------------------------------------------------- provider form

namespace {
inline kghsscStreamCache *CV(kghshdl *h) { return static_cast<kghsscStreamCache *>(h->data); }
}  // namespace

static int kghssccvtype(kgsmp *, kghshdl *) { return 9; }
// The offset argument is ignored here and in the read and write functions below, since the cache
// works from its own current position.
static int kghssccvgptr(kgsmp *ctx, kghshdl *h, uint32_t, uint32_t *avail, void **addr) {
  uint32_t len = 0;
  if (kghssc_getptr(ctx, &CV(h)->hdr, addr, &len) != KGHSRS_OK) return KGHS_CONV;
  *avail = len;
  return KGHS_OK;
}
static int kghssccvread(kgsmp *ctx, kghshdl *h, uint32_t, void *buf, uint32_t *count) {
  int st = kghssc_readn(ctx, CV(h), buf, count);
  // End of data is a success for this interface; the caller learns of it from the short count.
  return st == KGHSRS_OK || st == KGHSRS_END ? KGHS_OK : KGHS_CONV;
}
static int kghssccvfread(kgsmp *ctx, kghshdl *h, uint32_t off, void **buf, uint32_t *count) {
  return kghssccvread(ctx, h, off, *buf, count);
}
static int kghssccvwrite(kgsmp *ctx, kghshdl *h, uint32_t, const void *buf, uint32_t *count) {
  return kghssc_writen(ctx, CV(h), buf, count) == KGHSRS_OK ? KGHS_OK : KGHS_CONV;
}
static int kghssccvset(kgsmp *, kghshdl *, uint32_t, int, uint32_t *) { return KGHS_NOTSUP; }
static int kghssccvmove(kgsmp *, kghshdl *, uint32_t, uint32_t, uint32_t *) { return KGHS_NOTSUP; }
static int kghssccvcopy(kgsmp *ctx, kghshdl *h, uint32_t, kghshdl *src, uint32_t srcoff, uint32_t *count) {
  kghsscStreamCache *c = CV(h);
  // The target must be writing, because the room that kghssc_getptr() returns is filled with the
  // source's bytes.
  if (isRead(c)) return KGHS_NOTSUP;
  const uint32_t want = *count;
  uint32_t done = 0;
  while (done < want) {
    void *addr;
    uint32_t space = 0;
    if (kghssc_getptr(ctx, &c->hdr, &addr, &space) != KGHSRS_OK) {
      *count = done;
      return KGHS_CONV;
    }
    uint32_t n = space < want - done ? space : want - done;
    const uint32_t asked = n;
    int st = src->proc->read(ctx, src, srcoff, addr, &n);
    if (n > asked) n = asked;
    c->cur += n;
    srcoff += n;
    done += n;
    // Stopping when no bytes arrive keeps the loop from running forever on a source that has
    // ended.
    if (st != KGHS_OK || n == 0) break;
  }
  *count = done;
  return KGHS_OK;
}

// The initializers are positional. The last five entries are null, so they must not be called
// without a test.
const kghsproc kghssc_convproc = {kghssccvtype, kghssccvgptr, kghssccvread, kghssccvfread, kghssccvwrite,
                                  kghssccvset,  kghssccvmove, kghssccvcopy, kghsdspage,    kghsdflush,
                                  nullptr,      nullptr,      nullptr,      nullptr,       nullptr};

// ---------------------------------------------------------------- OS stream

namespace {
inline void *fileOf(kghsrs_stream *s) { return reinterpret_cast<void *>(s->prov); }
// The first word of the file object points to its table of functions, which the code below calls
// by fixed index.
inline void *const *tableOf(kghsrs_stream *s) { return *static_cast<void *const *const *>(fileOf(s)); }
}  // namespace

const kghsrs_cbk kghsosCallbacks = {
    kghsos_type,  kghsos_read,   kghsrsnull_readcbk, kghsrsdflt_readinto, kghsos_write,
    kghsrsnull_writecbk, kghsrsnull_writefrom, kghsos_getptr, kghsos_seek, kghsos_flush,
    kghsos_close, kghsos_bufsize, kghsos_mark,       kghsos_release,      kghsos_jump,
};

// Only the pointer to the file is kept, so the object must outlive the stream. Each stream has its
// own position, starting at pos.
kghsosStream *kghsosInit(kghsosStream *s, void *file, uint32_t pos) {
  s->hdr.prov = reinterpret_cast<uintptr_t>(file);
  s->hdr.cbk = &kghsosCallbacks;
  s->pos = pos;
  return s;
}

int kghsos_type(kgsmp *, kghsrs_stream *) { return KGHSRS_TYPE_OS; }

int kghsos_read(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, void *buf) {
  auto *o = reinterpret_cast<kghsosStream *>(s);
  // Slot 2 reads at a given position and returns 0 on success, with n changed to the number of
  // bytes read.
  auto fn = reinterpret_cast<kghsosRdWr>(tableOf(s)[2]);
  const uint32_t asked = *count;
  uint32_t n = asked;
  if (fn(ctx, fileOf(s), o->pos, buf, &n) != 0) {
    *count = 0;
    return KGHSRS_FAIL;
  }
  if (n > asked) n = asked;
  *count = n;
  o->pos += n;
  // Zero bytes mean end of data, and a request for zero bytes gives that result too.
  return n == 0 ? KGHSRS_END : KGHSRS_OK;
}

int kghsos_write(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, const void *buf) {
  auto *o = reinterpret_cast<kghsosStream *>(s);
  // Slot 4 has the same signature as the read function, which is why the const of buf has to be
  // cast away.
  auto fn = reinterpret_cast<kghsosRdWr>(tableOf(s)[4]);
  const uint32_t asked = *count;
  uint32_t n = asked;
  if (fn(ctx, fileOf(s), o->pos, const_cast<void *>(buf), &n) != 0) {
    *count = 0;
    return KGHSRS_FAIL;
  }
  if (n > asked) n = asked;
  *count = n;
  o->pos += n;
  return KGHSRS_OK;
}

// There is no memory to lend. This agrees with kghsos_bufsize(), which makes a cache above use its
// caller's buffer and read instead.
int kghsos_getptr(kgsmp *, kghsrs_stream *, void **addr, uint32_t *len) {
  *addr = nullptr;
  *len = 0;
  return KGHSRS_NOOP;
}

int kghsos_seek(kgsmp *, kghsrs_stream *s, int32_t offset, int origin) {
  auto *o = reinterpret_cast<kghsosStream *>(s);
  // The unsigned addition also moves backwards: from 100, an offset of -10 gives 90. Any origin
  // other than KGHSRS_SEEK_CUR counts from the start of the file.
  o->pos = origin == KGHSRS_SEEK_CUR ? o->pos + uint32_t(offset) : uint32_t(offset);
  return KGHSRS_OK;
}

int kghsos_flush(kgsmp *ctx, kghsrs_stream *s, int) {
  // Slot 9 flushes the file and returns 0 on success.
  auto fn = reinterpret_cast<kghsosFlush>(tableOf(s)[9]);
  return fn(ctx, fileOf(s)) != 0 ? KGHSRS_FAIL : KGHSRS_OK;
}

// Only flushes; the file object stays open and remains the caller's to close.
void kghsos_close(kgsmp *ctx, kghsrs_stream *s) { kghsos_flush(ctx, s, 1); }
uint32_t kghsos_bufsize(kgsmp *, kghsrs_stream *) { return 0xFFFFFFFFu; }
int kghsos_mark(kgsmp *, kghsrs_stream *s, uint64_t *pos) {
  *pos = reinterpret_cast<kghsosStream *>(s)->pos;
  return KGHSRS_OK;
}
int kghsos_release(kgsmp *, kghsrs_stream *, uint64_t) { return KGHSRS_OK; }
int kghsos_jump(kgsmp *, kghsrs_stream *s, uint64_t pos) {
  // Moves only the stored position, which the next read or write passes to the file.
  reinterpret_cast<kghsosStream *>(s)->pos = uint32_t(pos);
  return KGHSRS_OK;
}

}  // extern "C"
