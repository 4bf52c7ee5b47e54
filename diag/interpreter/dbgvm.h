// The interpreter's one road to the relations: a caller-owned query
// handle, column descriptors filled per row, and a row callback.
#ifndef QUILL_DIAG_INTERPRETER_DBGVM_H
#define QUILL_DIAG_INTERPRETER_DBGVM_H

#include <cstddef>
#include <cstdint>

#include "diag/language/dbgvp.h"
#include "diag/repository/catalog/dbgripit.h"

extern "C" {

struct dbgc;
struct dbgvgstmt;

enum : uint32_t {
  DBGVM_DESCRIBED = 0x1,   // columns built (after the first callback)
  DBGVM_EOD = 0x10,
  DBGVM_COLLIST = 0x20,    // caller: a column list is given
  DBGVM_BIND = 0x40,       // caller: a bind is pending
  DBGVM_SCANCOND = 0x80,   // the iteration ended with the iterator's 0x8000
};
enum : uint32_t { DBGVM_MAXCOLS = 128, DBGVM_MAXOBY = 20, DBGVM_PREDMAX = 4096 };
enum : uint16_t { DBGVM_COL_NOTNULL = 0x1, DBGVM_COL_SURR = 0x2 };

struct dbgvmcol {
  uint16_t flags;
  uint16_t width;
  uint16_t fidx;
  const char *name;
  uint32_t type;
  void *value;
  uint16_t vlen;
  const void *surr;
  uint16_t surrlen;
  dbgvmcol *next;
};

struct dbgvmcollist {
  uint16_t count;
  const char *names[DBGVM_MAXCOLS];
  uint16_t selall;
};

struct dbgvmhdl;
typedef int dbgvmcbf(dbgc *ctx, void *cbctx, dbgvmhdl *h);

struct dbgvmhdl {
  uint32_t flags;
  uint16_t ncols;
  dbgvmcol *first;
  dbgvmcol *last;
  dbgrippred pred;
  const char *relname;
  const char *predtext;
  const dbgvporderby *oby;
  dbgvmcollist *cols;
  dbgvmcbf *cb;
  void *cbctx;
  uint32_t rowcount;
  uint32_t width;
  void *bindval;
  int16_t bindlen;
  uint32_t bindtype;
  int16_t bindpos;
  char predbuf[DBGVM_PREDMAX + 1];
};

int dbgvm_query(dbgc *ctx, dbgvmhdl *h, dbgvmcbf *cb, void *cbctx, int update);
int dbgvm_query_wcmd(dbgc *ctx, dbgvgstmt *stmt, dbgvmcbf *cb, void *cbctx, int update);
int dbgvm_desc(dbgc *ctx, dbgvmhdl *h, dbgvmcbf *cb, void *cbctx);
int dbgvm_desc_wcmd(dbgc *ctx, dbgvgstmt *stmt, dbgvmcbf *cb, void *cbctx);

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
