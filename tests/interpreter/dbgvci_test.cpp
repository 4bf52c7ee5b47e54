// The interpreter's environment, output routines, variables, exec option,
// dispatch checks, multi-home runner and crash action, on a real context
// with its repository in a temporary base.
#include <gtest/gtest.h>
#include <filesystem>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcapi.h"
#include "diag/core/dbgd.h"
#include "diag/core/dbgdpcmd.h"
#include "diag/core/dbgfps.h"
#include "diag/extractor/dbge.h"
#include "diag/health/dbghmm.h"
#include "diag/health/dbghms.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/interpreter/dbgvci_up.h"
#include "diag/package/dbgpm.h"
#include "diag/interpreter/dbgvm.h"
#include "diag/repository/engine/dbgrmlm.h"
#include "diag/home/dbgr.h"
#include "diag/home/dbgrf.h"
#include "osd/skgesig.h"
#include "repository/repo_env.h"
#include "support/testutil.h"

namespace {

// An interpreter environment over a repository context; its output goes
// into a spool file (terminal output off) that the tests read back.
class Interp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    void *p = nullptr;
    dbgvuma_memory_alloc(ctx(), &p, sizeof(cienv), 1, "client context");
    cienvp = static_cast<cienv *>(p);
    ASSERT_EQ(run([&] { dbgvcis_init_cienv(ctx(), cienvp); }), 0) << errors;
    ASSERT_TRUE(dbgvgsi_stmt_init(ctx(), &stmt));
  }
  void TearDown() override {
    dbgvgsc_stmt_cleanup(ctx(), &stmt);
    if (cienvp) {
      EXPECT_EQ(run([&] { dbgvcis_term_cienv(ctx(), cienvp); }), 0) << errors;
    }
    cienvp = nullptr;
  }
  dbgc *ctx() { return repo.ctx(); }
  // Runs body in an error frame: 0 or the error number, its text in errors.
  template <class F>
  int run(F &&body) {
    errors.clear();
    int err = 0;
    kge_protect(repo.gp(), body, [&](int) {
      err = kgegec(repo.gp(), 1);
      errors = kge_stack_text(repo.gp());
    });
    kgeres_where(repo.gp(), "test");
    return err;
  }
  // Runs statements as the command loop does; what they print.
  std::string stmts(const std::string &text) {
    spoolOn();
    // As the command line joins it: each word followed by a blank.
    std::string in = text + " ";
    cienvp->input_buf.valid = uint32_t(in.size());
    std::memcpy(cienvp->input_buf.data, in.data(), in.size());
    cienvp->input_buf.pos = 0;
    cienvp->flags |= CIENV_EXEC_STRING;
    cienvp->flags &= ~CIENV_EXIT;
    while (!(cienvp->flags & CIENV_EXIT)) dbgvciec_exec_cmd(ctx(), &stmt, nullptr);
    return spoolOff();
  }
  void spoolOn() {
    cienvp->flags &= ~CIENV_TERMOUT;
    ASSERT_EQ(run([&] { dbgvciec_exec_cmd(ctx(), &stmt, ("spool " + spool).c_str()); }), 0);
    ASSERT_TRUE(cienvp->flags & CIENV_SPOOL);
  }
  std::string spoolOff() {
    dbgvciec_exec_cmd(ctx(), &stmt, "spool off");
    EXPECT_FALSE(cienvp->flags & CIENV_SPOOL);
    return qt::read_file(spool + ".hvo");
  }

  rt::Repo repo;
  dbgvgstmt stmt{};
  std::string errors;
  std::string spool = repo.tmp() + "/out";
};

TEST_F(Interp, FreshEnvironment) {
  EXPECT_EQ(cienvp->flags & (CIENV_TERMOUT | CIENV_SPOOL | CIENV_ECHO | CIENV_FIRST_READ),
            uint64_t(CIENV_TERMOUT | CIENV_FIRST_READ));
  EXPECT_EQ(cienvp->column_text_width, -1);
  EXPECT_EQ(cienvp->stmt_lineno, 1);
  EXPECT_EQ(cienvp->home_list->count, 0u);
  EXPECT_EQ(stmts("list define"), "0 variables defined\n");
}

// Packaging sees the environment's read-only home setting as it changes,
// and nothing once the environment ends.
TEST_F(Interp, HandsTheReadOnlyHomeSettingToPackaging) {
  EXPECT_EQ(dbgpmReadOnlyHome(ctx()), nullptr);
  const char values[] = "/h/ro\0/b";
  std::memcpy(cienvp->zmw_test_values, values, sizeof values);
  EXPECT_EQ(dbgpmReadOnlyHome(ctx()), nullptr);  // setting off
  cienvp->zmw_test_flags |= DBGPM_RO_HOME_SET;
  EXPECT_STREQ(dbgpmReadOnlyHome(ctx()), "/h/ro");
  EXPECT_STREQ(dbgpmReadOnlyBase(ctx()), "/b");
  ASSERT_EQ(run([&] { dbgvcis_term_cienv(ctx(), cienvp); }), 0) << errors;
  cienvp = nullptr;
  EXPECT_EQ(dbgpmReadOnlyHome(ctx()), nullptr);
  EXPECT_EQ(dbgpmReadOnlyBase(ctx()), nullptr);
}

TEST(InterpEnv, EditorAndAutoshellFromTheEnvironment) {
  rt::Repo repo;
  ASSERT_EQ(repo.rc(), 0);
  struct Case {
    const char *editor, *site, *view;
    const char *want;
    bool autoshell;
  } cases[] = {
      {nullptr, nullptr, nullptr, "vi", false},
      {"0123456789012345678901234567890123456789", nullptr, nullptr, "0123456789012345678901234567890", false},
      {"ed", "x", nullptr, "ed", true},
      {"ed", nullptr, "/v", "ed", true},
  };
  for (const Case &c : cases) {
    rt::Env e1("EDITOR", c.editor), e2("KVE_SITE", c.site), e3("KVE_VIEW_ROOT", c.view);
    void *p = nullptr;
    dbgvuma_memory_alloc(repo.ctx(), &p, sizeof(cienv), 1, "client context");
    cienvp = static_cast<cienv *>(p);
    dbgvcis_init_cienv(repo.ctx(), cienvp);
    EXPECT_STREQ(cienvp->editor, c.want);
    // The environment's wish is kept apart: it holds for terminal input only.
    EXPECT_FALSE(cienvp->flags & CIENV_AUTOSHELL);
    EXPECT_EQ(bool(cienvp->autoshell_env), c.autoshell);
    EXPECT_FALSE(cienvp->flags & CIENV_EDITOR_SET);
    dbgvcis_term_cienv(repo.ctx(), cienvp);
    cienvp = nullptr;
  }
}

int openFiles() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  while (d && readdir(d)) ++n;
  if (d) closedir(d);
  return n;
}

TEST_F(Interp, TeardownClosesSpoolAndScripts) {
  std::string script = repo.tmp() + "/s.hvi";
  { std::ofstream(script) << "echo 'x'\n"; }
  int before = openFiles();
  spoolOn();
  ASSERT_EQ(run([&] { dbgvciec_exec_cmd(ctx(), &stmt, ("run " + script).c_str()); }), 0);
  ASSERT_TRUE(cienvp->flags & CIENV_RUN_SCRIPT);
  ASSERT_EQ(cienvp->script_stack->count, 1);
  ASSERT_EQ(run([&] { dbgvcis_term_cienv(ctx(), cienvp); }), 0) << errors;
  cienvp = nullptr;
  EXPECT_EQ(openFiles(), before);
  EXPECT_EQ(qt::read_file(spool + ".hvo"), "");
}

