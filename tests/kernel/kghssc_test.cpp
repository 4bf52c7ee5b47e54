/*
 * Tests a cache that sits on top of another stream and adds buffering, chunked and fragmented
 * framing, variable-size numbers, lines, marks, tracing and a read limit. Most tests put a
 * Recorder below it, preload that with wire bytes or inspect what it received, and use small
 * buffers to force refills in awkward places. Written data reaches the lower stream when the
 * buffer fills or at close, so a test closes the cache before comparing final output. Without a
 * buffer of its own the cache works directly in the memory of the stream below.
 */
#include "kernel/kghssc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kgh_host.h"
#include "stream_util.h"

namespace {

using kghtest::Host;
using streamtest::Recorder;

class Kghssc : public ::testing::Test {
 protected:
  Host host;
  kgsmp *ctx = host.ctx();
  kghsrs_cbk arcbk;

  void SetUp() override {
    arcbk = {kghsrsar_type,   kghsrsar_read,      kghsrsar_readcbk,   kghsrsar_readinto,
             kghsrsar_write,  kghsrsar_writecbk,  kghsrsar_writefrom, kghsrsar_getptr,
             kghsrsar_seek,   kghsrsnull_flush,   kghsrsnull_close,   kghsrsar_bufsize,
             kghsrsnull_mark, kghsrsnull_release, kghsrsnull_jump};
  }
  // The stream points at arcbk inside the fixture and at the caller's memory, so both must outlive
  // it.
  kghsrsar array(uint8_t *buf, uint16_t len) {
    kghsrsar a;
    a.hdr.prov = reinterpret_cast<uintptr_t>(buf);
    a.hdr.cbk = &arcbk;
    a.pos = 0;
    a.len = len;
    return a;
  }
  // Reads everything the cache gives until a nonzero status.
  std::string drain(kghsscStreamCache &c, int *last) {
    std::string out;
    // 37 is larger than some cache buffers below and smaller than others, so a read may need
    // several refills or take only part of one.
    char buf[37];
    for (;;) {
      uint32_t n = sizeof buf;
      *last = kghssc_read(ctx, &c.hdr, &n, buf);
      // Appended before the status is tested, so bytes that arrive together with a nonzero status
      // are kept. The count is set again on each pass because the read overwrites it.
      out.append(buf, n);
      if (*last != 0) return out;
    }
  }
};

TEST_F(Kghssc, BufferedWriteMovesWholeBuffersAndCloseWritesTheRest) {
  Recorder r;
  std::vector<uint8_t> buf(16384);
  kghsscStreamCache c;
  // Init answers 1 when the cache buffers for itself and 0 when it passes through, as in the
  // chunked test below.
  EXPECT_EQ(kghsscInitStreamCache(ctx, &c, &r.hdr, buf.data(), uint32_t(buf.size()), KGHSSC_F_WRITE), 1);
  std::vector<uint8_t> data = streamtest::pattern(20000);
  uint32_t n = 10000;
  EXPECT_EQ(kghssc_write(ctx, &c.hdr, &n, data.data()), 0);
  EXPECT_TRUE(r.writes.empty());
  n = 10000;
  EXPECT_EQ(kghssc_write(ctx, &c.hdr, &n, data.data() + 10000), 0);
  EXPECT_EQ(n, 10000u);
  EXPECT_EQ(r.writes, std::vector<uint32_t>({16384}));
  // The second write filled the buffer and sent its 16384 bytes; 20000 - 16384 = 3616 stay behind.
  EXPECT_EQ(c.cur - c.start, 3616);
  // The offset includes bytes still waiting in the buffer, not just those sent down.
  EXPECT_EQ(kghsscGetOffset(ctx, &c), 20000u);
  kghssc_close(ctx, &c.hdr);
  EXPECT_EQ(r.writes, std::vector<uint32_t>({16384, 3616}));
  EXPECT_EQ(r.flushes, 1);
  EXPECT_EQ(r.data, data);

  // Exactly the room left goes through the slow path and writes the buffer out.
  Recorder r2;
  kghsscInitStreamCache(ctx, &c, &r2.hdr, buf.data(), 100, KGHSSC_F_WRITE);
  n = 100;
  kghssc_write(ctx, &c.hdr, &n, data.data());
  EXPECT_EQ(r2.writes, std::vector<uint32_t>({100}));
  // Data larger than a whole buffer: the buffer is filled and written, the
  // rest goes directly.
  n = 1000;
  kghssc_write(ctx, &c.hdr, &n, data.data());
  EXPECT_EQ(r2.writes, std::vector<uint32_t>({100, 100, 900}));
}

TEST_F(Kghssc, ChunkedWriteOverAPassThroughStream) {
  std::vector<uint8_t> mem(4096);
  kghsrsar a = array(mem.data(), 4096);
  kghsscStreamCache c;
  EXPECT_EQ(kghsscInitStreamCache(ctx, &c, &a.hdr, nullptr, 0, KGHSSC_F_WRITE), 0);
  EXPECT_EQ(kghsscSetWriteChunked(ctx, &c), 0);
  // A size line of fixed width: four hex digits padded with blanks, then CR LF. Its place is set
  // aside before the data, and the size goes in once it is known, so 10 bytes give "a" and three
  // blanks.
  EXPECT_EQ(c.chdrlen, 6);
  uint32_t n = 10;
  kghssc_write(ctx, &c.hdr, &n, "0123456789");
  kghssc_close(ctx, &c.hdr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(mem.data()), a.pos), "a   \r\n0123456789\r\n0\r\n\r\n");
}

