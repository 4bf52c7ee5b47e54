// The interpreter's entry for EXPORT, IMPORT and REPAIR: runs one command
// and reports its row count through the environment's output.
#include "diag/interpreter/dbgreev.h"

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"

namespace {

int print(dbgreeenv *env, const char *fmt, const char *s, uint32_t n) {
  if (env->out) env->out(env, fmt, s, int(n));
  return 1;
}

}  // namespace

extern "C" {

int dbgree_viewer_main(dbgc *ctx, uint32_t cmd, dbgreeenv *env) {
  if (!ctx) return 0;
  uint32_t rows = 0;
  bool importing = false;
  int err = dbgc_protect(ctx, [&] {
    if (!env) kgesec1(ctx->gp, dbgc_fac(ctx), DBGREE_ERR_NULLARG, KGE_NUM(3));
    const dbgreeopts &o = env->opts;
    dbgrippred pred;
    if (cmd == DBGREE_CMD_EXPORT) {
      dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, (o.flags & DBGREE_O_PRED) ? o.pred : nullptr);
      dbgreexst *h = nullptr;
      if (!dbgre_exp(ctx, &h, o.relname, &pred, (o.flags & DBGREE_O_DIR) ? o.dir : nullptr,
                     (o.flags & DBGREE_O_FILE) ? o.file : nullptr, (o.flags & DBGREE_O_OVERWRITE) ? 1 : 0,
                     DBGREE_F_BEGIN | DBGREE_F_ROWS | DBGREE_F_END, &rows, nullptr))
        kgerse(ctx->gp);
      print(env, "%s %d Rows\n", "Exported", rows);
    } else if (cmd == DBGREE_CMD_REPREL) {
      dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, nullptr);
      pred.options |= DBGRIP_PO_SVC2048;
      dbgreexst *h = nullptr;
      fileloc tmp{};
      if (!dbgre_exp(ctx, &h, env->relname, &pred, nullptr, nullptr, 0,
                     DBGREE_F_BEGIN | DBGREE_F_ROWS | DBGREE_F_END | DBGREE_F_REPAIR, &rows, &tmp))
        kgerse(ctx->gp);
      rows = 0;
      dbgreimst *ih = nullptr;
      if (!dbgre_imp(ctx, &ih, &tmp, &rows, 0)) kgerse(ctx->gp);
      // The rows are back in the relation: no copy of them stays in the
      // shared temporary directory. A failed import keeps the file, which
      // its error names.
      if (!dbgrfrmfi_remove_file_i(ctx, &tmp, 0, DBGRF_RM_NOFILE_OK, "dbgree_viewer_main")) kgerse(ctx->gp);
      if (env->out) env->out(env, "Relation %s repaired: %d Rows Repaired\n", env->relname, int(rows));
    } else if (cmd == DBGREE_CMD_REPSCH) {
      kgesec0(ctx->gp, dbgc_fac(ctx), DBGREE_ERR_REPSCHEMA);
    } else {
      if (!(o.flags & DBGREE_O_FILE) || !o.file) kgesec0(ctx->gp, dbgc_fac(ctx), DBGREE_ERR_NOFILE);
      fileloc fl{};
      int ok = (o.flags & DBGREE_O_DIR) && o.dir ? dbgrfspfa_set_pathinfo_fullpathalt(ctx, &fl.path, o.dir, nullptr)
                                                : dbgrfspn_set_pathinfo_nulldir(ctx, &fl.path);
      if (!ok || !dbgrfsfe_set_fileinfo_fileext(ctx, &fl.file, DBGREE_FILEEXT, o.file)) kgerse(ctx->gp);
      importing = true;
      dbgreimst *ih = nullptr;
      if (!dbgre_imp(ctx, &ih, &fl, &rows, 0)) kgerse(ctx->gp);
      print(env, "%s %d Rows\n", "Imported", rows);
    }
  });
  if (err && importing) print(env, "%s %d Rows\n", "Imported", rows);
  return err ? 0 : 1;
}

}  // extern "C"
