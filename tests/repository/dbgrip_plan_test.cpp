// Explain plans of relations and views, and the debug line they share.
#include <gtest/gtest.h>

#include <string>

#include "diag/repository/dbgripdo.h"
#include "repo_env.h"

namespace {

std::string lines_out;

TEST(DebugLine, FormatsCutsAndNeedsALineOutput) {
  rt::Repo repo;
  ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
  dbgc *ctx = repo.ctx();
  ctx->printf_out = rt::capture_into<&lines_out>;

  struct Case {
    std::string arg;
    std::string want;
  };
  const std::string long600(600, 'x');
  const Case cases[] = {
      {"abc", "<abc>\n"},
      // A '%' in the formatted text is not formatted a second time.
      {"100%s %d", "<100%s %d>\n"},
      // 511 characters in all: the line is cut, its newline too.
      {long600, "<" + std::string(510, 'x')},
      {std::string(508, 'y'), "<" + std::string(508, 'y') + ">\n"},
  };
  for (const Case &c : cases) {
    lines_out.clear();
    dbgripdo_dbgout(ctx, "<%s>\n", c.arg.c_str());
    EXPECT_EQ(lines_out, c.want) << c.arg.substr(0, 20);
    EXPECT_LE(lines_out.size(), 511u);
  }

  lines_out.clear();
  ctx->printf_out = nullptr;
  dbgripdo_dbgout(ctx, "%s\n", "dropped");
  EXPECT_EQ(lines_out, "");
  dbgripdo_dbgout(nullptr, "%s\n", "dropped");
  EXPECT_EQ(repo.take_errors(), "");
}

}  // namespace