TEST_F(Kghssc, ChunkedRoundTripIncludingAFullLastChunk) {
  // 0 sends no data chunk at all, and 47 can't fit in the 32-byte buffer, so that body spans
  // several chunks.
  for (uint32_t fillTo : {0u, 5u, 20u, 47u}) {
    Recorder w;
    std::vector<uint8_t> buf(32);
    kghsscStreamCache c;
    kghsscInitStreamCache(ctx, &c, &w.hdr, buf.data(), 32, KGHSSC_F_WRITE);
    ASSERT_EQ(kghsscSetWriteChunked(ctx, &c), 0);
    EXPECT_EQ(c.chdrlen, 10);
    std::string sent;
    // putcbn of small values stores straight into the buffer while there is
    // room, so the last chunk can end exactly at the buffer's end.
    for (uint32_t i = 0; i < fillTo; ++i) {
      // Values up to 127 are encoded as one byte equal to the value, so these calls put plain
      // letters into the body.
      kghssc_putcbn(ctx, &c, 'a' + i % 26);
      sent += char('a' + i % 26);
    }
    kghssc_close(ctx, &c.hdr);
    const std::string wire = w.text();
    EXPECT_EQ(wire.substr(wire.size() - 5), "0\r\n\r\n") << fillTo;

    Recorder rd;
    rd.data = w.data;
    std::vector<uint8_t> rbuf(16);
    kghsscStreamCache in;
    kghsscInitStreamCache(ctx, &in, &rd.hdr, rbuf.data(), 16, 0);
    // Switching to chunked reading already reads the first size line. An empty body is therefore
    // reported here as 2, and there is nothing to drain.
    int st = kghsscSetReadChunked(ctx, &in, 1);
    if (fillTo == 0) {
      EXPECT_EQ(st, 2);
      continue;
    }
    ASSERT_EQ(st, 0) << fillTo;
    int last = 0;
    EXPECT_EQ(drain(in, &last), sent) << fillTo << " wire " << wire;
    EXPECT_EQ(last, 2);
  }
}

TEST_F(Kghssc, ChunkedReadTracesAndRejectsBadFraming) {
  // Status 2 is a proper end and 3 is broken framing. The second case has blanks after the size
  // and a trailer line, which are both accepted. The third has a size that isn't hex, and the
  // fourth lacks the CR LF after its data.
  struct Case {
    std::string wire;
    std::string body;
    int last;
  } cases[] = {
      {"5\r\nhello\r\n0\r\n\r\n", "hello", 2},
      {"3   \r\nabc\r\n2\r\nde\r\n0\r\nX-T: 1\r\n\r\n", "abcde", 2},
      {"5\r\nhello\r\nzz\r\n", "hello", 3},
      {"5\r\nhelloXY0\r\n\r\n", "hello", 3},
  };
  for (const Case &k : cases) {
    Recorder r;
    r.data.assign(k.wire.begin(), k.wire.end());
    // Seven bytes are fewer than any of the wires, so framing and data are split across refills.
    std::vector<uint8_t> buf(7);
    kghsscStreamCache c;
    kghsscInitStreamCache(ctx, &c, &r.hdr, buf.data(), 7, 0);
    // The first size line is valid in all the cases, so the setup succeeds. The faults show up
    // only while draining, after the good bytes have been delivered.
    ASSERT_EQ(kghsscSetReadChunked(ctx, &c, 1), 0) << k.wire;
    int last = 0;
    EXPECT_EQ(drain(c, &last), k.body) << k.wire;
    EXPECT_EQ(last, k.last) << k.wire;
  }
}

