// Rows on data and key pages: records (insert, update, delete, compaction,
// space that does not suffice), meta rows, the free-space test with its
// reserve, key images of a page, the range index of a key (adoption by the
// root, chains, populate and delete), and random changes against a model.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "repository/rel_env.h"

namespace {

using rt::PageBuf;
using rt::Rel;

int16_t rd16(const uint8_t *p) { int16_t v; memcpy(&v, p, 2); return v; }
uint32_t rd32(const uint8_t *p) { uint32_t v; memcpy(&v, p, 4); return v; }

const uint8_t *dh_of(const uint8_t *page) { return page + DBGRM_HDR_SIZE + kdbdhoff(page + DBGRM_HDR_SIZE); }
int avsp(const uint8_t *page) { return rd16(dh_of(page) + 10); }
int gap(const uint8_t *page) { return rd16(dh_of(page) + 8) - rd16(dh_of(page) + 6); }
uint16_t member_count(const uint8_t *page) {
  const uint8_t *dh = dh_of(page);
  uint32_t hl = kdbdhlen(dh);
  int ntab = int8_t(dh[1]);
  int off = rd16(dh + hl + 4 * ntab + 2 * rd16(dh + hl));
  uint16_t v;
  memcpy(&v, dh + off + 3, 2);
  return v;
}

const kdrhd kRecord{DBGRM_RH_RECORD, 0, 0, 0, 0};

class Rows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    rel.add_field("ID", DBGRM_T_BO_SB4, 4);
    rel.add_field("NAME", DBGRM_T_TEXT, 200);
    rel.add_key(0, 2, {0});
    rel.add_key(1, 5, {1, 0});
    rel.create(0, 204);
  }
  dbgc *ctx() { return repo.ctx(); }
  // An empty data page with its meta row.
  void data_page(PageBuf *p, uint32_t no) {
    memset(p->b, 0, sizeof p->b);
    dbgrmbl_format_page(p->b, no, DBGRM_KIND_DATA);
    ASSERT_EQ(rel.run([&] { dbgrmblrms_reserve_meta_space(ctx(), rel.rh, p->b, 0); }), 0) << rel.last_errors;
  }
  // A record of two columns; a null id stands for a NULL first column.
  static uint32_t size_of(const int32_t *id, const std::string &name) {
    uint16_t lens[2] = {uint16_t(id ? 4 : 0), uint16_t(name.size())};
    uint8_t nulls[2] = {uint8_t(id ? 0 : 1), 0};
    return kdrrsz(DBGRM_RH_RECORD, 2, lens, nulls);
  }
  int insert(PageBuf *p, const int32_t *id, const std::string &name, int32_t *slot) {
    uint8_t be[4];
    if (id) for (int i = 0; i < 4; ++i) be[i] = uint8_t(uint32_t(*id) >> (24 - 8 * i));
    const uint8_t *cols[2] = {id ? be : nullptr, reinterpret_cast<const uint8_t *>(name.data())};
    uint16_t lens[2] = {uint16_t(id ? 4 : 0), uint16_t(name.size())};
    uint8_t nulls[2] = {uint8_t(id ? 0 : 1), 0};
    kdrhd head = kRecord;
    head.cc = 2;
    return rel.run([&] {
      dbgrmblir_insert_record(ctx(), rel.rh, p->b, DBGRMBL_TAB_RECORDS, size_of(id, name), &head, cols, lens, nulls,
                              slot);
    });
  }
  int update(PageBuf *p, int32_t slot, int32_t id, const std::string &name, int32_t *nofit) {
    uint8_t be[4];
    for (int i = 0; i < 4; ++i) be[i] = uint8_t(uint32_t(id) >> (24 - 8 * i));
    const uint8_t *cols[2] = {be, reinterpret_cast<const uint8_t *>(name.data())};
    uint16_t lens[2] = {4, uint16_t(name.size())};
    kdrhd head = kRecord;
    head.cc = 2;
    return rel.run([&] {
      dbgrmblur_update_record(ctx(), rel.rh, p->b, DBGRMBL_TAB_RECORDS, slot, &head, cols, lens, nullptr,
                              size_of(&id, name), nofit);
    });
  }
  std::string name_at(const PageBuf &p, int32_t slot) {
    const uint8_t *cols[2];
    uint16_t lens[2];
    uint8_t nulls[1] = {0};
    if (!dbgrmblrr_read_record(p.b, slot, cols, lens, nulls, 2)) return "<none>";
    return std::string(reinterpret_cast<const char *>(cols[1]), lens[1]);
  }
  rt::Repo repo;
  Rel rel{repo};
};

