// Action packs: the pack form, refusals of the reader, buffers of packs,
// dispatch and the run of a pack.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/core/dbgf.h"
#include "diag/dbgc_testenv.h"
#include "diag/extractor/dbgea.h"
#include "kernel/kge.h"

namespace {

constexpr uint32_t kLib = 5;

// Cleared in SetUp because it outlives each fixture. The pointers are only counted, never read
// through.
std::vector<const void *> g_taken;
// Return 1 accepts the pack and 0 refuses it. A test installs one of these two through
// dbgea_set_dispatcher.
int take_pack(const void *p, uint32_t) {
  g_taken.push_back(p);
  return 1;
}
int refuse_pack(const void *, uint32_t) { return 0; }

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count_of(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Gives each test its own context, built in SetUp and destroyed in TearDown, so a dispatcher or an
// error left by one test can't reach the next.
class Packs : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = dt::make_ctx(kLib);
    ASSERT_NE(ctx, nullptr);
    g_taken.clear();
  }
  void TearDown() override { dbgc_destroy_diagctx(kLib, &ctx); }
  // Runs f under the error catcher and hands back the error text. The code returned by dt::caught
  // is dropped, since callers search the text for a number or name.
  std::string errs_of(std::function<void()> f) {
    std::string e;
    dt::caught(ctx->gp, f, &e);
    return e;
  }
  dbgc *ctx = nullptr;
};

TEST_F(Packs, FormAndRoundTrip) {
  dbgeaHdr h{};
  h.gid = 77;
  // Needs more than 32 bits, so a truncated field would show up in the round trip.
  h.iid = 123456789012ull;
  std::strcpy(h.pkey, "DUD 48001 [x]");
  uint8_t out[512];
  // With no arguments the pack is 4 bytes of magic, 148 of header and 4 of argument count, 156 in
  // all. The same sum makes 155 too small below.
  EXPECT_EQ(dbgea_pack(ctx, out, sizeof out, &h, 0, nullptr, nullptr), 156u);
  EXPECT_EQ(std::memcmp(out, "GXK", 4), 0);
  dbgeaHdr back{};
  dbgea_get_header(ctx, out, 156, &back);
  EXPECT_EQ(back.gid, 77u);
  EXPECT_EQ(back.iid, 123456789012ull);
  EXPECT_STREQ(back.pkey, "DUD 48001 [x]");
  // Too small an output.
  EXPECT_NE(errs_of([&] { dbgea_pack(ctx, out, 155, &h, 0, nullptr, nullptr); }).find("49205"), std::string::npos);
}

TEST_F(Packs, RandomPacksRoundTrip) {
  std::mt19937 rng(99);
  for (int round = 0; round < 200; ++round) {
    // Gives 0 to 16 arguments, 16 being the number of slots in rv and rl. The reader refuses 17.
    uint32_t n = rng() % 17;
    std::vector<std::string> vals(n);
    std::vector<void *> argv(n);
    std::vector<uint32_t> argl(n);
    uint32_t total = 0;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t len = rng() % 200;
      // Values may contain zero bytes, so the comparison further down builds its string from the
      // explicit length.
      for (uint32_t j = 0; j < len; ++j) vals[i].push_back(char(rng()));
      argv[i] = vals[i].data();
      argl[i] = len;
      total += len;
    }
    dbgeaHdr h{};
    h.gid = rng();
    // The exact size, with one 4-byte length word per argument and no padding between values. Two
    // arguments of 3 and 5 bytes need 156 + 8 + 8 = 172.
    std::vector<uint8_t> out(4 + 148 + 4 + 4 * n + total);
    ASSERT_EQ(dbgea_pack(ctx, out.data(), uint32_t(out.size()), &h, n, argv.data(), argl.data()), out.size());
    dbgeaHdr back;
    // Starts outside the possible range, so a count the reader failed to store can't pass for n.
    uint32_t argc = 99;
    void *rv[16];
    uint32_t rl[16];
    alignas(8) uint8_t buf[DBGEA_ARGBUF];
    dbgea_unpack(ctx, out.data(), uint32_t(out.size()), &back, &argc, rv, rl, buf, sizeof buf);
    ASSERT_EQ(argc, n);
    EXPECT_EQ(back.gid, h.gid);
    for (uint32_t i = 0; i < n; ++i) {
      ASSERT_EQ(rl[i], argl[i]);
      // Values are packed without padding, so one that follows an odd length starts unaligned in
      // the pack. The pointers handed back must still be aligned to 4.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(rv[i]) % 4, 0u);
      EXPECT_EQ(std::string(static_cast<char *>(rv[i]), rl[i]), vals[i]);
    }
  }
}

