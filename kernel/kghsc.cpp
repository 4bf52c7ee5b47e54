// Compact stream (kghsc.h): a byte sequence in a chain of exactly sized heap
// elements, written through an area inside the descriptor.
#include "kernel/kghsc.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kernel/kge.h"
#include "kernel/kg_up.h"
#include "kernel/kgh.h"
#include "kernel/kghstk.h"
#include "kernel/kgsm.h"

#pragma weak qcuAllocIdn

namespace {

// Keeps a byte sequence in a singly linked chain of elements and reads, writes and seeks in it
// through a descriptor. The position is held twice, as pos over the whole stream and as cur,
// elstart and cursor within the chain, and pos equals elstart plus cursor. The length is a
// high-water mark of the position, while cap is the sum of the element sizes. Writes and forward
// seeks append elements, and without KGHSC_OWNBUFS the element left behind gives up the work area
// to the new one. kghscInit comes first, and kghscEnd either frees the chain or trims it.
inline kghsc_compact_stream *CS(kghsrs_stream *s) { return reinterpret_cast<kghsc_compact_stream *>(s); }

// The KGHSC_FREEABLE flag picks memory that kghfrf may later release; otherwise the allocation is
// permanent. The freeable bits on elements must record this same choice, because kghscEnd decides
// by them alone.
void *alloc(kgsmp *ctx, const kghsc_compact_stream *d, size_t size, bool zero, const char *comment) {
  return (d->flags & KGHSC_FREEABLE) ? kghalf(ctx, d->heap, size, zero, 0, comment)
                                     : kghalp(ctx, d->heap, size, zero, 0, comment);
}

// Gives el a buffer; moves prev out of the working area first.
void allocBuf(kgsmp *ctx, kghsc_compact_stream *d, kghscDataElem *prev, kghscDataElem *el) {
  // There is one work area per descriptor, so the previous holder has to copy its bytes out before
  // el may point there. With KGHSC_OWNBUFS nothing moves, as later elements get buffers of their
  // own.
  if (!(d->flags & KGHSC_OWNBUFS) && prev && prev->data == d->work) {
    // An element of size 0 gets a null pointer instead of an empty allocation; ensureBuf can give
    // it a buffer later.
    if (prev->size) {
      uint8_t *b = static_cast<uint8_t *>(alloc(ctx, d, prev->size, false, "KGHSC_ALLOC_BUF:buf"));
      memcpy(b, d->work, prev->size);
      prev->data = b;
      if (prev->flags & KGHSC_EL_FREEABLE) prev->flags |= KGHSC_EL_BUFFREEABLE;
    } else {
      prev->data = nullptr;
    }
    prev->flags &= uint8_t(~KGHSC_EL_WORKAREA);
  }
  // The embedded element takes the whole work area of 1000 bytes, even when elsize is smaller.
  if (el->flags & KGHSC_EL_WORKAREA) {
    el->size = KGHSC_WORKSZ;
    el->data = d->work;
  } else if (d->flags & KGHSC_OWNBUFS) {
    el->size = d->elsize;
    el->data = static_cast<uint8_t *>(alloc(ctx, d, d->elsize, false, "KGHSC_ALLOC_BUF:buf"));
    if (el->flags & KGHSC_EL_FREEABLE) el->flags |= KGHSC_EL_BUFFREEABLE;
  } else {
    el->size = d->elsize;
    el->data = d->work;
  }
  // Counts the room of the new buffer, not bytes written, so cap normally runs ahead of len until
  // kghscEnd trims the chain.
  d->cap += el->size;
}

// Appends an element with a buffer behind prev. prev must be the last of the chain, since its next
// pointer is overwritten; null stands for an empty chain.
kghscDataElem *allocElem(kgsmp *ctx, kghsc_compact_stream *d, kghscDataElem *prev) {
  kghscDataElem *el;
  if ((d->flags & KGHSC_EMBEDDED) && !prev) {
    el = &d->embedded;
    memset(el, 0, sizeof *el);
    // Carries no KGHSC_EL_FREEABLE bit, so kghscEnd never passes this part of the descriptor to
    // kghfrf.
    el->flags = KGHSC_EL_WORKAREA;
  } else {
    el = static_cast<kghscDataElem *>(alloc(ctx, d, sizeof(kghscDataElem), true, "kghscAllocDataElem:dataElem"));
    if (d->flags & KGHSC_FREEABLE) el->flags = KGHSC_EL_FREEABLE;
    if (prev) prev->next = el;
  }
  allocBuf(ctx, d, prev, el);
  return el;
}

kghscDataElem *lastOf(kghscDataElem *e) {
  while (e && e->next) e = e->next;
  return e;
}

// Gives the current element a buffer when it has none.
void ensureBuf(kgsmp *ctx, kghsc_compact_stream *d) {
  // A first element supplied by the caller and cleared by kghscInit has no buffer until the first
  // write arrives here.
  if (d->cur->data) return;
  kghscDataElem *prev = nullptr;
  // The chain has no back links, so the predecessor is found by walking from the start. allocBuf
  // needs it because it may still hold the work area; for the first element it stays null.
  for (kghscDataElem *e = d->first; e && e != d->cur; e = e->next) prev = e;
  // allocBuf adds the new size to cap, so the old size is taken off first to count the element
  // once.
  d->cap -= d->cur->size;
  allocBuf(ctx, d, prev, d->cur);
}

}  // namespace

