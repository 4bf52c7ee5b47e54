// The search-path cache taken by several threads at once; run under
// ThreadSanitizer by the test command (and a second copy of the variable
// would show as a leak under AddressSanitizer).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "osd/sl.h"
#include "osd/sl_path_reset.h"
#include "support/testutil.h"

namespace {

TEST(SlThreads, SearchPathCacheTakenOnceByEightThreads) {
  qt::TempDir d;
  std::string dir = d / "p";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  FILE *f = fopen((dir + "/f.txt").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  const char *old = getenv("TALVEK_PATH");
  std::string saved = old ? old : "";
  std::string list = d / "none" + ":" + dir;
  setenv("TALVEK_PATH", list.c_str(), 1);
  qt_forget_search_path();
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<std::string> got(kThreads);
  std::vector<int32_t> codes(kThreads, -1);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      slerc e;
      char name[512] = "f.txt";
      size_t len = 5;
      sslpath(&e, "TALVEK_PATH", name, sizeof name, &len);
      codes[t] = e.slercoer;
      got[t].assign(name, len);
    });
  }
  for (auto &t : ts) t.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(codes[t], 0) << t;
    EXPECT_EQ(got[t], dir + "/f.txt") << t;
  }
  ASSERT_NE(slorpath, nullptr);
  EXPECT_EQ(std::string(slorpath), list);
  if (old) setenv("TALVEK_PATH", saved.c_str(), 1);
  else unsetenv("TALVEK_PATH");
  qt_forget_search_path();
}

}  // namespace
