// Character-set conversion streams (see kghscbc.h). The context's buffer
// holds, between bstart and bend, provider bytes read and not yet
// converted (read side) or converted bytes not yet written down (write
// side); a flush writes it out.
#include "kernel/kghscbc.h"

#include <cstring>

#include "kernel/kge.h"
#include "kernel/kgh.h"
#include "kernel/kgsm.h"
#include "platform/nls/lx.h"
#include "platform/nls/lxdbg.h"

// A conversion context: data flows from the from-set to the to-set.
struct kghscbc {
  kghshdl *under;
  lxglo *nls;                // its own language area
  uint8_t *buf;
  uint8_t carry[6];          // an incomplete input character of the last write
  uint8_t ncarry;
  uint32_t bufsz;
  uint32_t bstart, bend;     // unread (read side) or unwritten (write side) bytes
  // Offsets the provider form expects next from its caller: rpos counts converted bytes handed
  // out, wpos input bytes accepted.
  uint32_t rpos, wpos;
  // Offsets in the layer below, used when SEQ is off. They differ from rpos and wpos because
  // conversion changes lengths and the buffer reads ahead or holds back.
  uint32_t roff, woff;
  lxlhd from, to;
  int32_t fromid, toid;
  // Smallest and largest character width in bytes of the from-set and the to-set.
  uint16_t fminw, fmaxw, tminw, tmaxw;
  uint32_t flags;
  lxgcvp cvp;
  // Set when the buffered input ends inside a character, so that the next round of read2 refills
  // even though bytes are left.
  bool noprog;
};

