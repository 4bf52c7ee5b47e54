// The shared-pool LRU simulator: dumps. They take no latch: every walk
// carries a cycle guard.
#include "kernel/kglsimint.h"

using namespace kglsimint;

namespace {

// Expands to a call through a variable named ctx, so each function or method that traces must have
// a parameter of exactly that name.
#define TRC(...) ctx->kgsfpt_->trace_printf(ctx, __VA_ARGS__)

// Brent-style guard: the saved element is replaced each time the step count
// reaches a limit that doubles; meeting it again means a cycle.
struct CycleGuard {
  // Null matches no element, because the walks test the pointer for null before they call hit.
  const kgglk *saved = nullptr;
  uint32_t steps = 0, limit = 2;
  bool hit(kgsmp *ctx, const kgglk *k) {
    // The comparison has to come before the save below; the other way round, a freshly saved
    // element would match itself at once.
    if (k == saved) {
      TRC("kglsim_dump detected cycle\n");
      return true;
    }
    // In a loop A, B, C the second call saves B and raises the limit to 4; C and A pass, and the
    // fifth call meets B again and reports the cycle. Doubling the limit lets the gap between
    // saves outgrow a loop of greater length.
    if (++steps == limit) {
      saved = k;
      limit *= 2;
      steps = 0;
    }
    return false;
  }
};

// Returns the caller's buffer so that the call can stand inside a trace argument list. Each value
// in one trace call needs its own buffer, which is why kglsim_dump keeps a, b and c. The longest
// value has 20 digits, so 24 bytes hold it with its terminator.
const char *u64s(char *buf, uint64_t v) {
  snprintf(buf, 24, "%llu", (unsigned long long)v);
  return buf;
}

// Points into the tail of one constant string instead of building a new one: indent 4 starts at
// offset 11 and leaves four spaces. An indent above 15 is cut to 15, which keeps the offset from
// going below zero.
const char *pad(uint32_t indent) {
  static const char sp[] = "               ";
  return sp + (15 - (indent > 15 ? 15 : indent));
}

}  // namespace

