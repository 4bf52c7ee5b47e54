// Retention purge: the purge-service table, the purge with its expiry
// times and stamp, the file purge over DIR_EXT and the removal rules.
//
// Every removal works on a physical path that must resolve inside the
// home, and removes relative to a directory opened below the home without
// following a symbolic link: a link is removed itself, never what it
// points at.
#include "diag/repository/upkeep/dbgrup.h"

#include "diag/language/dbgv_up.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/upkeep/dbgru_up.h"
#include "diag/repository/upkeep/dbgrxcb.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "kernel/kgapi.h"
#include "platform/nls/ldi.h"

#pragma weak dbgpmPurgeSvcCb
#pragma weak dbgrim_purge_incident
#pragma weak dbgrim_remove_incdir
#pragma weak dbghmo_purge_hm_schema

namespace {

// Deletes expired diagnostic data of the current home, service by service. dbgruppm_purge_main
// reads the control row, derives two expiry times from one reading of the clock and walks
// dbgrupsvt, handing the same dbgrup_purge_ctx to the callback of each enabled row. The file
// callback queries DIR_EXT, dbgruppxf_cbf compares each row's modification time, and
// dbgruppdo_purge_dirobj picks the removal rule. Callbacks depend on pc->svc and the expiry times,
// which are set before the call. The purge time goes to the control row after the loop, so a
// service that fails leaves the old stamp in place.
constexpr uint32_t kCtlRid = 0;
constexpr uint32_t kDirExtRid = 52;
constexpr uint32_t kCtlPred = 8;
constexpr uint16_t kFidAuto = 4, kFidManual = 5, kFidShort = 1, kFidLong = 2, kFidHvdid = 0;
constexpr uint32_t kSvcTrace = 1, kSvcSweep = 10, kSvcCdump = 12;
// The kRow values are matched against the id column of dbgrupsvt, the kSvc values above against
// its svcid column. Rows 1 and 8 share svcid 1, so the row id is what tells trace files from cdmp
// directories.
constexpr uint32_t kRowTrace = 1, kRowCdmp = 8;
constexpr uint32_t kExtTrc = 1, kExtTrm = 2;
constexpr uint32_t kTypeDir = 1;
constexpr int32_t kTextType = 9, kTimeType = 8;

const dbgripfi &ctl_field(uint16_t fid) { return dbgriprit[kCtlRid].fifp[fid]; }
const dbgripfi &dir_field(uint16_t fid) { return dbgriprit[kDirExtRid].fifp[fid]; }

// Copied with memcpy because an offset inside a record need not be aligned for the type.
uint32_t u32_at(const void *rec, uint16_t off) {
  uint32_t v;
  memcpy(&v, static_cast<const uint8_t *>(rec) + off, 4);
  return v;
}
uint16_t u16_at(const void *rec, uint16_t off) {
  uint16_t v;
  memcpy(&v, static_cast<const uint8_t *>(rec) + off, 2);
  return v;
}
// A text field of a DIR_EXT row, terminated within its size.
const char *dir_text(const void *row, uint16_t fid, char *buf) {
  // buf must hold the field's full size: the length stored at loff is cut to size - 1, which
  // leaves the last byte for the terminator.
  const dbgripfi &f = dir_field(fid);
  uint16_t n = u16_at(row, f.loff);
  if (n >= f.size) n = uint16_t(f.size - 1);
  memcpy(buf, static_cast<const uint8_t *>(row) + f.foff, n);
  buf[n] = '\0';
  return buf;
}

// Patterns are LIKE patterns whose "_" means itself.
void escape_pattern(const char *pat, char *out, size_t size) {
  size_t o = 0;
  // The test o + 2 < size keeps room for an escaped pair and the terminator; a longer pattern is
  // cut. "cdmp_%" becomes "cdmp\_%", so the underscore matches itself while the percent sign stays
  // a wildcard.
  for (const char *p = pat; *p && o + 2 < size; ++p) {
    if (*p == '_' || *p == '\\') out[o++] = '\\';
    out[o++] = *p;
  }
  out[o] = '\0';
}

// The directory dir opened below the current home, when it lies inside
// the home (by real path) and name is one plain component. The home is
// opened by its real path; the directories below it one at a time without
// following a link, so a directory swapped for a link after the check is
// refused rather than followed. The path of name for messages goes to out.
// The directory's descriptor, or -1.
int open_in_home(dbgc *ctx, const char *dir, const char *name, char *out, size_t size) {
  // Both paths are resolved before they are compared, so ".." parts and links in dir cannot make a
  // place outside the home look like one inside it.
  hvdhome *home = dbgr_cur_home(ctx);
  if (!home || !*name || strchr(name, '/') || !strcmp(name, ".") || !strcmp(name, "..")) return -1;
  char rdir[PATH_MAX], rhome[PATH_MAX];
  if (!realpath(dir, rdir) || !realpath(home->homedir, rhome)) return -1;
  size_t hl = strlen(rhome);
  // The character after the prefix must end the component: with the home /d/h, the directory /d/h2
  // shares the prefix but is refused, while /d/h and /d/h/trace pass.
  if (strncmp(rdir, rhome, hl) != 0 || (rdir[hl] != '/' && rdir[hl] != '\0')) return -1;
  if (size_t(snprintf(out, size, "%s/%s", rdir, name)) >= size) return -1;
  int hfd = open(rhome, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (hfd < 0) return -1;
  // rel is the path of name below the home; the walk stops at its last
  // directory.
  const char *rel = out + hl + 1;
  const char *last = nullptr;
  int dfd = dbgr_walk_below(hfd, rel, &last);
  // The walk must end at exactly the name that was checked; otherwise the descriptor would belong
  // to a different directory than the one the caller is about to remove from.
  if (dfd >= 0 && strcmp(last, name) != 0) {
    close(dfd);
    return -1;
  }
  return dfd;
}

// Reports dir and name as they were given, since open_in_home may have failed before it wrote a
// resolved path.
[[noreturn]] void refuse(dbgc *ctx, const char *dir, const char *name) {
  char path[DBGRF_PFNAME_LEN + 1];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  kgesec2(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_REMOVE, KGE_STR(path), KGE_NUM(0));
}

// The file is removed by name relative to the checked descriptor, not by its path, so a change to
// the path after the check has no effect on where the removal happens.
void remove_path_file(dbgc *ctx, const char *dir, const char *name) {
  char path[DBGRF_PFNAME_LEN + 1];
  int dfd = open_in_home(ctx, dir, name, path, sizeof path);
  if (dfd < 0) refuse(ctx, dir, name);
  slerc rec;
  int rc = dbgr_remove_file_at(&rec, dfd, name, DBGRF_RM_NOFILE_OK);
  // Closed before the result is looked at, because raising the error does not return here and
  // would leak the descriptor.
  close(dfd);
  if (rc == 1) {
    kgersc(ctx->gp, &rec);
    kgesec2(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_REMOVE, KGE_STR(path), KGE_NUM(0));
  }
}

// Follows the same steps as remove_path_file, but works recursively and takes every non-zero
// result as a failure.
void remove_path_dir(dbgc *ctx, const char *dir, const char *name) {
  char path[DBGRF_PFNAME_LEN + 1];
  int dfd = open_in_home(ctx, dir, name, path, sizeof path);
  if (dfd < 0) refuse(ctx, dir, name);
  slerc rec;
  int rc = dbgr_rmdir_at(&rec, dfd, name, DBGRF_RD_RECURSIVE | DBGRF_RD_NOSTART_OK);
  close(dfd);
  if (rc) {
    kgersc(ctx->gp, &rec);
    kgesec1(ctx->gp, dbgc_fac(ctx), DBGRF_ERR_RMDIR, KGE_STR(path));
  }
}

// An entry by its type: a directory recursively, anything else as a file.
void remove_entry(dbgc *ctx, const void *row, const char *name) {
  char dir[DBGRX_LROOT_BUF];
  dir_text(row, DBGRX_DE_PPATH, dir);
  if (u32_at(row, dir_field(DBGRX_DE_TYPE).foff) == kTypeDir) remove_path_dir(ctx, dir, name);
  else remove_path_file(ctx, dir, name);
}

// State of one file purge, shared between the query and its row callback: the iterator fills row,
// and dbgruppxf_cbf reads it there and compares it with exp.
struct FilePurge {
  dbgrup_purge_ctx *pc;
  ldidate exp;
  uint8_t row[DBGRIP_MAX_RECORD];
};

// The control row of the home: canned predicate 8 with the home's id.
static_assert(DBGRUP_CTL_SIZE == sizeof(dbgrupctl_rec), "the purge reads the control row whole");

// The caller supplies hvdid because its address is bound into the predicate and has to outlive
// this function. Without a current home the id is 0.
void ctl_pred(dbgc *ctx, dbgrippred *pred, uint32_t *hvdid) {
  hvdhome *home = dbgr_cur_home(ctx);
  *hvdid = home ? home->hvdid : 0;
  dbgrippredi_init_pred_2(pred, kCtlPred, nullptr);
  dbgrippred_add_bind(ctx, pred, hvdid, 4, DBGRM_T_UB4, 1);
}

}  // namespace

extern "C" {

// Loops over the table stop at the DBGRUP_SVC_END row, so that row must stay last. Rows run in
// table order, and their ids are tested in dbgruppzrvo_purge_zrvobj. The callback of row 6 is a
// weak symbol and may be null, so cbf has to be tested before a call.
const dbgrup_svcdef dbgrupsvt[DBGRUP_SVC_COUNT + 1] = {
    {0, "Incident Schema", "incident", 3, 0, DBGRUP_POL_LONG, DBGRUP_FAT_STREAM, "<HVD_HOME>/incident", "%",
     dbgrupipscb_inc_pgsvc_cbf},
    {1, "ZRV Files", "trace", 1, 0, DBGRUP_POL_SHORT, DBGRUP_FAT_STREAM, "<HVD_HOME>/trace", "%trc",
     dbgrupfpsvcb_file_pgsvc_cbf},
    {2, "Cdump Files", "cdump", 12, 0, DBGRUP_POL_SHORT, DBGRUP_FAT_STREAM, "<HVD_HOME>/cdump", "cor%",
     dbgrupfpsvcb_file_pgsvc_cbf},
    {3, "Alert Log", "alert", 2, 0, DBGRUP_POL_LONG, DBGRUP_FAT_STREAM, "<HVD_HOME>/alert", "log_%",
     dbgrupfpsvcb_file_pgsvc_cbf},
    {4, "Staging files", "stage", 13, 0, DBGRUP_POL_LONG, DBGRUP_FAT_STREAM, "<HVD_HOME>/stage", "stg_%.stg",
     dbgrupfpsvcb_file_pgsvc_cbf},
    {5, "Sweep files", "sweep", 10, 0, DBGRUP_POL_LONG, DBGRUP_FAT_STREAM, "<HVD_HOME>/sweep", "sweep_%.swp",
     dbgrupfpsvcb_file_pgsvc_cbf},
    {6, "ZMW Schema", "incpkg", 7, 0, DBGRUP_POL_SHORT, DBGRUP_FAT_STREAM, "<HVD_HOME>/incpkg", "%",
     dbgpmPurgeSvcCb},
    {7, "Health Monitor Schema", "hm", 5, 0, DBGRUP_POL_LONG, DBGRUP_FAT_STREAM, "<HVD_HOME>/hm", "%.hm",
     dbgrupipscb_hm_pgsvc_cbf},
    {8, "ZRV CDMP directories", "zrvcdmp", 1, 0, DBGRUP_POL_SHORT, DBGRUP_FAT_STREAM, "<HVD_HOME>/trace",
     "cdmp_%", dbgrupfpsvcb_file_pgsvc_cbf},
    {DBGRUP_SVC_END, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr},
};

// Rows without a callback are not found by keyword. The answer for no match, DBGRUP_SVC_END, is
// also the value that makes dbgruppm_purge_main run every service, so a caller has to test it
// before passing it on.
uint16_t dbgrupgetsvid(dbgc *, const char *keyword) {
  if (!keyword) return DBGRUP_SVC_END;
  for (const dbgrup_svcdef *s = dbgrupsvt; s->id != DBGRUP_SVC_END; ++s)
    if (s->cbf && dbgrip_caseinc_namecmp(s->keyword, keyword)) return uint16_t(s->id);
  return DBGRUP_SVC_END;
}

// Goes through the library's number format: the 4-byte unsigned value becomes a number first, and
// that number is read as an interval counted in unit.
int dbgrupn2i_num_to_interval(dbgc *ctx, const uint32_t *num, ldiinter *out, int32_t unit) {
  return dbgr_framed(ctx, [&] {
    uint8_t n[LNX_MAX];
    size_t nl = sizeof n;
    int32_t rc = lnxmin(num, 4, LNX_UNSIGNED, n, &nl);
    if (!rc) rc = LdiInterFromNumber(n, nl, out, unit);
    if (rc) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrupu2i_1: conversion to LdiInterval failed", 1, KGE_NUM(uint32_t(rc)));
    return 1;
  });
}

// Subtracts the age from ref. An age of 0 gives ref itself, so everything older than that moment
// counts as expired.
int dbgrupcxa_comp_expire_age(dbgc *ctx, uint64_t minutes, const ldidate *ref, ldidate *out) {
  return dbgr_framed(ctx, [&] {
    uint8_t n[LNX_MAX];
    size_t nl = sizeof n;
    ldiinter iv{};
    int32_t rc = lnxmin(&minutes, 8, LNX_UNSIGNED, n, &nl);
    if (!rc) rc = LdiInterFromNumber(n, nl, &iv, LDIU_MINUTE);
    if (!rc) rc = LdiDateInterSubtractTZ(static_cast<lxglo *>(ctx->nls.glo), static_cast<lxlhd *>(ctx->nls.lxhnd), ref,
                                         &iv, out);
    if (rc) {
      // An age beyond what a date holds expires nothing: the expiry is
      // the earliest instant there is.
      if (LdiDateConstructN(out, 1, 1, 1, 0, 0, 0, 0, nullptr, LDI_TSTZ))
        kgesin(ctx->gp, dbgc_fac(ctx), "dbgrupcxa_1: time-subtract failed", 1, KGE_NUM(uint32_t(rc)));
    }
    return 1;
  });
}

int dbgrupgxa_get_expage(dbgc *ctx, dbgrup_purge_ctx *pc, ldidate *out) {
  return dbgr_framed(ctx, [&] {
    // With no current service the policy becomes 0xFFFFFFFF, which matches neither kind and ends
    // in the error below. This therefore works only while dbgruppm_purge_main has a row in
    // pc->svc.
    uint32_t pol = pc->svc ? pc->svc->policy : 0xFFFFFFFFu;
    if (pol == DBGRUP_POL_SHORT) *out = pc->short_exp;
    else if (pol == DBGRUP_POL_LONG) *out = pc->long_exp;
    else kgesin(ctx->gp, dbgc_fac(ctx), "dbgrupgxa_1: Invalid Purging policy type", 1, KGE_NUM(pol));
    return 1;
  });
}

int dbgruprmf_remove_file(dbgc *ctx, const void *row, const char *name, uint32_t fat) {
  return dbgr_framed(ctx, [&] {
    // Both access types are removed in the same way; the test rejects a table row with any other
    // value before a file is touched.
    if (fat != DBGRUP_FAT_STREAM && fat != DBGRUP_FAT_BLOCK)
      kgesin(ctx->gp, dbgc_fac(ctx), "dbgruprmf_1: unsupported file access type", 1, KGE_NUM(fat));
    char dir[DBGRX_LROOT_BUF];
    remove_path_file(ctx, dir_text(row, DBGRX_DE_PPATH, dir), name);
    return 1;
  });
}

int dbgruppzrvo_purge_zrvobj(dbgc *ctx, const dbgrup_svcdef *svc, const void *row) {
  return dbgr_framed(ctx, [&] {
    char name[DBGRX_LROOT_BUF];
    dir_text(row, DBGRX_DE_PNAME, name);
    if (svc->id == kRowTrace) {
      char base[DBGRX_LROOT_BUF];
      // The row's pattern "%trc" does not list the companion file with the kExtTrm extension, so
      // it has to go together with its trace file. It goes first: if its removal fails, the trace
      // file is still there for a later purge to find both again.
      if (sdbgrfrf_remove_fileext(ctx, name, kExtTrc, base, sizeof base)) {
        char trm[DBGRX_LROOT_BUF];
        sdbgrfaf_append_fileext(ctx, trm, sizeof trm, base, 0, kExtTrm);
        if (!dbgruprmf_remove_file(ctx, row, trm, svc->fat)) kgerse(ctx->gp);
      }
      remove_entry(ctx, row, name);
    } else if (svc->id == kRowCdmp) {
      remove_entry(ctx, row, name);
    } else {
      kgesin(ctx->gp, dbgc_fac(ctx), "dbgruppzrvo_1", 1, KGE_NUM(svc->id));
    }
    return 1;
  });
}

int dbgruppdo_purge_dirobj(dbgc *ctx, const dbgrup_svcdef *svc, const void *row) {
  return dbgr_framed(ctx, [&] {
    char name[DBGRX_LROOT_BUF];
    dir_text(row, DBGRX_DE_PNAME, name);
    // Chosen by svcid, not by row id, so both trace rows arrive at kSvcTrace and are told apart in
    // dbgruppzrvo_purge_zrvobj.
    switch (svc->svcid) {
      case kSvcCdump:
        remove_entry(ctx, row, name);
        break;
      case kSvcSweep: {
        unsigned id = 0;
        char tail = 0;
        // "sweep_12.swp" yields id 12 and tail 'p', two conversions. A name that does not parse
        // names no incident, and just the entry is removed.
        if (sscanf(name, "sweep_%u.sw%c", &id, &tail) == 2 && tail == 'p') {
          // Without the incident layer the directory cannot go: the file
          // stays for a later purge.
          if (!dbgrim_remove_incdir) break;
          // The incident directory goes before the sweep file, since the file name holds the
          // incident id. Should this fail, the file remains and a later purge can try again.
          if (!dbgrim_remove_incdir(ctx, id, 0)) kgerse(ctx->gp);
        }
        remove_entry(ctx, row, name);
        break;
      }
      case kSvcTrace:
        if (!dbgruppzrvo_purge_zrvobj(ctx, svc, row)) kgerse(ctx->gp);
        break;
      default:
        remove_entry(ctx, row, name);
        break;
    }
    return 1;
  });
}

// Called by the iterator for each DIR_EXT row and once more at the end of data, when fp->row holds
// no new row. An error raised here ends the whole file purge.
uint32_t dbgruppxf_cbf(dbgc *ctx, dbgripitcx *itcx, void *arg) {
  auto *fp = static_cast<FilePurge *>(arg);
  if (itcx->flags & DBGRIPIT_EOD) return 1;
  const dbgripfi &mf = dir_field(DBGRX_DE_MTIME);
  // A length of 0 means that the entry has no modification time. Its age is unknown, so it is
  // kept.
  if (!u16_at(fp->row, mf.loff)) return 0;
  ldidate m;
  memcpy(&m, fp->row + mf.foff, sizeof m);
  int32_t order = 0;
  if (LdiDateCompare(&m, &fp->exp, &order)) kgesin(ctx->gp, dbgc_fac(ctx), "dbgruppxf_2: Compare failed", 0);
  // Strictly earlier than the expiry: an entry modified at exactly that instant stays.
  if (order < 0 && !dbgruppdo_purge_dirobj(ctx, fp->pc->svc, fp->row)) kgerse(ctx->gp);
  return 0;
}

int dbgruppxf_purge_expired_files(dbgc *ctx, dbgrup_purge_ctx *pc) {
  kgsmp *gp = ctx->gp;
  // Both blocks are freed after dbgc_protect has returned, on success and on error alike. Code
  // inside the protected body must leave by return or by raising, so that the two frees are
  // reached.
  auto *fp = static_cast<FilePurge *>(kghalf(gp, ctx->heap, sizeof(FilePurge), 1, 0, "dbgruppxf"));
  auto *pred = static_cast<dbgrippred *>(kghalf(gp, ctx->heap, sizeof(dbgrippred), 1, 0, "dbgruppxf pred"));
  int err = dbgc_protect(ctx, [&] {
    fp->pc = pc;
    if (!dbgrupgxa_get_expage(ctx, pc, &fp->exp)) kgerse(gp);
    char pat[2 * DBGRX_LNAME_MAX + 2];
    escape_pattern(pc->svc->pattern, pat, sizeof pat);
    // The condition level = 0 restricts the purge to entries directly in the service's directory
    // and also limits the depth of the directory walk. Files in subdirectories go when the
    // subdirectory itself is an expired entry.
    dbgrippredi_init_pred_2(pred, DBGRIP_NOPRED,
                            "root_dir = logical_path(:1) and level = 0 and logical_filename like logical_file(:2)");
    dbgrippred_add_bind(ctx, pred, const_cast<char *>(pc->svc->dir), uint16_t(strlen(pc->svc->dir)), kTextType, 1);
    dbgrippred_add_bind(ctx, pred, pat, uint16_t(strlen(pat)), kTextType, 2);
    pred->options |= DBGRIP_PO_ROWCB;
    if (!dbgripritc_rltniter_wcbf(ctx, kDirExtRid, nullptr, DBGRIP_ACT_READ, DBGRIP_MODE_READ, fp->row, pred,
                                  dbgruppxf_cbf, fp))
      kgerse(gp);
  });
  kghfrf(gp, ctx->heap, pred, "dbgruppxf pred");
  kghfrf(gp, ctx->heap, fp, "dbgruppxf");
  return err ? 0 : 1;
}

// A failure leaves as a raised error, not as 0, so the answer is 1 whenever this returns.
int dbgrupfpsvcb_file_pgsvc_cbf(dbgc *ctx, dbgrup_purge_ctx *pc) {
  if (!dbgruppxf_purge_expired_files(ctx, pc)) kgerse(ctx->gp);
  return 1;
}

int dbgrupipscb_inc_pgsvc_cbf(dbgc *ctx, dbgrup_purge_ctx *pc) {
  // Without the incident layer there are no incidents of its to purge.
  if (!dbgrim_purge_incident) return 1;
  kgsmp *gp = ctx->gp;
  auto *pred = static_cast<dbgrippred *>(kghalf(gp, ctx->heap, sizeof(dbgrippred), 1, 0, "dbgrupipscb pred"));
  ldidate exp{};
  int err = dbgc_protect(ctx, [&] {
    if (!dbgrupgxa_get_expage(ctx, pc, &exp)) kgerse(gp);
    // Incidents with status 3 are left out whatever their age; the others qualify when they were
    // created before the expiry time.
    dbgrippredi_init_pred_2(pred, DBGRIP_NOPRED, "status != 3 and create_time < :1");
    dbgrippred_add_bind(ctx, pred, &exp, uint16_t(sizeof exp), kTimeType, 1);
    if (!dbgrim_purge_incident(ctx, pred)) kgerse(gp);
  });
  // Freed before the error is raised again, which would otherwise skip it.
  kghfrf(gp, ctx->heap, pred, "dbgrupipscb pred");
  if (err) kgerse(gp);
  return 1;
}

int dbgrupipscb_hm_pgsvc_cbf(dbgc *ctx, dbgrup_purge_ctx *pc) {
  // The health-check files go with the runs, or not at all.
  if (!dbghmo_purge_hm_schema) return 1;
  // Files go before the schema rows, and both use the expiry of the same policy, so the two steps
  // agree on what is old. An error in the file step leaves the schema untouched.
  if (!dbgruppxf_purge_expired_files(ctx, pc)) kgerse(ctx->gp);
  ldidate exp{};
  if (!dbgrupgxa_get_expage(ctx, pc, &exp)) kgerse(ctx->gp);
  if (!dbghmo_purge_hm_schema(ctx, &exp, pc->automatic)) kgerse(ctx->gp);
  return 1;
}

// A manual purge with age -1 uses the policies, and an age of 0 or more is a number of minutes
// applied to both policies. An automatic purge ignores age. svcid is compared with the id column
// of dbgrupsvt, not with its svcid column, and DBGRUP_SVC_END selects all rows.
int dbgruppm_purge_main(dbgc *ctx, uint32_t automatic, int32_t age, uint32_t svcid) {
  kgsmp *gp = ctx->gp;
  auto *pc = static_cast<dbgrup_purge_ctx *>(kghalf(gp, ctx->heap, sizeof(dbgrup_purge_ctx), 1, 0, "dbgrup_purge_ctx"));
  auto *pred = static_cast<dbgrippred *>(kghalf(gp, ctx->heap, sizeof(dbgrippred), 1, 0, "dbgruppm pred"));
  int err = dbgc_protect(ctx, [&] {
    if (!automatic && age < -1) kgesin(gp, dbgc_fac(ctx), "dbgruppm_2: age below -1", 1, KGE_NUM(uint32_t(age)));
    pc->automatic = automatic;
    // Without a control row there are no policies to go by: the body ends with no error, nothing
    // is purged or stamped, and the answer is still 1.
    if (!dbgruprac_read_hvdctl(ctx, reinterpret_cast<dbgrupctl_rec *>(pc->ctl))) return;
    // The date arithmetic in dbgrupcxa_comp_expire_age uses ctx->nls, so it must be set up before
    // the expiry times are computed.
    if (!ctx->nls.glo) dbgfdin_diagctx_init_nls(ctx);
    if (int32_t rc = sLdiGetDate(&pc->now, LDI_TSTZ, 0, 0))
      kgesin(gp, dbgc_fac(ctx), "dbgruppm_1: current time", 1, KGE_NUM(uint32_t(rc)));
    uint64_t smin, lmin;
    if (automatic || age == -1) {
      // The control row's values are multiplied by 60 to get minutes: 720 becomes 43200. Widening
      // to 64 bits first keeps a large 32-bit value from overflowing.
      smin = uint64_t(u32_at(pc->ctl, ctl_field(kFidShort).foff)) * 60;
      lmin = uint64_t(u32_at(pc->ctl, ctl_field(kFidLong).foff)) * 60;
    } else {
      smin = lmin = uint64_t(uint32_t(age));
    }
    if (!dbgrupcxa_comp_expire_age(ctx, smin, &pc->now, &pc->short_exp) ||
        !dbgrupcxa_comp_expire_age(ctx, lmin, &pc->now, &pc->long_exp))
      kgerse(gp);
    for (const dbgrup_svcdef *s = dbgrupsvt; s->id != DBGRUP_SVC_END; ++s) {
      // A row is passed over when its layer is absent, when another service was asked for, or when
      // its service is disabled. None of these counts as an error.
      if (!s->cbf || (svcid != DBGRUP_SVC_END && svcid != s->id) || !dbgrise_is_svc_enabled(ctx, s->svcid)) continue;
      pc->svc = s;
      // The first failing service ends the purge: later rows do not run, and the stamp below is
      // not written.
      if (!s->cbf(ctx, pc)) kgerse(gp);
    }
    pc->svc = nullptr;
    // The stamp: only the purge time of this kind of purge changes.
    uint32_t hvdid = 0;
    ctl_pred(ctx, pred, &hvdid);
    const dbgripfi &tf = ctl_field(automatic ? kFidAuto : kFidManual);
    // The value and its length are both set, since the record keeps the length apart at loff. The
    // time is pc->now, the instant the expiry times were computed from, not the end of the purge.
    memcpy(pc->ctl + tf.foff, &pc->now, sizeof pc->now);
    uint16_t len = uint16_t(sizeof pc->now);
    memcpy(pc->ctl + tf.loff, &len, 2);
    // One bit per field number selects the columns to update: number 4 sets bit 4 of byte 0
    // (0x10), number 5 sets bit 5 (0x20).
    pred->updset[tf.fid / 8] |= uint8_t(1u << (tf.fid % 8));
    pred->updsrc = pc->ctl;
    // Rows are fetched into a record of their own; the set field comes from
    // the control row as read.
    uint8_t row[DBGRUP_CTL_SIZE];
    if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_UPDATE, kCtlRid, row, pred, nullptr, nullptr)) kgerse(gp);
  });
  kghfrf(gp, ctx->heap, pred, "dbgruppm pred");
  kghfrf(gp, ctx->heap, pc, "dbgrup_purge_ctx");
  return err ? 0 : 1;
}


}  // extern "C"
