// Heap-sequential providers (kghs.h): offset access to buffers, bounded
// buffers, segmented arrays and windows, also usable as sequential streams.
#include "kernel/kghs.h"

#include <cstdio>
#include <cstring>

#include "kernel/kge.h"
#include "kernel/kgh.h"
#include "kernel/kgsm.h"

namespace {

[[noreturn]] void ierr1(kgsmp *ctx, const char *name, uint64_t a) {
  kgesin(ctx, ctx->kgefac_, name, 1, KGE_NUM(a));
}

inline uint32_t umin(uint32_t a, uint32_t b) { return a < b ? a : b; }

// ---- contiguous array
inline uint8_t *CA(kghshdl *h) { return static_cast<uint8_t *>(h->data); }

// ---- segmented-array bytes
inline kghssg *SSG(kghshdl *h) { return static_cast<kghssg *>(h->data); }
// The items of these arrays are bytes, so the items per segment are also the segment length in
// bytes.
inline uint32_t segOf(const kghssg *a) { return a->perseg; }
// Address of byte b: allocated part directly, below the maximum allocating.
uint8_t *ssaAddr(kgsmp *ctx, kghssg *a, uint32_t b, bool allocate) {
  // Bytes below nalloc exist already. From there up to maxitems a segment is made on demand, if
  // the caller allows it; beyond that the answer is null, which the loops below take as the end of
  // the array.
  if (b < a->nalloc) return static_cast<uint8_t *>(kghssg_addr(a, b));
  if (!allocate || b >= a->maxitems) return nullptr;
  return static_cast<uint8_t *>(kghssgmm(ctx, a, b));
}

}  // namespace

