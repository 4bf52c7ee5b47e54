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
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/language/dbgvapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"
#include "platform/runtime/slrt.h"

namespace {

constexpr int32_t kErrAutoshell = 48471, kErrBrowserLen = 48491, kErrHelp = 48433, kShellFail = 7218;
constexpr size_t kPrefixMax = 4096;

using dbgcfr::fac;

const dbgvpcmd &cmdOf(const dbgvgstmt *stmt) { return stmt->pctx_dbgvgstmt.cmd_dbgvpctx; }
bool tracing(dbgc *ctx) { return dbgtPointCtl(ctx, dbgfGid(1, DBGF_KIND_COMP, 25), 5, 0, 0) != 0; }

std::string g_shell;  // the user's shell, fixed at first use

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
    if (waitpid(pid, &st, 0) >= 0) return st;
    if (errno != EINTR) return -1;
  }
}

// Runs argv (argv[0] a path) with stdin/stdout replaced where given.
pid_t start(const char *const *argv, int in, int out, int closefd) {
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  // The interpreter waits for this child: when it is killed meanwhile, the
  // child is told to end instead of holding the terminal as an orphan.
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
  signal(SIGINT, SIG_DFL);
  signal(SIGQUIT, SIG_DFL);
  if (in >= 0 && dup2(in, 0) < 0) _exit(127);
  if (out >= 0 && dup2(out, 1) < 0) _exit(127);
  if (in > 2) close(in);
  if (out > 2) close(out);
  if (closefd >= 0) close(closefd);
  execv(argv[0], const_cast<char *const *>(argv));
  _exit(127);
}

