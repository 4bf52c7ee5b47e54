/*
 * Drives byte providers through the slot tables in their handles: bounded, windowed and segmented
 * arrays, character conversion, and a stream cache in provider form. A handle pairs a slot table
 * with a data pointer, so providers can be stacked, such as a conversion over an array or over a
 * cache. Counts go in as the length wanted and come back as the length done, which may be shorter
 * with status 0. In these tests status 2 means that the position or length does not fit, and 3
 * that the operation is refused. Conversion streams hold text back, so they are flushed before the
 * memory below them is inspected.
 */
#include "kernel/kghs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/kghscbc.h"
#include "kgh_host.h"
#include "platform/nls/lx.h"
#include "stream_util.h"

namespace {

using kghtest::Host;

class Kghs : public ::testing::Test {
 protected:
  // Must stay the first member: the next two are initialized from it, and members are set up in
  // declaration order.
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *heap = host.SubHeap(host.top(), 8192, "provider test");

  // Runs the function and returns the name of the internal error it raised, for comparison with
  // the expected one.
  std::string internalError(const std::function<void()> &f) { return kghtest::InternalError(ctx, f); }
};

TEST_F(Kghs, BoundedArrayNeverLeavesAHole) {
  uint8_t mem[100] = {};
  kghshdl h;
  kghsbcadata d;
  kghsbcainit(&h, &d, mem, 10, 4);
  uint32_t n = 3;
  // The array has room for 10 bytes and holds 4. Writing at 6 would leave bytes 4 and 5 undefined,
  // so it is refused; writing at 4 continues the data, and 8 bytes are cut to the 6 that fit.
  EXPECT_EQ(h.proc->write(ctx, &h, 6, "abc", &n), 2);
  n = 8;
  EXPECT_EQ(h.proc->write(ctx, &h, 4, "abcdefgh", &n), 0);
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(d.len, 10u);
  char out[4];
  n = 4;
  EXPECT_EQ(h.proc->read(ctx, &h, 10, out, &n), 2);

  kghsbcainit(&h, &d, mem, 100, 100);
  n = 20;
  // The destination comes before the source. From 90 only 10 bytes are left up to the end at 100,
  // so the 20 asked for are cut to 10.
  EXPECT_EQ(h.proc->move(ctx, &h, 90, 0, &n), 0);
  EXPECT_EQ(n, 10u);
}

TEST_F(Kghs, WindowCutsToItsLastByte) {
  std::vector<uint8_t> mem = streamtest::pattern(300);
  kghshdl inner{&kghscaproc, mem.data(), 0, 0, 0};
  // Both bounds are inclusive, so the window is 100 bytes long. Offset 80 is byte 180 below, and a
  // read of 50 is cut to the 20 bytes from 180 to 199. Offset 100 is the first one outside.
  kghsssdata w{&inner, 100, 199};
  kghshdl h{&kghsssproc, &w, 0, 0, 0};
  uint8_t out[64];
  uint32_t n = 50;
  EXPECT_EQ(h.proc->read(ctx, &h, 80, out, &n), 0);
  EXPECT_EQ(n, 20u);
  EXPECT_EQ(memcmp(out, mem.data() + 180, 20), 0);
  n = 1;
  EXPECT_EQ(h.proc->read(ctx, &h, 100, out, &n), 2);
}

TEST_F(Kghs, SegmentedBytesRoundTripAcrossSegmentsAndStopAtTheMaximum) {
  kghssg a;
  // At most 5000 one-byte elements, in segments of 1000.
  kghssgai(ctx, &a, heap, 5000, 1, 1000, 0, KGHSSG_FREEABLE, "bytes", nullptr);
  kghshdl h{&kghssaproc, &a, 0, 0, 0};
  std::vector<uint8_t> data = streamtest::pattern(300);
  uint32_t n = 300;
  // The first write goes near the end of an empty array. Unlike the bounded array this one accepts
  // it, and takes 100 of the 300 bytes before the maximum of 5000.
  EXPECT_EQ(h.proc->write(ctx, &h, 4900, data.data(), &n), 0);
  EXPECT_EQ(n, 100u);
  // Writes and reads crossing segment boundaries, at the boundaries.
  for (uint32_t off : {0u, 999u, 1000u, 1999u, 2500u}) {
    // The seed changes with the offset, because the ranges overlap: bytes left over from the
    // previous round should not pass for the new ones. At offset 999 the 1500 bytes touch three
    // segments, the last byte of the first, the whole second and 499 bytes of the third.
    std::vector<uint8_t> in = streamtest::pattern(1500, off + 1);
    uint32_t w = 1500;
    ASSERT_EQ(h.proc->write(ctx, &h, off, in.data(), &w), 0);
    ASSERT_EQ(w, 1500u);
    std::vector<uint8_t> out(1500);
    uint32_t r = 1500;
    ASSERT_EQ(h.proc->read(ctx, &h, off, out.data(), &r), 0);
    ASSERT_EQ(r, 1500u);
    EXPECT_EQ(out, in) << off;
  }
  // Overlapping moves both ways.
  std::vector<uint8_t> ref(5000);
  uint32_t r = 5000;
  // The reference is read from the array itself, so the later comparison also covers the stretch
  // between 4000 and 4900 that no write has touched.
  h.proc->read(ctx, &h, 0, ref.data(), &r);
  n = 1200;
  // The destination 900 to 2099 overlaps the end of the source 500 to 1699, so a plain forward
  // copy would overwrite bytes still to be read. The next move, from 700 down to 100, overlaps the
  // other way round.
  EXPECT_EQ(h.proc->move(ctx, &h, 900, 500, &n), 0);
  EXPECT_EQ(n, 1200u);
  memmove(ref.data() + 900, ref.data() + 500, 1200);
  n = 1200;
  EXPECT_EQ(h.proc->move(ctx, &h, 100, 700, &n), 0);
  memmove(ref.data() + 100, ref.data() + 700, 1200);
  std::vector<uint8_t> now(5000);
  r = 5000;
  h.proc->read(ctx, &h, 0, now.data(), &r);
  EXPECT_EQ(now, ref);
  // Fast read in place when one segment holds the range.
  uint8_t scratch[16];
  void *p = scratch;
  n = 16;
  // The pointer goes in as the caller's buffer and comes back changed when the bytes can be used
  // where they lie. Bytes 2000 to 2015 are all in the third segment, so nothing needs copying.
  h.proc->fread(ctx, &h, 2000, &p, &n);
  EXPECT_NE(p, static_cast<void *>(scratch));
  EXPECT_EQ(memcmp(p, ref.data() + 2000, 16), 0);
  kghssgfr(ctx, &a, nullptr, "bytes");
}

TEST_F(Kghs, DataStreamDefaultsKeepTheLimit) {
  uint8_t mem[200] = {};
  kghsbcadata d;
  kghshdl h;
  kghsbcainit(&h, &d, mem, 200, 200);
  h.flags = KGHSHDL_LIMITED;
  h.limit = 100;
  h.pos = 90;
  // A skip of 11 from 90 would end at 101, past the limit, and leaves the position alone instead
  // of going part of the way. The read after it is cut to 10. The array itself holds 200 bytes, so
  // both stops come from the limit.
  EXPECT_EQ(h.proc->dsskip(ctx, &h, 11), 2);
  EXPECT_EQ(h.pos, 90u);
  uint8_t out[50];
  uint32_t n = 50;
  EXPECT_EQ(h.proc->dsread(ctx, &h, out, &n), 0);
  EXPECT_EQ(n, 10u);
  n = 1;
  EXPECT_EQ(h.proc->dsread(ctx, &h, out, &n), 2);
}

// Converting writes and reads through small buffers: multi-byte characters
// are split at every buffer boundary and still arrive whole.
TEST_F(Kghs, ConversionAcrossBufferBoundaries) {
  // The literal is broken after \x9f because a hex escape takes in all hex digits that follow, and
  // the e would become part of it. The text has characters of two, three and four bytes; the
  // smallest buffer size, 4, just holds the longest.
  const std::string utf8 = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac 10, \xf0\x9f\x98\x80 ok \xe2\x82\xac\xe2\x82\xac.";
  for (uint32_t bufsz : {4u, 5u, 7u, 64u}) {
    for (uint32_t piece : {1u, 2u, 3u, 5u}) {
      // UTF8 -> UTF8 written in pieces that split characters.
      uint8_t mem[256] = {};
      kghsbcadata d;
      kghshdl under;
      kghsbcainit(&under, &d, mem, sizeof mem, 0);
      kghscbchdl w;
      kghscbcss2c(ctx, &w, heap, &under, bufsz, LX_UTF8, LX_UTF8, nullptr, nullptr);
      // kghscbcss2c copied the handle: write through its own data stream.
      for (size_t at = 0; at < utf8.size(); at += piece) {
        uint32_t n = uint32_t(std::min<size_t>(piece, utf8.size() - at));
        ASSERT_EQ(w.proc->write(ctx, &w, utf8.data() + at, &n, nullptr), 0) << bufsz << "/" << piece;
        ASSERT_EQ(n, std::min<size_t>(piece, utf8.size() - at));
      }
      // Up to here converted text may still sit in the stream's own buffer. The copied handle
      // still points at d, so after the flush d.len counts the bytes that reached the array.
      ASSERT_EQ(w.proc->flush(ctx, &w), 0);
      ASSERT_EQ(std::string(reinterpret_cast<char *>(mem), d.len), utf8) << bufsz << "/" << piece;

      // Read back as US7ASCII in small pieces: non-ASCII becomes '?'.
      kghscbchdl r;
      kghsbcadata d2;
      kghshdl src;
      kghsbcainit(&src, &d2, mem, sizeof mem, d.len);
      kghscbcss2c(ctx, &r, heap, &src, bufsz, LX_UTF8, LX_US7ASCII, nullptr, nullptr);
      std::string got;
      for (;;) {
        char out[8];
        uint32_t n = piece;
        int st = r.proc->read(ctx, &r, out, &n, nullptr);
        // Appended before the status check, as in the last call text and end status may come
        // together.
        got.append(out, n);
        if (st != 0) {
          EXPECT_EQ(st, 2);
          break;
        }
        // Status 0 with no bytes would make this loop run forever, so it fails the test instead.
        ASSERT_GT(n, 0u);
      }
      // Each character gives one question mark whatever its length: the four-byte one yields a
      // single mark, not four.
      EXPECT_EQ(got, "Gr??e ? 10, ? ok ??.") << bufsz << "/" << piece;
    }
  }
}

TEST_F(Kghs, ConversionCharacterLimitByteOrderMarkAndCopy) {
  const std::string text = "\xef\xbb\xbf" "a\xc3\xa9z\xe2\x82\xac!";
  uint8_t mem[64];
  memcpy(mem, text.data(), text.size());
  kghsbcadata d;
  kghshdl src;
  kghsbcainit(&src, &d, mem, sizeof mem, uint32_t(text.size()));
  kghscbchdl r;
  kghscbcss2c(ctx, &r, heap, &src, 16, LX_UTF8, LX_UTF8, nullptr, nullptr);
  char out[32];
  // The read is bounded by bytes and by characters, and the character limit wins here: 3
  // characters come back as 4 bytes, since the middle one takes two. The mark counts towards
  // neither.
  uint32_t n = sizeof out, chars = 3;
  EXPECT_EQ(r.proc->read(ctx, &r, out, &n, &chars), 0);
  EXPECT_EQ(std::string(out, n), "a\xc3\xa9z");  // the mark is skipped
  EXPECT_EQ(chars, 3u);

  // Copy the rest between two conversion streams with the same target.
  uint8_t dst[64] = {};
  kghsbcadata dd;
  kghshdl dh;
  kghsbcainit(&dh, &dd, dst, sizeof dst, 0);
  kghscbchdl w;
  kghscbcss2c(ctx, &w, heap, &dh, 16, LX_UTF8, LX_UTF8, nullptr, nullptr);
  uint32_t count = 10;
  // The count is in characters. Ten are asked for but only two are left in the source, four bytes
  // in all, so the copy ends early with status 0.
  EXPECT_EQ(w.proc->copy(ctx, &w, &r, &count), 0);
  EXPECT_EQ(count, 2u);
  w.proc->flush(ctx, &w);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(dst), dd.len), "\xe2\x82\xac!");
  kghscbchdl a7;
  kghscbcss2c(ctx, &a7, heap, &dh, 16, LX_UTF8, LX_US7ASCII, nullptr, nullptr);
  EXPECT_EQ(internalError([&] {
              uint32_t c = 1;
              // The source now converts to a different character set than the target stream, and
              // the copy raises instead of converting again.
              w.proc->copy(ctx, &w, &a7, &c);
            }),
            "kghscbccopy1");
}

