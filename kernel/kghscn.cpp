// Heap scans and summaries: every chunk, extent or permanent piece of a heap
// handed to a caller's callback with a type text and a comment; the extent
// count summary and the heap-tree summary. They only read the heap.
#include "kernel/kgh.h"

#include <cstdio>
#include <cstring>

#include "kernel/kge.h"
#include "kernel/kgsm.h"
#include "kernel/kghgran.h"
#include "kernel/kghpool.h"
#include "kernel/kghwalk.h"
#include "osd/skgapi.h"

namespace {

typedef struct kghchk chunk_t;

using namespace kghchunk;

using Cycle = kghCycle;

// Reads one pointer-sized word at byte offset off in the memory that *extent_allocators points to.
// A table that is not set up yet, or a negative offset, gives null, not a read.
void *mem_word(kgsmp *ctx, long off) {
  const kgsf *sf = ctx->kgsfpt_;
  if (!sf || !sf->extent_allocators || !*sf->extent_allocators || off < 0) return nullptr;
  return *reinterpret_cast<void **>(cp(*sf->extent_allocators) + off);
}
// The name text of a recreatable type's owner record.
const char *type_name(kgsmp *ctx, uint16_t type) {
  // The type number is itself a byte offset, and the name pointer sits two words further on. With
  // 8-byte words, type 0x40 reads the word at 0x50.
  return static_cast<const char *>(mem_word(ctx, (long)type + 2 * (long)KGH_WORD));
}


// The hook rule of the heap operations.
void hooks(kgsmp *ctx, kghds *h) {
  if (kghpgp(ctx)->cf & KGHCF_HEAP) kghhchk(ctx, h, 0);
}

// The extent at h->nex is accepted without asking kgh_ext_owner; any other must name h as its
// owner. The scans test this before they walk an extent's chunks.
inline bool owned(kghds *h, kghext *x) { return x == h->nex || kgh_ext_owner(h, x) == h; }

// The latched bracket: a shared heap is scanned under its subpool latch.
struct Bracket {
  kgsmp *ctx;
  bool on;
  unsigned idx;
  Bracket(kgsmp *c, kghds *h, uintptr_t kgsms::*where) : ctx(c), on(false), idx(0) {
    // Only a heap with rec 9 is latched, and only once the latch service and kgsmsp_ exist. In the
    // other cases the bracket does nothing and on stays false.
    if (h->rec != 9 || !c->kgsfpt_->latch_get || !c->kgsmsp_) return;
    on = true;
    idx = kgh_latch_idx(c, h);
    // where is a member pointer that picks the kgsms word handed to the latch get, so each scan
    // passes its own.
    kgh_latch_get(c, h, idx, h, c->kgsmsp_->*where);
  }
  ~Bracket() {
    // The scans leave by early return when they meet damage, and this destructor is what releases
    // the latch on those paths.
    if (on) kgh_latch_rel(ctx, idx);
  }
};

// Every duration heap with extents of a pool root, with the check flags off.
template <class F>
void each_pool_heap(kgsmp *ctx, kghds *root, F &&fn) {
  if (!kgh_is_root(root)) return;
  kghpg_t *pg = kghpgp(ctx);
  // Puts the saved flags back on scope exit, after the last heap has been visited.
  struct Restore {
    kghpg_t *pg;
    uint32_t cf;
    ~Restore() { pg->cf = cf; }
  } restore{pg, pg->cf};
  // With cf zero, hooks() finds KGHCF_HEAP clear, so the scans run by fn do not check each heap
  // again.
  pg->cf = 0;
  kghpool *p = kghpoolof(root);
  // Subpools are numbered from 1, so slot 0 is not visited, and 7 is the highest slot read
  // whatever nsp says. A null slot ends the inner loop at once.
  for (unsigned s = 1; s <= p->nsp && s <= 7; ++s)
    for (unsigned k = 0; k < 4 && p->sp[s]; ++k) {
      kghds *d = kghspb_heap(p->sp[s], k);
      // A duration heap without extents is passed over, so fn can count on d->ext.
      if (d->ext) fn(d);
    }
}

// A sanitised comment copied into a scanner's buffer of n characters.
const char *copy_cmt(char *buf, size_t n, const char *cmt) {
  // Copies at most n characters and then a terminator, so buf must hold n + 1 bytes: callers pass
  // 15 with a 16-byte buffer and 26 with a 27-byte one.
  const char *t = kghprcom(cmt, n);
  size_t i = 0;
  while (i < n && t[i]) {
    buf[i] = t[i];
    ++i;
  }
  buf[i] = '\0';
  return buf;
}

// The sub-heap named by an extent header, or null.
inline kghds *ext_heap(const void *ext) { return ext ? static_cast<const kghext *>(ext)->heap : nullptr; }

// Turns one chunk header into a callback, choosing the texts by chunk class and prefixing "R-"
// when KGH_RSV is set. The reserved scan differs in two cases: it reports a divided permanent
// chunk whole, and a no-access chunk as "ERROR". Texts built in buf live only until the callback
// returns, so a callback that keeps one must copy it.
void report_chunk(kgsmp *ctx, kghds *h, chunk_t *c, kghscncb_t cb, void *arg, bool reserved_scan) {
  char buf[16];
  kghword hd = c->hdr;
  bool r = (hd & KGH_RSV) != 0;
  size_t s = csz(hd);
  switch (ccls(hd)) {
    case KGH_CLS_FREE:
      cb(ctx, h, arg, c, s, r ? "R-free" : "free", "free memory", 0, nullptr);
      return;
    case KGH_CLS_RECR: {
      const kghrcr *rc = reinterpret_cast<const kghrcr *>(c);
      if (rc->type == KGHAL_SUBEXT) {
        kghds *sub = ext_heap(cp(c) + KGH_RCRHDR);   // the held extent names its heap
        // An extent that has no heap yet is still reported, with a null sub-heap, so its size is
        // not lost from the caller's totals.
        cb(ctx, h, arg, c, s, r ? "R-recr" : "recr", sub ? copy_cmt(buf, 15, sub->name) : "being allocated",
           KGHAL_SUBEXT, sub);
      } else {
        cb(ctx, h, arg, c, s, r ? "R-recr" : "recr", copy_cmt(buf, 15, type_name(ctx, rc->type)), rc->type, nullptr);
      }
      return;
    }
    case KGH_CLS_PERM: {
      kghprm *p = reinterpret_cast<kghprm *>(c);
      // The top bit of used marks a permanent chunk made of separate pieces. The plain scan
      // reports those pieces in place of the chunk, never both, so the bytes are not counted
      // twice.
      if ((p->used & 0x80000000u) && !reserved_scan) {
        kghcpmscn(ctx, h, p, cb, arg);
        return;
      }
      cb(ctx, h, arg, c, s, r ? "R-perm" : "perm", "permanent memory", 0, nullptr);
      return;
    }
    case KGH_CLS_FREEABLE: {
      const kghfrb *f = reinterpret_cast<const kghfrb *>(c);
      // A comment pointer equal to the heap's own address is no text but a mark that the chunk
      // holds a sub-heap's extent. It must be tested before the comment is read as a string.
      if (f->cmt == reinterpret_cast<const char *>(h)) {
        kghds *sub = *reinterpret_cast<kghds *const *>(cp(c) + KGH_FRBHDR);
        cb(ctx, h, arg, c, s, r ? "R-freeable" : "freeable", sub ? copy_cmt(buf, 15, sub->name) : "being allocated", 0,
           sub);
      } else {
        cb(ctx, h, arg, c, s, r ? "R-freeable" : "freeable", copy_cmt(buf, 15, f->cmt), 0, nullptr);
      }
      return;
    }
    case KGH_CLS_MFREE:
      cb(ctx, h, arg, c, s, "mark", "mark", 0, nullptr);
      return;
    case KGH_CLS_NOACC:
      if (reserved_scan) cb(ctx, h, arg, c, s, "ERROR", "", 0, nullptr);
      else cb(ctx, h, arg, c, s, "no access", kgh_noaccess_comment, 0, nullptr);
      return;
    default:
      cb(ctx, h, arg, c, s, "ERROR", "", 0, nullptr);
  }
}

// Walks a sound stretch of chunks: stops silently at damage.
template <class F>
void walk_chunks(kghds *h, kghext *x, F &&fn) {
  // Sums the sizes walked, so that a damaged chain without a KGH_LAST chunk still ends, at
  // 0x3fffffb bytes.
  size_t walked = 0;
  for (chunk_t *c = reinterpret_cast<chunk_t *>(cp(x) + kgh_exthdr(h));;) {
    // The address is tested for access and word alignment before the header is read, since it was
    // computed from the previous chunk's size.
    if (!readable(c, 2 * KGH_WORD) || (up(c) & (KGH_WORD - 1))) return;
    kghword hd = c->hdr;
    size_t s = csz(hd);
    // The minimum size also guarantees progress: a size of zero would bring the loop back to the
    // same chunk for ever.
    if (!cvalid(hd) || s < KGH_FRBHDR || (walked += s) > 0x3fffffb) return;
    // The header was read into hd and s before this call, so the step to the next chunk uses the
    // values that passed the tests.
    fn(c);
    if (hd & KGH_LAST) return;
    c = reinterpret_cast<chunk_t *>(cp(c) + s);
  }
}

}  // namespace