TEST_F(Rows, MetaRowOfANewDataPage) {
  PageBuf p;
  data_page(&p, 11);
  EXPECT_TRUE(rt::body_sound(p.b));
  const uint8_t *dh = dh_of(p.b);
  int off = rd16(dh + kdbdhlen(dh) + 4 * int8_t(dh[1]));
  uint32_t len = kdr9igtl(dh + off, 0);
  EXPECT_EQ(len, uint32_t(DBGRM_META_ROW_SIZE));
  EXPECT_EQ(dh[off], DBGRM_RH_META);
  dbgrmbldpl l;
  int16_t col0 = 0;
  dbgrmbldprmd_dp_rmd(rel.rh, p.b, &col0, &l);
  EXPECT_EQ(col0, -1);
  const int16_t objs[5] = {2, 5, -1, -1, -1};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(l.key_obj[i], objs[i]);
    EXPECT_EQ(l.key_page[i], 0u);
  }
  // Links written and read back; a key object that no longer belongs to
  // the relation reads as no link.
  l.key_page[0] = 77;
  l.key_page[1] = 88;
  ASSERT_EQ(rel.run([&] { dbgrmbldpwmd_dp_wmd(ctx(), rel.rh, p.b, 4, &l); }), 0) << rel.last_errors;
  rel.rs->key_obj[1] = 9;
  dbgrmbldprmd_dp_rmd(rel.rh, p.b, &col0, &l);
  EXPECT_EQ(col0, 4);
  EXPECT_EQ(l.key_page[0], 77u);
  EXPECT_EQ(l.key_obj[0], 2);
  EXPECT_EQ(l.key_page[1], 0u);
  EXPECT_EQ(l.key_obj[1], -1);
  rel.rs->key_obj[1] = 5;
  // The before-image mark.
  ASSERT_EQ(rel.run([&] { dbgrmblcbi_create_bi(ctx(), rel.rh, p.b, 3); }), 0) << rel.last_errors;
  EXPECT_TRUE(dh_of(p.b)[0] & DBGRM_DH_BIROW);
  dbgrmbldprmd_dp_rmd(rel.rh, p.b, &col0, nullptr);
  EXPECT_EQ(col0, 3);
  ASSERT_EQ(rel.run([&] { dbgrmblrbi_restore_bi(ctx(), p.b, rel.rh); }), 0) << rel.last_errors;
  EXPECT_FALSE(dh_of(p.b)[0] & DBGRM_DH_BIROW);
}

TEST_F(Rows, InsertCompactsWhenOnlyTheGapIsShort) {
  PageBuf p;
  data_page(&p, 11);
  std::vector<int32_t> slots;
  std::string name(150, 'a');
  for (int32_t i = 0;; ++i) {
    if (!dbgrmblcfs_check_free_space(rel.rh, p.b, size_of(&i, name), 0, -1)) break;
    int32_t s = -1;
    ASSERT_EQ(insert(&p, &i, name, &s), 0) << rel.last_errors;
    slots.push_back(s);
  }
  ASSERT_GT(slots.size(), 20u);
  EXPECT_EQ(member_count(p.b), slots.size());
  // Free every other row: the space is there, but not in one gap.
  for (size_t i = 0; i < slots.size(); i += 2)
    ASSERT_EQ(rel.run([&] { dbgrmbldr_delete_record(ctx(), rel.rh, p.b, DBGRMBL_TAB_RECORDS, slots[i]); }), 0)
        << rel.last_errors;
  std::string big(400, 'b');
  int32_t id = 999;
  ASSERT_LT(gap(p.b), int(size_of(&id, big)));
  ASSERT_TRUE(dbgrmblcfs_check_free_space(rel.rh, p.b, size_of(&id, big), 0, -1));
  int32_t s = -1;
  ASSERT_EQ(insert(&p, &id, big, &s), 0) << rel.last_errors;
  EXPECT_EQ(s, slots[0]);   // the first free directory entry
  EXPECT_EQ(name_at(p, s), big);
  for (size_t i = 1; i < slots.size(); i += 2) EXPECT_EQ(name_at(p, slots[i]), name) << i;
  EXPECT_TRUE(rt::body_sound(p.b));
  // A slot without a row reads as none.
  EXPECT_EQ(name_at(p, slots[2]), "<none>");
  EXPECT_EQ(name_at(p, 4000), "<none>");
}