TEST_F(Kghssc, FragmentsIncludingOneLongerThan16Bits) {
  Recorder r;
  // A fragment header is four bytes, high byte first. The top bit marks the last fragment and the
  // rest is the length, here 5. The "X" behind it lies outside the fragment and must not be
  // delivered.
  const uint8_t hdr[] = {0x80, 0x00, 0x00, 0x05};
  r.data.assign(hdr, hdr + 4);
  r.data.insert(r.data.end(), {'a', 'b', 'c', 'd', 'e', 'X'});
  std::vector<uint8_t> buf(64);
  kghsscStreamCache c;
  kghsscInitStreamCache(ctx, &c, &r.hdr, buf.data(), 64, 0);
  ASSERT_EQ(kghsscSetReadFragmented(ctx, &c, 1), 0);
  int last = 0;
  EXPECT_EQ(drain(c, &last), "abcde");
  EXPECT_EQ(last, 2);

  // Two fragments, the first of 70000 bytes inside a 100000-byte buffer.
  Recorder big;
  std::vector<uint8_t> body = streamtest::pattern(70003);
  // 0x00011170 is 65536 + 4464. A length cut to 16 bits would come out as 4464 and the next header
  // would be looked for in the middle of the data.
  const uint8_t h1[] = {0x00, 0x01, 0x11, 0x70};  // 70000
  const uint8_t h2[] = {0x80, 0x00, 0x00, 0x03};
  big.data.assign(h1, h1 + 4);
  big.data.insert(big.data.end(), body.begin(), body.begin() + 70000);
  big.data.insert(big.data.end(), h2, h2 + 4);
  big.data.insert(big.data.end(), body.begin() + 70000, body.end());
  // The whole wire takes 4 + 70000 + 4 + 3 = 70011 bytes, so both fragments fit in the buffer
  // together.
  std::vector<uint8_t> bbuf(100000);
  kghsscInitStreamCache(ctx, &c, &big.hdr, bbuf.data(), uint32_t(bbuf.size()), 0);
  ASSERT_EQ(kghsscSetReadFragmented(ctx, &c, 1), 0);
  std::string got = drain(c, &last);
  EXPECT_EQ(last, 2);
  ASSERT_EQ(got.size(), 70003u);
  EXPECT_EQ(memcmp(got.data(), body.data(), body.size()), 0);
}

