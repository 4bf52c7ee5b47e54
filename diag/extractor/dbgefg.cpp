// Flood-control hash table and count controls.
#include "diag/extractor/dbgefg.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "diag/core/dbgcapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"

extern "C" {
void (*dbgefg_cut_seam)(uint32_t point) = nullptr;
int dbgefg_narrow_seam = 0;
}

namespace {

inline void cut(uint32_t point) {
  if (__builtin_expect(dbgefg_cut_seam != nullptr, 0)) dbgefg_cut_seam(point);
}

inline dbgefg_htel *el_of(kgglk *l) {
  return reinterpret_cast<dbgefg_htel *>(reinterpret_cast<char *>(l) - offsetof(dbgefg_htel, link));
}

inline uint16_t sat_inc(uint16_t v) { return v == DBGEFG_COUNT_MAX ? v : uint16_t(v + 1); }

// The sub-key area starts at the first boundary after the key that suits
// the slot array (its slots hold pointers).
constexpr size_t kSkAlign = alignof(dbgefg_sk);
inline uintptr_t rec_place(const dbgefg_htel *el) {
  uintptr_t end = reinterpret_cast<uintptr_t>(el + 1) + el->keylen;
  return (end + kSkAlign - 1) & ~uintptr_t(kSkAlign - 1);
}
inline uint8_t *slot_data_place(const dbgefg_htel *el, uint32_t i) {
  return reinterpret_cast<uint8_t *>(el->slots + el->nslots) + size_t(i) * el->slotsz;
}

// Whether every slot's data pointer is at its place and no stored length
// runs past its area. The error path asks this of several entries of
// hundreds of slots per error, so it is one pass without branches.
static_assert(sizeof(dbgefg_sk) == 16 && offsetof(dbgefg_sk, data) == 0 && offsetof(dbgefg_sk, len) == 10,
              "the slot check reads a slot as eight 16-bit words");
#if defined(__SSE2__)
// A slot as eight 16-bit words: the pointer's four, the count, the length,
// the flag and padding. Xor its place, the pointer's words must be zero
// and the length at most step: each word saturated-minus its limit is
// zero when the slot is sound.
inline __m128i slot_faults(const dbgefg_sk *s, uint64_t place, __m128i limit) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
  return _mm_subs_epu16(_mm_xor_si128(v, _mm_set_epi64x(0, int64_t(place))), limit);
}
#endif
#if defined(__x86_64__) && defined(__GNUC__)
// Eight slots a step, in four 256-bit words of two slots each, each word
// with its own running place and accumulator so that the steps overlap.
// Xor its place, a slot's pointer words are zero when it is sound; the
// accumulators keep each word's largest value, so the pointer words must
// end at zero and the length words at most step. Three operations a word
// against four for a fault word per load.
__attribute__((target("avx2"))) bool slots_sound_avx2(const dbgefg_sk *sl, uint32_t n, uint64_t place,
                                                      uint32_t step) {
  const short st = short(step);
  const __m256i limit = _mm256_setr_epi16(0, 0, 0, 0, -1, st, -1, -1, 0, 0, 0, 0, -1, st, -1, -1);
  const int64_t s8 = int64_t(8 * uint64_t(step));
  const __m256i stride = _mm256_set_epi64x(0, s8, 0, s8);
  int64_t at[8];
  for (uint32_t k = 0; k < 8; ++k) at[k] = int64_t(place + k * uint64_t(step));
  __m256i want0 = _mm256_set_epi64x(0, at[1], 0, at[0]), want1 = _mm256_set_epi64x(0, at[3], 0, at[2]);
  __m256i want2 = _mm256_set_epi64x(0, at[5], 0, at[4]), want3 = _mm256_set_epi64x(0, at[7], 0, at[6]);
  __m256i top0 = _mm256_setzero_si256(), top1 = top0;
  const __m256i *p = reinterpret_cast<const __m256i *>(sl);
#define QUILL_SLOT_WORDS(w, want) _mm256_xor_si256(_mm256_loadu_si256(w), want)
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8, p += 4) {
    top0 = _mm256_max_epu16(top0, _mm256_max_epu16(QUILL_SLOT_WORDS(p, want0), QUILL_SLOT_WORDS(p + 1, want1)));
    top1 = _mm256_max_epu16(top1, _mm256_max_epu16(QUILL_SLOT_WORDS(p + 2, want2), QUILL_SLOT_WORDS(p + 3, want3)));
    want0 = _mm256_add_epi64(want0, stride);
    want1 = _mm256_add_epi64(want1, stride);
    want2 = _mm256_add_epi64(want2, stride);
    want3 = _mm256_add_epi64(want3, stride);
  }
