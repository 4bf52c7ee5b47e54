// Space maps of relation files: sizing, layout, free pages, marks, growth
// (also on a full device and past a full map page), the page walk, dumps,
// and a crash in the middle of growth. A damaged map page ends a scan with
// an error instead of a walk past the end of the file.
#include "qt_paths.h"
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "diag/core/dbgc_up.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "osd/sskgfr.h"
#include "repository/rel_env.h"
#include "repository/rel_make.h"

namespace {

using rt::PageBuf;
using rt::Rel;

class Space : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  dbgc *ctx() { return repo.ctx(); }
  rt::Repo repo;
};

TEST_F(Space, FileSizeFromExpectedRowsAndRecordSize) {
  struct Case { uint32_t rows; uint16_t size; uint32_t pages; };
  const Case cases[] = {
      {0, 100, 16},                 // no expectation
      {10000, 100, 181 + 1 + 5},    // a = 75, 55 rows per page
      {20, 100, 10 + 1 + 5},        // at least 10 data pages
      {10000, 2, 10 + 1 + 5},       // records below 4 bytes
      {3000000, 4000, 1500000 + 47 + 5},   // a = 3000, 2 rows per page; 47 map pages
  };
  for (const Case &c : cases) {
    dbgrmmdrs rs{};
    rs.expected_rows = c.rows;
    rs.max_record_size = c.size;
    uint32_t pages = 0;
    dbgrmsmafs_adjust_file_size(&rs, &pages);
    EXPECT_EQ(pages, c.pages) << c.rows << " " << c.size;
  }
}

TEST_F(Space, NewFileLayout) {
  Rel rel(repo);
  rel.create(10000, 100);
  dbgrmsm m = rel.map(5);
  EXPECT_EQ(m.sbh.tp, 187u);
  // Five root key pages were handed out and marked after creation.
  EXPECT_EQ(m.sbh.hwm, 11u);
  EXPECT_EQ(m.sbh.nm, 1u);
  EXPECT_EQ(m.sbh.sp, 6u);
  EXPECT_EQ(m.sbh.cp, 181u);
  EXPECT_EQ(m.sbh.ldb, 0u);
  EXPECT_EQ(m.bitmap[0], 0x1F);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(rel.rs->root_dba[i], 6 + i);
  // The key pages carry a meta row for no key, their map page and
  // themselves as the tail; the rest are free pages.
  for (uint32_t p = 6; p < 187; ++p) {
    PageBuf b;
    ASSERT_TRUE(rel.read(p, &b, 0)) << p << rel.last_errors;
    EXPECT_EQ(b.b[2], p <= 10 ? DBGRM_KIND_KEY : DBGRM_KIND_FREE) << p;
    if (p > 10) continue;
    dbgrmblkpl l;
    dbgrmblkprmd_kp_rmd(b.b, &l);
    EXPECT_EQ(l.key_obj, -1);
    EXPECT_EQ(l.next, 0u);
    EXPECT_EQ(l.map, 5u);
    EXPECT_EQ(l.tail, p);
  }
  // Map layout alone, before any page is handed out.
  Rel raw(repo, "RAWMAP");
  ASSERT_EQ(raw.run([&] {
              dbgrmflof_open_file(ctx(), raw.fref(), DBGRMFL_CREATE, 8, DBGRM_ERR_EXISTS);
              dbgrmsmism_init_space_map(ctx(), raw.fref(), 187);
            }),
            0)
      << raw.last_errors;
  m = raw.map(5);
  EXPECT_EQ(m.sbh.ph.typ, DBGRM_KIND_MAP);
  EXPECT_EQ(m.sbh.ph.dba, 5u);
  EXPECT_EQ(m.sbh.tp, 187u);
  EXPECT_EQ(m.sbh.hwm, 6u);
  EXPECT_EQ(m.sbh.nm, 1u);
  EXPECT_EQ(m.sbh.sp, 6u);
  EXPECT_EQ(m.sbh.cp, 181u);
}

