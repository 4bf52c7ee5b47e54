// Setting events from text: a caller opens a parse handle, hands it any
// number of event-setting texts, each parsed and applied to an event
// group (settings added, removed, or actions run at once), lists a group's
// settings back as their canonical texts, and closes the handle.
//
// Entry points answer 1, or 0 when the context is missing or an error was
// caught; a caught error stays on the context's error stack for the caller.
#ifndef QUILL_DIAG_CORE_DBGDPCMD_H
#define QUILL_DIAG_CORE_DBGDPCMD_H

#include <cstdint>

#include "diag/core/dbgcapi.h"
#include "diag/core/dbgd.h"
#include "diag/core/dbgdp.h"

extern "C" {

// Parse flags word (owned by the caller).
enum {
  DBGD_PFLG_IMMEDIATE = 0x1,       // set: the statement ran immediate actions
  DBGD_PFLG_NOLATCH = 0x40000000,  // given: the caller holds the group's latch
};
enum { DBGD_STMT_MAXLEN = 400 };   // listing into a caller's buffer

int dbgdInitParseCbks(dbgc *ctx, dbgdPrsCtx **handle, dbgdpSpclActCbk spcl, dbgdpEvNumCbk evnum,
                      dbgdpMorphCbk morph);
int dbgdInitParseCbks2(dbgc *ctx, dbgdPrsCtx **handle, dbgdpSpclActCbk spcl, dbgdpEvNumCbk evnum,
                       dbgdpMorphCbk morph, dbgdpDupCbk dup);
// dbgdInitParse, dbgdParseCmd and dbgdEndParse are in dbgcapi.h.
int dbgdParseCmdDiag(dbgc *ctx, dbgdPrsCtx *handle, const char *text, uint32_t len,
                     uint32_t *parseflags);

// Copies the settings of a parsed add list into the body and links them.
void dbgdSetEvents(dbgc *ctx, kgsmp *kctx, dbgdEventGrpBody *body, dbgdLink *add, uint32_t origin,
                   uint64_t stamp, uint64_t dfltstamp, void *value, dbgdDupCbk dup);

// The next setting's canonical text after *cursor (from the first when
// null); scope settings are skipped. *len is 0 and *cursor null at the end.
// The buffer holds DBGD_STMT_MAXLEN bytes.
int dbgdGetNxtEventStmt(dbgc *ctx, dbgdEventGrp *grp, dbgdEventNode **cursor, char *buf,
                        uint32_t *len);
// The same into a buffer of the heap stack (free it with kghstack_free).
int dbgdGetNxtEventStmt_StackAlloc(dbgc *ctx, dbgdEventGrp *grp, dbgdEventNode **cursor, char **buf,
                                   uint32_t *len);

}  // extern "C"

#endif
