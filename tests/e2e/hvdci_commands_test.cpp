// hvdci's EXPORT, IMPORT and SET CONTROL on a home holding the example
// program's incidents, as a user types them; and the example of every HELP
// topic.
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "hvdci_env.h"
#include "support/pty.h"

namespace {

using e2e::HvdciExample;

bool has(const std::string &out, const std::string &what) { return out.find(what) != std::string::npos; }

off_t sizeOf(const std::string &p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

// The incident ids a SELECT of incident_id lists, in the order shown.
std::vector<std::string> ids(const std::string &out) {
  std::vector<std::string> v;
  std::regex row("\n([0-9]+) *(?=\n)");
  for (std::sregex_iterator it(out.begin(), out.end(), row), end; it != end; ++it) v.push_back((*it)[1]);
  return v;
}

// The short and long policies of SHOW CONTROL's one row.
std::pair<std::string, std::string> policies(const std::string &out) {
  std::smatch m;
  std::regex row("\n[0-9]+ +([0-9]+) +([0-9]+) +[0-9]{4}-");
  if (!std::regex_search(out, m, row)) return {};
  return {m[1], m[2]};
}

class HvdciCommands : public HvdciExample {};

TEST_F(HvdciCommands, ExportWritesTheRowsAndImportLoadsThemBack) {
  incidents(3);
  std::string d = dir / "D";
  ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  qt::RunResult r = script(at() + "export incident -file inc -dir " + d + ";export incident -file part -dir " + d +
                           " -p \"incident_id > 5\"");
  EXPECT_TRUE(has(r.out, "Exported 3 Rows\nExported 2 Rows\n")) << r.out;
  off_t full = sizeOf(d + "/inc.dmp");
  EXPECT_GT(full, sizeOf(d + "/part.dmp")) << r.out;
  EXPECT_GT(sizeOf(d + "/part.dmp"), 0) << r.out;

  // An existing file is kept unless the statement says -overwrite.
  r = script(at() + "export incident -file inc -dir " + d + " -p \"incident_id = 1\"");
  EXPECT_TRUE(has(r.out, "DUD-48126")) << r.out;
  EXPECT_FALSE(has(r.out, "Exported")) << r.out;
  EXPECT_EQ(sizeOf(d + "/inc.dmp"), full);
  r = script(at() + "export incident -file part -dir " + d + " -overwrite -p \"incident_id = 1\"");
  EXPECT_TRUE(has(r.out, "Exported 1 Rows\n")) << r.out;

  // The rows come back into an emptied relation, and a missing file is
  // named with the count of rows loaded before it failed.
  r = script(at() + "delete from incident;commit;import inc -dir " + d + ";import gone -dir " + d +
             ";select incident_id from incident");
  EXPECT_TRUE(has(r.out, "3 Rows Deleted")) << r.out;
  EXPECT_TRUE(has(r.out, "Imported 3 Rows\nImported 0 Rows\nDUD-48121")) << r.out;
  EXPECT_TRUE(has(r.out, d + "/gone.dmp")) << r.out;
  EXPECT_EQ(ids(r.out), (std::vector<std::string>{"1", "9", "17"})) << r.out;
  EXPECT_EQ(r.status, 0);
}

TEST_F(HvdciCommands, ImportWithoutDirectoryReadsTheCurrentOne) {
  incidents(1);
  qt::RunResult r = script(at() + "export incident -file here;delete from incident;commit;import here");
  EXPECT_TRUE(has(r.out, "Exported 1 Rows\n")) << r.out;
  EXPECT_GT(sizeOf(dir / "here.dmp"), 0) << r.out;
  EXPECT_TRUE(has(r.out, "Imported 1 Rows\n")) << r.out;
}

TEST_F(HvdciCommands, SetControlChangesTheNamedPoliciesOnly) {
  incidents(1);
  struct Case {
    const char *stmt;
    const char *shortp, *longp;  // after the statement
    const char *error;           // the message the statement prints, or null
  } cases[] = {
      {"set control (shortp_policy = 100)", "100", "8760", nullptr},
      {"set control (SHORTP_POLICY = 48, longp_policy = 9)", "48", "9", nullptr},
      {"set control (longp_policy = 200)", "48", "200", nullptr},
      // Only the two policies may be set; nothing is changed then.
      {"set control (shortp_policy = 5, hvdid = 3)", "48", "200", "DUD-48314"},
      {"set control (nosuch = 3)", "48", "200", "DUD-48314"},
  };
  EXPECT_EQ(policies(script(at() + "show control").out), std::make_pair(std::string("720"), std::string("8760")));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stmt);
    qt::RunResult r = script(at() + c.stmt + ";show control");
    EXPECT_FALSE(has(r.out, "DUD-48427")) << r.out;
    EXPECT_EQ(has(r.out, c.error ? c.error : "DUD-"), c.error != nullptr) << r.out;
    EXPECT_EQ(policies(r.out), std::make_pair(std::string(c.shortp), std::string(c.longp))) << r.out;
  }
}

