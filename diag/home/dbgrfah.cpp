// The home iterator.
#include "diag/home/dbgrfah.h"

#include <cstring>

#include "diag/home/dbgrfs.h"
#include "diag/home/dbgrint.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"

namespace {

constexpr const char *kComment = "dbgrf:ahictx";

void free_iter(dbgc *ctx, dbgrf_ahictx *it) { kghfrf(ctx->gp, ctx->heap, it, kComment); }

// Ends a walk that has not finished by itself.
int close_walk(dbgc *ctx, dbgrf_ahictx *it) {
  if (!it->walk) return 1;
  int done = 1;
  dbgrf_dir_state *w = it->walk;
  it->walk = nullptr;
  return dbgrflds_list_dir_state(ctx, w, &done);
}

// Whether the directory is a home: it exists (writable when asked) and
// holds a service directory. The path is expanded once ("?", "@", "$",
// unless the caller found it on disk) and the home's own directories are
// then looked up under that one physical path, so an "@" in an id names
// the same directory in every check.
int valid_home(dbgc *ctx, const char *path, int write, bool found) {
  int valid = 0;
  kgebar bar;
  kge_push_barrier(ctx->gp, &bar);
  int err = dbgc_protect(ctx, [&] {
    char phys[DBGRF_PATH_BUF];
    size_t n = 0;
    slerc rec;
    if (found) {
      dbgr_copy(phys, sizeof phys, path);
    } else if (!sdbgrftn_translate_name(&rec, path, strlen(path), phys, sizeof phys, &n, 1)) {
      return;
    }
    if (!sdbgrfude_dir_exists(&rec, phys, write ? DBGRF_ACC_RW : DBGRF_ACC_READ)) return;
    for (int32_t svc = DBGR_SVC_TRACE; svc <= DBGR_SVC_BI; ++svc) {
      pathinfo sp;
      memset(&sp, 0, sizeof sp);
      dbgrf_set_pathinfo_svctype0(&sp, svc, phys);
      if (!dbgrfcde_check_dir_existence(ctx, &sp, 1)) continue;
      hvdhome h;
      dbgr_parse_home(ctx, &h, phys, true);
      valid = 1;
      return;
    }
  });
  if (err) {
    valid = 0;
    kgeres_where(ctx->gp, "dbgrfivah_is_valid_hvdhome");
  }
  kge_pop_barrier(ctx->gp, &bar);
  return valid;
}

}  // namespace

