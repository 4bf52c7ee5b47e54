// Trace control: the "trace" event's verify and targets callbacks, the
// evaluation of a fired setting's control record at a trace point, its
// filters, and the two-word dynamic control pair.
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/trace/dbgt.h"
#include "diag/trace/dbgtint.h"
#include "kernel/kgapi.h"
#include "platform/runtime/sldbgc.h"
#include "platform/runtime/slrt.h"

namespace {

// Turns the arguments of a "trace" setting into a dbgtTrcCtl record and applies it at trace
// points. dbgtCtrlVerifyCbk builds the record, and dbgtComputeControlFlags condenses it into a
// two-word pair. dbgtCtrl_intEvalCtrlEvent applies the record itself and dbgtCtrl_intEvalCtrlFlags
// the pair, while dbgtCtrl_intEvalTraceFilters checks the record's filters separately.
// dbgtCtrlTargetsCbk walks the components a target names, one for each call, with its cursor kept
// in *state.
enum { kDisk, kMemory, kGetTime, kGetStack, kOperation, kFunction, kFile, kLine };
enum { kDisable = 6 };

// An argument with a null value or a zero length counts as absent, even when its index is below
// the count.
bool given(const dbgdArgBlock *b, uint32_t i) {
  return b->count_dbgdArgBlock > i && b->val_dbgdArgBlock[i] && b->len_dbgdArgBlock[i];
}
uint32_t ub4(const dbgdArgBlock *b, uint32_t i) {
  uint32_t v;
  std::memcpy(&v, b->val_dbgdArgBlock[i], sizeof v);
  return v;
}

[[noreturn]] void fail(dbgc *ctx, int32_t err, const char *text, size_t len) {
  kgesec1(ctx->gp, dbgc_fac(ctx), err, KGE_TXT(text, len));
}

// A name with an optional library part: its library (DBGF_ALL_LIBS for
// library 1 and the context's default group) and the name proper.
uint32_t splitLib(dbgc *ctx, const char *text, size_t len, const char **name, size_t *nlen) {
  // The first dot splits: "A.B.C" gives library A and name B.C.
  const char *dot = static_cast<const char *>(std::memchr(text, '.', len));
  if (!dot) {
    *name = text;
    *nlen = len;
    return DBGF_ALL_LIBS;
  }
  uint32_t lib = dbgfcsSearchLibByName(ctx, text, size_t(dot - text));
  if (!lib) fail(ctx, DBGT_ERR_LIB, text, size_t(dot - text));
  *name = dot + 1;
  *nlen = len - size_t(dot - text) - 1;
  return lib;
}

// The fired "trace" setting of a component, or null.
dbgdArgBlock *fired(dbgc *ctx, uint32_t comp) {
  dbgdEventGrpBody *b = ctx ? static_cast<dbgdEventGrpBody *>(ctx->act_body) : nullptr;
  if (!b || !dbgdFastChk(b, comp)) return nullptr;
  dbgdArgBlock *payload = nullptr;
  if (!dbgdChkEventInt(ctx, b, DBGT_EV_TRACE, comp, &payload)) return nullptr;
  return payload;
}

// Cursor over the components a target names.
struct TgtCursor {
  uint32_t subtree;
  uint32_t root;
  uint32_t pos;
  uint32_t lib;
  const char *libname;
  uint32_t cap;
  // Points at buf until a longer name needs a heap block, which the cursor then owns and the end
  // of the walk frees.
  char *name;
  char buf[200];
};

const char *nameOf(dbgc *ctx, kghds *heap, TgtCursor *c, uint32_t gid) {
  uint32_t lib = dbgfGidLib(gid);
  if (lib != c->lib || !c->libname) {
    c->lib = lib;
    c->libname = dbgfcsLibName(ctx, lib);
  }
  const char *ln = c->libname ? c->libname : "";
  const char *cn = dbgfcoName(ctx, gid);
  if (!cn) cn = "";
  // Room for the dot and the terminator, with one byte spare: names of 4 and 5 characters ask for
  // 12.
  size_t need = std::strlen(ln) + std::strlen(cn) + 3;
  if (need > c->cap) {
    uint32_t cap = uint32_t(need * 2);
    // buf is part of the cursor, so only a block from an earlier growth is freed here.
    if (c->name != c->buf) kghfrf(ctx->gp, heap, c->name, "tnm:dbgtCtrlTargetsCbk");
    // The display name of a target.
    c->name = static_cast<char *>(kghalf(ctx->gp, heap, cap, 1, 0, "tnm:dbgtCtrlTargetsCbk"));
    c->cap = cap;
  }
  lstprintf(c->name, "%s.%.*s", ln, int(std::strlen(cn)), cn);
  return c->name;
}

inline uint64_t both(uint32_t lo, uint32_t hi) { return uint64_t(hi) << 32 | lo; }

}  // namespace

