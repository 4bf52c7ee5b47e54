// Stream records and their providers (kghsrs.h): the array and null providers,
// default operations and printf onto any stream.
#include "kernel/kghsrs.h"

#include <cstdio>
#include <cstring>

#include "kernel/kge.h"
#include "kernel/kgh.h"
#include "kernel/kghstk.h"
#include "kernel/kgsm.h"

namespace {

// The cast works because hdr is the first member of the array record, so the stream pointer and
// the record share one address. SA below relies on the same layout.
inline kghsrsar *AR(kghsrs_stream *s) { return reinterpret_cast<kghsrsar *>(s); }
inline kghsrssa *SA(kghsrs_stream *s) { return reinterpret_cast<kghsrssa *>(s); }
inline uint8_t *arbuf(kghsrsar *a) { return reinterpret_cast<uint8_t *>(a->hdr.prov); }
inline kghsrssg *cur(kghsrssa *s) { return reinterpret_cast<kghsrssg *>(s->hdr.prov); }
inline void setcur(kghsrssa *s, kghsrssg *g) { s->hdr.prov = reinterpret_cast<uintptr_t>(g); }

}  // namespace

extern "C" {

// Reports zero bytes moved as well as KGHSRS_NOOP. The callback and stream-to-stream variants
// below leave the count as the caller set it, so test the status before using it.
int kghsrsnull_read(kgsmp *, kghsrs_stream *, uint32_t *count, void *) {
  *count = 0;
  return KGHSRS_NOOP;
}
int kghsrsnull_readcbk(kgsmp *, kghsrs_stream *, uint32_t *, kghsrs_rdcb, void *) { return KGHSRS_NOOP; }
int kghsrsnull_readinto(kgsmp *, kghsrs_stream *, uint32_t *, kghsrs_stream *) { return KGHSRS_NOOP; }
int kghsrsnull_write(kgsmp *, kghsrs_stream *, uint32_t *count, const void *) {
  *count = 0;
  return KGHSRS_NOOP;
}
int kghsrsnull_writecbk(kgsmp *, kghsrs_stream *, uint32_t *, kghsrs_wrcb, void *) { return KGHSRS_NOOP; }
int kghsrsnull_writefrom(kgsmp *, kghsrs_stream *, uint32_t *, kghsrs_stream *) { return KGHSRS_NOOP; }
// Returns KGHSRS_OK but leaves addr and len as they were.
int kghsrsnull_getptr(kgsmp *, kghsrs_stream *, void **, uint32_t *) { return KGHSRS_OK; }
int kghsrsnull_flush(kgsmp *, kghsrs_stream *, int) { return KGHSRS_OK; }
void kghsrsnull_close(kgsmp *, kghsrs_stream *) {}
uint32_t kghsrsnull_bufsize(kgsmp *, kghsrs_stream *) { return 0; }
int kghsrsnull_mark(kgsmp *, kghsrs_stream *, uint64_t *) { return KGHSRS_NOOP; }
int kghsrsnull_release(kgsmp *, kghsrs_stream *, uint64_t) { return KGHSRS_NOOP; }
int kghsrsnull_jump(kgsmp *, kghsrs_stream *, uint64_t) { return KGHSRS_NOOP; }

// Copies through a 4096-byte stack buffer: a request for 10000 bytes runs as 4096, 4096 and 1808.
// If the source ends midway, its status is returned and count holds what was moved before that.
int kghsrsdflt_readinto(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, kghsrs_stream *dst) {
  const uint32_t asked = *count;
  if (asked == 0) return KGHSRS_OK;
  uint8_t buf[4096];
  uint32_t remaining = asked;
  int st = KGHSRS_OK;
  while (remaining) {
    uint32_t n = remaining < sizeof buf ? remaining : uint32_t(sizeof buf);
    st = s->cbk->read(ctx, s, &n, buf);
    if (st != KGHSRS_OK) break;
    // A source that shows its end by an empty read (the compact stream)
    // would otherwise be asked forever.
    if (n == 0) break;
    uint32_t w = n;
    st = dst->cbk->write(ctx, dst, &w, buf);
    // The clamp keeps remaining from wrapping below zero if the destination reports more than it
    // was given.
    remaining -= w < remaining ? w : remaining;
    if (st != KGHSRS_OK) break;
  }
  *count = asked - remaining;
  return st;
}

int kghsrs_vprintf(kgsmp *ctx, kghsrs_stream *s, const char *fmt, va_list ap) {
  char *buf = static_cast<char *>(kghstack_alloc_fast(ctx, 1024, "kghsrs_printf:buff"));
  int n = vsnprintf(buf, 1024, fmt, ap);
  // vsnprintf returns the length the full text needs, so at most 1023 characters fit beside the
  // terminator. The unsigned cast also turns a negative error result into a huge number, which
  // this test catches too.
  if (uint32_t(n) >= 1024u)
    kgesin(ctx, ctx->kgefac_, "kghsrs_printf:len", 2, KGE_NUM(int64_t(n)), KGE_NUM(1024));
  uint32_t count = uint32_t(n);
  // The count leaves out the terminating zero, so only the text reaches the stream.
  int st = s->cbk->write(ctx, s, &count, buf);
  kghstack_free_fast(ctx, buf);
  return st;
}

int kghsrs_printf(kgsmp *ctx, kghsrs_stream *s, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int st = kghsrs_vprintf(ctx, s, fmt, ap);
  va_end(ap);
  return st;
}

// ---------------------------------------------------------------- array

kghsrs_cbk kghsrsarCbks;

int kghsrsar_type(kgsmp *, kghsrs_stream *) { return KGHSRS_TYPE_ARRAY; }

// With len 10 and pos 7, a request for 5 copies 3 bytes and returns KGHSRS_OK with count 3. Only
// the next call, finding no room, returns KGHSRS_END.
int kghsrsar_read(kgsmp *, kghsrs_stream *s, uint32_t *count, void *buf) {
  kghsrsar *a = AR(s);
  const uint32_t room = a->len > a->pos ? uint32_t(a->len - a->pos) : 0;
  if (room == 0) {
    *count = 0;
    return KGHSRS_END;
  }
  const uint32_t n = *count < room ? *count : room;
  memcpy(buf, arbuf(a) + a->pos, n);
  a->pos = uint16_t(a->pos + n);
  *count = n;
  return KGHSRS_OK;
}

int kghsrsar_readcbk(kgsmp *, kghsrs_stream *s, uint32_t *count, kghsrs_rdcb cb, void *cbctx) {
  kghsrsar *a = AR(s);
  const uint32_t room = a->len > a->pos ? uint32_t(a->len - a->pos) : 0;
  if (room == 0) return KGHSRS_END;
  const uint32_t n = *count < room ? *count : room;
  // Hands out the buffer in place, without a copy. The narrowing is lossless because room comes
  // from two 16-bit fields.
  cb(cbctx, arbuf(a) + a->pos, uint16_t(n), 0, 0);
  a->pos = uint16_t(a->pos + n);
  *count = n;
  return KGHSRS_OK;
}

int kghsrsar_readinto(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, kghsrs_stream *dst) {
  kghsrsar *a = AR(s);
  const uint32_t room = a->len > a->pos ? uint32_t(a->len - a->pos) : 0;
  if (room == 0) return KGHSRS_END;
  uint32_t n = *count < room ? *count : room;
  // The destination reads straight from the array, and pos then moves only by what it accepted, so
  // a short write leaves the rest to be read again.
  int st = dst->cbk->write(ctx, dst, &n, arbuf(a) + a->pos);
  if (n > room) n = room;
  a->pos = uint16_t(a->pos + n);
  *count = n;
  return st;
}

// Here len is the capacity and is never changed. A write larger than the room is cut short and
// reported through count; a nonempty write to a full array raises error 3113 instead of returning
// a status.
int kghsrsar_write(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, const void *buf) {
  kghsrsar *a = AR(s);
  const uint32_t room = a->len > a->pos ? uint32_t(a->len - a->pos) : 0;
  if (room == 0 && *count != 0) kgesec0(ctx, ctx->kgefac_, 3113);
  const uint32_t n = *count < room ? *count : room;
  memcpy(arbuf(a) + a->pos, buf, n);
  a->pos = uint16_t(a->pos + n);
  *count = n;
  return KGHSRS_OK;
}

int kghsrsar_writecbk(kgsmp *, kghsrs_stream *s, uint32_t *count, kghsrs_wrcb cb, void *cbctx) {
  kghsrsar *a = AR(s);
  const uint32_t room = a->len > a->pos ? uint32_t(a->len - a->pos) : 0;
  if (room == 0) return KGHSRS_END;
  uint16_t n = uint16_t(*count < room ? *count : room);
  int done = 0;
  cb(cbctx, arbuf(a) + a->pos, &n, &done);
  // The callback may not claim more than it was offered.
  if (n > room) n = uint16_t(room);
  a->pos = uint16_t(a->pos + n);
  *count = n;
  return KGHSRS_OK;
}

int kghsrsar_writefrom(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, kghsrs_stream *src) {
  kghsrsar *a = AR(s);
  const uint32_t room = a->len > a->pos ? uint32_t(a->len - a->pos) : 0;
  if (room == 0) return KGHSRS_END;
  uint32_t n = *count < room ? *count : room;
  const uint32_t asked = n;
  // The source fills the array directly, and its status is passed back unchanged along with the
  // number of bytes stored.
  int st = src->cbk->read(ctx, src, &n, arbuf(a) + a->pos);
  if (n > asked) n = asked;
  a->pos = uint16_t(a->pos + n);
  *count = n;
  return st;
}

// Does not move pos: after using the bytes, the caller must seek forward by the number consumed,
// or the next call returns the same address.
int kghsrsar_getptr(kgsmp *, kghsrs_stream *s, void **addr, uint32_t *len) {
  kghsrsar *a = AR(s);
  const uint32_t room = a->len > a->pos ? uint32_t(a->len - a->pos) : 0;
  *len = room;
  if (room == 0) return KGHSRS_END;
  *addr = arbuf(a) + a->pos;
  return KGHSRS_OK;
}

int kghsrsar_seek(kgsmp *, kghsrs_stream *s, int32_t offset, int origin) {
  kghsrsar *a = AR(s);
  if (origin == KGHSRS_SEEK_CUR) {
    // With len 10 and pos 4, relative offsets from -4 to 6 are accepted, so standing exactly at
    // the end is legal. A refused seek leaves pos as it was.
    const int64_t room = int64_t(a->len) - a->pos;
    if (offset > room || offset < -int64_t(a->pos)) return KGHSRS_END;
    a->pos = uint16_t(a->pos + offset);
  } else {
    if (offset > int32_t(a->len) || offset < 0) return KGHSRS_END;
    a->pos = uint16_t(offset);
  }
  return KGHSRS_OK;
}

uint32_t kghsrsar_bufsize(kgsmp *, kghsrs_stream *s) { return AR(s)->len; }

// ---------------------------------------------------------------- segmented array

namespace {

// Header and data share one allocation, with the data right behind the header. next, used and
// cursor are not set here, so the memory must arrive zeroed. No operation of this stream frees
// segments; they belong to s->heap.
kghsrssg *newseg(kgsmp *ctx, kghsrssa *s, const kghsrssg *prev) {
  const uint32_t cap = (s->mode & KGHSRSSA_SAMECAP) ? prev->cap : uint32_t(KGHSRSSA_SEGSZ);
  auto *g = static_cast<kghsrssg *>(kghalp(ctx, s->heap, sizeof(kghsrssg) + cap, 1, 0, "kghsrssa_write"));
  g->data = reinterpret_cast<uint8_t *>(g + 1);
  g->cap = cap;
  return g;
}

// In write mode a segment can be filled up to its capacity; in read mode only the bytes already
// stored count.
inline uint32_t limitOf(const kghsrssa *s, const kghsrssg *g) {
  return (s->mode & KGHSRSSA_WRITE) ? g->cap : g->used;
}

}  // namespace

// A caller's buffer becomes the first segment without being copied, so it must outlive the stream.
// In read mode all of its size counts as data; in write mode it starts empty. Without a buffer,
// the size argument is ignored.
kghsrssa *kghsrssaInit(kgsmp *ctx, kghsrssa *s, kghds *heap, void *buf, uint32_t size, uint32_t mode) {
  memset(s, 0, sizeof *s);
  s->hdr.cbk = &kghsrssaCbks;
  s->heap = heap;
  s->mode = mode;
  if (buf) {
    s->first.data = static_cast<uint8_t *>(buf);
    s->first.cap = size;
  } else {
    s->first.data = static_cast<uint8_t *>(kghalp(ctx, heap, KGHSRSSA_SEGSZ, 0, 0, "kghsrssaInit"));
    s->first.cap = KGHSRSSA_SEGSZ;
    size = KGHSRSSA_SEGSZ;
  }
  const bool write = (mode & KGHSRSSA_WRITE) != 0;
  s->len = write ? 0 : size;
  s->first.used = write ? 0 : size;
  // prov now points into the record itself, so the record must not be copied or moved after this.
  setcur(s, &s->first);
  return s;
}

// To read back what was written, switch the mode first and then seek to the start; a seek while
// still in write mode would cut the length. Leaving write mode recomputes used from len, since
// seeking back does not lower it: two segments of 4000 holding 4000 and 1000, cut to length 1500,
// become 1500 and 0.
void kghsrssaSetMode(kghsrssa *s, uint32_t mode) {
  if ((s->mode & KGHSRSSA_WRITE) && !(mode & KGHSRSSA_WRITE)) {
    uint32_t left = s->len;
    for (kghsrssg *g = &s->first; g; g = g->next) {
      g->used = left < g->cap ? left : g->cap;
      left -= g->used;
    }
  }
  s->mode = mode;
}

int kghsrssa_type(kgsmp *, kghsrs_stream *) { return KGHSRS_TYPE_SEGARRAY; }

int kghsrssa_read(kgsmp *, kghsrs_stream *st, uint32_t *count, void *buf) {
  kghsrssa *s = SA(st);
  const uint32_t want = *count;
  uint32_t remaining = want;
  // Reading stops at the stream's length as well as at each segment's used count.
  uint32_t bound = s->len > s->pos ? s->len - s->pos : 0;
  uint8_t *out = static_cast<uint8_t *>(buf);
  kghsrssg *g = cur(s);
  while (remaining && bound) {
    if (g->cursor < g->used) {
      uint32_t n = g->used - g->cursor;
      if (n > remaining) n = remaining;
      if (n > bound) n = bound;
      memcpy(out, g->data + g->cursor, n);
      out += n;
      g->cursor += n;
      remaining -= n;
      bound -= n;
      if (!remaining) break;
    }
    if (!g->next) break;
    g = g->next;
    g->cursor = 0;
    setcur(s, g);
  }
  *count = want - remaining;
  s->pos += *count;
  // A request for zero bytes also gives KGHSRS_END.
  return *count ? KGHSRS_OK : KGHSRS_END;
}

int kghsrssa_write(kgsmp *ctx, kghsrs_stream *st, uint32_t *count, const void *buf) {
  kghsrssa *s = SA(st);
  uint32_t remaining = *count;
  const uint8_t *in = static_cast<const uint8_t *>(buf);
  kghsrssg *g = cur(s);
  for (;;) {
    // A full segment gives n = 0, so the pass copies nothing and falls through to the next
    // segment.
    uint32_t n = g->cap - g->cursor;
    if (n > remaining) n = remaining;
    memcpy(g->data + g->cursor, in, n);
    in += n;
    g->cursor += n;
    if (g->used < g->cursor) g->used = g->cursor;
    remaining -= n;
    if (!remaining) break;
    // Segments left from before a seek back are reused; a new one is added only when no later
    // segment has room.
    kghsrssg *nx = g->next;
    while (nx && nx->cursor == nx->cap) nx = nx->next;
    if (!nx) {
      kghsrssg *last = g;
      while (last->next) last = last->next;
      nx = newseg(ctx, s, last);
      last->next = nx;
    }
    g = nx;
  }
  setcur(s, g);
  s->pos += *count;
  s->len += *count;
  return KGHSRS_OK;
}

int kghsrssa_getptr(kgsmp *ctx, kghsrs_stream *st, void **addr, uint32_t *len) {
  kghsrssa *s = SA(st);
  kghsrssg *g = cur(s);
  if (g->cursor < limitOf(s, g)) {
    *addr = g->data + g->cursor;
    *len = limitOf(s, g) - g->cursor;
    return KGHSRS_OK;
  }
  kghsrssg *nx = g->next;
  if (!nx) {
    if (!(s->mode & KGHSRSSA_WRITE)) return KGHSRS_END;
    // Write mode never runs out: a full last segment gets a successor, which becomes current so
    // that the following seek is measured from it.
    nx = newseg(ctx, s, g);
    g->next = nx;
    setcur(s, nx);
  }
  *addr = nx->data + nx->cursor;
  *len = limitOf(s, nx) - nx->cursor;
  return KGHSRS_OK;
}

// In write mode the target becomes the new length, which both truncates on a backward seek and
// commits bytes placed directly through getptr.
int kghsrssa_seek(kgsmp *ctx, kghsrs_stream *st, int32_t offset, int origin) {
  kghsrssa *s = SA(st);
  const bool write = (s->mode & KGHSRSSA_WRITE) != 0;
  // Unsigned wraparound makes negative offsets work: pos 100 with offset -30 gives 70. Going below
  // zero gives a huge target, which runs off the segment list and returns KGHSRS_END.
  const uint32_t t = origin == KGHSRS_SEEK_CUR ? s->pos + uint32_t(offset) : uint32_t(offset);
  kghsrssg *g = cur(s);
  // Stream offset at which the current segment begins: pos 4500 with cursor 500 gives 4000.
  const uint32_t start = s->pos - g->cursor;
  if (start < t && t < start + g->cap) {
    g->cursor = t - start;
    if (write && g->used < g->cursor) g->used = g->cursor;
  } else if (write && t == start + g->cap && !g->next) {
    // Reached when the last segment was filled exactly; its successor is opened at once.
    g->used = g->cap;
    kghsrssg *nx = newseg(ctx, s, g);
    g->next = nx;
    g = nx;
    setcur(s, g);
  } else {
    uint32_t r = t;
    kghsrssg *w = &s->first;
    if (write) {
      // With capacities of 4000, target 5000 lands at 1000 in the second segment, while target
      // 4000 stays at the end of the first.
      while (w && w->cap < r) {
        r -= w->cap;
        w = w->next;
      }
    } else {
      // Unlike the write walk, a boundary moves on to the next segment, and empty segments are
      // skipped, so the cursor lands on a stored byte.
      while (w && r >= w->used) {
        r -= w->used;
        w = w->next;
      }
    }
    if (!w) return KGHSRS_END;
    if (write) s->len = t;
    g = w;
    g->cursor = r;
    setcur(s, g);
  }
  // Later segments must start from zero again, or writes would treat them as already filled and
  // reads would start in their middle.
  for (kghsrssg *n = g->next; n; n = n->next) n->cursor = 0;
  s->pos = t;
  if (write) s->len = t;
  return KGHSRS_OK;
}

uint32_t kghsrssa_bufsize(kgsmp *, kghsrs_stream *s) { return SA(s)->len; }

int kghsrssa_mark(kgsmp *, kghsrs_stream *s, uint64_t *pos) {
  *pos = SA(s)->pos;
  return KGHSRS_OK;
}
// A mark is just a position and holds no resource, so there is nothing to give back.
int kghsrssa_release(kgsmp *, kghsrs_stream *, uint64_t) { return KGHSRS_OK; }
int kghsrssa_jump(kgsmp *ctx, kghsrs_stream *s, uint64_t pos) {
  // The position survives the signed cast because seek converts it back to unsigned. In write
  // mode, jumping back discards everything after the mark.
  return kghsrssa_seek(ctx, s, int32_t(uint32_t(pos)), KGHSRS_SEEK_SET);
}

// Entries are positional and must follow the member order of kghsrs_cbk.
const kghsrs_cbk kghsrssaCbks = {
    kghsrssa_type,        kghsrssa_read,        kghsrsnull_readcbk, kghsrsdflt_readinto,
    kghsrssa_write,       kghsrsnull_writecbk,  kghsrsnull_writefrom, kghsrssa_getptr,
    kghsrssa_seek,        kghsrsnull_flush,     kghsrsnull_close,   kghsrssa_bufsize,
    kghsrssa_mark,        kghsrssa_release,     kghsrssa_jump,
};

}  // extern "C"
