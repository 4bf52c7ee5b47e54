// Relation sequences through the access layer: the counter's operations,
// their refusals, re-creation of a missing relation, a damaged file left
// alone, and concurrent allocation by processes, one of them killed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgrip.h"
#include "diag/repository/catalog/dbgripsq.h"
#include "diag/repository/engine/dbgrmf.h"
#include "repository/repo_env.h"
#include "support/fsfault.h"

namespace {

constexpr uint32_t kProblem = 3;   // PROBLEM

class SeqOps : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  dbgc *ctx() { return repo.ctx(); }
  std::string file(const char *name) { return repo.home() + "/metadata/" + name + ".hms"; }
  // 1, or 0 with the error stack in errors.
  template <class F>
  int call(F &&f) {
    int rc = f();
    if (!rc) errors = repo.take_errors();
    return rc;
  }
  uint64_t last(uint32_t rid = kProblem) {
    uint64_t v = 0;
    EXPECT_EQ(call([&] { return dbgripglsq_get_lastseq(ctx(), rid, nullptr, &v); }), 1) << errors;
    return v;
  }
  rt::Repo repo;
  std::string errors;
};

TEST_F(SeqOps, CounterOperationsInOrder) {
  // Each step acts on the counter the step before left.
  struct Step {
    const char *what;
    int op;          // 0 allocate, 1 set, 2 set with force
    uint64_t arg;
    uint64_t got;    // allocate: the first value handed out
    uint64_t after;
  };
  const Step steps[] = {
      {"first allocation of a new relation", 0, 1, 1, 1},
      {"set without force", 1, 100, 0, 100},
      {"a block of 8", 0, 8, 101, 108},
      {"force never lowers", 2, 50, 0, 108},
      {"force raises", 2, 150, 0, 150},
      {"without force a smaller value is stored", 1, 50, 0, 50},
      {"a 64-bit value", 1, uint64_t(1) << 40, 0, uint64_t(1) << 40},
      {"allocation past it", 0, 3, (uint64_t(1) << 40) + 1, (uint64_t(1) << 40) + 3},
  };
  // The calls speak of the last value handed out: none yet on a new relation.
  EXPECT_EQ(last(), 0u) << "a new relation's counter";
  for (const Step &s : steps) {
    uint64_t v = 0;
    int rc = s.op == 0 ? dbgripasq_alloc_newseq(ctx(), kProblem, nullptr, &v, uint32_t(s.arg))
                       : dbgripssq_set_seq(ctx(), kProblem, nullptr, s.arg, s.op == 2);
    ASSERT_EQ(rc, 1) << s.what << ": " << repo.take_errors();
    if (s.op == 0) {
      EXPECT_EQ(v, s.got) << s.what;
    }
    EXPECT_EQ(last(), s.after) << s.what;
  }
  // The home variants name the same counter when given no home.
  uint64_t v = 0;
  ASSERT_EQ(dbgripasq2_alloc_newseq_2(ctx(), kProblem, nullptr, nullptr, &v, 1), 1) << repo.take_errors();
  EXPECT_EQ(v, (uint64_t(1) << 40) + 4);
  ASSERT_EQ(dbgripglsq2_get_lastseq_2(ctx(), kProblem, nullptr, nullptr, &v), 1) << repo.take_errors();
  EXPECT_EQ(v, (uint64_t(1) << 40) + 4);
  ASSERT_EQ(dbgripssq2_set_seq2(ctx(), kProblem, nullptr, nullptr, 7, 0), 1) << repo.take_errors();
  EXPECT_EQ(last(), 7u);
  // A last value with nothing left after it is refused; the counter stays.
  EXPECT_EQ(call([&] { return dbgripssq_set_seq(ctx(), kProblem, nullptr, UINT64_MAX, 0); }), 0);
  EXPECT_NE(errors.find("48214"), std::string::npos) << errors;
  EXPECT_EQ(last(), 7u);
}

