// Relation locks: the name hash and its ids, the name checks, a holder that
// makes a second taker fail at once with timeout 0, release (slot null, lock
// file kept), the simulated time-out of the test flag.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgr.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/engine/dbgrmlm.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "platform/runtime/slrt.h"
#include "repository/repo_env.h"

namespace {

// One repository per test. The stack text in errors belongs to the latest run, so a check on it
// has to come before the next run.
struct LockEnv {
  rt::Repo repo;
  dbgc *ctx() { return repo.ctx(); }
  // 0, or the newest error number; the stack text lands in errors.
  template <class F>
  int run(F &&f) {
    return repo.run_newest(f, &errors);
  }
  std::string errors;
};

TEST(RelationLock, NameHashAndIds) {
  uint32_t w[2];
  dbgrmmdhn_hash_name("", w);
  // The hash starts at 5381 and takes each character as h * 33 + c in 64 bits: "A" gives 5381 * 33
  // + 65 = 177638. w[0] is the low half and w[1] the high half, which stays 0 for names this
  // short.
  EXPECT_EQ(w[0], 5381u);
  EXPECT_EQ(w[1], 0u);
  dbgrmmdhn_hash_name("A", w);
  EXPECT_EQ(w[0], 177638u);
  EXPECT_EQ(w[1], 0u);
  dbgrmlmlr lr{};
  dbgrmlmfn_form_name("INCIDENT", 1, &lr);
  EXPECT_STREQ(lr.type, "AM");
  // id1 is the high half and id2 the low half, the reverse of their order in w: 1762783 * 2^32 +
  // 4031814035 = 7571099366758803 is the hash of INCIDENT.
  EXPECT_EQ(lr.id1, 1762783u);
  EXPECT_EQ(lr.id2, 4031814035u);
  EXPECT_STREQ(lr.name, "INCIDENT");
  dbgrmmdhn_hash_name("INCIDENT", w);
  EXPECT_EQ(w[0], lr.id2);
  EXPECT_EQ(w[1], lr.id1);
  // A name longer than the record keeps 31 bytes and its NUL.
  std::string longname(60, 'X');
  dbgrmlmfn_form_name(longname.c_str(), 1, &lr);
  EXPECT_EQ(strlen(lr.name), 31u);
}

TEST(RelationLock, HolderBlocksTimeoutZeroAndReleaseKeepsFile) {
  LockEnv e;
  ASSERT_EQ(e.repo.rc(), 0);
  dbgrmlmlr *a = nullptr, *b = nullptr;
  ASSERT_EQ(e.run([&] { dbgrmlmal_acquire_lock(e.ctx(), &a, "INCIDENT", 1, 3, nullptr); }), 0) << e.errors;
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->mode, 1u);
  uint64_t t0 = sltrgatime64();
  // The same context asks again while a still holds the lock: a holder gets no second grant, and b
  // has to stay null.
  EXPECT_EQ(e.run([&] { dbgrmlmal_acquire_lock(e.ctx(), &b, "INCIDENT", 1, 0, nullptr); }), 48132);
  EXPECT_LT(sltrgatime64() - t0, 1000u);
  EXPECT_EQ(b, nullptr);
  ASSERT_EQ(e.run([&] { dbgrmlmrl_release_lock(e.ctx(), &a); }), 0) << e.errors;
  EXPECT_EQ(a, nullptr);
  struct stat st;
  // The file name joins type, id1 and id2 with underscores; the relation name itself does not
  // appear in it.
  std::string lck = e.repo.home() + "/lck/AM_1762783_4031814035.lck";
  EXPECT_EQ(stat(lck.c_str(), &st), 0) << lck;
  // Free again: taken at once.
  ASSERT_EQ(e.run([&] { dbgrmlmal_acquire_lock(e.ctx(), &b, "INCIDENT", 1, 0, nullptr); }), 0) << e.errors;
  ASSERT_EQ(e.run([&] { dbgrmlmrl_release_lock(e.ctx(), &b); }), 0) << e.errors;
}

TEST(RelationLock, NamesThatCannotReachAFile) {
  LockEnv e;
  ASSERT_EQ(e.repo.rc(), 0);
  struct Case {
    std::string name;
    int err;
    // The error number with its arguments as the stack text shows them; the first case reports
    // length 31 against the limit of 30.
    const char *args;
  } cases[] = {
      {std::string(31, 'A'), 48204, "48204(3,31,30)"},
      {"../X", 48202, "48202(4,../X)"},
      {"A-B", 48202, "48202(4,A-B)"},
      {"", 48202, "48202(4,)"},
      {"1AB", 48202, "48202(4,1AB)"},
  };
  for (const Case &c : cases) {
    dbgrmlmlr *lr = nullptr;
    EXPECT_EQ(e.run([&] { dbgrmlmal_acquire_lock(e.ctx(), &lr, c.name.c_str(), 1, 0, nullptr); }), c.err)
        << c.name;
    EXPECT_NE(e.errors.find(c.args), std::string::npos) << e.errors;
    EXPECT_EQ(lr, nullptr);
  }
  dbgrmlmlr *lr = nullptr;
  std::string thirty(30, 'B');
  ASSERT_EQ(e.run([&] { dbgrmlmal_acquire_lock(e.ctx(), &lr, thirty.c_str(), 1, 0, nullptr); }), 0) << e.errors;
  ASSERT_EQ(e.run([&] { dbgrmlmrl_release_lock(e.ctx(), &lr); }), 0);
}

TEST(RelationLock, TestFlagSimulatesTimeout) {
  LockEnv e;
  ASSERT_EQ(e.repo.rc(), 0);
  e.repo.hvd()->testflags |= DBGR_TA_RELLOCK;
  // With a count of 1 the first acquire passes, the second fails and clears the flag, and the
  // third passes again.
  e.repo.hvd()->testcount = 1;
  dbgrmlmlr *lr = nullptr;
  ASSERT_EQ(e.run([&] { dbgrmlmal_acquire_lock(e.ctx(), &lr, "PROBLEM", 1, 0, nullptr); }), 0) << e.errors;
  ASSERT_EQ(e.run([&] { dbgrmlmrl_release_lock(e.ctx(), &lr); }), 0);
  // The lock was released just before, so this failure comes from the flag and not from a holder.
  EXPECT_EQ(e.run([&] { dbgrmlmal_acquire_lock(e.ctx(), &lr, "PROBLEM", 1, 0, nullptr); }), 48132);
  EXPECT_NE(e.errors.find("simulated_where"), std::string::npos) << e.errors;
  EXPECT_EQ(lr, nullptr);
  EXPECT_FALSE(e.repo.hvd()->testflags & DBGR_TA_RELLOCK);
  ASSERT_EQ(e.run([&] { dbgrmlmal_acquire_lock(e.ctx(), &lr, "PROBLEM", 1, 0, nullptr); }), 0) << e.errors;
  ASSERT_EQ(e.run([&] { dbgrmlmrl_release_lock(e.ctx(), &lr); }), 0);
}

}  // namespace
