// The "hmi" opcodes on the read side of the relation access layer: scans,
// the callback iterator, projection, query restarts, canned predicates,
// fetch services, iterator-context checks, push-down predicates, access
// plans, a temporary view and two walks over the catalogue.
#include <cstring>
#include <initializer_list>

#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "kernel/kgapi.h"
#include "diag/interpreter/dbgvciapi.h"
#include "selftest/dbgrid.h"


namespace {

constexpr uint32_t kNoRid = 0xFFFF, kIncident = 2, kProblem = 3;
constexpr uint16_t kIncSize = 1324;
constexpr uint32_t kMaxRecords = 100;
const char kLabel[] = "Test_RltnIter_wcbf";
// The temporary view's name is 14 characters, known to neither the
// catalogue nor the user views.
const char kTempView[] = "DBGRID_TMPVIEW";
const char kTempViewText[] =
    "create view DBGRID_TMPVIEW (inc_id, pid) as select incident_id, problem_id from incident";

void restart(dbgripitcx *itcx, uint32_t how) {
  itcx->flags &= ~uint32_t(DBGRIPIT_EOD);
  itcx->fstatus = 0;
  itcx->flags |= how;
}

// Every record of the relation through a fresh context, then the summary;
// the iterator stops the context at end of data.
void scan(dbgc *ctx, uint32_t rid, const char *name, dbgrippred *pred, uint32_t flags = 0) {
  dbgripitcx itcx;
  dbgripclr_clear_itcx(&itcx);
  itcx.flags |= flags;
  dbgrid::with_itcx(ctx, &itcx, [&] {
    for (;;) {
      dbgrid::check(ctx, dbgrip_relation_iterator(ctx, &itcx, rid, name, DBGRIP_MODE_READ, nullptr, pred));
      if (itcx.flags & DBGRIPIT_EOD) break;
      dbgrid::check(ctx, dbgrip_dump_one_record(ctx, &itcx));
    }
  });
  dbgrid::summary(ctx, itcx.rcount);
}

void scan_by_predicate(dbgc *ctx, dbgvgstmt *stmt, const char **words) {
  dbgc_heap_scoped<dbgrid_scaninfo> si(ctx, "dbgrid scaninfo");
  dbgrid_extract_scaninfo(ctx, stmt, words, si.p, 2, 1);
  scan(ctx, kNoRid, si.p->rname, &si.p->pred, (si.p->flags & DBGRID_SO_PRECACHE) ? uint32_t(DBGRIPIT_SVC32) : 0u);
}

void callback_iterator(dbgc *ctx, const char **words) {
  dbgc_heap_scoped<dbgrippred> pred(ctx, "dbgrid ritc pred");
  dbgrippredi_init_pred_2(pred.p, DBGRIP_NOPRED, words[3]);
  dbgrid::check(ctx, dbgripritc_rltniter_wcbf(ctx, kNoRid, words[2], DBGRIP_ACT_READ, DBGRIP_MODE_READ, nullptr,
                                              pred.p, dbgrid_test_ritc_cb, const_cast<char *>(kLabel)));
}

void canned_predicate(dbgc *ctx, dbgvgstmt *stmt) {
  uint64_t v = uint64_t(dbgrid_get_debug_numprm(stmt, 2, 1));
  dbgc_heap_scoped<dbgrippred> pred(ctx, "dbgrid canned pred");
  dbgrippredi_init_pred_2(pred.p, 0, nullptr);
  dbgrippred_add_bind(ctx, pred.p, &v, 8, DBGRM_T_SEQ, 1);
  dbgripitcx itcx;
  dbgripclr_clear_itcx(&itcx);
  dbgrid::with_itcx(ctx, &itcx, [&] { dbgrip_dump_relation_wpred(ctx, &itcx, kNoRid, "INCIDENT", 1, pred.p); });
}

void fetch_service(dbgc *ctx) {
  dbgc_heap_scoped<dbgrippred> pred(ctx, "dbgrid fetch pred");
  dbgrippredi_init_pred_2(pred.p, DBGRIP_NOPRED, nullptr);
  pred.p->options |= DBGRIP_PO_ROWCB;
  pred.p->rowcb = nullptr;
  pred.p->rowcbctx = nullptr;
  dbgripitcx itcx;
  dbgripclr_clear_itcx(&itcx);
  dbgrid::with_itcx(ctx, &itcx, [&] { dbgrip_dump_relation_wpred(ctx, &itcx, 52, nullptr, 1, pred.p); });
}

void pushdown(dbgc *ctx, dbgvgstmt *stmt, const char **words) {
  dbgc_heap_scoped<dbgrid_scaninfo> si(ctx, "dbgrid scaninfo");
  dbgc_heap_scoped<dbgrippdpred> pd1(ctx, "dbgrid pdpred"), pd2(ctx, "dbgrid pdpred");
  dbgrid_extract_scaninfo(ctx, stmt, words, si.p, 2, 0);
  dbgripitcx itcx;
  dbgripclr_clear_itcx(&itcx);
  uint64_t low = 3, high = 6;
  static const char kPk1[] = "PKey1:_TVK-600_dbgris01:1,_addr=0xa9876541";
  static const char kPk5[] = "TVK 600 [bogus] [unittest] [PK]";
  dbgrippred *main = &si.p->pred;
  dbgrid::check(ctx, dbgripapdp_add_pdpred(ctx, main, pd1.p, 62, 5, DBGRIP_NOPRED,
                                           "incident_id < :1 or incident_id > :2"));
  dbgrippred_add_bind(ctx, &pd1.p->pred, &low, 8, DBGRM_T_SEQ, 1);
  dbgrippred_add_bind(ctx, &pd1.p->pred, &high, 8, DBGRM_T_SEQ, 2);
  dbgrid::check(ctx, dbgripapdp_add_pdpred(ctx, main, pd2.p, 61, kProblem, DBGRIP_NOPRED,
                                           "problem_key = :1 or problem_key = :2"));
  dbgrippred_add_bind(ctx, &pd2.p->pred, const_cast<char *>(kPk1), uint16_t(strlen(kPk1)), DBGRM_T_TEXT, 1);
  dbgrippred_add_bind(ctx, &pd2.p->pred, const_cast<char *>(kPk5), uint16_t(strlen(kPk5)), DBGRM_T_TEXT, 2);
  dbgrid::with_itcx(ctx, &itcx, [&] { dbgrip_dump_relation_wpred(ctx, &itcx, 60, nullptr, 1, main); });
}

void temp_view(dbgc *ctx) {
  dbgc_heap_scoped<dbgrippred> pred(ctx, "dbgrid view pred");
  dbgrippredi_init_pred_2(pred.p, DBGRIP_NOPRED, nullptr);
  pred.p->vtext = kTempViewText;
  dbgripitcx itcx;
  dbgripclr_clear_itcx(&itcx);
  dbgrid::with_itcx(ctx, &itcx, [&] { dbgrip_dump_relation_wpred(ctx, &itcx, kNoRid, kTempView, 1, pred.p); });
}

void describe_all(dbgc *ctx) {
  kgsmp *gp = ctx->gp;
  for (const dbgripri *ri = dbgriprit; ri->rid != kNoRid; ++ri) {
    if (!ri->rname) continue;
    dbgripitcx itcx;
    dbgripclr_clear_itcx(&itcx);
    int err = dbgc_protect(ctx, [&] {
      dbgrid::check(ctx, dbgrip_describe_relation(ctx, &itcx, kNoRid, ri->rname, nullptr, DBGRIP_MODE_READ, nullptr));
    });
    if (err) {
      dbgrid::print(ctx, "Error accessing [%s]\n", ri->rname);
      dbgripdes_dump_errstack(ctx);
      kgeres_where(gp, "dbgrid_groupby_check");
    }
    int32_t top = kgetop(gp);
    if ((itcx.flags & DBGRIPIT_OPEN) && dbgc_protect(ctx, [&] { dbgripsit_stop_iterator_p(ctx, &itcx); }))
      kge::drop_to(gp, top);
  }
}

void legal_names(dbgc *ctx) {
  uint32_t bad = 0;
  for (const dbgripri *ri = dbgriprit; ri->rid != kNoRid; ++ri) {
    if (!ri->rname) continue;
    int legal = 1;
    dbgrid::check(ctx, dbgripln_legal_name(ctx, ri->rname, 1, &legal));
    if (!legal) {
      dbgrid::print(ctx, "Name %s Not LEGAL!\n", ri->rname);
      ++bad;
    }
  }
  if (bad == 0)
    dbgrid::print(ctx, "All names legal\n");
  else
    dbgrid::print(ctx, "%d names are illegal!\n", bad);
}

}  // namespace

