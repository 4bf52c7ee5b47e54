// Disk-file layer: device discovery, candidate checks, the name-pattern
// walk and free space.
#include <set>
#include <algorithm>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include "skgfr_fixture.h"
#include "support/fsfault.h"
#include "support/testheap.h"

using namespace skgfrtest;

namespace {

// The allocation hook appends its comment text to the vector passed as actx before it allocates,
// so a test can count allocations by purpose afterwards. Memory comes from qt::heap_alloc and has
// to go back through qt::heap_free, as trelease and Discovery::release do.
void *talloc(void *actx, size_t size, const char *comment) {
  static_cast<std::vector<std::string> *>(actx)->push_back(comment);
  return qt::heap_alloc(size, comment);
}
void trelease(void *, void *mem, const char *comment) { qt::heap_free(mem, comment); }

// ftruncate extends the file without writing data, so the content reads as zeros, and O_TRUNC
// drops what an earlier call left under the same name. A failed ASSERT leaves just this helper;
// the calling test runs on.
void mkfile(const std::string &p, int64_t size) {
  int fd = open(p.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
}
void poke(const std::string &p, off_t off, const void *b, size_t n) {
  int fd = open(p.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, b, n, off), ssize_t(n));
  close(fd);
}

class Discovery : public DiskFile {
 protected:
  std::vector<std::string> comments;
  // The records form a ring anchored at d->head, so an empty list gives an empty vector. The cast
  // needs the link to sit at the very start of skgfrstat.
  std::vector<skgfrstat *> recs(skgfrdsc *d) {
    std::vector<skgfrstat *> v;
    for (skgfrlnk *l = d->head.next; l != &d->head; l = l->next)
      v.push_back(reinterpret_cast<skgfrstat *>(l));
    return v;
  }
  // recs copies the pointers out first, so no link is read from a record that has already been
  // freed. The descriptor goes last because the ring's anchor lies inside it.
  void release(skgfrdsc *d) {
    for (skgfrstat *r : recs(d)) {
      qt::heap_free(r->path, nullptr);
      qt::heap_free(r, nullptr);
    }
    qt::heap_free(d->dscstr, nullptr);
    qt::heap_free(d, nullptr);
  }
  skgfrdsc *discover(const std::string &s, int filecheck = 0) {
    return skgfrdscdevs(&se, &ctx, s.c_str(), &comments, talloc, trelease, filecheck);
  }
};

TEST_F(Discovery, DirectoryExpandsAndCandidatesAreChecked) {
  std::string d = dir / "disks";
  ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  // The size in a record counts units of 1 MiB: 5 << 20 bytes must come back as 5, and 3 << 20 as
  // 3.
  mkfile(d + "/a", 5 << 20);
  mkfile(d + "/b[", 3 << 20);
  mkfile(d + "/ro", 1 << 20);
  skgfrdsc *l;
  {
    // A device this user may not update (root's own mode bits would not
    // stop it).
    qt::FailOpens ro(d + "/ro", O_RDWR, EACCES);
    l = discover(d + "///");
    EXPECT_EQ(ro.hits(), 1);
  }
  ASSERT_NE(l, nullptr) << se.slercoer;
  EXPECT_EQ(std::string(l->dscstr).compare(0, d.size(), d), 0);
  // Indexing the map with a missing path inserts a null pointer, hence the null checks before a
  // and the "/ro" record are used.
  std::map<std::string, skgfrstat *> by;
  for (skgfrstat *r : recs(l)) by[r->path] = r;
  ASSERT_EQ(by.size(), 3u);
  skgfrstat *a = by[d + "/a"];
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->status.slercoer, 0);
  EXPECT_EQ(a->size, 5u);
  EXPECT_EQ(a->flags, 0xC);
  EXPECT_GT(a->sectsz, 0u);
  EXPECT_EQ(by[d + "/b["]->size, 3u);
  ASSERT_NE(by[d + "/ro"], nullptr);
  // A refused candidate stays in the list and carries the error in its own status; the discovery
  // as a whole still succeeds.
  EXPECT_EQ(by[d + "/ro"]->status.slercoer, 15025);
  EXPECT_EQ(by[d + "/ro"]->status.slercerrno, EACCES);
  EXPECT_EQ(by[d + "/ro"]->status.slercose[0], 42u);
  EXPECT_EQ(by[d + "/ro"]->size, 0u) << "a refused candidate is not measured";
  EXPECT_EQ(comments.front(), "Discovery struct");
  EXPECT_EQ(std::count(comments.begin(), comments.end(), "skgfrstat"), 3);
  EXPECT_EQ(std::count(comments.begin(), comments.end(), "Dev path"), 3);
  release(l);

