// On-disk set-up of a home: its directory tree (the enabled services only),
// the two schema phases at once or deferred to the first file operation,
// the schema-directory check, the create id, and the re-creation of a home
// whose directories went missing under a running process.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrfs.h"
#include "diag/home/dbgrint.h"
#include "diag/home/dbgr_up.h"
#include "osd/skgapi.h"
#include "platform/runtime/slbase.h"

#pragma weak dbgripp1is_phase1_init_schema
#pragma weak dbgripp2is_phase2_init_schema

namespace {

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kBlocks = 10;

uint32_t hvd_comp(dbgc *ctx) { return dbgfcsNameToGid(ctx, DBGF_KIND_COMP, nullptr, "diag_hvd"); }

// A per-user base (in a directory others may write): made private, and
// taken only when it is our own real directory nobody else can use.
bool make_private_base(slerc *rec, const char *base) {
  slercClear(rec);
  if (slrt_mkdir_ok(base, 0700) != 0) {
    dbgr_rec(rec, DBGRF_ERR_MKDIR_OS, errno, 2);
    return false;
  }
  struct stat st;
  if (lstat(base, &st) != 0 || !dbgr_private_dir(st)) {
    dbgr_rec(rec, DBGRF_ERR_ACCESS, EACCES, 2);
    return false;
  }
  return true;
}

// Opens the check file as a block file for reading and writing (created
// with its ten blocks when missing), reads its first block and closes it.
void probe_block_file(dbgc *ctx, const fileloc *fl) {
  filedesc fd;
  dbgrfifd_init_filedesc(ctx, &fd);
  if (!dbgrfobf_open_block_file(ctx, fl, DBGRF_BOF_RDWR | DBGRF_BOF_CREATE, kBlock, kBlocks, &fd))
    kgerse(ctx->gp);
  alignas(512) static thread_local char block[kBlock];
  uint32_t blocks = 1, size = kBlock;
  if (!dbgrfrbf_read_block_file(ctx, &fd, 0, &blocks, block, &size)) {
    int32_t top = kgetop(ctx->gp);
    dbgrfcf_close_file(ctx, &fd);
    kge::drop_to(ctx->gp, top);
    kgerse(ctx->gp);
  }
  if (!dbgrfcf_close_file(ctx, &fd)) kgerse(ctx->gp);
}

}  // namespace

