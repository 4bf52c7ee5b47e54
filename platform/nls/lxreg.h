// Regular expressions (POSIX extended syntax): compiled once into a
// caller's state, then run over any number of texts.
#ifndef QUILL_PLATFORM_NLS_LXREG_H
#define QUILL_PLATFORM_NLS_LXREG_H

#include <regex.h>

#include <cstddef>
#include <cstdint>

#include "platform/nls/lx.h"

extern "C" {

// Memory callbacks for the compiler's copy of the pattern.
struct lxregmem {
  void *ctx;
  void *(*alloc)(void *ctx, size_t size);
  void (*free)(void *ctx, void *mem);
};

struct lxregst {
  uint32_t magic;     // LXREG_MAGIC while compiled
  uint16_t cs;        // character set of the handle compiled with
  regex_t re;
};
enum { LXREG_MAGIC = 0x4c585247 };

enum {
  LXREG_OK = 0,
  LXREG_NOMATCH = 1,
  LXREG_EPATTERN = 2,   // the pattern does not compile (or holds a NUL)
  LXREG_EARG = 3,
  LXREG_ENOMEM = 4,
};

// Characters are those of the handle's character set (null: US7ASCII,
// one byte each; UTF8: '.' and brackets take whole characters), whatever
// locale the process or thread has set.
// Compiles the pattern into st. Returns LXREG_OK or a code; st is left
// uncompiled on failure.
int32_t lxregcomp(lxregst *st, const char *pat, size_t len, int32_t flags, int32_t unused, const lxregmem *mem,
                  lxglo *glo, const lxlhd *hnd);
// LXREG_OK when the pattern matches somewhere in the text, LXREG_NOMATCH
// when not. The work area is not needed by this implementation.
int32_t lxregexec(lxregst *st, const char *text, size_t len, int32_t flags, void *work, size_t worksize);
void lxregfree(lxregst *st);

}  // extern "C"

#endif