extern "C" {

void kglsim_dump_heap(kgsmp *ctx, kglsimhp *h, int32_t level, uint32_t indent) {
  if (!h) return;
  const char *ind = pad(indent);
  // Checks that the owning object's slot points back at this heap. Invalid heaps, states 5 and 6,
  // are exempt, and the test on da keeps the index inside the 16 slots.
  if (h->state != 5 && h->state != 6 && h->ob && h->da < 16 && h->ob->hp[h->da] != h)
    TRC("%sTransient: Heap found %p, Expected %p\n", ind, (void *)h->ob->hp[h->da], (void *)h);
  TRC("ob=%p da=%2u sz=%6u tm=%6u ct=%2u lt=%u ", (void *)h->ob, h->da, h->sz, h->tm, h->ct, h->lt);
  // State 6 gets no mark here, since the bucket walk in kglsim_dump prints its own tag for it.
  if (h->state == 5) TRC("[Inval]");
  // kglsim_dump lists single heaps from level 10, so level 10 shows them without the timestamp and
  // level 11 adds it.
  if (level < 11) {
    TRC("\n");
  } else {
    char buf[24];
    TRC("\n%stimestamp=%s\n", ind, slcts(h->ts, buf, 0));
  }
}

void kglsim_dump_object(kgsmp *ctx, kglsimob *o, int32_t level, uint32_t indent) {
  (void)level;
  if (!o) return;
  const char *ind = pad(indent);
  uint32_t last = lastkey(o);
  // The row is printed for state 1 only. An object in state 3 gets one line and no details, and
  // other states print nothing more.
  if (o->state == 1) {
    TRC("simlt=%u, hsh=%x, nml=%u, typ=%u, nsp=%u ", o->row, last, o->nml, o->typ, o->nsp);
  } else if (o->state == 2) {
    TRC("hsh=%x, nml=%u, typ=%u nsp=%u ", last, o->nml, o->typ, o->nsp);
  } else if (o->state == 3) {
    TRC("Invalid object, will be freed\n");
    return;
  } else {
    return;
  }
  TRC("chno=%u\n", o->chno);
  TRC("%sloadtm: ", ind);
  // Stops at the first zero mask, so a load time in the second entry shows only if the first entry
  // is in use.
  for (int i = 0; i < 2 && o->pmk[i]; ++i) TRC("pmk=0x%x ltm=%u ", o->pmk[i], o->ltm[i]);
  TRC("\n");
  TRC("%sheaps:", ind);
  for (int i = 0; i < 16; ++i)
    if (o->hp[i]) TRC(" [%u] %p", i, (void *)o->hp[i]);
  TRC("\n");
}

void kglsim_dump(kgsmp *ctx, int32_t v) {
  kglsimsg *sg = SG(ctx);
  char a[24], b[24], c[24];
  // A simulator that is winding down (state 2) is still dumped.
  if (!sg || !(sg->state & 3)) {
    TRC("\nShared Pool LRU Simulator not turned on.\n");
    return;
  }
  TRC("Shared Pool & Java Pool LRU Simulator State:\n");
  TRC("============================================\n");
  TRC("state=0x%x shared_pool=%s java_pool=%s\n", sg->state, u64s(a, sg->shared_pool), u64s(b, sg->java_pool));
  TRC("pinv=%u lrbc=%u lrbz=%u bktd=%u lscn=%u robc=%u rhpc=%u mem=%u sfc=%u\n", sg->pinv, sg->lrbc, sg->lrbz,
      sg->bktd, sg->lscn, sg->robc, sg->rhpc, sg->mem, sg->sfc);
  TRC("ldtm=%s ldct=%u jldtm=%s jldct=%u\n", u64s(a, sg->ldtm), sg->ldct, u64s(b, sg->jldtm), sg->jldct);
  TRC("pinsz=%s pinct=%u pintm=%s ", u64s(a, kglsim_get_pinsz(ctx, 0)), kglsim_get_pinct(ctx, 0),
      u64s(b, kglsim_get_pintm(ctx, 0)));
  TRC("tltm=%s ", u64s(a, sg->tltm));
  if (v > 4 && ctx->kgsmsp_->kgsmsg_) TRC("permsz=%s", u64s(a, kghdsnew_permsp(ctx, ctx->kgsmsp_->kgsmsg_)));
  TRC("\n");

  // Pin lists.
  uint64_t allpin = 0;
  for (uint32_t r = 0; r < sg->rows; ++r) {
    kglsimpin &p = sg->pin[r];
    uint32_t sc = 0, jc = 0;
    uint64_t ss = 0, js = 0;
    // Bounded by the namespace count the arrays were made for, not by a count read now from the
    // library cache.
    for (uint32_t x = 0; x < sg->nns; ++x) {
      sc += p.spct[x];
      jc += p.jpct[x];
      ss += p.spsz[x];
      js += p.jpsz[x];
    }
    TRC(" \nPinned List [%u] heap count sp=%u, jp=%u", r, sc, jc);
    if (v >= 10) {
      TRC(" size:\n");
      for (uint32_t x = 0; x < sg->nns; ++x) {
        TRC("  [%2u][%4u %9s][%4u %9s]", x, p.spct[x], u64s(a, p.spsz[x]), p.jpct[x], u64s(b, p.jpsz[x]));
        // Two namespaces go on a line. An odd count leaves the last line open, and the newline
        // that starts the totals line closes it.
        if (x % 2 == 1) TRC("\n");
      }
    }
    TRC("\n  Total size sp=%9s jp=%9s [%s %d]\n", u64s(a, ss), u64s(b, js),
        (p.flags & 4) ? "has invalid" : "no invalid", (int)p.invcnt);
    CycleGuard g;
    uint32_t n = 0;
    uint64_t sz = 0;
    // A null link ends the walk just as the head does, so a list whose head was not set up counts
    // as empty.
    for (kgglk *k = p.head.next; k && k != &p.head; k = k->next) {
      if (g.hit(ctx, k)) break;
      kglsimhp *h = hp_of(k);
      if (v >= 10) {
        if (h->state == 1 || h->state == 5) {
          TRC("  Heap=%p: ", (void *)h);
          kglsim_dump_heap(ctx, h, v, 4);
        } else {
          TRC("  Transient: State %u, Expected %u\n", h->state, 1u);
        }
      }
      // Size and count include heaps in an unexpected state, so the totals describe what is really
      // linked.
      sz += h->sz;
      ++n;
    }
    // Without a latch the list can change between summing the counters and walking it, so a
    // difference is reported as transient. A walk cut short by the cycle guard can also cause one.
    if (n != sc + jc) TRC("  Transient: Pinned count %u, Expected %u\n", n, sc + jc);
    TRC("Total pinned memory on list [%u] = %llu, in %u heaps\n", r, (unsigned long long)sz, n);
    allpin += sz;
  }
  TRC(" \nTotal memory on %u pinned lists = %llu\n", sg->rows, (unsigned long long)allpin);

  // LRU lists.
  uint32_t frpin = 0, frlru = 0;
  for (uint32_t pool = 0; pool < 2; ++pool)
    for (uint32_t i = 0; i < npool_lists(sg); ++i) {
      uint32_t L = first_list((int32_t)pool) + i;
      kglsimlru &l = sg->lru[L];
      // The count is read without a latch and used as an index bound, so it is limited to the 20
      // entries of the array. The line below still prints the raw value.
      uint32_t bc = l.bktcnt > KGLSIM_BKTS ? KGLSIM_BKTS : l.bktcnt;
      TRC(" \nLRU List [%u] bktcnt=%u rebalcnt=%u\n", L, l.bktcnt, l.rebalcnt);
      TRC("Bucket Summary (time in seconds)\n");
      for (uint32_t t = 0; t < bc; ++t) {
        kglsimbkt &k = l.bkt[t];
        uint32_t n = 0;
        uint64_t sz = 0, nsz = 0;
        uint32_t nct = 0;
        CycleGuard g;
        for (kgglk *q = k.head.next; q && q != &k.head; q = q->next) {
          if (g.hit(ctx, q)) break;
          sz += hp_of(q)->sz;
          ++n;
        }
        // Gives a second view of the bucket: the summary prints the walked size, the stored total
        // and this namespace sum side by side, without comparing them.
        for (uint32_t x = 0; x < sg->nns; ++x) {
          nsz += k.nssz[x];
          nct += k.nsct[x];
        }
        TRC("%3u: start=%11s size=%9s", t, u64s(a, k.start), u64s(b, k.size));
        // Times are kept in microseconds and the division drops the fraction, so 2500000 prints as
        // 2.
        TRC("  Ht=%6u Tm=%4s\n", k.ht, u64s(c, k.tm / 1000000));
        TRC("     Tot=%5u sz=%9s (%9s)", n, u64s(a, sz), u64s(b, k.tot));
        TRC(" Ld=%4s Msz=%9s[%4u]\n", u64s(a, k.ld / 1000000), u64s(b, nsz), nct);
        if (v >= 10)
          for (uint32_t x = 0; x < sg->nns; ++x) {
            TRC("  [%2u][%4u][%9s]", x, k.nsct[x], u64s(a, k.nssz[x]));
            if (x % 3 == 2) TRC("\n");
          }
      }
      uint32_t tot = 0, npin = 0, nlru = 0, nfree = 0, ninv = 0;
      uint64_t totsz = 0, expect = 0;
      for (uint32_t t = 0; t < bc; ++t) {
        kglsimbkt &k = l.bkt[t];
        expect += k.cnt;
        if (v >= 10) TRC(" \nBucket %u [%u heaps] (tm in micro-seconds)\n", t, k.cnt);
        uint32_t n = 0;
        CycleGuard g;
        for (kgglk *q = k.head.next; q && q != &k.head; q = q->next) {
          if (g.hit(ctx, q)) break;
          kglsimhp *h = hp_of(q);
          ++n;
          totsz += h->sz;
          switch (h->state) {
            case 2: ++npin; break;
            case 3: ++nlru; break;
            case 4: ++nfree; break;
            case 6: ++ninv; break;
            // Counts freed heaps still linked on an LRU list. The counter is declared outside the
            // pool loop, so it covers all the lists by the time it is printed at the end.
            case KGLSIM_FREE: ++frlru; break;
            default: break;
          }
          // Placed after the tallies, so lower levels skip the heap lines but still get correct
          // state counts.
          if (v < 10) continue;
          TRC("  Heap=%p:", (void *)h);
          switch (h->state) {
            case 2: TRC("[Pinned ] "); break;
            case 3: TRC("[SP.Lru ] "); break;
            case 4: TRC("[SP.Free] "); break;
            case 6: TRC("[SP.Invl] "); break;
            default: TRC(" Transient: State %u, Expected %u/%u/%u/%u\n", h->state, 2u, 3u, 4u, 6u); break;
          }
          // The heap's own bucket and list numbers are compared with the list being walked; they
          // can differ while a heap is on the move.
          if (h->bkt != t) TRC("[Transient bktno=%u] ", h->bkt);
          if (h->list != L) TRC("[Transient lruidx=%u] ", h->list);
          kglsim_dump_heap(ctx, h, v, 4);
        }
        if (n != k.cnt) TRC(" \n  Transient: Lru[%u] Bkt[%u] Count %u, EXPECTED %u\n", L, t, n, k.cnt);
        tot += n;
      }
      TRC(" \nLRU [%u] Total heap cnt=%u sz=%llu", L, tot, (unsigned long long)totsz);
      TRC(" SP.Pin=%u SP.Lru=%u\n", npin, nlru);
      TRC("        SP.Free=%u SP.Invl=%u\n", nfree, ninv);
      if (tot != expect) TRC(" \n  Transient: Lru[%u] Count %u, Expected %u\n", L, tot, (uint32_t)expect);
    }
  // The pin lists are walked a second time just to count freed heaps, for the closing lines of the
  // dump.
  for (uint32_t r = 0; r < sg->rows; ++r) {
    CycleGuard g;
    for (kgglk *k = sg->pin[r].head.next; k && k != &sg->pin[r].head; k = k->next) {
      if (g.hit(ctx, k)) break;
      if (hp_of(k)->state == KGLSIM_FREE) ++frpin;
    }
  }

  // Hash table.
  TRC(" \nHASH TABLE\n");
  int32_t nob = 0, ninv = 0;
  uint32_t frhash = 0;
  for (uint32_t i = 0; i < KGLSIM_HASH1; ++i)
    for (uint32_t j = 0; j < KGLSIM_HASH2; ++j) {
      kgglk *h = &sg->hash[i][j];
      // Skips empty chains, so the index lines at level 10 appear only for chains with something
      // linked.
      if (!h->next || h->next == h) continue;
      // Flattens the two-level index: i 2 and j 5 give 2 * 256 + 5 = 517.
      if (v >= 10) TRC("Index [%u]:\n", i * KGLSIM_HASH2 + j);
      CycleGuard g;
      for (kgglk *k = h->next; k && k != h; k = k->next) {
        if (g.hit(ctx, k)) break;
        kglsimob *o = ob_of(k);
        // A freed object still in a chain is reported at every level and left out of the object
        // total.
        if (o->state == KGLSIM_FREE) {
          TRC("Transient %p: Free Obj in HashTbl\n", (void *)o);
          ++frhash;
          continue;
        }
        ++nob;
        // Invalid objects are counted in both figures, so the invalid count is a part of the
        // total.
        if (o->state == 3) ++ninv;
        if (v >= 10) {
          TRC("  obj=%p: ", (void *)o);
          kglsim_dump_object(ctx, o, v, 4);
        }
      }
    }
  TRC("Total object cnt = %d [invl cnt=%d]\n", nob, ninv);
  TRC(" \n");

  // Free lists.
  auto frlist = [&](const char *what, kglsimfl *fl) {
    for (uint32_t r = 0; r < sg->rows; ++r) {
      // The caller's text is itself the format string, so it must hold exactly one unsigned
      // conversion, for the row.
      TRC(what, r);
      CycleGuard g;
      uint32_t n = 0;
      for (kgglk *k = fl[r].head.next; k && k != &fl[r].head; k = k->next) {
        if (g.hit(ctx, k)) break;
        ++n;
      }
      if (n == fl[r].cnt) TRC("cnt = %u\n", n);
      else TRC("Transient: cnt %u, expected %u\n", n, fl[r].cnt);
    }
  };
  frlist("Free Sim Objects list [%2u] ", sg->frob);
  TRC("Free Sim Objects in Hash Table = %u\n", frhash);
  frlist("Free Sim Heaps list [%2u] ", sg->frhp);
  TRC("Free Sim Heaps on Pin lists = %u, on LRU Lists = %u\n", frpin, frlru);
  TRC(" \nTotal sim memory size after nfy = %s\n", u64s(a, sg->memnfy));
}

}  // extern "C"
