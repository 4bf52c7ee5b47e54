// Running user actions: argument checks, the invocation directory and its
// arguments file, real perl drivers started without a shell, procedural
// blocks over a recording client call table, the GXK commands and DEBUG
// GXK, a password typed on a pseudo-terminal, and a runner killed mid-run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrim.h"
#include "diag/interpreter/dbgeudc.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/language/dbgvg.h"
#include "diag/language/dbgvp.h"
#include "extractor/ua_env.h"
#include "selftest/dbgeud.h"

namespace {

using ua::s;

// ----------------------------------------------------- recording call table

struct Tci {
  // Slot numbers in the order of the calls, with the arguments that matter after a colon:
  // "12:1:2:3" is slot 12 with position 1, size 2 and type 3. Freed handles and the reading of
  // error text are not logged here.
  std::vector<std::string> calls;
  std::vector<uint32_t> attrs;
  std::string user, password, block;
  // Starts at 99, which no test passes as a mode, so a 0 found later was really written by slot 6.
  uint32_t mode = 99;
  // Returned by slot 4, so a test can make the client fail before a session is begun.
  int32_t attach_status = 0;
  // What the block is made to answer: slot 9 copies it into the bound variable, with 1 for true
  // and 0 for false.
  int16_t result = 1;
  // The value the variable had when it was bound, kept because slot 9 overwrites it later.
  int16_t bound_before = 0;
  std::vector<uint32_t> freed;
  int16_t *bound = nullptr;
} g_tci;

// Makes a distinct non-null handle from the type, for example 0x1003 for type 3. It points to
// nothing, and the functions here never read through it.
void *handle(uint32_t type) { return reinterpret_cast<void *>(uintptr_t(0x1000 + type)); }

int32_t t0(uint32_t, void *, void *, void *, void *) { g_tci.calls.push_back("0"); return 0; }
int32_t t1(void *, void **hp, uint32_t type, size_t, void **) {
  g_tci.calls.push_back("1:" + std::to_string(type));
  *hp = handle(type);
  return 0;
}
// Keeps the freed types in a list of their own, so the order of release can be compared with the
// order of allocation.
int32_t t2(void *, uint32_t type) { g_tci.freed.push_back(type); return 0; }
int32_t t3(void **env, uint32_t, size_t, void **) { g_tci.calls.push_back("3"); *env = handle(1); return 0; }
int32_t t4(void *, void *, const char *, int32_t, uint32_t) { g_tci.calls.push_back("4"); return g_tci.attach_status; }
int32_t t5(void *, void *, uint32_t) { g_tci.calls.push_back("5"); return 0; }
int32_t t6(void *, void *, void *, uint32_t cred, uint32_t mode) {
  g_tci.calls.push_back("6:" + std::to_string(cred));
  g_tci.mode = mode;
  return 0;
}
int32_t t7(void *, void *, void *, uint32_t) { g_tci.calls.push_back("7"); return 0; }
// The text is copied by its length, so it need not end with a null byte and the copy outlives the
// caller's buffer.
int32_t t8(void *, void *, const char *text, uint32_t len, uint32_t, uint32_t) {
  g_tci.calls.push_back("8");
  g_tci.block.assign(text, len);
  return 0;
}
// Stands in for running the block: the result appears in the variable remembered by slot 12, which
// therefore has to stay valid until this call.
int32_t t9(void *, void *, void *, uint32_t, uint32_t, const void *, void *, uint32_t) {
  g_tci.calls.push_back("9");
  if (g_tci.bound) *g_tci.bound = g_tci.result;
  return 0;
}
int32_t t10(void *, uint32_t, char *, int32_t *code, char *buf, uint32_t size, uint32_t) {
  *code = 1017;
  snprintf(buf, size, "invalid credentials");
  return 0;
}
// Attributes 22 and 23 arrive with an explicit size and are stored as the user and the password.
// Other attributes leave only their number.
int32_t t11(void *, uint32_t, void *value, uint32_t size, uint32_t attr, void *) {
  g_tci.calls.push_back("11:" + std::to_string(attr));
  g_tci.attrs.push_back(attr);
  if (attr == 22) g_tci.user.assign(static_cast<const char *>(value), size);
  if (attr == 23) g_tci.password.assign(static_cast<const char *>(value), size);
  return 0;
}
int32_t t12(void *, void **, void *, uint32_t pos, void *value, int32_t size, uint16_t dtype, void *, uint16_t *,
            uint16_t *, uint32_t, uint32_t *, uint32_t) {
  g_tci.calls.push_back("12:" + std::to_string(pos) + ":" + std::to_string(size) + ":" + std::to_string(dtype));
  g_tci.bound = static_cast<int16_t *>(value);
  g_tci.bound_before = *g_tci.bound;
  return 0;
}

// Fills the context's table so that each function sits at the index in its name. The recorder is
// reset at the end, so a test must set a wished-for failure after this call.
void install_tci(dbgc *ctx) {
  dbgc_cbf *t = nullptr;
  ASSERT_EQ(dbgcoSetupTci(ctx, &t), 1);
  void *fns[13] = {(void *)t0, (void *)t1, (void *)t2, (void *)t3, (void *)t4, (void *)t5, (void *)t6,
                   (void *)t7, (void *)t8, (void *)t9, (void *)t10, (void *)t11, (void *)t12};
  for (int i = 0; i < 13; ++i) t[i] = reinterpret_cast<dbgc_cbf>(fns[i]);
  g_tci = Tci{};
}

// ----------------------------------------------------------- the fixture

const char kDriver[] = R"(use strict;
my ($dir, $dir2) = @ARGV;
open(my $o, '>', "$dir/argv.txt") or die;
print $o join("\n", @ARGV), "\n";
close $o;
open(my $a, '<', "$dir/arguments.txt") or die;
my @args = map { /^ARG::(.*)$/ ? $1 : () } <$a>;
close $a;
my $how = $args[0] // '0';
if ($how eq 'die') { kill 'KILL', $$; }
if ($how eq 'hang') {
  open(my $p, '>', "$dir/pid") or die; print $p "$$\n"; close $p;
  while (-e $args[1]) { select(undef, undef, undef, 0.05); }
}
exit($how =~ /^\d+$/ ? $how : 0);
)";

// Gives each test a home with a perl driver, a terminal environment of its own and short forms for
// the rows and paths it checks.
class Run : public ua::UaHome {
 protected:
  void SetUp() override {
    ua::UaHome::SetUp();
    // A failed assertion in the base SetUp only returns from that function. Without this test the
    // lines below would go on with a home that is only half made.
    if (HasFatalFailure()) return;
    // The first value in the arguments file steers the driver: digits become the exit status,
    // "die" makes it kill itself, and "hang" makes it wait as long as the file named by the second
    // value exists. Anything else exits with 0.
    std::ofstream(bin + "/drv.pl") << kDriver;
    env = std::make_unique<cienv>();
    env->flags = CIENV_TERMOUT;
    saved = cienvp;
    // The environment is a global pointer. TearDown puts the old one back before env, a member of
    // the fixture, is freed.
    cienvp = env.get();
  }
  void TearDown() override { cienvp = saved; }

