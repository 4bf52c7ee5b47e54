// Error description, problem key, phase I (incident creation), phase II
// and the end of the incident.
#include "diag/extractor/dbge.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "diag/core/dbgcapi.h"
#include "diag/extractor/dbgemd.h"
#include "diag/extractor/dbger.h"
#include "diag/incident/dbgrimapi.h"
#include "diag/repository/alert/dbgrlapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"

namespace {

// Errors here are raised, read and dropped through this one choice of stack, with the post's own
// taking precedence when set. Code that used ctx->gp directly could count or drop frames on a
// different stack.
kgsmp *gp_of(dbgc *ctx) { return ctx->gxk_post_gp ? ctx->gxk_post_gp : ctx->gp; }

// Takes counted strings, so neither side needs a terminator. Lengths are compared first, and two
// empty strings match without their pointers being read.
bool eq_nocase(const char *a, uint32_t alen, const char *b, uint32_t blen) {
  return alen == blen && (alen == 0 || strncasecmp(a, b, alen) == 0);
}

// Writes out the current error stack but does not clear it; that is left to the caller.
void report_failure(dbgc *ctx) {
  char buf[DBGEX_TEXT];
  buf[0] = 0;
  kgebem(gp_of(ctx), 1, buf, sizeof buf);
  dbgeWriteLine(ctx, "GXK encountered the following error:");
  dbgeWriteLine(ctx, buf);
}

// Syncs the invocation's dump; a failure is reported as a failed dump is,
// and the incident goes on (the errors below stay).
void sync_dump(dbgc *ctx, dbgeInvCtx *ic, int entries) {
  // The depth before the call marks what to keep: with 2 frames standing and 1 added by a failed
  // sync, the drop goes back to 2.
  int32_t before = kgetop(gp_of(ctx));
  if (dbgrim_sync_incdump(ctx, &ic->dumpfile, entries)) return;
  report_failure(ctx);
  kge::drop_to(gp_of(ctx), before);
}

// The decimal text of v as "%d" writes it, unterminated; its length.
int format_int(char *out, int v) {
  char rev[16];
  int n = 0;
  // Negating in unsigned arithmetic keeps the lowest int valid: -2147483648 becomes 2147483648,
  // which a signed negation could not hold. The longest result is 11 characters, so 16-byte
  // buffers suffice.
  uint32_t u = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
  // The digits come out lowest first and are reversed below. Testing at the end of the loop lets 0
  // yield one digit.
  do {
    rev[n++] = char('0' + u % 10);
    u /= 10;
  } while (u);
  int at = 0;
  if (v < 0) out[at++] = '-';
  while (n) out[at++] = rev[--n];
  return at;
}

// A message into the current trace file.
void trace_text(dbgc *ctx, const char *text) {
  // The hook is optional; when it is not set the text is dropped silently.
  if (dbgc_hook.trcfile_put) dbgc_hook.trcfile_put(ctx, text, strlen(text));
}


}  // namespace

