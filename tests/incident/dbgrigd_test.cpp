// The "hmimt" DEBUG layer over parsed DEBUG statements: its header,
// titles, argument checks and the lines each read prints.
#include <string>

#include "diag/language/dbgvg.h"
#include "incident/meterenv.h"
#include "selftest/dbgrigd.h"

namespace {

// Used as a template argument in the next line, so it has to be a namespace-scope object. It holds
// the text of the last run() alone.
std::string g_out;
constexpr auto capture = rt::capture_into<&g_out>;

// This tail only says that no error was raised: rejected arguments and unsupported opcodes end
// with it too, so the cases also check the lines before it.
const char kOk[] = "Debug operation Succeeded\n********************************************\n";

class Driver : public meter::Home {
 protected:
  void SetUp() override {
    meter::Home::SetUp();
    saved_ = ctx()->printf_out;
    ctx()->printf_out = capture;
  }
  void TearDown() override {
    ctx()->printf_out = saved_;
    meter::Home::TearDown();
  }
  // Runs one DEBUG statement; "" or the newest error. Output in g_out.
  std::string run(const std::string &text) {
    // Cleared before parsing, so a statement that fails early can't leave the previous output to
    // be matched.
    g_out.clear();
    dbgvgstmt st{};
    EXPECT_EQ(dbgvgsi_stmt_init(ctx(), &st), 1);
    // None of the three outcomes returns early, so the cleanup below is reached on each. The
    // "parse " prefix keeps a syntax error from passing for an error the driver raised.
    std::string result;
    if (dbgvgp_parse(ctx(), &st, text.c_str(), nullptr) != 1)
      result = "parse " + rt::newest_error(ctx());
    else if (dbgc_protect(ctx(), [&] { dbgrigded_debug_event_driver(ctx(), &st); }))
      result = rt::newest_error(ctx());
    EXPECT_EQ(dbgvgsc_stmt_cleanup(ctx(), &st), 1);
    return result;
  }

