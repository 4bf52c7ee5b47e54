// Storage-library interface: scans, device I/O and the plain-file and
// vendor-library back ends.
#include "qt_paths.h"
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstddef>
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
#include "support/testheap.h"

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
  return qt::heap_alloc(n, c);
}
void memfree(void *m, void *p, const char *c) {
  static_cast<Mem *>(m)->held--;
  static_cast<Mem *>(m)->live[c ? c : ""]--;
  qt::heap_free(p, c);
}

struct Err {
  std::string tag;
  std::vector<uint64_t> nums;
  std::vector<std::string> texts;
};
// A storage-server report: the status word of the error block or result.
struct Srv {
  int op;
  std::string what;
  uint32_t offlo, offhi, bytes;
  uint32_t status;
};
struct Host {
  std::vector<Err> errs;
  std::vector<std::string> trace;
  std::vector<std::string> unusable, versionerr, vendortext, libload;
  std::vector<Srv> server;
  std::vector<std::string> dscfail, largesize;
  std::string libloc;
  int64_t emunfs = 0;
};
int hostparam(skgcbctx *c, const char *name, int32_t *, int64_t *value, char **textp, char *, size_t) {
  Host *h = reinterpret_cast<Host *>(c);
  if (strcmp(name, "_vxs_emulate_nfs_disk") == 0) {
    *value = h->emunfs;
    return 1;
  }
  if (strcmp(name, "_vendor_lib_loc") != 0 || h->libloc.empty() || !textp) return 0;
  *textp = const_cast<char *>(h->libloc.c_str());
  *value = int64_t(h->libloc.size());
  return 1;
}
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
void cbdscfail(void *w, const slerc *se, const char *str) {
  static_cast<Host *>(w)->dscfail.push_back(std::to_string(se->slercoer) + " " + std::string(str).substr(0, 8));
}
void cblargesize(void *w, const char *name, uint32_t lo, uint32_t hi) {
  static_cast<Host *>(w)->largesize.push_back(std::string(name) + " " + std::to_string(lo) + " " + std::to_string(hi));
}
void cblibload(void *w, const char *name, const char *text) {
  static_cast<Host *>(w)->libload.push_back(std::string(name) + ": " + text);
}
void cbserver(void *w, const void *blk, int op, const char *what, uint32_t lo, uint32_t hi, uint32_t n) {
  // Initialise and cell open hand over an error block, transfers a result.
  uint32_t status = (op == 1 || op == 2) ? static_cast<const wqx_result *>(blk)->w[1]
                                         : uint32_t(static_cast<const wqx_errblk *>(blk)->status);
  static_cast<Host *>(w)->server.push_back(Srv{op, what, lo, hi, n, status});
}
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
    cb.getparam_skgcb = hostparam;
    kcb.word = &host;
    kcb.libload = cbignore2;
    kcb.version = cbversion;
    kcb.versionerr = cbversionerr;
    kcb.libclose = cbignore2;
    kcb.nosym = cbnosym;
    kcb.vendorfail = cbvendorfail;
    kcb.vendortext = cbvendortext;
    kcb.unusable = cbunusable;
    kcb.server = cbserver;
    kcb.dscfail = cbdscfail;
    kcb.largesize = cblargesize;
    mod = kfklInit(&cb, reinterpret_cast<skgcbctx *>(&host), &mem, memalloc, memfree);
    ASSERT_NE(mod, nullptr);
    ctx = kfklInitCtx(mod, nullptr, lfigctx(lpminit(0)), &kcb, &mem, memalloc, memfree);
    ASSERT_NE(ctx, nullptr);
  }
  void TearDown() override {
    unsetenv("QT_VXS_VERSION");
    unsetenv("QT_VXS_BUSY");
    unsetenv("QUILL_WQX_ROOT");
    unsetenv("QSM_INSTALL_TEST");
    unsetenv("QT_VXS_NSECT");
    unsetenv("QT_VXS_FLAGS");
    wqx_standin_fail(nullptr, 0);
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

TEST_F(StorageLib, PlainFileScanFileCheckAndNfsEmulation) {
  std::string f = dir / "disk";
  mkfile(f, 5 << 20);
  // With the file check a regular file on a local file system is refused.
  ASSERT_EQ(kfklScanInit(ctx, f.c_str(), "UFS", 1), 1);
  EXPECT_TRUE(scanall().empty());
  kfklScanTerm(ctx);
  EXPECT_EQ(host.unusable, std::vector<std::string>{f});
  // The install-test variable turns the check off, and says so.
  setenv("QSM_INSTALL_TEST", "1", 1);
  ASSERT_EQ(kfklScanInit(ctx, f.c_str(), "UFS", 1), 1);
  auto v = scanall();
  kfklScanTerm(ctx);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].d.flags & KFKL_NFS, 0u);
  EXPECT_EQ(host.trace, std::vector<std::string>{"QSM_INSTALL_TEST is set.\n"});
  // The host can make every plain disk count as an NFS file.
  host.emunfs = 1;
  ASSERT_EQ(kfklScanInit(ctx, f.c_str(), "UFS", 0), 1);
  v = scanall();
  kfklScanTerm(ctx);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].d.flags, uint32_t(KFKL_OWNIO | KFKL_BYPATH | KFKL_NFS));
}