TEST_F(Space, SecondMapPageOfALargeFile) {
  Rel rel(repo);
  // The file is sparse: only the two map pages are written.
  ASSERT_EQ(rel.run([&] {
              dbgrmflof_open_file(ctx(), rel.fref(), DBGRMFL_CREATE, 8, DBGRM_ERR_EXISTS);
              dbgrmsmism_init_space_map(ctx(), rel.fref(), 32432);
            }),
            0)
      << rel.last_errors;
  dbgrmsm root = rel.map(5), second = rel.map(32422);
  EXPECT_EQ(root.sbh.cp, 32416u);
  EXPECT_EQ(root.sbh.nm, 2u);
  EXPECT_EQ(second.sbh.ph.dba, 32422u);
  EXPECT_EQ(second.sbh.tp, 32432u);
  EXPECT_EQ(second.sbh.hwm, 32423u);
  EXPECT_EQ(second.sbh.nm, 2u);
  EXPECT_EQ(second.sbh.sp, 32423u);
  EXPECT_EQ(second.sbh.cp, 9u);
}

TEST_F(Space, FreePagesComeFromTheMapThenTheHighWaterMark) {
  Rel rel(repo);
  rel.create();   // 16 pages, high-water mark 11
  dbgrmsmsd sd;
  dbgrmsm_init_sd(&sd);
  EXPECT_EQ(sd.root_blk_dba, 5u);
  EXPECT_EQ(sd.search_offset, -1);
  std::vector<uint32_t> got;
  ASSERT_EQ(rel.run([&] {
              for (int i = 0; i < 3; ++i) {
                uint32_t p = 0;
                dbgrmsmgfp_get_free_page(ctx(), rel.fref(), &sd, &p);
                dbgrmsmmpf_mark_page_full(ctx(), rel.fref(), &sd, p, 0);
                got.push_back(p);
              }
              dbgrmsmmpe_mark_page_empty(ctx(), rel.fref(), &sd, 7, 5);
            }),
            0)
      << rel.last_errors;
  dbgrmsmfsd_free_sd(ctx(), &sd);
  EXPECT_EQ(got, (std::vector<uint32_t>{11, 12, 13}));
  dbgrmsm m = rel.map(5);
  EXPECT_EQ(m.sbh.hwm, 14u);
  EXPECT_FALSE(Rel::bit(m, 7));
  EXPECT_TRUE(Rel::bit(m, 13));
  // A fresh descriptor finds the freed page first.
  dbgrmsm_init_sd(&sd);
  uint32_t p = 0;
  ASSERT_EQ(rel.run([&] { dbgrmsmgfp_get_free_page(ctx(), rel.fref(), &sd, &p); }), 0) << rel.last_errors;
  dbgrmsmfsd_free_sd(ctx(), &sd);
  EXPECT_EQ(p, 7u);
  // Marks outside what a map page covers are internal errors.
  dbgrmsm_init_sd(&sd);
  EXPECT_NE(rel.run([&] { dbgrmsmmpf_mark_page_full(ctx(), rel.fref(), &sd, 40, 5); }), 0);
  EXPECT_NE(rel.last_errors.find("dbgrmsmmp_mark_page_1"), std::string::npos) << rel.last_errors;
  EXPECT_NE(rel.run([&] { dbgrmsmmpf_mark_page_full(ctx(), rel.fref(), &sd, 40, 0); }), 0);
  EXPECT_NE(rel.last_errors.find("dbgrmsmmp_mark_page_3"), std::string::npos) << rel.last_errors;
  dbgrmsmfsd_free_sd(ctx(), &sd);
}

// The bitmap search against a bit-by-bit model: long runs of full pages
// (skipped whole words at a time) ending at every offset of a word, from
// every kind of start, under bounds from the cover and from the limit.
TEST(SpaceSearch, FirstClearBitMatchesAModel) {
  std::mt19937 rng(166);
  alignas(8) uint8_t page[DBGRM_PAGE_SIZE];
  uint8_t *bits = page + offsetof(dbgrmsm, bitmap);
  for (int round = 0; round < 3000; ++round) {
    memset(page, 0, sizeof page);
    dbgrmsmsbh h{};
    h.sp = 6;
    h.cp = 1 + rng() % (round % 3 == 0 ? uint32_t(DBGRM_MAP_COVER) : 700u);
    // Full from the start, then holes more or less often.
    uint32_t full = rng() % (h.cp + 1);
    for (uint32_t i = 0; i < h.cp; ++i)
      if (i < full || rng() % 8 != 0) bits[i / 8] = uint8_t(bits[i / 8] | (1u << (i % 8)));
    if (round % 5 == 0) memset(bits, 0xFF, (h.cp + 7) / 8);
    uint32_t limit = round % 2 ? h.sp + h.cp + 10 : h.sp + rng() % (h.cp + 2);
    int32_t start = round % 4 == 0 ? -1 : int32_t(rng() % (h.cp + 1));
    int64_t bound = uint64_t(h.sp) + h.cp < limit ? int64_t(h.cp) : int64_t(limit) - int64_t(h.sp);
    int32_t want = -1;
    for (int64_t i = start < 0 ? 0 : start; i < bound && want < 0; ++i)
      if (!(bits[i / 8] & (1u << (i % 8)))) want = int32_t(i);
    int32_t pos = start;
    int32_t found = dbgrmsmsm_search_map(page, &h, &pos, limit);
    ASSERT_EQ(found, want >= 0 ? 1 : 0) << "round " << round << " cp " << h.cp << " start " << start;
    if (found) {
      ASSERT_EQ(pos, want) << "round " << round << " cp " << h.cp << " start " << start;
    }
  }
}

