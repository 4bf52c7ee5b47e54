// Contexts and repository locks driven from several threads at once; run
// under ThreadSanitizer by the test command.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "diag/core/dbgc_up.h"
#include "diag/home/dbgrfl.h"
#include "home/home_env.h"
#include "repository/repo_env.h"

namespace {

using ht::held_slots;

// Two threads take and release keys while a third creates and destroys
// contexts: a context's teardown frees only its own thread's slots, so no
// lock of the other two is lost (a lost slot fails their lock update) and
// every request is granted.
TEST(RepoThreads, LocksSurviveContextsComingAndGoing) {
  constexpr int kRounds = 150;
  std::atomic<bool> done{false};
  std::atomic<int> refused{0}, granted{0}, contexts{0};
  std::vector<std::string> errors(2);
  auto locker = [&](uint32_t who) {
    rt::Repo own;
    ASSERT_EQ(own.rc(), 0);
    for (int i = 0; i < kRounds; ++i) {
      dbgrf_lck_hdl *h[2] = {nullptr, nullptr};
      for (uint32_t k = 0; k < 2; ++k) {
        if (dbgrfgl_get_lock(own.ctx(), 5, "ST", who, uint32_t(i % 3) * 2 + k, "stress", &h[k], 0, nullptr)) {
          ++granted;
        } else {
          ++refused;
          errors[who] = own.take_errors();
        }
      }
      for (uint32_t k = 0; k < 2; ++k)
        if (h[k] && !dbgrfrl_release_lock(own.ctx(), "ST", who, uint32_t(i % 3) * 2 + k, "stress", &h[k])) {
          ++refused;
          errors[who] = own.take_errors();
        }
    }
  };
  std::thread churn([&] {
    while (!done.load()) {
      rt::Repo r;
      EXPECT_EQ(r.rc(), 0);
      ++contexts;
    }
  });
  std::thread a(locker, 0u), b(locker, 1u);
  a.join();
  b.join();
  done = true;
  churn.join();
  EXPECT_EQ(refused.load(), 0) << errors[0] << errors[1];
  EXPECT_EQ(granted.load(), 2 * 2 * kRounds);
  EXPECT_GT(contexts.load(), 0);
  EXPECT_EQ(held_slots(), 0);
}

// Eight threads build full contexts (repository included) at once, each
// takes a lock of its own key and tears down.
TEST(RepoThreads, EightContextsCreatedAtOnce) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0}, ok{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      rt::Repo r;
      if (r.rc() != 0) return;
      dbgrf_lck_hdl *h = nullptr;
      if (!dbgrfgl_get_lock(r.ctx(), 0, "EC", uint32_t(t), 0, "eight", &h, 0, nullptr)) return;
      if (!dbgrfrl_release_lock(r.ctx(), "EC", uint32_t(t), 0, "eight", &h)) return;
      ++ok;
    });
  }
  for (auto &t : ts) t.join();
  EXPECT_EQ(ok.load(), kThreads);
  EXPECT_EQ(held_slots(), 0);
}

}  // namespace
