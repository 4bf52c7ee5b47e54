// The incident context: accessors, component lookup by function-name
// prefix, the short call stack, metadata keys and problem-key impacts.
#include "diag/extractor/dbgemd.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/extractor/dbgec.h"
#include "diag/trace/dbgt_up.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"

namespace {

// Fills and answers questions about the incident being handled: its metadata values, the names and
// components of the functions on the stack, the signalling frame and the impacts. The accessors
// reach it through gxk_incctx and give 0 or null when none is set, though two of them first fall
// back to the current invocation context. dbgemdFillIncCtx builds it in order: metadata, stack
// text cut into names, signalling frame, impacts. Stack queries depend on the nframes and sigidx
// that the stack step leaves behind.
dbgemd_incctx *cur(dbgc *ctx) { return ctx ? static_cast<dbgemd_incctx *>(ctx->gxk_incctx) : nullptr; }

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void fls_empty(void *) {}
int end_none(void *) { return 0; }

// Values of a key's frame-context attribute, newest first. A value is read
// by its kind: text for pointers (at most 129 bytes looked at), bytes by
// length for pointers with length, decimal text for numbers.
size_t fc_value_text(const void *val, uint32_t kind, char *out, size_t cap) {
  if (kind == DBGEC_KIND_NUM) {
    int64_t n;
    std::memcpy(&n, val, sizeof n);
    int w = snprintf(out, cap, "%" PRId64, n);
    // snprintf reports the length it wanted, so a number cut to fit counts as cap - 1 characters:
    // with cap 4, 12345 leaves 123 and gives 3.
    return w < 0 ? 0 : size_t(w) < cap ? size_t(w) : cap - 1;
  }
  const char *p;
  std::memcpy(&p, val, sizeof p);
  if (!p) return 0;
  // One byte more than an entry can hold, so that a longer value still reaches dbgemdSetMDKeyVal
  // as too long and is reported as cut.
  size_t limit = DBGEMD_VAL + 1;
  if (kind == DBGEC_KIND_PTRLEN) {
    uint32_t len;
    // For this kind the length sits directly after the pointer. The copy makes no demand on
    // alignment, and the bytes may include zeros.
    std::memcpy(&len, static_cast<const char *>(val) + sizeof p, sizeof len);
    limit = len < limit ? len : limit;
    std::memcpy(out, p, limit);
    return limit;
  }
  size_t n = strnlen(p, limit);
  std::memcpy(out, p, n);
  return n;
}

}  // namespace

