// The staging writer: the tail check before each append, ending and
// finalising in-flight documents, contexts in the wrong state, and
// objects whose ids share a file name.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "diag/home/dbgrfs.h"

#include "repository/stg_env.h"
#include "repository/stg_inc.h"

namespace fs = std::filesystem;

namespace {

using stg::Raised;
using stg::raised;

class Write : public stg::Staging {
 protected:
  // Begins the document of id and writes the given sections of h.
  Raised start(stg_inc *h, uint64_t id, std::initializer_list<uint32_t> sids) {
    return raised(k(), [&] {
      stgcx &s = h->scx;
      dbgripscxi_stgcx_init(ctx(), &s, DBGRIPST_FID_INCIDENT, uint32_t(id), uint32_t(id >> 32),
                            DBGRIPST_WRITE, 0, 0);
      dbgripst::ok(ctx(), dbgrippsb_pstaging_begin(ctx(), &s));
      for (uint32_t sid : sids) append(h, sid);
    });
  }
  void append(stg_inc *h, uint32_t sid) {
    void *recs[] = {h, nullptr, &h->icr, nullptr, &h->ika, &h->ifr};
    h->scx.sid = sid;
    h->scx.currec = recs[sid];
    dbgripst::ok(ctx(), dbgripsws_staging_write_section(ctx(), &h->scx));
  }
  Raised end(stg_inc *h, uint32_t flags, uint32_t endflags) {
    return raised(k(), [&] {
      h->scx.flags = flags;
      dbgripst::ok(ctx(), dbgrippse_pstaging_end(ctx(), &h->scx, endflags));
    });
  }
  Raised finalize(const char *name, uint64_t id) {
    return raised(k(), [&] {
      dbgripst::ok(ctx(), dbgripif_invoke_finalize(ctx(), name, uint32_t(id), uint32_t(id >> 32)));
    });
  }
  static constexpr const char *kClose = "</Incident>\n</Staging_Document>\n";
};

TEST_F(Write, AppendingToAFileWithoutAWriterTailFails48304AndAddsNothing) {
  stg_inc h;
  fill(&h, 5);
  ASSERT_EQ(start(&h, 5, {DBGRIPST_SID_STIH}).err, 0);
  std::string path = sweep("stgx_5_inc.swp");
  std::string junk(2000, 'x');
  xt::put(path, qt::read_file(path) + junk);
  std::string before = qt::read_file(path);
  Raised r = raised(k(), [&] { append(&h, DBGRIPST_SID_CR); });
  EXPECT_EQ(r.newest(), DBGRIPST_ERR_VERIFY);
  EXPECT_EQ(qt::read_file(path), before);
  EXPECT_EQ(end(&h, 0, 0).newest(), DBGRIPST_ERR_VERIFY);
  EXPECT_EQ(qt::read_file(path), before);
}

TEST_F(Write, EndingWithRepairClosesOnlyAnIncompleteDocument) {
  stg_inc h;
  fill(&h, 5);
  ASSERT_EQ(start(&h, 5, {}).err, 0);
  ASSERT_EQ(end(&h, 0, 0).err, 0);
  std::string path = sweep("stgx_5_inc.swp");
  std::string once = qt::read_file(path);
  ASSERT_GE(once.size(), strlen(kClose));
  EXPECT_EQ(once.substr(once.size() - strlen(kClose)), kClose);
  EXPECT_NE(once.find("<Incident fid_version=\"1\">\n</Incident>"), std::string::npos);

  ASSERT_EQ(end(&h, DBGRIPST_F_REPAIR, 0).err, 0);
  EXPECT_EQ(qt::read_file(path), once);
  ASSERT_EQ(end(&h, 0, 0).err, 0);
  EXPECT_EQ(qt::read_file(path), once + kClose);

  // A document with only its header reads as no section.
  fill(&h, 6);
  ASSERT_EQ(start(&h, 6, {}).err, 0);
  ASSERT_EQ(end(&h, 0, DBGRIPST_END_MOVE).err, 0);
  to_sweepable(6);
  EXPECT_TRUE(read(nullptr, 6).empty());
}

TEST_F(Write, FinalizeClosesAndHandsOnAnInFlightDocument) {
  stg_inc h;
  fill(&h, 8);
  h.ika.count = 0;  // a key array without keys writes no occurrence
  ASSERT_EQ(start(&h, 8, {DBGRIPST_SID_STIH, DBGRIPST_SID_CR, DBGRIPST_SID_KA}).err, 0);
  EXPECT_EQ(qt::read_file(sweep("stgx_8_inc.swp")).find("ikr_dbgrika"), std::string::npos);
  Raised r = finalize("INCIDENT", 8);
  ASSERT_EQ(r.err, 0) << r.stack;
  EXPECT_FALSE(fs::exists(sweep("stgx_8_inc.swp")));
  std::string doc = qt::read_file(sweep("stg1_8_inc.swp"));
  EXPECT_EQ(doc.substr(doc.size() - strlen(kClose)), kClose);
  to_sweepable(8);
  stg_inc back;
  memset(&back, 0, sizeof back);
  EXPECT_EQ(read(&back, 8), (std::vector<uint32_t>{0, 2, 4}));
  EXPECT_EQ(back.icr.errnum, 600u);

  EXPECT_EQ(finalize("Incident_9", 8).newest(), DBGRIPST_ERR_FTYPE);
}

TEST_F(Write, ContextsInTheWrongStateAreRefused) {
  stg_inc h;
  fill(&h, 5);
  h.scx.magic = 0x1234;
  Raised r = raised(k(), [&] { dbgripst::ok(ctx(), dbgrippsb_pstaging_begin(ctx(), &h.scx)); });
  EXPECT_NE(r.stack.find("dbgrippsb: stgcx uninitialized"), std::string::npos) << r.stack;
  dbgripscxi_stgcx_init(ctx(), &h.scx, DBGRIPST_FID_INCIDENT, 5, 0, DBGRIPST_READ, 0, 0);
  EXPECT_EQ(h.scx.cbop, DBGRIPST_NONE);
  EXPECT_EQ(h.scx.secrec[5], nullptr);
  r = raised(k(), [&] { append(&h, DBGRIPST_SID_STIH); });
  EXPECT_NE(r.stack.find("dbgrips_pickle_section_dir"), std::string::npos) << r.stack;
}

// A section whose write fails halfway leaves part of itself in the file;
// the context's next section cuts it off before appending, although the
// context wrote every byte before it.
int g_writes = 0;
int half_then_full_disk(int, size_t *len) {
  if (g_writes++ == 0) {
    *len /= 2;
    return 0;
  }
  return ENOSPC;
}

TEST_F(Write, ASectionCutShortIsCutOffByTheNextOne) {
  stg_inc h;
  fill(&h, 5);
  ASSERT_EQ(start(&h, 5, {DBGRIPST_SID_STIH}).err, 0);
  std::string path = sweep("stgx_5_inc.swp");
  std::string whole = qt::read_file(path);
  static const sdbgrfu_faults faults = {nullptr, half_then_full_disk};
  g_writes = 0;
  const sdbgrfu_faults *saved = sdbgrfu_set_faults(&faults);
  Raised r = raised(k(), [&] { append(&h, DBGRIPST_SID_CR); });
  sdbgrfu_set_faults(saved);
  EXPECT_NE(r.err, 0);
  ASSERT_GT(qt::read_file(path).size(), whole.size());

  ASSERT_EQ(raised(k(), [&] { append(&h, DBGRIPST_SID_KA); }).err, 0);
  std::string doc = qt::read_file(path);
  EXPECT_EQ(doc.substr(0, whole.size()), whole);
  EXPECT_EQ(doc.find("<dbgricr"), std::string::npos);
  ASSERT_EQ(end(&h, 0, DBGRIPST_END_MOVE).err, 0);
  to_sweepable(5);
  EXPECT_EQ(read(nullptr, 5), (std::vector<uint32_t>{0, 4}));
}

// Ids 7 and 1,000,000,007 share their file names: neither may empty or
// replace the other's document.
TEST_F(Write, ObjectsSharingANameKeepTheirOwnFiles) {
  const uint64_t other = 1000000007ull;
  stg_inc a, b;
  fill(&a, 7);
  fill(&b, other);
  ASSERT_EQ(start(&a, 7, {DBGRIPST_SID_STIH}).err, 0);
  std::string inflight = qt::read_file(sweep("stgx_7_inc.swp"));
  Raised r = start(&b, other, {});
  EXPECT_EQ(r.newest(), DBGRIPST_ERR_VERIFY);
  EXPECT_EQ(qt::read_file(sweep("stgx_7_inc.swp")), inflight);
  EXPECT_EQ(finalize("Incident", other).newest(), DBGRIPST_ERR_VERIFY);
  EXPECT_EQ(qt::read_file(sweep("stgx_7_inc.swp")), inflight);

  // A leftover whose first section is not one of ours is no one's: the
  // scan for its id stays inside what it read.
  xt::put(sweep("stgx_9_inc.swp"), inflight.substr(0, inflight.find("<dbgristih")) + "<dbgr\n" +
                                       std::string(8000, 'a'));
  stg_inc c;
  fill(&c, 9);
  EXPECT_EQ(start(&c, 9, {}).err, 0);

  // The same object may start over.
  ASSERT_EQ(start(&a, 7, {DBGRIPST_SID_STIH, DBGRIPST_SID_CR}).err, 0);
  ASSERT_EQ(end(&a, 0, DBGRIPST_END_MOVE).err, 0);
  std::string ready = qt::read_file(sweep("stg1_7_inc.swp"));

  ASSERT_EQ(start(&b, other, {DBGRIPST_SID_STIH}).err, 0);
  EXPECT_EQ(end(&b, 0, DBGRIPST_END_MOVE).newest(), DBGRIPST_ERR_VERIFY);
  EXPECT_EQ(qt::read_file(sweep("stg1_7_inc.swp")), ready);
  EXPECT_TRUE(fs::exists(sweep("stgx_7_inc.swp")));
  EXPECT_NE(qt::read_file(sweep("stgx_7_inc.swp")).find("<iid_dbgristih>1000000007<"),
            std::string::npos);
}

}  // namespace