TEST_F(Kghssc, VariableSizeNumbers) {
  // The leading one bits of the first byte tell how many bytes follow. 128 needs one, so it is
  // 0x80 0x80; 16384 needs two, so it starts with 0xC0. From 2^56 on, the first byte is 0xFF and
  // eight full bytes follow.
  struct Case {
    uint64_t v;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {127, {0x7F}},
      {128, {0x80, 0x80}},
      {16384, {0xC0, 0x40, 0x00}},
      {uint64_t(1) << 56, {0xFF, 1, 0, 0, 0, 0, 0, 0, 0}},
      {(uint64_t(1) << 56) - 1, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {~uint64_t(0) - 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
  };
  for (const Case &k : cases) {
    Recorder w;
    // Four bytes are fewer than the longest encoding of nine, so a number has to survive being
    // split across buffers in both directions.
    std::vector<uint8_t> buf(4);
    kghsscStreamCache c;
    kghsscInitStreamCache(ctx, &c, &w.hdr, buf.data(), 4, KGHSSC_F_WRITE);
    kghssc_putcbn(ctx, &c, k.v);
    kghssc_close(ctx, &c.hdr);
    EXPECT_EQ(w.data, k.bytes) << k.v;
    Recorder rd;
    rd.data = w.data;
    kghsscInitStreamCache(ctx, &c, &rd.hdr, buf.data(), 4, 0);
    EXPECT_EQ(kghssc_getcbn(ctx, &c), k.v);
    // All ones is the answer at the end of the data. The largest case above is one less, since
    // that value itself couldn't be told from the end.
    EXPECT_EQ(kghssc_getcbn(ctx, &c), ~uint64_t(0));
  }
}

TEST_F(Kghssc, MarkJumpLinesTraceAndLimits) {
  Recorder r;
  std::string text = "first line\nsecond\nthird one is here\n";
  r.data.assign(text.begin(), text.end());
  std::vector<uint8_t> buf(64);
  kghsscStreamCache c;
  kghsscInitStreamCache(ctx, &c, &r.hdr, buf.data(), 64, 0);
  uint8_t local[64];
  const uint8_t *line;
  uint32_t len;
  EXPECT_EQ(kghsscGet(ctx, &c, local, sizeof local, &line, &len, '\n'), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(line), len), "first line");
  uint64_t mark;
  EXPECT_EQ(kghssc_mark(ctx, &c.hdr, &mark), 0);
  // The line is returned without its newline, but the newline is consumed: 10 characters plus 1
  // gives 11.
  EXPECT_EQ(mark, 11u);
  kghsscGet(ctx, &c, local, sizeof local, &line, &len, '\n');
  // The text is 36 bytes and fits in the 64-byte buffer, so going back to the mark needs no new
  // read from below.
  const size_t reads = r.reads.size();
  EXPECT_EQ(kghssc_jump(ctx, &c.hdr, mark), 0);
  EXPECT_EQ(r.reads.size(), reads);  // only current moved
  kghsscGet(ctx, &c, local, sizeof local, &line, &len, '\n');
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(line), len), "second");

  static std::vector<uint32_t> traced;
  traced.clear();
  kghsscStartTrace(ctx, &c, [](kgsmp *, const void *, uint32_t n) { traced.push_back(n); });
  // Starting a trace at once hands over what is buffered but not yet read. Two lines took 11 + 7 =
  // 18 of the 36 bytes, which leaves 18.
  EXPECT_EQ(traced, std::vector<uint32_t>({uint32_t(text.size() - 18)}));
  kghsscStopTrace(ctx, &c);

  // The limit counts from the current position, so the reader sees an end after "third" although
  // more text is buffered.
  kghsscSetLimited(ctx, &c, 5);
  int last = 0;
  EXPECT_EQ(drain(c, &last), "third");
  EXPECT_EQ(last, 2);
}

TEST_F(Kghssc, AnErrorInTheLayerBelowLeavesTheCacheAsItWas) {
  Recorder r;
  // kgesec0 raises the error and doesn't come back, which is why the lambda has no return
  // statement.
  r.cbk.write = [](kgsmp *ctx, kghsrs_stream *, uint32_t *, const void *) -> int {
    kgesec0(ctx, ctx->kgefac_, 3113);
  };
  std::vector<uint8_t> buf(16);
  kghsscStreamCache c;
  kghsscInitStreamCache(ctx, &c, &r.hdr, buf.data(), 16, KGHSSC_F_WRITE);
  uint32_t n = 10;
  kghssc_write(ctx, &c.hdr, &n, "0123456789");
  // The first 10 bytes fit in the 16-byte buffer, so the failing write hasn't been called yet. The
  // next 10 exceed the 6 bytes left and force it.
  const kghsscStreamCache before = c;
  int err = kge_protect(ctx, [&] {
    uint32_t k = 10;
    kghssc_write(ctx, &c.hdr, &k, "abcdefghij");
  }, [&](int) { kgekeep(ctx); });
  EXPECT_EQ(err, 3113);
  kgermsg(ctx);
  // This compares the cache's own fields, not the buffer they point to. The close below checks the
  // buffered data: the first ten bytes arrive and none of the failed write does.
  EXPECT_EQ(memcmp(&before, &c, sizeof c), 0);

  Recorder ok;
  r.cbk.write = ok.cbk.write;
  kghssc_close(ctx, &c.hdr);
  EXPECT_EQ(r.text(), "0123456789");
  // With no stream below, 100 bytes can't be absorbed by the 16-byte buffer and the write raises
  // an internal error. Flush on the same cache just answers 1.
  c.under = nullptr;
  EXPECT_EQ(kghtest::InternalError(ctx, [&] {
    uint32_t k = 100;
    kghssc_write(ctx, &c.hdr, &k, buf.data());
  }), "kghsscwrbuf_closed");
  EXPECT_EQ(kghssc_flush(ctx, &c.hdr, 1), 1);
}

