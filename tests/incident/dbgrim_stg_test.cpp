// Staged incidents in the portable form: begin, create, keys and files,
// switch to the second document, end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "diag/core/dbgd.h"
#include "diag/core/dbgdpcmd.h"
#include "diag/repository/catalog/dbgripsn.h"
#include "incident/incenv.h"

namespace fs = std::filesystem;

namespace {

class Staged : public inc::Home {
 protected:
  void TearDown() override {
    if (ph) dbgdEndParse(ctx(), &ph);
  }
  std::string sweep(const std::string &n) { return repo.home() + "/sweep/" + n; }
  int set(const std::string &t) {
    if (!ph) {
      EXPECT_EQ(dbgdInitParse(ctx(), &ph), 1);
    }
    return dbgdParseCmd(ctx(), nullptr, nullptr, ph, t.data(), uint32_t(t.size()), 0, 0, nullptr);
  }
  dbgdPrsCtx *ph = nullptr;
};

TEST_F(Staged, SectionsGoIntoTheDocumentAndEndMovesIt) {
  auto h = handle("PK-stg");
  ASSERT_EQ(dbgrimbsi_begin_staged_inc(ctx(), &h->hdr, 77), 1);
  EXPECT_EQ(h->hdr.flags & DBGRIM_F_STAGED, DBGRIM_F_STAGED);
  ASSERT_EQ(dbgrim_create_incident(ctx(), &h->hdr, 0), 1) << inc::take(ctx()).text;
  EXPECT_EQ(h->hdr.iid, 77u);
  EXPECT_TRUE(fs::is_directory(incarea() + "/incdir_77"));
  // Keys and a file of the staged incident go to the same document.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(dbgrimpimd_pack_incmd(ctx(), &h->ika, 77, "K", 1, "V", 1, 0), 1);
  ASSERT_EQ(dbgriminmd_ins_incmd(ctx(), h.get(), &h->ika, DBGRIM_KF_STAGED), 1) << inc::take(ctx()).text;
  ASSERT_EQ(dbgrfsff_set_fileinfo_fullname(ctx(), &h->hdr.ifr.bfile.location.file, "x_i77.trc"), 1);
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrimaif_add_incfile(ctx(), h.get()); }), 0) << inc::take(ctx()).text;
  std::string doc = qt::read_file(sweep("stgx_77_inc.swp"));
  EXPECT_NE(doc.find("<iid_dbgristih>77<"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<dbgricr "), std::string::npos);
  EXPECT_NE(doc.find("<dbgrika "), std::string::npos);
  EXPECT_NE(doc.find("<dbgrifr "), std::string::npos);
  EXPECT_LT(doc.find("<dbgristih "), doc.find("<dbgricr "));
  // Nothing reaches the relations before a sweep.
  EXPECT_TRUE(inc::incidents(ctx()).empty());
  EXPECT_TRUE(inc::keys(ctx()).empty());
  EXPECT_TRUE(inc::files(ctx()).empty());

  // Switch: the first document is ready for its first sweep, the second
  // is in flight.
  ASSERT_EQ(dbgrimssf_switch_stage_file(ctx(), h.get(), 77, DBGRIPST_FID_INCIDENT2), 1) << inc::take(ctx()).text;
  EXPECT_TRUE(fs::exists(sweep("stg1_77_inc.swp")));
  EXPECT_FALSE(fs::exists(sweep("stgx_77_inc.swp")));
  EXPECT_TRUE(fs::exists(sweep("stgx_77_inc2.swp")));
  ASSERT_EQ(dbgriminmd_ins_incmd(ctx(), h.get(), &h->ika, DBGRIM_KF_STAGED), 1);
  // Ending with another id is refused and leaves the document open.
  EXPECT_EQ(dbgrimesi_end_staged_inc(ctx(), &h->hdr, 78), 0);
  EXPECT_NE(inc::take(ctx()).text.find("dbgrimeis_1: invalid Incident ID"), std::string::npos);
  EXPECT_TRUE(fs::exists(sweep("stgx_77_inc2.swp")));
  ASSERT_EQ(dbgrimesi_end_staged_inc(ctx(), &h->hdr, 77), 1) << inc::take(ctx()).text;
  EXPECT_EQ(h->hdr.flags & DBGRIM_F_STAGED, 0u);
  EXPECT_TRUE(fs::exists(sweep("stg1_77_inc2.swp")));
  EXPECT_NE(qt::read_file(sweep("stg1_77_inc2.swp")).find("<dbgrika "), std::string::npos);
  // A switch of a header that is not staged, or of another id, is refused.
  EXPECT_EQ(dbgrimssf_switch_stage_file(ctx(), h.get(), 77, DBGRIPST_FID_INCIDENT2), 0);
  EXPECT_NE(inc::take(ctx()).text.find("dbgrimssi_1: invalid ichd"), std::string::npos);
}

// The items of an old-style staging file: u32 length, then the bytes.
std::vector<std::string> items(const std::string &bytes) {
  std::vector<std::string> v;
  size_t at = 0;
  while (at + 4 <= bytes.size()) {
    uint32_t n;
    memcpy(&n, bytes.data() + at, 4);
    at += 4;
    if (at + n > bytes.size()) break;
    v.push_back(bytes.substr(at, n));
    at += n;
  }
  EXPECT_EQ(at, bytes.size());
  return v;
}
template <class T>
T num(const std::string &item) {
  T v{};
  EXPECT_EQ(item.size(), sizeof v);
  memcpy(&v, item.data(), item.size() < sizeof v ? item.size() : sizeof v);
  return v;
}

TEST_F(Staged, OldStyleFileAndStatusLines) {
  auto h = handle("PK-old");
  // Stale bytes behind the key never reach the file.
  memset(h->hdr.pkey + h->hdr.pkey_len + 1, 'S', sizeof h->hdr.pkey - h->hdr.pkey_len - 1);
  ASSERT_EQ(set("enable_xml_inc_staging level=0"), 1) << inc::take(ctx()).text;
  ASSERT_EQ(dbgrimbsi_begin_staged_inc(ctx(), &h->hdr, 42), 1);
  ASSERT_EQ(dbgrim_create_incident(ctx(), &h->hdr, 0), 1) << inc::take(ctx()).text;
  std::string stg = repo.home() + "/stage/stg_42.stg", swp = sweep("sweep_42.swp");
  ASSERT_TRUE(fs::exists(stg));
  EXPECT_EQ(qt::read_file(swp).rfind("Creation Timestamp = ", 0), 0u) << qt::read_file(swp);
  auto it = items(qt::read_file(stg));
  ASSERT_EQ(it.size(), 8u);
  EXPECT_EQ(num<uint16_t>(it[0]), 1);
  EXPECT_EQ(num<uint64_t>(it[1]), 42u);
  ASSERT_EQ(it[3].size(), 551u);
  EXPECT_EQ(it[3].substr(0, 6), "PK-old");
  EXPECT_EQ(it[3].find_first_not_of('\0', 6), std::string::npos);
  EXPECT_EQ(num<uint16_t>(it[4]), 6);
  EXPECT_EQ(it[5].size(), 1324u);
  EXPECT_EQ(it[6].size(), 20u);
  EXPECT_EQ(num<uint32_t>(it[7]) & DBGRIM_F_OLDFORM, DBGRIM_F_OLDFORM);
  EXPECT_TRUE(inc::incidents(ctx()).empty());
  // A header that was never begun, created with flags 2: the old style.
  auto n = handle("PK-old-2");
  n->hdr.iid = 43;
  ASSERT_EQ(dbgrim_create_incident(ctx(), &n->hdr, DBGRIM_CF_STAGED), 1) << inc::take(ctx()).text;
  EXPECT_TRUE(fs::exists(repo.home() + "/stage/stg_43.stg"));
  EXPECT_FALSE(fs::exists(sweep("stgx_43_inc.swp")));

  // A key record of 3: its count item, then one item of 3 rows.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(dbgrimpimd_pack_incmd(ctx(), &h->ika, 42, "K", 1, "V", 1, 0), 1);
  ASSERT_EQ(dbgriminmd_ins_incmd(ctx(), h.get(), &h->ika, DBGRIM_KF_STAGED), 1) << inc::take(ctx()).text;
  it = items(qt::read_file(stg));
  ASSERT_EQ(it.size(), 11u);
  EXPECT_EQ(num<uint16_t>(it[8]), 2);
  EXPECT_EQ(num<uint32_t>(it[9]), 3u);
  EXPECT_EQ(it[10].size(), 1836u);

  // A file record: its locator text with the NUL, its length before it.
  ASSERT_EQ(dbgrfsff_set_fileinfo_fullname(ctx(), &h->hdr.ifr.bfile.location.file, "x_i42.trc"), 1);
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrimaif_add_incfile(ctx(), h.get()); }), 0) << inc::take(ctx()).text;
  char text[DBGRF_BFILE_BUF + 1] = {};
  ASSERT_EQ(dbgrfcfb_convert_filehdl_bfile(ctx(), DBGRF_CFB_TO_TEXT, &h->hdr.ifr.bfile, text), 1);
  it = items(qt::read_file(stg));
  ASSERT_EQ(it.size(), 17u);
  EXPECT_EQ(num<uint16_t>(it[11]), 4);
  EXPECT_EQ(num<uint16_t>(it[12]), 1);
  EXPECT_EQ(num<uint32_t>(it[13]), 1u);
  EXPECT_EQ(num<uint32_t>(it[15]), strlen(text) + 1);
  EXPECT_EQ(it[16], std::string(text, strlen(text) + 1));

  // The switch keeps the old-style road; the end writes the completion line.
  ASSERT_EQ(dbgrimssf_switch_stage_file(ctx(), h.get(), 42, DBGRIPST_FID_INCIDENT2), 1) << inc::take(ctx()).text;
  EXPECT_FALSE(fs::exists(sweep("stgx_42_inc2.swp")));
  ASSERT_EQ(dbgrimesi_end_staged_inc(ctx(), &h->hdr, 42), 1) << inc::take(ctx()).text;
  std::string status = qt::read_file(swp);
  size_t c1 = status.find("Completion Timestamp = ");
  EXPECT_NE(c1, std::string::npos) << status;

  // A record for an incident whose staging file is missing: 48310.
  fs::remove(stg);
  auto k = handle("PK-old");
  k->hdr.iid = 42;
  k->hdr.flags |= DBGRIM_F_STAGED | DBGRIM_F_OLDFORM;
  h->ika.count = 0;
  ASSERT_EQ(dbgrimpimd_pack_incmd(ctx(), &k->ika, 42, "K", 1, "V", 1, 0), 1);
  EXPECT_EQ(dbgriminmd_ins_incmd(ctx(), k.get(), &k->ika, DBGRIM_KF_STAGED), 0);
  EXPECT_EQ(inc::take(ctx()).num, 48310);
  EXPECT_FALSE(fs::exists(stg));

  // Removing all staging files empties the stage directory only; a link
  // in it goes, never its target.
  qt::TempDir outside;
  std::ofstream(outside.path() + "/keep") << "k";
  fs::create_directory_symlink(outside.path(), repo.home() + "/stage/lnk");
  ASSERT_EQ(dbgrimrmast_remove_all_stgfiles(ctx()), 1) << inc::take(ctx()).text;
  EXPECT_TRUE(fs::is_directory(repo.home() + "/stage"));
  EXPECT_TRUE(fs::is_empty(repo.home() + "/stage"));
  EXPECT_TRUE(fs::exists(outside.path() + "/keep"));
  EXPECT_TRUE(fs::exists(swp));
}

