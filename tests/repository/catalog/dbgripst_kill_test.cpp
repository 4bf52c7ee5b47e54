// A writer killed at any write of its document leaves a prefix that
// finalisation completes and the reader reads back, section by section.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "repository/stg_env.h"
#include "repository/stg_inc.h"

namespace fs = std::filesystem;

namespace {

using stg::Raised;
using stg::raised;

struct Killer {
  static inline int count = 0, die_at = 0;
  static inline bool half = false;
  // Counts writes; at die_at dies before writing, or after writing half.
  static int hook(int, size_t *len) {
    ++count;
    if (count == die_at && half && *len > 1) {
      *len /= 2;
      return 0;
    }
    if (count == die_at || (half && count == die_at + 1)) raise(SIGKILL);
    return 0;
  }
};

class Kill : public stg::Staging {};

// The top-level sections whose end tags the file holds, in order.
std::vector<uint32_t> whole_sections(const std::string &doc) {
  std::vector<uint32_t> out;
  size_t at = 0;
  for (;;) {
    size_t best = std::string::npos;
    uint32_t sid = 0;
    for (uint32_t s : {0u, 2u, 4u, 5u}) {
      size_t p = doc.find(std::string("</") + dbgripstsect[s].name + ">\n", at);
      if (p < best) best = p, sid = s;
    }
    if (best == std::string::npos) return out;
    out.push_back(sid);
    at = best + 1;
  }
}

TEST_F(Kill, AWriterKilledAtAnyWriteLeavesAPrefixThatFinalizeCompletes) {
  stg_inc h;
  fill(&h, 21);
  sdbgrfu_faults table{nullptr, Killer::hook};
  const sdbgrfu_faults *old = sdbgrfu_set_faults(&table);
  Killer::count = 0;
  Killer::die_at = 0;
  ASSERT_EQ(write(&h, 21).err, 0);
  const int total = Killer::count;
  fs::remove(sweep("stg1_21_inc.swp"));
  sdbgrfu_set_faults(old);
  // The header, each section and the end: a write or more each.
  ASSERT_GE(total, 4);

  // Every write, killed before it and halfway through it (about 150 kill
  // points spread over the run when it makes many writes).
  const int stride = total / 75 > 1 ? (total / 75) | 1 : 1;
  int finalized = 0, points = 0;
  for (int die = 1; die <= total; die += stride) {
    for (bool half : {false, true}) {
      ++points;
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        Killer::count = 0;
        Killer::die_at = die;
        Killer::half = half;
        sdbgrfu_set_faults(&table);
        write(&h, 21);
        _exit(0);
      }
      int st = 0;
      ASSERT_EQ(waitpid(pid, &st, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << die;
      std::string inflight = sweep("stgx_21_inc.swp");
      ASSERT_TRUE(fs::exists(inflight)) << die;
      std::string before = qt::read_file(inflight);
      std::vector<uint32_t> whole = whole_sections(before);
      Raised f = raised(k(), [&] {
        dbgripst::ok(ctx(), dbgripif_invoke_finalize(ctx(), "Incident", 21, 0));
      });
      if (f.err) {
        // Killed inside the header: nothing of the object to keep.
        EXPECT_EQ(f.newest(), DBGRIPST_ERR_VERIFY) << die << f.stack;
        EXPECT_EQ(before.find("<Incident fid_version=\"1\">\n"), std::string::npos) << die;
        fs::remove(inflight);
        continue;
      }
      ++finalized;
      to_sweepable(21);
      stg_inc back;
      memset(&back, 0, sizeof back);
      Raised r;
      std::vector<uint32_t> got = read(&back, 21, &r);
      ASSERT_EQ(r.err, 0) << die << " " << half << r.stack << qt::read_file(sweep("stg2_21_inc.swp"));
      EXPECT_EQ(got, whole) << die << " " << half;
      for (uint32_t sid : got) {
        switch (sid) {
          case 0: EXPECT_EQ(std::string(back.pkey, back.pkey_len), std::string(h.pkey, h.pkey_len)); break;
          case 2: EXPECT_EQ(back.icr.impact, h.icr.impact); break;
          case 4: EXPECT_EQ(back.ika.count, h.ika.count); break;
          default: EXPECT_EQ(back.ifr.bfile.position.offset, 4096u); break;
        }
      }
      fs::remove(sweep("stg2_21_inc.swp"));
    }
  }
  EXPECT_GT(finalized, points / 4);
}

}  // namespace
