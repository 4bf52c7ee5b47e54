// Settings (editor, browser, array size), the home path display, HELP, the
// shell runner, HOST and statements piped into a shell command. Outside
// programs run by argument vector: the user's command is one argument of
// "$SHELL -fc", never pasted into a larger command line, and the second
// interpreter of a piped statement is this program itself.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcint.h"
#include "diag/core/dbgf.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/interpreter/dbgvcix.h"
#include "diag/language/dbgvp.h"
#include "diag/repository/file/dbgrint.h"
#include "diag/trace/dbgt.h"
#include "kernel/kge.h"
#include "platform/runtime/slrt.h"

namespace {

// The first three are raised as errors on the facility that fac() gives; kShellFail is instead
// stored in an slerc by fail().
constexpr int32_t kErrAutoshell = 48471, kErrBrowserLen = 48491, kErrHelp = 48433, kShellFail = 7218;
// While this bit is set in the home context's flags, HOST and piped statements print the command
// they would run and start no process.
constexpr uint32_t kRepoCheck = 0x10;
// Bounds the settings prefix and, separately, the finished exec text after escaping.
constexpr size_t kPrefixMax = 4096;

kgefa *fac(dbgc *ctx) { return dbgc_fac(ctx); }
const dbgvpcmd &cmdOf(const dbgvgstmt *stmt) { return stmt->pctx_dbgvgstmt.cmd_dbgvpctx; }
bool tracing(dbgc *ctx) { return dbgtPointCtl(ctx, dbgfGid(1, DBGF_KIND_COMP, 25), 5, 0, 0) != 0; }

std::string g_shell;  // the user's shell, fixed at first use

// The returned pointer stays valid because g_shell is not changed once it is filled. An unset or
// empty SHELL gives /bin/sh, and a later change of the variable has no effect.
const char *shellPath() {
  if (g_shell.empty()) {
    const char *s = getenv("SHELL");
    g_shell = s && *s ? s : "/bin/sh";
  }
  return g_shell.c_str();
}

// The interpreter's own program, for the second interpreter; empty when
// the interpreter runs inside another program (which is not to be run
// again with an exec text).
std::string g_program;

std::string selfPath() { return g_program; }

// Waits for pid; the status as system() gives it, -1 when waiting failed.
int waitFor(pid_t pid) {
  int st = 0;
  for (;;) {
    // The result is the raw wait status and not the exit code: on Linux a child that exits with 3
    // gives 3 * 256 = 768.
    if (waitpid(pid, &st, 0) >= 0) return st;
    // A caught signal can interrupt the wait while the child still runs; giving up then would
    // leave the child unreaped.
    if (errno != EINTR) return -1;
  }
}

// Runs argv (argv[0] a path) with stdin/stdout replaced where given.
pid_t start(const char *const *argv, int in, int out, int closefd) {
  // Only the parent returns from here, with the child's pid or with -1 when fork failed, so
  // callers must test the result before they wait on it.
  pid_t pid = fork();
  if (pid != 0) return pid;
  // The parent may hold these signals ignored, and an ignored signal stays ignored across fork and
  // exec. Without the reset the command could not be stopped from the keyboard.
  signal(SIGINT, SIG_DFL);
  signal(SIGQUIT, SIG_DFL);
  if (in >= 0 && dup2(in, 0) < 0) _exit(127);
  if (out >= 0 && dup2(out, 1) < 0) _exit(127);
  // After dup2 the original descriptors are surplus. The test against 2 keeps a descriptor open
  // that already is one of the standard three.
  if (in > 2) close(in);
  if (out > 2) close(out);
  // The pipe end this child does not use. A reader that kept a copy of the write end would never
  // see the end of its input.
  if (closefd >= 0) close(closefd);
  execv(argv[0], const_cast<char *const *>(argv));
  // _exit skips the exit handlers and stdio buffers copied from the parent, which exit() would run
  // and flush a second time. The parent sees 127 as status 127 * 256 = 32512.
  _exit(127);
}

// The parent ignores the interrupt and quit keys while a child runs, as
// the C library's system() does.
struct HoldSignals {
  // The dispositions found on entry, put back by the destructor, so a caller that already ignored
  // a signal still does afterwards.
  struct sigaction oint{}, oquit{};
  HoldSignals() {
    struct sigaction ign{};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ign, &oint);
    sigaction(SIGQUIT, &ign, &oquit);
  }
  ~HoldSignals() {
    sigaction(SIGINT, &oint, nullptr);
    sigaction(SIGQUIT, &oquit, nullptr);
  }
};

