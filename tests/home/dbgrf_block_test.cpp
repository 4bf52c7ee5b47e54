// Block files: open flags and their errors, reads and writes of whole
// blocks, reads past the end, extension by writes, short buffers, a full
// device, the wait reports and the registry.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrfb.h"
#include "diag/home/dbgrfs.h"
#include "kernel/kgsm.h"
#include "osd/sskgfr.h"
#include "repository/repo_env.h"

namespace fs = std::filesystem;

namespace {

// The helpers default to this size. The layer takes the block size at each open, and the 1024-byte
// test shows that sizes and offsets follow that value and not this constant.
constexpr uint32_t kBs = 4096;

// An aligned buffer of n blocks, each block filled with its own byte.
struct Blocks {
  // The byte count is fixed here, before the body runs, because both the allocation and the fill
  // depend on it.
  explicit Blocks(uint32_t n, uint32_t bs = kBs) : size(n * bs) {
    // The size is rounded up to whole pages because aligned_alloc wants a multiple of the
    // alignment, and one spare page follows. Three blocks of 1024 bytes are 3072 bytes, which
    // round to 4096 and become 8192 with the spare page.
    p = static_cast<char *>(aligned_alloc(4096, (size + 4095) / 4096 * 4096 + 4096));
    // The letter tells which block of the buffer landed where: block 0 is all 'a', block 1 all
    // 'b', and block 26 would start again at 'a'.
    for (uint32_t i = 0; i < n; ++i) memset(p + i * bs, 'a' + int(i % 26), bs);
  }
  // The object owns p, so hand on its pointer and do not copy the object: two copies would free
  // the same memory.
  ~Blocks() { free(p); }
  char *p;
  uint32_t size;
};

// Every test gets its own repository with a temporary directory, and names its files relative to
// that directory. make() leaves a closed file behind for tests that need an existing one, while
// open() leaves the descriptor with the test, which has to close it.
class Block : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs on a repository that did
  // not come up.
  void SetUp() override { ASSERT_EQ(repo.rc(), 0); }
  dbgc *ctx() { return repo.ctx(); }
  // The checks are EXPECT and not ASSERT because an ASSERT can only be used in a function that
  // returns void.
  fileloc loc(const std::string &name) {
    fileloc fl{};
    EXPECT_EQ(dbgrfspfa_set_pathinfo_fullpathalt(ctx(), &fl.path, repo.tmp().c_str(), nullptr), 1);
    EXPECT_EQ(dbgrfsff_set_fileinfo_fullname(ctx(), &fl.file, name.c_str()), 1);
    return fl;
  }
  std::string path(const std::string &name) { return repo.tmp() + "/" + name; }
  // Creates name with n blocks of kBs through the layer and closes it.
  void make(const std::string &name, uint32_t n) {
    // The descriptor lives only in this call, so a test that follows starts from a file nobody has
    // open. A failed ASSERT leaves make() alone and not the test that called it.
    filedesc fd;
    fileloc fl = loc(name);
    ASSERT_EQ(dbgrfobf_open_block_file(ctx(), &fl, 0xc, kBs, n, &fd), 1) << repo.take_errors();
    ASSERT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
  }
  // The block count need not match an existing file: tests open files of 1, 2 and 4 blocks with
  // the default of 3.
  void open(filedesc &fd, const std::string &name, uint32_t flags, uint32_t bs = kBs,
            uint32_t n = 3) {
    fileloc fl = loc(name);
    ASSERT_EQ(dbgrfobf_open_block_file(ctx(), &fl, flags, bs, n, &fd), 1) << repo.take_errors();
  }
  rt::Repo repo;
};