  // A "[" without its closing bracket matches itself.
  l = discover(d + "/b[");
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(recs(l).size(), 1u);
  EXPECT_EQ(std::string(recs(l)[0]->path), d + "/b[");
  release(l);
  // A pattern that matches nothing: an empty list.
  l = discover(d + "/zz*");
  ASSERT_NE(l, nullptr);
  // A zero code tells "nothing matched" from a failed discovery, which returns null, as the call
  // with a null string does further down.
  EXPECT_EQ(se.slercoer, 0);
  EXPECT_TRUE(recs(l).empty());
  release(l);
  // With the file check, plain files on a local file system are refused.
  struct statfs fs;
  ASSERT_EQ(statfs(d.c_str(), &fs), 0);
  // 0x6969 is the type statfs reports for NFS. The refusal is expected on other file systems, so
  // the block is skipped when the test directory lies on NFS.
  if (fs.f_type != 0x6969) {
    l = discover(d + "/a", 1);
    ASSERT_EQ(recs(l).size(), 1u);
    EXPECT_EQ(recs(l)[0]->status.slercoer, 15059);
    // For this code slercerrno holds the file type bits from the mode, not an errno.
    EXPECT_EQ(recs(l)[0]->status.slercerrno, int32_t(S_IFREG));
    release(l);
  }
  // Excluded device names.
  l = discover("/dev/null");
  ASSERT_EQ(recs(l).size(), 1u);
  EXPECT_EQ(recs(l)[0]->status.slercoer, 15087);
  release(l);
  EXPECT_EQ(skgfrdscdevs(&se, &ctx, nullptr, &comments, talloc, trelease, 0), nullptr);
  EXPECT_EQ(se.slercoer, 15031);
  EXPECT_EQ(se.slercose[0], 41u);
  EXPECT_STREQ(skgfrdscstr(), "/dev/raw/*");
}

TEST(SkgfrDevice, ExcludedNames) {
  // The whole name has to match: a longer name, a trailing slash or another directory gives 0.
  struct { const char *p; int r; } cases[] = {
      {"/dev/null", 1}, {"/dev/zero", 1}, {"/dev/stdin", 1}, {"/dev/stdout", 1},
      {"/dev/stderr", 1}, {"/dev/nullx", 0}, {"/dev/null/", 0}, {"/dev/sda", 0}, {"/tmp/null", 0}};
  for (auto &c : cases) EXPECT_EQ(skgfr_dev_nasty(c.p), c.r) << c.p;
}

TEST_F(Discovery, FileSystemSignaturesAndLabels) {
  std::string f = dir / "dev";
  // Place and byte order both count: the label is found at 1024, 4096 and 8192 but not at 3000,
  // and the two bytes at 1080 do not count when swapped.
  struct Case { off_t off; const char *bytes; size_t n; int used; } cases[] = {
      {1080, "\x53\xef", 2, 1}, {1024, "TCFSV2", 6, 1}, {4096, "TCFSV2", 6, 1},
      {8192, "TCFSV2", 6, 1}, {3000, "TCFSV2", 6, 0}, {1080, "\xef\x53", 2, 0}};
  for (auto &c : cases) {
    mkfile(f, 16384);
    poke(f, c.off, c.bytes, c.n);
    int fd = open(f.c_str(), O_RDONLY);
    EXPECT_EQ(skgfr_dev_used(fd), c.used) << c.off;
    close(fd);
  }
  mkfile(f, 8000);  // shorter than the signature area
  // The signature is in its place, yet the answer is 0, because 8000 bytes end before the label
  // position at 8192.
  poke(f, 1080, "\x53\xef", 2);
  int fd = open(f.c_str(), O_RDONLY);
  EXPECT_EQ(skgfr_dev_used(fd), 0);
  close(fd);
  EXPECT_EQ(skgfr_dev_used(0), 0);

  mkfile(f, 4096);
  EXPECT_EQ(skgfr_check_vxsdisk(f.c_str(), f.size(), &se), 0);
  poke(f, 32, "TVKL", 4);
  EXPECT_EQ(skgfr_check_vxsdisk(f.c_str(), f.size(), &se), 1);
  EXPECT_EQ(se.slercoer, 17632);
  EXPECT_EQ(se.slercerrno, EINVAL);
  std::string none = dir / "none";
  EXPECT_EQ(skgfr_check_vxsdisk(none.c_str(), none.size(), &se), 0);
  // se still held 17632 from the call before, so the zero shows that a missing file also resets
  // it.
  EXPECT_EQ(se.slercoer, 0);
}

