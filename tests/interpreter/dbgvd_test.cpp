// The DEBUG command's word accessors and layer lookup over parsed DEBUG
// statements, and the dispatcher's handling of a missing statement.
#include <gtest/gtest.h>

#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgvd.h"
#include "diag/language/dbgvg.h"
#include "diag/home/dbgrapi.h"
#include "repository/repo_env.h"

namespace {

class DebugWords : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  void TearDown() override {
    if (parsed) {
      EXPECT_EQ(dbgvgsc_stmt_cleanup(repo.ctx(), &st), 1);
    }
  }
  dbgvgstmt *parse(const std::string &text) {
    if (parsed) {
      EXPECT_EQ(dbgvgsc_stmt_cleanup(repo.ctx(), &st), 1);
    }
    st = dbgvgstmt{};
    EXPECT_EQ(dbgvgsi_stmt_init(repo.ctx(), &st), 1);
    parsed = true;
    EXPECT_EQ(dbgvgp_parse(repo.ctx(), &st, text.c_str(), nullptr), 1) << repo.take_errors();
    return &st;
  }
  rt::Repo repo;
  dbgvgstmt st{};
  bool parsed = false;
};

TEST_F(DebugWords, WordsPastTheCountAreNull) {
  dbgvgstmt *s = parse("debug hms mig metadump");
  EXPECT_EQ(dbgvdgpc_get_param_count(s), 2);
  EXPECT_STREQ(dbgvdgp_get_parameter(s, 0), "hms");
  EXPECT_STREQ(dbgvdgp_get_parameter(s, 1), "mig");
  EXPECT_STREQ(dbgvdgp_get_parameter(s, 2), "metadump");
  EXPECT_EQ(dbgvdgp_get_parameter(s, 3), nullptr);
  // A literal flag is left alone when the word does not exist.
  int lit = 7;
  EXPECT_EQ(dbgvdgp_get_parameter_strliteral(s, 3, &lit), nullptr);
  EXPECT_EQ(lit, 7);
  // No statement, or a statement that is no DEBUG: no words.
  EXPECT_EQ(dbgvdgpc_get_param_count(nullptr), 0);
  EXPECT_EQ(dbgvdgp_get_parameter(nullptr, 0), nullptr);
  s = parse("list define");
  EXPECT_EQ(dbgvdgpc_get_param_count(s), 0);
  EXPECT_EQ(dbgvdgp_get_parameter(s, 0), nullptr);
  EXPECT_EQ(dbgvdgl_get_layer(s), 0);
}

TEST_F(DebugWords, LiteralFlagIsThatOfTheArgumentAsked) {
  struct Case {
    const char *text;
    uint32_t word;
    int literal;
  };
  const Case cases[] = {
      {"debug viewer 1 \"show trace\"", 2, 1},
      {"debug viewer 1 abc", 2, 0},
      {"debug viewer 1 abc", 1, 0},
      // Argument 1 can be a literal too, and marks of other arguments do
      // not leak into it.
      {"debug viewer '7' abc", 1, 1},
      {"debug viewer 1 abc 'x' d", 3, 1},
      {"debug viewer 1 abc 'x' d", 2, 0},
      {"debug viewer 1 abc 'x' d", 4, 0},
  };
  for (const Case &c : cases) {
    dbgvgstmt *s = parse(c.text);
    int lit = -1;
    EXPECT_NE(dbgvdgp_get_parameter_strliteral(s, c.word, &lit), nullptr) << c.text;
    EXPECT_EQ(lit, c.literal) << c.text << " word " << c.word;
  }
}

TEST_F(DebugWords, LayersByNameWithoutRegardToCase) {
  struct Case {
    const char *text;
    uint16_t id;
  };
  const Case cases[] = {
      {"debug viewer", 1}, {"debug HDS", 2}, {"debug hms", 3},    {"debug Hmi", 4},   {"debug zrv", 5},
      {"debug hmh", 6},    {"debug gxk", 7}, {"debug ZMW", 8},    {"debug hmimt", 9}, {"debug zj", 10},
      {"debug foo", 0},    {"debug hm", 0},  {"debug hmsx", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(dbgvdgl_get_layer(parse(c.text)), c.id) << c.text;
  EXPECT_EQ(dbgvdgl_get_layer(nullptr), 0);
}

TEST_F(DebugWords, MissingStatementIsKeptAndTheCheckFlagCleared) {
  dbgc *ctx = repo.ctx();
  EXPECT_EQ(dbgvdd_debug(ctx, nullptr), 0);
  EXPECT_EQ(kgegec(ctx->gp, 1), 48419);
  kgeres_where(ctx->gp, "test");
  // A driver that fails leaves the check flag cleared as well.
  EXPECT_EQ(dbgvdd_debug(ctx, parse("debug hms mig")), 0);
  EXPECT_EQ(kgegec(ctx->gp, 1), 48232);
  kgeres_where(ctx->gp, "test");
  EXPECT_FALSE(dbgr_hvd(ctx)->flags & 0x10);
  EXPECT_EQ(dbgvdd_debug(ctx, parse("debug zrv x")), 1);
  EXPECT_FALSE(dbgr_hvd(ctx)->flags & 0x10);
}

}  // namespace
