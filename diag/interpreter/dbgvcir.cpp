// The result formatter's context: set-up, the per-record dispatch by kind
// and layout, the columns of each kind, the framing per home and the end.
#include "diag/interpreter/dbgvcir.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgvm.h"
#include "diag/language/dbgvapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "platform/nls/ldi.h"

namespace {

using dbgcfr::gp;
using dbgcfr::internal;
using dbgcfr::need;

constexpr char kIncTitle[] =
    "**********************************************************\nINCIDENT INFO RECORD %u\n"
    "**********************************************************\n";
constexpr char kStars73[] = "*************************************************************************\n";
constexpr uint32_t kOutBuf = 8096;
constexpr int kErrNotReady = 48466;

dbgvcir_col *alloc_cols(dbgc *ctx, uint32_t n) {
  auto *c = static_cast<dbgvcir_col *>(kghalf(gp(ctx), ctx->heap, n * sizeof(dbgvcir_col), 1, 0,
                                               "dbgvcir_allocate_columns"));
  memset(c, 0, n * sizeof(dbgvcir_col));
  return c;
}

void free_cols(dbgc *ctx, dbgvcir_ctx *rc) {
  if (!rc->cols) return;
  kghfrf(gp(ctx), ctx->heap, rc->cols, "dbgvcir_deallocate_columns");
  rc->cols = nullptr;
  rc->col_capacity = 0;
}

void set_col(dbgvcir_col &c, const char *name, uint32_t type, int32_t width, uint32_t flags = 0) {
  snprintf(c.name, sizeof c.name, "%s", name);
  c.type = type;
  c.width = width;
  c.flags = flags;
}

void home_header(dbgc *ctx, dbgvcir_ctx *rc) {
  dbgvcir_printf(ctx, rc, "\nHVD Home = %s:\n", rc->home_name);
  dbgvcir_put(ctx, rc, kStars73, sizeof kStars73 - 1);
}

void current_home(dbgc *ctx, char *buf, size_t size) {
  buf[0] = '\0';
  hvdhome *h = dbgr_cur_home(ctx);
  if (h) snprintf(buf, size, "%.512s", h->homedir);
}

void build_columns(dbgc *ctx, dbgvcir_ctx *rc, const void *rec) {
  switch (rc->kind) {
    case DBGVCIR_KIND_RELATION: {
      auto *h = static_cast<const dbgvmhdl *>(rec);
      uint32_t n = 0;
      for (const dbgvmcol *f = h->first; f; f = f->next) ++n;
      rc->cols = alloc_cols(ctx, n ? n : 1);
      rc->col_count = n;
      uint32_t i = 0;
      for (const dbgvmcol *f = h->first; f; f = f->next, ++i) {
        int32_t w = 0;
        if (f->type == DBGVCIR_T_TEXT)
          w = (rc->flags & DBGVCIR_TEXT_WIDTH) ? int32_t(rc->text_width) : int32_t(f->width);
        else if (f->type == DBGVCIR_T_JNUM)
          w = 45;
        else if (f->type == DBGVCIR_T_RAW)
          w = 2 * int32_t(f->width);
        set_col(rc->cols[i], f->name ? f->name : "", f->type, w);
      }
      if (n) rc->cols[n - 1].flags |= DBGVCIR_COL_LAST;
      return;
    }
    case DBGVCIR_KIND_INC_BASIC:
      rc->cols = alloc_cols(ctx, 3);
      rc->col_count = 3;
      set_col(rc->cols[0], "INCIDENT_ID", DBGVCIR_T_UB8, 0);
      set_col(rc->cols[1], "PROBLEM_KEY", DBGVCIR_T_TEXT, 59);
      set_col(rc->cols[2], "CREATE_TIME", DBGVCIR_T_JTIM, 0, DBGVCIR_COL_LAST);
      return;
    case DBGVCIR_KIND_INC_BRIEF: {
      rc->cols = alloc_cols(ctx, DBGVCIR_NBRIEF);
      rc->col_count = DBGVCIR_NBRIEF;
      dbgvcir_col *c = rc->cols;
      set_col(c[0], "INCIDENT_ID", DBGVCIR_T_UB8, 0);
      set_col(c[1], "STATUS", DBGVCIR_T_TEXT, 32);
      set_col(c[2], "CREATE_TIME", DBGVCIR_T_JTIM, 0);
      set_col(c[3], "PROBLEM_ID", DBGVCIR_T_UB8, 0);
      set_col(c[4], "CLOSE_TIME", DBGVCIR_T_JTIM, 0);
      set_col(c[5], "FLOOD_CONTROLLED", DBGVCIR_T_TEXT, 10);
      set_col(c[6], "ERROR_FACILITY", DBGVCIR_T_TEXT, 3);
      set_col(c[7], "ERROR_NUMBER", DBGVCIR_T_UB4, 0);
      for (uint32_t i = 0; i < 12; ++i) {
        char name[16];
        snprintf(name, sizeof name, "ERROR_ARG%u", i + 1);
        set_col(c[8 + i], name, DBGVCIR_T_TEXT, 64);
      }
      const char *comps[] = {"SIGNALLING_COMPONENT", "SIGNALLING_SUBCOMPONENT", "SUSPECT_COMPONENT",
                             "SUSPECT_SUBCOMPONENT", "ECID"};
      for (uint32_t i = 0; i < 5; ++i) set_col(c[20 + i], comps[i], DBGVCIR_T_TEXT, 64);
      set_col(c[25], "IMPACTS", DBGVCIR_T_UB4, 0);
      return;
    }
    case DBGVCIR_KIND_TRC:
    case DBGVCIR_KIND_MERGE:
      dbgvcir_build_trace_columns(ctx, rc);
      return;
    default:
      internal(ctx, "dbgvcir_write_record_int_1");
  }
}

void convert(dbgc *ctx, dbgvcir_ctx *rc, const void *rec) {
  if (rc->flags & DBGVCIR_SELF_COLUMNS) {
    dbgvcir_init_and_convert_record(ctx, rc, static_cast<const dbgrimsicx *>(rec));
    snprintf(rc->rec_name, sizeof rc->rec_name, "INC_DETAIL");
    return;
  }
  switch (rc->kind) {
    case DBGVCIR_KIND_TRC:
      dbgvcir_convert_trace_record(ctx, rc, static_cast<const dbgte_rec *>(rec));
      snprintf(rc->rec_name, sizeof rc->rec_name, "TRC");
      return;
    case DBGVCIR_KIND_MERGE:
      dbgvcir_convert_merge_record(ctx, rc, static_cast<const dbgtm_rec *>(rec));
      snprintf(rc->rec_name, sizeof rc->rec_name, "MERGE_REC");
      return;
    case DBGVCIR_KIND_RELATION: {
      auto *h = static_cast<const dbgvmhdl *>(rec);
      dbgvcir_convert_hms_record(ctx, rc, h);
      // The label is cut to its field; a long relation name cuts the suffix.
      if (snprintf(rc->rec_name, sizeof rc->rec_name, "%.30s_REC", h->relname ? h->relname : "") >=
          int(sizeof rc->rec_name))
        rc->rec_name[sizeof rc->rec_name - 1] = 0;
      return;
    }
    case DBGVCIR_KIND_INC_BASIC:
      dbgvcir_convert_incident_record(ctx, rc, static_cast<const dbgrimsicx *>(rec), 1);
      snprintf(rc->rec_name, sizeof rc->rec_name, "INC_BASIC");
      return;
    case DBGVCIR_KIND_INC_BRIEF:
      dbgvcir_convert_incident_record(ctx, rc, static_cast<const dbgrimsicx *>(rec), 0);
      snprintf(rc->rec_name, sizeof rc->rec_name, "INC_BRIEF");
      return;
    default:
      internal(ctx, "dbgvcir_write_record_int_1");
  }
}

bool counted_kind_text(uint32_t kind) { return kind == DBGVCIR_KIND_RELATION || kind == DBGVCIR_KIND_INC_BASIC; }
bool counted_kind_record(uint32_t kind) {
  return kind == DBGVCIR_KIND_RELATION || kind == DBGVCIR_KIND_INC_DETAIL || kind == DBGVCIR_KIND_INC_BRIEF;
}

// The home last switched to wrote no record while an earlier one did: the
// earlier home's count is still owed (it comes before the next record),
// and the home without rows gets its section as a first home would.
bool counted(const dbgvcir_ctx *rc) {
  return (rc->mode == DBGVCIR_MODE_TEXT && counted_kind_text(rc->kind)) ||
         (rc->mode == DBGVCIR_MODE_RECORD && counted_kind_record(rc->kind));
}
bool homeWithoutRows(const dbgvcir_ctx *rc) { return (rc->flags & DBGVCIR_NEW_HOME) && rc->row_count > 0; }
void closeHomeWithoutRows(dbgc *ctx, dbgvcir_ctx *rc, bool last) {
  if (counted(rc)) {
    dbgvcir_printf(ctx, rc, "%u rows fetched\n", rc->row_count);
    rc->row_count = 0;
    // The end of the command writes the last home's header and count.
    if (!last) dbgvcir_output_zerorow_header(ctx, rc, 0);
  } else if (rc->mode == DBGVCIR_MODE_XML || rc->mode == DBGVCIR_MODE_XMLELEM) {
    dbgvcir_output_zerorow_header(ctx, rc, 0);
  }
}

// Makes the context's language and trace date format on first use; false,
// with the error cleared, when they cannot be made.
bool traceDates(dbgc *ctx) {
  int err = dbgc_protect(ctx, [&] {
    if (!ctx->nls.lxhnd) dbgfdin_diagctx_init_nls(ctx);
    if (!ctx->nls.mask[DBGC_DATEFMT_TRACE]) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
  });
  if (err) kgeres(gp(ctx));
  return !err;
}

}  // namespace

