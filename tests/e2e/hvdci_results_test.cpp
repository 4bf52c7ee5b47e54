// Results a user meets in hvdci over a base whose incidents the README's
// example program made: incidents newest first, SELECT through temporary
// views, DEFINE of a word, display paths, MERGE FILE's window, homes whose
// ids hold "@", escaped control bytes, the viewer's XML and report files,
// and the children of SHOW ALERT when the interpreter is killed.
#include "qt_paths.h"
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/hvdci_env.h"
#include "support/testutil.h"

namespace {

const std::string kExample = std::string(QUILL_FIXTURE_DIR) + "/../examples/hvd_incident";

// Running, not ended (a zombie whose parent has gone counts as ended).
bool alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

bool exists(const std::string &p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// Every path under dir whose name is name.
void find(const std::string &dir, const std::string &name, std::vector<std::string> &out) {
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string p = dir + "/" + n;
    if (n == name) out.push_back(p);
    struct stat st;
    if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) find(p, name, out);
  }
  closedir(d);
}

class HvdciResults : public ::testing::Test {
 protected:
  qt::TempDir dir;
  std::string base() { return dir / "base"; }
  std::string home(const std::string &inst = "app1") { return base() + "/diag/kalvo/app/" + inst; }

  std::vector<std::string> env(const std::string &path = "/usr/bin:/bin") {
    return e2e::program_env(dir, {"TMPDIR=" + dir.path(), "TZ=UTC"}, path);
  }
  // Incidents made by the example program, one per run.
  void incidents(int n, const std::string &inst = "app1") {
    mkdir(base().c_str(), 0700);
    for (int i = 0; i < n; ++i) {
      qt::RunResult r = qt::run({kExample, base(), inst}, env(), dir.path());
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
  // Runs the statements (";" separates them) as a script.
  qt::RunResult script(const std::string &stmts) {
    std::string text;
    for (char c : stmts) text += c == ';' ? '\n' : c;
    std::ofstream(dir / "s.hvi", std::ios::trunc) << text << "\n";
    return e2e::run_hvdci(dir, env(), "script=s.hvi");
  }
  std::string at(const std::string &h) { return "set homepath -path " + h + ";"; }
  // The incident ids of a SHOW INCIDENT listing, in the order shown.
  static std::vector<std::string> ids(const std::string &out) {
    std::vector<std::string> v;
    std::regex row("\n([0-9]+) +DUD 48001 \\[app_check_failed\\]");
    for (std::sregex_iterator it(out.begin(), out.end(), row), end; it != end; ++it) v.push_back((*it)[1]);
    return v;
  }
};

TEST_F(HvdciResults, ShowIncidentListsTheNewestFirstAndALimitKeepsTheNewest) {
  incidents(4);
  qt::RunResult all = script(at(home()) + "show incident");
  std::vector<std::string> every = ids(all.out);
  ASSERT_EQ(every.size(), 4u) << all.out;
  for (size_t i = 1; i < every.size(); ++i) EXPECT_GT(std::stoull(every[i - 1]), std::stoull(every[i])) << all.out;

  qt::RunResult last = script(at(home()) + "show incident -last 2");
  EXPECT_EQ(ids(last.out), std::vector<std::string>(every.begin(), every.begin() + 2)) << last.out;
  EXPECT_NE(last.out.find("First 2 rows fetched (*** more available ***)"), std::string::npos) << last.out;
  // The detail and brief modes read another view: the same newest first.
  for (const char *mode : {"detail", "brief"}) {
    qt::RunResult d = script(at(home()) + "show incident -mode " + mode + " -last 1");
    EXPECT_NE(d.out.find("   INCIDENT_ID                   " + every[0] + "\n"), std::string::npos) << mode << d.out;
  }
}

// Two homes of one product and instance under two bases, read by one
// interpreter in turn: the second is read from its own files, as a fresh
// interpreter reads it, where its INCIDENT relation is a creation that
// never finished. Table: how far the killed creation got.
TEST_F(HvdciResults, TheSameHomeUnderAnotherBaseIsReadFromItsOwnFiles) {
  incidents(3);
  struct Case {
    const char *what;
    bool truncate;  // the file made, no page written; else the header's name and version left zero
  } cases[] = {{"header never written", false}, {"no page written", true}};
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string base2 = dir / ("base2_" + std::to_string(++n)), home2 = base2 + "/diag/kalvo/app/app1";
    mkdir(base2.c_str(), 0700);
    ASSERT_EQ(qt::run({kExample, base2, "app1"}, env(), dir.path()).status, 0);
    std::string rel = home2 + "/metadata/INCIDENT.hms";
    if (c.truncate) {
      ASSERT_EQ(truncate(rel.c_str(), 0), 0);
    } else {
      std::fstream f(rel, std::ios::in | std::ios::out | std::ios::binary);
      ASSERT_TRUE(f.good());
      const char zero[4] = {};
      f.seekp(20);
      f.write(zero, 4);
      f.seekp(56);
      f.write(zero, 4);
    }
    std::string copy = dir / ("copy_" + std::to_string(n));
    ASSERT_EQ(qt::run({"/bin/cp", "-a", base2, copy}, env(), dir.path()).status, 0);
    qt::RunResult alone = script(at(copy + "/diag/kalvo/app/app1") + "show incident");
    EXPECT_NE(alone.out.find("0 rows fetched"), std::string::npos) << alone.out;
    qt::RunResult after = script(at(home()) + "show incident;" + at(home2) + "show incident");
    ASSERT_GE(ids(after.out).size(), 3u) << after.out;
    std::string tail = after.out.substr(after.out.rfind("HVD Home = "));
    std::string want = alone.out.substr(alone.out.rfind("HVD Home = "));
    for (size_t at; (at = want.find(copy)) != std::string::npos;) want.replace(at, copy.size(), base2);
    EXPECT_EQ(tail, want);
  }
}

TEST_F(HvdciResults, SelectsThroughATemporaryView) {
  incidents(3);
  // A longer statement first: its text must not leak into the next view.
  qt::RunResult r = script(at(home()) +
                           "select incident_id from incident group by incident_id;"
                           "select count(*) from incident;"
                           "select rownum from incident;"
                           "select rownum, incident_id from incident");
  EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("COUNT(*)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n3                   \n1 rows fetched"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ROWNUM               \n"), std::string::npos) << r.out;
  // Four result sets, the grouped one with every incident.
  std::regex fetched("\n([0-9]+) rows fetched");
  std::vector<std::string> counts;
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), fetched), end; it != end; ++it) counts.push_back((*it)[1]);
  EXPECT_EQ(counts, (std::vector<std::string>{"3", "1", "3", "3"})) << r.out;
  // No temporary view is left behind in the home.
  std::vector<std::string> left;
  find(home() + "/metadata", "T_1.hms", left);
  EXPECT_TRUE(left.empty());
}