TEST_F(Kghs, SequentialConversionProviderChecksPositions) {
  uint8_t mem[64] = {};
  kghshdl dh{&kghscaproc, mem, 0, 0, 0};
  kghshdl cc;
  kghsccinit(ctx, &cc, heap, &dh, 16, LX_US7ASCII, LX_US7ASCII, nullptr, nullptr);
  uint32_t n = 5;
  EXPECT_EQ(cc.proc->write(ctx, &cc, 0, "hello", &n), 0);
  n = 6;
  // Each write has to continue where the last one ended, so this one must give 5. After it the
  // next valid offset is 11, which is why the write at 3 raises.
  EXPECT_EQ(cc.proc->write(ctx, &cc, 5, " world", &n), 0);
  EXPECT_EQ(cc.proc->flush(ctx, &cc), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(mem)), "hello world");
  EXPECT_EQ(internalError([&] {
              uint32_t k = 1;
              cc.proc->write(ctx, &cc, 3, "x", &k);
            }),
            "kghsccwrite1");
  EXPECT_EQ(internalError([&] {
              char b[4];
              uint32_t k = 1;
              cc.proc->read(ctx, &cc, 7, b, &k);
            }),
            "kghsccread1");
  char b[16];
  n = 11;
  // Reading from 0 is accepted although the writes have reached 11, so a read is not held to the
  // position of the writes. The read at 7 raised because no read had led up to it.
  EXPECT_EQ(cc.proc->read(ctx, &cc, 0, b, &n), 0);
  EXPECT_EQ(std::string(b, n), "hello world");
  void *addr;
  uint32_t avail;
  // A conversion has no bytes in place to point at, so the request for an address is refused.
  EXPECT_EQ(cc.proc->gptr(ctx, &cc, 0, &avail, &addr), 3);
}

}  // namespace

