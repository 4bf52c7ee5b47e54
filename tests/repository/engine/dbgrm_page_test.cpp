// Relation files: the byte images of the page formats, file references
// (open, create, close, read, write, remove, statistics) and checked page
// access (header, checksum, three reads and the corrupt mark, page number
// and version checks).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmbl.h"
#include "diag/repository/engine/dbgrmf.h"
#include "diag/repository/engine/dbgrmfl.h"
#include "kernel/kgsm.h"
#include "osd/sskgfr.h"
#include "platform/kdb/kdb.h"
#include "platform/runtime/slrt.h"
#include "repository/repo_env.h"

namespace {


template <class T>
std::vector<uint8_t> bytes(const T &v) {
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&v);
  return std::vector<uint8_t>(p, p + sizeof v);
}
void put16(std::vector<uint8_t> &b, size_t off, uint16_t v) { memcpy(&b[off], &v, 2); }
void put32(std::vector<uint8_t> &b, size_t off, uint32_t v) { memcpy(&b[off], &v, 4); }

TEST(RelationFormat, FileHeaderAndDescriptorImages) {
  dbgrmfh fh{};
  fh.ph = dbgrmph{DBGRM_BTYP, DBGRM_VERSION, DBGRM_KIND_META, 0, 0, 0, 0, {}};
  fh.magic = DBGRM_FILE_MAGIC;
  strcpy(fh.name, "INCIDENT");
  fh.version = DBGRM_FILE_VERSION;
  fh.expected_rows = 1000;
  fh.max_record_size = 4014;
  for (int i = 0; i < 5; ++i) fh.root_dba[i] = 6 + i;
  fh.flags = DBGRM_FH_NORESERVE;
  fh.platform = DBGRM_PLATFORM;
  fh.client_info1 = 0x11223344;
  fh.client_info2 = 0x55667788;
  std::vector<uint8_t> want(112, 0);
  want[0] = 6; want[1] = 1; want[2] = 4;
  put32(want, 20, 0x54fd78ab);
  memcpy(&want[24], "INCIDENT", 8);
  put32(want, 56, 6);
  put32(want, 60, 1000);
  put16(want, 64, 4014);
  for (int i = 0; i < 5; ++i) put32(want, 68 + 4 * i, 6 + i);
  put32(want, 88, 2);
  put16(want, 100, 10);
  put32(want, 104, 0x11223344);
  put32(want, 108, 0x55667788);
  EXPECT_EQ(bytes(fh), want);
  EXPECT_EQ(std::vector<uint8_t>(want.begin() + 20, want.begin() + 24),
            (std::vector<uint8_t>{0xab, 0x78, 0xfd, 0x54}));   // the magic, little-endian

  dbgrmfd fd{};
  fd.type = DBGRM_T_BO_SB4;
  fd.idx = 3;
  fd.len = 4;
  strcpy(fd.nam, "ERROR_NUMBER");
  fd.flags = DBGRM_FD_SURROGATE;
  fd.surrogate_len = 4;
  std::vector<uint8_t> fw(48, 0);
  put32(fw, 0, 18);
  put16(fw, 4, 3);
  put16(fw, 6, 4);
  memcpy(&fw[8], "ERROR_NUMBER", 12);
  fw[38] = 4;
  put16(fw, 44, 4);
  EXPECT_EQ(bytes(fd), fw);

  dbgrmkd kd{};
  kd.obj = 2;
  kd.cnt = 2;
  strcpy(kd.name, "K1");
  kd.fidx[0] = 0;
  kd.fidx[1] = 5;
  std::vector<uint8_t> kw(174, 0);
  put16(kw, 0, 2);
  put16(kw, 2, 2);
  kw[4] = 'K'; kw[5] = '1';
  put16(kw, 36, 5);
  EXPECT_EQ(bytes(kd), kw);
}