// ROWNUM is the number of the row shown, from 1: in a plain scan, under a
// WHERE, on the sorted rows of an ORDER BY and GROUP BY (whose bound then
// keeps the first rows of the order), through a temporary view.
TEST_F(HvdciResults, RownumNumbersTheRowsShownFromOne) {
  incidents(4);
  struct Case {
    const char *select;
    std::vector<std::pair<int, int>> rows;  // first column, the nth incident (from 0, oldest first)
  };
  // The first statement lists the incidents; the others refer to them by place.
  const Case cases[] = {
      {"select rownum, incident_id from incident", {{1, 0}, {2, 1}, {3, 2}, {4, 3}}},
      {"select rownum, incident_id from incident where incident_id > <0>", {{1, 1}, {2, 2}, {3, 3}}},
      {"select rownum, incident_id from incident where rownum <= 2", {{1, 0}, {2, 1}}},
      {"select rownum, incident_id from incident order by incident_id dsc", {{1, 3}, {2, 2}, {3, 1}, {4, 0}}},
      {"select rownum, incident_id from incident where rownum < 3 order by incident_id dsc", {{1, 3}, {2, 2}}},
      {"select rownum, incident_id from incident where rownum <= 3 and incident_id > <0> order by incident_id",
       {{1, 1}, {2, 2}, {3, 3}}},
  };
  // One result set per statement: the two columns of its rows.
  auto sets = [](const std::string &out) {
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> v;
    std::regex row("^([0-9]+) +([0-9]+) +$");
    bool rows = false;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("-----", 0) == 0) v.emplace_back(), rows = true;
      else if (line.find("rows fetched") != std::string::npos) rows = false;
      std::smatch m;
      if (rows && std::regex_match(line, m, row)) v.back().emplace_back(std::stoull(m[1]), std::stoull(m[2]));
    }
    return v;
  };
  qt::RunResult first = script(at(home()) + cases[0].select);
  auto listed = sets(first.out);
  ASSERT_EQ(listed.size(), 1u) << first.out;
  ASSERT_EQ(listed[0].size(), 4u) << first.out;
  std::vector<uint64_t> id;
  for (auto &[n, i] : listed[0]) id.push_back(i);
  ASSERT_TRUE(std::is_sorted(id.begin(), id.end())) << first.out;

  std::string stmts = at(home());
  for (const Case &c : cases) {
    std::string s = c.select;
    if (size_t p = s.find("<0>"); p != std::string::npos) s.replace(p, 3, std::to_string(id[0]));
    stmts += s + ";";
  }
  qt::RunResult r = script(stmts);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
  auto got = sets(r.out);
  ASSERT_EQ(got.size(), std::size(cases)) << r.out;
  for (size_t i = 0; i < got.size(); ++i) {
    std::vector<std::pair<uint64_t, uint64_t>> want;
    for (auto [n, k] : cases[i].rows) want.emplace_back(uint64_t(n), id[size_t(k)]);
    EXPECT_EQ(got[i], want) << cases[i].select;
  }
  // Under GROUP BY the bound keeps the first groups; grouped through a
  // temporary view, each incident is one group.
  r = script(at(home()) + "select incident_id, count(*) from incident where rownum <= 2 group by incident_id");
  got = sets(r.out);
  ASSERT_EQ(got.size(), 1u) << r.out;
  EXPECT_EQ(got[0], (std::vector<std::pair<uint64_t, uint64_t>>{{id[0], 1}, {id[1], 1}})) << r.out;
}

