// The buddy allocator: carving, splitting and merging, quiescing, checks,
// dumps, private growth, direct allocations, and the recovery of a process
// killed in the middle of its operations on a shared instance.
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "kernel/kgb.h"
#include "kernel/kgt.h"
#include "kgs_host.h"
#include "support/latchhost.h"

namespace {

constexpr uint64_t kGranule = 4096;
constexpr uint64_t kNever = 0x3FFFFFFFFFFFFFFFull;

// A shared instance over memory of the test's own (private memory standing
// in for a segment; no latch).
struct Buddy {
  KgsHost &host;
  kgb_instance_t inst{};
  std::vector<unsigned char> meta;
  void *data = nullptr;
  uint64_t total;
  Buddy(KgsHost &h, uint64_t active, uint64_t total_bytes, uint64_t threshold = kNever)
      : host(h), total(total_bytes) {
    kgb_params_t p{0, kGranule, threshold, 0, 0, 0, nullptr};
    EXPECT_EQ(kgb_create(host.ctx(), &inst, &p), 1);
    data = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    meta.resize(kgb_metadata_size(host.ctx(), &inst, total));
    kgb_add_segment(host.ctx(), &inst, data, active, total, meta.data());
  }
  ~Buddy() { munmap(data, total); }
  char *at(uint64_t granule) { return static_cast<char *>(data) + granule * kGranule; }
  // Free blocks per order, from the minimum order up.
  std::vector<uint32_t> counts(unsigned orders = 5) {
    std::vector<uint32_t> v;
    for (unsigned i = 0; i < orders; ++i) v.push_back(kggr_count(&inst.buckets[12 + i]));
    return v;
  }
  kgb_header_t *header(void *handle) {
    return reinterpret_cast<kgb_header_t *>(static_cast<char *>(handle) - offsetof(kgb_header_t, link));
  }
  uint64_t free_bytes() {
    uint64_t s[2];
    EXPECT_EQ(kgb_stats(host.ctx(), &inst, s), 1);
    return s[0];
  }
};

struct Block {
  void *addr = nullptr;
  void *handle = nullptr;
};

class KgbTest : public ::testing::Test {
 protected:
  KgsHost host;
};

TEST_F(KgbTest, CreationRefusesBadParameters) {
  EXPECT_EQ(kgb_instance_size(), sizeof(kgb_instance_t));
  kgb_instance_t inst;
  const struct {
    uint32_t is_private;
    uint64_t granule;
    kgb_guard_t guard;
    int ok;
  } cases[] = {{0, 3000, nullptr, 0}, {0, 0, nullptr, 0}, {0, 4096, [](void *, uint64_t) { return 1; }, 0},
               {1, 4096, [](void *, uint64_t) { return 1; }, 1}, {0, 65536, nullptr, 1}};
  for (const auto &c : cases) {
    kgb_params_t p{c.is_private, c.granule, kNever, 1 << 20, 0, 0, c.guard};
    EXPECT_EQ(kgb_create(host.ctx(), &inst, &p), c.ok) << c.granule;
    EXPECT_EQ(inst.magic == KGB_MAGIC, c.ok == 1);
  }
  EXPECT_EQ(kgb_metadata_size(host.ctx(), &inst, 10 * 65536), 10 * sizeof(kgb_header_t) + sizeof(kgb_segment_t));
  // The caller area holds the slab allocator's records.
  EXPECT_GE(sizeof(kgb_header_t) - offsetof(kgb_header_t, link), sizeof(kgs_large_t));
  EXPECT_GE(sizeof(kgb_header_t) - offsetof(kgb_header_t, link), sizeof(kgs_blob_extent_t));
  EXPECT_EQ(kgb_destroy(host.ctx(), &inst), 1);
  EXPECT_EQ(kgb_destroy(host.ctx(), &inst), 0);
}

TEST_F(KgbTest, SegmentsAreCarvedIntoAlignedBlocks) {
  const struct {
    uint64_t active, total;              // granules
    std::vector<uint32_t> free_counts;   // orders 12..16
    uint64_t quiesced;                   // granules
  } cases[] = {
      {3, 3, {1, 1, 0, 0, 0}, 0},
      {1, 1, {1, 0, 0, 0, 0}, 0},
      {8, 8, {0, 0, 0, 1, 0}, 0},
      {3, 8, {1, 1, 0, 0, 0}, 5},
      {5, 16, {1, 0, 1, 0, 0}, 11},
      {0, 4, {0, 0, 0, 0, 0}, 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.active << "/" << c.total);
    Buddy b(host, c.active * kGranule, c.total * kGranule);
    EXPECT_EQ(b.counts(), c.free_counts);
    EXPECT_EQ(b.free_bytes(), c.active * kGranule);
    uint64_t s[2];
    kgb_stats(host.ctx(), &b.inst, s);
    EXPECT_EQ(s[1], c.total * kGranule);
    EXPECT_EQ(kgb_check(host.ctx(), &b.inst), 1) << host.trace();
    // Every block starts at a granule index that is a multiple of its size.
    auto *seg = reinterpret_cast<kgb_segment_t *>(b.meta.data());
    uint64_t q = 0;
    for (uint64_t i = 0; i < c.total; ++i) {
      kgb_header_t *h = seg->headers + i;
      if (h->state == KGB_QUIESCED) ++q;
      if (h->state == KGB_FREE) {
        EXPECT_EQ(i % (uint64_t(1) << (h->order - 12)), 0u) << i;
      }
    }
    EXPECT_EQ(q, c.quiesced);
    // The quiesced part can be made available and merges into the free part.
    EXPECT_EQ(kgb_make_available(host.ctx(), &b.inst, b.data, c.total * kGranule), c.quiesced * kGranule);
    EXPECT_EQ(b.free_bytes(), c.total * kGranule);
    EXPECT_EQ(kgb_check(host.ctx(), &b.inst), 1) << host.trace();
  }
}

// Carving cut after each subsegment and finished by recovery gives the
// blocks of an uninterrupted carving, the quiesced tail included.
struct CarveCut {};
int g_carve_nth = 0;
void carve_seam(uint32_t point) {
  if (point == 67 && --g_carve_nth == 0) throw CarveCut{};
}

TEST_F(KgbTest, InterruptedCarvingIsResumed) {
  Buddy plain(host, 5 * kGranule, 16 * kGranule);
  auto *want = reinterpret_cast<kgb_segment_t *>(plain.meta.data());
  for (int nth = 1; nth <= 5; ++nth) {
    SCOPED_TRACE(nth);
    kgb_instance_t inst{};
    kgb_params_t p{0, kGranule, kNever, 0, 0, 0, nullptr};
    ASSERT_EQ(kgb_create(host.ctx(), &inst, &p), 1);
    std::vector<unsigned char> meta(plain.meta.size());
    kgs_process_t *dead = host.doomed();
    g_carve_nth = nth;
    kgs_cut_seam_ = carve_seam;
    bool cut = false;
    try {
      kgb_add_segment(host.ctx(), &inst, plain.data, 5 * kGranule, 16 * kGranule, meta.data());
    } catch (CarveCut &) {
      cut = true;
    }
    kgs_cut_seam_ = nullptr;
    ASSERT_TRUE(cut);
    host.survive();
    EXPECT_EQ(kgs_recover(host.ctx(), dead), 1);
    // The dead process's hold on the latch-less instance goes with it.
    inst.busy = 0;
    auto *got = reinterpret_cast<kgb_segment_t *>(meta.data());
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(got->headers[i].state, want->headers[i].state) << i;
      EXPECT_EQ(got->headers[i].order, want->headers[i].order) << i;
      EXPECT_EQ(got->headers[i].top_order, want->headers[i].top_order) << i;
    }
    for (int o = 12; o < 20; ++o) EXPECT_EQ(kggr_count(&inst.buckets[o]), kggr_count(&plain.inst.buckets[o])) << o;
    EXPECT_EQ(kgb_check(host.ctx(), &inst), 1) << host.trace();
  }
}

