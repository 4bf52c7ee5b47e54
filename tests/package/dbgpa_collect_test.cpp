// Collectors: perl and fixture collection scripts under a temporary
// software home, run with argument vectors during finalization.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "diag/incident/dbgrim_up.h"
#include "diag/package/dbgpa.h"
#include "diag/home/dbgrfr.h"
#include "platform/nls/ldi.h"
#include "pkg_env.h"

using pkt::PkgTest;

namespace {

// Runs the two script collectors, the perl check and the configuration collector against fixture
// programs, and checks what reaches the package's directory and its file records. The fixture
// makes one package with a directory for sequence 1 and a time range. Tests then write scripts
// under the software home and call a collector through run_call, whose text is empty when nothing
// was raised. The table of collectors lets one test body cover both script collectors, which share
// the package, so file names are gathered over the whole loop where both succeed.
void spit(const std::string &p, const std::string &text, mode_t mode = 0755) {
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << text;
  chmod(p.c_str(), mode);
}

using rt::Env;

// A collection script that prints each argument on its own line and
// writes one file into the directory after the home option.
const char *kScript =
    "#!/usr/bin/perl\n"
    "print \"$0\\n\"; print \"$_\\n\" for @ARGV;\n"
    "open(my $f, '>', \"$ARGV[1]/collected.txt\") or die; print $f \"data\\n\"; close $f;\n"
    "exit($ENV{QUILL_SCRIPT_EXIT} // 0);\n";

// Seconds and fraction are zero. The check is an EXPECT because an ASSERT cannot be used in a
// function that returns a value.
ldidate at(int y, int mo, int d, int h, int mi) {
  ldidate t{};
  EXPECT_EQ(LdiDateConstructN(&t, y, mo, d, h, mi, 0, 0, nullptr, LDI_TSTZ), 0);
  return t;
}

class Collect : public pkt::SelHomeTest {
 protected:
  void SetUp() override {
    pkt::SelHomeTest::SetUp();
    // An ASSERT that fails in the base set-up returns only from that function, so it has to be
    // looked for here.
    if (HasFatalFailure()) return;
    // The name holds a space, both kinds of quote and a command substitution. A command line built
    // without proper quoting would split it or create a file named pwned.
    sw = repo.tmp() + "/soft '$(touch pwned)\"x";
    std::filesystem::create_directories(sw);
    software_home(sw);
    dbgpm_pkgrec p = pkt::pkg("coll");
    ASSERT_EQ(run_call([&] { dbgpmInsertPkg(ctx(), &p); }), "");
    // The insert fills in the id, so it can only be read after the call.
    pkgid = p.package_id;
    // Finalization has made the sequence's directory.
    pathinfo pi;
    ASSERT_EQ(run_call([&] {
                dbgpmCreateDirectory(ctx(), DBGPM_DIR_PKG, pkgid, 0, nullptr, &pi);
                dbgpmCreateDirectory(ctx(), DBGPM_DIR_SEQ, pkgid, 1, nullptr, &pi);
              }),
              "");
    cef = std::make_unique<dbgpcefctx>();
    cef->pkgid = pkgid;
    // The two hours differ, so a script given them in the wrong order would be noticed. The
    // minutes must not reach the script: 07:15 becomes 2024030507 and 09:40 becomes 2024030509.
    cef->begin_time = at(2024, 3, 5, 7, 15);
    cef->end_time = at(2024, 3, 5, 9, 40);
  }
  std::string seq(const char *sub) {
    return home() + "/incpkg/pkg_" + std::to_string(pkgid) + "/seq_1/" + sub;
  }
  // The recorded file names of the package.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    EXPECT_EQ(run_call([&] {
                for (const pkt::PkgFile &f : pkt::pkg_files(ctx(), pkgid)) out.push_back(f.name);
              }),
              "");
    // Sorted so that tests do not depend on the order of the records. Duplicates stay, since two
    // directories may each hold a file of the same name.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string sw;
  uint64_t pkgid = 0;
  std::unique_ptr<dbgpcefctx> cef;

 private:
};