extern "C" {

// ------------------------------------------------------------ defaults

int kghsdspage(kgsmp *, kghshdl *, uint32_t *, void **addr, uint32_t *len) {
  *addr = nullptr;
  *len = 0;
  // Reports success with a null address and length 0, so a caller has to test the address, not the
  // status, to learn that there is no page.
  return KGHS_OK;
}
int kghsdflush(kgsmp *, kghshdl *) { return KGHS_OK; }

int kghsdsread(kgsmp *ctx, kghshdl *h, void *buf, uint32_t *count) {
  // A limited stream at its limit ends with count 0; otherwise the count is cut. At position 90
  // with a limit of 100, a request for 20 becomes 10.
  if (h->flags & KGHSHDL_LIMITED) {
    if (h->pos >= h->limit) {
      *count = 0;
      return KGHS_END;
    }
    *count = umin(*count, h->limit - h->pos);
  }
  int st = h->proc->read(ctx, h, h->pos, buf, count);
  // The position moves by the count the provider reports back, so a short read continues at the
  // right byte.
  h->pos += *count;
  return st;
}

int kghsdswrite(kgsmp *ctx, kghshdl *h, const void *buf, uint32_t *count) {
  if (h->flags & KGHSHDL_LIMITED) {
    if (h->pos >= h->limit) {
      *count = 0;
      return KGHS_END;
    }
    *count = umin(*count, h->limit - h->pos);
  }
  int st = h->proc->write(ctx, h, h->pos, buf, count);
  h->pos += *count;
  return st;
}

int kghsdsskip(kgsmp *, kghshdl *h, uint32_t count) {
  // The sum is made in 64 bits: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and pass the limit
  // test. Landing exactly on the limit is allowed, and a refused skip leaves the position alone.
  const uint64_t np = uint64_t(h->pos) + count;
  if ((h->flags & KGHSHDL_LIMITED) && np > h->limit) return KGHS_END;
  h->pos = uint32_t(np);
  return KGHS_OK;
}

int kghsdscopy(kgsmp *ctx, kghshdl *h, kghshdl *other, uint32_t *count) {
  // h is the target here and other the source. The data is read straight into h's memory, without
  // a buffer in between.
  if (h->flags & KGHSHDL_LIMITED) {
    if (h->pos >= h->limit) {
      *count = 0;
      return KGHS_END;
    }
    *count = umin(*count, h->limit - h->pos);
  }
  void *addr = nullptr;
  // Starts at the requested count because some providers, such as the contiguous array, leave it
  // untouched.
  uint32_t avail = *count;
  int st = h->proc->gptr(ctx, h, h->pos, &avail, &addr);
  if (st != KGHS_OK || !addr) {
    *count = 0;
    return st != KGHS_OK ? st : KGHS_END;
  }
  *count = umin(*count, avail);
  // The count was cut to the bytes contiguous at the target, so one call fills at most one segment
  // and the caller repeats for the rest. The source moves its own position and obeys its own
  // limit.
  st = other->proc->dsread(ctx, other, addr, count);
  h->pos += *count;
  return st;
}

int kghsdsreset(kgsmp *, kghshdl *h) {
  // Only the position goes back; the limit and its flag stay.
  h->pos = 0;
  return KGHS_OK;
}

// ------------------------------------------------------------ contiguous array

static int kghscatype(kgsmp *, kghshdl *) { return 0; }
// A contiguous array knows no length, so nothing in these functions checks a range; the caller
// must keep offset and count within the buffer.
static int kghscagptr(kgsmp *, kghshdl *h, uint32_t off, uint32_t *, void **addr) {
  *addr = CA(h) + off;
  return KGHS_OK;
}
static int kghscaread(kgsmp *, kghshdl *h, uint32_t off, void *buf, uint32_t *count) {
  memcpy(buf, CA(h) + off, *count);
  return KGHS_OK;
}
// Lends a pointer into the array in place of the caller's buffer and copies nothing.
static int kghscafread(kgsmp *, kghshdl *h, uint32_t off, void **buf, uint32_t *) {
  *buf = CA(h) + off;
  return KGHS_OK;
}
static int kghscawrite(kgsmp *, kghshdl *h, uint32_t off, const void *buf, uint32_t *count) {
  memcpy(CA(h) + off, buf, *count);
  return KGHS_OK;
}
static int kghscaset(kgsmp *, kghshdl *h, uint32_t off, int byte, uint32_t *count) {
  memset(CA(h) + off, byte, *count);
  return KGHS_OK;
}
static int kghscamove(kgsmp *, kghshdl *h, uint32_t dst, uint32_t src, uint32_t *count) {
  // The two ranges may overlap, which memcpy would not allow.
  memmove(CA(h) + dst, CA(h) + src, *count);
  return KGHS_OK;
}
static int kghscacopy(kgsmp *ctx, kghshdl *h, uint32_t dst, kghshdl *src, uint32_t srcoff, uint32_t *count) {
  // The source writes directly into this array, and its read decides the final count and the
  // status.
  return src->proc->read(ctx, src, srcoff, CA(h) + dst, count);
}
static int kghscapage(kgsmp *, kghshdl *h, uint32_t *off, void **addr, uint32_t *len) {
  *addr = CA(h);
  *off = 0;
  *len = 0xFFFFFFFFu;
  return KGHS_OK;
}

// The entries are positional and must follow the order of the fields in kghsproc. The stream
// entries are the shared defaults, which come back through this table's read, write and gptr.
const kghsproc kghscaproc = {kghscatype, kghscagptr, kghscaread, kghscafread, kghscawrite,
                             kghscaset,  kghscamove, kghscacopy, kghscapage,  kghsdflush,
                             kghsdsread, kghsdswrite, kghsdsskip, kghsdscopy, kghsdsreset};

// ------------------------------------------------------------ segmented-array bytes

static int kghssatype(kgsmp *, kghshdl *) { return 1; }

// Allocates the segment if needed and reports the bytes left in it: with 4096 per segment, offset
// 5000 leaves 4096 - 904 = 3192. Past the maximum the status is still KGHS_OK but the address is
// null, so callers test the address.
static int kghssagptr(kgsmp *ctx, kghshdl *h, uint32_t off, uint32_t *avail, void **addr) {
  kghssg *a = SSG(h);
  *addr = ssaAddr(ctx, a, off, true);
  *avail = segOf(a) - off % segOf(a);
  return KGHS_OK;
}

static int kghssaread(kgsmp *, kghshdl *h, uint32_t off, void *buf, uint32_t *count) {
  kghssg *a = SSG(h);
  const uint32_t S = segOf(a);
  uint8_t *out = static_cast<uint8_t *>(buf);
  uint32_t done = 0;
  // Reading never allocates; it stops at the allocated end and returns KGHS_OK with a short count,
  // which may be 0.
  while (done < *count && off + done < a->nalloc) {
    const uint32_t b = off + done;
    // A piece ends at the segment, the request or the allocated end, whichever comes first. With
    // segments of 4096, 6000 bytes allocated and 5000 wanted from 4000, the pieces are 96 and 1904
    // bytes and the count becomes 2000.
    uint32_t n = umin(umin(S - b % S, *count - done), a->nalloc - b);
    memcpy(out + done, kghssg_addr(a, b), n);
    done += n;
  }
  *count = done;
  return KGHS_OK;
}

static int kghssafread(kgsmp *ctx, kghshdl *h, uint32_t off, void **buf, uint32_t *count) {
  void *addr = nullptr;
  uint32_t avail = 0;
  kghssagptr(ctx, h, off, &avail, &addr);
  // A run that lies in one segment and is fully allocated is lent by pointer. Any other is copied
  // into the buffer *buf already points to, so the caller must supply one of *count bytes and
  // afterwards use *buf, not its own pointer.
  if (addr && avail >= *count && off + *count <= SSG(h)->nalloc) {
    *buf = addr;
    return KGHS_OK;
  }
  return kghssaread(ctx, h, off, *buf, count);
}

static int kghssawrite(kgsmp *ctx, kghshdl *h, uint32_t off, const void *buf, uint32_t *count) {
  kghssg *a = SSG(h);
  const uint32_t S = segOf(a);
  const uint8_t *in = static_cast<const uint8_t *>(buf);
  uint32_t done = 0;
  while (done < *count) {
    const uint32_t b = off + done;
    uint8_t *p = ssaAddr(ctx, a, b, true);
    // No address means the array is at its maximum or could not grow. The write then ends with
    // KGHS_OK, and only the lowered count shows it.
    if (!p) break;
    uint32_t n = umin(umin(S - b % S, *count - done), a->maxitems - b);
    memcpy(p, in + done, n);
    done += n;
  }
  *count = done;
  return KGHS_OK;
}

// The shared loop of set and copy: op 4 copy from a buffer, 5 fill, 7 read
// from another provider at a running offset.
static int kghssadcsw(kgsmp *ctx, kghshdl *h, uint32_t off, int op, const void *buf, int byte,
                      kghshdl *src, uint32_t srcoff, uint32_t *count) {
  kghssg *a = SSG(h);
  const uint32_t S = segOf(a);
  uint32_t done = 0;
  int st = KGHS_OK;
  while (done < *count) {
    const uint32_t b = off + done;
    uint8_t *p = ssaAddr(ctx, a, b, true);
    if (!p) break;
    uint32_t n = umin(umin(S - b % S, *count - done), a->maxitems - b);
    if (op == 4) {
      memcpy(p, static_cast<const uint8_t *>(buf) + done, n);
    } else if (op == 5) {
      memset(p, byte, n);
    } else {
      // The source may cut n. A short piece is counted and the next turn asks again from where it
      // stopped.
      st = src->proc->read(ctx, src, srcoff + done, p, &n);
      // A failed or empty read ends the loop without counting the piece, so *count covers only
      // what arrived before it.
      if (st != KGHS_OK || n == 0) {
        done += st == KGHS_OK ? n : 0;
        break;
      }
    }
    done += n;
  }
  *count = done;
  return st;
}

static int kghssaset(kgsmp *ctx, kghshdl *h, uint32_t off, int byte, uint32_t *count) {
  return kghssadcsw(ctx, h, off, 5, nullptr, byte, nullptr, 0, count);
}

static int kghssamove(kgsmp *ctx, kghshdl *h, uint32_t d, uint32_t s, uint32_t *count) {
  kghssg *a = SSG(h);
  const uint32_t S = segOf(a);
  const uint32_t n = *count;
  // The source overlaps the target from above, so copying runs upwards: each source byte is read
  // before the target reaches it.
  if (s > d && s < d + n) {
    uint32_t done = 0;
    while (done < n && s + done < a->nalloc) {
      uint8_t *dp = ssaAddr(ctx, a, d + done, true);
      if (!dp) break;
      // A piece may cross a segment boundary on neither side. With segments of 100, target 250 and
      // source 270, 50 and 30 bytes are left, so 30 are moved.
      uint32_t k = umin(umin(S - (d + done) % S, S - (s + done) % S), umin(n - done, a->nalloc - (s + done)));
      memmove(dp, kghssg_addr(a, s + done), k);
      done += k;
    }
    *count = done;
    return KGHS_OK;
  }
  // The target overlaps the source from above. Copying upwards would overwrite source bytes not
  // read yet, so this case starts at the ends.
  if (d > s && d < s + n) {
    // Backward from the ends; the source must be allocated up to its end.
    uint32_t left = n;
    // Only allocated source bytes count: 500 bytes from 100 with 400 allocated become 300.
    if (s + left > a->nalloc) left = a->nalloc > s ? a->nalloc - s : 0;
    if (d + left > a->maxitems) left = a->maxitems - d;
    const uint32_t total = left;
    while (left) {
      const uint32_t de = d + left, se = s + left;
      // Asks for the address of the last byte, not the end, since the end may already belong to
      // the next segment or lie past the maximum.
      uint8_t *dp = ssaAddr(ctx, a, de - 1, true);
      if (!dp) break;
      // Counts the bytes from the segment's start up to the end offset. For an end of 300 and
      // segments of 100 this is 299 % 100 + 1 = 100, where 300 % 100 would give 0 and the loop
      // would stand still.
      uint32_t k = umin(umin((de - 1) % S + 1, (se - 1) % S + 1), left);
      memmove(static_cast<uint8_t *>(kghssg_addr(a, de - k)), kghssg_addr(a, se - k), k);
      left -= k;
    }
    *count = total - left;
    return KGHS_OK;
  }
  // The ranges are apart or identical, so the array can serve as its own source in the ordinary
  // forward loop.
  return kghssadcsw(ctx, h, d, 7, nullptr, 0, h, s, count);
}

static int kghssacopy(kgsmp *ctx, kghshdl *h, uint32_t dst, kghshdl *src, uint32_t srcoff, uint32_t *count) {
  return kghssadcsw(ctx, h, dst, 7, nullptr, 0, src, srcoff, count);
}

static int kghssapage(kgsmp *ctx, kghshdl *h, uint32_t *off, void **addr, uint32_t *len) {
  kghssg *a = SSG(h);
  const uint32_t S = segOf(a);
  *len = S;
  *off -= *off % S;
  *addr = ssaAddr(ctx, a, *off, true);
  return KGHS_OK;
}

const kghsproc kghssaproc = {kghssatype, kghssagptr, kghssaread, kghssafread, kghssawrite,
                             kghssaset,  kghssamove, kghssacopy, kghssapage,  kghsdflush,
                             kghsdsread, kghsdswrite, kghsdsskip, kghsdscopy, kghsdsreset};

// ------------------------------------------------------------ window

static inline kghsssdata *WIN(kghshdl *h) { return static_cast<kghsssdata *>(h->data); }
// The window check: the first byte must lie inside, the count is cut to it.
static inline bool winCut(kghsssdata *w, uint32_t off, uint32_t *count) {
  // The last offset is inclusive, hence the + 1 below. A window from 100 to 199 read at 90 for 20
  // bytes gives at = 190 and room = 10, so 10 remain. 64 bits keep both start + off and the room
  // from wrapping.
  const uint64_t at = uint64_t(w->start) + off;
  if (at > w->last) return false;
  const uint64_t room = uint64_t(w->last) - at + 1;
  if (*count > room) *count = uint32_t(room);
  return true;
}
static int kghssstype(kgsmp *, kghshdl *) { return 4; }
static int kghsssgptr(kgsmp *ctx, kghshdl *h, uint32_t off, uint32_t *avail, void **addr) {
  kghsssdata *w = WIN(h);
  uint32_t one = 1;
  if (!winCut(w, off, &one)) return KGHS_END;
  return w->inner->proc->gptr(ctx, w->inner, w->start + off, avail, addr);
}
static int kghsssread(kgsmp *ctx, kghshdl *h, uint32_t off, void *buf, uint32_t *count) {
  kghsssdata *w = WIN(h);
  if (!winCut(w, off, count)) return KGHS_END;
  // Offsets are relative to the window; adding start turns them into offsets of the inner
  // provider, which applies its own limits to the cut count.
  return w->inner->proc->read(ctx, w->inner, w->start + off, buf, count);
}
static int kghsssfread(kgsmp *ctx, kghshdl *h, uint32_t off, void **buf, uint32_t *count) {
  kghsssdata *w = WIN(h);
  if (!winCut(w, off, count)) return KGHS_END;
  return w->inner->proc->fread(ctx, w->inner, w->start + off, buf, count);
}
static int kghssswrite(kgsmp *ctx, kghshdl *h, uint32_t off, const void *buf, uint32_t *count) {
  kghsssdata *w = WIN(h);
  if (!winCut(w, off, count)) return KGHS_END;
  return w->inner->proc->write(ctx, w->inner, w->start + off, buf, count);
}
static int kghsssset(kgsmp *ctx, kghshdl *h, uint32_t off, int byte, uint32_t *count) {
  kghsssdata *w = WIN(h);
  if (!winCut(w, off, count)) return KGHS_END;
  return w->inner->proc->set(ctx, w->inner, w->start + off, byte, count);
}
static int kghsssmove(kgsmp *ctx, kghshdl *h, uint32_t dst, uint32_t src, uint32_t *count) {
  kghsssdata *w = WIN(h);
  if (!winCut(w, dst, count)) return KGHS_END;
  return w->inner->proc->move(ctx, w->inner, w->start + dst, w->start + src, count);
}
static int kghssscopy(kgsmp *ctx, kghshdl *h, uint32_t dst, kghshdl *src, uint32_t srcoff, uint32_t *count) {
  kghsssdata *w = WIN(h);
  if (!winCut(w, dst, count)) return KGHS_END;
  // Only the target is seen through the window. The source offset belongs to another provider and
  // is passed on as it is.
  return w->inner->proc->copy(ctx, w->inner, w->start + dst, src, srcoff, count);
}

// A window offers no page of its own and uses the default for it. The default stream calls go
// through this table, so streams are cut to the window as well.
const kghsproc kghsssproc = {kghssstype, kghsssgptr, kghsssread, kghsssfread, kghssswrite,
                             kghsssset,  kghsssmove, kghssscopy, kghsdspage,  kghsdflush,
                             kghsdsread, kghsdswrite, kghsdsskip, kghsdscopy, kghsdsreset};

// ------------------------------------------------------------ bounded array

static inline kghsbcadata *BCA(kghshdl *h) { return static_cast<kghsbcadata *>(h->data); }
// Nothing is copied: h points at d and d at the buffer, so both must outlive the handle. len is
// the part already filled and must not exceed cap.
void kghsbcainit(kghshdl *h, kghsbcadata *d, void *base, uint32_t cap, uint32_t len) {
  h->proc = &kghsbcaproc;
  h->data = d;
  d->base = static_cast<uint8_t *>(base);
  d->cap = cap;
  d->len = len;
}
static int kghsbcatype(kgsmp *, kghshdl *) { return 5; }
static int kghsbcagptr(kgsmp *, kghshdl *h, uint32_t off, uint32_t *avail, void **addr) {
  kghsbcadata *d = BCA(h);
  // An offset equal to len is accepted and gives an address with 0 bytes available.
  if (off > d->len) return KGHS_END;
  *addr = d->base + off;
  *avail = d->len - off;
  return KGHS_OK;
}
static int kghsbcaread(kgsmp *, kghshdl *h, uint32_t off, void *buf, uint32_t *count) {
  kghsbcadata *d = BCA(h);
  if (off > d->len) return KGHS_END;
  *count = umin(*count, d->len - off);
  // Unlike the segmented array, a read at the end of the data answers KGHS_END instead of success
  // with count 0.
  if (*count == 0) return KGHS_END;
  memcpy(buf, d->base + off, *count);
  return KGHS_OK;
}
// Lends a pointer and sets the count to everything from the offset to the end of the data,
// whatever was asked for.
static int kghsbcafread(kgsmp *, kghshdl *h, uint32_t off, void **buf, uint32_t *count) {
  kghsbcadata *d = BCA(h);
  if (off > d->len) return KGHS_END;
  *buf = d->base + off;
  *count = d->len - off;
  return KGHS_OK;
}
static int kghsbcawrite(kgsmp *, kghshdl *h, uint32_t off, const void *buf, uint32_t *count) {
  kghsbcadata *d = BCA(h);
  if (off > d->len) return KGHS_END;  // would leave a hole
  *count = umin(*count, d->cap - off);
  if (*count == 0) return KGHS_END;
  memcpy(d->base + off, buf, *count);
  // Writing inside the data leaves len alone; writing beyond it extends it. With cap 100 and len
  // 60, 80 bytes at offset 50 are cut to 50 and len becomes 100.
  if (off + *count > d->len) d->len = off + *count;
  return KGHS_OK;
}
static int kghsbcaset(kgsmp *, kghshdl *h, uint32_t off, int byte, uint32_t *count) {
  kghsbcadata *d = BCA(h);
  if (off > d->len) return KGHS_END;
  *count = umin(*count, d->cap - off);
  // Unlike write, a fill that is cut to 0 bytes returns KGHS_OK.
  memset(d->base + off, byte, *count);
  if (off + *count > d->len) d->len = off + *count;
  return KGHS_OK;
}
static int kghsbcamove(kgsmp *, kghshdl *h, uint32_t dst, uint32_t src, uint32_t *count) {
  kghsbcadata *d = BCA(h);
  // The source must lie entirely within the data or nothing is moved, while the target is merely
  // cut at the capacity. The sum is made in 64 bits so that a large count can't wrap past the
  // test.
  if (uint64_t(src) + *count > d->len || dst > d->cap) return KGHS_END;
  *count = umin(*count, d->cap - dst);
  memmove(d->base + dst, d->base + src, *count);
  if (dst + *count > d->len) d->len = dst + *count;
  return KGHS_OK;
}
static int kghsbcacopy(kgsmp *ctx, kghshdl *h, uint32_t dst, kghshdl *src, uint32_t srcoff, uint32_t *count) {
  kghsbcadata *d = BCA(h);
  if (dst > d->cap) return KGHS_END;
  *count = umin(*count, d->cap - dst);
  const uint32_t asked = *count;
  int st = src->proc->read(ctx, src, srcoff, d->base + dst, count);
  // A source reporting more than it was asked for must not push len beyond cap.
  if (*count > asked) *count = asked;
  if (dst + *count > d->len) d->len = dst + *count;
  return st;
}
static int kghsbcapage(kgsmp *, kghshdl *h, uint32_t *off, void **addr, uint32_t *len) {
  kghsbcadata *d = BCA(h);
  *addr = d->base;
  *off = 0;
  *len = d->len;
  return KGHS_OK;
}

const kghsproc kghsbcaproc = {kghsbcatype, kghsbcagptr, kghsbcaread, kghsbcafread, kghsbcawrite,
                              kghsbcaset,  kghsbcamove, kghsbcacopy, kghsbcapage,  kghsdflush,
                              kghsdsread,  kghsdswrite, kghsdsskip,  kghsdscopy,   kghsdsreset};

// ------------------------------------------------------------ dump

void kghssdump(kgsmp *ctx, kghshdl *h, uint32_t off, uint32_t len) {
  while (len) {
    uint8_t piece[80];
    uint32_t n = umin(len, 80);
    int st = h->proc->read(ctx, h, off, piece, &n);
    // Each failed read is raised as an error with the bytes still to print. A bounded array ends
    // with KGHS_END, so a dump of 200 bytes from one holding 100 prints 80 and 20 and then stops
    // here; len must fit the data.
    if (st != KGHS_OK) ierr1(ctx, "kghssdump1", len);
    // A segmented array signals its end by success with no bytes, and without this test the loop
    // would never finish.
    if (n == 0) break;
    printf("\n [%6d]  ", int(off));
    for (uint32_t i = 0; i < n; ++i) printf("%2x ", unsigned(piece[i]));
    off += n;
    len -= n;
  }
  printf(" \n");
  fflush(stdout);
}

}  // extern "C"
