// Commands that do what they say and no more: PURGE removes only the type
// it names, CREATE INCIDENT keeps the time it was given, a time copied from
// a listing finds its row, every selected home gets its section, and HELP
// shows forms the parser takes.
#include "hvdci_env.h"

#include <sys/time.h>

#include <filesystem>
#include <regex>

namespace {

namespace fs = std::filesystem;

class HvdciScope : public e2e::HvdciExample {
 protected:
  void seed(int n) {
    mkdir(base().c_str(), 0700);
    qt::RunResult r = qt::run({std::string(QUILL_FIXTURE_DIR) + "/hvdseed", base(), std::to_string(n)}, env(),
                              dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The statements as a script, one per line: quoted predicates as typed.
  qt::RunResult lines(const std::vector<std::string> &stmts) {
    std::string text = "set base " + base() + "\nset homepath diag/kalvo/app/app1\n";
    for (const std::string &s : stmts) text += s + "\n";
    std::ofstream(dir / "l.hvi", std::ios::trunc) << text;
    // Packaging wants a software home.
    mkdir((dir / "talvek").c_str(), 0700);
    return qt::run({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" script=l.hvi < /dev/null", dir.path(), QUILL_HVDCI_PATH},
                   env(), dir.path());
  }
  // The CREATE_TIME SHOW INCIDENT prints for an incident.
  std::string shownTime(uint64_t id) {
    qt::RunResult r = lines({"show incident -p 'incident_id = " + std::to_string(id) + "'"});
    std::smatch m;
    std::regex row("\n" + std::to_string(id) + " +.*? ([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.]+ [+-][0-9]{2}:[0-9]{2})");
    return std::regex_search(r.out, m, row) ? m[1].str() : "<no time in: " + r.out + ">";
  }
  bool noIncidentOutsideTheBase() {
    for (const auto &e : fs::recursive_directory_iterator(dir.path()))
      if (e.path().filename().string().rfind("incdir_", 0) == 0 &&
          e.path().string().rfind(base(), 0) != 0)
        return false;
    return true;
  }
};

// -TYPE narrows an age and nothing else: alone it is refused and removes
// nothing; with an age it removes that type only. A negative age is no age.
// The old incident is made by CREATE INCIDENT with its own time, which its
// problem and its alert message carry too.
TEST_F(HvdciScope, PurgeRemovesOnlyTheTypeItNames) {
  incidents(1);
  ASSERT_FALSE(HasFatalFailure());
  qt::RunResult r = lines({"create incident problem_key='OLD 1' error_facility='DUD' error_message='old one' "
                           "error_number=9 create_time='2024-06-01 10:00:00.000000 +00:00'",
                           "show incident -p 'incident_id > 1'", "show problem -p \"problem_key = 'OLD 1'\"",
                           "show alert -term -p \"message_text like '%old one%'\""});
  ASSERT_EQ(r.status, 0) << r.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Incident_id=([0-9]+)\n"))) << r.out;
  const std::string old = m[1];
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n" + old + " +OLD 1 +2024-06-01 10:00:00.000000 \\+00:00")))
      << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("OLD 1 +" + old + " +2024-06-01 10:00:00.000000 \\+00:00")))
      << r.out;
  EXPECT_NE(r.out.find("2024-06-01 10:00:00.000000 +00:00\nErrors in directory"), std::string::npos) << r.out;

  const fs::path trace = fs::path(home()) / "trace";
  std::vector<fs::path> traces;
  for (const auto &e : fs::directory_iterator(trace)) traces.push_back(e.path());
  ASSERT_FALSE(traces.empty());
  timeval forty[2] = {{time(nullptr) - 40 * 86400, 0}, {time(nullptr) - 40 * 86400, 0}};
  for (const fs::path &p : traces) ASSERT_EQ(utimes(p.c_str(), forty), 0) << p;
  const fs::path olddir = fs::path(home()) / "incident" / ("incdir_" + old);
  ASSERT_TRUE(fs::exists(olddir));

