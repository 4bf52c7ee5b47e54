// Record images and inserts: NULLs, surrogates, trailing NULLs, sizes,
// byte-reversed integers, date markers, timestamps and BFILE values, and
// reading them back; inserts that close full pages and record their key
// ranges, the hinted page that cannot be read, and random rows decoded from
// every data page and compared with a model.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "diag/home/dbgrfr.h"
#include "diag/repository/engine/dbgrmbl.h"
#include "diag/repository/engine/dbgrmsm.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "platform/nls/ldi.h"
#include "repository/rel_make.h"

namespace {

using rt::Made;

class Insert : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  dbgc *ctx() { return repo.ctx(); }
  rt::Repo repo;
};

// One marshalled row.
struct Image {
  kdrhd head{};
  uint32_t size = 0;
  const uint8_t *outv[DBGRM_MAX_FIELDS] = {};
  uint16_t outl[DBGRM_MAX_FIELDS] = {};
  uint8_t nulls[DBGRMDM_NULL_BYTES] = {};
  uint8_t scratch[DBGRM_MAX_FIELDS][8] = {};
  bool null(int i) const { return (nulls[i / 8] >> (i % 8)) & 1; }
};

std::string marshall(dbgc *ctx, dbgrmmdrh *rh, void *const *vals, const uint16_t *lens, Image *im) {
  int err = dbgc_protect(ctx, [&] {
    dbgrmdmmr_marshall_rec(ctx, rh, &im->head, &im->size, vals, im->outv, lens, im->outl, im->nulls, im->scratch);
  });
  dbgc_protect(ctx, [&] { dbgrmdmft_free_temp(ctx, rh); });
  return err ? rt::newest_error(ctx) : "";
}

