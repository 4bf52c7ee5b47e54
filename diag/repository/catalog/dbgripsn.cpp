// The staging name table and what is done with it: names made from an
// object id (cut to the id range) and the staged file type's prefix, moves
// to the next state by rename (or aside under an "_err" name), and a name
// found in a staging directory read back into state, file type and id.
#include "diag/repository/catalog/dbgripsn.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/catalog/dbgripsti.h"
#include "osd/skgapi.h"

namespace {

using dbgcfr::gp;

const dbgripsnsd &row(dbgc *ctx, uint32_t typ, const char *tag) {
  // The end row passes and is refused by its kind.
  if (typ > DBGRIPSN_COUNT)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgrisnscv: illegal Name Type", 2, KGE_STR(tag),
           KGE_NUM(typ));
  return dbgripsnsdft[typ];
}

// A name of the table's shapes, "<text>%u" (prefix null) or "<text>%u_%s",
// made as snprintf(out, DBGRIPSN_NAME_BUF, fmt, ...) makes it; false for
// another shape, left to snprintf.
bool quick_name(char *out, const char *fmt, uint32_t id, const char *prefix) {
  const char *pct = strchr(fmt, '%');
  if (!pct || pct[1] != 'u') return false;
  bool tail = strcmp(pct + 2, "_%s") == 0;
  if ((!tail && pct[2]) || tail != (prefix != nullptr)) return false;
  size_t lit = size_t(pct - fmt);
  if (lit >= DBGRIPSN_NAME_BUF) return false;
  char t[2 * DBGRIPSN_NAME_BUF + 12];
  memcpy(t, fmt, lit);
  size_t n = lit + skgodec(t + lit, id);
  if (tail) {
    t[n++] = '_';
    size_t pl = strnlen(prefix, DBGRIPSN_NAME_BUF);
    memcpy(t + n, prefix, pl);
    n += pl;
  }
  if (n > DBGRIPSN_NAME_BUF - 1) n = DBGRIPSN_NAME_BUF - 1;
  memcpy(out, t, n);
  out[n] = '\0';
  return true;
}

void gen_name(dbgc *ctx, char *buf, uint32_t typ, uint32_t fid, uint64_t oid, int setaside) {
  const dbgripsnsd &r = row(ctx, typ, "dbgripsnsgfn_1");
  uint32_t id = dbgrip_ub8name_toub4(oid);
  char name[DBGRIPSN_NAME_BUF];
  char *out = setaside ? name : buf;
  if (r.kind == DBGRIPSN_KIND_ID) {
    if (!quick_name(out, r.fmt, id, nullptr)) snprintf(out, DBGRIPSN_NAME_BUF, r.fmt, id);
  } else if (r.kind == DBGRIPSN_KIND_PREFIX) {
    const stfilmd *f = dbgripgsoma_get_stobmd_addr(ctx, fid, 0);
    const char *prefix = f->prefix ? f->prefix : "";
    if (!quick_name(out, r.fmt, id, prefix)) snprintf(out, DBGRIPSN_NAME_BUF, r.fmt, id, prefix);
  } else {
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgripsnsgfn_1: invalid Format type", 1, KGE_NUM(r.kind));
  }
  if (setaside) snprintf(buf, DBGRIPSN_NAME_BUF, "%.59s_err", name);
}

uint64_t oid_of(uint32_t lo, uint32_t hi) { return uint64_t(hi) << 32 | lo; }

// Syncs the directory of fl, so that a rename in it outlives a power cut.
// A directory that is gone holds nothing to keep.
void sync_dir(dbgc *ctx, const fileloc *fl, char *dir, size_t size) {
  if (!dbgrfgpp_get_pathinfo_pathname(ctx, &fl->path, dir, size, DBGRF_FORM_PHYS, 0, 0))
    kgerse(gp(ctx));
  int e = sskgfr_fsync_dir(dir);
  if (e == 0 || e == ENOENT) return;
  slerc rec;
  dbgr_rec(&rec, DBGRF_ERR_OSMOVE, e, 4);
  kgersc(gp(ctx), &rec);
  kgesec0(gp(ctx), dbgc_fac(ctx), DBGRF_ERR_MOVE);
}

}  // namespace