TEST_F(KgbTest, SplitHalvesRejoinInEitherOrder) {
  for (int order = 0; order < 2; ++order) {
    Buddy b(host, 8 * kGranule, 8 * kGranule);
    Block x, y;
    kgb_alloc(host.ctx(), &b.inst, &x.addr, 1, &x.handle, "one");
    EXPECT_EQ(x.addr, b.at(0));
    EXPECT_EQ(kgb_round_size(host.ctx(), &b.inst, 1), kGranule);
    kgb_alloc(host.ctx(), &b.inst, &y.addr, kGranule, &y.handle, "two");
    EXPECT_EQ(y.addr, b.at(1));
    EXPECT_EQ(b.counts(), (std::vector<uint32_t>{0, 1, 1, 0, 0}));
    EXPECT_EQ(b.header(x.handle)->label, std::string("one"));
    EXPECT_EQ(kgb_check(host.ctx(), &b.inst), 1) << host.trace();
    Block &first = order ? y : x, &second = order ? x : y;
    kgb_free(host.ctx(), &b.inst, &first.addr, &first.handle, "c");
    EXPECT_EQ(first.addr, nullptr);
    EXPECT_EQ(first.handle, nullptr);
    kgb_free(host.ctx(), &b.inst, &second.addr, &second.handle, "c");
    EXPECT_EQ(b.counts(), (std::vector<uint32_t>{0, 0, 0, 1, 0}));
    EXPECT_EQ(kgb_check(host.ctx(), &b.inst), 1) << host.trace();
    EXPECT_EQ(host.frames(), 0);
  }
}

