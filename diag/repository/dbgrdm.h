// The interpreter's DML executor: INSERT, UPDATE and DELETE on one relation
// as the storage engine describes it, with value texts converted by field
// type into a record and written through the DML driver.
#ifndef QUILL_DIAG_REPOSITORY_DBGRDM_H
#define QUILL_DIAG_REPOSITORY_DBGRDM_H

#include <cstddef>
#include <cstdint>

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

// Converts one value text into a field's place in a record: out holds the
// field's size bytes, *len gets the value's length (0 NULL, 0x7FFE the
// current time). now is the reference of timestamp texts. Raises 48392,
// 48393 or 48394 naming the field.
void dbgrdm_convert(dbgc *ctx, const char *fname, uint32_t type, uint32_t size, uint32_t notnull,
                    const char *text, void *out, uint16_t *len, const ldidate *now);

// 1 when text is NULL (the whole text, any case).
int dbgrdm_is_null(const char *text);

}  // extern "C"

#endif
