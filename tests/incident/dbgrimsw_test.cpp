// Sweeps of staged incidents: portable documents of both file types, the
// refusal of a second document ahead of its first, re-sweeps that write
// nothing twice, incidents marked incomplete, and the old-style reader on
// sound and damaged files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <vector>

#include "diag/core/dbgd.h"
#include "diag/core/dbgdpcmd.h"
#include "diag/repository/catalog/dbgripsn.h"
#include "diag/repository/catalog/dbgripsw.h"
#include "diag/home/dbgrfs.h"
#include "incident/incenv.h"

namespace fs = std::filesystem;

namespace {

void spill(const std::string &p, const std::string &bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

struct Item {
  size_t at;   // offset of the length word
  std::string bytes;
};
std::vector<Item> items(const std::string &b) {
  std::vector<Item> v;
  size_t at = 0;
  while (at + 4 <= b.size()) {
    uint32_t n;
    memcpy(&n, b.data() + at, 4);
    if (at + 4 + n > b.size()) break;
    v.push_back({at, b.substr(at + 4, n)});
    at += 4 + n;
  }
  return v;
}
std::string item(const std::string &bytes) {
  uint32_t n = uint32_t(bytes.size());
  return std::string(reinterpret_cast<const char *>(&n), 4) + bytes;
}
template <class T>
std::string raw(T v) {
  return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}

class Sweep : public inc::Home {
 protected:
  void TearDown() override {
    if (ph) dbgdEndParse(ctx(), &ph);
  }
  std::string sweepdir(const std::string &n) { return repo.home() + "/sweep/" + n; }
  std::string stagedir(const std::string &n) { return repo.home() + "/stage/" + n; }
  std::string stg(uint64_t id) { return repo.home() + "/stage/stg_" + std::to_string(id) + ".stg"; }
  int set(const std::string &t) {
    if (!ph) {
      EXPECT_EQ(dbgdInitParse(ctx(), &ph), 1);
    }
    return dbgdParseCmd(ctx(), nullptr, nullptr, ph, t.data(), uint32_t(t.size()), 0, 0, nullptr);
  }
  void keys(dbgriichd *h, uint64_t id, int n, const std::string &tag) {
    for (int i = 0; i < n; ++i) {
      std::string v = tag + std::to_string(i);
      ASSERT_EQ(dbgrimpimd_pack_incmd(ctx(), &h->ika, id, "K", 1, v.data(), uint16_t(v.size()), 0), 1);
    }
    ASSERT_EQ(dbgriminmd_ins_incmd(ctx(), h, &h->ika, DBGRIM_KF_STAGED), 1) << inc::take(ctx()).text;
    h->ika.count = 0;
  }
  void file(dbgriichd *h, const std::string &name) {
    ASSERT_EQ(dbgrfsff_set_fileinfo_fullname(ctx(), &h->hdr.ifr.bfile.location.file, name.c_str()), 1);
    ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrimaif_add_incfile(ctx(), h); }), 0) << inc::take(ctx()).text;
  }
  // A staged incident: 3 keys and 2 files in its first document; with
  // second, 2 more keys and a file in its Incident_2 document.
  std::unique_ptr<dbgriichd> stage(uint64_t id, bool second = false, uint32_t flood = 0) {
    auto h = handle("PK-sw-" + std::to_string(id % 2));
    EXPECT_EQ(dbgrimbsi_begin_staged_inc(ctx(), &h->hdr, id), 1);
    h->hdr.icr.fldctl = flood;
    EXPECT_EQ(dbgrim_create_incident(ctx(), &h->hdr, 0), 1) << inc::take(ctx()).text;
    keys(h.get(), id, 3, "v");
    file(h.get(), "a_i" + std::to_string(id) + ".trc");
    file(h.get(), "b_i" + std::to_string(id) + ".trc");
    if (second) {
      EXPECT_EQ(dbgrimssf_switch_stage_file(ctx(), h.get(), id, DBGRIPST_FID_INCIDENT2), 1) << inc::take(ctx()).text;
      keys(h.get(), id, 2, "w");
      file(h.get(), "c_i" + std::to_string(id) + ".trc");
    }
    EXPECT_EQ(dbgrimesi_end_staged_inc(ctx(), &h->hdr, id), 1) << inc::take(ctx()).text;
    return h;
  }
  size_t count_keys(uint64_t id) {
    size_t n = 0;
    for (auto &k : inc::keys(ctx())) n += k.iid == id;
    return n;
  }
  size_t count_files(uint64_t id) {
    size_t n = 0;
    for (auto &f : inc::files(ctx())) n += f.iid == id;
    return n;
  }
  dbgdPrsCtx *ph = nullptr;
};