TEST_F(KgbTest, ExhaustionAndHandlesThatNameNothing) {
  Buddy b(host, 2 * kGranule, 2 * kGranule);
  Block x, y;
  kgb_alloc(host.ctx(), &b.inst, &x.addr, 2 * kGranule, &x.handle, "all");
  ASSERT_NE(x.handle, nullptr);
  y.addr = y.handle = &y;
  kgb_alloc(host.ctx(), &b.inst, &y.addr, 1, &y.handle, "more");
  EXPECT_EQ(y.addr, nullptr);
  EXPECT_EQ(y.handle, nullptr);
  // A zero handle and a handle whose header has no magic change nothing.
  kgb_free(host.ctx(), &b.inst, &y.addr, &y.handle, "zero");
  unsigned char junk[sizeof(kgb_header_t)] = {};
  void *fake = junk + offsetof(kgb_header_t, link), *fa = junk;
  kgb_free(host.ctx(), &b.inst, &fa, &fake, "junk");
  EXPECT_EQ(fa, static_cast<void *>(junk));
  EXPECT_EQ(b.free_bytes(), 0u);
  // A block freed twice is refused with its state.
  void *h2 = x.handle, *a2 = x.addr;
  kgb_free(host.ctx(), &b.inst, &x.addr, &x.handle, "all");
  std::string name;
  EXPECT_EQ(host.raises([&] { kgb_free(host.ctx(), &b.inst, &a2, &h2, "again"); }, &name), host.internalError());
  EXPECT_EQ(name, "kgb_free:  bad input");
}

TEST_F(KgbTest, QuiescingWithdrawsFreeBlocksAndMarksAllocatedOnes) {
  Buddy b(host, 8 * kGranule, 8 * kGranule);
  Block x;
  kgb_alloc(host.ctx(), &b.inst, &x.addr, 4 * kGranule, &x.handle, "held");
  ASSERT_EQ(x.addr, b.at(0));
  EXPECT_EQ(kgb_try_quiesce(host.ctx(), &b.inst, b.data, 8 * kGranule), 4 * kGranule);
  EXPECT_EQ(b.free_bytes(), 0u);
  EXPECT_EQ(b.header(x.handle)->state, KGB_ALLOCATED_QUIESCE);
  EXPECT_EQ(kgb_check(host.ctx(), &b.inst), 1) << host.trace();
  kgb_free(host.ctx(), &b.inst, &x.addr, &x.handle, "held");
  EXPECT_EQ(kgb_try_quiesce(host.ctx(), &b.inst, b.data, 8 * kGranule), 8 * kGranule);
  EXPECT_EQ(kgb_make_available(host.ctx(), &b.inst, b.data, 8 * kGranule), 8 * kGranule);
  EXPECT_EQ(b.counts(), (std::vector<uint32_t>{0, 0, 0, 1, 0}));
  EXPECT_EQ(kgb_check(host.ctx(), &b.inst), 1) << host.trace();

  // A range starting inside a free block leaves that block alone; outside
  // every segment nothing happens.
  EXPECT_EQ(kgb_try_quiesce(host.ctx(), &b.inst, b.at(2), 2 * kGranule), 0u);
  EXPECT_EQ(b.free_bytes(), 8 * kGranule);
  EXPECT_EQ(kgb_try_quiesce(host.ctx(), &b.inst, b.at(100), kGranule), 0u);
}

TEST_F(KgbTest, QuiescingSpansSegments) {
  // Two segments side by side; one has a block allocated.
  Buddy b(host, 4 * kGranule, 8 * kGranule);
  kgb_instance_t inst{};
  kgb_params_t p{0, kGranule, kNever, 0, 0, 0, nullptr};
  ASSERT_EQ(kgb_create(host.ctx(), &inst, &p), 1);
  std::vector<unsigned char> m1(kgb_metadata_size(host.ctx(), &inst, 4 * kGranule)), m2(m1.size());
  kgb_add_segment(host.ctx(), &inst, b.at(0), 4 * kGranule, 4 * kGranule, m1.data());
  kgb_add_segment(host.ctx(), &inst, b.at(4), 4 * kGranule, 4 * kGranule, m2.data());
  Block x;
  kgb_alloc(host.ctx(), &inst, &x.addr, 2 * kGranule, &x.handle, "x");
  EXPECT_EQ(kgb_try_quiesce(host.ctx(), &inst, b.at(0), 8 * kGranule), 6 * kGranule);
  EXPECT_EQ(kgb_check(host.ctx(), &inst), 1) << host.trace();
  kgb_free(host.ctx(), &inst, &x.addr, &x.handle, "x");
  EXPECT_EQ(kgb_make_available(host.ctx(), &inst, b.at(0), 8 * kGranule), 8 * kGranule);
  uint64_t st[2];
  kgb_stats(host.ctx(), &inst, st);
  EXPECT_EQ(st[0], 8 * kGranule);
  EXPECT_EQ(st[1], 8 * kGranule);
  EXPECT_EQ(kggr_count(&inst.buckets[14]), 2u);
  EXPECT_EQ(kgb_check(host.ctx(), &inst), 1) << host.trace();
}