TEST_F(Space, LastDataPageAndHighWaterMark) {
  Rel rel(repo);
  rel.create();
  dbgrmsmsd sd;
  dbgrmsm_init_sd(&sd);
  uint32_t last = 0, ldb = 0, after = 0;
  ASSERT_EQ(rel.run([&] {
              dbgrmsmhwm_hwm(ctx(), &sd, rel.fref(), &last);
              dbgrmsmhwm_ldb(ctx(), &sd, rel.fref(), &ldb, DBGRMSM_LDB_GET);
              uint32_t set = 12;
              dbgrmsmhwm_ldb(ctx(), &sd, rel.fref(), &set, DBGRMSM_LDB_SET);
              dbgrmsmfsd_free_sd(ctx(), &sd);
              dbgrmsmhwm_ldb(ctx(), &sd, rel.fref(), &after, DBGRMSM_LDB_GET);
            }),
            0)
      << rel.last_errors;
  dbgrmsmfsd_free_sd(ctx(), &sd);
  EXPECT_EQ(last, 10u);
  EXPECT_EQ(ldb, 10u);   // none yet: the last page in use
  EXPECT_EQ(after, 12u);
  EXPECT_EQ(rel.map(5).sbh.ldb, 12u);
}

TEST_F(Space, SegmentScanModes) {
  Rel rel(repo);
  rel.create();
  struct Case { int mode; uint32_t first, last; };
  const Case cases[] = {{DBGRMSM_SCAN_ALL, 6, 15}, {DBGRMSM_SCAN_USED, 6, 10}, {DBGRMSM_SCAN_DATA, 0, 0}};
  for (const Case &c : cases) {
    dbgrmsmsd sd;
    dbgrmsm_init_sd(&sd);
    std::vector<uint32_t> pages;
    ASSERT_EQ(rel.run([&] {
                uint32_t p;
                while (dbgrmsmss_scan_segment(ctx(), rel.fref(), &sd, &p, c.mode)) pages.push_back(p);
              }),
              0)
        << rel.last_errors;
    std::vector<uint32_t> want;
    for (uint32_t p = c.first; c.first && p <= c.last; ++p) want.push_back(p);
    EXPECT_EQ(pages, want) << c.mode;
    // A finished scan may not go on.
    uint32_t p;
    EXPECT_NE(rel.run([&] { dbgrmsmss_scan_segment(ctx(), rel.fref(), &sd, &p, c.mode); }), 0);
    EXPECT_NE(rel.last_errors.find("dbgrmsmss_scan_segment_1"), std::string::npos) << rel.last_errors;
    dbgrmsmfsd_free_sd(ctx(), &sd);
  }
}

TEST_F(Space, DataScanStartsAfterTheRootKeyPages) {
  Rel rel(repo);
  rel.create();
  dbgrmsmsd sd;
  dbgrmsm_init_sd(&sd);
  std::vector<uint32_t> pages;
  ASSERT_EQ(rel.run([&] {
              for (int i = 0; i < 2; ++i) {
                uint32_t p;
                dbgrmsmgfp_get_free_page(ctx(), rel.fref(), &sd, &p);
                dbgrmsmmpf_mark_page_full(ctx(), rel.fref(), &sd, p, 0);
              }
              dbgrmsmfsd_free_sd(ctx(), &sd);
              uint32_t p;
              while (dbgrmsmss_scan_segment(ctx(), rel.fref(), &sd, &p, DBGRMSM_SCAN_DATA)) pages.push_back(p);
            }),
            0)
      << rel.last_errors;
  dbgrmsmfsd_free_sd(ctx(), &sd);
  EXPECT_EQ(pages, (std::vector<uint32_t>{11, 12}));
}

