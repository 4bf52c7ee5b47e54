// Explain plans of relations and views, and the debug line they share.
#include <gtest/gtest.h>

#include <string>

#include "diag/repository/catalog/dbgripdo.h"
#include "diag/repository/catalog/dbgripxp.h"
#include "repository/dbgrip_it_env.h"
#include "repository/repo_env.h"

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

// Both output callbacks into one text, in the order they were called.
std::string plan_out;

class Plan : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    ASSERT_EQ(itt::create_cat(ctx(), 2), "");
    ASSERT_EQ(itt::create_cat(ctx(), 3), "");
    ctx()->printf_out = rt::capture_into<&plan_out>;
    ctx()->typed_out = rt::typed_capture_into<&plan_out>;
    plan_out.clear();
  }
  dbgc *ctx() { return repo.ctx(); }
  rt::Repo repo;
};

const std::string kStars(44, '*');

TEST_F(Plan, PlainRelationPrintsHeaderIndentAndTrailer) {
  EXPECT_EQ(dbgripxp_explain_plan(ctx(), "incident"), 1) << repo.take_errors();
  EXPECT_EQ(plan_out, " \n" + kStars + "\nExplain-plan: relation=incident\n \n   " + " \nEnd of Explain-plan\n" + kStars + "\n");

  // Without a line output the asterisk and end lines are left out.
  ctx()->printf_out = nullptr;
  plan_out.clear();
  EXPECT_EQ(dbgripxp_explain_plan(ctx(), "INCIDENT"), 1) << repo.take_errors();
  EXPECT_EQ(plan_out, " \nExplain-plan: relation=INCIDENT\n \n   ");
}

TEST_F(Plan, UnknownNameFailsInTheDescribeAndPrintsNothing) {
  int err = dbgc_protect(ctx(), [&] { dbgripxp_explain_plan(ctx(), "no_such_relation_here"); });
  EXPECT_NE(err, 0);
  EXPECT_EQ(plan_out, "");
  repo.take_errors();
}

// A two-source view definition as the run time leaves it: its sources
// described by name, the primary with join keys and a condition, the
// secondary grouped descending.
TEST_F(Plan, ViewLinesNameModeSourcesAndTheirKeys) {
  const char *jk[] = {"PROBLEM_ID", "INCIDENT_ID", nullptr};
  const char *gk[] = {"PROBLEM_KEY", nullptr};
  dbgriprsob rs[3] = {};
  rs[0] = {0, DBGRIP_GUROID_NONE, 1, 2, "INCIDENT", jk, nullptr, nullptr, 1, "status = 1", 1, nullptr};
  rs[1] = {1, DBGRIP_GUROID_NONE, 2, 3, "PROBLEM", nullptr, gk, nullptr, 1, nullptr, -1, nullptr};
  rs[2].idx = 0xFFFF;
  dbgripri def = {};
  def.rid = DBGRIP_RID_END;
  def.rname = "v_two";
  def.flag = DBGRIP_F_PARSED | DBGRIP_F_PUBLIC;
  def.rsobp = rs;

  struct Case {
    uint32_t mode;
    const char *label;
  } cases[] = {{4, "Exists_Inner_Join("}, {1, "Relation_Scan("}, {2, "Full_Inner_Join("},
               {3, "Right_Outer_Join("}, {5, "Not_Exists_Inner_Join("}, {6, "Cartesian_Join("},
               {0, "Unknown_Type("}, {7, "Unknown_Type("}};
  for (const Case &c : cases) {
    def.jmode = c.mode;
    plan_out.clear();
    int err = dbgc_protect(ctx(), [&] { dbgripxrl_expl_rltn(ctx(), &def, 1); });
    ASSERT_EQ(err, 0) << repo.take_errors();
    EXPECT_EQ(plan_out, std::string("   View[v_two]: ") + c.label +
                            "INCIDENT, PROBLEM)\n"
                            " \n      Rowsrc[INCIDENT]: Relation, primary, key=(PROBLEM_ID, INCIDENT_ID), "
                            "predicate=[status = 1] \n      "
                            " \n      Rowsrc[PROBLEM]: Relation, secondary, , Groupby=(PROBLEM_KEY), descending "
                            " \n      ");
  }
  // Not a view: the indent alone.
  def.flag = DBGRIP_F_VIEW;
  plan_out.clear();
  dbgripxrl_expl_rltn(ctx(), &def, 2);
  EXPECT_EQ(plan_out, "      ");
  plan_out.clear();
  dbgripxrl_expl_rltn(ctx(), nullptr, 0);
  EXPECT_EQ(plan_out, "");
}

}  // namespace