// Keeps the raw wait status, or -1 when no child ran or the wait failed, in the first slot, and
// the errno value, or 0, in the second.
void fail(slerc *se, int status, int err) {
  se->slercoer = kShellFail;
  se->slercose[0] = uint32_t(status);
  se->slercose[1] = uint32_t(err);
}

// A setting written into the exec text of the second interpreter: its
// statements take the rest of the line up to ";" as the value, so a value
// that holds a statement end or a line end cannot be handed over.
bool representable(const char *v) { return !strpbrk(v, ";\n\r\t"); }

// HELP texts: usage lines; SET TERMOUT has its full text.
struct Topic {
  uint32_t id;
  const char *usage;
};
// Searched by id, so the order of rows is free. Ids 0, 2, 30, 56 and 64 are answered before the
// table is searched, and a row with one of them would never be reached.
constexpr Topic kTopics[] = {
    {29, "SPOOL [<filename> [APPEND] | OFF]"}, {24, "SET ECHO <ON | OFF>"}, {4, "EXIT | QUIT"},
    {9, "SHOW CATALOG"}, {16, "SHOW ALERT [-p <predicate_string>]  [-term]"}, {19, "HOST [\"host_command_string\"]"},
    {13, "QUERY [(field1, field2, ...)] <relation_name>"}, {78, "SELECT [* | field1, ...] FROM <relation_name>"},
    {12, "DESCRIBE <relation_name> [-SURROGATE]"}, {18, "<RUN | @ | @@> <script_name>"},
    {10, "SET HOMES | HOME| HOMEPATH <homepath_str1 homepath_str2 ...>"},
    {21, "DEFINE <variable_name> <variable_value>"}, {22, "UNDEFINE <variable_name>"}, {23, "LIST DEFINE"},
    {14, "SHOW INCIDENT [-p <predicate_string>]"}, {27, "IMPORT <file_name> [-dir dir_name]"},
    {28, "EXPORT <relation_name> [-p <predicate_string>]"}, {34, "SHOW INCDIR [id1 | id1 id2]:"},
    {33, "SWEEP <ALL | id1 | id1 id2 | -RESWEEP>"}, {36, "CREATE REPORT <report_type> <report_id>"},
    {70, "CREATE STAGING XMLSCHEMA [arguments]"}, {35, "SHOW REPORT <report_type> <report_id>"},
    {39, "SHOW HM_RUN [-p <predicate_string>]"}, {40, "SET CONTROL (<purge_policy>=<value>, ...)"},
    {41, "SHOW CONTROL"}, {6, "SHOW TRACE [(projection_list)]  <[file1 file2 ...] |"},
    {7, "SHOW TRACEFILE [file1 file2 ...] [-rt | -t]"}, {8, "SHOW TRACEMAP [(projection_list)]  <[file1 file2 ...] |"},
    {37, "SET BROWSER <browser_program>"}, {44, "SET EDITOR <editor_program>"}, {42, "SET ARRAYSIZE <num>"},
    {38, "SET COLUMN TEXT <num>"}, {45, "SET BASE < base_str | -product <product_name> >"},
    {46, "SHOW BASE [-product <product_name>]"}, {47, "SHOW HOMES | HOME | HOMEPATH"},
    {49, "MERGE ALERT [(projection_list)]"}, {50, "MERGE FILE  [(projection_list)] [file1 file2 ...]"},
    {5, "ECHO [quoted_string]"}, {55, "PURGE [[-i <id1> | <id1> <id2>] |"},
    {15, "SHOW PROBLEM [-p <predicate_string>]"}, {57, "CREATE HOME keyname=key_value [keyname=key_value ...]"},
    {58, "CREATE INCIDENT keyname=key_value [keyname=key_value ...]"},
    {59, "REGISTER INCIDENT FILE keyname=key_value [keyname=key_value ...]"}, {63, "VIEW <file1 file2 ...>"},
    {65, "[BEGIN | END] BACKUP"}, {66, "[BEGIN | END] BACKUP"}, {68, "REPAIR [RELATION | SCHEMA] name"},
    {74, "MIGRATE [RELATION <name> | SCHEMA]"}, {73, "MIGRATE [RELATION <name> | SCHEMA]"},
    {76, "DELETE FROM <relation> [WHERE <predicate_string>]"},
    {77, "UPDATE <relation> SET {field1=val, ... } [WHERE <predicate_string>]"},
    {75, "INSERT INTO <relation> (field_list) VALUES (values_list)"},
    {81, "CREATE [ OR REPLACE ] [ PUBLIC | PRIVATE ] VIEW viewname"}, {82, "DROP VIEW viewname"},
    {83, "SHOW DUMP <dump_name> [(projection_list)]"}, {84, "SHOW SECTION <section_name> [(projection_list)]"},
};

