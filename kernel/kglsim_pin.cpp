// The shared-pool LRU simulator: pins, unpins, rebalancing and scans.
#include "kernel/kglsimint.h"

using namespace kglsimint;

extern "C" {

// Pins a heap. One in state 1 or 2 just gets a higher count. One in state 3 or 4 becomes 2 but
// stays in its bucket; kglsim_mv_lru2pin may move it to the pin list later.
int32_t kglsim_pin_simhp(kgsmp *ctx, kglsimhp *H) {
  kglsimsg *sg = SG(ctx);
  if (!H) return 0;
  uint32_t s = H->state;
  if (s == 1 || s == 2) {
    H->ct++;
    return 1;
  }
  if (s == 5 || s == 6 || s == KGLSIM_FREE || s == 0) ierr(ctx, "kglsim_pinhp1", 1, KGE_HEX(H));
  kglsimbkt &b = sg->lru[H->list & 15].bkt[H->bkt % KGLSIM_BKTS];
  if (s == 3) ns_take(sg, &b, H);
  // The hit and the load time it saves are credited to the bucket where the heap was found, which
  // shows how deep in the list the hit fell.
  b.ht++;
  b.tm += H->tm;
  H->state = 2;
  H->ct = 1;
  return 1;
}

int32_t kglsim_unpin_simhp(kgsmp *ctx, kglsimhp **S, uint32_t n, uint32_t f) {
  return kglsim_unpin_simhp_new(ctx, S, n, f, 0);
}

int32_t kglsim_unpin_simhp_try_fast(kgsmp *ctx, kglsimhp **S, uint32_t n, uint32_t f) {
  return kglsim_unpin_simhp_new(ctx, S, n, f, 1);
}

// Makes a pinned heap the most recent one of list n or n + 8. With fast set it returns 0 when the
// short path does not apply, and the caller has to repeat the call without it.
int32_t kglsim_unpin_simhp_new(kgsmp *ctx, kglsimhp **S, uint32_t n, uint32_t f, int32_t fast) {
  kglsimsg *sg = SG(ctx);
  kglsimhp *H = S ? *S : nullptr;
  if (!H || !sg) return 0;
  if (H->state == 3) {
    H->ct++;
    return 1;
  }
  uint32_t l = H->list;
  // A heap to be freed skips the fast path, which would only unpin it.
  if (H->state == 2 && H->bkt == 0 && l && (l == n || l == n + 8) && !(f & 0x02)) {
    // The heap is already in bucket 0 of the right list, so a change of state is enough and no
    // link has to move.
    H->state = 3;
    ns_add(sg, &sg->lru[l & 15].bkt[0], H);
    H->ts = epoch(ctx);
    return 1;
  }
  if (fast) return 0;
  uint32_t s = H->state;
  if (s != 1 && s != 2) ierr(ctx, "kglsim_unpinhp1", 1, KGE_NUM(s));
  uint32_t L;
  if (s == 2 && l) {
    // A heap still linked must go back to the list it is on, so a different list number is dumped
    // and reported.
    if (l != n && l != n + 8) {
      kglsim_dump_heap(ctx, H, 10, 1);
      kghmemdmp(ctx, ctx->kgsfpt_->trace_printf, H, sizeof *H);
      if (H->ob) kghmemdmp(ctx, ctx->kgsfpt_->trace_printf, H->ob, sizeof *H->ob);
      ierr(ctx, "kglsim_unpinhp2", 4, KGE_NUM(l), KGE_NUM(n), KGE_NUM(s), KGE_HEX(H));
    }
    L = l;
  } else {
    if (s == 2) H->state = s = 1;
    // Lists come in pairs eight apart: with n 3, bit 0x40 selects list 11 instead of 3.
    L = (f & 0x40) ? n + 8 : n;
  }
  if (L == 0 || L >= KGLSIM_LISTS) ierr(ctx, "kglsim_unpinhp3", 1, KGE_NUM(L));
  if (f & 0x40) H->flags |= 1;
  kglsimrec *rec = lstrec(sg, L);
  if (rec->state) ierr(ctx, "kglsim_unpinhp4", 1, KGE_NUM(rec->state));
  uint32_t row = H->lt;
  kgslt *rl = lrow(ctx, sg, H, ctx->kgsmsp_->kglsimla06_);
  kglsimlru &lr = sg->lru[L];
  // The row is due to be cleared from this list. That frees H as well, so nothing may touch H
  // afterwards.
  if (lr.rowmask & (1u << row)) {
    kglsim_fr_simstate(ctx, row, L);
    lr.rowmask &= (uint16_t)~(1u << row);
    lfree(ctx, rl);
    return 1;
  }
  if (f & 0x02) {
    // List and row are both given, so the heap is freed at once and not merely marked.
    kglsim_fr_simhp(ctx, H, (int32_t)L, (int32_t)row, S);
    lfree(ctx, rl);
    return 1;
  }
  rec->hp = H;
  rec->w7 = L;
  rec->w8 = row;
  // States 9 and 10 differ in where the heap comes from, the pin list or a bucket. Cleanup takes
  // it off the row's pin list only for 9.
  if (s == 1) {
    setst(rec, 9);
    pin_take(sg, H, row);
  } else {
    setst(rec, 10);
    kglsimbkt &g = lr.bkt[H->bkt % KGLSIM_BKTS];
    // A heap in state 2 is absent from the namespace totals, so only count, load time and size are
    // taken out.
    csub32(g.cnt, 1);
    csub(g.ld, H->tm);
    csub(g.tot, H->sz);
    fix_cursor(&lr, H, H->bkt);
  }
  lk_rem(&H->link);
  H->ct = 1;
  kglsimbkt &b0 = lr.bkt[0];
  lk_head(&b0.head, &H->link);
  H->list = (uint8_t)L;
  H->state = 3;
  bkt_add(sg, &b0, H);
  H->ts = epoch(ctx);
  H->bkt = 0;
  rec->state = 0;
  lr.rebalcnt++;
  if (overflow(sg, &lr)) {
    lr.rebalcnt = 0;
    kglsim_rebalance_lru_all(ctx, (int32_t)row, L);
  }
  lfree(ctx, rl);
  return 1;
}

// Buckets are handled from the front, so heaps pushed out of one bucket are seen again when the
// next one is balanced in the same pass. R is the row whose latch is held, or -1.
void kglsim_rebalance_lru_all(kgsmp *ctx, int32_t R, uint32_t L) {
  kglsimsg *sg = SG(ctx);
  kglsimlru &l = sg->lru[L];
  l.watch = 0;
  for (uint32_t b = 0; b < l.bktcnt && b < KGLSIM_BKTS; ++b)
    if (l.bkt[b].tot) kglsim_rebalance_lru(ctx, R, L, b);
}

// Brings a bucket back to its target size, with sg->bktd as tolerance. With size 1000 and bktd
// 100, a total above 1100 is trimmed to 1000 or less and one below 900 is filled up from the next
// bucket. A size of 0 makes both bounds 0, so any content is moved on.
void kglsim_rebalance_lru(kgsmp *ctx, int32_t R, uint32_t L, uint32_t a) {
  kglsimsg *sg = SG(ctx);
  kglsimlru &l = sg->lru[L];
  kglsimrec *rec = lstrec(sg, L);
  if (rec->state) ierr(ctx, "kglsim_rebalru2", 1, KGE_NUM(rec->state));
  kglsimbkt &B = l.bkt[a];
  uint64_t s = B.size, T = B.tot;
  // The values are unsigned, so the lower bound stops at 0 instead of wrapping.
  uint64_t lower = s > sg->bktd ? s - sg->bktd : 0;
  uint64_t upper = s ? s + sg->bktd : 0;
  bool mine;
  if (T > upper) {
    bool last = a + 1 >= l.bktcnt;
    // The walk starts at the tail, where the least recent heaps are.
    for (kgglk *k = B.head.prev, *p; k != &B.head && T > s; k = p) {
      p = k->prev;
      kglsimhp *h = hp_of(k);
      mine = R != -1 && h->lt == (uint32_t)R;
      if (last) {
        if (h->state == 4 || h->state == 6) {
          // The size is read first, because freeing zeroes the heap.
          uint64_t sz = h->sz;
          // A heap of another row can only be marked, as that row's latch is not held.
          kglsim_fr_simhp(ctx, h, (int32_t)L, mine ? R : -1, nullptr);
          csub(T, sz);
        } else if (h->state == 2 && mine) {
          kglsim_mv_lru2pin(ctx, rec, h, &B, L, (uint32_t)R);
          csub(T, h->sz);
        }
      } else {
        uint64_t sz = h->sz;
        // The test on a is needed because kglsim_mv_lru2pin leaves heaps in buckets 0 and 1 alone.
        // There, pinned heaps are pushed on like the others.
        if (h->state == 2 && mine && a > 1) {
          kglsim_mv_lru2pin(ctx, rec, h, &B, L, (uint32_t)R);
        } else {
          kglsimbkt &N = l.bkt[a + 1];
          // The record names both list heads, the new bucket and the list, which is what cleanup
          // needs to finish the move for state 4.
          rec->hp = h;
          rec->slot = &B.head;
          rec->key = &N.head;
          rec->w7 = a + 1;
          rec->w8 = L;
          setst(rec, 4);
          fix_cursor(&l, h, a);
          lk_rem(&h->link);
          bkt_take(sg, &B, h);
          // A heap from this tail goes to the head of the next bucket, which keeps the order of
          // use across buckets.
          lk_head(&N.head, &h->link);
          bkt_add(sg, &N, h);
          h->bkt = (uint8_t)(a + 1);
          rec->state = 0;
        }
        csub(T, sz);
      }
    }
  } else if (T < lower && a + 1 < l.bktcnt) {
    kglsimbkt &N = l.bkt[a + 1];
    while (T < s && !lk_empty(&N.head)) {
      kglsimhp *h = hp_of(N.head.next);
      mine = R != -1 && h->lt == (uint32_t)R;
      if (h->state == 2 && mine && a > 1) kglsim_mv_lru2pin(ctx, rec, h, &N, L, (uint32_t)R);
      else kglsim_rebal_pull_simhp(ctx, rec, h, &N, &B, a, L);
      T += h->sz;
    }
  }
  if (lk_empty(&B.head)) {
    B.cnt = 0;
    B.tot = 0;
  }
}

// Moves a heap from F to the tail of U, the mirror image of the push in kglsim_rebalance_lru, so
// the order of use is kept. The record used is the list's own, not the one passed in.
void kglsim_rebal_pull_simhp(kgsmp *ctx, kglsimrec *, kglsimhp *H, kglsimbkt *F, kglsimbkt *U, uint32_t a,
                             uint32_t L) {
  kglsimsg *sg = SG(ctx);
  kglsimrec *rec = lstrec(sg, L);
  rec->hp = H;
  rec->slot = &F->head;
  rec->key = &U->head;
  rec->w7 = a;
  rec->w8 = L;
  setst(rec, 5);
  fix_cursor(&sg->lru[L], H, H->bkt);
  lk_rem(&H->link);
  bkt_take(sg, F, H);
  lk_tail(&U->head, &H->link);
  bkt_add(sg, U, H);
  H->bkt = (uint8_t)a;
  rec->state = 0;
}

void kglsim_mv_lru2pin(kgsmp *ctx, kglsimrec *, kglsimhp *H, kglsimbkt *B, uint32_t L, uint32_t R) {
  kglsimsg *sg = SG(ctx);
  // Heaps in the first two buckets are recent enough to stay, so they are left unchanged.
  if (H->bkt < 2) return;
  kglsimrec *rec = lstrec(sg, L);
  rec->hp = H;
  rec->w7 = L;
  rec->w8 = R;
  setst(rec, 12);
  fix_cursor(&sg->lru[L], H, H->bkt);
  lk_rem(&H->link);
  bkt_take(sg, B, H);
  lk_head(&sg->pin[R].head, &H->link);
  pin_add(sg, H, R);
  H->state = 1;
  // List 0 marks the heap as being on no LRU list; a later unpin then takes it from the pin list.
  H->list = 0;
  rec->state = 0;
}

int32_t kglsim_scan_lru(kgsmp *ctx, uint32_t n, uint32_t f) {
  kglsimsg *sg = SG(ctx);
  if (!sg) return 1;
  uint32_t L = (f & 2) ? n + 8 : n;
  if (L == 0 || L >= KGLSIM_LISTS) return 1;
  kglsimlru &l = sg->lru[L];
  kglsimrec *rec = lstrec(sg, L);
  if (rec->state) ierr(ctx, "kglsim_scanlru1", 1, KGE_NUM(rec->state));
  kgsms *s = ctx->kgsmsp_;
  // A pending row goes before the scan, one per call and lowest first: a rowmask of 0x28 clears
  // row 3 now and leaves row 5.
  if (l.rowmask) {
    uint32_t r = (uint32_t)__builtin_ctz(l.rowmask);
    kgslt *rl = rowlat(sg, r);
    lget(ctx, rl, s->kglsimla10_);
    kglsim_fr_simstate(ctx, r, L);
    l.rowmask &= (uint16_t)~(1u << r);
    lfree(ctx, rl);
    return 1;
  }
  uint32_t b;
  kgglk *node;
  // The scan goes on behind the heap the last call stopped at.
  if (l.cursor) {
    b = hp_of(l.cursor)->bkt;
    node = l.cursor->next;
  } else {
    b = 0;
    node = l.bkt[0].head.next;
  }
  if (b >= l.bktcnt) {
    l.cursor = nullptr;
    return 1;
  }
  if (sg->lscn == 0) return 1;
  // At most one row latch is held during the walk. It is exchanged when the next heap belongs to
  // another row.
  int32_t held = -1;
  uint32_t seen = 0, touched = 0;
  while (b < l.bktcnt) {
    if (node == &l.bkt[b].head) {
      if (++b < l.bktcnt) node = l.bkt[b].head.next;
      continue;
    }
    // Read now, because the heap may be moved or freed below.
    kgglk *next = node->next;
    kglsimhp *h = hp_of(node);
    l.cursor = node;
    if ((int32_t)h->lt != held) {
      if (held != -1) lfree(ctx, rowlat(sg, (uint32_t)held));
      held = h->lt;
      lget(ctx, rowlat(sg, (uint32_t)held), s->kglsimla11_);
    }
    uint32_t row = h->lt;
    // Pinned heaps from bucket 2 on go to their pin list. Marked ones are freed, and those in
    // state 4 only if bit 0 of f is set.
    if (h->state == 2 && b >= 2) {
      kglsim_mv_lru2pin(ctx, rec, h, &l.bkt[b], L, row);
      touched |= 1u << row;
    } else if (h->state == 6 || (h->state == 4 && (f & 1))) {
      kglsim_fr_simhp(ctx, h, (int32_t)L, (int32_t)row, nullptr);
      touched |= 1u << row;
    }
    node = next;
    // One call looks at no more than sg->lscn heaps, which bounds its length.
    if (++seen >= sg->lscn) break;
  }
  if (held != -1) lfree(ctx, rowlat(sg, (uint32_t)held));
  if (b + 1 >= l.bktcnt) l.cursor = nullptr;
  for (uint32_t r = 0; r < 16; ++r)
    if (touched & (1u << r)) {
      kgslt *rl = rowlat(sg, r);
      lget(ctx, rl, s->kglsimla12_);
      l.rebalcnt++;
      lfree(ctx, rl);
    }
  return 1;
}

}  // extern "C"
