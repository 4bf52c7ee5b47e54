// The relation catalogue as data: one entry per relation id with its field,
// key and row-source tables, the declared record layouts of the public
// views and the view texts. Offsets, slots and record sizes are the
// callers' record structures, so they are stated, never derived.
#include "diag/repository/catalog/dbgrip.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/repository/catalog/dbgrip_up.h"

#pragma weak dbgridr2fcb_fetchcb
#pragma weak dbgrxae_alert_ext
#pragma weak dbgrxde_dir_ext
#pragma weak dbgrxd_dual

namespace {

// Short aliases keep each field row below readable as a single table line. They sit in an unnamed
// namespace, so names as brief as SEQ or TEXT can't clash with other translation units. A type
// used in a new row needs an alias here, and if it is a plain number it also needs a branch in
// fixed_len, because F stores a length of 0 for any type that function doesn't know.
constexpr uint16_t UB8 = DBGRM_T_UB8, SB8 = DBGRM_T_SB8, UB4 = DBGRM_T_UB4, SEQ = DBGRM_T_SEQ,
                   JTIM = DBGRM_T_JTIM, TEXT = DBGRM_T_TEXT, BFILE = DBGRM_T_BFILE, SB4 = DBGRM_T_SB4;
// NS marks a field with no slot, the second record offset that most text, time and bfile fields
// carry. A slot usually sits at the first even offset after the data and takes two bytes before
// the next field may start: key_name of INCCKEY starts at 12 and is 65 bytes long, so it ends at
// 77, has its slot at 78, and key_value starts at 80. The numeric rows pass NS.
constexpr uint16_t NS = DBGRIP_NOSLOT, NN = DBGRIP_FF_NOTNULL, TS = DBGRIP_FF_STDSURR;

// User-defined surrogates: version words start at 1; the test relation's
// UB4 and timestamp fields take -2 and 1970-01-01 00:00:00.
const uint32_t kSurrOne = 1;
// Stored as unsigned, -2 is 2^32 - 2, or 0xFFFFFFFE. The value has to be a named object with
// static storage, because the field row keeps its address rather than a copy. f3n of DBGRIDR1
// points here and passes 4 as the length to go with it.
const uint32_t kSurrUb4M2 = 0xFFFFFFFEu;
// The array is 20 bytes long, the size of a JTIM field, and rows that point at it must pass 20 as
// the surrogate length. It isn't limited to the test relation: Creation_Timestamp and
// Modification_Timestamp of dir_ext use it too, so a change here alters their substitute value as
// well.
const uint8_t kSurrTim[20] = {0xB2, 0x07, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0, 0, 0, 0, 0};

// Gives the byte length of the plain numeric types and 0 for the rest. SEQ gives 8 and SB4 gives
// 4, while TEXT, BFILE and JTIM give 0, even though a JTIM field takes 20 bytes in the record. F
// calls this when a row has no surrogate of its own, so 0 means that the type alone doesn't fix a
// length, not that the field is empty.
constexpr uint16_t fixed_len(uint16_t typ) {
  return typ == UB4 || typ == SB4 ? 4 : typ == UB8 || typ == SB8 || typ == SEQ ? 8 : 0;
}

// A relation field; the view-field members keep their catalogue values.
constexpr dbgripfi F(uint32_t rid, uint16_t fid, const char *name, uint16_t typ, uint16_t rec,
                     uint16_t size, uint16_t off, uint16_t slot, uint16_t flg = 0,
                     const void *surr = nullptr, uint16_t slen = 0) {
  // The initialiser is positional, so it must follow the member order of dbgripfi; flg comes late
  // in the parameter list but is stored fourth. With a surrogate the stored length is slen,
  // otherwise it is the type's own: hvddir_version passes &kSurrOne and 4 and stores 4, while
  // incident_id passes neither and stores 8 for SEQ. A row that names a surrogate must therefore
  // also give slen, since its default of 0 would be stored as it stands.
  return dbgripfi{rid, fid, name, flg, typ, rec, size, off, slot, surr,
                  surr ? slen : fixed_len(typ), 0xFFFF, DBGRIP_GUROID_NONE, 0, DBGRIP_GUROID_NONE, nullptr, 0};
}
// A declared view field: name, size and place only.
constexpr dbgripfi V(const char *name, uint16_t rec, uint16_t size, uint16_t off, uint16_t slot) {
  // A declared view field has no relation id, field id, type or flags; both ids are set to the end
  // markers and the type to 0. It can therefore be matched by its name or by its position, but not
  // by id. The rows of each declared view stand in the same order as the column list in that
  // view's text, and the two should be changed together.
  return dbgripfi{DBGRIP_RID_END, DBGRIP_ID_END, name, 0, 0, rec, size, off, slot, nullptr, 0,
                  0xFFFF, DBGRIP_GUROID_NONE, 0, DBGRIP_GUROID_NONE, nullptr, 0};
}
// Ends every field table. Declared view fields also hold DBGRIP_RID_END and DBGRIP_ID_END, so in a
// view's table the null name is what sets this row apart from a real one. A loop that stopped at
// the end ids would stop on the first declared view field and find nothing.
constexpr dbgripfi FEND = V(nullptr, 0, 0, 0, NS);
// Ends every key table, with a null name and a null column list. A relation without keys has a
// table holding just this row, so its entry points at a valid array and a scan stops at once, with
// no separate null case for relations that lack keys.
constexpr dbgripki KEND = {DBGRIP_RID_END, DBGRIP_ID_END, nullptr, nullptr, 0};
// Ends every row-source table. Its members are positional like those of the other end rows, so a
// member added to dbgriprsob in the middle of the structure would shift the values here without
// any change to the tables that use it.
constexpr dbgriprsob RSEND = {0xFFFF, DBGRIP_GUROID_NONE, 0, DBGRIP_RID_END, nullptr, nullptr,
                              nullptr, nullptr, 0, nullptr, 0, nullptr};

}  // namespace

