// What the tests of the "hmi" DEBUG layer share: one output that both print
// channels reach, running a statement through the driver, and the checks on
// that output.
#ifndef QUILL_TESTS_SELFTEST_HMI_ENV_H
#define QUILL_TESTS_SELFTEST_HMI_ENV_H

#include <gtest/gtest.h>

#include <cstring>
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

// Runs one DEBUG statement through the driver on ctx: "" or the text of the
// error it raised ("parse ..." when the statement does not parse).
inline std::string run(dbgc *ctx, const std::string &text) {
  g_out.clear();
  dbgvgstmt st{};
  EXPECT_EQ(dbgvgsi_stmt_init(ctx, &st), 1);
  std::string result;
  if (dbgvgp_parse(ctx, &st, text.c_str(), nullptr) != 1) {
    result = "parse " + rt::newest_error(ctx);
  } else if (dbgc_protect(ctx, [&] { EXPECT_EQ(dbgrid_debug_event_driver(ctx, &st), 1); })) {
    result = itt::top_text(ctx);
  }
  EXPECT_EQ(dbgvgsc_stmt_cleanup(ctx, &st), 1);
  return result;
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

}  // namespace hmit

#endif