extern "C" {

int sdbgrface_hvdhome_check_err(dbgc *ctx, slerc *rec, int32_t err, const char *path, int raise) {
  if (!raise) return 0;
  kgefa *fac = dbgc_fac(ctx);
  if (err == DBGRF_ERR_CREATE || err == DBGRF_ERR_MISSING) {
    kgersc(ctx->gp, rec);
    kgesec1(ctx->gp, fac, err, KGE_STR(path));
  }
  if (err == DBGRF_ERR_NOTRW) {
    kgersc(ctx->gp, rec);
    kgesec2(ctx->gp, fac, err, KGE_STR(path), KGE_NUM(0));
  }
  if (rec->slercoer == 0) rec->slercoer = err;
  kgecss(ctx->gp, fac, rec);
  return 0;
}

int sdbgrfcad_create_hvdhome_dirs(dbgc *ctx, slerc *rec, const hvdhome *home, int raise) {
  slercClear(rec);
  char path[DBGR_HOME_LEN];
  const char *base = home->basedir;
  if (home->baseflag & DBGR_BF_PERUSER) {
    if (!make_private_base(rec, base)) return sdbgrface_hvdhome_check_err(ctx, rec, DBGRF_ERR_CREATE, base, raise);
  }
  if (home->baseflag & DBGR_BF_ENV) {
    if (int rc = sdbgrf_catpath_check(ctx, rec, path, sizeof path, base, "diag"))
      return sdbgrface_hvdhome_check_err(ctx, rec, rc, path, raise);
    if (int rc = sdbgrf_addpath_check(ctx, rec, path, sizeof path, home->prodname))
      return sdbgrface_hvdhome_check_err(ctx, rec, rc, path, raise);
  } else {
    if (int rc = sdbgrf_catpath_create(ctx, rec, path, sizeof path, base, "diag", 0))
      return sdbgrface_hvdhome_check_err(ctx, rec, rc, path, raise);
    // Other users of the base share diag; failing to widen it is no error.
    slerc prec;
    (void)sdbgrfucp_change_perms(&prec, path, 4);
    if (int rc = sdbgrf_addpath_create(ctx, rec, path, sizeof path, home->prodname, 0))
      return sdbgrface_hvdhome_check_err(ctx, rec, rc, path, raise);
  }
  if (int rc = sdbgrf_addpath_create(ctx, rec, path, sizeof path, home->prodid, 1))
    return sdbgrface_hvdhome_check_err(ctx, rec, rc, path, raise);
  if (int rc = sdbgrf_addpath_create(ctx, rec, path, sizeof path, home->instid, 1))
    return sdbgrface_hvdhome_check_err(ctx, rec, rc, path, raise);
  char svc[DBGRF_PATH_LEN];
  for (uint32_t id = 1; id <= DBGFPS_SVC_MAX; ++id) {
    if (!dbgfps_is_svc_enabled_for_prod(ctx, uint32_t(home->prodtype), id, 1)) continue;
    const dbgfpsSvcDef *sd = dbgfps_get_svcdef_by_id(ctx, id);
    if (int rc = sdbgrf_catpath_create(ctx, rec, svc, sizeof svc, path, sd->dir, 1))
      return sdbgrface_hvdhome_check_err(ctx, rec, rc, svc, raise);
  }
  slercClear(rec);
  return 0;
}

int dbgrcsd_check_schema_dir(dbgc *ctx, hvdhome *home) {
  return dbgr_framed(ctx, [&] {
    kgsmp *gp = ctx->gp;
    char path[DBGRF_PATH_BUF + DBGRF_FNAME_BUF] = "";
    int err = kge_protect(
        gp,
        [&] {
          fileloc fl;
          memset(&fl, 0, sizeof fl);
          if (!dbgrfaif_hvd_internal_fileloc(ctx, &fl)) kgerse(gp);
          if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, &fl, path, sizeof path, DBGRF_FORM_PHYS, 0,
                                                  0))
            kgerse(gp);
          probe_block_file(ctx, &fl);
          if (home->baseflag & DBGR_BF_SCHEMAERR)
            kgesec3(gp, dbgc_fac(ctx), 48101, KGE_STR("block"), KGE_STR("dbgr_test_schema_err"),
                    KGE_NUM(0));
        },
        [gp](int) { kgekeep(gp); });
    if (!err) return 1;
    char stack[1024];
    kgebem(gp, 1, stack, sizeof stack);
    if (dbgc_hook.alert_write) {
      uint32_t comp = hvd_comp(ctx);
      hvdhome *cur = dbgr_cur_home(ctx);
      const char *fn = "dbgrcsd_check_schema_dir";
      auto w = dbgc_hook.alert_write;
      w(ctx, nullptr, 3, comp, 0, 1,
        "ERROR: TVK-48178 encountered when checking if the process is able to ", fn, __LINE__, 0);
      w(ctx, nullptr, 3, comp, 0, 1,
        "ERROR: create the HVD schema in the specified HVD Base directory [%s]", fn, __LINE__, 1,
        8, cur ? cur->basedir : "(null)");
      w(ctx, nullptr, 3, comp, 0, 1, "ERROR: The TVK-48178 error is caused by the TVK-%d error. \n%s",
        fn, __LINE__, 2, 4, int(kgegec(gp, 1)), 8, stack);
      w(ctx, nullptr, 3, comp, 0, 1,
        "ERROR: Check if the directory is readable and check if the OS version is supported for HVD.",
        fn, __LINE__, 0);
      w(ctx, nullptr, 3, comp, 0, 1,
        "ERROR: The process will switch back to the pre-HVD method of tracing and logging.", fn,
        __LINE__, 0);
    }
    kgesec1(gp, dbgc_fac(ctx), 48178, KGE_STR(path));
  });
}

void dbgrsc_set_createid(dbgc *ctx, hvdhome *home) {
  // The create id hashes the create time of the home's control row; until
  // the alert layer's control-row reader is linked no row is read.
  (void)ctx;
  home->createid = 0;
}

void dbgrcas_create_hvd_schema(dbgc *ctx, hvdhome *home) {
  if ((home->baseflag & DBGR_BF_SCHEMACHK) && !dbgrcsd_check_schema_dir(ctx, home))
    kgerse(ctx->gp);
  if (dbgripp1is_phase1_init_schema) dbgripp1is_phase1_init_schema(ctx);
  dbgrsc_set_createid(ctx, home);
}

