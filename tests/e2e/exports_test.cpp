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
      {"repository file layer",
       {"dbgrfsfn_set_fileinfo_namesvc", "dbgrfspfa_set_pathinfo_fullpathalt", "dbgrfbft_build_fileloc_temp",
        "sdbgrfcvp_convert_pathinfo", "sdbgrftn_translate_name", "dbgrfgfpf_get_fileloc_pathfilename",
        "dbgrfcd_create_directory", "dbgrfld_list_directory", "dbgrflds_list_dir_state", "sdbgrfurd_remove_dir",
        "slfnp"}},
      {"repository context and homes",
       {"dbgriap_init_hvd_pga", "dbgrdap_del_hvd_pga", "DBGR_GET_HVDHOME", "dbgrce_create_entry1",
        "dbgrfe_find_entry1", "dbgrgad_get_hvdbase_directory", "dbgrgpi_get_prodinst_id", "sdbgrfphs_parse_homestr",
        "dbgrbah_build_hvd_home", "dbgrstd_switch_to_default", "dbgrcca_check_change_hvdbase",
        "dbgraid_hvd_init_disk", "dbgrcaod_check_hvd_ondisk", "dbgrpar_perform_hvdhome_retry"}},
      {"repository stream files, registry and file operations",
       {"dbgrfosf_open_stream_file", "dbgrfrsf_read_stream_file", "dbgrfasf_append_stream_file",
        "dbgrfcf_close_file", "sdbgrfofs_open_file_streamloc", "sdbgrfwf_write_file", "sdbgrfuof_open_file",
        "dbgrfafr_add_fileref", "dbgrfnof_num_open_files", "dbgrfdof_dump_open_files", "dbgrfcf_copy_file",
        "dbgrfmf_move_file0", "dbgrfrmfi_remove_file_i", "dbgrfcp_change_permissions",
        "dbgrfgft_get_file_time", "sdbgrfugft_get_file_time"}},
  };
  for (const auto &[family, wanted] : families) {
    for (const char *want : wanted) {
      EXPECT_TRUE(std::binary_search(names.begin(), names.end(), std::string(want))) << family << ": " << want;
    }
  }
}
