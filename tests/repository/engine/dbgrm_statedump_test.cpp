// Dumps of an open relation handle through the attribute's dump routine:
// every section of a handle with a key scan and a predicate, the key image
// decoder, the names of modes and types, the predicate tree, and the pages
// of the pin history.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "diag/repository/engine/dbgrmsd.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmqmss.h"
#include "diag/trace/dbgt.h"
#include "kernel/kgsm.h"
#include "repository/rel_make.h"

namespace {

using rt::Made;

// Shared by every test in the fixture. Its address is a template argument of the capture function,
// so it needs static storage and cannot be a fixture member. SetUp empties it, and a test that
// compares text again after an earlier dump must clear it first.
std::string g_out;
constexpr auto capture = rt::capture_into<&g_out>;

// Plain dump lines (no context in the parameters) land in the captured
// trace writer, like the pages the pin history dumps.
class StateDump : public ::testing::Test {
 protected:
  // The repository has to be up before its gp can be used for the trace writer and the parameters.
  // params is filled before dbgaDmpCtxInit ties it to dmp.
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    trace_.emplace(ctx()->gp, capture);
    g_out.clear();
    params.gp = ctx()->gp;
    params.ctl = DBGT_CTL_DISK;
    dbgaDmpCtxInit(0, &params, &dmp);
  }
  void TearDown() override { trace_.reset(); }
  dbgc *ctx() { return repo.ctx(); }

  // SD: ID (UB4), NOTE (TEXT 30), key KID (ID), three rows on page 11.
  void make() { rt::make_id_notes(repo, "SD"); }
  // A read handle on SD with buffers, a scan, the predicate and one row.
  dbgrmmdrh *query(const char *pred) {
    // The steps depend on each other: open the handle, bind the buffers, start the scan, attach
    // the predicate, fetch. The buffers are the fixture's own id, note and lens, so another fetch
    // overwrites them, and the handle must not outlive the fixture. The caller ends it with
    // done().
    dbgrmmdrh *rh = nullptr;
    EXPECT_EQ(dbgrmmdora_open_record_access_full(ctx(), "SD", &rh, DBGRMMD_READ, nullptr, nullptr, nullptr,
                                                 DBGRMMD_OF_STORED, nullptr),
              1)
        << rt::newest_error(ctx());
    void *vals[2] = {&id, note};
    EXPECT_EQ(dbgrmmddb_define_buffers(ctx(), rh, vals, lens), 1);
    EXPECT_EQ(dbgc_protect(ctx(), [&] { dbgrmqmis_init_scan(ctx(), rh); }), 0);
    if (pred) {
      EXPECT_EQ(dbgrmqmp_predicate(ctx(), rh, pred, DBGRME_CANNED_NONE), 1) << rt::newest_error(ctx());
    }
    uint32_t res = 0;
    EXPECT_EQ(dbgrmqmf_fetch(ctx(), rh, &res, nullptr), 1) << rt::newest_error(ctx());
    return rh;
  }
  void done(dbgrmmdrh *&rh) {
    // The scan belongs to the handle, so it is closed first, while the handle is still open.
    EXPECT_EQ(dbgc_protect(ctx(), [&] { dbgrmqmcs_close_scan(ctx(), rh, 0); }), 0);
    EXPECT_EQ(dbgrmmdcra_close_record_access(ctx(), &rh, 1), 1);
  }
  bool has(const std::string &line) { return g_out.find(line) != std::string::npos; }

  rt::Repo repo;
  // dmp works through this object rather than a copy: a later change to params.ctl alters what a
  // dump through dmp writes, which the test without trace bits relies on.
  dbgaDmpParams params{};
  dbgaDmpCtx dmp{};
  uint32_t id = 0;
  char note[31] = {};
  uint16_t lens[2] = {};

 private:
  // Optional because the writer needs a gp that exists only once repo is set up. TearDown drops it
  // while repo is still alive.
  std::optional<rt::TracePrintf> trace_;
};

