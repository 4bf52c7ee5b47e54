// Text dumps of relation pages in both output modes, the page, range and
// file dumps, the block check of a range, the print callbacks, and the
// tool that marks a page corrupt.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "diag/repository/engine/dbgrmbld.h"
#include "diag/repository/engine/dbgrmlm.h"
#include "kernel/kgsm.h"
#include "repository/rel_make.h"

namespace {

using rt::Made;

std::string g_print, g_trace;
constexpr auto capture_print = rt::capture_into<&g_print>;
constexpr auto capture_trace = rt::capture_into<&g_trace>;

// Both outputs captured for the life of the object.
class Outputs {
 public:
  explicit Outputs(dbgc *ctx) : ctx_(ctx), print_(ctx->printf_out), trace_(ctx->gp, capture_trace) {
    g_print.clear();
    g_trace.clear();
    ctx->printf_out = capture_print;
  }
  ~Outputs() { ctx_->printf_out = print_; }

 private:
  dbgc *ctx_;
  dbgc_printf_fn print_;
  rt::TracePrintf trace_;
};

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class BlockDump : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  dbgc *ctx() { return repo.ctx(); }

  // DUMPREL with key KID and a few rows: page 11 holds them.
  void make() { rt::make_id_notes(repo, "DUMPREL"); }
  // The relation file opened for reading; errors as the newest error text.
  struct File {
    File(dbgc *c, const char *name) : ctx(c) {
      memset(&fr, 0, sizeof fr);
      err = dbgc_protect(ctx, [&] {
        dbgrmflcfr_create_file_reference(ctx, name, &fr, nullptr, DBGR_SVC_METADATA, nullptr);
        dbgrmflof_open_file(ctx, &fr, DBGRMFL_READ, 0, DBGRM_ERR_EXISTS);
      });
    }
    ~File() {
      if (fr.flags & DBGRMFL_OPEN) dbgc_protect(ctx, [&] { dbgrmflcf_close_file(ctx, &fr); });
    }
    dbgc *ctx;
    dbgrmflfr fr;
    int err = 0;
  };
  // Dumps first..last; the newest error or "".
  std::string range(uint32_t first, uint32_t last, int32_t check, int32_t mode, int *result = nullptr) {
    File f(ctx(), "DUMPREL");
    if (f.err) return rt::newest_error(ctx());
    int r = 0;
    if (dbgc_protect(ctx(), [&] { r = dbgrmbldbr_dump_block_range(ctx(), &f.fr, first, last, check, mode); }))
      return kge_stack_text(ctx()->gp) + rt::newest_error(ctx());
    if (result) *result = r;
    return "";
  }
  rt::Repo repo;
};

TEST_F(BlockDump, APageDumpsItsHeaderLinesAndBodyInEitherMode) {
  alignas(512) uint8_t page[DBGRM_PAGE_SIZE];
  dbgrmbl_format_page(page, 12, DBGRM_KIND_DATA);
  auto *tx = reinterpret_cast<dbgrmtx *>(page);
  tx->ktbbhoid = 0x1234abcd;
  tx->xid_dbgrmbi = 0x1122334455ull;
  tx->uba_dbgrmbi = 7;
  tx->flg = DBGRM_BI_STAMPED;
  tx->ph.sp2 = 4321;
  tx->ph.sp3 = DBGRM_SP3_CSUM;
  const std::string head =
      "ktbbhoid = 0x1234abcd\n"
      "xid_dbgrmbi = 0x1122334455 uba_dbgrmbi = 0x00000007 flg = 0x01\n"
      "btyp = 6 vrs = 1 typ = 1 dba = 12 sp2 (chksum) = 4321 sp3 = (1)";
  Outputs out(ctx());
  dbgrmbldc one{ctx(), 1};
  dbgrmbldb_dump_block(page, &one);
  EXPECT_EQ(g_print.substr(0, head.size() + 1), head + "\n");
  EXPECT_NE(g_print.find("ktbbh: ktbbhoid 0x1234abcd"), std::string::npos) << g_print;
  EXPECT_EQ(g_trace, "");
  g_print.clear();
  dbgrmbldc zero{ctx(), 0};
  dbgrmbldb_dump_block(page, &zero);
  EXPECT_EQ(g_trace.substr(0, head.size() + 2), head + " \n");
  EXPECT_EQ(g_print, "");
}