TEST_F(Interp, Variables) {
  std::string out = stmts(
      "define X 'upper';define x 'lower';define x 'again';list define;undefine x;undefine x;"
      "define cmd 'spool';~cmd;~nosuch;list define");
  std::string pad30 = std::string(30, ' ');
  auto row = [&](const std::string &a, const std::string &b) {
    return a + pad30.substr(a.size()) + " " + b + pad30.substr(b.size()) + "\n";
  };
  EXPECT_NE(out.find("DUD-48440: variable x is already defined\n"), std::string::npos) << out;
  EXPECT_NE(out.find(row("NAME", "VALUE")), std::string::npos) << out;
  EXPECT_NE(out.find(row("X", "upper")), std::string::npos) << out;
  EXPECT_NE(out.find(row("x", "lower")), std::string::npos) << out;
  EXPECT_NE(out.find("2 variables defined\n"), std::string::npos) << out;
  EXPECT_NE(out.find("DUD-48429: variable x is not defined"), std::string::npos) << out;
  // A value that is a keyword acts as one.
  EXPECT_NE(out.find("Current spooling to out.hvo\n"), std::string::npos) << out;
  EXPECT_NE(out.find("DUD-48418: substitution variable nosuch is not defined\n"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 20), "2 variables defined\n") << out;
  // Lookups of null arguments are refused.
  dbgvcis_var *e = nullptr;
  EXPECT_EQ(run([&] { dbgvcis_get_var(ctx(), nullptr, &e); }), 48419);
  EXPECT_EQ(run([&] { dbgvcis_get_var(ctx(), "X", nullptr); }), 48419);
  ASSERT_EQ(run([&] { dbgvcis_get_var(ctx(), "X", &e); }), 0);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->value, "upper");
}

TEST_F(Interp, OutputIsCutNeverOverrun) {
  spoolOn();
  std::string big(9000, 'a');
  ASSERT_EQ(run([&] { dbgvciso_output(ctx(), "%s", big.c_str()); }), 0) << errors;
  ASSERT_EQ(run([&] { dbgvcis_debug_outcbf(repo.gp(), "%s", big.c_str()); }), 0) << errors;
  // An error stack whose text passes 4096 bytes.
  kge_protect(repo.gp(), [&] {
    static const std::string name(100, 'v');
    for (int i = 0; i < 60; ++i) kgerec1(repo.gp(), dbgc_fac(ctx()), 48418, KGE_STR(name.c_str()));
    kgesec0(repo.gp(), dbgc_fac(ctx()), 48494);
  }, [&](int) { kgekeep(repo.gp()); });
  ASSERT_EQ(run([&] { dbgvcis_print_err(ctx(), 0, 0); }), 0) << errors;
  EXPECT_EQ(kgegec(repo.gp(), 1), 0);
  std::string out = spoolOff();
  ASSERT_GE(out.size(), 2 * 8095u);
  EXPECT_EQ(out.substr(0, 8095), std::string(8095, 'a'));
  EXPECT_EQ(out.substr(8095, 8095), std::string(8095, 'a'));
  std::string err = out.substr(2 * 8095);
  EXPECT_LE(err.size(), 4097u);
  EXPECT_GT(err.size(), 2000u);
  EXPECT_EQ(err.rfind("DUD-48418: substitution variable", 0), 0u) << err.substr(0, 80);
  // Null arguments.
  EXPECT_EQ(run([&] { dbgvciso_output(ctx(), nullptr); }), 48419);
  EXPECT_EQ(run([&] { dbgvcisob_output_buf(ctx(), nullptr, 1); }), 48419);
}

TEST_F(Interp, OutputStreamWritesThroughSpoolAndTerminalRoutines) {
  spoolOn();
  ASSERT_EQ(run([&] {
    dbgvcis_ostream_init(ctx());
    EXPECT_EQ(cienvp->ostream->hdr.cbk->type(repo.gp(), &cienvp->ostream->hdr), 21);
    EXPECT_EQ(cienvp->ostream->hdr.cbk->bufsize(repo.gp(), &cienvp->ostream->hdr), uint32_t(-1));
    std::string rows;
    for (int i = 0; i < 3000; ++i) rows += "row " + std::to_string(i) + "\n";
    uint32_t n = uint32_t(rows.size());
    kghssc_writebuf(repo.gp(), cienvp->ostream_cache, &n, rows.data(), 0, 0);
    dbgvcis_ostream_term(ctx());
  }), 0) << errors;
  std::string out = spoolOff();
  std::string want;
  for (int i = 0; i < 3000; ++i) want += "row " + std::to_string(i) + "\n";
  EXPECT_EQ(out, want);
  EXPECT_FALSE(cienvp->flags & CIENV_OSTREAM_OPEN);
}

TEST_F(Interp, ExecOptionIsAnOptionWordOnly) {
  struct Case {
    std::vector<const char *> args;
    const char *text;  // null: no exec text
  } cases[] = {
      {{"exec=show", "homes;show", "incident"}, "show homes;show incident "},
      {{"EXEC", "=", "echo 'a'"}, "echo 'a' "},
      {{"exec", "echo 'a'"}, "echo 'a' "},
      {{"script=myexec.hvi"}, nullptr},
      {{"x=execute"}, nullptr},
      {{"exec=a\\\"b\"rest"}, "a\"b"},
      // The joined text ends in a blank, which the backslash makes literal.
      {{"exec=ends\\"}, "ends "},
  };
  for (const Case &c : cases) {
    std::vector<char *> argv = {const_cast<char *>("hvdci")};
    for (const char *a : c.args) argv.push_back(const_cast<char *>(a));
    SCOPED_TRACE(c.args[0]);
    cienvp->flags &= ~CIENV_EXEC_STRING;
    cienvp->input_buf.valid = 0;
    ASSERT_EQ(run([&] { dbgvci_process_exec_opt(ctx(), &cienvp->input_buf, int(argv.size()), argv.data()); }), 0);
    if (!c.text) {
      EXPECT_FALSE(cienvp->flags & CIENV_EXEC_STRING);
      continue;
    }
    EXPECT_TRUE(cienvp->flags & CIENV_EXEC_STRING);
    EXPECT_EQ(std::string(cienvp->input_buf.data, cienvp->input_buf.valid), c.text);
  }
  std::string longArg(2047, 'x');
  char *argv[] = {const_cast<char *>("hvdci"), longArg.data()};
  EXPECT_EQ(run([&] { dbgvci_process_exec_opt(ctx(), &cienvp->input_buf, 2, argv); }), 48414);
  longArg.pop_back();
  argv[1] = longArg.data();
  EXPECT_EQ(run([&] { dbgvci_process_exec_opt(ctx(), &cienvp->input_buf, 2, argv); }), 0);
}

