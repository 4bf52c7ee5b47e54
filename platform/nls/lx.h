// Language layer: language global areas, language handles, character
// cursors and output streams over byte buffers, integer-to-text conversion.
//
// Languages are named "LANGUAGE_TERRITORY.CHARSET"; each part may be left
// out and defaults to AMERICAN, AMERICA and US7ASCII. The language data
// knows one language (AMERICAN), one territory (AMERICA) and two character
// sets: US7ASCII (one byte per character) and UTF8 (one to four bytes).
#ifndef QUILL_PLATFORM_NLS_LX_H
#define QUILL_PLATFORM_NLS_LX_H

#include <cstddef>
#include <cstdint>

extern "C" {

// The language data every global area refers to (the built-in tables).
extern void *lxdobl;

// A language global area. Callers may allocate it themselves (LXGLO_SIZE
// bytes, zeroed), store lxdobl in word 2 and a pointer to word 2 in word 0,
// and set it up with lxinitc while word 1 is still 0.
struct lxglo {
  void **lxglodp;        // word 0: points at lxglodat
  uintptr_t lxglosts;    // word 1: nonzero once set up
  void *lxglodat;        // word 2: the language data
  uint32_t lxglomgc;     // LXGLO_MAGIC once set up
  uint32_t lxgloown;     // 1 when lxlinit allocated the area
};
enum { LXGLO_SIZE = 100 };
static_assert(sizeof(lxglo) <= LXGLO_SIZE, "a language global area fits 100 bytes");

// Character sets.
enum { LX_US7ASCII = 1, LX_UTF8 = 871 };
// Handle flags.
enum { LXH_SINGLE_BYTE = 1 };

// A language handle, filled by lxhLaToId in a caller's buffer of
// LXLHD_SIZE bytes.
struct lxlhd {
  uint32_t lxlhdmgc;       // LXLHD_MAGIC once filled
  uint16_t lxlhdlang;      // language id (1 AMERICAN)
  uint16_t lxlhdterr;      // territory id (1 AMERICA)
  uint16_t lxlhdcs;        // character set id (LX_US7ASCII, LX_UTF8)
  uint16_t lxlhdflg;       // LXH_SINGLE_BYTE
  uint16_t lxlhdmaxw;      // widest character in bytes
  uint16_t lxlhdpad;
  char lxlhdlnm[32];       // language name
  char lxlhdtnm[32];       // territory name
  char lxlhdcnm[32];       // character set name
  char lxlhdfull[100];     // "LANGUAGE_TERRITORY.CHARSET"
};
enum { LXLHD_SIZE = 540 };
static_assert(sizeof(lxlhd) <= LXLHD_SIZE, "a language handle fits 540 bytes");

// Sets up a caller's global area; data null means lxdobl. Returns 0, or 5
// when the area or the data is unusable.
int32_t lxinitc(lxglo *glo, void *data, int32_t unused1, int32_t unused2);
// Allocates and sets up a global area of its own; status 0, or 5 (null back).
lxglo *lxlinit(void *unused, int32_t mode, int32_t *status);
// Releases an area: one from lxlinit is freed, a caller's area is reset.
int32_t lxlterm(lxglo *glo);

// Fills the handle for a language name (length 0: up to its terminator).
// Returns the handle, or null for a name the data does not know.
lxlhd *lxhLaToId(const char *name, size_t namelen, lxlhd *hnd, int32_t flags, lxglo *glo);

// Character cursors. One cursor type serves both reading a text and
// writing an output stream over a byte buffer (opened with LXM_WRITE). The
// current position is always at a character boundary.
enum { LXM_READ = 0, LXM_WRITE = 1 };
struct lxmctx {
  unsigned char *lxmbas;   // base: first byte of the text or buffer
  unsigned char *lxmcur;   // current position
  unsigned char *lxmend;   // one past the last byte
  const lxlhd *lxmhnd;     // the language of the text
  uint32_t lxmflg;         // LXM_WRITE
  uint16_t lxmcs;          // character set id
  uint16_t lxmmaxw;        // widest character in bytes
};

// Opens a cursor over len bytes (lxmopen) or a terminated text (lxmcpen).
// A null handle means AMERICAN_AMERICA.US7ASCII. Returns the cursor.
lxmctx *lxmopen(lxmctx *cur, const void *text, size_t len, const lxlhd *hnd, lxglo *glo, int32_t mode);
lxmctx *lxmcpen(lxmctx *cur, const char *text, const lxlhd *hnd, lxglo *glo, int32_t mode);

// The current character as a wide (Unicode) value; 0 at the end. A byte
// that starts no valid character reads as U+FFFD and is one byte long.
uint32_t lxmc2wx(const lxmctx *cur, lxglo *glo);
// Advances one character; returns its length in bytes (0 at the end).
size_t lxmfwdx(lxmctx *cur, lxglo *glo);
// Nonzero when the current characters of both cursors are equal.
int32_t lxmnceq(const lxmctx *a, const lxmctx *b, lxglo *glo);
// Nonzero when the current character is the ASCII character c.
int32_t lxwctex(const lxmctx *cur, int32_t c, lxglo *glo);

// Output streams: each writes at the stream's position, advances it, and
// returns the bytes written; 0 when the character does not fit whole (or is
// not in the character set), so nothing is ever cut inside a character.
size_t lxoWriChar(lxmctx *out, int32_t c, lxglo *glo);          // one ASCII character
size_t lxoWriWChar(lxmctx *out, uint32_t wc, lxglo *glo);       // one wide character
size_t lxoCpChar(lxmctx *out, const lxmctx *in, lxglo *glo);    // in's current character
// Copies whole characters of a text while they fit.
size_t lxoCpStr(lxmctx *out, const void *src, size_t srclen, const lxlhd *srchnd, lxglo *glo);
// Copies whole characters from in's position up to stop, advancing in.
size_t lxoCpToOp(lxmctx *out, lxmctx *in, const void *stop, lxglo *glo);
// Moves the cursor to the next occurrence of the bytes pat that starts at a
// character boundary; returns the bytes moved, or (size_t)-1 (cursor kept).
size_t lxoSchPat(lxmctx *cur, const void *pat, size_t patlen, lxglo *glo);
// Advances up to n characters; returns the bytes moved.
size_t lxoSkip(lxmctx *cur, size_t n, lxglo *glo);
// Bytes that the next n characters take, without moving.
size_t lxoCntByte(const lxmctx *cur, size_t n, lxglo *glo);

// Characters in len bytes of a text, and bytes of a terminated text.
size_t lxsCntChar(const void *text, size_t len, int32_t flags, const lxlhd *hnd, lxglo *glo);
size_t lxsulen(const char *text, const lxlhd *hnd, lxglo *glo);

// Integer to decimal text with at least mindig digits (zeros in front).
// flags: LXS_DECIMAL required; LXS_UNSIGNED reads value as unsigned.
// Returns the length written (terminated), or 0 when it does not fit.
enum { LXS_DECIMAL = 0x4, LXS_UNSIGNED = 0x800 };
size_t lxsCnvIntToNumStr(char *buf, size_t room, int64_t value, uint32_t mindig, uint32_t flags,
                         const lxlhd *hnd, lxglo *glo);

// Reads a decimal number from len bytes of text: leading blanks, then
// digits up to the first other character. *status is 0, LXS_NUM_NODIGIT
// when no digit starts the text, or LXS_NUM_OVERFLOW when the value does
// not fit 32 bits (0 is returned then).
enum { LXS_NUM_NODIGIT = 1, LXS_NUM_OVERFLOW = 2 };
uint32_t lxsCnvNumStrToInt(const void *text, size_t len, uint32_t flags, int32_t *status,
                           const lxlhd *hnd, lxglo *glo);
// Replaces in place every whole character of len bytes of text equal to
// the single-byte character from by the single-byte character to; returns
// the number replaced.
size_t lxsRepStr(void *text, size_t len, int32_t from, int32_t to, const lxlhd *hnd, lxglo *glo);

}  // extern "C"

#endif
