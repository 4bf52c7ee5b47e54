// Segmented arrays (kghssg.h): fixed-size items in segments behind a one- or
// two-level directory; items never move once allocated.
#include "kernel/kghssg.h"

#include <cstring>

#include "kernel/kge.h"
#include "kernel/kgh.h"
#include "kernel/kgsm.h"

namespace {

// Stores equal-sized items in segments of S = perseg * itemsz bytes, reached through directory
// slots. kghssgai lays out the descriptor, directory and first segments, kghssgmm adds segments on
// demand, and kghssgxpand adds a second directory level when one page of slots is too small.
// Operations that allocate or free turn the array's flags into a kghssad, which the page managers
// then apply to byte ranges. They all meet in nalloc: it is raised after the segments below it
// exist, and it is a multiple of perseg or equal to maxitems, so the next range starts on a
// segment boundary.
constexpr uint64_t kPtr = sizeof(void *);

inline uint64_t segBytes(const kghssg *a) { return uint64_t(a->perseg) * a->itemsz; }
inline uint64_t slotsPerPage(const kghssg *a) { return segBytes(a) / kPtr; }

[[noreturn]] void ierr(kgsmp *ctx, const char *name) { kgesin(ctx, ctx->kgefac_, name, 0); }

// heapcb holds either a heap or a callback, so KGHSSG_CBK decides how it is cast. The array does
// not store a free callback: kghssgtr and kghssgfr pass one in, and for the other callers ad->free
// is null.
void adOf(kgsmp *ctx, const kghssg *a, kghssad *ad, kghssgFreeCbk freecb = nullptr,
          const char *comment = nullptr) {
  ad->segsz = segBytes(a);
  ad->ctx = ctx;
  ad->heap = nullptr;
  ad->alloc = nullptr;
  ad->free = freecb;
  if (a->flags & KGHSSG_CBK) {
    ad->kind = 3;
    ad->alloc = reinterpret_cast<kghssgAllocCbk>(a->heapcb);
  } else {
    ad->kind = (a->flags & KGHSSG_FREEABLE) ? 2 : 1;
    ad->heap = static_cast<kghds *>(a->heapcb);
  }
  ad->zero = (a->flags & KGHSSG_ZERO) != 0;
  ad->rcv = (a->flags & KGHSSG_RCV) != 0;
  ad->comment = comment ? comment : a->comment;
}

// Allocates size bytes into *slot (the word that will hold the address).
void *chunkAlloc(kghssad *ad, void **slot, size_t size, bool zero) {
  kgsmp *ctx = ad->ctx;
  // The callback is told whether zeroed memory is wanted; nothing here clears the chunk
  // afterwards.
  if (ad->kind == 3) {
    *slot = ad->alloc(size, zero, ad->comment);
    return *slot;
  }
  if (ad->rcv) {
    // The allocator itself stores the address, so a death in between
    // leaves the chunk reachable from the word.
    *slot = nullptr;
    uint32_t cls = ad->kind == 2 ? KGHAL_FREEABLE : KGHAL_PERM;
    if (zero) cls |= KGHAL_ZERO;
    kghalo(ctx, ad->heap, size, size, nullptr, slot, cls, 0, ad->comment);
    return *slot;
  }
  *slot = ad->kind == 2 ? kghalf(ctx, ad->heap, size, zero, 0, ad->comment)
                        : kghalp(ctx, ad->heap, size, zero, 0, ad->comment);
  return *slot;
}

// Frees the chunk at *slot when the array's memory can be freed.
void chunkFree(kghssad *ad, void **slot) {
  if (!*slot) return;
  if (ad->kind == 3) {
    if (ad->free) ad->free(*slot, ad->comment);
    *slot = nullptr;
    return;
  }
  // Permanent heap memory cannot be given back, so the word keeps its address.
  if (ad->kind != 2) return;
  if (ad->rcv) {
    kghfre(ad->ctx, ad->heap, slot, KGHAL_FREEABLE, ad->comment);
  } else {
    kghfrf(ad->ctx, ad->heap, *slot, ad->comment);
    *slot = nullptr;
  }
}

// Runs body; when an error unwinds through it, runs undo and passes the
// error on.
template <class Body, class Undo>
void undoOnError(kgsmp *ctx, Body &&body, Undo &&undo) {
  kge_protect(ctx, body, [&](int) {
    undo();
    kgerse(ctx);
  });
}

}  // namespace

