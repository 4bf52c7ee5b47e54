// Disk-file layer: queued requests, their validation, synchronous and
// asynchronous issue, and the failure classes of a request.
#include <set>

#include "skgfr_fixture.h"

using namespace skgfrtest;

namespace {

// A temporary directory for direct I/O (the main disk: some file systems
// refuse O_DIRECT).
struct VarTmp {
  std::string path;
  // mkdtemp writes the chosen name into its argument, so each template is a writable array and not
  // a pointer to a literal. /tmp is tried when /var/tmp fails, and with neither there is nothing
  // to test in, so the process aborts.
  VarTmp() {
    char t[] = "/var/tmp/skgfrdioXXXXXX";
    char t2[] = "/tmp/skgfrdioXXXXXX";
    const char *p = mkdtemp(t);
    if (!p) p = mkdtemp(t2);
    if (!p) abort();
    path = p;
  }
  // With an error code argument remove_all reports a failure there and does not throw, which
  // inside a destructor would end the process.
  ~VarTmp() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Fixture with one open file. The record fib describes the file and iov its open descriptor; both
// are members so that a test can change them between opening and submitting. The ASSERT in file()
// leaves that helper alone, and the test body goes on after it. The name comes from the block
// count, so two files of equal count in one test would share a name.
class Qio : public DiskFile {
 protected:
  skgffib fib;
  skgfiov iov;
  std::string name;
  // Handed to openfile by file(). It stays 0 for synchronous tests; Aio::SetUp raises it, which
  // must happen before file() is called to have an effect.
  uint32_t maxaio = 0;
  // A file of nblocks blocks of bs bytes, opened read-write.
  void file(uint32_t bs, int32_t nblocks, bool nohdr, int32_t ftype = SKGF_FT_REPOSITORY) {
    name = dir / ("q" + std::to_string(nblocks));
    create(name, bs, nblocks, nohdr, ftype);
    ASSERT_TRUE(openfile(name, &fib, &iov, bs, nohdr, ftype, maxaio));
  }
};

TEST_F(Qio, DirectWritesReadBack) {
  VarTmp vt;
  // The option has to be in the context before the open, since the open flags of the descriptor
  // are checked below.
  skgfrsetioparam(&se, &ctx, "directio");
  std::string f = vt.path + "/repo.hms";
  create(f, 4096, 16, true);
  if (!openfile(f, &fib, &iov, 4096, true)) GTEST_SKIP() << "O_DIRECT refused on " << vt.path;
  EXPECT_EQ(iov.sys.caps & SKGF_CAP_DIRECT, SKGF_CAP_DIRECT);
  EXPECT_EQ(fib.fibflags & SKGF_FIB_NODIRECT, 0);
  EXPECT_EQ(fcntl(iov.sys.fd, F_GETFL) & O_DIRECT, O_DIRECT);
  std::vector<std::unique_ptr<Buf>> out, in;
  Request w, r;
  // Blocks 1, 4, 7, 10, 13 and 16 are used, so a transfer that ignored the block number would hit
  // a gap. The word at byte 4 of each output buffer is 0xb10c0000 plus the block number and comes
  // back in blkword. Input buffers start as 0xee, which differs from each output fill.
  for (uint32_t b = 1; b <= 16; b += 3) {
    out.push_back(std::make_unique<Buf>(4096, uint8_t(b)));
    sskgfr_put32(out.back()->p, 4, 0xb10c0000 + b);
    w.add(&iov, b, out.back()->p, 4096, SKGF_RQ_BLKWORD);
    in.push_back(std::make_unique<Buf>(4096, 0xee));
    r.add(&iov, b, in.back()->p, 4096, SKGF_RQ_BLKWORD);
  }
  EXPECT_EQ(skgfqio(&ctx, &w.hdr, SKGF_WRITE), 0);
  EXPECT_EQ(skgfqio(&ctx, &r.hdr, SKGF_READ), 0);
  for (size_t i = 0; i < in.size(); i++) {
    EXPECT_EQ(memcmp(in[i]->p, out[i]->p, 4096), 0) << i;
    EXPECT_EQ(r.el[i]->sb.status, SKGF_ST_DONE);
    EXPECT_EQ(r.el[i]->se.slercoer, 0);
    EXPECT_EQ(r.el[i]->rq.blkword, 0xb10c0000 + r.el[i]->rq.blockno);
  }
  // Block n of a file without a header lies at (n - 1) * 4096.
  std::vector<uint8_t> raw(4096);
  int fd = open(f.c_str(), O_RDONLY);
  // Offset 3 * 4096 is block 4, whose fill byte is 4. Byte 100 is looked at because bytes 4 to 7
  // carry the block word and not the fill.
  ASSERT_EQ(pread(fd, raw.data(), 4096, 3 * 4096), 4096);
  close(fd);
  EXPECT_EQ(raw[100], 4);
  skgfcfi(&se, &ctx, &iov);
  EXPECT_EQ(se.slercoer, 0);
}

TEST_F(Qio, HeaderFileOffsets) {
  file(8192, 10, false);
  Buf b(8192, 0x42);
  Request w;
  // In a file with a header, block 0 is the header itself, so data block n lies at n * 8192. Block
  // 1 therefore lands at 8192, whereas in a file without a header it would land at 0.
  w.add(&iov, 1, b.p, 8192);
  ASSERT_EQ(skgfqio(&ctx, &w.hdr, SKGF_WRITE), 0);
  std::vector<uint8_t> raw(8192);
  int fd = open(name.c_str(), O_RDONLY);
  ASSERT_EQ(pread(fd, raw.data(), 8192, 8192), 8192);
  EXPECT_EQ(raw[0], 0x42);
  ASSERT_EQ(pread(fd, raw.data(), 8192, 0), 8192);
  close(fd);
  EXPECT_EQ(skgfrchkhdr0(0, raw.data(), raw.size()), 1);  // the header is untouched
}

TEST_F(Qio, ValidationTable) {
  file(8192, 10, false);  // lastblk 11, data blocks 1 to 10
  // The limit is exclusive: a request passes when blockno plus its block count is at most lastblk.
  // 8 + 2 = 10 passes, 9 + 2 = 11 does not.
  fib.sys.lastblk = 10;   // as the example: data blocks 1 to 9
  Buf b(1 << 16);
  // The words w0 to w2 are the details expected in slercose. For a range error they are the first
  // block, the number of blocks and lastblk; for a bad length w1 is the length, and for a bad
  // address its low 32 bits. Status 2 is done and 6 is rejected.
  struct Case {
    const char *what;
    uint32_t blockno;
    void *buf;
    uint32_t len;
    int32_t status, code;
    uint32_t w0, w1, w2;
  } cases[] = {
      {"length not a block multiple", 1, b.p, 1000, 6, 27067, 2, 1000, 0},
      {"empty", 1, b.p, 0, 6, 27067, 2, 0, 0},
      {"above 32 MiB", 1, b.p, 0x2000000 + 8192, 6, 27067, 2, 0x2000000 + 8192, 0},
      {"misaligned", 1, b.p + 8, 8192, 6, 27068, 2, uint32_t(uintptr_t(b.p + 8)), 0},
      {"block 0", 0, b.p, 8192, 6, 27069, 0, 1, 10},
      {"last block", 9, b.p, 8192, 2, 0, 0, 0, 0},
      {"two blocks to the end", 8, b.p, 16384, 2, 0, 0, 0, 0},
      {"two blocks past the end", 9, b.p, 16384, 6, 27069, 9, 2, 10},
      {"past the end", 10, b.p, 16384, 6, 27069, 10, 2, 10},
      {"wrapping block number", 0xFFFFFFFF, b.p, 16384, 6, 27069, 0xFFFFFFFF, 2, 10},
  };
  // The rejected lengths above 32 MiB far exceed the 64 KiB buffer, so validation must finish
  // before memory is touched. The wrapping case needs a sum wider than 32 bits: 0xFFFFFFFF + 2
  // would wrap to 1 and pass the limit of 10.
  for (auto &c : cases) {
    Request r;
    Elem &e = r.add(&iov, c.blockno, c.buf, c.len);
    int res = skgfqio(&ctx, &r.hdr, SKGF_READ);
    EXPECT_EQ(res, c.status == SKGF_ST_DONE ? 0 : 1) << c.what;
    EXPECT_EQ(e.sb.status, c.status) << c.what;
    EXPECT_EQ(e.se.slercoer, c.code) << c.what;
    if (c.code) {
      EXPECT_EQ(e.se.slercose[0], c.w0) << c.what;
      EXPECT_EQ(e.se.slercose[1], c.w1) << c.what;
      EXPECT_EQ(e.se.slercose[2], c.w2) << c.what;
      EXPECT_EQ(skgfqio_failure_check(0, 0, 0, &e.se), 1) << c.what;
    }
  }
}

TEST_F(Qio, RangeByFileKind) {
  // Blocks count from 0 in a type-15 file; a file without a header starts at 0.
  file(4096, 4, true, SKGF_FT_ZEROBASED);
  Buf b(4096, 9);
  struct Case {
    uint32_t blockno;
    int32_t status;
  } cases[] = {{0, 2}, {3, 2}, {4, 6}};
  // Four blocks counted from 0 are 0 to 3. Block 3 ends exactly at the limit and passes, block 4
  // is the first one refused.
  for (auto &c : cases) {
    Request r;
    Elem &e = r.add(&iov, c.blockno, b.p, 4096);
    skgfqio(&ctx, &r.hdr, SKGF_WRITE);
    EXPECT_EQ(e.sb.status, c.status) << c.blockno;
  }
  std::vector<uint8_t> raw(4096);
  int fd = open(name.c_str(), O_RDONLY);
  ASSERT_EQ(pread(fd, raw.data(), 4096, 0), 4096);
  close(fd);
  EXPECT_EQ(raw[0], 9);
  // Unknown size admits every block.
  fib.sys.lastblk = -1;
  Request r;
  Elem &e = r.add(&iov, 1000, b.p, 4096);
  skgfqio(&ctx, &r.hdr, SKGF_WRITE);
  EXPECT_EQ(e.sb.status, SKGF_ST_DONE);
  // Block 1000 starts at 1000 * 4096 when counting from 0, so writing it extends the four-block
  // file to 1001 blocks.
  EXPECT_EQ(filesize(name), 1001 * 4096);
}

TEST_F(Qio, RejectedElementDoesNotStopOthers) {
  file(4096, 8, true);
  Buf b(8192, 3);
  Request r;
  Elem &bad = r.add(&iov, 1, b.p, 1000);
  Elem &good = r.add(&iov, 2, b.p, 4096);
  // The result is 1 as soon as one element fails, so a caller has to read the status of the
  // separate elements to learn which of them were carried out.
  EXPECT_EQ(skgfqio(&ctx, &r.hdr, SKGF_WRITE), 1);
  EXPECT_EQ(bad.sb.status, SKGF_ST_REJECTED);
  EXPECT_EQ(bad.se.slercoer, 27067);
  EXPECT_EQ(good.sb.status, SKGF_ST_DONE);
  EXPECT_EQ(good.se.slercoer, 0);
  // An empty request does nothing.
  Request none;
  EXPECT_EQ(skgfqio(&ctx, &none.hdr, SKGF_WRITE), 0);
  // A broken seal.
  skgfiov broken = iov;
  // The seal is damaged in a copy; iov keeps its valid seal for the fixture. The error details
  // give the value found, 0x1234, in the second word.
  broken.sys.seal = 0x1234;
  Request s;
  Elem &e = s.add(&broken, 1, b.p, 4096);
  EXPECT_EQ(skgfqio(&ctx, &s.hdr, SKGF_WRITE), 1);
  EXPECT_EQ(e.se.slercoer, 27050);
  EXPECT_EQ(e.se.slercose[0], 10u);
  EXPECT_EQ(e.se.slercose[1], 0x1234u);
}

TEST_F(Qio, ChecksOffAdmitsMisalignedBuffer) {
  file(4096, 4, true);
  ctx.flags &= ~SKGFR_CHKREQ;
  std::vector<uint8_t> v(4096 + 1, 7);
  Request r;
  // One byte past the start of the vector's memory is an odd address. Without SKGFR_CHKREQ it
  // reaches the kernel, which accepts such an address on a descriptor opened without O_DIRECT.
  Elem &e = r.add(&iov, 1, v.data() + 1, 4096);
  EXPECT_EQ(skgfqio(&ctx, &r.hdr, SKGF_WRITE), 0);
  EXPECT_EQ(e.sb.status, SKGF_ST_DONE);
}

TEST_F(Qio, BlockSizeZeroAddressesBlockOneOnly) {
  file(4096, 4, false);
  skgffib f0{};
  skgfiov v0{};
  f0.ftype = 29;
  ASSERT_EQ(skgfifi(&se, &ctx, &f0, name.c_str(), name.size()), 1);
  // Opened with a second pair of records while the fixture's own descriptor stays open. With no
  // block size an offset cannot be derived from a block number: block 1 can still be placed, block
  // 2 is refused with 27058, and one refusal makes the whole call return 1.
  skgfofi(&se, &ctx, &f0, &v0, 0, 0);
  ASSERT_EQ(se.slercoer, 0);
  Buf b(4096);
  Request r;
  Elem &one = r.add(&v0, 1, b.p, 4096);
  Elem &two = r.add(&v0, 2, b.p, 4096);
  EXPECT_EQ(skgfqio(&ctx, &r.hdr, SKGF_READ), 1);
  EXPECT_EQ(one.sb.status, SKGF_ST_DONE);
  EXPECT_EQ(two.sb.status, SKGF_ST_REJECTED);
  EXPECT_EQ(two.se.slercoer, 27058);
  skgfcfi(&se, &ctx, &v0);
}

// ---- failures of the transfer ----

TEST_F(Qio, DiskFullIsClassEighteen) {
  file(4096, 8, true);
  Buf b(8192, 5);
  // Static because the hook is a plain function pointer: a lambda converts to one only if it
  // captures nothing, so its state has to outlive the call elsewhere.
  static int shortfirst;
  // The first slot is asked before a write. A nonzero answer is taken as the errno of a failed
  // write; 0 lets the write go ahead with the length left in *len, which the hook may shorten.
  static const sskgfr_faults faults = {[](int, size_t *len, uint64_t) {
                                         if (shortfirst) {
                                           shortfirst = 0;
                                           *len = 4096;  // half, then the disk is full
                                           return 0;
                                         }
                                         return ENOSPC;
                                       },
                                       nullptr, nullptr, nullptr};
  // The first pass fails on the first write. The second moves 4096 of the 8192 bytes and fails on
  // the remainder; partial progress must not change the reported error or its class.
  for (int shortwrite : {0, 1}) {
    shortfirst = shortwrite;
    sskgfr_set_faults(&faults);
    Request r;
    Elem &e = r.add(&iov, 1, b.p, 8192);
    EXPECT_EQ(skgfqio(&ctx, &r.hdr, SKGF_WRITE), 1);
    // The fault table is global to the process, so it is taken out before the results are examined
    // and no later write meets it.
    sskgfr_set_faults(nullptr);
    EXPECT_EQ(e.sb.status, SKGF_ST_FAILED);
    EXPECT_EQ(e.se.slercoer, 27072);
    EXPECT_EQ(e.se.slercerrno, ENOSPC);
    EXPECT_EQ(e.se.slercose[0], 4u);
    EXPECT_EQ(e.se.slercose[1], 1u);
    EXPECT_EQ(skgfqio_failure_check(0, 0, 0, &e.se), 18);
    // After a failure the position of the descriptor is not known, and -1 records that. A
    // successful transfer leaves the next block number here instead.
    EXPECT_EQ(iov.sys.offset, -1);
  }
}

TEST_F(Qio, InterruptedAndShortWritesComplete) {
  file(4096, 8, true);
  Buf b(8192, 6);
  static int calls;
  static const sskgfr_faults faults = {[](int, size_t *len, uint64_t) {
                                         calls++;
                                         if (calls == 1) return EINTR;
                                         if (calls == 2) *len = 512;
                                         return 0;
                                       },
                                       nullptr, nullptr, nullptr};
  // Being static, the counter keeps its value if the test is run again in the same process.
  // Expected sequence: call 1 is interrupted and repeated, call 2 moves 512 bytes, call 3 moves
  // the remaining 7680.
  calls = 0;
  sskgfr_set_faults(&faults);
  Request r;
  Elem &e = r.add(&iov, 2, b.p, 8192);
  EXPECT_EQ(skgfqio(&ctx, &r.hdr, SKGF_WRITE), 0);
  EXPECT_EQ(e.sb.status, SKGF_ST_DONE);
  EXPECT_EQ(calls, 3);
  std::vector<uint8_t> raw(8192);
  int fd = open(name.c_str(), O_RDONLY);
  ASSERT_EQ(pread(fd, raw.data(), 8192, 4096), 8192);
  close(fd);
  // Block 2 of a file without a header starts at 4096. A full count of 8192 shows that the
  // continued write began right behind the first 512 bytes.
  EXPECT_EQ(std::count(raw.begin(), raw.end(), 6), 8192);
}

// For code 27072 the errno decides the class: EIO gives 17, ENOSPC 18, and another one such as
// EBADF gives 1. The validation codes in the table give 1 with errno 0, while 27070 and success
// give 0.
TEST(SkgfrFailureClass, Request) {
  struct Case {
    int32_t code, err, cls;
  } cases[] = {{27050, 0, 1}, {27051, 0, 1}, {27058, 0, 1}, {27064, 0, 1}, {27069, 0, 1},
               {27072, EIO, 17}, {27072, ENOSPC, 18}, {27072, EBADF, 1}, {27070, 0, 0}, {0, 0, 0}};
  for (auto &c : cases) {
    slerc se{};
    se.slercoer = c.code;
    se.slercerrno = c.err;
    EXPECT_EQ(skgfqio_failure_check(0, 0, 0, &se), c.cls) << c.code;
  }
}

TEST_F(Qio, ShortReadAtEndOfFile) {
  file(4096, 2, true);
  // Unknown size switches the range check off. Otherwise two blocks from block 2 would be rejected
  // with 27069 and the read at the end of the file would not take place.
  fib.sys.lastblk = -1;
  Buf b(8192);
  Request r;
  Elem &e = r.add(&iov, 2, b.p, 8192);  // one block left
  EXPECT_EQ(skgfqio(&ctx, &r.hdr, SKGF_READ), 1);
  EXPECT_EQ(e.se.slercoer, 27072);
  // Reaching the end of the file is no system error, so errno is 0 and the class is the plain 1.
  // The third detail word holds the 4096 bytes that did arrive.
  EXPECT_EQ(e.se.slercerrno, 0);
  EXPECT_EQ(e.se.slercose[2], 4096u);
  EXPECT_EQ(skgfqio_failure_check(0, 0, 0, &e.se), 1);
}

// ---- vectors ----

TEST_F(Qio, VectoredSynchronousTransfers) {
  file(4096, 16, true);
  Buf a(8192, 1), b(4096, 2), c(4096, 3);
  struct iovec pairs[3] = {{a.p, 8192}, {b.p, 4096}, {c.p, 4096}};
  sskgfr_put32(a.p, 4, 0xfeed);
  Request w;
  // For a vector element the length argument is the number of pairs, here 3, and not a byte count.
  // The block word is taken from the start of the first pair.
  Elem &we = w.add(&iov, 5, pairs, 3, SKGF_RQ_VECTOR | SKGF_RQ_BLKWORD | SKGF_RQ_BLKWORDV);
  EXPECT_EQ(skgfqio(&ctx, &w.hdr, SKGF_WRITE | SKGF_VECTOR), 0);
  EXPECT_EQ(we.sb.status, SKGF_ST_DONE);
  EXPECT_EQ(we.rq.blkword, 0xfeedu);
  // The pairs hold 8192 + 4096 + 4096 = 16384 bytes, four blocks, so blocks 5 to 8 are written and
  // the next one is 9.
  EXPECT_EQ(iov.sys.offset, 9);  // the descriptor now stands at block 9
  Buf x(16384, 0);
  struct iovec back[1] = {{x.p, 16384}};
  Request r;
  r.add(&iov, 5, back, 1, SKGF_RQ_VECTOR);
  EXPECT_EQ(skgfqio(&ctx, &r.hdr, SKGF_READ | SKGF_VECTOR), 0);
  EXPECT_EQ(x.p[0], 1);
  EXPECT_EQ(x.p[8192], 2);
  EXPECT_EQ(x.p[12288], 3);
  // A vector element inside a plain request is also transferred as a vector.
  Buf y(4096, 0);
  struct iovec one[1] = {{y.p, 4096}};
  Request p;
  // The first pair filled blocks 5 and 6, so block 7 holds the second pair, whose fill is 2.
  Elem &pe = p.add(&iov, 7, one, 1, SKGF_RQ_VECTOR);
  EXPECT_EQ(skgfqio(&ctx, &p.hdr, SKGF_READ), 0);
  EXPECT_EQ(pe.sb.status, SKGF_ST_DONE);
  EXPECT_EQ(y.p[0], 2);

  // Validation of vectors.
  std::vector<struct iovec> many(17, {a.p, 4096});
  struct iovec odd[2] = {{a.p, 4096}, {b.p + 8, 4096}};
  struct iovec big[1] = {{a.p, 0x100000 + 4096}};
  struct Case {
    const char *what;
    struct iovec *pairs;
    uint32_t n;
    int32_t code;
    uint32_t w0;
  } cases[] = {{"17 pairs", many.data(), 17, 27066, 17},
               {"misaligned pair", odd, 2, 27068, 1},
               {"pair above 1 MiB", big, 1, 27067, 1}};
  for (auto &k : cases) {
    Request q;
    Elem &e = q.add(&iov, 1, k.pairs, k.n, SKGF_RQ_VECTOR);
    EXPECT_EQ(skgfqio(&ctx, &q.hdr, SKGF_READ | SKGF_VECTOR), 1) << k.what;
    EXPECT_EQ(e.sb.status, SKGF_ST_REJECTED) << k.what;
    EXPECT_EQ(e.se.slercoer, k.code) << k.what;
    EXPECT_EQ(e.se.slercose[0], k.w0) << k.what;
  }
}

// ---- asynchronous submission ----

class Aio : public Qio {
 protected:
  // The base SetUp comes first because it prepares the context whose option is set here. Both the
  // option and maxaio must be in place before file() opens the file.
  void SetUp() override {
    Qio::SetUp();
    skgfrsetioparam(&se, &ctx, "asynch");
    maxaio = 4096;
  }
  // Creates the kernel context for limit requests. This also switches list submission on, so tests
  // of single submission clear SKGFR_LISTIO after this call and not before it.
  void aio(int32_t limit) {
    int32_t out = 0;
    skgfrsaiolmt(&se, &ctx, limit, &out);
    ASSERT_EQ(out, limit) << se.slercoer << " " << se.slercerrno;
  }
  // Reaps until nothing is in flight; returns the completions seen.
  int reapall() {
    int total = 0;
    while (ctx.aiopend > 0) {
      struct timespec t = {5, 0};
      int got = 0;
      skgfr_reap64(&ctx, &t, 1, nullptr, 0, &got, 0);
      if (got == 0) break;
      total += got;
    }
    return total;
  }
};

TEST_F(Aio, SingleSubmissionCarriesFullOffset) {
  aio(8);
  ctx.flags &= ~SKGFR_LISTIO;
  // 3 GiB in 4096-byte blocks, sparse.
  const uint32_t blk = (3u << 30) / 4096 + 1;
  file(4096, int32_t(blk + 1), true);
  ASSERT_GT(iov.maxaio, 0u);
  Buf b(4096, 0x77);
  Request r;
  Elem &e = r.add(&iov, blk, b.p, 4096);
  EXPECT_EQ(skgfqio(&ctx, &r.hdr, SKGF_WRITE | SKGF_ASYNC), 0);
  // An element stays queued until its completion is reaped, even if the kernel has finished it
  // already. That makes this check independent of timing.
  EXPECT_EQ(e.sb.status, SKGF_ST_QUEUED);
  EXPECT_EQ(e.sb.sys.iocb.u.c.offset, 3ll << 30);
  // The kernel returns the data field unchanged with the completion, so pointing it at the request
  // block leads back to the element that was finished.
  EXPECT_EQ(e.sb.sys.iocb.data, &e.sb.sys.iocb);
  EXPECT_EQ(e.sb.sys.nbytes, 4096u);
  EXPECT_EQ(iov.sys.aiopend, 1);
  EXPECT_EQ(ctx.aiopend, 1);
  EXPECT_EQ(reapall(), 1);
  EXPECT_EQ(e.sb.status, SKGF_ST_DONE);
  EXPECT_EQ(e.se.slercoer, 0);
  std::vector<uint8_t> raw(4096);
  int fd = open(name.c_str(), O_RDONLY);
  ASSERT_EQ(pread(fd, raw.data(), 4096, 3ll << 30), 4096);
  close(fd);
  EXPECT_EQ(raw[17], 0x77);
}

TEST_F(Aio, ResourcesExhaustedGivesNotQueuedAndOneWarning) {
  aio(1);
  ctx.flags &= ~SKGFR_LISTIO;
  file(4096, 8, true);
  Buf b(4096, 1);
  Request r;
  Elem &a = r.add(&iov, 1, b.p, 4096);
  Elem &c = r.add(&iov, 2, b.p, 4096);
  Elem &d = r.add(&iov, 3, b.p, 4096);
  // With room for one request the first element is queued and the two others are left not queued.
  // Although two elements are refused, both warning lines appear once; SKGFR_EAGAINWARN records
  // that the warning has been given.
  EXPECT_EQ(skgfqio(&ctx, &r.hdr, SKGF_WRITE | SKGF_ASYNC), 1);
  EXPECT_EQ(a.sb.status, SKGF_ST_QUEUED);
  EXPECT_EQ(c.sb.status, SKGF_ST_NOTQUEUED);
  EXPECT_EQ(d.sb.status, SKGF_ST_NOTQUEUED);
  EXPECT_EQ(tracedcount("WARNING:io_submit failed due to kernel limitations MAXAIO for process=1 pending aio=1"), 1u);
  EXPECT_EQ(tracedcount("WARNING:asynch I/O kernel limits is set at AIO-MAX-NR="), 1u);
  EXPECT_TRUE(ctx.flags & SKGFR_EAGAINWARN);
  EXPECT_EQ(reapall(), 1);
}

TEST_F(Aio, ListSubmissionInBatches) {
  aio(2048);
  file(512, 2000, true);
  ctx.flags |= SKGFR_TRACE;
  std::vector<uint8_t> *mem = new std::vector<uint8_t>(512 * 2000 + 4096);
  // Rounds the address up to the next multiple of 4096; the extra 4096 bytes allocated above make
  // room for that. The memory may be freed only after reapall(), because the kernel reads from it
  // until the writes are complete.
  uint8_t *base = reinterpret_cast<uint8_t *>((uintptr_t(mem->data()) + 4095) & ~uintptr_t(4095));
  Request r;
  for (uint32_t i = 0; i < 2000; i++) {
    memset(base + 512 * i, int(i & 0xff), 512);
    r.add(&iov, i + 1, base + 512 * i, 512);
  }
  host.trace.clear();
  EXPECT_EQ(skgfqio(&ctx, &r.hdr, SKGF_WRITE | SKGF_ASYNC), 0);
  // One call submits at most 1024 requests, so 2000 elements go out as 1024 and then 976.
  EXPECT_TRUE(traced("skgfr_lio_listio64:io_submit returned 1024 1024 1024\n"));
  EXPECT_TRUE(traced("skgfr_lio_listio64:io_submit returned 976 976 976\n"));
  EXPECT_EQ(tracedcount("=================== skgfqio Request Dump"), 1u);
  EXPECT_EQ(iov.sys.aiopend, 2000);
  ctx.flags &= ~SKGFR_TRACE;
  EXPECT_EQ(reapall(), 2000);
  for (auto &e : r.el) ASSERT_EQ(e->sb.status, SKGF_ST_DONE);
  EXPECT_EQ(ctx.aiodone, 2000);  // handed out later, one by one
  std::vector<uint8_t> raw(512);
  int fd = open(name.c_str(), O_RDONLY);
  // Offset 512 * 1500 is block 1501, written from index 1500, whose fill is 1500 & 0xff = 220.
  ASSERT_EQ(pread(fd, raw.data(), 512, 512 * 1500), 512);
  close(fd);
  EXPECT_EQ(raw[0], 1500 & 0xff);
  delete mem;

  // 1030 elements of which the first 10 are rejected make one batch of 1020.
  Request q;
  Buf b(512, 1);
  // Block 0 does not exist in this file, so the first ten elements are rejected. Batches are
  // filled with accepted elements: 1030 given elements would need two batches, the 1020 accepted
  // ones fit in one.
  for (int i = 0; i < 1030; i++) q.add(&iov, i < 10 ? 0 : uint32_t(i), b.p, 512);
  ctx.flags |= SKGFR_TRACE;
  host.trace.clear();
  EXPECT_EQ(skgfqio(&ctx, &q.hdr, SKGF_WRITE | SKGF_ASYNC), 1);
  EXPECT_TRUE(traced("skgfr_lio_listio64:io_submit returned 1020 1020 1020\n"));
  EXPECT_EQ(tracedcount("skgfr_lio_listio64:io_submit returned"), 1u);
  ctx.flags &= ~SKGFR_TRACE;
  EXPECT_EQ(reapall(), 1020);
}

TEST_F(Aio, ListSubmissionBeyondLimitLeavesRestNotQueued) {
  aio(4);
  file(4096, 8, true);
  Buf b(4096, 1);
  Request r;
  for (uint32_t i = 1; i <= 6; i++) r.add(&iov, i, b.p, 4096);
  EXPECT_EQ(skgfqio(&ctx, &r.hdr, SKGF_WRITE | SKGF_ASYNC), 1);
  int queued = 0, notq = 0;
  // The submission may reap finished requests when it runs out of room, so an accepted element can
  // be done already. Both states count as accepted.
  for (auto &e : r.el) {
    if (e->sb.status == SKGF_ST_QUEUED || e->sb.status == SKGF_ST_DONE) queued++;
    if (e->sb.status == SKGF_ST_NOTQUEUED) notq++;
  }
  EXPECT_EQ(queued, 4);
  EXPECT_EQ(notq, 2);
  // This count is expected to be 4 even if some of the four were reaped inside the call: reaping
  // lowers the count of the context, handing out lowers that of the file.
  EXPECT_EQ(iov.sys.aiopend, 4);
  // Completions reaped during the failed call wait on the done list.
  reapall();
  EXPECT_EQ(ctx.aiopend, 0);
}

TEST_F(Aio, AsyncValidation) {
  file(4096, 8, true);
  Buf b(4096, 1);
  // No asynchronous context: maxaio 0.
  Request r;
  Elem &e = r.add(&iov, 1, b.p, 4096);
  EXPECT_EQ(skgfqio(&ctx, &r.hdr, SKGF_WRITE | SKGF_ASYNC), 1);
  EXPECT_EQ(e.se.slercoer, 27064);
  // A vector needs vectored asynchronous I/O.
  iov.maxaio = 4;
  iov.sys.caps &= ~SKGF_CAP_VECAIO;
  struct iovec one[1] = {{b.p, 4096}};
  Request v;
  Elem &ve = v.add(&iov, 1, one, 1, SKGF_RQ_VECTOR);
  EXPECT_EQ(skgfqio(&ctx, &v.hdr, SKGF_READ | SKGF_ASYNC | SKGF_VECTOR), 1);
  EXPECT_EQ(ve.se.slercoer, 27065);
  // Without checks, a file without asynchronous I/O completes at once and
  // waits on the synchronous-done list.
  ctx.flags &= ~SKGFR_CHKREQ;
  iov.sys.caps |= SKGF_CAP_NOAIO;
  Request s;
  Elem &se2 = s.add(&iov, 2, b.p, 4096);
  EXPECT_EQ(skgfqio(&ctx, &s.hdr, SKGF_WRITE | SKGF_ASYNC), 0);
  // The block is already written, yet the element reports queued: the caller of an asynchronous
  // request collects it through the wait like one finished by the kernel. Both pending counts
  // include it for that reason.
  EXPECT_EQ(se2.sb.status, SKGF_ST_QUEUED);
  EXPECT_EQ(ctx.aiopend, 1);
  EXPECT_EQ(iov.sys.aiopend, 1);
  EXPECT_EQ(ctx.syncdone.next, &se2.sb.sys.link);
  EXPECT_EQ(se2.sb.sys.aiostate, 2);
  // No wait collects this element, so the counts are put back by hand before the fixture is torn
  // down.
  ctx.aiopend = 0;
  iov.sys.aiopend = 0;
}

TEST_F(Aio, VectorProbeAndQuestions) {
  aio(16);
  file(4096, 8, true);
  skgfcfi(&se, &ctx, &iov);
  skgfofi(&se, &ctx, &fib, &iov, 8, 0x2);
  ASSERT_EQ(se.slercoer, 0);
  EXPECT_EQ(iov.maxaio, 8u);
  EXPECT_EQ(iov.sys.caps & SKGF_CAP_NOAIO, 0u);
  // Whether the kernel can do vectored asynchronous I/O is found out at open, and one of two flags
  // remembers the answer. Either is acceptable here; the transfer below runs only where it is
  // supported.
  EXPECT_TRUE(ctx.flags & (SKGFR_VECAIOOK | SKGFR_VECAIOBAD));
  if (ctx.flags & SKGFR_VECAIOOK) {
    EXPECT_EQ(iov.sys.caps & SKGF_CAP_VECAIO, SKGF_CAP_VECAIO);
    EXPECT_EQ(skgfask(&se, &ctx, &iov, 2), 4);
    // A vectored asynchronous write, checked by its byte count on completion.
    Buf a(4096, 0x11), b(4096, 0x22);
    struct iovec pairs[2] = {{a.p, 4096}, {b.p, 4096}};
    Request r;
    Elem &e = r.add(&iov, 3, pairs, 2, SKGF_RQ_VECTOR);
    EXPECT_EQ(skgfqio(&ctx, &r.hdr, SKGF_WRITE | SKGF_ASYNC | SKGF_VECTOR), 0);
    // For a vector this field holds the number of pairs, 2, and not the 8192 bytes. For a plain
    // request it is the byte count.
    EXPECT_EQ(e.sb.sys.nbytes, 2u);
    EXPECT_EQ(reapall(), 1);
    EXPECT_EQ(e.sb.status, SKGF_ST_DONE) << e.se.slercoer;
  }
  EXPECT_EQ(skgfask(&se, &ctx, &iov, 9), 3);
}

TEST_F(Aio, SyncRedoOnCompletion) {
  aio(8);
  ctx.flags &= ~SKGFR_LISTIO;
  // With this flag a completion is handled as if it had failed with EAGAIN and the transfer is
  // done again synchronously. The data would be right without the repetition too, so the alert
  // line is what proves it took place.
  ctx.flags |= SKGFR_SYNCREDO;
  file(4096, 8, true);
  Buf b(4096, 0x5c), in(4096, 0);
  Request w;
  w.add(&iov, 2, b.p, 4096);
  ASSERT_EQ(skgfqio(&ctx, &w.hdr, SKGF_WRITE), 0);
  Request r;
  Elem &e = r.add(&iov, 2, in.p, 4096);
  EXPECT_EQ(skgfqio(&ctx, &r.hdr, SKGF_READ | SKGF_ASYNC), 0);
  EXPECT_EQ(reapall(), 1);
  EXPECT_EQ(e.sb.status, SKGF_ST_DONE);
  EXPECT_EQ(in.p[0], 0x5c);
  EXPECT_EQ(host.alert.size(), 1u);
  EXPECT_EQ(host.alert[0], "WARNING:ASYNCH I/O failed with EAGAIN error. Trying synchrnously \n");
}

TEST_F(Qio, RequestTraces) {
  file(4096, 4, true);
  ctx.flags |= SKGFR_TRACE;
  Buf b(8192, 1);
  Request r;
  r.add(&iov, 1, b.p, 4096);
  r.add(&iov, 2, b.p + 4096, 4096);
  host.trace.clear();
  EXPECT_EQ(skgfqio(&ctx, &r.hdr, SKGF_READ), 0);
  char first[128];
  snprintf(first, sizeof first, "skgfqio(ctx=0x%lx, reqhdr=0x%lx, flags=0x4)\n", (unsigned long)(uintptr_t)&ctx,
           (unsigned long)(uintptr_t)&r.hdr);
  ASSERT_FALSE(host.trace.empty());
  // Index 2 is passed over: it is the context line, whose file size limit depends on the machine.
  EXPECT_EQ(host.trace[0], first);
  EXPECT_EQ(host.trace[1], "=================== skgfqio Request Dump =======================\n");
  EXPECT_EQ(host.trace[3], "Request flags: READ \n");
  EXPECT_EQ(tracedcount("- - - - skgfrrq request element "), 2u);
  EXPECT_TRUE(traced("- - - - skgfrrq request element 2 - - - -\n"));
  EXPECT_EQ(host.trace.back(), "\n");
  // Prepared request blocks are traced with their 32-bit offset.
  host.trace.clear();
  Request p;
  Elem &e = p.add(&iov, 2, b.p, 4096);
  EXPECT_EQ(skgfqio(&ctx, &p.hdr, SKGF_WRITE | SKGF_PREPIOCB), 0);
  EXPECT_EQ(e.sb.status, SKGF_ST_DONE);
  EXPECT_EQ(tracedcount("skgfr_prep_io: siosb="), 1u);
  char prep[160];
  // Block 2 without a header gives offset 4096. The preparing flag comes without the asynchronous
  // one, so the element is done on return.
  snprintf(prep, sizeof prep, "skgfr_prep_io: siosb=%lx fd=%d buf=%lx count=4096 offset=4096 type=1\n",
           (unsigned long)(uintptr_t)&e.sb.sys, iov.sys.fd, (unsigned long)(uintptr_t)b.p);
  EXPECT_TRUE(traced(prep));
}

}  // namespace

// ---- waiting and collecting completions ----

// Many asynchronous writes and then reads, collected by the wait and the
// poll in whatever order the kernel finishes them.
TEST_F(Aio, ManyBlocksCollectedByWaitAndPoll) {
  aio(256);
  file(4096, 200, true);
  const int n = 150;
  std::vector<std::unique_ptr<Buf>> out, in;
  Request w;
  for (int i = 0; i < n; i++) {
    out.push_back(std::make_unique<Buf>(4096, uint8_t(i + 1)));
    w.add(&iov, uint32_t(i + 1), out.back()->p, 4096);
  }
  ASSERT_EQ(skgfqio(&ctx, &w.hdr, SKGF_WRITE | SKGF_ASYNC), 0);
  // Completions arrive in no fixed order. The set catches an element handed out twice, and its
  // final size shows that none was lost.
  std::set<skgfiosb *> seen;
  skgfiosb *sb = nullptr;
  int r;
  while ((r = skgfrwat(&se, &ctx, 1, &sb, 1, 500)) == 1) {
    EXPECT_TRUE(seen.insert(sb).second);
    EXPECT_EQ(sb->status, SKGF_ST_DONE);
    EXPECT_EQ(sb->se->slercoer, 0);
    EXPECT_EQ(sb->sys.aiores, 4096);
    EXPECT_TRUE(sb->sys.qstatus & 0x1);
  }
  EXPECT_EQ(r, 2);
  EXPECT_EQ(se.slercoer, 0);
  EXPECT_EQ(seen.size(), size_t(n));
  EXPECT_EQ(iov.sys.aiopend, 0);
  EXPECT_EQ(ctx.aiodone, 0);

  Request rd;
  for (int i = 0; i < n; i++) {
    in.push_back(std::make_unique<Buf>(4096, 0));
    rd.add(&iov, uint32_t(i + 1), in.back()->p, 4096);
  }
  ASSERT_EQ(skgfqio(&ctx, &rd.hdr, SKGF_READ | SKGF_ASYNC), 0);
  // Waiting for all of them hands out one; the poll gives the others.
  ASSERT_EQ(skgfrwat(&se, &ctx, n, &sb, 0, -1), 1);
  // Starts at 1 for the element the wait has handed out. The wait needed all 150 to be complete,
  // so the polls that follow find the others on the done list without waiting.
  int got = 1;
  while (skgfnxtio(&se, &ctx, &sb) == 1 && sb) got++;
  EXPECT_EQ(got, n);
  EXPECT_EQ(skgfnxtio(&se, &ctx, &sb), 2);
  for (int i = 0; i < n; i++) {
    EXPECT_EQ(rd.el[i]->sb.status, SKGF_ST_DONE);
    EXPECT_EQ(in[i]->p[0], uint8_t(i + 1));
    EXPECT_EQ(in[i]->p[4095], uint8_t(i + 1));
  }
}

TEST_F(Aio, WaitWithNothingPending) {
  aio(8);
  // A recognizable address that is no request block, to show that a wait without a result leaves
  // the caller's pointer alone.
  skgfiosb *sb = reinterpret_cast<skgfiosb *>(&host);
  uint64_t t0 = sltrgatime64();
  EXPECT_EQ(skgfrwat(&se, &ctx, 1, &sb, 1, 50), 2);
  EXPECT_LT(sltrgatime64() - t0, 400u);
  EXPECT_EQ(sb, reinterpret_cast<skgfiosb *>(&host));  // untouched
  EXPECT_EQ(skgfnxtio(&se, &ctx, &sb), 2);
  EXPECT_EQ(skgfospo(&se, &ctx, 1, 1, 2, 50), 0);
  EXPECT_EQ(skgfrliopo(&se, &ctx, 0, 1, 1, 50), 1);
}

// Elements done at submission wait on syncdone; a wait for one moves only
// one, the oldest; settling the other takes it off the lists.
TEST_F(Aio, SynchronouslyDoneElementsMoveOneAtATime) {
  aio(8);
  file(4096, 8, true);
  iov.sys.caps |= SKGF_CAP_NOAIO;
  Buf b(4096, 3);
  Request w;
  Elem &a = w.add(&iov, 1, b.p, 4096);
  Elem &c = w.add(&iov, 2, b.p, 4096);
  ASSERT_EQ(skgfqio(&ctx, &w.hdr, SKGF_WRITE | SKGF_ASYNC), 0);
  EXPECT_EQ(ctx.aiopend, 2);
  skgfiosb *sb = nullptr;
  ASSERT_EQ(skgfrwat(&se, &ctx, 1, &sb, 0, 0), 1);
  EXPECT_EQ(sb, &a.sb);
  EXPECT_EQ(a.sb.status, SKGF_ST_DONE);
  EXPECT_EQ(c.sb.status, SKGF_ST_QUEUED);
  EXPECT_EQ(ctx.aiopend, 1);
  EXPECT_EQ(iov.sys.aiopend, 1);
  skgfrchk(&ctx, &c.sb);
  EXPECT_EQ(c.sb.status, SKGF_ST_DONE);
  EXPECT_TRUE(c.sb.sys.qstatus & 0x1);
  EXPECT_EQ(ctx.aiopend, 0);
  EXPECT_EQ(ctx.aiodone, 0);
  EXPECT_EQ(iov.sys.aiopend, 0);
  // A second settlement must not lower the counts again; the pending count of the file would
  // otherwise become -1.
  skgfrchk(&ctx, &c.sb);  // already settled: nothing changes
  EXPECT_EQ(iov.sys.aiopend, 0);
  EXPECT_EQ(skgfnxtio(&se, &ctx, &sb), 2);
}

// A completion that moved fewer bytes than asked fails the element.
TEST_F(Aio, ShortCompletionFailsElement) {
  aio(8);
  ctx.flags &= ~SKGFR_LISTIO;
  file(4096, 8, true);
  // Shortened after the open, so the recorded size still admits blocks 7 and 8. The read starts at
  // 6 * 4096 and finds 4096 of the 8192 bytes asked for.
  ASSERT_EQ(truncate(name.c_str(), 7 * 4096), 0);
  Buf in(8192, 0);
  Request r;
  Elem &e = r.add(&iov, 7, in.p, 8192);
  ASSERT_EQ(skgfqio(&ctx, &r.hdr, SKGF_READ | SKGF_ASYNC), 0);
  skgfiosb *sb = nullptr;
  ASSERT_EQ(skgfrwat(&se, &ctx, 1, &sb, 0, 500), 1);
  EXPECT_EQ(sb, &e.sb);
  EXPECT_EQ(e.sb.status, SKGF_ST_FAILED);
  EXPECT_EQ(e.se.slercoer, 27085);
  EXPECT_EQ(e.se.slercose[0], 4096u);
  EXPECT_EQ(e.se.slercose[1], 8192u);
}

// The kernel wait replaced: every endless wait slice times out, or the wait
// is interrupted.
namespace {
int g_calls = 0;
std::vector<long> g_secs;
std::vector<int> g_answers;  // what each call returns; 0 once they run out
// Stands in for io_getevents. It records the seconds of each timeout, -1 for none, and returns the
// next prepared answer: a negative errno, or 0 for a timeout. It delivers no event, so the waits
// under test cannot succeed.
int fakeevents(io_context_t, long, long, struct io_event *, struct timespec *tmo) {
  g_secs.push_back(tmo ? long(tmo->tv_sec) : -1);
  int r = size_t(g_calls) < g_answers.size() ? g_answers[size_t(g_calls)] : 0;
  g_calls++;
  return r;
}
}  // namespace

TEST_F(Aio, EndlessWaitSlicesAndInterruptions) {
  aio(8);
  sskgfr_set_getevents(fakeevents);
  // With nothing pending the wait would return 2 without reaching the replaced function.
  ctx.aiopend = 1;  // something in flight that never finishes
  struct Case {
    const char *what;
    bool known;
    int64_t value;
    // The parameter gives the number of 600 second slices before an endless wait gives up with
    // 27062. An unknown parameter and a value not above 0 both mean one slice.
    int slices;
  } cases[] = {{"unknown parameter", false, 0, 1}, {"three", true, 3, 3}, {"not above 0", true, -2, 1}};
  skgfiosb *sb = nullptr;
  for (const Case &c : cases) {
    host.nums.erase("_aiowait_timeouts");
    if (c.known) host.nums["_aiowait_timeouts"] = c.value;
    g_calls = 0;
    g_secs.clear();
    g_answers.clear();
    host.alert.clear();
    EXPECT_EQ(skgfrwat(&se, &ctx, 1, &sb, 0, -1), 4) << c.what;
    EXPECT_EQ(se.slercoer, 27062) << c.what;
    EXPECT_EQ(g_calls, c.slices) << c.what;
    for (long s : g_secs) EXPECT_EQ(s, 600);
    EXPECT_EQ(host.alert.size(), size_t(c.slices));
    if (!host.alert.empty()) {
      EXPECT_EQ(host.alert[0], "WARNING:io_getevents timed out 600 sec\n");
    }
  }
  // An interrupted wait ends when the caller asked for that...
  g_calls = 0;
  g_answers = {-EINTR};
  EXPECT_EQ(skgfrwat(&se, &ctx, 1, &sb, 1, -1), 3);
  EXPECT_EQ(g_calls, 1);
  // ...and otherwise goes on until its time is up.
  g_calls = 0;
  g_answers = {-EINTR, -EINTR};
  EXPECT_EQ(skgfrwat(&se, &ctx, 1, &sb, 0, 20), 2);
  EXPECT_EQ(se.slercoer, 0);
  // Two interruptions are passed over; the third call finds no prepared answer, returns 0 and
  // counts as the timeout. The result is 2 without an error code.
  EXPECT_EQ(g_calls, 3);
  // Any other failure of the kernel wait is reported.
  g_calls = 0;
  g_answers = {-EFAULT};
  EXPECT_EQ(skgfrwat(&se, &ctx, 1, &sb, 0, 20), 4);
  EXPECT_EQ(se.slercoer, 27083);
  EXPECT_EQ(se.slercerrno, EFAULT);
  // The real kernel wait is put back and the invented request removed before the fixture is torn
  // down.
  sskgfr_set_getevents(nullptr);
  ctx.aiopend = 0;
}
