// The framework's own definition tables (library 1, KORVI).
#include "diag/core/dbgfilcs.h"

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgd.h"
#include "diag/core/dbgd_up.h"
#include "diag/core/dbgfcs.h"

#pragma weak dbgecTestStructDumpCb
#pragma weak dbgecTestUB1ArrDumpCb
#pragma weak dbgepkiRefFctTest
#pragma weak dbgaDumpStrAttr
#pragma weak dbgrmsdd_dump
#pragma weak kghscDumpCompactStreamAttr
#pragma weak dbgecDumpFCAction
#pragma weak dbgtbBucketDumpAction
#pragma weak dbgexActKgsfdmp
#pragma weak dbgecDumpPopLocAct
#pragma weak dbgecDumpMarks
#pragma weak dbggcDumpGC
#pragma weak dbgrfdlta_dump_lck_table_act
#pragma weak dbggcUTDumpGC
#pragma weak dbgvci_action_signal_crash
#pragma weak dbgexGetErrArg
#pragma weak dbgeActionCtrlTargetFunc
#pragma weak dbgrmmdtf_trace_func
#pragma weak dbgtuRecFmtCb
#pragma weak dbggcSource
#pragma weak dbgexActDiagCtxDmp

namespace {

constexpr uint32_t L1 = DBGF_LIB_KORVI;
constexpr uint32_t comp(uint32_t i) { return dbgfGid(L1, DBGF_KIND_COMP, i); }
constexpr uint32_t oper(uint32_t i) { return dbgfGid(L1, DBGF_KIND_OPER, i); }
constexpr uint32_t action(uint32_t i) { return dbgfGid(L1, DBGF_KIND_ACTION, i); }

// Components.
const char *const pfx_zrv[] = {"dbgt", "dbga", nullptr};
const char *const pfx_hvd[] = {"dbgr", nullptr};
const char *const pfx_gxk[] = {"dbge", nullptr};
const char *const pfx_fmwk[] = {"dbgc", nullptr};
const char *const pfx_ilcts[] = {"dbgf", nullptr};
const char *const pfx_testp[] = {"dbgt", nullptr};
const char *const pfx_hms[] = {"dbgrm", nullptr};
const char *const pfx_hme[] = {"dbgre", nullptr};
const char *const pfx_hmi[] = {"dbgri", nullptr};
const char *const pfx_kgsd[] = {"kgsd", nullptr};
const char *const pfx_events[] = {"dbgd", nullptr};
const char *const pfx_adl[] = {"dbgrl", "dbgrlr", nullptr};
const char *const pfx_hds[] = {"dbgrf", "sdbgrf", "sdbgrfu", "sdbgrfb", nullptr};
const char *const pfx_zrvvw[] = {"dbgtp", "dbgtn", nullptr};
const char *const pfx_vwk[] = {"dbgv", nullptr};
const char *const pfx_vwkp[] = {"dbgvp", "dbgvl", nullptr};
const char *const pfx_vwkz[] = {"dbgvf", nullptr};
const char *const pfx_vwkh[] = {"dbgvm", nullptr};
const char *const pfx_vwkci[] = {"dbgvci", nullptr};
const char *const pfx_kghsc[] = {"kghsc", nullptr};
const char *const pfx_none[] = {nullptr};

const CompDef co1 = {0, "diag_zrv", "Diagnostic Tracing Service", 0, pfx_zrv};
const CompDef co2 = {0, "diag_hvd", "Diagnostic Repository", 0, pfx_hvd};
const CompDef co3 = {0, "diag_hm", "Diagnostic Health Monitor", 0, pfx_none};
const CompDef co4 = {0, "diag_zmw", "Diagnostic Incident Packaging", 0, pfx_none};
const CompDef co5 = {0, "diag_gxk", "Diagnostic Error-time Extractor", 0, pfx_gxk};
const CompDef co6 = {0, "diag_fmwk", "Diagnostic Framework", 0, pfx_fmwk};
const CompDef co7 = {0, "diag_ilcts", "Diagnostic Inter-Library Compile-time Service", comp(6),
                     pfx_ilcts};
const CompDef co8 = {0, "diag_attr", "Diagnostic Attributes Management", comp(6), pfx_none};
const CompDef co9 = {0, "diag_comp", "Diagnostic Components Management", comp(6), pfx_none};
const CompDef co10 = {0, "diag_testp", "Diagnostic component test parent", 0, pfx_testp};
const CompDef co11 = {0, "diag_testc1", "Diagnostic component test child 1", comp(10), pfx_none};
const CompDef co12 = {0, "diag_testc2", "Diagnostic component test child 2", comp(10), pfx_none};
const CompDef co13 = {0, "hms_comp", "HVD Meta-data Repository", comp(2), pfx_hms};
const CompDef co14 = {0, "hme_comp", "HVD Export/Import Services", comp(2), pfx_hme};
const CompDef co15 = {0, "hmi_comp", "HVD Incident Meta-data Services", comp(2), pfx_hmi};
const CompDef co16 = {0, "KGSD", "Kernel Generic Service Debugging", 0, pfx_kgsd};
const CompDef co17 = {0, "diag_events", "Diagnostic Events", 0, pfx_events};
const CompDef co18 = {0, "diag_adl", "Diagnostic Alert Log", 0, pfx_adl};
const CompDef co19 = {0, "diag_hds", "Diagnostic Directory and File Services", comp(2), pfx_hds};
const CompDef co20 = {0, "zrv_vw", "ZRV viewer toolkit", comp(1), pfx_zrvvw};
const CompDef co21 = {0, "diag_vwk", "Diagnostic viewer toolkit", 0, pfx_vwk};
const CompDef co22 = {0, "diag_vwk_parser", "Diagnostic viewer parser", comp(21), pfx_vwkp};
const CompDef co23 = {0, "diag_vwk_zrv", "Diagnostic viewer for ZRV traces and files", comp(21),
                      pfx_vwkz};
const CompDef co24 = {0, "diag_vwk_hms", "Diagnostic viewer for HMS metadata", comp(21), pfx_vwkh};
const CompDef co25 = {0, "diag_vwk_ci", "Diagnostic viewer for command line", comp(21),
                      pfx_vwkci};
const CompDef co26 = {0, "kghsc", "KGHSC Compact Stream", 0, pfx_kghsc};

// Attributes.
const AttrDef at1 = {0, "FCUT", "", dbgecTestStructDumpCb, "Frame Context Unit Test"};
const AttrDef at2 = {0, "FCUT1", "", dbgecTestUB1ArrDumpCb, "Frame Context Unit Test 1"};
const AttrDef at3 = {0, "CID", "CID=%d", nullptr, "Component ID"};
const AttrDef at4 = {0, "co", "co=\"%s\"", dbgaDumpStrAttr, "Component name"};
const AttrDef at5 = {0, "nm", "nm=\"%s\"", nullptr, "Name attribute"};
const AttrDef at6 = {0, "ti", "ti=%llu", nullptr, "Timestamp attribute"};
const AttrDef at7 = {0, "sq", "sq=%u", nullptr, "Time sequence"};
const AttrDef at8 = {0, "flags", "flags=%s", nullptr, "Flags attribute"};
const AttrDef at9 = {0, "line_count", "line_count=%d", nullptr, "Number of lines"};
const AttrDef at10 = {0, "data_rel_off", "data_rel_off=%u", nullptr,
                      "The value to get from the relative offsets to the real offsets"};
const AttrDef at11 = {0, "data_file_off", "data_file_off=%u", nullptr,
                      "The file offset the formatted data starts at"};
const AttrDef at12 = {0, "data_line_num", "data_line_num=%u", nullptr,
                      "The line number the formatted data starts at"};
const AttrDef at13 = {0, "fi", "fi=\"%s\"", nullptr,
                      "The file name producing this trace record (__FILE__)"};
const AttrDef at14 = {0, "li", "li=%u", nullptr,
                      "Line number in the file producing this trace record (__LINE__)"};
const AttrDef at15 = {0, "fct", "fct=%s", nullptr,
                      "Name of the function which has produced this trace record"};
const AttrDef at16 = {0, "oper_id", "oper_id=%u", nullptr,
                      "Id of the operation producing that trace record"};
const AttrDef at17 = {0, "op", "op=%s", nullptr,
                      "Name of the operation producing that trace record"};
const AttrDef at18 = {0, "id", "id=%u", nullptr, "ZRV sectio or dump id"};
const AttrDef at19 = {0, "filename", "filename=%s", nullptr, "filename"};
const AttrDef at20 = {0, "hms block operation", "%d", nullptr, "HMS Block"};
const AttrDef at21 = {0, "hms opt", "%s", nullptr, "HMS Optimizer Key Picked"};
const AttrDef at22 = {0, "hms fetch_blk", "%d", nullptr, "HMS Fetch Block"};
const AttrDef at23 = {0, "hms fetch_slt", "%d", nullptr, "HMS Fetch Slot"};
const AttrDef at24 = {0, "act_name", "act_name=\"%s\"", dbgaDumpStrAttr, "GXK Action name"};
const AttrDef at25 = {0, "hms relation handle", "%p", dbgrmsdd_dump, "HMS Attribute Dump"};
const AttrDef at26 = {0, "reason_str", "%s", dbgaDumpStrAttr,
                      "General purpose for reason string"};
const AttrDef at27 = {0, "variable_type", "%s", dbgaDumpStrAttr, "PGA/SGA/UGA Variable Type"};
const AttrDef at28 = {0, "variable_name", "%s", dbgaDumpStrAttr, "PGA/SGA/UGA Variable Name"};
const AttrDef at29 = {0, "hexdump_start", "%s", dbgaDumpStrAttr, "hexdump start address"};
const AttrDef at30 = {0, "hexdump_end", "%s", dbgaDumpStrAttr, "hexdump end address"};
const AttrDef at31 = {0, "incident_id", "%u", nullptr, "Incident Identifier"};
const AttrDef at32 = {0, "incident_pk", "%s", dbgaDumpStrAttr, "Incident Problem Key"};
const AttrDef at33 = {0, "gc_item_name", "%s", dbgaDumpStrAttr,
                      "General Configuration Item Name"};
const AttrDef at34 = {0, "gc_item_value", "%s", dbgaDumpStrAttr,
                      "General Configuration Item Value"};
const AttrDef at35 = {0, "gc_item_source", "%s", dbgaDumpStrAttr,
                      "General Configuration Item Source"};
const AttrDef at36 = {0, "gc_item_category", "%u", nullptr,
                      "General Configuration Item Category"};
const AttrDef at37 = {0, "act_exec_status", "act_exec_status=\"%s\"", dbgaDumpStrAttr,
                      "GXK Action Execution Status"};
const AttrDef at38 = {0, "act_exec_duration", "act_exec_duration=\"%s\"", dbgaDumpStrAttr,
                      "GXK Action Execution Duration (csec)"};
const AttrDef at39 = {0, "kghsc_compact_stream", "%p", kghscDumpCompactStreamAttr,
                      "KGHSC Compact Stream Attribute"};

// Tags, flood-control rules, facility, problem keys.
const TagDef tg1 = {"diag_tag_unit_test"};

constexpr uint16_t DFLT = 0xffff;
const FCRuleDef fc1 = {1, "diag_impl_efc", "EFC Implicit Rule", 0, 1, 5, DFLT, DFLT, 60};
const FCRuleDef fc2 = {1, "diag_macro_efc", "EFC Macro Rule", 0, 1, 25, DFLT, DFLT, 1440};
const FCRuleDef fc3 = {1, "test1", "TVK 600 [9988] [x]", 0, 3, 3, 2, 0, 2};
const FCRuleDef fc4 = {1, "test2", "TVK 4032 [dummy]", 0, 1, 1, 1, 0, 30};
const FCRuleDef fc5 = {2, "test3", nullptr, action(9), 1, 1, 1, 0, 30};
const FCRuleDef fc6 = {2, "test4", nullptr, action(10), 1, 2, 0, 0, 60};
const FCRuleDef fc7 = {4, "test5", nullptr, action(11), 1, 1, 1, 0, 120};

const FacDef fa1 = {"DUD"};
constexpr uint32_t FAC_DUD = dbgfGid(L1, DBGF_KIND_FAC, 1);

const ProbKeyDef pk1 = {FAC_DUD, 48457, nullptr, 0, 1, nullptr};
const ProbKeyDef pk2 = {FAC_DUD, 48001, nullptr, 0, 1, nullptr};

// Parameters of actions and events.
#define PRM(nm, ty, fl, len, vals, nvals, der) \
  const dbgdParamDef nm##_def = {#nm, ty, fl, len, vals, nvals, der}
#define PRM_NAMED(var, nm, ty, fl, len, vals, nvals, der) \
  const dbgdParamDef var = {nm, ty, fl, len, vals, nvals, der}

PRM_NAMED(p_level, "level", DBGD_PRM_UB4, 0, 0, nullptr, 0, dbgdaNullDeriveFunc);
PRM_NAMED(p_popl, "dbgec_loc", DBGD_PRM_DERIVED, 0, 11, nullptr, 0, dbgexGetErrArg);
const char *const act1_p3_vals[] = {"abcd", "defg"};
PRM_NAMED(p_act1_1, "p1", DBGD_PRM_STRING, 0, 10, nullptr, 0, dbgdaNullDeriveFunc);
PRM_NAMED(p_act1_2, "p2", DBGD_PRM_UB4, 0, 0, nullptr, 0, dbgdaNullDeriveFunc);
PRM_NAMED(p_act1_3, "p3", DBGD_PRM_ENUM, 0, 0, act1_p3_vals, 2, dbgdaNullDeriveFunc);
PRM_NAMED(p_act1_4, "p4", DBGD_PRM_UB8, 0, 0, nullptr, 0, dbgdaNullDeriveFunc);
PRM_NAMED(p_siginfo, "signal_info", DBGD_PRM_DERIVED, 0, 11, nullptr, 0, dbgexGetErrArg);

const dbgdParamDef *const ap_level[] = {&p_level};
const dbgdParamDef *const ap_popl[] = {&p_popl, &p_popl};
const dbgdParamDef *const ap_act1[] = {&p_act1_1, &p_act1_2, &p_act1_3, &p_act1_4};
const dbgdParamDef *const ap_siginfo[] = {&p_siginfo};

const ActDef ac1 = {"dumpFrameContext", nullptr, 0, DBGD_ACT_LIB, 0, dbgecDumpFCAction, nullptr,
                    "Dump Frame Context contents"};
const ActDef ac2 = {"dumpBuckets", nullptr, 0, DBGD_ACT_LIB, 0, dbgtbBucketDumpAction, nullptr,
                    " "};
const ActDef ac3 = {"kgsfdmp", ap_level, 1, DBGD_ACT_LIB, 0, dbgexActKgsfdmp, nullptr, " "};
const ActDef ac4 = {"dumpDiagCtx", nullptr, 0, DBGD_ACT_LIB, 0, dbgexActDiagCtxDmp, nullptr, " "};
const ActDef ac5 = {"dumpDbgecPopLoc", ap_popl, 2, DBGD_ACT_LIB, 0, dbgecDumpPopLocAct, nullptr,
                    " "};
const ActDef ac6 = {"dumpDbgecMarks", nullptr, 0, DBGD_ACT_LIB, 0, dbgecDumpMarks, nullptr, " "};
const ActDef ac7 = {"dumpGenralConfiguration", nullptr, 0, DBGD_ACT_LIB, 0, dbggcDumpGC, nullptr,
                    " "};
const ActDef ac8 = {"dumpHVDLockTable", nullptr, 0, DBGD_ACT_LIB, 0, dbgrfdlta_dump_lck_table_act,
                    nullptr, " "};
const ActDef ac9 = {"act1", ap_act1, 4, DBGD_ACT_LIB, 0, dbgdaNullActFunc, nullptr, " "};
const ActDef ac10 = {"action1", ap_level, 1, DBGD_ACT_LIB, 0, dbgdaNullActFunc, nullptr, " "};
const ActDef ac11 = {"action2", nullptr, 0, DBGD_ACT_LIB, 0, dbgdaNullActFunc, nullptr, " "};
const ActDef ac12 = {"UTDumpGC", nullptr, 0, DBGD_ACT_LIB, 0, dbggcUTDumpGC, nullptr, " "};
const ActDef ac13 = {"dbgvci_action_signal_crash", ap_siginfo, 1, DBGD_ACT_LIB, 0,
                     dbgvci_action_signal_crash, nullptr, " "};

// Problem-key impacts, operations, impacts.
const PKImpDef pi1 = {0, "TVK 600 [bogus] [unittest] [PK]",
                      {dbgfGid(L1, DBGF_KIND_IMPACT, 1), dbgfGid(L1, DBGF_KIND_IMPACT, 2), 0, 0},
                      dbgepkiRefFctTest};

const uint32_t ops_test4[] = {oper(1), oper(2), 0};
const uint32_t ops_test5[] = {oper(3), oper(4), 0};
const OpDef op1 = {0, "zrv_oper_test1", "ZRV test: never use this", nullptr};
const OpDef op2 = {0, "zrv_oper_test2", "ZRV test: never use this", nullptr};
const OpDef op3 = {0, "zrv_oper_test3", "ZRV test: never use this", nullptr};
const OpDef op4 = {0, "zrv_oper_test4", "ZRV test: never use this", ops_test4};
const OpDef op5 = {0, "zrv_oper_test5", "ZRV test: never use this", ops_test5};
const OpDef op6 = {0, "allocate", "Allocate operation", nullptr};
const OpDef op7 = {0, "free", "Free operation", nullptr};
const OpDef op8 = {0, "reclaim", "Reclaim operation", nullptr};
const OpDef op9 = {0, "cleanup", "Cleanup operation", nullptr};
const OpDef op10 = {0, "register", "Register operation", nullptr};
const OpDef op11 = {0, "publish", "Publish operation", nullptr};
const OpDef op12 = {0, "init", "Init operation", nullptr};
const OpDef op13 = {0, "terminate", "Terminate operation", nullptr};
const OpDef op14 = {0, "start", "Start operation", nullptr};
const OpDef op15 = {0, "stop", "Stop operation", nullptr};
const OpDef op16 = {0, "begin", "Begin operation", nullptr};
const OpDef op17 = {0, "end", "End operation", nullptr};
const OpDef op18 = {0, "fail", "Failure operation", nullptr};
const OpDef op19 = {0, "get", "Get operation", nullptr};
const OpDef op20 = {0, "convert", "Convert operation", nullptr};
const OpDef op21 = {0, "release", "Release operation", nullptr};
const OpDef op22 = {0, "handler", "Handler", nullptr};
const OpDef op23 = {0, "cancel", "Cancel operation", nullptr};
const OpDef op24 = {0, "create", "create operation", nullptr};
const OpDef op25 = {0, "destroy", "destroy operation", nullptr};

const ImptDef im1 = {0, "Diag Utest Impact", 1, 0, "Impact for diag unit testing"};
const ImptDef im2 = {0, "Diag Utest Impact2", 2, 0, "Impact2 for diag unit testing"};

// User actions and incident types.
const UserActDef ua1 = {"PLOVKIT_STATUS",
                        "TEST",
                        "dbgeu_run_action.pl",
                        "plovkit",
                        "Gets the listener status",
                        "This action retrieves the status for the specified listener",
                        0,
                        2,
                        0};
constexpr uint32_t UA_PLOVKIT = dbgfGid(L1, DBGF_KIND_USERACT, 1);
const UserActPrmDef up1 = {"PLOVKIT_STATUS1", UA_PLOVKIT, "lsnr_cmd", 1,
                           "command to issue to plovkit", 3, nullptr};
const UserActPrmDef up2 = {"PLOVKIT_STATUS2", UA_PLOVKIT, "lsnr_name", 2,
                           "name of the listener to check", 0, "listener"};
const UserIncTypeDef ut1 = {"other", "Other issues", "GENERIC", "Other"};
const UserIncTypeDef ut2 = {"test", "Test incident type", "TEST", "Test"};
const UserIncActMapDef um1 = {"TEST_PLOVKIT", dbgfGid(L1, DBGF_KIND_USERINCTYPE, 2), UA_PLOVKIT};

// Events.
const char *const lvl_vals[] = {"default", "lowest", "low", "medium", "high", "highest", "disable"};
const char *const time_vals[] = {"disable", "default", "seq", "highres", "seq_highres"};
const char *const stack_vals[] = {"disable", "default", "force"};
PRM_NAMED(e_disk, "disk", DBGD_PRM_ENUM, 0, 0, lvl_vals, 7, dbgdaNullDeriveFunc);
PRM_NAMED(e_memory, "memory", DBGD_PRM_ENUM, 0, 0, lvl_vals, 7, dbgdaNullDeriveFunc);
PRM_NAMED(e_gettime, "get_time", DBGD_PRM_ENUM, 0, 0, time_vals, 5, dbgdaNullDeriveFunc);
PRM_NAMED(e_getstack, "get_stack", DBGD_PRM_ENUM, 0, 0, stack_vals, 3, dbgdaNullDeriveFunc);
PRM_NAMED(e_operation, "operation", DBGD_PRM_STRING, 0, 32, nullptr, 0, dbgdaNullDeriveFunc);
PRM_NAMED(e_function, "function", DBGD_PRM_STRING, 0, 32, nullptr, 0, dbgdaNullDeriveFunc);
PRM_NAMED(e_file, "file", DBGD_PRM_STRING, DBGD_PRM_FILE, 32, nullptr, 0, dbgdaNullDeriveFunc);
PRM_NAMED(e_line, "line", DBGD_PRM_UB4, 0, 0, nullptr, 0, dbgdaNullDeriveFunc);
PRM_NAMED(e_component, "component", DBGD_PRM_STRING, 0, 0, nullptr, 0, dbgdaNullDeriveFunc);
const dbgdParamDef *const ep_trace[] = {&e_disk,      &e_memory,   &e_gettime, &e_getstack,
                                        &e_operation, &e_function, &e_file,    &e_line};
const dbgdParamDef *const et_trace[] = {&e_component};

const char *const errtype_vals[] = {"segv", "named_internal", "internal", "memory", "regular",
                                    "fatal"};
const char *const loc_vals[] = {"none",       "sql_comp",       "gxk_action",  "zrv_write",
                                "sql_exec",   "hvd_create_inc", "zrv_open",    "zrv_close",
                                "upgrade_1",  "upgrade_2",      "upgrade_3",   "sqladv_init",
                                "sqladv_tunesql", "makesql_binds"};
PRM_NAMED(e_errtype, "err_type", DBGD_PRM_ENUM, 0, 0, errtype_vals, 6, dbgdaNullDeriveFunc);
PRM_NAMED(e_loccode, "location_code", DBGD_PRM_UB4, 0, 0, nullptr, 0, dbgdaNullDeriveFunc);
PRM_NAMED(e_location, "location", DBGD_PRM_ENUM, 0, 0, loc_vals, 14, dbgdaNullDeriveFunc);
const dbgdParamDef *const ep_simerr[] = {&e_errtype, &e_loccode};
const dbgdParamDef *const et_simerr[] = {&e_location};

PRM_NAMED(e_facility, "facility", DBGD_PRM_STRING, 0, 20, nullptr, 0, dbgdaNullDeriveFunc);
PRM_NAMED(e_error, "error", DBGD_PRM_UB4, 0, 0, nullptr, 0, dbgdaNullDeriveFunc);
PRM_NAMED(e_actname, "action_name", DBGD_PRM_STRING, 0, 100, nullptr, 0, dbgdaNullDeriveFunc);
const dbgdParamDef *const ep_disact[] = {&e_facility, &e_error};
const dbgdParamDef *const et_disact[] = {&e_actname};

PRM_NAMED(e_locub4, "location", DBGD_PRM_UB4, 0, 0, nullptr, 0, dbgdaNullDeriveFunc);
const dbgdParamDef *const et_evepp[] = {&e_locub4};

PRM_NAMED(e_relation, "relation", DBGD_PRM_STRING, 0, 30, nullptr, 0, dbgdaNullDeriveFunc);
const dbgdParamDef *const et_hms[] = {&e_relation};
const dbgdParamDef *const ep_level[] = {&p_level};

PRM_NAMED(e_start, "start_after", DBGD_PRM_UB4, 0, 0, nullptr, 0, dbgdaNullDeriveFunc);
PRM_NAMED(e_end, "end_after", DBGD_PRM_UB4, 0, 0, nullptr, 0, dbgdaNullDeriveFunc);
const dbgdParamDef *const et_occ[] = {&e_start, &e_end};

PRM_NAMED(e_fname, "fname", DBGD_PRM_STRING, 0, 64, nullptr, 0, dbgdaNullDeriveFunc);
PRM_NAMED(e_fprefix, "fprefix", DBGD_PRM_STRING, 0, 64, nullptr, 0, dbgdaNullDeriveFunc);
PRM_NAMED(e_maxdepth, "maxdepth", DBGD_PRM_UB4, 0, 0, nullptr, 0, dbgdaNullDeriveFunc);
const dbgdParamDef *const et_csk[] = {&e_fname, &e_fprefix, &e_maxdepth};

PRM_NAMED(e_tname, "tname", DBGD_PRM_STRING, 0, 64, nullptr, 0, dbgdaNullDeriveFunc);
const dbgdParamDef *const et_tag[] = {&e_tname};
#undef PRM
#undef PRM_NAMED

const EventDef ev1 = {
    L1, "trace", DBGD_EVT_TARGETED, ep_trace, 8, et_trace, 1, 180, nullptr, nullptr,
    dbgdTrcTargetsCbk, dbgdTrcVerifyCbk, "Main event to control ZRV tracing",
    "\n trace[<components>] \n\n [disk=DISABLE | LOW | LOWEST | MEDIUM | HIGH | HIGHEST] \n\n"
    " [memory=DISABLE | LOW | LOWEST | MEDIUM | HIGH | HIGHEST] \n\n"
    "[get_time=DISABLE | DEFAULT | SEQ | HIGHRES | SEQ_HIGHRES ]\n\n"
    "[get_stack=DISABLE | DEFAULT | ENABLED ] \n\n [operation=<operation_name>] \n\n"
    " [function=<function_name>] \n\n [file=<file_name>] \n\n [line=<line_number>] \n"};
const EventDef ev2 = {
    L1, "simerr", DBGD_EVT_TARGETED | DBGD_EVT_NOHELP, ep_simerr, 2, et_simerr, 1, 0, nullptr,
    dbgdTargetFuncEnum, nullptr, nullptr, "Event used by GXK to simulate crashes",
    "simerr[<location>]\nerr_type=[SEGV | NAMED_INTERNAL | INTERNAL | MEMORY |          FATAL]\n"
    "location_code=<code>"};
const EventDef ev3 = {
    L1, "disable_gxk_action", DBGD_EVT_TARGETED, ep_disact, 2, et_disact, 1, 0, nullptr,
    dbgeActionCtrlTargetFunc, nullptr, nullptr, "Event used by GXK to disable actions",
    "\n disable_gxk_action[<action_name>] \n\n facility=<facility_name>, error=<error_number> \n"};
const EventDef ev4 = {L1, "eveppdebug", DBGD_EVT_TARGETED | DBGD_EVT_NOHELP, nullptr, 0, et_evepp,
                      1, 0, nullptr, dbgdTargetFuncUb4, nullptr, nullptr,
                      "Location markers of the event framework's own debugging",
                      "eveppdebug[<location>] "};
const EventDef ev5 = {L1, "hms_trace", DBGD_EVT_TARGETED, nullptr, 0, et_hms, 1, 0, nullptr,
                      dbgrmmdtf_trace_func, nullptr, nullptr,
                      "Event to dump hms performance trace records", "\n hms_trace[<relation>] \n"};
const EventDef ev6 = {L1, "hms_rowsrc_trace", DBGD_EVT_TARGETED, ep_level, 1, et_hms, 1, 0,
                      nullptr, dbgrmmdtf_trace_func, nullptr, nullptr,
                      "Event to dump hms row source tracing",
                      "\n hms_rowsrc_trace[<relation> level \n"};
const EventDef ev7 = {
    L1, "occurence", DBGD_EVT_FILTER | DBGD_EVT_FILTER_CHECK, nullptr, 0, et_occ, 2, 0,
    dbgdOccFilterCbk, nullptr, nullptr, nullptr, "filter to implement counting for event checks",
    "\n <event> {occurence : start_after = <num>, end_after = <num>}  <rest of event spec> \n"};
const EventDef ev8 = {
    L1, "callstack", DBGD_EVT_FILTER | DBGD_EVT_FILTER_CHECK, nullptr, 0, et_csk, 3, 0,
    dbgdCskFilterCbk, nullptr, nullptr, nullptr,
    "filter to only fire an event when a function is on the stack",
    "\n <event> {callstack : fname/fprefix = <fct/prfx>, maxdepth = <num (def 20)>} <rest of "
    "event spec> \n"};
const EventDef ev9 = {L1, "sweep_verification", DBGD_EVT_PARAMS, ep_level, 1, nullptr, 0, 0,
                      nullptr, nullptr, nullptr, nullptr,
                      "Event to enable sweep file verification", "\n sweep_verification[level] \n"};
const EventDef ev10 = {L1, "tag", DBGD_EVT_FILTER | DBGD_EVT_FILTER_CHECK, nullptr, 0, et_tag, 1,
                       0, dbgdTagFilterCbk, nullptr, nullptr, nullptr,
                       "filter to only fire an event when a tag is set",
                       "\n <event> {tag: <tagname>} <rest of event spec> \n"};
const EventDef ev11 = {L1, "enable_xml_inc_staging", DBGD_EVT_PARAMS, ep_level, 1, nullptr, 0, 0,
                       nullptr, nullptr, nullptr, nullptr,
                       "Event to enable xml incident staging format",
                       "\n enable_xml_inc_staging level=<n> \n"};

const RecFmtCbDef dbgfilcsDBGFILCS_RFCB_DBGTU_RecFmtCbDef = {"DBGFILCS_COMP_ZRV", comp(1),
                                                             dbgtuRecFmtCb, nullptr, nullptr};

// Fast rules. Integer runs end with all bits set, the list with all bits
// but the lowest; text runs end with the pointer value 1, the list with 16.
constexpr uint64_t IRUN = ~uint64_t(0), IEND = ~uint64_t(1);
const char *const SRUN = reinterpret_cast<const char *>(1);
const char *const SEND = reinterpret_cast<const char *>(16);

const uint32_t fr1_conds[] = {1, 0};
const uint64_t fr1_ints[] = {IEND};
const char *const fr1_strs[] = {SEND};
const uint32_t fr1_acts[] = {action(1), action(2), action(4), action(7), 0};
const char *const fr1_args[] = {nullptr, SRUN, nullptr, SRUN, nullptr, SRUN, nullptr, SRUN, SEND};
const dbgeFastRuleDef fr1 = {fr1_conds, fr1_ints, fr1_strs, fr1_acts, fr1_args, nullptr,
                             "dbke_ilcs_criticaldumps"};

const uint32_t fr2_conds[] = {4, 5, 0};
const uint64_t fr2_ints[] = {1, IRUN, 1, IRUN, IEND};
const char *const fr2_strs[] = {"dbgecPop:loc", SRUN, SEND};
const uint32_t fr2_acts[] = {action(5), 0};
const char *const fr2_args[] = {"2", "3", SRUN, SEND};
const dbgeFastRuleDef fr2 = {fr2_conds, fr2_ints, fr2_strs, fr2_acts, fr2_args, nullptr,
                             "dbke_ilcs_dbgecpoploc"};

const uint32_t fr3_conds[] = {4, 5, 0};
const uint64_t fr3_ints[] = {1, IRUN, 1, IRUN, IEND};
const char *const fr3_strs[] = {"dbgecSetMark_int:max", SRUN, SEND};
const uint32_t fr3_acts[] = {action(6), 0};
const char *const fr3_args[] = {nullptr, SRUN, SEND};
const dbgeFastRuleDef fr3 = {fr3_conds, fr3_ints, fr3_strs, fr3_acts, fr3_args, nullptr,
                             "dbke_ilcs_dbgecMarks"};

const uint32_t fr4_conds[] = {3, 0};
const uint64_t fr4_ints[] = {FAC_DUD, 48457, IRUN, IEND};
const char *const fr4_strs[] = {SEND};
const uint32_t fr4_acts[] = {action(13), 0};
const char *const fr4_args[] = {"3", SRUN, SEND};
const dbgeFastRuleDef fr4 = {fr4_conds, fr4_ints, fr4_strs, fr4_acts, fr4_args, nullptr,
                             "dbge_ilcs_dumpcore"};

const DBGGCSourceDef gc1 = {0, dbggcSource, "generic GC"};

// Kinds registered with an empty table (row 0 only).
const void *const empty_tab[1] = {nullptr};

}  // namespace