// The parent ignores the interrupt and quit keys while a child runs, as
// the C library's system() does.
struct HoldSignals {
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

void fail(slerc *se, int status, int err) {
  se->slercoer = kShellFail;
  se->slercose[0] = uint32_t(status);
  se->slercose[1] = uint32_t(err);
}

// A setting written into the exec text of the second interpreter: its
// statements take the rest of the line up to ";" as the value, so a value
// that holds a statement end or a line end cannot be handed over.
bool representable(const char *v) { return !strpbrk(v, ";\n\r\t"); }

// HELP texts: a blank line, the usage (long ones go on over more lines),
// the purpose, optional argument, option and note sections, examples.
struct Topic {
  uint32_t id;
  const char *usage;     // the first usage line
  const char *more;      // further usage lines
  const char *purpose;
  const char *sections;  // "  Options:" and the like, each ending in a blank line
  const char *examples;
};
constexpr Topic kTopics[] = {
    {29, "SPOOL [<filename> [APPEND] | OFF]", "",
     "Direct the results to a file. Without APPEND an existing file of\n"
     "           that name is replaced. SPOOL OFF ends the spooling.",
     "  Notes:\n"
     "    The default extension of the file is \".hvo\".\n\n",
     "    spool myfile\n    spool myfile append\n    spool off\n"},
    {24, "SET ECHO <ON | OFF>", "",
     "Turn the echo of the statements read from a script on or off.", "",
     "    set echo on\n    set echo off\n"},
    {4, "EXIT | QUIT", "", "Leave the interpreter.", "", "    exit\n    quit\n"},
    {9, "SHOW CATALOG", "", "Show the relation files of the current home.", "", "    show catalog\n"},
    {16, "SHOW ALERT [-p <predicate_string>]  [-term]",
     "\n             [ [-tail [num] [-f]] | [-file <alert_file_name>] ]",
     "Show the alert log of the current home: each message with its time\n"
     "           stamp, the time only when at least a second has passed since\n"
     "           the last one shown. With several homes a menu chooses the home.",
     "  Options:\n"
     "    -p:    only the messages that match the predicate, over the fields\n"
     "           of the relation ALERT_EXT.\n"
     "    -term: write the messages to the terminal instead of opening them\n"
     "           in the editor.\n"
     "    -tail: show the last num messages (10 by default); with -f keep\n"
     "           waiting for new messages. Only with one home.\n"
     "    -file: read the named alert log file instead of the home's.\n\n",
     "    show alert\n"
     "    show alert -p \"message_text like '%error%'\"\n"
     "    show alert -tail 20\n"
     "    show alert -tail -f\n"
     "    show alert -term\n"},
    {19, "HOST [\"host_command_string\"]", "",
     "Run a command of the operating system in the user's shell (SHELL,\n"
     "           else /bin/sh). Without a command an interactive shell starts;\n"
     "           EXIT in it comes back here.",
     "", "    host\n    host \"ls -l\"\n"},
    {13, "QUERY [(field1, field2, ...)] <relation_name>",
     "\n        [-p <predicate_string>] [-orderby field1, ... [DESC]]",
     "Show the rows of a relation of the current home.",
     "  Options:\n"
     "    -p:       only the rows that match the predicate.\n"
     "    -orderby: sort the rows by the fields given.\n\n",
     "    query incident\n"
     "    query (incident_id, create_time) incident -p \"incident_id > 10\"\n"},
    {78, "SELECT [* | field1, ...] FROM <relation_name>",
     "\n        [WHERE <predicate_string>] [ORDER BY field1, ... [DESC]]\n"
     "        [GROUP BY field1, ...] [HAVING <predicate_string>]",
     "Show fields of the rows of one or two relations of the current home.", "",
     "    select * from incident\n"
     "    select incident_id, create_time from incident where incident_id > 10\n"},
    {12, "DESCRIBE <relation_name> [-SURROGATE]", "",
     "Show the fields of a relation with their types and lengths.",
     "  Options:\n"
     "    -surrogate: show the surrogate values of the fields too.\n\n",
     "    describe incident\n"},
    {18, "<RUN | @ | @@> <script_name>", "",
     "Run the statements of a script file; the default extension is \".hvi\".\n"
     "           @@ looks for the script in the directory of the running one.",
     "", "    run myscript\n    @myscript\n"},
    {10, "SET HOMES | HOME| HOMEPATH <homepath_str1 homepath_str2 ...>", "",
     "Choose the homes the commands work on. Each text selects the homes\n"
     "           of the current base whose path holds it.",
     "", "    set homepath diag/kalvo/db1\n    set homes db1 db2\n"},
    {21, "DEFINE <variable_name> <variable_value>", "",
     "Define a variable; ~variable_name as a word of a statement (not\n"
     "           inside a quoted text) is replaced by its value.", "",
     "    define inc 10\n    show incdir ~inc\n"},
    {22, "UNDEFINE <variable_name>", "", "Remove a variable.", "", "    undefine inc\n"},
    {23, "LIST DEFINE", "", "List the variables with their values.", "", "    list define\n"},
    {14, "SHOW INCIDENT [-p <predicate_string>]",
     "\n              [-mode <BASIC | BRIEF | DETAIL>]\n"
     "              [-orderby field1, field2, ... [DESC]]\n"
     "              [-last <num> | -all]",
     "Show the incidents of the homes in use.",
     "  Options:\n"
     "    -p:       only the incidents that match the predicate.\n"
     "    -mode:    BASIC (the default), BRIEF or DETAIL.\n"
     "    -orderby: sort by the fields given.\n"
     "    -last:    only the last num incidents; -all shows every one.\n\n",
     "    show incident\n"
     "    show incident -mode detail -p \"incident_id = 10\"\n"},
    {27, "IMPORT <file_name> [-dir dir_name]", "",
     "Load the rows of an export file into its relation of the current\n"
     "           home.", "",
     "    import incident.dmp -dir /tmp\n"},
    {28, "EXPORT <relation_name> [-p <predicate_string>]",
     "\n       [-file <file_name>] [-dir <dir_name>] [-overwrite]",
     "Write the rows of a relation of the current home to an export file.", "",
     "    export incident -p \"incident_id > 10\" -file inc.dmp\n"},
    {34, "SHOW INCDIR [id1 | id1 id2]:", "",
     "List the files of the incident directories of the current home; with\n"
     "           one id those of that incident, with two those of the range.",
     "", "    show incdir\n    show incdir 10\n    show incdir 10 20\n"},
    {33, "SWEEP <ALL | id1 | id1 id2 | -RESWEEP>", "",
     "Move staged incidents into the relations of the current home.",
     "  Options:\n    -resweep: sweep again the incidents already swept.\n\n",
     "    sweep all\n    sweep 10 20\n"},
    {36, "CREATE REPORT <report_type> <report_id>", "",
     "Create a report of a component. The report type is HM_RUN, the\n"
     "           report id the name of the run.",
     "", "    create report hm_run run_1\n"},
    {70, "CREATE STAGING XMLSCHEMA [arguments]", "",
     "Write the XML Schema of the staging documents.", "", "    create staging xmlschema\n"},
    {35, "SHOW REPORT <report_type> <report_id>", "",
     "Show a report created by CREATE REPORT, in the browser when one\n"
     "           is set.", "",
     "    show report hm_run run_1\n"},
    {39, "SHOW HM_RUN [-p <predicate_string>]", "",
     "Show the health-check runs of the current home.", "",
     "    show hm_run\n    show hm_run -p \"run_id = 1\"\n"},
    {40, "SET CONTROL (<purge_policy>=<value>, ...)", "",
     "Set the retention of the current home, in hours.",
     "  Arguments:\n"
     "    SHORTP_POLICY: hours kept for short-lived files.\n"
     "    LONGP_POLICY:  hours kept for long-lived files.\n\n",
     "    set control (shortp_policy = 360)\n"},
    {41, "SHOW CONTROL", "", "Show the control row of the current home.", "", "    show control\n"},
    {6, "SHOW TRACE [(projection_list)]  <[file1 file2 ...] |",
     "\n             [-i id1 id2 ...] | [-path path1 path2 ...]>\n"
     "             [-xp \"path_predicate\"] [-xr \"display_path\"]\n"
     "             [-t 'time' seconds_before seconds_after]\n"
     "             [-type <TEXT | XML | XMLELEM>] [-plain] [-term] [-check]",
     "Show trace records of trace files, of incidents or of directories.\n"
     "           Without -term the records are written to a file that opens\n"
     "           in the editor.",
     "  Options:\n"
     "    -i:     the trace files of the incidents.\n"
     "    -path:  the trace files under the directories.\n"
     "    -xp:    only the records that match the path predicate.\n"
     "    -xr:    the display path.\n"
     "    -t:     the records around a time.\n"
     "    -type:  the output format, TEXT by default.\n"
     "    -plain: the records without their metadata.\n"
     "    -term:  write to the terminal.\n"
     "    -check: read and check the records without showing them.\n\n",
     "    show trace file1.trc\n"
     "    show trace -i 10 -term\n"
     "    show trace (nm, id) file1.trc -type xml\n"},
    {7, "SHOW TRACEFILE [file1 file2 ...] [-rt | -t]",
     "\n               [-i id1 id2 ...] [-path path1 path2 ...]",
     "List the trace files of the homes in use.",
     "  Options:\n"
     "    -rt: in reverse order of their times.\n"
     "    -t:  in order of their times, with the times shown.\n"
     "    -i:  the trace files of the incidents.\n\n",
     "    show tracefile\n    show tracefile %mmon% -rt\n"},
    {8, "SHOW TRACEMAP [(projection_list)]  <[file1 file2 ...] |",
     "\n                [-i id1 id2 ...] | [-path path1 path2 ...]>\n"
     "                [-level <num>] [-xp \"path_predicate\"] [-term]",
     "Show the structure of trace files: their sections and dumps.",
     "  Options:\n    -level: show the structure down to this depth.\n\n",
     "    show tracemap file1.trc\n    show tracemap file1.trc -level 2\n"},
    {37, "SET BROWSER <browser_program>", "",
     "Set the browser that SHOW REPORT uses (at most 32 characters).", "",
     "    set browser firefox\n"},
    {44, "SET EDITOR <editor_program>", "",
     "Set the editor that shows the output files of SHOW TRACE, SHOW ALERT\n"
     "           and MERGE; without it EDITOR is used, else vi.",
     "", "    set editor vi\n    set editor emacs\n"},
    {42, "SET ARRAYSIZE <num>", "",
     "Set how many rows are written before the output is flushed.", "", "    set arraysize 1\n"},
    {38, "SET COLUMN TEXT <num>", "", "Set the width of text columns in the output.", "",
     "    set column text 60\n"},
    {45, "SET BASE < base_str | -product <product_name> >", "",
     "Set the base the homes are chosen from; every home of the base is\n"
     "           then in use.",
     "", "    set base /u01/diag\n"},
    {46, "SHOW BASE [-product <product_name>]", "", "Show the current base, or that of a product.", "",
     "    show base\n    show base -product client\n"},
    {47, "SHOW HOMES | HOME | HOMEPATH", "\n             [-all | -base <base_str> | homepath_str1 ...]",
     "Show the homes in use, or with -all every home of the base.", "",
     "    show homes\n    show homes -all\n"},
    {49, "MERGE ALERT [(projection_list)]",
     "\n            [-t <time_stamp> seconds_before seconds_after]\n"
     "            [-p <predicate_string>] [-tfull | -tdiff | -tnone] [-term]",
     "Merge the alert logs of the homes in use in the order of their times.", "",
     "    merge alert\n    merge alert -term\n"},
    {50, "MERGE FILE  [(projection_list)] [file1 file2 ...]",
     "\n            [-alert] [-insert_incident] [-i id [from to]]\n"
     "            [-t <time_stamp> seconds_before seconds_after]\n"
     "            [-p <predicate_string>] [-tfull | -tdiff | -tnone] [-term]",
     "Merge trace files, with -alert also the alert log, in the order of\n"
     "           their times.",
     "", "    merge file file1.trc file2.trc\n    merge file -i 10 -alert\n"},
    {5, "ECHO [quoted_string]", "", "Print the text.", "", "    echo \"Hello\"\n"},
    {55, "PURGE [[-i <id1> | <id1> <id2>] |",
     "\n       [-age <mins> [-type <ALERT|INCIDENT|TRACE|CDUMP|HM>]]]",
     "Remove incidents and files of the current home: the incidents given,\n"
     "           or what is older than the age, else what the retention allows.",
     "", "    purge\n    purge -i 10 20\n    purge -age 60 -type incident\n"},
    {15, "SHOW PROBLEM [-p <predicate_string>]",
     "\n             [-orderby field1, field2, ... [DESC]] [-last <num> | -all]",
     "Show the problems of the homes in use.", "",
     "    show problem\n    show problem -p \"problem_id = 2\"\n"},
    {57, "CREATE HOME keyname=key_value [keyname=key_value ...]", "",
     "Create a home under a base.",
     "  Arguments:\n    base, product_type, product_id, instance_id.\n\n",
     "    create home base=/u01 product_type=kalvo product_id=db1 instance_id=inst1\n"},
    {58, "CREATE INCIDENT keyname=key_value [keyname=key_value ...]", "",
     "Create an incident in the current home.",
     "  Arguments:\n    problem_key, error_facility, error_number, error_message.\n\n",
     "    create incident problem_key=\"a key\" error_facility=dud error_number=1\n"},
    {59, "REGISTER INCIDENT FILE keyname=key_value [keyname=key_value ...]", "",
     "Register a file with an incident of the current home.",
     "  Arguments:\n    incident_id, file_name.\n\n",
     "    register incident file incident_id=10 file_name=/tmp/a.trc\n"},
    {63, "VIEW <file1 file2 ...>", "", "Show files in the editor, as SHOW TRACE with -plain.", "",
     "    view file1.trc\n"},
    {65, "[BEGIN | END] BACKUP", "",
     "Hold off other writers of the relations of the current home until\n"
     "           END BACKUP.",
     "", "    begin backup\n    end backup\n"},
    {66, "[BEGIN | END] BACKUP", "",
     "Hold off other writers of the relations of the current home until\n"
     "           END BACKUP.",
     "", "    begin backup\n    end backup\n"},
    {67, "CD <directory | TRACE | ALERT | CDUMP | INCIDENT | -I <incident_id>>", "",
     "Change the working directory and select the base and homes it lies\n"
     "           in. TRACE, ALERT, CDUMP and INCIDENT go to that directory of a\n"
     "           home in use, -I to the directory of an incident.",
     "", "    cd trace\n    cd -i 10\n"},
    {68, "REPAIR [RELATION | SCHEMA] name", "",
     "Repair a relation or the schema of the current home.", "", "    repair relation incident\n"},
    {74, "MIGRATE [RELATION <name> | SCHEMA]", "",
     "Bring a relation, or every relation, of the current home to the\n"
     "           current version.",
     "", "    migrate relation incident\n    migrate schema\n"},
    {73, "MIGRATE [RELATION <name> | SCHEMA]", "",
     "Bring a relation, or every relation, of the current home to the\n"
     "           current version.",
     "", "    migrate relation incident\n    migrate schema\n"},
    {76, "DELETE FROM <relation> [WHERE <predicate_string>]", "",
     "Delete rows of a relation of the current home.", "",
     "    delete from incident where incident_id = 10\n"},
    {77, "UPDATE <relation> SET {field1=val, ... } [WHERE <predicate_string>]", "",
     "Change rows of a relation of the current home.", "",
     "    update incident set {status=2} where incident_id = 10\n"},
    {75, "INSERT INTO <relation> (field_list) VALUES (values_list)", "",
     "Add a row to a relation of the current home.", "",
     "    insert into incident (incident_id, status) values (10, 2)\n"},
    {81, "CREATE [ OR REPLACE ] [ PUBLIC | PRIVATE ] VIEW viewname",
     "\n        [(column1, ...)] AS <select_statement>",
     "Create a view over relations of the current home.", "",
     "    create view v1 as select incident_id from incident\n"},
    {82, "DROP VIEW viewname", "", "Remove a view.", "", "    drop view v1\n"},
    {83, "SHOW DUMP <dump_name> [(projection_list)]",
     "\n          [file1 file2 ...] [-i id1 ...] [-path path1 ...] [-term] [-plain]",
     "Show the dumps of the given name in trace files.", "", "    show dump errorstack file1.trc\n"},
    {84, "SHOW SECTION <section_name> [(projection_list)]",
     "\n             [file1 file2 ...] [-i id1 ...] [-path path1 ...] [-term] [-plain]",
     "Show the sections of the given name in trace files.", "", "    show section open file1.trc\n"},
};

constexpr char kTermout[] =
    "\n  Usage: SET TERMOUT <ON | OFF> \n\n"
    "  Purpose: Turn output to the terminal on or off. This setting is\n"
    "           independent of spooling. That is, the output can be directed\n"
    "           to both terminal and a file at the same time.\n\n"
    "  Examples:  \n"
    "    set termout on \n"
    "    set termout off  \n\n\n";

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
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return;
  buf[n] = '\0';
  g_program = buf;
}

