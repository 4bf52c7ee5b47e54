// Process services: the dependency list from the process's mappings and
// the interrupt handler's installation.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diag/core/dbgc.h"
#include "diag/home/sdbgrfp.h"

namespace {

std::vector<std::string> entries(const std::string &list) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p < list.size()) {
    EXPECT_EQ(list[p], '\t') << list.substr(p, 40);
    size_t nl = list.find('\n', p);
    EXPECT_NE(nl, std::string::npos);
    if (nl == std::string::npos) break;
    out.push_back(list.substr(p + 1, nl - p - 1));
    p = nl + 1;
  }
  return out;
}

// The distinct mapped paths in order of first appearance, read independently.
std::vector<std::string> mapped() {
  std::ifstream f("/proc/self/maps");
  std::vector<std::string> out;
  std::set<std::string> seen;
  std::string line;
  while (std::getline(f, line)) {
    size_t s = line.find('/');
    if (s == std::string::npos) continue;
    std::string p = line.substr(s);
    if (seen.insert(p).second) out.push_back(p);
  }
  return out;
}

TEST(Dependency, ListsEveryMappedFileOnce) {
  std::vector<char> buf(1 << 20);
  slos err;
  err.category_slos = 5;
  ASSERT_EQ(sdbgrfuldd_get_dependency(&err, buf.data(), buf.size()), 0);
  EXPECT_EQ(err.category_slos, 0);
  std::vector<std::string> got = entries(buf.data());
  EXPECT_EQ(got, mapped());
  std::set<std::string> uniq(got.begin(), got.end());
  EXPECT_EQ(uniq.size(), got.size());
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  bool has_self = false, has_libc = false;
  for (auto &e : got) {
    has_self |= e.rfind(self, 0) == 0;
    has_libc |= e.find("/libc.so") != std::string::npos || e.find("/libc-") != std::string::npos;
  }
  EXPECT_TRUE(has_self);
  EXPECT_TRUE(has_libc);
}

TEST(Dependency, SmallBuffersFailCleanlyWithAUsablePrefix) {
  std::vector<char> full(1 << 20);
  slos err;
  ASSERT_EQ(sdbgrfuldd_get_dependency(&err, full.data(), full.size()), 0);
  std::string whole = full.data();
  for (size_t len : {size_t(1), size_t(2), size_t(5), size_t(20), size_t(200), whole.size() / 2}) {
    SCOPED_TRACE(len);
    std::vector<char> buf(len + 16, 'Z');
    err.category_slos = 0;
    ASSERT_EQ(sdbgrfuldd_get_dependency(&err, buf.data(), len), 1);
    EXPECT_EQ(err.category_slos, -1);
    EXPECT_EQ(err.depinfo_slos, uint32_t(SDBGRF_DEP_TRUNC));
    EXPECT_STREQ(err.location_slos, "sdbgrfuldd_3");
    EXPECT_STREQ(err.otherinfo_slos, "Buffer too small");
    std::string got(buf.data());
    EXPECT_LT(got.size(), len);              // terminated inside the buffer
    EXPECT_EQ(buf[len], 'Z');                // nothing written past it
    if (len == 1) {
      EXPECT_EQ(got, "");
    }
    // The cut is marked "...\n" when at least 5 bytes were left for it;
    // otherwise the list fills the buffer up to those last bytes. Which
    // case a length meets depends on the paths of this process.
    std::string body = got;
    if (len > 5 && got.size() >= 4 && got.compare(got.size() - 4, 4, "...\n") == 0) {
      body = got.substr(0, got.size() - 4);
    } else if (len > 5) {
      EXPECT_GE(got.size() + 4, len) << got;
    }
    // A prefix of the full list (the last tab may stand alone).
    EXPECT_EQ(whole.compare(0, body.size(), body), 0);
  }
  err.category_slos = 0;
  EXPECT_EQ(sdbgrfuldd_get_dependency(&err, nullptr, 10), 1);
  EXPECT_EQ(err.depinfo_slos, uint32_t(SDBGRF_DEP_ARGS));
  EXPECT_STREQ(err.location_slos, "sdbgrfuldd_1");
  char one[4];
  EXPECT_EQ(sdbgrfuldd_get_dependency(&err, one, 0), 1);
  EXPECT_EQ(err.category_slos, -1);
}

int g_hits = 0;
void on_int(int) {
  ++g_hits;
  if (g_hits == 1) raise(SIGINT);  // re-entered at once with SA_NODEFER
}

TEST(Interrupt, HandlerInstalledWithNoDeferOnly) {
  struct sigaction old;
  sigaction(SIGINT, nullptr, &old);
  ASSERT_EQ(sdbgrf_interrupt_handler(on_int), 0);
  struct sigaction now;
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, on_int);
  EXPECT_EQ(now.sa_flags & (SA_NODEFER | SA_RESTART | SA_SIGINFO | SA_RESETHAND), SA_NODEFER);
  g_hits = 0;
  raise(SIGINT);
  EXPECT_EQ(g_hits, 2);
  sigaction(SIGINT, &old, nullptr);
}

void set_pending(int) { dbgc_set_interrupt(1); }

TEST(Interrupt, HandlerRaisesThePendingFlag) {
  struct sigaction old;
  sigaction(SIGINT, nullptr, &old);
  ASSERT_EQ(sdbgrf_interrupt_handler(set_pending), 0);
  dbgc_set_interrupt(0);
  raise(SIGINT);
  EXPECT_EQ(dbgcgti(nullptr), 1);  // the interrupt poll sees it once
  EXPECT_EQ(dbgcgti(nullptr), 0);
  sigaction(SIGINT, &old, nullptr);
}

// A read of standard input ends at the interrupt key: one pending before
// the read (kept for the pollers) or one that comes while it waits.
TEST(Interrupt, StandardInputReadEndsAtTheKey) {
  struct sigaction old;
  sigaction(SIGINT, nullptr, &old);
  ASSERT_EQ(sdbgrf_interrupt_handler(set_pending), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int saved = dup(0);
  ASSERT_EQ(dup2(fds[0], 0), 0);
  char c = 0;
  dbgc_set_interrupt(1);
  errno = 0;
  EXPECT_EQ(sdbgrf_read_stdin(&c, 1), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(dbgcgti(nullptr), 1);
  pthread_t self = pthread_self();
  std::thread key([self] {
    usleep(100000);
    pthread_kill(self, SIGINT);
  });
  errno = 0;
  EXPECT_EQ(sdbgrf_read_stdin(&c, 1), -1);
  EXPECT_EQ(errno, EINTR);
  key.join();
  EXPECT_EQ(dbgcgti(nullptr), 1);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_EQ(sdbgrf_read_stdin(&c, 1), 1);
  EXPECT_EQ(c, 'x');
  dup2(saved, 0);
  close(saved);
  close(fds[0]);
  close(fds[1]);
  sigaction(SIGINT, &old, nullptr);
}

}  // namespace
