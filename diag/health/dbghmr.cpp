// Health-check run reports. The document is built on a toolkit context of
// its own sub-heap, written under a temporary name and put in place only
// once complete, and only then recorded in the run row: a reader of the
// row never meets a half-written report.
#include "diag/health/dbghmr.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/xmlkit/dbgxapi.h"
#include "kernel/kgapi.h"
#include "platform/nls/ldi.h"
#include "platform/nls/lxdbg.h"

namespace {

using dbgcfr::gp;
using dbgcfr::ok;

// Sets up the language handles on first use. lang and glo return them unchecked, so this has to
// run before either is called.
void init_nls(dbgc *ctx) {
  if (!ctx->nls.lxhnd || !ctx->nls.glo) dbgfdin_diagctx_init_nls(ctx);
}
lxlhd *lang(dbgc *ctx) { return static_cast<lxlhd *>(ctx->nls.lxhnd); }
lxglo *glo(dbgc *ctx) { return static_cast<lxglo *>(ctx->nls.glo); }

// Keeps a stored length inside its field, so a damaged row cannot make a copy run past the end:
// with max 32, a length of 40 becomes 32 and 7 stays 7.
size_t capped(size_t v, size_t max) { return v < max ? v : max; }

// Cuts at 31 characters and a zero byte. The longest text passed in, "ERROR-NOT COMPLETED", has
// 19.
void copy_text(const char *text, char *buf) { snprintf(buf, 32, "%s", text); }

// The work area of one report.
struct Report {
  dbghmo_runobj run;
  // "HM Report: " takes 11 characters, so the longest name and a zero byte use 12 of the 16 extra
  // bytes.
  char title[DBGHM_NAME_SIZE + 16];
  // A set mctx tells dbghmr_create_run_report that there is a context to destroy.
  dbgxtk_ctx tk;
  char fname[DBGHMR_FNAME_SIZE];
};

// The other text_el forms and time_el end up here. A null text with length 0 makes a container
// whose children are added later; otherwise len decides, and the text needs no zero byte.
XmlNode *text_el(dbgc *ctx, Report *r, XmlNode *parent, const char *name, const char *text, size_t len) {
  return dbgxtkCreateLeafElementText(gp(ctx), &r->tk, parent, name, text, uint32_t(len), 0);
}
XmlNode *text_el(dbgc *ctx, Report *r, XmlNode *parent, const char *name, const char *text) {
  return text_el(ctx, r, parent, name, text, strlen(text));
}
XmlNode *text_el(dbgc *ctx, Report *r, XmlNode *parent, const char *name, const dbghm_text32 &t) {
  return text_el(ctx, r, parent, name, t.text, capped(t.len, DBGHM_NAME_SIZE));
}
XmlNode *num_el(dbgc *ctx, Report *r, XmlNode *parent, const char *name, uint64_t v) {
  return dbgxtkCreateLeafElementNum(gp(ctx), &r->tk, parent, name, v);
}
// A null time gives an element with empty text, so callers that want no element at all test len
// first.
XmlNode *time_el(dbgc *ctx, Report *r, XmlNode *parent, const char *name, const dbghm_jtim &t) {
  char buf[DBGHMR_TIME_SIZE];
  dbghmr_get_time_string(ctx, &t, buf);
  return text_el(ctx, r, parent, name, buf);
}

// The formatted text of a message group; null when there is none.
char *group_text(dbgc *ctx, uint64_t grpid, uint16_t count, uint32_t *len) {
  dbghmo_msgobj *m = nullptr;
  ok(ctx, dbghmo_read_msgobj_bygrpid(ctx, grpid, count, dbghmo_alloc, &m));
  char *text = nullptr;
  *len = 0;
  int rc = dbghmo_format_msgobj(ctx, m, lang(ctx), glo(ctx), dbghmo_alloc, &text, len);
  // The message object is known only in this function, so it is freed before the kept error is
  // raised again.
  if (!rc) {
    dbghmo_message_free_object(ctx, dbghmo_free, &m);
    kgerse(gp(ctx));
  }
  ok(ctx, dbghmo_message_free_object(ctx, dbghmo_free, &m));
  // A text of length 0 is freed here and returned as null, which leaves the caller one test for
  // nothing to show and nothing to free.
  if (*len == 0 && text) {
    dbghmo_free(ctx, text, "empty msgp");
    text = nullptr;
  }
  return text;
}

void msg_el(dbgc *ctx, Report *r, XmlNode *parent, const char *name, uint64_t grpid, uint16_t count,
            const char *comment) {
  // A group of no messages has no text (and no object can hold it).
  if (count == 0) return;
  uint32_t len = 0;
  char *text = group_text(ctx, grpid, count, &len);
  if (!text) return;
  // Adding the element can raise. The frame holds the error back until the text has been freed,
  // and then it goes on to the caller.
  int err = dbgc_protect(ctx, [&] { text_el(ctx, r, parent, name, text, len); });
  dbghmo_free(ctx, text, comment);
  if (err) kgerse(gp(ctx));
}

struct FdgScan {
  Report *r;
  XmlNode *findings;
};

// Hangs one recommendation under the element of its finding; the pair in cbctx carries the report
// and that parent. Returning 0 asks for the next row.
uint32_t reco_cb(dbgc *ctx, dbgripitcx *itcx, void *cbctx) {
  if (itcx->flags & DBGRIPIT_EOD) return DBGRIP_CB_STOP;
  auto *pair = static_cast<std::pair<Report *, XmlNode *> *>(cbctx);
  Report *r = pair->first;
  dbghmm_recorec row;
  memcpy(&row, itcx->buf, sizeof row);
  char type[32];
  dbghmr_get_reco_type_string(row.type, type);
  XmlNode *reco = text_el(ctx, r, pair->second, "RECOMMENDATION", nullptr, 0);
  text_el(ctx, r, reco, "RECOMMENDATION_NAME", row.name);
  num_el(ctx, r, reco, "RECOMMENDATION_ID", row.recommendation_id);
  text_el(ctx, r, reco, "RECOMMENDATION_TYPE", type);
  num_el(ctx, r, reco, "RECOMMENDATION_RANK", row.rank);
  time_el(ctx, r, reco, "RECOMMENDATION_CTIME", row.create_time);
  msg_el(ctx, r, reco, "RECOMMENDATION_MSG", row.msg_grpid, uint16_t(row.num_msg), "reco msgp");
  return 0;
}

// Builds one finding's element, then scans for its recommendations from inside the outer scan,
// which is how they come to be nested under it. An error in the inner scan is raised and ends the
// whole report.
uint32_t fdg_cb(dbgc *ctx, dbgripitcx *itcx, void *cbctx) {
  if (itcx->flags & DBGRIPIT_EOD) return DBGRIP_CB_STOP;
  auto *scan = static_cast<FdgScan *>(cbctx);
  Report *r = scan->r;
  dbghmm_fdgrec row;
  memcpy(&row, itcx->buf, sizeof row);
  char status[32], type[32], prio[32];
  dbghmr_get_fdg_status_string(row.status, status);
  dbghmr_get_fdg_type_string(row.type, type);
  dbghmr_get_fdg_priority_string(row.priority, prio);
  XmlNode *fdg = text_el(ctx, r, scan->findings, "FINDING", nullptr, 0);
  text_el(ctx, r, fdg, "FINDING_NAME", row.name);
  num_el(ctx, r, fdg, "FINDING_ID", row.fdg_id);
  text_el(ctx, r, fdg, "FINDING_TYPE", type);
  text_el(ctx, r, fdg, "FINDING_STATUS", status);
  text_el(ctx, r, fdg, "FINDING_PRIORITY", prio);
  num_el(ctx, r, fdg, "FINDING_CHILD_COUNT", row.child_count);
  time_el(ctx, r, fdg, "FINDING_CREATION_TIME", row.create_time);
  if (row.modified_time.len) time_el(ctx, r, fdg, "FINDING_LAST_MODIFIED_TIME", row.modified_time);
  msg_el(ctx, r, fdg, "FINDING_MESSAGE", row.msg_grpid, uint16_t(row.num_msg), "fdg msgp");
  // The count is read as signed: 2 adds a second FINDING_MESSAGE element, while 0, or a stored
  // 65535 read as -1, adds none.
  if (int16_t(row.num_damage_msg) >= 1)
    msg_el(ctx, r, fdg, "FINDING_MESSAGE", row.damage_msggrp_id, uint16_t(row.num_damage_msg), "fdg damage msgp");
  uint64_t fdg_id = row.fdg_id;
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "fdg_id = :1");
  dbgrippred_add_bind(ctx, &pred, &fdg_id, 8, DBGRM_T_SEQ, 1);
  // The inner scan needs its own row buffer, as the scan of findings is still under way with its
  // own.
  dbghmm_recorec reco;
  std::pair<Report *, XmlNode *> pair{r, fdg};
  ok(ctx, dbgripritc_rltniter_wcbf(ctx, DBGHMM_RID_RECO, nullptr, DBGRIP_ACT_READ, DBGRIP_MODE_READ, &reco, &pred,
                                   reco_cb, &pair));
  return 0;
}