// The stream is handed only this object's address and finds the functions through table, so keep
// that member first.
struct FakeFile {
  void *const *table;
  std::string bytes;
  bool fail = false;
};
// At or past the end this gives count 0 with status 0. Turning that into end of file, status 2, is
// left to the stream above.
int ffRead(kgsmp *, void *f, uint32_t pos, void *buf, uint32_t *count) {
  auto *ff = static_cast<FakeFile *>(f);
  if (ff->fail) return 1;
  uint32_t n = pos < ff->bytes.size() ? uint32_t(ff->bytes.size() - pos) : 0;
  if (n > *count) n = *count;
  memcpy(buf, ff->bytes.data() + pos, n);
  *count = n;
  return 0;
}
// Grows the string as needed, so a write beyond the end fills the gap with zero bytes.
int ffWrite(kgsmp *, void *f, uint32_t pos, void *buf, uint32_t *count) {
  auto *ff = static_cast<FakeFile *>(f);
  if (ff->fail) return 1;
  if (ff->bytes.size() < pos + *count) ff->bytes.resize(pos + *count);
  memcpy(&ff->bytes[pos], buf, *count);
  return 0;
}
int ffFlush(kgsmp *, void *) { return 0; }

TEST_F(Kghssc, OsStreamUnderABufferedCache) {
  // Only the slots for read, write and flush are filled. The others are null, so a stream
  // operation that needed another slot would crash the test.
  void *table[10] = {};
  table[2] = reinterpret_cast<void *>(ffRead);
  table[4] = reinterpret_cast<void *>(ffWrite);
  table[9] = reinterpret_cast<void *>(ffFlush);
  FakeFile f{table, "", false};
  kghsosStream os;
  kghsosInit(&os, &f, 0);
  EXPECT_EQ(os.hdr.cbk->type(ctx, &os.hdr), 11);
  std::vector<uint8_t> buf(8);
  kghsscStreamCache c;
  EXPECT_EQ(kghsscInitStreamCache(ctx, &c, &os.hdr, buf.data(), 8, KGHSSC_F_WRITE), 1);
  // "value=12345;" is 12 bytes against a buffer of 8, so the text can't wait in the buffer as a
  // whole until close.
  kghsrs_printf(ctx, &c.hdr, "%s=%d;", "value", 12345);
  kghssc_close(ctx, &c.hdr);
  EXPECT_EQ(f.bytes, "value=12345;");
  // Writing left the position at 12, so it is moved back to just behind "value=" before reading.
  kghsos_seek(ctx, &os.hdr, 6, 2);
  char out[16];
  uint32_t n = sizeof out;
  EXPECT_EQ(kghsos_read(ctx, &os.hdr, &n, out), 0);
  EXPECT_EQ(std::string(out, n), "12345;");
  n = 4;
  EXPECT_EQ(kghsos_read(ctx, &os.hdr, &n, out), 2);
  f.fail = true;
  n = 4;
  // The file function's 1 comes out of the stream as 3, which keeps a failure apart from the 2
  // used for end of file.
  EXPECT_EQ(kghsos_write(ctx, &os.hdr, &n, "abcd"), 3);
}

}  // namespace

namespace {

// A pass-through buffer larger than the size line was sized for: the chunk
// is refused instead of written with a cut length.
TEST_F(Kghssc, ChunkLongerThanItsSizeLineIsRefused) {
  kghds *heap = host.SubHeap(host.top(), 8192, "big");
  // The first segment is big enough to offer more than 65535 bytes in one piece, so the data isn't
  // split into smaller chunks.
  std::vector<uint8_t> first(100000);
  kghsrssa s;
  kghsrssaInit(ctx, &s, heap, first.data(), uint32_t(first.size()), KGHSRSSA_WRITE);
  kghsscStreamCache c;
  ASSERT_EQ(kghsscInitStreamCache(ctx, &c, &s.hdr, nullptr, 0, KGHSSC_F_WRITE), 0);
  ASSERT_EQ(kghsscSetWriteChunked(ctx, &c), 0);
  EXPECT_EQ(c.chdrlen, 6);
  std::vector<uint8_t> data(70000, 'd');
  uint32_t n = 70000;
  kghssc_write(ctx, &c.hdr, &n, data.data());
  // 70000 is 0x11170, five hex digits, while the size line has room for four. The length is
  // settled when the chunk is finished, so the refusal is expected from the flush.
  EXPECT_EQ(kghtest::InternalError(ctx, [&] { kghssc_flush(ctx, &c.hdr, 0); }), "kghsscbadbuf");
  // The data was placed directly in the segment's memory, and the length of the stream below only
  // moves when a chunk is completed.
  EXPECT_EQ(s.len, 0u);  // nothing was committed
}

}  // namespace
