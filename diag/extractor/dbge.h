// The extractor: what runs when an error is recorded. A post opens an
// invocation context, describes the error, makes a staged incident with
// its own dump file and ends it; its own failures never reach the caller.
#ifndef QUILL_DIAG_EXTRACTOR_DBGE_H
#define QUILL_DIAG_EXTRACTOR_DBGE_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "diag/core/dbgcapi.h"
#include "diag/core/dbgc_up.h"
#include "diag/extractor/dbgef.h"
#include "diag/incident/dbgrimapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/trace/dbgtapi.h"

extern "C" {

enum : uint32_t { DBGEX_MAX_ARGS = 12, DBGEX_PACKED = 512, DBGEX_TEXT = 1024, DBGEX_PKEY = 129 };

// Error description.
struct dbgex_errdesc {
  const char *fac;
  uint32_t facgid;
  uint32_t errnum;
  uint8_t internal;
  uint32_t argc;
  const char *argv[DBGEX_MAX_ARGS];
  uint32_t argl[DBGEX_MAX_ARGS];
  uint32_t flags;                    // DBGEX_F_*
  char packed[DBGEX_PACKED];
};
enum : uint32_t { DBGEX_F_NOINC = 0x1, DBGEX_F_NOTHING = 0x10 };

// Types of the typed arguments of a direct post.
enum : uint32_t { DBGEX_ARG_UB8 = 0, DBGEX_ARG_TEXT = 1, DBGEX_ARG_UB4HEX = 2 };

// Global block.
struct dbgeGlob {
  uint32_t state;                    // DBGE_GS_*
  void *idcache;
  uint32_t priv;
  kghds *heap;
  uintptr_t skip;                    // 0, 1 (all) or a 0-ended array of at most five numbers
};
enum : uint32_t { DBGE_GS_PROTECTED = 0x1, DBGE_GS_WARNING = 0x2, DBGE_GS_ERRSTK = 0x4 };

struct dbgeAction {
  uint32_t gid;
  uint32_t argc;
  const char **argv;
};
enum : uint32_t { DBGE_MAX_ACTIONS = 128, DBGE_MAX_IMDA = 20 };

// Incident context: what rules, dumps and actions read of the error being
// handled (dbgemd.h has its accessors).
enum : uint32_t { DBGEMD_MAX_MD = 50, DBGEMD_KEY = 64, DBGEMD_VAL = 128, DBGEMD_FRAMES = 50, DBGEMD_FNAME = 32 };
struct dbgemdMDVal {
  char key[DBGEMD_KEY];              // not terminated when 64 long
  uint16_t keylen;
  char val[DBGEMD_VAL];              // not terminated when 128 long
  uint16_t vallen;
  uint32_t flags;
};
struct dbgemd_incctx {
  uint64_t iid;
  dbgemdMDVal md[DBGEMD_MAX_MD];
  uint16_t nmd;
  dbgex_errdesc *desc;
  char pkey[DBGEX_PKEY];
  uint32_t comps[DBGEMD_FRAMES];
  char funcs[DBGEMD_FRAMES][DBGEMD_FNAME];
  uint16_t nframes;                  // frame 0 the innermost
  uint16_t sigidx;                   // the signalling frame
  uint32_t impacts[5];
  dbgriichd *ih;
};

// Invocation context.
struct dbgeInvCtx {
  dbgex_errdesc *desc;
  uint32_t pk_argc;
  uint8_t state;                     // 0 idle, 1 begun, 2 phase I done, 3 phase II dumps done
  uint32_t flags;                    // DBGE_IF_*
  uint64_t iid;
  dbgeAction actions[DBGE_MAX_ACTIONS];
  uint32_t nact;
  uint8_t ran[DBGE_MAX_ACTIONS];
  dbgemd_incctx *incctx;
  dbgtfFile dumpfile;
  dbgriichd *ih;
  dbgrimimda imda;
  dbgex_errdesc ed;
  dbgr_switch_save save;
  int32_t switched;
  uint32_t sect_inc;                 // "incident_dump" open
  uint32_t sect_cust;
  // Phase I leaves the call stack of the incident context until flood
  // control has decided: 1 while it is built, 2 when the walk is due.
  uint8_t stack_later;
  // Set before anything may write the incident dump file object or the
  // incident header (an incident, its dump, phase II); while clear both
  // still hold the zeros of the last reset, which then skips them.
  uint8_t inc_used;
};
enum : uint32_t {
  DBGE_IF_DELAYED = 0x1,
  DBGE_IF_NODUMP = 0x4,
  DBGE_IF_FLOODED = 0x10000,
  DBGE_IF_DUMPFILE = 0x20000,
  DBGE_IF_INCIDENT = 0x40000,
  DBGE_IF_SECTION = 0x80000,
  DBGE_IF_CUSTDUMP = 0x100000,
  DBGE_IF_SPLITEND = 0x200000,
  DBGE_IF_NOINVOKE = 0x400000,
  DBGE_IF_ALIVE = 0x800000,
  DBGE_IF_BUSY = 0x1000000,
  DBGE_IF_SAFE = 0x2000000,
};

enum : uint32_t { DBGE_COMP_GXK = 0x1050005 };

// Entry points.
int dbgePostErrorDirect(dbgc *ctx, const char *fac, int32_t errnum, uint8_t internal, uint32_t argc, ...);
void dbgeBeginInvoke(dbgc *ctx, dbgeInvCtx **out);
void dbgeEndInvoke(dbgc *ctx);
void dbgeExecuteForError(dbgc *ctx, dbgeInvCtx *ic, uint32_t flags, int fromstack, int delayed);
void dbgeNoInvocationMode(dbgc *ctx, dbgeInvCtx *ic, int dump);
dbgeInvCtx *dbgeGetPrevInvCtx(dbgc *ctx);
dbgeInvCtx *dbgeGetCurInvCtx(dbgc *ctx);
int dbgexIsErrorHandled(dbgc *ctx, uint8_t internal, const char *fac, uint32_t errnum, uint32_t *flags);
int dbgexIsCriticalExtError(dbgc *ctx, const char *fac, uint32_t errnum, uint32_t *flags);
void dbgeStartAlive(dbgc *ctx, dbgeInvCtx *ic);
void dbgeClearAlive(dbgc *ctx, dbgeInvCtx *ic);
void dbgeUpdateAlive(dbgc *ctx);
void dbgeWriteLine(dbgc *ctx, const char *text);
dbgeGlob *dbgeGetGlob(dbgc *ctx);
// Set-up at the process part's start: the global block (zero-filled, from
// the heap), then the two invocation contexts and their incident headers.
void dbgeInitGlobalCtx(dbgc *ctx, kghds *heap, dbgeGlob **out);
void dbgeInitProcessCtx(dbgc *ctx);
void dbgeInitProcessCtxNfy(dbgc *ctx);
void dbgeSetSkipList(dbgc *ctx, uintptr_t skip);
void dbgeSetGlobState(dbgc *ctx, uint32_t set, uint32_t clear);

// Custom-dump bracket.
int dbgeSetGXKFlag(dbgc *ctx, uint32_t flag);
int dbgeClrGXKFlag(dbgc *ctx, uint32_t flag);
int dbgeStartGXKCustomDump(dbgc *ctx);
int dbgeSafeCustomDump(dbgc *ctx, uint32_t on);
int dbgeShouldEvalTraceBlock(dbgc *ctx);
int dbgeIsIncTrace(dbgc *ctx);
int dbgeEndGXKCustomDump(dbgc *ctx);
int dbgeEndGXKInvocation(dbgc *ctx);
void dbgeEndGXKCustomDumpImpl(dbgc *ctx, dbgeInvCtx *ic);
void dbgeEndGXKInvocationImpl(dbgc *ctx, dbgeInvCtx *ic);
void dbgeEndSpltInvokOnRec(dbgc *ctx);

// Description and problem key.
void dbgexPopulateErrorKGE(dbgc *ctx, dbgex_errdesc *d, uint8_t internal, const char *fac, uint32_t errnum,
                           uint32_t *flags);
void dbgexPopulateErrorKGEFrame(dbgc *ctx, dbgex_errdesc *d, uint8_t internal, const char *fac,
                                uint32_t errnum, uint32_t *flags, int32_t index);
void dbgexPopulateErrorDirect(dbgc *ctx, dbgex_errdesc *d, uint8_t internal, const char *fac, uint32_t errnum,
                              uint32_t *flags, uint32_t argc, va_list ap);
uint32_t dbgexGetFacId(dbgc *ctx, const char *fac);
const char *dbgexGetFacName(dbgc *ctx, uint32_t gid);
uint32_t dbgexGetIntErrFlags(dbgc *ctx, const dbgex_errdesc *d);
int dbgexDumpErrDesc(const dbgex_errdesc *d, uint32_t n, char *buf, size_t size, char sep);
void dbgexDeriveProblemKey(dbgc *ctx, dbgex_errdesc *d, dbgeInvCtx *ic);
int dbgexArgIncludeProbKey(dbgc *ctx, const dbgex_errdesc *d, const void *row, uint32_t *score);
void dbgexPrintProbKey(const dbgeInvCtx *ic, char *buf, size_t size);

// Phases.
void dbgexProcessError(dbgc *ctx, dbgeInvCtx *ic, int fromstack, int delayed);
void dbgexPopulateIncCtx(dbgc *ctx, dbgeInvCtx *ic, dbgemd_incctx *icx);
// The call stack part of the incident context, when phase I left it for
// after the flood decision; walks from the same depth as the fill above.
void dbgexPopulateIncStack(dbgc *ctx, dbgeInvCtx *ic, dbgemd_incctx *icx);
// Reports the metadata fill's status to the alert log: warnings for values
// that did not fit or whose callback failed, errors for a bad position.
void dbgexProcessIncCtxStatus(dbgc *ctx, const dbgemd_incctx *icx, int status, uint32_t index);
int dbgexCreateIncident(dbgc *ctx, dbgeInvCtx *ic, int fcres, const char *text, uint32_t len);
void dbgexPhaseII(dbgc *ctx, dbgeInvCtx *ic, const dbgef_pkey *pk);
int dbgexFilterActsByFCActv(dbgc *ctx, dbgeInvCtx *ic, const dbgef_pkey *pk, int flooded);
void dbgexEndIncident(dbgc *ctx, dbgeInvCtx *ic);
void dbgexExplicitEndInc(dbgc *ctx, dbgeInvCtx *ic);

// Release and reporting.
void dbgeFreeProcessCtx(dbgc *ctx);
void dbgeFreeGlobalCtx(dbgc *ctx, kghds *heap, dbgeGlob **glob);
void dbgeFreeIncIdCache(dbgc *ctx);
void dbgetError(dbgc *ctx, const char *text);
void dbgetWarn(dbgc *ctx, const char *text);

}  // extern "C"

// Signalling on for the duration, whatever the context says: actions and
// configuration sources run with their errors signalled.
struct dbgeSigOn {
  dbgc *ctx;
  uint32_t was;
  const char *by;
  explicit dbgeSigOn(dbgc *c) : ctx(c), was(c->sig_disabled), by(c->sig_disabled_by) { c->sig_disabled = 0; }
  ~dbgeSigOn() {
    ctx->sig_disabled = was;
    ctx->sig_disabled_by = by;
  }
  dbgeSigOn(const dbgeSigOn &) = delete;
  dbgeSigOn &operator=(const dbgeSigOn &) = delete;
};

#endif
