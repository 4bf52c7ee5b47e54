// MERGE FILE and MERGE ALERT: the trace files and alert logs of the
// selected homes merged in time order by the viewer and written through
// the result formatter, into an output file unless -TERM is given.
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/interpreter/dbgvcir.h"
#include "diag/language/dbgvapi.h"
#include "diag/viewer/dbgvfapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "platform/nls/ldi.h"

extern "C" void dbgvcis_add_alert_files(dbgc *ctx, dbgvgstmt *stmt, dbgtm_ctx *mctx);

namespace {

constexpr int32_t kErrCleanup = 48462, kErrNoCtime = 48925, kEod = 48907, kEnd = 48924, kNoSource = 48923;
constexpr uint64_t kInsertIncident = 0x200;
constexpr uint32_t kIncFiles = 0x10;

using dbgcfr::fac;

const dbgvpcmd &cmdOf(const dbgvgstmt *stmt) { return stmt->pctx_dbgvgstmt.cmd_dbgvpctx; }
bool checking(dbgc *ctx) { return dbgr_flag(ctx, DBGR_F_TOOLCMD); }
void clearFlags(cienv *env) { env->flags &= ~(CIENV_NEW_HEADER | CIENV_OUTPUT_FILE | CIENV_OUTPUT_FILE_PENDING); }

// Each selected home in list order, made current; the last stays current.
template <class F>
void eachHome(dbgc *ctx, F &&fn) {
  dbgvcis_homelist *hl = cienvp->home_list;
  if (!hl) return;
  auto *head = reinterpret_cast<dbgvcis_home *>(&hl->next);
  uint32_t n = 0;
  for (dbgvcis_home *h = hl->next; h && h != head && n < hl->count; h = h->next, ++n) {
    dbgcfr::ok(ctx, dbgvcis_use_home(ctx, h->path));
    fn();
  }
}

// The alert log of the current home, none when no home is ready.
void addAlert(dbgc *ctx, dbgtm_ctx *m, const char *pred) {
  hvdhome *cur = dbgr_cur_home(ctx);
  if (cur) dbgcfr::ok(ctx, dbgtmAddAlertByHome(ctx, m, cur->homedir, pred));
}

void addFiles(dbgc *ctx, dbgtm_ctx *m, const dbgvpcmd &c, const char *pred) {
  const dbgvptimerange *tr = c.timerange_dbgvpcmd;
  const dbgvpfiles *files = (c.opt1_dbgvpcmd & DBGVP_O1_FILES) ? c.files_dbgvpcmd : nullptr;
  if (files && !files->count_dbgvpfiles) files = nullptr;
  kgsmp *gp = ctx->gp;
  eachHome(ctx, [&] {
    if (tr && (tr->bits_dbgvptimerange & DBGVP_TR_INSINC)) *dbgtmCtxFlags(m) |= kInsertIncident;
    if (tr && tr->kind_dbgvptimerange == 1) {
      int32_t mark = kgetop(gp);
      // A home without the incident contributes no incident files.
      if (!dbgvf_add_merge_file_byinc(ctx, m, tr->incid_dbgvptimerange, tr->first_dbgvptimerange,
                                      tr->second_dbgvptimerange, pred, 0) &&
          !kge::drop_if_top(gp, mark, kErrNoCtime))
        kgerse(gp);
      if (files) dbgcfr::ok(ctx, dbgvf_add_merge_file_bylist(ctx, m, files, pred, 0));
    } else if (files) {
      dbgcfr::ok(ctx, dbgvf_add_merge_file_bylist(ctx, m, files, pred, 0));
    } else if (tr) {
      ldidate ref;
      std::memcpy(&ref, tr->ref_dbgvptimerange, sizeof ref);
      dbgcfr::ok(ctx, dbgvf_add_merge_file_bytime(ctx, m, &ref, tr->first_dbgvptimerange, tr->second_dbgvptimerange, pred,
                                             kIncFiles));
    }
    if (tr && (tr->bits_dbgvptimerange & DBGVP_TR_ALERT)) addAlert(ctx, m, nullptr);
  });
}

void runMerge(dbgc *ctx, dbgvgstmt *stmt, bool file) {
  cienv *env = cienvp;
  kgsmp *gp = ctx->gp;
  const dbgvpcmd &c = cmdOf(stmt);
  const bool term = c.opt2_dbgvpcmd & DBGVP_O2_TERM;
  const char *pred = (c.opt1_dbgvpcmd & DBGVP_O1_PRED) ? c.pred_dbgvpcmd : nullptr;
  const dbgvptimerange *tr = c.timerange_dbgvpcmd;
  auto *m = static_cast<dbgtm_ctx *>(kghalf(gp, ctx->heap, dbgtmCtxSize(), 1, 0, "merge context"));
  bool merging = false, fileOpened = false, formatting = false;
  dbgvcir_ctx rc{};
  dbgvcir_proj proj{};
  const char *names[DBGVP_MAXFIELDS];
  auto finish = [&] {
    if (merging) {
      merging = false;
      dbgcfr::ok(ctx, dbgtmCtxTerm(ctx, m));
    }
    if (formatting) {
      formatting = false;
      dbgvcir_term_ctx(ctx, &rc);
    }
    dbgvcis_ostream_term(ctx);
    if (fileOpened) {
      fileOpened = false;
      dbgvcis_close_output_file(ctx);
      if (!term && !checking(ctx)) dbgvcis_display_output_file(ctx);
    }
    clearFlags(env);
  };
  int err = kge_protect(
      gp,
      [&] {
        dbgcfr::ok(ctx, dbgtmCtxInit(ctx, m, ctx->heap));
        merging = true;
        if (file) {
          addFiles(ctx, m, c, pred);
        } else {
          dbgvcis_add_alert_files(ctx, stmt, m);
        }
        dbgvcis_ostream_init(ctx);
        clearFlags(env);
        if (!term && !checking(ctx)) {
          dbgvcis_open_output_file(ctx, stmt, 0);
          fileOpened = true;
        }
        dbgvcir_init_display(ctx, &rc, stmt, DBGVCIR_KIND_MERGE, &env->ostream_cache->hdr, &proj, names);
        formatting = true;
        rc.merge_time_format = tr ? tr->format_dbgvptimerange : 0;
        int32_t mark = kgetop(gp);
        dbgtm_rec *r = nullptr;
        while (dbgtmGetNext(ctx, m, &r)) dbgvcir_write_record(ctx, &rc, r);
        // The normal ends: no record left, the end of a trace file's data
        // (MERGE FILE), or no source at all (nothing to merge).
        if (!kge::drop_if_top(gp, mark, kEnd) && !(file && kge::drop_if_top(gp, mark, kEod)) &&
            !kge::drop_if_top(gp, mark, kNoSource))
          kgerse(gp);
        finish();
      },
      [&](int) { kgekeep(gp); });
  if (err) {
    int again = kge_protect(gp, finish, [&](int) { kgekeep(gp); });
    kghfrf(gp, ctx->heap, m, "merge context");
    if (again) {
      dbgvcise_exit();
      const char *name = file ? "dbgvcis_merge_file" : "dbgvcis_merge_alert";
      kgesec1(gp, fac(ctx), kErrCleanup, KGE_STR(name));
    }
    kgerse(gp);
  }
  kghfrf(gp, ctx->heap, m, "merge context");
}

}  // namespace

extern "C" {

void dbgvcis_merge_file(dbgc *ctx, dbgvgstmt *stmt) { runMerge(ctx, stmt, true); }
void dbgvcis_merge_alert(dbgc *ctx, dbgvgstmt *stmt) { runMerge(ctx, stmt, false); }

// The alert log of every selected home, with the statement's predicate.
void dbgvcis_add_alert_files(dbgc *ctx, dbgvgstmt *stmt, dbgtm_ctx *mctx) {
  const dbgvpcmd &c = cmdOf(stmt);
  const char *pred = (c.opt1_dbgvpcmd & DBGVP_O1_PRED) ? c.pred_dbgvpcmd : nullptr;
  eachHome(ctx, [&] { addAlert(ctx, mctx, pred); });
}

}  // extern "C"
