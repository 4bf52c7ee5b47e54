/*
 * Exercises the compact stream, which keeps its data in a linked chain of elements that grows as
 * it is written or as a seek goes past the end. While a stream is being written, the element being
 * filled uses a buffer inside the descriptor. Ending the stream moves that part out and returns a
 * chain that stands alone, which can then be extracted from, flattened, copied, dumped or opened
 * again as a fixed stream. The last test starts a separate program, because it depends on what
 * that program was linked with.
 */
#include "qt_paths.h"
#include "kernel/kghsc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kgh_host.h"
#include "support/testutil.h"
#include "stream_util.h"

namespace {

using kghtest::Host;

class Kghsc : public ::testing::Test {
 protected:
  Host host;
  kgsmp *ctx = host.ctx();
  kghds *heap = host.SubHeap(host.top(), 8192, "compact test");

  // Lists the element sizes in chain order, so one comparison checks both the number of elements
  // and how the data is divided; an empty chain gives an empty list.
  std::vector<uint32_t> sizes(const kghscDataElem *e) {
    std::vector<uint32_t> v;
    for (; e; e = e->next) v.push_back(e->size);
    return v;
  }
  std::string internalError(const std::function<void()> &f) { return kghtest::InternalError(ctx, f); }
};

TEST_F(Kghsc, InitClampsTheElementSize) {
  kghsc_compact_stream d;
  // An element size of 0 selects 1000, which is also the upper bound, as 5000 is cut to it; 10 is
  // raised to 22. The first element exists right after init, with its data in the descriptor.
  kghscInit(ctx, &d, nullptr, 0, heap, 0, KGHSC_CREATE);
  EXPECT_EQ(d.cap, 1000);
  EXPECT_EQ(d.len, 0);
  EXPECT_EQ(d.first->data, d.work);
  kghscInit(ctx, &d, nullptr, 0, heap, 10, KGHSC_CREATE);
  EXPECT_EQ(d.elsize, 22);
  kghscInit(ctx, &d, nullptr, 0, heap, 5000, KGHSC_CREATE);
  EXPECT_EQ(d.elsize, 1000);
  EXPECT_EQ(internalError([&] { kghscInit(ctx, &d, nullptr, 0, nullptr, 0, 0); }), "kghscInit:1");
}

TEST_F(Kghsc, WriteEndTrimsAndReadStopsAtTheEnd) {
  kghsc_compact_stream d;
  kghscInit(ctx, &d, nullptr, 0, heap, 1000, KGHSC_CREATE | KGHSC_FREEABLE);
  std::vector<uint8_t> data = streamtest::pattern(2500);
  uint32_t n = 2500;
  EXPECT_EQ(kghscWrite(ctx, &d.hdr, &n, data.data()), 0);
  // 2500 bytes need three elements of 1000. The filled ones have their own memory and only the
  // last still uses the descriptor's buffer. Capacity counts whole elements, 3000, while the
  // length counts the bytes written.
  EXPECT_EQ(sizes(d.first), std::vector<uint32_t>({1000, 1000, 1000}));
  EXPECT_NE(d.first->data, d.work);
  EXPECT_EQ(d.first->next->next->data, d.work);
  EXPECT_EQ(d.cap, 3000);
  EXPECT_EQ(d.len, 2500);
  // Read back from the start; the end shows as a zero count with status 0.
  EXPECT_EQ(kghscSeek(ctx, &d.hdr, 0, 2), 0);
  std::vector<uint8_t> back(4000);
  n = 4000;
  EXPECT_EQ(kghscRead(ctx, &d.hdr, &n, back.data()), 0);
  ASSERT_EQ(n, 2500u);
  EXPECT_EQ(memcmp(back.data(), data.data(), 2500), 0);
  n = 10;
  EXPECT_EQ(kghscRead(ctx, &d.hdr, &n, back.data()), 0);
  EXPECT_EQ(n, 0u);

  kghscDataElem *first = nullptr;
  int32_t len = 0, cap = 0;
  // Trims the last element from 1000 to 500 bytes, so that capacity and length agree, and moves
  // its data out of the descriptor. The loop below checks that no element still points there.
  kghscEnd(ctx, &d, 0, &first, &len, &cap);
  EXPECT_EQ(sizes(first), std::vector<uint32_t>({1000, 1000, 500}));
  EXPECT_EQ(cap, 2500);
  EXPECT_EQ(len, 2500);
  for (const kghscDataElem *e = first; e; e = e->next) EXPECT_NE(e->data, d.work);
  // The chain outlives the descriptor.
  memset(&d, 0xAB, sizeof d);
  void *dst = nullptr;
  // Bytes 990 to 1009 take ten from the first element and ten from the second, so the extract has
  // to join them.
  kghscExtractData(ctx, first, 990, 20, heap, 0, &dst);
  EXPECT_EQ(memcmp(dst, data.data() + 990, 20), 0);
  uint32_t ulen = 0;
  int allocated = 0;
  // A chain of several elements is joined in new memory, and the flag tells the caller to free it.
  // A single element, as in the second call, is returned in place with the flag at 0 and must not
  // be freed.
  void *flat = kghscUnsegmentData(ctx, first, &ulen, &allocated);
  EXPECT_EQ(ulen, 2500u);
  EXPECT_EQ(allocated, 1);
  EXPECT_EQ(memcmp(flat, data.data(), 2500), 0);
  kghstack_free(ctx, flat);
  flat = kghscUnsegmentData(ctx, first->next->next, &ulen, &allocated);
  EXPECT_EQ(allocated, 0);
  EXPECT_EQ(ulen, 500u);
  EXPECT_EQ(flat, first->next->next->data);

  kghscDataElem *copy = nullptr;
  kghscCopyData(ctx, first, heap, 0, &copy);
  EXPECT_EQ(sizes(copy), sizes(first));
  EXPECT_NE(copy->data, first->data);
  EXPECT_EQ(memcmp(copy->next->data, data.data() + 1000, 1000), 0);
}

TEST_F(Kghsc, SeekPastTheEndExtendsAndFixedStreamsRefuseWrites) {
  kghsc_compact_stream d;
  kghscInit(ctx, &d, nullptr, 0, heap, 0, KGHSC_CREATE);
  std::vector<uint8_t> data(2500, 'w');
  uint32_t n = 2500;
  kghscWrite(ctx, &d.hdr, &n, data.data());
  // On a stream that can grow, a seek past the end is not an error: the length rises from 2500 to
  // 5000.
  EXPECT_EQ(kghscSeek(ctx, &d.hdr, 5000, 2), 0);
  EXPECT_GT(d.cap, 5000);
  EXPECT_EQ(d.len, 5000);
  EXPECT_EQ(kghscSeek(ctx, &d.hdr, -1, 2), 2);

  kghscDataElem *first;
  kghscEnd(ctx, &d, 0, &first, nullptr, nullptr);
  kghsc_compact_stream f;
  // A length of -1 leaves init to find it from the chain, here 5000.
  kghscInit(ctx, &f, first, -1, heap, 0, KGHSC_FIXED);
  EXPECT_EQ(f.len, 5000);
  EXPECT_EQ(internalError([&] {
              uint32_t k = 1;
              kghscWrite(ctx, &f.hdr, &k, "x");
            }),
            "kghscWrite:1");
  EXPECT_EQ(kghscSeek(ctx, &f.hdr, 6000, 2), 2);
  // On a fixed stream the last position a seek accepts is 4999, the last byte. Reading that byte
  // still moves the position to 5000, where a request for a pointer returns 2.
  EXPECT_EQ(kghscSeek(ctx, &f.hdr, 5000, 2), 2);
  EXPECT_EQ(kghscSeek(ctx, &f.hdr, 4999, 2), 0);
  void *addr;
  uint32_t len;
  EXPECT_EQ(kghscGetPtr(ctx, &f.hdr, &addr, &len), 0);
  EXPECT_EQ(len, 1u);
  char c;
  uint32_t one = 1;
  kghscRead(ctx, &f.hdr, &one, &c);
  EXPECT_EQ(f.pos, 5000);
  EXPECT_EQ(kghscGetPtr(ctx, &f.hdr, &addr, &len), 2);
}

TEST_F(Kghsc, CopyStreamAppendsAndKeepsTheSourcePosition) {
  kghsc_compact_stream a, b;
  kghscInit(ctx, &a, nullptr, 0, heap, 100, KGHSC_CREATE);
  kghscInit(ctx, &b, nullptr, 0, heap, 0, KGHSC_CREATE | KGHSC_EMBEDDED);
  // With this flag the first element's record is part of the descriptor as well.
  EXPECT_EQ(b.first, &b.embedded);
  std::vector<uint8_t> data = streamtest::pattern(3333);
  uint32_t n = 3333;
  kghscWrite(ctx, &a.hdr, &n, data.data());
  kghscSeek(ctx, &a.hdr, 17, 2);
  n = 5;
  kghscWrite(ctx, &b.hdr, &n, "head:");
  // Copies the whole source even though it stands at 17, and appends at the target's end: 5 + 3333
  // = 3338 bytes. The source's position is put back afterwards.
  kghscCopyStream(ctx, &b, &a);
  EXPECT_EQ(a.pos, 17);
  EXPECT_EQ(b.len, 3338);
  kghscSeek(ctx, &b.hdr, 5, 2);
  std::vector<uint8_t> back(3333);
  n = 3333;
  kghscRead(ctx, &b.hdr, &n, back.data());
  EXPECT_EQ(n, 3333u);
  EXPECT_EQ(back, data);
  // The default read-into ends on the compact stream's empty read.
  streamtest::Recorder r;
  kghscSeek(ctx, &a.hdr, 3000, 2);
  // Far more than is left: from 3000 only 333 of the 3333 bytes remain, and the count comes back
  // as that.
  n = 100000;
  EXPECT_EQ(a.hdr.cbk->readinto(ctx, &a.hdr, &n, &r.hdr), 0);
  EXPECT_EQ(n, 333u);
}

TEST_F(Kghsc, DumpDataPrintsLinesOf20) {
  kghsc_compact_stream d;
  kghscInit(ctx, &d, nullptr, 0, heap, 0, KGHSC_CREATE);
  uint32_t n = 25;
  kghscWrite(ctx, &d.hdr, &n, "ABCDEFGHIJKLMNOPQRSTUVW\001Z");
  kghscDataElem *first;
  kghscEnd(ctx, &d, 0, &first, nullptr, nullptr);
  host.ClearTrace();
  kghscDumpData(ctx, nullptr, first, 0, 25);
  std::string want = " \n \nDumping stream from 0 to 25\n----------------------------------\n \n0000: ";
  for (int i = 0; i < 20; ++i) want += " " + std::to_string(65 + i) + " ";
  want += "   ABCDEFGHIJKLMNOPQRST\n0020:  85  86  87   1  90 ";
  // The second line has five values, so 15 blank cells of four characters keep the text column in
  // place. The byte with value 1 shows as a dot there.
  for (int i = 0; i < 15; ++i) want += "    ";
  want += "   UVW.Z\n";
  EXPECT_EQ(host.trace(), want);
}

}  // namespace

// A program that links the runtime without the compiler utilities: an
// identifier extract raises instead of handing back a plain buffer.
TEST(CompactStream, IdentifierExtractWithoutTheCompilerUtilitiesRaises) {
  qt::TempDir dir;
  qt::RunResult r = qt::run({std::string(QUILL_FIXTURE_DIR) + "/kghsc_noidn"}, {}, dir.path());
  ASSERT_NE(r.out, "linked\n") << "the fixture must link without the compiler utilities";
  // The raise is expected in the program's output and not as a failed exit: it has to report the
  // error and still end with status 0.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("(kghscExtractData:noidn)"), std::string::npos) << r.out;
}
