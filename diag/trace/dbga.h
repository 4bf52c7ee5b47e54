// Typed trace arguments: the type word (kind << 4 | value type) of each
// argument after a trace call's format, packing one argument into a bucket
// record, and formatting a format with its typed arguments.
//
// In an argument list: types 1 to 3 one int, 4 one uint64_t, 5 one double,
// 6 one pointer, 7 and 9 a pointer and an int length, 8 a pointer to a
// NUL-terminated text; kind 2 adds the attribute's gid as an int.
// Packed values sit at their natural alignment (by address) inside the
// record's segments, so a reader finds them by the same rule; pointers take
// their real width. Strings and data go into data segments, strings cut at
// 256 bytes; a NULL string or data pointer packs an empty segment so that
// the values after it stay in step.
#ifndef QUILL_DIAG_TRACE_DBGA_H
#define QUILL_DIAG_TRACE_DBGA_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "diag/core/dbgcapi.h"
#include "kernel/kgapi.h"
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
#define DBGA_UB2 0x12
#define DBGA_UB4 0x13
#define DBGA_UB8 0x14
#define DBGA_PTR 0x16
#define DBGA_STR 0x18

// Packs one argument from *ap into the record; 1, or 0 when the record had
// no room for it.
int dbgaAttrValistToPacked(dbgc *ctx, dbgtrResCtx *rc, va_list *ap, uint8_t *type);

// One argument that packs as a fixed-size value: its type byte, its bytes
// (little-endian in v), their length and alignment, and the attribute gid
// that follows it when the type byte says so.
struct dbgaScalar {
  uint8_t type;
  uint8_t len;
  uint8_t align;
  uint8_t hasGid;
  uint32_t gid;
  uint64_t v;
};
// Reads n arguments from *ap when every one packs as a fixed-size value
// (what dbgaAttrValistToPacked stores for them, in one piece each); 0 at
// the first one that does not, *ap then partly read.
int dbgaAttrValistToScalars(va_list *ap, uint32_t n, dbgaScalar *out);
// Packs one argument read by dbgaAttrValistToScalars as
// dbgaAttrValistToPacked packs it from the list; 1, or 0 when the record
// had no room for it.
int dbgaScalarToPacked(dbgc *ctx, dbgtrResCtx *rc, const dbgaScalar *sc);

// An attribute ready for output. Scalars live in inl; pointers, strings
// and data are by reference (valp is the value itself or the caller's
// data buffer).
struct dbgaAttrUnp {
  uint32_t kind;
  const void *valp;
  uint32_t vlen;
  uint32_t byref;
  uint32_t vtype;
  uint32_t sign;
  union {
    uint64_t u;
    double d;
    uint8_t b[8];
  } inl;
  uint32_t gid;
};

// Attribute iterator: next returns 1 with the next attribute, 0 at the end.
typedef int (*dbgaAttrNextFn)(dbgc *ctx, kgsmp *gp, void *state, dbgaAttrUnp *out);
struct dbgaAttrIter {
  dbgaAttrNextFn next;
  void *state;
};
// Over an argument list: count 255 is unlimited.
struct dbgaAttrVaState {
  va_list *ap;
  uint8_t count;
  uint8_t idx;
};
// Over a packed record: strings and data are copied into dbuf.
struct dbgaAttrPkState {
  dbgtrUnpCtx *uc;
  uint8_t count;
  const uint8_t *types;
  void *dbuf;
  uint32_t dbufsz;
  uint8_t idx;
};
enum : uint32_t { DBGA_UNLIMITED = 255, DBGA_DBUF = DBGA_STR_MAX + 1 };

void dbgaAttrIterCtxInit(dbgaAttrIter *it, dbgaAttrNextFn next, void *state);
int dbgaAttrIterGetNext(dbgc *ctx, kgsmp *gp, dbgaAttrIter *it, dbgaAttrUnp *out);
void dbgaAttrValistToUnpackedCbGet(dbgc *ctx, va_list *ap, uint32_t count, dbgaAttrIter *it,
                                   dbgaAttrVaState *st);