extern "C" {

// Library 1 is searched before all libraries, so its definition wins when a name exists in
// several. Returns 0 for a null or unknown name.
uint32_t dbgexGetFacId(dbgc *ctx, const char *fac) {
  if (!fac) return 0;
  const void *def = nullptr;
  uint32_t gid = dbgfcsIlcsGetDefByName(ctx, DBGF_KIND_FAC, 1, fac, strlen(fac), &def);
  if (!gid) gid = dbgfcsIlcsGetDefByName(ctx, DBGF_KIND_FAC, DBGF_ALL_LIBS, fac, strlen(fac), &def);
  return gid;
}

const char *dbgexGetFacName(dbgc *ctx, uint32_t gid) {
  if (!gid) return nullptr;
  auto *row = static_cast<const FacDef *>(dbgfcsIlcsGetDef(ctx, gid));
  return row ? row->name : nullptr;
}

// Looks up the flags of an internal error by number, facility and first argument. The first
// matching row wins, and an error without arguments has no flags. d->fac, d->argv and d->argc must
// be filled in before the call.
uint32_t dbgexGetIntErrFlags(dbgc *ctx, const dbgex_errdesc *d) {
  if (d->argc < 1) return 0;
  uint32_t cursor = 0;
  while (auto *row = static_cast<const IntErrFlgDef *>(
             dbgfcsIlcsGetNextDef(ctx, DBGF_KIND_INTERRFLG, DBGF_ALL_LIBS, &cursor))) {
    if (row->errnum != d->errnum || !row->name) continue;
    const char *fn = dbgexGetFacName(ctx, row->facgid);
    // Facilities are compared by name without regard to case, not by gid, so d->facgid plays no
    // part in this match.
    if (!fn || !d->fac || strcasecmp(fn, d->fac) != 0) continue;
    if (eq_nocase(row->name, uint32_t(strlen(row->name)), d->argv[0], d->argl[0])) return row->flags;
  }
  return 0;
}

// Builds the descriptor from one frame of the error stack. argv keeps the pointers kgeprm returns
// and copies no text here, so the descriptor must not be used after that frame's text is gone.
void dbgexPopulateErrorKGEFrame(dbgc *ctx, dbgex_errdesc *d, uint8_t internal, const char *fac,
                                uint32_t errnum, uint32_t *flags, int32_t index) {
  kgsmp *gp = gp_of(ctx);
  int32_t top = kgetop(gp);
  // Valid indexes run from 0 to top - 1: with 3 frames, 0 to 2 pass and 3 is raised as an internal
  // error.
  if (index < 0 || index >= top)
    kgesin(gp, dbgc_fac(ctx), "dbgexPopulateErrorKGEFrame:errIndex", 2, KGE_NUM(int64_t(index)),
           KGE_NUM(int64_t(top)));
  memset(d, 0, sizeof *d);
  d->errnum = errnum;
  d->internal = internal;
  d->fac = fac;
  d->facgid = dbgexGetFacId(ctx, fac);
  int32_t n = kgepct(gp, index);
  if (n > int32_t(DBGEX_MAX_ARGS)) n = DBGEX_MAX_ARGS;
  if (n < 0) n = 0;
  for (int32_t j = 0; j < n; ++j) {
    int32_t len = 0;
    // kgeprm numbers parameters from 1 while argv starts at 0. A null parameter becomes an empty
    // string, so readers of argv need no null test.
    const char *t = kgeprm(gp, index, j + 1, &len);
    d->argv[j] = t ? t : "";
    d->argl[j] = t && len > 0 ? uint32_t(len) : 0;
  }
  d->argc = uint32_t(n);
  // flags works in both directions: for an internal error it receives the flags looked up from the
  // first argument, otherwise it supplies the caller's. The lookup has to follow the argument
  // loop.
  if (internal) {
    d->flags = dbgexGetIntErrFlags(ctx, d);
    *flags = d->flags;
  } else {
    d->flags = *flags;
  }
}

// Uses the newest frame. On an empty stack the index becomes -1, which the range check in the
// callee raises as an error.
void dbgexPopulateErrorKGE(dbgc *ctx, dbgex_errdesc *d, uint8_t internal, const char *fac, uint32_t errnum,
                           uint32_t *flags) {
  dbgexPopulateErrorKGEFrame(ctx, d, internal, fac, errnum, flags, kgetop(gp_of(ctx)) - 1);
}

// Builds the descriptor from a variable argument list. Each argument is a uint32_t type followed
// by its value: a uint64_t for UB8, a uint32_t length and a pointer for TEXT, a uint32_t for
// UB4HEX. Callers must pass exactly these widths, because a wrong one shifts everything read after
// it.
void dbgexPopulateErrorDirect(dbgc *ctx, dbgex_errdesc *d, uint8_t internal, const char *fac, uint32_t errnum,
                              uint32_t *flags, uint32_t argc, va_list ap) {
  memset(d, 0, sizeof *d);
  if (argc > DBGEX_MAX_ARGS) argc = DBGEX_MAX_ARGS;
  d->errnum = errnum;
  d->internal = internal;
  d->fac = fac;
  d->facgid = dbgexGetFacId(ctx, fac);
  // Reading goes through a copy, so the caller's own list is not advanced.
  va_list aq;
  va_copy(aq, ap);
  // at and room always add up to DBGEX_PACKED; both change only once an argument has been stored.
  uint32_t room = DBGEX_PACKED, at = 0, stored = 0;
  for (uint32_t i = 0; i < argc; ++i) {
    uint32_t type = va_arg(aq, uint32_t);
    char num[32];
    const char *bytes;
    uint32_t len;
    uint8_t kind = 1;
    if (type == DBGEX_ARG_UB8) {
      len = uint32_t(snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(va_arg(aq, uint64_t))));
      bytes = num;
    } else if (type == DBGEX_ARG_TEXT) {
      len = va_arg(aq, uint32_t);
      bytes = va_arg(aq, const char *);
      if (!bytes) len = 0;
    } else if (type == DBGEX_ARG_UB4HEX) {
      len = uint32_t(snprintf(num, sizeof num, "0x%lX", static_cast<unsigned long>(va_arg(aq, uint32_t))));
      bytes = num;
      kind = 4;
    } else {
      // An unknown type leaves the rest of the list unreadable: keep what
      // was stored so far.
      break;
    }
    // A stored argument takes 5 bytes of header, one for the kind and four for the length, plus
    // its text. With 20 bytes of room, a 30-byte text is cut to 15 and fills the buffer; with
    // fewer than 6 left not even one byte of it would fit, so the list ends there.
    if (len + 5 > room) {
      if (room < 6) break;
      len = room - 5;
    }
    char *p = d->packed + at;
    p[0] = char(kind);
    // The length sits at an odd offset from the entry's start, so it is copied bytewise instead of
    // being stored through a uint32_t pointer.
    memcpy(p + 1, &len, 4);
    if (len) memcpy(p + 5, bytes, len);
    // argv points into this descriptor's own packed buffer and the text has no terminator. A plain
    // struct copy would still refer to the original's buffer.
    d->argv[stored] = p + 5;
    d->argl[stored] = len;
    stored++;
    at += len + 5;
    room -= len + 5;
  }
  va_end(aq);
  d->argc = stored;
  if (internal) {
    d->flags = dbgexGetIntErrFlags(ctx, d);
    *flags = d->flags;
  } else {
    d->flags = *flags;
  }
}