TEST_F(HvdciResults, DefineTakesAWordOrANumber) {
  qt::RunResult r = script("define x 1;define w word;list define;define x 2");
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nx +1 +\n"))) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nw +word +\n"))) << r.out;
  EXPECT_EQ(r.out.find("DUD-48416"), std::string::npos) << r.out;
  // Defined once only.
  EXPECT_NE(r.out.find("DUD-48440"), std::string::npos) << r.out;
}

TEST_F(HvdciResults, ParsedStatementsAndDisplayPaths) {
  struct Case {
    const char *stmt, *expect;
  } cases[] = {
      // The five minutes before now, nothing after.
      {"debug viewer 1 'merge file'", "before time 300\nafter time 0\n"},
      {"debug viewer 6 '../.'", "Level = 1\nFrom leaf\nNode only\n"},
      {"debug viewer 6 '/../*'", "Level = 2\nFrom root\nTree\n"},
      {"debug viewer 6 '/../.'", "Level = 2\nFrom root\nNode only\n"},
  };
  for (const Case &c : cases) {
    qt::RunResult r = script(c.stmt);
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.stmt << "\n" << r.out;
    EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << c.stmt << "\n" << r.out;
  }
}

TEST_F(HvdciResults, HomesWhoseIdsHoldAnAtSignAreFoundWithTheirIncidents) {
  incidents(1, "x@y");
  incidents(1);
  qt::RunResult r = script("set base " + base() + ";show homes;show incident");
  EXPECT_NE(r.out.find("\ndiag/kalvo/app/x@y\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\ndiag/kalvo/app/app1\n"), std::string::npos) << r.out;
  size_t at = r.out.find("HVD Home = " + home("x@y") + ":");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("DUD 48001 [app_check_failed]", at), std::string::npos) << r.out;
  EXPECT_TRUE(exists(home("x@y") + "/metadata/INCIDENT.hms"));
}

