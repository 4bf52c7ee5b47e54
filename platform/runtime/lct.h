// Keyword tables of the runtime library: value of a keyword and keyword of
// a value over a table of {keyword, value} rows sorted by keyword.
#ifndef QUILL_PLATFORM_RUNTIME_LCT_H
#define QUILL_PLATFORM_RUNTIME_LCT_H

#include <cstddef>
#include <cstdint>

extern "C" {

struct lctb {
  const char *name_lctb;   // NUL-terminated; the table is sorted by these in byte order
  int32_t val_lctb;
};

// The value of the row whose keyword equals word; with mode 1 the word's
// letter case is ignored (keywords are upper case). 0 when absent.
int32_t lctbval(const lctb *tab, size_t rows, const char *word, int mode);
// The keyword of a row with that value, or null.
const char *lctbnam(const lctb *tab, size_t rows, int32_t val);

}  // extern "C"

#endif
