// The relation catalogue as data: every entry, field, key and declared view
// layout against the expected tables, the invariants that hold across them,
// the lookups with their edge cases, relmd_ext's walk over the catalogue,
// the view texts and the application-function table with its resolver.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "diag/repository/catalog/dbgrip.h"
#include "diag/repository/catalog/dbgripiti.h"
#include "diag/repository/engine/dbgrme.h"
#include "diag/repository/upkeep/dbgrxcb.h"
#include "diag/repository/engine/dbgrmf.h"
#include "diag/repository/catalog/dbgripup.h"
#include "repository/repo_env.h"

namespace {

constexpr uint16_t NS = DBGRIP_NOSLOT;
constexpr uint16_t UB8 = DBGRM_T_UB8, SB8 = DBGRM_T_SB8, UB4 = DBGRM_T_UB4, SB4 = DBGRM_T_SB4,
                   SEQ = DBGRM_T_SEQ, JTIM = DBGRM_T_JTIM, TEXT = DBGRM_T_TEXT, BFILE = DBGRM_T_BFILE;

struct CatRow {
  uint32_t rid;
  const char *name;
  uint32_t objid, flag, ver, cmpv, fcnt, nkeys, est;
  const char *sqlname;   // "" when it is the upper-cased name
};

struct FieldRow {
  uint32_t rid;
  const char *name;
  uint16_t typ, size, off, slot, rec;
};

// Expected catalogue data, one row per entry and per field.
// clang-format off
const CatRow kCat[] = {
    {0, "HVD_CONTROL", 1036, 0x8242, 4, 1, 11, 0, 10, ""},
    {1, "HVD_INVALIDATION", 1044, 0x8242, 4, 1, 2, 0, 10, ""},
    {2, "INCIDENT", 1000, 0x800A, 4, 1, 27, 1, 0, ""},
    {3, "PROBLEM", 1001, 0x800A, 2, 1, 12, 2, 0, ""},
    {4, "INCCKEY", 1002, 0x800A, 3, 1, 4, 2, 0, ""},
    {5, "INCIDENT_FILE", 1003, 0x800A, 4, 1, 4, 1, 0, ""},
    {6, "SWEEPERR", 1045, 0x800A, 2, 1, 5, 1, 0, ""},
    {7, "PICKLEERR", 1046, 0x800A, 2, 1, 7, 0, 0, ""},
    {8, "VIEW", 1047, 0x800A, 5, 1, 6, 1, 0, ""},
    {9, "VIEWCOL", 1048, 0x800A, 2, 1, 3, 1, 0, ""},
    {10, "DBGRIDR1", 1004, 0x8C10, 2, 2, 8, 2, 0, ""},
    {11, "DBGRIDR2", 1005, 0x8811, 2, 2, 3, 0, 0, ""},
    {12, "hmitest3", 1006, 0x8C10, 3, 2, 3, 1, 0, ""},
    {13, "hmitest3", 1007, 0x8C00, 1, 1, 1, 0, 0, ""},
    {14, "hmitest3", 1008, 0x8C00, 2, 1, 2, 0, 0, ""},
    {15, "hmitest3", 1009, 0x8C00, 4, 2, 4, 1, 0, ""},
    {16, "hmitest4", 9999, 0x8C10, 4, 2, 5, 2, 0, ""},
    {17, "hmitest4", 9999, 0x8C00, 2, 2, 3, 1, 0, ""},
    {18, "hmitest4", 9999, 0x8C00, 2, 2, 3, 0, 0, ""},
    {19, "hmitest4", 9999, 0x8C00, 2, 2, 2, 0, 0, ""},
    {20, "hmitest4", 9999, 0x8C00, 2, 2, 2, 0, 0, ""},
    {21, "hmitest4", 9999, 0x8C00, 2, 2, 2, 0, 0, ""},
    {22, "hmitest4", 9999, 0x8C00, 2, 2, 2, 0, 0, ""},
    {23, "hmitest4", 9999, 0x8C00, 2, 2, 3, 1, 0, ""},
    {24, "hmitest4", 9999, 0x8C00, 5, 5, 3, 0, 0, ""},
    {25, "hmitest4", 9999, 0x8C00, 2, 2, 1, 0, 0, ""},
    {26, "HM_RUN", 1010, 0x8002, 1, 1, 16, 2, 0, ""},
    {27, "HM_FINDING", 1011, 0x8002, 3, 1, 23, 3, 0, ""},
    {28, "HM_RECOMMENDATION", 1012, 0x8002, 1, 1, 17, 1, 0, ""},
    {29, "HM_FDG_SET", 1013, 0x8002, 2, 1, 4, 1, 0, ""},
    {30, "HM_INFO", 1014, 0x8002, 1, 1, 5, 1, 0, ""},
    {31, "HM_MESSAGE", 1015, 0x8022, 1, 1, 10, 1, 0, ""},
    {32, "GXK_USER_ACTION_DEF", 1016, 0x8202, 1, 1, 9, 1, 0, ""},
    {33, "GXK_USER_ACTION_PARAMETER_DEF", 1017, 0x8202, 1, 1, 6, 1, 0, "GXK_USR_ACT_PARAM_DEF"},
    {34, "GXK_USER_ACTION", 1018, 0x8002, 1, 1, 7, 1, 0, ""},
    {35, "GXK_USER_ACTION_PARAMETER", 1019, 0x8002, 1, 1, 6, 1, 0, "GXK_USR_ACT_PARAM"},
    {36, "GXK_USER_INCIDENT_TYPE", 1020, 0x8202, 1, 1, 2, 1, 0, "GXK_USR_INC_TYPE"},
    {37, "GXK_USER_INCIDENT_ACTION_MAP", 1021, 0x8202, 1, 1, 2, 1, 0, "GXK_USR_INC_ACT_MAP"},
    {38, "ZMW_PACKAGE", 1022, 0x8002, 4, 1, 15, 1, 0, ""},
    {39, "ZMW_PACKAGE_INCIDENT", 1023, 0x8002, 1, 1, 5, 1, 0, ""},
    {40, "ZMW_PACKAGE_FILE", 1024, 0x8002, 2, 1, 4, 1, 0, ""},
    {41, "ZMW_FILE_METADATA", 1025, 0x8002, 2, 1, 5, 2, 0, ""},
    {42, "ZMW_FILE_COPY_LOG", 1026, 0x8002, 2, 1, 6, 2, 0, ""},
    {43, "ZMW_PACKAGE_HISTORY", 1027, 0x8002, 3, 1, 9, 1, 0, ""},
    {44, "ZMW_PACKAGE_UNPACK_HISTORY", 1028, 0x8000, 2, 1, 6, 1, 0, "ZMW_PKG_UNPACK_HIST"},
    {45, "ZMW_REMOTE_PACKAGE", 1029, 0x8002, 2, 1, 5, 2, 0, ""},
    {46, "ZMW_CONFIGURATION", 1030, 0x8202, 2, 1, 9, 2, 0, ""},
    {47, "INC_METER_SUMMARY", 1031, 0x8002, 1, 1, 10, 0, 0, ""},
    {48, "INC_METER_INFO", 1032, 0x8002, 2, 1, 9, 2, 0, ""},
    {49, "INC_METER_CONFIG", 1033, 0x8002, 2, 1, 8, 0, 0, ""},
    {50, "INC_METER_IMPT_DEF", 1041, 0x8242, 1, 1, 6, 1, 0, ""},
    {51, "INC_METER_PK_IMPTS", 1042, 0x8242, 1, 1, 6, 1, 0, ""},
    {52, "dir_ext", 1034, 0x800F, 6, 6, 9, 1, 50000, ""},
    {53, "alert_ext", 1035, 0x800F, 4, 4, 32, 2, 10000, ""},
    {54, "dual", 1049, 0x880F, 6, 1, 1, 0, 1, ""},
    {55, "relmd_ext", 1043, 0x800F, 1, 1, 8, 0, 50000, ""},
    {56, "ZJ_USER_ACTIVITY", 1037, 0x8002, 1, 1, 8, 1, 0, ""},
    {57, "ZJ_DIAG_JOB", 1038, 0x8002, 1, 1, 9, 1, 0, ""},
    {58, "ZJ_TARGET_INFO", 1039, 0x8002, 1, 1, 8, 1, 0, ""},
    {59, "hms_xaction", 1040, 0x8002, 1, 1, 1, 0, 1, ""},
    {60, "vshowincb", 2000, 0xB10E, 1, 1, 0, 0, 0, ""},
    {61, "vshowincb_i", 2001, 0x900E, 1, 1, 0, 0, 0, ""},
    {62, "v_incfcount", 2003, 0x900E, 1, 1, 0, 0, 0, ""},
    {63, "v_nfcinc", 2002, 0x900E, 1, 1, 0, 0, 0, ""},
    {64, "vshowcatview", 2004, 0xB10E, 1, 1, 0, 0, 0, ""},
    {65, "vincident", 2008, 0xB10E, 1, 1, 0, 0, 0, ""},
    {66, "vinc_meter_info", 2009, 0x910E, 1, 1, 0, 0, 0, ""},
    {67, "vzmw_file_metadata", 2015, 0xB10E, 1, 1, 0, 0, 0, ""},
    {68, "vzmw_pkg_file", 2010, 0xB00E, 1, 1, 0, 0, 0, ""},
    {69, "vzmw_package_file", 2043, 0xB10E, 1, 1, 0, 0, 0, ""},
    {70, "vzmw_package_history", 2011, 0xB10E, 1, 1, 0, 0, 0, ""},
    {71, "vzmw_file_copy_log", 2012, 0x900E, 1, 1, 0, 0, 0, ""},
    {72, "vzmw_package_size", 2013, 0xB10E, 1, 1, 0, 0, 0, ""},
    {73, "vzmw_package_incident_detail1", 2044, 0x900E, 1, 1, 0, 0, 0, "VZMW_PKG_INC_DTL1"},
    {74, "vzmw_package_incident_detail", 2016, 0xB10E, 1, 1, 0, 0, 0, "VZMW_PKG_INC_DTL"},
    {75, "vincident_file", 2014, 0xB10E, 1, 1, 0, 0, 0, ""},
    {76, "v_inccount", 2017, 0x900E, 1, 1, 0, 0, 0, ""},
    {77, "v_zmwprbcnt1", 2021, 0x900E, 1, 1, 0, 0, 0, ""},
    {78, "v_zmwprbcnt", 2022, 0x900E, 1, 1, 0, 0, 0, ""},
    {79, "vproblem_lastinc", 2019, 0x900E, 1, 1, 0, 0, 0, ""},
    {80, "vproblem_int", 2020, 0x900E, 1, 1, 0, 0, 0, ""},
    {81, "vzj_user_actlog", 2029, 0x900E, 1, 1, 0, 0, 0, ""},
    {82, "vzj_user_actlog1", 2030, 0x900E, 1, 1, 0, 0, 0, ""},
    {83, "vproblem1", 2023, 0x900E, 1, 1, 0, 0, 0, ""},
    {84, "vproblem2", 2024, 0x900E, 1, 1, 0, 0, 0, ""},
    {85, "v_inc_meter_info_problem", 2025, 0x900E, 1, 1, 0, 0, 0, "V_INC_METER_INFO_PROB"},
    {86, "vproblem", 2018, 0xB10E, 1, 1, 0, 0, 0, ""},
    {87, "vproblem_bucket1", 2027, 0x900E, 1, 1, 0, 0, 0, ""},
    {88, "vproblem_bucket", 2026, 0x900E, 1, 1, 0, 0, 0, ""},
    {89, "vproblem_bucket_count", 2028, 0xB10E, 1, 1, 0, 0, 0, ""},
    {90, "vhm_run", 2031, 0xB00E, 1, 1, 0, 0, 0, ""},
    {91, "diagv_incident", 2032, 0xB10E, 1, 1, 0, 0, 0, ""},
    {92, "vzmw_package_main_int", 2034, 0x900E, 1, 1, 0, 0, 0, ""},
    {93, "vzmw_package_main_problem", 2033, 0xB10E, 1, 1, 0, 0, 0, "VZMW_PKG_MAIN_PROBLEM"},
    {94, "v_actinc", 2035, 0xB00E, 1, 1, 0, 0, 0, ""},
    {95, "v_actprob", 2036, 0xB00E, 1, 1, 0, 0, 0, ""},
    {96, "v_swperrcount", 2037, 0xB00E, 1, 1, 0, 0, 0, ""},
    {97, "vzmw_pkg_incident_candidate", 2041, 0x910E, 1, 1, 0, 0, 0, "VZMW_PKG_INC_CAND"},
    {98, "vnot_exist_incident", 2039, 0x900E, 1, 1, 0, 0, 0, ""},
    {99, "vtest_exists", 2038, 0x900E, 1, 1, 0, 0, 0, ""},
};

// Relation fields at the sizes stated; kMended lists the buffers that end
// where their length slot begins.
const FieldRow kFields[] = {
    {0, "hvdid", UB4, 4, 0, NS, 124},
    {0, "shortp_policy", UB4, 4, 8, NS, 124},
    {0, "longp_policy", UB4, 4, 4, NS, 124},
    {0, "Last_Mod_Time", JTIM, 20, 12, 32, 124},
    {0, "Last_AutoPrg_Time", JTIM, 20, 36, 56, 124},
    {0, "Last_ManuPrg_time", JTIM, 20, 60, 80, 124},
    {0, "hvddir_version", UB4, 4, 84, NS, 124},
    {0, "hvdschm_version", UB4, 4, 88, NS, 124},
    {0, "hvdschmv_summary", UB4, 4, 92, NS, 124},
    {0, "hvdalert_version", UB4, 4, 96, NS, 124},
    {0, "Create_Time", JTIM, 20, 100, 120, 124},
    {1, "compid", UB4, 4, 0, NS, 20},
    {1, "valid", UB4, 4, 12, NS, 20},
    {2, "incident_id", SEQ, 8, 0, NS, 1324},
    {2, "problem_id", SEQ, 8, 8, NS, 1324},
    {2, "create_time", JTIM, 20, 16, 36, 1324},
    {2, "close_time", JTIM, 20, 40, 60, 1324},
    {2, "status", UB4, 4, 64, NS, 1324},
    {2, "flags", UB4, 4, 68, NS, 1324},
    {2, "flood_controlled", UB4, 4, 72, NS, 1324},
    {2, "error_facility", TEXT, 11, 76, 88, 1324},
    {2, "error_number", UB4, 4, 92, NS, 1324},
    {2, "error_arg1", TEXT, 65, 98, 96, 1324},
    {2, "error_arg2", TEXT, 65, 166, 164, 1324},
    {2, "error_arg3", TEXT, 65, 234, 232, 1324},
    {2, "error_arg4", TEXT, 65, 302, 300, 1324},
    {2, "error_arg5", TEXT, 65, 370, 368, 1324},
    {2, "error_arg6", TEXT, 65, 438, 436, 1324},
    {2, "error_arg7", TEXT, 65, 506, 504, 1324},
    {2, "error_arg8", TEXT, 65, 574, 572, 1324},
    {2, "signalling_component", TEXT, 65, 980, 1046, 1324},
    {2, "signalling_subcomponent", TEXT, 65, 1048, 1114, 1324},
    {2, "suspect_component", TEXT, 65, 1116, 1182, 1324},
    {2, "suspect_subcomponent", TEXT, 65, 1184, 1250, 1324},
    {2, "ecid", TEXT, 65, 1252, 1318, 1324},
    {2, "impact", UB4, 4, 1320, NS, 1324},
    {2, "error_arg9", TEXT, 65, 642, 640, 1324},
    {2, "error_arg10", TEXT, 65, 710, 708, 1324},
    {2, "error_arg11", TEXT, 65, 778, 776, 1324},
    {2, "error_arg12", TEXT, 65, 846, 844, 1324},
    {3, "problem_id", SEQ, 8, 0, NS, 780},
    {3, "problem_key", TEXT, 551, 88, 640, 780},
    {3, "first_incident", SEQ, 8, 8, NS, 780},
    {3, "firstinc_time", JTIM, 20, 16, 36, 780},
    {3, "last_incident", SEQ, 8, 40, NS, 780},
    {3, "lastinc_time", JTIM, 20, 48, 68, 780},
    {3, "impact1", UB4, 4, 72, NS, 780},
    {3, "impact2", UB4, 4, 76, NS, 780},
    {3, "impact3", UB4, 4, 80, NS, 780},
    {3, "impact4", UB4, 4, 84, NS, 780},
    {3, "service_request", TEXT, 65, 642, 708, 780},
    {3, "bug_number", TEXT, 65, 710, 776, 780},
    {4, "incident_id", SEQ, 8, 0, NS, 612},
    {4, "flags", UB4, 4, 8, NS, 612},
    {4, "key_name", TEXT, 65, 12, 78, 612},
    {4, "key_value", TEXT, 527, 80, 608, 612},
    {5, "incident_id", SEQ, 8, 0, NS, 828},
    {5, "owner_id", UB4, 4, 8, NS, 828},
    {5, "bfile", BFILE, 808, 16, 824, 828},
    {5, "flags", UB4, 4, 12, NS, 828},
    {6, "incident_id", SEQ, 8, 0, NS, 248},
    {6, "sweep_time", JTIM, 20, 8, 28, 248},
    {6, "top_error1", UB4, 4, 32, NS, 248},
    {6, "top_error2", UB4, 4, 36, NS, 248},
    {6, "description", TEXT, 65, 176, 242, 248},
    {7, "file_name", BFILE, 808, 0, 808, 1048},
    {7, "error_creation", JTIM, 20, 812, 832, 1048},
    {7, "section", TEXT, 65, 834, 900, 1048},
    {7, "element", TEXT, 65, 902, 968, 1048},
    {7, "description", TEXT, 65, 970, 1036, 1048},
    {7, "arg1", UB4, 4, 1040, NS, 1048},
    {7, "arg2", UB4, 4, 1044, NS, 1048},
    {8, "obj_id", SEQ, 8, 0, NS, 3916},
    {8, "name", TEXT, 65, 8, 74, 3916},
    {8, "text", TEXT, 3801, 76, 3878, 3916},
    {8, "creation_time", JTIM, 20, 3880, 3900, 3916},
    {8, "scope", UB4, 4, 3904, NS, 3916},
    {8, "version", UB4, 4, 3908, NS, 3916},
    {9, "obj_id", SEQ, 8, 0, NS, 80},
    {9, "order_id", UB4, 4, 8, NS, 80},
    {9, "name", TEXT, 65, 12, 78, 80},
    {10, "id", SEQ, 8, 0, NS, 104},
    {10, "updcount", UB4, 4, 8, NS, 104},
    {10, "f1n", SEQ, 8, 12, NS, 104},
    {10, "f2n", SB8, 8, 20, NS, 104},
    {10, "f3n", UB4, 4, 28, NS, 104},
    {10, "f4tm", JTIM, 20, 32, 52, 104},
    {10, "f5tm", JTIM, 20, 56, 76, 104},
    {10, "f6tm", JTIM, 20, 80, 100, 104},
    {11, "id", SEQ, 8, 0, NS, 20},
    {11, "field1", UB4, 4, 8, NS, 20},
    {11, "field2", UB8, 8, 12, NS, 20},
    {12, "id", SEQ, 8, 0, NS, 48},
    {12, "f2v2", TEXT, 31, 8, 38, 48},
    {12, "f3v3", UB4, 4, 40, NS, 48},
    {13, "id", SEQ, 8, 0, NS, 48},
    {14, "id", SEQ, 8, 0, NS, 48},
    {14, "f2v2", TEXT, 31, 8, 38, 48},
    {15, "id", SEQ, 8, 0, NS, 48},
    {15, "f2v2", TEXT, 31, 8, 38, 48},
    {15, "f3v3", UB4, 4, 40, NS, 48},
    {15, "f4v4", UB4, 4, 44, NS, 48},
    {16, "id", SEQ, 8, 0, NS, 80},
    {16, "f2", TEXT, 31, 8, 38, 80},
    {16, "f3", UB4, 4, 40, NS, 80},
    {16, "f4", UB4, 4, 44, NS, 80},
    {16, "f5", TEXT, 31, 48, 78, 80},
    {17, "id", SEQ, 8, 0, NS, 80},
    {17, "f2", TEXT, 31, 8, 38, 80},
    {17, "f3", UB4, 4, 40, NS, 80},
    {18, "id", SEQ, 8, 0, NS, 80},
    {18, "f2", TEXT, 26, 8, 38, 80},
    {18, "f3", UB4, 4, 40, NS, 80},
    {19, "id", SEQ, 8, 0, NS, 80},
    {19, "f3", UB4, 4, 40, NS, 80},
    {20, "id", SEQ, 8, 0, NS, 80},
    {20, "f2", TEXT, 36, 8, 38, 80},
    {21, "id", SEQ, 8, 0, NS, 80},
    {21, "f2", UB4, 4, 40, NS, 80},
    {22, "id", SEQ, 8, 0, NS, 80},
    {22, "f2", TEXT, 31, 8, 38, 80},
    {23, "id", SEQ, 8, 0, NS, 80},
    {23, "f2", TEXT, 31, 8, 38, 80},
    {23, "f3", UB4, 4, 40, NS, 80},
    {24, "id", SEQ, 8, 0, NS, 80},
    {24, "f2", TEXT, 26, 8, 38, 80},
    {24, "f3", UB4, 4, 40, NS, 80},
    {25, "id", SEQ, 8, 0, NS, 80},
    {26, "run_id", SEQ, 8, 0, NS, 1028},
    {26, "run_name", TEXT, 32, 8, 40, 1028},
    {26, "check_name", TEXT, 32, 42, 74, 1028},
    {26, "name_id", UB4, 4, 76, NS, 1028},
    {26, "mode", UB4, 4, 80, NS, 1028},
    {26, "start_time", JTIM, 20, 84, 104, 1028},
    {26, "resume_time", JTIM, 20, 108, 128, 1028},
    {26, "end_time", JTIM, 20, 132, 152, 1028},
    {26, "modified_time", JTIM, 20, 156, 176, 1028},
    {26, "timeout", UB4, 4, 180, NS, 1028},
    {26, "flags", UB4, 4, 184, NS, 1028},
    {26, "status", UB4, 4, 188, NS, 1028},
    {26, "src_incident_id", SEQ, 8, 192, NS, 1028},
    {26, "num_incidents", UB4, 4, 200, NS, 1028},
    {26, "err_number", UB4, 4, 204, NS, 1028},
    {26, "report_file", BFILE, 808, 208, 1016, 1028},
    {27, "fdg_id", SEQ, 8, 0, NS, 224},
    {27, "run_id", SEQ, 8, 8, NS, 224},
    {27, "pfdg_id", SEQ, 8, 16, NS, 224},
    {27, "name", TEXT, 32, 24, 56, 224},
    {27, "name_id", UB4, 4, 60, NS, 224},
    {27, "clsname", TEXT, 32, 64, 96, 224},
    {27, "clsname_id", UB4, 4, 100, NS, 224},
    {27, "create_time", JTIM, 20, 104, 124, 224},
    {27, "modified_time", JTIM, 20, 128, 148, 224},
    {27, "type", UB4, 4, 152, NS, 224},
    {27, "status", UB4, 4, 156, NS, 224},
    {27, "priority", UB4, 4, 164, NS, 224},
    {27, "flags", UB4, 4, 172, NS, 224},
    {27, "child_count", UB4, 4, 180, NS, 224},
    {27, "msg_grpid", SEQ, 8, 184, NS, 224},
    {27, "num_msg", UB4, 4, 192, NS, 224},
    {27, "damage_msggrp_id", SEQ, 8, 196, NS, 224},
    {27, "num_damage_msg", UB4, 4, 204, NS, 224},
    {27, "hash_code", UB8, 8, 208, NS, 224},
    {27, "version", UB4, 4, 176, NS, 224},
    {27, "close_reason", UB4, 4, 160, NS, 224},
    {27, "instance_number", UB4, 4, 168, NS, 224},
    {27, "spare_ub8", UB8, 8, 216, NS, 224},
    {28, "recommendation_id", SEQ, 8, 0, NS, 964},
    {28, "fdg_id", SEQ, 8, 8, NS, 964},
    {28, "run_id", SEQ, 8, 16, NS, 964},
    {28, "name", TEXT, 32, 24, 56, 964},
    {28, "name_id", UB4, 4, 60, NS, 964},
    {28, "type", UB4, 4, 64, NS, 964},
    {28, "flags", UB4, 4, 68, NS, 964},
    {28, "rank", UB4, 4, 72, NS, 964},
    {28, "create_time", JTIM, 20, 76, 96, 964},
    {28, "end_time", JTIM, 20, 100, 120, 964},
    {28, "status", UB4, 4, 148, NS, 964},
    {28, "est_repair_time", UB4, 4, 136, NS, 964},
    {28, "act_repair_time", UB4, 4, 140, NS, 964},
    {28, "data_loss_time", UB4, 4, 144, NS, 964},
    {28, "msg_grpid", SEQ, 8, 124, NS, 964},
    {28, "num_msg", UB4, 4, 132, NS, 964},
    {28, "repair_script", BFILE, 808, 152, 960, 964},
    {29, "fdg_set_id", SEQ, 8, 0, NS, 44},
    {29, "fdg_id", SEQ, 8, 8, NS, 44},
    {29, "flags", UB4, 4, 16, NS, 44},
    {29, "create_time", JTIM, 20, 20, 40, 44},
    {30, "info_id", SEQ, 8, 0, NS, 568},
    {30, "name", TEXT, 32, 8, 40, 568},
    {30, "value", TEXT, 513, 42, 556, 568},
    {30, "type", UB4, 4, 560, NS, 568},
    {30, "flags", UB4, 4, 564, NS, 568},
    {31, "objid", SEQ, 8, 0, NS, 2608},
    {31, "msgid", SEQ, 8, 8, NS, 2608},
    {31, "seqno", UB4, 4, 16, NS, 2608},
    {31, "flags", UB4, 4, 20, NS, 2608},
    {31, "msgno", UB4, 4, 24, NS, 2608},
    {31, "arg1", TEXT, 513, 28, 542, 2608},
    {31, "arg2", TEXT, 513, 544, 1058, 2608},
    {31, "arg3", TEXT, 513, 1060, 1574, 2608},
    {31, "arg4", TEXT, 513, 1576, 2090, 2608},
    {31, "arg5", TEXT, 513, 2092, 2606, 2608},
    {32, "action_name", TEXT, 32, 0, 32, 896},
    {32, "component_name", TEXT, 32, 34, 66, 896},
    {32, "driver", TEXT, 32, 68, 100, 896},
    {32, "command", TEXT, 130, 102, 232, 896},
    {32, "description", TEXT, 130, 234, 364, 896},
    {32, "detailed_description", TEXT, 514, 366, 880, 896},
    {32, "action_type", UB4, 4, 884, NS, 896},
    {32, "result_type", UB4, 4, 888, NS, 896},
    {32, "num_parameters", UB4, 4, 892, NS, 896},
    {33, "action_name", TEXT, 32, 0, 32, 468},
    {33, "parameter_name", TEXT, 32, 34, 66, 468},
    {33, "position", UB4, 4, 68, NS, 468},
    {33, "description", TEXT, 130, 72, 202, 468},
    {33, "default", TEXT, 257, 208, 464, 468},
    {33, "flags", UB4, 4, 204, NS, 468},
    {34, "incident_id", SEQ, 8, 0, NS, 108},
    {34, "action_name", TEXT, 32, 8, 40, 108},
    {34, "invocation_id", UB4, 4, 44, NS, 108},
    {34, "status", UB4, 4, 48, NS, 108},
    {34, "action_source", UB4, 4, 52, NS, 108},
    {34, "invocation_time", JTIM, 20, 60, 80, 108},
    {34, "finish_time", JTIM, 20, 84, 104, 108},
    {35, "incident_id", SEQ, 8, 0, NS, 348},
    {35, "action_name", TEXT, 32, 8, 40, 348},
    {35, "parameter_name", TEXT, 32, 48, 80, 348},
    {35, "invocation_id", UB4, 4, 44, NS, 348},
    {35, "position", UB4, 4, 84, NS, 348},
    {35, "parameter_value", TEXT, 257, 88, 344, 348},
    {36, "type_name", TEXT, 32, 0, 32, 166},
    {36, "description", TEXT, 130, 34, 164, 166},
    {37, "type_name", TEXT, 32, 0, 32, 68},
    {37, "action_name", TEXT, 32, 34, 66, 68},
    {38, "package_id", SEQ, 8, 0, NS, 552},
    {38, "flags", UB4, 4, 8, NS, 552},
    {38, "status", UB4, 4, 12, NS, 552},
    {38, "creation_time", JTIM, 20, 16, 36, 552},
    {38, "last_sequence", UB4, 4, 40, NS, 552},
    {38, "last_complete_sequence", UB4, 4, 44, NS, 552},
    {38, "problem_id", SEQ, 8, 48, NS, 552},
    {38, "name", TEXT, 102, 56, 158, 552},
    {38, "description", TEXT, 302, 160, 462, 552},
    {38, "correlation_level", UB4, 4, 464, NS, 552},
    {38, "driving_incident", UB8, 8, 468, NS, 552},
    {38, "begin_time", JTIM, 20, 476, 496, 552},
    {38, "end_time", JTIM, 20, 500, 520, 552},
    {38, "update_time", JTIM, 20, 524, 544, 552},
    {38, "last_base_sequence", UB4, 4, 548, NS, 552},
    {39, "package_id", SEQ, 8, 0, NS, 32},
    {39, "problem_id", SEQ, 8, 8, NS, 32},
    {39, "incident_id", SEQ, 8, 16, NS, 32},
    {39, "type", UB4, 4, 24, NS, 32},
    {39, "exclude", UB4, 4, 28, NS, 32},
    {40, "package_id", SEQ, 8, 0, NS, 24},
    {40, "file_id", SEQ, 8, 8, NS, 24},
    {40, "last_sequence", UB4, 4, 16, NS, 24},
    {40, "exclude", UB4, 4, 20, NS, 24},
    {41, "file_id", SEQ, 8, 0, NS, 836},
    {41, "bfile", BFILE, 808, 8, 816, 836},
    {41, "source", UB4, 4, 820, NS, 836},
    {41, "flags", UB4, 4, 824, NS, 836},
    {41, "incident_id", SEQ, 8, 828, NS, 836},
    {42, "file_id", SEQ, 8, 0, NS, 1080},
    {42, "operation", UB4, 4, 8, NS, 1080},
    {42, "operation_time", JTIM, 20, 12, 32, 1080},
    {42, "external_file", TEXT, 1026, 34, 1060, 1080},
    {42, "package_id", SEQ, 8, 1064, NS, 1080},
    {42, "incident_id", SEQ, 8, 1072, NS, 1080},
    {43, "package_id", SEQ, 8, 0, NS, 1104},
    {43, "sequence", UB4, 4, 8, NS, 1104},
    {43, "mode", UB4, 4, 12, NS, 1104},
    {43, "status", UB4, 4, 16, NS, 1104},
    {43, "archive_time", JTIM, 20, 20, 40, 1104},
    {43, "upload_time", JTIM, 20, 44, 64, 1104},
    {43, "physical_file", TEXT, 1026, 66, 1092, 1104},
    {43, "base_sequence", UB4, 4, 1096, NS, 1104},
    {43, "flags", UB4, 4, 1100, NS, 1104},
    {44, "package_id", SEQ, 8, 0, NS, 48},
    {44, "sequence", UB4, 4, 8, NS, 48},
    {44, "mode", UB4, 4, 12, NS, 48},
    {44, "archive_time", JTIM, 20, 16, 36, 48},
    {44, "force", UB4, 4, 40, NS, 48},
    {44, "flags", UB4, 4, 44, NS, 48},
    {45, "package_id", SEQ, 8, 0, NS, 612},
    {45, "correlated_id", SEQ, 8, 8, NS, 612},
    {45, "remote_home", TEXT, 445, 16, 460, 612},
    {45, "remote_target", TEXT, 72, 462, 534, 612},
    {45, "target_type", TEXT, 72, 536, 608, 612},
    {46, "parameter_id", UB4, 4, 0, NS, 264},
    {46, "unit", UB4, 4, 4, NS, 264},
    {46, "value", UB4, 4, 8, NS, 264},
    {46, "default_value", UB4, 4, 12, NS, 264},
    {46, "name", TEXT, 33, 16, 48, 264},
    {46, "description", TEXT, 202, 50, 250, 264},
    {46, "minimum", UB4, 4, 252, NS, 264},
    {46, "maximum", UB4, 4, 256, NS, 264},
    {46, "flags", UB4, 4, 260, NS, 264},
    {47, "summary_id", SEQ, 8, 0, NS, 124},
    {47, "severity_index", UB4, 4, 8, NS, 124},
    {47, "critical_incidents", UB4, 4, 12, NS, 124},
    {47, "warning_incidents", UB4, 4, 16, NS, 124},
    {47, "num_incidents_lasthour", UB4, 4, 20, NS, 124},
    {47, "flags", UB4, 4, 24, NS, 124},
    {47, "create_time", JTIM, 20, 28, 48, 124},
    {47, "oldest_transient_inc_ctime", JTIM, 20, 52, 72, 124},
    {47, "oldest_persistent_inc_ctime", JTIM, 20, 76, 96, 124},
    {47, "latest_inc_ctime", JTIM, 20, 100, 120, 124},
    {48, "incident_id", SEQ, 8, 0, NS, 64},
    {48, "flags", UB4, 4, 20, NS, 64},
    {48, "create_time", JTIM, 20, 24, 44, 64},
    {48, "impact1", UB4, 4, 48, NS, 64},
    {48, "impact2", UB4, 4, 52, NS, 64},
    {48, "impact3", UB4, 4, 56, NS, 64},
    {48, "impact4", UB4, 4, 60, NS, 64},
    {48, "problem_id", SEQ, 8, 8, NS, 64},
    {48, "severity", UB4, 4, 16, NS, 64},
    {49, "cfg_id", UB4, 4, 0, NS, 72},
    {49, "transient_incident_life_time", UB4, 4, 4, NS, 72},
    {49, "flags", UB4, 4, 8, NS, 72},
    {49, "critical_factor", UB4, 4, 12, NS, 72},
    {49, "warning_factor", UB4, 4, 16, NS, 72},
    {49, "weight_factor", SB4, 4, 20, NS, 72},
    {49, "modification_time", JTIM, 20, 24, 44, 72},
    {49, "product_startup_time", JTIM, 20, 48, 68, 72},
    {50, "impact_id", UB4, 4, 0, NS, 668},
    {50, "impact_name", TEXT, 129, 4, 134, 668},
    {50, "impact_scope", UB4, 4, 136, NS, 668},
    {50, "impact_severity", UB4, 4, 140, NS, 668},
    {50, "impact_desc", TEXT, 513, 144, 658, 668},
    {50, "impact_flags", UB8, 8, 660, NS, 668},
    {51, "problem_key", TEXT, 551, 0, 552, 576},
    {51, "impact1", UB4, 4, 556, NS, 576},
    {51, "impact2", UB4, 4, 560, NS, 576},
    {51, "impact3", UB4, 4, 564, NS, 576},
    {51, "impact4", UB4, 4, 568, NS, 576},
    {51, "flags", UB4, 4, 572, NS, 576},
    {52, "Physical_Path", TEXT, 446, 0, 446, 2768},
    {52, "Logical_Path", TEXT, 446, 448, 894, 2768},
    {52, "Physical_Filename", TEXT, 70, 896, 966, 2768},
    {52, "Logical_Filename", TEXT, 70, 968, 1038, 2768},
    {52, "Type", UB4, 4, 1040, NS, 2768},
    {52, "Level", UB4, 4, 1092, NS, 2768},
    {52, "Creation_Timestamp", JTIM, 20, 1044, 1064, 2768},
    {52, "Modification_Timestamp", JTIM, 20, 1068, 1088, 2768},
    {52, "Root_Dir", TEXT, 446, 1096, 1542, 2768},
    {53, "Originating_TimeStamp", JTIM, 20, 0, 20, 4352},
    {53, "Normalized_TimeStamp", JTIM, 20, 24, 44, 4352},
    {53, "Organization_Id", TEXT, 66, 46, 112, 4352},
    {53, "Component_Id", TEXT, 66, 114, 180, 4352},
    {53, "Host_Id", TEXT, 66, 182, 248, 4352},
    {53, "Host_Address", TEXT, 48, 250, 298, 4352},
    {53, "Message_Type", UB4, 4, 300, NS, 4352},
    {53, "Message_Level", UB4, 4, 304, NS, 4352},
    {53, "Message_Id", TEXT, 66, 308, 374, 4352},
    {53, "Message_Group", TEXT, 66, 376, 442, 4352},
    {53, "Client_Id", TEXT, 66, 3452, 3518, 4352},
    {53, "Module_Id", TEXT, 66, 3520, 3586, 4352},
    {53, "Process_Id", TEXT, 34, 3588, 3622, 4352},
    {53, "Thread_Id", TEXT, 66, 3624, 3690, 4352},
    {53, "User_Id", TEXT, 66, 3760, 3826, 4352},
    {53, "Instance_Id", TEXT, 66, 3692, 3758, 4352},
    {53, "Detailed_Location", TEXT, 162, 3024, 3186, 4352},
    {53, "UpStream_Comp_Id", TEXT, 102, 2564, 2666, 4352},
    {53, "DownStream_Comp_Id", TEXT, 102, 2668, 2770, 4352},
    {53, "Execution_Context_Id", TEXT, 102, 2772, 2874, 4352},
    {53, "Execution_Context_Sequence", UB4, 4, 2876, NS, 4352},
    {53, "Error_Instance_ID", UB4, 4, 2880, NS, 4352},
    {53, "Error_Instance_Sequence", UB4, 4, 2884, NS, 4352},
    {53, "Message_Text", TEXT, 2050, 444, 2494, 4352},
    {53, "Message_Arguments", TEXT, 130, 2892, 3022, 4352},
    {53, "Supplemental_Attributes", TEXT, 130, 3320, 3450, 4352},
    {53, "Supplemental_Details", TEXT, 130, 3188, 3318, 4352},
    {53, "Partition", UB4, 4, 3828, NS, 4352},
    {53, "Record_Id", UB4, 4, 3832, NS, 4352},
    {53, "Filename", TEXT, 514, 3836, 4350, 4352},
    {53, "Problem_Key", TEXT, 66, 2496, 2562, 4352},
    {53, "Version", UB4, 4, 2888, NS, 4352},
    {54, "DUMMY", TEXT, 2, 0, NS, 4},
    {55, "relation_id", UB4, 4, 0, NS, 100},
    {55, "relation_name", TEXT, 65, 4, 70, 100},
    {55, "flag", UB4, 4, 72, NS, 100},
    {55, "current_version", UB4, 4, 76, NS, 100},
    {55, "lowest_version", UB4, 4, 80, NS, 100},
    {55, "field_count", UB4, 4, 84, NS, 100},
    {55, "estimate", UB4, 4, 88, NS, 100},
    {55, "objid", UB4, 4, 92, NS, 100},
    {56, "activity_id", SEQ, 8, 0, NS, 380},
    {56, "activity_type", UB4, 4, 8, NS, 380},
    {56, "parent_type", UB4, 4, 12, NS, 380},
    {56, "parent_id", SEQ, 8, 16, NS, 380},
    {56, "detail", TEXT, 201, 24, 226, 380},
    {56, "user_name", TEXT, 41, 228, 270, 380},
    {56, "job_id", TEXT, 81, 272, 354, 380},
    {56, "time_entered", JTIM, 20, 356, 376, 380},
    {57, "job_seq", SEQ, 8, 0, NS, 1836},
    {57, "job_id", TEXT, 81, 8, 90, 1836},
    {57, "execution_id", TEXT, 71, 92, 164, 1836},
    {57, "job_name", TEXT, 71, 166, 238, 1836},
    {57, "job_description", TEXT, 257, 240, 498, 1836},
    {57, "command_line", TEXT, 257, 500, 758, 1836},
    {57, "user_name", TEXT, 41, 760, 802, 1836},
    {57, "status", UB4, 4, 804, NS, 1836},
    {57, "output", TEXT, 1025, 808, 1834, 1836},
    {58, "targetinfo_id", SEQ, 8, 0, NS, 1852},
    {58, "composite_target_name", TEXT, 257, 8, 266, 1852},
    {58, "composite_target_type", TEXT, 71, 268, 340, 1852},
    {58, "composite_target_guid", TEXT, 71, 342, 414, 1852},
    {58, "member_target_name", TEXT, 257, 416, 674, 1852},
    {58, "member_target_type", TEXT, 71, 676, 748, 1852},
    {58, "member_target_guid", TEXT, 71, 750, 822, 1852},
    {58, "member_target_zjd_url", TEXT, 1025, 824, 1850, 1852},
    {59, "flags", UB4, 4, 3112, NS, 3572},
};

const FieldRow kViewFields[] = {
    {60, "incident_id", 0, 8, 688, NS, 24112},
    {60, "create_time", 0, 20, 704, 724, 24112},
    {60, "problem_key", 0, 551, 3440, 3992, 24112},
    {64, "relation_id", 0, 4, 0, NS, 100},
    {64, "relation_name", 0, 65, 4, 70, 100},
    {64, "flag", 0, 4, 72, NS, 100},
    {64, "field_count", 0, 4, 84, NS, 100},
    {65, "incident_id", 0, 8, 0, NS, 1508},
    {65, "problem_id", 0, 8, 8, NS, 1508},
    {65, "create_time", 0, 20, 16, 36, 1508},
    {65, "close_time", 0, 20, 40, 60, 1508},
    {65, "status", 0, 4, 64, NS, 1508},
    {65, "flags", 0, 4, 68, NS, 1508},
    {65, "flood_controlled", 0, 4, 72, NS, 1508},
    {65, "error_facility", 0, 11, 76, NS, 1508},
    {65, "error_number", 0, 4, 92, NS, 1508},
    {65, "error_arg1", 0, 65, 98, 96, 1508},
    {65, "error_arg2", 0, 65, 166, 164, 1508},
    {65, "error_arg3", 0, 65, 234, 232, 1508},
    {65, "error_arg4", 0, 65, 302, 300, 1508},
    {65, "error_arg5", 0, 65, 370, 368, 1508},
    {65, "error_arg6", 0, 65, 438, 436, 1508},
    {65, "error_arg7", 0, 65, 506, 504, 1508},
    {65, "error_arg8", 0, 65, 574, 572, 1508},
    {65, "signalling_component", 0, 65, 980, 1046, 1508},
    {65, "signalling_subcomponent", 0, 65, 1048, 1114, 1508},
    {65, "suspect_component", 0, 65, 1116, 1182, 1508},
    {65, "suspect_subcomponent", 0, 65, 1184, 1250, 1508},
    {65, "ecid", 0, 65, 1252, 1318, 1508},
    {65, "impact", 0, 4, 1320, NS, 1508},
    {65, "impact_str", 0, 129, 1324, 1454, 1508},
    {65, "status_str", 0, 32, 1456, 1488, 1508},
    {65, "active_status", 0, 4, 1492, NS, 1508},
    {65, "error_arg9", 0, 65, 642, 640, 1508},
    {65, "error_arg10", 0, 65, 710, 708, 1508},
    {65, "error_arg11", 0, 65, 778, 776, 1508},
    {65, "error_arg12", 0, 65, 846, 844, 1508},
    {67, "file_id", 0, 8, 0, NS, 844},
    {67, "bfile", 0, 808, 8, 816, 844},
    {67, "source", 0, 4, 820, NS, 844},
    {67, "flags", 0, 4, 824, NS, 844},
    {67, "incident_id", 0, 8, 836, NS, 844},
    {68, "package_id", 0, 8, 0, NS, 1496},
    {68, "incident_id", 0, 8, 1488, NS, 1496},
    {68, "file_id", 0, 8, 8, NS, 1496},
    {68, "last_sequence", 0, 4, 16, NS, 1496},
    {68, "exclude", 0, 4, 20, NS, 1496},
    {68, "file_id_md", 0, 8, 24, NS, 1496},
    {68, "bfile", 0, 808, 32, 840, 1496},
    {68, "bfile_str", 0, 513, 860, 1374, 1496},
    {68, "source", 0, 4, 844, NS, 1496},
    {68, "flags", 0, 4, 848, NS, 1496},
    {68, "file_size", 0, 8, 1376, NS, 1496},
    {68, "file_timestamp", 0, 101, 1384, 1486, 1496},
    {69, "package_id", 0, 8, 0, NS, 1496},
    {69, "file_id", 0, 8, 8, NS, 1496},
    {69, "last_sequence", 0, 4, 16, NS, 1496},
    {69, "exclude", 0, 4, 20, NS, 1496},
    {69, "bfile", 0, 513, 860, 1374, 1496},
    {69, "source", 0, 4, 844, NS, 1496},
    {69, "flags", 0, 4, 848, NS, 1496},
    {69, "file_size", 0, 8, 1376, NS, 1496},
    {69, "file_timestamp", 0, 101, 1384, 1486, 1496},
    {70, "package_id", 0, 8, 0, NS, 1112},
    {70, "sequence", 0, 4, 8, NS, 1112},
    {70, "mode", 0, 4, 12, NS, 1112},
    {70, "status", 0, 4, 16, NS, 1112},
    {70, "archive_time", 0, 20, 20, 40, 1112},
    {70, "upload_time", 0, 20, 44, 64, 1112},
    {70, "physical_file", 0, 1026, 66, 1092, 1112},
    {70, "file_size", 0, 8, 1104, NS, 1112},
    {70, "base_sequence", 0, 4, 1096, NS, 1112},
    {70, "flags", 0, 4, 1100, NS, 1112},
    {72, "package_id", 0, 8, 0, NS, 972},
    {72, "full_size", 0, 8, 32, NS, 972},
    {74, "package_id", 0, 8, 0, NS, 972},
    {74, "problem_id", 0, 8, 8, NS, 972},
    {74, "incident_id", 0, 8, 16, NS, 972},
    {74, "type", 0, 4, 24, NS, 972},
    {74, "exclude", 0, 4, 28, NS, 972},
    {74, "full_size", 0, 8, 32, NS, 972},
    {74, "incremental_size", 0, 8, 40, NS, 972},
    {74, "create_time", 0, 20, 48, 68, 972},
    {74, "error_facility", 0, 11, 70, 82, 972},
    {74, "error_number", 0, 4, 84, NS, 972},
    {74, "error_arg1", 0, 65, 90, 88, 972},
    {74, "error_arg2", 0, 65, 158, 156, 972},
    {74, "error_arg3", 0, 65, 226, 224, 972},
    {74, "error_arg4", 0, 65, 294, 292, 972},
    {74, "error_arg5", 0, 65, 362, 360, 972},
    {74, "error_arg6", 0, 65, 430, 428, 972},
    {74, "error_arg7", 0, 65, 498, 496, 972},
    {74, "error_arg8", 0, 65, 566, 564, 972},
    {74, "error_arg9", 0, 65, 634, 632, 972},
    {74, "error_arg10", 0, 65, 702, 700, 972},
    {74, "error_arg11", 0, 65, 770, 768, 972},
    {74, "error_arg12", 0, 65, 838, 836, 972},
    {75, "incident_id", 0, 8, 0, NS, 940},
    {75, "owner_id", 0, 4, 8, NS, 940},
    {75, "bfile", 0, 808, 16, 824, 940},
    {75, "flags", 0, 4, 12, NS, 940},
    {75, "file_size", 0, 8, 828, NS, 940},
    {75, "file_timestamp", 0, 101, 836, 938, 940},
    {86, "problem_id", 0, 8, 0, NS, 1700},
    {86, "problem_key", 0, 551, 88, 640, 1700},
    {86, "first_incident", 0, 8, 8, NS, 1700},
    {86, "firstinc_time", 0, 20, 16, 36, 1700},
    {86, "last_incident", 0, 8, 40, NS, 1700},
    {86, "lastinc_time", 0, 20, 48, 68, 1700},
    {86, "impact1", 0, 4, 72, NS, 1700},
    {86, "impact2", 0, 4, 76, NS, 1700},
    {86, "impact3", 0, 4, 80, NS, 1700},
    {86, "impact4", 0, 4, 84, NS, 1700},
    {86, "service_request", 0, 65, 642, 708, 1700},
    {86, "bug_number", 0, 65, 710, 776, 1700},
    {86, "impact_str1", 0, 129, 784, 914, 1700},
    {86, "impact_str2", 0, 129, 916, 1046, 1700},
    {86, "impact_str3", 0, 129, 1048, 1178, 1700},
    {86, "impact_str4", 0, 129, 1180, 1310, 1700},
    {86, "source", 0, 4, 1312, NS, 1700},
    {86, "last_incident_impact", 0, 129, 1316, 1446, 1700},
    {86, "advisor", 0, 33, 1448, 1482, 1700},
    {86, "flood_controlled", 0, 4, 1484, NS, 1700},
    {86, "incident_cnt", 0, 4, 780, NS, 1700},
    {86, "detail", 0, 201, 1488, 1690, 1700},
    {86, "package_cnt", 0, 4, 1692, NS, 1700},
    {86, "active_status", 0, 4, 1696, NS, 1700},
    {89, "problem_id", 0, 8, 8, NS, 624},
    {89, "problem_key", 0, 551, 16, 568, 624},
    {89, "start_time", 0, 20, 572, 592, 624},
    {89, "end_time", 0, 20, 596, 616, 624},
    {89, "count", 0, 4, 620, NS, 624},
    {90, "run_id", 0, 8, 0, NS, 1028},
    {90, "run_name", 0, 32, 8, 40, 1028},
    {90, "check_name", 0, 32, 42, 74, 1028},
    {90, "name_id", 0, 4, 76, NS, 1028},
    {90, "mode", 0, 4, 80, NS, 1028},
    {90, "start_time", 0, 20, 84, 104, 1028},
    {90, "resume_time", 0, 20, 108, 128, 1028},
    {90, "end_time", 0, 20, 132, 152, 1028},
    {90, "modified_time", 0, 20, 156, 176, 1028},
    {90, "timeout", 0, 4, 180, NS, 1028},
    {90, "flags", 0, 4, 184, NS, 1028},
    {90, "status", 0, 4, 188, NS, 1028},
    {90, "src_incident_id", 0, 8, 192, NS, 1028},
    {90, "num_incidents", 0, 4, 200, NS, 1028},
    {90, "err_number", 0, 4, 204, NS, 1028},
    {90, "report_file", 0, 808, 208, 1016, 1028},
    {90, "problem_id", 0, 8, 1020, NS, 1028},
    {91, "incident_id", 0, 8, 0, NS, 1508},
    {91, "problem_id", 0, 8, 8, NS, 1508},
    {91, "create_time", 0, 20, 16, 36, 1508},
    {91, "close_time", 0, 20, 40, 60, 1508},
    {91, "status", 0, 4, 64, NS, 1508},
    {91, "flags", 0, 4, 68, NS, 1508},
    {91, "flood_controlled", 0, 4, 72, NS, 1508},
    {91, "error_facility", 0, 11, 76, NS, 1508},
    {91, "error_number", 0, 4, 92, NS, 1508},
    {91, "error_arg1", 0, 65, 98, 96, 1508},
    {91, "error_arg2", 0, 65, 166, 164, 1508},
    {91, "error_arg3", 0, 65, 234, 232, 1508},
    {91, "error_arg4", 0, 65, 302, 300, 1508},
    {91, "error_arg5", 0, 65, 370, 368, 1508},
    {91, "error_arg6", 0, 65, 438, 436, 1508},
    {91, "error_arg7", 0, 65, 506, 504, 1508},
    {91, "error_arg8", 0, 65, 574, 572, 1508},
    {91, "signalling_component", 0, 65, 980, 1046, 1508},
    {91, "signalling_subcomponent", 0, 65, 1048, 1114, 1508},
    {91, "suspect_component", 0, 65, 1116, 1182, 1508},
    {91, "suspect_subcomponent", 0, 65, 1184, 1250, 1508},
    {91, "ecid", 0, 65, 1252, 1318, 1508},
    {91, "impact", 0, 4, 1320, NS, 1508},
    {91, "impact_str", 0, 129, 1324, 1454, 1508},
    {91, "status_str", 0, 32, 1456, 1488, 1508},
    {91, "flood_control_str", 0, 10, 1496, 1506, 1508},
    {91, "error_arg9", 0, 65, 642, 640, 1508},
    {91, "error_arg10", 0, 65, 710, 708, 1508},
    {91, "error_arg11", 0, 65, 778, 776, 1508},
    {91, "error_arg12", 0, 65, 846, 844, 1508},
    {93, "package_id", 0, 8, 0, NS, 572},
    {93, "problem_id", 0, 8, 8, NS, 572},
    {93, "problem_key", 0, 551, 16, 568, 572},
    {94, "incident_id", 0, 8, 0, NS, 1324},
    {94, "problem_id", 0, 8, 8, NS, 1324},
    {94, "status", 0, 4, 64, NS, 1324},
    {95, "problem_id", 0, 8, 0, NS, 12},
    {95, "inc_count", 0, 4, 8, NS, 12},
    {96, "incident_id", 0, 8, 0, NS, 248},
    {96, "error_cnt", 0, 4, 244, NS, 248},
};
// clang-format on

// Buffers that ran one or more bytes into their own length slot: each now
// ends where its slot begins.
struct Mended {
  uint32_t rid;
  const char *name;
  uint16_t size;
};
const Mended kMended[] = {
    {12, "f2v2", 30}, {14, "f2v2", 30}, {15, "f2v2", 30}, {16, "f2", 30}, {16, "f5", 30},
    {17, "f2", 30},   {22, "f2", 30},   {23, "f2", 30},   {33, "default", 256},
    {35, "parameter_value", 256}, {45, "remote_home", 444}, {46, "name", 32},
    {46, "description", 200},
};

uint16_t expected_size(const FieldRow &r) {
  for (const Mended &m : kMended)
    if (m.rid == r.rid && strcmp(m.name, r.name) == 0) return m.size;
  return r.size;
}

std::string upper(const char *s) {
  std::string u(s);
  for (char &c : u) c = char(toupper(static_cast<unsigned char>(c)));
  return u;
}

// Number of entries of a field table up to its end (relation tables end at
// fid 0xFFFF with no name, declared view tables at the first nameless entry).
size_t field_count(const dbgripfi *fi) {
  size_t n = 0;
  while (fi[n].fname) ++n;
  return n;
}

size_t key_count(const dbgripki *ki) {
  size_t n = 0;
  while (ki[n].kid != DBGRIP_ID_END) ++n;
  return n;
}

TEST(Catalogue, EntriesAsTabled) {
  ASSERT_EQ(sizeof kCat / sizeof kCat[0], size_t(DBGRIP_RID_COUNT));
  for (const CatRow &c : kCat) {
    SCOPED_TRACE(c.name);
    const dbgripri &ri = dbgriprit[c.rid];
    EXPECT_EQ(ri.rid, c.rid);
    EXPECT_STREQ(ri.rname, c.name);
    EXPECT_EQ(ri.objid, c.objid);
    EXPECT_EQ(ri.flag, c.flag);
    EXPECT_EQ(ri.ver, c.ver);
    EXPECT_EQ(ri.cmpv, c.cmpv);
    EXPECT_EQ(ri.fcnt, c.fcnt);
    EXPECT_EQ(key_count(ri.kifp), c.nkeys);
    EXPECT_EQ(ri.est, c.est);
    EXPECT_STREQ(ri.sqlname, *c.sqlname ? c.sqlname : upper(c.name).c_str());
    EXPECT_EQ(ri.jmode, 0u);
    EXPECT_EQ(ri.vifp, nullptr);
    // One end-only row-source table per entry.
    ASSERT_NE(ri.rsobp, nullptr);
    EXPECT_EQ(ri.rsobp->idx, 0xFFFF);
    EXPECT_EQ(ri.rsobp->objid, uint32_t(DBGRIP_GUROID_NONE));
    EXPECT_EQ(ri.rsobp->flg, 0);
    EXPECT_EQ(ri.rsobp->rid, uint32_t(DBGRIP_RID_END));
    EXPECT_EQ(ri.rsobp->rname, nullptr);
    // relmd_ext's and the external relations' services are in this
    // layer; the others are bound when their layers are linked, and only
    // entries with flag 0x1 have one.
    if (c.rid == 55) {
      EXPECT_EQ(ri.fcb, &dbgriprmdx_relmd_ext_cb);
    } else if (c.rid == 52) {
      EXPECT_EQ(ri.fcb, &dbgrxde_dir_ext);
    } else if (c.rid == 53) {
      EXPECT_EQ(ri.fcb, &dbgrxae_alert_ext);
    } else if (c.rid == 54) {
      EXPECT_EQ(ri.fcb, &dbgrxd_dual);
    } else if (!(ri.flag & DBGRIP_F_FETCHCB)) {
      EXPECT_EQ(ri.fcb, nullptr);
    }
  }
  const dbgripri &end = dbgriprit[DBGRIP_RID_COUNT];
  EXPECT_EQ(end.rid, uint32_t(DBGRIP_RID_END));
  EXPECT_EQ(end.objid, DBGRIP_OBJID_END);
  EXPECT_EQ(end.rname, nullptr);
  EXPECT_EQ(end.flag | end.ver | end.cmpv | end.fcnt | end.est, 0u);
  EXPECT_EQ(end.fifp, nullptr);
  EXPECT_EQ(end.vtext, nullptr);
}

// Every stated field, in field-id order, at its size, offset, slot and
// record size; no table holds an entry more.
TEST(Catalogue, RelationFieldsAsTabled) {
  std::map<uint32_t, uint16_t> seen;
  for (const FieldRow &r : kFields) {
    SCOPED_TRACE(std::string(dbgriprit[r.rid].rname) + "." + r.name);
    uint16_t fid = seen[r.rid]++;
    const dbgripfi &f = dbgriprit[r.rid].fifp[fid];
    EXPECT_EQ(f.rid, r.rid);
    EXPECT_EQ(f.fid, fid);
    EXPECT_STREQ(f.fname, r.name);
    EXPECT_EQ(f.dtyp, r.typ);
    EXPECT_EQ(f.size, expected_size(r));
    EXPECT_EQ(f.foff, r.off);
    EXPECT_EQ(f.loff, r.slot);
    EXPECT_EQ(f.recsz, r.rec);
    EXPECT_EQ(f.broid, 0xFFFF);
    EXPECT_EQ(f.guroid, uint32_t(DBGRIP_GUROID_NONE));
    EXPECT_EQ(f.vflg, 0u);
    EXPECT_EQ(f.vpos, uint32_t(DBGRIP_GUROID_NONE));
    EXPECT_EQ(f.vfunc, nullptr);
  }
  for (uint32_t rid = 0; rid < DBGRIP_RID_COUNT; ++rid) {
    const dbgripri &ri = dbgriprit[rid];
    if (ri.flag & DBGRIP_F_VIEW) continue;
    SCOPED_TRACE(ri.rname);
    EXPECT_EQ(seen[rid], ri.fcnt);
    EXPECT_EQ(field_count(ri.fifp), ri.fcnt);
    EXPECT_EQ(ri.fifp[ri.fcnt].fid, DBGRIP_ID_END);
  }
}

TEST(Catalogue, DeclaredViewLayoutsAsTabled) {
  std::map<uint32_t, size_t> seen;
  for (const FieldRow &r : kViewFields) {
    SCOPED_TRACE(std::string(dbgriprit[r.rid].rname) + "." + r.name);
    const dbgripfi &f = dbgriprit[r.rid].fifp[seen[r.rid]++];
    EXPECT_EQ(f.rid, uint32_t(DBGRIP_RID_END));
    EXPECT_EQ(f.fid, DBGRIP_ID_END);
    EXPECT_EQ(f.flg, 0);
    EXPECT_EQ(f.dtyp, 0);
    EXPECT_STREQ(f.fname, r.name);
    EXPECT_EQ(f.size, r.size);
    EXPECT_EQ(f.foff, r.off);
    EXPECT_EQ(f.loff, r.slot);
    EXPECT_EQ(f.recsz, r.rec);
  }
  size_t declared = 0;
  for (uint32_t rid = 60; rid < DBGRIP_RID_COUNT; ++rid) {
    const dbgripri &ri = dbgriprit[rid];
    SCOPED_TRACE(ri.rname);
    EXPECT_EQ(ri.fcnt, 0);  // even when fields are declared
    EXPECT_EQ(field_count(ri.fifp), seen[rid]);
    EXPECT_EQ(!!(ri.flag & DBGRIP_F_DECLARED), seen[rid] > 0);
    declared += seen[rid] > 0;
  }
  EXPECT_EQ(declared, 18u);
}

// Views whose record extends the record of a base relation: every column
// named as a base field lies where the base relation keeps it.
TEST(Catalogue, DeclaredViewsKeepTheirBaseOffsets) {
  const struct {
    uint32_t view, base;
  } pairs[] = {{64, 55}, {65, 2}, {91, 2}, {94, 2}, {86, 3}, {90, 26},
               {70, 43}, {75, 5}, {69, 40}, {68, 40}, {74, 39}, {96, 6}};
  for (const auto &p : pairs) {
    const dbgripri &v = dbgriprit[p.view], &b = dbgriprit[p.base];
    SCOPED_TRACE(std::string(v.rname) + " over " + b.rname);
    size_t shared = 0;
    for (const dbgripfi *f = v.fifp; f->fname; ++f) {
      uint16_t fid = dbgripmfn_map_fname2fid(nullptr, p.base, f->fname);
      if (fid == DBGRIP_ID_END) continue;
      const dbgripfi &bf = b.fifp[fid];
      ++shared;
      EXPECT_EQ(f->foff, bf.foff) << f->fname;
      EXPECT_EQ(f->size, bf.size) << f->fname;
      if (f->loff != NS) {
        EXPECT_EQ(f->loff, bf.loff) << f->fname;
      }
    }
    EXPECT_GE(shared, 1u);
    EXPECT_GE(v.fifp[0].recsz, b.fifp[0].recsz);
  }
}

// Byte by byte: no value or slot of a table overlaps another, all lie in the
// record, and sizes follow the field types.
void check_layout(const dbgripri &ri, size_t n) {
  SCOPED_TRACE(ri.rname);
  ASSERT_GT(n, 0u);
  uint16_t rec = ri.fifp[0].recsz;
  std::vector<int> owner(rec, -1);
  auto claim = [&](size_t from, size_t len, int who) {
    ASSERT_LE(from + len, size_t(rec)) << ri.fifp[who].fname;
    for (size_t b = from; b < from + len; ++b) {
      EXPECT_EQ(owner[b], -1) << ri.fifp[who].fname << " byte " << b;
      owner[b] = who;
    }
  };
  for (size_t i = 0; i < n; ++i) {
    const dbgripfi &f = ri.fifp[i];
    EXPECT_EQ(f.recsz, rec) << f.fname;
    EXPECT_LE(strlen(f.fname), 31u);
    claim(f.foff, f.size, int(i));
    if (f.loff != NS) claim(f.loff, 2, int(i));
  }
  if (!(ri.flag & DBGRIP_F_VIEW)) {
    EXPECT_LE(rec, uint32_t(DBGRIP_MAX_RECORD));
  }
}

TEST(Catalogue, RecordLayoutsHold) {
  for (uint32_t rid = 0; rid < DBGRIP_RID_COUNT; ++rid) {
    const dbgripri &ri = dbgriprit[rid];
    size_t n = field_count(ri.fifp);
    // hmitest4's longer f2 (rid 20) keeps the current declaration's slot
    // inside its own bytes: it exists to be refused by migration, over rows
    // laid out as the current declaration lays them.
    if (n && rid != 20) check_layout(ri, n);
    if (ri.flag & DBGRIP_F_VIEW) continue;
    for (size_t i = 0; i < n; ++i) {
      const dbgripfi &f = ri.fifp[i];
      SCOPED_TRACE(std::string(ri.rname) + "." + f.fname);
      switch (f.dtyp) {
        case UB4:
        case SB4:
          EXPECT_EQ(f.size, 4);
          EXPECT_EQ(f.vlen, 4);
          EXPECT_EQ(f.loff, NS);
          break;
        case UB8:
        case SB8:
        case SEQ:
          EXPECT_EQ(f.size, 8);
          EXPECT_EQ(f.vlen, 8);
          EXPECT_EQ(f.loff, NS);
          break;
        case JTIM:
          EXPECT_EQ(f.size, 20);
          EXPECT_NE(f.loff, NS);
          break;
        case BFILE:
          EXPECT_EQ(f.size, 808);
          EXPECT_NE(f.loff, NS);
          break;
        case TEXT:
          // Only dual's DUMMY is a text without a slot.
          EXPECT_EQ(f.loff == NS, rid == 54) << f.loff;
          break;
        default:
          ADD_FAILURE() << "type " << f.dtyp;
      }
    }
  }
  // The view record that is wider than any row.
  EXPECT_EQ(dbgriprit[60].fifp[0].recsz, 24112);
}

TEST(Catalogue, KeysNameFieldsOfTheirRelation) {
  for (uint32_t rid = 0; rid < DBGRIP_RID_COUNT; ++rid) {
    const dbgripri &ri = dbgriprit[rid];
    size_t nk = key_count(ri.kifp);
    EXPECT_LE(nk, size_t(DBGRIP_MAX_KEYS));
    EXPECT_EQ(ri.kifp[nk].kname, nullptr);
    for (size_t k = 0; k < nk; ++k) {
      const dbgripki &ki = ri.kifp[k];
      SCOPED_TRACE(std::string(ri.rname) + "." + ki.kname);
      EXPECT_EQ(ki.rid, rid);
      EXPECT_EQ(ki.kid, k);
      EXPECT_EQ(ki.flg, 0);
      size_t n = 0;
      for (; ki.kfn[n]; ++n)
        EXPECT_NE(dbgripmfn_map_fname2fid(nullptr, rid, ki.kfn[n]), DBGRIP_ID_END) << ki.kfn[n];
      EXPECT_GE(n, 1u);
      EXPECT_LE(n, size_t(DBGRIP_MAX_KEY_FIELDS));
    }
  }
  // A key as listed, in order.
  const dbgripki &k = dbgriprit[4].kifp[0];
  EXPECT_STREQ(k.kname, "ickey_iid_kname");
  EXPECT_STREQ(k.kfn[0], "incident_id");
  EXPECT_STREQ(k.kfn[1], "key_name");
  EXPECT_EQ(k.kfn[2], nullptr);
  EXPECT_STREQ(dbgriprit[53].kifp[1].kfn[0], "Originating_Timestamp");
}

TEST(Catalogue, Invariants) {
  uint32_t versum = 0;
  std::map<uint32_t, std::vector<uint32_t>> by_objid;
  for (uint32_t rid = 0; rid < DBGRIP_RID_COUNT; ++rid) {
    const dbgripri &ri = dbgriprit[rid];
    SCOPED_TRACE(ri.rname);
    EXPECT_EQ(ri.rid, rid);
    EXPECT_TRUE(ri.flag & DBGRIP_F_CATALOGUED);
    EXPECT_EQ(ri.flag & (DBGRIP_F_PARSED | DBGRIP_F_CALLERTEXT), 0u);
    EXPECT_LE(strlen(ri.rname), 31u);
    EXPECT_LE(strlen(ri.sqlname), 21u);
    by_objid[ri.objid].push_back(rid);
    if ((ri.flag & DBGRIP_F_REGISTERED) &&
        !(ri.flag & (DBGRIP_F_NOTSTORED | DBGRIP_F_TEST | DBGRIP_F_NOVERSUM | DBGRIP_F_PARSED |
                     DBGRIP_F_PUBLIC)))
      versum += ri.ver;
    if (ri.fcb) {
      EXPECT_TRUE(ri.flag & DBGRIP_F_FETCHCB);
    }
  }
  EXPECT_EQ(versum, 76u);
  for (auto &[objid, rids] : by_objid) {
    if (objid == 9999) {
      EXPECT_EQ(rids, (std::vector<uint32_t>{16, 17, 18, 19, 20, 21, 22, 23, 24, 25}));
    } else {
      EXPECT_EQ(rids.size(), 1u) << objid;
    }
  }
}

// User-defined surrogates: value 1 on the four version words of the control
// row and on the finding's version; the production fields carry no flags.
TEST(Catalogue, Surrogates) {
  std::set<std::string> with_one = {"0.hvddir_version", "0.hvdschm_version",
                                    "0.hvdschmv_summary", "0.hvdalert_version", "27.version"};
  for (uint32_t rid = 0; rid < 60; ++rid) {
    const dbgripri &ri = dbgriprit[rid];
    if (rid >= 10 && rid <= 25) continue;
    for (size_t i = 0; i < ri.fcnt; ++i) {
      const dbgripfi &f = ri.fifp[i];
      std::string key = std::to_string(rid) + "." + f.fname;
      SCOPED_TRACE(key);
      EXPECT_EQ(f.flg, 0);
      if (with_one.count(key)) {
        ASSERT_NE(f.surr, nullptr);
        EXPECT_EQ(f.vlen, 4);
        EXPECT_EQ(*static_cast<const uint32_t *>(f.surr), 1u);
      } else if (rid == 52 && f.dtyp == JTIM) {
        ASSERT_NE(f.surr, nullptr);
        EXPECT_EQ(f.vlen, 20);
      } else {
        EXPECT_EQ(f.surr, nullptr);
      }
    }
  }
  // The test relation's not-null, standard and user-defined surrogates.
  const dbgripfi *t = dbgriprit[10].fifp;
  EXPECT_EQ(t[0].flg, DBGRIP_FF_NOTNULL);
  EXPECT_EQ(t[3].flg, DBGRIP_FF_STDSURR);
  ASSERT_NE(t[4].surr, nullptr);
  EXPECT_EQ(*static_cast<const uint32_t *>(t[4].surr), 0xFFFFFFFEu);
  ASSERT_NE(t[7].surr, nullptr);
  EXPECT_EQ(memcmp(t[7].surr, dbgriprit[52].fifp[6].surr, 20), 0);
  const uint8_t *tim = static_cast<const uint8_t *>(t[7].surr);
  EXPECT_EQ(tim[0] | tim[1] << 8, 1970);
  EXPECT_EQ(dbgriprit[22].fifp[1].flg, 0);   // the one nullable f2
  EXPECT_EQ(dbgriprit[23].fifp[1].flg, DBGRIP_FF_NOTNULL);
}

// The column list of a view text and the items of its select list, split
// at the commas outside parentheses and quotes.
std::vector<std::string> split_items(const std::string &s) {
  std::vector<std::string> out(1);
  int depth = 0;
  bool quoted = false;
  for (char c : s) {
    if (c == '\'') quoted = !quoted;
    if (!quoted && c == '(') ++depth;
    if (!quoted && c == ')') --depth;
    if (!quoted && depth == 0 && c == ',') {
      out.emplace_back();
      continue;
    }
    out.back() += c;
  }
  for (std::string &x : out) {
    size_t a = x.find_first_not_of(' '), b = x.find_last_not_of(' ');
    x = a == std::string::npos ? "" : x.substr(a, b - a + 1);
  }
  return out;
}

TEST(Catalogue, ViewTexts) {
  for (uint32_t rid = 0; rid < DBGRIP_RID_COUNT; ++rid) {
    const dbgripri &ri = dbgriprit[rid];
    SCOPED_TRACE(ri.rname);
    if (rid < 60) {
      EXPECT_EQ(ri.vtext, nullptr);
      EXPECT_FALSE(ri.flag & DBGRIP_F_VIEW);
      continue;
    }
    ASSERT_NE(ri.vtext, nullptr);
    const uint32_t always = DBGRIP_F_CATALOGUED | DBGRIP_F_VIEW | DBGRIP_F_0008 |
                            DBGRIP_F_NOTSTORED | DBGRIP_F_REGISTERED;
    EXPECT_EQ(ri.flag & always, always);
    EXPECT_EQ(ri.flag & ~(always | DBGRIP_F_PUBLIC | DBGRIP_F_DECLARED), 0u);
    EXPECT_EQ(ri.ver, 1u);
    EXPECT_EQ(ri.cmpv, 1u);
    std::string t = ri.vtext;
    bool says_public = t.rfind("create or replace public view ", 0) == 0;
    EXPECT_TRUE(says_public || t.rfind("create or replace view ", 0) == 0);
    EXPECT_EQ(!!(ri.flag & DBGRIP_F_PUBLIC), says_public && rid != 73);
    // create ... view <name> (<columns>) as select <items> from ...
    size_t name_at = t.find(" view ") + 6;
    while (t[name_at] == ' ') ++name_at;
    EXPECT_EQ(t.compare(name_at, strlen(ri.rname), ri.rname), 0);
    size_t open = t.find('('), close = t.find(')', open);
    size_t sel = t.find(" as select ");
    ASSERT_NE(sel, std::string::npos);
    std::vector<std::string> cols = split_items(t.substr(open + 1, close - open - 1));
    size_t from = std::string::npos;
    int depth = 0;
    bool quoted = false;
    for (size_t i = sel + 11; i + 6 <= t.size(); ++i) {
      char c = t[i];
      if (c == '\'') quoted = !quoted;
      if (!quoted && c == '(') ++depth;
      if (!quoted && c == ')') --depth;
      if (!quoted && depth == 0 && t.compare(i, 6, " from ") == 0) {
        from = i;
        break;
      }
    }
    ASSERT_NE(from, std::string::npos);
    std::vector<std::string> items = split_items(t.substr(sel + 11, from - sel - 11));
    EXPECT_EQ(items.size(), cols.size());
    for (const std::string &it : items) EXPECT_FALSE(it.empty());
    // A declared layout names the columns of the text, position by position.
    size_t nd = field_count(ri.fifp);
    if (nd) {
      ASSERT_EQ(nd, cols.size());
      for (size_t i = 0; i < nd; ++i) EXPECT_EQ(cols[i], ri.fifp[i].fname);
    }
  }
  // Runs of blanks are kept as they are.
  EXPECT_NE(std::string(dbgriprit[64].vtext).find("vshowcatview        (relation_id"),
            std::string::npos);
  EXPECT_NE(std::string(dbgriprit[99].vtext).find("-hint 'join_exists(dsc)'"), std::string::npos);
  EXPECT_EQ(std::string(dbgriprit[93].vtext).find(", from"), std::string::npos);
}

// Lookups: the edge cases, first match wins, and names longer than any
// catalogue name compared whole.
TEST(Catalogue, Lookups) {
  const std::string longname = std::string("GXK_USER_ACTION_PARAMETER_DEF") + std::string(35, 'X');
  ASSERT_EQ(longname.size(), 64u);
  struct {
    uint32_t mode, rid;
    const char *name;
    uint32_t objid;
    int want;   // relation id, -1 none
  } cases[] = {
      {0, 2, nullptr, DBGRIP_OBJID_END, 2},
      {0, 99, nullptr, DBGRIP_OBJID_END, 99},
      {0, DBGRIP_RID_END, nullptr, DBGRIP_OBJID_END, -1},
      {0, 100, nullptr, DBGRIP_OBJID_END, -1},
      {1, DBGRIP_RID_END, "incident", DBGRIP_OBJID_END, 2},
      {1, DBGRIP_RID_END, "Incident", DBGRIP_OBJID_END, 2},
      {1, DBGRIP_RID_END, "INCIDENT", DBGRIP_OBJID_END, 2},
      {1, DBGRIP_RID_END, "hmitest3", DBGRIP_OBJID_END, 12},
      {1, DBGRIP_RID_END, "HMITEST4", DBGRIP_OBJID_END, 16},
      {1, DBGRIP_RID_END, "INCIDEN", DBGRIP_OBJID_END, -1},
      {1, DBGRIP_RID_END, "INCIDENTS", DBGRIP_OBJID_END, -1},
      {1, DBGRIP_RID_END, longname.c_str(), DBGRIP_OBJID_END, -1},
      {1, DBGRIP_RID_END, "", DBGRIP_OBJID_END, -1},
      {1, DBGRIP_RID_END, nullptr, DBGRIP_OBJID_END, -1},
      {2, DBGRIP_RID_END, nullptr, 9999, 16},
      {2, DBGRIP_RID_END, nullptr, 1000, 2},
      {2, DBGRIP_RID_END, nullptr, 2038, 99},
      {2, DBGRIP_RID_END, nullptr, 2005, -1},
      {2, DBGRIP_RID_END, nullptr, DBGRIP_OBJID_END, -1},
      {3, 2, "INCIDENT", 1000, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.rid) + " " +
                 (c.name ? c.name : "(null)") + " " + std::to_string(c.objid));
    const dbgripri *ri = dbgrip_get_rinfo_full(nullptr, c.mode, c.rid, c.name, c.objid);
    if (c.want < 0) {
      EXPECT_EQ(ri, nullptr);
    } else {
      EXPECT_EQ(ri, &dbgriprit[c.want]);
    }
    if (c.mode == 1) {
      EXPECT_EQ(dbgripgri_get_rid(nullptr, c.name), c.want < 0 ? 0xFFFFu : uint32_t(c.want));
    }
  }
  EXPECT_EQ(dbgripgri_get_rid(nullptr, "relmd_ext"), 55u);
  EXPECT_EQ(dbgripgri_get_rid(nullptr, "VZMW_PACKAGE_INCIDENT_DETAIL1"), 73u);
  EXPECT_EQ(dbgrip_caseinc_namecmp(longname.c_str(), longname.c_str()), 1);
  EXPECT_EQ(dbgrip_caseinc_namecmp(longname.c_str(), (longname.substr(0, 63) + "Y").c_str()), 0);
  EXPECT_EQ(dbgripgcrc_get_cachrel_count(), 100u);