#undef QUILL_SLOT_WORDS
  __m128i tail = _mm_setzero_si128();
  const __m128i lim = _mm256_castsi256_si128(limit);
  for (uint64_t pl = place + uint64_t(i) * step; i < n; ++i, pl += step)
    tail = _mm_or_si128(tail, slot_faults(&sl[i], pl, lim));
  __m256i top = _mm256_max_epu16(top0, top1);
  __m256i bad = _mm256_subs_epu16(top, limit);
  return _mm256_testz_si256(bad, bad) && _mm_movemask_epi8(_mm_cmpeq_epi8(tail, _mm_setzero_si128())) == 0xffff;
}

bool have_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}
#endif

bool slots_sound(const dbgefg_htel *el) {
  const uint32_t n = el->nslots, step = el->slotsz;
  const dbgefg_sk *sl = el->slots;
  uint64_t place = reinterpret_cast<uintptr_t>(slot_data_place(el, 0));
#if defined(__x86_64__) && defined(__GNUC__)
  if (!dbgefg_narrow_seam && have_avx2()) return slots_sound_avx2(sl, n, place, step);
#endif
#if defined(__SSE2__)
  const __m128i limit = _mm_setr_epi16(0, 0, 0, 0, -1, short(step), -1, -1);
  __m128i bad0 = _mm_setzero_si128(), bad1 = _mm_setzero_si128();
  uint32_t i = 0;
  for (; i + 2 <= n; i += 2, place += 2 * uint64_t(step)) {
    bad0 = _mm_or_si128(bad0, slot_faults(&sl[i], place, limit));
    bad1 = _mm_or_si128(bad1, slot_faults(&sl[i + 1], place + step, limit));
  }
  if (i < n) bad0 = _mm_or_si128(bad0, slot_faults(&sl[i], place, limit));
  bad0 = _mm_or_si128(bad0, bad1);
  return _mm_movemask_epi8(_mm_cmpeq_epi8(bad0, _mm_setzero_si128())) == 0xffff;
#else
  uint64_t fault = 0;
  uint32_t over = 0;
  for (uint32_t i = 0; i < n; ++i, place += step) {
    fault |= reinterpret_cast<uintptr_t>(sl[i].data) ^ place;
    over |= (step - uint32_t(sl[i].len)) >> 31;
  }
  return fault == 0 && over == 0;
#endif
}

void dump_entry(dbgc *ctx, const dbgefg_htel *el) {
  size_t size = el->size < size_t(DBGEFG_DUMP_MAX) ? size_t(el->size) : size_t(DBGEFG_DUMP_MAX);
  dbgc_trcprintf(ctx, "GXK: Dumping FC entry (size=%ld):\n", long(size));
  kgsmp *gp = ctx->gp;
  if (gp && gp->kgsfpt_ && gp->kgsfpt_->trace_printf) kghmemdmp(gp, gp->kgsfpt_->trace_printf, el, size);
}

[[noreturn]] void bad_entry(dbgc *ctx, const dbgefg_htel *el, const char *name, int n = 0,
                            uint64_t a = 0, uint64_t b = 0) {
  dump_entry(ctx, el);
  dbgc_ierr(ctx, name, n, a, b);
}

[[noreturn]] void bad_table(dbgc *ctx, const dbgefg_ht *ht, const char *name) {
  dbgc_trcprintf(ctx, "GXK: Dumping FC Hash:\n");
  kgsmp *gp = ctx->gp;
  if (gp && gp->kgsfpt_ && gp->kgsfpt_->trace_printf) kghmemdmp(gp, gp->kgsfpt_->trace_printf, ht, sizeof *ht);
  dbgc_ierr(ctx, name, 0);
}

// h modulo n (nonzero): a mask when n is a power of two, as the tables'
// bucket and slot counts are, without the division the error path would
// otherwise make several times per count.
inline uint32_t mod(uint32_t h, uint32_t n) { return (n & (n - 1)) == 0 ? h & (n - 1) : h % n; }

inline uint32_t bucket_of(const dbgefg_ht *ht, const void *key, uint16_t keylen) {
  return mod(kgghash(key, keylen, 0), ht->nbuckets);
}

// The window's clock: low 32 bits of the centisecond clock.
inline uint32_t now_cs() { return uint32_t(slgcs(nullptr)); }

// Whether the entry's window runs at now. A fresh entry (nothing counted,
// no window yet) has none: it starts one.
inline bool window_runs(const dbgefg_htel *el, uint32_t now) {
  bool fresh = el->ctl.wstart == 0 && el->count == 0;
  return !fresh && uint32_t(now - el->ctl.wstart) < uint32_t(el->ctl.t) * 6000u;
}

void reset_window(dbgefg_htel *el, int force, uint32_t now) {
  if (!force && window_runs(el, now)) return;
  el->count = 0;
  for (uint32_t i = 0; i < el->nslots; ++i) {
    el->slots[i].count = 0;
    el->slots[i].inuse = 0;
  }
  // The start goes last: a cut before it leaves the window expired, so the
  // next user resets it again.
  el->ctl.wstart = now;
}