extern "C" {

const void *const dbgfilcsCompDefTab[27] = {
    nullptr, &co1,  &co2,  &co3,  &co4,  &co5,  &co6,  &co7,  &co8,  &co9,  &co10, &co11, &co12, &co13,
    &co14,   &co15, &co16, &co17, &co18, &co19, &co20, &co21, &co22, &co23, &co24, &co25, &co26};
const void *const dbgfilcsAttrDefTab[40] = {
    nullptr, &at1,  &at2,  &at3,  &at4,  &at5,  &at6,  &at7,  &at8,  &at9,  &at10, &at11, &at12, &at13,
    &at14,   &at15, &at16, &at17, &at18, &at19, &at20, &at21, &at22, &at23, &at24, &at25, &at26, &at27,
    &at28,   &at29, &at30, &at31, &at32, &at33, &at34, &at35, &at36, &at37, &at38, &at39};
const void *const dbgfilcsTagDefTab[2] = {nullptr, &tg1};
const void *const dbgfilcsFCRuleDefTab[8] = {nullptr, &fc1, &fc2, &fc3, &fc4, &fc5, &fc6, &fc7};
const void *const dbgfilcsFacDefTab[2] = {nullptr, &fa1};
const void *const dbgfilcsProbKeyDefTab[3] = {nullptr, &pk1, &pk2};
const void *const dbgfilcsActDefTab[14] = {nullptr, &ac1, &ac2, &ac3,  &ac4,  &ac5,  &ac6,
                                           &ac7,    &ac8, &ac9, &ac10, &ac11, &ac12, &ac13};
const void *const dbgfilcsPKImpDefTab[2] = {nullptr, &pi1};
const void *const dbgfilcsOpDefTab[26] = {
    nullptr, &op1,  &op2,  &op3,  &op4,  &op5,  &op6,  &op7,  &op8,  &op9,  &op10, &op11, &op12,
    &op13,   &op14, &op15, &op16, &op17, &op18, &op19, &op20, &op21, &op22, &op23, &op24, &op25};
const void *const dbgfilcsImptDefTab[3] = {nullptr, &im1, &im2};
const void *const dbgfilcsUserActDefTab[2] = {nullptr, &ua1};
const void *const dbgfilcsUserActPrmDefTab[3] = {nullptr, &up1, &up2};
const void *const dbgfilcsUserIncTypeDefTab[3] = {nullptr, &ut1, &ut2};
const void *const dbgfilcsUserIncActMapDefTab[2] = {nullptr, &um1};
const void *const dbgfilcsEventDefTab[12] = {nullptr, &ev1, &ev2, &ev3, &ev4,  &ev5,
                                             &ev6,    &ev7, &ev8, &ev9, &ev10, &ev11};
const void *const dbgfilcsRecFmtCbDefTab[2] = {nullptr, &dbgfilcsDBGFILCS_RFCB_DBGTU_RecFmtCbDef};
const void *const dbgfilcsdbgeFastRuleDefTab[5] = {nullptr, &fr1, &fr2, &fr3, &fr4};
const void *const dbgfilcsGCSourceDefTab[2] = {nullptr, &gc1};

}  // extern "C"