TEST_F(StorageLib, PlainFileDiscoveryFailureFallsBack) {
  std::string longstr(600, 'a');
  ctx->ops = kfklQsmOps;
  EXPECT_EQ(kfklScanInit(ctx, ("/" + longstr).c_str(), "UFS", 0), 0);
  EXPECT_EQ(host.dscfail, std::vector<std::string>{"7204 /aaaaaaa"});
  EXPECT_EQ(ctx->ops.scannext, kfklUfsOps.scannext);
  EXPECT_EQ(ctx->dsc, nullptr);
  // Scanning without a discovery is an internal error, not a crash.
  kfkldisk r;
  EXPECT_EQ(kfklScanNext(ctx, &r), 0);
  EXPECT_TRUE(has("kfklUfsScanNext0"));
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

TEST_F(StorageLib, VendorScanSizesAndFlags) {
  std::string f = dir / "vdisk";
  mkfile(f, 4 << 20);
  // 2^45 sectors of 512 bytes: 2^34 MiB does not fit the record's size.
  setenv("QT_VXS_NSECT", "0x200000000000", 1);
  ASSERT_EQ(kfklScanInit(ctx, f.c_str(), QUILL_VENDOR_LIB, 0), 1);
  auto v = scanall();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].sizemb, 0u);
  EXPECT_EQ(host.largesize, std::vector<std::string>{"qtdisk 0 4"});
  // A library that sets the interface's own flags is refused.
  unsetenv("QT_VXS_NSECT");
  setenv("QT_VXS_FLAGS", "0x1800", 1);
  ASSERT_EQ(kfklScanInit(ctx, f.c_str(), QUILL_VENDOR_LIB, 0), 1);
  EXPECT_TRUE(scanall().empty());
  ASSERT_TRUE(has("kfklQsmScanNext01"));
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

// ---- storage servers ----

// A storage-server tree: cells c1 (d1 4 MiB, d2 8 MiB) and c2 (d3 2 MiB).
class StorageServer : public StorageLib {
 protected:
  std::string root;
  void SetUp() override {
    StorageLib::SetUp();
    root = dir / "srv";
    for (const char *d : {"", "/c1", "/c2"}) ASSERT_EQ(mkdir((root + d).c_str(), 0700), 0);
    mkfile(root + "/c1/d1", 4 << 20);
    mkfile(root + "/c1/d2", 8 << 20);
    mkfile(root + "/c2/d3", 2 << 20);
    setenv("QUILL_WQX_ROOT", root.c_str(), 1);
  }
  std::vector<kfkldisk> scan(const char *str) {
    EXPECT_EQ(kfklScanInit(ctx, str, "WQX", 0), 1);
    auto v = scanall();
    kfklScanTerm(ctx);
    return v;
  }
  kfkldevctx *opendisk(const char *path) {
    for (auto &r : scan("")) {
      if (strcmp(r.d.path, path) == 0) {
        kfkldisk rec = r;
        return kfklOpen(ctx, &rec);
      }
    }
    ADD_FAILURE() << "no disk " << path;
    return nullptr;
  }
  const Err *err(const std::string &tag) const {
    for (auto &e : host.errs)
      if (e.tag == tag) return &e;
    return nullptr;
  }
};

