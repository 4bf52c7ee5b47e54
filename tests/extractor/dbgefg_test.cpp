// The flood-control counting table: count controls, entries and sub-keys,
// windows under a settable clock, the gate, and damage found on access.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fc_env.h"
#include "kernel/kghchk.h"
#include "support/printcap.h"

using namespace fct;

namespace {

struct EvalCase {
  const char *name;
  dbgefg_countctl c;
  std::string expect;   // '1' let through, '0' suppressed, occurrences from 1
};

TEST(DbgefgEval, DecisionTable) {
  // A period is n - 1 occurrences held back and then l let through; r periods are granted and m
  // caps the total. (3, 3, 2) gives the periods 1 to 5 and 6 to 10, then nothing more. 0 for l, r
  // or m means no limit of that kind.
  const EvalCase cases[] = {
      {"defaults", ctl(1, 1, 1, 0, 60), "10000000000"},
      {"first five", ctl(1, 5, 1, 0, 60), "11111000000"},
      {"3,3,2", ctl(3, 3, 2, 0, 2), "00111001110"},
      {"one per window", ctl(1, 1, 1, 1, 10), "10000000000"},
      {"2,0", ctl(2, 0, 1, 0, 60), "01111111111"},
      {"unlimited periods", ctl(2, 1, 0, 0, 60), "01010101010"},
      {"total cap", ctl(1, 2, 0, 3, 60), "11100000000"},
  };
  for (const auto &c : cases) {
    std::string got;
    for (uint32_t i = 1; i <= c.expect.size(); ++i) got += dbgefgEvalCountControl(&c.c, i) ? '1' : '0';
    EXPECT_EQ(got, c.expect) << c.name;
    // Occurrences are numbered from 1; 0 lies before the first and is not let through under any of
    // these controls.
    EXPECT_EQ(dbgefgEvalCountControl(&c.c, 0), 0) << c.name;
  }
  EXPECT_EQ(dbgefgEvalCountControl(nullptr, 1), 0);
  dbgefg_countctl d;
  // All bits are set beforehand, so a field that the reset left out would show in the checks
  // below.
  memset(&d, 0xff, sizeof d);
  EXPECT_EQ(dbgefgResetCountControl(&d), &d);
  EXPECT_EQ(d.n, 1);
  EXPECT_EQ(d.l, 1);
  EXPECT_EQ(d.r, 1);
  EXPECT_EQ(d.m, 0);
  EXPECT_EQ(d.t, 60);
  EXPECT_EQ(d.wstart, 0u);
  EXPECT_EQ(d.disabled, 0u);
  EXPECT_EQ(dbgefgResetCountControl(nullptr), nullptr);
}

// A private table in the shared heap, outside the block.
struct Table {
  // env is declared before ht and so is destroyed after it; the destructor body frees the table
  // while its heap still exists.
  Env env{true, false};
  dbgefg_ht ht{};
  // The gate test relies on these 16 buckets when it works out recbucket by hand.
  Table() { dbgefgHtInit(env.ctx, &ht, 16, env.heap, 1); }
  ~Table() {
    // A test may have freed the table itself. Its buckets are then null, and dbgefgHtFree raises
    // an error on such a table.
    if (ht.buckets) dbgefgHtFree(env.ctx, &ht);
  }
  int add(const char *k, dbgefg_countctl c, uint16_t nslots = 0, uint16_t slotsz = 0) {
    return dbgefgHtAddSK(env.ctx, &ht, k, len(k), &c, nslots, slotsz);
  }
  int inc(const char *k, const char *sk = nullptr) {
    return dbgefgHtIncCount(env.ctx, &ht, k, len(k), sk, sk ? len(sk) : 0);
  }
  int get(const char *k, const char *sk = nullptr, int *found = nullptr) {
    return dbgefgHtGetCount(env.ctx, &ht, k, len(k), sk, sk ? len(sk) : 0, found);
  }
  std::string series(const char *k, const char *sk, int n) {
    std::string s;
    // Writes the result codes as digits, 1 for let through and 2 for suppressed, so "112" reads as
    // two passed and one held back.
    for (int i = 0; i < n; ++i) s += char('0' + inc(k, sk));
    return s;
  }
};

TEST(DbgefgTable, AddCountReadUpdateDisableRemove) {
  Table t;
  dbgc *ctx = t.env.ctx;
  ASSERT_NE(t.ht.gate, nullptr);
  EXPECT_EQ(t.add("rule", ctl(3, 3, 2, 0, 2)), 1);
  // The first rule under a key wins.
  EXPECT_EQ(t.add("rule", ctl(1, 1, 1, 0, 60)), 0);
  EXPECT_EQ(t.inc("nothing"), DBGEFG_NOENTRY);
  // This is the pattern of (3, 3, 2), which shows that the second add left the controls alone.
  EXPECT_EQ(t.series("rule", nullptr, 11), "22111221112");
  int found = 0;
  EXPECT_EQ(t.get("rule", nullptr, &found), 11);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(t.get("nothing", nullptr, &found), 0);
  EXPECT_EQ(found, 0);
  // New controls, window restarted.
  dbgefg_countctl c = ctl(1, 2, 1, 0, 60);
  // The last argument restarts the window, so the 11 old occurrences are forgotten and the new l =
  // 2 lets two through.
  EXPECT_EQ(dbgefgHtUpdate(ctx, &t.ht, "rule", 4, &c, 1), 1);
  EXPECT_EQ(t.series("rule", nullptr, 3), "112");
  EXPECT_EQ(dbgefgHtUpdate(ctx, &t.ht, "nothing", 7, &c, 1), 0);
  // Disabled: counted, never suppressed.
  EXPECT_EQ(dbgefgHtUpdDisable(ctx, &t.ht, "rule", 4, 1), 1);
  EXPECT_EQ(t.series("rule", nullptr, 3), "111");
  EXPECT_EQ(t.get("rule"), 6);
  EXPECT_EQ(dbgefgHtUpdDisable(ctx, &t.ht, "rule", 4, 0), 1);
  // Three occurrences before and three while disabled make this the 7th, past the limit of 2. Had
  // counting stopped while disabled, the 6 above would be 3.
  EXPECT_EQ(t.inc("rule"), DBGEFG_SUPPRESS);
  // Whole-entry reset restarts the window.
  EXPECT_EQ(dbgefgHtResetCount(ctx, &t.ht, "rule", 4, nullptr, 0), 1);
  EXPECT_EQ(t.get("rule"), 0);
  EXPECT_EQ(t.inc("rule"), DBGEFG_PASS);
  EXPECT_EQ(dbgefgHtResetCount(ctx, &t.ht, "nothing", 7, nullptr, 0), 0);
  // Iteration meets every entry once.
  EXPECT_EQ(t.add("second", ctl(1, 1, 1, 0, 60), 4, 16), 1);
  EXPECT_EQ(t.add("third", ctl(1, 1, 1, 0, 60)), 1);
  dbgefg_htit it;
  std::vector<std::string> keys;
  for (dbgefg_htel *e = dbgefgHtStartIt(ctx, &t.ht, &it); e; e = dbgefgHtNextIt(ctx, &it))
    keys.emplace_back(reinterpret_cast<char *>(e->key), e->keylen);
  // The walk follows the buckets, so its order depends on the hashes; sorting makes it comparable.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"rule", "second", "third"}));
  EXPECT_NE(dbgefgHtFindEntry(ctx, &t.ht, "third", 5), nullptr);
  EXPECT_EQ(dbgefgHtRemove(ctx, &t.ht, "third", 5), 1);
  EXPECT_EQ(dbgefgHtRemove(ctx, &t.ht, "third", 5), 0);
  EXPECT_EQ(dbgefgHtFindEntry(ctx, &t.ht, "third", 5), nullptr);
  EXPECT_EQ(t.inc("third"), DBGEFG_NOENTRY);
  // The calls that answered 0 or DBGEFG_NOENTRY are ordinary results and must not leave an error
  // on the stack.
  EXPECT_EQ(kgetop(t.env.gp), 0);
}

TEST(DbgefgTable, SubKeysCountApartAndFullArraysLetThrough) {
  Table t;
  dbgc *ctx = t.env.ctx;
  // Three slots, which "a", "b" and "TVK 6001 [x]" will use up.
  ASSERT_EQ(t.add("r", ctl(1, 2, 1, 0, 60), 3, 16), 1);
  EXPECT_EQ(t.series("r", "a", 3), "112");
  EXPECT_EQ(t.series("r", "b", 3), "112");
  // A key that is the leading part of another one is a key of its own.
  EXPECT_EQ(t.series("r", "TVK 6001 [x]", 1), "1");
  // "TVK 600" agrees with a stored key in its seven bytes, so the lengths have to be compared as
  // well, or this would read the other key's 1.
  EXPECT_EQ(t.get("r", "TVK 600"), 0);
  EXPECT_EQ(t.get("r", "a"), 3);
  // Every slot taken: another key is counted on the entry, let through.
  EXPECT_EQ(t.series("r", "TVK 600", 4), "1111");
  EXPECT_EQ(t.get("r"), 0);   // the empty key has no slot
  int found = 1;
  EXPECT_EQ(t.get("r", "TVK 600", &found), 0);
  EXPECT_EQ(found, 0);
  // Resetting one key leaves the others.
  EXPECT_EQ(dbgefgHtResetCount(ctx, &t.ht, "r", 1, "a", 1), 1);
  EXPECT_EQ(t.get("r", "a"), 0);
  EXPECT_EQ(t.get("r", "b"), 3);
  EXPECT_EQ(dbgefgHtResetCount(ctx, &t.ht, "r", 1, "zz", 2), 0);
  // A reset slot keeps its key with count 0. That is why "a" can start afresh although the array
  // is still full.
  EXPECT_EQ(t.series("r", "a", 3), "112");
  // A disabled entry leaves its sub-key counts as they are.
  EXPECT_EQ(dbgefgHtUpdDisable(ctx, &t.ht, "r", 1, 1), 1);
  EXPECT_EQ(t.series("r", "b", 2), "11");
  EXPECT_EQ(t.get("r", "b"), 3);
  // A key longer than a slot is kept as its leading bytes.
  ASSERT_EQ(t.add("short", ctl(1, 1, 1, 0, 60), 2, 4), 1);
  EXPECT_EQ(t.series("short", "abcdXYZ", 1), "1");
  // Slots hold 4 bytes here, so both keys become "abcd" and this is the second occurrence of one
  // key.
  EXPECT_EQ(t.series("short", "abcdQ", 1), "2");
}

// A count given its hashes and clock by the caller is the same count: two
// entries fed the same series, one only through dbgefgHtIncCount, the
// other alternating, answer alike at every step (sub-keys longer than a
// slot included).
TEST(DbgefgTable, HashedCountsAreTheSameCounts) {
  Table t;
  for (const char *k : {"rA", "rB"}) ASSERT_EQ(t.add(k, ctl(1, 3, 1, 0, 60), 5, 4), 1);
  for (const char *k : {"fA", "fB"}) ASSERT_EQ(t.add(k, ctl(1, 2, 1, 0, 60)), 1);
  // Does the caller's part: it hashes the full key and sub-key, even where the sub-key is longer
  // than its slot, and passes a clock value along.
  auto hashed = [&](const char *key, const char *sk, uint32_t now) {
    uint16_t kl = len(key), sl = sk ? len(sk) : 0;
    return dbgefgHtIncCountHashed(t.env.ctx, &t.ht, key, kl, kgghash(key, kl, 0), sk, sl,
                                  sk ? kgghash(sk, sl, 0) : 0, now);
  };
  // "abcdXYZ", "abcdQ" and "abcd" share one slot, so with "ab" and "zz" three of the five slots
  // are used and the array does not fill.
  const char *series[][2] = {{"r", "ab"}, {"r", "abcdXYZ"}, {"f", nullptr}, {"r", "abcdQ"},
                             {"r", "ab"}, {"r", "zz"},      {"f", nullptr}, {"r", "abcdXYZ"},
                             {"r", "ab"}, {"f", nullptr},   {"r", "zz"},    {"r", "abcd"}};
  for (int i = 0; i < 3; ++i) {
    for (size_t k = 0; k < sizeof series / sizeof series[0]; ++k) {
      std::string a = std::string(series[k][0]) + "A", b = std::string(series[k][0]) + "B";
      const char *sk = series[k][1];
      int want = t.inc(a.c_str(), sk);
      // The parity of i + k changes from round to round, so over the three rounds each position of
      // the series goes through both calls.
      int got = (i + k) % 2 ? t.inc(b.c_str(), sk) : hashed(b.c_str(), sk, dbgefgNow());
      EXPECT_EQ(got, want) << i << " " << k << " " << b << " " << (sk ? sk : "");
      EXPECT_EQ(t.get(b.c_str(), sk), t.get(a.c_str(), sk)) << i << " " << k;
    }
  }
  // Past the window the given clock restarts it. A clock read before
  // another user restarted the window (older than its start) leaves the
  // count in that window rather than restarting it again.
  EXPECT_EQ(t.inc("fB"), DBGEFG_SUPPRESS);
  advance_min(60);
  uint32_t now = dbgefgNow();
  const dbgefg_htel *e = dbgefgHtFindEntry(t.env.ctx, &t.ht, "fB", 2);
  EXPECT_EQ(hashed("fB", nullptr, now), DBGEFG_PASS);
  EXPECT_EQ(e->ctl.wstart, now);
  // now - 1 lies before the window's start. The unsigned difference is 0xffffffff, which taken
  // plainly would look like a window long over. It has to count as occurrence 2 of the current
  // window, and the next call as occurrence 3, past l = 2.
  EXPECT_EQ(hashed("fB", nullptr, now - 1), DBGEFG_PASS);
  EXPECT_EQ(hashed("fB", nullptr, now - 1), DBGEFG_SUPPRESS);
  EXPECT_EQ(e->ctl.wstart, now);
  EXPECT_EQ(e->count, 3);
}

// A count stops at its largest value: a storm never wraps it back to the
// occurrences that are let through.
TEST(DbgefgTable, CountsStopAtTheirLargestValue) {
  Table t;
  ASSERT_EQ(t.add("flat", ctl(1, 1, 1, 0, 60)), 1);
  ASSERT_EQ(t.add("sub", ctl(1, 1, 1, 0, 60), 4, 8), 1);
  int passed_flat = 0, passed_sub = 0;
  // 70000 is above 65535 on purpose: a 16-bit count that wrapped would reach 1 again at occurrence
  // 65537 and let a second one through.
  for (int i = 0; i < 70000; ++i) {
    passed_flat += t.inc("flat") == DBGEFG_PASS;
    passed_sub += t.inc("sub", "k") == DBGEFG_PASS;
  }
  EXPECT_EQ(passed_flat, 1);
  EXPECT_EQ(passed_sub, 1);
  EXPECT_EQ(t.get("flat"), 65535);
  EXPECT_EQ(t.get("sub", "k"), 65535);
}

TEST(DbgefgWindow, ExpiryRestartsEveryKeyAndFreesTheSlots) {
  Table t;
  dbgc *ctx = t.env.ctx;
  ASSERT_EQ(t.add("r", ctl(1, 1, 1, 0, 2), 2, 8), 1);
  EXPECT_EQ(t.series("r", "a", 2), "12");
  EXPECT_EQ(t.series("r", "b", 2), "12");
  EXPECT_EQ(t.series("r", "c", 1), "1");   // array full
  dbgefg_htel *e = dbgefgHtFindEntry(ctx, &t.ht, "r", 1);
  ASSERT_NE(e, nullptr);
  uint32_t start = e->ctl.wstart;
  // The entry keeps the low 32 bits of the clock, hence the cast.
  EXPECT_EQ(start, uint32_t(g_now_cs));
  // t = 2 minutes is 12000 centiseconds: at 11999 the window still holds, at 12000 it has ended.
  g_now_cs += 2 * 6000 - 1;   // one centisecond short
  EXPECT_EQ(t.series("r", "a", 1), "2");
  g_now_cs += 1;
  EXPECT_EQ(t.series("r", "c", 1), "1");   // a slot was free again
  EXPECT_EQ(e->ctl.wstart, uint32_t(g_now_cs));
  // The restart emptied both slots, so "a" has lost its count and "c" is the one key that holds a
  // slot, as the count of slots in use shows below.
  EXPECT_EQ(t.get("r", "a"), 0);
  EXPECT_EQ(e->count, 1);
  int inuse = 0;
  for (uint32_t i = 0; i < e->nslots; ++i) inuse += e->slots[i].inuse;
  EXPECT_EQ(inuse, 1);
  EXPECT_EQ(t.series("r", "a", 2), "12");
}

TEST(DbgefgWindow, TheClockWrapsWithinAWindow) {
  Table t;
  ASSERT_EQ(t.add("r", ctl(1, 1, 1, 0, 10), 0, 0), 1);
  g_now_cs = 0x1FFFFFFFFull - 3000;   // low 32 bits just short of the wrap
  EXPECT_EQ(t.series("r", nullptr, 2), "12");
  // The low 32 bits go from 0xffffffff - 3000 to 26999, a smaller number, yet the unsigned
  // difference is still 30000, below the 60000 of t = 10.
  g_now_cs += 5 * 6000;               // past the wrap, inside the window
  EXPECT_EQ(t.series("r", nullptr, 1), "2");
  // Now the difference is 60000, exactly the length of the window.
  g_now_cs += 5 * 6000;               // the window ends
  EXPECT_EQ(t.series("r", nullptr, 2), "12");
}

TEST(DbgefgGate, RefusedGateCountsNothingAndRepairWaitsForIt) {
  Table t;
  dbgc *ctx = t.env.ctx;
  ASSERT_EQ(t.add("r", ctl(1, 1, 1, 0, 60), 4, 8), 1);
  EXPECT_EQ(t.inc("r", "a"), DBGEFG_PASS);
  g_refuse = 1;
  // Of the four calls tried under refusal, just the count has a code for it. Add, remove and read
  // answer 0, the same as for nothing done or nothing found.
  EXPECT_EQ(t.inc("r", "a"), DBGEFG_BUSY);
  EXPECT_EQ(t.add("x", ctl(1, 1, 1, 0, 60)), 0);
  EXPECT_EQ(dbgefgHtRemove(ctx, &t.ht, "r", 1), 0);
  EXPECT_EQ(t.get("r", "a"), 0);
  // A half-done link of another process: untouched while the gate is
  // refused, completed by the next user holding it.
  dbgefg_countctl c = ctl(1, 1, 1, 0, 60);
  g_refuse = 0;
  ASSERT_EQ(t.add("y", c), 1);
  dbgefg_htel *y = dbgefgHtFindEntry(ctx, &t.ht, "y", 1);
  ASSERT_NE(y, nullptr);
  kgglk *l = &y->link;
  // Takes y out of its chain but leaves the chunk allocated: the state left by a process that had
  // recorded the link but not yet made it.
  l->prev->next = l->next;
  l->next->prev = l->prev;
  l->next = l->prev = l;
  // The record names the chunk and the bucket of the open change, and a nonzero recstate tells the
  // next user of the table that there is one to finish. The modulus is the table's 16 buckets.
  t.ht.recchunk = y;
  t.ht.recbucket = kgghash("y", 1, 0) % 16;
  t.ht.recstate = DBGEFG_REC_LINK;
  g_refuse = 1;
  EXPECT_EQ(t.inc("y"), DBGEFG_BUSY);
  EXPECT_EQ(t.ht.recstate, uint32_t(DBGEFG_REC_LINK));
  g_refuse = 0;
  // Counts under another key: the repair belongs to the table and does not wait for someone to ask
  // for "y".
  EXPECT_EQ(t.inc("r", "a"), DBGEFG_SUPPRESS);
  EXPECT_EQ(t.ht.recstate, 0u);
  EXPECT_EQ(t.inc("y"), DBGEFG_PASS);
  // 2 and not 3: the attempt answered with DBGEFG_BUSY was not counted.
  EXPECT_EQ(t.get("r", "a"), 2);
}

// Freeing completes a half-done link under the gate, then frees it all.
TEST(DbgefgGate, FreeRepairsUnderTheGate) {
  Env env(true, false);
  dbgefg_ht ht{};
  dbgefgHtInit(env.ctx, &ht, 4, env.heap, 1);
  dbgefg_countctl c = ctl(1, 1, 1, 0, 60);
  ASSERT_EQ(dbgefgHtAddSK(env.ctx, &ht, "y", 1, &c, 2, 8), 1);
  dbgefg_htel *y = dbgefgHtFindEntry(env.ctx, &ht, "y", 1);
  kgglk *l = &y->link;
  // Unlike in the test above, the link inside y still points at its old neighbours. Completing the
  // change has to work from either state.
  l->prev->next = l->next;
  l->next->prev = l->prev;
  ht.recchunk = y;
  ht.recbucket = kgghash("y", 1, 0) % 4;
  ht.recstate = DBGEFG_REC_LINK;
  int gets = g_gets;
  std::string errs;
  EXPECT_EQ(caught(env.gp, [&] { dbgefgHtFree(env.ctx, &ht); }, &errs), 0) << errs;
  // The gate is obtained once for the repair and the freeing together, so no other user can get in
  // between the two.
  EXPECT_EQ(g_gets, gets + 1);
  EXPECT_EQ(ht.buckets, nullptr);
  EXPECT_EQ(ht.gate, nullptr);
  EXPECT_EQ(ht.recstate, 0u);
  EXPECT_EQ(caught(env.gp, [&] { kghchk_new(env.gp, env.heap); }, &errs), 0) << errs;
}

TEST(DbgefgGate, WithoutGateFunctionTheGateCountsAsObtained) {
  Env env(false, false);
  dbgefg_ht ht{};
  dbgefgHtInit(env.ctx, &ht, 4, env.heap, 1);
  // Without a gate function the table has no gate. The calls below have to take that null as
  // obtained, and g_gets at 0 shows that none was asked for.
  EXPECT_EQ(ht.gate, nullptr);
  dbgefg_countctl c = ctl(1, 1, 1, 0, 60);
  EXPECT_EQ(dbgefgHtAddSK(env.ctx, &ht, "k", 1, &c, 0, 0), 1);
  EXPECT_EQ(dbgefgHtIncCount(env.ctx, &ht, "k", 1, nullptr, 0), DBGEFG_PASS);
  EXPECT_EQ(g_gets, 0);
  dbgefgHtFree(env.ctx, &ht);
  EXPECT_EQ(ht.buckets, nullptr);
}

// At file scope because its address is a template argument of print_into; the test clears it
// before each case.
std::string g_trace;
constexpr auto trace_printf = qt::print_into<&g_trace, int, kgsmp>;

struct ErrCase {
  const char *name;
  // A std::function and not a plain pointer, since several cases capture the tables and controls
  // of the test.
  std::function<void(dbgc *, dbgefg_ht *)> call;
  const char *error;
  const char *dump;   // line before a dump, or null
};

TEST(DbgefgErrors, ArgumentsAndDamage) {
  Table t;
  dbgc *ctx = t.env.ctx;
  ASSERT_EQ(t.add("r", ctl(1, 1, 1, 0, 60), 4, 8), 1);
  // Zeroed and not set up, so its buckets are null.
  dbgefg_ht empty{};
  // One control set with n = 0 and one with t = 0, the two values that add and update have to
  // refuse, next to a sound set for the cases about other arguments.
  dbgefg_countctl bad_n = ctl(0, 1, 1, 0, 60), bad_t = ctl(1, 1, 1, 0, 0), good = ctl(1, 1, 1, 0, 60);
  auto entry = [&](dbgefg_ht *ht) { return dbgefgHtFindEntry(ctx, ht, "r", 1); };
  const ErrCase cases[] = {
      {"null table", [](dbgc *c, dbgefg_ht *) { dbgefgHtIncCount(c, nullptr, "r", 1, nullptr, 0); },
       "dbgefgHtRecover2", nullptr},
      {"no buckets inc", [&](dbgc *c, dbgefg_ht *) { dbgefgHtIncCount(c, &empty, "r", 1, nullptr, 0); },
       "dbgefgHtIncCount1", "GXK: Dumping FC Hash:\n"},
      {"no buckets reset", [&](dbgc *c, dbgefg_ht *) { dbgefgHtResetCount(c, &empty, "r", 1, nullptr, 0); },
       "dbgefgHtResetCount:1", "GXK: Dumping FC Hash:\n"},
      {"no buckets free", [&](dbgc *c, dbgefg_ht *) { dbgefgHtFree(c, &empty); }, "dbgefgHtFree1",
       "GXK: Dumping FC Hash:\n"},
      {"null key", [](dbgc *c, dbgefg_ht *h) { dbgefgHtIncCount(c, h, nullptr, 1, nullptr, 0); },
       "dbgefgHtIncCount2", nullptr},
      {"empty key remove", [](dbgc *c, dbgefg_ht *h) { dbgefgHtRemove(c, h, "r", 0); }, "dbgefgHtRemove2",
       nullptr},
      {"add n 0", [&](dbgc *c, dbgefg_ht *h) { dbgefgHtAddSK(c, h, "q", 1, &bad_n, 0, 0); }, "dbgefgHtAddSK2",
       nullptr},
      {"update t 0", [&](dbgc *c, dbgefg_ht *h) { dbgefgHtUpdate(c, h, "r", 1, &bad_t, 0); }, "dbgefgHtUpdate2",
       nullptr},
      {"add null key", [&](dbgc *c, dbgefg_ht *h) { dbgefgHtAddSK(c, h, nullptr, 0, &good, 0, 0); },
       "dbgefgHtAddSK3", nullptr},
      {"init count 0", [&](dbgc *c, dbgefg_ht *) { dbgefgHtInit(c, &empty, 0, t.env.heap, 0); }, "dbgefgHtInit3",
       nullptr},
      {"find no table", [](dbgc *c, dbgefg_ht *) { dbgefgHtFindEntry(c, nullptr, "r", 1); },
       "dbgefgHtFindEntry1", nullptr},
      {"bad magic",
       [&](dbgc *c, dbgefg_ht *h) {
         entry(h)->magic ^= 1;
         dbgefgHtIncCount(c, h, "r", 1, nullptr, 0);
       },
       "dbgefgHtElValidate:badMagic", "GXK: Dumping FC entry (size="},
      {"bad controls",
       [&](dbgc *c, dbgefg_ht *h) {
         entry(h)->ctl.t = 0;
         dbgefgHtIncCount(c, h, "r", 1, "a", 1);
       },
       "dbgefgHtElValidateFull:badControl", "GXK: Dumping FC entry (size="},
      {"bad slot pointer",
       [&](dbgc *c, dbgefg_ht *h) {
         // A slot's pointer has to be the exact place of its key bytes, so a shift by one is
         // found. This case goes through the read, which makes the full check just as the count
         // does.
         entry(h)->slots[2].data += 1;
         dbgefgHtGetCount(c, h, "r", 1, "a", 1, nullptr);
       },
       "dbgefgHtElValidateFull:badArrKeyPointer", "GXK: Dumping FC entry (size="},
      {"bad stored length",
       [&](dbgc *c, dbgefg_ht *h) {
         // The slots are 8 bytes long, so a stored length of 9 would reach past the key's area.
         entry(h)->slots[1].len = 9;
         dbgefgHtIncCount(c, h, "r", 1, "a", 1);
       },
       "dbgefgHtElValidateFull:badSubKeyLen", "GXK: Dumping FC entry (size="},
  };
  kgsf sf = *t.env.gp->kgsfpt_;
  std::string &trace = g_trace;
  sf.trace_printf = trace_printf;
  const kgsf *saved = t.env.gp->kgsfpt_;
  t.env.gp->kgsfpt_ = &sf;
  for (const auto &c : cases) {
    // Each case starts from a sound entry.
    dbgefg_htel *e = entry(&t.ht);
    // The slots lie behind a pointer, so restoring *e alone would not undo damage to a slot;
    // header and slots are saved apart. The array of 4 matches the slots asked for above.
    dbgefg_htel copy = *e;
    dbgefg_sk slots[4];
    memcpy(slots, e->slots, sizeof slots);
    trace.clear();
    std::string errs;
    EXPECT_NE(caught(t.env.gp, [&] { c.call(ctx, &t.ht); }, &errs), 0) << c.name;
    EXPECT_NE(errs.find(c.error), std::string::npos) << c.name << ": " << errs;
    // Refused arguments dump nothing, while a table without buckets or a damaged entry is dumped.
    // rfind with position 0 demands that the dump comes first in the trace.
    if (c.dump)
      EXPECT_EQ(trace.rfind(c.dump, 0), 0u) << c.name << ": " << trace.substr(0, 80);
    else
      EXPECT_EQ(trace.find("GXK: Dumping"), std::string::npos) << c.name;
    *e = copy;
    memcpy(e->slots, slots, sizeof slots);
    // The gate was given back: the next count goes through.
    EXPECT_NE(t.inc("r", "a"), DBGEFG_BUSY) << c.name;
  }
  // sf is destroyed before t, whose destructor still frees the table, so the pointer must not be
  // left on sf.
  t.env.gp->kgsfpt_ = saved;
}

// The full check on a count looks at every slot: damage to any word of a
// slot's pointer, or a stored length past the area, is found wherever the
// slot lies (the check takes slots in runs, then one by one), on each of
// its paths; sound slots with any count, flag, padding or a full-length
// key pass.
TEST(DbgefgErrors, EverySlotIsCheckedOnEachCount) {
  struct Damage {
    const char *name;
    std::function<void(dbgefg_sk &)> apply;
    const char *error;
  };
  auto flip = [](int bit) {
    return [bit](dbgefg_sk &s) {
      // Bits 0 and 20 lie in the lower 32-bit half of a pointer, 40 and 63 in the upper one, so a
      // check that looked at one half alone would miss some of them.
      s.data = reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(s.data) ^ (uintptr_t(1) << bit));
    };
  };
  const char *bad_ptr = "dbgefgHtElValidateFull:badArrKeyPointer";
  const Damage damages[] = {
      {"pointer bit 0", flip(0), bad_ptr},
      {"pointer bit 20", flip(20), bad_ptr},
      {"pointer bit 40", flip(40), bad_ptr},
      {"pointer bit 63", flip(63), bad_ptr},
      {"null pointer", [](dbgefg_sk &s) { s.data = nullptr; }, bad_ptr},
      {"length one past", [](dbgefg_sk &s) { s.len = 9; }, "dbgefgHtElValidateFull:badSubKeyLen"},
      {"length all ones", [](dbgefg_sk &s) { s.len = 0xffff; }, "dbgefgHtElValidateFull:badSubKeyLen"},
  };
  // 7, 8 and 9 lie just below, on and above a multiple of eight, and 23 is 2 * 8 + 7, so that both
  // full runs and slots left over are met; 512 is the size the block's own rules use.
  const uint16_t sizes[] = {1, 7, 8, 9, 23, 512};
  for (int narrow = 0; narrow < 2; ++narrow) {
    // Chooses between the paths of the check. The seam outlives the test, so it is set back to 0
    // at the end.
    dbgefg_narrow_seam = narrow;
    for (uint16_t n : sizes) {
      Table t;
      ASSERT_EQ(t.add("r", ctl(1, 1, 1, 0, 60), n, 8), 1);
      dbgefg_htel *e = dbgefgHtFindEntry(t.env.ctx, &t.ht, "r", 1);
      ASSERT_NE(e, nullptr);
      // Whatever a sound slot holds besides its pointer passes.
      for (uint16_t i = 0; i < n; ++i) {
        e->slots[i].count = 0xffff;
        // 8 is the slot size and the greatest length that may be stored; the 9 among the damages
        // is one past it.
        e->slots[i].len = 8;
        e->slots[i].inuse = uint8_t(i & 1);
        // Fills the bytes between inuse and the end of the struct. A check that takes several
        // slots at once may read them and must not mistake them for damage.
        memset(reinterpret_cast<uint8_t *>(&e->slots[i]) + offsetof(dbgefg_sk, inuse) + 1, 0xff,
               sizeof(dbgefg_sk) - offsetof(dbgefg_sk, inuse) - 1);
      }
      std::string where = "narrow " + std::to_string(narrow) + " nslots " + std::to_string(n);
      // No sub-key is given, and the slots are checked all the same.
      EXPECT_EQ(caught(t.env.gp, [&] { dbgefgHtIncCount(t.env.ctx, &t.ht, "r", 1, nullptr, 0); }), 0) << where;
      // First, middle and last slot; for n = 1 all three are slot 0.
      const uint16_t at[] = {0, uint16_t(n / 2), uint16_t(n - 1)};
      for (uint16_t i : at) {
        for (const auto &d : damages) {
          dbgefg_sk saved = e->slots[i];
          d.apply(e->slots[i]);
          std::string errs;
          EXPECT_NE(caught(t.env.gp, [&] { dbgefgHtIncCount(t.env.ctx, &t.ht, "r", 1, nullptr, 0); }, &errs), 0)
              << where << " slot " << i << ": " << d.name;
          EXPECT_NE(errs.find(d.error), std::string::npos) << where << " slot " << i << ": " << d.name << ": "
                                                            << errs;
          // Put back at once, so that the next damage is the sole one in the array and its error
          // cannot come from this one.
          e->slots[i] = saved;
        }
      }
      // A clean pass after the raised errors: the slots are as before and the count still goes
      // through.
      EXPECT_EQ(caught(t.env.gp, [&] { dbgefgHtIncCount(t.env.ctx, &t.ht, "r", 1, nullptr, 0); }), 0) << where;
    }
  }
  dbgefg_narrow_seam = 0;
}