TEST_F(Insert, RecordImages) {
  Made m(repo);
  static const uint8_t surr[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  ASSERT_EQ(m.fields({{"A", 3, 4}, {"B", 9, 20}, {"C", 3, 4, 1, surr, 4}, {"D", 7, 7}, {"E", 7, 7}, {"F", 4, 4, 0}}),
            "");
  ASSERT_EQ(m.create("IMAGES", 0, 0), "");
  dbgrmmdrh *rh = m.rh;
  uint32_t a = 0x01020304, c = 0xEEEEEEEE, f = 7;
  char b[21] = "hello";
  uint8_t d[7] = {}, e[7] = {};
  void *vals[6] = {&a, b, &c, d, e, &f};

  // A's bytes reversed, C equal to its surrogate is NULL, the two dates
  // are the same current date and come back to the caller.
  uint16_t lens[6] = {4, 5, 4, DBGRMDM_LEN_SYSDATE, DBGRMDM_LEN_SYSDATE, 4};
  Image im;
  ASSERT_EQ(marshall(ctx(), rh, vals, lens, &im), "");
  EXPECT_EQ(im.head.flag, 0x6C);
  EXPECT_EQ(im.head.cc, 6);
  const uint8_t be[4] = {1, 2, 3, 4};
  EXPECT_EQ(memcmp(im.outv[0], be, 4), 0);
  EXPECT_FALSE(im.null(0));
  EXPECT_TRUE(im.null(2));
  EXPECT_EQ(im.outl[2], 0);
  EXPECT_EQ(im.outl[3], 7);
  EXPECT_EQ(memcmp(d, e, 7), 0);
  EXPECT_NE(d[0], 0);
  EXPECT_EQ(im.size, 4u + 5 + 6 + 1 + 8 + 8 + 5);

  // Trailing NULLs are not stored: cut from the column count and size.
  uint16_t trail[6] = {4, 0, 0, 0, 0, 0};
  f = 0;
  Image it;
  EXPECT_EQ(marshall(ctx(), rh, vals, trail, &it), "48240('F')");
  Made one(repo);
  ASSERT_EQ(one.fields({{"ONLY", 3, 4}}), "");
  ASSERT_EQ(one.create("ONEFIELD", 0, 0), "");
  uint16_t zero[1] = {0};
  Image in;
  ASSERT_EQ(marshall(ctx(), one.rh, vals, zero, &in), "");
  EXPECT_EQ(in.head.cc, 0);
  EXPECT_EQ(in.size, 10u);   // 4 + 1 - 1, then at least 10

  struct Bad {
    uint16_t lens[6];
    std::string err;
  } bad[] = {
      {{8, 5, 4, 7, 7, 4}, "48216(5,0,8,4)"},
      {{4, 20, 4, 7, 7, 4}, "48216(5,1,20,20)"},   // no room for the terminator
      {{4, 21, 4, 7, 7, 4}, "48216(5,1,21,20)"},
      {{4, 5, 4, DBGRMDM_LEN_SYSTIME, 7, 4}, "48216(5,3,32766,7)"},
      {{4, 5, 4, 6, 7, 4}, "48216(5,3,6,7)"},
      {{DBGRMDM_LEN_UNCHECKED, 5, 4, 7, 7, 4}, "48216(5,0,32764,4)"},
      {{4, 32767, 4, 7, 7, 4}, "48216(5,1,32767,20)"},
      {{4, 19, 4, 7, 7, 4}, ""},
  };
  f = 7;
  for (const Bad &x : bad) {
    Image ib;
    EXPECT_EQ(marshall(ctx(), rh, vals, x.lens, &ib), x.err) << x.lens[0] << " " << x.lens[1] << " " << x.lens[3];
  }
}

TEST_F(Insert, ValuesReadBack) {
  Made m(repo);
  ASSERT_EQ(m.fields({{"U8", 1, 8}, {"S4", 4, 4}, {"T", 9, 30}, {"TS", 8, 20}, {"BF", 11, 808}, {"N", 6, 22},
                      {"R", 10, 6}}),
            "");
  ASSERT_EQ(m.create("READBACK", 0, 0), "");
  dbgrmmdrh *rh = m.rh;
  uint64_t u8 = 0x1122334455667788ull;
  int32_t s4 = -5;
  char t[31] = "text value";
  ldidate ts{};
  uint8_t num[2] = {0xC1, 0x02};
  uint8_t raw[6] = {1, 0, 2, 0, 3, 0};
  filehdl fh;
  char loc[] = DBGRF_BFILE_NULL;
  ASSERT_EQ(dbgrfcfb_convert_filehdl_bfile(ctx(), DBGRF_CFB_FROM_TEXT, &fh, loc), 1) << rt::newest_error(ctx());
  void *vals[7] = {&u8, &s4, t, &ts, &fh, num, raw};
  uint16_t lens[7] = {8, 4, uint16_t(strlen(t)), DBGRMDM_LEN_SYSTIME, sizeof fh, 2, 6};
  Image im;
  ASSERT_EQ(dbgc_protect(ctx(), [&] {
              dbgrmdmmr_marshall_rec(ctx(), rh, &im.head, &im.size, vals, im.outv, lens, im.outl, im.nulls,
                                     im.scratch);
            }),
            0)
      << rt::newest_error(ctx());
  EXPECT_EQ(im.outv[0][0], 0x11);
  EXPECT_EQ(im.outl[3], 13);   // array form with the zone
  EXPECT_NE(ts.year, 0);       // the current timestamp came back
  EXPECT_EQ(im.outl[4], strlen(DBGRF_BFILE_NULL) + 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(im.outv[4])), DBGRF_BFILE_NULL);

  // Back through the defined buffers.
  uint64_t bu8 = 0;
  int32_t bs4 = 0;
  char bt[31];
  ldidate bts{};
  filehdl bfh{};
  uint8_t bnum[22], braw[6];
  uint16_t bl[7] = {};
  void *bufs[7] = {&bu8, &bs4, bt, &bts, &bfh, bnum, braw};
  for (int i = 0; i < 7; ++i) rh->values[i] = bufs[i], rh->lengths[i] = &bl[i];
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmqmmr_marshall_row(ctx(), rh, &im.head, im.outv, im.outl, im.nulls); }), 0)
      << rt::newest_error(ctx());
  EXPECT_EQ(bu8, u8);
  EXPECT_EQ(bs4, -5);
  EXPECT_STREQ(bt, "text value");
  EXPECT_EQ(bl[2], strlen(t));
  EXPECT_EQ(bl[3], 20);
  int32_t order = 1;
  ASSERT_EQ(LdiDateCompare(&bts, &ts, &order), 0);
  EXPECT_EQ(order, 0);
  EXPECT_EQ(bl[4], sizeof(filehdl));
  EXPECT_EQ(bfh.magic, fh.magic);
  EXPECT_EQ(bl[5], 2);
  EXPECT_EQ(memcmp(braw, raw, 6), 0);
  dbgc_protect(ctx(), [&] { dbgrmdmft_free_temp(ctx(), rh); });

  // NULLs and fields beyond the stored columns: surrogate or NULL pattern
  // (a field without a buffer is skipped).
  kdrhd h2 = im.head;
  h2.cc = 2;
  rh->values[5] = nullptr;
  memset(bt, 'x', sizeof bt);
  memset(&bts, 0x55, sizeof bts);
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmqmmr_marshall_row(ctx(), rh, &h2, im.outv, im.outl, im.nulls); }), 0);
  EXPECT_EQ(bl[2], 0);
  EXPECT_EQ(bt[0], 0);
  EXPECT_EQ(memcmp(&bts, surr_tim_dbgrmmd, 20), 0);
  EXPECT_EQ(memcmp(&bfh, surr_bfile_dbgrmmd, sizeof bfh), 0);
  // JNUM has no NULL pattern.
  rh->values[5] = bnum;
  h2.cc = 5;
  EXPECT_NE(dbgc_protect(ctx(), [&] { dbgrmqmmr_marshall_row(ctx(), rh, &h2, im.outv, im.outl, im.nulls); }), 0);
  rt::newest_error(ctx());
  for (int i = 0; i < 7; ++i) rh->values[i] = nullptr, rh->lengths[i] = nullptr;
}