namespace {

#define ROW DBGFCS_REG_ROW
const dbgfcsRegRow l1_rows[] = {
    ROW(DBGF_KIND_COMP, 1, CompDef, dbgfilcsCompDefTab),
    ROW(DBGF_KIND_ATTR, 1, AttrDef, dbgfilcsAttrDefTab),
    ROW(DBGF_KIND_TAG, 1, TagDef, dbgfilcsTagDefTab),
    ROW(DBGF_KIND_FCRULE, 1, FCRuleDef, dbgfilcsFCRuleDefTab),
    ROW(DBGF_KIND_FAC, 1, FacDef, dbgfilcsFacDefTab),
    ROW(DBGF_KIND_EXTERR, 1, ExtErrDef, empty_tab),
    ROW(DBGF_KIND_PROBKEY, 1, ProbKeyDef, dbgfilcsProbKeyDefTab),
    ROW(DBGF_KIND_ACTION, 1, ActDef, dbgfilcsActDefTab),
    ROW(DBGF_KIND_RULE, 1, RuleDef, empty_tab),
    ROW(DBGF_KIND_MDKEY, 1, MDKeyDef, empty_tab),
    ROW(DBGF_KIND_PKIMP, 1, PKImpDef, dbgfilcsPKImpDefTab),
    ROW(DBGF_KIND_OPER, 1, OpDef, dbgfilcsOpDefTab),
    ROW(DBGF_KIND_IMPACT, 1, ImptDef, dbgfilcsImptDefTab),
    ROW(DBGF_KIND_USERACT, 3, UserActDef, dbgfilcsUserActDefTab),
    ROW(DBGF_KIND_USERACTPRM, 2, UserActPrmDef, dbgfilcsUserActPrmDefTab),
    ROW(DBGF_KIND_USERINCTYPE, 2, UserIncTypeDef, dbgfilcsUserIncTypeDefTab),
    ROW(DBGF_KIND_USERINCACTMAP, 2, UserIncActMapDef, dbgfilcsUserIncActMapDefTab),
    ROW(DBGF_KIND_EVENT, 1, EventDef, dbgfilcsEventDefTab),
    ROW(DBGF_KIND_RECFMTCB, 1, RecFmtCbDef, dbgfilcsRecFmtCbDefTab),
    ROW(DBGF_KIND_TRCPOOL, 1, TrcPoolDef, empty_tab),
    ROW(DBGF_KIND_INTERRFLG, 1, IntErrFlgDef, empty_tab),
    ROW(DBGF_KIND_FASTRULE, 1, dbgeFastRuleDef, dbgfilcsdbgeFastRuleDefTab),
    ROW(DBGF_KIND_GCSOURCE, 1, DBGGCSourceDef, dbgfilcsGCSourceDefTab),
    ROW(DBGF_KIND_FCACTV, 1, FCActvDef, empty_tab),
};
#undef ROW
static_assert(sizeof(l1_rows) / sizeof(l1_rows[0]) == 24, "library 1 registers 24 tables");

}  // namespace

extern "C" {

void dbgfilcsRegister(dbgc *ctx) {
  dbgfcsIlcsRegisterRows(ctx, L1, l1_rows, sizeof(l1_rows) / sizeof(l1_rows[0]));
}

void dbgfilcsUnRegister(dbgc *ctx) {
  dbgfcsIlcsUnRegisterRows(ctx, L1, l1_rows, sizeof(l1_rows) / sizeof(l1_rows[0]));
}

}  // extern "C"