// A random series of changes checked against a model of entries, windows
// and sub-keys.
struct ModelEntry {
  dbgefg_countctl c;
  uint16_t nslots;
  uint32_t count = 0;
  bool started = false;
  uint32_t wstart = 0;
  uint32_t disabled = 0;
  std::map<std::string, uint32_t> slots;
  void window(uint32_t now, bool force) {
    // The unsigned 32-bit difference stays right when the clock wraps. One minute is 6000
    // centiseconds, so t = 3 ends at 18000; a difference equal to the length already ends the
    // window.
    if (!force && started && uint32_t(now - wstart) < uint32_t(c.t) * 6000u) return;
    count = 0;
    // A restart forgets the sub-keys as well, which frees their slots for others.
    slots.clear();
    wstart = now;
    started = true;
  }
};

TEST(DbgefgModel, RandomSeriesMatchesTheModel) {
  Table t;
  dbgc *ctx = t.env.ctx;
  // The fixed seed gives the same random numbers in each run, so a failing step can be met again.
  std::mt19937 rng(79);
  std::map<std::string, ModelEntry> model;
  const char *keys[] = {"k1", "k2", "k3", "k4"};
  const char *subs[] = {"a", "b", "c", "ab", "abc"};
  auto rnd = [&](uint32_t n) { return uint32_t(rng() % n); };
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE(step);
    // On about one step in ten the clock moves, by at most 3 * 3000 + 99 = 9099. Windows last 6000
    // to 18000, so some jumps end a window and others fall inside it.
    if (rnd(10) == 0) g_now_cs += rnd(4) * 3000 + rnd(100);
    uint32_t now = uint32_t(g_now_cs);
    std::string k = keys[rnd(4)];
    auto it = model.find(k);
    ModelEntry *m = it == model.end() ? nullptr : &it->second;
    // Cases 0 to 4 change the table or reset counts; the other seven of the twelve count, so
    // entries gather occurrences between the changes.
    switch (rnd(12)) {
      case 0: {
        dbgefg_countctl c = ctl(uint16_t(1 + rnd(3)), uint16_t(rnd(4)), uint16_t(rnd(3)), uint16_t(rnd(4)),
                                uint16_t(1 + rnd(3)));
        // Either no slots or 2 to 4 of them against five sub-keys, so full arrays do occur.
        uint16_t ns = uint16_t(rnd(2) ? 0 : 2 + rnd(3));
        int r = dbgefgHtAddSK(ctx, &t.ht, k.data(), uint16_t(k.size()), &c, ns, 8);
        ASSERT_EQ(r, m ? 0 : 1);
        if (!m) {
          ModelEntry e;
          e.c = c;
          e.nslots = ns;
          model[k] = e;
        }
        break;
      }
      case 1: {
        int r = dbgefgHtRemove(ctx, &t.ht, k.data(), uint16_t(k.size()));
        ASSERT_EQ(r, m ? 1 : 0);
        model.erase(k);
        break;
      }
      case 2: {
        dbgefg_countctl c = ctl(uint16_t(1 + rnd(3)), uint16_t(rnd(4)), uint16_t(rnd(3)), 0, uint16_t(1 + rnd(3)));
        int reset = int(rnd(2));
        ASSERT_EQ(dbgefgHtUpdate(ctx, &t.ht, k.data(), uint16_t(k.size()), &c, reset), m ? 1 : 0);
        if (m) {
          // New controls leave the running window and the disabled flag alone, so the model
          // carries both over.
          uint32_t ws = m->c.wstart, dis = m->c.disabled;
          m->c = c;
          m->c.wstart = ws;
          m->c.disabled = dis;
          // Without a reset the occurrences gathered so far stay and are judged by the new
          // controls from here on.
          if (reset) m->window(now, true);
        }
        break;
      }
      case 3: {
        uint32_t v = rnd(2);
        ASSERT_EQ(dbgefgHtUpdDisable(ctx, &t.ht, k.data(), uint16_t(k.size()), v), m ? 1 : 0);
        if (m) m->disabled = v;
        break;
      }
      case 4: {
        std::string s = subs[rnd(5)];
        bool whole = rnd(2);
        int r = dbgefgHtResetCount(ctx, &t.ht, k.data(), uint16_t(k.size()), whole ? nullptr : s.data(),
                                   whole ? 0 : uint16_t(s.size()));
        int want = 0;
        if (m && whole) {
          m->window(now, true);
          want = 1;
        } else if (m && m->nslots && m->slots.count(s)) {
          // Resetting a sub-key sets its slot to 0 but keeps it taken, and touches neither the
          // entry's count nor its window. A sub-key without a slot gives 0.
          m->slots[s] = 0;
          want = 1;
        }
        ASSERT_EQ(r, want);
        break;
      }
      default: {
        std::string s = subs[rnd(5)];
        int r = dbgefgHtIncCount(ctx, &t.ht, k.data(), uint16_t(k.size()), s.data(), uint16_t(s.size()));
        int want = DBGEFG_NOENTRY;
        if (m) {
          // The window is settled before the count, so the occurrence that finds it expired
          // becomes number 1 of the new one.
          m->window(now, false);
          m->count = std::min<uint32_t>(m->count + 1, 65535);
          uint32_t c = m->count;
          want = DBGEFG_PASS;
          // A disabled entry counts on the entry alone: the occurrence passes, and no slot is
          // raised or taken.
          if (!m->disabled) {
            bool judged = true;
            if (m->nslots) {
              // A new sub-key that meets a full array gets no slot; the occurrence is not judged
              // and passes. Otherwise the sub-key's own count replaces the entry's in the
              // decision.
              if (!m->slots.count(s) && m->slots.size() >= m->nslots) judged = false;
              else c = ++m->slots[s];
            }
            if (judged && !dbgefgEvalCountControl(&m->c, c)) want = DBGEFG_SUPPRESS;
          }
        }
        ASSERT_EQ(r, want) << k << "/" << s;
        if (m) {
          int found = 0;
          uint16_t got = dbgefgHtGetCount(ctx, &t.ht, k.data(), uint16_t(k.size()), nullptr, 0, &found);
          // A read without a sub-key gives the entry's count when there are no slots. With slots
          // it asks for the empty key, which has none, since the counts in this test all name a
          // sub-key.
          if (!m->nslots) {
            EXPECT_EQ(got, m->count);
          } else {
            EXPECT_EQ(found, 0);
          }
        }
        break;
      }
    }
  }
  // No step of the series, refused adds and missing entries included, may leave an error behind.
  EXPECT_EQ(kgetop(t.env.gp), 0);
}

}  // namespace
