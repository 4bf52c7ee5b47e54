// Incident store: incident directories (names, creation, ids from
// names) and incident files (recorded at once, staged, or through
// REGISTER INCIDENT FILE).
#include "diag/incident/dbgrim.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrig.h"
#include "diag/incident/dbgrimi.h"
#include "diag/incident/dbgrim_up.h"
#include "diag/incident/dbgrimx.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/language/dbgvapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/upkeep/dbgru_up.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "platform/runtime/slbase.h"
#include "platform/runtime/slrt.h"

using namespace dbgrimi;

namespace {

// The directory resolved (links and ".." followed as the OS would) and
// stated under the home's own text: false when it lies outside the home.
// A tail that does not exist yet is taken lexically and may not climb.
bool in_home_dir(dbgc *ctx, const char *given, char *out, size_t size) {
  hvdhome *h = dbgr_cur_home(ctx);
  if (!h || !h->homedir[0] || !given || !given[0]) return false;
  char home[PATH_MAX];
  if (!realpath(h->homedir, home)) return false;
  std::string path = given, tail;
  char real[PATH_MAX];
  for (;;) {
    if (realpath(path.c_str(), real)) break;
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return false;
    std::string comp = path.substr(slash + 1);
    if (comp == "..") return false;
    if (!comp.empty() && comp != ".") tail = "/" + comp + tail;
    path.erase(slash);
  }
  std::string full = std::string(real) + tail;
  size_t hl = strlen(home);
  if (full.compare(0, hl, home) != 0 || (full.size() > hl && full[hl] != '/')) return false;
  std::string stated = std::string(h->homedir) + full.substr(hl);
  if (stated.size() >= size || stated.size() > DBGRF_PATH_LEN) return false;
  memcpy(out, stated.c_str(), stated.size() + 1);
  return true;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Directories and files.

void dbgrimgidn_gen_incdir_name(char *buf, uint64_t iid) {
  snprintf(buf, 32, "%s%u", "incdir_", dbgrimshortiid(iid));
}

int dbgrim_setup_incdir_name(dbgc *ctx, pathinfo *pi, uint64_t iid) {
  char name[32];
  int ok;
  if (iid == 0) {
    ok = dbgrfspsda_set_pathinfo_svctypediralt(ctx, pi, DBGR_SVC_INCIDENT, 0, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr);
  } else {
    dbgrimgidn_gen_incdir_name(name, iid);
    ok = dbgrfspsda_set_pathinfo_svctypediralt(ctx, pi, DBGR_SVC_INCIDENT, 1, name, nullptr,
                                               nullptr, nullptr, nullptr, nullptr);
  }
  if (!ok) kgerse(gp(ctx));
  return 1;
}

int dbgrimcdd_create_diagdir(dbgc *ctx, pathinfo *pi) {
  int32_t before = kgetop(gp(ctx));
  if (dbgrfcd_create_directory(ctx, pi)) return 1;
  if (kgegec(gp(ctx), 1) == DBGRF_ERR_EXISTS) {
    kge::drop_to(gp(ctx), before);
    return 1;
  }
  kgerse(gp(ctx));
}

int dbgrim_create_incdir(dbgc *ctx, pathinfo *pi, uint64_t iid) {
  return framed(ctx, [&] {
    dbgrim_setup_incdir_name(ctx, pi, iid);
    dbgrimcdd_create_diagdir(ctx, pi);
  });
}

int dbgrimgifd_get_iid_from_dirname(const char *name, uint64_t *iid) {
  unsigned int v = 0;
  if (!name || sscanf(name, "incdir_%u", &v) != 1) return 0;
  *iid = v;
  return 1;
}

uint32_t dbgrim_prep_incfile_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  auto *fr = static_cast<dbgrifr *>(cbctx);
  switch (action) {
    case DBGRIP_ACT_INSERT: {
      // The row's fixed fields; the handle itself is handed over whole.
      auto *row = static_cast<uint8_t *>(itcx->buf);
      uint16_t len = DBGRIPST_BFILE_LEN;
      memcpy(row + 0, &fr->iid, 8);
      memcpy(row + 8, &fr->ownid, 4);
      memcpy(row + 12, &fr->flags, 4);
      memcpy(row + 824, &len, 2);
      return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
    }
    case DBGRIP_ACT_UPDATE:
      return DBGRIP_CB_STOP;
    default:
      if (itcx->flags & DBGRIPIT_EOD) return DBGRIP_CB_STOP;
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrim_prep_incfile_cbf_1: unsupported DML action.", 1,
             KGE_NUM(action));
  }
}