  struct Case {
    const char *stmt;
    const char *error;  // printed, and nothing removed
  } refused[] = {
      {"purge -type trace", "DUD-48415"},
      {"purge -type incident", "DUD-48415"},
      {"purge -age -5", "DUD-48438: -5 is not a valid number"},
      {"purge -age -5 -type trace", "DUD-48438"},
      {"purge -age abc", "DUD-48438: abc is not a valid number"},
  };
  for (const Case &c : refused) {
    SCOPED_TRACE(c.stmt);
    r = lines({c.stmt, "echo 'done'"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("DUD-48001"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("done\n"), std::string::npos) << r.out;
    for (const fs::path &p : traces) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::exists(olddir));
  }
  EXPECT_TRUE(noIncidentOutsideTheBase());
  // 30 days of traces: the old traces go, the older incident stays.
  r = lines({"purge -age 43200 -type trace", "show incident -p 'incident_id = " + old + "'"});
  EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
  for (const fs::path &p : traces) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(olddir));
  EXPECT_NE(r.out.find("1 rows fetched"), std::string::npos) << r.out;
}

// Times are kept to the nanosecond and shown to the microsecond: a shown
// time, typed back, finds its row, and a range between two shown times
// holds both ends.
TEST_F(HvdciScope, AShownTimeFindsItsRow) {
  seed(20);
  ASSERT_FALSE(HasFatalFailure());
  const std::string t10 = shownTime(10), t20 = shownTime(20);
  qt::RunResult r = lines({"select incident_id from incident where create_time = '" + t20 + "'",
                           "select incident_id from incident where create_time >= '" + t10 +
                               "' and create_time <= '" + t20 + "' order by incident_id",
                           "zmw create package time '" + t10 + "' to '" + t20 + "' correlate basic"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("INCIDENT_ID *\n-+ *\n20 *\n1 rows fetched"))) << r.out;
  std::string range;
  for (int i = 10; i <= 20; ++i) range += std::to_string(i) + " *\n";
  EXPECT_TRUE(std::regex_search(r.out, std::regex("-+ *\n" + range + "11 rows fetched"))) << r.out;
  ASSERT_TRUE(std::regex_search(r.out, std::regex("Created package [0-9]+"))) << r.out;
  std::smatch m;
  std::regex_search(r.out, m, std::regex("Created package ([0-9]+)"));
  r = lines({"zmw show incidents package " + m[1].str()});
  std::vector<int> ids;
  std::regex id("INCIDENT_ID +([0-9]+)");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), id); it != std::sregex_iterator(); ++it)
    ids.push_back(std::stoi((*it)[1]));
  std::vector<int> want;
  for (int i = 10; i <= 20; ++i) want.push_back(i);
  EXPECT_EQ(ids, want) << r.out;
}

// With several homes selected, each home gets the section it would get
// alone, whether it comes first, between others or last.
TEST_F(HvdciScope, EveryHomeGetsItsSection) {
  const std::string top = base();
  for (size_t empty = 0; empty < 3; ++empty) {
    SCOPED_TRACE("no incident in the home shown " + std::to_string(empty + 1) + ". of 3");
    basedir = top + std::to_string(empty);
    for (const char *inst : {"app1", "app2", "app3"}) incidents(1, inst);
    ASSERT_FALSE(HasFatalFailure());
    // The order SHOW INCIDENT visits the homes in.
    qt::RunResult r = exec("set base " + base() + "; show incident");
    std::vector<std::string> order;
    std::regex hdr("HVD Home = [^\n]*/(app[0-9]):\n");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), hdr); it != std::sregex_iterator(); ++it)
      order.push_back((*it)[1]);
    ASSERT_EQ(order.size(), 3u) << r.out;
    r = exec("set base " + base() + "; set homepath diag/kalvo/app/" + order[empty] + "; purge -i 1 100");
    ASSERT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
    struct Case {
      const char *cmd;
      bool all_empty;
    } cases[] = {{"show incident", false}, {"show problem -p 'problem_id > 1000'", true}};
    for (const Case &c : cases) {
      SCOPED_TRACE(c.cmd);
      r = exec("set base " + base() + "; " + c.cmd);
      std::string sections;
      for (size_t i = 0; i < 3; ++i)
        sections += "\nHVD Home = [^\n]*/" + order[i] + ":\n\\*+\n" +
                    (c.all_empty || i == empty ? std::string("0 rows fetched\n")
                                               : std::string("(?:[^\n]*\n)+?1 rows fetched\n"));
      EXPECT_TRUE(std::regex_search(r.out, std::regex(sections + "\n$"))) << r.out;
    }
  }
}

// The -ORDERBY form HELP shows is one the parser takes.
TEST_F(HvdciScope, HelpShowsAnOrderbyTheParserTakes) {
  seed(3);
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    const char *topic, *command, *fields;
  } cases[] = {{"show incident", "show incident", "incident_id, create_time"},
               {"show problem", "show problem", "problem_id, problem_key"},
               {"query", "query incident", "incident_id, create_time"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.topic);
    qt::RunResult h = exec(std::string("help ") + c.topic);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(h.out, m, std::regex("\\[(-orderby [^\n]*?) \\[DESC\\]\\]"))) << h.out;
    std::string form = m[1];
    size_t at = form.find("field1");
    ASSERT_NE(at, std::string::npos) << form;
    size_t end = form.find("...", at);
    ASSERT_NE(end, std::string::npos) << form;
    std::string stmt = std::string(c.command) + " " + form.substr(0, at) + c.fields + form.substr(end + 3) + " desc";
    qt::RunResult r = lines({stmt});
    EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << stmt << "\n" << r.out;
    EXPECT_NE(r.out.find("rows fetched"), std::string::npos) << stmt << "\n" << r.out;
  }
}

}  // namespace