// A relation of numbered rows with a key on the number, open for writing.
struct Numbered {
  explicit Numbered(rt::Repo &repo, const char *name, uint16_t pad_len = 600, uint32_t rows = 0)
      : m(repo), pad(pad_len - 1, 'p') {
    EXPECT_EQ(m.fields({{"ID", 3, 4}, {"PAD", 9, pad_len}}), "");
    EXPECT_EQ(m.create(name, rows), "");
    EXPECT_EQ(m.open(name), "");
    EXPECT_EQ(m.key("BYID", {"ID"}), "");
  }
  int insert(uint32_t id) {
    uint16_t lens[2] = {4, uint16_t(pad.size())};
    void *vals[2] = {&id, pad.data()};
    return dbgrmdmir_insert_record(m.ctx(), m.rh, vals, lens);
  }
  Made m;
  std::string pad;
};

// Reads a data page of the handle's file from disk.
std::vector<uint8_t> data_page(Made &m, const char *name, uint32_t p) { return m.page(name, p); }
const uint8_t *dh_of(const std::vector<uint8_t> &b) {
  return b.data() + DBGRM_HDR_SIZE + kdbdhoff(b.data() + DBGRM_HDR_SIZE);
}

TEST_F(Insert, FullPagesCloseWithRanges) {
  Numbered n(repo, "CLOSING");
  for (uint32_t i = 0; i < 40; ++i) ASSERT_EQ(n.insert(i), 1) << rt::newest_error(ctx());
  dbgrmmdrh *rh = n.m.rh;
  uint32_t hint = rh->shared->insert_hint;
  ASSERT_GE(hint, 11u);
  uint32_t closed = 0, open = 0;
  for (uint32_t p = 11; p <= hint; ++p) {
    std::vector<uint8_t> b = data_page(n.m, "CLOSING", p);
    if (b[2] != DBGRM_KIND_DATA) continue;
    dbgrmbldpl links;
    dbgrmbldprmd_dp_rmd(rh, b.data(), nullptr, &links);
    if (dh_of(b)[0] & DBGRM_DH_CLOSED) {
      ++closed;
      EXPECT_NE(links.key_page[0], 0u) << p;
      // The range entry bounds the page's ids.
      uint8_t *min = nullptr, *max = nullptr;
      ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmblkp_key_page(ctx(), rh, 0, b.data(), &min, &max); }), 0);
      std::vector<uint8_t> kp = data_page(n.m, "CLOSING", links.key_page[0]);
      EXPECT_EQ(kp[2], DBGRM_KIND_KEY);
      std::string hay(kp.begin(), kp.end());
      std::string mn(reinterpret_cast<char *>(min), dbgrmf_key_image_len(min, DBGRMBL_IMG));
      EXPECT_NE(hay.find(mn), std::string::npos) << p;
      dbgc_protect(ctx(), [&] { dbgrmbl_free_images(ctx(), &min, &max); });
    } else {
      ++open;
      EXPECT_EQ(links.key_page[0], 0u) << p;
    }
  }
  EXPECT_GE(closed, 5u);
  EXPECT_EQ(open, 1u);   // only the newest page has no range entry
}

TEST_F(Insert, UnreadableHintTakesAnotherPage) {
  Numbered n(repo, "HINTED");
  ASSERT_EQ(n.insert(1), 1);
  n.m.rh->shared->insert_hint = 100000;   // past the end of the file
  EXPECT_EQ(n.insert(2), 1) << rt::newest_error(ctx());
  EXPECT_EQ(kgetop(ctx()->gp), 0);
  EXPECT_LT(n.m.rh->shared->insert_hint, 100000u);
}