TEST_F(Interp, HomeChecksByCommand) {
  struct Case {
    const char *text;
    int need;
    int multi;
  } cases[] = {
      {"show incident", 1, 1},       {"show catalog", 1, 0},         {"query incident", 1, 1},
      {"show trace", 1, 1},          {"show trace a.trc", 0, 1},     {"show alert", 1, 1},
      {"show alert -p \"filename like 'x'\"", 0, 1},                 {"list define", 0, 1},
      {"spool x", 0, 1},             {"describe incident", 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(dbgvgp_parse(ctx(), &stmt, c.text, nullptr), 1) << repo.take_errors();
    EXPECT_EQ(dbgvcis_need_home(ctx(), &stmt), c.need);
    EXPECT_EQ(dbgvcis_support_multihome(ctx(), &stmt), c.multi);
  }
  // No base: a needs-home command fails before it runs.
  cienvp->flags |= CIENV_NO_BASE;
  EXPECT_EQ(stmts("show catalog"), "DUD-48494: this command needs a repository home and no base or home is set\n");
}

// A per-home command for the runner: notes each home, fails in the first.
std::vector<std::string> g_visited;
void visitHome(dbgc *ctx, dbgvgstmt *, int *cont) {
  g_visited.push_back(DBGR_GET_HVDHOME(ctx, 1)->homedir);
  *cont = 1;
  if (g_visited.size() == 1) kgesec1(ctx->gp, dbgc_fac(ctx), 48418, KGE_STR("first"));
}

TEST_F(Interp, MultiHomeRunnerGoesOnAfterAFailedHome) {
  hvdhome second{};
  ASSERT_TRUE(dbgrbah_build_hvd_home(ctx(), repo.base().c_str(), 1, "db", "db2", 0, &second, 1))
      << repo.take_errors();
  std::vector<std::string> homes = {repo.home(), repo.base() + "/diag/kalvo/db/db2"};
  dbgvcis_homelist *hl = cienvp->home_list;
  auto *head = reinterpret_cast<dbgvcis_home *>(&hl->next);
  std::vector<dbgvcis_home> entries(homes.size());
  for (size_t i = 0; i < homes.size(); ++i) {
    std::strcpy(entries[i].path, homes[i].c_str());
    entries[i].next = head;
    entries[i].prev = hl->prev;
    hl->prev->next = &entries[i];
    hl->prev = &entries[i];
  }
  hl->count = 2;
  spoolOn();
  g_visited.clear();
  ASSERT_EQ(run([&] { dbgvcis_exec_cmd_wmulti_homes(ctx(), &stmt, 1, visitHome); }), 0) << errors;
  std::string out = spoolOff();
  hl->next = hl->prev = head;
  hl->count = 0;
  std::string stars(73, '*');
  EXPECT_EQ(out, "\nHVD Home = " + homes[0] + ":\n" + stars + "\n" +
                     "DUD-48418: substitution variable first is not defined\n" + "\nHVD Home = " + homes[1] +
                     ":\n" + stars + "\n");
  EXPECT_EQ(g_visited, homes);
  // With no home selected the runner refuses.
  EXPECT_EQ(run([&] { dbgvcis_exec_cmd_wmulti_homes(ctx(), &stmt, 0, visitHome); }), 48494);
}

// The crash action on a fatal signal really being handled: a child takes
// SIGILL through the interpreter's registered handler, which posts the
// crash. g_texts are what the action is offered while the crash is posted,
// g_answers the pipe its answers go to.
std::vector<std::string> g_texts;
int g_answers = -1;
skgesigSignal *volatile g_handled = nullptr;  // the record the registry handed over
void noting_sig_cbk(skgesigSignal *sig, void *arg) {
  g_handled = sig;
  dbgvci_sig_cbk(sig, arg);
}
std::string hex(const void *p) {
  char b[32];
  snprintf(b, sizeof b, "0x%lx", (unsigned long)reinterpret_cast<uintptr_t>(p));
  return b;
}

dbgvci_sigarg g_crash_arg;
// Prints the extractor's line that it skips the post in protected mode:
// the crash is being handled then. The action is offered each text, then
// the handled record, which it takes.
int offer_during_post(kgsmp *, const char *, ...) {
  for (const std::string &t : g_texts) {
    dbgdArgBlock args{};
    args.count_dbgdArgBlock = 1;
    args.val_dbgdArgBlock[0] = const_cast<char *>(t.c_str());
    args.len_dbgdArgBlock[0] = uint32_t(t.size());
    char answer = char('0' + dbgvci_action_signal_crash(g_crash_arg.ctx, &args));
    if (write(g_answers, &answer, 1) != 1) _exit(8);
  }
  dbgdArgBlock none{};
  char answer = char('0' + dbgvci_action_signal_crash(g_crash_arg.ctx, &none));
  if (write(g_answers, &answer, 1) != 1) _exit(8);
  std::string mine = hex(g_handled);
  dbgdArgBlock args{};
  args.count_dbgdArgBlock = 1;
  args.val_dbgdArgBlock[0] = const_cast<char *>(mine.c_str());
  args.len_dbgdArgBlock[0] = uint32_t(mine.size());
  dbgvci_action_signal_crash(g_crash_arg.ctx, &args);
  _exit(42);
}

// Forks; the child registers the handler, runs before(), then faults.
int crash_child(dbgc *ctx, const std::function<void()> &before) {
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit rl = {0, 0};
    setrlimit(RLIMIT_CORE, &rl);
    g_crash_arg = {ctx, nullptr};
    slos e;
    slosClear(&e);
    if (skgesigRegisterHandler(&e, noting_sig_cbk, &g_crash_arg, 0) != 0) _exit(7);
    before();
    raise(SIGILL);  // one the sanitizers leave to the registry
    _exit(9);
  }
  int st = -1;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return st;
}

TEST_F(Interp, CrashActionTakesOnlyTheSignalBeingHandled) {
  ASSERT_TRUE(ctx()->hvd_flags & DBGC_HVD_ENABLED);
  char cdump[513];
  ASSERT_EQ(dbgrfgcdp_get_cdump_path(ctx(), cdump, sizeof cdump), 1) << repo.take_errors();
  // Offered while the crash is handled, the action refuses another signal
  // record (a copy), arbitrary numbers, non-numbers, a text too long and
  // none; it takes the handled record, ending the child with a core dump in
  // the home's dump directory.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int st = crash_child(ctx(), [&] {
    close(fds[0]);
    g_answers = fds[1];
    static skgesigSignal other{};
    g_texts = {hex(&other), "0x1000", "12345", "not a pointer", std::string(300, '1'), ""};
    dbgeSetGXKFlag(ctx(), 0);  // sets the extractor up
    if (!ctx()->gxk_glob) _exit(10);
    // Protected mode: the extractor skips the post, saying so on the line
    // that offers the texts.
    static_cast<dbgeGlob *>(ctx()->gxk_glob)->state |= DBGE_GS_PROTECTED;
    ctx()->printf_out = offer_during_post;
  });
  close(fds[1]);
  std::string answers;
  char c;
  while (read(fds[0], &c, 1) == 1) answers += c;
  close(fds[0]);
  EXPECT_EQ(answers, "0000000");
  ASSERT_TRUE(WIFSIGNALED(st)) << "exit " << (WIFEXITED(st) ? WEXITSTATUS(st) : -1) << " " << answers;
  EXPECT_EQ(WTERMSIG(st), SIGABRT);
  bool core_dir = false;
  for (const auto &d : std::filesystem::directory_iterator(cdump))
    core_dir |= d.path().filename().string().rfind("core_", 0) == 0;
  EXPECT_TRUE(core_dir) << cdump;
}

