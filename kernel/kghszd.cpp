// The private heap summary dump: where a process's private memory goes, level
// by level through the sub-heaps that hold most of it, grouped by sub-heap
// name, recreatable type or allocation comment, with each extent's free space
// shared out over the chunks in use there. No heap memory is used: the
// tables are bounded and live on the stack.
#include "kernel/kgh.h"

#include <cstring>

#include "kernel/kge.h"
#include "kernel/kgsm.h"
#include "kernel/kghwalk.h"
#include "osd/skgapi.h"

namespace {

// Measures memory one sub-heap level at a time and prints the largest groups of each. For each
// level kghszd_collect_heap_stats starts again at the top heaps and goes down through sub-heaps
// whose names the earlier levels left in kghszmatch. Chunks at the target level are charged to a
// kghszrec: sum holds the leading groups, cand the candidates from the heap being walked, and misc
// what was pushed out. kghszd_merge_clear_count_slots settles the candidates after each top heap,
// and the names must be saved before the record is cleared for the next level.
typedef struct kghchk chunk_t;

using namespace kghchunk;

// A sub-heap extent or holder whose sub-heap word is still null is charged
// under this comment rather than read as a sub-heap.
const char kPending[] = "being allocated";

// type is a byte offset into the allocator table, not an index; the name is the third word from
// there.
const char *type_name(kgsmp *ctx, uint16_t type) {
  const kgsf *sf = ctx->kgsfpt_;
  if (!sf || !sf->extent_allocators || !*sf->extent_allocators) return "";
  const char *t = *reinterpret_cast<const char *const *>(cp(*sf->extent_allocators) + type + 2 * KGH_WORD);
  return t ? t : "";
}

inline void add_to(kghszslot *dst, const kghszslot &s) {
  dst->size += s.size;
  dst->freeheld += s.freeheld;
  dst->count += s.count;
}

// The lowest-numbered slot of the smallest or largest size (empty slots
// count as size 0 when asked).
int first_smallest(kghszslot *t, bool empty_ok) {
  int b = -1;
  for (int i = 0; i < KGHSZ_SLOTS; ++i) {
    if (!t[i].kind && !empty_ok) continue;
    uint64_t s = t[i].kind ? t[i].size : 0;
    if (b < 0 || s < (t[b].kind ? t[b].size : 0)) b = i;
  }
  return b;
}
// On equal sizes this picks the highest-numbered slot, unlike the other searches here.
int last_smallest(kghszslot *t) {
  int b = -1;
  for (int i = 0; i < KGHSZ_SLOTS; ++i)
    if (t[i].kind && (b < 0 || t[i].size <= t[b].size)) b = i;
  return b;
}
int first_largest(kghszslot *t) {
  int b = -1;
  for (int i = 0; i < KGHSZ_SLOTS; ++i)
    if (t[i].kind && (b < 0 || t[i].size > t[b].size)) b = i;
  return b;
}
int first_empty(kghszslot *t) {
  for (int i = 0; i < KGHSZ_SLOTS; ++i)
    if (!t[i].kind) return i;
  return -1;
}

// Rounds to the nearest unit: K up to 9.5 MB, M up to 9.5 GB, then G. So 1536 bytes give 2 K, and
// 9.5 MB still gives 9728 K.
void unit(uint64_t v, int *n, char *u) {
  if (v <= 0x980000) {
    *n = (int)((v + 512) >> 10);
    *u = 'K';
  } else if (v <= 0x260000000ull) {
    *n = (int)((v + 0x80000) >> 20);
    *u = 'M';
  } else {
    *n = (int)((v + 0x20000000) >> 30);
    *u = 'G';
  }
}

}  // namespace

