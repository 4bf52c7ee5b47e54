// Text to 64-bit numbers of the runtime library.
#ifndef QUILL_PLATFORM_RUNTIME_SL8_H
#define QUILL_PLATFORM_RUNTIME_SL8_H

#include <cstdint>

extern "C" {

// Convert the whole text in base 10, 16 or 0 (base from a 0x or 0 prefix).
// *err is 0 on success; nonzero when the text is empty, holds anything but
// the number (leading blanks aside), or the value does not fit.
uint64_t Slu8FrTextErr(const char *text, int base, int *err);
int64_t Sls8FrTextErr(const char *text, int base, int *err);

}  // extern "C"

#endif
