/*
 * Checks the stream helpers that work on any callback table, then two memory streams: one over a
 * fixed array and one over a chain of segments that grows from a heap. Recorder streams stand at
 * the ends of the generic helpers and log the size of each read and write, so the tests can check
 * how data was cut up as well as what arrived. Counts are passed in and out, and a short count
 * with status 0 is normal. Conditions such as a full array or an overlong text are raised as
 * errors and caught with kge_protect.
 */
#include "kernel/kghsrs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kgh_host.h"
#include "stream_util.h"

namespace {

using kghtest::Host;
using streamtest::Recorder;

class Kghsrs : public ::testing::Test {
 protected:
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *heap = host.SubHeap(host.top(), 8192, "stream test");

  // The table is filled by position, so the order must match the struct. Flush, close, mark,
  // release and jump use the null versions.
  void SetUp() override {
    kghsrsarCbks = {kghsrsar_type,      kghsrsar_read,      kghsrsar_readcbk,   kghsrsar_readinto,
                    kghsrsar_write,     kghsrsar_writecbk,  kghsrsar_writefrom, kghsrsar_getptr,
                    kghsrsar_seek,      kghsrsnull_flush,   kghsrsnull_close,   kghsrsar_bufsize,
                    kghsrsnull_mark,    kghsrsnull_release, kghsrsnull_jump};
  }

