// Memory service, portable half (skgm.h): per-process context, start-up, the
// stack-room check of protected blocks and page protection; Linux half in
// sskgm.cpp.
#include "osd/skgm.h"

#include <unistd.h>

#include "osd/sskgm.h"

extern "C" {

// A nonzero magic is refused, whether it is SKGM_TAG or the 1 left by skgmreset, so a reset
// context has to be zeroed before it can be initialised again.
int skgminit(slerc *e, skgm_cx *ctx, const skgcb *cb, skgcbctx *hostctx) {
  slercClear(e);
  ctx->cb = cb;
  ctx->hostctx = hostctx;
  ctx->realms = nullptr;
  if (ctx->magic != 0) {
    sskgm_invalid(e, ctx, "SKGMINVALID", 1, ctx->magic);
    return 0;
  }
  if (!sskgminit(e, ctx)) return 0;
  if (ctx->largestsize < sskgmqsubareasz()) {
    sskgm_invalid(e, ctx, "SKGMINVALID", 13, sskgmqsubareasz(), ctx->largestsize & 0xffffffffu,
                  ctx->largestsize >> 32);
    return 0;
  }
  ctx->magic = SKGM_TAG;
  // With mapsize 0x400000 and protectsize 0x1000 this is 0x400000; a size rounded to it is a
  // multiple of both units.
  ctx->lcmsize = uint32_t(skgmlcm(ctx->mapsize, ctx->protectsize));
  slos ne;
  slosClear(&ne);
  skgsninit(&ne, &ctx->numa, reinterpret_cast<uintptr_t>(cb), reinterpret_cast<uintptr_t>(hostctx));
  if (ne.category_slos != 0) {
    sskgm_invalid(e, ctx, "SKGMSKGSNINI", uint64_t(int64_t(ne.category_slos)));
    return 0;
  }
  return 1;
}

// Refused while realms is non-null, so every handle has to be off the list first. The new magic
// makes skgmcheck fail from here on, and a second reset is refused as well.
int skgmreset(slerc *e, skgm_cx *ctx) {
  slercClear(e);
  if (ctx->magic != SKGM_TAG || ctx->realms != nullptr) {
    sskgm_invalid(e, ctx, "SKGMINVALID", 2, ctx->magic);
    return 0;
  }
  ctx->magic = SKGM_TAG_RESET;
  // The address-slot map is taken from the C heap on first use.
  ssMemFree(ctx->addrmap);
  ctx->addrmap = nullptr;
  return 1;
}

int skgmcheck(skgm_cx *ctx) { return ctx && ctx->magic == SKGM_TAG ? 1 : 0; }

uint64_t skgmqsubareasize(void) { return sskgmqsubareasz(); }

uint64_t skgmqsubareasz_range(skgm_cx *, uint64_t *minsz, uint64_t *maxsz) {
  if (minsz) *minsz = sskgmqsubareasz_min();
  if (maxsz) *maxsz = sskgmqsubareasz_max();
  return sskgmqsubareasz_max();
}

int skgmsetsubareasz(slerc *e, skgm_cx *ctx, uint64_t size) {
  slercClear(e);
  if (size == 0 || !skgmcheck(ctx)) return 0;
  ctx->smallestsize = size;
  sskgmsetsubareasz(size);
  return 1;
}

uint64_t skgmqprvtmaxalloc(slerc *e, skgm_cx *ctx) {
  slercClear(e);
  // A 4096-byte page gives 0x3fff000.
  return 0x4000000ull - ctx->protectsize;
}

int skgm_set_dism_flag(skgm_cx *ctx, int flag) { return sskgm_set_dism_flag(ctx, flag); }

uint64_t skgm_set_stack_limit(slerc *e, skgm_cx *ctx, uint64_t bytes) {
  return sskgm_set_stack_limit(e, ctx, bytes);
}

uint64_t skgm_get_stack_limit(slerc *e, skgm_cx *ctx) { return sskgm_get_stack_limit(e, ctx); }

size_t skgmmpsz(void) { return size_t(sysconf(_SC_PAGESIZE)); }

// Protection requests of the heap layer are accepted and ignored here.
int skgmmprt(void *, void *, size_t, int32_t) { return 1; }

uint64_t skgmlcm(uint64_t a, uint64_t b) {
  if (a == 0 || b == 0) return 0;
  uint64_t x = a, y = b;
  while (y) {
    uint64_t t = x % y;
    x = y;
    y = t;
  }
  // x now holds the greatest common divisor. For 6 and 4 it is 2, giving 6 / 2 * 4 = 12; dividing
  // first keeps the intermediate value no larger than the result.
  return a / x * b;
}

uint32_t skgm_sga_va_limit(void) { return sskgm_sga_va_limit(); }

// Rounds the start up and the end down, so bytes sharing a page with a neighbour are left out.
// With 4096-byte pages, address 0x1100 and length 0x2000 give start 0x2000 and length 0x1000.
// Returns 0, with the outputs untouched, when the range wraps or holds no whole page.
int sskgm_pages(skgm_cx *ctx, const void *addr, size_t len, uintptr_t *start, size_t *plen) {
  uintptr_t page = ctx && ctx->protectsize ? ctx->protectsize : skgmmpsz();
  uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  if (a + len < a) return 0;
  uintptr_t s = (a + page - 1) / page * page;
  uintptr_t end = (a + len) / page * page;
  if (end <= s) return 0;
  *start = s;
  *plen = end - s;
  return 1;
}

int skgmstack(slerc *e, skgm_cx *ctx, size_t bytes, void (*fn)(void *), void *arg) {
  if (__builtin_expect(bytes == 0 || ctx->stackdir == 0 || ctx->stacklimit == 0, 0)) {
    e->slercoer = SKGM_EINVAL;
    if (ctx->cb) sskgm_invalid(e, ctx, "SKGMINVALID", 3, bytes);
    return 0;
  }
  e->slercoer = 0;
  if (!(ctx->openv & SKGM_OPT_NOSTACKCHK)) {
    // The frame address is the check's own stack position; it is never a
    // sanitizer's fake stack.
    uintptr_t pos = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // The comparison is strict. Growing downward with stacklimit 0x10000 and bytes 0x4000, the
    // position must lie above 0x14000.
    bool room = ctx->stackdir < 0 ? pos > ctx->stacklimit + bytes : pos < ctx->stacklimit - bytes;
    if (!room) {
      e->slercoer = SKGM_ENOROOM;
      return 0;
    }
  }
  // Reached also when SKGM_OPT_NOSTACKCHK skipped the check; when room is lacking fn is not
  // called.
  if (fn) fn(arg);
  return 1;
}

int skgmpprotect(slerc *e, skgm_cx *ctx, void *addr, size_t len, int32_t mode, int32_t *modeout) {
  if (!addr || len == 0 || !modeout || mode < 0 || mode > 5) {
    sskgm_invalid(e, ctx, "SKGMINVALID", 11, len, uint64_t(int64_t(mode)));
    return 0;
  }
  e->slercoer = 0;
  uintptr_t start = 0;
  size_t plen = 0;
  // A range without a whole page counts as success: nothing is protected, and the caller is told
  // the memory is still read-write.
  if (!sskgm_pages(ctx, addr, len, &start, &plen)) {
    *modeout = SKGM_PROT_RW;
    return 1;
  }
  return sskgmprotect(e, ctx, 0, reinterpret_cast<void *>(start), plen, mode, modeout);
}

}  // extern "C"
