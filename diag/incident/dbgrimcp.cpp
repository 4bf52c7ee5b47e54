// Incident store: incident states and row updates, close, purge and the
// cleanup of purged incidents.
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

extern "C" {

// ---------------------------------------------------------------------------
// Incident states and row updates.

void dbgrimistr_inc_statetran(dbgc *ctx, dbgricr *icr, uint32_t state) {
  if (!icr) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimistr_1: invalid Incident record ", 0);
  uint32_t cur = icr->status;
  bool ok;
  switch (state) {
    case DBGRIM_ST_COLLECTING:
    case DBGRIM_ST_PURGED:
    case DBGRIM_ST_INCOMPLETE:
      ok = true;
      break;
    case DBGRIM_ST_READY:
    case DBGRIM_ST_TRACKING:
    case DBGRIM_ST_CLOSED:
      ok = cur != DBGRIM_ST_DATA_REMOVED && cur != DBGRIM_ST_PURGED;
      break;
    case DBGRIM_ST_DATA_REMOVED:
      ok = cur != DBGRIM_ST_PURGED;
      break;
    default:
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimistr_2: invalid Incident state ", 1, KGE_NUM(state));
  }
  if (!ok) kgesec2(gp(ctx), dbgc_fac(ctx), DBGRIM_ERR_STATE, KGE_NUM(cur), KGE_NUM(state));
  icr->status = state;
}

int dbgrim_purge_by_iid(dbgc *ctx, uint32_t rid, uint64_t iid) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIM_PRED_IID, nullptr);
  dbgrippred_add_bind(ctx, &pred, &iid, 8, DBGRM_T_SEQ, 1);
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_DELETE, rid, nullptr, &pred, nullptr, nullptr)) kgerse(gp(ctx));
  return 1;
}

uint32_t dbgrimdmlcb_dml_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t) {
  if (itcx->flags & DBGRIPIT_EOD) return DBGRIP_CB_STOP;
  auto *req = static_cast<dbgrimdmlctx *>(cbctx);
  switch (req->opcode) {
    case DBGRIM_OP_STATE:
      dbgrimistr_inc_statetran(ctx, static_cast<dbgricr *>(itcx->buf), req->state);
      break;
    case DBGRIM_OP_CLOSE: {
      auto *r = static_cast<dbgricr *>(itcx->buf);
      dbgrimistr_inc_statetran(ctx, r, DBGRIM_ST_CLOSED);
      dbgrim_purge_by_iid(ctx, DBGRIM_RID_METER, r->iid);
      r->clostm_len = DBGRIPST_SYSTIME;
      break;
    }
    case DBGRIM_OP_PROBLEM:
      dbgrimdmlcb_exec_updprob(ctx, req, static_cast<dbgripr *>(itcx->buf));
      break;
    default:
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimidcb_1: unsupported HMI opcode ", 1, KGE_NUM(req->opcode));
  }
  return DBGRIP_CB_PERFORM;
}

void dbgrimcisi_change_inc_state_i(dbgc *ctx, dbgrippred *pred, uint32_t state) {
  dbgrimdmlctx req;
  memset(&req, 0, sizeof req);
  req.opcode = DBGRIM_OP_STATE;
  req.state = state;
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_UPDATE, DBGRIM_RID_INCIDENT, nullptr, pred, &dbgrimdmlcb_dml_cbf, &req))
    kgerse(gp(ctx));
}

int dbgrimcis_change_inc_state(dbgc *ctx, uint64_t iid, uint32_t state) {
  return framed(ctx, [&] {
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIM_PRED_IID, nullptr);
    dbgrippred_add_bind(ctx, &pred, &iid, 8, DBGRM_T_SEQ, 1);
    dbgrimcisi_change_inc_state_i(ctx, &pred, state);
  });
}

uint32_t dbgrim_set_flag_cbf(dbgc *, dbgripitcx *itcx, void *cbctx, uint32_t) {
  if (itcx->flags & DBGRIPIT_EOD) return DBGRIP_CB_STOP;
  static_cast<dbgricr *>(itcx->buf)->flags |= *static_cast<uint32_t *>(cbctx);
  return DBGRIP_CB_PERFORM;
}

