// The incident context: what rules, dumps and actions read of the error
// being handled (metadata values, call-stack components and function names,
// impacts), with its accessors and the metadata keys' filling; problem-key
// impacts.
#ifndef QUILL_DIAG_EXTRACTOR_DBGEMD_H
#define QUILL_DIAG_EXTRACTOR_DBGEMD_H

#include <cstddef>
#include <cstdint>

#include "diag/extractor/dbge.h"
#include "osd/skg_up.h"

extern "C" {

// Status codes of the filling.
enum : int { DBGEMD_OK = 0, DBGEMD_TOOMANY = 1, DBGEMD_CUT = 2, DBGEMD_CBFAIL = 3 };
enum : uint32_t { DBGEMD_CBBUF = 2048, DBGEMD_STACKBUF = 2048 };
// Bit of the fixed shared block's flags: the short-stack warning was written.
enum : uint8_t { DBGEMD_FSGA_WARNED = 0x1 };

// A Metadata_Key value callback: (buffer, size) -> 0 none, < 0 failed,
// n > 0 values written as consecutive NUL-terminated texts.
typedef int16_t (*dbgemdMDCbf)(char *buf, uint32_t size);
int16_t dbgemdNullMDCbf(char *buf, uint32_t size);

// Accessors.
int dbgemdIsIncCtxActive(dbgc *ctx);
int dbgemdIsIncStaged(dbgc *ctx);
dbgex_errdesc *dbgemdGetIncErrorDesc(dbgc *ctx);
const char *dbgemdGetIncProbKey(dbgc *ctx);
int dbgemdGetIncMD(dbgc *ctx, dbgemdMDVal **arr, uint16_t *count);
uint64_t dbgemdGetIncId(dbgc *ctx);
uint32_t *dbgemdGetIncImpacts(dbgc *ctx);
int dbgemdIsIncImpact(dbgc *ctx, uint32_t gid);
int dbgemdIsIncImpactName(dbgc *ctx, const char *name);
int dbgemdIsFunNameSignal(dbgc *ctx, const char *name);
int dbgemdIsFunNameOnStack(dbgc *ctx, const char *name);
uint32_t dbgemdGetIncSignalComp(dbgc *ctx);
int dbgemdCompNameIsSignal(dbgc *ctx, const char *name);
int dbgemdCompNameIsActive(dbgc *ctx, const char *name);
int dbgemdCompIsActive(dbgc *ctx, uint32_t gid);

// Component lookup (dbgemdFindCompName: diag/trace/dbgt_up.h;
// dbgemdIsFunErrHandle: osd/skg_up.h).
uint32_t dbgemdFindComp(dbgc *ctx, const char *func, const char **name);

// Call stack.
int32_t dbgemdGetCallStackWFlag(dbgc *ctx, int32_t count, char *buf, size_t size, int32_t skip, uint32_t flags);
int32_t dbgemdGetCallStack(dbgc *ctx, int32_t count, char *buf, size_t size, int32_t skip);
void dbgemdFillCompFunNames(dbgc *ctx, dbgemd_incctx *icx);
void dbgemdFillCompFunNamesInt(dbgc *ctx, dbgemd_incctx *icx, const char *stack);

// Metadata.
int dbgemdkGetNext(dbgc *ctx, uint32_t *cursor, dbgemdMDCbf *cbf, uint32_t *attr, uint32_t *flags,
                   const char **name);
int dbgemdFillMDKeysValue(dbgc *ctx, dbgemdMDVal *arr, uint16_t cap, uint16_t *count, uint32_t *pos);
void dbgemdSetMDKeyVal(dbgemdMDVal *ent, const char *key, const char *val, size_t vlen, uint32_t flags,
                       int *status, uint32_t *pos, uint32_t index);
int dbgemdFillIncCtx(dbgc *ctx, dbgemd_incctx *icx, uint32_t *pos, int withstack);
// The call-stack step of dbgemdFillIncCtx alone (frames, names and the
// signalling frame), for a context filled without it.
void dbgemdFillIncStack(dbgc *ctx, dbgemd_incctx *icx);
int dbgemdAddIncMDKey(dbgc *ctx, const char *key, const char *value, uint32_t flags);

// Problem-key impacts: 1 when a row exists for the key; impacts (five
// gids) written when given.
int dbgepkiGetImpacts(dbgc *ctx, const char *pkey, dbgex_errdesc *desc, uint32_t *impacts);

}  // extern "C"

// The signalling frame: the first that is not an error-handling function,
// searching no further than the last frame; frame 0 with fewer than two.
uint16_t dbgemdSignalFrame(const dbgemd_incctx *icx);

#endif