  // On failure the test is marked as failed and the id stays 0, which the execute call refuses as
  // an argument.
  uint64_t incident() {
    uint64_t id = 0;
    EXPECT_EQ(dbgeuCreateIncident(ctx(), "Other", &id), 1) << ua::take(ctx()).text;
    return id;
  }
  // Repeats the expected layout: incident 7, action EXIT, invocation 1 gives
  // incident/incdir_7/EXIT_1 under the home.
  std::string actdir(uint64_t iid, const std::string &name, uint32_t inv) {
    return repo->home() + "/incident/incdir_" + std::to_string(iid) + "/" + name + "_" + std::to_string(inv);
  }
  // Searches the stored rows directly. The bytes are copied into a proper structure first, because
  // a raw row need not be aligned for it.
  uint32_t inc_flags(uint64_t iid) {
    for (auto &r : inc::raw_rows(ctx(), DBGRIM_RID_INCIDENT)) {
      dbgricr row;
      memcpy(&row, r.data(), sizeof row);
      if (row.iid == iid) return row.flags;
    }
    ADD_FAILURE() << "no incident " << iid;
    return 0;
  }
  int run(uint64_t iid, const std::string &name, uint32_t inv, const char *user = "", const char *pw = "",
          uint32_t mode = 0) {
    return dbgeuExecuteAction(ctx(), iid, name.c_str(), inv, user, pw, mode);
  }

  std::unique_ptr<cienv> env;
  cienv *saved = nullptr;
};

TEST_F(Run, ArgumentsAreRefusedBeforeTheRowChanges) {
  uint64_t iid = incident();
  define("SCRIPT", 0, "drv.pl", "cmd", {{1, 0, "0"}});
  // A parameter is given as position, flags and default. Flag 2 with no value leaves the action
  // incomplete, so executing it must fail with 49314.
  define("INCOMPLETE", 0, "drv.pl", "cmd", {{1, 2, ""}});
  define("SLASH/NAME", 0, "drv.pl", "cmd", {});
  define(std::string(29, 'N'), 0, "drv.pl", "cmd", {});
  define("UPDIR", 0, "../drv.pl", "cmd", {});
  attach(iid, "SCRIPT", 1, {"0"});
  attach(iid, "INCOMPLETE", 1);
  attach(iid, "SLASH/NAME", 1);
  attach(iid, std::string(29, 'N'), 1);
  attach(iid, "UPDIR", 1);
  // The limits are tried from both sides: a user name of 30 characters gets as far as the search
  // for invocation 2, which does not exist, while 31 characters are refused at once with 49307.
  std::string u30(30, 'u'), u31(31, 'u'), n29(29, 'N');
  const struct {
    uint64_t iid;
    const char *name;
    uint32_t inv;
    std::string user, pw;
    int err;
    // Text the error must contain. With 49301 it is the position of the bad argument. For the
    // slash and the 29-character name the "4" agrees with the name's position in
    // dbgeumNameDirectory, not with the invocation.
    std::string text;
  } cases[] = {
      {0, "SCRIPT", 1, "", "", 49301, "2"},
      {iid, nullptr, 1, "", "", 49301, "3"},
      {iid, "SCRIPT", 0, "", "", 49301, "4"},
      {iid, "SCRIPT", 1, u31, "", 49307, "31"},
      {iid, "SCRIPT", 1, "", u31, 49307, "6"},
      {iid, "SCRIPT", 2, u30, "", 49302, "SCRIPT"},
      {iid, "NOSUCH", 1, "", "", 49302, "NOSUCH"},
      {iid, "INCOMPLETE", 1, "", "", 49314, ""},
      {iid, "SLASH/NAME", 1, "", "", 49301, "4"},
      {iid, n29.c_str(), 1, "", "", 49301, "4"},
      {iid, "UPDIR", 1, "", "", 0, "dbgeumExecuteActionPerl_1"},
  };
  for (auto &c : cases) {
    EXPECT_EQ(dbgeuExecuteAction(ctx(), c.iid, c.name, c.inv, c.user.c_str(), c.pw.c_str(), 0), 0)
        << (c.name ? c.name : "null");
    inc::Err e = ua::take(ctx());
    // A 0 in the table leaves the number open and checks the text alone.
    if (c.err) {
      EXPECT_EQ(e.num, c.err) << e.text;
    }
    EXPECT_NE(e.text.find(c.text), std::string::npos) << e.text;
  }
  // After all the refusals no row may show a start: neither a status of started or failed, nor an
  // invocation time.
  for (auto &a : ua::rows<dbgeumact>(ctx(), DBGEUM_RID_ACT)) {
    EXPECT_NE(a.status, DBGEU_ST_STARTED) << s(a.action_name, a.action_name_len);
    EXPECT_NE(a.status, DBGEU_ST_FAILURE) << s(a.action_name, a.action_name_len);
    EXPECT_EQ(a.invocation_time_len, 0) << s(a.action_name, a.action_name_len);
  }
  EXPECT_FALSE(qt::exists(repo->home() + "/incident/incdir_" + std::to_string(iid) + "/SLASH"));
  EXPECT_EQ(dbgeuExecuteAction(nullptr, iid, "SCRIPT", 1, "", "", 0), 0);
}

