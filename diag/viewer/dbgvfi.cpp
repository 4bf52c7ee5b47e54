// Incident and time lookups of the viewer: trace files of a time window or
// around an incident, the incident files recorded for incidents, the
// process trace file of an incident file and the metadata file of a trace
// file. Packaging calls three of them.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/trace/dbgtapi.h"
#include "diag/package/dbgp_up.h"
#include "diag/viewer/dbgvf.h"
#include "kernel/kgapi.h"
#include "platform/nls/ldi.h"

namespace {

constexpr const char *kTraceDirPred =
    "root_dir=logical_path(:1) and level = 0 and type=2 and physical_filename notlike '%%.trm'";
constexpr size_t kProcName = 515;  // longest process trace file text kept
constexpr size_t kBaseName = 512;  // longest base name the caller's buffer takes

using dbgcfr::framed;

// Runs body; errors it records are dropped.
template <class F>
void quietly(dbgc *ctx, F &&body) {
  kgsmp *gp = ctx->gp;
  // The error stack depth is noted before body runs, so drop_to removes what body added and leaves
  // errors that were already there for the caller.
  int32_t mark = kgetop(gp);
  kge_protect(gp, [&] { body(); }, [&](int) {});
  kge::drop_to(gp, mark);
}

void ensureNls(dbgc *ctx) {
  if (!ctx->nls.lxhnd || !ctx->nls.glo) dbgfdin_diagctx_init_nls(ctx);
  if (!ctx->nls.mask[DBGC_DATEFMT_TRACE]) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
}
uint64_t toEpoch(dbgc *ctx, const ldidate *d) {
  ensureNls(ctx);
  return uint64_t(kgstmLdiToEpochTs(ctx->gp, static_cast<lxlhd *>(ctx->nls.lxhnd), static_cast<lxglo *>(ctx->nls.glo), d));
}
std::string timeText(dbgc *ctx, uint64_t t) {
  ensureNls(ctx);
  char buf[64];
  size_t len = sizeof buf - 1;
  if (kgstmEpochTsToString(ctx->gp, static_cast<lxlhd *>(ctx->nls.lxhnd), static_cast<lxglo *>(ctx->nls.glo),
                           int64_t(t), static_cast<const ldifmt *>(ctx->nls.mask[DBGC_DATEFMT_TRACE]), buf, &len) != 0)
    len = 0;
  return std::string(buf, len);
}

struct Col {
  uint32_t type;
  const void *value;
  uint16_t len;
};
// Finds the i-th projected column in two steps: pmap turns the position into a field number, and
// fidx turns that into a slot in vals and lens. Positions follow the order of the
// dbgripafp_add_fldprj calls. A position past pcnt, or a field without a slot, gives a null value.
Col column(const dbgripitcx *it, uint16_t i) {
  Col c{0, nullptr, 0};
  if (i >= it->pcnt) return c;
  uint16_t f = it->pmap[i];
  uint16_t e = it->fidx[f];
  c.type = it->fip[f].dtyp;
  if (e < DBGRIP_MAX_FIELDS) {
    c.value = it->vals[e];
    c.len = it->lens[e];
  }
  return c;
}
// Takes the first 8 bytes of a column that has them, widens a value of exactly 4 bytes, and gives
// 0 for anything else, null included.
uint64_t colU64(const Col &c) {
  uint64_t v = 0;
  if (c.value && c.len >= 8) std::memcpy(&v, c.value, 8);
  else if (c.value && c.len == 4) {
    uint32_t w;
    std::memcpy(&w, c.value, 4);
    v = w;
  }
  return v;
}

// Every row of a relation that the predicate selects, to fn(it); fn
// answers true to stop.
template <class F>
void eachRow(dbgc *ctx, const char *rel, dbgrippred *pred, F &&fn) {
  struct Tramp {
    F *fn;
    static uint32_t cb(dbgc *, dbgripitcx *it, void *a) {
      if (it->flags & DBGRIPIT_EOD) return 0;
      return (*static_cast<Tramp *>(a)->fn)(it) ? DBGRIP_CB_STOP : 0u;
    }
  } t{&fn};
  dbgcfr::ok(ctx, dbgripritc_rltniter_wcbf(ctx, DBGRIP_RID_END, rel, DBGRIP_ACT_READ, DBGRIP_MODE_READ, nullptr, pred,
                                      Tramp::cb, &t));
}

// The directory and name of a stored file location.
bool bfileParts(dbgc *ctx, const Col &c, std::string *dir, std::string *name) {
  if (!c.value || c.len < sizeof(filehdl)) return false;
  filehdl fh;
  std::memcpy(&fh, c.value, sizeof fh);
  pathfile pf;
  std::memset(&pf, 0, sizeof pf);
  const char *n = dbgrfgfn_getloc_filename(ctx, &fh.location, &pf);
  const char *d = dbgrfgpn_getloc_pathname(ctx, &fh.location, &pf);
  if (!n || !d) return false;
  *name = n;
  *dir = d;
  return true;
}

// The entry borrows dir and name, so a callback that keeps them must copy them before it returns.
// The begin time stays 0, which makes dbgvf_add_merge_file_cbf look it up.
void deliver(dbgc *ctx, dbgvf_fhdl *sel, uint32_t kind, uint32_t flags, const std::string &dir,
             const std::string &name) {
  dbgvf_fentry fe;
  std::memset(&fe, 0, sizeof fe);
  fe.flags_dbgvf_fentry = flags;
  fe.kind_dbgvf_fentry = kind;
  fe.path_dbgvf_fentry = dir.data();
  fe.pathlen_dbgvf_fentry = uint32_t(dir.size());
  fe.name_dbgvf_fentry = name.data();
  fe.namelen_dbgvf_fentry = uint32_t(name.size());
  sel->filecb_dbgvf_fhdl(ctx, sel->filecbctx_dbgvf_fhdl, &fe);
}

// The trace-directory files of the current home that touch sel's window.
void traceDirFiles(dbgc *ctx, dbgvf_fhdl *sel) {
  char dir[513];
  dbgcfr::ok(ctx, dbgrfgsp_get_service_path(ctx, dir, sizeof dir, 1));
  DBGVF_TRACE(ctx, "Trace predicate: %s\n", kTraceDirPred);
  dbgvf_get_files(ctx, kTraceDirPred, sel, 4, dir);
}

// Applies the window b to e to the trace directory, then, if the lowest bit of flags is set, to
// the incidents. The selection names no incident, so incident file rows with flags 2 are left out.
void byWindow(dbgc *ctx, uint64_t b, uint64_t e, dbgvf_filecb cb, void *cbctx, uint32_t flags) {
  dbgvf_fhdl sel;
  std::memset(&sel, 0, sizeof sel);
  sel.flags_dbgvf_fhdl = DBGVF_F_BTIME | DBGVF_F_TIMEFILTER;
  sel.filecb_dbgvf_fhdl = cb;
  sel.filecbctx_dbgvf_fhdl = cbctx;
  sel.tbeg_dbgvf_fhdl = b;
  sel.tend_dbgvf_fhdl = e;
  DBGVF_TRACE(ctx, "Trace filter btime: %llu, etime: %llu\n", static_cast<unsigned long long>(b),
              static_cast<unsigned long long>(e));
  traceDirFiles(ctx, &sel);
  if (flags & 1) dbgvf_get_incident_file(ctx, &sel, 0, 0);
}

// Begins a scan of the trace file dir/name for records that match pred;
// scanning says, once it is set, that the scan is to be ended.
void scanFile(dbgc *ctx, dbgtn_ctx *nav, dbgtn_scanctx *scan, const char *dir, const char *name, const char *pred,
              bool *scanning) {
  pathinfo loc;
  std::memset(&loc, 0, sizeof loc);
  dbgcfr::ok(ctx, dbgrfspfa_set_pathinfo_fullpathalt(ctx, &loc, dir, nullptr));
  dbgcfr::ok(ctx, dbgtnAddFileByName(ctx, nav, &loc, name));
  // scanning is set right after this succeeds and before the predicate is added, because a failure
  // in dbgtnAddPredicate still leaves a scan to end. After an earlier failure it stays false, and
  // scan must not reach dbgtnScanCtxTerm.
  dbgcfr::ok(ctx, dbgtnScanCtxInit(ctx, nav, scan, nullptr, 1));
  *scanning = true;
  dbgcfr::ok(ctx, dbgtnAddPredicate(ctx, scan, pred));
}

}  // namespace

