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

// Unpacking and package documents (their own source files).
extern "C" {
void dbgpdDisplayFileBuffer(dbgc *ctx, const char *text, int32_t len, int32_t size);
void dbgpdGetManifestFile(dbgc *ctx, const char *archive);
void dbgpdGetManifestHvd(dbgc *ctx, uint64_t pkgid);
void dbgpdGetMetadataFile(dbgc *ctx, const char *archive);
void dbgpdGetMetadataHvd(dbgc *ctx);
void dbgpdGetConfigHvd(dbgc *ctx, uint64_t pkgid, uint32_t seq);
void dbgpdGetConfigFile(dbgc *ctx, const char *archive);
void dbgpdGetGuidHvd(dbgc *ctx, uint64_t pkgid);
void dbgpdGetGuidFile(dbgc *ctx, const char *archive);
void dbgpdReadWarningFile(dbgc *ctx);
void dbgpdUnpackFile(dbgc *ctx, const char *archive, const char *dir, uint32_t force);
uint32_t dbgpdUnpackPackage(dbgc *ctx, const char *name, const char *dir, uint32_t force);
}  // extern "C"

#endif
