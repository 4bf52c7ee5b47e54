// The staging document reader: versions and object elements, sections and
// elements it skips, and documents that would store past their slots.
#include <gtest/gtest.h>

#include <string>

#include "diag/repository/catalog/dbgrip.h"
#include "diag/xmlkit/dbgxtk.h"
#include "repository/dbgrip_it_env.h"
#include "repository/stg_env.h"
#include "repository/stg_inc.h"

namespace {

using stg::Raised;
using stg::raised;

// Feeds handwritten staging documents to the reader and checks what it takes, skips, cuts or
// refuses. A helper wraps section text in the standard head and tail, and the fixture stores the
// result under the sweepable name that the reading calls open. Some tests read whole documents
// into an incident handle, while others drive the context step by step: set up, begin, one read
// for each section, end. The last test also follows a reading problem into the relation that
// records it.
std::string doc(const std::string &body, const std::string &version = "3",
                const std::string &obj = "Incident") {
  return "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n<Staging_Document staging_file_version=\"" +
         version + "\">\n<" + obj + " fid_version=\"1\">\n" + body + "</" + obj +
         ">\n</Staging_Document>\n";
}

class Read : public stg::Staging {
 protected:
  // The default id matches the 5 passed to the reading calls, so a later put replaces the document
  // of an earlier one.
  void put(const std::string &text, uint64_t id = 5) {
    xt::put(sweep("stg2_" + std::to_string(id) + "_inc.swp"), text);
  }
};

TEST_F(Read, RefusesMissingFilesOtherVersionsAndOtherObjects) {
  Raised r;
  // Nothing has been stored yet, which is what makes this the missing-file case; it has to stay
  // ahead of the first put.
  read(nullptr, 5, &r);
  EXPECT_EQ(r.newest(), DBGRIPST_ERR_NOFILE);

  put(doc("", "2"));
  read(nullptr, 5, &r);
  EXPECT_EQ(r.newest(), DBGRIPST_ERR_VERSION);

  put(doc("", "3", "Incident_2"));
  read(nullptr, 5, &r);
  EXPECT_NE(r.stack.find("dbgripsu_start_unpickling_incorrect_fid_name"), std::string::npos)
      << r.stack;

  // The text breaks off inside a tag. The general failure is the newest error, with the XML error
  // beneath it.
  put("<Staging_Document staging_file_version=\"3\"><Incident");
  read(nullptr, 5, &r);
  EXPECT_EQ(r.newest(), DBGXTK_ERR_XML_FAILED);
  EXPECT_EQ(r.below(), DBGXTK_ERR_XML);

  // The same wrapper with its default version and object is accepted, so the refusals above come
  // from the part each one changed.
  put(doc(""));
  EXPECT_TRUE(read(nullptr, 5).empty());
}

TEST_F(Read, SectionsOutsideTheirVersionsAreNotTakenAndReadingGoesOn) {
  put(doc("<dbgristih section_version=\"2\">\n<iid_dbgristih>5</iid_dbgristih>\n</dbgristih>\n"
          "<nosuch section_version=\"1\">\n</nosuch>\n"
          "<dbgricr section_version=\"1\">\n<iid_dbgricr>5</iid_dbgricr>\n</dbgricr>\n"));
  dbgc *c = ctx();
  stgcx s{};
  std::vector<std::pair<uint32_t, uint64_t>> got;
  Raised r = raised(k(), [&] {
    dbgripscxi_stgcx_init(c, &s, DBGRIPST_FID_INCIDENT, 5, 0, DBGRIPST_READ, 0, 0);
    dbgripst::ok(c, dbgrippsb_pstaging_begin(c, &s));
    // The expected 1 agrees with fid_version on the object element, not with the
    // staging_file_version of 3 on the root.
    EXPECT_EQ(dbgrippfv_file_version(c, &s), 1u);
    // Three sections and four reads. The first is a known name in version 2 and gives no section
    // id but reports 2; the second has an unknown name; the third is taken. The fourth runs past
    // the end and again gives no id, with version 1.
    for (int i = 0; i < 4; ++i) {
      dbgripst::ok(c, dbgriprpss_read_pstaging_section(c, &s));
      got.push_back({s.sid, dbgrippcsv_current_section_version(c, &s)});
      if (s.sid == DBGRIPST_NONE) {
        // A section that is not taken must leave no record behind from an earlier read.
        EXPECT_EQ(s.currec, nullptr);
      }
    }
    dbgripst::ok(c, dbgrippse_pstaging_end(c, &s, 0));
  });
  ASSERT_EQ(r.err, 0) << r.stack;
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint64_t>>{
                     {DBGRIPST_NONE, 2}, {DBGRIPST_NONE, 1}, {DBGRIPST_SID_CR, 1}, {DBGRIPST_NONE, 1}}));
}