// Has to run first: it returns the root element under which the other prepare functions add their
// sections.
XmlNode *prepare_header(dbgc *ctx, Report *r, const char *name) {
  XmlNode *root = text_el(ctx, r, r->tk.doc, "HM-REPORT", nullptr, 0);
  dbgxtkAddAttrText(gp(ctx), &r->tk, root, "REPORT_ID", name, uint32_t(strlen(name)));
  snprintf(r->title, sizeof r->title, "HM Report: %s", name);
  text_el(ctx, r, root, "TITLE", r->title);
  return root;
}

// Reads the record inside r->run, so the run object must have been loaded before.
void prepare_runinfo(dbgc *ctx, Report *r, XmlNode *root) {
  const dbghmm_runrec &run = r->run.rec;
  char mode[32], status[32];
  dbghmr_get_mode_string(run.mode, mode);
  dbghmr_get_status_string(run.status, status);
  XmlNode *info = text_el(ctx, r, root, "RUN_INFO", nullptr, 0);
  text_el(ctx, r, info, "CHECK_NAME", run.check_name);
  num_el(ctx, r, info, "RUN_ID", run.run_id);
  text_el(ctx, r, info, "RUN_NAME", run.run_name);
  text_el(ctx, r, info, "RUN_MODE", mode);
  text_el(ctx, r, info, "RUN_STATUS", status);
  num_el(ctx, r, info, "RUN_ERROR_NUM", run.err_number);
  num_el(ctx, r, info, "SOURCE_INCIDENT_ID", run.src_incident_id);
  num_el(ctx, r, info, "NUM_INCIDENTS_CREATED", run.num_incidents);
  time_el(ctx, r, info, "RUN_START_TIME", run.start_time);
  // A run with no end time yet gets no RUN_END_TIME element, where time_el alone would add an
  // empty one.
  if (run.end_time.len > 0) time_el(ctx, r, info, "RUN_END_TIME", run.end_time);
}

