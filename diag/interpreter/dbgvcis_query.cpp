// QUERY and SELECT, SHOW INCIDENT, SHOW PROBLEM and SHOW HM_RUN: each runs
// once per selected home and writes through the result formatter, whose
// context the dispatcher ends after the last home.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrimapi.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/interpreter/dbgvcir.h"
#include "diag/interpreter/dbgvm.h"
#include "diag/language/dbgvapi.h"
#include "kernel/kgapi.h"

namespace {

using dbgcfr::gp;

const dbgvpcmd &cmdOf(const dbgvgstmt *stmt) { return stmt->pctx_dbgvgstmt.cmd_dbgvpctx; }
dbgvcir_ctx *rctxOf() { return static_cast<dbgvcir_ctx *>(cienvp->result_ctx); }

constexpr int kErrNoRel = 48210, kErrIncMissing = 48480, kErrIncShow = 48458, kErrHmMissing = 48479;
constexpr uint32_t kDefaultLimit = 50;
constexpr uint32_t kFetchEnd = 0x8;   // the statement's end-of-fetch flag

// The formatter for this home: a later home of the same command only
// switches its header; the first opens the stream and the context.
void startFormatter(dbgc *ctx, dbgvgstmt *stmt, uint32_t mode, uint32_t kind, uint32_t options, const char *title) {
  cienv *env = cienvp;
  dbgvcir_ctx *rc = rctxOf();
  if (env->flags & CIENV_RESULT_CTX_OPEN) {
    dbgvcir_set_new_header(ctx, rc);
    return;
  }
  dbgvcis_ostream_init(ctx);
  env->rows_since_flush = 0;
  dbgvcir_init_ctx(ctx, rc, mode, kind, options, &env->ostream_cache->hdr);
  if (mode == DBGVCIR_MODE_XMLELEM) {
    const dbgvlctx &lx = stmt->pctx_dbgvgstmt.lex_dbgvpctx;
    rc->cmd_text = lx.buf_dbgvlctx;
    uint32_t n = uint32_t(strnlen(lx.buf_dbgvlctx, lx.len_dbgvlctx));
    while (n && (lx.buf_dbgvlctx[n - 1] == '\n' || lx.buf_dbgvlctx[n - 1] == ' ')) --n;
    rc->cmd_len = n;
  }
  dbgvcir_set_header(ctx, rc);
  if (title) dbgvcir_set_rec_header(ctx, rc, title);
  env->flags |= CIENV_RESULT_CTX_OPEN;
}

uint32_t reportMode(const dbgvpcmd &c, uint32_t dflt) {
  switch (c.rpttype_dbgvpcmd) {
    case DBGVP_RPT_TEXT: return DBGVCIR_MODE_TEXT;
    case DBGVP_RPT_XML: return DBGVCIR_MODE_XML;
    case DBGVP_RPT_XMLELEM: return DBGVCIR_MODE_XMLELEM;
    default: return dflt;
  }
}

// 50, the -last number (0 is 50), or unlimited with -all.
int32_t rowLimit(const dbgvpcmd &c) {
  if (c.opt2_dbgvpcmd & DBGVP_O2_ALL) return -1;
  if ((c.opt1_dbgvpcmd & DBGVP_O1_LAST) && c.number_dbgvpcmd) return int32_t(c.number_dbgvpcmd);
  return int32_t(kDefaultLimit);
}

void clearOutputFlags() { cienvp->flags &= ~(CIENV_OUTPUT_FILE | CIENV_OUTPUT_FILE_PENDING); }

}  // namespace

