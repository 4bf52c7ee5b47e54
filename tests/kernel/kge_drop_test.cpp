// The error-stack helpers callers use to forget what a step pushed: dropping
// back to a mark, asking whether a number was raised since a mark, and
// dropping only when the newest entry is an expected one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/kge_host.h"

namespace {

void push(KgeHost &h, const std::vector<int32_t> &nums) {
  for (int32_t n : nums) kgerec1(h.ctx(), h.dud(), n, KGE_NUM(n));
}

struct DropCase {
  const char *name;
  std::vector<int32_t> pushed;
  int32_t mark;
  std::string left;
};

TEST(KgeDrop, DropToLeavesOnlyWhatWasBelowTheMark) {
  const DropCase cases[] = {
      {"empty stack", {}, 0, ""},
      {"all above zero", {10, 11, 12}, 0, ""},
      {"newest only", {10, 11, 12}, 2, "10(10) 11(11)"},
      {"two of three", {10, 11, 12}, 1, "10(10)"},
      {"mark at top", {10, 11}, 2, "10(10) 11(11)"},
      {"mark above top", {10, 11}, 5, "10(10) 11(11)"},
      {"negative mark", {10, 11}, -1, ""},
  };
  for (const DropCase &c : cases) {
    KgeHost h;
    push(h, c.pushed);
    kge::drop_to(h.ctx(), c.mark);
    EXPECT_EQ(kge_stack_text(h.ctx()), c.left) << c.name;
  }
}

// 10, barrier, 20, [barrier,] 30 31: with two barriers kgedec reaches down to
// the outer one only, and a drop to a mark below it must stop there instead
// of spinning.
struct BarrierCase {
  const char *name;
  bool inner;  // push the second barrier
  int32_t mark;
  std::string left;
};

TEST(KgeDrop, DropToStopsWhereKgedecCannotReach) {
  const BarrierCase cases[] = {
      {"above both barriers", true, 3, "10(10) 20(20) 30(30)"},
      {"below the innermost", true, 1, "10(10)"},
      {"below the outer barrier", true, 0, "10(10)"},
      {"negative mark, two barriers", true, -1, "10(10)"},
      {"one barrier, mark at it", false, 1, "10(10)"},
      {"one barrier, mark below it", false, 0, ""},
  };
  for (const BarrierCase &c : cases) {
    KgeHost h;
    kgsmp *k = h.ctx();
    kgebar outer, inner;
    push(h, {10});
    kge_push_barrier(k, &outer);
    push(h, {20});
    if (c.inner) kge_push_barrier(k, &inner);
    push(h, {30, 31});
    kge::drop_to(k, c.mark);
    EXPECT_EQ(kge_stack_text(k), c.left) << c.name;
    if (c.inner) kge_pop_barrier(k, &inner);
    kge_pop_barrier(k, &outer);
  }
}

struct SinceCase {
  const char *name;
  std::vector<int32_t> pushed;
  int32_t mark, err;
  bool raised;
};

TEST(KgeDrop, RaisedSinceLooksOnlyAboveTheMark) {
  const SinceCase cases[] = {
      {"empty stack", {}, 0, 10, false},
      {"newest", {10, 11, 12}, 0, 12, true},
      {"oldest above mark", {10, 11, 12}, 1, 11, true},
      {"just below mark", {10, 11, 12}, 1, 10, false},
      {"mark at top", {10, 11}, 2, 11, false},
      {"mark above top", {10, 11}, 4, 11, false},
      {"absent", {10, 11}, 0, 13, false},
  };
  for (const SinceCase &c : cases) {
    KgeHost h;
    push(h, c.pushed);
    EXPECT_EQ(kge::raised_since(h.ctx(), c.mark, c.err), c.raised) << c.name;
    EXPECT_EQ(kgetop(h.ctx()), int32_t(c.pushed.size())) << c.name;  // a query only
  }
}

struct TopCase {
  const char *name;
  std::vector<int32_t> pushed;
  int32_t mark, err;
  bool dropped;
  std::string left;
};

TEST(KgeDrop, DropIfTopDropsOnlyWhenTheNewestMatches) {
  const TopCase cases[] = {
      {"newest matches", {10, 11, 12}, 1, 12, true, "10(10)"},
      {"newest matches, mark zero", {10, 11}, 0, 11, true, ""},
      {"an older entry matches", {10, 11, 12}, 1, 11, false, "10(10) 11(11) 12(12)"},
      {"no match", {10, 11}, 0, 99, false, "10(10) 11(11)"},
      {"mark at top", {10, 11}, 2, 11, false, "10(10) 11(11)"},
      {"mark above top", {10, 11}, 3, 11, false, "10(10) 11(11)"},
      {"empty stack", {}, 0, 0, false, ""},
  };
  for (const TopCase &c : cases) {
    KgeHost h;
    push(h, c.pushed);
    EXPECT_EQ(kge::drop_if_top(h.ctx(), c.mark, c.err), c.dropped) << c.name;
    EXPECT_EQ(kge_stack_text(h.ctx()), c.left) << c.name;
  }
}

}  // namespace
