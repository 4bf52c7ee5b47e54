// The interpreter's one road to the relations: a caller-owned query
// handle, column descriptors filled per row, and a row callback.
#ifndef QUILL_DIAG_INTERPRETER_DBGVM_H
#define QUILL_DIAG_INTERPRETER_DBGVM_H

#include <cstddef>
#include <cstdint>

#include "diag/repository/catalog/dbgripapi.h"
#include "diag/language/dbgvapi.h"

extern "C" {

struct dbgc;
struct dbgvgstmt;

int dbgvm_query(dbgc *ctx, dbgvmhdl *h, dbgvmcbf *cb, void *cbctx, int update);
int dbgvm_query_wcmd(dbgc *ctx, dbgvgstmt *stmt, dbgvmcbf *cb, void *cbctx, int update);
int dbgvm_desc(dbgc *ctx, dbgvmhdl *h, dbgvmcbf *cb, void *cbctx);
int dbgvm_desc_wcmd(dbgc *ctx, dbgvgstmt *stmt, dbgvmcbf *cb, void *cbctx);
// Steps of a query: the predicate object from the handle, the iterator's
// per-row callback, one column's description and value, and freeing the
// column descriptors.
void dbgvm_set_pred(dbgc *ctx, dbgvmhdl *h);
uint32_t dbgvm_fetch_cbf(dbgc *ctx, dbgripitcx *it, void *arg);
void dbgvm_get_col(dbgc *ctx, const dbgripitcx *it, uint16_t field, dbgvmcol *c);
void dbgvm_get_col_val(dbgc *ctx, const dbgripitcx *it, dbgvmcol *c);
void dbgvm_free_cols(dbgc *ctx, dbgvmhdl *h);
// The text of a TEXT column (counted, a trailing NUL not counted) into buf,
// cut to size - 1 and terminated; empty for a null column or value.
void dbgvm_col_text(const dbgvmcol *c, char *buf, size_t size);
// Frees an incident handle: its column descriptors and the handle.
void dbgvmfo_free_onehdl(dbgc *ctx, dbgvmhdl *h);

// SHOW INCIDENT's fetch: the next incident into the statement's handle;
// the statement's flag 0x8 is set at the end of the incidents.
int dbgvmfi_fetch_incident(dbgc *ctx, dbgvgstmt *stmt, int32_t limit);
int dbgvmci_close_incident(dbgc *ctx, dbgvgstmt *stmt);
// The fetch's predicate text: the user's predicate kept whole under the
// incident limit.
int dbgvmfi_incident_pred(dbgc *ctx, dbgvgstmt *stmt, int32_t limit, char *buf, size_t size);
// The incident the last fetch left (null before the first), and the
// flags of its query handle (DBGVM_SCANCOND when the limit cut it short).
struct dbgrimsicx;
const dbgrimsicx *dbgvmfi_incident(const dbgvgstmt *stmt);
uint32_t dbgvmfi_flags(const dbgvgstmt *stmt);

}  // extern "C"

#endif
