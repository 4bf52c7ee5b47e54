// The framework's own definition tables (library 1) and their registration.
#ifndef QUILL_DIAG_CORE_DBGFILCS_H
#define QUILL_DIAG_CORE_DBGFILCS_H

#include "diag/core/dbgf.h"

extern "C" {

extern const void *const dbgfilcsCompDefTab[27];
extern const void *const dbgfilcsAttrDefTab[40];
extern const void *const dbgfilcsTagDefTab[2];
extern const void *const dbgfilcsFCRuleDefTab[8];
extern const void *const dbgfilcsFacDefTab[2];
extern const void *const dbgfilcsProbKeyDefTab[3];
extern const void *const dbgfilcsActDefTab[14];
extern const void *const dbgfilcsPKImpDefTab[2];
extern const void *const dbgfilcsOpDefTab[26];
extern const void *const dbgfilcsImptDefTab[3];
extern const void *const dbgfilcsUserActDefTab[2];
extern const void *const dbgfilcsUserActPrmDefTab[3];
extern const void *const dbgfilcsUserIncTypeDefTab[3];
extern const void *const dbgfilcsUserIncActMapDefTab[2];
extern const void *const dbgfilcsEventDefTab[12];
extern const void *const dbgfilcsRecFmtCbDefTab[2];
extern const void *const dbgfilcsdbgeFastRuleDefTab[5];
extern const void *const dbgfilcsGCSourceDefTab[2];

void dbgfilcsRegister(dbgc *ctx);
void dbgfilcsUnRegister(dbgc *ctx);

}  // extern "C"

#endif
