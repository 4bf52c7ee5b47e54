// Trace records and merge results in the result formatter: their columns
// (level, projected attributes, file name, time stamp, payload), their
// conversion with decorated section names, and their two XML layouts. The
// records are the viewer's, read through its plain accessors.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/interpreter/dbgvcir.h"
#include "diag/interpreter/dbgvcirv.h"
#include "diag/viewer/dbgvfapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"

namespace {

using dbgcfr::gp;
using dbgcfr::internal;

void put(dbgc *ctx, dbgvcir_ctx *rc, const char *s) { dbgvcir_put(ctx, rc, s, strlen(s)); }

enum : uint32_t { kTR = 1, kFree = 2, kSect = 3, kDump = 4, kBdump = 5, kSectEnd = 6, kDumpEnd = 7, kBdumpEnd = 8 };
enum : uint32_t { kBucketFlag = 0x8, kSrcTrace = 1, kSrcAlert = 2 };
constexpr uint32_t kPayloadCap = 2048;

struct Trc {
  uint32_t type = 0, level = 0, flags = 0, line = 0;
  uint64_t ts = 0, doff = 0;
};
Trc fields(const dbgte_rec *r) {
  Trc t;
  dbgteRecFields(r, &t.type, &t.level, &t.flags, &t.ts, &t.line, &t.doff);
  return t;
}

void set_col(dbgvcir_col &c, const char *name, uint32_t type, int32_t width, uint32_t flags) {
  snprintf(c.name, sizeof c.name, "%s", name);
  c.type = type;
  c.width = width;
  c.flags = flags;
}

const char *diag_lib() { return dbgfcsLibDefTab[0x1060004u >> 24].name; }

struct ProjRow {
  const char *given, *header, *attr;
  int32_t width;
  uint32_t flags;
};
constexpr ProjRow kProj[] = {
    {"co", "COMPONENT NAME", "co", 16, 0}, {"nm", "SEC/DUMP NAME", "nm", 16, 0},
    {"ti", "TIMESTAMP", "ti", 15, DBGVCIR_COL_TIME}, {"sq", "TIME SEQ", "sq", 8, 0},
    {"fi", "FILE LOC", "fi", 8, 0}, {"li", "LINE", "li", 5, 0},
    {"fct", "FUNCTION NAME", "fct", 30, 0}, {"op", "OPERATION NAME", "op", 16, 0},
    {"id", "ID", "id", 5, 0},
};

// Columns of the projection list from c on; the sum of width + 1 over
// them (nothing for a name the table does not know).
uint32_t projection_columns(dbgc *ctx, dbgvcir_ctx *rc, dbgvcir_col *c) {
  uint32_t sum = 0;
  const dbgvcir_proj *p = rc->projection;
  for (uint16_t i = 0; p && i < p->count; ++i, ++c) {
    const char *name = p->names[i] ? p->names[i] : "";
    c->flags = DBGVCIR_COL_WRAP;
    c->value = c->text;
    const ProjRow *row = nullptr;
    for (const ProjRow &r : kProj)
      if (strcmp(r.given, name) == 0) row = &r;
    uint32_t vtype = DBGA_T_STR;
    if (row) {
      snprintf(c->name, sizeof c->name, "%s", row->header);
      snprintf(c->attr_name, sizeof c->attr_name, "%s", row->attr);
      c->width = row->width;
      c->flags |= row->flags;
      c->attr_id = dbgaSearchByName(ctx, diag_lib(), row->attr);
      vtype = dbgaGetValType(ctx, c->attr_id);
      sum += uint32_t(row->width) + 1;
    } else if (strcasecmp(name, "pid") == 0) {
      snprintf(c->name, sizeof c->name, "PID");
      c->width = 16;
      c->attr_id = 0;
      sum += 17;
    } else if (strcasecmp(name, "fti") == 0) {
      snprintf(c->name, sizeof c->name, "TIMESTAMP");
      snprintf(c->attr_name, sizeof c->attr_name, "ti");
      c->width = 33;
      c->value_len = 33;
      c->flags |= DBGVCIR_COL_TIME | DBGVCIR_COL_FULL_TIME;
      c->attr_id = dbgaSearchByName(ctx, diag_lib(), "ti");
      vtype = DBGA_T_UB8;
      sum += 34;
    } else {
      c->width = 8;
    }
    bool usable = vtype == DBGA_T_UB1 || vtype == DBGA_T_UB2 || vtype == DBGA_T_UB4 || vtype == DBGA_T_UB8 ||
                  vtype == DBGA_T_STR || vtype == DBGA_T_CSTR;
    c->type = usable ? uint32_t(DBGVCIR_T_TEXT) : 0u;
  }
  return sum;
}

uint32_t proj_count(const dbgvcir_ctx *rc) {
  return (rc->flags & DBGVCIR_PROJECTION) && rc->projection ? rc->projection->count : 0;
}

dbgvcir_col *alloc_cols(dbgc *ctx, dbgvcir_ctx *rc, uint32_t n) {
  auto *c = static_cast<dbgvcir_col *>(kghalf(gp(ctx), ctx->heap, n * sizeof(dbgvcir_col), 1, 0,
                                               "dbgvcir_allocate_columns"));
  memset(c, 0, n * sizeof(dbgvcir_col));
  rc->cols = c;
  rc->col_count = n;
  return c;
}

// Time texts of a column: the full stamp, or the time of day 11 in.
void stamp(dbgc *ctx, dbgvcir_col &c, uint64_t ts, bool full) {
  size_t n = dbgvcir_epoch_text(ctx, int64_t(ts), c.text, sizeof c.text);
  if (full) {
    c.value = c.text;
    c.value_len = uint32_t(n);
  } else {
    c.value = n > 11 ? c.text + 11 : c.text + n;
    c.value_len = n > 11 ? uint32_t(n - 11 < 15 ? n - 11 : 15) : 0;
  }
}

// A projected attribute found in a trace record into its column.
void attr_into(dbgc *ctx, dbgvcir_col &c, const dbgte_rec *rec) {
  dbgaParsedAttr *a = nullptr;
  if (!c.attr_name[0] || !dbgteRecFindAttr(ctx, const_cast<dbgte_rec *>(rec), &a, c.attr_name) || !a) {
    c.value = nullptr;
    c.value_len = 0;
    return;
  }
  c.consumed = c.line_used = 0;
  c.flags = DBGVCIR_COL_WRAP | (c.flags & (DBGVCIR_COL_TIME | DBGVCIR_COL_FULL_TIME));
  switch (a->vtype) {
    case DBGA_T_UB4: {
      int n = snprintf(c.text, sizeof c.text, "%u", uint32_t(a->val.u));
      c.value = c.text;
      c.value_len = uint32_t(n);
      return;
    }
    case DBGA_T_UB8:
      if (c.flags & DBGVCIR_COL_TIME) {
        stamp(ctx, c, a->val.u, c.flags & DBGVCIR_COL_FULL_TIME);
      } else {
        int n = snprintf(c.text, sizeof c.text, "%lld", static_cast<long long>(a->val.s));
        c.value = c.text;
        c.value_len = uint32_t(n);
      }
      return;
    case DBGA_T_STR:
      c.value = a->valp;
      c.value_len = a->valp ? a->vlen : 0;
      return;
    default:
      return;  // other kinds keep the previous value
  }
}

bool sect_kind(uint32_t t) { return t >= kSect && t <= kBdumpEnd; }
bool framing(char ch) { return ch == '\n' || ch == ' ' || ch == '*' || ch == '-' || ch == '='; }

void indent_text(dbgvcir_col &c, uint32_t level) {
  uint32_t n = level < 10 ? level : 10;
  memset(c.indent_text, ' ', n);
  c.indent_text[n] = '\0';
}


void ind(dbgc *ctx, dbgvcir_ctx *rc, uint32_t n) { dbgvcir_fill(ctx, rc, ' ', n); }
void esc(dbgc *ctx, dbgvcir_ctx *rc, const char *s, size_t n) { dbgvcir_put_esc(ctx, rc, s, n); }

// pos, src_line, byte_pos and the common attributes, then ">\n".
void rec_attrs(dbgc *ctx, dbgvcir_ctx *rc, const dbgte_rec *rec, const Trc &t) {
  char pos[2048];
  size_t pl = dbgteRecPosText(ctx, rec, pos, sizeof pos);
  put(ctx, rc, "pos=\"");
  esc(ctx, rc, pos, pl);
  put(ctx, rc, "\" ");
  dbgvcir_printf(ctx, rc, " src_line=\"%u\" ", t.line);
  dbgvcir_printf(ctx, rc, "byte_pos=\"%llu\" ", static_cast<unsigned long long>(t.doff));
  const char *name, *text;
  uint64_t num;
  for (uint32_t i = 0;; ++i) {
    int r = dbgteRecCommonAttr(rec, i, &name, &text, &num);
    if (r < 0) break;
    if (!r) continue;
    dbgvcir_printf(ctx, rc, strcmp(name, "fct") == 0 ? " %s=\"" : "%s=\"", name);
    if (text)
      esc(ctx, rc, text, strlen(text));
    else
      dbgvcir_printf(ctx, rc, "%llu", static_cast<unsigned long long>(num));
    put(ctx, rc, "\" ");
  }
  put(ctx, rc, ">\n");
}

void payload_cdata(dbgc *ctx, dbgvcir_ctx *rc, const dbgte_rec *rec) {
  const char *p = nullptr;
  uint32_t n = 0;
  if (!dbgteGetRecPayload(ctx, rec, &p, &n)) kgerse(gp(ctx));
  if (p) dbgvcir_put_cdata(ctx, rc, p, n);
}

// User attributes; in_cdata writes text values as CDATA content (trace
// layout), else as the val attribute (merge layout).
void user_attrs(dbgc *ctx, dbgvcir_ctx *rc, const dbgte_rec *rec, uint32_t indent, bool trace, const char *tag) {
  for (uint32_t i = 0;; ++i) {
    const dbgaParsedAttr *a = dbgteRecUserAttr(rec, i);
    if (!a) break;
    ind(ctx, rc, indent);
    put(ctx, rc, "<ATTR ");
    if (a->sname && a->snamel) {
      put(ctx, rc, "snam=\"");
      esc(ctx, rc, a->sname, a->snamel);
      put(ctx, rc, "\" ");
    }
    if (a->cname && a->cnamel) {
      put(ctx, rc, "cnam=\"");
      esc(ctx, rc, a->cname, a->cnamel);
      put(ctx, rc, "\" ");
    }
    switch (a->vtype) {
      case 4:
        if (a->sign)
          dbgvcir_printf(ctx, rc, "val=\"%lld\" ", static_cast<long long>(a->val.s));
        else
          dbgvcir_printf(ctx, rc, "val=\"%llu\" ", static_cast<unsigned long long>(a->val.u));
        put(ctx, rc, trace ? "typ=\"number\"></ATTR>\n" : "typ=\"number\" ></ATTR>\n");
        break;
      case 5:
        dbgvcir_printf(ctx, rc, "val=\"%f\" ", a->val.d);
        put(ctx, rc, trace ? "typ=\"double\"></ATTR>\n" : "typ=\"double\" ></ATTR>\n");
        break;
      case 6: case 7: case 8: case 9:
        if (trace) {
          put(ctx, rc, "typ=\"string\"><![CDATA[");
          if (a->valp) dbgvcir_put_cdata(ctx, rc, a->valp, a->vlen);
          put(ctx, rc, "]]></ATTR>\n");
        } else {
          put(ctx, rc, "val=\"");
          if (a->valp) esc(ctx, rc, a->valp, a->vlen);
          put(ctx, rc, "\" typ=\"string\" ></ATTR>\n");
        }
        break;
      default:
        internal(ctx, tag);
    }
  }
}

const char *elem_type(uint32_t t) {
  static const char *const k[] = {"", "TR", "FREEFORM", "SECTION", "DUMP", "BDUMP", "SECTION_END", "DUMP_END",
                                  "BDUMP_END"};
  return t <= kBdumpEnd ? k[t] : "";
}

}  // namespace