TEST(RelationFormat, SpaceMapsAndTypeCodes) {
  struct Case { uint32_t page, map; };
  const Case cases[] = {{5, 0}, {6, 5}, {32421, 5}, {32422, 0}, {32423, 32422}, {64838, 32422}, {64839, 0},
                        {64840, 64839}, {3, 0}};
  for (const Case &c : cases) EXPECT_EQ(dbgrmf_map_page_of(c.page), c.map) << c.page;
  // Bit i of the map is byte 44 + i / 8, least significant bit first.
  dbgrmsm sm{};
  sm.bitmap[1] = 0x04;   // page sp + 10
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(&sm)[44 + 10 / 8] >> (10 % 8) & 1, 1);
  struct T { uint32_t code; const char *name; uint32_t width; };
  const T types[] = {{1, "UB8", 8}, {4, "SB4", 4}, {6, "JNUM", 22}, {7, "JDAT", 7}, {8, "JTIM", 20},
                     {9, "TEXT", 0}, {11, "BFILE", 808}, {12, "RECNO", 0}, {19, "BO_SEQ", 8}, {20, "UNKNOWN", 0}};
  for (const T &t : types) {
    EXPECT_STREQ(dbgrmf_type_name(t.code), t.name);
    EXPECT_EQ(dbgrmf_type_width(t.code), t.width) << t.name;
  }
}

TEST(RelationFormat, KeyImages) {
  uint8_t img[DBGRM_KEY_IMAGE_MAX];
  // Prefixes: one byte up to 127, two from 128.
  std::vector<uint8_t> v127(127, 'a'), v128(128, 'a');
  uint32_t n = dbgrmf_key_image_add(img, 0, DBGRM_T_TEXT, v127.data(), 127);
  EXPECT_EQ(n, 128u);
  EXPECT_EQ(img[0], 127);
  n = dbgrmf_key_image_add(img, 0, DBGRM_T_TEXT, v128.data(), 128);
  EXPECT_EQ(n, 130u);
  EXPECT_EQ(img[0], 0x80);
  EXPECT_EQ(img[1], 0x80);
  EXPECT_EQ(dbgrmf_key_image_len(img, n), 130u);
  img[n] = DBGRM_KI_END;
  EXPECT_EQ(dbgrmf_key_image_len(img, sizeof img), 131u);
  // NULL is one byte and sorts after a value.
  uint8_t a[32], b[32];
  uint32_t la = dbgrmf_key_image_add(a, 0, DBGRM_T_TEXT, reinterpret_cast<const uint8_t *>("zz"), 2);
  uint32_t lb = dbgrmf_key_image_add(b, 0, DBGRM_T_TEXT, nullptr, 0);
  EXPECT_EQ(lb, 1u);
  EXPECT_EQ(b[0], DBGRM_KI_NULL);
  EXPECT_LT(kdk4cml(a, b, la > lb ? la : lb), 0);
  // Marks are measured as one byte; 0xFE ends the image.
  const uint8_t marks[] = {2, 'x', 'y', 0xFB, 0xFF, 0xFE, 9, 9};
  EXPECT_EQ(dbgrmf_key_image_len(marks, sizeof marks), 6u);
  // The image of an empty data page's range.
  const uint8_t lo[] = {0x01, 0x00}, hi[] = {0x01, 0xFF};
  EXPECT_LT(kdk4cml(lo, hi, 2), 0);
  // Signed integers in numeric order at their stored width, in both the
  // host-order and the byte-ordered (big-endian) codes.
  const int64_t vals[] = {INT64_MIN, -300, -1, 0, 1, 255, 256, INT64_MAX};
  for (uint32_t type : {uint32_t(DBGRM_T_SB8), uint32_t(DBGRM_T_BO_SB8)}) {
    std::vector<std::vector<uint8_t>> imgs;
    for (int64_t v : vals) {
      uint8_t raw[8];
      for (int i = 0; i < 8; ++i)
        raw[i] = type == DBGRM_T_SB8 ? uint8_t(uint64_t(v) >> (8 * i)) : uint8_t(uint64_t(v) >> (56 - 8 * i));
      uint8_t out[16];
      uint32_t len = dbgrmf_key_image_add(out, 0, type, raw, 8);
      ASSERT_EQ(len, 9u);
      imgs.emplace_back(out, out + len);
    }
    for (size_t i = 1; i < imgs.size(); ++i)
      EXPECT_LT(kdk4cml(imgs[i - 1].data(), imgs[i].data(), 9), 0) << type << " " << vals[i];
  }
  const int32_t v4[] = {-5, 3};
  uint8_t o4[2][8];
  for (int i = 0; i < 2; ++i) dbgrmf_key_image_add(o4[i], 0, DBGRM_T_SB4, reinterpret_cast<const uint8_t *>(&v4[i]), 4);
  EXPECT_LT(kdk4cml(o4[0], o4[1], 5), 0);
  // Images are bounded.
  std::vector<uint8_t> big(2040, 'b');
  EXPECT_EQ(dbgrmf_key_image_add(img, 0, DBGRM_T_RAW, big.data(), 2037), 0u);
}

// A page buffer aligned to 512 bytes.
struct Page {
  alignas(512) uint8_t b[DBGRM_PAGE_SIZE];
};

class Pages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    dbgrmflcfr_create_file_reference(ctx(), "TESTREL", &fref, nullptr, DBGR_SVC_METADATA, nullptr);
  }
  void TearDown() override {
    if (fref.flags & DBGRMFL_OPEN) run([&] { dbgrmflcf_close_file(ctx(), &fref); });
    slrt_set_clock(SLRT_CLOCK_REALTIME, nullptr);
  }
  dbgc *ctx() { return repo.ctx(); }
  // Runs f in an error frame; the number of the newest error, or 0.
  template <class F>
  int run(F &&f) {
    return repo.run_newest(f, &last_errors);
  }
  void create(uint32_t pages = 12) {
    ASSERT_EQ(run([&] { dbgrmflof_open_file(ctx(), &fref, DBGRMFL_CREATE, pages, DBGRM_ERR_EXISTS); }), 0)
        << last_errors;
  }
  std::string path() {
    char buf[600];
    EXPECT_EQ(dbgrfgfpf_get_fileloc_pathfilename(ctx(), &fref.loc, buf, 512, 1, 0, 0), 1);
    return buf;
  }
  std::vector<uint8_t> disk(uint32_t page) {
    std::ifstream f(path(), std::ios::binary);
    std::vector<uint8_t> b(DBGRM_PAGE_SIZE);
    f.seekg(std::streamoff(page) * DBGRM_PAGE_SIZE);
    f.read(reinterpret_cast<char *>(b.data()), DBGRM_PAGE_SIZE);
    return b;
  }
  void poke(uint32_t page, uint32_t off, uint8_t v) {
    std::fstream f(path(), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(page) * DBGRM_PAGE_SIZE + off);
    f.put(char(v));
  }
  // Formats a page of a kind with a data-block body and writes it.
  void write_page(uint32_t no, uint8_t kind, uint8_t fill = 0) {
    Page p;
    memset(p.b, 0, sizeof p.b);
    p.b[0] = DBGRM_BTYP;
    p.b[1] = DBGRM_VERSION;
    p.b[2] = kind;
    memcpy(p.b + 4, &no, 4);
    ktb4frm(p.b + DBGRM_HDR_SIZE, 1, DBGRM_BODY_SIZE);
    p.b[2000] = fill;
    dbgrmblpd pd{p.b, no, kind, 0};
    ASSERT_EQ(run([&] { dbgrmblwp_write_page(ctx(), &fref, &pd); }), 0) << last_errors;
  }
  int read_page(uint32_t no, Page *p, dbgrmblpd *pd, uint8_t *kind, uint8_t flags = 0) {
    *pd = dbgrmblpd{p->b, no, 0, flags};
    return run([&] { *kind = dbgrmblgp_get_page(ctx(), &fref, pd); });
  }

  rt::Repo repo;
  dbgrmflfr fref;
  std::string last_errors;
};

TEST_F(Pages, CreateOpenCloseAndTheirErrors) {
  EXPECT_EQ(fref.flags, DBGRMFL_MADE);
  // A missing file: 48210, the flags unchanged.
  EXPECT_EQ(run([&] { dbgrmflof_open_file(ctx(), &fref, DBGRMFL_READ, 0, DBGRM_ERR_EXISTS); }), DBGRM_ERR_NOFILE);
  EXPECT_EQ(fref.flags, DBGRMFL_MADE);
  create(12);
  EXPECT_EQ(fref.flags, DBGRMFL_MADE | DBGRMFL_OPEN);
  struct stat st;
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 12 * 4096);
  run([&] { dbgrmflcf_close_file(ctx(), &fref); });
  // Creating it again gives the caller's number, not 48210.
  dbgrmflfr again;
  dbgrmflcfr_create_file_reference(ctx(), "TESTREL", &again, nullptr, DBGR_SVC_METADATA, nullptr);
  EXPECT_EQ(run([&] { dbgrmflof_open_file(ctx(), &again, DBGRMFL_CREATE, 4, DBGRM_ERR_EXISTS); }), DBGRM_ERR_EXISTS);
  EXPECT_EQ(run([&] { dbgrmflof_open_file(ctx(), &again, DBGRMFL_CREATE, 4, DBGRM_ERR_BIEXISTS); }),
            DBGRM_ERR_BIEXISTS);
  // Mode 4 sets the write bit; close keeps it; reopening for reading too.
  ASSERT_EQ(run([&] { dbgrmflof_open_file(ctx(), &fref, DBGRMFL_RDWR, 0, DBGRM_ERR_EXISTS); }), 0) << last_errors;
  EXPECT_EQ(fref.flags, DBGRMFL_MADE | DBGRMFL_OPEN | DBGRMFL_WRITE);
  run([&] { dbgrmflcf_close_file(ctx(), &fref); });
  EXPECT_EQ(fref.flags, DBGRMFL_MADE | DBGRMFL_WRITE);
  ASSERT_EQ(run([&] { dbgrmflof_open_file(ctx(), &fref, DBGRMFL_READ, 0, DBGRM_ERR_EXISTS); }), 0);
  EXPECT_EQ(fref.flags, DBGRMFL_MADE | DBGRMFL_OPEN | DBGRMFL_WRITE);
  run([&] { dbgrmflcf_close_file(ctx(), &fref); });
  // Remove works on a closed reference; a reference never made is refused.
  EXPECT_EQ(run([&] { dbgrmflrf_remove_file(ctx(), &fref); }), 0) << last_errors;
  EXPECT_NE(stat(path().c_str(), &st), 0);
  dbgrmflfr never;
  memset(&never, 0, sizeof never);
  EXPECT_NE(run([&] { dbgrmflof_open_file(ctx(), &never, DBGRMFL_READ, 0, DBGRM_ERR_EXISTS); }), 0);
  EXPECT_NE(last_errors.find("dbgrmflof_open_file_1"), std::string::npos) << last_errors;
  EXPECT_NE(run([&] { dbgrmflrf_remove_file(ctx(), &never); }), 0);
  EXPECT_NE(last_errors.find("dbgrmflrf_remove_file_1"), std::string::npos) << last_errors;
}

// A file removed between the existence check and the open (another
// process's commit removing its image file) reads as missing, not as a
// failed open.
std::string g_vanish;
int vanish_on_open(const char *p, int) {
  if (g_vanish.empty() || g_vanish != p) return 0;
  unlink(p);
  return ENOENT;
}

TEST_F(Pages, FileRemovedBetweenCheckAndOpenIsMissing) {
  create(4);
  run([&] { dbgrmflcf_close_file(ctx(), &fref); });
  g_vanish = path();
  static const sskgfr_faults faults = {nullptr, vanish_on_open, nullptr, nullptr};
  const sskgfr_faults *old = sskgfr_set_faults(&faults);
  int rc = run([&] { dbgrmflof_open_file(ctx(), &fref, DBGRMFL_RDWR, 0, DBGRM_ERR_EXISTS); });
  sskgfr_set_faults(old);
  g_vanish.clear();
  EXPECT_EQ(rc, DBGRM_ERR_NOFILE) << last_errors;
  EXPECT_EQ(fref.flags & DBGRMFL_OPEN, 0);
  struct stat st;
  EXPECT_NE(stat(path().c_str(), &st), 0);
}

uint64_t g_ms;
int g_step;
uint64_t stepping_clock() {
  g_ms += uint64_t(g_step);
  return g_ms * 1000000ull;
}

TEST_F(Pages, StatisticsCountCallsAndTimes) {
  create(12);
  for (uint32_t i = 6; i < 10; ++i) write_page(i, DBGRM_KIND_FREE);
  EXPECT_EQ(fref.writes, 4u);
  alignas(512) static uint8_t four[4 * DBGRM_PAGE_SIZE];
  g_ms = 1000;
  g_step = 7;
  slrt_set_clock(SLRT_CLOCK_REALTIME, &stepping_clock);
  ASSERT_EQ(run([&] { dbgrmflrp_read_page(ctx(), &fref, 6, 4, four, sizeof four); }), 0) << last_errors;
  EXPECT_EQ(fref.reads, 1u);   // four pages in one read
  EXPECT_EQ(fref.maxrd, 7u);
  EXPECT_EQ(fref.totrd, 7u);
  uint32_t dba;
  memcpy(&dba, four + 3 * DBGRM_PAGE_SIZE + 4, 4);
  EXPECT_EQ(dba, 9u);
  // Slow reads are timed in full and the read still succeeds, with the
  // report on or off; the error stack is left clean.
  for (int slow : {300000, 300001}) {
    for (uint32_t flag : {0u, 0x10u}) {
      g_step = slow;
      repo.hvd()->flags |= flag;
      ASSERT_EQ(run([&] { dbgrmflrp_read_page(ctx(), &fref, 6, 1, four, DBGRM_PAGE_SIZE); }), 0) << last_errors;
      repo.hvd()->flags &= ~flag;
      EXPECT_EQ(kgetop(ctx()->gp), 0);
    }
  }
  EXPECT_EQ(fref.maxrd, 300001u);
  EXPECT_EQ(fref.totrd, 7u + 2 * 300000 + 2 * 300001);
  // Reading past the end is the file layer's error, and not counted as time.
  EXPECT_NE(run([&] { dbgrmflrp_read_page(ctx(), &fref, 40, 1, four, DBGRM_PAGE_SIZE); }), 0);
  EXPECT_NE(last_errors.find("48101"), std::string::npos) << last_errors;
}

TEST_F(Pages, WrittenHeaderBytesAndChecksum) {
  create(12);
  fref.stamp = 0xA1B2C3D4;
  fref.stamp_wrap = 0x0102;
  write_page(7, DBGRM_KIND_DATA, 0x77);
  std::vector<uint8_t> p = disk(7);
  const uint8_t head[14] = {6, 1, 1, 0, 7, 0, 0, 0};
  EXPECT_EQ(memcmp(p.data(), head, 8), 0);
  // The checksum is the xor of the 2038 little-endian words of bytes 20..4095.
  uint16_t x = 0;
  for (int i = 20; i < 4096; i += 2) x ^= uint16_t(p[size_t(i)] | p[size_t(i) + 1] << 8);
  uint32_t sp2;
  memcpy(&sp2, &p[8], 4);
  EXPECT_EQ(sp2, x);
  EXPECT_NE(sp2, 0u);
  EXPECT_EQ(p[12], 1);
  EXPECT_EQ(p[13], 0);
  for (int i = 14; i < 20; ++i) EXPECT_EQ(p[size_t(i)], 0) << i;
  // The relation stamp is copied into data and key pages only.
  const uint8_t stamp[6] = {0xD4, 0xC3, 0xB2, 0xA1, 0x02, 0x01};
  EXPECT_EQ(memcmp(&p[28], stamp, 6), 0);
  write_page(8, DBGRM_KIND_FREE);
  std::vector<uint8_t> f = disk(8);
  EXPECT_EQ(f[28], 0);
  EXPECT_EQ(dbgrmblcs_check_sum(p.data() + 20, 0), x);
  // Reading back gives the kind.
  Page r;
  dbgrmblpd pd;
  uint8_t kind = 0;
  ASSERT_EQ(read_page(7, &r, &pd, &kind), 0) << last_errors;
  EXPECT_EQ(kind, DBGRM_KIND_DATA);
  EXPECT_EQ(pd.kind, DBGRM_KIND_DATA);
  EXPECT_EQ(fref.pins[0].page, 7u);
  EXPECT_EQ(fref.pins[0].seq, 1u);
  // A page whose number differs from the descriptor's is not written.
  Page w;
  memcpy(w.b, p.data(), 4096);
  dbgrmblpd wrong{w.b, 9, 1, 0};
  EXPECT_NE(run([&] { dbgrmblwp_write_page(ctx(), &fref, &wrong); }), 0);
  EXPECT_NE(last_errors.find("dbgrmblwp_write_page_2"), std::string::npos) << last_errors;
  // Nor is an unaligned buffer read.
  std::vector<uint8_t> raw(DBGRM_PAGE_SIZE + 600);
  uint8_t *odd = raw.data() + ((512 - reinterpret_cast<uintptr_t>(raw.data()) % 512) % 512) + 8;
  dbgrmblpd un{odd, 7, 1, 0};
  EXPECT_NE(run([&] { dbgrmblgp_get_page(ctx(), &fref, &un); }), 0);
  EXPECT_NE(last_errors.find("dbgrmblgp_get_page_2"), std::string::npos) << last_errors;
}

TEST_F(Pages, FlippedByteIsReadThreeTimesThenMarkedCorrupt) {
  create(12);
  write_page(9, DBGRM_KIND_DATA, 0x10);
  poke(9, 2000, 0x11);
  Page r;
  dbgrmblpd pd;
  uint8_t kind;
  uint32_t reads = fref.reads;
  EXPECT_NE(read_page(9, &r, &pd, &kind), 0);
  EXPECT_NE(last_errors.find("dbgrmblgp_get_page_3"), std::string::npos) << last_errors;
  EXPECT_EQ(fref.reads - reads, 3u);
  EXPECT_EQ(disk(9)[3], 0xA5);
  // Later reads flag it unusable without looking at the checksum.
  reads = fref.reads;
  ASSERT_EQ(read_page(9, &r, &pd, &kind), 0) << last_errors;
  EXPECT_EQ(kind, 0xA5);
  EXPECT_TRUE(pd.flags & DBGRMBL_UNUSABLE);
  EXPECT_EQ(fref.reads - reads, 1u);
}

// Each read of a page is one block-file transfer, reported to the host as
// a wait. The hook puts the good byte back on disk just before the chosen
// read, standing for a transfer that went wrong only the first times.
struct Repair {
  int reads = 0;
  int fix_at = 0;
  std::function<void()> fix;
};
Repair g_repair;
constexpr int32_t kReadEvent = 601;
void repair_begin(kgsmp *, kgsfwrec *w) {
  if (w->event_kgsfwrec == kReadEvent && ++g_repair.reads == g_repair.fix_at) g_repair.fix();
}
void repair_end(kgsmp *, kgsfwrec *) {}

TEST_F(Pages, ChecksumThatMatchesOnALaterReadIsTakenUnmarked) {
  kgsmp *gp = repo.gp();
  ASSERT_NE(gp->kgsmsp_, nullptr);
  kgsf sf = *gp->kgsfpt_;
  kgsfws ws{};
  ws.begin_wait_kgsfws = repair_begin;
  ws.end_wait_kgsfws = repair_end;
  sf.wait_services = &ws;
  const kgsf *oldsf = gp->kgsfpt_;
  int32_t oldev = gp->kgsmsp_->dbgrf_block_file_read_wait_event_;
  gp->kgsmsp_->dbgrf_block_file_read_wait_event_ = kReadEvent;
  create(12);
  write_page(9, DBGRM_KIND_DATA, 0x10);
  for (int fix_at : {2, 3}) {
    SCOPED_TRACE(fix_at);
    poke(9, 2000, 0x11);
    g_repair = Repair{0, fix_at, [&] { poke(9, 2000, 0x10); }};
    Page r;
    dbgrmblpd pd;
    uint8_t kind = 0;
    uint32_t reads = fref.reads;
    gp->kgsfpt_ = &sf;
    int err = read_page(9, &r, &pd, &kind);
    gp->kgsfpt_ = oldsf;
    EXPECT_EQ(err, 0) << last_errors;
    EXPECT_EQ(kind, DBGRM_KIND_DATA);
    EXPECT_EQ(g_repair.reads, fix_at);
    EXPECT_EQ(fref.reads - reads, uint32_t(fix_at));
    EXPECT_EQ(r.b[2000], 0x10);
    EXPECT_FALSE(pd.flags & DBGRMBL_UNUSABLE);
    EXPECT_EQ(disk(9)[3], 0);  // no corrupt mark
  }
  gp->kgsmsp_->dbgrf_block_file_read_wait_event_ = oldev;
}

TEST_F(Pages, ChecksumCasesThatAreAccepted) {
  create(12);
  // Pages up to 5 are never verified; nor are pages without a checksum.
  write_page(4, DBGRM_KIND_META, 0x20);
  poke(4, 3000, 0x33);
  write_page(10, DBGRM_KIND_KEY, 0x20);
  poke(10, 3000, 0x33);
  poke(10, 12, 0);   // sp3 bit 0 clear
  write_page(11, DBGRM_KIND_KEY, 0x20);
  poke(11, 3000, 0x33);
  for (int i = 8; i < 12; ++i) poke(11, uint32_t(i), 0);   // sp2 = 0
  for (uint32_t no : {4u, 10u, 11u}) {
    Page r;
    dbgrmblpd pd;
    uint8_t kind = 0;
    EXPECT_EQ(read_page(no, &r, &pd, &kind), 0) << no << last_errors;
    EXPECT_NE(kind, 0) << no;
    EXPECT_EQ(disk(no)[3], 0) << no;
  }
}

TEST_F(Pages, WrongPageNumberAndVersion) {
  create(12);
  write_page(7, DBGRM_KIND_DATA);
  poke(7, 4, 8);   // dba now says 8
  Page r;
  dbgrmblpd pd;
  uint8_t kind;
  // Tolerated: only flagged, nothing written.
  ASSERT_EQ(read_page(7, &r, &pd, &kind, DBGRMBL_TOLERATE), 0) << last_errors;
  EXPECT_TRUE(pd.flags & DBGRMBL_UNUSABLE);
  EXPECT_EQ(disk(7)[3], 0);
  // Else an internal error; the page on disk is not marked (its number
  // is not the one asked for).
  EXPECT_NE(read_page(7, &r, &pd, &kind), 0);
  EXPECT_NE(last_errors.find("dbgrmblgp_get_page_1"), std::string::npos) << last_errors;
  // A newer page version is refused with 48241.
  write_page(8, DBGRM_KIND_DATA);
  poke(8, 1, 2);
  EXPECT_EQ(read_page(8, &r, &pd, &kind), DBGRM_ERR_VERSION);
  // A before-image file does not check page numbers.
  dbgrmflfr bi;
  dbgrmflcfr_create_file_reference(ctx(), "BI12", &bi, nullptr, DBGR_SVC_BI, nullptr);
  ASSERT_EQ(run([&] { dbgrmflof_open_file(ctx(), &bi, DBGRMFL_CREATE, 2, DBGRM_ERR_BIEXISTS); }), 0)
      << last_errors;
  Page w;
  memset(w.b, 0, sizeof w.b);
  w.b[0] = 6; w.b[1] = 1; w.b[2] = 1;
  w.b[4] = 77;   // the page's number in its relation file
  ASSERT_EQ(run([&] { dbgrmflwp_write_page(ctx(), &bi, 1, 1, w.b, DBGRM_PAGE_SIZE); }), 0) << last_errors;
  dbgrmblpd bpd{r.b, 1, 0, 0};
  ASSERT_EQ(run([&] { kind = dbgrmblgp_get_page(ctx(), &bi, &bpd); }), 0) << last_errors;
  EXPECT_EQ(kind, DBGRM_KIND_DATA);
  run([&] { dbgrmflcf_close_file(ctx(), &bi); });
}

TEST_F(Pages, ManyPagesFlagWhatFailsItsChecks) {
  create(12);
  for (uint32_t i = 6; i < 10; ++i) write_page(i, DBGRM_KIND_DATA, uint8_t(i));
  poke(7, 2000, 0xEE);       // bad checksum
  poke(9, 4, 3);             // wrong number: it and all after it
  alignas(512) static uint8_t bufs[4 * DBGRM_PAGE_SIZE];
  dbgrmblpd pds[4];
  for (uint32_t i = 0; i < 4; ++i) pds[i] = dbgrmblpd{bufs + i * DBGRM_PAGE_SIZE, 6 + i, 0, 0};
  uint32_t reads = fref.reads;
  ASSERT_EQ(run([&] { dbgrmblgmp_get_many_pages(ctx(), &fref, pds, 4); }), 0) << last_errors;
  EXPECT_EQ(fref.reads - reads, 1u);
  const bool unusable[4] = {false, true, false, true};
  for (int i = 0; i < 4; ++i) EXPECT_EQ((pds[i].flags & DBGRMBL_UNUSABLE) != 0, unusable[i]) << i;
  EXPECT_EQ(pds[0].kind, DBGRM_KIND_DATA);
}

// Pages a writer reads ahead serve its single reads of them, and never
// after a write through the reference to that page, a write of another
// reference that reached the file, or the drop; the others stay.
TEST_F(Pages, PagesReadAheadServeTheirReadsUntilTheFileChanges) {
  create(12);
  for (uint32_t i = 6; i < 10; ++i) write_page(i, DBGRM_KIND_FREE, uint8_t(i));
  alignas(512) static uint8_t ahead[2 * DBGRM_PAGE_SIZE];
  uint8_t *const bufs[2] = {ahead, ahead + DBGRM_PAGE_SIZE};
  Page p;
  // The fill byte of page no as a single read gives it, and whether that
  // read went to the file.
  auto read = [&](uint32_t no, bool *from_file) {
    uint32_t reads = fref.reads;
    memset(p.b, 0, sizeof p.b);
    EXPECT_EQ(run([&] { dbgrmflrp_read_page(ctx(), &fref, no, 1, p.b, DBGRM_PAGE_SIZE); }), 0) << last_errors;
    *from_file = fref.reads != reads;
    return int(p.b[2000]);
  };
  bool file = false;
  const uint32_t six_seven[2] = {6, 7};
  ASSERT_EQ(dbgrmfl_pre_read(ctx(), &fref, 2, six_seven, bufs), 1) << "no asynchronous I/O here";
  // Through the reference: page 6 written, 7 still read ahead, once.
  write_page(6, DBGRM_KIND_FREE, 60);
  EXPECT_EQ(read(6, &file), 60);
  EXPECT_TRUE(file);
  EXPECT_EQ(read(7, &file), 7);
  EXPECT_FALSE(file);
  EXPECT_EQ(read(7, &file), 7);
  EXPECT_FALSE(file);

  // Another reference to the file writes page 7.
  ASSERT_EQ(dbgrmfl_pre_read(ctx(), &fref, 2, six_seven, bufs), 1);
  dbgrmflfr other;
  dbgrmflcfr_create_file_reference(ctx(), "TESTREL", &other, nullptr, DBGR_SVC_METADATA, nullptr);
  ASSERT_EQ(run([&] { dbgrmflof_open_file(ctx(), &other, DBGRMFL_RDWR, 0, DBGRM_ERR_EXISTS); }), 0) << last_errors;
  std::swap(other, fref);
  write_page(7, DBGRM_KIND_FREE, 70);
  std::swap(other, fref);
  run([&] { dbgrmflcf_close_file(ctx(), &other); });
  EXPECT_EQ(read(7, &file), 70);
  EXPECT_TRUE(file);
  EXPECT_EQ(read(6, &file), 60);
  EXPECT_TRUE(file);

  // Dropped: the buffers are the caller's again.
  ASSERT_EQ(dbgrmfl_pre_read(ctx(), &fref, 2, six_seven, bufs), 1);
  dbgrmfl_pre_drop(&fref);
  EXPECT_EQ(read(6, &file), 60);
  EXPECT_TRUE(file);
  // A many-page read never takes them.
  const uint32_t eight[1] = {8};
  ASSERT_EQ(dbgrmfl_pre_read(ctx(), &fref, 1, eight, bufs), 1);
  alignas(512) static uint8_t two[2 * DBGRM_PAGE_SIZE];
  uint32_t reads = fref.reads;
  ASSERT_EQ(run([&] { dbgrmflrp_read_page(ctx(), &fref, 8, 2, two, sizeof two); }), 0) << last_errors;
  EXPECT_EQ(fref.reads, reads + 1);
  EXPECT_EQ(read(8, &file), 8);
  EXPECT_FALSE(file);
}

// The file's last page writes tell which pages a run read before them
// still holds as the file has them: only pages no write since touched,
// and only while every write since is still known.
TEST_F(Pages, WritesSinceARunTellWhichOfItsPagesTheyTouched) {
  create(80);
  const uint32_t slot = dbgrmfl_file_slot(&fref);
  const uint64_t since = dbgrmfl_slot_writes(slot);
  write_page(8, DBGRM_KIND_FREE);
  write_page(9, DBGRM_KIND_FREE);
  const uint64_t now = dbgrmfl_slot_writes(slot);
  ASSERT_EQ(now, since + 2);
  struct Case {
    uint64_t from, upto;
    uint32_t page;
    int untouched;
  } cases[] = {
      {since, now, 7, 1},       {since, now, 8, 0},      {since, now, 9, 0},  {since, now, 10, 1},
      {since + 1, now, 8, 1},   {since + 1, now, 9, 0},  {now, now, 9, 1},    {since, since + 1, 9, 1},
      {now, since, 7, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(dbgrmfl_slot_untouched(slot, c.from, c.upto, c.page), c.untouched)
        << "writes " << c.from - since << ".." << c.upto - since << ", page " << c.page;
  // More writes than the file layer keeps: what went before is not known.
  for (uint32_t i = 0; i < 70; ++i) write_page(11 + i % 60, DBGRM_KIND_FREE);
  const uint64_t later = dbgrmfl_slot_writes(slot);
  EXPECT_EQ(dbgrmfl_slot_untouched(slot, since, later, 7), 0);
  EXPECT_EQ(dbgrmfl_slot_untouched(slot, later - 4, later, 7), 1);
  EXPECT_EQ(dbgrmfl_slot_untouched(slot, later - 4, later, 11 + 69 % 60), 0);
}

TEST_F(Pages, MemoryCallbacksUseTheContextHeap) {
  void *p = dbgrmblam_alloc_mem(ctx(), 100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<uint8_t *>(p)[99], 0);
  dbgrmblfm_free_mem(ctx(), p);
  // Through the data-block routines: compaction without a scratch page.
  std::vector<uint8_t> body(KDB_BODY);
  ktb4frm(body.data(), 1, KDB_BODY);
  kdbmcb mcb{ctx(), &dbgrmblam_alloc_mem, &dbgrmblfm_free_mem};
  EXPECT_EQ(kdb4cpss(body.data(), 0, -1, KDB_BODY, &mcb, 1, nullptr), 0);
}

}  // namespace
