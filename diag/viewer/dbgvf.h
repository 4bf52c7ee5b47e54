// The viewer file handle: the one object through which trace records are
// read for display (files, path predicate, type filter, display path,
// maximum level, optional XML record output), its text search and its
// standard-output stream; and the selection of trace files by name,
// directory, incident and time.
#ifndef QUILL_DIAG_VIEWER_DBGVF_H
#define QUILL_DIAG_VIEWER_DBGVF_H

#include <cstddef>
#include <cstdint>

#include "diag/viewer/dbgte.h"
#include "diag/viewer/dbgtn.h"
#include "kernel/kgapi.h"

extern "C" {

struct dbgvgstmt;
struct dbgvpdisp;
struct dbgvmqhdl;

// Handle flags.
enum : uint32_t {
  DBGVF_F_SUBTREE = 0x1,
  DBGVF_F_FETCHING = 0x4,
  DBGVF_F_INIT = 0x8,
  DBGVF_F_PRED = 0x10,
  DBGVF_F_TFILTER = 0x40,
  DBGVF_F_DISPLAY = 0x100,
  DBGVF_F_PARENT = 0x200,
  DBGVF_F_OUTPUT = 0x400,
  DBGVF_F_OUTHDR = 0x800,
  DBGVF_F_NEWFILE = 0x1000,
  DBGVF_F_POSSTART = 0x2000,
  DBGVF_F_BTIME = 0x20000,
  DBGVF_F_TIMEFILTER = 0x40000,
  DBGVF_F_ROOT = 0x800000,
  DBGVF_F_TRACEOPEN = 0x1000000,
  DBGVF_F_STDOUT = 0x2000000,
};

enum : uint32_t {
  DBGVF_ERR_FETCHING = 48910,
  DBGVF_ERR_FORMAT = 48915,
  DBGVF_ERR_OUTOPEN = 48916,
  DBGVF_ERR_NOCTIME = 48925,
  DBGVF_ERR_WINMODE = 48926,
  DBGVF_ERR_NOLINE = 48927,
  DBGVF_ERR_NAMES = 48928,
  DBGVF_ERR_NOFILES = 48435,
  DBGVF_ERR_ITEM = 48463,
  DBGVF_ERR_CLAUSE = 48464,
  DBGVF_ERR_PATHLEN = 48485,
  DBGVF_ERR_NAMELEN = 48486,
  DBGVF_OUTBUF = 16384,
  DBGVF_STDOUT_TYPE = 22,
};

// A file handed to a per-file callback; path and name are not terminated.
struct dbgvf_fentry {
  uint32_t flags_dbgvf_fentry;  // bit 0: a file of a listed incident
  uint32_t kind_dbgvf_fentry;   // 0 other, 1 incident file, 3 process trace file, 4 trace, 5 other, 6 alert log
  const char *path_dbgvf_fentry;
  uint32_t pathlen_dbgvf_fentry;  // 0: the current directory
  const char *name_dbgvf_fentry;
  uint32_t namelen_dbgvf_fentry;
  const char *time_dbgvf_fentry;  // "DD-MON-YY HH24:MI:SS"
  uint32_t timelen_dbgvf_fentry;
  uint64_t btime_dbgvf_fentry;
  uint64_t etime_dbgvf_fentry;
};

typedef int (*dbgvf_filecb)(dbgc *ctx, void *cbctx, dbgvf_fentry *fe);

struct dbgvf_fhdl {
  uint32_t flags_dbgvf_fhdl;
  dbgc *ctx_dbgvf_fhdl;
  dbgtn_ctx nav_dbgvf_fhdl;
  dbgtn_scanctx scan_dbgvf_fhdl;     // main scan
  dbgtn_scanctx sub_dbgvf_fhdl;      // subtree scan
  const char *pred_dbgvf_fhdl;       // borrowed until the first fetch
  dbgte_pos rpos_dbgvf_fhdl;         // remembered position after the subtree's last record
  uint32_t maxlevel_dbgvf_fhdl;
  uint32_t tfilter_dbgvf_fhdl;
  dbgvpdisp *disp_dbgvf_fhdl;
  dbgte_rec parent_dbgvf_fhdl;
  const char *posstr_dbgvf_fhdl;     // borrowed until the first fetch
  dbgvf_filecb filecb_dbgvf_fhdl;
  void *filecbctx_dbgvf_fhdl;
  void *outblk_dbgvf_fhdl;
  kghsrs_stream *out_dbgvf_fhdl;
  uint32_t indent_dbgvf_fhdl;
  uint32_t outfmt_dbgvf_fhdl;
  uint32_t startmode_dbgvf_fhdl;
  void *homes_dbgvf_fhdl;            // the interpreter's home list, borrowed
  uint64_t tbeg_dbgvf_fhdl;
  uint64_t tend_dbgvf_fhdl;
  uint64_t incid_dbgvf_fhdl;
};

// Position request and window record of the text search.
struct dbgvf_txtpos {
  uint64_t offset_dbgvf_txtpos;
  uint32_t line_dbgvf_txtpos;
};
struct dbgvf_txtwin {
  uint32_t mode_dbgvf_txtwin;  // 1 lines, 2 bytes
  uint64_t bbefore_dbgvf_txtwin;
  uint32_t lbefore_dbgvf_txtwin;
  uint64_t bafter_dbgvf_txtwin;
  uint32_t lafter_dbgvf_txtwin;
};

// The handle and fetch.
int dbgvf_init_fhdl(dbgc *ctx, dbgvf_fhdl *h);
int dbgvf_term_fhdl(dbgc *ctx, dbgvf_fhdl *h);
int dbgvf_add_type_filter(dbgc *ctx, dbgvf_fhdl *h, uint32_t bits);
int dbgvf_add_predicate(dbgc *ctx, dbgvf_fhdl *h, const char *text);
int dbgvf_fetch(dbgc *ctx, dbgvf_fhdl *h, dbgte_rec **out);

// Display paths.
int dbgvf_display_parse(dbgc *ctx, const char *text, dbgvpdisp **out);
void dbgvf_display_dump(dbgc *ctx, const dbgvpdisp *d);
int dbgvf_display_cleanup(dbgc *ctx, dbgvpdisp *d);
int dbgvf_add_display_path(dbgc *ctx, dbgvf_fhdl *h, const char *text);

// Record output.
int dbgvf_set_output_to_stdout(dbgc *ctx, dbgvf_fhdl *h, uint32_t format);
int dbgvf_set_output_file(dbgc *ctx, dbgvf_fhdl *h, const char *dir, const char *name, uint32_t format);
int dbgvf_output_rec(dbgc *ctx, dbgvf_fhdl *h, dbgte_rec *rec, int finish);

// Text search and the standard-output stream.
int dbgvf_proc_file_for_query(dbgc *ctx, void *h, dbgvf_fentry *fe);
int dbgvf_get_trace_in_text(dbgc *ctx, const char *trcpath, const char *outdir, const char *outname,
                            const dbgvf_txtpos *pos, dbgvf_txtwin *win);
extern const kghsrs_cbk dbgvf_stdout_stream_cbk;
int dbgvf_stdout_stream_type(kgsmp *gp, kghsrs_stream *s);
int dbgvf_stdout_stream_write(kgsmp *gp, kghsrs_stream *s, uint32_t *len, const void *buf);
int dbgvf_stdout_stream_seek(kgsmp *gp, kghsrs_stream *s, int32_t offset, int origin);
int dbgvf_stdout_stream_flush(kgsmp *gp, kghsrs_stream *s, int below);
uint32_t dbgvf_stdout_stream_max_bufsize(kgsmp *gp, kghsrs_stream *s);

// File selection (dir_ext through the interpreter's query service).
struct dbgvpfiles;
struct dbgvpinclist;
struct dbgripitcx;
void dbgvf_get_files(dbgc *ctx, const char *pred, dbgvf_fhdl *h, uint32_t mode, const char *root);
uint32_t dbgvf_get_files_cbf(dbgc *ctx, dbgripitcx *it, void *h);
int dbgvf_path_is_valid(dbgc *ctx, dbgvf_fhdl *h, const char *path, uint32_t len);
int dbgvf_get_file_btime(dbgc *ctx, const char *path, uint32_t plen, const char *name, uint32_t nlen,
                         uint64_t *btime);
size_t dbgvf_pred_from_files(dbgc *ctx, const dbgvpfiles *files, char *out);
size_t dbgvf_pred_from_incs(dbgc *ctx, const dbgvpinclist *incs, char *out);
int dbgvf_check_files_in_curdir(dbgc *ctx, dbgvf_fhdl *h, const dbgvpfiles *files, uint32_t idx);

// Adding files to a handle; homes is the interpreter's home list or null.
int dbgvf_add_file_byname(dbgc *ctx, dbgvf_fhdl *h, const char *name);
int dbgvf_add_file_bypath(dbgc *ctx, dbgvf_fhdl *h, const char *dir, const dbgvpfiles *files);
int dbgvf_add_file_byincid(dbgc *ctx, dbgvf_fhdl *h, uint64_t incid, const dbgvpfiles *files);
int dbgvf_add_file_bypos(dbgc *ctx, dbgvf_fhdl *h, const char *ref, const char *pos, uint32_t mode);
int dbgvf_add_files_from_cmd(dbgc *ctx, dbgvgstmt *st, dbgvf_fhdl *h, void *homes);
void dbgvf_set_time_filter(dbgc *ctx, dbgvgstmt *st, dbgvf_fhdl *h);

// The SHOW TRACE, SHOW TRACEMAP and SHOW TRACEFILE drivers.
typedef void (*dbgvf_reccb)(dbgc *ctx, dbgvf_fhdl *h, void *cbctx, dbgte_rec *rec);
int dbgvf_show_trace_wcmd(dbgc *ctx, dbgvgstmt *st, dbgvf_reccb cb, void *cbctx);
int dbgvf_show_tracemap_wcmd(dbgc *ctx, dbgvgstmt *st, dbgvf_reccb cb, void *cbctx);
int dbgvf_show_tracefile_wcmd(dbgc *ctx, dbgvgstmt *st, dbgvf_filecb cb, void *cbctx);
// SHOW TRACEFILE of the interpreter's dispatch, and its line per file.
void dbgvcis_show_tracefile(dbgc *ctx, dbgvgstmt *stmt);
int dbgvcis_show_tracefile_cbk(dbgc *ctx, void *cbctx, dbgvf_fentry *fe);

// Incident and time lookups.
struct ldidate;
int dbgvf_get_trace_file_by_utime(dbgc *ctx, uint64_t b, uint64_t e, dbgvf_filecb cb, void *cbctx, uint32_t flags);
int dbgvf_get_trace_file_by_lditime(dbgc *ctx, const ldidate *ref, uint64_t before, uint64_t after, dbgvf_filecb cb,
                                    void *cbctx, uint32_t flags);
int dbgvf_get_trace_file_by_timerange(dbgc *ctx, const ldidate *begin, const ldidate *end, dbgvf_filecb cb,
                                      void *cbctx, uint32_t flags);
void dbgvf_get_inc_ctime(dbgc *ctx, uint64_t incid, uint64_t *ctime);
int dbgvf_get_trace_file_byinc(dbgc *ctx, uint64_t incid, uint64_t before, uint64_t after, dbgvf_filecb cb,
                               void *cbctx, uint32_t flag);
void dbgvf_get_incident_file(dbgc *ctx, dbgvf_fhdl *sel, uint64_t incid, uint32_t flag);
void dbgvf_get_incident_from_procfile(dbgc *ctx, dbgvf_fhdl *sel, const char *dir, const char *name,
                                      const uint64_t *skip, uint32_t nskip);
// The base name into out (513 bytes): 1, or 0 when none (or too long).
int dbgvf_get_procfile_from_incfile(dbgc *ctx, char *out, const char *dir, const char *name);
int dbgvf_get_trace_meta_file(dbgc *ctx, const char *dir, uint32_t dlen, const char *name, uint32_t nlen, char *out,
                              uint32_t *len);

}  // extern "C"

// The viewer's debugging prints: component diag_vwk_zrv at level 5, shown
// when the point is on and the context has a print routine.
constexpr uint32_t DBGVF_COMP_VWK = 0x1050017;
bool dbgvf_tracing(dbgc *ctx);
#define DBGVF_TRACE(ctx, ...)                                              \
  do {                                                                     \
    if (dbgvf_tracing(ctx)) (ctx)->printf_out((ctx)->gp, __VA_ARGS__); \
  } while (0)

#endif