TEST_F(Space, FormattingStopsOnTheTestSetting) {
  Rel rel(repo, "STOPPED");
  repo.hvd()->testflags = uint16_t(repo.hvd()->testflags | DBGR_TA_BLKINIT);
  repo.hvd()->testcount = 3;
  ASSERT_EQ(rel.run([&] {
              dbgrmflof_open_file(ctx(), rel.fref(), DBGRMFL_CREATE, 16, DBGRM_ERR_EXISTS);
              dbgrmsmism_init_space_map(ctx(), rel.fref(), 16);
            }),
            0)
      << rel.last_errors;
  EXPECT_EQ(rel.run([&] { dbgrmblibl_init_block_layer(ctx(), rel.rh); }), 48223);
  EXPECT_NE(rel.last_errors.find("STOPPED"), std::string::npos) << rel.last_errors;
  EXPECT_FALSE(repo.hvd()->testflags & DBGR_TA_BLKINIT);
  // Three pages were formatted before the stop.
  PageBuf b;
  EXPECT_TRUE(rel.read(8, &b, DBGRM_KIND_KEY));
  EXPECT_EQ(rel.disk(9)[0], 0);
}

// Fills the root map page: all 32416 pages covered and in use.
void fill_root(Rel &rel, uint32_t cp) {
  dbgrmsm m = rel.map(5);
  m.sbh.cp = cp;
  m.sbh.tp = 6 + cp;
  m.sbh.hwm = 6 + cp;
  memset(m.bitmap, 0, sizeof m.bitmap);
  for (uint32_t i = 0; i < cp; ++i) m.bitmap[i / 8] = uint8_t(m.bitmap[i / 8] | (1u << (i % 8)));
  std::vector<uint8_t> b(reinterpret_cast<uint8_t *>(&m), reinterpret_cast<uint8_t *>(&m) + sizeof m);
  memset(&b[8], 0, 6);   // no checksum: page 5 is not verified anyway
  rel.put_disk(5, b);
}

TEST_F(Space, FullLastMapPageGetsANewMapPage) {
  Rel rel(repo);
  rel.create();
  fill_root(rel, DBGRM_MAP_COVER);
  dbgrmsmsd sd;
  dbgrmsm_init_sd(&sd);
  uint32_t p = 0;
  ASSERT_EQ(rel.run([&] { dbgrmsmgfp_get_free_page(ctx(), rel.fref(), &sd, &p); }), 0) << rel.last_errors;
  dbgrmsmfsd_free_sd(ctx(), &sd);
  EXPECT_EQ(p, 32423u);   // the first page after the new map page
  dbgrmsm root = rel.map(5), second = rel.map(32422);
  EXPECT_EQ(root.sbh.nm, 2u);
  EXPECT_EQ(root.sbh.tp, 32422u + 1 + 100);
  EXPECT_EQ(root.sbh.hwm, 32424u);
  EXPECT_EQ(second.sbh.ph.typ, DBGRM_KIND_MAP);
  EXPECT_EQ(second.sbh.sp, 32423u);
  EXPECT_EQ(second.sbh.cp, 100u);
  PageBuf b;
  ASSERT_TRUE(rel.read(32522, &b, 0)) << rel.last_errors;
  EXPECT_EQ(b.b[2], DBGRM_KIND_FREE);
  // Marking that page goes to the second map page.
  dbgrmsm_init_sd(&sd);
  ASSERT_EQ(rel.run([&] { dbgrmsmmpf_mark_page_full(ctx(), rel.fref(), &sd, p, 0); }), 0) << rel.last_errors;
  dbgrmsmfsd_free_sd(ctx(), &sd);
  EXPECT_TRUE(Rel::bit(rel.map(32422), 32423));
}

