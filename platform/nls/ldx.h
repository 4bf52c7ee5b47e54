// Date contexts: a language, an error callback and the default output
// format of a caller's dates, over the date routines of ldi.h; and the
// default date information a parsed output format is used with.
#ifndef QUILL_PLATFORM_NLS_LDX_H
#define QUILL_PLATFORM_NLS_LDX_H

#include <cstddef>
#include <cstdint>

#include "platform/nls/ldi.h"
#include "platform/nls/lx.h"

extern "C" {

// Error numbers reported through the context's callback.
enum { LDX_EFORMAT = 1821 };   // a format the date routines do not accept

typedef void (*ldxerrcb)(void *arg, int32_t errnum);

struct ldxctx {
  uint32_t magic;               // LDX_MAGIC once set up
  lxglo *glo;
  lxlhd *lang;
  ldxerrcb errcb;               // may be null: errors are then only returned
  void *errarg;
  const ldifmt *outfmt;         // set by ldxsto
};
enum { LDX_MAGIC = 0x4c44580a };

// Sets up a caller's date context. Returns 0, or LDI_EARG.
int32_t ldxini(ldxctx *ctx, lxglo *glo, lxlhd *lang, ldxerrcb cb, void *arg);
// Compiles an output format into out (at least sizeof(ldifmt) bytes) and
// makes it the context's output format. A format the routines refuse goes
// to the error callback with LDX_EFORMAT; the status is returned.
int32_t ldxsto(ldxctx *ctx, const char *fmt, size_t len, void *out, size_t size);

// JDAT routines. The internal date is an LDI_DATE record (LdiDateToLDX).
// Now, as internal date and (when jdat is not null) as JDAT.
int32_t sldxgd(ldxctx *ctx, ldidate *out, uint8_t *jdat);
// Internal date (or any record: its wall clock) to the 7-byte JDAT.
int32_t ldxite(ldxctx *ctx, const ldidate *in, uint8_t *jdat);
int32_t ldxeti(ldxctx *ctx, const uint8_t *jdat, ldidate *out);
// Text to JDAT by the output format of fmtctx (null: of ctx; none set:
// "DD-MON-YY HH24:MI:SS"); missing date fields come from the JDAT dflt
// (null: today), missing time fields are 0, YY is of dflt's century.
// Errors also go to ctx's callback.
int32_t ldxstd(ldxctx *ctx, uint8_t *jdat, const uint8_t *dflt, const char *text, size_t len,
               const ldxctx *fmtctx);
// Internal date to text by a compiled format (null: the context's); the
// text length, or -1 (the error goes to the callback).
int32_t ldxdts(ldxctx *ctx, char *out, size_t cap, const ldidate *in, const void *fmt);

// A date as a day number and the seconds since its midnight, both of its
// wall clock; day 1 is 4713-01-01 BC of the proleptic Gregorian calendar
// (year -4712). Callers subtract two such pairs to get a difference.
int32_t ldxdtd(ldxctx *ctx, const ldidate *in, int32_t *day, int32_t *sec);

// Default date information used with a parsed output format.
struct ldidef {
  int32_t kind;                 // LDI_TSTZ
  int32_t fprec;                // fraction digits when a format asks FF alone
  lditz tz;                     // the process's zone
};
int32_t LdiInitDef(lxglo *glo, lxlhd *lang, ldidef *out);

}  // extern "C"

#endif