TEST_F(Sweep, PortableIncidentSweepsToItsRowsAndIsArchived) {
  stage(77);
  EXPECT_TRUE(fs::exists(sweepdir("stg1_77_inc.swp")));
  uint32_t st = 0;
  ASSERT_EQ(dbgrimswi_sweep_incident(ctx(), 77, &st), 1) << inc::take(ctx()).text;
  EXPECT_EQ(st, DBGRIPSW_SWEPT);
  auto incs = inc::incidents(ctx());
  ASSERT_EQ(incs.size(), 1u);
  EXPECT_EQ(incs[77].status, DBGRIM_ST_READY);
  EXPECT_EQ(incs[77].close_len, 0);
  auto probs = inc::problems(ctx());
  ASSERT_EQ(probs.count("PK-sw-1"), 1u);
  EXPECT_EQ(probs["PK-sw-1"].pid, incs[77].pid);
  EXPECT_EQ(count_keys(77), 3u);
  auto f = inc::files(ctx());
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].name, "a_i77.trc");
  EXPECT_EQ(f[1].name, "b_i77.trc");
  EXPECT_FALSE(fs::exists(sweepdir("stg1_77_inc.swp")));
  EXPECT_FALSE(fs::exists(sweepdir("stg2_77_inc.swp")));
  EXPECT_TRUE(fs::exists(stagedir("stg3_77_inc.stg")));
  EXPECT_TRUE(fs::is_directory(incarea() + "/incdir_77"));
  // Nothing left under a name to sweep.
  ASSERT_EQ(dbgrimswi_sweep_incident(ctx(), 77, &st), 1) << inc::take(ctx()).text;
  EXPECT_EQ(st, DBGRIPSW_NOTHING);
  ASSERT_EQ(dbgrimswi_sweep_incident(ctx(), 12345, &st), 1) << inc::take(ctx()).text;
  EXPECT_EQ(st, DBGRIPSW_NOTHING);
  EXPECT_EQ(inc::incidents(ctx()).size(), 1u);
}

TEST_F(Sweep, SecondDocumentWaitsForTheFirstAndResweepsWriteNothingTwice) {
  stage(81, true);
  uint32_t st = 0;
  // Ahead of its first document: refused, left for a later run.
  ASSERT_EQ(dbgripsto_sweep_staged_obj(ctx(), DBGRIPST_FID_INCIDENT2, 81, 0, &st, DBGRIPSN_FIRST_SWEEP), 1)
      << inc::take(ctx()).text;
  EXPECT_EQ(st, DBGRIPSW_NOT_SWEPT);
  EXPECT_TRUE(fs::exists(sweepdir("stg1_81_inc2.swp")));
  EXPECT_TRUE(inc::incidents(ctx()).empty());
  std::vector<std::pair<uint64_t, uint32_t>> seen;
  static std::vector<std::pair<uint64_t, uint32_t>> *out;
  out = &seen;
  ASSERT_EQ(dbgrimswir_sweep_inc_range(ctx(), 0, 0,
                                       [](dbgc *, uint32_t lo, uint32_t hi, uint32_t o) {
                                         out->push_back({uint64_t(lo) | uint64_t(hi) << 32, o});
                                       }),
            1)
      << inc::take(ctx()).text;
  EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, uint32_t>>{{81, DBGRIPSW_SWEPT}, {81, DBGRIPSW_SWEPT}}));
  EXPECT_EQ(count_keys(81), 5u);
  EXPECT_EQ(count_files(81), 3u);
  EXPECT_TRUE(fs::exists(stagedir("stg3_81_inc2.stg")));
  // Archived documents sent back for another sweep, second one first and
  // then the first: the rows are the same.
  for (uint32_t fid : {DBGRIPST_FID_INCIDENT2, DBGRIPST_FID_INCIDENT, DBGRIPST_FID_INCIDENT2}) {
    ASSERT_EQ(dbgriprsao_resweep_archobj(ctx(), fid, 81, 0, &st), 1) << inc::take(ctx()).text;
    EXPECT_EQ(st, DBGRIPSW_SWEPT) << fid;
  }
  EXPECT_EQ(inc::incidents(ctx()).size(), 1u);
  EXPECT_EQ(inc::incidents(ctx())[81].status, DBGRIM_ST_READY);
  EXPECT_EQ(count_keys(81), 5u);
  EXPECT_EQ(count_files(81), 3u);
}