// Renders facility, sep, number and up to n bracketed arguments: facility ABC, number 600,
// arguments x and 12 with sep '-' give "ABC-600 [x] [12]". Arguments are cut to fit, but a
// facility or number that does not fit returns 0, possibly leaving a partial prefix in buf.
int dbgexDumpErrDesc(const dbgex_errdesc *d, uint32_t n, char *buf, size_t size, char sep) {
  if (!d || !buf || !size) return 0;
  buf[0] = 0;
  if (!d->fac) return 0;
  size_t flen = strlen(d->fac);
  // One byte of size is held back for the terminator throughout, and the facility needs one more
  // for sep.
  if (flen + 1 > size - 1) return 0;
  memcpy(buf, d->fac, flen);
  buf[flen] = sep;
  size_t at = flen + 1;
  buf[at] = 0;
  char num[16];
  int nl = format_int(num, int(d->errnum));
  if (size_t(nl) > size - 1 - at) return 0;
  memcpy(buf + at, num, size_t(nl));
  at += size_t(nl);
  buf[at] = 0;
  if (n > DBGEX_MAX_ARGS) return 0;
  for (uint32_t i = 0; i < n && i < d->argc; ++i) {
    // Space, opening and closing bracket need 3 bytes. With size 20 and at 10, 6 bytes remain for
    // text, so a 9-byte argument is cut to 6; at then reaches 19, where the terminator goes, and
    // the next round stops.
    if (size - 1 - at < 3) break;
    size_t room = size - 1 - at - 3;
    size_t len = d->argl[i] < room ? d->argl[i] : room;
    buf[at++] = ' ';
    buf[at++] = '[';
    memcpy(buf + at, d->argv[i], len);
    at += len;
    buf[at++] = ']';
  }
  buf[at] = 0;
  return 1;
}

// The row's arguments must equal the error's leading arguments, in order and ignoring case;
// further arguments of the error do not matter. The score is the row's argument count plus one, so
// a row without arguments scores 1 and still beats the starting best of 0.
int dbgexArgIncludeProbKey(dbgc *, const dbgex_errdesc *d, const void *r, uint32_t *score) {
  auto *row = static_cast<const ProbKeyDef *>(r);
  if (d->argc < row->nargs) return 0;
  for (uint32_t i = 0; i < row->nargs; ++i) {
    const char *t = row->args[i] ? row->args[i] : "";
    if (!eq_nocase(t, uint32_t(strlen(t)), d->argv[i], d->argl[i])) return 0;
  }
  *score = row->nargs + 1;
  return 1;
}

// Picks how many arguments belong in the problem key, using the most specific matching row. Rows
// matching on 0 and 2 arguments score 1 and 3, so the second decides; on equal scores the row
// found first stays. Without a match the key is just facility and number.
void dbgexDeriveProblemKey(dbgc *ctx, dbgex_errdesc *d, dbgeInvCtx *ic) {
  ic->desc = d;
  ic->pk_argc = 0;
  uint32_t best = 0, cursor = 0;
  while (auto *row = static_cast<const ProbKeyDef *>(
             dbgfcsIlcsGetNextDef(ctx, DBGF_KIND_PROBKEY, DBGF_ALL_LIBS, &cursor))) {
    if (row->facgid != d->facgid || row->errnum != d->errnum) continue;
    uint32_t score = 0;
    if (dbgexArgIncludeProbKey(ctx, d, row, &score) && score > best) {
      best = score;
      ic->pk_argc = row->nkeyargs;
    }
  }
}

void dbgexPrintProbKey(const dbgeInvCtx *ic, char *buf, size_t size) {
  if (!buf || !size) return;
  buf[0] = 0;
  if (!ic->desc) return;
  // A row may ask for more key arguments than the error carries: 2 wanted and 1 present prints 1.
  uint32_t n = ic->pk_argc < ic->desc->argc ? ic->pk_argc : ic->desc->argc;
  dbgexDumpErrDesc(ic->desc, n, buf, size, ' ');
}

// The short call stack is taken a fixed number of frames below this
// function and below dbgexPopulateIncStack: neither is inlined, and both
// reach the stack walk through the same number of frames.
__attribute__((noinline)) void dbgexPopulateIncCtx(dbgc *ctx, dbgeInvCtx *ic, dbgemd_incctx *icx) {
  // Zero-filled but for the metadata values and the frames, most of its
  // size: each value is cleared as it is filled, each frame written up to
  // its name's end as the stack is walked, and none past its count is read.
  memset(icx, 0, offsetof(dbgemd_incctx, md));
  // The clearing depends on member order: what lies between md and nmd, or between comps and
  // nframes, is not zeroed. A field added in either place needs its own initialisation.
  memset(&icx->nmd, 0, offsetof(dbgemd_incctx, comps) - offsetof(dbgemd_incctx, nmd));
  memset(&icx->nframes, 0, sizeof *icx - offsetof(dbgemd_incctx, nframes));
  // The key comes from ic->desc and ic->pk_argc, so dbgexDeriveProblemKey must have run for this
  // invocation before.
  dbgexPrintProbKey(ic, icx->pkey, sizeof icx->pkey);
  icx->desc = ic->desc;
  uint32_t index = 0;
  // An error flagged DBGEX_F_NOINC gets no call stack at all, neither here nor later.
  bool stack = !(ic->desc && (ic->desc->flags & DBGEX_F_NOINC));
  // stack_later is a two-way signal. The caller sets it to request a postponed walk; it comes back
  // as 2 if the walk is still owed and 0 if there is nothing left to do.
  bool later = stack && ic->stack_later;
  int st = dbgemdFillIncCtx(ctx, icx, &index, stack && !later);
  // A metadata status leaves the call stack empty, now as later.
  ic->stack_later = later && st == 0 ? 2 : 0;
  dbgexProcessIncCtxStatus(ctx, icx, st, index);
  icx->ih = ic->ih;
}