TEST_F(Insert, Refusals) {
  Numbered n(repo, "REFUSE");
  n.m.close();
  ASSERT_EQ(n.m.open("REFUSE", DBGRMMD_READ), "");
  EXPECT_EQ(n.insert(1), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48213(2,1)");
  uint16_t lens[2] = {4, 1};
  EXPECT_EQ(dbgrmdmir_insert_record(ctx(), nullptr, nullptr, lens), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48200(2)");
  EXPECT_EQ(dbgrmdmir_insert_record(ctx(), n.m.rh, nullptr, lens), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48200(3)");
  uint32_t magic = n.m.rh->magic;
  n.m.rh->magic = 7;
  void *vals[2] = {&magic, &magic};
  EXPECT_EQ(dbgrmdmir_insert_record(ctx(), n.m.rh, vals, lens), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48229(3,7)");
  n.m.rh->magic = magic;
}

TEST_F(Insert, RowNoPageHoldsIsRefusedBeforeWriting) {
  uint32_t largest = dbgrmdm_largest_row();
  ASSERT_GT(largest, 3900u);
  ASSERT_LT(largest, 4014u + 6);
  Made m(repo);
  ASSERT_EQ(m.fields({{"T", 9, 4014}}), "");
  ASSERT_EQ(m.create("WIDEROW"), "");
  ASSERT_EQ(m.open("WIDEROW"), "");
  std::string v(largest - 7 + 1, 'w');
  std::vector<uint8_t> before = m.page("WIDEROW", 11);
  uint16_t len = uint16_t(v.size());
  void *vals[1] = {v.data()};
  EXPECT_EQ(dbgrmdmir_insert_record(ctx(), m.rh, vals, &len), 0);
  EXPECT_EQ(rt::newest_error(ctx()),
            "48205(2," + std::to_string(largest + 1) + "," + std::to_string(largest) + ")");
  EXPECT_EQ(m.page("WIDEROW", 11), before);
  len = uint16_t(len - 1);
  EXPECT_EQ(dbgrmdmir_insert_record(ctx(), m.rh, vals, &len), 1) << rt::newest_error(ctx());
}

// The ids of every row, read through a fresh read handle (which sees the
// pages as committed).
std::multiset<uint32_t> ids_read(rt::Repo &repo, const char *name) {
  std::multiset<uint32_t> ids;
  Made r(repo);
  EXPECT_EQ(r.open(name, DBGRMMD_READ), "");
  if (!r.rh) return ids;
  dbgc *ctx = r.ctx();
  uint32_t hwm = 0;
  dbgrmsmsd sd;
  dbgrmsm_init_sd(&sd);
  EXPECT_EQ(dbgc_protect(ctx, [&] { dbgrmsmhwm_hwm(ctx, &sd, &r.rh->fref, &hwm); }), 0);
  dbgc_protect(ctx, [&] { dbgrmsmfsd_free_sd(ctx, &sd); });
  struct alignas(512) { uint8_t b[DBGRM_PAGE_SIZE]; } buf;
  for (uint32_t p = 11; p <= hwm; ++p) {
    dbgrmblpd pd{buf.b, p, DBGRM_KIND_DATA, DBGRMBL_TOLERATE};
    EXPECT_EQ(dbgc_protect(ctx, [&] { dbgrmblrp_read_page(ctx, r.rh, &pd); }), 0) << rt::newest_error(ctx);
    if ((pd.flags & DBGRMBL_UNUSABLE) || pd.kind != DBGRM_KIND_DATA) continue;
    for (int32_t s = 0; s < 512; ++s) {
      const uint8_t *cols[KDR_MAXCOLS] = {};
      uint16_t lens[KDR_MAXCOLS] = {};
      uint8_t nulls[32] = {};
      if (!dbgrmblrr_read_record(buf.b, s, cols, lens, nulls, 2) || lens[0] != 4) continue;
      ids.insert(uint32_t(cols[0][0]) << 24 | uint32_t(cols[0][1]) << 16 | uint32_t(cols[0][2]) << 8 | cols[0][3]);
    }
  }
  return ids;
}

TEST_F(Insert, UnderATransaction) {
  Numbered n(repo, "XACTROWS");
  std::multiset<uint32_t> want;
  for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(n.insert(i), 1) << rt::newest_error(ctx());
  for (uint32_t i = 0; i < 5; ++i) want.insert(i);
  auto **cur = reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction);
  // Rows inserted in a transaction that rolls back never show, on the
  // pages they shared with committed rows or on pages of their own.
  ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), cur, nullptr), 1) << rt::newest_error(ctx());
  for (uint32_t i = 100; i < 130; ++i) ASSERT_EQ(n.insert(i), 1) << rt::newest_error(ctx());
  EXPECT_EQ(n.m.rh->xaction, *cur);
  ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), cur, DBGRMXC_ROLLBACK), 1) << rt::newest_error(ctx());
  EXPECT_EQ(n.m.rh->xaction, nullptr);
  n.m.close();
  EXPECT_EQ(ids_read(repo, "XACTROWS"), want);
  // Committed, they stay.
  ASSERT_EQ(n.m.open("XACTROWS"), "");
  ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), cur, nullptr), 1) << rt::newest_error(ctx());
  for (uint32_t i = 200; i < 230; ++i) {
    ASSERT_EQ(n.insert(i), 1) << rt::newest_error(ctx());
    want.insert(i);
  }
  ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), cur, DBGRMXC_COMMIT), 1) << rt::newest_error(ctx());
  n.m.close();
  EXPECT_EQ(ids_read(repo, "XACTROWS"), want);
}

// A relation of 600-byte rows (six to a page) with room for many pages.
struct Roomy : Numbered {
  Roomy(rt::Repo &repo, const char *name) : Numbered(repo, name, 600, 600) {}
};