TEST_F(StateDump, AHandleWithAKeyScanDumpsEverySection) {
  make();
  dbgrmmdrh *rh = query("ID = 2");
  ASSERT_NE(rh, nullptr);
  // Without a key scan the key range lines expected below would not be there, so this fails early
  // with a clearer cause.
  ASSERT_TRUE(static_cast<dbgrmqmss *>(rh->scan)->flags & DBGRMQM_SF_KEY);
  int r = dbgrmsdd_dump(ctx(), &dmp, 0, &rh);
  char head[64];
  snprintf(head, sizeof head, "Relation Handle = %p\n", static_cast<void *>(rh));
  EXPECT_EQ(g_out.substr(0, strlen(head)), head);
  // Several pieces stop just before a value, such as an address or a page count, that can differ
  // between runs.
  const std::string in_order[] = {
      "RELATION HANDLE DUMP\n============================\n",
      "FIELD INFORMATION\nrelation.field_cnt = 2\n",
      "field 0\n===================\n  type = BO_UB4\n  idx = 0\n  len = 4\n  nam = ID\n",
      "field 1\n===================\n  type = TEXT\n  idx = 1\n  len = 30\n  nam = NOTE\n",
      "KEY INFORMATION\nrelation.key_cnt = 1\n",
      "key 0\n=======================\n  obj = 0\n  cnt = 1\n  nam = KID\n  fidx = [0]\n",
      "relation.nxt_key_obj = 0\n",
      "IDX = 0 [key_obj = 0] [root_dba = 6]\nIDX = 1 [key_obj = -1] [root_dba = 7]\n",
      "GENERAL RELATION META-DATA\nrelation.version = 1\nrelation.name = SD\nrelation.access_mode = READ ONLY\n",
      "SCAN STATE\n===================\n",
      "sd.root_sbh.total_pages = ",
      "ss->key_idx = 0\n",
      // Both images of the key range: ID = 2, stored big-endian.
      "  [col 0] len = 4 00000002\n  [col 0] len = 4 00000002\nss->curr_kp = ",
      "PREDICATE STATE\n============================\n",
      "logical op = unary\n",
      "op = =\n",
      "(lhs) ityp = BO_UB4 ",
      "flags_relation = ",
      "rownum = ",
      "rowfill = ",
      "dba 11 tim ",
      "ktbbhoid = ",
  };
  // Each search starts where the previous match ended, so the pieces must appear in this order,
  // though other text may lie between them.
  size_t at = 0;
  for (const std::string &s : in_order) {
    size_t f = g_out.find(s, at);
    ASSERT_NE(f, std::string::npos) << "missing after " << at << ": " << s << "\n" << g_out;
    at = f + s.size();
  }
  EXPECT_FALSE(has("ORDER BY STATE"));
  EXPECT_EQ(r, DBGRM_KIND_DATA);
  done(rh);
}

TEST_F(StateDump, TheAttributeDumpsHandlesThroughThisRoutine) {
  uint32_t gid = dbgaSearchByName(ctx(), nullptr, "hms relation handle");
  ASSERT_NE(gid, 0u);
  dbgaDumpCbf cb = nullptr;
  ASSERT_EQ(dbgaGetDmpcb(ctx(), gid, &cb), 1);
  EXPECT_EQ(cb, &dbgrmsdd_dump);
}

TEST_F(StateDump, AnOrderByStateShowsAtMostSeventyFields) {
  dbgrmmdrh rh{};
  dbgrmmdrs rs{};
  dbgrmqmss ss{};
  dbgrmqmob ob{};
  rh.magic = DBGRMMD_HANDLE_MAGIC;
  rh.shared = &rs;
  rh.scan = &ss;
  ss.ob = &ob;
  ob.bufsz = 8192;
  ob.reccnt = 3;
  // The count is larger than the fields array. The dump must still print 75 as the count but stop
  // the list at DBGRM_MAX_FIELDS entries; the closing bracket in the expected text fails the test
  // if one more is printed.
  ob.field_cnt = 75;
  for (int i = 0; i < int(DBGRM_MAX_FIELDS); ++i) ob.fields[i] = int16_t(i);
  ob.direction = 1;
  ob.sort_done = 1;
  dbgrmsdss_scan_state(ctx(), &rh, &params);
  std::string want = "ob->field_cnt = 75 [";
  for (int i = 0; i < int(DBGRM_MAX_FIELDS); ++i) want += std::to_string(i) + " ";
  want += "]\nob->direction = 1\nob->sort_done = 1\n";
  EXPECT_TRUE(has("ORDER BY STATE\n======================\nob->bufsz = 8192\nob->bytes_written = 0\n"
                  "ob->reccnt = 3\nob->recpos = 0\nob->maxrec = 0\n"))
      << g_out;
  EXPECT_TRUE(has(want)) << g_out;
  // No scan state, no section.
  rh.scan = nullptr;
  g_out.clear();
  dbgrmsdss_scan_state(ctx(), &rh, &params);
  EXPECT_EQ(g_out, "");
}

