// Merge-file adders: every file the viewer's selection finds is added to
// a merge context, files of incident directories as whole files.
#include "diag/viewer/dbgvfm.h"

#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/language/dbgvapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"
#include "platform/nls/ldi.h"

namespace {

constexpr size_t kPred = 4096;
constexpr size_t kNamesMax = 3840;  // leaves room for the rest of the predicate
constexpr size_t kPathMax = 512;
// Serves as an snprintf format, so each doubled percent sign reaches the predicate as a single
// wildcard, and the last placeholder takes the clause built from the file names.
constexpr const char *kListPred =
    "root_dir=logical_path(:1) and (level = 1 or level = 2) and (logical_path like '%%trace' or logical_path like "
    "'%%incdir_%%') and type=2 and physical_filename notlike '%%.trm' and (%s)";

using dbgcfr::framed;

void need(dbgc *ctx, const void *p) { dbgcfr::need(ctx, p, "dbgvf_add_merge_file_byinc_1"); }

// The record predicate lives on the merge context for one adder call.
struct PredScope {
  dbgtm_ctx *m;
  // The pointer is stored, not copied, so pred must stay valid until the adder returns. A null
  // pred leaves the context without the predicate flag being set here.
  PredScope(dbgtm_ctx *mc, const char *pred, uint32_t options) : m(mc) {
    if (pred) {
      m->pred = pred;
      m->flags |= DBGTM_F_PRED;
    }
    m->options = options & ~uint32_t(DBGVF_MERGE_INCFILES);
  }
  ~PredScope() {
    m->pred = nullptr;
    m->flags &= ~uint64_t(DBGTM_F_PRED);
  }
};

uint64_t toEpoch(dbgc *ctx, const ldidate *d) {
  if (!ctx->nls.lxhnd || !ctx->nls.glo) dbgfdin_diagctx_init_nls(ctx);
  return uint64_t(kgstmLdiToEpochTs(ctx->gp, static_cast<lxlhd *>(ctx->nls.lxhnd), static_cast<lxglo *>(ctx->nls.glo), d));
}

}  // namespace