  struct {
    uint32_t rid;
    const char *name;
    uint16_t want;
  } fields[] = {
      {0, "SHORTP_POLICY", 1},  {0, "hvdid", 0},     {0, "nosuch", 0xFFFF},
      {0, nullptr, 0xFFFF},      {53, "originating_timestamp", 0},
      {53, "Version", 31},       {2, "error_arg12", 26},
      {64, "relation_id", 0xFFFF},    // a view walks its fcnt of 0
      {100, "hvdid", 0xFFFF},    {0xFFFE, "hvdid", 0xFFFF}, {0xFFFF, "hvdid", 0xFFFF},
  };
  for (const auto &f : fields)
    EXPECT_EQ(dbgripmfn_map_fname2fid(nullptr, f.rid, f.name), f.want)
        << f.rid << " " << (f.name ? f.name : "(null)");
}

TEST(Catalogue, CheckedAccessorRefusesIdsOutsideTheCatalogue) {
  rt::Repo repo;
  ASSERT_EQ(repo.rc(), 0);
  EXPECT_EQ(dbgrip_rinfo_rid(repo.ctx(), 0), &dbgriprit[0]);
  EXPECT_EQ(dbgrip_rinfo_rid(repo.ctx(), 99), &dbgriprit[99]);
  EXPECT_EQ(dbgrip_rinfo_rid(repo.ctx(), DBGRIP_RID_END), nullptr);
  for (uint32_t rid : {100u, 101u, 0xFFFEu, 0x10000u, 0xFFFFFFFFu}) {
    const dbgripri *got = &dbgriprit[0];
    int err = kge_protect(repo.gp(), [&] { got = dbgrip_rinfo_rid(repo.ctx(), rid); }, [](int) {});
    EXPECT_NE(err, 0) << rid;
    EXPECT_EQ(got, &dbgriprit[0]);
    EXPECT_EQ(repo.take_errors(), "48001(dbgrip_rinfo_rid," + std::to_string(rid) + ")");
  }
}

