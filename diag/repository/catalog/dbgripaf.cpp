// Application functions: the table of functions that view texts call, the
// resolver the engine's evaluator asks, and the check that keeps internal
// ones out of user queries. The functions belong to the incident and
// packaging layers; each row calls its function through a small entry of
// its own, so that a row whose layer is not linked still has a function
// (it yields an empty value) and the table ends only at its end row.
#include <cstring>
#include <string>
#include <vector>

#include "diag/repository/catalog/dbgrip.h"
#include "diag/repository/catalog/dbgripiti.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/repository/catalog/dbgrip_up.h"
#include "platform/runtime/sldbgc.h"

#pragma weak dbgrimvpv_proj_vinc_impact_cbf
#pragma weak dbgrimvas_active_status_cbf
#pragma weak dbgpmVIPFBfileStrCbf
#pragma weak dbgpmVIPFBfileSzCbf
#pragma weak dbgpmVIPFBfileTsCbf
#pragma weak dbgpmVPHFSPackageHistoryFileSizeCbf
#pragma weak dbgpmVIPFFileSzCbf
#pragma weak dbgpmVIPFFileTsCbf
#pragma weak dbgpmFSFullSzDetailCbf
#pragma weak dbgpmISIncrementalSzDetailCbf
#pragma weak dbgrimvif_sz_cbf
#pragma weak dbgrimvif_ts_cbf
#pragma weak dbgrims_source_cbf
#pragma weak dbgrigvpv_proj_vinc_impact_cbf
#pragma weak dbgrima_advisor_cbf
#pragma weak dbgrimbs_bucket_start_cbf
#pragma weak dbgrimbe_bucket_end_cbf
#pragma weak dbgrimvir_incident_range

namespace {

// An unlinked function accepts its arguments and computes the empty value.
void empty_value(dbgripafreq *req) {
  if (req->mode == DBGRIPAF_COMPUTE && req->result) req->result->len = 0;
}

// The relation a call is evaluated against: a qualified column's own
// relation; else, in a view, the source relation that holds the column;
// else the queried relation itself (the iterator the resolver was set
// for). 0xFFFF when none of these is known.
uint32_t call_rid(dbgc *ctx, const dbgrmereq *rq) {
  const dbgrmeelem *a = rq->argc ? rq->args[0] : nullptr;
  const char *name = a && (a->flags & DBGRME_EF_ROW) ? a->name : nullptr;
  const char *col = name;
  if (name) {
    if (const char *dot = strrchr(name, '.')) {
      std::string rel(name, size_t(dot - name));
      uint32_t rid = dbgripgri_get_rid(ctx, rel.c_str());
      if (rid != DBGRIP_RID_END) return rid;
      col = dot + 1;
    }
  }
  const auto *it = static_cast<const dbgripitcx *>(rq->appctx);
  if (!it || it->magic != DBGRIPITCX_MAGIC || !it->rip) return DBGRIP_RID_END;
  if (col && it->rip->rsobp)
    for (const dbgriprsob *rs = it->rip->rsobp; rs->idx != DBGRIP_RID_END; ++rs)
      if (dbgripmfn_map_fname2fid(ctx, rs->rid, col) != DBGRIP_ID_END) return rs->rid;
  return it->rip->rid;
}

// The evaluator calls with its own request, whose elements are larger
// than a function's view of them: hand over what the argument is, its
// data and length, take back the result.
int call_from_evaluator(dbgripafcbf *entry, dbgc *ctx, dbgrmereq *rq) {
  constexpr uint16_t kLocal = 8;
  dbgripafel local[kLocal];
  dbgripafel *localp[kLocal];
  std::vector<dbgripafel> more;
  std::vector<dbgripafel *> morep;
  dbgripafel *el = local;
  dbgripafel **elp = localp;
  if (rq->argc > kLocal) {
    more.resize(rq->argc);
    morep.resize(rq->argc);
    el = more.data();
    elp = morep.data();
  }
  for (uint16_t i = 0; i < rq->argc; ++i) {
    const dbgrmeelem *a = rq->args[i];
    uint32_t kind = 0;
    if (a && (a->flags & DBGRME_EF_ROW)) kind = DBGRIPAF_ARG_COLUMN;
    else if (a && (a->flags & DBGRME_EF_CONST)) kind = DBGRIPAF_ARG_LITERAL;
    el[i] = a ? dbgripafel{a->data, a->len, a->type, kind, kind == DBGRIPAF_ARG_COLUMN ? a->name : nullptr}
              : dbgripafel{nullptr, 0, 0, 0, nullptr};
    elp[i] = &el[i];
  }
  dbgripafel out = rq->res ? dbgripafel{rq->res->data, rq->res->len, rq->res->type, 0, nullptr}
                           : dbgripafel{nullptr, 0, 0, 0, nullptr};
  dbgripafreq req{rq->mode,     rq->argc,    elp, rq->res ? &out : nullptr, rq->appctx, rq->reserved,
                  rq->errnum, call_rid(ctx, rq)};
  entry(ctx, &req);
  if (rq->res) {
    rq->res->data = out.data;
    rq->res->len = out.len;
  }
  rq->reserved = req.reserved;
  rq->errnum = req.errnum;
  return 1;
}

#define DBGRIPAF_ENTRY(fn)                                  \
  void fn##_entry(dbgc *ctx, dbgripafreq *req) {           \
    if (fn)                                                \
      fn(ctx, req);                                        \
    else                                                   \
      empty_value(req);                                    \
  }                                                        \
  int fn##_eval(dbgc *ctx, dbgrmereq *rq) { return call_from_evaluator(fn##_entry, ctx, rq); }