TEST_F(StorageServer, ScanDescribesEveryMatchingDisk) {
  auto v = scan("");
  EXPECT_STREQ(ctx->name, "WQX");
  ASSERT_EQ(v.size(), 3u);
  const char *paths[] = {"o/c1/d1", "o/c1/d2", "o/c2/d3"};
  uint32_t sizes[] = {4, 8, 2};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_STREQ(v[i].d.path, paths[i]);
    EXPECT_EQ(v[i].d.flags, 0x2021u);
    EXPECT_EQ(v[i].sizemb, sizes[i]);
    EXPECT_EQ(v[i].d.sectsz, 512u);
    EXPECT_EQ(v[i].d.nsect, uint64_t(sizes[i]) << 11);
  }
  // A pattern narrows the scan; one that matches nothing is an empty scan.
  auto c1 = scan("o/c1/*");
  ASSERT_EQ(c1.size(), 2u);
  EXPECT_STREQ(c1[1].d.path, "o/c1/d2");
  EXPECT_TRUE(scan("o/c9/*").empty());
  EXPECT_TRUE(host.errs.empty());
  EXPECT_TRUE(host.server.empty());
}

TEST_F(StorageServer, ReadsAndWritesReachTheDisk) {
  kfkldevctx *dev = opendisk("o/c1/d2");
  ASSERT_NE(dev, nullptr);
  AlignedBuf w(8192, 0), r(8192, 0);
  for (size_t i = 0; i < 8192; i++) w.p[i] = uint8_t(i * 7 + 1);
  EXPECT_EQ(kfklWrite(dev, w.p, 3 * 4096, 8192), 0);
  EXPECT_EQ(readat(root + "/c1/d2", 3 * 4096, 8192), std::string(reinterpret_cast<char *>(w.p), 8192));
  EXPECT_EQ(kfklRead(dev, r.p, 3 * 4096, 8192), 0);
  EXPECT_EQ(memcmp(r.p, w.p, 8192), 0);
  // The other disks are untouched.
  EXPECT_EQ(readat(root + "/c1/d1", 3 * 4096, 8192), std::string(8192, '\0'));
  EXPECT_TRUE(host.errs.empty());
  EXPECT_TRUE(host.server.empty());
  kfklClose(dev);
}

TEST_F(StorageServer, TransferFailuresAnswerAndReport) {
  kfkldevctx *dev = opendisk("o/c1/d1");
  ASSERT_NE(dev, nullptr);
  AlignedBuf b(4096, 0x5A);
  const uint64_t end = uint64_t(4) << 20;
  // Past the end: the server fails the request; the report carries the
  // path, the offset split in two words and the bytes asked for.
  EXPECT_EQ(kfklRead(dev, b.p, end, 4096), 2);
  ASSERT_EQ(host.server.size(), 1u);
  Srv s = host.server[0];
  EXPECT_EQ(s.op, 1);
  EXPECT_EQ(s.what, "o/c1/d1");
  EXPECT_EQ(s.offlo, uint32_t(end));
  EXPECT_EQ(s.offhi, 0u);
  EXPECT_EQ(s.bytes, 4096u);
  EXPECT_EQ(s.status, uint32_t(WQX_EIO));
  // An offset above 4 GiB keeps its high word.
  host.server.clear();
  EXPECT_EQ(kfklRead(dev, b.p, (uint64_t(9) << 32) + 512, 1024), 2);
  ASSERT_EQ(host.server.size(), 1u);
  EXPECT_EQ(host.server[0].offhi, 9u);
  EXPECT_EQ(host.server[0].offlo, 512u);

  struct Case {
    const char *inject;    // call that fails, or null
    bool write;
    uint64_t off;
    uint32_t len;
    int want;
    int reports;           // storage-server reports expected
  } cases[] = {
      {"wqx_read", false, 0, 512, 2, 0},    // refused at issue
      {"wqx_write", true, 0, 512, 3, 0},
      {"wqx_wait", true, 0, 512, 3, 1},     // failed while waiting
      {"wqx_wait", false, 0, 512, 2, 1},
      {nullptr, false, 0, 100, 2, 0},       // not whole sectors
      {nullptr, true, 0, 700, 3, 0},
      {nullptr, true, 100, 512, 3, 1},      // off the sector grid
  };
  for (auto &c : cases) {
    host.server.clear();
    if (c.inject) wqx_standin_fail(c.inject, 9);
    int got = c.write ? kfklWrite(dev, b.p, c.off, c.len) : kfklRead(dev, b.p, c.off, c.len);
    EXPECT_EQ(got, c.want) << (c.inject ? c.inject : "-") << " " << c.len;
    ASSERT_EQ(host.server.size(), size_t(c.reports)) << (c.inject ? c.inject : "-");
    if (c.reports) {
      EXPECT_EQ(host.server[0].op, c.write ? 2 : 1);
    }
    wqx_standin_fail(nullptr, 0);
  }
  kfklClose(dev);
}