// relmd_ext through its service, into a record laid out by its own entry.
class RelmdExt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo_.rc(), 0);
    const dbgripri &ri = dbgriprit[55];
    ASSERT_EQ(ri.fcnt, 8);
    for (uint16_t i = 0; i < ri.fcnt; ++i) {
      vals_[i] = rec_ + ri.fifp[i].foff;
      lens_[i] = ri.fifp[i].loff == NS ? &fixed_[i] : reinterpret_cast<uint16_t *>(rec_ + ri.fifp[i].loff);
    }
  }
  void call(uint16_t op) {
    dbgriprmdx_relmd_ext_cb(repo_.ctx(), &state_, nullptr, vals_, lens_, &eod_, op, -1, nullptr,
                            nullptr, nullptr, nullptr);
  }
  uint32_t u32(uint16_t fid) {
    uint32_t v;
    memcpy(&v, vals_[fid], 4);
    EXPECT_EQ(*lens_[fid], 4) << fid;
    return v;
  }

  rt::Repo repo_;
  alignas(8) uint8_t rec_[100] = {};
  void *vals_[8] = {};
  uint16_t *lens_[8] = {};
  uint16_t fixed_[8] = {};
  void *state_ = nullptr;
  uint32_t eod_ = 0;
};

TEST_F(RelmdExt, WalksEveryEntryOnce) {
  call(1);
  ASSERT_NE(state_, nullptr);
  call(2);
  uint32_t rows = 0;
  for (;;) {
    memset(rec_, 0xEE, sizeof rec_);
    call(8);
    if (eod_) break;
    const dbgripri &ri = dbgriprit[rows];
    SCOPED_TRACE(ri.rname);
    EXPECT_EQ(u32(0), rows);
    EXPECT_STREQ(reinterpret_cast<char *>(vals_[1]), ri.rname);
    EXPECT_EQ(*lens_[1], strlen(ri.rname));
    EXPECT_EQ(u32(2), ri.flag);
    EXPECT_EQ(u32(3), ri.ver);
    EXPECT_EQ(u32(4), ri.cmpv);
    EXPECT_EQ(u32(5), ri.fcnt);
    EXPECT_EQ(u32(6), ri.est);
    EXPECT_EQ(u32(7), ri.objid);
    if (rows == 33) {
      EXPECT_STREQ(reinterpret_cast<char *>(vals_[1]), "GXK_USER_ACTION_PARAMETER_DEF");
      EXPECT_EQ(u32(2), 33282u);
      EXPECT_EQ(u32(3), 1u);
      EXPECT_EQ(u32(7), 1017u);
    }
    ASSERT_LE(++rows, 100u);
  }
  EXPECT_EQ(rows, 100u);
  // End of data until a restart, which every restart code gives.
  for (uint16_t restart : {2, 16, 32}) {
    eod_ = 0;
    call(8);
    EXPECT_EQ(eod_, 1u);
    eod_ = 0;
    call(restart);
    call(8);
    EXPECT_EQ(eod_, 0u);
    EXPECT_EQ(u32(0), 0u);
    call(8);
    EXPECT_EQ(u32(0), 1u);
    while (!eod_) call(8);
  }
  call(4);
  EXPECT_EQ(state_, nullptr);
}