TEST_F(StateDump, OnlyTheHeadLineForAForeignHandleAndNothingWithoutTheTraceBits) {
  dbgrmmdrh fake{};
  // The magic differs from DBGRMMD_HANDLE_MAGIC, so the dump must return 0 after the head line,
  // without reading the rest of the handle.
  fake.magic = 0x12345678;
  dbgrmmdrh *rh = &fake;
  EXPECT_EQ(dbgrmsdd_dump(ctx(), &dmp, 0, &rh), 0);
  char head[64];
  snprintf(head, sizeof head, "Relation Handle = %p\n", static_cast<void *>(rh));
  EXPECT_EQ(g_out, head);
  dbgrmmdrh *none = nullptr;
  g_out.clear();
  EXPECT_EQ(dbgrmsdd_dump(ctx(), &dmp, 0, &none), 0);
  EXPECT_EQ(g_out, "Relation Handle = (nil)\n");
  // Memory only and no context: nowhere to write.
  params.ctl = DBGT_CTL_MEM;
  g_out.clear();
  EXPECT_EQ(dbgrmsdd_dump(ctx(), &dmp, 0, &rh), 0);
  EXPECT_EQ(g_out, "");
}

TEST_F(StateDump, KeyImages) {
  struct Case {
    const char *what;
    std::vector<uint8_t> image;
    int32_t cols;
    std::string out;
  };
  // A length above one byte takes two, with the high bit of the first set: 0x81 0x05 gives 1 * 256
  // + 5 = 261.
  std::vector<uint8_t> long_col = {0x81, 0x05};
  std::string long_hex;
  // The values wrap after 255, so the column ends in 00 to 04. It also holds 0xFE and 0xFF as
  // plain data, which must not be taken for the end mark or a NULL.
  for (int i = 0; i < 261; ++i) {
    long_col.push_back(uint8_t(i));
    char h[3];
    snprintf(h, sizeof h, "%02x", i & 0xff);
    long_hex += h;
  }
  long_col.push_back(0xFE);
  const std::vector<Case> cases = {
      {"two columns", {2, 0xab, 0xcd, 1, 0x07}, 2, "  [col 0] len = 2 abcd\n  [col 1] len = 1 07\n"},
      {"a NULL column goes on", {0xFF, 1, 0x41}, 2, "  [col 0] len = NULL\n  [col 1] len = 1 41\n"},
      {"the end mark stops early", {1, 0x41, 0xFE, 1, 0x42}, 3, "  [col 0] len = 1 41\n"},
      {"an empty column", {0}, 1, "  [col 0] len = 0 \n"},
      {"a two-byte length", long_col, 2, "  [col 0] len = 261 " + long_hex + "\n"},
      {"fewer columns than the image holds", {1, 0x41, 1, 0x42}, 1, "  [col 0] len = 1 41\n"},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> img = c.image;
    // Filling up with end marks gives the decoder a full-sized image and stops it when more
    // columns are asked for than were stored.
    img.resize(DBGRM_KEY_IMAGE_MAX, 0xFE);
    g_out.clear();
    dbgrmsddk_dump_key(ctx(), &params, img.data(), c.cols);
    EXPECT_EQ(g_out, c.out) << c.what;
  }
}

TEST_F(StateDump, NamesOfModesAndTypes) {
  struct Case {
    uint32_t code;
    const char *mode;
    const char *type;
  };
  // One code is tried against both name tables, so a row often names a type but no mode. The codes
  // sit at the edges: 2 is the last mode and 19 the last type named here.
  const Case cases[] = {{0, "NO ACCESS", "Invalid Type"}, {1, "READ ONLY", "UB8"},  {2, "READ WRITE", "SB8"},
                        {3, "Invalid Mode", "UB4"},       {9, "Invalid Mode", "TEXT"}, {19, "Invalid Mode", "BO_SEQ"},
                        {20, "Invalid Mode", "Invalid Type"}, {25, "Invalid Mode", "Invalid Type"}};
  for (const Case &c : cases) {
    EXPECT_STREQ(dbgrmsdam_access_mode(int32_t(c.code)), c.mode) << c.code;
    EXPECT_STREQ(dbgrmsdft_field_type(c.code), c.type) << c.code;
  }
  EXPECT_STREQ(dbgrmsdam_access_mode(-1), "Invalid Mode");
  // Evaluator codes 20 to 25 on an operand name no type.
  dbgrmeelem e{};
  // type is printed as ityp, cast as ctyp and fno as fdidx. Two different codes from the unnamed
  // range cover both type lookups.
  e.type = 22;
  e.cast = 25;
  e.fno = 3;
  dbgrmsdpod_predicate_operand_dump(ctx(), nullptr, &params, &e, 1, "lhs");
  EXPECT_EQ(g_out, "  (lhs) ityp = Invalid Type ctyp = Invalid Type flags = 0x 0 fdidx = 3\n");
}

