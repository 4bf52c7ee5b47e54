// The two text layouts of the result formatter: the text table with its
// header, wrapped text columns and continued trace lines, and the record
// blocks with one line per column.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgvcir.h"
#include "diag/interpreter/dbgvcirv.h"
#include "kernel/kgapi.h"
#include "diag/viewer/dbgvfapi.h"

namespace {

using dbgcfr::gp;
using dbgcfr::internal;

constexpr char kStars58[] = "**********************************************************\n";
constexpr char kStars73[] = "*************************************************************************\n";

bool numeric(uint32_t t) { return t >= DBGVCIR_T_UB8 && t <= DBGVCIR_T_SEQ; }
bool written(const dbgvcir_col &c) { return c.flags & (DBGVCIR_COL_DONE | DBGVCIR_COL_OPEN_END); }

// Cell width of fixed types; text, raw and JNUM use the column's width in
// the header.
uint32_t fixed_width(uint32_t t) {
  switch (t) {
    case DBGVCIR_T_JNUM: return 64;
    case DBGVCIR_T_JDAT: return 20;
    case DBGVCIR_T_JTIM: return 40;
    case DBGVCIR_T_BFILE: return 526;
    default: return 20;
  }
}

void pad(dbgc *ctx, dbgvcir_ctx *rc, size_t used, size_t width) {
  if (used < width) dbgvcir_fill(ctx, rc, ' ', width - used);
}

void rows_then_home(dbgc *ctx, dbgvcir_ctx *rc) {
  if ((rc->flags & DBGVCIR_NEW_HOME) && rc->row_count > 1) {
    dbgvcir_printf(ctx, rc, "%u rows fetched\n", rc->row_count - 1);
    rc->row_count = 1;
  }
  dbgvcir_printf(ctx, rc, "\nHVD Home = %s:\n", rc->home_name);
  dbgvcir_put(ctx, rc, kStars73, sizeof kStars73 - 1);
}

// One cell of a table pass. pending counts wrapped columns with lines
// left; first is 0 once a continued line ended in this record.
void text_cell(dbgc *ctx, dbgvcir_ctx *rc, dbgvcir_col &c, bool cont, int &pending, int &first, int &nosep) {
  bool last = c.flags & DBGVCIR_COL_LAST;
  uint32_t width = c.width < 0 ? 0 : uint32_t(c.width);
  if (cont && first == 1 && !last) {
    c.flags |= DBGVCIR_COL_DONE;
    nosep = 1;
    return;
  }
  if ((c.flags & DBGVCIR_COL_WRAP) && c.value && !(c.flags & DBGVCIR_COL_DONE)) {
    uint32_t lead = 0;
    if ((c.flags & DBGVCIR_COL_INDENT) && c.value_len > 0 && !cont) {
      lead = uint32_t(strlen(c.indent_text));
      dbgvcir_put(ctx, rc, c.indent_text, lead);
    }
    const char *piece = nullptr;
    uint32_t len = 0;
    int more = dbgvcir_get_next_line(ctx, &c, &piece, &len, lead);
    // The first-line mark says whether this piece began the value; an
    // empty value has no first line and leaves pending as it was.
    bool firstline_before = c.flags & DBGVCIR_COL_FIRST_LINE;
    dbgvcir_put(ctx, rc, piece, len);
    if (pending == 0) rc->flags &= ~uint64_t(DBGVCIR_CONT_LINE);
    if (more) {
      c.line_used = 0;
      if (firstline_before) pending++;
      if (!last) rc->flags |= DBGVCIR_MORE_LINES;
      // The rest of the value is written by later passes; the cells to
      // the right stay in their places.
      if (!last && c.width >= 0) pad(ctx, rc, lead + len, width);
      return;
    }
    if (c.flags & DBGVCIR_COL_OPEN_END) {
      c.flags &= ~DBGVCIR_COL_OPEN_END;
      rc->flags |= DBGVCIR_CONT_LINE;
      c.line_used += len;
      first = 0;
    } else {
      if (!last && c.width >= 0) {
        int64_t rest = int64_t(width) - int64_t(lead + len + c.line_used);
        if (rest > 0) dbgvcir_fill(ctx, rc, ' ', size_t(rest));
      }
      c.line_used = 0;
    }
    if (firstline_before) pending++;
    if (c.value_len > 0) pending--;
    c.flags |= DBGVCIR_COL_DONE;
    c.flags &= ~DBGVCIR_COL_FIRST_LINE;
    return;
  }
  if (!(rc->flags & DBGVCIR_MORE_LINES) && (cont || first == 0) &&
      ((c.flags & DBGVCIR_COL_OPEN_END) || (rc->flags & DBGVCIR_OPEN_LINE) || cont)) {
    nosep = 1;
    return;
  }
  uint32_t n = 0;
  if (!(c.flags & DBGVCIR_COL_DONE) && c.value_len > 0 && c.value && !cont && first == 1) {
    n = c.width < 0 ? c.value_len : (c.value_len < width ? c.value_len : width);
    dbgvcir_put(ctx, rc, c.value, n);
  }
  if (c.width >= 0) pad(ctx, rc, n, width);
  c.flags |= DBGVCIR_COL_DONE;
}

void cell(dbgc *ctx, dbgvcir_ctx *rc, dbgvcir_col &c, bool cont, int &pending, int &first, int &nosep) {
  if (c.type == DBGVCIR_T_TEXT) return text_cell(ctx, rc, c, cont, pending, first, nosep);
  if (c.type < DBGVCIR_T_UB8 || c.type > DBGVCIR_T_BFILE) internal(ctx, "dbgvcir_write_record_int_1");
  char buf[DBGVCIR_VALTEXT];
  size_t n = 0;
  if (numeric(c.type)) {
    if (written(c) || !c.value || c.value_len == 0) {
      dbgvcir_fill(ctx, rc, ' ', 20);
      return;
    }
    n = dbgvcir_value_text(ctx, &c, buf, sizeof buf);
    dbgvcir_put(ctx, rc, buf, n);
    pad(ctx, rc, n, 20);
    c.flags |= DBGVCIR_COL_DONE;
    return;
  }
  uint32_t width = c.type == DBGVCIR_T_RAW ? uint32_t(c.width < 0 ? 0 : c.width) : fixed_width(c.type);
  if (!written(c) && c.value && c.value_len > 0) {
    if (c.type == DBGVCIR_T_RAW) {
      dbgvcir_put(ctx, rc, c.value, c.value_len);
      n = c.value_len;
    } else {
      n = dbgvcir_value_text(ctx, &c, buf, sizeof buf);
      dbgvcir_put(ctx, rc, buf, n);
    }
    c.flags |= DBGVCIR_COL_DONE;
  }
  pad(ctx, rc, n, width);
}

void header_name(dbgc *ctx, dbgvcir_ctx *rc, const dbgvcir_col &c) {
  switch (c.type) {
    case DBGVCIR_T_UB8: case DBGVCIR_T_SB8: case DBGVCIR_T_UB4: case DBGVCIR_T_SB4: case DBGVCIR_T_SEQ:
    case DBGVCIR_T_JDAT:
      dbgvcir_printf(ctx, rc, "%-20.20s ", c.name);
      return;
    case DBGVCIR_T_JTIM: dbgvcir_printf(ctx, rc, "%-40.40s ", c.name); return;
    case DBGVCIR_T_BFILE: dbgvcir_printf(ctx, rc, "%-522.522s ", c.name); return;
    case DBGVCIR_T_JNUM: case DBGVCIR_T_TEXT: case DBGVCIR_T_RAW: {
      uint32_t w = c.width < 0 ? 0 : uint32_t(c.width);
      size_t n = strnlen(c.name, sizeof c.name);
      if (n > w) n = w;
      // Names are cut or padded to the width; a width of 4096 or more
      // stops at 4095 characters.
      if (w > 4095) w = 4095;
      dbgvcir_put(ctx, rc, c.name, n);
      pad(ctx, rc, n, w);
      dbgvcir_put(ctx, rc, " ", 1);
      return;
    }
    default: internal(ctx, "dbgvcir_format_header_text_2");
  }
}

void underline(dbgc *ctx, dbgvcir_ctx *rc, const dbgvcir_col &c) {
  if (c.type < DBGVCIR_T_UB8 || c.type > DBGVCIR_T_BFILE) internal(ctx, "dbgvcir_format_header_text_3");
  uint32_t n = (c.type == DBGVCIR_T_JNUM || c.type == DBGVCIR_T_TEXT || c.type == DBGVCIR_T_RAW)
                   ? uint32_t(c.width < 0 ? 0 : c.width)
                   : numeric(c.type) ? 20 : fixed_width(c.type);
  dbgvcir_fill(ctx, rc, '-', n);
  dbgvcir_put(ctx, rc, " ", 1);
}

}  // namespace

