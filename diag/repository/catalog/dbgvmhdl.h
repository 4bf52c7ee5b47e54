// The interpreter's query handle, its column descriptors and its row
// callback: the caller-owned record through which the interpreter's
// commands and the viewer's tests query a relation (diag/interpreter/dbgvm
// runs it). The two layers sit side by side and include nothing of each
// other, so the record lives at the layer of the predicate object it
// carries.
#ifndef QUILL_DIAG_REPOSITORY_CATALOG_DBGVMHDL_H
#define QUILL_DIAG_REPOSITORY_CATALOG_DBGVMHDL_H

#include <cstddef>
#include <cstdint>

#include "diag/language/dbgvapi.h"
#include "diag/repository/catalog/dbgripit.h"

extern "C" {

struct dbgc;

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

}  // extern "C"

#endif
