// The interpreter's relation query service: compiles the handle into a
// predicate object, runs the callback iterator and hands each row to the
// caller through column descriptors built once per query.
#include "diag/interpreter/dbgvm.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrimapi.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/language/dbgvapi.h"
#include "kernel/kgapi.h"

void dbgvm_free_cols(dbgc *ctx, dbgvmhdl *h) {
  for (dbgvmcol *c = h->first; c;) {
    dbgvmcol *next = c->next;
    dbgvumf_memory_free(ctx, c, "Memory for a column");
    c = next;
  }
  h->first = h->last = nullptr;
}

void dbgvm_get_col(dbgc *, const dbgripitcx *it, uint16_t f, dbgvmcol *c) {
  const dbgripfi &fi = it->fip[f];
  c->fidx = f;
  c->name = it->dname[f] ? it->dname[f] : fi.fname;
  c->type = fi.dtyp;
  c->width = uint16_t(fi.dtyp == DBGRM_T_TEXT && fi.size ? fi.size - 1 : fi.size);
  if (fi.flg & DBGRIP_FF_NOTNULL) c->flags |= DBGVM_COL_NOTNULL;
  uint16_t slen = fi.vlen;
  if (((fi.flg & DBGRIP_FF_STDSURR) || fi.surr) && slen) {
    c->flags |= DBGVM_COL_SURR;
    c->surr = fi.surr;
    c->surrlen = slen;
  }
}

namespace {

// Describe field position f of the iterator into a new column at the end.
void addCol(dbgc *ctx, dbgvmhdl *h, const dbgripitcx *it, uint16_t f) {
  void *p = nullptr;
  dbgvuma_memory_alloc(ctx, &p, sizeof(dbgvmcol), 1, "dbgvm_alloc_col: a column");
  auto *c = static_cast<dbgvmcol *>(p);
  dbgvm_get_col(ctx, it, f, c);
  h->width += c->width;
  if (h->last)
    h->last->next = c;
  else
    h->first = c;
  h->last = c;
}

constexpr uint32_t kRidIncident = 2, kRidIncidentFile = 5;

// A listing's view, the view (maybe below it) that reads the incident
// relation, and the one that reads the incidents' files (0: none).
struct BoundView {
  const char *name;
  uint32_t reader;
  uint32_t filereader;
};
constexpr BoundView kBasicView{"vshowincb", 63, 62}, kIncidentView{"diagv_incident", 91, 0};

// A character of a name in a predicate's text.
bool namech(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#'; }

// Whether every name the user's predicate reads is a field of INCIDENT.
// Each incident then passes or fails it alone, so a listing view's read
// of the relation tests it, on every row: the view above groups and sorts, and
// a condition with OR, which stays in the view, would read there the
// incident buffer of whatever row the relation's scan saw last.
bool incidentOnly(dbgc *ctx, const char *pred) {
  if (!pred || !*pred) return false;
  const dbgripri *ri = dbgrip_rinfo_rid(ctx, kRidIncident);
  if (!ri || !ri->fifp) return false;
  static const char *const kWords[] = {"and", "or", "not", "in", "between", "like", "is", "null"};
  for (const char *p = pred; *p;) {
    if (*p == '\'' || *p == '"') {
      char q = *p++;
      while (*p && *p != q) p += (*p == '\\' && p[1]) ? 2 : 1;
      if (*p) ++p;
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(*p)) || *p == ':') {
      ++p;
      while (namech(*p) || *p == '.') ++p;
      continue;
    }
    if (!std::isalpha(static_cast<unsigned char>(*p)) && *p != '_') {
      ++p;
      continue;
    }
    const char *b = p;
    while (namech(*p) || *p == '.') ++p;
    std::string w(b, size_t(p - b));
    const char *after = p;
    while (*after == ' ' || *after == '\t' || *after == '\n') ++after;
    bool word = false;
    for (const char *k : kWords) word |= strcasecmp(w.c_str(), k) == 0;
    if (word) continue;
    if (*after == '(' || w.find('.') != std::string::npos) return false;
    bool field = false;
    for (uint16_t f = 0; !field && f < ri->fcnt && ri->fifp[f].fname; ++f) field = strcasecmp(ri->fifp[f].fname, w.c_str()) == 0;
    if (!field) return false;
  }
  return true;
}


}  // namespace

