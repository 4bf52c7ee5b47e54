// Black-box runs of hvdci over a base with three homes that hvdci itself
// creates: choosing the base and homes, CD and its home menu, and the
// listing of incident directories.
#include "qt_paths.h"
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/hvdci_env.h"
#include "support/testutil.h"

namespace {

int count(const std::string &out, const std::string &what) {
  int n = 0;
  for (size_t at = 0; (at = out.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

class HvdciHomes : public ::testing::Test {
 protected:
  qt::TempDir dir;
  std::string base = dir / "b";

  void SetUp() override {
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    std::string mk;
    for (const char *h : {"kalvo db1 inst1", "kalvo db2 inst1", "other x y"}) {
      std::string t(h);
      size_t a = t.find(' '), b = t.rfind(' ');
      mk += "create home base=" + base + " product_type=" + t.substr(0, a) + " product_id=" + t.substr(a + 1, b - a - 1) +
            " instance_id=" + t.substr(b + 1) + ";";
    }
    qt::RunResult r = run(mk, "");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  // Runs the statements with the given text on standard input.
  qt::RunResult run(const std::string &stmts, const std::string &input) {
    std::ofstream(dir / "input") << input;
    return e2e::run_hvdci(dir, e2e::program_env(dir), "exec=" + stmts, "input");
  }
};

TEST_F(HvdciHomes, SetBaseShowHomesAndPatterns) {
  qt::RunResult r = run("set base " + base + "; show homes; show base", "");
  EXPECT_EQ(count(r.out, "HVD Homes: \n"), 1) << r.out;
  EXPECT_EQ(count(r.out, "\ndiag/"), 3) << r.out;
  EXPECT_NE(r.out.find("HVD base is \"" + base + "\"\n"), std::string::npos) << r.out;
  r = run("set base " + base + "; set homepath db; show homes; set homepath alvo; show homes", "");
  EXPECT_NE(r.out.find("48447"), std::string::npos) << r.out;
  EXPECT_EQ(count(r.out, "\ndiag/"), 3 + 2) << r.out;
  r = run("show homes -base " + (dir / "nowhere") + "; set base " + base + "; show homes", "");
  EXPECT_NE(r.out.find("48118"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("48477"), std::string::npos) << r.out;
  EXPECT_EQ(count(r.out, "\ndiag/"), 3) << r.out;
}

TEST_F(HvdciHomes, CdMenuAsksAgainAndEndsAtQuitOrEndOfInput) {
  qt::RunResult r = run("set base " + base + "; cd alert; show base", "4\nx\nq\n");
  EXPECT_NE(r.out.find("Choose directory \"alert\" from the following homes:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1: " + base + "/diag/kalvo/db1/inst1/alert\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("3: " + base + "/diag/other/x/y/alert\n"), std::string::npos) << r.out;
  EXPECT_EQ(count(r.out, "The option is invalid.\n"), 1) << r.out;
  EXPECT_EQ(count(r.out, "Please select option: "), 3) << r.out;
  EXPECT_NE(r.out.find("HVD base is"), std::string::npos) << r.out;
  // Standard input ends: the menu gives up and the next statement runs.
  r = run("set base " + base + "; cd alert; show base", "");
  EXPECT_EQ(count(r.out, "Please select option: "), 1) << r.out;
  EXPECT_NE(r.out.find("HVD base is"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 0);
}

TEST_F(HvdciHomes, CdToServiceAndIncident) {
  std::string inc = base + "/diag/kalvo/db2/inst1/incident/incdir_12";
  ASSERT_EQ(mkdir(inc.c_str(), 0700), 0);
  std::ofstream(inc + "/a.trc") << "x";
  qt::RunResult r = run("set homepath -path " + base + "/diag/kalvo/db1/inst1; cd trace; show homes", "");
  EXPECT_EQ(r.out.find("failed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\ndiag/kalvo/db1/inst1\n"), std::string::npos) << r.out;
  r = run("set base " + base + "; cd -i 12; cd -i 13; show incdir 12", "");
  EXPECT_EQ(r.out.find("incident [12]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Cannot find directory for the incident [13]\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("diag/kalvo/db2/inst1/incident/incdir_12/a.trc\n"), std::string::npos) << r.out;
}

}  // namespace

namespace {

TEST_F(HvdciHomes, HomeByPathServesCommandsThatNeedAHome) {
  std::string home = base + "/diag/kalvo/db1/inst1";
  qt::RunResult r = run("set homepath -path " + home +
                            "; create incident problem_key='KV 600' error_facility=KV error_number=600 "
                            "error_message='boom'; create incident problem_key='KV 600' error_facility=KV "
                            "error_number=600 error_message='again'",
                        "");
  EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Incident_id=1\nincdir=[" + home + "/incident/incdir_1]\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Incident_id=2\n"), std::string::npos) << r.out;
  struct stat st {};
  EXPECT_EQ(stat((home + "/incident/incdir_2").c_str(), &st), 0);
}

}  // namespace

// A statement piped into a shell command runs in a second interpreter with
// the same base and homes; only the lines the shell command lets through
// are shown.
TEST_F(HvdciHomes, PipedStatementKeepsBaseAndHomes) {
  qt::RunResult r = run("set base " + base + "; set autoshell on; show homes | grep db1", "");
  EXPECT_EQ(r.out, "diag/kalvo/db1/inst1\n");
  EXPECT_EQ(r.out.find("db2"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("HVD Homes"), std::string::npos) << r.out;
  // The home path set here reaches the second interpreter.
  r = run("set base " + base + "; set homepath diag/kalvo/db2/inst1; set autoshell on; show homes | cat", "");
  EXPECT_EQ(count(r.out, "db1"), 0) << r.out;
  EXPECT_EQ(count(r.out, "diag/kalvo/db2/inst1"), 1) << r.out;
}

TEST_F(HvdciHomes, MaintenanceCommands) {
  std::string one = "set base " + base + "; set homepath diag/kalvo/db1/inst1; ";
  struct Case {
    const char *stmt, *want;
  } cases[] = {
      {"migrate relation nosuch", "DUD-48210"},
      {"migrate schema", "Schema migrated.\n"},
      {"migrate relation incident", "Relation migrated.\n"},
      {"create staging xmlschema", "XML Schema Created\n"},
  };
  for (const Case &c : cases) {
    qt::RunResult r = run(one + c.stmt, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(c.want), std::string::npos) << c.stmt << "\n" << r.out;
  }
}

// A SELECT of fields of one relation runs as a plain query over the
// relation of its FROM list.
TEST_F(HvdciHomes, SelectRunsAsAPlainQuery) {
  std::string one = "set base " + base + "; set homepath diag/kalvo/db1/inst1; ";
  for (const char *stmt : {"select incident_id from incident", "select * from problem"}) {
    qt::RunResult r = run(one + stmt, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << stmt << "\n" << r.out;
    EXPECT_NE(r.out.find("rows fetched"), std::string::npos) << stmt << "\n" << r.out;
  }
}

// A command that works on one home is refused while several homes are
// selected, before it does anything; with one home selected it runs, and
// a command made for several homes runs over all of them.
TEST_F(HvdciHomes, OneHomeCommandsRefuseSeveralHomes) {
  const std::string all = "set base " + base + "; ", one = all + "set homepath diag/kalvo/db1/inst1; ";
  const std::string refusal = "DUD-48448: this command runs on one home only and several homes are selected\n";
  const char *stmts[] = {
      "show catalog",
      "describe incident",
      "show control",
      "set control (shortp_policy = 48)",
      "purge -age 60",
      "create incident problem_key='KV 1' error_facility=KV error_number=1 error_message='x'",
      "update incident set status = 4 where incident_id = 1",
      "migrate schema",
  };
  // The incident directories of every home.
  auto incdirs = [&] {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::recursive_directory_iterator(base))
      if (e.path().filename().string().rfind("incdir_", 0) == 0) out.push_back(e.path());
    return out;
  };
  for (const char *s : stmts) {
    SCOPED_TRACE(s);
    const std::vector<std::string> before = incdirs();
    qt::RunResult r = run(all + s + "; echo 'next'", "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, refusal + "next\n");
    EXPECT_EQ(incdirs(), before);
    r = run(one + s, "");
    EXPECT_EQ(r.out.find("DUD-48448"), std::string::npos) << r.out;
  }
  // Only the one-home CREATE INCIDENT made an incident.
  qt::RunResult r = run(all + "show incident", "");
  EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
  EXPECT_EQ(count(r.out, "\nHVD Home = "), 3) << r.out;
  EXPECT_EQ(count(r.out, "\n1 rows fetched\n"), 1) << r.out;
  EXPECT_EQ(count(r.out, "\n0 rows fetched\n"), 2) << r.out;
}