TEST_F(Read, ValuesThatDoNotFitTheirSlotsAreCutOrSkipped) {
  std::string keys;
  // Twelve keys with iid 100 to 111 are more than the handle keeps, so the surplus at the end has
  // to be dropped.
  for (int i = 0; i < 12; ++i)
    keys += "<ikr_dbgrika section_version=\"1\">\n<iid_dbgrikr>" + std::to_string(100 + i) +
            "</iid_dbgrikr>\n<kname_dbgrikr><string_value>k" + std::to_string(i) +
            "</string_value></kname_dbgrikr>\n</ikr_dbgrika>\n";
  std::string longtext(5000, 'z');
  // 20000 hex digits stand for 10000 bytes, so this tests the cut on decoded data as the long text
  // does on plain characters.
  std::string longhex(20000, 'A');
  put(doc("<dbgristih section_version=\"1\">\n"
          "<iid_dbgristih>5</iid_dbgristih>\n"
          "<iid_dbgristih>6</iid_dbgristih>\n"  // a repeated scalar
          "<pkey_dbgristih><string_value>" + longtext + "</string_value></pkey_dbgristih>\n"
          "<unknown_element>1</unknown_element>\n"
          "</dbgristih>\n"
          "<dbgrika section_version=\"1\">\n<iid_dbgrika>5</iid_dbgrika>\n" + keys + "</dbgrika>\n"
          "<dbgricr section_version=\"1\">\n"
          "<errfac_dbgricr><hex_value>" + longhex + "</hex_value></errfac_dbgricr>\n"
          "<sigcmp_dbgricr><hex_value>0a41</hex_value></sigcmp_dbgricr>\n"
          "<creatm_dbgricr><SYSTIMESTAMP/></creatm_dbgricr>\n"
          "<clostm_dbgricr><time/></clostm_dbgricr>\n"
          "</dbgricr>\n"));
  // Guard bytes around the handle catch a store past any slot.
  struct Guarded {
    uint8_t before[64];
    stg_inc h;
    uint8_t after[64];
  } g;
  // The fill covers the handle as well as the guards, so a length found to be 0 later was stored
  // by the reader.
  memset(&g, 0xEE, sizeof g);
  // Sections come back in document order, which here is not the order of their ids.
  EXPECT_EQ(read(&g.h, 5), (std::vector<uint32_t>{0, 4, 2}));
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(g.before[i], 0xEE);
    EXPECT_EQ(g.after[i], 0xEE);
  }
  // The first value of a repeated scalar stays; the 6 that follows it is not stored.
  EXPECT_EQ(g.h.iid, 5u);
  // A cut text fills its slot to the last byte and leaves no room for a terminator, so the length
  // must be used to read it.
  EXPECT_EQ(g.h.pkey_len, sizeof g.h.pkey);
  EXPECT_EQ(std::string(g.h.pkey, g.h.pkey_len), std::string(sizeof g.h.pkey, 'z'));
  EXPECT_EQ(g.h.ika.count, DBGRIKA_MAX);
  // The key at index 9 has iid 100 + 9 = 109, which shows that the kept keys are the first ones,
  // in order.
  EXPECT_EQ(g.h.ika.keys[9].iid, 109u);
  EXPECT_EQ(std::string(g.h.ika.keys[9].kname, g.h.ika.keys[9].kname_len), "k9");
  EXPECT_EQ(g.h.icr.errfac_len, sizeof g.h.icr.errfac);
  EXPECT_EQ(std::string(g.h.icr.sigcmp, g.h.icr.sigcmp_len), "\x0a\x41");
  EXPECT_EQ(g.h.icr.creatm_len, DBGRIPST_SYSTIME);
  // An empty time element gives length 0, unlike the SYSTIMESTAMP element, which gives the marker
  // length.
  EXPECT_EQ(g.h.icr.clostm_len, 0);
}