extern "C" {

int dbgvf_get_trace_file_by_utime(dbgc *ctx, uint64_t b, uint64_t e, dbgvf_filecb cb, void *cbctx, uint32_t flags) {
  return framed(ctx, [&] { byWindow(ctx, b, e, cb, cbctx, flags); });
}

int dbgvf_get_trace_file_by_lditime(dbgc *ctx, const ldidate *ref, uint64_t before, uint64_t after, dbgvf_filecb cb,
                                    void *cbctx, uint32_t flags) {
  return framed(ctx, [&] {
    if (!ref) kgesin(ctx->gp, dbgc_fac(ctx), "dbgvf_get_trace_file_by_lditime_1", 0);
    uint64_t t = toEpoch(ctx, ref);
    // before and after are scaled to the units of t: 60 and 30 give a window from t - 60000000 to
    // t + 30000000.
    byWindow(ctx, t - before * 1000000ull, t + after * 1000000ull, cb, cbctx, flags);
  });
}

int dbgvf_get_trace_file_by_timerange(dbgc *ctx, const ldidate *begin, const ldidate *end, dbgvf_filecb cb,
                                      void *cbctx, uint32_t flags) {
  return framed(ctx, [&] {
    // A null begin opens the window at 0 and a null end closes it at the current date, so two
    // nulls give the range from 0 to now.
    uint64_t b = begin ? toEpoch(ctx, begin) : 0;
    uint64_t e;
    if (end) {
      e = toEpoch(ctx, end);
    } else {
      ldidate now;
      std::memset(&now, 0, sizeof now);
      sLdiGetDate(&now, 5, 0, 0);
      e = toEpoch(ctx, &now);
    }
    DBGVF_TRACE(ctx, "btime: %llu, etime: %llu\n", static_cast<unsigned long long>(b), static_cast<unsigned long long>(e));
    byWindow(ctx, b, e, cb, cbctx, flags);
  });
}

// Gives 0 if the incident has no row, its date is missing or too short, or the query fails. Errors
// are dropped here, so callers must test for 0.
void dbgvf_get_inc_ctime(dbgc *ctx, uint64_t incid, uint64_t *ctime) {
  *ctime = 0;
  quietly(ctx, [&] {
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "incident_id = :1");
    dbgrippred_add_bind(ctx, &pred, &incid, 8, DBGRM_T_SEQ, 1);
    dbgcfr::ok(ctx, dbgripafp_add_fldprj(ctx, &pred, "CREATE_TIME"));
    eachRow(ctx, "incident", &pred, [&](dbgripitcx *it) {
      Col c = column(it, 0);
      if (c.value && c.len >= sizeof(ldidate)) {
        ldidate d;
        std::memcpy(&d, c.value, sizeof d);
        *ctime = toEpoch(ctx, &d);
      }
      return true;
    });
  });
}