void dbgvm_get_col_val(dbgc *ctx, const dbgripitcx *it, dbgvmcol *c) {
  uint16_t e = it->fidx[c->fidx];
  c->vlen = e < DBGRIP_MAX_FIELDS ? it->lens[e] : 0;
  if (c->type < DBGRM_T_UB8 || c->type > DBGRM_T_BFILE)
    kgesec1(ctx->gp, dbgc_fac(ctx), DBGVCI_ERR_ARGS, KGE_NUM(c->type));
  c->value = e < DBGRIP_MAX_FIELDS ? it->vals[e] : nullptr;
}

uint32_t dbgvm_fetch_cbf(dbgc *ctx, dbgripitcx *it, void *arg) {
  auto *h = static_cast<dbgvmhdl *>(arg);
  if (!(h->flags & DBGVM_DESCRIBED) && !h->first) {
    h->ncols = it->pcnt;
    for (uint16_t i = 0; i < it->pcnt; ++i) addCol(ctx, h, it, it->pmap[i]);
  }
  if (it->flags & DBGRIPIT_EOD) {
    h->flags |= DBGVM_EOD;
    if (it->flags & DBGRIPIT_SCANCOND) h->flags |= DBGVM_SCANCOND;
    return DBGRIP_CB_STOP;
  }
  for (dbgvmcol *c = h->first; c; c = c->next) dbgvm_get_col_val(ctx, it, c);
  h->rowcount++;
  int stop = h->cb(ctx, h->cbctx, h);
  h->flags |= DBGVM_DESCRIBED;
  return stop ? uint32_t(DBGRIP_CB_STOP) : 0u;
}

void dbgvm_col_text(const dbgvmcol *c, char *buf, size_t size) {
  size_t n = c && c->value ? c->vlen : 0;
  if (n && static_cast<const char *>(c->value)[n - 1] == '\0') --n;
  if (n >= size) n = size - 1;
  if (n) std::memcpy(buf, c->value, n);
  buf[n] = '\0';
}

void dbgvm_set_pred(dbgc *ctx, dbgvmhdl *h) {
  kgsmp *gp = ctx->gp;
  if (h->predtext) {
    size_t n = std::strlen(h->predtext);
    if (n > DBGVM_PREDMAX) kgesec1(gp, dbgc_fac(ctx), DBGVCI_ERR_PREDLEN, KGE_NUM(DBGVM_PREDMAX));
    std::memcpy(h->predbuf, h->predtext, n + 1);
    h->pred.predstr = h->predbuf;
    if (h->flags & DBGVM_BIND) {
      dbgrippred_add_bind(ctx, &h->pred, h->bindval, uint16_t(h->bindlen), h->bindtype, uint16_t(h->bindpos));
      h->flags &= ~DBGVM_BIND;
    }
  }
  if (h->oby && h->oby->count_dbgvporderby) {
    h->pred.obyopt[0] = h->oby->asc_dbgvporderby ? 1 : -1;
    for (uint16_t i = 0; i < h->oby->count_dbgvporderby; ++i) {
      const char *f = h->oby->field_dbgvporderby[i];
      if (!f) continue;
      if (h->pred.obycnt >= DBGRIP_MAX_FIELDS)
        kgesin(gp, dbgc_fac(ctx), "dbgriporby_add_field_1", 2, KGE_NUM(i), KGE_NUM(DBGRIP_MAX_FIELDS));
      h->pred.obylst[h->pred.obycnt++] = f;
    }
  }
  if ((h->flags & DBGVM_COLLIST) && h->cols) {
    if (h->cols->count == 1 && h->cols->names[0] && std::strcmp(h->cols->names[0], "*") == 0) {
      h->cols->selall = 1;
    } else {
      for (uint16_t i = 0; i < h->cols->count && i < DBGVM_MAXCOLS; ++i)
        if (!dbgripafp_add_fldprj(ctx, &h->pred, h->cols->names[i])) kgerse(gp);
      // The rows go to the caller only through the projected columns.
      if (h->pred.prjcnt) h->pred.options |= DBGRIP_PO_PRJONLY;
    }
  }
}

