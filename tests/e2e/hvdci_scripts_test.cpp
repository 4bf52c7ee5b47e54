// Scripts run by script=, RUN and @: what a script holds reaches the parser
// as written wherever the script's read blocks end, and a script that
// cannot be opened leaves the running ones as they were.
#include "hvdci_env.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class HvdciScripts : public e2e::HvdciExample {
 protected:
  static constexpr size_t kBlock = 4096;  // one read of a script

  // A base whose home holds n incidents (problems "PK 0", "PK 1", ...).
  void seed(int n) {
    ASSERT_EQ(mkdir(base().c_str(), 0700), 0);
    qt::RunResult r = qt::run({std::string(QUILL_FIXTURE_DIR) + "/hvdseed", base(), std::to_string(n)}, env(),
                              dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  qt::RunResult runFile(const std::string &name, const std::string &text) {
    std::ofstream(dir / name, std::ios::trunc) << text;
    return qt::run({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" script=\"$2\" < /dev/null", dir.path(),
                    QUILL_HVDCI_PATH, name},
                   env(), dir.path());
  }
  static size_t count(const std::string &s, const std::string &w) {
    size_t n = 0;
    for (size_t at = s.find(w); at != std::string::npos; at = s.find(w, at + w.size())) ++n;
    return n;
  }
  std::string header() { return "set base " + base() + "; set homepath diag/kalvo/app/app1;\necho 'begin';\n"; }
  // The output between two marker lines.
  static std::string between(const std::string &out, const std::string &from, const std::string &to) {
    size_t a = out.find(from);
    if (a == std::string::npos) return "<no " + from + ">";
    a += from.size();
    size_t b = out.find(to, a);
    if (b == std::string::npos) return "<no " + to + ">";
    return out.substr(a, b - a);
  }
};

// Each statement is written once per cut position, padded with a comment
// line in front so that a read block ends before its k-th character; each
// copy prints what the statement prints alone.
TEST_F(HvdciScripts, AStatementCutByAReadBlockRunsAsWritten) {
  seed(8);
  ASSERT_FALSE(HasFatalFailure());
  const std::string stmts[] = {
      "select incident_id from incident where incident_id < 5 order by incident_id desc;",
      "select incident_id, error_facility from incident where error_facility = 'DUD' and incident_id > 5 "
      "order by incident_id desc;",
      "select problem_id, count(*) from incident group by problem_id having problem_id > 5;",
      "select incident.incident_id, problem.problem_key from incident, problem "
      "where incident.problem_id = problem.problem_id and incident.incident_id < 4 order by incident.incident_id;",
      "select incident_id from incident where error_facility = 'a;b #c' or incident_id = 3;",
      "echo 'semi; colon # not a comment';",
      "show incident -p 'incident_id <= 2' -orderby incident_id desc -mode brief; # newest first",
      "select incident_id \\\nfrom incident where incident_id < 3;",
  };
  for (const std::string &stmt : stmts) {
    SCOPED_TRACE(stmt);
    qt::RunResult ref = runFile("ref.hvi", header() + stmt + "\necho 'end';\n");
    ASSERT_EQ(ref.status, 0) << ref.out;
    const std::string want = between(ref.out, "begin\n", "end\n");
    ASSERT_NE(want.find_first_not_of("\n"), std::string::npos) << "the statement printed nothing: " << ref.out;
    std::string text = header();
    for (size_t k = 0; k <= stmt.size(); ++k) {
      size_t start = kBlock * (k + 1) - k;
      ASSERT_GE(start, text.size() + 2);
      text += "#" + std::string(start - text.size() - 2, '-') + "\n";
      ASSERT_EQ(text.size(), start);
      text += stmt + "\necho 'cut " + std::to_string(k) + "';\n";
    }
    qt::RunResult r = runFile("cut.hvi", text);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string from = "begin\n";
    for (size_t k = 0; k <= stmt.size(); ++k) {
      std::string to = "cut " + std::to_string(k) + "\n";
      EXPECT_EQ(between(r.out, from, to), want) << "cut before character " << k;
      from = to;
    }
  }
}

// A RUN or @ whose script cannot be opened fails with 48484 alone: the
// running scripts go on, and the stack of scripts keeps its five places.
TEST_F(HvdciScripts, AFailedRunLeavesTheScriptsAsTheyWere) {
  std::ofstream(dir / "good.hvi") << "echo 'good ran';\n@no_inner\necho 'good goes on';\n";
  // Five levels deep: each level calls the next, the last one prints.
  for (int i = 1; i <= 4; ++i)
    std::ofstream(dir / ("lvl" + std::to_string(i) + ".hvi")) << "@lvl" << i + 1 << "\n";
  std::ofstream(dir / "lvl5.hvi") << "echo 'five deep';\n";
  qt::RunResult r = exec("@no1; @no2; @no3; @no4; @no5; @no6; @good.hvi; run no7; @lvl1; echo 'after'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(count(r.out, "DUD-48484"), 8u) << r.out;
  EXPECT_NE(r.out.find("good ran\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("good goes on\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("five deep\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("after\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("max count exceeded"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("DUD-48001"), std::string::npos) << r.out;
  // No incident anywhere below the user's own directory.
  for (const auto &e : fs::recursive_directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().rfind("incdir_", 0), std::string::npos) << e.path();
}

}  // namespace
