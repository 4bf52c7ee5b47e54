// hvdci packaging as a user runs it: incidents raised in a home, the home
// chosen with SET BASE or SET HOMEPATH -path (never the interpreter's own
// default home), a package made, filled, generated and unpacked into a
// fresh base, where SHOW INCIDENT and SHOW PROBLEM list what was packaged.
// Then generation killed at many points: rows and archives stay consistent
// and a later generation works.
#include "qt_paths.h"
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/package/dbgpm.h"
#include "repository/repo_env.h"
#include "support/testutil.h"

namespace {

namespace fs = std::filesystem;

// Raises an internal error in the context: one incident of its own problem.
void raise_internal(dbgc *ctx, const char *text) {
  kgsmp *gp = ctx->gp;
  kge_protect(gp, [&] { kgesin(gp, dbgc_fac(ctx), text, 0); }, [](int) {});
  kgeres_where(gp, "test");
}

std::vector<std::string> zips_in(const std::string &dir) {
  std::vector<std::string> out;
  for (const auto &e : fs::directory_iterator(dir))
    if (e.path().extension() == ".zip") out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

bool zip_tests_ok(const std::string &zip) {
  std::string cmd = "unzip -tqq '" + zip + "' >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

class HvdciPackage : public ::testing::Test {
 protected:
  qt::TempDir dir;
  rt::Repo one;

  void SetUp() override {
    ASSERT_EQ(one.rc(), 0) << one.take_errors();
    raise_internal(one.ctx(), "first package check");
    raise_internal(one.ctx(), "second package check");
    fs::create_directories(one.home() + "/trace");
    std::ofstream(one.home() + "/trace/extra.trc") << "extra trace lines\n";
    fs::create_directories(dir / "out");
  }

  std::vector<std::string> env() {
    std::vector<std::string> e = {"PATH=/usr/bin:/bin", "TALVEK_HOME=" + (dir / "talvek"), "HOME=" + dir.path()};
    qt::add_sanitizer_env(e);
    return e;
  }
  std::vector<std::string> argv(const std::string &stmts) {
    std::string text;
    for (char ch : stmts) text += ch == ';' ? '\n' : ch;
    std::ofstream(dir / "s.hvi") << text << "\n";
    return {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" script=s.hvi", dir.path(), QUILL_HVDCI_PATH};
  }
  qt::RunResult hvdci(const std::string &stmts) { return qt::run(argv(stmts), env(), dir.path()); }

  std::string by_base() { return "set base " + one.base() + ";"; }
  std::string by_path() { return "set homepath -path " + one.home() + ";"; }
};

// The whole road in each way of choosing the home.
TEST_F(HvdciPackage, CreateAddGenerateAndUnpackIntoAFreshBase) {
  struct Way {
    const char *name;
    std::string select;
  } ways[] = {{"set base", by_base()}, {"set homepath -path", by_path()}};
  int round = 0;
  for (const Way &w : ways) {
    SCOPED_TRACE(w.name);
    std::string out = dir / ("out" + std::to_string(round));
    std::string fresh = dir / ("fresh" + std::to_string(round));
    fs::create_directories(out);
    fs::create_directories(fresh);
    uint64_t pkg = uint64_t(round + 1);
    std::string p = " package " + std::to_string(pkg);
    qt::RunResult r = hvdci(w.select + "zmw create package problem 1;zmw add incident 2" + p + ";zmw add file " +
                            one.home() + "/trace/extra.trc" + p + ";zmw generate" + p + " in " + out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Added incident 2 to" + p + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Added file " + one.home() + "/trace/extra.trc to" + p + "\n"), std::string::npos) << r.out;
    std::vector<std::string> zips = zips_in(out);
    ASSERT_EQ(zips.size(), 1u) << r.out;
    EXPECT_TRUE(zip_tests_ok(zips[0]));
    EXPECT_NE(zips[0].find("_COM_1.zip"), std::string::npos);
    // Everything packaging wrote lies in the selected home: the interpreter's
    // default home (below HOME) holds no package.
    EXPECT_TRUE(fs::exists(one.home() + "/incpkg/pkg_" + std::to_string(pkg) + "/seq_1/metadata.xml"));
    EXPECT_FALSE(fs::exists(dir / "tvkdiag_" + std::string(getenv("USER") ? getenv("USER") : "") + "/diag"))
        << "the default home got package files";

    r = hvdci("zmw unpack file " + zips[0] + " into " + fresh);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
    std::string home2 = fresh + "/diag/kalvo/db/db1";
    EXPECT_TRUE(fs::exists(home2 + "/trace/extra.trc")) << r.out;
    EXPECT_TRUE(fs::exists(home2 + "/incident/incdir_1")) << r.out;
    EXPECT_TRUE(fs::exists(home2 + "/incident/incdir_2")) << r.out;

    r = hvdci("set base " + fresh + ";show incident;show problem");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("first package check"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("second package check"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n2 rows fetched\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
    ++round;
  }
}

// One interpreter unpacks a package into many fresh bases: every unpack
// sets up a new home, and none may leave the relation cache full.
TEST_F(HvdciPackage, OneInterpreterUnpacksIntoManyFreshBases) {
  std::string out = dir / "out";
  qt::RunResult r = hvdci(by_base() + "zmw create package problem 1;zmw generate package 1 in " + out);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> zips = zips_in(out);
  ASSERT_EQ(zips.size(), 1u) << r.out;
  const int kHomes = 20;
  std::string stmts;
  for (int i = 0; i < kHomes; ++i) {
    std::string fresh = dir / ("fresh" + std::to_string(i));
    fs::create_directories(fresh);
    stmts += "zmw unpack file " + zips[0] + " into " + fresh + ";";
  }
  // A generous limit: a loaded machine takes seconds a home.
  r = qt::run(argv(stmts), env(), dir.path(), 300000);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
  for (int i = 0; i < kHomes; ++i)
    EXPECT_TRUE(fs::exists(dir / ("fresh" + std::to_string(i)) + "/diag/kalvo/db/db1/incident/incdir_1"))
        << "home " << i << "\n" << r.out;
}

// Where libxml2 cannot be loaded (a library of that name without its
// entries found first), packaging fails with an XML error of its own and
// the interpreter works on: no internal error, no new incident.
TEST_F(HvdciPackage, WithoutTheXmlLibrariesPackagingFailsCleanly) {
  std::string stub = dir / "stublib";
  fs::create_directories(stub);
  fs::copy_file(QUILL_VENDOR_LIB, stub + "/libxml2.so.2");
  std::vector<std::string> e = env();
  e.push_back("LD_LIBRARY_PATH=" + stub);
  qt::RunResult r = qt::run(argv(by_base() + "zmw create package problem 1;zmw generate package 1 in " +
                                 (dir / "out") + ";show incident"),
                            e, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("DUD-19202: Error occurred in XML processing\nlibxml2 or libxslt could not be loaded"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("DUD-48001"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n2 rows fetched\n"), std::string::npos) << r.out;
  EXPECT_TRUE(zips_in(dir / "out").empty());
}

// Two interpreters adding the same files to one package at once: each
// file is recorded once (one metadata row, one package entry).
TEST_F(HvdciPackage, ConcurrentAddsRecordEachFileOnce) {
  qt::RunResult r = hvdci(by_base() + "zmw create package");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string stmts = by_base();
  const int files = 25;
  for (int i = 0; i < files; ++i) {
    std::string f = one.home() + "/trace/c_" + std::to_string(i) + ".trc";
    std::ofstream(f) << i;
    stmts += "zmw add file " + f + " package 1;";
  }
  std::vector<std::string> text;
  for (int k = 0; k < 2; ++k) {
    std::string t;
    for (char ch : stmts) t += ch == ';' ? '\n' : ch;
    std::ofstream(dir / ("c" + std::to_string(k) + ".hvi")) << t << "\n";
  }
  std::vector<pid_t> kids;
  for (int k = 0; k < 2; ++k) {
    std::vector<std::string> a = {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" \"$2\" >/dev/null 2>&1", dir.path(),
                                  QUILL_HVDCI_PATH, "script=c" + std::to_string(k) + ".hvi"};
    std::vector<std::string> e = env();
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char *> av, ev;
      for (auto &x : a) av.push_back(x.data());
      for (auto &x : e) ev.push_back(x.data());
      av.push_back(nullptr);
      ev.push_back(nullptr);
      execve(av[0], av.data(), ev.data());
      _exit(127);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  }
  r = hvdci(by_base() + "zmw show files package 1");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("<HVD_HOME>/trace\n"), std::string::npos) << r.out;
  for (int i = 0; i < files; ++i) {
    std::string name = " c_" + std::to_string(i) + ".trc\n";
    size_t n = 0;
    for (size_t at = r.out.find(name); at != std::string::npos; at = r.out.find(name, at + 1)) ++n;
    EXPECT_EQ(n, 1u) << name << "\n" << r.out;
  }
}

// A child killed with SIGKILL at a delay; true when it was killed before it
// exited on its own. *ran is how long it lived.
bool run_killed_after(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                      std::chrono::microseconds delay, std::chrono::microseconds *ran) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char *> a, e;
    for (const auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
    for (const auto &s : env) e.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    e.push_back(nullptr);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execve(a[0], a.data(), e.data());
    _exit(127);
  }
  // A child that ends first is not waited for to the end of the delay.
  int st = 0;
  bool gone = false;
  while (std::chrono::steady_clock::now() - t0 < delay)
    if (waitpid(pid, &st, WNOHANG) == pid) {
      gone = true;
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  if (!gone) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
  }
  *ran = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  return WIFSIGNALED(st);
}

// Kills generation at spread points: every history row that says a
// sequence was generated names an archive that is there and tests good,
// the package row never runs ahead of its history, and a later
// generation works.
TEST_F(HvdciPackage, GenerateKilledAtManyPointsStaysConsistent) {
  // A file big enough that zip takes a while.
  {
    std::ofstream big(one.home() + "/trace/big.trc", std::ios::binary);
    uint64_t x = 88172645463325252ull;
    for (int i = 0; i < (6 << 20) / 8; ++i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      big.write(reinterpret_cast<const char *>(&x), 8);
    }
  }
  std::string out = dir / "out";
  qt::RunResult r = hvdci(by_base() + "zmw create package problem 1;zmw add file " + one.home() +
                          "/trace/big.trc package 1");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string gen = by_base() + "zmw generate package 1 in " + out;
  auto t0 = std::chrono::steady_clock::now();
  r = hvdci(gen);
  ASSERT_EQ(r.status, 0) << r.err;
  auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  std::vector<std::string> a = argv(gen), e = env();

  dbgc *ctx = one.ctx();
  auto last_seq = [&] {
    dbgpm_pkgrec pkg;
    EXPECT_EQ(dbgpmReadPkg(ctx, 1, &pkg), 1) << one.take_errors();
    return pkg.last_sequence;
  };
  // Kills spread over the measured run; on a loaded machine a run's length
  // varies, so rounds go on (up to a bound) until enough kills landed
  // mid-generation: a run that ended before its kill makes its own length
  // the measure, and a kill before generation began lengthens it.
  const int rounds = 12, most = 48, wanted = 4;
  int mid = 0, done = 0;
  for (int i = 0; i < most && (i < rounds || mid < wanted); ++i) {
    uint32_t before = last_seq();
    std::string seqdir = one.home() + "/incpkg/pkg_1/seq_" + std::to_string(before + 1);
    std::chrono::microseconds ran{};
    bool killed = run_killed_after(a, e, full * (2 * (i % rounds) + 1) / (2 * rounds), &ran);
    if (!killed) full = std::min(full, ran);
    ++done;
    uint32_t after = 0;
    ASSERT_EQ(dbgc_protect(ctx, [&] { after = last_seq(); }), 0) << one.take_errors();
    // Killed once generation had begun and before it committed.
    if (killed && after == before && fs::exists(seqdir)) ++mid;
    if (killed && after == before && !fs::exists(seqdir)) full += full / 4;
    ASSERT_TRUE(after == before || after == before + 1);
    for (uint32_t s = 1; s <= after; ++s) {
      dbgpm_pkghistrec h;
      ASSERT_EQ(dbgpmReadPkgHist(ctx, 1, s, &h), 1) << one.take_errors() << " seq " << s;
      ASSERT_EQ(h.status, 4u) << "seq " << s;
      std::string zip(h.physical_file, h.physical_file_len);
      EXPECT_TRUE(zip_tests_ok(zip)) << zip;
    }
    // Nothing beyond the package's last sequence is recorded as generated.
    dbgpm_pkghistrec next;
    if (dbgpmReadPkgHist(ctx, 1, after + 1, &next)) {
      EXPECT_NE(next.status, 4u);
    }
  }
  EXPECT_GE(mid, wanted) << mid << " of " << done << " kills landed mid-generation";
  uint32_t before = last_seq();
  r = hvdci(gen);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
  ASSERT_EQ(last_seq(), before + 1);
  dbgpm_pkghistrec h;
  ASSERT_EQ(dbgpmReadPkgHist(ctx, 1, before + 1, &h), 1);
  EXPECT_TRUE(zip_tests_ok(std::string(h.physical_file, h.physical_file_len)));
  for (const std::string &z : zips_in(out)) EXPECT_TRUE(zip_tests_ok(z)) << z;
}

}  // namespace
