// The shared-pool LRU simulator: simulated objects and heaps.
#include "kernel/kglsimint.h"

using namespace kglsimint;

extern "C" {

// Frees the heaps on a row's pin list that kglsim_fr_simhp could only mark with state 5 because it
// was called without a row. The walk is put off until more than sg->pinv such marks were counted
// in invcnt. The caller must hold the row latch, since links and counters change here.
void kglsim_fr_pininvlhp(kgsmp *ctx, uint32_t row) {
  kglsimsg *sg = SG(ctx);
  kglsimpin &p = sg->pin[row];
  if (!(p.flags & 4) || p.invcnt <= sg->pinv) return;
  for (kgglk *l = p.head.next, *n; l != &p.head; l = n) {
    // The successor is read first, because freeing a heap moves its link to the free list.
    n = l->next;
    // Passing the row is what makes kglsim_fr_simhp unlink the heap instead of marking it again.
    if (hp_of(l)->state == 5) kglsim_fr_simhp(ctx, hp_of(l), -1, (int32_t)row, nullptr);
  }
  p.flags &= ~4u;
  p.invcnt = 0;
}

namespace {
// Refills a row's free list by one batch; true when the row latch was
// dropped meanwhile.
bool refill(kgsmp *ctx, uint32_t row, bool obj) {
  // The row latch must be held on entry and is held again on return. After true, pointers found
  // earlier under that latch may be stale and must be looked up again.
  kglsimsg *sg = SG(ctx);
  kgsms *s = ctx->kgsmsp_;
  // Marked heaps are reclaimed before the list is tested, as they may fill the heap free list
  // without new memory.
  kglsim_fr_pininvlhp(ctx, row);
  kglsimfl &fl = obj ? sg->frob[row] : sg->frhp[row];
  if (!lk_empty(&fl.head)) return false;
  // Growth stops once the memory taken exceeds grpct percent of shared_pool: with 1000000 and 5, a
  // batch is still granted at 50000 but not at 50001. The batch's own size is not part of the
  // test, so the total can end above the limit.
  if (sg->memnfy > sg->shared_pool * sg->grpct / 100) return false;
  kglsimrec *rec = rowrec(sg, row);
  rec->state = 0;
  kgslt *rl = rowlat(sg, row), *al = alolat(sg, row);
  // The order is allocation latch first, row latch second, so the row latch is given up here and
  // taken again further down. Waiting for the allocation latch while holding the row latch would
  // invert the order and could deadlock.
  lfree(ctx, rl);
  lget(ctx, al, obj ? s->kglsimla01_ : s->kglsimla02_);
  rec->brow = row;
  // bptr is emptied before the marker is set, so that kglsim_cleanup, which needs both, does not
  // take an old address for a new batch.
  rec->bptr = nullptr;
  rec->marker = obj ? 101 : 102;
  if (kglsimtest::on_state) kglsimtest::on_state(rec->marker);
  size_t sz = obj ? KGLSIM_OBBATCH : KGLSIM_HPBATCH;
  kghalo(ctx, s->kgsmsg_, sz, 0x7fffffff, nullptr, &rec->bptr, 0x1071000, 0,
         obj ? "kglsim object batch" : "kglsim heap");
  sg->memnfy += sz;
  lget(ctx, rl, obj ? s->kglsimla03_ : s->kglsimla04_);
  if (kglsimtest::on_state) kglsimtest::on_state(rec->marker + 100);
  if (obj) {
    auto *o = static_cast<kglsimob *>(rec->bptr);
    for (uint32_t i = 0; i < KGLSIM_OBPB; ++i) {
      o[i].state = KGLSIM_FREE;
      lk_tail(&fl.head, &o[i].link);
      fl.cnt++;
    }
  } else {
    auto *h = static_cast<kglsimhp *>(rec->bptr);
    for (uint32_t i = 0; i < KGLSIM_HPPB; ++i) {
      h[i].state = KGLSIM_FREE;
      lk_tail(&fl.head, &h[i].link);
      fl.cnt++;
    }
  }
  // The marker stays set until the whole batch is linked. If the process dies before this,
  // kglsim_cleanup adds the entries still absent from the free list and recounts it.
  rec->marker = 0;
  rec->bptr = nullptr;
  lfree(ctx, al);
  return true;
}

// The first object of a chain that matches the request, freeing invalid
// objects of the row met on the way.
kglsimob *find_object(kgsmp *ctx, kglsimsg *sg, kgglk *ch, const uint32_t *key, uint32_t klen, uint32_t nml,
                      uint32_t chno, uint32_t index, kglsimhp **slot, uint32_t row) {
  // The last key word picks the chain and is compared first. The words before it are compared only
  // when it matches: for klen 3, word 2 is tested here and then 8 bytes for words 0 and 1.
  uint32_t last = key[klen - 1];
  kglsimrec *rec = rowrec(sg, row);
  for (kgglk *l = ch->next, *n; l != ch; l = n) {
    n = l->next;
    kglsimob *o = ob_of(l);
    bool cand = false;
    if (o->state == 1 || o->state == 2) {
      cand = o->key[klen - 1] == last;
    } else if (o->state == 3) {
      // An object in state 3 may be freed further down, which needs its own row's latch, so those
      // of other rows are passed over.
      if (o->row != row) continue;
      cand = o->key[klen - 1] == last;
    } else if (o->state == KGLSIM_FREE) {
      ierr(ctx, "kglsim_updnew1", 1, KGE_HEX(o));
    } else {
      continue;
    }
    bool match = cand && o->klen == klen && o->nml == nml && o->chno == chno &&
                 (klen <= 1 || memcmp(o->key, key, (klen - 1) * sizeof(uint32_t)) == 0);
    if (match) {
      kglsimhp *h = o->hp[index];
      // The object's heap at this index already belongs to another slot, so the search goes on.
      // One chain can therefore hold several objects with the same key.
      if (h && h->slot && h->slot != slot) continue;
      return o;
    }
    // kglsim_verify_inval is more than a test: if the object still has a heap, it puts the object
    // back to state 2 and returns 0, and the object stays on the chain.
    if (o->state == 3 && kglsim_verify_inval(ctx, o, (int32_t)row)) {
      // Freeing zeroes the object, so the record keeps the row and the last key word. With these
      // kglsim_cleanup can still find the chain for state 8.
      rec->ob = o;
      rec->w7 = row;
      rec->w8 = last;
      setst(rec, 8);
      kglsim_fr_simobj(ctx, o, (int32_t)row);
      rec->state = 0;
    }
  }
  return nullptr;
}
}  // namespace

// The result of refill is dropped, so a caller cannot tell whether the row latch was released in
// between and has to treat earlier lookups as stale.
void kglsim_chk_objlist(kgsmp *ctx, uint32_t row) { refill(ctx, row, true); }
void kglsim_chk_heaplist(kgsmp *ctx, uint32_t row) { refill(ctx, row, false); }

// Finds or creates the simulated object for a key, gives it a heap at the index and binds that
// heap to the slot. The row comes from the low four bits of the last key word, so 0x2B gives row
// 11. The slot ends up null when no free object or heap could be had.
void kglsim_upd_newhp(kgsmp *ctx, const uint32_t *key, uint32_t klen, uint32_t nml, uint32_t chno,
                      uint32_t typ, uint32_t nsp, uint32_t index, kglsimhp **slot) {
  kglsimsg *sg = SG(ctx);
  if (!sg) return;
  index &= 15;
  // An empty key is given row 0 here, because a latch is needed before the length check below can
  // reject it.
  uint32_t last = klen ? key[klen - 1] : 0;
  uint32_t row = last & 15;
  kgslt *rl = rowlat(sg, row);
  lget(ctx, rl, ctx->kgsmsp_->kglsimla05_);
  kglsimrec *rec = rowrec(sg, row);
  // With bit 0 of the state clear, nothing new is simulated, and a heap still bound to the slot is
  // released.
  if (!(sg->state & 1)) {
    if (kglsimhp *h = *slot) {
      if (h->slot != slot) {
        lfree(ctx, rl);
        ierr(ctx, "kglsim_updnew6", 2, KGE_HEX(slot), KGE_HEX(h->slot));
      }
      kglsim_fr_simhp(ctx, h, -1, (int32_t)row, slot);
    }
    lfree(ctx, rl);
    return;
  }
  // A slot that is already bound needs no lookup; its heap just gets one more pin.
  if (kglsimhp *h = *slot) {
    if (h->slot != slot) ierr(ctx, "kglsim_updnew7", 1, KGE_NUM(rec->state));
    kglsim_pin_simhp(ctx, h);
    lfree(ctx, rl);
    return;
  }
  if (klen > 4 || klen == 0) ierr(ctx, "kglsim_updnew_hshlen", 2, KGE_NUM(klen), KGE_NUM(4));
  if (rec->state) ierr(ctx, "kglsim_updnew4", 1, KGE_NUM(rec->state));
  auto note = [&] {
    // The record keeps the caller's key pointer, not a copy, so the key must stay valid until the
    // record's state is cleared.
    rec->key = const_cast<uint32_t *>(key);
    rec->klen = (uint16_t)klen;
    rec->nml = (uint16_t)nml;
    rec->typ = (uint16_t)typ;
    rec->nsp = (uint16_t)nsp;
    rec->w8 = chno;
  };
  note();
  kgglk *ch = chain(ctx, sg, last);
  kglsimob *o;
  for (;;) {
    o = find_object(ctx, sg, ch, key, klen, nml, chno, index, slot, row);
    bool dropped = false;
    // Both lists are filled before anything is changed, since refill may release the latch. If
    // both start empty, the first pass refills both and the second repeats the search and leaves
    // the loop. A refill refused by the memory limit returns false, so the loop still ends, with a
    // list that may be empty.
    if (lk_empty(&sg->frob[row].head)) dropped |= refill(ctx, row, true);
    if (lk_empty(&sg->frhp[row].head)) dropped |= refill(ctx, row, false);
    // A refill let other processes in: what was found may be gone.
    if (!dropped) break;
  }
  memset(rec, 0, sizeof *rec);
  bool rewrite = false, insert = false;
  kglsimhp *pin = nullptr;
  kglsimob *newob = nullptr;
  if (o) {
    // An object in state 2 or 3 is revived: its description is written again and its state goes
    // back to 1.
    if (o->state == 2 || o->state == 3) rewrite = true;
    if (o->state < 1 || o->state > 3) ierr(ctx, "kglsim_updnew2", 1, KGE_NUM(o->state));
    pin = o->hp[index];
  } else {
    kglsimfl &fl = sg->frob[row];
    if (lk_empty(&fl.head)) {
      *slot = nullptr;
      lfree(ctx, rl);
      return;
    }
    newob = ob_of(fl.head.next);
    // The object is noted before it leaves the free list, so that kglsim_cleanup can put it back
    // for state 1.
    rec->ob = newob;
    rec->w7 = row;
    setst(rec, 1);
    csub32(fl.cnt, 1);
    lk_rem(&newob->link);
    rewrite = insert = true;
    o = newob;
  }
  kglsimhp *h = pin;
  // A heap is taken only if the object has none at this index. With an empty free list h stays
  // null, and so does the slot.
  if (!pin) {
    kglsimfl &fl = sg->frhp[row];
    if (!lk_empty(&fl.head)) {
      h = hp_of(fl.head.next);
      rec->hp = h;
      // ob names an object created by this call and exob one that existed before. Cleanup returns
      // the first to the free list but only removes the heap pointer from the second.
      rec->ob = newob;
      rec->exob = newob ? nullptr : o;
      rec->w7 = row;
      setst(rec, 2);
      csub32(fl.cnt, 1);
      lk_rem(&h->link);
      h->sz = h->tm = h->ts = 0;
      h->slot = nullptr;
      h->list = h->bkt = 0;
      h->flags = 0;
      // A new heap starts with one pin, which is why only a heap that existed before is pinned at
      // the end.
      h->ct = 1;
      h->state = 1;
      o->hp[index] = h;
      h->ob = o;
      // lt keeps the row whose pin list and latch cover the heap, and da its index in the object's
      // hp array. Freeing relies on both.
      h->lt = (uint8_t)row;
      h->da = (uint8_t)index;
      lk_head(&sg->pin[row].head, &h->link);
    }
  }
  note();
  rec->ob = newob;
  rec->exob = newob ? nullptr : o;
  rec->hp = h;
  rec->slot = slot;
  rec->w7 = row;
  // These three flags tell kglsim_cleanup which steps to repeat. From state 3 on the change is
  // completed and not undone, as the record now holds the whole request.
  rec->w9 = rewrite;
  rec->w10 = insert;
  rec->w11 = pin != nullptr;
  setst(rec, 3);
  if (rewrite) {
    memcpy(o->key, key, klen * sizeof(uint32_t));
    o->state = 1;
    o->klen = (uint8_t)klen;
    o->row = (uint8_t)row;
    o->nml = (uint16_t)nml;
    o->chno = (uint16_t)chno;
    o->typ = (uint8_t)typ;
    o->nsp = (uint8_t)nsp;
  }
  if (insert) lk_head(ch, &o->link);
  if (h) h->slot = slot;
  *slot = h;
  // The state is cleared before the pin, because kglsim_cleanup pins by itself when w11 is set and
  // would otherwise count the pin twice.
  rec->state = 0;
  if (pin) kglsim_pin_simhp(ctx, pin);
  lfree(ctx, rl);
}

void kglsim_additional_heap(kgsmp *ctx, uint32_t index, kglsimhp *heap, kglsimhp **slot) {
  if (!heap || !heap->ob) return;
  kglsimob *o = heap->ob;
  uint32_t key[4];
  uint32_t klen = o->klen > 4 ? 4 : o->klen;
  // The key is copied to the stack, so the request does not point into an object that the call may
  // free or rewrite.
  memcpy(key, o->key, sizeof key);
  kglsim_upd_newhp(ctx, key, klen, o->nml, o->chno, o->typ, o->nsp, index, slot);
}

// Frees a heap, or marks it when the caller cannot name what it takes. A heap in state 1 or 5
// needs the row R; one in state 2, 3, 4 or 6 needs the list L as well. With L 3 and R -1, a heap
// in state 4 becomes 6 and stays in its bucket until a later scan frees it. The slot S is set to
// null either way.
kglsimrec *kglsim_fr_simhp(kgsmp *ctx, kglsimhp *H, int32_t L, int32_t R, kglsimhp **S) {
  kglsimsg *sg = SG(ctx);
  kglsimrec *rec = L != -1 ? lstrec(sg, (uint32_t)L) : R != -1 ? rowrec(sg, (uint32_t)R) : nullptr;
  uint32_t s = H->state;
  if (s == KGLSIM_FREE) ierr(ctx, "kglsim_frhp1", 1, KGE_HEX(H));
  kglsimob *o = H->ob;
  uint32_t da = H->da;
  if (rec) {
    // A record covers one change at a time, so a state other than 0 means an earlier change was
    // left open.
    if (rec->state) ierr(ctx, "kglsim_pininvl1", 1, KGE_NUM(rec->state));
    rec->slot = S;
    rec->hp = H;
    rec->ob = o;
    rec->w7 = (uint32_t)L;
    rec->w8 = (uint32_t)R;
    // Old state, index and last key word are saved because the heap and the object may both be
    // zeroed before the change is complete.
    rec->w9 = s;
    rec->w10 = da;
    rec->w11 = o ? lastkey(o) : 0;
    setst(rec, 6);
  }
  auto to_free = [&](uint32_t row) {
    // Zeroing also wipes the link, so the heap must be off its list by now.
    memset(H, 0, sizeof *H);
    kglsimfl &fl = sg->frhp[row];
    lk_tail(&fl.head, &H->link);
    fl.cnt++;
    H->state = KGLSIM_FREE;
  };
  switch (s) {
    case 1:
    case 5:
      if (R == -1) {
        H->state = 5;
        sg->pin[H->lt].flags |= 4;
        // The flag and the count are what later make kglsim_fr_pininvlhp walk this pin list.
        sg->pin[H->lt].invcnt++;
      } else {
        lk_rem(&H->link);
        pin_take(sg, H, H->lt);
        to_free((uint32_t)R);
      }
      break;
    case 2:
    case 3:
    case 4:
    case 6: {
      kglsimlru &l = sg->lru[H->list & 15];
      kglsimbkt &b = l.bkt[H->bkt % KGLSIM_BKTS];
      if (L != -1 && R != -1) {
        // The list's scan cursor may rest on this heap, so it is corrected while the heap is still
        // linked.
        fix_cursor(&l, H, H->bkt);
        lk_rem(&H->link);
        bkt_take(sg, &b, H);
        l.dropct++;
        l.dropld += H->tm;
        to_free((uint32_t)R);
      } else {
        // Namespace totals cover heaps in state 3 alone. The bucket totals still include the
        // marked heap, as it remains linked.
        if (s == 3) ns_take(sg, &b, H);
        H->state = 6;
      }
      break;
    }
    default:
      break;
  }
  // A heap that was already marked left its object when it was marked, so it is not detached a
  // second time. For others, losing the last of the 16 heaps frees the object too.
  if (s != 5 && s != 6) {
    if (o && da < 16 && o->hp[da] == H) o->hp[da] = nullptr;
    bool none = o != nullptr;
    for (int i = 0; o && i < 16; ++i)
      if (o->hp[i]) none = false;
    if (none && o->state != KGLSIM_FREE) kglsim_fr_simobj(ctx, o, R);
  } else if (R != -1 && o && o->state == 3 && kglsim_verify_inval(ctx, o, R)) {
    kglsim_fr_simobj(ctx, o, R);
  }
  if (S) *S = nullptr;
  if (rec) rec->state = 0;
  return rec;
}

// Without a row the object is only marked with state 3 and stays on its chain. With one it is
// unlinked, zeroed and put on that row's free list, in this order, since zeroing destroys the
// link.
void kglsim_fr_simobj(kgsmp *ctx, kglsimob *o, int32_t R) {
  kglsimsg *sg = SG(ctx);
  if (o->state == KGLSIM_FREE) ierr(ctx, "kglsim_frob1", 1, KGE_HEX(o));
  if (R == -1) {
    o->state = 3;
    return;
  }
  if (o->link.next) lk_rem(&o->link);
  memset(o, 0, sizeof *o);
  kglsimfl &fl = sg->frob[R];
  lk_tail(&fl.head, &o->link);
  fl.cnt++;
  o->state = KGLSIM_FREE;
}

// Returns 1 when the object may be freed. If it still has a heap, its state is set to 2 and the
// result is 0.
int32_t kglsim_verify_inval(kgsmp *, kglsimob *o, int32_t R) {
  if (R != (int32_t)o->row) return 1;
  for (kglsimhp *h : o->hp)
    if (h) {
      o->state = 2;
      return 0;
    }
  return 1;
}

// Clears one row's heaps out of list L and empties the row's pin list. The row comes before the
// list here, the reverse of kglsim_fr_simhp. Callers in this program clear the row's bit in
// rowmask afterwards.
void kglsim_fr_simstate(kgsmp *ctx, uint32_t R, uint32_t L) {
  kglsimsg *sg = SG(ctx);
  kglsimlru &l = sg->lru[L];
  l.cursor = nullptr;
  for (uint32_t b = 0; b < l.bktcnt && b < KGLSIM_BKTS; ++b) {
    kgglk *head = &l.bkt[b].head;
    for (kgglk *k = head->next, *n; k != head; k = n) {
      n = k->next;
      kglsimhp *h = hp_of(k);
      // Heaps of other rows stay, as their row latches are not held here.
      if (h->lt != R) continue;
      // The owner's slot is reached through the heap, because the call below is given no slot to
      // clear.
      if ((h->state == 2 || h->state == 3) && h->slot) *h->slot = nullptr;
      kglsim_fr_simhp(ctx, h, (int32_t)L, (int32_t)R, nullptr);
      l.rebalcnt++;
    }
  }
  l.rebalcnt++;
  if (overflow(sg, &l)) {
    l.rebalcnt = 0;
    kglsim_rebalance_lru_all(ctx, (int32_t)R, L);
  }
  kglsimpin &p = sg->pin[R];
  for (kgglk *k = p.head.next, *n; k != &p.head; k = n) {
    n = k->next;
    kglsimhp *h = hp_of(k);
    if (h->state == 1 && h->slot) *h->slot = nullptr;
    kglsim_fr_simhp(ctx, h, (int32_t)L, (int32_t)R, nullptr);
  }
  // The pin list is empty now, so its counters are set to zero outright instead of being reduced
  // heap by heap.
  p.flags &= ~4u;
  p.invcnt = 0;
  p.sptm = p.jptm = 0;
  for (uint32_t i = 0; i < sg->nns; ++i) {
    p.spsz[i] = p.jpsz[i] = 0;
    p.spct[i] = p.jpct[i] = 0;
  }
}

int32_t kglsim_chg_simhp_inval(kgsmp *ctx, kglsimhp **slot) {
  kglsimsg *sg = SG(ctx);
  kglsimhp *h = *slot;
  if (!h || !sg) return 0;
  uint32_t row = h->lt;
  kgslt *rl = lrow(ctx, sg, h, ctx->kgsmsp_->kglsimla09_);
  uint32_t s = h->state;
  if (s == 4 || s == 5 || s == 6 || s == KGLSIM_FREE) ierr(ctx, "kglsim_chginv1", 1, KGE_NUM(s));
  // Without a list number, a heap in state 1 is freed at once, while one in state 2 or 3 becomes 6
  // and waits for a scan or a rebalance.
  kglsim_fr_simhp(ctx, h, -1, (int32_t)row, slot);
  lfree(ctx, rl);
  return 1;
}

int32_t kglsim_chg_simhp_noob(kgsmp *ctx, kglsimhp *h, uint32_t type) {
  kglsimsg *sg = SG(ctx);
  if (!h || !sg) return 0;
  uint32_t row = h->lt;
  kgslt *rl = lrow(ctx, sg, h, ctx->kgsmsp_->kglsimla08_);
  kglsimrec *rec = rowrec(sg, row);
  if (rec->state) ierr(ctx, "kglsim_objnoob3", 1, KGE_NUM(rec->state));
  kglsimob *o = h->ob;
  // Only state 1 changes to 2. The object keeps its heaps and its chain, and kglsim_upd_newhp can
  // bring it back to state 1.
  if (o && o->state == 1) {
    rec->ob = o;
    rec->w9 = type;
    setst(rec, 11);
    o->typ = (uint8_t)type;
    o->state = 2;
    rec->state = 0;
  }
  lfree(ctx, rl);
  return 1;
}

int32_t kglsim_chg_simhp_free(kgsmp *ctx, kglsimhp **slot) {
  kglsimsg *sg = SG(ctx);
  kglsimhp *h = *slot;
  if (!h || !sg) return 0;
  uint32_t row = h->lt;
  kgslt *rl = lrow(ctx, sg, h, ctx->kgsmsp_->kglsimla07_);
  uint32_t s = h->state;
  // The list number is saved because freeing the heap zeroes it.
  uint32_t list = h->list;
  if (s == 1) {
    kglsim_fr_simhp(ctx, h, -1, (int32_t)row, slot);
  } else if (s == 2 || s == 3) {
    kglsimrec *rec = rowrec(sg, row);
    if (rec->state) ierr(ctx, "kglsim_chgfre3", 1, KGE_NUM(rec->state));
    rec->slot = slot;
    rec->hp = h;
    setst(rec, 7);
    if (s == 3) ns_take(sg, &sg->lru[h->list & 15].bkt[h->bkt % KGLSIM_BKTS], h);
    // In state 4 the heap has lost its slot but stays in its bucket with size and load time
    // counted. A later pin can still use it, which is how a reload is seen as a hit.
    h->state = 4;
    h->ct = 0;
    h->slot = nullptr;
    *slot = nullptr;
    rec->state = 0;
  } else {
    ierr(ctx, "kglsim_chgfre2", 1, KGE_NUM(s));
  }
  // A bit in rowmask means the row's heaps in this list are due to be cleared: row 5 is bit 0x20.
  // It is done here because the row latch is already held.
  if (list && list < KGLSIM_LISTS && (sg->lru[list].rowmask & (1u << row))) {
    kglsim_fr_simstate(ctx, row, list);
    sg->lru[list].rowmask &= (uint16_t)~(1u << row);
  }
  lfree(ctx, rl);
  return 1;
}

// Sets a heap's size, scaled by sg->sfc, and corrects the totals that cover it. The old size goes
// out before the new one comes in: with sfc 4, an old size of 400 and z 150, the bucket loses 400
// and gains 600.
int32_t kglsim_shs(kgsmp *ctx, kglsimhp *h, uint32_t z, uint32_t f) {
  kglsimsg *sg = SG(ctx);
  if (!h || !sg) return 0;
  h->ts = epoch(ctx);
  z *= sg->sfc;
  uint32_t old = h->sz;
  if (h->state == 1) {
    if (f & 1) h->flags |= 1;
    kglsimpin &p = sg->pin[h->lt];
    bool j = h->flags & 1;
    bool ns = nsok(sg, h->ob);
    if (ns && old) csub((j ? p.jpsz : p.spsz)[h->ob->nsp], old);
    h->sz = z;
    if (ns) {
      (j ? p.jpsz : p.spsz)[h->ob->nsp] += z;
      // The count rises only when no size was recorded yet, so resizing does not count the heap
      // again.
      if (!old) (j ? p.jpct : p.spct)[h->ob->nsp]++;
    }
  } else if (h->state >= 2 && h->state <= 6 && h->state != 5) {
    kglsimbkt &b = sg->lru[h->list & 15].bkt[h->bkt % KGLSIM_BKTS];
    bool ns = h->state == 3 && nsok(sg, h->ob);
    if (old) {
      csub(b.tot, old);
      if (ns) csub(b.nssz[h->ob->nsp], old);
    }
    h->sz = z;
    b.tot += z;
    if (ns) b.nssz[h->ob->nsp] += z;
  } else {
    h->sz = z;
  }
  return 1;
}

namespace {
uint64_t scaled_time(kglsimsg *sg, uint32_t t) {
  uint64_t v = (uint64_t)t * sg->sfc;
  return v > 10000000 ? 1000000 : v;
}
}  // namespace

// Spreads one load time over the object's heaps chosen by mask, in proportion to size. A scaled
// time of 600 over sizes 100 and 200 gives a ratio of 2 and load times of 200 and 400.
void kglsim_updtm_simhp(kgsmp *ctx, kglsimhp *H, uint32_t mask, uint32_t t) {
  kglsimsg *sg = SG(ctx);
  if (!H || !sg) return;
  mask &= 0xffff;
  uint64_t tt = scaled_time(sg, t);
  if (!H->ob) {
    kglsim_dump_heap(ctx, H, 10, 1);
    kgesin(ctx, ctx->kgefac_, "kglsim_updtm_simhp1", 1, KGE_HEX(H));
  }
  kglsimob *o = H->ob;
  uint64_t J = 0, P = 0;
  for (int i = 0; i < 16; ++i)
    if ((mask & (1u << i)) && o->hp[i]) (o->hp[i]->flags & 1 ? J : P) += o->hp[i]->sz;
  // With no size to share by, the ratio would divide by zero.
  if (J + P == 0) return;
  double ratio = (double)tt / (double)(J + P);
  if (J) sg->jldct += sg->sfc;
  else sg->ldct += sg->sfc;
  for (int i = 0; i < 16; ++i) {
    kglsimhp *G = o->hp[i];
    if (!(mask & (1u << i)) || !G) continue;
    uint32_t old = G->tm;
    uint32_t nw = (uint32_t)(ratio * G->sz);
    G->tm = nw;
    (J ? sg->jldtm : sg->ldtm) += nw;
    // Every heap linked on a list counts in its bucket's load time.
    if (G->state == 2 || G->state == 3 || G->state == 4 || G->state == 6) {
      kglsimlru &l = sg->lru[G->list & 15];
      kglsimbkt &b = l.bkt[G->bkt % KGLSIM_BKTS];
      // The new time replaces the old one in the bucket, and the old one is kept in dropld.
      if (old) {
        csub(b.ld, old);
        l.dropld += old;
      }
      b.ld += nw;
    } else if (G->state == 1) {
      kglsimpin &p = sg->pin[G->lt];
      (G->flags & 1 ? p.jptm : p.sptm) += nw;
    }
  }
}

// Keeps load times for up to two values of k in the object. An entry with the same k is preferred,
// then an empty one, then the one with the smaller time.
uint32_t kglsim_updtm_simob(kgsmp *ctx, kglsimhp *H, uint32_t k, uint32_t t) {
  kglsimsg *sg = SG(ctx);
  if (!k || !H || !sg) return k;
  uint64_t tt = scaled_time(sg, t);
  if (!H->ob) {
    kglsim_dump_heap(ctx, H, 10, 1);
    kgesin(ctx, ctx->kgefac_, "kglsim_updtm_simob1", 1, KGE_HEX(H));
  }
  kglsimob *o = H->ob;
  int e = -1;
  bool always = false;
  if (o->pmk[0] == k) e = 0;
  else if (o->pmk[1] == k) e = 1;
  else if (o->pmk[0] == 0) e = 0, always = true;
  else if (o->pmk[1] == 0) e = 1, always = true;
  else e = o->ltm[1] < o->ltm[0] ? 1 : 0;
  // An occupied entry is overwritten only by a larger time. With times 100 and 40 held for other
  // values of k, a time of 60 replaces the 40, while 30 is dropped.
  if (always || o->ltm[e] < tt) {
    o->pmk[e] = (uint16_t)k;
    o->ltm[e] = (uint32_t)tt;
  }
  return k;
}

}  // extern "C"