TEST_F(SeqOps, Refusals) {
  struct Case {
    const char *what;
    uint32_t rid;
    uint32_t count;
    const char *want;   // in the error stack
  };
  const Case cases[] = {
      {"count 0", kProblem, 0, "zero_inc"},
      {"no stored relation", 52, 1, "dbgripsqo_1: unsupported inmemory relation"},
      {"no catalogue entry", DBGRIP_RID_END, 1, "dbgripsqo_2: illegal rid"},
      {"id beyond the catalogue", 150, 1, "dbgrip_rinfo_rid"},
  };
  for (const Case &c : cases) {
    uint64_t v = 99;
    EXPECT_EQ(call([&] { return dbgripasq_alloc_newseq(ctx(), c.rid, nullptr, &v, c.count); }), 0) << c.what;
    EXPECT_NE(errors.find(c.want), std::string::npos) << c.what << ": " << errors;
  }
  EXPECT_EQ(last(), 0u) << "nothing was handed out";
  // A repository that has not finished its set-up.
  uint32_t saved = ctx()->hvd_flags;
  ctx()->hvd_flags &= ~uint32_t(DBGC_HVD_ENABLED);
  uint64_t v = 0;
  EXPECT_EQ(call([&] { return dbgripasq_alloc_newseq(ctx(), kProblem, nullptr, &v, 1); }), 0);
  ctx()->hvd_flags = saved;
  EXPECT_EQ(errors, "48315");
  EXPECT_EQ(dbgripasq_alloc_newseq(nullptr, kProblem, nullptr, &v, 1), 0);
}

TEST_F(SeqOps, MissingRelationIsCreatedOnce) {
  ASSERT_EQ(unlink(file("PROBLEM").c_str()), 0);
  uint64_t v = 0;
  ASSERT_EQ(call([&] { return dbgripasq_alloc_newseq(ctx(), kProblem, nullptr, &v, 5); }), 1) << errors;
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(last(), 5u);
  // Last on a deleted relation re-creates it as well.
  ASSERT_EQ(unlink(file("PROBLEM").c_str()), 0);
  EXPECT_EQ(last(), 0u);
  // A repair that fails is signalled, not retried.
  ASSERT_EQ(unlink(file("PROBLEM").c_str()), 0);
  int rc, refused;
  {
    qt::FailOpens no_room(repo.home() + "/metadata/", O_CREAT, EACCES);
    rc = call([&] { return dbgripasq_alloc_newseq(ctx(), kProblem, nullptr, &v, 1); });
    refused = no_room.hits();
  }
  EXPECT_EQ(rc, 0);
  EXPECT_NE(errors.find("48316"), std::string::npos) << errors;
  EXPECT_EQ(refused, 1) << "one repair, not retried";
}

TEST_F(SeqOps, DamagedHeaderKeepsTheFile) {
  uint64_t v = 0;
  ASSERT_EQ(dbgripssq_set_seq(ctx(), kProblem, nullptr, 500, 0), 1) << repo.take_errors();
  std::string path = file("PROBLEM");
  std::vector<char> bytes;
  {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    for (uint32_t page : {0u, 4u}) {
      f.seekp(std::streamoff(page) * DBGRM_PAGE_SIZE + 3);
      f.put(char(DBGRM_CORRUPT));
    }
  }
  {
    std::ifstream f(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(f), {});
  }
  // Allocating (under the lock) and reading (without it) both refuse.
  EXPECT_EQ(call([&] { return dbgripasq_alloc_newseq(ctx(), kProblem, nullptr, &v, 1); }), 0);
  EXPECT_NE(errors.find("48259"), std::string::npos) << errors;
  EXPECT_EQ(errors.substr(errors.rfind(' ') + 1).substr(0, 5), "48316") << errors;
  EXPECT_EQ(call([&] { return dbgripglsq_get_lastseq(ctx(), kProblem, nullptr, &v); }), 0);
  EXPECT_EQ(errors.substr(errors.rfind(' ') + 1).substr(0, 5), "48316") << errors;
  std::ifstream f(path, std::ios::binary);
  std::vector<char> after(std::istreambuf_iterator<char>(f), {});
  EXPECT_EQ(after, bytes) << "the file is left for repair";
}

