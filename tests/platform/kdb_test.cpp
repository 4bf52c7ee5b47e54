// Page bodies: formatting, rows, directories, compaction, the check, the
// dump and key-image order.
#include "platform/kdb/kdb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

int16_t rd16(const uint8_t *p) { int16_t v; memcpy(&v, p, 2); return v; }
void wr16(uint8_t *p, int v) { int16_t x = int16_t(v); memcpy(p, &x, 2); }

struct Lines {
  std::vector<std::string> v;
  static void add(void *ctx, const char *line) { static_cast<Lines *>(ctx)->v.push_back(line); }
  std::string all() const {
    std::string s;
    for (const std::string &l : v) s += l + "\n";
    return s;
  }
};

// A body and the engine's side of a row insert and delete: the free-space
// counters are kept by the caller, as the relation store does.
class Body {
 public:
  Body() : b_(KDB_BODY), scratch_(KDB_BODY) { ktb4frm(b_.data(), 1, KDB_BODY); }
  uint8_t *body() { return b_.data(); }
  uint8_t *dh() { return b_.data() + kdbdhoff(b_.data()); }
  int fld(int off) { return rd16(dh() + off); }
  int avail() { return fld(10); }

  // Inserts a row of one column; returns its slot, or -1 when it does not fit.
  int insert(int table, const std::string &val, uint8_t flag = 0x6C) {
    uint16_t len = uint16_t(val.size());
    const uint8_t *col = reinterpret_cast<const uint8_t *>(val.data());
    uint32_t size = kdrrsz(flag, 1, &len, nullptr);
    int ntab = int8_t(dh()[1]);
    int need = int(size) + (table < ntab ? (kdbfrt(dh(), table) ? 0 : 2) : (table - ntab) * 4 + 6);
    if (avail() < need) return -1;
    if (fld(8) - fld(6) < need) {
      EXPECT_EQ(kdb4cpss(body(), table, -1, KDB_BODY, nullptr, 1, scratch_.data()), 0);
      ++compactions;
    }
    int slot = kdbfri(dh(), table, 0);
    EXPECT_EQ(kdb4mpe0(body(), table, slot, 1, 0, KDB_BODY, nullptr, 1, scratch_.data()), 0);
    // Until the row is written its entry names bytes that are no row yet:
    // the data header is found once, as the store does.
    uint8_t *h = dh();
    int end = rd16(h + 8) - int(size);
    wr16(h + 8, end);
    wr16(h + 10, rd16(h + 10) - int(size));
    wr16(h + 12, rd16(h + 12) - int(size));
    int hl = kdbdhlen(h);
    int first = rd16(h + hl + 4 * table);
    wr16(h + hl + 4 * int8_t(h[1]) + 2 * (first + slot), end);
    kdrhd head{flag, 0, 1, 0, 0};
    EXPECT_EQ(kdrwri(h + end, &head, 0, &col, &len, nullptr), size);
    return slot;
  }
  const uint8_t *row(int table, int slot) {
    int hl = kdbdhlen(dh());
    int ntab = int8_t(dh()[1]);
    if (table >= ntab || slot >= rd16(dh() + hl + 4 * table + 2)) return nullptr;
    int off = rd16(dh() + hl + 4 * ntab + 2 * (rd16(dh() + hl + 4 * table) + slot));
    return off < fld(8) ? nullptr : dh() + off;
  }
  void remove(int table, int slot) {
    uint32_t len = kdr9igtl(row(table, slot), 0);
    wr16(dh() + 10, fld(10) + int(len));
    wr16(dh() + 12, fld(12) + int(len));
    int16_t s = int16_t(slot);
    int32_t bad = -1;
    ASSERT_EQ(kdb4mrd(dh(), table, &s, 1, &bad), 0);
  }
  std::string value(int table, int slot) {
    const uint8_t *r = row(table, slot);
    if (!r) return "<none>";
    const uint8_t *cols[KDR_MAXCOLS];
    uint16_t lens[KDR_MAXCOLS];
    kdrhd h;
    EXPECT_EQ(kdrrea2(dh(), r, &h, 0, cols, lens, nullptr, nullptr, 0, 0), 1);
    return std::string(reinterpret_cast<const char *>(cols[0]), lens[0]);
  }
  int check(Lines *l = nullptr) {
    return kdb4chk1(body(), 0, 10, KDB_BODY, l, nullptr, l ? &Lines::add : nullptr);
  }
  int compactions = 0;

 private:
  std::vector<uint8_t> b_, scratch_;
};