// A device that takes pages below a limit only: a write reaching past it is
// cut short there, one starting at or past it fails. Writes of new pages
// (from page 16 on) are counted.
uint64_t g_limit;
uint32_t g_new_writes;
int limited_device(int, size_t *len, uint64_t offset) {
  if (offset >= 16 * DBGRM_PAGE_SIZE) ++g_new_writes;
  if (offset >= g_limit) return ENOSPC;
  if (offset + *len > g_limit) *len = size_t(g_limit - offset);
  return 0;
}

TEST_F(Space, GrowthStopsAtAFullDevice) {
  struct Case { uint32_t room; uint32_t page; int err; };
  const Case cases[] = {{37, 16, 0}, {0, 0, DBGRMSM_ERR_NOSPACE}, {150, 16, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.room);
    Rel rel(repo, c.room == 37 ? "FULL37" : c.room ? "FULL150" : "FULL0");
    rel.create();
    fill_root(rel, 10);   // pages 6..15 all in use
    g_limit = uint64_t(16 + c.room) * DBGRM_PAGE_SIZE;
    g_new_writes = 0;
    static const sskgfr_faults faults = {limited_device, nullptr, nullptr, nullptr};
    const sskgfr_faults *old = sskgfr_set_faults(&faults);
    dbgrmsmsd sd;
    dbgrmsm_init_sd(&sd);
    uint32_t p = 0;
    int err = rel.run([&] { dbgrmsmgfp_get_free_page(ctx(), rel.fref(), &sd, &p); });
    sskgfr_set_faults(old);
    dbgrmsmfsd_free_sd(ctx(), &sd);
    EXPECT_EQ(err, c.err) << rel.last_errors;
    uint32_t added = c.room > 100 ? 100 : c.room;
    dbgrmsm m = rel.map(5);
    EXPECT_EQ(m.sbh.cp, 10 + added);
    EXPECT_EQ(m.sbh.tp, 16 + added);
    if (!c.err) {
      EXPECT_EQ(p, c.page);
    }
    // With room for all of them, the hundred new pages go out in a few
    // runs, not a write per page.
    if (c.room > 100) {
      EXPECT_LE(g_new_writes, 4u);
    }
    // A full device alone is no error once pages were added; with none the
    // device error is not left behind 48217 either.
    if (c.err) {
      EXPECT_EQ(rel.last_errors.find("48124"), std::string::npos) << rel.last_errors;
    }
  }
}

std::string &g_out = rt::printed();
constexpr auto capture = &rt::print_capture;

TEST_F(Space, DumpsPrintMapsAndRuns) {
  Rel rel(repo);
  rel.create();
  dbgrmsmsd sd;
  dbgrmsm_init_sd(&sd);
  ASSERT_EQ(rel.run([&] {
              for (int i = 0; i < 4; ++i) {
                uint32_t p;
                dbgrmsmgfp_get_free_page(ctx(), rel.fref(), &sd, &p);
                dbgrmsmmpf_mark_page_full(ctx(), rel.fref(), &sd, p, 0);
              }
              dbgrmsmmpe_mark_page_empty(ctx(), rel.fref(), &sd, 11, 0);
              dbgrmsmmpe_mark_page_empty(ctx(), rel.fref(), &sd, 12, 0);
            }),
            0)
      << rel.last_errors;
  dbgrmsmfsd_free_sd(ctx(), &sd);
  dbgc_printf_fn old = ctx()->printf_out;
  ctx()->printf_out = capture;
  g_out.clear();
  ASSERT_EQ(rel.run([&] { dbgrmsmdsm_dump_space_maps(ctx(), rel.fref()); }), 0) << rel.last_errors;
  ctx()->printf_out = old;
  EXPECT_EQ(g_out,
            "root blk = 5\n"
            "root sbh dump\n"
            "tp = 16\thwm = 15\tldb = 0\tcp = 10\tsp = 6\tnm = 1\n"
            "allocated range [start = 0x00000006 end = 0x0000000b]\n"
            "allocated range [start = 0x0000000d end = 0x0000000f]\n");
}