// SHOW ALERT -TAIL -F shows the last messages, then each new one as it is
// written, until the interrupt key, which ends the command only: the next
// statement runs and the run ends normally.
TEST_F(HvdciCommands, ShowAlertTailFollowsTheLogUntilTheInterruptKey) {
  incidents(1);
  Running run;
  start(run, at() + "show alert -tail 2 -f;echo \"after\"");
  ASSERT_TRUE(qt::wait_until([&] { return has(run.out(), "completed\n"); }, 30000)) << run.out();
  EXPECT_FALSE(has(run.out(), "(incident=9)")) << run.out();
  incidents(1);
  EXPECT_TRUE(qt::wait_until([&] { return has(run.out(), "(incident=9)"); }, 30000)) << run.out();
  EXPECT_FALSE(run.ended()) << run.out();
  EXPECT_EQ(run.stop(SIGINT), 0);
  std::string out = run.out();
  EXPECT_TRUE(has(out, "DUD-48495: interrupted by the user\nafter\n")) << out;
  EXPECT_FALSE(has(out, "48223")) << out;
}

// Piped into hvdci, the answer to a menu's prompt is read by the prompt,
// not run as a statement; the end of the input ends the menu.
TEST_F(HvdciCommands, PipedAnswersGoToTheMenuPrompt) {
  incidents(1, "app1");
  incidents(1, "app2");
  std::string set = "set base " + base() + "\n";
  struct Case {
    const char *what;
    std::string input;
    int prompts;                     // "Please select option: " shown
    std::vector<std::string> shown;  // texts printed
  } cases[] = {
      {"cd, a wrong answer and quit", set + "cd trace\nx\n7\nq\necho \"after\"\n", 3,
       {"The option is invalid.\n", "after\n"}},
      {"cd, the input ends", set + "cd trace\n", 1, {}},
      {"show alert, one home shown, then quit", set + "set editor true\nshow alert\n1\nq\necho \"after\"\n", 2,
       {"after\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    qt::RunResult r = piped(c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.out, "DUD-")) << r.out;
    size_t n = 0;
    for (size_t at = 0; (at = r.out.find("Please select option: ", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(n, size_t(c.prompts)) << r.out;
    for (const std::string &t : c.shown) EXPECT_TRUE(has(r.out, t)) << t << r.out;
  }
  // The home chosen is the one listed under that number.
  qt::RunResult r = piped(set + "cd trace\n2\nhost \"pwd\"\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\n2: (/[^\n]+)\n"))) << r.out;
  EXPECT_TRUE(has(r.out, "Please select option: " + m[1].str() + "\n")) << r.out;
}

// At a terminal the interrupt key and the end of input (Ctrl-D) each stop
// the follow; the session goes on at the prompt.
TEST_F(HvdciCommands, AtATerminalInterruptOrEndOfInputStopsTheFollow) {
  incidents(1);
  for (const char *key : {"\x03", "\x04"}) {
    SCOPED_TRACE(key[0] == 3 ? "interrupt key" : "end of input");
    qt::Pty t({QUILL_HVDCI_PATH}, env(), dir.path());
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.expect_tail("hvdci> ")) << t.out();
    t.send("set base " + base() + "\nset homepath diag/kalvo/app/app1\nshow alert -tail 2 -f\n");
    ASSERT_TRUE(t.expect_seen("completed\n")) << t.out();
    EXPECT_TRUE(t.still_running(1500)) << t.out();
    t.send(key);
    EXPECT_TRUE(t.expect_seen("DUD-48495: interrupted by the user")) << t.out();
    EXPECT_TRUE(t.expect_tail("hvdci> ")) << t.out();
    t.send("echo \"after\"\n");
    EXPECT_TRUE(t.expect_seen("after")) << t.out();
    t.send("exit\n");
    EXPECT_EQ(t.finish(), 0) << t.out();
  }
}

const char kMarker[] = "--8<--\n";

// The output of each statement after the first marker, in order.
std::vector<std::string> chunks(const std::string &out) {
  std::vector<std::string> parts;
  size_t at = out.find(kMarker);
  while (at != std::string::npos) {
    size_t from = at + sizeof kMarker - 1;
    at = out.find(kMarker, from);
    parts.push_back(out.substr(from, at == std::string::npos ? std::string::npos : at - from));
  }
  return parts;
}

// The topics of a topic list: the words of each, up to a first "|".
std::vector<std::string> topicsOf(const std::string &list) {
  std::vector<std::string> v;
  std::istringstream in(list.substr(list.find("Available Topics:")));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (line.rfind("        ", 0) != 0) break;
    line = line.substr(0, line.find(" |"));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    v.push_back(line.substr(line.find_first_not_of(' ')));
  }
  return v;
}

// The statements under a topic's "Example:" or "Examples:" heading: one a
// line, a line indented further going on with the one before.
std::vector<std::string> examplesOf(const std::string &text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  bool inExamples = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("  Example", 0) == 0) {
      inExamples = true;
      continue;
    }
    if (!inExamples) continue;
    size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) break;
    std::string stmt = line.substr(indent);
    while (!stmt.empty() && (stmt.back() == ' ' || stmt.back() == ';')) stmt.pop_back();
    if (indent >= 8 && !v.empty()) v.back() += " " + stmt;
    else v.push_back(stmt);
  }
  return v;
}

