// Block files: the asynchronous context of the repository's I/O contexts
// is made at the first request that needs it, outlives each of them for
// the process's next one, and a forked child makes its own.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/home/dbgrfb.h"
#include "diag/home/dbgrfs.h"
#include "osd/sskgfr.h"
#include "repository/repo_env.h"

namespace {

constexpr uint32_t kBs = 4096;
constexpr uint32_t kBlocks = 4;

// One I/O context of the repository's kind over a heap of the test's
// context, with one block file open through it.
struct Io {
  explicit Io(kgsmp *gp) {
    slerc rec;
    ok = sdbgrfbibc_init_blockfile_context(&rec, &io, gp) == 1;
  }
  ~Io() {
    if (open) close();
    slerc rec;
    sdbgrfbdbc_delete_blockfile_context(&rec, &io);
  }
  bool openfile(const std::string &path, bool create, bool rw = false) {
    slerc rec;
    uint16_t access = create || rw ? DBGRF_BAM_RDWR : DBGRF_BAM_READ;
    open = sdbgrfbobf_open_block_file(&rec, &bds, path.c_str(), kBs, kBlocks, create, access, &io) == 0;
    return open;
  }
  void close() {
    slerc rec;
    EXPECT_EQ(sdbgrfbcbf_close_block_file(&rec, &bds), 0);
    open = false;
  }
  sdbgrfb_ioctx io{};
  sdbgrf_blockds bds{};
  bool ok = false, open = false;
};

struct Aligned {
  Aligned() : p(static_cast<char *>(aligned_alloc(4096, kBlocks * kBs))) {}
  ~Aligned() { free(p); }
  char *p;
};

// Reads every block at once (one submission) and checks each holds its
// own byte.
bool reads_back(sdbgrf_blockds &bds) {
  Aligned in;
  memset(in.p, 0, kBlocks * kBs);
  uint32_t nos[kBlocks];
  void *bufs[kBlocks];
  for (uint32_t i = 0; i < kBlocks; ++i) {
    nos[i] = kBlocks - 1 - i;
    bufs[i] = in.p + i * kBs;
  }
  if (sdbgrfbrmb_read_many_blocks(&bds, kBlocks, nos, bufs) != 1) return false;
  for (uint32_t i = 0; i < kBlocks; ++i)
    if (std::string(in.p + i * kBs, kBs) != std::string(kBs, char('k' + nos[i]))) return false;
  return true;
}
bool reads_back(Io &f) { return reads_back(f.bds); }

// The kernel knows ctx as a context of this process. The child's new
// context may get the address the parent's has (the ring is not mapped
// into a child), so the address alone says nothing; the kernel refuses a
// context of another process with EINVAL. The system call itself, since
// the library may answer from the ring without asking the kernel.
bool owned_here(io_context_t ctx) {
  if (!ctx) return false;
  struct io_event ev;
  struct timespec zero = {0, 0};
  return syscall(SYS_io_getevents, ctx, 0L, 1L, &ev, &zero) == 0;
}

// Writes every block with one submission, each its own byte: a request
// that wants its blocks in flight at once through the kernel's context.
bool writes_many(sdbgrf_blockds &bds) {
  Aligned out;
  uint32_t nos[kBlocks];
  void *bufs[kBlocks];
  for (uint32_t i = 0; i < kBlocks; ++i) {
    memset(out.p + i * kBs, 'k' + int(i), kBs);
    nos[i] = i;
    bufs[i] = out.p + i * kBs;
  }
  return sdbgrfbmio_many_io(&bds, kBlocks, nos, nullptr, bufs, 1, nullptr) == 1;
}

TEST(BlockAio, ContextOutlivesItsUserForTheProcessNextOne) {
  rt::Repo repo;
  ASSERT_EQ(repo.rc(), 0);
  const std::string path = repo.tmp() + "/aio.blk";
  io_context_t kept;
  {
    Io a(repo.gp());
    ASSERT_TRUE(a.ok);
    ASSERT_TRUE(a.openfile(path, true));
    ASSERT_TRUE(writes_many(a.bds));
    if (!a.io.fctx.aioctx) GTEST_SKIP() << "no asynchronous I/O here";
    ASSERT_TRUE(reads_back(a));
    kept = a.io.fctx.aioctx;
  }
  {
    Io b(repo.gp());
    ASSERT_TRUE(b.openfile(path, false, true));
    EXPECT_TRUE(writes_many(b.bds));
    EXPECT_EQ(b.io.fctx.aioctx, kept) << "a new context made where one was idle";
  }
  // The parent's idle context is no use to a child: it makes its own.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(20);
    int bad = 0;
    {
      // Nothing idle here: the child makes its own (its address may be the
      // parent's, whose mapping the child has not).
      skgfrctx probe{};
      if (sskgfr_aio_adopt(&probe, 2 * DBGRF_MANY_BLOCKS)) bad |= 2;
      Io c(repo.gp());
      if (!c.openfile(path, false, true) || !writes_many(c.bds) || !reads_back(c)) bad |= 1;
      if (c.io.aiopid != getpid() || !owned_here(c.io.fctx.aioctx)) bad |= 2;
    }
    {
      Io d(repo.gp());
      if (!d.openfile(path, false) || !reads_back(d)) bad |= 4;
    }
    _exit(bad);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << status << ": 1 the child's write or read, 2 its context, 4 its next reader's read";
  Io e(repo.gp());
  ASSERT_TRUE(e.openfile(path, false, true));
  EXPECT_TRUE(writes_many(e.bds));
  EXPECT_TRUE(reads_back(e));
  EXPECT_EQ(e.io.fctx.aioctx, kept);
}

// A process that only reads never makes a kernel context (its teardown at
// exit costs tens of milliseconds): block by block, and several blocks at
// once through the OS layer's ring. The first write that wants several
// blocks in flight makes one, and a file opened through the same context
// before then gets asynchronous reads as well.
TEST(BlockAio, ContextMadeByTheFirstRequestThatNeedsIt) {
  rt::Repo repo;
  ASSERT_EQ(repo.rc(), 0);
  const std::string one = repo.tmp() + "/one.blk", two = repo.tmp() + "/two.blk";
  for (const std::string &path : {one, two}) {
    Io w(repo.gp());
    ASSERT_TRUE(w.openfile(path, true));
    Aligned out;
    for (uint32_t i = 0; i < kBlocks; ++i) {
      memset(out.p, 'k' + int(i), kBs);
      slerc rec;
      ASSERT_EQ(sdbgrfbibf_io_block_file(&rec, &w.bds, i, kBs, out.p, 0, nullptr), 1) << rec.slercoer;
    }
  }
  // In a child, so that no idle context of this process is taken.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(20);
    int bad = 0;
    {
      Io r(repo.gp());
      sdbgrf_blockds second{};
      slerc rec;
      if (!r.openfile(one, false, true) ||
          sdbgrfbobf_open_block_file(&rec, &second, two.c_str(), kBs, kBlocks, 0, DBGRF_BAM_READ, &r.io) != 0)
        _exit(100);
      Aligned in;
      for (uint32_t i = 0; i < kBlocks; ++i)
        if (sdbgrfbibf_io_block_file(&rec, &r.bds, i, kBs, in.p, 1, nullptr) != 1 || in.p[0] != char('k' + int(i)))
          bad |= 1;
      if (r.io.fctx.aioctx) bad |= 2;
      if (!reads_back(r)) bad |= 4;
      if (!reads_back(second)) bad |= 8;
      if (r.io.fctx.aioctx) bad |= 2;
      sdbgrfb_aread ar{};
      Aligned run;
      if (sdbgrfbsar_start_read(&r.bds, 0, kBlocks, run.p, &ar) == 1 &&
          (sdbgrfbcar_collect_read(&ar) != 1 || run.p[0] != 'k' || run.p[(kBlocks - 1) * kBs] != char('k' + kBlocks - 1)))
        bad |= 4;
      if (r.io.fctx.aioctx) bad |= 2;
      bool many = writes_many(r.bds);
      if (!r.io.fctx.aioctx) _exit(bad ? bad : 77);   // no asynchronous I/O here
      if (!many || !reads_back(r)) bad |= 4;
      if (!reads_back(second)) bad |= 8;
      if (static_cast<skgfiov *>(second.iov)->maxaio < kBlocks) bad |= 16;
      if (sdbgrfbcbf_close_block_file(&rec, &second) != 0) bad |= 32;
    }
    _exit(bad);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no asynchronous I/O here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 block reads, 2 context made by reads, 4 many-block read or write, "
                                       "8 second file's many-block read, 16 second file stayed synchronous, 32 close";
}

}  // namespace