// Processes allocate blocks of random sizes from one counter while one of
// them is killed: every block recorded is disjoint from the others, and
// together they cover 1.. up to the counter, apart from the one block the
// killed process may have taken without recording it.
TEST(SeqProcesses, ConcurrentBlocksAreDisjointAndContiguous) {
  constexpr int kProcs = 8, kBlocks = 1000, kMaxBlock = 40, kVictim = 3;
  rt::Repo repo;
  ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
  std::string base = repo.base();
  std::vector<pid_t> pids;
  std::vector<std::string> logs;
  for (int p = 0; p < kProcs; ++p) {
    logs.push_back(repo.tmp() + "/blocks" + std::to_string(p));
    pid_t pid = rt::fork_child(base, [&](rt::Repo &child) {
      FILE *log = fopen(logs[p].c_str(), "w");
      std::mt19937 rnd(uint32_t(p) * 7919u + 1);
      for (int i = 0; i < kBlocks; ++i) {
        uint32_t n = 1 + rnd() % kMaxBlock;
        uint64_t first = 0;
        // The relation lock is polled: a process that keeps losing it
        // times out, takes nothing and asks again.
        int tries = 0;
        while (!dbgripasq_alloc_newseq(child.ctx(), kProblem, nullptr, &first, n)) {
          std::string e = child.take_errors();
          if (e.find("48132") == std::string::npos || ++tries > 100) {
            fprintf(stderr, "process %d: %s\n", p, e.c_str());
            _exit(4);
          }
        }
        fprintf(log, "%llu %u\n", static_cast<unsigned long long>(first), n);
        fflush(log);
      }
      fclose(log);
      return 0;
    });
    ASSERT_GE(pid, 0);
    pids.push_back(pid);
  }
  // The victim dies once it has taken a few blocks.
  for (int tries = 0; tries < 2000; ++tries) {
    std::ifstream f(logs[kVictim]);
    int lines = int(std::count(std::istreambuf_iterator<char>(f), {}, '\n'));
    if (lines >= 50) break;
    usleep(2000);
  }
  kill(pids[kVictim], SIGKILL);
  for (int p = 0; p < kProcs; ++p) {
    int st = 0;
    ASSERT_EQ(waitpid(pids[p], &st, 0), pids[p]);
    if (p == kVictim) {
      EXPECT_TRUE(WIFSIGNALED(st) || (WIFEXITED(st) && WEXITSTATUS(st) == 0));
    } else {
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "process " << p << " status " << st;
    }
  }
  std::vector<std::pair<uint64_t, uint64_t>> blocks;
  for (int p = 0; p < kProcs; ++p) {
    std::ifstream f(logs[p]);
    unsigned long long first = 0;
    unsigned n = 0;
    int count = 0;
    while (f >> first >> n) blocks.emplace_back(first, n), ++count;
    if (p != kVictim) {
      EXPECT_EQ(count, kBlocks) << "process " << p;
    }
  }
  std::sort(blocks.begin(), blocks.end());
  uint64_t next = 1, gaps = 0;
  for (auto &b : blocks) {
    ASSERT_GE(b.first, next) << "blocks overlap at " << b.first;
    if (b.first > next) {
      ++gaps;
      EXPECT_LE(b.first - next, uint64_t(kMaxBlock)) << "more than one block lost at " << next;
    }
    next = b.first + b.second;
  }
  uint64_t stored = 0;
  ASSERT_EQ(dbgripglsq_get_lastseq(repo.ctx(), kProblem, nullptr, &stored), 1) << repo.take_errors();
  ++stored;   // the next value the counter would hand out
  if (stored > next) {
    ++gaps;
    EXPECT_LE(stored - next, uint64_t(kMaxBlock));
  }
  EXPECT_LE(gaps, 1u) << "only the killed process may hold an unrecorded block";
  EXPECT_GE(stored, next);
}

}  // namespace
