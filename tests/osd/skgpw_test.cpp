/*
 * Exercises post and wait between processes over real System V semaphore sets, from hashing the
 * instance name into keys, through creation, attaching, posting, waiting and dumping, to removal.
 * The PostWait fixture holds a process context and a zeroed shared context; create() turns the
 * name into a chain of sets and fills the shared context, from which slot_id() works out where a
 * slot's semaphore sits. limit_hook stands between the library and the kernel to imitate small
 * limits and failures. Semaphore sets outlive the process that made them, so names are unique and
 * TearDown removes the sets left under the test's name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "osd/skgp.h"
#include "osd/skgpw.h"
#include "osd/sskgplib.h"
#include "osd/sskgpw.h"
#include "skgp_trace.h"
#include "support/testheap.h"
#include "support/testutil.h"

namespace {

using skgpt::g_trace;
using skgpt::trace_cb;
using Clock = std::chrono::steady_clock;
using qt::elapsed_ms;

// An instance name no other run or test uses.
std::string unique_name() {
  // The counter separates the tests of one run, the process id separates runs side by side, and
  // the random salt covers a process id that is used again. Two equal names would hash to the same
  // semaphore keys.
  static int seq = 0;
  static const unsigned salt = std::random_device{}();
  return "qpw_" + std::to_string(getpid()) + "_" + std::to_string(salt) + "_" + std::to_string(++seq);
}

skgpwnm make_name(const std::string &s) {
  skgpwnm nm{};
  // The copy does not check the size, so the name must fit the array. Its length travels in
  // len_skgpwnm.
  memcpy(nm.name_skgpwnm, s.data(), s.size());
  nm.len_skgpwnm = uint32_t(s.size());
  return nm;
}

int semval(int id, int num) { return semctl(id, num, GETVAL); }
// IPC_STAT fails once the set has been removed, and asking changes nothing in the set.
bool set_exists(int id) {
  semid_ds ds;
  return semctl(id, 0, IPC_STAT, &ds) == 0;
}

// Limits the kernel seems to have, and counts the calls it sees.
int g_max_nsems = 0;  // 0: no limit
int g_semops = 0;
int g_fail_timedop = 0;
int g_fail_nsems = 0;  // semget of exactly this size fails with ENOSPC...
int g_fail_after = 0;  // ...after this many have worked
// A non-zero result is the errno with which the intercepted call is made to fail; 0 lets it go
// ahead. The size limit comes first, so a request refused for its size does not use up
// g_fail_after.
int limit_hook(const char *op, int arg) {
  if (strcmp(op, "semget") == 0 && g_max_nsems && arg > g_max_nsems) return EINVAL;
  // The counter is compared before it drops: starting from 3, requests of this size pass at 3, 2
  // and 1, and the fourth fails at 0. Requests of another size leave it alone.
  if (strcmp(op, "semget") == 0 && g_fail_nsems == arg && g_fail_after-- <= 0) return ENOSPC;
  if (strcmp(op, "semop") == 0) ++g_semops;
  if (strcmp(op, "semtimedop") == 0 && g_fail_timedop) return g_fail_timedop;
  return 0;
}

// A process context and a shared context in memory a forked child sees too.
// Every set made under the test's name is removed at the end, also when the
// test fails halfway.
class PostWait : public ::testing::Test {
 protected:
  skgcb cbs{};
  skgpctx ctx;
  slos se;
  skgpwsctx *sctx = nullptr;
  // Must stay declared before nm, whose initialiser reads it: members are initialised in the order
  // of their declaration.
  std::string name = unique_name();
  skgpwnm nm = make_name(name);
  skgpwid wid{};

  void SetUp() override {
    cbs.trace_skgcb = trace_cb;
    g_trace.clear();
    slosClear(&se);
    ASSERT_EQ(skgpinit(&se, &ctx, &cbs, nullptr, 0), 1);
    // An anonymous shared mapping stays common to parent and child after fork, while ctx and se
    // become separate copies in the child.
    void *m = mmap(nullptr, sizeof(skgpwsctx), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    sctx = static_cast<skgpwsctx *>(m);
    memset(static_cast<void *>(sctx), 0, sizeof *sctx);
  }
  void TearDown() override {
    // The hook goes first, so that the removals below are not subject to the limits or failures a
    // test has set up.
    sskgpw_set_fault_hook(nullptr);
    g_max_nsems = 0;
    g_fail_timedop = 0;
    g_fail_nsems = 0;
    slos e;
    slosClear(&e);
    // Removes the sets the shared context still describes. The removal by name that follows finds
    // those it no longer knows, for instance after a test has zeroed the context to play a crash.
    if (sctx->flags_skgpsctx_p & SKGPSCTX_INIT) sskgpwrm(&e, &ctx, sctx, nullptr, 1);
    slosClear(&e);
    sskgpwrm(&e, &ctx, sctx, &nm, 0);
    munmap(sctx, sizeof *sctx);
    slosClear(&e);
    skgpreset(&e, &ctx, 0);
  }
  int create(uint32_t nproc, uint32_t slot = 0) {
    slosClear(&se);
    // The null allocator means that no library list is recorded; the test that wants one calls
    // skgpwinit itself.
    return skgpwinit(&se, &ctx, sctx, &nm, &wid, slot, nproc, SKGPW_CREATE, nullptr);
  }
  skgpwid slot_id(uint32_t s) {
    skgpwid w{};
    // Slots fill one set after the other, and the first keyovh semaphores of a set are reserved.
    // With 123 slots per set and 4 reserved, slot 246 is set 2, semaphore 4; slot 2 is set 0,
    // semaphore 6.
    w.semid_skgpwid = sctx->semids_skgpsctx[s / sctx->usps_skgpsctx];
    w.semnum_skgpwid = int32_t(s % sctx->usps_skgpsctx + sctx->keyovh_skgpsctx);
    return w;
  }
};

}  // namespace

TEST(PostWaitKeys, HashesOfTheInstanceName) {
  // An hpjw of 0 marks a case in which that hash is not compared, since the function itself does
  // not go below 4.
  struct Case {
    std::string name;
    uint32_t hpjw, h2;
  } cases[] = {
      {"", 4, 1},                                      // both have a floor
      {std::string("\x01", 1), 512, 0x01000000},      // one set bit, shifted through the byte
      {std::string("\x00\x01", 2), 131072, 0x00010000},  // the last byte is read first
      {"abcd", 0, 0x61626364},
      {"abcde", 0, 0xA7626364},                        // byte 4 folds into c0: (0x61*2)^'e'
  };
  for (const Case &c : cases) {
    if (c.hpjw) {
      EXPECT_EQ(sskgphpjw(c.name.data(), uint32_t(c.name.size())), c.hpjw) << c.name;
    }
    EXPECT_EQ(sskgph2(c.name.data(), uint32_t(c.name.size())), c.h2) << c.name;
  }
  // Long names stay below the modulus, and the four candidates differ.
  std::string longname(200, 'z');
  // The bound is 4245845068, which still fits in 32 unsigned bits, so the comparison is not upset
  // by wrapping.
  EXPECT_LT(sskgphpjw(longname.data(), 200), 4u * 1061461267u);
  skgpwnm nm = make_name("inst");
  int32_t keys[4];
  uint32_t vk;
  sskgpwidtokeys(&nm, keys, &vk);
  // Candidate key i is the hash of the name with its bytes raised by i: "inst", "jotu", "kpuv",
  // "lqvw". A name whose first key is taken can thus move to the next.
  std::string morphed = "inst";
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(uint32_t(keys[i]), sskgphpjw(morphed.data(), 4)) << i;
    for (char &ch : morphed) ++ch;
  }
  // The value key comes from the other hash and the unchanged name. Stored inside a set, it tells
  // whether a set found under a key belongs to this instance.
  EXPECT_EQ(vk, sskgph2("inst", 4));
}

TEST_F(PostWait, ChunkedValuesShareOneBitBetweenNeighbours) {
  uint32_t bits = 0;
  ASSERT_EQ(sskgpbitspersem(&se, &bits), 1);
  EXPECT_EQ(bits, 14u);  // Linux semaphores hold at most 32767
  int id = semget(IPC_PRIVATE, 4, IPC_CREAT | 0600);
  ASSERT_GE(id, 0);
  for (uint32_t v : {0xDEADBEEFu, 0u, 1u, 0xFFFFFFFFu, 0x00004000u}) {
    // A 32-bit value needs three chunks, at shifts 0, 14 and 28, but 15 bits are written to a
    // semaphore. 0x00004000 has just bit 14 set and is therefore stored as 0x4000, 1 and 0;
    // reading must merge the shared bit rather than add it.
    ASSERT_EQ(sskgpsetval(&se, id, 1, v, 32, 14), 1);
    EXPECT_EQ(semval(id, 1), int(v & 0x7FFF));
    EXPECT_EQ(semval(id, 2), int((v >> 14) & 0x7FFF));
    EXPECT_EQ(semval(id, 3), int((v >> 28) & 0x7FFF));
    uint32_t back = 0;
    ASSERT_EQ(sskgpgetval(id, 1, 32, 14, &back), 1);
    EXPECT_EQ(back, v);
  }
  semctl(id, 0, IPC_RMID);
}

TEST_F(PostWait, CreateLaysOutSetsAndSlots) {
  ASSERT_EQ(create(5, 2), 1) << se.location_slos;
  EXPECT_EQ(sctx->bits_skgpsctx, 14u);
  // Semaphore 0 holds the distance to the next set's key and semaphores 1 to 3 the 32-bit value
  // key. Five slots follow, which makes 9 in the set, and slot 2 becomes semaphore 6.
  EXPECT_EQ(sctx->keyovh_skgpsctx, 4u);
  EXPECT_EQ(sctx->sps_skgpsctx, 9u);
  EXPECT_EQ(sctx->usps_skgpsctx, 5u);
  EXPECT_EQ(sctx->ssetcnt_skgpsctx, 1u);
  EXPECT_EQ(sctx->ops_skgpsctx, 9u);
  EXPECT_TRUE(sctx->flags_skgpsctx_p & SKGPSCTX_INIT);
  EXPECT_EQ(sctx->euid_skgpsctx_p, uint32_t(geteuid()));
  EXPECT_EQ(wid.semid_skgpwid, sctx->semids_skgpsctx[0]);
  EXPECT_EQ(wid.semnum_skgpwid, 6);
  // The process context keeps its own copy of the wait id, which later calls use when they pass a
  // null id.
  EXPECT_EQ(ctx.wid_skgpctx.semnum_skgpwid, 6);
  EXPECT_EQ(ctx.keyovh_skgpctx, 4u);
  // The set is the owner's alone and carries the value key.
  semid_ds ds;
  ASSERT_EQ(semctl(sctx->semids_skgpsctx[0], 0, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.sem_perm.mode & 0777, 0600);
  uint32_t vk = 0;
  ASSERT_EQ(sskgpgetval(sctx->semids_skgpsctx[0], 1, 32, 14, &vk), 1);
  EXPECT_EQ(vk, sctx->semvalkey_skgpsctx);
  // A slot past the sets is refused instead of reading beyond the id table.
  slosClear(&se);
  // The slots are numbered 0 to 4, so 5 is the first one outside. The flags are 0, so this call
  // attaches to the sets that exist.
  EXPECT_EQ(skgpwinit(&se, &ctx, sctx, &nm, &wid, 5, 0, 0, nullptr), 0);
  EXPECT_STREQ(se.location_slos, "sskgpwatt1");
}

namespace {
std::vector<void *> g_blocks;
void *lib_alloc(skgcbctx *, size_t size, const char *) {
  g_blocks.push_back(qt::heap_alloc(size, "library list"));
  return g_blocks.back();
}
}  // namespace

TEST_F(PostWait, CreatorRecordsItsLibraries) {
  slosClear(&se);
  // Passing an allocator is what makes creation record the libraries; the blocks end up in
  // g_blocks.
  ASSERT_EQ(skgpwinit(&se, &ctx, sctx, &nm, &wid, 0, 2, SKGPW_CREATE, lib_alloc), 1);
  bool libc = false;
  for (auto *l = static_cast<sskgplib *>(sctx->liblist_skgpsctx_p); l; l = l->next_sskgplib)
    libc = libc || strstr(l->path_sskgplib, "/libc.so.6") != nullptr;
  EXPECT_TRUE(libc);
  for (void *p : g_blocks) qt::heap_free(p, nullptr);
  g_blocks.clear();
  // The nodes have just been freed, so the head is cleared before TearDown hands the shared
  // context to the removal.
  sctx->liblist_skgpsctx_p = nullptr;
}

TEST_F(PostWait, SmallKernelLimitsSpreadSlotsOverSets) {
  sskgpw_set_fault_hook(limit_hook);
  g_max_nsems = 250;
  // 250 slots and 4 reserved semaphores ask for 254, above the limit of 250. Half of that, 127,
  // leaves 123 slots per set, so three sets are needed, and slot 246 is the first of the third.
  ASSERT_EQ(create(250, 246), 1) << se.location_slos;
  EXPECT_EQ(sctx->sps_skgpsctx, 127u);  // 254 refused, halved
  EXPECT_EQ(sctx->usps_skgpsctx, 123u);
  ASSERT_EQ(sctx->ssetcnt_skgpsctx, 3u);
  EXPECT_EQ(wid.semid_skgpwid, sctx->semids_skgpsctx[2]);
  EXPECT_EQ(wid.semnum_skgpwid, 4);
  // The chain links each set to the next by key distance.
  int32_t keys[4];
  uint32_t vk;
  sskgpwidtokeys(&nm, keys, &vk);
  EXPECT_EQ(semget(keys[0], 0, 0), sctx->semids_skgpsctx[0]);
  // The starting values are the opposite of what is expected, so a read that stores nothing cannot
  // pass for a good one.
  uint32_t d0 = 0, d2 = 9;
  ASSERT_EQ(sskgpgetval(sctx->semids_skgpsctx[0], 0, 14, 14, &d0), 1);
  ASSERT_EQ(sskgpgetval(sctx->semids_skgpsctx[2], 0, 14, 14, &d2), 1);
  EXPECT_GE(d0, 1u);
  EXPECT_EQ(semget(key_t(uint32_t(keys[0]) + d0), 0, 0), sctx->semids_skgpsctx[1]);
  // Distance 0 ends the chain.
  EXPECT_EQ(d2, 0u);
}

TEST_F(PostWait, TooManySetsAreRefused) {
  sskgpw_set_fault_hook(limit_hook);
  g_max_nsems = 8;
  // The size is halved from 1004 until it passes: 502, 251, 125, 62, 31, 15, 7. With three slots
  // in a set, 1000 processes need 334 sets, which is refused before a chain is built.
  EXPECT_EQ(create(1000), 0);
  EXPECT_EQ(se.category_slos, SKGP_ERR_LIMITS);
  EXPECT_STREQ(se.opname_slos, "semids_per_proc");
  EXPECT_STREQ(se.otherinfo_slos, "semids = 334, maxprocs = 1000");  // 7 per set, 3 for slots
}

TEST_F(PostWait, NoSpaceForALaterSetLeavesNoSetBehind) {
  sskgpw_set_fault_hook(limit_hook);
  g_max_nsems = 8;
  g_fail_nsems = 8;
  g_fail_after = 3;  // two probes, then the first set of the chain
  // 16 semaphores are too many and 8 are accepted, so 12 slots call for three sets. The fourth
  // request of size 8 fails, which is the one for the second set, when the first already exists.
  EXPECT_EQ(create(12), 0);
  EXPECT_EQ(se.category_slos, SKGP_ERR_SEMCREATE);
  EXPECT_STREQ(se.location_slos, "sskgpcreates");  // "sskgpcreatesem2", cut to the record
  EXPECT_EQ(se.depinfo_slos, uint32_t(ENOSPC));
  int32_t keys[4];
  uint32_t vk;
  sskgpwidtokeys(&nm, keys, &vk);
  // The first set must be gone again as well, so none of the four candidate keys may lead to one.
  for (int32_t k : keys) EXPECT_LT(semget(k, 0, 0), 0) << k;
  EXPECT_FALSE(sctx->flags_skgpsctx_p & SKGPSCTX_INIT);
}

TEST_F(PostWait, PostingARemovedSetFails) {
  ASSERT_EQ(create(2), 1);
  int id = sctx->semids_skgpsctx[0];
  ASSERT_EQ(semctl(id, 0, IPC_RMID), 0);
  // The set vanished behind the library's back. A single post reports this as SKGP_ERR_POST with
  // the id in decimal, the vector post as SKGP_ERR_SYSCALL with the id in hexadecimal and the
  // number of posts.
  EXPECT_EQ(skgpwpost(&se, &ctx, &wid, 0), 0);
  EXPECT_EQ(se.category_slos, SKGP_ERR_POST);
  EXPECT_EQ(std::string(se.otherinfo_slos), "semid = " + std::to_string(id));
  skgpwid *one[] = {&wid};
  slosClear(&se);
  EXPECT_EQ(skgpwvectorpost(&se, &ctx, one, 1, 0), 0);
  EXPECT_EQ(se.category_slos, SKGP_ERR_SYSCALL);
  EXPECT_STREQ(se.location_slos, "sskgpwvp2");
  char want[64];
  snprintf(want, sizeof want, "old_semid post_count 0x%x 1\n", unsigned(id));
  EXPECT_STREQ(se.otherinfo_slos, want);
  // The context still describes the removed set; without the flag TearDown passes over it and goes
  // by the name alone.
  sctx->flags_skgpsctx_p &= ~uint32_t(SKGPSCTX_INIT);
}

TEST_F(PostWait, EarlierIncarnationIsRemovedAndForeignSetsKept) {
  int32_t keys[4];
  uint32_t vk;
  sskgpwidtokeys(&nm, keys, &vk);
  // Someone else's set sits on the first candidate key.
  int foreign = semget(keys[0], 5, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(foreign, 0);
  // One flipped bit in the value key is enough to mark the set as another instance's.
  ASSERT_EQ(sskgpsetval(&se, foreign, 1, vk ^ 1u, 32, 14), 1);

  ASSERT_EQ(create(3), 1) << se.location_slos;
  int first = sctx->semids_skgpsctx[0];
  // With the first candidate key occupied, creation has to settle on the second and leave the
  // foreign set alone.
  EXPECT_EQ(semget(keys[1], 0, 0), first);

  // A crash leaves the sets behind; the next incarnation removes them.
  memset(static_cast<void *>(sctx), 0, sizeof *sctx);
  // The shared context is blank again, so the old sets can be found only through the name's keys
  // and the value key stored in them.
  ASSERT_EQ(create(3), 1) << se.location_slos;
  EXPECT_NE(sctx->semids_skgpsctx[0], first);
  EXPECT_FALSE(set_exists(first));
  EXPECT_EQ(semget(keys[1], 0, 0), sctx->semids_skgpsctx[0]);
  EXPECT_TRUE(set_exists(foreign));

  // A set with our value key under another owner is not ours to remove.
  semid_ds ds;
  ASSERT_EQ(semctl(foreign, 0, IPC_STAT, &ds), 0);
  // From here on the value key matches, which leaves the owner as the one difference that can
  // protect the set.
  ASSERT_EQ(sskgpsetval(&se, foreign, 1, vk, 32, 14), 1);
  // Giving the set another owner needs root.
  const bool can_chown = geteuid() == 0;
  if (can_chown) {
    ds.sem_perm.uid = 4242;
    ASSERT_EQ(semctl(foreign, 0, IPC_SET, &ds), 0);
    memset(static_cast<void *>(sctx), 0, sizeof *sctx);
    ASSERT_EQ(create(3), 1) << se.location_slos;
    EXPECT_TRUE(set_exists(foreign));
    EXPECT_EQ(semget(keys[1], 0, 0), sctx->semids_skgpsctx[0]);
  }
  // This set was made with a bare semget and would outlive the process, so it goes before
  // GTEST_SKIP leaves the test.
  semctl(foreign, 0, IPC_RMID);
  if (!can_chown) GTEST_SKIP() << "a set of another owner cannot be made without root";
}

TEST_F(PostWait, ResetRemovesTheSetsAndListingFollows) {
  sskgpw_set_fault_hook(limit_hook);
  g_max_nsems = 8;
  // 14 semaphores are halved to 7, which gives three slots per set and four sets for 10 processes.
  ASSERT_EQ(create(10), 1);
  ASSERT_EQ(sctx->ssetcnt_skgpsctx, 4u);
  int32_t keys[4];
  uint32_t vk;
  sskgpwidtokeys(&nm, keys, &vk);
  g_trace.clear();
  EXPECT_EQ(sskgpshowsems(keys, 14, vk, trace_cb, nullptr), 1);
  std::string want;
  char line[64];
  int32_t key = keys[0];
  // Rebuilds the expected listing by following the chain by hand: the key of the next set is this
  // key plus the distance stored in semaphore 0.
  for (uint32_t i = 0; i < 4; ++i) {
    snprintf(line, sizeof line, "%-8d\t0x%08x\n", sctx->semids_skgpsctx[i], uint32_t(key));
    want += line;
    uint32_t d = 0;
    sskgpgetval(sctx->semids_skgpsctx[i], 0, 14, 14, &d);
    key = int32_t(uint32_t(key) + d);
  }
  EXPECT_EQ(g_trace, want);

  // The ids are copied first, because the reset works on the context that holds them.
  std::vector<int> ids(sctx->semids_skgpsctx, sctx->semids_skgpsctx + 4);
  ASSERT_EQ(skgpwreset(&se, &ctx, sctx), 1);
  for (int id : ids) EXPECT_FALSE(set_exists(id));
  EXPECT_FALSE(sctx->flags_skgpsctx_p & SKGPSCTX_INIT);
  EXPECT_EQ(ctx.spec_skgpctx.sctx_skgpctx_p, nullptr);
  g_trace.clear();
  EXPECT_EQ(sskgpshowsems(keys, 14, vk, trace_cb, nullptr), 1);
  EXPECT_EQ(g_trace, "No semaphore resources used\n");

  slosClear(&se);
  // The first reset cleared the flag, so a second one is refused instead of removing sets by stale
  // ids.
  EXPECT_EQ(skgpwreset(&se, &ctx, sctx), 0);
  EXPECT_STREQ(se.otherinfo_slos, "invalid shared ctx");
}

TEST_F(PostWait, AttachChecksContextAndCreator) {
  slosClear(&se);
  EXPECT_EQ(skgpwinit(&se, &ctx, nullptr, &nm, &wid, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(se.category_slos, -1);
  EXPECT_STREQ(se.otherinfo_slos, "invalid shared context");
  slosClear(&se);
  // The shared context is still all zero here, and attaching to one that no creator has filled in
  // must fail.
  EXPECT_EQ(skgpwinit(&se, &ctx, sctx, &nm, &wid, 0, 0, 0, nullptr), 0);
  EXPECT_STREQ(se.location_slos, "skgpwinit4");
  EXPECT_STREQ(se.otherinfo_slos, "attach to invalid skgp shared ctx");

  ASSERT_EQ(create(4), 1);
  // Pretends that another user created the sets. That uid has no name to show, hence the question
  // mark in the message.
  sctx->euid_skgpsctx_p = uint32_t(geteuid()) + 7777;
  slosClear(&se);
  EXPECT_EQ(skgpwinit(&se, &ctx, sctx, &nm, &wid, 1, 0, 0, nullptr), 0);
  EXPECT_EQ(se.category_slos, -2);
  EXPECT_EQ(se.depinfo_slos, 1u);
  EXPECT_STREQ(se.opname_slos, "invalid_euid");
  std::string info = se.otherinfo_slos;
  // rfind with position 0 tests for a prefix; the name of the current user behind it differs
  // between machines and is not compared.
  EXPECT_EQ(info.rfind("startup euid = " + std::to_string(geteuid() + 7777) + " (?), current euid = " +
                           std::to_string(geteuid()) + " (", 0),
            0u)
      << info;
  // The user id is put right before the group id is spoiled, so that the second refusal can come
  // from the group alone.
  sctx->euid_skgpsctx_p = uint32_t(geteuid());
  sctx->egid_skgpsctx_p = uint32_t(getegid()) + 7777;
  slosClear(&se);
  EXPECT_EQ(skgpwinit(&se, &ctx, sctx, &nm, &wid, 1, 0, 0, nullptr), 0);
  EXPECT_STREQ(se.opname_slos, "invalid_egid");
  sctx->egid_skgpsctx_p = uint32_t(getegid());
  slosClear(&se);
  EXPECT_EQ(skgpwinit(&se, &ctx, sctx, &nm, &wid, 3, 0, 0, nullptr), 1);
  EXPECT_EQ(wid.semnum_skgpwid, 7);
}

TEST_F(PostWait, AnotherProcessPostsAndTheWaiterWakes) {
  ASSERT_EQ(create(4, 0), 1);
  // The child attaches as slot 1, tells us by posting slot 0, then waits
  // for our post and exits 0 only when that wait was a real wake-up.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child builds its own process context and attaches without a name, through the shared
    // context alone. It leaves through _exit, so that the fixture's TearDown does not run in the
    // child and remove the sets under the parent.
    skgpctx c2;
    slos e;
    slosClear(&e);
    skgpwid me{}, parent = ctx.wid_skgpctx;
    if (!skgpinit(&e, &c2, &cbs, nullptr, 0) ||
        !skgpwinit(&e, &c2, sctx, nullptr, &me, 1, 0, 0, nullptr) ||
        !skgpwpost(&e, &c2, &parent, 0))
      _exit(2);
    int r = skgpwwait(&e, &c2, nullptr, 10000000, 0);
    // Exit code 3 stands for a wait that timed out or failed, 2 for trouble before the wait.
    _exit(r == 1 && e.category_slos == 0 ? 0 : 3);
  }
  EXPECT_EQ(skgpwwait(&se, &ctx, nullptr, 10000000, 0), 1);  // the child is attached
  skgpwid child = slot_id(1);
  usleep(50000);  // let it block
  EXPECT_EQ(skgpwpost(&se, &ctx, &child, 0), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PostWait, PostsBeforeAWaitCountOnce) {
  ASSERT_EQ(create(2), 1);
  EXPECT_EQ(skgpwpost(&se, &ctx, &wid, 0), 1);
  EXPECT_EQ(skgpwpost(&se, &ctx, &wid, 0), 1);
  // One wait takes both earlier posts together, so the next wait finds nothing and runs into its
  // limit of 150000 microseconds. Reaching the limit returns 0 and leaves the error record clear.
  EXPECT_EQ(skgpwwait(&se, &ctx, &wid, 0, SKGPWW_NOTIMEOUT), 1);
  auto t0 = Clock::now();
  EXPECT_EQ(skgpwwait(&se, &ctx, &wid, 150000, 0), 0);
  EXPECT_GE(elapsed_ms(t0), 140);
  EXPECT_EQ(se.category_slos, 0);
  // A reserved semaphore is never posted: it holds the chain's key data.
  skgpwid reserved = wid;
  reserved.semnum_skgpwid = 1;
  int before = semval(wid.semid_skgpwid, 1);
  // The call still answers 1, although a semaphore number below keyovh is passed over. Changing it
  // would spoil the stored value key.
  EXPECT_EQ(skgpwpost(&se, &ctx, &reserved, 0), 1);
  EXPECT_EQ(semval(wid.semid_skgpwid, 1), before);
  // Time-out 0 only yields: it never blocks (the bound is far above a
  // yield on a loaded machine, far below a wait that never ends).
  t0 = Clock::now();
  EXPECT_EQ(skgpwwait(&se, &ctx, &wid, 0, 0), 0);
  EXPECT_LT(elapsed_ms(t0), 10000);
}

TEST_F(PostWait, TimedWaitsEndAtTheirLimitEitherWay) {
#if defined(__SANITIZE_THREAD__)
  // GTEST_SKIP returns from the test, so nothing below is executed in such a build.
  GTEST_SKIP() << "ThreadSanitizer holds SIGALRM back from a blocked wait";
#endif
  ASSERT_EQ(create(2), 1);
  // The timedop flag chooses between semtimedop and an alarm as the means of ending the wait. In
  // the third case the hook refuses semtimedop with EINVAL, and the wait must still end at its
  // limit.
  struct Case {
    const char *what;
    bool timedop;
    int fail;
  } cases[] = {
      {"semtimedop", true, 0},
      {"alarm", false, 0},
      {"semtimedop refused, alarm from then on", true, EINVAL},
  };
  sskgpw_set_fault_hook(limit_hook);
  for (const Case &c : cases) {
    if (c.timedop) {
      ctx.spec_skgpctx.flags_skgpctx_p |= SKGPCTX_SEMTIMEDOP;
    } else {
      ctx.spec_skgpctx.flags_skgpctx_p &= ~SKGPCTX_SEMTIMEDOP;
    }
    g_fail_timedop = c.fail;
    slosClear(&se);
    auto t0 = Clock::now();
    EXPECT_EQ(skgpwwait(&se, &ctx, &wid, 300000, 0), 0) << c.what;
    long ms = elapsed_ms(t0);
    EXPECT_GE(ms, 280) << c.what;
    EXPECT_LT(ms, 15000) << c.what;
    EXPECT_EQ(se.category_slos, 0) << c.what;
    EXPECT_FALSE(ctx.ssflags_skgpctx & SKGPSS_JBUF_ARMED) << c.what;
    if (c.fail) {
      // The refusal is remembered in the context, so that later waits go straight to the alarm.
      EXPECT_FALSE(ctx.spec_skgpctx.flags_skgpctx_p & SKGPCTX_SEMTIMEDOP);
    }
    // A post made before the wait is taken at once on either path.
    ASSERT_EQ(skgpwpost(&se, &ctx, &wid, 0), 1);
    t0 = Clock::now();
    // The 60-second limit is far above the 20 seconds checked below, so a wait that missed the
    // post cannot pass by timing out.
    EXPECT_EQ(skgpwwait(&se, &ctx, &wid, 60000000, 0), 1) << c.what;
    EXPECT_LT(elapsed_ms(t0), 20000) << c.what;
  }
  usleep(20000);  // no stray alarm may remain armed
  EXPECT_EQ(g_trace, "");
}

TEST_F(PostWait, VectorPostWakesExactlyThePostedSlots) {
  sskgpw_set_fault_hook(limit_hook);
  g_max_nsems = 8;  // 4 slots per set
  ASSERT_EQ(create(12), 1);
  ASSERT_EQ(sctx->ssetcnt_skgpsctx, 3u);
  std::vector<skgpwid> w;
  for (uint32_t s : {9u, 0u, 5u, 8u, 1u, 4u}) w.push_back(slot_id(s));  // sets 2, 0, 1, 2, 0, 1
  // The pointers refer to elements of w, which must not grow after this. The vector post reorders
  // ptrs and leaves w as it is.
  std::vector<skgpwid *> ptrs;
  for (auto &x : w) ptrs.push_back(&x);
  g_semops = 0;
  ASSERT_EQ(skgpwvectorpost(&se, &ctx, ptrs.data(), uint32_t(ptrs.size()), 0), 1);
  // Six posts to three sets take three semop calls: sorting brings the posts to one set together.
  EXPECT_EQ(g_semops, 3);
  for (size_t i = 1; i < ptrs.size(); ++i)
    EXPECT_LE(ptrs[i - 1]->semid_skgpwid, ptrs[i]->semid_skgpwid);  // sorted in place
  for (uint32_t s = 0; s < 12; ++s) {
    skgpwid x = slot_id(s);
    bool posted = s == 0 || s == 1 || s == 4 || s == 5 || s == 8 || s == 9;
    EXPECT_EQ(semval(x.semid_skgpwid, x.semnum_skgpwid), posted ? 1 : 0) << s;
  }
  // More posts to one set than a call may carry take several calls.
  sctx->ops_skgpsctx = 1;
  // Slots 2 and 3 are both in set 0, so with one operation allowed per call the two posts need two
  // calls.
  std::vector<skgpwid> same{slot_id(2), slot_id(3)};
  std::vector<skgpwid *> sp{&same[0], &same[1]};
  g_semops = 0;
  ASSERT_EQ(skgpwvectorpost(&se, &ctx, sp.data(), 2, 0), 1);
  EXPECT_EQ(g_semops, 2);
  EXPECT_EQ(semval(same[1].semid_skgpwid, same[1].semnum_skgpwid), 1);
}

TEST_F(PostWait, RemovedSetEndsAWaitWithItsOwnError) {
  ASSERT_EQ(create(2), 1);
  int id = sctx->semids_skgpsctx[0];
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    usleep(100000);
    semctl(id, 0, IPC_RMID);
    _exit(0);
  }
  // The wait has no limit of its own, so the removal by the child is what ends it. The distinct
  // error lets the caller tell this from an ordinary time-out, which records none.
  EXPECT_EQ(skgpwwait(&se, &ctx, &wid, 0, SKGPWW_NOTIMEOUT), 0);
  EXPECT_EQ(se.category_slos, SKGP_ERR_SEMGONE);
  EXPECT_STREQ(se.location_slos, "sskgpwwait1");
  waitpid(pid, nullptr, 0);
}

TEST_F(PostWait, DumpsDescribeTheSetsAndNoticeDamage) {
  ASSERT_EQ(create(4), 1);
  g_trace.clear();
  EXPECT_EQ(sskgpdmpinfo(&se, &ctx, sctx, nullptr, 1), 1);
  EXPECT_NE(g_trace.find("Maximum processes:               = 4\n"), std::string::npos) << g_trace;
  EXPECT_NE(g_trace.find("Semaphore List=\n" + std::to_string(sctx->semids_skgpsctx[0]) + "\n"),
            std::string::npos);
  EXPECT_EQ(g_trace.find("possibly corrupted"), std::string::npos);

  // Overwrites the value key in semaphores 1 to 3. The shared context keeps the right one, so the
  // dump has something to compare with.
  ASSERT_EQ(sskgpsetval(&se, sctx->semids_skgpsctx[0], 1, 12345, 32, 14), 1);
  g_trace.clear();
  sskgpdmpinfo(&se, &ctx, sctx, nullptr, 1);
  EXPECT_NE(g_trace.find("Semaphore chains possibly corrupted. \n"), std::string::npos);
  g_trace.clear();
  // This form goes by the instance name and must notice the same damage.
  EXPECT_EQ(sskgpdmpinfo(&se, &ctx, sctx, &nm, 2), 1);
  EXPECT_EQ(g_trace.rfind("Semaphores:\nID\t\tKEY\n", 0), 0u);
  EXPECT_NE(g_trace.find("Semaphore chains possibly corrupted. \n"), std::string::npos);
  g_trace.clear();
  EXPECT_EQ(sskgpdmpinfo(&se, &ctx, nullptr, nullptr, 1), 1);
  EXPECT_EQ(g_trace, "No resources allocated\n");
}

namespace {
// Written from a signal handler and read by the normal flow, which calls for volatile
// sig_atomic_t.
volatile sig_atomic_t g_called = 0;
void call_handler(int, void *) { g_called = g_called + 1; }
}  // namespace

TEST_F(PostWait, CallSignalsTheTargetAndRefusesGroupPids) {
  ASSERT_EQ(skgpwcinit(&se, &ctx, call_handler), 1);
  EXPECT_GT(ctx.spec_skgpctx.cslot_skgpctx_p, 0);
  g_called = 0;
  skgpid me{int32_t(getpid()), 0};
  // The process calls itself, so the handler registered above runs right here.
  ASSERT_EQ(skgpwcall(&se, &ctx, &me, 0, SKGPWC_NOSCTX), 1);
  EXPECT_TRUE(qt::wait_until([] { return g_called != 0; }, 30000)) << "the call's signal never came";
  EXPECT_EQ(g_called, 1);
  // These values address groups of processes in kill(), so they are refused with an error of their
  // own, distinct from SKGP_ERR_CALL for a single target that cannot be reached.
  for (int32_t bad : {0, -1}) {
    skgpid b{bad, 0};
    slosClear(&se);
    EXPECT_EQ(skgpwcall(&se, &ctx, &b, 0, SKGPWC_NOSCTX), 0);
    EXPECT_EQ(se.category_slos, SKGP_ERR_BADPID);
  }
  skgpid gone{999999, 0};
  slosClear(&se);
  EXPECT_EQ(skgpwcall(&se, &ctx, &gone, 0, SKGPWC_NOSCTX), 0);
  EXPECT_EQ(se.category_slos, SKGP_ERR_CALL);
  EXPECT_STREQ(se.otherinfo_slos, "target pid = 999999");
}
