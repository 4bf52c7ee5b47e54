// Plug-and-play profile access on an etcd cluster: profile mode, NEXH mode
// (the resource "tvk.vxs"), errors left on the error stack and the trace
// lines under event 29789.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client/kgzpln.h"
#include "etcd_cluster.h"
#include "platform/clqn/clszpln.h"
#include "support/kge_host.h"

namespace {

std::vector<std::string> g_waits;

// Extents of the test's top heap.
void *ext_alloc(kgsmp *, kghds *, size_t size, size_t, size_t *outsz, void **addr, uint32_t flags, uintptr_t,
                const char *) {
  if (flags & 0x20000000u) return nullptr;   // report mode
  void *p = aligned_alloc(16, (size + 15) & ~size_t(15));
  *outsz = p ? size : 0;
  if (p) *addr = p;
  return p;
}
void ext_free(kgsmp *, kghds *, void **addr, uint32_t, const char *) {
  free(*addr);
  *addr = nullptr;
}
void wait_begin(skgcbctx *, skgslwtctx *w) { g_waits.push_back(reinterpret_cast<kgxgnwrec *>(w)->where); }
void wait_end(skgcbctx *, skgslwtctx *) {}

struct Kgzpln : ::testing::Test {
  KgeHost kge;
  kgsfmem mem{};
  kgsfmem *memp = &mem;
  std::unique_ptr<uint64_t[]> top{new uint64_t[(KGH_DS_SIZE(8) + 7) / 8]()};
  skgcb cb{};
  std::unique_ptr<ct::EtcdCluster> solo;  // a store a test stops
  std::unique_ptr<ct::ClusterPrefix> cluster;
  kgzplnctx *z = nullptr;
  void SetUp() override {
    g_waits.clear();
    cb.wtbctx_skgcb = wait_begin;
    cb.wtectx_skgcb = wait_end;
    kge.table().os_callbacks = &cb;
    mem.pga_alloc = ext_alloc;
    mem.pga_free = ext_free;
    kge.table().extent_allocators = &memp;
    kgsmp *g = kge.ctx();
    kghinp(g, 4096, 0, 0);
    static const uint32_t sizes[8] = {128, 256, 512, 1024, 2048, 4096, 16384, 32768};
    static const uint32_t types[8] = {0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000};
    kghini(g, heap(), 8192, nullptr, KGHMEM_PGA, KGH_NOHET, KGH_NOSTAT, 8, sizes, types, 0, "kgzpln test top");
    g->kgsmpg_ = heap();
    kgsms *s = kge.ctx()->kgsmsp_;
    s->kgzplnWEinit_ = 201;
    s->kgzplnWEget_ = 203;
    s->kgzplnWEset_ = 204;
  }
  void TearDown() override {
    kgzplnDestroy(&z);
    kghfrh(kge.ctx(), heap());
  }
  kghds *heap() { return reinterpret_cast<kghds *>(top.get()); }
  void start(std::vector<std::string> args, ct::EtcdCluster *store = nullptr) {
    cluster.reset(new ct::ClusterPrefix(args, store));
    ASSERT_TRUE(cluster->up());
    z = kgzplnInit(kge.ctx(), kge.ctx()->kgsmpg_);
    ASSERT_NE(z, nullptr) << kge.stack();
  }
  std::string get(int32_t attr, int *rc = nullptr) {
    char *v = nullptr;
    uint32_t len = 0;
    int r = kgzplnAttrGet(z, attr, &v, &len);
    if (rc) *rc = r;
    std::string out = v ? std::string(v, len) : "<none>";
    if (v) {
      EXPECT_EQ(v[len], 0);
    }
    kgzplnAttrValueFree(z, &v);
    EXPECT_EQ(v, nullptr);
    return out;
  }
};

TEST_F(Kgzpln, ProfileValuesAreReadInAsManyTriesAsTheirLengthNeeds) {
  std::string v300(300, 'p');
  start({"-i", "2=" + v300, "-i", "1=/dev/raw*"});
  EXPECT_EQ(z->nexh, 0u);
  EXPECT_NE(z->zpln, nullptr);
  EXPECT_NE(z->zkv, nullptr);
  EXPECT_EQ(z->flags, uint32_t(KGZPLN_ON | KGZPLN_WAITS));
  g_waits.clear();
  // Attribute 2 is item 1, attribute 1 item 2.
  EXPECT_EQ(get(2), "/dev/raw*");
  EXPECT_EQ(g_waits.size(), 1u);
  g_waits.clear();
  EXPECT_EQ(get(1), v300);
  EXPECT_EQ(g_waits, (std::vector<std::string>{"FILE:kgzpln LINE:638 FUNCTION:kgzplnAttrGet()",
                                               "FILE:kgzpln LINE:638 FUNCTION:kgzplnAttrGet()"}));
  // An item that is not set reads as an empty value.
  EXPECT_EQ(get(3), "");
  EXPECT_EQ(kge.stack(), "");
}

TEST_F(Kgzpln, AnUnknownAttributeRecordsItsErrors) {
  start({});
  int rc = -1;
  EXPECT_EQ(get(4, &rc), "<none>");
  EXPECT_EQ(rc, 0);
  std::string st = kge.stack();
  EXPECT_NE(st.find("29781"), std::string::npos) << st;
  EXPECT_NE(st.find("29785"), std::string::npos) << st;
  EXPECT_EQ(kgzplnAttrSet(z, 0, "x", 1), 0);
}

TEST_F(Kgzpln, WritesGoThroughTheProfileWithTheClusterHandle) {
  solo.reset(new ct::EtcdCluster(1));
  start({}, solo.get());
  ASSERT_EQ(kgzplnAttrSet(z, 3, "abcdef", 3), 1);
  EXPECT_EQ(get(3), "abc");
  // The same value again: the client answers duplicate, still a success.
  EXPECT_EQ(kgzplnAttrSet(z, 3, "abc", 3), 1);
  // With the store gone the write fails and so does the read.
  solo->stop(0);
  EXPECT_EQ(kgzplnAttrSet(z, 3, "zz", 2), 0);
  EXPECT_NE(kge.stack().find("29783"), std::string::npos);
  EXPECT_NE(kge.stack().find("profile service cannot be reached"), std::string::npos) << kge.stack();
  int rc = -1;
  get(3, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(kge.stack().find("29785"), std::string::npos);
}

TEST_F(Kgzpln, ANexhNodeUsesTheResourceAttributes) {
  start({"-c", "3", "-r", "SPFILE=+DATA/sp.ora"});
  EXPECT_EQ(z->nexh, 1u);
  EXPECT_EQ(z->zpln, nullptr);
  EXPECT_EQ(get(2), "+DATA/sp.ora");
  ASSERT_EQ(kgzplnAttrSet(z, 1, "/dev/sd*", 8), 1);
  EXPECT_EQ(get(1), "/dev/sd*");
  // Attribute 3 has no resource attribute.
  int rc = -1;
  get(3, &rc);
  EXPECT_EQ(rc, 0);
  // The resource's key removed: it is no longer available.
  ASSERT_TRUE(ct::remove_key("res/tvk.vxs/"));
  get(2, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(kge.stack().find("Attribute 'SPFILE' sts[1] lsts[0]"), std::string::npos) << kge.stack();
}

TEST_F(Kgzpln, ANexhValueLongerThanTheBufferIsCutAndFails) {
  std::string big(1500, 'b');
  start({"-c", "3", "-r", "SPFILE=" + big});
  char buf[KGZPLN_NEXH_BUF];
  uint32_t len = 0;
  EXPECT_EQ(kgzplnNEXHGetItem(z, 1, &len, buf), 0);
  EXPECT_EQ(len, uint32_t(KGZPLN_NEXH_BUF - 1));
  EXPECT_EQ(std::string(buf), big.substr(0, KGZPLN_NEXH_BUF - 1));
  EXPECT_NE(kge.stack().find("29786"), std::string::npos);
}

TEST_F(Kgzpln, AWriteWithoutClusterContextFailsBeforeTheResourceIsTouched) {
  start({"-c", "3", "-r", "SPFILE=old"});
  kgxgncdel(z->zkv);
  z->zkv = nullptr;
  EXPECT_EQ(kgzplnAttrSet(z, 2, "new", 3), 0);
  std::string st = kge.stack();
  EXPECT_NE(st.find("29784"), std::string::npos) << st;
  EXPECT_EQ(st.find("29787"), std::string::npos) << st;
  EXPECT_EQ(get(2), "old");
  // A context that has one writes; without the resource's key it cannot.
  kgzplnctx *other = kgzplnInit(kge.ctx(), kge.ctx()->kgsmpg_);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(kgzplnAttrSet(other, 2, "new", 3), 1);
  EXPECT_EQ(get(2), "new");
  ASSERT_TRUE(ct::remove_key("res/tvk.vxs/"));
  EXPECT_EQ(kgzplnAttrSet(other, 2, "newer", 5), 0);
  EXPECT_NE(kge.stack().find("Attribute 'SPFILE' sts[1] lsts[0]"), std::string::npos) << kge.stack();
  kgzplnDestroy(&other);
  EXPECT_EQ(other, nullptr);
}

TEST_F(Kgzpln, TraceLinesFollowEvent29789) {
  struct Case {
    int32_t level;
    bool entry;    // threshold 4
    bool nexh;     // threshold 3
  } cases[] = {{0, false, false}, {3, false, true}, {4, true, true}, {7, true, true}, {8, false, false}};
  cluster.reset(new ct::ClusterPrefix({"-c", "3", "-r", "SPFILE=sp"}));
  ASSERT_TRUE(cluster->up());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.level);
    kge.clear_events();
    if (c.level) kge.set_event(KGZPLN_EVENT, c.level);
    kge.trace.clear();
    z = kgzplnInit(kge.ctx(), kge.ctx()->kgsmpg_);
    ASSERT_NE(z, nullptr);
    get(2);
    kgzplnDestroy(&z);
    EXPECT_EQ(kge.trace.find("kgzplnInit(IN): ") != std::string::npos, c.entry) << kge.trace;
    EXPECT_EQ(kge.trace.find("Current env is NEXH") != std::string::npos, c.nexh);
    // Unconditional lines at every level.
    EXPECT_NE(kge.trace.find("KGZPLN_NEXH: attribute value for 'SPFILE' is 'sp'\n"), std::string::npos);
    EXPECT_NE(kge.trace.find("kgzplnNEXHGetItem 1 = sp \n"), std::string::npos);
  }
}

TEST_F(Kgzpln, NoProfileServiceGivesNoContext) {
  std::string dead = ct::dead_endpoint();
  ct::Env gone("QUILL_CLQN_ENDPOINTS", dead.c_str());
  EXPECT_EQ(kgzplnInit(kge.ctx(), kge.ctx()->kgsmpg_), nullptr);
  std::string st = kge.stack();
  EXPECT_NE(st.find("29780"), std::string::npos) << st;
  EXPECT_NE(st.find("29701"), std::string::npos) << st;
  EXPECT_EQ(kgzplnInit(nullptr, nullptr), nullptr);
}

}  // namespace