TEST_F(KgbTest, DumpListsBucketsOnStandardOutput) {
  Buddy b(host, 40 * kGranule, 40 * kGranule);
  std::vector<Block> odd(20), even(20);
  for (int i = 0; i < 20; ++i) {
    kgb_alloc(host.ctx(), &b.inst, &even[i].addr, 1, &even[i].handle, "e");
    kgb_alloc(host.ctx(), &b.inst, &odd[i].addr, 1, &odd[i].handle, "o");
  }
  for (auto &x : odd) kgb_free(host.ctx(), &b.inst, &x.addr, &x.handle, "o");
  ASSERT_EQ(kggr_count(&b.inst.buckets[12]), 20u);
  host.clearTrace();
  testing::internal::CaptureStdout();
  EXPECT_EQ(kgb_dump(host.ctx(), &b.inst, 97), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("  Bucket 12 (4 kb):\n", 0), 0u) << out;
  size_t entries = 0, lines = 0;
  for (size_t p = out.find('\n'); p != std::string::npos; p = out.find('\n', p + 1)) ++lines;
  for (size_t p = out.find("    ["); p != std::string::npos; p = out.find("    [", p + 1)) ++entries;
  EXPECT_EQ(entries, 17u);
  EXPECT_EQ(lines, 1u + 5u);
  char head[80];
  snprintf(head, sizeof head, "kgb:  sga %p\n  Recoverable:      y\n  Minimum Size:     4 kb (12)\n",
           static_cast<void *>(&b.inst));
  EXPECT_EQ(host.trace().rfind(head, 0), 0u) << host.trace();
  EXPECT_NE(host.trace().find("  Free Headers:     0\n"), std::string::npos);
  b.inst.magic = 0;
  EXPECT_EQ(kgb_dump(host.ctx(), &b.inst, 97), 0);
  b.inst.magic = KGB_MAGIC;
}

TEST_F(KgbTest, ChecksReportDamage) {
  Buddy b(host, 4 * kGranule, 4 * kGranule);
  auto *seg = reinterpret_cast<kgb_segment_t *>(b.meta.data());
  const struct {
    const char *says;
    void (*damage)(kgb_segment_t *);
  } cases[] = {
      {"kgb_check_segment:  bad magic 0", [](kgb_segment_t *s) { s->headers[1].magic = 0; }},
      {"not merged (42)", [](kgb_segment_t *s) { s->headers[1].state = KGB_FREE; }},
      {"bad address", [](kgb_segment_t *s) { s->headers[2].address = nullptr; }},
  };
  for (const auto &c : cases) {
    std::vector<kgb_header_t> saved(seg->headers, seg->headers + 4);
    c.damage(seg);
    host.clearTrace();
    EXPECT_EQ(kgb_check(host.ctx(), &b.inst), 0);
    EXPECT_NE(host.trace().find(c.says), std::string::npos) << host.trace();
    std::copy(saved.begin(), saved.end(), seg->headers);
    EXPECT_EQ(kgb_check(host.ctx(), &b.inst), 1);
  }
  b.inst.magic = 7;
  host.clearTrace();
  EXPECT_EQ(kgb_check(host.ctx(), &b.inst), 0);
  EXPECT_EQ(host.trace(), "kgb_check:  bad magic (7)\n");
  uint64_t s[2];
  EXPECT_EQ(kgb_stats(host.ctx(), &b.inst, s), 0);
  b.inst.magic = KGB_MAGIC;
}

// Private instances map their memory: grown segments double and register
// their range; requests above the threshold are mapped one by one.
class KgbPrivateTest : public KgbTest {
 protected:
  std::vector<unsigned char> table = std::vector<unsigned char>(KGT_HEADER_SIZE + 8 * sizeof(kgt_entry_t));
  kgb_instance_t inst{};
  void SetUp() override {
    auto *t = reinterpret_cast<kgt_table_t *>(table.data());
    kgt_init(host.ctx(), t, table.size(), 0, 65536);
    host.ctx()->kgt_pga_table_ = t;
  }
  void TearDown() override {
    host.ctx()->kgt_pga_table_ = nullptr;
    if (inst.magic == KGB_MAGIC) {
      EXPECT_EQ(kgb_destroy(host.ctx(), &inst), 1);
    }
  }
  void make(uint64_t threshold, kgb_guard_t guard = nullptr) {
    kgb_params_t p{1, 65536, threshold, 1 << 20, 0, 0, guard};
    ASSERT_EQ(kgb_create(host.ctx(), &inst, &p), 1);
  }
};