TEST_F(Sweep, FloodControlledIncidentKeepsNeitherDocumentNorASharedDirectoryOfAnother) {
  // 1000000005 shares incdir_5 with incident 5.
  stage(5);
  uint32_t st = 0;
  ASSERT_EQ(dbgrimswi_sweep_incident(ctx(), 5, &st), 1) << inc::take(ctx()).text;
  ASSERT_TRUE(fs::is_directory(incarea() + "/incdir_5"));
  stage(1000000005ull, false, 1);
  ASSERT_EQ(dbgrimswi_sweep_incident(ctx(), 1000000005ull, &st), 1) << inc::take(ctx()).text;
  EXPECT_EQ(st, DBGRIPSW_SWEPT);
  EXPECT_FALSE(fs::exists(stagedir("stg3_1000000005_inc.stg")));
  EXPECT_TRUE(fs::is_directory(incarea() + "/incdir_5"));
  EXPECT_EQ(inc::incidents(ctx()).size(), 2u);
  // Alone, a flood-controlled incident's directory goes.
  stage(6, false, 2);
  ASSERT_EQ(dbgrimswi_sweep_incident(ctx(), 6, &st), 1) << inc::take(ctx()).text;
  EXPECT_FALSE(fs::exists(stagedir("stg3_6_inc.stg")));
  EXPECT_FALSE(fs::exists(incarea() + "/incdir_6"));
  // With a second document, the first one's archive waits for it: both
  // are applied, then neither archive nor directory stays.
  stage(8, true, 1);
  ASSERT_EQ(dbgripsto_sweep_staged_obj(ctx(), DBGRIPST_FID_INCIDENT, 8, 0, &st, DBGRIPSN_FIRST_SWEEP), 1)
      << inc::take(ctx()).text;
  EXPECT_EQ(st, DBGRIPSW_SWEPT);
  EXPECT_TRUE(fs::exists(stagedir("stg3_8_inc.stg")));
  ASSERT_EQ(dbgripsto_sweep_staged_obj(ctx(), DBGRIPST_FID_INCIDENT2, 8, 0, &st, DBGRIPSN_FIRST_SWEEP), 1)
      << inc::take(ctx()).text;
  EXPECT_EQ(st, DBGRIPSW_SWEPT);
  EXPECT_EQ(count_keys(8), 5u);
  EXPECT_EQ(count_files(8), 3u);
  EXPECT_FALSE(fs::exists(stagedir("stg3_8_inc.stg")));
  EXPECT_FALSE(fs::exists(stagedir("stg3_8_inc2.stg")));
  EXPECT_FALSE(fs::exists(incarea() + "/incdir_8"));
}