// The RUN_PARAMETERS element is added even when the run has no info list, and then stays empty.
void prepare_runparams(dbgc *ctx, Report *r, XmlNode *root) {
  XmlNode *params = text_el(ctx, r, root, "RUN_PARAMETERS", nullptr, 0);
  const dbghmo_infolist *ifl = r->run.ifl;
  for (uint32_t i = 0; ifl && i < ifl->num_used; ++i) {
    const dbghmm_inforec &e = ifl->recs[i];
    size_t nl = capped(e.name.len, DBGHM_NAME_SIZE);
    size_t vl = capped(e.value.len, DBGHM_VALUE_MAX);
    // Holds name, '=' and value without a zero byte: name DEPTH with value 10 gives 5 + 1 + 2 = 8
    // bytes. Both lengths are capped first because the buffer is sized from the field limits.
    char text[DBGHM_NAME_SIZE + 1 + DBGHM_VALUE_SIZE];
    memcpy(text, e.name.text, nl);
    text[nl] = '=';
    memcpy(text + nl + 1, e.value.text, vl);
    text_el(ctx, r, params, "RUN_PARAMETER", text, nl + 1 + vl);
  }
}

// Starts the two nested scans: fdg_cb is called for the findings with this run id and itself scans
// their recommendations. A run without findings leaves RUN-FINDINGS empty.
void prepare_fdg_and_recoinfo(dbgc *ctx, Report *r, XmlNode *root) {
  FdgScan scan{r, text_el(ctx, r, root, "RUN-FINDINGS", nullptr, 0)};
  uint64_t run_id = r->run.rec.run_id;
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "run_id = :1");
  dbgrippred_add_bind(ctx, &pred, &run_id, 8, DBGRM_T_SEQ, 1);
  dbghmm_fdgrec row;
  ok(ctx, dbgripritc_rltniter_wcbf(ctx, DBGHMM_RID_FDG, nullptr, DBGRIP_ACT_READ, DBGRIP_MODE_READ, &row, &pred,
                                   fdg_cb, &scan));
}