// Delivers the files recorded for one incident or, with incid 0, for the incidents created inside
// sel's window, whose bounds must then be set. The ids are collected first, so that one query can
// fetch all their incident_file rows.
void dbgvf_get_incident_file(dbgc *ctx, dbgvf_fhdl *sel, uint64_t incid, uint32_t flag) {
  std::vector<uint64_t> ids;
  if (incid) {
    ids.push_back(incid);
  } else {
    std::string b = timeText(ctx, sel->tbeg_dbgvf_fhdl), e = timeText(ctx, sel->tend_dbgvf_fhdl);
    char text[128];
    std::snprintf(text, sizeof text, "CREATE_TIME>='%s' and CREATE_TIME<='%s'", b.c_str(), e.c_str());
    DBGVF_TRACE(ctx, "The predicate for getting incident: %s\n", text);
    // One pass that grows the list: an incident made meanwhile cannot
    // overrun a list sized by an earlier count.
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, text);
    dbgcfr::ok(ctx, dbgripafp_add_fldprj(ctx, &pred, "incident_id"));
    eachRow(ctx, "incident", &pred, [&](dbgripitcx *it) {
      ids.push_back(colU64(column(it, 0)));
      return false;
    });
    if (ids.empty()) return;
    DBGVF_TRACE(ctx, "The incident count: %u\n", uint32_t(ids.size()));
  }
  std::string procName;
  dbgrmevec vec{uint16_t(ids.size()), DBGRM_T_SEQ, 0, 0, ids.data()};
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "incident_id in :1");
  dbgrippred_add_bind(ctx, &pred, &vec, 8, DBGRIP_BT_LIST, 1);
  dbgcfr::ok(ctx, dbgripafp_add_fldprj(ctx, &pred, "bfile"));
  dbgcfr::ok(ctx, dbgripafp_add_fldprj(ctx, &pred, "incident_id"));
  dbgcfr::ok(ctx, dbgripafp_add_fldprj(ctx, &pred, "flags"));
  eachRow(ctx, "incident_file", &pred, [&](dbgripitcx *it) {
    std::string dir, name;
    if (!bfileParts(ctx, column(it, 0), &dir, &name)) return false;
    uint64_t rowid = colU64(column(it, 1));
    uint64_t fl = colU64(column(it, 2));
    uint32_t kind = 0, flags = 1;
    // A row with flags 1 goes out as kind 1. A row with flags 2 goes out as kind 3, but only for
    // the incident sel names, and its file name is kept for the scan below. With sel's incident
    // 42, a flags 2 row of incident 43 is skipped. Rows with other flags go out as kind 0.
    if (fl == 1) {
      kind = 1;
    } else if (fl == 2) {
      if (!sel->incid_dbgvf_fhdl || rowid != sel->incid_dbgvf_fhdl) return false;
      kind = 3;
      flags = 0;
      procName = name;
    }
    DBGVF_TRACE(ctx, "Incident file info: path = %s filename = %s\n", dir.c_str(), name.c_str());
    deliver(ctx, sel, kind, flags, dir, name);
    return false;
  });
  // The search for further incidents is an extra: quietly drops its errors, so a failure here does
  // not undo the files already delivered.
  if ((incid || flag) && !procName.empty()) {
    quietly(ctx, [&] {
      char dir[513];
      dbgcfr::ok(ctx, dbgrfgsp_get_service_path(ctx, dir, sizeof dir, 1));
      // ids serves as the skip list, so the incidents handled above are not delivered twice. The
      // file is looked for in the service directory, not in the one stored with its row.
      dbgvf_get_incident_from_procfile(ctx, sel, dir, procName.c_str(), ids.data(), uint32_t(ids.size()));
    });
  }
}