// The last data page an insert asks for once per row, answered from the
// transaction's copy of the root map without loading it, is the one a
// loaded map gives: while rows open new pages, after a rollback, and
// outside a transaction.
TEST_F(Insert, LastDataPageFromTheKeptMapFollowsTheMap) {
  Roomy n(repo, "LASTDATA");
  dbgrmmdrh *rh = n.m.rh;
  auto **cur = reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction);
  bool from_copy = false;   // the peek left its descriptor unloaded
  auto both = [&](uint32_t *peeked, uint32_t *loaded) {
    dbgrmsmsd a, b;
    dbgrmsm_init_sd(&a);
    dbgrmsm_init_sd(&b);
    int err = dbgc_protect(ctx(), [&] {
      dbgrmsm_last_data_page(ctx(), &a, &rh->fref, peeked);
      dbgrmsmhwm_ldb(ctx(), &b, &rh->fref, loaded, DBGRMSM_LDB_GET);
    });
    from_copy = !a.root_blk;
    dbgc_protect(ctx(), [&] {
      dbgrmsmfsd_free_sd(ctx(), &a);
      dbgrmsmfsd_free_sd(ctx(), &b);
    });
    return err;
  };
  uint32_t id = 0, peeked = 0, loaded = 0;
  ASSERT_EQ(n.insert(id++), 1) << rt::newest_error(ctx());
  ASSERT_EQ(both(&peeked, &loaded), 0) << rt::newest_error(ctx());
  EXPECT_EQ(peeked, loaded);
  ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), cur, nullptr), 1) << rt::newest_error(ctx());
  std::set<uint32_t> seen;
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(n.insert(id++), 1) << rt::newest_error(ctx());
    ASSERT_EQ(both(&peeked, &loaded), 0) << rt::newest_error(ctx());
    EXPECT_TRUE(from_copy) << i;
    EXPECT_EQ(peeked, loaded) << i;
    EXPECT_EQ(peeked, rh->shared->insert_hint) << i;
    seen.insert(peeked);
  }
  EXPECT_GT(seen.size(), 3u);   // the rows opened pages and moved it
  ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), cur, DBGRMXC_ROLLBACK), 1) << rt::newest_error(ctx());
  ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), cur, nullptr), 1) << rt::newest_error(ctx());
  ASSERT_EQ(both(&peeked, &loaded), 0) << rt::newest_error(ctx());
  EXPECT_EQ(peeked, loaded);
  ASSERT_EQ(n.insert(id++), 1) << rt::newest_error(ctx());
  ASSERT_EQ(both(&peeked, &loaded), 0) << rt::newest_error(ctx());
  EXPECT_EQ(peeked, loaded);
  ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), cur, DBGRMXC_COMMIT), 1) << rt::newest_error(ctx());
  ASSERT_EQ(both(&peeked, &loaded), 0) << rt::newest_error(ctx());
  EXPECT_EQ(peeked, loaded);
}

// Pages from the high-water mark on were never handed out, so an insert
// takes them without a read; raised past them, and the pages given back,
// they are free pages that were in use once (as a purge leaves them),
// which are read before use. last: the mark after, minus one.
void hand_out_and_free(dbgc *ctx, dbgrmmdrh *rh, uint32_t n, uint32_t *last) {
  dbgrmsmsd sd;
  dbgrmsm_init_sd(&sd);
  ASSERT_EQ(dbgc_protect(ctx, [&] {
              uint32_t from = 0;
              dbgrmsmhwm_hwm(ctx, &sd, &rh->fref, &from);
              for (uint32_t q = from + 1; q <= from + n; ++q) {
                dbgrmsmmpf_mark_page_full(ctx, &rh->fref, &sd, q, 0);
                dbgrmsmmpe_mark_page_empty(ctx, &rh->fref, &sd, q, 0);
              }
              *last = from + n;
            }),
            0)
      << rt::newest_error(ctx);
  dbgrmsmfsd_free_sd(ctx, &sd);
}