// The document into its file: complete on disk before the rename, so the
// name only ever shows a whole report.
void writebuf_to_file(dbgc *ctx, Report *r, const char *name) {
  fileloc fl;
  memset(&fl, 0, sizeof fl);
  ok(ctx, dbgrfsfln_set_fileloc_namesvcalt(ctx, &fl, DBGR_SVC_HM, r->fname, nullptr));
  (void)name;
  filedesc fd;
  dbgrfifd_init_filedesc(ctx, &fd);
  ok(ctx, dbgrfotsf_open_temp_stream_file(ctx, &fl, &fd));
  // Once the temporary file is open it must be either put in place or discarded, so the writing
  // and the rename share a frame.
  int err = dbgc_protect(ctx, [&] {
    dbgxtkWriteToOFile(gp(ctx), r->tk.xctx, r->tk.heap, r->tk.doc, ctx, &fd, 0);
    ok(ctx, dbgrfrtsf_replace_temp_stream_file(ctx, &fd, &fl, 1));
  });
  if (err) {
    // The failed step may already have closed the descriptor, so the file is discarded only while
    // it is still open.
    if (dbgrfifo_is_filedesc_open(ctx, &fd)) dbgrfdtsf_discard_temp_stream_file(ctx, &fd);
    kgerse(gp(ctx));
  }
}