DBGRIPAF_ENTRY(dbgrimvpv_proj_vinc_impact_cbf)
DBGRIPAF_ENTRY(dbgrimvas_active_status_cbf)
// The packaging layer is part of every runtime: its rows are its own
// functions.
#define DBGRIPAF_BOUND(fn) \
  int fn##_eval(dbgc *ctx, dbgrmereq *rq) { return call_from_evaluator(fn, ctx, rq); }
DBGRIPAF_BOUND(dbgpmVIPFBfileStrCbf)
DBGRIPAF_BOUND(dbgpmVIPFBfileSzCbf)
DBGRIPAF_BOUND(dbgpmVIPFBfileTsCbf)
DBGRIPAF_BOUND(dbgpmVPHFSPackageHistoryFileSizeCbf)
DBGRIPAF_BOUND(dbgpmVIPFFileSzCbf)
DBGRIPAF_BOUND(dbgpmVIPFFileTsCbf)
DBGRIPAF_BOUND(dbgpmFSFullSzDetailCbf)
DBGRIPAF_BOUND(dbgpmISIncrementalSzDetailCbf)
#undef DBGRIPAF_BOUND
#define dbgpmVIPFBfileStrCbf_entry dbgpmVIPFBfileStrCbf
#define dbgpmVIPFBfileSzCbf_entry dbgpmVIPFBfileSzCbf
#define dbgpmVIPFBfileTsCbf_entry dbgpmVIPFBfileTsCbf
#define dbgpmVPHFSPackageHistoryFileSizeCbf_entry dbgpmVPHFSPackageHistoryFileSizeCbf
#define dbgpmVIPFFileSzCbf_entry dbgpmVIPFFileSzCbf
#define dbgpmVIPFFileTsCbf_entry dbgpmVIPFFileTsCbf
#define dbgpmFSFullSzDetailCbf_entry dbgpmFSFullSzDetailCbf
#define dbgpmISIncrementalSzDetailCbf_entry dbgpmISIncrementalSzDetailCbf
DBGRIPAF_ENTRY(dbgrimvif_sz_cbf)
DBGRIPAF_ENTRY(dbgrimvif_ts_cbf)
DBGRIPAF_ENTRY(dbgrims_source_cbf)
DBGRIPAF_ENTRY(dbgrigvpv_proj_vinc_impact_cbf)
DBGRIPAF_ENTRY(dbgrima_advisor_cbf)
DBGRIPAF_ENTRY(dbgrimbs_bucket_start_cbf)
DBGRIPAF_ENTRY(dbgrimbe_bucket_end_cbf)
DBGRIPAF_ENTRY(dbgrimvir_incident_range)

#undef DBGRIPAF_ENTRY

// The first row whose name begins with the given name, without case.
const dbgripaf *find(const char *name) {
  if (!name) return nullptr;
  size_t n = strlen(name);
  for (const dbgripaf *af = dbgrip_appfunc; af->fn; ++af)
    if (strlen(af->name) >= n && lstmclo(name, af->name, n) == 0) return af;
  return nullptr;
}

}  // namespace

extern "C" {

const dbgripaf dbgrip_appfunc[DBGRIP_AF_COUNT + 1] = {
#define DBGRIPAF_ROW(name, fn, typ, size, flags) {name, fn##_entry, typ, size, 0, flags},
    DBGRIPAF_ROWS(DBGRIPAF_ROW)
#undef DBGRIPAF_ROW
    {nullptr, nullptr, 0, 0, 0, 0},
};

void dbgripaf_app_func(dbgc *, const char *name, uint32_t *typ, uint16_t *size,
                       dbgripafcbf **fn, uint32_t *reserved) {
  const dbgripaf *af = find(name);
  if (!af) {
    *fn = nullptr;
    return;
  }
  *typ = af->typ;
  *size = af->size;
  *fn = af->fn;
  *reserved = af->reserved;
}

int dbgripis_app_func(dbgc *, const char *name) {
  const dbgripaf *af = find(name);
  return af && af->flags == 0 ? 1 : 0;
}

}  // extern "C"

namespace {

const dbgrmeappfn kEval[DBGRIP_AF_COUNT] = {
#define DBGRIPAF_EVAL(name, fn, typ, size, flags) fn##_eval,
    DBGRIPAF_ROWS(DBGRIPAF_EVAL)
#undef DBGRIPAF_EVAL
};

}  // namespace

namespace dbgrip {

void app_resolver(dbgc *, const char *name, uint32_t *type, int16_t *width, dbgrmeappfn *fn, uint32_t *extra) {
  const dbgripaf *af = find(name);
  if (!af) {
    *fn = nullptr;
    return;
  }
  *type = af->typ;
  *width = int16_t(af->size);
  *fn = kEval[af - dbgrip_appfunc];
  *extra = af->reserved;
}

}  // namespace dbgrip
