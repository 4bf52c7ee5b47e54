// Processes a test leaves behind. The test program adopts the orphans of
// its children (a child subreaper), so a detached grandchild counts as its
// own too; after each test every such process must have ended.
#ifndef QUILL_TESTS_SUPPORT_CHILDREN_H
#define QUILL_TESTS_SUPPORT_CHILDREN_H

#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace qt {

// The running (not ended) children of this process.
std::vector<pid_t> live_children();

// Makes this process adopt orphaned descendants.
bool adopt_orphans();

// After each test: reaps what ended, waits a while for the rest (a program
// under the sanitizers on a loaded machine may take seconds over its exit),
// then fails the test for each child still running and kills it.
class NoChildLeft : public ::testing::EmptyTestEventListener {
 public:
  explicit NoChildLeft(int grace_ms = 30000) : grace_ms_(grace_ms) {}
  void OnTestEnd(const ::testing::TestInfo &) override;

 private:
  int grace_ms_;
};

}  // namespace qt

#endif