void dbgrimafi_add_incfile_immed(dbgc *ctx, dbgrifr *fr, int upsert) {
  if (upsert) {
    // A row for this incident and file exists: nothing is written.
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIM_PRED_INCFILE, nullptr);
    dbgrippred_add_bind(ctx, &pred, &fr->iid, 8, DBGRM_T_SEQ, 1);
    // A file handle is bound whole, at its in-memory width.
    dbgrippred_add_bind(ctx, &pred, &fr->bfile, uint16_t(sizeof(filehdl)), DBGRM_T_BFILE, 2);
    uint32_t n = 0;
    if (!dbgripgrc_get_rcount(ctx, DBGRIM_RID_INCFILE, &pred, &n)) kgerse(gp(ctx));
    if (n) return;
  }
  // The row's record cannot hold the in-memory handle (it is wider than
  // the 808-byte slot): the row goes in from value arrays with the handle
  // taken whole.
  uint8_t rec[828];
  memset(rec, 0, sizeof rec);
  dbgripitcx itcx;
  dbgripclr_clear_itcx(&itcx);
  filehdl fh = fr->bfile;
  int err = dbgc_protect(ctx, [&] {
    if (!dbgrip_start_iterator(ctx, &itcx, DBGRIM_RID_INCFILE, nullptr, rec, DBGRIP_MODE_UPDATE, nullptr))
      kgerse(gp(ctx));
    dbgrim_prep_incfile_cbf(ctx, &itcx, fr, DBGRIP_ACT_INSERT);
    if (!dbgriprfdl_refresh_dlens(ctx, &itcx, DBGRIP_DL_TOENG)) kgerse(gp(ctx));
    void *vals[DBGRIP_MAX_FIELDS];
    uint16_t lens[DBGRIP_MAX_FIELDS];
    memcpy(vals, itcx.vals, sizeof vals);
    memcpy(lens, itcx.lens, sizeof lens);
    uint16_t f = dbgripmfn_map_fname2fid(ctx, DBGRIM_RID_INCFILE, "bfile");
    uint16_t e = f < DBGRIP_MAX_FIELDS ? itcx.fidx[f] : uint16_t(DBGRIP_NOFIELD);
    if (e >= DBGRIP_MAX_FIELDS) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimafi_1: bfile", 1, KGE_NUM(e));
    vals[e] = &fh;
    lens[e] = uint16_t(sizeof fh);
    if (!dbgrip_insdrv_clntmem(ctx, &itcx, DBGRIM_RID_INCFILE, vals, lens, 1)) kgerse(gp(ctx));
  });
  if (err) {
    dbgripicl_iter_cleanup(ctx, &itcx);
    kgerse(gp(ctx));
  }
}

void dbgrimaif2_add_incfile_2(dbgc *ctx, dbgriichd *ichd, dbgrifr *fr, int staged) {
  if (!staged) {
    dbgrimafi_add_incfile_immed(ctx, fr, 1);
    return;
  }
  if (!old_form(&ichd->hdr)) {
    write_section(ctx, &ichd->hdr, DBGRIPST_SID_FR, fr);
    return;
  }
  char text[DBGRF_BFILE_BUF + 1] = {};
  if (!dbgrfcfb_convert_filehdl_bfile(ctx, DBGRF_CFB_TO_TEXT, &fr->bfile, text)) kgerse(gp(ctx));
  uint32_t m = uint32_t(strnlen(text, DBGRF_BFILE_BUF)) + 1;
  old_style_record(ctx, &ichd->hdr, DBGRF_OF_APPEND, [&](filedesc *fd) {
    put_item(ctx, fd, OS_FILE);
    put_item(ctx, fd, uint16_t(1));
    put_item(ctx, fd, fr->ownid);
    put_item(ctx, fd, fr->flags);
    put_item(ctx, fd, m);
    dbgriws_write_staging(ctx, fd, text, m);
  });
}

void dbgrimaif_add_incfile(dbgc *ctx, dbgriichd *ichd) {
  ichd->hdr.ifr.iid = ichd->hdr.iid;
  dbgrimaif2_add_incfile_2(ctx, ichd, &ichd->hdr.ifr, (ichd->hdr.flags & DBGRIM_F_STAGED) != 0);
}

int dbgrimxaif_exec_add_incfile(dbgc *ctx, const dbgvpincfile *args) {
  if (!args) return 1;
  return framed(ctx, [&] {
    // Far too big for the stack of a deep caller: from the context heap.
    dbgc_heap_scoped<dbgriichd> ichd_mem(ctx, "dbgrim add file ichd");
    dbgriichd *ichd = ichd_mem.p;
    if (!dbgrim_init_ichd(ctx, ichd)) kgerse(gp(ctx));
    ichd->hdr.iid = args->incid_dbgvpincfile;
    pathinfo *pi = &ichd->hdr.ifr.bfile.location.path;
    const char *given = args->path_dbgvpincfile;
    if (given) {
      // The directory is resolved first, so that neither ".." nor a link
      // takes a path that begins with the home out of it.
      char dir[DBGRF_PATH_BUF];
      if (!in_home_dir(ctx, given, dir, sizeof dir))
        kgesec1(gp(ctx), dbgc_fac(ctx), DBGRIM_ERR_OUTSIDE, KGE_STR(given));
      if (!dbgrfspfa_set_pathinfo_fullpathalt(ctx, pi, dir, nullptr)) kgerse(gp(ctx));
    } else {
      dbgrim_setup_incdir_name(ctx, pi, ichd->hdr.iid);
    }
    if (!dbgrfsff_set_fileinfo_fullname(ctx, &ichd->hdr.ifr.bfile.location.file, args->file_dbgvpincfile))
      kgerse(gp(ctx));
    if (!dbgrfiaf_is_hvdhome_fileloc(ctx, &ichd->hdr.ifr.bfile.location))
      kgesec1(gp(ctx), dbgc_fac(ctx), DBGRIM_ERR_OUTSIDE, KGE_STR(given ? given : ""));
    dbgrimaif_add_incfile(ctx, ichd);
  });
}

}  // extern "C"
