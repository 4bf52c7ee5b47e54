// The relation sequence: allocation, set, read, raise and their errors, by
// name and through a handle, and damaged sequence and header pages.
#include <gtest/gtest.h>

#include <string>

#include "diag/repository/engine/dbgrmmdh.h"
#include "repository/rel_env.h"

namespace {

// Runs a relation's stored 64-bit counter through set, read, raise and allocate, with a fresh
// fixture and repository object for each test. SetUp creates the relation and closes its file, so
// the calls by name start from a closed file. Tests go through op, which turns a failure into its
// error number and keeps the message text in errors. A successful call leaves errors as it was, so
// the text only counts right after a failing one.
class Seq : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    rt::Rel r(repo, "PROBLEM");
    r.add_field("ID", DBGRM_T_BO_SB4, 4);
    r.create(0, 4);
    r.run([&] { dbgrmflcf_close_file(ctx(), r.fref()); });
  }
  dbgc *ctx() { return repo.ctx(); }
  // The default name is lower case though the relation was created as PROBLEM, so calls by name
  // also depend on case-insensitive lookup.
  int op(uint32_t code, uint64_t *v, uint64_t inc = 0, dbgrmmdrh *rh = nullptr, const char *name = "problem") {
    if (dbgrmmdso_sequence_op_full(ctx(), name, rh, code, v, uint32_t(inc), uint32_t(inc >> 32), nullptr)) return 0;
    // The newest error number is read before take_errors collects the stack.
    int32_t top = kgeerr(ctx()->gp, kgetop(ctx()->gp) - 1);
    errors = repo.take_errors();
    return top;
  }
  uint64_t stored() {
    uint64_t v = 0;
    EXPECT_EQ(op(DBGRMMD_SEQ_READ, &v), 0) << errors;
    return v;
  }
  rt::Repo repo;
  std::string errors;
};

TEST_F(Seq, AllocateSetRaise) {
  // A new relation's counter starts at 1.
  uint64_t v = 1;
  ASSERT_EQ(op(DBGRMMD_SEQ_INIT | DBGRMMD_SEQ_SET, &v), 0) << errors;
  EXPECT_EQ(stored(), 1u);
  ASSERT_EQ(op(DBGRMMD_SEQ_ALLOC, &v, 1), 0) << errors;
  EXPECT_EQ(v, 1u);
  // Allocation returns the first number of the block: 2 here, and the counter moves to 2 + 100 =
  // 102.
  ASSERT_EQ(op(DBGRMMD_SEQ_ALLOC, &v, 100), 0) << errors;
  EXPECT_EQ(v, 2u);
  EXPECT_EQ(stored(), 102u);
  // Raise never lowers the counter: 50 is below 102 and changes nothing, while 500 replaces it.
  v = 50;
  ASSERT_EQ(op(DBGRMMD_SEQ_RAISE, &v), 0);
  EXPECT_EQ(stored(), 102u);
  v = 500;
  ASSERT_EQ(op(DBGRMMD_SEQ_RAISE, &v), 0);
  EXPECT_EQ(stored(), 500u);
  // At the largest 64-bit value adding 1 would wrap to 0, so allocation fails and the counter
  // stays put.
  v = ~uint64_t(0);
  ASSERT_EQ(op(DBGRMMD_SEQ_SET, &v), 0);
  EXPECT_EQ(op(DBGRMMD_SEQ_ALLOC, &v, 1), 48214);
  EXPECT_NE(errors.find("48214(6,18446744073709551615,1)"), std::string::npos) << errors;
  EXPECT_EQ(stored(), ~uint64_t(0));
}

TEST_F(Seq, Errors) {
  uint64_t v = 0;
  EXPECT_EQ(op(0, &v), 48215);
  EXPECT_NE(errors.find("48215(4,0)"), std::string::npos) << errors;
  EXPECT_EQ(op(0x20, &v), 48215);
  EXPECT_NE(errors.find("48215(4,32)"), std::string::npos) << errors;
  EXPECT_EQ(op(DBGRMMD_SEQ_READ, nullptr), 48200);
  EXPECT_NE(errors.find("48200(4)"), std::string::npos) << errors;
  EXPECT_EQ(op(DBGRMMD_SEQ_READ, &v, 0, nullptr, nullptr), 48200);
  EXPECT_NE(errors.find("48200(2)"), std::string::npos) << errors;
  EXPECT_NE(op(DBGRMMD_SEQ_ALLOC, &v, 0), 0);
  EXPECT_NE(errors.find("zero_inc"), std::string::npos) << errors;
  EXPECT_EQ(op(DBGRMMD_SEQ_READ, &v, 0, nullptr, "../PROBLEM"), 48202);
  // A handle of a relation without a file.
  dbgrmmdrs rs{};
  rs.magic = DBGRMMD_SHARED_MAGIC;
  dbgrmmdrh rh{};
  rh.magic = DBGRMMD_HANDLE_MAGIC;
  rh.shared = &rs;
  EXPECT_EQ(op(DBGRMMD_SEQ_ALLOC, &v, 1, &rh), 48246);
  rs.flags = DBGRMMD_SF_STORED;
  EXPECT_EQ(op(DBGRMMD_SEQ_ALLOC, &v, 1, &rh), 48215);
  EXPECT_NE(errors.find("In memory relation only"), std::string::npos) << errors;
  // The shared state still has the flag that gave 48215 above, so getting 48229 shows the handle's
  // magic is checked first.
  rh.magic = 7;
  EXPECT_EQ(op(DBGRMMD_SEQ_ALLOC, &v, 1, &rh), 48229);
  EXPECT_NE(errors.find("48229(3,7)"), std::string::npos) << errors;
}

TEST_F(Seq, DamagedPages) {
  rt::Rel r(repo, "PROBLEM");
  std::vector<uint8_t> p4 = r.disk(4), p0 = r.disk(0);
  p4[3] = DBGRM_CORRUPT;
  r.put_disk(4, p4);
  uint64_t v = 0;
  EXPECT_EQ(op(DBGRMMD_SEQ_READ, &v), 48258);
  std::vector<uint8_t> bad0 = p0;
  bad0[3] = DBGRM_CORRUPT;
  // Page 4 is still damaged, yet the read now reports 48210 instead of 48258: the header page
  // fails first.
  r.put_disk(0, bad0);
  EXPECT_EQ(op(DBGRMMD_SEQ_READ, &v), 48210);
  EXPECT_EQ(op(DBGRMMD_SEQ_ALLOC, &v, 1), 48227);
  EXPECT_NE(errors.find("48259"), std::string::npos) << errors;
}

}  // namespace