TEST_F(HvdciResults, ControlBytesOfTheInputAreShownEscaped) {
  std::ofstream(dir / "bin.hvi", std::ios::binary) << std::string("sel\x1b[31mect \x01\x07 x\n");
  qt::RunResult r = qt::run({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" script=bin.hvi < /dev/null", dir.path(),
                             QUILL_HVDCI_PATH},
                            env(), dir.path());
  EXPECT_NE(r.out.find("sel\\x1b[31mect \\x01\\x07"), std::string::npos) << r.out;
  for (char c : r.out + r.err) EXPECT_FALSE((c >= 0 && c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) << int(c);
}

TEST_F(HvdciResults, ViewerFilesLiveInTheHomeAndAFailedRenderingLeavesNone) {
  incidents(1);
  // Without a file name nothing is rendered and no output file is made.
  qt::RunResult r = script("debug viewer 12;debug viewer 12");
  EXPECT_NE(r.out.find("No trace file is input"), std::string::npos) << r.out;
  std::vector<std::string> xml;
  for (const char *name : {"trace0.xml", "trace1.xml"}) find(dir.path(), name, xml);
  EXPECT_TRUE(xml.empty()) << xml.front();
  // The viewer's test report is named in the home's hm directory.
  std::ofstream(home() + "/hm/zrv_test_report.html") << "<html>the home's report</html>\n";
  r = script(at(home()) + "show report viewer r1");
  EXPECT_NE(r.out.find("<html>the home's report</html>"), std::string::npos) << r.out;
  // A link there is not followed.
  unlink((home() + "/hm/zrv_test_report.html").c_str());
  std::ofstream(dir / "elsewhere.html") << "<html>elsewhere</html>\n";
  ASSERT_EQ(symlink((dir / "elsewhere.html").c_str(), (home() + "/hm/zrv_test_report.html").c_str()), 0);
  r = script(at(home()) + "show report viewer r1");
  EXPECT_EQ(r.out.find("elsewhere"), std::string::npos) << r.out;
}

// SHOW ALERT without -TERM writes the alert log into an output file and
// runs a second interpreter that shows it with the editor. When the first
// interpreter is killed, the second and the editor end and the file goes.
TEST_F(HvdciResults, TheViewerAndTheEditorEndWithAKilledInterpreter) {
  incidents(1);
  std::string bin = dir / "bin", seen = dir / "editor.seen";
  mkdir(bin.c_str(), 0700);
  // "vi" is the editor the viewer waits for; this one says what it shows.
  std::ofstream(bin + "/vi") << "#!/bin/sh\necho \"$$ $1\" > " << seen << ".tmp\nmv " << seen << ".tmp " << seen
                             << "\nexec sleep 120\n";
  chmod((bin + "/vi").c_str(), 0700);
  std::vector<std::string> e = env(bin + ":/usr/bin:/bin");
  std::vector<char *> ev;
  for (auto &s : e) ev.push_back(const_cast<char *>(s.c_str()));
  ev.push_back(nullptr);
  std::string exec = "exec=set editor vi;set homepath -path " + home() + ";show alert";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    const char *argv[] = {QUILL_HVDCI_PATH, exec.c_str(), nullptr};
    execve(argv[0], const_cast<char *const *>(argv), ev.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  bool shown = qt::wait_until([&] { return exists(seen); }, 30000);
  std::string line;
  std::ifstream(seen) >> line;
  pid_t editor = shown ? pid_t(std::stol(line)) : -1;
  std::string file;
  {
    std::ifstream in(seen);
    in >> line >> file;
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_TRUE(shown) << "the editor was not started";
  EXPECT_NE(file.find(".hvo"), std::string::npos) << file;
  EXPECT_TRUE(qt::wait_until([&] { return !alive(editor); }, 20000)) << "the editor outlived the interpreter";
  EXPECT_TRUE(qt::wait_until([&] { return !exists(file); }, 20000)) << file << " was left behind";
  if (alive(editor)) kill(editor, SIGKILL);
}

// The README's section on the repository: its example is the program the
// tree builds, and every hvdci statement it shows runs, in its order, over
// what that program made: the shows, the packaging, and the unpacked
// package shown again. The package's name is known once it is generated,
// so the session is taken up again there with the settings made so far.
TEST_F(HvdciResults, TheReadmeExampleAndItsStatements) {
  std::ifstream in(std::string(QUILL_TESTS_DIR) + "/../README.md");
  std::string line, mkdirs;
  bool inside = false, inCode = false, inMain = false;
  std::vector<std::string> code, stmts;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) inside = line == "## The diagnostic repository and hvdci";
    if (!inside) continue;
    if (line.rfind("    hvdci> ", 0) == 0) stmts.push_back(line.substr(11));
    if (line.rfind("    mkdir -p ", 0) == 0) mkdirs = line.substr(13, line.find(" && ") - 13);
    // The program: from its first include to the end of main.
    if (code.empty() && line.rfind("    #include", 0) == 0) inCode = true;
    if (line.rfind("    int main(", 0) == 0) inMain = true;
    if (inCode) code.push_back(line.size() > 4 ? line.substr(4) : "");
    if (inMain && line == "    }") inCode = inMain = false;
  }
  ASSERT_GE(code.size(), 10u);
  std::ifstream src(std::string(QUILL_TESTS_DIR) + "/../examples/hvd_incident.cpp");
  std::string example((std::istreambuf_iterator<char>(src)), std::istreambuf_iterator<char>());
  std::string shown;
  for (const std::string &c : code) shown += c + "\n";
  // The example as the README shows it, only its heading comment left out;
  // pasted as it stands it compiles.
  EXPECT_NE(example.find(shown), std::string::npos) << shown;
  EXPECT_EQ(example.substr(example.find(shown) + shown.size()), "") << "the example goes on after main";
  std::ofstream(dir / "app.cpp") << shown;
  qt::RunResult cc = qt::run({"/usr/bin/g++", "-std=c++20", "-fsyntax-only", "-I" + std::string(QUILL_SOURCE_DIR),
                              "-I" + std::string(QUILL_BUILD_DIR) + "/generated", dir / "app.cpp"},
                             env(), dir.path());
  EXPECT_EQ(cc.status, 0) << cc.out << cc.err;

  auto here = [&](std::string s) {
    for (size_t at; (at = s.find("/tmp/hvd")) != std::string::npos;) s.replace(at, 8, base());
    return s;
  };
  mkdirs = here(mkdirs);
  ASSERT_NE(mkdirs.find(base() + "/out"), std::string::npos) << mkdirs;
  for (size_t at = 0; at < mkdirs.size();) {
    size_t sp = mkdirs.find(' ', at);
    std::string d = mkdirs.substr(at, sp == std::string::npos ? std::string::npos : sp - at);
    ASSERT_EQ(qt::run({"/bin/mkdir", "-p", d}, env(), dir.path()).status, 0) << d;
    at = sp == std::string::npos ? mkdirs.size() : sp + 1;
  }
  incidents(1);

  // The session is taken up again before each statement that names what an
  // earlier one printed (the package id, the archive's name), with the
  // settings of the first part.
  std::vector<std::string> parts(1);
  std::string sets;
  int shows = 0, zmw = 0;
  for (const std::string &stmt : stmts) {
    std::string s = here(stmt);
    if (s.find("<id>") != std::string::npos || s.find("<package>") != std::string::npos) parts.emplace_back();
    parts.back() += s + ";";
    if (parts.size() == 1 && s.rfind("set ", 0) == 0) sets += s + ";";
    shows += s.rfind("show ", 0) == 0;
    zmw += s.rfind("zmw ", 0) == 0;
  }
  EXPECT_GE(shows, 6);
  EXPECT_EQ(zmw, 3);
  ASSERT_EQ(parts.size(), 3u) << "a statement generates with the printed id, another unpacks the generated package";
  // No error of its own; the alert log holds the program's internal error.
  std::regex error("DUD-(?!48001: internal error)");
  qt::RunResult r = script(parts[0]);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::regex_search(r.out, error)) << r.out;
  EXPECT_NE(r.out.find("\ndiag/kalvo/app/app1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("DUD 48001 [app_check_failed]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   INCIDENT_ID                   1\n"), std::string::npos) << r.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Created package ([0-9]+) based on incident id 1"))) << r.out;
  const std::string id = m[1];
  parts[1].replace(parts[1].find("<id>"), 4, id);
  r = script(sets + parts[1]);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::regex_search(r.out, error)) << r.out;
  EXPECT_NE(r.out.find("Generated package " + id + " in file "), std::string::npos) << r.out;

  std::vector<std::string> zips;
  for (DIR *d = opendir((base() + "/out").c_str()); d;) {
    dirent *e = readdir(d);
    if (!e) {
      closedir(d);
      break;
    }
    std::string n = e->d_name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".zip") == 0) zips.push_back(n);
  }
  ASSERT_EQ(zips.size(), 1u) << r.out;
  parts[2].replace(parts[2].find("<package>.zip"), 13, zips[0]);
  r = script(sets + parts[2]);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::regex_search(r.out, error)) << r.out;
  // The unpacked base shows the same incident.
  EXPECT_NE(r.out.find("DUD 48001 [app_check_failed]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n1 rows fetched\n"), std::string::npos) << r.out;
  std::vector<std::string> unpacked;
  find(base() + "/unpacked/diag", "incdir_1", unpacked);
  EXPECT_EQ(unpacked.size(), 1u) << r.out;
}

}  // namespace