TEST(DataBlock, FormattedBodyHasTheLayoutTheStoreReads) {
  Body b;
  // One transaction slot: the data header at body offset 48 (page 68).
  EXPECT_EQ(b.body()[16], 1);
  EXPECT_EQ(kdbdhoff(b.body()), 48u);
  EXPECT_EQ(b.fld(6), 14);
  EXPECT_EQ(b.fld(8), 4028);
  EXPECT_EQ(b.avail(), 4014);
  EXPECT_EQ(b.fld(12), 4014);
  EXPECT_EQ(int8_t(b.dh()[1]), 0);
  EXPECT_EQ(b.check(), 0);
  // An extension after the slots moves the data header by its length + 8.
  std::vector<uint8_t> x(KDB_BODY);
  ktb4frm(x.data(), 2, KDB_BODY);
  x[18] |= 0x20;
  wr16(x.data() + 24 + 48 + 4, 16);
  uint8_t *xdh = x.data() + 24 + 48 + 16 + 8;
  wr16(xdh + 6, 14);
  wr16(xdh + 8, KDB_BODY - 96);
  EXPECT_EQ(kdbdhoff(x.data()), 24u + 48 + 16 + 8);
  // Extended data header lengths.
  uint8_t dh[32] = {0x40};
  dh[21] = 0x20;
  EXPECT_EQ(kdbdhlen(dh), 22u);
  dh[21] = 0x10;
  dh[20] = 3;
  dh[19] = 2;
  EXPECT_EQ(kdbdhlen(dh), (3u * 2 + 2 * 2 + 23) & ~1u);
}

TEST(DataBlock, RowSizesTheStoreCountsWith) {
  // The data page meta row: 6 columns of 2 and 5 x 6 bytes is 57 bytes.
  uint8_t c0[2] = {0xff, 0xff}, ck[6] = {1, 0, 0, 0, 0, 0};
  const uint8_t *cols[6] = {c0, ck, ck, ck, ck, ck};
  uint16_t lens[6] = {2, 6, 6, 6, 6, 6};
  uint8_t buf[4096];
  kdrhd meta{0xAC, 0, 6, 0, 0};
  EXPECT_EQ(kdrwri(buf, &meta, 0, cols, lens, nullptr), 57u);
  EXPECT_EQ(kdr9igtl(buf, 0), 57u);
  EXPECT_EQ(kdrsrc(buf, 3, 1), 1);
  EXPECT_EQ(kdrsrc(buf, 3, 1), 2);
  kdrhd back;
  kdrrrh2(buf, &back, 0, 0);
  EXPECT_EQ(back.mcnt, 2);
  // Range entries: |min| + |max| + 1 or 3 per image + 8, the 3 from 251 bytes.
  for (uint16_t n : {1, 250, 251, 2000}) {
    std::vector<uint8_t> img(n, 0x41);
    uint8_t dba[4] = {9, 0, 0, 0};
    const uint8_t *rc[3] = {img.data(), img.data(), dba};
    uint16_t rl[3] = {n, n, 4};
    kdrhd key{0x2C, 0, 3, 0, 0};
    uint32_t want = 2u * n + 2 * (n < 251 ? 1 : 3) + 8;
    std::vector<uint8_t> out(8192);
    EXPECT_EQ(kdrwri(out.data(), &key, 0, rc, rl, nullptr), want) << n;
    EXPECT_EQ(kdr9igtl(out.data(), 0), want) << n;
    EXPECT_EQ(kdrrsz(0x2C, 3, rl, nullptr), want);
    const uint8_t *dc[3];
    uint16_t dl[3];
    ASSERT_EQ(kdrrea2(nullptr, out.data(), nullptr, 3, dc, dl, nullptr, nullptr, 0, 0), 3);
    EXPECT_EQ(dl[0], n);
    EXPECT_EQ(memcmp(dc[2], dba, 4), 0);
  }
  // NULL columns: one byte, flagged in the bitmap.
  const uint8_t *nc[3] = {c0, nullptr, c0};
  uint16_t nl[3] = {2, 0, 2};
  kdrhd rec{0x6C, 0, 3, 0, 0};
  EXPECT_EQ(kdrwri(buf, &rec, 0, nc, nl, nullptr), 4u + 3 + 1 + 3);
  uint8_t nulls[1];
  ASSERT_EQ(kdrrea2(nullptr, buf, nullptr, 0, nc, nl, nulls, nullptr, 0, 0), 3);
  EXPECT_EQ(nulls[0], 0x2);
  // A head rewritten alone is the head's length.
  kdrhd small{0x2C, 0, 0, 0, 0};
  kdrwrih(buf, &small, 0);
  EXPECT_EQ(kdr9igtl(buf, 0), uint32_t(kdrhln[0x2C]));
}