extern "C" {

const dbgripsnsd dbgripsnsdft[DBGRIPSN_COUNT + 1] = {
    {0, "stage_inflight", "Staging file - inflight object", "stgx_%u_%s", 0, DBGR_SVC_SWEEP, 0},
    {1, "stage_first_sweep", "Staging file - ready for first sweep", "stg1_%u_%s", 0,
     DBGR_SVC_SWEEP, 0},
    {2, "stage_sweepable", "Staging file - ready for actual sweeping", "stg2_%u_%s", 0,
     DBGR_SVC_SWEEP, 0},
    {3, "stage_archive", "Staging file - archived", "stg3_%u_%s", 0, DBGR_SVC_STAGE, 0},
    {4, "stage_old_style", "Staging file - old (non-portable) style", "stg_%u", 1, DBGR_SVC_STAGE,
     0},
    {5, "sweep_old_style", "Sweep file - old (non-portable) style", "sweep_%u", 1, DBGR_SVC_SWEEP,
     0},
    {DBGRIPSN_END, nullptr, nullptr, nullptr, 0xFFFFFFFFu, 0, 0},
};

uint32_t dbgrip_ub8name_toub4(uint64_t id) { return uint32_t(id % DBGRIPSN_ID_MODULUS); }

const stfilmd *dbgripgsoma_get_stobmd_addr(dbgc *ctx, uint32_t fid, int allownone) {
  if (fid < DBGRIPST_NFILT) return &dbgripstfilt[fid];
  if (allownone && fid == DBGRIPST_NONE) return nullptr;
  kgesin(gp(ctx), dbgc_fac(ctx), "dbgripgsoma_1: invalid Ftyp", 1, KGE_NUM(fid));
}

uint32_t dbgripsnsft_find_snstype(dbgc *, const char *name) {
  if (!name) return DBGRIPSN_END;
  for (const dbgripsnsd *r = dbgripsnsdft; r->typ != DBGRIPSN_END; ++r)
    if (strcasecmp(r->name, name) == 0) return r->typ;
  return DBGRIPSN_END;
}

void dbgripsnsgfn1_gen_fname_1(dbgc *ctx, char *buf, uint32_t typ, uint32_t fid, uint32_t oid_lo,
                               uint32_t oid_hi, int setaside) {
  gen_name(ctx, buf, typ, fid, oid_of(oid_lo, oid_hi), setaside);
}

void dbgripsnsgfl_gen_floc(dbgc *ctx, fileloc *fl, uint32_t typ, uint32_t fid, uint32_t oid_lo,
                           uint32_t oid_hi, int setaside) {
  char name[DBGRIPSN_NAME_BUF];
  gen_name(ctx, name, typ, fid, oid_of(oid_lo, oid_hi), setaside);
  memset(fl, 0, sizeof *fl);
  if (!dbgrfsfln_set_fileloc_namesvcalt(ctx, fl, int32_t(dbgripsnsdft[typ].svc), name, nullptr))
    kgerse(gp(ctx));
}

void dbgripgsfn_gen_osty_sweep_fname(dbgc *ctx, char *buf, uint32_t oid_lo, uint32_t oid_hi) {
  gen_name(ctx, buf, DBGRIPSN_OLD_SWEEP, DBGRIPST_NONE, oid_of(oid_lo, oid_hi), 0);
}

void dbgripsnsrf_relocate_stgfile(dbgc *ctx, uint32_t from, uint32_t to, uint32_t fid,
                                  uint32_t oid_lo, uint32_t oid_hi, int setaside) {
  fileloc src, dst;
  dbgripsnsgfl_gen_floc(ctx, &src, from, fid, oid_lo, oid_hi, 0);
  if (setaside)
    dbgripsnsgfl_gen_floc(ctx, &dst, from, fid, oid_lo, oid_hi, 1);
  else
    dbgripsnsgfl_gen_floc(ctx, &dst, to, fid, oid_lo, oid_hi, 0);
  // The document's bytes reach the disk before its new name does: else a
  // power cut can leave the new name on a short or empty file. A document
  // past its in-flight name got there synced (by this move, or synced as
  // an unpack landed it) and is only read since, so only names move then.
  bool durable = from == DBGRIPSN_FIRST_SWEEP || from == DBGRIPSN_SWEEPABLE || from == DBGRIPSN_ARCHIVE;
  if (!durable && !dbgrfsyfl_sync_fileloc(ctx, &src, 0, 1)) kgesec0(gp(ctx), dbgc_fac(ctx), DBGRF_ERR_MOVE);
  if (!dbgrfmf_move_file0(ctx, &src, &dst, DBGRF_MV_NOSRC_OK | DBGRF_MV_REPLACE)) kgerse(gp(ctx));
  // Both directories' entries reach the disk before the move counts as
  // done: otherwise a power cut can bring a swept document back.
  char ddir[DBGRF_PATH_BUF], sdir[DBGRF_PATH_BUF];
  sync_dir(ctx, &dst, ddir, sizeof ddir);
  if (!dbgrfgpp_get_pathinfo_pathname(ctx, &src.path, sdir, sizeof sdir, DBGRF_FORM_PHYS, 0, 0))
    kgerse(gp(ctx));
  if (strcmp(sdir, ddir) != 0) sync_dir(ctx, &src, sdir, sizeof sdir);
}

int dbgripcsfx_check_stgf_exist(dbgc *ctx, uint32_t typ, uint32_t fid, uint32_t oid_lo,
                                uint32_t oid_hi, int setaside) {
  fileloc fl;
  dbgripsnsgfl_gen_floc(ctx, &fl, typ, fid, oid_lo, oid_hi, setaside);
  return dbgrfcfe_check_file_existence(ctx, &fl, DBGRF_ACC_READ) ? 1 : 0;
}

void dbgriprstgf_remove_stgfile(dbgc *ctx, uint32_t typ, uint32_t fid, uint32_t oid_lo,
                                uint32_t oid_hi) {
  fileloc fl;
  dbgripsnsgfl_gen_floc(ctx, &fl, typ, fid, oid_lo, oid_hi, 0);
  if (!dbgrfrmfi_remove_file_i(ctx, &fl, 0, DBGRF_RM_NOFILE_OK, "dbgriprstgf_remove_stgfile"))
    kgerse(gp(ctx));
}

}  // extern "C"