TEST_F(Staged, TheFormIsAskedOfTheEventAndKeptFromBegin) {
  EXPECT_EQ(dbgrimxise_xml_incstg_enabled(ctx()), 1);
  EXPECT_EQ(dbgrimxise_xml_incstg_enabled(nullptr), 1);
  ASSERT_EQ(set("enable_xml_inc_staging level=1"), 1) << inc::take(ctx()).text;
  EXPECT_EQ(dbgrimxise_xml_incstg_enabled(ctx()), 1);
  // Begun in the portable form, the incident stays in it after the event
  // turns the form off.
  auto h = handle("PK-form");
  ASSERT_EQ(dbgrimbsi_begin_staged_inc(ctx(), &h->hdr, 91), 1);
  ASSERT_EQ(set("enable_xml_inc_staging level=0"), 1) << inc::take(ctx()).text;
  EXPECT_EQ(dbgrimxise_xml_incstg_enabled(ctx()), 0);
  ASSERT_EQ(dbgrim_create_incident(ctx(), &h->hdr, 0), 1) << inc::take(ctx()).text;
  ASSERT_EQ(dbgrimesi_end_staged_inc(ctx(), &h->hdr, 91), 1) << inc::take(ctx()).text;
  EXPECT_TRUE(fs::exists(sweep("stg1_91_inc.swp")));
  // Begun with the form off: the old-style road to the end, even after the
  // event turns the portable form back on.
  auto o = handle("PK-form-old");
  ASSERT_EQ(dbgrimbsi_begin_staged_inc(ctx(), &o->hdr, 92), 1);
  EXPECT_EQ(o->hdr.flags & DBGRIM_F_OLDFORM, DBGRIM_F_OLDFORM);
  ASSERT_EQ(set("enable_xml_inc_staging level=1"), 1) << inc::take(ctx()).text;
  ASSERT_EQ(dbgrim_create_incident(ctx(), &o->hdr, 0), 1) << inc::take(ctx()).text;
  ASSERT_EQ(dbgrimpimd_pack_incmd(ctx(), &o->ika, 92, "K", 1, "V", 1, 0), 1);
  ASSERT_EQ(dbgriminmd_ins_incmd(ctx(), o.get(), &o->ika, DBGRIM_KF_STAGED), 1) << inc::take(ctx()).text;
  ASSERT_EQ(dbgrimesi_end_staged_inc(ctx(), &o->hdr, 92), 1) << inc::take(ctx()).text;
  EXPECT_TRUE(fs::exists(repo.home() + "/stage/stg_92.stg"));
  EXPECT_FALSE(fs::exists(sweep("stgx_92_inc.swp")));
  EXPECT_FALSE(fs::exists(sweep("stg1_92_inc.swp")));
  ASSERT_EQ(set("enable_xml_inc_staging off"), 1) << inc::take(ctx()).text;
  EXPECT_EQ(dbgrimxise_xml_incstg_enabled(ctx()), 1);
}