TEST_F(StorageServer, WriteWhoseStoredWordDiffersIsReported) {
  kfkldevctx *dev = opendisk("o/c1/d1");
  ASSERT_NE(dev, nullptr);
  AlignedBuf b(512, 0);
  uint32_t word = 0xC0FFEE11;
  memcpy(b.p + 4, &word, 4);
  wqx_standin_fail("wqx_wait_check", 1);
  EXPECT_EQ(kfklWrite(dev, b.p, 0, 512), 0);
  const Err *e = err("kfklWqxWrite01");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->nums, (std::vector<uint64_t>{uint32_t(~word), word}));
  host.errs.clear();
  EXPECT_EQ(kfklWrite(dev, b.p, 512, 512), 0);
  EXPECT_TRUE(host.errs.empty());
  kfklClose(dev);
}

TEST_F(StorageServer, ClientFailuresAtStart) {
  // No storage servers: an empty scan, nothing reported.
  setenv("QUILL_WQX_ROOT", (dir / "none").c_str(), 1);
  EXPECT_TRUE(scan("").empty());
  EXPECT_EQ(ctx->server, nullptr);
  EXPECT_TRUE(host.server.empty());
  EXPECT_TRUE(host.errs.empty());
  // A client that cannot start: reported with the discovery string, still
  // a scan (of nothing).
  setenv("QUILL_WQX_ROOT", root.c_str(), 1);
  wqx_standin_fail("wqx_initialize", 9);
  EXPECT_TRUE(scan("o/c1/*").empty());
  ASSERT_EQ(host.server.size(), 1u);
  EXPECT_EQ(host.server[0].op, 0);
  EXPECT_EQ(host.server[0].what, "o/c1/*");
  EXPECT_EQ(host.server[0].status, 9u);
  // A record from such a scan cannot be opened: there is no client.
  kfkldisk rec{};
  rec.d.flags = 0x2021;
  strcpy(rec.d.path, "o/c1/d1");
  rec.d.sectsz = 512;
  EXPECT_EQ(kfklOpen(ctx, &rec), nullptr);
  EXPECT_NE(err("kfklWqxOpen3"), nullptr);
}