// get/mark/free against a model of the used pages.
TEST_F(Space, RandomisedAgainstAModel) {
  Rel rel(repo);
  rel.create();
  std::set<uint32_t> used = {6, 7, 8, 9, 10};
  uint32_t hwm = 11, tp = 16;
  std::mt19937 rng(36);
  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE(step);
    dbgrmsmsd sd;
    dbgrmsm_init_sd(&sd);
    bool take = used.size() < 8 || rng() % 3 != 0;
    uint32_t p = 0;
    if (take) {
      uint32_t want = 0;
      for (uint32_t q = 6; q < hwm && !want; ++q)
        if (!used.count(q)) want = q;
      if (!want) {
        if (hwm == tp) tp += 100;
        want = hwm++;
      }
      ASSERT_EQ(rel.run([&] {
                  dbgrmsmgfp_get_free_page(ctx(), rel.fref(), &sd, &p);
                  dbgrmsmmpf_mark_page_full(ctx(), rel.fref(), &sd, p, 0);
                }),
                0)
          << rel.last_errors;
      EXPECT_EQ(p, want);
      used.insert(p);
    } else {
      auto it = used.begin();
      std::advance(it, long(rng() % used.size()));
      p = *it;
      ASSERT_EQ(rel.run([&] { dbgrmsmmpe_mark_page_empty(ctx(), rel.fref(), &sd, p, 0); }), 0) << rel.last_errors;
      used.erase(it);
    }
    dbgrmsmfsd_free_sd(ctx(), &sd);
    dbgrmsm m = rel.map(5);
    ASSERT_EQ(m.sbh.hwm, hwm);
    ASSERT_EQ(m.sbh.tp, tp);
    for (uint32_t q = 6; q < tp; ++q) ASSERT_EQ(Rel::bit(m, q), used.count(q) == 1) << q;
  }
}

// What a writer killed at any moment may leave of the maps. The high-water
// mark is one for the whole file: past a full map page it lies in a later
// map's cover, so it is checked against the last map's. Every map page is
// in its place and covers formatted pages within the total, each but the
// last full; no page at or past the mark is in use; and the engine's own
// walk takes every map head. Pages below `from` were laid out by the test
// in the map alone, not written.
void expect_sound_maps(Rel &rel, uint32_t from = 0) {
  dbgrmsm root = rel.map(5);
  ASSERT_GE(root.sbh.nm, 1u);
  const uint32_t hwm = root.sbh.hwm, tp = root.sbh.tp;
  for (uint32_t i = 0; i < root.sbh.nm; ++i) {
    SCOPED_TRACE(i);
    const uint32_t no = DBGRM_MAP_PAGE + i * DBGRM_MAP_STRIDE;
    dbgrmsm m = i ? rel.map(no) : root;
    ASSERT_EQ(m.sbh.ph.typ, DBGRM_KIND_MAP);
    ASSERT_EQ(m.sbh.sp, no + 1);
    ASSERT_LE(m.sbh.sp + m.sbh.cp, tp);
    if (i + 1 < root.sbh.nm) {
      ASSERT_EQ(m.sbh.cp, uint32_t(DBGRM_MAP_COVER));
    } else {
      ASSERT_LE(hwm, m.sbh.sp + m.sbh.cp);
    }
    for (uint32_t p = m.sbh.sp < from ? from : m.sbh.sp; p < m.sbh.sp + m.sbh.cp; ++p) {
      PageBuf b;
      ASSERT_TRUE(rel.read(p, &b, 0)) << p << rel.last_errors;
      ASSERT_EQ(b.b[2], p <= 10 ? DBGRM_KIND_KEY : DBGRM_KIND_FREE) << p;
      // Pages at or above the high-water mark were never handed out.
      if (p >= hwm) {
        ASSERT_FALSE(Rel::bit(m, p)) << p;
      }
    }
  }
  ASSERT_EQ(rel.run([&] { dbgrmsmdsm_dump_space_maps(rel.ctx(), rel.fref()); }), 0) << rel.last_errors;
}

// A writer killed at any moment while it hands out pages and grows the
// file leaves a file whose maps only cover pages that were written.
TEST_F(Space, KilledDuringGrowthLeavesCoveredPagesFormatted) {
  Rel rel(repo);
  rel.create();
  std::mt19937 rng(5);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A process of its own, with its own context on the same repository.
      dup2(fds[1], 1);
      close(fds[0]);
      std::string prog = std::string(QUILL_FIXTURE_DIR) + "/relgrow", base = repo.base();
      char *args[] = {prog.data(), base.data(), const_cast<char *>("TESTREL"), nullptr};
      execv(args[0], args);
      _exit(1);
    }
    close(fds[1]);
    char ready[16] = {};
    ASSERT_EQ(read(fds[0], ready, 6), 6);
    close(fds[0]);
    // Growth writes 100 pages: most rounds end inside it, the last one
    // lets it finish.
    usleep(round == 5 ? 1500000 : 10000 + rng() % 300000);
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    expect_sound_maps(rel);
  }
  // The writer got as far as growing the file.
  EXPECT_GT(rel.map(5).sbh.tp, 16u);
}