TEST_F(Rows, GrowingByExactlyTheAvailableSpaceDoesNotFit) {
  PageBuf p;
  data_page(&p, 11);
  int32_t id = 1, s0 = -1, s1 = -1;
  ASSERT_EQ(insert(&p, &id, std::string(100, 'x'), &s0), 0) << rel.last_errors;
  ASSERT_EQ(insert(&p, &id, std::string(100, 'y'), &s1), 0) << rel.last_errors;
  // Fill most of the page so that the numbers stay small.
  for (int i = 0; i < 14; ++i) ASSERT_EQ(insert(&p, &id, std::string(240, 'f'), nullptr), 0) << rel.last_errors;
  while (avsp(p.b) > 120) ASSERT_EQ(insert(&p, &id, std::string(30, 'g'), nullptr), 0) << rel.last_errors;
  int av = avsp(p.b);
  ASSERT_GT(av, 10);
  PageBuf before = p;
  int32_t nofit = 0;
  // Names past 250 bytes take a longer length prefix: stay below it.
  ASSERT_LT(100 + av, 250);
  ASSERT_EQ(update(&p, s0, 1, std::string(100 + size_t(av), 'z'), &nofit), 0) << rel.last_errors;
  EXPECT_EQ(nofit, 1);
  EXPECT_EQ(memcmp(p.b, before.b, sizeof p.b), 0);
  ASSERT_EQ(update(&p, s0, 1, std::string(100 + size_t(av) - 1, 'z'), &nofit), 0) << rel.last_errors;
  EXPECT_EQ(nofit, 0);
  EXPECT_EQ(avsp(p.b), 1);
  EXPECT_EQ(name_at(p, s0), std::string(100 + size_t(av) - 1, 'z'));
  EXPECT_EQ(name_at(p, s1), std::string(100, 'y'));
  EXPECT_TRUE(rt::body_sound(p.b));
  // Shrinking gives the space back.
  ASSERT_EQ(update(&p, s0, 1, "short", &nofit), 0) << rel.last_errors;
  EXPECT_EQ(avsp(p.b), 1 + int(size_of(&id, std::string(100 + size_t(av) - 1, 'z')) - size_of(&id, "short")));
}

TEST_F(Rows, WhatNoPageCanHoldIsRefusedAndThePageKept) {
  PageBuf p;
  data_page(&p, 11);
  int32_t id = 1;
  ASSERT_EQ(insert(&p, &id, std::string(2000, 'a'), nullptr), 0) << rel.last_errors;
  PageBuf before = p;
  // Within the record limit, but not on this page even after compaction.
  EXPECT_NE(insert(&p, &id, std::string(2100, 'b'), nullptr), 0);
  EXPECT_NE(rel.last_errors.find("dbgrmblir_insert_record_1"), std::string::npos) << rel.last_errors;
  EXPECT_EQ(memcmp(p.b, before.b, sizeof p.b), 0);
  // A size that is not the row's own is refused before anything is written.
  const uint8_t *cols[1] = {reinterpret_cast<const uint8_t *>("abc")};
  uint16_t lens[1] = {3};
  kdrhd head = kRecord;
  head.cc = 1;
  EXPECT_NE(rel.run([&] {
              dbgrmblir_insert_record(ctx(), rel.rh, p.b, DBGRMBL_TAB_RECORDS, 3, &head, cols, lens, nullptr, nullptr);
            }),
            0);
  EXPECT_EQ(memcmp(p.b, before.b, sizeof p.b), 0);
  // Rows that are missing.
  int32_t nofit;
  EXPECT_NE(update(&p, 7, 1, "x", &nofit), 0);
  EXPECT_NE(rel.last_errors.find("dbgrmblur_update_record_1"), std::string::npos) << rel.last_errors;
  EXPECT_NE(rel.run([&] { dbgrmbldr_delete_record(ctx(), rel.rh, p.b, DBGRMBL_TAB_RECORDS, 7); }), 0);
  EXPECT_NE(rel.last_errors.find("dbgrmbldr_delete_record_1"), std::string::npos) << rel.last_errors;
}

