// hvdci's EXPORT, IMPORT and SET CONTROL on a home holding the example
// program's incidents, as a user types them.
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "hvdci_env.h"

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
    if (c.error) EXPECT_TRUE(has(r.out, c.error)) << r.out;
    else EXPECT_FALSE(has(r.out, "DUD-")) << r.out;
    EXPECT_EQ(policies(r.out), std::make_pair(std::string(c.shortp), std::string(c.longp))) << r.out;
  }
}

}  // namespace