TEST_F(KgbPrivateTest, GrowthMapsDoublingSegments) {
  make(kNever);
  Block x, y;
  kgb_alloc(host.ctx(), &inst, &x.addr, 65536, &x.handle, "a");
  ASSERT_NE(x.addr, nullptr);
  memset(x.addr, 1, 65536);
  auto *t = host.ctx()->kgt_pga_table_;
  EXPECT_EQ(t->count, 1);
  auto *sc = static_cast<kgs_slab_control_t *>(kgt_find_slab_control(host.ctx(), 1, x.addr));
  ASSERT_NE(sc, nullptr);
  EXPECT_EQ(sc->state, KGS_SLAB_VACANT);
  EXPECT_EQ(inst.grow_size, 2u << 20);
  // 1 MiB does not fit the rest of the first segment: a 2 MiB one follows.
  kgb_alloc(host.ctx(), &inst, &y.addr, 1 << 20, &y.handle, "b");
  ASSERT_NE(y.addr, nullptr);
  uint64_t s[2];
  kgb_stats(host.ctx(), &inst, s);
  EXPECT_EQ(s[1], 3u << 20);
  EXPECT_EQ(t->count, 2);
  EXPECT_EQ(inst.grow_size, 4u << 20);
  EXPECT_EQ(kgb_check(host.ctx(), &inst), 1) << host.trace();
  kgb_free(host.ctx(), &inst, &x.addr, &x.handle, "a");
  kgb_free(host.ctx(), &inst, &y.addr, &y.handle, "b");
  kgb_stats(host.ctx(), &inst, s);
  EXPECT_EQ(s[0], s[1]);
}

TEST_F(KgbPrivateTest, FailedGuardGivesTheMappingBack) {
  make(kNever, [](void *, uint64_t) { return 0; });
  Block x;
  kgb_alloc(host.ctx(), &inst, &x.addr, 65536, &x.handle, "a");
  EXPECT_EQ(x.addr, nullptr);
  void *base = nullptr, *guard = nullptr;
  ASSERT_EQ(sscanf(host.trace().c_str(), "kgb_grow_pga:  guard failed %p, %p", &base, &guard), 2) << host.trace();
  // The range is unmapped: the kernel reports it as not mapped.
  unsigned char vec;
  EXPECT_EQ(mincore(base, 4096, &vec), -1);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(host.ctx()->kgt_pga_table_->count, 0);
}

TEST_F(KgbPrivateTest, DirectAllocationsMapTheWholeSize) {
  make(65536);
  Block at, above, huge;
  kgb_alloc(host.ctx(), &inst, &at.addr, 65536, &at.handle, "at");
  EXPECT_EQ(host.ctx()->kgt_pga_table_->count, 1);
  kgb_alloc(host.ctx(), &inst, &above.addr, 65537, &above.handle, "above");
  ASSERT_NE(above.addr, nullptr);
  EXPECT_EQ(host.ctx()->kgt_pga_table_->count, 1);
  kgb_header_t *h = reinterpret_cast<kgb_header_t *>(static_cast<char *>(above.handle) - offsetof(kgb_header_t, link));
  EXPECT_EQ(h->state, KGB_DIRECT);
  // 4 GiB + 100 bytes: all of it is mapped, not the low 32 bits.
  const uint64_t big = (uint64_t(1) << 32) + 100;
  kgb_alloc(host.ctx(), &inst, &huge.addr, big, &huge.handle, "huge");
  ASSERT_NE(huge.addr, nullptr);
  static_cast<char *>(huge.addr)[big - 1] = 7;
  EXPECT_EQ(static_cast<char *>(huge.addr)[big - 1], 7);
  void *hugeaddr = huge.addr;
  kgb_free(host.ctx(), &inst, &huge.addr, &huge.handle, "huge");
  EXPECT_EQ(huge.handle, nullptr);
  unsigned char vec;
  EXPECT_EQ(mincore(static_cast<char *>(hugeaddr) + (uint64_t(1) << 32), 4096, &vec), -1);
  kgb_free(host.ctx(), &inst, &above.addr, &above.handle, "above");
  EXPECT_EQ(kgb_dump(host.ctx(), &inst, 0), 1);
  EXPECT_NE(host.trace().find("  Free Headers:     2\n"), std::string::npos) << host.trace();
  // A spare header is reused.
  kgb_alloc(host.ctx(), &inst, &above.addr, 100000, &above.handle, "again");
  EXPECT_EQ(inst.free_headers != nullptr, true);
  kgb_free(host.ctx(), &inst, &above.addr, &above.handle, "again");
  kgb_free(host.ctx(), &inst, &at.addr, &at.handle, "at");
  EXPECT_EQ(kgb_check(host.ctx(), &inst), 1) << host.trace();
}