extern "C" {

int dbgrfivah_is_valid_hvdhome(dbgc *ctx, const char *path, int write) {
  if (!ctx || !path) return 0;
  return valid_home(ctx, path, write, false);
}

int dbgrfahio_hvdhome_iterator_open(dbgc *ctx, const pathinfo *start, dbgrf_ahictx **out) {
  *out = nullptr;
  dbgrf_ahictx *it = nullptr;
  int err = dbgc_protect(ctx, [&] {
    kgsmp *gp = ctx->gp;
    it = static_cast<dbgrf_ahictx *>(kghalf(gp, ctx->heap, sizeof *it, 1, 0, kComment));
    it->dbgc_ahictx = ctx;
    it->firstfetch = 1;
    it->maxdepth = 3;
    it->mindepth = 0;
    *out = it;

    char dir[DBGR_HOME_LEN + 1];
    bool base = false;
    if (start) {
      if (!dbgrfgpp_get_pathinfo_pathname(ctx, start, dir, sizeof dir, DBGRF_FORM_PHYS, 0, 0))
        kgerse(gp);
      fileloc marker;
      memset(&marker, 0, sizeof marker);
      if (!dbgrfamfi_hvdci_magic_fileloc_i(ctx, dir, &marker)) kgerse(gp);
      base = dbgrfcfe_check_file_existence(ctx, &marker, 1) != 0;
    } else {
      dbgrhvdctx *hvd = dbgr_hvd(ctx);
      const hvdhome *h = dbgr_ready(ctx) ? DBGR_GET_HVDHOME(ctx, hvd->cursel) : nullptr;
      if (!h || !h->basedir[0]) kgesec0(gp, dbgc_fac(ctx), DBGRF_ERR_NOHOME);
      dbgr_copy(dir, sizeof dir, h->basedir);
      base = true;
    }
    char diag[DBGR_HOME_LEN + 1];
    slerc e;
    slgfn(&e, dir, "diag", "", nullptr, diag, sizeof diag);
    if (e.slercoer) {
      kgersc(gp, &e);
      kgesec3(gp, dbgc_fac(ctx), DBGRF_ERR_PATHJOIN, KGE_STR("dbgrfahio:1"), KGE_STR(dir),
              KGE_STR("diag"));
    }
    pathinfo walkstart;
    memset(&walkstart, 0, sizeof walkstart);
    if (base) {
      it->mindepth = it->maxdepth = 2;
      dbgr_copy(it->path, sizeof it->path, diag);
    } else {
      pathinfo dp;
      memset(&dp, 0, sizeof dp);
      if (!dbgrfspfa_set_pathinfo_fullpathalt(ctx, &dp, diag, nullptr)) kgerse(gp);
      it->maxdepth = dbgrfcde_check_dir_existence(ctx, &dp, 1) ? 3 : 2;
      dbgr_copy(it->path, sizeof it->path, dir);
    }
    if (!dbgrfspfa_set_pathinfo_fullpathalt(ctx, &walkstart, it->path, nullptr)) kgerse(gp);
    it->walk = dbgrf_dir_state_init(ctx, &walkstart, it, dbgrfahicb_hvdhome_iterator_callback,
                                    it->maxdepth);
  });
  if (err) {
    if (it) {
      close_walk(ctx, it);
      free_iter(ctx, it);
    }
    *out = nullptr;
    return 0;
  }
  return 1;
}

int dbgrfahif_hvdhome_iterator_fetch(dbgc *ctx, dbgrf_ahictx *it, hvdhome *home, int *done) {
  if (it->done) {
    *done = 1;
    return 1;
  }
  int err = dbgc_protect(ctx, [&] {
    it->found = 0;
    if (it->firstfetch) {
      it->firstfetch = 0;
      if (valid_home(ctx, it->path, 0, false)) {
        it->found = 1;
        it->done = 1;
      }
    }
    while (!it->found && it->walk) {
      int wdone = 0;
      if (!dbgrflds_list_dir_state(ctx, it->walk, &wdone)) kgerse(ctx->gp);
      if (wdone) {
        it->walk = nullptr;  // the walk freed itself
        it->done = 1;
      }
    }
    if (it->found) {
      sdbgrfphs_parse_homestr(ctx, home, it->path);
      *done = 0;
    } else {
      it->done = 1;
      *done = 1;
    }
  });
  if (err) {
    it->done = 1;
    *done = 1;
    return 0;
  }
  return 1;
}

int dbgrfahicb_hvdhome_iterator_callback(const char *dir, void *arg, dbgrf_dir_entry *ent) {
  auto *it = static_cast<dbgrf_ahictx *>(arg);
  dbgc *ctx = it->dbgc_ahictx;
  uint32_t d = ent->depth;
  if (d > it->maxdepth) return 1;
  if (d < it->mindepth || ent->kind != DBGRF_DE_DIR) return 0;
  slerc e;
  slgfn(&e, dir, ent->name, "", nullptr, it->path, sizeof it->path);
  if (e.slercoer) {
    kgersc(ctx->gp, &e);
    kgesec3(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_WALKJOIN, KGE_STR("dbgrfahicb"), KGE_STR(dir),
            KGE_STR(ent->name));
  }
  if (!valid_home(ctx, it->path, 0, true)) return 0;
  if (it->mindepth < it->maxdepth) it->mindepth = it->maxdepth = d;
  it->found = 1;
  return 0;
}

int dbgrfahic_hvdhome_iterator_close(dbgc *ctx, dbgrf_ahictx **pit) {
  if (!pit || !*pit) return 1;
  dbgrf_ahictx *it = *pit;
  it->done = 1;
  int ok = close_walk(ctx, it);
  free_iter(ctx, it);
  *pit = nullptr;
  return ok;
}

}  // extern "C"