TEST_F(Run, ScriptRunsPerlWithFourWordsAndTheArgumentsFile) {
  uint64_t iid = incident();
  define("NOARGS", 0, "drv.pl", "plovkit", {});
  define("EXIT", 0, "drv.pl", "plovkit", {{1, 0, "0"}, {2, 0, "with 'blanks'; and more"}});
  attach(iid, "NOARGS", 1);
  attach(iid, "EXIT", 1, {"3", "with 'blanks'; and more"});
  uint32_t before = inc_flags(iid);
  EXPECT_FALSE(before & 2);

  // No parameters: exactly four lines in the arguments file.
  ASSERT_EQ(run(iid, "NOARGS", 1), 1) << ua::take(ctx()).text;
  std::string dir = actdir(iid, "NOARGS", 1);
  EXPECT_EQ(qt::read_file(dir + "/arguments.txt"), "HVDBASE::" + base + "\nHVDHOME::" + repo->home() +
                                                       "\nDRIVER::drv.pl\nCOMMAND::plovkit\n");
  // The driver gets the action's directory twice and no further words, so perl is started with
  // four words: perl, the script and these two.
  EXPECT_EQ(qt::read_file(dir + "/argv.txt"), dir + "\n" + dir + "\n");
  dbgeumact a = action(iid, "NOARGS", 1);
  EXPECT_EQ(a.status, DBGEU_ST_SUCCESS);
  EXPECT_EQ(a.invocation_time_len, 20);
  EXPECT_EQ(a.finish_time_len, 20);
  // Bit 2 of the incident's flags appears after a successful run. The failing run on the other
  // incident below must leave it clear.
  EXPECT_TRUE(inc_flags(iid) & 2);

  // A value with blanks and quotes reaches the script only through the file;
  // a nonzero exit is a failure that names it, and the run leaves the flag
  // as it was.
  uint64_t other = incident();
  // The value 3 becomes the driver's exit status, which turns the run into a failure although the
  // script itself worked.
  define("EXIT2", 0, "drv.pl", "plovkit", {{1, 0, "3"}});
  attach(other, "EXIT2", 1, {"3"});
  EXPECT_EQ(run(other, "EXIT2", 1), 0);
  inc::Err e = ua::take(ctx());
  EXPECT_EQ(e.num, DBGEU_ERR_SCRIPTRUN) << e.text;
  EXPECT_NE(e.text.find("exit status"), std::string::npos) << e.text;
  EXPECT_EQ(action(other, "EXIT2", 1).status, DBGEU_ST_FAILURE);
  EXPECT_EQ(action(other, "EXIT2", 1).finish_time_len, 20);
  EXPECT_FALSE(inc_flags(other) & 2);

  // The action was attached with "3", which would make the driver fail, so the first value is
  // changed to "0" before the run.
  dbgeumprm zero = UaHome::value(iid, "EXIT", 1, 1, "0");
  ASSERT_EQ(dbgeuSetParameters(ctx(), &zero, 1), 1);
  ASSERT_EQ(run(iid, "EXIT", 1), 1) << ua::take(ctx()).text;
  std::string args = qt::read_file(actdir(iid, "EXIT", 1) + "/arguments.txt");
  EXPECT_NE(args.find("\nARG::0\nARG::with 'blanks'; and more\n"), std::string::npos) << args;
  std::string argv = qt::read_file(actdir(iid, "EXIT", 1) + "/argv.txt");
  // Two newlines mean two words, so the values with blanks and quotes did not end up on the
  // command line.
  EXPECT_EQ(std::count(argv.begin(), argv.end(), '\n'), 2) << argv;

  // The same invocation again reuses its directory and its times move on.
  dbgeumact first = action(iid, "EXIT", 1);
  ASSERT_EQ(run(iid, "EXIT", 1), 1) << ua::take(ctx()).text;
  dbgeumact second = action(iid, "EXIT", 1);
  EXPECT_EQ(second.status, DBGEU_ST_SUCCESS);
  // The stored time must differ from that of the first run, which shows that a repeated run writes
  // the row anew.
  EXPECT_NE(memcmp(&first.invocation_time, &second.invocation_time, sizeof(ldidate)), 0);

  // A script killed by a signal fails and says which.
  dbgeumprm die = UaHome::value(iid, "EXIT", 1, 1, "die");
  // With "die" the driver sends itself signal 9, and the error has to tell that apart from a
  // nonzero exit status.
  ASSERT_EQ(dbgeuSetParameters(ctx(), &die, 1), 1);
  EXPECT_EQ(run(iid, "EXIT", 1), 0);
  e = ua::take(ctx());
  EXPECT_EQ(e.num, DBGEU_ERR_SCRIPTRUN) << e.text;
  EXPECT_NE(e.text.find("killed by signal"), std::string::npos) << e.text;
  EXPECT_NE(e.text.find("9"), std::string::npos) << e.text;
  EXPECT_EQ(action(iid, "EXIT", 1).status, DBGEU_ST_FAILURE);
}

TEST_F(Run, DriverNamesNeverReachAShell) {
  uint64_t iid = incident();
  define("INJECT", 0, "x; touch pwned", "c", {});
  attach(iid, "INJECT", 1);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The current directory is moved to the test's own, so that a shell running "touch pwned" would
  // leave its file exactly where the check below looks.
  ASSERT_EQ(chdir(top.path().c_str()), 0);
  EXPECT_EQ(run(iid, "INJECT", 1), 0);
  inc::Err e = ua::take(ctx());
  ASSERT_EQ(chdir(cwd), 0);
  // No such script: refused before anything runs, as the user's own fault.
  EXPECT_EQ(e.num, DBGEU_ERR_SCRIPT) << e.text;
  EXPECT_FALSE(qt::exists(top.path() + "/pwned"));
  EXPECT_FALSE(qt::exists(actdir(iid, "INJECT", 1) + "/pwned"));
  // Unlike the refusals of bad arguments, a bad driver name is found after the row has been taken
  // up, so the action ends as failed.
  EXPECT_EQ(action(iid, "INJECT", 1).status, DBGEU_ST_FAILURE);
}

