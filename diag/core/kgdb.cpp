// The kernel layer's definition tables, registered as library 4.
#include "diag/core/kgdb.h"

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgd.h"
#include "diag/core/dbgfcs.h"
#include "kernel/kgapi.h"


namespace {

constexpr uint32_t L4 = DBGF_LIB_BREVIN;
constexpr uint32_t comp(uint32_t i) { return dbgfGid(L4, DBGF_KIND_COMP, i); }

const char *const p_kg[] = {"kg", nullptr};
const char *const p_kgh[] = {"kgh", nullptr};
const char *const p_kge[] = {"kge", nullptr};
const char *const p_kgsm[] = {"kgsm", nullptr};
const char *const p_kgg[] = {"kgg", nullptr};
const char *const p_kgghte[] = {"kgghte", nullptr};
const char *const p_kggsl[] = {"kggsl", nullptr};
const char *const p_kgstm[] = {"kgstm", nullptr};
const char *const p_kgs[] = {"kgs", nullptr};
const char *const p_kgt[] = {"kgt", nullptr};
const char *const p_kgb[] = {"kgb", nullptr};
const char *const p_kghs[] = {"kghs", nullptr};
const char *const p_kglsim[] = {"kglsim", nullptr};
const char *const p_kgds[] = {"kgds", nullptr};
const char *const p_kghssc[] = {"kghssc", nullptr};
const char *const p_kggr[] = {"kggr", nullptr};
const char *const p_kgdb[] = {"kgdb", nullptr};
const char *const p_kghsfs[] = {"kghsfs", nullptr};
const char *const p_none[] = {nullptr};

const CompDef c1 = {0, "KG", "Kernel Generic Services", 0, p_kg};
const CompDef c2 = {0, "KGH", "Kernel Generic Heap Manager", comp(1), p_none};
const CompDef c3 = {0, "KGHALO", "Kernel Generic Heap Allocator", comp(2), p_kgh};
const CompDef c4 = {0, "KGLATCH", "Kernel Generic Latches", comp(1), p_none};
const CompDef c5 = {0, "KGE", "Kernel Generic Error Stack", comp(1), p_kge};
const CompDef c6 = {0, "KGSM", "Kernel Generic Contexts", comp(1), p_kgsm};
const CompDef c7 = {0, "KGG", "Kernel Generic Algorithms", comp(1), p_kgg};
const CompDef c8 = {0, "KGGHTE", "Kernel Generic Hash Tables", comp(7), p_kgghte};
const CompDef c9 = {0, "KGGSL", "Kernel Generic Lists", comp(7), p_kggsl};
const CompDef c10 = {0, "KGSTM", "Kernel Generic Timestamp Translation", comp(1), p_kgstm};
const CompDef c11 = {0, "KGS", "Kernel Generic Slab Allocator", comp(1), p_kgs};
const CompDef c12 = {0, "KGT", "Kernel Generic Address Table", comp(11), p_kgt};
const CompDef c13 = {0, "KGB", "Kernel Generic Buddy Allocator", comp(1), p_kgb};
const CompDef c14 = {0, "KGHS", "Kernel Generic Heap Streams", comp(2), p_kghs};
const CompDef c15 = {0, "KGLSIM", "Kernel Generic Shared Pool LRU Simulator", comp(2), p_kglsim};
const CompDef c16 = {0, "KGDS", "Kernel Generic Stack Trace", comp(1), p_kgds};
const CompDef c17 = {0, "KGHSSC", "Kernel Generic Segmented Arrays", comp(14), p_kghssc};
const CompDef c18 = {0, "KGGR", "Kernel Generic Recoverable Lists", comp(7), p_kggr};
const CompDef c19 = {0, "KGDB", "Kernel Generic Definition Registration", comp(1), p_kgdb};
const CompDef c20 = {0, "KGHSFS", "Kernel Generic File Stream", comp(14), p_kghsfs};
static_assert(KGDB_COMP_KGDS == 16, "the stack-trace component is row 16");

const AttrDef a1 = {0, "gst_call_type", "%s", nullptr, "call type"};
const AttrDef a2 = {0, "gst_callee_raw", "%s", nullptr, "callee"};
const AttrDef a3 = {0, "gst_callee_norm", "%s", nullptr, "callee normalized"};
const AttrDef a4 = {0, "gst_caller_norm", "%s", nullptr, "caller normalized"};
const AttrDef a5 = {0, "gst_caller_raw", "%s", nullptr, "caller"};
const AttrDef a6 = {0, "gst_component", "%s", nullptr, "caller's component name"};
const AttrDef a7 = {0, "gst_frame_bottom", "%p", nullptr, "caller end of stack frame"};
const AttrDef a8 = {0, "gst_frame_nbr", "%d", nullptr, "call stack frame number"};
const AttrDef a9 = {0, "gst_frame_top", "%p", nullptr, "callee end of stack frame"};
const AttrDef a10 = {0, "gst_signal_err", "%s", nullptr, "did this call signal an error"};
const AttrDef a11 = {0, "kgh_heap", "%p", nullptr, "pointer to a KGH heap"};
const AttrDef a12 = {0, "kwb_bucket", "", qmd_bucket_dump, "Bucket attribute"};

const ActDef ac1 = {"kwb_dump_buckets", nullptr, 0, DBGD_ACT_LIB, 0, qmdDumpBuckets, nullptr, " "};
// The ring dump takes only the context; the action's argument block is
// not read.
uint32_t dump_ring(dbgc *ctx, dbgdArgBlock *) { return uint32_t(kgeDumpRing(ctx)); }
const ActDef ac2 = {"dumpKGERing", nullptr, 0, DBGD_ACT_LIB, 0, dump_ring, nullptr,
                    "Dump contents of KGE ring buffer"};

const dbgdParamDef p_level = {"level", DBGD_PRM_UB4, 0, 0, nullptr, 0, dbgdaNullDeriveFunc};
const dbgdParamDef p_lifetime = {"lifetime", DBGD_PRM_UB4, 0, 0, nullptr, 0, dbgdaNullDeriveFunc};
const dbgdParamDef p_armcount = {"armcount", DBGD_PRM_UB4, 0, 0, nullptr, 0, dbgdaNullDeriveFunc};
const dbgdParamDef p_traceinc = {"traceinc", DBGD_PRM_UB4, 0, 0, nullptr, 0, dbgdaNullDeriveFunc};
const dbgdParamDef p_forever = {"forever", DBGD_PRM_UB4, 0, 0, nullptr, 0, dbgdaNullDeriveFunc};
const dbgdParamDef *const kg_event_params[] = {&p_level, &p_lifetime, &p_armcount, &p_traceinc,
                                               &p_forever};

#define ARG(n) const dbgdParamDef p_arg##n = \
    {"arg" #n, DBGD_PRM_STRING, 0, 50, nullptr, 0, dbgdaNullDeriveFunc}
ARG(1); ARG(2); ARG(3); ARG(4); ARG(5); ARG(6); ARG(7); ARG(8);
#undef ARG
const dbgdParamDef *const errarg_params[] = {&p_arg1, &p_arg2, &p_arg3, &p_arg4,
                                             &p_arg5, &p_arg6, &p_arg7, &p_arg8};

const EventDef e1 = {L4, "kg_event", DBGD_EVT_TARGETED | DBGD_EVT_MORPH, kg_event_params, 5,
                     nullptr, 0, 28, nullptr, nullptr, nullptr, dbgdKalvoErrMarshall,
                     "Support old error number events (use err# for short)", "<event number>"};
const EventDef e2 = {L4, "errarg", DBGD_EVT_FILTER | DBGD_EVT_FILTER_CHECK, nullptr, 0,
                     errarg_params, 8, 0, dbgdErrArgFilterCbk, nullptr, nullptr, nullptr,
                     "filter to set error events only for a specific error argument",
                     "\n <event> {errarg: arg1 = <text>, ..., arg8 = <text>} <rest of event spec> \n"};

// One condition of kind 1; integer runs end with all bits set and the
// list with all bits but the lowest; text runs end with 1, lists with 16.
const uint32_t fr_conds[] = {1, 0};
const uint64_t fr_ints[] = {~uint64_t(1), ~uint64_t(0)};
const char *const fr_strs[] = {reinterpret_cast<const char *>(16)};
const char *const fr_args[] = {nullptr, reinterpret_cast<const char *>(1),
                               reinterpret_cast<const char *>(16)};
const uint32_t fr1_acts[] = {dbgfGid(L4, DBGF_KIND_ACTION, 1), 0};
const uint32_t fr2_acts[] = {dbgfGid(L4, DBGF_KIND_ACTION, 2), 0};
const dbgeFastRuleDef fr1 = {fr_conds, fr_ints, fr_strs, fr1_acts, fr_args, nullptr,
                             "dbge_gen_ilcs_kwbbucketdumprule"};
const dbgeFastRuleDef fr2 = {fr_conds, fr_ints, fr_strs, fr2_acts, fr_args, nullptr,
                             "dbge_gen_ilcs_kgeringrule"};

}  // namespace

extern "C" {

const void *const kgdbilcsCompDefTab[21] = {nullptr, &c1,  &c2,  &c3,  &c4,  &c5,  &c6,
                                            &c7,     &c8,  &c9,  &c10, &c11, &c12, &c13,
                                            &c14,    &c15, &c16, &c17, &c18, &c19, &c20};
const void *const kgdbilcsAttrDefTab[13] = {nullptr, &a1, &a2, &a3,  &a4,  &a5, &a6,
                                            &a7,     &a8, &a9, &a10, &a11, &a12};
const void *const kgdbilcsActDefTab[3] = {nullptr, &ac1, &ac2};
const void *const kgdbilcsEventDefTab[3] = {nullptr, &e1, &e2};
const void *const kgdbilcsdbgeFastRuleDefTab[3] = {nullptr, &fr1, &fr2};
const void *const kgdbilcsTagDefTab[1] = {nullptr};
const void *const kgdbilcsFCRuleDefTab[1] = {nullptr};
const void *const kgdbilcsFacDefTab[1] = {nullptr};
const void *const kgdbilcsExtErrDefTab[1] = {nullptr};
const void *const kgdbilcsProbKeyDefTab[1] = {nullptr};
const void *const kgdbilcsRuleDefTab[1] = {nullptr};
const void *const kgdbilcsMDKeyDefTab[1] = {nullptr};
const void *const kgdbilcsPKImpDefTab[1] = {nullptr};
const void *const kgdbilcsOpDefTab[1] = {nullptr};
const void *const kgdbilcsImptDefTab[1] = {nullptr};
const void *const kgdbilcsUserActDefTab[1] = {nullptr};
const void *const kgdbilcsUserActPrmDefTab[1] = {nullptr};
const void *const kgdbilcsUserIncTypeDefTab[1] = {nullptr};
const void *const kgdbilcsUserIncActMapDefTab[1] = {nullptr};
const void *const kgdbilcsRecFmtCbDefTab[1] = {nullptr};
const void *const kgdbilcsPoolDefTab[1] = {nullptr};
const void *const kgdbilcsIntErrFlgDefTab[1] = {nullptr};
const void *const kgdbilcsGCSourceDefTab[1] = {nullptr};
const void *const kgdbilcsFCActvDefTab[1] = {nullptr};

}  // extern "C"

namespace {

#define ROW DBGFCS_REG_ROW
const dbgfcsRegRow l4_rows[] = {
    ROW(DBGF_KIND_COMP, 1, CompDef, kgdbilcsCompDefTab),
    ROW(DBGF_KIND_ATTR, 1, AttrDef, kgdbilcsAttrDefTab),
    ROW(DBGF_KIND_TAG, 1, TagDef, kgdbilcsTagDefTab),
    ROW(DBGF_KIND_FCRULE, 1, FCRuleDef, kgdbilcsFCRuleDefTab),
    ROW(DBGF_KIND_FAC, 1, FacDef, kgdbilcsFacDefTab),
    ROW(DBGF_KIND_EXTERR, 1, ExtErrDef, kgdbilcsExtErrDefTab),
    ROW(DBGF_KIND_PROBKEY, 1, ProbKeyDef, kgdbilcsProbKeyDefTab),
    ROW(DBGF_KIND_ACTION, 1, ActDef, kgdbilcsActDefTab),
    ROW(DBGF_KIND_RULE, 1, RuleDef, kgdbilcsRuleDefTab),
    ROW(DBGF_KIND_MDKEY, 1, MDKeyDef, kgdbilcsMDKeyDefTab),
    ROW(DBGF_KIND_PKIMP, 1, PKImpDef, kgdbilcsPKImpDefTab),
    ROW(DBGF_KIND_OPER, 1, OpDef, kgdbilcsOpDefTab),
    ROW(DBGF_KIND_IMPACT, 1, ImptDef, kgdbilcsImptDefTab),
    ROW(DBGF_KIND_USERACT, 3, UserActDef, kgdbilcsUserActDefTab),
    ROW(DBGF_KIND_USERACTPRM, 2, UserActPrmDef, kgdbilcsUserActPrmDefTab),
    ROW(DBGF_KIND_USERINCTYPE, 2, UserIncTypeDef, kgdbilcsUserIncTypeDefTab),
    ROW(DBGF_KIND_USERINCACTMAP, 2, UserIncActMapDef, kgdbilcsUserIncActMapDefTab),
    ROW(DBGF_KIND_EVENT, 1, EventDef, kgdbilcsEventDefTab),
    ROW(DBGF_KIND_RECFMTCB, 1, RecFmtCbDef, kgdbilcsRecFmtCbDefTab),
    ROW(DBGF_KIND_TRCPOOL, 1, TrcPoolDef, kgdbilcsPoolDefTab),
    ROW(DBGF_KIND_INTERRFLG, 1, IntErrFlgDef, kgdbilcsIntErrFlgDefTab),
    ROW(DBGF_KIND_FASTRULE, 1, dbgeFastRuleDef, kgdbilcsdbgeFastRuleDefTab),
    ROW(DBGF_KIND_GCSOURCE, 1, DBGGCSourceDef, kgdbilcsGCSourceDefTab),
    ROW(DBGF_KIND_FCACTV, 1, FCActvDef, kgdbilcsFCActvDefTab),
};
#undef ROW
static_assert(sizeof(l4_rows) / sizeof(l4_rows[0]) == 24, "the kernel registers 24 tables");

}  // namespace

extern "C" {

void kgdbilcsRegister(dbgc *ctx) {
  dbgfcsIlcsRegisterRows(ctx, L4, l4_rows, sizeof(l4_rows) / sizeof(l4_rows[0]));
}

void kgdbilcsUnRegister(dbgc *ctx) {
  dbgfcsIlcsUnRegisterRows(ctx, L4, l4_rows, sizeof(l4_rows) / sizeof(l4_rows[0]));
}

}  // extern "C"