// Counts the writes of a child and ends it, as a kill would, before the
// chosen one.
int g_cut_at, g_writes;
int cut_device(int, size_t *, uint64_t) {
  if (++g_writes == g_cut_at) _exit(9);
  return 0;
}

// Growth under a later map page writes the new pages, the root's total and
// that map's cover: cut before each of those writes, the file keeps maps
// a reader takes, and the next growth hands out the same first new page
// and leaves the total at the end of the last map's cover.
TEST_F(Space, GrowthUnderALaterMapCutBeforeEachWrite) {
  const uint32_t second = DBGRM_MAP_PAGE + DBGRM_MAP_STRIDE, first_new = second + 1 + 100;
  bool finished = false;
  for (int cut = 1; !finished && cut < 40; ++cut) {
    SCOPED_TRACE(cut);
    const std::string name = "CUT" + std::to_string(cut);
    Rel rel(repo, name.c_str());
    rel.create();
    fill_root(rel, DBGRM_MAP_COVER);
    // The second map page and its first hundred pages, all in use.
    for (int i = 0; i < 100; ++i) {
      dbgrmsmsd sd;
      dbgrmsm_init_sd(&sd);
      int err = rel.run([&] {
        uint32_t p = 0;
        dbgrmsmgfp_get_free_page(ctx(), rel.fref(), &sd, &p);
        dbgrmsmmpf_mark_page_full(ctx(), rel.fref(), &sd, p, 0);
      });
      dbgrmsmfsd_free_sd(ctx(), &sd);
      ASSERT_EQ(err, 0) << rel.last_errors;
    }
    ASSERT_EQ(rel.map(5).sbh.hwm, first_new);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      g_cut_at = cut;
      g_writes = 0;
      static const sskgfr_faults faults = {cut_device, nullptr, nullptr, nullptr};
      sskgfr_set_faults(&faults);
      dbgrmsmsd sd;
      dbgrmsm_init_sd(&sd);
      uint32_t p = 0;
      int err = rel.run([&] { dbgrmsmgfp_get_free_page(ctx(), rel.fref(), &sd, &p); });
      _exit(err ? 3 : p == first_new ? 0 : 4);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st)) << st;
    ASSERT_TRUE(WEXITSTATUS(st) == 9 || WEXITSTATUS(st) == 0) << WEXITSTATUS(st);
    finished = WEXITSTATUS(st) == 0;
    expect_sound_maps(rel, second + 1);
    dbgrmsmsd sd;
    dbgrmsm_init_sd(&sd);
    uint32_t p = 0;
    ASSERT_EQ(rel.run([&] { dbgrmsmgfp_get_free_page(ctx(), rel.fref(), &sd, &p); }), 0) << rel.last_errors;
    dbgrmsmfsd_free_sd(ctx(), &sd);
    EXPECT_EQ(p, first_new);
    dbgrmsm r = rel.map(5), m = rel.map(second);
    EXPECT_EQ(m.sbh.cp, 200u);
    EXPECT_EQ(r.sbh.tp, m.sbh.sp + m.sbh.cp);
    expect_sound_maps(rel, second + 1);
  }
  EXPECT_TRUE(finished);
}

// Bytes that went to trace files through the trace-file output.
size_t g_trace_bytes = 0;
void count_trace(dbgc *, const char *, size_t len) { g_trace_bytes += len; }

uint64_t dir_bytes(const std::string &dir) {
  uint64_t n = 0;
  std::error_code ec;
  for (auto &e : std::filesystem::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) n += e.file_size(ec);
  return n;
}