TEST_F(Rows, DamagedBodiesAreCaught) {
  PageBuf p;
  data_page(&p, 11);
  int32_t id = 3;
  ASSERT_EQ(insert(&p, &id, "abc", nullptr), 0) << rel.last_errors;
  rel.store(&p);
  PageBuf bad = p;
  uint8_t *dh = const_cast<uint8_t *>(dh_of(bad.b));
  dh[10] = uint8_t(dh[10] + 1);   // the available space no longer adds up
  // The check after a change: no dump while the dump tools are absent,
  // the internal error all the same.
  EXPECT_NE(rel.run([&] { dbgrmblcb_check_block(ctx(), p.b, bad.b, 5, 6); }), 0);
  EXPECT_NE(rel.last_errors.find("dbgrmblcb_check_block_1"), std::string::npos) << rel.last_errors;
  // The row layer does not write it out: the disk keeps the sound page.
  dbgrmblpd out{bad.b, 11, DBGRM_KIND_DATA, 0};
  EXPECT_NE(rel.run([&] { dbgrmblsp_store_page(ctx(), rel.rh, &out); }), 0);
  EXPECT_NE(rel.last_errors.find("dbgrmblcb_check_block_1"), std::string::npos) << rel.last_errors;
  std::vector<uint8_t> kept = rel.disk(11);
  EXPECT_EQ(memcmp(kept.data() + DBGRM_HDR_SIZE, p.b + DBGRM_HDR_SIZE, DBGRM_BODY_SIZE), 0);
  // Read back from disk (written past the row layer), such a body is
  // unusable.
  ASSERT_EQ(rel.run([&] { dbgrmblwp_write_page(ctx(), &rel.rh->fref, &out); }), 0) << rel.last_errors;
  PageBuf r;
  dbgrmblpd pd{r.b, 11, DBGRM_KIND_DATA, 0};
  ASSERT_EQ(rel.run([&] { dbgrmblrp_read_page(ctx(), rel.rh, &pd); }), 0) << rel.last_errors;
  EXPECT_TRUE(pd.flags & DBGRMBL_UNUSABLE);
  rel.store(&p);
  pd.flags = 0;
  ASSERT_EQ(rel.run([&] { dbgrmblrp_read_page(ctx(), rel.rh, &pd); }), 0) << rel.last_errors;
  EXPECT_FALSE(pd.flags & DBGRMBL_UNUSABLE);
  EXPECT_EQ(name_at(r, 0), "abc");
  // A body whose data header lies past its end has no rows and takes none.
  PageBuf gone = p;
  gone.b[DBGRM_HDR_SIZE + 16] = 200;   // 200 transaction slots
  EXPECT_EQ(name_at(gone, 0), "<none>");
  EXPECT_EQ(dbgrmblcfs_check_free_space(rel.rh, gone.b, 1, 0, -1), 0);
  EXPECT_NE(insert(&gone, &id, "x", nullptr), 0);
  EXPECT_NE(rel.last_errors.find("dbgrmbl_body_1"), std::string::npos) << rel.last_errors;
}

TEST_F(Rows, DeleteAllRowsAndRowHeads) {
  PageBuf p;
  data_page(&p, 11);
  int32_t id = 4;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(insert(&p, &id, std::string(50, char('a' + i)), nullptr), 0);
  int empty_av = 0;
  {
    PageBuf e;
    data_page(&e, 12);
    empty_av = avsp(e.b);
  }
  // A row head shorter than the row gives the difference back.
  int av = avsp(p.b);
  kdrhd h{0x2C, 0, 0, 0, 0};
  ASSERT_EQ(rel.run([&] { dbgrmblurh_update_row_head(ctx(), rel.rh, p.b, 1, &h, 0); }), 0) << rel.last_errors;
  EXPECT_EQ(avsp(p.b), av + int(size_of(&id, std::string(50, 'b'))) - kdrhln[0x2C]);
  EXPECT_EQ(member_count(p.b), 4);
  // Delete all insists on record heads.
  PageBuf before = p;
  EXPECT_NE(rel.run([&] { dbgrmbldar_delete_all_rows(ctx(), rel.rh, p.b); }), 0);
  EXPECT_NE(rel.last_errors.find("dbgrmbldar_delete_all_rows_2"), std::string::npos) << rel.last_errors;
  EXPECT_EQ(memcmp(p.b, before.b, sizeof p.b), 0);
  ASSERT_EQ(rel.run([&] { dbgrmbldr_delete_record(ctx(), rel.rh, p.b, DBGRMBL_TAB_RECORDS, 1); }), 0)
      << rel.last_errors;
  ASSERT_EQ(rel.run([&] { dbgrmbldar_delete_all_rows(ctx(), rel.rh, p.b); }), 0) << rel.last_errors;
  EXPECT_EQ(member_count(p.b), 0);
  // Every byte back, the directory of table 1 and its five entries aside.
  EXPECT_EQ(avsp(p.b), empty_av - 4 - 2 * 5);
  EXPECT_TRUE(rt::body_sound(p.b));
}