  // The stream stores only the address, so buf must outlive it. Position and length are 16 bits
  // wide, which limits an array to 65535 bytes.
  kghsrsar array(uint8_t *buf, uint16_t len, uint16_t pos = 0) {
    kghsrsar a;
    a.hdr.prov = reinterpret_cast<uintptr_t>(buf);
    a.hdr.cbk = &kghsrsarCbks;
    a.pos = pos;
    a.len = len;
    return a;
  }
};

TEST_F(Kghsrs, PrintfWritesUpTo1023BytesAndRefusesLonger) {
  Recorder r;
  std::string t1023(1023, 'x');
  EXPECT_EQ(kghsrs_printf(ctx, &r.hdr, "%s", t1023.c_str()), 0);
  EXPECT_EQ(r.data.size(), 1023u);
  r.data.clear();
  EXPECT_EQ(kghsrs_printf(ctx, &r.hdr, "%s", ""), 0);
  // The empty text still reached the stream, as a write of 0 bytes.
  EXPECT_EQ(r.writes, std::vector<uint32_t>({1023, 0}));
  std::string t1024(1024, 'y');
  int err = kge_protect(ctx, [&] { kghsrs_printf(ctx, &r.hdr, "%s", t1024.c_str()); },
                        [&](int) { kgekeep(ctx); });
  ASSERT_NE(err, 0);
  int32_t len = 0;
  const char *name = kgeprm(ctx, kgetop(ctx) - 1, 1, &len);
  EXPECT_EQ(std::string(name, len), "kghsrs_printf:len");
  // The second parameter of the error carries the rejected length as text.
  const char *a1 = kgeprm(ctx, kgetop(ctx) - 1, 2, &len);
  EXPECT_EQ(std::string(a1, len), "1024");
  kgermsg(ctx);
  // The null write answers 1.
  kghsrs_cbk nulls = r.cbk;
  nulls.write = kghsrsnull_write;
  r.hdr.cbk = &nulls;
  // The status of the underlying write is passed on to the caller of printf.
  EXPECT_EQ(kghsrs_printf(ctx, &r.hdr, "abc"), 1);
}

TEST_F(Kghsrs, DefaultReadIntoMovesPiecesOf4096AndStopsOnAnEmptyRead) {
  Recorder src, dst;
  src.data.assign(10000, 'q');
  uint32_t n = 0;
  // A count of 0 returns before the source is touched.
  EXPECT_EQ(kghsrsdflt_readinto(ctx, &src.hdr, &n, &dst.hdr), 0);
  EXPECT_TRUE(src.reads.empty());
  n = 10000;
  EXPECT_EQ(kghsrsdflt_readinto(ctx, &src.hdr, &n, &dst.hdr), 0);
  EXPECT_EQ(n, 10000u);
  EXPECT_EQ(dst.writes, std::vector<uint32_t>({4096, 4096, 1808}));
  // A source that reports its end by a zero count with status 0.
  src.data.assign(100, 'z');
  src.rpos = 0;
  src.zeroAtEnd = true;
  dst.writes.clear();
  n = 5000;
  EXPECT_EQ(kghsrsdflt_readinto(ctx, &src.hdr, &n, &dst.hdr), 0);
  // The count comes back as the bytes really moved, 100 of the 5000 asked for. Status 0 alone
  // doesn't tell the caller that the source ran dry.
  EXPECT_EQ(n, 100u);
}

TEST_F(Kghsrs, NullOperations) {
  kghsrs_stream s{0, nullptr};
  uint64_t pos = 7;
  EXPECT_EQ(kghsrsnull_mark(ctx, &s, &pos), 1);
  EXPECT_EQ(kghsrsnull_release(ctx, &s, pos), 1);
  EXPECT_EQ(kghsrsnull_jump(ctx, &s, pos), 1);
  EXPECT_EQ(kghsrsnull_flush(ctx, &s, 1), 0);
  void *addr = &pos;
  uint32_t len = 99;
  // The null version reports success but leaves both outputs as they were, so a caller has to set
  // them beforehand.
  EXPECT_EQ(kghsrsnull_getptr(ctx, &s, &addr, &len), 0);
  EXPECT_EQ(addr, &pos);
  EXPECT_EQ(len, 99u);
  EXPECT_EQ(kghsrsnull_bufsize(ctx, &s), 0u);
}

TEST_F(Kghsrs, ArrayStreamEdges) {
  uint8_t buf[10] = {};
  kghsrsar e = array(buf, 0);
  uint32_t n = 5;
  EXPECT_EQ(kghsrsar_read(ctx, &e.hdr, &n, buf), 2);
  EXPECT_EQ(n, 0u);
  void *addr;
  uint32_t len = 9;
  EXPECT_EQ(kghsrsar_getptr(ctx, &e.hdr, &addr, &len), 2);
  EXPECT_EQ(len, 0u);
  n = 0;
  // Writing nothing to a full array succeeds; one byte with no room raises error 3113.
  EXPECT_EQ(kghsrsar_write(ctx, &e.hdr, &n, "x"), 0);
  n = 1;
  int err = kge_protect(ctx, [&] { kghsrsar_write(ctx, &e.hdr, &n, "x"); }, [&](int) { kgekeep(ctx); });
  EXPECT_EQ(err, 3113);
  kgermsg(ctx);

  kghsrsar a = array(buf, 10, 8);
  n = 5;
  EXPECT_EQ(kghsrsar_write(ctx, &a.hdr, &n, "hello"), 0);
  // Starting at 8 of 10, there is room for 2 of the 5 bytes. The write is cut short with status 0,
  // so callers must look at the count.
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(memcmp(buf + 8, "he", 2), 0);
  // The position is 10 by now, so -11 would lead to -1. In the absolute seeks below, 10 is allowed
  // because a position may equal the length, and 11 is not.
  EXPECT_EQ(kghsrsar_seek(ctx, &a.hdr, -11, 1), 2);
  EXPECT_EQ(kghsrsar_seek(ctx, &a.hdr, 10, 2), 0);
  EXPECT_EQ(kghsrsar_seek(ctx, &a.hdr, 11, 2), 2);

  // writecbk offers min(count, room).
  std::vector<uint8_t> big(1000);
  kghsrsar w = array(big.data(), 1000);
  n = 300;
  uint16_t offered = 0;
  // The callback leaves the offered length unchanged, which accepts all of it and moves the
  // position by 300.
  auto cb = [](void *c, void *, uint16_t *l, int *) { *static_cast<uint16_t *>(c) = *l; };
  EXPECT_EQ(kghsrsar_writecbk(ctx, &w.hdr, &n, cb, &offered), 0);
  EXPECT_EQ(offered, 300);
  EXPECT_EQ(w.pos, 300);
}

TEST_F(Kghsrs, SegmentedStreamGrowsReadsBackAndTruncatesOnSeek) {
  uint8_t first[100];
  kghsrssa s;
  kghsrssaInit(ctx, &s, heap, first, sizeof first, KGHSRSSA_WRITE);
  std::vector<uint8_t> data = streamtest::pattern(10000);
  uint32_t n = 10000;
  EXPECT_EQ(kghsrssa_write(ctx, &s.hdr, &n, data.data()), 0);
  EXPECT_EQ(s.len, 10000u);
  EXPECT_EQ(s.pos, 10000u);
  std::vector<uint32_t> caps, used;
  for (kghsrssg *g = &s.first; g; g = g->next) caps.push_back(g->cap);
  // The caller's 100 bytes come first, then heap segments of 4000 until 10000 bytes fit.
  EXPECT_EQ(caps, std::vector<uint32_t>({100, 4000, 4000, 4000}));
  kghsrssaSetMode(&s, 0);
  for (kghsrssg *g = &s.first; g; g = g->next) used.push_back(g->used);
  // The last segment holds 10000 - 100 - 4000 - 4000 = 1900 bytes. The fill counts are read after
  // write mode is switched off.
  EXPECT_EQ(used, std::vector<uint32_t>({100, 4000, 4000, 1900}));
  EXPECT_EQ(kghsrssa_seek(ctx, &s.hdr, 0, 2), 0);
  std::vector<uint8_t> back(20000);
  n = 20000;
  EXPECT_EQ(kghsrssa_read(ctx, &s.hdr, &n, back.data()), 0);
  ASSERT_EQ(n, 10000u);
  EXPECT_EQ(memcmp(back.data(), data.data(), 10000), 0);
  n = 10;
  EXPECT_EQ(kghsrssa_read(ctx, &s.hdr, &n, back.data()), 2);

  // Marks and jumps: jump back to a marked position and read on.
  EXPECT_EQ(kghsrssa_seek(ctx, &s.hdr, 4150, 2), 0);
  uint64_t mark = 0;
  EXPECT_EQ(kghsrssa_mark(ctx, &s.hdr, &mark), 0);
  EXPECT_EQ(mark, 4150u);
  n = 3000;
  kghsrssa_read(ctx, &s.hdr, &n, back.data());
  EXPECT_EQ(kghsrssa_jump(ctx, &s.hdr, mark), 0);
  n = 5;
  kghsrssa_read(ctx, &s.hdr, &n, back.data());
  EXPECT_EQ(memcmp(back.data(), data.data() + 4150, 5), 0);

  // In write mode a seek makes its target the end.
  kghsrssaSetMode(&s, KGHSRSSA_WRITE);
  EXPECT_EQ(kghsrssa_seek(ctx, &s.hdr, 50, 2), 0);
  kghsrssaSetMode(&s, 0);
  EXPECT_EQ(s.len, 50u);
}

TEST_F(Kghsrs, SegmentedGetPtrAllocatesTheNextSegmentWhenWriting) {
  kghsrssa s;
  kghsrssaInit(ctx, &s, heap, nullptr, 0, KGHSRSSA_WRITE | KGHSRSSA_SAMECAP);
  EXPECT_EQ(s.first.cap, 4000u);
  std::vector<uint8_t> data(4000, 'a');
  uint32_t n = 4000;
  kghsrssa_write(ctx, &s.hdr, &n, data.data());
  void *addr = nullptr;
  uint32_t len = 0;
  // The 4000 bytes have filled the first segment exactly, so there is no room to point at and a
  // new segment is linked in.
  EXPECT_EQ(kghsrssa_getptr(ctx, &s.hdr, &addr, &len), 0);
  EXPECT_EQ(len, 4000u);
  ASSERT_NE(s.first.next, nullptr);
  EXPECT_EQ(addr, s.first.next->data);
  memcpy(addr, "tail", 4);
  // Bytes stored through the pointer don't count until a seek moves over them. This one commits 4,
  // giving a length of 4004.
  EXPECT_EQ(kghsrssa_seek(ctx, &s.hdr, 4, 1), 0);
  EXPECT_EQ(s.len, 4004u);
  kghsrssaSetMode(&s, 0);
  kghsrssa_seek(ctx, &s.hdr, 4000, 2);
  char out[8] = {};
  n = 8;
  EXPECT_EQ(kghsrssa_read(ctx, &s.hdr, &n, out), 0);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(out, 4), "tail");
  // Reading at the end: get pointer reports the end.
  EXPECT_EQ(kghsrssa_getptr(ctx, &s.hdr, &addr, &len), 2);
}

}  // namespace