extern "C" {

int32_t dbgrid_test_scan_by_predicate(dbgc *ctx, dbgvgstmt *stmt, const char **words) {
  scan_by_predicate(ctx, stmt, words);
  return 1;
}

uint32_t dbgrid_test_ritc_cb(dbgc *ctx, dbgripitcx *itcx, void *label) {
  const char *l = static_cast<const char *>(label);
  if (itcx->flags & DBGRIPIT_EOD) {
    dbgrid::summary(ctx, itcx->rcount);
    dbgripdo_dbgout(ctx, "[%s]: end \n", l);
    return DBGRIP_CB_STOP;
  }
  if (itcx->rcount == 1) dbgripdo_dbgout(ctx, "[%s]: start\n", l);
  dbgrid::check(ctx, dbgrip_dump_one_record(ctx, itcx));
  return 0;
}

int32_t dbgridfprj_field_proj(dbgc *ctx, dbgvgstmt *stmt, int32_t, const char **words) {
  dbgc_heap_scoped<dbgrid_scaninfo> si(ctx, "dbgrid scaninfo");
  dbgrid_extract_scaninfo(ctx, stmt, words, si.p, 2, 0);
  for (const char *f : {"problem_key", "problem_id", "firstinc_time"})
    dbgrid::check(ctx, dbgripafp_add_fldprj(ctx, &si.p->pred, f));
  scan(ctx, kProblem, nullptr, &si.p->pred);
  dbgrid_extract_scaninfo(ctx, stmt, words, si.p, 2, 0);
  scan(ctx, kProblem, nullptr, &si.p->pred);
  scan(ctx, kProblem, nullptr, nullptr);
  dbgrid_extract_scaninfo(ctx, stmt, words, si.p, 2, 0);
  for (const char *f : {"incident_id", "error_number", "error_arg1", "problem_id"})
    dbgrid::check(ctx, dbgripafp_add_fldprj(ctx, &si.p->pred, f));
  scan(ctx, kIncident, nullptr, &si.p->pred);
  return 1;
}

int32_t dbgridmtq_mt_query(dbgc *ctx, dbgvgstmt *stmt, const char **) {
  uint64_t v = uint64_t(dbgrid_get_debug_numprm(stmt, 2, 1));
  uint64_t a = v, b = v + 1;
  dbgc_heap_scoped<dbgrippred> pred(ctx, "dbgrid mtq pred");
  dbgrippred *p = pred.p;
  dbgrippredi_init_pred_2(p, DBGRIP_NOPRED, "incident_id between :1 and :2");
  // Bound by address: the later runs change a and b in place.
  dbgrippred_add_bind(ctx, p, &a, 8, DBGRM_T_SEQ, 1);
  dbgrippred_add_bind(ctx, p, &b, 8, DBGRM_T_SEQ, 2);
  p->obyopt[0] = -1;
  p->obyopt[1] = p->obyopt[2] = 0;
  p->obylst[p->obycnt++] = "incident_id";
  dbgripitcx itcx;
  dbgripclr_clear_itcx(&itcx);
  itcx.flags |= DBGRIPIT_KEEPOPEN | DBGRIPIT_CBKEEP;
  dbgrid::with_itcx(ctx, &itcx, [&] {
    dbgrid::print(ctx, "**Expected IncID: between [%llu,%llu]\n", a, b);
    dbgrip_dump_relation_wpred(ctx, &itcx, kNoRid, "INCIDENT", 1, p);
    a = v + 2;
    b = v + 3;
    dbgrid::print(ctx, "**Expected IncID: between [%llu,%llu]\n", a, b);
    restart(&itcx, DBGRIPIT_REWIND);
    dbgrip_dump_relation_wpred(ctx, &itcx, kNoRid, "INCIDENT", 1, p);
    restart(&itcx, DBGRIPIT_RESTART);
    dbgrid::print(ctx, "**Expected IncID: ID > [%llu]\n", v + 3);
    dbgrippredi_init_pred_2(p, DBGRIP_NOPRED, "incident_id > :1");
    dbgrippred_add_bind(ctx, p, &b, 8, DBGRM_T_SEQ, 1);
    dbgrip_dump_relation_wpred(ctx, &itcx, kNoRid, "INCIDENT", 1, p);
  });
  int rc = dbgripsit_stop_iterator_p(ctx, &itcx);
  dbgrid::check(ctx, rc);
  return rc;
}

int32_t dbgriditas_itcx_asserts(dbgc *ctx, dbgvgstmt *stmt, const char **) {
  int64_t m = dbgrid_get_debug_numprm(stmt, 2, 0);
  dbgripitcx itcx;
  if (m == 1) {
    // Anything but a cleared context: only the magic says so.
    memset(static_cast<void *>(&itcx), 0xA5, sizeof itcx);
    itcx.magic = 0;
  } else {
    dbgripclr_clear_itcx(&itcx);
    itcx.flags |= DBGRIPIT_KEEPOPEN | DBGRIPIT_CBKEEP;
  }
  dbgc_heap_scoped<uint8_t> bufs(ctx, "dbgrid itcx records", 2 * kIncSize);
  uint8_t *first = bufs.p, *second = bufs.p + kIncSize;
  dbgrid::with_itcx(ctx, &itcx, [&] {
    uint8_t *buf = second;
    for (uint32_t k = 0; k < kMaxRecords; ++k) {
      dbgrid::check(ctx, dbgrip_relation_iterator(ctx, &itcx, kNoRid, "INCIDENT", DBGRIP_MODE_READ, buf, nullptr));
      if (itcx.flags & DBGRIPIT_EOD) break;
      dbgrid::check(ctx, dbgrip_dump_one_record(ctx, &itcx));
      if (m == 2) buf = first;
    }
  });
  dbgrid::summary(ctx, itcx.rcount);
  int rc = dbgripsit_stop_iterator_p(ctx, &itcx);
  dbgrid::check(ctx, rc);
  return rc;
}

void dbgridxp_explain_plan(dbgc *ctx, dbgvgstmt *stmt, const char **words) {
  if (dbgvdgpc_get_param_count(stmt) > 1)
    dbgrid::check(ctx, dbgripxp_explain_plan(ctx, words[2]));
  else
    dbgrid::print(ctx, "\n**Error**: relation name must be specified\n \n");
}

}  // extern "C"

namespace dbgrid {

void run_query_opcode(dbgc *ctx, dbgvgstmt *stmt, int32_t opcode, const char **words) {
  switch (opcode) {
    case 15:
      dbgrid_test_scan_by_predicate(ctx, stmt, words);
      break;
    case 22:
      callback_iterator(ctx, words);
      break;
    case 26:
      dbgridfprj_field_proj(ctx, stmt, opcode, words);
      break;
    case 39:
      dbgridmtq_mt_query(ctx, stmt, words);
      break;
    case 53:
      canned_predicate(ctx, stmt);
      break;
    case 60:
      fetch_service(ctx);
      break;
    case 63:
      dbgriditas_itcx_asserts(ctx, stmt, words);
      break;
    case 66:
      pushdown(ctx, stmt, words);
      break;
    case 67:
      dbgridxp_explain_plan(ctx, stmt, words);
      break;
    case 92:
      temp_view(ctx);
      break;
    case 93:
      describe_all(ctx);
      break;
    case 94:
      legal_names(ctx);
      break;
    default:
      break;
  }
}

}  // namespace dbgrid