// A document edited so that reading fails at a chosen section.
TEST_F(Sweep, FailedSweepsMarkTheIncidentIncomplete) {
  struct Case {
    const char *what;
    const char *cut;      // the section damaged
    bool row;             // an INCIDENT row is left
    bool unknown_key;     // that row has the unknown problem key
    bool time;            // damage a time, else a sub-section version
  } cases[] = {
      {"header", "<dbgristih ", false, false, true},
      {"key section", "<dbgrika ", true, false, false},
      {"incident record", "<dbgricr ", true, true, false},
  };
  uint64_t id = 200;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ++id;
    stage(id);
    std::string p = sweepdir("stg1_" + std::to_string(id) + "_inc.swp");
    std::string d = qt::read_file(p);
    size_t at = d.find(c.cut);
    ASSERT_NE(at, std::string::npos) << d;
    // A time the reader cannot read, or a sub-section of a version it
    // does not know.
    size_t t = d.find("<time>", at);
    size_t sub = d.find("section_version=\"", at + 10);
    if (c.time) {
      ASSERT_NE(t, std::string::npos);
      d.insert(t + 6, "garbage");
    } else {
      ASSERT_NE(sub, std::string::npos);
      d[sub + 17] = '9';
    }
    spill(p, d);
    uint32_t st = 0;
    EXPECT_EQ(dbgrimswi_sweep_incident(ctx(), id, &st), 0);
    EXPECT_EQ(inc::take(ctx()).num, DBGRIPSW_ERR_NOTSWEPT);
    auto incs = inc::incidents(ctx());
    ASSERT_EQ(incs.count(id), c.row ? 1u : 0u);
    if (c.row) {
      EXPECT_EQ(incs[id].status, DBGRIM_ST_INCOMPLETE);
      auto probs = inc::problems(ctx());
      bool unknown = probs.count("ProbKey: Unknown, sweep staging file failed") &&
                     probs["ProbKey: Unknown, sweep staging file failed"].pid == incs[id].pid;
      EXPECT_EQ(unknown, c.unknown_key);
    }
  }
}

TEST_F(Sweep, OldStyleIncidentSweepsAndItsStatusFileGoes) {
  ASSERT_EQ(set("enable_xml_inc_staging level=0"), 1) << inc::take(ctx()).text;
  stage(42);
  ASSERT_TRUE(fs::exists(stg(42)));
  ASSERT_TRUE(fs::exists(sweepdir("sweep_42.swp")));
  uint32_t st = 0;
  ASSERT_EQ(dbgrimswi_sweep_incident(ctx(), 42, &st), 1) << inc::take(ctx()).text;
  EXPECT_EQ(st, DBGRIPSW_SWEPT);
  auto incs = inc::incidents(ctx());
  ASSERT_EQ(incs.count(42), 1u);
  EXPECT_EQ(incs[42].status, DBGRIM_ST_READY);
  EXPECT_EQ(count_keys(42), 3u);
  EXPECT_EQ(count_files(42), 2u);
  EXPECT_FALSE(fs::exists(sweepdir("sweep_42.swp")));
  EXPECT_TRUE(fs::exists(stg(42)));
  EXPECT_NE(qt::read_file(repo.home() + "/alert/log.xml").find("Sweep [inc][42]: completed"), std::string::npos);
  ASSERT_EQ(dbgrimswi_sweep_incident(ctx(), 42, &st), 1) << inc::take(ctx()).text;
  EXPECT_EQ(st, DBGRIPSW_NOTHING);
  // Flood controlled: neither the staging file nor the directory stays.
  stage(43, false, 1);
  ASSERT_EQ(dbgrimswi_sweep_incident(ctx(), 43, &st), 1) << inc::take(ctx()).text;
  EXPECT_EQ(st, DBGRIPSW_SWEPT);
  EXPECT_FALSE(fs::exists(stg(43)));
  EXPECT_FALSE(fs::exists(incarea() + "/incdir_43"));
  EXPECT_EQ(inc::incidents(ctx()).count(43), 1u);
  // Still being written (no completion line): nothing to sweep, and the
  // files stay for a later run.
  auto w = handle("PK-writing");
  ASSERT_EQ(dbgrimbsi_begin_staged_inc(ctx(), &w->hdr, 44), 1);
  ASSERT_EQ(dbgrim_create_incident(ctx(), &w->hdr, 0), 1) << inc::take(ctx()).text;
  uint32_t out = 0;
  ASSERT_EQ(dbgrimsoi_sweep_oldsty_inc(ctx(), 44, &out), 1) << inc::take(ctx()).text;
  EXPECT_EQ(out, DBGRIPSW_NOTHING);
  EXPECT_EQ(inc::incidents(ctx()).count(44), 0u);
  EXPECT_TRUE(fs::exists(stg(44)));
  EXPECT_TRUE(fs::exists(sweepdir("sweep_44.swp")));
}

