// Functions of the layers above the OS layer that it calls when they are
// linked in: the extractor's test for error-handling functions and the
// tracing layer's entries for the call-stack trace. The prototypes are
// those of the defining layers. A file that calls one marks it
// `#pragma weak <name>` (null when the layer is absent) and tests it
// before the call.
#ifndef QUILL_OSD_SKG_UP_H
#define QUILL_OSD_SKG_UP_H

#include <cstdint>

extern "C" {

struct dbgc;

// Nonzero when the named function is one of the error handlers (its frame
// marks where an error was signalled); absent, no frame is marked.
int dbgemdIsFunErrHandle(const char *name);

// The call-stack trace as trace groups and records of a diagnostic
// context. The group handle is the caller's storage (zeroed before its
// begin), opaque here: the tracing layer keeps its group state in it.
struct kgdsTrcGrp {
  uintptr_t body_kgdsTrcGrp[12];
};
// Groups and records of the call-stack trace.
enum : uint32_t {
  KGDS_TRC_STACK = 1,     // group "call_stack_dump"
  KGDS_TRC_BINARY = 2,    // group "call_stack_binary_dump"
  KGDS_TRC_FRAME = 3,     // group "call_stack_frame_dump": frame, loc, entry
  KGDS_TRC_ARGREG = 4,    // group "call_stack_arg_register_dump"
  KGDS_TRC_NEWLINE = 5,   // record: an empty line
  KGDS_TRC_FRAMEPTRS = 6, // record: nextfp, fp
  KGDS_TRC_NORMAL = 7,    // record: nloc, nentry
  KGDS_TRC_CALLTYPE = 8,  // record: calltype, signalled, caller
};
// The values of a group or record, those its kind names.
struct kgdsTrcVals {
  int32_t frame_kgdsTrcVals;
  const char *loc_kgdsTrcVals;
  const char *entry_kgdsTrcVals;
  const char *nloc_kgdsTrcVals;
  const char *nentry_kgdsTrcVals;
  const char *calltype_kgdsTrcVals;
  const char *caller_kgdsTrcVals;
  int32_t signalled_kgdsTrcVals;
  uintptr_t fp_kgdsTrcVals;
  uintptr_t nextfp_kgdsTrcVals;
};
// Each runs the trace point of the call-stack component (its event check
// and filters, func naming the routine) and answers 1 when it wrote, 0
// when the point is off: the caller then writes the plain text instead.
int dbgtKgdsGrpBegin(dbgc *ctx, kgdsTrcGrp *grp, uint32_t kind, const char *func, const kgdsTrcVals *vals);
int dbgtKgdsTrc(dbgc *ctx, uint32_t kind, const char *func, const kgdsTrcVals *vals);
// Closes a group that its begin opened; nothing otherwise.
void dbgtKgdsGrpEnd(kgdsTrcGrp *grp, const char *func);

}  // extern "C"

#endif
