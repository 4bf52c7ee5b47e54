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

}  // extern "C"

#endif