extern "C" {

void dbgvcir_format_header_text(dbgc *ctx, dbgvcir_ctx *rc, const void *rec) {
  if (rc->flags & DBGVCIR_SELF_COLUMNS) internal(ctx, "dbgvcir_format_header_text_1");
  if (rc->flags & DBGVCIR_PLAIN_TEXT) return;
  if (rc->kind > DBGVCIR_KIND_INC_BRIEF) internal(ctx, "dbgvcir_format_header_text_1");
  if (rc->kind == DBGVCIR_KIND_TRC) {
    dbgvcir_printf(ctx, rc, "%s", rc->home_name);
    dbgvcir_printf(ctx, rc, "\n----------------------------------------------------------\n");
  } else if (rc->kind == DBGVCIR_KIND_MERGE) {
    dbgvcir_printf(ctx, rc, "\n---------------------------- Files to be merged ----------------------------\n");
    dbgtm_ctx *m = nullptr;
    if (rec)
      dbgtmRecFields(static_cast<const dbgtm_rec *>(rec), nullptr, nullptr, nullptr, nullptr, nullptr, &m);
    if (!dbgtmDumpSrcNames(ctx, m, dbgvcir_dump_merge_filename_cbf, rc)) kgerse(gp(ctx));
    dbgvcir_printf(ctx, rc, "\n------------------------------ The merge results -------------------------------\n");
  } else {
    rows_then_home(ctx, rc);
  }
  for (uint32_t i = 0; i < rc->col_count; ++i) header_name(ctx, rc, rc->cols[i]);
  dbgvcir_put(ctx, rc, "\n", 1);
  for (uint32_t i = 0; i < rc->col_count; ++i) underline(ctx, rc, rc->cols[i]);
  dbgvcir_put(ctx, rc, "\n", 1);
}

void dbgvcir_format_record_table(dbgc *ctx, dbgvcir_ctx *rc, const void *rec) {
  if (rc->flags & (DBGVCIR_FIRST_REC | DBGVCIR_NEW_HOME)) {
    dbgvcir_format_header_text(ctx, rc, rec);
    rc->flags &= ~uint64_t(DBGVCIR_NEW_HOME);
  }
  int pending = 0, first = 1, nosep = 0;
  do {
    for (uint32_t i = 0; i < rc->col_count; ++i) {
      dbgvcir_col &c = rc->cols[i];
      bool cont = rc->flags & DBGVCIR_CONT_LINE;
      cell(ctx, rc, c, cont, pending, first, nosep);
      if (!(c.flags & DBGVCIR_COL_LAST) && !nosep) dbgvcir_put(ctx, rc, " ", 1);
    }
    if (!(rc->flags & DBGVCIR_PLAIN_TEXT)) {
      if (!(rc->flags & DBGVCIR_OPEN_LINE) || (rc->flags & DBGVCIR_MORE_LINES) || pending > 0)
        dbgvcir_put(ctx, rc, "\n", 1);
    }
    // Columns finished in this pass write blank cells in the next.
  } while (pending > 0);
  if (rc->flags & DBGVCIR_MORE_LINES) rc->flags &= ~uint64_t(DBGVCIR_MORE_LINES | DBGVCIR_CONT_LINE);
  rc->flags &= ~uint64_t(DBGVCIR_OPEN_LINE);
}

int dbgvcir_get_next_line(dbgc *, dbgvcir_col *c, const char **text, uint32_t *len, uint32_t lead) {
  uint64_t room = UINT64_MAX;
  if (c->width >= 0 && uint64_t(lead) + c->line_used <= uint64_t(c->width))
    room = uint64_t(c->width) - lead - c->line_used;
  uint32_t remaining = c->value_len - c->consumed;
  *text = static_cast<const char *>(c->value) + c->consumed;
  *len = 0;
  if (remaining == 0) return 0;
  if (c->consumed == 0) c->flags &= ~DBGVCIR_COL_NO_NEWLINE;
  if (c->flags & DBGVCIR_COL_FIRST_LINE)
    c->flags &= ~DBGVCIR_COL_FIRST_LINE;
  else if (c->consumed == 0)
    c->flags |= DBGVCIR_COL_FIRST_LINE;
  uint32_t cap = room < remaining ? uint32_t(room) : remaining;
  if (c->flags & DBGVCIR_COL_NO_NEWLINE) {
    *len = cap;
    c->consumed += cap;
  } else {
    const void *nl = memchr(*text, '\n', remaining);
    if (!nl) {
      c->flags |= DBGVCIR_COL_NO_NEWLINE;
      *len = cap;
      c->consumed += cap;
    } else {
      uint32_t i = uint32_t(static_cast<const char *>(nl) - *text);
      if (i > room) {
        *len = uint32_t(room);
        c->consumed += uint32_t(room);
      } else {
        *len = i;
        c->consumed += i + 1;
      }
    }
  }
  return c->consumed != c->value_len;
}

void dbgvcir_format_record_column(dbgc *ctx, dbgvcir_ctx *rc, const void *) {
  if (rc->flags & (DBGVCIR_FIRST_REC | DBGVCIR_NEW_HOME)) {
    if (rc->row_count > 1) {
      dbgvcir_printf(ctx, rc, "%u rows fetched\n", rc->row_count - 1);
      rc->row_count = 1;
    }
    dbgvcir_printf(ctx, rc, "\nHVD Home = %s:\n", rc->home_name);
    dbgvcir_put(ctx, rc, kStars73, sizeof kStars73 - 1);
    rc->flags &= ~uint64_t(DBGVCIR_NEW_HOME);
  }
  dbgvcir_put(ctx, rc, "\n", 1);
  dbgvcir_put(ctx, rc, kStars58, sizeof kStars58 - 1);
  dbgvcir_printf(ctx, rc, "%s %u\n", rc->rec_title ? rc->rec_title : "", rc->row_count);
  dbgvcir_put(ctx, rc, kStars58, sizeof kStars58 - 1);
  char buf[DBGVCIR_VALTEXT];
  for (uint32_t i = 0; i < rc->col_count; ++i) {
    const dbgvcir_col &c = rc->cols[i];
    if (c.type < DBGVCIR_T_UB8 || c.type > DBGVCIR_T_BFILE) internal(ctx, "dbgvcir_write_record_int_1");
    dbgvcir_printf(ctx, rc, "   %-30s", c.name);
    size_t n = 0;
    bool null = !c.value || (c.value_len == 0 && c.type != DBGVCIR_T_BFILE);
    if (c.type == DBGVCIR_T_TEXT) {
      n = c.width < 0 ? c.value_len : (c.value_len < uint32_t(c.width) ? c.value_len : uint32_t(c.width));
      if (!c.value) n = 0;
      if (n == 0) {
        dbgvcir_put(ctx, rc, "<NULL>\n", 7);
      } else {
        dbgvcir_put(ctx, rc, c.value, n);
        dbgvcir_put(ctx, rc, "\n", 1);
      }
      continue;
    }
    if (null) {
      dbgvcir_put(ctx, rc, "<NULL>\n", 7);
      continue;
    }
    if (c.type == DBGVCIR_T_RAW) {
      dbgvcir_put(ctx, rc, c.value, c.value_len);
    } else {
      n = dbgvcir_value_text(ctx, &c, buf, sizeof buf);
      dbgvcir_put(ctx, rc, buf, n);
    }
    dbgvcir_put(ctx, rc, "\n", 1);
  }
}

}  // extern "C"