extern "C" {

// Splits a permanent chunk through cpm_pieces and reports each piece under the type of the whole
// chunk.
void kghcpmscn(kgsmp *ctx, kghds *h, kghprm *p, kghscncb_t cb, void *arg) {
  const char *type = (p->hdr & KGH_RSV) ? "R-perm" : "perm";
  cpm_pieces(p, [&](void *a, size_t n, const char *text, bool inner) {
    char buf[16];
    const char *t = text;
    // The three fixed texts are passed on uncopied. Cut to 15 characters, "corrupted permanent
    // memory" would arrive as "corrupted perma".
    if (inner && strcmp(text, "CPM trailer") && strcmp(text, "corrupted permanent memory") &&
        strcmp(text, "free permanent memory"))
      t = copy_cmt(buf, 15, text);
    // For an inner piece the last argument is the address of the permanent chunk, cast to kghds *.
    // A callback must not use it as a heap here.
    cb(ctx, h, arg, a, n, type, t, 0, inner ? reinterpret_cast<kghds *>(p) : nullptr);
  });
}

// The counterpart of kghcpmscn for callbacks that take only a size and a text, with comments kept
// to 26 characters instead of 15.
void kghcpmscn2(kgsmp *ctx, kghds *h, kghprm *p, kghpgacb_t cb, void *arg) {
  cpm_pieces(p, [&](void *, size_t n, const char *text, bool inner) {
    char buf[27];
    const char *t = text;
    if (inner && strcmp(text, "CPM trailer") && strcmp(text, "corrupted permanent memory") &&
        strcmp(text, "free permanent memory"))
      t = copy_cmt(buf, 26, text);
    cb(ctx, h, arg, n, t);
  });
}

// Reports the chunks of each extent in list order. An empty heap makes no callback, and the scan
// ends without an error at the first extent that is unreadable, foreign or already seen.
void kghscn(kgsmp *ctx, kghds *h, kghscncb_t cb, void *arg) {
  if (!h || !h->ext) return;
  Bracket br(ctx, h, &kgsms::kghla70_);
  // The heap check comes after the bracket, so that a shared heap is checked under the same latch
  // hold as the scan.
  hooks(ctx, h);
  Cycle cyc;
  uint32_t n = 0;
  for (kghext *x = h->ext; x && n < 0x7fffffff; x = x->next, ++n) {
    // The order matters: the extent must be readable before owned() looks into it.
    if (!readable(x, kgh_exthdr(h)) || !owned(h, x) || cyc.step(x)) return;
    walk_chunks(h, x, [&](chunk_t *c) { report_chunk(ctx, h, c, cb, arg, false); });
  }
}

void kghrsc(kgsmp *ctx, kghds *h, kghscncb_t cb, void *arg) {
  if (!h || !h->ext) return;
  // A heap without a reserved list makes one callback with a null address and size 0, so a
  // callback must accept that.
  if (!h->lru || !h->lru->rsvmin) {
    cb(ctx, h, arg, nullptr, 0, "Empty", "No Reserved", 0, nullptr);
    return;
  }
  Bracket br(ctx, h, &kgsms::kghla19_);
  hooks(ctx, h);
  Cycle cyc;
  for (kghext *x = h->ext; x; x = x->next) {
    if (!readable(x, kgh_exthdr(h)) || !owned(h, x) || cyc.step(x)) return;
    chunk_t *c = reinterpret_cast<chunk_t *>(cp(x) + kgh_exthdr(h));
    // An extent has a reserved area only if its first chunk carries KGH_RSV; other extents are
    // skipped whole.
    if (!(c->hdr & KGH_RSV)) continue;
    for (;;) {
      // The chunk is reported before the end tests, so the closing one reaches the callback too.
      report_chunk(ctx, h, c, cb, arg, true);
      kghword hd = c->hdr;
      const kghword *w = reinterpret_cast<const kghword *>(c);
      // Recognises the chunk that closes the reserved area: a reserved freeable chunk of exactly
      // six words whose fifth word holds the address of its own node field and whose sixth holds
      // the marker. Without this test the walk would run on into the ordinary chunks behind it.
      bool end_stopper = (hd & KGH_RSV) && ccls(hd) == KGH_CLS_FREEABLE && csz(hd) == 6 * KGH_WORD &&
                         w[5] == 0x41f0f1cd && w[4] == up(c) + offsetof(kghstop, node);
      // A zero size also ends the walk, because the step below would not move.
      if ((hd & KGH_LAST) || end_stopper || !csz(hd)) break;
      c = reinterpret_cast<chunk_t *>(cp(c) + csz(hd));
    }
  }
}

void kghexscn(kgsmp *ctx, kghds *h, kghexcb_t cb, void *arg) {
  if (!h || !h->ext) return;
  Bracket br(ctx, h, &kgsms::kghla18_);
  hooks(ctx, h);
  Cycle cyc;
  // The next pointer is read again after the callback, so the callback must leave the extent
  // linked and readable.
  for (kghext *x = h->ext; x; x = x->next) {
    if (cyc.step(x)) return;
    // Only extents of a pool heap begin with the larger kghnwex header, so its fields may be read
    // only under this flag.
    if (h->flg & KGHF_POOL) {
      const kghnwex *g = reinterpret_cast<const kghnwex *>(x);
      cb(ctx, h, arg, x, x->next, g->heap, g->epoch, g->state, g->f1, g->f2, g->spn, g->adur, g->odur);
    } else {
      // Process extents carry no granule header: only the owner is known.
      cb(ctx, h, arg, x, x->next, x->heap, 0, 0, 0, 0, 0, 0, 0);
    }
  }
}

// Pool scans: every duration heap of a pool root, each under its latch.
void kghnwscn(kgsmp *ctx, kghds *root, kghscncb_t cb, void *arg, int kind) {
  if (!root || !(root->flg & KGHF_POOL)) return;
  // Only the low 16 bits of kind select the scan, so 0x10001 acts as 1. A value outside 1 to 3
  // raises an error that carries the full number, before any latch is taken.
  uint16_t k = (uint16_t)kind;
  if (k < 1 || k > 3) kgeasnmierr(ctx, ctx->kgefac_, "kghnwscn 1", 1, KGE_NUM(kind));
  each_pool_heap(ctx, root, [&](kghds *d) {
    Bracket br(ctx, d, &kgsms::kghla68_);
    // kghscn and kghrsc bracket the heap again, so for a shared heap the latch get nests inside
    // this one.
    if (k == 1) kghscn(ctx, d, cb, arg);
    else if (k == 2) kghrsc(ctx, d, cb, arg);
    else kghjscn(ctx, d, cb, arg);
  });
}

void kghdsnew_exscn(kgsmp *ctx, kghds *root, kghexcb_t cb, void *arg) {
  if (!root) return;
  each_pool_heap(ctx, root, [&](kghds *d) {
    Bracket br(ctx, d, &kgsms::kghla69_);
    kghexscn(ctx, d, cb, arg);
  });
}

// Visits only the first duration heap of each subpool and hands over its lru pointer itself, not a
// copy. The pointer can be null, as kghrsc allows for.
void kghdsnew_luscn(kgsmp *ctx, kghds *root, kghlucb_t cb, void *arg) {
  if (!kgh_is_root(root)) return;
  kghpool *p = kghpoolof(root);
  for (unsigned s = 1; s <= p->nsp && s <= 7; ++s) {
    if (!p->sp[s]) continue;
    kghds *d = kghspb_heap(p->sp[s], 0);
    if (d->ext) cb(ctx, d, arg, d->lru, s, 0);
  }
}

// Descends into sub-heaps by recursion: a chunk that holds a sub-heap's extent is not reported
// itself, its contents are, under the sub-heap. A 4096-byte chunk held that way thus counts once,
// through the pieces inside it.
void kgh_pga_chunk_scan(kgsmp *ctx, kghds *h, kghext *x, kghpgacb_t cb, void *arg) {
  if (!h || h->rec == 9 || !kghispga(ctx, h) || !readable(x, KGH_EXTHDR) || !owned(h, x)) return;
  walk_chunks(h, x, [&](chunk_t *c) {
    char buf[27];
    kghword hd = c->hdr;
    size_t s = csz(hd);
    const char *text = "";
    switch (ccls(hd)) {
      case KGH_CLS_FREE: text = "free memory"; break;
      case KGH_CLS_RECR: {
        const kghrcr *rc = reinterpret_cast<const kghrcr *>(c);
        if (rc->type == KGHAL_SUBEXT) {
          kghext *own = reinterpret_cast<kghext *>(cp(c) + KGH_RCRHDR);
          kghds *sub = own->heap;
          if (sub) {
            kgh_pga_chunk_scan(ctx, sub, own, cb, arg);
            // This leaves only the callback for the current chunk; the walk goes on with the next
            // one.
            return;
          }
          text = "orphan extent";
        } else {
          text = copy_cmt(buf, 15, type_name(ctx, rc->type));
        }
        break;
      }
      case KGH_CLS_PERM: {
        kghprm *p = reinterpret_cast<kghprm *>(c);
        // As in report_chunk, the pieces replace the chunk, here through the callback form without
        // addresses.
        if (p->used & 0x80000000u) {
          kghcpmscn2(ctx, h, p, cb, arg);
          return;
        }
        text = "permanent memory";
        break;
      }
      case KGH_CLS_FREEABLE: {
        const kghfrb *f = reinterpret_cast<const kghfrb *>(c);
        if (f->cmt == reinterpret_cast<const char *>(h)) {
          kghext *e = reinterpret_cast<kghext *>(cp(c) + KGH_FRBHDR);
          if (e->heap) {
            kgh_pga_chunk_scan(ctx, e->heap, e, cb, arg);
            return;
          }
          text = "orphan extent";
        } else {
          text = copy_cmt(buf, 26, f->cmt);
        }
        break;
      }
      case KGH_CLS_MFREE: text = "mark"; break;
      case KGH_CLS_NOACC: text = "no access"; break;
      default: break;
    }
    cb(ctx, h, arg, s, text);
  });
}

// Takes only a heap without a parent, because sub-heaps are reached through the chunks that hold
// their extents. Starting at a child as well would report its memory twice.
void kgh_pga_heap_scan(kgsmp *ctx, kghds *h, kghpgacb_t cb, void *arg) {
  if (!h || h->parent || h->rec == 9 || !kghispga(ctx, h)) return;
  uint32_t n = 0;
  for (kghext *x = h->ext; x && n < 0x7fffffff; x = x->next, ++n) kgh_pga_chunk_scan(ctx, h, x, cb, arg);
}

void kgh_traverse(kgsmp *ctx, kghtrav *t, void *, void *addr, size_t size, const char *type, const char *cmt) {
  // Adapts a scan callback to the caller's traversal function, using the heap kept in t. The first
  // letter of the type decides the class: "perm" gives KGHAL_PERM, while "free", "recr" or a null
  // type gives KGHAL_FREEABLE.
  t->fn(ctx, t->heap, t->arg, addr, size, type, cmt, type && type[0] == 'p' ? KGHAL_PERM : KGHAL_FREEABLE,
        t->heap ? t->heap->owner : 0);
}

void kgh_scan_cb(kgsmp *ctx, kghscnad *a, void *addr, void *, size_t size, void *, const char *cmt) {
  // addr is the address of a heap's nex field, so subtracting the field's offset gives the heap.
  // Null stays null.
  kghds *h = addr ? reinterpret_cast<kghds *>(cp(addr) - offsetof(kghds, nex)) : nullptr;
  a->fn(ctx, h, a->arg, size, cmt);
}

uint8_t kgh_get_chunk_idx(kgsmp *ctx, const void *addr) {
  const size_t g = kghsgp(ctx)->gransz;
  if (!g || !addr) return 0;   // no granules yet: no subpool to name
  // Rounds the address down to the start of its granule, where the kghnwex header lies. With a
  // granule of 0x400000, 0x12345678 gives 0x12000000. The address must lie inside a granule, or
  // unrelated memory is read as the header.
  return static_cast<const kghnwex *>(reinterpret_cast<const void *>(reinterpret_cast<uintptr_t>(addr) / g * g))->spn;
}

uint16_t kgh_pga_get_heapname_index(kgsmp *ctx, kghds *h, char *name, uint16_t *idx) {
  // Copies the whole name field, so the caller's buffer must be as large as h->name.
  memcpy(name, h->name, sizeof h->name);
  kghstpg_t *st = kghstpgp(ctx);
  uint32_t c = h->cstat == KGH_NOSTAT ? 0 : h->cstat;
  kghds *p = h;
  // Climbs to the nearest ancestor whose statistic number is at least first. An ancestor marked
  // KGH_NOSTAT leaves c as it was, and the climb continues.
  while (c < st->first) {
    p = p->parent;
    if (!p) break;
    if (p->cstat != KGH_NOSTAT) c = p->cstat;
  }
  // The index counts from first, and one past the last index stands for no match. With first 100
  // and last 109, number 103 gives 3 and a heap without a match gives 10.
  uint16_t i = (uint16_t)(c >= st->first ? c - st->first : st->last - st->first + 1);
  if (idx) *idx = i;
  return i;
}

// Extent count summary.
int kghgran_summary(kgsmp *ctx, kghds *h, uint32_t *outcount, int verb) {
  kghmemout_t out = ctx->kgsfpt_ ? ctx->kgsfpt_->trace_printf : nullptr;
  // Without a trace printer the extents are still counted and only the output is dropped.
  if (!out) verb = 0;
  if (verb) out(ctx, "extent summary for heap 0x%lx %s\n", (unsigned long)up(h), h->name);
  kghpg_t *pg = kghpgp(ctx);
  int result = 0;
  uint32_t total = 0;
  // When hla is neither 255 nor this heap's subpool, the list is not touched: the total is 0 and
  // the result 1 tells the caller that it is no real count.
  if (pg->hla != 255 && pg->hla != h->spn) {
    if (verb) out(ctx, "heap extents not counted because of latch conflict\n");
    result = 1;
  } else {
    hooks(ctx, h);
    Cycle cyc;
    uint32_t n = 0;
    for (kghext *x = h->ext; x; x = x->next) {
      // Unlike the scans, which stop quietly, the summary raises an error on a foreign or repeated
      // extent, since a partial count would look valid.
      if (x != h->nex && x->heap != h) nfail(ctx, h, "kghbigasp:ds", x);
      if (cyc.step(x)) nfail(ctx, h, "kghbigasp:cycle", x);
      if (verb >= 2) {
        if (n % 4 == 0) out(ctx, "  ");
        out(ctx, n % 4 == 3 ? "0x%lx\n" : "0x%lx ", (unsigned long)up(x));
      }
      ++n;
    }
    // Addresses go four to a line, so the last line needs ending only if it is not full. Six
    // extents leave two on it.
    if (verb >= 2 && n % 4) out(ctx, "\n");
    if (verb) out(ctx, "heap extent count %d\n", (int)n);
    total = n;
  }
  if (verb) out(ctx, "total heap extent count = %d\n", (int)total);
  if (outcount) *outcount = total;
  return result;
}

uint32_t kghhtrctxgetsz(kgsmp *, uint32_t n) { return (uint32_t)(n * sizeof(kghhtrent) + sizeof(kghhtrctx)); }

void kghhtrctxini(kgsmp *, void *mem, uint32_t size) {
  kghhtrctx *c = static_cast<kghhtrctx *>(mem);
  c->ent = reinterpret_cast<kghhtrent *>(c + 1);
  // A block too small for the header gets room for no entries, and a partial entry at the end is
  // dropped. A size from kghhtrctxgetsz for n entries gives n back.
  c->cap = size < sizeof(kghhtrctx) ? 0 : (uint32_t)((size - sizeof(kghhtrctx)) / sizeof(kghhtrent));
  c->count = 0;
}

}  // extern "C"

