// Every test of the real programs ends with no process of its own running:
// a program that hangs or a daemon that is never stopped fails the test.
#include "support/children.h"

namespace {

const bool registered = [] {
  if (!qt::adopt_orphans()) return false;
  ::testing::UnitTest::GetInstance()->listeners().Append(new qt::NoChildLeft);
  return true;
}();

TEST(NoChildLeft, IsWatching) { EXPECT_TRUE(registered) << "the test program cannot adopt orphans"; }

}  // namespace
