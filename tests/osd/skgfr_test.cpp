// Disk-file layer: context, I/O options, limits, the header block in both
// layouts, and the dumps.
#include <signal.h>
#include <sys/resource.h>

#include "skgfr_fixture.h"

using namespace skgfrtest;

namespace {

// Copies the bytes, so an offset need not suit the alignment of the type. The value is in the byte
// order of the host, which the expected numbers take to be little-endian.
uint32_t w32(const void *b, size_t off) {
  uint32_t v;
  memcpy(&v, static_cast<const uint8_t *>(b) + off, 4);
  return v;
}
uint16_t w16(const void *b, size_t off) {
  uint16_t v;
  memcpy(&v, static_cast<const uint8_t *>(b) + off, 2);
  return v;
}

TEST(SkgfrContext, InitWithoutHostUsesDefaults) {
  skgfrctx ctx;
  // Filled with a nonzero pattern so that a field the initialisation leaves out cannot pass as
  // zero.
  memset(&ctx, 0xab, sizeof ctx);
  skgfrpost post{};
  slerc se{};
  skgfrpini(&se, &ctx, &post, 0x1234, nullptr, nullptr);
  EXPECT_EQ(se.slercoer, 0);
  EXPECT_EQ(post.pid, uint32_t(getpid()));
  EXPECT_EQ(post.word, 0x1234u);
  EXPECT_EQ(ctx.maxopen, -1);
  EXPECT_EQ(ctx.nopen, 0);
  EXPECT_EQ(ctx.fdspare, -1);
  EXPECT_EQ(ctx.fddir, nullptr);  // no host: no descriptor dump
  // Compared as a whole and not through a mask: request checking is on by default and no other
  // flag may be left from the pattern.
  EXPECT_EQ(ctx.flags, uint32_t(SKGFR_CHKREQ));
  // The lists are circular, so an empty one has a head that points to itself. A null pointer here
  // would break the first insertion.
  EXPECT_EQ(ctx.donelist.next, &ctx.donelist);
  EXPECT_EQ(ctx.syncdone.prev, &ctx.syncdone);
  EXPECT_EQ(ctx.aioctx, nullptr);
  struct rlimit rl;
  getrlimit(RLIMIT_FSIZE, &rl);
  if (rl.rlim_cur == RLIM_INFINITY) {
    EXPECT_EQ(ctx.limfsiz, ~uint64_t(0));
  }
  // A blocked wait must be interruptible: SIGWINCH without SA_RESTART.
  struct sigaction sa;
  ASSERT_EQ(sigaction(SIGWINCH, nullptr, &sa), 0);
  EXPECT_FALSE(sa.sa_flags & SA_RESTART);
  EXPECT_EQ(skgfrpdstry(&ctx), 0);
}

TEST(SkgfrContext, ParametersSetClusterListIoAndChecks) {
  struct Case {
    std::map<std::string, int64_t> nums;
    // Bits that must be on and bits that must be off afterwards. Bits in neither mask are not
    // judged. Request checking stays on when its parameter is absent, and an explicit 0 turns it
    // off.
    uint32_t set, clear;
  } cases[] = {
      {{}, SKGFR_CHKREQ, SKGFR_CLUSTER | SKGFR_LISTIO},
      {{{"cluster_database", 1}, {"_enable_list_io", 1}}, SKGFR_CLUSTER | SKGFR_LISTIO | SKGFR_CHKREQ, 0},
      {{{"_check_block_after_checksum", 0}}, 0, SKGFR_CHKREQ | SKGFR_CLUSTER},
  };
  for (auto &c : cases) {
    Host host;
    host.nums = c.nums;
    skgcb cb = makecb();
    skgfrctx ctx;
    skgfrpost post;
    slerc se{};
    skgfrpini(&se, &ctx, &post, 0, &cb, reinterpret_cast<skgcbctx *>(&host));
    EXPECT_EQ(se.slercoer, 0);
    EXPECT_EQ(ctx.flags & c.set, c.set);
    EXPECT_EQ(ctx.flags & c.clear, 0u);
    EXPECT_NE(ctx.fddir, nullptr);
    EXPECT_EQ(skgfrpdstry(&ctx), 0);
  }
}

TEST(SkgfrContext, OpenFilesLimitGivesFortyPercent) {
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  for (rlim_t soft : {rlim_t(1024), rlim_t(65536)}) {
    // The soft limit cannot be set above the hard one, so a value the machine does not allow is
    // left out.
    if (soft > old.rlim_max) continue;
    struct rlimit rl = {soft, old.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    skgfrctx ctx;
    skgfrpost post;
    slerc se{};
    skgfrpini(&se, &ctx, &post, 0, nullptr, nullptr);
    // The product is cut and not rounded: 1024 * 0.4 = 409.6 gives 409, and 65536 * 0.4 = 26214.4
    // gives 26214.
    EXPECT_EQ(ctx.fdsoft, soft == 1024 ? 409 : 26214);
  }
  // Raising the soft limit: maxopen is the hard limit less 32.
  skgfrctx ctx;
  skgfrpost post;
  slerc se{};
  skgfrpini(&se, &ctx, &post, 0, nullptr, nullptr);
  // The requested 100 does not appear in the result: the call raises the soft limit to the hard
  // one and keeps 32 descriptors back.
  EXPECT_EQ(skgfrofl(&se, &ctx, 100), int32_t(old.rlim_max - 32));
  EXPECT_EQ(ctx.maxopen, int32_t(old.rlim_max - 32));
  // The field has 16 bits, and the expectation wraps in the same way. A hard limit of 1048576
  // gives 419430, of which 26214 remains.
  EXPECT_EQ(ctx.fdsoft, uint16_t(uint64_t(double(old.rlim_max) * 0.4)));
  setrlimit(RLIMIT_NOFILE, &old);
}

TEST(SkgfrContext, FileSizeLimitStoredAsUnlimitedOrUnchanged) {
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct Case {
    rlim_t soft;
    // The largest 32-bit value counts as unlimited just like RLIM_INFINITY. The value one above
    // it, 1 << 32, is a real limit and is stored unchanged.
    uint64_t want;
  } cases[] = {{0xFFFFFFFF, ~uint64_t(0)}, {RLIM_INFINITY, ~uint64_t(0)}, {rlim_t(1) << 32, uint64_t(1) << 32}};
  for (auto &c : cases) {
    if (old.rlim_max != RLIM_INFINITY && c.soft > old.rlim_max) continue;
    struct rlimit rl = {c.soft, old.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &rl), 0);
    skgfrctx ctx;
    skgfrpost post;
    slerc se{};
    skgfrpini(&se, &ctx, &post, 0, nullptr, nullptr);
    // Put back before the comparison, so that the lowered limit does not apply to output of the
    // test itself. The hard limit was left as it was, which lets an ordinary process raise the
    // soft one again.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(ctx.limfsiz, c.want) << c.soft;
  }
}

// The letters s, a and d select the mode in either case; text starting otherwise selects none.
// Both bits are set before each call, so the test also shows that a mode which lacks a bit clears
// it.
TEST(SkgfrContext, IoModeFromFirstLetter) {
  struct Case {
    const char *text;
    uint32_t bits;
  } cases[] = {{"setall", SKGFR_ASYNC | SKGFR_DIRECT}, {"SetAll", SKGFR_ASYNC | SKGFR_DIRECT},
               {"asynch", SKGFR_ASYNC}, {"Asynch", SKGFR_ASYNC}, {"directio", SKGFR_DIRECT},
               {"DIRECTIO", SKGFR_DIRECT}, {"none", 0}, {"", 0}, {"xyz", 0}};
  for (auto &c : cases) {
    // Through the parameter at system initialisation...
    Host host;
    host.texts["filesystemio_options"] = c.text;
    skgcb cb = makecb();
    skgfrctx ctx;
    skgfrpost post;
    slerc se{};
    skgfrpini(&se, &ctx, &post, 0, &cb, reinterpret_cast<skgcbctx *>(&host));
    ctx.flags |= SKGFR_ASYNC | SKGFR_DIRECT;
    skgfrsini(&se, &ctx, &post, 0, 0, 0);
    EXPECT_EQ(ctx.flags & (SKGFR_ASYNC | SKGFR_DIRECT), c.bits) << c.text;
    // ...and through the explicit setter.
    ctx.flags |= SKGFR_ASYNC | SKGFR_DIRECT;
    // A leftover error code, to show that the setter resets the error record on success.
    se.slercoer = 5;
    skgfrsetioparam(&se, &ctx, c.text);
    EXPECT_EQ(se.slercoer, 0);
    EXPECT_EQ(ctx.flags & (SKGFR_ASYNC | SKGFR_DIRECT), c.bits) << c.text;
    skgfrpdstry(&ctx);
  }
}

TEST(SkgfrContext, SystemInitFlags) {
  Host host;
  skgcb cb = makecb();
  skgfrctx ctx;
  skgfrpost post;
  slerc se{};
  skgfrpini(&se, &ctx, &post, 0, &cb, reinterpret_cast<skgcbctx *>(&host));
  // An unknown parameter gives neither async nor direct.
  ctx.flags |= SKGFR_ASYNC;
  // Bit 1 switches tracing on or off with each call, while bits 2, 4 and 8 can add their flags but
  // not remove them. The second call, with 0, shows the difference.
  skgfrsini(&se, &ctx, &post, 1 | 2 | 4 | 8, 0, 0);
  EXPECT_EQ(ctx.flags & (SKGFR_TRACE | SKGFR_NOBLKWORD | SKGFR_SYNCREDO | SKGFR_FLAG8),
            uint32_t(SKGFR_TRACE | SKGFR_NOBLKWORD | SKGFR_SYNCREDO | SKGFR_FLAG8));
  EXPECT_EQ(ctx.flags & (SKGFR_ASYNC | SKGFR_DIRECT), 0u);
  skgfrsini(&se, &ctx, &post, 0, 0, 0);
  EXPECT_EQ(ctx.flags & SKGFR_TRACE, 0u);
  EXPECT_TRUE(ctx.flags & SKGFR_SYNCREDO);  // the 2, 4 and 8 bits are only ever set
  skgfrpdstry(&ctx);

  // Without a parameter lookup: only the 2/4/8 bits change.
  skgcb nop = makecb(false);
  skgfrpini(&se, &ctx, &post, 0, &nop, reinterpret_cast<skgcbctx *>(&host));
  ctx.flags |= SKGFR_TRACE | SKGFR_DIRECT;
  // The parameter lookup is missing from this table. Tracing and the I/O mode therefore keep their
  // values although bit 1 is not passed; bit 2 still takes effect.
  skgfrsini(&se, &ctx, &post, 2, 0, 0);
  EXPECT_EQ(ctx.flags & (SKGFR_TRACE | SKGFR_DIRECT | SKGFR_NOBLKWORD),
            uint32_t(SKGFR_TRACE | SKGFR_DIRECT | SKGFR_NOBLKWORD));
  skgfrpdstry(&ctx);
}

TEST(SkgfrContext, SmallAnswers) {
  EXPECT_EQ(skgfrgsz(1), sizeof(skgfiov));
  EXPECT_EQ(skgfrgsz(2), 588u);
  EXPECT_EQ(skgfrgsz(3), sizeof(skgfiosb));
  // Selectors outside 1 to 3 give size 0 and no error, so a caller has to check for 0 before
  // allocating.
  EXPECT_EQ(skgfrgsz(0), 0u);
  EXPECT_EQ(skgfrgsz(4), 0u);
  EXPECT_EQ(skgfrqib(0, 1), 1);
  EXPECT_EQ(skgfrqib(0, 2), 1);
  EXPECT_EQ(skgfrqib(0, 3), 0);
  EXPECT_EQ(skgfrcan(1, 2), 1);
  // Preset to 9 so that the zero written by the call can be told from an untouched word.
  uint32_t w = 9;
  EXPECT_EQ(skgfgmsn(&w), 0);
  EXPECT_EQ(w, 0u);
  w = 9;
  skgfrfms(&w);
  EXPECT_EQ(w, 0u);

  std::vector<std::string> got;
  auto alloc = [](void *actx, size_t n) -> void * {
    auto *v = static_cast<std::vector<std::string> *>(actx);
    v->push_back(std::string(n, '\0'));
    return v->back().data();
  };
  char *text = nullptr;
  uint32_t len = 0;
  // The callback returns a pointer into a string held by the vector. A short string may keep its
  // characters inside the object itself, so growth of the vector would move them and leave text
  // dangling.
  got.reserve(2);
  EXPECT_EQ(skgfrioparamcb(0, &text, &len, 0, alloc, &got), 0);
  EXPECT_STREQ(text, "none");
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(got.back().size(), 6u);
  auto none = [](void *, size_t) -> void * { return nullptr; };
  // An allocator that returns null makes the call fail with 1.
  EXPECT_EQ(skgfrioparamcb(0, &text, &len, 0, none, nullptr), 1);
}

TEST_F(DiskFile, PostInterruptsOwnProcessHarmlessly) {
  se.slercoer = 3;
  skgfrpst(&se, 0, &post);  // SIGWINCH to ourselves: the handler does nothing
  EXPECT_EQ(se.slercoer, 0);
  // A zeroed post names no process. Posting to it must still finish without an error.
  skgfrpost none{};
  skgfrpst(&se, 0, &none);
  EXPECT_EQ(se.slercoer, 0);
}

TEST_F(DiskFile, AsyncLimitSetChangeAndRelease) {
  int32_t out = -1;
  skgfrsaiolmt(&se, &ctx, 64, &out);
  ASSERT_EQ(se.slercoer, 0);
  EXPECT_EQ(out, 64);
  EXPECT_NE(ctx.aioctx, nullptr);
  EXPECT_EQ(ctx.flags & (SKGFR_AIOREADY | SKGFR_LISTIO), uint32_t(SKGFR_AIOREADY | SKGFR_LISTIO));
  io_context_t first = ctx.aioctx;
  // Setting the limit already in force must keep the same kernel context; building a new one would
  // lose whatever the old one had in flight.
  skgfrsaiolmt(&se, &ctx, 64, &out);  // same limit: untouched
  EXPECT_EQ(out, 64);
  EXPECT_EQ(ctx.aioctx, first);
  // Two pending requests are pretended. The change is refused with 27090, the second detail word
  // gives the pending count, and the result is 0 while the stored limit and the context remain as
  // they were.
  ctx.aiopend = 2;  // requests in flight: no change
  skgfrsaiolmt(&se, &ctx, 32, &out);
  EXPECT_EQ(se.slercoer, 27090);
  EXPECT_EQ(se.slercose[0], 1u);
  EXPECT_EQ(se.slercose[1], 2u);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(ctx.aioctx, first);
  EXPECT_EQ(ctx.aiolimit, 64);
  ctx.aiopend = 0;
  // Limit 0 releases the kernel context and takes back both flags. The pending count has to be 0
  // by now, or the call would be refused like the one before.
  skgfrsaiolmt(&se, &ctx, 0, &out);
  EXPECT_EQ(se.slercoer, 0);
  EXPECT_EQ(ctx.aioctx, nullptr);
  EXPECT_EQ(ctx.flags & (SKGFR_AIOREADY | SKGFR_LISTIO), 0u);
  EXPECT_EQ(ctx.aiolimit, 0);
}

// ---- header block ----

// A host and a context that calls it, with no process set-up: the header
// block needs no more.
class SkgfrHeader : public ::testing::Test {
 protected:
  Host host;
  skgcb cb = makecb();
  skgfrctx ctx{};
  slerc se{};

