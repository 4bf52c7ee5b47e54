// Typed trace arguments: the type word (kind << 4 | value type) of each
// argument after a trace call's format, packing one argument into a bucket
// record, and formatting a format with its typed arguments.
//
// In an argument list: types 1 to 3 one int, 4 one uint64_t, 5 one double,
// 6 one pointer, 7 and 9 a pointer and an int length, 8 a pointer to a
// NUL-terminated text; kind 2 adds the attribute's gid as an int.
// Packed values are stored at the record's write position without padding
// (readers copy them out); pointers take their real width.
#ifndef QUILL_DIAG_TRACE_DBGA_H
#define QUILL_DIAG_TRACE_DBGA_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "diag/trace/dbgtr.h"

extern "C" {

enum : uint32_t {
  DBGA_T_UB1 = 1,
  DBGA_T_UB2 = 2,
  DBGA_T_UB4 = 3,
  DBGA_T_UB8 = 4,
  DBGA_T_DBL = 5,
  DBGA_T_PTR = 6,
  DBGA_T_DATA = 7,
  DBGA_T_STR = 8,
  DBGA_T_CSTR = 9,
  DBGA_KIND_PLAIN = 1,
  DBGA_KIND_ATTR = 2,
  DBGA_STR_MAX = 256,
};
#define DBGA_UB4 0x13
#define DBGA_UB8 0x14
#define DBGA_PTR 0x16
#define DBGA_STR 0x18

// Packs one argument from *ap into the record; 1, or 0 when the record had
// no room for it.
int dbgaAttrValistToPacked(dbgc *ctx, dbgtrResCtx *rc, va_list *ap, uint8_t *type);
// Formats fmt with n typed arguments from *ap into buf (NUL-terminated);
// returns the length written.
size_t dbgaFormatVA(char *buf, size_t size, const char *fmt, int n, va_list *ap);

}  // extern "C"

#endif
