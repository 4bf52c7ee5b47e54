// The bequeath connection: a publisher process writes the region file and
// its export record; the client (this process) opens it and builds the
// descriptor and the environment text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "client/skfnbeq.h"
#include "client_env.h"
#include "support/testheap.h"
#include "support/printcap.h"

extern char **environ;

namespace {

void *alloc_cb(void *, size_t n, const char *name) { return qt::heap_alloc(n, name); }
void free_cb(void *, void *p, const char *name) { qt::heap_free(p, name); }

std::string bytes_of(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The record keeps as much of a location tag as it has room for.
std::string loc(const slos &e) { return e.location_slos; }
std::string cut(const char *tag) { return std::string(tag).substr(0, sizeof(slos{}.location_slos) - 1); }

template <class T>
void add(std::string &s, T v) {
  s.append(reinterpret_cast<const char *>(&v), sizeof v);
}

struct Beq : ::testing::Test {
  std::string home = ct::tmpdir();
  slos e;
  void SetUp() override {
    std::filesystem::create_directories(home + "/dbs");
    std::filesystem::create_directories(home + "/bin");
    std::ofstream(home + "/bin/talvek") << "#!/bin/sh\n";
    slosClear(&e);
  }
  void TearDown() override { std::filesystem::remove_all(home); }
  std::string region() { return home + "/dbs/ab_orcl.dat"; }

  // Runs a publisher process with exactly the given environment; returns
  // its result and the export record it produced.
  int publish(std::vector<std::string> env, std::string *record, int regiononly = 0) {
    int fds[2];
    if (pipe(fds) != 0) return -9;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      std::vector<char *> ev;
      for (auto &s : env) ev.push_back(s.data());
      ev.push_back(nullptr);
      environ = ev.data();
      slos pe;
      slosClear(&pe);
      skfnbeqInitInfoInf *h = nullptr;
      int rc = skfnbeqInitInfo(&pe, &h, nullptr, nullptr, alloc_cb, free_cb, nullptr);
      char rec[600];
      uint16_t size = sizeof rec;
      if (rc == 0 && skfnbeqExportInfo(&pe, h, rec, &size, regiononly) != 0) rc = 7;
      if (rc == 0 && write(fds[1], rec, size) != ssize_t(size)) rc = 8;
      // The publisher ends without removing the file; its handle is freed.
      _exit(rc);
    }
    close(fds[1]);
    char buf[600];
    ssize_t n, total = 0;
    while ((n = read(fds[0], buf + total, sizeof buf - size_t(total))) > 0) total += n;
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    record->assign(buf, size_t(total));
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
};

TEST_F(Beq, ThePublisherWritesTheRegionAndTheRecord) {
  std::vector<std::string> env = {"TALVEK_HOME=" + home, "TALVEK_SID=orcl", "X=a'b"};
  std::string rec;
  ASSERT_EQ(publish(env, &rec), 0);
  uint32_t t = 0;
  for (auto &s : env) t += uint32_t(s.size() + 1);
  std::string want;
  for (uint32_t w : {1u, 4u, 3u, 2u, t}) add(want, w);
  for (auto &s : env) want += s + '\0';
  EXPECT_EQ(bytes_of(region()), want);
  struct stat st;
  ASSERT_EQ(stat(region().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  std::string wrec;
  add(wrec, uint16_t(0x0404));
  add(wrec, uint32_t(t + 20));
  add(wrec, uint16_t(0x0800 + home.size() + 1));
  wrec += home + '\0';
  add(wrec, uint16_t(0x0C00 + 5));
  wrec += std::string("orcl") + '\0';
  EXPECT_EQ(rec, wrec);

  // The client reads the instance's environment from the region.
  skfnbeqOpenInfoHdl *h = nullptr;
  ASSERT_EQ(skfnbeqOpenInfo(&e, &h, rec.data(), rec.size(), nullptr, nullptr, nullptr, nullptr, alloc_cb, free_cb,
                            nullptr), 0) << e.opname_slos << " " << e.location_slos;
  ASSERT_NE(h->serverenv, nullptr);
  char buf[600];
  size_t size = sizeof buf;
  ASSERT_EQ(skfnbeqGetHome(&e, h, buf, &size), 0);
  EXPECT_EQ(std::string(buf), home);
  size = sizeof buf;
  ASSERT_EQ(skfnbeqGetSid(&e, h, buf, &size), 0);
  EXPECT_EQ(std::string(buf), "orcl");
  EXPECT_EQ(getenv("TALVEK_SID") ? std::string(getenv("TALVEK_SID")) : "", "");
  char *text = nullptr;
  size_t len = 0;
  ASSERT_EQ(skfnbeqPreConnect(&e, h, &text, &len), 0);
  std::string wtext = "'TALVEK_HOME=" + home + ",TALVEK_SID=orcl,X=a\"b'";
  EXPECT_EQ(std::string(text), wtext);
  EXPECT_EQ(len, wtext.size() + 1);
  ASSERT_EQ(skfnbeqPostConnect(&e, h), 0);
  EXPECT_EQ(h->clientenv, nullptr);

  // Run as root here: the descriptor names the program's owner and group.
  std::string d = "(DESCRIPTION=(ADDRESS=(PROTOCOL=beq)(PROGRAM=" + home + "/bin/talvek)(ARGV0=talvekorcl_x)(ENVS='TALVEK_HOME=" +
                  home + ",TALVEK_SID=orcl')(ARGS='(DESCRIPTION=(LOCAL=YES)(ADDRESS=(PROTOCOL=beq)))')";
  d += geteuid() == 0 ? "(PRIVS=(USER=root)(GROUP=root)))(enable=setuser))" : ")(enable=setuser))";
  std::vector<char> out(d.size() + 1);
  size = out.size();
  ASSERT_EQ(skfnbeqGetConnectString(&e, h, "_x", out.data(), &size), 0);
  EXPECT_EQ(std::string(out.data()), d);
  EXPECT_EQ(size, d.size());
  size = d.size();   // one byte short
  EXPECT_EQ(skfnbeqGetConnectString(&e, h, "_x", out.data(), &size), 1);
  EXPECT_EQ(size, d.size());
  ASSERT_EQ(skfnbeqCloseInfo(&e, &h), 0);
  EXPECT_EQ(h, nullptr);
}

TEST_F(Beq, ACommaInAValueKeepsThatVariableOutOfTheClientText) {
  std::string rec;
  ASSERT_EQ(publish({"TALVEK_HOME=" + home, "TALVEK_SID=orcl", "Y=a,LD_PRELOAD=/x.so"}, &rec), 0);
  skfnbeqOpenInfoHdl *h = nullptr;
  ASSERT_EQ(skfnbeqOpenInfo(&e, &h, rec.data(), rec.size(), nullptr, nullptr, nullptr, nullptr, alloc_cb, free_cb,
                            nullptr), 0);
  char *text = nullptr;
  size_t len = 0;
  ASSERT_EQ(skfnbeqPreConnect(&e, h, &text, &len), 0);
  EXPECT_EQ(std::string(text), "'TALVEK_HOME=" + home + ",TALVEK_SID=orcl'");
  EXPECT_NE(std::string(e.otherinfo_slos).find("Y"), std::string::npos);
  skfnbeqPostConnect(&e, h);
  skfnbeqCloseInfo(&e, &h);
}

TEST_F(Beq, ExportRecordSizes) {
  ct::Env h1("TALVEK_HOME", home.c_str());
  ct::Env s1("TALVEK_SID", "orcl");
  skfnbeqInitInfoInf *p = nullptr;
  ASSERT_EQ(skfnbeqInitInfo(&e, &p, nullptr, nullptr, alloc_cb, free_cb, nullptr), 0)
      << e.opname_slos << " " << e.location_slos;
  char small[4];
  uint16_t size = sizeof small;
  EXPECT_EQ(skfnbeqExportInfo(&e, p, small, &size, 0), 1);
  EXPECT_EQ(size, 12 + home.size() + 4);
  size = sizeof small;
  EXPECT_EQ(skfnbeqExportInfo(&e, p, small, &size, 1), 1);
  EXPECT_EQ(size, 6);
  char rec[8];
  size = sizeof rec;
  ASSERT_EQ(skfnbeqExportInfo(&e, p, rec, &size, 1), 0);
  EXPECT_EQ(size, 6);
  EXPECT_EQ(skfnbeqExportInfo(&e, nullptr, rec, &size, 1), -1);
  EXPECT_STREQ(e.opname_slos, "Not info");
  // Only the region entry: the defaults name the region; without them the
  // record is incomplete.
  skfnbeqOpenInfoHdl *h = nullptr;
  EXPECT_EQ(skfnbeqOpenInfo(&e, &h, rec, 6, nullptr, nullptr, nullptr, nullptr, alloc_cb, free_cb, nullptr), -1);
  EXPECT_STREQ(e.opname_slos, "Incomplete info");
  EXPECT_EQ(loc(e), cut("skfnbeqOpenInfo_02"));
  ASSERT_EQ(skfnbeqOpenInfo(&e, &h, rec, 6, home.c_str(), "orcl", nullptr, nullptr, alloc_cb, free_cb, nullptr), 0);
  EXPECT_NE(h->serverenv, nullptr);
  skfnbeqCloseInfo(&e, &h);
  ASSERT_EQ(skfnbeqTermInfo(&e, &p), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_FALSE(std::filesystem::exists(region()));
}

std::vector<std::string> g_msgs;
void msg_cb(void *, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  g_msgs.push_back(qt::vformat(fmt, ap));
  va_end(ap);
}

TEST_F(Beq, AMissingSidNamesOnlyWhatIsMissing) {
  ct::Env h1("TALVEK_HOME", home.c_str());
  ct::Env s1("TALVEK_SID", nullptr);
  ct::Env secret("QT_SECRET", "hunter2");
  g_msgs.clear();
  skfnbeqInitInfoInf *p = nullptr;
  EXPECT_EQ(skfnbeqInitInfo(&e, &p, msg_cb, nullptr, alloc_cb, free_cb, nullptr), 2);
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(g_msgs.size(), 2u);
  EXPECT_EQ(g_msgs[0].rfind("Missing env: [", 0), 0u);
  EXPECT_EQ(g_msgs[1], "env: [TALVEK_SID] not set\n");
  EXPECT_FALSE(std::filesystem::exists(region()));
}

TEST_F(Beq, WithoutARegionTheRecordsHomeAndSidServe) {
  std::string rec;
  add(rec, uint16_t(0x0404));
  add(rec, uint32_t(0));
  add(rec, uint16_t(0x0800 + home.size() + 1));
  rec += home + '\0';
  add(rec, uint16_t(0x0C00 + 5));
  rec += std::string("orcl") + '\0';
  ct::Env ld("LD_LIBRARY_PATH", "/usr/lib/x");
  skfnbeqOpenInfoHdl *h = nullptr;
  ASSERT_EQ(skfnbeqOpenInfo(&e, &h, rec.data(), rec.size(), nullptr, nullptr, nullptr, nullptr, alloc_cb, free_cb,
                            nullptr), 0);
  EXPECT_EQ(h->serverenv, nullptr);
  char buf[1024];
  size_t size = sizeof buf;
  ASSERT_EQ(skfnbeqGetConnectString(&e, h, nullptr, buf, &size), 0);
  EXPECT_EQ(std::string(buf), "(DESCRIPTION=(ADDRESS=(PROTOCOL=beq)(PROGRAM=" + home + "/bin/talvek)(ARGV0=talvekorcl)(ENVS='TALVEK_HOME=" +
                                  home + ",TALVEK_SID=orcl,LD_LIBRARY_PATH=" + home +
                                  "/lib:/usr/lib/x')(ARGS='(DESCRIPTION=(LOCAL=YES)(ADDRESS=(PROTOCOL=beq)))'))(enable=setuser))");
  size = sizeof buf;
  EXPECT_EQ(skfnbeqGetHome(&e, h, buf, &size), -1);
  EXPECT_STREQ(e.opname_slos, "No home");
  char *text = nullptr;
  size_t len = 7;
  EXPECT_EQ(skfnbeqPreConnect(&e, h, &text, &len), 0);
  EXPECT_EQ(len, 0u);
  // Values that carry descriptor syntax are refused.
  for (const char *bad : {"_a)(PROGRAM=/bin/sh", "_'", "_,x"}) {
    size = sizeof buf;
    EXPECT_EQ(skfnbeqGetConnectString(&e, h, bad, buf, &size), -1) << bad;
    EXPECT_STREQ(e.opname_slos, "Corrupt data");
  }
  ASSERT_EQ(skfnbeqCloseInfo(&e, &h), 0);
  EXPECT_EQ(skfnbeqCloseInfo(&e, &h), -1);
  EXPECT_STREQ(e.opname_slos, "No handle");
}

TEST_F(Beq, ARegionThatCountsMoreTextsThanItHoldsIsCorrupt) {
  std::string body = std::string("A=1") + '\0' + "B=2" + '\0';
  std::string file;
  for (uint32_t w : {1u, 4u, 3u, 2u, uint32_t(body.size())}) add(file, w);
  file += body;
  {
    std::ofstream(region(), std::ios::binary) << file;
  }
  std::string rec;
  add(rec, uint16_t(0x0404));
  add(rec, uint32_t(file.size()));
  skfnbeqOpenInfoHdl *h = nullptr;
  EXPECT_EQ(skfnbeqOpenInfo(&e, &h, rec.data(), rec.size(), home.c_str(), "orcl", nullptr, nullptr, alloc_cb,
                            free_cb, nullptr), -1);
  EXPECT_STREQ(e.opname_slos, "Corrupt data");
  EXPECT_EQ(loc(e), cut("skfnbeqInitSMRInfo_02"));
  EXPECT_EQ(h, nullptr);
  // A count far beyond the region's bytes is refused before anything is
  // allocated for it.
  file.clear();
  for (uint32_t w : {1u, 4u, 0xFFFFFFFFu, 2u, 0u}) add(file, w);
  file.resize(36, '\0');
  {
    std::ofstream(region(), std::ios::binary | std::ios::trunc) << file;
  }
  rec.clear();
  add(rec, uint16_t(0x0404));
  add(rec, uint32_t(file.size()));
  size_t asked = 0;
  auto counting = [](void *ctx, size_t n, const char *name) -> void * {
    *static_cast<size_t *>(ctx) = std::max(*static_cast<size_t *>(ctx), n);
    return qt::heap_alloc(n, name);
  };
  auto freeing = [](void *, void *p, const char *name) { qt::heap_free(p, name); };
  EXPECT_EQ(skfnbeqOpenInfo(&e, &h, rec.data(), rec.size(), home.c_str(), "orcl", nullptr, nullptr, counting,
                            freeing, &asked), -1);
  EXPECT_STREQ(e.opname_slos, "Corrupt data");
  EXPECT_EQ(loc(e), cut("skfnbeqInitSMRInfo_02"));
  EXPECT_LT(asked, size_t(4096)) << "an allocation sized by the damaged count";
  EXPECT_EQ(h, nullptr);
  // A region entry of another length is a corrupt record.
  std::string bad;
  add(bad, uint16_t(0x0402));
  add(bad, uint16_t(1));
  EXPECT_EQ(skfnbeqOpenInfo(&e, &h, bad.data(), bad.size(), home.c_str(), "orcl", nullptr, nullptr, alloc_cb,
                            free_cb, nullptr), -1);
  EXPECT_EQ(loc(e), cut("skfnbeqOpenInfo_01"));
}

TEST(BeqItems, ItemsMoveTheCursorOnlyWhenAllFit) {
  uint8_t mem[10] = {};
  skfnbeqbuf b{mem, sizeof mem, 0};
  EXPECT_EQ(skfnbeqBufWrite(&b, 2, SKFNBEQ_MARKER, SKFNBEQ_NUM16, 0x1234, SKFNBEQ_MARKER, SKFNBEQ_TEXT, "abc"), 6);
  EXPECT_EQ(b.pos, 6u);
  EXPECT_EQ(skfnbeqBufWrite(&b, 2, SKFNBEQ_MARKER, SKFNBEQ_NUM32, 7u, SKFNBEQ_MARKER, SKFNBEQ_NUM16, 1), -1);
  EXPECT_EQ(b.pos, 6u);
  EXPECT_EQ(skfnbeqBufWrite(&b, 1, SKFNBEQ_MARKER, 6, 1), -1);
  EXPECT_EQ(skfnbeqBufWrite(&b, 1, SKFNBEQ_MARKER, SKFNBEQ_NUM32, 9u), 4);
  EXPECT_EQ(skfnbeqBufWrite(&b, 1, SKFNBEQ_MARKER, SKFNBEQ_NUM16, 1), -1);   // position at the end
  skfnbeqbuf r{mem, sizeof mem, 0};
  uint16_t v16 = 0;
  char small[3], text[8];
  EXPECT_EQ(skfnbeqBufRead(&r, 2, SKFNBEQ_MARKER, SKFNBEQ_NUM16, &v16, SKFNBEQ_MARKER, SKFNBEQ_TEXT, small,
                           sizeof(small)), -1);
  EXPECT_EQ(r.pos, 0u);
  EXPECT_EQ(skfnbeqBufRead(&r, 2, SKFNBEQ_MARKER, SKFNBEQ_NUM16, &v16, SKFNBEQ_MARKER, SKFNBEQ_TEXT, text,
                           sizeof(text)), 6);
  EXPECT_EQ(v16, 0x1234);
  EXPECT_STREQ(text, "abc");
  skfnbeqbuf fresh{mem, sizeof mem, 0};
  EXPECT_DEATH(skfnbeqBufWrite(&fresh, 1, 0x1234u, SKFNBEQ_NUM16, 1), "");
}

}  // namespace
