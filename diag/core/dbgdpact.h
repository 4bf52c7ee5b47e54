// Arguments of events, scopes, filters and debug actions written as texts:
// their check against the parameter definitions, their conversion into an
// argument block, and the action nodes of a parsed setting (special
// actions translated through the host's callback). Also the copies and
// frees that users of argument blocks need.
//
// Pointer parameters are never taken from text: a text that would become
// a raw address is refused like a bad number. Only in-process callers,
// which build their argument blocks themselves, pass pointers.
#ifndef QUILL_DIAG_CORE_DBGDPACT_H
#define QUILL_DIAG_CORE_DBGDPACT_H

#include <cstdint>

#include "diag/core/dbgcapi.h"
#include "diag/core/dbgd.h"
#include "diag/core/dbgdp.h"

extern "C" {

// What an argument list belongs to (names the object in errors).
enum { DBGDAP_EVENT = 1, DBGDAP_FILTER = 2, DBGDAP_SCOPE = 3, DBGDAP_ACTION = 4 };

// dbgdapValidateArg and dbgdapConvArg are in dbgcapi.h.
// Index of the parameter of that name (case ignored) among the first
// count of the list, -1 when none.
int dbgdapGetArgPos(const dbgdParamDef *const *params, uint32_t count, const char *name);
// Checks argument texts against a parameter list: 0, or the error number
// with *name naming the argument or parameter at fault. pos[p] = index + 1
// of the argument given for parameter p, 0 when none.
int dbgdapValidateArgs(dbgc *ctx, const dbgdpArgTexts *args, const dbgdParamDef *const *params,
                       uint32_t count, uint32_t pos[DBGD_MAXARGS], const char **name);
// The argument block of argument texts (errors are signalled).
dbgdArgBlock *dbgdapMakeArgNode(dbgc *ctx, kghds *heap, const dbgdpArgTexts *args,
                                const dbgdParamDef *const *params, uint32_t count, int kind,
                                const char *specname);
void dbgdapSetArg(dbgc *ctx, dbgdArgBlock *blk, const dbgdParamDef *pd, uint32_t idx,
                  const char *text, kghds *heap);
uint32_t dbgdapCopyArgNode(dbgc *ctx, dbgdArgBlock *dst, const dbgdArgBlock *src, kghds *heap);
void dbgdapFreeArgNode(dbgc *ctx, dbgdArgBlock **blk, kghds *heap);
void dbgdapFreeActNode(dbgc *ctx, dbgdActNode **node, kghds *heap);
void dbgdapDeleteActList(dbgc *ctx, dbgdActList **list, kghds *heap);

// Special actions: 0 when the host took the action over, 1 when it is not
// special, other values from the host's callback.
int dbgdapProcessSpecAction(dbgc *ctx, dbgdpActSpec *spec, kghds *heap);
dbgdActNode *dbgdapMakeActNode(dbgc *ctx, dbgdpActSpec *spec, kghds *heap);
// Adds the action of the spec at the head of the list (made on first use).
void dbgdapStoreAction(dbgc *ctx, dbgdpActSpec *spec, dbgdpArgTexts *args, kghds *heap,
                       dbgdActList **list);

}  // extern "C"

#endif