// Scans a trace file for records with an incid attribute and delivers one recorded file for each
// such record whose incident is not in skip. Reaching the end of the data may show up as an error
// and counts as success; other errors are raised again after cleanup.
void dbgvf_get_incident_from_procfile(dbgc *ctx, dbgvf_fhdl *sel, const char *dir, const char *name,
                                      const uint64_t *skip, uint32_t nskip) {
  kgsmp *gp = ctx->gp;
  dbgtn_ctx nav;
  dbgtn_scanctx scan;
  dbgcfr::ok(ctx, dbgtnCtxInit(ctx, &nav, ctx->heap));
  bool scanning = false;
  int32_t mark = kgetop(gp);
  int err = kge_protect(gp, [&] {
    scanFile(ctx, &nav, &scan, dir, name, "[incid is not null]", &scanning);
    dbgte_rec *r = nullptr;
    while (dbgtnGetNext(ctx, &scan, &r)) {
      dbgaParsedAttr *a = nullptr;
      if (!dbgteRecFindAttr(ctx, r, &a, "incid") || !a) continue;
      uint64_t id = a->val.u;
      dbgrmevec vec{uint16_t(nskip), DBGRM_T_SEQ, 0, 0, const_cast<uint64_t *>(skip)};
      dbgrippred pred;
      dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED,
                              nskip ? "incident_id = :1 and incident_id not in :2" : "incident_id = :1");
      dbgrippred_add_bind(ctx, &pred, &id, 8, DBGRM_T_SEQ, 1);
      if (nskip) dbgrippred_add_bind(ctx, &pred, &vec, 8, DBGRIP_BT_LIST, 2);
      dbgcfr::ok(ctx, dbgripafp_add_fldprj(ctx, &pred, "bfile"));
      eachRow(ctx, "incident_file", &pred, [&](dbgripitcx *it) {
        std::string d, n;
        // Both answers stop at the first row, so an id gives at most one file even when several
        // are recorded, and none if the first location cannot be read.
        if (!bfileParts(ctx, column(it, 0), &d, &n)) return true;
        DBGVF_TRACE(ctx, "Incident file got from process file: path = %s filename = %s\n", d.c_str(), n.c_str());
        deliver(ctx, sel, 1, id == sel->incid_dbgvf_fhdl ? 1u : 0u, d, n);
        return true;
      });
    }
  }, [&](int) { kgekeep(gp); });
  // A depth above mark means the scan recorded something; the newest entry, at index depth - 1,
  // tells the end of the data from a real failure.
  bool eod = kgetop(gp) > mark && kgeerr(gp, kgetop(gp) - 1) == DBGTN_ERR_EOD;
  if (!err || eod) kge::drop_to(gp, mark);
  // The second mark lets errors from the two Term calls be dropped without losing a failure kept
  // for kgerse. The scan is ended before the navigator it was started on.
  int32_t mark2 = kgetop(gp);
  if (scanning) dbgtnScanCtxTerm(ctx, &nav, &scan);
  dbgtnCtxTerm(ctx, &nav);
  kge::drop_to(gp, mark2);
  if (err && !eod) kgerse(gp);
}

