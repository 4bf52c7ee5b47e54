// Update and delete of the current row: in place and by move (the moved
// row keeps its address), key ranges widened only where a key leaves
// them, emptied pages returned, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "repository/dbgrm_query2.h"

namespace {

using q2::H;
using q2::Rec;
using q2::Tab;

class Update : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  dbgc *ctx() { return repo.ctx(); }
  rt::Repo repo;
};

// Fetches until the row with this id is current.
bool seek(H &h, uint32_t id) {
  for (;;) {
    int r = h.next();
    if (r != 1) return false;
    if (h.id == id) return true;
  }
}

uint32_t live_rows(const std::vector<uint8_t> &page) {
  uint32_t n = dbgrmqm_slot_count(page.data(), DBGRMBL_TAB_RECORDS), rows = 0;
  for (uint32_t s = 0; s < n; ++s)
    if (dbgrmblrr_read_record(page.data(), int32_t(s), nullptr, nullptr, nullptr, 0)) ++rows;
  return rows;
}

TEST_F(Update, InPlaceThenMovedKeepsAddress) {
  Tab tab(repo, "MOVES");
  // One wide row among small ones that fill its page.
  ASSERT_EQ(tab.insert({2, 2, "r", 1000}), 1) << rt::newest_error(ctx());
  for (uint32_t i = 10; i < 40; ++i) ASSERT_EQ(tab.insert({i, 0, "s", 40}), 1) << rt::newest_error(ctx());
  tab.m.close();
  uint32_t blk = 0, slt = 0, onpage = 0;
  {
    H h(ctx(), "MOVES", DBGRMMD_WRITE);
    ASSERT_TRUE(seek(h, 2));
    blk = h.rh->recnoblk;
    slt = h.rh->recnoslt;
    onpage = live_rows(tab.m.page("MOVES", blk));
    ASSERT_GE(onpage, 20u);
    // Same size: in place.
    h.set({2, -7, "same", 1000});
    ASSERT_EQ(dbgrmdmur_update_record(ctx(), h.rh), 1) << rt::newest_error(ctx());
    // Too big for the page: moved, leaving a head-only row behind.
    h.set({2, -7, "moved", 2900});
    ASSERT_EQ(dbgrmdmur_update_record(ctx(), h.rh), 1) << rt::newest_error(ctx());
  }
  std::vector<uint8_t> home = tab.m.page("MOVES", blk);
  const uint8_t *row = dbgrmblrr_read_record(home.data(), int32_t(slt), nullptr, nullptr, nullptr, 0);
  ASSERT_NE(row, nullptr);
  kdrhd hh;
  kdrrrh2(row, &hh, 0, 0);
  EXPECT_EQ(hh.flag, 0x20);
  ASSERT_NE(hh.npage, blk);
  {
    H h(ctx(), "MOVES", DBGRMMD_WRITE);
    std::vector<Rec> rows;
    uint32_t got_blk = 0, got_slt = 0;
    while (h.next() == 1) {
      rows.push_back(h.rec());
      if (h.id == 2) got_blk = h.rh->recnoblk, got_slt = h.rh->recnoslt;
    }
    ASSERT_EQ(rows.size(), 31u);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows[0], (Rec{2, -7, "moved", 2900}));
    EXPECT_EQ(got_blk, blk);
    EXPECT_EQ(got_slt, slt);
  }
  // A second update changes the moved row where it lives.
  {
    H h(ctx(), "MOVES", DBGRMMD_WRITE);
    ASSERT_TRUE(seek(h, 2));
    h.set({2, 5, "again", 2950});
    ASSERT_EQ(dbgrmdmur_update_record(ctx(), h.rh), 1) << rt::newest_error(ctx());
  }
  std::vector<uint8_t> moved = tab.m.page("MOVES", hh.npage);
  const uint8_t *mv = dbgrmblrr_read_record(moved.data(), hh.nslot, nullptr, nullptr, nullptr, 0);
  ASSERT_NE(mv, nullptr);
  kdrhd mh;
  kdrrrh2(mv, &mh, 0, 0);
  EXPECT_EQ(mh.flag, 0x4C);
  EXPECT_EQ(mh.hpage, blk);
  EXPECT_EQ(uint32_t(mh.hslot), slt);
  {
    H h(ctx(), "MOVES");
    std::vector<Rec> rows = h.all();
    std::sort(rows.begin(), rows.end());
    ASSERT_EQ(rows.size(), 31u);
    EXPECT_EQ(rows[0], (Rec{2, 5, "again", 2950}));
  }
  // Delete removes both pieces.
  {
    H h(ctx(), "MOVES", DBGRMMD_WRITE);
    ASSERT_TRUE(seek(h, 2));
    ASSERT_EQ(dbgrmdmdr_delete_record(ctx(), h.rh, 1), 1) << rt::newest_error(ctx());
  }
  std::vector<uint8_t> gone = tab.m.page("MOVES", hh.npage);
  EXPECT_EQ(dbgrmblrr_read_record(gone.data(), hh.nslot, nullptr, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(live_rows(tab.m.page("MOVES", blk)), onpage - 1);
  H h(ctx(), "MOVES");
  std::vector<Rec> rows = h.all();
  ASSERT_EQ(rows.size(), 30u);
  for (const Rec &r : rows) EXPECT_NE(r.id, 2u);
}

// Closed pages of numbered rows (600-byte pads, several pages).
struct Closed {
  explicit Closed(rt::Repo &repo, const char *name) : tab(repo, name, 700) {
    for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(tab.insert({i * 10, 0, "x", 600}), 1);
    tab.m.close();
  }
  // The first closed page and the ids on it.
  uint32_t first_closed(dbgc *ctx, std::vector<uint32_t> *ids) {
    H h(ctx, tab.name);
    uint32_t page = 0;
    while (h.next() == 1) {
      uint32_t p = h.rh->recnoblk;
      std::vector<uint8_t> b = tab.m.page(tab.name, p);
      const uint8_t *body = b.data() + DBGRM_HDR_SIZE;
      if (!(body[kdbdhoff(body)] & DBGRM_DH_CLOSED)) continue;
      if (page == 0) page = p;
      if (p == page) ids->push_back(h.id);
    }
    return page;
  }
  Tab tab;
};

std::string image(dbgrmmdrh *rh, uint32_t id) {
  uint8_t img[DBGRMBL_IMG];
  const uint8_t *vals[4] = {};
  uint16_t lens[4] = {4, 0, 0, 0};
  uint8_t nulls[DBGRMDM_NULL_BYTES] = {};
  // The stored form of a UB4 is big-endian.
  uint32_t be = __builtin_bswap32(id);
  vals[0] = reinterpret_cast<const uint8_t *>(&be);
  uint32_t n = dbgrmdmki_key_image(rh, 0, vals, lens, nulls, 1, img);
  return std::string(reinterpret_cast<char *>(img), n);
}

TEST_F(Update, KeyChangeRaisesOnlyTheUpperBound) {
  Closed c(repo, "RANGES");
  std::vector<uint32_t> ids;
  uint32_t page = c.first_closed(ctx(), &ids);
  ASSERT_NE(page, 0u);
  ASSERT_GE(ids.size(), 2u);
  H h(ctx(), "RANGES", DBGRMMD_WRITE);
  dbgrmbldpl links;
  dbgrmbldprmd_dp_rmd(h.rh, c.tab.m.page("RANGES", page).data(), nullptr, &links);
  ASSERT_NE(links.key_page[0], 0u);
  std::vector<uint8_t> before = c.tab.m.page("RANGES", links.key_page[0]);
  // A change outside the key leaves the key page alone.
  ASSERT_TRUE(seek(h, ids[0]));
  h.set({ids[0], 1, "y", 600});
  ASSERT_EQ(dbgrmdmur_update_record(ctx(), h.rh), 1) << rt::newest_error(ctx());
  EXPECT_TRUE(c.tab.m.page("RANGES", links.key_page[0]) == before);
  // A key above the page's highest raises the upper bound only.
  h.set({ids[0], 1, "y", 600});
  h.id = 100000;
  ASSERT_EQ(dbgrmdmur_update_record(ctx(), h.rh), 1) << rt::newest_error(ctx());
  std::vector<uint8_t> after = c.tab.m.page("RANGES", links.key_page[0]);
  std::string hay(after.begin(), after.end()), old(before.begin(), before.end());
  std::string lo = image(h.rh, *std::min_element(ids.begin(), ids.end()));
  std::string hi = image(h.rh, 100000);
  size_t at = hay.find(lo);
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(hay.find(hi, at), std::string::npos);
  EXPECT_EQ(old.find(hi), std::string::npos);
  // A keyed query finds the row under its new key.
  H k(ctx(), "RANGES");
  ASSERT_EQ(dbgrmqmp_predicate(ctx(), k.rh, "ID = 100000", DBGRME_CANNED_NONE), 1) << rt::newest_error(ctx());
  std::vector<Rec> got = k.all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].t, "y");
}

