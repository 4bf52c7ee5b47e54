// Text-to-number conversions of the language front end.
#ifndef QUILL_DIAG_LANGUAGE_DBGVU_H
#define QUILL_DIAG_LANGUAGE_DBGVU_H

#include <cstdint>

extern "C" {

// 1 converted, 0 not (the out value is then 0); nothing is raised.
int dbgvu_str_to_ub4(const char *text, uint32_t *out);
int dbgvu_str_to_ub8(const char *text, uint64_t *out);
int dbgvu_str_to_sb8(const char *text, int64_t *out);

}  // extern "C"

#endif
