// The call-stack trace of the OS layer as trace groups and records: the OS
// layer names a group or record and hands over its values; this file owns
// the texts, the attribute labels and the trace point of the call-stack
// component. The OS layer reaches it through weak references (osd/skg_up.h)
// and writes plain text while they are absent or the point is off.
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/trace/dbga.h"
#include "diag/trace/dbgt.h"
#include "diag/trace/dbgt_up.h"
#include "osd/skg_up.h"

// The extractor names the component of a function (bound when linked).
#pragma weak dbgemdFindCompName

namespace {

static_assert(sizeof(dbgtGrp) <= sizeof(kgdsTrcGrp) && alignof(dbgtGrp) <= alignof(kgdsTrcGrp),
              "a group handle fits the OS layer's storage");

constexpr uint32_t kComp = dbgfGid(DBGF_LIB_BREVIN, DBGF_KIND_COMP, KGDB_COMP_KGDS);
constexpr uint32_t kLevel = 255;
constexpr uint32_t kDefLo = 0x2004;
// The file name the call-stack trace's filters are asked with.
constexpr const char *kFilterFile = "kgds.c";

// Typed arguments labelled with the kernel layer's call-stack attributes.
constexpr int kAttrUb4 = (DBGA_KIND_ATTR << 4) | DBGA_T_UB4;
constexpr int kAttrPtr = (DBGA_KIND_ATTR << 4) | DBGA_T_PTR;
constexpr int kAttrStr = (DBGA_KIND_ATTR << 4) | DBGA_T_STR;
enum : uint32_t {
  kCallType = 1,
  kCalleeRaw,
  kCalleeNorm,
  kCallerNorm,
  kCallerRaw,
  kComponent,
  kFrameBottom,
  kFrameNbr,
  kFrameTop,
  kSignalErr,
};
constexpr int attr(uint32_t i) { return int(dbgfGid(DBGF_LIB_BREVIN, DBGF_KIND_ATTR, i)); }

const char *s(const char *t) { return t ? t : ""; }

dbgtGrp *handle(kgdsTrcGrp *g) { return reinterpret_cast<dbgtGrp *>(g); }

// The trace point: the control word, 0 when nothing is written.
uint64_t point(dbgc *ctx, const char *func, uint32_t line) {
  if (!ctx) return 0;
  uint64_t ctl = dbgtPointCtl(ctx, kComp, kLevel, kDefLo, 0);
  if (ctl && ((ctl >> 32) & DBGT_CTLH_FILTERS) &&
      !dbgtCtrl_intEvalTraceFilters(ctx, kComp, 0, kLevel, uint32_t(ctl), uint32_t(ctl >> 32), nullptr, func,
                                    kFilterFile, line))
    return 0;
  return ctl;
}

}  // namespace

extern "C" {

int dbgtKgdsGrpBegin(dbgc *ctx, kgdsTrcGrp *grp, uint32_t kind, const char *func, const kgdsTrcVals *v) {
  uint64_t ctl = point(ctx, func, __LINE__);
  if (!ctl || !grp) return 0;
  std::memset(grp, 0, sizeof *grp);
  dbgtGrp *h = handle(grp);
  const uint32_t lo = uint32_t(ctl), hi = uint32_t(ctl >> 32);
  switch (kind) {
    case KGDS_TRC_STACK:
      dbgtGrpB_int(h, DBGT_GRP_DUMP, ctx, kComp, 0, lo, hi, func, nullptr,
                   DBGT_GTEXT("call_stack_dump", "----- Call Stack Trace -----\n"), 0);
      break;
    case KGDS_TRC_BINARY:
      dbgtGrpB_int(h, DBGT_GRP_DUMP, ctx, kComp, 0, lo, hi, func, nullptr,
                   DBGT_GTEXT("call_stack_binary_dump",
                              "--------------------- Binary Stack Dump ---------------------\n"),
                   0);
      break;
    case KGDS_TRC_FRAME:
      if (!v) return 0;
      dbgtGrpB_int(h, DBGT_GRP_DUMP, ctx, kComp, 0, lo, hi, func, nullptr,
                   DBGT_GTEXT("call_stack_frame_dump", "========== FRAME [%d] (%s -> %s) ==========\n"), 3,
                   kAttrUb4, v->frame_kgdsTrcVals, attr(kFrameNbr), kAttrStr, s(v->loc_kgdsTrcVals),
                   attr(kCallerRaw), kAttrStr, s(v->entry_kgdsTrcVals), attr(kCalleeRaw));
      break;
    case KGDS_TRC_ARGREG:
      dbgtGrpB_int(h, DBGT_GRP_DUMP, ctx, kComp, 0, lo, hi, func, nullptr,
                   DBGT_GTEXT("call_stack_arg_register_dump", "----- Argument/Register Address Dump -----\n"),
                   0);
      break;
    default:
      return 0;
  }
  return h->id_dbgtGrp != 0;
}

int dbgtKgdsTrc(dbgc *ctx, uint32_t kind, const char *func, const kgdsTrcVals *v) {
  uint64_t ctl = point(ctx, func, __LINE__);
  if (!ctl) return 0;
  const uint32_t lo = uint32_t(ctl), hi = uint32_t(ctl >> 32);
  if (kind == KGDS_TRC_NEWLINE) {
    dbgtTrc_int(ctx, kComp, 0, lo, hi, func, nullptr, DBGT_TEXT("\n"), 0);
    return 1;
  }
  if (!v) return 0;
  switch (kind) {
    case KGDS_TRC_FRAMEPTRS:
      dbgtTrc_int(ctx, kComp, 0, lo, hi, func, nullptr, DBGT_TEXT("defined by frame pointers 0x%x  and 0x%x\n"),
                  2, kAttrPtr, reinterpret_cast<const void *>(v->nextfp_kgdsTrcVals), attr(kFrameBottom), kAttrPtr,
                  reinterpret_cast<const void *>(v->fp_kgdsTrcVals), attr(kFrameTop));
      return 1;
    case KGDS_TRC_NORMAL:
      dbgtTrc_int(ctx, kComp, 0, lo, hi, func, nullptr, DBGT_TEXT("normalized: %s -> %s\n"), 2, kAttrStr,
                  s(v->nloc_kgdsTrcVals), attr(kCallerNorm), kAttrStr, s(v->nentry_kgdsTrcVals), attr(kCalleeNorm));
      return 1;
    case KGDS_TRC_CALLTYPE: {
      // No extractor, or no component owns the name: an empty name.
      const char *comp = dbgemdFindCompName ? dbgemdFindCompName(ctx, s(v->caller_kgdsTrcVals)) : nullptr;
      dbgtTrc_int(ctx, kComp, 0, lo, hi, func, nullptr,
                  DBGT_TEXT("CALL TYPE: %s   ERROR SIGNALED: %s   COMPONENT: %s\n"), 3, kAttrStr,
                  s(v->calltype_kgdsTrcVals), attr(kCallType), kAttrStr, v->signalled_kgdsTrcVals ? "yes" : "no",
                  attr(kSignalErr), kAttrStr, s(comp), attr(kComponent));
      return 1;
    }
    default:
      return 0;
  }
}

void dbgtKgdsGrpEnd(kgdsTrcGrp *grp, const char *func) {
  dbgtGrp *h = grp ? handle(grp) : nullptr;
  if (!h || !h->id_dbgtGrp) return;
  dbgtGrpE_int(h, func, DBGT_TEXT(""), 0);
  h->id_dbgtGrp = 0;
}

}  // extern "C"