// A script, or a directory above it up to the base's parent, that another
// user could change is refused before anything runs, naming the check.
TEST_F(Run, AScriptOthersCouldChangeIsRefused) {
  // The script leaves a file named "ran" in the action's directory. If that file is absent, the
  // script did not run.
  const char kMarker[] = "open(my $o, '>', \"$ARGV[0]/ran\") or die; close $o; exit 0;\n";
  const std::string kalvo = top.path() + "/kalvo", script = bin + "/own.pl";
  struct Case {
    const char *what;
    // Each case damages one thing and then repairs it, so the next case starts again from a sound
    // chain of directories.
    std::function<void()> setup, undo;
    std::string level;   // the path the error names
    const char *why;
  } cases[] = {
      {"another user's script in a world-writable directory",
       [&] {
         // Both the directory and the script are wrong here, and the error must name the
         // directory: the chain is checked from the top down. The sticky bit in 01777 does not
         // make a world-writable directory acceptable.
         ASSERT_EQ(chmod(bin.c_str(), 01777), 0);
         ASSERT_EQ(chown(script.c_str(), 65534, 65534), 0);
       },
       [&] {
         chmod(bin.c_str(), 0755);
         ASSERT_EQ(chown(script.c_str(), 0, 0), 0);
       },
       base + "/../kalvo/bin", "is writable by group or others"},
      {"another user's script", [&] { ASSERT_EQ(chown(script.c_str(), 65534, 65534), 0); },
       [&] { ASSERT_EQ(chown(script.c_str(), 0, 0), 0); }, base + "/../kalvo/bin/own.pl",
       "is not owned by the running user or root"},
      {"a script others may write", [&] { ASSERT_EQ(chmod(script.c_str(), 0646), 0); },
       [&] { chmod(script.c_str(), 0644); }, base + "/../kalvo/bin/own.pl", "is writable by group or others"},
      {"a group-writable parent", [&] { ASSERT_EQ(chmod(top.path().c_str(), 0770), 0); },
       [&] { chmod(top.path().c_str(), 0700); }, base + "/..", "is writable by group or others"},
      {"a directory of another user", [&] { ASSERT_EQ(chown(kalvo.c_str(), 65534, 65534), 0); },
       [&] { ASSERT_EQ(chown(kalvo.c_str(), 0, 0), 0); }, base + "/../kalvo",
       "is not owned by the running user or root"},
      {"a linked script",
       [&] {
         // The real file keeps its owner and mode, so the link itself is the only reason left for
         // the refusal.
         ASSERT_EQ(rename(script.c_str(), (bin + "/real.pl").c_str()), 0);
         ASSERT_EQ(symlink("real.pl", script.c_str()), 0);
       },
       [&] {
         unlink(script.c_str());
         rename((bin + "/real.pl").c_str(), script.c_str());
       },
       base + "/../kalvo/bin/own.pl", "is a symbolic link"},
      {"a linked directory",
       [&] {
         // The same for a directory in the middle of the path: everything below still resolves
         // through the link, yet the chain stops at this level.
         ASSERT_EQ(rename(kalvo.c_str(), (top.path() + "/real").c_str()), 0);
         ASSERT_EQ(symlink("real", kalvo.c_str()), 0);
       },
       [&] {
         unlink(kalvo.c_str());
         rename((top.path() + "/real").c_str(), kalvo.c_str());
       },
       base + "/../kalvo", "is a symbolic link"},
      {"no script", [&] { ASSERT_EQ(rename(script.c_str(), (bin + "/gone.pl").c_str()), 0); },
       [&] { rename((bin + "/gone.pl").c_str(), script.c_str()); }, base + "/../kalvo/bin/own.pl",
       "No such file or directory"},
  };
  // Only root can give a file to another user. The test is skipped before anything has been
  // changed on disk.
  if (geteuid() != 0) GTEST_SKIP() << "files of another user can be made only as root";
  std::ofstream(script) << kMarker;
  // Sets the mode explicitly, since the umask of the test process could otherwise produce a file
  // that is refused for its own mode.
  ASSERT_EQ(chmod(script.c_str(), 0644), 0);
  define("OWN", 0, "own.pl", "c", {});
  // The checked chain runs a sound script.
  uint64_t ok = incident();
  attach(ok, "OWN", 1);
  ASSERT_EQ(run(ok, "OWN", 1), 1) << ua::take(ctx()).text;
  EXPECT_TRUE(qt::exists(actdir(ok, "OWN", 1) + "/ran"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new incident for each case gives it a directory and a row of its own, so neither "ran" nor
    // a status can come from an earlier case.
    uint64_t iid = incident();
    attach(iid, "OWN", 1);
    c.setup();
    int rc = run(iid, "OWN", 1);
    inc::Err e = ua::take(ctx());
    // The damage is undone before the checks, and the error has already been fetched, so a failing
    // check cannot leave the tree broken.
    c.undo();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(e.num, DBGEU_ERR_SCRIPT) << e.text;
    // The path and the reason must stand side by side in the text, which ties the reason to the
    // right level of the chain.
    EXPECT_NE(e.text.find(c.level + "," + c.why), std::string::npos) << e.text;
    EXPECT_FALSE(qt::exists(actdir(iid, "OWN", 1) + "/ran"));
    EXPECT_EQ(action(iid, "OWN", 1).status, DBGEU_ST_FAILURE);
  }
}

TEST_F(Run, DirectoryLevelUsesTheIncidentsDirectoryName) {
  // An id above one billion, 1000000042. The expected directory name is taken from the product's
  // own generator and not put together from the number.
  uint64_t big = 1000000000ull + 42;
  pathinfo pi{};
  ASSERT_EQ(dbgrim_create_incdir(ctx(), &pi, big), 1) << ua::take(ctx()).text;
  // Called directly, the function reports trouble by raising an error, so it runs under
  // dbgc_protect, which returns 0 when nothing was raised.
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgeumCreateDirectory(ctx(), &pi, big, "ACT", 3, 1); }), 0)
      << ua::take(ctx()).text;
  char path[256];
  ASSERT_EQ(dbgrfgpp_get_pathinfo_pathname(ctx(), &pi, path, sizeof path, DBGRF_FORM_PHYS, 0, 0), 1);
  char incdir[32];
  dbgrimgidn_gen_incdir_name(incdir, big);
  EXPECT_EQ(std::string(path), repo->home() + "/incident/" + incdir + "/ACT_1");
  // A second creation of the same directory is no error.
  EXPECT_EQ(dbgc_protect(ctx(), [&] { dbgeumCreateDirectory(ctx(), &pi, big, "ACT", 3, 1); }), 0);
  const struct {
    pathinfo *pi;
    uint64_t iid;
    const char *name;
    uint16_t len;
    uint32_t inv;
    // The position the error must name, counting the context as 1. An empty text means that any
    // error will do, as for the name "..".
    const char *pos;
  } cases[] = {
      {nullptr, 1, "A", 1, 1, "2"}, {&pi, 0, "A", 1, 1, "3"}, {&pi, 1, nullptr, 1, 1, "4"},
      {&pi, 1, "A", 0, 1, "5"},     {&pi, 1, "A", 1, 0, "6"}, {&pi, 1, "..", 2, 1, ""},
  };
  for (auto &c : cases) {
    int rc = dbgc_protect(ctx(), [&] { dbgeumNameDirectory(ctx(), c.pi, c.iid, c.name, c.len, c.inv); });
    if (!c.pos[0]) {
      EXPECT_NE(rc, 0);
      // Takes the error away so that it is not mistaken for the result of a later case.
      ua::take(ctx());
      continue;
    }
    inc::Err e = ua::take(ctx());
    EXPECT_EQ(e.num, 49301) << c.pos;
    EXPECT_NE(e.text.find(c.pos), std::string::npos) << e.text;
  }
}

// A base deep enough that the script path passes 127 characters.
TEST(RunLongBase, ScriptPathOver127IsRefused) {
  qt::TempDir top;
  // The directory name alone has 100 characters and the driver name below adds 20. With the
  // temporary path and the directories between them the script path passes 127.
  std::string base = top.path() + "/" + std::string(100, 'b');
  std::filesystem::create_directories(base);
  rt::RepoOpts o;
  o.base = base.c_str();
  rt::Repo repo(o);
  ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
  dbgc *ctx = repo.ctx();
  dbgeumactdef d{};
  ua::set(d.action_name, &d.action_name_len, std::string("LONGPATH"));
  ua::set(d.driver, &d.driver_len, std::string(20, 'd'));
  dbgeumprmdef p{};
  p.position = 1;
  ASSERT_EQ(dbgeuAddActionDef(ctx, &d, 1, &p, 1), 1) << ua::take(ctx).text;
  uint64_t iid = 0;
  ASSERT_EQ(dbgeuCreateIncident(ctx, "Other", &iid), 1) << ua::take(ctx).text;
  dbgeumact a{};
  a.incident_id = iid;
  ua::set(a.action_name, &a.action_name_len, std::string("LONGPATH"));
  a.invocation_id = 1;
  ASSERT_EQ(dbgeuAddActions(ctx, &a, 1, nullptr, 0), 1) << ua::take(ctx).text;
  EXPECT_EQ(dbgeuExecuteAction(ctx, iid, "LONGPATH", 1, "", "", 0), 0);
  inc::Err e = ua::take(ctx);
  EXPECT_EQ(e.num, DBGEU_ERR_TOOLONG) << e.text;
  EXPECT_NE(e.text.find("127"), std::string::npos) << e.text;
  ASSERT_EQ(dbgeumReadAction(ctx, iid, "LONGPATH", 8, 1, &a), 1);
  // The length is checked before the row is touched, so the action stays ready and can be run
  // again later.
  EXPECT_EQ(a.status, DBGEU_ST_READY);
  EXPECT_EQ(a.invocation_time_len, 0);
}