// Builds, writes and records one report, raising on failure. A given run_name wins over run_id.
// The toolkit context is left to dbghmr_create_run_report, which destroys it on success and on
// failure.
void create_report(dbgc *ctx, Report *r, const char *run_name, uint64_t run_id) {
  init_nls(ctx);
  const char *enc = lxhid2name(LXH_ITEM_CHARSET, lxhh2ci(lang(ctx), glo(ctx)), glo(ctx));
  dbgxtkInitXmlCtx(gp(ctx), &r->tk, ctx->heap, DBGXTK_INIT_SUBHEAP, lang(ctx), enc, glo(ctx));
  dbghmm_runrec rec;
  if (run_name)
    dbghmm_read_runrec_byname(ctx, run_name, &rec);
  else
    dbghmm_read_runrec_byid(ctx, run_id, &rec);
  // One byte longer than the field, since the stored name may fill it; strchr and the %s formats
  // need the zero byte.
  char name[DBGHM_NAME_SIZE + 1];
  size_t nl = capped(rec.run_name.len, DBGHM_NAME_SIZE);
  memcpy(name, rec.run_name.text, nl);
  name[nl] = 0;
  // The name becomes a file name in the hm directory: a separator would
  // place the report elsewhere.
  if (strchr(name, '/') || nl == 0) kgesec1(gp(ctx), dbgc_fac(ctx), DBGRF_ERR_BADNAME, KGE_STR(name));
  // Read only after the name has passed, so a refused name leaves no run contents behind. From
  // here on they must be freed, hence the frame around the work below.
  ok(ctx, dbghmo_read_run_obj_byid(ctx, rec.run_id, 0, dbghmo_alloc, &r->run));
  int err = dbgc_protect(ctx, [&] {
    XmlNode *root = prepare_header(ctx, r, name);
    prepare_runinfo(ctx, r, root);
    prepare_runparams(ctx, r, root);
    prepare_fdg_and_recoinfo(ctx, r, root);
    // The prefix takes 9 characters, which leaves 55 for the name in the 65 bytes of fname.
    snprintf(r->fname, sizeof r->fname, "HMREPORT_%s", name);
    writebuf_to_file(ctx, r, name);
    filehdl fh;
    ok(ctx, dbgrfifh_init_filehdl(ctx, &fh));
    // Built from the same service and name that writebuf_to_file used, so the recorded reference
    // leads to the file just put in place.
    ok(ctx, dbgrfsfln_set_fileloc_namesvcalt(ctx, &fh.location, DBGR_SVC_HM, r->fname, nullptr));
    static_assert(sizeof r->run.rec.report_file <= sizeof fh);
    // stored_report and the packaging callback take a fileloc from the first bytes of this field,
    // so the location has to stay at the front of what is stored.
    memcpy(r->run.rec.report_file, &fh, sizeof r->run.rec.report_file);
    r->run.rec.report_file_len = DBGHM_BFILE_SIZE;
    ok(ctx, dbghmo_update_run_object(ctx, &r->run, 0));
  });
  // Marks the error stack after the work and before the cleanup. If both fail, dropping back to
  // the mark removes the cleanup's error, and the one raised is the original cause.
  int32_t mark = kgetop(gp(ctx));
  int ferr = dbgc_protect(ctx, [&] { ok(ctx, dbghmo_free_run_object_contents(ctx, dbghmo_free, &r->run)); });
  if (err) {
    if (ferr) kge::drop_to(gp(ctx), mark);
    kgerse(gp(ctx));
  }
  if (ferr) kgerse(gp(ctx));
}

// The physical path of the home's hm directory.
void hm_dir(dbgc *ctx, char *buf, size_t size) {
  pathinfo pi;
  memset(&pi, 0, sizeof pi);
  const char *none = nullptr;
  ok(ctx, dbgrfspsda_set_pathinfo_svctypediralt(ctx, &pi, DBGR_SVC_HM, 0, none, none, none, none, none, nullptr));
  ok(ctx, dbgrfgpp_get_pathinfo_pathname(ctx, &pi, buf, size, DBGRF_FORM_PHYS, 0, 0));
}

// The reference comes from a stored row: it is opened only below the
// home's hm directory, and nothing on the way may be a link.
void open_confined(dbgc *ctx, const fileloc *fl, filedesc *fd) {
  char root[DBGHMR_PATH_SIZE];
  // The directory is worked out from the home on each call and never from the stored row, so the
  // row has no say in where its file may lie.
  hm_dir(ctx, root, sizeof root);
  dbgrfifd_init_filedesc(ctx, fd);
  ok(ctx, dbgr_open_stream_below(ctx, fl, root, DBGRF_OF_READ, fd));
}

// The stored reference of a run's report; 0 when it has none.
int stored_report(dbgc *ctx, const char *run_name, fileloc *fl) {
  dbghmm_runrec rec;
  dbghmm_read_runrec_byname(ctx, run_name, &rec);
  // Here fl is left as it was, so callers test the result before using it.
  if (rec.report_file_len == 0) return 0;
  memcpy(fl, rec.report_file, sizeof *fl);
  return 1;
}

}  // namespace