void dbgripst::remove_synced(dbgc *ctx, uint32_t typ, uint32_t fid, uint32_t lo, uint32_t hi) {
  dbgriprstgf_remove_stgfile(ctx, typ, fid, lo, hi);
  fileloc fl;
  dbgripsnsgfl_gen_floc(ctx, &fl, typ, fid, lo, hi, 0);
  char dir[DBGRF_PATH_BUF];
  sync_dir(ctx, &fl, dir, sizeof dir);
}

extern "C" {

uint32_t dbgripsnsfst_find_snstype(dbgc *, const char *fname) {
  if (!fname) return DBGRIPSN_END;
  for (const dbgripsnsd *r = dbgripsnsdft; r->typ != DBGRIPSN_END; ++r)
    if (strncmp(r->fmt, fname, 4) == 0) return r->typ;
  return DBGRIPSN_END;
}

uint32_t dbgripstfpx_find_ftypfx(dbgc *, const char *prefix) {
  if (!prefix) return DBGRIPST_NONE;
  size_t len = strnlen(prefix, DBGRIPSN_NAME_BUF);
  for (const stfilmd *f = dbgripstfilt; f->fid != DBGRIPST_NONE; ++f)
    if (f->prefix && strlen(f->prefix) == len && strncmp(f->prefix, prefix, 3) == 0) return f->fid;
  return DBGRIPST_NONE;
}

int dbgripgsfi_get_swpfn_info(dbgc *ctx, const char *fname, uint32_t *fid, uint64_t *oid,
                              uint32_t *typ) {
  *typ = dbgripsnsfst_find_snstype(ctx, fname);
  if (*typ == DBGRIPSN_END) return 0;
  const dbgripsnsd &r = dbgripsnsdft[*typ];
  // The name without the service's extension; every scan below stays in it.
  char ext[16];
  sdbgrfaf_append_fileext(ctx, ext, sizeof ext, "", int32_t(r.svc), 0);
  size_t len = strnlen(fname, DBGRIPSN_NAME_BUF + 5);
  size_t elen = strlen(ext);
  if (len <= elen || len - elen > DBGRIPSN_NAME_BUF || strcmp(fname + len - elen, ext) != 0)
    return 0;
  char base[DBGRIPSN_NAME_BUF + 1];
  memcpy(base, fname, len - elen);
  base[len - elen] = 0;
  unsigned int id = 0;
  if (r.kind == DBGRIPSN_KIND_ID) {
    if (sscanf(base, r.fmt, &id) != 1) return 0;
    *fid = DBGRIPST_FID_INCIDENT;
  } else {
    // "%s" with the prefix buffer's width.
    char fmt[16];
    snprintf(fmt, sizeof fmt, "%.5s%%u_%%%ds", r.fmt, DBGRIPSN_NAME_BUF);
    char prefix[DBGRIPSN_NAME_BUF + 1];
    if (sscanf(base, fmt, &id, prefix) != 2) return 0;
    *fid = dbgripstfpx_find_ftypfx(ctx, prefix);
  }
  *oid = uint64_t(id);
  return 1;
}

}  // extern "C"