// ------------------------------------------------------ procedural blocks

TEST_F(Run, ProceduralBlockCallsTheClientTableInOrder) {
  uint64_t iid = incident();
  define("PROC", 1, "", "pkg.check_it", {{1, 0, "O'Brien"}});
  attach(iid, "PROC", 1, {"O'Brien"});
  // The table has to be in place before the run, because a procedural action goes through these
  // functions and starts no script.
  install_tci(ctx());
  ASSERT_EQ(run(iid, "PROC", 1, "scott", "tiger", 1), 1) << ua::take(ctx()).text;
  // The environment comes first, then five handles of types 2, 8, 3, 9 and 4. Next come attaching,
  // the attributes with user and password, and the session. The block is prepared, bound and
  // executed, and slots 7 and 5 close what 6 and 4 opened.
  EXPECT_EQ(g_tci.calls, (std::vector<std::string>{"0", "3", "1:2", "1:8", "1:3", "1:9", "1:4", "4", "11:6", "11:22",
                                                   "11:23", "6:1", "11:7", "8", "12:1:2:3", "9", "7", "5"}));
  // Exactly the reverse of the allocation order 2, 8, 3, 9, 4.
  EXPECT_EQ(g_tci.freed, (std::vector<uint32_t>{4, 9, 3, 8, 2}));
  EXPECT_EQ(g_tci.user, "scott");
  EXPECT_EQ(g_tci.password, "tiger");
  EXPECT_EQ(g_tci.mode, 0u);
  // The variable starts at -1, which is neither true nor false, so a block that sets nothing
  // cannot pass for an answer.
  EXPECT_EQ(g_tci.bound_before, -1);
  std::string dir = actdir(iid, "PROC", 1);
  // The function gets the incident id and the action's directory before the action's own values.
  // The quote in O'Brien is doubled so that it stays inside its literal.
  EXPECT_EQ(g_tci.block, " declare  temp_result boolean;  temp_num    number; begin  temp_result := pkg.check_it (" +
                             std::to_string(iid) + ", '" + dir + "' , 'O''Brien'  );  if (temp_result) then   "
                             "temp_num := 1;  else   temp_num := 0;  end if;  :1 := temp_num; end;");
  EXPECT_EQ(action(iid, "PROC", 1).status, DBGEU_ST_SUCCESS);
  EXPECT_FALSE(qt::exists(dir + "/arguments.txt"));

  // Modes 2 and 4 pass; any other runs as 0.
  for (uint32_t m : {2u, 4u, 8u}) {
    // A fresh recorder puts the mode back to 99, so each round shows what its own run passed on.
    g_tci = Tci{};
    ASSERT_EQ(run(iid, "PROC", 1, "scott", "tiger", m), 1);
    EXPECT_EQ(g_tci.mode, m == 8 ? 0u : m);
  }
}

TEST_F(Run, ProceduralFailures) {
  uint64_t iid = incident();
  define("PROC", 1, "", "pkg.fn", {});
  define("BADCMD", 1, "", "pkg.fn; drop x", {});
  // Four values of 255 quotes have 1020 characters and would fit. Doubling makes them 4 x 510 =
  // 2040, so the block passes its limit of 2000 through the quoting alone.
  define("BIG", 1, "", "pkg.fn", {{1, 0, std::string(255, '\'')}, {2, 0, std::string(255, '\'')},
                                  {3, 0, std::string(255, '\'')}, {4, 0, std::string(255, '\'')}});
  attach(iid, "PROC", 1);
  attach(iid, "BADCMD", 1);
  attach(iid, "BIG", 1, std::vector<std::string>(4, std::string(255, '\'')));

  // Without a complete table nothing is called.
  EXPECT_EQ(run(iid, "PROC", 1, "u", "p"), 0);
  EXPECT_NE(ua::take(ctx()).text.find("dbgeumExecuteTciQvsql:vfy"), std::string::npos);
  EXPECT_EQ(action(iid, "PROC", 1).status, DBGEU_ST_FAILURE);

  install_tci(ctx());
  const struct {
    const char *what;
    std::function<void()> set;
    std::string text;
  } cases[] = {
      {"false", [] { g_tci.result = 0; }, "dbgeumCheckTciErr"},
      {"status -1", [] { g_tci.attach_status = -1; }, "invalid credentials"},
      {"status 100", [] { g_tci.attach_status = 100; }, "dbgeumCheckTciErr_1"},
  };
  for (auto &c : cases) {
    // Reset first, then set the failure: in the other order the reset would wipe out the
    // wished-for result.
    g_tci = Tci{};
    c.set();
    EXPECT_EQ(run(iid, "PROC", 1, "scott", "tiger"), 0) << c.what;
    inc::Err e = ua::take(ctx());
    EXPECT_EQ(e.num, DBGEU_ERR_BLOCK) << c.what << ": " << e.text;
    if (std::string(c.what) != "false") {
      EXPECT_NE(e.text.find(c.text), std::string::npos) << e.text;
    }
    EXPECT_NE(e.text.find("scott"), std::string::npos) << e.text;
    // The user and the mode belong in the error, but the password must not appear in it.
    EXPECT_NE(e.text.find("scott,0)"), std::string::npos) << e.text;
    EXPECT_EQ(e.text.find("tiger"), std::string::npos) << e.text;
    // All five handles are given back on the failure paths as well, including the one where
    // attaching already failed.
    EXPECT_EQ(g_tci.freed.size(), 5u) << c.what;
    dbgeumact a = action(iid, "PROC", 1);
    EXPECT_EQ(a.status, DBGEU_ST_FAILURE);
    EXPECT_EQ(a.finish_time_len, 20);
  }

  // Refused before anything runs: a command that is no dotted name, a
  // block over 2000 characters, a missing login.
  g_tci = Tci{};
  EXPECT_EQ(run(iid, "BADCMD", 1, "scott", "tiger"), 0);
  EXPECT_NE(ua::take(ctx()).text.find("dbgeumExecuteActionTci_1"), std::string::npos);
  EXPECT_EQ(run(iid, "BIG", 1, "scott", "tiger"), 0);
  inc::Err e = ua::take(ctx());
  EXPECT_EQ(e.num, DBGEU_ERR_TOOLONG) << e.text;
  // A null user counts as a missing login. It is not the same as an empty one, which is passed on
  // in other tests.
  EXPECT_EQ(dbgeuExecuteAction(ctx(), iid, "PROC", 1, nullptr, "x", 0), 0);
  EXPECT_NE(ua::take(ctx()).text.find("dbgeumExecuteAction_1"), std::string::npos);
  // An empty list proves that the three refusals came before the first call to the client.
  EXPECT_TRUE(g_tci.calls.empty());
  EXPECT_EQ(action(iid, "BADCMD", 1).invocation_time_len, 0);
  EXPECT_EQ(action(iid, "BIG", 1).invocation_time_len, 0);
}

