// Power cut right after a staging operation returned: what it made or
// removed in a directory is as it left it (each directory change is
// synced before the call returns).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "diag/repository/catalog/dbgripsw.h"
#include "incident/killenv.h"
#include "repository/fresh_repo.h"
#include "support/powercut.h"

namespace fs = std::filesystem;

namespace {

struct Case {
  const char *name;
  // Runs once in a plain context before the cut run; true when done.
  std::function<bool(dbgc *)> setup;
  // The operation, in the child, over the armed tree; true when it
  // returned as expected.
  std::function<bool(dbgc *)> op;
  // What the home holds after the cut (relative paths) and what it lacks.
  std::vector<std::string> present, absent;
};

std::unique_ptr<dbgriichd> handle(dbgc *ctx, const char *pkey) {
  auto h = std::make_unique<dbgriichd>();
  if (!dbgrim_init_ichd(ctx, h.get()) ||
      !dbgrim_pack_incinfo(ctx, &h->hdr, "DUD", 600, 0, 0, "sigcomp", nullptr, "suspcomp", nullptr, nullptr, pkey,
                           uint16_t(strlen(pkey)), 0) ||
      !dbgrim_pack_alert(ctx, &h->hdr, 2, h->hdr.pkey, "/some/path", nullptr, "test message"))
    return nullptr;
  return h;
}

// A portable staged incident made through the API: its directory's entry
// is on disk with the document that names it.
bool stage_portable(dbgc *ctx) {
  auto h = handle(ctx, "PK-cut-staged");
  return h && dbgrimbsi_begin_staged_inc(ctx, &h->hdr, 61) && dbgrim_create_incident(ctx, &h->hdr, 0) &&
         dbgrimesi_end_staged_inc(ctx, &h->hdr, 61);
}

// An old-style staged incident; its sweep removes the status file.
bool stage_old_style(dbgc *ctx) {
  auto h = handle(ctx, "PK-cut-old");
  if (!h || !dbgrimbsi_begin_staged_inc(ctx, &h->hdr, 62)) return false;
  // The form a home without portable staging takes.
  h->hdr.flags |= DBGRIM_F_OLDFORM;
  return dbgrim_create_incident(ctx, &h->hdr, 0) && dbgrimesi_end_staged_inc(ctx, &h->hdr, 62);
}

bool sweep_old_style(dbgc *ctx) {
  uint32_t st = 0;
  return dbgrimswi_sweep_incident(ctx, 62, &st) && st == DBGRIPSW_SWEPT;
}

const Case kCases[] = {
    {"PortableStagedIncident", nullptr, stage_portable, {"incident/incdir_61", "sweep/stg1_61_inc.swp"}, {}},
    {"OldStyleSweep", stage_old_style, sweep_old_style, {"stage/stg_62.stg"}, {"sweep/sweep_62.swp"}},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class StagingCut : public ::testing::TestWithParam<Case> {};

TEST_P(StagingCut, ADirectoryChangeOfAReturnedCallOutlivesAPowerCut) {
  const Case &c = GetParam();
  qt::TempDir dir;
  const std::string base = dir.path();
  const std::string home = rt::prepared_home(base, [&](dbgc *ctx) {
    if (!c.setup || c.setup(ctx)) return true;
    ADD_FAILURE() << "set-up: " << inc::take(ctx).text;
    return false;
  });
  ASSERT_FALSE(home.empty());
  qt::CutRun r = qt::power_cut_run_armed(base, UINT32_MAX, [&](const qt::Note &note, const qt::Arm &arm) -> int {
    return rt::on_fresh_repo(base, [&](dbgc *ctx) {
      arm();
      if (!c.op(ctx)) {
        note("failed: " + inc::take(ctx).text);
        return 2;
      }
      note("returned");
      return 0;
    });
  });
  std::string notes;
  for (const std::string &n : r.notes) notes += n + "\n";
  ASSERT_EQ(r.end, qt::CutRun::CUT) << r.code << " " << notes;
  ASSERT_EQ(notes, "returned\n");
  for (const std::string &p : c.present) EXPECT_TRUE(fs::exists(home + "/" + p)) << p << " was lost";
  for (const std::string &p : c.absent) EXPECT_FALSE(fs::exists(home + "/" + p)) << p << " came back";
}

INSTANTIATE_TEST_SUITE_P(Calls, StagingCut, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace
