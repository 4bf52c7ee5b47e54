// Answers of hvdci's queries over incidents the README's example program
// made: aggregate values as decimal numbers, HAVING over aggregates, views
// of grouped rows.
#include "qt_paths.h"
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace {

const std::string kExample = std::string(QUILL_FIXTURE_DIR) + "/../examples/hvd_incident";

class HvdciAnswers : public ::testing::Test {
 protected:
  qt::TempDir dir;
  std::string base() { return dir / "base"; }
  std::string home() { return base() + "/diag/kalvo/app/app1"; }
  bool software_home = true;
  std::vector<std::string> env() {
    std::vector<std::string> e = {"PATH=/usr/bin:/bin", "HOME=" + dir.path(), "TMPDIR=" + dir.path(), "TZ=UTC"};
    if (software_home) e.push_back("TALVEK_HOME=" + (dir / "talvek"));
    qt::add_sanitizer_env(e);
    return e;
  }
  // n incidents of the example, oldest first; their ids.
  std::vector<uint64_t> incidents(int n) {
    mkdir(base().c_str(), 0700);
    // The example says which incident it made, in which home.
    std::vector<std::string> said;
    for (int i = 0; i < n; ++i) {
      qt::RunResult r = qt::run({kExample, base()}, env(), dir.path());
      EXPECT_EQ(r.status, 0) << r.err;
      std::smatch m;
      if (std::regex_match(r.out, m, std::regex("Incident ([0-9]+) made in the home (.*)\n"))) {
        said.push_back(m[1]);
        EXPECT_EQ(m[2], home());
      } else {
        ADD_FAILURE() << r.out;
      }
    }
    std::vector<uint64_t> ids;
    std::vector<std::string> listed;
    for (const auto &row : rows(script("select incident_id from incident order by incident_id").out)) {
      ids.push_back(std::stoull(row[0]));
      listed.push_back(row[0]);
    }
    EXPECT_EQ(ids.size(), size_t(n));
    EXPECT_EQ(said, listed);
    return ids;
  }
  // Runs the statements (";" separates them) as a script over the home.
  qt::RunResult script(const std::string &stmts) {
    std::string text = "set homepath -path " + home() + "\n";
    for (char c : stmts) text += c == ';' ? '\n' : c;
    std::ofstream(dir / "s.hvi", std::ios::trunc) << text << "\n";
    return qt::run({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" script=s.hvi < /dev/null", dir.path(), QUILL_HVDCI_PATH},
                   env(), dir.path());
  }
  // The cells of the table rows of a listing (after its dashes, before
  // its count), split at blanks.
  static std::vector<std::vector<std::string>> rows(const std::string &out) {
    std::vector<std::vector<std::string>> v;
    bool in = false;
    std::istringstream s(out);
    for (std::string line; std::getline(s, line);) {
      if (line.rfind("-----", 0) == 0) {
        in = true;
        continue;
      }
      if (line.find("rows fetched") != std::string::npos) in = false;
      if (!in || line.empty()) continue;
      std::istringstream w(line);
      std::vector<std::string> cells;
      for (std::string c; w >> c;) cells.push_back(c);
      v.push_back(cells);
    }
    return v;
  }
  using Rows = std::vector<std::vector<std::string>>;
};

TEST_F(HvdciAnswers, AggregatesPrintDecimalNumbers) {
  std::vector<uint64_t> id = incidents(3);
  ASSERT_EQ(id.size(), 3u);
  // Problem ids 1, 1, 2 average to a fraction.
  qt::RunResult r = script("update incident set problem_id = 2 where incident_id = " + std::to_string(id[2]) +
                           ";select avg(incident_id) from incident;select avg(problem_id) from incident");
  EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
  Rows got = rows(r.out);
  ASSERT_EQ(got.size(), 2u) << r.out;
  EXPECT_EQ(got[0], std::vector<std::string>{std::to_string((id[0] + id[1] + id[2]) / 3)}) << r.out;
  EXPECT_EQ(got[1], std::vector<std::string>{"1." + std::string(38, '3')}) << r.out;
}

// HAVING compares the aggregate of each group: problems 1..6 hold 3, 1, 2,
// 3, 1 and 2 incidents, so an answer that compared the problem id instead
// shows other groups.
TEST_F(HvdciAnswers, HavingComparesTheAggregateOfEachGroup) {
  const int counts[] = {3, 1, 2, 3, 1, 2};
  std::vector<uint64_t> id = incidents(12);
  ASSERT_EQ(id.size(), 12u);
  std::string moves;
  size_t k = 0;
  for (int p = 1; p <= 6; ++p)
    for (int i = 0; i < counts[p - 1]; ++i)
      moves += "update incident set problem_id = " + std::to_string(p) + " where incident_id = " +
               std::to_string(id[k++]) + ";";
  struct Case {
    const char *having;
    std::vector<int> problems;
  };
  const Case cases[] = {
      {"count(*) > 2", {1, 4}},       {"count(*) >= 2", {1, 3, 4, 6}}, {"count(*) < 2", {2, 5}},
      {"count(*) <= 1", {2, 5}},      {"count(*) = 2", {3, 6}},        {"count(*) != 3", {2, 3, 5, 6}},
      {"count(*) > 3", {}},           {"count(*) = 3 and problem_id > 1", {4}},
  };
  std::string stmts = moves;
  for (const Case &c : cases)
    stmts += std::string("select problem_id, count(*) from incident group by problem_id having '") + c.having + "';";
  qt::RunResult r = script(stmts);
  EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
  // One listing per case, each row a problem and its count.
  std::vector<Rows> sets;
  std::string out = r.out;
  for (size_t at = 0; (at = out.find("HVD Home = ", at)) != std::string::npos; ++at) {
    size_t end = out.find("rows fetched", at);
    sets.push_back(rows(out.substr(at, end == std::string::npos ? std::string::npos : end - at + 12)));
  }
  ASSERT_EQ(sets.size(), std::size(cases)) << r.out;
  for (size_t i = 0; i < sets.size(); ++i) {
    Rows want;
    for (int p : cases[i].problems) want.push_back({std::to_string(p), std::to_string(counts[p - 1])});
    EXPECT_EQ(sets[i], want) << cases[i].having;
  }
}

// A view of grouped rows is created from its own select and column names,
// whether or not another view was checked before it in the same run.
TEST_F(HvdciAnswers, ViewsOfAggregatesAreCreatedOnTheirOwn) {
  std::vector<uint64_t> id = incidents(3);
  ASSERT_EQ(id.size(), 3u);
  const std::string moved = "update incident set problem_id = 2 where incident_id = " + std::to_string(id[2]) + ";";
  const std::string grouped = "create view w (p, n) as select problem_id, count(*) from incident group by problem_id;";
  const Rows want = {{"1", "2"}, {"2", "1"}};
  struct Case {
    const char *name;
    std::string before;
  };
  const Case cases[] = {
      {"first in its run", ""},
      {"after a view of one field", "create view w1 (p) as select problem_id from incident;"},
      {"after a refused view", "create view w9 (a, b) as select nosuchfield, count(*) from incident group by problem_id;"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    qt::RunResult r = script(moved + c.before + grouped + "select * from w;describe w;drop view w;drop view w1");
    EXPECT_NE(r.out.find("View W Created"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("DUD-48316"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("DUD-48200"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nP                    N                    \n"), std::string::npos) << r.out;
    EXPECT_EQ(rows(r.out.substr(0, r.out.find("Name "))), want) << r.out;
  }
}

// Refusals name the value, the field and the type each in its place.
TEST_F(HvdciAnswers, RefusalsPlaceTheirArguments) {
  incidents(1);
  qt::RunResult r = script("update hvd_control set shortp_policy = 4294967296");
  EXPECT_NE(r.out.find("DUD-48392: the value 4294967296 is not valid for the field SHORTP_POLICY of type 3\n"),
            std::string::npos)
      << r.out;
}

// Aggregates without a GROUP BY answer one row even when no row
// qualifies: count 0, the others NULL. Grouped, no row is no group.
TEST_F(HvdciAnswers, AggregatesOverNoRowAnswerOneRow) {
  incidents(2);
  struct Case {
    const char *select;
    Rows want;
  };
  const Case cases[] = {
      {"select count(*) from incident where incident_id > 100000", {{"0"}}},
      {"select count(*), count(problem_id) from incident where incident_id > 100000", {{"0", "0"}}},
      {"select max(incident_id), count(*), avg(problem_id) from incident where incident_id > 100000", {{"0"}}},
      {"select count(*) from incident where incident_id > 100000 group by problem_id", {}},
      {"select count(*) from incident", {{"2"}}},
      {"select count(*) from problem where problem_id > 100000", {{"0"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.select);
    qt::RunResult r = script(c.select);
    EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
    EXPECT_EQ(rows(r.out), c.want) << r.out;
    EXPECT_NE(r.out.find(c.want.empty() ? "\n0 rows fetched" : "\n1 rows fetched"), std::string::npos) << r.out;
  }
  // The row's NULLs are blank cells: count stands in the second column.
  qt::RunResult r = script("select max(incident_id), count(*) from incident where incident_id > 100000");
  EXPECT_NE(r.out.find("\n" + std::string(21, ' ') + "0" + std::string(19, ' ') + "\n"), std::string::npos) << r.out;
}

// A file locator that the readers of the relation would refuse is refused
// when it is written, and the relation stays readable.
TEST_F(HvdciAnswers, AFileOutsideTheHomeIsRefusedWhenWritten) {
  std::vector<uint64_t> id = incidents(2);
  ASSERT_EQ(id.size(), 2u);
  const std::string where = " where incident_id = " + std::to_string(id[0]);
  const char *refused[] = {"/tmp/elsewhere", "/etc/passwd"};
  for (const char *v : refused) {
    SCOPED_TRACE(v);
    qt::RunResult r = script(std::string("update incident_file set bfile = '") + v + "'" + where +
                             ";select incident_id from incident_file" + where);
    EXPECT_NE(r.out.find(std::string("DUD-48392: the value ") + v + " is not valid for the field BFILE"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("DUD-48175"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Updated"), std::string::npos) << r.out;
    EXPECT_EQ(rows(r.out).size(), 2u) << r.out;
  }
  // A file of the home is taken; the relation still reads and purges.
  qt::RunResult r = script("update incident_file set bfile = '" + home() + "/trace/x.trc'" + where +
                           ";select incident_id from incident_file" + where + ";purge -i " + std::to_string(id[0]) +
                           ";select incident_id from incident_file");
  EXPECT_NE(r.out.find("2 Rows Updated"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
  Rows left = rows(r.out.substr(r.out.rfind("HVD Home")));
  for (const auto &row : left) EXPECT_EQ(row, std::vector<std::string>{std::to_string(id[1])});
  EXPECT_EQ(left.size(), 2u) << r.out;
}

// Packaging reads the software home: without it a create fails and leaves
// no package behind, so nothing empty is generated in its name.
TEST_F(HvdciAnswers, AFailedPackageCreateLeavesNoPackage) {
  std::vector<uint64_t> id = incidents(1);
  ASSERT_EQ(id.size(), 1u);
  mkdir((dir / "out").c_str(), 0700);
  software_home = false;
  const std::string create = "zmw create package incident " + std::to_string(id[0]);
  qt::RunResult r = script(create + ";zmw show package;zmw generate package 1 in " + (dir / "out"));
  EXPECT_NE(r.out.find("DUD-49403: environment variable TALVEK_HOME is not set"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Created package"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("PACKAGE_ID"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Generated package"), std::string::npos) << r.out;
  struct stat st;
  EXPECT_NE(stat((home() + "/incpkg/pkg_1").c_str(), &st), 0);
  software_home = true;
  r = script(create + ";zmw show package");
  EXPECT_NE(r.out.find("Created package 2 based on incident id " + std::to_string(id[0])), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 main incidents"), std::string::npos) << r.out;
}

// A home in the unpack directory without an unpack history (what a failed
// unpack leaves) refuses the next unpack, and the refusal names the way on.
TEST_F(HvdciAnswers, AnUnpackIntoAHomeLeftBehindNamesForce) {
  std::vector<uint64_t> id = incidents(1);
  ASSERT_EQ(id.size(), 1u);
  mkdir((dir / "out").c_str(), 0700);
  qt::RunResult r = script("zmw create package incident " + std::to_string(id[0]) + ";zmw generate package 1 in " +
                           (dir / "out"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Generated package 1 in file (\\S+\\.zip)"))) << r.out;
  const std::string zip = m[1], into = dir / "unpacked";
  ASSERT_EQ(qt::run({"/bin/mkdir", "-p", into + "/diag/kalvo/app/app1"}, env(), dir.path()).status, 0);
  r = script("zmw unpack file " + zip + " into " + into);
  EXPECT_NE(r.out.find("DUD-49408: the target home " + into + "/diag/kalvo/app/app1 exists already"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("add FORCE to unpack into it"), std::string::npos) << r.out;
  r = script("zmw unpack file " + zip + " into " + into + " force;set base " + into + ";show incident");
  EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n" + std::to_string(id[0]) + " "), std::string::npos) << r.out;
}

}  // namespace
