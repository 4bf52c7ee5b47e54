// Text-to-number and text-to-time conversions of the language front end.
#ifndef QUILL_DIAG_LANGUAGE_DBGVU_H
#define QUILL_DIAG_LANGUAGE_DBGVU_H

#include <cstddef>
#include <cstdint>

#include "platform/nls/ldi.h"

extern "C" {

struct dbgc;

// 1 converted, 0 not (the out value is then 0); nothing is raised.
int dbgvu_str_to_ub4(const char *text, uint32_t *out);
int dbgvu_str_to_ub8(const char *text, uint64_t *out);
int dbgvu_str_to_sb8(const char *text, int64_t *out);

// A time stamp with zone read from text by the context's trace date
// format (language and formats made on first use); fields the text leaves
// out, the zone included, come from ref. 0, or the date routine's code.
int32_t dbgvu_str_to_jtim(dbgc *ctx, const char *text, size_t len, const ldidate *ref, ldidate *out);

// A message text as it may go to a terminal: control bytes other than
// newline and tab (a statement's escape sequences, a binary script's bytes)
// become "\xNN". out is terminated; the length written is returned.
size_t dbgvu_shown_text(const char *in, size_t n, char *out, size_t size);

}  // extern "C"

#endif
