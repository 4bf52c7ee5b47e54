// Small region files: creation, mapping, refusals with their location tags,
// names that would leave the dbs directory, links, and waiting locks
// between processes.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "osd/skgmsmr.h"
#include "osd/skgm_host.h"

namespace {

using skgmtest::TmpDir;

// Drives the region calls by operation code in a fresh temporary home holding an empty dbs
// directory. A context starts zeroed and goes through INIT before CREATE, MAP or a lock; UNMAP
// drops the mapping while the file stays until DELETE. Results are checked by return value, by the
// error fields the call fills in, and by looking at the file itself.
class Region : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test builds paths from an
    // empty home, which would start at /dbs.
    ASSERT_FALSE(dir.path().empty());
    home = dir.path();
    ASSERT_EQ(mkdir((home + "/dbs").c_str(), 0750), 0);
  }
  // Rebuilds the path on its own so a test can inspect the file directly. The kind indexes the
  // prefix table unchecked, so pass only a valid one; the tests use 1 to 4.
  std::string file(uint32_t kind, const char *sid = "inst1") {
    return home + "/dbs/" + sskgmsmrprefix[kind] + sid + ".dat";
  }
  // Always passes an explicit home and id, so the environment is not consulted for them; tests of
  // that fallback call skgmsmr_op directly with nulls.
  int op(skgmsmr_cx *cx, uint32_t o, size_t len, uint32_t kind, uint32_t access, void **addr,
         const char *sid = "inst1") {
    return skgmsmr_op(&e, cx, o, len, home.c_str(), sid, kind, access, 0, addr);
  }
  TmpDir dir;
  std::string home;
  slos e;
};

