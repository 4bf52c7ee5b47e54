// Snapshot ring, signal trace and the writers of the error stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/kge_host.h"

namespace {

// Checks the diagnostic output: the ring of error-stack snapshots, the trace lines for signalled
// errors and the writers that send the stack to the trace and the alert log. The ring exists once
// kge_variable_pga_init has been given a size; a change to the stack then stores the state before
// and after it, overwriting the oldest snapshot when the ring is full. lines_with picks out the
// lines with one prefix, so that order can be compared apart from the rest of the dump.
std::vector<std::string> lines_with(const std::string &text, const std::string &prefix) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a line feed counts as a line too.
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(pos, end - pos);
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
    pos = end + 1;
  }
  return out;
}

TEST(KgeSnapshot, RingOfFourAfterSixChangesIsWrittenOldestFirst) {
  KgeHost h;
  kge_variable_pga_init(h.ctx(), 4);
  ASSERT_EQ(h.ctx()->kge_max_snap_, 4);
  // Five records and one clear make six changes in slots 0, 1, 2, 3, 0, 1. Changes 3 to 6 survive,
  // so the dump starts at slot 2.
  for (int i = 1; i <= 5; ++i) kgerec0(h.ctx(), h.dud(), i);
  kgeres(h.ctx());
  h.reset_output();
  kge_errorstack_snap_dump(h.ctx());
  EXPECT_EQ(lines_with(h.trace, "SNAP #"),
            (std::vector<std::string>{"SNAP #2: ", "SNAP #3: ", "SNAP #0: ", "SNAP #1: "}));
  EXPECT_EQ(lines_with(h.trace, "    BEFORE"),
            (std::vector<std::string>{"    BEFORE kgeade TOPERR 2", "    BEFORE kgeade TOPERR 3",
                                      "    BEFORE kgeade TOPERR 4", "    BEFORE kgeres TOPERR 5"}));
  // TOPERR is the newest error number, so one snapshot's AFTER matches the next one's BEFORE, and
  // the clear ends at 0.
  EXPECT_EQ(lines_with(h.trace, "    AFTER"),
            (std::vector<std::string>{"    AFTER  kgeade TOPERR 3", "    AFTER  kgeade TOPERR 4",
                                      "    AFTER  kgeade TOPERR 5", "    AFTER  kgeres TOPERR 0"}));
  EXPECT_EQ(lines_with(h.trace, "    CALLSTACK"), std::vector<std::string>(4, "    CALLSTACK <call stack>"));
  // The stacks are the formatted entries, newest first.
  EXPECT_NE(h.trace.find("    ERRORSTACK DUD-00003: message 3 not found\nDUD-00002: message 2 not found\n"
                         "DUD-00001: message 1 not found\n\n    AFTER"),
            std::string::npos);
}

TEST(KgeSnapshot, NoRingNoSnapshots) {
  KgeHost h;
  // kge_variable_pga_init was not called in this test, so there is no ring to write to.
  kgerec0(h.ctx(), h.dud(), 1);
  kge_errorstack_snap_dump(h.ctx());
  EXPECT_EQ(h.trace, "");
  EXPECT_EQ(kgeDumpRing(nullptr), 0);
}

TEST(KgeSignalTrace, WrittenOnEveryUnwindWhenSwitchedOn) {
  // 0 leaves the trace off, 1 switches it on by the flag and 2 by event 10412.
  for (int how = 0; how < 3; ++how) {
    KgeHost h;
    if (how == 1) h.ctx()->kgepga_.flags_kgepg |= KGEPG_SIGTRACE;
    if (how == 2) h.set_event(10412, 1);
    EXPECT_EQ(kge_sigtrace_isEnabled(h.ctx()), how != 0);
    // The signal unwinds to the inner handler and the resignal to the outer one, which gives two
    // lines for a single error.
    kge_protect(
        h.ctx(), [&] { kge_protect(h.ctx(), [&] { kgesec0(h.ctx(), h.dud(), 4242); }, [&](int) { kgerse(h.ctx()); }); },
        [&](int) {});
    EXPECT_EQ(h.trace, how ? "Error TVK-4242 signaled at <call stack> \nError TVK-4242 signaled at <call stack> \n" : "");
  }
}

TEST(KgeWriters, StackGoesToTraceAndAlert) {
  KgeHost h;
  kgerec1(h.ctx(), h.dud(), 27302, KGE_STR("here"));
  kgerec0(h.ctx(), h.dud(), 602);
  const std::string stack = "DUD-00602: memory fault turned into an error by the process's fault handling\n"
                            "DUD-27302: failure occurred at: here\n";
  kgedes(h.ctx());
  EXPECT_EQ(h.trace, stack);
  EXPECT_EQ(h.flushes, 1);
  EXPECT_EQ(h.alert, stack);

  h.reset_output();
  // Once the host can name its trace file, the alert text starts with a line pointing to it.
  h.table().trace_file_name = kge_host_trace_file_name;
  kgedes(h.ctx());
  EXPECT_EQ(h.alert, "Errors in file host_ora_1.trc:\n" + stack);

  h.reset_output();
  // kgedsa writes to the alert log alone and leaves the trace empty.
  kgedsa(h.ctx());
  EXPECT_EQ(h.trace, "");
  EXPECT_EQ(h.alert, stack);
}

}  // namespace
