// The OS layer's bounded formatter. Every argument travels with its width in
// bytes, so the formatter never guesses the size of a value:
//
//   for each conversion: int32 width word (1, 2, 4 or 8), then the value:
//     width 1, 2, 4 -> one 32-bit int;  width 8 -> one 64-bit integer;
//     %s            -> a pointer (any width word);
//     %e %f %g %E %G -> a double (width word 4 or 8);
//   a '*' width or precision takes a typed integer in front of its value.
//
//   skgoprint(buf, sizeof buf, "%u_%u", 2, 4, a, 4, b);
//
// It never writes past the buffer, always terminates it (size >= 1), and
// stops quietly at the first conversion it cannot serve.
#ifndef QUILL_OSD_SKGO_H
#define QUILL_OSD_SKGO_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

extern "C" {

// Longest private conversion text, without its terminator.
enum { SKGO_CONV_MAX = 19 };

// Width words of the typed arguments.
enum { SKGO_W1 = 1, SKGO_W2 = 2, SKGO_W4 = 4, SKGO_W8 = 8 };

// Returns the characters written, the terminator not counted.
int skgoprint(char *buf, size_t size, const char *fmt, int count, ...);
int skgovprint(char *buf, size_t size, const char *fmt, int count, va_list ap);

// v in upper-case hex, at least min (at most 16) digits, as "%0*llX" would
// print it, without a terminator; the count written. For hot loops that
// print many words.
size_t skgohex(char *out, uint64_t v, unsigned min);

// v in decimal, as "%llu" would print it, without a terminator; the count
// written (at most 20).
size_t skgodec(char *out, uint64_t v);

// One conversion at *fmt (just past its '%'); advances the three positions.
// end is the last usable position (the one kept for the terminator).
// Returns 0 to go on, nonzero to stop.
int skgo_process_arg(va_list *ap, char **out, const char **fmt, char *end);

// One typed integer: width word then value; the low 32 bits of an 8-byte
// value. An invalid width word clears *ok and returns -1.
int32_t skgo_get_va_arg(va_list *ap, int *ok);

// Appends text at *pos without a terminator and advances *pos.
void skgo_append_string(char *buf, char **pos, const char *text);

// Puts "0x" in front of a conversion text when the result still fits in
// SKGO_CONV_MAX characters. size is not used.
void skgo_prepend_0x(char *conv, size_t size);

}  // extern "C"

namespace skgo_internal {
// The shortest decimal dec * 10^exp10 (dec without trailing zeros) that
// reads back as the finite, nonzero v; the closest of them when several
// are that short. The float conversions round from it.
void shortest(double v, uint64_t *dec, int *exp10);
}  // namespace skgo_internal

#endif