TEST_F(Packs, TheReaderRefuses) {
  dbgeaHdr h{};
  uint8_t out[2048];
  uint32_t n = dbgea_pack(ctx, out, sizeof out, &h, 0, nullptr, nullptr);
  uint32_t argc;
  void *rv[16];
  uint32_t rl[16];
  alignas(8) uint8_t buf[DBGEA_ARGBUF];
  EXPECT_NE(errs_of([&] { dbgea_get_header(ctx, out, 100, &h); }).find("dbgea_unpack:small msg"), std::string::npos);
  out[0] = 'Q';
  EXPECT_NE(errs_of([&] { dbgea_get_header(ctx, out, n, &h); }).find("dbgea_unpack:bad magic"), std::string::npos);
  // Restores the magic, so that the next refusals come from the count and the length instead.
  out[0] = 'G';
  // Seventeen arguments.
  uint32_t seventeen = 17;
  // The argument count sits at offset 152, after 4 bytes of magic and 148 of header. The first
  // length word follows at 156.
  std::memcpy(out + 152, &seventeen, 4);
  // The whole buffer size is passed, not n: seventeen length words end at 156 + 68 = 224, so the
  // size is no reason to refuse.
  EXPECT_NE(errs_of([&] { dbgea_unpack(ctx, out, sizeof out, &h, &argc, rv, rl, buf, sizeof buf); })
                .find("maxargs too small"),
            std::string::npos);
  // A length beyond the pack.
  uint32_t one = 1, big = 4000;
  std::memcpy(out + 152, &one, 4);
  std::memcpy(out + 156, &big, 4);
  // One argument of 4000 bytes would end at 156 + 4 + 4000 = 4160, far beyond the 300 given.
  EXPECT_NE(errs_of([&] { dbgea_unpack(ctx, out, 300, &h, &argc, rv, rl, buf, sizeof buf); })
                .find("dbgea_unpack:small msg"),
            std::string::npos);
}