extern "C" {

// Tables are extern: other modules and tools bind to them by name.

// Key field lists, named after their keys.
extern const char *const DBGRIS_KID_INC_IID_kfn[] = {"incident_id", nullptr};
// A const object at namespace scope has internal linkage in C++, so the extern on each definition
// is what exports the symbol even though an initialiser follows. The enclosing extern "C" block
// keeps the exported name as written. Dropping either one would break modules that bind to the
// table by name. The closing nullptr is the list's length mark, as no count is stored.
extern const char *const DBGRIS_KID_PROB_PROBKEY_kfn[] = {"problem_key", nullptr};
// The second key of PROBLEM, over the numeric id. The strings in these lists are field names, not
// field ids, so renaming a field in a relation's table means renaming it in each list that
// mentions it; the compiler can't notice a mismatch.
extern const char *const DBGRIS_KID_PROB_PROBID_kfn[] = {"problem_id", nullptr};
// A key over two columns. The order in the list is the order of the key: incident first, then the
// key name within it. The list below covers the same relation from the other side, by name and
// value without the incident.
extern const char *const DBGRIS_KID_ICKEY_IID_KNAME_kfn[] = {"incident_id", "key_name", nullptr};
// Starts with key_name rather than incident_id, so it suits a question such as which incidents
// carry a given name and value. Both columns are text: 65 bytes for the name and 527 for the
// value.
extern const char *const DBGRIS_KID_ICKEY_KNAME_VALUE_kfn[] = {"key_name", "key_value", nullptr};
extern const char *const DBGRIS_KID_INCFILE_IID_kfn[] = {"incident_id", nullptr};
// The same column as in the lists for INCIDENT and INCIDENT_FILE, but in an array of its own. Each
// key owns its symbol, so one relation's key can change without touching the others.
extern const char *const DBGRIS_KID_SWPERR_INCID_kfn[] = {"incident_id", nullptr};
// Shared by VIEW and VIEWCOL, whose keys have the same name and the same column. Both relations
// must keep a field called obj_id for this single list to serve them.
extern const char *const DBGRIS_KID_KEY_OBJ_ID_kfn[] = {"obj_id", nullptr};
// Key 1 of DBGRIDR1 is over f1n, which is field 2 of the relation. The field called id, which
// comes first, isn't in either of its keys.
extern const char *const DBGRIS_KID_DBGRIDR1_KEY1_kfn[] = {"f1n", nullptr};
extern const char *const DBGRIS_KID_DBGRIDR1_KEY2_kfn[] = {"f2n", nullptr};
// Used by two of the four hmitest3 layouts, those with rids 12 and 15. The other two have no key,
// although they also have an id field.
extern const char *const DBGRIS_KID_DBGRIDR3_KEY1_kfn[] = {"id", nullptr};
// Three layouts of hmitest4 have a key named dbgridr4_key1, so the relation is part of the symbol
// to keep the three lists apart. This one belongs to rid 16.
extern const char *const DBGRIS_KID_DBGRIDR4_CUR_DBGRIDR4_KEY1_kfn[] = {"id", nullptr};
extern const char *const DBGRIS_KID_DBGRIDR4_KEY2_kfn[] = {"f3", nullptr};
extern const char *const DBGRIS_KID_DBGRIDR4_P1_DBGRIDR4_KEY1_kfn[] = {"id", nullptr};
// Carries the same key name as the lists for rids 16 and 17 but is over f2, a text field, where
// those use the numeric id. The name of a key alone therefore doesn't tell its columns; the
// relation id is needed as well.
extern const char *const DBGRIS_KID_DBGRIDR4_N5_DBGRIDR4_KEY1_kfn[] = {"f2", nullptr};
extern const char *const DBGRIS_KID_HMRUN_IDKEY_kfn[] = {"run_id", nullptr};
extern const char *const DBGRIS_KID_HMRUN_NAMEKEY_kfn[] = {"run_name", nullptr};
extern const char *const DBGRIS_KID_HMFDG_IDKEY_kfn[] = {"fdg_id", nullptr};
extern const char *const DBGRIS_KID_HMFDG_NAMEIDKEY_kfn[] = {"name_id", nullptr};
// hash_code is an eight-byte number of type UB8, so a finding can be looked up by one numeric
// value instead of by its several descriptive columns.
extern const char *const DBGRIS_KID_HMFDG_HASHID_kfn[] = {"hash_code", nullptr};
extern const char *const DBGRIS_KID_HMRECOMMENDATION_IDKEY_kfn[] = {"recommendation_id", nullptr};
extern const char *const DBGRIS_KID_HMFDGSET_IDKEY_kfn[] = {"fdg_set_id", nullptr};
extern const char *const DBGRIS_KID_HMINFO_IDKEY_kfn[] = {"info_id", nullptr};
// The key is over msgid, the second field, and not over objid, which stands first in the record.
extern const char *const DBGRIS_KID_HMMESSAGE_IDKEY_kfn[] = {"msgid", nullptr};
extern const char *const DBGRIS_KID_ACT_DEF_ANAMED_kfn[] = {"action_name", nullptr};
// Just action_name is listed; position is not part of the key, whatever the symbol suggests.
// Parameter definitions of the same action therefore have equal key values, and a reader who wants
// one of them must also look at position or parameter_name.
extern const char *const DBGRIS_KID_ACT_PRM_DEF_ANAME_POS_kfn[] = {"action_name", nullptr};
// One list for two relations, GXK_USER_ACTION and GXK_USER_ACTION_PARAMETER. It holds incident_id
// alone, so the action name and the invocation id have to be tested separately after a lookup
// through this key.
extern const char *const DBGRIS_KID_ACT_IID_ANAME_INVID_kfn[] = {"incident_id", nullptr};
extern const char *const DBGRIS_KID_INC_TYPE_NAMED_kfn[] = {"type_name", nullptr};
extern const char *const DBGRIS_KID_INC_TYPE_MAP_NAMED_kfn[] = {"type_name", nullptr};
extern const char *const DBGRIS_KID_PKG_PKGID_kfn[] = {"package_id", nullptr};
// Package and incident together. problem_id is also stored in the relation but stays out of the
// key, so the views that group by problem don't get their order from it.
extern const char *const DBGRIS_KID_PKG_INC_PKGID_kfn[] = {"package_id", "incident_id", nullptr};
// Package first, then file, which puts the files of one package next to each other in key order.
extern const char *const DBGRIS_KID_PKG_FILE_PKEY_kfn[] = {"package_id", "file_id", nullptr};
extern const char *const DBGRIS_KID_ZMW_FILE_METADATA_PKEY_kfn[] = {"file_id", nullptr};
extern const char *const DBGRIS_KID_ZMW_FILE_METADATA_IKEY_kfn[] = {"incident_id", nullptr};
extern const char *const DBGRIS_KID_ZMW_FILE_COPY_LOG_PKEY_kfn[] = {"file_id", nullptr};
// Second key of the copy log. The first goes by file; this one gathers the entries that belong to
// one package.
extern const char *const DBGRIS_KID_ZMW_FILE_COPY_LOG_PKGID_kfn[] = {"package_id", nullptr};
extern const char *const DBGRIS_KID_PKG_HIST_PKGID_kfn[] = {"package_id", nullptr};
extern const char *const DBGRIS_KID_PKG_UNPACK_HIST_PKGID_kfn[] = {"package_id", nullptr};
extern const char *const DBGRIS_KID_REMOTE_PKG_PKGID_kfn[] = {"package_id", nullptr};
extern const char *const DBGRIS_KID_REMOTE_PKG_CORRID_kfn[] = {"correlated_id", nullptr};
extern const char *const DBGRIS_KID_CONF_PRMID_kfn[] = {"parameter_id", nullptr};
extern const char *const DBGRIS_KID_CONF_NAME_kfn[] = {"name", nullptr};
extern const char *const DBGRIS_KID_INCMETER_INFO_IDKEY_kfn[] = {"incident_id", nullptr};
extern const char *const DBGRIS_KID_INCMETER_INFO_PROB_IDKEY_kfn[] = {"problem_id", nullptr};
extern const char *const DBGRIS_KID_INCMETER_IMPT_IDKEY_kfn[] = {"impact_id", nullptr};
extern const char *const DBGRIS_KID_INCMETER_PROBKEY_KEY_kfn[] = {"problem_key", nullptr};
// The spelling, capitals included, is that of the dir_ext field. Field names of the ext relations
// use mixed case, unlike most of the others.
extern const char *const DBGRIS_KID_ROOT_KEY_kfn[] = {"Root_Dir", nullptr};
extern const char *const DBGRIS_KID_RECORD_KEY_kfn[] = {"Record_Id", nullptr};
extern const char *const DBGRIS_KID_TIIMESTAMP_KEY_kfn[] = {"Originating_Timestamp", nullptr};
extern const char *const DBGRIS_KID_ZJUACTLOG_AIDKEY_kfn[] = {"activity_id", nullptr};
// ZJ_DIAG_JOB and ZJ_TARGET_INFO both name their key zjdiagjob_jidkey, hence the relation name
// inside these two symbols. The columns differ in kind too: job_id here is an 81-byte text,
// targetinfo_id below is an eight-byte SEQ.
extern const char *const DBGRIS_KID_ZJ_DIAG_JOB_ZJDIAGJOB_JIDKEY_kfn[] = {"job_id", nullptr};
extern const char *const DBGRIS_KID_ZJ_TARGET_INFO_ZJDIAGJOB_JIDKEY_kfn[] = {"targetinfo_id", nullptr};

// HVD_CONTROL (rid 0): record 124 bytes.
extern const dbgripfi DBGRIP_RID_HVD_CONTROL_fit[] = {
    F(0, 0, "hvdid", UB4, 124, 4, 0, NS),
    F(0, 1, "shortp_policy", UB4, 124, 4, 8, NS),
    F(0, 2, "longp_policy", UB4, 124, 4, 4, NS),
    F(0, 3, "Last_Mod_Time", JTIM, 124, 20, 12, 32),
    F(0, 4, "Last_AutoPrg_Time", JTIM, 124, 20, 36, 56),
    F(0, 5, "Last_ManuPrg_time", JTIM, 124, 20, 60, 80),
    F(0, 6, "hvddir_version", UB4, 124, 4, 84, NS, 0, &kSurrOne, 4),
    F(0, 7, "hvdschm_version", UB4, 124, 4, 88, NS, 0, &kSurrOne, 4),
    F(0, 8, "hvdschmv_summary", UB4, 124, 4, 92, NS, 0, &kSurrOne, 4),
    F(0, 9, "hvdalert_version", UB4, 124, 4, 96, NS, 0, &kSurrOne, 4),
    F(0, 10, "Create_Time", JTIM, 124, 20, 100, 120),
    FEND,
};
// No key is defined, so rows can't be looked up through one. Note for the field table above that
// rows go by field id and not by offset: shortp_policy is field 1 at offset 8 and longp_policy is
// field 2 at offset 4. Code that walks the table must use the stated offset and never add up
// sizes.
extern const dbgripki DBGRIP_RID_HVD_CONTROL_kit[] = {KEND};
// In this catalogue each row-source table holds just the end row. They still exist one per
// relation, because every entry of dbgriprit points at its own and other modules may refer to it
// by symbol. Adding a row source to one relation then touches one table.
extern const dbgriprsob DBGRIP_RID_HVD_CONTROL_rsobt[] = {RSEND};

// HVD_INVALIDATION (rid 1): record 20 bytes.
extern const dbgripfi DBGRIP_RID_HVD_INVALIDATION_fit[] = {
    F(1, 0, "compid", UB4, 20, 4, 0, NS),
    F(1, 1, "valid", UB4, 20, 4, 12, NS),
    FEND,
};
// Keyless, like HVD_CONTROL. The record has an unassigned stretch: compid ends at 4 and valid
// starts at 12, so bytes 4 to 11 belong to no field and are the record owner's business.
extern const dbgripki DBGRIP_RID_HVD_INVALIDATION_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_HVD_INVALIDATION_rsobt[] = {RSEND};

// INCIDENT (rid 2): record 1324 bytes. Bytes 911 to 979 are unassigned.
extern const dbgripfi DBGRIP_RID_INCIDENT_fit[] = {
    F(2, 0, "incident_id", SEQ, 1324, 8, 0, NS),
    F(2, 1, "problem_id", SEQ, 1324, 8, 8, NS),
    F(2, 2, "create_time", JTIM, 1324, 20, 16, 36),
    F(2, 3, "close_time", JTIM, 1324, 20, 40, 60),
    F(2, 4, "status", UB4, 1324, 4, 64, NS),
    F(2, 5, "flags", UB4, 1324, 4, 68, NS),
    F(2, 6, "flood_controlled", UB4, 1324, 4, 72, NS),
    F(2, 7, "error_facility", TEXT, 1324, 11, 76, 88),
    F(2, 8, "error_number", UB4, 1324, 4, 92, NS),
    F(2, 9, "error_arg1", TEXT, 1324, 65, 98, 96),
    F(2, 10, "error_arg2", TEXT, 1324, 65, 166, 164),
    F(2, 11, "error_arg3", TEXT, 1324, 65, 234, 232),
    F(2, 12, "error_arg4", TEXT, 1324, 65, 302, 300),
    F(2, 13, "error_arg5", TEXT, 1324, 65, 370, 368),
    F(2, 14, "error_arg6", TEXT, 1324, 65, 438, 436),
    F(2, 15, "error_arg7", TEXT, 1324, 65, 506, 504),
    F(2, 16, "error_arg8", TEXT, 1324, 65, 574, 572),
    F(2, 17, "signalling_component", TEXT, 1324, 65, 980, 1046),
    F(2, 18, "signalling_subcomponent", TEXT, 1324, 65, 1048, 1114),
    F(2, 19, "suspect_component", TEXT, 1324, 65, 1116, 1182),
    F(2, 20, "suspect_subcomponent", TEXT, 1324, 65, 1184, 1250),
    F(2, 21, "ecid", TEXT, 1324, 65, 1252, 1318),
    F(2, 22, "impact", UB4, 1324, 4, 1320, NS),
    F(2, 23, "error_arg9", TEXT, 1324, 65, 642, 640),
    F(2, 24, "error_arg10", TEXT, 1324, 65, 710, 708),
    F(2, 25, "error_arg11", TEXT, 1324, 65, 778, 776),
    F(2, 26, "error_arg12", TEXT, 1324, 65, 846, 844),
    FEND,
};
// A key row holds the relation id, the key's number within the relation, its name, its column list
// and a final value that is 0 in each key row here. In the record above, the error arguments lie
// 68 bytes apart, with each slot two bytes before its data: error_arg1 is at 98, error_arg8 at 98
// + 7 * 68 = 574 and error_arg9 at 642. They run on without a break although arguments 9 to 12
// have field ids 23 to 26.
extern const dbgripki DBGRIP_RID_INCIDENT_kit[] = {
    {2, 0, "inc_iidkey", DBGRIS_KID_INC_IID_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_INCIDENT_rsobt[] = {RSEND};

// PROBLEM (rid 3): record 780 bytes.
extern const dbgripfi DBGRIP_RID_PROBLEM_fit[] = {
    F(3, 0, "problem_id", SEQ, 780, 8, 0, NS),
    F(3, 1, "problem_key", TEXT, 780, 551, 88, 640),
    F(3, 2, "first_incident", SEQ, 780, 8, 8, NS),
    F(3, 3, "firstinc_time", JTIM, 780, 20, 16, 36),
    F(3, 4, "last_incident", SEQ, 780, 8, 40, NS),
    F(3, 5, "lastinc_time", JTIM, 780, 20, 48, 68),
    F(3, 6, "impact1", UB4, 780, 4, 72, NS),
    F(3, 7, "impact2", UB4, 780, 4, 76, NS),
    F(3, 8, "impact3", UB4, 780, 4, 80, NS),
    F(3, 9, "impact4", UB4, 780, 4, 84, NS),
    F(3, 10, "service_request", TEXT, 780, 65, 642, 708),
    F(3, 11, "bug_number", TEXT, 780, 65, 710, 776),
    FEND,
};
// Key 0 is the text key and key 1 the numeric id, the reverse of the order in which the two fields
// have their ids. Key numbers start again at 0 in each relation, so a key is identified by its
// relation id and number together.
extern const dbgripki DBGRIP_RID_PROBLEM_kit[] = {
    {3, 0, "prob_probkey", DBGRIS_KID_PROB_PROBKEY_kfn, 0},
    {3, 1, "prob_probid", DBGRIS_KID_PROB_PROBID_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_PROBLEM_rsobt[] = {RSEND};

// INCCKEY (rid 4): record 612 bytes.
extern const dbgripfi DBGRIP_RID_INCCKEY_fit[] = {
    F(4, 0, "incident_id", SEQ, 612, 8, 0, NS),
    F(4, 1, "flags", UB4, 612, 4, 8, NS),
    F(4, 2, "key_name", TEXT, 612, 65, 12, 78),
    F(4, 3, "key_value", TEXT, 612, 527, 80, 608),
    FEND,
};
// Two ways into the same rows: by incident and then name, or by name and then value. The flags
// field isn't part of either.
extern const dbgripki DBGRIP_RID_INCCKEY_kit[] = {
    {4, 0, "ickey_iid_kname", DBGRIS_KID_ICKEY_IID_KNAME_kfn, 0},
    {4, 1, "ickey_kname_value", DBGRIS_KID_ICKEY_KNAME_VALUE_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_INCCKEY_rsobt[] = {RSEND};

// INCIDENT_FILE (rid 5): record 828 bytes.
extern const dbgripfi DBGRIP_RID_INCIDENT_FILE_fit[] = {
    F(5, 0, "incident_id", SEQ, 828, 8, 0, NS),
    F(5, 1, "owner_id", UB4, 828, 4, 8, NS),
    F(5, 2, "bfile", BFILE, 828, 808, 16, 824),
    F(5, 3, "flags", UB4, 828, 4, 12, NS),
    FEND,
};
// The key isn't unique, as an incident may own several files; the view v_incfcount counts the rows
// for each incident_id. In the record, flags is the last field by id but lies at 12, before the
// 808-byte bfile at 16.
extern const dbgripki DBGRIP_RID_INCIDENT_FILE_kit[] = {
    {5, 0, "incfile_iid", DBGRIS_KID_INCFILE_IID_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_INCIDENT_FILE_rsobt[] = {RSEND};

// SWEEPERR (rid 6): record 248 bytes.
extern const dbgripfi DBGRIP_RID_SWEEPERR_fit[] = {
    F(6, 0, "incident_id", SEQ, 248, 8, 0, NS),
    F(6, 1, "sweep_time", JTIM, 248, 20, 8, 28),
    F(6, 2, "top_error1", UB4, 248, 4, 32, NS),
    F(6, 3, "top_error2", UB4, 248, 4, 36, NS),
    F(6, 4, "description", TEXT, 248, 65, 176, 242),
    FEND,
};
// An incident can have more than one row here, and v_swperrcount counts them by the same column.
// The field table leaves bytes 40 to 175 without an owner, between top_error2 and description.
extern const dbgripki DBGRIP_RID_SWEEPERR_kit[] = {
    {6, 0, "swperr_incid", DBGRIS_KID_SWPERR_INCID_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_SWEEPERR_rsobt[] = {RSEND};

// PICKLEERR (rid 7): record 1048 bytes.
extern const dbgripfi DBGRIP_RID_PICKLEERR_fit[] = {
    F(7, 0, "file_name", BFILE, 1048, 808, 0, 808),
    F(7, 1, "error_creation", JTIM, 1048, 20, 812, 832),
    F(7, 2, "section", TEXT, 1048, 65, 834, 900),
    F(7, 3, "element", TEXT, 1048, 65, 902, 968),
    F(7, 4, "description", TEXT, 1048, 65, 970, 1036),
    F(7, 5, "arg1", UB4, 1048, 4, 1040, NS),
    F(7, 6, "arg2", UB4, 1048, 4, 1044, NS),
    FEND,
};
// No key, so a reader has to scan. file_name is a BFILE of 808 bytes with its slot at 808, as in
// the other relations that hold one: the slot offset is the data offset plus 808.
extern const dbgripki DBGRIP_RID_PICKLEERR_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_PICKLEERR_rsobt[] = {RSEND};

// VIEW (rid 8): record 3916 bytes.
extern const dbgripfi DBGRIP_RID_VIEW_fit[] = {
    F(8, 0, "obj_id", SEQ, 3916, 8, 0, NS),
    F(8, 1, "name", TEXT, 3916, 65, 8, 74),
    F(8, 2, "text", TEXT, 3916, 3801, 76, 3878),
    F(8, 3, "creation_time", JTIM, 3916, 20, 3880, 3900),
    F(8, 4, "scope", UB4, 3916, 4, 3904, NS),
    F(8, 5, "version", UB4, 3916, 4, 3908, NS),
    FEND,
};
// The key has the same name and column list as that of VIEWCOL, and the relation id in the row
// keeps them apart. The text field takes most of the record: it starts at 76, is 3801 bytes long,
// and has its slot at 3878.
extern const dbgripki DBGRIP_RID_VIEW_kit[] = {
    {8, 0, "key_obj_id", DBGRIS_KID_KEY_OBJ_ID_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_VIEW_rsobt[] = {RSEND};

// VIEWCOL (rid 9): record 80 bytes.
extern const dbgripfi DBGRIP_RID_VIEWCOL_fit[] = {
    F(9, 0, "obj_id", SEQ, 80, 8, 0, NS),
    F(9, 1, "order_id", UB4, 80, 4, 8, NS),
    F(9, 2, "name", TEXT, 80, 65, 12, 78),
    FEND,
};
// Columns of one view share an obj_id, so the key finds them as a group. order_id isn't in the
// key, and anything that needs the columns in sequence must order by it.
extern const dbgripki DBGRIP_RID_VIEWCOL_kit[] = {
    {9, 0, "key_obj_id", DBGRIS_KID_KEY_OBJ_ID_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_VIEWCOL_rsobt[] = {RSEND};

// DBGRIDR1 (rid 10): record 104 bytes.
extern const dbgripfi DBGRIP_RID_DBGRIDR1_fit[] = {
    F(10, 0, "id", SEQ, 104, 8, 0, NS, NN),
    F(10, 1, "updcount", UB4, 104, 4, 8, NS, NN),
    F(10, 2, "f1n", SEQ, 104, 8, 12, NS, NN),
    F(10, 3, "f2n", SB8, 104, 8, 20, NS, TS),
    F(10, 4, "f3n", UB4, 104, 4, 28, NS, 0, &kSurrUb4M2, 4),
    F(10, 5, "f4tm", JTIM, 104, 20, 32, 52, NN),
    F(10, 6, "f5tm", JTIM, 104, 20, 56, 76, TS),
    F(10, 7, "f6tm", JTIM, 104, 20, 80, 100, 0, kSurrTim, 20),
    FEND,
};
// The field table above tries the different ways of treating a null: NN on id, updcount, f1n and
// f4tm; the standard surrogate flag TS on f2n and f5tm; and a surrogate of the field's own on f3n
// and f6tm. The TS rows pass no pointer, so F stores 8 for f2n and 0 for f5tm. Also, f1n is eight
// bytes long at offset 12, so code that reads it from the record can't assume eight-byte
// alignment.
extern const dbgripki DBGRIP_RID_DBGRIDR1_kit[] = {
    {10, 0, "dbgridr1_key1", DBGRIS_KID_DBGRIDR1_KEY1_kfn, 0},
    {10, 1, "dbgridr1_key2", DBGRIS_KID_DBGRIDR1_KEY2_kfn, 0},
    KEND,
};
// The three row counts that matter for this relation are kept apart: eight fields, two keys and no
// row source. Of these the catalogue entry states just the field count; the other two follow from
// where the end rows stand.
extern const dbgriprsob DBGRIP_RID_DBGRIDR1_rsobt[] = {RSEND};

// DBGRIDR2 (rid 11): record 20 bytes.
extern const dbgripfi DBGRIP_RID_DBGRIDR2_fit[] = {
    F(11, 0, "id", SEQ, 20, 8, 0, NS),
    F(11, 1, "field1", UB4, 20, 4, 8, NS),
    F(11, 2, "field2", UB8, 20, 8, 12, NS),
    FEND,
};
// Without a key, and with a fetch callback in its catalogue entry, where most relations have a
// null pointer. field2 is an eight-byte value at offset 12, right after the four bytes of field1,
// which gives the record its 20 bytes.
extern const dbgripki DBGRIP_RID_DBGRIDR2_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_DBGRIDR2_rsobt[] = {RSEND};

// hmitest3 (rid 12): record 48 bytes.
extern const dbgripfi DBGRIP_RID_DBGRIDR3_CUR_fit[] = {
    F(12, 0, "id", SEQ, 48, 8, 0, NS),
    F(12, 1, "f2v2", TEXT, 48, 30, 8, 38),  // ends where its slot begins
    F(12, 2, "f3v3", UB4, 48, 4, 40, NS),
    FEND,
};
// Rids 12 to 15 are four layouts of one relation name, hmitest3. A field that occurs in several of
// them keeps its offset, and the record is 48 bytes in each, so one record buffer can take a row
// of any layout. Moving a field in one of the four would break that.
extern const dbgripki DBGRIP_RID_DBGRIDR3_CUR_kit[] = {
    {12, 0, "dbgridr3_key1", DBGRIS_KID_DBGRIDR3_KEY1_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_DBGRIDR3_CUR_rsobt[] = {RSEND};

// hmitest3 (rid 13): record 48 bytes.
extern const dbgripfi DBGRIP_RID_DBGRIDR3_V1_fit[] = {
    F(13, 0, "id", SEQ, 48, 8, 0, NS),
    FEND,
};
// The smallest hmitest3 layout has just id and no key. The record size is still the full 48 bytes,
// and 40 of them are not described.
extern const dbgripki DBGRIP_RID_DBGRIDR3_V1_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_DBGRIDR3_V1_rsobt[] = {RSEND};

// hmitest3 (rid 14): record 48 bytes.
extern const dbgripfi DBGRIP_RID_DBGRIDR3_V2_fit[] = {
    F(14, 0, "id", SEQ, 48, 8, 0, NS),
    F(14, 1, "f2v2", TEXT, 48, 30, 8, 38),  // ends where its slot begins
    FEND,
};
// Adds f2v2 to the layout with rid 13, at the place where rids 12 and 15 also have it, and still
// has no key.
extern const dbgripki DBGRIP_RID_DBGRIDR3_V2_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_DBGRIDR3_V2_rsobt[] = {RSEND};

// hmitest3 (rid 15): record 48 bytes.
extern const dbgripfi DBGRIP_RID_DBGRIDR3_V4_fit[] = {
    F(15, 0, "id", SEQ, 48, 8, 0, NS),
    F(15, 1, "f2v2", TEXT, 48, 30, 8, 38),  // ends where its slot begins
    F(15, 2, "f3v3", UB4, 48, 4, 40, NS),
    F(15, 3, "f4v4", UB4, 48, 4, 44, NS),
    FEND,
};
// The widest hmitest3 layout adds f4v4 at 44, in the last four bytes of the record. Its key has
// the same name and uses the same column list as the key of rid 12, but carries 15 as its relation
// id.
extern const dbgripki DBGRIP_RID_DBGRIDR3_V4_kit[] = {
    {15, 0, "dbgridr3_key1", DBGRIS_KID_DBGRIDR3_KEY1_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_DBGRIDR3_V4_rsobt[] = {RSEND};

// hmitest4 (rid 16): record 80 bytes.
extern const dbgripfi DBGRIP_RID_DBGRIDR4_CUR_fit[] = {
    F(16, 0, "id", SEQ, 80, 8, 0, NS),
    F(16, 1, "f2", TEXT, 80, 30, 8, 38, NN),  // ends where its slot begins
    F(16, 2, "f3", UB4, 80, 4, 40, NS),
    F(16, 3, "f4", UB4, 80, 4, 44, NS),
    F(16, 4, "f5", TEXT, 80, 30, 48, 78),  // ends where its slot begins
    FEND,
};
// Rids 16 to 25 are layouts of one relation name, hmitest4, and this is the fullest: five fields
// and two keys. The others change one or more points of it, such as a missing field, another size
// or type, a missing key or a key over another column. When this table changes, compare the others
// against it, since their differences are what tell them apart.
extern const dbgripki DBGRIP_RID_DBGRIDR4_CUR_kit[] = {
    {16, 0, "dbgridr4_key1", DBGRIS_KID_DBGRIDR4_CUR_DBGRIDR4_KEY1_kfn, 0},
    {16, 1, "dbgridr4_key2", DBGRIS_KID_DBGRIDR4_KEY2_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_DBGRIDR4_CUR_rsobt[] = {RSEND};

// hmitest4 (rid 17): record 80 bytes.
extern const dbgripfi DBGRIP_RID_DBGRIDR4_P1_fit[] = {
    F(17, 0, "id", SEQ, 80, 8, 0, NS),
    F(17, 1, "f2", TEXT, 80, 30, 8, 38, NN),  // ends where its slot begins
    F(17, 2, "f3", UB4, 80, 4, 40, NS),
    FEND,
};
// Has the first three fields of rid 16 at the same places, without f4 and f5. Key 1 over f3 is
// also absent, so this layout can be looked up by id alone.
extern const dbgripki DBGRIP_RID_DBGRIDR4_P1_kit[] = {
    {17, 0, "dbgridr4_key1", DBGRIS_KID_DBGRIDR4_P1_DBGRIDR4_KEY1_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_DBGRIDR4_P1_rsobt[] = {RSEND};

// hmitest4 (rid 18): record 80 bytes.
extern const dbgripfi DBGRIP_RID_DBGRIDR4_P2_fit[] = {
    F(18, 0, "id", SEQ, 80, 8, 0, NS),
    F(18, 1, "f2", TEXT, 80, 26, 8, 38, NN),
    F(18, 2, "f3", UB4, 80, 4, 40, NS),
    FEND,
};
// Here f2 is 26 bytes instead of 30, but its slot stays at 38 and f3 stays at 40. A shorter field
// leaves a gap before its slot; nothing behind it moves up.
extern const dbgripki DBGRIP_RID_DBGRIDR4_P2_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_DBGRIDR4_P2_rsobt[] = {RSEND};

// hmitest4 (rid 19): record 80 bytes.
extern const dbgripfi DBGRIP_RID_DBGRIDR4_N1_fit[] = {
    F(19, 0, "id", SEQ, 80, 8, 0, NS),
    F(19, 1, "f3", UB4, 80, 4, 40, NS),
    FEND,
};
// f2 is absent, and f3 becomes field 1 instead of field 2 while staying at offset 40. Field ids
// count the fields of one layout, so the same id may mean different fields in two layouts of the
// same name.
extern const dbgripki DBGRIP_RID_DBGRIDR4_N1_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_DBGRIDR4_N1_rsobt[] = {RSEND};

// hmitest4 (rid 20): record 80 bytes.
extern const dbgripfi DBGRIP_RID_DBGRIDR4_N2_fit[] = {
    F(20, 0, "id", SEQ, 80, 8, 0, NS),
    F(20, 1, "f2", TEXT, 80, 36, 8, 38, NN),  // its slot stays where the current one keeps it
    FEND,
};
// Differs from rid 16 in the size of f2, 36 bytes against 30, and has neither f3 nor a key.
extern const dbgripki DBGRIP_RID_DBGRIDR4_N2_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_DBGRIDR4_N2_rsobt[] = {RSEND};

// hmitest4 (rid 21): record 80 bytes.
extern const dbgripfi DBGRIP_RID_DBGRIDR4_N3_fit[] = {
    F(21, 0, "id", SEQ, 80, 8, 0, NS),
    F(21, 1, "f2", UB4, 80, 4, 40, NS, NN),
    FEND,
};
// Keeps the name f2 but makes it a four-byte number at offset 40, the place that f3 has in rid 16.
// Matching by name alone would pair it with a text field.
extern const dbgripki DBGRIP_RID_DBGRIDR4_N3_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_DBGRIDR4_N3_rsobt[] = {RSEND};

// hmitest4 (rid 22): record 80 bytes.
extern const dbgripfi DBGRIP_RID_DBGRIDR4_N4_fit[] = {
    F(22, 0, "id", SEQ, 80, 8, 0, NS),
    F(22, 1, "f2", TEXT, 80, 30, 8, 38),  // ends where its slot begins
    FEND,
};
// f2 is the same as in rid 16 in type, size and place, but it lacks the NN flag. That flag is the
// one difference in the field.
extern const dbgripki DBGRIP_RID_DBGRIDR4_N4_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_DBGRIDR4_N4_rsobt[] = {RSEND};

// hmitest4 (rid 23): record 80 bytes.
extern const dbgripfi DBGRIP_RID_DBGRIDR4_N5_fit[] = {
    F(23, 0, "id", SEQ, 80, 8, 0, NS),
    F(23, 1, "f2", TEXT, 80, 30, 8, 38, NN),  // ends where its slot begins
    F(23, 2, "f3", UB4, 80, 4, 40, NS),
    FEND,
};
// The fields agree with rid 17 one by one; the difference is in the key. Its name and number are
// the same, but the column is f2 and not id.
extern const dbgripki DBGRIP_RID_DBGRIDR4_N5_kit[] = {
    {23, 0, "dbgridr4_key1", DBGRIS_KID_DBGRIDR4_N5_DBGRIDR4_KEY1_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_DBGRIDR4_N5_rsobt[] = {RSEND};

// hmitest4 (rid 24): record 80 bytes.
extern const dbgripfi DBGRIP_RID_DBGRIDR4_N6_fit[] = {
    F(24, 0, "id", SEQ, 80, 8, 0, NS),
    F(24, 1, "f2", TEXT, 80, 26, 8, 38, NN),
    F(24, 2, "f3", UB4, 80, 4, 40, NS),
    FEND,
};
// Field for field the same as rid 18. The two are told apart by their catalogue entries, where the
// pair of numbers after the flags is 5, 5 here and 2, 2 there.
extern const dbgripki DBGRIP_RID_DBGRIDR4_N6_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_DBGRIDR4_N6_rsobt[] = {RSEND};

// hmitest4 (rid 25): record 80 bytes.
extern const dbgripfi DBGRIP_RID_DBGRIDR4_N7_fit[] = {
    F(25, 0, "id", SEQ, 80, 8, 0, NS),
    FEND,
};
// Just the id remains, in a record that is still 80 bytes long.
extern const dbgripki DBGRIP_RID_DBGRIDR4_N7_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_DBGRIDR4_N7_rsobt[] = {RSEND};

// HM_RUN (rid 26): record 1028 bytes.
extern const dbgripfi DBGRIP_RID_HM_RUN_fit[] = {
    F(26, 0, "run_id", SEQ, 1028, 8, 0, NS),
    F(26, 1, "run_name", TEXT, 1028, 32, 8, 40),
    F(26, 2, "check_name", TEXT, 1028, 32, 42, 74),
    F(26, 3, "name_id", UB4, 1028, 4, 76, NS),
    F(26, 4, "mode", UB4, 1028, 4, 80, NS),
    F(26, 5, "start_time", JTIM, 1028, 20, 84, 104),
    F(26, 6, "resume_time", JTIM, 1028, 20, 108, 128),
    F(26, 7, "end_time", JTIM, 1028, 20, 132, 152),
    F(26, 8, "modified_time", JTIM, 1028, 20, 156, 176),
    F(26, 9, "timeout", UB4, 1028, 4, 180, NS),
    F(26, 10, "flags", UB4, 1028, 4, 184, NS),
    F(26, 11, "status", UB4, 1028, 4, 188, NS),
    F(26, 12, "src_incident_id", SEQ, 1028, 8, 192, NS),
    F(26, 13, "num_incidents", UB4, 1028, 4, 200, NS),
    F(26, 14, "err_number", UB4, 1028, 4, 204, NS),
    F(26, 15, "report_file", BFILE, 1028, 808, 208, 1016),
    FEND,
};
// A run can be found by its number or by its name. The field table ends with the slot of
// report_file at 1016, so the last eight bytes of the record, from 1020, belong to no field of the
// relation. The view vhm_run puts its problem_id there, which is why both records are 1028 bytes.
extern const dbgripki DBGRIP_RID_HM_RUN_kit[] = {
    {26, 0, "hmrun_idkey", DBGRIS_KID_HMRUN_IDKEY_kfn, 0},
    {26, 1, "hmrun_namekey", DBGRIS_KID_HMRUN_NAMEKEY_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_HM_RUN_rsobt[] = {RSEND};

// HM_FINDING (rid 27): record 224 bytes.
extern const dbgripfi DBGRIP_RID_HM_FINDING_fit[] = {
    F(27, 0, "fdg_id", SEQ, 224, 8, 0, NS),
    F(27, 1, "run_id", SEQ, 224, 8, 8, NS),
    F(27, 2, "pfdg_id", SEQ, 224, 8, 16, NS),
    F(27, 3, "name", TEXT, 224, 32, 24, 56),
    F(27, 4, "name_id", UB4, 224, 4, 60, NS),
    F(27, 5, "clsname", TEXT, 224, 32, 64, 96),
    F(27, 6, "clsname_id", UB4, 224, 4, 100, NS),
    F(27, 7, "create_time", JTIM, 224, 20, 104, 124),
    F(27, 8, "modified_time", JTIM, 224, 20, 128, 148),
    F(27, 9, "type", UB4, 224, 4, 152, NS),
    F(27, 10, "status", UB4, 224, 4, 156, NS),
    F(27, 11, "priority", UB4, 224, 4, 164, NS),
    F(27, 12, "flags", UB4, 224, 4, 172, NS),
    F(27, 13, "child_count", UB4, 224, 4, 180, NS),
    F(27, 14, "msg_grpid", SEQ, 224, 8, 184, NS),
    F(27, 15, "num_msg", UB4, 224, 4, 192, NS),
    F(27, 16, "damage_msggrp_id", SEQ, 224, 8, 196, NS),
    F(27, 17, "num_damage_msg", UB4, 224, 4, 204, NS),
    F(27, 18, "hash_code", UB8, 224, 8, 208, NS),
    F(27, 19, "version", UB4, 224, 4, 176, NS, 0, &kSurrOne, 4),
    F(27, 20, "close_reason", UB4, 224, 4, 160, NS),
    F(27, 21, "instance_number", UB4, 224, 4, 168, NS),
    F(27, 22, "spare_ub8", UB8, 224, 8, 216, NS),
    FEND,
};
// Three separate keys of one column each, by id, by name_id and by hash_code. pfdg_id and run_id
// are not covered, so collecting the findings of a run needs a scan. Fields 19 to 22 lie between
// or after lower-numbered ones: version has id 19 but sits at 176, between flags and child_count.
// A null version is replaced by 1 through kSurrOne.
extern const dbgripki DBGRIP_RID_HM_FINDING_kit[] = {
    {27, 0, "hmfdg_idkey", DBGRIS_KID_HMFDG_IDKEY_kfn, 0},
    {27, 1, "hmfdg_nameidkey", DBGRIS_KID_HMFDG_NAMEIDKEY_kfn, 0},
    {27, 2, "hmfdg_hashid", DBGRIS_KID_HMFDG_HASHID_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_HM_FINDING_rsobt[] = {RSEND};

// HM_RECOMMENDATION (rid 28): record 964 bytes.
extern const dbgripfi DBGRIP_RID_HM_RECOMMENDATION_fit[] = {
    F(28, 0, "recommendation_id", SEQ, 964, 8, 0, NS),
    F(28, 1, "fdg_id", SEQ, 964, 8, 8, NS),
    F(28, 2, "run_id", SEQ, 964, 8, 16, NS),
    F(28, 3, "name", TEXT, 964, 32, 24, 56),
    F(28, 4, "name_id", UB4, 964, 4, 60, NS),
    F(28, 5, "type", UB4, 964, 4, 64, NS),
    F(28, 6, "flags", UB4, 964, 4, 68, NS),
    F(28, 7, "rank", UB4, 964, 4, 72, NS),
    F(28, 8, "create_time", JTIM, 964, 20, 76, 96),
    F(28, 9, "end_time", JTIM, 964, 20, 100, 120),
    F(28, 10, "status", UB4, 964, 4, 148, NS),
    F(28, 11, "est_repair_time", UB4, 964, 4, 136, NS),
    F(28, 12, "act_repair_time", UB4, 964, 4, 140, NS),
    F(28, 13, "data_loss_time", UB4, 964, 4, 144, NS),
    F(28, 14, "msg_grpid", SEQ, 964, 8, 124, NS),
    F(28, 15, "num_msg", UB4, 964, 4, 132, NS),
    F(28, 16, "repair_script", BFILE, 964, 808, 152, 960),
    FEND,
};
// Keyed by its own id alone; the fdg_id and run_id columns point to the other HM relations but
// have no key. The status field is a case where id and offset part ways: it is field 10 at 148,
// behind the three time estimates that have ids 11 to 13.
extern const dbgripki DBGRIP_RID_HM_RECOMMENDATION_kit[] = {
    {28, 0, "hmrecommendation_idkey", DBGRIS_KID_HMRECOMMENDATION_IDKEY_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_HM_RECOMMENDATION_rsobt[] = {RSEND};

// HM_FDG_SET (rid 29): record 44 bytes.
extern const dbgripfi DBGRIP_RID_HM_FDG_SET_fit[] = {
    F(29, 0, "fdg_set_id", SEQ, 44, 8, 0, NS),
    F(29, 1, "fdg_id", SEQ, 44, 8, 8, NS),
    F(29, 2, "flags", UB4, 44, 4, 16, NS),
    F(29, 3, "create_time", JTIM, 44, 20, 20, 40),
    FEND,
};
// fdg_id isn't in the key, so the rows of one set share a key value, one row for each finding in
// it.
extern const dbgripki DBGRIP_RID_HM_FDG_SET_kit[] = {
    {29, 0, "hmfdgset_idkey", DBGRIS_KID_HMFDGSET_IDKEY_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_HM_FDG_SET_rsobt[] = {RSEND};

// HM_INFO (rid 30): record 568 bytes.
extern const dbgripfi DBGRIP_RID_HM_INFO_fit[] = {
    F(30, 0, "info_id", SEQ, 568, 8, 0, NS),
    F(30, 1, "name", TEXT, 568, 32, 8, 40),
    F(30, 2, "value", TEXT, 568, 513, 42, 556),
    F(30, 3, "type", UB4, 568, 4, 560, NS),
    F(30, 4, "flags", UB4, 568, 4, 564, NS),
    FEND,
};
// The key is over info_id. name is the more readable column but isn't indexed, so a lookup by name
// has to scan.
extern const dbgripki DBGRIP_RID_HM_INFO_kit[] = {
    {30, 0, "hminfo_idkey", DBGRIS_KID_HMINFO_IDKEY_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_HM_INFO_rsobt[] = {RSEND};

// HM_MESSAGE (rid 31): record 2608 bytes.
extern const dbgripfi DBGRIP_RID_HM_MESSAGE_fit[] = {
    F(31, 0, "objid", SEQ, 2608, 8, 0, NS),
    F(31, 1, "msgid", SEQ, 2608, 8, 8, NS),
    F(31, 2, "seqno", UB4, 2608, 4, 16, NS),
    F(31, 3, "flags", UB4, 2608, 4, 20, NS),
    F(31, 4, "msgno", UB4, 2608, 4, 24, NS),
    F(31, 5, "arg1", TEXT, 2608, 513, 28, 542),
    F(31, 6, "arg2", TEXT, 2608, 513, 544, 1058),
    F(31, 7, "arg3", TEXT, 2608, 513, 1060, 1574),
    F(31, 8, "arg4", TEXT, 2608, 513, 1576, 2090),
    F(31, 9, "arg5", TEXT, 2608, 513, 2092, 2606),
    FEND,
};
// The key finds messages by msgid. The five arguments lie 516 bytes apart: 513 bytes of text, one
// byte up to the even slot offset and two for the slot. From 28 this puts arg5 at 28 + 4 * 516 =
// 2092, its slot at 2606 and the end of the record at 2608.
extern const dbgripki DBGRIP_RID_HM_MESSAGE_kit[] = {
    {31, 0, "hmmessage_idkey", DBGRIS_KID_HMMESSAGE_IDKEY_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_HM_MESSAGE_rsobt[] = {RSEND};

// GXK_USER_ACTION_DEF (rid 32): record 896 bytes.
extern const dbgripfi DBGRIP_RID_GXK_USER_ACTION_DEF_fit[] = {
    F(32, 0, "action_name", TEXT, 896, 32, 0, 32),
    F(32, 1, "component_name", TEXT, 896, 32, 34, 66),
    F(32, 2, "driver", TEXT, 896, 32, 68, 100),
    F(32, 3, "command", TEXT, 896, 130, 102, 232),
    F(32, 4, "description", TEXT, 896, 130, 234, 364),
    F(32, 5, "detailed_description", TEXT, 896, 514, 366, 880),
    F(32, 6, "action_type", UB4, 896, 4, 884, NS),
    F(32, 7, "result_type", UB4, 896, 4, 888, NS),
    F(32, 8, "num_parameters", UB4, 896, 4, 892, NS),
    FEND,
};
// One row for each action name. num_parameters is stored here, while the parameters themselves are
// rows of the next relation under the same action_name.
extern const dbgripki DBGRIP_RID_GXK_USER_ACTION_DEF_kit[] = {
    {32, 0, "act_def_anamed", DBGRIS_KID_ACT_DEF_ANAMED_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_GXK_USER_ACTION_DEF_rsobt[] = {RSEND};

// GXK_USER_ACTION_PARAMETER_DEF (rid 33): record 468 bytes.
extern const dbgripfi DBGRIP_RID_GXK_USER_ACTION_PARAMETER_DEF_fit[] = {
    F(33, 0, "action_name", TEXT, 468, 32, 0, 32),
    F(33, 1, "parameter_name", TEXT, 468, 32, 34, 66),
    F(33, 2, "position", UB4, 468, 4, 68, NS),
    F(33, 3, "description", TEXT, 468, 130, 72, 202),
    F(33, 4, "default", TEXT, 468, 256, 208, 464),  // ends where its slot begins
    F(33, 5, "flags", UB4, 468, 4, 204, NS),
    FEND,
};
// Joined to the action definitions through action_name. In the record, flags has the last field id
// but lies at 204, before the 256-byte default at 208.
extern const dbgripki DBGRIP_RID_GXK_USER_ACTION_PARAMETER_DEF_kit[] = {
    {33, 0, "act_prm_def_aname_pos", DBGRIS_KID_ACT_PRM_DEF_ANAME_POS_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_GXK_USER_ACTION_PARAMETER_DEF_rsobt[] = {RSEND};

// GXK_USER_ACTION (rid 34): record 108 bytes.
extern const dbgripfi DBGRIP_RID_GXK_USER_ACTION_fit[] = {
    F(34, 0, "incident_id", SEQ, 108, 8, 0, NS),
    F(34, 1, "action_name", TEXT, 108, 32, 8, 40),
    F(34, 2, "invocation_id", UB4, 108, 4, 44, NS),
    F(34, 3, "status", UB4, 108, 4, 48, NS),
    F(34, 4, "action_source", UB4, 108, 4, 52, NS),
    F(34, 5, "invocation_time", JTIM, 108, 20, 60, 80),
    F(34, 6, "finish_time", JTIM, 108, 20, 84, 104),
    FEND,
};
// Finds the actions run for an incident. Bytes 56 to 59, between action_source and
// invocation_time, are not assigned to a field.
extern const dbgripki DBGRIP_RID_GXK_USER_ACTION_kit[] = {
    {34, 0, "act_iid_aname_invid", DBGRIS_KID_ACT_IID_ANAME_INVID_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_GXK_USER_ACTION_rsobt[] = {RSEND};

// GXK_USER_ACTION_PARAMETER (rid 35): record 348 bytes.
extern const dbgripfi DBGRIP_RID_GXK_USER_ACTION_PARAMETER_fit[] = {
    F(35, 0, "incident_id", SEQ, 348, 8, 0, NS),
    F(35, 1, "action_name", TEXT, 348, 32, 8, 40),
    F(35, 2, "parameter_name", TEXT, 348, 32, 48, 80),
    F(35, 3, "invocation_id", UB4, 348, 4, 44, NS),
    F(35, 4, "position", UB4, 348, 4, 84, NS),
    F(35, 5, "parameter_value", TEXT, 348, 256, 88, 344),  // ends where its slot begins
    FEND,
};
// The same column list as for GXK_USER_ACTION, so one incident_id finds the actions and their
// parameters. invocation_id, at 44 in both records, then ties a parameter to its action.
extern const dbgripki DBGRIP_RID_GXK_USER_ACTION_PARAMETER_kit[] = {
    {35, 0, "act_iid_aname_invid", DBGRIS_KID_ACT_IID_ANAME_INVID_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_GXK_USER_ACTION_PARAMETER_rsobt[] = {RSEND};

// GXK_USER_INCIDENT_TYPE (rid 36): record 166 bytes.
extern const dbgripfi DBGRIP_RID_GXK_USER_INCIDENT_TYPE_fit[] = {
    F(36, 0, "type_name", TEXT, 166, 32, 0, 32),
    F(36, 1, "description", TEXT, 166, 130, 34, 164),
    FEND,
};
// The record is 166 bytes, not a multiple of four: the slot of description is at 34 + 130 = 164
// and takes the last two bytes. An array of such records therefore doesn't keep four-byte
// alignment.
extern const dbgripki DBGRIP_RID_GXK_USER_INCIDENT_TYPE_kit[] = {
    {36, 0, "inc_type_named", DBGRIS_KID_INC_TYPE_NAMED_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_GXK_USER_INCIDENT_TYPE_rsobt[] = {RSEND};

// GXK_USER_INCIDENT_ACTION_MAP (rid 37): record 68 bytes.
extern const dbgripfi DBGRIP_RID_GXK_USER_INCIDENT_ACTION_MAP_fit[] = {
    F(37, 0, "type_name", TEXT, 68, 32, 0, 32),
    F(37, 1, "action_name", TEXT, 68, 32, 34, 66),
    FEND,
};
// Links an incident type to an action. type_name alone is the key, so several actions for one type
// share a key value, and finding the types that use an action means scanning.
extern const dbgripki DBGRIP_RID_GXK_USER_INCIDENT_ACTION_MAP_kit[] = {
    {37, 0, "inc_type_map_named", DBGRIS_KID_INC_TYPE_MAP_NAMED_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_GXK_USER_INCIDENT_ACTION_MAP_rsobt[] = {RSEND};

// ZMW_PACKAGE (rid 38): record 552 bytes.
extern const dbgripfi DBGRIP_RID_ZMW_PACKAGE_fit[] = {
    F(38, 0, "package_id", SEQ, 552, 8, 0, NS),
    F(38, 1, "flags", UB4, 552, 4, 8, NS),
    F(38, 2, "status", UB4, 552, 4, 12, NS),
    F(38, 3, "creation_time", JTIM, 552, 20, 16, 36),
    F(38, 4, "last_sequence", UB4, 552, 4, 40, NS),
    F(38, 5, "last_complete_sequence", UB4, 552, 4, 44, NS),
    F(38, 6, "problem_id", SEQ, 552, 8, 48, NS),
    F(38, 7, "name", TEXT, 552, 102, 56, 158),
    F(38, 8, "description", TEXT, 552, 302, 160, 462),
    F(38, 9, "correlation_level", UB4, 552, 4, 464, NS),
    F(38, 10, "driving_incident", UB8, 552, 8, 468, NS),
    F(38, 11, "begin_time", JTIM, 552, 20, 476, 496),
    F(38, 12, "end_time", JTIM, 552, 20, 500, 520),
    F(38, 13, "update_time", JTIM, 552, 20, 524, 544),
    F(38, 14, "last_base_sequence", UB4, 552, 4, 548, NS),
    FEND,
};
// Every other ZMW relation that stores a package_id uses it as the link to this key. problem_id
// and driving_incident are stored without keys of their own.
extern const dbgripki DBGRIP_RID_ZMW_PACKAGE_kit[] = {
    {38, 0, "pkg_pkgid", DBGRIS_KID_PKG_PKGID_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_ZMW_PACKAGE_rsobt[] = {RSEND};

// ZMW_PACKAGE_INCIDENT (rid 39): record 32 bytes.
extern const dbgripfi DBGRIP_RID_ZMW_PACKAGE_INCIDENT_fit[] = {
    F(39, 0, "package_id", SEQ, 32, 8, 0, NS),
    F(39, 1, "problem_id", SEQ, 32, 8, 8, NS),
    F(39, 2, "incident_id", SEQ, 32, 8, 16, NS),
    F(39, 3, "type", UB4, 32, 4, 24, NS),
    F(39, 4, "exclude", UB4, 32, 4, 28, NS),
    FEND,
};
// The views about packages and problems read this relation with the test type = 0 and exclude = 0,
// two columns outside the key. They are the last eight bytes of the record.
extern const dbgripki DBGRIP_RID_ZMW_PACKAGE_INCIDENT_kit[] = {
    {39, 0, "pkg_inc_pkgid", DBGRIS_KID_PKG_INC_PKGID_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_ZMW_PACKAGE_INCIDENT_rsobt[] = {RSEND};

// ZMW_PACKAGE_FILE (rid 40): record 24 bytes.
extern const dbgripfi DBGRIP_RID_ZMW_PACKAGE_FILE_fit[] = {
    F(40, 0, "package_id", SEQ, 24, 8, 0, NS),
    F(40, 1, "file_id", SEQ, 24, 8, 8, NS),
    F(40, 2, "last_sequence", UB4, 24, 4, 16, NS),
    F(40, 3, "exclude", UB4, 24, 4, 20, NS),
    FEND,
};
// Links packages to files by number. Names, sizes and origins of the files are not here;
// vzmw_pkg_file gets them by joining ZMW_FILE_METADATA on file_id.
extern const dbgripki DBGRIP_RID_ZMW_PACKAGE_FILE_kit[] = {
    {40, 0, "pkg_file_pkey", DBGRIS_KID_PKG_FILE_PKEY_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_ZMW_PACKAGE_FILE_rsobt[] = {RSEND};

// ZMW_FILE_METADATA (rid 41): record 836 bytes.
extern const dbgripfi DBGRIP_RID_ZMW_FILE_METADATA_fit[] = {
    F(41, 0, "file_id", SEQ, 836, 8, 0, NS),
    F(41, 1, "bfile", BFILE, 836, 808, 8, 816),
    F(41, 2, "source", UB4, 836, 4, 820, NS),
    F(41, 3, "flags", UB4, 836, 4, 824, NS),
    F(41, 4, "incident_id", SEQ, 836, 8, 828, NS),
    FEND,
};
// By file for the joins in the views, and by incident for finding the files an incident brought
// in. incident_id is at 828 in this record, while the public view of the same data declares it at
// 836, so the two records can't be exchanged.
extern const dbgripki DBGRIP_RID_ZMW_FILE_METADATA_kit[] = {
    {41, 0, "zmw_file_metadata_pkey", DBGRIS_KID_ZMW_FILE_METADATA_PKEY_kfn, 0},
    {41, 1, "zmw_file_metadata_ikey", DBGRIS_KID_ZMW_FILE_METADATA_IKEY_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_ZMW_FILE_METADATA_rsobt[] = {RSEND};

// ZMW_FILE_COPY_LOG (rid 42): record 1080 bytes.
extern const dbgripfi DBGRIP_RID_ZMW_FILE_COPY_LOG_fit[] = {
    F(42, 0, "file_id", SEQ, 1080, 8, 0, NS),
    F(42, 1, "operation", UB4, 1080, 4, 8, NS),
    F(42, 2, "operation_time", JTIM, 1080, 20, 12, 32),
    F(42, 3, "external_file", TEXT, 1080, 1026, 34, 1060),
    F(42, 4, "package_id", SEQ, 1080, 8, 1064, NS),
    F(42, 5, "incident_id", SEQ, 1080, 8, 1072, NS),
    FEND,
};
// Keyed by file and by package. incident_id is stored as well but has no key. external_file is a
// 1026-byte path in text form, not a BFILE, which is why vzmw_file_copy_log needs other functions
// for its size and time.
extern const dbgripki DBGRIP_RID_ZMW_FILE_COPY_LOG_kit[] = {
    {42, 0, "zmw_file_copy_log_pkey", DBGRIS_KID_ZMW_FILE_COPY_LOG_PKEY_kfn, 0},
    {42, 1, "zmw_file_copy_log_pkgid", DBGRIS_KID_ZMW_FILE_COPY_LOG_PKGID_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_ZMW_FILE_COPY_LOG_rsobt[] = {RSEND};

// ZMW_PACKAGE_HISTORY (rid 43): record 1104 bytes.
extern const dbgripfi DBGRIP_RID_ZMW_PACKAGE_HISTORY_fit[] = {
    F(43, 0, "package_id", SEQ, 1104, 8, 0, NS),
    F(43, 1, "sequence", UB4, 1104, 4, 8, NS),
    F(43, 2, "mode", UB4, 1104, 4, 12, NS),
    F(43, 3, "status", UB4, 1104, 4, 16, NS),
    F(43, 4, "archive_time", JTIM, 1104, 20, 20, 40),
    F(43, 5, "upload_time", JTIM, 1104, 20, 44, 64),
    F(43, 6, "physical_file", TEXT, 1104, 1026, 66, 1092),
    F(43, 7, "base_sequence", UB4, 1104, 4, 1096, NS),
    F(43, 8, "flags", UB4, 1104, 4, 1100, NS),
    FEND,
};
// All sequences of a package share this key value; sequence has to be compared separately to pick
// one. The last four bytes of the record, flags at 1100, bring it to 1104 bytes, the point at
// which the view vzmw_package_history adds its file size.
extern const dbgripki DBGRIP_RID_ZMW_PACKAGE_HISTORY_kit[] = {
    {43, 0, "pkg_hist_pkgid", DBGRIS_KID_PKG_HIST_PKGID_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_ZMW_PACKAGE_HISTORY_rsobt[] = {RSEND};

// ZMW_PACKAGE_UNPACK_HISTORY (rid 44): record 48 bytes.
extern const dbgripfi DBGRIP_RID_ZMW_PACKAGE_UNPACK_HISTORY_fit[] = {
    F(44, 0, "package_id", SEQ, 48, 8, 0, NS),
    F(44, 1, "sequence", UB4, 48, 4, 8, NS),
    F(44, 2, "mode", UB4, 48, 4, 12, NS),
    F(44, 3, "archive_time", JTIM, 48, 20, 16, 36),
    F(44, 4, "force", UB4, 48, 4, 40, NS),
    F(44, 5, "flags", UB4, 48, 4, 44, NS),
    FEND,
};
// As for the package history, the key stops at the package and leaves sequence out. The catalogue
// entry's flags value is 0x8000, without the 0x0002 that the neighbouring ZMW relations have.
extern const dbgripki DBGRIP_RID_ZMW_PACKAGE_UNPACK_HISTORY_kit[] = {
    {44, 0, "pkg_unpack_hist_pkgid", DBGRIS_KID_PKG_UNPACK_HIST_PKGID_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_ZMW_PACKAGE_UNPACK_HISTORY_rsobt[] = {RSEND};

// ZMW_REMOTE_PACKAGE (rid 45): record 612 bytes.
extern const dbgripfi DBGRIP_RID_ZMW_REMOTE_PACKAGE_fit[] = {
    F(45, 0, "package_id", SEQ, 612, 8, 0, NS),
    F(45, 1, "correlated_id", SEQ, 612, 8, 8, NS),
    F(45, 2, "remote_home", TEXT, 612, 444, 16, 460),  // ends where its slot begins
    F(45, 3, "remote_target", TEXT, 612, 72, 462, 534),
    F(45, 4, "target_type", TEXT, 612, 72, 536, 608),
    FEND,
};
// Can be searched by the local package id or by the correlated one; both are SEQ values, at 0 and
// 8.
extern const dbgripki DBGRIP_RID_ZMW_REMOTE_PACKAGE_kit[] = {
    {45, 0, "remote_pkg_pkgid", DBGRIS_KID_REMOTE_PKG_PKGID_kfn, 0},
    {45, 1, "remote_pkg_corrid", DBGRIS_KID_REMOTE_PKG_CORRID_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_ZMW_REMOTE_PACKAGE_rsobt[] = {RSEND};

// ZMW_CONFIGURATION (rid 46): record 264 bytes.
extern const dbgripfi DBGRIP_RID_ZMW_CONFIGURATION_fit[] = {
    F(46, 0, "parameter_id", UB4, 264, 4, 0, NS),
    F(46, 1, "unit", UB4, 264, 4, 4, NS),
    F(46, 2, "value", UB4, 264, 4, 8, NS),
    F(46, 3, "default_value", UB4, 264, 4, 12, NS),
    F(46, 4, "name", TEXT, 264, 32, 16, 48),  // ends where its slot begins
    F(46, 5, "description", TEXT, 264, 200, 50, 250),  // ends where its slot begins
    F(46, 6, "minimum", UB4, 264, 4, 252, NS),
    F(46, 7, "maximum", UB4, 264, 4, 256, NS),
    F(46, 8, "flags", UB4, 264, 4, 260, NS),
    FEND,
};
// A parameter can be found by number or by name. parameter_id is a four-byte UB4 here, unlike the
// eight-byte SEQ ids that most keys use, so a caller has to supply a value of the right width.
extern const dbgripki DBGRIP_RID_ZMW_CONFIGURATION_kit[] = {
    {46, 0, "conf_prmid", DBGRIS_KID_CONF_PRMID_kfn, 0},
    {46, 1, "conf_name", DBGRIS_KID_CONF_NAME_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_ZMW_CONFIGURATION_rsobt[] = {RSEND};

// INC_METER_SUMMARY (rid 47): record 124 bytes.
extern const dbgripfi DBGRIP_RID_INC_METER_SUMMARY_fit[] = {
    F(47, 0, "summary_id", SEQ, 124, 8, 0, NS),
    F(47, 1, "severity_index", UB4, 124, 4, 8, NS),
    F(47, 2, "critical_incidents", UB4, 124, 4, 12, NS),
    F(47, 3, "warning_incidents", UB4, 124, 4, 16, NS),
    F(47, 4, "num_incidents_lasthour", UB4, 124, 4, 20, NS),
    F(47, 5, "flags", UB4, 124, 4, 24, NS),
    F(47, 6, "create_time", JTIM, 124, 20, 28, 48),
    F(47, 7, "oldest_transient_inc_ctime", JTIM, 124, 20, 52, 72),
    F(47, 8, "oldest_persistent_inc_ctime", JTIM, 124, 20, 76, 96),
    F(47, 9, "latest_inc_ctime", JTIM, 124, 20, 100, 120),
    FEND,
};
// Without a key. Each of the four times takes 24 bytes: 20 of data, two for the slot and two to
// get back to a multiple of four, as in 28, 52, 76 and 100.
extern const dbgripki DBGRIP_RID_INC_METER_SUMMARY_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_INC_METER_SUMMARY_rsobt[] = {RSEND};

// INC_METER_INFO (rid 48): record 64 bytes.
extern const dbgripfi DBGRIP_RID_INC_METER_INFO_fit[] = {
    F(48, 0, "incident_id", SEQ, 64, 8, 0, NS),
    F(48, 1, "flags", UB4, 64, 4, 20, NS),
    F(48, 2, "create_time", JTIM, 64, 20, 24, 44),
    F(48, 3, "impact1", UB4, 64, 4, 48, NS),
    F(48, 4, "impact2", UB4, 64, 4, 52, NS),
    F(48, 5, "impact3", UB4, 64, 4, 56, NS),
    F(48, 6, "impact4", UB4, 64, 4, 60, NS),
    F(48, 7, "problem_id", SEQ, 64, 8, 8, NS),
    F(48, 8, "severity", UB4, 64, 4, 16, NS),
    FEND,
};
// By incident for single rows and by problem for the totals that v_inc_meter_info_problem builds.
// problem_id and severity have the last field ids but lie at 8 and 16, ahead of flags at 20.
extern const dbgripki DBGRIP_RID_INC_METER_INFO_kit[] = {
    {48, 0, "incmeter_info_idkey", DBGRIS_KID_INCMETER_INFO_IDKEY_kfn, 0},
    {48, 1, "incmeter_info_prob_idkey", DBGRIS_KID_INCMETER_INFO_PROB_IDKEY_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_INC_METER_INFO_rsobt[] = {RSEND};

// INC_METER_CONFIG (rid 49): record 72 bytes.
extern const dbgripfi DBGRIP_RID_INC_METER_CONFIG_fit[] = {
    F(49, 0, "cfg_id", UB4, 72, 4, 0, NS),
    F(49, 1, "transient_incident_life_time", UB4, 72, 4, 4, NS),
    F(49, 2, "flags", UB4, 72, 4, 8, NS),
    F(49, 3, "critical_factor", UB4, 72, 4, 12, NS),
    F(49, 4, "warning_factor", UB4, 72, 4, 16, NS),
    F(49, 5, "weight_factor", SB4, 72, 4, 20, NS),
    F(49, 6, "modification_time", JTIM, 72, 20, 24, 44),
    F(49, 7, "product_startup_time", JTIM, 72, 20, 48, 68),
    FEND,
};
// No key. weight_factor is the one SB4 field in the catalogue, and the reason fixed_len has to
// know that type; read as unsigned, a negative weight would turn into a very large one.
extern const dbgripki DBGRIP_RID_INC_METER_CONFIG_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_INC_METER_CONFIG_rsobt[] = {RSEND};

// INC_METER_IMPT_DEF (rid 50): record 668 bytes.
extern const dbgripfi DBGRIP_RID_INC_METER_IMPT_DEF_fit[] = {
    F(50, 0, "impact_id", UB4, 668, 4, 0, NS),
    F(50, 1, "impact_name", TEXT, 668, 129, 4, 134),
    F(50, 2, "impact_scope", UB4, 668, 4, 136, NS),
    F(50, 3, "impact_severity", UB4, 668, 4, 140, NS),
    F(50, 4, "impact_desc", TEXT, 668, 513, 144, 658),
    F(50, 5, "impact_flags", UB8, 668, 8, 660, NS),
    FEND,
};
// impact_id is a UB4, the same type as the impact fields of the incident and problem relations.
// impact_flags is an eight-byte value at 660 and so lies on a four-byte boundary only.
extern const dbgripki DBGRIP_RID_INC_METER_IMPT_DEF_kit[] = {
    {50, 0, "incmeter_impt_idkey", DBGRIS_KID_INCMETER_IMPT_IDKEY_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_INC_METER_IMPT_DEF_rsobt[] = {RSEND};

// INC_METER_PK_IMPTS (rid 51): record 576 bytes.
extern const dbgripfi DBGRIP_RID_INC_METER_PK_IMPTS_fit[] = {
    F(51, 0, "problem_key", TEXT, 576, 551, 0, 552),
    F(51, 1, "impact1", UB4, 576, 4, 556, NS),
    F(51, 2, "impact2", UB4, 576, 4, 560, NS),
    F(51, 3, "impact3", UB4, 576, 4, 564, NS),
    F(51, 4, "impact4", UB4, 576, 4, 568, NS),
    F(51, 5, "flags", UB4, 576, 4, 572, NS),
    FEND,
};
// Keyed by the problem's text and not by a number. The column is 551 bytes, the same width as
// problem_key in PROBLEM, and the two must stay equal for a key taken from one to fit the other.
extern const dbgripki DBGRIP_RID_INC_METER_PK_IMPTS_kit[] = {
    {51, 0, "incmeter_probkey_key", DBGRIS_KID_INCMETER_PROBKEY_KEY_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_INC_METER_PK_IMPTS_rsobt[] = {RSEND};

// dir_ext (rid 52): record 2768 bytes.
extern const dbgripfi DBGRIP_RID_DIR_EXT_fit[] = {
    F(52, 0, "Physical_Path", TEXT, 2768, 446, 0, 446),
    F(52, 1, "Logical_Path", TEXT, 2768, 446, 448, 894),
    F(52, 2, "Physical_Filename", TEXT, 2768, 70, 896, 966),
    F(52, 3, "Logical_Filename", TEXT, 2768, 70, 968, 1038),
    F(52, 4, "Type", UB4, 2768, 4, 1040, NS),
    F(52, 5, "Level", UB4, 2768, 4, 1092, NS),
    F(52, 6, "Creation_Timestamp", JTIM, 2768, 20, 1044, 1064, 0, kSurrTim, 20),
    F(52, 7, "Modification_Timestamp", JTIM, 2768, 20, 1068, 1088, 0, kSurrTim, 20),
    F(52, 8, "Root_Dir", TEXT, 2768, 446, 1096, 1542),
    FEND,
};
// The key is over Root_Dir, the last field. Rows come from the callback dbgrxde_dir_ext named in
// the catalogue entry. That symbol is declared weak, so the program links without it, and the
// entry then holds a null pointer, just like an entry that has no callback.
extern const dbgripki DBGRIP_RID_DIR_EXT_kit[] = {
    {52, 0, "root_key", DBGRIS_KID_ROOT_KEY_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_DIR_EXT_rsobt[] = {RSEND};

// alert_ext (rid 53): record 4352 bytes.
extern const dbgripfi DBGRIP_RID_ALERT_EXT_fit[] = {
    F(53, 0, "Originating_TimeStamp", JTIM, 4352, 20, 0, 20),
    F(53, 1, "Normalized_TimeStamp", JTIM, 4352, 20, 24, 44),
    F(53, 2, "Organization_Id", TEXT, 4352, 66, 46, 112),
    F(53, 3, "Component_Id", TEXT, 4352, 66, 114, 180),
    F(53, 4, "Host_Id", TEXT, 4352, 66, 182, 248),
    F(53, 5, "Host_Address", TEXT, 4352, 48, 250, 298),
    F(53, 6, "Message_Type", UB4, 4352, 4, 300, NS),
    F(53, 7, "Message_Level", UB4, 4352, 4, 304, NS),
    F(53, 8, "Message_Id", TEXT, 4352, 66, 308, 374),
    F(53, 9, "Message_Group", TEXT, 4352, 66, 376, 442),
    F(53, 10, "Client_Id", TEXT, 4352, 66, 3452, 3518),
    F(53, 11, "Module_Id", TEXT, 4352, 66, 3520, 3586),
    F(53, 12, "Process_Id", TEXT, 4352, 34, 3588, 3622),
    F(53, 13, "Thread_Id", TEXT, 4352, 66, 3624, 3690),
    F(53, 14, "User_Id", TEXT, 4352, 66, 3760, 3826),
    F(53, 15, "Instance_Id", TEXT, 4352, 66, 3692, 3758),
    F(53, 16, "Detailed_Location", TEXT, 4352, 162, 3024, 3186),
    F(53, 17, "UpStream_Comp_Id", TEXT, 4352, 102, 2564, 2666),
    F(53, 18, "DownStream_Comp_Id", TEXT, 4352, 102, 2668, 2770),
    F(53, 19, "Execution_Context_Id", TEXT, 4352, 102, 2772, 2874),
    F(53, 20, "Execution_Context_Sequence", UB4, 4352, 4, 2876, NS),
    F(53, 21, "Error_Instance_ID", UB4, 4352, 4, 2880, NS),
    F(53, 22, "Error_Instance_Sequence", UB4, 4352, 4, 2884, NS),
    F(53, 23, "Message_Text", TEXT, 4352, 2050, 444, 2494),
    F(53, 24, "Message_Arguments", TEXT, 4352, 130, 2892, 3022),
    F(53, 25, "Supplemental_Attributes", TEXT, 4352, 130, 3320, 3450),
    F(53, 26, "Supplemental_Details", TEXT, 4352, 130, 3188, 3318),
    F(53, 27, "Partition", UB4, 4352, 4, 3828, NS),
    F(53, 28, "Record_Id", UB4, 4352, 4, 3832, NS),
    F(53, 29, "Filename", TEXT, 4352, 514, 3836, 4350),
    F(53, 30, "Problem_Key", TEXT, 4352, 66, 2496, 2562),
    F(53, 31, "Version", UB4, 4352, 4, 2888, NS),
    FEND,
};
// The rows come from the weak callback dbgrxae_alert_ext. Field ids and offsets are far apart
// here: Message_Text is field 23 at 444, while Client_Id is field 10 at 3452. User_Id and
// Instance_Id have their places the other way round from their ids, at 3760 and 3692.
extern const dbgripki DBGRIP_RID_ALERT_EXT_kit[] = {
    {53, 0, "record_key", DBGRIS_KID_RECORD_KEY_kfn, 0},
    {53, 1, "tiimestamp_key", DBGRIS_KID_TIIMESTAMP_KEY_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_ALERT_EXT_rsobt[] = {RSEND};

// dual (rid 54): record 4 bytes.
extern const dbgripfi DBGRIP_RID_DUAL_fit[] = {
    F(54, 0, "DUMMY", TEXT, 4, 2, 0, NS),
    FEND,
};
// Keyless, with rows from the weak callback dbgrxd_dual. DUMMY is the one relation field of type
// TEXT that has no slot, so code that handles text must check for NS before it uses the slot
// offset.
extern const dbgripki DBGRIP_RID_DUAL_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_DUAL_rsobt[] = {RSEND};

// relmd_ext (rid 55): record 100 bytes.
extern const dbgripfi DBGRIP_RID_RELMD_EXT_fit[] = {
    F(55, 0, "relation_id", UB4, 100, 4, 0, NS),
    F(55, 1, "relation_name", TEXT, 100, 65, 4, 70),
    F(55, 2, "flag", UB4, 100, 4, 72, NS),
    F(55, 3, "current_version", UB4, 100, 4, 76, NS),
    F(55, 4, "lowest_version", UB4, 100, 4, 80, NS),
    F(55, 5, "field_count", UB4, 100, 4, 84, NS),
    F(55, 6, "estimate", UB4, 100, 4, 88, NS),
    F(55, 7, "objid", UB4, 100, 4, 92, NS),
    FEND,
};
// The relation through which the catalogue can be queried like other data; vshowcatview selects
// from it. Rows come from a callback, dbgriprmdx_relmd_ext_cb, and there is no key, so a search
// for one relation goes through all the rows.
extern const dbgripki DBGRIP_RID_RELMD_EXT_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_RELMD_EXT_rsobt[] = {RSEND};

// ZJ_USER_ACTIVITY (rid 56): record 380 bytes.
extern const dbgripfi DBGRIP_RID_ZJ_USER_ACTIVITY_fit[] = {
    F(56, 0, "activity_id", SEQ, 380, 8, 0, NS),
    F(56, 1, "activity_type", UB4, 380, 4, 8, NS),
    F(56, 2, "parent_type", UB4, 380, 4, 12, NS),
    F(56, 3, "parent_id", SEQ, 380, 8, 16, NS),
    F(56, 4, "detail", TEXT, 380, 201, 24, 226),
    F(56, 5, "user_name", TEXT, 380, 41, 228, 270),
    F(56, 6, "job_id", TEXT, 380, 81, 272, 354),
    F(56, 7, "time_entered", JTIM, 380, 20, 356, 376),
    FEND,
};
// The view vzj_user_actlog reads this relation by parent_type and activity_type, which have no
// key. detail is 201 bytes wide, the width that vproblem declares for its detail column; they
// should change together.
extern const dbgripki DBGRIP_RID_ZJ_USER_ACTIVITY_kit[] = {
    {56, 0, "zjuactlog_aidkey", DBGRIS_KID_ZJUACTLOG_AIDKEY_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_ZJ_USER_ACTIVITY_rsobt[] = {RSEND};

// ZJ_DIAG_JOB (rid 57): record 1836 bytes.
extern const dbgripfi DBGRIP_RID_ZJ_DIAG_JOB_fit[] = {
    F(57, 0, "job_seq", SEQ, 1836, 8, 0, NS),
    F(57, 1, "job_id", TEXT, 1836, 81, 8, 90),
    F(57, 2, "execution_id", TEXT, 1836, 71, 92, 164),
    F(57, 3, "job_name", TEXT, 1836, 71, 166, 238),
    F(57, 4, "job_description", TEXT, 1836, 257, 240, 498),
    F(57, 5, "command_line", TEXT, 1836, 257, 500, 758),
    F(57, 6, "user_name", TEXT, 1836, 41, 760, 802),
    F(57, 7, "status", UB4, 1836, 4, 804, NS),
    F(57, 8, "output", TEXT, 1836, 1025, 808, 1834),
    FEND,
};
// The key is over the text job_id, although job_seq is the numeric id at the start of the record.
// job_id is 81 bytes, as in ZJ_USER_ACTIVITY.
extern const dbgripki DBGRIP_RID_ZJ_DIAG_JOB_kit[] = {
    {57, 0, "zjdiagjob_jidkey", DBGRIS_KID_ZJ_DIAG_JOB_ZJDIAGJOB_JIDKEY_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_ZJ_DIAG_JOB_rsobt[] = {RSEND};

// ZJ_TARGET_INFO (rid 58): record 1852 bytes.
extern const dbgripfi DBGRIP_RID_ZJ_TARGET_INFO_fit[] = {
    F(58, 0, "targetinfo_id", SEQ, 1852, 8, 0, NS),
    F(58, 1, "composite_target_name", TEXT, 1852, 257, 8, 266),
    F(58, 2, "composite_target_type", TEXT, 1852, 71, 268, 340),
    F(58, 3, "composite_target_guid", TEXT, 1852, 71, 342, 414),
    F(58, 4, "member_target_name", TEXT, 1852, 257, 416, 674),
    F(58, 5, "member_target_type", TEXT, 1852, 71, 676, 748),
    F(58, 6, "member_target_guid", TEXT, 1852, 71, 750, 822),
    F(58, 7, "member_target_zjd_url", TEXT, 1852, 1025, 824, 1850),
    FEND,
};
// Shares its key name with ZJ_DIAG_JOB but is over targetinfo_id. A search for a key by name alone
// would find the other relation's key first.
extern const dbgripki DBGRIP_RID_ZJ_TARGET_INFO_kit[] = {
    {58, 0, "zjdiagjob_jidkey", DBGRIS_KID_ZJ_TARGET_INFO_ZJDIAGJOB_JIDKEY_kfn, 0},
    KEND,
};
extern const dbgriprsob DBGRIP_RID_ZJ_TARGET_INFO_rsobt[] = {RSEND};

// hms_xaction (rid 59): record 3572 bytes.
extern const dbgripfi DBGRIP_RID_HMS_XACTION_fit[] = {
    F(59, 0, "flags", UB4, 3572, 4, 3112, NS),
    FEND,
};
// A single field is described, flags at 3112 in a record of 3572 bytes. The rest of the record is
// private to its owner, so the record size can't be worked out from the field table.
extern const dbgripki DBGRIP_RID_HMS_XACTION_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_HMS_XACTION_rsobt[] = {RSEND};

// vshowincb (rid 60): the caller's record, 24112 bytes: a show context
// that begins with an incident handle (its INCIDENT and PROBLEM images).
extern const dbgripfi DBGRIP_RID_VSHOWINCB_fit[] = {
    V("incident_id", 24112, 8, 688, NS),
    V("create_time", 24112, 20, 704, 724),
    V("problem_key", 24112, 551, 3440, 3992),
    FEND,
};
// The offsets above are those of whole embedded records. create_time is at 704 with its slot at
// 724, which is 688 plus the 16 and 36 it has in INCIDENT. problem_key is at 3440 with its slot at
// 3992, which is 3352 plus the 88 and 640 it has in PROBLEM. A change to either relation's layout
// must be carried over here by hand.
extern const dbgripki DBGRIP_RID_VSHOWINCB_kit[] = {KEND};
// Views have no row sources here either. What a view reads is stated by the from clause of its
// text, which its catalogue entry points at.
extern const dbgriprsob DBGRIP_RID_VSHOWINCB_rsobt[] = {RSEND};

// No layout is declared for this view, which serves as an inner step of vshowincb. The field table
// is still present with its end row so that the entry's pointer is valid. Among the view entries,
// the bit 0x2000 is set in the flags where the field table declares fields and clear where it is
// empty, as here with 0x900E; a layout added to a view has to keep the two in step.
extern const dbgripfi DBGRIP_RID_VSHOWINCB_I_fit[] = {FEND};
// Views have no keys of their own in this catalogue. Their conditions name columns of the
// relations below them, and the keys are defined there.
extern const dbgripki DBGRIP_RID_VSHOWINCB_I_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VSHOWINCB_I_rsobt[] = {RSEND};

// An inner view with no declared record; v_nfcinc joins it to get the number of files for each
// incident.
extern const dbgripfi DBGRIP_RID_V_INCFCOUNT_fit[] = {FEND};
extern const dbgripki DBGRIP_RID_V_INCFCOUNT_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_V_INCFCOUNT_rsobt[] = {RSEND};

// No declared record either. Its rows go on to vshowincb_i and from there to vshowincb, the first
// view of this chain that has a layout.
extern const dbgripfi DBGRIP_RID_V_NFCINC_fit[] = {FEND};
extern const dbgripki DBGRIP_RID_V_NFCINC_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_V_NFCINC_rsobt[] = {RSEND};

// vshowcatview (rid 64): the caller's record, 100 bytes.
extern const dbgripfi DBGRIP_RID_VSHOWCATVIEW_fit[] = {
    V("relation_id", 100, 4, 0, NS),
    V("relation_name", 100, 65, 4, 70),
    V("flag", 100, 4, 72, NS),
    V("field_count", 100, 4, 84, NS),
    FEND,
};
// The offsets and the record size are those of relmd_ext: 0, 4, 72 and 84 in 100 bytes. The
// columns in between, such as current_version at 76, are left out but keep their space.
extern const dbgripki DBGRIP_RID_VSHOWCATVIEW_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VSHOWCATVIEW_rsobt[] = {RSEND};

// vincident (rid 65): the caller's record, 1508 bytes.
extern const dbgripfi DBGRIP_RID_VINCIDENT_fit[] = {
    V("incident_id", 1508, 8, 0, NS),
    V("problem_id", 1508, 8, 8, NS),
    V("create_time", 1508, 20, 16, 36),
    V("close_time", 1508, 20, 40, 60),
    V("status", 1508, 4, 64, NS),
    V("flags", 1508, 4, 68, NS),
    V("flood_controlled", 1508, 4, 72, NS),
    V("error_facility", 1508, 11, 76, NS),
    V("error_number", 1508, 4, 92, NS),
    V("error_arg1", 1508, 65, 98, 96),
    V("error_arg2", 1508, 65, 166, 164),
    V("error_arg3", 1508, 65, 234, 232),
    V("error_arg4", 1508, 65, 302, 300),
    V("error_arg5", 1508, 65, 370, 368),
    V("error_arg6", 1508, 65, 438, 436),
    V("error_arg7", 1508, 65, 506, 504),
    V("error_arg8", 1508, 65, 574, 572),
    V("signalling_component", 1508, 65, 980, 1046),
    V("signalling_subcomponent", 1508, 65, 1048, 1114),
    V("suspect_component", 1508, 65, 1116, 1182),
    V("suspect_subcomponent", 1508, 65, 1184, 1250),
    V("ecid", 1508, 65, 1252, 1318),
    V("impact", 1508, 4, 1320, NS),
    V("impact_str", 1508, 129, 1324, 1454),
    V("status_str", 1508, 32, 1456, 1488),
    V("active_status", 1508, 4, 1492, NS),
    V("error_arg9", 1508, 65, 642, 640),
    V("error_arg10", 1508, 65, 710, 708),
    V("error_arg11", 1508, 65, 778, 776),
    V("error_arg12", 1508, 65, 846, 844),
    FEND,
};
// The first 1324 bytes follow INCIDENT, so a caller can treat the start of the record as an
// incident. The computed columns come behind it: impact_str at 1324, status_str at 1456 and
// active_status at 1492. One difference in the common part is that error_facility is declared
// without a slot here, while the relation has one at 88.
extern const dbgripki DBGRIP_RID_VINCIDENT_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VINCIDENT_rsobt[] = {RSEND};

// Declared public in its text but without a record layout, so there are no stated offsets for its
// columns. Its entry has 0x910E, without the 0x2000 bit that goes with a layout.
extern const dbgripfi DBGRIP_RID_VINC_METER_INFO_fit[] = {FEND};
extern const dbgripki DBGRIP_RID_VINC_METER_INFO_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VINC_METER_INFO_rsobt[] = {RSEND};

// vzmw_file_metadata (rid 67): the caller's record, 844 bytes.
extern const dbgripfi DBGRIP_RID_VZMW_FILE_METADATA_fit[] = {
    V("file_id", 844, 8, 0, NS),
    V("bfile", 844, 808, 8, 816),
    V("source", 844, 4, 820, NS),
    V("flags", 844, 4, 824, NS),
    V("incident_id", 844, 8, 836, NS),
    FEND,
};
// The record follows ZMW_FILE_METADATA up to flags at 824, but incident_id is at 836 instead of
// 828. Bytes 828 to 835 are unassigned, and the record is eight bytes longer, 844 instead of 836.
extern const dbgripki DBGRIP_RID_VZMW_FILE_METADATA_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VZMW_FILE_METADATA_rsobt[] = {RSEND};

// vzmw_pkg_file (rid 68): the caller's record, 1496 bytes.
extern const dbgripfi DBGRIP_RID_VZMW_PKG_FILE_fit[] = {
    V("package_id", 1496, 8, 0, NS),
    V("incident_id", 1496, 8, 1488, NS),
    V("file_id", 1496, 8, 8, NS),
    V("last_sequence", 1496, 4, 16, NS),
    V("exclude", 1496, 4, 20, NS),
    V("file_id_md", 1496, 8, 24, NS),
    V("bfile", 1496, 808, 32, 840),
    V("bfile_str", 1496, 513, 860, 1374),
    V("source", 1496, 4, 844, NS),
    V("flags", 1496, 4, 848, NS),
    V("file_size", 1496, 8, 1376, NS),
    V("file_timestamp", 1496, 101, 1384, 1486),
    FEND,
};
// The record is three parts in a row. First comes the 24-byte ZMW_PACKAGE_FILE record, then the
// 836-byte ZMW_FILE_METADATA record at 24, which explains bfile at 24 + 8 = 32 and source at 24 +
// 820 = 844. The computed columns begin at 24 + 836 = 860 with bfile_str. incident_id doesn't use
// its place in the second part but has one of its own at 1488.
extern const dbgripki DBGRIP_RID_VZMW_PKG_FILE_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VZMW_PKG_FILE_rsobt[] = {RSEND};

// vzmw_package_file (rid 69): the caller's record, 1496 bytes.
extern const dbgripfi DBGRIP_RID_VZMW_PACKAGE_FILE_fit[] = {
    V("package_id", 1496, 8, 0, NS),
    V("file_id", 1496, 8, 8, NS),
    V("last_sequence", 1496, 4, 16, NS),
    V("exclude", 1496, 4, 20, NS),
    V("bfile", 1496, 513, 860, 1374),
    V("source", 1496, 4, 844, NS),
    V("flags", 1496, 4, 848, NS),
    V("file_size", 1496, 8, 1376, NS),
    V("file_timestamp", 1496, 101, 1384, 1486),
    FEND,
};
// Uses the same 1496-byte record as vzmw_pkg_file, but the name bfile means something else. Here
// it is the 513-byte string at 860, because the view selects bfile_str into a column called bfile;
// in vzmw_pkg_file it is the 808-byte BFILE at 32.
extern const dbgripki DBGRIP_RID_VZMW_PACKAGE_FILE_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VZMW_PACKAGE_FILE_rsobt[] = {RSEND};

// vzmw_package_history (rid 70): the caller's record, 1112 bytes.
extern const dbgripfi DBGRIP_RID_VZMW_PACKAGE_HISTORY_fit[] = {
    V("package_id", 1112, 8, 0, NS),
    V("sequence", 1112, 4, 8, NS),
    V("mode", 1112, 4, 12, NS),
    V("status", 1112, 4, 16, NS),
    V("archive_time", 1112, 20, 20, 40),
    V("upload_time", 1112, 20, 44, 64),
    V("physical_file", 1112, 1026, 66, 1092),
    V("file_size", 1112, 8, 1104, NS),
    V("base_sequence", 1112, 4, 1096, NS),
    V("flags", 1112, 4, 1100, NS),
    FEND,
};
// The first 1104 bytes are the ZMW_PACKAGE_HISTORY record, and file_size follows directly at 1104.
// In the column order it comes before base_sequence and flags, so the order of the rows again
// doesn't follow the offsets.
extern const dbgripki DBGRIP_RID_VZMW_PACKAGE_HISTORY_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VZMW_PACKAGE_HISTORY_rsobt[] = {RSEND};

// Without a declared record, although the view has thirteen columns; the column names in its text
// are the one description of its rows given here.
extern const dbgripfi DBGRIP_RID_VZMW_FILE_COPY_LOG_fit[] = {FEND};
extern const dbgripki DBGRIP_RID_VZMW_FILE_COPY_LOG_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VZMW_FILE_COPY_LOG_rsobt[] = {RSEND};

// vzmw_package_size (rid 72): the caller's record, 972 bytes.
extern const dbgripfi DBGRIP_RID_VZMW_PACKAGE_SIZE_fit[] = {
    V("package_id", 972, 8, 0, NS),
    V("full_size", 972, 8, 32, NS),
    FEND,
};
// Uses the 972-byte record of vzmw_package_incident_detail, with package_id at 0 and full_size at
// 32 in both, so the same structure can receive either view. Here full_size is a total for the
// package and there it belongs to one incident.
extern const dbgripki DBGRIP_RID_VZMW_PACKAGE_SIZE_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VZMW_PACKAGE_SIZE_rsobt[] = {RSEND};

// The inner half of vzmw_package_incident_detail. The outer view copies its columns and adds
// full_size, and the record layout is declared there.
extern const dbgripfi DBGRIP_RID_VZMW_PACKAGE_INCIDENT_DETAIL1_fit[] = {FEND};
extern const dbgripki DBGRIP_RID_VZMW_PACKAGE_INCIDENT_DETAIL1_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VZMW_PACKAGE_INCIDENT_DETAIL1_rsobt[] = {RSEND};

// vzmw_package_incident_detail (rid 74): the caller's record, 972 bytes.
extern const dbgripfi DBGRIP_RID_VZMW_PACKAGE_INCIDENT_DETAIL_fit[] = {
    V("package_id", 972, 8, 0, NS),
    V("problem_id", 972, 8, 8, NS),
    V("incident_id", 972, 8, 16, NS),
    V("type", 972, 4, 24, NS),
    V("exclude", 972, 4, 28, NS),
    V("full_size", 972, 8, 32, NS),
    V("incremental_size", 972, 8, 40, NS),
    V("create_time", 972, 20, 48, 68),
    V("error_facility", 972, 11, 70, 82),
    V("error_number", 972, 4, 84, NS),
    V("error_arg1", 972, 65, 90, 88),
    V("error_arg2", 972, 65, 158, 156),
    V("error_arg3", 972, 65, 226, 224),
    V("error_arg4", 972, 65, 294, 292),
    V("error_arg5", 972, 65, 362, 360),
    V("error_arg6", 972, 65, 430, 428),
    V("error_arg7", 972, 65, 498, 496),
    V("error_arg8", 972, 65, 566, 564),
    V("error_arg9", 972, 65, 634, 632),
    V("error_arg10", 972, 65, 702, 700),
    V("error_arg11", 972, 65, 770, 768),
    V("error_arg12", 972, 65, 838, 836),
    FEND,
};
// The record starts with the 32 bytes of ZMW_PACKAGE_INCIDENT, followed by the two sizes and then
// the incident columns. Those columns don't have their INCIDENT offsets: error_arg1 is at 90 here
// and at 98 there. The step of 68 bytes is the same, which puts error_arg12 at 90 + 11 * 68 = 838.
extern const dbgripki DBGRIP_RID_VZMW_PACKAGE_INCIDENT_DETAIL_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VZMW_PACKAGE_INCIDENT_DETAIL_rsobt[] = {RSEND};

// vincident_file (rid 75): the caller's record, 940 bytes.
extern const dbgripfi DBGRIP_RID_VINCIDENT_FILE_fit[] = {
    V("incident_id", 940, 8, 0, NS),
    V("owner_id", 940, 4, 8, NS),
    V("bfile", 940, 808, 16, 824),
    V("flags", 940, 4, 12, NS),
    V("file_size", 940, 8, 828, NS),
    V("file_timestamp", 940, 101, 836, 938),
    FEND,
};
// An INCIDENT_FILE record of 828 bytes with two computed columns behind it, the size at 828 and
// the time as a 101-byte text at 836.
extern const dbgripki DBGRIP_RID_VINCIDENT_FILE_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VINCIDENT_FILE_rsobt[] = {RSEND};

// Inner view; vproblem_int joins it for the number of incidents of each problem.
extern const dbgripfi DBGRIP_RID_V_INCCOUNT_fit[] = {FEND};
extern const dbgripki DBGRIP_RID_V_INCCOUNT_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_V_INCCOUNT_rsobt[] = {RSEND};

// First of two counting steps for packages. Its rows are one for each problem and package, and
// v_zmwprbcnt counts those.
extern const dbgripfi DBGRIP_RID_V_ZMWPRBCNT1_fit[] = {FEND};
extern const dbgripki DBGRIP_RID_V_ZMWPRBCNT1_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_V_ZMWPRBCNT1_rsobt[] = {RSEND};

// Second counting step, joined by vproblem2 to give package_cnt.
extern const dbgripfi DBGRIP_RID_V_ZMWPRBCNT_fit[] = {FEND};
extern const dbgripki DBGRIP_RID_V_ZMWPRBCNT_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_V_ZMWPRBCNT_rsobt[] = {RSEND};

// The innermost of the views that build up vproblem. Each layer adds a column or a group of
// columns to the one below, and the record is declared once, at the outermost.
extern const dbgripfi DBGRIP_RID_VPROBLEM_LASTINC_fit[] = {FEND};
extern const dbgripki DBGRIP_RID_VPROBLEM_LASTINC_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VPROBLEM_LASTINC_rsobt[] = {RSEND};

extern const dbgripfi DBGRIP_RID_VPROBLEM_INT_fit[] = {FEND};
extern const dbgripki DBGRIP_RID_VPROBLEM_INT_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VPROBLEM_INT_rsobt[] = {RSEND};

// Inner view over the activity relation; vzj_user_actlog1 reads it and leaves one row for each
// parent.
extern const dbgripfi DBGRIP_RID_VZJ_USER_ACTLOG_fit[] = {FEND};
extern const dbgripki DBGRIP_RID_VZJ_USER_ACTLOG_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VZJ_USER_ACTLOG_rsobt[] = {RSEND};

extern const dbgripfi DBGRIP_RID_VZJ_USER_ACTLOG1_fit[] = {FEND};
extern const dbgripki DBGRIP_RID_VZJ_USER_ACTLOG1_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VZJ_USER_ACTLOG1_rsobt[] = {RSEND};

extern const dbgripfi DBGRIP_RID_VPROBLEM1_fit[] = {FEND};
extern const dbgripki DBGRIP_RID_VPROBLEM1_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VPROBLEM1_rsobt[] = {RSEND};

extern const dbgripfi DBGRIP_RID_VPROBLEM2_fit[] = {FEND};
extern const dbgripki DBGRIP_RID_VPROBLEM2_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VPROBLEM2_rsobt[] = {RSEND};

// Inner view that counts meter rows for each problem; vproblem turns the count into active_status.
extern const dbgripfi DBGRIP_RID_V_INC_METER_INFO_PROBLEM_fit[] = {FEND};
extern const dbgripki DBGRIP_RID_V_INC_METER_INFO_PROBLEM_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_V_INC_METER_INFO_PROBLEM_rsobt[] = {RSEND};

// vproblem (rid 86): the caller's record, 1700 bytes.
extern const dbgripfi DBGRIP_RID_VPROBLEM_fit[] = {
    V("problem_id", 1700, 8, 0, NS),
    V("problem_key", 1700, 551, 88, 640),
    V("first_incident", 1700, 8, 8, NS),
    V("firstinc_time", 1700, 20, 16, 36),
    V("last_incident", 1700, 8, 40, NS),
    V("lastinc_time", 1700, 20, 48, 68),
    V("impact1", 1700, 4, 72, NS),
    V("impact2", 1700, 4, 76, NS),
    V("impact3", 1700, 4, 80, NS),
    V("impact4", 1700, 4, 84, NS),
    V("service_request", 1700, 65, 642, 708),
    V("bug_number", 1700, 65, 710, 776),
    V("impact_str1", 1700, 129, 784, 914),
    V("impact_str2", 1700, 129, 916, 1046),
    V("impact_str3", 1700, 129, 1048, 1178),
    V("impact_str4", 1700, 129, 1180, 1310),
    V("source", 1700, 4, 1312, NS),
    V("last_incident_impact", 1700, 129, 1316, 1446),
    V("advisor", 1700, 33, 1448, 1482),
    V("flood_controlled", 1700, 4, 1484, NS),
    V("incident_cnt", 1700, 4, 780, NS),
    V("detail", 1700, 201, 1488, 1690),
    V("package_cnt", 1700, 4, 1692, NS),
    V("active_status", 1700, 4, 1696, NS),
    FEND,
};
// The first 780 bytes are the PROBLEM record, and incident_cnt follows directly at 780 even though
// it is the twenty-first column. The four impact strings lie 132 bytes apart, so impact_str4 is at
// 784 + 3 * 132 = 1180. New columns must go behind active_status at 1696, or the callers'
// structure and this table no longer agree.
extern const dbgripki DBGRIP_RID_VPROBLEM_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VPROBLEM_rsobt[] = {RSEND};

// Gives each incident the start and end of its time bucket, as input for vproblem_bucket.
extern const dbgripfi DBGRIP_RID_VPROBLEM_BUCKET1_fit[] = {FEND};
extern const dbgripki DBGRIP_RID_VPROBLEM_BUCKET1_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VPROBLEM_BUCKET1_rsobt[] = {RSEND};

// Counts the incidents in each bucket. The layout is declared by vproblem_bucket_count, which adds
// the problem's text key.
extern const dbgripfi DBGRIP_RID_VPROBLEM_BUCKET_fit[] = {FEND};
extern const dbgripki DBGRIP_RID_VPROBLEM_BUCKET_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VPROBLEM_BUCKET_rsobt[] = {RSEND};

// vproblem_bucket_count (rid 89): the caller's record, 624 bytes.
extern const dbgripfi DBGRIP_RID_VPROBLEM_BUCKET_COUNT_fit[] = {
    V("problem_id", 624, 8, 8, NS),
    V("problem_key", 624, 551, 16, 568),
    V("start_time", 624, 20, 572, 592),
    V("end_time", 624, 20, 596, 616),
    V("count", 624, 4, 620, NS),
    FEND,
};
// The first declared field is at 8; bytes 0 to 7 of the record are not assigned to a column. After
// that each part follows with its slot: problem_key ends at 567 with its slot at 568, and
// start_time begins at 572.
extern const dbgripki DBGRIP_RID_VPROBLEM_BUCKET_COUNT_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VPROBLEM_BUCKET_COUNT_rsobt[] = {RSEND};

// vhm_run (rid 90): the caller's record, 1028 bytes.
extern const dbgripfi DBGRIP_RID_VHM_RUN_fit[] = {
    V("run_id", 1028, 8, 0, NS),
    V("run_name", 1028, 32, 8, 40),
    V("check_name", 1028, 32, 42, 74),
    V("name_id", 1028, 4, 76, NS),
    V("mode", 1028, 4, 80, NS),
    V("start_time", 1028, 20, 84, 104),
    V("resume_time", 1028, 20, 108, 128),
    V("end_time", 1028, 20, 132, 152),
    V("modified_time", 1028, 20, 156, 176),
    V("timeout", 1028, 4, 180, NS),
    V("flags", 1028, 4, 184, NS),
    V("status", 1028, 4, 188, NS),
    V("src_incident_id", 1028, 8, 192, NS),
    V("num_incidents", 1028, 4, 200, NS),
    V("err_number", 1028, 4, 204, NS),
    V("report_file", 1028, 808, 208, 1016),
    V("problem_id", 1028, 8, 1020, NS),
    FEND,
};
// The same 1028 bytes as HM_RUN, with problem_id in the eight bytes from 1020 that the relation
// leaves free. A field added to HM_RUN at its end would collide with it.
extern const dbgripki DBGRIP_RID_VHM_RUN_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VHM_RUN_rsobt[] = {RSEND};

// diagv_incident (rid 91): the caller's record, 1508 bytes.
extern const dbgripfi DBGRIP_RID_DIAGV_INCIDENT_fit[] = {
    V("incident_id", 1508, 8, 0, NS),
    V("problem_id", 1508, 8, 8, NS),
    V("create_time", 1508, 20, 16, 36),
    V("close_time", 1508, 20, 40, 60),
    V("status", 1508, 4, 64, NS),
    V("flags", 1508, 4, 68, NS),
    V("flood_controlled", 1508, 4, 72, NS),
    V("error_facility", 1508, 11, 76, NS),
    V("error_number", 1508, 4, 92, NS),
    V("error_arg1", 1508, 65, 98, 96),
    V("error_arg2", 1508, 65, 166, 164),
    V("error_arg3", 1508, 65, 234, 232),
    V("error_arg4", 1508, 65, 302, 300),
    V("error_arg5", 1508, 65, 370, 368),
    V("error_arg6", 1508, 65, 438, 436),
    V("error_arg7", 1508, 65, 506, 504),
    V("error_arg8", 1508, 65, 574, 572),
    V("signalling_component", 1508, 65, 980, 1046),
    V("signalling_subcomponent", 1508, 65, 1048, 1114),
    V("suspect_component", 1508, 65, 1116, 1182),
    V("suspect_subcomponent", 1508, 65, 1184, 1250),
    V("ecid", 1508, 65, 1252, 1318),
    V("impact", 1508, 4, 1320, NS),
    V("impact_str", 1508, 129, 1324, 1454),
    V("status_str", 1508, 32, 1456, 1488),
    V("flood_control_str", 1508, 10, 1496, 1506),
    V("error_arg9", 1508, 65, 642, 640),
    V("error_arg10", 1508, 65, 710, 708),
    V("error_arg11", 1508, 65, 778, 776),
    V("error_arg12", 1508, 65, 846, 844),
    FEND,
};
// Shares the record size of 1508 with vincident, and the common columns are at the same places.
// The two differ in one column each: vincident has active_status at 1492, this view has
// flood_control_str at 1496. They don't overlap, so one structure can serve both, but a reader
// must know which of the two members was filled.
extern const dbgripki DBGRIP_RID_DIAGV_INCIDENT_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_DIAGV_INCIDENT_rsobt[] = {RSEND};

// Inner view that reduces the package's incidents to its problems; vzmw_package_main_problem adds
// the key text.
extern const dbgripfi DBGRIP_RID_VZMW_PACKAGE_MAIN_INT_fit[] = {FEND};
extern const dbgripki DBGRIP_RID_VZMW_PACKAGE_MAIN_INT_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VZMW_PACKAGE_MAIN_INT_rsobt[] = {RSEND};

// vzmw_package_main_problem (rid 93): the caller's record, 572 bytes.
extern const dbgripfi DBGRIP_RID_VZMW_PACKAGE_MAIN_PROBLEM_fit[] = {
    V("package_id", 572, 8, 0, NS),
    V("problem_id", 572, 8, 8, NS),
    V("problem_key", 572, 551, 16, 568),
    FEND,
};
// The problem key ends at 16 + 551 = 567 and has its slot at 568, and two more bytes after the
// slot bring the record to 572.
extern const dbgripki DBGRIP_RID_VZMW_PACKAGE_MAIN_PROBLEM_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VZMW_PACKAGE_MAIN_PROBLEM_rsobt[] = {RSEND};

// v_actinc (rid 94): the caller's record, 1324 bytes.
extern const dbgripfi DBGRIP_RID_V_ACTINC_fit[] = {
    V("incident_id", 1324, 8, 0, NS),
    V("problem_id", 1324, 8, 8, NS),
    V("status", 1324, 4, 64, NS),
    FEND,
};
// Three columns at their INCIDENT offsets in a record of the full 1324 bytes. The other incident
// fields have space in it, but this view doesn't fill them.
extern const dbgripki DBGRIP_RID_V_ACTINC_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_V_ACTINC_rsobt[] = {RSEND};

// v_actprob (rid 95): the caller's record, 12 bytes.
extern const dbgripfi DBGRIP_RID_V_ACTPROB_fit[] = {
    V("problem_id", 12, 8, 0, NS),
    V("inc_count", 12, 4, 8, NS),
    FEND,
};
// A compact record of its own, 8 + 4 bytes, and not the layout of a relation. An array of these
// has a problem_id every 12 bytes, so every second one is off an eight-byte boundary.
extern const dbgripki DBGRIP_RID_V_ACTPROB_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_V_ACTPROB_rsobt[] = {RSEND};

// v_swperrcount (rid 96): the caller's record, 248 bytes.
extern const dbgripfi DBGRIP_RID_V_SWPERRCOUNT_fit[] = {
    V("incident_id", 248, 8, 0, NS),
    V("error_cnt", 248, 4, 244, NS),
    FEND,
};
// The record is as long as SWEEPERR's, 248 bytes. error_cnt takes the last four, from 244,
// directly behind the slot of description at 242, so it overwrites no relation field.
extern const dbgripki DBGRIP_RID_V_SWPERRCOUNT_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_V_SWPERRCOUNT_rsobt[] = {RSEND};

// Public by its text but without a declared record, like vinc_meter_info. It reads
// vnot_exist_incident, which has the next rid; a view may refer to one that comes later in the
// catalogue.
extern const dbgripfi DBGRIP_RID_VZMW_PKG_INCIDENT_CANDIDATE_fit[] = {FEND};
extern const dbgripki DBGRIP_RID_VZMW_PKG_INCIDENT_CANDIDATE_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VZMW_PKG_INCIDENT_CANDIDATE_rsobt[] = {RSEND};

extern const dbgripfi DBGRIP_RID_VNOT_EXIST_INCIDENT_fit[] = {FEND};
extern const dbgripki DBGRIP_RID_VNOT_EXIST_INCIDENT_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VNOT_EXIST_INCIDENT_rsobt[] = {RSEND};

// The text of this view uses a join hint, and no other view here selects from it.
extern const dbgripfi DBGRIP_RID_VTEST_EXISTS_fit[] = {FEND};
extern const dbgripki DBGRIP_RID_VTEST_EXISTS_kit[] = {KEND};
extern const dbgriprsob DBGRIP_RID_VTEST_EXISTS_rsobt[] = {RSEND};

}  // extern "C"

namespace {

// View texts, exactly as parsed (runs of blanks included).
const char kText60[] =  // vshowincb
    "create or replace public view vshowincb                 (incident_id, create_time, "
    "problem_key)                       as select incident_id, create_time,    "
    "nvl(vshowincb_i.problem_key, 'Unknown Problem key: **[missing PID]')                   "
    "from vshowincb_i                   group by incident_id order by incident_id dsc          "
    "         -hint 'disable_group_by_check'";
// The (+) on the problem side makes an outer join: an incident without a matching PROBLEM row
// stays in the result with a null problem_key, and the nvl in vshowincb then puts its fixed
// message there. As for editing, adjacent string literals are joined with nothing between them, so
// a blank needed at a line break must stand inside one of the two quotes.
const char kText61[] =  // vshowincb_i
    "create or replace view                vshowincb_i (incident_id, create_time, problem_key) "
    "                 as select v_nfcinc.incident_id, v_nfcinc.create_time,                    "
    "        problem.problem_key                     from v_nfcinc, problem                  "
    "where 'v_nfcinc.problem_id = problem.problem_id(+)'                  order by "
    "v_nfcinc.problem_id dsc";
// rowcnt gives the number of rows in each group. Columns are matched to the names in the header by
// position, so rowcnt becomes fcount here: an incident with three INCIDENT_FILE rows gives one row
// with fcount 3. An incident without files has no row at all, and the reader of this view must
// allow for that.
const char kText62[] =  // v_incfcount
    "create or replace view                v_incfcount (incident_id, fcount)                  "
    "as select incident_id, rowcnt from incident_file                  group by incident_id "
    "order by incident_id dsc";
// The outer join keeps incidents that have no files. An incident passes the filter when
// flood_controlled is not 1, or when one of the two &= tests on flags, with 4 and with 8, holds.
// The inner brackets matter: they make the join condition apply to all three alternatives. Without
// them an or could let through pairs of rows that don't belong together.
const char kText63[] =  // v_nfcinc
    "create or replace view v_nfcinc                  (incident_id, problem_id, create_time, "
    "fcount) as select incident.incident_id, incident.problem_id, incident.create_time,        "
    "   v_incfcount.fcount   from incident, v_incfcount where 'incident.incident_id = "
    "v_incfcount.incident_id(+)   and  (   incident.flood_controlled != 1        or "
    "incident.flags &=4 or incident.flags &= 8)' order by incident.incident_id dsc";
// toupper evens out the mixed spelling in the catalogue, where some names are in capitals and
// others in small letters, so vproblem is shown as VPROBLEM. The filter tests flag against 256, or
// 0x0100, a bit that the entries of vincident and vproblem have and those of inner views such as
// v_inccount don't.
const char kText64[] =  // vshowcatview
    "create or replace public view vshowcatview        (relation_id, relation_name, flag, "
    "field_count) as select relation_id, toupper(relation_name), flag, field_count   from "
    "relmd_ext where 'flag &= 256' order by relation_name";
// decode takes pairs of value and result with a default at the end: status 3 gives tracking, and a
// value outside 0 to 7 gives illegal_status. status can stand without a relation name because
// INC_METER_INFO has no such column, whereas flags, create_time and problem_id occur in both and
// have to be qualified. The outer join keeps an incident that has no meter row, so the
// active-status function must be able to cope with a missing flags value.
const char kText65[] =  // vincident
    "create or replace public view vincident     (incident_id, problem_id, create_time, "
    "close_time, status, flags,    flood_controlled, error_facility, error_number, error_arg1, "
    "error_arg2,    error_arg3, error_arg4, error_arg5, error_arg6, error_arg7, error_arg8,    "
    "signalling_component, signalling_subcomponent, suspect_component,    "
    "suspect_subcomponent, ecid, impact, impact_str, status_str,    active_status, error_arg9, "
    "error_arg10, error_arg11, error_arg12) as select incident.incident_id, "
    "incident.problem_id, incident.create_time,           incident.close_time, "
    "incident.status, incident.flags,           incident.flood_controlled, "
    "incident.error_facility,           incident.error_number, incident.error_arg1, "
    "incident.error_arg2,           incident.error_arg3, incident.error_arg4, "
    "incident.error_arg5,           incident.error_arg6, incident.error_arg7, "
    "incident.error_arg8,           incident.signalling_component, "
    "incident.signalling_subcomponent,           incident.suspect_component, "
    "incident.suspect_subcomponent,           incident.ecid, incident.impact,           "
    "dbgrimvpv_proj_vinc_impact_cbf(incident.impact),           decode(status, 0, 'empty', 1, "
    "'collecting', 2, 'ready',                  3, 'tracking', 4, 'closed', 5, 'data_removed', "
    "                 6, 'purged', 7, 'incomplete', 'illegal_status'),           "
    "dbgrimvas_active_status_cbf(inc_meter_info.flags),           incident.error_arg9, "
    "incident.error_arg10, incident.error_arg11,           incident.error_arg12   from "
    "incident, inc_meter_info where 'incident.incident_id = inc_meter_info.incident_id(+)'";
// The same function is applied to each of the four impact numbers to give its text. Its name
// starts with dbgrigvpv, while the incident and problem views call one that starts with dbgrimvpv,
// so the two are separate symbols and must both be known where the views are evaluated.
const char kText66[] =  // vinc_meter_info
    "create or replace public view vinc_meter_info                           (incident_id, "
    "flags, create_time, impact1, impact2, impact3, impact4,    problem_id, severity, "
    "impact_str1, impact_str2, impact_str3,    impact_str4) as select incident_id, flags, "
    "create_time, impact1, impact2, impact3,           impact4, problem_id, severity,          "
    " dbgrigvpv_proj_vinc_impact_cbf(impact1),           "
    "dbgrigvpv_proj_vinc_impact_cbf(impact2),           "
    "dbgrigvpv_proj_vinc_impact_cbf(impact3),           "
    "dbgrigvpv_proj_vinc_impact_cbf(impact4) from inc_meter_info";
// A plain projection without a join, filter or computed column. What it adds is a public name and
// a record layout of its own.
const char kText67[] =  // vzmw_file_metadata
    "create or replace public view vzmw_file_metadata        (file_id, bfile, source, flags, "
    "incident_id) as select file_id, bfile, source, flags, incident_id from zmw_file_metadata";
// An inner join, so a package file without metadata doesn't appear. file_id is selected from both
// sides, the second time as file_id_md. Three functions take the same bfile and give its name as
// text, its size and its time, so these describe the file when the view is read and are not stored
// values. vzmw_package_file and vzmw_package_size are both built on this view.
const char kText68[] =  // vzmw_pkg_file
    "create or replace view vzmw_pkg_file                                    (package_id, "
    "incident_id, file_id, last_sequence, exclude, file_id_md,    bfile, bfile_str, source, "
    "flags, file_size, file_timestamp) as select zmw_package_file.package_id, "
    "zmw_file_metadata.incident_id,           zmw_package_file.file_id, "
    "zmw_package_file.last_sequence,           zmw_package_file.exclude, "
    "zmw_file_metadata.file_id,           zmw_file_metadata.bfile,           "
    "dbgpmVIPFBfileStrCbf(zmw_file_metadata.bfile),           zmw_file_metadata.source, "
    "zmw_file_metadata.flags,           dbgpmVIPFBfileSzCbf(zmw_file_metadata.bfile),          "
    " dbgpmVIPFBfileTsCbf(zmw_file_metadata.bfile) from zmw_file_metadata, zmw_package_file "
    "where 'zmw_file_metadata.file_id = zmw_package_file.file_id'";
// Selects bfile_str under the column name bfile, so that users of the public view get text.
// incident_id, file_id_md and the raw bfile of the inner view are left out. As names are matched
// by position, the two lists must stay in the same order.
const char kText69[] =  // vzmw_package_file
    "create or replace public view vzmw_package_file                       (package_id, "
    "file_id, last_sequence, exclude, bfile, source, flags,    file_size, file_timestamp) as "
    "select package_id, file_id, last_sequence, exclude, bfile_str, source,           flags, "
    "file_size, file_timestamp from vzmw_pkg_file";
// file_size isn't stored in the relation; the function works it out from physical_file for each
// row. Since the other columns are copied as they are, this is the one column whose value can
// change while the history row stays the same.
const char kText70[] =  // vzmw_package_history
    "create or replace public view vzmw_package_history                (package_id, sequence, "
    "mode, status, archive_time, upload_time,    physical_file, file_size, base_sequence, "
    "flags) as select package_id, sequence, mode, status, archive_time, upload_time,           "
    "physical_file,           dbgpmVPHFSPackageHistoryFileSizeCbf(physical_file),           "
    "base_sequence, flags from zmw_package_history";
// Reports size and time twice so that the original and the copy can be compared. The _md pair
// comes from the bfile in the metadata and the _copy pair from external_file. Different functions
// are needed because one takes a BFILE and the other a text path. The inner join drops log entries
// whose file has no metadata row.
const char kText71[] =  // vzmw_file_copy_log
    "create or replace view vzmw_file_copy_log                         (file_id, operation, "
    "operation_time, external_file, package_id,    incident_id, bfile, source, flags, "
    "file_size_md, file_timestamp_md,    file_size_copy, file_timestamp_copy) as select "
    "zmw_file_copy_log.file_id, zmw_file_copy_log.operation,           "
    "zmw_file_copy_log.operation_time, zmw_file_copy_log.external_file,           "
    "zmw_file_copy_log.package_id, zmw_file_copy_log.incident_id,           "
    "zmw_file_metadata.bfile, zmw_file_metadata.source,           zmw_file_metadata.flags,     "
    "      dbgpmVIPFBfileSzCbf(zmw_file_metadata.bfile),           "
    "dbgpmVIPFBfileTsCbf(zmw_file_metadata.bfile),           "
    "dbgpmVIPFFileSzCbf(zmw_file_copy_log.external_file),           "
    "dbgpmVIPFFileTsCbf(zmw_file_copy_log.external_file) from zmw_file_copy_log, "
    "zmw_file_metadata where 'zmw_file_copy_log.file_id = zmw_file_metadata.file_id'";
// Adds up file_size over the files of a package: two files of 100 and 250 bytes give 350. There is
// no filter, so files with exclude set count as well. The sizes come from the size function in
// vzmw_pkg_file, so each query of this view looks up every file of the package again.
const char kText72[] =  // vzmw_package_size
    "create or replace public view vzmw_package_size        (package_id, full_size) as select "
    "package_id, sum(file_size) from vzmw_pkg_file group by package_id";
// Each size column is computed by the function of its own name.
const char kText73[] =  // vzmw_package_incident_detail1
    "create or replace public view vzmw_package_incident_detail1        (package_id, "
    "problem_id, incident_id, type, exclude,    incremental_size, create_time, error_facility, "
    "error_number,    error_arg1, error_arg2, error_arg3, error_arg4, error_arg5,    "
    "error_arg6, error_arg7, error_arg8, error_arg9, error_arg10,    error_arg11, error_arg12) "
    "as select zmw_package_incident.package_id, zmw_package_incident.problem_id,           "
    "zmw_package_incident.incident_id, zmw_package_incident.type,           "
    "zmw_package_incident.exclude,           dbgpmISIncrementalSzDetailCbf(zmw_package_incident.incide"
    "nt_id, zmw_package_incident.package_id),           incident.create_time, "
    "incident.error_facility,           incident.error_number, incident.error_arg1, "
    "incident.error_arg2,           incident.error_arg3, incident.error_arg4, "
    "incident.error_arg5,           incident.error_arg6, incident.error_arg7, "
    "incident.error_arg8,           incident.error_arg9, incident.error_arg10, "
    "incident.error_arg11,           incident.error_arg12 from zmw_package_incident, incident "
    "where 'zmw_package_incident.incident_id = incident.incident_id'";
// Adds full_size to the rows of vzmw_package_incident_detail1 and passes everything else through,
// including the incremental_size worked out there. The function takes the incident first and the
// package second, the same order as the one in the inner view. A column added to one of the two
// views has to be added to the other's lists as well.
const char kText74[] =  // vzmw_package_incident_detail
    "create or replace public view vzmw_package_incident_detail        (package_id, "
    "problem_id, incident_id, type, exclude, full_size,    incremental_size, create_time, "
    "error_facility, error_number,    error_arg1, error_arg2, error_arg3, error_arg4, "
    "error_arg5,    error_arg6, error_arg7, error_arg8, error_arg9, error_arg10,    "
    "error_arg11, error_arg12) as select vzmw_package_incident_detail1.package_id,           "
    "vzmw_package_incident_detail1.problem_id,           "
    "vzmw_package_incident_detail1.incident_id,           vzmw_package_incident_detail1.type,  "
    "         vzmw_package_incident_detail1.exclude,           "
    "dbgpmFSFullSzDetailCbf(vzmw_package_incident_detail1.incident_id, "
    "vzmw_package_incident_detail1.package_id),           "
    "vzmw_package_incident_detail1.incremental_size,           "
    "vzmw_package_incident_detail1.create_time,           "
    "vzmw_package_incident_detail1.error_facility,           "
    "vzmw_package_incident_detail1.error_number,           "
    "vzmw_package_incident_detail1.error_arg1,           "
    "vzmw_package_incident_detail1.error_arg2,           "
    "vzmw_package_incident_detail1.error_arg3,           "
    "vzmw_package_incident_detail1.error_arg4,           "
    "vzmw_package_incident_detail1.error_arg5,           "
    "vzmw_package_incident_detail1.error_arg6,           "
    "vzmw_package_incident_detail1.error_arg7,           "
    "vzmw_package_incident_detail1.error_arg8,           "
    "vzmw_package_incident_detail1.error_arg9,           "
    "vzmw_package_incident_detail1.error_arg10,           "
    "vzmw_package_incident_detail1.error_arg11,           "
    "vzmw_package_incident_detail1.error_arg12  from vzmw_package_incident_detail1";
// Two functions give the size and time of each file from its bfile. There is no join, so a file
// row appears even when its incident row is gone.
const char kText75[] =  // vincident_file
    "create or replace public view vincident_file                       (incident_id, "
    "owner_id, bfile, flags, file_size, file_timestamp) as select incident_id, owner_id, "
    "bfile, flags,           dbgrimvif_sz_cbf(bfile),           dbgrimvif_ts_cbf(bfile) from "
    "incident_file";
// One row for each problem_id that occurs in INCIDENT, with the number of its incidents. A problem
// without incidents gets no row rather than a row with 0.
const char kText76[] =  // v_inccount
    "create or replace view v_inccount    (problem_id, incident_cnt) as select problem_id, "
    "rowcnt from incident group by problem_id";
// Grouping by problem and package together brings several incidents of a problem in one package
// down to one row. The count itself is not what matters here; the number of rows is, and
// v_zmwprbcnt counts them. Rows count just when type and exclude are both 0.
const char kText77[] =  // v_zmwprbcnt1
    "create or replace view v_zmwprbcnt1    (problem_id, package_cnt) as select problem_id, "
    "rowcnt from zmw_package_incident group by problem_id, package_id having 'type = 0 and "
    "exclude = 0'";
// Counts the rows of v_zmwprbcnt1 and so gives the number of different packages. If problem 7 has
// three incidents in package 1 and one in package 2, the inner view has two rows for it and the
// result is 2. Counting ZMW_PACKAGE_INCIDENT directly would give 4.
const char kText78[] =  // v_zmwprbcnt
    "create or replace view v_zmwprbcnt    (problem_id, package_cnt) as select problem_id, "
    "rowcnt from v_zmwprbcnt1 group by problem_id";
// The second join condition, last_incident = incident_id, picks one incident for each problem;
// without it a problem would appear once for every incident. That incident supplies source,
// last_incident_impact, advisor and flood_controlled. The join is an inner one, so a problem whose
// last incident is no longer in INCIDENT is missing from this view, and with it from every view
// built on top, up to vproblem.
const char kText79[] =  // vproblem_lastinc
    "create or replace view vproblem_lastinc                                 (problem_id, "
    "problem_key, first_incident, firstinc_time, last_incident,    lastinc_time, impact1, "
    "impact2, impact3, impact4, service_request,    bug_number, impact_str1, impact_str2, "
    "impact_str3, impact_str4,    source, last_incident_impact, advisor, flood_controlled) as "
    "select problem.problem_id, problem.problem_key, problem.first_incident,           "
    "problem.firstinc_time, problem.last_incident,           problem.lastinc_time, "
    "problem.impact1, problem.impact2,           problem.impact3, problem.impact4, "
    "problem.service_request,           problem.bug_number,           "
    "dbgrimvpv_proj_vinc_impact_cbf(problem.impact1),           "
    "dbgrimvpv_proj_vinc_impact_cbf(problem.impact2),           "
    "dbgrimvpv_proj_vinc_impact_cbf(problem.impact3),           "
    "dbgrimvpv_proj_vinc_impact_cbf(problem.impact4),           "
    "dbgrims_source_cbf(incident.flags),           "
    "dbgrimvpv_proj_vinc_impact_cbf(incident.impact),           "
    "dbgrima_advisor_cbf(incident.incident_id),           incident.flood_controlled from "
    "problem, incident where 'problem.problem_id = incident.problem_id and "
    "problem.last_incident = incident.incident_id'";
// Adds incident_cnt. An inner join is enough here and loses nothing: vproblem_lastinc lists a
// problem only if it has a matching incident, and then v_inccount has a row for it too. The later
// layers use outer joins because their counterparts may be missing.
const char kText80[] =  // vproblem_int
    "create or replace view vproblem_int                                     (problem_id, "
    "problem_key, first_incident, firstinc_time, last_incident,    lastinc_time, impact1, "
    "impact2, impact3, impact4, service_request,    bug_number, impact_str1, impact_str2, "
    "impact_str3, impact_str4,    source, last_incident_impact, advisor, flood_controlled,    "
    "incident_cnt) as select vproblem_lastinc.problem_id,           "
    "vproblem_lastinc.problem_key,           vproblem_lastinc.first_incident,           "
    "vproblem_lastinc.firstinc_time,           vproblem_lastinc.last_incident,           "
    "vproblem_lastinc.lastinc_time,           vproblem_lastinc.impact1,           "
    "vproblem_lastinc.impact2,           vproblem_lastinc.impact3,           "
    "vproblem_lastinc.impact4,           vproblem_lastinc.service_request,           "
    "vproblem_lastinc.bug_number,           vproblem_lastinc.impact_str1,           "
    "vproblem_lastinc.impact_str2,           vproblem_lastinc.impact_str3,           "
    "vproblem_lastinc.impact_str4,           vproblem_lastinc.source,           "
    "vproblem_lastinc.last_incident_impact,           vproblem_lastinc.advisor,           "
    "vproblem_lastinc.flood_controlled,           v_inccount.incident_cnt from "
    "vproblem_lastinc, v_inccount where 'vproblem_lastinc.problem_id = v_inccount.problem_id'";
// Takes the activities with type 0 and parent type 0, newest first. parent_id and detail are
// neither grouped nor aggregated, which is why the text carries the hint that turns the group-by
// check off. Removing the hint would put the statement under that check.
const char kText81[] =  // vzj_user_actlog
    "create or replace view vzj_user_actlog    (parent_id, detail) as select parent_id, detail "
    "from zj_user_activity order by time_entered dsc group by time_entered having "
    "'activity_type = 0 and parent_type = 0' -hint 'disable_group_by_check'";
// Groups the rows of vzj_user_actlog by parent_id so that each parent has one row. This matters
// for vproblem1: with several rows for a parent, its join would repeat the problem. detail is
// outside the grouping, so this text needs the same hint.
const char kText82[] =  // vzj_user_actlog1
    "create or replace view vzj_user_actlog1    (parent_id, detail) as select parent_id, "
    "detail from vzj_user_actlog order by parent_id dsc group by parent_id -hint "
    "'disable_group_by_check'";
// Adds detail by matching the activity's parent_id to problem_id. The outer join keeps problems
// for which no activity was recorded; their detail is null.
const char kText83[] =  // vproblem1
    "create or replace view vproblem1                                        (problem_id, "
    "problem_key, first_incident, firstinc_time, last_incident,    lastinc_time, impact1, "
    "impact2, impact3, impact4, service_request,    bug_number, impact_str1, impact_str2, "
    "impact_str3, impact_str4,    source, last_incident_impact, advisor, flood_controlled,    "
    "incident_cnt, detail) as select vproblem_int.problem_id,           "
    "vproblem_int.problem_key,           vproblem_int.first_incident,           "
    "vproblem_int.firstinc_time,           vproblem_int.last_incident,           "
    "vproblem_int.lastinc_time,           vproblem_int.impact1,           "
    "vproblem_int.impact2,           vproblem_int.impact3,           vproblem_int.impact4,     "
    "      vproblem_int.service_request,           vproblem_int.bug_number,           "
    "vproblem_int.impact_str1,           vproblem_int.impact_str2,           "
    "vproblem_int.impact_str3,           vproblem_int.impact_str4,           "
    "vproblem_int.source,           vproblem_int.last_incident_impact,           "
    "vproblem_int.advisor,           vproblem_int.flood_controlled,           "
    "vproblem_int.incident_cnt,           vzj_user_actlog1.detail from vproblem_int, "
    "vzj_user_actlog1 where 'vproblem_int.problem_id = vzj_user_actlog1.parent_id(+)'";
// Adds package_cnt. The outer join is needed because v_zmwprbcnt has no row for a problem that is
// in no package; the column is then null and not 0, and users of the view must treat null as none.
const char kText84[] =  // vproblem2
    "create or replace view vproblem2                                        (problem_id, "
    "problem_key, first_incident, firstinc_time, last_incident,    lastinc_time, impact1, "
    "impact2, impact3, impact4, service_request,    bug_number, impact_str1, impact_str2, "
    "impact_str3, impact_str4,    source, last_incident_impact, advisor, flood_controlled,    "
    "incident_cnt, detail, package_cnt) as select vproblem1.problem_id,           "
    "vproblem1.problem_key,           vproblem1.first_incident,           "
    "vproblem1.firstinc_time,           vproblem1.last_incident,           "
    "vproblem1.lastinc_time,           vproblem1.impact1,           vproblem1.impact2,         "
    "  vproblem1.impact3,           vproblem1.impact4,           vproblem1.service_request,    "
    "       vproblem1.bug_number,           vproblem1.impact_str1,           "
    "vproblem1.impact_str2,           vproblem1.impact_str3,           vproblem1.impact_str4,  "
    "         vproblem1.source,           vproblem1.last_incident_impact,           "
    "vproblem1.advisor,           vproblem1.flood_controlled,           "
    "vproblem1.incident_cnt,           vproblem1.detail,           v_zmwprbcnt.package_cnt "
    "from vproblem1, v_zmwprbcnt where 'vproblem1.problem_id = v_zmwprbcnt.problem_id(+)'";
// Counts the meter rows of each problem. A problem without any is missing here, so vproblem has to
// join this view with (+).
const char kText85[] =  // v_inc_meter_info_problem
    "create or replace view v_inc_meter_info_problem   (problem_id, count) as select "
    "problem_id, rowcnt from inc_meter_info group by problem_id";
// Top of the chain that starts at vproblem_lastinc and goes through vproblem_int, vproblem1 and
// vproblem2. Each step repeats the full column list, so a new column must be added to every layer
// above the one where it begins. active_status comes from the same function as in vincident, but
// its argument here is the number of meter rows for the problem, whereas there it is the flags of
// one meter row.
const char kText86[] =  // vproblem
    "create or replace public view vproblem                                  (problem_id, "
    "problem_key, first_incident, firstinc_time, last_incident,    lastinc_time, impact1, "
    "impact2, impact3, impact4, service_request,    bug_number, impact_str1, impact_str2, "
    "impact_str3, impact_str4,    source, last_incident_impact, advisor, flood_controlled,    "
    "incident_cnt, detail, package_cnt, active_status) as select vproblem2.problem_id,         "
    "  vproblem2.problem_key,           vproblem2.first_incident,           "
    "vproblem2.firstinc_time,           vproblem2.last_incident,           "
    "vproblem2.lastinc_time,           vproblem2.impact1,           vproblem2.impact2,         "
    "  vproblem2.impact3,           vproblem2.impact4,           vproblem2.service_request,    "
    "       vproblem2.bug_number,           vproblem2.impact_str1,           "
    "vproblem2.impact_str2,           vproblem2.impact_str3,           vproblem2.impact_str4,  "
    "         vproblem2.source,           vproblem2.last_incident_impact,           "
    "vproblem2.advisor,           vproblem2.flood_controlled,           "
    "vproblem2.incident_cnt,           vproblem2.detail,           vproblem2.package_cnt,      "
    "     dbgrimvas_active_status_cbf(v_inc_meter_info_problem.count) from vproblem2, "
    "v_inc_meter_info_problem where   'vproblem2.problem_id = "
    "v_inc_meter_info_problem.problem_id(+)'";
// Two functions turn create_time into the limits of the bucket it falls in. Incidents of the same
// bucket must get exactly equal limits, since the next view groups by both values.
const char kText87[] =  // vproblem_bucket1
    "create or replace view vproblem_bucket1           (incident_id, problem_id, start_time, "
    "end_time) as select incident_id, problem_id,           "
    "dbgrimbs_bucket_start_cbf(create_time),           dbgrimbe_bucket_end_cbf(create_time) "
    "from incident";
// Counts incidents for each combination of bucket and problem. Buckets without incidents have no
// row, so a chart drawn from this must fill in the empty ones itself.
const char kText88[] =  // vproblem_bucket
    "create or replace view vproblem_bucket   (problem_id, start_time, end_time, count) as "
    "select problem_id, start_time, end_time, rowcnt from vproblem_bucket1 group by "
    "start_time, end_time, problem_id";
// Adds the problem key to each bucket, with a fixed text where the key is null. The join has no
// (+), so buckets whose problem_id has no PROBLEM row are left out. start_time, end_time and count
// pass through unchanged.
const char kText89[] =  // vproblem_bucket_count
    "create or replace public view vproblem_bucket_count             (problem_id, problem_key, "
    "start_time, end_time, count) as select vproblem_bucket.problem_id,           "
    "nvl(problem.problem_key, 'Unknown Problem key: **[missing PID]'),           "
    "vproblem_bucket.start_time,           vproblem_bucket.end_time,           "
    "vproblem_bucket.count from vproblem_bucket, problem where 'vproblem_bucket.problem_id = "
    "problem.problem_id'";
// Finds the problem of a run by way of the incident in src_incident_id. The outer join keeps runs
// that have no such incident, with a null problem_id. Just this one column comes from INCIDENT;
// its own status and flags are not selected, so those names mean the run's.
const char kText90[] =  // vhm_run
    "create or replace view vhm_run                                          (run_id, "
    "run_name, check_name, name_id, mode, start_time, resume_time,    end_time, modified_time, "
    "timeout, flags, status, src_incident_id,    num_incidents, err_number, report_file, "
    "problem_id) as select hm_run.run_id, hm_run.run_name, hm_run.check_name,           "
    "hm_run.name_id, hm_run.mode, hm_run.start_time,           hm_run.resume_time, "
    "hm_run.end_time, hm_run.modified_time,           hm_run.timeout, hm_run.flags, "
    "hm_run.status,           hm_run.src_incident_id, hm_run.num_incidents,           "
    "hm_run.err_number, hm_run.report_file,           incident.problem_id from hm_run, "
    "incident where 'hm_run.src_incident_id = incident.incident_id(+)'";
// Reads INCIDENT alone, so the columns need no qualifier and active_status, which depends on the
// meter data, is absent. In its place flood_control_str gives flood_controlled as text: 1 becomes
// full and any other value becomes none. The status list repeats the one in vincident and in
// vnot_exist_incident, so a new status has to be entered in all three.
const char kText91[] =  // diagv_incident
    "create or replace public view diagv_incident                        (incident_id, "
    "problem_id, create_time, close_time, status, flags,    flood_controlled, error_facility, "
    "error_number, error_arg1,    error_arg2, error_arg3, error_arg4, error_arg5, error_arg6,  "
    "  error_arg7, error_arg8, signalling_component, signalling_subcomponent,    "
    "suspect_component, suspect_subcomponent, ecid, impact, impact_str,    status_str, "
    "flood_control_str, error_arg9, error_arg10,    error_arg11, error_arg12) as select "
    "incident_id, problem_id, create_time, close_time, status, flags,           "
    "flood_controlled, error_facility, error_number, error_arg1,           error_arg2, "
    "error_arg3, error_arg4, error_arg5, error_arg6,           error_arg7, error_arg8, "
    "signalling_component,           signalling_subcomponent,           suspect_component, "
    "suspect_subcomponent, ecid, impact,           dbgrimvpv_proj_vinc_impact_cbf(impact),     "
    "      decode(status, 0, 'empty', 1, 'collecting', 2, 'ready',                  3, "
    "'tracking', 4, 'closed', 5, 'data_removed',                  6, 'purged', 7, "
    "'incomplete', 'illegal_status'),           decode(flood_controlled, 1, 'full', 'none'),   "
    "        error_arg9, error_arg10, error_arg11, error_arg12 from incident";
// Grouping by package and problem leaves one row for each pair, however many incidents of the
// problem are in the package. The condition type = 0 and exclude = 0 is the same as in
// v_zmwprbcnt1, so both views agree on which rows count.
const char kText92[] =  // vzmw_package_main_int
    "create or replace view vzmw_package_main_int    (package_id, problem_id) as select "
    "package_id, problem_id from zmw_package_incident group by package_id, problem_id having "
    "'type = 0 and exclude = 0'";
// Puts the problem's text key next to each pair of package and problem. nvl supplies a fixed text
// for a null key, the same one as in vshowincb and vproblem_bucket_count, so it has to be changed
// in all three places.
const char kText93[] =  // vzmw_package_main_problem
    "create or replace public view vzmw_package_main_problem         (package_id, problem_id, "
    "problem_key) as select vzmw_package_main_int.package_id,           "
    "vzmw_package_main_int.problem_id,           nvl(problem.problem_key, 'Unknown Problem "
    "key: **[missing PID]') from vzmw_package_main_int, problem where "
    "'vzmw_package_main_int.problem_id = problem.problem_id'";
// Active here means a status of 1, 2 or 3, which the incident views show as collecting, ready and
// tracking. A status added later is not active until it is entered in this list.
const char kText94[] =  // v_actinc
    "create or replace view v_actinc     (incident_id, problem_id, status) as select "
    "incident_id, problem_id, status from incident where 'status in (1,2,3)'";
// Counts the rows of v_actinc, so inc_count covers active incidents only; a problem whose
// incidents are all closed or purged has no row. It differs from v_inccount, which counts
// incidents of every status.
const char kText95[] =  // v_actprob
    "create or replace view v_actprob    (problem_id, inc_count) as select problem_id, rowcnt "
    "from v_actinc group by problem_id order by problem_id dsc";
// An incident appears just if it has at least one SWEEPERR row, so error_cnt is never 0 in a
// result row.
const char kText96[] =  // v_swperrcount
    "create or replace view v_swperrcount    (incident_id, error_cnt) as select incident_id, "
    "rowcnt from sweeperr group by incident_id";
// Offers incidents for adding to a package: those given by vnot_exist_incident whose problem has a
// type 0 row in ZMW_PACKAGE_INCIDENT. The match goes by problem_id and not by incident_id, because
// the incidents themselves are not in a package yet. package_id comes from the matching row. The
// join_exists hint is part of the statement's meaning and must stay with the where clause.
const char kText97[] =  // vzmw_pkg_incident_candidate
    "create or replace public view vzmw_pkg_incident_candidate       (incident_id, package_id, "
    "problem_id, create_time,   close_time, status, flags, flood_controlled, error_facility,   "
    "error_number, error_arg1, error_arg2, error_arg3, error_arg4,   error_arg5, error_arg6, "
    "error_arg7, error_arg8, signalling_component,   signalling_subcomponent, "
    "suspect_component, suspect_subcomponent,   ecid, impact, impact_str, status_str, "
    "error_arg9,   error_arg10, error_arg11, error_arg12) as select "
    "vnot_exist_incident.incident_id,           zmw_package_incident.package_id,           "
    "vnot_exist_incident.problem_id,           vnot_exist_incident.create_time,           "
    "vnot_exist_incident.close_time,           vnot_exist_incident.status,           "
    "vnot_exist_incident.flags,           vnot_exist_incident.flood_controlled,           "
    "vnot_exist_incident.error_facility,           vnot_exist_incident.error_number,           "
    "vnot_exist_incident.error_arg1,           vnot_exist_incident.error_arg2,           "
    "vnot_exist_incident.error_arg3,           vnot_exist_incident.error_arg4,           "
    "vnot_exist_incident.error_arg5,           vnot_exist_incident.error_arg6,           "
    "vnot_exist_incident.error_arg7,           vnot_exist_incident.error_arg8,           "
    "vnot_exist_incident.signalling_component,           "
    "vnot_exist_incident.signalling_subcomponent,           "
    "vnot_exist_incident.suspect_component,           "
    "vnot_exist_incident.suspect_subcomponent,           vnot_exist_incident.ecid,           "
    "vnot_exist_incident.impact,           vnot_exist_incident.impact_str,           "
    "vnot_exist_incident.status_str,           vnot_exist_incident.error_arg9,           "
    "vnot_exist_incident.error_arg10,           vnot_exist_incident.error_arg11,           "
    "vnot_exist_incident.error_arg12 from vnot_exist_incident, zmw_package_incident where "
    "'zmw_package_incident.type = 0 and vnot_exist_incident.problem_id = "
    "zmw_package_incident.problem_id' -hint 'join_exists(asc)'";
// Read alone, the where clause would pair incidents with their package rows. The join_notexists
// hint reverses it: the rows wanted are incidents for which no package row matches. The filter
// flood_controlled != 1 also leaves out flood-controlled incidents. Dropping the hint would turn
// the result into its opposite, and vzmw_pkg_incident_candidate would then offer incidents that
// are already packaged.
const char kText98[] =  // vnot_exist_incident
    "create or replace view vnot_exist_incident                          (incident_id, "
    "problem_id, create_time, close_time, status, flags,    flood_controlled, error_facility, "
    "error_number, error_arg1, error_arg2,    error_arg3, error_arg4, error_arg5, error_arg6, "
    "error_arg7, error_arg8,    signalling_component, signalling_subcomponent, "
    "suspect_component,    suspect_subcomponent, ecid, impact, impact_str, status_str,    "
    "error_arg9, error_arg10, error_arg11, error_arg12) as select incident.incident_id, "
    "incident.problem_id,           incident.create_time, incident.close_time, "
    "incident.status,           incident.flags, incident.flood_controlled,           "
    "incident.error_facility, incident.error_number,           incident.error_arg1, "
    "incident.error_arg2,           incident.error_arg3, incident.error_arg4,           "
    "incident.error_arg5, incident.error_arg6,           incident.error_arg7, "
    "incident.error_arg8,           incident.signalling_component,           "
    "incident.signalling_subcomponent,           incident.suspect_component,           "
    "incident.suspect_subcomponent,           incident.ecid, incident.impact,           "
    "dbgrimvpv_proj_vinc_impact_cbf(incident.impact),           decode(incident.status, 0, "
    "'empty', 1, 'collecting', 2, 'ready',                  3, 'tracking', 4, 'closed', 5, "
    "'data_removed',                  6, 'purged', 7, 'incomplete', 'illegal_status'),         "
    "  incident.error_arg9, incident.error_arg10,           incident.error_arg11, "
    "incident.error_arg12 from incident, zmw_package_incident where 'incident.flood_controlled "
    "!= 1 and incident.incident_id = zmw_package_incident.incident_id' -hint "
    "'join_notexists(asc)'";
// The join condition is the one from vproblem_lastinc, but with a join_exists hint and with
// columns of PROBLEM alone. INCIDENT serves purely as a test that the last incident is still
// there.
const char kText99[] =  // vtest_exists
    "create or replace view vtest_exists                                     (problem_id, "
    "problem_key, first_incident, firstinc_time, last_incident,    lastinc_time) as select "
    "problem.problem_id, problem.problem_key, problem.first_incident,           "
    "problem.firstinc_time, problem.last_incident,           problem.lastinc_time from "
    "problem, incident where 'problem.problem_id = incident.problem_id and "
    "problem.last_incident = incident.incident_id' -hint 'join_exists(dsc)'";

}  // namespace

// Entries stand in rid order, so a rid can be used as the index; a new one must go at its own rid.
// The number before the row estimate is the count of rows in the field table and must be kept in
// step by hand. For views it is 0 even when fields are declared, so those tables are read up to
// FEND. Relations have a null text and views have a null fetch callback. Object ids don't follow
// the rid: rids 62 and 63 have 2003 and 2002, and the hmitest4 layouts all share 9999.
extern "C" const dbgripri dbgriprit[DBGRIP_RID_COUNT + 1] = {
    {0, "HVD_CONTROL", 0x8242, 4, 1, 11, 10, DBGRIP_RID_HVD_CONTROL_fit,
     DBGRIP_RID_HVD_CONTROL_kit, nullptr, 1036, 0, DBGRIP_RID_HVD_CONTROL_rsobt, nullptr, "HVD_CONTROL", nullptr},
    {1, "HVD_INVALIDATION", 0x8242, 4, 1, 2, 10, DBGRIP_RID_HVD_INVALIDATION_fit,
     DBGRIP_RID_HVD_INVALIDATION_kit, nullptr, 1044, 0, DBGRIP_RID_HVD_INVALIDATION_rsobt, nullptr, "HVD_INVALIDATION", nullptr},
    {2, "INCIDENT", 0x800A, 4, 1, 27, 0, DBGRIP_RID_INCIDENT_fit,
     DBGRIP_RID_INCIDENT_kit, nullptr, 1000, 0, DBGRIP_RID_INCIDENT_rsobt, nullptr, "INCIDENT", nullptr},
    {3, "PROBLEM", 0x800A, 2, 1, 12, 0, DBGRIP_RID_PROBLEM_fit,
     DBGRIP_RID_PROBLEM_kit, nullptr, 1001, 0, DBGRIP_RID_PROBLEM_rsobt, nullptr, "PROBLEM", nullptr},
    {4, "INCCKEY", 0x800A, 3, 1, 4, 0, DBGRIP_RID_INCCKEY_fit,
     DBGRIP_RID_INCCKEY_kit, nullptr, 1002, 0, DBGRIP_RID_INCCKEY_rsobt, nullptr, "INCCKEY", nullptr},
    {5, "INCIDENT_FILE", 0x800A, 4, 1, 4, 0, DBGRIP_RID_INCIDENT_FILE_fit,
     DBGRIP_RID_INCIDENT_FILE_kit, nullptr, 1003, 0, DBGRIP_RID_INCIDENT_FILE_rsobt, nullptr, "INCIDENT_FILE", nullptr},
    {6, "SWEEPERR", 0x800A, 2, 1, 5, 0, DBGRIP_RID_SWEEPERR_fit,
     DBGRIP_RID_SWEEPERR_kit, nullptr, 1045, 0, DBGRIP_RID_SWEEPERR_rsobt, nullptr, "SWEEPERR", nullptr},
    {7, "PICKLEERR", 0x800A, 2, 1, 7, 0, DBGRIP_RID_PICKLEERR_fit,
     DBGRIP_RID_PICKLEERR_kit, nullptr, 1046, 0, DBGRIP_RID_PICKLEERR_rsobt, nullptr, "PICKLEERR", nullptr},
    {8, "VIEW", 0x800A, 5, 1, 6, 0, DBGRIP_RID_VIEW_fit,
     DBGRIP_RID_VIEW_kit, nullptr, 1047, 0, DBGRIP_RID_VIEW_rsobt, nullptr, "VIEW", nullptr},
    {9, "VIEWCOL", 0x800A, 2, 1, 3, 0, DBGRIP_RID_VIEWCOL_fit,
     DBGRIP_RID_VIEWCOL_kit, nullptr, 1048, 0, DBGRIP_RID_VIEWCOL_rsobt, nullptr, "VIEWCOL", nullptr},
    {10, "DBGRIDR1", 0x8C10, 2, 2, 8, 0, DBGRIP_RID_DBGRIDR1_fit,
     DBGRIP_RID_DBGRIDR1_kit, nullptr, 1004, 0, DBGRIP_RID_DBGRIDR1_rsobt, nullptr, "DBGRIDR1", nullptr},
    {11, "DBGRIDR2", 0x8811, 2, 2, 3, 0, DBGRIP_RID_DBGRIDR2_fit,
     DBGRIP_RID_DBGRIDR2_kit, dbgridr2fcb_fetchcb, 1005, 0, DBGRIP_RID_DBGRIDR2_rsobt, nullptr, "DBGRIDR2", nullptr},
    {12, "hmitest3", 0x8C10, 3, 2, 3, 0, DBGRIP_RID_DBGRIDR3_CUR_fit,
     DBGRIP_RID_DBGRIDR3_CUR_kit, nullptr, 1006, 0, DBGRIP_RID_DBGRIDR3_CUR_rsobt, nullptr, "HMITEST3", nullptr},
    {13, "hmitest3", 0x8C00, 1, 1, 1, 0, DBGRIP_RID_DBGRIDR3_V1_fit,
     DBGRIP_RID_DBGRIDR3_V1_kit, nullptr, 1007, 0, DBGRIP_RID_DBGRIDR3_V1_rsobt, nullptr, "HMITEST3", nullptr},
    {14, "hmitest3", 0x8C00, 2, 1, 2, 0, DBGRIP_RID_DBGRIDR3_V2_fit,
     DBGRIP_RID_DBGRIDR3_V2_kit, nullptr, 1008, 0, DBGRIP_RID_DBGRIDR3_V2_rsobt, nullptr, "HMITEST3", nullptr},
    {15, "hmitest3", 0x8C00, 4, 2, 4, 0, DBGRIP_RID_DBGRIDR3_V4_fit,
     DBGRIP_RID_DBGRIDR3_V4_kit, nullptr, 1009, 0, DBGRIP_RID_DBGRIDR3_V4_rsobt, nullptr, "HMITEST3", nullptr},
    {16, "hmitest4", 0x8C10, 4, 2, 5, 0, DBGRIP_RID_DBGRIDR4_CUR_fit,
     DBGRIP_RID_DBGRIDR4_CUR_kit, nullptr, 9999, 0, DBGRIP_RID_DBGRIDR4_CUR_rsobt, nullptr, "HMITEST4", nullptr},
    {17, "hmitest4", 0x8C00, 2, 2, 3, 0, DBGRIP_RID_DBGRIDR4_P1_fit,
     DBGRIP_RID_DBGRIDR4_P1_kit, nullptr, 9999, 0, DBGRIP_RID_DBGRIDR4_P1_rsobt, nullptr, "HMITEST4", nullptr},
    {18, "hmitest4", 0x8C00, 2, 2, 3, 0, DBGRIP_RID_DBGRIDR4_P2_fit,
     DBGRIP_RID_DBGRIDR4_P2_kit, nullptr, 9999, 0, DBGRIP_RID_DBGRIDR4_P2_rsobt, nullptr, "HMITEST4", nullptr},
    {19, "hmitest4", 0x8C00, 2, 2, 2, 0, DBGRIP_RID_DBGRIDR4_N1_fit,
     DBGRIP_RID_DBGRIDR4_N1_kit, nullptr, 9999, 0, DBGRIP_RID_DBGRIDR4_N1_rsobt, nullptr, "HMITEST4", nullptr},
    {20, "hmitest4", 0x8C00, 2, 2, 2, 0, DBGRIP_RID_DBGRIDR4_N2_fit,
     DBGRIP_RID_DBGRIDR4_N2_kit, nullptr, 9999, 0, DBGRIP_RID_DBGRIDR4_N2_rsobt, nullptr, "HMITEST4", nullptr},
    {21, "hmitest4", 0x8C00, 2, 2, 2, 0, DBGRIP_RID_DBGRIDR4_N3_fit,
     DBGRIP_RID_DBGRIDR4_N3_kit, nullptr, 9999, 0, DBGRIP_RID_DBGRIDR4_N3_rsobt, nullptr, "HMITEST4", nullptr},
    {22, "hmitest4", 0x8C00, 2, 2, 2, 0, DBGRIP_RID_DBGRIDR4_N4_fit,
     DBGRIP_RID_DBGRIDR4_N4_kit, nullptr, 9999, 0, DBGRIP_RID_DBGRIDR4_N4_rsobt, nullptr, "HMITEST4", nullptr},
    {23, "hmitest4", 0x8C00, 2, 2, 3, 0, DBGRIP_RID_DBGRIDR4_N5_fit,
     DBGRIP_RID_DBGRIDR4_N5_kit, nullptr, 9999, 0, DBGRIP_RID_DBGRIDR4_N5_rsobt, nullptr, "HMITEST4", nullptr},
    {24, "hmitest4", 0x8C00, 5, 5, 3, 0, DBGRIP_RID_DBGRIDR4_N6_fit,
     DBGRIP_RID_DBGRIDR4_N6_kit, nullptr, 9999, 0, DBGRIP_RID_DBGRIDR4_N6_rsobt, nullptr, "HMITEST4", nullptr},
    {25, "hmitest4", 0x8C00, 2, 2, 1, 0, DBGRIP_RID_DBGRIDR4_N7_fit,
     DBGRIP_RID_DBGRIDR4_N7_kit, nullptr, 9999, 0, DBGRIP_RID_DBGRIDR4_N7_rsobt, nullptr, "HMITEST4", nullptr},
    {26, "HM_RUN", 0x8002, 1, 1, 16, 0, DBGRIP_RID_HM_RUN_fit,
     DBGRIP_RID_HM_RUN_kit, nullptr, 1010, 0, DBGRIP_RID_HM_RUN_rsobt, nullptr, "HM_RUN", nullptr},
    {27, "HM_FINDING", 0x8002, 3, 1, 23, 0, DBGRIP_RID_HM_FINDING_fit,
     DBGRIP_RID_HM_FINDING_kit, nullptr, 1011, 0, DBGRIP_RID_HM_FINDING_rsobt, nullptr, "HM_FINDING", nullptr},
    {28, "HM_RECOMMENDATION", 0x8002, 1, 1, 17, 0, DBGRIP_RID_HM_RECOMMENDATION_fit,
     DBGRIP_RID_HM_RECOMMENDATION_kit, nullptr, 1012, 0, DBGRIP_RID_HM_RECOMMENDATION_rsobt, nullptr, "HM_RECOMMENDATION", nullptr},
    {29, "HM_FDG_SET", 0x8002, 2, 1, 4, 0, DBGRIP_RID_HM_FDG_SET_fit,
     DBGRIP_RID_HM_FDG_SET_kit, nullptr, 1013, 0, DBGRIP_RID_HM_FDG_SET_rsobt, nullptr, "HM_FDG_SET", nullptr},
    {30, "HM_INFO", 0x8002, 1, 1, 5, 0, DBGRIP_RID_HM_INFO_fit,
     DBGRIP_RID_HM_INFO_kit, nullptr, 1014, 0, DBGRIP_RID_HM_INFO_rsobt, nullptr, "HM_INFO", nullptr},
    {31, "HM_MESSAGE", 0x8022, 1, 1, 10, 0, DBGRIP_RID_HM_MESSAGE_fit,
     DBGRIP_RID_HM_MESSAGE_kit, nullptr, 1015, 0, DBGRIP_RID_HM_MESSAGE_rsobt, nullptr, "HM_MESSAGE", nullptr},
    {32, "GXK_USER_ACTION_DEF", 0x8202, 1, 1, 9, 0, DBGRIP_RID_GXK_USER_ACTION_DEF_fit,
     DBGRIP_RID_GXK_USER_ACTION_DEF_kit, nullptr, 1016, 0, DBGRIP_RID_GXK_USER_ACTION_DEF_rsobt, nullptr, "GXK_USER_ACTION_DEF", nullptr},
    {33, "GXK_USER_ACTION_PARAMETER_DEF", 0x8202, 1, 1, 6, 0, DBGRIP_RID_GXK_USER_ACTION_PARAMETER_DEF_fit,
     DBGRIP_RID_GXK_USER_ACTION_PARAMETER_DEF_kit, nullptr, 1017, 0, DBGRIP_RID_GXK_USER_ACTION_PARAMETER_DEF_rsobt, nullptr, "GXK_USR_ACT_PARAM_DEF", nullptr},
    {34, "GXK_USER_ACTION", 0x8002, 1, 1, 7, 0, DBGRIP_RID_GXK_USER_ACTION_fit,
     DBGRIP_RID_GXK_USER_ACTION_kit, nullptr, 1018, 0, DBGRIP_RID_GXK_USER_ACTION_rsobt, nullptr, "GXK_USER_ACTION", nullptr},
    {35, "GXK_USER_ACTION_PARAMETER", 0x8002, 1, 1, 6, 0, DBGRIP_RID_GXK_USER_ACTION_PARAMETER_fit,
     DBGRIP_RID_GXK_USER_ACTION_PARAMETER_kit, nullptr, 1019, 0, DBGRIP_RID_GXK_USER_ACTION_PARAMETER_rsobt, nullptr, "GXK_USR_ACT_PARAM", nullptr},
    {36, "GXK_USER_INCIDENT_TYPE", 0x8202, 1, 1, 2, 0, DBGRIP_RID_GXK_USER_INCIDENT_TYPE_fit,
     DBGRIP_RID_GXK_USER_INCIDENT_TYPE_kit, nullptr, 1020, 0, DBGRIP_RID_GXK_USER_INCIDENT_TYPE_rsobt, nullptr, "GXK_USR_INC_TYPE", nullptr},
    {37, "GXK_USER_INCIDENT_ACTION_MAP", 0x8202, 1, 1, 2, 0, DBGRIP_RID_GXK_USER_INCIDENT_ACTION_MAP_fit,
     DBGRIP_RID_GXK_USER_INCIDENT_ACTION_MAP_kit, nullptr, 1021, 0, DBGRIP_RID_GXK_USER_INCIDENT_ACTION_MAP_rsobt, nullptr, "GXK_USR_INC_ACT_MAP", nullptr},
    {38, "ZMW_PACKAGE", 0x8002, 4, 1, 15, 0, DBGRIP_RID_ZMW_PACKAGE_fit,
     DBGRIP_RID_ZMW_PACKAGE_kit, nullptr, 1022, 0, DBGRIP_RID_ZMW_PACKAGE_rsobt, nullptr, "ZMW_PACKAGE", nullptr},
    {39, "ZMW_PACKAGE_INCIDENT", 0x8002, 1, 1, 5, 0, DBGRIP_RID_ZMW_PACKAGE_INCIDENT_fit,
     DBGRIP_RID_ZMW_PACKAGE_INCIDENT_kit, nullptr, 1023, 0, DBGRIP_RID_ZMW_PACKAGE_INCIDENT_rsobt, nullptr, "ZMW_PACKAGE_INCIDENT", nullptr},
    {40, "ZMW_PACKAGE_FILE", 0x8002, 2, 1, 4, 0, DBGRIP_RID_ZMW_PACKAGE_FILE_fit,
     DBGRIP_RID_ZMW_PACKAGE_FILE_kit, nullptr, 1024, 0, DBGRIP_RID_ZMW_PACKAGE_FILE_rsobt, nullptr, "ZMW_PACKAGE_FILE", nullptr},
    {41, "ZMW_FILE_METADATA", 0x8002, 2, 1, 5, 0, DBGRIP_RID_ZMW_FILE_METADATA_fit,
     DBGRIP_RID_ZMW_FILE_METADATA_kit, nullptr, 1025, 0, DBGRIP_RID_ZMW_FILE_METADATA_rsobt, nullptr, "ZMW_FILE_METADATA", nullptr},
    {42, "ZMW_FILE_COPY_LOG", 0x8002, 2, 1, 6, 0, DBGRIP_RID_ZMW_FILE_COPY_LOG_fit,
     DBGRIP_RID_ZMW_FILE_COPY_LOG_kit, nullptr, 1026, 0, DBGRIP_RID_ZMW_FILE_COPY_LOG_rsobt, nullptr, "ZMW_FILE_COPY_LOG", nullptr},
    {43, "ZMW_PACKAGE_HISTORY", 0x8002, 3, 1, 9, 0, DBGRIP_RID_ZMW_PACKAGE_HISTORY_fit,
     DBGRIP_RID_ZMW_PACKAGE_HISTORY_kit, nullptr, 1027, 0, DBGRIP_RID_ZMW_PACKAGE_HISTORY_rsobt, nullptr, "ZMW_PACKAGE_HISTORY", nullptr},
    {44, "ZMW_PACKAGE_UNPACK_HISTORY", 0x8000, 2, 1, 6, 0, DBGRIP_RID_ZMW_PACKAGE_UNPACK_HISTORY_fit,
     DBGRIP_RID_ZMW_PACKAGE_UNPACK_HISTORY_kit, nullptr, 1028, 0, DBGRIP_RID_ZMW_PACKAGE_UNPACK_HISTORY_rsobt, nullptr, "ZMW_PKG_UNPACK_HIST", nullptr},
    {45, "ZMW_REMOTE_PACKAGE", 0x8002, 2, 1, 5, 0, DBGRIP_RID_ZMW_REMOTE_PACKAGE_fit,
     DBGRIP_RID_ZMW_REMOTE_PACKAGE_kit, nullptr, 1029, 0, DBGRIP_RID_ZMW_REMOTE_PACKAGE_rsobt, nullptr, "ZMW_REMOTE_PACKAGE", nullptr},
    {46, "ZMW_CONFIGURATION", 0x8202, 2, 1, 9, 0, DBGRIP_RID_ZMW_CONFIGURATION_fit,
     DBGRIP_RID_ZMW_CONFIGURATION_kit, nullptr, 1030, 0, DBGRIP_RID_ZMW_CONFIGURATION_rsobt, nullptr, "ZMW_CONFIGURATION", nullptr},
    {47, "INC_METER_SUMMARY", 0x8002, 1, 1, 10, 0, DBGRIP_RID_INC_METER_SUMMARY_fit,
     DBGRIP_RID_INC_METER_SUMMARY_kit, nullptr, 1031, 0, DBGRIP_RID_INC_METER_SUMMARY_rsobt, nullptr, "INC_METER_SUMMARY", nullptr},
    {48, "INC_METER_INFO", 0x8002, 2, 1, 9, 0, DBGRIP_RID_INC_METER_INFO_fit,
     DBGRIP_RID_INC_METER_INFO_kit, nullptr, 1032, 0, DBGRIP_RID_INC_METER_INFO_rsobt, nullptr, "INC_METER_INFO", nullptr},
    {49, "INC_METER_CONFIG", 0x8002, 2, 1, 8, 0, DBGRIP_RID_INC_METER_CONFIG_fit,
     DBGRIP_RID_INC_METER_CONFIG_kit, nullptr, 1033, 0, DBGRIP_RID_INC_METER_CONFIG_rsobt, nullptr, "INC_METER_CONFIG", nullptr},
    {50, "INC_METER_IMPT_DEF", 0x8242, 1, 1, 6, 0, DBGRIP_RID_INC_METER_IMPT_DEF_fit,
     DBGRIP_RID_INC_METER_IMPT_DEF_kit, nullptr, 1041, 0, DBGRIP_RID_INC_METER_IMPT_DEF_rsobt, nullptr, "INC_METER_IMPT_DEF", nullptr},
    {51, "INC_METER_PK_IMPTS", 0x8242, 1, 1, 6, 0, DBGRIP_RID_INC_METER_PK_IMPTS_fit,
     DBGRIP_RID_INC_METER_PK_IMPTS_kit, nullptr, 1042, 0, DBGRIP_RID_INC_METER_PK_IMPTS_rsobt, nullptr, "INC_METER_PK_IMPTS", nullptr},
    {52, "dir_ext", 0x800F, 6, 6, 9, 50000, DBGRIP_RID_DIR_EXT_fit,
     DBGRIP_RID_DIR_EXT_kit, dbgrxde_dir_ext, 1034, 0, DBGRIP_RID_DIR_EXT_rsobt, nullptr, "DIR_EXT", nullptr},
    {53, "alert_ext", 0x800F, 4, 4, 32, 10000, DBGRIP_RID_ALERT_EXT_fit,
     DBGRIP_RID_ALERT_EXT_kit, dbgrxae_alert_ext, 1035, 0, DBGRIP_RID_ALERT_EXT_rsobt, nullptr, "ALERT_EXT", nullptr},
    {54, "dual", 0x880F, 6, 1, 1, 1, DBGRIP_RID_DUAL_fit,
     DBGRIP_RID_DUAL_kit, dbgrxd_dual, 1049, 0, DBGRIP_RID_DUAL_rsobt, nullptr, "DUAL", nullptr},
    {55, "relmd_ext", 0x800F, 1, 1, 8, 50000, DBGRIP_RID_RELMD_EXT_fit,
     DBGRIP_RID_RELMD_EXT_kit, dbgriprmdx_relmd_ext_cb, 1043, 0, DBGRIP_RID_RELMD_EXT_rsobt, nullptr, "RELMD_EXT", nullptr},
    {56, "ZJ_USER_ACTIVITY", 0x8002, 1, 1, 8, 0, DBGRIP_RID_ZJ_USER_ACTIVITY_fit,
     DBGRIP_RID_ZJ_USER_ACTIVITY_kit, nullptr, 1037, 0, DBGRIP_RID_ZJ_USER_ACTIVITY_rsobt, nullptr, "ZJ_USER_ACTIVITY", nullptr},
    {57, "ZJ_DIAG_JOB", 0x8002, 1, 1, 9, 0, DBGRIP_RID_ZJ_DIAG_JOB_fit,
     DBGRIP_RID_ZJ_DIAG_JOB_kit, nullptr, 1038, 0, DBGRIP_RID_ZJ_DIAG_JOB_rsobt, nullptr, "ZJ_DIAG_JOB", nullptr},
    {58, "ZJ_TARGET_INFO", 0x8002, 1, 1, 8, 0, DBGRIP_RID_ZJ_TARGET_INFO_fit,
     DBGRIP_RID_ZJ_TARGET_INFO_kit, nullptr, 1039, 0, DBGRIP_RID_ZJ_TARGET_INFO_rsobt, nullptr, "ZJ_TARGET_INFO", nullptr},
    {59, "hms_xaction", 0x8002, 1, 1, 1, 1, DBGRIP_RID_HMS_XACTION_fit,
     DBGRIP_RID_HMS_XACTION_kit, nullptr, 1040, 0, DBGRIP_RID_HMS_XACTION_rsobt, nullptr, "HMS_XACTION", nullptr},
    {60, "vshowincb", 0xB10E, 1, 1, 0, 0, DBGRIP_RID_VSHOWINCB_fit,
     DBGRIP_RID_VSHOWINCB_kit, nullptr, 2000, 0, DBGRIP_RID_VSHOWINCB_rsobt, nullptr, "VSHOWINCB", kText60},
    {61, "vshowincb_i", 0x900E, 1, 1, 0, 0, DBGRIP_RID_VSHOWINCB_I_fit,
     DBGRIP_RID_VSHOWINCB_I_kit, nullptr, 2001, 0, DBGRIP_RID_VSHOWINCB_I_rsobt, nullptr, "VSHOWINCB_I", kText61},
    {62, "v_incfcount", 0x900E, 1, 1, 0, 0, DBGRIP_RID_V_INCFCOUNT_fit,
     DBGRIP_RID_V_INCFCOUNT_kit, nullptr, 2003, 0, DBGRIP_RID_V_INCFCOUNT_rsobt, nullptr, "V_INCFCOUNT", kText62},
    {63, "v_nfcinc", 0x900E, 1, 1, 0, 0, DBGRIP_RID_V_NFCINC_fit,
     DBGRIP_RID_V_NFCINC_kit, nullptr, 2002, 0, DBGRIP_RID_V_NFCINC_rsobt, nullptr, "V_NFCINC", kText63},
    {64, "vshowcatview", 0xB10E, 1, 1, 0, 0, DBGRIP_RID_VSHOWCATVIEW_fit,
     DBGRIP_RID_VSHOWCATVIEW_kit, nullptr, 2004, 0, DBGRIP_RID_VSHOWCATVIEW_rsobt, nullptr, "VSHOWCATVIEW", kText64},
    {65, "vincident", 0xB10E, 1, 1, 0, 0, DBGRIP_RID_VINCIDENT_fit,
     DBGRIP_RID_VINCIDENT_kit, nullptr, 2008, 0, DBGRIP_RID_VINCIDENT_rsobt, nullptr, "VINCIDENT", kText65},
    {66, "vinc_meter_info", 0x910E, 1, 1, 0, 0, DBGRIP_RID_VINC_METER_INFO_fit,
     DBGRIP_RID_VINC_METER_INFO_kit, nullptr, 2009, 0, DBGRIP_RID_VINC_METER_INFO_rsobt, nullptr, "VINC_METER_INFO", kText66},
    {67, "vzmw_file_metadata", 0xB10E, 1, 1, 0, 0, DBGRIP_RID_VZMW_FILE_METADATA_fit,
     DBGRIP_RID_VZMW_FILE_METADATA_kit, nullptr, 2015, 0, DBGRIP_RID_VZMW_FILE_METADATA_rsobt, nullptr, "VZMW_FILE_METADATA", kText67},
    {68, "vzmw_pkg_file", 0xB00E, 1, 1, 0, 0, DBGRIP_RID_VZMW_PKG_FILE_fit,
     DBGRIP_RID_VZMW_PKG_FILE_kit, nullptr, 2010, 0, DBGRIP_RID_VZMW_PKG_FILE_rsobt, nullptr, "VZMW_PKG_FILE", kText68},
    {69, "vzmw_package_file", 0xB10E, 1, 1, 0, 0, DBGRIP_RID_VZMW_PACKAGE_FILE_fit,
     DBGRIP_RID_VZMW_PACKAGE_FILE_kit, nullptr, 2043, 0, DBGRIP_RID_VZMW_PACKAGE_FILE_rsobt, nullptr, "VZMW_PACKAGE_FILE", kText69},
    {70, "vzmw_package_history", 0xB10E, 1, 1, 0, 0, DBGRIP_RID_VZMW_PACKAGE_HISTORY_fit,
     DBGRIP_RID_VZMW_PACKAGE_HISTORY_kit, nullptr, 2011, 0, DBGRIP_RID_VZMW_PACKAGE_HISTORY_rsobt, nullptr, "VZMW_PACKAGE_HISTORY", kText70},
    {71, "vzmw_file_copy_log", 0x900E, 1, 1, 0, 0, DBGRIP_RID_VZMW_FILE_COPY_LOG_fit,
     DBGRIP_RID_VZMW_FILE_COPY_LOG_kit, nullptr, 2012, 0, DBGRIP_RID_VZMW_FILE_COPY_LOG_rsobt, nullptr, "VZMW_FILE_COPY_LOG", kText71},
    {72, "vzmw_package_size", 0xB10E, 1, 1, 0, 0, DBGRIP_RID_VZMW_PACKAGE_SIZE_fit,
     DBGRIP_RID_VZMW_PACKAGE_SIZE_kit, nullptr, 2013, 0, DBGRIP_RID_VZMW_PACKAGE_SIZE_rsobt, nullptr, "VZMW_PACKAGE_SIZE", kText72},
    {73, "vzmw_package_incident_detail1", 0x900E, 1, 1, 0, 0, DBGRIP_RID_VZMW_PACKAGE_INCIDENT_DETAIL1_fit,
     DBGRIP_RID_VZMW_PACKAGE_INCIDENT_DETAIL1_kit, nullptr, 2044, 0, DBGRIP_RID_VZMW_PACKAGE_INCIDENT_DETAIL1_rsobt, nullptr, "VZMW_PKG_INC_DTL1", kText73},
    {74, "vzmw_package_incident_detail", 0xB10E, 1, 1, 0, 0, DBGRIP_RID_VZMW_PACKAGE_INCIDENT_DETAIL_fit,
     DBGRIP_RID_VZMW_PACKAGE_INCIDENT_DETAIL_kit, nullptr, 2016, 0, DBGRIP_RID_VZMW_PACKAGE_INCIDENT_DETAIL_rsobt, nullptr, "VZMW_PKG_INC_DTL", kText74},
    {75, "vincident_file", 0xB10E, 1, 1, 0, 0, DBGRIP_RID_VINCIDENT_FILE_fit,
     DBGRIP_RID_VINCIDENT_FILE_kit, nullptr, 2014, 0, DBGRIP_RID_VINCIDENT_FILE_rsobt, nullptr, "VINCIDENT_FILE", kText75},
    {76, "v_inccount", 0x900E, 1, 1, 0, 0, DBGRIP_RID_V_INCCOUNT_fit,
     DBGRIP_RID_V_INCCOUNT_kit, nullptr, 2017, 0, DBGRIP_RID_V_INCCOUNT_rsobt, nullptr, "V_INCCOUNT", kText76},
    {77, "v_zmwprbcnt1", 0x900E, 1, 1, 0, 0, DBGRIP_RID_V_ZMWPRBCNT1_fit,
     DBGRIP_RID_V_ZMWPRBCNT1_kit, nullptr, 2021, 0, DBGRIP_RID_V_ZMWPRBCNT1_rsobt, nullptr, "V_ZMWPRBCNT1", kText77},
    {78, "v_zmwprbcnt", 0x900E, 1, 1, 0, 0, DBGRIP_RID_V_ZMWPRBCNT_fit,
     DBGRIP_RID_V_ZMWPRBCNT_kit, nullptr, 2022, 0, DBGRIP_RID_V_ZMWPRBCNT_rsobt, nullptr, "V_ZMWPRBCNT", kText78},
    {79, "vproblem_lastinc", 0x900E, 1, 1, 0, 0, DBGRIP_RID_VPROBLEM_LASTINC_fit,
     DBGRIP_RID_VPROBLEM_LASTINC_kit, nullptr, 2019, 0, DBGRIP_RID_VPROBLEM_LASTINC_rsobt, nullptr, "VPROBLEM_LASTINC", kText79},
    {80, "vproblem_int", 0x900E, 1, 1, 0, 0, DBGRIP_RID_VPROBLEM_INT_fit,
     DBGRIP_RID_VPROBLEM_INT_kit, nullptr, 2020, 0, DBGRIP_RID_VPROBLEM_INT_rsobt, nullptr, "VPROBLEM_INT", kText80},
    {81, "vzj_user_actlog", 0x900E, 1, 1, 0, 0, DBGRIP_RID_VZJ_USER_ACTLOG_fit,
     DBGRIP_RID_VZJ_USER_ACTLOG_kit, nullptr, 2029, 0, DBGRIP_RID_VZJ_USER_ACTLOG_rsobt, nullptr, "VZJ_USER_ACTLOG", kText81},
    {82, "vzj_user_actlog1", 0x900E, 1, 1, 0, 0, DBGRIP_RID_VZJ_USER_ACTLOG1_fit,
     DBGRIP_RID_VZJ_USER_ACTLOG1_kit, nullptr, 2030, 0, DBGRIP_RID_VZJ_USER_ACTLOG1_rsobt, nullptr, "VZJ_USER_ACTLOG1", kText82},
    {83, "vproblem1", 0x900E, 1, 1, 0, 0, DBGRIP_RID_VPROBLEM1_fit,
     DBGRIP_RID_VPROBLEM1_kit, nullptr, 2023, 0, DBGRIP_RID_VPROBLEM1_rsobt, nullptr, "VPROBLEM1", kText83},
    {84, "vproblem2", 0x900E, 1, 1, 0, 0, DBGRIP_RID_VPROBLEM2_fit,
     DBGRIP_RID_VPROBLEM2_kit, nullptr, 2024, 0, DBGRIP_RID_VPROBLEM2_rsobt, nullptr, "VPROBLEM2", kText84},
    {85, "v_inc_meter_info_problem", 0x900E, 1, 1, 0, 0, DBGRIP_RID_V_INC_METER_INFO_PROBLEM_fit,
     DBGRIP_RID_V_INC_METER_INFO_PROBLEM_kit, nullptr, 2025, 0, DBGRIP_RID_V_INC_METER_INFO_PROBLEM_rsobt, nullptr, "V_INC_METER_INFO_PROB", kText85},
    {86, "vproblem", 0xB10E, 1, 1, 0, 0, DBGRIP_RID_VPROBLEM_fit,
     DBGRIP_RID_VPROBLEM_kit, nullptr, 2018, 0, DBGRIP_RID_VPROBLEM_rsobt, nullptr, "VPROBLEM", kText86},
    {87, "vproblem_bucket1", 0x900E, 1, 1, 0, 0, DBGRIP_RID_VPROBLEM_BUCKET1_fit,
     DBGRIP_RID_VPROBLEM_BUCKET1_kit, nullptr, 2027, 0, DBGRIP_RID_VPROBLEM_BUCKET1_rsobt, nullptr, "VPROBLEM_BUCKET1", kText87},
    {88, "vproblem_bucket", 0x900E, 1, 1, 0, 0, DBGRIP_RID_VPROBLEM_BUCKET_fit,
     DBGRIP_RID_VPROBLEM_BUCKET_kit, nullptr, 2026, 0, DBGRIP_RID_VPROBLEM_BUCKET_rsobt, nullptr, "VPROBLEM_BUCKET", kText88},
    {89, "vproblem_bucket_count", 0xB10E, 1, 1, 0, 0, DBGRIP_RID_VPROBLEM_BUCKET_COUNT_fit,
     DBGRIP_RID_VPROBLEM_BUCKET_COUNT_kit, nullptr, 2028, 0, DBGRIP_RID_VPROBLEM_BUCKET_COUNT_rsobt, nullptr, "VPROBLEM_BUCKET_COUNT", kText89},
    {90, "vhm_run", 0xB00E, 1, 1, 0, 0, DBGRIP_RID_VHM_RUN_fit,
     DBGRIP_RID_VHM_RUN_kit, nullptr, 2031, 0, DBGRIP_RID_VHM_RUN_rsobt, nullptr, "VHM_RUN", kText90},
    {91, "diagv_incident", 0xB10E, 1, 1, 0, 0, DBGRIP_RID_DIAGV_INCIDENT_fit,
     DBGRIP_RID_DIAGV_INCIDENT_kit, nullptr, 2032, 0, DBGRIP_RID_DIAGV_INCIDENT_rsobt, nullptr, "DIAGV_INCIDENT", kText91},
    {92, "vzmw_package_main_int", 0x900E, 1, 1, 0, 0, DBGRIP_RID_VZMW_PACKAGE_MAIN_INT_fit,
     DBGRIP_RID_VZMW_PACKAGE_MAIN_INT_kit, nullptr, 2034, 0, DBGRIP_RID_VZMW_PACKAGE_MAIN_INT_rsobt, nullptr, "VZMW_PACKAGE_MAIN_INT", kText92},
    {93, "vzmw_package_main_problem", 0xB10E, 1, 1, 0, 0, DBGRIP_RID_VZMW_PACKAGE_MAIN_PROBLEM_fit,
     DBGRIP_RID_VZMW_PACKAGE_MAIN_PROBLEM_kit, nullptr, 2033, 0, DBGRIP_RID_VZMW_PACKAGE_MAIN_PROBLEM_rsobt, nullptr, "VZMW_PKG_MAIN_PROBLEM", kText93},
    {94, "v_actinc", 0xB00E, 1, 1, 0, 0, DBGRIP_RID_V_ACTINC_fit,
     DBGRIP_RID_V_ACTINC_kit, nullptr, 2035, 0, DBGRIP_RID_V_ACTINC_rsobt, nullptr, "V_ACTINC", kText94},
    {95, "v_actprob", 0xB00E, 1, 1, 0, 0, DBGRIP_RID_V_ACTPROB_fit,
     DBGRIP_RID_V_ACTPROB_kit, nullptr, 2036, 0, DBGRIP_RID_V_ACTPROB_rsobt, nullptr, "V_ACTPROB", kText95},
    {96, "v_swperrcount", 0xB00E, 1, 1, 0, 0, DBGRIP_RID_V_SWPERRCOUNT_fit,
     DBGRIP_RID_V_SWPERRCOUNT_kit, nullptr, 2037, 0, DBGRIP_RID_V_SWPERRCOUNT_rsobt, nullptr, "V_SWPERRCOUNT", kText96},
    {97, "vzmw_pkg_incident_candidate", 0x910E, 1, 1, 0, 0, DBGRIP_RID_VZMW_PKG_INCIDENT_CANDIDATE_fit,
     DBGRIP_RID_VZMW_PKG_INCIDENT_CANDIDATE_kit, nullptr, 2041, 0, DBGRIP_RID_VZMW_PKG_INCIDENT_CANDIDATE_rsobt, nullptr, "VZMW_PKG_INC_CAND", kText97},
    {98, "vnot_exist_incident", 0x900E, 1, 1, 0, 0, DBGRIP_RID_VNOT_EXIST_INCIDENT_fit,
     DBGRIP_RID_VNOT_EXIST_INCIDENT_kit, nullptr, 2039, 0, DBGRIP_RID_VNOT_EXIST_INCIDENT_rsobt, nullptr, "VNOT_EXIST_INCIDENT", kText98},
    {99, "vtest_exists", 0x900E, 1, 1, 0, 0, DBGRIP_RID_VTEST_EXISTS_fit,
     DBGRIP_RID_VTEST_EXISTS_kit, nullptr, 2038, 0, DBGRIP_RID_VTEST_EXISTS_rsobt, nullptr, "VTEST_EXISTS", kText99},
    {DBGRIP_RID_END, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, DBGRIP_OBJID_END, 0, nullptr, nullptr, "", nullptr},
};