TEST_F(StateDump, PredicateTreesWithArithmeticListsAndFunctions) {
  make();
  // ID = 1 + 2 asks for 3, which is not in (1, 2), so the NOTE term has to let query() fetch its
  // row. That term holds for notes of at most four characters.
  dbgrmmdrh *rh = query("ID = 1 + 2 and ID in (1, 2) or NOTE = substr(NOTE, 1, 4)");
  ASSERT_NE(rh, nullptr);
  g_out.clear();
  dbgrmsdpd_predicate_dump(ctx(), static_cast<dbgrmepst *>(rh->pred), &params);
  // Only the presence of each line is checked here, not the order.
  for (const char *line : {"PREDICATE STATE\n", "logical op = and\n", "  logical op = or\n", "op = +\n",
                           "(lhs) ityp = BO_UB4 ", "(rhs) ityp = ", " list arg_cnt = 2\n", "(list elm) ityp = ",
                           "op = in\n", " function (substr), arg_cnt = 3\n", "(function arg) ityp = TEXT ",
                           "(function ret) ityp = ", "(result) ityp = "})
    EXPECT_TRUE(has(line)) << line << "\n" << g_out;
  done(rh);
}

TEST_F(StateDump, PinHistoryDumpsTheNonZeroPagesInOrder) {
  make();
  Made m(repo);
  ASSERT_EQ(m.open("SD", DBGRMMD_READ), "");
  // Zero stands for an unused pin. The gaps at the start, middle and end show that the dump skips
  // them instead of stopping at the first.
  const uint32_t pages[DBGRMFL_PINS] = {0, 11, 0, 7, 0};
  // The second value follows the slot, so page 11 in slot 1 gets tim 41 and page 7 in slot 3 gets
  // tim 43.
  for (int i = 0; i < DBGRMFL_PINS; ++i) m.rh->fref.pins[i] = dbgrmflpin{pages[i], uint32_t(40 + i)};
  int r = dbgrmsdph_pin_history(ctx(), m.rh, &params);
  // Page 7 is the last one dumped, and the result is the key kind, not the data kind of page 11
  // before it.
  EXPECT_EQ(r, DBGRM_KIND_KEY);
  size_t p11 = g_out.find("dba 11 tim 41\n"), d11 = g_out.find("dba = 11 "), p7 = g_out.find("dba 7 tim 43\n"),
         d7 = g_out.find("dba = 7 ");
  ASSERT_NE(p11, std::string::npos) << g_out;
  EXPECT_LT(p11, d11);
  EXPECT_LT(d11, p7);
  EXPECT_LT(p7, d7);
  // npos is the largest size_t, so a missing d7 would pass the comparison above and needs its own
  // check.
  EXPECT_NE(d7, std::string::npos);
  size_t heads = 0;
  for (size_t at = g_out.find("ktbbhoid = "); at != std::string::npos; at = g_out.find("ktbbhoid = ", at + 1)) ++heads;
  EXPECT_EQ(heads, 2u);
  EXPECT_EQ(dbgrmsdph_pin_history(ctx(), nullptr, &params), 0);

  // A page that cannot be read is a line, and no error is left behind.
  m.rh->fref.pins[0] = dbgrmflpin{999999, 1};
  g_out.clear();
  dbgrmsdph_pin_history(ctx(), m.rh, &params);
  EXPECT_TRUE(has("dba 999999 could not be read")) << g_out;
  EXPECT_EQ(kgetop(ctx()->gp), 0) << repo.take_errors();
}

}  // namespace