TEST_F(Rows, ReserveTableWithTheAverageRule) {
  struct Case {
    uint16_t max_record;
    int rows;          // records besides the meta row
    size_t len;        // their name length
    int key;           // -1 records, else a key slot
    int per_row;       // the reserve per row expected; -1 the average rule
  };
  // Key 1: 2 x ((200 + 1) + (4 + 1)) + 12 = 424; 15 % of it is 63.
  const Case cases[] = {
      {100, 3, 22, -1, 15},
      {199, 3, 22, -1, 29},
      {204, 3, 22, -1, -1},    // small rows: three times their average is below 204
      {204, 0, 0, -1, -1},
      {200, 2, 300, -1, 30},   // large rows: the plain 15 %
      {204, 3, 22, 1, 63},
      {4014, 20, 22, -1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.max_record << " " << c.rows << " " << c.len << " " << c.key);
    rel.rs->max_record_size = c.max_record;
    PageBuf p;
    data_page(&p, 11);
    int32_t id = 1;
    for (int i = 0; i < c.rows; ++i) ASSERT_EQ(insert(&p, &id, std::string(c.len, 'r'), nullptr), 0);
    int rows = c.rows + 1, av = avsp(p.b);
    int per = c.per_row;
    if (per < 0) {
      int avg = (4014 - av) / rows;
      ASSERT_LE(3 * avg, c.max_record);
      per = int(0.45 * avg);
    } else if (c.key < 0 && c.max_record >= 200) {
      ASSERT_GT(3 * ((4014 - av) / rows), c.max_record);
    }
    int reserve = per * rows;
    int extra = 2;   // table 0 has no free entry: 2 more for the directory
    uint32_t fits = uint32_t(av - reserve - extra);
    EXPECT_EQ(dbgrmblcfs_check_free_space(rel.rh, p.b, fits, 1, c.key), 1);
    EXPECT_EQ(dbgrmblcfs_check_free_space(rel.rh, p.b, fits + 1, 1, c.key), 0);
    EXPECT_EQ(dbgrmblcfs_check_free_space(rel.rh, p.b, fits + uint32_t(reserve), 0, c.key), 1);
  }
  // A page closed for inserts takes nothing.
  PageBuf p;
  data_page(&p, 11);
  const_cast<uint8_t *>(dh_of(p.b))[0] |= DBGRM_DH_CLOSED;
  EXPECT_EQ(dbgrmblcfs_check_free_space(rel.rh, p.b, 1, 0, -1), 0);
}