// Crash recovery: a child works on a shared instance in a shared mapping and
// is killed at a cut point; the parent recovers the child's frames.

TEST_F(KgbTest, KilledProcessesAreRecovered) {
  const int points[] = {58, 59, 60, 61, 62, 0x1060, 0x1061, 0x1062, KGGR_CUT_INSERT + 1, KGGR_CUT_INSERT + 2,
                        KGGR_CUT_INSERT + 3, KGGR_CUT_REMOVE + 1, KGGR_CUT_REMOVE + 2, KGGR_CUT_REMOVE + 3};
  constexpr int kSlots = 24;
  constexpr uint64_t kTotal = 64 * kGranule;
  int killed = 0, runs = 0;
  for (int point : points) {
    for (int nth : {1, 3, 7, 20}) {
      SCOPED_TRACE(testing::Message() << "point 0x" << std::hex << point << std::dec << " nth " << nth);
      ++runs;
      qt::LatchHost shm(2 << 20);
      kgsf saved = *host.table();
      shm.install(host.table());
      kgsms *s = host.ctx()->kgsmsp_;
      s->kgb_latch_p = shm.latch();
      s->kgb_parent_p = nullptr;
      auto *inst = static_cast<kgb_instance_t *>(shm.take(sizeof(kgb_instance_t) + sizeof(pthread_mutex_t), 64));
      kgb_params_t p{0, kGranule, kNever, 0, 0, 0, nullptr};
      ASSERT_EQ(kgb_create(host.ctx(), inst, &p), 1);
      ASSERT_EQ(kgb_create_latch(host.ctx(), inst), 1);
      void *data = shm.take(kTotal, kGranule);
      void *meta = shm.take(kgb_metadata_size(host.ctx(), inst, kTotal), 64);
      // Part of the segment stays quiesced so that frees of blocks near it
      // meet every kind of neighbour.
      kgb_add_segment(host.ctx(), inst, data, 48 * kGranule, kTotal, meta);
      auto *slots = static_cast<Block *>(shm.take(kSlots * sizeof(Block)));
      auto *dead = shm.take<kgs_process_t>();

      int was_killed = host.run_killable(dead, point, nth, [&] {
        std::mt19937 rng(unsigned(point * 131 + nth));
        for (int i = 0; i < 400; ++i) {
          Block &b = slots[rng() % kSlots];
          if (b.handle) kgb_free(host.ctx(), inst, &b.addr, &b.handle, "child");
          else kgb_alloc(host.ctx(), inst, &b.addr, kGranule << (rng() % 4), &b.handle, "child");
        }
      });
      ASSERT_NE(was_killed, -1);
      killed += was_killed;

      EXPECT_EQ(kgs_recover(host.ctx(), dead), 1);
      EXPECT_EQ(dead->top, dead->frames);
      EXPECT_TRUE(qt::LatchHost::latch_free_now(inst->latch));
      EXPECT_EQ(kgb_check(host.ctx(), inst), 1) << host.trace();
      uint64_t live = 0;
      for (int i = 0; i < kSlots; ++i) {
        if (slots[i].handle == nullptr) {
          EXPECT_EQ(slots[i].addr, nullptr);
          continue;
        }
        auto *h = reinterpret_cast<kgb_header_t *>(static_cast<char *>(slots[i].handle) - offsetof(kgb_header_t, link));
        EXPECT_EQ(h->state, KGB_ALLOCATED);
        EXPECT_EQ(h->address, slots[i].addr);
        live += uint64_t(1) << h->order;
      }
      uint64_t st2[2];
      ASSERT_EQ(kgb_stats(host.ctx(), inst, st2), 1);
      EXPECT_EQ(st2[0] + live, 48 * kGranule);
      // The survivor frees what is left and finds every block rejoined.
      for (int i = 0; i < kSlots; ++i) kgb_free(host.ctx(), inst, &slots[i].addr, &slots[i].handle, "parent");
      EXPECT_EQ(kgb_make_available(host.ctx(), inst, data, kTotal), 16 * kGranule);
      ASSERT_EQ(kgb_stats(host.ctx(), inst, st2), 1);
      EXPECT_EQ(st2[0], kTotal);
      // Blocks never merge beyond the subsegments they were carved into.
      EXPECT_EQ(kggr_count(&inst->buckets[17]), 1u);
      EXPECT_EQ(kggr_count(&inst->buckets[16]), 2u);
      EXPECT_EQ(kgb_check(host.ctx(), inst), 1) << host.trace();
      s->kgb_latch_p = nullptr;
      *host.table() = saved;
      host.clearTrace();
    }
  }
  // Most runs must really have died at their point.
  EXPECT_GT(killed, runs / 2);
}

