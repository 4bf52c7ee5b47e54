// The staging XML Schemas and validation of staged objects' documents
// against the stage directory's staging.xsd.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "diag/xmlkit/dbgxtk.h"
#include "repository/stg_env.h"
#include "repository/stg_inc.h"

namespace fs = std::filesystem;

namespace {

using stg::Raised;
using stg::raised;

// Both helpers run their call inside raised, so a failure comes back as a Raised whose newest
// error and stack a test can inspect. Passing no stage name makes verify look at the first-sweep
// file; the id travels as its low and high 32-bit halves.
class Xsd : public stg::Staging {
 protected:
  Raised verify(uint64_t id, const char *ftype = "Incident", const char *svc = nullptr) {
    return raised(k(), [&] {
      dbgripst::ok(ctx(), dbgripps_verify_schema(ctx(), ftype, uint32_t(id), uint32_t(id >> 32), svc));
    });
  }
  Raised make(int (*fn)(dbgc *)) {
    return raised(k(), [&] { dbgripst::ok(ctx(), fn(ctx())); });
  }
};

TEST_F(Xsd, BothSchemasHaveTheirPinnedForm) {
  ASSERT_EQ(make(dbgripxsd_create_xsd).err, 0);
  ASSERT_EQ(make(dbgripxsd_create_relation_xsd).err, 0);
  for (const char *name : {"staging.xsd", "relation.xsd"}) {
    // The comparison is byte for byte, so a deliberate change to either schema generator needs its
    // pinned copy changed with it.
    std::string got = qt::read_file(stage(name));
    EXPECT_EQ(got, qt::read_file(stg::kPinned + name)) << name;
  }
  std::string s = qt::read_file(stage("staging.xsd"));
  EXPECT_EQ(s.find("OldStyle_Incident"), std::string::npos);
  // minOccurs of 0 matters as much as the upper bounds: a key array with a count of 0 writes no
  // ikr_dbgrika element and must still validate.
  EXPECT_NE(s.find("name=\"errargv_dbgricr\" minOccurs=\"0\" maxOccurs=\"12\""), std::string::npos);
  EXPECT_NE(s.find("name=\"ikr_dbgrika\" minOccurs=\"0\" maxOccurs=\"10\""), std::string::npos);
}

TEST_F(Xsd, AWrittenDocumentValidatesAndOneOpeningWithTheRecordDoesNot) {
  stg_inc h;
  fill(&h, 7);
  ASSERT_EQ(write(&h, 7).err, 0);
  // Nothing has generated the schema yet, so the check after verify proves that validation creates
  // staging.xsd on demand.
  ASSERT_FALSE(fs::exists(stage("staging.xsd")));
  Raised r = verify(7);
  EXPECT_EQ(r.err, 0) << r.stack;
  EXPECT_TRUE(fs::exists(stage("staging.xsd")));

  // The same sections with the record first.
  std::string doc = qt::read_file(sweep("stg1_7_inc.swp"));
  // a, b and e are where the header, the record and the key array start. Moving [b, e) in front of
  // [a, b) swaps the first two sections and leaves every other byte alone, so order is all that
  // can fail.
  size_t a = doc.find("<dbgristih "), b = doc.find("<dbgricr "), e = doc.find("<dbgrika ");
  std::string swapped = doc.substr(0, a) + doc.substr(b, e - b) + doc.substr(a, b - a) + doc.substr(e);
  xt::put(sweep("stg1_7_inc.swp"), swapped);
  r = verify(7);
  EXPECT_EQ(r.newest(), DBGRIPST_ERR_SCHEMA) << r.stack;
  // The message and the line of the first problem.
  EXPECT_NE(r.stack.find("Element 'dbgricr': This element is not expected"), std::string::npos)
      << r.stack;
  EXPECT_NE(r.stack.find(",4)"), std::string::npos) << r.stack;

  // A document that names another schema is still held to staging.xsd.
  std::string loose = repo.tmp() + "/loose.xsd";
  // This schema declares the root element without a type, which admits any content. If the
  // document's own reference were followed, the swapped document would pass.
  xt::put(loose,
          "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element "
          "name=\"Staging_Document\"/></xs:schema>");
  // 31 is the length of the attribute name with its equals sign and opening quote, so at lands on
  // the first character of the value and the replacement stops before the closing quote.
  size_t at = swapped.find("xsi:noNamespaceSchemaLocation=\"") + 31;
  swapped.replace(at, swapped.find('"', at) - at, loose);
  xt::put(sweep("stg1_7_inc.swp"), swapped);
  EXPECT_EQ(verify(7).newest(), DBGRIPST_ERR_SCHEMA);
}

TEST_F(Xsd, NamesFilesAndSchemasThatCannotServeAreRefused) {
  stg_inc h;
  fill(&h, 7);
  // The last argument leaves the document under its in-flight name, which is why the default stage
  // finds no file below while the in-flight stage does.
  ASSERT_EQ(write(&h, 7, DBGRIPST_FID_INCIDENT, false).err, 0);
  EXPECT_EQ(verify(7, "Incident_9").newest(), DBGRIPST_ERR_FTYPE);
  EXPECT_EQ(verify(7, "Incident", "stage_nowhere").newest(), DBGRIPST_ERR_SNSTYPE);
  EXPECT_EQ(verify(7).newest(), DBGRIPST_ERR_VERIFY);  // no first-sweep file
  // File type and stage names match in either case: this call uses capitals and the later ones use
  // lower case.
  Raised r = verify(7, "INCIDENT", "STAGE_INFLIGHT");
  EXPECT_EQ(r.err, 0) << r.stack;

  // A staging.xsd that already exists is used as it stands and not generated anew, so a broken one
  // fails the validation.
  xt::put(stage("staging.xsd"), "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><oops");
  r = verify(7, "Incident", "stage_inflight");
  EXPECT_EQ(r.newest(), DBGRIPST_ERR_SCHEMA) << r.stack;
  // A schema that pulls in another file: only staging.xsd is loaded.
  xt::put(repo.tmp() + "/other.xsd",
          "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element "
          "name=\"Staging_Document\"/></xs:schema>");
  xt::put(stage("staging.xsd"), "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                                "<xs:include schemaLocation=\"file://" + repo.tmp() +
                                "/other.xsd\"/></xs:schema>");
  r = verify(7, "Incident", "stage_inflight");
  EXPECT_EQ(r.newest(), DBGRIPST_ERR_SCHEMA) << r.stack;
  // The included file exists and would accept the document, so only the refusal to open it can be
  // the cause. Checking the error below the newest tells this apart from an ordinary schema
  // failure.
  EXPECT_EQ(r.below(), DBGXTK_ERR_URL_OPEN) << r.stack;
}

TEST(XsdHome, AHomePathWithQuotesAndAmpersandsValidates) {
  qt::TempDir dir;
  // The name holds three characters that XML must escape inside a double-quoted attribute value.
  // Left raw, they would make the document unparsable or end the value early.
  std::string base = dir.path() + "/a\"b&c<d";
  ASSERT_TRUE(fs::create_directory(base));
  rt::RepoOpts o;
  o.base = base.c_str();
  rt::Repo repo(o);
  ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
  // A header and a record written in this home, then validated.
  dbgc *c = repo.ctx();
  stg_inc h;
  memset(&h, 0, sizeof h);
  h.iid = 7;
  h.creatm = stg::when(1);
  // The order is fixed: initialise the context, begin, write the header and then the record, end
  // with the move flag. Only that move gives the file the first-sweep name that the validation,
  // called without a stage name, looks for.
  Raised r = raised(c->gp, [&] {
    stgcx &s = h.scx;
    dbgripscxi_stgcx_init(c, &s, DBGRIPST_FID_INCIDENT, 7, 0, DBGRIPST_WRITE, 0, 0);
    dbgripst::ok(c, dbgrippsb_pstaging_begin(c, &s));
    s.sid = DBGRIPST_SID_STIH;
    s.currec = &h;
    dbgripst::ok(c, dbgripsws_staging_write_section(c, &s));
    s.sid = DBGRIPST_SID_CR;
    s.currec = &h.icr;
    dbgripst::ok(c, dbgripsws_staging_write_section(c, &s));
    dbgripst::ok(c, dbgrippse_pstaging_end(c, &s, DBGRIPST_END_MOVE));
    dbgripst::ok(c, dbgripps_verify_schema(c, "Incident", 7, 0, nullptr));
  });
  EXPECT_EQ(r.err, 0) << r.stack;
  std::string doc = qt::read_file(repo.home() + "/sweep/stg1_7_inc.swp");
  EXPECT_NE(doc.find("a&quot;b&amp;c&lt;d"), std::string::npos) << doc;
}

}  // namespace