TEST_F(Read, KeyArrayCountsItsConsecutiveOccurrences) {
  std::string keys;
  for (int i = 0; i < 3; ++i)
    keys += "<ikr_dbgrika section_version=\"1\">\n<flags_dbgrikr>" + std::to_string(i) +
            "</flags_dbgrikr>\n</ikr_dbgrika>\n";
  put(doc("<dbgrika section_version=\"1\">\n" + keys + "</dbgrika>\n"));
  stg_inc h;
  memset(&h, 0, sizeof h);
  EXPECT_EQ(read(&h, 5), (std::vector<uint32_t>{4}));
  // The document holds no count element; the 3 comes from the occurrences themselves.
  EXPECT_EQ(h.ika.count, 3);
  EXPECT_EQ(h.ika.keys[2].flags, 2u);

  // A nested section of another version ends the read.
  put(doc("<dbgrika section_version=\"1\">\n<ikr_dbgrika section_version=\"2\">\n"
          "</ikr_dbgrika>\n</dbgrika>\n"));
  // This differs from a top-level section of another version, which is skipped without an error.
  Raised r;
  read(&h, 5, &r);
  EXPECT_NE(r.stack.find("dbgripsu_start_unpickling_subsection_ver"), std::string::npos)
      << r.stack;
}

TEST_F(Read, ReaderOwnedRecordsLiveUntilTheNextReadOrTheEndWithFlag2) {
  put(doc("<dbgrifr section_version=\"1\">\n<iid_dbgrifr>1</iid_dbgrifr>\n</dbgrifr>\n"
          "<dbgrifr section_version=\"1\">\n<iid_dbgrifr>2</iid_dbgrifr>\n</dbgrifr>\n"));
  dbgc *c = ctx();
  stgcx s{};
  Raised r = raised(k(), [&] {
    // The handle is not involved here: the records belong to the reader, and the keep flag lets
    // the first one outlive the second read.
    dbgripscxi_stgcx_init(c, &s, DBGRIPST_FID_INCIDENT, 5, 0, DBGRIPST_READ, DBGRIPST_F_KEEPREC, 0);
    dbgripst::ok(c, dbgrippsb_pstaging_begin(c, &s));
    dbgripst::ok(c, dbgriprpss_read_pstaging_section(c, &s));
    auto *first = static_cast<dbgrifr *>(s.currec);
    dbgripst::ok(c, dbgriprpss_read_pstaging_section(c, &s));
    auto *second = static_cast<dbgrifr *>(s.currec);
    // Both records are looked at before the end call, because the pointers are not valid after it.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->iid, 1u);
    EXPECT_EQ(second->iid, 2u);
    dbgripst::ok(c, dbgrippse_pstaging_end(c, &s, 0));
    EXPECT_EQ(s.pst, nullptr);
  });
  ASSERT_EQ(r.err, 0) << r.stack;
}

TEST_F(Read, DocumentTypesAndEntitiesAreNotApplied) {
  std::string secret = repo.tmp() + "/secret.txt";
  xt::put(secret, "SECRET");
  // An external document type would supply the version attribute.
  xt::put(repo.tmp() + "/v.dtd", "<!ATTLIST Staging_Document staging_file_version CDATA \"3\">");
  put("<?xml version=\"1.0\"?>\n<!DOCTYPE Staging_Document SYSTEM \"file://" + repo.tmp() +
      "/v.dtd\">\n<Staging_Document>\n<Incident fid_version=\"1\">\n</Incident>\n"
      "</Staging_Document>\n");
  Raised r;
  read(nullptr, 5, &r);
  // The root carries no version attribute. Had the external type been loaded, its default of 3
  // would have let the read succeed, so the error shows that it was not.
  EXPECT_NE(r.err, 0);
  EXPECT_EQ(r.stack.find("SECRET"), std::string::npos);

  // An XML declaration may stand only at the very start, so the one from the helper is cut off and
  // the document type is placed before the root.
  put("<?xml version=\"1.0\"?>\n<!DOCTYPE Staging_Document [<!ENTITY s SYSTEM \"file://" + secret +
      "\">]>\n" + doc("<dbgristih section_version=\"1\">\n<pkey_dbgristih><string_value>&s;"
                      "</string_value></pkey_dbgristih>\n</dbgristih>\n")
                      .substr(strlen("<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n")));
  stg_inc h;
  // The read is expected to fail, and a zero pkey_len keeps the string built from it below within
  // the array.
  memset(&h, 0, sizeof h);
  read(&h, 5, &r);
  EXPECT_NE(r.err, 0);
  EXPECT_EQ(std::string(h.pkey, h.pkey_len).find("SECRET"), std::string::npos);
  EXPECT_NE(r.stack.find("dbgripsu_start_unpickling_dtd"), std::string::npos) << r.stack;
}