extern "C" {

// Value 1 gives "AUTO"; 3 and above give "UNKNOWN". The value is unsigned, so the upper bound is
// the only test needed.
void dbghmr_get_mode_string(uint32_t v, char *buf) {
  static const char *const t[] = {"MANUAL", "AUTO", "REACTIVE"};
  copy_text(v < 3 ? t[v] : "UNKNOWN", buf);
}
// Value 0 has the text "UNKNOWN" in the table itself, so a report shows it just like a value of 7
// or more.
void dbghmr_get_status_string(uint32_t v, char *buf) {
  static const char *const t[] = {"UNKNOWN",   "EXECUTING", "INTERRUPTED",        "TIMED OUT",
                                  "CANCELLED", "COMPLETED", "ERROR-NOT COMPLETED"};
  copy_text(v < 7 ? t[v] : "UNKNOWN", buf);
}
void dbghmr_get_fdg_priority_string(uint32_t v, char *buf) {
  static const char *const t[] = {"CRITICAL", "HIGH", "LOW"};
  copy_text(v < 3 ? t[v] : "UNKNOWN", buf);
}
void dbghmr_get_fdg_type_string(uint32_t v, char *buf) {
  copy_text(v == 0 ? "INFORMATIONAL" : v == 1 ? "FAILURE" : "UNKNOWN", buf);
}
void dbghmr_get_fdg_status_string(uint32_t v, char *buf) {
  copy_text(v == 0 ? "OPEN" : v == 1 ? "CLOSED" : "UNKNOWN", buf);
}
void dbghmr_get_reco_type_string(uint32_t v, char *buf) {
  copy_text(v == 0 ? "MANUAL" : v == 1 ? "REPAIR" : "UNKNOWN", buf);
}

void dbghmr_get_time_string(dbgc *ctx, const dbghm_jtim *t, char *buf) {
  memset(buf, 0, DBGHMR_TIME_SIZE);
  // A null time has no text.
  if (t->len == 0) return;
  init_nls(ctx);
  // A caller may come here without a report having been started, so the date mask, like the
  // language handles, is set up on first need.
  if (!ctx->nls.mask[DBGC_DATEFMT_TRACE]) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
  ldidate d;
  // The stored bytes are copied straight into the date structure; should the two sizes ever
  // differ, the build stops here.
  static_assert(sizeof d == DBGHM_JTIM_SIZE);
  memcpy(&d, t->val, sizeof d);
  size_t n = 0;
  // One byte is held back from the conversion for the zero byte, and the returned length is capped
  // again, so the terminator lands at index 99 at the latest.
  int32_t rc = LdiDateToString(glo(ctx), lang(ctx), &d, 9,
                               static_cast<const ldifmt *>(ctx->nls.mask[DBGC_DATEFMT_TRACE]), buf,
                               DBGHMR_TIME_SIZE - 1, &n);
  if (rc) dbgc_ierr(ctx, "dbghmr_get_time_string-1", 1, uint64_t(uint32_t(rc)));
  buf[n < DBGHMR_TIME_SIZE ? n : DBGHMR_TIME_SIZE - 1] = 0;
}

int dbghmr_create_run_report(dbgc *ctx, const char *run_name, uint64_t run_id, void *unused1,
                             dbghmo_alloc_cbf *unused2, char *fname) {
  (void)unused1;
  (void)unused2;
  Report r;
  // An error raised before the toolkit context exists leaves mctx zero from this call, and the
  // cleanup below relies on that.
  memset(&r, 0, sizeof r);
  int err = dbgc_protect(ctx, [&] { create_report(ctx, &r, run_name, run_id); });
  if (r.tk.mctx) {
    int32_t mark = kgetop(gp(ctx));
    int derr = dbgc_protect(ctx, [&] { dbgxtkDestroyXmlCtx(gp(ctx), &r.tk); });
    // If the report failed as well, the destroy error is dropped so that the kept error names the
    // first cause. If only the destroy failed, its error is kept and the result is still 0.
    if (derr && err) kge::drop_to(gp(ctx), mark);
    err = err || derr;
  }
  if (err) return 0;
  // fname is written only on success, so a caller must not read it after a 0.
  if (fname) memcpy(fname, r.fname, strlen(r.fname) + 1);
  return 1;
}

int dbghmr_get_run_report(dbgc *ctx, const char *run_name, uint64_t unused1, uint64_t unused2,
                          dbghmo_alloc_cbf *alloc, uint64_t unused3, char **buf, uint64_t *len, char *path) {
  (void)unused1;
  (void)unused2;
  (void)unused3;
  // Tested before the report is regenerated, so a call without an allocator changes neither the
  // file nor the row.
  if (!alloc) kgesec0(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_NO_ALLOC);
  char fname[DBGHMR_FNAME_SIZE];
  // The id passed on is 0, so run_name has to be given. Success means that the row now holds a
  // reference, which is why a missing one below is an internal error.
  ok(ctx, dbghmr_create_run_report(ctx, run_name, 0, nullptr, alloc, fname));
  fileloc fl;
  if (!stored_report(ctx, run_name, &fl)) dbgc_ierr(ctx, "dbghmr_get_run_report-1", 0);
  filedesc fd;
  open_confined(ctx, &fl, &fd);
  char *text = nullptr;
  uint64_t size = 0;
  int err = dbgc_protect(ctx, [&] {
    uint64_t fsize = 0;
    ok(ctx, dbgrffs_file_size(ctx, &fl, &fsize, 0));
    // An empty file still gets a buffer of one byte, so alloc is not asked for zero bytes; the
    // length handed back is then 0.
    text = static_cast<char *>(alloc(ctx, fsize ? fsize : 1, 0, "HM Report"));
    while (size < fsize) {
      // Reads are at most 1 MiB each, which also fits the 32-bit count: a file of 2.5 MiB takes at
      // least three. A short read moves size on by what arrived; a read of nothing ends the loop,
      // and the size test then raises.
      uint32_t n = uint32_t(fsize - size > (1u << 20) ? (1u << 20) : fsize - size);
      if (!dbgrfrsf_read_stream_file(ctx, &fd, text + size, &n)) kgerse(gp(ctx));
      if (n == 0) break;
      size += n;
    }
    if (size != fsize) dbgc_ierr(ctx, "dbghmr_get_run_report-2", 2, size, fsize);
    ok(ctx, dbgrfgfpf_get_fileloc_pathfilename(ctx, &fl, path, DBGHMR_PATH_SIZE, DBGRF_FORM_PHYS, 0, 0));
  });
  int32_t mark = kgetop(gp(ctx));
  // The file is closed whether or not reading worked. A close error is raised only if it is the
  // sole one, and buf and len are set only after both steps succeed.
  int cerr = dbgc_protect(ctx, [&] { ok(ctx, dbgrfcf_close_file(ctx, &fd)); });
  if (err) {
    if (cerr) kge::drop_to(gp(ctx), mark);
    kgerse(gp(ctx));
  }
  if (cerr) kgerse(gp(ctx));
  *buf = text;
  *len = size;
  return 1;
}

int dbghmr_hvd_report_create_cbf(dbgc *ctx, const char *run_name) {
  char fname[DBGHMR_FNAME_SIZE];
  return dbghmr_create_run_report(ctx, run_name, 0, nullptr, dbghmo_alloc, fname);
}

int dbghmr_hvd_report_getname_cbf(dbgc *ctx, const char *run_name, char *path, uint32_t *len) {
  fileloc fl;
  // A run without a report is no error: the length is 0, the result 1, and path is not written.
  if (!stored_report(ctx, run_name, &fl)) {
    *len = 0;
    return 1;
  }
  // The interpreter opens the path it is given: only a report that lies
  // in the hm directory is named.
  filedesc fd;
  // Opened only as a test and closed at once: if the confined open fails, it raises before path is
  // touched.
  open_confined(ctx, &fl, &fd);
  ok(ctx, dbgrfcf_close_file(ctx, &fd));
  char buf[DBGHMR_PATH_SIZE];
  ok(ctx, dbgrfgfpf_get_fileloc_pathfilename(ctx, &fl, buf, sizeof buf, DBGRF_FORM_PHYS, 0, 0));
  // Up to 512 characters and a zero byte are copied, so path must hold DBGHMR_PATH_SIZE bytes.
  size_t n = strnlen(buf, sizeof buf - 1);
  memcpy(path, buf, n);
  path[n] = 0;
  *len = uint32_t(n);
  return 1;
}

}  // extern "C"