int dbgaAttrValistToUnpackedGetNext(dbgc *ctx, kgsmp *gp, void *state, dbgaAttrUnp *out);
void dbgaAttrPackedToUnpackedCbGet(dbgc *ctx, dbgtrUnpCtx *uc, uint32_t count, const uint8_t *types,
                                   void *dbuf, uint32_t dbufsz, dbgaAttrIter *it, dbgaAttrPkState *st);
int dbgaAttrPackedToUnpackedGetNext(dbgc *ctx, kgsmp *gp, void *state, dbgaAttrUnp *out);
int dbgaUnpVvalSb8(kgsmp *gp, const dbgaAttrUnp *a, int64_t *out);
int dbgaUnpVvalUb8(kgsmp *gp, const dbgaAttrUnp *a, uint64_t *out);

// Where formatted text goes, and the attribute metadata collected on the
// way (flag 0x1).
struct dbgaAttrOutCtx {
  char *buf;
  uint32_t pos;
  uint32_t size;
  char *mbuf;
  uint32_t mpos;
  uint32_t msize;
  void *mstate;   // the trace file's metadata writer state
  uint32_t flags; // DBGA_OUT_*
};
enum : uint32_t { DBGA_OUT_META = 0x1, DBGA_OUT_OSNL = 0x2 };
// The newline this system writes.
#define DBGA_OS_NL "\n"

void dbgaAttrOutCtxInit(dbgaAttrOutCtx *oc, char *buf, uint32_t pos, uint32_t size, char *mbuf, uint32_t mpos,
                        uint32_t msize, void *mstate, uint32_t flags, uint32_t ignored);
// Formats fmt with the iterator's attributes at oc's position; returns the
// characters written. Noted attribute positions go to the metadata writer.
uint32_t dbgaFmtAttrCb(dbgc *ctx, dbgaAttrOutCtx *oc, const char *fmt, dbgaAttrIter *it, uint32_t max);
uint32_t dbgaFmtValistGP(kgsmp *gp, dbgaAttrOutCtx *oc, const char *fmt, va_list *ap, uint32_t count);
uint32_t dbgaFmtValist(dbgc *ctx, dbgaAttrOutCtx *oc, const char *fmt, va_list *ap);
uint32_t dbgaFmt(dbgc *ctx, dbgaAttrOutCtx *oc, const char *fmt, ...);

// One attribute entry of the trace metadata file (written by the trace
// file's metadata writer).
void dbgtfmPutAttrMetadata(dbgc *ctx, void *wstate, char **cursor, uint32_t room, const char *name,
                           uint32_t vtype, uint32_t off, uint32_t len);
typedef void (*dbgaMetaPutFn)(dbgc *ctx, void *wstate, char **cursor, uint32_t room, const char *name,
                              uint32_t vtype, uint32_t off, uint32_t len);
// The formatter's way to the metadata writer: dbgtfmPutAttrMetadata when
// it is linked in; tests may watch it.
extern dbgaMetaPutFn dbga_meta_put;

// Dumps.
struct dbgaDmpParams {
  dbgc *ctx;
  uint32_t comp;
  uint32_t oper;
  uint32_t level;
  uint64_t ctl;
  void *bucket;
  kgsmp *gp;
};
struct dbgaDmpCtx {
  dbgaDmpParams *params;
};
void dbgaDmpCtxInit(uint32_t ignored, dbgaDmpParams *params, dbgaDmpCtx *out);
dbgaDmpParams *dbgaDmpCtxParamStructGet(dbgaDmpCtx *dc);
int dbgaDumpStrAttr(dbgc *ctx, void *dmpctx, uint32_t gid, const void *value);
// The dump callback of the compact-stream attribute: the value is the
// address of a kghsc_compact_stream. Defined here, above the kernel, where
// the diagnostic context's kernel context is known.
int kghscDumpCompactStreamAttr(dbgc *ctx, void *dmpctx, uint32_t gid, const void *value);
void dbgaDumpDef(kgsmp *gp, const AttrDef *def);

}  // extern "C"


