// Recovery frames: the stack discipline, the walk of a dead process's area
// and the allocators' trace ring and internal-error report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/kgsrf.h"
#include "kgs_host.h"

namespace {

std::vector<int> g_seen;
int g_fail_at = -1;
int record_cb(kgsmp *, void *data) {
  int v = *static_cast<int *>(data);
  g_seen.push_back(v);
  return v == g_fail_at ? 0 : 1;
}

class KgsFrameTest : public ::testing::Test {
 protected:
  KgsHost host;
  void SetUp() override {
    g_seen.clear();
    g_fail_at = -1;
  }
  void *push(int v) { return kgs_push(host.ctx(), record_cb, &v, sizeof v); }
};

TEST_F(KgsFrameTest, PushAndPopKeepStackOrder) {
  std::vector<void *> data;
  for (int i = 0; i < KGS_FRAMES; ++i) data.push_back(push(i));
  EXPECT_EQ(host.frames(), KGS_FRAMES);
  std::string name;
  EXPECT_EQ(host.raises([&] { push(99); }, &name), host.internalError());
  EXPECT_EQ(name, "kgs_push:  stack overflow");
  EXPECT_NE(host.trace().find("kgs_dump_ring:  done"), std::string::npos);

  // Not the top: refused, noted, nothing moves.
  EXPECT_EQ(kgs_pop(host.ctx(), data[2]), 0);
  EXPECT_EQ(host.frames(), KGS_FRAMES);
  EXPECT_NE(host.ring().find("kgs_pop:  fail|"), std::string::npos);
  for (int i = KGS_FRAMES; i-- > 0;) EXPECT_EQ(kgs_pop(host.ctx(), data[size_t(i)]), 1);
  EXPECT_EQ(kgs_pop(host.ctx(), data[0]), 0);
  EXPECT_NE(host.ring().find("kgs_pop:  underflow|"), std::string::npos);
}

TEST_F(KgsFrameTest, PushRefusesBadParameters) {
  int v = 1;
  const struct {
    kgs_recover_cb_t cb;
    size_t len;
  } cases[] = {{nullptr, sizeof v}, {record_cb, KGS_PUSH_MAX + 1}};
  for (const auto &c : cases) {
    std::string name;
    std::vector<char> big(KGS_PUSH_MAX + 1);
    EXPECT_EQ(host.raises([&] { kgs_push(host.ctx(), c.cb, big.data(), c.len); }, &name), host.internalError());
    EXPECT_EQ(name, "kgs_push:  bad parameters");
    EXPECT_EQ(host.frames(), 0);
  }
  // The largest caller record fits.
  std::vector<char> full(KGS_PUSH_MAX, 7);
  void *d = kgs_push(host.ctx(), record_cb, full.data(), full.size());
  EXPECT_EQ(memcmp(d, full.data(), full.size()), 0);
  EXPECT_EQ(kgs_pop(host.ctx(), d), 1);
}

TEST_F(KgsFrameTest, RecoverWalksFramesInnermostFirst) {
  kgs_process_t *dead = host.doomed();
  for (int i = 1; i <= 4; ++i) push(i);
  // A frame pushed by the allocator itself but never logged.
  kgs_get_recovery(host.ctx(), "here");
  host.survive();
  EXPECT_EQ(kgs_recover(host.ctx(), dead), 1);
  EXPECT_EQ(g_seen, (std::vector<int>{4, 3, 2, 1}));
  EXPECT_EQ(host.doomed_frames(), 0);
  EXPECT_NE(host.ring().find("kgs_recover:  not recoverable|kgs_recover|kgs_recover|"), std::string::npos)
      << host.ring();
  // Nothing left the second time.
  g_seen.clear();
  EXPECT_EQ(kgs_recover(host.ctx(), dead), 1);
  EXPECT_TRUE(g_seen.empty());
}

TEST_F(KgsFrameTest, FailedStepStopsRecoveryAndLeavesTheRest) {
  kgs_process_t *dead = host.doomed();
  for (int i = 1; i <= 3; ++i) push(i);
  host.survive();
  g_fail_at = 2;
  EXPECT_EQ(kgs_recover(host.ctx(), dead), 0);
  EXPECT_EQ(g_seen, (std::vector<int>{3, 2}));
  EXPECT_EQ(host.doomed_frames(), 1);
  EXPECT_NE(host.ring().find("kgs_recover:  failure|"), std::string::npos);
}

TEST_F(KgsFrameTest, AreasWithoutWorkOrWithBadFrames) {
  EXPECT_EQ(kgs_recover(host.ctx(), nullptr), 1);
  kgs_process_t *dead = host.doomed();
  push(1);
  host.survive();
  dead->magic = 0x1234;
  EXPECT_EQ(kgs_recover(host.ctx(), dead), 1);
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(host.doomed_frames(), 1);
  dead->magic = KGS_PROCESS_MAGIC;

  // An op without a step fails its frame.
  host.doomed();
  kgs_recovery_t *f = kgs_get_recovery(host.ctx(), "here");
  f->recoverable = 1;
  f->op = 64;
  push(5);
  host.survive();
  EXPECT_EQ(kgs_recover(host.ctx(), dead), 0);
  EXPECT_EQ(g_seen, std::vector<int>{5});
  EXPECT_NE(host.ring().find("kgs_recover:  bad recovery op|"), std::string::npos);
  EXPECT_EQ(host.doomed_frames(), 0);

  // A frame the host says is not usable memory.
  host.doomed();
  push(6);
  host.survive();
  g_seen.clear();
  host.table()->address_valid = [](kgsmp *, const void *) { return 0; };
  std::string name;
  EXPECT_EQ(host.raises([&] { kgs_recover(host.ctx(), dead); }, &name), host.internalError());
  EXPECT_EQ(name, "kgs_recover:  invalid stack area");
  EXPECT_TRUE(g_seen.empty());
}

TEST_F(KgsFrameTest, OwnFramesCheckTheirOrder) {
  kgs_recovery_t *a = kgs_get_recovery(host.ctx(), "kgsrf_test.cpp:1");
  kgs_recovery_t *b = kgs_get_recovery(host.ctx(), "kgsrf_test.cpp:2");
  std::string name;
  EXPECT_EQ(host.raises([&] { kgs_pop_recovery(host.ctx(), a, "kgsrf_test.cpp:3"); }, &name), host.internalError());
  EXPECT_EQ(name, "kgs_pop_recovery:  kgsrf_test.cpp:3");
  kgs_pop_recovery(host.ctx(), b, "x");
  kgs_pop_recovery(host.ctx(), a, "x");
  EXPECT_EQ(host.frames(), 0);
  for (int i = 0; i < KGS_FRAMES; ++i) kgs_get_recovery(host.ctx(), "x");
  EXPECT_EQ(host.raises([&] { kgs_get_recovery(host.ctx(), "kgsrf_test.cpp:9"); }, &name), host.internalError());
  EXPECT_EQ(name, "kgs_get_recovery:  kgsrf_test.cpp:9");
}

TEST_F(KgsFrameTest, RingWrapsAndDumpsOldestFirst) {
  for (uint32_t i = 0; i < KgsHost::kRing + 3; ++i) kgs_note(host.ctx(), i < 3 ? "old" : "note", 2, i, 0xABC);
  host.clearTrace();
  kgs_dump_ring(host.ctx());
  const std::string &t = host.trace();
  EXPECT_EQ(t.find("old"), std::string::npos);
  char first[80];
  snprintf(first, sizeof first, "kgs_dump_ring\n%-25s 0x%08x 0x%08x\n", "note", 3u, 0xABCu);
  EXPECT_EQ(t.rfind(first, 0), 0u) << t;
  EXPECT_EQ(t.substr(t.size() - 21), "kgs_dump_ring:  done\n");
  // The process area notes its installation.
  kgs_process_t *out = nullptr;
  kgs_deinit_process(host.ctx(), &out, "bye");
  EXPECT_EQ(out, host.area());
  EXPECT_NE(host.ring().find("kgs_deinit_process|bye|"), std::string::npos);
}

TEST_F(KgsFrameTest, QueryAndSlabControls) {
  const struct {
    int key;
    bool known;
    uint64_t value;
  } cases[] = {{'2', true, sizeof(kgs_slab_control_t)}, {'3', true, 65536}, {'4', true, 65536},
               {'5', true, 16}, {'9', false, 0}, {'a', false, 0}};
  for (const auto &c : cases) {
    uint64_t v = 77;
    EXPECT_EQ(kgs_query(host.ctx(), c.key, &v), c.known ? 1 : 0) << char(c.key);
    EXPECT_EQ(v, c.known ? c.value : 77u) << char(c.key);
  }
  std::vector<kgs_slab_control_t> sc(4);
  for (auto &s : sc) s.state = 9;
  kgs_init_slab_control(host.ctx(), sc.data(), 3);
  EXPECT_EQ(sc[0].state, KGS_SLAB_VACANT);
  EXPECT_EQ(sc[2].state, KGS_SLAB_VACANT);
  EXPECT_EQ(sc[3].state, 9);
}

}  // namespace
