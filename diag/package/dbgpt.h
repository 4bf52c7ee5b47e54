// Remote correlation keys: the correlation-keys document of a package
// (time windows, correlation keys and level) written for another home,
// checked and used there, and the records of correlated remote packages.
#ifndef QUILL_DIAG_PACKAGE_DBGPT_H
#define QUILL_DIAG_PACKAGE_DBGPT_H

#include <cstdint>

#include "diag/package/dbgpm.h"

extern "C" {

struct ldidate;

// Texts of a key travel in DBGPM_CKEY_SLOT-byte slots; a longer name or
// value is cut to DBGPT_KEY_MAX characters.
enum : uint32_t { DBGPT_MAX_WINDOWS = 100, DBGPT_MAX_KEYS = 50, DBGPT_KEY_MAX = 79 };
// The remote home's column keeps 443 characters and its zero byte.
enum : uint32_t { DBGPT_REMOTE_HOME_MAX = 443, DBGPT_REMOTE_TARGET_MAX = 71, DBGPT_TARGET_TYPE_MAX = 71 };

int dbgpGetRemoteCk(dbgc *ctx, uint64_t pkgid, const char *path);
int dbgpChkRemoteCk(dbgc *ctx, const char *path, uint32_t *found);
int dbgpUseRemoteCk(dbgc *ctx, uint64_t pkgid, const char *path);
int dbgpRegisterCorrelatedPackage(dbgc *ctx, uint64_t pkgid, uint64_t corrid, const char *home, const char *target,
                                  const char *type);
int dbgpDeregisterCorrelatedPackage(dbgc *ctx, uint64_t pkgid, uint64_t corrid, const char *home);

// Internal: raise their errors.
void dbgpmCreateCorrelationFile(dbgc *ctx, const ldidate *starts, const ldidate *ends, uint16_t nwin,
                                const char (*names)[DBGPM_CKEY_SLOT], const char (*values)[DBGPM_CKEY_SLOT],
                                uint16_t nkeys, const char *path, uint32_t level);
// Counts: capacities in, numbers read out.
void dbgpmReadCorrelationFile(dbgc *ctx, ldidate *starts, ldidate *ends, uint16_t *nwin,
                              char (*names)[DBGPM_CKEY_SLOT], char (*values)[DBGPM_CKEY_SLOT], uint16_t *nkeys,
                              const char *path, uint32_t *level);

}  // extern "C"

#endif