TEST_F(Block, OpenFlagTable) {
  make("have", 3);
  const std::string have = path("have"), missing = path("missing");
  struct Case {
    uint32_t flags;
    const char *file;
    std::string errs;  // the whole error stack, "" when the open works
  };
  // The path in the last error shows how far an open got. It is empty for refused flags, but 0x1c
  // on an existing file fails later, with 48126, when the path is already known. The comparison
  // takes the whole stack, so one error too many fails a case as well.
  const Case cases[] = {
      // Bad flags stop before a path is rendered into the descriptor.
      {0x5, "have", "48112(5) 48122(,0)"},
      {0x9, "have", "48112(9) 48122(,0)"},
      {0x0, "have", "48112(0) 48122(,0)"},
      {0x2, "have", "48112(2) 48122(,0)"},
      {0x8, "missing", "48112(8) 48122(,0)"},
      {0x4, "missing", "48166(" + missing + ",0)"},
      {0x1, "missing", "48166(" + missing + ",0)"},
      {0x1c, "have", "48126 48122(" + have + ",0)"},
      {0x1, "have", ""},
      {0x4, "have", ""},
      {0x400, "have", ""},
      {0x8004, "have", ""},
      {0x40c, "have", ""},
      {0x2004, "have", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
    // A fresh descriptor for each case keeps the state of one open from deciding the next.
    filedesc fd;
    fileloc fl = loc(c.file);
    int rc = dbgrfobf_open_block_file(ctx(), &fl, c.flags, kBs, 3, &fd);
    // The empty error text is the one mark of a working case; the return code, the open state and
    // the need to close all follow from it.
    bool ok = c.errs.empty();
    EXPECT_EQ(rc, ok ? 1 : 0);
    EXPECT_EQ(repo.take_errors(), c.errs);
    EXPECT_EQ(dbgrfifo_is_filedesc_open(ctx(), &fd), ok ? 1 : 0);
    if (ok) {
      EXPECT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
    }
  }
  // The cases on the missing name must not leave a file behind as a side effect of failing.
  EXPECT_FALSE(fs::exists(missing));
  // Each successful case closed its descriptor, so a count above zero would mean that a refused
  // open kept its slot.
  EXPECT_EQ(dbgrfnof_num_open_files(ctx(), DBGRF_SLOT_BLOCK), 0u);
  // A block size of 0 is refused like a bad flag.
  filedesc fd;
  fileloc fl = loc("have");
  // Flags 0x4 open this same file in the table above, so the refusal can come only from the block
  // size.
  EXPECT_EQ(dbgrfobf_open_block_file(ctx(), &fl, 0x4, 0, 3, &fd), 0);
  EXPECT_EQ(repo.take_errors(), "48112(4) 48122(,0)");
}

TEST_F(Block, CreateSizesTheFileAndRefusesSecondOpenOnOpenDescriptor) {
  filedesc fd;
  open(fd, "new", 0xc, kBs, 10);
  // Ten blocks give exactly 40960 bytes: the file carries no header block beside the requested
  // ones.
  EXPECT_EQ(fs::file_size(path("new")), 10u * kBs);
  EXPECT_EQ(fd.bds.nblocks, 10u);
  EXPECT_EQ(dbgrfnof_num_open_files(ctx(), DBGRF_SLOT_BLOCK), 1u);
  // Refusing an open descriptor leaves it open and usable.
  fileloc fl = loc("new");
  // The descriptor passed here is the one still open from above; the checks that follow make sure
  // the refusal did not reset it.
  EXPECT_EQ(dbgrfobf_open_block_file(ctx(), &fl, 0x4c, kBs, 10, &fd), 0);
  std::string errs = repo.take_errors();
  EXPECT_NE(errs.find("48133"), std::string::npos) << errs;
  EXPECT_NE(errs.find("48122"), std::string::npos) << errs;
  EXPECT_EQ(dbgrfifo_is_filedesc_open(ctx(), &fd), 1);
  Blocks b(1);
  uint32_t n = 1, sz = b.size;
  // Blocks count from zero, so 9 is the last of the ten. Reading it needs the file handle and the
  // size the first open set up.
  EXPECT_EQ(dbgrfrbf_read_block_file(ctx(), &fd, 9, &n, b.p, &sz), 1) << repo.take_errors();
  EXPECT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
  EXPECT_EQ(dbgrfnof_num_open_files(ctx(), DBGRF_SLOT_BLOCK), 0u);
}

TEST_F(Block, WriteThenReadRoundTripsIncludingUnalignedBuffers) {
  filedesc fd;
  open(fd, "rt", 0x40c, kBs, 4);
  Blocks w(2);
  // Both values are passed by address: n is the number of blocks wanted and sz the size of the
  // buffer in bytes. After the call sz tells how many bytes moved, so set both again before
  // another transfer.
  uint32_t n = 2, sz = w.size;
  ASSERT_EQ(dbgrfwbf_write_block_file(ctx(), &fd, 1, &n, w.p, &sz), 1) << repo.take_errors();
  EXPECT_EQ(sz, 2 * kBs);
  // A buffer off the direct-I/O alignment works all the same.
  std::vector<char> raw(3 * kBs + 1);
  char *odd = raw.data() + 1;
  n = 3;
  sz = 3 * kBs;
  ASSERT_EQ(dbgrfrbf_read_block_file(ctx(), &fd, 0, &n, odd, &sz), 1) << repo.take_errors();
  // Block 0 was not written after the file was created, so it has to read as zeros.
  EXPECT_EQ(std::string(odd, kBs), std::string(kBs, '\0'));
  EXPECT_EQ(memcmp(odd + kBs, w.p, 2 * kBs), 0);
  // The same odd address now serves as the source of a write, so both directions are tried with
  // it.
  memset(odd, 'z', kBs);
  n = 1;
  sz = kBs;
  ASSERT_EQ(dbgrfwbf_write_block_file(ctx(), &fd, 3, &n, odd, &sz), 1) << repo.take_errors();
  ASSERT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
  // The file is read back with a plain stream after the close, so a mistake made alike in the
  // layer's reads and writes cannot hide itself.
  std::ifstream f(path("rt"), std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(all.size(), 4u * kBs);
  EXPECT_EQ(all.substr(kBs, kBs), std::string(kBs, 'a'));
  EXPECT_EQ(all.substr(2 * kBs, kBs), std::string(kBs, 'b'));
  EXPECT_EQ(all.substr(3 * kBs, kBs), std::string(kBs, 'z'));
}

// A read left in flight shares the context's asynchronous I/O: reads of a
// few blocks of another file go on beside it and each gets its own blocks,
// and closing the file collects the read still in flight instead of
// failing. A read the file cannot do so is refused, for the caller to read
// at once; a forked child never waits for its parent's read.
TEST_F(Block, ReadsInFlightShareTheContextWithOtherReads) {
  // Each block gets a letter of its own, counted from base, so the content names the block: "fa"
  // holds 'A' to 'H' and "fb" holds 'a' to 'd'. The ASSERTs leave only the lambda.
  auto fill = [&](const std::string &name, uint32_t n, char base) {
    filedesc fd;
    open(fd, name, DBGRF_BOF_RDWR | DBGRF_BOF_CREATE, kBs, n);
    Blocks w(n);
    for (uint32_t i = 0; i < n; ++i) memset(w.p + i * kBs, base + int(i), kBs);
    uint32_t blocks = n, sz = w.size;
    ASSERT_EQ(dbgrfwbf_write_block_file(ctx(), &fd, 0, &blocks, w.p, &sz), 1) << repo.take_errors();
    ASSERT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
  };
  fill("fa", 8, 'A');
  fill("fb", 4, 'a');
  // Checks n blocks in memory against the letters fill() gave them, where first is the file's
  // block number of the first one. Block 3 of "fb" must be 'a' + 3, which is 'd'.
  auto holds = [](const char *p, uint32_t first, uint32_t n, char base) {
    for (uint32_t i = 0; i < n; ++i)
      if (std::string(p + i * kBs, kBs) != std::string(kBs, char(base + int(first + i)))) return false;
    return true;
  };
  filedesc fa, fb;
  open(fa, "fa", DBGRF_BOF_RDWR, kBs, 8);
  open(fb, "fb", DBGRF_BOF_READ, kBs, 4);
  Blocks into(8), one(3);
  // A process reads through the kernel's context once a write of several
  // runs made it (reads alone go through the OS layer's ring).
  {
    Blocks w(2);
    // These are the letters blocks 6 and 7 hold already, 'G' and 'H', so this write leaves the
    // content of "fa" as the later checks expect it.
    for (uint32_t i = 0; i < 2; ++i) memset(w.p + i * kBs, 'A' + int(6 + i), kBs);
    const uint32_t at[2] = {6, 7}, cnt[2] = {1, 1};
    void *wb[2] = {w.p, w.p + kBs};
    ASSERT_EQ(dbgrfwmr_write_many_runs(ctx(), &fa, 2, at, cnt, wb), 1) << repo.take_errors();
  }
  sdbgrfb_aread ar{};
  ASSERT_EQ(dbgrfsar_start_read(ctx(), &fa, 1, 6, into.p, &ar), 1) << "no asynchronous I/O here";
  // Makes sure that the steps below really run with an asynchronous context in place.
  ASSERT_NE(static_cast<sdbgrfb_ioctx *>(fa.bds.ioctx)->fctx.aioctx, nullptr);
  // The numbers are out of order and skip block 1, so a block delivered to the wrong buffer shows
  // up as a wrong letter.
  const uint32_t nos[3] = {3, 0, 2};
  void *bufs[3] = {one.p, one.p + kBs, one.p + 2 * kBs};
  ASSERT_EQ(dbgrfrmb_read_many_blocks(ctx(), &fb, 3, nos, bufs), 1);
  EXPECT_TRUE(holds(one.p, 3, 1, 'a'));
  EXPECT_TRUE(holds(one.p + kBs, 0, 1, 'a'));
  EXPECT_TRUE(holds(one.p + 2 * kBs, 2, 1, 'a'));
  // The buffer is looked at only after this call; until then the read may still be filling it.
  ASSERT_EQ(dbgrfcar_collect_read(ctx(), &ar), 1);
  EXPECT_TRUE(holds(into.p, 1, 6, 'A'));
  // The first collection used up the request, so a second one has nothing to hand over and returns
  // 0.
  EXPECT_EQ(dbgrfcar_collect_read(ctx(), &ar), 0) << "collected twice";

  // A child forked while the read is in flight does not wait for its
  // parent's read; the parent collects it.
  ASSERT_EQ(dbgrfsar_start_read(ctx(), &fa, 0, 8, into.p, &ar), 1);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // If the child did wait for the read, the alarm would kill it. The parent would then see an
    // end by signal and fail the check, and not hang in waitpid.
    alarm(10);
    // The child leaves with _exit so that it runs none of the parent's exit handlers or test
    // teardown. It clears busy only in its own copy of ar, which is why the parent can still
    // collect.
    _exit(sdbgrfbcar_collect_read(&ar) == 0 && ar.busy == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(dbgrfcar_collect_read(ctx(), &ar), 1);
  EXPECT_TRUE(holds(into.p, 0, 8, 'A'));

  // Zeroed first, so that the letters checked below can only come from the read started next.
  memset(into.p, 0, into.size);
  ASSERT_EQ(dbgrfsar_start_read(ctx(), &fa, 4, 4, into.p, &ar), 1);
  ASSERT_EQ(dbgrfcf_close_file(ctx(), &fa), 1) << repo.take_errors();
  // The request outlives the descriptor: the close waited for the data, and the result is still
  // there to be collected once.
  ASSERT_EQ(dbgrfcar_collect_read(ctx(), &ar), 1);
  EXPECT_TRUE(holds(into.p, 4, 4, 'A'));

  // Past the end and a buffer off the alignment are refused.
  EXPECT_EQ(dbgrfsar_start_read(ctx(), &fb, 3, 2, into.p, &ar), 0);
  // "fb" has blocks 0 to 3, so the read above would need a block 4. This one lies inside the file
  // and differs only in its odd address.
  EXPECT_EQ(dbgrfsar_start_read(ctx(), &fb, 0, 1, into.p + 1, &ar), 0);
  // A refused start leaves nothing to collect, so the caller can turn to a plain read at once.
  EXPECT_EQ(ar.busy, 0);
  ASSERT_EQ(dbgrfcf_close_file(ctx(), &fb), 1);

  // A file open for writing reads a few blocks at once as well, and sees
  // what it wrote.
  filedesc fw;
  open(fw, "fa", DBGRF_BOF_RDWR, kBs, 8);
  Blocks w(1);
  memset(w.p, 'w', kBs);
  uint32_t blocks = 1, sz = kBs;
  // Block 5 held 'F' until now, so finding 'w' below shows that the read does not return the
  // earlier content.
  ASSERT_EQ(dbgrfwbf_write_block_file(ctx(), &fw, 5, &blocks, w.p, &sz), 1) << repo.take_errors();
  // One block just written and one left alone: the second must still be 'B', which shows that the
  // write touched only its own block.
  const uint32_t two[2] = {5, 1};
  void *at[2] = {one.p, one.p + kBs};
  ASSERT_EQ(dbgrfrmb_read_many_blocks(ctx(), &fw, 2, two, at), 1);
  EXPECT_EQ(std::string(one.p, kBs), std::string(kBs, 'w'));
  EXPECT_TRUE(holds(one.p + kBs, 1, 1, 'A'));
  ASSERT_EQ(dbgrfcf_close_file(ctx(), &fw), 1);
}

TEST_F(Block, OtherBlockSizesUseTheirOwnOffsets) {
  filedesc fd;
  open(fd, "k1", 0xc, 1024, 10);
  EXPECT_EQ(fs::file_size(path("k1")), 10u * 1024);
  Blocks w(3, 1024);
  uint32_t n = 3, sz = w.size;
  // The write covers blocks 8, 9 and 10. The last lies past the ten blocks of the file, which
  // grows by that one block to 11264 bytes.
  ASSERT_EQ(dbgrfwbf_write_block_file(ctx(), &fd, 8, &n, w.p, &sz), 1) << repo.take_errors();
  EXPECT_EQ(fs::file_size(path("k1")), 11u * 1024);
  Blocks r(1, 1024);
  n = 1;
  sz = 1024;
  ASSERT_EQ(dbgrfrbf_read_block_file(ctx(), &fd, 9, &n, r.p, &sz), 1) << repo.take_errors();
  // Block 9 was the second block of the write buffer, hence 'b'. An offset counted in 4096-byte
  // blocks would not lead there.
  EXPECT_EQ(r.p[0], 'b');
  EXPECT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
}

TEST_F(Block, ReadPastTheEndFailsWithEndOfFileAndDumps) {
  make("three", 3);
  filedesc fd;
  open(fd, "three", 0x1);
  std::string trace;
  // The trace hook is a plain function pointer and can't capture the local string, so put()
  // reaches it through a static pointer. That pointer sits inside buf() because a local class
  // can't have static data members.
  struct Cap {
    static void put(dbgc *, const char *t, size_t l) { buf()->append(t, l); }
    static std::string *&buf() {
      static std::string *b;
      return b;
    }
  };
  Cap::buf() = &trace;
  // The hook is global to the process. It is put back right after the read, before any check, so
  // that only this read's trace is collected and nothing writes to the string after the test.
  auto old = dbgc_hook.trcfile_put;
  dbgc_hook.trcfile_put = Cap::put;
  Blocks b(1);
  // The file has blocks 0 to 2, so block 5 lies past the end.
  uint32_t n = 1, sz = b.size;
  EXPECT_EQ(dbgrfrbf_read_block_file(ctx(), &fd, 5, &n, b.p, &sz), 0);
  dbgc_hook.trcfile_put = old;
  EXPECT_EQ(repo.take_errors(), "48102 48101(block," + path("three") + ",0)");
  // The soft internal error goes to the trace after the descriptor dump.
  size_t dump = trace.find("Block Size: 4096, File Size: 3, Num Blocks: 3");
  size_t soft = trace.find("[dbgrfrbf_1] [" + path("three") + "] [5] [1]");
  ASSERT_NE(dump, std::string::npos) << trace;
  ASSERT_NE(soft, std::string::npos) << trace;
  EXPECT_LT(dump, soft);
  // The failed read leaves the descriptor open; the last block still reads.
  EXPECT_EQ(dbgrfifo_is_filedesc_open(ctx(), &fd), 1);
  n = 1;
  sz = b.size;
  EXPECT_EQ(dbgrfrbf_read_block_file(ctx(), &fd, 2, &n, b.p, &sz), 1) << repo.take_errors();
  EXPECT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
}

TEST_F(Block, ReadSeesBlocksAnotherDescriptorAdded) {
  make("grow", 1);
  filedesc r, w;
  // This descriptor is opened while the file has one block; blocks 1 and 2 arrive later through
  // the other one.
  open(r, "grow", 0x1);
  open(w, "grow", 0x4);
  Blocks b(2);
  uint32_t n = 2, sz = b.size;
  ASSERT_EQ(dbgrfwbf_write_block_file(ctx(), &w, 1, &n, b.p, &sz), 1) << repo.take_errors();
  Blocks got(1);
  n = 1;
  sz = got.size;
  ASSERT_EQ(dbgrfrbf_read_block_file(ctx(), &r, 2, &n, got.p, &sz), 1) << repo.take_errors();
  EXPECT_EQ(got.p[0], 'b');
  // The read past the known end made the descriptor take over the new size, and did not fail on
  // its old count.
  EXPECT_EQ(r.bds.nblocks, 3u);
  EXPECT_EQ(dbgrfcf_close_file(ctx(), &r), 1);
  EXPECT_EQ(dbgrfcf_close_file(ctx(), &w), 1);
}

TEST_F(Block, WritePastTheEndExtendsTheFileFirst) {
  make("ext", 3);
  filedesc fd;
  open(fd, "ext", 0x4);
  Blocks b(2);
  uint32_t n = 2, sz = b.size;
  // Blocks 10 and 11 are written to a file of 3 blocks, which makes 12 in all and leaves blocks 3
  // to 9 unwritten.
  ASSERT_EQ(dbgrfwbf_write_block_file(ctx(), &fd, 10, &n, b.p, &sz), 1) << repo.take_errors();
  EXPECT_EQ(fd.bds.nblocks, 12u);
  EXPECT_EQ(fs::file_size(path("ext")), 12u * kBs);
  Blocks r(3);
  n = 3;
  sz = r.size;
  // Reading from block 9 takes in one block of the gap, which must be zeros, and then the two
  // written blocks.
  ASSERT_EQ(dbgrfrbf_read_block_file(ctx(), &fd, 9, &n, r.p, &sz), 1) << repo.take_errors();
  EXPECT_EQ(std::string(r.p, kBs), std::string(kBs, '\0'));
  EXPECT_EQ(memcmp(r.p + kBs, b.p, 2 * kBs), 0);
  EXPECT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
}

TEST_F(Block, ExtendingNeverCutsOffBlocksWrittenElsewhere) {
  make("shared", 3);
  filedesc a, b;
  open(a, "shared", 0x4);
  open(b, "shared", 0x4);
  Blocks far(1);
  // A letter that the other buffer does not hold, so block 11 can be told from anything written
  // through a.
  memset(far.p, 'F', far.size);
  uint32_t n = 1, sz = far.size;
  ASSERT_EQ(dbgrfwbf_write_block_file(ctx(), &b, 11, &n, far.p, &sz), 1) << repo.take_errors();
  // a still counts 3 blocks; writing its block 4 must not size the file to 5.
  Blocks near(1);
  n = 1;
  sz = near.size;
  ASSERT_EQ(dbgrfwbf_write_block_file(ctx(), &a, 4, &n, near.p, &sz), 1) << repo.take_errors();
  EXPECT_EQ(fs::file_size(path("shared")), 12u * kBs);
  Blocks got(1);
  n = 1;
  sz = got.size;
  // Block 11 also lies beyond what a counted at its open, so the read shows that a now knows the
  // real size.
  ASSERT_EQ(dbgrfrbf_read_block_file(ctx(), &a, 11, &n, got.p, &sz), 1) << repo.take_errors();
  EXPECT_EQ(std::string(got.p, kBs), std::string(kBs, 'F'));
  EXPECT_EQ(dbgrfcf_close_file(ctx(), &a), 1);
  EXPECT_EQ(dbgrfcf_close_file(ctx(), &b), 1);
}

TEST_F(Block, ShortBufferMovesWholeBlocksAndReportsTheShortfall) {
  make("short", 4);
  filedesc fd;
  open(fd, "short", 0x4);
  Blocks b(4);
  // Four blocks are asked for, but the buffer is declared to hold only two.
  uint32_t n = 4, sz = 2 * kBs;
  EXPECT_EQ(dbgrfwbf_write_block_file(ctx(), &fd, 0, &n, b.p, &sz), 0);
  std::string errs = repo.take_errors();
  EXPECT_NE(errs.find("48105"), std::string::npos) << errs;
  EXPECT_NE(errs.find("48103"), std::string::npos) << errs;
  Blocks r(4);
  // Cleared so that the first byte after the two blocks shows whether the read went past the
  // declared size.
  memset(r.p, 0, r.size);
  n = 4;
  sz = 2 * kBs;
  EXPECT_EQ(dbgrfrbf_read_block_file(ctx(), &fd, 0, &n, r.p, &sz), 0);
  errs = repo.take_errors();
  EXPECT_NE(errs.find("48104"), std::string::npos) << errs;
  // The error names both counts: 4 blocks asked for and 2 that fit.
  EXPECT_NE(errs.find("48104(4,2)"), std::string::npos) << errs;
  EXPECT_NE(errs.find("48101"), std::string::npos) << errs;
  // After a short transfer sz holds the bytes moved while n keeps the request, so the caller has
  // to work out the blocks done from sz.
  EXPECT_EQ(sz, 2 * kBs);
  EXPECT_EQ(n, 4u);
  // The two blocks that fitted were written and read.
  EXPECT_EQ(memcmp(r.p, b.p, 2 * kBs), 0);
  EXPECT_EQ(r.p[2 * kBs], '\0');
  EXPECT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
}

TEST_F(Block, AccessIsCheckedPerOperation) {
  make("acc", 2);
  struct Case {
    uint32_t flags;
    bool read_ok;
    bool write_ok;
  };
  // All three opens succeed; the refusal comes at the transfer. With 0x400 neither direction is
  // allowed, although the file is open.
  const Case cases[] = {{0x1, true, false}, {0x4, true, true}, {0x400, false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
    filedesc fd;
    open(fd, "acc", c.flags);
    Blocks b(1);
    uint32_t n = 1, sz = b.size;
    EXPECT_EQ(dbgrfrbf_read_block_file(ctx(), &fd, 0, &n, b.p, &sz), c.read_ok ? 1 : 0);
    std::string errs = repo.take_errors();
    if (!c.read_ok) {
      EXPECT_NE(errs.find("48134"), std::string::npos) << errs;
      EXPECT_NE(errs.find("48101"), std::string::npos) << errs;
    }
    n = 1;
    sz = b.size;
    EXPECT_EQ(dbgrfwbf_write_block_file(ctx(), &fd, 0, &n, b.p, &sz), c.write_ok ? 1 : 0);
    errs = repo.take_errors();
    if (!c.write_ok) {
      EXPECT_NE(errs.find("48134"), std::string::npos) << errs;
      EXPECT_NE(errs.find("48103"), std::string::npos) << errs;
    }
    EXPECT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
  }
  // A closed descriptor and a stream descriptor are refused as well.
  filedesc fd;
  // This descriptor is initialised but not opened, so it is the plainest case of a closed one.
  dbgrfifd_init_filedesc(ctx(), &fd);
  Blocks b(1);
  uint32_t n = 1, sz = b.size;
  EXPECT_EQ(dbgrfrbf_read_block_file(ctx(), &fd, 0, &n, b.p, &sz), 0);
  std::string errs = repo.take_errors();
  EXPECT_NE(errs.find("48134"), std::string::npos) << errs;
  fileloc fl = loc("stream");
  ASSERT_EQ(dbgrfosf_open_stream_file(ctx(), &fl, 0xa, &fd), 1) << repo.take_errors();
  fd.opflags |= DBGRF_BOF_RDWR;  // even with the block flags a stream is no block file
  EXPECT_EQ(dbgrfwbf_write_block_file(ctx(), &fd, 0, &n, b.p, &sz), 0);
  errs = repo.take_errors();
  EXPECT_NE(errs.find("48134"), std::string::npos) << errs;
  EXPECT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
}

// Stands in for a device without space: it ignores its arguments and reports the error, whatever
// the transfer.
int full_disk(int, size_t *, uint64_t) { return ENOSPC; }

TEST_F(Block, FullDeviceFailsWithItsOwnErrorAloneAndKeepsTheFileOpen) {
  make("full", 2);
  filedesc fd;
  open(fd, "full", 0x4);
  Blocks b(1);
  uint32_t n = 1, sz = b.size;
  // The table is static because the OS layer is given its address and not a copy made here.
  static const sskgfr_faults faults = {full_disk, nullptr, nullptr, nullptr};
  const sskgfr_faults *old = sskgfr_set_faults(&faults);
  int rc = dbgrfwbf_write_block_file(ctx(), &fd, 0, &n, b.p, &sz);
  // Put back before the checks, so that a failing one can't leave the fault switched on for later
  // tests.
  sskgfr_set_faults(old);
  EXPECT_EQ(rc, 0);
  std::string errs = repo.take_errors();
  EXPECT_NE(errs.find("48124"), std::string::npos) << errs;
  // Other failed writes in these tests add 48103; a full device must be reported by 48124 without
  // it.
  EXPECT_EQ(errs.find("48103"), std::string::npos) << errs;
  EXPECT_EQ(errs.find("27"), std::string::npos) << errs;
  EXPECT_EQ(dbgrfifo_is_filedesc_open(ctx(), &fd), 1);
  // The same write succeeds once the fault is gone, so the failure left no lasting mark on the
  // descriptor.
  EXPECT_EQ(dbgrfwbf_write_block_file(ctx(), &fd, 0, &n, b.p, &sz), 1) << repo.take_errors();
  EXPECT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
}

// Wait reports: the record each hook sees, both hooks once per transfer.
struct WaitSeen {
  int begins = 0, ends = 0;
  kgsfwrec rec{};
};
// The hooks are plain functions without an argument of the test's own, so what they saw is kept in
// a global. Each measured transfer has to start by resetting it.
WaitSeen g_wait;
void wait_begin(kgsmp *, kgsfwrec *w) {
  ++g_wait.begins;
  // The record is copied, so the test can look at it after the transfer has returned.
  g_wait.rec = *w;
}
void wait_end(kgsmp *, kgsfwrec *w) {
  ++g_wait.ends;
  // The end of a wait must name the same event as its beginning, or the two could not be matched.
  EXPECT_EQ(w->event_kgsfwrec, g_wait.rec.event_kgsfwrec);
}

TEST_F(Block, TransfersAreReportedAsWaits) {
  kgsmp *gp = repo.gp();
  ASSERT_NE(gp->kgsmsp_, nullptr);
  // Only the wait services are replaced, in a copy of the function table; the other entries keep
  // working. The table and the services are locals, so the old pointer must be back before the
  // test returns.
  kgsf sf = *gp->kgsfpt_;
  kgsfws ws{};
  ws.begin_wait_kgsfws = wait_begin;
  ws.end_wait_kgsfws = wait_end;
  sf.wait_services = &ws;
  const kgsf *oldsf = gp->kgsfpt_;
  gp->kgsfpt_ = &sf;
  int32_t oldr = gp->kgsmsp_->dbgrf_block_file_read_wait_event_;
  int32_t oldw = gp->kgsmsp_->dbgrf_block_file_write_wait_event_;
  // Two different numbers show in the record whether the read or the write event was used.
  gp->kgsmsp_->dbgrf_block_file_read_wait_event_ = 501;
  gp->kgsmsp_->dbgrf_block_file_write_wait_event_ = 502;

  filedesc fd;
  open(fd, "waits", 0xc);
  Blocks b(1);
  uint32_t n = 1, sz = b.size;
  // Reset after the open, so that waits from creating the file are not counted.
  g_wait = WaitSeen();
  EXPECT_EQ(dbgrfwbf_write_block_file(ctx(), &fd, 0, &n, b.p, &sz), 1);
  EXPECT_EQ(g_wait.begins, 1);
  EXPECT_EQ(g_wait.ends, 1);
  EXPECT_EQ(g_wait.rec.event_kgsfwrec, 502);
  EXPECT_EQ(g_wait.rec.tag_kgsfwrec, 31321);
  EXPECT_EQ(g_wait.rec.flag_kgsfwrec, 1u);
  EXPECT_EQ(g_wait.rec.timeout_kgsfwrec, 0x7fffffffu);
  // The text is compared as a whole, so the line number in it is a fixed part of the report.
  EXPECT_STREQ(g_wait.rec.where_kgsfwrec,
               "FILE:dbgrf LINE:3332 FUNCTION:dbgrfwbf_write_block_file()");
  g_wait = WaitSeen();
  // A failing read is reported too, and its wait is ended.
  n = 1;
  EXPECT_EQ(dbgrfrbf_read_block_file(ctx(), &fd, 7, &n, b.p, &sz), 0);
  repo.take_errors();
  EXPECT_EQ(g_wait.begins, 1);
  EXPECT_EQ(g_wait.ends, 1);
  EXPECT_EQ(g_wait.rec.event_kgsfwrec, 501);
  EXPECT_STREQ(g_wait.rec.where_kgsfwrec, "FILE:dbgrf LINE:3191 FUNCTION:dbgrfrbf_read_block_file()");
  // Without a shared context there is no report.
  kgsms *sms = gp->kgsmsp_;
  // The pointer is saved in sms first because the event numbers are restored through it at the
  // end.
  gp->kgsmsp_ = nullptr;
  g_wait = WaitSeen();
  n = 1;
  sz = b.size;
  EXPECT_EQ(dbgrfwbf_write_block_file(ctx(), &fd, 0, &n, b.p, &sz), 1);
  gp->kgsmsp_ = sms;
  EXPECT_EQ(g_wait.begins, 0);
  EXPECT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
  sms->dbgrf_block_file_read_wait_event_ = oldr;
  sms->dbgrf_block_file_write_wait_event_ = oldw;
  gp->kgsfpt_ = oldsf;
}

TEST_F(Block, IoContextLivesWithTheRepositoryContext) {
  // The context is there before this test opens a file, so it belongs to the repository context
  // and not to a descriptor.
  sdbgrfb_ioctx *io = repo.hvd()->bfio;
  ASSERT_NE(io, nullptr);
  EXPECT_NE(io->iosb, nullptr);
  EXPECT_EQ(io->gp, repo.gp());
  EXPECT_TRUE(io->fctx.flags & SKGFR_DIRECT);
  filedesc fd;
  open(fd, "ctx", 0xc);
  // Descriptors borrow the shared context, while fib and iov are set up at open and are null again
  // after the close.
  EXPECT_EQ(fd.bds.ioctx, io);
  EXPECT_NE(fd.bds.fib, nullptr);
  EXPECT_NE(fd.bds.iov, nullptr);
  EXPECT_EQ(dbgrfcf_close_file(ctx(), &fd), 1);
  EXPECT_EQ(fd.bds.fib, nullptr);
  EXPECT_EQ(fd.bds.iov, nullptr);
}

}  // namespace