extern "C" {

void dbgvcir_put(dbgc *ctx, dbgvcir_ctx *rc, const void *data, size_t len) {
  while (len) {
    uint32_t n = len > 0x40000000u ? 0x40000000u : uint32_t(len);
    uint32_t done = n;
    rc->stream->cbk->write(gp(ctx), rc->stream, &done, data);
    data = static_cast<const char *>(data) + n;
    len -= n;
  }
}

void dbgvcir_printf(dbgc *ctx, dbgvcir_ctx *rc, const char *fmt, ...) {
  char buf[kOutBuf];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n <= 0) return;
  dbgvcir_put(ctx, rc, buf, size_t(n) >= sizeof buf ? sizeof buf - 1 : size_t(n));
}

void dbgvcir_fill(dbgc *ctx, dbgvcir_ctx *rc, char c, size_t n) {
  char buf[256];
  memset(buf, c, sizeof buf);
  while (n) {
    size_t k = n < sizeof buf ? n : sizeof buf;
    dbgvcir_put(ctx, rc, buf, k);
    n -= k;
  }
}

size_t dbgvcir_ldi_text(dbgc *ctx, const void *ldi, char *buf, size_t size) {
  buf[0] = '\0';
  if (!traceDates(ctx)) return 0;
  ldidate d;
  memcpy(&d, ldi, sizeof d);
  size_t n = 0;
  if (LdiDateToString(static_cast<lxglo *>(ctx->nls.glo), static_cast<lxlhd *>(ctx->nls.lxhnd), &d, 9,
                      static_cast<const ldifmt *>(ctx->nls.mask[DBGC_DATEFMT_TRACE]), buf, size - 1, &n))
    n = 0;
  buf[n] = '\0';
  return n;
}

