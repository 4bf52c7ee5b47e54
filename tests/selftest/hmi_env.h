// What the tests of the "hmi" DEBUG layer share: one output that both print
// channels reach, running a statement through the driver, the checks on
// that output, and a fixture holding a fresh repository.
#ifndef QUILL_TESTS_SELFTEST_HMI_ENV_H
#define QUILL_TESTS_SELFTEST_HMI_ENV_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "diag/language/dbgvg.h"
#include "repository/dbgrip_it_env.h"
#include "repository/rel_make.h"
#include "selftest/dbgrid.h"

namespace hmit {

inline std::string g_out;
inline constexpr auto capture = rt::capture_into<&g_out>;
inline constexpr auto typed_capture = rt::typed_capture_into<&g_out>;

inline constexpr char kOk[] = "Debug operation Succeeded\n********************************************\n";
inline constexpr char kFailed[] = "### Debug Operation failed.\n";

// Parses text into a statement on ctx and runs body on it: what body
// answers, or "parse ..." when the statement does not parse. The statement
// is cleaned up either way.
inline std::string on_parsed(dbgc *ctx, const std::string &text,
                             const std::function<std::string(dbgvgstmt &)> &body) {
  dbgvgstmt st{};
  EXPECT_EQ(dbgvgsi_stmt_init(ctx, &st), 1);
  std::string result =
      dbgvgp_parse(ctx, &st, text.c_str(), nullptr) != 1 ? "parse " + rt::newest_error(ctx) : body(st);
  EXPECT_EQ(dbgvgsc_stmt_cleanup(ctx, &st), 1);
  return result;
}

// Runs one DEBUG statement through the driver on ctx: "" or the text of the
// error it raised ("parse ..." when the statement does not parse).
inline std::string run(dbgc *ctx, const std::string &text) {
  g_out.clear();
  return on_parsed(ctx, text, [&](dbgvgstmt &st) {
    return dbgc_protect(ctx, [&] { EXPECT_EQ(dbgrid_debug_event_driver(ctx, &st), 1); }) ? itt::top_text(ctx)
                                                                                          : std::string();
  });
}

inline bool has(const std::string &s) { return g_out.find(s) != std::string::npos; }
inline bool ends_with(const char *tail) {
  size_t n = strlen(tail);
  return g_out.size() >= n && g_out.compare(g_out.size() - n, n, tail) == 0;
}
inline size_t count(const std::string &s) {
  size_t n = 0;
  for (size_t p = g_out.find(s); p != std::string::npos; p = g_out.find(s, p + 1)) ++n;
  return n;
}

// A fresh repository whose print channels both reach g_out while a test
// runs, with the checks on that output and a scan of stored rows.
class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    saved_ = ctx()->printf_out;
    saved_typed_ = ctx()->typed_out;
    // As under the interpreter: both channels reach one output.
    ctx()->printf_out = capture;
    ctx()->typed_out = typed_capture;
  }
  void TearDown() override {
    ctx()->printf_out = saved_;
    ctx()->typed_out = saved_typed_;
  }
  dbgc *ctx() { return repo.ctx(); }

  std::string run(const std::string &text) { return hmit::run(ctx(), text); }
  bool has(const std::string &s) const { return hmit::has(s); }
  bool ends_ok() const { return hmit::ends_with(kOk); }
  bool ends_failed() const { return hmit::ends_with(kFailed); }
  size_t count(const std::string &s) const { return hmit::count(s); }

  // Calls each(r) for every stored row of relation rid, in scan order,
  // each read into a zeroed Rec.
  template <class Rec, class F>
  void scan(uint32_t rid, F &&each) {
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    Rec r;
    for (;;) {
      memset(static_cast<void *>(&r), 0, sizeof r);
      if (!dbgrip_relation_iterator(ctx(), &it, rid, nullptr, DBGRIP_MODE_READ, &r, nullptr)) {
        ADD_FAILURE() << rt::newest_error(ctx());
        return;
      }
      if (it.flags & DBGRIPIT_EOD) return;
      each(r);
    }
  }

  rt::Repo repo;

 private:
  dbgc_printf_fn saved_ = nullptr;
  dbgc_typed_fn saved_typed_ = nullptr;
};

}  // namespace hmit

#endif
