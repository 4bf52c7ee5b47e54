// Commands and services the interpreter's dispatcher and start-up reach
// before they are built: weak references, null while unbound. A command
// whose implementation is not linked in is refused (48427); the crash
// callback skips its post to the extractor.
#ifndef QUILL_DIAG_INTERPRETER_DBGVCIX_H
#define QUILL_DIAG_INTERPRETER_DBGVCIX_H

#include <cstddef>
#include <cstdint>

#include "diag/trace/dbga.h"

extern "C" {

struct dbgc;
struct dbgvgstmt;

// Extractor and packaging.
int dbgePostErrorDirect(dbgc *ctx, const char *facility, int32_t errnum, int one, int32_t count, ...)
    __attribute__((weak));
int dbgeudCmd(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));
int dbgeudHelp(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));
int dbgpdCmd(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));
int dbgpdHelp(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));
int dbgpdReqHome(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));

// Homes.
int kpeDbgFindHVDBase(dbgc *ctx, char *buf, uint32_t *len, int zero) __attribute__((weak));

// Settings, host commands, parse-tree dump.
int dbgvcis_host(dbgc *ctx, const char *text, int raise) __attribute__((weak));
void dbgvcis_exec_shell_cmd(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));
void dbgvcis_dump_ptree(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));
int dbgvcis_select_analysis(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));

// Commands run once: (context, statement).
#define DBGVCIX_CMD1(X)                                                                       \
  X(dbgvcis_show_trace) X(dbgvcis_show_tracefile) X(dbgvcis_show_tracemap)                    \
  X(dbgvcis_show_alert_wmulti_homes) X(dbgvcis_help) X(dbgvcis_show_report)                   \
  X(dbgvcis_create_report) X(dbgvcis_set_browser) X(dbgvcis_set_control)                     \
  X(dbgvcis_set_arraysize) X(dbgvcis_show_homepath) X(dbgvcis_set_editor) \
  X(dbgvcis_merge_alert) X(dbgvcis_merge_file)     \
  X(dbgvcis_set_event) X(dbgvcis_view_file_int)        \
  X(dbgvcis_view_file)               \
  X(dbgvcis_repair) X(dbgvcis_create_xsd) X(dbgvcis_cathvdvw) \
  X(dbgvcis_migrate) X(dbgvcis_import_export)
#define DBGVCIX_DECL1(f) void f(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));
DBGVCIX_CMD1(DBGVCIX_DECL1)

// Trace records and merge results of the viewer, read for the result
// formatter (the viewer's own declarations are in diag/viewer/dbgtea.h,
// dbgte.h and dbgtm.h). Unbound, trace and merge rows are refused.
struct dbgte_rec;
struct dbgtm_rec;
struct dbgtm_alert;
struct dbgtm_ctx;
int dbgteGetRecStr(dbgc *ctx, const dbgte_rec *rec, const char **text, uint32_t *len) __attribute__((weak));
int dbgteGetRecPayload(dbgc *ctx, const dbgte_rec *rec, const char **payload, uint32_t *len) __attribute__((weak));
int dbgteRecFindAttr(dbgc *ctx, dbgte_rec *rec, dbgaParsedAttr **out, const char *name) __attribute__((weak));
void dbgteRecFields(const dbgte_rec *rec, uint32_t *type, uint32_t *level, uint32_t *flags, uint64_t *ts,
                    uint32_t *line, uint64_t *doff) __attribute__((weak));
const dbgaParsedAttr *dbgteRecUserAttr(const dbgte_rec *rec, uint32_t i) __attribute__((weak));
int dbgteRecCommonAttr(const dbgte_rec *rec, uint32_t i, const char **name, const char **text, uint64_t *num)
    __attribute__((weak));
size_t dbgteRecPosText(dbgc *ctx, const dbgte_rec *rec, char *buf, size_t size) __attribute__((weak));
void dbgtmRecFields(const dbgtm_rec *m, uint32_t *kind, const void **rec, const char **sname, const char **pid,
                    uint32_t *pidlen, dbgtm_ctx **mctx) __attribute__((weak));
void dbgtmAlertFields(const dbgtm_alert *a, uint64_t *ts, const char **text, uint32_t *textlen, const char **msgid,
                      uint32_t *msgidlen, const char **process, uint32_t *processlen) __attribute__((weak));
size_t dbgteRecFileName(dbgc *ctx, const dbgte_rec *rec, char *buf, size_t size) __attribute__((weak));
// The viewer's record drivers of SHOW TRACE and SHOW TRACEMAP.
struct dbgvf_fhdl;
typedef void (*dbgvf_reccb)(dbgc *ctx, dbgvf_fhdl *h, void *cbctx, dbgte_rec *rec);
int dbgvf_show_trace_wcmd(dbgc *ctx, dbgvgstmt *st, dbgvf_reccb cb, void *cbctx) __attribute__((weak));
int dbgvf_show_tracemap_wcmd(dbgc *ctx, dbgvgstmt *st, dbgvf_reccb cb, void *cbctx) __attribute__((weak));
uint32_t *dbgvfHdlFlags(dbgvf_fhdl *h) __attribute__((weak));
// Report components: create (context, report id) raises on failure; name
// (context, report id, buffer of 513 bytes, length) gives the report
// file's path, length 0 when there is no report.
int dbgvt_report_create(dbgc *ctx, const char *id) __attribute__((weak));
int dbgvt_report_getname(dbgc *ctx, const char *id, char *buf, uint32_t *len) __attribute__((weak));
int dbghmr_hvd_report_create_cbf(dbgc *ctx, const char *id) __attribute__((weak));
int dbghmr_hvd_report_getname_cbf(dbgc *ctx, const char *id, char *buf, uint32_t *len) __attribute__((weak));
typedef void dbgtm_srccb(dbgc *ctx, const char *display, const char *sname, void *user);
int dbgtmDumpSrcNames(dbgc *ctx, dbgtm_ctx *mctx, dbgtm_srccb *cb, void *user) __attribute__((weak));

// The viewer's merge for MERGE FILE and MERGE ALERT (diag/viewer/dbgtm.h,
// dbgvfm.h); the merge context is allocated by its size.
struct kghds;
struct dbgvpfiles;
struct ldidate;
uint32_t dbgtmCtxSize(void) __attribute__((weak));
uint64_t *dbgtmCtxFlags(dbgtm_ctx *mctx) __attribute__((weak));
int dbgtmCtxInit(dbgc *ctx, dbgtm_ctx *mctx, kghds *parent) __attribute__((weak));
int dbgtmGetNext(dbgc *ctx, dbgtm_ctx *mctx, dbgtm_rec **out) __attribute__((weak));
int dbgtmCtxTerm(dbgc *ctx, dbgtm_ctx *mctx) __attribute__((weak));
int dbgtmAddAlertByHome(dbgc *ctx, dbgtm_ctx *mctx, const char *homedir, const char *pred) __attribute__((weak));
int dbgvf_add_merge_file_bylist(dbgc *ctx, dbgtm_ctx *mctx, const dbgvpfiles *files, const char *pred,
                                uint32_t options) __attribute__((weak));
int dbgvf_add_merge_file_bytime(dbgc *ctx, dbgtm_ctx *mctx, const ldidate *ref, uint64_t before, uint64_t after,
                                const char *pred, uint32_t options) __attribute__((weak));
int dbgvf_add_merge_file_byinc(dbgc *ctx, dbgtm_ctx *mctx, uint64_t incid, uint64_t before, uint64_t after,
                               const char *pred, uint32_t options) __attribute__((weak));

}  // extern "C"

#endif
