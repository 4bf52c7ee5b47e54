// Update and delete of the current row: in place and by move (the moved
// row keeps its address), key ranges widened only where a key leaves
// them, emptied pages returned, and the refusals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>

#include "diag/home/dbgr.h"
#include "diag/home/dbgrf.h"
#include "diag/home/dbgrfr.h"
#include "diag/repository/engine/dbgrmqmss.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "repository/xact_env.h"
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


namespace {

// Random inserts, growing (moving) updates and deletes inside transactions
// that commit or roll back; after every round full scans match a model,
// and so do keyed queries, through a fresh handle and through the writing
// handle that stayed open across rollbacks.
TEST_F(Update, RandomChangesUnderCommitAndRollback) {
  xt::set_next_seq(ctx(), 5000);
  // A relation of the catalogue: transactions know it by its number. The
  // test's own layout replaces the one the home's set-up made.
  ASSERT_EQ(dbgrmmddr_destroy_relation_full(ctx(), "INCIDENT", DBGRMMD_DF_SET, nullptr), 1) << repo.take_errors();
  Tab tab(repo, "INCIDENT", 3000, true, xt::objid_of(ctx(), "INCIDENT"));
  tab.m.close();
  H h(ctx(), "INCIDENT", DBGRMMD_WRITE);
  ASSERT_TRUE(h.ok) << rt::newest_error(ctx());
  std::mt19937 rng(42);
  std::map<uint32_t, Rec> model;
  uint32_t next_id = 1;
  // The row by a full scan (an OR keeps the key out of it).
  auto find = [&](uint32_t id) {
    std::string pred = "ID = " + std::to_string(id) + " or ID = " + std::to_string(id);
    if (!dbgrmqmrq_reset_query_full(ctx(), h.rh, 1)) return false;
    if (!dbgrmqmp_predicate(ctx(), h.rh, pred.c_str(), DBGRME_CANNED_NONE)) return false;
    return h.next() == 1 && h.id == id;
  };
  for (int round = 0; round < 12; ++round) {
    dbgrmxcxh *xh = nullptr;
    ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), &xh, nullptr), 1) << rt::newest_error(ctx());
    ctx()->rel_xaction = xh;
    std::map<uint32_t, Rec> next = model;
    for (int op = 0; op < 25; ++op) {
      uint32_t kind = rng() % 3;
      if (kind == 0 || next.empty()) {
        Rec r{next_id++, int32_t(rng() % 100) - 50, "n", size_t(rng() % 400)};
        h.set(r);
        void *vals[4] = {&h.id, &h.v, h.t, h.pad.data()};
        ASSERT_EQ(dbgrmdmir_insert_record(ctx(), h.rh, vals, h.lens), 1) << rt::newest_error(ctx());
        next[r.id] = r;
        continue;
      }
      auto it = next.begin();
      std::advance(it, long(rng() % next.size()));
      uint32_t id = it->first;
      ASSERT_TRUE(find(id)) << id << " " << rt::newest_error(ctx());
      if (kind == 1) {
        Rec r{id, int32_t(rng() % 100), "u", size_t(rng() % 2900)};
        h.set(r);
        ASSERT_EQ(dbgrmdmur_update_record(ctx(), h.rh), 1) << rt::newest_error(ctx());
        next[id] = r;
      } else {
        ASSERT_EQ(dbgrmdmdr_delete_record(ctx(), h.rh, 0), 1) << rt::newest_error(ctx());
        next.erase(id);
      }
    }
    bool commit = rng() % 3 != 0;
    auto **cur = reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction);
    ASSERT_EQ(dbgrmxcct_commit_transaction_real(ctx(), cur, commit ? DBGRMXC_COMMIT : DBGRMXC_ROLLBACK), 1)
        << rt::newest_error(ctx());
    if (commit) model = next;
    H r(ctx(), "INCIDENT");
    std::vector<Rec> all = r.all();
    std::sort(all.begin(), all.end());
    std::vector<Rec> want;
    for (auto &kv : model) want.push_back(kv.second);
    ASSERT_EQ(all, want) << "round " << round << (commit ? " commit" : " rollback");
    // A window of ids, and every id: the key must find each committed row.
    uint32_t from = rng() % next_id;
    for (auto [lo, hi] : {std::pair{from, from + 20}, std::pair{0u, next_id}}) {
      H k(ctx(), "INCIDENT");
      std::string pred = "ID >= " + std::to_string(lo) + " and ID < " + std::to_string(hi);
      ASSERT_EQ(dbgrmqmp_predicate(ctx(), k.rh, pred.c_str(), DBGRME_CANNED_NONE), 1);
      std::vector<Rec> got = k.all();
      std::sort(got.begin(), got.end());
      std::vector<Rec> sub;
      for (auto &kv : model)
        if (kv.first >= lo && kv.first < hi) sub.push_back(kv.second);
      EXPECT_EQ(got, sub) << pred << " round " << round;
      EXPECT_TRUE(k.scan()->flags & DBGRMQM_SF_KEY);
      // The same through the handle that made and undid the changes.
      ASSERT_EQ(dbgrmqmrq_reset_query_full(ctx(), h.rh, 1), 1) << rt::newest_error(ctx());
      ASSERT_EQ(dbgrmqmp_predicate(ctx(), h.rh, pred.c_str(), DBGRME_CANNED_NONE), 1);
      std::vector<Rec> own = h.all();
      std::sort(own.begin(), own.end());
      EXPECT_EQ(own, sub) << pred << " round " << round;
    }
  }
}

}  // namespace