  void SetUp() override {
    g_host = &host;
    ctx.cbk = &cb;
    ctx.cbctx = reinterpret_cast<skgcbctx *>(&host);
  }
  // The host is a member of the fixture and ends with it, so the global pointer is cleared before
  // it can dangle.
  void TearDown() override { g_host = nullptr; }
};

TEST_F(SkgfrHeader, FilledCurrentLayoutByteImage) {
  std::vector<uint8_t> blk(8192, 0);
  // The caller places the mode word at offset 32 beforehand. Filling the header must keep it, and
  // the expected image contains it.
  sskgfr_put32(blk.data(), 32, 0x81b0);
  skgfrfhblk(&se, &ctx, blk.data(), 100, 8192, SKGF_FT_REPOSITORY);
  EXPECT_EQ(se.slercoer, 0);
  // The fixed 44 bytes, little-endian host.
  const uint8_t want[44] = {0x00, 0xa2, 0, 0, 0x00, 0x00, 0xc0, 0xff, 0, 0, 0, 0, 0, 0, 0, 0,
                            0xFF, 0xFF, 0, 0, 0x00, 0x20, 0, 0, 100, 0, 0, 0, 0x7d, 0x7c, 0x7b, 0x7a,
                            0xb0, 0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> expect(want, want + 44);
  expect.resize(8192, 0);
  // Bytes 16 and 17 hold the checksum. It is computed over the whole block with these two bytes at
  // zero and then stored low byte first.
  expect[16] = expect[17] = 0;
  uint16_t ck = hostbhxor(expect.data(), 8192);
  expect[16] = uint8_t(ck);
  expect[17] = uint8_t(ck >> 8);
  EXPECT_EQ(blk, expect);
  EXPECT_EQ(skgfrchkhdr0(0, blk.data(), blk.size()), 1);
  skgfrhb10 h;
  memcpy(&h, blk.data(), sizeof h);
  EXPECT_EQ(h.nblocks, 100u);
  EXPECT_EQ(h.magic, uint32_t(SKGFR_MAGIC));
  g_host = nullptr;
}

TEST_F(SkgfrHeader, FormatCodesAndOldLayout) {
  // For the seven powers of two from 512 to 32768 the code starts at 0x22 and grows by 0x20 with
  // each doubling, so 8192, four doublings on, has 0xa2. A size outside that series, such as 1536,
  // gets 0x02.
  struct Case {
    uint32_t size;
    uint8_t code;
  } cases[] = {{512, 0x22}, {1024, 0x42}, {2048, 0x62}, {4096, 0x82}, {8192, 0xa2},
               {16384, 0xc2}, {32768, 0xe2}, {1536, 0x02}};
  for (auto &c : cases) {
    std::vector<uint8_t> blk(c.size, 0);
    skgfrfhblk(&se, &ctx, blk.data(), 5, c.size, 0);
    EXPECT_EQ(blk[1], c.code) << c.size;
  }
  // The host asks for the old layout.
  host.pre10 = true;
  std::vector<uint8_t> blk(2048, 0);
  sskgfr_put32(blk.data(), 32, 0x81b0);
  skgfrfhblk(&se, &ctx, blk.data(), 7, 2048, 0);
  // The old layout does not encode the size in this byte; 2048 would be 0x62 in the current one.
  // Size, block count and magic lie at 4, 8 and 12, and the mode moves from offset 32 to 16.
  EXPECT_EQ(blk[1], 0x02);
  EXPECT_EQ(w32(blk.data(), 4), 2048u);
  EXPECT_EQ(w32(blk.data(), 8), 7u);
  EXPECT_EQ(w32(blk.data(), 12), uint32_t(SKGFR_MAGIC_PRE10));
  EXPECT_EQ(w32(blk.data(), 16), 0x81b0u);
  EXPECT_EQ(skgfrchkhdr0(0, blk.data(), blk.size()), 1);
  // Without a callback table the old layout is written too, without checksum.
  std::vector<uint8_t> bare(2048, 0);
  skgfrfhblk(&se, nullptr, bare.data(), 7, 2048, 0);
  EXPECT_EQ(w32(bare.data(), 12), uint32_t(SKGFR_MAGIC_PRE10));
  // The old layout keeps its checksum at offset 20. Without a context there is no callback to
  // compute it, so the field stays 0.
  EXPECT_EQ(w16(bare.data(), 20), 0);
  g_host = nullptr;
}

TEST_F(SkgfrHeader, OldHeaderConvertsAndWritesBack) {
  // An old header: 2048-byte blocks, 100 blocks, mode 0x81b0, byte 0 = 0x11.
  const uint8_t old[24] = {0x11, 0x02, 0, 0, 0x00, 0x08, 0, 0, 100, 0, 0, 0,
                           0x5d, 0x5c, 0x5b, 0x5a, 0xb0, 0x81, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> blk(2048, 0);
  memcpy(blk.data(), old, 24);
  EXPECT_EQ(skgfrchkhdr0(0, blk.data(), blk.size()), 1);
  // The block is converted in place and the fields move up: size from 4 to 20, block count from 8
  // to 24, magic from 12 to 28, mode from 16 to 32. They overlap in part, so the old values must
  // be read before the new ones are written. Byte 0 is kept, and byte 1 becomes the code for 2048.
  skgfrhblk_cvtpre10(nullptr, blk.data());
  EXPECT_EQ(blk[0], 0x11);
  EXPECT_EQ(blk[1], 0x62);
  EXPECT_EQ(w32(blk.data(), 4), 0xffc00000u);
  EXPECT_EQ(w32(blk.data(), 20), 2048u);
  EXPECT_EQ(w32(blk.data(), 24), 100u);
  EXPECT_EQ(w32(blk.data(), 28), uint32_t(SKGFR_MAGIC));
  EXPECT_EQ(w32(blk.data(), 32), 0x81b0u);
  for (size_t i = 8; i < 20; i++) EXPECT_EQ(blk[i], 0) << i;
  // Filled with 0xee to show that writing back clears the rest of the block and not just the 24
  // bytes of the header.
  std::vector<uint8_t> back(2048, 0xee);
  skgfrhblk_writepre10(nullptr, blk.data(), back.data());
  EXPECT_TRUE(std::equal(old, old + 24, back.begin()));
  for (size_t i = 24; i < 2048; i++) ASSERT_EQ(back[i], 0) << i;
}

TEST_F(SkgfrHeader, Validity) {
  std::vector<uint8_t> b(64, 0);
  // Builds a header with the marker, a block size and a magic, the three fields whose values are
  // varied or required by the checks below.
  auto cur = [&](uint32_t bs, uint32_t magic) {
    std::fill(b.begin(), b.end(), 0);
    sskgfr_put32(b.data(), 4, SKGFR_MARKER);
    sskgfr_put32(b.data(), 20, bs);
    sskgfr_put32(b.data(), 28, magic);
  };
  cur(16384, SKGFR_MAGIC_PRE10);
  // The old magic is accepted in the current layout too. The 44 bytes of the fixed part are the
  // least the check needs; at 43 it refuses.
  EXPECT_EQ(skgfrchkhdr0(0, b.data(), 44), 1);
  EXPECT_EQ(skgfrchkhdr0(0, b.data(), 43), 0);
  cur(32768, SKGFR_MAGIC);
  // 32768 has a format code when a header is written, but this check does not accept it as a block
  // size.
  EXPECT_EQ(skgfrchkhdr0(0, b.data(), 64), 0);
  cur(1000, SKGFR_MAGIC);
  EXPECT_EQ(skgfrchkhdr0(0, b.data(), 64), 0);
  cur(4096, 0x12345678);
  EXPECT_EQ(skgfrchkhdr0(0, b.data(), 64), 0);
  slerc se{};
  cur(1000, SKGFR_MAGIC);
  EXPECT_EQ(skgfrgbsz(&se, nullptr, 0, b.data()), 0u);
  EXPECT_EQ(se.slercoer, 27047);
  EXPECT_EQ(se.slercose[0], 7u);
  cur(4096, SKGFR_MAGIC);
  EXPECT_EQ(skgfrgbsz(&se, nullptr, 0, b.data()), 4096u);
  // The same error record held 27047 from the call before, so this also shows that success resets
  // it.
  EXPECT_EQ(se.slercoer, 0);
}

TEST_F(SkgfrHeader, ByteOrderConversion) {
  std::vector<uint8_t> b(4096, 0);
  // The bytes run from 1 to 44, so no two are equal and a swapped field differs from an untouched
  // one. The word at 4, for example, goes from 05 06 07 08 to 08 07 06 05.
  for (size_t i = 0; i < 44; i++) b[i] = uint8_t(i + 1);
  std::vector<uint8_t> orig = b;
  skgfrbcvt(&ctx, b.data(), 0);
  for (size_t off : {4, 8, 20, 24, 28, 32})
    EXPECT_EQ(w32(b.data(), off), __builtin_bswap32(w32(orig.data(), off))) << off;
  EXPECT_EQ(w16(b.data(), 12), __builtin_bswap16(w16(orig.data(), 12)));
  EXPECT_EQ(w16(b.data(), 16), 0);  // checksum cleared
  EXPECT_EQ(b[14], orig[14]);
  EXPECT_EQ(w32(b.data(), 36), w32(orig.data(), 36));
  // With a size the checksum is recomputed.
  b = orig;
  skgfrbcvt(&ctx, b.data(), 4096);
  uint16_t ck = w16(b.data(), 16);
  // The stored checksum is read first and its field set to zero, the state in which it was
  // computed.
  sskgfr_put16(b.data(), 16, 0);
  EXPECT_EQ(ck, hostbhxor(b.data(), 4096));
  // The host parameter selects the old layout's fields.
  host.nums["_xtts_allow_pre10"] = 1;
  b = orig;
  skgfrbcvt(&ctx, b.data(), 0);
  // In the old layout four words in a row are swapped and the checksum at 20 is cleared. Offset 24
  // is a field in the current layout only, so here it must stay as it was.
  for (size_t off : {4, 8, 12, 16})
    EXPECT_EQ(w32(b.data(), off), __builtin_bswap32(w32(orig.data(), off))) << off;
  EXPECT_EQ(w16(b.data(), 20), 0);
  EXPECT_EQ(w32(b.data(), 24), w32(orig.data(), 24));
}

TEST_F(SkgfrHeader, SnapshotName) {
  std::vector<uint8_t> blk(4096, 0);
  char out[513];
  skgfrfhblk(&se, &ctx, blk.data(), 3, 4096, 0);
  se.slercoer = 9;
  EXPECT_EQ(skgfrsnapflg(&se, &ctx, blk.data(), out), 0);
  EXPECT_EQ(se.slercoer, 0);

  char name[64] = "/src/file.dbfXXXX";
  // The given length is 13, the length of the path without the four X. The terminator is written
  // into the caller's own buffer at index 13, so that buffer must be writable and one byte longer
  // than the length.
  skgfrfhblk_snapshot(&se, &ctx, blk.data(), 3, 4096, 0, name, 13);
  EXPECT_STREQ(name, "/src/file.dbf");  // terminated at the length
  EXPECT_EQ(w32(blk.data(), 36), 1u);
  // The checksum covers the flag at 36 and the name behind the fixed part, so it has to be
  // computed after both are in place.
  uint16_t ck = w16(blk.data(), 16);
  sskgfr_put16(blk.data(), 16, 0);
  EXPECT_EQ(ck, hostbhxor(blk.data(), 4096));
  EXPECT_EQ(skgfrsnapflg(&se, &ctx, blk.data(), out), 1);
  EXPECT_STREQ(out, "/src/file.dbf");

  // A name longer than the block's room is cut at the block's end.
  std::vector<uint8_t> small(512 + 64, 0x5a);
  std::fill(small.begin(), small.begin() + 512, 0);
  std::string longname(600, 'n');
  longname.push_back('\0');
  // The name starts at offset 44 of a 512-byte block, which leaves 468 bytes: 467 characters and
  // the terminator in the last byte. The 64 bytes of 0x5a behind the block would show a write
  // beyond it.
  skgfrfhblk_snapshot(&se, &ctx, small.data(), 1, 512, 0, longname.data(), 600);
  for (size_t i = 512; i < small.size(); i++) ASSERT_EQ(small[i], 0x5a) << i;
  EXPECT_EQ(small[511], 0);
  EXPECT_EQ(skgfrsnapflg(&se, &ctx, small.data(), out), 1);
  EXPECT_EQ(strlen(out), 512u - 44 - 1);

  std::vector<uint8_t> junk(4096, 0);
  EXPECT_EQ(skgfrsnapflg(&se, &ctx, junk.data(), out), 0);
  EXPECT_EQ(se.slercoer, 27047);
  // The same error code comes with 7 from skgfrgbsz and with 17 from here, so the first detail
  // word tells the two callers apart.
  EXPECT_EQ(se.slercose[0], 17u);
  g_host = nullptr;
}

// ---- dumps ----

TEST(SkgfrDump, NothingWithoutTraceWriter) {
  skgffib fib{};
  skgfiov iov{};
  skgfiosb sb{};
  uint8_t block[64] = {};
  skgfrrqh hdr;
  skgfrrq_init(&hdr);
  // Runs the six dump functions with one context, so the three situations below differ in nothing
  // but the callback table.
  auto dump_all = [&](skgfrctx *ctx) {
    skgftrq(ctx, &hdr, 0);
    skgftfb(ctx, &fib);
    skgftiv(ctx, &iov);
    skgftis(ctx, &sb);
    skgftbf(ctx, block, sizeof block, 0);
    skgfdfdtr(ctx);
  };
  // No callback table at all.
  skgfrctx bare{};
  dump_all(&bare);
  // A table whose other writers would record anything sent their way.
  Host host;
  skgcb cb = makecb();
  cb.trace_skgcb = nullptr;
  skgfrctx ctx{};
  ctx.cbk = &cb;
  ctx.cbctx = reinterpret_cast<skgcbctx *>(&host);
  dump_all(&ctx);
  EXPECT_TRUE(host.trace.empty());
  EXPECT_TRUE(host.alert.empty());  // no fallback to the alert writer
  // The same calls with a trace writer do write: the empty result above is
  // the missing writer's doing.
  cb.trace_skgcb = hosttrace;
  dump_all(&ctx);
  EXPECT_FALSE(host.trace.empty());
  EXPECT_TRUE(host.alert.empty());
}

TEST_F(DiskFile, DescriptorDumpListsOpenFilesEveryTime) {
  std::string f = (dir / "held");
  int fd = open(f.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  std::string line = "fd=/proc/self/fd/" + std::to_string(fd) + " File=" + f + "\n";
  // The directory stream stays open between dumps. The second round finds the file only if the
  // stream is set back to its start.
  for (int round = 0; round < 2; round++) {
    host.trace.clear();
    skgfdfdtr(&ctx);
    ASSERT_GE(host.trace.size(), 3u);
    EXPECT_EQ(host.trace.front(), "======= skgfdfdtr: Dump of process open file descriptors  =======\n");
    EXPECT_EQ(host.trace.back(), "\n");
    EXPECT_TRUE(traced(line)) << round;
  }
  close(fd);
  // Closes the directory stream. The dump then writes its heading and one line saying so, without
  // the closing blank line.
  skgfrpdstry(&ctx);
  host.trace.clear();
  skgfdfdtr(&ctx);
  EXPECT_EQ(host.trace, (std::vector<std::string>{
                            "======= skgfdfdtr: Dump of process open file descriptors  =======\n",
                            "======= skgfdfdtr: /proc/self/fd not open =======\n"}));
}

TEST(SkgfrDump, RecordTexts) {
  Host host;
  skgcb cb = makecb();
  skgfrctx ctx{};
  ctx.cbk = &cb;
  ctx.cbctx = reinterpret_cast<skgcbctx *>(&host);
  // Needs more than 32 bits, but the expected line shows 5: the dump prints the low half. The
  // start time 0x100000009 below is likewise shown as 9.
  ctx.limfsiz = 0x100000005ull;
  ctx.aiopend = 2;
  ctx.aiodone = 1;
  ctx.sigwinchslot = 4;
  skgffib fib{};
  fib.lblksiz = 8192;
  fib.ftype = 29;
  fib.pblksiz = 512;
  fib.filsiz = 9;
  fib.maxvec = 16;
  strcpy(fib.fname, "/d/f.hms");
  fib.serr = 0;
  fib.sys.seal = SKGF_SEAL;
  // Octal 0100660 is the 0x81b0 in the expected text.
  fib.sys.uftype = 0100660;
  fib.sys.lastblk = 10;
  skgfiov iov{};
  iov.fib = &fib;
  iov.maxaio = 3;
  iov.sys.seal = SKGF_SEAL;
  iov.sys.fd = 7;
  iov.sys.syncflags = 4;
  iov.sys.offset = -1;
  skgfiosb sb{};
  uint32_t tim = 55;
  sb.status = 2;
  sb.tim = &tim;
  sb.sys.aiostart = 0x100000009ull;
  char buf[16];
  skgfrrqh hdr;
  skgfrrq_init(&hdr);
  skgfrrq e1{}, e2{};
  // Both elements share the same descriptor, status block and buffer, so their sections differ in
  // the element number and the block number alone.
  e1.iov = e2.iov = &iov;
  e1.iosb = e2.iosb = &sb;
  e1.blockno = 3;
  e2.blockno = 4;
  e1.buf = e2.buf = buf;
  e1.len = e2.len = 8192;
  skgfrrq_append(&hdr, &e1);
  skgfrrq_append(&hdr, &e2);
  skgftrq(&ctx, &hdr, SKGF_READ);
  auto a = [](const void *p) {
    char t[32];
    snprintf(t, sizeof t, "0x%lx", (unsigned long)(uintptr_t)p);
    return std::string(t);
  };
  std::vector<std::string> elem;
  // Appends the nine lines expected for one element. Addresses are formatted at run time because
  // they change with each run.
  auto section = [&](int n, uint32_t blk) {
    std::vector<std::string> v = {
        "- - - - skgfrrq request element " + std::to_string(n) + " - - - -\n",
        "BLOCKNO = " + std::to_string(blk) + "\n",
        "IOV: addr=" + a(&iov) + ", fib=" + a(&fib) + ", maxaio=3, seal=" + a((void *)uintptr_t(SKGF_SEAL)) + ", fd=7\n",
        "     fsync required?=FALSE, offset=-1, aiopend=0\n",
        "FIB: addr=" + a(&fib) + ", lblksiz=8192, tvk ftype=29, pblksiz=512, filsiz=9\n",
        "     maxvec=16, fname=/d/f.hms, serr=0, seal=" + a((void *)uintptr_t(SKGF_SEAL)) + "\n",
        "     unix ftype=0x81b0, last block=10\n",
        "IOSB: addr=" + a(&sb) + ", status=2, time=55, qstatus=0,AIO start time=9\n",
        "BUFFER: addr=" + a(buf) + ", len=8192\n"};
    elem.insert(elem.end(), v.begin(), v.end());
  };
  elem = {"=================== skgfqio Request Dump =======================\n",
          "OSD Context: aiopend=2, aiodone=1, limfsiz=5l, sigwinchslot=4\n", "Request flags: READ \n"};
  section(1, 3);
  section(2, 4);
  elem.push_back("\n");
  // The whole trace is compared, so an extra, missing or misplaced line fails the test.
  EXPECT_EQ(host.trace, elem);
  host.trace.clear();
  // With the vector flag the length is a number of pairs. The dump prints that number and does not
  // follow the pointer, which here is no array of pairs.
  skgftbf(&ctx, buf, 3, SKGF_VECTOR | SKGF_ASYNC);
  EXPECT_EQ(host.trace, std::vector<std::string>{"BUFFER VECTOR: number of buffers=3\n"});
}

}  // namespace