// ---------------------------------------------------------------- commands

struct Gxk {
  dbgvgstmt st{};
  dbgvpgxkcmd cmd{};
  // The command holds plain pointers into these strings, and the statement points to cmd. An
  // object of this type therefore has to stay where it is and must not be copied once it is set
  // up.
  std::string action, value, type;
  Gxk(uint32_t sub) {
    cmd.sub_dbgvpgxkcmd = sub;
    st.pctx_dbgvgstmt.cmd_dbgvpctx.gxk_dbgvpcmd = &cmd;
  }
  Gxk &inc(uint64_t id) {
    cmd.incid_dbgvpgxkcmd = id;
    // The id counts only together with this bit. Without the bit the command falls back on the
    // default incident.
    cmd.bits_dbgvpgxkcmd |= DBGVP_GXK_INCIDENT;
    return *this;
  }
  Gxk &act(const std::string &a, uint32_t inv) {
    action = a;
    // Points to the object's own copy, so the caller may pass a temporary string.
    cmd.action_dbgvpgxkcmd = action.data();
    cmd.invocation_dbgvpgxkcmd = inv;
    return *this;
  }
};

struct Debug {
  dbgvgstmt st{};
  dbgvpdebug dbg{};
  std::vector<std::string> words;
  // Keeps the words for the life of the object, since the parameter table below stores only
  // pointers to them.
  explicit Debug(std::vector<std::string> w) : words(std::move(w)) {
    dbg.layer_dbgvpdebug = const_cast<char *>("gxk");
    for (auto &x : words) dbg.param_dbgvpdebug[dbg.count_dbgvpdebug++] = x.data();
    st.pctx_dbgvgstmt.cmd_dbgvpctx.debug_dbgvpcmd = &dbg;
  }
};

// Runs a command inside a frame, with the interpreter's output captured.
std::string captured(dbgc *ctx, const std::function<void()> &f, int *err = nullptr) {
  testing::internal::CaptureStdout();
  std::function<void()> body = f;
  int rc = dbgc_protect(ctx, body);
  std::string out = testing::internal::GetCapturedStdout();
  // A caller that passes err gets the error number, or 0 for success. Without it, an error fails
  // the test. Either way the error is taken off the context.
  if (err) {
    *err = rc ? inc::take(ctx).num : 0;
  } else {
    EXPECT_EQ(rc, 0) << inc::take(ctx).text;
  }
  return out;
}

TEST_F(Run, HelpTexts) {
  auto help = [&](uint32_t topic, int *err = nullptr) {
    dbgvgstmt st{};
    st.pctx_dbgvgstmt.cmd_dbgvpctx.help_dbgvpcmd = topic;
    return captured(ctx(), [&] { dbgeudHelp(ctx(), &st); }, err);
  };
  EXPECT_EQ(help(1), "\n  Usage:  GXK SET INCIDENT <incident_id> \n\n  Purpose: Set the default incident for subsequent "
                     "GXK commands.\n\n  Arguments:\n    <incident_id>:   Incident ID to use as default for subsequent "
                     "commands\n\n  Example:  \n    gxk set incident 867\n\n");
  EXPECT_EQ(help(7), "\n HELP GXK [topic] \n   Available Topics: \n        CREATE INCIDENT \n        EXECUTE ACTION "
                     "\n        SET INCIDENT \n        SET PARAMETER \n        SHOW ACTIONS \n        SHOW AVAILABLE "
                     "ACTIONS \n");
  // Number of lines for each topic from 1 to 7, a cheap check on the texts that are not compared
  // in full.
  const int lines[] = {11, 10, 11, 21, 19, 16, 9};
  for (uint32_t t = 1; t <= 7; ++t) {
    std::string h = help(t);
    EXPECT_EQ(std::count(h.begin(), h.end(), '\n'), lines[t - 1]) << t;
  }
  // The numbers just outside the range on both sides must raise an error and print nothing.
  for (uint32_t t : {0u, 8u}) {
    int err = 0;
    EXPECT_EQ(help(t, &err), "");
    EXPECT_EQ(err, 48433);
  }
}

TEST_F(Run, GxkCommandsUseTheDefaultIncident) {
  define("NOPRM", 0, "drv.pl", "c", {});
  int err = 0;
  Gxk exec(DBGVP_GXK_EXECUTE);
  exec.act("NOPRM", 1);
  captured(ctx(), [&] { dbgeudCmd(ctx(), &exec.st); }, &err);
  EXPECT_EQ(err, DBGEU_ERR_NOINC);

  Gxk set(DBGVP_GXK_SET_INCIDENT);
  // There is no incident 867, and the command accepts it all the same. The mistake shows only when
  // an action is executed.
  set.inc(867);
  EXPECT_EQ(captured(ctx(), [&] { dbgeudCmd(ctx(), &set.st); }), "Set default incident to 867\n");
  EXPECT_EQ(env->gxk_default_incident, 867u);
  testing::internal::CaptureStdout();
  // Done without captured(), because that helper hands back only the number and the error's text
  // is needed here too.
  EXPECT_NE(dbgc_protect(ctx(), [&] { dbgeudCmd(ctx(), &exec.st); }), 0);
  testing::internal::GetCapturedStdout();
  inc::Err e = ua::take(ctx());
  EXPECT_EQ(e.num, DBGEU_ERR_NOACT);
  EXPECT_NE(e.text.find("867"), std::string::npos) << e.text;

  // Set parameter and the script run through the command.
  uint64_t iid = incident();
  define("ONE", 0, "drv.pl", "c", {{1, 2, ""}});
  attach(iid, "ONE", 1);
  Gxk sp(DBGVP_GXK_SET_PARAMETER);
  sp.inc(iid).act("ONE", 1);
  // The value makes the incomplete action ready, and it is also the exit status the driver will
  // use, so the run can succeed.
  sp.value = "0";
  sp.cmd.value_dbgvpgxkcmd = sp.value.data();
  sp.cmd.position_dbgvpgxkcmd = 1;
  captured(ctx(), [&] { dbgeudCmd(ctx(), &sp.st); });
  EXPECT_EQ(action(iid, "ONE", 1).status, DBGEU_ST_READY);
  Gxk run1(DBGVP_GXK_EXECUTE);
  run1.inc(iid).act("ONE", 1);
  captured(ctx(), [&] { dbgeudCmd(ctx(), &run1.st); });
  EXPECT_EQ(action(iid, "ONE", 1).status, DBGEU_ST_SUCCESS);

  Gxk ci(DBGVP_GXK_CREATE_INCIDENT);
  ci.type = "Other";
  ci.cmd.inctype_dbgvpgxkcmd = ci.type.data();
  EXPECT_EQ(captured(ctx(), [&] { dbgeudCmd(ctx(), &ci.st); }).rfind("Created incident ", 0), 0u);
  Gxk unknown(9);
  // An unknown subcommand prints a message and raises no error, unlike a null statement.
  EXPECT_EQ(captured(ctx(), [&] { dbgeudCmd(ctx(), &unknown.st); }), "Unknown GXK command\n");
  captured(ctx(), [&] { dbgeudCmd(ctx(), nullptr); }, &err);
  EXPECT_EQ(err, DBGEU_ERR_ARG);
}