extern "C" {

void kghs_null_syncptr(void **word) {
  if (word) *word = nullptr;
}

// Fills slots from / S onwards, whole segments first and then a shorter one for the remainder.
// With S = 64, from = 128 and to = 300, slots 2 and 3 get 64 bytes and slot 4 gets 44. from must
// lie on a segment boundary, or the slot of a half-covered segment would be overwritten. Updating
// nalloc is left to the caller.
void kghsupmm(kgsmp *ctx, kghssad *ad, void **dir, uint64_t from, uint64_t to) {
  const uint64_t S = ad->segsz;
  const uint64_t first = from / S;
  uint64_t slot = first;
  undoOnError(
      ctx,
      [&] {
        uint64_t left = to - from;
        for (; left >= S; left -= S) chunkAlloc(ad, &dir[slot++], S, ad->zero);
        if (left) chunkAlloc(ad, &dir[slot++], left, ad->zero);
      },
      [&] {
        while (slot > first) {
          --slot;
          if (ad->kind == 2 || ad->free) chunkFree(ad, &dir[slot]);
        }
      });
}

// Two-level form of kghsupmm, where one page table covers C bytes. A range that starts inside a
// page first fills the rest of that table, which must exist, and then new tables are made. With S
// = 64 and 8-byte pointers C is 512, so the range 448 to 640 fills slot 7 of table 0 and makes
// table 1 with slots 0 and 1.
void kghsppmm(kgsmp *ctx, kghssad *ad, void **dir, uint64_t from, uint64_t to) {
  const uint64_t S = ad->segsz, C = (S / kPtr) * S;
  uint64_t at = from;
  if (at % C) {
    const uint64_t base = at - at % C;
    const uint64_t stop = to < base + C ? to : base + C;
    kghsupmm(ctx, ad, static_cast<void **>(dir[at / C]), at - base, stop - base);
    at = stop;
  }
  const uint64_t firstpt = (at + C - 1) / C;
  uint64_t pt = firstpt;
  undoOnError(
      ctx,
      [&] {
        while (at < to) {
          const uint64_t n = to - at < C ? to - at : C;
          // The table is requested zeroed whatever the array's flags say, because the undo below
          // walks its slots up to the first null.
          void **page = static_cast<void **>(chunkAlloc(ad, &dir[pt], S, true));
          // Advanced once the table exists, so the undo does not visit a slot whose allocation
          // failed.
          ++pt;
          kghsupmm(ctx, ad, page, 0, n);
          at += n;
        }
      },
      [&] {
        while (pt > firstpt) {
          --pt;
          void **page = static_cast<void **>(dir[pt]);
          // Segments of a page table filled in this call go with it.
          if (page && (ad->kind == 2 || ad->free))
            for (uint64_t k = 0; k < S / kPtr && page[k]; ++k) chunkFree(ad, &page[k]);
          if (ad->kind == 2 || ad->free) chunkFree(ad, &dir[pt]);
        }
      });
}

// Frees from the highest slot down to low / S. low must be a segment boundary, because the segment
// containing it goes too: with S = 64, high = 300 and low = 128, slots 4, 3 and 2 are freed.
void kghsupfree(kghssad *ad, void **dir, uint64_t high, uint64_t low) {
  const uint64_t S = ad->segsz;
  if (high <= low) return;
  for (uint64_t s = (high + S - 1) / S; s-- > low / S;) {
    if (ad->kind == 3 && !ad->free) dir[s] = nullptr;
    else chunkFree(ad, &dir[s]);
  }
}

// Frees the part of each page table that lies in the range, last table first. With C = 512, high =
// 1100 and low = 640, table 2 loses its bytes 0 to 76 and is freed itself, while table 1 loses
// bytes 128 to 512 and stays for its first two segments.
void kghsppfree(kghssad *ad, void **dir, uint64_t high, uint64_t low) {
  const uint64_t S = ad->segsz, C = (S / kPtr) * S;
  if (high <= low) return;
  for (uint64_t p = (high + C - 1) / C; p-- > low / C;) {
    const uint64_t base = p * C;
    const uint64_t lo = low > base ? low - base : 0;
    const uint64_t hi = high - base < C ? high - base : C;
    kghsupfree(ad, static_cast<void **>(dir[p]), hi, lo);
    if (lo == 0) {
      if (ad->kind == 3 && !ad->free) dir[p] = nullptr;
      else chunkFree(ad, &dir[p]);
    }
  }
}

void kghsupzero(void **dir, uint64_t bytes, uint64_t segsz) {
  for (uint64_t s = 0; bytes; ++s) {
    // The last segment may have been allocated short, so clearing a full segsz there would run
    // past its chunk.
    const uint64_t n = bytes < segsz ? bytes : segsz;
    memset(dir[s], 0, n);
    bytes -= n;
  }
}

void kghsppzero(void **dir, uint64_t bytes, uint64_t segsz) {
  const uint64_t C = (segsz / kPtr) * segsz;
  for (uint64_t p = 0; bytes; ++p) {
    const uint64_t n = bytes < C ? bytes : C;
    kghsupzero(static_cast<void **>(dir[p]), n, segsz);
    bytes -= n;
  }
}

void *kghssggptr(const kghssg *a, uint64_t off) { return kghssg_addr(a, off); }

// With a null desc the descriptor is placed in the directory's chunk and returned; otherwise the
// caller's desc is filled in and stays the caller's memory.
kghssg *kghssgai(kgsmp *ctx, kghssg *desc, kghds *heap, uint32_t maxitems, uint32_t itemsz,
                 uint32_t perseg, uint32_t initial, uint32_t flags, const char *comment,
                 kghssgAllocCbk cbk) {
  if ((heap != nullptr) == (cbk != nullptr))
    kgesin(ctx, ctx->kgefac_, "kghssgai1", 2, KGE_HEX(heap), KGE_HEX(reinterpret_cast<void *>(cbk)));
  // The product is formed in float, where it cannot wrap before it is compared with 2 to the power
  // 64.
  if (float(maxitems) * float(itemsz) >= 18446744073709551616.0f)
    kgesin(ctx, ctx->kgefac_, "kghssgai2", 2, KGE_NUM(maxitems), KGE_NUM(itemsz));
  const uint64_t S = uint64_t(perseg) * itemsz;
  // A zero perseg has to stop here, since it is a divisor below.
  if (S >= (uint64_t(1) << 32) || S == 0)
    kgesin(ctx, ctx->kgefac_, "kghssgai3", 2, KGE_NUM(perseg), KGE_NUM(itemsz));
  if (!desc) flags |= KGHSSG_OWNDESC;
  const uint64_t P = S / kPtr;
  uint64_t n = (uint64_t(maxitems) + perseg - 1) / perseg;
  if (flags & KGHSSG_PAGED_OK) {
    // One page of P slots reaches P * S bytes, and an array within that drops the two-level
    // option. With S = 64, P is 8 and the reach 512 bytes, or 64 items of 8 bytes.
    if (uint64_t(maxitems) * itemsz <= P * S) {
      flags &= ~uint32_t(KGHSSG_PAGED_OK);
    } else {
      if (!desc || (flags & KGHSSG_OWNDESC))
        kgesin(ctx, ctx->kgefac_, "kghssgai4", 1, KGE_HEX(flags));
      maxitems = uint32_t((uint64_t(maxitems) + perseg - 1) / perseg * perseg);
      if (P * P * S < uint64_t(maxitems) * itemsz)
        kgesin(ctx, ctx->kgefac_, "kghssgai5", 3, KGE_NUM(S), KGE_NUM(maxitems), KGE_NUM(itemsz));
      // The directory gets exactly one page of slots, so that kghssgxpand can later hang it under
      // a top page as page table 0. When the initial items already exceed that reach, this chunk
      // is the top page from the start.
      n = P;
      if (uint64_t(initial) * itemsz > P * S) flags |= KGHSSG_PAGED;
    }
  }
  size_t size;
  bool zero = false;
  // One segment with its own descriptor takes a single chunk: descriptor, one directory slot, then
  // the items. For 10 items of 16 bytes that is sizeof(kghssg) + 8 + 160 bytes.
  if (n == 1 && (flags & KGHSSG_OWNDESC)) {
    size = sizeof(kghssg) + kPtr + size_t(maxitems) * itemsz;
    flags |= KGHSSG_SINGLE;
    initial = maxitems;
    zero = (flags & KGHSSG_ZERO) != 0;
  } else {
    size = size_t(n) * kPtr + ((flags & KGHSSG_OWNDESC) ? sizeof(kghssg) : 0);
  }
  // A recoverable allocation stores the chunk's address in desc->dir, a word that must exist
  // before the chunk does, so it needs the caller's descriptor.
  if ((flags & KGHSSG_OWNDESC) && (flags & KGHSSG_RCV)) ierr(ctx, "kghssgai-alseg");
  if (cbk) {
    flags |= KGHSSG_CBK;
    flags &= ~uint32_t(KGHSSG_FREEABLE);
  }
  kghssg tmp;
  memset(&tmp, 0, sizeof tmp);
  tmp.heapcb = cbk ? reinterpret_cast<void *>(cbk) : static_cast<void *>(heap);
  tmp.maxitems = maxitems;
  tmp.perseg = perseg;
  tmp.itemsz = uint16_t(itemsz);
  tmp.flags = uint16_t(flags);
  tmp.comment = comment;
  kghssad ad;
  // The real descriptor may lie in the chunk that is about to be allocated, so the settings come
  // from a temporary one.
  adOf(ctx, &tmp, &ad);
  void *chunk = nullptr;
  void **out = (flags & KGHSSG_RCV) ? reinterpret_cast<void **>(&desc->dir) : &chunk;
  chunk = chunkAlloc(&ad, out, size, zero);
  kghssg *a = desc;
  void **dir = static_cast<void **>(chunk);
  if (flags & KGHSSG_OWNDESC) {
    a = static_cast<kghssg *>(chunk);
    dir = reinterpret_cast<void **>(a + 1);
    if (flags & KGHSSG_SINGLE) dir[0] = dir + 1;
  }
  *a = tmp;
  // Copying tmp cleared dir, even where the recoverable allocation had filled it, so the saved
  // address is stored again.
  a->dir = dir;
  a->nalloc = 0;
  if (!(flags & KGHSSG_SINGLE) && initial) {
    // Rounded up to whole segments but not past the maximum: 10 items at 8 per segment give 16, or
    // 12 when maxitems is 12.
    uint64_t init = (uint64_t(initial) + perseg - 1) / perseg * perseg;
    if (init > maxitems) init = maxitems;
    undoOnError(
        ctx,
        [&] {
          if (flags & KGHSSG_PAGED) kghsppmm(ctx, &ad, dir, 0, init * itemsz);
          else kghsupmm(ctx, &ad, dir, 0, init * itemsz);
        },
        [&] {
          if (ad.kind == 2) {
            void *c = chunk;
            kghfrf(ctx, ad.heap, c, comment);
            if (flags & KGHSSG_RCV) desc->dir = nullptr;
          }
        });
    a->nalloc = uint32_t(init);
  } else {
    a->nalloc = (flags & KGHSSG_SINGLE) ? maxitems : 0;
  }
  return a;
}

// Adds the second level without moving a segment: the old directory becomes slot 0 of a new top
// page and serves as the first page table.
void kghssgxpand(kgsmp *ctx, kghssg *a) {
  kghssad ad;
  adOf(ctx, a, &ad);
  void *page;
  // With recovery on, pending records the new page until dir points to it, so that kghssgfr can
  // find it.
  if (a->flags & KGHSSG_RCV) page = chunkAlloc(&ad, &a->pending, ad.segsz, ad.zero);
  else page = chunkAlloc(&ad, &page, ad.segsz, ad.zero);
  static_cast<void **>(page)[0] = a->dir;
  a->dir = static_cast<void **>(page);
  a->pending = nullptr;
  a->flags |= KGHSSG_PAGED;
}

// Returns the address of item i, first allocating whatever is missing up to the end of its
// segment. No gap is left: at 8 per segment and nalloc 8, item 20 gives target 24 and allocates
// segments 1 and 2.
void *kghssgmm(kgsmp *ctx, kghssg *a, uint32_t i) {
  // Nothing exists at or past the maximum, and asking for it allocates nothing.
  if (i >= a->maxitems) return nullptr;
  uint64_t target = (uint64_t(i) / a->perseg + 1) * a->perseg;
  if (target > a->maxitems) target = a->maxitems;
  if (target > a->nalloc) {
    const uint64_t S = segBytes(a), P = S / kPtr;
    if ((a->flags & KGHSSG_PAGED_OK) && !(a->flags & KGHSSG_PAGED) && target * a->itemsz > P * S)
      kghssgxpand(ctx, a);
    kghssad ad;
    adOf(ctx, a, &ad);
    if (a->flags & KGHSSG_PAGED)
      kghsppmm(ctx, &ad, a->dir, uint64_t(a->nalloc) * a->itemsz, target * a->itemsz);
    else
      kghsupmm(ctx, &ad, a->dir, uint64_t(a->nalloc) * a->itemsz, target * a->itemsz);
    // Raised after the page manager returns, so an error leaves the old count in force.
    a->nalloc = uint32_t(target);
  }
  return kghssg_addr(a, uint64_t(i) * a->itemsz);
}

// Changes the maximum of a one-level array. Growing lengthens the directory and enlarges a short
// last segment, but leaves further segments to kghssgmm; shrinking frees whole segments past n.
void kghssggr(kgsmp *ctx, kghssg *a, uint32_t n) {
  if (a->flags & KGHSSG_RCV) ierr(ctx, "kghssgr-rcvallo");
  if (a->flags & (KGHSSG_PAGED_OK | KGHSSG_PAGED)) ierr(ctx, "kghssggr1");
  if (float(n) * float(a->itemsz) >= 18446744073709551616.0f)
    kgesin(ctx, ctx->kgefac_, "kghssgr2", 2, KGE_NUM(n), KGE_NUM(a->itemsz));
  if (!a->heapcb) ierr(ctx, "kghssggr3");
  const uint32_t per = a->perseg;
  const uint64_t S = segBytes(a);
  const uint64_t oldn = (uint64_t(a->maxitems) + per - 1) / per;
  const uint64_t newn = (uint64_t(n) + per - 1) / per;
  kghssad ad;
  adOf(ctx, a, &ad);
  if (n > a->maxitems) {
    const bool wassingle = (a->flags & KGHSSG_SINGLE) != 0;
    if (newn != oldn) {
      void *nd = nullptr;
      chunkAlloc(&ad, &nd, size_t(newn) * kPtr, false);
      // Slots past oldn hold no address yet; nalloc is what keeps readers away from them.
      memcpy(nd, a->dir, size_t(oldn) * kPtr);
      void **old = a->dir;
      a->dir = static_cast<void **>(nd);
      if (!(a->flags & KGHSSG_OWNDESC)) {
        void *o = old;
        chunkFree(&ad, &o);
      }
      if (wassingle) {
        a->flags &= ~uint16_t(KGHSSG_SINGLE);
        a->flags |= KGHSSG_WASSINGLE;
      }
    }
    // A last segment allocated short has no room for more items and is replaced. At 8 per segment,
    // growing from 12 to 14 items copies 4 items into a segment of 6 and nalloc becomes 14;
    // growing to 30 makes that segment 8 long and nalloc 16.
    if (a->nalloc == a->maxitems && a->maxitems % per != 0) {
      const uint64_t last = oldn - 1;
      const uint32_t have = a->maxitems - uint32_t(last) * per;
      const uint32_t want = newn == oldn ? n - uint32_t(newn - 1) * per : per;
      void *seg = nullptr;
      chunkAlloc(&ad, &seg, size_t(want) * a->itemsz, ad.zero);
      // These items change address, so pointers to them taken before the call must be fetched
      // again.
      memcpy(seg, a->dir[last], size_t(have) * a->itemsz);
      void *old = a->dir[last];
      a->dir[last] = seg;
      // A single segment lives in the descriptor's chunk and goes with it.
      if (!wassingle) chunkFree(&ad, &old);
      a->nalloc += want - have;
    }
    a->maxitems = n;
    (void)S;
    return;
  }
  // For permanent memory or a single-chunk array, a smaller n changes nothing, maxitems included.
  if (n < a->maxitems && (a->flags & (KGHSSG_FREEABLE | KGHSSG_CBK)) && !(a->flags & KGHSSG_SINGLE)) {
    const uint64_t have = (uint64_t(a->nalloc) + per - 1) / per;
    for (uint64_t s = have; s-- > newn;) {
      if (ad.kind == 3) a->dir[s] = nullptr;
      else chunkFree(&ad, &a->dir[s]);
    }
    if (newn == 1 && (a->flags & KGHSSG_WASSINGLE)) {
      a->flags &= ~uint16_t(KGHSSG_WASSINGLE);
      a->flags |= KGHSSG_SINGLE;
    }
    a->maxitems = n;
    // At 8 per segment with nalloc 24 and n = 10, two segments are kept: nalloc drops to 16, then
    // to 10, the new maximum.
    const uint64_t kept = newn * per;
    if (a->nalloc > kept) a->nalloc = uint32_t(kept);
    if (a->nalloc > n) a->nalloc = n;
  }
}

// Frees the segments past item n but leaves maxitems alone, so kghssgmm can allocate them again. n
// is rounded up to a whole segment: with 4 items of 16 bytes each, n = 5 keeps 128 bytes and
// nalloc becomes 8.
void kghssgtr(kgsmp *ctx, kghssg *a, uint32_t n, kghssgFreeCbk freecb, const char *comment) {
  if ((freecb != nullptr) != ((a->flags & KGHSSG_CBK) != 0)) ierr(ctx, "kghssgtr1");
  if (!freecb && !(a->flags & KGHSSG_FREEABLE))
    kgesin(ctx, ctx->kgefac_, "kghssgtr2", 1, KGE_HEX(a->flags));
  if (a->flags & KGHSSG_SINGLE) return;
  const uint64_t S = segBytes(a), C = (S / kPtr) * S;
  const uint64_t end = (uint64_t(n) * a->itemsz + S - 1) / S * S;
  const uint64_t oldend = uint64_t(a->nalloc) * a->itemsz;
  kghssad ad;
  adOf(ctx, a, &ad, freecb, comment);
  if (end < oldend) {
    if (a->flags & KGHSSG_PAGED) kghsppfree(&ad, a->dir, oldend, end);
    else kghsupfree(&ad, a->dir, oldend, end);
  }
  if ((a->flags & KGHSSG_PAGED) && end <= C) {
    // What is left fits one page table, so table 0 becomes the directory. At zero, table 0 has
    // itself been freed, so the top page stays and the array remains two-level.
    if (end != 0) {
      void *top = a->dir;
      a->dir = static_cast<void **>(a->dir[0]);
      chunkFree(&ad, &top);
      a->flags &= ~uint16_t(KGHSSG_PAGED);
    }
  }
  if (end < oldend) a->nalloc = uint32_t(end / a->itemsz);
}

// Frees the segments, then the directory, together with the descriptor when kghssgai allocated it;
// the array must not be used after that. A caller's descriptor survives with dir null.
void kghssgfr(kgsmp *ctx, kghssg *a, kghssgFreeCbk freecb, const char *comment) {
  if ((freecb != nullptr) != ((a->flags & KGHSSG_CBK) != 0)) ierr(ctx, "kghssgfr1");
  if (!freecb && !(a->flags & KGHSSG_FREEABLE))
    kgesin(ctx, ctx->kgefac_, "kghssgfr2", 1, KGE_HEX(a->flags));
  kghssad ad;
  adOf(ctx, a, &ad, freecb, comment);
  if (a->pending) {
    if (!(a->flags & KGHSSG_RCV)) ierr(ctx, "kghssgfr3");
    // Equal addresses mean that an expansion stopped after dir had moved to the new top page but
    // before pending was cleared, so the array must be freed as two-level. Otherwise the page was
    // not linked yet and is freed alone.
    if (a->pending == static_cast<void *>(a->dir)) {
      a->flags |= KGHSSG_PAGED;
      a->pending = nullptr;
    } else {
      chunkFree(&ad, &a->pending);
    }
  }
  if (!(a->flags & KGHSSG_SINGLE)) {
    // Truncate to nothing, top page included.
    const uint64_t oldend = uint64_t(a->nalloc) * a->itemsz;
    if (a->flags & KGHSSG_PAGED) {
      kghsppfree(&ad, a->dir, oldend, 0);
    } else {
      kghsupfree(&ad, a->dir, oldend, 0);
    }
    a->nalloc = 0;
  }
  void *chunk = (a->flags & KGHSSG_OWNDESC) ? static_cast<void *>(a) : static_cast<void *>(a->dir);
  if (!(a->flags & KGHSSG_OWNDESC)) a->dir = nullptr;
  chunkFree(&ad, &chunk);
}

// Searches the allocated segments in turn, so the cost grows with their number. With 4 items of 16
// bytes per segment, an address 40 bytes into segment 2 gives 2 * 4 + 40 / 16 = 10. An address
// outside them raises an internal error.
uint32_t kghssgix(kgsmp *ctx, const kghssg *a, const void *addr) {
  if (a->flags & KGHSSG_PAGED) ierr(ctx, "kghssgix1");
  const uint64_t S = segBytes(a);
  const char *p = static_cast<const char *>(addr);
  const uint64_t total = uint64_t(a->nalloc) * a->itemsz;
  for (uint64_t s = 0; s * S < total; ++s) {
    const char *seg = static_cast<const char *>(a->dir[s]);
    const uint64_t len = total - s * S < S ? total - s * S : S;
    if (p >= seg && p < seg + len) return uint32_t(s * a->perseg + uint64_t(p - seg) / a->itemsz);
  }
  ierr(ctx, "kghssgix2");
}

// nalloc is not consulted, so both arrays must have their segments allocated up to maxitems.
void kghssgcop(kgsmp *ctx, const kghssg *src, kghssg *dst) {
  if ((src->flags | dst->flags) & (KGHSSG_PAGED_OK | KGHSSG_PAGED))
    kgesin(ctx, ctx->kgefac_, "kghssgcop1", 2, KGE_HEX(src->flags), KGE_HEX(dst->flags));
  if (src->maxitems != dst->maxitems || src->perseg != dst->perseg || src->itemsz != dst->itemsz)
    ierr(ctx, "kghssgcop2");
  const uint64_t S = segBytes(src), total = uint64_t(src->maxitems) * src->itemsz;
  for (uint64_t s = 0; s * S < total; ++s)
    memcpy(dst->dir[s], src->dir[s], total - s * S < S ? total - s * S : S);
}

void kghssgzero(kghssg *a) {
  const uint64_t bytes = uint64_t(a->nalloc) * a->itemsz;
  if (a->flags & KGHSSG_PAGED) kghsppzero(a->dir, bytes, segBytes(a));
  else kghsupzero(a->dir, bytes, segBytes(a));
}

void kghssgdmp(kgsmp *ctx, const kghssg *a) {
  auto out = ctx->kgsfpt_->trace_printf;
  if (a->flags & (KGHSSG_PAGED_OK | KGHSSG_PAGED)) {
    out(ctx, "Segmented Array with paged page tables\n");
    return;
  }
  const uint32_t nseg = a->perseg ? (a->maxitems + a->perseg - 1) / a->perseg : 0;
  out(ctx, "Segmented array:\n");
  out(ctx, "  nitems: %d, nalloc: %d, flags: %x\n", a->maxitems, a->nalloc, a->flags);
  out(ctx, "  items per segment: %d, item size: %d, segments: %d\n", a->perseg, a->itemsz, nseg);
  out(ctx, "  Segment pointers:\n");
  if (a->dir) kghmemdmp(ctx, out, a->dir, size_t(nseg) * kPtr);
  if (!a->dir || a->maxitems == 0) {
    out(ctx, "\nNo segments found!\n");
    return;
  }
  uint32_t k = 1;
  for (uint32_t i = 0; i < a->maxitems; i += a->perseg, ++k) {
    out(ctx, "\nSegment #%d: \n", k);
    const uint32_t items = a->maxitems - i < a->perseg ? a->maxitems - i : a->perseg;
    // Slots past nalloc may hold no address, so their segments are not read.
    if (i < a->nalloc) kghmemdmp(ctx, out, a->dir[k - 1], size_t(items) * a->itemsz);
  }
}

// Sizes the stack so that its directory fits in segbytes: 4096-byte segments of 16-byte items give
// 256 per segment and 4096 * 512 / 16 = 131072 items. No segment is allocated until an item is
// asked for.
void kghsskinit(kgsmp *ctx, kghssk *stk, kghds *heap, uint32_t segbytes, uint32_t itemsz) {
  const uint32_t per = segbytes / itemsz;
  const uint64_t maxi = uint64_t(segbytes) * (segbytes / kPtr) / itemsz;
  kghssgai(ctx, &stk->arr, heap, uint32_t(maxi), itemsz, per, 0, KGHSSG_FREEABLE, "kghsstk", nullptr);
  stk->top = -1;
  stk->ctx = ctx;
}

void kghsskdstry(kghssk *stk) { kghssgfr(stk->ctx, &stk->arr, nullptr, "kghsstk"); }

}  // extern "C"