int dbgvcis_run_program(const char *const argv[], int detach, slerc *se) {
  memset(se, 0, sizeof *se);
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
      if (setsid() < 0 || fork() != 0) _exit(0);
      execv(argv[0], const_cast<char *const *>(argv));
      _exit(127);
    }
    waitFor(pid);
    return 1;
  }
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

size_t dbgvcis_self_exe(char *buf, size_t size) {
  std::string p = selfPath();
  snprintf(buf, size, "%s", p.c_str());
  return p.size() < size ? p.size() : 0;
}

int dbgvcis_slkhst(slerc *se, int cmd, const char *text) {
  const char *sh = shellPath();
  const char *argv[4] = {sh, nullptr, nullptr, nullptr};
  if (cmd) {
    argv[1] = "-fc";
    argv[2] = text ? text : "";
  }
  return dbgvcis_run_program(argv, 0, se);
}

int dbgvcis_host(dbgc *ctx, const char *text, int raise) {
  if (dbgr_flag(ctx, DBGR_F_TOOLCMD)) {
    dbgvciso_output(ctx, "%s\n", text ? text : "");
    return 1;
  }
  slerc se;
  if (dbgvcis_slkhst(&se, text && *text, text)) return 1;
  if (!raise) return 0;
  kgersc(ctx->gp, &se);
  std::string t = text ? text : "";
  if (!t.empty() && t.back() == '\n') t.pop_back();
  kgesec1(ctx->gp, fac(ctx), kErrAutoshell, KGE_TXT(t.data(), t.size()));
}

