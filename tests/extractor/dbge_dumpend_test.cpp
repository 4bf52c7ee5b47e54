// Power cut just after the work that writes an incident's dump returned
// (an internal error's post, the run of an action pack for the incident):
// the dump file is on disk whole, ending with its closing line.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "diag/core/dbgf.h"
#include "diag/extractor/dbgea.h"
#include "incident/killenv.h"
#include "repository/fresh_repo.h"
#include "support/powercut.h"

namespace fs = std::filesystem;

namespace {

constexpr char kEnd[] = "End of Incident Dump\n";

// The dump file of incident iid with suffix tail in the home's incident
// area, or "".
std::string dump_of(const std::string &home, uint64_t iid, const std::string &tail) {
  fs::path dir = fs::path(home) / "incident" / ("incdir_" + std::to_string(iid));
  const std::string suffix = "_i" + std::to_string(iid) + tail + ".trc";
  std::error_code ec;
  for (auto &f : fs::directory_iterator(dir, ec)) {
    std::string n = f.path().filename().string();
    if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
      return qt::read_file(f.path());
  }
  return "";
}

struct Case {
  const char *name;
  bool post;  // else the asynchronous run of a pack for the first incident
};

class ExtractorDumpEnd : public ::testing::TestWithParam<Case> {};

TEST_P(ExtractorDumpEnd, ReturnedWorkLeavesItsDumpWholeAfterAPowerCut) {
  const Case &c = GetParam();
  qt::TempDir dir;
  const std::string base = dir.path();
  std::set<uint64_t> known;
  const std::string home = rt::prepared_home(base, [&](dbgc *ctx) {
    // A first incident makes the directories: the cut run meets what every
    // later incident does.
    kgsmp *gp = ctx->gp;
    kge_protect(gp, [&] { kgesin(gp, dbgc_fac(ctx), "dump end warm", 0); }, [](int) {});
    kgeres_where(gp, "dump end");
    for (auto &[id, r] : inc::incidents(ctx)) known.insert(id);
    return true;
  });
  ASSERT_FALSE(home.empty());
  ASSERT_EQ(known.size(), 1u);
  const uint64_t first = *known.begin();
  // Cut after the work returned, whatever number of steps it took.
  qt::CutRun r = qt::power_cut_run(base, UINT32_MAX, [&](const qt::Note &note) -> int {
    return rt::on_fresh_repo(base, [&](dbgc *ctx) {
      kgsmp *gp = ctx->gp;
      if (c.post) {
        kge_protect(gp, [&] { kgesin(gp, dbgc_fac(ctx), "dump end cut", 0); }, [](int) {});
        kgeres_where(gp, "dump end");
      } else {
        dbgeaHdr h;
        std::memset(&h, 0, sizeof h);
        h.gid = dbgfGid(1, DBGF_KIND_ACTION, 6);  // dumpDbgecMarks
        h.depth = 1;
        h.iid = first;
        std::strcpy(h.pkey, "DUD 48001 [dump end warm]");
        alignas(8) uint8_t pack[256];
        uint32_t n = dbgea_pack(ctx, pack, sizeof pack, &h, 0, nullptr, nullptr);
        if (dbgea_exec(ctx, pack, n, 0) != 1) {
          note("exec failed: " + kge_stack_text(gp));
          return 2;
        }
      }
      note("returned");
      return 0;
    });
  });
  std::string all;
  for (auto &n : r.notes) all += n + "\n";
  ASSERT_EQ(r.end, qt::CutRun::CUT) << r.code << all;
  ASSERT_EQ(r.notes, std::vector<std::string>{"returned"});
  rt::Repo fresh(inc::at(base));
  ASSERT_EQ(fresh.rc(), 0) << fresh.take_errors();
  uint64_t iid = first;
  std::string tail = "_a";
  if (c.post) {
    std::vector<uint64_t> made;
    for (auto &[id, row] : inc::incidents(fresh.ctx()))
      if (!known.count(id)) made.push_back(id);
    ASSERT_EQ(made.size(), 1u) << "the incident of a returned post is lost";
    iid = made[0];
    tail = "";
  }
  std::string dump = dump_of(home, iid, tail);
  ASSERT_FALSE(dump.empty()) << "no dump file of incident " << iid;
  EXPECT_NE(dump.find("========= Dump for incident " + std::to_string(iid)), std::string::npos) << dump;
  ASSERT_GE(dump.size(), sizeof kEnd - 1);
  EXPECT_EQ(dump.substr(dump.size() - (sizeof kEnd - 1)), kEnd) << "the dump lost its closing line:\n" << dump;
}

INSTANTIATE_TEST_SUITE_P(Works, ExtractorDumpEnd,
                         ::testing::Values(Case{"Post", true}, Case{"PackRun", false}),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace
