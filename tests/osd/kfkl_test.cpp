// Storage-library interface: scans, device I/O and the plain-file and
// vendor-library back ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "osd/kfkl.h"
#include "osd/lfi.h"
#include "platform/runtime/lpm.h"
#include "support/testutil.h"

namespace {

// The discovery list is given and taken back under different comments, so
// the balance is kept over all pieces and per comment only where they match.
struct Mem {
  int held = 0;
  std::map<std::string, int> live;
};
void *memalloc(void *m, size_t n, const char *c) {
  static_cast<Mem *>(m)->held++;
  static_cast<Mem *>(m)->live[c ? c : ""]++;
  return malloc(n);
}
void memfree(void *m, void *p, const char *c) {
  static_cast<Mem *>(m)->held--;
  static_cast<Mem *>(m)->live[c ? c : ""]--;
  free(p);
}

struct Err {
  std::string tag;
  std::vector<uint64_t> nums;
  std::vector<std::string> texts;
};
struct Host {
  std::vector<Err> errs;
  std::vector<std::string> trace;
  std::vector<std::string> unusable, versionerr, vendortext;
};
void hosterr(skgcbctx *c, const char *label, int32_t count, ...) {
  Err e{label, {}, {}};
  va_list ap;
  va_start(ap, count);
  for (int i = 0; i < count; i++) {
    if (va_arg(ap, int) == SKGCB_ARG_NUM) {
      e.nums.push_back(va_arg(ap, uint64_t));
    } else {
      uint32_t n = va_arg(ap, uint32_t);
      e.texts.emplace_back(va_arg(ap, const char *), n);
    }
  }
  va_end(ap);
  reinterpret_cast<Host *>(c)->errs.push_back(e);
}
int hosttrace(skgcbctx *c, const char *fmt, ...) {
  reinterpret_cast<Host *>(c)->trace.push_back(fmt);
  return 0;
}

void cbunusable(void *w, const slerc *, const char *path) { static_cast<Host *>(w)->unusable.push_back(path); }
void cbversionerr(void *w, const char *t) { static_cast<Host *>(w)->versionerr.push_back(t); }
void cbvendortext(void *w, const char *call, int, const char *t) {
  static_cast<Host *>(w)->vendortext.push_back(std::string(call) + ": " + t);
}
void cbignore2(void *, const char *, const char *) {}
void cbversion(void *, const char *, int) {}
void cbnosym(void *, const char *, const char *, const char *) {}
void cbvendorfail(void *, const char *, int) {}

void mkfile(const std::string &p, int64_t size) {
  int fd = open(p.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
}
std::string readat(const std::string &p, off_t off, size_t n) {
  std::string s(n, '\0');
  int fd = open(p.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(pread(fd, s.data(), n, off), ssize_t(n));
  close(fd);
  return s;
}
int64_t fsize(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

struct AlignedBuf {
  uint8_t *p;
  explicit AlignedBuf(size_t n, uint8_t fill) {
    p = static_cast<uint8_t *>(aligned_alloc(4096, (n + 4095) & ~size_t(4095)));
    memset(p, fill, n);
  }
  ~AlignedBuf() { free(p); }
};

class StorageLib : public ::testing::Test {
 protected:
  Mem mem;
  Host host;
  skgcb cb{};
  kfklcb kcb{};
  kfklmodctx *mod = nullptr;
  kfklctx *ctx = nullptr;
  qt::TempDir dir;

  void SetUp() override {
    cb.error_skgcb = hosterr;
    cb.trace_skgcb = hosttrace;
    kcb.word = &host;
    kcb.libload = cbignore2;
    kcb.version = cbversion;
    kcb.versionerr = cbversionerr;
    kcb.libclose = cbignore2;
    kcb.nosym = cbnosym;
    kcb.vendorfail = cbvendorfail;
    kcb.vendortext = cbvendortext;
    kcb.unusable = cbunusable;
    mod = kfklInit(&cb, reinterpret_cast<skgcbctx *>(&host), &mem, memalloc, memfree);
    ASSERT_NE(mod, nullptr);
    ctx = kfklInitCtx(mod, nullptr, lfigctx(lpminit(0)), &kcb, &mem, memalloc, memfree);
    ASSERT_NE(ctx, nullptr);
  }
  void TearDown() override {
    unsetenv("QT_VXS_VERSION");
    unsetenv("QT_VXS_BUSY");
    if (ctx) kfklTermCtx(ctx);
    if (mod) kfklTerm(mod);
    EXPECT_EQ(mem.held, 0);
    for (const char *c : {"kfklmodctx", "skgfrctx", "kfklctx", "kfkldevctx"}) EXPECT_EQ(mem.live[c], 0) << c;
  }
  std::vector<kfkldisk> scanall() {
    std::vector<kfkldisk> v;
    kfkldisk r;
    while (kfklScanNext(ctx, &r) == 1) v.push_back(r);
    return v;
  }
  bool has(const std::string &tag) const {
    for (auto &e : host.errs)
      if (e.tag == tag) return true;
    return false;
  }
};

TEST_F(StorageLib, PlainFileScanSkipsSmallCandidates) {
  std::string d = dir / "disks";
  ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  mkfile(d + "/a", 5 << 20);
  mkfile(d + "/b", 3 << 20);
  mkfile(d + "/c", 4 << 20);
  for (const char *kind : {"UFS", "", static_cast<const char *>(nullptr)}) {
    host.unusable.clear();
    ASSERT_EQ(kfklScanInit(ctx, (d + "/*").c_str(), kind, 0), 1);
    EXPECT_STREQ(ctx->name, "ufs");
    auto v = scanall();
    kfklScanTerm(ctx);
    ASSERT_EQ(v.size(), 2u);
    // The walk is unsorted: order the two for the checks.
    if (strcmp(v[0].d.path, v[1].d.path) > 0) std::swap(v[0], v[1]);
    EXPECT_EQ(std::string(v[0].d.path), d + "/a");
    EXPECT_EQ(std::string(v[1].d.path), d + "/c");
    EXPECT_EQ(v[0].sizemb, 5u);
    EXPECT_EQ(v[1].sizemb, 4u);
    EXPECT_EQ(v[1].d.flags & 0x21u, 0x21u);
    EXPECT_GT(v[1].d.sectsz, 0u);
    EXPECT_EQ(v[1].d.maxio, 0x2000000u / v[1].d.sectsz);
    EXPECT_EQ(host.unusable, std::vector<std::string>{d + "/b"});
  }
}

TEST_F(StorageLib, PlainFileReadWriteThroughDeviceContext) {
  std::string f = dir / "disk";
  mkfile(f, 4 << 20);
  ASSERT_EQ(kfklScanInit(ctx, f.c_str(), "UFS", 0), 1);
  auto v = scanall();
  kfklScanTerm(ctx);
  ASSERT_EQ(v.size(), 1u);
  kfkldevctx *dev = kfklOpen(ctx, &v[0]);
  ASSERT_NE(dev, nullptr);
  // Opening for block I/O leaves the disk as it was.
  EXPECT_EQ(fsize(f), 4 << 20);
  uint32_t ss = v[0].d.sectsz;
  AlignedBuf w(8192, 0xA5), r(8192, 0);
  EXPECT_EQ(kfklWrite(dev, w.p, 16 * uint64_t(ss), 8192), 0);
  EXPECT_EQ(readat(f, 16 * off_t(ss), 8192), std::string(8192, '\xA5'));
  EXPECT_EQ(kfklRead(dev, r.p, 16 * uint64_t(ss), 8192), 0);
  EXPECT_EQ(memcmp(r.p, w.p, 8192), 0);
  // Off the sector grid: positioning fails instead of moving elsewhere.
  EXPECT_EQ(kfklWrite(dev, w.p, 16 * uint64_t(ss) + 1, 512), 1);
  EXPECT_EQ(kfklRead(dev, r.p, 3, 512), 1);
  // Past the end: the read comes back short and fails.
  EXPECT_EQ(kfklRead(dev, r.p, uint64_t(4 << 20), 512), 2);
  EXPECT_FALSE(has("kfklRead00"));
  // An unaligned buffer is reported and still served.
  EXPECT_EQ(kfklRead(dev, r.p + 1, 0, 512), 0);
  EXPECT_TRUE(has("kfklRead00"));
  kfklClose(dev);
  EXPECT_EQ(mem.live["kfkldevctx"], 0);
}

TEST_F(StorageLib, OpenFailuresReturnNull) {
  kfkldisk rec{};
  rec.d.flags = KFKL_OWNIO;
  strcpy(rec.d.path, (dir / "missing").c_str());
  rec.d.sectsz = 512;
  EXPECT_EQ(kfklOpen(ctx, &rec), nullptr);
  EXPECT_FALSE(std::ifstream(rec.d.path).good());  // never created
  std::string f = dir / "disk";
  mkfile(f, 1 << 20);
  strcpy(rec.d.path, f.c_str());
  rec.d.sectsz = 0;
  EXPECT_EQ(kfklOpen(ctx, &rec), nullptr);
  ASSERT_TRUE(has("kfklUfsOpen01"));
}

TEST_F(StorageLib, BadMagicIsReportedWithFoundWordAndFixedValue) {
  ctx->magic = 0;
  kfkldisk r;
  EXPECT_EQ(kfklScanNext(ctx, &r), 0);
  EXPECT_EQ(kfklScanInit(ctx, "x", "UFS", 0), 0);
  ASSERT_FALSE(host.errs.empty());
  EXPECT_EQ(host.errs[0].tag, "kfklCheckMagic");
  EXPECT_EQ(host.errs[0].nums, (std::vector<uint64_t>{0, KFKL_MAGIC}));
  ctx->magic = KFKL_MAGIC;
}

TEST(StorageLibCmp, OrdersByPathOrLabel) {
  struct Case {
    uint32_t fa, fb;
    const char *pa, *la, *pb, *lb;
    int want;
  } cases[] = {
      {0x20, 0x20, "/d/a", "Z", "/d/b", "A", -1},
      {0, 0, "/d/a", "Z", "/d/b", "A", 1},
      {0, 0, "/x", "SAME", "/y", "SAME", 0},
      {0x20, 0x20, "/d/\xe9", "", "/d/a", "", 1},  // unsigned bytes
  };
  for (auto &c : cases) {
    kfkldisk a{}, b{};
    a.d.flags = c.fa;
    b.d.flags = c.fb;
    strcpy(a.d.path, c.pa);
    strcpy(a.d.label, c.la);
    strcpy(b.d.path, c.pb);
    strcpy(b.d.label, c.lb);
    const kfkldisk *pa = &a, *pb = &b;
    EXPECT_EQ(kfklCmp(&pa, &pb), c.want) << c.pa << " " << c.la;
    EXPECT_EQ(kfklCmp(&pb, &pa), -c.want);
  }
}

TEST_F(StorageLib, VendorLibraryScansReadsAndWrites) {
  std::string f = dir / "vdisk";
  mkfile(f, 4 << 20);
  ASSERT_EQ(kfklScanInit(ctx, f.c_str(), QUILL_VENDOR_LIB, 0), 1);
  EXPECT_STREQ(ctx->name, "qt vendor 1.0");
  auto v = scanall();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].d.flags & 0x1801u, 0x1801u);
  EXPECT_STREQ(v[0].d.label, "DISK-A");
  EXPECT_STREQ(v[0].d.name2, "SECOND");
  EXPECT_EQ(v[0].sizemb, 4u);
  kfkldevctx *dev = kfklOpen(ctx, &v[0]);
  ASSERT_NE(dev, nullptr);
  AlignedBuf w(4096, 0x3C), r(4096, 0);
  EXPECT_EQ(kfklWrite(dev, w.p, 1024 * 512, 4096), 0);
  EXPECT_EQ(readat(f, 1024 * 512, 4096), std::string(4096, '\x3C'));
  EXPECT_EQ(kfklRead(dev, r.p, 1024 * 512, 4096), 0);
  EXPECT_EQ(memcmp(r.p, w.p, 4096), 0);
  // Past the end of the file: the library fails the request and says why.
  EXPECT_EQ(kfklRead(dev, r.p, uint64_t(4 << 20), 512), 2);
  ASSERT_EQ(host.vendortext.size(), 1u);
  EXPECT_NE(host.vendortext[0].find("vxs_ioerror: transfer of 1 sectors"), std::string::npos);
  kfklClose(dev);
}

TEST_F(StorageLib, VendorBusyRequestIsResubmitted) {
  std::string f = dir / "vdisk";
  mkfile(f, 4 << 20);
  setenv("QT_VXS_BUSY", "3", 1);
  ASSERT_EQ(kfklScanInit(ctx, f.c_str(), QUILL_VENDOR_LIB, 0), 1);
  auto v = scanall();
  ASSERT_EQ(v.size(), 1u);
  kfkldevctx *dev = kfklOpen(ctx, &v[0]);
  ASSERT_NE(dev, nullptr);
  void *sym = nullptr;
  ASSERT_EQ(kfklSym(ctx, "qt_vxs_submits", &sym), 1);
  auto submits = reinterpret_cast<int (*)()>(sym);
  int before = submits();
  AlignedBuf w(512, 0x77);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(kfklWrite(dev, w.p, 0, 512), 0);
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  EXPECT_EQ(submits() - before, 4);
  EXPECT_GE(us.count(), 9000);
  EXPECT_EQ(readat(f, 0, 512), std::string(512, '\x77'));
  kfklClose(dev);
}

TEST_F(StorageLib, VendorRecordWithoutOwnIoIsPlainFile) {
  std::string f = dir / "vdisk";
  mkfile(f, 4 << 20);
  setenv("QT_VXS_BUSY", "1000", 1);  // the vendor path would never finish quickly
  ASSERT_EQ(kfklScanInit(ctx, f.c_str(), QUILL_VENDOR_LIB, 0), 1);
  auto v = scanall();
  ASSERT_EQ(v.size(), 1u);
  v[0].d.flags &= ~KFKL_OWNIO;
  kfkldevctx *dev = kfklOpen(ctx, &v[0]);
  ASSERT_NE(dev, nullptr);
  void *sym = nullptr;
  ASSERT_EQ(kfklSym(ctx, "qt_vxs_submits", &sym), 1);
  AlignedBuf w(512, 0x19);
  EXPECT_EQ(kfklWrite(dev, w.p, 512, 512), 0);
  EXPECT_EQ(reinterpret_cast<int (*)()>(sym)(), 0);
  EXPECT_EQ(readat(f, 512, 512), std::string(512, '\x19'));
  kfklClose(dev);
}

TEST_F(StorageLib, VendorVersionRefusalsAreNamed) {
  struct Case {
    const char *answer, *text;
  } cases[] = {
      {"2", "driver/agent not installed"},
      {"3", "permission to access vxslib denied"},
      {"4", "Other error not listed occurred"},
      {"9", "Unknown error code"},
  };
  std::string f = dir / "vdisk";
  mkfile(f, 4 << 20);
  for (auto &c : cases) {
    host.versionerr.clear();
    setenv("QT_VXS_VERSION", c.answer, 1);
    EXPECT_EQ(kfklScanInit(ctx, f.c_str(), QUILL_VENDOR_LIB, 0), 0);
    EXPECT_EQ(host.versionerr, std::vector<std::string>{c.text});
    EXPECT_EQ(ctx->lib, nullptr);
    EXPECT_EQ(ctx->ops.open, kfklUfsOps.open);  // back to plain files
  }
}

TEST_F(StorageLib, MissingVendorLibraryFails) {
  EXPECT_EQ(kfklScanInit(ctx, "x", (dir / "nolib.so").c_str(), 0), 0);
  EXPECT_EQ(ctx->lib, nullptr);
}

}  // namespace
