// Trace control: "trace" settings from text decide which trace points of a
// component write, and where.
#include <string>

#include "trace_env.h"

using tt::Env;
using tt::kDiagEvents;

namespace {

// Records of the default bucket written by a function of this file.
int mine(Env &e, const char *func) {
  int n = 0;
  for (const dbgtrRecPos &p : tt::walk(e.ctx, e.defBucket(), 1)) {
    if (dbgtrRecType(p.rec_dbgtrRecPos) != DBGTR_TYPE_VA) continue;
    tt::VaRec v = tt::readVa(p.rec_dbgtrRecPos);
    if (v.func && std::string(v.func) == func && v.comp == kDiagEvents) n++;
  }
  return n;
}

void point(Env &e, uint32_t level, const char *func) {
  DBGT_TRC(e.ctx, kDiagEvents, 0, level, 0, 0, func, DBGTB_DEFAULT, "point %u\n", 1, DBGA_UB4, level);
}

}  // namespace

TEST(TraceControl, MemorySettingPutsPointsOfTheComponentIntoTheDefaultBucket) {
  Env e;
  ASSERT_NE(e.defBucket(), nullptr);
  point(e, 1, "p0");
  EXPECT_EQ(mine(e, "p0"), 0);  // nothing set: defaults 0 write nowhere
  ASSERT_EQ(e.run("trace[diag_events] memory=high"), 1) << e.errors();
  for (uint32_t lvl = 1; lvl <= 5; lvl++) point(e, lvl, "p1");
  point(e, 255, "p1");
  EXPECT_EQ(mine(e, "p1"), 4);  // levels 1 to 4 ("high")
  // The record carries its component, level argument and trace-point text.
  dbgtrRecPos newest;
  dbgtrRecNewestGet(e.ctx, e.defBucket(), &newest);
  ASSERT_NE(newest.rec_dbgtrRecPos, nullptr);
  tt::VaRec v = tt::readVa(newest.rec_dbgtrRecPos);
  EXPECT_EQ(v.comp, kDiagEvents);
  EXPECT_EQ(v.declared, 1);
  EXPECT_EQ(v.packed, 1);
  EXPECT_EQ(v.types[0], DBGA_UB4);
  EXPECT_NE(std::string(v.text).find("dbgtctrl_test.cpp:"), std::string::npos);

  ASSERT_EQ(e.run("trace[diag_events] memory=lowest"), 1) << e.errors();
  for (uint32_t lvl = 1; lvl <= 5; lvl++) point(e, lvl, "p2");
  EXPECT_EQ(mine(e, "p2"), 1);

  ASSERT_EQ(e.run("trace[diag_events] off"), 1) << e.errors();
  for (uint32_t lvl = 1; lvl <= 5; lvl++) point(e, lvl, "p3");
  EXPECT_EQ(mine(e, "p3"), 0);
  // Another component is not touched by the setting.
  ASSERT_EQ(e.run("trace[diag_events] memory=highest"), 1) << e.errors();
  DBGT_TRC(e.ctx, kDiagEvents + 1, 0, 1, 0, 0, "p4", DBGTB_DEFAULT, "other\n", 0);
  EXPECT_EQ(mine(e, "p4"), 0);
}

TEST(TraceControl, DiskSettingReachesTheDiskRoadOnly) {
  Env e;
  tt::DiskWatch w;
  ASSERT_EQ(e.run("trace[diag_events] disk=medium"), 1) << e.errors();
  tt::diskSeen() = tt::DiskSeen{};
  for (uint32_t lvl = 1; lvl <= 5; lvl++) point(e, lvl, "d1");
  ASSERT_EQ(tt::diskSeen().texts.size(), 3u);
  EXPECT_NE(tt::diskSeen().texts[2].find("point 3\n"), std::string::npos);
  EXPECT_EQ(mine(e, "d1"), 0);
}