// What differs between the script collectors. The script path begins with a slash, as it is
// appended directly to the software home, and opts holds the options in the order directory,
// start, end, level, which the argument test relies on by index.
struct Collector {
  const char *name;
  int (*cb)(dbgc *, dbgpcefctx *);
  std::string script;              // under the software home
  const char *sub;
  const char *log;
  std::vector<std::string> opts;
};
std::vector<Collector> collectors() {
  return {
      {"cluster", dbgpaGetKrxInfo, std::string("/bin/") + DBGPA_KRX_SCRIPT, "krx", "krxcollect.log",
       {"--hvd", "--aftertime", "--beforetime", "--level"}},
      {"storage server", dbgpaGetWqxInfo, std::string(DBGPA_WQX_BIN + 1) + "/" + DBGPA_WQX_SCRIPT, "cell",
       "wqxcollect.log", {"-hvd", "-aftertime", "-beforetime", "-level"}},
  };
}

}  // namespace

TEST_F(Collect, WithoutPerlNothingIsCollected) {
  for (const Collector &c : collectors()) {
    SCOPED_TRACE(c.name);
    // The script is in place, so only the missing perl can be what stops the collector.
    spit(sw + c.script, kScript);
    Env path("PATH", repo.tmp() + "/nothing-here");
    EXPECT_EQ(run_call([&] { c.cb(ctx(), cef.get()); }), "");
    EXPECT_FALSE(std::filesystem::exists(seq(c.sub)));
    EXPECT_TRUE(names().empty());
  }
}

TEST_F(Collect, WithoutTheScriptNothingIsCollected) {
  for (const Collector &c : collectors()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_call([&] { c.cb(ctx(), cef.get()); }), "");
    // Not even the collector's subdirectory is made, and the missing script is not an error.
    EXPECT_FALSE(std::filesystem::exists(seq(c.sub)));
  }
  EXPECT_TRUE(names().empty());
  // perl itself is tried, its version text kept.
  ASSERT_EQ(run_call([&] { EXPECT_EQ(dbgpaAskPerl(ctx()), 1); }), "");
  EXPECT_NE(qt::read_file(home() + "/incpkg/tstperl.txt").find("perl"), std::string::npos);
}

// Finalization asks for perl once per collector: the answer is kept for
// the process until the search path changes.
TEST_F(Collect, PerlIsAskedOncePerSearchPath) {
  std::string bin = repo.tmp() + "/perlbin", count = repo.tmp() + "/asked";
  std::filesystem::create_directories(bin);
  spit(bin + "/perl", "#!/bin/sh\necho asked >> '" + count + "'\nexec /usr/bin/perl \"$@\"\n");
  Env path("PATH", bin + ":/usr/bin:/bin");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(run_call([&] { EXPECT_EQ(dbgpaTestForPerl(ctx()), 1); }), "");
  // Three calls leave one line, so the second and third were answered without starting perl.
  EXPECT_EQ(qt::read_file(count), "asked\n");
  // A path without perl has to replace the kept answer of 1 by 0.
  Env other("PATH", repo.tmp() + "/nothing-here");
  ASSERT_EQ(run_call([&] { EXPECT_EQ(dbgpaTestForPerl(ctx()), 0); }), "");
}

// The script gets its arguments verbatim (the software home's name holds
// quotes and "$(...)"), the hours of the range, and its files are recorded.
TEST_F(Collect, ScriptsRunWithTheirArgumentsAndTheirFilesAreRecorded) {
  std::vector<std::string> all;
  for (const Collector &c : collectors()) {
    SCOPED_TRACE(c.name);
    spit(sw + c.script, kScript);
    ASSERT_EQ(run_call([&] { c.cb(ctx(), cef.get()); }), "");
    std::string dir = seq(c.sub);
    std::string got = qt::read_file(dir + "/" + c.log);
    std::string canon = std::filesystem::canonical(dir).string();
    // The script prints its own path and then one argument per line, so a split, expanded or
    // reordered argument changes this text.
    std::string want = sw + c.script + "\n" + c.opts[0] + "\n" + canon + "\n" + c.opts[1] + "\n2024030507\n" +
                       c.opts[2] + "\n2024030509\n" + c.opts[3] + "\nTypical\n";
    // The directory may be printed by another spelling of the same path.
    std::string got_dir = got.substr(got.find('\n', got.find(c.opts[0])) + 1);
    got_dir = got_dir.substr(0, got_dir.find('\n'));
    EXPECT_EQ(std::filesystem::canonical(got_dir).string(), canon);
    // Only the directory's spelling is replaced, so the rest of the output is still compared byte
    // for byte.
    got.replace(got.find(got_dir), got_dir.size(), canon);
    EXPECT_EQ(got, want);
    EXPECT_EQ(qt::read_file(dir + "/collected.txt"), "data\n");
    all.push_back(c.log);
    // Both collectors add this name, so the expected list holds it twice.
    all.push_back("collected.txt");
  }
  // An expanded name would have run touch in the current directory or in the temporary one, so
  // both are looked at.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists(repo.tmp() + "/pwned"));
  std::sort(all.begin(), all.end());
  EXPECT_EQ(names(), all);
}

