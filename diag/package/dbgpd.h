// Interpreter routines of the packaging parameters: lookup by name, the
// unchecked setters of the debug driver and the SHOW listing. They signal
// their errors to the caller's frame.
#ifndef QUILL_DIAG_PACKAGE_DBGPD_H
#define QUILL_DIAG_PACKAGE_DBGPD_H

#include <cstdint>

extern "C" {

struct dbgc;

uint32_t dbgpdGetConfigIdFromStr(dbgc *ctx, const char *name);
uint32_t dbgpdGetConfigDef(dbgc *ctx, uint32_t id);
void dbgpdSetConfig(dbgc *ctx, uint32_t id, uint32_t value);
void dbgpdSetConfigMax(dbgc *ctx, uint32_t id, uint32_t maximum);
int dbgpdShowConfigRec(dbgc *ctx, uint32_t id, uint32_t showhidden);
void dbgpdShowConfig(dbgc *ctx, uint32_t showhidden);
const char *dbgpdGetUnitStr(uint32_t unit);

}  // extern "C"

#endif