TEST_F(Discovery, PatternWalk) {
  std::string d = dir / "w";
  ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  mkfile(d + "/x1", 1);
  mkfile(d + "/x2", 1);
  mkfile(d + "/y1", 1);
  ASSERT_EQ(mkdir((d + "/xd").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((d + "/xe").c_str(), 0700), 0);
  mkfile(d + "/xd/z", 1);
  ASSERT_EQ(symlink(".", (d + "/xloop").c_str()), 0);
  struct Seen { std::set<std::string> s; int stopafter = -1; };
  // A nonzero return keeps the walk going. With stopafter 1 the first name makes the size 1, 1 < 1
  // is false, and skgfrsfe then returns 0 itself.
  auto cb = [](void *c, const char *p, size_t n) -> int {
    Seen *v = static_cast<Seen *>(c);
    v->s.insert(std::string(p, n));
    return v->stopafter < 0 || int(v->s.size()) < v->stopafter;
  };
  // The pattern acts as a prefix. Argument 0 reports files, also below matching directories
  // (xd/z); argument 1 reports the empty directory xe but not xd, which holds a file. The link
  // xloop is not followed.
  std::string pat = d + "/x";
  Seen all;
  EXPECT_EQ(skgfrsfe(&se, pat.c_str(), pat.size(), 0, &all, cb), 1);
  EXPECT_EQ(all.s, (std::set<std::string>{d + "/x1", d + "/x2", d + "/xd/z"}));
  Seen dirs;
  EXPECT_EQ(skgfrsfe(&se, pat.c_str(), pat.size(), 1, &dirs, cb), 1);
  EXPECT_EQ(dirs.s, (std::set<std::string>{d + "/xe"}));
  Seen one;
  one.stopafter = 1;
  EXPECT_EQ(skgfrsfe(&se, pat.c_str(), pat.size(), 0, &one, cb), 0);
  EXPECT_EQ(one.s.size(), 1u);
}

TEST_F(Discovery, FreeSpace) {
  std::string f = dir / "fs";
  create(f, 4096, 4, false);
  uint64_t dev = 1;
  int64_t n = skgfr_get_free_storage_space(&se, 0, nullptr, nullptr, f.c_str(), &dev);
  struct statvfs vs;
  ASSERT_EQ(statvfs(f.c_str(), &vs), 0);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(se.slercoer, 0);
  EXPECT_EQ(dev, uint64_t(st.st_dev));
  int64_t expect = int64_t(uint64_t(vs.f_bavail) * vs.f_bsize);
  // Other activity can change the free space between the two readings, hence a margin of one
  // percent plus 4 MiB.
  EXPECT_NEAR(double(n), double(expect), double(expect) / 100 + (4 << 20));
  // Through an open file.
  skgffib fib;
  skgfiov iov;
  openfile(f, &fib, &iov, 4096, false);
  dev = 0;
  EXPECT_GT(skgfr_get_free_storage_space(&se, 0, &fib, &iov, nullptr, &dev), 0);
  EXPECT_EQ(dev, uint64_t(st.st_dev));
  iov.sys.seal = 7;
  EXPECT_EQ(skgfr_get_free_storage_space(&se, 0, &fib, &iov, nullptr, &dev), -1);
  EXPECT_EQ(se.slercoer, 27050);
  EXPECT_EQ(se.slercose[1], 7u);
  // The seal has to be back before the close, which refuses an unsealed vector and would leave the
  // descriptor open.
  iov.sys.seal = SKGF_SEAL;
  skgfcfi(&se, &ctx, &iov);
  std::string none = dir / "none";
  EXPECT_EQ(skgfr_get_free_storage_space(&se, 0, nullptr, nullptr, none.c_str(), &dev), -1);
  EXPECT_EQ(se.slercoer, 27041);
  EXPECT_EQ(se.slercose[0], 44u);
}

}  // namespace