extern "C" {

uint64_t dbgtCtrl_intEvalCtrlEvent(dbgc *ctx, uint32_t comp, uint32_t level, uint32_t lo, uint32_t hi,
                                   dbgdArgBlock *payload) {
  if (!payload) payload = fired(ctx, comp);
  const dbgtTrcCtl *r = dbgtCtrlRecOf(payload);
  if (!r) return both(lo, hi);
  // With memlvl 3, levels 1 to 3 set the memory bit and level 4 does not; level 0 is not compared
  // at all. DBGT_CTL_MEMFIXED keeps this step from adding the bit.
  if (level && level <= r->memlvl && !(lo & DBGT_CTL_MEMFIXED)) lo |= DBGT_CTL_MEM;
  if (level && level <= r->disklvl && !(lo & DBGT_CTL_DISKFIXED)) lo |= DBGT_CTL_DISK;
  // OR comes before AND, so a bit cleared in the and mask stays off even if the or mask sets it.
  lo = (lo | r->orlo) & r->andlo;
  hi = (hi | r->orhi) & r->andhi;
  if (r->filt & (DBGT_FILT_FUNC | DBGT_FILT_LINE | DBGT_FILT_FILE | DBGT_FILT_OPER)) hi |= DBGT_CTLH_FILTERS;
  return both(lo, hi);
}

int dbgtCtrl_intEvalTraceFilters(dbgc *ctx, uint32_t comp, uint32_t oper, uint32_t, uint32_t, uint32_t, void *,
                                 const char *func, const char *file, uint32_t line) {
  const dbgtTrcCtl *r = dbgtCtrlRecOf(fired(ctx, comp));
  // Without a fired record there is nothing to filter by, and the point passes.
  if (!r) return 1;
  if ((r->filt & DBGT_FILT_OPER) && oper != r->opgid) return 0;
  if ((r->filt & DBGT_FILT_LINE) && line != r->line) return 0;
  // A null func passes this filter. Lengths are compared first, so memcmp stays within both names.
  if ((r->filt & DBGT_FILT_FUNC) && func &&
      (std::strlen(func) != r->fnlen || std::memcmp(func, r->fn, r->fnlen) != 0))
    return 0;
  // File names match whatever their letter case; lengths first.
  if ((r->filt & DBGT_FILT_FILE) && file &&
      (std::strlen(file) != r->filelen || lstmclo(file, r->file, r->filelen) != 0))
    return 0;
  return 1;
}

// Applies a packed pair. V holds the memory level in bits 27 to 29, the disk level in bits 24 to
// 26 and high-word flags in the low 24 bits; bit 31 says that the fired record has and masks to
// apply.
uint64_t dbgtCtrl_intEvalCtrlFlags(dbgc *ctx, uint32_t comp, uint32_t level, uint32_t lo, uint32_t hi,
                                   uint32_t F, uint32_t V) {
  if (F & DBGT_CTL_MEM) {
    uint32_t m = (V >> 27) & 7;
    // For level 5 and a packed level of 3 the bit leaves F, and lo keeps what it had. A packed
    // level of 0 also clears the bit in lo, which is how a disabled destination is carried.
    if (m < level || (lo & DBGT_CTL_MEMFIXED)) F &= ~DBGT_CTL_MEM;
    if (m == 0) lo &= ~DBGT_CTL_MEM;
  }
  if (F & DBGT_CTL_DISK) {
    uint32_t d = (V >> 24) & 7;
    if (d < level || (lo & DBGT_CTL_DISKFIXED)) F &= ~DBGT_CTL_DISK;
    if (d == 0) lo &= ~DBGT_CTL_DISK;
  }
  lo |= F;
  hi |= V & 0xffffffu;
  if (V & DBGT_CTLH_FILTERS) hi |= DBGT_CTLH_FILTERS;
  if (V & 0x80000000u) {
    if (const dbgtTrcCtl *r = dbgtCtrlRecOf(fired(ctx, comp))) {
      lo &= r->andlo;
      hi &= r->andhi;
    }
  }
  return both(lo, hi);
}

// M and D are levels, with 0 and 255 meaning no change. M=3, D=255, X=Y=0 gives F with just the
// memory bit and V=0x18000000.
uint64_t dbgtBuildDynamicControlFlags(uint32_t M, uint32_t D, uint32_t X, uint32_t Y, uint32_t *out) {
  uint32_t F = 0, V = 0;
  if (M != 0 && M != 255) {
    F |= DBGT_CTL_MEM;
    V |= (M & 7) << 27;
  }
  if (D != 0 && D != 255) {
    F |= DBGT_CTL_DISK;
    V |= (D & 7) << 24;
  }
  if (X || Y) {
    V |= Y;
    // The destination bits come from M and D alone, because a reader of the pair takes each of
    // them together with its level in V.
    F |= X & ~(DBGT_CTL_MEM | DBGT_CTL_DISK);
  }
  out[0] = F;
  out[1] = V;
  return both(F, V);
}

void dbgtComputeControlFlags(dbgc *, dbgtTrcCtl *r) {
  uint32_t F = r->orlo, V = r->orhi;
  // Level 0 with the bit still in andlo means memory was not mentioned, so the pair leaves it out.
  // Level 0 with the bit cleared means disabled, carried as the bit in F with level 0 in V.
  if (!(r->memlvl == 0 && (r->andlo & DBGT_CTL_MEM))) {
    F |= DBGT_CTL_MEM;
    V |= (r->memlvl & 7) << 27;
  }
  if (!(r->disklvl == 0 && (r->andlo & DBGT_CTL_DISK))) {
    F |= DBGT_CTL_DISK;
    V |= (r->disklvl & 7) << 24;
  }
  // The pair has no room for the and masks; bit 31 sends dbgtCtrl_intEvalCtrlFlags back to the
  // record for them.
  if (r->andlo != 0xffffffffu || r->andhi != 0xffffffffu) V |= 0x80000000u;
  if (r->filt) V |= DBGT_CTLH_FILTERS;
  r->dynflags = F;
  r->dynlevels = V;
}

int dbgtCtrlVerifyCbk(dbgc *ctx, dbgdArgBlock *b) {
  dbgtTrcCtl *r = static_cast<dbgtTrcCtl *>(b->vblk_dbgdArgBlock);
  if (!r || b->vsize_dbgdArgBlock < sizeof(dbgtTrcCtl)) return 1;
  std::memset(r, 0, sizeof *r);
  r->andlo = 0xffffffffu;
  bool level = false;
  if (given(b, kDisk)) {
    uint32_t v = ub4(b, kDisk);
    // Disabling clears a bit in the and mask and leaves the level at 0.
    if (v == kDisable)
      r->andlo &= ~DBGT_CTL_DISK;
    else
      r->disklvl = v;
    level = true;
  }
  if (given(b, kMemory)) {
    uint32_t v = ub4(b, kMemory);
    if (v == kDisable)
      r->andlo &= ~DBGT_CTL_MEM;
    else
      r->memlvl = v;
    level = true;
  }
  if (given(b, kGetTime)) {
    // Indexed by the argument's value: 1 adds nothing, 2 and 3 one bit each, 4 both. Value 0 takes
    // the branch that clears bits instead.
    static const uint32_t kOr[] = {0, 0, DBGT_CTL_SEQ, DBGT_CTL_FRESHTS, DBGT_CTL_SEQ | DBGT_CTL_FRESHTS};
    uint32_t v = ub4(b, kGetTime);
    if (v > 4) dbgt_ierr(ctx, "dbgtCtrlVerifyCbk:tm", 1, v);
    if (v == 0)
      r->andlo &= ~(DBGT_CTL_FRESHTS | DBGT_CTL_SEQ | DBGT_CTL_P_TIME | DBGT_CTL_P_SEQ);
    else
      r->orlo |= kOr[v];
    level = true;
  }
  if (given(b, kGetStack)) {
    uint32_t v = ub4(b, kGetStack);
    if (v > 2) dbgt_ierr(ctx, "dbgtCtrlVerifyCbk:stack", 1, v);
    if (v == 0) r->andlo &= ~DBGT_CTL_STACK;
    if (v == 2) r->orlo |= DBGT_CTL_STACK;
    level = true;
  }
  if (given(b, kOperation)) {
    const char *t = static_cast<const char *>(b->val_dbgdArgBlock[kOperation]);
    const char *name;
    size_t nlen;
    uint32_t lib = splitLib(ctx, t, b->len_dbgdArgBlock[kOperation], &name, &nlen);
    uint32_t gid = dbgfcsIlcsGetDefByName(ctx, DBGF_KIND_OPER, lib, name, nlen, nullptr);
    if (!gid) fail(ctx, DBGT_ERR_OPER, name, nlen);
    r->opgid = gid;
    r->filt |= DBGT_FILT_OPER;
  }
  if (given(b, kFunction)) {
    // Points into the argument's value without copying it, as file does below, so the record must
    // not outlive the argument block's values.
    r->fn = static_cast<const char *>(b->val_dbgdArgBlock[kFunction]);
    r->fnlen = b->len_dbgdArgBlock[kFunction];
    r->filt |= DBGT_FILT_FUNC;
  }
  if (given(b, kFile)) {
    r->file = static_cast<const char *>(b->val_dbgdArgBlock[kFile]);
    r->filelen = b->len_dbgdArgBlock[kFile];
    r->filt |= DBGT_FILT_FILE;
  }
  if (given(b, kLine)) {
    r->line = ub4(b, kLine);
    r->filt |= DBGT_FILT_LINE;
  }
  // With no level, time or stack argument and no line filter, the disk level defaults to 5: a
  // setting that gives just a function sends levels 1 to 5 to disk.
  if (!level && !(r->filt & DBGT_FILT_LINE)) r->disklvl = 5;
  r->orhi = 0;
  // Must be set before the call below, which takes any andhi other than all ones as a mask to
  // apply.
  r->andhi = 0xffffffffu;
  dbgtComputeControlFlags(ctx, r);
  return 1;
}

int dbgtCtrlTargetsCbk(dbgc *ctx, kghds *heap, dbgdArgBlock *b, void **state, const char **name,
                       uint64_t *target) {
  TgtCursor *c = static_cast<TgtCursor *>(*state);
  *name = nullptr;
  *target = 0;
  if (!c) {
    if (!b || !given(b, 0)) kgesec0(ctx->gp, dbgc_fac(ctx), DBGT_ERR_NOTARGET);
    const char *t = static_cast<const char *>(b->val_dbgdArgBlock[0]);
    size_t len = b->len_dbgdArgBlock[0];
    // At least one character must stand before the ".*", so ".*" alone is looked up as a name.
    bool subtree = len >= 3 && t[len - 2] == '.' && t[len - 1] == '*';
    if (subtree) len -= 2;
    const char *cn;
    size_t cnlen;
    uint32_t lib = splitLib(ctx, t, len, &cn, &cnlen);
    uint32_t gid = dbgfcsIlcsGetDefByName(ctx, DBGF_KIND_COMP, lib, cn, cnlen, nullptr);
    if (!gid) fail(ctx, DBGT_ERR_COMP, cn, cnlen);
    // The walk over the named component and its subtree.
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
  // The first call has already returned the root. Without ".*" the second call goes straight to
  // the clean-up, frees the cursor and returns 0.
  if (c->subtree && dbgfcoTreeGetNext(ctx, c->root, &c->pos, nullptr, nullptr, nullptr, nullptr)) {
    *name = nameOf(ctx, heap, c, c->pos);
    *target = c->pos;
    return 1;
  }
  if (c->name != c->buf) kghfrf(ctx->gp, heap, c->name, "tnm:dbgtCtrlTargetsCbk");
  kghfrf(ctx->gp, heap, c, "ctx:dbgtCtrlTargetsCbk");
  *state = nullptr;
  return 0;
}

}  // extern "C"