// Takes the first record with a filename attribute and copies the part after the last slash to
// out: /a/b/x.trc gives x.trc. out must hold 513 bytes, kBaseName characters and the terminator. A
// scan that fails or finds no usable name returns 0 with out empty, its errors dropped.
int dbgvf_get_procfile_from_incfile(dbgc *ctx, char *out, const char *dir, const char *name) {
  if (!ctx || !out || !dir || !name) return 0;
  kgsmp *gp = ctx->gp;
  out[0] = 0;
  int result = 0;
  dbgtn_ctx nav;
  dbgtn_scanctx scan;
  if (!dbgtnCtxInit(ctx, &nav, ctx->heap)) return 0;
  bool scanning = false;
  int32_t mark = kgetop(gp);
  kge_protect(gp, [&] {
    // A file that cannot be opened gives no name.
    scanFile(ctx, &nav, &scan, dir, name, "[filename is not null]", &scanning);
    dbgte_rec *r = nullptr;
    if (!dbgtnGetNext(ctx, &scan, &r)) return;
    dbgaParsedAttr *a = nullptr;
    if (!dbgteRecFindAttr(ctx, r, &a, "filename") || !a || !a->valp) return;
    // Longer names are refused rather than cut into another file's name.
    if (a->vlen > kProcName) return;
    std::string text(a->valp, a->vlen);
    size_t slash = text.rfind('/');
    if (slash == std::string::npos) return;
    std::string base = text.substr(slash + 1);
    if (base.size() > kBaseName) return;
    std::memcpy(out, base.c_str(), base.size() + 1);
    result = 1;
  }, [&](int) {});
  if (scanning) dbgtnScanCtxTerm(ctx, &nav, &scan);
  dbgtnCtxTerm(ctx, &nav);
  kge::drop_to(gp, mark);
  return result;
}