TEST_F(BlockDump, RangesDumpOnlyDataAndKeyPages) {
  make();
  Outputs out(ctx());
  int last = -1;
  // Header, schema, sequence and space-map pages print nothing.
  ASSERT_EQ(range(0, 5, 0, 1, &last), "");
  EXPECT_EQ(g_print, "");
  EXPECT_EQ(last, DBGRM_KIND_MAP);
  ASSERT_EQ(range(9, 4, 0, 1, &last), "");
  EXPECT_EQ(g_print, "");
  EXPECT_EQ(last, 0);
  // The data page holds the rows.
  ASSERT_EQ(range(6, 12, 0, 1), "");
  EXPECT_EQ(count(g_print, "ktbbhoid = "), 6u) << g_print;
  EXPECT_EQ(count(g_print, "typ = 2 "), 5u);
  EXPECT_EQ(count(g_print, "typ = 1 "), 1u);
  EXPECT_NE(g_print.find("dba = 11 "), std::string::npos);
  // The check flag verifies instead of dumping.
  g_print.clear();
  ASSERT_EQ(range(6, 12, 1, 1), "");
  EXPECT_EQ(g_print, "");
  EXPECT_EQ(g_trace, "");
}

TEST_F(BlockDump, TheCheckOfADamagedBodyDumpsItAndRaises) {
  make();
  Made m(repo);
  std::vector<uint8_t> p = m.page("DUMPREL", 11);
  auto *tx = reinterpret_cast<dbgrmtx *>(p.data());
  // A row count the directory does not hold, with a checksum to match.
  std::vector<uint8_t> bad = p;
  uint8_t *body = bad.data() + DBGRM_HDR_SIZE;
  ASSERT_EQ(kdb4chk1(body, 0, 10, DBGRM_BODY_SIZE, nullptr, nullptr, nullptr), 0);
  bool broken = false;
  for (uint32_t off = 48; off < 200 && !broken; ++off) {
    bad = p;
    bad[off] ^= 0x5a;
    broken = kdb4chk1(bad.data() + DBGRM_HDR_SIZE, 0, 10, DBGRM_BODY_SIZE, nullptr, nullptr, nullptr) != 0;
  }
  ASSERT_TRUE(broken);
  tx = reinterpret_cast<dbgrmtx *>(bad.data());
  tx->ph.sp2 = dbgrmblcs_check_sum(bad.data() + DBGRM_HDR_SIZE, DBGRM_BODY_SIZE);
  m.put_page("DUMPREL", 11, bad);
  Outputs out(ctx());
  std::string err = range(11, 11, 1, 1);
  EXPECT_NE(err.find("dbgrmblcb_check_block_1"), std::string::npos) << err;
  // Before and after, through the trace writer.
  EXPECT_EQ(count(g_trace, "ktbbhoid = "), 2u) << g_trace;
}

TEST_F(BlockDump, AFileDumpOfANewRelationShowsItsFiveRootKeyPages) {
  Made m(repo);
  ASSERT_EQ(m.fields({{"ID", 3, 4}}), "");
  ASSERT_EQ(m.create("FRESH"), "");
  ASSERT_EQ(m.open("FRESH", DBGRMMD_READ), "");
  Outputs out(ctx());
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmbldf_dump_file(ctx(), m.rh); }), 0) << repo.take_errors();
  EXPECT_EQ(count(g_print, "ktbbhoid = "), 5u) << g_print;
  EXPECT_EQ(count(g_print, "typ = 2 "), 5u);
  for (uint32_t p = 6; p <= 10; ++p) EXPECT_NE(g_print.find("dba = " + std::to_string(p) + " "), std::string::npos);
}

TEST_F(BlockDump, CorruptingPageThreeMakesOpensFail) {
  make();
  {
    File f(ctx(), "DUMPREL");
    ASSERT_EQ(f.err, 0);
    ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmblcb_corrupt_block(ctx(), &f.fr, 3); }), 0) << repo.take_errors();
    // The soft report is recorded and cleared: nothing stays stacked.
    EXPECT_EQ(kgetop(ctx()->gp), 0) << repo.take_errors();
  }
  Made m(repo);
  std::vector<uint8_t> p = m.page("DUMPREL", 3);
  EXPECT_EQ(p[offsetof(dbgrmph, corrupt)], DBGRM_CORRUPT);
  ASSERT_EQ(dbgrmmdpr_purge_relation(ctx(), "DUMPREL"), 1);
  EXPECT_NE(m.open("DUMPREL", DBGRMMD_READ), "");
  // A data page marked corrupt is still dumped (its kind is kept).
  File f(ctx(), "DUMPREL");
  ASSERT_EQ(dbgc_protect(ctx(), [&] { dbgrmblcb_corrupt_block(ctx(), &f.fr, 11); }), 0);
  repo.take_errors();
  EXPECT_EQ(m.page("DUMPREL", 11)[offsetof(dbgrmph, corrupt)], DBGRM_CORRUPT);
}