size_t dbgvcir_epoch_text(dbgc *ctx, int64_t usec, char *buf, size_t size) {
  buf[0] = '\0';
  if (!traceDates(ctx)) return 0;
  char tmp[64];
  size_t n = sizeof tmp;
  kgstmEpochTsToString(gp(ctx), static_cast<lxlhd *>(ctx->nls.lxhnd), static_cast<lxglo *>(ctx->nls.glo), usec,
                       static_cast<const ldifmt *>(ctx->nls.mask[DBGC_DATEFMT_TRACE]), tmp, &n);
  if (n >= sizeof tmp) n = sizeof tmp - 1;
  if (n >= size) n = size - 1;
  memcpy(buf, tmp, n);
  buf[n] = '\0';
  return n;
}

size_t dbgvcir_bfile_text(dbgc *ctx, const void *fh, char *buf, size_t size) {
  buf[0] = '\0';
  pathfile pf;
  memset(&pf, 0, sizeof pf);
  const filehdl *h = static_cast<const filehdl *>(fh);
  const char *path = dbgrfgpn_getloc_pathname(ctx, &h->location, &pf);
  const char *name = dbgrfgfn_getloc_filename(ctx, &h->location, &pf);
  if (!path || !name || !*path || !*name) return 0;
  int n = snprintf(buf, size, "%s/%s", path, name);
  return n < 0 ? 0 : size_t(n) >= size ? size - 1 : size_t(n);
}

