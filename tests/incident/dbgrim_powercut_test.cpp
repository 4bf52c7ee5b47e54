// What incident creation promises after a power cut and a failed meter
// step: a staged incident whose staging ended is swept whole even when the
// power goes right after its document was published; an incident whose
// meter row fails after the commit is reported created, with its alert
// and the meter's error kept as a warning.
#include <gtest/gtest.h>

#include <unistd.h>

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgd.h"
#include "diag/core/dbgdpcmd.h"
#include "incident/incenv.h"
#include "osd/sskgfr.h"
#include "support/powercut.h"
#include "support/testutil.h"

namespace {

// Stages incident iid with two keys in the form asked for and ends it.
bool stage(dbgc *c, uint64_t iid, bool xml) {
  dbgdPrsCtx *ph = nullptr;
  std::string ev = xml ? "enable_xml_inc_staging level=1" : "enable_xml_inc_staging level=0";
  if (!dbgdInitParse(c, &ph) || !dbgdParseCmd(c, nullptr, nullptr, ph, ev.data(), uint32_t(ev.size()), 0, 0, nullptr))
    return false;
  auto h = std::make_unique<dbgriichd>();
  std::string key = "PK-cut-" + std::to_string(iid);
  if (!dbgrim_init_ichd(c, h.get())) return false;
  dbgrim_pack_incinfo(c, &h->hdr, "DUD", 600, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, key.data(),
                      uint16_t(key.size()), 0);
  dbgrim_pack_alert(c, &h->hdr, 2, h->hdr.pkey, "/p", nullptr, "cut");
  if (!dbgrimbsi_begin_staged_inc(c, &h->hdr, iid) || !dbgrim_create_incident(c, &h->hdr, 0)) return false;
  dbgrimpimd_pack_incmd(c, &h->ika, iid, "K", 1, "a", 1, 0);
  dbgrimpimd_pack_incmd(c, &h->ika, iid, "K", 1, "b", 1, 0);
  if (!dbgriminmd_ins_incmd(c, h.get(), &h->ika, DBGRIM_KF_STAGED)) return false;
  return dbgrimesi_end_staged_inc(c, &h->hdr, iid) != 0;
}

TEST(IncidentPowerCut, StagingEndedSurvivesACutRightAfterThePublishingRename) {
  for (bool xml : {true, false}) {
    SCOPED_TRACE(xml ? "document" : "old style");
    qt::TempDir dir;
    rt::RepoOpts o;
    o.base = dir.path().c_str();
    { rt::Repo setup(o); ASSERT_EQ(setup.rc(), 0) << setup.take_errors(); }
    qt::CutRun r = qt::power_cut_run(dir.path(), 0, [&](const qt::Note &note) -> int {
      rt::Repo child(o);
      if (child.rc() || !stage(child.ctx(), 7, xml)) return 1;
      note("ended");
      sskgfr_powercut_now();
    });
    ASSERT_EQ(r.end, qt::CutRun::CUT) << r.code;
    ASSERT_EQ(r.notes, std::vector<std::string>{"ended"});
    rt::Repo check(o);
    ASSERT_EQ(check.rc(), 0) << check.take_errors();
    ASSERT_EQ(dbgrimswir_sweep_inc_range(check.ctx(), 0, 0, nullptr), 1) << inc::take(check.ctx()).text;
    auto incs = inc::incidents(check.ctx());
    ASSERT_EQ(incs.count(7), 1u);
    EXPECT_EQ(incs[7].status, DBGRIM_ST_READY);
    size_t keys = 0;
    for (auto &k : inc::keys(check.ctx())) keys += k.iid == 7 && k.name == "K";
    EXPECT_EQ(keys, 2u);
  }
}

// Writes to the meter's relation fail; everything else goes through.
int meter_write_fails(int fd, size_t *, uint64_t) {
  char link[64], path[600];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  path[n > 0 ? n : 0] = '\0';
  return strstr(path, "INC_METER_INFO") ? EIO : 0;
}

std::string &trace_text() {
  static std::string s;
  return s;
}

using inc::Home;

TEST_F(Home, MeterRowFailingAfterTheCommitIsAWarningAndTheIncidentIsCreated) {
  auto h = handle("PK-meter");
  auto saved_put = dbgc_hook.trcfile_put;
  trace_text().clear();
  dbgc_hook.trcfile_put = [](dbgc *, const char *t, size_t n) { trace_text().append(t, n); };
  static const sskgfr_faults faults = {meter_write_fails, nullptr, nullptr, nullptr};
  const sskgfr_faults *old = sskgfr_set_faults(&faults);
  int made = dbgrim_create_incident(ctx(), &h->hdr, 0);
  sskgfr_set_faults(old);
  dbgc_hook.trcfile_put = saved_put;
  EXPECT_EQ(made, 1);
  // The meter's error stays as a warning.
  EXPECT_GT(kgetop(ctx()->gp), 0);
  inc::Err warning = inc::take(ctx());
  EXPECT_NE(warning.num, 0) << warning.text;
  EXPECT_NE(trace_text().find("Warning: incident " + std::to_string(h->hdr.iid) + " created without its incident "
                              "meter row"),
            std::string::npos)
      << trace_text();
  auto incs = inc::incidents(ctx());
  ASSERT_EQ(incs.count(h->hdr.iid), 1u);
  EXPECT_EQ(incs[h->hdr.iid].status, DBGRIM_ST_READY);
  EXPECT_NE(qt::read_file(repo.home() + "/alert/log.xml").find("test message"), std::string::npos);
  // The next incident gets its meter row again.
  EXPECT_NE(create("PK-meter-2"), 0u) << last.text;
}

}  // namespace
