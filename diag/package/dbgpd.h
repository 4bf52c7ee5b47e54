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

// The ZMW command of the interpreter (1, or an error raised), whether a
// statement needs a current home and HELP ZMW.
struct dbgvgstmt;
enum : int32_t { DBGPD_ERR_HELP = 48433, DBGPD_ERR_TIME_SHORT = 49434, DBGPD_ERR_DATE = 49436 };
int dbgpdCmd(dbgc *ctx, dbgvgstmt *stmt);
int dbgpdReqHome(dbgc *ctx, dbgvgstmt *stmt);
int dbgpdHelp(dbgc *ctx, dbgvgstmt *stmt);
// The text of a help topic; null when the topic has none.
const char *dbgpdHelpText(uint32_t topic);

// Printing routines of the ZMW command (they raise what they meet).
struct ldidate;
struct dbgvpzmwcmd;
void dbgpdDisplayDate(dbgc *ctx, const ldidate *d, uint16_t len, const char *label);
const char *dbgpdGetExclStr(uint32_t exclude);
uint32_t dbgpdCountFiles(dbgc *ctx, uint64_t pkgid);
int dbgpdShowPackageRec(dbgc *ctx, uint64_t pkgid, uint32_t level);
void dbgpdShowPackageList(dbgc *ctx, uint32_t level);
void dbgpdShowHistoryList(dbgc *ctx, uint64_t pkgid);
void dbgpdShowHistoryRec(dbgc *ctx, uint64_t pkgid, uint32_t seq);
void dbgpdShowIncidentList(dbgc *ctx, uint64_t pkgid, uint32_t type);
void dbgpdShowIncidentRec(dbgc *ctx, uint64_t pkgid, uint64_t incid);
void dbgpdShowFileList(dbgc *ctx, uint64_t pkgid);
void dbgpdPackMsg(dbgc *ctx, uint64_t pkgid, uint32_t seq);
// Content routines: FIRST (direction 1) or LAST (-1) incidents or
// problems (*count: wanted in, found out), the TIME range of a command
// (start after end: exchanged) and CREATE with or without its line.
void dbgpdGetIncN(dbgc *ctx, uint64_t *ids, uint32_t *count, int32_t direction);
void dbgpdGetPrbN(dbgc *ctx, uint64_t *ids, uint32_t *count, int32_t direction);
void dbgpdGetDates(dbgc *ctx, const dbgvpzmwcmd *z, ldidate *start, ldidate *end);
void dbgpdCreatePackage(dbgc *ctx, const dbgvpzmwcmd *z, uint64_t *pkgid, uint32_t print);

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
