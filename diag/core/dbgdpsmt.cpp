// Trace control of the "trace" event as the event layer needs it until the
// tracing layer is linked in: the event's verify callback builds the
// control record of a setting, its targets callback expands a written
// component into component gids. Both are weak, so that the tracing
// layer's own definitions take their place.
#include <cstring>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcint.h"
#include "diag/core/dbgd.h"
#include "diag/core/dbgdpsm.h"
#include "diag/core/dbgfco.h"
#include "diag/core/dbgfcs.h"
#include "kernel/kge.h"
#include "kernel/kgh.h"
#include "platform/runtime/slrt.h"

namespace {

// The control record kept in a "trace" setting's verify block.
struct TrcCtl {
  uint32_t filt;                 // 1 function, 2 line, 4 file, 8 operation
  // The "or" words collect bits the setting turns on; a bit cleared in the "and" words marks
  // something it turns off explicitly.
  uint32_t orlo, orhi, andlo, andhi;
  uint32_t memlvl, disklvl;      // thresholds 0..5
  // Neither this text nor the file name is copied, so the record must not outlive the argument
  // values it was built from.
  const char *fn;                // into the setting's parsed values
  uint32_t fnlen;
  const char *file;
  uint32_t filelen;
  uint32_t line;
  uint32_t opgid;
  uint32_t dynflags, dynlevels;  // the dynamic control pair
  uint32_t magic;                // this layout
};
constexpr uint32_t kTrcCtlMagic = 0x74726331;   // "trc1"
constexpr uint32_t kTrcCtlSize = 180;           // the event's verify block
static_assert(sizeof(TrcCtl) <= kTrcCtlSize, "control record fits the verify block");

// Positions of the arguments in the block. They have to agree with the order of the event's
// parameters, since the values are fetched by index alone.
enum { kDisk, kMemory, kGetTime, kGetStack, kOperation, kFunction, kFile, kLine };
enum { kErrNoTarget = 48902, kErrLib = 48903, kErrComp = 48904, kErrOper = 48905 };

// An argument counts as given only when it lies within the block's count and has both a value and
// a nonzero length. ub4 does not repeat these tests, so callers make this check first.
bool given(const dbgdArgBlock *b, uint32_t i) {
  return b->count_dbgdArgBlock > i && b->val_dbgdArgBlock[i] && b->len_dbgdArgBlock[i];
}
uint32_t ub4(const dbgdArgBlock *b, uint32_t i) {
  uint32_t v;
  // Copied instead of read through a cast pointer, so the value need not be aligned.
  std::memcpy(&v, b->val_dbgdArgBlock[i], sizeof v);
  return v;
}

[[noreturn]] void fail(dbgc *ctx, int32_t err, const char *text, size_t len) {
  kgesec1(ctx->gp, dbgc_fac(ctx), err, KGE_TXT(text, len));
  __builtin_unreachable();
}

// A name with an optional library part: its library (256 = library 1 and
// the context's default group) and the name proper.
uint32_t splitLib(dbgc *ctx, const char *text, size_t len, const char **name, size_t *nlen) {
  // Only the first dot separates: "a.b.c" gives library "a" and name "b.c". Without a dot the
  // whole text is the name.
  const char *dot = static_cast<const char *>(std::memchr(text, '.', len));
  if (!dot) {
    *name = text;
    *nlen = len;
    return DBGF_ALL_LIBS;
  }
  uint32_t lib = dbgfcsSearchLibByName(ctx, text, size_t(dot - text));
  if (!lib) fail(ctx, kErrLib, text, size_t(dot - text));
  *name = dot + 1;
  *nlen = len - size_t(dot - text) - 1;
  return lib;
}

// Packs the record into the two control words. A destination enters the pair when it has a level
// or was switched off with 6. Disk at 5 gives flags 0x4 and levels 0x05000000; disk at 6 gives
// flags 0x4 and levels 0x80000000; disk at 0 adds nothing.
void computePair(TrcCtl *r) {
  uint32_t f = r->orlo, v = r->orhi;
  if (!(r->memlvl == 0 && (r->andlo & 0x2))) {
    f |= 0x2;
    // Memory takes bits 27 to 29 and disk bits 24 to 26, which leaves bit 30 for "has filters" and
    // bit 31 for "has cleared flags".
    v |= (r->memlvl & 7) << 27;
  }
  if (!(r->disklvl == 0 && (r->andlo & 0x4))) {
    f |= 0x4;
    v |= (r->disklvl & 7) << 24;
  }
  if (r->andlo != 0xFFFFFFFFu || r->andhi != 0xFFFFFFFFu) v |= 0x80000000u;
  if (r->filt) v |= 0x40000000u;
  r->dynflags = f;
  r->dynlevels = v;
}

// Cursor over the components a written target names.
struct TgtCursor {
  uint32_t subtree;
  uint32_t root;
  uint32_t pos;                  // position in the component tree
  uint32_t lib;
  const char *libname;
  uint32_t cap;
  char *name;
  char buf[200];
};

// Builds "library.component" in the cursor's buffer. The next call overwrites the text, so a
// caller that keeps it must copy it first, as dbgdpStoreTargetIds does.
const char *nameOf(dbgc *ctx, kghds *heap, TgtCursor *c, uint32_t gid) {
  uint32_t lib = dbgfGidLib(gid);
  // The library name is looked up again only when the library changes from one component to the
  // next.
  if (lib != c->lib) {
    c->lib = lib;
    c->libname = dbgfcsLibName(ctx, lib);
  }
  const char *ln = c->libname ? c->libname : "";
  const char *cn = dbgfcoName(ctx, gid);
  if (!cn) cn = "";
  size_t need = std::strlen(ln) + std::strlen(cn) + 3;
  if (need > c->cap) {
    // The room is doubled to spare further growth: names of 150 and 100 characters need 253 bytes,
    // more than the 200 built in, and get a block of 506.
    uint32_t cap = uint32_t(need * 2);
    c->name = static_cast<char *>(kghalf(ctx->gp, heap, cap, 1, 0, "tnm:dbgtCtrlTargetsCbk"));
    c->cap = cap;
  }
  lstprintf(c->name, "%s.%.*s", ln, int(std::strlen(cn)), cn);
  return c->name;
}

}  // namespace