extern "C" {

int dbgvcis_query_cbk(dbgc *ctx, void *rctx, dbgvmhdl *row) {
  dbgvcir_write_record(ctx, static_cast<dbgvcir_ctx *>(rctx), row);
  cienvp->rows_since_flush++;
  return 0;
}

// SHOW PROBLEM asks for one row past its limit: that row is not written
// and says that more rows were left.
struct dbgvcis_probcx {
  dbgvcir_ctx *rc;
  int32_t limit;
  uint32_t written;
  int more;
};

int dbgvcis_show_problem_cbk(dbgc *ctx, void *cbctx, dbgvmhdl *row) {
  auto *p = static_cast<dbgvcis_probcx *>(cbctx);
  if (p->limit >= 0 && p->written == uint32_t(p->limit)) {
    p->more = 1;
    return 1;
  }
  ++p->written;
  return dbgvcis_query_cbk(ctx, p->rc, row);
}

// A query's header goes out with its first row, or after a query that
// found none: a query that fails first prints its error alone.
struct dbgvcis_querycx {
  dbgvgstmt *stmt;
  bool started;
};

static void dbgvcis_query_begin(dbgc *ctx, dbgvcis_querycx *q) {
  if (q->started) return;
  q->started = true;
  cienv *env = cienvp;
  const dbgvpcmd &c = cmdOf(q->stmt);
  if (!(env->flags & CIENV_RESULT_CTX_OPEN)) {
    startFormatter(ctx, q->stmt, reportMode(c, DBGVCIR_MODE_TEXT), DBGVCIR_KIND_RELATION, 0, nullptr);
    snprintf(rctxOf()->rec_name, sizeof rctxOf()->rec_name, "%.30s", c.object_dbgvpcmd ? c.object_dbgvpcmd : "");
    if (env->column_text_width != -1) dbgvcir_set_column_text(ctx, rctxOf(), uint32_t(env->column_text_width));
  } else {
    dbgvcir_set_new_header(ctx, rctxOf());
  }
}

static int dbgvcis_query_row_cbk(dbgc *ctx, void *cbctx, dbgvmhdl *row) {
  auto *q = static_cast<dbgvcis_querycx *>(cbctx);
  dbgvcis_query_begin(ctx, q);
  return dbgvcis_query_cbk(ctx, rctxOf(), row);
}

void dbgvcis_query(dbgc *ctx, dbgvgstmt *stmt, int *result) {
  cienv *env = cienvp;
  *result = 1;
  dbgvcis_querycx q{stmt, false};
  int ok = dbgvm_query_wcmd(ctx, stmt, dbgvcis_query_row_cbk, &q, 0);
  env->rows_since_flush = 0;
  if (!ok) kgerse(gp(ctx));
  dbgvcis_query_begin(ctx, &q);
}

void dbgvcis_show_incident(dbgc *ctx, dbgvgstmt *stmt, int *result) {
  cienv *env = cienvp;
  kgsmp *g = gp(ctx);
  int32_t mark = kgetop(g);
  int err = kge_protect(g, [&] {
    *result = 1;
    env->rows_since_flush = 0;
    clearOutputFlags();
    uint32_t pending = 0;
    dbgvcis_do_optional_sweep(ctx, &pending);
    const dbgvpcmd &c = cmdOf(stmt);
    uint16_t m = c.showmode_dbgvpcmd;
    // The header goes out with the first row, or after a fetch that found
    // none: a predicate that fails prints its error alone.
    bool started = false;
    auto begin = [&] {
      if (started) return;
      started = true;
      if (m == DBGVP_MODE_DETAIL) {
        // Detail columns differ per incident: record blocks unless XML is
        // asked for, also when TEXT is.
        uint32_t mode = reportMode(c, DBGVCIR_MODE_RECORD);
        if (mode == DBGVCIR_MODE_TEXT) mode = DBGVCIR_MODE_RECORD;
        startFormatter(ctx, stmt, mode, DBGVCIR_KIND_INC_DETAIL, DBGVCIR_OPT_SELFCOLS, "INCIDENT INFO RECORD");
      } else if (m == DBGVP_MODE_BRIEF) {
        startFormatter(ctx, stmt, reportMode(c, DBGVCIR_MODE_RECORD), DBGVCIR_KIND_INC_BRIEF, 0,
                       "INCIDENT INFO RECORD");
      } else {
        startFormatter(ctx, stmt, reportMode(c, DBGVCIR_MODE_TEXT), DBGVCIR_KIND_INC_BASIC, 0, nullptr);
      }
    };
    int32_t limit = rowLimit(c);
    env->incident_fetch_limit = uint32_t(limit);
    // One row past the limit is asked for: its arrival, not the engine's
    // report (which views do not give), says that more rows were left.
    int32_t ask = limit < 0 || limit == INT32_MAX ? limit : limit + 1;
    uint32_t written = 0;
    bool more = false;
    int ok = dbgvmfi_fetch_incident(ctx, stmt, ask);
    while (ok && !(stmt->flags_dbgvgstmt & kFetchEnd)) {
      if (limit >= 0 && written == uint32_t(limit)) {
        more = true;
        break;
      }
      begin();
      dbgvcir_write_record(ctx, rctxOf(), dbgvmfi_incident(stmt));
      ++written;
      env->rows_since_flush++;
      ok = dbgvmfi_fetch_incident(ctx, stmt, ask);
    }
    if (written && (more || (dbgvmfi_flags(stmt) & DBGVM_SCANCOND))) rctxOf()->flags |= DBGVCIR_MORE_ROWS;
    if (!ok) kgerse(g);
    if (!dbgvmci_close_incident(ctx, stmt)) kgerse(g);
    begin();
    env->rows_since_flush = 0;
    if (pending) {
      dbgvciso_output(ctx, "*** Some pending incidents are not shown. ");
      dbgvciso_output(ctx, "Use [SWEEP ALL] to add them\n");
    }
    stmt->flags_dbgvgstmt &= ~kFetchEnd;
    clearOutputFlags();
  }, [&](int) {
    clearOutputFlags();
    int num = kge::raised_since(g, mark, kErrNoRel) ? kErrIncMissing : kErrIncShow;
    kgesec0(g, dbgc_fac(ctx), num);
  });
  (void)err;
}

void dbgvcis_show_problem(dbgc *ctx, dbgvgstmt *stmt, int *result) {
  cienv *env = cienvp;
  *result = 1;
  uint32_t pending = 0;
  dbgvcis_do_optional_sweep(ctx, &pending);
  startFormatter(ctx, stmt, DBGVCIR_MODE_TEXT, DBGVCIR_KIND_RELATION, 0, "PROBLEM RECORD");
  dbgvcir_set_column_text(ctx, rctxOf(), 59);
  clearOutputFlags();
  const dbgvpcmd &c = cmdOf(stmt);
  int32_t limit = rowLimit(c);
  env->incident_fetch_limit = uint32_t(limit);
  int32_t ask = limit < 0 || limit == INT32_MAX ? limit : limit + 1;
  dbgvmhdl h;
  memset(&h, 0, sizeof h);
  h.relname = "problem";
  dbgrippredi_init_pred_2(&h.pred, DBGRIP_NOPRED, nullptr);
  const char *user = (c.opt1_dbgvpcmd & DBGVP_O1_PRED) ? c.pred_dbgvpcmd : nullptr;
  // The user's predicate is copied, never used as a format, and kept in
  // parentheses so the limit binds to all of it.
  char pred[DBGVM_PREDMAX + 2];
  int n = 0;
  if (user && *user)
    n = limit < 0 ? snprintf(pred, sizeof pred, "%s", user)
                  : snprintf(pred, sizeof pred, "(%s) and rownum <= %d", user, int(ask));
  else if (limit >= 0)
    n = snprintf(pred, sizeof pred, "rownum <= %d", int(ask));
  else
    pred[0] = '\0';
  if (n < 0 || size_t(n) > DBGVM_PREDMAX) kgesec1(gp(ctx), dbgc_fac(ctx), DBGVCI_ERR_PREDLEN, KGE_NUM(DBGVM_PREDMAX));
  h.predtext = pred[0] ? pred : nullptr;
  dbgvmcollist cols{};
  static const char *const kCols[] = {"PROBLEM_ID", "PROBLEM_KEY", "LAST_INCIDENT", "LASTINC_TIME"};
  cols.count = 4;
  for (uint16_t i = 0; i < 4; ++i) cols.names[i] = kCols[i];
  h.cols = &cols;
  h.flags |= DBGVM_COLLIST;
  h.oby = c.orderby_dbgvpcmd;
  dbgvcis_probcx pc{rctxOf(), limit, 0, 0};
  if (!dbgvm_query(ctx, &h, dbgvcis_show_problem_cbk, &pc, 0)) kgerse(gp(ctx));
  if (pc.more || (h.flags & DBGVM_SCANCOND)) rctxOf()->flags |= DBGVCIR_MORE_ROWS;
  env->rows_since_flush = 0;
}

void dbgvcis_show_hm_run(dbgc *ctx, dbgvgstmt *stmt, int *result) {
  *result = 1;
  startFormatter(ctx, stmt, DBGVCIR_MODE_RECORD, DBGVCIR_KIND_RELATION, 0, "HM RUN RECORD");
  kgsmp *g = gp(ctx);
  if (dbgvm_query_wcmd(ctx, stmt, dbgvcis_query_cbk, rctxOf(), 0)) return;
  if (kgetop(g) && kgeerr(g, kgetop(g) - 1) == kErrNoRel) kgesec0(g, dbgc_fac(ctx), kErrHmMissing);
  kgerse(g);
}

}  // extern "C"