// Replaces the trace file's extension and tries to open the result. len holds the size of out on
// entry and the length of the name on return. The function returns 1 whether or not a file was
// found, so callers must test len for 0.
int dbgvf_get_trace_meta_file(dbgc *ctx, const char *dir, uint32_t dlen, const char *name, uint32_t nlen, char *out,
                              uint32_t *len) {
  uint32_t cap = *len;
  *len = 0;
  if (!ctx) return 1;
  std::string d(dir, dlen), n(name, nlen);
  bool found = false;
  quietly(ctx, [&] {
    fileloc fl;
    std::memset(&fl, 0, sizeof fl);
    dbgcfr::ok(ctx, dbgrfspfa_set_pathinfo_fullpathalt(ctx, &fl.path, d.c_str(), nullptr));
    char base[513];
    dbgcfr::ok(ctx, sdbgrfrf_remove_fileext(ctx, n.c_str(), 1, base, sizeof base));
    dbgcfr::ok(ctx, dbgrfsfe_set_fileinfo_fileext(ctx, &fl.file, 2, base));
    filedesc fd;
    dbgrfifd_init_filedesc(ctx, &fd);
    // Opening serves as the test that the file is there; nothing is read from it. If it fails,
    // found stays false and len stays 0.
    dbgcfr::ok(ctx, dbgrfosf_open_stream_file(ctx, &fl, DBGRF_OF_READ | DBGRF_OF_SOFTEOF, &fd));
    int named = dbgrfgff_get_fileinfo_filename(ctx, &fl.file, out, cap);
    int closed = dbgrfcf_close_file(ctx, &fd);
    if (named && closed) found = true;
  });
  if (found) {
    *len = uint32_t(std::strlen(out));
    DBGVF_TRACE(ctx, "The metadata filename: %s for file %s\n", out, n.c_str());
  } else {
    DBGVF_TRACE(ctx, "No metadata file is found for file %s\n", n.c_str());
  }
  return 1;
}

// With before and after both 0, the files recorded for the incident itself are delivered.
// Otherwise the window around its creation time selects the incidents, and the trace directory is
// searched as well.
int dbgvf_get_trace_file_byinc(dbgc *ctx, uint64_t incid, uint64_t before, uint64_t after, dbgvf_filecb cb,
                               void *cbctx, uint32_t flag) {
  return framed(ctx, [&] {
    dbgvf_fhdl sel;
    std::memset(&sel, 0, sizeof sel);
    uint64_t ct = 0;
    dbgvf_get_inc_ctime(ctx, incid, &ct);
    // A time of 0 stands for a missing incident as well as for a failed lookup, and no window can
    // be built from it.
    if (!ct) kgesec0(ctx->gp, dbgc_fac(ctx), DBGVF_ERR_NOCTIME);
    sel.filecb_dbgvf_fhdl = cb;
    sel.filecbctx_dbgvf_fhdl = cbctx;
    bool window = before || after;
    if (window) {
      sel.flags_dbgvf_fhdl |= DBGVF_F_TIMEFILTER;
      sel.tbeg_dbgvf_fhdl = ct - before * 1000000ull;
      sel.tend_dbgvf_fhdl = ct + after * 1000000ull;
      DBGVF_TRACE(ctx, "btime: %llu, etime: %llu\n", static_cast<unsigned long long>(sel.tbeg_dbgvf_fhdl),
                  static_cast<unsigned long long>(sel.tend_dbgvf_fhdl));
    }
    sel.incid_dbgvf_fhdl = incid;
    sel.flags_dbgvf_fhdl |= DBGVF_F_BTIME;
    if (!window) {
      dbgvf_get_incident_file(ctx, &sel, incid, flag);
      return;
    }
    // Passing 0 lets the window choose the incidents. sel still names incid, so the flags 2 rows
    // of that incident alone are delivered.
    dbgvf_get_incident_file(ctx, &sel, 0, flag);
    traceDirFiles(ctx, &sel);
  });
}

}  // extern "C"
