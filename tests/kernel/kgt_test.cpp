// The address-range table: lookups, additions and removals, replacement of
// the shared table, and changes cut short (in process and by SIGKILL) that
// recovery finishes.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "kernel/kgt.h"
#include "kgs_host.h"
#include "support/latchhost.h"

namespace {

constexpr uint32_t kSlab = 65536;

uintptr_t A(uintptr_t mb) { return mb << 20; }
void *P(uintptr_t a) { return reinterpret_cast<void *>(a); }

struct Range {
  uintptr_t start, end;
  void *controls;
  bool operator==(const Range &o) const { return start == o.start && end == o.end && controls == o.controls; }
};

std::vector<Range> entries(const kgt_table_t *t) {
  std::vector<Range> v;
  for (int32_t i = 0; i < t->count; ++i) v.push_back({t->entries[i].start, t->entries[i].end, t->entries[i].controls});
  return v;
}

// Table memory for n entries.
size_t bytes_for(int n) { return KGT_HEADER_SIZE + size_t(n) * sizeof(kgt_entry_t); }

struct Cut {};
uint32_t g_cut_at = 0;
int g_cut_nth = 0;
bool g_kill = false;
void cut_seam(uint32_t point) {
  if (point != g_cut_at || --g_cut_nth > 0) return;
  if (g_kill) raise(SIGKILL);
  throw Cut{};
}

class KgtTest : public ::testing::Test {
 protected:
  KgsHost host;
  std::vector<unsigned char> mem = std::vector<unsigned char>(bytes_for(8));
  std::vector<kgs_slab_control_t> controls = std::vector<kgs_slab_control_t>(64);
  kgt_table_t *t = reinterpret_cast<kgt_table_t *>(mem.data());
  void SetUp() override { kgt_init(host.ctx(), t, mem.size(), 0, kSlab); }
  void TearDown() override {
    kgs_cut_seam_ = nullptr;
    host.ctx()->kgt_pga_table_ = nullptr;
    host.ctx()->kgt_sga_table_ = nullptr;
  }
};

TEST_F(KgtTest, CapacityComesFromTheEntrySize) {
  EXPECT_EQ(t->capacity, 8);
  EXPECT_EQ(t->shift, 16);
  EXPECT_EQ(t->control_size, int32_t(sizeof(kgs_slab_control_t)));
  const struct {
    size_t bytes;
    int32_t capacity;
  } cases[] = {{0, 0}, {KGT_HEADER_SIZE, 0}, {bytes_for(1) - 1, 0}, {bytes_for(1), 1}, {bytes_for(3) + 5, 3}};
  for (const auto &c : cases) {
    std::vector<unsigned char> m(bytes_for(4));
    auto *x = reinterpret_cast<kgt_table_t *>(m.data());
    kgt_init(host.ctx(), x, c.bytes, 0, kSlab);
    EXPECT_EQ(x->capacity, c.capacity) << c.bytes;
  }
  // A table without room refuses every range.
  std::vector<unsigned char> m(bytes_for(1));
  auto *x = reinterpret_cast<kgt_table_t *>(m.data());
  kgt_init(host.ctx(), x, KGT_HEADER_SIZE, 0, kSlab);
  EXPECT_EQ(kgt_add(host.ctx(), x, P(A(1)), P(A(2)), controls.data()), 0);
  std::string name;
  EXPECT_EQ(host.raises([&] { kgt_init(host.ctx(), x, m.size(), 0, 3000); }, &name), host.internalError());
  EXPECT_EQ(name, "kgt_init:  slab sizes must be powers of two");
}

TEST_F(KgtTest, LookupsFindTheSlabControlOfTheirUnit) {
  host.ctx()->kgt_pga_table_ = t;
  // Added out of order; kept sorted.
  ASSERT_EQ(kgt_add(host.ctx(), t, P(A(8)), P(A(9)), &controls[16]), 1);
  ASSERT_EQ(kgt_add(host.ctx(), t, P(A(1)), P(A(2)), &controls[0]), 1);
  ASSERT_EQ(kgt_add(host.ctx(), t, P(A(4)), P(A(4) + 3 * kSlab), &controls[32]), 1);
  EXPECT_EQ(entries(t), (std::vector<Range>{{A(1), A(2), &controls[0]},
                                             {A(4), A(4) + 3 * kSlab, &controls[32]},
                                             {A(8), A(9), &controls[16]}}));
  const struct {
    uintptr_t addr;
    kgs_slab_control_t *want;
  } cases[] = {
      {A(1), &controls[0]},
      {A(1) + kSlab - 1, &controls[0]},
      {A(1) + kSlab, &controls[1]},
      {A(2) - 1, &controls[15]},
      {A(2), nullptr},                   // the end is not in the range
      {A(1) - 1, nullptr},
      {A(4) + 2 * kSlab + 7, &controls[34]},
      {A(4) + 3 * kSlab, nullptr},
      {A(8) + 5 * kSlab, &controls[21]},
      {A(9), nullptr},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(kgt_find_slab_control(host.ctx(), 1, P(c.addr)), c.want) << std::hex << c.addr;
    EXPECT_EQ(kgt_find_slab_control(host.ctx(), 0, P(c.addr)), nullptr);
  }
  EXPECT_EQ(t->version % 2, 0u);
  EXPECT_EQ(host.yields, 0);
}

TEST_F(KgtTest, AddAndRemoveOutcomes) {
  ASSERT_EQ(kgt_add(host.ctx(), t, P(A(1)), P(A(2)), &controls[0]), 1);
  uint32_t v = t->version;
  // The same range again: one entry, no change.
  EXPECT_EQ(kgt_add(host.ctx(), t, P(A(1)), P(A(2)), &controls[0]), 1);
  EXPECT_EQ(t->count, 1);
  EXPECT_EQ(t->version, v);
  std::string name;
  EXPECT_EQ(host.raises([&] { kgt_add(host.ctx(), t, P(A(1)), P(A(3)), &controls[0]); }, &name), host.internalError());
  EXPECT_EQ(name, "kgt_add:  conflict");
  EXPECT_EQ(host.raises([&] { kgt_add(host.ctx(), t, P(A(1)), P(A(2)), &controls[1]); }, &name), host.internalError());
  EXPECT_EQ(name, "kgt_add:  conflict");
  // The failed addition left the table unlocked.
  EXPECT_EQ(t->active, 0);
  EXPECT_EQ(host.frames(), 0);

  for (uintptr_t i = 2; i <= 8; ++i) EXPECT_EQ(kgt_add(host.ctx(), t, P(A(2 * i)), P(A(2 * i + 1)), &controls[i]), 1);
  ASSERT_EQ(t->count, 8);
  std::vector<Range> full = entries(t);
  v = t->version;
  EXPECT_EQ(kgt_add(host.ctx(), t, P(A(100)), P(A(101)), &controls[9]), 0);
  EXPECT_EQ(entries(t), full);
  EXPECT_EQ(t->version, v);

  EXPECT_EQ(kgt_remove(host.ctx(), t, P(A(3))), 0);
  EXPECT_EQ(kgt_remove(host.ctx(), t, P(A(8))), 1);
  full.erase(full.begin() + 3);
  EXPECT_EQ(entries(t), full);
  EXPECT_EQ(kgt_remove(host.ctx(), t, P(A(16))), 1);
  full.pop_back();
  EXPECT_EQ(entries(t), full);
  EXPECT_EQ(t->version % 2, 0u);
  EXPECT_EQ(host.frames(), 0);
  EXPECT_EQ(t->active, 0);
}

// A change cut at a point and replayed from its log ends as the plain change.
struct ReplayCase {
  const char *name;
  bool add;              // add A(3) (shifts two entries) or remove A(2)
  uint32_t cut;
  int nth;               // occurrence of the cut point
};
const ReplayCase kReplays[] = {
    {"add locked", true, KGT_CUT_LOCKED, 1},   {"add logged", true, KGT_CUT_LOGGED, 1},
    {"add odd", true, KGT_CUT_ODD, 1},         {"add carry 1", true, KGT_CUT_CARRY, 1},
    {"add moved 1", true, KGT_CUT_MOVED, 1},   {"add carry 2", true, KGT_CUT_CARRY, 2},
    {"add moved 2", true, KGT_CUT_MOVED, 2},   {"add applied", true, KGT_CUT_APPLIED, 1},
    {"add done", true, KGT_CUT_DONE, 1},       {"remove locked", false, KGT_CUT_LOCKED, 1},
    {"remove logged", false, KGT_CUT_LOGGED, 1}, {"remove odd", false, KGT_CUT_ODD, 1},
    {"remove carry 1", false, KGT_CUT_CARRY, 1}, {"remove moved 1", false, KGT_CUT_MOVED, 1},
    {"remove carry 2", false, KGT_CUT_CARRY, 2}, {"remove moved 2", false, KGT_CUT_MOVED, 2},
    {"remove applied", false, KGT_CUT_APPLIED, 1}, {"remove done", false, KGT_CUT_DONE, 1},
};

void fill(kgsmp *ctx, kgt_table_t *x, kgs_slab_control_t *c) {
  ASSERT_EQ(kgt_add(ctx, x, P(A(2)), P(A(3)), &c[0]), 1);
  ASSERT_EQ(kgt_add(ctx, x, P(A(4)), P(A(5)), &c[16]), 1);
  ASSERT_EQ(kgt_add(ctx, x, P(A(6)), P(A(7)), &c[32]), 1);
}
void change(kgsmp *ctx, kgt_table_t *x, kgs_slab_control_t *c, bool add) {
  if (add) kgt_add(ctx, x, P(A(1)), P(A(2)), &c[48]);
  else kgt_remove(ctx, x, P(A(2)));
}

TEST_F(KgtTest, ReplayedChangesEqualThePlainOnes) {
  for (const ReplayCase &c : kReplays) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> want_mem(mem.size()), cut_mem(mem.size());
    auto *want = reinterpret_cast<kgt_table_t *>(want_mem.data());
    auto *x = reinterpret_cast<kgt_table_t *>(cut_mem.data());
    kgt_init(host.ctx(), want, want_mem.size(), 0, kSlab);
    kgt_init(host.ctx(), x, cut_mem.size(), 0, kSlab);
    fill(host.ctx(), want, controls.data());
    fill(host.ctx(), x, controls.data());
    change(host.ctx(), want, controls.data(), c.add);
    // The table counts as shared so that its log is replayed.
    host.ctx()->kgt_sga_table_ = x;
    kgs_process_t *dead = host.doomed();
    g_cut_at = c.cut;
    g_cut_nth = c.nth;
    g_kill = false;
    kgs_cut_seam_ = cut_seam;
    bool cut = false;
    try {
      change(host.ctx(), x, controls.data(), c.add);
    } catch (Cut &) {
      cut = true;
    }
    kgs_cut_seam_ = nullptr;
    ASSERT_TRUE(cut);
    if (c.cut == KGT_CUT_CARRY) {
      // The replay starts from a valid carry.
      auto *log = reinterpret_cast<kgt_log_t *>(dead->frames[0].data.u.pushed);
      EXPECT_EQ(c.add ? log->add_carry_valid : log->rm_carry_valid, 1);
    }
    host.survive();
    EXPECT_EQ(kgs_recover(host.ctx(), dead), 1);
    EXPECT_EQ(host.doomed_frames(), 0);
    bool before = c.cut == KGT_CUT_LOCKED;
    if (before) {
      EXPECT_EQ(x->count, 3);
    } else {
      EXPECT_EQ(entries(x), entries(want));
    }
    EXPECT_EQ(x->version % 2, 0u);
    host.ctx()->kgt_sga_table_ = nullptr;
  }
}

