// Realm creation: area checks, ordering, packing areas into segments, and
// writing the tables into the tail of the primary segment.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "osd/skgmrlm.h"
#include "osd/sskgm.h"

// A segment made while creating a realm (planning memory only).
struct skgmseg {
  uint32_t basekey;     // 0 for segments without a key
  uint32_t key;
  int32_t id;
  uintptr_t addr;       // attach address
  bool stable;          // placed at a reserved stable address
  uint64_t size;
  uint32_t first;       // sorted index of the first entry
  uint64_t startoff;    // offset in that entry
  // first 2 and end 5 cover entries 2, 3 and 4; first 2 and end 2 mean a slice of entry 2 that
  // runs from startoff to endoff.
  uint32_t end;         // exclusive; == first for a part of one entry
  uint64_t endoff;      // end offset of a partial segment
  skgmseg *next, *prev;
};

// The state of one creation.
struct skgmplan {
  skgm_cx *ctx;
  const skgm_realm_desc *rd;
  uint32_t basekey;
  uint32_t n;                       // sorted entries, the overhead last
  const skgm_area_desc **ent;       // sorted entries
  // Kept in creation order, which skgmfixup_scaffolding follows when it numbers the sub-areas.
  skgmseg *head, *tail;
};

namespace {

const uint64_t HDR = sizeof(skgm_realm_hdr);
const uint64_t AENT = sizeof(skgm_area_ent);
const uint64_t SENT = sizeof(skgm_subarea_ent);

bool priv(const skgmplan *p) { return (p->rd->flags & SKGM_RF_PRIVATE) != 0; }

void badarea(slerc *e, skgm_cx *ctx, uint32_t loc, uint64_t a, uint64_t b, uint64_t c = 0) {
  sskgm_invalid(e, ctx, "SKGMBADAREA", loc, a, b, c);
}

// Size of one entry's piece in a segment: the part rounded up to the entry's
// minimum sub-area size plus the padding that aligns the cursor to it (none
// for a segment's first piece), then to the page (and to lcmsize for window
// areas). Advances the cursor.
uint64_t piece(skgm_cx *ctx, const skgm_area_desc *a, uint64_t part, bool firstpiece, uint64_t *cursor) {
  // Both skgmcrone, to size a segment, and skgmfixup_scaffolding, to find offsets in it, call
  // this; they must pass the same values or the tables would not match the layout. Example with a
  // 0x1000 page: cursor 0x3000, minsub 0x4000 and part 0x5000 give pad 0x1000 and size 0x9000, and
  // the cursor moves to 0xc000.
  uint64_t m = a->minsub;
  uint64_t pad = (!firstpiece && m) ? skgmround(*cursor, m) - *cursor : 0;
  uint64_t sz = (m ? skgmround(part, m) : part) + pad;
  sz = skgmround(sz, ctx->protectsize);
  if (a->flags & SKGM_AF_VLM) sz = skgmround(sz, ctx->lcmsize);
  *cursor += sz;
  return sz;
}

// Turns the node list into a bit set, so that two lists naming the same nodes in a different order
// compare equal. Node 9 sets bit 1 of byte 1.
void nodemap(const skgm_area_desc *a, uint8_t map[32]) {
  memset(map, 0, 32);
  for (uint32_t i = 0; i < a->nnodes && i < 32; ++i) map[(a->nodes[i] / 8) % 32] |= uint8_t(1u << (a->nodes[i] % 8));
}

// Undoes a failed creation by removing and detaching each listed segment. Errors go to a local
// record, so the one that made the creation fail stays in the caller's.
void remove_segments(skgmplan *p) {
  for (skgmseg *s = p->head; s;) {
    skgmseg *next = s->next;
    skgm_area_desc d = *p->ent[s->first];
    slerc r;
    slercClear(&r);
    sskgmrm(&r, p->ctx, s->id, &d, priv(p));
    slercClear(&r);
    sskgmdt(&r, p->ctx, s->id, s->size, &d, s->addr, priv(p));
    ssMemFree(s);
    s = next;
  }
  p->head = p->tail = nullptr;
}

// Whether entry b may follow a in a run of one segment.
bool mergeable(const skgm_area_desc *a, const skgm_area_desc *b, uint64_t *runend) {
  // The entries must already be in skgmsortareas order, since only neighbours are compared. A
  // window area stays alone in its run, and the lock, DISM and 8 flags must agree because one
  // segment is created with the flags of its first entry.
  if (!sskgmmergearea(a, b)) return false;
  if ((a->flags ^ b->flags) & SKGM_AF_NUMA) return false;
  if ((a->flags & SKGM_AF_NUMA) && skgmncompare(a, b) != 0) return false;
  if ((a->flags | b->flags) & SKGM_AF_VLM) return false;
  if ((a->flags ^ b->flags) & (SKGM_AF_LOCK | SKGM_AF_DISM | SKGM_AF_8)) return false;
  if (b->flags & SKGM_AF_FIXED) {
    // A gap between fixed areas ends the run. With runend 0x60002000, an area at 0x60002000 may
    // join and one at 0x60003000 may not.
    if (b->addr > *runend) return false;
    *runend += b->size;
  }
  return true;
}

}  // namespace