int dbgvcir_init_ctx(dbgc *ctx, dbgvcir_ctx *rc, uint32_t mode, uint32_t kind, uint32_t options,
                     kghsrs_stream *stream) {
  if (!rc) internal(ctx, "dbgvcir_init_ctx_1");
  if (mode > DBGVCIR_MODE_XMLELEM) internal(ctx, "dbgvcir_init_ctx_2");
  if (kind > DBGVCIR_KIND_INC_BRIEF) internal(ctx, "dbgvcir_init_ctx_3");
  if (!stream) internal(ctx, "dbgvcir_init_ctx_4");
  memset(rc, 0, sizeof *rc);
  rc->mode = mode;
  rc->kind = kind;
  rc->stream = stream;
  if (kind == DBGVCIR_KIND_INC_DETAIL || kind == DBGVCIR_KIND_INC_BRIEF) rc->rec_title = kIncTitle;
  rc->flags = DBGVCIR_FIRST_REC | DBGVCIR_READY;
  if (options & DBGVCIR_OPT_SELFCOLS) rc->flags |= DBGVCIR_SELF_COLUMNS;
  if (options & DBGVCIR_OPT_PLAIN) rc->flags |= DBGVCIR_PLAIN_TEXT | DBGVCIR_PAYLOAD_ONLY;
  return 1;
}

uint32_t dbgvcir_init_display(dbgc *ctx, dbgvcir_ctx *rc, const dbgvgstmt *stmt, uint32_t kind,
                              kghsrs_stream *stream, dbgvcir_proj *proj, const char **names) {
  const dbgvpcmd &c = stmt->pctx_dbgvgstmt.cmd_dbgvpctx;
  uint32_t opts = (c.opt1_dbgvpcmd & DBGVP_O1_PLAIN) ? uint32_t(DBGVCIR_OPT_PLAIN) : 0u;
  uint32_t mode = c.rpttype_dbgvpcmd ? c.rpttype_dbgvpcmd : DBGVCIR_MODE_TEXT;
  dbgvcir_init_ctx(ctx, rc, mode, kind, opts, stream);
  if ((c.opt1_dbgvpcmd & DBGVP_O1_FIELDS) && c.fields_dbgvpcmd && c.fields_dbgvpcmd->count_dbgvpfields) {
    proj->count = c.fields_dbgvpcmd->count_dbgvpfields;
    for (uint16_t i = 0; i < proj->count && i < DBGVP_MAXFIELDS; ++i) names[i] = c.fields_dbgvpcmd->name_dbgvpfields[i];
    proj->names = names;
    rc->projection = proj;
    rc->flags |= DBGVCIR_PROJECTION;
  }
  if (mode == DBGVCIR_MODE_XMLELEM) {
    const dbgvlctx &lx = stmt->pctx_dbgvgstmt.lex_dbgvpctx;
    rc->cmd_text = lx.buf_dbgvlctx;
    rc->cmd_len = uint32_t(strnlen(lx.buf_dbgvlctx, lx.len_dbgvlctx));
    while (rc->cmd_len && (rc->cmd_text[rc->cmd_len - 1] == '\n' || rc->cmd_text[rc->cmd_len - 1] == ';')) --rc->cmd_len;
  }
  return mode;
}

int dbgvcir_write_record(dbgc *ctx, dbgvcir_ctx *rc, const void *rec) {
  if (!rc || !(rc->flags & DBGVCIR_READY)) kgesec0(gp(ctx), dbgc_fac(ctx), kErrNotReady);
  if (rc->mode < DBGVCIR_MODE_TEXT || rc->mode > DBGVCIR_MODE_XMLELEM) internal(ctx, "dbgvcir_write_record_int_2");
  // Under the check flag trace records are read but neither counted nor
  // written.
  if (rc->kind == DBGVCIR_KIND_TRC && dbgr_flag(ctx, DBGR_F_TOOLCMD)) return 1;
  rc->row_count++;
  if (!(rc->flags & (DBGVCIR_COLS_BUILT | DBGVCIR_SELF_COLUMNS))) {
    build_columns(ctx, rc, rec);
    rc->flags |= DBGVCIR_COLS_BUILT;
  }
  convert(ctx, rc, rec);
  switch (rc->mode) {
    case DBGVCIR_MODE_TEXT: dbgvcir_format_record_table(ctx, rc, rec); break;
    case DBGVCIR_MODE_RECORD: dbgvcir_format_record_column(ctx, rc, rec); break;
    case DBGVCIR_MODE_XML: dbgvcir_format_record_xml(ctx, rc, rec); break;
    default: dbgvcir_format_record_xmlelem(ctx, rc, rec); break;
  }
  rc->flags &= ~uint64_t(DBGVCIR_FIRST_REC);
  return 1;
}

