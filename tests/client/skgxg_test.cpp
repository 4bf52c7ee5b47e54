// OS services of the group-membership service.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "client/skgxg.h"
#include "client_env.h"
#include "platform/runtime/slbase.h"
#include "support/testutil.h"

namespace {

using qt::read_file;

mode_t mode_of(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(Skgxg, HomePath) {
  struct Case {
    const char *home;   // TALVEK_HOME, null: unset
    const char *text;   // null: default
    const char *path;   // null: result 0
  } cases[] = {
      {"/u01/app/", nullptr, "/u01/app/qemb_home"},
      {"/u01/app", nullptr, "/u01/app/qemb_home"},
      {"/u01/app/", "?/x/", "/u01/app/x"},
      {"/ignored", "/tmp/x/", "/tmp/x"},
      {nullptr, "?/qemb_home", nullptr},
      {nullptr, nullptr, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(default)");
    ct::Env env("TALVEK_HOME", c.home);
    char path[SKGXG_PATH_MAX];
    size_t n = skgxgohdir(c.text, c.text ? strlen(c.text) : 0, path);
    if (!c.path) {
      EXPECT_EQ(n, 0u);
      continue;
    }
    EXPECT_EQ(n, strlen(c.path));
    EXPECT_STREQ(path, c.path);
  }
  char path[SKGXG_PATH_MAX];
  std::string longtext(512, 'a');
  EXPECT_EQ(skgxgohdir(longtext.c_str(), 512, path), 0u);
  // A home that together with the rest does not fit in 512 bytes.
  std::string big = "/" + std::string(505, 'h');
  ct::Env env("TALVEK_HOME", big.c_str());
  EXPECT_EQ(skgxgohdir(nullptr, 0, path), 0u);
}

class SkgxgFiles : public ::testing::Test {
 protected:
  std::string dir = ct::tmpdir();
  std::string home = dir + "/gm";
  ~SkgxgFiles() override {
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
};

TEST_F(SkgxgFiles, PutAndGetDataFiles) {
  slerc e{};
  const char data[] = "member data";
  ASSERT_EQ(skgxgput(&e, home.c_str(), home.size(), "ab", 4, data, 11, SKGXG_CREATE), 0);
  EXPECT_EQ(read_file(home + "/  ab.dat"), "member data");
  // Group keeps access, others get none, whatever the caller's mask.
  EXPECT_EQ(mode_of(home), 0770u);
  EXPECT_EQ(mode_of(home + "/  ab.dat"), 0660u);

  char buf[32];
  size_t len = 10;
  EXPECT_EQ(skgxgget(&e, home.c_str(), home.size(), "ab", 4, buf, &len), -1);
  EXPECT_EQ(e.slercoer, 0);
  EXPECT_EQ(len, 11u);
  len = 11;
  ASSERT_EQ(skgxgget(&e, home.c_str(), home.size(), "ab", 4, buf, &len), 0);
  EXPECT_EQ(std::string(buf, len), "member data");

  struct Case {
    const char *name;
    uint32_t flags;
    int rc;
    int32_t code;
  } cases[] = {
      {"ab", SKGXG_CREATE | SKGXG_EXCL, -3, 0},
      {"zz", SKGXG_DELETE, -2, 0},
      {"zz", SKGXG_TRUNC, -2, 0},
      {"zz", 0, -1, 9997},
      {"../up", SKGXG_CREATE, -1, 9997},
      {"a/b", SKGXG_CREATE, -1, 9997},
      {"..", SKGXG_CREATE, -1, 9997},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    e = slerc{};
    EXPECT_EQ(skgxgput(&e, home.c_str(), home.size(), c.name, 4, "x", 1, c.flags), c.rc);
    EXPECT_EQ(e.slercoer, c.code);
  }
  EXPECT_EQ(access((dir + "/up.dat").c_str(), F_OK), -1);
  len = sizeof buf;
  EXPECT_EQ(skgxgget(&e, home.c_str(), home.size(), "../gm/  ab", 0, buf, &len), -1);
  EXPECT_EQ(e.slercoer, 9994);
  len = sizeof buf;
  EXPECT_EQ(skgxgget(&e, home.c_str(), home.size(), "zz", 4, buf, &len), -2);
  EXPECT_EQ(skgxgput(&e, home.c_str(), home.size(), "ab", 4, nullptr, 0, SKGXG_DELETE), 0);
  EXPECT_EQ(access((home + "/  ab.dat").c_str(), F_OK), -1);
}

TEST_F(SkgxgFiles, UnsetSoftwareHomeFailsWithoutCode) {
  ct::Env env("TALVEK_HOME", nullptr);
  slerc e{};
  e.slercoer = 5;
  char buf[8];
  size_t len = sizeof buf;
  EXPECT_EQ(skgxgget(&e, nullptr, 0, "ab", 2, buf, &len), -1);
  EXPECT_EQ(e.slercoer, 0);
}

TEST_F(SkgxgFiles, StampedLinesAndLongLines) {
  slerc e{};
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  std::string path = home + "/trc/t.trc";
  skgxgfile f{};
  ASSERT_EQ(skgxgfopen(&e, path.c_str(), path.size(), &f, SKGXG_WRITE | SKGXG_CREATE | SKGXG_STAMP), 0);
  EXPECT_EQ(mode_of(home + "/trc"), 0770u);
  EXPECT_EQ(mode_of(path), 0660u);
  ASSERT_EQ(skgxgfprintf(&e, &f, "%s", "x"), 0);
  ASSERT_EQ(skgxgfclose(&e, &f), 0);
  std::string s = read_file(path);
  ASSERT_EQ(s.size(), 13u);
  EXPECT_EQ(s.substr(5, 1), ".");
  EXPECT_EQ(s.substr(9), ": x\n");

  // A line longer than the line buffer is cut there, never written past.
  std::string big(5000, 'y');
  ASSERT_EQ(skgxgfopen(&e, path.c_str(), path.size(), &f, SKGXG_WRITE | SKGXG_TRUNC | SKGXG_STAMP), 0);
  ASSERT_EQ(skgxgfprintf(&e, &f, "%s", big.c_str()), 0);
  ASSERT_EQ(skgxgfclose(&e, &f), 0);
  s = read_file(path);
  EXPECT_EQ(s.size(), size_t(SKGXG_LINE_MAX - 1));
  EXPECT_EQ(s.back(), '\n');

  EXPECT_EQ(skgxgfopen(&e, path.c_str(), path.size(), &f, SKGXG_WRITE | SKGXG_CREATE | SKGXG_EXCL), -3);
  std::string none = home + "/none.trc";
  EXPECT_EQ(skgxgfopen(&e, none.c_str(), none.size(), &f, SKGXG_READ), -2);
}

TEST_F(SkgxgFiles, ReadingLines) {
  slerc e{};
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  std::string path = home + "/lines";
  FILE *w = fopen(path.c_str(), "w");
  ASSERT_TRUE(w);
  fputs("first line\nsecond\n", w);
  fclose(w);
  skgxgfile f{};
  ASSERT_EQ(skgxgfopen(&e, path.c_str(), path.size(), &f, SKGXG_READ), 0);
  char buf[8];
  // A buffer that would admit no character is refused, not answered with
  // empty lines that never reach the end.
  for (size_t small : {0, 1, 2}) {
    size_t len = small;
    EXPECT_EQ(skgxgfgets(&e, &f, buf, &len), -1) << small;
  }
  size_t len = sizeof buf;
  // At most length - 2 characters per read.
  ASSERT_EQ(skgxgfgets(&e, &f, buf, &len), 0);
  EXPECT_STREQ(buf, "first ");
  EXPECT_EQ(len, 6u);
  std::string rest;
  for (;;) {
    len = sizeof buf;
    if (skgxgfgets(&e, &f, buf, &len) != 0) break;
    rest += buf;
  }
  EXPECT_EQ(rest, "line\nsecond\n");
  EXPECT_EQ(e.slercoer, 0);
  EXPECT_TRUE(f.flags & SKGXG_EOF);
  len = sizeof buf;
  EXPECT_EQ(skgxgfgets(&e, &f, buf, &len), -1);
  // The end of the file closed the descriptor; closing the record must not
  // close a descriptor opened since under the same number.
  int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_EQ(skgxgfclose(&e, &f), 0);
  EXPECT_EQ(fcntl(other, F_GETFD), FD_CLOEXEC);
  close(other);
}

uint64_t g_now_ns;
uint64_t fixed_clock() { return g_now_ns; }

TEST(Skgxg, TimeStamps) {
  struct Case {
    uint64_t secs, ms;
    const char *stamp;
  } cases[] = {{3600 * 400 + 1805, 7, "00005.007: "}, {3600 * 400 + 1799, 999, "01799.999: "}};
  slrt_clock_fn old = slrt_set_clock(SLRT_CLOCK_REALTIME, fixed_clock);
  for (const Case &c : cases) {
    g_now_ns = c.secs * 1000000000ull + c.ms * 1000000ull;
    char buf[16];
    memset(buf, '#', sizeof buf);
    slerc e{};
    size_t len = 11;
    ASSERT_EQ(skgxgts(&e, buf, &len), 0);
    EXPECT_EQ(len, 11u);
    EXPECT_EQ(std::string(buf, 11), c.stamp);
    // No room for a terminator: nothing is written past the 11 bytes.
    EXPECT_EQ(buf[11], '#');
    int64_t s = 0;
    EXPECT_EQ(skgxgtm(&e, &s), 0);
    EXPECT_EQ(uint64_t(s), c.secs);
    EXPECT_EQ(uint64_t(skgxguid(&e)), c.secs);
  }
  slerc e{};
  char buf[16];
  size_t len = 10;
  EXPECT_EQ(skgxgts(&e, buf, &len), -1);
  EXPECT_EQ(e.slercoer, 9991);
  EXPECT_EQ(len, 11u);
  g_now_ns = SLRT_CLOCK_FAILED;
  len = sizeof buf;
  EXPECT_EQ(skgxgts(&e, buf, &len), -1);
  EXPECT_EQ(e.slercoer, 9992);
  EXPECT_EQ(skgxguid(&e), 0);
  EXPECT_EQ(e.slercoer, 9990);
  slrt_set_clock(SLRT_CLOCK_REALTIME, old);
}

TEST(Skgxg, TraceFileName) {
  ct::Env env("TALVEK_HOME", "/sw");
  char want[128];
  snprintf(want, sizeof want, "/sw/qemb_home/  ab_%ld.trc", long(getpid()));
  size_t n = strlen(want);
  char buf[128];
  memset(buf, '#', sizeof buf);
  slerc e{};
  size_t len = n;
  EXPECT_EQ(skgxgtfnam(&e, nullptr, 0, "ab", 4, buf, &len), -1);
  EXPECT_EQ(len, n);
  EXPECT_EQ(buf[0], '#');
  len = n + 1;
  ASSERT_EQ(skgxgtfnam(&e, nullptr, 0, "ab", 4, buf, &len), 0);
  EXPECT_EQ(len, n);
  EXPECT_STREQ(buf, want);
}

TEST(Skgxg, ChangeDirectoryAndMemory) {
  slerc e{};
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  EXPECT_EQ(skgxgcd(&e, "/nonexistent-dir"), -1);
  EXPECT_EQ(e.slercoer, 9992);
  EXPECT_EQ(e.slercerrno, ENOENT);
  EXPECT_EQ(skgxgcd(&e, "/"), 0);
  EXPECT_EQ(chdir(cwd), 0);
  void *p = skgxgalo(64);
  ASSERT_TRUE(p);
  memset(p, 1, 64);
  skgxgfre(p);
}

TEST(SkgxgDeath, AbortEndsTheProcess) { EXPECT_DEATH(skgxgabort(), ""); }

}  // namespace
