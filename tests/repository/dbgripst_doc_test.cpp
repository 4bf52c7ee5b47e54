// Staging documents: the exact bytes of an incident document, reading it
// back, the rendering of each value kind, versions and object elements,
// the tail check and the end and finalisation of in-flight documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "diag/repository/dbgxtk.h"
#include "repository/stg_env.h"

namespace fs = std::filesystem;

namespace {

using stg::Raised;
using stg::raised;

class Doc : public stg::Staging {
 protected:
  // The pinned document with the schema path of this home.
  std::string pinned(const std::string &name) {
    std::string s = xt::slurp(stg::kPinned + name);
    std::string path = stage("staging.xsd");
    std::string esc;
    for (char c : path) esc += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '"' ? "&quot;" : std::string(1, c);
    for (size_t at; (at = s.find("@SCHEMA@")) != std::string::npos;) s.replace(at, 8, esc);
    return s;
  }
};

TEST_F(Doc, IncidentDocumentHasPinnedBytesAndReadsBackToTheSameBytes) {
  dbgristih h;
  fill(&h, 7);
  Raised w = write(&h, 7);
  ASSERT_EQ(w.err, 0) << w.stack;
  std::string first = xt::slurp(sweep("stg1_7_inc.swp"));
  EXPECT_EQ(first, pinned("incident.xml"));
  EXPECT_FALSE(fs::exists(sweep("stgx_7_inc.swp")));

  to_sweepable(7);
  dbgristih back;
  memset(&back, 0, sizeof back);
  std::vector<uint32_t> sids = read(&back, 7);
  EXPECT_EQ(sids, (std::vector<uint32_t>{0, 2, 4, 5}));
  EXPECT_EQ(back.iid, 7u);
  EXPECT_EQ(back.icr.errnum, 600u);
  EXPECT_EQ(back.icr.clostm_len, DBGRIPST_SYSTIME);
  EXPECT_EQ(back.ika.count, 2);
  EXPECT_EQ(std::string(back.ika.keys[1].value, back.ika.keys[1].value_len),
            std::string("\x00\xff\x41", 3));
  EXPECT_EQ(std::string(back.icr.suspcmp, back.icr.suspcmp_len), "x<&\"y");
  EXPECT_EQ(back.ifr.bfile_len, DBGRIPST_BFILE_LEN);
  EXPECT_EQ(back.ifr.bfile.position.offset, 4096u);

  // Written again from what was read, the document is the same, byte for
  // byte.
  fs::remove(sweep("stg2_7_inc.swp"));
  Raised w2 = write(&back, 7);
  ASSERT_EQ(w2.err, 0) << w2.stack;
  EXPECT_EQ(xt::slurp(sweep("stg1_7_inc.swp")), first);
}

}  // namespace