// Adds only the frames to a context that dbgexPopulateIncCtx has already filled, and is meant for
// the case where that left stack_later at 2.
__attribute__((noinline)) void dbgexPopulateIncStack(dbgc *ctx, dbgeInvCtx *ic, dbgemd_incctx *icx) {
  ic->stack_later = 0;
  dbgemdFillIncStack(ctx, icx);
  // Keeps this frame on the stack during the walk (no tail call).
  __asm__ volatile("" ::: "memory");
}

// Turns a metadata status into a warning or an error in the trace. The meaning of index depends on
// the status: a position in md for DBGEMD_CUT, a gid for DBGEMD_CBFAIL.
void dbgexProcessIncCtxStatus(dbgc *ctx, const dbgemd_incctx *icx, int status, uint32_t index) {
  char text[160];
  switch (status) {
    case DBGEMD_OK:
      return;
    case DBGEMD_TOOMANY:
      dbgetWarn(ctx, "Too many incident metadata values");
      return;
    case DBGEMD_CUT:
      // The position is checked against the filled values before md is read. The key is printed by
      // its counted length.
      if (index >= icx->nmd) return dbgetError(ctx, "Bad errInfo (BIG KEY) for Incident Context");
      snprintf(text, sizeof text, "Incident metadata value for [%.*s] is too big", int(icx->md[index].keylen),
               icx->md[index].key);
      return dbgetWarn(ctx, text);
    case DBGEMD_CBFAIL: {
      // The position is the failing key's gid.
      const MDKeyDef *k = nullptr;
      // The gid is used for a lookup only if its kind and library are in range; anything else is
      // reported as bad error information.
      if (dbgfGidKind(index) == DBGF_KIND_MDKEY && dbgfGidLib(index) >= 1 && dbgfGidLib(index) < DBGF_LIB_COUNT)
        k = static_cast<const MDKeyDef *>(dbgfcsIlcsGetDef(ctx, index));
      if (!k) return dbgetError(ctx, "Bad errInfo (ERR CBF) for Incident Context");
      snprintf(text, sizeof text, "Error in callback for incident metadata key [%s]", k->name ? k->name : "");
      return dbgetWarn(ctx, text);
    }
    default:
      snprintf(text, sizeof text, "Unknown incident context status code: %d", status);
      dbgetError(ctx, text);
  }
}