TEST_F(Collect, AFailingScriptRaisesWithTheStartOfItsCommand) {
  for (const Collector &c : collectors()) {
    SCOPED_TRACE(c.name);
    spit(sw + c.script, kScript);
    Env fail("QUILL_SCRIPT_EXIT", "3");
    std::string err = run_call([&] { c.cb(ctx(), cef.get()); });
    std::string tag = std::string(c.cb == dbgpaGetKrxInfo ? "dbgpaGetKrxInfo_2" : "dbgpaGetWqxInfo_2");
    EXPECT_NE(err.find(tag), std::string::npos) << err;
    // The message quotes only the beginning of the command: "perl " and the first 15 characters of
    // the software home.
    std::string head = ("perl " + sw).substr(0, 20);
    EXPECT_NE(err.find(head), std::string::npos) << err;
    EXPECT_EQ(err.find(head + c.script.substr(0, 3)), std::string::npos) << err;
    // The error carries the raw wait status, which has the exit code in its high byte: 3 becomes
    // 768.
    EXPECT_NE(err.find(std::to_string(3 << 8)), std::string::npos) << err;
  }
  // The script wrote collected.txt before it exited with 3, yet a failed run records nothing.
  EXPECT_TRUE(names().empty());
}

// The configuration manager's collector runs only when the identifier
// program answers 4 (no identifier).
TEST_F(Collect, ConfigurationCollectorRunsOnlyWithoutAnIdentifier) {
  std::string pdir = home() + "/incpkg/pkg_" + std::to_string(pkgid);
  // The fixture finds its output directory through TALVEK_HOME, so the jar turns up only if the
  // collector sets that variable to the software home.
  spit(sw + "/wvt/bin/" DBGPA_YRB_COLLECTOR,
       "#!/bin/sh\necho \"collect:$1\"\nmkdir -p \"$TALVEK_HOME/wvt/state/upload\"\n"
       "echo jar > \"$TALVEK_HOME/wvt/state/upload/yrbconfig.jar\"\n");
  struct Case {
    int code;
    bool collected;
  } cases[] = {{0, false}, {3, false}, {4, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    spit(sw + "/wvt/lib/" DBGPA_GUID_PROGRAM, "#!/bin/sh\necho id\nexit " + std::to_string(c.code) + "\n");
    // Leftovers of the round before would otherwise answer the existence checks of this one.
    std::filesystem::remove(pdir + "/yrbconfig.log");
    std::filesystem::remove(pdir + "/yrbconfig.jar");
    std::filesystem::remove(pdir + "/yrb_guid.txt");
    int answer = -1;
    ASSERT_EQ(run_call([&] { answer = dbgpaCollectYrb(ctx(), cef.get()); }), "");
    EXPECT_EQ(std::filesystem::exists(pdir + "/yrbconfig.jar"), c.collected);
    if (c.collected) {
      EXPECT_NE(answer, 0);
      // The first word is the fixture's own prefix, the second the argument it was given.
      EXPECT_EQ(qt::read_file(pdir + "/yrbconfig.log"), "collect:collect\n");
      EXPECT_EQ(qt::read_file(pdir + "/yrbconfig.jar"), "jar\n");
      std::vector<std::string> n = names();
      EXPECT_NE(std::find(n.begin(), n.end(), "yrbconfig.jar"), n.end());
      EXPECT_NE(std::find(n.begin(), n.end(), "yrbconfig.log"), n.end());
    } else {
      EXPECT_EQ(answer, 0);
      EXPECT_FALSE(std::filesystem::exists(pdir + "/yrbconfig.log"));
    }
  }
}