TEST(DataBlock, RandomInsertDeleteCompactAgreesWithAModel) {
  std::mt19937 rng(20261214);
  Body b;
  std::map<std::pair<int, int>, std::string> model;
  for (int step = 0; step < 3000; ++step) {
    int table = int(rng() % 2);
    bool del = !model.empty() && rng() % 100 < 45;
    if (del) {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      b.remove(it->first.first, it->first.second);
      model.erase(it);
    } else {
      std::string v(1 + rng() % (rng() % 10 == 0 ? 400 : 40), char('a' + rng() % 26));
      int slot = b.insert(table, v);
      if (slot < 0) continue;
      ASSERT_EQ(model.count({table, slot}), 0u) << "slot handed out twice at step " << step;
      model[{table, slot}] = v;
    }
    if (step % 50 == 0 || del) {
      Lines l;
      ASSERT_EQ(b.check(&l), 0) << "step " << step << "\n" << l.all();
    }
    if (step % 97 == 0) {
      for (const auto &kv : model) ASSERT_EQ(b.value(kv.first.first, kv.first.second), kv.second);
      // A free slot of a table is what the next insert gets.
      ASSERT_EQ(kdbfrt(b.dh(), table) != 0, kdbfri(b.dh(), table, 0) < rd16(b.dh() + 14 + 4 * table + 2));
    }
  }
  EXPECT_GT(b.compactions, 0);
  for (const auto &kv : model) EXPECT_EQ(b.value(kv.first.first, kv.first.second), kv.second);
  // Compacting leaves out the row of a slot about to be rewritten.
  auto it = model.begin();
  uint32_t len = kdr9igtl(b.row(it->first.first, it->first.second), 0);
  int avail = b.avail();
  std::vector<uint8_t> scratch(KDB_BODY);
  ASSERT_EQ(kdb4cpss(b.body(), it->first.first, it->first.second, KDB_BODY, nullptr, 1, scratch.data()), 0);
  EXPECT_EQ(b.row(it->first.first, it->first.second), nullptr);
  EXPECT_EQ(b.fld(8) - b.fld(6), avail + int(len));
  for (const auto &kv : model)
    if (kv.first != it->first) {
      EXPECT_EQ(b.value(kv.first.first, kv.first.second), kv.second);
    }
}

TEST(DataBlock, CheckCatchesDamage) {
  struct Case {
    const char *what;
    void (*damage)(uint8_t *dh, int hl);
  };
  const Case cases[] = {
      {"row directory entry into another row", [](uint8_t *dh, int hl) { wr16(dh + hl + 8 + 2, rd16(dh + hl + 8) + 1); }},
      {"row directory entry beyond the body", [](uint8_t *dh, int hl) { wr16(dh + hl + 8, 4100); }},
      {"table directory first index", [](uint8_t *dh, int hl) { wr16(dh + hl + 4, 0); }},
      {"row count", [](uint8_t *dh, int) { wr16(dh + 2, rd16(dh + 2) + 1); }},
      {"available space", [](uint8_t *dh, int) { wr16(dh + 10, rd16(dh + 10) - 2); }},
      {"start of free space", [](uint8_t *dh, int) { wr16(dh + 6, rd16(dh + 6) + 2); }},
      {"end below start of free space", [](uint8_t *dh, int) { wr16(dh + 8, 10); }},
      {"row column length", [](uint8_t *dh, int hl) { dh[rd16(dh + hl + 8) + 4] = 0xFD; }},
      {"table count", [](uint8_t *dh, int) { dh[1] = 0x7F; }},
  };
  for (const Case &c : cases) {
    Body b;
    b.insert(0, "meta");
    b.insert(1, "first");
    b.insert(1, "second");
    ASSERT_EQ(b.check(), 0);
    c.damage(b.dh(), 14);
    Lines l;
    EXPECT_NE(b.check(&l), 0) << c.what;
    EXPECT_FALSE(l.v.empty()) << c.what;
    // The dump survives damage too.
    Lines d;
    kdb4dmp(b.body(), 10, KDB_BODY, &d, &Lines::add);
    EXPECT_FALSE(d.v.empty());
  }
}

// Rows of a body may lie in any order; two entries that name bytes of
// one row are told by the first entry (in directory order) that meets
// bytes already taken.
TEST(DataBlock, CheckTellsOverlappingRowsInAnyOrder) {
  struct Case {
    const char *what;
    int entry_a, entry_b;   // entry b takes entry a's offset (plus shift), or the two swap (shift < 0)
    int shift;
    int rc;
    int told;               // entry the message names, or -1
  };
  const Case cases[] = {
      {"rows at rising offsets", 1, 3, -1, 0, -1},
      {"first and last swapped", 0, 4, -1, 0, -1},
      {"two entries name one row", 1, 3, 0, 9, 3},
      {"a row of one table named from another", 0, 4, 0, 9, 4},
  };
  for (const Case &c : cases) {
    Body b;
    b.insert(0, "meta");
    for (const char *v : {"first", "second", "third", "fourth"}) b.insert(1, v);
    ASSERT_EQ(b.check(), 0);
    uint8_t *dh = b.dh();
    int hl = kdbdhlen(dh);
    uint8_t *ent = dh + hl + 4 * int8_t(dh[1]);
    int a = rd16(ent + 2 * c.entry_a), e = rd16(ent + 2 * c.entry_b);
    if (c.shift < 0) {
      wr16(ent + 2 * c.entry_a, e);
      wr16(ent + 2 * c.entry_b, a);
    } else {
      int low = c.entry_a < c.entry_b ? c.entry_a : c.entry_b, high = c.entry_a + c.entry_b - low;
      // The entry named later in the directory is the one that meets taken bytes.
      wr16(ent + 2 * high, rd16(ent + 2 * low) + c.shift);
    }
    Lines l;
    EXPECT_EQ(b.check(&l), c.rc) << c.what;
    if (c.told >= 0) {
      char want[80];
      snprintf(want, sizeof want, "kdb4chk1: entry %d row at %d overlaps", c.told,
               rd16(ent + 2 * c.told));
      EXPECT_EQ(l.all(), std::string(want) + "\n") << c.what;
    } else {
      EXPECT_EQ(l.all(), "") << c.what;
    }
  }
}

