// Language-layer calls of the SQL-style lexer beyond the cursor and stream
// calls of lx.h: character classes, case conversion, whole-text conversion
// between character sets, Unicode escapes, bounded concatenation, and the
// numeric converter that reads a number literal.
#ifndef QUILL_PLATFORM_NLS_LXEXT_H
#define QUILL_PLATFORM_NLS_LXEXT_H

#include <cstddef>
#include <cstdint>

#include "platform/nls/lx.h"

extern "C" {

// Class bits of a single-byte character set's class table.
enum {
  LXCL_LOWER = 0x08,   // lower-case letter
  LXCL_DIGIT = 0x20,   // decimal digit
  LXCL_BLANK = 0x40,   // blank (space, tab, newline, return, form feed, vertical tab)
  LXCL_ALPHA = 0x800,  // letter
};
// The 256-entry class table and upper-case table of a handle's character
// set (for a multi-byte set: those of its single-byte characters).
const uint16_t *lxhclstab(const lxlhd *hnd);
const unsigned char *lxhupptab(const lxlhd *hnd);

// Classes of a cursor's current character: alphabetic, digit, alphanumeric,
// blank. 0 at the end of the text.
int32_t lxmalpx(const lxmctx *cur, lxglo *glo);
int32_t lxmdigx(const lxmctx *cur, lxglo *glo);
int32_t lxmalnx(const lxmctx *cur, lxglo *glo);
int32_t lxmspax(const lxmctx *cur, lxglo *glo);

// Writes in's current character upper-cased to the output stream; returns
// the bytes written (0 when it does not fit).
enum { LXCV_UPPER = 0x10 };
size_t lxoCvChar(lxmctx *out, const lxmctx *in, int32_t flags, lxglo *glo);

// Converts a text from one character set into another (characters the
// target lacks become '?'); returns the bytes written and sets *status to 0,
// or 6 when the output is too small (the characters that fit are written).
size_t lxgcnv(void *dst, const lxlhd *dsthnd, size_t dstsize, const void *src,
              const lxlhd *srchnd, size_t srclen, int32_t *status, lxglo *glo);

// Decodes the Unicode escapes of a text (\XXXX with four hex digits, \\ for
// a backslash) into the target character set. Status bits: 0x2 the output
// is too small, 0x10 a malformed escape or a character the target lacks.
enum { LXKU_FULL = 0x2, LXKU_BAD = 0x10 };
size_t lxkUnistr(void *dst, const lxlhd *dsthnd, size_t dstsize, const void *src,
                 const lxlhd *srchnd, size_t srclen, int32_t *status, lxglo *glo);

// Appends the terminated text src to the terminated text dst without
// letting dst grow beyond limit bytes (its terminator not counted); returns
// the new length.
size_t lxsCatStr(char *dst, size_t limit, const char *src, const lxlhd *hnd, lxglo *glo);

// Numeric converter. Reads a number from at most len bytes of text (digits
// with an optional fraction and exponent, an optional f/F or d/D suffix for
// a binary float or double) and stores its value: kind 1 a decimal number in
// the 22-byte number format (length byte, then exponent and base-100
// digits), kind 2 a 4-byte binary float, kind 3 an 8-byte binary double
// (big-endian, sign bit inverted as the stored binary form). *used is the
// number of bytes that form the number (0 when none). Status: 0 ok, 5 the
// value overflows (infinity stored), 6 it underflows (zero stored).
enum { LFP_KIND_NUMBER = 1, LFP_KIND_FLOAT = 2, LFP_KIND_DOUBLE = 3 };
enum { LFP_OK = 0, LFP_OVERFLOW = 5, LFP_UNDERFLOW = 6 };
int32_t lfps2cfdlnxe(const char *text, size_t len, size_t *used, int32_t *kind,
                     unsigned char *num22, unsigned char *bin8, const lxlhd *hnd, lxglo *glo);

}  // extern "C"

#endif
