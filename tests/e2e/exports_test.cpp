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
      {"storage library", {"kfklInit", "kfklInitCtx", "kfklScanInit", "kfklOpen", "kfklRead", "kfklWrite",
                           "kfklCmp", "kfklUfsOpen", "kfklQsmRead", "kfklLoadLib", "lfilsek"}},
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
      {"call stacks, fatal signals, core files",
       {"kgdsdst", "kgdsdstsg", "kgdsdsts", "kgds_transpc", "kgdsinit_buf_context", "kgdswrbuf", "skgdsinit",
        "skgdsgframe", "skgdstpcs", "sskgds_find_rtn_hdr", "skgdsnormsym", "skgesigRegisterHandler",
        "skgesigDeregisterHandler", "skgesigSignalMessage", "skgesigCrash", "skgdbgcra", "skgdbgcra_nocore",
        "skgdbg_can_dump_core"}},
      {"heaps", {"kghalf", "kghfrf", "kghalp", "kghstack_alloc", "kghstack_free"}},
      {"segmented arrays and streams",
       {"kghssgai", "kghssgmm", "kghssggptr", "kghssgfr", "kghsupmm", "kghsskinit", "kghsrs_printf",
        "kghsrsdflt_readinto", "kghsrsnull_read", "kghsrsarCbks", "kghsrssaInit", "kghsrssaCbks", "kghsfsInit", "kghsfsCbk", "kghsfsNewfileStr",
        "kghsfsUb8ToString", "lfiwr", "lfird", "kghscInit", "kghscCbk", "kghscEnd", "kghscDumpData",
        "kghsscInitStreamCache", "kghsscCallbacks", "kghssc_writebuf", "kghssc_putcbn", "kghsosInit",
        "kghsosCallbacks", "lcv42h", "lcvb24", "kghscaproc", "kghssaproc", "kghsbcaproc", "kghsccproc",
        "kghsbcainit", "kghscbcinit", "kghscbcss2c", "kghssdump"}},
      {"heap diagnostics",
       {"kghmemdmp", "kghmemdmp2", "kghpgaln", "kghdmpch", "kghdumpbad", "kghvalidateaddr", "kghprcom", "kghdsdmp",
        "kghidmp_new", "kghidmp", "kghdmp_new", "kghdmp", "kghdmp_tpga_new", "kghdmpchoose", "kgherrordmp",
        "kghdmplatch_state", "kghsubheap_get_stats", "kghsubheap_stats_dump", "kgh_dump_for_hash", "kghchk",
        "kghchk_new", "kghchkchoose", "kghichk", "kghiexchk", "kghifrchk", "kghilrchk", "kghipmchk", "kghchchk",
        "kghhchk", "kghckf", "kghscn", "kghrsc", "kghcpmscn", "kghcpmscn2", "kghnwscn", "kghexscn",
        "kghdsnew_exscn", "kghdsnew_luscn", "kgh_pga_heap_scan", "kgh_pga_chunk_scan", "kgh_traverse", "kgh_scan_cb",
        "kgh_pga_get_heapname_index", "kghgran_summary", "kghhtrctxgetsz", "kghhtrctxini", "kghhtrhcnt",
        "kghhtrsummary", "kgh_set_chkhp_comment", "kgh_selective_overrun_protect", "kghprend", "kghprt", "kghprh",
        "kgh_update_comment", "kgh_overwrite_comment", "kghaddcpm", "kghcompletecpm", "kgh_summary_heap_dump", "kghszd_collect_heap_stats",
        "kghszd_matching_heap", "kghszd_add_chunk_stats", "kghszd_find_match", "kghszd_merge_clear_count_slots",
        "kghszd_update_match_heap", "kghszd_dump_stats", "kghszd_dump_stat_slot"}},
      {"diagnostic context and events",
       {"dbgc_init_all", "dbgfcsIlcsRegister", "dbgfcsIlcsGetDefByName", "dbgdChkEventInt", "dbgdpzpparse",
        "qcplk_tab"}},
      {"event settings from text",
       {"dbgdInitParse", "dbgdInitParseCbks", "dbgdInitParseCbks2", "dbgdEndParse", "dbgdParseCmd",
        "dbgdParseCmdDiag", "dbgdSetEvents", "dbgdGetNxtEventStmt", "dbgdGetNxtEventStmt_StackAlloc",
        "dbgdpStoreEvent", "dbgdpStoreEventIdByName", "dbgdpStorePayload", "dbgdpMorphEvent",
        "dbgdpBuildEventSpecStr", "dbgdapMakeArgNode", "dbgdapValidateArg", "dbgdapStoreAction",
        "dbgdapConvArg"}},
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
      {"query language front end",
       {"dbgvli_init", "dbgvlgnt_get_nxt_token", "dbgvl_comsume_cmd", "defaultcbs_dbgvl", "dbgvpkeyt",
        "dbgvpkeyl", "dbgvpi_init", "dbgvpp_parse", "dbgvpc_cleanup", "dbgvpzpparse", "dbgvpzax",
        "dbgvpzpact", "dbgvp_add_path_node", "dbgvepp_parse_pred", "dbgveps_parse_select",
        "dbgvepf_parse_function", "dbgvec_cleanup", "dbgved_dump", "dbgvevi_verify_iden", "predtab",
        "dbgvu_str_to_ub8", "lctbval", "lctbnam", "Slu8FrTextErr", "Sls8FrTextErr"}},
      {"tracing",
       {"dbgtTrc_int", "dbgtGrpB_int", "dbgtGrpE_int", "dbgtTrcData_int", "dbgtWrf_int", "dbgtDumpMem_int",
        "dbgtcNotify", "dbgtCtrl_intEvalCtrlEvent", "dbgtCtrl_intEvalTraceFilters", "dbgtCtrl_intEvalCtrlFlags",
        "dbgtBuildDynamicControlFlags", "dbgtCtrlVerifyCbk", "dbgtCtrlTargetsCbk", "dbgtrReserveSpace",
        "dbgtrRecEndSegment", "dbgtrBuffersSnapshot", "dbgtbBucketCreateHeapBacked", "dbgtbBucketIterNextGet",
        "dbgtbDefaultBucketSet", "dbgt_proc_seq", "dbgtr_reg_types", "dbgaParseNA", "dbgaGetValType",
        "dbgaParseConvNewlineOsToGen", "dbgaFmtConvNewlineGenToOs_int", "dbgrf_os_nl_strs"}},
      {"trace metadata files and bucket dumps",
       {"dbgtfmWriteMetadata", "dbgtfmWriteTsMetadata", "dbgtfmWriteFileMetadata", "dbgtfmPutAttrMetadata",
        "dbgtfmReadNextRecord", "dbgtfmInitReadCtx", "dbgtfmMoveParseRestartPoint", "dbgtfmValidateRecord",
        "dbgtfmMapToChar", "dbgtfmErrorTxt", "dbgtbBucketDump", "dbgtbBucketDumpHeader", "dbgtbBucketDumpFooter",
        "dbgtbBucketDumpAction", "dbgtbOutCtxWrite", "dbgtbAssert", "dbgtbDebugBucketDump"}},
      {"trace files",
       {"dbgtfdFileInit", "dbgtfdFileAccessCbk", "dbgtfdNoHVDFileAccessCbk", "dbgtfdFileWrite", "dbgtfdFileSetSuffix",
        "dbgtfdFileGetName", "dbgtfdAutoClose", "dbgtfDirectWriteEpochTSGet", "dbgtfNotify", "dbgtfWriteRec",
        "dbgtfPutStr", "dbgtfFilePush", "dbgtfFilePop", "dbgtfRecUnpFileCtxInit", "dbgtfSetErrorPolicy",
        "dbgtfFileRecordError", "dbgtfRecWriteFailure", "dbgtfTSFmt", "dbgt_disk_seam", "dbgtfm_seam"}},
      {"repository stream files, registry and file operations",
       {"dbgrfosf_open_stream_file", "dbgrfrsf_read_stream_file", "dbgrfasf_append_stream_file",
        "dbgrfcf_close_file", "sdbgrfofs_open_file_streamloc", "sdbgrfwf_write_file", "sdbgrfuof_open_file",
        "dbgrfafr_add_fileref", "dbgrfgl_get_lock", "dbgrfrl_release_lock", "dbgrfclt_cleanup_lck_table",
        "dbgrfdlt_dump_lck_table", "sdbgrfugl_get_lock", "sdbgrfurl_release_lock", "dbgrfnof_num_open_files", "dbgrfdof_dump_open_files", "dbgrfcf_copy_file",
        "dbgrfmf_move_file0", "dbgrfrmfi_remove_file_i", "dbgrfcp_change_permissions",
        "dbgrfgft_get_file_time", "sdbgrfugft_get_file_time"}},
  };
  for (const auto &[family, wanted] : families) {
    for (const char *want : wanted) {
      EXPECT_TRUE(std::binary_search(names.begin(), names.end(), std::string(want))) << family << ": " << want;
    }
  }
}