// One evaluation of the setting for a trace point.
struct EvalCase {
  const char *setting;
  uint32_t level, deflo, defhi;
  uint32_t wantMask;   // bits of the low half compared
  uint32_t wantLo;
  bool filters;
};

TEST(TraceControl, EvaluationTable) {
  const EvalCase cases[] = {
      // No parameters: disk up to level 5; a level-255 point keeps its defaults.
      {"trace[diag_events]", 1, 0, 0, 0x6, 0x4, false},
      {"trace[diag_events]", 5, 0, 0, 0x6, 0x4, false},
      {"trace[diag_events]", 255, 0x2004, 0, 0x6, 0x4, false},
      {"trace[diag_events]", 255, 0, 0, 0x6, 0x0, false},
      // disable wins over the defaults.
      {"trace[diag_events] disk=disable", 1, 0x4, 0, 0x6, 0x0, false},
      {"trace[diag_events] memory=disable", 1, 0x6, 0, 0x6, 0x4, false},
      {"trace[diag_events] memory=lowest", 1, 0, 0, 0x6, 0x2, false},
      {"trace[diag_events] memory=lowest", 2, 0, 0, 0x6, 0x0, false},
      // Fixed memory: no threshold turns it on.
      {"trace[diag_events] memory=highest", 1, 0x2000, 0, 0x2006, 0x2000, false},
      {"trace[diag_events] disk=highest", 1, 0x4000, 0, 0x4006, 0x4000, false},
      // Time options.
      {"trace[diag_events] get_time=disable", 1, 0x78, 0, 0x78, 0x0, false},
      {"trace[diag_events] get_time=seq_highres", 1, 0, 0, 0x18, 0x18, false},
      {"trace[diag_events] get_time=seq", 1, 0, 0, 0x18, 0x10, false},
      {"trace[diag_events] get_stack=force", 1, 0, 0, 0x1000, 0x1000, false},
      // A line filter alone: no thresholds, filters marked.
      {"trace[diag_events] line=120", 1, 0, 0, 0x6, 0x0, true},
      {"trace[diag_events] disk=low, function=\"fnA\"", 2, 0, 0, 0x6, 0x4, true},
  };
  for (const EvalCase &c : cases) {
    Env e;
    ASSERT_EQ(e.run(c.setting), 1) << c.setting << ": " << e.errors();
    uint64_t f = dbgtCtrl_intEvalCtrlEvent(e.ctx, kDiagEvents, c.level, c.deflo, c.defhi, nullptr);
    EXPECT_EQ(uint32_t(f) & c.wantMask, c.wantLo) << c.setting << " level " << c.level;
    EXPECT_EQ(((f >> 32) & DBGT_CTLH_FILTERS) != 0, c.filters) << c.setting;
  }
}

struct FilterCase {
  const char *setting;
  uint32_t oper;
  const char *func;
  const char *file;
  uint32_t line;
  int want;
};

TEST(TraceControl, FiltersCompareLineFunctionExactlyAndFileIgnoringCase) {
  const FilterCase cases[] = {
      {"trace[diag_events] line=120", 0, "f", "a.cpp", 120, 1},
      {"trace[diag_events] line=120", 0, "f", "a.cpp", 121, 0},
      {"trace[diag_events] function=\"fnA\"", 0, "fnA", "a.cpp", 1, 1},
      {"trace[diag_events] function=\"fnA\"", 0, "FNA", "a.cpp", 1, 0},
      {"trace[diag_events] function=\"fnA\"", 0, "fnAB", "a.cpp", 1, 0},
      {"trace[diag_events] function=\"fnA\"", 0, nullptr, "a.cpp", 1, 1},  // no name passes
      {"trace[diag_events] file=\"Dbgt_Test.CPP\"", 0, "f", "dbgt_test.cpp", 1, 1},
      {"trace[diag_events] file=\"Dbgt_Test.CPP\"", 0, "f", "dbgt_test.cp", 1, 0},
      {"trace[diag_events] file=\"Dbgt_Test.CPP\"", 0, "f", nullptr, 1, 1},
  };
  for (const FilterCase &c : cases) {
    Env e;
    ASSERT_EQ(e.run(c.setting), 1) << c.setting << ": " << e.errors();
    EXPECT_EQ(dbgtCtrl_intEvalTraceFilters(e.ctx, kDiagEvents, c.oper, 1, 0, 0, nullptr, c.func, c.file, c.line),
              c.want)
        << c.setting << " " << (c.func ? c.func : "-") << " " << (c.file ? c.file : "-") << " " << c.line;
  }
  // Without a setting every filter passes.
  Env e;
  EXPECT_EQ(dbgtCtrl_intEvalTraceFilters(e.ctx, kDiagEvents, 7, 1, 0, 0, nullptr, "x", "y", 3), 1);
}