extern "C" {

__attribute__((weak)) int dbgtCtrlVerifyCbk(dbgc *ctx, dbgdArgBlock *b) {
  TrcCtl *r = static_cast<TrcCtl *>(b->vblk_dbgdArgBlock);
  // With no block, or one too small, no record is built and the setting is still accepted; the
  // readers below make the same size test.
  if (!r || b->vsize_dbgdArgBlock < sizeof(TrcCtl)) return 1;
  std::memset(r, 0, sizeof *r);
  r->andlo = 0xFFFFFFFFu;
  bool level = false;
  if (given(b, kDisk)) {
    uint32_t v = ub4(b, kDisk);
    // 6 is the "off" choice and not a threshold: it clears the disk bit and leaves the level at 0.
    // Any other value is kept as the level.
    if (v == 6)
      r->andlo &= ~0x4u;
    else
      r->disklvl = v;
    level = true;
  }
  if (given(b, kMemory)) {
    uint32_t v = ub4(b, kMemory);
    if (v == 6)
      r->andlo &= ~0x2u;
    else
      r->memlvl = v;
    level = true;
  }
  if (given(b, kGetTime)) {
    static const uint32_t kOr[] = {0, 0, 0x10, 0x8, 0x18};
    uint32_t v = ub4(b, kGetTime);
    // Checked before the value is used as an index into the five-entry table.
    if (v > 4) dbgc_ierr(ctx, "dbgtCtrlVerifyCbk:tm", 1, uint64_t(v));
    if (v == 0)
      r->andlo &= ~(0x8u | 0x10u | 0x20u | 0x40u);
    else
      r->orlo |= kOr[v];
    level = true;
  }
  if (given(b, kGetStack)) {
    uint32_t v = ub4(b, kGetStack);
    if (v > 2) dbgc_ierr(ctx, "dbgtCtrlVerifyCbk:stack", 1, uint64_t(v));
    // 0 clears the stack bit, 2 sets it, and 1 leaves it as it was.
    if (v == 0) r->andlo &= ~0x1000u;
    if (v == 2) r->orlo |= 0x1000u;
    level = true;
  }
  if (given(b, kOperation)) {
    const char *t = static_cast<const char *>(b->val_dbgdArgBlock[kOperation]);
    const char *name;
    size_t nlen;
    uint32_t lib = splitLib(ctx, t, b->len_dbgdArgBlock[kOperation], &name, &nlen);
    uint32_t gid = dbgfcsIlcsGetDefByName(ctx, DBGF_KIND_OPER, lib, name, nlen, nullptr);
    if (!gid) fail(ctx, kErrOper, name, nlen);
    r->opgid = gid;
    r->filt |= 8;
  }
  if (given(b, kFunction)) {
    r->fn = static_cast<const char *>(b->val_dbgdArgBlock[kFunction]);
    r->fnlen = b->len_dbgdArgBlock[kFunction];
    r->filt |= 1;
  }
  if (given(b, kFile)) {
    r->file = static_cast<const char *>(b->val_dbgdArgBlock[kFile]);
    r->filelen = b->len_dbgdArgBlock[kFile];
    r->filt |= 4;
  }
  if (given(b, kLine)) {
    r->line = ub4(b, kLine);
    r->filt |= 2;
  }
  // A setting that names no level, time or stack option and no line goes to disk at level 5. A
  // line filter on its own gets no such default.
  if (!level && !(r->filt & 2)) r->disklvl = 5;
  r->orhi = 0;
  r->andhi = 0xFFFFFFFFu;
  computePair(r);
  // Written last: if a name lookup above unwinds, the zeroed magic keeps the readers from using a
  // half-built record.
  r->magic = kTrcCtlMagic;
  return 1;
}

// Yields one component per call and keeps its place in *state, which must be null on the first
// call. That call answers the named component itself; later ones walk the tree below it when ".*"
// was written. At the end the cursor is freed, *state is null again and the answer is 0.
__attribute__((weak)) int dbgtCtrlTargetsCbk(dbgc *ctx, kghds *heap, dbgdArgBlock *b, void **state,
                                             const char **name, uint64_t *target) {
  TgtCursor *c = static_cast<TgtCursor *>(*state);
  *name = nullptr;
  *target = 0;
  if (!c) {
    if (!b || !given(b, 0)) {
      kgesec0(ctx->gp, dbgc_fac(ctx), kErrNoTarget);
      return 0;
    }
    const char *t = static_cast<const char *>(b->val_dbgdArgBlock[0]);
    size_t len = b->len_dbgdArgBlock[0];
    bool subtree = len >= 3 && t[len - 2] == '.' && t[len - 1] == '*';
    // The suffix is cut before the library is split off. "a.b.*" becomes "a.b", and "b.*" becomes
    // "b", whose dot would otherwise be taken for a library separator.
    if (subtree) len -= 2;
    const char *cn;
    size_t cnlen;
    uint32_t lib = splitLib(ctx, t, len, &cn, &cnlen);
    uint32_t gid = dbgfcsIlcsGetDefByName(ctx, DBGF_KIND_COMP, lib, cn, cnlen, nullptr);
    if (!gid) fail(ctx, kErrComp, cn, cnlen);
    c = static_cast<TgtCursor *>(kghalf(ctx->gp, heap, sizeof(TgtCursor), 1, 0, "ctx:dbgtCtrlTargetsCbk"));
    c->subtree = subtree;
    c->root = gid;
    c->cap = sizeof c->buf;
    c->name = c->buf;
    *state = c;
    *name = nameOf(ctx, heap, c, gid);
    *target = gid;
    return 1;
  }
  if (c->subtree && dbgfcoTreeGetNext(ctx, c->root, &c->pos, nullptr, nullptr, nullptr, nullptr)) {
    *name = nameOf(ctx, heap, c, c->pos);
    *target = c->pos;
    return 1;
  }
  // The name has a block of its own only if it outgrew the cursor's built-in buffer.
  if (c->name != c->buf) kghfrf(ctx->gp, heap, c->name, "tnm:dbgtCtrlTargetsCbk");
  kghfrf(ctx->gp, heap, c, "ctx:dbgtCtrlTargetsCbk");
  *state = nullptr;
  return 0;
}

int dbgdpsmTrcPair(const dbgdArgBlock *payload, uint32_t *flags, uint32_t *levels) {
  const TrcCtl *r = payload ? static_cast<const TrcCtl *>(payload->vblk_dbgdArgBlock) : nullptr;
  // The magic is tested too, because another verify callback may take the weak one's place and
  // fill the block with a different layout. On 0 the outputs are left untouched.
  if (!r || payload->vsize_dbgdArgBlock < sizeof(TrcCtl) || r->magic != kTrcCtlMagic) return 0;
  *flags = r->dynflags;
  *levels = r->dynlevels;
  return 1;
}

// Answers 1 when the record may be written, which includes the cases where no setting fires or the
// record is not of this layout. Filters combine: the first that fails rejects.
int dbgdpsmTrcFilters(dbgc *ctx, const char *func, const char *file, int line) {
  dbgdEventGrpBody *bd = static_cast<dbgdEventGrpBody *>(ctx->act_body);
  if (!bd || !dbgdFastChk(bd, DBGD_COMP_EVENTS)) return 1;
  dbgdArgBlock *payload = nullptr;
  if (!dbgdChkEventInt(ctx, bd, DBGD_EV_TRACE, DBGD_COMP_EVENTS, &payload)) return 1;
  const TrcCtl *r = payload ? static_cast<const TrcCtl *>(payload->vblk_dbgdArgBlock) : nullptr;
  if (!r || payload->vsize_dbgdArgBlock < sizeof(TrcCtl) || r->magic != kTrcCtlMagic) return 1;
  if (r->filt & 8) return 0;
  if ((r->filt & 2) && uint32_t(line) != r->line) return 0;
  // Length and bytes must both agree, so a filter on "parse" does not accept "parseAll". A null
  // function name skips the test.
  if ((r->filt & 1) && func && (std::strlen(func) != r->fnlen || std::memcmp(func, r->fn, r->fnlen)))
    return 0;
  if ((r->filt & 4) && file &&
      (std::strlen(file) != r->filelen || lstmclo(file, r->file, r->filelen)))
    return 0;
  return 1;
}

}  // extern "C"
