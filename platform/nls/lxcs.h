// Character-set work shared by the language layer's modules.
#ifndef QUILL_PLATFORM_NLS_LXCS_H
#define QUILL_PLATFORM_NLS_LXCS_H

#include <cstddef>
#include <cstdint>

#include "platform/nls/lx.h"

namespace lxcs {

// The handle of "AMERICAN_AMERICA.US7ASCII", for calls given none.
const lxlhd *default_handle();
// The character set of a handle; of the default one when hnd is not one.
uint16_t charset_of(const lxlhd *hnd);

// One character at p (left > 0 bytes remain) of a text in the character set
// cs: its length in bytes and its wide value. A malformed byte is one
// character U+FFFD; 0 when the text ends inside a well-formed start.
size_t decode(uint16_t cs, const unsigned char *p, size_t left, uint32_t *wc);

// The bytes of a wide character in cs; 0 when cs cannot hold it.
size_t encode(uint16_t cs, uint32_t wc, unsigned char out[4]);

}  // namespace lxcs

#endif