TEST_F(KgtTest, PrivateLogsAndBadOpsAreNotReplayed) {
  kgt_log_t log;
  memset(&log, 0xFF, sizeof log);
  log.table = t;
  log.shared = 0;
  log.op = 77;
  EXPECT_EQ(kgt_recover(host.ctx(), &log), 1);
  log.shared = 1;
  host.clearTrace();
  EXPECT_EQ(kgt_recover(host.ctx(), &log), 0);
  char want[80];
  snprintf(want, sizeof want, "kgt_recover:  bad op 77 for %p\n", static_cast<void *>(t));
  EXPECT_EQ(host.trace(), want);
}

TEST_F(KgtTest, InvalidatedSharedTableSwitchesToItsSuccessor) {
  kgsms *s = host.ctx()->kgsmsp_;
  host.ctx()->kgt_sga_table_ = t;
  ASSERT_EQ(kgt_add(host.ctx(), t, P(A(1)), P(A(2)), &controls[0]), 1);
  std::vector<unsigned char> next_mem(bytes_for(4));
  auto *next = reinterpret_cast<kgt_table_t *>(next_mem.data());
  kgt_init(host.ctx(), next, next_mem.size(), 0, kSlab);
  ASSERT_EQ(kgt_add(host.ctx(), next, P(A(1)), P(A(2)), &controls[8]), 1);

  // Without a successor: eleven waits, then the twelfth odd reading fails.
  kgt_invalidate(host.ctx(), t);
  EXPECT_EQ(t->version % 2, 1u);
  s->kgt_sga_next_ = nullptr;
  std::string name;
  EXPECT_EQ(host.raises([&] { kgt_find_slab_control(host.ctx(), 0, P(A(1))); }, &name), host.internalError());
  EXPECT_EQ(name, "kgt_find_slab_control:  retry");
  EXPECT_EQ(host.yields, 11);
  EXPECT_EQ(host.ctx()->kgt_sga_table_, t);

  host.yields = 0;
  s->kgt_sga_next_ = next;
  EXPECT_EQ(kgt_find_slab_control(host.ctx(), 0, P(A(1))), &controls[8]);
  EXPECT_EQ(host.yields, 1);
  EXPECT_EQ(host.ctx()->kgt_sga_table_, next);
  s->kgt_sga_next_ = nullptr;
}

