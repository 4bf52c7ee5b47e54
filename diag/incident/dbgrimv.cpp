// Application functions of the incident views: impact names, active
// status, incident-file size and time stamp, the source bit, the advisor
// placeholder, 15-minute buckets of creation times and the allocation of
// incident id ranges.
#include <cstring>
#include <initializer_list>

#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrig.h"
#include "diag/incident/dbgrim.h"
#include "diag/incident/dbgrimv.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/catalog/dbgrip_up.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/xmlkit/dbgxapi.h"
#include "kernel/kgapi.h"
#include "platform/nls/lxdbg.h"

namespace {

constexpr uint32_t kRidDual = 54;
constexpr uint32_t kBucket = 900;
enum { kErrWrongRel = 48395, kErrCount = 48396, kErrNotLiteral = 48397 };

using dbgcfr::gp;

[[noreturn]] void fail_check(dbgc *ctx, dbgripafreq *req) { kgesec0(gp(ctx), dbgc_fac(ctx), int32_t(req->errnum)); }

// The check every function but the id allocation makes: one column
// argument, named as listed, over one of the listed relations.
void check(dbgc *ctx, dbgripafreq *req, std::initializer_list<uint32_t> rids,
           std::initializer_list<const char *> names) {
  bool rel = false;
  for (uint32_t r : rids) rel |= r == req->rid;
  if (!rel || req->argc != 1 || !req->args || !req->args[0]) fail_check(ctx, req);
  const dbgripafel *a = req->args[0];
  if (!(a->flags & DBGRIPAF_ARG_COLUMN) || !a->name) fail_check(ctx, req);
  for (const char *n : names)
    if (strcmp(a->name, n) == 0) return;
  fail_check(ctx, req);
}

const dbgripafel *arg0(dbgripafreq *req) { return req->argc && req->args ? req->args[0] : nullptr; }

// The argument's file handle, copied out of the row (whose buffer need
// not be aligned for it).
bool file_of(const dbgripafel *a, filehdl *fh) {
  if (!a || !a->data) return false;
  memset(fh, 0, sizeof *fh);
  size_t n = a->len > 0 ? size_t(a->len) : 0;
  memcpy(fh, a->data, n < sizeof *fh ? n : sizeof *fh);
  return true;
}

void init_nls(dbgc *ctx) {
  if (!ctx->nls.lxhnd || !ctx->nls.glo) dbgfdin_diagctx_init_nls(ctx);
}

void bucket(dbgc *ctx, dbgripafreq *req, uint32_t end) {
  const dbgripafel *a = arg0(req);
  if (!a || !a->data || a->len <= 0) {
    req->result->len = 0;
    return;
  }
  dbgrimbc_bucket_compute(ctx, a->data, uint16_t(a->len), req->result->data, &req->result->len, end);
}

}  // namespace