TEST(TraceControl, FilteredTracePointSkipsRejectedLines) {
  Env e;
  ASSERT_EQ(e.run("trace[diag_events] memory=high, function=\"keep\""), 1) << e.errors();
  point(e, 1, "keep");
  point(e, 1, "drop");
  EXPECT_EQ(mine(e, "keep"), 1);
  EXPECT_EQ(mine(e, "drop"), 0);
}

TEST(TraceControl, DynamicControlPair) {
  uint32_t pair[2];
  // (0, 0): nothing to take part; the defaults stand.
  EXPECT_EQ(dbgtBuildDynamicControlFlags(0, 0, 0, 0, pair), 0u);
  Env e;
  uint64_t f = dbgtCtrl_intEvalCtrlFlags(e.ctx, kDiagEvents, 1, 0x2004, 0, 0, 0);
  EXPECT_EQ(uint32_t(f), 0x2004u);
  // Memory at level 2: points of levels 1 and 2 go to memory.
  dbgtBuildDynamicControlFlags(2, 0, 0, 0, pair);
  EXPECT_EQ(pair[0], 0x2u);
  EXPECT_EQ(pair[1], 2u << 27);
  EXPECT_EQ(uint32_t(dbgtCtrl_intEvalCtrlFlags(e.ctx, kDiagEvents, 2, 0, 0, pair[0], pair[1])) & 0x2, 0x2u);
  EXPECT_EQ(uint32_t(dbgtCtrl_intEvalCtrlFlags(e.ctx, kDiagEvents, 3, 0, 0, pair[0], pair[1])) & 0x2, 0u);
  // The memory bit with memory level 0 clears memory the defaults ask for.
  EXPECT_EQ(uint32_t(dbgtCtrl_intEvalCtrlFlags(e.ctx, kDiagEvents, 1, 0x2, 0, 0x2, 0)) & 0x2, 0u);
  // Level 255 is not a level a pair turns on; extra bits ride along.
  dbgtBuildDynamicControlFlags(255, 3, 0x10, 0x123, pair);
  EXPECT_EQ(pair[0], 0x14u);
  EXPECT_EQ(pair[1], (3u << 24) | 0x123u);
  f = dbgtCtrl_intEvalCtrlFlags(e.ctx, kDiagEvents, 3, 0, 0, pair[0], pair[1]);
  EXPECT_EQ(uint32_t(f), 0x14u);
  EXPECT_EQ(uint32_t(f >> 32), 0x123u);
  // The pair a setting computes for itself.
  ASSERT_EQ(e.run("trace[diag_events] disk=high, memory=disable"), 1) << e.errors();
  dbgdArgBlock *payload = nullptr;
  ASSERT_NE(dbgdChkEventInt(e.ctx, static_cast<dbgdEventGrpBody *>(e.ctx->act_body), DBGT_EV_TRACE, kDiagEvents,
                            &payload),
            0u);
  const dbgtTrcCtl *r = dbgtCtrlRecOf(payload);
  ASSERT_NE(r, nullptr);
  // Memory takes part with level 0, which switches it off.
  EXPECT_EQ(r->dynflags, 0x6u);
  EXPECT_EQ(r->dynlevels, (4u << 24) | 0x80000000u);  // an AND mask applies
  f = dbgtCtrl_intEvalCtrlFlags(e.ctx, kDiagEvents, 1, 0x2, 0, r->dynflags, r->dynlevels);
  EXPECT_EQ(uint32_t(f) & 0x6, 0x4u);                 // the AND mask removed memory
}