int dbgrim_set_inc_flag(dbgc *ctx, uint64_t iid, uint32_t bits) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIM_PRED_IID, nullptr);
  dbgrippred_add_bind(ctx, &pred, &iid, 8, DBGRM_T_SEQ, 1);
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_UPDATE, DBGRIM_RID_INCIDENT, nullptr, &pred, &dbgrim_set_flag_cbf, &bits))
    kgerse(gp(ctx));
  return 1;
}

int dbgrimcai_count_actinc(dbgc *ctx, uint32_t *count) {
  return framed(ctx, [&] {
    if (!dbgripgrc_get_rcount(ctx, DBGRIM_RID_ACTINC, nullptr, count)) kgerse(gp(ctx));
  });
}

int dbgrimcap_count_actprob(dbgc *ctx, uint32_t *count) {
  return framed(ctx, [&] {
    if (!dbgripgrc_get_rcount(ctx, DBGRIM_RID_ACTPROB, nullptr, count)) kgerse(gp(ctx));
  });
}

// ---------------------------------------------------------------------------
// Close, purge and cleanup.

void dbgrimclii_close_incident_i(dbgc *ctx, dbgrippred *pred) {
  dbgrimdmlctx req;
  memset(&req, 0, sizeof req);
  req.opcode = DBGRIM_OP_CLOSE;
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_UPDATE, DBGRIM_RID_INCIDENT, nullptr, pred, &dbgrimdmlcb_dml_cbf, &req))
    kgerse(gp(ctx));
}

int dbgrimcli_close_incident(dbgc *ctx, uint64_t iid) {
  return framed(ctx, [&] {
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIM_PRED_IID, nullptr);
    dbgrippred_add_bind(ctx, &pred, &iid, 8, DBGRM_T_SEQ, 1);
    dbgrimclii_close_incident_i(ctx, &pred);
  });
}

int dbgrim_remove_incdir(dbgc *ctx, uint64_t iid, uint32_t) {
  return framed(ctx, [&] {
    pathinfo pi;
    dbgrim_setup_incdir_name(ctx, &pi, iid);
    // The file layer removes relative to opened directories: a link inside
    // goes, never its target.
    if (!dbgrfrd_remove_directory(ctx, &pi, DBGRF_RD_RECURSIVE | DBGRF_RD_NOSTART_OK)) kgerse(gp(ctx));
  });
}