int dbgraid_hvd_init_disk(dbgc *ctx, int mode) {
  if (mode < 1 || mode > 3) return 0;
  dbgrhvdctx *hvd = dbgr_hvd(ctx);
  int err = dbgc_protect(ctx, [&] {
    if ((mode & 1) && !(hvd->flags & DBGR_F_PHASE1)) {
      if (!(hvd->flags & DBGR_F_UNUSABLE)) {
        slerc rec;
        sdbgrfcad_create_hvdhome_dirs(ctx, &rec, &hvd->defhome, 1);
      }
      ctx->hvd_flags |= DBGC_HVD_BUILT;
      dbgrcas_create_hvd_schema(ctx, &hvd->defhome);
      hvd->flags |= DBGR_F_PHASE1;
    }
    if ((mode & 2) && !(hvd->flags & DBGR_F_PHASE2)) {
      if (!(hvd->flags & DBGR_F_PHASE1)) {
        kgesin(ctx->gp, dbgc_fac(ctx), "dbgrai_1", 1, KGE_NUM(ctx->flags));
      }
      if (!(hvd->flags & (DBGR_F_DEFERRED | DBGR_F_UNUSABLE)) && dbgripp2is_phase2_init_schema)
        dbgripp2is_phase2_init_schema(ctx);
      ctx->hvd_flags |= DBGC_HVD_ENABLED;
      hvd->flags |= DBGR_F_PHASE2;
    }
  });
  if (!err) return 0;
  ctx->hvd_flags &= ~uint32_t(DBGC_HVD_BUILT | DBGC_HVD_ENABLED);
  return kgegec(ctx->gp, 1);
}

int dbgrcaod_check_hvd_ondisk(dbgc *ctx) {
  if (!ctx || !(ctx->hvd_flags & DBGC_HVD_BUILT)) return DBGRF_ERR_NOHOME;
  dbgrhvdctx *hvd = dbgr_hvd(ctx);
  if (!hvd) return DBGRF_ERR_NOHOME;
  if ((hvd->flags & DBGR_F_UNUSABLE) && hvd->cursel == 0) return DBGRF_ERR_NOHOME;
  if (!(hvd->flags & DBGR_F_DEFERRED) ||
      (hvd->flags & (DBGR_F_PHASE1 | DBGR_F_PHASE2)) == (DBGR_F_PHASE1 | DBGR_F_PHASE2) ||
      (hvd->flags & DBGR_F_SETUP) || hvd->cursel == 1)
    return 0;
  if (hvd->setup_tries >= DBGR_SETUP_TRIES) return DBGRF_ERR_NOHOME;
  hvd->flags |= DBGR_F_SETUP;
  hvd->setup_tries++;
  int rc = (ctx->iparams && ctx->iparams->hvd_mode == DBGC_HVD_OFF) ? 48169
                                                                     : dbgraid_hvd_init_disk(ctx, 3);
  hvd->flags &= ~uint32_t(DBGR_F_SETUP);
  return rc;
}

int dbgrpar_perform_hvdhome_retry(dbgc *ctx) {
  dbgrhvdctx *hvd = dbgr_hvd(ctx);
  if (!hvd || (hvd->flags & DBGR_F_RECREATE))
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrpar_1", 1, KGE_HEX(hvd));
  hvd->flags |= DBGR_F_RECREATE;
  int ok = 0;
  hvdhome *home = DBGR_GET_HVDHOME(ctx, hvd->cursel);
  slerc rec;
  if (home) {
    int err = dbgc_protect(ctx, [&] { sdbgrfcad_create_hvdhome_dirs(ctx, &rec, home, 0); });
    if (err) kgeres_where(ctx->gp, "dbgrpar_perform_hvdhome_retry");
    if (!err && rec.slercoer == 0) {
      err = dbgc_protect(ctx, [&] { dbgrcas_create_hvd_schema(ctx, home); });
      if (err)
        kgeres_where(ctx->gp, "dbgrpar_perform_hvdhome_retry");
      else
        ok = 1;
    }
  }
  hvd->recreates++;
  hvd->flags &= ~uint32_t(DBGR_F_RECREATE);
  return ok;
}

}  // extern "C"
