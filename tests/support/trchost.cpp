// A test host of the tracing layer: until that layer is linked in, it
// fills the empty slots of the event language's trace table with the
// trace control the "trace" event states (control record, targets,
// evaluation, filters) and writes records through the generic context's
// trace-write service. Slots the real layer fills are left alone.
#include "support/trchost.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcint.h"
#include "diag/core/dbgd.h"
#include "diag/core/dbgdtrc.h"
#include "diag/core/dbgfco.h"
#include "diag/core/dbgfcs.h"
#include "kernel/kge.h"
#include "kernel/kgh.h"
#include "platform/runtime/slrt.h"

namespace {

using TrcCtl = dbgtTrcCtl;

// Positions of the event's arguments in its block. They are used as plain indexes, so their order
// has to follow the order in which the block is filled.
enum { kDisk, kMemory, kGetTime, kGetStack, kOperation, kFunction, kFile, kLine };
enum { kErrNoTarget = 48902, kErrLib = 48903, kErrComp = 48904, kErrOper = 48905 };

// A null pointer or a length of 0 counts as absent, like an index past the count. The value
// readers below index the block only after this holds.
bool given(const dbgdArgBlock *b, uint32_t i) {
  return b->count_dbgdArgBlock > i && b->val_dbgdArgBlock[i] && b->len_dbgdArgBlock[i];
}
uint32_t ub4(const dbgdArgBlock *b, uint32_t i) {
  uint32_t v;
  std::memcpy(&v, b->val_dbgdArgBlock[i], sizeof v);
  return v;
}

// Raises err with a counted text, which needs no terminator. The raise must not return: the
// builtin makes anything after it undefined.
[[noreturn]] void fail(dbgc *ctx, int32_t err, const char *text, size_t len) {
  kgesec1(ctx->gp, dbgc_fac(ctx), err, KGE_TXT(text, len));
  __builtin_unreachable();
}

// A name with an optional library part: its library (256 = library 1 and
// the context's default group) and the name proper.
uint32_t splitLib(dbgc *ctx, const char *text, size_t len, const char **name, size_t *nlen) {
  // The first dot splits. For "AB.cd" of length 5, the library is the 2 characters before the dot
  // and the name has 5 - 2 - 1 = 2 characters.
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

// Packs the levels and flags into the pair that hostEvalFlags can decode without the record. With
// disklvl 5, memlvl 0 and full masks, dynflags is 0x4 and dynlevels is 5 << 24 = 0x05000000.
void computePair(TrcCtl *r) {
  uint32_t f = r->orlo, v = r->orhi;
  // Level 0 with the mask bit still set means memory was not mentioned, so its flag stays clear.
  // Level 0 with the mask bit cleared is an explicit off and must be carried.
  if (!(r->memlvl == 0 && (r->andlo & 0x2))) {
    f |= 0x2;
    v |= (r->memlvl & 7) << 27;
  }
  if (!(r->disklvl == 0 && (r->andlo & 0x4))) {
    f |= 0x4;
    v |= (r->disklvl & 7) << 24;
  }
  // Bit 31 says that the masks do not fit the pair and must be fetched from the record; bit 30
  // says that filters apply.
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
  // Points at buf until a longer name needs a heap chunk. As it may point into the cursor itself,
  // a cursor must not be copied or moved.
  char *name;
  char buf[200];
};

// The result is the cursor's own buffer, which the next call overwrites or replaces.
const char *nameOf(dbgc *ctx, kghds *heap, TgtCursor *c, uint32_t gid) {
  uint32_t lib = dbgfGidLib(gid);
  if (lib != c->lib) {
    c->lib = lib;
    c->libname = dbgfcsLibName(ctx, lib);
  }
  const char *ln = c->libname ? c->libname : "";
  const char *cn = dbgfcoName(ctx, gid);
  if (!cn) cn = "";
  size_t need = std::strlen(ln) + std::strlen(cn) + 3;
  if (need > c->cap) {
    uint32_t cap = uint32_t(need * 2);
    c->name = static_cast<char *>(kghalf(ctx->gp, heap, cap, 1, 0, "tnm:dbgtCtrlTargetsCbk"));
    c->cap = cap;
  }
  lstprintf(c->name, "%s.%.*s", ln, int(std::strlen(cn)), cn);
  return c->name;
}

// Turns the arguments into a TrcCtl in the block's own memory. Without room for one it still
// returns 1, and record() later treats that block as no setting.
int hostVerify(dbgc *ctx, dbgdArgBlock *b) {
  TrcCtl *r = static_cast<TrcCtl *>(b->vblk_dbgdArgBlock);
  if (!r || b->vsize_dbgdArgBlock < sizeof(TrcCtl)) return 1;
  std::memset(r, 0, sizeof *r);
  r->andlo = 0xFFFFFFFFu;
  bool level = false;
  if (given(b, kDisk)) {
    uint32_t v = ub4(b, kDisk);
    // 6 is not stored as a level: it clears the mask bit, so evaluation takes the disk flag away
    // even if another source set it.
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
    if (v == 0) r->andlo &= ~0x1000u;
    if (v == 2) r->orlo |= 0x1000u;
    level = true;
  }
  if (given(b, kOperation)) {
    const char *t = static_cast<const char *>(b->val_dbgdArgBlock[kOperation]);
    const char *name;
    size_t nlen;
    uint32_t lib = splitLib(ctx, t, b->len_dbgdArgBlock[kOperation], &name, &nlen);
    // The name is resolved once here, so that hostFilters needs to compare only numbers.
    uint32_t gid = dbgfcsIlcsGetDefByName(ctx, DBGF_KIND_OPER, lib, name, nlen, nullptr);
    if (!gid) fail(ctx, kErrOper, name, nlen);
    r->opgid = gid;
    r->filt |= 8;
  }
  if (given(b, kFunction)) {
    // The record keeps a pointer into the argument, not a copy, so the argument's text has to live
    // as long as the record.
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
  // An event that states no destination, time or stack gets disk level 5, unless it filters on a
  // line.
  if (!level && !(r->filt & 2)) r->disklvl = 5;
  r->orhi = 0;
  // Must come before computePair: the memset left andhi 0, which would look like a mask in use and
  // set bit 31.
  r->andhi = 0xFFFFFFFFu;
  computePair(r);
  return 1;
}

// Called repeatedly with the same state. A null state starts the walk, each return of 1 hands out
// one component, and 0 ends it with the cursor freed and the state null again.
int hostTargets(dbgc *ctx, kghds *heap, dbgdArgBlock *b, void **state, const char **name,
                uint64_t *target) {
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
    // The ".*" is cut off before splitLib runs. Left in place, "AB.*" would be split at its dot
    // and AB taken for a library.
    bool subtree = len >= 3 && t[len - 2] == '.' && t[len - 1] == '*';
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
  // The root went out with the first call, so only the components after it come from the tree;
  // without ".*" the walk ends here.
  if (c->subtree && dbgfcoTreeGetNext(ctx, c->root, &c->pos, nullptr, nullptr, nullptr, nullptr)) {
    *name = nameOf(ctx, heap, c, c->pos);
    *target = c->pos;
    return 1;
  }
  // The name goes before the cursor, because both the pointer and buf lie inside the cursor.
  if (c->name != c->buf) kghfrf(ctx->gp, heap, c->name, "tnm:dbgtCtrlTargetsCbk");
  kghfrf(ctx->gp, heap, c, "ctx:dbgtCtrlTargetsCbk");
  *state = nullptr;
  return 0;
}

// The fired "trace" setting for a component, or null.
dbgdArgBlock *fired(dbgc *ctx, uint32_t comp) {
  dbgdEventGrpBody *bd = static_cast<dbgdEventGrpBody *>(ctx->act_body);
  if (!bd || !dbgdFastChk(bd, comp)) return nullptr;
  dbgdArgBlock *payload = nullptr;
  if (!dbgdChkEventInt(ctx, bd, DBGD_EV_TRACE, comp, &payload)) return nullptr;
  return payload;
}

const TrcCtl *record(const dbgdArgBlock *payload) {
  if (!payload || payload->vsize_dbgdArgBlock < sizeof(TrcCtl)) return nullptr;
  return static_cast<const TrcCtl *>(payload->vblk_dbgdArgBlock);
}

uint64_t pack(uint32_t lo, uint32_t hi) { return uint64_t(hi) << 32 | lo; }

uint64_t hostEvalEvent(dbgc *ctx, uint32_t comp, uint32_t level, uint32_t lo, uint32_t hi,
                       dbgdArgBlock *payload) {
  if (!payload) payload = fired(ctx, comp);
  const TrcCtl *r = record(payload);
  if (!r) return pack(lo, hi);
  // For level 3 and disklvl 5 the disk flag is added; level 6 would not add it. Bits 0x2000 and
  // 0x4000 in lo hold back memory and disk.
  if (level && level <= r->memlvl && !(lo & 0x2000)) lo |= 0x2;
  if (level && level <= r->disklvl && !(lo & 0x4000)) lo |= 0x4;
  // The mask is applied after the OR, so a bit switched off stays off whatever set it.
  lo = (lo | r->orlo) & r->andlo;
  hi = (hi | r->orhi) & r->andhi;
  if (r->filt & 0xF) hi |= 0x40000000u;
  return pack(lo, hi);
}

// Reaches its decision from the packed pair f and v. With f 0x4 and v 0x05000000, level 3 keeps
// the disk flag and level 6 drops it; the record is fetched only when bit 31 asks for the masks.
uint64_t hostEvalFlags(dbgc *ctx, uint32_t comp, uint32_t level, uint32_t lo, uint32_t hi,
                       uint32_t f, uint32_t v) {
  if (f & 0x2) {
    uint32_t m = (v >> 27) & 7;
    if (m < level || (lo & 0x2000)) f &= ~0x2u;
    if (m == 0) lo &= ~0x2u;
  }
  if (f & 0x4) {
    uint32_t d = (v >> 24) & 7;
    if (d < level || (lo & 0x4000)) f &= ~0x4u;
    if (d == 0) lo &= ~0x4u;
  }
  lo |= f;
  hi |= v & 0xFFFFFF;
  if (v & 0x40000000u) hi |= 0x40000000u;
  if (v & 0x80000000u) {
    if (const TrcCtl *r = record(fired(ctx, comp))) {
      lo &= r->andlo;
      hi &= r->andhi;
    }
  }
  return pack(lo, hi);
}

// Returns 1 to let the record through, as it does when no setting fired. The given filters must
// all match, but a null func or file cannot fail its filter.
int hostFilters(dbgc *ctx, uint32_t comp, uint32_t oper, uint32_t, uint32_t, uint32_t, void *,
                const char *func, const char *file, uint32_t line) {
  const TrcCtl *r = record(fired(ctx, comp));
  if (!r) return 1;
  if ((r->filt & 8) && oper != r->opgid) return 0;
  if ((r->filt & 2) && line != r->line) return 0;
  if ((r->filt & 1) && func && (std::strlen(func) != r->fnlen || std::memcmp(func, r->fn, r->fnlen)))
    return 0;
  if ((r->filt & 4) && file &&
      (std::strlen(file) != r->filelen || lstmclo(file, r->file, r->filelen)))
    return 0;
  return 1;
}

// Writes "%s" pairs of text; other conversions are copied as they stand.
int hostTrc(dbgc *ctx, uint32_t, uint32_t, uint32_t lo, uint32_t, const char *, void *,
            const char *fmt, uint32_t n, ...) {
  if (!(lo & 0x6) || !ctx->gp->kgsfpt_ || !ctx->gp->kgsfpt_->trace_write) return 0;
  std::string out;
  va_list ap;
  va_start(ap, n);
  for (const char *p = fmt; *p; p++) {
    if (p[0] == '%' && p[1] == '%') {
      out += '%';
      p++;
    } else if (p[0] == '%' && p[1] == 's' && n) {
      // Each "%s" uses up two arguments, a type and a pointer, and n counts such pairs; once n is
      // 0, "%s" is copied as text.
      int type = va_arg(ap, int);
      const char *t = va_arg(ap, const char *);
      if (type == DBGT_ARG_TEXT && t) out += t;
      n--;
      p++;
    } else {
      out += *p;
    }
  }
  va_end(ap);
  ctx->gp->kgsfpt_->trace_write(ctx->gp, out.data(), out.size());
  return 1;
}

}  // namespace

void trchost_bind() {
  dbgd_trc_ops &t = dbgd_trc;
  if (!t.eval_ctrl_event) t.eval_ctrl_event = hostEvalEvent;
  if (!t.eval_ctrl_flags) t.eval_ctrl_flags = hostEvalFlags;
  if (!t.eval_filters) t.eval_filters = hostFilters;
  if (!t.trc) t.trc = hostTrc;
  if (!t.verify) t.verify = hostVerify;
  if (!t.targets) t.targets = hostTargets;
}