TEST_F(Insert, TransactionReadsFreePagesInRunsAndSeesPagesWrittenSince) {
  Roomy n(repo, "RUNS");
  dbgrmmdrh *rh = n.m.rh;
  auto **cur = reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction);
  uint32_t last = 0;
  ASSERT_NO_FATAL_FAILURE(hand_out_and_free(ctx(), rh, 40, &last));
  ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), cur, nullptr), 1) << rt::newest_error(ctx());
  std::multiset<uint32_t> want;
  uint32_t id = 0;
  ASSERT_EQ(n.insert(id), 1) << rt::newest_error(ctx());
  want.insert(id++);
  uint32_t first = rh->shared->insert_hint;
  // The first new page came with the pages after it in one short read.
  ASSERT_EQ(rh->fra.first, first);
  ASSERT_EQ(rh->fra.count, 4u);
  // Past the first page (whose close writes the space map page once), a
  // next page comes from the run, not from a read of its own: a change of
  // the file behind the engine's back (which no process may make under
  // the relation lock) shows where it came from.
  while (rh->shared->insert_hint == first) {
    ASSERT_EQ(n.insert(id), 1) << rt::newest_error(ctx());
    want.insert(id++);
  }
  uint32_t here = rh->shared->insert_hint, ra = rh->fra.first;
  ASSERT_GE(here, ra);
  ASSERT_LT(here + 1, ra + rh->fra.count);
  std::vector<uint8_t> behind = n.m.page("RUNS", here + 1);
  ASSERT_EQ(behind[2], DBGRM_KIND_FREE);
  std::vector<uint8_t> wrong = behind;
  wrong[4] = uint8_t(wrong[4] ^ 0x55);   // another page's number: a read of it would pass it by
  n.m.put_page("RUNS", here + 1, wrong);
  while (rh->shared->insert_hint == here) {
    ASSERT_EQ(n.insert(id), 1) << rt::newest_error(ctx());
    want.insert(id++);
  }
  EXPECT_EQ(rh->shared->insert_hint, here + 1);
  EXPECT_EQ(rh->fra.first, ra);
  while (rh->shared->insert_hint < first + 5) {
    ASSERT_EQ(n.insert(id), 1) << rt::newest_error(ctx());
    want.insert(id++);
  }
  // The run used up, the next one is twice as long.
  EXPECT_EQ(rh->fra.first, first + 4);
  EXPECT_EQ(rh->fra.count, 8u);

  // Pages of the run written since by this process (through a file
  // reference of its own) are read again: the insert meets them as they
  // are now, not as the run had them. Here they carry another page's
  // number, so the insert must pass them by and leave them as they are.
  uint32_t at = rh->shared->insert_hint;
  ASSERT_LT(at + 4, rh->fra.first + rh->fra.count);
  struct alignas(512) { uint8_t b[DBGRM_PAGE_SIZE]; } img;
  dbgrmbl_format_page(img.b, 3, DBGRM_KIND_FREE);
  dbgrmflfr w;
  memset(&w, 0, sizeof w);
  w.loc = rh->fref.loc;
  w.flags = DBGRMFL_MADE;
  ASSERT_EQ(dbgc_protect(ctx(), [&] {
              dbgrmflof_open_file(ctx(), &w, DBGRMFL_RDWR, 0, DBGRM_ERR_EXISTS);
              for (uint32_t q = at + 1; q <= at + 3; ++q) dbgrmflwp_write_page(ctx(), &w, q, 1, img.b, DBGRM_PAGE_SIZE);
              dbgrmflcf_close_file(ctx(), &w);
            }),
            0)
      << rt::newest_error(ctx());
  while (rh->shared->insert_hint < at + 5) {
    ASSERT_EQ(n.insert(id), 1) << rt::newest_error(ctx());
    want.insert(id++);
  }
  ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), cur, DBGRMXC_COMMIT), 1) << rt::newest_error(ctx());
  // The handle's next transaction, filling as many new pages, takes them
  // from its first run: one read.
  uint32_t took = rh->shared->insert_hint - first + 1;
  ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), cur, nullptr), 1) << rt::newest_error(ctx());
  uint32_t start = rh->shared->insert_hint, run = 0;
  while (rh->shared->insert_hint < start + took) {
    ASSERT_EQ(n.insert(id), 1) << rt::newest_error(ctx());
    want.insert(id++);
    if (rh->shared->insert_hint != start && !run) run = rh->fra.first;
  }
  EXPECT_EQ(rh->fra.first, run) << "a second run was read";
  EXPECT_GE(rh->fra.count, took);
  // Past the mark the map had, the pages come without a read: written
  // since with another page's number, which a read would pass by, they
  // become the next data pages all the same.
  ASSERT_LT(rh->shared->insert_hint, last);
  while (rh->shared->insert_hint < last) {
    ASSERT_EQ(n.insert(id), 1) << rt::newest_error(ctx());
    want.insert(id++);
  }
  ASSERT_EQ(dbgc_protect(ctx(), [&] {
              dbgrmflof_open_file(ctx(), &w, DBGRMFL_RDWR, 0, DBGRM_ERR_EXISTS);
              for (uint32_t q = last + 1; q <= last + 3; ++q)
                dbgrmflwp_write_page(ctx(), &w, q, 1, img.b, DBGRM_PAGE_SIZE);
              dbgrmflcf_close_file(ctx(), &w);
            }),
            0)
      << rt::newest_error(ctx());
  while (rh->shared->insert_hint < last + 3) {
    ASSERT_EQ(n.insert(id), 1) << rt::newest_error(ctx());
    want.insert(id++);
  }
  ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), cur, DBGRMXC_COMMIT), 1) << rt::newest_error(ctx());
  n.m.close();
  for (uint32_t q = last + 1; q <= last + 3; ++q) {
    std::vector<uint8_t> b = n.m.page("RUNS", q);
    EXPECT_EQ(b[2], DBGRM_KIND_DATA) << "page " << q;
    EXPECT_EQ(reinterpret_cast<const dbgrmph *>(b.data())->dba, q);
  }
  for (uint32_t q = at + 1; q <= at + 3; ++q) {
    std::vector<uint8_t> b = n.m.page("RUNS", q);
    EXPECT_EQ(memcmp(b.data(), img.b, DBGRM_PAGE_SIZE), 0) << "page " << q;
  }
  EXPECT_EQ(ids_read(repo, "RUNS"), want);
}