// Stages the incident, packs its description, alert and arguments, creates it and then adds its
// metadata keys. Returns 1 only if every step worked. An error is reported here and not raised
// again, so the caller goes on without an incident.
int dbgexCreateIncident(dbgc *ctx, dbgeInvCtx *ic, int fcres, const char *text, uint32_t len) {
  kgsmp *gp = gp_of(ctx);
  int made = 0;
  auto *icx = ic->incctx;
  dbgristih *hdr = &ic->ih->hdr;
  ic->inc_used = 1;
  int err = kge_protect(
      gp,
      [&] {
        // An early return from this block is not an error: made stays 0 and nothing is reported.
        if (!(ctx->hvd_flags & DBGC_HVD_ENABLED)) return;
        dbgrhvdctx *hvd = dbgr_hvd(ctx);
        // Only the invocation that sets the flag gets DBGE_IF_BUSY, and dbgexEndIncident clears
        // the flag only for that one. A nested invocation finds it set and leaves it to its owner.
        if (hvd && !(hvd->flags & DBGR_F_INCIDENT)) {
          hvd->flags |= DBGR_F_INCIDENT;
          ic->flags |= DBGE_IF_BUSY;
        }
        // The switch is recorded in ic at once, so dbgexEndIncident undoes it even if a later step
        // here fails.
        ic->switched = dbgrstd_switch_to_default(ctx, &ic->save) ? 1 : 0;
        if (!ic->switched || dbgrcaod_check_hvd_ondisk(ctx) != 0) return;
        if (!dbgristih_init(ctx, hdr)) kgerse(gp);
        uint64_t iid = 0;
        dbgeGlob *g = dbgeGetGlob(ctx);
        if (!dbgrimgci_get_cache_id(ctx, g ? static_cast<dbgrimidcache *>(g->idcache) : nullptr, &iid)) kgerse(gp);
        // The id is kept in both places: ic->iid serves the dump, the sweep and a delayed end,
        // icx->iid belongs to this context only.
        ic->iid = iid;
        icx->iid = iid;
        if (!dbgrimbsi_begin_staged_inc(ctx, hdr, iid)) kgerse(gp);
        const char *sigcomp = "";
        void *saved_icx = ctx->gxk_incctx;
        ctx->gxk_incctx = icx;
        uint32_t scgid = dbgemdGetIncSignalComp(ctx);
        ctx->gxk_incctx = saved_icx;
        if (auto *cd = scgid ? static_cast<const CompDef *>(dbgfcsIlcsGetDef(ctx, scgid)) : nullptr)
          if (cd->name) sigcomp = cd->name;
        const dbgex_errdesc *d = ic->desc;
        if (!dbgrim_pack_incinfo(ctx, hdr, d->fac, d->errnum, uint32_t(fcres), icx->impacts[4], sigcomp, "", "",
                                 "", "", icx->pkey, uint16_t(strlen(icx->pkey)), 0))
          kgerse(gp);
        char path[DBGRF_PATH_BUF];
        path[0] = 0;
        dbgtfFile *df = dbgtfdFileGetDefault(ctx);
        uint32_t pl = df ? dbgtfdFileGetName(ctx, df, path, sizeof path, DBGTFD_NAME_FULL) : 0;
        // An empty or overlong name is replaced by a placeholder, so the alert still goes out.
        if (!pl || pl >= sizeof path) snprintf(path, sizeof path, "%s", "[unknown filename]");
        // The 64 extra bytes cover 30 characters of fixed wording, up to 20 digits of incident id
        // and the terminator.
        char msg[size_t(DBGEX_TEXT) + size_t(DBGRF_PATH_BUF) + 64];
        snprintf(msg, sizeof msg, "Errors in file %s  (incident=%" PRIu64 "):\n%.*s", path, iid, int(len), text);
        if (!dbgrim_pack_alert(ctx, hdr, 2, icx->pkey, path, icx->impacts, msg)) kgerse(gp);
        for (uint32_t i = 0; i < d->argc; ++i) dbgrimpea_pack_errarg(ctx, hdr, i, d->argv[i], d->argl[i]);
        if (!dbgrim_create_incident(ctx, hdr, 1)) kgerse(gp);
        // The incident context's metadata become keys of the incident, at
        // most as many as the invocation's array holds.
        ic->imda.iid = iid;
        ic->imda.count = 0;
        for (uint16_t i = 0; i < icx->nmd; ++i) {
          // Stops after one warning; the first DBGE_MAX_IMDA keys are kept and still inserted
          // below.
          if (i == DBGE_MAX_IMDA) {
            char warn[64];
            snprintf(warn, sizeof warn, "Too many incident metadata keys: %d", int(icx->nmd));
            dbgetWarn(ctx, warn);
            break;
          }
          const dbgemdMDVal &m = icx->md[i];
          if (!dbgrimdapk_pack_imda(ctx, &ic->imda, iid, m.key, m.keylen, m.val, m.vallen, m.flags)) kgerse(gp);
        }
        if (ic->imda.count && !dbgrimdain_insert_imda(ctx, ic->ih, &ic->imda, 2)) kgerse(gp);
        // Set last, so an error in any step above leaves the result at 0.
        made = 1;
      },
      [&](int) {
        made = 0;
        report_failure(ctx);
        kgeres_where(gp, "dbgexCreateIncident");
      });
  (void)err;
  return made;
}

namespace {
// A hold of the alert log's sync, ended once, at the latest as it goes.
struct AlertSyncHold {
  dbgc *ctx;
  bool on = true;
  explicit AlertSyncHold(dbgc *c) : ctx(c) { dbgrlHoldSync(c); }
  // A copy would end the same hold a second time.
  AlertSyncHold(const AlertSyncHold &) = delete;
  AlertSyncHold &operator=(const AlertSyncHold &) = delete;
  // Safe to call repeatedly: on lets the explicit release and the destructor share a single
  // dbgrlReleaseSync.
  void release() {
    if (on) dbgrlReleaseSync(ctx);
    on = false;
  }
  ~AlertSyncHold() { release(); }
};
}  // namespace

