// The memory-service context: initialisation, reset, sub-area sizes, the
// large-page facts, stack limits, the stack-room check and page protection.
#include "support/testutil.h"
#include <gtest/gtest.h>

#include <algorithm>

#include <csetjmp>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "osd/sskgm.h"
#include "osd/sskgmvlm.h"
#include "support/faultprobe.h"
#include "support/printcap.h"

namespace {

// A host that records the error hook and the trace lines.
struct Host {
  std::string label;
  std::vector<uint64_t> args;
  std::string trace;
  bool shmprotect_present = false;
  int64_t shmprotect = 0;
};
Host *host;

void error_hook(skgcbctx *, const char *label, int32_t count, ...) {
  host->label = label;
  host->args.clear();
  va_list ap;
  va_start(ap, count);
  for (int32_t i = 0; i < count; ++i) {
    int32_t kind = va_arg(ap, int32_t);
    if (kind == SKGCB_ARG_NUM) {
      host->args.push_back(va_arg(ap, uint64_t));
    } else {
      (void)va_arg(ap, int32_t);
      (void)va_arg(ap, const char *);
    }
  }
  va_end(ap);
}

int trace_hook(skgcbctx *, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = qt::vappend(host->trace, fmt, ap);
  va_end(ap);
  return n;
}

int getparam_hook(skgcbctx *, const char *name, int32_t *, int64_t *value, char **, char *, size_t) {
  if (strcmp(name, "_shmprotect") != 0 || !host->shmprotect_present) return 0;
  *value = host->shmprotect;
  return 1;
}

skgcb make_table() {
  skgcb t;
  memset(&t, 0, sizeof t);
  t.error_skgcb = error_hook;
  t.trace_skgcb = trace_hook;
  t.getparam_skgcb = getparam_hook;
  return t;
}

class Skgm : public ::testing::Test {
 protected:
  void SetUp() override {
    host = &h;
    memset(&cx, 0, sizeof cx);
    table = make_table();
  }
  Host h;
  skgcb table;
  skgm_cx cx;
  slerc e;
};

TEST_F(Skgm, InitialisationFillsTheContext) {
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  ASSERT_EQ(skgminit(&e, &cx, &table, nullptr), 1) << e.slercoer;
  EXPECT_EQ(e.slercoer, 0);
  EXPECT_EQ(skgmcheck(&cx), 1);
  size_t page = skgmmpsz();
  EXPECT_EQ(cx.protectsize, page);
  EXPECT_EQ(cx.mapsize, 2048u);
  EXPECT_EQ(cx.lcmsize, skgmlcm(2048, page));
  EXPECT_EQ(cx.areaflags, 0xf7u);
  EXPECT_EQ(cx.realmflags, 0xfu);
  EXPECT_EQ(cx.mode, 0660u);
  EXPECT_EQ(cx.storagekind, 3u);
  EXPECT_EQ(cx.smallestsize, 0x400000u);
  EXPECT_EQ(cx.maxrealmsize, 0xF8000000u);
  EXPECT_EQ(skgmqsubareasize(), 0x1000000u);
  EXPECT_EQ(cx.stackdir, -1);
  uint64_t limit = skgm_get_stack_limit(&e, &cx);
  EXPECT_GE(limit, 0x200000u);
  EXPECT_LE(limit, 0x2000000u);
  // The limit lies (limit - 512 KB) below the initialising frame.
  EXPECT_LT(cx.stacklimit, here);
  EXPECT_NEAR(double(here - cx.stacklimit), double(limit - 0x80000), 64 * 1024.0);
  EXPECT_EQ(cx.numa.tag_skgsnctx, SKGSN_TAG);
  EXPECT_EQ(skgmlcm(6, 4), 12u);
  EXPECT_EQ(skgmqprvtmaxalloc(&e, &cx), 0x4000000u - page);
  uint64_t lo, hi;
  EXPECT_EQ(skgmqsubareasz_range(&cx, &lo, &hi), 0x1000000u);
  EXPECT_EQ(lo, 0x100000u);
}

TEST_F(Skgm, ModeGivenByTheHostIsKept) {
  cx.mode = 0600;
  ASSERT_EQ(skgminit(&e, &cx, &table, nullptr), 1);
  EXPECT_EQ(cx.mode, 0600u);
}

TEST_F(Skgm, UsedContextIsRefusedAndResetNeedsNoRealms) {
  cx.magic = 5;
  EXPECT_EQ(skgminit(&e, &cx, &table, nullptr), 0);
  EXPECT_EQ(e.slercoer, SKGM_EINVAL);
  EXPECT_EQ(h.label, "SKGMINVALID");
  EXPECT_EQ(h.args, (std::vector<uint64_t>{1, 5, 0, 0}));

  memset(&cx, 0, sizeof cx);
  ASSERT_EQ(skgminit(&e, &cx, &table, nullptr), 1);
  cx.realms = reinterpret_cast<skgmrealm *>(&cx);
  EXPECT_EQ(skgmreset(&e, &cx), 0);
  EXPECT_EQ(e.slercoer, SKGM_EINVAL);
  EXPECT_EQ(h.args.at(0), 2u);
  EXPECT_EQ(skgmcheck(&cx), 1);  // still usable
  cx.realms = nullptr;
  EXPECT_EQ(skgmreset(&e, &cx), 1);
  EXPECT_EQ(cx.magic, 1u);
  EXPECT_EQ(skgmcheck(&cx), 0);
  EXPECT_EQ(skgmcheck(nullptr), 0);
}

TEST_F(Skgm, SubareaSizeAndOptionSetters) {
  ASSERT_EQ(skgminit(&e, &cx, &table, nullptr), 1);
  EXPECT_EQ(skgmsetsubareasz(&e, &cx, 0), 0);
  EXPECT_EQ(cx.smallestsize, 0x400000u);
  EXPECT_EQ(skgmqsubareasize(), 0x1000000u);
  EXPECT_EQ(skgmsetsubareasz(&e, &cx, 0x200000), 1);
  EXPECT_EQ(cx.smallestsize, 0x200000u);
  EXPECT_EQ(skgmqsubareasize(), 0x200000u);
  sskgmsetsubareasz(0);
  EXPECT_EQ(skgmqsubareasize(), 0x200000u);
  sskgmsetsubareasz(0x1000000);

  EXPECT_EQ(skgm_set_dism_flag(&cx, 0), 0);
  EXPECT_EQ(skgm_set_dism_flag(&cx, 1), 1);
  EXPECT_EQ(sskgmgetopenv(&e, &cx, SKGM_OPT_DISM), 1);
  EXPECT_EQ(sskgmsetopenv(&e, &cx, SKGM_OPT_DISM, 2), 2);
  EXPECT_EQ(sskgmgetopenv(&e, &cx, SKGM_OPT_DISM), 0);
  EXPECT_EQ(sskgmsetopenv(&e, nullptr, 1, 1), 1);
  EXPECT_EQ(sskgmgetopenv(&e, nullptr, 1), 0);
  EXPECT_EQ(sskgmhcheck(&e, &cx, 0, &cx, 9), 1);
  EXPECT_EQ(sskgmhcheck(&e, &cx, 0, nullptr, 9), 0);
  EXPECT_EQ(h.args, (std::vector<uint64_t>{12, SKGM_TAG, 9, 0}));
}

class SkgmLargePages : public Skgm {
 protected:
  void SetUp() override {
    Skgm::SetUp();
    std::string tmpl_s = qt::temp_root() + "/skgmlpsXXXXXX";
    char *tmpl = tmpl_s.data();
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    sskgm_test_lps_source(nullptr, nullptr);
    unsetenv("DISABLE_HUGETLBFS");
    std::filesystem::remove_all(dir);
  }
  void facts(const std::string &meminfo, const std::string &shmmax) {
    std::ofstream(dir + "/meminfo") << meminfo;
    std::ofstream(dir + "/shmmax") << shmmax;
    mi = dir + "/meminfo";
    sm = dir + "/shmmax";
    sskgm_test_lps_source(mi.c_str(), sm.c_str());
  }
  std::string dir, mi, sm;
};

TEST_F(SkgmLargePages, HugePageSizeFromMemoryInformation) {
  size_t page = skgmmpsz();
  struct Case {
    const char *meminfo;
    const char *shmmax;
    bool disable;
    uint64_t seglen;
    uint32_t hugetlb;
    uint64_t largest;
  } cases[] = {
      {"MemTotal: 1 kB\nHugepagesize:    2048 kB\n", "68719476736\n", false, 2097152, 5, 68719476736ull},
      {"hugepagesize: 4 MB\n", "68719476736\n", false, 4194304, 5, 68719476736ull},
      {"Hugepagesize:    2048 kB\n", "68719476736\n", true, page, 0, 68719476736ull},
      {"Hugepagesize:    2048 kB\n", "1048576\n", false, page, 0, 1048576},
  };
  for (const Case &c : cases) {
    facts(c.meminfo, c.shmmax);
    if (c.disable) setenv("DISABLE_HUGETLBFS", "1", 1);
    else unsetenv("DISABLE_HUGETLBFS");
    memset(&cx, 0, sizeof cx);
    if (c.largest < 0x1000000) {
      // A kernel limit below the sub-area size refuses the context.
      EXPECT_EQ(skgminit(&e, &cx, &table, nullptr), 0);
      EXPECT_EQ(h.args.at(0), 13u);
      EXPECT_EQ(h.args.at(2), c.largest);
      continue;
    }
    ASSERT_EQ(skgminit(&e, &cx, &table, nullptr), 1) << c.meminfo;
    // The window page size raises the granule when it is larger.
    EXPECT_EQ(cx.seglen, std::max<uint64_t>(c.seglen, sskgm_vlmpgsz())) << c.meminfo;
    EXPECT_EQ(cx.hugetlb, c.hugetlb) << c.meminfo;
    EXPECT_EQ(cx.largestsize, c.largest);
  }
}

// Runs f in a child process and returns its exit status.
int in_child(const std::function<int()> &f) {
  pid_t pid = fork();
  if (pid == 0) _exit(f());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST_F(Skgm, StackLimitsFollowTheHardLimit) {
  EXPECT_EQ(in_child([&] {
              struct rlimit rl = {0x1000000, 0x1000000};
              if (setrlimit(RLIMIT_STACK, &rl) != 0) return 2;
              slerc r;
              return sskgm_set_stack_limit(&r, nullptr, 0x2000000) == 0x1000000 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(in_child([&] {
              struct rlimit rl = {0x100000, 0x100000};
              if (setrlimit(RLIMIT_STACK, &rl) != 0) return 2;
              skgm_cx c;
              memset(&c, 0, sizeof c);
              slerc r;
              if (skgminit(&r, &c, &table, nullptr) != 0) return 1;
              if (r.slercoer != SKGM_ESTACKSMALL || r.slercose[0] != 0x100000 || r.slercose[1] != 0x200000) return 3;
              return host->trace.find("skgm error 27135: errno = 0, info = 1048576, 2097152") == 0 ? 0 : 4;
            }),
            0);
}

int called;
void count_call(void *arg) { called += *static_cast<int *>(arg); }

TEST_F(Skgm, StackRoomCheck) {
  ASSERT_EQ(skgminit(&e, &cx, &table, nullptr), 1);
  int one = 1;
  called = 0;
  EXPECT_EQ(skgmstack(&e, &cx, 4096, count_call, &one), 1);
  EXPECT_EQ(e.slercoer, 0);
  EXPECT_EQ(called, 1);
  // More than the whole limit is refused without a call and without the hook.
  h.label.clear();
  EXPECT_EQ(skgmstack(&e, &cx, 0x4000000, count_call, &one), 0);
  EXPECT_EQ(e.slercoer, SKGM_ENOROOM);
  EXPECT_EQ(called, 1);
  EXPECT_EQ(h.label, "");
  // The room ends at a sharp boundary: find it and step over it.
  size_t lo = 4096, hi = 0x4000000;
  while (hi - lo > 1) {
    size_t mid = lo + (hi - lo) / 2;
    (skgmstack(&e, &cx, mid, nullptr, nullptr) ? lo : hi) = mid;
  }
  EXPECT_EQ(skgmstack(&e, &cx, lo, nullptr, nullptr), 1);
  EXPECT_EQ(skgmstack(&e, &cx, lo + 1, nullptr, nullptr), 0);
  EXPECT_NEAR(double(lo), double(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - cx.stacklimit), 4096.0);
  // The skip option answers yes whatever is asked.
  cx.openv |= SKGM_OPT_NOSTACKCHK;
  EXPECT_EQ(skgmstack(&e, &cx, 0x40000000, count_call, &one), 1);
  EXPECT_EQ(called, 2);
  cx.openv &= ~SKGM_OPT_NOSTACKCHK;
  // An upward stack compares the other way.
  skgm_cx up = cx;
  up.stackdir = 1;
  up.stacklimit = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) + 0x10000;
  EXPECT_EQ(skgmstack(&e, &up, 0x8000, nullptr, nullptr), 1);
  EXPECT_EQ(skgmstack(&e, &up, 0x20000, nullptr, nullptr), 0);
  // Zero bytes and an uninitialised context are invalid.
  EXPECT_EQ(skgmstack(&e, &cx, 0, count_call, &one), 0);
  EXPECT_EQ(e.slercoer, SKGM_EINVAL);
  EXPECT_EQ(h.label, "SKGMINVALID");
  EXPECT_EQ(h.args, (std::vector<uint64_t>{3, 0, 0, 0}));
  skgm_cx blank;
  memset(&blank, 0, sizeof blank);
  EXPECT_EQ(skgmstack(&e, &blank, 10, nullptr, nullptr), 0);
  EXPECT_EQ(e.slercoer, SKGM_EINVAL);
}

using qt::write_faults;

TEST_F(Skgm, ProtectionCoversTheWholePagesInsideTheRange) {
  ASSERT_EQ(skgminit(&e, &cx, &table, nullptr), 1);
  size_t page = cx.protectsize;
  char *m = static_cast<char *>(mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  int32_t out = -1;
  EXPECT_EQ(skgmpprotect(&e, &cx, m + 10, 100, SKGM_PROT_NONE, &out), 1);
  EXPECT_EQ(out, SKGM_PROT_RW);
  EXPECT_EQ(write_faults(m + 10), 0);

  EXPECT_EQ(skgmpprotect(&e, &cx, m + 1, 2 * page + 1, SKGM_PROT_READ, &out), 1);
  EXPECT_EQ(out, SKGM_PROT_READ);
  EXPECT_EQ(write_faults(m + page - 1), 0);
  EXPECT_EQ(write_faults(m + page), 1);
  EXPECT_EQ(write_faults(m + 2 * page - 1), 1);
  EXPECT_EQ(write_faults(m + 2 * page), 0);
  EXPECT_EQ(skgmpprotect(&e, &cx, m + page, page, SKGM_PROT_RW, &out), 1);
  EXPECT_EQ(write_faults(m + page), 0);

  EXPECT_EQ(skgmpprotect(&e, &cx, m, page, 6, &out), 0);
  EXPECT_EQ(e.slercoer, SKGM_EINVAL);
  EXPECT_EQ(h.args, (std::vector<uint64_t>{11, page, 6, 0}));
  EXPECT_EQ(skgmpprotect(&e, &cx, m, page, 0, nullptr), 0);

  // With area flags the host parameter decides.
  EXPECT_EQ(sskgmprotect(&e, &cx, 0x3, m, page, SKGM_PROT_READ, &out), 1);
  EXPECT_EQ(write_faults(m), 0);
  h.shmprotect_present = true;
  h.shmprotect = 1;
  EXPECT_EQ(sskgmprotect(&e, &cx, 0x3, m, page, SKGM_PROT_READ, &out), 1);
  EXPECT_EQ(write_faults(m), 1);
  // A failing change reports 27122 with a trace line.
  h.trace.clear();
  EXPECT_EQ(sskgmprotect(&e, &cx, 0, m + 1, page, SKGM_PROT_RW, &out), 0);
  EXPECT_EQ(e.slercoer, SKGM_EPROTECT);
  EXPECT_EQ(e.slercerrno, EINVAL);
  EXPECT_EQ(h.trace.rfind("skgm error 27122: errno = 22, info = 1, ", 0), 0u);
  munmap(m, 4 * page);
  EXPECT_EQ(skgmmprt(nullptr, m, page, 0), 1);
  EXPECT_EQ(sskgmmprt(&e, m, page, 0), 1);
  EXPECT_EQ(e.slercoer, 0);
}

TEST_F(Skgm, GrowthDirectionFromNestedFrames) {
  uintptr_t outer = 0, inner = 0;
  sskgmcstack(0, &outer, &inner);
  EXPECT_NE(outer, 0u);
  EXPECT_LT(inner, outer);
  EXPECT_EQ(skgm_sga_va_limit(), sskgm_sga_va_limit());
}

}  // namespace