TEST_F(RelmdExt, RefusesUnknownOperations) {
  call(1);
  for (uint16_t op : {0, 3, 64, 8192}) {
    int err = kge_protect(repo_.gp(), [&] { call(op); }, [](int) {});
    EXPECT_NE(err, 0);
    EXPECT_EQ(repo_.take_errors(), "48001(dbgriprmdx_1," + std::to_string(op) + ")");
  }
  call(4);
  // Without its state a fetch is refused, not run.
  int err = kge_protect(repo_.gp(), [&] { call(8); }, [](int) {});
  EXPECT_NE(err, 0);
  EXPECT_EQ(repo_.take_errors(), "48001(dbgriprmdx_1,8)");
}

// Application functions.
struct AfCase {
  const char *name;
  int row;   // -1 none
};

TEST(AppFunc, Resolver) {
  const AfCase cases[] = {
      {"dbgrims_source_cbf", 12},
      {"DBGRIMS_SOURCE_CBF", 12},
      {"dbgrima", 14},
      {"dbgrim", 0},
      {"DBGPMVIPFBFILES", 2},
      {"diag_incident_id_allocation", 17},
      {"Diag_Incident", 17},
      {"dbgrima_advisor_cbfx", -1},
      {"diag_incident_id_allocations", -1},
      {"nosuch", -1},
      {nullptr, -1},
  };
  for (const AfCase &c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    uint32_t typ = 77, reserved = 77;
    uint16_t size = 77;
    dbgripafcbf *fn = reinterpret_cast<dbgripafcbf *>(&typ);
    dbgripaf_app_func(nullptr, c.name, &typ, &size, &fn, &reserved);
    if (c.row < 0) {
      EXPECT_EQ(fn, nullptr);
      EXPECT_EQ(typ, 77u);   // left alone
      EXPECT_EQ(size, 77);
      EXPECT_EQ(reserved, 77u);
      EXPECT_EQ(dbgripis_app_func(nullptr, c.name), 0);
      continue;
    }
    const dbgripaf &row = dbgrip_appfunc[c.row];
    EXPECT_EQ(fn, row.fn);
    EXPECT_EQ(typ, row.typ);
    EXPECT_EQ(size, row.size);
    EXPECT_EQ(reserved, 0u);
    EXPECT_EQ(dbgripis_app_func(nullptr, c.name), c.row == 17 ? 0 : 1);
  }
}

