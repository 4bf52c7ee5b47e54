// Moving granules between pools: a granule enters a pool whole or piece by
// piece; a pool gives one back by quiescing it (emptying what can be freed),
// then handing it over whole or in pieces covered by no-access chunks.
#include <cstring>

#include "kernel/kge.h"
#include "kernel/kghgranint.h"
#include "kernel/kglsim.h"

using namespace kghgran;

namespace {

// The word at byte offset off in the table behind extent_allocators; kghrecr_quiesce casts it to a
// callback. A negative offset or a missing table yields null, which is read there as having no
// callback to run.
void *mem_word(kgsmp *ctx, long off) {
  const kgsf *sf = ctx->kgsfpt_;
  if (off < 0 || !sf || !sf->extent_allocators || !*sf->extent_allocators) return nullptr;
  return *reinterpret_cast<void **>(cp(*sf->extent_allocators) + off);
}

// The granule's epoch and its eight state and flag bytes, logged as words.
static_assert(offsetof(kghnwex, sdur) - offsetof(kghnwex, state) == 7 && offsetof(kghnwex, state) % 4 == 0,
              "state and flag bytes fill two words");
// Callers log first and change the bytes afterwards, since an undo can only restore what the words
// held when they were logged. The epoch is included because the state and its time are set
// together.
void log_gflags(kghnwex *g) {
  kghlog(KGHL_U4O, &g->epoch);
  kghlog(KGHL_U4O, reinterpret_cast<uint32_t *>(&g->state));
  kghlog(KGHL_U4O, reinterpret_cast<uint32_t *>(&g->spn));
}

// The recreatable header's pin byte, logged with its 32-bit neighbours.
static_assert(offsetof(kghrcr, pin) == offsetof(kghrcr, sect) + 6, "pin in the word after the section word");
void log_pin(kghrcr *r) { kghlog(KGHL_U4O, reinterpret_cast<uint32_t *>(&r->type)); }

// A record of checked permanent memory: header and comment words.
constexpr size_t CPM_RECHDR = 2 * KGH_WORD;
// Texts of pieces that are not ordinary records; the in-use count and the address lookup further
// down both pass over them.
bool special_piece(const char *t) {
  return !strcmp(t, "CPM trailer") || !strcmp(t, "corrupted permanent memory") || !strcmp(t, "free permanent memory");
}

inline kghchk *first_chunk(kghnwex *g) { return reinterpret_cast<kghchk *>(cp(g) + KGH_NWEXHDR); }
inline kghchk *next_chunk(kghchk *c) { return reinterpret_cast<kghchk *>(cp(c) + csz(c->hdr)); }
inline bool is_free(const kghchk *c) { return ccls(c->hdr) == KGH_CLS_FREE; }
inline bool is_noacc(const kghchk *c) { return ccls(c->hdr) == KGH_CLS_NOACC; }
// Commits what is logged so far and keeps the next steps undoable.
void commit(kgsmp *ctx, kghre *re, kghds *h) {
  kgh_rec_commit(ctx, re);
  h->opc = 4;
}

// The quiesce cursor: a granule address kept in the root's spare words.
kghnwex *qcur(kghpool *p) {
  kghnwex *g;
  // Copied bytewise because the cursor is stored as two 32-bit words, which need not be aligned
  // for a pointer.
  memcpy(&g, p->unused2, sizeof g);
  return g;
}
void set_qcur(kghpool *p, kghnwex *g) {
  static_assert(sizeof p->unused2 == sizeof g, "the cursor fills the spare words");
  // Both halves are logged before either changes, so an undo restores a whole pointer and never a
  // mix of old and new.
  kghlog(KGHL_U4O, &p->unused2[0]);
  kghlog(KGHL_U4O, &p->unused2[1]);
  memcpy(p->unused2, &g, sizeof g);
}
// The cursor moves to the neighbour towards the list head, wrapping to the
// oldest; empty once the list is.
void cursor_past(kghpool *p, kghnwex *g) {
  // Must run while g is still linked, because its own back link gives the next stop. With the list
  // A, B, C from the head, a cursor on B goes to A, and from A it wraps to C. If g is the only
  // entry, the wrap leads back to g itself and the cursor becomes null, which makes the next round
  // start from the front of the list.
  kghlst *n = g->node.back;
  if (n == &p->qlist) n = p->qlist.back;
  set_qcur(p, n == &g->node || n == &p->qlist ? nullptr : of_node(n));
}

// Holds the latch of one heap for a scope and sets the heap to undoable logging. The destructor
// releases it on early returns too, so the functions below use inner blocks to end the hold on an
// owner heap before they latch the root, or the other way round.
struct Latched {
  kgsmp *ctx;
  unsigned idx;
  // Every change made here is undone word by word when the holder dies.
  Latched(kgsmp *c, kghds *h, void *obj, uintptr_t where) : ctx(c), idx(kgh_latch_idx(c, h)) {
    kgh_latch_get(ctx, h, idx, obj, where);
    h->opc = 4;
  }
  ~Latched() { kgh_latch_rel(ctx, idx); }
  kghre *re() const { return kgh_rec_entry(ctx, idx); }
};

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Whole-granule tests.

int kghcheck_extent_free(kgsmp *ctx, kghds *heap, void *granule, int java) {
  if (java || kgh_is_java_granule(ctx, granule)) return kghcheck_java_extent_free(ctx, heap, granule);
  kghnwex *g = static_cast<kghnwex *>(granule);
  // Two layouts count as empty: one free chunk filling the granule, or the sequence stopper, free,
  // stopper, free with the last flag on the final chunk only. Anything else returns 0 and leaves
  // the granule untouched.
  kghchk *c = first_chunk(g);
  kghchk *frees[2] = {c, nullptr};
  bool ok = is_free(c) && (c->hdr & KGH_LAST);
  if (!ok && is_stopper(c) && !(c->hdr & KGH_LAST)) {
    kghchk *f = next_chunk(c);
    kghchk *e = (is_free(f) && !(f->hdr & KGH_LAST)) ? next_chunk(f) : nullptr;
    kghchk *t = (e && is_stopper(e) && !(e->hdr & KGH_LAST)) ? next_chunk(e) : nullptr;
    if (t && is_free(t) && (t->hdr & KGH_LAST)) {
      ok = true;
      frees[0] = f;
      frees[1] = t;
    }
  }
  if (!ok) return 0;
  // Success has a side effect: the free chunks leave the free lists here, so nothing can be
  // allocated from them between this test and the hand-over. The heap must therefore be latched,
  // and a granule that is kept after all needs kghunquiesce_extent to relist them.
  for (kghchk *f : frees)
    if (f) unlink(ctx, heap, &reinterpret_cast<kghfree *>(f)->node);
  return 1;
}

// Returns 1 as soon as something is found that a quiesce could not free, and 0 when the walk
// reaches the last chunk without such a find. Unlike kghcheck_extent_free it changes nothing in a
// regular granule.
int kghquiesceable_extent_chkpin(kgsmp *ctx, kghds *heap, void *granule) {
  if (kgh_is_java_granule(ctx, granule)) return kghquiesceable_java_extent_chkpin(ctx, heap, granule);
  kghnwex *g = static_cast<kghnwex *>(granule);
  // These flag bits settle the answer without a walk; 0x02 is set by kghquiesce_regular_extent
  // when it meets permanent memory.
  if (g->f1 & 0x06) return 1;
  uintptr_t end = up(g) + kghsgp(ctx)->gransz;
  for (kghchk *c = first_chunk(g);; c = next_chunk(c)) {
    if (up(c) >= end) nfail(ctx, heap, "kghquiesab_1", c);
    if (!cvalid(c->hdr)) fail(ctx, heap, 17114, c);
    switch (ccls(c->hdr)) {
      case KGH_CLS_RECR:
        if (reinterpret_cast<kghrcr *>(c)->pin & KGH_PIN_PINNED) return 1;
        break;
      case KGH_CLS_PERM:
      case KGH_CLS_MFREE:
        return 1;
      case KGH_CLS_FREEABLE:
        // Stoppers are freeable chunks by class but hold no user memory, so they do not block.
        // Other freeable chunks do, even those that back a sub-heap.
        if (!is_stopper(c)) return 1;
        break;
      default:
        break;
    }
    if (c->hdr & KGH_LAST) return 0;
  }
}

// A granule whose heap is the root itself counts only while it is reserved (state 3); otherwise
// its owner must be a pool heap under that root. A granule without a heap gives 0.
int kghcheck_extent_in_heap(kgsmp *, kghds *root, void *granule) {
  kghnwex *g = static_cast<kghnwex *>(granule);
  if (g->heap == root) return g->state == 3;
  return g->heap && (g->heap->flg & KGHF_POOL) && g->heap != root && kgh_pool_root(g->heap) == root;
}

// ---------------------------------------------------------------------------
// Qualifying a granule.

int kghquiesceable_extent(kgsmp *ctx, kghds *root, void *granule, uint32_t *outfree, void *, int mode) {
  // Qualifying runs in two stages, each under its own latch: the owner heap's to judge the granule
  // and set state 2, then the root's to put it on the quiescing list. A reserved granule skips the
  // first stage and goes from state 3 to 4, as there is nothing in it to empty.
  kghnwex *g = static_cast<kghnwex *>(granule);
  kghds *owner = g->heap;
  kgsms *sms = ctx->kgsmsp_;
  bool own_pool = owner && (owner->flg & KGHF_POOL) && owner != root;
  if (!own_pool && g->state != 3) return 0;
  if (own_pool && g->state != 3) {
    Latched l(ctx, owner, g, sms->kghla46_);
    bool q = false, d4 = false;
    if (kghcheck_extent_free(ctx, owner, g, 0)) {
      q = true;
    } else if (mode == 1) {
      // Mode 1 walks the chunks and accepts only a granule without pins. The other modes trust
      // adur and the flag bits instead, and turn down a granule already in state 2 unless it is
      // entirely free.
      q = d4 = g->adur == 4 && owner->lru && !kghquiesceable_extent_chkpin(ctx, owner, g);
    } else {
      q = d4 = g->adur == 4 && !(g->f1 & 0x06) && g->state != 2;
    }
    if (!q) return 0;
    // A granule that is already quiescing keeps its first epoch, so asking again does not make it
    // look newer.
    if (g->state != 2) {
      log_gflags(g);
      g->state = 2;
      g->epoch = epoch_now(ctx);
    }
    // The free byte count is reported only for a granule that still needs emptying. With adur 4,
    // state 1 and freeb 3000 in mode 0, the caller gets 1 and *outfree 3000, while a wholly free
    // granule leaves *outfree as it was.
    if (d4 && outfree) *outfree = g->freeb;
  }
  Latched l(ctx, root, g, sms->kghla83_);
  kghpool *p = kghpoolof(root);
  if (g->state == 3) {
    // The node serves both the reserved list and the quiescing list, so it has to leave the first,
    // with its count, before it can join the second.
    unlink(ctx, root, &g->node);
    put(KGHL_U4O, &p->rsvcnt, p->rsvcnt - 1);
    log_gflags(g);
    g->state = 4;
    g->epoch = epoch_now(ctx);
  }
  // A node linked to itself is on no list. The test keeps a repeated call from linking the granule
  // twice, and so keeps qcnt equal to the length of the list.
  if (g->node.fwd == &g->node) {
    link_back(ctx, root, &p->qlist, &g->node);
    put(KGHL_U4O, &p->qcnt, p->qcnt + 1);
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Emptying.

int kghrecr_quiesce(kgsmp *ctx, kghds *heap, kghre *re, void *chunk) {
  // Results: 0 nothing was done or the chunk was left alone, 1 the owner refused, 2 the owner of a
  // pinned sub-heap did not refuse, 3 memory was freed, 4 an unpinned chunk could not be freed
  // now. Only 3 means that the chunk headers around it may have changed, and the walk in
  // kghquiesce_regular_extent restarts on it.
  kghrcr *r = static_cast<kghrcr *>(chunk);
  void *user = cp(r) + KGH_RCRHDR;
  long t = r->type;
  bool sub = t == KGHAL_SUBEXT;
  // The walk looked at this bit before try_owner had the owner's latch. It is read again here, so
  // a chunk pinned in between is not freed but takes the asking path below.
  if (!(r->pin & KGH_PIN_PINNED)) {
    int rc;
    if (sub) {
      rc = kghfrx(ctx, heap, user);
    } else {
      auto fn = reinterpret_cast<kghrcfree_t>(mem_word(ctx, t));
      if (!fn) return 0;
      rc = fn(ctx, heap, user);
    }
    if (rc) return 3;
    log_pin(r);
    r->pin |= 0x20;
    return 4;
  }
  // Pinned: off the LRU first, so no flush frees it while its owner decides.
  if (r->lru.back) {
    heap->opc = 4;
    if (kghlrud *l = heap->lru) {
      l->chg++;
      // The low bit of sect tells which of the two LRU counts includes this chunk. A count already
      // at 0 is left there, since it would otherwise wrap to a huge number.
      uint32_t *n = (r->sect & 1) ? &l->rcnt : &l->tcnt;
      if (*n) put(KGHL_U4O, n, *n - 1);
    }
    unlink(ctx, heap, &r->lru);
    // A null back link is the mark for being off the LRU, tested above, so a second quiesce of the
    // same chunk neither unlinks it again nor lowers the count twice.
    put(KGHL_OFF, &r->lru.back, static_cast<kghlst *>(nullptr));
    put(KGHL_OFF, &r->lru.fwd, static_cast<kghlst *>(nullptr));
    // Committed before the owner's callback runs, so a process that dies inside the callback does
    // not put the chunk back on the LRU.
    if (re) commit(ctx, re, heap);
  }
  // The owner is asked to give it up: a sub-heap's through its heap type.
  int rc = 0;
  if (sub) {
    kghds *sh = *static_cast<kghds **>(user);
    if (sh && sh->het != KGH_NOHET) {
      // The word at the type's offset is the free callback; the one directly after it, used here
      // and for other pinned chunks, asks the owner to let go. Without such a callback rc stays 0,
      // which counts as no objection.
      auto fn = reinterpret_cast<kghsubfree_t>(mem_word(ctx, sh->het + (long)KGH_WORD));
      if (fn) rc = sh->owner ? fn(ctx, sh, sh->owner) : fn(ctx, heap, reinterpret_cast<kghword>(user));
    }
  } else {
    auto fn = reinterpret_cast<kghrcfree_t>(mem_word(ctx, t + (long)KGH_WORD));
    rc = fn ? fn(ctx, heap, user) : 0;
  }
  if (rc) {
    log_pin(r);
    // Bit 0x10 records the refusal. The granule walk skips chunks that carry it, so the same owner
    // is not asked on each pass.
    r->pin |= 0x10;
    return 1;
  }
  if (!sub) return 0;
  log_pin(r);
  r->pin |= 0x20;
  return 2;
}

namespace {
// Runs the quiesce of a recreatable chunk under its owner latch when it has
// one; a latch another process holds leaves the chunk for a later pass.
int try_owner(kgsmp *ctx, kghds *heap, kghre *re, kghrcr *r, uintptr_t where) {
  kgslt *ol = static_cast<kgslt *>(r->latch);
  const kgsf *sf = ctx->kgsfpt_;
  if (ol && sf && sf->latch_get) {
    if (!sf->latch_get(ctx, ol, 0, r, where)) return 0;
    // Frees the owner latch on scope exit, after the quiesce has computed its result.
    struct Rel {
      kgsmp *ctx;
      kgslt *l;
      ~Rel() { ctx->kgsfpt_->latch_free(ctx, l); }
    } rel{ctx, ol};
    return kghrecr_quiesce(ctx, heap, re, r);
  }
  return kghrecr_quiesce(ctx, heap, re, r);
}
}  // namespace

// Empties what it can and returns the number of chunks still in use, stoppers not counted; 0 means
// that the granule can leave the heap. The caller holds the heap's latch. Free chunks keep their
// class but go off the free lists, so the space gained is not allocated again.
int kghquiesce_regular_extent(kgsmp *ctx, kghds *heap, void *granule) {
  kghnwex *g = static_cast<kghnwex *>(granule);
  if (g->self != g) nfail(ctx, heap, "kghquiese_1", g);
  log_gflags(g);
  // adur is moved to sdur only when it is nonzero, because the pass may run many times on one
  // granule. With adur 4, the first pass leaves sdur 4 and adur 0; a second pass finds adur 0 and
  // keeps the 4, which kghunquiesce_extent later restores.
  if (g->adur) g->sdur = g->adur;
  g->adur = 0;
  uintptr_t end = up(g) + kghsgp(ctx)->gransz;
  kghre *re = kghrlog_;
  kgsms *sms = ctx->kgsmsp_;
  uint32_t visits = 0;
  size_t window = 0;   // sub-heap extents looked at once the walk gets long
  int held;
restart:
  // The count starts again with the walk; otherwise chunks seen before a restart would be counted
  // twice.
  held = 0;
  for (kghchk *c = first_chunk(g);; c = next_chunk(c)) {
    if (!cvalid(c->hdr)) fail(ctx, heap, 17114, c);
    if (up(c) >= end) nfail(ctx, heap, "kghquiesce_2", c);
    ++visits;
    int rc = 0;
    switch (ccls(c->hdr)) {
      case KGH_CLS_FREE:
        heap->opc = 4;
        // A chunk may already be off its list from an earlier pass or a restart. Each removal is
        // committed by itself, so dying later in a long walk does not undo the earlier ones.
        unlink(ctx, heap, &reinterpret_cast<kghfree *>(c)->node);
        if (re) commit(ctx, re, heap);
        break;
      case KGH_CLS_RECR: {
        ++held;
        kghrcr *r = reinterpret_cast<kghrcr *>(c);
        if (!(r->pin & KGH_PIN_PINNED) && !(r->pin & 0x10)) rc = try_owner(ctx, heap, re, r, sms->kghla93_);
        break;
      }
      case KGH_CLS_PERM:
      case KGH_CLS_MFREE:
        ++held;
        if (!(g->f1 & 0x02)) {
          // Permanent memory cannot be freed chunk by chunk, so the granule is marked once. Later
          // pin checks then give up at the flag instead of walking.
          log_gflags(g);
          g->f1 |= 0x02;
        }
        break;
      case KGH_CLS_FREEABLE: {
        if (is_stopper(c)) break;
        ++held;
        // A later extent of a sub-heap of this heap: its oldest extent's
        // holder decides whether the whole sub-heap can go.
        kghfrb *f = reinterpret_cast<kghfrb *>(c);
        // An extent of a sub-heap is recognised by its comment pointer, which equals the address
        // of the parent heap. The size test comes first in effect: the extent header is read only
        // if the chunk is large enough to contain one.
        if (f->cmt != reinterpret_cast<const char *>(heap) || csz(c->hdr) < KGH_FRBHDR + KGH_EXTHDR) break;
        kghds *sh = reinterpret_cast<kghext *>(cp(c) + KGH_FRBHDR)->heap;
        kghext *old = sh ? kghdsx_get_first_extent(ctx, sh) : nullptr;
        if (!old) break;
        // After 10000 visits a sub-heap extent can force a restart even though nothing was freed,
        // so that the latch is let go below. The window starts at 0 and grows by 4 MB each time,
        // which bounds these restarts: a 16 MB granule has at most four of them.
        if (visits > 10000 && up(c) >= up(first_chunk(g)) + window) {
          window += (size_t)4 << 20;
          rc = 3;
          break;
        }
        // The first extent of a sub-heap lies directly behind a recreatable header, so stepping
        // back by that header's size finds the holder chunk. It may be in another granule; freeing
        // it takes the extent found here along with the sub-heap.
        kghrcr *r = reinterpret_cast<kghrcr *>(cp(old) - KGH_RCRHDR);
        if (ccls(r->hdr) == KGH_CLS_RECR && !(r->pin & KGH_PIN_PINNED) && !(r->pin & 0x10))
          rc = try_owner(ctx, heap, re, r, sms->kghla94_);
        break;
      }
      default:
        break;
    }
    if (rc == 3) {
      // Memory went and merged: the walk starts over; a long pass on a
      // shared heap lets others in now and then.
      if (heap->rec != 9 || kghpgp(ctx)->hla == 255) {
        // The visit count only serves to decide when to yield the latch. It is reset where no
        // yielding is done; on a shared heap it is carried over restarts until it passes 10000.
        visits = 0;
      } else if (visits > 10000) {
        unsigned idx = kgh_latch_idx(ctx, heap);
        // Others may change the heap while the latch is free, so no chunk pointer survives this
        // and the walk must restart. The same latch index is taken again because the caller's
        // Latched releases that one, and the log pointer is fetched anew for the new hold.
        kgh_latch_rel(ctx, idx);
        kgh_latch_get(ctx, heap, idx, g, sms->kghla87_);
        heap->opc = 4;
        re = kghrlog_;
        visits = 0;
      }
      goto restart;
    }
    if (c->hdr & KGH_LAST) break;
  }
  return held;
}

// Takes an emptied granule out of its heap. The free chunks must be off the free lists already, as
// they are only stepped over here; stoppers are unlinked, and a chunk of another class raises an
// internal error.
void kghfree_extent(kgsmp *ctx, kghds *heap, kghre *, void *granule, int java) {
  kghnwex *g = static_cast<kghnwex *>(granule);
  // A java granule is one chunk covering its pages, emptied page by page.
  for (kghchk *c = first_chunk(g); !java;) {
    if (is_noacc(c)) {
      stat_tell(ctx, heap, 0, 0, c, csz(c->hdr), KGH_NOACC_STAT, kgh_noaccess_comment);
    } else if (is_stopper(c)) {
      stat_tell(ctx, heap, 0, 0, c, KGH_STOPSZ, KGH_NOACC_STAT, kgh_rsv_stopper_comment);
      kghstop *s = reinterpret_cast<kghstop *>(c);
      if (s->node.fwd != &s->node) unlink(ctx, heap, &s->node);
    } else if (!is_free(c)) {
      nfail(ctx, heap, "kghfree_ex_1", c);
    }
    if (c->hdr & KGH_LAST) break;
    c = next_chunk(c);
  }
  // The granule begins with its extent header, so its address is what the singly linked chain
  // contains. Walking pointers to links lets the first extent be removed in the same way as a
  // later one.
  kghext **pp = &heap->ext;
  while (*pp && *pp != reinterpret_cast<kghext *>(g)) pp = &(*pp)->next;
  if (!*pp) nfail(ctx, heap, "kghfree_ex2", g);
  put(KGHL_HDO, pp, (*pp)->next);
}

// Takes the granule off the quiescing list under the root latch. A cursor still on it is cleared,
// so callers that want the round to continue from its neighbour call cursor_past first. A granule
// that is on no list leaves qcnt unchanged.
void kghremove_quiesced(kgsmp *ctx, kghds *root, kghre *, void *granule) {
  kghnwex *g = static_cast<kghnwex *>(granule);
  kghpool *p = kghpoolof(root);
  if (qcur(p) == g) set_qcur(p, nullptr);
  if (g->node.fwd != &g->node) {
    unlink(ctx, root, &g->node);
    put(KGHL_U4O, &p->qcnt, p->qcnt - 1);
  }
}

namespace {
// The granule leaves the pool: off the quiescing list, the cursor past it.
void give_up(kgsmp *ctx, kghds *root, kghnwex *g, uintptr_t where) {
  kghpool *p = kghpoolof(root);
  Latched l(ctx, root, g, where);
  if (qcur(p) == g) cursor_past(p, g);
  kghremove_quiesced(ctx, root, l.re(), g);
  put(KGHL_U4O, &p->cursz, p->cursz - 1);
  log_gflags(g);
  g->state = 4;
}

// Runs the emptying pass under the owner's latch; 1 when the granule left it.
bool try_empty(kgsmp *ctx, kghnwex *g, uintptr_t where) {
  // The owner's latch covers both the emptying and the unchaining, so nothing can be allocated in
  // the granule between them. When chunks remain in use, the granule stays in the heap with its
  // free chunks off the lists, ready for another pass.
  kghds *h = g->heap;
  Latched l(ctx, h, g, where);
  int java = kgh_is_java_granule(ctx, g);
  if (java ? kghquiesce_java_extent(ctx, h, g) : kghquiesce_regular_extent(ctx, h, g)) return false;
  kghfree_extent(ctx, h, l.re(), g, java);
  stat_tell(ctx, h, 1, 0, g, kghsgp(ctx)->gransz, 0, h->name);
  return true;
}
}  // namespace

// One step of a round over the quiescing list: it tries the granule at the cursor and returns 1
// with *out set if that granule left the pool. *out must be null on entry, so that a granule from
// an earlier call is not overwritten and lost.
int kghquiesce_next_extent(kgsmp *ctx, kghds *root, void **out) {
  if (out && *out) nfail(ctx, root, "kghquiesce_next_1", *out);
  kghpool *p = kghpoolof(root);
  kghnwex *g = qcur(p);
  if (!g) {
    if (p->qlist.fwd == &p->qlist) return 0;
    g = of_node(p->qlist.fwd);
  }
  kgsms *sms = ctx->kgsmsp_;
  bool done;
  // State 4 granules were reserved and belong to no sub-pool, so there is no emptying pass to run.
  if (g->state == 4) {
    done = true;
  } else {
    done = try_empty(ctx, g, sms->kghla87_);
  }
  Latched l(ctx, root, g, sms->kghla88_);
  if (done) {
    // The cursor is compared again because it was read before the root latch was taken and may
    // have moved since.
    if (qcur(p) == g) cursor_past(p, g);
    kghremove_quiesced(ctx, root, l.re(), g);
    put(KGHL_U4O, &p->cursz, p->cursz - 1);
    // For a granule in another state, try_empty has already reported the loss against its owner
    // heap; reporting it here as well would count it twice.
    if (g->state == 4) stat_tell(ctx, root, 1, 0, g, kghsgp(ctx)->gransz, 0, root->name);
    if (out) *out = g;
  } else {
    // After a failed try the cursor still moves on, so one granule with chunks in use does not
    // hold up the others.
    cursor_past(p, g);
  }
  return done ? 1 : 0;
}

// Like kghquiesce_next_extent, but for a granule the caller names. It must be in state 2 or 4, the
// states kghquiesceable_extent sets; any other returns 0. If emptying fails, *out receives the
// granule's free bytes as a sign of progress.
int kghquiesce_extent(kgsmp *ctx, kghds *root, void *granule, uint32_t *out) {
  kghnwex *g = static_cast<kghnwex *>(granule);
  kghpool *p = kghpoolof(root);
  kgsms *sms = ctx->kgsmsp_;
  if (g->state == 4) {
    // A reserved granule taken for quiescing: the host owns it now, so the
    // cursor must not stay on it.
    Latched l(ctx, root, g, sms->kghla90_);
    if (qcur(p) == g) cursor_past(p, g);
    kghremove_quiesced(ctx, root, l.re(), g);
    stat_tell(ctx, root, 1, 0, g, kghsgp(ctx)->gransz, 0, root->name);
    put(KGHL_U4O, &p->cursz, p->cursz - 1);
    return 1;
  }
  if (g->state != 2) return 0;
  bool done = try_empty(ctx, g, sms->kghla89_);
  if (!done) {
    if (out) *out = g->freeb;
    return 0;
  }
  Latched l(ctx, root, g, sms->kghla90_);
  if (qcur(p) == g) cursor_past(p, g);
  kghremove_quiesced(ctx, root, l.re(), g);
  put(KGHL_U4O, &p->cursz, p->cursz - 1);
  return 1;
}

// Reverses a quiesce: the granule first leaves the root's list, and then its owner heap is put
// back in working order under its own latch. Memory already freed by the passes stays free.
void kghunquiesce_extent(kgsmp *ctx, kghds *root, void *granule) {
  kghnwex *g = static_cast<kghnwex *>(granule);
  kghpool *p = kghpoolof(root);
  kgsms *sms = ctx->kgsmsp_;
  {
    Latched l(ctx, root, g, sms->kghla48_);
    if (qcur(p) == g) cursor_past(p, g);
    kghremove_quiesced(ctx, root, l.re(), g);
  }
  kghds *h = g->heap;
  if (!h || h == root) return;
  Latched l(ctx, h, g, sms->kghla47_);
  if (kgh_is_java_granule(ctx, g)) {
    kghunquiesce_java_extent(ctx, h, g);
    log_gflags(g);
    g->state = 1;
    g->epoch = epoch_now(ctx);
    return;
  }
  log_gflags(g);
  // Restores what the first emptying pass had saved. A granule that was qualified but never passed
  // over still has its adur, and that value is kept.
  if (!g->adur) g->adur = g->sdur;
  g->sdur = 0;
  for (kghchk *c = first_chunk(g);; c = next_chunk(c)) {
    if (is_free(c)) {
      kghfree *f = reinterpret_cast<kghfree *>(c);
      // Chunks linked to themselves are the ones a quiesce took off the lists. Those that never
      // left are skipped, as listing them twice would corrupt the lists.
      if (f->node.fwd == &f->node) {
        // Back on the list of its size, reserved chunks on the reserved ones.
        kghmkfree(ctx, h, l.re(), c, csz(c->hdr));
        commit(ctx, l.re(), h);
      }
    }
    if (c->hdr & KGH_LAST) break;
  }
  log_gflags(g);
  g->state = 1;
  g->epoch = epoch_now(ctx);
}

// ---------------------------------------------------------------------------
// Pieces.

int kgh_regular_next_free(kgsmp *ctx, kghds *heap, void *granule, size_t u, uintptr_t *outa, size_t *outn) {
  // Finds the first free chunk that can yield whole units of u bytes at addresses divisible by u,
  // and turns that range into a no-access chunk. The chunk's header sits directly before the first
  // unit and stays in the pool, so only *outa up to *outa + *outn is given away. One call yields
  // one range; 0 means that no free chunk has room for a unit.
  kghnwex *g = static_cast<kghnwex *>(granule);
  kghchk *prevc = nullptr;
  for (kghchk *c = first_chunk(g);; prevc = c, c = next_chunk(c)) {
    kghword ch = c->hdr;
    size_t S = csz(ch);
    bool last = ch & KGH_LAST;
    kghchk *after = last ? nullptr : next_chunk(c);
    // The header size is added because a neighbouring no-access chunk can be absorbed, and its
    // header then completes the last unit. A chunk of u - KGH_NACHDR bytes can thus still yield
    // one unit.
    if (!is_free(c) || S + KGH_NACHDR < u) {
      if (last) return 0;
      continue;
    }
    uintptr_t a = (up(c) + u - 1) / u * u;
    size_t L = a - up(c);
    if (L > S) {
      if (last) return 0;
      continue;
    }
    // Splits the chunk into a lead L, n units and a tail T. With u 4096, a chunk at 0x10f00 of
    // 16384 bytes gives a = 0x11000, L = 256, n = 3 and T = 3840.
    size_t n = (S - L) / u;
    size_t T = S - L - n * u;
    bool pna = prevc && is_noacc(prevc);
    bool nna = after && is_noacc(after);
    bool skip = false;
    if (pna) {
      // A no-access chunk ends on a unit boundary, so the free chunk after it must start on one.
      // Its header is reused, and no lead is needed.
      if (a != up(c)) nfail(ctx, heap, "kgh_partial_1", c);
      L = 0;
    } else if (L != KGH_NACHDR && L < KGH_NACHDR + KGH_MINCHK) {
      if (n == 0) skip = true;
      else {
        // The lead must hold either exactly a header, or a header plus a free chunk of minimum
        // size. Otherwise one unit is moved into the lead: in the example above, if 256 bytes were
        // too few, a would become 0x12000, L 4352 and n 2, with T unchanged.
        a += u;
        L += u;
        --n;
      }
    }
    if (!skip) {
      if (nna) {
        // The next chunk's header fills the end of a unit, so the tail has to be exactly one
        // header short of u. Merging with that chunk frees its header and gains the unit.
        if (T != u - KGH_NACHDR) nfail(ctx, heap, "kgh_partial_2", c);
        ++n;
        T = 0;
      } else if (T != 0 && T < KGH_MINCHK) {
        if (n == 0) skip = true;
        else {
          // A tail below the minimum chunk size cannot carry a header of its own, so it takes back
          // a whole unit. This may use up the last one, hence the test of n that follows.
          T += u;
          --n;
        }
      }
    }
    if (skip || n == 0) {
      if (last) return 0;
      continue;
    }
    kghword rsv = ch & KGH_RSV;
    unlink(ctx, heap, &reinterpret_cast<kghfree *>(c)->node);
    // The whole chunk is taken off the free count first; the front and tail pieces are added back
    // when they are formed. What remains deducted is the header and the units given away.
    uint32_t freeb = g->freeb - (uint32_t)S;
    kghnac *X;
    size_t xend = a + n * u;
    // The last flag must end up on exactly one chunk. With a tail it goes to the tail; without one
    // the no-access chunk takes it from whichever chunk it now ends with.
    kghword xlast = (T == 0) ? (nna ? (after->hdr & KGH_LAST) : (last ? KGH_LAST : 0)) : 0;
    if (nna) xend = up(after) + csz(after->hdr);
    if (pna) {
      X = reinterpret_cast<kghnac *>(prevc);
    } else {
      X = reinterpret_cast<kghnac *>(a - KGH_NACHDR);
      if (L != KGH_NACHDR) {
        // A free piece in front, kept off the lists while quiescing.
        kghfree *fp = reinterpret_cast<kghfree *>(c);
        put(KGHL_SZO, &fp->hdr, (kghword)(KGH_CLS_FREE | rsv | (L - KGH_NACHDR) | KGH_MAGIC));
        freeb += (uint32_t)(L - KGH_NACHDR);
        put(KGHL_HDO, &X->prev, reinterpret_cast<kghchk *>(fp));
      } else {
        put(KGHL_HDO, &X->prev, c->prev);
      }
      // The memory held free chunk contents until now, so the node is first linked to itself and
      // then added to the granule's list of no-access chunks.
      put(KGHL_OFF, &X->node.fwd, &X->node);
      put(KGHL_OFF, &X->node.back, &X->node);
      link_back(ctx, heap, &g->part, &X->node);
    }
    // The following no-access chunk becomes part of X and must not stay on the list as an entry of
    // its own.
    if (nna) unlink(ctx, heap, &reinterpret_cast<kghnac *>(after)->node);
    // A grown chunk keeps its own reserved flag, while a new one takes the flag of the free chunk
    // it was cut from.
    kghword xh = KGH_CLS_NOACC | (X->hdr & KGH_RSV) | xlast | (xend - up(X)) | KGH_MAGIC;
    if (!pna) xh = KGH_CLS_NOACC | rsv | xlast | (xend - up(X)) | KGH_MAGIC;
    put(KGHL_SZO, &X->hdr, xh);
    kghchk *follow = nullptr;
    if (T) {
      kghfree *tp = reinterpret_cast<kghfree *>(xend);
      put(KGHL_SZO, &tp->hdr, (kghword)(KGH_CLS_FREE | rsv | (last ? KGH_LAST : 0) | T | KGH_MAGIC));
      put(KGHL_HDO, &tp->prev, reinterpret_cast<kghchk *>(X));
      // Linked to itself, the tail counts as off the lists, which is how kghunquiesce_extent finds
      // it if the granule is kept.
      put(KGHL_OFF, &tp->node.fwd, &tp->node);
      put(KGHL_OFF, &tp->node.back, &tp->node);
      freeb += (uint32_t)T;
      if (after) put(KGHL_HDO, &after->prev, reinterpret_cast<kghchk *>(tp));
    } else if (!(xlast)) {
      follow = reinterpret_cast<kghchk *>(xend);
      // Chunks find their predecessor through prev, so the chunk behind the range has to be
      // pointed at X.
      put(KGHL_HDO, &follow->prev, reinterpret_cast<kghchk *>(X));
    }
    put(KGHL_U4O, &g->freeb, freeb);
    stat_tell(ctx, heap, 0, 1, reinterpret_cast<void *>(a), n * u, KGH_NOACC_STAT, kgh_noaccess_comment);
    if (kghrlog_) commit(ctx, kghrlog_, heap);
    *outa = a;
    *outn = n * u;
    return 1;
  }
}

// Handles the part that kgh_regular_next_free cannot give away, because the granule header lies in
// it. It applies once a single free chunk is left in front of one no-access chunk that runs to the
// end.
int kgh_regular_top_next_free(kgsmp *ctx, kghds *heap, void *granule, size_t u, uintptr_t *outa, size_t *outn) {
  kghnwex *g = static_cast<kghnwex *>(granule);
  kghchk *c = first_chunk(g);
  if (!is_free(c)) return 0;
  if (!(c->hdr & KGH_LAST)) {
    kghchk *n = next_chunk(c);
    if (!is_noacc(n) || !(n->hdr & KGH_LAST)) return 0;
  }
  // Granule header, free chunk and no-access header together reach from the start of the granule
  // to the first unit already given away. If that unit lies at offset 8192 and u is 4096, whole is
  // 8192 and the two units go out together from the granule's own address.
  size_t whole = csz(c->hdr) + KGH_NWEXHDR + KGH_NACHDR;
  if (whole % u) return 0;
  unlink(ctx, heap, &reinterpret_cast<kghfree *>(c)->node);
  kghfree_extent(ctx, heap, kghrlog_, g, 0);
  stat_tell(ctx, heap, 1, 0, g, kghsgp(ctx)->gransz, 0, heap->name);
  *outa = up(g);
  *outn = whole;
  return 1;
}

int kgh_next_free(kgsmp *ctx, kghds *root, void *granule, uint32_t minimum, uint32_t unit, uintptr_t *outa,
                  size_t *outn) {
  kghnwex *g = static_cast<kghnwex *>(granule);
  size_t u = minimum > unit ? minimum : unit;
  // The two sizes are stored on the first call and must not change afterwards, since the no-access
  // chunks already formed are aligned to them.
  if ((g->pmin || g->pmax) && (g->pmin != minimum || g->pmax != unit)) nfail(ctx, root, "kghpartial_1", g);
  kghds *h = g->heap;
  kgsms *sms = ctx->kgsmsp_;
  bool top = false;
  {
    Latched l(ctx, h, g, sms->kghla57_);
    h->opc = 4;
    bool java = kgh_is_java_granule(ctx, g);
    if (!g->pmin && !g->pmax) {
      put(KGHL_U4O, &g->pmin, minimum);
      put(KGHL_U4O, &g->pmax, unit);
      // Reserved chunks are removed only once, on the first call, before the granule is cut up.
      if (!java) kgh_remove_reserved(ctx, l.re(), h, g);
    }
    // With fewer free bytes than the minimum, no inner range can come out, so the emptying pass is
    // skipped and only the top is tried.
    if (g->freeb >= minimum) {
      if (java) {
        kghquiesce_java_extent(ctx, h, g);
        if (kgh_java_next_free(ctx, h, g, u, outa, outn)) return 1;
      } else {
        kghquiesce_regular_extent(ctx, h, g);
        if (kgh_regular_next_free(ctx, h, g, u, outa, outn)) return 1;
      }
    }
    top = java ? kgh_java_top_next_free(ctx, h, g, u, outa, outn) : kgh_regular_top_next_free(ctx, h, g, u, outa, outn);
  }
  if (!top) return 0;
  // Runs after the owner's latch is released, as it takes the root's. The result is 0 here as
  // well, although *outa and *outn now describe the top piece: nothing further can come from this
  // granule.
  give_up(ctx, root, g, sms->kghla91_);
  return 0;
}

// ---------------------------------------------------------------------------
// Granules entering a pool.

void kghnwaex(kgsmp *ctx, kghds *heap, void *granule, size_t size) {
  // A root pool holds no extents for new granules itself: under its latch a heap below it is
  // chosen to grow. That latch is dropped before the chosen heap's own is taken. For any other
  // heap the granule goes straight in.
  kgsms *sms = ctx->kgsmsp_;
  kghds *target = heap;
  bool root = kgh_is_root(heap);
  if (root) {
    Latched l(ctx, heap, granule, sms->kghla76_);
    target = kghchoose_grow(ctx, l.re(), heap, 0);
    kghpool *p = kghpoolof(heap);
    put(KGHL_U4O, &p->cursz, p->cursz + 1);
  }
  if (!target) return;
  Latched l(ctx, target, granule, sms->kghla77_);
  // The add routines take the new memory from nex and xsz, so both are set first, and logged.
  put(KGHL_OFF, &target->nex, granule);
  put(KGHL_OFF, &target->xsz, size);
  if (kgh_pool_root(target) == kghsgp(ctx)->java) kghaddjex(ctx, l.re(), target);
  else kghaddex(ctx, l.re(), target);
  stat_tell(ctx, target, 1, 1, granule, size, 0, target->name);
  if (root && target->dur >= 1 && target->dur <= 4) {
    kghpool *p = kghpoolof(heap);
    put(KGHL_U4O, &p->durmap[target->dur - 1], (uint32_t)(target->dur - 1));
  }
}

void kghaex(kgsmp *ctx, kghds *heap, void *granule, size_t size) { kghnwaex(ctx, heap, granule, size); }

// Gives a pool heap an extent allocated from the heap src instead of a granule. Null means that
// root is not a root pool, that no heap is to grow, or that src had no memory. The pointer
// returned is the start of the extent, header included.
void *kghext_numa(kgsmp *ctx, kghds *src, kghds *root, size_t want, size_t minsz, uint32_t flags, uintptr_t key,
                  const char *comment) {
  if (!kgh_is_root(root)) return nullptr;
  kgsms *sms = ctx->kgsmsp_;
  kghds *h = nullptr;
  {
    Latched l(ctx, root, root, sms->kghla81_);
    kghpool *p = kghpoolof(root);
    if (__atomic_load_n(&p->growmask, __ATOMIC_SEQ_CST)) {
      h = kghchoose_grow(ctx, l.re(), root, 1);
      if (h) put(KGHL_U4O, &p->cursz, p->cursz + 1);
    }
  }
  if (!h) return nullptr;
  Latched l(ctx, h, h, sms->kghla82_);
  size_t xh = kgh_exthdr(h);
  size_t got = 0;
  void *m;
  {
    // The source heap's own latch, if it has one, must not end this one's log.
    kghre *log = kghrlog_;
    kghpg_t *pg = kghpgp(ctx);
    uint8_t hla = pg->hla;
    m = kghalo(ctx, src, want + xh, minsz + xh, &got, nullptr, flags, key, comment);
    kghrlog_ = log;
    pg->hla = hla;
  }
  if (!m) return nullptr;
  put(KGHL_OFF, &h->nex, m);
  put(KGHL_OFF, &h->xsz, got);
  kghaddex(ctx, l.re(), h);
  return m;
}

// Sets up caller-supplied memory as a heap's first extent. Memory that is too small, too large or
// not word-aligned raises an error before anything is written. No recovery entry is passed on, so
// these writes are not undoable.
void kghaddex_first(kgsmp *ctx, kghds *heap, void *mem, size_t size) {
  // The memory looks like the holder of a sub-heap's first extent: a pinned
  // recreatable chunk, last in its extent, that no flush frees.
  if (size < KGH_RCRHDR + KGH_MINEXT - KGH_EXTOVH || (up(mem) & (KGH_WORD - 1)) || size > KGH_MAXCHK)
    fail(ctx, heap, 17113, mem);
  // Rounded down to whole words, as the low bits of the header carry flags: with 8-byte words,
  // 4103 bytes become 4096.
  size &= ~(size_t)(KGH_WORD - 1);
  kghrcr *r = static_cast<kghrcr *>(mem);
  r->hdr = KGH_CLS_RECR | KGH_LAST | size | KGH_MAGIC;
  r->prev = nullptr;
  r->lru.back = r->lru.fwd = nullptr;
  r->latch = nullptr;
  r->sect = 0;
  r->type = KGHAL_SUBEXT;
  r->pin = KGH_PIN_PINNED;
  r->spare = 0;
  heap->nex = cp(r) + KGH_RCRHDR;
  heap->xsz = size - KGH_RCRHDR;
  kghaddex(ctx, nullptr, heap);
}

void kghconsume_chunk(kgsmp *ctx, kghds *root, void *granule, void *addr, size_t size) {
  if (!kgh_is_root(root)) nfail(ctx, root, "kghconsume_chunk_1", root);
  size_t G = kghsgp(ctx)->gransz;
  // An address below the granule wraps to a very large offset and is caught by the first check.
  size_t off = up(addr) - up(granule);
  if (off > G) nfail(ctx, root, "kghconsume_chunk_2", addr);
  if (off + size > G) nfail(ctx, root, "kghconsume_chunk_3", addr);
  kgsms *sms = ctx->kgsmsp_;
  kghds *target;
  // The piece at offset 0 has to arrive first, because it brings the granule header. Later pieces
  // read their owner from that header, so the choice of heap and the increase of cursz happen only
  // once per granule.
  if (off == 0) {
    Latched l(ctx, root, granule, sms->kghla43_);
    target = kghchoose_grow(ctx, l.re(), root, 0);
    kghpool *p = kghpoolof(root);
    put(KGHL_U4O, &p->cursz, p->cursz + 1);
  } else {
    target = static_cast<kghnwex *>(granule)->heap;
  }
  if (!target) return;
  Latched l(ctx, target, granule, sms->kghla75_);
  if (kghsgp(ctx)->java == root) {
    kghconsume_java_chunk(ctx, target, l.re(), granule, addr, size);
  } else if (off == 0 && size == G) {
    put(KGHL_OFF, &target->nex, granule);
    put(KGHL_OFF, &target->xsz, G);
    kghaddex(ctx, l.re(), target);
    stat_tell(ctx, target, 1, 1, granule, G, 0, target->name);
  } else if (off == 0) {
    kghadd_noacc_ex(ctx, l.re(), target, granule, size);
  } else {
    // With a 16 MB granule arriving in 4 MB pieces, the first takes the branch above and covers
    // the rest with no access; the pieces at 4, 8 and 12 MB come here and open their own part.
    kghfree_noaccess(ctx, l.re(), target, granule, addr, size);
  }
}

// ---------------------------------------------------------------------------
// Counts.

uint32_t kgh_free_extents(kgsmp *ctx, kghds *heap) {
  uint32_t n = 0;
  for (kghext *x = heap->ext; x; x = x->next) {
    if (kgh_ext_owner(heap, x) != heap) nfail(ctx, heap, "kgh_free_extents:ds", x);
    if ((heap->flg & KGHF_POOL) && kgh_is_java_granule(ctx, x)) {
      n += (uint32_t)kgh_java_extent_freeable(ctx, heap, x);
      continue;
    }
    kghchk *c = reinterpret_cast<kghchk *>(cp(x) + kgh_exthdr(heap));
    // An extent counts when its first chunk is free and also the last one. For java extents
    // another routine supplies the amount.
    if (is_free(c) && (c->hdr & KGH_LAST)) ++n;
  }
  return n;
}

// For a root pool this sums over the four heaps of each sub-pool present; any other heap is
// counted by itself.
uint32_t kgh_count_free_extents(kgsmp *ctx, kghds *root) {
  if (!kgh_is_root(root)) return kgh_free_extents(ctx, root);
  kghpool *p = kghpoolof(root);
  uint32_t n = 0;
  for (uint32_t s = 1; s <= p->nsp && s <= 7; ++s)
    if (p->sp[s])
      for (unsigned k = 0; k < 4; ++k) n += kgh_free_extents(ctx, kghspb_heap(p->sp[s], k));
  return n;
}

void kghpool_update_sim(kgsmp *ctx, kghds *root, uint64_t a, uint64_t b) {
  if (!kgh_is_root(root)) return;
  kghpool *p = kghpoolof(root);
  bool java = kghsgp(ctx)->java == root;
  uint32_t flags = 0;
  for (uint32_t s = 1; s <= p->nsp && s <= 7; ++s) {
    if (!p->sp[s]) continue;
    kghds *h = kghspb_heap(p->sp[s], 0);
    Latched l(ctx, h, h, ctx->kgsmsp_->kghla52_);
    // The extra bit marks the last sub-pool of the round. With three sub-pools the calls carry
    // 0x01, 0x01 and 0x03, or for the java pool 0x30, 0x30 and 0x70.
    if (java) flags |= 0x20 | 0x10 | (s == p->nsp ? 0x40 : 0);
    else flags |= 0x01 | (s == p->nsp ? 0x02 : 0);
    kglsim_update_simresz(ctx, flags, a, (uint32_t)b, s);
  }
}

// Adds up the user bytes in the extent, chunk headers excluded, and reports the sum to the heap's
// statistics category. Free, no-access and other classes contribute nothing.
void kgh_subtract_extent_chunks(kgsmp *ctx, kghds *heap, void *extent) {
  uint64_t total = 0;
  for (kghchk *c = reinterpret_cast<kghchk *>(cp(extent) + kgh_exthdr(heap));; c = next_chunk(c)) {
    size_t s = csz(c->hdr);
    switch (ccls(c->hdr)) {
      case KGH_CLS_FREEABLE: total += s - KGH_FRBHDR; break;
      case KGH_CLS_RECR: total += s - KGH_RCRHDR; break;
      case KGH_CLS_PERM: {
        kghprm *pm = reinterpret_cast<kghprm *>(c);
        // The top bit of used is a flag and has to be masked off before the rest is read as a
        // length.
        total += (pm->used & 0x7fffffff) - KGH_PRMHDR;
        // Checked permanent memory: each record's own words are not in use.
        if (pm->used & 0x80000000u)
          cpm_pieces(pm, [&](void *, size_t, const char *text, bool inner) {
            // Each ordinary record gives up its two leading words: with 8-byte words, three
            // records lower the total by 48.
            if (inner && !special_piece(text)) total -= CPM_RECHDR;
          });
        break;
      }
      default: break;
    }
    if ((c->hdr & KGH_LAST) || !s) break;
  }
  if (total && heap->cstat != KGH_NOSTAT) kgh_update_category_stats(ctx, 0, 0, (uint32_t)total, heap->cstat);
}

}  // extern "C"

// ---------------------------------------------------------------------------
// The granule layout map: one bit per unit, set where the pool owns it.

namespace {
// Units run from the low bit of each byte upwards: unit 10 is bit 2 of byte 1.
inline bool bit(const uint8_t *m, size_t i) { return m[i / 8] & (1u << (i % 8)); }
}  // namespace

extern "C" {

// Starts with all units marked as owned and clears those under no-access chunks. The buffer must
// hold one bit per unit rounded up to bytes: 16 MB in units of 4 KB needs 512 bytes. Without an
// owner heap the map stays fully set.
void kgh_set_bitmap_of_extent(kgsmp *ctx, void *granule, uint8_t *bitmap, uint32_t unit) {
  kghnwex *g = static_cast<kghnwex *>(granule);
  size_t units = kghsgp(ctx)->gransz / unit;
  memset(bitmap, 0xff, (units + 7) / 8);
  kghds *o = g->heap;
  if (!o) return;
  bool latched = o->rec == 9 && ctx->kgsfpt_ && ctx->kgsfpt_->latch_get;
  unsigned idx = kgh_latch_idx(ctx, o);
  if (latched) kgh_latch_get(ctx, o, idx, nullptr, ctx->kgsmsp_->kghla84_);
  struct Rel {
    kgsmp *ctx;
    bool on;
    unsigned idx;
    ~Rel() { if (on) kgh_latch_rel(ctx, idx); }
  } rel{ctx, latched, idx};
  for (kghchk *c = first_chunk(g);; c = next_chunk(c)) {
    if (is_noacc(c)) {
      // The no-access header itself belongs to the pool, so the range begins after it. With 4 MB
      // units, a range at 8 MB of length 4 MB clears bit 2 and turns 0xff into 0xfb.
      size_t from = up(c) + KGH_NACHDR - up(g), len = csz(c->hdr) - KGH_NACHDR;
      if (from % unit || len % unit) nfail(ctx, o, "kgh_set_bitmap_of_extent_1", c);
      for (size_t i = from / unit; i < (from + len) / unit && i < units; ++i) {
        // A bit that is already clear means that two no-access chunks cover the same unit, so the
        // chunk chain is damaged.
        if (!bit(bitmap, i)) nfail(ctx, o, "kgh_set_bitmap_of_extent_2", cp(g) + i * unit);
        bitmap[i / 8] &= (uint8_t)~(1u << (i % 8));
      }
    }
    if ((c->hdr & KGH_LAST) || !csz(c->hdr)) break;
  }
}

void kgh_bitmap_of_extent(kgsmp *ctx, void *granule, uint8_t *bitmap, uint32_t unit, size_t gransz) {
  if (gransz != kghsgp(ctx)->gransz) nfail(ctx, static_cast<kghnwex *>(granule)->heap, "kgh_bitmap_of_extent_1", granule);
  kgh_set_bitmap_of_extent(ctx, granule, bitmap, unit);
}

void kgh_dump_extent(kgsmp *ctx, kghds *root, void *granule, uint8_t *bitmap, uint32_t unit, size_t gransz) {
  if (gransz != kghsgp(ctx)->gransz) nfail(ctx, root, "kgh_dump_extent_1", granule);
  kghnwex *g = static_cast<kghnwex *>(granule);
  char *end = cp(g) + gransz;
  auto out = ctx->kgsfpt_ ? ctx->kgsfpt_->trace_printf : nullptr;
  if (!out) return;
  out(ctx, "Dumping layout\n");
  // These two states are printed from the root's name alone, without looking at chunks or an owner
  // heap.
  if (g->state == 3 || g->state == 4) {
    out(ctx, "Address %p to %p in %s (%s)\n", static_cast<void *>(g), static_cast<void *>(end), root->name,
              g->state == 3 ? "reserved" : "offline quiesced");
    return;
  }
  size_t units = gransz / unit;
  kghds *o = g->heap;
  if (o) kgh_set_bitmap_of_extent(ctx, g, bitmap, unit);
  else memset(bitmap, 0, (units + 7) / 8);
  // Neighbouring units with equal bits are joined into one line: the bits 1, 1, 0, 1 give three
  // lines. The last run is printed up to the granule's end, even if the unit size does not divide
  // it evenly.
  for (size_t i = 0; i < units;) {
    size_t j = i;
    bool on = bit(bitmap, i);
    while (j < units && bit(bitmap, j) == on) ++j;
    void *a = cp(g) + i * unit;
    void *b = j == units ? end : cp(g) + j * unit;
    // A set bit implies an owner, since the map was zeroed when there was none, so o can be read
    // here.
    if (on) out(ctx, "Address %p to %p in %s (idx=%d, dur=%d)\n", a, b, o->name, o->spn, o->dur);
    else if (j == units && !o) out(ctx, "Address %p to %p in reserved list\n", a, b);
    else out(ctx, "Address %p to %p not in this pool\n", a, b);
    i = j;
  }
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Which chunk holds an address.

extern "C" {

// Returns 1 when the address lies in a chunk in use, its header included, and 0 for free or
// no-access memory or an address outside the heap. user describes the chunk of the heap asked
// about; inner goes one level deeper, to a record of checked permanent memory or a sub-heap's
// chunk. Each output pointer may be null.
int kghfindchunk(kgsmp *ctx, kghds *heap, const void *addr, void **user, uint32_t *cls, size_t *usable, void **inner,
                 size_t *innersz) {
  if (kgh_is_root(heap)) {
    heap = kgh_get_spds_by_any_addr(ctx, heap, addr);
    if (!heap) return 0;
  }
  uintptr_t a = up(addr);
  kghCycle cyc;
  for (kghext *x = heap->ext; x; x = x->next) {
    if (cyc.step(x)) nfail(ctx, heap, "kghfindchunk:cycle", x);
    for (kghchk *c = reinterpret_cast<kghchk *>(cp(x) + kgh_exthdr(heap));; c = next_chunk(c)) {
      kghword h = c->hdr;
      if (!cvalid(h)) fail(ctx, heap, 17128, c);
      size_t s = csz(h);
      if (a >= up(c) && a < up(c) + s) {
        size_t hs;
        uint32_t k;
        switch (ccls(h)) {
          case KGH_CLS_FREE:
          case KGH_CLS_NOACC: return 0;
          case KGH_CLS_FREEABLE: hs = KGH_FRBHDR; k = KGHAL_FREEABLE; break;
          case KGH_CLS_RECR: hs = KGH_RCRHDR; k = KGHAL_RECR; break;
          case KGH_CLS_PERM: hs = KGH_PRMHDR; k = KGHAL_PERM; break;
          case KGH_CLS_MFREE: hs = KGH_MFRHDR; k = KGHAL_MFREE; break;
          default: nfail(ctx, heap, "kghfindchunk2", c);
        }
        if (user) *user = cp(c) + hs;
        if (cls) *cls = k;
        if (usable) *usable = s - hs;
        // Checked permanent memory: the record that holds the address.
        if (k == KGHAL_PERM && (reinterpret_cast<kghprm *>(c)->used & 0x80000000u))
          cpm_pieces(reinterpret_cast<kghprm *>(c), [&](void *v, size_t n, const char *text, bool rec) {
            // An address in a record's two leading words belongs to no record, so inner is left
            // unset for it.
            if (!rec || special_piece(text) || a < up(v) + CPM_RECHDR || a >= up(v) + n) return;
            if (inner) *inner = cp(v) + CPM_RECHDR;
            if (innersz) *innersz = n - CPM_RECHDR;
          });
        // A sub-heap's extent: the chunk found inside the sub-heap.
        bool sub = (k == KGHAL_FREEABLE && reinterpret_cast<kghfrb *>(c)->cmt == reinterpret_cast<const char *>(heap)) ||
                   (k == KGHAL_RECR && reinterpret_cast<kghrcr *>(c)->type == KGHAL_SUBEXT);
        if (sub && a >= up(c) + hs + KGH_EXTHDR) {
          kghds *sh = reinterpret_cast<kghext *>(cp(c) + hs)->heap;
          void *iu = nullptr;
          size_t is = 0;
          // The search recurses into the sub-heap, but the assignments below then replace whatever
          // deeper levels stored. With a sub-heap inside a sub-heap, inner ends up at the chunk of
          // the first one. If the sub-heap has no chunk in use there, the outer chunk is still
          // reported.
          if (sh && kghfindchunk(ctx, sh, addr, &iu, nullptr, &is, inner, innersz)) {
            if (inner) *inner = iu;
            if (innersz) *innersz = is;
          }
        }
        return 1;
      }
      if ((h & KGH_LAST) || !s) break;
    }
  }
  return 0;
}

}  // extern "C"