TEST_F(KgtTest, DumpNamesTheTable) {
  host.ctx()->kgt_pga_table_ = t;
  ASSERT_EQ(kgt_add(host.ctx(), t, P(A(1)), P(A(2)), &controls[0]), 1);
  const struct {
    kgt_table_t *pga, *sga;
    const char *kind;
  } cases[] = {{t, nullptr, "pga"}, {nullptr, t, "sga"}, {nullptr, nullptr, "unassigned"}};
  for (const auto &c : cases) {
    host.ctx()->kgt_pga_table_ = c.pga;
    host.ctx()->kgt_sga_table_ = c.sga;
    host.clearTrace();
    kgt_dump(host.ctx(), t);
    char want[200];
    snprintf(want, sizeof want, "kgt %s table (%p):\n   %p %p %p\n", c.kind, static_cast<void *>(t), P(A(1)), P(A(2)),
             static_cast<void *>(&controls[0]));
    EXPECT_EQ(host.trace(), want);
  }
}

// A child working on a shared table is killed at each cut point while it
// holds the table latch; the parent's recovery finishes or drops the change,
// releases the dead holder's latch and leaves the table usable.
TEST_F(KgtTest, ChangesOfAKilledProcessAreRecovered) {
  for (const ReplayCase &c : kReplays) {
    SCOPED_TRACE(c.name);
    qt::LatchHost shm(1 << 20);
    kgsf saved = *host.table();
    shm.install(host.table());
    kgsms *s = host.ctx()->kgsmsp_;
    s->kgt_latch_p = shm.latch();
    auto *x = static_cast<kgt_table_t *>(shm.take(bytes_for(8)));
    auto *dead = shm.take<kgs_process_t>();
    kgt_init(host.ctx(), x, bytes_for(8), 0, kSlab);
    host.ctx()->kgt_sga_table_ = x;
    fill(host.ctx(), x, controls.data());
    std::vector<unsigned char> want_mem(mem.size());
    auto *want = reinterpret_cast<kgt_table_t *>(want_mem.data());
    kgt_init(host.ctx(), want, want_mem.size(), 0, kSlab);
    fill(host.ctx(), want, controls.data());
    change(host.ctx(), want, controls.data(), c.add);

    pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      kgs_init_process(host.ctx(), dead, "child");
      g_cut_at = c.cut;
      g_cut_nth = c.nth;
      g_kill = true;
      kgs_cut_seam_ = cut_seam;
      change(host.ctx(), x, controls.data(), c.add);
      _exit(3);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
    EXPECT_EQ(kgs_recover(host.ctx(), dead), 1);
    EXPECT_EQ(dead->top, dead->frames);
    EXPECT_EQ(x->version % 2, 0u);
    if (c.cut == KGT_CUT_LOCKED) EXPECT_EQ(x->count, 3);
    else EXPECT_EQ(entries(x), entries(want));
    EXPECT_EQ(shm.orphans, 1);
    EXPECT_TRUE(qt::LatchHost::latch_free_now(s->kgt_latch_p));
    // The survivor goes on using the table.
    EXPECT_EQ(kgt_add(host.ctx(), x, P(A(20)), P(A(21)), &controls[60]), 1);
    EXPECT_EQ(kgt_find_slab_control(host.ctx(), 0, P(A(20) + kSlab)), &controls[61]);
    host.ctx()->kgt_sga_table_ = nullptr;
    s->kgt_latch_p = nullptr;
    *host.table() = saved;
  }
}

}  // namespace