namespace {

void htr_walk(kgsmp *ctx, kghhtrctx *C, kghds *S, uint32_t depth, uint32_t mode, uint32_t limit) {
  // A limit of 2 keeps depths 0 and 1.
  if ((mode >> 16) == 1 && depth >= limit) return;
  // The slot is taken before the descent, so a heap's entry comes ahead of those of its sub-heaps.
  uint32_t b = C->count++;
  uint32_t total = 0;
  for (kghext *x = S->ext; x; x = x->next) {
    if (x != S->nex && x->heap != S) nfail(ctx, S, "kghhtrisumm:ds", x);
    for (chunk_t *c = reinterpret_cast<chunk_t *>(x + 1);;) {
      kghword hd = c->hdr;
      if (!cvalid(hd)) fail(ctx, S, 17114, c);
      if (ccls(hd) == KGH_CLS_RECR && reinterpret_cast<kghrcr *>(c)->type == KGHAL_SUBEXT) {
        kghds *sub = reinterpret_cast<kghext *>(cp(c) + KGH_RCRHDR)->heap;
        // A full table stops further descent. The top heap takes slot 0 without this test, so a
        // context that receives entries needs room for at least one.
        if (sub && C->count < C->cap) htr_walk(ctx, C, sub, depth + 1, mode, limit);
      }
      // The chunk that holds a sub-heap counts in full here, so a size includes the memory below
      // it. A 1000-byte free chunk beside a 4096-byte one held by a sub-heap makes 5096.
      total += (uint32_t)csz(hd);
      if ((hd & KGH_LAST) || !csz(hd)) break;
      c = reinterpret_cast<chunk_t *>(cp(c) + csz(hd));
    }
    // Mode 2 only counts, and ent may then be null. Otherwise the entry is rewritten after each
    // extent, and the last pass leaves the final total.
    if ((mode & 0xffff) != 2) {
      kghhtrent *e = &C->ent[b];
      memcpy(e->name, S->name, 15);
      e->name[15] = '\0';
      e->size = total;
      e->depth = depth;
      e->heap = S;
    }
  }
}

}  // namespace