int dbgvcir_output_zerorow_header(dbgc *ctx, dbgvcir_ctx *rc, int) {
  switch (rc->mode) {
    case DBGVCIR_MODE_TEXT:
      if (!counted_kind_text(rc->kind)) return 1;
      home_header(ctx, rc);
      dbgvcir_printf(ctx, rc, "%u rows fetched\n", 0u);
      return 1;
    case DBGVCIR_MODE_RECORD:
      if (!counted_kind_record(rc->kind)) return 1;
      home_header(ctx, rc);
      dbgvcir_printf(ctx, rc, "%u rows fetched\n", 0u);
      return 1;
    case DBGVCIR_MODE_XML:
    case DBGVCIR_MODE_XMLELEM:
      dbgvcir_format_record_xml_zero(ctx, rc);
      return 1;
    default:
      internal(ctx, "dbgvcir_write_record_int_2");
  }
}


void dbgvcir_term_ctx(dbgc *ctx, void *p) {
  auto *rc = static_cast<dbgvcir_ctx *>(p);
  need(ctx, rc, "dbgvcir_term_ctx");
  if (homeWithoutRows(rc)) closeHomeWithoutRows(ctx, rc, true);
  bool text = rc->mode == DBGVCIR_MODE_TEXT && counted_kind_text(rc->kind);
  bool rec = rc->mode == DBGVCIR_MODE_RECORD && counted_kind_record(rc->kind);
  if (text || rec) {
    if (rc->row_count == 0) home_header(ctx, rc);
    if (rc->flags & DBGVCIR_MORE_ROWS)
      dbgvcir_printf(ctx, rc, "First %u rows fetched (*** more available ***)\n\n", rc->row_count);
    else
      dbgvcir_printf(ctx, rc, "%u rows fetched\n\n", rc->row_count);
  } else if (rc->mode == DBGVCIR_MODE_XML || rc->mode == DBGVCIR_MODE_XMLELEM) {
    dbgvcir_xml_close(ctx, rc);
  }
  free_cols(ctx, rc);
}

void dbgvcir_set_header(dbgc *ctx, dbgvcir_ctx *rc) {
  need(ctx, rc, "dbgvcir_set_header");
  current_home(ctx, rc->home_name, sizeof rc->home_name);
}

void dbgvcir_set_new_header(dbgc *ctx, dbgvcir_ctx *rc) {
  need(ctx, rc, "dbgvcir_set_new_header");
  if (rc->row_count == 0) {
    dbgvcir_output_zerorow_header(ctx, rc, 0);
    rc->row_count = 0;
  } else if (homeWithoutRows(rc)) {
    closeHomeWithoutRows(ctx, rc, false);
  }
  current_home(ctx, rc->home_name, sizeof rc->home_name);
  rc->flags |= DBGVCIR_NEW_HOME;
}

void dbgvcir_set_rec_header(dbgc *ctx, dbgvcir_ctx *rc, const char *title) {
  need(ctx, rc, "dbgvcir_set_rec_header");
  rc->rec_title = title;
}

void dbgvcir_set_column_text(dbgc *ctx, dbgvcir_ctx *rc, uint32_t width) {
  need(ctx, rc, "dbgvcir_set_column_text");
  rc->text_width = width;
  rc->flags |= DBGVCIR_TEXT_WIDTH;
}

void dbgvcir_set_merge_ts_fmt(dbgc *ctx, dbgvcir_ctx *rc, uint32_t fmt) {
  need(ctx, rc, "dbgvcir_set_merge_ts_fmt");
  rc->merge_time_format = fmt;
}

}  // extern "C"