TEST_F(Rows, KeyImagesOfAPage) {
  PageBuf p;
  data_page(&p, 11);
  uint8_t *mn = nullptr, *mx = nullptr;
  ASSERT_EQ(rel.run([&] { dbgrmblkp_key_page(ctx(), rel.rh, 1, p.b, &mn, &mx); }), 0) << rel.last_errors;
  EXPECT_EQ(dbgrmf_key_image_len(mn, DBGRMBL_IMG), 3u);   // 0x01 0x00 and the end mark
  EXPECT_EQ(mn[0], 0x01);
  EXPECT_EQ(mn[1], 0x00);
  EXPECT_EQ(mx[0], 0xFF);
  EXPECT_LT(kdk4cml(mn, mx, DBGRMBL_IMG), 0);
  dbgrmbl_free_images(ctx(), &mn, &mx);
  // Key 1 is (NAME, ID): a NULL id sorts after every id of the same name.
  const int32_t a = -5, b = 7;
  ASSERT_EQ(insert(&p, &b, "m", nullptr), 0);
  ASSERT_EQ(insert(&p, nullptr, "m", nullptr), 0);
  ASSERT_EQ(insert(&p, &a, "m", nullptr), 0);
  ASSERT_EQ(insert(&p, &b, "n", nullptr), 0);
  ASSERT_EQ(rel.run([&] { dbgrmblkp_key_page(ctx(), rel.rh, 1, p.b, &mn, &mx); }), 0) << rel.last_errors;
  const uint8_t want_min[] = {1, 'm', 4, 0x7F, 0xFF, 0xFF, 0xFB};   // -5 with the sign flipped
  const uint8_t want_max[] = {1, 'n', 4, 0x80, 0x00, 0x00, 0x07};
  EXPECT_EQ(memcmp(mn, want_min, 6), 0);
  EXPECT_EQ(mn[7], DBGRM_KI_END);
  EXPECT_EQ(memcmp(mx, want_max, 7), 0);
  dbgrmbl_free_images(ctx(), &mn, &mx);
  // Key 0 (ID): the NULL image is the maximum.
  ASSERT_EQ(rel.run([&] { dbgrmblkp_key_page(ctx(), rel.rh, 0, p.b, &mn, &mx); }), 0) << rel.last_errors;
  EXPECT_EQ(mx[0], DBGRM_KI_NULL);
  EXPECT_EQ(mn[1], 0x7F);
  dbgrmbl_free_images(ctx(), &mn, &mx);
}

// The images fill their whole buffers, end mark and all, whatever the order
// of the rows: one that replaces a longer image leaves nothing of it.
TEST_F(Rows, KeyImagesFillTheirBuffersInAnyRowOrder) {
  struct Case {
    std::vector<std::string> names;
    std::string min, max;
  };
  const Case cases[] = {
      {{"mmmmmmmm", "a", "zz"}, "a", "zz"},
      {{"a", "mmmmmmmm", "b"}, "a", "mmmmmmmm"},
      {{"zzzzzzzzzzzz", "y", "yy", "x"}, "x", "zzzzzzzzzzzz"},
      {{"q"}, "q", "q"},
  };
  // Key 1 is (NAME, ID); every row has ID 1 (0x80000001 with its sign flipped).
  auto image = [](const std::string &name) {
    std::vector<uint8_t> v(DBGRMBL_IMG, DBGRM_KI_END);
    v[0] = uint8_t(name.size());
    memcpy(v.data() + 1, name.data(), name.size());
    const uint8_t id[] = {4, 0x80, 0, 0, 1};
    memcpy(v.data() + 1 + name.size(), id, sizeof id);
    return v;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.min + ".." + c.max);
    PageBuf p;
    data_page(&p, 11);
    const int32_t one = 1;
    for (const std::string &n : c.names) ASSERT_EQ(insert(&p, &one, n, nullptr), 0);
    uint8_t *mn = nullptr, *mx = nullptr;
    ASSERT_EQ(rel.run([&] { dbgrmblkp_key_page(ctx(), rel.rh, 1, p.b, &mn, &mx); }), 0) << rel.last_errors;
    EXPECT_EQ(std::vector<uint8_t>(mn, mn + DBGRMBL_IMG), image(c.min));
    EXPECT_EQ(std::vector<uint8_t>(mx, mx + DBGRMBL_IMG), image(c.max));
    dbgrmbl_free_images(ctx(), &mn, &mx);
  }
}

// The range entries of a key chain: data page -> key page.
std::map<uint32_t, uint32_t> chain_entries(Rel &rel, uint32_t root, std::vector<uint32_t> *pages) {
  std::map<uint32_t, uint32_t> out;
  for (uint32_t p = root; p;) {
    PageBuf b;
    if (!rel.read(p, &b, DBGRM_KIND_KEY)) break;
    pages->push_back(p);
    const uint8_t *dh = dh_of(b.b);
    uint32_t hl = kdbdhlen(dh);
    int ntab = int8_t(dh[1]), cnt = rd16(dh + hl + 2);
    for (int s = 1; s < cnt; ++s) {
      int off = rd16(dh + hl + 4 * ntab + 2 * s);
      if (off < rd16(dh + 8)) continue;
      const uint8_t *cols[3];
      uint16_t lens[3];
      kdrrea2(dh, dh + off, nullptr, 3, cols, lens, nullptr, nullptr, 0, 0);
      out[rd32(cols[2])] = p;
    }
    dbgrmblkpl l;
    dbgrmblkprmd_kp_rmd(b.b, &l);
    p = l.next;
    if (pages->size() > 100) break;
  }
  return out;
}

