// The old-style incident sweep over any bytes as stg_7.stg, with a
// completed status file. Whatever it answers, its outcome matches its
// result, only incident 7 gets rows, at most one INCIDENT row and never
// more key rows than the file's records can hold.
#include <cstdint>
#include <cstdlib>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrim.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/catalog/dbgripsw.h"
#include "diag/repository/engine/dbgrmf.h"
#include "diag/home/dbgrf.h"
#include "fuzz/driver/fuzzctx.h"
#include "kernel/kge.h"

namespace {

struct Env : fz::RepoCtx {
  std::string stg;
  Env() {
    // The reader's internal errors on damaged input are what is fuzzed here;
    // they must not go on to become incidents of their own.
    dbgc_hook.post_error = nullptr;
    char dir[DBGRF_PATH_BUF] = {};
    if (!dbgrfgsp_get_service_path(ctx, dir, sizeof dir, DBGR_SVC_STAGE)) std::abort();
    stg = std::string(dir) + "/stg_7.stg";
  }
};

Env &env() {
  static Env e;
  return e;
}

uint32_t rows(dbgc *ctx, uint32_t rid, uint64_t *iid) {
  dbgrippred pred;
  if (iid) {
    dbgrippredi_init_pred_2(&pred, DBGRIM_PRED_IID, nullptr);
    dbgrippred_add_bind(ctx, &pred, iid, 8, DBGRM_T_SEQ, 1);
  }
  uint32_t n = 0;
  if (!dbgripgrc_get_rcount(ctx, rid, iid ? &pred : nullptr, &n)) std::abort();
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  Env &e = env();
  dbgc *ctx = e.ctx;
  {
    std::ofstream f(e.stg, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(data), std::streamsize(size));
    if (!f) std::abort();
  }
  if (!dbgripsfw_sweep_file_write(ctx, DBGRF_OF_CREATE | DBGRF_OF_TRUNC, 7, 0, "Creation Timestamp = ") ||
      !dbgripsfw_sweep_file_write(ctx, DBGRF_OF_APPEND, 7, 0, "Completion Timestamp = "))
    std::abort();
  uint32_t out = 0;
  int rc = dbgrimsoi_sweep_oldsty_inc(ctx, 7, &out);
  // Swept; or refused; or, damaged, set aside (its file moved away) with
  // success, so that the sweep goes on with the others.
  struct stat st;
  bool staged = stat(e.stg.c_str(), &st) == 0;
  if (out != DBGRIPSW_SWEPT && out != DBGRIPSW_NOT_SWEPT) __builtin_trap();
  if (out == DBGRIPSW_SWEPT && !rc) __builtin_trap();
  if (out == DBGRIPSW_NOT_SWEPT && rc && staged) __builtin_trap();
  kgeres_where(ctx->gp, "fuzz");
  uint64_t id = 7;
  uint32_t incs = rows(ctx, DBGRIM_RID_INCIDENT, nullptr);
  if (incs > 1 || incs != rows(ctx, DBGRIM_RID_INCIDENT, &id)) __builtin_trap();
  if (rows(ctx, DBGRIM_RID_INCCKEY, nullptr) != rows(ctx, DBGRIM_RID_INCCKEY, &id)) __builtin_trap();
  if (rows(ctx, DBGRIM_RID_INCFILE, nullptr) != rows(ctx, DBGRIM_RID_INCFILE, &id)) __builtin_trap();
  // Each key row costs 612 bytes of the file.
  if (rows(ctx, DBGRIM_RID_INCCKEY, nullptr) > size / 612) __builtin_trap();
  if (dbgc_protect(ctx, [&] {
        for (uint32_t rid : {DBGRIM_RID_INCIDENT, DBGRIM_RID_INCCKEY, DBGRIM_RID_INCFILE, DBGRIM_RID_METER})
          dbgrim_purge_by_iid(ctx, rid, 7);
      }))
    std::abort();
  dbgriprswf_remove_sweepfile(ctx, DBGRIPST_FID_INCIDENT, 7, 0);
  std::remove(e.stg.c_str());
  kgeres_where(ctx->gp, "fuzz");
  return 0;
}
