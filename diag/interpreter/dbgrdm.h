// The interpreter's DML executor: INSERT, UPDATE and DELETE on one relation
// as the storage engine describes it, with value texts converted by field
// type into a record and written through the DML driver.
#ifndef QUILL_DIAG_INTERPRETER_DBGRDM_H
#define QUILL_DIAG_INTERPRETER_DBGRDM_H

#include <cstddef>
#include <cstdint>

#include "diag/repository/catalog/dbgripapi.h"
#include "platform/nls/ldi.h"

extern "C" {

struct dbgc;

enum : int32_t {
  DBGRDM_ERR_TOOMANY = 48390,      // (text)
  DBGRDM_ERR_NOFIELD = 48391,      // (name)
  DBGRDM_ERR_VALUE = 48392,        // (field name, type code, text)
  DBGRDM_ERR_TOOLONG = 48393,      // (field name, maximum length)
  DBGRDM_ERR_NOTNULL = 48394,      // (field name)
  DBGRDM_ERR_COUNT = 48398,        // (values, columns or fields)
  DBGRDM_ERR_RELNAME = 48399,      // (relation name)
};
enum : uint32_t {
  DBGRDM_SLOTS = 80,               // 79 used
  DBGRDM_OP_DELETE = 0,
  DBGRDM_OP_UPDATE = 1,
  DBGRDM_OP_INSERT = 2,
  DBGRDM_LEN_SYSTIME = 0x7FFE,
};

// DML statement handle ("dbgrdm hdl"): from prepare to execute. The texts
// are the caller's and must live until execute.
struct dbgrdmlist {
  uint16_t cnt;
  const char *text[DBGRDM_SLOTS];
  dbgripfi *field[DBGRDM_SLOTS];
};
struct dbgrdmhdl {
  uint32_t op;
  const char *rname;
  const char *pred;
  dbgrdmlist cols;
  dbgripfi *src[DBGRDM_SLOTS];     // update: the field whose value a value copies
  dbgrdmlist vals;
  ldidate now;
  dbgripitcx itcx;
  dbgrippred predobj;
  uint8_t *row1;                   // inserted record; fetched record of an update
  uint8_t *row2;                   // new values of an update
  uint32_t rcount;
};
enum : uint32_t { DBGRDM_ROWBUF = DBGRIP_MAX_RECORD };

int dbgrdmo_operation(dbgc *ctx, const char *rname, const char *pred, uint32_t op, dbgrdmhdl **out);
int dbgrdmlc_left_column(dbgc *ctx, dbgrdmhdl *h, const char *name);
int dbgrdmrc_right_column(dbgc *ctx, dbgrdmhdl *h, const char *text);
int dbgrdme_execute(dbgc *ctx, dbgrdmhdl **h, uint32_t *rows);
// kind 1: the column list, 0: the value list; raises.
void dbgrdmsa_semantic_analysis(dbgc *ctx, dbgrdmhdl *h, dbgrdmlist *list, uint32_t kind);
// The field whose name equals name in full, without regard to case.
dbgripfi *dbgrdmff_find_field(dbgripitcx *itcx, const char *name);
void dbgrdmtc_type_coerce(dbgc *ctx, dbgrdmhdl *h, dbgripfi *f, uint32_t pos);
[[noreturn]] void dbgrdmte_type_err(dbgc *ctx, const char *fname, uint32_t type, const char *text);
uint32_t dbgrdm_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action);
int dbgrdmam_alloc_mem(dbgc *ctx, void **slot, size_t size, const char *comment);
int dbgrdmfm_free_mem(dbgc *ctx, void **slot, const char *comment);

// Converts one value text into a field's place in a record: out holds the
// field's size bytes (a file handle's in-memory size for a BFILE), *len gets the value's length (0 NULL, 0x7FFE the
// current time). now is the reference of timestamp texts. Raises 48392,
// 48393 or 48394 naming the field.
void dbgrdm_convert(dbgc *ctx, const char *fname, uint32_t type, uint32_t size, uint32_t notnull,
                    const char *text, void *out, uint16_t *len, const ldidate *now);

// 1 when text is NULL (the whole text, any case).
int dbgrdm_is_null(const char *text);

}  // extern "C"

#endif
