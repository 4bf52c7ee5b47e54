/*
 * Drives a file-backed stream through the callback table in its header and compares the results
 * with the file left on disk. The fixture gives each test a fresh temporary directory and installs
 * a write hook that can pretend the disk is full. A test opens a stream with one of the init
 * variants, works through hdr.cbk, and closes before it trusts the file's contents. Status 0 means
 * success, while 2 stands for both end of file and a lost write. The last test covers work file
 * naming, which needs no stream.
 */
#include "kernel/kghsfs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "kgh_host.h"
#include "osd/sskgfr.h"
#include "support/testutil.h"

namespace {

using kghtest::Host;

// Disk-full seam: once armed, every write fails with ENOSPC.
bool g_full = false;
int g_fullWrites = 0;
// Returning 0 lets the real write go ahead, and an errno value makes it fail. Tests switch between
// the two in mid-stream through g_full.
int fullWrite(int, size_t *, uint64_t) {
  if (!g_full) return 0;
  ++g_fullWrites;
  return ENOSPC;
}
const sskgfr_faults kFull = {fullWrite, nullptr, nullptr, nullptr};

int g_errcalls = 0;
// The argument is the counter handed over at init, so a test can count the calls of its own stream
// apart from the global total.
void errcb(void *arg) {
  ++g_errcalls;
  if (arg) ++*static_cast<int *>(arg);
}

class Kghsfs : public ::testing::Test {
 protected:
  Host host;
  kgsmp *ctx = host.ctx();
  qt::TempDir dir;

  // The switch and counters are globals, and one test below ends with g_full still true. Without
  // this reset the next test's writes would fail.
  void SetUp() override {
    g_full = false;
    g_fullWrites = 0;
    g_errcalls = 0;
    sskgfr_set_faults(&kFull);
  }
  void TearDown() override { sskgfr_set_faults(nullptr); }