 private:
  dbgc_printf_fn saved_ = nullptr;
};

TEST_F(Driver, NoOpListsTheOpcodes) {
  ASSERT_EQ(run("debug hmimt"), "");
  std::string want = "Debug Opcode=0: Param=[]\n  Testing: [No-Op]\n";
  // Padding, colons and dashes vary from name to name and are compared byte for byte, so don't
  // align them.
  const char *names[] = {
      "DBGRIG_DBOPC_DROP_SCHEMA--------------------1",   "DBGRIG_DBOPC_CREATE_SCHEMA------------------2",
      "DBGRIG_DBOPC_INITIALIZE---------------------3",   "DBGRIG_DBOPC_POPULATE  ---------------------4",
      "DBGRIG_DBOPC_COMPUTE_SUMMARY: --------------5",   "DBGRIG_DBOPC_CHANGE_TILT: ------------------6",
      "DBGRIG_DBOPC_CHANGE_CFACTOR: ---------------7",   "DBGRIG_DBOPC_CHANGE_WFACTOR: ---------------8",
      "DBGRIG_DBOPC_CHANGE_WEIGHT_FACTOR: ---------9",   "DBGRIG_DBOPC_DISABLE_INCIDENT_FOR_METER: --10",
      "DBGRIG_DBOPC_ENABLE_INCIDENT_FOR_METER: ---11",   "DBGRIG_DBOPC_PURGE_METER_INFO: ------------12",
      "DBGRIG_DBOPC_COMPUTE_SMRY_WITH_STARTUP_TIME: -13", "DBGRIG_DBOPC_SLEEP: --------------------------14",
      "DBGRIG_DBOPC_READ_SUMMARY_RECORD: ------------15", "DBGRIG_DBOPC_READ_CONFIG_RECORD: -------------16",
      "DBGRIG_DBOPC_READ_INCIDENT_ACTIVE_STATUS: ----17", "DBGRIG_DBOPC_READ_PROBLEM_ACTIVE_STATUS: -----18",
      "DBGRIG_DBOPC_GET_ACTIVE_INCIDENTS: -----------19", "DBGRIG_DBOPC_SIMULATE_STARTUP_TIME:  ---------20",
  };
  for (const char *n : names) want += std::string("[") + n + "]\n";
  EXPECT_EQ(g_out, want + kOk);
  ASSERT_EQ(run("debug hmimt 0"), "");
  EXPECT_EQ(g_out, want + kOk);
}

TEST_F(Driver, HeaderShowsTheWordsFromTheSecond) {
  ASSERT_EQ(run("debug hmimt 6 12"), "");
  // Each word after the opcode is followed by a space: "12" shows as [12 ], while no words at all
  // show as [].
  EXPECT_EQ(g_out, std::string("Debug Opcode=6: Param=[12 ]\n  Testing: [Change Transient Incidents LifeTime ]\n") +
                       kOk);
  EXPECT_EQ(cfg().tilt, 12u);
  ASSERT_EQ(run("debug hmimt 16 1 extra"), "");
  // With position 0, rfind matches at the very start or not at all, so the configuration lines
  // that follow are left out of the comparison.
  EXPECT_EQ(g_out.rfind("Debug Opcode=16: Param=[1 extra ]\n  Testing: [Read Configuration record]\n", 0), 0u) << g_out;
}

TEST_F(Driver, InvalidArgumentsChangeNothing) {
  // Zero, negative and missing all print the invalid line, yet raise no error: run() returns ""
  // and the success tail still follows.
  for (const char *text : {"debug hmimt 6 0", "debug hmimt 6 -3", "debug hmimt 6"}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(run(text), "");
    EXPECT_NE(g_out.find("  Testing: [Change Transient Incidents LifeTime ]\n[Invalid Transient Life Time ]\n" +
                         std::string(kOk)),
              std::string::npos)
        << g_out;
    EXPECT_EQ(cfg().tilt, 24u);
    // No stored row means that the 24 above is the default and was not written by the command.
    EXPECT_TRUE(inc::raw_rows(ctx(), DBGRIG_RID_CONFIG).empty());
  }
  // A value the setter refuses fails the command.
  EXPECT_EQ(run("debug hmimt 6 25"), "49500(25)");
  EXPECT_NE(g_out.find("[Change Transient Incidents LifeTime ]\n### Debug Operation failed.\n"), std::string::npos);
  EXPECT_EQ(g_out.find("Succeeded"), std::string::npos);
}

TEST_F(Driver, WeightOfMinusFiveTurnsWeightingOff) {
  // A fresh home already has weight -1, so a weight of 3 is set first; otherwise the final check
  // would hold even if the command did nothing.
  ASSERT_EQ(err(dbgrigcscf_cfg_set_critical_factor(ctx(), 2)), "");
  ASSERT_EQ(err(dbgrigcswtf_cfg_set_weight_factor(ctx(), 3)), "");
  ASSERT_EQ(run("debug hmimt 9 -5"), "");
  EXPECT_EQ(g_out, std::string("Debug Opcode=9: Param=[-5 ]\n  Testing: [Change Weight Factor ]\n") + kOk);
  // The header echoes -5, but the value kept is -1.
  EXPECT_EQ(cfg().weight, -1);
}

TEST_F(Driver, ConfigurationOfAFreshHome) {
  ASSERT_EQ(run("debug hmimt 16"), "");
  EXPECT_EQ(g_out, std::string("Debug Opcode=16: Param=[]\n  Testing: [Read Configuration record]\n"
                               "Critical Factor: 1 \nWarning  Factor: 1 \nWeight   Factor: -1 \n"
                               "Cfg Last Modified Time:  \nTransient Incident LifeTime(in hours): 24 \n") +
                       kOk);
}

TEST_F(Driver, UnsupportedOpcodes) {
  // An opcode outside the list replaces the title on the "Testing:" line and is not raised as an
  // error.
  ASSERT_EQ(run("debug hmimt 21"), "");
  EXPECT_EQ(g_out, std::string("Debug Opcode=21: Param=[]\n  Testing: ### Unsupported opcode: 21\n") + kOk);
  ASSERT_EQ(run("debug hmimt -1"), "");
  EXPECT_EQ(g_out, std::string("Debug Opcode=-1: Param=[]\n  Testing: ### Unsupported opcode: -1\n") + kOk);
}

TEST_F(Driver, ActivityAndSummaryLines) {
  // Both incidents belong to problem 7. One is persistent and older, the other transient and
  // newer, so the summary's oldest times differ and a mix-up would show.
  put_info(41, 2, DBGRIG_IF_PERSISTENT, ago(30), 7);
  put_info(42, 1, 0, ago(20), 7);
  ASSERT_EQ(run("debug hmimt 17 41"), "");
  EXPECT_NE(g_out.find("Incident ID: 41 \nActive     : TRUE \n"), std::string::npos) << g_out;
  ASSERT_EQ(run("debug hmimt 18 8"), "");
  EXPECT_NE(g_out.find("Problem ID: 8 \nActive     : FALSE \n"), std::string::npos) << g_out;
  ASSERT_EQ(run("debug hmimt 19 7"), "");
  EXPECT_NE(g_out.find("Problem ID: 7 \nActive Incident ID: 41 \nActive Incident ID: 42 \n" + std::string(kOk)),
            std::string::npos)
      << g_out;
  ASSERT_EQ(run("debug hmimt 19 9"), "");
  // The title's closing bracket before and the tail right after prove that no incident line is
  // printed for problem 9.
  EXPECT_NE(g_out.find("]\nProblem ID: 9 \n" + std::string(kOk)), std::string::npos) << g_out;
  // Opcode 5 has to run first, as it computes the summary record that opcode 15 reads back.
  ASSERT_EQ(run("debug hmimt 5"), "");
  ASSERT_EQ(run("debug hmimt 15"), "");
  char t[DBGRIG_TIMESTR];
  ldidate made = now(), oldest = ago(20), pers = ago(30);
  std::string want = "Creation Time         : ";
  dbgrig_get_time_string(ctx(), &made, t);
  want += std::string(t) + " \nSeverity Index        : CRITICAL \nNum Critical Inicdents: 1 \n"
          "Num Warning  Inicdents: 1 \nNum Incidents In Lasthour: 2 \nOldest Transient Incident Time: ";
  dbgrig_get_time_string(ctx(), &oldest, t);
  want += std::string(t) + " \nOldest Persistent IncidentTime: ";
  // Copied before t is overwritten: incident 42 is the only transient one and also the newest, so
  // ago(20) is expected twice.
  std::string o(t);
  dbgrig_get_time_string(ctx(), &pers, t);
  want += std::string(t) + " \nLatest IncidentTime           : " + o + " \n";
  EXPECT_NE(g_out.find(want), std::string::npos) << g_out;
  // t still holds the ago(30) text. The lines above format both sides with the same function, so
  // this literal is what pins the format itself.
  EXPECT_NE(std::string(t).find("2026-06-01 11:59:30.000000"), std::string::npos) << t;
}

}  // namespace