// Each row's own function as this program links it (null when its layer
// is not linked), in table order.
struct Linked {
  dbgripafcbf *fn[DBGRIP_AF_COUNT] = {
#define QT_LINKED_ROW(name, fn, typ, size, flags) fn,
      DBGRIPAF_ROWS(QT_LINKED_ROW)
#undef QT_LINKED_ROW
  };
  bool operator[](size_t i) const { return fn[i] != nullptr; }
};

TEST(AppFunc, TableRows) {
  struct {
    const char *name;
    uint16_t typ, size;
  } rows[] = {
      {"dbgrimvpv_proj_vinc_impact_cbf", TEXT, 129}, {"dbgrimvas_active_status_cbf", UB4, 4},
      {"dbgpmVIPFBfileStrCbf", TEXT, 513},           {"dbgpmVIPFBfileSzCbf", UB8, 8},
      {"dbgpmVIPFBfileTsCbf", TEXT, 101},            {"dbgpmVPHFSPackageHistoryFileSizeCbf", UB8, 8},
      {"dbgpmVIPFFileSzCbf", UB8, 8},                {"dbgpmVIPFFileTsCbf", TEXT, 101},
      {"dbgpmFSFullSzDetailCbf", UB8, 8},            {"dbgpmISIncrementalSzDetailCbf", UB8, 8},
      {"dbgrimvif_sz_cbf", UB8, 8},                  {"dbgrimvif_ts_cbf", TEXT, 101},
      {"dbgrims_source_cbf", UB4, 4},                {"dbgrigvpv_proj_vinc_impact_cbf", TEXT, 129},
      {"dbgrima_advisor_cbf", TEXT, 33},             {"dbgrimbs_bucket_start_cbf", JTIM, 20},
      {"dbgrimbe_bucket_end_cbf", JTIM, 20},         {"diag_incident_id_allocation", TEXT, 257},
  };
  std::set<dbgripafcbf *> fns;
  for (size_t i = 0; i < DBGRIP_AF_COUNT; ++i) {
    SCOPED_TRACE(rows[i].name);
    const dbgripaf &af = dbgrip_appfunc[i];
    EXPECT_STREQ(af.name, rows[i].name);
    EXPECT_EQ(af.typ, rows[i].typ);
    EXPECT_EQ(af.size, rows[i].size);
    EXPECT_EQ(af.reserved, 0u);
    EXPECT_EQ(af.flags, i == 17 ? uint32_t(DBGRIP_AF_EXTERNAL) : 0u);
    ASSERT_NE(af.fn, nullptr);   // the table ends only at its end row
    fns.insert(af.fn);
  }
  EXPECT_EQ(fns.size(), size_t(DBGRIP_AF_COUNT));
  EXPECT_EQ(dbgrip_appfunc[DBGRIP_AF_COUNT].name, nullptr);
  EXPECT_EQ(dbgrip_appfunc[DBGRIP_AF_COUNT].fn, nullptr);
}