  // The count is in and out, and its final value is dropped here. Tests that check how much was
  // taken call the callback directly.
  int write(kghsfsCtx &s, const std::string &text) {
    uint32_t n = uint32_t(text.size());
    return s.hdr.cbk->write(ctx, &s.hdr, &n, text.data());
  }
};

TEST_F(Kghsfs, WritesReadsAndDeletes) {
  kghsfsCtx s;
  ASSERT_EQ(kghsfsInit(ctx, &s, dir.path().c_str(), "out.txt", nullptr, 0, 0x02), 0);
  EXPECT_EQ(s.hdr.cbk->type(ctx, &s.hdr), 18);
  // With no buffer attached the size is reported as all ones, not as 0.
  EXPECT_EQ(s.hdr.cbk->bufsize(ctx, &s.hdr), 0xFFFFFFFFu);
  EXPECT_EQ(write(s, "hello "), 0);
  EXPECT_EQ(write(s, "world"), 0);
  EXPECT_EQ(kghsfsFileLength(&s), 11u);
  s.hdr.cbk->close(ctx, &s.hdr);
  EXPECT_EQ(qt::read_file(dir / "out.txt"), "hello world");

  kghsfsCtx r;
  ASSERT_EQ(kghsfsInit(ctx, &r, dir.path().c_str(), "out.txt", nullptr, 0, 0x01), 0);
  char buf[64];
  uint32_t n = sizeof buf;
  EXPECT_EQ(r.hdr.cbk->read(ctx, &r.hdr, &n, buf), 0);
  EXPECT_EQ(std::string(buf, n), "hello world");
  // Mode 2 counts from the start of the file, so offset 6 lands on the "w" of "world". Mode 1,
  // used further down, counts from the current position.
  EXPECT_EQ(r.hdr.cbk->seek(ctx, &r.hdr, 6, 2), 0);
  n = 3;
  r.hdr.cbk->read(ctx, &r.hdr, &n, buf);
  EXPECT_EQ(std::string(buf, n), "wor");
  n = sizeof buf;
  // Takes the remaining "ld". A short read is still a success; only the read after it, which gets
  // nothing, answers 2.
  r.hdr.cbk->read(ctx, &r.hdr, &n, buf);
  n = sizeof buf;
  EXPECT_EQ(r.hdr.cbk->read(ctx, &r.hdr, &n, buf), 2);  // end of file
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(kghsfsCloseAndDelete(ctx, &r), 0);
  EXPECT_FALSE(qt::exists(dir / "out.txt"));

  EXPECT_EQ(kghsfsInit(ctx, &r, (dir / "missing").c_str(), "x", nullptr, 0, 0x01), 3);
  // r still held the table of the earlier stream, so a failed open has to clear it.
  EXPECT_EQ(r.hdr.cbk, nullptr);
  EXPECT_EQ(kghsfsInit(ctx, nullptr, dir.path().c_str(), "x", nullptr, 0, 0x02), 1);
}

TEST_F(Kghsfs, FullDiskIsReportedByTheNextWriteAndAtClose) {
  for (bool withCallback : {false, true}) {
    kghsfsCtx s;
    int calls = 0;
    ASSERT_EQ(kghsfsInitWithCbk(ctx, &s, dir.path().c_str(), "full.txt", nullptr, 0, 0x02,
                                withCallback ? errcb : nullptr, &calls),
              0);
    EXPECT_EQ(write(s, "first "), 0);
    g_full = true;
    uint32_t n = 6;
    EXPECT_EQ(s.hdr.cbk->write(ctx, &s.hdr, &n, "second"), 2);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(calls, withCallback ? 1 : 0);
    // The disk has room again, but the stream lost data: later writes and
    // flushes keep failing instead of leaving a hole.
    g_full = false;
    n = 5;
    EXPECT_EQ(s.hdr.cbk->write(ctx, &s.hdr, &n, "third"), 2) << withCallback;
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(s.hdr.cbk->flush(ctx, &s.hdr, 1), 2);
    s.hdr.cbk->close(ctx, &s.hdr);
    // The third write, the flush and the close together add just one callback run to the one from
    // the failed write.
    EXPECT_EQ(calls, withCallback ? 2 : 0);
    EXPECT_EQ(qt::read_file(dir / "full.txt"), "first ");
  }
}

TEST_F(Kghsfs, SimulatedErrorOnTheEleventhWrite) {
  kghsfsCtx s;
  int calls = 0;
  ASSERT_EQ(kghsfsInitSimulateError(ctx, &s, dir.path().c_str(), "sim", nullptr, 0, 0x02, errcb, &calls), 0);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(write(s, "x"), 0) << i;
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(write(s, "x"), 2);
  EXPECT_EQ(calls, 1);
  // The simulated failure comes after the bytes went out.
  EXPECT_EQ(qt::read_file(dir / "sim"), "xxxxxxxxxxx");
  // The simulated error is sticky too: the twelfth write fails like the eleventh.
  EXPECT_EQ(write(s, "x"), 2);
  s.hdr.cbk->close(ctx, &s.hdr);
}

TEST_F(Kghsfs, LazyStreamReopensForEachWriteAndAppends) {
  kghsfsCtx s;
  ASSERT_EQ(kghsfsInitLazyLfi(ctx, &s, dir.path().c_str(), "lazy.log", nullptr, 0, 0x02), 0);
  EXPECT_EQ(s.hdl, nullptr);
  EXPECT_TRUE(s.state & KGHSFS_NOTOPEN);
  EXPECT_EQ(write(s, "a"), 0);
  EXPECT_EQ(s.hdl, nullptr);  // closed again after the write
  // The flags given at init were 0x02. They have changed after the first write, so that reopening
  // for "b" keeps the "a" already in the file.
  EXPECT_EQ(s.oflags, 0x10);
  EXPECT_EQ(write(s, "b"), 0);
  EXPECT_EQ(s.hdr.cbk->flush(ctx, &s.hdr, 1), 0);
  EXPECT_EQ(s.hdl, nullptr);
  EXPECT_EQ(qt::read_file(dir / "lazy.log"), "ab");
  s.hdr.cbk->close(ctx, &s.hdr);

  std::string longname(31, 'n');
  EXPECT_EQ(kghsfsInitLazyLfi(ctx, &s, dir.path().c_str(), longname.c_str(), nullptr, 0, 0x02), 3);
  // Close is called through the table even though init failed. This variant must therefore leave a
  // usable table behind, unlike the failed kghsfsInit above, which nulls it.
  s.hdr.cbk->close(ctx, &s.hdr);
}

TEST_F(Kghsfs, CallbacksStatisticsAndTheAttachedBuffer) {
  kghsfsCtx s;
  std::vector<char> buf(16384);
  ASSERT_EQ(kghsfsInit(ctx, &s, dir.path().c_str(), "cb", buf.data(), uint32_t(buf.size()), 0x02), 0);
  kghsfsStats st{};
  kghsfsAddStats(ctx, &s, &st);
  // Static because a lambda without captures can reach it, and so convert to a plain function
  // pointer. It is reset by hand since it outlives one run of the test.
  static int begins;
  begins = 0;
  kghsfsAddWriteBeginCbk(&s, [](int z) { begins += 1 + z; });
  kghsfsAddWriteEndCbk(&s, [](int *status) { *status = 0; });
  EXPECT_EQ(s.hdr.cbk->bufsize(ctx, &s.hdr), 16384u);
  void *addr = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(s.hdr.cbk->getptr(ctx, &s.hdr, &addr, &len), 0);
  EXPECT_EQ(addr, buf.data());
  memcpy(buf.data(), std::string(100, 'k').data(), 100);
  EXPECT_EQ(s.hdr.cbk->seek(ctx, &s.hdr, 100, 1), 0);  // commits 100 bytes
  EXPECT_EQ(kghsfsFileLength(&s), 100u);
  EXPECT_EQ(st.writes, 1u);
  EXPECT_EQ(st.wbytes, 100u);
  EXPECT_EQ(st.state, 0u);
  EXPECT_EQ(begins, 1);
  // 20000 exceeds the 16384-byte buffer, and this raises an error instead of returning a status.
  // kgekeep leaves the error on the stack until kgermsg removes it.
  int err = kge_protect(ctx, [&] { s.hdr.cbk->seek(ctx, &s.hdr, 20000, 1); }, [&](int) { kgekeep(ctx); });
  EXPECT_NE(err, 0);
  kgermsg(ctx);
  // A write-end callback that clears the status hides a failure.
  g_full = true;
  EXPECT_EQ(write(s, "zz"), 0);
  s.hdr.cbk->close(ctx, &s.hdr);

  kghsfsCtx z{};
  err = kge_protect(ctx, [&] { kghsfsAddStats(ctx, &z, &st); }, [&](int) { kgekeep(ctx); });
  EXPECT_NE(err, 0);
  int32_t l = 0;
  const char *name = kgeprm(ctx, kgetop(ctx) - 1, 1, &l);
  EXPECT_EQ(std::string(name, l), "kghsfsAddStats:bad args");
  kgermsg(ctx);
}

TEST_F(Kghsfs, WorkFileNames) {
  kghsfsNewfile f;
  EXPECT_EQ(kghsfsNewfileInt(&f, 2, 0), 0);
  EXPECT_STREQ(f.fname, "qfz_cap_00000.start");
  EXPECT_EQ(kghsfsNewfileInt(&f, 1, 1), 0);
  EXPECT_STREQ(f.namepart, "0000000000001");
  EXPECT_STREQ(f.fname, "qfz_0000000000001.rec");
  char text[14];
  // Thirteen base-32 digits hold 64 bits as 4 + 12 * 5. With all bits set the top digit is 15,
  // written "g", and the other twelve are 31, written "z". The array has one more byte for the
  // terminator.
  kghsfsUb8ToString(~uint64_t(0), text);
  EXPECT_STREQ(text, "gzzzzzzzzzzzz");
  EXPECT_EQ(kghsfsNewfileStr(&f, 9, "x"), 5);
  // Kind 3 keeps the last five characters of a longer name, so "abcdefgh" becomes "defgh". The
  // unknown kind 9 above is refused with 5.
  EXPECT_EQ(kghsfsNewfileStr(&f, 3, "abcdefgh"), 0);
  EXPECT_STREQ(f.namepart, "defgh");
  EXPECT_STREQ(f.fname, "qfz_inst_defgh.tmp");
}

}  // namespace