constexpr char kTermout[] =
    "\n  Usage: SET TERMOUT <ON | OFF> \n\n"
    "  Purpose: Turn output to the terminal on or off. This setting is\n"
    "           independent of spooling. That is, the output can be directed\n"
    "           to both terminal and a file at the same time.\n\n"
    "  Examples:  \n"
    "    set termout on \n"
    "    set termout off  \n\n\n";

// These lists are only printed, in the order written. Nothing ties them to kTopics, so a new
// command is entered in each place separately.
const char *const kMain[] = {"CREATE REPORT", "ECHO", "EXIT", "HELP", "HOST", "ZMW", "PURGE", "RUN", "SET BASE",
                             "SET BROWSER", "SET CONTROL", "SET ECHO", "SET EDITOR",
                             "SET HOMES | HOME | HOMEPATH", "SET TERMOUT", "SHOW ALERT", "SHOW BASE", "SHOW CONTROL",
                             "SHOW HM_RUN", "SHOW HOMES | HOME | HOMEPATH", "SHOW INCDIR", "SHOW INCIDENT",
                             "SHOW PROBLEM", "SHOW REPORT", "SHOW TRACEFILE", "SPOOL"};
const char *const kExtended[] = {"BEGIN BACKUP", "CD", "CREATE STAGING XMLSCHEMA", "CREATE VIEW", "GXK", "DEFINE",
                                 "DELETE", "DESCRIBE", "DROP VIEW", "END BACKUP", "INSERT", "LIST DEFINE",
                                 "MERGE ALERT", "MERGE FILE", "MIGRATE", "QUERY", "REPAIR", "SELECT", "SET COLUMN",
                                 "SHOW CATALOG", "SHOW DUMP", "SHOW SECTION", "SHOW TRACE", "SHOW TRACEMAP", "SWEEP",
                                 "UNDEFINE", "UPDATE", "VIEW"};
const char *const kHidden[] = {"CREATE HOME", "CREATE INCIDENT", "REGISTER INCIDENT FILE"};

template <size_t N>
std::string topicList(const char *const (&names)[N], const char *note) {
  std::string s = "\n HELP [topic]\n   Available Topics:\n";
  for (const char *n : names) s += std::string("        ") + n + "\n";
  if (note) s += note;
  return s + "\n";
}

}  // namespace