TEST_F(Update, DeletingEveryRowFreesThePage) {
  Closed c(repo, "EMPTIES");
  std::vector<uint32_t> ids;
  uint32_t page = c.first_closed(ctx(), &ids);
  ASSERT_NE(page, 0u);
  {
    H h(ctx(), "EMPTIES", DBGRMMD_WRITE);
    while (h.next() == 1) {
      if (h.rh->recnoblk != page) continue;
      ASSERT_EQ(dbgrmdmdr_delete_record(ctx(), h.rh, 0), 1) << rt::newest_error(ctx());
    }
  }
  std::vector<uint8_t> b = c.tab.m.page("EMPTIES", page);
  EXPECT_EQ(live_rows(b), 0u);
  const uint8_t *body = b.data() + DBGRM_HDR_SIZE;
  EXPECT_EQ(body[kdbdhoff(body)] & DBGRM_DH_CLOSED, 0);
  // The range entry now matches every key: a keyed query for a new id that
  // lands on that page finds it.
  ASSERT_EQ(c.tab.m.open("EMPTIES"), "");
  c.tab.m.rh->shared->insert_hint = page;
  ASSERT_EQ(c.tab.insert({555555, 0, "back", 600}), 1) << rt::newest_error(ctx());
  EXPECT_EQ(c.tab.m.rh->shared->insert_hint, page);
  c.tab.m.close();
  H k(ctx(), "EMPTIES");
  ASSERT_EQ(dbgrmqmp_predicate(ctx(), k.rh, "ID = 555555", DBGRME_CANNED_NONE), 1) << rt::newest_error(ctx());
  std::vector<Rec> got = k.all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].t, "back");
}

TEST_F(Update, Refusals) {
  Tab tab(repo, "REFUSED");
  ASSERT_EQ(tab.insert({1, 1, "a", 10}), 1);
  tab.m.close();
  EXPECT_EQ(dbgrmdmur_update_record(ctx(), nullptr), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48200(2)");
  {
    H h(ctx(), "REFUSED");
    ASSERT_EQ(h.next(), 1);
    EXPECT_EQ(dbgrmdmur_update_record(ctx(), h.rh), 0);
    EXPECT_EQ(rt::newest_error(ctx()), "48211(3," + std::to_string(DBGRMMD_HANDLE_MAGIC) + ")");
    EXPECT_EQ(dbgrmdmdr_delete_record(ctx(), h.rh, 0), 0);
    EXPECT_EQ(rt::newest_error(ctx()).substr(0, 6), "48211(");
  }
  H h(ctx(), "REFUSED", DBGRMMD_WRITE);
  EXPECT_EQ(dbgrmdmdr_delete_record(ctx(), h.rh, 0), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48226()");
  ASSERT_EQ(h.next(), 1);
  ASSERT_EQ(h.next(), 0);
  EXPECT_EQ(dbgrmdmur_update_record(ctx(), h.rh), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48245()");
}

}  // namespace