TEST_F(Rows, RootKeyPageAdoptsItsKeyAndEntriesAreFoundAgain) {
  uint8_t *mn = nullptr, *mx = nullptr;
  PageBuf p;
  data_page(&p, 11);
  ASSERT_EQ(rel.run([&] { dbgrmblkp_key_page(ctx(), rel.rh, 0, p.b, &mn, &mx); }), 0);
  dbgrmsmsd sd;
  dbgrmsm_init_sd(&sd);
  uint32_t kp = 0;
  ASSERT_EQ(rel.run([&] { dbgrmblir_insert_range(ctx(), rel.rh, 0, 2, mn, mx, 11, &sd, &kp); }), 0)
      << rel.last_errors;
  PageBuf root;
  ASSERT_TRUE(rel.read(6, &root, DBGRM_KIND_KEY));
  dbgrmblkpl l;
  dbgrmblkprmd_kp_rmd(root.b, &l);
  EXPECT_EQ(l.key_obj, 2);
  // The root took the entry; a successor waits behind it.
  EXPECT_EQ(kp, 6u);
  EXPECT_NE(l.next, 0u);
  EXPECT_EQ(l.tail, 6u);
  std::vector<uint32_t> pages;
  EXPECT_EQ(chain_entries(rel, 6, &pages), (std::map<uint32_t, uint32_t>{{11, 6}}));
  // Update, then remove it through the chain.
  int32_t nofit = 1;
  mx[0] = 0x01;
  mx[1] = 0x05;
  mx[2] = DBGRM_KI_END;
  ASSERT_EQ(rel.run([&] { dbgrmblur_update_range(ctx(), rel.rh, rel.rs->keys[0], 6, mn, mx, 11, &nofit); }), 0)
      << rel.last_errors;
  EXPECT_EQ(nofit, 0);
  EXPECT_NE(rel.run([&] { dbgrmblur_update_range(ctx(), rel.rh, rel.rs->keys[0], 6, mn, mx, 12, &nofit); }), 0);
  EXPECT_NE(rel.last_errors.find("dbgrmblur_update_range_1"), std::string::npos) << rel.last_errors;
  ASSERT_EQ(rel.run([&] { dbgrmblsd_scan_dba(ctx(), rel.rh, 0, 11); }), 0) << rel.last_errors;
  pages.clear();
  EXPECT_TRUE(chain_entries(rel, 6, &pages).empty());
  EXPECT_NE(rel.run([&] { dbgrmbldr_delete_range(ctx(), rel.rh, 6, 11); }), 0);
  EXPECT_NE(rel.last_errors.find("dbgrmbldr_delete_range_1"), std::string::npos) << rel.last_errors;
  dbgrmbl_free_images(ctx(), &mn, &mx);
  dbgrmsmfsd_free_sd(ctx(), &sd);
}

