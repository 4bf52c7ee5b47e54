// The kernel layer's own definition tables (library 4 of the registry):
// its components, attributes, actions, events and fast rules. They live
// on the framework side because they register into its registry; the
// framework registers them with its own library 1.
#ifndef QUILL_DIAG_CORE_KGDB_H
#define QUILL_DIAG_CORE_KGDB_H

#include "diag/core/dbgcapi.h"
#include "diag/core/dbgf.h"

extern "C" {

extern const void *const kgdbilcsCompDefTab[21];
extern const void *const kgdbilcsAttrDefTab[13];
extern const void *const kgdbilcsActDefTab[3];
extern const void *const kgdbilcsEventDefTab[3];
extern const void *const kgdbilcsdbgeFastRuleDefTab[3];
extern const void *const kgdbilcsTagDefTab[1];
extern const void *const kgdbilcsFCRuleDefTab[1];
extern const void *const kgdbilcsFacDefTab[1];
extern const void *const kgdbilcsExtErrDefTab[1];
extern const void *const kgdbilcsProbKeyDefTab[1];
extern const void *const kgdbilcsRuleDefTab[1];
extern const void *const kgdbilcsMDKeyDefTab[1];
extern const void *const kgdbilcsPKImpDefTab[1];
extern const void *const kgdbilcsOpDefTab[1];
extern const void *const kgdbilcsImptDefTab[1];
extern const void *const kgdbilcsUserActDefTab[1];
extern const void *const kgdbilcsUserActPrmDefTab[1];
extern const void *const kgdbilcsUserIncTypeDefTab[1];
extern const void *const kgdbilcsUserIncActMapDefTab[1];
extern const void *const kgdbilcsRecFmtCbDefTab[1];
extern const void *const kgdbilcsPoolDefTab[1];
extern const void *const kgdbilcsIntErrFlgDefTab[1];
extern const void *const kgdbilcsGCSourceDefTab[1];
extern const void *const kgdbilcsFCActvDefTab[1];

// KGDB_COMP_KGDS, the index of the call-stack trace component, is in
// dbgcapi.h.

void kgdbilcsRegister(dbgc *ctx);
void kgdbilcsUnRegister(dbgc *ctx);

}  // extern "C"

#endif