// Carries one error from problem key through flood control to incident, dump and phase II. With
// delayed set it stops after the first phase and leaves the incident open for dbgexExplicitEndInc.
// An error on the way is kept until the incident has been ended and then raised again.
void dbgexProcessError(dbgc *ctx, dbgeInvCtx *ic, int fromstack, int delayed) {
  kgsmp *gp = gp_of(ctx);
  auto *g = dbgeGetGlob(ctx);
  dbgeUpdateAlive(ctx);
  dbgexDeriveProblemKey(ctx, &ic->ed, ic);
  dbgemd_incctx icx;
  // The call stack serves only an error that flood control lets through
  // (or whose actions an activation may let run): it is walked after the
  // decision, which reads only the problem key.
  ic->stack_later = 1;
  dbgexPopulateIncCtx(ctx, ic, &icx);
  ic->incctx = &icx;
  bool rules_only = (ic->ed.flags & DBGEX_F_NOINC) != 0;
  dbgef_pkey pk;
  dbgefSetProbKey(&pk, icx.pkey);
  uint8_t bits = 0;
  uint32_t notify = 0;
  // For an ordinary error there are three outcomes: DBGEF_FC_NONE gives incident and dumps,
  // DBGEF_FC_COMPLETE gives neither, and any other value gives an incident without dumps.
  int fc = dbgefFloodControlError(ctx, &pk, &bits, &notify);
  // An activation can let actions run even for a completely flood-controlled key, so the stack is
  // needed then too.
  if (ic->stack_later == 2 && (fc != DBGEF_FC_COMPLETE || dbgefPKeyHasActivation(ctx, &pk)))
    dbgexPopulateIncStack(ctx, ic, &icx);
  ic->stack_later = 0;
  void *saved = ctx->gxk_incctx;
  int err = kge_protect(
      gp,
      [&] {
        char text[DBGEX_TEXT];
        text[0] = 0;
        // Only an incident, its dumps and the flood-controlled line use the
        // text: a completely flood-controlled error, the storm case, goes
        // without rendering it.
        const bool want_text = fc != DBGEF_FC_COMPLETE;
        if (fromstack) {
          // The flag is set only while the stack is being rendered. If rendering raises an error,
          // the line clearing it is never reached, and the next error lands here with an empty
          // text instead of failing the same way again.
          if (g->state & DBGE_GS_ERRSTK) {
            trace_text(ctx, "GXK: Previous attempt to generate an error stack failed, not trying again\n");
          } else if (want_text) {
            g->state |= DBGE_GS_ERRSTK;
            kgebem(gp, 1, text, sizeof text);
            g->state &= ~DBGE_GS_ERRSTK;
          }
        } else if (want_text) {
          dbgexDumpErrDesc(&ic->ed, ic->ed.argc, text, sizeof text, '-');
        }
        uint32_t tlen = uint32_t(strlen(text));
        ctx->gxk_incctx = &icx;
        // The incident's alert and the one naming its dump file follow one
        // another with nothing made durable between (the staged incident is
        // published only as its staging ends): one sync keeps both.
        AlertSyncHold hold(ctx);
        if (!rules_only && fc != DBGEF_FC_COMPLETE && dbgexCreateIncident(ctx, ic, fc, text, tlen))
          ic->flags |= DBGE_IF_INCIDENT;
        dbgeUpdateAlive(ctx);
        // For a rules-only error this means just that it counts as not flooded: no incident
        // exists, so no dump file is opened and only the rules line is traced.
        bool dumps = fc == DBGEF_FC_NONE || (rules_only && (bits == DBGEF_FCF_MACRO || fc == DBGEF_FC_COMPLETE));
        // The hold is worth keeping only while the alert naming the dump file is still to come.
        if (!dumps || !(ic->flags & DBGE_IF_INCIDENT)) hold.release();
        if (dumps) {
          if (ic->flags & DBGE_IF_INCIDENT) {
            ic->inc_used = 1;
            // If the dump cannot be started the incident still stands; DBGE_IF_DUMPFILE stays
            // unset, which skips the later syncs and the closing of the file.
            if (dbgrimbid_begin_incdump(ctx, ic->ih, &ic->dumpfile, nullptr, text, tlen)) {
              ic->flags |= DBGE_IF_DUMPFILE;
              char name[DBGRF_PATH_BUF];
              // Only a name of 1 to 512 characters is announced in the alert log.
              uint32_t nl = dbgtfGetName(ctx, name, 513, DBGTFD_NAME_FULL);
              if (nl >= 1 && nl <= 512 && dbgc_hook.alert_write)
                (void)dbgc_hook.alert_write(ctx, nullptr, 6, 0, 0, 16, "Incident details in: %s\n",
                                            "dbgexProcessError", __LINE__, 1, 8, name);
            } else {
              report_failure(ctx);
              kgeres_where(gp, "dbgexProcessError");
            }
            hold.release();
            // The switch ends the document whose rows name the dump and
            // the process trace file: they and their names reach the disk
            // first.
            // A failed sync is reported as a failed dump is, and the
            // incident goes on.
            if (ic->flags & DBGE_IF_DUMPFILE) sync_dump(ctx, ic, 1);
            if (!dbgrimssf_switch_stage_file(ctx, ic->ih, ic->iid, 2)) kgerse(gp);
          }
          if (!rules_only) {
            char head[DBGEX_PKEY + 96];
            if (ic->flags & DBGE_IF_INCIDENT)
              snprintf(head, sizeof head, "========= Dump for incident %u (%s) ========\n",
                       unsigned(ic->iid), icx.pkey);
            else
              snprintf(head, sizeof head, "========= Dump for critical error (no incident) (%s) ========\n",
                       icx.pkey);
            trace_text(ctx, head);
            ic->sect_inc = 1;
            // Makes dbgexEndIncident write the closing line that matches this header.
            ic->flags |= DBGE_IF_SECTION;
          } else {
            char line[DBGEX_PKEY + 48];
            snprintf(line, sizeof line, "GXK rules only execution for: %s\n", icx.pkey);
            trace_text(ctx, line);
          }
        } else {
          ic->flags |= DBGE_IF_FLOODED;
          char line[size_t(DBGEX_TEXT) + size_t(DBGEX_PKEY) + 128];
          if (fc == DBGEF_FC_COMPLETE) {
            // notify comes from the flood control decision and keeps a storm of the same key from
            // writing this warning every time.
            if (notify) {
              snprintf(line, sizeof line,
                       "GXK: Problem Key '%s' was completely flood controlled (0x%X)\n"
                       "Further messages for this problem key will be suppressed for up to %d minutes",
                       icx.pkey, unsigned(bits), 10);
              dbgetWarn(ctx, line);
            }
          } else {
            char inc[40];
            if (ic->flags & DBGE_IF_INCIDENT)
              snprintf(inc, sizeof inc, "incident: %lld", static_cast<long long>(ic->iid));
            else
              snprintf(inc, sizeof inc, "no incident");
            snprintf(line, sizeof line, "GXK: Problem Key '%s' was flood controlled (0x%X) (%s)", icx.pkey,
                     unsigned(bits), inc);
            dbgeWriteLine(ctx, line);
            dbgeWriteLine(ctx, text);
          }
        }
        // State 2 marks the first phase as finished. dbgexExplicitEndInc tests for it, so a
        // delayed invocation that failed earlier is ended without phase II.
        ic->state = 2;
        if (!delayed) dbgexPhaseII(ctx, ic, &pk);
      },
      [&](int) { kgekeep(gp); });
  // Restored outside the protected block, so it happens on success and on error alike; icx is a
  // local and must not stay reachable through ctx.
  ctx->gxk_incctx = saved;
  if (!delayed) dbgexEndIncident(ctx, ic);
  if (err) kgerse(gp);
}

