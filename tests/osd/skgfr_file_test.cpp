// Disk-file layer: identification, open and close, create, resize and
// delete, the named header readers and device sizes.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "skgfr_fixture.h"

using namespace skgfrtest;

namespace {

// Writes a plain file of the given size.
void mkfile(const std::string &p, int64_t size) {
  // Old content is dropped and the new size is set without writing, so the file reads as zeros and
  // the 20 GiB case of SectorSearchFindsSize needs hardly any disk blocks where sparse files are
  // supported.
  int fd = open(p.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
}

// EXPECT is used because ASSERT cannot return from a function with a result. After a short read
// the test is marked failed and the rest of the vector stays zero.
std::vector<uint8_t> readall(const std::string &p, size_t n, off_t off = 0) {
  std::vector<uint8_t> v(n);
  int fd = open(p.c_str(), O_RDONLY);
  EXPECT_EQ(pread(fd, v.data(), n, off), ssize_t(n));
  close(fd);
  return v;
}

// Reads a header word at a byte offset; the buffer must reach at least off + 4. In the current
// layout the tests find the block size at 20, the block count at 24, the magic at 28 and the file
// mode at 32. In the old layout the block size is at 4 and the magic at 12.
uint32_t w32(const std::vector<uint8_t> &b, size_t off) { return sskgfr_get32(b.data(), off); }

// ---- create ----

TEST_F(DiskFile, CreateWithAndWithoutHeader) {
  std::string a = (dir / "a.dbf"), b = (dir / "b.dbf");
  create(a, 8192, 100, false);
  // The count passed to create leaves out the header, which takes one more block: 100 + 1 blocks
  // of 8192 make 827392 bytes. Without a header the file has exactly 100 blocks.
  EXPECT_EQ(filesize(a), 101 * 8192);
  auto h = readall(a, 8192);
  struct stat st;
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  EXPECT_EQ(h[1], 0xa2);
  EXPECT_EQ(w32(h, 4), 0xffc00000u);
  EXPECT_EQ(w32(h, 20), 8192u);
  EXPECT_EQ(w32(h, 24), 100u);
  EXPECT_EQ(w32(h, 28), uint32_t(SKGFR_MAGIC));
  EXPECT_EQ(w32(h, 32), uint32_t(st.st_mode));
  // The umask can be read only by setting it, so the lambda sets 0 and puts the old value straight
  // back. With a umask of 022 the expected mode is 0660 & ~022 = 0640.
  EXPECT_EQ(st.st_mode & 0777, 0660u & ~[] { mode_t m = umask(0); umask(m); return m; }());
  EXPECT_EQ(skgfrchkhdr0(0, h.data(), h.size()), 1);

  create(b, 8192, 100, true);
  EXPECT_EQ(filesize(b), 100 * 8192);
  auto z = readall(b, 8192);
  EXPECT_EQ(std::count(z.begin(), z.end(), 0), 8192);

  // Not sized: only the header block.
  std::string c = (dir / "c.dbf");
  create(c, 4096, -1, false);
  EXPECT_EQ(filesize(c), 4096);
  EXPECT_EQ(w32(readall(c, 4096), 24), 0u);
}

TEST_F(DiskFile, CreateErrors) {
  std::string a = (dir / "a.dbf");
  create(a, 4096, 4, false);
  // w0 is the expected first word of slercose. The cases with a bad block size use a name that
  // does not exist, so their code cannot come from the check for an existing file.
  struct Case {
    std::string name;
    uint32_t blksz;
    uint32_t flags;
    int32_t code;
    uint32_t w0;
  } cases[] = {
      {a, 4096, 0, 27038, 1},                         // exists
      {(dir / "x"), 1000, 0, 27035, 1000},          // block size
      {(dir / "x"), 32768, 0, 27035, 32768},
      {(dir / "x"), 0, 0, 27035, 0},
      {(dir / "no/such/dir/x"), 4096, 0, 27040, 0},  // missing directory
      {dir.path(), 4096, 0, 27038, 1},                   // a directory
  };
  for (auto &c : cases) {
    skgfrcre(&se, &ctx, c.name.c_str(), c.name.size(), 29, c.blksz, 4, c.flags);
    EXPECT_EQ(se.slercoer, c.code) << c.name;
    EXPECT_EQ(se.slercose[0], c.w0) << c.name;
  }
  // se now holds the result of the last case, the directory: it is refused as an existing name,
  // without any errno.
  EXPECT_EQ(se.slercerrno, 0);
  // With flag 4 the directories are made.
  std::string deep = (dir / "no/such/dir/x");
  skgfrcre(&se, &ctx, deep.c_str(), deep.size(), 29, 4096, 4, 0x4);
  EXPECT_EQ(se.slercoer, 0);
  EXPECT_EQ(filesize(deep), 5 * 4096);
  struct stat st;
  ASSERT_EQ(stat((dir / "no/such").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(DiskFile, CreateThroughSoftLinkTakesOverTarget) {
  std::string target = (dir / "target"), link = (dir / "link");
  mkfile(target, 0);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  skgfrcre(&se, &ctx, link.c_str(), link.size(), 29, 4096, 10, 0);
  EXPECT_EQ(se.slercoer, 27038);  // without flag 8 the existing name is refused
  // Flag 8 lets the create take over a file that exists. The work is done on the link's target,
  // which grows from empty to 10 blocks plus the header, 11 * 4096 = 45056 bytes.
  skgfrcre(&se, &ctx, link.c_str(), link.size(), 29, 4096, 10, 0x8);
  EXPECT_EQ(se.slercoer, 0);
  EXPECT_EQ(filesize(target), 11 * 4096);
  auto h = readall(target, 4096);
  EXPECT_EQ(w32(h, 24), 10u);
  // Taken over without sizing: the header counts the blocks it has.
  skgfrcre(&se, &ctx, link.c_str(), link.size(), 29, 4096, -1, 0x8);
  EXPECT_EQ(se.slercoer, 0);
  EXPECT_EQ(filesize(target), 11 * 4096);
  // The count comes from the size found: 45056 / 4096 = 11 blocks, less one for the header, gives
  // 10.
  EXPECT_EQ(w32(readall(target, 4096), 24), 10u);
  // A new file through a dangling link is made at the link's target.
  std::string t2 = (dir / "t2"), l2 = (dir / "l2");
  ASSERT_EQ(symlink("t2", l2.c_str()), 0);
  // 0x9 joins flag 8 with flag 1, which leaves out the header, so the file has 2 blocks and not 3.
  // The relative target "t2" is resolved from the link's directory, not from the working
  // directory.
  skgfrcre(&se, &ctx, l2.c_str(), l2.size(), 29, 4096, 2, 0x9);
  EXPECT_EQ(se.slercoer, 0);
  EXPECT_EQ(filesize(t2), 2 * 4096);
}

TEST_F(DiskFile, CreateHonoursFileSizeLimit) {
  ctx.limfsiz = 1 << 20;  // 128 blocks of 8192 including the header
  std::string ok = (dir / "ok"), big = (dir / "big");
  // 127 blocks and the header make 128 * 8192 = 1048576 bytes, exactly the limit, and are
  // accepted. The next create asks for 128 + 1 = 129 blocks and is refused before a file appears;
  // filesize answers -1 for a missing file.
  create(ok, 8192, 127, false);
  EXPECT_EQ(filesize(ok), 1 << 20);
  skgfrcre(&se, &ctx, big.c_str(), big.size(), 29, 8192, 128, 0);
  EXPECT_EQ(se.slercoer, 27039);
  EXPECT_EQ(se.slercose[0], 3u);
  EXPECT_EQ(filesize(big), -1);
  // A limit below one block cannot hold the header: an error, nothing made.
  ctx.limfsiz = 4000;
  skgfrcre(&se, &ctx, big.c_str(), big.size(), 29, 8192, 1, 0);
  EXPECT_EQ(se.slercoer, 27039);
  EXPECT_EQ(filesize(big), -1);
  // An unsized create still has to write its header, and 8192 bytes do not fit into 4000.
  skgfrcre(&se, &ctx, big.c_str(), big.size(), 29, 8192, -1, 0);
  EXPECT_EQ(se.slercoer, 27039);
  EXPECT_EQ(filesize(big), -1);
  // Without a header and without blocks an empty file fits.
  skgfrcre(&se, &ctx, big.c_str(), big.size(), 29, 8192, 0, 1);
  EXPECT_EQ(se.slercoer, 0);
  EXPECT_EQ(filesize(big), 0);
}

TEST_F(DiskFile, FailedCreateLeavesNoFile) {
  // The hooks stand in a fixed order. A nonzero return from the first three becomes the errno of
  // the step: here the first breaks the writing of the file, the second is used for opens and the
  // third for making directories. The fourth receives the seconds to sleep. Hooks a test does not
  // need are left null.
  static const sskgfr_faults full = {[](int, size_t *, uint64_t) { return ENOSPC; }, nullptr, nullptr,
                                     nullptr};
  sskgfr_set_faults(&full);
  std::string f = (dir / "f");
  skgfrcre(&se, &ctx, f.c_str(), f.size(), 29, 4096, 8, 0);
  EXPECT_EQ(se.slercoer, 27044);
  EXPECT_EQ(se.slercose[0], 3u);
  EXPECT_EQ(se.slercerrno, ENOSPC);
  EXPECT_EQ(filesize(f), -1);
  // A failing directory creation ends the create with 27054.
  static const sskgfr_faults nodir = {nullptr, nullptr, [](const char *) { return EACCES; }, nullptr};
  sskgfr_set_faults(&nodir);
  std::string deep = (dir / "sub/f");
  skgfrcre(&se, &ctx, deep.c_str(), deep.size(), 29, 4096, 8, 0x4);
  EXPECT_EQ(se.slercoer, 27054);
  EXPECT_EQ(se.slercerrno, EACCES);
}

// ---- identification ----

// One open makes and opens a new file: the same identification and open
// state as a create, identify and open of it, a file that is there (or a
// link in its place) refused and left as it was, and a failed open leaves
// no file.
int refuse_open(const char *, int) { return EACCES; }

TEST_F(DiskFile, CreateAndOpenAtOnce) {
  // Both structures start from zero for each call, so no seal, descriptor or size of an earlier
  // case can pass for a result of the next. SKGF_FIB_NOHDR makes the block counts equal the file
  // size, and SKGF_FIB_NONFSCHK keeps the NFS mount check out.
  auto fresh = [&](skgffib *fib, skgfiov *iov) {
    memset(fib, 0, sizeof *fib);
    memset(iov, 0, sizeof *iov);
    fib->lblksiz = 4096;
    fib->ftype = SKGF_FT_REPOSITORY;
    fib->fibflags = SKGF_FIB_NOHDR | SKGF_FIB_NONFSCHK;
  };
  std::string f = dir / "made";
  skgffib fib, ref;
  skgfiov iov, refiov;
  fresh(&fib, &iov);
  // The open flags are the ones skgfofi takes, and 0x2 in 0x12 asks for write access. Four blocks
  // without a header give 4 * 4096 bytes.
  ASSERT_EQ(skgfrcreo(&se, &ctx, &fib, &iov, f.c_str(), f.size(), 4, 0, 0x12), 1) << se.slercoer;
  EXPECT_EQ(filesize(f), 4 * 4096);
  EXPECT_EQ(ctx.nopen, 1);
  EXPECT_EQ(iov.fib, &fib);
  EXPECT_EQ(iov.sys.seal, SKGF_SEAL);
  EXPECT_EQ(iov.sys.syncflags, 0u);
  EXPECT_EQ(fcntl(iov.sys.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(fcntl(iov.sys.fd, F_GETFL) & (O_ACCMODE | O_SYNC), O_RDWR);
  // What identify and open answer for the same file.
  fresh(&ref, &refiov);
  // The reference is opened on the same file with the same flags, so a difference in any field
  // compared below comes from the combined call.
  ASSERT_EQ(skgfifi(&se, &ctx, &ref, f.c_str(), f.size()), 1);
  skgfofi(&se, &ctx, &ref, &refiov, 0, 0x12);
  ASSERT_EQ(se.slercoer, 0);
  EXPECT_EQ(fib.sys.lastblk, ref.sys.lastblk);
  EXPECT_EQ(fib.filsiz, ref.filsiz);
  EXPECT_EQ(fib.sys.blk1off, ref.sys.blk1off);
  EXPECT_EQ(fib.sys.uftype, ref.sys.uftype);
  EXPECT_STREQ(fib.sys.devid, ref.sys.devid);
  EXPECT_EQ(fib.pblksiz, ref.pblksiz);
  EXPECT_EQ(fib.fibflags, ref.fibflags);
  EXPECT_STREQ(fib.fname, ref.fname);
  EXPECT_EQ(iov.sys.caps, refiov.sys.caps);
  EXPECT_EQ(fcntl(iov.sys.fd, F_GETFL) & O_DIRECT, fcntl(refiov.sys.fd, F_GETFL) & O_DIRECT);
  // Blocks go through it as through an open one.
  Buf out(4096, 0x5a), in(4096);
  // Offset and length are whole 4096-byte blocks, which O_DIRECT may demand. Block 2 keeps the
  // 0x5a bytes, and the readall check further down depends on them to see that the refused create
  // did not touch the file.
  ASSERT_EQ(pwrite(iov.sys.fd, out.p, 4096, 2 * 4096), 4096);
  ASSERT_EQ(pread(refiov.sys.fd, in.p, 4096, 2 * 4096), 4096);
  EXPECT_EQ(memcmp(in.p, out.p, 4096), 0);
  skgfcfi(&se, &ctx, &refiov);
  skgfcfi(&se, &ctx, &iov);
  EXPECT_EQ(ctx.nopen, 0);
  // A file that is there, or a link in the name's place, is refused and
  // kept as it was; the link's target is not made.
  std::string target = dir / "target", link = dir / "link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // The refused calls ask for 1 block where the file has 4, so a create that took the file over
  // would show in its size.
  for (const std::string &name : {f, link}) {
    fresh(&fib, &iov);
    EXPECT_EQ(skgfrcreo(&se, &ctx, &fib, &iov, name.c_str(), name.size(), 1, 0, 0x12), 0) << name;
    EXPECT_EQ(se.slercoer, 27038) << name;
    EXPECT_EQ(ctx.nopen, 0);
  }
  EXPECT_EQ(filesize(f), 4 * 4096);
  EXPECT_EQ(readall(f, 4096, 2 * 4096), std::vector<uint8_t>(4096, 0x5a));
  EXPECT_EQ(filesize(target), -1);
  // Writing through (flag 8) and not sized (-1).
  std::string g = dir / "sync";
  fresh(&fib, &iov);
  // 0xA is write access (0x2) with flag 8. That flag must show twice: as syncflags 4 and as O_SYNC
  // on the descriptor. The size -1 without a header leaves the file empty.
  ASSERT_EQ(skgfrcreo(&se, &ctx, &fib, &iov, g.c_str(), g.size(), -1, 0, 0xA), 1) << se.slercoer;
  EXPECT_EQ(filesize(g), 0);
  EXPECT_EQ(fib.sys.lastblk, 0);
  EXPECT_EQ(iov.sys.syncflags, 4u);
  EXPECT_EQ(fcntl(iov.sys.fd, F_GETFL) & O_SYNC, O_SYNC);
  skgfcfi(&se, &ctx, &iov);
  // A refused open leaves nothing behind.
  static const sskgfr_faults refuse = {nullptr, refuse_open, nullptr, nullptr};
  sskgfr_set_faults(&refuse);
  std::string h = dir / "refused";
  fresh(&fib, &iov);
  EXPECT_EQ(skgfrcreo(&se, &ctx, &fib, &iov, h.c_str(), h.size(), 2, 0, 0x12), 0);
  // The hooks go before the results are checked, so that nothing after this point meets the
  // refused open.
  sskgfr_set_faults(nullptr);
  EXPECT_EQ(se.slercoer, 27040);
  EXPECT_EQ(se.slercerrno, EACCES);
  EXPECT_EQ(filesize(h), -1);
  EXPECT_EQ(ctx.nopen, 0);
}

TEST_F(DiskFile, IdentifySizes) {
  std::string h10 = (dir / "h10"), h1 = (dir / "h1"), n10 = (dir / "n10"), odd = (dir / "odd");
  mkfile(h10, 10 * 8192);
  mkfile(h1, 8192);
  mkfile(n10, 10 * 8192);
  mkfile(odd, 10 * 8192 + 100);
  // With a header, lastblk counts the whole blocks in the file and filsiz leaves out block 0:
  // 81920 / 8192 = 10 and 9. A file with nothing but the header gives -1 for both. Without a
  // header both are 10 and block 1 starts at offset 0. The odd file has 82020 bytes, 10 blocks and
  // 100 bytes over: result 5, with the fields still filled in.
  struct Case {
    std::string name;
    bool nohdr;
    int result;
    int32_t lastblk, filsiz;
    uint32_t blk1off;
  } cases[] = {{h10, false, 1, 10, 9, 8192}, {h1, false, 1, -1, -1, 8192}, {n10, true, 1, 10, 10, 0},
               {odd, false, 5, 10, 9, 8192}};
  for (auto &c : cases) {
    skgffib fib{};
    fib.lblksiz = 8192;
    fib.ftype = 29;
    fib.fibflags = c.nohdr ? SKGF_FIB_NOHDR : 0;
    EXPECT_EQ(skgfifi(&se, &ctx, &fib, c.name.c_str(), c.name.size()), c.result) << c.name;
    EXPECT_EQ(fib.sys.lastblk, c.lastblk) << c.name;
    EXPECT_EQ(fib.filsiz, c.filsiz) << c.name;
    EXPECT_EQ(fib.sys.blk1off, c.blk1off);
    EXPECT_EQ(fib.sys.seal, uint32_t(SKGF_SEAL));
    EXPECT_EQ(fib.maxvec, 16);
    EXPECT_EQ(fib.pblksiz, 512u);
    EXPECT_STREQ(fib.fname, c.name.c_str());
    EXPECT_EQ(fib.fnamelen, c.name.size());
    EXPECT_TRUE(S_ISREG(fib.sys.uftype));
    EXPECT_EQ(fib.fibflags & SKGF_FIB_NODIRECT, SKGF_FIB_NODIRECT);  // no direct bit set
    struct stat st;
    stat(c.name.c_str(), &st);
    // devid is the decimal text of st_dev, not its raw bytes.
    EXPECT_EQ(std::string(fib.sys.devid), std::to_string(st.st_dev));
    if (c.result == 5) {
      EXPECT_EQ(se.slercoer, 27046);
      EXPECT_EQ(skgfifi_failure_check(&se), 6);
    }
  }
}

TEST_F(DiskFile, IdentifyTakesBlockSizeFromHeader) {
  std::string f = (dir / "f");
  create(f, 2048, 20, false);
  // lblksiz stays 0, which makes skgfifi take the block size from the header in block 0. That
  // fails for the file of zeros further down, since it has no header to read.
  skgffib fib{};
  fib.ftype = 29;
  EXPECT_EQ(skgfifi(&se, &ctx, &fib, f.c_str(), f.size()), 1);
  EXPECT_EQ(fib.sys.blk1off, 2048u);
  EXPECT_EQ(fib.sys.lastblk, 2);
  EXPECT_EQ(fib.filsiz, 0);
  // A file whose block 0 is no header.
  std::string junk = (dir / "junk");
  mkfile(junk, 8192);
  skgffib j{};
  EXPECT_EQ(skgfifi(&se, &ctx, &j, junk.c_str(), junk.size()), 4);
  EXPECT_EQ(se.slercoer, 27048);
  EXPECT_EQ(skgfifi_failure_check(&se), 2);
  // An old-layout header is read as well.
  host.pre10 = true;
  std::string old = (dir / "old");
  create(old, 4096, 3, false);
  EXPECT_EQ(sskgfr_get32(readall(old, 16).data(), 12), uint32_t(SKGFR_MAGIC_PRE10));
  skgffib o{};
  EXPECT_EQ(skgfifi(&se, &ctx, &o, old.c_str(), old.size()), 1);
  EXPECT_EQ(o.sys.blk1off, 4096u);
}

// Old-layout headers name block sizes above what identification reads
// (512 or 4096 bytes); the whole block must be read before its checksum is
// taken, and a file too short for the block it names is refused.
TEST_F(DiskFile, OldLayoutHeaderLargerThanFirstRead) {
  host.pre10 = true;
  // The truncated case keeps 4096 bytes of a file whose header names 16384, so the header can be
  // read but its block cannot. The three readers, skgfifi, skgfglbsz and skgfgb1off, must agree in
  // every case.
  struct Case { uint32_t blksz; bool truncate; };
  for (const Case c : {Case{8192, false}, Case{16384, false}, Case{16384, true}}) {
    std::string f = (dir / ("old" + std::to_string(c.blksz) + (c.truncate ? "t" : "")));
    create(f, c.blksz, 3, false);
    ASSERT_EQ(w32(readall(f, 16), 12), uint32_t(SKGFR_MAGIC_PRE10));
    ASSERT_EQ(w32(readall(f, 16), 4), c.blksz);
    if (c.truncate) {
      ASSERT_EQ(truncate(f.c_str(), 4096), 0);
    }
    skgffib fib{};
    fib.ftype = SKGF_FT_REPOSITORY;
    int r = skgfifi(&se, &ctx, &fib, f.c_str(), f.size());
    int32_t bs = skgfglbsz(&se, &ctx, f.c_str(), f.size(), SKGF_FT_REPOSITORY);
    if (c.truncate) {
      EXPECT_EQ(r, 4) << f;
      EXPECT_EQ(bs, -1);
      // skgfglbsz ran after skgfifi, so this is the code that skgfglbsz left.
      EXPECT_EQ(se.slercoer, 27047);
      EXPECT_EQ(skgfgb1off(&se, f.c_str(), f.size()), -1);
    } else {
      EXPECT_EQ(r, 1) << f << " " << se.slercoer;
      EXPECT_EQ(fib.sys.blk1off, c.blksz);
      EXPECT_EQ(bs, int32_t(c.blksz));
      EXPECT_EQ(skgfgb1off(&se, f.c_str(), f.size()), int64_t(c.blksz));
    }
  }
}

TEST_F(DiskFile, IdentifyErrors) {
  std::string f = (dir / "f");
  mkfile(f, 8192);
  // cls is what skgfifi_failure_check makes of the error. The missing file and the directory share
  // code 27037 and still differ: the class also depends on the errno, and only ENOENT leads to 5
  // here.
  struct Case {
    std::string name;
    uint32_t lblksiz;
    int result;
    int32_t code;
    uint32_t w0;
    int cls;
  } cases[] = {
      {f, 1000, 4, 27035, 1000, 4},
      {f, 32768, 4, 27035, 32768, 4},
      {(dir / "none"), 8192, 2, 27037, 3, 5},
      {dir.path(), 8192, 4, 27037, 5, 0},
  };
  for (auto &c : cases) {
    skgffib fib{};
    fib.lblksiz = c.lblksiz;
    EXPECT_EQ(skgfifi(&se, &ctx, &fib, c.name.c_str(), c.name.size()), c.result) << c.name;
    EXPECT_EQ(se.slercoer, c.code) << c.name;
    EXPECT_EQ(se.slercose[0], c.w0) << c.name;
    EXPECT_EQ(skgfifi_failure_check(&se), c.cls) << c.name;
    // A failed identification must leave the block unsealed, because the seal is what lets later
    // calls such as skgfofi accept it.
    EXPECT_NE(fib.sys.seal, uint32_t(SKGF_SEAL));
  }
}

TEST(SkgfrFailureClass, IdentifyAndOpen) {
  // One error is classified twice, for identify and for open. Code 27041 is split by errno, and
  // EROFS is the one row of it where the two differ, 3 against 14. The limits met by an open,
  // 27077 and 27092, mean something (8 and 10) just to skgfofi_failure_check, while the
  // identification codes are plain 1 there.
  struct Case {
    int32_t code, err;
    int ifi, ofi;
  } cases[] = {
      {27035, 0, 4, 1},      {27036, 0, 3, 1},      {27037, ENOENT, 5, 1}, {27037, EACCES, 0, 1},
      {27041, EPERM, 13, 13}, {27041, EACCES, 13, 13}, {27041, ENOENT, 5, 5}, {27041, ENOMEM, 7, 7},
      {27041, EFAULT, 1, 1}, {27041, ENFILE, 9, 9},  {27041, EMFILE, 8, 8},  {27041, EROFS, 3, 14},
      {27041, EIO, 3, 3},    {27046, 0, 6, 1},      {27047, 0, 2, 1},      {27048, 0, 2, 1},
      {27054, 0, 11, 1},     {27094, 0, 12, 1},     {27077, 0, 1, 8},      {27092, 0, 1, 10},
      {27050, 0, 1, 1},
  };
  for (auto &c : cases) {
    slerc se{};
    se.slercoer = c.code;
    se.slercerrno = c.err;
    EXPECT_EQ(skgfifi_failure_check(&se), c.ifi) << c.code << " " << c.err;
    EXPECT_EQ(skgfofi_failure_check(&se), c.ofi) << c.code << " " << c.err;
  }
}

// ---- open and close ----

TEST_F(DiskFile, OpenCloseAndQuestions) {
  std::string f = (dir / "f");
  create(f, 4096, 8, true);
  skgffib fib;
  skgfiov iov;
  // The open asks for 16 asynchronous requests and still succeeds; without an asynchronous context
  // the vector ends with maxaio 0.
  ASSERT_TRUE(openfile(f, &fib, &iov, 4096, true, 29, 16, 0x2));
  EXPECT_EQ(ctx.nopen, 1);
  EXPECT_GT(iov.sys.fd, 2);
  EXPECT_EQ(iov.fib, &fib);
  EXPECT_EQ(iov.sys.offset, -1);
  EXPECT_EQ(iov.sys.syncflags, 0u);
  EXPECT_EQ(iov.sys.caps & SKGF_CAP_NOAIO, SKGF_CAP_NOAIO);  // no async mode, no aio context
  EXPECT_EQ(iov.maxaio, 0u);
  EXPECT_EQ(fcntl(iov.sys.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(fcntl(iov.sys.fd, F_GETFL) & O_ACCMODE, O_RDWR);
  EXPECT_EQ(skgfask(&se, &ctx, &iov, 1), 1);
  // 3 is the answer that comes with an error in se: 27057 for question 2 and 27058 for the unknown
  // question 7.
  EXPECT_EQ(skgfask(&se, &ctx, &iov, 2), 3);
  EXPECT_EQ(se.slercoer, 27057);
  EXPECT_EQ(skgfask(&se, &ctx, &iov, 7), 3);
  EXPECT_EQ(se.slercoer, 27058);
  skgfsync(&se, &ctx, &iov);
  EXPECT_EQ(se.slercoer, 0);
  // Reopening a vector closes it first.
  int oldfd = iov.sys.fd;
  skgfofi(&se, &ctx, &fib, &iov, 0, 0x4);
  EXPECT_EQ(se.slercoer, 0);
  EXPECT_EQ(ctx.nopen, 1);
  EXPECT_EQ(iov.sys.syncflags, 4u);
  EXPECT_EQ(fcntl(iov.sys.fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  // The kernel hands out the lowest free descriptor, so the reopened file may get the old number
  // back. Otherwise the old number must be closed.
  EXPECT_TRUE(fcntl(oldfd, F_GETFD) == -1 || oldfd == iov.sys.fd);
  // A close refused while requests are in flight.
  iov.sys.aiopend = 3;
  skgfcfi(&se, &ctx, &iov);
  EXPECT_EQ(se.slercoer, 27073);
  EXPECT_EQ(se.slercose[0], 3u);
  EXPECT_EQ(iov.ivflags & 1, 1u);
  iov.sys.aiopend = 0;
  // The close sets iov.sys.fd to 0, so the number is saved first to ask the kernel whether it is
  // really closed.
  int fd = iov.sys.fd;
  skgfcfi(&se, &ctx, &iov);
  EXPECT_EQ(se.slercoer, 0);
  EXPECT_EQ(ctx.nopen, 0);
  EXPECT_EQ(iov.sys.fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  skgfcfi(&se, &ctx, &iov);
  EXPECT_EQ(se.slercoer, 27050);
  // 27050 reports a missing seal, and the first word of slercose tells which call found it: 2 for
  // the close, 1 for an open, 7 for a resize, 9 for skgfrser, and 11 and 12 for taking and
  // dropping a lock.
  EXPECT_EQ(se.slercose[0], 2u);
}

TEST_F(DiskFile, OpenLimits) {
  std::string f = (dir / "f");
  skgffib fib;
  skgfiov iov{};
  // A fatal failure inside identified ends just that helper; the macro makes it end the test,
  // which would otherwise go on with an unidentified block.
  ASSERT_NO_FATAL_FAILURE(identified(f, &fib, 8192, 200, false));
  ctx.maxopen = 0;
  skgfofi(&se, &ctx, &fib, &iov, 0, 0);
  EXPECT_EQ(se.slercoer, 27077);
  EXPECT_EQ(skgfofi_failure_check(&se), 8);
  // -1 lifts the limit on open files, so that the next open gets as far as the size check.
  ctx.maxopen = -1;
  // The limit is set after the file was made; otherwise the create itself would be refused.
  ctx.limfsiz = 1 << 20;  // 128 blocks; the file needs 201
  skgfofi(&se, &ctx, &fib, &iov, 0, 0);
  EXPECT_EQ(se.slercoer, 27092);
  EXPECT_EQ(se.slercose[0], 128u);
  EXPECT_EQ(se.slercose[1], 201u);
  EXPECT_EQ(skgfofi_failure_check(&se), 10);
  skgffib bad{};
  skgfofi(&se, &ctx, &bad, &iov, 0, 0);
  EXPECT_EQ(se.slercoer, 27050);
  EXPECT_EQ(se.slercose[0], 1u);
}

TEST_F(DiskFile, OpenRetriesAfterEio) {
  std::string f = (dir / "f");
  skgffib fib;
  skgfiov iov{};
  ASSERT_NO_FATAL_FAILURE(identified(f, &fib, 4096, 4, true));
  // The hooks are plain function pointers and their lambdas cannot capture, so the counters are
  // static and are set again before use.
  static int failures;
  static int sleeps;
  static const sskgfr_faults eio = {nullptr,
                                    [](const char *, int) { return failures-- > 0 ? EIO : 0; },
                                    nullptr, [](unsigned s) { sleeps += int(s); }};
  sskgfr_set_faults(&eio);
  // Five opens fail and the sixth succeeds, with a sleep of one second after each failure; the
  // hook only adds up the seconds, so nothing waits. The retries end in a single trace line, in
  // which errno 5 is EIO.
  failures = 5;
  sleeps = 0;
  skgfofi(&se, &ctx, &fib, &iov, 0, 0x2);
  EXPECT_EQ(se.slercoer, 0);
  EXPECT_EQ(sleeps, 5);
  EXPECT_EQ(tracedcount("skgfr Open:"), 1u);
  EXPECT_TRUE(traced("skgfr Open: errno = 5, attempts = 5 \n"));
  EXPECT_EQ(ctx.openretries, 0u);
  skgfcfi(&se, &ctx, &iov);
  // One failure more uses up the first try and the five retries, and the open gives up with EIO.
  failures = 6;
  skgfofi(&se, &ctx, &fib, &iov, 0, 0x2);
  EXPECT_EQ(se.slercoer, 27041);
  EXPECT_EQ(se.slercerrno, EIO);
  EXPECT_EQ(se.slercose[0], 3u);
  EXPECT_EQ(ctx.nopen, 0);
}

TEST_F(DiskFile, TooManyFilesDumpsDescriptors) {
  std::string f = (dir / "f");
  skgffib fib;
  skgfiov iov{};
  ASSERT_NO_FATAL_FAILURE(identified(f, &fib, 4096, 4, true));
  static const sskgfr_faults emfile = {nullptr, [](const char *, int) { return EMFILE; }, nullptr, nullptr};
  sskgfr_set_faults(&emfile);
  // The trace is cleared after the identification, so the counted lines belong to the failed open.
  host.trace.clear();
  skgfofi(&se, &ctx, &fib, &iov, 0, 0x2);
  EXPECT_EQ(se.slercoer, 27041);
  EXPECT_EQ(skgfofi_failure_check(&se), 8);
  EXPECT_TRUE(traced("======= skgfdfdtr: Dump of process open file descriptors  =======\n"));
  EXPECT_GE(tracedcount("fd=/proc/self/fd/"), 3u);
}

TEST_F(DiskFile, SimulatedFailures) {
  std::string f = (dir / "f");
  skgffib fib;
  skgfiov iov{};
  ASSERT_NO_FATAL_FAILURE(identified(f, &fib, 4096, 4, true));
  // The count is used up by failures: 2 makes two opens fail and lets the third through. 0xffff is
  // not counted down, so it still stands after three failed opens.
  skgfrser(&se, &ctx, &fib, 2, 0);
  for (int i = 0; i < 2; i++) {
    skgfofi(&se, &ctx, &fib, &iov, 0, 0x2);
    EXPECT_EQ(se.slercoer, 27051) << i;
  }
  skgfofi(&se, &ctx, &fib, &iov, 0, 0x2);
  EXPECT_EQ(se.slercoer, 0);
  skgfcfi(&se, &ctx, &iov);
  skgfrser(&se, &ctx, &fib, 0xffff, 0);
  for (int i = 0; i < 3; i++) {
    skgfofi(&se, &ctx, &fib, &iov, 0, 0x2);
    EXPECT_EQ(se.slercoer, 27051);
  }
  EXPECT_EQ(fib.serr, 0xffffu);
  // Reads only: opens and writes pass, reads fail.
  skgfrser(&se, &ctx, &fib, 1, 1);
  EXPECT_EQ(fib.fibflags & SKGF_FIB_SERRREAD, SKGF_FIB_SERRREAD);
  skgfofi(&se, &ctx, &fib, &iov, 0, 0x2);
  ASSERT_EQ(se.slercoer, 0);
  Buf b(4096, 1);
  Request w;
  Elem &we = w.add(&iov, 1, b.p, 4096);
  EXPECT_EQ(skgfqio(&ctx, &w.hdr, SKGF_WRITE), 0);
  EXPECT_EQ(we.sb.status, SKGF_ST_DONE);
  Request r;
  Elem &re = r.add(&iov, 1, b.p, 4096);
  // skgfqio returns 1 for the request, while the reason is found in the element: its own status
  // and its own se.
  EXPECT_EQ(skgfqio(&ctx, &r.hdr, SKGF_READ), 1);
  EXPECT_EQ(re.sb.status, SKGF_ST_FAILED);
  EXPECT_EQ(re.se.slercoer, 27051);
  EXPECT_EQ(re.se.slercose[0], 2u);
  EXPECT_EQ(fib.serr, 0u);
  skgfcfi(&se, &ctx, &iov);
  skgffib bad{};
  skgfrser(&se, &ctx, &bad, 1, 0);
  EXPECT_EQ(se.slercoer, 27050);
  EXPECT_EQ(se.slercose[0], 9u);
  char devid[20];
  EXPECT_EQ(skgfdli(&se, 0, &fib, devid), 1);
  EXPECT_STREQ(devid, fib.sys.devid);
  uint32_t one = 0;
  EXPECT_EQ(skgfdlndv(&se, 0, &fib, &one), 1);
  EXPECT_EQ(one, 1u);
}

// ---- resize, refresh, delete ----

TEST_F(DiskFile, ResizeWithHeader) {
  std::string f = (dir / "f");
  skgffib fib;
  ASSERT_NO_FATAL_FAILURE(identified(f, &fib, 8192, 10, false, 29));
  // Growing and shrinking are both covered. For 20 the file has 21 * 8192 = 172032 bytes, lastblk
  // 21 and filsiz 20, and the header has to be rewritten with the same 20.
  for (int32_t n : {20, 5}) {
    skgfrsz(&se, &ctx, &fib, n);
    EXPECT_EQ(se.slercoer, 0);
    EXPECT_EQ(filesize(f), (n + 1) * 8192);
    EXPECT_EQ(fib.sys.lastblk, n + 1);
    EXPECT_EQ(fib.filsiz, n);
    auto h = readall(f, 8192);
    EXPECT_EQ(w32(h, 24), uint32_t(n));
    EXPECT_EQ(h[1], 0xa2);
  }
  // Leaving the size keeps the block count in the header.
  skgfrsz(&se, &ctx, &fib, -1);
  EXPECT_EQ(se.slercoer, 0);
  EXPECT_EQ(filesize(f), 6 * 8192);
  EXPECT_EQ(w32(readall(f, 8192), 24), 5u);
  // -1 marks the size as not known after a resize that changed nothing; skgfrfb has to measure the
  // file before lastblk can be used again.
  EXPECT_EQ(fib.sys.lastblk, -1);
  // The refresh finds the size again.
  skgfrfb(&se, &ctx, &fib);
  EXPECT_EQ(se.slercoer, 0);
  EXPECT_EQ(fib.sys.lastblk, 6);
  EXPECT_EQ(fib.filsiz, 5);
  // Limits.
  ctx.limfsiz = 1 << 20;
  // 128 blocks and the header make 129, one over the 128 blocks of 8192 that fit into 1 << 20
  // bytes.
  skgfrsz(&se, &ctx, &fib, 128);
  EXPECT_EQ(se.slercoer, 27039);
  EXPECT_EQ(se.slercose[0], 4u);
  ctx.limfsiz = 100;
  skgfrsz(&se, &ctx, &fib, 1);
  EXPECT_EQ(se.slercoer, 27039);
  // The refused resizes must have left the file at its 6 blocks.
  EXPECT_EQ(filesize(f), 6 * 8192);
}

TEST_F(DiskFile, ResizeWithoutHeaderAndErrors) {
  std::string f = (dir / "f");
  skgffib fib;
  ASSERT_NO_FATAL_FAILURE(identified(f, &fib, 4096, 3, true));
  skgfrsz(&se, &ctx, &fib, 7);
  EXPECT_EQ(se.slercoer, 0);
  EXPECT_EQ(filesize(f), 7 * 4096);
  EXPECT_EQ(fib.sys.lastblk, 7);
  // Ten bytes over whole blocks make both the resize and the refresh refuse with 27046; the first
  // word, 2 or 3, tells them apart. The block keeps the last good count of 7.
  truncate(f.c_str(), 7 * 4096 + 10);
  skgfrsz(&se, &ctx, &fib, 9);
  EXPECT_EQ(se.slercoer, 27046);
  EXPECT_EQ(se.slercose[0], 2u);
  skgfrfb(&se, &ctx, &fib);
  EXPECT_EQ(se.slercoer, 27046);
  EXPECT_EQ(se.slercose[0], 3u);
  EXPECT_EQ(fib.sys.lastblk, 7);
  fib.lblksiz = 0;
  skgfrsz(&se, &ctx, &fib, 9);
  EXPECT_EQ(se.slercoer, 27035);
  EXPECT_EQ(se.slercose[1], 3u);
  skgffib bad{};
  skgfrsz(&se, &ctx, &bad, 9);
  EXPECT_EQ(se.slercoer, 27050);
  EXPECT_EQ(se.slercose[0], 7u);
}

TEST_F(DiskFile, DeleteFollowsLinksAsAsked) {
  // Flag 0x2 removes the target and leaves the link dangling, 0x1 removes both, and 0 removes the
  // link alone.
  struct Case {
    uint32_t flags;
    bool linkstays, targetstays;
  } cases[] = {{0x2, true, false}, {0x1, false, false}, {0, false, true}};
  int n = 0;
  for (auto &c : cases) {
    // The two names are built in order, so n++ in the second still gives the link the number of
    // its target, t0 with l0.
    std::string t = dir / ("t" + std::to_string(n)), l = dir / ("l" + std::to_string(n++));
    mkfile(t, 10);
    ASSERT_EQ(symlink(t.c_str(), l.c_str()), 0);
    EXPECT_EQ(skgfrdel(&se, &ctx, l.c_str(), l.size(), 29, c.flags), 1);
    struct stat st;
    // lstat looks at the link itself, so a link left dangling still counts as present.
    EXPECT_EQ(lstat(l.c_str(), &st) == 0, c.linkstays) << c.flags;
    EXPECT_EQ(stat(t.c_str(), &st) == 0, c.targetstays) << c.flags;
  }
  std::string none = (dir / "none");
  EXPECT_EQ(skgfrdel(&se, &ctx, none.c_str(), none.size(), 29, 0), 2);
  EXPECT_EQ(se.slercoer, 27037);
  EXPECT_EQ(se.slercose[0], 6u);

  // Directories and soft links to them.
  std::string d = (dir / "d"), dl = (dir / "dl"), plain = (dir / "plain");
  mkdir(d.c_str(), 0700);
  std::string d2 = (dir / "d2");
  mkdir(d2.c_str(), 0700);
  symlink(d2.c_str(), dl.c_str());
  mkfile(plain, 1);
  EXPECT_EQ(skgfrddel(&se, d.c_str(), d.size()), 1);
  // Of a link to a directory only the link goes, and d2 stays. A plain file is refused with 4, and
  // a directory that is already gone gives 2.
  EXPECT_EQ(skgfrddel(&se, dl.c_str(), dl.size()), 1);
  struct stat st;
  EXPECT_NE(lstat(dl.c_str(), &st), 0);
  EXPECT_EQ(stat(d2.c_str(), &st), 0);
  EXPECT_EQ(skgfrddel(&se, plain.c_str(), plain.size()), 4);
  EXPECT_EQ(se.slercose[0], 12u);
  EXPECT_EQ(skgfrddel(&se, d.c_str(), d.size()), 2);
}

TEST_F(DiskFile, SoftLinkNamesAndSameFile) {
  std::string a = (dir / "a"), b = (dir / "b"), c = (dir / "c");
  mkfile(a, 1);
  symlink(a.c_str(), b.c_str());
  symlink("b", c.c_str());  // relative, two steps
  char out[513];
  // One link is followed, not the chain: c leads to b, although b leads on to a. The relative
  // target comes back as a full path in the link's directory.
  EXPECT_EQ(skgfr_getsoftlinkname(&ctx, &se, c.c_str(), out, sizeof out), 1);
  EXPECT_EQ(std::string(out), b);
  EXPECT_EQ(skgfr_getsoftlinkname(&ctx, &se, a.c_str(), out, sizeof out), 0);
  EXPECT_EQ(skgfrfcs(&se, &ctx, a.c_str(), b.c_str()), 1);
  EXPECT_EQ(skgfrfcs(&se, &ctx, a.c_str(), c.c_str()), 1);
  EXPECT_EQ(skgfrfcs(&se, &ctx, a.c_str(), a.c_str()), 1);
  // The order of the names matters. The second may be a link that leads to the first, also over
  // two steps, but a link as the first name does not match its target.
  EXPECT_EQ(skgfrfcs(&se, &ctx, b.c_str(), a.c_str()), 0);
  // A relative target that would not fit.
  std::string longdir = dir.path() + "/" + std::string(200, 'd');
  mkdir(longdir.c_str(), 0700);
  std::string ll = longdir + "/l";
  symlink(std::string(400, 't').c_str(), ll.c_str());
  // A directory name of 200 characters and a target of 400 cannot fit into the 513 bytes of out.
  // The result is 0, as for a name that is no link, so only se tells the two apart.
  EXPECT_EQ(skgfr_getsoftlinkname(&ctx, &se, ll.c_str(), out, sizeof out), 0);
  EXPECT_EQ(se.slercoer, 27036);
  EXPECT_EQ(se.slercose[0], 51u);
}

// ---- named headers ----

TEST_F(DiskFile, NamedHeaderReaders) {
  std::string f = (dir / "f"), sw = (dir / "sw"), small = (dir / "small"), junk = (dir / "junk");
  create(f, 2048, 10, false);
  create(small, 512, -1, false);  // a 512-byte file: read size 512
  mkfile(junk, 8192);
  // Block 1 follows the header directly, so its offset equals the block size that skgfglbsz reads
  // from the same header.
  EXPECT_EQ(skgfgb1off(&se, f.c_str(), f.size()), 2048);
  EXPECT_EQ(skgfglbsz(&se, &ctx, f.c_str(), f.size(), 29), 2048);
  EXPECT_EQ(skgfglbsz(&se, &ctx, small.c_str(), small.size(), 29), 512);
  EXPECT_EQ(skgfgb1off(&se, junk.c_str(), junk.size()), -1);
  EXPECT_EQ(se.slercoer, 27047);
  EXPECT_EQ(se.slercose[0], 6u);
  EXPECT_EQ(skgfglbsz(&se, &ctx, junk.c_str(), junk.size(), 29), -1);
  EXPECT_EQ(se.slercose[0], 4u);
  std::string none = (dir / "none");
  EXPECT_EQ(skgfglbsz(&se, &ctx, none.c_str(), none.size(), 29), -1);
  EXPECT_EQ(se.slercoer, 27037);
  EXPECT_EQ(se.slercose[0], 7u);
  // A header in the other byte order.
  create(sw, 4096, 3, false, SKGF_FT_SWAPPED);
  auto h = readall(sw, 32);
  EXPECT_EQ(w32(h, 20), __builtin_bswap32(4096));
  EXPECT_EQ(skgfglbsz(&se, &ctx, sw.c_str(), sw.size(), SKGF_FT_SWAPPED), 4096);
  // skgfgb1off is given no file type, so it cannot know that the header is in the other byte
  // order, and it refuses the file. skgfglbsz gets the type and succeeds.
  EXPECT_EQ(skgfgb1off(&se, sw.c_str(), sw.size()), -1);
}

TEST_F(DiskFile, SnapshotNameInOpenFileAndHeaderRewrite) {
  std::string f = (dir / "f");
  create(f, 4096, 6, false);
  skgffib fib;
  skgfiov iov;
  ASSERT_TRUE(openfile(f, &fib, &iov, 4096, false));
  const char name[] = "/snap/source.dbf";
  // sizeof counts the closing zero byte, so it is stored with the name and the name reads back as
  // a complete string.
  skgfr_putsfile(&se, &ctx, &iov, 4096, name, sizeof name);
  EXPECT_EQ(se.slercoer, 0);
  char out[513];
  skgfr_getsfile(&se, 0, &iov, 4096, out);
  EXPECT_EQ(se.slercoer, 0);
  EXPECT_STREQ(out, name);
  auto h = readall(f, 4096);
  // The word at byte 36 is 1 once a name is stored.
  EXPECT_EQ(w32(h, 36), 1u);
  uint16_t ck = uint16_t(h[16] | (h[17] << 8));
  // The checksum covers the whole block with its own two bytes taken as zero, so they are cleared
  // before it is computed again. The bytes at 16 and 17 are stored low byte first.
  h[16] = h[17] = 0;
  EXPECT_EQ(ck, hostbhxor(h.data(), 4096));
  std::string toolong(600, 'x');
  skgfr_putsfile(&se, &ctx, &iov, 4096, toolong.c_str(), toolong.size());
  EXPECT_EQ(se.slercoer, 27044);

  // Rewrite block 0 in the current layout.
  std::vector<uint8_t> junk(4096, 0x33);
  int fd = open(f.c_str(), O_WRONLY);
  pwrite(fd, junk.data(), 4096, 0);
  close(fd);
  skgfrupd_blk0_v10(&se, &ctx, &iov);
  EXPECT_EQ(se.slercoer, 0);
  h = readall(f, 4096);
  EXPECT_EQ(h[1], 0x82);
  EXPECT_EQ(w32(h, 24), 6u);
  EXPECT_EQ(w32(h, 32), fib.sys.uftype);
  EXPECT_EQ(skgfrchkhdr0(0, h.data(), h.size()), 1);
  skgfcfi(&se, &ctx, &iov);
}

// ---- sizes ----

TEST_F(DiskFile, SectorSearchFindsSize) {
  std::string f = (dir / "sparse");
  const int64_t GiB = int64_t(1) << 30;
  // The sizes go past 32 bits and include 10 GiB + 100, which fails if the search rounds to whole
  // sectors, as well as sizes of less than one block and of nothing.
  for (int64_t size : {10 * GiB, 10 * GiB + 100, 20 * GiB, int64_t(1000), int64_t(512), int64_t(0)}) {
    mkfile(f, size);
    int fd = open(f.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(skgfgrsbs(fd), uint64_t(size)) << size;
    EXPECT_EQ(skgfgrs(fd, 1), uint64_t(size)) << size;
    EXPECT_EQ(skgfgrs(fd, 0), 0u);
    // The preset 1 shows for the empty file that the 0 was really written.
    uint64_t got = 1;
    EXPECT_EQ(skgfgrswpc(fd, &got), 0);
    EXPECT_EQ(got, uint64_t(size));
    // The question meant for block devices fails on a regular file; got is not read afterwards.
    EXPECT_EQ(skgfgrsbdev(fd, &got), -1);
    close(fd);
  }
  mkfile(f, 5000);
  EXPECT_EQ(skgfgfsz(&se, &ctx, f.c_str(), f.size()), 5000);
  // The read size is 4096 for 5000 bytes and drops to 512 for a file of 4000 bytes, which cannot
  // fill one read of 4096.
  EXPECT_EQ(skgfr_get_read_blk_size(f.c_str(), f.size()), 4096);
  mkfile(f, 4000);
  EXPECT_EQ(skgfr_get_read_blk_size(f.c_str(), f.size()), 512);
  EXPECT_EQ(skgfgfsz(&se, &ctx, dir.path().c_str(), dir.path().size()), -1);
  EXPECT_EQ(se.slercose[0], 4u);
  // Sector size of a name that does not exist yet: its parent answers.
  std::string later = (dir / "not/yet/here");
  EXPECT_EQ(skgfgpsz(&se, &ctx, later.c_str(), later.size()), 512u);
  host.nums["_simulate_disk_sectorsize"] = 4096;
  EXPECT_EQ(skgfgpsz(&se, &ctx, later.c_str(), later.size()), 4096u);
}

TEST_F(DiskFile, EntryTracesAndDumps) {
  slerc se2{};
  skgfrsini(&se2, &ctx, &post, 1, 0, 0);
  ASSERT_TRUE(ctx.flags & SKGFR_TRACE);
  std::string f = (dir / "f");
  // Formats an address the way the traces print it, as 0x and lower-case hex, so that whole trace
  // lines can be compared.
  auto a = [](const void *p) {
    char t[32];
    snprintf(t, sizeof t, "0x%lx", (unsigned long)(uintptr_t)p);
    return std::string(t);
  };
  host.trace.clear();
  skgfrcre(&se, &ctx, f.c_str(), f.size(), 29, 4096, 4, 1);
  ASSERT_EQ(host.trace.size(), 1u);
  EXPECT_EQ(host.trace[0], "skgfrcre(se=" + a(&se) + ", ctx=" + a(&ctx) + ", fname=" + f +
                               ", ftype=29, lblksiz=4096, nblocks=4)\n");
  skgffib fib{};
  skgfiov iov{};
  fib.lblksiz = 4096;
  fib.ftype = 29;
  fib.fibflags = SKGF_FIB_NOHDR;
  host.trace.clear();
  ASSERT_EQ(skgfifi(&se, &ctx, &fib, f.c_str(), f.size()), 1);
  // One line for the entry and three for the dump of the identified block; the third line is not
  // compared. The last block is 4 because the file was made without a header.
  ASSERT_EQ(host.trace.size(), 4u);
  EXPECT_EQ(host.trace[0], "skgfifi(se=" + a(&se) + ", ctx=" + a(&ctx) + ", fib=" + a(&fib) + ", fname=" + f + ")\n");
  EXPECT_EQ(host.trace[1], "FIB: addr=" + a(&fib) + ", lblksiz=4096, tvk ftype=29, pblksiz=512, filsiz=4\n");
  char mode[64];
  snprintf(mode, sizeof mode, "     unix ftype=0x%x, last block=4\n", fib.sys.uftype);
  EXPECT_EQ(host.trace[3], mode);
  EXPECT_TRUE(S_ISREG(fib.sys.uftype));
  host.trace.clear();
  skgfofi(&se, &ctx, &fib, &iov, 5, 0x2);
  ASSERT_EQ(host.trace.size(), 3u);
  EXPECT_EQ(host.trace[0], "skgfofi(se=" + a(&se) + ", ctx=" + a(&ctx) + ", fib=" + a(&fib) + ", iov=" + a(&iov) +
                               ", inmaxaio=5, flags=0x2)\n");
  EXPECT_EQ(host.trace[2], "     fsync required?=TRUE, offset=-1, aiopend=0\n");
  host.trace.clear();
  skgfask(&se, &ctx, &iov, 1);
  skgfsync(&se, &ctx, &iov);
  // The close zeroes the descriptor in the vector, but its trace line shows the number from
  // before.
  int fd = iov.sys.fd;
  skgfcfi(&se, &ctx, &iov);
  skgfrdel(&se, &ctx, f.c_str(), f.size(), 29, 0);
  // Comparing the whole vector also shows that the four calls traced one line each, in order, and
  // nothing else.
  EXPECT_EQ(host.trace, (std::vector<std::string>{
                            "skgfask(se=" + a(&se) + ", ctx=" + a(&ctx) + ", iov=" + a(&iov) + ", question=1)\n",
                            "skgfsync(se=" + a(&se) + ", ctx=" + a(&ctx) + ", iov=" + a(&iov) + ")\n",
                            "skgfcfi(se=" + a(&se) + ", ctx=" + a(&ctx) + ", iov=" + a(&iov) + ", fd=" +
                                std::to_string(fd) + ")\n",
                            "skgfrdel(se=" + a(&se) + ", ctx=" + a(&ctx) + ", fname=" + f + ", ftype=29)\n"}));
}

}  // namespace

// ---- whole-file locks ----

namespace {

// A child process that takes a lock on the inherited open file and holds it
// until the parent lets it go.
struct LockHolder {
  pid_t pid = -1;
  int release[2] = {-1, -1};
  int32_t code = -1;
  // Two pipes tie the processes together: the child sends its lock result through ready and then
  // waits on release. The constructor returns after the result has arrived, so the caller can rely
  // on the lock being held when code is 0. The child uses the inherited descriptor and still
  // conflicts with its parent, because the lock belongs to the process and not to the open file.
  LockHolder(skgfrctx *ctx, skgfiov *iov, int share) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid = fork();
    if (pid == 0) {
      slerc cse{};
      skgfglk(&cse, ctx, iov, share);
      int32_t c = cse.slercoer;
      (void)!write(ready[1], &c, sizeof c);
      char x;
      // The child must drop its own copy of the write end, or its read below would never see the
      // end of the pipe and it would wait for ever.
      close(release[1]);
      (void)!read(release[0], &x, 1);
      // _exit skips the exit handlers and the buffered output that the child inherited from the
      // test program.
      _exit(0);
    }
    // With the parent's copy closed, the read below ends even if the child dies before it writes;
    // code is then -2.
    close(ready[1]);
    close(release[0]);
    if (read(ready[0], &code, sizeof code) != ssize_t(sizeof code)) code = -2;
    close(ready[0]);
  }
  // Closing the write end wakes the child. Waiting for it matters too: its lock goes when the
  // process ends, so after the destructor the file is free of it.
  ~LockHolder() {
    if (pid > 0) {
      close(release[1]);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

TEST_F(DiskFile, WholeFileLocksBetweenProcesses) {
  std::string f = (dir / "lk");
  create(f, 4096, 4, false);
  skgffib fib;
  skgfiov iov;
  openfile(f, &fib, &iov, 4096, false);
  {
    LockHolder shared1(&ctx, &iov, 1);
    ASSERT_EQ(shared1.code, 0);
    skgfglk(&se, &ctx, &iov, 1);
    EXPECT_EQ(se.slercoer, 0);  // shared with shared
    // The parent's own shared lock is no obstacle, since it could be turned into an exclusive one;
    // the child's shared lock is. The second word of slercose names the process that holds it.
    skgfglk(&se, &ctx, &iov, 0);
    EXPECT_EQ(se.slercoer, 27086);
    EXPECT_EQ(se.slercose[0], 8u);
    EXPECT_EQ(se.slercose[1], uint32_t(shared1.pid));
    EXPECT_EQ(skgfglk_failure_check(&se, &ctx, &iov, 0), 15);
    skgfrlk(&se, &ctx, &iov);
    EXPECT_EQ(se.slercoer, 0);
  }
  {
    LockHolder excl(&ctx, &iov, 0);
    ASSERT_EQ(excl.code, 0);
    skgfglk(&se, &ctx, &iov, 1);
    EXPECT_EQ(se.slercoer, 27086);
    EXPECT_EQ(se.slercose[1], uint32_t(excl.pid));
    // The holder's exclusive lock keeps a second holder out as well.
    LockHolder second(&ctx, &iov, 0);
    EXPECT_EQ(second.code, 27086);
  }
  // Free again once the holder has gone.
  skgfglk(&se, &ctx, &iov, 0);
  EXPECT_EQ(se.slercoer, 0);
  EXPECT_EQ(skgfglk_failure_check(&se, &ctx, &iov, 0), 1);
  skgfrlk(&se, &ctx, &iov);
  skgfrlk(&se, &ctx, &iov);  // not held: still fine
  EXPECT_EQ(se.slercoer, 0);
  skgfcfi(&se, &ctx, &iov);
}

TEST_F(DiskFile, WholeFileLockModesFollowAccess) {
  std::string f = (dir / "lkm");
  create(f, 4096, 4, false);
  skgffib fib;
  skgfiov ro;
  // The last argument 0 opens the file without write access, and a POSIX exclusive lock needs a
  // descriptor that may write.
  openfile(f, &fib, &ro, 4096, false, SKGF_FT_REPOSITORY, 0, 0);
  // Exclusive on a read-only descriptor is granted as shared: another
  // process can still share it.
  skgfglk(&se, &ctx, &ro, 0);
  EXPECT_EQ(se.slercoer, 0);
  {
    LockHolder other(&ctx, &ro, 1);
    EXPECT_EQ(other.code, 0);
  }
  skgfrlk(&se, &ctx, &ro);
  // Shared on a write-only descriptor is refused.
  skgfiov wo = ro;
  wo.sys.fd = open(f.c_str(), O_WRONLY);
  ASSERT_GE(wo.sys.fd, 0);
  skgfglk(&se, &ctx, &wo, 1);
  EXPECT_EQ(se.slercoer, 27087);
  EXPECT_EQ(se.slercose[0], 9u);
  close(wo.sys.fd);
  // A vector without its seal.
  skgfiov bad = ro;
  bad.sys.seal = 0x1234;
  skgfglk(&se, &ctx, &bad, 1);
  EXPECT_EQ(se.slercoer, 27050);
  EXPECT_EQ(se.slercose[0], 11u);
  // The second word shows the value found in place of the seal.
  EXPECT_EQ(se.slercose[1], 0x1234u);
  skgfrlk(&se, &ctx, &bad);
  EXPECT_EQ(se.slercose[0], 12u);
  skgfcfi(&se, &ctx, &ro);
}

// ---- NFS mount options ----

namespace {

// The test directory's "mnt" stands for an NFS mount: everything under it
// reports a device of its own, and the mount table is a file of the test.
constexpr uint64_t kNfsDev = 0x7e57;
// The stat hook is a plain function pointer, so the root reaches nfsstat through a global.
std::string g_nfsroot;
// Paths that start with the root get kNfsDev and their parents keep the real device, so a walk
// upwards from the file sees the device change exactly at mnt.
int nfsstat(const char *path, struct stat *st) {
  int r = stat(path, st);
  if (r == 0 && std::string(path).compare(0, g_nfsroot.size(), g_nfsroot) == 0) st->st_dev = kNfsDev;
  return r;
}
long nfstype(int) { return 0x6969; }

class NfsCheck : public DiskFile {
 protected:
  std::string mnt, file, tab;
  sskgfr_nfsseam seam{};
  void SetUp() override {
    DiskFile::SetUp();
    // The check works on canonical names. If the temporary directory is reached through a link,
    // neither the prefix test in nfsstat nor the entry in the mount table would match without
    // this.
    char *c = canonicalize_file_name(dir.path().c_str());
    std::string root = c;
    free(c);
    mnt = root + "/mnt";
    g_nfsroot = mnt;
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    file = mnt + "/f";
    create(file, 4096, 4, true);
    tab = root + "/mounts";
    // The seam points into the buffer of tab, so tab must not be changed while the seam is
    // installed.
    seam.mounts = tab.c_str();
    seam.stat = nfsstat;
    sskgfr_set_nfsseam(&seam);
  }
  void TearDown() override {
    // The seam goes first, so that the base class cleans up with the real stat and mount table.
    sskgfr_set_nfsseam(nullptr);
    DiskFile::TearDown();
  }
  void mounts(const std::string &opts) {
    // Opening the stream empties the table, so each call replaces the last one, and its destructor
    // writes the file out before the check reads it.
    std::ofstream o(tab);
    o << "proc /proc proc rw,nosuid 0 0\n";
    o << "srv:/export " << mnt << " nfs " << opts << " 0 0\n";
  }
};

}  // namespace

TEST_F(NfsCheck, OptionTable) {
  // For ordinary types rsize and wsize must both be present and at least 16384, and the mount must
  // be hard. In a cluster the attribute cache must be off as well: noac, or four ac values of 0,
  // so acregmax=3 or a missing acdirmax fails. Types 3 and 11 are exempt from that last rule. Type
  // 29 needs just 4096, so 2048 fails, but it refuses noac.
  struct Case {
    const char *opts;
    int32_t ftype;
    bool cluster;
    int pass;
  } cases[] = {
      {"rw,rsize=32768,wsize=32768,hard", 1, false, 1},
      {"rw,rsize=32768,wsize=32768,hard", 1, true, 0},
      {"rw,rsize=32768,wsize=32768,hard,noac", 1, true, 1},
      {"rw,rsize=32768,wsize=32768,hard,acregmin=0,acregmax=0,acdirmin=0,acdirmax=0", 1, true, 1},
      {"rw,rsize=32768,wsize=32768,hard,acregmin=0,acregmax=3,acdirmin=0,acdirmax=0", 1, true, 0},
      {"rw,rsize=32768,wsize=32768,hard,acregmin=0,acregmax=0,acdirmin=0", 1, true, 0},
      {"rw,rsize=32768,wsize=32768,hard", 3, true, 1},   // exempt from the cache rule
      {"rw,rsize=32768,wsize=32768,hard", 11, true, 1},
      {"rw,rsize=32768,wsize=32768,soft", 1, false, 0},
      {"rw,rsize=32768,hard", 1, false, 0},             // no wsize
      {"rw,wsize=32768,hard", 1, false, 0},             // no rsize
      {"rw,rsize=32768,wsize=8192,hard", 1, false, 0},
      {"rw,rsize=32768,wsize=8192,hard", 29, false, 1},
      {"rw,rsize=4096,wsize=4096,hard", 29, false, 1},
      {"rw,rsize=2048,wsize=4096,hard", 29, false, 0},
      {"rw,rsize=4096,wsize=4096,hard,noac", 29, false, 0},
  };
  for (const Case &c : cases) {
    mounts(c.opts);
    // The context is shared by the cases, so the flag has to be cleared as well as set.
    if (c.cluster) ctx.flags |= SKGFR_CLUSTER; else ctx.flags &= ~SKGFR_CLUSTER;
    host.alert.clear();
    se.slercoer = -1;
    int r = skgfrnfschk(&se, &ctx, file.c_str(), kNfsDev, c.ftype);
    EXPECT_EQ(r, c.pass) << c.opts << " type " << c.ftype;
    if (c.pass) {
      EXPECT_TRUE(host.alert.empty()) << c.opts;
      continue;
    }
    EXPECT_EQ(se.slercoer, 27054) << c.opts;
    EXPECT_EQ(se.slercose[0], 3u);
    ASSERT_GE(host.alert.size(), 2u);
    EXPECT_EQ(host.alert[0],
              "WARNING:NFS file system " + mnt + " mounted with incorrect options(" + c.opts + ")\n");
    if (c.ftype == 29) {
      ASSERT_EQ(host.alert.size(), 3u);
      EXPECT_EQ(host.alert[1], "WARNING:Expected NFS mount options for HVD directory: rsize>=4096,wsize>=4096,hard\n");
      EXPECT_EQ(host.alert[2], "WARNING:Expected NFS mount options for HVD directory: The 'noac' option should not be set\n");
    } else if (c.cluster) {
      EXPECT_EQ(host.alert[1], "WARNING:Expected NFS mount options: rsize>=16384,wsize>=16384,hard,noac/actimeo=0\n");
    } else {
      EXPECT_EQ(host.alert[1], "WARNING:Expected NFS mount options: rsize>=16384,wsize>=16384,hard,\n");
    }
  }
}

TEST_F(NfsCheck, MountPointAndTableErrors) {
  // No entry for the mount point: passes.
  std::ofstream(tab) << "proc /proc proc rw 0 0\nsrv:/x " << mnt << "/other nfs rw 0 0\n";
  // The table names mnt + "/other", which merely begins with the mount point; it must not be taken
  // for the entry of mnt.
  EXPECT_EQ(skgfrnfschk(&se, &ctx, file.c_str(), kNfsDev, 1), 1);
  // No mount table.
  unlink(tab.c_str());
  EXPECT_EQ(skgfrnfschk(&se, &ctx, file.c_str(), kNfsDev, 1), 0);
  EXPECT_EQ(se.slercoer, 27054);
  EXPECT_EQ(se.slercose[0], 2u);
  EXPECT_EQ(se.slercerrno, ENOENT);
  // A file that does not exist cannot be canonicalised.
  std::string none = mnt + "/none";
  EXPECT_EQ(skgfrnfschk(&se, &ctx, none.c_str(), kNfsDev, 1), 0);
  EXPECT_EQ(se.slercoer, 27036);
  EXPECT_EQ(se.slercose[0], 12u);
  // A device no parent lies on apart from the file: the walk runs out.
  seam.stat = [](const char *p, struct stat *st) {
    int r = stat(p, st);
    st->st_dev = kNfsDev;
    return r;
  };
  EXPECT_EQ(skgfrnfschk(&se, &ctx, file.c_str(), kNfsDev, 1), 0);
  EXPECT_EQ(se.slercoer, 27054);
  // The mount table is still missing, so the word 1 and not 2 shows that the walk for the mount
  // point comes before the table is read.
  EXPECT_EQ(se.slercose[0], 1u);
}

// Identification runs the check for files on NFS unless told to skip it.
TEST_F(NfsCheck, IdentificationRunsCheck) {
  mounts("rw,rsize=1024,wsize=1024,hard");
  seam.fstype = nfstype;
  skgffib fib{};
  fib.lblksiz = 4096;
  fib.ftype = 1;
  fib.fibflags = SKGF_FIB_NOHDR;
  // The real device of the file does not match the stand-in's, so give the
  // walk the file's own device under the mount.
  seam.stat = [](const char *p, struct stat *st) {
    int r = stat(p, st);
    struct stat f;
    if (r == 0 && std::string(p).compare(0, g_nfsroot.size(), g_nfsroot) != 0 &&
        stat(g_nfsroot.c_str(), &f) == 0 && st->st_dev == f.st_dev)
      st->st_dev = ~f.st_dev;
    return r;
  };
  EXPECT_EQ(skgfifi(&se, &ctx, &fib, file.c_str(), file.size()), 4);
  EXPECT_EQ(se.slercoer, 27054);
  EXPECT_EQ(se.slercose[0], 3u);
  // The same mount options that failed a moment ago now pass, because this flag skips the check.
  fib.fibflags |= SKGF_FIB_NONFSCHK;
  EXPECT_EQ(skgfifi(&se, &ctx, &fib, file.c_str(), file.size()), 1);
  mounts("rw,rsize=32768,wsize=32768,hard");
  fib.fibflags &= uint8_t(~SKGF_FIB_NONFSCHK);
  EXPECT_EQ(skgfifi(&se, &ctx, &fib, file.c_str(), file.size()), 1);
}

// One open identifies and opens a regular file of whole blocks: the same
// identification and open state as identify and open, with or without
// direct I/O asked of every file, read-only or read-write, through a link
// as identify follows one. Anything else (missing, not whole blocks, a
// directory, a FIFO that a read-only open would wait on) is left to the
// two-step road: nothing open, no error recorded, and identify then says
// why.
TEST_F(DiskFile, IdentifyAndOpenAtOnce) {
  std::string whole = dir / "whole", odd = dir / "odd", link = dir / "link", sub = dir / "sub",
              fifo = dir / "fifo", missing = dir / "missing";
  mkfile(whole, 6 * 4096);
  mkfile(odd, 6 * 4096 + 100);
  ASSERT_EQ(symlink(whole.c_str(), link.c_str()), 0);
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto fresh = [&](skgffib *fib, skgfiov *iov) {
    memset(fib, 0, sizeof *fib);
    memset(iov, 0, sizeof *iov);
    fib->lblksiz = 4096;
    fib->ftype = SKGF_FT_REPOSITORY;
    fib->fibflags = SKGF_FIB_NOHDR | SKGF_FIB_NONFSCHK;
  };
  // directall puts SKGFR_DIRECT into the context before the call, and opens tells whether the
  // single call must succeed. 100 bytes over whole blocks are enough to make it decline.
  struct Case {
    const std::string *name;
    uint32_t flags;
    bool directall;
    bool opens;
  } cases[] = {
      {&whole, 0x12, true, true},  {&whole, 0x12, false, true}, {&whole, 0x11, true, true},
      {&whole, 0x1A, true, true},  {&link, 0x12, true, true},   {&odd, 0x12, true, false},
      {&sub, 0x12, true, false},   {&fifo, 0x11, true, false},  {&missing, 0x12, true, false},
  };
  const uint32_t saved = ctx.flags;
  for (const Case &c : cases) {
    SCOPED_TRACE(*c.name + " flags " + std::to_string(c.flags) + (c.directall ? " direct" : ""));
    ctx.flags = c.directall ? (saved | SKGFR_DIRECT) : (saved & ~uint32_t(SKGFR_DIRECT));
    skgffib fib, ref;
    skgfiov iov, refiov;
    fresh(&fib, &iov);
    // The preset -1 shows that the call sets the code to 0 even when it declines and returns 0. It
    // has to be checked before skgfifi runs, which reports into the same se.
    se.slercoer = -1;
    int r = skgfrifo(&se, &ctx, &fib, &iov, c.name->c_str(), c.name->size(), 0, c.flags);
    EXPECT_EQ(se.slercoer, 0);
    fresh(&ref, &refiov);
    int id = skgfifi(&se, &ctx, &ref, c.name->c_str(), c.name->size());
    if (!c.opens) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(ctx.nopen, 0);
      // Neither structure may carry a seal, or a later call would take it for an open file.
      EXPECT_NE(iov.sys.seal, SKGF_SEAL);
      EXPECT_NE(fib.sys.seal, SKGF_SEAL);
      EXPECT_NE(id, 1) << "identify takes what the one open left";
      continue;
    }
    ASSERT_EQ(r, 1);
    ASSERT_EQ(id, 1);
    skgfofi(&se, &ctx, &ref, &refiov, 0, c.flags);
    ASSERT_EQ(se.slercoer, 0);
    EXPECT_EQ(ctx.nopen, 2);
    EXPECT_EQ(fib.sys.lastblk, 6);
    EXPECT_EQ(fib.sys.lastblk, ref.sys.lastblk);
    EXPECT_EQ(fib.filsiz, ref.filsiz);
    EXPECT_EQ(fib.sys.blk1off, ref.sys.blk1off);
    EXPECT_EQ(fib.sys.uftype, ref.sys.uftype);
    EXPECT_EQ(fib.sys.seal, ref.sys.seal);
    EXPECT_STREQ(fib.sys.devid, ref.sys.devid);
    EXPECT_EQ(fib.pblksiz, ref.pblksiz);
    EXPECT_EQ(fib.fibflags, ref.fibflags);
    EXPECT_EQ(fib.maxvec, ref.maxvec);
    EXPECT_STREQ(fib.fname, ref.fname);
    EXPECT_EQ(iov.sys.caps, refiov.sys.caps);
    EXPECT_EQ(iov.sys.syncflags, refiov.sys.syncflags);
    EXPECT_EQ(iov.ivflags, refiov.ivflags);
    EXPECT_EQ(iov.fib, &fib);
    EXPECT_EQ(iov.sys.seal, SKGF_SEAL);
    // The comparison is limited to the flags an open chooses, since the kernel may report others.
    // O_NONBLOCK is among them because a descriptor opened without waiting for a FIFO must not
    // stay in that mode.
    const int mask = O_ACCMODE | O_SYNC | O_DIRECT | O_NONBLOCK | O_APPEND;
    EXPECT_EQ(fcntl(iov.sys.fd, F_GETFL) & mask, fcntl(refiov.sys.fd, F_GETFL) & mask);
    EXPECT_EQ(fcntl(iov.sys.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    struct stat a, b;
    ASSERT_EQ(fstat(iov.sys.fd, &a), 0);
    ASSERT_EQ(fstat(refiov.sys.fd, &b), 0);
    // The same inode shows that, for the link too, both roads ended at the same file.
    EXPECT_EQ(a.st_ino, b.st_ino);
    skgfcfi(&se, &ctx, &refiov);
    skgfcfi(&se, &ctx, &iov);
    EXPECT_EQ(ctx.nopen, 0);
  }
  // Every case derives its flags from saved, and the context gets them back at the end.
  ctx.flags = saved;
}

// An idle asynchronous context kept for the process: the next context
// asking for the same limit gets it and can read through it; another
// limit makes its own; with one already idle a second is released; a
// forked child never gets its parent's.
TEST_F(DiskFile, IdleAsyncContextServesTheNextOfTheProcess) {
  constexpr int32_t kLimit = 48;
  // The slot holds one context at most: none of this limit is left idle.
  skgfrctx idle{};
  // The idle slot belongs to the process, so something may be left in it from earlier. Whatever is
  // adopted is released by setting its limit to 0.
  if (sskgfr_aio_adopt(&idle, kLimit)) {
    int32_t none;
    skgfrsaiolmt(&se, &idle, 0, &none);
  }
  int32_t out = -1;
  skgfrsaiolmt(&se, &ctx, kLimit, &out);
  ASSERT_EQ(out, kLimit);
  // The handle is kept because parking takes it out of ctx; comparing it later tells a reused
  // context from a new one.
  io_context_t first = ctx.aioctx;
  sskgfr_aio_park(&ctx);
  EXPECT_EQ(ctx.aioctx, nullptr);
  EXPECT_EQ(ctx.aiolimit, 0);
  EXPECT_EQ(ctx.flags & (SKGFR_AIOREADY | SKGFR_LISTIO), 0u);

  // A child has none of it.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    skgfrctx c{};
    // Assertions in the child would not reach the parent, so its finding travels in the exit
    // status.
    _exit(sskgfr_aio_adopt(&c, kLimit) == 0 && c.aioctx == nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  skgfrctx other{}, next{};
  // 49 does not match the idle context of 48. The failed request must also leave it in its slot,
  // because next takes it right afterwards.
  EXPECT_EQ(sskgfr_aio_adopt(&other, kLimit + 1), 0);
  EXPECT_EQ(other.aioctx, nullptr);
  ASSERT_EQ(sskgfr_aio_adopt(&next, kLimit), 1);
  EXPECT_EQ(next.aioctx, first);
  EXPECT_EQ(next.aiolimit, kLimit);
  EXPECT_EQ(next.flags & (SKGFR_AIOREADY | SKGFR_LISTIO), uint32_t(SKGFR_AIOREADY | SKGFR_LISTIO));
  EXPECT_EQ(sskgfr_aio_adopt(&other, kLimit), 0) << "handed out twice";
  std::string f = dir / "aio";
  mkfile(f, 4096);
  int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Adopting the handle is not enough; this reads from a real file through it.
  EXPECT_EQ(skgfr_chkasynciov(&next, fd), 1);
  close(fd);

  // With one idle already, a second parked is released.
  skgfrsaiolmt(&se, &other, kLimit, &out);
  ASSERT_EQ(out, kLimit);
  // The order decides the outcome: next parks first and fills the slot, so the context of other is
  // released. last must then receive first again.
  sskgfr_aio_park(&next);
  sskgfr_aio_park(&other);
  EXPECT_EQ(other.aioctx, nullptr);
  skgfrctx last{};
  ASSERT_EQ(sskgfr_aio_adopt(&last, kLimit), 1);
  EXPECT_EQ(last.aioctx, first);
  // Released rather than parked, so the slot is left empty.
  skgfrsaiolmt(&se, &last, 0, &out);
  EXPECT_EQ(se.slercoer, 0);
}

// At exit the idle context is released by a helper that shares the exiting
// process's memory: the helper keeps none of the process's descriptors
// (whoever reads the process's output sees its end), and ends by itself
// once the context is gone, also as an orphan.
TEST_F(DiskFile, IdleContextAtExitIsReleasedByAHelperThatEnds) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // Three processes are started in a chain: this one, the reaper and the process that exits with
  // an idle context, which may start the helper in turn. The reaper reports the number of helpers
  // through out, and its exit codes 2 to 6 show the step that failed.
  pid_t reaper = fork();
  ASSERT_GE(reaper, 0);
  if (reaper == 0) {
    close(out[0]);
    // If SIGCHLD were ignored, the kernel would discard ended children and waitpid could not count
    // them.
    signal(SIGCHLD, SIG_DFL);
    // As subreaper this process becomes the parent of the helper once the helper's own parent has
    // gone.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) _exit(2);
    int tell[2];
    if (pipe(tell) != 0) _exit(2);
    pid_t g = fork();
    if (g == 0) {
      close(tell[0]);
      skgfrctx c{};
      skgfrpost post{};
      slerc e{};
      skgfrpini(&e, &c, &post, 0, nullptr, nullptr);
      int32_t lim = 0;
      skgfrsaiolmt(&e, &c, 16, &lim);
      if (lim != 16) _exit(3);
      sskgfr_aio_park(&c);
      // exit, not _exit, because the idle context is released by work done at exit.
      exit(0);   // tell[1] closes with the process
    }
    close(tell[1]);
    char b;
    // The read ends once no process holds tell[1] any more, so a helper that had kept the
    // descriptor would hold up this loop. The reaper has closed its own copy for the same reason.
    while (read(tell[0], &b, 1) > 0) {
    }
    int st = 0;
    if (waitpid(g, &st, 0) != g || !WIFEXITED(st) || WEXITSTATUS(st) != 0) _exit(4);
    // Orphans come to this process: each must end.
    char helpers = 0;
    while (waitpid(-1, &st, __WALL) > 0) ++helpers;
    // ECHILD is the normal end of the loop above: no child is left. __WALL makes waitpid return
    // children made by clone that send no SIGCHLD as well.
    if (errno != ECHILD) _exit(5);
    _exit(write(out[1], &helpers, 1) == 1 ? 0 : 6);
  }
  close(out[1]);
  pollfd pf{out[0], POLLIN, 0};
  // The limit is two minutes. If it passes, the reaper is killed, so that the waitpid below cannot
  // hang.
  int ready = poll(&pf, 1, 120000);
  if (ready != 1) kill(reaper, SIGKILL);
  char helpers = -1;
  // The result is kept and asserted after waitpid, so a failure does not leave the reaper behind
  // as a zombie.
  bool got = ready == 1 && read(out[0], &helpers, 1) == 1;
  close(out[0]);
  int st = 0;
  ASSERT_EQ(waitpid(reaper, &st, 0), reaper);
  ASSERT_TRUE(got) << "the process or the helper that releases its idle asynchronous context never ended";
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
  // A helper is expected on x86-64 builds without the thread sanitizer; other builds must end
  // without one.
  EXPECT_EQ(helpers, 1);
#else
  EXPECT_EQ(helpers, 0);
#endif
}