TEST_F(Rows, PopulateThenDeleteAKeyFreesItsPages) {
  // Closed data pages with a few wide records each, enough for a chain of
  // several key pages of key 1 (entries of about 420 bytes).
  dbgrmsmsd sd;
  dbgrmsm_init_sd(&sd);
  std::vector<uint32_t> data;
  for (int n = 0; n < 40; ++n) {
    uint32_t no = 0;
    ASSERT_EQ(rel.run([&] {
                dbgrmsmgfp_get_free_page(ctx(), rel.fref(), &sd, &no);
                dbgrmsmmpf_mark_page_full(ctx(), rel.fref(), &sd, no, 0);
              }),
              0)
        << rel.last_errors;
    PageBuf p;
    data_page(&p, no);
    for (int32_t i = 0; i < 3; ++i) {
      int32_t id = n * 10 + i;
      ASSERT_EQ(insert(&p, &id, std::string(200, char('A' + (n + i) % 26)), nullptr), 0);
    }
    const_cast<uint8_t *>(dh_of(p.b))[0] |= DBGRM_DH_CLOSED;
    rel.store(&p);
    data.push_back(no);
  }
  dbgrmsmfsd_free_sd(ctx(), &sd);
  // The key is new: its root page belongs to no key yet.
  rel.rs->key_obj[1] = 5;
  ASSERT_EQ(rel.run([&] { dbgrmblpk_populate_key(ctx(), rel.rh, 1, 5); }), 0) << rel.last_errors;
  std::vector<uint32_t> pages;
  std::map<uint32_t, uint32_t> entries = chain_entries(rel, 7, &pages);
  // The last page below the high-water mark is not processed.
  ASSERT_EQ(entries.size(), data.size() - 1);
  EXPECT_GT(pages.size(), 3u);
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    PageBuf p;
    ASSERT_TRUE(rel.read(data[i], &p));
    dbgrmbldpl l;
    dbgrmbldprmd_dp_rmd(rel.rh, p.b, nullptr, &l);
    EXPECT_EQ(l.key_obj[1], 5);
    EXPECT_EQ(l.key_page[1], entries[data[i]]) << data[i];
  }
  dbgrmsm before = rel.map(5);
  for (uint32_t kp : pages) EXPECT_TRUE(Rel::bit(before, kp)) << kp;
  ASSERT_EQ(rel.run([&] { dbgrmbldk_delete_key(ctx(), rel.rh, rel.fref(), 7); }), 0) << rel.last_errors;
  dbgrmsm after = rel.map(5);
  EXPECT_TRUE(Rel::bit(after, 7));
  for (size_t i = 1; i < pages.size(); ++i) {
    EXPECT_FALSE(Rel::bit(after, pages[i])) << pages[i];
    PageBuf b;
    ASSERT_TRUE(rel.read(pages[i], &b, 0));
    EXPECT_EQ(b.b[2], DBGRM_KIND_FREE);
  }
  PageBuf root;
  ASSERT_TRUE(rel.read(7, &root, DBGRM_KIND_KEY));
  dbgrmblkpl l;
  dbgrmblkprmd_kp_rmd(root.b, &l);
  EXPECT_EQ(l.key_obj, -1);
  EXPECT_EQ(l.next, 0u);
  EXPECT_EQ(l.tail, 7u);
  pages.clear();
  EXPECT_TRUE(chain_entries(rel, 7, &pages).empty());
}

// Random inserts, updates and deletes on one page, checked by the body
// check and a model of the slots after every step.
TEST_F(Rows, RandomisedAgainstAModel) {
  PageBuf p;
  data_page(&p, 11);
  std::map<int32_t, std::string> model;
  std::mt19937 rng(4711);
  for (int step = 0; step < 2000; ++step) {
    SCOPED_TRACE(step);
    int op = int(rng() % 3);
    std::string name(rng() % 240, char('a' + rng() % 26));
    int32_t id = int32_t(rng());
    if (op == 0 || model.empty()) {
      if (!dbgrmblcfs_check_free_space(rel.rh, p.b, size_of(&id, name), 0, -1)) continue;
      int32_t s = -1;
      ASSERT_EQ(insert(&p, &id, name, &s), 0) << rel.last_errors;
      ASSERT_EQ(model.count(s), 0u);
      model[s] = name;
    } else {
      auto it = model.begin();
      std::advance(it, long(rng() % model.size()));
      if (op == 1) {
        int32_t nofit = 0;
        PageBuf before = p;
        ASSERT_EQ(update(&p, it->first, id, name, &nofit), 0) << rel.last_errors;
        if (nofit)
          ASSERT_EQ(memcmp(p.b, before.b, sizeof p.b), 0);
        else
          it->second = name;
      } else {
        ASSERT_EQ(rel.run([&] { dbgrmbldr_delete_record(ctx(), rel.rh, p.b, DBGRMBL_TAB_RECORDS, it->first); }), 0)
            << rel.last_errors;
        model.erase(it);
      }
    }
    ASSERT_TRUE(rt::body_sound(p.b));
    for (int32_t s = 0; s < 200; ++s) {
      auto it = model.find(s);
      ASSERT_EQ(name_at(p, s), it == model.end() ? "<none>" : it->second) << s;
    }
    ASSERT_EQ(member_count(p.b), model.size());
  }
}

}  // namespace
