// Repository file layer: file locations (a directory part and a file-name
// part), their rendering into physical and logical paths, and directory
// operations and walks. The framework half (dbgrf*) takes the diagnostic
// context first, runs in an error frame of its own and returns 1, or 0
// with the error kept on the error stack. The OS half (sdbgrf*) reports in
// a short error record and never raises, except for internal errors; the
// primitives (sdbgrfu*) return 0 on success and nonzero on failure.
#ifndef QUILL_DIAG_HOME_DBGRF_H
#define QUILL_DIAG_HOME_DBGRF_H

#include <cstddef>
#include <cstdint>

#include "platform/nls/ldi.h"
#include "platform/runtime/slrt.h"

extern "C" {

struct dbgc;
struct kggslHd;

// Limits, in characters without the terminator.
enum {
  DBGRF_SUBDIR_MAX = 5,
  DBGRF_SUBDIR_LEN = 30,
  DBGRF_NAME_LEN = 64,
  DBGRF_PREFIX_LEN = 10,
  DBGRF_FULLNAME_LEN = 68,
  DBGRF_PATHTEXT_LEN = 455,
  DBGRF_PATH_LEN = 444,          // a rendered directory path
  DBGRF_PATH_BUF = 445,
  DBGRF_FNAME_BUF = 69,
};

// Directory-part kinds.
enum { DBGRF_PI_NULL = 0, DBGRF_PI_SVC = 1, DBGRF_PI_HOMEREL = 2, DBGRF_PI_FULL = 3, DBGRF_PI_CWD = 4 };
// File-part kinds.
enum { DBGRF_FI_NULL = 0, DBGRF_FI_SVC = 1, DBGRF_FI_EXT = 2, DBGRF_FI_GEN = 3, DBGRF_FI_FULL = 4 };
// Generated-name flags.
enum { DBGRF_GEN_TIME = 0x1 };

// Rendering forms and flags.
enum { DBGRF_FORM_PHYS = 1, DBGRF_FORM_HOME = 2, DBGRF_FORM_BASE = 3 };
enum {
  DBGRF_RF_RELATIVE = 0x1,
  // The path was read back from stored or imported data: it must be in a
  // logical form or a plain name, and nothing in it is expanded.
  DBGRF_RF_STORED = 0x2,
  // The path names something found on disk: nothing in it is expanded.
  DBGRF_RF_LITERAL = 0x4,
};

// Service ids.
enum {
  DBGR_SVC_TRACE = 1, DBGR_SVC_ALERT = 2, DBGR_SVC_INCIDENT = 3, DBGR_SVC_METADATA = 4,
  DBGR_SVC_HM = 5, DBGR_SVC_IR = 6, DBGR_SVC_INCPKG = 7, DBGR_SVC_AUTOPG = 8,
  DBGR_SVC_INCMETER = 9, DBGR_SVC_SWEEP = 10, DBGR_SVC_LCK = 11, DBGR_SVC_CDUMP = 12,
  DBGR_SVC_STAGE = 13, DBGR_SVC_BI = 14,
};

// Error numbers of the file layer (facility DUD).
enum {
  DBGRF_ERR_MKDIR = 48116,
  DBGRF_ERR_RMDIR = 48117,
  DBGRF_ERR_WALK = 48118,
  DBGRF_ERR_TOOLONG = 48125,
  DBGRF_ERR_EXISTS = 48136,
  DBGRF_ERR_SUBDIR = 48138,
  DBGRF_ERR_CREATE = 48141,
  DBGRF_ERR_NOTRW = 48146,
  DBGRF_ERR_CHDIR = 48150,
  DBGRF_ERR_LOGJOIN = 48162,
  DBGRF_ERR_PATHJOIN = 48163,
  DBGRF_ERR_WALKJOIN = 48164,
  DBGRF_ERR_NOHOME = 48168,
  DBGRF_ERR_MISSING = 48173,
  DBGRF_ERR_CWD = 48174,
  DBGRF_ERR_PARENT = 48175,
  DBGRF_ERR_BADNAME = 48177,
  DBGRF_ERR_LSTAT = 48186,
  DBGRF_ERR_STAT = 48187,
  DBGRF_ERR_ACCESS = 48188,
  DBGRF_ERR_MKDIR_OS = 48189,
  DBGRF_ERR_UNLINK = 48190,
  DBGRF_ERR_OPENDIR = 48193,
  DBGRF_ERR_CLOSEDIR = 48194,
  DBGRF_ERR_RMDIR_OS = 48195,
  DBGRF_ERR_ARGS = 48419,
  DBGRF_ERR_FILENAME = 48934,
};

#define DBGRF_HOME_PREFIX "<HVD_HOME>"
#define DBGRF_BASE_PREFIX "<HVD_BASE>"
#define DBGRF_NULL_TEXT "#NULL#"

struct clntaddr {
  uint32_t count;
  char name[DBGRF_SUBDIR_MAX][DBGRF_SUBDIR_LEN + 1];
};

struct pathinfo {
  uint32_t kind;
  int32_t svc;
  clntaddr sub;
  char text[DBGRF_PATHTEXT_LEN + 1];
  int16_t altoff;                      // -1: the current home
};

struct fileinfo {
  uint32_t kind;
  int32_t svc;
  uint32_t extid;
  char name[DBGRF_NAME_LEN + 1];
  char prefix[DBGRF_PREFIX_LEN + 1];
  uint32_t genflags;
  char fullname[DBGRF_FULLNAME_LEN + 1];
};

struct fileloc {
  pathinfo path;
  fileinfo file;
};

struct pathfile {
  char name[DBGRF_FNAME_BUF];
  char path[DBGRF_PATH_BUF];
};

// ---------------------------------------------------------------------------
// Locations.

void dbgrf_set_pathinfo_svctype0(pathinfo *pi, int32_t svc, const char *alt);
int dbgrfspsda_set_pathinfo_svctypediralt(dbgc *ctx, pathinfo *pi, int32_t svc, uint32_t count,
                                          const char *d1, const char *d2, const char *d3,
                                          const char *d4, const char *d5, const char *alt);
int dbgrfspc_set_pathinfo_clntaddralt(dbgc *ctx, pathinfo *pi, uint32_t count, const char *d1,
                                      const char *d2, const char *d3, const char *d4,
                                      const char *d5, const char *alt);
int dbgrfspc_set_pathinfo_clntaddr(dbgc *ctx, pathinfo *pi, uint32_t count, const char *d1,
                                   const char *d2, const char *d3, const char *d4, const char *d5);
int dbgrfspfal_set_pathinfo_fullpathalt_l(dbgc *ctx, pathinfo *pi, const char *path, size_t len,
                                          const char *alt);
int dbgrfspfa_set_pathinfo_fullpathalt(dbgc *ctx, pathinfo *pi, const char *path, const char *alt);
int dbgrfspn_set_pathinfo_nulldir(dbgc *ctx, pathinfo *pi);
void dbgrfsc_set_clntaddr(dbgc *ctx, clntaddr *ca, uint32_t count, const char *d1, const char *d2,
                          const char *d3, const char *d4, const char *d5);

int dbgrfsfn_set_fileinfo_namesvc(dbgc *ctx, fileinfo *fi, int32_t svc, const char *name);
int dbgrfsfe_set_fileinfo_fileext(dbgc *ctx, fileinfo *fi, uint32_t extid, const char *name);
int dbgrfsff_set_fileinfo_fullname(dbgc *ctx, fileinfo *fi, const char *name);
int dbgrfsfg_set_fileinfo_genname(dbgc *ctx, fileinfo *fi, uint32_t extid, const char *prefix,
                                  uint32_t flags);
int dbgrfsfv_set_filename_validate(dbgc *ctx, char *dst, size_t dstsize, const char *name);

void dbgrf_set_fileloc_namesvc0(fileloc *fl, int32_t svc, const char *name, const char *alt);
int dbgrfsfln_set_fileloc_namesvcalt(dbgc *ctx, fileloc *fl, int32_t svc, const char *name,
                                     const char *alt);
int dbgrfsflnd_set_fileloc_namesvcdir(dbgc *ctx, fileloc *fl, int32_t svc, const char *name,
                                      uint32_t count, const char *d1, const char *d2,
                                      const char *d3, const char *d4, const char *d5);

int dbgrfaif_hvd_internal_fileloc(dbgc *ctx, fileloc *fl);
int dbgrfamf_hvdci_magic_fileloc(dbgc *ctx, fileloc *fl);
int dbgrfamfi_hvdci_magic_fileloc_i(dbgc *ctx, const char *dir, fileloc *fl);
int dbgrfbft_build_fileloc_temp(dbgc *ctx, fileloc *fl);

void sdbgrfaf_append_fileext(dbgc *ctx, char *dst, size_t dstsize, const char *name, int32_t svc,
                             uint32_t extid);
int dbgrfcfe_check_fileloc_ext(dbgc *ctx, const fileloc *fl, int32_t svc);
int sdbgrfivf_is_valid_filename(dbgc *ctx, slerc *rec, const char *name);
int sdbgrf_parent_dir(const char *name);

// ---------------------------------------------------------------------------
// Rendering, OS half.

int sdbgrfcvp_convert_pathinfo(dbgc *ctx, slerc *rec, const pathinfo *pi, char *buf, size_t size,
                               int form, int homesel, uint32_t flags);
int sdbgrfcvf_convert_fileinfo(dbgc *ctx, slerc *rec, const fileinfo *fi, char *buf, size_t size);
int sdbgrfcfp_convert_fileloc_pathfile(dbgc *ctx, slerc *rec, const fileloc *fl, pathfile *pf,
                                       int form, int homesel, uint32_t flags);
int sdbgrfcfpf_convert_fileloc_pfname(dbgc *ctx, slerc *rec, const fileloc *fl, char *buf,
                                      size_t size, int form, int homesel, uint32_t flags);
int sdbgrfrp_replace_prefix(slerc *rec, const char **cursor, size_t len, int exact,
                            const char *prefix, size_t plen, const char *repl, size_t repllen,
                            char *buf, size_t size, uint32_t flags);
int sdbgrfcpp_check_path_prefix(const char *path, const char *dir, size_t dirlen);
// A physical path (found on disk, or already translated) in the form the
// name translation gives back unchanged: a backslash before each "?", "@",
// "$" and "\", so that an "@" in a product or instance id is not taken for
// the instance name. out needs twice the length and one byte.
inline void dbgrf_as_written(const char *path, char *out, size_t size) {
  size_t o = 0;
  for (const char *p = path; *p && o + 2 < size; ++p) {
    if (*p == '?' || *p == '@' || *p == '$' || *p == '\\') out[o++] = '\\';
    out[o++] = *p;
  }
  if (size) out[o] = '\0';
}
int sdbgrftn_translate_name(slerc *rec, const char *path, size_t len, char *buf, size_t size,
                            size_t *outlen, int absolute);
int sdbgrfugfp_get_full_pathname(slerc *rec, char *buf, size_t size, size_t *len);
uint32_t sdbgrfucpp_convert_path_physical(dbgc *ctx, const char *src, uint32_t srclen, char *buf,
                                          uint32_t *size, int lower);
uint16_t sdbgrfucpl_convert_path_logical(dbgc *ctx, const char *src, uint16_t srclen, char *buf,
                                         uint16_t *size, int lower);
uint16_t sdbgrfucfl_convert_file_logical(dbgc *ctx, const char *src, uint16_t srclen, char *buf,
                                         uint16_t *size, int lower);
int sdbgrf_catpath_create(dbgc *ctx, slerc *rec, char *buf, size_t size, const char *dir,
                          const char *name, int check);
int sdbgrf_addpath_create(dbgc *ctx, slerc *rec, char *path, size_t size, const char *name,
                          int check);
int sdbgrf_catpath_check(dbgc *ctx, slerc *rec, char *buf, size_t size, const char *dir,
                         const char *name);
int sdbgrf_addpath_check(dbgc *ctx, slerc *rec, char *path, size_t size, const char *name);
int sdbgrfrf_remove_fileext(dbgc *ctx, const char *name, uint32_t extid, char *buf, size_t size);
void sdbgrfalp_append_logical_dirpath(dbgc *ctx, char *buf, size_t size, const char *dir,
                                      const char *name, int force);
int sdbgrfuhome_get_home_dir(slos *err, char *buf, size_t size);
int sdbgrfutmp_get_tmp_dir(slos *err, char *buf, size_t size);
int sdbgrfugc_get_cwdir(slerc *rec, char *buf, size_t size);
int sdbgrfusc_set_cwdir(const char *path);

// Rendering, framework half.
int dbgrfgpp_get_pathinfo_pathname(dbgc *ctx, const pathinfo *pi, char *buf, size_t size,
                                   int form, int homesel, uint32_t flags);
int dbgrfgfpf_get_fileloc_pathfilename(dbgc *ctx, const fileloc *fl, char *buf, size_t size,
                                       int form, int homesel, uint32_t flags);
int dbgrfgff_get_fileinfo_filename(dbgc *ctx, const fileinfo *fi, char *buf, size_t size);
char *dbgrfgpn_getloc_pathname(dbgc *ctx, const fileloc *fl, pathfile *pf);
char *dbgrfgfn_getloc_filename(dbgc *ctx, const fileloc *fl, pathfile *pf);
int dbgrfgsp_get_service_path(dbgc *ctx, char *buf, size_t size, int32_t svc);
int dbgrfgcdp_get_cdump_path(dbgc *ctx, char *buf, size_t size);
int dbgrfcpl_convert_path_logical(dbgc *ctx, const char *path, uint16_t len, char *buf,
                                  uint16_t *outlen, int lower);
int dbgrfcfl_convert_file_logical(dbgc *ctx, const char *name, uint16_t len, char *buf,
                                  uint16_t *outlen);
int dbgrfiaf_is_hvdhome_fileloc(dbgc *ctx, const fileloc *fl);

// ---------------------------------------------------------------------------
// Directories and walks.

enum { DBGRF_DE_DIR = 1, DBGRF_DE_FILE = 2 };

struct dbgrf_dir_entry {
  char dir[DBGRF_PATH_BUF];
  char name[DBGRF_NAME_LEN + 1];
  int32_t kind;
  uint32_t depth;
  ldidate ctime;
  ldidate mtime;
  int32_t ctime_missing;
  int32_t mtime_missing;
};

typedef int (*dbgrf_dircb)(const char *dir, void *arg, dbgrf_dir_entry *ent);

enum { DBGRF_DS_OPEN = 0, DBGRF_DS_DONE = 3 };

struct dbgrf_dir_state {
  kggslHd *pending;
  void *arg;
  dbgrf_dircb cb;
  dbgc *ctx;
  int32_t dirstate;
  int32_t cbresult;
  uint32_t maxdepth;
};

struct dbgrf_dir_elem {
  pathinfo loc;
  void *handle;                        // DIR *, null until first read
  uint32_t depth;
};

// Removal flags.
enum { DBGRF_RD_RECURSIVE = 0x1, DBGRF_RD_NOSTART_OK = 0x2 };
// Access of the existence test.
enum { DBGRF_ACC_READ = 0x1, DBGRF_ACC_RW = 0x2, DBGRF_ACC_WRITE = 0x4 };

int dbgrfcd_create_directory(dbgc *ctx, const pathinfo *pi);
int dbgrfcde_check_dir_existence(dbgc *ctx, const pathinfo *pi, int access);
// 1 when the directory holds no entry; 0 when it holds one or cannot be
// read (no link followed).
int dbgrfdie_dir_is_empty(dbgc *ctx, const pathinfo *pi);
int dbgrfrd_remove_directory(dbgc *ctx, const pathinfo *pi, uint32_t flags);
// One job of a batch removal: up to four physical paths removed in turn,
// each a directory (removed as dbgrfrd_remove_directory does with the
// batch's flags) or a file (missing is no failure).
enum { DBGRF_RMJ_PATHS = 4 };
struct dbgrf_rmjob {
  const char *path[DBGRF_RMJ_PATHS];
  uint8_t isdir[DBGRF_RMJ_PATHS];
  uint8_t count;
};
// Runs the jobs, several at once on a few threads of its own when there
// are many: each removal waits on the disk, and waits overlap. The jobs
// finish in no set order; a failure stops those not yet started and
// raises what the single removal raises (the earliest failed job's).
int dbgrfrmj_remove_jobs(dbgc *ctx, const dbgrf_rmjob *jobs, uint32_t n, uint32_t dirflags);
int dbgrfld_list_directory(dbgc *ctx, const pathinfo *pi, void *arg, uint32_t depth,
                           dbgrf_dircb cb);
int dbgrflds_list_dir_state(dbgc *ctx, dbgrf_dir_state *st, int *done);
int dbgrfldcb(const char *dir, void *state, dbgrf_dir_entry *ent);
int dbgrfrdnxe_okto_retry_dirnx_err(dbgc *ctx, void *unused, const pathinfo *pi);
void sdbgrfsd_set_directory(dbgc *ctx, const char *dir, char *old, size_t *oldlen);

// Sets up a resumable walk from a start directory the way its callers do.
dbgrf_dir_state *dbgrf_dir_state_init(dbgc *ctx, const pathinfo *start, void *arg,
                                      dbgrf_dircb cb, uint32_t maxdepth);

void sdbgrfld_list_directory(dbgc *ctx, const pathinfo *pi, void *arg, uint32_t depth,
                             dbgrf_dircb cb, void **handle, int32_t *dirstate);
int sdbgrfuld_list_dir(slerc *rec, const char *path, uint32_t depth, uint32_t maxdepth,
                       size_t pathsize, void *arg, dbgrf_dircb cb, void **handle,
                       int32_t *dirstate);
int sdbgrfucdc_call_dircb(dbgrf_dir_entry *ent, int32_t kind, const char *dir, const char *name,
                          uint32_t depth, void *arg, dbgrf_dircb cb);
int sdbgrfucd_create_dir(slerc *rec, const char *path, int failexists);
int sdbgrfude_dir_exists(slerc *rec, const char *path, int access);
int sdbgrfurd_remove_dir(slerc *rec, const char *path, uint32_t flags);
int sdbgrfurdr_rmdir_recursive(slerc *rec, const char *path, uint32_t flags, uint32_t depth);
// The OS half of dbgrfrmj_remove_jobs: 0, or 1 with the record, the
// failed job and its failed path's index filled.
int sdbgrfurmj_remove_jobs(slerc *rec, const dbgrf_rmjob *jobs, uint32_t n, uint32_t dirflags,
                           uint32_t *failed_job, uint32_t *failed_path);

}  // extern "C"

#endif