TEST_F(Insert, PageTheTransactionHoldsIsReadFromMemory) {
  Roomy n(repo, "HELDREAD");
  dbgrmmdrh *rh = n.m.rh;
  auto **cur = reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction);
  ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), cur, nullptr), 1) << rt::newest_error(ctx());
  ASSERT_EQ(n.insert(7), 1) << rt::newest_error(ctx());
  uint32_t p = rh->shared->insert_hint;
  struct alignas(512) { uint8_t b[DBGRM_PAGE_SIZE]; } buf;
  dbgrmblpd pd{buf.b, p, DBGRM_KIND_DATA, 0};
  uint32_t reads = rh->fref.reads;
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmblrp_read_page(ctx(), rh, &pd); }), 0) << rt::newest_error(ctx());
  EXPECT_TRUE(pd.flags & DBGRMBL_HELD);
  EXPECT_EQ(pd.kind, DBGRM_KIND_DATA);
  EXPECT_EQ(rh->fref.reads, reads);
  // The page as the transaction left it: its row is there.
  const uint8_t *cols[KDR_MAXCOLS] = {};
  uint16_t lens[KDR_MAXCOLS] = {};
  uint8_t nulls[32] = {};
  ASSERT_NE(dbgrmblrr_read_record(buf.b, 0, cols, lens, nulls, 2), nullptr);
  ASSERT_EQ(lens[0], 4);
  const uint8_t seven[4] = {0, 0, 0, 7};   // stored most significant byte first
  EXPECT_EQ(memcmp(cols[0], seven, 4), 0);
  ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), cur, DBGRMXC_COMMIT), 1) << rt::newest_error(ctx());
  // Held no more: read from the file and checked (the commit itself may
  // read the header to raise the change stamp).
  reads = rh->fref.reads;
  dbgrmblpd again{buf.b, p, DBGRM_KIND_DATA, DBGRMBL_HELD};
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmblrp_read_page(ctx(), rh, &again); }), 0) << rt::newest_error(ctx());
  EXPECT_FALSE(again.flags & DBGRMBL_HELD);
  EXPECT_EQ(rh->fref.reads, reads + 1);
}

// Every row of every data page below `pages`, marshalled through the
// handle into bufs (lengths in l) before each() sees it.
template <class F>
void each_row(dbgc *ctx, Made &m, const char *name, uint32_t pages, void **bufs, uint16_t *l, uint32_t n, F each) {
  dbgrmmdrh *rh = m.rh;
  for (uint32_t i = 0; i < n; ++i) rh->values[i] = bufs[i], rh->lengths[i] = &l[i];
  for (uint32_t p = 11; p < pages; ++p) {
    std::vector<uint8_t> b = m.page(name, p);
    if (b.size() < DBGRM_PAGE_SIZE || b[2] != DBGRM_KIND_DATA) continue;
    // No page holds more than 512 rows; a slot past the table has no row.
    for (int32_t s = 0; s < 512; ++s) {
      const uint8_t *cols[KDR_MAXCOLS] = {};
      uint16_t lens[KDR_MAXCOLS] = {};
      uint8_t nulls[32] = {};
      const uint8_t *row = dbgrmblrr_read_record(b.data(), s, cols, lens, nulls, n);
      if (!row) continue;
      kdrhd head;
      kdrrrh2(row, &head, 0, 0);
      EXPECT_EQ(dbgc_protect(ctx, [&] { dbgrmqmmr_marshall_row(ctx, rh, &head, cols, lens, nulls); }), 0)
          << rt::newest_error(ctx);
      each();
    }
  }
  for (uint32_t i = 0; i < n; ++i) rh->values[i] = nullptr, rh->lengths[i] = nullptr;
}

// Every row of every data page, decoded through the defined buffers.
std::multiset<std::string> decode_all(dbgc *ctx, Made &m, const char *name, uint32_t pages) {
  std::multiset<std::string> rows;
  uint32_t id = 0, st = 0;
  char text[64];
  uint16_t l[3];
  void *bufs[3] = {&id, text, &st};
  each_row(ctx, m, name, pages, bufs, l, 3, [&] {
    rows.insert(std::to_string(id) + "|" + std::string(text, l[1]) + "|" +
                (l[2] ? std::to_string(st) : std::string("NULL")));
  });
  return rows;
}

