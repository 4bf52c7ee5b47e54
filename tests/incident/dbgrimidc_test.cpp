// Incident-id cache: refills, partial top-ups, several caches from one
// allocation, the dump, and a random series with failing allocations in
// which no id may come out twice.
#include <gtest/gtest.h>

#include <cstdarg>
#include <random>
#include <set>

#include "diag/incident/dbgrimidc.h"
#include "diag/repository/catalog/dbgripsq.h"
#include "incident/incenv.h"
#include "support/printcap.h"

namespace {

class IdCache : public inc::Home {
 protected:
  uint64_t last_seq() {
    uint64_t v = 0;
    EXPECT_EQ(dbgripglsq_get_lastseq(ctx(), DBGRIM_RID_INCIDENT, nullptr, &v), 1) << inc::take(ctx()).text;
    return v;
  }
  uint64_t get(dbgrimidcache *c) {
    uint64_t id = 0;
    EXPECT_EQ(dbgrimgci_get_cache_id(ctx(), c, &id), 1) << inc::take(ctx()).text;
    return id;
  }
  // Sequence allocations fail while the repository is not enabled.
  void fail(bool on) {
    if (on)
      ctx()->hvd_flags &= ~uint32_t(DBGC_HVD_ENABLED);
    else
      ctx()->hvd_flags |= DBGC_HVD_ENABLED;
  }
};

TEST_F(IdCache, NineGetsReserveTwiceAndHandOutConsecutiveIds) {
  dbgrimidcache c;
  ASSERT_EQ(dbgrimic_init_cache(ctx(), &c), 1);
  EXPECT_EQ(c.magic, DBGRIMIDC_MAGIC);
  EXPECT_EQ(c.flags, DBGRIMIDC_F_REFILL);
  uint64_t before = last_seq();
  uint64_t first = get(&c);
  EXPECT_EQ(last_seq(), before + 8);
  EXPECT_EQ(c.flags, DBGRIMIDC_F_FRESH);  // refilled by this get
  for (uint64_t k = 1; k < 8; ++k) {
    EXPECT_EQ(get(&c), first + k);
    EXPECT_EQ(last_seq(), before + 8) << "no sequence write inside a block";
    EXPECT_EQ(c.flags, 0);
  }
  uint64_t ninth = get(&c);
  EXPECT_EQ(last_seq(), before + 16);
  EXPECT_EQ(ninth, first + 8);
  EXPECT_EQ(c.used, 1);
}

TEST_F(IdCache, WithoutAUsableCacheIdsComeStraightFromTheSequence) {
  uint64_t a = get(nullptr), b = get(nullptr);
  EXPECT_EQ(b, a + 1);
  dbgrimidcache bad{};
  bad.magic = 0x1234;
  bad.used = 5;
  bad.flags = 0x3;
  dbgrimidcache copy = bad;
  EXPECT_EQ(get(&bad), b + 1);
  EXPECT_EQ(memcmp(&bad, &copy, sizeof bad), 0);
}

TEST_F(IdCache, PopulateTwiceTopUpAndSeveralCaches) {
  dbgrimidcache c;
  ASSERT_EQ(dbgrimic_init_cache(ctx(), &c), 1);
  ASSERT_EQ(dbgrimpc_populate_cache(ctx(), &c), 1);
  dbgrimidcache once = c;
  // The next value the sequence hands out.
  uint64_t seq = last_seq() + 1;
  ASSERT_EQ(dbgrimpc_populate_cache(ctx(), &c), 1);
  EXPECT_EQ(memcmp(&c, &once, sizeof c), 0);
  EXPECT_EQ(last_seq() + 1, seq);
  // Used 3: the five left move to the front, three new ones follow.
  uint64_t base = c.ids[0];
  for (int i = 0; i < 3; ++i) get(&c);
  ASSERT_EQ(dbgrimpc_populate_cache(ctx(), &c), 1);
  EXPECT_EQ(c.used, 0);
  EXPECT_EQ(c.flags, DBGRIMIDC_F_FRESH);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(c.ids[k], base + 3 + k);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(c.ids[5 + k], seq + k);
  // The same top-up with a failing allocation changes nothing.
  for (int i = 0; i < 3; ++i) get(&c);
  dbgrimidcache partial = c;
  fail(true);
  EXPECT_EQ(dbgrimpc_populate_cache(ctx(), &c), 0);
  fail(false);
  EXPECT_EQ(inc::take(ctx()).num, 48315);
  EXPECT_EQ(memcmp(&c, &partial, sizeof c), 0);

  dbgrimidcache three[3];
  seq = last_seq() + 1;
  ASSERT_EQ(dbgrimipmc_init_and_populate_multiple_caches(ctx(), three, 3), 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(three[i].used, 0);
    EXPECT_EQ(three[i].flags, DBGRIMIDC_F_FRESH);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(three[i].ids[k], seq + 8 * i + k);
  }
  EXPECT_EQ(last_seq() + 1, seq + 24);
  dbgrimidcache untouched[2] = {};
  fail(true);
  EXPECT_EQ(dbgrimipmc_init_and_populate_multiple_caches(ctx(), untouched, 2), 0);
  fail(false);
  inc::take(ctx());
  EXPECT_EQ(untouched[0].magic, 0u);
  EXPECT_EQ(untouched[1].magic, 0u);
}

std::string printed;
int printer(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = qt::vappend(printed, fmt, ap);
  va_end(ap);
  return n;
}

TEST_F(IdCache, DumpAndItsErrors) {
  dbgrimidcache c;
  for (int k = 0; k < 8; ++k) c.ids[k] = 100 + k;
  ASSERT_EQ(dbgrimic_init_cache(ctx(), &c), 1);
  printed.clear();
  ASSERT_EQ(dbgrimdc_dump_cache(ctx(), &c, printer), 1);
  std::string want = "Cache Size = 8\nUsed       = 0\nFlags      = 0x0001\n";
  for (int k = 0; k < 8; ++k) want += "IID[" + std::to_string(k) + "] = " + std::to_string(100 + k) + "\n";
  EXPECT_EQ(printed, want);
  EXPECT_EQ(dbgrimdc_dump_cache(ctx(), nullptr, printer), 0);
  EXPECT_NE(inc::take(ctx()).text.find("dbgrimdc_dump_cache_1"), std::string::npos);
  c.magic = 7;
  EXPECT_EQ(dbgrimdc_dump_cache(ctx(), &c, printer), 0);
  EXPECT_NE(inc::take(ctx()).text.find("dbgrimdc_dump_cache_2"), std::string::npos);
  EXPECT_EQ(dbgrimpc_populate_cache(ctx(), &c), 0);
  EXPECT_NE(inc::take(ctx()).text.find("dbgrimpc_populate_cache_2"), std::string::npos);
  EXPECT_EQ(dbgrimpc_populate_cache(ctx(), nullptr), 0);
  EXPECT_NE(inc::take(ctx()).text.find("dbgrimpc_populate_cache_1"), std::string::npos);
}

TEST_F(IdCache, RandomGetsPopulatesAndFailuresNeverRepeatAnId) {
  std::mt19937 rng(7);
  dbgrimidcache c[2];
  ASSERT_EQ(dbgrimic_init_cache(ctx(), &c[0]), 1);
  ASSERT_EQ(dbgrimic_init_cache(ctx(), &c[1]), 1);
  std::set<uint64_t> out;
  for (int step = 0; step < 400; ++step) {
    dbgrimidcache *x = &c[rng() % 2];
    bool failing = rng() % 4 == 0;
    fail(failing);
    uint64_t id = 0;
    int rc = rng() % 3 ? dbgrimgci_get_cache_id(ctx(), x, &id) : dbgrimpc_populate_cache(ctx(), x);
    fail(false);
    if (!rc) {
      EXPECT_TRUE(failing) << step << ": " << inc::take(ctx()).text;
      inc::take(ctx());
      continue;
    }
    if (id) {
      EXPECT_TRUE(out.insert(id).second) << "id " << id << " handed out twice at step " << step;
      EXPECT_LE(id, last_seq());
    }
    EXPECT_LE(x->used, 8);
  }
  EXPECT_GT(out.size(), 100u);
}

}  // namespace