extern "C" {

// The entries are positional and must keep the order of the members of kghsrs_cbk.
const kghsrs_cbk kghscCbk = {
    kghscType,      kghscRead,        kghsrsnull_readcbk, kghsrsdflt_readinto,
    kghscWrite,     kghsrsnull_writecbk, kghscWriteFrom,  kghscGetPtr,
    kghscSeek,      kghsrsnull_flush, kghsrsnull_close,   kghscMaxBufSize,
    nullptr,        nullptr,          nullptr,
};

// Needs a descriptor and either an existing chain or KGHSC_CREATE together with a heap; anything
// else raises. For an existing chain a len of -1 takes all its bytes as data: elements of 1000 and
// 300 give a length of 1300.
kghsc_compact_stream *kghscInit(kgsmp *ctx, kghsc_compact_stream *d, kghscDataElem *first, int32_t len,
                                kghds *heap, uint32_t elsize, uint32_t flags) {
  if (!d || (!first && (!(flags & KGHSC_CREATE) || !heap)))
    kgesin(ctx, ctx->kgefac_, "kghscInit:1", 3, KGE_HEX(d), KGE_HEX(first), KGE_NUM(flags));
  memset(d, 0, sizeof *d);
  // The embedded element keeps the work area for good, so the elements after it cannot borrow it
  // and need buffers of their own.
  if (flags & KGHSC_EMBEDDED) flags |= KGHSC_OWNBUFS;
  if (elsize == 0) elsize = KGHSC_WORKSZ;
  // Together with the lines around it this keeps elsize within 22 to 1000: 0 becomes 1000, 10
  // becomes 22 and 5000 becomes 1000. The upper bound matters because an element may be placed in
  // the work area.
  if (elsize < KGHSC_MINELEM) elsize = KGHSC_MINELEM;
  if (elsize > KGHSC_WORKSZ) elsize = KGHSC_WORKSZ;
  d->hdr.cbk = &kghscCbk;
  d->elsize = uint16_t(elsize);
  d->heap = heap;
  d->flags = uint16_t(flags);
  if (!first) {
    // allocElem reads flags, heap and elsize from the descriptor, so they have to be set before
    // this call.
    first = allocElem(ctx, d, nullptr);
  } else if (flags & KGHSC_CREATE) {
    memset(first, 0, sizeof *first);
    if (flags & KGHSC_EMBEDDED) first->flags = KGHSC_EL_WORKAREA;
  }
  d->first = d->cur = first;
  d->cap = int32_t(kghscGetDataSize(ctx, first));
  // KGHSC_EMPTY keeps the elements of a given chain but treats them as unused room to be written
  // over.
  if (flags & (KGHSC_CREATE | KGHSC_EMPTY)) d->len = 0;
  else d->len = len == -1 ? d->cap : len;
  return d;
}

int kghscType(kgsmp *, kghsrs_stream *) { return KGHSRS_TYPE_COMPACT; }

// Takes all the bytes or raises, so the count is left as it came. Writing 2500 bytes to a new
// stream with elements of 1000 fills two of them, which move to the heap, and leaves elstart 2000,
// cursor 500 and cap 3000.
int kghscWrite(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, const void *buf) {
  kghsc_compact_stream *d = CS(s);
  if (d->flags & KGHSC_FIXED) kgesin(ctx, ctx->kgefac_, "kghscWrite:1", 0);
  const uint8_t *in = static_cast<const uint8_t *>(buf);
  uint32_t left = *count;
  while (left) {
    ensureBuf(ctx, d);
    // The step to the next element waits until there is a byte to put there, so a stream that ends
    // exactly at an element's end gets no empty successor.
    if (d->cursor >= d->cur->size) {
      // After a reset or a seek back the following elements still exist and are written over
      // instead of being replaced.
      if (!d->cur->next) allocElem(ctx, d, d->cur);
      d->elstart += d->cur->size;
      d->cur = d->cur->next;
      d->cursor = 0;
      ensureBuf(ctx, d);
    }
    uint32_t n = uint32_t(d->cur->size - d->cursor);
    if (n > left) n = left;
    memcpy(d->cur->data + d->cursor, in, n);
    in += n;
    left -= n;
    d->cursor += int32_t(n);
    d->pos += int32_t(n);
    // Writing over earlier bytes leaves the length alone; only passing the old end extends it.
    if (d->len < d->pos) d->len = d->pos;
  }
  return KGHSRS_OK;
}

// Stops at len and never extends the chain. The status is KGHS-style success even at the end, so
// callers must recognise the end by a count of 0.
int kghscRead(kgsmp *, kghsrs_stream *s, uint32_t *count, void *buf) {
  kghsc_compact_stream *d = CS(s);
  uint8_t *out = static_cast<uint8_t *>(buf);
  uint32_t want = *count, got = 0;
  while (want && d->pos < d->len) {
    // An element without a buffer offers nothing and is stepped over in the same way as one that
    // is used up.
    uint32_t n = d->cur->data ? uint32_t(d->cur->size - d->cursor) : 0;
    if (n > want) n = want;
    // The last element may have room beyond len; those bytes are not part of the stream and must
    // not be handed out.
    if (n > uint32_t(d->len - d->pos)) n = uint32_t(d->len - d->pos);
    if (n == 0) {
      if (!d->cur->next) break;
      d->elstart += d->cur->size;
      d->cur = d->cur->next;
      d->cursor = 0;
      continue;
    }
    memcpy(out + got, d->cur->data + d->cursor, n);
    got += n;
    want -= n;
    d->cursor += int32_t(n);
    d->pos += int32_t(n);
  }
  *count = got;
  return KGHSRS_OK;
}

// Lets the source read into element buffers without a copy in between. Because kghscGetPtr does
// not advance the position, this loop has to move cursor, pos and len by what arrived.
int kghscWriteFrom(kgsmp *ctx, kghsrs_stream *s, uint32_t *count, kghsrs_stream *src) {
  // Reads straight into the elements' space.
  kghsc_compact_stream *d = CS(s);
  uint32_t want = *count, got = 0;
  int st = KGHSRS_OK;
  while (want) {
    void *addr;
    uint32_t room;
    st = kghscGetPtr(ctx, s, &addr, &room);
    if (st != KGHSRS_OK) break;
    uint32_t n = room < want ? room : want;
    st = src->cbk->read(ctx, src, &n, addr);
    // Holds the count to the room offered, so that cursor cannot run past the element whatever the
    // source reports.
    if (n > room) n = room;
    d->cursor += int32_t(n);
    d->pos += int32_t(n);
    if (d->len < d->pos) d->len = d->pos;
    got += n;
    want -= n;
    // The bytes were counted before this test, so data delivered along with an end status is kept.
    // A count of 0 also ends the loop, which would otherwise spin.
    if (st != KGHSRS_OK || n == 0) break;
  }
  *count = got;
  return st;
}

// Returns the address of the current position and the room left in its element. That room can
// reach beyond len, and the position stays where it was even when cur moves on, since the end of
// one element and the start of the next are the same offset.
int kghscGetPtr(kgsmp *ctx, kghsrs_stream *s, void **addr, uint32_t *len) {
  kghsc_compact_stream *d = CS(s);
  if (!d->cur->data) {
    if (d->flags & KGHSC_FIXED) {
      *addr = nullptr;
      *len = 0;
      return KGHSRS_END;
    }
    ensureBuf(ctx, d);
  }
  if (d->cursor >= d->cur->size) {
    // A fixed stream may not grow, so the end of its chain is reported instead of adding an
    // element.
    if ((d->flags & KGHSC_FIXED) && !d->cur->next) {
      *addr = nullptr;
      *len = 0;
      return KGHSRS_END;
    }
    if (!d->cur->next) allocElem(ctx, d, d->cur);
    d->elstart += d->cur->size;
    d->cur = d->cur->next;
    d->cursor = 0;
    ensureBuf(ctx, d);
  }
  *addr = d->cur->data + d->cursor;
  *len = uint32_t(d->cur->size - d->cursor);
  return KGHSRS_OK;
}

// An origin other than KGHSRS_SEEK_CUR is taken as absolute. A target beyond the length extends
// the stream, and a fixed stream refuses targets at or beyond cap.
int kghscSeek(kgsmp *ctx, kghsrs_stream *s, int32_t offset, int origin) {
  kghsc_compact_stream *d = CS(s);
  // The sum is formed in 64 bits so that a position near INT32_MAX plus an offset is refused below
  // and does not wrap.
  const int64_t t64 = origin == KGHSRS_SEEK_CUR ? int64_t(d->pos) + offset : int64_t(offset);
  if (t64 < 0 || t64 > INT32_MAX) return KGHSRS_END;
  const int32_t t = int32_t(t64);
  if (!d->cur->data) {
    if (t == 0) return KGHSRS_END;
    ensureBuf(ctx, d);
  }
  // A target inside the current element needs no walk through the chain. The end is exclusive, as
  // that offset belongs to the next element.
  if (t >= d->elstart && t < d->elstart + d->cur->size) {
    d->cursor = t - d->elstart;
  } else {
    // The target must fall inside an element, so a target equal to cap also grows the chain. With
    // cap and elsize 1000, a seek to 2000 adds two elements and leaves cap at 3000.
    if (t >= d->cap) {
      if (d->flags & KGHSC_FIXED) return KGHSRS_END;
      kghscDataElem *last = lastOf(d->first);
      while (d->cap <= t) last = allocElem(ctx, d, last);
    }
    int32_t start = 0;
    kghscDataElem *e = d->first;
    while (e && !(t >= start && t < start + e->size)) {
      start += e->size;
      e = e->next;
    }
    // Since t is below cap here, running off the chain means the element sizes no longer add up to
    // cap.
    if (!e) kgesin(ctx, ctx->kgefac_, "kghscSeek:1", 0);
    d->cur = e;
    d->elstart = start;
    d->cursor = t - start;
  }
  d->pos = t;
  if (d->len < t) d->len = t;
  return KGHSRS_OK;
}

uint32_t kghscMaxBufSize(kgsmp *, kghsrs_stream *s) { return CS(s)->elsize; }

// With freeit the freeable parts go back to the heap. Otherwise a growable chain without
// KGHSC_OWNBUFS is cut to its data and moved off the work area; fixed and OWNBUFS chains are left
// unchanged.
void kghscEnd(kgsmp *ctx, kghsc_compact_stream *d, int freeit, kghscDataElem **first, int32_t *len,
              int32_t *cap) {
  if (freeit) {
    for (kghscDataElem *e = d->first; e;) {
      // The link is read before the element that holds it is released; for the same reason the
      // buffer goes before its element.
      kghscDataElem *nx = e->next;
      if ((e->flags & KGHSC_EL_BUFFREEABLE) && e->data && e->data != d->work) kghfrf(ctx, d->heap, e->data, "KGHSC_ALLOC_BUF:buf");
      if (e->flags & KGHSC_EL_FREEABLE) kghfrf(ctx, d->heap, e, "kghscAllocDataElem:dataElem");
      e = nx;
    }
  } else if (!(d->flags & (KGHSC_FIXED | KGHSC_OWNBUFS))) {
    // An empty stream has no last byte to seek to, so it is handled apart.
    if (d->len == 0) {
      d->first->size = 0;
      d->first->data = nullptr;
      d->first->next = nullptr;
      d->cap = 0;
    } else {
      // Seeking to the last byte makes cur the last element in use and cursor its index there. For
      // 2500 bytes in elements of 1000 that is cursor 499, so the element is cut to 500.
      kghscSeek(ctx, &d->hdr, d->len - 1, KGHSRS_SEEK_SET);
      kghscDataElem *c = d->cur;
      for (kghscDataElem *e = c->next; e;) {
        kghscDataElem *nx = e->next;
        if ((e->flags & KGHSC_EL_BUFFREEABLE) && e->data && e->data != d->work) kghfrf(ctx, d->heap, e->data, "KGHSC_ALLOC_BUF:buf");
        if (e->flags & KGHSC_EL_FREEABLE) kghfrf(ctx, d->heap, e, "kghscAllocDataElem:dataElem");
        e = nx;
      }
      c->next = nullptr;
      c->size = uint16_t(d->cursor + 1);
      // The work area goes away with the descriptor, so bytes still in it move to a heap buffer of
      // exactly their size.
      if (c->data == d->work) {
        uint8_t *b = static_cast<uint8_t *>(alloc(ctx, d, c->size, false, "KGHSC_ALLOC_BUF:buf"));
        memcpy(b, d->work, c->size);
        c->data = b;
        if (c->flags & KGHSC_EL_FREEABLE) c->flags |= KGHSC_EL_BUFFREEABLE;
        c->flags &= uint8_t(~KGHSC_EL_WORKAREA);
      }
      d->cap = d->len;
    }
  }
  if (first) *first = d->first;
  if (len) *len = d->len;
  if (cap) *cap = d->cap;
}

// Keeps the chain and cap, so the next writes reuse the existing buffers.
void kghscReset(kgsmp *, kghsc_compact_stream *d) {
  d->pos = d->cursor = d->elstart = d->len = 0;
  d->cur = d->first;
}

// Adds up element sizes, which equals the data length only when the last element has no slack. A
// null chain gives 0.
uint32_t kghscGetDataSize(kgsmp *, const kghscDataElem *first) {
  uint32_t n = 0;
  for (const kghscDataElem *e = first; e; e = e->next) n += e->size;
  return n;
}

// Copies element by element and keeps the same segmentation. If *dst is set, that element becomes
// the head of the copy and only its buffer and the later elements are allocated.
void kghscCopyData(kgsmp *ctx, const kghscDataElem *src, kghds *heap, int permanent, kghscDataElem **dst) {
  kghscDataElem *head = nullptr, *prev = nullptr;
  for (const kghscDataElem *s = src; s; s = s->next) {
    kghscDataElem *e;
    if (!head && dst && *dst) {
      e = *dst;
      memset(e, 0, sizeof *e);
    } else if (permanent) {
      e = static_cast<kghscDataElem *>(kghalp(ctx, heap, sizeof *e, 1, 0, "kghscCopyData:dataElem"));
    } else {
      e = static_cast<kghscDataElem *>(kghalf(ctx, heap, sizeof *e, 1, 0, "kghscCopyData:dataElem"));
      e->flags = KGHSC_EL_FREEABLE;
    }
    e->size = s->size;
    if (s->size) {
      e->data = static_cast<uint8_t *>(permanent ? kghalp(ctx, heap, s->size, 0, 0, "KGHSC_ALLOC_BUF:buf")
                                                 : kghalf(ctx, heap, s->size, 0, 0, "KGHSC_ALLOC_BUF:buf"));
      if (!permanent) e->flags |= KGHSC_EL_BUFFREEABLE;
      memcpy(e->data, s->data, s->size);
    }
    if (prev) prev->next = e;
    else head = e;
    prev = e;
  }
  if (dst) *dst = head;
}

// Copies src from its start to its length and writes at the current position of dst, which need
// not be its start. The position of src is put back afterwards.
void kghscCopyStream(kgsmp *ctx, kghsc_compact_stream *dst, kghsc_compact_stream *src) {
  if (!src) kgesin(ctx, ctx->kgefac_, "kghscCopyStream:1", 0);
  if (!dst) kgesin(ctx, ctx->kgefac_, "kghscCopyStream:2", 0);
  const int32_t remembered = src->pos;
  kghscSeek(ctx, &src->hdr, 0, KGHSRS_SEEK_SET);
  uint8_t buf[KGHSC_WORKSZ + 1];
  // A guard byte behind the 1000 usable ones; a changed value after a read or write means that the
  // call overran the buffer, and raises.
  buf[KGHSC_WORKSZ] = 189;
  for (;;) {
    if (buf[KGHSC_WORKSZ] != 189)
      kgesin(ctx, ctx->kgefac_, "kghscCopyStream:1", 1, KGE_NUM(buf[KGHSC_WORKSZ]));
    uint32_t n = KGHSC_WORKSZ;
    kghscRead(ctx, &src->hdr, &n, buf);
    if (buf[KGHSC_WORKSZ] != 189)
      kgesin(ctx, ctx->kgefac_, "kghscCopyStream:2", 1, KGE_NUM(buf[KGHSC_WORKSZ]));
    if (n == 0) break;
    kghscWrite(ctx, &dst->hdr, &n, buf);
    if (buf[KGHSC_WORKSZ] != 189)
      kgesin(ctx, ctx->kgefac_, "kghscCopyStream:3", 1, KGE_NUM(buf[KGHSC_WORKSZ]));
  }
  kghscSeek(ctx, &src->hdr, remembered, KGHSRS_SEEK_SET);
}

// Gathers a byte range of the chain into one buffer, either the one in *dst or a new one. A
// negative len means up to the end, and gives 0 bytes when from lies beyond it.
void *kghscExtractData(kgsmp *ctx, const kghscDataElem *chain, uint32_t from, int32_t len, kghds *heap,
                       uint32_t flags, void **dst) {
  const uint32_t size = kghscGetDataSize(ctx, chain);
  uint32_t n = len < 0 ? (size > from ? size - from : 0) : uint32_t(len);
  uint8_t *out;
  void *result;
  constexpr size_t kIdnName = 6;  // name bytes of an identifier record
  if (dst && *dst) {
    result = *dst;
    out = static_cast<uint8_t *>(result) + ((flags & 1) ? kIdnName : 0);
  } else if (flags & 1) {
    // An identifier record needs the compiler utilities; a plain buffer in
    // its place would be read as a record by the caller.
    if (!qcuAllocIdn) kgesin(ctx, ctx->kgefac_, "kghscExtractData:noidn", 0);
    result = qcuAllocIdn(ctx, heap, uint16_t(n));
    out = static_cast<uint8_t *>(result) + kIdnName;
  } else {
    result = kghalp(ctx, heap, n ? n : 1, 1, 0, "kghscExtractData:dest");
    out = static_cast<uint8_t *>(result);
  }
  uint32_t at = 0, done = 0;
  for (const kghscDataElem *e = chain; e && done < n; at += e->size, e = e->next) {
    // With elements of 1000, 1000 and 500, a request for 700 bytes from 1500 skips the first,
    // takes 500 from the second at offset 500 and 200 from the third.
    if (from >= at + e->size) continue;
    const uint32_t off = from > at ? from - at : 0;
    uint32_t k = e->size - off;
    if (k > n - done) k = n - done;
    memcpy(out + done, e->data + off, k);
    done += k;
  }
  if (dst) *dst = result;
  return result;
}

// Gives the chain as one contiguous piece. A single element is returned in place, so that result
// belongs to the chain; several are joined in stack memory, and allocated tells the caller which
// case holds.
void *kghscUnsegmentData(kgsmp *ctx, const kghscDataElem *chain, uint32_t *len, int *allocated) {
  if (!chain) {
    *len = 0;
    *allocated = 0;
    return nullptr;
  }
  if (!chain->next) {
    *len = chain->size;
    *allocated = 0;
    return chain->data;
  }
  const uint32_t size = kghscGetDataSize(ctx, chain);
  // An incoming length of 0 asks for everything, and a length beyond the data is cut to it.
  const uint32_t n = *len && *len < size ? *len : size;
  void *buf = kghstack_alloc_fast(ctx, n ? n : 1, "kghscUnsegmentData:buffer");
  // A destination that is already set makes kghscExtractData copy into it and allocate nothing,
  // which is why the heap may be null.
  void *dst = buf;
  kghscExtractData(ctx, chain, 0, int32_t(n), nullptr, 0, &dst);
  *len = n;
  *allocated = 1;
  return buf;
}

void kghscDump(kgsmp *ctx, void *, kghsc_compact_stream *d, const char *name, int level) {
  auto out = ctx->kgsfpt_->trace_printf;
  out(ctx, "Dumping stream %s (@=%p offset=%u length=%u size=%u first=%p cur=%p mbs=%u hp=%p opt=%u)\n",
      name, static_cast<void *>(d), unsigned(d->pos), unsigned(d->len), unsigned(d->cap),
      static_cast<void *>(d->first), static_cast<void *>(d->cur), unsigned(d->elsize),
      static_cast<void *>(d->heap), unsigned(d->flags));
  if (level >= 5) kghscDumpData(ctx, nullptr, d->first, 0, uint32_t(d->len));
  out(ctx, "End of dump of compact stream=%p\n", static_cast<void *>(d));
}

void kghscDumpData(kgsmp *ctx, void *, kghscDataElem *chain, uint32_t from, uint32_t to) {
  auto out = ctx->kgsfpt_->trace_printf;
  kghsc_compact_stream view;
  if (!chain) {
    out(ctx, " \n \nDumping stream from %u to %u\n", from, from);
    out(ctx, "----------------------------------\n \n");
    return;
  }
  // A fixed view over the chain lets the normal seek and read be used without any chance of
  // growing it.
  kghscInit(ctx, &view, chain, -1, nullptr, 0, KGHSC_FIXED);
  const uint32_t size = kghscGetDataSize(ctx, chain);
  // An end before the start asks for all bytes up to the end of the chain.
  if (to < from) to = size >= from ? size : from;
  kghscSeek(ctx, &view.hdr, int32_t(from), KGHSRS_SEEK_SET);
  out(ctx, " \n \nDumping stream from %u to %u\n", from, to);
  out(ctx, "----------------------------------\n \n");
  uint32_t off = from;
  while (off < to) {
    uint8_t line[20];
    uint32_t n = to - off < 20 ? to - off : 20;
    kghscRead(ctx, &view.hdr, &n, line);
    if (n == 0) break;
    // A full row needs 80 characters of numbers, 3 blanks, 20 of text and the terminator, 104 in
    // all.
    char text[20 * 4 + 20 + 16];
    size_t k = 0;
    for (uint32_t i = 0; i < 20; ++i) {
      // Bytes missing from a short last row become four blanks, which keeps the text column
      // aligned.
      if (i < n) k += size_t(snprintf(text + k, sizeof text - k, "%3u ", unsigned(line[i])));
      else k += size_t(snprintf(text + k, sizeof text - k, "    "));
    }
    k += size_t(snprintf(text + k, sizeof text - k, "   "));
    for (uint32_t i = 0; i < n; ++i) text[k++] = line[i] < 0x20 || line[i] > 0x7e ? '.' : char(line[i]);
    text[k] = '\0';
    out(ctx, "%04u: %s\n", off, text);
    off += n;
  }
}

}  // extern "C"
