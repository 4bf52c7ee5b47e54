// PURGE -AGE through hvdci over incidents of each state: the age removes
// every old incident but one that is being tracked, whatever its age.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/hvdci_env.h"

namespace {

class HvdciPurge : public e2e::HvdciHome {
 protected:
  // Makes an incident, created at the given time or now; its id.
  std::string create(const std::string &when = "") {
    qt::RunResult r = hvdci(in() + "create incident problem_key='PG 1' error_facility='DUD' error_number=7 "
                                   "error_message='aged'" + (when.empty() ? "" : " create_time='" + when + "'"));
    std::smatch m;
    EXPECT_TRUE(std::regex_search(r.out, m, std::regex("Incident_id=([0-9]+)\n"))) << r.out << r.err;
    return m.empty() ? "" : m[1].str();
  }
  bool hasIncdir(const std::string &id) {
    struct stat st;
    return stat((repo.home() + "/incident/incdir_" + id).c_str(), &st) == 0;
  }
};

TEST_F(HvdciPurge, AgeKeepsTrackedIncidentsWhateverTheirAge) {
  const std::string old = "2020-01-01 00:00:00.000000 +00:00";
  struct Case {
    int status;  // set after creation; 0: as created
    bool kept;
    std::string id;
  } cases[] = {
      {3, true, ""},   // tracking
      {4, false, ""},  // closed
      {0, false, ""},  // ready
  };
  std::string set;
  for (Case &c : cases) {
    c.id = create(old);
    ASSERT_FALSE(c.id.empty());
    ASSERT_TRUE(hasIncdir(c.id)) << c.id;
    if (c.status)
      set += "update incident set status = " + std::to_string(c.status) + " where incident_id = " + c.id + ";";
  }
  // A new incident is younger than the age and stays in any state.
  const std::string young = create();
  ASSERT_FALSE(young.empty());
  qt::RunResult r = hvdci(in() + set + "select incident_id, status from incident order by incident_id");
  ASSERT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
  for (const Case &c : cases)
    ASSERT_TRUE(std::regex_search(r.out, std::regex("\n" + c.id + " +" + std::to_string(c.status ? c.status : 2) +
                                                    " *\n")))
        << c.id << "\n" << r.out;

  // 30 days of incidents.
  r = hvdci(in() + "purge -age 43200 -type incident;select incident_id from incident order by incident_id");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
  std::string left;
  int n = 1;
  for (const Case &c : cases) {
    if (c.kept) {
      left += c.id + " *\n";
      ++n;
    }
    EXPECT_EQ(hasIncdir(c.id), c.kept) << "status " << c.status;
  }
  left += young + " *\n";
  EXPECT_TRUE(std::regex_search(r.out, std::regex("-+ *\n" + left + std::to_string(n) + " rows fetched"))) << r.out;
  EXPECT_TRUE(hasIncdir(young));
}

}  // namespace