// The items of a staged old-style incident with 3 keys and 2 files: 8 of
// the incident record, 3 of the key record, 2 x 6 of the file records. A
// damaged file (a writer killed inside it, a write lost inside it) is set
// aside with an alert, its incident marked incomplete once a record of it
// was applied, and the sweep reports no error.
TEST_F(Sweep, DamagedOldStyleFilesAreSetAside) {
  ASSERT_EQ(set("enable_xml_inc_staging level=0"), 1) << inc::take(ctx()).text;
  enum Rows { NONE, READY, INCOMPLETE };
  struct Case {
    const char *what;
    std::function<std::string(const std::string &, const std::vector<Item> &)> edit;
    bool damaged;
    Rows rows;  // the INCIDENT row after the attempt
  };
  auto replace_item = [](const std::string &b, const Item &it, const std::string &with) {
    return b.substr(0, it.at) + with + b.substr(it.at + 4 + it.bytes.size());
  };
  auto zeros = [](const std::string &b, size_t from, size_t n) {
    return b.substr(0, from) + std::string(n, '\0') + b.substr(from + n);
  };
  std::vector<Case> cases = {
      {"sound", [](auto &b, auto &) { return b; }, false, READY},
      {"no records", [](auto &, auto &) { return std::string(); }, false, NONE},
      {"first record is keys", [](auto &b, auto &v) { return b.substr(v[8].at); }, true, NONE},
      {"key rows of the wrong length",
       [&](auto &b, auto &v) { return replace_item(b, v[10], item(v[10].bytes.substr(612))); }, true, INCOMPLETE},
      {"key count above ten",
       [&](auto &b, auto &v) { return replace_item(b, v[9], item(raw(uint32_t(11)))); }, true, INCOMPLETE},
      {"locator length above the longest",
       [&](auto &b, auto &v) { return replace_item(b, v[15], item(raw(uint32_t(100000)))); }, true, INCOMPLETE},
      {"record of another incident",
       [&](auto &b, auto &v) { return replace_item(b, v[1], item(raw(uint64_t(999)))); }, true, INCOMPLETE},
      {"unknown record code",
       [&](auto &b, auto &v) { return replace_item(b, v[8], item(raw(uint16_t(3)))); }, true, INCOMPLETE},
      {"ends inside a record", [](auto &b, auto &v) { return b.substr(0, v[10].at + 100); }, true, INCOMPLETE},
      {"ends inside a length", [](auto &b, auto &v) { return b.substr(0, v[9].at + 2); }, true, INCOMPLETE},
      {"a lost write inside", [&](auto &b, auto &v) { return zeros(b, v[8].at, v[11].at - v[8].at); }, true,
       INCOMPLETE},
  };
  uint64_t id = 300;
  std::string sound_last;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ++id;
    stage(id);
    std::string b = qt::read_file(stg(id));
    sound_last = b;
    auto v = items(b);
    ASSERT_EQ(v.size(), 8u + 3u + 12u);
    ASSERT_EQ(v[9].bytes, raw(uint32_t(3)));
    ASSERT_EQ(v[10].bytes.size(), 1836u);
    spill(stg(id), c.edit(b, v));
    uint32_t out = 0;
    std::string swp = sweepdir("sweep_" + std::to_string(id) + ".swp");
    ASSERT_EQ(dbgrimsoi_sweep_oldsty_inc(ctx(), id, &out), 1) << inc::take(ctx()).text;
    EXPECT_EQ(kgetop(ctx()->gp), 0);
    auto incs = inc::incidents(ctx());
    EXPECT_EQ(incs.count(id), c.rows == NONE ? 0u : 1u);
    if (c.rows != NONE && incs.count(id)) {
      EXPECT_EQ(incs[id].status, c.rows == READY ? DBGRIM_ST_READY : DBGRIM_ST_INCOMPLETE);
    }
    EXPECT_FALSE(fs::exists(swp));
    std::string log = qt::read_file(repo.home() + "/alert/log.xml");
    std::string alert = "Sweep [inc][" + std::to_string(id) + "]: damaged staging file set aside";
    if (!c.damaged) {
      EXPECT_EQ(out, DBGRIPSW_SWEPT);
      EXPECT_EQ(log.find(alert), std::string::npos);
      continue;
    }
    EXPECT_EQ(out, DBGRIPSW_NOT_SWEPT);
    EXPECT_TRUE(fs::exists(sweepdir("sweep_" + std::to_string(id) + "_err.swp")));
    EXPECT_TRUE(fs::exists(stagedir("stg_" + std::to_string(id) + "_err.stg")));
    EXPECT_FALSE(fs::exists(stg(id)));
    EXPECT_NE(log.find(alert), std::string::npos);
  }
  // Put back whole under its names, it sweeps: the rows of the failed
  // sweep are deleted first, nothing doubles.
  fs::rename(sweepdir("sweep_" + std::to_string(id) + "_err.swp"), sweepdir("sweep_" + std::to_string(id) + ".swp"));
  fs::remove(stagedir("stg_" + std::to_string(id) + "_err.stg"));
  spill(stg(id), sound_last);
  uint32_t out = 0;
  ASSERT_EQ(dbgrimsoi_sweep_oldsty_inc(ctx(), id, &out), 1) << inc::take(ctx()).text;
  EXPECT_EQ(out, DBGRIPSW_SWEPT);
  EXPECT_EQ(inc::incidents(ctx())[id].status, DBGRIM_ST_READY);
  EXPECT_EQ(count_keys(id), 3u);
  EXPECT_EQ(count_files(id), 2u);
}