// hash: the key's kgghash (seed 0).
dbgefg_htel *find(dbgc *ctx, dbgefg_ht *ht, const void *key, uint16_t keylen, uint32_t hash) {
  kgglk *head = &ht->buckets[mod(hash, ht->nbuckets)];
  for (kgglk *l = head->next; l != head; l = l->next) {
    dbgefg_htel *el = el_of(l);
    dbgefgHtElValidate(ctx, el);
    if (el->keylen == keylen && memcmp(el->key, key, keylen) == 0) return el;
  }
  return nullptr;
}

dbgefg_htel *find(dbgc *ctx, dbgefg_ht *ht, const void *key, uint16_t keylen) {
  return find(ctx, ht, key, keylen, kgghash(key, keylen, 0));
}

// Links el at the head of its bucket in the order the list check can
// complete: the element's own links, the head's forward link, then the
// back link of the old first element.
void link_head(kgglk *head, kgglk *l, uint32_t cutbase) {
  kgglk *first = head->next;
  l->next = first;
  l->prev = head;
  if (cutbase) cut(cutbase + 5);
  head->next = l;
  if (cutbase) cut(cutbase + 6);
  first->prev = l;
  if (cutbase) cut(cutbase + 7);
}

// The back link goes first, so a cut after it still finds the element on
// the list (and the list check mends the back link).
void unlink_el(kgglk *l, uint32_t cutbase) {
  kgglk *prev = l->prev, *next = l->next;
  next->prev = prev;
  if (cutbase) cut(cutbase + 2);
  prev->next = next;
  if (cutbase) cut(cutbase + 3);
  l->next = l->prev = l;
  if (cutbase) cut(cutbase + 4);
}

void free_chunk(dbgc *ctx, dbgefg_ht *ht, const char *comment) {
  if (ht->recchunk) kghfre(ctx->gp, ht->heap, &ht->recchunk, KGHAL_FREEABLE, comment);
}

// The slot of sub-key sk: linear probing from its hash. With insert, the
// first free slot on the way takes it; null when absent (or the array is
// full).
dbgefg_sk *find_slot(dbgefg_htel *el, const void *sk, uint16_t sklen, bool insert, uint32_t hash) {
  uint32_t n = el->nslots;
  uint32_t i = mod(hash, n);
  for (uint32_t probes = 0; probes < n; ++probes, i = i + 1 == n ? 0 : i + 1) {
    dbgefg_sk *s = &el->slots[i];
    if (!s->inuse) {
      if (!insert) return nullptr;
      el->rec->slot = i;
      el->rec->state = DBGEFG_REC_SKSLOT;
      cut(DBGEFG_CUT_INC + 4);
      if (sklen) memcpy(s->data, sk, sklen);
      s->len = sklen;
      s->count = 0;
      cut(DBGEFG_CUT_INC + 5);
      s->inuse = 1;
      cut(DBGEFG_CUT_INC + 6);
      el->rec->state = 0;
      cut(DBGEFG_CUT_INC + 7);
      return s;
    }
    if (s->len == sklen && (sklen == 0 || memcmp(s->data, sk, sklen) == 0)) return s;
  }
  return nullptr;
}

// A sub-key longer than a slot's area is kept as its leading bytes.
inline uint16_t sk_len(const dbgefg_htel *el, const void *sk, uint16_t sklen) {
  if (!sk) return 0;
  return sklen > el->slotsz ? el->slotsz : sklen;
}

// The slot of a sub-key as the entry keeps it.
dbgefg_sk *find_sk(dbgefg_htel *el, const void *sk, uint16_t sklen, bool insert) {
  uint16_t len = sk_len(el, sk, sklen);
  return find_slot(el, sk, len, insert, kgghash(sk, len, 0));
}

// Runs body holding the table's gate: busy (the gate refused) gives
// busy_result. The repair of a half-done change runs only under the gate,
// so it never meets another process still inside that change. An error
// inside releases the gate and goes on to the caller.
template <class R, class F>
R with_gate(dbgc *ctx, dbgefg_ht *ht, R busy_result, F &&body) {
  if (!dbgefgGetFCGate(ctx, ht)) return busy_result;
  R out = busy_result;
  kgsmp *gp = ctx->gp;
  kge_protect(
      gp,
      [&] {
        dbgefgHtRecover(ctx, ht);
        out = body();
      },
      [&](int) {
        dbgefgReleaseFCGate(ctx, ht);
        kgerse(gp);
      });
  dbgefgReleaseFCGate(ctx, ht);
  return out;
}