TEST_F(Packs, BuffersDispatchAndRun) {
  alignas(8) uint8_t buf[8192];
  uint32_t pos = 0;
  const char *a0 = "abc";
  void *argv[] = {const_cast<char *>(a0)};
  uint32_t argl[] = {3};
  for (int i = 0; i < 11; ++i)
    pos += dbgea_add_pack_to_buffer(ctx, DBGEA_TEST_ACTION, 1, argv, argl, buf + pos, sizeof buf - pos, 0, 0);
  // In a buffer each pack follows a 4-byte length word. The pack itself is 156 + 4 + 3 = 163
  // bytes, so the eleven entries fill 1837.
  EXPECT_EQ(pos, 11u * (4 + 156 + 4 + 3));
  EXPECT_EQ(dbgea_close_buffer(ctx, buf + pos, sizeof buf - pos), 4u);
  // No dispatcher.
  EXPECT_EQ(dbgea_dispatch(ctx, DBGEA_TEST_ACTION, 1, argv, argl), 0);
  // Without a dispatcher the call returns 0 but leaves no error behind, unlike the refusals below.
  EXPECT_EQ(kgetop(ctx->gp), 0);
  dbgea_set_dispatcher(ctx, take_pack);
  // Eleven packs: ten go, the eleventh is refused.
  EXPECT_EQ(dbgea_dispatch_pack(ctx, buf, 0), 0);
  EXPECT_EQ(g_taken.size(), 10u);
  std::string e = dt::stack_text(ctx->gp);
  EXPECT_NE(e.find("dbgea_dispatch_pack:count"), std::string::npos) << e;
  // Empties the error stack, so the next check sees only its own error.
  kgeres_where(ctx->gp, "test");
  // Ten run here through the test action.
  std::memset(buf + 10 * (4 + 163), 0, 4);
  dt::Capture cap;
  EXPECT_EQ(dbgea_dispatch_pack(ctx, buf, 1), 1);
  EXPECT_EQ(count_of(dt::seen().trace, "dbgea_dump_actinfo:\n  inc# = 0; act# = 1000000000; argc = 1\n"), 10u);
  // A length word beyond the largest pack is refused, not followed.
  uint32_t huge = DBGEA_MAXPACK + 1;
  // Overwrites the length word of the first entry, so the walk is refused before any pack is
  // reached.
  std::memcpy(buf, &huge, 4);
  EXPECT_EQ(dbgea_dispatch_pack(ctx, buf, 1), 0);
  e = dt::stack_text(ctx->gp);
  EXPECT_NE(e.find("dbgea_dispatch_pack:buf"), std::string::npos) << e;
  kgeres_where(ctx->gp, "test");
  // A refusing dispatcher.
  dbgea_set_dispatcher(ctx, refuse_pack);
  dt::seen().trace.clear();
  EXPECT_EQ(dbgea_dispatch(ctx, DBGEA_TEST_ACTION, 1, argv, argl), 0);
  EXPECT_NE(dt::seen().trace.find("DUD-49205"), std::string::npos) << dt::seen().trace;
  EXPECT_EQ(dt::seen().trace.find("Successfully dispatched"), std::string::npos) << dt::seen().trace;
  // The refusal is reported in the trace only; the error stack stays empty.
  EXPECT_EQ(kgetop(ctx->gp), 0);
  EXPECT_EQ(dbgea_dispatch_pack(ctx, nullptr, 0), 0);
  kgeres_where(ctx->gp, "test");
}

TEST_F(Packs, RunAsynchronouslyWithoutAnIncidentAndDumped) {
  alignas(8) uint8_t buf[1024];
  uint32_t pos = dbgea_add_pack_to_buffer(ctx, dbgfGid(1, DBGF_KIND_ACTION, 1), 0, nullptr, nullptr, buf,
                                          sizeof buf, 0, 0);
  // dbgea_dump_pack gets no input length, so it depends on this closing word to know where the
  // packs end.
  dbgea_close_buffer(ctx, buf + pos, sizeof buf - pos);
  dt::Capture cap;
  // Skips the length word, because dbgea_exec takes a bare pack and its size while the buffer
  // calls take the start of the buffer.
  EXPECT_EQ(dbgea_exec(ctx, buf + 4, pos - 4, 0), 1);
  std::string &t = dt::seen().trace;
  EXPECT_NE(t.find("========= Dump for error  (no incident) ========\n"), std::string::npos) << t;
  EXPECT_NE(t.find("----- GXK Action: 'dumpFrameContext' (Async) -----\n----- START Frame Context DUMP"),
            std::string::npos)
      << t;
  // The same pack with the cancel flag returns 0 and leaves an error on the stack, which is
  // cleared before the dump.
  EXPECT_EQ(dbgea_exec(ctx, buf + 4, pos - 4, DBGEA_EXEC_CANCEL), 0);
  EXPECT_NE(dt::stack_text(ctx->gp).find("cancel exec"), std::string::npos);
  kgeres_where(ctx->gp, "test");
  char out[256];
  uint32_t n = dbgea_dump_pack(ctx, buf, out, sizeof out);
  // The string is built from the returned length, so the check doesn't depend on a terminator in
  // out.
  EXPECT_EQ(std::string(out, n), "Contents of packed actions buffer:\n[1]: act='dumpFrameContext' (" +
                                     std::to_string(int(dbgfGid(1, DBGF_KIND_ACTION, 1))) + "), incId=0, pKey=''\n");
}

}  // namespace
