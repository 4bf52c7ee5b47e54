#include "support/testutil.h"
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "osd/sl.h"
#include "osd/sl_path_reset.h"

namespace {

// A temporary directory, a private environment for the variables the names
// use, and a fresh search-path cache.
class Names : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl_s = qt::temp_root() + "/slln_test_XXXXXX";
    char *tmpl = tmpl_s.data();
    dir_ = mkdtemp(tmpl);
    for (const char *v : {"TALVEK_HOME", "TALVEK_SID", "TALVEK_PATH", "SLLN_A", "SLLN_B", "SLLN_LONG"}) {
      const char *old = getenv(v);
      saved_.push_back({v, old ? old : "", old != nullptr});
      unsetenv(v);
    }
    qt_forget_search_path();
    getcwd(cwd_, sizeof cwd_);
  }
  void TearDown() override {
    chdir(cwd_);
    for (const auto &s : saved_) {
      if (s.set) setenv(s.name, s.value.c_str(), 1);
      else unsetenv(s.name);
    }
    qt_forget_search_path();
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string path(const std::string &rel) const { return dir_ + "/" + rel; }
  void touch(const std::string &rel) const {
    FILE *f = fopen(path(rel).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("x", f);
    fclose(f);
  }

  std::string dir_;
  char cwd_[512];

 private:
  struct Saved { const char *name; std::string value; bool set; };
  std::vector<Saved> saved_;
};

struct Tr { int32_t code; std::string out; size_t len; uint32_t ose0; };

Tr translate(void (*fn)(slerc *, const char *, size_t, char *, size_t, size_t *), const std::string &in,
             size_t room = 512) {
  std::vector<char> out(room + 2, '#');
  out[room + 1] = '\0';  // past the area, so an untouched area still reads as text
  slerc e;
  size_t len = 77;
  fn(&e, in.data(), in.size(), out.data(), room, &len);
  return {e.slercoer, std::string(out.data()), len, e.slercose[0]};
}

TEST_F(Names, LogicalNameTranslation) {
  setenv("TALVEK_HOME", "/opt/x", 1);
  setenv("TALVEK_SID", "db1", 1);
  setenv("SLLN_A", "alpha", 1);
  setenv("SLLN_B", "beta", 1);
  setenv("SLLN_LONG", std::string(600, 'L').c_str(), 1);
  const char *home = getenv("HOME");
  ASSERT_NE(home, nullptr);
  const std::string h = home;
  struct Case { std::string in; int32_t code; std::string out; };
  const Case cases[] = {
      {"?/bin", 0, "/opt/x/bin"},
      {"tvk_@.dat", 0, "tvk_db1.dat"},
      {"$HOME/a", 0, h + "/a"},
      {"${HOME}/a", 0, h + "/a"},
      {"\\$HOME/a", 0, "$HOME/a"},
      {"a\\?b", 0, "a?b"},
      {"end/$SLLN_A", 0, "end/alpha"},
      {"$SLLN_A$SLLN_B", 0, "$SLLN_Abeta"},
      {"x${SLLN_A}y$SLLN_B.z", 0, "x" "alpha" "ybeta.z"},
      {"$/a$", 0, "$/a$"},                       // no name: plain text
      {"${SLLN_A", 0, "${SLLN_A"},               // never closed: plain text
      {"trailing\\", 0, "trailing\\"},
      {"$SLLN_A}", SL_EENV, "$SLLN_A}"},         // a brace does not end a plain name
      {"a/$NOPE/b", SL_EENV, "a/$NOPE/b"},
      {"?x/${NOPE}/b", SL_EENV, "/opt/xx/${NOPE}/b"},
      {"$SLLN_LONG", SL_EENV, "$SLLN_LONG"},     // a value that cannot fit
      {std::string("a\0b", 3), SL_EBADARG, "a"},
      {std::string("${SLLN_A\0more", 13), SL_EBADARG, "${SLLN_A"},   // no NUL inside braces
      {std::string("x${SLLN_A\0}", 11), SL_EBADARG, "x${SLLN_A"},
  };
  for (const Case &c : cases) {
    Tr t = translate(&sltln, c.in);
    EXPECT_EQ(t.code, c.code) << c.in;
    EXPECT_EQ(t.out, c.out) << c.in;
    EXPECT_EQ(t.len, c.code ? 0 : c.out.size()) << c.in;
  }
  unsetenv("TALVEK_HOME");
  Tr t = translate(&sltln, "?/bin");
  EXPECT_EQ(t.code, SL_EENV);
  EXPECT_EQ(t.out, "?/bin");

  // A terminator as the last character is allowed.
  t = translate(&sltln, std::string("ab\0", 3));
  EXPECT_EQ(t.code, 0);
  EXPECT_EQ(t.out, "ab");

  t = translate(&sltln, "abcdef", 4);
  EXPECT_EQ(t.code, SL_EFULL);
  EXPECT_EQ(t.ose0, 4u);
  EXPECT_EQ(t.out, "abc");
  EXPECT_EQ(t.len, 0u);

  t = translate(&sltln, "", 10);
  EXPECT_EQ(t.code, SL_EBADARG);
}

TEST_F(Names, SearchPath) {
  ASSERT_EQ(mkdir(path("p1").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("p2").c_str(), 0755), 0);
  touch("p2/f.txt");
  touch("p1/g.txt");
  setenv("TALVEK_PATH", (path("none") + "::" + path("p1") + ":" + path("p2")).c_str(), 1);
  Tr t = translate(&sltln, "f.txt");
  EXPECT_EQ(t.code, 0);
  EXPECT_EQ(t.out, path("p2/f.txt"));
  EXPECT_EQ(t.len, t.out.size());
  EXPECT_EQ(translate(&sltln, "g.txt").out, path("p1/g.txt"));
  EXPECT_EQ(translate(&sltln, "/etc/f.txt").out, "/etc/f.txt");
  EXPECT_EQ(translate(&sltln, "missing").out, "missing");

  // The cache is taken once: a later change of the variable is not seen.
  setenv("TALVEK_PATH", path("p1").c_str(), 1);
  EXPECT_EQ(translate(&sltln, "f.txt").out, path("p2/f.txt"));

  // A result that does not fit the caller's room.
  t = translate(&sltln, "f.txt", 10);
  EXPECT_EQ(t.code, SL_EPATHLONG);
  EXPECT_EQ(t.len, 0u);

  slerc e;
  char name[64] = "f.txt";
  size_t len = 5;
  std::string long_elem(600, 'd');
  sslpathi(&e, long_elem.c_str(), name, sizeof name, &len);
  EXPECT_EQ(e.slercoer, SL_EPATHLONG);
  EXPECT_EQ(e.slercose[0], 512u);
  EXPECT_EQ(e.slercose[1], 600u);
  EXPECT_EQ(len, 0u);
  len = 5;
  sslpath2(&e, (path("p2") + ":" + path("p1")).c_str(), name, sizeof name, &len);
  EXPECT_EQ(e.slercoer, 0);
  EXPECT_EQ(std::string(name), path("p2/f.txt"));
}

TEST_F(Names, Normalisation) {
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  char real[512];
  ASSERT_NE(getcwd(real, sizeof real), nullptr);
  const std::string cwd = real;
  setenv("TALVEK_HOME", "/opt/x", 1);
  struct Case { void (*fn)(slerc *, const char *, size_t, char *, size_t, size_t *); std::string in;
                int32_t code; std::string out; };
  const Case cases[] = {
      {&slnrmc, "a//b/./c", 0, cwd + "/a/b/c"},
      {&slnrmc, "/x//y/././z", 0, "/x/y/z"},
      {&slnrmc, "+asm/disk", 0, "+asm/disk"},
      {&slnrm, "x/../y", SL_EPARENT, ""},
      {&slnrm, "data.dbf", 0, "/opt/x/dbs/data.dbf"},
      {&slnrm, "a..b", 0, "/opt/x/dbs/a..b"},
      {&slnrm, "/x/y..z", 0, "/x/y..z"},
      {&slnrm, "..a", SL_EPARENT, ""},
      {&slnrm, "/x/..", SL_EPARENT, ""},
      {&slnrm, "/x../y", SL_EPARENT, ""},
      {&slnrm, "$NOPE/f", SL_EENV, ""},
  };
  for (const Case &c : cases) {
    Tr t = translate(c.fn, c.in);
    EXPECT_EQ(t.code, c.code) << c.in;
    if (!c.code) {
      EXPECT_EQ(t.out, c.out) << c.in;
      EXPECT_EQ(t.len, c.out.size()) << c.in;
    } else {
      EXPECT_EQ(t.len, 0u) << c.in;
    }
  }
  slerc e;
  char out[64];
  size_t len = 9;
  slnrm(&e, "name", 4, out, 16, &len);  // "/opt/x/dbs" + "/" + "name" + terminator fit 16
  EXPECT_EQ(e.slercoer, 0);
  EXPECT_STREQ(out, "/opt/x/dbs/name");
  slnrm(&e, "name", 4, out, 15, &len);
  EXPECT_EQ(e.slercoer, SL_ENRMLONG);
  EXPECT_EQ(e.slercose[0], 16u);
  EXPECT_EQ(e.slercose[1], 15u);
  EXPECT_EQ(e.slercose[2], 512u);
  EXPECT_EQ(len, 0u);
}

TEST_F(Names, FileNameBuilding) {
  struct Case { const char *dir, *name, *ext; size_t size; int32_t code; const char *out; };
  const Case cases[] = {
      {"/d/", "f", "log", 64, 0, "/d/f.log"},
      {"", "f", "log", 64, 0, "f.log"},
      {"/d", "f", "", 64, 0, "/d/f"},
      {"/d", "f", "log", 9, 0, "/d/f.log"},
      {"/d", "f", "log", 8, SL_EJOIN, "#"},
  };
  for (const Case &c : cases) {
    slerc e;
    char out[64] = "#";
    slgfn(&e, c.dir, c.name, c.ext, "ignored", out, c.size);
    EXPECT_EQ(e.slercoer, c.code) << c.dir << c.name;
    EXPECT_STREQ(out, c.out);
  }
  slerc e;
  char out[16];
  slpath_concat(&e, "/tmp", "x", out, sizeof out);
  EXPECT_STREQ(out, "/tmp/x");
  char a[32], b[32];
  slgocitrcfn(a, b);
  EXPECT_EQ(std::string(a), "tvk_skgu_" + std::to_string(getpid()) + ".trc1");
  EXPECT_EQ(std::string(b), "tvk_skgu_" + std::to_string(getpid()) + ".trc2");
}

std::string g_swap_from, g_swap_to;
void swap_file(const char *) { rename(g_swap_to.c_str(), g_swap_from.c_str()); }

TEST_F(Names, GuardedOpen) {
  touch("plain");
  touch("linked");
  ASSERT_EQ(link(path("linked").c_str(), path("second").c_str()), 0);
  ASSERT_EQ(symlink(path("plain").c_str(), path("soft").c_str()), 0);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  struct Case { const char *name; bool with_dir; int32_t code; const char *op; const char *loc; };
  const Case cases[] = {
      {"plain", true, 0, "", ""},
      {"soft", true, -9, "soft link detected", "slsfopen4"},
      {"linked", true, -9, "hard links detected", "slsfopen5"},
      {"fifo", true, -9, "not a plain file", "slsfopen4"},
      {"missing", true, -8, "lstat failed", "slsfopen3"},
      // The operation field holds 32 characters; the whole text is in the
      // additional information.
      {"../x/plain", true, -9, "parent directory references exis", "slsfopen2"},
  };
  for (const Case &c : cases) {
    slos err;
    slosClear(&err);
    FILE *f = slsfopen(c.name, dir_.c_str(), &err);
    EXPECT_EQ(err.category_slos, c.code) << c.name;
    EXPECT_EQ(f != nullptr, c.code == 0) << c.name;
    if (f) {
      EXPECT_EQ(fgetc(f), 'x');
      fclose(f);
      continue;
    }
    EXPECT_STREQ(err.opname_slos, c.op);
    EXPECT_STREQ(err.location_slos, c.loc);
  }
  slos err;
  slosClear(&err);
  FILE *f = slsfopen(path("plain").c_str(), nullptr, &err);
  ASSERT_NE(f, nullptr);
  fclose(f);
  slsfopen("missing", dir_.c_str(), &err);
  EXPECT_EQ(err.depinfo_slos, uint32_t(ENOENT));
  slosClear(&err);
  slsfopen("a/../b", nullptr, &err);
  EXPECT_STREQ(err.otherinfo_slos, "parent directory references exist");
  std::string longname(4096, 'n');
  slsfopen(longname.c_str(), nullptr, &err);
  EXPECT_STREQ(err.location_slos, "slsfopen0");
  slsfopen(longname.substr(0, 4000).c_str(), std::string(100, 'd').c_str(), &err);
  EXPECT_STREQ(err.location_slos, "slsfopen2");
  EXPECT_STREQ(err.opname_slos, "name too long");

  // The file is swapped for another between the check and the open.
  touch("other");
  g_swap_from = path("plain");
  g_swap_to = path("other");
  slsfopen_test_hook = &swap_file;
  slosClear(&err);
  f = slsfopen("plain", dir_.c_str(), &err);
  slsfopen_test_hook = nullptr;
  EXPECT_EQ(f, nullptr);
  EXPECT_STREQ(err.opname_slos, "target altered");
  EXPECT_STREQ(err.location_slos, "slsfopen7");
}

}  // namespace