namespace {

// Deleting rows with their files: a regular file inside the home goes; a
// link, a path through "..", and a file outside the home stay, and the
// row is deleted all the same.
TEST_F(Update, DeleteRemovesOnlyFilesInsideTheHome) {
  rt::Made m(repo);
  ASSERT_EQ(m.fields({{"ID", 3, 4}, {"BF", 11, 808}}), "");
  ASSERT_EQ(m.create("FILES"), "");
  ASSERT_EQ(m.open("FILES"), "");
  std::string outside = repo.home() + "/../../../../outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  auto handle = [&](const char *sub, const char *name) {
    // sub: a directory below the service directory, or null.
    filehdl fh;
    dbgrfifh_init_filehdl(ctx(), &fh);
    EXPECT_EQ(dbgrfspsda_set_pathinfo_svctypediralt(ctx(), &fh.location.path, DBGR_SVC_TRACE, sub ? 1 : 0, sub,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr),
              1);
    EXPECT_EQ(dbgrfsff_set_fileinfo_fullname(ctx(), &fh.location.file, name), 1);
    return fh;
  };
  auto phys = [&](filehdl &fh) {
    char buf[600] = {};
    EXPECT_EQ(dbgrfgfpf_get_fileloc_pathfilename(ctx(), &fh.location, buf, 512, 1, 0, 0), 1);
    return std::string(buf);
  };
  auto touch = [](const std::string &p) {
    int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd >= 0) close(fd);
    return fd >= 0;
  };
  auto exists = [](const std::string &p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
  };
  // A regular file of the home goes with its row.
  filehdl fh = handle(nullptr, "gone.trc");
  std::string gone = phys(fh);
  ASSERT_TRUE(touch(gone)) << gone;
  uint32_t n = 1;
  void *vals[2] = {&n, &fh};
  uint16_t lens[2] = {4, sizeof fh};
  ASSERT_EQ(dbgrmdmir_insert_record(ctx(), m.rh, vals, lens), 1) << rt::newest_error(ctx());
  m.close();
  {
    H h(ctx(), "FILES", DBGRMMD_WRITE);
    uint32_t got = 0;
    filehdl back;
    void *bv[2] = {&got, &back};
    uint16_t bl[2] = {};
    dbgrmmddb_define_buffers(ctx(), h.rh, bv, bl);
    ASSERT_EQ(h.next(), 1) << h.err;
    ASSERT_EQ(dbgrmdmdr_delete_record(ctx(), h.rh, 1), 1) << rt::newest_error(ctx());
    EXPECT_EQ(h.next(), 0);
  }
  EXPECT_FALSE(exists(gone));
  // Stored references that must not remove anything: a link in the home,
  // a path leaving the home, a path outside it.
  std::string trace_dir = gone.substr(0, gone.rfind('/'));
  std::string target = outside + "/target.trc", victim = outside + "/victim.trc";
  ASSERT_TRUE(touch(target));
  ASSERT_TRUE(touch(victim));
  ASSERT_EQ(symlink(target.c_str(), (trace_dir + "/link.trc").c_str()), 0);
  std::string texts[] = {
      "<HVD_HOME>/trace/link.trc#0",
      "<HVD_HOME>/trace/../../../../../outside/victim.trc#0",
      victim + "#0",
  };
  ASSERT_EQ(m.open("FILES"), "");
  for (const std::string &t : texts) {
    const uint8_t *cols[2] = {reinterpret_cast<const uint8_t *>(&n), reinterpret_cast<const uint8_t *>(t.data())};
    uint16_t cl[2] = {4, uint16_t(t.size())};
    uint8_t nulls[1] = {0};
    EXPECT_EQ(dbgc_protect(ctx(), [&] { dbgrmdmrf_remove_files(ctx(), m.rh, cols, cl, nulls, 2); }), 0)
        << t << rt::newest_error(ctx());
    EXPECT_EQ(kgetop(ctx()->gp), 0) << t;
  }
  EXPECT_TRUE(exists(trace_dir + "/link.trc"));
  EXPECT_TRUE(exists(target));
  EXPECT_TRUE(exists(victim));
}

}  // namespace