namespace {

void buildFromStmt(dbgc *ctx, dbgvgstmt *stmt, const char *comment, dbgvmhdl **out) {
  void *p = nullptr;
  dbgvuma_memory_alloc(ctx, &p, sizeof(dbgvmhdl), 1, comment);
  auto *h = static_cast<dbgvmhdl *>(p);
  std::memset(h, 0, sizeof *h);
  stmt->query_dbgvgstmt = h;
  *out = h;
  const dbgvpcmd &cmd = stmt->pctx_dbgvgstmt.cmd_dbgvpctx;
  h->relname = cmd.object_dbgvpcmd;
  // A SELECT names its one relation in its FROM list.
  if (!h->relname && cmd.rels_dbgvpcmd && cmd.rels_dbgvpcmd->count_dbgvprels == 1)
    h->relname = cmd.rels_dbgvpcmd->name_dbgvprels[0];
  dbgrippredi_init_pred_2(&h->pred, DBGRIP_NOPRED, nullptr);
  // An internal statement carries the definition of the temporary view it
  // reads; the relation layer defines the view from it.
  if ((stmt->flags_dbgvgstmt & DBGVCI_STMT_INTERNAL) && stmt->caller_dbgvgstmt)
    h->pred.vtext = static_cast<const char *>(stmt->caller_dbgvgstmt);
}

void dropStmtHandle(dbgc *ctx, dbgvgstmt *stmt, dbgvmhdl *h, const char *comment) {
  if (!h) return;
  dbgvumf_memory_free(ctx, h, comment);
  stmt->query_dbgvgstmt = nullptr;
}

}  // namespace