// Runs dumps, event actions and rule actions. A flooded error skips the dumps and event actions
// and goes on only if its key has an activation, in which case just the permitted actions run.
void dbgexPhaseII(dbgc *ctx, dbgeInvCtx *ic, const dbgef_pkey *pk) {
  kgsmp *gp = gp_of(ctx);
  bool flooded = (ic->flags & DBGE_IF_FLOODED) != 0;
  int actv = dbgefPKeyHasActivation(ctx, pk);
  dbgeUpdateAlive(ctx);
  if (flooded && !actv) return;
  // Dumps and actions reach the incident header through the incident
  // context.
  ic->inc_used = 1;
  // The dumps and actions probe memory many times: the probes' fault
  // handler stays in place until they are done.
  struct ProbeHold {
    ProbeHold() { slrac_hold(); }
    ~ProbeHold() { slrac_release(); }
  } hold;
  if (!flooded) {
    // The process dump is left out when the invocation asks for none and for rules-only errors;
    // the event step below runs regardless.
    if (!(ic->flags & DBGE_IF_NODUMP) && !(ic->ed.flags & DBGEX_F_NOINC)) {
      auto *g = dbgeGetGlob(ctx);
      bool want = (!(ic->flags & DBGE_IF_INCIDENT) || (ctx->flags & DBGC_FLG_PRIVENV)) &&
                  !(g->state & DBGE_GS_ERRSTK);
      if (gp->kgsfpt_ && gp->kgsfpt_->dump) gp->kgsfpt_->dump(gp, want ? 3 : 1003);
    }
    dbgeUpdateAlive(ctx);
    ic->state = 3;
    trace_text(ctx, "----- START Event Driven Actions Dump ----\n");
    // What the host attaches to the error number as an event; the post
    // leaves this step out once it ran here.
    (void)kgsm_event_level(ctx->gxk_post_gp ? ctx->gxk_post_gp : gp, int32_t(ic->ed.errnum));
    trace_text(ctx, "---- END Event Driven Actions Dump ----\n");
    dbgeUpdateAlive(ctx);
  }
  dbgerEvaluateRules(ctx, ic, !(ic->ed.flags & DBGEX_F_NOINC));
  // Without an activation the filter is skipped and the action list is run as it stands. A flooded
  // error cannot get here that way, since it returned at the top.
  if (actv && !dbgexFilterActsByFCActv(ctx, ic, pk, flooded)) return;
  dbgerRunActions(ctx, ic, pk);
}

// Decides for each action whether the key's activations allow it. Refused entries keep their slot
// with gid 0, so the others do not move. Returns 0 when there is nothing to run.
int dbgexFilterActsByFCActv(dbgc *ctx, dbgeInvCtx *ic, const dbgef_pkey *pk, int flooded) {
  if (ic->nact == 0) return 0;
  uint8_t may[DBGE_MAX_ACTIONS] = {};
  bool any = false;
  for (uint32_t i = 0; i < ic->nact; ++i) {
    uint32_t gid = ic->actions[i].gid;
    uint32_t first = i;
    for (uint32_t j = 0; j < i; ++j)
      if (ic->actions[j].gid == gid) {
        first = j;
        break;
      }
    // A repeated gid takes the answer of its first occurrence: for 7, 9, 7 the third entry copies
    // the first, so the activation is checked and the refusal traced once per gid.
    if (first != i) {
      may[i] = may[first];
      continue;
    }
    int found = 0;
    int ok = dbgefCheckProbKeyActivation(ctx, pk, gid, &ic->ed, &found);
    // An action with no activation of its own runs if the error is not flooded. In every other
    // case the result of the check decides.
    may[i] = (!flooded && !found) ? 1 : (ok ? 1 : 0);
    if (found && !may[i]) {
      char line[80];
      snprintf(line, sizeof line, "Action (ID=%d) was flood controlled by a FC Qualifier\n", int(gid));
      trace_text(ctx, line);
    }
    any = any || may[i];
  }
  if (!any) return 0;
  for (uint32_t i = 0; i < ic->nact; ++i)
    if (!may[i]) ic->actions[i].gid = 0;
  return 1;
}

