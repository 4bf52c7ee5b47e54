// Client event settings: lookups filled from the profile or the platform's
// event check, stored levels, cached positions and the list under threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "client/kpedbgev.h"
#include "client_env.h"
#include "platform/runtime/slcl.h"

namespace {

using ct::Env;
using ct::Record;

int32_t platform_levels(void *, int32_t event) { return event == 100 ? 7 : event == 10842 ? 3 : 0; }

struct EventList : ::testing::Test {
  Env u{"TVK_TCI_UCBPKG", nullptr};
  Record rec;
  ct::Gctx g;
  kpggpg_t pg{};
  std::string dir = ct::tmpdir();
  void SetUp() override {
    uint32_t mode = KPUMM_MD_CLIENT | KPUMM_MD_THREADED;
    ASSERT_EQ(rec.pin(&mode), 0);
    ASSERT_EQ(g.init(), 0);
    pg.evl_kpggpg = kpedbgevinit();
    ASSERT_NE(pg.evl_kpggpg, nullptr);
    g.ctx->kpggpg_ = &pg;
    skgupec_seam = platform_levels;
  }
  void TearDown() override {
    skgupec_seam = nullptr;
    kpedbgevterm(pg.evl_kpggpg);
    std::filesystem::remove_all(dir);
  }
  void profile(const std::string &text) {
    std::string path = dir + "/profile.ora";
    std::ofstream(path) << text;
    // In place of the profile that the start-up read; diagnostics off
    // unless the test switches them on.
    kpummgl_t *r = rec.get();
    r->ev10842_kpummgl = nullptr;
    r->ev10842l_kpummgl = 0;
    if (r->profile_kpummgl) nigtrm(r->profile_kpummgl);
    r->profile_kpummgl = nullptr;
    kpummstclr(r, KPUMM_ST_DBG);
    uintptr_t parms[NLPA_PARM_WORDS] = {};
    parms[NLPA_PARM_PATH] = reinterpret_cast<uintptr_t>(path.c_str());
    ASSERT_EQ(nigini2(&rec.get()->profile_kpummgl, 1, parms, nullptr, nullptr), 0);
  }
  kgsmp *ctx() { return g.ctx.get(); }
  kopdar *list() { return pg.evl_kpggpg; }
  uint32_t lookups() { return rec.get()->profile_kpummgl->tab_nlpaprof.lookups_nlpatab; }
};

TEST_F(EventList, TheProfileIsReadOnceForAnEvent) {
  profile("# events of the client\nEVENT_10842 = 5\n  event_200=12  \nEVENT_300 = high\n");
  kpummstset(rec.get(), KPUMM_ST_DBG);
  EXPECT_EQ(kpedbgevpec(ctx(), 10842), 5);
  EXPECT_EQ(list()->next_kopdar, 2);
  uint32_t reads = lookups();
  EXPECT_EQ(reads, 1u);
  EXPECT_EQ(kpedbgevpec(ctx(), 10842), 5);
  EXPECT_EQ(lookups(), reads);
  EXPECT_EQ(list()->next_kopdar, 2);
  // Names are compared without case; a value that is no number gives way
  // to the platform's check, as does an absent one.
  EXPECT_EQ(kpedbgevpec(ctx(), 200), 12);
  EXPECT_EQ(kpedbgevpec(ctx(), 300), 0);
  EXPECT_EQ(kpedbgevpec(ctx(), 100), 7);
  EXPECT_EQ(list()->next_kopdar, 5);
}

TEST_F(EventList, WithDiagnosticsOffThePlatformAnswersAndIsStoredEvenWhenZero) {
  profile("EVENT_10842 = 5\n");
  EXPECT_EQ(kpedbgevpec(ctx(), 10842), 3);
  EXPECT_EQ(lookups(), 0u);
  EXPECT_EQ(kpedbgevpec(ctx(), 555), 0);
  EXPECT_EQ(list()->next_kopdar, 3);
  kpedbgev_t *e = nullptr;
  int32_t pos = -1;
  ASSERT_EQ(kpedbgevIsEVTInList(list(), 555, &e, &pos), 1);
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(e->level_kpedbgev, 0);
  // Once stored, the platform's answer is not asked again.
  skgupec_seam = nullptr;
  EXPECT_EQ(kpedbgevpec(ctx(), 10842), 3);
  EXPECT_EQ(kpedbgevIsEVTInList(list(), 999, &e, &pos), 0);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(pos, 0);
}

TEST_F(EventList, StoredLevelsAndCachedPositions) {
  kpedbgevsc(ctx(), 40, 4, 0);
  kpedbgevsc(ctx(), 41, 1, 0);
  int32_t pos = 0;
  EXPECT_EQ(kpedbgevgc(ctx(), 41, &pos), 1);
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(kpedbgevgc(ctx(), 41, &pos), 1);
  // An update at a position that holds another event changes nothing.
  kpedbgevsc(ctx(), 41, 9, 1);
  EXPECT_EQ(kpedbgevgc(ctx(), 41, &pos), 1);
  kpedbgevsc(ctx(), 41, 9, 2);
  EXPECT_EQ(kpedbgevgc(ctx(), 41, &pos), 9);
  // A cached position that now holds another event answers 0 once and is reset.
  pos = 1;
  EXPECT_EQ(kpedbgevgc(ctx(), 41, &pos), 0);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(kpedbgevgc(ctx(), 41, &pos), 9);
  EXPECT_EQ(pos, 2);
  pos = 77;   // past the end
  EXPECT_EQ(kpedbgevgc(ctx(), 40, &pos), 0);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(kpedbgevgc(ctx(), 40, nullptr), 0);
  EXPECT_EQ(list()->next_kopdar, 3);
}

TEST_F(EventList, ManyEventsGrowTheListPastItsFirstChunk) {
  for (int32_t ev = 1; ev <= 600; ++ev) kpedbgevsc(ctx(), ev, ev % 13, 0);
  EXPECT_EQ(list()->level_kopdar, 1);
  for (int32_t ev = 1; ev <= 600; ++ev) {
    int32_t pos = 0;
    ASSERT_EQ(kpedbgevgc(ctx(), ev, &pos), ev % 13);
    EXPECT_EQ(pos, ev);
  }
}

TEST_F(EventList, ThreadsLookingUpAndStoringKeepOneEntryPerEvent) {
  auto work = [&](int seed) {
    for (int i = 0; i < 400; ++i) {
      int32_t ev = 1000 + (i * 7 + seed) % 300;
      kpedbgevpec(ctx(), ev);
      int32_t pos = 0;
      kpedbgevgc(ctx(), ev, &pos);
      if (i % 50 == 0) kpedbgevsc(ctx(), 5000 + seed * 1000 + i, 1, 0);
    }
  };
  std::thread t1(work, 1), t2(work, 2);
  t1.join();
  t2.join();
  std::set<int32_t> seen;
  for (int32_t p = 1; p < list()->next_kopdar; ++p) {
    auto *e = static_cast<kpedbgev_t *>(kopdent(list(), uint32_t(p - 1), sizeof(kpedbgev_t)));
    EXPECT_TRUE(seen.insert(e->event_kpedbgev).second) << e->event_kpedbgev;
  }
  EXPECT_EQ(seen.size(), 300u + 16u);
}

TEST(EventListServer, InsideAServerNothingIsTouched) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The server flag is only ever set, so this runs in a child.
  EXPECT_EXIT(
      {
        kpggSetSV();
        bool ok = kpedbgevinit() == nullptr && kpedbgevpec(nullptr, 1) == 0 && kpggGetSV() == -128;
        int32_t pos = 1;
        ok = ok && kpedbgevgc(nullptr, 1, &pos) == 0 && pos == 1;
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