namespace {

// The physical path of a service directory of the home.
std::string svc_dir(dbgc *ctx, uint32_t svc) {
  pathinfo pi;
  if (!dbgrfspsda_set_pathinfo_svctypediralt(ctx, &pi, svc, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
    kgerse(gp(ctx));
  char dir[DBGRF_PATH_BUF];
  if (!dbgrfgpp_get_pathinfo_pathname(ctx, &pi, dir, sizeof dir, DBGRF_FORM_PHYS, 0, 0)) kgerse(gp(ctx));
  return dir;
}

void sync_dir(dbgc *ctx, const std::string &dir) {
  if (int e = sskgfr_fsync_dir(dir.c_str())) {
    slerc rec;
    dbgr_rec(&rec, DBGRF_ERR_OSWRITE, e, 4);
    dbgr_signal_rec(ctx, &rec);
  }
}

// An incident's removed directory and staging files stay removed after a
// power cut before its rows go: else they would come back with no row.
void sync_removals(dbgc *ctx) {
  sync_dir(ctx, svc_dir(ctx, DBGR_SVC_INCIDENT));
  sync_dir(ctx, svc_dir(ctx, DBGR_SVC_STAGE));
}

// Whether a staging or status file of the short id is in dir: an incident
// being written has one from just after its directory was made.
bool has_staging(const std::string &dir, uint32_t shortid) {
  DIR *d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent *e = readdir(d)) {
    const char *u = strchr(e->d_name, '_');
    if (!u || (strncmp(e->d_name, "stg", 3) != 0 && strncmp(e->d_name, "sweep", 5) != 0)) continue;
    char *end = nullptr;
    unsigned long v = strtoul(u + 1, &end, 10);
    if (end != u + 1 && (*end == '_' || *end == '.') && v == shortid) found = true;
  }
  closedir(d);
  return found;
}

// A post killed after it made its incident's directory and before any row
// of the incident was kept leaves that directory empty and named by no
// row: such directories go, once older than a post takes to stage its
// incident and with no staging file of their id.
void remove_orphan_incdirs(dbgc *ctx, const std::map<uint32_t, uint32_t> &sharing) {
  constexpr int64_t kGraceSeconds = 60;
  std::string dir = svc_dir(ctx, DBGR_SVC_INCIDENT), sweep = svc_dir(ctx, DBGR_SVC_SWEEP),
              stage = svc_dir(ctx, DBGR_SVC_STAGE);
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return;
  int lfd = dup(dfd);
  DIR *d = lfd < 0 ? nullptr : fdopendir(lfd);
  if (!d) {
    if (lfd >= 0) close(lfd);
    close(dfd);
    return;
  }
  uint64_t now = slrt_clock_ns(SLRT_CLOCK_REALTIME);
  std::vector<std::string> empty;
  while (dirent *e = readdir(d)) {
    uint64_t id = 0;
    char tail = 0;
    unsigned v = 0;
    if (sscanf(e->d_name, "incdir_%u%c", &v, &tail) != 1 || !dbgrimgifd_get_iid_from_dirname(e->d_name, &id)) continue;
    auto it = sharing.find(uint32_t(id));
    if (it != sharing.end() && it->second) continue;
    struct stat st;
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
      continue;
    if (now == SLRT_CLOCK_FAILED || int64_t(now / 1000000000ull) - int64_t(st.st_mtime) < kGraceSeconds) continue;
    if (has_staging(sweep, uint32_t(id)) || has_staging(stage, uint32_t(id))) continue;
    empty.emplace_back(e->d_name);
  }
  closedir(d);
  bool removed = false;
  // Only an empty directory goes: rmdir refuses any other.
  for (const std::string &n : empty) removed |= sskgfr_unlink(dfd, n.c_str(), AT_REMOVEDIR) == 0;
  close(dfd);
  if (removed) sync_dir(ctx, dir);
}

// Runs one statement of many rows as a transaction of the context (unless
// the caller has one): a page that many of its rows change is written once,
// with the batch, and the statement ends with one sync.
extern "C++" template <class F>
void statement_xact(dbgc *ctx, F f) {
  uint16_t &xmode = *dbgrip_xact_mode(ctx);
  uint16_t saved = xmode;
  if (xmode == DBGRIP_XM_NONE) xmode = DBGRIP_XM_AUTO;
  int err = dbgc_protect(ctx, f);
  xmode = saved;
  if (err) kgerse(gp(ctx));
}

// Rows of the purged incidents only: the id (every incident relation's
// first field) is looked up among them.
uint32_t purged_row_cbf(dbgc *, dbgripitcx *itcx, void *cbctx, uint32_t) {
  if (itcx->flags & DBGRIPIT_EOD) return DBGRIP_CB_STOP;
  const auto *ids = static_cast<const std::vector<uint64_t> *>(cbctx);
  uint64_t iid;
  memcpy(&iid, itcx->buf, sizeof iid);
  return std::binary_search(ids->begin(), ids->end(), iid) ? uint32_t(DBGRIP_CB_PERFORM) : 0u;
}

void purge_rows(dbgc *ctx, std::vector<uint64_t> &ids) {
  if (ids.empty()) return;
  std::sort(ids.begin(), ids.end());
  // One delete a relation over the ids' key range, not one per incident:
  // each statement is a transaction of its own, synced at its end. The
  // incident row goes last, so that a purge cut short leaves it (still
  // purged) to the next cleanup, and only while it is still purged: a row
  // changed meanwhile stays.
  uint64_t lo = ids.front(), hi = ids.back();
  uint32_t st = DBGRIM_ST_PURGED;
  for (uint32_t rid : {DBGRIM_RID_INCCKEY, DBGRIM_RID_INCFILE, DBGRIM_RID_METER, DBGRIM_RID_INCIDENT}) {
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED,
                            rid == DBGRIM_RID_INCIDENT ? "incident_id >= :1 and incident_id <= :2 and status = :3"
                                                       : "incident_id >= :1 and incident_id <= :2");
    dbgrippred_add_bind(ctx, &pred, &lo, 8, DBGRM_T_SEQ, 1);
    dbgrippred_add_bind(ctx, &pred, &hi, 8, DBGRM_T_SEQ, 2);
    if (rid == DBGRIM_RID_INCIDENT) dbgrippred_add_bind(ctx, &pred, &st, 4, DBGRM_T_UB4, 3);
    statement_xact(ctx, [&] {
      if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_DELETE, rid, nullptr, &pred, &purged_row_cbf, &ids)) kgerse(gp(ctx));
    });
  }
}

}  // namespace