void dbgvcis_exec_shell_cmd(dbgc *ctx, dbgvgstmt *stmt) {
  cienv *env = cienvp;
  const dbgvpcmd &c = cmdOf(stmt);
  const dbgvlctx &lx = stmt->pctx_dbgvgstmt.lex_dbgvpctx;
  size_t n = lx.len_dbgvlctx < size_t(DBGVL_BUFSZ) ? size_t(lx.len_dbgvlctx) : size_t(DBGVL_BUFSZ);
  std::string text(lx.buf_dbgvlctx, strnlen(lx.buf_dbgvlctx, n));
  auto refuse = [&] { kgesec1(ctx->gp, fac(ctx), kErrAutoshell, KGE_TXT(text.data(), text.size())); };
  std::string prefix;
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
  std::string cmd = text.substr(0, text.find('|'));
  // The exec text ends at a bare double quote; a backslash keeps the next
  // character.
  std::string exec = "exec=";
  for (char ch : prefix + " " + cmd) {
    if (ch == '"' || ch == '\\') exec += '\\';
    exec += ch;
  }
  const char *user = c.text_dbgvpcmd ? c.text_dbgvpcmd : "";
  if (exec.size() > kPrefixMax) refuse();
  if (tracing(ctx)) {
    dbgvciso_output(ctx, "the pipe sep %s with len %d\n", "|", 1);
    dbgvciso_output(ctx, "the cmd is %s | %s\n", exec.c_str(), user);
  }
  if (dbgr_flag(ctx, DBGR_F_TOOLCMD)) {
    dbgvciso_output(ctx, "%s | %s\n", exec.c_str(), user);
    return;
  }
  // The second interpreter writes into the pipe; the user's shell command
  // reads it. A failure is silent, as for HOST.
  std::string self = selfPath();
  if (self.empty()) kgesec0(ctx->gp, fac(ctx), DBGVCI_ERR_UNSUPPORTED);
  const char *iargv[] = {self.c_str(), exec.c_str(), nullptr};
  const char *sargv[] = {shellPath(), "-fc", user, nullptr};
  int fds[2];
  if (pipe(fds) != 0) return;
  fflush(stdout);
  HoldSignals hold;
  pid_t a = start(iargv, -1, fds[1], fds[0]);
  pid_t b = start(sargv, fds[0], -1, fds[1]);
  close(fds[0]);
  close(fds[1]);
  if (a > 0) waitFor(a);
  if (b > 0) waitFor(b);
}

void dbgvcis_set_editor(dbgc *, dbgvgstmt *stmt) {
  cienv *env = cienvp;
  const char *name = cmdOf(stmt).text_dbgvpcmd;
  if (name && *name) {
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
  if (strlen(name) > 32) kgesec1(ctx->gp, fac(ctx), kErrBrowserLen, KGE_NUM(32));
  snprintf(env->browser, sizeof env->browser, "%s", name);
  env->flags |= CIENV_BROWSER_SET;
}

void dbgvcis_set_arraysize(dbgc *, dbgvgstmt *stmt) {
  cienv *env = cienvp;
  uint32_t n = cmdOf(stmt).number_dbgvpcmd;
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
        text = std::string("\n  Usage: ") + t.usage + t.more + "\n\n  Purpose: " + t.purpose + "\n\n" + t.sections +
               "  Examples:\n" + t.examples + "\n\n";
        break;
      }
  if (text.empty()) kgesec0(ctx->gp, fac(ctx), kErrHelp);
  dbgvciso_output(ctx, "%s", text.c_str());
}

}  // extern "C"