TEST_F(Region, CreateZeroesMapsReadsAndDeletes) {
  skgmsmr_cx cx = {0, 0, 0};
  void *a = nullptr;
  ASSERT_EQ(op(&cx, SKGMSMR_INIT, 0, 1, 0, nullptr), SKGMSMR_OK);
  EXPECT_EQ(cx.tag, SKGMSMR_TAG);
  ASSERT_EQ(op(&cx, SKGMSMR_CREATE, 8192, 1, 4, &a), SKGMSMR_OK) << e.opname_slos << " " << e.location_slos;
  struct stat st;
  ASSERT_EQ(stat(file(1).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 8192);
  // A umask of 022 would cut 0660 to 0640 if the mode were only passed to open, so this expects
  // the full mode whatever the umask.
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  const char *p = static_cast<const char *>(a);
  for (int i = 0; i < 8192; ++i) ASSERT_EQ(p[i], 0) << i;
  memcpy(a, "region", 6);
  ASSERT_EQ(op(&cx, SKGMSMR_UNMAP, 8192, 1, 0, &a), SKGMSMR_OK);

  // Another context maps it again and sees the bytes; the one-call read too.
  skgmsmr_cx cx2 = {0, 0, 0};
  void *b = nullptr;
  ASSERT_EQ(op(&cx2, SKGMSMR_INIT, 0, 1, 0, nullptr), SKGMSMR_OK);
  ASSERT_EQ(op(&cx2, SKGMSMR_MAP, 8192, 1, 1, &b), SKGMSMR_OK);
  // The bytes were written through the first context's mapping, so they match only if that mapping
  // was shared with the file.
  EXPECT_EQ(memcmp(b, "region", 6), 0);
  ASSERT_EQ(op(&cx2, SKGMSMR_UNMAP, 8192, 1, 0, &b), SKGMSMR_OK);
  // The one-call read maps the page-rounded length, which must be the size.
  std::vector<char> buf(8192, 'x');
  // With 4096-byte pages 8000 rounds up to 8192, the file's size, yet only 8000 bytes are copied:
  // buf[8000] keeps its 'x'.
  ASSERT_EQ(skgmsmrrd(&e, 1, buf.data(), 8000, home.c_str(), "inst1"), 1);
  EXPECT_EQ(memcmp(buf.data(), "region", 6), 0);
  EXPECT_EQ(buf[7999], 0);
  EXPECT_EQ(buf[8000], 'x');
  // 100 rounds up to 4096, not 8192, so the size check refuses it and the result is 0.
  EXPECT_EQ(skgmsmrrd(&e, 1, buf.data(), 100, home.c_str(), "inst1"), 0);
  EXPECT_STREQ(e.location_slos, "sskgmsmr_18");

  ASSERT_EQ(op(&cx2, SKGMSMR_DELETE, 0, 1, 0, nullptr), SKGMSMR_OK);
  EXPECT_NE(access(file(1).c_str(), F_OK), 0);
  EXPECT_EQ(op(&cx2, SKGMSMR_END, 0, 1, 0, nullptr), SKGMSMR_OK);
  EXPECT_EQ(cx2.tag, SKGMSMR_ENDED);
}

TEST_F(Region, RefusalsCarryTheirCodeOperationAndLocation) {
  // A file of the wrong size for the size check.
  {
    // Leaves a 4096-byte file of kind 3 behind, unmapped but not deleted. The "size" case asks for
    // 8192 of it, and the "mode" case gives the right length so that only the access value is
    // refused.
    skgmsmr_cx c = {0, 0, 0};
    void *a = nullptr;
    ASSERT_EQ(op(&c, SKGMSMR_INIT, 0, 3, 0, nullptr), SKGMSMR_OK);
    ASSERT_EQ(op(&c, SKGMSMR_CREATE, 4096, 3, 4, &a), SKGMSMR_OK);
    ASSERT_EQ(op(&c, SKGMSMR_UNMAP, 4096, 3, 0, &a), SKGMSMR_OK);
  }
  // The init field says whether the context is initialised before the call. The result field is
  // the return value and code the expected category; the three strings are compared only when code
  // is not 0.
  struct Case {
    const char *what;
    bool init;
    uint32_t op, kind, access;
    size_t len;
    const char *sid;
    int result, code;
    const char *opname, *loc, *info;
  } cases[] = {
      {"kind 5", false, SKGMSMR_INIT, 5, 0, 0, "inst1", 3, -1, "Unknown type", "sskgmsmr_0", ""},
      {"twice", true, SKGMSMR_INIT, 1, 0, 0, "inst1", 3, -1, "invalid skgmsmr_ctx", "sskgmsmr_1", ""},
      {"no init", false, SKGMSMR_MAP, 1, 1, 4096, "inst1", 3, -1, "invalid skgmsmr_ctx", "sskgmsmr_2", ""},
      {"unknown op", true, 512, 1, 0, 0, "inst1", 2, 0, "", "", ""},
      {"size", true, SKGMSMR_MAP, 3, 1, 8192, "inst1", 3, -2, " SMR file size check", "sskgmsmr_18", ""},
      {"missing", true, SKGMSMR_MAP, 2, 1, 4096, "inst1", 3, -2, "open", "sskgmsmr_7", ""},
      {"mode", true, SKGMSMR_MAP, 3, 3, 4096, "inst1", 3, -2, "skgmpmode", "sskgmsmr_12", ""},
      {"delete missing", true, SKGMSMR_DELETE, 4, 0, 0, "inst1", 3, -2, "stat", "sskgmsmr_5", ""},
      {"empty id", true, SKGMSMR_CREATE, 1, 4, 4096, "", 3, -2, "env", "sskgmsmr_4", "TALVEK_SID not set"},
      {"dot", true, SKGMSMR_CREATE, 1, 4, 4096, ".", 3, -2, "env", "sskgmsmr_4", "TALVEK_SID not set"},
      {"dotdot", true, SKGMSMR_CREATE, 1, 4, 4096, "..", 3, -2, "env", "sskgmsmr_4", "TALVEK_SID not set"},
      {"slash", true, SKGMSMR_CREATE, 1, 4, 4096, "../x", 3, -2, "env", "sskgmsmr_4", "TALVEK_SID not set"},
  };
  for (const Case &c : cases) {
    skgmsmr_cx cx = {0, 0, 0};
    if (c.init) {
      // INIT uses kind 1 even when the case then works on kind 2, 3 or 4; the context is not bound
      // to the kind it was initialised with.
      ASSERT_EQ(op(&cx, SKGMSMR_INIT, 0, 1, 0, nullptr), SKGMSMR_OK);
    }
    void *a = nullptr;
    // A value no case expects, so a category of 0 for "unknown op" shows that the call reset it.
    e.category_slos = 77;
    EXPECT_EQ(op(&cx, c.op, c.len, c.kind, c.access, &a, c.sid), c.result) << c.what;
    EXPECT_EQ(e.category_slos, c.code) << c.what;
    if (c.code == 0) continue;
    EXPECT_STREQ(e.opname_slos, c.opname) << c.what;
    EXPECT_STREQ(e.location_slos, c.loc) << c.what;
    EXPECT_STREQ(e.otherinfo_slos, c.info) << c.what;
  }
  // Nothing was made outside dbs for the refused ids.
  EXPECT_NE(access((home + "/hc_x.dat").c_str(), F_OK), 0);
  EXPECT_EQ(skgmsmr_op(&e, nullptr, SKGMSMR_INIT, 0, nullptr, nullptr, 1, 0, 0, nullptr), SKGMSMR_FAILED);
  EXPECT_STREQ(e.location_slos, "skgmsmr_op1");
}

TEST_F(Region, LogicalNamesSupplyHomeAndInstance) {
  // The values are copied because setenv and unsetenv may invalidate what getenv returned;
  // afterwards the pointers only tell whether each variable was set.
  const char *oh = getenv("TALVEK_HOME"), *os = getenv("TALVEK_SID");
  std::string keeph = oh ? oh : "", keeps = os ? os : "";
  setenv("TALVEK_HOME", home.c_str(), 1);
  setenv("TALVEK_SID", "lgn", 1);
  skgmsmr_cx cx = {0, 0, 0};
  void *a = nullptr;
  ASSERT_EQ(skgmsmr_op(&e, &cx, SKGMSMR_INIT, 0, nullptr, nullptr, 4, 0, 0, nullptr), SKGMSMR_OK);
  EXPECT_EQ(skgmsmr_op(&e, &cx, SKGMSMR_CREATE, 4096, nullptr, nullptr, 4, 4, 0, &a), SKGMSMR_OK);
  EXPECT_EQ(access(file(4, "lgn").c_str(), F_OK), 0);
  EXPECT_EQ(skgmsmr_op(&e, &cx, SKGMSMR_UNMAP, 4096, nullptr, nullptr, 4, 0, 0, &a), SKGMSMR_OK);
  unsetenv("TALVEK_SID");
  EXPECT_EQ(skgmsmr_op(&e, &cx, SKGMSMR_MAP, 4096, nullptr, nullptr, 4, 1, 0, &a), SKGMSMR_FAILED);
  EXPECT_STREQ(e.location_slos, "sskgmsmr_4");
  EXPECT_STREQ(e.otherinfo_slos, "TALVEK_SID not set");
  unsetenv("TALVEK_HOME");
  // The id is given explicitly here, so the home is the only name missing and the location moves
  // from sskgmsmr_4 to sskgmsmr_3.
  EXPECT_EQ(skgmsmr_op(&e, &cx, SKGMSMR_DELETE, 0, nullptr, "lgn", 4, 0, 0, nullptr), SKGMSMR_FAILED);
  EXPECT_STREQ(e.location_slos, "sskgmsmr_3");
  EXPECT_STREQ(e.otherinfo_slos, "TALVEK_HOME not set");
  if (oh) setenv("TALVEK_HOME", keeph.c_str(), 1);
  if (os) setenv("TALVEK_SID", keeps.c_str(), 1);
}

TEST_F(Region, ALinkInPlaceOfTheFileIsNotFollowed) {
  std::string target = home + "/victim";
  int fd = open(target.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "keep", 4), 4);
  close(fd);
  // The link sits exactly where CREATE will open its file. Had it been followed, the 4-byte target
  // could have grown to 8192 bytes or changed mode, which the stat below would show.
  ASSERT_EQ(symlink(target.c_str(), file(1).c_str()), 0);
  skgmsmr_cx cx = {0, 0, 0};
  void *a = nullptr;
  ASSERT_EQ(op(&cx, SKGMSMR_INIT, 0, 1, 0, nullptr), SKGMSMR_OK);
  EXPECT_EQ(op(&cx, SKGMSMR_CREATE, 8192, 1, 4, &a), SKGMSMR_FAILED);
  EXPECT_STREQ(e.location_slos, "sskgmsmr_7");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Region, AWriteLockMakesAnotherProcessWait) {
  skgmsmr_cx cx = {0, 0, 0};
  void *a = nullptr;
  ASSERT_EQ(op(&cx, SKGMSMR_INIT, 0, 2, 0, nullptr), SKGMSMR_OK);
  ASSERT_EQ(op(&cx, SKGMSMR_CREATE, 4096, 2, 4, &a), SKGMSMR_OK);
  // Taken before the fork, so the child is sure to find the lock held.
  ASSERT_EQ(op(&cx, SKGMSMR_WLOCK, 4096, 2, 0, nullptr), SKGMSMR_OK);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // The child uses its own context and error record, and leaves through _exit so that the
    // fixture's cleanup and the test runner's exit handlers do not run twice.
    skgmsmr_cx c = {0, 0, 0};
    slos ce;
    close(ready[0]);
    if (skgmsmr_op(&ce, &c, SKGMSMR_INIT, 0, home.c_str(), "inst1", 2, 0, 0, nullptr) != 1) _exit(2);
    (void)!write(ready[1], "x", 1);
    if (skgmsmr_op(&ce, &c, SKGMSMR_WLOCK, 0, home.c_str(), "inst1", 2, 0, 0, nullptr) != 1) _exit(3);
    _exit(0);
  }
  // With the parent's write end closed, a child that dies early makes the read return 0 instead of
  // blocking forever.
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  // The byte only proves that the child is about to ask for the lock; the pause gives it time to
  // get there.
  usleep(300000);
  int status = 0;
  // WNOHANG returns 0 while the child still runs; its pid here would mean that it got the lock or
  // failed.
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the second writer did not wait";
  // Must come before the blocking waitpid, or parent and child would wait for each other.
  ASSERT_EQ(op(&cx, SKGMSMR_UNLOCK, 4096, 2, 0, nullptr), SKGMSMR_OK);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(op(&cx, SKGMSMR_UNMAP, 4096, 2, 0, &a), SKGMSMR_OK);
}

}  // namespace