namespace {

enum : uint32_t {
  FFIXED = 0x02,
  TFIXED = 0x04,
  // Both sides are the same single-byte set, so bytes are copied unchanged and one byte counts as
  // one character.
  NOCONV = 0x08,
  // The layer below is driven through its positioned stream calls; without this flag offsets are
  // passed to its read and write.
  SEQ = 0x10,
  BOMDONE = 0x20,
};

// The buffer of a context made without a size.
constexpr uint32_t kDefaultBuf = 32000;

inline uint32_t umin(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Finds the width range of a set. KGHSCBC_FIXED2 is always two bytes, a nonzero lxhnsize means
// fixed width, and anything else counts as 1 up to the set's maximum, or 4 when no handle can be
// loaded.
void widths(int32_t id, lxlhd *h, lxglo *glo, uint16_t *minw, uint16_t *maxw, bool *fixed) {
  if (id == KGHSCBC_FIXED2) {
    *minw = *maxw = 2;
    *fixed = true;
    return;
  }
  const size_t fw = lxhnsize(h, glo);
  if (fw) {
    *minw = *maxw = uint16_t(fw);
    *fixed = true;
    return;
  }
  // Only the maximum width is wanted from this handle, so it and its language area live on the
  // stack for the length of the call.
  alignas(8) uint8_t priv[LXGLO_SIZE];
  alignas(8) uint8_t hnd[LXLHD_SIZE];
  lxlhd *m = lxhnmod(reinterpret_cast<lxlhd *>(hnd), id, reinterpret_cast<lxglo *>(priv), glo);
  *minw = 1;
  *maxw = m ? m->lxlhdmaxw : 4;
  *fixed = false;
}

// The steps depend on each other: the language area must be ready before the handles are loaded
// with it, and the handles before their widths are taken. Flags are only added, so the caller may
// set SEQ beforehand.
void init2(kgsmp *ctx, kghscbc *c, kghds *heap, uint32_t bufsz, int32_t fromid, int32_t toid, lxglo *glo) {
  c->bufsz = bufsz ? bufsz : kDefaultBuf;
  c->buf = static_cast<uint8_t *>(kghalp(ctx, heap, c->bufsz, 0, 0, "kghsbcinit:buf"));
  c->nls = static_cast<lxglo *>(kghalp(ctx, heap, LXGLO_SIZE, 1, 0, "kghsbcinit:localgloptr"));
  lxinitc(c->nls, glo && glo->lxglosts ? glo->lxglodat : nullptr, 0, 0);
  lxgcvp_init(&c->cvp);
  c->fromid = fromid;
  c->toid = toid;
  lxhci2h(fromid, &c->from, c->nls);
  lxhci2h(toid, &c->to, c->nls);
  bool ff, tf;
  widths(fromid, &c->from, c->nls, &c->fminw, &c->fmaxw, &ff);
  widths(toid, &c->to, c->nls, &c->tminw, &c->tmaxw, &tf);
  if (ff) c->flags |= FFIXED;
  if (tf) c->flags |= TFIXED;
  if (ff && tf && c->fmaxw == 1 && c->tmaxw == 1 && fromid == toid) c->flags |= NOCONV;
}

// The memory comes zeroed, which gives a new context an empty buffer, no carry and offsets of 0.
kghscbc *newCtx(kgsmp *ctx, kghds *heap) {
  return static_cast<kghscbc *>(kghalp(ctx, heap, sizeof(kghscbc), 1, 0, "kghscbcinit:kghscbc"));
}

// Fills the read buffer behind its leftover bytes from the layer below.
int fill(kgsmp *ctx, kghscbc *c, uint32_t *got) {
  const uint32_t left = c->bend - c->bstart;
  // The leftover may be the first part of a character, so it goes to the front, where the new
  // bytes join it. The two ranges can overlap, hence memmove.
  memmove(c->buf, c->buf + c->bstart, left);
  c->bstart = 0;
  c->bend = left;
  uint32_t n = c->bufsz - left;
  int st;
  if (c->flags & SEQ) {
    st = c->under->proc->dsread(ctx, c->under, c->buf + left, &n);
  } else {
    st = c->under->proc->read(ctx, c->under, c->roff, c->buf + left, &n);
    if (st == KGHS_OK) c->roff += n;
  }
  // A failed read adds nothing to the buffer, and the leftover bytes stay available.
  if (st != KGHS_OK) n = 0;
  n = umin(n, c->bufsz - left);
  c->bend += n;
  *got = n;
  return st;
}

// Writes the buffered bytes out to the layer below.
int wall(kgsmp *ctx, kghscbc *c) {
  int st = KGHS_OK;
  // The layer below may take fewer bytes than offered, so the rest is offered again until it is
  // gone, refused or met with a count of 0.
  while (c->bstart < c->bend) {
    uint32_t n = c->bend - c->bstart;
    if (c->flags & SEQ) {
      st = c->under->proc->dswrite(ctx, c->under, c->buf + c->bstart, &n);
    } else {
      st = c->under->proc->write(ctx, c->under, c->woff, c->buf + c->bstart, &n);
      if (st == KGHS_OK) c->woff += n;
    }
    if (st != KGHS_OK || n == 0) break;
    c->bstart += n;
  }
  // Reached on failure too, in which case the bytes not taken are discarded and the status is the
  // caller's only sign of it.
  c->bstart = c->bend = 0;
  return st;
}

// Bytes of the from-set character at p (0 when incomplete).
size_t charLen(kghscbc *c, const uint8_t *p, size_t left) {
  lxmctx m;
  lxmopen(&m, p, left, &c->from, c->nls, LXM_READ);
  return lxmfwdx(&m, c->nls);
}

// On entry bytes is the room and chars, when given, a limit; on return they hold what was
// produced. An end or error from below is reported only when nothing was produced, so a short
// result with KGHS_OK is normal.
int read2(kgsmp *ctx, kghscbc *c, uint8_t *B, uint32_t *bytes, uint32_t *chars) {
  const uint32_t want = *bytes;
  const uint32_t climit = chars ? *chars : 0xFFFFFFFFu;
  uint32_t produced = 0, nchars = 0;
  auto done = [&](int st) {
    *bytes = produced;
    if (chars) *chars = nchars;
    return st;
  };
  // When the buffer already holds everything asked for, one copy serves the request without
  // entering the loop.
  if ((c->flags & NOCONV) && c->bend - c->bstart >= want) {
    const uint32_t n = umin(want, climit);
    memcpy(B, c->buf + c->bstart, n);
    c->bstart += n;
    produced = nchars = n;
    return done(KGHS_OK);
  }
  // Stops as soon as the room left cannot take even the narrowest character of the to-set.
  while (produced < want && want - produced >= c->tminw && nchars < climit) {
    const uint32_t avail = c->bend - c->bstart;
    // Refills when there is nothing buffered, less than the narrowest input character, or only the
    // start of a character.
    if (avail == 0 || avail < c->fminw || c->noprog) {
      uint32_t got = 0;
      int st = fill(ctx, c, &got);
      c->noprog = false;
      if (st == KGHS_END || (st == KGHS_OK && got == 0)) return done(produced ? KGHS_OK : KGHS_END);
      if (st != KGHS_OK) return done(produced ? KGHS_OK : st);
      continue;
    }
    if (c->flags & NOCONV) {
      const uint32_t n = umin(umin(avail, want - produced), climit - nchars);
      memcpy(B + produced, c->buf + c->bstart, n);
      c->bstart += n;
      produced += n;
      nchars += n;
      continue;
    }
    if (!(c->flags & BOMDONE) && c->toid != KGHSCBC_FIXED2) {
      // A byte-order mark may stand at the very start of the data.
      if (avail < 3 && !c->noprog) {
        // The mark can be up to three bytes long, so a shorter buffer is topped up once before it
        // is examined.
        uint32_t got = 0;
        fill(ctx, c, &got);
      }
      c->bstart += uint32_t(lxBomDetect(c->buf + c->bstart, umin(3, c->bend - c->bstart), c->nls));
      // Checked once per pass over the data; kghscbcreset clears the flag because reading then
      // starts again.
      c->flags |= BOMDONE;
      continue;
    }
    size_t consumed = 0, out;
    int32_t status = 0;
    if (climit != 0xFFFFFFFFu) {
      // One character at a time, so that the limit is kept exactly.
      const size_t k = charLen(c, c->buf + c->bstart, avail);
      // The character is cut off by the end of the buffer, so the next round has to fetch more
      // input first.
      if (k == 0) {
        c->noprog = true;
        continue;
      }
      out = lxgcvpc(B + produced, want - produced, &c->to, c->buf + c->bstart, k, &c->from, &consumed,
                    &status, &c->cvp, c->nls);
      if (consumed) ++nchars;
    } else {
      out = lxgcvpc(B + produced, want - produced, &c->to, c->buf + c->bstart, avail, &c->from, &consumed,
                    &status, &c->cvp, c->nls);
      // Without a limit the input is converted in bulk, and the characters are counted afterwards
      // in the output.
      nchars += uint32_t(lxsCntChar(B + produced, out, 0, &c->to, c->nls));
    }
    c->bstart += uint32_t(consumed);
    produced += uint32_t(out);
    if (status == LXGCV_MORE) {
      if (out == 0 && consumed == 0) {
        // Either the input ends inside a character (refill) or the
        // caller's room is too small for the next one (done).
        if (want - produced < c->tmaxw && c->bend - c->bstart >= c->fmaxw) return done(KGHS_OK);
        c->noprog = true;
      }
      continue;
    }
    // What was converted before the bad input is still reported in the counts.
    if (status != 0) return done(KGHS_CONV);
  }
  return done(KGHS_OK);
}

// Converts src into the write buffer; *consumed is the input taken.
int32_t convertInto(kghscbc *c, const uint8_t *src, size_t len, size_t *consumed) {
  int32_t status = 0;
  // Appends behind the bytes already waiting, with the room limited to the rest of the buffer.
  size_t out = lxgcvpc(c->buf + c->bend, c->bufsz - c->bend, &c->to, src, len, &c->from, consumed, &status,
                       &c->cvp, c->nls);
  c->bend += uint32_t(out);
  return status;
}

// Converts input into the buffer and writes it out only when room runs short, so success does not
// mean that the bytes have reached the layer below. The carry goes first, because it precedes the
// new input.
int write2(kgsmp *ctx, kghscbc *c, const uint8_t *in, uint32_t *bytes) {
  const uint32_t total = *bytes;
  if ((c->flags & NOCONV) && c->bufsz - c->bend >= total) {
    memcpy(c->buf + c->bend, in, total);
    c->bend += total;
    return KGHS_OK;
  }
  uint32_t at = 0;
  if (c->ncarry) {
    // Tops the carry up to its six bytes to complete the character. With 1 byte carried and 10 new
    // ones, 5 are added; if the converter takes 3 of the 6, the main loop goes on at offset 2 of
    // the new input.
    const uint32_t add = umin(6u - c->ncarry, total);
    memcpy(c->carry + c->ncarry, in, add);
    const uint32_t have = c->ncarry + add;
    // Makes sure the widest output character fits, so that no progress below can only be due to
    // the input.
    if (c->bufsz - c->bend < c->tmaxw) {
      int st = wall(ctx, c);
      if (st != KGHS_OK) return st;
    }
    size_t consumed = 0;
    convertInto(c, c->carry, have, &consumed);
    if (consumed == 0) {
      // Six bytes without one complete character cannot be a mere cut-off, so they are reported as
      // a conversion error.
      if (have > 5) return KGHS_CONV;
      // With fewer than six bytes gathered, all of the new input went into the carry, and nothing
      // is left for the loop.
      c->ncarry = uint8_t(have);
      return KGHS_OK;  // the whole input is held in the carry
    }
    // Bytes of the new input that completed the carried character.
    at = uint32_t(consumed) > c->ncarry ? uint32_t(consumed) - c->ncarry : 0;
    c->ncarry = 0;
  }
  bool flushNext = false;
  while (at < total) {
    const uint32_t room = c->bufsz - c->bend;
    // Writes out early when the room may not take a full character, or when the last conversion
    // stopped for lack of it.
    if (room == 0 || room < c->fmaxw || flushNext) {
      int st = wall(ctx, c);
      if (st != KGHS_OK) {
        *bytes = at;
        return st;
      }
      flushNext = false;
      continue;
    }
    if (c->flags & NOCONV) {
      const uint32_t n = umin(room, total - at);
      memcpy(c->buf + c->bend, in + at, n);
      c->bend += n;
      at += n;
      continue;
    }
    size_t consumed = 0;
    // Noted before the conversion, which moves bend; it separates a full buffer from an input that
    // ends too early.
    const bool emptyBuf = c->bend == 0;
    int32_t status = convertInto(c, in + at, total - at, &consumed);
    at += uint32_t(consumed);
    if (status == 0) continue;
    if (status != LXGCV_MORE) {
      *bytes = at;
      return KGHS_CONV;
    }
    if (consumed == 0 && emptyBuf) {
      // Nothing fits even an empty buffer: the input ends inside a
      // character, which waits in the carry for the next write.
      const uint32_t rest = total - at;
      // The carry is only for an incomplete character; a longer unconverted rest means that the
      // input is bad.
      if (rest > 5) {
        *bytes = at;
        return KGHS_CONV;
      }
      memcpy(c->carry, in + at, rest);
      c->ncarry = uint8_t(rest);
      at = total;
      break;
    }
    // The stop may be due to a full buffer, so it is emptied and the rest tried again. If an empty
    // buffer does not help either, the carry branch above takes over.
    flushNext = true;
  }
  *bytes = total;
  return KGHS_OK;
}

inline kghscbc *CB(kghshdl *h) { return static_cast<kghscbc *>(h->data); }

}  // namespace

extern "C" {

const kghscbcproc kghscbcproc_tab = {kghscbctype, kghscbcread,  kghscbcwrite, kghscbcskip,
                                     kghscbcflush, kghscbcreset, kghscbccopy};

void kghscbcinit(kgsmp *ctx, kghscbchdl *h, kghds *heap, kghshdl *under, uint32_t bufsz, int32_t fromid,
                 int32_t toid, lxglo *glo, void *) {
  kghscbc *c = newCtx(ctx, heap);
  // Has to precede init2, which adds its own flags to this one.
  c->flags = SEQ;
  c->under = under;
  h->proc = &kghscbcproc_tab;
  h->cbc = c;
  init2(ctx, c, heap, bufsz, fromid, toid, glo);
}

// Leaves SEQ off, so the layer below is reached by offset, beginning at 0 or where kghsccseek puts
// it.
void kghsccinit(kgsmp *ctx, kghshdl *h, kghds *heap, kghshdl *under, uint32_t bufsz, int32_t fromid,
                int32_t toid, lxglo *glo, void *) {
  kghscbc *c = newCtx(ctx, heap);
  c->under = under;
  h->proc = &kghsccproc;
  h->data = c;
  h->pos = h->limit = h->flags = 0;
  init2(ctx, c, heap, bufsz, fromid, toid, glo);
}

// Builds a separate handle on the provider's table and data, with its own position and limit, so
// the stream does not move the position stored in prov.
void kghscbcuss2c(kgsmp *ctx, kghscbchdl *h, kghds *heap, kghshdl *prov, uint32_t limit, uint32_t bufsz,
                  int32_t fromid, int32_t toid, lxglo *glo, void *nlsdata) {
  auto *ds = static_cast<kghshdl *>(kghalp(ctx, heap, sizeof(kghshdl), 1, 0, "kghscbcss2c:bstrm"));
  ds->proc = prov->proc;
  ds->data = prov->data;
  ds->pos = 0;
  ds->limit = limit;
  ds->flags = KGHSHDL_LIMITED;
  kghscbcinit(ctx, h, heap, ds, bufsz, fromid, toid, glo, nlsdata);
}

void kghscbcss2c(kgsmp *ctx, kghscbchdl *h, kghds *heap, kghshdl *prov, uint32_t bufsz, int32_t fromid,
                 int32_t toid, lxglo *glo, void *nlsdata) {
  kghscbcuss2c(ctx, h, heap, prov, 0, bufsz, fromid, toid, glo, nlsdata);
  // The call above made a limited handle with limit 0; clearing the flag removes that limit. The
  // handle is reachable only once kghscbcinit has set the context.
  h->cbc->under->flags = 0;
}

int kghscbctype(kgsmp *, kghscbchdl *) { return 1; }

int kghscbcread(kgsmp *ctx, kghscbchdl *h, void *buf, uint32_t *bytes, uint32_t *chars) {
  return read2(ctx, h->cbc, static_cast<uint8_t *>(buf), bytes, chars);
}

// The character count is ignored and left untouched; only bytes is updated.
int kghscbcwrite(kgsmp *ctx, kghscbchdl *h, const void *buf, uint32_t *bytes, uint32_t *) {
  return write2(ctx, h->cbc, static_cast<const uint8_t *>(buf), bytes);
}

int kghscbcskip(kgsmp *, kghscbchdl *, uint32_t) { return KGHS_NOTSUP; }

// Empties the conversion buffer before flushing the layer below, since the other order would leave
// the last bytes behind. An incomplete character in the carry stays there until more input
// completes it.
int kghscbcflush(kgsmp *ctx, kghscbchdl *h) {
  kghscbc *c = h->cbc;
  int st = wall(ctx, c);
  if (st != KGHS_OK) return st;
  return c->under->proc->flush(ctx, c->under);
}

// Drops buffered and carried bytes without writing them, so pending output must be flushed first.
int kghscbcreset(kgsmp *ctx, kghscbchdl *h) {
  kghscbc *c = h->cbc;
  c->bstart = c->bend = 0;
  if (c->flags & SEQ) c->under->proc->dsreset(ctx, c->under);
  c->rpos = c->wpos = c->roff = c->woff = 0;
  c->ncarry = 0;
  c->noprog = false;
  c->flags &= ~BOMDONE;
  lxgcvp_init(&c->cvp);
  return KGHS_OK;
}

// Here count is in characters, both as the limit and as the result. An error after some characters
// were copied is returned as KGHS_OK with the smaller count.
int kghscbccopy(kgsmp *ctx, kghscbchdl *dst, kghscbchdl *src, uint32_t *count) {
  kghscbc *d = dst->cbc, *s = src->cbc;
  if (d->toid != s->toid) kgesin(ctx, ctx->kgefac_, "kghscbccopy1", 0);
  kghds *top = ctx->kgsmpg_;
  auto *tmp = static_cast<uint8_t *>(kghalf(ctx, top, d->bufsz, 0, 0, "tempbuf:kghscbccopy"));
  const uint32_t want = *count;
  uint32_t copied = 0;
  int st = KGHS_OK;
  while (copied < want) {
    // The byte room is one buffer of the destination, and the character limit shrinks with each
    // round so that the total is not exceeded.
    uint32_t bytes = d->bufsz, chars = want - copied;
    st = read2(ctx, s, tmp, &bytes, &chars);
    if (st != KGHS_OK || bytes == 0) break;
    uint32_t w = bytes;
    st = write2(ctx, d, tmp, &w);
    copied += chars;
    if (st != KGHS_OK) break;
  }
  kghfrf(ctx, top, tmp, "tempbuf:kghscbccopy");
  *count = copied;
  return copied ? KGHS_OK : st;
}

// Moves only the offsets in the layer below. rpos and wpos stay, so the caller's own offsets must
// still run on without a gap; contexts with SEQ do not use these offsets.
void kghsccseek(kgsmp *, kghshdl *h, uint32_t off) { CB(h)->roff = CB(h)->woff = off; }

// Wraps the context in a temporary stream handle so that both forms share one reset.
int kghsccreset(kgsmp *ctx, kghshdl *h) {
  kghscbchdl ch{&kghscbcproc_tab, CB(h)};
  return kghscbcreset(ctx, &ch);
}

// ------------------------------------------------------------ sequential provider form

static int kghscctype(kgsmp *, kghshdl *) { return 11; }
static int kghsccgptr(kgsmp *, kghshdl *, uint32_t, uint32_t *, void **) { return KGHS_NOTSUP; }
static int kghsccread(kgsmp *ctx, kghshdl *h, uint32_t off, void *buf, uint32_t *count) {
  kghscbc *c = CB(h);
  // Converted data can only be read in order, because an offset in it does not tell where the
  // matching input lies. A read must start where the last one ended.
  if (off != c->rpos) kgesin(ctx, ctx->kgefac_, "kghsccread1", 1, KGE_NUM(off));
  int st = read2(ctx, c, static_cast<uint8_t *>(buf), count, nullptr);
  c->rpos += *count;
  return st;
}
// Lends no address of its own; the caller's buffer at *buf is filled as in a plain read.
static int kghsccfread(kgsmp *ctx, kghshdl *h, uint32_t off, void **buf, uint32_t *count) {
  return kghsccread(ctx, h, off, *buf, count);
}
static int kghsccwrite(kgsmp *ctx, kghshdl *h, uint32_t off, const void *buf, uint32_t *count) {
  kghscbc *c = CB(h);
  // Conversion state and carry depend on the bytes before, so a write must continue exactly where
  // the last one stopped.
  if (off != c->wpos) kgesin(ctx, ctx->kgefac_, "kghsccwrite1", 1, KGE_NUM(off));
  int st = write2(ctx, c, static_cast<const uint8_t *>(buf), count);
  c->wpos += *count;
  return st;
}
static int kghsccset(kgsmp *, kghshdl *, uint32_t, int, uint32_t *) { return KGHS_NOTSUP; }
static int kghsccmove(kgsmp *, kghshdl *, uint32_t, uint32_t, uint32_t *) { return KGHS_NOTSUP; }
// Copies from another provider in pieces, from the start of the layer below only; count is in
// unconverted source bytes. For 70000 bytes and a buffer of 32000 the pieces are 32000, 32000 and
// 6000.
static int kghscccopy(kgsmp *ctx, kghshdl *h, uint32_t dst, kghshdl *src, uint32_t srcoff, uint32_t *count) {
  kghscbc *c = CB(h);
  if (dst != 0) kgesin(ctx, ctx->kgefac_, "kghscccopy1", 1, KGE_NUM(dst));
  c->roff = c->woff = 0;
  kghds *top = ctx->kgsmpg_;
  const uint32_t tsz = umin(*count, c->bufsz);
  // At least one byte is requested, so a count of 0 does not ask for an empty block.
  auto *tmp = static_cast<uint8_t *>(kghalf(ctx, top, tsz ? tsz : 1, 0, 0, "tempbuf:kghscbccopy"));
  const uint32_t want = *count;
  uint32_t copied = 0;
  int st = KGHS_OK;
  while (copied < want) {
    uint32_t n = umin(tsz, want - copied);
    st = src->proc->read(ctx, src, srcoff + copied, tmp, &n);
    if (st != KGHS_OK || n == 0) break;
    uint32_t w = n;
    st = write2(ctx, c, tmp, &w);
    copied += n;
    c->wpos += n;
    if (st != KGHS_OK) break;
  }
  kghfrf(ctx, top, tmp, "tempbuf:kghscbccopy");
  // write2 may leave converted bytes in the buffer, so they are pushed out here, and the layer
  // below is flushed only if it took them.
  int fst = wall(ctx, c);
  if (fst == KGHS_OK) c->under->proc->flush(ctx, c->under);
  *count = copied;
  return copied ? KGHS_OK : st;
}
static int kghsccflush(kgsmp *ctx, kghshdl *h) {
  kghscbc *c = CB(h);
  int st = wall(ctx, c);
  if (st != KGHS_OK) return st;
  return c->under->proc->flush(ctx, c->under);
}

// The entries are positional and must follow the member order of kghsproc. The page and stream
// entries are the shared defaults.
const kghsproc kghsccproc = {kghscctype, kghsccgptr, kghsccread, kghsccfread, kghsccwrite,
                             kghsccset,  kghsccmove, kghscccopy, kghsdspage,  kghsccflush,
                             kghsdsread, kghsdswrite, kghsdsskip, kghsdscopy, kghsdsreset};

}  // extern "C"