// A reader that finds a page damaged marks it on disk only under the
// relation's lock, as every writer of the relation's pages: while another
// process holds the lock (its write may be what the reader saw half done)
// the page stays as it is, and the reader still refuses it; once the lock
// is free the mark goes to disk.
TEST_F(BlockDump, ADamagedPageIsMarkedOnDiskOnlyUnderTheRelationLock) {
  make();
  Made m(repo);
  std::vector<uint8_t> good = m.page("DUMPREL", 11);
  std::vector<uint8_t> bad = good;
  bad[DBGRM_PAGE_SIZE - 100] ^= 0x5a;   // the body no longer matches its sum
  m.put_page("DUMPREL", 11, bad);
  std::string base = repo.base();
  for (bool held : {true, false}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = -1;
    if (held) {
      child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        qt::on_own_thread([&] {
          rt::RepoOpts o;
          o.base = base.c_str();
          rt::Repo r(o);
          dbgrmlmlr *lock = nullptr;
          int got = dbgc_protect(r.ctx(), [&] {
            dbgrmlmal_acquire_lock(r.ctx(), &lock, "DUMPREL", DBGRMLM_MODE, DBGRMLM_WAIT_OPEN, nullptr);
          });
          char c = got ? 'n' : 'y';
          (void)!write(fds[1], &c, 1);
          pause();
        });
        _exit(9);
      }
      char c = 0;
      ASSERT_EQ(read(fds[0], &c, 1), 1);
      ASSERT_EQ(c, 'y');
    }
    {
      File f(ctx(), "DUMPREL");
      ASSERT_EQ(f.err, 0);
      alignas(512) uint8_t buf[DBGRM_PAGE_SIZE];
      dbgrmblpd pd{buf, 11, DBGRM_KIND_DATA, 0};
      EXPECT_NE(dbgc_protect(ctx(), [&] { dbgrmblgp_get_page(ctx(), &f.fr, &pd); }), 0) << held;
      repo.take_errors();
    }
    std::vector<uint8_t> now = m.page("DUMPREL", 11);
    if (held) EXPECT_EQ(now, bad);
    else EXPECT_EQ(now[offsetof(dbgrmph, corrupt)], DBGRM_CORRUPT);
    if (child > 0) {
      int st = 0;
      kill(child, SIGKILL);
      ASSERT_EQ(waitpid(child, &st, 0), child);
    }
    close(fds[0]);
    close(fds[1]);
  }
}

TEST_F(BlockDump, PrintCallbacksGoToTheirOwnOutputs) {
  Outputs out(ctx());
  dbgrmbldc dc{ctx(), 1};
  char buf[8];
  dbgrmblpl_print_line(&dc, "a%d\n", 1);
  dbgrmblpb_print_buffer(&dc, buf, sizeof buf, "b%s\n", "123456789");
  EXPECT_EQ(g_print, "a1\nb123456");
  EXPECT_STREQ(buf, "b123456");
  dbgrmblwpl_print_line(&dc, "c%d\n", 2);
  dbgrmblwpb_print_buffer(&dc, buf, sizeof buf, "d\n");
  EXPECT_EQ(g_trace, "c2\nd\n");
  g_print.clear();
  g_trace.clear();
  const char mem[20] = "0123456789abcdefghi";
  dbgrmblpm_print_mem(&dc, mem, sizeof mem);
  EXPECT_NE(g_print.find("[0123456789abcdef]\n"), std::string::npos) << g_print;
  EXPECT_EQ(g_print.back(), '\n');
  EXPECT_EQ(g_trace, "");
  g_print.clear();
  dbgrmblwpm_print_mem(&dc, mem, sizeof mem);
  EXPECT_NE(g_trace.find("[0123456789abcdef]\n"), std::string::npos) << g_trace;
  EXPECT_EQ(g_print, "");
}

}  // namespace