TEST_F(Interp, TracingTheInterpreterShowsEachParsedStatement) {
  EXPECT_EQ(stmts("list define"), "0 variables defined\n");
  dbgdPrsCtx *h = nullptr;
  ASSERT_EQ(dbgdInitParse(ctx(), &h), 1);
  std::string set = "trace[diag_vwk_ci] disk=highest";
  ASSERT_EQ(dbgdParseCmd(ctx(), nullptr, nullptr, h, set.data(), uint32_t(set.size()), 0, 0, nullptr), 1)
      << repo.take_errors();
  dbgdEndParse(ctx(), &h);
  // The interpreter's points test level 5: "highest"; each parsed statement
  // is followed by its parse tree.
  const std::string head = "\n***************** Parse Tree ******************\n",
                    foot = "\n***********************************************\n\n";
  EXPECT_EQ(stmts("list define"), "The parsed command: list define \n\n" + head + "opcode = LIST DEFINE\n" + foot +
                                      "0 variables defined\nThe parsed command: spool off\n\n" + head +
                                      "opcode = SPOOL OFF\n" + foot);
}

// The parse tree of statements, as the trace event and the viewer's test
// driver print it.
TEST_F(Interp, ParseTreeDump) {
  const std::string head = "\n***************** Parse Tree ******************\n",
                    foot = "\n***********************************************\n\n", sep = "-------------------------------\n";
  auto dump = [&](const std::string &text) {
    dbgvgstmt st{};
    EXPECT_EQ(dbgvgsi_stmt_init(ctx(), &st), 1);
    EXPECT_EQ(dbgvgp_parse(ctx(), &st, text.c_str(), nullptr), 1) << text << repo.take_errors();
    spoolOn();
    dbgvcis_dump_ptree(ctx(), &st);
    std::string out = spoolOff();
    EXPECT_EQ(dbgvgsc_stmt_cleanup(ctx(), &st), 1);
    return out;
  };
  EXPECT_EQ(dump("spool x append"), head + "opcode = SPOOL\nIn the append mode\nFiles in the file option\n" + sep +
                                        "x\n" + sep + foot);
  EXPECT_EQ(dump("spool x"), head + "opcode = SPOOL\nFiles in the file option\n" + sep + "x\n" + sep + foot);
  // Sections in table order, whatever the typed order.
  const std::string incident = head + "opcode = SHOW INCIDENT\nPredicate in the predicate option\n" + sep +
                               "incident_id > 1\n" + sep + "Orderby field name in the orderby option\n" + sep +
                               "incident_id\nIn ascending order\n" + sep + "Current mode is set to\n" + sep +
                               "Detail\n" + sep + foot;
  EXPECT_EQ(dump("show incident -orderby incident_id -mode detail -p 'incident_id > 1'"), incident);
  EXPECT_EQ(dump("show incident -p 'incident_id > 1' -mode detail -orderby incident_id"), incident);
  struct Case {
    const char *text, *body;
  };
  const Case cases[] = {
      {"define v 'x y'", "opcode = DEFINE\nDefine vairable and name\n-------------------------------\nname = v\n"
                         "value = x y\n-------------------------------\n"},
      {"host 'ls -l'", "opcode = HOST\nHost command \n-------------------------------\nls -l\n"
                       "-------------------------------\n"},
      {"set editor vi", "opcode = SET EDITOR\nEditor: vi\n"},
      {"create report hm_run r1", "opcode = CREATE REPORT\nreport component hm_run and report id r1\n"},
      {"debug hms a b", "opcode = DEBUG\n"},
      {"help", "Unknown command\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(dump(c.text), head + c.body + foot) << c.text;
}

TEST_F(Interp, SetEventTracesTheInterpreterAndSettingsAreKept) {
  const std::string head = "\n***************** Parse Tree ******************\n",
                    foot = "\n***********************************************\n\n";
  EXPECT_EQ(stmts("set event 'trace[diag_vwk_ci] disk=highest';list define"),
            "The parsed command: list define \n\n" + head + "opcode = LIST DEFINE\n" + foot +
                "0 variables defined\nThe parsed command: spool off\n\n" + head + "opcode = SPOOL OFF\n" + foot);
  EXPECT_NE(stmts("set event 'no such event'").find("DUD-"), std::string::npos);
  // The editor keeps 31 characters; SET EDITOR alone clears the mark.
  stmts("set editor " + std::string(40, 'e'));
  EXPECT_EQ(std::string(cienvp->editor), std::string(31, 'e'));
  EXPECT_TRUE(cienvp->flags & CIENV_EDITOR_SET);
  stmts("set arraysize 7;set arraysize 0");
  EXPECT_EQ(cienvp->arraysize, 7u);
  EXPECT_TRUE(cienvp->flags & CIENV_ARRAYSIZE_SET);
}

TEST_F(Interp, PipedStatementNeedsAutoshell) {
  // The development environment's autoshell wish does not reach the exec
  // text or scripts; an explicit SET AUTOSHELL ON does. This test program
  // is not the interpreter's own, so no second interpreter is started and
  // the piped statement is refused with 48427.
  cienvp->autoshell_env = 1;
  std::string out = stmts("list define | cat");
  EXPECT_EQ(out.rfind("DUD-48415: syntax error in the statement list define | cat", 0), 0u) << out;
  out = stmts("set autoshell on;list define | cat");
  EXPECT_EQ(out.rfind("DUD-48427", 0), 0u) << out;
  out = stmts("set autoshell off;list define | cat");
  EXPECT_EQ(out.rfind("DUD-48415", 0), 0u) << out;
  EXPECT_EQ(cienvp->autoshell_env, 0u);
}

}  // namespace

namespace {

TEST(InterpEnv, TeardownWipesTheTestPassword) {
  rt::Repo repo;
  ASSERT_EQ(repo.rc(), 0);
  void *p = nullptr;
  dbgvuma_memory_alloc(repo.ctx(), &p, sizeof(cienv), 1, "client context");
  cienvp = static_cast<cienv *>(p);
  dbgvcis_init_cienv(repo.ctx(), cienvp);
  const char secret[] = "s3cret-Passw0rd";
  std::memcpy(cienvp->gxk_test_password, secret, sizeof secret);
  cienvp->gxk_test_flags |= 2;
  // The record's chunk stays in the context's heap after it is freed, so
  // its bytes can be read back.
  auto *raw = reinterpret_cast<const char *>(cienvp->gxk_test_password);
  dbgvcis_term_cienv(repo.ctx(), cienvp);
  cienvp = nullptr;
  EXPECT_EQ(std::string(raw, sizeof secret).find("s3cret"), std::string::npos);
}

TEST(InterpEnv, ClientCallTableAndDebugOutput) {
  rt::Repo repo;
  ASSERT_EQ(repo.rc(), 0);
  void *words[DBGC_TCI_COUNT];
  for (int i = 0; i < DBGC_TCI_COUNT; ++i) words[i] = reinterpret_cast<void *>(uintptr_t(0x1000 + i));
  kge_protect(repo.gp(), [&] { dbgvci_setup_tci(repo.ctx(), words); }, [](int) {});
  ASSERT_NE(repo.ctx()->tci, nullptr);
  for (int i = 0; i < DBGC_TCI_COUNT; ++i)
    EXPECT_EQ(reinterpret_cast<uintptr_t>(repo.ctx()->tci[i]), uintptr_t(0x1000 + i));
  // With no interpreter running the debug output writes nothing and still
  // tells the length it formatted.
  ASSERT_EQ(cienvp, nullptr);
  EXPECT_EQ(dbgvcis_debug_outcbf(repo.gp(), "%s-%d", "abc", 12), 6);
  EXPECT_EQ(dbgvcis_debug_outcbfN(repo.gp(), "%s", 1, KGE_STR("x")), 0);
}

}  // namespace

namespace {

TEST_F(Interp, HomeDirectoryInAPath) {
  struct Case {
    const char *text;
    const char *home;  // null: none
  } cases[] = {
      {"/u01/log/diag/kalvo/db1/inst1/trace", "/u01/log/diag/kalvo/db1/inst1"},
      {"/u01/diagnostics/diag/kalvo/db1/inst1", "/u01/diagnostics/diag/kalvo/db1/inst1"},
      {"/u01/log/diag/kalvo", nullptr},
      {"/u01/log/diag/kalvo/db1", nullptr},
      {"/u01/log/diag/kalvo/db1/", "/u01/log/diag/kalvo/db1/"},
      {"/u01/log/diag//db1/inst1", nullptr},
      {"diag/kalvo/db1/inst1", nullptr},
      {"/u01/xdiag/kalvo/db1/inst1", nullptr},
      {"/u01/log/diag/newtype/p/i/alert", "/u01/log/diag/newtype/p/i"},
  };
  for (const Case &c : cases) {
    char buf[512];
    int got = dbgvcis_parse_homedir_from_str(ctx(), c.text, buf, sizeof buf);
    EXPECT_EQ(got, c.home ? 1 : 0) << c.text;
    if (c.home && got) {
      EXPECT_STREQ(buf, c.home);
    }
  }
  // The buffer must hold the home and its terminator.
  char small[30];
  EXPECT_EQ(dbgvcis_parse_homedir_from_str(ctx(), "/u01/log/diag/kalvo/db1/inst1", small, 29), 0);
  EXPECT_EQ(dbgvcis_parse_homedir_from_str(ctx(), "/u01/log/diag/kalvo/db1/inst1", small, 30), 1);
}

TEST_F(Interp, SelectingOneHomeReplacesTheHomesInUse) {
  hvdhome second{};
  ASSERT_TRUE(dbgrbah_build_hvd_home(ctx(), repo.base().c_str(), 1, "db", "db2", 0, &second, 1))
      << repo.take_errors();
  std::string other = repo.base() + "/diag/kalvo/db/db2";
  dbgvcis_homelist *hl = cienvp->home_list;
  ASSERT_EQ(dbgvcis_set_home_bypath(ctx(), repo.home().c_str()), 1) << repo.take_errors();
  dbgvcis_homelist_update(ctx(), other.c_str(), 0);
  EXPECT_EQ(hl->count, 2u);
  EXPECT_EQ(std::string(hl->base), repo.base());
  cienvp->flags |= CIENV_NO_BASE;
  ASSERT_EQ(dbgvcis_set_home_bypath(ctx(), other.c_str()), 1) << repo.take_errors();
  EXPECT_FALSE(cienvp->flags & CIENV_NO_BASE);
  EXPECT_EQ(hl->count, 1u);
  EXPECT_EQ(hl->capacity, 2u);
  EXPECT_EQ(std::string(hl->next->path), other);
  EXPECT_EQ(std::string(DBGR_GET_HVDHOME(ctx(), 1)->homedir), other);
  // The stale second entry is reused, not linked again.
  dbgvcis_homelist_update(ctx(), repo.home().c_str(), 0);
  EXPECT_EQ(hl->next->next->next, reinterpret_cast<dbgvcis_home *>(&hl->next));
  EXPECT_EQ(std::string(hl->next->next->path), repo.home());
  // A path that is no home: 0, with the reason kept for the caller.
  EXPECT_EQ(dbgvcis_set_home_bypath(ctx(), "/"), 0);
  EXPECT_NE(kgegec(repo.gp(), 1), 0);
  repo.take_errors();
  // A home whose instance id holds an "@" is that directory, not one named
  // after the instance.
  hvdhome at{};
  ASSERT_TRUE(dbgrbah_build_hvd_home(ctx(), repo.base().c_str(), 1, "db", "x@y", 0, &at, 1)) << repo.take_errors();
  std::string atHome = repo.base() + "/diag/kalvo/db/x@y";
  ASSERT_EQ(dbgvcis_set_home_bypath(ctx(), atHome.c_str()), 1) << repo.take_errors();
  EXPECT_EQ(std::string(DBGR_GET_HVDHOME(ctx(), 1)->homedir), atHome);
  EXPECT_EQ(std::string(hl->next->path), atHome);
}

// A base with three homes as the engine builds them.
class Homes : public Interp {
 protected:
  void SetUp() override {
    Interp::SetUp();
    base = repo.tmp() + "/b";
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    struct H {
      const char *type, *id, *inst;
    } homes[] = {{"kalvo", "db1", "inst1"}, {"kalvo", "db2", "inst1"}, {"other", "x", "y"}};
    for (const H &h : homes) {
      const dbgfpsProdDef *def = dbgfps_get_proddef_by_name(ctx(), h.type);
      ASSERT_NE(def, nullptr);
      hvdhome built{};
      ASSERT_TRUE(dbgrbah_build_hvd_home(ctx(), base.c_str(), int32_t(def->id), h.id, h.inst, 0, &built, 1))
          << repo.take_errors();
    }
  }
  static int lines(const std::string &out, const std::string &prefix) {
    int n = 0;
    for (size_t at = 0; (at = out.find("\n" + prefix, at)) != std::string::npos; ++at) ++n;
    return n;
  }
  std::string base;
};

TEST_F(Homes, SetBaseSelectsEveryHomeAndShowHomesListsThem) {
  std::string out = stmts("set base " + base + "; show homes; show base");
  EXPECT_NE(out.find("HVD Homes: \n"), std::string::npos) << out;
  EXPECT_EQ(lines(out, "diag/"), 3) << out;
  EXPECT_NE(out.find("HVD base is \"" + base + "\""), std::string::npos) << out;
  EXPECT_EQ(cienvp->home_list->count, 3u);
  EXPECT_TRUE(cienvp->flags & CIENV_BASE_FIXED);
  EXPECT_EQ(std::string(DBGR_GET_HVDHOME(ctx(), 1)->homedir), std::string(cienvp->home_list->next->path));
  // Listing with patterns or -all leaves the selection alone.
  stmts("set homepath other");
  out = stmts("show homes kalvo; show homes -all; show homes");
  EXPECT_EQ(lines(out, "diag/kalvo/"), 2 + 2) << out;
  EXPECT_EQ(lines(out, "diag/other/x/y"), 1 + 1) << out;
  EXPECT_EQ(cienvp->home_list->count, 1u);
  EXPECT_EQ(cienvp->home_filter, nullptr);
  EXPECT_STREQ(cienvp->home_list->homepath_text, "other");
}

TEST_F(Homes, HomepathPatterns) {
  struct Case {
    const char *pats;
    uint32_t count;  // homes in use afterwards
    const char *err; // message number expected, or null
  } cases[] = {
      {"kalvo", 2, nullptr},
      {"alvo", 2, nullptr},
      {"kalvo/", 2, nullptr},
      {"other", 1, nullptr},
      {"db", 3, "48447"},
      {"nothing kalvo/db2", 1, nullptr},
  };
  for (const Case &c : cases) {
    stmts("set base " + base);
    ASSERT_EQ(cienvp->home_list->count, 3u);
    std::string out = stmts(std::string("set homepath ") + c.pats + "; show homes");
    EXPECT_EQ(cienvp->home_list->count, c.count) << c.pats << "\n" << out;
    EXPECT_EQ(lines(out, "diag/"), int(c.count)) << c.pats << "\n" << out;
    if (c.err) {
      EXPECT_NE(out.find(c.err), std::string::npos) << out;
    }
  }
  std::string out = stmts("set homepath -path " + base + "/diag/kalvo");
  EXPECT_NE(out.find("48460"), std::string::npos) << out;
}

TEST_F(Homes, ShowHomesListsWithoutSelecting) {
  stmts("set homepath -path " + base + "/diag/other/x/y");
  ASSERT_EQ(cienvp->home_list->count, 1u);
  std::string out = stmts("show homes -base " + base);
  EXPECT_EQ(lines(out, "diag/"), 3) << out;
  EXPECT_EQ(cienvp->home_list->count, 1u);
  EXPECT_EQ(std::string(DBGR_GET_HVDHOME(ctx(), 1)->homedir), base + "/diag/other/x/y");
  // A directory without diag: the listing fails, and list mode ends with it.
  out = stmts("show homes -base " + repo.tmp() + "/nowhere");
  EXPECT_NE(out.find("48477"), std::string::npos) << "[" << out << "]";
  EXPECT_FALSE(cienvp->flags & CIENV_SHOW_HOMES_MODE);
  stmts("set base " + base);
  EXPECT_EQ(cienvp->home_list->count, 3u);
}

// The base must leave room for "/diag" in the directory query's bind.
TEST_F(Homes, OverlongBaseIsRefused) {
  std::string longBase = "/" + std::string(363, 'b');
  EXPECT_EQ(dbgvcis_set_homes_with_base(ctx(), longBase.c_str()), 0);
  EXPECT_EQ(kgegec(repo.gp(), 1), 48158);
  kgeres_where(repo.gp(), "test");
}

}  // namespace

namespace {

// What a query handed to its row callback.
struct Seen {
  int calls = 0;
  int stopAfter = 0;  // 0: never stop
  std::vector<std::string> names;
  std::vector<std::string> firstCol;
};

int seeRow(dbgc *, void *arg, dbgvmhdl *h) {
  auto *s = static_cast<Seen *>(arg);
  ++s->calls;
  if (s->names.empty())
    for (dbgvmcol *c = h->first; c; c = c->next) s->names.push_back(c->name);
  if (h->first && h->first->value) {
    const char *v = static_cast<const char *>(h->first->value);
    s->firstCol.emplace_back(v, strnlen(v, h->first->vlen));
  }
  return s->stopAfter && s->calls >= s->stopAfter;
}

// The field names of a relation in catalogue order, in upper case; none
// when the catalogue does not know it.
std::vector<std::string> catalogNames(dbgc *ctx, const char *rel) {
  std::vector<std::string> cat;
  const dbgripri *ri = dbgrip_get_rinfo_full(ctx, 1, 0, rel, 0);
  for (const dbgripfi *f = ri ? ri->fifp : nullptr; f && f->fid != 0xFFFF && f->fname; ++f) {
    std::string n = f->fname;
    for (char &ch : n) ch = char(toupper(ch));
    cat.push_back(n);
  }
  return cat;
}

TEST_F(Homes, QueryServiceLimitsProjectionAndStops) {
  std::string bind = base + "/diag";
  auto query = [&](const char *pred, dbgvmcollist *cols, Seen *seen, dbgvmhdl *h) {
    std::memset(h, 0, sizeof *h);
    h->relname = "dir_ext";
    dbgrippredi_init_pred_2(&h->pred, DBGRIP_NOPRED, nullptr);
    h->predtext = pred;
    h->bindval = bind.data();
    h->bindlen = int16_t(bind.size());
    h->bindtype = 9;
    h->bindpos = 1;
    h->flags |= DBGVM_BIND;
    if (cols) {
      h->cols = cols;
      h->flags |= DBGVM_COLLIST;
    }
    return dbgvm_query(ctx(), h, seeRow, seen, 0);
  };
  auto *h = new dbgvmhdl;
  // A long predicate runs; 4097 characters are refused before any row,
  // 4096 are handed on (the predicate parser has its own limit).
  std::string pred = "root_dir=logical_path(:1) and level = 2 and type = 1";
  std::string p4000 = pred + std::string(4000 - pred.size(), ' ');
  std::string p4096 = pred + std::string(4096 - pred.size(), ' ');
  Seen seen;
  dbgvmcollist two{};
  two.count = 2;
  two.names[0] = "PHYSICAL_PATH";
  two.names[1] = "PHYSICAL_FILENAME";
  EXPECT_EQ(query(p4000.c_str(), &two, &seen, h), 1) << repo.take_errors();
  EXPECT_EQ(seen.calls, 3);
  EXPECT_EQ(seen.names, (std::vector<std::string>{"PHYSICAL_PATH", "PHYSICAL_FILENAME"}));
  EXPECT_TRUE(h->flags & DBGVM_EOD);
  EXPECT_EQ(h->first, nullptr);  // freed when the query returns
  Seen none;
  query(p4096.c_str(), &two, &none, h);
  EXPECT_NE(kgegec(repo.gp(), 1), 48488);
  kgeres_where(repo.gp(), "test");
  std::string p4097 = p4096 + " ";
  EXPECT_EQ(query(p4097.c_str(), &two, &none, h), 0);
  EXPECT_EQ(kgegec(repo.gp(), 1), 48488);
  kgeres_where(repo.gp(), "test");
  EXPECT_EQ(none.calls, 0);
  // "*": every field in catalogue order.
  dbgvmcollist star{};
  star.count = 1;
  star.names[0] = "*";
  Seen all;
  EXPECT_EQ(query(pred.c_str(), &star, &all, h), 1) << repo.take_errors();
  EXPECT_EQ(star.selall, 1);
  const std::vector<std::string> cat = catalogNames(ctx(), "dir_ext");
  ASSERT_FALSE(cat.empty());
  EXPECT_EQ(all.names, cat);
  // No rows: the callback is never called, the columns are still counted.
  Seen empty;
  EXPECT_EQ(query("root_dir=logical_path(:1) and level = 7", &two, &empty, h), 1) << repo.take_errors();
  EXPECT_EQ(empty.calls, 0);
  EXPECT_EQ(h->ncols, 2);
  EXPECT_TRUE(h->flags & DBGVM_EOD);
  // A callback that answers nonzero stops after one row; the query succeeds.
  Seen one;
  one.stopAfter = 1;
  EXPECT_EQ(query(pred.c_str(), &two, &one, h), 1) << repo.take_errors();
  EXPECT_EQ(one.calls, 1);
  EXPECT_EQ(h->rowcount, 1u);
  // A null handle is refused with its position.
  EXPECT_EQ(dbgvm_query(ctx(), nullptr, seeRow, &one, 0), 0);
  EXPECT_EQ(kgegec(repo.gp(), 1), 48419);
  kgeres_where(repo.gp(), "test");
  delete h;
}

// DESCRIBE: one callback with every field of the relation in catalogue
// order and no row; the columns are gone when it returns.
TEST_F(Homes, DescribeHandsEveryFieldOnce) {
  auto *h = new dbgvmhdl;
  std::memset(h, 0, sizeof *h);
  h->relname = "dir_ext";
  Seen seen;
  EXPECT_EQ(dbgvm_desc(ctx(), h, seeRow, &seen), 1) << repo.take_errors();
  EXPECT_EQ(seen.calls, 1);
  const std::vector<std::string> cat = catalogNames(ctx(), "dir_ext");
  ASSERT_FALSE(cat.empty());
  EXPECT_EQ(seen.names, cat);
  EXPECT_EQ(h->ncols, cat.size());
  EXPECT_EQ(h->first, nullptr);
  // Errors reach the caller and no callback runs: an unknown relation, a
  // null handle (48419) and a handle without a relation name.
  Seen none;
  h->relname = "no_such_relation";
  EXPECT_EQ(dbgvm_desc(ctx(), h, seeRow, &none), 0);
  EXPECT_NE(kgetop(repo.gp()), 0);
  kgeres_where(repo.gp(), "test");
  EXPECT_EQ(dbgvm_desc(ctx(), nullptr, seeRow, &none), 0);
  EXPECT_EQ(kgegec(repo.gp(), 1), 48419);
  kgeres_where(repo.gp(), "test");
  h->relname = nullptr;
  EXPECT_EQ(dbgvm_desc(ctx(), h, seeRow, &none), 0);
  EXPECT_EQ(kgegec(repo.gp(), 1), 48001);
  kgeres_where(repo.gp(), "test");
  EXPECT_EQ(none.calls, 0);
  delete h;
}

// DESCRIBE through the interpreter: a header and an underline of fixed
// widths, the surrogate column only with -SURROGATE, one line per field in
// catalogue order, TEXT fields with their maximum length after the type.
TEST_F(Homes, DescribeStatementWritesOneLinePerField) {
  const dbgripri *ri = dbgrip_get_rinfo_full(ctx(), 1, 0, "dir_ext", 0);
  ASSERT_NE(ri, nullptr);
  auto pad = [](std::string t, size_t w) {
    t.resize(w, ' ');
    return t;
  };
  struct Case {
    const char *opt;
    bool surr;
  } cases[] = {{"", false}, {" -surrogate", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.opt);
    std::string out = stmts("set base " + base + "; set homepath diag/kalvo/db1/inst1; describe dir_ext" + c.opt);
    std::string head = pad("Name", 29) + " " + pad("Type", 15) + " " + pad("NULL?", 11);
    std::string under = std::string(29, '-') + " " + std::string(15, '-') + " " + std::string(11, '-');
    if (c.surr) {
      head += " " + pad("Surrogate", 39);
      under += " " + std::string(39, '-');
    }
    size_t at = out.find(head + "\n" + under + "\n");
    ASSERT_NE(at, std::string::npos) << out;
    at += head.size() + under.size() + 2;
    size_t n = 0;
    for (const dbgripfi *f = ri->fifp; f->fid != 0xFFFF && f->fname; ++f, ++n) {
      size_t eol = out.find('\n', at);
      ASSERT_NE(eol, std::string::npos) << out;
      std::string line = out.substr(at, eol - at);
      at = eol + 1;
      std::string name = f->fname;
      for (char &ch : name) ch = char(toupper(ch));
      EXPECT_EQ(line.substr(0, 30), pad(name, 29) + " ") << line;
      std::string type = line.substr(30, 15);
      if (f->dtyp == DBGRM_T_TEXT) {
        EXPECT_EQ(type, pad("text(" + std::to_string(f->size - 1) + ")", 15)) << line;
      } else if (f->dtyp == DBGRM_T_UB4 || f->dtyp == DBGRM_T_UB8 || f->dtyp == DBGRM_T_SB4 ||
                 f->dtyp == DBGRM_T_SB8) {
        EXPECT_EQ(type, pad("number", 15)) << line;
      }
      EXPECT_EQ(line.size(), c.surr ? 29u + 15 + 11 + 39 + 3 : 29u + 15 + 11 + 2) << line;
    }
    EXPECT_GT(n, 3u);
  }
}

}  // namespace

namespace {

void touch(const std::string &path) { std::ofstream(path) << "x"; }

TEST_F(Homes, ShowIncdirListsIncidentFilesInRange) {
  std::string home = base + "/diag/kalvo/db1/inst1";
  std::string inc = home + "/incident";
  for (const char *d : {"incdir_4", "incdir_5", "incdir_7", "incdir_9", "incdir_10", "incdir_x"}) {
    ASSERT_EQ(mkdir((inc + "/" + d).c_str(), 0700), 0) << d;
    touch(inc + "/" + d + "/f_" + d + ".trc");
    touch(inc + "/" + d + "/f_" + d + ".trm");
  }
  stmts("set homepath -path " + home);
  std::string out = stmts("show incdir 5 9");
  EXPECT_EQ(lines(out, "diag/kalvo/db1/inst1/incident/incdir_"), 3) << out;
  for (const char *d : {"incdir_5", "incdir_7", "incdir_9"})
    EXPECT_NE(out.find(std::string(d) + "/f_" + d + ".trc\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(".trm"), std::string::npos) << out;
  EXPECT_EQ(out.find("incdir_x"), std::string::npos) << out;
  EXPECT_EQ(out.find("incdir_10"), std::string::npos) << out;
  out = stmts("show incdir");
  EXPECT_EQ(lines(out, "diag/kalvo/db1/inst1/incident/incdir_"), 5) << out;
  out = stmts("show incdir 10");
  EXPECT_EQ(lines(out, "diag/kalvo/db1/inst1/incident/incdir_"), 1) << out;
}

TEST_F(Interp, ShowCatalogListsRelationFilesInOrder) {
  stmts("set homepath -path " + repo.home());
  std::string meta = repo.home() + "/metadata";
  std::string out = stmts("show catalog");
  size_t rel = out.find("\nRelations currently in HVD\n----------------------------\n");
  ASSERT_NE(rel, std::string::npos) << out;
  // Names come without the extension and in file-name order.
  std::vector<std::string> names;
  for (size_t at = out.find('\n', rel + 28) + 1; at < out.size();) {
    size_t nl = out.find('\n', at);
    std::string line = out.substr(at, nl - at);
    if (line.empty()) break;
    names.push_back(line);
    at = nl + 1;
  }
  std::vector<std::string> files;
  if (DIR *d = opendir(meta.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".hms") == 0) files.push_back(n.substr(0, n.size() - 4));
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  EXPECT_FALSE(files.empty());
  EXPECT_EQ(names, files) << out;
  EXPECT_NE(out.find("\nHVD System Declared Views\n"), std::string::npos) << out;
}

TEST_F(Interp, BackupLocksTheRelationsOnce) {
  stmts("set homepath -path " + repo.home());
  std::string out = stmts("begin backup; begin backup");
  EXPECT_NE(out.find("48805"), std::string::npos) << out;
  ASSERT_NE(cienvp->backup_handle, nullptr);
  // The set starts with its count: one lock per relation file found.
  EXPECT_GT(*static_cast<uint32_t *>(cienvp->backup_handle), 5u);
  out = stmts("end backup; end backup");
  EXPECT_EQ(cienvp->backup_handle, nullptr);
  EXPECT_EQ(out.find("DUD-"), std::string::npos) << out;
  // An unfinished backup is released when the environment ends.
  stmts("begin backup");
  EXPECT_NE(cienvp->backup_handle, nullptr);
}

}  // namespace

namespace {

TEST_F(Interp, SweepAndPurgeOnTheCurrentHome) {
  stmts("set homepath -path " + repo.home());
  // Nothing is staged: SWEEP says so and the optional sweep leaves nothing.
  std::string out = stmts("sweep all");
  EXPECT_NE(out.find("***All incidents are swept"), std::string::npos) << out;
  EXPECT_EQ(out.find("DUD-"), std::string::npos) << out;
  uint32_t left = 7;
  dbgvcis_do_optional_sweep(ctx(), &left);
  EXPECT_EQ(left, 0u);
  // Purges by incident and by age run through the repository's services.
  out = stmts("purge -i 5; purge -i 5 9; purge -age 60 -type incident; purge");
  EXPECT_EQ(out.find("DUD-"), std::string::npos) << out;
  // A purge that fails says so: here the INCIDENT relation's file is damaged.
  std::string incfile;
  for (auto &f : std::filesystem::directory_iterator(repo.home() + "/metadata"))
    if (f.path().stem() == "INCIDENT") incfile = f.path();
  ASSERT_FALSE(incfile.empty());
  {
    auto size = std::filesystem::file_size(incfile);
    std::ofstream(incfile, std::ios::binary | std::ios::trunc) << std::string(size_t(size), '\xff');
  }
  out = stmts("purge -i 5");
  EXPECT_NE(out.find("DUD-"), std::string::npos) << out;
  // A file outside the home is refused by the incident store.
  out = stmts("register incident file filename=passwd pathname=/etc incident_id=1");
  EXPECT_NE(out.find("DUD-"), std::string::npos) << out;
}

TEST(SweepListing, KindsOfTheSweepCallback) {
  rt::Repo repo;
  ASSERT_EQ(repo.rc(), 0);
  int err = 0;
  kge_protect(repo.gp(), [&] { dbgvcis_sweep_inc_cbk(repo.ctx(), 9, 0, 4); },
              [&](int) { err = kgegec(repo.gp(), 1); });
  kgeres_where(repo.gp(), "test");
  EXPECT_EQ(err, 48001);
}

}  // namespace

namespace {

TEST_F(Interp, IncidentFetchKeepsTheUserPredicateWhole) {
  struct Case {
    const char *pred;
    bool all;
    const char *want;
  } cases[] = {
      {nullptr, false, "rownum <= 50"},
      {"a = 1 or b = 2", false, "(a = 1 or b = 2) and rownum <= 50"},
      {"name like '100%d'", false, "(name like '100%d') and rownum <= 50"},
      {"a = 1 or b = 2", true, "a = 1 or b = 2"},
  };
  dbgvpcmd &cmd = stmt.pctx_dbgvgstmt.cmd_dbgvpctx;
  for (const Case &c : cases) {
    char buf[4097];
    cmd.pred_dbgvpcmd = const_cast<char *>(c.pred);
    cmd.opt2_dbgvpcmd = c.all ? DBGVP_O2_ALL : 0;
    ASSERT_EQ(run([&] { dbgvmfi_incident_pred(ctx(), &stmt, 50, buf, sizeof buf); }), 0) << errors;
    EXPECT_STREQ(buf, c.want);
  }
  cmd.pred_dbgvpcmd = nullptr;
  cmd.opt2_dbgvpcmd = 0;
  EXPECT_EQ(dbgvmci_close_incident(ctx(), nullptr), 0);
  EXPECT_EQ(kgegec(repo.gp(), 1), 48419);
  kgeres_where(repo.gp(), "test");
}

}  // namespace

namespace {

// Whether another process can take the engine's lock of a relation now.
int otherProcessLocks(rt::Repo &repo, const char *rel) {
  pid_t pid = fork();
  if (pid == 0) {
    dbgrmlmlr *lr = nullptr;
    int err = 0;
    kge_protect(repo.gp(), [&] { dbgrmlmal_acquire_lock(repo.ctx(), &lr, rel, DBGRMLM_MODE, 0, nullptr); },
                [&](int) { err = 1; });
    _exit(err ? 1 : 0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 2;
}

TEST_F(Interp, BackupHoldsOffOtherWritersUntilItEnds) {
  stmts("set homepath -path " + repo.home());
  ASSERT_EQ(otherProcessLocks(repo, "INCIDENT"), 0);
  stmts("begin backup");
  ASSERT_NE(cienvp->backup_handle, nullptr);
  EXPECT_EQ(otherProcessLocks(repo, "INCIDENT"), 1);
  stmts("end backup");
  EXPECT_EQ(otherProcessLocks(repo, "INCIDENT"), 0);
}

}  // namespace

namespace {

std::string g_printed;

TEST_F(Interp, CreateAndShowReports) {
  stmts("set homepath -path " + repo.home());
  // Run r1 with enough findings that its report spans several blocks; r2
  // without a report.
  ASSERT_EQ(dbghms_create_hm_schema(ctx()), 1) << repo.take_errors();
  for (uint64_t id : {1, 2}) {
    dbghmm_runrec r;
    memset(&r, 0, sizeof r);
    r.run_id = id;
    std::string name = "r" + std::to_string(id);
    memcpy(r.run_name.text, name.data(), name.size());
    r.run_name.len = uint16_t(name.size());
    r.start_time.len = DBGHM_LEN_NOW;
    uint64_t got = 0;
    ASSERT_EQ(run([&] { dbghmm_create_run_record(ctx(), &r, &got); }), 0) << errors;
  }
  for (uint64_t i = 0; i < 60; ++i) {
    dbghmm_fdgrec f;
    memset(&f, 0, sizeof f);
    f.fdg_id = 100 + i;
    f.run_id = 1;
    std::string name = "finding number " + std::to_string(i);
    memcpy(f.name.text, name.data(), name.size());
    f.name.len = uint16_t(name.size());
    f.create_time.len = DBGHM_LEN_NOW;
    uint64_t got = 0;
    ASSERT_EQ(run([&] { dbghmm_create_fdg_record(ctx(), &f, &got); }), 0) << errors;
  }
  EXPECT_EQ(stmts("create report HM_RUN r1"), "");
  std::string body = qt::read_file(repo.home() + "/hm/HMREPORT_r1.hm");
  EXPECT_GT(body.size(), 8096u * 2);
  EXPECT_NE(body.find("<FINDING_NAME>finding number 59</FINDING_NAME>"), std::string::npos);
  EXPECT_EQ(stmts("show report hm_run r1"), body);
  EXPECT_EQ(stmts("show report hm_run r2"), "");
  struct Case {
    const char *stmt, *err;
  } cases[] = {
      {"create report nosuch r1", "DUD-48492"},
      {"show report nosuch r1", "DUD-48492"},
      // The create callback answers 0 and keeps its error.
      {"create report hm_run bad", "DUD-48614"},
      {"show report hm_run bad", "DUD-48614"},
  };
  for (const Case &c : cases) EXPECT_EQ(stmts(c.stmt).rfind(c.err, 0), 0u) << c.stmt << stmts(c.stmt);
  // The viewer's test report type is bound: its create callback prints
  // through the context, its report file is absent here.
  dbgc_printf_fn saved = ctx()->printf_out;
  ctx()->printf_out = rt::capture_into<&g_printed>;

  g_printed.clear();
  EXPECT_EQ(stmts("create report viewer r7"), "");
  ctx()->printf_out = saved;
  EXPECT_EQ(g_printed, "Create report for id r7\n");
  EXPECT_EQ(stmts("show report viewer r7").find("DUD-48492"), std::string::npos);
}

}  // namespace