TEST_F(StorageServer, DiscoveryAndOpenErrorsAreTagged) {
  // A string the client refuses.
  EXPECT_TRUE(scan("/dev/sd*").empty());
  const Err *e = err("kfklWqxDiscover3");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->nums, (std::vector<uint64_t>{uint64_t(WQX_EARG)}));
  host.errs.clear();
  // A fetch that fails ends the scan.
  ASSERT_EQ(kfklScanInit(ctx, "", "WQX", 0), 1);
  kfkldisk r;
  ASSERT_EQ(kfklScanNext(ctx, &r), 1);
  wqx_standin_fail("wqx_discovery_fetch", 9);
  EXPECT_EQ(kfklScanNext(ctx, &r), 0);
  e = err("kfklWqxScanNext3");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->nums, (std::vector<uint64_t>{9}));
  kfklScanTerm(ctx);

  struct Case {
    const char *path, *inject, *tag;
    uint64_t status;
  } cases[] = {
      {"o/c1/d1", "wqxsec_getkey", "kfklWqxOpen6", 9},
      {"o/c1/d1", "wqx_open", "kfklWqxOpen5", 9},
      {"o/c1/gone", nullptr, "kfklWqxOpen5", WQX_ENOENT},
      // Paths that would leave the server's tree are refused.
      {"o/../../etc/passwd", nullptr, "kfklWqxOpen5", WQX_EARG},
      {"o/c1/../c2/d3", nullptr, "kfklWqxOpen5", WQX_EARG},
      {"/etc/passwd", nullptr, "kfklWqxOpen5", WQX_EARG},
  };
  for (auto &c : cases) {
    host.errs.clear();
    kfkldisk rec{};
    rec.d.flags = 0x2021;
    strcpy(rec.d.path, c.path);
    rec.d.sectsz = 512;
    if (c.inject) wqx_standin_fail(c.inject, 9);
    EXPECT_EQ(kfklOpen(ctx, &rec), nullptr) << c.path;
    e = err(c.tag);
    ASSERT_NE(e, nullptr) << c.path;
    EXPECT_EQ(e->nums, (std::vector<uint64_t>{c.status})) << c.path;
  }
}