extern "C" {

uint32_t dbgvcir_process_trace_payload(const char *text, uint32_t len, char *work, uint32_t *cap, uint32_t) {
  // The decorated text never runs past the work area: a longer result is
  // cut at its end.
  uint32_t room = DBGVCIR_WORK, out = 0;
  auto add = [&](const char *s, uint32_t n) {
    if (n > room - out) n = room - out;
    memcpy(work + out, s, n);
    out += n;
  };
  if (len > *cap) {
    *cap = 0;
    return 0;
  }
  add("***** ", 6);
  uint32_t i = 0;
  while (i < len && framing(text[i])) ++i;
  const char *rest = text + i;
  uint32_t restlen = len - i;
  const char *nl = static_cast<const char *>(memchr(rest, '\n', restlen));
  const char *remainder = nullptr;
  uint32_t remlen = 0;
  if (!nl) {
    add(rest, restlen);
  } else {
    uint32_t first = uint32_t(nl - rest);
    while (first > 0 && framing(rest[first - 1])) --first;
    add(rest, first);
    remainder = nl + 1;
    remlen = restlen - uint32_t(nl - rest) - 1;
  }
  add(" *****", 6);
  if (remainder && remlen) {
    add("\n", 1);
    add(remainder, remlen);
  }
  *cap = out;
  return out;
}

void dbgvcir_build_trace_columns(dbgc *ctx, dbgvcir_ctx *rc) {
  uint32_t np = proj_count(rc);
  if (rc->kind == DBGVCIR_KIND_TRC) {
    const uint32_t payload = DBGVCIR_COL_WRAP | DBGVCIR_COL_INDENT | DBGVCIR_COL_LAST;
    if (rc->flags & DBGVCIR_PLAIN_TEXT) {
      set_col(alloc_cols(ctx, rc, 1)[0], "PAYLOAD", DBGVCIR_T_TEXT, 150, DBGVCIR_COL_LAST);
    } else if (rc->flags & DBGVCIR_PROJECTION) {
      dbgvcir_col *c = alloc_cols(ctx, rc, np + 2);
      set_col(c[0], "LEVEL", DBGVCIR_T_TEXT, 5, 0);
      c[0].value = c[0].text;
      uint32_t s = 6 + projection_columns(ctx, rc, c + 1);
      set_col(c[np + 1], "PAYLOAD", DBGVCIR_T_TEXT, s + 80 < 150 ? int32_t(150 - s) : 80, payload);
    } else {
      dbgvcir_col *c = alloc_cols(ctx, rc, 2);
      set_col(c[0], "LEVEL", DBGVCIR_T_TEXT, 5, 0);
      c[0].value = c[0].text;
      set_col(c[1], "PAYLOAD", DBGVCIR_T_TEXT, 144, payload);
    }
    return;
  }
  const uint32_t payload = DBGVCIR_COL_WRAP | DBGVCIR_COL_INDENT | DBGVCIR_COL_LAST;
  if ((rc->flags & DBGVCIR_PROJECTION) && !(rc->flags & DBGVCIR_PLAIN_TEXT)) {
    dbgvcir_col *c = alloc_cols(ctx, rc, np + 2);
    set_col(c[0], "FILENAME", DBGVCIR_T_TEXT, 16, DBGVCIR_COL_WRAP);
    uint32_t p = projection_columns(ctx, rc, c + 1);
    set_col(c[np + 1], "PAYLOAD", DBGVCIR_T_TEXT, p + 96 < 150 ? int32_t(134 - p) : 80, payload);
  } else if (rc->flags & DBGVCIR_PAYLOAD_ONLY) {
    set_col(alloc_cols(ctx, rc, 1)[0], "PAYLOAD", DBGVCIR_T_TEXT, 150, payload);
  } else {
    dbgvcir_col *c = alloc_cols(ctx, rc, 3);
    int32_t tw = rc->merge_time_format == 1 ? 33 : 15;
    set_col(c[0], "TIMESTAMP", DBGVCIR_T_TEXT, tw, DBGVCIR_COL_WRAP);
    c[0].value = rc->merge_time_format == 1 || rc->merge_time_format == 2 ? c[0].text : c[0].text + 11;
    c[0].value_len = uint32_t(tw);
    set_col(c[1], "FILENAME", DBGVCIR_T_TEXT, 16, DBGVCIR_COL_WRAP);
    set_col(c[2], "PAYLOAD", DBGVCIR_T_TEXT, 134 - tw, payload);
  }
}

void dbgvcir_convert_trace_record(dbgc *ctx, dbgvcir_ctx *rc, const dbgte_rec *rec) {
  const char *text = nullptr;
  uint32_t len = 0;
  if (!dbgteGetRecStr(ctx, rec, &text, &len)) kgerse(gp(ctx));
  if (!text) len = 0;
  dbgvcir_col *c = rc->cols;
  if (rc->flags & DBGVCIR_PLAIN_TEXT) {
    c[0].value = text;
    c[0].value_len = len;
    c[0].width = int32_t(len);
    // The only column is the last: no separator follows the text.
    c[0].flags = DBGVCIR_COL_LAST;
    return;
  }
  Trc t = fields(rec);
  dbgvcir_col &lv = c[0];
  int n = 0;
  if (t.type >= kSect && t.type <= kBdump)
    n = snprintf(lv.text, sizeof lv.text, t.level > 10 ? "%u>*" : "%u>", t.level);
  else if (t.type >= kSectEnd && t.type <= kBdumpEnd)
    n = snprintf(lv.text, sizeof lv.text, t.level > 10 ? "%u<*" : "%u<", t.level);
  else
    lv.text[0] = '\0';
  lv.value = lv.text;
  lv.value_len = uint32_t(n);
  lv.flags &= ~DBGVCIR_COL_DONE;
  for (uint32_t i = 1; i + 1 < rc->col_count; ++i) attr_into(ctx, c[i], rec);
  dbgvcir_col &pl = c[rc->col_count - 1];
  pl.consumed = 0;
  pl.line_used = 0;
  pl.flags &= ~uint32_t(DBGVCIR_COL_DONE | DBGVCIR_COL_OPEN_END);
  indent_text(pl, t.level);
  if (!sect_kind(t.type)) {
    pl.value = text;
    if (len > 0 && text[len - 1] == '\n') {
      pl.value_len = len - 1;
    } else {
      pl.value_len = len;
      if (len > 0) {
        rc->flags |= DBGVCIR_OPEN_LINE;
        pl.flags |= DBGVCIR_COL_OPEN_END;
      }
    }
    return;
  }
  bool bare = true;
  for (uint32_t i = 0; i < len && bare; ++i) bare = framing(text[i]);
  if (bare) {
    dbgaParsedAttr *a = nullptr;
    if (dbgteRecFindAttr(ctx, const_cast<dbgte_rec *>(rec), &a, "nm") && a && a->valp && a->vlen) {
      text = a->valp;
      len = a->vlen;
    }
  }
  uint32_t cap = kPayloadCap;
  dbgvcir_process_trace_payload(text, len, rc->work, &cap, t.level);
  pl.value = rc->work;
  pl.value_len = cap;
}

void dbgvcir_process_merge_payload(dbgc *ctx, const dbgte_rec *rec, dbgvcir_ctx *rc, const char **out,
                                   uint32_t *outlen) {
  dbgaParsedAttr *a = nullptr;
  const char *text = nullptr;
  uint32_t len = 0;
  if (!dbgteGetRecStr(ctx, rec, &text, &len)) kgerse(gp(ctx));
  if (dbgteRecFindAttr(ctx, const_cast<dbgte_rec *>(rec), &a, "fct") && a && a->valp) {
    const char *pay = nullptr;
    uint32_t plen = 0;
    if (!dbgteGetRecPayload(ctx, rec, &pay, &plen)) kgerse(gp(ctx));
    // Function name, ": " and the payload, cut at the work area's end.
    uint32_t o = 0;
    auto add = [&](const char *s, uint32_t n) {
      if (!s) return;
      if (n > DBGVCIR_WORK - o) n = DBGVCIR_WORK - o;
      memcpy(rc->work + o, s, n);
      o += n;
    };
    add(a->valp, a->vlen);
    add(": ", 2);
    add(pay, plen);
    *out = rc->work;
    *outlen = o;
    return;
  }
  *out = text;
  *outlen = text ? len : 0;
}

void dbgvcir_convert_merge_record(dbgc *ctx, dbgvcir_ctx *rc, const dbgtm_rec *m) {
  uint32_t kind = 0, pidlen = 0;
  const void *r = nullptr;
  const char *sname = nullptr, *pid = nullptr;
  dbgtmRecFields(m, &kind, &r, &sname, &pid, &pidlen, nullptr);
  uint64_t ts = 0;
  uint32_t level = 0;
  bool nested = false;
  const char *pay = nullptr;
  uint32_t paylen = 0;
  const char *msgid = nullptr, *proc = nullptr;
  uint32_t msgidlen = 0, proclen = 0;
  rc->flags &= ~uint64_t(DBGVCIR_NO_TEXT);
  if (kind == kSrcTrace) {
    auto *rec = static_cast<const dbgte_rec *>(r);
    Trc t = fields(rec);
    const char *text = nullptr;
    uint32_t len = 0;
    if (!dbgteGetRecStr(ctx, rec, &text, &len)) kgerse(gp(ctx));
    if (!text || len == 0) {
      rc->flags |= DBGVCIR_NO_TEXT;
      return;
    }
    ts = t.ts;
    level = t.level;
    nested = (t.type >= kSect && t.type <= kBdump) ? level >= 2 : level != 0;
    if (t.flags & kBucketFlag)
      dbgvcir_process_merge_payload(ctx, rec, rc, &pay, &paylen);
    else
      pay = text, paylen = len;
    proc = pid;
    proclen = pid ? pidlen : 0;
  } else {
    dbgtmAlertFields(static_cast<const dbgtm_alert *>(r), &ts, &pay, &paylen, &msgid, &msgidlen, &proc, &proclen);
  }
  bool blank = dbgr_flag(ctx, DBGR_F_VIEWER);
  dbgvcir_col *c = rc->cols;
  auto filename = [&](dbgvcir_col &f) {
    f.flags = DBGVCIR_COL_WRAP;
    f.consumed = f.line_used = 0;
    if (nested || blank || !sname) {
      f.value_len = 0;
    } else {
      f.value = sname;
      f.value_len = uint32_t(strlen(sname));
    }
  };
  auto payload = [&](dbgvcir_col &p) {
    indent_text(p, level);
    p.value = pay;
    p.value_len = pay ? paylen : 0;
    p.consumed = p.line_used = 0;
    p.flags = DBGVCIR_COL_WRAP | DBGVCIR_COL_INDENT | (p.flags & DBGVCIR_COL_LAST);
  };
  if (!(rc->flags & DBGVCIR_PROJECTION) || (rc->flags & DBGVCIR_PLAIN_TEXT)) {
    if (rc->flags & DBGVCIR_PAYLOAD_ONLY) {
      c[0].flags = DBGVCIR_COL_WRAP | DBGVCIR_COL_LAST;
      c[0].consumed = c[0].line_used = 0;
      c[0].value = pay;
      c[0].value_len = pay ? paylen : 0;
      return;
    }
    dbgvcir_col &tc = c[0];
    if (!nested) {
      tc.flags = 0;
      tc.consumed = tc.line_used = 0;
      if (rc->merge_time_format == 1) {
        stamp(ctx, tc, ts, true);
      } else if (rc->merge_time_format == 2) {
        if (rc->merge_base_time == 0) rc->merge_base_time = ts;
        uint64_t d = ts >= rc->merge_base_time ? ts - rc->merge_base_time : 0;
        int n = snprintf(tc.text, sizeof tc.text, "%u.%.3u%.3u: ", uint32_t(d / 1000000u),
                         uint32_t(d / 1000u % 1000u), uint32_t(d % 1000u));
        tc.value = tc.text;
        tc.value_len = uint32_t(n);
      } else if (blank || ts == 0) {
        tc.value_len = 0;
      } else {
        stamp(ctx, tc, ts, false);
      }
    }
    filename(c[1]);
    payload(c[2]);
    return;
  }
  filename(c[0]);
  for (uint32_t i = 1; i + 1 < rc->col_count; ++i) {
    dbgvcir_col &pc = c[i];
    const char *an = pc.attr_name;
    bool known = false;
    for (const ProjRow &row : kProj) known = known || strcmp(row.attr, an) == 0;
    if (kind == kSrcAlert && strcmp(an, "fct") == 0) {
      pc.value = msgid;
      pc.value_len = msgid ? msgidlen : 0;
      pc.flags = 0;
    } else if (kind == kSrcAlert && strcmp(an, "ti") == 0) {
      if (!nested && ts) {
        pc.flags = pc.flags & (DBGVCIR_COL_TIME | DBGVCIR_COL_FULL_TIME);
        stamp(ctx, pc, ts, pc.flags & DBGVCIR_COL_FULL_TIME);
      }
    } else if (pc.attr_id == 0 && strcmp(pc.name, "PID") == 0) {
      pc.value = proc;
      pc.value_len = proc ? proclen : 0;
      pc.flags = 0;
    } else if (!known) {
      pc.value = nullptr;
      pc.value_len = 0;
      pc.flags = 0;
    } else if (kind == kSrcAlert) {
      pc.value = nullptr;
      pc.value_len = 0;
    } else {
      attr_into(ctx, pc, static_cast<const dbgte_rec *>(r));
    }
  }
  payload(c[rc->col_count - 1]);
}

void dbgvcir_format_trace_record_xml(dbgc *ctx, dbgvcir_ctx *rc, const dbgte_rec *rec) {
  Trc t = fields(rec);
  static const char *const kOpen[] = {"", "<TR ", "<FREEFORM ", "<SECTION ", "<DUMP ", "<BDUMP ", "<TRE ", "<TRE ",
                                      "<TRE "};
  ind(ctx, rc, rc->xml_indent);
  if (t.type >= kTR && t.type <= kBdumpEnd) put(ctx, rc, kOpen[t.type]);
  if (t.type >= kSect && t.type <= kBdump) rc->xml_indent += 4;
  dbgvcir_printf(ctx, rc, " level=\"%u\" ", t.level);
  rec_attrs(ctx, rc, rec, t);
  ind(ctx, rc, rc->xml_indent);
  put(ctx, rc, "<PAYLOAD><![CDATA[");
  payload_cdata(ctx, rc, rec);
  put(ctx, rc, "]]></PAYLOAD>\n");
  user_attrs(ctx, rc, rec, rc->xml_indent, true, "dbgvf_output_rec_3");
  auto close = [&](const char *tag) {
    ind(ctx, rc, rc->xml_indent);
    put(ctx, rc, "</TRE>\n");
    rc->xml_indent = rc->xml_indent >= 4 ? rc->xml_indent - 4 : 0;
    ind(ctx, rc, rc->xml_indent);
    put(ctx, rc, tag);
  };
  switch (t.type) {
    case kTR: ind(ctx, rc, rc->xml_indent); put(ctx, rc, "</TR>\n"); break;
    case kFree: ind(ctx, rc, rc->xml_indent); put(ctx, rc, "</FREEFORM>\n"); break;
    case kSectEnd: close("</SECTION>\n"); break;
    case kDumpEnd: close("</DUMP>\n"); break;
    case kBdumpEnd: close("</BDUMP>\n"); break;
    default: break;
  }
}

void dbgvcir_format_trace_record_xmlelem(dbgc *ctx, dbgvcir_ctx *rc, const dbgte_rec *rec) {
  Trc t = fields(rec);
  put(ctx, rc, "<REC rec_type=\"");
  put(ctx, rc, elem_type(t.type));
  put(ctx, rc, "\" ");
  rec_attrs(ctx, rc, rec, t);
  put(ctx, rc, "<ATTR name=\"payload\" typ=\"string\"><![CDATA[");
  payload_cdata(ctx, rc, rec);
  put(ctx, rc, "]]></ATTR>\n");
  user_attrs(ctx, rc, rec, 0, true, "dbgvf_output_rec_3");
  put(ctx, rc, "</REC>\n");
}

void dbgvcir_format_merge_record_xml(dbgc *ctx, dbgvcir_ctx *rc, const dbgtm_rec *m) {
  uint32_t kind = 0;
  const void *r = nullptr;
  const char *sname = nullptr;
  dbgtmRecFields(m, &kind, &r, &sname, nullptr, nullptr, nullptr);
  if (!sname) sname = "";
  if (kind == kSrcAlert) {
    uint64_t ts = 0;
    const char *text = nullptr;
    uint32_t len = 0;
    dbgtmAlertFields(static_cast<const dbgtm_alert *>(r), &ts, &text, &len, nullptr, nullptr, nullptr, nullptr);
    put(ctx, rc, "<ALERT sname=\"");
    esc(ctx, rc, sname, strlen(sname));
    put(ctx, rc, "\">\n");
    dbgvcir_printf(ctx, rc, "<TS typ=\"number\">%llu</TS>\n", static_cast<unsigned long long>(ts));
    put(ctx, rc, "<PAYLOAD><![CDATA[");
    if (text) dbgvcir_put_cdata(ctx, rc, text, len);
    put(ctx, rc, "]]></PAYLOAD>\n</ALERT>");
    return;
  }
  if (kind != kSrcTrace) return;
  auto *rec = static_cast<const dbgte_rec *>(r);
  Trc t = fields(rec);
  uint32_t indent = t.level;
  ind(ctx, rc, indent);
  const char *open = t.type == kTR || t.type == kFree ? "<TR sname=\""
                     : t.type == kDump                ? "<DUMP sname=\""
                     : t.type == kDumpEnd             ? "<TRE sname=\""
                                                      : nullptr;
  if (open) {
    put(ctx, rc, open);
    esc(ctx, rc, sname, strlen(sname));
    put(ctx, rc, "\" ");
  }
  if (t.type == kDump) indent = t.level + 4;
  if (t.flags & kBucketFlag) put(ctx, rc, " in_bdump=\"1\" ");
  if (indent) dbgvcir_printf(ctx, rc, " level=\"%u\" ", t.level);
  rec_attrs(ctx, rc, rec, t);
  dbgvcir_printf(ctx, rc, "<TS typ=\"number\">%llu</TS>\n", static_cast<unsigned long long>(t.ts));
  ind(ctx, rc, indent);
  put(ctx, rc, "<PAYLOAD><![CDATA[");
  payload_cdata(ctx, rc, rec);
  put(ctx, rc, "]]></PAYLOAD>\n");
  user_attrs(ctx, rc, rec, indent, false, "dbgvcir_format_merge_record_xml_2");
  if (t.type == kTR || t.type == kFree) {
    ind(ctx, rc, indent);
    put(ctx, rc, "</TR>\n");
  } else if (t.type == kDumpEnd) {
    ind(ctx, rc, indent);
    put(ctx, rc, "</TRE>\n");
    ind(ctx, rc, indent >= 4 ? indent - 4 : 0);
    put(ctx, rc, "</DUMP>\n");
  }
}

void dbgvcir_format_merge_record_xmlelem(dbgc *ctx, dbgvcir_ctx *rc, const dbgtm_rec *m) {
  uint32_t kind = 0;
  const void *r = nullptr;
  const char *sname = nullptr;
  dbgtmRecFields(m, &kind, &r, &sname, nullptr, nullptr, nullptr);
  if (!sname) sname = "";
  auto sfname = [&] {
    put(ctx, rc, "<ATTR name=\"sfname\" val=\"");
    esc(ctx, rc, sname, strlen(sname));
    put(ctx, rc, "\" typ=\"string\"></ATTR>\n");
  };
  if (kind == kSrcAlert) {
    uint64_t ts = 0;
    const char *text = nullptr;
    uint32_t len = 0;
    dbgtmAlertFields(static_cast<const dbgtm_alert *>(r), &ts, &text, &len, nullptr, nullptr, nullptr, nullptr);
    put(ctx, rc, "<REC rec_type=\"ALERT\">\n");
    sfname();
    dbgvcir_printf(ctx, rc, "<ATTR name=\"TS\" val=\"%llu\" typ=\"number\"></ATTR>\n",
                   static_cast<unsigned long long>(ts));
    put(ctx, rc, "<PAYLOAD><![CDATA[");
    if (text) dbgvcir_put_cdata(ctx, rc, text, len);
    put(ctx, rc, "]]></PAYLOAD>\n</REC>");
    return;
  }
  if (kind != kSrcTrace) return;
  auto *rec = static_cast<const dbgte_rec *>(r);
  Trc t = fields(rec);
  put(ctx, rc, "<REC rec_type=\"");
  put(ctx, rc, t.type == kTR || t.type == kFree ? "TR" : t.type == kDump ? "DUMP" : t.type == kDumpEnd ? "DUMP_END" : "");
  put(ctx, rc, "\" ");
  rec_attrs(ctx, rc, rec, t);
  sfname();
  put(ctx, rc, "<ATTR name=\"payload\" typ=\"string\"><![CDATA[");
  payload_cdata(ctx, rc, rec);
  put(ctx, rc, "]]></ATTR>\n");
  user_attrs(ctx, rc, rec, 0, false, "dbgvcir_format_merge_record_xmlelem_2");
  put(ctx, rc, "</REC>\n");
}

void dbgvcir_dump_merge_filename_cbf(dbgc *ctx, const char *name, const char *sname, void *p) {
  auto *rc = static_cast<dbgvcir_ctx *>(p);
  put(ctx, rc, name ? name : "");
  if (sname && *sname) {
    put(ctx, rc, " (");
    put(ctx, rc, sname);
    put(ctx, rc, ")");
  }
  put(ctx, rc, "\n");
}

}  // extern "C"