// A relation whose map page is damaged on disk in several ways: a full
// scan ends with the map's error number at once, and the trace stays
// small. Map pages carry no checksum, so the head is all there is to check.
TEST_F(Space, DamagedMapPageEndsAScanWithAnError) {
  struct Case {
    const char *what;
    std::function<void(std::vector<uint8_t> &map, off_t *truncate_to)> damage;
  };
  const Case cases[] = {
      {"bytes 20..59 flipped",
       [](std::vector<uint8_t> &m, off_t *) {
         for (int i = 20; i < 60; ++i) m[size_t(i)] ^= 0xFF;
       }},
      {"totals and high-water mark past the end of the file",
       [](std::vector<uint8_t> &m, off_t *) {
         dbgrmsmsbh h;
         memcpy(&h, m.data(), sizeof h);
         h.tp = h.hwm = 4000000;
         h.cp = DBGRM_MAP_COVER;
         memcpy(m.data(), &h, sizeof h);
       }},
      {"high-water mark above the total",
       [](std::vector<uint8_t> &m, off_t *) {
         dbgrmsmsbh h;
         memcpy(&h, m.data(), sizeof h);
         h.hwm = h.tp + 5000;
         memcpy(m.data(), &h, sizeof h);
       }},
      {"file cut short behind the map",
       [](std::vector<uint8_t> &, off_t *cut) { *cut = off_t(12) * DBGRM_PAGE_SIZE; }},
  };
  auto old_put = dbgc_hook.trcfile_put;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    rt::Made m(repo);
    (void)dbgrmmddr_destroy_relation_full(ctx(), "DAMAGED", DBGRMMD_DF_SET, nullptr);
    repo.take_errors();
    ASSERT_EQ(m.fields({{"A", 4, 4}, {"PAD", 9, 200}}), "");
    ASSERT_EQ(m.create("DAMAGED"), "");
    ASSERT_EQ(m.open("DAMAGED"), "");
    std::string pad(150, 'p');
    for (int32_t a = 0; a < 100; ++a) {
      void *vals[2] = {&a, pad.data()};
      uint16_t lens[2] = {4, uint16_t(pad.size())};
      ASSERT_EQ(dbgrmdmir_insert_record(ctx(), m.rh, vals, lens), 1) << rt::newest_error(ctx());
    }
    m.close();
    std::vector<uint8_t> map = m.page("DAMAGED", DBGRM_MAP_PAGE);
    off_t cut = -1;
    c.damage(map, &cut);
    m.put_page("DAMAGED", DBGRM_MAP_PAGE, map);
    if (cut >= 0) {
      ASSERT_EQ(truncate(m.path("DAMAGED").c_str(), cut), 0);
    }

    uint64_t trace_before = dir_bytes(repo.home() + "/trace");
    g_trace_bytes = 0;
    dbgc_hook.trcfile_put = count_trace;
    auto t0 = std::chrono::steady_clock::now();
    std::string err;
    int rows = 0;
    dbgrmmdrh *rh = nullptr;
    if (!dbgrmmdora_open_record_access_full(ctx(), "DAMAGED", &rh, DBGRMMD_READ, nullptr, nullptr, nullptr,
                                            DBGRMMD_OF_STORED, nullptr)) {
      err = rt::newest_error(ctx());
    } else {
      int32_t a = 0;
      char pbuf[201] = {};
      uint16_t lens[2] = {};
      void *vals[2] = {&a, pbuf};
      if (dbgc_protect(ctx(), [&] {
            dbgrmmddb_define_buffers(ctx(), rh, vals, lens);
            dbgrmqmis_init_scan(ctx(), rh);
          }))
        err = rt::newest_error(ctx());
      while (err.empty() && rows <= 1000) {
        uint32_t res = 0;
        if (!dbgrmqmf_fetch(ctx(), rh, &res, nullptr)) err = rt::newest_error(ctx());
        else if (res & DBGRMQM_EOD) break;
        else ++rows;
      }
      dbgc_protect(ctx(), [&] { dbgrmqmcs_close_scan(ctx(), rh, 0); });
      dbgrmmdcra_close_record_access(ctx(), &rh, 1);
      repo.take_errors();
    }
    auto took = std::chrono::steady_clock::now() - t0;
    dbgc_hook.trcfile_put = old_put;
    EXPECT_EQ(err.substr(0, 6), "48294(") << err << " after " << rows << " rows";
    EXPECT_LT(took, std::chrono::seconds(20));  // far below a scan of the millions of pages claimed
    EXPECT_LT(g_trace_bytes, 64u * 1024);
    EXPECT_LT(dir_bytes(repo.home() + "/trace") - trace_before, 256u * 1024);
  }
}

}  // namespace