// A function whose layer is not linked validates nothing and computes the
// empty value; rows whose layer is linked are left to that layer's tests.
TEST(AppFunc, UnlinkedFunctionYieldsEmptyValue) {
  const Linked linked;
  size_t absent = 0;
  for (size_t i = 0; i < DBGRIP_AF_COUNT; ++i) absent += !linked[i];
  // This program links the whole runtime; a program that links fewer
  // layers is where the absent rows get checked.
  if (absent == 0) GTEST_SKIP() << "every row's layer is linked in this program";
  char buf[129] = "stale";
  dbgripafel arg = {buf, 5, 0, 0, nullptr};
  dbgripafel *args[] = {&arg};
  for (size_t i = 0; i < DBGRIP_AF_COUNT; ++i) {
    SCOPED_TRACE(dbgrip_appfunc[i].name);
    if (linked[i]) continue;
    dbgripafel out = {buf, 5, 0, 0, nullptr};
    dbgripafreq req = {DBGRIPAF_VALIDATE, 1, args, &out, nullptr, 0, 48264, 0xFFFF};
    dbgrip_appfunc[i].fn(nullptr, &req);
    EXPECT_EQ(out.len, 5);
    req.mode = DBGRIPAF_COMPUTE;
    dbgrip_appfunc[i].fn(nullptr, &req);
    EXPECT_EQ(out.len, 0);
    out.len = 5;
    req.mode = 8;   // codes a function does not know change nothing
    dbgrip_appfunc[i].fn(nullptr, &req);
    EXPECT_EQ(out.len, 5);
  }
}