namespace dbga {

// The record path's formatter for the common text (see dbga.cpp): 1 with
// the text in out (size bytes with its terminator), 0 when the general
// formatter must write it.
int fmtPlain(char *out, uint32_t size, const char *fmt, va_list *ap, uint32_t n, uint32_t *len);

// The same formatter in two halves, so that a format written again need
// not be read again: a format compiled into steps (each a run of its text,
// then a conversion, the end of what the formatter serves or nothing), and
// the steps run against an argument list.
struct PlainStep {
  uint32_t off, len;  // the run: where in the format, how long
  int16_t prec;       // a conversion: its precision, -1 for none
  uint8_t kind;       // what follows the run: PLAIN_*
  char conv;          // d i u x X s
  uint8_t width;
  bool left, zero;
};
enum : uint8_t { PLAIN_RUN, PLAIN_CONV, PLAIN_STOP, PLAIN_REFUSE };
constexpr uint32_t kPlainSteps = 24;
struct PlainProg {
  uint32_t nsteps;
  uint32_t rest;  // where compiling stopped, when the steps ran out first
  bool whole;     // the steps hold the whole format
  PlainStep step[kPlainSteps];
};
// Compiles fmt from offset at on, as far as the steps reach.
void plainCompile(const char *fmt, uint32_t at, PlainProg *p);
// fmtPlain of a format whose whole program p is.
int fmtPlainProg(const PlainProg &p, char *out, uint32_t size, const char *fmt, va_list *ap, uint32_t n,
                 uint32_t *len);

// The body of dbgaAttrValistToScalars, inline for the record path, which
// reads its own argument list once.
inline int scalarsFromValist(va_list ap, uint32_t n, dbgaScalar *out) {
  for (uint32_t i = 0; i < n; i++) {
    uint32_t word = uint32_t(va_arg(ap, int));
    uint32_t kind = (word >> 4) & 0xf;
    dbgaScalar &o = out[i];
    o.type = uint8_t(word);
    o.hasGid = kind == DBGA_KIND_ATTR;
    if (kind != DBGA_KIND_PLAIN && kind != DBGA_KIND_ATTR) return 0;
    switch (word & 0xf) {
      case DBGA_T_UB1: o.v = uint8_t(va_arg(ap, int)), o.len = 1; break;
      case DBGA_T_UB2: o.v = uint16_t(va_arg(ap, int)), o.len = 2; break;
      case DBGA_T_UB4: o.v = uint32_t(va_arg(ap, int)), o.len = 4; break;
      case DBGA_T_UB8: o.v = va_arg(ap, uint64_t), o.len = 8; break;
      case DBGA_T_DBL: {
        double d = va_arg(ap, double);
        __builtin_memcpy(&o.v, &d, 8);
        o.len = 8;
        break;
      }
      case DBGA_T_PTR:
        o.v = uint64_t(reinterpret_cast<uintptr_t>(va_arg(ap, const void *)));
        o.len = sizeof(void *);
        break;
      default: return 0;  // strings and data go in segments
    }
    o.align = o.len;
    if (o.hasGid) o.gid = uint32_t(va_arg(ap, int));
  }
  return 1;
}

}  // namespace dbga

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

// One line per parsed attribute through the context's print callback.
void dbgaPrintAttr(dbgc *ctx, const dbgaParsedAttr *attrs, uint32_t count);

// The operating system's newline sequences met when reading.
extern const char *const dbgrf_os_nl_strs[];
extern const uint32_t dbgrf_os_nl_strs_count;
uint32_t dbgaParseConvNewlineOsToGen(kgsmp *gp, char *buf, uint32_t len, uint32_t *outlen,
                                     dbgaParsedAttr *attrs, uint32_t n);
uint32_t dbgaFmtConvNewlineGenToOs_int(kgsmp *gp, const char *text, uint32_t len, char *dst,
                                       uint32_t dstsize, const char *osnl, uint32_t osnll);

}  // extern "C"

#endif
