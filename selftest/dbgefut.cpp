// The flood-control self-tests: count-control arithmetic, the table's
// operations with heap accounting, counting across a time window and
// counter resets with colliding sub-keys; the harness entry dbgefTest.
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/extractor/dbgeapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "selftest/dbgeut.h"

using dbgeut::Rep;

namespace {

constexpr uint16_t kSlots = 10;
constexpr uint16_t kSkLen = 128;
constexpr uint32_t kPermN = 25600;
constexpr uint32_t kNapUs = 61000000;   // just past the one-minute window

const uint32_t kKeyK = 1;
const char kKey0a[] = "This is a test key 1";
const char kKey0b[] = "This is a test key 2345";
const char kKey1[] = "Another key to make sure a different hash";
const char kKey2[] = "fgdfgb gfdg fd dffg dfg dfg";

// The structure is cleared first, so fields not set here are zero. A control with t = 1 has the
// one-minute window that reset_ht sleeps through; the tests that must not see a window end use 60.
dbgefg_countctl ctl(uint16_t n, uint16_t l, uint16_t r, uint16_t m, uint16_t t, uint32_t disabled = 0) {
  dbgefg_countctl c;
  std::memset(&c, 0, sizeof c);
  c.n = n;
  c.l = l;
  c.r = r;
  c.m = m;
  c.t = t;
  c.disabled = disabled;
  return c;
}

// What one test owns: the bare context, the test heap and the generator.
struct Bench {
  dbgc bare;
  kghds *heap = nullptr;
  kggpermctx perm;
  explicit Bench(kgsmp *gp) {
    // Clearing has to come before dbgefgTestInit, which stores gp in the bare context. The other
    // methods take gp from there.
    std::memset(&bare, 0, sizeof bare);
    dbgefgTestInit(gp, &heap, &bare, &perm);
  }
  ~Bench() {
    // The heap goes with the test, so that a run leaves nothing behind.
    kgsmp *gp = bare.gp;
    if (heap) {
      // The order is fixed: the contents of the heap are freed through its descriptor, and only
      // then is the descriptor returned to gp->kgsmpg_, where dbgefgTestInit allocated it.
      kghfrh(gp, heap);
      kghfrf(gp, gp->kgsmpg_, heap, "dbgefgTestFCHt:allocheap");
    }
  }
  uint64_t inuse() {
    uint64_t u = 0, t = 0;
    kgh_heap_sizes(bare.gp, heap, &u, &t);
    return u;
  }
  // Failures of heap accounting or test setup are raised as internal errors, unlike wrong counts,
  // which are written to the report while the test goes on.
  [[noreturn]] void ierr(const char *name) { kgesin(bare.gp, bare.gp->kgefac_, name, 0); }
};

// The judging of one audited increment: PASS expected when pass, else
// SUPPRESS; writes the marker (behind "NF:" when the entry was missing).
template <class Mark>
bool judge(Rep &r, int got, bool pass, Mark &&marker) {
  if (got == (pass ? DBGEFG_PASS : DBGEFG_SUPPRESS)) return true;
  if (got == DBGEFG_NOENTRY) r.p("NF:");
  marker();
  return false;
}

// This follows from the control n 3, l 2, r 2: two occurrences are held back, 3 and 4 pass, 5 and
// 6 are held back, 7 and 8 pass, and after two rounds nothing more passes. A change to the control
// for the first key needs a change here.
bool key0_pass(int occ) { return occ == 3 || occ == 4 || occ == 7 || occ == 8; }
bool key2_pass(int occ) { return occ >= 1 && occ <= 5; }

int inc(Bench &b, dbgefg_ht *ht, const void *key, uint16_t klen, const uint8_t *sk = nullptr) {
  return dbgefgTestGetAndIncCount(&b.bare, ht, key, klen, sk, sk ? kSkLen : 0);
}

// Adds the key with sub-keys under ck, then the three plain keys; false
// (with the failed step written) when an addition failed.
bool add_keys(Bench &b, dbgefg_ht *ht, const dbgefg_countctl &ck, const char *const keys[3],
              const dbgefg_countctl ctls[3], Rep &r) {
  // All four additions are tried even after one fails, so the report shows each failure.
  bool ok = true;
  if (!dbgefgHtAddSK(&b.bare, ht, &kKeyK, sizeof kKeyK, &ck, kSlots, kSkLen)) {
    r.p("RET_ADDSK_KEY  ");
    ok = false;
  }
  for (int k = 0; k < 3; ++k)
    if (!dbgefgHtAddSK(&b.bare, ht, keys[k], uint16_t(strlen(keys[k])), &ctls[k], 0, 0)) {
      r.p("RET_ADD_KEY  ");
      ok = false;
    }
  return ok;
}

void eval_count(Rep &r) {
  struct Set {
    uint16_t n, l, rr, m;
    const char *through;   // '1' at the occurrences let through, 1 to 24
  };
  // The expected strings follow one pattern. A round holds back n - 1 occurrences and then lets l
  // through, r limits the rounds and m the total let through; 0 in l, r or m means no limit. With
  // {3, 5, 3, 7}, occurrences 3 to 7 pass, 8 and 9 do not, 10 and 11 do, and then the total of 7
  // is used up.
  static const Set sets[] = {
      {1, 5, 1, 0, "111110000000000000000000"}, {3, 5, 3, 0, "001111100111110011111000"},
      {3, 5, 3, 7, "001111100110000000000000"}, {2, 2, 0, 0, "011011011011011011011011"},
      {2, 2, 0, 5, "011011010000000000000000"}, {5, 1, 4, 0, "000010000100001000010000"},
      {5, 1, 4, 1, "000010000000000000000000"}, {5, 0, 1, 0, "000011111111111111111111"},
  };
  r.p("EvalCountControlTest: ");
  bool ok = true;
  for (int s = 0; s < 8; ++s) {
    dbgefg_countctl c = ctl(sets[s].n, sets[s].l, sets[s].rr, sets[s].m, 1);
    for (uint32_t occ = 1; occ <= 24; ++occ) {
      bool want = sets[s].through[occ - 1] == '1';
      if ((dbgefgEvalCountControl(&c, occ) != 0) != want) {
        r.p("[%d, %u]  ", s, occ);
        ok = false;
      }
    }
  }
  r.p("%s\n", ok ? "PASS" : "FAIL");
}

void generic_ht(kgsmp *gp, Rep &r) {
  r.p("GenericHtTest: ");
  Bench b(gp);
  bool ok = true;
  uint8_t dummy[kSkLen];
  // This key is never added to the table, so updating and removing it below must both fail.
  dbgefgTestGenKey(dummy, kSkLen, &b.perm);
  if (b.inuse() != 0) b.ierr("dbgefgTestFCHt1");

  dbgefg_ht ht;
  std::memset(&ht, 0, sizeof ht);
  dbgefgHtInit(&b.bare, &ht, 4, b.heap, 0);
  const dbgefg_countctl ck = ctl(1, 1, 2, 0, 60);
  const char *keys[3] = {kKey0a, kKey1, kKey2};
  const dbgefg_countctl ctls[3] = {ctl(3, 2, 2, 0, 60), ctl(3, 2, 2, 0, 60, 1), ctl(1, 5, 1, 0, 60)};
  if (!add_keys(b, &ht, ck, keys, ctls, r)) ok = false;
  if (dbgefgHtAddSK(&b.bare, &ht, keys[0], uint16_t(strlen(keys[0])), &ctls[0], 0, 0)) {
    r.p("RET_ADD_KEY_TWICE  ");
    ok = false;
  }
  // This is the level with all four keys in place. Counting and updating must not change it,
  // removing a key must lower it, and freeing the table must bring it to 0.
  uint64_t u1 = b.inuse();

  for (int k = 0; k < 3; ++k)
    for (int occ = 1; occ <= 11; ++occ) {
      // The second key was added with its control disabled, so every one of its occurrences is
      // expected to pass.
      bool pass = k == 0 ? key0_pass(occ) : k == 1 ? true : key2_pass(occ);
      int got = inc(b, &ht, keys[k], uint16_t(strlen(keys[k])));
      ok &= judge(r, got, pass, [&] { r.p("[%d, %d]  ", k, occ); });
    }

  if (dbgefgHtUpdate(&b.bare, &ht, dummy, kSkLen, &ck, 0)) {
    r.p("RET_UPD_DUMMY_KEY  ");
    ok = false;
  }
  if (!dbgefgHtUpdate(&b.bare, &ht, keys[0], uint16_t(strlen(keys[0])), &ck, 1)) {
    r.p("RET_UPD_KEY  ");
    ok = false;
  }
  for (int occ = 1; occ <= 11; ++occ) {
    int got = inc(b, &ht, keys[0], uint16_t(strlen(keys[0])));
    // The update gave the key the control ck, with l 1 and r 2, so two occurrences pass. The key
    // had already been counted eleven times, so this also shows that its count began anew.
    ok &= judge(r, got, occ <= 2, [&] { r.p("UPD:[%d]  ", occ); });
  }
  if (b.inuse() != u1) b.ierr("dbgefgTestFCHt2");

  if (dbgefgHtRemove(&b.bare, &ht, dummy, kSkLen)) {
    r.p("RET_REM_DUMMY_KEY  ");
    ok = false;
  }
  if (!dbgefgHtRemove(&b.bare, &ht, keys[0], uint16_t(strlen(keys[0])))) {
    r.p("RET_REM_KEY  ");
    ok = false;
  }
  if (inc(b, &ht, keys[0], uint16_t(strlen(keys[0]))) != DBGEFG_NOENTRY) {
    r.p("REMOVE_ENT  ");
    ok = false;
  }
  uint64_t u2 = b.inuse();
  if (!(u2 < u1)) b.ierr("dbgefgTestFCHt3");

  const int rr = ck.r;
  // Ten sub-keys fill the ten slots, and each passes twice and is suppressed the third time, as
  // ck.r is 2. The eleventh, v = 10, finds no free slot, so it cannot be limited and must pass
  // every time. None of this may allocate, as the heap check after the loop shows.
  for (int v = 0; v <= 10; ++v) {
    uint8_t sk[kSkLen];
    dbgefgTestGenKey(sk, kSkLen, &b.perm);
    for (int i = 0; i <= rr; ++i) {
      int got = inc(b, &ht, &kKeyK, sizeof kKeyK, sk);
      ok &= judge(r, got, v == 10 || i < rr, [&] { r.p("[%d, %d]  ", v, i); });
    }
  }
  if (b.inuse() != u2) b.ierr("dbgefgTestFCHt4");
  dbgefgHtFree(&b.bare, &ht);
  if (b.inuse() != 0) b.ierr("dbgefgTestFCHt5");
  r.p("%s\n", ok ? "PASS" : "FAIL");
}

void reset_ht(kgsmp *gp, skgpctx *lpm, Rep &r) {
  r.p("ResetHtTest: ");
  Bench b(gp);
  bool ok = true;
  dbgefg_ht ht;
  std::memset(&ht, 0, sizeof ht);
  dbgefgHtInit(&b.bare, &ht, 4, b.heap, 0);
  const dbgefg_countctl ck = ctl(1, 1, 2, 0, 1);
  const char *keys[3] = {kKey0b, kKey1, kKey2};
  const dbgefg_countctl ctls[3] = {ctl(3, 2, 2, 0, 1), ctl(2, 2, 0, 5, 1), ctl(1, 5, 1, 0, 1)};
  if (!add_keys(b, &ht, ck, keys, ctls, r)) ok = false;
  uint8_t sks[11][kSkLen];
  for (int cyc = 0; cyc < 2; ++cyc) {
    // Both cycles expect the same results, so the counters must have started again in between. The
    // nap outlasts the one-minute window of the controls; without it the counts of the first cycle
    // would still stand.
    if (cyc == 1 && lpm) {
      slos se;
      std::memset(&se, 0, sizeof se);
      skgpnap(&se, lpm, kNapUs, 0);
    }
    for (int k = 0; k < 3; ++k)
      for (int occ = 1; occ <= 11; ++occ) {
        bool pass = k == 0   ? key0_pass(occ)
                    : k == 1 ? (occ == 2 || occ == 3 || occ == 5 || occ == 6 || occ == 8)
                             : key2_pass(occ);
        int got = inc(b, &ht, keys[k], uint16_t(strlen(keys[k])));
        ok &= judge(r, got, pass, [&] { r.p("[%d, %d, %d]  ", cyc, k, occ); });
      }
    for (int v = 0; v <= 10; ++v) {
      // The sub-keys are made once and used again in the second cycle, because the ten slots were
      // given to these very keys. The eleventh is again the one without a slot.
      if (cyc == 0) dbgefgTestGenKey(sks[v], kSkLen, &b.perm);
      for (int i = 0; i <= ck.r; ++i) {
        int got = inc(b, &ht, &kKeyK, sizeof kKeyK, sks[v]);
        ok &= judge(r, got, v == 10 || i < ck.r, [&] { r.p("SK[%d, %d, %d]  ", cyc, v, i); });
      }
    }
  }
  dbgefgHtFree(&b.bare, &ht);
  r.p("%s\n", ok ? "PASS" : "FAIL");
}

void reset_count(kgsmp *gp, Rep &r) {
  r.p("HtResetCountTest: ");
  Bench b(gp);
  uint8_t sa[kSkLen], sb[kSkLen], sc[kSkLen];
  dbgefgTestGenKey(sa, kSkLen, &b.perm);
  // The three sub-keys are chosen by this value: sb must differ from sa in it, and sc must equal
  // it. Resets can then be checked both between unrelated sub-keys and between two that collide.
  const uint32_t ha = kgghash(sa, kSkLen, 0) % kSlots;
  int tries = 0;
  // The search is bounded so that it cannot run forever. The check after the loop, not the number
  // of tries, decides whether a suitable key was found, and raises if not.
  do dbgefgTestGenKey(sb, kSkLen, &b.perm);
  while (kgghash(sb, kSkLen, 0) % kSlots == ha && ++tries < 100);
  if (kgghash(sb, kSkLen, 0) % kSlots == ha) b.ierr("1:dbgefgTestFCHtResetCount");
  tries = 0;
  do dbgefgTestGenKey(sc, kSkLen, &b.perm);
  while (kgghash(sc, kSkLen, 0) % kSlots != ha && ++tries < 100);
  if (kgghash(sc, kSkLen, 0) % kSlots != ha) b.ierr("2:dbgefgTestFCHtResetCount");

  dbgefg_ht ht;
  std::memset(&ht, 0, sizeof ht);
  dbgefgHtInit(&b.bare, &ht, 4, b.heap, 0);
  const dbgefg_countctl ck = ctl(1, 5, 1, 0, 60);
  bool ok = true;
  if (!dbgefgHtAddSK(&b.bare, &ht, &kKeyK, sizeof kKeyK, &ck, kSlots, kSkLen)) {
    r.p("RET_ADDSK_KEY  ");
    ok = false;
  }
  const uint8_t *sk[3] = {sa, sb, sc};
  for (int j = 0; j < 3; ++j) {
    // The low byte of the result tells whether an entry was found to count in; 0 means there was
    // none.
    if ((dbgefgHtIncCount(&b.bare, &ht, &kKeyK, sizeof kKeyK, sk[j], kSkLen) & 0xff) == 0) {
      r.p("1A_NF:[%d] ", j);
      ok = false;
    }
    uint16_t cnt = 0;
    if (!dbgefgUTGetSKCount(&b.bare, &ht, &kKeyK, sizeof kKeyK, sk[j], kSkLen, &cnt)) {
      r.p("1B_NF:[%d] ", j);
      ok = false;
    } else if (cnt != 1) {
      r.p("1B_COUNT:[%d] ", j);
      ok = false;
    }
  }
  // The steps below assume that each sub-key is present with a count of 1, so there is no point in
  // going on otherwise. The table is freed on this path as well.
  if (!ok) {
    r.p("FAIL\n");
    dbgefgHtFree(&b.bare, &ht);
    return;
  }
  // With a null sub-key the length is 0 and the reset applies to the whole key.
  auto reset = [&](const uint8_t *s, const char *nf) {
    if (!dbgefgHtResetCount(&b.bare, &ht, &kKeyK, sizeof kKeyK, s, s ? kSkLen : 0)) {
      r.p("%s", nf);
      ok = false;
    }
  };
  // Reads a sub-key's count: zero wanted when zero, else nonzero.
  auto read = [&](const uint8_t *s, bool zero, const char *nf, const char *bad) {
    uint16_t cnt = 0;
    if (!dbgefgUTGetSKCount(&b.bare, &ht, &kKeyK, sizeof kKeyK, s, kSkLen, &cnt)) {
      r.p("%s", nf);
      ok = false;
    } else if ((cnt == 0) != zero) {
      r.p("%s", bad);
      ok = false;
    }
  };
  auto absent = [&](const uint8_t *s, const char *fnd) {
    uint16_t cnt = 0;
    if (dbgefgUTGetSKCount(&b.bare, &ht, &kKeyK, sizeof kKeyK, s, kSkLen, &cnt)) {
      r.p("%s", fnd);
      ok = false;
    }
  };
  // Resetting one sub-key must set its count to 0 yet leave it in the table, and must not touch
  // the others, not even sc, which collides with sa. The later steps count a reset sub-key again,
  // to show that its entry still works.
  reset(sa, "2_NF ");
  read(sa, true, "2B_NF ", "2_COUNT ");
  read(sb, false, "3B_NF ", "3_COUNT ");
  read(sc, false, "4B_NF ", "4_COUNT ");
  reset(sb, "5_NF ");
  read(sb, true, "5B_NF ", "5_COUNT ");
  read(sc, false, "6B_NF ", "6_COUNT ");
  dbgefgHtIncCount(&b.bare, &ht, &kKeyK, sizeof kKeyK, sa, kSkLen);
  read(sa, false, "7B_NF ", "7_COUNT ");
  reset(sc, "8_NF ");
  read(sc, true, "8B_NF ", "8_COUNT ");
  read(sa, false, "9B_NF ", "9_COUNT ");
  dbgefgHtIncCount(&b.bare, &ht, &kKeyK, sizeof kKeyK, sb, kSkLen);
  read(sb, false, "10B_NF ", "10_COUNT ");
  // Resetting the whole key goes further than resetting a sub-key: the three entries must be gone,
  // not merely zero, so absent is used in place of read.
  reset(nullptr, "11_NF ");
  absent(sa, "12_FND ");
  absent(sb, "13_FND ");
  absent(sc, "14_FND ");
  dbgefgHtFree(&b.bare, &ht);
  r.p("%s\n", ok ? "PASS" : "FAIL");
}

}  // namespace

