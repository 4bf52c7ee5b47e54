#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/testutil.h"

// Libraries loaded into the agent bind to the runtime by name: every family
// of entry points and data tables must stay exported from the executable.
TEST(AgentBinary, ExportsRuntimeEntryPointsByName) {
  const std::string nm = "/usr/bin/nm";
  if (!qt::exists(nm)) GTEST_SKIP() << "nm is not installed";
  qt::TempDir d;
  auto r = qt::run({nm, "-D", "--defined-only", QUILL_AGENT_PATH}, {"PATH=/usr/bin:/bin"}, d.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  for (const std::string &l : qt::lines(r.out)) names.push_back(l.substr(l.rfind(' ') + 1));
  std::sort(names.begin(), names.end());

  const std::vector<std::pair<const char *, std::vector<const char *>>> families = {
      {"agent and processes", {"agent_main", "skgpinit", "skgpspawn", "skgpjoin", "skgznp_connect", "slzprintf"}},
      {"OS base services",
       {"skgoprint", "skgovprint", "skgstmGetEpochTs", "sltln", "slnrm", "slsfopen", "slrac", "slrac_check",
        "skgvm_vminfo", "skgpscanfullid", "slgsinfo", "slorpath", "slrac_flag", "SKGVM_info_sig_p"}},
      {"post/wait, threads, host and process information",
       {"skgpwinit", "skgpwreset", "skgpwpost", "skgpwvectorpost", "skgpwwait", "skgpwcinit", "skgpwcall",
        "sskgpshowsems", "sskgpdmpinfo", "sskgpwidcmp", "sskgpgetexecname", "sskgpgetdeplibs",
        "sskgpchkdeplibs", "skgpthrspawn", "skgpthrjoin", "skgpthrexit", "skgpthrkill", "skgpgcmdout", "skgpdiagpid", "skgpgpstack",
        "skgpdumpinfo", "skgpgetinfo", "skgp_host_nwaddr", "skgpnumcpu", "skgpcpuinfo", "skgpphyscpu",
        "skgpcorecpu", "skgpmoveme", "skgpisimagelocal", "skgpgpmap"}},
      {"language, messages, dates",
       {"lmsaicmt", "lmsagbf", "lxhLaToId", "lxdobl", "sLdiGetDate", "LdiDateToString", "lnxsni"}},
      {"disk files", {"skgfrpini", "skgfrcre", "skgfqio", "skgfqio_failure_check"}},
      {"disk-file completion, locks, devices and NFS",
       {"skgfrwat", "skgfnxtio", "skgfrchk", "skgfglk", "skgfrlk", "skgfrdscdevs", "skgfrdevstat",
        "skgfr_get_free_storage_space", "skgfrnfschk"}},
      {"dynamic loading", {"skgdllInit", "skgdllOpen", "skgdllSym", "skgdllClose", "skgdllDiscover",
                           "skgdllIterNext", "skgdllapin", "vsnnum"}},
      {"error model",
       {"kgesec1", "kgesin", "kgeasnmierr", "kgerse", "kge_push_guard_fr", "skgmstack", "kgsmpfv", "kgsmsfv",
        "kgsmufv"}},
      {"kernel utilities",
       {"kgghash", "kgghash2", "kggmd5Update", "kggmd5padding", "kggisaac", "kggbt", "kggperm", "kggfaInitH",
        "kggfaAlloc", "kggfaRollback", "kgghteInit", "kgghteFind", "tabKgghteSizes", "kgghteDefaultCallbacks",
        "__PGOSF226_kgghteHash", "kggecAlloc", "kggslInit", "kggslSort", "kggchk", "kggsrc", "kggdmlf",
        "kgstmNotify", "kgstmLdiToEpochTs", "kgstmHighResToEpochTs", "slgpn", "slgpn_32tt"}},
      {"heaps", {"kghalf", "kghfrf", "kghalp", "kghstack_alloc", "kghstack_free"}},
      {"diagnostic context and events",
       {"dbgc_init_all", "dbgfcsIlcsRegister", "dbgfcsIlcsGetDefByName", "dbgdChkEventInt", "dbgdpzpparse",
        "qcplk_tab"}},
      {"event settings from text",
       {"dbgdInitParse", "dbgdInitParseCbks", "dbgdInitParseCbks2", "dbgdEndParse", "dbgdParseCmd",
        "dbgdParseCmdDiag", "dbgdSetEvents", "dbgdGetNxtEventStmt", "dbgdGetNxtEventStmt_StackAlloc",
        "dbgdpStoreEvent", "dbgdpStoreEventIdByName", "dbgdpStorePayload", "dbgdpMorphEvent",
        "dbgdpBuildEventSpecStr", "dbgdapMakeArgNode", "dbgdapValidateArg", "dbgdapStoreAction",
        "dbgdapConvArg", "dbgtCtrlTargetsCbk", "dbgtCtrlVerifyCbk"}},
  };
  for (const auto &[family, wanted] : families) {
    for (const char *want : wanted) {
      EXPECT_TRUE(std::binary_search(names.begin(), names.end(), std::string(want))) << family << ": " << want;
    }
  }
}