extern "C" {

// Works for any unit, not just powers of two: 0x1001 by 0x1000 gives 0x2000. A unit of 0 means no
// rounding, which lets callers pass an unset minsub.
uint64_t skgmround(uint64_t v, uint64_t unit) { return unit ? (v + unit - 1) / unit * unit : v; }
uint64_t skgmtrunc(uint64_t v, uint64_t unit) { return unit ? v / unit * unit : v; }

int sskgmmergearea(const skgm_area_desc *, const skgm_area_desc *) { return 1; }

int skgmncompare(const skgm_area_desc *a, const skgm_area_desc *b) {
  uint8_t ma[32], mb[32];
  nodemap(a, ma);
  nodemap(b, mb);
  return memcmp(ma, mb, 32);
}

// Brings areas that may share a segment next to each other, so that the runs skgmcreate forms are
// long. Areas with equal keys compare as 0 and qsort may leave them in either order; skgmcreate
// keeps an index array to get back to the caller's positions.
int skgmsortareas(const void *pa, const void *pb) {
  const skgm_area_desc *a = *static_cast<const skgm_area_desc *const *>(pa);
  const skgm_area_desc *b = *static_cast<const skgm_area_desc *const *>(pb);
  uint32_t fa = a->flags, fb = b->flags;
  if ((fa ^ fb) & SKGM_AF_NUMA) return (fa & SKGM_AF_NUMA) ? -1 : 1;
  if (fa & SKGM_AF_NUMA) {
    int c = skgmncompare(a, b);
    if (c) return c;
  }
  static const uint32_t firsts[] = {SKGM_AF_VLM, SKGM_AF_LOCK, SKGM_AF_DISM, SKGM_AF_8, SKGM_AF_FIXED};
  for (uint32_t f : firsts)
    if ((fa ^ fb) & f) return (fa & f) ? -1 : 1;
  // Ascending addresses are what the runend test in mergeable relies on.
  if ((fa & SKGM_AF_FIXED) && a->addr != b->addr) return a->addr < b->addr ? -1 : 1;
  if ((fa ^ fb) & SKGM_AF_STABLE) return (fa & SKGM_AF_STABLE) ? -1 : 1;
  if ((a->minsub == 0) != (b->minsub == 0)) return a->minsub == 0 ? -1 : 1;
  if (a->size != b->size) return a->size > b->size ? -1 : 1;
  return 0;
}

// Orders by address alone. The overlap check needs this because skgmsortareas puts node sets and
// flags before the address, so overlapping areas could end up far apart there.
int skgmfsortareas(const void *pa, const void *pb) {
  const skgm_area_desc *a = *static_cast<const skgm_area_desc *const *>(pa);
  const skgm_area_desc *b = *static_cast<const skgm_area_desc *const *>(pb);
  return a->addr < b->addr ? -1 : a->addr > b->addr ? 1 : 0;
}

// Checks the caller's areas and estimates the room they need, before any segment exists. The
// location number passed to badarea tells which rule failed, followed by the area's index and
// flags. On success ovsize is the size of the overhead area that will hold the tables.
int skgmckareas(slerc *e, skgm_cx *ctx, uint32_t nareas, const skgm_area_desc *areas, uint64_t *ovsize,
                uint32_t *nsubsout) {
  uint64_t page = ctx->protectsize, total = 0;
  uint32_t count = 0, nfixed = 0;
  uint64_t top = sskgmhmem == SKGM_HMEM ? SKGM_SLOT_TOP_HMEM : SKGM_SLOT_TOP;
  for (uint32_t i = 0; i < nareas; ++i) {
    const skgm_area_desc &a = areas[i];
    uint32_t f = a.flags;
    if (f & ~ctx->areaflags) return badarea(e, ctx, 1, i, f, ctx->areaflags), 0;
    if ((f & SKGM_AF_VLM) && ((f & 0x3e) || !(f & SKGM_AF_CONTIG))) return badarea(e, ctx, 2, i, f), 0;
    if (f & SKGM_AF_FIXED) {
      // Fixed addresses stay in the slot window so the tables' address
      // words hold them.
      if (!(f & SKGM_AF_STABLE) || !(f & SKGM_AF_CONTIG) || a.addr == 0 || a.addr < SKGM_SLOT_BASE ||
          uint64_t(a.addr) + a.size > top)
        return badarea(e, ctx, 3, i, f, a.addr), 0;
      nfixed++;
    } else if (a.addr != 0) {
      return badarea(e, ctx, 4, i, f, a.addr), 0;
    }
    if (a.size == 0) return badarea(e, ctx, 5, i, f), 0;
    if (a.minsub > sskgmqsubareasz()) {
      e->slercoer = SKGM_ENOROOM;
      return 0;
    }
    if (a.size < a.minsub) return badarea(e, ctx, 12, i, f, a.minsub), 0;
    if ((f & SKGM_AF_NUMA) && a.nnodes == 0) return badarea(e, ctx, 7, i, f), 0;
    if (!(f & SKGM_AF_NUMA) && a.nnodes != 0) return badarea(e, ctx, 6, i, f), 0;
    if (a.nnodes > 32) return badarea(e, ctx, 10, i, f, a.nnodes), 0;
    if (a.nnodes) {
      slos so;
      slosClear(&so);
      uint16_t sysnodes = skgsnisize(&so, &ctx->numa);
      for (uint32_t k = 0; k < a.nnodes; ++k) {
        if (a.nodes[k] >= sysnodes) return badarea(e, ctx, 8, i, f, a.nodes[k]), 0;
        for (uint32_t j = 0; j < k; ++j)
          if (a.nodes[j] == a.nodes[k]) return badarea(e, ctx, 9, i, f, a.nodes[k]), 0;
      }
      // Slots past nnodes must be zero, so a count that is too small for its list is rejected.
      for (uint32_t k = a.nnodes; k < 32; ++k)
        if (a.nodes[k] != 0) return badarea(e, ctx, 10, i, f, k), 0;
    }
    uint64_t reserved, subs;
    if (f & SKGM_AF_CONTIG) {
      reserved = skgmround(a.size, page);
      if (f & SKGM_AF_VLM) reserved = skgmround(reserved, ctx->lcmsize);
      subs = 1;
    } else {
      // Estimates for an area that may be split into sub-areas of S bytes, of which w are lost
      // because only whole minsub units fit. With S 4 MB and minsub 3 MB, w is 1 MB; a 10 MB area
      // then needs 10 / 3 + 1 = 4 sub-areas and reserves 16 MB.
      uint64_t S = ctx->smallestsize;
      if (a.minsub && S < skgmround(a.minsub, page)) S = skgmround(a.minsub, page);
      uint64_t w = a.minsub ? S % a.minsub : 0;
      // Happens only when smallestsize is 0 and the area has no minsub; the test prevents a
      // division by zero below.
      if (S - w == 0) {
        e->slercoer = SKGM_ENOROOM;
        return 0;
      }
      subs = a.size / (S - w) + 1;
      reserved = S * subs;
    }
    // Window areas count neither towards the realm's size limit nor towards the sub-area count.
    if (!(f & SKGM_AF_VLM)) {
      if (reserved > ctx->maxrealmsize || total + reserved > ctx->maxrealmsize || count + subs > 0xffffff) {
        e->slercoer = SKGM_ENOROOM;
        return 0;
      }
      total += reserved;
      count += uint32_t(subs);
    }
  }
  if (nfixed > 1) {
    // Local ordering array of this check only.
    const skgm_area_desc **fx = static_cast<const skgm_area_desc **>(ssMemCalloc(nfixed, sizeof *fx));
    if (!fx) {
      e->slercoer = SKGM_ENOROOM;
      return 0;
    }
    uint32_t k = 0;
    for (uint32_t i = 0; i < nareas; ++i)
      if (areas[i].flags & SKGM_AF_FIXED) fx[k++] = &areas[i];
    qsort(fx, nfixed, sizeof *fx, skgmfsortareas);
    // After sorting, comparing neighbours finds any overlap. The sum is taken in 64 bits so it
    // cannot wrap; areas that merely touch are accepted.
    for (uint32_t j = 1; j < nfixed; ++j)
      if (fx[j]->addr < uint64_t(fx[j - 1]->addr) + fx[j - 1]->size) {
        // The caller's indexes have to be worked out before fx is freed.
        uint32_t a = uint32_t(fx[j - 1] - areas), b = uint32_t(fx[j] - areas);
        ssMemFree(fx);
        return badarea(e, ctx, 11, a, b), 0;
      }
    ssMemFree(fx);
  }
  // count is an estimate made before packing, so skgmfixup_scaffolding checks again that the
  // tables fit.
  uint64_t ov = skgmround(uint64_t(nareas) * AENT + uint64_t(count) * SENT + 692, page);
  if (total + ov > ctx->maxrealmsize) {
    e->slercoer = SKGM_ENOROOM;
    return 0;
  }
  *ovsize = ov;
  if (nsubsout) *nsubsout = count;
  return 1;
}

// Creates and attaches one segment and appends it to the plan. With c > i it holds entries i to c
// - 1, the first from offset o; with c == i it holds the part of entry i from o to *r. On a return
// of 0, toobig tells skgmcrmany whether a smaller segment is worth trying or the creation has
// failed.
int skgmcrone(slerc *e, skgmplan *p, uint32_t i, uint64_t o, uint32_t c, uint64_t *r, int *toobig) {
  skgm_cx *ctx = p->ctx;
  *toobig = 0;
  const skgm_area_desc *fe = p->ent[i];
  bool partial = c == i;
  // Rounded up so that the slice ends on a sub-area boundary: minsub 0x4000 turns an end of 0x9000
  // into 0xc000. The caller sees the new value and continues from it.
  if (partial && fe->minsub) *r = skgmround(*r, fe->minsub);
  if ((partial && *r == 0) || (!partial && *r != 0)) {
    sskgm_invalid(e, ctx, "SKGMFAIL", 2, i, c);
    return 0;
  }
  uint64_t cursor = (fe->flags & SKGM_AF_FIXED) ? fe->addr : 0;
  // A run of whole entries can also start part-way into its first entry, when earlier segments
  // already took the first o bytes.
  uint64_t part = (partial ? *r : fe->size) - o;
  uint64_t len = piece(ctx, fe, part, true, &cursor);
  for (uint32_t j = i + 1; j < c; ++j) len += piece(ctx, p->ent[j], p->ent[j]->size, false, &cursor);
  uint64_t z = skgmround(len, ctx->seglen);
  uint32_t nent = partial ? 1 : c - i;
  bool contig = (fe->flags & SKGM_AF_CONTIG) != 0;
  // A single contiguous area is tried even above largestsize, since splitting it is not allowed
  // and the attempt is its only chance.
  if (z > ctx->largestsize && (nent > 1 || !contig)) {
    *toobig = 1;
    return 0;
  }
  int pv = priv(p);
  int32_t id = -1, err = 0;
  uint32_t key = 0, basekey = 0;
  skgm_area_desc d = *fe;
  // The run that reaches the last entry holds the overhead and becomes the primary segment. It
  // alone gets a key, derived through skgmlocate, and the other segments are created without one.
  if (!partial && c == p->n) {
    basekey = p->basekey;
    if (!skgmlocate(e, ctx, p->rd, p->basekey, fe->flags, z, 1, &key, &id, &err, nullptr, nullptr, nullptr))
      return 0;
  } else {
    id = sskgmget(e, ctx, 0, 1, z, &d, &err, pv);
  }
  if (id < 0) {
    if (err == ENOMEM || err == EINVAL) {
      slercClear(e);
      e->slercoer = SKGM_ENOROOM;
      e->slercerrno = err;
      *toobig = z > ctx->smallestsize;
      // Written once per context; openv remembers it, so the retries with smaller sizes do not
      // repeat the warning.
      if (err == EINVAL && !(ctx->openv & SKGM_OPT_SEGWARNED)) {
        ctx->openv |= SKGM_OPT_SEGWARNED;
        if (ctx->cb && ctx->cb->alert_skgcb)
          ctx->cb->alert_skgcb(ctx->hostctx,
                               "WARNING: The system does not seem to be configured\noptimally. Creating a segment "
                               "of size 0x%08lx%08lx\nfailed. Please change the shm parameters so that\na segment "
                               "can be created for this size. While this is\nnot a fatal issue, creating one "
                               "segment may improve\nperformance\n",
                               (unsigned long)(z >> 32), (unsigned long)(z & 0xffffffffu));
      }
    } else if (err == ENOSPC) {
      // toobig stays 0 here, so skgmcrmany gives up instead of asking for more, smaller segments.
      slercClear(e);
      e->slercoer = SKGM_ENOROOM;
      e->slercerrno = err;
      sskgm_trace(ctx, "skgm warning: ENOSPC creating segment of size %08lx%08lx\nfix shm parameters in /etc/system or equivalent\n",
                  (unsigned long)(z >> 32), (unsigned long)(z & 0xffffffffu));
    } else {
      sskgm_oserr(e, ctx, SKGM_ECREATE, err, 1, long(i), long(key));
    }
    return 0;
  }
  uintptr_t addr = 0;
  bool stable = false;
  if (fe->flags & (SKGM_AF_STABLE | SKGM_AF_FIXED)) {
    addr = (fe->flags & SKGM_AF_FIXED) ? fe->addr : 0;
    if (!sskgmqstable(e, ctx, z, fe->flags, &addr, pv)) {
      *toobig = !(contig && nent == 1);
      // The segment is not in the plan yet, so remove_segments would miss it and it has to be
      // removed here. The separate error record keeps the reason in e.
      slerc rr;
      slercClear(&rr);
      sskgmrm(&rr, ctx, id, &d, pv);
      return 0;
    }
    // An address of 0 leaves the placement to the attach, and the tables then record no stable
    // address.
    stable = addr != 0;
  }
  void *got = nullptr;
  // A failed attach is retried smaller only for a fixed run of several entries; otherwise the
  // creation ends.
  if (!sskgmat(e, ctx, id, z, reinterpret_cast<void *>(addr), &d, &got, pv)) {
    *toobig = z > ctx->smallestsize && (fe->flags & SKGM_AF_FIXED) && nent > 1;
    slerc rr;
    slercClear(&rr);
    sskgmrm(&rr, ctx, id, &d, pv);
    return 0;
  }
  auto *s = static_cast<skgmseg *>(ssMemCalloc(1, sizeof(skgmseg)));
  if (!s) {
    slerc rr;
    slercClear(&rr);
    sskgmrm(&rr, ctx, id, &d, pv);
    sskgmdt(&rr, ctx, id, z, &d, reinterpret_cast<uintptr_t>(got), pv);
    e->slercoer = SKGM_ENOROOM;
    return 0;
  }
  *s = skgmseg{basekey, key, id, reinterpret_cast<uintptr_t>(got), stable, z, i, o, c, partial ? *r : 0,
               nullptr, p->tail};
  if (p->tail) p->tail->next = s;
  else p->head = s;
  p->tail = s;
  if (partial && fe->minsub) *r -= z % fe->minsub;
  return 1;
}

// Packs the entries from first up to end into as few segments as it can. It first asks for
// everything that is left; while that is too big it drops entries from the end, then slices the
// first entry, then halves the slice. After each success it starts again with all the rest.
int skgmcrmany(slerc *e, skgmplan *p, uint32_t first, uint32_t end) {
  skgm_cx *ctx = p->ctx;
  uint32_t i = first, c = end;
  uint64_t o = 0, r = 0;
  for (;;) {
    int toobig = 0;
    if (skgmcrone(e, p, i, o, c, &r, &toobig)) {
      if (c == i) {
        o = r;
        // A part that reached the entry's end leaves nothing of it.
        if (o >= p->ent[i]->size) {
          ++i;
          o = 0;
          if (i == end) return 1;
        }
      } else {
        if (c == end) return 1;
        i = c;
        o = 0;
      }
      // Aim for the whole remainder again: what is left after a slice may fit together with the
      // following entries.
      c = end;
      r = 0;
      continue;
    }
    if (!toobig) return 0;
    // The failure only leads to another attempt, so its error must not linger in e.
    slercClear(e);
    if (c > i + 1) {
      --c;
      continue;
    }
    const skgm_area_desc *a = p->ent[i];
    if (c == i + 1) {
      if (a->flags & SKGM_AF_CONTIG) {
        e->slercoer = SKGM_ENOROOM;
        return 0;
      }
      // Rounded down to every unit, so that the later rounding up does not push the segment over
      // the limit. With largestsize 0x1003000, seglen 0x2000, page 0x1000 and minsub 0x4000, L
      // becomes 0x1002000 and then 0x1000000.
      uint64_t L = skgmtrunc(skgmtrunc(ctx->largestsize, ctx->seglen), ctx->protectsize);
      if (a->minsub) L = skgmtrunc(L, a->minsub);
      uint64_t rem = a->size - o;
      c = i;
      r = o + (rem < L ? rem : L);
    } else {
      // r is an end offset, not a length, so halving the slice means taking the midpoint: o
      // 0x1000000 and r 0x2000000 give 0x1800000.
      r = (o + r) / 2;
    }
    // Nothing is left of the slice, either because L was 0 or because halving used it up.
    if (r <= o) {
      e->slercoer = SKGM_ENOROOM;
      return 0;
    }
  }
}

int skgmfixup_scaffolding(slerc *e, skgm_cx *ctx, skgmplan *p, const skgm_area_desc *, uint32_t nareas,
                          uint32_t nsubs, const uint32_t *index, skgm_handle *h) {
  skgmseg *prim = nullptr;
  // A slice has end equal to first, which is below n, so only the segment with the overhead can
  // match.
  for (skgmseg *s = p->head; s; s = s->next)
    if (s->end == p->n) prim = s;
  if (!prim) {
    sskgm_invalid(e, ctx, "SKGMFAIL", 3);
    return 0;
  }
  uint64_t tables = uint64_t(nareas + 1) * AENT + uint64_t(nsubs) * SENT + HDR;
  skgm_realm_hdr *hdr = skgmrfind(reinterpret_cast<void *>(prim->addr), prim->size);
  // Kept at 0 while the header and tables are filled in. The release store at the end pairs with
  // an acquire load: a reader that sees the magic then also sees everything written before it.
  hdr->magic = 0;
  hdr->desc = *p->rd;
  hdr->basekey = p->basekey;
  hdr->key = prim->key;
  hdr->nareas = nareas + 1;
  hdr->nsubs = nsubs;
  hdr->segid = uint32_t(prim->id);
  hdr->version = SKGM_RLM_VERSION;
  memset(hdr->cookie, 0, sizeof hdr->cookie);
  memset(hdr->cookieset, 0, sizeof hdr->cookieset);
  skgm_area_ent *at = skgmafind(hdr);
  skgm_subarea_ent *st = skgmsafind(hdr);
  uint32_t k = 0;
  // k numbers the sub-areas across all segments. It has to advance exactly as often as skgmcreate
  // counted for nsubs: once for a slice, otherwise once per entry.
  for (skgmseg *s = p->head; s; s = s->next) {
    bool partial = s->end == s->first;
    uint32_t last = partial ? s->first + 1 : s->end;
    uint64_t off = 0;
    uint64_t cursor = (p->ent[s->first]->flags & SKGM_AF_FIXED) ? p->ent[s->first]->addr : 0;
    if (s == prim) hdr->primsub = k;
    for (uint32_t j = s->first; j < last; ++j, ++k) {
      const skgm_area_desc *a = p->ent[j];
      // Repeats the part size used by skgmcrone. A slice from 0x1000000 to 0x2000000 gives
      // 0x1000000; a first entry taken up part-way gives its size less startoff.
      uint64_t part = j == s->first ? (partial ? s->endoff : a->size) - s->startoff : a->size;
      uint64_t sz = piece(ctx, a, part, j == s->first, &cursor);
      uint32_t ci = index[j];
      if (s == prim && j == p->n - 1 && off + tables > s->size) {
        // More sub-areas than the overhead was sized for.
        e->slercoer = SKGM_ENOROOM;
        return 0;
      }
      // The shared table holds an address only for stable areas in a segment placed at a stable
      // address, and 0 for others. Where each piece is attached in this process goes into the
      // handle's addrs.
      st[k].addr = (s->stable && (a->flags & SKGM_AF_STABLE)) ? uint32_t(s->addr + off) : 0;
      st[k].size = sz;
      st[k].segsize = s->size;
      st[k].segid = uint32_t(s->id);
      st[k].area = ci;
      h->addrs[k] = s->addr + off;
      // The piece at offset 0 fills in the area's entry and later ones only raise its count. This
      // works because skgmcrmany creates the pieces of an area one after another, so firstsub and
      // nsubs describe an unbroken range.
      if ((j == s->first ? s->startoff : 0) == 0) {
        at[ci].desc = *a;
        at[ci].nsubs = 1;
        at[ci].firstsub = k;
      } else {
        at[ci].nsubs++;
      }
      off += sz;
    }
  }
  h->hdr = *hdr;
  // The copy was taken while the shared magic was still 0, so the handle's own has to be set here.
  h->hdr.magic = SKGM_RLM_MAGIC;
  // The handle points at the tables inside the primary segment, not at copies, so they can be used
  // only while it is attached.
  h->areas = at;
  h->subs = st;
  // The realm becomes findable once the magic is there.
  __atomic_store_n(&hdr->magic, uint32_t(SKGM_RLM_MAGIC), __ATOMIC_RELEASE);
  return 1;
}

int skgmcreate(slerc *e, skgm_cx *ctx, skgm_realm_desc *rd, uint32_t nareas, skgm_area_desc *areas,
               skgm_handle **out) {
  slercClear(e);
  if (!skgmcheck(ctx) || !rd || rd->namelen == 0 || rd->namelen > 256 || rd->flags >= 16 ||
      (rd->flags & (SKGM_RF_RDONLY | SKGM_RF_ANYADDR)) || nareas == 0 || !areas || !out) {
    sskgm_invalid(e, ctx, "SKGMINVALID", 4, rd ? rd->namelen : 0, rd ? rd->flags : 0, nareas);
    return 0;
  }
  // This changes the caller's array: size is raised to maxsize where that is larger, and checks
  // and packing use the raised value.
  for (uint32_t i = 0; i < nareas; ++i)
    if (areas[i].maxsize > areas[i].size) areas[i].size = areas[i].maxsize;
  uint64_t ovsize = 0;
  if (!skgmckareas(e, ctx, nareas, areas, &ovsize, nullptr)) return 0;
  skgm_area_desc ov;
  memset(&ov, 0, sizeof ov);
  memcpy(ov.name, "skgm overhead", 14);
  ov.namelen = 13;
  ov.size = ovsize;
  // Contiguous, so the overhead is never sliced and the tables stay within one segment.
  ov.flags = SKGM_AF_CONTIG;
  for (uint32_t i = 0; i < nareas; ++i)
    if (areas[i].flags & SKGM_AF_STABLE) ov.flags |= SKGM_AF_STABLE;
  sskgmcrealm(e, ctx, 5, 1, rd, nareas, areas, nullptr);

  uint32_t n = nareas + 1;
  // Planning arrays: sorted entries and the sorted-to-caller index map.
  auto **ent = static_cast<const skgm_area_desc **>(ssMemCalloc(n, sizeof(skgm_area_desc *)));
  auto *index = static_cast<uint32_t *>(ssMemCalloc(n, sizeof(uint32_t)));
  if (!ent || !index) {
    ssMemFree(ent);
    ssMemFree(index);
    e->slercoer = SKGM_ENOROOM;
    return 0;
  }
  for (uint32_t i = 0; i < nareas; ++i) ent[i] = &areas[i];
  // The overhead is left out of the sort and then put last, because the other steps recognise the
  // primary segment by that position.
  qsort(ent, nareas, sizeof *ent, skgmsortareas);
  // Equal areas of sizes 10, 30 and 20 sort to 30, 20, 10, which gives index 1, 2, 0.
  for (uint32_t i = 0; i < nareas; ++i) index[i] = uint32_t(ent[i] - areas);
  // Taking these flags from the last area lets mergeable put the overhead into that area's
  // segment.
  ov.flags |= ent[nareas - 1]->flags & (SKGM_AF_DISM | SKGM_AF_8 | SKGM_AF_LOCK);
  ent[nareas] = &ov;
  index[nareas] = nareas;

  skgmplan plan = {ctx, rd, skgmhash(rd->name, rd->namelen), n, ent, nullptr, nullptr};
  skgm_handle *h = nullptr;
  bool ok = true;
  // Fixed runs are created in the first pass and the rest in the second, so that no segment with a
  // freely chosen address can occupy a fixed range first.
  for (int pass = 1; pass <= 2 && ok; ++pass) {
    for (uint32_t i = 0; i < n && ok;) {
      uint64_t runend = (ent[i]->flags & SKGM_AF_FIXED) ? uint64_t(ent[i]->addr) + ent[i]->size : 0;
      uint32_t j = i + 1;
      while (j < n && mergeable(ent[j - 1], ent[j], &runend)) ++j;
      bool fixed = (ent[i]->flags & SKGM_AF_FIXED) != 0;
      if ((pass == 1) == fixed) ok = skgmcrmany(e, &plan, i, j) != 0;
      i = j;
    }
  }
  uint32_t nsubs = 0;
  if (ok)
    for (skgmseg *s = plan.head; s; s = s->next) nsubs += s->end == s->first ? 1 : s->end - s->first;
  if (ok) ok = skgmhmalloc(e, ctx, nsubs, &h) != 0;
  if (ok) {
    h->hdr.nsubs = nsubs;
    ok = skgmfixup_scaffolding(e, ctx, &plan, areas, nareas, nsubs, index, h) != 0;
    if (!ok) {
      slerc r;
      skgmhfree(&r, ctx, h);
    }
  }
  if (!ok) {
    // ent must still be allocated here, since remove_segments reads each segment's descriptor
    // through it.
    remove_segments(&plan);
    ssMemFree(ent);
    ssMemFree(index);
    sskgmcrealm(e, ctx, 6, 0, rd, nareas, areas, nullptr);
    return 0;
  }
  // Only the planning records are freed; the segments stay attached and are reached through the
  // handle from now on.
  for (skgmseg *s = plan.head; s;) {
    skgmseg *next = s->next;
    ssMemFree(s);
    s = next;
  }
  ssMemFree(ent);
  ssMemFree(index);
  // The plan is gone by now, so a refusal at this step is undone through the handle, by destroying
  // and then detaching the realm.
  if (!sskgmcrealm(e, ctx, 6, 1, rd, nareas, areas, h)) {
    slerc r;
    slercClear(&r);
    skgmdestroy(&r, ctx, h);
    skgmdetach(&r, ctx, h);
    return 0;
  }
  *out = h;
  return 1;
}

}  // extern "C"
