// Functions of the layers above the kernel that the kernel calls when they
// are linked in: the extractor's custom-dump bracket, the diagnostic
// context's generic context and the compiler utilities' identifiers. The prototypes are those of the defining
// layers. A file that calls one marks it `#pragma weak <name>` (a weak
// reference: null when the layer is absent) and tests it before the call;
// the defining layer never includes this header.
#ifndef QUILL_KERNEL_KG_UP_H
#define QUILL_KERNEL_KG_UP_H

#include <cstdint>

extern "C" {

struct dbgc;
struct kgsmp;
struct idndef;

int dbgeSetGXKFlag(dbgc *diag, uint32_t flag);
int dbgeStartGXKCustomDump(dbgc *diag);
int dbgeEndGXKCustomDump(dbgc *diag);
int dbgeEndGXKInvocation(dbgc *diag);
int dbgeShouldEvalTraceBlock(dbgc *diag);
int dbgeSafeCustomDump(dbgc *diag, uint32_t flag);
kgsmp *dbgc_get_gp(dbgc *diag);
idndef *qcuAllocIdn(kgsmp *kctx, void *heap, uint16_t len);

}  // extern "C"

#endif
