// Staged incidents in the portable form: begin, create, keys and files,
// switch to the second document, end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "diag/core/dbgd.h"
#include "diag/core/dbgdpcmd.h"
#include "incident/incenv.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Staged : public inc::Home {
 protected:
  std::string sweep(const std::string &n) { return repo.home() + "/sweep/" + n; }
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
  std::string doc = slurp(sweep("stgx_77_inc.swp"));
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
  EXPECT_NE(slurp(sweep("stg1_77_inc2.swp")).find("<dbgrika "), std::string::npos);
  // A switch of a header that is not staged, or of another id, is refused.
  EXPECT_EQ(dbgrimssf_switch_stage_file(ctx(), h.get(), 77, DBGRIPST_FID_INCIDENT2), 0);
  EXPECT_NE(inc::take(ctx()).text.find("dbgrimssi_1: invalid ichd"), std::string::npos);
}

TEST_F(Staged, AHeaderNotBegunOrTheOldFormIsRefused) {
  auto h = handle("PK-stg-old");
  h->hdr.iid = 90;
  EXPECT_EQ(dbgrim_create_incident(ctx(), &h->hdr, DBGRIM_CF_STAGED), 0);
  EXPECT_NE(inc::take(ctx()).text.find("old-style incident staging is not available"), std::string::npos);
  EXPECT_FALSE(fs::exists(sweep("stgx_90_inc.swp")));
  EXPECT_TRUE(inc::incidents(ctx()).empty());
  // Staged key and file writes of a handle that is not staged are refused.
  auto k = handle("PK-stg-keys");
  ASSERT_EQ(dbgrimpimd_pack_incmd(ctx(), &k->ika, 5, "K", 1, "V", 1, 0), 1);
  EXPECT_EQ(dbgriminmd_ins_incmd(ctx(), k.get(), &k->ika, DBGRIM_KF_STAGED), 0);
  EXPECT_NE(inc::take(ctx()).text.find("dbgriminmd_ins_incmd"), std::string::npos);
}

TEST_F(Staged, TheFormIsAskedOfTheEventAndKeptFromBegin) {
  dbgdPrsCtx *ph = nullptr;
  ASSERT_EQ(dbgdInitParse(ctx(), &ph), 1);
  auto set = [&](const std::string &t) {
    return dbgdParseCmd(ctx(), nullptr, nullptr, ph, t.data(), uint32_t(t.size()), 0, 0, nullptr);
  };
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
  // Begun with the form off: the old-style road, not written here.
  auto o = handle("PK-form-old");
  ASSERT_EQ(dbgrimbsi_begin_staged_inc(ctx(), &o->hdr, 92), 1);
  EXPECT_EQ(o->hdr.flags & DBGRIM_F_OLDFORM, DBGRIM_F_OLDFORM);
  EXPECT_EQ(dbgrim_create_incident(ctx(), &o->hdr, 0), 0);
  EXPECT_NE(inc::take(ctx()).text.find("old-style incident staging is not available"), std::string::npos);
  ASSERT_EQ(set("enable_xml_inc_staging off"), 1) << inc::take(ctx()).text;
  EXPECT_EQ(dbgrimxise_xml_incstg_enabled(ctx()), 1);
  dbgdEndParse(ctx(), &ph);
}

}  // namespace
