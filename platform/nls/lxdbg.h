// Language-layer calls beyond lx.h and lxext.h: character-set handles and
// widths, conversion with a partial-character state and byte-order marks,
// the remaining cursor walks, wide-character output and counting.
#ifndef QUILL_PLATFORM_NLS_LXDBG_H
#define QUILL_PLATFORM_NLS_LXDBG_H

#include <cstddef>
#include <cstdint>

#include "platform/nls/lx.h"

extern "C" {

// Character-set id of a handle (lxhcsn and lxhh2ci give the same answer).
int32_t lxhcsn(const lxlhd *hnd, lxglo *glo);
int32_t lxhh2ci(const lxlhd *hnd, lxglo *glo);
// Fills the handle for a character-set id; null for an id the data lacks.
lxlhd *lxhci2h(int32_t csid, lxlhd *hnd, lxglo *glo);
// Fixed width of a set in bytes, 0 when its characters differ in width.
size_t lxhnsize(const lxlhd *hnd, lxglo *glo);
// Loads the description of a set into a private copy of a global area
// (LXGLO_SIZE bytes) and fills the handle for it; the handle's widest
// character (lxlhdmaxw) is the set's maximum width. Null for an unknown id.
lxlhd *lxhnmod(lxlhd *hnd, int32_t csid, lxglo *priv, lxglo *glo);

// Conversion between two sets, whole characters at a time.
struct lxgcvp {
  uint32_t magic;        // LXGCVP_MAGIC once started
  uint32_t calls;        // conversions made with this state
};
enum { LXGCVP_MAGIC = 0x4c584356 };
// Status words of lxgcvpc.
enum {
  LXGCV_OK = 0,
  LXGCV_BADARG = 1,
  LXGCV_MORE = 6,        // stopped: an incomplete character at the input's end, or no room
};
void lxgcvp_init(lxgcvp *state);
// Converts up to srclen bytes of src (in srchnd's set) into dst (dsthnd's
// set). Characters the target lacks become '?', bytes that start no valid
// character U+FFFD. Returns the bytes produced; *consumed is the input
// bytes taken. Status LXGCV_MORE when the input ends inside a character or
// the next character does not fit; the caller keeps the rest.
size_t lxgcvpc(void *dst, size_t dstsize, const lxlhd *dsthnd, const void *src, size_t srclen,
               const lxlhd *srchnd, size_t *consumed, int32_t *status, lxgcvp *state,
               lxglo *glo);
// Length of a byte-order mark at the start of len bytes (at most 3 are
// examined): 3 for UTF-8, 2 for UTF-16 either way, 0 for none.
size_t lxBomDetect(const void *buf, size_t len, lxglo *glo);

// Cursor walks: lxmfwtx advances one character and returns its bytes (0 at
// the end); lxmtos is nonzero once the cursor stands at its text's end.
size_t lxmfwtx(lxmctx *cur, lxglo *glo);
int32_t lxmtos(const lxmctx *cur, lxglo *glo);

// Writes in's current character to out as UTF-16 (big-endian, a surrogate
// pair above U+FFFF); returns the bytes written, 0 when it does not fit.
size_t lxoCnvCh2Wide(lxmctx *out, const lxmctx *in, lxglo *glo);

// Characters in len bytes of a text, not counting the characters equal to
// the ASCII character exc.
size_t lxsCntExc(const void *text, size_t len, int32_t exc, const lxlhd *hnd, lxglo *glo);

}  // extern "C"

#endif
