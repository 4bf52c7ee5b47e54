// Texts of column values shared by the formatter's layouts.
#ifndef QUILL_DIAG_INTERPRETER_DBGVCIRV_H
#define QUILL_DIAG_INTERPRETER_DBGVCIRV_H

#include <cstddef>

#include "diag/interpreter/dbgvcir.h"

extern "C" {

enum : uint32_t { DBGVCIR_VALTEXT = 4096 };
// The text of a number, date, time stamp, JNUM or file column value (not
// of text and raw columns); its length.
size_t dbgvcir_value_text(dbgc *ctx, const dbgvcir_col *c, char *buf, size_t size);

}  // extern "C"

#endif
