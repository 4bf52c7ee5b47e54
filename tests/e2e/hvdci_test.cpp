// Black-box runs of the hvdci program in its own temporary directory and
// environment: command-line options, a terminal session under a
// pseudo-terminal, scripts and spooling.
#include "qt_paths.h"
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/pty.h"
#include "support/testutil.h"

namespace {

const std::string kUsage =
    "Syntax:\n"
    "   hvdci [-help] [script=script_filename] \n"
    "         [exec = \"one_command [;one_command;...]\"]\n"
    "\n"
    "Options      Description                     (Default)\n"
    "-----------------------------------------------------------------\n"
    "script       script file name                (None)           \n"
    "help         help on the command options     (None)           \n"
    "exec         exec a set of commands          (None)           \n"
    "-----------------------------------------------------------------\n";

const std::string kBanner = "\nHVDCI: Release 12.1.0.0.0\n\nNo HVD base is set\n";

std::string pad(const std::string &s) {
  std::string r = s;
  r.resize(30, ' ');
  return r;
}

class Hvdci : public ::testing::Test {
 protected:
  qt::TempDir dir;

  std::vector<std::string> env() {
    std::vector<std::string> e = {"PATH=/usr/bin:/bin", "TALVEK_HOME=" + (dir / "talvek"), "HOME=" + dir.path()};
    qt::add_sanitizer_env(e);
    return e;
  }
  // Runs hvdci in the temporary directory with standard input empty.
  qt::RunResult run(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir.path(), QUILL_HVDCI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return qt::run(argv, env(), dir.path());
  }
  void write(const std::string &name, const std::string &text) {
    std::ofstream(dir / name) << text;
  }
};

using qt::Pty;

TEST_F(Hvdci, HelpPrintsTheUsageOnly) {
  auto r = run({"-help"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.err, "");
}

// Start-up maps no library that only some statements need: the XML
// libraries (and ICU behind them) are loaded by the first XML use, and the
// C++ library is linked in.
TEST_F(Hvdci, StartUpLoadsNoXmlLibrary) {
  for (const char *arg : {"-help", "exec=select count(*) from incident"}) {
    SCOPED_TRACE(arg);
    std::vector<std::string> e = env();
    e.push_back("LD_DEBUG=files");
    std::vector<std::string> argv = {QUILL_HVDCI_PATH, arg};
    qt::RunResult r = qt::run(argv, e, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("file=libc.so.6"), std::string::npos) << "LD_DEBUG said nothing: " << r.err;
    for (const char *lib : {"libxml2", "libxslt", "libicu"}) EXPECT_EQ(r.err.find(lib), std::string::npos) << lib;
#ifndef QUILL_SANITIZE
    EXPECT_EQ(r.err.find("libstdc++"), std::string::npos);
#endif
  }
}

// The linked-in C++ library stays private: the shared one that ICU loads
// must not bind to its entries (two halves of one library state), while
// the runtime stays exported to the libraries the program loads.
TEST_F(Hvdci, ExportsTheRuntimeButNoCxxLibraryEntry) {
  const std::string nm = "/usr/bin/nm";
  if (!qt::exists(nm)) GTEST_SKIP() << "nm is not installed";
  qt::RunResult r = qt::run({nm, "-D", "--defined-only", QUILL_HVDCI_PATH}, {"PATH=/usr/bin:/bin"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  for (const std::string &l : qt::lines(r.out)) names.push_back(l.substr(l.rfind(' ') + 1));
  auto has = [&](const char *n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  for (const char *n : {"dbgvci_main_int", "kgesin", "dbgc_new_diagctx", "dbgrlWriteAlertText", "lmsaicmt"})
    EXPECT_TRUE(has(n)) << n;
  for (const char *n : {"__cxa_throw", "__cxa_begin_catch", "__gxx_personality_v0", "_ZSt9terminatev",
                        "_Znwm", "_Unwind_RaiseException"})
    EXPECT_FALSE(has(n)) << n;
}

// A statement that loads the XML libraries, and with them ICU and its
// shared C++ library, leaves the program's own error unwinding working:
// later statements still fail and recover as they should.
TEST_F(Hvdci, ErrorsStillUnwindAfterTheXmlLibrariesAreLoaded) {
  const std::string example = std::string(QUILL_FIXTURE_DIR) + "/../examples/hvd_incident";
  const std::string base = dir / "base";
  ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
  qt::RunResult made = qt::run({example, base}, env(), dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
  write("s.hvi", "set base " + base + "\nzmw create package incident 1\nzmw generate package 1 in " + dir.path() +
                     "\nshow incident -bogus\nshow homes\n");
  std::vector<std::string> e = env();
  e.push_back("LD_DEBUG=files");
  qt::RunResult r = qt::run({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" script=s.hvi", dir.path(), QUILL_HVDCI_PATH},
                            e, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("file=libxml2"), std::string::npos) << "no statement loaded the XML libraries";
  EXPECT_NE(r.out.find("Generated package 1 in file"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("DUD-48415"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("diag/kalvo/app/app1"), std::string::npos) << r.out;
}

TEST_F(Hvdci, CommandLineErrorsEndWithFailure) {
  // A joined command line of 2048 characters is refused.
  auto r = run({"exec=" + std::string(2042, 'x')});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("DUD-48414"), std::string::npos) << r.err;
  // One character less fits and runs as a statement (a syntax error).
  r = run({"exec=" + std::string(2041, 'x')});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("DUD-48415"), std::string::npos);
  // An option that is not in the table: the library says why.
  r = run({"nosuch=1"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("nosuch"), std::string::npos);
  // A script that cannot be opened.
  r = run({"script=missing"});
  EXPECT_EQ(r.status, 255);
}

TEST_F(Hvdci, ExecTextRunsWithoutBannerOrPrompt) {
  auto r = run({"exec=define x '1';define x '2';list define"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "DUD-48440: variable x is already defined\n" + pad("NAME") + " " + pad("VALUE") + "\n" +
                       pad("x") + " " + pad("1") + "\n1 variables defined\n");
  // The option in capitals and with blanks around "=".
  r = run({"EXEC", "=", "echo 'a';echo 'b'"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "a\nb\n");
  // "exec" inside another word is no option: the script runs, not its name.
  write("myexec.hvi", "echo 'from the script'\n");
  r = run({"script=myexec.hvi"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner + "from the script\n");
}

TEST_F(Hvdci, TerminalSession) {
  Pty s({QUILL_HVDCI_PATH}, env(), dir.path());
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.expect_tail(kBanner + "hvdci> ")) << s.out();
  s.send("list \\\n");
  ASSERT_TRUE(s.expect_tail("2> ")) << s.out();
  s.send("define\n");
  ASSERT_TRUE(s.expect_tail("0 variables defined\nhvdci> ")) << s.out();
  s.send("echo \"a # b\" # the rest is a comment\n");
  ASSERT_TRUE(s.expect_tail("a # b\nhvdci> ")) << s.out();
  s.send("# a line of comment only\n");
  ASSERT_TRUE(s.expect_tail("hvdci> ")) << s.out();
  EXPECT_EQ(s.out().substr(s.out().size() - 14), "hvdci> hvdci> ");
  s.send("set tracepath x\n");
  ASSERT_TRUE(s.expect_tail("DUD-48427: a statement was given where a predicate, path, display path or function "
                            "was expected, or the command is not supported here\nhvdci> "))
      << s.out();
  s.send("show incident\n");
  ASSERT_TRUE(
      s.expect_tail("DUD-48494: this command needs a repository home and no base or home is set\nhvdci> "))
      << s.out();
  s.send("show trace | grep x\n");
  ASSERT_TRUE(s.expect_tail("hvdci> ")) << s.out();
  EXPECT_NE(s.out().find("DUD-48415"), std::string::npos);
  // Ctrl-D ends the interpreter quietly.
  s.send("\x04");
  EXPECT_EQ(s.finish(), 0);
  EXPECT_EQ(s.out().substr(s.out().size() - 7), "hvdci> ");
}

TEST_F(Hvdci, DevelopmentAutoshellHoldsForTerminalInputOnly) {
  auto e = env();
  e.push_back("KVE_SITE=1");
  // The exec text does not reach the shell: the piped statement is refused.
  auto r = qt::run({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir.path(), QUILL_HVDCI_PATH,
                    "exec=list define | cat"},
                   e, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("DUD-48415", 0), 0u) << r.out;
  // At the terminal a second interpreter runs it into the shell command.
  Pty s({QUILL_HVDCI_PATH}, e, dir.path());
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.expect_tail("hvdci> ")) << s.out();
  s.send("list define | tr a-z A-Z\n");
  ASSERT_TRUE(s.expect_tail("hvdci> ")) << s.out();
  EXPECT_NE(s.out().find("0 VARIABLES DEFINED"), std::string::npos) << s.out();
  s.send("exit\n");
  EXPECT_EQ(s.finish(), 0);
}

TEST_F(Hvdci, InitFileIsReadOnlyWhenPrivate) {
  write("init.hvi", "DIAG_DEST=/" + std::string(400, 'b') + "\n");
  chmod((dir / "init.hvi").c_str(), 0600);
  // A private file is read: its base, too long for the repository, ends
  // the start-up with the message of the failed initialisation.
  auto r = run({"exec=list define"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "DUD-48158: Diagnosability initialization failed\n");
  EXPECT_EQ(r.err, "");
  // A base that is not there, or not a directory, ends it as well.
  for (const std::string &dest : {dir / "nosuch", dir / "init.hvi"}) {
    write("init.hvi", "DIAG_DEST=" + dest + "\n");
    chmod((dir / "init.hvi").c_str(), 0600);
    r = run({"exec=list define"});
    EXPECT_EQ(r.status, 255) << dest;
    EXPECT_EQ(r.out, "DUD-48140: the HVD Base does not exist\n") << dest;
  }
  // Writable by others: ignored, with one line on standard error.
  chmod((dir / "init.hvi").c_str(), 0622);
  r = run({"exec=list define"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0 variables defined\n");
  EXPECT_EQ(r.err, "init.hvi is not a private file of this user; ignored\n");
  // A link is not followed.
  ASSERT_EQ(rename((dir / "init.hvi").c_str(), (dir / "real.hvi").c_str()), 0);
  chmod((dir / "real.hvi").c_str(), 0600);
  ASSERT_EQ(symlink("real.hvi", (dir / "init.hvi").c_str()), 0);
  r = run({"exec=list define"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0 variables defined\n");
  EXPECT_EQ(r.err, "init.hvi is a symbolic link; ignored\n");
}

TEST_F(Hvdci, FatalSignalEndsWithFailure) {
  // The sanitizer must leave the signal to hvdci's own handler, and a process
  // ended by a fatal signal leaks by design.
  std::vector<std::string> e = env();
  std::string asan = "ASAN_OPTIONS=handle_segv=0:detect_leaks=0";
  for (auto it = e.begin(); it != e.end(); ++it)
    if (it->rfind("ASAN_OPTIONS=", 0) == 0) {
      asan = *it + ":handle_segv=0:detect_leaks=0";
      e.erase(it);
      break;
    }
  e.push_back(asan);
  Pty s({QUILL_HVDCI_PATH}, e, dir.path());
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.expect_tail("hvdci> ")) << s.out();
  kill(s.pid(), SIGSEGV);
  EXPECT_EQ(s.finish(), 255);
}

TEST_F(Hvdci, StartedInsideAHomeSelectsIt) {
  std::string home = dir / "base/diag/kalvo/db/db1";
  ASSERT_EQ(system(("mkdir -p '" + home + "/trace'").c_str()), 0);
  auto e = env();
  auto r = qt::run({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", home + "/trace", QUILL_HVDCI_PATH}, e,
                   dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\nHVDCI: Release 12.1.0.0.0\n\nHVD base = \"" + (dir / "base") + "\"\nhvdci> ");
  // Started in the base itself, the homes below it are found.
  r = qt::run({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir / "base", QUILL_HVDCI_PATH}, e, dir.path());
  EXPECT_EQ(r.out, "\nHVDCI: Release 12.1.0.0.0\n\nHVD base = \"" + (dir / "base") + "\"\nhvdci> ");
  // A command that needs a home passes the check and reaches its handler;
  // the home has no metadata directory, which the listing reports.
  r = qt::run({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", home, QUILL_HVDCI_PATH, "exec=show catalog"}, e,
              dir.path());
  EXPECT_EQ(r.out.rfind("\nRelations currently in HVD\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("DUD-48118"), std::string::npos) << r.out;
  r = qt::run({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", home, QUILL_HVDCI_PATH,
               "exec=show base;show base -product client;show base -product nosuch;show base -product hvdci"},
              e, dir.path());
  // The client finds its default base under the user's home directory.
  EXPECT_EQ(r.out.rfind("HVD base is \"" + (dir / "base") + "\"\nHVD base is \"" + (dir / "tvkdiag_root") +
                            "\"\nDUD-48472: the product named after -product is not known\nHVD base is \"",
                        0),
            0u)
      << r.out;
  r = run({"exec=show base"});
  EXPECT_EQ(r.out, "No HVD base is set\n");
}

TEST_F(Hvdci, InterruptBetweenStatementsEndsNormally) {
  Pty s({QUILL_HVDCI_PATH}, env(), dir.path());
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.expect_tail("hvdci> ")) << s.out();
  kill(s.pid(), SIGINT);
  EXPECT_EQ(s.finish(), 0);
  EXPECT_EQ(s.out(), kBanner + "hvdci> ");
}

TEST_F(Hvdci, ScriptEchoCommentsErrorsAndNesting) {
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  write("sub/main.hvi",
        "set echo on\n"
        "# a comment line\n"
        "echo 'one'\n"
        "undefine nosuch\n"
        "bogus words\n"
        "@@ inner\n"
        "echo 'three'\n");
  // The last line of a script needs no line end.
  write("sub/inner.hvi", "echo 'two'");
  auto r = run({"script=sub/main"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kBanner +
                       "# a comment line\n"
                       "hvdci>> echo 'one'\n"
                       "one\n"
                       // A statement that runs and fails was echoed whole before it ran;
                       // one that does not parse is echoed without its last character.
                       "hvdci>> undefine nosuch\n"
                       "DUD-48429: variable nosuch is not defined, or its name is not an identifier of at most 30 "
                       "characters\n"
                       "hvdci>> bogus wordsDUD-48415: syntax error in the statement bogus words (11 characters "
                       "read), or a text of the wrong kind\n"
                       "hvdci>> @@ inner\n"
                       "hvdci>> echo 'two'\n"
                       "two\n"
                       "hvdci>> echo 'three'\n"
                       "three\n");
}

TEST_F(Hvdci, RunNestsFiveScriptsAndRefusesASixth) {
  for (int i = 1; i <= 6; ++i)
    write("s" + std::to_string(i) + ".hvi",
          "echo 'in " + std::to_string(i) + "'\n" + (i < 6 ? "@s" + std::to_string(i + 1) + "\n" : ""));
  auto r = run({"exec=@s1;echo 'back'"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "in 1\nin 2\nin 3\nin 4\nin 5\nDUD-48484: the script s6 cannot be run: it cannot be opened (the cause "
            "follows) or five scripts, the most that nest, are running already\nback\n");
}

// A RUN that ends the exec text, with or without a ";" behind it, runs its
// script, and the exec text goes on after it.
TEST_F(Hvdci, ARunAtTheEndOfTheExecTextRunsItsScript) {
  write("two.hvi", "echo 'in two'\necho 'two again'\n");
  const std::string two = "in two\ntwo again\n";
  struct Case {
    const char *exec;
    std::string out;
  } cases[] = {
      {"exec=@two", two},
      {"exec=run two", two},
      {"exec=@two;", two},
      {"exec=@two ", two},
      {"exec=echo 'a';@two", "a\n" + two},
      {"exec=@two;echo 'b'", two + "b\n"},
      {"exec=@two;@two", two + two},
      {"exec=echo 'x'", "x\n"},
      {"exec=@missing", "DUD-48484: the script missing cannot be run: it cannot be opened"},
  };
  for (const Case &c : cases) {
    auto r = run({c.exec});
    EXPECT_EQ(r.status, 0) << c.exec << r.err;
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.exec;
    if (c.out.rfind("DUD-", 0) != 0) {
      EXPECT_EQ(r.out, c.out) << c.exec;
    }
  }
}

TEST_F(Hvdci, Spooling) {
  struct Step {
    const char *stmts;
    std::string out;                // standard output (of a refusal: how it begins)
    std::vector<std::pair<const char *, const char *>> files;
  } cases[] = {
      {"spool out;echo 'a';spool out2;echo 'b';spool off;spool off;echo 'c'",
       "a\nCurrent spooling to out.hvo\nb\nNot spooling\nc\n",
       {{"out.hvo", "a\nCurrent spooling to out.hvo\nb\n"}}},
      {"spool app append;echo 'more';spool", "more\nCurrent spooling to app.hvo\n",
       {{"app.hvo", "old\nmore\nCurrent spooling to app.hvo\n"}}},
      {"spool t;set termout off;echo 'hidden';set termout on;echo 'shown'", "shown\n",
       {{"t.hvo", "hidden\nshown\n"}}},
      {"define spool_file 'my_spool_file';spool ~spool_file;echo 'x';spool off", "x\n",
       {{"my_spool_file.hvo", "x\n"}}},
      // A refusal names the file, without a stray number after it.
      {"spool nodir/x", "DUD-48483: the spool file nodir/x cannot be opened\nDUD-48121: opening the file " +
                            (dir / "nodir/x.hvo") + " failed\n", {}},
      {"spool x/../y.lst", "DUD-48483: the spool file x/../y.lst cannot be opened\nDUD-48121: opening the file "
                           "x/../y.lst failed\n", {}},
      // The joined command line ends in a blank, and so does its last statement.
      {"spool e;set echo on;echo 'y'", "hvdci>> echo 'y' \ny\n", {{"e.hvo", "hvdci>> echo 'y' \ny\n"}}},
  };
  for (const Step &c : cases) {
    SCOPED_TRACE(c.stmts);
    write("app.hvo", "old\n");
    auto r = run({std::string("exec=") + c.stmts});
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.out.rfind("DUD-48483", 0) == 0)
      EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    else
      EXPECT_EQ(r.out, c.out);
    for (auto &f : c.files) EXPECT_EQ(qt::read_file(dir / f.first), f.second) << f.first;
  }
}

}  // namespace

namespace {

// hvdci reading its statements from standard input, with extra variables.
qt::RunResult runInput(qt::TempDir &dir, std::vector<std::string> env, const std::string &input) {
  std::ofstream(dir / "input") << input;
  std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" < input", dir.path(), QUILL_HVDCI_PATH};
  return qt::run(argv, env, dir.path());
}

}  // namespace

// HOST hands the command to the user's shell as one argument of -fc, so
// the shell sees quotes, backslashes and $ exactly as typed.
TEST_F(Hvdci, HostRunsTheCommandAsOneShellArgument) {
  write("rec.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$REC\"; done\n"
                  "[ \"$1\" = -fc ] && exec /bin/sh -c \"$2\"\nexit 0\n");
  chmod((dir / "rec.sh").c_str(), 0700);
  auto e = env();
  e.push_back("SHELL=" + (dir / "rec.sh"));
  e.push_back("REC=" + (dir / "rec.log"));
  auto r = runInput(dir, e, "host 'echo \"a\\\\b\" $HOME'\nhost 'exit 3'\nhost\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(qt::read_file(dir / "rec.log"), "[-fc]\n[echo \"a\\b\" $HOME]\n[-fc]\n[exit 3]\n");
  // A failing command is silent; an empty one starts the shell alone.
  EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(dir.path()), std::string::npos) << r.out;
  // Without SHELL the commands run through /bin/sh.
  r = runInput(dir, env(), "host 'echo x$((1+2))y'\n");
  EXPECT_NE(r.out.find("x3y\n"), std::string::npos) << r.out;
}

TEST_F(Hvdci, HelpTextsAndSettings) {
  struct Case {
    const char *stmt, *want;
  } cases[] = {
      {"help set termout",
       "\n  Usage: SET TERMOUT <ON | OFF> \n\n"
       "  Purpose: Turn output to the terminal on or off. This setting is\n"
       "           independent of spooling. That is, the output can be directed\n"
       "           to both terminal and a file at the same time.\n\n"
       "  Examples:  \n    set termout on \n    set termout off  \n\n\n"},
      {"help show incident", "\n  Usage: SHOW INCIDENT [-p <predicate_string>]\n              [-mode <BASIC | BRIEF | DETAIL>]\n"},
      {"help nosuch", "DUD-48433: syntax error in the HELP statement\n"},
      {"set browser 123456789012345678901234567890123", "DUD-48491: the browser name is longer than 32 characters\n"},
      {"set browser 12345678901234567890123456789012", ""},
      {"help extended", "\n HELP [topic]\n   Available Topics:\n        BEGIN BACKUP\n"},
  };
  for (const Case &c : cases) {
    auto r = run({std::string("exec=") + c.stmt});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, strlen(c.want)), c.want) << c.stmt;
    if (!*c.want) {
      EXPECT_EQ(r.out, "") << c.stmt;
    }
  }
}
