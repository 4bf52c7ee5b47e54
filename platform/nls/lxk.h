// LIKE matching over the characters of a language's character set.
#ifndef QUILL_PLATFORM_NLS_LXK_H
#define QUILL_PLATFORM_NLS_LXK_H

#include <cstddef>
#include <cstdint>

#include "platform/nls/lx.h"

extern "C" {

enum {
  LXK_OK = 0,
  LXK_EESCLEN = 1,   // the escape is not exactly one character
  LXK_EESCSEQ = 2,   // the escape is followed by neither %, _ nor itself
  LXK_EARG = 3,      // a missing text or pattern
};

// Nonzero when the text matches the pattern: '%' any run of characters,
// '_' exactly one, the escape character (esc, esclen bytes; null for none)
// makes the next %, _ or escape literal. On an error *err is set and 0 is
// returned. hnd null means AMERICAN_AMERICA.US7ASCII.
int32_t lxkLike(const void *text, size_t tlen, const void *pat, size_t plen, const void *esc, size_t esclen,
                int32_t *err, lxglo *glo, const lxlhd *hnd);

}  // extern "C"

#endif
