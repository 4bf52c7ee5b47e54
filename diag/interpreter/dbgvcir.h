// The result formatter: every row a command returns becomes typed columns
// written in one of four layouts (text table, record blocks, XML, XML
// elements) to the interpreter's output stream, framed per home.
#ifndef QUILL_DIAG_INTERPRETER_DBGVCIR_H
#define QUILL_DIAG_INTERPRETER_DBGVCIR_H

#include <cstddef>
#include <cstdint>

#include "kernel/kgapi.h"

extern "C" {

struct dbgc;
struct dbgvgstmt;
struct dbgvmhdl;
struct dbgrimsicx;
struct dbgte_rec;
struct dbgtm_rec;

enum : uint32_t {
  DBGVCIR_MODE_TEXT = 1, DBGVCIR_MODE_RECORD = 2, DBGVCIR_MODE_XML = 3, DBGVCIR_MODE_XMLELEM = 4,
};
enum : uint32_t {
  DBGVCIR_KIND_TRC = 0, DBGVCIR_KIND_MERGE = 1, DBGVCIR_KIND_RELATION = 2, DBGVCIR_KIND_INC_BASIC = 3,
  DBGVCIR_KIND_INC_DETAIL = 4, DBGVCIR_KIND_INC_BRIEF = 5,
};
// Context flags.
enum : uint64_t {
  DBGVCIR_FIRST_REC = 0x1, DBGVCIR_NEW_HOME = 0x2, DBGVCIR_READY = 0x4, DBGVCIR_COLS_BUILT = 0x8,
  DBGVCIR_PROJECTION = 0x10, DBGVCIR_PLAIN_TEXT = 0x20, DBGVCIR_SELF_COLUMNS = 0x40,
  DBGVCIR_PAYLOAD_ONLY = 0x80, DBGVCIR_NO_TEXT = 0x100, DBGVCIR_OPEN_LINE = 0x400, DBGVCIR_XML_OPEN = 0x800,
  DBGVCIR_CONT_LINE = 0x1000, DBGVCIR_MORE_LINES = 0x2000, DBGVCIR_TEXT_WIDTH = 0x4000,
  DBGVCIR_MORE_ROWS = 0x8000,
};
// Options of dbgvcir_init_ctx.
enum : uint32_t { DBGVCIR_OPT_SELFCOLS = 0x2, DBGVCIR_OPT_PLAIN = 0x4 };
// Column flags.
enum : uint32_t {
  DBGVCIR_COL_TIME = 0x1, DBGVCIR_COL_WRAP = 0x2, DBGVCIR_COL_INDENT = 0x4, DBGVCIR_COL_NO_NEWLINE = 0x8,
  DBGVCIR_COL_DONE = 0x10, DBGVCIR_COL_FIRST_LINE = 0x20, DBGVCIR_COL_OPEN_END = 0x40, DBGVCIR_COL_LAST = 0x80,
  DBGVCIR_COL_FULL_TIME = 0x100,
};
// Field types of columns.
enum : uint32_t {
  DBGVCIR_T_UB8 = 1, DBGVCIR_T_SB8, DBGVCIR_T_UB4, DBGVCIR_T_SB4, DBGVCIR_T_SEQ, DBGVCIR_T_JNUM,
  DBGVCIR_T_JDAT, DBGVCIR_T_JTIM, DBGVCIR_T_TEXT, DBGVCIR_T_RAW, DBGVCIR_T_BFILE,
};
enum : uint32_t { DBGVCIR_WORK = 2052, DBGVCIR_HOME = 516, DBGVCIR_NDETAIL = 35, DBGVCIR_NBRIEF = 26 };

struct dbgvcir_col {
  uint32_t flags;
  char name[31];
  char attr_name[33];
  uint32_t type;
  const void *value;
  uint32_t value_len;
  int32_t width;                    // -1: unlimited
  char indent_text[11];
  char text[65];
  uint32_t consumed;
  uint32_t line_used;
  uint32_t attr_id;
};

struct dbgvcir_proj {
  uint16_t count;
  const char **names;
};

struct dbgvcir_ctx {
  uint64_t flags;
  uint32_t mode;
  uint32_t kind;
  char rec_name[32];
  uint32_t row_count;
  char home_name[DBGVCIR_HOME];
  uint32_t col_capacity;
  uint32_t col_count;
  dbgvcir_col *cols;
  const char *rec_title;
  const char *cmd_text;
  uint32_t cmd_len;
  char work[DBGVCIR_WORK];
  uint32_t xml_indent;
  const dbgvcir_proj *projection;
  kghsrs_stream *stream;
  uint32_t merge_time_format;
  uint32_t text_width;
  uint64_t merge_base_time;         // first merged time, for the relative form
};

int dbgvcir_init_ctx(dbgc *ctx, dbgvcir_ctx *rc, uint32_t mode, uint32_t kind, uint32_t options,
                     kghsrs_stream *stream);
// Sets rc up for a trace display of kind (trace or merge) as the
// statement asks: its report type (text by default), PLAIN, the FIELDS
// projection (kept in proj and names, which must live as long as rc) and,
// for XML elements, the statement's text less its trailing line ends and
// ";". Returns the layout.
uint32_t dbgvcir_init_display(dbgc *ctx, dbgvcir_ctx *rc, const dbgvgstmt *stmt, uint32_t kind,
                              kghsrs_stream *stream, dbgvcir_proj *proj, const char **names);
// The record is of the context's kind: a relation row is the query
// service's handle, an incident the show-incident context.
int dbgvcir_write_record(dbgc *ctx, dbgvcir_ctx *rc, const void *rec);
int dbgvcir_output_zerorow_header(dbgc *ctx, dbgvcir_ctx *rc, int unused);
void dbgvcir_term_ctx(dbgc *ctx, void *rc);
void dbgvcir_set_header(dbgc *ctx, dbgvcir_ctx *rc);
void dbgvcir_set_new_header(dbgc *ctx, dbgvcir_ctx *rc);
void dbgvcir_set_rec_header(dbgc *ctx, dbgvcir_ctx *rc, const char *title);
void dbgvcir_set_column_text(dbgc *ctx, dbgvcir_ctx *rc, uint32_t width);
void dbgvcir_set_merge_ts_fmt(dbgc *ctx, dbgvcir_ctx *rc, uint32_t fmt);

// Layouts.
void dbgvcir_format_header_text(dbgc *ctx, dbgvcir_ctx *rc, const void *rec);
void dbgvcir_format_record_table(dbgc *ctx, dbgvcir_ctx *rc, const void *rec);
int dbgvcir_get_next_line(dbgc *ctx, dbgvcir_col *col, const char **text, uint32_t *len, uint32_t lead);
void dbgvcir_format_record_column(dbgc *ctx, dbgvcir_ctx *rc, const void *rec);
void dbgvcir_format_record_xml(dbgc *ctx, dbgvcir_ctx *rc, const void *rec);
// The XML framing before a record: the envelope of the first record or of a
// new home; sets DBGVCIR_XML_OPEN.
void dbgvcir_format_header_xml(dbgc *ctx, dbgvcir_ctx *rc, const void *rec);
void dbgvcir_format_record_xmlelem(dbgc *ctx, dbgvcir_ctx *rc, const void *rec);
// XML framing: what a home without rows shows, and the closing tags.
void dbgvcir_format_record_xml_zero(dbgc *ctx, dbgvcir_ctx *rc);
void dbgvcir_xml_close(dbgc *ctx, dbgvcir_ctx *rc);

// Conversions.
void dbgvcir_build_trace_columns(dbgc *ctx, dbgvcir_ctx *rc);
void dbgvcir_convert_trace_record(dbgc *ctx, dbgvcir_ctx *rc, const dbgte_rec *rec);
// Decorates a section or dump text into work: *cap is the largest text
// taken on entry and the decorated length on return (bounded by the work
// area, DBGVCIR_WORK bytes).
uint32_t dbgvcir_process_trace_payload(const char *text, uint32_t len, char *work, uint32_t *cap, uint32_t level);
void dbgvcir_convert_merge_record(dbgc *ctx, dbgvcir_ctx *rc, const dbgtm_rec *m);
void dbgvcir_process_merge_payload(dbgc *ctx, const dbgte_rec *rec, dbgvcir_ctx *rc, const char **out,
                                   uint32_t *outlen);
// XML of trace records and merge results, and the merge's file list in the
// text header.
void dbgvcir_format_trace_record_xml(dbgc *ctx, dbgvcir_ctx *rc, const dbgte_rec *rec);
void dbgvcir_format_trace_record_xmlelem(dbgc *ctx, dbgvcir_ctx *rc, const dbgte_rec *rec);
void dbgvcir_format_merge_record_xml(dbgc *ctx, dbgvcir_ctx *rc, const dbgtm_rec *m);
void dbgvcir_format_merge_record_xmlelem(dbgc *ctx, dbgvcir_ctx *rc, const dbgtm_rec *m);
void dbgvcir_dump_merge_filename_cbf(dbgc *ctx, const char *name, const char *sname, void *rc);
void dbgvcir_dump_merge_fname_xml(dbgc *ctx, const char *name, const char *sname, void *rc);
void dbgvcir_dump_merge_fname_xmlelem(dbgc *ctx, const char *name, const char *sname, void *rc);
// Escaped attribute or element text, and the content of a CDATA section
// (split where it holds "]]>").
void dbgvcir_put_esc(dbgc *ctx, dbgvcir_ctx *rc, const char *s, size_t n);
void dbgvcir_put_cdata(dbgc *ctx, dbgvcir_ctx *rc, const char *s, size_t n);
void dbgvcir_convert_hms_record(dbgc *ctx, dbgvcir_ctx *rc, const dbgvmhdl *row);
void dbgvcir_convert_incident_record(dbgc *ctx, dbgvcir_ctx *rc, const dbgrimsicx *inc, uint32_t basic);
void dbgvcir_init_and_convert_record(dbgc *ctx, dbgvcir_ctx *rc, const dbgrimsicx *inc);

// Writing to the context's stream: bytes, a formatted text (cut at the
// 8096-byte buffer), n blanks or a character n times.
void dbgvcir_put(dbgc *ctx, dbgvcir_ctx *rc, const void *data, size_t len);
void dbgvcir_printf(dbgc *ctx, dbgvcir_ctx *rc, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void dbgvcir_fill(dbgc *ctx, dbgvcir_ctx *rc, char c, size_t n);
// Time texts in the trace mask: an ldidate, or microseconds since the
// epoch; the length, 0 when it cannot be made.
size_t dbgvcir_ldi_text(dbgc *ctx, const void *ldi, char *buf, size_t size);
size_t dbgvcir_epoch_text(dbgc *ctx, int64_t usec, char *buf, size_t size);
// Directory path "/" file name of a file handle; 0 when either is unknown.
size_t dbgvcir_bfile_text(dbgc *ctx, const void *fh, char *buf, size_t size);

// Commands.
int dbgvcis_query_cbk(dbgc *ctx, void *rctx, dbgvmhdl *row);
// The row callback of SHOW PROBLEM; its context is the command's own.
int dbgvcis_show_problem_cbk(dbgc *ctx, void *cbctx, dbgvmhdl *row);
int dbgvcis_desc(dbgc *ctx, void *cbctx, dbgvmhdl *h);
// One DESCRIBE line. Kinds 0 (header) and 1 (underline) take (int surrogate
// shown); 2 takes (name, type name, nullable, int surrogate shown, surrogate
// text); 3, for TEXT and RAW, (name, type name, length text, nullable, int
// surrogate shown, surrogate text). Texts are const char *.
void dbgvcis_desc_fmt(dbgc *ctx, uint32_t kind, ...);
void dbgvcis_query(dbgc *ctx, dbgvgstmt *stmt, int *result);
void dbgvcis_show_incident(dbgc *ctx, dbgvgstmt *stmt, int *result);
void dbgvcis_show_problem(dbgc *ctx, dbgvgstmt *stmt, int *result);
void dbgvcis_show_hm_run(dbgc *ctx, dbgvgstmt *stmt, int *result);
void dbgvcis_do_dml(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_do_ddl(dbgc *ctx, dbgvgstmt *stmt);
void dbgvcis_describe(dbgc *ctx, dbgvgstmt *stmt);

}  // extern "C"

#endif