extern "C" {

// Compares names, not addresses, so sub-heaps of the same name are followed together. The row is
// filled without gaps, so its first empty name ends the search.
int kghszd_matching_heap(kgsmp *, kghszmatch *m, kghds *h, int row) {
  for (int i = 0; i < KGHSZ_SLOTS && m->name[row][i][0]; ++i)
    if (strncmp(m->name[row][i], h->name, 15) == 0) return 1;
  return 0;
}

// Sub-heaps are grouped by the first 15 characters of their name, types and comments by address,
// so equal texts at different addresses form separate groups. Without a match it returns 0 and
// reports the sizes that the caller needs to choose a slot to evict.
int kghszd_find_match(kgsmp *, kghszslot *t, int n, int kind, uint64_t size, uint64_t share, const void *key,
                      uint32_t holder, kghds *sub, int *count, uint64_t *smallest, uint64_t *largest) {
  int c = 0;
  uint64_t lo = 0, hi = 0;
  for (int i = 0; i < n; ++i) {
    kghszslot &s = t[i];
    if (!s.kind) continue;
    if (!c || s.size < lo) lo = s.size;
    if (!c || s.size > hi) hi = s.size;
    ++c;
    bool match = s.kind == kind && (kind == 1 ? strncmp(s.name, sub->name, 15) == 0 : s.key == key);
    if (match) {
      s.size += size;
      s.freeheld += share;
      s.count += 1;
      if (kind == 1) s.holders += holder;
      return 1;
    }
  }
  if (count) *count = c;
  if (smallest) *smallest = lo;
  if (largest) *largest = hi;
  return 0;
}

// Charges a chunk to its group, or makes room for a new one. A new group enters cand when it can,
// where later chunks may enlarge it before it competes for sum. A group folded into misc loses its
// key, so further chunks of it start again from nothing.
void kghszd_add_chunk_stats(kgsmp *ctx, kghszrec *r, int kind, uint64_t size, uint64_t share, const void *key,
                            uint32_t holder, kghds *sub) {
  int sc = 0, kc = 0;
  uint64_t slo = 0, shi = 0, klo = 0, khi = 0;
  if (kghszd_find_match(ctx, r->sum, KGHSZ_SLOTS, kind, size, share, key, holder, sub, &sc, &slo, &shi)) return;
  if (kghszd_find_match(ctx, r->cand, KGHSZ_SLOTS, kind, size, share, key, holder, sub, &kc, &klo, &khi)) return;
  kghszslot ns;
  memset(&ns, 0, sizeof ns);
  ns.size = size;
  ns.freeheld = share;
  ns.count = 1;
  ns.kind = (uint8_t)kind;
  if (kind == 1) {
    memcpy(ns.name, sub->name, 15);
    ns.holders = holder;
  } else {
    ns.key = key;
  }
  int ke = first_empty(r->cand), se = first_empty(r->sum);
  if (ke >= 0) {
    r->cand[ke] = ns;
  } else if (se >= 0) {
    int kl = first_largest(r->cand);
    r->sum[se] = r->cand[kl];
    r->cand[kl] = ns;
  } else if (khi > slo) {
    // The largest candidate has outgrown the smallest group in sum and takes its place. With slo =
    // 100, khi = 120 and a new size of 10, the 120 moves to sum, the 100 goes to misc and the 10
    // takes the freed candidate slot.
    int ss = first_smallest(r->sum, false), kl = first_largest(r->cand);
    add_to(&r->misc, r->sum[ss]);
    r->sum[ss] = r->cand[kl];
    r->cand[kl] = ns;
  } else if (size > slo) {
    // No candidate beats the smallest group in sum but the new chunk does by itself, so it goes
    // straight there.
    int ss = first_smallest(r->sum, false);
    add_to(&r->misc, r->sum[ss]);
    r->sum[ss] = ns;
  } else if (size > klo) {
    int ks = last_smallest(r->cand);
    add_to(&r->misc, r->cand[ks]);
    r->cand[ks] = ns;
  } else {
    add_to(&r->misc, ns);
  }
}

// A candidate larger than the smallest slot of sum replaces it, an empty slot counting as 0; the
// others go to misc. cand is left empty for the next heap.
void kghszd_merge_clear_count_slots(kgsmp *, kghszrec *r) {
  int ss = first_smallest(r->sum, true);
  for (int i = 0; i < KGHSZ_SLOTS; ++i) {
    kghszslot &c = r->cand[i];
    if (!c.kind) continue;
    if (c.size) {
      kghszslot &s = r->sum[ss];
      if (c.size > (s.kind ? s.size : 0)) {
        if (s.kind) add_to(&r->misc, s);
        s = c;
        ss = first_smallest(r->sum, true);
      } else {
        add_to(&r->misc, c);
      }
    }
    memset(&c, 0, sizeof c);
  }
}

// Selects by kind and not by size, because kghszd_dump_stats has by then set the size of printed
// slots to 0.
void kghszd_update_match_heap(kgsmp *, int row, kghszrec *r, kghszmatch *m) {
  int n = 0;
  memset(m->name[row], 0, sizeof m->name[row]);
  for (int i = 0; i < KGHSZ_SLOTS; ++i)
    if (r->sum[i].kind == 1) memcpy(m->name[row][n++], r->sum[i].name, 15);
}

// Levels above r->depth are walked to find the way down and add nothing to the record. At the
// target level an extent is read twice: first to measure its free space, then to charge its
// chunks.
void kghszd_collect_heap_stats(kgsmp *ctx, kghds *h, int depth, kghszrec *r, kghszmatch *m) {
  if (r->depth < depth)
    kgeasnmierr(ctx, ctx->kgefac_, "kghszd_collect_heap_stats:depth", 2, KGE_NUM(depth), KGE_NUM(r->depth));
  for (kghext *x = h->ext; x; x = x->next) {
    if (x->heap != h && x != h->nex) {
      kghdsdump(ctx, h);
      kghnerror(ctx, h, "kghszd_collect_heap_stats:ds", x);
      kgesin(ctx, ctx->kgefac_, "kghszd_collect_heap_stats:ds", 1, KGE_HEX(reinterpret_cast<uintptr_t>(x)));
    }
    auto each = [&](auto &&fn) {
      for (chunk_t *c = reinterpret_cast<chunk_t *>(x + 1);;) {
        kghword hd = c->hdr;
        if (!cvalid(hd)) {
          kgherror(ctx, h, 17114, c);
          kgesin(ctx, ctx->kgefac_, "kgherror", 2, KGE_NUM(17114), KGE_HEX(reinterpret_cast<uintptr_t>(c)));
        }
        fn(c, hd);
        // A zero size would keep the walk on the same chunk forever, so it ends the extent as
        // KGH_LAST does.
        if ((hd & KGH_LAST) || !csz(hd)) return;
        c = reinterpret_cast<chunk_t *>(cp(c) + csz(hd));
      }
    };
    if (depth < r->depth) {
      each([&](chunk_t *c, kghword hd) {
        // Only the recreatable holder leads down. The recursion walks the sub-heap's whole extent
        // list, so following its freeable extents as well would count it repeatedly.
        if (ccls(hd) != KGH_CLS_RECR || reinterpret_cast<kghrcr *>(c)->type != KGHAL_SUBEXT) return;
        kghds *sub = reinterpret_cast<kghext *>(cp(c) + KGH_RCRHDR)->heap;
        if (sub && kghszd_matching_heap(ctx, m, sub, depth)) kghszd_collect_heap_stats(ctx, sub, depth + 1, r, m);
      });
      continue;
    }
    uint64_t F = 0, N = 0;
    bool perm = false;
    each([&](chunk_t *, kghword hd) {
      switch (ccls(hd)) {
        case KGH_CLS_FREE: F += csz(hd); break;
        case KGH_CLS_FREEABLE: case KGH_CLS_MFREE: case KGH_CLS_RECR: ++N; break;
        case KGH_CLS_PERM: perm = true; break;
        default: break;
      }
    });
    uint64_t s = 0;
    // Free bytes are shared evenly over the chunks in use: F = 1000 and N = 3 give 333 each and
    // leave 1 for undist. With a permanent chunk in the extent, or none in use, all of F goes to
    // undist and the share is 0.
    if (!perm && N) {
      s = F / N;
      r->undist += F % N;
    } else {
      r->undist += F;
    }
    each([&](chunk_t *c, kghword hd) {
      uint64_t z = csz(hd);
      r->total += z;
      int kind = 0;
      const void *key = nullptr;
      kghds *sub = nullptr;
      uint32_t holder = 0;
      switch (ccls(hd)) {
        case KGH_CLS_FREEABLE: {
          const char *cmt = reinterpret_cast<kghfrb *>(c)->cmt;
          // A comment word equal to the heap's own address marks an extent of a sub-heap, so it
          // must not be taken for text.
          if (cmt == reinterpret_cast<const char *>(h)) {
            sub = reinterpret_cast<kghext *>(cp(c) + KGH_FRBHDR)->heap;
            kind = sub ? 1 : 3;
            key = kPending;
          } else {
            kind = 3;
            key = cmt;
          }
          break;
        }
        case KGH_CLS_RECR: {
          kghrcr *rc = reinterpret_cast<kghrcr *>(c);
          if (rc->type == KGHAL_SUBEXT) {
            sub = reinterpret_cast<kghext *>(cp(c) + KGH_RCRHDR)->heap;
            kind = sub ? 1 : 3;
            key = kPending;
            // Sub-heaps are counted by their recreatable chunk; freeable extents add bytes to the
            // group but no holder.
            holder = sub ? 1 : 0;
          } else {
            kind = 2;
            key = type_name(ctx, rc->type);
          }
          break;
        }
        case KGH_CLS_MFREE: {
          const char *cmt = reinterpret_cast<kghmfr *>(c)->cmt;
          if (cmt) {
            kind = 3;
            key = cmt;
          } else {
            r->uncommented += z;
            // No slot carries this chunk, so its share of the free space is kept in undist.
            r->undist += s;
          }
          break;
        }
        case KGH_CLS_PERM:
          r->perm += z;
          r->undist += s;
          break;
        case KGH_CLS_FREE:
          r->free += z;
          // First and last at once means the extent is one free chunk. Its bytes were added to
          // undist above and are taken out again, because kghszd_dump_stats adds emptyfree and
          // undist together.
          if (!c->prev && (hd & KGH_LAST)) {
            r->emptyfree += z;
            r->undist -= z;
          }
          break;
        default:
          break;
      }
      if (kind && z + s) kghszd_add_chunk_stats(ctx, r, kind, z + s, s, key, holder, sub);
    });
  }
}

void kghszd_dump_stat_slot(kgsmp *ctx, kghszslot *s) {
  kghmemout_t out = ctx->kgsfpt_ ? ctx->kgsfpt_->trace_printf : nullptr;
  if (!out) return;
  int n;
  char u;
  unit(s->size, &n, &u);
  if (s->kind == 1) {
    out(ctx, "    %4d %cB, %3d %s  \"%-15.*s\"           ", n, u, (int)s->holders,
        s->holders == 1 ? "heap:  " : "heaps: ", 15, s->name);
  } else if (s->kind == 2 || s->kind == 3 || (s->kind == 4 && s->size)) {
    const char *text = s->kind == 4 ? "miscellaneous" : static_cast<const char *>(s->key);
    // The text's address was taken from a chunk or a table, so it is probed before printing, and a
    // nonzero result prints an empty name instead.
    if (!text || slrac(text, 1) != 0) text = "";
    out(ctx, "    %4d %cB, %3d %s  \"%-26.*s\"", n, u, (int)s->count, s->count == 1 ? "chunk: " : "chunks:", 26, text);
  } else {
    return;
  }
  int fn;
  char fu;
  unit(s->freeheld, &fn, &fu);
  // Less than 512 bytes rounds to 0 and is not mentioned.
  if (fn) out(ctx, " %d %cB free held", fn, fu);
  out(ctx, "\n");
}

void kghszd_dump_stats(kgsmp *ctx, kghszrec *r) {
  kghmemout_t out = ctx->kgsfpt_ ? ctx->kgsfpt_->trace_printf : nullptr;
  if (!out || !r->total) return;
  int n, m;
  char u, v;
  unit(r->total, &n, &u);
  if (r->depth == 0)
    out(ctx, "\n******************************************************\nPRIVATE HEAP SUMMARY DUMP\n%d %cB total:\n", n, u);
  else
    out(ctx, "\n------------------------------------------------------\n\nSummary of subheaps at depth %d\n%d %cB total:\n",
        (int)r->depth, n, u);
  unit(r->total - r->perm - r->free - r->uncommented, &n, &u);
  unit(r->perm, &m, &v);
  out(ctx, "  %4d %cB commented, %d %cB permanent\n", n, u, m, v);
  unit(r->free, &n, &u);
  unit(r->emptyfree, &m, &v);
  out(ctx, "  %4d %cB free (%d %cB in empty extents),\n", n, u, m, v);
  if (r->uncommented) {
    unit(r->uncommented, &n, &u);
    out(ctx, "  %4d %cB uncommented freeable with mark, ", n, u);
  }
  // Starts with the bytes that no slot carries; slot sizes already include their share of free
  // space. Groups are printed until more than 90 percent is accounted for: of a total of 1000, 900
  // continues and 901 stops.
  uint64_t shown = r->perm + r->emptyfree + r->undist + r->uncommented;
  for (int i = 0; i < 33; ++i) {
    if (shown * 100 > r->total * 90) break;
    int b = -1;
    for (int k = 0; k < KGHSZ_SLOTS; ++k)
      if (r->sum[k].kind && r->sum[k].size && (b < 0 || r->sum[k].size > r->sum[b].size)) b = k;
    if (b < 0) {
      // The named groups ran out before 90 percent was reached, so misc is shown as the last line.
      kghszd_dump_stat_slot(ctx, &r->misc);
      break;
    }
    uint64_t sz = r->sum[b].size;
    kghszd_dump_stat_slot(ctx, &r->sum[b]);
    // Size 0 marks the slot as printed, which uses the record up: a second dump of it would skip
    // these groups.
    r->sum[b].size = 0;
    shown += sz;
  }
}

void kgh_summary_heap_dump(kgsmp *ctx, int count, kghds **heaps) {
  kghds *defaults[3];
  // A zero count ignores the heaps argument and takes up to three default heaps, leaving out those
  // that are null.
  if (count == 0) {
    heaps = defaults;
    if (ctx->kgsmpg_) heaps[count++] = ctx->kgsmpg_;
    void **tw = static_cast<void **>(ctx->kgsupg_.words_kgsup[3]);
    if (tw && *tw && ctx->kgsfpt_) {
      kghds *call = *reinterpret_cast<kghds **>(cp(*tw) + ctx->kgsfpt_->call_heap_position);
      if (call) heaps[count++] = call;
    }
    if (ctx->kgsmup_ && ctx->kgsmup_->kgsmug_) heaps[count++] = ctx->kgsmup_->kgsmug_;
  }
  kghszmatch match;
  kghszrec rec;
  memset(&match, 0, sizeof match);
  uint64_t t0 = 0;
  for (int d = 0; d < KGHSZ_LEVELS; ++d) {
    // Has to come before the memset, which wipes the names found at the level above.
    if (d > 0) kghszd_update_match_heap(ctx, d - 1, &rec, &match);
    memset(&rec, 0, sizeof rec);
    rec.depth = (uint8_t)d;
    rec.misc.kind = 4;
    for (int i = 0; i < count; ++i) {
      kghszd_collect_heap_stats(ctx, heaps[i], 0, &rec, &match);
      kghszd_merge_clear_count_slots(ctx, &rec);
    }
    // A deeper level with 40 percent or less of the level 0 total ends the dump: with 100 MB at
    // level 0, a level 1 of 35 MB stops it before that level is printed.
    if (d == 0) t0 = rec.total;
    else if (rec.total * 100 <= t0 * 40) return;
    kghszd_dump_stats(ctx, &rec);
  }
}

}  // extern "C"