// A writer killed while it wrote its old-style staging file leaves it cut
// short: every later range sweep goes on with the other incidents.
TEST_F(Sweep, RangeSweepGoesOnPastACutShortOldStyleFile) {
  ASSERT_EQ(set("enable_xml_inc_staging level=0"), 1) << inc::take(ctx()).text;
  stage(61);
  stage(62);
  std::string b = qt::read_file(stg(61));
  spill(stg(61), b.substr(0, b.size() / 2));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(dbgrimswir_sweep_inc_range(ctx(), 0, 0, nullptr), 1) << inc::take(ctx()).text;
    auto incs = inc::incidents(ctx());
    ASSERT_EQ(incs.count(62), 1u);
    EXPECT_EQ(incs[62].status, DBGRIM_ST_READY);
    ASSERT_EQ(incs.count(61), 1u);
    EXPECT_EQ(incs[61].status, DBGRIM_ST_INCOMPLETE);
  }
}

}  // namespace

namespace {

// A writer killed before its document held a whole first piece leaves an
// in-flight file with nothing to keep: the range sweep drops it and goes on
// with the others.
TEST_F(Sweep, InFlightFileWithNothingToKeepDoesNotStopTheRangeSweep) {
  stage(93);
  for (const std::string &bytes : {std::string(), std::string("<?xml version=\"1.0\"?>\n<hvd_stag")}) {
    SCOPED_TRACE(bytes.size());
    fs::create_directories(sweepdir(""));
    spill(sweepdir("stgx_91_inc.swp"), bytes);
    uint32_t stopped = 0;
    ASSERT_EQ(dbgripssor_sweep_stgobj_range(ctx(), DBGRIPST_FID_INCIDENT, 0, 0, DBGRIPSW_NOLIMIT, &stopped, nullptr,
                                            DBGRIPSW_L_INFLIGHT),
              1)
        << inc::take(ctx()).text;
    EXPECT_FALSE(fs::exists(sweepdir("stgx_91_inc.swp")));
    auto incs = inc::incidents(ctx());
    EXPECT_EQ(incs.count(91), 0u);
    EXPECT_EQ(incs.count(93), 1u);
  }
}

}  // namespace