// A handle converts timestamps and file values in buffers that its rows
// share: each row still stores its own values, whether a transaction
// holds its pages or not.
TEST_F(Insert, RowsOfOneHandleKeepTheirOwnConvertedValues) {
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "in a transaction" : "alone");
    Made m(repo);
    const char *name = held ? "CONVHELD" : "CONVALONE";
    ASSERT_EQ(m.fields({{"ID", 3, 4}, {"TS", 8, 20}, {"BF", 11, 808}, {"T", 9, 30}}), "");
    ASSERT_EQ(m.create(name, 200), "");
    ASSERT_EQ(m.open(name), "");
    auto **cur = reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction);
    if (held) {
      ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), cur, nullptr), 1) << rt::newest_error(ctx());
    }
    ldidate base{};
    ASSERT_EQ(sLdiGetDate(&base, LDI_TSTZ, 0, 0), 0);
    base.nsec = 0;
    auto stamp = [&](uint32_t id) {
      ldidate d = base;
      d.hour = uint8_t(id % 24);
      d.minute = uint8_t(id % 60);
      d.second = uint8_t((id * 7) % 60);
      d.nsec = id * 1000;
      return d;
    };
    filehdl fh;
    char loc[] = DBGRF_BFILE_NULL;
    ASSERT_EQ(dbgrfcfb_convert_filehdl_bfile(ctx(), DBGRF_CFB_FROM_TEXT, &fh, loc), 1) << rt::newest_error(ctx());
    const uint32_t kRows = 300;
    for (uint32_t id = 1; id <= kRows; ++id) {
      ldidate ts = stamp(id);
      std::string t = "row " + std::to_string(id);
      // Every third row has no file and every fifth no time.
      uint16_t lens[4] = {4, uint16_t(id % 5 ? sizeof ts : 0), uint16_t(id % 3 ? sizeof fh : 0),
                          uint16_t(t.size())};
      void *vals[4] = {&id, &ts, &fh, t.data()};
      ASSERT_EQ(dbgrmdmir_insert_record(ctx(), m.rh, vals, lens), 1) << rt::newest_error(ctx());
    }
    if (held) {
      ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), cur, DBGRMXC_COMMIT), 1) << rt::newest_error(ctx());
    }
    // Every row decoded from the file.
    uint32_t id = 0;
    ldidate ts{};
    filehdl bf{};
    char text[31];
    uint16_t l[4] = {};
    void *bufs[4] = {&id, &ts, &bf, text};
    std::set<uint32_t> seen;
    each_row(ctx(), m, name, 200, bufs, l, 4, [&] {
      SCOPED_TRACE(id);
      EXPECT_TRUE(seen.insert(id).second);
      EXPECT_EQ(std::string(text, l[3]), "row " + std::to_string(id));
      if (id % 5) {
        ldidate want = stamp(id);
        int32_t order = 1;
        ASSERT_EQ(LdiDateCompare(&ts, &want, &order), 0);
        EXPECT_EQ(order, 0);
      } else {
        EXPECT_EQ(l[1], 0);
      }
      EXPECT_EQ(l[2], id % 3 ? sizeof(filehdl) : 0u);
      if (id % 3) {
        EXPECT_EQ(bf.magic, fh.magic);
      }
    });
    EXPECT_EQ(seen.size(), kRows);
  }
}

TEST_F(Insert, RandomRowsMatchModel) {
  Made m(repo);
  ASSERT_EQ(m.fields({{"ID", 3, 4}, {"NAME", 9, 64}, {"STATUS", 3, 4}}), "");
  ASSERT_EQ(m.create("RANDOM", 500), "");
  ASSERT_EQ(m.open("RANDOM"), "");
  ASSERT_EQ(m.key("BYNAME", {"NAME", "ID"}), "");
  std::mt19937 rng(38);
  std::multiset<std::string> model;
  for (int i = 0; i < 1000; ++i) {
    uint32_t id = rng();
    std::string name(rng() % 64, 'a');
    for (char &c : name) c = char('a' + rng() % 26);
    uint32_t st = rng() % 5;
    bool stnull = rng() % 4 == 0;
    uint16_t lens[3] = {4, uint16_t(name.size()), uint16_t(stnull ? 0 : 4)};
    void *vals[3] = {&id, name.data(), &st};
    ASSERT_EQ(dbgrmdmir_insert_record(ctx(), m.rh, vals, lens), 1) << rt::newest_error(ctx());
    model.insert(std::to_string(id) + "|" + name + "|" + (stnull ? std::string("NULL") : std::to_string(st)));
  }
  uint32_t total = 0;
  dbgrmsmsd sd;
  dbgrmsm_init_sd(&sd);
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmsmhwm_hwm(ctx(), &sd, &m.rh->fref, &total); }), 0);
  dbgc_protect(ctx(), [&] { dbgrmsmfsd_free_sd(ctx(), &sd); });
  EXPECT_EQ(decode_all(ctx(), m, "RANDOM", total + 1), model);
}

}  // namespace