// Argument checks shared by the operations that take a key.
void check_args(dbgc *ctx, dbgefg_ht *ht, const void *key, uint16_t keylen, const char *e1,
                const char *e2) {
  if (!ctx) dbgc_ierr(ctx, "dbgefgHtRecover1", 0);
  if (!ht) dbgc_ierr(ctx, "dbgefgHtRecover2", 0);
  if (!ht->buckets || ht->nbuckets == 0) bad_table(ctx, ht, e1);
  if (!key || keylen == 0) dbgc_ierr(ctx, e2, 2, uint64_t(reinterpret_cast<uintptr_t>(key)), uint64_t(keylen));
}

bool ctl_ok(const dbgefg_countctl *c) { return c && c->n != 0 && c->t != 0; }

// What a caller of dbgefgHtIncCountHashed already has.
struct Given {
  uint32_t hash, skhash, now;
};

int inc_count(dbgc *ctx, dbgefg_ht *ht, const void *key, uint16_t keylen, const void *sk, uint16_t sklen,
              const Given *given) {
  check_args(ctx, ht, key, keylen, "dbgefgHtIncCount1", "dbgefgHtIncCount2");
  return with_gate(ctx, ht, int(DBGEFG_BUSY), [&]() -> int {
    dbgefg_htel *el = find(ctx, ht, key, keylen, given ? given->hash : kgghash(key, keylen, 0));
    if (!el) return DBGEFG_NOENTRY;
    dbgefgHtElValidateFull(ctx, el);
    // A clock read before the gate tells only that the window still runs:
    // another user may have started a later one meanwhile, so a start or
    // restart takes the clock under the gate.
    uint32_t now = given ? given->now : now_cs();
    if (given && !window_runs(el, now)) now = now_cs();
    reset_window(el, 0, now);
    cut(DBGEFG_CUT_INC + 1);
    el->count = sat_inc(el->count);
    cut(DBGEFG_CUT_INC + 2);
    if (el->ctl.disabled) return DBGEFG_PASS;
    uint32_t c = el->count;
    if (el->nslots) {
      ht->recchunk = el;
      ht->recstate = DBGEFG_REC_SUBKEY;
      cut(DBGEFG_CUT_INC + 3);
      // The given hash is of the whole sub-key: an entry whose slots keep
      // less of it hashes what it keeps.
      uint16_t len = sk_len(el, sk, sklen);
      uint32_t h = given && sk && len == sklen ? given->skhash : kgghash(sk, len, 0);
      dbgefg_sk *s = find_slot(el, sk, len, true, h);
      ht->recstate = DBGEFG_REC_NONE;
      ht->recchunk = nullptr;
      cut(DBGEFG_CUT_INC + 8);
      // With every slot taken by other keys the occurrence is not judged.
      if (!s) return DBGEFG_PASS;
      s->count = sat_inc(s->count);
      c = s->count;
      cut(DBGEFG_CUT_INC + 9);
    }
    int r = dbgefgEvalCountControl(&el->ctl, c) ? DBGEFG_PASS : DBGEFG_SUPPRESS;
    cut(DBGEFG_CUT_INC + 10);
    return r;
  });
}

}  // namespace

