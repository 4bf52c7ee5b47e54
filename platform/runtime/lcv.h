// Number conversions of the runtime library: a 32-bit number to
// hexadecimal text and text in a base to a 32-bit number.
#ifndef QUILL_PLATFORM_RUNTIME_LCV_H
#define QUILL_PLATFORM_RUNTIME_LCV_H

#include <cstddef>
#include <cstdint>

extern "C" {

// Writes value in lowercase hexadecimal digits (no leading zeros) into out;
// returns the digits written, 0 when they need more than room bytes.
size_t lcv42h(uint32_t value, char *out, size_t room);
// Converts len bytes of text in base (2 to 36) to a 32-bit number; nonzero
// on success. Empty text, a foreign character or an overflow fail.
int lcvb24(const char *text, size_t len, uint32_t *value, int base);

}  // extern "C"

#endif