void dbgrim_cleanup_purged_incidents(dbgc *ctx) {
  dbgc_heap_scoped<dbgriichd> ichd_mem(ctx, "dbgrim cleanup ichd");
  dbgriichd *ichd = ichd_mem.p;
  if (!dbgrim_init_ichd(ctx, ichd)) kgerse(gp(ctx));
  // One read of every incident: the purged ones, and how many rows share
  // each short id (and so one directory).
  std::vector<uint64_t> purged;
  std::map<uint32_t, uint32_t> sharing;
  dbgripitcx *it = &ichd->itcx;
  int err = dbgc_protect(ctx, [&] {
    for (;;) {
      if (!dbgrip_relation_iterator(ctx, it, DBGRIM_RID_INCIDENT, nullptr, DBGRIP_MODE_READ, &ichd->hdr.icr, nullptr))
        kgerse(gp(ctx));
      if (it->flags & DBGRIPIT_EOD) break;
      sharing[dbgrimshortiid(ichd->hdr.icr.iid)]++;
      if (ichd->hdr.icr.status == DBGRIM_ST_PURGED) purged.push_back(ichd->hdr.icr.iid);
    }
  });
  if (err) {
    int32_t before = kgetop(gp(ctx));
    dbgc_protect(ctx, [&] { dbgripicl_iter_cleanup(ctx, it); });
    kge::drop_to(gp(ctx), before);
    kgerse(gp(ctx));
  }
  // Each incident's directory and staging files, as paths; then removed
  // as one batch, whose removals overlap their waits on the disk.
  std::vector<std::string> paths;
  paths.reserve(DBGRF_RMJ_PATHS * purged.size());
  std::vector<dbgrf_rmjob> jobs(purged.size());
  for (size_t j = 0; j < purged.size(); ++j) {
    uint64_t id = purged[j];
    dbgrf_rmjob &job = jobs[j];
    job.count = 0;
    // incdir_<short id> is shared by ids that differ by 1000000000: it
    // stays, with every file in it, while another incident names it.
    uint32_t &users = sharing[dbgrimshortiid(id)];
    // Rendered into the buffers the single removals render into.
    char buf[DBGRF_PFNAME_LEN + 1];
    if (users <= 1) {
      pathinfo pi;
      dbgrim_setup_incdir_name(ctx, &pi, id);
      char dir[DBGRF_PATH_BUF];
      if (!dbgrfgpp_get_pathinfo_pathname(ctx, &pi, dir, sizeof dir, DBGRF_FORM_PHYS, 0, 0)) kgerse(gp(ctx));
      paths.emplace_back(dir);
      job.isdir[job.count] = 1;
      job.path[job.count++] = paths.back().c_str();
    }
    const uint32_t stg[3][2] = {{DBGRIPSN_ARCHIVE, DBGRIPST_FID_INCIDENT},
                                {DBGRIPSN_ARCHIVE, DBGRIPST_FID_INCIDENT2},
                                {DBGRIPSN_OLD_STAGE, DBGRIPST_NONE}};
    for (const uint32_t *typ : stg) {
      fileloc fl;
      dbgripsnsgfl_gen_floc(ctx, &fl, typ[0], typ[1], uint32_t(id), uint32_t(id >> 32), 0);
      if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, &fl, buf, sizeof buf, DBGRF_FORM_PHYS, 0, 0)) kgerse(gp(ctx));
      paths.emplace_back(buf);
      job.isdir[job.count] = 0;
      job.path[job.count++] = paths.back().c_str();
    }
    if (users) --users;
  }
  if (!dbgrfrmj_remove_jobs(ctx, jobs.data(), uint32_t(jobs.size()), DBGRF_RD_RECURSIVE | DBGRF_RD_NOSTART_OK))
    kgerse(gp(ctx));
  // The removed directories and staging files stay removed after a power
  // cut before the rows that name them go.
  if (!purged.empty()) sync_removals(ctx);
  purge_rows(ctx, purged);
  remove_orphan_incdirs(ctx, sharing);
}

int dbgrim_purge_incident(dbgc *ctx, dbgrippred *pred) {
  return framed(ctx, [&] {
    statement_xact(ctx, [&] { dbgrimcisi_change_inc_state_i(ctx, pred, DBGRIM_ST_PURGED); });
    dbgrim_cleanup_purged_incidents(ctx);
  });
}

}  // extern "C"