extern "C" {

uint32_t dbgtmCtxSize(void) { return uint32_t(sizeof(dbgtm_ctx)); }
uint64_t *dbgtmCtxFlags(dbgtm_ctx *mctx) { return &mctx->flags; }

// Runs for each file the selection finds. The entry's strings come with lengths, so both are
// checked against kPathMax before the copies; a length of 512 still leaves room for the
// terminator.
int dbgvf_add_merge_file_cbf(dbgc *ctx, void *mv, dbgvf_fentry *fe) {
  auto *m = static_cast<dbgtm_ctx *>(mv);
  kgsmp *gp = ctx->gp;
  if (fe->pathlen_dbgvf_fentry > kPathMax || fe->namelen_dbgvf_fentry > kPathMax)
    kgesec1(gp, dbgc_fac(ctx), DBGVF_ERR_PATHLEN, KGE_NUM(kPathMax));
  char dir[kPathMax + 4], name[kPathMax + 4];
  std::memcpy(dir, fe->path_dbgvf_fentry, fe->pathlen_dbgvf_fentry);
  dir[fe->pathlen_dbgvf_fentry] = 0;
  std::memcpy(name, fe->name_dbgvf_fentry, fe->namelen_dbgvf_fentry);
  name[fe->namelen_dbgvf_fentry] = 0;
  // An entry without a begin time gets it here, before the incident directory branch copies it to
  // reftime.
  if (!fe->btime_dbgvf_fentry)
    dbgvf_get_file_btime(ctx, dir, fe->pathlen_dbgvf_fentry, name, fe->namelen_dbgvf_fentry, &fe->btime_dbgvf_fentry);
  uint32_t kind = DBGTM_ADD_BOTH;
  if (std::strstr(dir, "incdir_")) {
    kind = DBGTM_ADD_WHOLE;
    m->reftime = fe->btime_dbgvf_fentry;
  }
  pathinfo loc;
  std::memset(&loc, 0, sizeof loc);
  dbgcfr::ok(ctx, dbgrfspfa_set_pathinfo_fullpathalt(ctx, &loc, dir, nullptr));
  dbgcfr::ok(ctx, dbgtmAddTrcFileByName(ctx, m, &loc, name, (m->flags & DBGTM_F_PRED) ? m->pred : nullptr, kind));
  return 1;
}

int dbgvf_add_merge_file_bylist(dbgc *ctx, dbgtm_ctx *mctx, const dbgvpfiles *files, const char *pred,
                                uint32_t options) {
  return framed(ctx, [&] {
    need(ctx, mctx);
    need(ctx, files);
    kgsmp *gp = ctx->gp;
    PredScope scope(mctx, pred, options);
    char clause[kPred + 1];
    size_t n = dbgvf_pred_from_files(ctx, files, clause);
    if (n > kNamesMax) kgesec1(gp, dbgc_fac(ctx), DBGVF_ERR_NAMES, KGE_NUM(kPred));
    char text[kPred];
    int len = std::snprintf(text, sizeof text, kListPred, clause);
    // snprintf returns the length it wanted to write, so 4096 or more means the text was cut. That
    // is refused, since a cut predicate would not select the listed files.
    if (len < 0 || size_t(len) >= sizeof text) kgesec1(gp, dbgc_fac(ctx), DBGVF_ERR_NAMES, KGE_NUM(kPred));
    if (dbgvf_tracing(ctx)) ctx->printf_out(gp, "The predicate for trace: %s\n", text);
    hvdhome *home = dbgr_cur_home(ctx);
    if (!home) kgesec0(gp, dbgc_fac(ctx), 48168);
    auto *sel = static_cast<dbgvf_fhdl *>(kghalf(gp, ctx->heap, sizeof(dbgvf_fhdl), 1, 0, "dbgvf_add_merge_file_bylist"));
    sel->filecb_dbgvf_fhdl = dbgvf_add_merge_file_cbf;
    sel->filecbctx_dbgvf_fhdl = mctx;
    sel->flags_dbgvf_fhdl = DBGVF_F_BTIME;
    // Errors are kept while sel is freed and raised again afterwards; letting them pass straight
    // through would skip the kghfrf call.
    int err = kge_protect(gp, [&] { dbgvf_get_files(ctx, text, sel, 4, home->homedir); }, [&](int) { kgekeep(gp); });
    kghfrf(gp, ctx->heap, sel, "dbgvf_add_merge_file_bylist");
    if (err) kgerse(gp);
  });
}

int dbgvf_add_merge_file_bytime(dbgc *ctx, dbgtm_ctx *mctx, const ldidate *ref, uint64_t before, uint64_t after,
                                const char *pred, uint32_t options) {
  return framed(ctx, [&] {
    need(ctx, mctx);
    need(ctx, ref);
    uint64_t t = toEpoch(ctx, ref);
    // With t at 500000000, before 60 and after 30, the window runs from 440000000 to 530000000.
    uint64_t b = t - before * 1000000ull, e = t + after * 1000000ull;
    // An inverted window is recorded and the call goes on with it.
    if (b > e) kgerec0(ctx->gp, dbgc_fac(ctx), DBGTM_ERR_WINDOW);
    // The window is set on the context outside PredScope, so unlike the predicate it stays there
    // after the call.
    mctx->tbeg = b;
    mctx->tend = e;
    mctx->flags |= DBGTM_F_WINDOW;
    PredScope scope(mctx, pred, options);
    dbgcfr::ok(ctx, dbgvf_get_trace_file_by_utime(ctx, b, e, dbgvf_add_merge_file_cbf, mctx,
                                             (options & DBGVF_MERGE_INCFILES) ? 1u : 0u));
  });
}

// Passes 1 as the last argument, so the incident's process trace file is also searched for other
// incidents. With before and after both 0, files recorded for incidents are added and the trace
// directory is left out. Unlike dbgvf_add_merge_file_bytime, this function sets no window on mctx
// itself.
int dbgvf_add_merge_file_byinc(dbgc *ctx, dbgtm_ctx *mctx, uint64_t incid, uint64_t before, uint64_t after,
                               const char *pred, uint32_t options) {
  return framed(ctx, [&] {
    need(ctx, mctx);
    PredScope scope(mctx, pred, options);
    dbgcfr::ok(ctx, dbgvf_get_trace_file_byinc(ctx, incid, before, after, dbgvf_add_merge_file_cbf, mctx, 1));
  });
}

}  // extern "C"