extern "C" {

int dbgvm_query(dbgc *ctx, dbgvmhdl *h, dbgvmcbf *cb, void *cbctx, int update) {
  if (!ctx) return 0;
  kgsmp *gp = ctx->gp;
  int err = kge_protect(gp, [&] {
    if (!h) kgesec1(gp, dbgc_fac(ctx), DBGVCI_ERR_ARGS, KGE_NUM(2));
    if (!(h->flags & DBGVM_DESCRIBED)) {
      h->cb = cb;
      h->cbctx = cbctx;
      if (!h->relname) kgesin(gp, dbgc_fac(ctx), "dbgvmd_desc:1", 0);
    }
    dbgvm_set_pred(ctx, h);
    // The update flag asks the relation to wait for rows still to come
    // (SHOW ALERT -TAIL -F): the engine's read mode that follows the end.
    if (!dbgripritc_rltniter_wcbf(ctx, DBGRIP_RID_END, h->relname, DBGRIP_ACT_READ,
                                  update ? uint32_t(DBGRMMD_READ_TAIL) : DBGRIP_MODE_READ, nullptr, &h->pred,
                                  dbgvm_fetch_cbf, h))
      kgerse(gp);
    dbgvm_free_cols(ctx, h);
  }, [&](int) { kgekeep(gp); });
  if (err && h) {
    int ferr = kge_protect(gp, [&] { dbgvm_free_cols(ctx, h); }, [&](int) { kgekeep(gp); });
    (void)ferr;
  }
  return err ? 0 : 1;
}

int dbgvm_desc(dbgc *ctx, dbgvmhdl *h, dbgvmcbf *cb, void *cbctx) {
  if (!ctx) return 0;
  kgsmp *gp = ctx->gp;
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  bool open = false;
  int err = kge_protect(gp, [&] {
    if (!h) kgesec1(gp, dbgc_fac(ctx), DBGVCI_ERR_ARGS, KGE_NUM(2));
    if (!h->relname) kgesin(gp, dbgc_fac(ctx), "dbgvmd_desc:1", 0);
    open = true;
    if (!dbgrip_describe_relation(ctx, &it, DBGRIP_RID_END, h->relname, nullptr, DBGRIP_MODE_READ, nullptr))
      kgerse(gp);
    h->ncols = it.fcnt;
    for (uint16_t f = 0; f < it.fcnt; ++f) addCol(ctx, h, &it, f);
    cb(ctx, cbctx, h);
    open = false;
    if (!dbgripsit_stop_iterator_p(ctx, &it)) kgerse(gp);
    dbgvm_free_cols(ctx, h);
  }, [&](int) { kgekeep(gp); });
  if (err) {
    if (open) dbgripicl_iter_cleanup(ctx, &it);
    if (h) kge_protect(gp, [&] { dbgvm_free_cols(ctx, h); }, [&](int) { kgekeep(gp); });
  }
  return err ? 0 : 1;
}

int dbgvm_query_wcmd(dbgc *ctx, dbgvgstmt *stmt, dbgvmcbf *cb, void *cbctx, int update) {
  if (!ctx) return 0;
  kgsmp *gp = ctx->gp;
  dbgvmhdl *h = nullptr;
  dbgvmcollist cols{};
  dbgrippdpred below{};
  int err = kge_protect(gp, [&] {
    if (!stmt) kgesec1(gp, dbgc_fac(ctx), DBGVCI_ERR_ARGS, KGE_NUM(2));
    buildFromStmt(ctx, stmt, "dbgvm_query_wcmd1: allocate handle", &h);
    const dbgvpcmd &cmd = stmt->pctx_dbgvgstmt.cmd_dbgvpctx;
    h->predtext = cmd.pred_dbgvpcmd;
    if (h->relname && strcasecmp(h->relname, kBasicView.name) == 0 && incidentOnly(ctx, h->predtext)) {
      // The listing's view has one row per incident: a predicate on
      // incident fields alone is tested where each incident is read.
      size_t n = std::strlen(h->predtext);
      if (n > DBGVM_PREDMAX) kgesec1(gp, dbgc_fac(ctx), DBGVCI_ERR_PREDLEN, KGE_NUM(DBGVM_PREDMAX));
      std::memcpy(h->predbuf, h->predtext, n + 1);
      dbgrippredi_init_pred_2(&below.pred, DBGRIP_NOPRED, nullptr);
      if (!dbgripapdp_add_pdpred(ctx, &h->pred, &below, kBasicView.reader, kRidIncident, DBGRIP_NOPRED, h->predbuf))
        kgerse(gp);
      h->predtext = nullptr;
    }
    h->oby = cmd.orderby_dbgvpcmd;
    if ((cmd.opt1_dbgvpcmd & DBGVP_O1_FIELDS) && cmd.fields_dbgvpcmd) {
      const dbgvpfields *f = cmd.fields_dbgvpcmd;
      cols.count = f->count_dbgvpfields < DBGVM_MAXCOLS ? f->count_dbgvpfields : uint16_t(DBGVM_MAXCOLS);
      for (uint16_t i = 0; i < cols.count; ++i) cols.names[i] = f->name_dbgvpfields[i];
      h->cols = &cols;
      h->flags |= DBGVM_COLLIST;
    }
    if (!dbgvm_query(ctx, h, cb, cbctx, update)) kgerse(gp);
    dropStmtHandle(ctx, stmt, h, "dbgvm_query_wcmd1: free handle");
  }, [&](int) { kgekeep(gp); });
  if (err) dropStmtHandle(ctx, stmt, h, "dbgvm_query_wcmd2: free handle");
  return err ? 0 : 1;
}

int dbgvm_desc_wcmd(dbgc *ctx, dbgvgstmt *stmt, dbgvmcbf *cb, void *cbctx) {
  if (!ctx) return 0;
  kgsmp *gp = ctx->gp;
  dbgvmhdl *h = nullptr;
  int err = kge_protect(gp, [&] {
    if (!stmt) kgesec1(gp, dbgc_fac(ctx), DBGVCI_ERR_ARGS, KGE_NUM(2));
    buildFromStmt(ctx, stmt, "dbgvm_desc_wcmd1: allocate handle", &h);
    if (!dbgvm_desc(ctx, h, cb, cbctx)) kgerse(gp);
    dropStmtHandle(ctx, stmt, h, "dbgvm_desc_wcmd1: free handle");
  }, [&](int) { kgekeep(gp); });
  if (err) dropStmtHandle(ctx, stmt, h, "dbgvm_desc_wcmd2: free handle");
  return err ? 0 : 1;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Incidents one at a time for SHOW INCIDENT, through the incident store's
// show-incident cursor.

namespace {

constexpr uint32_t kStmtFetching = 0x10, kStmtDone = 0x8;

// The query handle and the show-incident context of one SHOW INCIDENT,
// with the incident id bound pushed down to the view's incident read.
struct IncHandle {
  dbgvmhdl h;
  dbgrimsicx cursor;
  dbgrippdpred bound, filebound;
  char boundtext[96];
  char pdtext[DBGVM_PREDMAX + 128];  // the bound and the user's predicate, for the incident read
  uint64_t below;  // ids under the current read's bound still to be read, 0 when none
  uint64_t span;   // ids the current read covers
  int32_t ask;     // rows asked for in all
  uint32_t got;    // rows given so far
  uint32_t from;   // rows given before the current read
  uint16_t mode;   // DBGRIMSI_*
  bool onid;       // the incident read tests a bound of the user's on the id
};
// Freeing the query handle frees the whole incident handle.
static_assert(offsetof(IncHandle, h) == 0);

// The listings read one row per incident, newest first: the basic one
// vshowincb (the incidents v_nfcinc keeps, grouped by id), the others
// diagv_incident. Their first rows are the ones at or above some incident
// id, so a bound on the id, pushed down to the view's read of the incident
// relation, spares joining, grouping and sorting every older incident.
// Incident ids come from the incident relation's sequence: the bound is
// put below the last one handed out by twice as many ids as rows are
// asked for, or as many as a join's lookups take (firstBound).
// When the bounded read gives fewer (purged incidents, ones the view
// leaves out or the user's predicate rejects, ids other writers took in
// blocks and never used), the listing goes on below the bound for the rows
// still missing, in windows of ids that widen as they come back empty,
// down to the first id: the rows of the reads, in turn, are the rows of one read
// without a bound, as the order is by id, and each read costs what its
// window holds, not every older incident. A bound of the user's on the id
// tested in the incident read takes all below at once instead: a window
// above that bound would make the key's start lie above its stop, which
// the key scan answers with every page.
// The basic view joins each incident to its count of files (v_incfcount,
// grouped by id over INCIDENT_FILE): the same bound on that read keeps
// the counts of the incidents read and spares the files of all others.
constexpr int32_t kBoundMaxAsk = 10000;  // larger asks read every incident

// The user's predicate carries a row number of its own: the rows it
// counts are left as they are.
bool countsRows(const char *pred) {
  for (const char *p = pred; p && *p; ++p)
    if (strncasecmp(p, "rownum", 6) == 0) return true;
  return false;
}

// No order asked for, or the view's own: newest incident first.
bool newestFirst(const dbgvporderby *o) {
  if (!o || !o->count_dbgvporderby) return true;
  return o->count_dbgvporderby == 1 && !o->asc_dbgvporderby && o->field_dbgvporderby[0] &&
         strcasecmp(o->field_dbgvporderby[0], "incident_id") == 0;
}

const BoundView &boundView(const dbgvpcmd &cmd) {
  return cmd.showmode_dbgvpcmd == DBGVP_MODE_BASIC ? kBasicView : kIncidentView;
}

// A view joins a read of more rows than this by sorting all of the joined
// relation, of fewer by looking each row's match up.
constexpr uint64_t kLoopRows = 100;

// The lowest id of the first read, or 0 when a bound would not help (or a
// step failed: then its errors are dropped and every incident is read);
// span gets the ids it covers: twice the rows asked for, as far as the
// join's lookups go and half the ids (the newest ids are the ones other
// writers' blocks leave unused most).
uint64_t firstBound(dbgc *ctx, const dbgvpcmd &cmd, int32_t ask, uint64_t *span) {
  if (!newestFirst(cmd.orderby_dbgvpcmd) || (cmd.opt2_dbgvpcmd & DBGVP_O2_ALL) || ask <= 0 ||
      ask > kBoundMaxAsk || countsRows(cmd.pred_dbgvpcmd))
    return 0;
  kgsmp *gp = ctx->gp;
  int32_t mark = kgetop(gp);
  uint64_t last = 0;
  int err = kge_protect(gp, [&] {
    if (!dbgripglsq_get_lastseq(ctx, kRidIncident, nullptr, &last)) kgerse(gp);
  }, [&](int) { kgekeep(gp); });
  if (err) {
    kge::drop_to(gp, mark);
    return 0;
  }
  // Fewer ids than twice the ask: the read below would be most of it.
  if (last < 2 * uint64_t(ask)) return 0;
  *span = std::max<uint64_t>(uint64_t(ask), std::min({2 * uint64_t(ask), kLoopRows, last / 2}));
  return last + 1 - *span;
}

// Whether the predicate names the word (in any letter case, maybe inside
// a literal: a caller takes that as a yes).
bool namesWord(const char *pred, const char *word) {
  size_t n = strlen(word);
  for (const char *p = pred; p && *p; ++p)
    if (strncasecmp(p, word, n) == 0 && (p == pred || !namech(p[-1])) && !namech(p[n])) return true;
  return false;
}

// The ids the next read below hi covers, after a read of span ids gave
// got rows and need are still missing: twice the span while reads come
// back empty, else what the rows found so far say holds the missing ones,
// with a margin, but never more than twice the span (the ids of a home
// thin out where other writers' blocks end) nor, unless more rows are
// missing, more than a join's nested loop takes: a view joins a read of
// more rows by sorting all of the joined relation.
uint64_t nextSpan(uint64_t span, uint32_t got, uint32_t need, uint64_t hi) {
  uint64_t next = 2 * span;
  if (got) {
    uint64_t est = (uint64_t(need) * span * 3 + 2 * got - 1) / (2 * got);
    next = std::min(next, std::max<uint64_t>(need, std::min(est, kLoopRows)));
  }
  return std::min(next, hi);
}

// Starts the cursor for at most ask rows; with a bound text, it is pushed
// down to the view's read of the incident relation, and so is a predicate
// of the user's on incident fields alone (the row limit stays above).
void beginCursor(dbgc *ctx, dbgvgstmt *stmt, IncHandle *ih, int32_t ask, const char *boundtext) {
  const dbgvpcmd &cmd = stmt->pctx_dbgvgstmt.cmd_dbgvpctx;
  dbgrippredi_init_pred_2(&ih->h.pred, DBGRIP_NOPRED, nullptr);
  const char *user = cmd.pred_dbgvpcmd;
  bool below = incidentOnly(ctx, user);
  if (!below)
    dbgvmfi_incident_pred(ctx, stmt, ask, ih->h.predbuf, sizeof ih->h.predbuf);
  else if (cmd.opt2_dbgvpcmd & DBGVP_O2_ALL)
    ih->h.predbuf[0] = '\0';
  else
    std::snprintf(ih->h.predbuf, sizeof ih->h.predbuf, "rownum <= %d", int(ask));
  // -all without a predicate of the user's reads every incident.
  ih->h.pred.predstr = ih->h.predbuf[0] ? ih->h.predbuf : nullptr;
  ih->h.oby = cmd.orderby_dbgvpcmd;
  if (ih->h.oby && ih->h.oby->count_dbgvporderby) {
    ih->h.pred.obyopt[0] = ih->h.oby->asc_dbgvporderby ? int32_t(1) : int32_t(-1);
    for (uint16_t i = 0; i < ih->h.oby->count_dbgvporderby && ih->h.pred.obycnt < DBGRIP_MAX_FIELDS; ++i)
      if (ih->h.oby->field_dbgvporderby[i]) ih->h.pred.obylst[ih->h.pred.obycnt++] = ih->h.oby->field_dbgvporderby[i];
  } else if (cmd.showmode_dbgvpcmd != DBGVP_MODE_BASIC) {
    // The incident view has no order of its own: newest first, so that
    // the row limit keeps the newest as the basic view does.
    ih->h.pred.obyopt[0] = -1;
    ih->h.pred.obylst[ih->h.pred.obycnt++] = "incident_id";
  }
  if (boundtext || below) {
    const BoundView &bv = boundView(cmd);
    std::snprintf(ih->boundtext, sizeof ih->boundtext, "%s", boundtext ? boundtext : "");
    int n = !below    ? std::snprintf(ih->pdtext, sizeof ih->pdtext, "%s", ih->boundtext)
            : boundtext ? std::snprintf(ih->pdtext, sizeof ih->pdtext, "%s and (%s)", ih->boundtext, user)
                        : std::snprintf(ih->pdtext, sizeof ih->pdtext, "%s", user);
    if (n < 0 || size_t(n) >= sizeof ih->pdtext)
      kgesec1(ctx->gp, dbgc_fac(ctx), DBGVCI_ERR_PREDLEN, KGE_NUM(DBGVM_PREDMAX));
    dbgrippredi_init_pred_2(&ih->bound.pred, DBGRIP_NOPRED, nullptr);
    if (!dbgripapdp_add_pdpred(ctx, &ih->h.pred, &ih->bound, bv.reader, kRidIncident, DBGRIP_NOPRED, ih->pdtext))
      kgerse(ctx->gp);
  }
  if (boundtext) {
    const BoundView &bv = boundView(cmd);
    if (bv.filereader) {
      dbgrippredi_init_pred_2(&ih->filebound.pred, DBGRIP_NOPRED, nullptr);
      if (!dbgripapdp_add_pdpred(ctx, &ih->h.pred, &ih->filebound, bv.filereader, kRidIncidentFile, DBGRIP_NOPRED,
                                 ih->boundtext))
        kgerse(ctx->gp);
    }
  }
  dbgrimsib_begin(ctx, &ih->cursor, &ih->h.pred);
  dbgrimsicx_enable_mode(ctx, &ih->cursor, ih->mode);
}

}  // namespace

extern "C" {

int dbgvmfi_incident_pred(dbgc *ctx, dbgvgstmt *stmt, int32_t limit, char *buf, size_t size) {
  const dbgvpcmd &cmd = stmt->pctx_dbgvgstmt.cmd_dbgvpctx;
  const char *user = cmd.pred_dbgvpcmd;
  int n;
  if (cmd.opt2_dbgvpcmd & DBGVP_O2_ALL)
    n = std::snprintf(buf, size, "%s", user ? user : "");
  else if (user && *user)
    // The user's text is copied, never used as a format, and kept whole
    // under the limit.
    n = std::snprintf(buf, size, "(%s) and rownum <= %d", user, int(limit));
  else
    n = std::snprintf(buf, size, "rownum <= %d", int(limit));
  if (n < 0 || size_t(n) >= size) kgesec1(ctx->gp, dbgc_fac(ctx), DBGVCI_ERR_PREDLEN, KGE_NUM(DBGVM_PREDMAX));
  return 1;
}

int dbgvmfi_fetch_incident(dbgc *ctx, dbgvgstmt *stmt, int32_t limit) {
  if (!ctx) return 0;
  kgsmp *gp = ctx->gp;
  IncHandle *ih = nullptr;
  bool begun = false;
  int err = kge_protect(gp, [&] {
    if (!stmt) kgesec1(gp, dbgc_fac(ctx), DBGVCI_ERR_ARGS, KGE_NUM(2));
    ih = static_cast<IncHandle *>(stmt->query_dbgvgstmt);
    if (!(stmt->flags_dbgvgstmt & kStmtFetching)) {
      void *p = nullptr;
      dbgvuma_memory_alloc(ctx, &p, sizeof(IncHandle), 1, "Memory for relation handle");
      ih = static_cast<IncHandle *>(p);
      stmt->query_dbgvgstmt = ih;
      stmt->flags_dbgvgstmt |= kStmtFetching;
      const dbgvpcmd &cmd = stmt->pctx_dbgvgstmt.cmd_dbgvpctx;
      ih->ask = limit;
      ih->got = ih->from = 0;
      ih->mode = cmd.showmode_dbgvpcmd == DBGVP_MODE_BASIC    ? DBGRIMSI_BASIC
                 : cmd.showmode_dbgvpcmd == DBGVP_MODE_DETAIL ? DBGRIMSI_DETAIL
                                                              : DBGRIMSI_INCONLY;
      ih->span = uint64_t(limit);
      ih->below = firstBound(ctx, cmd, limit, &ih->span);
      ih->onid = incidentOnly(ctx, cmd.pred_dbgvpcmd) && namesWord(cmd.pred_dbgvpcmd, "incident_id");
      char text[sizeof ih->boundtext];
      if (ih->below)
        std::snprintf(text, sizeof text, "incident_id >= %llu", static_cast<unsigned long long>(ih->below));
      beginCursor(ctx, stmt, ih, limit, ih->below ? text : nullptr);
    }
    begun = true;
    for (;;) {
      if (!dbgrimsils_show_incident_ls(ctx, &ih->cursor, &ih->h.pred, 0)) kgerse(gp);
      if (!(dbgrimsi_incit(&ih->cursor)->flags & DBGRIPIT_EOD)) {
        ++ih->got;
        return;
      }
      if (!ih->below || ih->got >= uint32_t(ih->ask)) break;
      // The bounded read gave fewer rows than asked for: the rest from
      // the next window below it.
      uint64_t hi = ih->below;
      ih->span = ih->onid ? hi : nextSpan(ih->span, ih->got - ih->from, uint32_t(ih->ask) - ih->got, hi);
      ih->below = hi - ih->span;
      ih->from = ih->got;
      char text[sizeof ih->boundtext];
      if (ih->below)
        std::snprintf(text, sizeof text, "incident_id >= %llu and incident_id < %llu",
                      static_cast<unsigned long long>(ih->below), static_cast<unsigned long long>(hi));
      else
        std::snprintf(text, sizeof text, "incident_id < %llu", static_cast<unsigned long long>(hi));
      begun = false;
      if (!dbgrimsie_end(ctx, &ih->cursor)) kgerse(gp);
      beginCursor(ctx, stmt, ih, ih->ask - int32_t(ih->got), text);
      begun = true;
    }
    if (ih->cursor.flags & DBGRIMSI_ROWLIMIT) ih->h.flags |= DBGVM_SCANCOND;
    stmt->flags_dbgvgstmt |= kStmtDone;
    if (!dbgrimsie_end(ctx, &ih->cursor)) kgerse(gp);
  }, [&](int) { kgekeep(gp); });
  if (!err) return 1;
  if (ih) {
    if (begun) dbgrimsie_end(ctx, &ih->cursor);
    dbgvumf_memory_free(ctx, ih, "Memory for relation handle");
    stmt->query_dbgvgstmt = nullptr;
    stmt->flags_dbgvgstmt &= ~kStmtFetching;
  }
  return 0;
}

const dbgrimsicx *dbgvmfi_incident(const dbgvgstmt *stmt) {
  auto *ih = static_cast<const IncHandle *>(stmt->query_dbgvgstmt);
  return ih ? &ih->cursor : nullptr;
}

uint32_t dbgvmfi_flags(const dbgvgstmt *stmt) {
  auto *ih = static_cast<const IncHandle *>(stmt->query_dbgvgstmt);
  return ih ? ih->h.flags : 0;
}

void dbgvmfo_free_onehdl(dbgc *ctx, dbgvmhdl *h) {
  dbgvm_free_cols(ctx, h);
  dbgvumf_memory_free(ctx, h, "dbgvmfo_free_onehdl: free query handle");
}

int dbgvmci_close_incident(dbgc *ctx, dbgvgstmt *stmt) {
  if (!ctx) return 0;
  kgsmp *gp = ctx->gp;
  int err = kge_protect(gp, [&] {
    if (!stmt) kgesec1(gp, dbgc_fac(ctx), DBGVCI_ERR_ARGS, KGE_NUM(2));
    auto *ih = static_cast<IncHandle *>(stmt->query_dbgvgstmt);
    stmt->query_dbgvgstmt = nullptr;
    stmt->flags_dbgvgstmt &= ~kStmtFetching;
    if (ih) {
      int e2 = kge_protect(gp, [&] {
        if (!(stmt->flags_dbgvgstmt & kStmtDone) && !dbgrimsie_end(ctx, &ih->cursor)) kgerse(gp);
      }, [&](int) { kgekeep(gp); });
      dbgvmfo_free_onehdl(ctx, &ih->h);
      if (e2) kgerse(gp);
    }
  }, [&](int) { kgekeep(gp); });
  return err ? 0 : 1;
}

}  // extern "C"