extern "C" {

// Reports no values. dbgemdFillMDKeysValue compares against its address and does not call it: a
// key carrying it takes its values from the frame-context attribute.
int16_t dbgemdNullMDCbf(char *, uint32_t) { return 0; }

// ---- Accessors ----

int dbgemdIsIncCtxActive(dbgc *ctx) { return cur(ctx) != nullptr; }

int dbgemdIsIncStaged(dbgc *ctx) {
  dbgemd_incctx *c = cur(ctx);
  return c && c->ih && (c->ih->hdr.flags & 8) ? 1 : 0;
}

// An incident context wins even when its descriptor is null; the invocation context is asked only
// when there is no incident context.
dbgex_errdesc *dbgemdGetIncErrorDesc(dbgc *ctx) {
  if (dbgemd_incctx *c = cur(ctx)) return c->desc;
  dbgeInvCtx *ic = ctx ? dbgeGetCurInvCtx(ctx) : nullptr;
  return ic ? ic->desc : nullptr;
}

const char *dbgemdGetIncProbKey(dbgc *ctx) {
  dbgemd_incctx *c = cur(ctx);
  return c ? c->pkey : nullptr;
}

// Hands out the context's own array, not a copy, so changes made through it reach the context. The
// outputs stay untouched when 0 is returned.
int dbgemdGetIncMD(dbgc *ctx, dbgemdMDVal **arr, uint16_t *count) {
  dbgemd_incctx *c = cur(ctx);
  if (!c || !arr || !count) return 0;
  *arr = c->md;
  *count = c->nmd;
  return 1;
}

uint64_t dbgemdGetIncId(dbgc *ctx) {
  if (dbgemd_incctx *c = cur(ctx)) return c->iid;
  dbgeInvCtx *ic = ctx ? dbgeGetCurInvCtx(ctx) : nullptr;
  return ic ? ic->iid : 0;
}

uint32_t *dbgemdGetIncImpacts(dbgc *ctx) {
  dbgemd_incctx *c = cur(ctx);
  return c ? c->impacts : nullptr;
}

int dbgemdIsIncImpact(dbgc *ctx, uint32_t gid) {
  dbgemd_incctx *c = cur(ctx);
  // Empty impact slots hold 0, so gid 0 has to be refused, or a name that resolves to nothing
  // would match them.
  if (!c || !gid) return 0;
  if (c->impacts[4] == gid) return 1;
  for (int i = 0; i < 4; ++i)
    if (c->impacts[i] == gid) return 1;
  return 0;
}

int dbgemdIsIncImpactName(dbgc *ctx, const char *name) {
  if (!cur(ctx) || !name) return 0;
  return dbgemdIsIncImpact(ctx, dbgfcsNameToGid(ctx, DBGF_KIND_IMPACT, nullptr, name));
}

int dbgemdIsFunNameSignal(dbgc *ctx, const char *name) {
  dbgemd_incctx *c = cur(ctx);
  // sigidx is 0 for a context without frames too, so the frame count has to be tested before the
  // name is read.
  if (!c || !name || !c->nframes || c->sigidx >= c->nframes) return 0;
  return strcmp(c->funcs[c->sigidx], name) == 0;
}

int dbgemdIsFunNameOnStack(dbgc *ctx, const char *name) {
  dbgemd_incctx *c = cur(ctx);
  if (!c || !name) return 0;
  for (uint16_t i = 0; i < c->nframes && i < DBGEMD_FRAMES; ++i)
    if (strcmp(c->funcs[i], name) == 0) return 1;
  return 0;
}

uint32_t dbgemdGetIncSignalComp(dbgc *ctx) {
  dbgemd_incctx *c = cur(ctx);
  if (!c || !c->nframes || c->sigidx >= c->nframes) return 0;
  return c->comps[c->sigidx];
}

int dbgemdCompNameIsSignal(dbgc *ctx, const char *name) {
  if (!cur(ctx) || !name) return 0;
  uint32_t gid = dbgfcsNameToGid(ctx, DBGF_KIND_COMP, nullptr, name);
  // An unknown name and an absent signalling component both give 0; testing gid first keeps the
  // two from counting as a match.
  return gid && gid == dbgemdGetIncSignalComp(ctx);
}

int dbgemdCompIsActive(dbgc *ctx, uint32_t gid) {
  dbgemd_incctx *c = cur(ctx);
  if (!c || !gid) return 0;
  for (uint16_t i = 0; i < c->nframes && i < DBGEMD_FRAMES; ++i)
    if (c->comps[i] == gid) return 1;
  return 0;
}

int dbgemdCompNameIsActive(dbgc *ctx, const char *name) {
  if (!cur(ctx) || !name) return 0;
  return dbgemdCompIsActive(ctx, dbgfcsNameToGid(ctx, DBGF_KIND_COMP, nullptr, name));
}

// ---- Components ----

uint32_t dbgemdFindComp(dbgc *ctx, const char *func, const char **name) {
  if (name) *name = nullptr;
  if (!ctx || !func) return 0;
  // The longest matching prefix across all libraries wins. For function abcd, prefix ab sets best
  // to 2 and prefix abc then replaces it with 3.
  size_t flen = strlen(func), best = 0;
  uint32_t bestgid = 0;
  const CompDef *bestdef = nullptr;
  uint32_t cursor = 0;
  while (const void *d = dbgfcsIlcsGetNextDef(ctx, DBGF_KIND_COMP, DBGF_ALL_LIBS, &cursor)) {
    auto *c = static_cast<const CompDef *>(d);
    if (!c->prefixes) continue;
    for (const char *const *p = c->prefixes; *p; ++p) {
      // Most prefixes differ at once: their first character settles it.
      if ((*p)[0] != func[0] && (*p)[0]) continue;
      size_t pl = strlen(*p);
      // A prefix must be longer than the best so far, so the first of two equally long ones stays
      // and an empty prefix never matches.
      if (pl > flen || pl <= best || strncmp(func, *p, pl) != 0) continue;
      best = pl;
      // The cursor left by the iterator serves as the gid of the definition it just returned.
      bestgid = cursor;
      bestdef = c;
    }
  }
  if (name && bestdef) *name = bestdef->name;
  return bestgid;
}

const char *dbgemdFindCompName(dbgc *ctx, const char *func) {
  const char *name = nullptr;
  dbgemdFindComp(ctx, func, &name);
  return name;
}

// An empty prefix in the list matches every name; a missing list matches none.
int dbgemdIsFunErrHandle(const char *name) {
  if (!name) return 0;
  for (const char *const *p = dbgfcsGetEMPrefixes(); p && *p; ++p)
    if (((*p)[0] == name[0] || !(*p)[0]) && strncmp(name, *p, strlen(*p)) == 0) return 1;
  return 0;
}

// ---- Call stack ----

int32_t dbgemdGetCallStackWFlag(dbgc *ctx, int32_t count, char *buf, size_t size, int32_t skip, uint32_t flags) {
  if (!buf || !size) return 0;
  // The caller gets an empty string even if the stack walk writes nothing.
  buf[0] = 0;
  kgds_buf_context b;
  kgdsinit_buf_context(&b, buf, size);
  kgds_out_context o;
  std::memset(&o, 0, sizeof o);
  o.write_ = kgdswrbuf;
  // The text stays in the caller's buffer: nothing to flush.
  o.flush_ = fls_empty;
  o.wctx_ = &b;
  o.write2_ = kgdsno_write;
  o.end_ = end_none;
  o.ectx_ = ctx ? ctx->gp : nullptr;
  skgdsctx work;
  return kgdsdsts(&work, &o, skip, count, nullptr, nullptr, 0, flags);
}

// Adds one to the caller's skip: the 3 given by dbgemdFillCompFunNames arrives in the flag version
// as 4.
int32_t dbgemdGetCallStack(dbgc *ctx, int32_t count, char *buf, size_t size, int32_t skip) {
  return dbgemdGetCallStackWFlag(ctx, count, buf, size, skip + 1, 9);
}

// Cuts a short stack into names, frame 0 first. In abc()+12<-def()+3 the first name spans offsets
// 0 to 2, the walk then runs on to the separator at 8, and the second name starts at 10.
void dbgemdFillCompFunNamesInt(dbgc *ctx, dbgemd_incctx *icx, const char *s) {
  icx->nframes = 0;
  if (!s) return;
  size_t i = 0, n = strlen(s);
  uint16_t count = 0;
  while (i < n && count < DBGEMD_FRAMES) {
    if (s[i] == '<' && s[i + 1] == '-') i += 2;
    size_t start = i;
    while (i < n && is_name_char(s[i])) ++i;
    if (i < n && s[i] != '(' && s[i] != '+' && s[i] != '<') {
      // A symbol that cannot be normalised: kept whole up to its separator.
      dbgc_fsga *f = ctx ? ctx->fsga : nullptr;
      // The flag is kept in the shared block, so later stacks with such symbols add no further
      // warning. Without that block nothing is written, but the symbol is still taken.
      if (f && !(f->flags & DBGEMD_FSGA_WARNED)) {
        f->flags = uint8_t(f->flags | DBGEMD_FSGA_WARNED);
        char msg[DBGEMD_STACKBUF + 160];
        snprintf(msg, sizeof msg,
                 "ERROR: Unable to normalize symbol name for the following short stack (at offset %d):\n%s\n",
                 int(i + 1), s);
        dbgetWarn(ctx, msg);
      }
      while (i < n && s[i] != '(' && s[i] != '<' && s[i] != '+') ++i;
    }
    // No progress means an empty name, as after a trailing separator. The walk ends there and
    // keeps the frames already taken.
    if (i == start) break;
    // A longer name is cut to leave room for its terminator, and the component lookup then works
    // on the cut name.
    size_t len = i - start < DBGEMD_FNAME - 1 ? i - start : DBGEMD_FNAME - 1;
    std::memcpy(icx->funcs[count], s + start, len);
    icx->funcs[count][len] = 0;
    icx->comps[count] = dbgemdFindComp(ctx, icx->funcs[count], nullptr);
    ++count;
    if (i < n && s[i] == '<') continue;
    while (i < n && s[i] != '<') ++i;
  }
  icx->nframes = count;
}

// Skips a fixed number of frames: kept out of line, as are its callers.
__attribute__((noinline)) void dbgemdFillCompFunNames(dbgc *ctx, dbgemd_incctx *icx) {
  char buf[DBGEMD_STACKBUF];
  buf[0] = 0;
  dbgemdGetCallStack(ctx, DBGEMD_FRAMES, buf, sizeof buf, 3);
  dbgemdFillCompFunNamesInt(ctx, icx, buf);
}

// ---- Metadata ----

int dbgemdkGetNext(dbgc *ctx, uint32_t *cursor, dbgemdMDCbf *cbf, uint32_t *attr, uint32_t *flags,
                   const char **name) {
  const void *d = dbgfcsIlcsGetNextDef(ctx, DBGF_KIND_MDKEY, DBGF_ALL_LIBS, cursor);
  if (!d) return 0;
  auto *k = static_cast<const MDKeyDef *>(d);
  if (cbf) *cbf = reinterpret_cast<dbgemdMDCbf>(k->value);
  if (attr) *attr = k->attrgid;
  if (flags) *flags = k->flags;
  if (name) *name = k->name;
  return 1;
}

void dbgemdSetMDKeyVal(dbgemdMDVal *ent, const char *key, const char *val, size_t vlen, uint32_t flags,
                       int *status, uint32_t *pos, uint32_t index) {
  if (vlen > DBGEMD_VAL) {
    // The first problem of a filling is the one kept: a status set earlier, by a failed callback
    // or another cut, is not replaced. The value itself is still stored, shortened.
    if (status && !*status) {
      *status = DBGEMD_CUT;
      if (pos) *pos = index;
    }
    vlen = DBGEMD_VAL;
  }
  // Unlike a cut value, a cut key sets no status; dbgemdFillMDKeysValue raises an error for a key
  // that long before it gets here.
  size_t klen = strnlen(key, DBGEMD_KEY);
  std::memset(ent, 0, sizeof *ent);
  std::memcpy(ent->key, key, klen);
  ent->keylen = uint16_t(klen);
  std::memcpy(ent->val, val, vlen);
  ent->vallen = uint16_t(vlen);
  ent->flags = flags;
}

// Collects values from every library's keys, in definition order, one entry per value, so a key
// can fill several entries. What pos means depends on the status: the entry's index for
// DBGEMD_CUT, the key's cursor for DBGEMD_CBFAIL; DBGEMD_TOOMANY does not set it.
int dbgemdFillMDKeysValue(dbgc *ctx, dbgemdMDVal *arr, uint16_t cap, uint16_t *count, uint32_t *pos) {
  int status = DBGEMD_OK;
  uint16_t n = 0;
  uint32_t cursor = 0;
  dbgemdMDCbf cbf;
  uint32_t attr, flags;
  const char *name;
  while (dbgemdkGetNext(ctx, &cursor, &cbf, &attr, &flags, &name)) {
    // A key needs a source for its values, either a callback or an attribute; a definition with
    // neither is an internal error.
    if (!cbf && !attr) kgesin(ctx->gp, dbgc_fac(ctx), "dbgemdFillMDKeysValue:1", 0);
    size_t nl = name ? strlen(name) : 0;
    if (nl > DBGEMD_KEY)
      kgesin(ctx->gp, dbgc_fac(ctx), "dbgemdFillMDKeysValue:2", 2, KGE_NUM(nl), KGE_TXT(name, nl));
    if (!name) name = "";
    if (cbf && cbf != dbgemdNullMDCbf) {
      char buf[DBGEMD_CBBUF];
      std::memset(buf, 0, sizeof buf);
      int16_t got = cbf(buf, sizeof buf);
      if (got == 0) continue;
      if (got < 0) {
        // A failed callback costs only its own key: the first failure is noted and the remaining
        // keys are still collected.
        if (!status) {
          status = DBGEMD_CBFAIL;
          if (pos) *pos = cursor;
        }
        continue;
      }
      // Consecutive texts, each ended inside the buffer.
      size_t at = 0;
      // Values x and yz lie in the buffer as x, 0, yz, 0: the first starts at 0, the second at 0 +
      // 1 + 1 = 2.
      for (int16_t v = 0; v < got; ++v) {
        if (at >= sizeof buf) break;
        if (n >= cap) {
          // A full array ends the filling only if nothing went wrong before; otherwise the earlier
          // status is the one returned.
          if (!status) {
            *count = n;
            return DBGEMD_TOOMANY;
          }
          break;
        }
        size_t vl = strnlen(buf + at, sizeof buf - at);
        dbgemdSetMDKeyVal(&arr[n], name, buf + at, vl, flags, &status, pos, n);
        ++n;
        at += vl + 1;
      }
      continue;
    }
    if (n >= cap) continue;
    uint64_t it = dbgecStartIt(ctx, attr);
    if (it == DBGEC_INVALID_ID) continue;
    while (void *v = dbgecNextIt(ctx, it)) {
      // The value field's record, for its kind.
      auto *rec = reinterpret_cast<dbgecRec *>(static_cast<char *>(v) - offsetof(dbgecRec, v));
      uint32_t kind;
      std::memcpy(&kind, &rec->kind, sizeof kind);
      char text[DBGEMD_VAL + 2];
      size_t vl = fc_value_text(v, kind, text, sizeof text);
      dbgemdSetMDKeyVal(&arr[n], name, text, vl, flags, &status, pos, n);
      ++n;
      if (n >= cap) {
        // The loop is left before the iterator has run out, so it has to be ended explicitly.
        dbgecEndIt(ctx, it);
        if (!status) {
          *count = n;
          return DBGEMD_TOOMANY;
        }
        break;
      }
    }
  }
  *count = n;
  return status;
}

// Calls dbgemdFillCompFunNames directly, as dbgemdFillIncCtx does, and stays out of line, so the
// fixed skip finds the same call depth on both paths.
__attribute__((noinline)) void dbgemdFillIncStack(dbgc *ctx, dbgemd_incctx *icx) {
  dbgemdFillCompFunNames(ctx, icx);
  icx->sigidx = dbgemdSignalFrame(icx);
}

__attribute__((noinline)) int dbgemdFillIncCtx(dbgc *ctx, dbgemd_incctx *icx, uint32_t *pos, int withstack) {
  if (!icx) kgesin(ctx->gp, dbgc_fac(ctx), "dbgemdFillIncCtx:1", 0);
  uint32_t p = 0;
  int st = dbgemdFillMDKeysValue(ctx, icx->md, DBGEMD_MAX_MD, &icx->nmd, &p);
  if (pos) *pos = p;
  // Any status, even a cut value, returns before the stack and impacts are filled; those fields
  // then keep what they held.
  if (st) return st;
  if (withstack) {
    dbgemdFillCompFunNames(ctx, icx);
    icx->sigidx = dbgemdSignalFrame(icx);
  } else {
    // With no frames the stack queries answer no until dbgemdFillIncStack supplies them.
    icx->nframes = 0;
    icx->sigidx = 0;
  }
  if (!dbgepkiGetImpacts(ctx, icx->pkey, icx->desc, icx->impacts)) std::memset(icx->impacts, 0, sizeof icx->impacts);
  return 0;
}

int dbgemdAddIncMDKey(dbgc *ctx, const char *key, const char *value, uint32_t flags) {
  if (!ctx || !(ctx->hvd_flags & DBGC_HVD_ENABLED) || !key || !value) return 0;
  dbgemd_incctx *c = cur(ctx);
  if (!c || !c->ih) return 0;
  kgsmp *gp = ctx->gp;
  uint32_t saved = ctx->sig_disabled;
  const char *savedby = ctx->sig_disabled_by;
  // Cleared for the insert and put back afterwards. An error inside the protected part also comes
  // back to this function, so the restore runs on success and failure alike.
  ctx->sig_disabled = 0;
  int ok = 0;
  kge_protect(
      gp,
      [&] {
        dbgrimimde ent;
        dbgrimimda a;
        if (!dbgrimimdai_init(ctx, &a, &ent, 1)) kgerse(gp);
        if (!dbgrimdapk_pack_imda(ctx, &a, c->iid, key, uint16_t(strlen(key)), value, uint16_t(strlen(value)), flags))
          kgerse(gp);
        if (!dbgrimdain_insert_imda(ctx, c->ih, &a, 2)) kgerse(gp);
        ok = 1;
      },
      [&](int) { ok = 0; });
  ctx->sig_disabled = saved;
  ctx->sig_disabled_by = savedby;
  return ok;
}

int dbgemdkDumpDef(dbgc *ctx, const void *row) {
  auto *k = static_cast<const MDKeyDef *>(row);
  if (!k) return dbgc_trcprintf(ctx, "MetadataKey (NULL)\n");
  return dbgc_trcprintf(ctx, "MetadataKey: %s { flg=%lX, Cbf=%p, Atr=%lX\n", k->name ? k->name : "",
                        (unsigned long)k->flags, reinterpret_cast<void *>(k->value), (unsigned long)k->attrgid);
}

}  // extern "C"

// With three frames of which the first two are error handlers, sig goes 0, 1, 2 and stops there
// without testing frame 2, so a stack of handlers alone also yields its last frame.
uint16_t dbgemdSignalFrame(const dbgemd_incctx *icx) {
  uint16_t sig = 0;
  if (icx->nframes >= 2)
    while (sig < icx->nframes - 1 && dbgemdIsFunErrHandle(icx->funcs[sig])) ++sig;
  return sig;
}