void replaceAll(std::string &s, const std::string &from, const std::string &to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

// Every topic that HELP, HELP EXTENDED, HELP HIDDEN, HELP ZMW and HELP GXK
// list shows its text, and each of its examples parses and is a command
// hvdci runs. The examples run in the home of the example program, paths
// moved into the test's directory and editors stood in for.
TEST_F(HvdciCommands, EveryHelpTopicShowsItsTextAndItsExamplesRun) {
  incidents(2);
  std::string bin = dir / "bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  for (const char *prog : {"vi", "emacs", "firefox"}) {
    std::string p = bin + "/" + prog;
    std::ofstream(p) << "#!/bin/sh\nexit 0\n";
    ASSERT_EQ(chmod(p.c_str(), 0700), 0);
  }
  path = bin + ":/usr/bin:/bin";

  const std::vector<std::string> lists = {"help", "help extended", "help hidden", "help zmw", "help gxk"};
  std::string stmts;
  for (const std::string &l : lists) stmts += "echo \"--8<--\";" + l + ";";
  std::vector<std::string> listed = chunks(script(stmts).out);
  ASSERT_EQ(listed.size(), lists.size());
  std::vector<std::string> topics;
  for (size_t i = 0; i < lists.size(); ++i) {
    std::string prefix = i >= 3 ? lists[i] + " " : "help ";
    for (const std::string &t : topicsOf(listed[i])) topics.push_back(prefix + t);
  }
  ASSERT_GE(topics.size(), 80u);

  stmts.clear();
  for (const std::string &t : topics) stmts += "echo \"--8<--\";" + t + ";";
  std::vector<std::string> texts = chunks(script(stmts).out);
  ASSERT_EQ(texts.size(), topics.size());
  std::vector<std::pair<std::string, std::string>> examples;  // topic, statement
  std::string tmp = dir / "tmp", u01 = dir / "u01";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  for (size_t i = 0; i < topics.size(); ++i) {
    EXPECT_EQ(texts[i].find("DUD-"), std::string::npos) << topics[i] << texts[i];
    for (std::string e : examplesOf(texts[i])) {
      replaceAll(e, "/tmp", tmp);
      replaceAll(e, "/u01", u01);
      replaceAll(e, "<HVD_HOME>", home());
      examples.emplace_back(topics[i], e);
    }
  }
  ASSERT_GE(examples.size(), 100u);

  // Each example from the same start: the home selected, the terminal on;
  // the ones that end the run, each in a run of its own.
  std::string reset = "set termout on;" + at();
  stmts = at();
  std::vector<std::pair<std::string, std::string>> ran, ending;
  for (const auto &ex : examples) {
    std::string first = ex.second.substr(0, ex.second.find(' '));
    if (first == "exit" || first == "quit" || has(ex.second + " ", " -f ")) {
      ending.push_back(ex);
      continue;
    }
    stmts += "echo \"--8<--\";" + ex.second + ";" + reset;
    ran.push_back(ex);
  }
  qt::RunResult all = script(stmts);
  EXPECT_EQ(all.status, 0) << all.err;
  std::vector<std::string> outs = chunks(all.out);
  ASSERT_EQ(outs.size(), ran.size()) << all.out;
  auto check = [](const std::pair<std::string, std::string> &ex, const std::string &out) {
    EXPECT_EQ(out.find("DUD-48427"), std::string::npos) << ex.first << ": " << ex.second << "\n" << out;
    EXPECT_EQ(out.find("syntax error"), std::string::npos) << ex.first << ": " << ex.second << "\n" << out;
  };
  for (size_t i = 0; i < ran.size(); ++i) check(ran[i], outs[i]);
  // Those that end the run, and those that follow the alert log until the
  // interrupt key, each in a run of its own.
  ASSERT_GE(ending.size(), 3u);
  for (const auto &ex : ending) {
    SCOPED_TRACE(ex.second);
    bool follows = has(ex.second + " ", " -f ");
    Running run;
    start(run, at() + "echo \"--8<--\";" + ex.second + ";echo \"next\"");
    if (follows) {
      EXPECT_TRUE(qt::wait_until([&] { return has(run.out(), "completed\n"); }, 30000)) << run.out();
      EXPECT_FALSE(run.ended());
      EXPECT_EQ(run.stop(SIGINT), 0);
    } else {
      EXPECT_EQ(run.stop(0), 0);
    }
    std::vector<std::string> out = chunks(run.out());
    ASSERT_EQ(out.size(), 1u) << run.out();
    check(ex, out[0]);
    EXPECT_EQ(has(out[0], "next"), follows) << out[0];
  }
}

}  // namespace
