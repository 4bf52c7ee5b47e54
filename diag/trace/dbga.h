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

#include "diag/core/dbgf.h"
#include "kernel/kgedef.h"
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


// ---- Attribute definitions, parsing of trace text, newlines ----
extern "C" {

enum : uint32_t { DBGA_T_HEX = 10 };

// An attribute read back out of trace text. Values of types 6 to 9 point
// into the text (byref 1); integers and doubles are held in val.
struct dbgaParsedAttr {
  uint32_t kind;
  const char *valp;
  uint32_t vlen;
  uint32_t byref;
  uint32_t vtype;
  uint32_t sign;
  union {
    uint64_t u;
    int64_t s;
    double d;
  } val;
  uint16_t vlen16;
  const char *sname;  // label scanned before '=' in an old-format record
  uint32_t snamel;
  const char *cname;  // the attribute's name
  uint32_t cnamel;
};

// One bracketed metadata entry of an old-format record.
struct dbgaMetaEntry {
  uint32_t off;
  uint32_t len;
  uint32_t flags;  // kind << 4 | value type
  uint32_t namel;
  const char *name;
};

uint32_t dbgaSearchByName(dbgc *ctx, const char *lib, const char *name);
const char *dbgaGetName(dbgc *ctx, uint32_t gid);
const char *dbgaGetFmtstr(dbgc *ctx, uint32_t gid);
int dbgaGetDmpcb(dbgc *ctx, uint32_t gid, dbgaDumpCbf *cb);
uint32_t dbgaGetValType(dbgc *ctx, uint32_t gid);

uint32_t dbgaStrCount(const char *text, uint32_t len, const char *pat, uint32_t patl);
void dbgaParseConvertVal(dbgc *ctx, dbgaParsedAttr *a, const char *text, uint32_t len, uint32_t vtype);
// One name=value attribute from *text (advanced past it); 1 when one was found.
int dbgaParseFmtNextNA(dbgc *ctx, const char **text, uint32_t *len, dbgaParsedAttr *a);
void dbgaParseNA(dbgc *ctx, const char *text, uint32_t len, dbgaParsedAttr *attrs, uint32_t cap,
                 uint32_t *count);
int dbgaParseMeta(dbgc *ctx, const char **meta, uint32_t *remain, uint32_t *consumed,
                  dbgaMetaEntry *e);
int dbgaParseFmtNext(dbgc *ctx, const char *text, uint32_t len, uint32_t consumed,
                     const dbgaMetaEntry *e, dbgaParsedAttr *a);
void dbgaParseFmt(dbgc *ctx, const char *text, uint32_t len, const char *meta, uint32_t metal,
                  dbgaParsedAttr *attrs, uint32_t cap, uint32_t *count);

// The operating system's newline sequences met when reading.
extern const char *const dbgrf_os_nl_strs[];
extern const uint32_t dbgrf_os_nl_strs_count;
uint32_t dbgaParseConvNewlineOsToGen(kgsmp *gp, char *buf, uint32_t len, uint32_t *outlen,
                                     dbgaParsedAttr *attrs, uint32_t n);
uint32_t dbgaFmtConvNewlineGenToOs_int(kgsmp *gp, const char *text, uint32_t len, char *dst,
                                       uint32_t dstsize, const char *osnl, uint32_t osnll);

}  // extern "C"

#endif