// The evaluator resolves and calls the same rows through its own function
// types: every row by name, with its type and width, and a call with the
// evaluator's request reaches the row (data and length in, result back).
TEST(AppFunc, EvaluatorResolvesAndCallsEveryRow) {
  // Rows whose layer is linked in are left to that layer's tests.
  const Linked linked;
  std::set<dbgrmeappfn> fns;
  for (size_t i = 0; i < DBGRIP_AF_COUNT; ++i) {
    const dbgripaf &af = dbgrip_appfunc[i];
    SCOPED_TRACE(af.name);
    uint32_t type = 77, extra = 77;
    int16_t width = 77;
    dbgrmeappfn fn = nullptr;
    dbgrip::app_resolver(nullptr, af.name, &type, &width, &fn, &extra);
    ASSERT_NE(fn, nullptr);
    fns.insert(fn);
    EXPECT_EQ(type, af.typ);
    EXPECT_EQ(width, int16_t(af.size));
    EXPECT_EQ(extra, 0u);
    if (linked[i]) continue;
    char abuf[8] = "stale", rbuf[600] = "stale";
    dbgrmeelem arg{}, res{};
    arg.data = abuf;
    arg.len = 5;
    res.data = rbuf;
    res.len = 5;
    dbgrmeelem *args[] = {&arg, nullptr};
    dbgrmereq rq{DBGRIPAF_VALIDATE, 2, args, &res, nullptr, 0, 48264};
    fn(nullptr, &rq);
    EXPECT_EQ(res.len, 5);
    EXPECT_EQ(res.data, rbuf);
    EXPECT_EQ(rq.errnum, 48264u);
    // The same row called directly with the same inputs gives the same
    // result length (the empty value where the row's layer is not linked).
    char dbuf[600] = "stale";
    dbgripafel darg = {abuf, 5, 0, 0, nullptr}, dout = {dbuf, 5, 0, 0, nullptr};
    dbgripafel *dargs[] = {&darg, &darg};
    dbgripafreq dreq = {DBGRIPAF_COMPUTE, 1, dargs, &dout, nullptr, 0, 48264, 0xFFFF};
    af.fn(nullptr, &dreq);
    rq.mode = DBGRIPAF_COMPUTE;
    rq.argc = 1;
    fn(nullptr, &rq);
    EXPECT_EQ(res.len, dout.len);
    EXPECT_EQ(res.data, rbuf);
  }
  EXPECT_EQ(fns.size(), size_t(DBGRIP_AF_COUNT));
  dbgrmeappfn fn = *fns.begin();
  uint32_t type = 77;
  int16_t width = 77;
  dbgrip::app_resolver(nullptr, "nosuch", &type, &width, &fn, nullptr);
  EXPECT_EQ(fn, nullptr);
  EXPECT_EQ(type, 77u);
  EXPECT_EQ(width, 77);
}

}  // namespace