extern "C" {

void kghhtrsummary(kgsmp *ctx, kghhtrctx *C, kghds *h, uint32_t mode, const uint32_t *limit) {
  if (!C) nfail(ctx, h, "kghhtrsummary01", nullptr);
  if (!h) nfail(ctx, h, "kghhtrsummary02", nullptr);
  // The low half of mode may be 0 or 1 here; 2 is kept for kghhtrhcnt. A high half of 1 makes
  // limit required, so mode 0x10000 with a limit of 3 reports depths 0 to 2.
  if ((mode & 0xffff) > 1) nfail(ctx, h, "kghhtrsummary03", nullptr);
  if ((mode >> 16) == 1 && (!limit || !readable(limit, 4))) nfail(ctx, h, "kghhtrsummary04", nullptr);
  hooks(ctx, h);
  C->count = 0;
  htr_walk(ctx, C, h, 0, mode, (mode >> 16) == 1 ? *limit : 0);
}

uint32_t kghhtrhcnt(kgsmp *ctx, kghds *h) {
  hooks(ctx, h);
  kghhtrctx c;
  // Counting needs no entry storage: mode 2 leaves ent alone, and the largest cap keeps the walk
  // from stopping early. The result can be given to kghhtrctxgetsz.
  c.ent = nullptr;
  c.cap = 0xffffffffu;
  c.count = 0;
  htr_walk(ctx, &c, h, 0, 2, 0);
  return c.count;
}

}  // extern "C"