extern "C" {

dbgefg_countctl *dbgefgResetCountControl(dbgefg_countctl *ctl) {
  if (!ctl) return nullptr;
  ctl->n = 1;
  ctl->l = 1;
  ctl->r = 1;
  ctl->m = 0;
  ctl->t = 60;
  ctl->wstart = 0;
  ctl->disabled = 0;
  return ctl;
}

int dbgefgEvalCountControl(const dbgefg_countctl *ctl, uint32_t c) {
  if (!ctl || c == 0) return 0;
  uint32_t n = ctl->n, l = ctl->l, r = ctl->r, m = ctl->m;
  if (l == 0 && c >= n) return 1;
  uint32_t p = n + l - 1;
  if (p == 0) return 0;
  // One occurrence a period (the defaults) needs no division.
  uint32_t e = p == 1 ? 1 : (c - 1) % p + 1, f = p == 1 ? c - 1 : (c - 1) / p;
  if (e < n) return 0;
  if (r > 0 && f + 1 > r) return 0;
  uint32_t k = (e - n + 1) + l * f;
  if (m > 0 && k > m) return 0;
  return 1;
}

int dbgefgGetFCGate(dbgc *ctx, dbgefg_ht *ht) {
  if (!ctx || !ctx->iparams || !ht || !ht->gate || !ctx->iparams->fc_gate) return 1;
  auto fn = reinterpret_cast<dbgefg_gate_fn>(ctx->iparams->fc_gate);
  return fn(ctx->gp, ht->gate, 0) != 0;
}

int dbgefgReleaseFCGate(dbgc *ctx, dbgefg_ht *ht) {
  if (!ctx || !ctx->iparams || !ht || !ht->gate || !ctx->iparams->fc_gate) return 1;
  auto fn = reinterpret_cast<dbgefg_gate_fn>(ctx->iparams->fc_gate);
  return fn(ctx->gp, ht->gate, 1) != 0;
}

void dbgefgHtElValidate(dbgc *ctx, dbgefg_htel *el) {
  if (!el) dbgc_ierr(ctx, "dbgefgHtElValidate:nullEntry", 0);
  if (el->magic != DBGEFG_MAGIC) bad_entry(ctx, el, "dbgefgHtElValidate:badMagic");
  if (!el->key || el->keylen == 0)
    dbgc_ierr(ctx, "dbgefgHtElValidate:badKey", 2, uint64_t(reinterpret_cast<uintptr_t>(el->key)),
              uint64_t(el->keylen));
  if (el->key != reinterpret_cast<uint8_t *>(el + 1)) bad_entry(ctx, el, "dbgefgHtElValidate:badKeyP");
}

void dbgefgHtElValidateFull(dbgc *ctx, dbgefg_htel *el) {
  dbgefgHtElValidate(ctx, el);
  if (el->ctl.n == 0 || el->ctl.t == 0) bad_entry(ctx, el, "dbgefgHtElValidateFull:badControl");
  if (el->nslots == 0) return;
  if (el->slotsz == 0) bad_entry(ctx, el, "dbgefgHtElValidateFull:badSubKeyLen");
  if (!el->slots)
    dbgc_ierr(ctx, "dbgefgHtElValidateFull:badArr", 2, uint64_t(reinterpret_cast<uintptr_t>(el->slots)),
              uint64_t(el->nslots));
  if (!el->rec) bad_entry(ctx, el, "dbgefgHtElValidateFull:nullRecovEntry");
  uintptr_t want = rec_place(el);
  if (reinterpret_cast<uintptr_t>(el->rec) != want)
    bad_entry(ctx, el, "dbgefgHtElValidateFull:badRecovPointer", 1, want);
  if (reinterpret_cast<uintptr_t>(el->slots) != want + sizeof(dbgefg_skrec))
    bad_entry(ctx, el, "dbgefgHtElValidateFull:badArrPointer");
  // Every slot on every access: one pass that only looks for a fault,
  // then the slow pass that names it.
  if (__builtin_expect(slots_sound(el), 1)) return;
  for (uint32_t i = 0; i < el->nslots; ++i) {
    uint8_t *exp = slot_data_place(el, i);
    if (el->slots[i].data != exp) {
      dump_entry(ctx, el);
      kgesin(ctx->gp, dbgc_fac(ctx), "dbgefgHtElValidateFull:badArrKeyPointer", 3, KGE_NUM(i),
             KGE_HEX(reinterpret_cast<uintptr_t>(exp)), KGE_HEX(reinterpret_cast<uintptr_t>(el->slots[i].data)));
    }
    // A stored length past the area would read beyond the slot.
    if (el->slots[i].len > el->slotsz) bad_entry(ctx, el, "dbgefgHtElValidateFull:badSubKeyLen");
  }
}

void dbgefgHtElResetCount(dbgc *, dbgefg_htel *el, int force) { reset_window(el, force, now_cs()); }

void dbgefgHtRecover(dbgc *ctx, dbgefg_ht *ht) {
  if (!ctx) dbgc_ierr(ctx, "dbgefgHtRecover1", 0);
  if (!ht) dbgc_ierr(ctx, "dbgefgHtRecover2", 0);
  switch (ht->recstate) {
    case DBGEFG_REC_NONE:
      return;
    case DBGEFG_REC_INIT:
      if (ht->buckets) kghfre(ctx->gp, ht->heap, reinterpret_cast<void **>(&ht->buckets), KGHAL_FREEABLE, "dbgefgHtInit-1");
      if (ht->gate) kghfre(ctx->gp, ht->heap, &ht->gate, KGHAL_FREEABLE, "dbgefgHtInit-2");
      ht->nbuckets = 0;
      break;
    case DBGEFG_REC_FREE:
      free_chunk(ctx, ht, "dbgefgHtRecover");
      break;
    case DBGEFG_REC_LINK: {
      auto *el = static_cast<dbgefg_htel *>(ht->recchunk);
      if (el && ht->buckets && ht->recbucket < ht->nbuckets) {
        kgglk *head = &ht->buckets[ht->recbucket];
        if (!kggchk(ctx->gp, head, &el->link)) link_head(head, &el->link, 0);
      }
      break;
    }
    case DBGEFG_REC_UNLINK: {
      auto *el = static_cast<dbgefg_htel *>(ht->recchunk);
      if (el && ht->buckets && ht->nbuckets) {
        kgglk *head = &ht->buckets[bucket_of(ht, el->key, el->keylen)];
        if (kggchk(ctx->gp, head, &el->link)) unlink_el(&el->link, 0);
        el->link.next = el->link.prev = &el->link;
        // The removal is completed: the entry was on its way out.
        ht->recstate = DBGEFG_REC_FREE;
        free_chunk(ctx, ht, "dbgefgHtRemoveEl");
      }
      break;
    }
    case DBGEFG_REC_SUBKEY: {
      auto *el = static_cast<dbgefg_htel *>(ht->recchunk);
      if (el && el->rec && el->rec->state == DBGEFG_REC_SKSLOT) {
        if (el->rec->slot < el->nslots) {
          el->slots[el->rec->slot].inuse = 0;
          el->slots[el->rec->slot].count = 0;
        }
        el->rec->state = 0;
      }
      break;
    }
    default:
      break;
  }
  ht->recchunk = nullptr;
  ht->recstate = DBGEFG_REC_NONE;
}

void dbgefgHtInit(dbgc *ctx, dbgefg_ht *ht, uint16_t nbuckets, kghds *heap, int wantgate) {
  if (!ht) dbgc_ierr(ctx, "dbgefgHtInit2", 0);
  if (nbuckets == 0) dbgc_ierr(ctx, "dbgefgHtInit3", 0);
  if (!heap) dbgc_ierr(ctx, "dbgefgHtInit4", 0);
  ht->heap = heap;
  ht->gate = nullptr;
  ht->buckets = nullptr;
  ht->recstate = DBGEFG_REC_INIT;
  kgsmp *gp = ctx->gp;
  kghalo(gp, heap, size_t(nbuckets) * sizeof(kgglk), 0x7fffffff, nullptr, reinterpret_cast<void **>(&ht->buckets),
         KGHAL_FREEABLE | KGHAL_ZERO, 0, "dbgefgHtInit-1");
  if (wantgate && ctx->iparams && ctx->iparams->fc_gate && ctx->iparams->fc_ctxsz > 0)
    kghalo(gp, heap, ctx->iparams->fc_ctxsz, 0x7fffffff, nullptr, &ht->gate, KGHAL_FREEABLE | KGHAL_ZERO, 0,
           "dbgefgHtInit-2");
  for (uint32_t i = 0; i < nbuckets; ++i) ht->buckets[i].next = ht->buckets[i].prev = &ht->buckets[i];
  ht->nbuckets = nbuckets;
  ht->recstate = DBGEFG_REC_NONE;
}

void dbgefgHtFree(dbgc *ctx, dbgefg_ht *ht) {
  if (!ctx) dbgc_ierr(ctx, "dbgefgHtRecover1", 0);
  if (!ht) dbgc_ierr(ctx, "dbgefgHtRecover2", 0);
  // The owner frees once; the gate is still taken for the repair, when the
  // host gives it, so that the repair never meets a process inside a change.
  if (ht->gate && dbgefgGetFCGate(ctx, ht)) {
    kgsmp *gp = ctx->gp;
    kge_protect(
        gp, [&] { dbgefgHtRecover(ctx, ht); },
        [&](int) {
          dbgefgReleaseFCGate(ctx, ht);
          kgerse(gp);
        });
    dbgefgReleaseFCGate(ctx, ht);
  } else {
    dbgefgHtRecover(ctx, ht);
  }
  if (!ht->buckets || ht->nbuckets == 0) bad_table(ctx, ht, "dbgefgHtFree1");
  for (uint32_t b = 0; b < ht->nbuckets; ++b) {
    kgglk *head = &ht->buckets[b];
    while (head->next != head) {
      dbgefg_htel *el = el_of(head->next);
      dbgefgHtElValidate(ctx, el);
      ht->recchunk = el;
      ht->recstate = DBGEFG_REC_UNLINK;
      unlink_el(&el->link, 0);
      ht->recstate = DBGEFG_REC_FREE;
      free_chunk(ctx, ht, "dbgefgHtRemoveEl");
      ht->recstate = DBGEFG_REC_NONE;
    }
  }
  ht->recchunk = ht->buckets;
  ht->recstate = DBGEFG_REC_FREE;
  ht->buckets = nullptr;
  ht->nbuckets = 0;
  free_chunk(ctx, ht, "dbgefgHtInit-1");
  if (ht->gate) {
    ht->recchunk = ht->gate;
    ht->gate = nullptr;
    free_chunk(ctx, ht, "dbgefgHtInit-2");
  }
  ht->recstate = DBGEFG_REC_NONE;
}

dbgefg_htel *dbgefgHtFindEntry(dbgc *ctx, dbgefg_ht *ht, const void *key, uint16_t keylen) {
  if (!ht) dbgc_ierr(ctx, "dbgefgHtFindEntry1", 0);
  if (!ht->buckets || ht->nbuckets == 0) dbgc_ierr(ctx, "dbgefgHtFindEntry2", 0);
  if (!key || keylen == 0) return nullptr;
  return find(ctx, ht, key, keylen);
}

int dbgefgHtAddSK(dbgc *ctx, dbgefg_ht *ht, const void *key, uint16_t keylen,
                  const dbgefg_countctl *ctl, uint16_t nslots, uint16_t slotsz) {
  if (!ctx) dbgc_ierr(ctx, "dbgefgHtRecover1", 0);
  if (!ht) dbgc_ierr(ctx, "dbgefgHtRecover2", 0);
  if (!ht->buckets || ht->nbuckets == 0) bad_table(ctx, ht, "dbgefgHtAddSK1");
  if (!ctl_ok(ctl)) dbgc_ierr(ctx, "dbgefgHtAddSK2", 0);
  if (!key || keylen == 0)
    dbgc_ierr(ctx, "dbgefgHtAddSK3", 2, uint64_t(reinterpret_cast<uintptr_t>(key)), uint64_t(keylen));
  return with_gate(ctx, ht, 0, [&]() -> int {
    if (find(ctx, ht, key, keylen)) return 0;
    bool sub = nslots > 0 && slotsz > 0;
    size_t size = sizeof(dbgefg_htel) + keylen +
                  (sub ? kSkAlign - 1 + sizeof(dbgefg_skrec) + size_t(nslots) * (slotsz + sizeof(dbgefg_sk)) : 4);
    ht->recchunk = nullptr;
    ht->recstate = DBGEFG_REC_FREE;
    cut(DBGEFG_CUT_ADD + 1);
    kghalo(ctx->gp, ht->heap, size, 0x7fffffff, nullptr, &ht->recchunk, KGHAL_FREEABLE | KGHAL_ZERO, 0,
           "dbgefgHtAddSK-1");
    cut(DBGEFG_CUT_ADD + 2);
    auto *el = static_cast<dbgefg_htel *>(ht->recchunk);
    memset(el, 0, size);
    el->magic = DBGEFG_MAGIC;
    el->key = reinterpret_cast<uint8_t *>(el + 1);
    el->keylen = keylen;
    if (sub) {
      el->nslots = nslots;
      el->slotsz = slotsz;
      el->rec = reinterpret_cast<dbgefg_skrec *>(rec_place(el));
      el->slots = reinterpret_cast<dbgefg_sk *>(el->rec + 1);
      for (uint32_t i = 0; i < nslots; ++i) el->slots[i].data = slot_data_place(el, i);
    }
    memcpy(el->key, key, keylen);
    el->ctl = *ctl;
    el->ctl.wstart = 0;
    el->size = uint32_t(size);
    el->link.next = el->link.prev = &el->link;
    cut(DBGEFG_CUT_ADD + 3);
    uint32_t b = bucket_of(ht, key, keylen);
    ht->recbucket = b;
    ht->recstate = DBGEFG_REC_LINK;
    cut(DBGEFG_CUT_ADD + 4);
    link_head(&ht->buckets[b], &el->link, DBGEFG_CUT_ADD);
    ht->recstate = DBGEFG_REC_NONE;
    ht->recchunk = nullptr;
    cut(DBGEFG_CUT_ADD + 8);
    return 1;
  });
}

int dbgefgHtIncCount(dbgc *ctx, dbgefg_ht *ht, const void *key, uint16_t keylen, const void *sk,
                     uint16_t sklen) {
  return inc_count(ctx, ht, key, keylen, sk, sklen, nullptr);
}

int dbgefgHtIncCountHashed(dbgc *ctx, dbgefg_ht *ht, const void *key, uint16_t keylen, uint32_t hash,
                           const void *sk, uint16_t sklen, uint32_t skhash, uint32_t now) {
  const Given given{hash, skhash, now};
  return inc_count(ctx, ht, key, keylen, sk, sklen, &given);
}

uint32_t dbgefgNow(void) { return now_cs(); }

uint16_t dbgefgHtGetCount(dbgc *ctx, dbgefg_ht *ht, const void *key, uint16_t keylen,
                          const void *sk, uint16_t sklen, int *found) {
  if (found) *found = 0;
  check_args(ctx, ht, key, keylen, "dbgefgHtGetCount1", "dbgefgHtGetCount2");
  return with_gate(ctx, ht, uint16_t(0), [&]() -> uint16_t {
    dbgefg_htel *el = find(ctx, ht, key, keylen);
    if (!el) return 0;
    dbgefgHtElValidateFull(ctx, el);
    dbgefgHtElResetCount(ctx, el, 0);
    if (!el->nslots) {
      if (found) *found = 1;
      return el->count;
    }
    dbgefg_sk *s = find_sk(el, sk, sklen, false);
    if (!s) return 0;
    if (found) *found = 1;
    return s->count;
  });
}

int dbgefgHtResetCount(dbgc *ctx, dbgefg_ht *ht, const void *key, uint16_t keylen, const void *sk,
                       uint16_t sklen) {
  check_args(ctx, ht, key, keylen, "dbgefgHtResetCount:1", "dbgefgHtResetCount:2");
  return with_gate(ctx, ht, 0, [&]() -> int {
    dbgefg_htel *el = find(ctx, ht, key, keylen);
    if (!el) return 0;
    dbgefgHtElValidateFull(ctx, el);
    if (sk && sklen) {
      if (!el->nslots) return 0;
      dbgefg_sk *s = find_sk(el, sk, sklen, false);
      if (!s) return 0;
      s->count = 0;
      return 1;
    }
    dbgefgHtElResetCount(ctx, el, 1);
    return 1;
  });
}

int dbgefgHtUpdate(dbgc *ctx, dbgefg_ht *ht, const void *key, uint16_t keylen,
                   const dbgefg_countctl *ctl, int reset) {
  if (!ctx) dbgc_ierr(ctx, "dbgefgHtRecover1", 0);
  if (!ht) dbgc_ierr(ctx, "dbgefgHtRecover2", 0);
  if (!ht->buckets || ht->nbuckets == 0) bad_table(ctx, ht, "dbgefgHtUpdate1");
  if (!ctl_ok(ctl)) dbgc_ierr(ctx, "dbgefgHtUpdate2", 0);
  if (!key || keylen == 0)
    dbgc_ierr(ctx, "dbgefgHtUpdate3", 2, uint64_t(reinterpret_cast<uintptr_t>(key)), uint64_t(keylen));
  return with_gate(ctx, ht, 0, [&]() -> int {
    dbgefg_htel *el = find(ctx, ht, key, keylen);
    if (!el) return 0;
    dbgefgHtElValidateFull(ctx, el);
    el->ctl.n = ctl->n;
    el->ctl.l = ctl->l;
    el->ctl.r = ctl->r;
    el->ctl.m = ctl->m;
    el->ctl.t = ctl->t;
    if (reset) dbgefgHtElResetCount(ctx, el, 1);
    return 1;
  });
}

int dbgefgHtUpdDisable(dbgc *ctx, dbgefg_ht *ht, const void *key, uint16_t keylen,
                       uint32_t value) {
  check_args(ctx, ht, key, keylen, "dbgefgHtUpdDisable1", "dbgefgHtUpdDisable2");
  return with_gate(ctx, ht, 0, [&]() -> int {
    dbgefg_htel *el = find(ctx, ht, key, keylen);
    if (!el) return 0;
    dbgefgHtElValidateFull(ctx, el);
    el->ctl.disabled = value;
    return 1;
  });
}

int dbgefgHtRemove(dbgc *ctx, dbgefg_ht *ht, const void *key, uint16_t keylen) {
  check_args(ctx, ht, key, keylen, "dbgefgHtRemove1", "dbgefgHtRemove2");
  return with_gate(ctx, ht, 0, [&]() -> int {
    dbgefg_htel *el = find(ctx, ht, key, keylen);
    if (!el) return 0;
    ht->recchunk = el;
    ht->recstate = DBGEFG_REC_UNLINK;
    cut(DBGEFG_CUT_REMOVE + 1);
    unlink_el(&el->link, DBGEFG_CUT_REMOVE);
    ht->recstate = DBGEFG_REC_FREE;
    cut(DBGEFG_CUT_REMOVE + 5);
    free_chunk(ctx, ht, "dbgefgHtRemoveEl");
    cut(DBGEFG_CUT_REMOVE + 6);
    ht->recstate = DBGEFG_REC_NONE;
    cut(DBGEFG_CUT_REMOVE + 7);
    return 1;
  });
}

dbgefg_htel *dbgefgHtStartIt(dbgc *ctx, dbgefg_ht *ht, dbgefg_htit *it) {
  it->ht = ht;
  it->bucket = 0;
  it->cur = nullptr;
  return dbgefgHtNextIt(ctx, it);
}

dbgefg_htel *dbgefgHtNextIt(dbgc *ctx, dbgefg_htit *it) {
  dbgefg_ht *ht = it->ht;
  if (!ht || !ht->buckets) return nullptr;
  kgglk *l = it->cur ? it->cur->link.next : nullptr;
  for (;;) {
    if (it->bucket >= ht->nbuckets) {
      it->cur = nullptr;
      return nullptr;
    }
    kgglk *head = &ht->buckets[it->bucket];
    if (!l) l = head->next;
    if (l != head) {
      it->cur = el_of(l);
      dbgefgHtElValidate(ctx, it->cur);
      return it->cur;
    }
    ++it->bucket;
    l = nullptr;
  }
}

}  // extern "C"