TEST_F(StorageServer, CellScanListsEveryCell) {
  ASSERT_EQ(kfklCellScanInit(ctx), 1);
  std::vector<std::string> cells;
  while (const wqx_cell *c = kfklCellScanNext(ctx)) cells.push_back(c->name);
  EXPECT_EQ(cells, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(kfklCellScanNext(ctx), nullptr);
  EXPECT_EQ(kfklCellScanTerm(ctx), 1);
  EXPECT_EQ(kfklCellScanTerm(ctx), 0);  // nothing open any more
  // The client the cell scan made serves a disk scan too.
  EXPECT_EQ(scan("o/c2/*").size(), 1u);
}

TEST_F(StorageServer, CellScanFailures) {
  // No client: reported as its initialisation.
  setenv("QUILL_WQX_ROOT", (dir / "none").c_str(), 1);
  EXPECT_EQ(kfklCellScanInit(ctx), 0);
  ASSERT_EQ(host.server.size(), 1u);
  EXPECT_EQ(host.server[0].op, 0);
  EXPECT_EQ(host.server[0].what, "wqx_initialize");
  EXPECT_EQ(host.server[0].status, uint32_t(WQX_NONE));
  // The cell discovery cannot open: the library-load report when the
  // caller has one, else the storage-server report.
  setenv("QUILL_WQX_ROOT", root.c_str(), 1);
  kcb.libload = cblibload;
  wqx_standin_fail("wqx_cell_discovery_open", 9);
  EXPECT_EQ(kfklCellScanInit(ctx), 0);
  EXPECT_EQ(host.libload, std::vector<std::string>{"cell open: injected failure"});
  host.server.clear();
  kcb.libload = nullptr;
  wqx_standin_fail("wqx_cell_discovery_open", 9);
  EXPECT_EQ(kfklCellScanInit(ctx), 0);
  ASSERT_EQ(host.server.size(), 1u);
  EXPECT_EQ(host.server[0].op, 3);
  EXPECT_EQ(host.server[0].what, "wqx_cell_discovery_open");
  EXPECT_EQ(host.server[0].status, 9u);
  // A terminated context is refused by its magic.
  ctx->magic = 0;
  EXPECT_EQ(kfklCellScanInit(ctx), 0);
  EXPECT_NE(err("kfklCheckMagic"), nullptr);
  ctx->magic = KFKL_MAGIC;
}

// ---- vendor libraries installed on the host ----

TEST_F(StorageLib, LibraryScanYieldsOnlyUsableLibraries) {
  std::string ext = dir / "ext", vxs = ext + "/vxs";
  ASSERT_EQ(mkdir(ext.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(vxs.c_str(), 0755), 0);
  auto copy = [](const std::string &to, mode_t mode) {
    std::ifstream in(QUILL_VENDOR_LIB, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    out.close();
    ASSERT_EQ(chmod(to.c_str(), mode), 0);
  };
  copy(vxs + "/good.so", 0755);
  copy(vxs + "/ww.so", 0757);
  std::ofstream(vxs + "/notes.txt") << "not a library\n";
  std::ofstream(vxs + "/fake.so") << "not a library either\n";
  host.libloc = ext;
  ASSERT_EQ(kfklLibScanInit(ctx), 1);
  std::vector<std::string> got;
  const char *p = nullptr;
  while (kfklLibScanNext(ctx, &p) == 1) got.push_back(p);
  EXPECT_EQ(got, std::vector<std::string>{vxs + "/good.so"});
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(host.errs.empty());
  EXPECT_EQ(kfklLibScanTerm(ctx), 1);
  EXPECT_EQ(kfklLibScanTerm(ctx), 0);  // no scan running
  EXPECT_EQ(kfklLibScanNext(ctx, &p), 0);
  // A missing directory is an empty scan, not an error.
  host.libloc = dir / "nowhere";
  ASSERT_EQ(kfklLibScanInit(ctx), 1);
  EXPECT_EQ(kfklLibScanNext(ctx, &p), 0);
  EXPECT_TRUE(host.errs.empty());
  EXPECT_EQ(kfklLibScanTerm(ctx), 1);
}

TEST_F(StorageLib, LibraryScanReportsBrokenEntries) {
  std::string ext = dir / "ext", vxs = ext + "/vxs";
  ASSERT_EQ(mkdir(ext.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(vxs.c_str(), 0755), 0);
  std::ifstream in(QUILL_VENDOR_LIB, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char *n : {"a.so", "b.so", "c.so", "d.so"}) std::ofstream(vxs + "/" + n, std::ios::binary) << image;
  host.libloc = ext;
  ASSERT_EQ(kfklLibScanInit(ctx), 1);
  // Damage the found entries in list order: a length that disagrees with
  // the path, a failed entry, a state no entry can carry; the last stays good.
  std::vector<skgdlllep *> found;
  skgdllld *ld = mod->dll->ld;
  for (skgdlllnk *l = ld->found.next; l != &ld->found; l = l->next)
    found.push_back(reinterpret_cast<skgdlllep *>(reinterpret_cast<char *>(l) - offsetof(skgdlllep, link)));
  ASSERT_EQ(found.size(), 4u);
  found[0]->pathlen++;
  found[1]->se.category_slos = 13;
  found[2]->se.category_slos = 14;
  const char *p = nullptr;
  EXPECT_EQ(kfklLibScanNext(ctx, &p), 0);  // stopped at the impossible state
  ASSERT_EQ(host.errs.size(), 2u);
  EXPECT_EQ(host.errs[0].tag, "kfklLibFetchNext01");
  EXPECT_EQ(host.errs[1].tag, "kfklLibFetchNext00");
  EXPECT_EQ(host.errs[1].nums, (std::vector<uint64_t>{14}));
  // The good entry after it is still there for the next call.
  ASSERT_EQ(kfklLibScanNext(ctx, &p), 1);
  EXPECT_EQ(std::string(p), std::string(found[3]->path));
  found[0]->pathlen--;
  EXPECT_EQ(kfklLibScanTerm(ctx), 1);
}

TEST_F(StorageLib, LibraryScanStoppedByTooManyLibraries) {
  std::string ext = dir / "ext", vxs = ext + "/vxs";
  ASSERT_EQ(mkdir(ext.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(vxs.c_str(), 0755), 0);
  std::ifstream in(QUILL_VENDOR_LIB, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (int i = 0; i < 51; i++) std::ofstream(vxs + "/l" + std::to_string(i) + ".so", std::ios::binary) << image;
  host.libloc = ext;
  EXPECT_EQ(kfklLibScanInit(ctx), 0);
  const Err *e = nullptr;
  for (auto &x : host.errs)
    if (x.tag == "kfklLibScanInit00") e = &x;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->nums, (std::vector<uint64_t>{14}));
}

}  // namespace
