// NUMA support: simulated and disabled NUMA, answers without the library,
// and the library's answers through stand-in entry points.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <string>
#include <unistd.h>

#include "osd/skgsn.h"

namespace {

// The process-wide entry points, saved and restored around each test.
struct EntryPoints {
  skgsn_available_fn available = SKGSN_numa_available;
  skgsn_run_on_node_fn run_on_node = SKGSN_numa_run_on_node;
  skgsn_max_node_fn max_node = SKGSN_numa_max_node;
  skgsn_node_to_cpus_fn node_to_cpus = SKGSN_numa_node_to_cpus;
  skgsn_set_bind_policy_fn set_bind_policy = SKGSN_numa_set_bind_policy;
  skgsn_tonode_memory_fn tonode_memory = SKGSN_numa_tonode_memory;
  skgsn_interleave_memory_fn interleave_memory = SKGSN_numa_interleave_memory;
  skgsn_set_interleave_mask_fn set_interleave_mask = SKGSN_numa_set_interleave_mask;
  skgsn_vgetcpu_fn vgetcpu = SKGSN_vgetcpu;
  const void *all_nodes = SKGSN_numa_all_nodes;
  void restore() const {
    SKGSN_numa_available = available;
    SKGSN_numa_run_on_node = run_on_node;
    SKGSN_numa_max_node = max_node;
    SKGSN_numa_node_to_cpus = node_to_cpus;
    SKGSN_numa_set_bind_policy = set_bind_policy;
    SKGSN_numa_tonode_memory = tonode_memory;
    SKGSN_numa_interleave_memory = interleave_memory;
    SKGSN_numa_set_interleave_mask = set_interleave_mask;
    SKGSN_vgetcpu = vgetcpu;
    SKGSN_numa_all_nodes = all_nodes;
  }
};

class Skgsn : public ::testing::Test {
 protected:
  void SetUp() override {
    slosClear(&e);
    skgsninit(&e, &ctx, 1, 2);
    saved = EntryPoints{};
    unsetenv("SIM_NUMA");
    unsetenv("DISABLE_NUMA");
  }
  void TearDown() override {
    saved.restore();
    unsetenv("SIM_NUMA");
    unsetenv("DISABLE_NUMA");
  }
  void without_library() {
    EntryPoints none{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    none.restore();
  }
  slos e;
  skgsnctx ctx;
  EntryPoints saved;
};

int max_node_value;
int fake_available() { return 0; }
int fake_max_node() { return max_node_value; }
// Node 2 holds every processor; the others only processor 511.
int fake_node_to_cpus(int node, unsigned long *buf, int len) {
  memset(buf, 0, size_t(len));
  auto *w = reinterpret_cast<uint32_t *>(buf);
  if (node == 2) memset(buf, 0xff, size_t(len));
  else w[15] = 0x80000000u;
  return 0;
}
int fake_vgetcpu(unsigned *, unsigned *node, void *) {
  *node = 1;
  return 0;
}

TEST_F(Skgsn, InitialisedContextAndTheRealLibrary) {
  EXPECT_EQ(ctx.tag_skgsnctx, SKGSN_TAG);
  EXPECT_EQ(ctx.host1_skgsnctx, 1u);
  EXPECT_EQ(ctx.host2_skgsnctx, 2u);
  EXPECT_EQ(skgsnchkctx(&e, &ctx), 1);
  if (SKGSN_numa_available && SKGSN_numa_max_node && SKGSN_numa_available() != -1) {
    EXPECT_EQ(skgsnisize(&e, &ctx), uint16_t(SKGSN_numa_max_node() + 1));
    EXPECT_NE(SKGSN_numa_node_to_cpus, nullptr);
  }
  skgsnctx bad;
  memset(&bad, 0, sizeof bad);
  EXPECT_EQ(skgsnchkctx(&e, &bad), 0);
  EXPECT_EQ(e.category_slos, -1);
  EXPECT_STREQ(e.location_slos, "skgsnchkctx1");
}

TEST_F(Skgsn, WithoutTheLibraryEverythingIsOneNode) {
  without_library();
  skgsninit(&e, &ctx, 0, 0);
  without_library();  // the load above may have found the library again
  EXPECT_EQ(skgsnisize(&e, &ctx), 1);
  EXPECT_EQ(skgsnqnuma(&e), 0);
  EXPECT_EQ(skgsnnprocs(&e, 0, 0), uint32_t(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_EQ(skgsn_numa_run_on_node(0), -1);
  EXPECT_EQ(skgsnmypg(&e, &ctx), 0);
  EXPECT_EQ(skgsn_numa_get_node(), 0);
  char buf[64];
  skgsn_numa_tonode_memory(buf, sizeof buf, 0);
  skgsn_numa_interleave_memory(buf, sizeof buf);
}

TEST_F(Skgsn, LibraryAnswersThroughItsEntryPoints) {
  SKGSN_numa_available = fake_available;
  SKGSN_numa_max_node = fake_max_node;
  SKGSN_numa_node_to_cpus = fake_node_to_cpus;
  SKGSN_vgetcpu = nullptr;
  max_node_value = 3;
  EXPECT_EQ(skgsn_numa_is_supported(), 1);
  EXPECT_EQ(skgsnqnuma(&e), 1);
  EXPECT_EQ(skgsnisize(&e, &ctx), 4);
  EXPECT_EQ(ctx.nodes_skgsnctx, 4);
  max_node_value = 7;
  EXPECT_EQ(skgsnisize(&e, &ctx), 4);  // cached
  EXPECT_EQ(skgsnisize(&e, nullptr), 8);
  max_node_value = 3;
  EXPECT_EQ(skgsnnprocs(&e, 0, 0), 1u);
  EXPECT_EQ(skgsnnprocs(&e, 0, 2), 512u);
  // The processor this process runs on is found in node 2's mask.
  EXPECT_EQ(skgsn_numa_get_node(), 2);
  EXPECT_EQ(skgsnmypg(&e, &ctx), 2);
  SKGSN_vgetcpu = fake_vgetcpu;
  EXPECT_EQ(skgsnmypg(&e, &ctx), 1);
  // A maximum node of 0 is no NUMA.
  max_node_value = 0;
  skgsnctx fresh;
  skgsninit(&e, &fresh, 0, 0);
  SKGSN_numa_available = fake_available;
  SKGSN_numa_max_node = fake_max_node;
  EXPECT_EQ(skgsn_numa_is_supported(), 0);
  EXPECT_EQ(skgsnisize(&e, &fresh), 1);
}

TEST_F(Skgsn, SimulatedAndDisabledNuma) {
  setenv("SIM_NUMA", "4", 1);
  EXPECT_EQ(skgsnsimnuma(), 1);
  EXPECT_EQ(skgsnqnuma(&e), 1);
  EXPECT_EQ(skgsnisize(&e, &ctx), 4);
  EXPECT_EQ(ctx.nodes_skgsnctx, 0);  // not cached
  // The group is chosen once per process from the C library's generator.
  srand(11);
  int32_t prod = int32_t(uint32_t(rand()) * 1000u);
  uint16_t want = uint16_t(uint16_t(int64_t(prod) % 4 + 1) - 1);
  srand(11);
  uint16_t g = skgsnmypg(&e, &ctx);
  EXPECT_EQ(g, want);
  EXPECT_EQ(skgsnmypg(&e, &ctx), g);
  if (prod >= 0) {
    EXPECT_LT(g, 4);
  }
  setenv("SIM_NUMA", "0", 1);
  EXPECT_EQ(skgsnsimnuma(), 0);

  unsetenv("SIM_NUMA");
  setenv("DISABLE_NUMA", "", 1);
  EXPECT_EQ(skgsnqnuma(&e), 0);
  EXPECT_EQ(skgsnmypg(&e, &ctx), 0);
  uint16_t os = 9;
  EXPECT_EQ(skgsnomap(&e, &ctx, 3, 0, &os), 1);
  EXPECT_EQ(os, 0);
  unsetenv("DISABLE_NUMA");
  EXPECT_EQ(skgsnomap(&e, &ctx, 3, 0, &os), 1);
  EXPECT_EQ(os, 3);
}

TEST_F(Skgsn, SmallHelpers) {
  char text[32];
  EXPECT_EQ(skgsnunmap(0, 0, 2, 17, text), 1);
  EXPECT_STREQ(text, "PG: 2 PROC: 17\n");
  EXPECT_EQ(skgsnmeproc(), 0);
  skgsnmask m;
  memset(&m, 0xff, sizeof m);
  cpu_mask_zero(&m);
  EXPECT_EQ(cpu_mask_isset(&m, 33), 0);
  m.w[1] = 2;
  EXPECT_EQ(cpu_mask_isset(&m, 33), 1);
  EXPECT_EQ(cpu_mask_isset(&m, 32), 0);
  EXPECT_EQ(cpu_mask_isset(&m, 512), 0);
}

}  // namespace