TEST_F(Run, ShowActionsListsEachRow) {
  define("NOPRM", 0, "drv.pl", "c", {});
  define("ONE", 0, "drv.pl", "c", {{1, 0, "dflt"}});
  // The rows are attached to incidents 30 and 20 without creating those incidents first.
  attach(30, "NOPRM", 1);
  attach(30, "NOPRM", 2);
  attach(20, "ONE", 1, {"dflt"});
  Gxk all(DBGVP_GXK_SHOW_ACTIONS);
  std::string out = captured(ctx(), [&] { dbgeudCmd(ctx(), &all.st); });
  std::vector<std::string> ids;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("   INCIDENT_ID", 0) == 0) ids.push_back(l.substr(l.rfind(' ') + 1));
  // One listing per row: incident 30 with two rows is listed twice.
  EXPECT_EQ(ids, (std::vector<std::string>{"20", "30", "30", "30", "30"}));
  // Names are padded to 30 columns. INVOCATION_TIME has 15 characters, so 15 blanks follow, then
  // the separating blank and an empty value.
  std::string empty_time = "   INVOCATION_TIME" + std::string(30 - 15, ' ') + " \n";
  EXPECT_NE(out.find(empty_time), std::string::npos) << out;
  EXPECT_NE(out.find("   STATUS                         Ready\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("PARAMETER 1 INFORMATION"), std::string::npos);

  Gxk one(DBGVP_GXK_SHOW_ACTIONS);
  one.inc(20);
  // The full listing adds the parameters, which the plain listing above must not contain.
  one.cmd.bits_dbgvpgxkcmd |= DBGVP_GXK_FULL;
  out = captured(ctx(), [&] { dbgeudCmd(ctx(), &one.st); });
  EXPECT_EQ(out.rfind("Actions for incident 20:\n" + std::string(58, '*') + "\nACTION RECORD\n", 0), 0u) << out;
  EXPECT_NE(out.find("PARAMETER 1 INFORMATION:\n   PARAMETER_NAME                 p1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("   VALUE                          dflt\n"), std::string::npos) << out;

  Gxk avail(DBGVP_GXK_SHOW_AVAILABLE);
  out = captured(ctx(), [&] { dbgeudCmd(ctx(), &avail.st); });
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n') > 10, true);
  EXPECT_NE(out.find("   INVOCATION_TYPE                perl\n"), std::string::npos) << out;
  EXPECT_NE(out.find("PARAMETER 1 DEFINITION:\n"), std::string::npos) << out;
}

TEST_F(Run, DebugGxkCommands) {
  std::string out = captured(ctx(), [&] {
    Debug d({});
    dbgeudDebug(ctx(), &d.st);
  });
  EXPECT_EQ(out, "Debug: No command.\n"
                 "Syntax: DEBUG GXK <command> - see list below:\n\n"
                 "Syntax: DEBUG GXK CREATE_SCHEMA\n"
                 "Syntax: DEBUG GXK DROP_SCHEMA\n"
                 "Syntax: DEBUG GXK POPULATE\n"
                 "Syntax: DEBUG GXK ADD_ACTION <incident_id> <action_name> [<prm1> ... <prm5>]\n"
                 "Syntax: DEBUG GXK ADD_PARAMETER <incident_id> <action_name> <position> <value>\n"
                 "Syntax: DEBUG GXK SET_LOGIN <login> <password>\n"
                 "Syntax: DEBUG GXK SET_LAST_INCIDENT\n");
  // Runs one command from its words and returns what it printed. An error raised on the way fails
  // the test.
  auto dbg = [&](std::vector<std::string> w) {
    Debug d(std::move(w));
    return captured(ctx(), [&] { dbgeudDebug(ctx(), &d.st); });
  };
  EXPECT_EQ(dbg({"null"}), "Debug: No such command.\n");
  EXPECT_EQ(dbg({"add_action", "5"}), "Syntax: DEBUG GXK ADD_ACTION <incident_id> <action_name> [<prm1> ... <prm5>]\n");
  EXPECT_EQ(dbg({"add_action", "0", "X"}), "l_iid 0 is not valid.\n");

  EXPECT_EQ(dbg({"populate"}), "");
  // One value for an action that needs two leaves it incomplete. With two values, as for incident
  // 6, it is ready.
  EXPECT_EQ(dbg({"add_action", "5", "PLOVKIT_STATUS", "status"}), "");
  EXPECT_EQ(action(5, "PLOVKIT_STATUS", 1).status, DBGEU_ST_INCOMPLETE);
  EXPECT_EQ(dbg({"add_action", "6", "PLOVKIT_STATUS", "status", "lsnr"}), "");
  EXPECT_EQ(action(6, "PLOVKIT_STATUS", 1).status, DBGEU_ST_READY);
  // Words after the position are joined without a blank, so "ab" and "cd" are stored as "abcd".
  // The command word is accepted in capitals as well.
  EXPECT_EQ(dbg({"ADD_PARAMETER", "6", "PLOVKIT_STATUS", "2", "ab", "cd"}), "");
  dbgeumprm v;
  ASSERT_EQ(dbgeumReadActionPrm(ctx(), 6, "PLOVKIT_STATUS", 14, 1, 2, &v), 1);
  EXPECT_EQ(s(v.parameter_value, v.parameter_value_len), "abcd");
  EXPECT_EQ(s(v.parameter_name, v.parameter_name_len), "lsnr_name");

  EXPECT_EQ(dbg({"set_login", std::string(31, 'l'), "pw"}), "Login too long (max 30)\n");
  EXPECT_EQ(dbg({"set_login", "scott", std::string(31, 'p')}), "Password too long (max 30)\n");
  // Neither of the two refused logins may leave a trace, so the flags are checked before a valid
  // one is given.
  EXPECT_EQ(env->gxk_test_flags, 0u);
  EXPECT_EQ(dbg({"set_login", "scott", "tiger"}), "");
  EXPECT_EQ(env->gxk_test_flags & 3, 3u);
  EXPECT_STREQ(env->gxk_test_login, "scott");

  EXPECT_EQ(dbg({"set_last_incident"}), "Debug: Set default incident to 6\n");
  EXPECT_EQ(dbg({"drop_schema"}), "Debug: DROP GXK SCHEMA\n");
  EXPECT_EQ(dbg({"create_schema"}), "Debug: CREATE GXK SCHEMA\n");
  EXPECT_TRUE(ua::rows<dbgeumact>(ctx(), DBGEUM_RID_ACT).empty());
}

// A procedural action run from the command asks for the password on the
// terminal without echoing it.
TEST_F(Run, PasswordIsNotEchoedOnATerminal) {
  uint64_t iid = incident();
  define("PROC", 1, "", "pkg.fn", {});
  attach(iid, "PROC", 1);
  install_tci(ctx());
  snprintf(env->gxk_test_login, sizeof env->gxk_test_login, "scott");
  // Only the first flag is set: the user is known and the password is not, so the command has to
  // ask for the password alone.
  env->gxk_test_flags = 1;
  int master = -1;
  // Buffered output is written out before the process splits, or parent and child could both print
  // it.
  fflush(nullptr);
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Gxk exec(DBGVP_GXK_EXECUTE);
    exec.inc(iid).act("PROC", 1);
    int rc = dbgc_protect(ctx(), [&] { dbgeudCmd(ctx(), &exec.st); });
    // The recorder filled by the run exists only in the child, so the verdict travels in the exit
    // status. Leaving with _exit skips the child's destructors and the rest of the test program,
    // which belong to the parent.
    _exit(rc == 0 && g_tci.password == "secret" && g_tci.user == "scott" ? 0 : 1);
  }
  std::string seen;
  char buf[256];
  bool sent = false;
  for (int i = 0; i < 400; ++i) {
    ssize_t n = read(master, buf, sizeof buf);
    // Reading ends with an error or with 0 once the child has closed its side of the terminal.
    if (n <= 0) break;
    seen.append(buf, size_t(n));
    if (!sent && seen.find("Password: ") != std::string::npos) {
      // The prompt may arrive a moment before echoing is switched off. The short wait keeps the
      // typed text from being echoed for that reason.
      usleep(100000);
      ASSERT_EQ(write(master, "secret\n", 7), 7);
      sent = true;
    }
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  close(master);
  EXPECT_TRUE(sent) << seen;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << seen;
  EXPECT_EQ(seen.find("secret"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Username"), std::string::npos) << seen;
}

// End of input at the prompts reads as empty answers.
TEST_F(Run, LoginPromptsAtEndOfInput) {
  uint64_t iid = incident();
  define("PROC", 1, "", "pkg.fn", {});
  attach(iid, "PROC", 1);
  install_tci(ctx());
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  // With the writing end closed the reader gets the three characters and then the end of input,
  // and does not wait for more.
  close(fds[1]);
  // The real standard input is kept under another number, so that it can be put back after the
  // command has read from the pipe.
  int saved_in = dup(0);
  dup2(fds[0], 0);
  close(fds[0]);
  Gxk exec(DBGVP_GXK_EXECUTE);
  exec.inc(iid).act("PROC", 1);
  std::string out = captured(ctx(), [&] { dbgeudCmd(ctx(), &exec.st); });
  dup2(saved_in, 0);
  close(saved_in);
  EXPECT_EQ(out, "Action requires login\nUsername: Password: ");
  // A name without its newline keeps its last character.
  EXPECT_EQ(g_tci.user, "abc");
  EXPECT_EQ(g_tci.password, "");
}

// Eight parameters fit a run and the detail listing.
TEST_F(Run, EightParametersRunAndShow) {
  uint64_t iid = incident();
  std::vector<std::tuple<uint32_t, uint32_t, std::string>> prms;
  std::vector<std::string> values;
  for (uint32_t i = 1; i <= 8; ++i) {
    prms.emplace_back(i, 0, "");
    // The first value is "0" because the driver uses it as its exit status. The others only need
    // to be distinguishable.
    values.push_back(i == 1 ? "0" : "v" + std::to_string(i));
  }
  define("EIGHT", 0, "drv.pl", "c", prms);
  attach(iid, "EIGHT", 1, values);
  ASSERT_EQ(run(iid, "EIGHT", 1), 1) << ua::take(ctx()).text;
  std::string args = qt::read_file(actdir(iid, "EIGHT", 1) + "/arguments.txt");
  EXPECT_NE(args.find("ARG::0\nARG::v2\nARG::v3\nARG::v4\nARG::v5\nARG::v6\nARG::v7\nARG::v8\n"), std::string::npos)
      << args;
  auto d = std::make_unique<dbgeumdetail>();
  ASSERT_EQ(dbgeumReadActionDetail(ctx(), iid, "EIGHT", 5, 1, d.get()), 1);
  // The detail arrays are indexed by position, starting at 1, so the eighth parameter is at index
  // 8.
  EXPECT_EQ(s(d->prm[8].parameter_value, d->prm[8].parameter_value_len), "v8");
  EXPECT_EQ(d->prmdef[8].position, 8u);
  Gxk show(DBGVP_GXK_SHOW_ACTIONS);
  show.inc(iid);
  show.cmd.bits_dbgvpgxkcmd |= DBGVP_GXK_FULL;
  std::string out = captured(ctx(), [&] { dbgeudCmd(ctx(), &show.st); });
  EXPECT_NE(out.find("PARAMETER 8 INFORMATION:\n   PARAMETER_NAME                 p8\n"), std::string::npos) << out;
  EXPECT_NE(out.find("   STATUS                         Success\n"), std::string::npos) << out;
}

// ------------------------------------------------------------------- kill

TEST_F(Run, RunnerKilledMidRunLeavesStartedAndRerunCompletes) {
  uint64_t iid = incident();
  std::string marker = top.path() + "/hang";
  // The driver waits as long as this file exists, which holds the run open until the test has
  // killed the runner.
  std::ofstream(marker) << "x";
  define("HANG", 0, "drv.pl", "c", {{1, 0, "hang"}, {2, 0, marker}});
  attach(iid, "HANG", 1, {"hang", marker});
  std::string dir = actdir(iid, "HANG", 1);
  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    run(iid, "HANG", 1);
    // The child must not return into the test program. In the expected course it is killed before
    // it gets here.
    _exit(0);
  }
  // The driver creates the file before it writes its process id, so waiting for the file alone
  // could read an empty one.
  ASSERT_TRUE(qt::wait_until([&] { return qt::exists(dir + "/pid") && !qt::read_file(dir + "/pid").empty(); }, 20000));
  pid_t perl = pid_t(std::stol(qt::read_file(dir + "/pid")));
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(st));
  // Killing the runner does not end the perl process it started. That one would go on waiting for
  // the marker, so it is killed separately.
  kill(perl, SIGKILL);
  dbgeumact a = action(iid, "HANG", 1);
  // The row was marked as started before the script ran, and no one was left to record the end, so
  // the finish time is still empty.
  EXPECT_EQ(a.status, DBGEU_ST_STARTED);
  EXPECT_EQ(a.invocation_time_len, 20);
  EXPECT_EQ(a.finish_time_len, 0);

  // With the marker gone the waiting loop ends at once. The first value "hang" is not a number, so
  // the driver exits with 0, and a row left as started can be run again to success.
  unlink(marker.c_str());
  ASSERT_EQ(run(iid, "HANG", 1), 1) << ua::take(ctx()).text;
  a = action(iid, "HANG", 1);
  EXPECT_EQ(a.status, DBGEU_ST_SUCCESS);
  EXPECT_EQ(a.finish_time_len, 20);
}

}  // namespace