TEST(TraceControl, TargetsAndTheirErrors) {
  Env e;
  auto targets = [&](const std::string &t, std::vector<uint64_t> *gids, std::string *err) {
    dbgdArgBlock b{};
    b.val_dbgdArgBlock[0] = const_cast<char *>(t.data());
    b.len_dbgdArgBlock[0] = uint32_t(t.size());
    b.count_dbgdArgBlock = t.empty() ? 0 : 1;
    return e.caught(
        [&] {
          void *state = nullptr;
          const char *name = nullptr;
          uint64_t gid = 0;
          for (int i = 0; i < 1000 && dbgtCtrlTargetsCbk(e.ctx, e.ctx->heap, &b, &state, &name, &gid); i++) {
            EXPECT_NE(name, nullptr);
            gids->push_back(gid);
          }
          EXPECT_EQ(state, nullptr);
          EXPECT_EQ(gid, 0u);
        },
        err);
  };
  std::vector<uint64_t> one, sub;
  std::string err;
  EXPECT_EQ(targets("diag_events", &one, &err), 0) << err;
  EXPECT_EQ(one, std::vector<uint64_t>{kDiagEvents});
  EXPECT_EQ(targets("diag_zrv.*", &sub, &err), 0) << err;
  ASSERT_GE(sub.size(), 1u);
  EXPECT_EQ(sub[0], DBGT_COMP_ZRV);
  std::vector<uint64_t> none;
  EXPECT_EQ(targets(".*", &none, &err), DBGT_ERR_LIB);
  EXPECT_EQ(targets("", &none, &err), DBGT_ERR_NOTARGET);
  EXPECT_EQ(targets("no_such_component", &none, &err), DBGT_ERR_COMP);
  EXPECT_NE(err.find("no_such_component"), std::string::npos) << err;
  EXPECT_EQ(targets("nolib.diag_events", &none, &err), DBGT_ERR_LIB);
  EXPECT_NE(err.find("nolib"), std::string::npos) << err;
  EXPECT_TRUE(none.empty());
  // An unknown operation refuses the setting.
  EXPECT_EQ(e.run("trace[diag_events] operation=no_such_op"), 0);
  EXPECT_NE(e.errors().find("48905"), std::string::npos);
}

// A parse traced into memory is one "event_parse" section in the default
// bucket: its begin record carries the statement, its end closes it.
TEST(TraceControl, ParseTraceIsAnEventParseSection) {
  Env e;
  ASSERT_EQ(e.run("trace[diag_events] memory=lowest"), 1) << e.errors();
  ASSERT_EQ(e.run("trace[diag_zrv] disk=low"), 1) << e.errors();
  std::vector<tt::VaRec> begins, ends;
  for (const dbgtrRecPos &p : tt::walk(e.ctx, e.defBucket(), 0)) {
    if (dbgtrRecType(p.rec_dbgtrRecPos) != DBGTR_TYPE_VA) continue;
    tt::VaRec v = tt::readVa(p.rec_dbgtrRecPos);
    if ((v.kind & 0xf) == DBGT_KIND_SECT_B) begins.push_back(v);
    if ((v.kind & 0xf) == DBGT_KIND_SECT_E) ends.push_back(v);
  }
  ASSERT_EQ(begins.size(), 1u);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_NE(std::string(begins[0].text).find("\x01" "event_parse\x01" "eventStr '%s'"), std::string::npos);
  EXPECT_EQ(begins[0].comp, kDiagEvents);
  EXPECT_EQ(begins[0].packed, 2);
  EXPECT_EQ(ends[0].grpid, begins[0].grpid);
  EXPECT_EQ(ends[0].grptext, begins[0].text);
}