#include "kernel/kghssc.h"

namespace {

// A conversion stream writing into a stream cache through the cache's
// provider form; the text is converted on the way.
TEST_F(Kghs, ConversionIntoAStreamCache) {
  streamtest::Recorder r;
  std::vector<uint8_t> buf(8);
  kghsscStreamCache c;
  kghsscInitStreamCache(ctx, &c, &r.hdr, buf.data(), 8, KGHSSC_F_WRITE);
  kghshdl prov{&kghssc_convproc, &c, 0, 0, 0};
  EXPECT_EQ(prov.proc->type(ctx, &prov), 9);
  // The provider form has no data-stream slots: the conversion writes at
  // offsets, which the cache ignores.
  kghshdl cc;
  kghsccinit(ctx, &cc, heap, &prov, 5, LX_UTF8, LX_US7ASCII, nullptr, nullptr);
  const std::string text = "caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e";
  uint32_t n = uint32_t(text.size());
  EXPECT_EQ(cc.proc->write(ctx, &cc, 0, text.data(), &n), 0);
  // The order matters: the flush moves the last converted text from the conversion's 5-byte buffer
  // into the cache, and closing the cache then passes it on to the recorder. The 17 characters are
  // more than either buffer holds.
  EXPECT_EQ(cc.proc->flush(ctx, &cc), 0);
  kghssc_close(ctx, &c.hdr);
  EXPECT_EQ(r.text(), "caf? cr?me br?l?e");

  // copy from a provider into the cache; a read cache refuses it.
  uint8_t src[] = "0123456789";
  kghshdl sh{&kghscaproc, src, 0, 0, 0};
  streamtest::Recorder r2;
  // The provider handle points at the cache struct, so setting the struct up again is enough and
  // the handle stays usable.
  kghsscInitStreamCache(ctx, &c, &r2.hdr, buf.data(), 8, KGHSSC_F_WRITE);
  uint32_t k = 10;
  EXPECT_EQ(prov.proc->copy(ctx, &prov, 0, &sh, 0, &k), 0);
  EXPECT_EQ(k, 10u);
  kghssc_close(ctx, &c.hdr);
  EXPECT_EQ(r2.text(), "0123456789");
  // Without the write flag the cache is a read cache, and the same copy now returns 3.
  kghsscInitStreamCache(ctx, &c, &r2.hdr, buf.data(), 8, 0);
  k = 1;
  EXPECT_EQ(prov.proc->copy(ctx, &prov, 0, &sh, 0, &k), 3);
}

}  // namespace