// Undoes what the invocation set up, as recorded in its flags. Each flag is cleared once handled,
// so a second call does not repeat the step. Failures are collected and raised only at the end,
// because stopping early would leave the stage switch or the busy flag in place.
void dbgexEndIncident(dbgc *ctx, dbgeInvCtx *ic) {
  kgsmp *gp = gp_of(ctx);
  bool failed = false;
  if (ic->flags & (DBGE_IF_INCIDENT | DBGE_IF_DUMPFILE)) ic->inc_used = 1;
  // The dump's closing line goes before the sync below: what the post
  // returns with is on disk whole.
  if (ic->flags & DBGE_IF_SECTION) {
    trace_text(ctx, "End of Incident Dump\n");
    ic->sect_inc = 0;
    ic->flags &= ~DBGE_IF_SECTION;
  }
  if (ic->flags & DBGE_IF_INCIDENT) {
    // What the dump holds when the incident is made ready for its sweep
    // reaches the disk first.
    if (ic->flags & DBGE_IF_DUMPFILE) sync_dump(ctx, ic, 0);
    if (!dbgrimesi_end_staged_inc(ctx, &ic->ih->hdr, ic->iid)) failed = true;
    ic->flags &= ~DBGE_IF_INCIDENT;
    // The sweep needs a staging that ended well and is done only at the outermost depth; a nested
    // incident is not swept here.
    if (!failed && ctx->gxk_depth <= 1) {
      if (!dbgrimswi_sweep_incident(ctx, ic->iid, nullptr)) failed = true;
      dbgeUpdateAlive(ctx);
    }
  }
  if (ic->flags & DBGE_IF_DUMPFILE) {
    if (!dbgrimeid_end_incdump(ctx, &ic->dumpfile) && !failed) failed = true;
    ic->flags &= ~DBGE_IF_DUMPFILE;
  }
  if (ic->switched) {
    (void)dbgrstd_switch_from_default(ctx, &ic->save);
    ic->switched = 0;
  }
  if (ic->flags & DBGE_IF_BUSY) {
    // Pairs with dbgexCreateIncident, which gave DBGE_IF_BUSY only to the invocation that set this
    // flag.
    if (dbgrhvdctx *hvd = dbgr_hvd(ctx)) hvd->flags &= ~DBGR_F_INCIDENT;
    ic->flags &= ~DBGE_IF_BUSY;
  }
  if (failed) kgerse(gp);
}

// Finishes an incident that dbgexProcessError left open. The context used there was a local of
// that call, so a new one is built from ic, with the problem key coming out the same from the kept
// descriptor and pk_argc.
void dbgexExplicitEndInc(dbgc *ctx, dbgeInvCtx *ic) {
  kgsmp *gp = gp_of(ctx);
  dbgemd_incctx icx;
  // stack_later is 0 after dbgexProcessError, so the call stack is walked right away here.
  dbgexPopulateIncCtx(ctx, ic, &icx);
  // Filling the context does not set the incident id, so it is carried over from the first phase.
  icx.iid = ic->iid;
  ic->incctx = &icx;
  dbgef_pkey pk;
  dbgefSetProbKey(&pk, icx.pkey);
  void *saved = ctx->gxk_incctx;
  int err = kge_protect(
      gp,
      [&] {
        if (ic->state >= 2) {
          ctx->gxk_incctx = &icx;
          dbgexPhaseII(ctx, ic, &pk);
        }
      },
      [&](int) { kgekeep(gp); });
  ctx->gxk_incctx = saved;
  // Runs whether or not phase II failed; the kept error is raised only afterwards.
  dbgexEndIncident(ctx, ic);
  if (err) kgerse(gp);
}

// Argument n of the current error, for the debug actions.
uint32_t dbgexGetErrArg(dbgc *ctx, const char *which, void *buf, uint32_t size) {
  if (!ctx || !which || !*which || !buf) return 0;
  const dbgex_errdesc *d = nullptr;
  // The context of the incident in progress comes first; the previous invocation is asked only if
  // that has no descriptor.
  if (auto *icx = static_cast<dbgemd_incctx *>(ctx->gxk_incctx)) d = icx->desc;
  if (!d) {
    if (dbgeInvCtx *ic = dbgeGetPrevInvCtx(ctx)) d = ic->desc;
  }
  if (!d) return 0;
  char *end = nullptr;
  errno = 0;
  // Base 0 accepts decimal, hexadecimal and octal, so "2", "0x2" and "02" all name the second
  // argument.
  unsigned long long n = strtoull(which, &end, 0);
  // Trailing characters such as in "3x" are refused, and so is a leading minus, which strtoull
  // would otherwise accept and wrap to a large value.
  if (*end || errno || which[0] == '-' || n > UINT32_MAX) return 0;
  if (n < 1 || n > d->argc) return 0;
  // Copies at most size bytes and adds no terminator: a 10-byte argument with size 4 returns 4. A
  // result of 0 can mean an empty argument as well as a refused request.
  uint32_t len = d->argl[n - 1] < size ? d->argl[n - 1] : size;
  memcpy(buf, d->argv[n - 1], len);
  return len;
}

}  // extern "C"