// An insert into a proven body, as the store makes it: the entry without
// the walk of the rows, then the row; fault (when set) damages the result
// before the insert's own check runs.
TEST(DataBlock, InsertCheckCatchesWhatTheInsertCouldBreak) {
  struct Case {
    const char *what;
    void (*fault)(uint8_t *dh, int entry, int stale);
  };
  auto ent = [](uint8_t *dh, int i) { return dh + kdbdhlen(dh) + 4 * int8_t(dh[1]) + 2 * i; };
  static decltype(ent) e = ent;
  const Case cases[] = {
      {"none", nullptr},
      {"row count", [](uint8_t *dh, int, int) { wr16(dh + 2, rd16(dh + 2) + 1); }},
      {"start of free space", [](uint8_t *dh, int, int) { wr16(dh + 6, rd16(dh + 6) + 2); }},
      {"end of free space", [](uint8_t *dh, int, int) { wr16(dh + 8, rd16(dh + 8) + 1); }},
      {"available space", [](uint8_t *dh, int, int) { wr16(dh + 10, rd16(dh + 10) - 1); }},
      {"total space", [](uint8_t *dh, int, int) { wr16(dh + 12, rd16(dh + 12) + 3); }},
      {"entry offset", [](uint8_t *dh, int i, int) { wr16(e(dh, i), rd16(e(dh, i)) + 1); }},
      {"row length", [](uint8_t *dh, int i, int) { dh[rd16(e(dh, i)) + kdrhln[0x6C]] = 41; }},
      {"stale entry now live", [](uint8_t *dh, int i, int stale) { wr16(e(dh, stale), rd16(e(dh, i)) + 4); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Body b;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(b.insert(0, std::string(20 + i, 'm')), i);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(b.insert(1, std::string(30 + i, 'r')), i);
    b.remove(0, 1);   // table 0 keeps a free entry the insert into table 1 skips
    ASSERT_EQ(b.check(), 0);
    kdb::Counts was = kdb::counts(b.body());
    uint32_t d = kdb::dhoff_sound(b.body());
    ASSERT_EQ(d, kdbdhoff(b.body()));
    uint8_t *dh = b.body() + d;
    const std::string val(40, 'n');
    uint16_t len = uint16_t(val.size());
    const uint8_t *col = reinterpret_cast<const uint8_t *>(val.data());
    uint32_t size = kdrrsz(0x6C, 1, &len, nullptr);
    int slot = kdbfri(dh, 1, 0);
    ASSERT_EQ(slot, 6);
    ASSERT_EQ(kdb::make_entry_sound(b.body(), 1, slot), 0);
    int end = rd16(dh + 8) - int(size);
    wr16(dh + 8, end);
    wr16(dh + 10, rd16(dh + 10) - int(size));
    wr16(dh + 12, rd16(dh + 12) - int(size));
    int entry = rd16(dh + kdbdhlen(dh) + 4) + slot;
    wr16(e(dh, entry), end);
    kdrhd head{0x6C, 0, 1, 0, 0};
    ASSERT_EQ(kdrwri(dh + end, &head, 0, &col, &len, nullptr), size);
    if (c.fault) c.fault(dh, entry, 1);
    int32_t rc = kdb::check_insert(b.body(), 1, slot, size, was);
    if (!c.fault) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(b.check(), 0);
      EXPECT_EQ(b.value(1, slot), val);
    } else {
      EXPECT_NE(rc, 0);
      // The whole check agrees that the body is damaged.
      EXPECT_NE(b.check(), 0);
    }
  }
}

TEST(DataBlock, ProvenBodyRoutinesStillBoundTheDirectory) {
  // A directory that runs off the body is refused though its rows are
  // trusted: no offset, no entry made, nothing written.
  Body b;
  ASSERT_EQ(b.insert(1, "abc"), 0);
  uint8_t *dh = b.dh();
  uint32_t d = uint32_t(dh - b.body());
  dh[1] = 120;   // 120 tables
  std::vector<uint8_t> before(b.body(), b.body() + KDB_BODY);
  EXPECT_EQ(kdb::dhoff_sound(b.body()), 0u);
  EXPECT_EQ(kdb::make_entry_sound(b.body(), 1, 1), 1);
  EXPECT_EQ(memcmp(before.data(), b.body(), KDB_BODY), 0);
  // A free-space start that disagrees with the directory, likewise.
  dh[1] = 2;
  wr16(dh + 6, rd16(dh + 6) + 2);
  EXPECT_EQ(kdb::dhoff_sound(b.body()), 0u);
  EXPECT_EQ(kdb::make_entry_sound(b.body(), 1, 1), 1);
  wr16(dh + 6, rd16(dh + 6) - 2);
  EXPECT_EQ(kdb::dhoff_sound(b.body()), d);
  EXPECT_EQ(kdb::make_entry_sound(b.body(), 1, 1), 0);
}

TEST(DataBlock, DumpShowsTablesRowsAndColumns) {
  Body b;
  b.insert(0, "meta");
  int s = b.insert(1, "xyz");
  b.remove(1, s);
  b.insert(1, "ab");
  Lines d;
  kdb4dmp(b.body(), 10, KDB_BODY, &d, &Lines::add);
  std::string all = d.all();
  EXPECT_NE(all.find("ntab 2 nrow 2"), std::string::npos) << all;
  EXPECT_NE(all.find("tab 1: first 1 count 1"), std::string::npos) << all;
  EXPECT_NE(all.find("col  0: [  2] 61 62"), std::string::npos) << all;
}

TEST(DataBlock, RemovingARowThatIsNotThereNamesTheSlot) {
  Body b;
  b.insert(1, "a");
  int16_t slots[2] = {0, 3};
  int32_t bad = -1;
  EXPECT_EQ(kdb4mrd(b.dh(), 1, slots, 2, &bad), 1);
  EXPECT_EQ(bad, 3);
  EXPECT_EQ(b.value(1, 0), "a");   // nothing removed
  EXPECT_NE(kdb4mpe0(b.body(), 1, 5, 1, 0, KDB_BODY, nullptr, 1, nullptr), 0);
}

// A body between unmapped pages: a read or write outside it faults. At the
// end of its page an overread faults, at the start an underwrite does.
class Guarded {
 public:
  explicit Guarded(bool at_end) {
    pg_ = size_t(sysconf(_SC_PAGESIZE));
    map_ = static_cast<uint8_t *>(mmap(nullptr, 3 * pg_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(map_, MAP_FAILED);
    EXPECT_EQ(mprotect(map_ + pg_, pg_, PROT_READ | PROT_WRITE), 0);
    body_ = at_end ? map_ + 2 * pg_ - KDB_BODY : map_ + pg_;
  }
  ~Guarded() { munmap(map_, 3 * pg_); }
  uint8_t *body() { return body_; }

 private:
  size_t pg_;
  uint8_t *map_, *body_;
};

// A sound body of three rows (table 0 one, table 1 two) at b.
void sound_body(uint8_t *b) {
  Body x;
  x.insert(0, "meta");
  x.insert(1, "first");
  x.insert(1, std::string(300, 's'));
  memcpy(b, x.body(), KDB_BODY);
}

TEST(DataBlock, DamagedBodiesAreReportedWithoutReadingOrWritingOutside) {
  struct Case {
    const char *what;
    void (*damage)(uint8_t *body);
    bool row_bad;
  };
  // Data header at 48, its directory at 62 (2 tables), entries at 70.
  const Case cases[] = {
      {"start of free space far below the header", [](uint8_t *b) { wr16(b + 48 + 6, -1000); }, false},
      {"end of free space below zero", [](uint8_t *b) { wr16(b + 48 + 8, -200); }, false},
      {"a column running off the body end",
       [](uint8_t *b) {
         // The long row's length prefix claims 65535 bytes.
         uint8_t *dh = b + 48;
         int off = rd16(dh + 14 + 8 + 4);
         dh[off + kdrhln[dh[off]]] = KDR_LONGMARK;
         wr16(dh + off + kdrhln[dh[off]] + 1, -1);
       },
       true},
      {"slots that put the data header past the body", [](uint8_t *b) { b[16] = 255; }, false},
      {"an extension that puts the data header past the body",
       [](uint8_t *b) {
         b[18] |= 0x20;
         wr16(b + 48 + 4, 4030);
       }, false},
      {"an extended header over the directory",
       [](uint8_t *b) {
         b[48] |= 0x40;
         b[48 + 21] = 0x13;
         b[48 + 20] = 255;
         b[48 + 19] = 255;
       }, false},
      {"a table whose first entry lies past the directory", [](uint8_t *b) { wr16(b + 48 + 14 + 4, 9); }, false},
      {"a negative entry count", [](uint8_t *b) { wr16(b + 48 + 14 + 6, -3); }, false},
      {"127 tables", [](uint8_t *b) { b[48 + 1] = 127; }, false},
      {"an entry beyond the body", [](uint8_t *b) { wr16(b + 48 + 14 + 8 + 2, 4040); }, false},
  };
  for (const Case &c : cases) {
    for (bool at_end : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (at_end ? ", body at a page end" : ", body at a page start"));
      Guarded g(at_end);
      uint8_t *b = g.body();
      sound_body(b);
      ASSERT_EQ(kdb4chk1(b, 0, 10, KDB_BODY, nullptr, nullptr, nullptr), 0);
      c.damage(b);
      std::vector<uint8_t> before(b, b + KDB_BODY);
      Lines l;
      EXPECT_NE(kdb4chk1(b, 0, 10, KDB_BODY, &l, nullptr, &Lines::add), 0);
      EXPECT_FALSE(l.v.empty());
      // The gate refuses the body: no data header can sit at 0.
      EXPECT_EQ(kdbdhoff(b), 0u);
      uint8_t *dh = b + kdbdhoff(b);
      (void)kdbdhlen(dh);
      for (int t = -1; t < 130; ++t) {
        (void)kdbfrt(dh, t);
        (void)kdbfri(dh, t, 0);
      }
      // Rows at the offsets the directory at 48 still names: the refused
      // body names none of them, and read with the header at 48 they never
      // reach past the body.
      for (int i = 0; i < 3; ++i) {
        int off = rd16(b + 48 + 14 + 8 + 2 * i);
        if (off < 0 || 48 + off >= KDB_BODY) continue;
        EXPECT_EQ(kdrrea2(dh, b + 48 + off, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, 0), -1);
        EXPECT_EQ(kdr9ir2gtl(dh, b + 48 + off, 0), 0u);
        int32_t cc = kdrrea2(b + 48, b + 48 + off, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, 0);
        if (c.row_bad && i == 2) {
          EXPECT_EQ(cc, -1);
        }
      }
      std::vector<uint8_t> scratch(KDB_BODY);
      EXPECT_NE(kdb4cpss(b, 1, -1, KDB_BODY, nullptr, 1, scratch.data()), 0);
      EXPECT_NE(kdb4mpe0(b, 1, 2, 1, 0, KDB_BODY, nullptr, 1, scratch.data()), 0);
      EXPECT_NE(kdb4mpe0(b, 5, 0, 1, 0, KDB_BODY, nullptr, 1, scratch.data()), 0);
      int16_t slots[1] = {0};
      int32_t bad = 7;
      EXPECT_EQ(kdb4mrd(dh, 1, slots, 1, &bad), 2);
      EXPECT_EQ(bad, -1);
      EXPECT_TRUE(std::equal(before.begin(), before.end(), b)) << "a damaged body was changed";
      Lines d;
      kdb4dmp(b, 10, KDB_BODY, &d, &Lines::add);
      EXPECT_FALSE(d.v.empty());
    }
  }
}

TEST(DataBlock, SoundBodyInAGuardedBufferWorksToItsEdges) {
  for (bool at_end : {false, true}) {
    Guarded g(at_end);
    uint8_t *b = g.body();
    sound_body(b);
    uint8_t *dh = b + kdbdhoff(b);
    ASSERT_EQ(dh, b + 48);
    // Every live row decodes, the last one ending at the body end.
    const uint8_t *cols[KDR_MAXCOLS];
    uint16_t lens[KDR_MAXCOLS];
    uint32_t len = 0;
    int off = rd16(dh + 14 + 8 + 4);
    ASSERT_EQ(kdrrea2(dh, dh + off, nullptr, 0, cols, lens, nullptr, &len, 0, 0), 1);
    EXPECT_EQ(lens[0], 300);
    EXPECT_EQ(len, kdr9ir2gtl(dh, dh + off, 0));
    // A pointer into a row is no row.
    EXPECT_EQ(kdrrea2(dh, dh + off + 1, nullptr, 0, cols, lens, nullptr, nullptr, 0, 0), -1);
    int16_t slots[2] = {0, 0};
    int32_t bad = -1;
    EXPECT_EQ(kdb4mrd(dh, 1, slots, 2, &bad), 1) << "a slot named twice";
    EXPECT_EQ(bad, 0);
    std::vector<uint8_t> scratch(KDB_BODY);
    EXPECT_EQ(kdb4cpss(b, 1, -1, KDB_BODY, nullptr, 1, scratch.data()), 0);
    EXPECT_EQ(kdb4chk1(b, 0, 10, KDB_BODY, nullptr, nullptr, nullptr), 0);
    // The member count lives only in heads that keep one.
    uint8_t row[32] = {0x6C, 0, 0};
    EXPECT_EQ(kdrsrc(row, 3, 1), -1);
    EXPECT_EQ(row[3], 0);
  }
}

// Up to 11 columns after the row's head (its flag byte already set), each
// with a prefix drawn from prefixes; long values take up to longmax bytes
// and may run past the body.
void random_columns(std::mt19937 &rng, uint8_t *row, const uint8_t *prefixes, size_t np, uint32_t longmax) {
  row[2] = uint8_t(rng() % 12);
  uint32_t n = kdrhln[row[0]];
  for (int c = 0; c < row[2] && n + 3 <= uint32_t(KDB_BODY); ++c) {
    uint8_t p = prefixes[rng() % np];
    row[n] = p;
    if (p == KDR_LONGMARK) {
      uint16_t len = uint16_t(rng() % longmax);
      memcpy(row + n + 1, &len, 2);
      n += 3 + len;
    } else {
      n += 1 + (p <= KDR_LONGCOL ? p : 0);
    }
  }
}

// A row decode bounds the row as it walks it: over any bytes it fails
// exactly where the row length finds no row, gives the same length where
// it does, and never reads past the body (a guard page follows it).
TEST(DataBlock, RowDecodeAgreesWithTheRowLengthOnAnyBytes) {
  Guarded g(true);
  uint8_t *row = g.body();
  std::mt19937 rng(7);
  // Column prefixes: short values, long marks, NULL and the invalid
  // 251..253, with long values that often run past the body end.
  const uint8_t prefixes[] = {0, 1, 30, 250, 251, 252, 253, KDR_LONGMARK, KDR_LONGMARK, KDR_NULLCOL};
  int decoded = 0, refused = 0;
  for (int round = 0; round < 20000; ++round) {
    for (int i = 0; i < KDB_BODY; ++i) row[i] = uint8_t(rng());
    row[0] = uint8_t(0x2C | (rng() % 2 ? 0x40 : 0));
    random_columns(rng, row, prefixes, sizeof prefixes, 1500);
    const uint8_t *cols[KDR_MAXCOLS];
    uint16_t lens[KDR_MAXCOLS];
    uint8_t nulls[(KDR_MAXCOLS + 7) / 8];
    kdrhd h{};
    h.cc = 99;
    uint32_t len = 99;
    int32_t cc = kdrrea2(nullptr, row, &h, 0, cols, lens, nulls, &len, 0, 0);
    uint32_t want = kdr9igtl(row, 0);
    ASSERT_EQ(cc < 0, want == 0) << "round " << round;
    if (cc < 0) {
      ++refused;
      EXPECT_EQ(h.cc, 0);
      EXPECT_EQ(len, 0u);
      continue;
    }
    ++decoded;
    EXPECT_EQ(len, want);
    EXPECT_EQ(cc, row[2]);
    // Every column lies inside the row, NULLs marked.
    for (int c = 0; c < cc; ++c) {
      bool isnull = (nulls[c / 8] >> (c % 8)) & 1;
      if (isnull) continue;
      EXPECT_GE(cols[c], row);
      EXPECT_LE(cols[c] + lens[c], row + len);
    }
  }
  EXPECT_GT(decoded, 1000);
  EXPECT_GT(refused, 1000);
}

// The one-walk decode of a live row answers what the row decode answers,
// padded to the columns asked for, and refuses exactly the rows that do
// not fit the room it is given, reading nothing past it.
TEST(DataBlock, OneWalkDecodeAgreesWithTheRowDecode) {
  Guarded g(true);
  uint8_t *row = g.body();
  std::mt19937 rng(11);
  const uint8_t prefixes[] = {0, 1, 7, 30, 250, 251, KDR_LONGMARK, KDR_NULLCOL, KDR_NULLCOL};
  // Record heads, a moved row, one that continues, one with a member count.
  const uint8_t flags[] = {0x2C, 0x6C, 0x0C, 0x28, 0xAC, 0xAF};
  int decoded = 0, refused = 0, cut = 0;
  for (int round = 0; round < 20000; ++round) {
    for (int i = 0; i < KDB_BODY; ++i) row[i] = uint8_t(rng());
    row[0] = flags[rng() % sizeof flags];
    random_columns(rng, row, prefixes, sizeof prefixes, 1200);
    const uint8_t *rc[KDR_MAXCOLS];
    uint16_t rl[KDR_MAXCOLS];
    uint8_t rn[(KDR_MAXCOLS + 7) / 8];
    int32_t cc = kdrrea2(nullptr, row, nullptr, 0, rc, rl, rn, nullptr, 0, 0);
    uint32_t len = kdr9igtl(row, 0);
    // The whole body, exactly the row, one byte short of it, or anything.
    uint32_t pick = rng() % 4;
    uint32_t room = pick == 0 || !len ? uint32_t(KDB_BODY) : pick == 1 ? len : pick == 2 ? len - 1 : 3 + rng() % len;
    uint32_t want = rng() % 15;
    const uint8_t *cols[KDR_MAXCOLS];
    uint16_t lens[KDR_MAXCOLS];
    uint8_t nulls[(KDR_MAXCOLS + 7) / 8];
    memset(nulls, 0xA5, sizeof nulls);
    kdrhd h{}, hh{};
    int32_t got = kdb::read_sound(row, room, &h, want, cols, lens, nulls);
    kdrrrh2(row, &hh, 0, 0);
    EXPECT_EQ(memcmp(&h, &hh, sizeof h), 0) << "round " << round;
    bool fits = len && len <= room;
    ASSERT_EQ(got, fits ? cc : -1) << "round " << round;
    if (!fits) (len ? ++cut : ++refused);
    else ++decoded;
    for (uint32_t c = 0; c < want; ++c) {
      bool isnull = (nulls[c / 8] >> (c % 8)) & 1;
      if (fits && c < uint32_t(cc)) {
        EXPECT_EQ(isnull, bool((rn[c / 8] >> (c % 8)) & 1)) << round << " col " << c;
        EXPECT_EQ(cols[c], isnull ? nullptr : rc[c]) << round << " col " << c;
        EXPECT_EQ(lens[c], isnull ? 0 : rl[c]) << round << " col " << c;
      } else {
        EXPECT_TRUE(isnull) << round << " col " << c;
        EXPECT_EQ(cols[c], nullptr);
        EXPECT_EQ(lens[c], 0);
      }
    }
    // Only the bytes of the columns asked for are written.
    for (uint32_t i = (want + 7) / 8; i < sizeof nulls; ++i) ASSERT_EQ(nulls[i], 0xA5) << round;
    if (want % 8) {
      ASSERT_EQ(nulls[want / 8] >> (want % 8), 0) << round;
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(decoded, 1000);
  EXPECT_GT(refused, 1000);
  EXPECT_GT(cut, 1000);
}

// Every head byte decodes as the layout gives it: the head length of its
// flag, a member count at offset 3 where the head keeps one, the next
// address at the head's end and the head address before it.
TEST(DataBlock, HeadsOfEveryFlagByte) {
  uint8_t row[64];
  for (int i = 0; i < 64; ++i) row[i] = uint8_t(i * 7 + 3);
  auto u32 = [&](uint32_t at) {
    uint32_t v;
    memcpy(&v, row + at, 4);
    return v;
  };
  auto i16 = [&](uint32_t at) {
    int16_t v;
    memcpy(&v, row + at, 2);
    return v;
  };
  for (int f = 0; f < 256; ++f) {
    row[0] = uint8_t(f);
    kdrhd h;
    kdrrrh2(row, &h, 0, 0);
    uint32_t hl = kdrhln[f];
    bool next = !(f & 0x04), moved = (f & 0x08) && !(f & 0x20);
    uint32_t noff = next ? hl - 6 : 0, hoff = moved ? hl - 6 - (next ? 6 : 0) : 0;
    EXPECT_EQ(h.flag, f);
    EXPECT_EQ(h.lock, row[1]);
    EXPECT_EQ(h.cc, row[2]);
    EXPECT_EQ(h.hlen, hl) << f;
    EXPECT_EQ(h.mcnt, (f & 0x80) && f != 0xAF ? uint16_t(i16(3)) : 0) << f;
    EXPECT_EQ(h.npage, next ? u32(noff) : 0u) << f;
    EXPECT_EQ(h.nslot, next ? i16(noff + 4) : 0) << f;
    EXPECT_EQ(h.hpage, moved ? u32(hoff) : 0u) << f;
    EXPECT_EQ(h.hslot, moved ? i16(hoff + 4) : 0) << f;
  }
}

TEST(DataBlock, DumpOfACraftedBodyIsBoundedByTheBody) {
  // 127 tables over the same 886 entries, all naming one long row.
  std::vector<uint8_t> b(KDB_BODY);
  ktb4frm(b.data(), 1, KDB_BODY);
  uint8_t *dh = b.data() + 48;
  const int ntab = 127, entries = 886, rowoff = 2300;
  dh[1] = ntab;
  for (int t = 0; t < ntab; ++t) {
    wr16(dh + 14 + 4 * t, 0);
    wr16(dh + 14 + 4 * t + 2, entries);
  }
  for (int i = 0; i < entries; ++i) wr16(dh + 14 + 4 * ntab + 2 * i, rowoff);
  wr16(dh + 8, rowoff);
  uint8_t *row = dh + rowoff;
  row[0] = 0x6C;
  row[2] = 255;
  int n = kdrhln[0x6C];
  for (int c = 0; c < 255; ++c) {
    row[n] = 5;
    n += 6;
  }
  ASSERT_LE(rowoff + n, KDB_BODY - 48);
  Lines d;
  kdb4dmp(b.data(), 10, KDB_BODY, &d, &Lines::add);
  size_t bytes = 0, heads = 0;
  for (const std::string &l : d.v) {
    bytes += l.size() + 1;
    if (l.find(": fl 0x6c") != std::string::npos) ++heads;
  }
  EXPECT_LE(bytes, size_t(KDB_DUMP_MAX) + 256);
  EXPECT_EQ(d.v.back(), "dump cut at " + std::to_string(KDB_DUMP_MAX) + " bytes");
  EXPECT_EQ(heads, 1u) << "the row is shown once";
  EXPECT_NE(d.all().find("same row as entry 0"), std::string::npos);
  // A sound body's dump is not cut.
  Lines s;
  Body x;
  x.insert(1, "ab");
  kdb4dmp(x.body(), 10, KDB_BODY, &s, &Lines::add);
  EXPECT_EQ(s.all().find("dump cut"), std::string::npos);
}

TEST(KeyImages, OrderFieldByField) {
  struct Case { std::vector<uint8_t> a, b; int want; };
  const Case cases[] = {
      {{1, 'a'}, {1, 'b'}, -1},
      {{1, 'b'}, {2, 'a', 'b'}, 1},           // by value, not by length prefix
      {{2, 'a', 'b'}, {1, 'a'}, 1},            // longer after its prefix
      {{1, 'a', 1, 'z'}, {1, 'a', 1, 'z'}, 0},
      {{1, 'a', 0xFF}, {1, 'a', 1, 'z'}, 1},   // NULL after any value
      {{0xFF}, {0xFF}, 0},
      {{1, 0x00}, {3, 'a', 'b', 'c'}, -1},     // the range of an empty page
      {{1, 0xFF}, {3, 'a', 'b', 'c'}, 1},
      {{1, 'a', 0xFE, 9, 9}, {1, 'a'}, 0},     // the end mark
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> a = c.a, b = c.b;
    a.resize(16, 0xFE);
    b.resize(16, 0xFE);
    EXPECT_EQ(kdk4cml(a.data(), b.data(), 16), c.want);
    EXPECT_EQ(kdk4cml(b.data(), a.data(), 16), -c.want);
  }
  // Two-byte prefixes: a 200-byte value after a 100-byte one with the same start.
  std::vector<uint8_t> a(1, 100), b{0x80, 200};
  a.insert(a.end(), 100, 'q');
  b.insert(b.end(), 200, 'q');
  EXPECT_LT(kdk4cml(a.data(), b.data(), uint32_t(a.size() < b.size() ? b.size() : a.size())), 0);
}

}  // namespace
