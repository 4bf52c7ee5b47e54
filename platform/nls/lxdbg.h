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

// Name of item id of a kind: kind LXH_ITEM_CHARSET names a character set.
// Null for an unknown kind or id.
enum { LXH_ITEM_CHARSET = 79 };
const char *lxhid2name(int32_t kind, int32_t id, lxglo *glo);

// Validation of a handle and a global area for a dump: each is read through
// probe (0 when its bytes can be read) before it is trusted. Returns 1 when
// both are sound; else 0 with *objt naming the first bad object.
enum { LXH_OBJ_NONE = 0, LXH_OBJ_HANDLE = 1, LXH_OBJ_GLOBAL = 2 };
typedef int32_t (*lxhprobe)(const void *addr, size_t len);
uint8_t lxhdvld(const lxlhd *hnd, lxglo *glo, lxhprobe probe, uint32_t *objt);
// Size of the buffer lxhddump fills.
size_t lxhdumpbufsz(void);
// Copies the header of the object objt (the handle or the global area) into
// buf for a hex dump; 1 on success, 0 when it cannot be read.
int32_t lxhddump(uint32_t objt, const lxlhd *hnd, lxglo *glo, void *buf, size_t size,
                 lxhprobe probe);

}  // extern "C"

#endif