// The old-style file of a staged incident is named from its id, written
// modulo 10^9: creating one, appending its keys and naming it agree.
TEST_F(Staged, OldStyleFileNamesFollowTheId) {
  ASSERT_EQ(set("enable_xml_inc_staging level=0"), 1) << inc::take(ctx()).text;
  struct Case {
    uint64_t iid;
    const char *name;
  } cases[] = {{7, "stg_7.stg"},
               {999999999, "stg_999999999.stg"},
               {1000000042, "stg_42.stg"},
               {(uint64_t(1) << 32) + 5, "stg_294967301.stg"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char name[DBGRIPSN_NAME_BUF];
    dbgrimgidn_gen_stg_name(ctx(), name, c.iid);
    // The staging service adds the extension.
    EXPECT_EQ(std::string(name) + ".stg", c.name);
    auto h = handle("PK-name");
    ASSERT_EQ(dbgrimbsi_begin_staged_inc(ctx(), &h->hdr, c.iid), 1);
    ASSERT_EQ(dbgrim_create_incident(ctx(), &h->hdr, 0), 1) << inc::take(ctx()).text;
    std::string stg = repo.home() + "/stage/" + c.name;
    ASSERT_TRUE(fs::exists(stg));
    size_t before = items(qt::read_file(stg)).size();
    ASSERT_EQ(dbgrimpimd_pack_incmd(ctx(), &h->ika, c.iid, "K", 1, "V", 1, 0), 1);
    ASSERT_EQ(dbgriminmd_ins_incmd(ctx(), h.get(), &h->ika, DBGRIM_KF_STAGED), 1) << inc::take(ctx()).text;
    EXPECT_GT(items(qt::read_file(stg)).size(), before);
    fs::remove(stg);
  }
  ASSERT_EQ(set("enable_xml_inc_staging off"), 1) << inc::take(ctx()).text;
}

}  // namespace
