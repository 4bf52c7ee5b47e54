// File locations and their setters, the framework half of rendering, and
// the framework half of directory operations and walks.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrfs.h"
#include "diag/home/dbgrint.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "platform/runtime/slfnp.h"

namespace {

void set_alt(pathinfo *pi, const char *alt) {
  if (alt) {
    memset(pi->text, 0, sizeof pi->text);
    dbgr_copy(pi->text, sizeof pi->text, alt);
    pi->altoff = 0;
  } else {
    pi->altoff = -1;
  }
}

// The instance id of the current home, empty without one.
const char *cur_instid(dbgc *ctx) {
  hvdhome *h = dbgr_cur_home(ctx);
  return h ? h->instid : "";
}

// A question about a directory, asked of its physical path: 0 when the
// path cannot be formed or the question raised. Only what it recorded is
// dropped; the caller's errors stay.
template <class F>
int dir_check(dbgc *ctx, const pathinfo *pi, F &&ask) {
  int answer = 0;
  int32_t before = kgetop(ctx->gp);
  kge_protect(
      ctx->gp,
      [&] {
        char path[DBGRF_PATH_BUF];
        slerc rec;
        if (sdbgrfcvp_convert_pathinfo(ctx, &rec, pi, path, sizeof path, DBGRF_FORM_PHYS, 0, 0))
          answer = ask(path, &rec);
      },
      [](int) {});
  kge::drop_to(ctx->gp, before);
  return answer;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Directory parts.

void dbgrf_set_pathinfo_svctype0(pathinfo *pi, int32_t svc, const char *alt) {
  pi->kind = DBGRF_PI_SVC;
  pi->svc = svc;
  pi->sub.count = 0;
  set_alt(pi, alt);
}

void dbgrfsc_set_clntaddr(dbgc *ctx, clntaddr *ca, uint32_t count, const char *d1,
                          const char *d2, const char *d3, const char *d4, const char *d5) {
  if (count > DBGRF_SUBDIR_MAX) kgesec0(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_SUBDIR);
  ca->count = count;
  const char *names[DBGRF_SUBDIR_MAX] = {d1, d2, d3, d4, d5};
  for (uint32_t i = 0; i < count; ++i) {
    const char *n = names[i];
    // Names come from packages and user data: each must be a plain file
    // name, so that no component leaves the service directory.
    slerc rec;
    if (!n || !*n || strlen(n) > DBGRF_SUBDIR_LEN || !sdbgrfivf_is_valid_filename(ctx, &rec, n))
      kgesec0(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_SUBDIR);
    memset(ca->name[i], 0, sizeof ca->name[i]);
    memcpy(ca->name[i], n, strlen(n));
  }
}

int dbgrfspsda_set_pathinfo_svctypediralt(dbgc *ctx, pathinfo *pi, int32_t svc, uint32_t count,
                                          const char *d1, const char *d2, const char *d3,
                                          const char *d4, const char *d5, const char *alt) {
  return dbgr_framed(ctx, [&] {
    pi->kind = DBGRF_PI_SVC;
    pi->svc = svc;
    dbgrfsc_set_clntaddr(ctx, &pi->sub, count, d1, d2, d3, d4, d5);
    set_alt(pi, alt);
    return 1;
  });
}

int dbgrfspc_set_pathinfo_clntaddralt(dbgc *ctx, pathinfo *pi, uint32_t count, const char *d1,
                                      const char *d2, const char *d3, const char *d4,
                                      const char *d5, const char *alt) {
  return dbgr_framed(ctx, [&] {
    pi->kind = DBGRF_PI_HOMEREL;
    dbgrfsc_set_clntaddr(ctx, &pi->sub, count, d1, d2, d3, d4, d5);
    set_alt(pi, alt);
    return 1;
  });
}

int dbgrfspc_set_pathinfo_clntaddr(dbgc *ctx, pathinfo *pi, uint32_t count, const char *d1,
                                   const char *d2, const char *d3, const char *d4, const char *d5) {
  if (!dbgrfspc_set_pathinfo_clntaddralt(ctx, pi, count, d1, d2, d3, d4, d5, nullptr))
    kgerse(ctx->gp);
  return 1;
}

int dbgrfspfal_set_pathinfo_fullpathalt_l(dbgc *ctx, pathinfo *pi, const char *path, size_t len,
                                          const char *alt) {
  return dbgr_framed(ctx, [&] {
    pi->kind = DBGRF_PI_FULL;
    memset(pi->text, 0, sizeof pi->text);
    size_t n = len < size_t(DBGRF_PATHTEXT_LEN) ? len : size_t(DBGRF_PATHTEXT_LEN);
    memcpy(pi->text, path, n);
    if (!alt) {
      pi->altoff = -1;
      return 1;
    }
    if (pi->text[0] != '<')
      kgesin(ctx->gp, dbgc_fac(ctx), "dbgrfspa_set_pathinfo_fullpathalt_rel", 0);
    size_t pl = strlen(pi->text);
    pi->altoff = int16_t(pl + 1);
    size_t total = pl + strlen(alt) + 1;
    if (total >= DBGRF_PATHTEXT_LEN + 1)
      kgesin(ctx->gp, dbgc_fac(ctx), "dbgrfspa_set_pathinfo_fullpathalt_len", 1, KGE_NUM(total));
    pi->text[pl] = '!';
    memcpy(pi->text + pl + 1, alt, strlen(alt));
    return 1;
  });
}

int dbgrfspfa_set_pathinfo_fullpathalt(dbgc *ctx, pathinfo *pi, const char *path, const char *alt) {
  return dbgrfspfal_set_pathinfo_fullpathalt_l(ctx, pi, path, strlen(path), alt);
}

int dbgrfspn_set_pathinfo_nulldir(dbgc *, pathinfo *pi) {
  pi->kind = DBGRF_PI_CWD;
  pi->altoff = -1;
  return 1;
}

// ---------------------------------------------------------------------------
// File-name parts.

int dbgrfsfv_set_filename_validate(dbgc *ctx, char *dst, size_t dstsize, const char *name) {
  size_t len = strlen(name);
  kgefa *fac = dbgc_fac(ctx);
  if (len >= dstsize) {
    kgerec3(ctx->gp, fac, DBGRF_ERR_TOOLONG, KGE_NUM(1), KGE_NUM(len), KGE_NUM(dstsize));
    kgerec1(ctx->gp, fac, DBGRF_ERR_BADNAME, KGE_STR(name));
    return 0;
  }
  slfnpparts parts;
  if (slfnp(name, len, &parts) != 0 || parts.dir[0] != '\0') {
    kgerec1(ctx->gp, fac, DBGRF_ERR_BADNAME, KGE_STR(name));
    return 0;
  }
  memset(dst, 0, dstsize);
  memcpy(dst, name, len);
  return 1;
}

int dbgrfsfn_set_fileinfo_namesvc(dbgc *ctx, fileinfo *fi, int32_t svc, const char *name) {
  fi->kind = DBGRF_FI_SVC;
  fi->svc = svc;
  return dbgrfsfv_set_filename_validate(ctx, fi->name, sizeof fi->name, name);
}

int dbgrfsfe_set_fileinfo_fileext(dbgc *ctx, fileinfo *fi, uint32_t extid, const char *name) {
  fi->kind = DBGRF_FI_EXT;
  fi->extid = extid;
  return dbgrfsfv_set_filename_validate(ctx, fi->name, sizeof fi->name, name);
}

int dbgrfsff_set_fileinfo_fullname(dbgc *ctx, fileinfo *fi, const char *name) {
  fi->kind = DBGRF_FI_FULL;
  return dbgrfsfv_set_filename_validate(ctx, fi->fullname, sizeof fi->fullname, name);
}

int dbgrfsfg_set_fileinfo_genname(dbgc *ctx, fileinfo *fi, uint32_t extid, const char *prefix,
                                  uint32_t flags) {
  fi->kind = DBGRF_FI_GEN;
  fi->extid = extid;
  memset(fi->prefix, 0, sizeof fi->prefix);
  dbgr_copy(fi->prefix, sizeof fi->prefix, prefix ? prefix : "");
  fi->genflags = flags;
  char base[DBGRF_NAME_LEN + 1];
  if (flags & DBGRF_GEN_TIME) {
    slerc e;
    sldatems d;
    uint32_t now = slgtds(&e, &d);
    snprintf(base, sizeof base, "%s_%s_%d", cur_instid(ctx), fi->prefix, int(now));
  } else {
    snprintf(base, sizeof base, "%s_%s", cur_instid(ctx), fi->prefix);
  }
  sdbgrfaf_append_fileext(ctx, fi->fullname, sizeof fi->fullname, base, 0, extid);
  return 1;
}

// ---------------------------------------------------------------------------
// Whole locations.

void dbgrf_set_fileloc_namesvc0(fileloc *fl, int32_t svc, const char *name, const char *alt) {
  dbgrf_set_pathinfo_svctype0(&fl->path, svc, alt);
  fl->file.kind = DBGRF_FI_SVC;
  fl->file.svc = svc;
  memset(fl->file.name, 0, sizeof fl->file.name);
  dbgr_copy(fl->file.name, sizeof fl->file.name, name);
}

int dbgrfsfln_set_fileloc_namesvcalt(dbgc *ctx, fileloc *fl, int32_t svc, const char *name,
                                     const char *alt) {
  if (!dbgrfspsda_set_pathinfo_svctypediralt(ctx, &fl->path, svc, 0, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, alt))
    return 0;
  return dbgrfsfn_set_fileinfo_namesvc(ctx, &fl->file, svc, name);
}

int dbgrfsflnd_set_fileloc_namesvcdir(dbgc *ctx, fileloc *fl, int32_t svc, const char *name,
                                      uint32_t count, const char *d1, const char *d2,
                                      const char *d3, const char *d4, const char *d5) {
  if (!dbgrfspsda_set_pathinfo_svctypediralt(ctx, &fl->path, svc, count, d1, d2, d3, d4, d5,
                                             nullptr))
    return 0;
  return dbgrfsfn_set_fileinfo_namesvc(ctx, &fl->file, svc, name);
}

int dbgrfaif_hvd_internal_fileloc(dbgc *ctx, fileloc *fl) {
  return dbgr_framed(ctx, [&] {
    if (!dbgrfspsda_set_pathinfo_svctypediralt(ctx, &fl->path, DBGR_SVC_METADATA, 0, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr) ||
        !dbgrfsfe_set_fileinfo_fileext(ctx, &fl->file, 16, "HVD_INTERNAL"))
      kgerse(ctx->gp);
    return 1;
  });
}

int dbgrfamfi_hvdci_magic_fileloc_i(dbgc *ctx, const char *dir, fileloc *fl) {
  return dbgr_framed(ctx, [&] {
    char path[DBGRF_PATH_LEN];
    slerc e;
    slgfn(&e, dir, "diag", "", nullptr, path, sizeof path);
    if (e.slercoer) {
      kgersc(ctx->gp, &e);
      kgesec3(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_PATHJOIN, KGE_STR("dbgrfamfi_1"), KGE_STR(dir),
              KGE_STR("diag"));
    }
    if (!dbgrfspfa_set_pathinfo_fullpathalt(ctx, &fl->path, path, nullptr) ||
        !dbgrfsfe_set_fileinfo_fileext(ctx, &fl->file, 16, "hvdci_dir"))
      kgerse(ctx->gp);
    return 1;
  });
}

int dbgrfamf_hvdci_magic_fileloc(dbgc *ctx, fileloc *fl) {
  return dbgrfamfi_hvdci_magic_fileloc_i(ctx, "?/log", fl);
}

int dbgrfbft_build_fileloc_temp(dbgc *ctx, fileloc *fl) {
  return dbgr_framed(ctx, [&] {
    char dir[DBGRF_PATH_BUF];
    slos os;
    slosClear(&os);
    if (sdbgrfutmp_get_tmp_dir(&os, dir, sizeof dir)) {
      kgerecoserr(ctx->gp, dbgc_fac(ctx), &os);
      kgerse(ctx->gp);
    }
    if (!dbgrfspfa_set_pathinfo_fullpathalt(ctx, &fl->path, dir, nullptr)) kgerse(ctx->gp);
    dbgrfsfg_set_fileinfo_genname(ctx, &fl->file, 18, "temp", DBGRF_GEN_TIME);
    // The temporary directory is shared: the file is made here, exclusively
    // and without following a link, so that nobody can plant it first. A
    // name taken already (another build in the same second) gets a number.
    char base[DBGRF_FULLNAME_LEN + 1];
    dbgr_copy(base, sizeof base, fl->file.fullname);
    for (int n = 0; n < 1000; ++n) {
      if (n > 0) {
        char stem[DBGRF_FULLNAME_LEN + 1];
        sdbgrfrf_remove_fileext(ctx, base, 18, stem, sizeof stem);
        char numbered[DBGRF_NAME_LEN + 1];
        snprintf(numbered, sizeof numbered, "%.56s_%d", stem, n);
        sdbgrfaf_append_fileext(ctx, fl->file.fullname, sizeof fl->file.fullname, numbered, 0, 18);
      }
      char full[DBGRF_PATH_BUF + DBGRF_FNAME_BUF];
      snprintf(full, sizeof full, "%s/%s", dir, fl->file.fullname);
      int fd = open(full, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        close(fd);
        return 1;
      }
      if (errno != EEXIST) break;
    }
    slerc e;
    dbgr_rec(&e, DBGRF_ERR_CREATE, errno, 1);
    kgersc(ctx->gp, &e);
    kgesec1(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_CREATE, KGE_STR(fl->file.fullname));
  });
}

int dbgrfcfe_check_fileloc_ext(dbgc *ctx, const fileloc *fl, int32_t svc) {
  const fileinfo *fi = &fl->file;
  uint32_t d = dbgfps_get_svcdef_by_id(ctx, uint32_t(svc))->extid;
  auto ext_is = [&](const char *name) {
    const char *dot = strrchr(name, '.');
    if (!dot || d == 0) return 0;
    return strcmp(dot + 1, dbgfcsFileExtGetDefById(ctx, d)->ext) == 0 ? 1 : 0;
  };
  switch (fi->kind) {
    case DBGRF_FI_SVC:
      if (strchr(fi->name, '.')) return ext_is(fi->name);
      return fi->svc == svc ? 1 : 0;
    case DBGRF_FI_EXT:
      if (strchr(fi->name, '.')) return ext_is(fi->name);
      return fi->extid == d ? 1 : 0;
    case DBGRF_FI_FULL:
      return ext_is(fi->fullname);
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Rendering, framework half.

int dbgrfgpp_get_pathinfo_pathname(dbgc *ctx, const pathinfo *pi, char *buf, size_t size,
                                   int form, int homesel, uint32_t flags) {
  return dbgr_framed(ctx, [&] {
    slerc rec;
    if (!sdbgrfcvp_convert_pathinfo(ctx, &rec, pi, buf, size, form, homesel, flags))
      dbgr_signal_rec(ctx, &rec);
    return 1;
  });
}

int dbgrfgfpf_get_fileloc_pathfilename(dbgc *ctx, const fileloc *fl, char *buf, size_t size,
                                       int form, int homesel, uint32_t flags) {
  return dbgr_framed(ctx, [&] {
    slerc rec;
    if (!sdbgrfcfpf_convert_fileloc_pfname(ctx, &rec, fl, buf, size, form, homesel, flags))
      dbgr_signal_rec(ctx, &rec);
    return 1;
  });
}

int dbgrfgff_get_fileinfo_filename(dbgc *ctx, const fileinfo *fi, char *buf, size_t size) {
  return dbgr_framed(ctx, [&] {
    slerc rec;
    if (!sdbgrfcvf_convert_fileinfo(ctx, &rec, fi, buf, size)) dbgr_signal_rec(ctx, &rec);
    return 1;
  });
}

char *dbgrfgpn_getloc_pathname(dbgc *ctx, const fileloc *fl, pathfile *pf) {
  if (dbgrfgpp_get_pathinfo_pathname(ctx, &fl->path, pf->path, sizeof pf->path, DBGRF_FORM_PHYS,
                                     0, 0))
    return pf->path;
  kgeres_where(ctx->gp, "dbgrfgpn_getloc_pathname");
  return nullptr;
}

char *dbgrfgfn_getloc_filename(dbgc *ctx, const fileloc *fl, pathfile *pf) {
  if (dbgrfgff_get_fileinfo_filename(ctx, &fl->file, pf->name, sizeof pf->name)) return pf->name;
  kgeres_where(ctx->gp, "dbgrfgfn_getloc_filename");
  return nullptr;
}

int dbgrfgsp_get_service_path(dbgc *ctx, char *buf, size_t size, int32_t svc) {
  pathinfo pi;
  memset(&pi, 0, sizeof pi);
  dbgrf_set_pathinfo_svctype0(&pi, svc, nullptr);
  return dbgrfgpp_get_pathinfo_pathname(ctx, &pi, buf, size, DBGRF_FORM_PHYS, 0, 0);
}

int dbgrfgcdp_get_cdump_path(dbgc *ctx, char *buf, size_t size) {
  return dbgrfgsp_get_service_path(ctx, buf, size, DBGR_SVC_CDUMP);
}

int dbgrfcpl_convert_path_logical(dbgc *ctx, const char *path, uint16_t len, char *buf,
                                  uint16_t *outlen, int lower) {
  return dbgr_framed(ctx, [&] {
    pathinfo pi;
    memset(&pi, 0, sizeof pi);
    if (!dbgrfspfal_set_pathinfo_fullpathalt_l(ctx, &pi, path, len, nullptr)) kgerse(ctx->gp);
    char phys[DBGRF_PATH_LEN];
    phys[0] = '\0';
    if (!dbgrfgpp_get_pathinfo_pathname(ctx, &pi, phys, sizeof phys, DBGRF_FORM_PHYS, 0, 0))
      kgerse(ctx->gp);
    sdbgrfucpl_convert_path_logical(ctx, phys, uint16_t(strlen(phys) + 1), buf, outlen, lower);
    return 1;
  });
}

int dbgrfcfl_convert_file_logical(dbgc *ctx, const char *name, uint16_t len, char *buf,
                                  uint16_t *outlen) {
  sdbgrfucfl_convert_file_logical(ctx, name, len, buf, outlen, 1);
  return 1;
}

int dbgrfiaf_is_hvdhome_fileloc(dbgc *ctx, const fileloc *fl) {
  switch (fl->path.kind) {
    case DBGRF_PI_SVC:
    case DBGRF_PI_HOMEREL:
      return 1;
    case DBGRF_PI_FULL: {
      const char *t = fl->path.text;
      if (strncmp(t, DBGRF_HOME_PREFIX, 10) == 0 && (t[10] == '/' || t[10] == '\0' || t[10] == '!'))
        return 1;
      hvdhome *h = dbgr_cur_home(ctx);
      if (!h || !h->homedir[0]) return 0;
      char path[DBGRF_PATHTEXT_LEN + 1];
      dbgr_copy(path, sizeof path, t);
      if (fl->path.altoff > 0 && size_t(fl->path.altoff) <= sizeof path)
        path[fl->path.altoff - 1] = '\0';
      return sdbgrfcpp_check_path_prefix(path, h->homedir, strlen(h->homedir));
    }
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Directories.

int dbgrfcd_create_directory(dbgc *ctx, const pathinfo *pi) {
  return dbgr_framed(ctx, [&] {
    if (int rc = dbgrcaod_check_hvd_ondisk(ctx)) {
      kgerec0(ctx->gp, dbgc_fac(ctx), rc);
      return 0;
    }
    char path[DBGRF_PATH_BUF];
    slerc rec;
    if (!sdbgrfcvp_convert_pathinfo(ctx, &rec, pi, path, sizeof path, DBGRF_FORM_PHYS, 0, 0))
      dbgr_signal_rec(ctx, &rec);
    int rc = sdbgrfucd_create_dir(&rec, path, 1);
    if (rc == 2) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_EXISTS, KGE_STR(path));
    if (rc == 1) {
      kgersc(ctx->gp, &rec);
      kgesec1(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_MKDIR, KGE_STR(path));
    }
    return 1;
  });
}

int dbgrfcde_check_dir_existence(dbgc *ctx, const pathinfo *pi, int access) {
  int acc = access == 1 ? DBGRF_ACC_READ : access == 2 ? DBGRF_ACC_RW : 0;
  return dir_check(ctx, pi, [&](const char *path, slerc *rec) { return sdbgrfude_dir_exists(rec, path, acc); });
}

int dbgrfdie_dir_is_empty(dbgc *ctx, const pathinfo *pi) {
  return dir_check(ctx, pi, [](const char *path, slerc *) {
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR *d = fdopendir(fd);
    if (!d) {
      close(fd);
      return 0;
    }
    int empty = 1;
    while (const dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
        empty = 0;
        break;
      }
    closedir(d);
    return empty;
  });
}

int dbgrfrd_remove_directory(dbgc *ctx, const pathinfo *pi, uint32_t flags) {
  return dbgr_framed(ctx, [&] {
    char path[DBGRF_PATH_BUF];
    slerc rec;
    if (!sdbgrfcvp_convert_pathinfo(ctx, &rec, pi, path, sizeof path, DBGRF_FORM_PHYS, 0, 0))
      dbgr_signal_rec(ctx, &rec);
    if (sdbgrfurd_remove_dir(&rec, path, flags)) {
      kgersc(ctx->gp, &rec);
      kgesec1(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_RMDIR, KGE_STR(path));
    }
    return 1;
  });
}

int dbgrfrmj_remove_jobs(dbgc *ctx, const dbgrf_rmjob *jobs, uint32_t n, uint32_t dirflags) {
  slerc rec;
  uint32_t job = 0, at = 0;
  if (!n || !sdbgrfurmj_remove_jobs(&rec, jobs, n, dirflags, &job, &at)) return 1;
  const char *path = jobs[job].path[at];
  if (jobs[job].isdir[at])
    return dbgr_framed(ctx, [&] {
      kgersc(ctx->gp, &rec);
      kgesec1(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_RMDIR, KGE_STR(path));
      return 1;
    });
  int err = dbgc_protect(ctx, [&] { dbgr_signal_rec(ctx, &rec); });
  if (err) kgerec2(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_REMOVE, KGE_STR(path), KGE_NUM(0));
  return 0;
}

namespace {
void list_dir(dbgc *ctx, const pathinfo *pi, void *arg, uint32_t depth, dbgrf_dircb cb,
              void **handle, int32_t *dirstate, uint32_t rflags) {
  char path[DBGRF_PATH_BUF];
  slerc rec;
  if (!sdbgrfcvp_convert_pathinfo(ctx, &rec, pi, path, sizeof path, DBGRF_FORM_PHYS, 0, rflags))
    dbgr_signal_rec(ctx, &rec);
  if (sdbgrfuld_list_dir(&rec, path, 0, depth, DBGRF_PATH_BUF, arg, cb, handle, dirstate)) {
    kgersc(ctx->gp, &rec);
    kgesec1(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_WALK, KGE_STR(path));
  }
}
}  // namespace

void sdbgrfld_list_directory(dbgc *ctx, const pathinfo *pi, void *arg, uint32_t depth,
                             dbgrf_dircb cb, void **handle, int32_t *dirstate) {
  list_dir(ctx, pi, arg, depth, cb, handle, dirstate, 0);
}

int dbgrfld_list_directory(dbgc *ctx, const pathinfo *pi, void *arg, uint32_t depth,
                           dbgrf_dircb cb) {
  return dbgr_framed(ctx, [&] {
    sdbgrfld_list_directory(ctx, pi, arg, depth, cb, nullptr, nullptr);
    return 1;
  });
}

dbgrf_dir_state *dbgrf_dir_state_init(dbgc *ctx, const pathinfo *start, void *arg,
                                      dbgrf_dircb cb, uint32_t maxdepth) {
  auto *st = static_cast<dbgrf_dir_state *>(
      kghalf(ctx->gp, ctx->heap, sizeof(dbgrf_dir_state), 1, 0, "dbgrf_dir_state"));
  st->ctx = ctx;
  st->pending = kggslInit(ctx->gp, ctx->heap, nullptr, nullptr, 0);
  auto *el = static_cast<dbgrf_dir_elem *>(
      kghalf(ctx->gp, ctx->heap, sizeof(dbgrf_dir_elem), 1, 0, "dselm"));
  el->loc = *start;
  el->handle = nullptr;
  el->depth = 0;
  kggslInsBefore(ctx->gp, st->pending, &st->pending->first, el);
  st->cb = cb;
  st->arg = arg;
  st->dirstate = DBGRF_DS_OPEN;
  st->cbresult = 0;
  st->maxdepth = maxdepth;
  return st;
}

namespace {
dbgrf_dir_elem *first_elem(dbgrf_dir_state *st) {
  return st->pending->first ? static_cast<dbgrf_dir_elem *>(st->pending->first->value) : nullptr;
}

void drop_first(dbgc *ctx, dbgrf_dir_state *st) {
  dbgrf_dir_elem *el = first_elem(st);
  if (!el) return;
  if (el->handle) closedir(static_cast<DIR *>(el->handle));
  kggslRemEle(ctx->gp, st->pending, &st->pending->first);
  kghfrf(ctx->gp, ctx->heap, el, "dslem");
}

void free_state(dbgc *ctx, dbgrf_dir_state *st) {
  while (first_elem(st)) drop_first(ctx, st);
  kggslDestroy(ctx->gp, st->pending);
  kghfrf(ctx->gp, ctx->heap, st, "dbgrf_dir_state");
}
}  // namespace

int dbgrfldcb(const char *dir, void *state, dbgrf_dir_entry *ent) {
  auto *st = static_cast<dbgrf_dir_state *>(state);
  dbgc *ctx = st->ctx;
  dbgrf_dir_elem *cur = first_elem(st);
  ent->depth = cur->depth;
  if (ent->kind == DBGRF_DE_DIR) {
    char sub[512];
    slerc e;
    slgfn(&e, dir, ent->name, "", nullptr, sub, sizeof sub);
    if (e.slercoer) {
      kgersc(ctx->gp, &e);
      kgesec3(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_WALKJOIN, KGE_STR("dbgrfldcb"), KGE_STR(dir),
              KGE_STR(ent->name));
    }
    auto *el = static_cast<dbgrf_dir_elem *>(
        kghalf(ctx->gp, ctx->heap, sizeof(dbgrf_dir_elem), 1, 0, "dselm"));
    el->loc.kind = DBGRF_PI_FULL;
    dbgr_copy(el->loc.text, sizeof el->loc.text, sub);
    el->loc.altoff = -1;
    el->handle = nullptr;
    el->depth = cur->depth + 1;
    kggslInsBefore(ctx->gp, st->pending, &st->pending->first, el);
  }
  st->cbresult = st->cb(dir, st->arg, ent);
  return st->cbresult;
}

int dbgrflds_list_dir_state(dbgc *ctx, dbgrf_dir_state *st, int *done) {
  if (*done) {
    free_state(ctx, st);
    return 1;
  }
  int reported = 0;
  int err = dbgc_protect(ctx, [&] {
    while (dbgrf_dir_elem *el = first_elem(st)) {
      if (el->depth > st->maxdepth) {
        drop_first(ctx, st);
        continue;
      }
      dbgrf_dir_elem *was = el;
      // Names found on disk are taken as they are: nothing below the start
      // directory is expanded.
      list_dir(ctx, &el->loc, st, 0, dbgrfldcb, &el->handle, &st->dirstate,
               el->depth > 0 ? DBGRF_RF_LITERAL : 0);
      if (st->dirstate == DBGRF_DS_DONE) {
        // The element is exhausted (its stream closed by the walker).
        dbgrf_dir_elem *f = first_elem(st);
        if (f == was) {
          kggslRemEle(ctx->gp, st->pending, &st->pending->first);
          kghfrf(ctx->gp, ctx->heap, was, "dslem");
        }
        st->dirstate = DBGRF_DS_OPEN;
        continue;
      }
      if (st->cbresult != 0) {
        drop_first(ctx, st);
        st->cbresult = 0;
        continue;
      }
      reported = 1;
      return;
    }
  });
  if (err) {
    drop_first(ctx, st);
    st->dirstate = DBGRF_DS_OPEN;
    return 0;
  }
  if (!reported) {
    free_state(ctx, st);
    *done = 1;
  }
  return 1;
}

int dbgrfrdnxe_okto_retry_dirnx_err(dbgc *ctx, void *, const pathinfo *pi) {
  dbgrhvdctx *hvd = dbgr_hvd(ctx);
  if (!hvd || (hvd->flags & DBGR_F_RECREATE) || hvd->recreates >= 5) return 0;
  if (pi->kind != DBGRF_PI_SVC && pi->kind != DBGRF_PI_HOMEREL) return 0;
  char path[DBGRF_PATH_LEN];
  slerc rec;
  int ok = 0;
  kge_protect(
      ctx->gp, [&] { ok = sdbgrfcvp_convert_pathinfo(ctx, &rec, pi, path, sizeof path, 1, 0, 0); },
      [](int) {});
  kgeres_where(ctx->gp, "dbgrfrdnxe_okto_retry_dirnx_err");
  if (!ok) return 0;
  if (sdbgrfude_dir_exists(&rec, path, 0)) return 0;
  return dbgrpar_perform_hvdhome_retry(ctx);
}

void sdbgrfsd_set_directory(dbgc *ctx, const char *dir, char *old, size_t *oldlen) {
  slerc rec;
  if (sdbgrfugc_get_cwdir(&rec, old, *oldlen)) dbgr_signal_rec(ctx, &rec);
  *oldlen = strlen(old);
  if (sdbgrfusc_set_cwdir(dir)) kgesec0(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_CHDIR);
}

}  // extern "C"
