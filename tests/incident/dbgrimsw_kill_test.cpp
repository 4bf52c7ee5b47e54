// A process staging and sweeping incidents of both forms, killed at random
// moments: a fresh process's range sweep leaves every incident whose
// staging ended complete with status 2 or marked incomplete, and never a
// doubled row; sweeping again changes nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <tuple>

#include "diag/core/dbgd.h"
#include "diag/core/dbgdpcmd.h"
#include "incident/killenv.h"

namespace {

// Incidents of form old (even ids: old style) carry 3 keys and 2 files;
// portable ones 3 + 2 keys and 2 + 1 files over two documents.
size_t want_keys(uint64_t id) { return id % 2 ? 5 : 3; }
size_t want_files(uint64_t id) { return id % 2 ? 3 : 2; }

void add_keys(dbgc *c, dbgriichd *h, uint64_t id, int n, const char *tag) {
  for (int i = 0; i < n; ++i) {
    std::string v = tag + std::to_string(i);
    dbgrimpimd_pack_incmd(c, &h->ika, id, "K", 1, v.data(), uint16_t(v.size()), 0);
  }
  if (!dbgriminmd_ins_incmd(c, h, &h->ika, DBGRIM_KF_STAGED)) _exit(6);
  h->ika.count = 0;
}
void add_file(dbgc *c, dbgriichd *h, const std::string &name) {
  dbgrfsff_set_fileinfo_fullname(c, &h->hdr.ifr.bfile.location.file, name.c_str());
  if (dbgc_protect(c, [&] { dbgrimaif_add_incfile(c, h); })) _exit(7);
}

[[noreturn]] void stager(const std::string &base, int fd, uint64_t first) {
  rt::Repo repo(inc::at(base));
  dbgc *c = repo.ctx();
  dbgdPrsCtx *ph = nullptr;
  if (!dbgdInitParse(c, &ph)) _exit(8);
  auto h = std::make_unique<dbgriichd>();
  for (uint64_t id = first;; ++id) {
    std::string ev = id % 2 ? "enable_xml_inc_staging level=1" : "enable_xml_inc_staging level=0";
    if (!dbgdParseCmd(c, nullptr, nullptr, ph, ev.data(), uint32_t(ev.size()), 0, 0, nullptr)) _exit(9);
    std::string key = "PK-swk-" + std::to_string(id % 3);
    if (!dbgrim_init_ichd(c, h.get())) _exit(3);
    dbgrim_pack_incinfo(c, &h->hdr, "DUD", 600, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, key.data(),
                        uint16_t(key.size()), 0);
    dbgrim_pack_alert(c, &h->hdr, 2, h->hdr.pkey, "/p", nullptr, "kill");
    if (!dbgrimbsi_begin_staged_inc(c, &h->hdr, id)) _exit(4);
    if (!dbgrim_create_incident(c, &h->hdr, 0)) _exit(4);
    add_keys(c, h.get(), id, 3, "v");
    add_file(c, h.get(), "a_i" + std::to_string(id) + ".trc");
    add_file(c, h.get(), "b_i" + std::to_string(id) + ".trc");
    if (id % 2) {
      if (!dbgrimssf_switch_stage_file(c, h.get(), id, DBGRIPST_FID_INCIDENT2)) _exit(10);
      add_keys(c, h.get(), id, 2, "w");
      add_file(c, h.get(), "c_i" + std::to_string(id) + ".trc");
    }
    if (!dbgrimesi_end_staged_inc(c, &h->hdr, id)) _exit(11);
    if (write(fd, &id, sizeof id) != sizeof id) _exit(5);
    uint32_t st = 0;
    if (id % 3 == 0) {
      if (!dbgrimswir_sweep_inc_range(c, 0, 0, nullptr)) kgeres_where(c->gp, "kill");
    } else if (!dbgrimswi_sweep_incident(c, id, &st)) {
      kgeres_where(c->gp, "kill");
    }
  }
}

struct Snapshot {
  std::map<uint64_t, uint32_t> status;
  size_t incrows = 0;
  std::multiset<std::tuple<uint64_t, std::string>> keys, files;
};
Snapshot snap(dbgc *c) {
  Snapshot s;
  s.incrows = inc::raw_rows(c, DBGRIM_RID_INCIDENT).size();
  for (auto &[id, r] : inc::incidents(c)) s.status[id] = r.status;
  for (auto &k : inc::keys(c)) s.keys.insert({k.iid, k.value});
  for (auto &f : inc::files(c)) s.files.insert({f.iid, f.name});
  return s;
}

TEST(IncidentSweepKill, KilledSweepsAreFinishedWithoutLostOrDoubledRows) {
  std::set<uint64_t> promised;
  uint64_t next = 1;
  qt::KillPlan plan{20, 77, 30000, 200000, "stager"};
  auto stage = [&](const std::string &base, int fd) { stager(base, fd, next); };
  ASSERT_NO_FATAL_FAILURE(inc::repo_kill_rounds(plan, stage, [&](dbgc *c, const std::vector<uint64_t> &got) {
    for (uint64_t id : got) {
      promised.insert(id);
      next = std::max(next, id + 1);
    }
    // The next round never reuses an id the killed one may have begun.
    next += 2;

    ASSERT_EQ(dbgrimswir_sweep_inc_range(c, 0, 0, nullptr), 1) << inc::take(c).text;
    Snapshot s = snap(c);
    EXPECT_EQ(s.incrows, s.status.size()) << "a doubled INCIDENT row";
    std::map<uint64_t, size_t> nkeys, nfiles;
    for (auto &k : s.keys) {
      EXPECT_EQ(s.keys.count(k), 1u) << "key " << std::get<1>(k) << " of " << std::get<0>(k) << " doubled";
      nkeys[std::get<0>(k)]++;
    }
    for (auto &f : s.files) {
      EXPECT_EQ(s.files.count(f), 1u) << "file " << std::get<1>(f) << " of " << std::get<0>(f) << " doubled";
      nfiles[std::get<0>(f)]++;
    }
    for (uint64_t g : promised) {
      ASSERT_EQ(s.status.count(g), 1u) << "incident " << g << " lost";
      uint32_t stt = s.status[g];
      EXPECT_TRUE(stt == DBGRIM_ST_READY || stt == DBGRIM_ST_INCOMPLETE) << g << " status " << stt;
      if (stt == DBGRIM_ST_READY) {
        EXPECT_EQ(nkeys[g], want_keys(g)) << "incident " << g;
        EXPECT_EQ(nfiles[g], want_files(g)) << "incident " << g;
      }
    }
    // Finished: sweeping again changes nothing.
    ASSERT_EQ(dbgrimswir_sweep_inc_range(c, 0, 0, nullptr), 1) << inc::take(c).text;
    Snapshot t = snap(c);
    EXPECT_EQ(t.status, s.status);
    EXPECT_EQ(t.keys, s.keys);
    EXPECT_EQ(t.files, s.files);
  }));
  EXPECT_GT(promised.size(), 3u);
}

}  // namespace