extern "C" {

void dbgrig_impact_name_cbf(dbgc *ctx, dbgripafreq *req) {
  if (req->mode == DBGRIPAF_VALIDATE) {
    check(ctx, req, {DBGRIM_RID_INCIDENT, DBGRIM_RID_PROBLEM, DBGRIM_RID_METER},
          {"incident.impact", "problem.impact1", "problem.impact2", "problem.impact3", "problem.impact4", "impact",
           "impact1", "impact2", "impact3", "impact4"});
    return;
  }
  if (req->mode != DBGRIPAF_COMPUTE) return;
  const dbgripafel *a = arg0(req);
  char *out = static_cast<char *>(req->result->data);
  // An empty argument (the outer side of a join) names no impact.
  if (!a || !a->data || a->len <= 0) {
    req->result->len = 0;
    return;
  }
  uint32_t id = 0;
  memcpy(&id, a->data, sizeof id);
  dbgrig_get_name_from_impt_def_cache(ctx, id, out);
  req->result->len = int16_t(strlen(out));
}

void dbgrimvpv_proj_vinc_impact_cbf(dbgc *ctx, dbgripafreq *req) { dbgrig_impact_name_cbf(ctx, req); }

void dbgrimvas_active_status_cbf(dbgc *ctx, dbgripafreq *req) {
  if (req->mode == DBGRIPAF_VALIDATE) {
    check(ctx, req, {DBGRIM_RID_METER, 85}, {"inc_meter_info.flags", "v_inc_meter_info_problem.count"});
    return;
  }
  if (req->mode != DBGRIPAF_COMPUTE) return;
  const dbgripafel *a = arg0(req);
  uint32_t v = a && a->len != 0 ? 1 : 0;
  memcpy(req->result->data, &v, sizeof v);
  req->result->len = sizeof v;
}

void dbgrimvif_sz_cbf(dbgc *ctx, dbgripafreq *req) {
  if (req->mode == DBGRIPAF_VALIDATE) {
    check(ctx, req, {DBGRIM_RID_INCFILE}, {"bfile"});
    return;
  }
  if (req->mode != DBGRIPAF_COMPUTE) return;
  filehdl fh;
  if (!file_of(arg0(req), &fh)) {
    req->result->len = 0;
    return;
  }
  uint64_t size = 0;
  int32_t mark = kgetop(gp(ctx));
  int err = dbgc_protect(ctx, [&] {
    if (!dbgrffs_file_size(ctx, &fh.location, &size, 2)) kgerse(gp(ctx));
  });
  // A removed or unreadable file shows size 0.
  if (err) {
    kge::drop_to(gp(ctx), mark);
    size = 0;
  }
  memcpy(req->result->data, &size, sizeof size);
  req->result->len = sizeof size;
}

void dbgrimvif_ts_cbf(dbgc *ctx, dbgripafreq *req) {
  if (req->mode == DBGRIPAF_VALIDATE) {
    check(ctx, req, {DBGRIM_RID_INCFILE}, {"bfile"});
    return;
  }
  if (req->mode != DBGRIPAF_COMPUTE) return;
  filehdl fh;
  req->result->len = 0;
  if (!file_of(arg0(req), &fh)) return;
  ldidate t;
  int32_t mark = kgetop(gp(ctx));
  int err = dbgc_protect(ctx, [&] {
    if (!dbgrfgft_get_file_time(ctx, &fh.location, &t, 1)) kgerse(gp(ctx));
    init_nls(ctx);
    if (!ctx->nls.mask[DBGC_DATEFMT_CONSOLE]) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
  });
  if (err) {
    kge::drop_to(gp(ctx), mark);
    return;
  }
  char *out = static_cast<char *>(req->result->data);
  size_t n = 0;
  if (LdiDateToString(static_cast<lxglo *>(ctx->nls.glo), static_cast<lxlhd *>(ctx->nls.lxhnd), &t, 0,
                      static_cast<const ldifmt *>(ctx->nls.mask[DBGC_DATEFMT_CONSOLE]), out, 100, &n))
    return;
  out[n] = '\0';
  req->result->len = int16_t(n);
}

void dbgrims_source_cbf(dbgc *ctx, dbgripafreq *req) {
  if (req->mode == DBGRIPAF_VALIDATE) {
    check(ctx, req, {DBGRIM_RID_INCIDENT}, {"incident.flags"});
    return;
  }
  if (req->mode != DBGRIPAF_COMPUTE) return;
  const dbgripafel *a = arg0(req);
  uint32_t v = 0;
  if (a && a->data && a->len > 0) memcpy(&v, a->data, sizeof v);
  v &= 4;
  memcpy(req->result->data, &v, sizeof v);
  req->result->len = a ? a->len : 0;
}

void dbgrima_advisor_cbf(dbgc *ctx, dbgripafreq *req) {
  if (req->mode == DBGRIPAF_VALIDATE) {
    check(ctx, req, {DBGRIM_RID_INCIDENT}, {"incident.incident_id"});
    return;
  }
  if (req->mode != DBGRIPAF_COMPUTE) return;
  memcpy(req->result->data, "advisor output", 14);
  req->result->len = 14;
}

void dbgrimbc_bucket_compute(dbgc *ctx, const void *ts, uint16_t len, void *out, int16_t *outlen, uint32_t end) {
  ldidate t;
  memset(&t, 0, sizeof t);
  memcpy(&t, ts, len < sizeof t ? len : sizeof t);
  int64_t s = int64_t(t.hour) * 3600 + int64_t(t.minute) * 60 + t.second;
  int64_t b = end ? (s + kBucket) / kBucket * kBucket : s / kBucket * kBucket;
  t.nsec = 0;
  init_nls(ctx);
  ldiinter iv;
  ldidate r;
  int32_t rc = LdiInterConstruct(&iv, 0, 0, 0, b - s, 0, LDIU_SECOND);
  if (!rc) rc = LdiDateInterAdd(static_cast<lxglo *>(ctx->nls.glo), static_cast<lxlhd *>(ctx->nls.lxhnd), &t, &iv, &r);
  if (rc) dbgc_ierr(ctx, "dbgrimbc_bucket_compute", 1, uint64_t(rc));
  memcpy(out, &r, sizeof r);
  *outlen = int16_t(len);
}

void dbgrimbs_bucket_start_cbf(dbgc *ctx, dbgripafreq *req) {
  if (req->mode == DBGRIPAF_VALIDATE) {
    check(ctx, req, {DBGRIM_RID_INCIDENT}, {"create_time"});
    return;
  }
  if (req->mode == DBGRIPAF_COMPUTE) bucket(ctx, req, 0);
}

void dbgrimbe_bucket_end_cbf(dbgc *ctx, dbgripafreq *req) {
  if (req->mode == DBGRIPAF_VALIDATE) {
    check(ctx, req, {DBGRIM_RID_INCIDENT}, {"create_time"});
    return;
  }
  if (req->mode == DBGRIPAF_COMPUTE) bucket(ctx, req, 1);
}

void dbgrimvir_incident_range(dbgc *ctx, dbgripafreq *req) {
  if (req->mode != DBGRIPAF_VALIDATE && req->mode != DBGRIPAF_COMPUTE) return;
  if (req->rid != kRidDual) kgesec0(gp(ctx), dbgc_fac(ctx), kErrWrongRel);
  const dbgripafel *a = arg0(req);
  if (req->mode == DBGRIPAF_VALIDATE) {
    if (!a || !(a->flags & DBGRIPAF_ARG_LITERAL) || a->type != DBGRM_T_UB8) kgesec0(gp(ctx), dbgc_fac(ctx), kErrNotLiteral);
    return;
  }
  uint64_t n = 0;
  if (a && a->data && a->len > 0) memcpy(&n, a->data, a->len < 8 ? size_t(a->len) : 8);
  if (n == 0 || n > 100) kgesec2(gp(ctx), dbgc_fac(ctx), kErrCount, KGE_NUM(1), KGE_NUM(100));
  uint64_t first = 0;
  if (!dbgripasq_alloc_newseq(ctx, DBGRIM_RID_INCIDENT, nullptr, &first, uint32_t(n))) kgerse(gp(ctx));
  dbgxtk_ctx tk{};
  char *out = static_cast<char *>(req->result->data);
  int err = dbgc_protect(ctx, [&] {
    init_nls(ctx);
    lxlhd *lid = static_cast<lxlhd *>(ctx->nls.lxhnd);
    lxglo *glo = static_cast<lxglo *>(ctx->nls.glo);
    const char *enc = lxhid2name(LXH_ITEM_CHARSET, lxhh2ci(lid, glo), glo);
    dbgxtkInitXmlCtx(gp(ctx), &tk, ctx->heap, DBGXTK_INIT_SUBHEAP, lid, enc, glo);
    XmlNode *el = dbgxtkCreateLeafElementText(gp(ctx), &tk, tk.doc, "Incident_Range", nullptr, 0, 0);
    dbgxtkAddAttrNum(gp(ctx), &tk, el, "Start", first);
    dbgxtkAddAttrNum(gp(ctx), &tk, el, "End", first + n - 1);
    dbgxtkAddAttrNum(gp(ctx), &tk, el, "Increment", 1);
    uint32_t len = 0;
    char *text = dbgxtkWriteNodeToTvktext(gp(ctx), tk.xctx, tk.heap, tk.doc, &len);
    if (len > 256) dbgc_ierr(ctx, "dbgrimvir_incident_range", 1, uint64_t(len));
    memcpy(out, text, len);
    out[len] = '\0';
    req->result->len = int16_t(len);
  });
  if (err) req->result->len = 0;
  if (tk.mctx) {
    int32_t mark = kgetop(gp(ctx));
    if (dbgc_protect(ctx, [&] { dbgxtkDestroyXmlCtx(gp(ctx), &tk); }) && !err) kgerse(gp(ctx));
    if (err) kge::drop_to(gp(ctx), mark);
  }
  if (err) kgerse(gp(ctx));
}

}  // extern "C"