TEST_F(Read, ProblemRowsCarryNamesCutTo64AndTheFile) {
  dbgc *c = ctx();
  fileloc fl = xt::loc(c, repo.tmp(), "stg2_5_inc.swp");
  std::string longname(100, 'n');
  uint8_t rec[DBGRIP_MAX_RECORD];
  Raised r = raised(k(), [&] {
    // The section name has 100 characters and is expected to be cut to 64; the two numbers are the
    // arguments checked below.
    dbgripst::pickleerr_record(c, &fl, longname.data(), longname.size(), "elm", 3,
                               "element length_mismatch", 65, 70, rec);
  });
  ASSERT_EQ(r.err, 0) << r.stack;
  const dbgripri *ri = dbgrip_rinfo_rid(c, 7);
  // Finds a field by name in the catalogue entry and reads its length slot. The copy avoids
  // assuming that the slot is aligned. Both lambdas look into rec by reference, so they also serve
  // the rows the iterator puts there later.
  auto len_of = [&](const char *f) {
    uint16_t v;
    memcpy(&v, rec + ri->fifp[dbgripmfn_map_fname2fid(c, 7, f)].loff, 2);
    return v;
  };
  auto at = [&](const char *f) { return rec + ri->fifp[dbgripmfn_map_fname2fid(c, 7, f)].foff; };
  EXPECT_EQ(len_of("section"), 64);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(at("section")), 64), std::string(64, 'n'));
  EXPECT_EQ(len_of("element"), 3);
  EXPECT_EQ(len_of("description"), strlen("element length_mismatch"));
  EXPECT_EQ(len_of("error_creation"), DBGRIPST_SYSTIME);
  EXPECT_EQ(len_of("file_name"), DBGRIPST_BFILE_LEN);
  uint32_t a1, a2;
  memcpy(&a1, at("arg1"), 4);
  memcpy(&a2, at("arg2"), 4);
  EXPECT_EQ(a1, 65u);
  EXPECT_EQ(a2, 70u);

  // Recorded through the insert driver, into the relation made afresh when
  // it is missing.
  put(doc("<dbgristih section_version=\"1\">\n<nosuch>1</nosuch>\n</dbgristih>\n"));
  // Destroying the relation first means that the row can be recorded only if the insert creates it
  // again.
  ASSERT_EQ(dbgripdr2_destroy_relation_2(c, 7, 1, nullptr), 1) << itt::top_text(c);
  // With this flag the unknown element is recorded as a row, and the read itself still succeeds.
  read(nullptr, 5, &r, DBGRIPST_F_PICKLEERR);
  EXPECT_EQ(r.err, 0) << r.stack;
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  std::vector<std::string> sections;
  for (;;) {
    ASSERT_EQ(dbgrip_relation_iterator(c, &it, 7, nullptr, 1, rec, nullptr), 1) << itt::top_text(c);
    // The end is tested before the record is used, since at that point there is no further row in
    // it.
    if (it.flags & DBGRIPIT_EOD) break;
    sections.emplace_back(reinterpret_cast<char *>(at("section")), len_of("section"));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(at("element")), len_of("element")), "nosuch");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(at("description")), len_of("description")), "element not found");
  }
  EXPECT_EQ(sections, (std::vector<std::string>{"dbgristih"}));
  // Without the flag the same document is still read, and its section is taken despite the unknown
  // element.
  EXPECT_EQ(read(nullptr, 5), (std::vector<uint32_t>{0}));
}

}  // namespace