extern "C" {

const char *dbgvcis_shell(void) { return shellPath(); }

void dbgvci_set_program(void) {
  char buf[4096];
  // readlink writes no terminator, hence the byte held back and the explicit zero below. On
  // failure g_program stays empty, and piped statements are then refused as unsupported.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return;
  buf[n] = '\0';
  g_program = buf;
}

// Returns 1 only for a zero wait status; otherwise 0 with se filled in. With detach, 1 says no
// more than that the first fork worked, as nothing reports back from the grandchild.
int dbgvcis_run_program(const char *const argv[], int detach, slerc *se) {
  memset(se, 0, sizeof *se);
  // Text still in the stdio buffer would otherwise appear after the child's own output.
  fflush(stdout);
  if (detach) {
    // A grandchild in its own session: nobody waits for it, and it keeps
    // running when this interpreter ends.
    pid_t pid = fork();
    if (pid < 0) {
      fail(se, -1, errno);
      return 0;
    }
    if (pid == 0) {
      // A fresh child leads no process group, so setsid can succeed. The middle process then exits
      // whether the second fork worked or not, and only the grandchild goes on to execv.
      if (setsid() < 0 || fork() != 0) _exit(0);
      execv(argv[0], const_cast<char *const *>(argv));
      _exit(127);
    }
    // Returns quickly, because the middle process exits at once; the wait is there to reap it.
    waitFor(pid);
    return 1;
  }
  // Set before the fork, so there is no moment in which an interrupt meant for the child would
  // also end the interpreter.
  HoldSignals hold;
  pid_t pid = start(argv, -1, -1, -1);
  if (pid < 0) {
    fail(se, -1, errno);
    return 0;
  }
  int st = waitFor(pid);
  // Any nonzero status counts as failure, be it an exit code or a signal. errno means something
  // only when the wait itself failed.
  if (st != 0) {
    fail(se, st, st < 0 ? errno : 0);
    return 0;
  }
  return 1;
}

// Returns the length without the terminator, or 0 when the path is unknown or does not fit: a path
// of 20 characters needs a size of at least 21.
size_t dbgvcis_self_exe(char *buf, size_t size) {
  std::string p = selfPath();
  snprintf(buf, size, "%s", p.c_str());
  return p.size() < size ? p.size() : 0;
}

// With cmd zero the shell starts without arguments and reads the interpreter's own standard input;
// otherwise it runs text as one command and ends.
int dbgvcis_slkhst(slerc *se, int cmd, const char *text) {
  memset(se, 0, sizeof *se);
  const char *sh = shellPath();
  const char *argv[4] = {sh, nullptr, nullptr, nullptr};
  if (cmd) {
    // In a POSIX shell -f turns off file name expansion; in a csh it skips the startup file.
    argv[1] = "-fc";
    argv[2] = text ? text : "";
  }
  fflush(stdout);
  HoldSignals hold;
  pid_t pid = start(argv, -1, -1, -1);
  if (pid < 0) {
    fail(se, -1, errno);
    return 0;
  }
  int st = waitFor(pid);
  if (st != 0) {
    fail(se, st, st < 0 ? errno : 0);
    return 0;
  }
  return 1;
}

int dbgvcis_host(dbgc *ctx, const char *text, int raise) {
  dbgrhvdctx *h = dbgr_hvd(ctx);
  if (h && (h->flags & kRepoCheck)) {
    dbgvciso_output(ctx, "%s\n", text ? text : "");
    return 1;
  }
  slerc se;
  // The signal hold lives inside this call, so the dispositions are already restored when an error
  // is raised below.
  if (dbgvcis_slkhst(&se, text && *text, text)) return 1;
  if (!raise) return 0;
  kgersc(ctx->gp, &se);
  std::string t = text ? text : "";
  // Only the copy used in the error loses its trailing newline; the command was run with the text
  // as given.
  if (!t.empty() && t.back() == '\n') t.pop_back();
  kgesec1(ctx->gp, fac(ctx), kErrAutoshell, KGE_TXT(t.data(), t.size()));
}

// Splits "statement | command": a second interpreter runs the statement and the user's shell runs
// the command. The new process shares none of this one's settings, so they are sent ahead as SET
// statements.
void dbgvcis_exec_shell_cmd(dbgc *ctx, dbgvgstmt *stmt) {
  cienv *env = cienvp;
  const dbgvpcmd &c = cmdOf(stmt);
  const dbgvlctx &lx = stmt->pctx_dbgvgstmt.lex_dbgvpctx;
  // The length is capped at the buffer size and strnlen stops at the first zero byte, so neither a
  // large length nor a missing terminator leads past the buffer.
  size_t n = lx.len_dbgvlctx < size_t(DBGVL_BUFSZ) ? size_t(lx.len_dbgvlctx) : size_t(DBGVL_BUFSZ);
  std::string text(lx.buf_dbgvlctx, strnlen(lx.buf_dbgvlctx, n));
  auto refuse = [&] { kgesec1(ctx->gp, fac(ctx), kErrAutoshell, KGE_TXT(text.data(), text.size())); };
  std::string prefix;
  // fmt must hold exactly one %s. The whole value is checked before the precision in fmt cuts it.
  auto add = [&](const char *fmt, const char *v) {
    if (!representable(v)) refuse();
    char buf[kPrefixMax];
    snprintf(buf, sizeof buf, fmt, v);
    prefix += buf;
  };
  dbgvcis_homelist *hl = env->home_list;
  if ((env->flags & CIENV_BASE_SET) && hl) add("set base %.365s;", hl->base);
  if (hl && hl->homepath_text[0]) add("set homepath %.443s;", hl->homepath_text);
  if (env->editor[0]) add("set editor %s;", env->editor);
  if (prefix.size() >= kPrefixMax) refuse();
  // For "show homes | wc -l" this keeps "show homes ". Without a bar, find gives npos and the
  // whole text is kept. The shell's half comes from the parsed command below.
  std::string cmd = text.substr(0, text.find('|'));
  // The exec text ends at a bare double quote; a backslash keeps the next
  // character.
  std::string exec = "exec=";
  // The statement echo "a" is sent as echo \"a\". The prefix is escaped in the same pass, so
  // quotes and backslashes in a setting also arrive unchanged.
  for (char ch : prefix + " " + cmd) {
    if (ch == '"' || ch == '\\') exec += '\\';
    exec += ch;
  }
  const char *user = c.text_dbgvpcmd ? c.text_dbgvpcmd : "";
  // Measured after escaping, so each quote or backslash counts twice, and "exec=" takes 5
  // characters.
  if (exec.size() > kPrefixMax) refuse();
  if (tracing(ctx)) {
    dbgvciso_output(ctx, "the pipe sep %s with len %d\n", "|", 1);
    dbgvciso_output(ctx, "the cmd is %s | %s\n", exec.c_str(), user);
  }
  dbgrhvdctx *h = dbgr_hvd(ctx);
  if (h && (h->flags & kRepoCheck)) {
    dbgvciso_output(ctx, "%s | %s\n", exec.c_str(), user);
    return;
  }
  // The second interpreter writes into the pipe; the user's shell command
  // reads it. A failure is silent, as for HOST.
  std::string self = selfPath();
  // Raised before the pipe is opened and the signals are held, so there is nothing to undo.
  if (self.empty()) kgesec0(ctx->gp, fac(ctx), DBGVCI_ERR_UNSUPPORTED);
  const char *iargv[] = {self.c_str(), exec.c_str(), nullptr};
  const char *sargv[] = {shellPath(), "-fc", user, nullptr};
  int fds[2];
  if (pipe(fds) != 0) return;
  fflush(stdout);
  HoldSignals hold;
  // The first child gets the write end as its output and closes the read end; the second is the
  // mirror image.
  pid_t a = start(iargv, -1, fds[1], fds[0]);
  pid_t b = start(sargv, fds[0], -1, fds[1]);
  // The parent must drop both ends before it waits. While it held the write end, the shell command
  // would never see end of input and the second wait would hang; while it held the read end, the
  // writer would get no SIGPIPE when a command such as head quits early.
  close(fds[0]);
  close(fds[1]);
  // start() gives -1 on failure, and waitpid(-1) would wait for any child at all.
  if (a > 0) waitFor(a);
  if (b > 0) waitFor(b);
}

void dbgvcis_set_editor(dbgc *, dbgvgstmt *stmt) {
  cienv *env = cienvp;
  const char *name = cmdOf(stmt).text_dbgvpcmd;
  if (name && *name) {
    // A name longer than the field is cut to fit and still terminated.
    snprintf(env->editor, sizeof env->editor, "%s", name);
    env->flags |= CIENV_EDITOR_SET;
  } else {
    env->flags &= ~CIENV_EDITOR_SET;
  }
}

void dbgvcis_set_browser(dbgc *ctx, dbgvgstmt *stmt) {
  cienv *env = cienvp;
  const char *name = cmdOf(stmt).text_dbgvpcmd;
  if (!name) name = "";
  // Checked before anything is stored, so a refused name leaves the old browser in place. 32
  // characters pass, 33 do not; an empty name is stored like any other.
  if (strlen(name) > 32) kgesec1(ctx->gp, fac(ctx), kErrBrowserLen, KGE_NUM(32));
  snprintf(env->browser, sizeof env->browser, "%s", name);
  env->flags |= CIENV_BROWSER_SET;
}

void dbgvcis_set_arraysize(dbgc *, dbgvgstmt *stmt) {
  cienv *env = cienvp;
  uint32_t n = cmdOf(stmt).number_dbgvpcmd;
  // Zero leaves both the size and the flag as they were.
  if (!n) return;
  env->arraysize = n;
  env->flags |= CIENV_ARRAYSIZE_SET;
}

void dbgvcis_show_homepath(dbgc *ctx, dbgvgstmt *) {
  cienv *env = cienvp;
  dbgvciso_output(ctx, "%s\n", env->home_list ? env->home_list->homepath_text : "");
}

void dbgvcis_help(dbgc *ctx, dbgvgstmt *stmt) {
  uint32_t topic = cmdOf(stmt).help_dbgvpcmd;
  std::string text;
  if (topic == 30 || topic == 0)
    text = topicList(kMain, " Note: Type HELP EXTENDED to see the list of extended commands,\n"
                            "       which are meant for the maker's own use.\n");
  else if (topic == 56)
    text = topicList(kExtended, nullptr);
  else if (topic == 64)
    text = topicList(kHidden, nullptr);
  else if (topic == 2)
    text = kTermout;
  else
    for (const Topic &t : kTopics)
      if (t.id == topic) {
        text = std::string("\n  Usage: ") + t.usage + "\n\n\n";
        break;
      }
  // Every branch above yields some text, so an empty string means that no table row has this id.
  if (text.empty()) kgesec0(ctx->gp, fac(ctx), kErrHelp);
  dbgvciso_output(ctx, "%s", text.c_str());
}

}  // extern "C"