// A shared instance in a mapping that survives fork, with a latch, a segment
// whose tail stays quiesced, slots for a child's blocks and a recovery area
// for the child; the survivor recovers in yet another process.
struct SharedBuddy {
  static constexpr int kSlots = 24;
  static constexpr uint64_t kTotal = 64 * kGranule;
  static constexpr uint64_t kActive = 48 * kGranule;
  KgsHost &host;
  qt::LatchHost shm{2 << 20};
  kgsf saved;
  kgb_instance_t *inst;
  void *data, *data2, *meta2;
  Block *slots;
  kgs_process_t *dead;
  volatile uint64_t *ops;
  explicit SharedBuddy(KgsHost &h) : host(h), saved(*h.table()) {
    shm.install(host.table());
    kgsms *s = host.ctx()->kgsmsp_;
    s->kgb_latch_p = shm.latch();
    s->kgb_parent_p = nullptr;
    inst = static_cast<kgb_instance_t *>(shm.take(sizeof(kgb_instance_t) + sizeof(pthread_mutex_t), 64));
    kgb_params_t p{0, kGranule, kNever, 0, 0, 0, nullptr};
    EXPECT_EQ(kgb_create(host.ctx(), inst, &p), 1);
    EXPECT_EQ(kgb_create_latch(host.ctx(), inst), 1);
    data = shm.take(kTotal, kGranule);
    void *meta = shm.take(kgb_metadata_size(host.ctx(), inst, kTotal), 64);
    kgb_add_segment(host.ctx(), inst, data, kActive, kTotal, meta);
    // Room for a second segment that a child adds.
    data2 = shm.take(8 * kGranule, kGranule);
    meta2 = shm.take(kgb_metadata_size(host.ctx(), inst, 8 * kGranule), 64);
    slots = static_cast<Block *>(shm.take(kSlots * sizeof(Block)));
    dead = shm.take<kgs_process_t>();
    ops = static_cast<uint64_t *>(shm.take(sizeof(uint64_t), 8));
  }
  ~SharedBuddy() {
    host.ctx()->kgsmsp_->kgb_latch_p = nullptr;
    *host.table() = saved;
    host.clearTrace();
  }
  char *at(uint64_t granule) { return static_cast<char *>(data) + granule * kGranule; }
  // One step of a child's random work on the instance.
  void step(std::mt19937 &rng) {
    Block &b = slots[rng() % kSlots];
    if (rng() % 64 == 0) {
      // Withdraw a range and give it back, so quiescing frames die too.
      char *a = at((rng() % 16) * 4);
      kgb_try_quiesce(host.ctx(), inst, a, 4 * kGranule);
      kgb_make_available(host.ctx(), inst, a, 4 * kGranule);
    } else if (b.handle) {
      kgb_free(host.ctx(), inst, &b.addr, &b.handle, "child");
    } else {
      kgb_alloc(host.ctx(), inst, &b.addr, kGranule << (rng() % 4), &b.handle, "child");
    }
    *ops = *ops + 1;
  }
  // Recovers the dead child's frames in a fresh process: 0 when recovery
  // returned 1, left no frame and the instance checks, else what went wrong
  // (a signal number above 100).
  int recover_elsewhere() {
    pid_t pid = fork();
    if (pid == 0) {
      int ok = kgs_recover(host.ctx(), dead) == 1 && dead->top == dead->frames && kgb_check(host.ctx(), inst) == 1;
      _exit(ok ? 0 : 1);
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
    if (WIFSIGNALED(st)) return 100 + WTERMSIG(st);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // After recovery: the latch is free, every slot holds a whole block or
  // nothing, and once the survivor frees everything and makes the tail
  // available the instance holds all its memory free again.
  void expect_whole() {
    EXPECT_TRUE(qt::LatchHost::latch_free_now(inst->latch));
    EXPECT_EQ(kgb_check(host.ctx(), inst), 1) << host.trace();
    for (int i = 0; i < kSlots; ++i) {
      if (slots[i].handle == nullptr) {
        EXPECT_EQ(slots[i].addr, nullptr) << i;
        continue;
      }
      auto *h = reinterpret_cast<kgb_header_t *>(static_cast<char *>(slots[i].handle) - offsetof(kgb_header_t, link));
      EXPECT_TRUE(h->state == KGB_ALLOCATED || h->state == KGB_ALLOCATED_QUIESCE) << i << " " << h->state;
      EXPECT_EQ(h->address, slots[i].addr) << i;
    }
    for (int i = 0; i < kSlots; ++i) kgb_free(host.ctx(), inst, &slots[i].addr, &slots[i].handle, "parent");
    kgb_make_available(host.ctx(), inst, data, kTotal);
    uint64_t st[2];
    ASSERT_EQ(kgb_stats(host.ctx(), inst, st), 1);
    EXPECT_EQ(st[0], st[1]) << "memory lost";
    EXPECT_EQ(kgb_check(host.ctx(), inst), 1) << host.trace();
  }
};

// A frame is pushed with every word at all ones and filled afterwards; a
// process that dies in between leaves a frame that names nothing. Its
// replay must take it as nothing done and leave the enclosing frame
// (lock, free, make-free) to finish or undo the operation.
TEST_F(KgbTest, FramesLeftUnfilledAreNothingDone) {
  enum Work { kAllocFree, kAddSegment, kMakeAvailable, kQuiesce };
  const struct {
    const char *what;
    uint32_t point;
    int nth;
    Work work;
  } cases[] = {
      {"lock frame", KGB_CUT_PUSHED + 72, 3, kAllocFree},
      {"take a block", KGB_CUT_PUSHED + 60, 1, kAllocFree},
      {"take a block, later", KGB_CUT_PUSHED + 60, 9, kAllocFree},
      {"split", KGB_CUT_PUSHED + 61, 1, kAllocFree},
      {"split, later", KGB_CUT_PUSHED + 61, 4, kAllocFree},
      {"merge on free", KGB_CUT_PUSHED + 62, 1, kAllocFree},
      {"merge on free, later", KGB_CUT_PUSHED + 62, 6, kAllocFree},
      {"merge on free, slot logged", KGB_CUT_SLOT + 62, 2, kAllocFree},
      {"merge on make-free", KGB_CUT_PUSHED + 62, 3, kMakeAvailable},
      {"merge on make-free, slot logged", KGB_CUT_SLOT + 62, 1, kMakeAvailable},
      {"add segment", KGB_CUT_PUSHED + 67, 1, kAddSegment},
      {"make free", KGB_CUT_PUSHED + 70, 1, kMakeAvailable},
      {"quiesce", KGB_CUT_PUSHED + 71, 1, kQuiesce},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    SharedBuddy sb(host);
    int killed = host.run_killable(sb.dead, int(c.point), c.nth, [&] {
      std::mt19937 rng(c.point * 7 + unsigned(c.nth));
      switch (c.work) {
        case kAllocFree:
          for (int i = 0; i < 400; ++i) sb.step(rng);
          break;
        case kAddSegment:
          kgb_add_segment(host.ctx(), sb.inst, sb.data2, 8 * kGranule, 8 * kGranule, sb.meta2);
          break;
        case kMakeAvailable:
          kgb_make_available(host.ctx(), sb.inst, sb.at(48), 16 * kGranule);
          break;
        case kQuiesce:
          kgb_try_quiesce(host.ctx(), sb.inst, sb.data, 16 * kGranule);
          break;
      }
    });
    ASSERT_EQ(killed, 1) << "the child never reached the point";
    ASSERT_EQ(sb.recover_elsewhere(), 0);
    sb.expect_whole();
  }
}

// Kills at random instants, not only at the cut points: the parent lets a
// child allocate and free for a random number of steps and kills it from
// outside, so it dies wherever it happens to be, then recovers elsewhere.
TEST_F(KgbTest, KillsAtRandomInstantsAreRecovered) {
  std::mt19937 pick(75);
  int interrupted = 0;
  // Where a kill lands depends on the scheduler, so the rounds go on (up to
  // a bound) until enough kills have landed inside an operation.
  constexpr int kRounds = 300, kMaxRounds = 3000, kInside = kRounds / 2;
  for (int round = 0; round < kMaxRounds && (round < kRounds || interrupted <= kInside); ++round) {
    SCOPED_TRACE(round);
    SharedBuddy sb(host);
    uint64_t target = 1 + pick() % 2000;
    pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      kgs_init_process(host.ctx(), sb.dead, "child");
      std::mt19937 rng{unsigned(round)};
      for (;;) sb.step(rng);
    }
    // Spin until the child is past the target, then kill it at once.
    int st = 0;
    pid_t gone = 0;
    while (*sb.ops < target && (gone = waitpid(pid, &st, WNOHANG)) == 0) {
    }
    if (gone == 0) {
      kill(pid, SIGKILL);
      ASSERT_EQ(waitpid(pid, &st, 0), pid);
    }
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
    interrupted += sb.dead->top != sb.dead->frames;
    ASSERT_EQ(sb.recover_elsewhere(), 0);
    sb.expect_whole();
    if (HasFatalFailure() || HasNonfatalFailure()) break;
  }
  // Enough kills landed inside an operation for the recovery to be shown.
  EXPECT_GT(interrupted, kInside);
}

}  // namespace
