// The shared-pool LRU simulator: recovery of a change a dead process left
// cut short.
#include "kernel/kglsimint.h"

using namespace kglsimint;

extern "C" {

// Puts a heap on a row's pin list or takes it off. Membership is checked first, so the result is
// the same whether or not the dead process had already moved the link.
void kglsim_simhp_pinlst(kgsmp *ctx, kglsimhp *H, uint32_t R, int32_t insert) {
  kglsimsg *sg = SG(ctx);
  kgglk *head = &sg->pin[R].head;
  bool on = kggchk(ctx, head, &H->link);
  if (insert) {
    if (!on) lk_head(head, &H->link);
    H->state = 1;
    H->list = 0;
  } else if (on) {
    lk_rem(&H->link);
  }
}

// Recounts a list's totals by walking its buckets, since it is unknown which counters the dead
// process had already changed. The hit figures ht and tm cannot be derived from the links and are
// left alone.
void kglsim_simhp_cntlru(kgsmp *ctx, uint32_t L) {
  kglsimsg *sg = SG(ctx);
  for (kglsimbkt &b : sg->lru[L].bkt) {
    b.tot = b.ld = 0;
    b.cnt = 0;
    for (uint32_t x = 0; x < sg->nns; ++x) {
      b.nssz[x] = 0;
      b.nsct[x] = 0;
    }
    for (kgglk *k = b.head.next; k != &b.head; k = k->next) {
      kglsimhp *h = hp_of(k);
      b.tot += h->sz;
      b.ld += h->tm;
      b.cnt++;
      if (h->state == 3) ns_add(sg, &b, h);
    }
  }
}

// Searches each bucket, because H->bkt may not yet agree with the place where the heap is linked.
void kglsim_simhp_remlru(kgsmp *ctx, kglsimhp *H, uint32_t L) {
  kglsimsg *sg = SG(ctx);
  kglsimlru &l = sg->lru[L];
  for (uint32_t t = 0; t < KGLSIM_BKTS; ++t)
    if (kggchk(ctx, &l.bkt[t].head, &H->link)) {
      fix_cursor(&l, H, t);
      lk_rem(&H->link);
      return;
    }
}

namespace {
uint32_t walked(const kgglk *h) {
  uint32_t n = 0;
  for (const kgglk *k = h->next; k != h; k = k->next) ++n;
  return n;
}
}  // namespace

// Puts an object on the row's free list unless it is there already, and counts the list afresh, as
// the old count may be off by the interrupted step.
void kglsim_simob_addfrlst(kgsmp *ctx, kglsimob *o, uint32_t R) {
  kglsimfl &fl = SG(ctx)->frob[R];
  if (!kggchk(ctx, &fl.head, &o->link)) lk_head(&fl.head, &o->link);
  o->state = KGLSIM_FREE;
  fl.cnt = walked(&fl.head);
}

void kglsim_simhp_addfrlst(kgsmp *ctx, kglsimhp *h, uint32_t R) {
  kglsimfl &fl = SG(ctx)->frhp[R];
  if (!kggchk(ctx, &fl.head, &h->link)) lk_head(&fl.head, &h->link);
  h->state = KGLSIM_FREE;
  fl.cnt = walked(&fl.head);
}

namespace {
// Takes an object off whichever chain holds it, found from its last key word.
void unchain(kgsmp *ctx, kglsimsg *sg, kglsimob *o, uint32_t last) {
  // The key word comes from the record, because the object itself may already have been zeroed.
  kgglk *ch = chain(ctx, sg, last);
  if (kggchk(ctx, ch, &o->link)) lk_rem(&o->link);
}

// Finishes a move between two buckets: off the source if still there, onto the target if not yet
// there, then a recount. The end of the target list must match the original move, head for state 4
// and tail for state 5.
void relink(kgsmp *ctx, kglsimsg *sg, kglsimrec *r, bool tail) {
  auto *H = static_cast<kglsimhp *>(r->hp);
  auto *from = static_cast<kgglk *>(r->slot);
  auto *to = static_cast<kgglk *>(r->key);
  if (kggchk(ctx, from, &H->link)) lk_rem(&H->link);
  if (!kggchk(ctx, to, &H->link)) (tail ? lk_tail : lk_head)(to, &H->link);
  H->bkt = (uint8_t)r->w7;
  kglsim_simhp_cntlru(ctx, r->w8 & 15);
  (void)sg;
}
}  // namespace

// Repairs what a row's or a list's record describes: first a batch that was not fully linked, then
// the change named by the state. A list number takes precedence over a row, and -1 for both
// returns -1.
int32_t kglsim_cleanup(kgsmp *ctx, int32_t row, int32_t list) {
  if (row == -1 && list == -1) return -1;
  kglsimsg *sg = SG(ctx);
  if (!sg || !sg->rec) return 0;
  kglsimrec *r = list != -1 ? lstrec(sg, (uint32_t)list) : rowrec(sg, (uint32_t)row);
  if ((r->marker == 101 || r->marker == 102) && r->bptr) {
    bool obj = r->marker == 101;
    uint32_t br = r->brow;
    kgslt *rl = rowlat(sg, br);
    const kgsf *sf = ctx->kgsfpt_;
    // The process may have died with or without the row latch, so it is taken, and later released,
    // only if it is not already held.
    bool take = rl && !(sf->latch_held && sf->latch_held(ctx, rl));
    if (take) lget(ctx, rl, obj ? ctx->kgsmsp_->kglsimla14_ : ctx->kgsmsp_->kglsimla15_);
    kglsimfl &fl = obj ? sg->frob[br] : sg->frhp[br];
    uint32_t n = obj ? KGLSIM_OBPB : KGLSIM_HPPB;
    for (uint32_t i = 0; i < n; ++i) {
      kgglk *lk;
      uint32_t *st;
      if (obj) {
        kglsimob *o = static_cast<kglsimob *>(r->bptr) + i;
        lk = &o->link;
        st = &o->state;
      } else {
        kglsimhp *h = static_cast<kglsimhp *>(r->bptr) + i;
        lk = &h->link;
        st = &h->state;
      }
      // Some entries may have been linked before the process died, and linking one twice would
      // corrupt the list.
      if (!kggchk(ctx, &fl.head, lk)) lk_tail(&fl.head, lk);
      *st = KGLSIM_FREE;
    }
    fl.cnt = walked(&fl.head);
    if (take) lfree(ctx, rl);
  }
  r->marker = 0;
  r->bptr = nullptr;
  auto *H = static_cast<kglsimhp *>(r->hp);
  switch (r->state) {
    case 1:
      kglsim_simob_addfrlst(ctx, r->ob, r->w7);
      break;
    // The heap had not reached its slot yet, so this step is undone and the heap goes back to the
    // free list.
    case 2: {
      kglsim_simhp_pinlst(ctx, H, r->w7, 0);
      kglsim_simhp_addfrlst(ctx, H, r->w7);
      // A new object still in the free state was never put on a chain and is returned too.
      // Otherwise just the pointer to the heap is removed.
      if (r->ob && r->ob->state == KGLSIM_FREE) {
        kglsim_simob_addfrlst(ctx, r->ob, r->w7);
      } else if (kglsimob *o = r->ob ? r->ob : r->exob) {
        for (kglsimhp *&p : o->hp)
          if (p == H) p = nullptr;
      }
      break;
    }
    // This change is completed from the record. w9, w10 and w11 say whether to write the
    // description, link the object and pin the heap.
    case 3: {
      kglsimob *o = r->ob ? r->ob : r->exob;
      auto *key = static_cast<const uint32_t *>(r->key);
      uint32_t klen = r->klen > 4 ? 4 : r->klen;
      uint32_t last = klen ? key[klen - 1] : 0;
      if (o && r->w9) {
        memcpy(o->key, key, klen * sizeof(uint32_t));
        o->klen = (uint8_t)klen;
        o->state = 1;
        o->row = (uint8_t)(last & 15);
        o->nml = r->nml;
        o->chno = (uint16_t)r->w8;
        o->typ = (uint8_t)r->typ;
        o->nsp = (uint8_t)r->nsp;
      }
      if (o && r->w10) {
        kgglk *ch = chain(ctx, sg, last);
        if (!kggchk(ctx, ch, &o->link)) lk_head(ch, &o->link);
      }
      if (H) H->slot = static_cast<kglsimhp **>(r->slot);
      if (r->slot) *static_cast<kglsimhp **>(r->slot) = H;
      if (H && r->w11) kglsim_pin_simhp(ctx, H);
      break;
    }
    case 4:
      relink(ctx, sg, r, false);
      break;
    case 5:
      relink(ctx, sg, r, true);
      break;
    // Completes a free from the saved values, since the heap or the object may already be zeroed.
    case 6: {
      int32_t L = (int32_t)r->w7, R = (int32_t)r->w8;
      uint32_t s = r->w9;
      if (r->slot) *static_cast<kglsimhp **>(r->slot) = nullptr;
      // The conditions follow those of kglsim_fr_simhp: without the needed row or list the heap
      // was only to be marked, and no link is moved.
      if ((s == 1 || s == 5) && R != -1) {
        kglsim_simhp_pinlst(ctx, H, (uint32_t)R, 0);
        kglsim_simhp_addfrlst(ctx, H, (uint32_t)R);
      } else if (s >= 2 && s <= 6 && L != -1 && R != -1) {
        kglsim_simhp_remlru(ctx, H, (uint32_t)L);
        kglsim_simhp_cntlru(ctx, (uint32_t)L);
        kglsim_simhp_addfrlst(ctx, H, (uint32_t)R);
      }
      kglsimob *o = r->ob;
      if (s != 5 && s != 6 && o && o->state != KGLSIM_FREE) {
        if (r->w10 < 16 && o->hp[r->w10] == H) o->hp[r->w10] = nullptr;
        bool none = true;
        for (kglsimhp *p : o->hp)
          if (p) none = false;
        if (none) {
          // As in kglsim_fr_simobj, an object is freed only when a row is known and is marked with
          // state 3 otherwise.
          if (R != -1) {
            unchain(ctx, sg, o, r->w11);
            kglsim_simob_addfrlst(ctx, o, (uint32_t)R);
          } else {
            o->state = 3;
          }
        }
      }
      break;
    }
    case 7:
      H->state = 4;
      H->ct = 0;
      H->slot = nullptr;
      if (r->slot) *static_cast<kglsimhp **>(r->slot) = nullptr;
      break;
    case 8:
      unchain(ctx, sg, r->ob, r->w8);
      kglsim_simob_addfrlst(ctx, r->ob, r->w7);
      break;
    case 9:
    case 10: {
      uint32_t L = r->w7 & 15;
      if (r->state == 9) kglsim_simhp_pinlst(ctx, H, r->w8, 0);
      kglsim_simhp_remlru(ctx, H, L);
      kgglk *b0 = &sg->lru[L].bkt[0].head;
      if (!kggchk(ctx, b0, &H->link)) lk_head(b0, &H->link);
      H->list = (uint8_t)L;
      H->ct = 1;
      H->ts = epoch(ctx);
      H->bkt = 0;
      H->state = 3;
      // The recount follows the change to state 3, so that the heap enters the namespace totals as
      // well.
      kglsim_simhp_cntlru(ctx, L);
      break;
    }
    case 11:
      // An object no longer in state 1 already has its new type, which was written before the
      // state.
      if (r->ob->state == 1) {
        r->ob->state = 2;
        r->ob->typ = (uint8_t)r->w9;
      }
      break;
    case 12:
      kglsim_simhp_remlru(ctx, H, r->w7 & 15);
      kglsim_simhp_cntlru(ctx, r->w7 & 15);
      kglsim_simhp_pinlst(ctx, H, r->w8, 1);
      break;
    default:
      break;
  }
  // An empty record makes a second cleanup harmless and lets the next user pass the check for
  // state 0.
  memset(r, 0, sizeof *r);
  return 0;
}

// Finds the row whose row latch or allocation latch this is and repairs that row's record. A latch
// that matches neither leaves r at -1, for which kglsim_cleanup returns -1.
int32_t kglsim_cln(kgsmp *ctx, void *, kgslt *latch) {
  if (!latch) return 0;
  kglsimsg *sg = SG(ctx);
  int32_t r = -1;
  for (uint32_t i = 0; sg && i < 16 && i < sg->rows; ++i)
    if (rowlat(sg, i) == latch || alolat(sg, i) == latch) {
      r = (int32_t)i;
      break;
    }
  return kglsim_cleanup(ctx, r, -1);
}

}  // extern "C"