extern "C" {

void dbgefgTestInit(kgsmp *gp, kghds **heap, dbgc *bare, kggpermctx *perm) {
  // Each output is optional and is skipped when null. The heap comes last, because the function
  // returns early when none is wanted.
  if (perm) kggperminit(perm, kPermN, 0);
  if (bare) bare->gp = gp;
  if (!heap) return;
  *heap = static_cast<kghds *>(kghalf(gp, gp->kgsmpg_, KGH_DS_SIZE(1), 1, 0, "dbgefgTestFCHt:allocheap"));
  kghini(gp, *heap, 4096, gp->kgsmpg_, KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 1, nullptr, nullptr, 0,
         "dbgefgTestInit:heap");
}

// The size argument is not read: kSkLen bytes are always written, so the buffer must hold at least
// that many. Each byte is 32 plus a value from 0 to 63, which gives 32 to 95, printable characters
// that can be shown in an error text.
void dbgefgTestGenKey(uint8_t *buf, uint32_t, kggpermctx *perm) {
  if (!buf || !perm) return;
  std::memset(buf, 0, kSkLen);
  for (uint32_t i = 0; i < kSkLen; ++i) buf[i] = uint8_t((kggperm(perm) & 0x3f) + 32);
}

int dbgefgTestGetAndIncCount(dbgc *ctx, dbgefg_ht *ht, const void *key, uint16_t klen, const void *sk,
                             uint16_t sklen) {
  kgsmp *gp = ctx->gp;
  if (gp->kgsfpt_ && gp->kgsfpt_->trace_printf) {
    kghmemdmp(gp, gp->kgsfpt_->trace_printf, key, klen);
    if (sk) kghmemdmp(gp, gp->kgsfpt_->trace_printf, sk, sklen);
  }
  int fb = 0, fa = 0, f3 = 0;
  // The count is read before the increment and twice after it. If an entry was found, it must have
  // grown by exactly one, compared in 16 bits so that 65535 may wrap to 0; otherwise it must be
  // unchanged. The third read must equal the second, as reading may not count.
  uint16_t before = dbgefgHtGetCount(ctx, ht, key, klen, sk, sklen, &fb);
  int res = dbgefgHtIncCount(ctx, ht, key, klen, sk, sklen);
  uint16_t after = dbgefgHtGetCount(ctx, ht, key, klen, sk, sklen, &fa);
  uint16_t third = dbgefgHtGetCount(ctx, ht, key, klen, sk, sklen, &f3);
  const char *ktext = key ? static_cast<const char *>(key) : "<null>";
  // The length 6 is that of the text "<null>". Keys are passed with their lengths because they
  // need not be terminated.
  const int kl = key ? int(klen) : 6;
  const char *stext = sk ? static_cast<const char *>(sk) : "<null>";
  const int sl = sk ? int(sklen) : 6;
  const char *bad = nullptr;
  if ((res & 0xff) && (fb || fa)) {
    if (after != uint16_t(before + 1)) bad = "dbgefgTestGetAndIncCount1";
  } else if (after != before) {
    bad = "dbgefgTestGetAndIncCount2";
  }
  if (!bad && third != after) bad = "dbgefgTestGetAndIncCount3";
  if (bad)
    kgesin(gp, gp->kgefac_, bad, 7, KGE_NUM(before), KGE_NUM(after), KGE_NUM(res), KGE_NUM(fb), KGE_NUM(fa),
           KGE_TXT(ktext, kl), KGE_TXT(stext, sl));
  return res;
}

// The table entry is inspected directly, without counting. Both length arguments are ignored: the
// key is taken as 4 bytes, the size of kKeyK, and a sub-key as kSkLen. A null sub-key asks for the
// key's own count. When nothing is found the result is 0 and *count holds 1865 in place of the
// caller's old value.
int dbgefgUTGetSKCount(dbgc *ctx, dbgefg_ht *ht, const void *key, uint16_t, const void *sk, uint16_t,
                       uint16_t *count) {
  if (!count) kgesin(ctx->gp, ctx->gp->kgefac_, "dbgefgUTGetSKCount:count", 0);
  *count = 1865;
  dbgefg_htel *el = dbgefgHtFindEntry(ctx, ht, key, 4);
  if (!el) return 0;
  if (!sk) {
    *count = el->count;
    return 1;
  }
  if (!el->slots) return 0;
  for (uint16_t i = 0; i < el->nslots; ++i) {
    const dbgefg_sk &s = el->slots[i];
    // An entry that was reset keeps its slot in use and is still found here with a count of 0,
    // which is how the tests tell a reset sub-key from a removed one.
    if (s.inuse && s.len == kSkLen && std::memcmp(s.data, sk, kSkLen) == 0) {
      *count = s.count;
      return 1;
    }
  }
  return 0;
}

int32_t dbgefgTestEvalCountCnt(char *buf, int32_t size) {
  Rep r(buf, size);
  eval_count(r);
  return r.count();
}
int32_t dbgefgTestFCHt(kgsmp *gp, char *buf, int32_t size) {
  Rep r(buf, size);
  generic_ht(gp, r);
  return r.count();
}
int32_t dbgefgTestFCReset(kgsmp *gp, skgpctx *lpm, char *buf, int32_t size) {
  Rep r(buf, size);
  reset_ht(gp, lpm, r);
  return r.count();
}
int32_t dbgefgTestFCHtResetCount(kgsmp *gp, char *buf, int32_t size) {
  Rep r(buf, size);
  reset_count(gp, r);
  return r.count();
}

int32_t dbgefgTest(kgsmp *gp, skgpctx *lpm, char *buf, int32_t size, int32_t, const char *const *,
                   const int32_t *) {
  // One report for the four tests, so that a cut report stays cut.
  Rep r(buf, size);
  eval_count(r);
  generic_ht(gp, r);
  reset_ht(gp, lpm, r);
  reset_count(gp, r);
  return r.count();
}

int32_t dbgefTest(kgsmp *gp, skgpctx *lpm, char *buf, int32_t size, int32_t argc, const char *const *argv,
                  const int32_t *argl) {
  // Only "help" in the first argument is recognised, and only when both the texts and the lengths
  // are given. Anything else runs all four tests, which with lpm set includes the nap of just over
  // a minute.
  if (argc > 1 && argv && argl && dbgeut::kwmatch(argv[1], argl[1], "help")) {
    Rep r(buf, size);
    r.p("Usage: dbkef_test [help]\n    Running the test without parameters will run all the unit tests\n"
        "      help     : Shows this message\n");
    return r.count();
  }
  return dbgefgTest(gp, lpm, buf, size, argc, argv, argl);
}

}  // extern "C"
