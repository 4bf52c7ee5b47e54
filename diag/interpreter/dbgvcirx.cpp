// The two XML layouts of the result formatter for relation and incident
// rows, with their framing. Names and values are escaped in attributes and
// element text; text values go into CDATA sections, split where the value
// holds "]]>", so any value leaves the document well-formed.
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

// Length comes from strlen and nothing is escaped, so this suits fixed markup; names and values go
// through esc or cdata_body instead.
void put(dbgc *ctx, dbgvcir_ctx *rc, const char *s) { dbgvcir_put(ctx, rc, s, strlen(s)); }

// Markup characters of a value written as attribute or element text.
void esc(dbgc *ctx, dbgvcir_ctx *rc, const char *s, size_t n) {
  // Start of the run not yet written. Bytes without markup are passed on in whole runs, not one at
  // a time: for "a<b" the calls write "a", the replacement, then "b". The apostrophe is left as it
  // is, because the attributes written here are enclosed in double quotes.
  size_t from = 0;
  for (size_t i = 0; i < n; ++i) {
    const char *rep = nullptr;
    switch (s[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&quot;"; break;
      default: continue;
    }
    dbgvcir_put(ctx, rc, s + from, i - from);
    put(ctx, rc, rep);
    from = i + 1;
  }
  // The rest after the last replacement, or the whole value when it held no markup character.
  dbgvcir_put(ctx, rc, s + from, n - from);
}
void esc(dbgc *ctx, dbgvcir_ctx *rc, const char *s) { esc(ctx, rc, s, strlen(s)); }

// The bytes of a CDATA section's content: "]]>" ends one section after
// "]]" and opens the next before ">".
void cdata_body(dbgc *ctx, dbgvcir_ctx *rc, const char *s, size_t n) {
  size_t from = 0;
  // The test is i + 2 < n, not i < n - 2, because n is unsigned and n - 2 would wrap for values
  // shorter than two bytes.
  for (size_t i = 0; i + 2 < n; ++i) {
    if (s[i] == ']' && s[i + 1] == ']' && s[i + 2] == '>') {
      // With "a]]>b" the match is at i = 1: three bytes "a]]" end the first section, from becomes
      // 3, and ">b" starts the second. Neither section then holds the full terminator. Matches
      // can't overlap, since each ends in ">".
      dbgvcir_put(ctx, rc, s + from, i + 2 - from);
      put(ctx, rc, "]]><![CDATA[");
      from = i + 2;
    }
  }
  dbgvcir_put(ctx, rc, s + from, n - from);
}

bool is_trace(uint32_t kind) { return kind == DBGVCIR_KIND_TRC || kind == DBGVCIR_KIND_MERGE; }

// Leaves the FILE element open. It is closed by next_file, by the merge callback that called this,
// or by dbgvcir_xml_close.
void file_line(dbgc *ctx, dbgvcir_ctx *rc, const char *name) {
  put(ctx, rc, "<FILE fname=\"");
  esc(ctx, rc, name);
  put(ctx, rc, "\">\n");
}

// The opening of a trace document with its first home's file, or of a
// merge document.
void trace_open(dbgc *ctx, dbgvcir_ctx *rc) {
  if (rc->kind == DBGVCIR_KIND_TRC) {
    put(ctx, rc, "<TRACE>\n");
    file_line(ctx, rc, rc->home_name);
  } else {
    // No FILE is opened here: each merge source writes a complete one of its own, so at the end
    // FILE_MERGE alone remains to be closed.
    put(ctx, rc, "<FILE_MERGE>\n");
  }
}

// A trace document's file of the next home.
void next_file(dbgc *ctx, dbgvcir_ctx *rc) {
  // The TRACE element stays open around the files of all homes.
  put(ctx, rc, "</FILE>\n");
  file_line(ctx, rc, rc->home_name);
}

// A null record gives a null merge context.
dbgtm_ctx *merge_of(const void *rec) {
  dbgtm_ctx *m = nullptr;
  if (rec) dbgtmRecFields(static_cast<const dbgtm_rec *>(rec), nullptr, nullptr, nullptr, nullptr, nullptr, &m);
  return m;
}

// Lists the merge's sources through cb; a failure of the listing is
// raised again.
void list_sources(dbgc *ctx, dbgvcir_ctx *rc, const void *rec, dbgtm_srccb *cb) {
  // rc travels as the callback's untyped last argument, and both callbacks cast it back to
  // dbgvcir_ctx.
  if (!dbgtmDumpSrcNames(ctx, merge_of(rec), cb, rc)) kgerse(gp(ctx));
}

// Relies on the incident kinds being consecutive, with basic first and brief last; a kind numbered
// between them would be taken for an incident too.
bool is_inc(uint32_t kind) { return kind >= DBGVCIR_KIND_INC_BASIC && kind <= DBGVCIR_KIND_INC_BRIEF; }

// Anything that is neither basic nor detail comes out as "brief", so the kind must have passed
// is_inc before.
const char *inc_mode(uint32_t kind) {
  return kind == DBGVCIR_KIND_INC_BASIC ? "basic" : kind == DBGVCIR_KIND_INC_DETAIL ? "detail" : "brief";
}

// Leaves HVD_HOME open until the next home's line or dbgvcir_xml_close.
void home_line(dbgc *ctx, dbgvcir_ctx *rc) {
  put(ctx, rc, "<HVD_HOME name=\"");
  esc(ctx, rc, rc->home_name);
  put(ctx, rc, "\">\n");
}

void relation_name(const dbgvcir_ctx *rc, char *buf, size_t size) {
  // rec_name holds the relation name, or "<name>_REC" once a row was seen.
  snprintf(buf, size, "%s", rc->rec_name);
  size_t n = strlen(buf);
  // The length test comes first, so n - 4 can't wrap and a name that is just "_REC" isn't cut to
  // nothing.
  if (n > 4 && strcmp(buf + n - 4, "_REC") == 0 && !(rc->flags & DBGVCIR_FIRST_REC)) buf[n - 4] = '\0';
}

// Opens two levels, the outer element and the first home. relname matters for relations alone;
// incidents are identified by their mode.
void xml_open(dbgc *ctx, dbgvcir_ctx *rc, const char *relname) {
  if (rc->kind == DBGVCIR_KIND_RELATION) {
    put(ctx, rc, "<HVD_RELATION name=\"");
    esc(ctx, rc, relname);
    put(ctx, rc, "\">\n");
  } else if (is_inc(rc->kind)) {
    dbgvcir_printf(ctx, rc, "<INCIDENT_INFO mode=\"%s\">\n", inc_mode(rc->kind));
  } else {
    internal(ctx, "dbgvcir_write_record_int_1");
  }
  home_line(ctx, rc);
}

// HVDCI stays open until dbgvcir_xml_close. Without a command text the CMD element is still
// written, with an empty section.
void envelope(dbgc *ctx, dbgvcir_ctx *rc) {
  put(ctx, rc, "<HVDCI><CMD><![CDATA[");
  if (rc->cmd_text) cdata_body(ctx, rc, rc->cmd_text, rc->cmd_len);
  put(ctx, rc, "]]></CMD>\n");
}

void src_line(dbgc *ctx, dbgvcir_ctx *rc) {
  put(ctx, rc, "<SRC rec_typ=\"");
  esc(ctx, rc, rc->rec_name);
  put(ctx, rc, "\">");
  esc(ctx, rc, rc->home_name);
  put(ctx, rc, "</SRC>\n");
}

}  // namespace

// Framing before a record of the XML layout.
void dbgvcir_format_header_xml(dbgc *ctx, dbgvcir_ctx *rc, const void *rec) {
  if (is_trace(rc->kind)) {
    // Tested before NEW_HOME, so a first record that also starts a home opens the document without
    // closing a file that was never opened.
    if (rc->flags & DBGVCIR_FIRST_REC) {
      trace_open(ctx, rc);
      if (rc->kind != DBGVCIR_KIND_TRC) list_sources(ctx, rc, rec, dbgvcir_dump_merge_fname_xml);
    } else if ((rc->flags & DBGVCIR_NEW_HOME) && rc->kind == DBGVCIR_KIND_TRC) {
      next_file(ctx, rc);
    }
    // Tells dbgvcir_xml_close that there are elements to close.
    rc->flags |= DBGVCIR_XML_OPEN;
    // Cleared so that later records of the same home get no framing. FIRST_REC is read here but
    // not cleared.
    rc->flags &= ~uint64_t(DBGVCIR_NEW_HOME);
    return;
  }
  if (rc->flags & DBGVCIR_FIRST_REC) {
    char rel[40];
    // FIRST_REC is set on this path, so relation_name leaves the suffix on and it is cut below:
    // "FOO_REC" has n = 7 and becomes "FOO".
    relation_name(rc, rel, sizeof rel);
    // The first row has just named the record "<relation>_REC".
    size_t n = strlen(rel);
    if (n > 4 && strcmp(rel + n - 4, "_REC") == 0) rel[n - 4] = '\0';
    xml_open(ctx, rc, rel);
  } else if (rc->flags & DBGVCIR_NEW_HOME) {
    // The outer relation or incident element stays open; just the home changes.
    put(ctx, rc, "</HVD_HOME>\n");
    home_line(ctx, rc);
  }
  rc->flags |= DBGVCIR_XML_OPEN;
  rc->flags &= ~uint64_t(DBGVCIR_NEW_HOME);
}

namespace {

void header_xmlelem(dbgc *ctx, dbgvcir_ctx *rc, const void *rec) {
  if (rc->flags & DBGVCIR_FIRST_REC) envelope(ctx, rc);
  // The envelope is written once, but SRC is repeated for each new home. SRC is complete in
  // itself, so a change of home has nothing to close.
  if (rc->flags & (DBGVCIR_FIRST_REC | DBGVCIR_NEW_HOME)) {
    if (rc->kind == DBGVCIR_KIND_MERGE) {
      put(ctx, rc, "<SRC rec_typ=\"");
      esc(ctx, rc, rc->rec_name);
      put(ctx, rc, "\">\n");
      list_sources(ctx, rc, rec, dbgvcir_dump_merge_fname_xmlelem);
      put(ctx, rc, "</SRC>\n");
    } else {
      src_line(ctx, rc);
    }
  }
  rc->flags |= DBGVCIR_XML_OPEN;
  rc->flags &= ~uint64_t(DBGVCIR_NEW_HOME);
}

// The word goes into the type or typ attribute. A column type not listed here is raised as an
// internal error.
const char *type_word(dbgc *ctx, uint32_t t) {
  switch (t) {
    case DBGVCIR_T_UB8: case DBGVCIR_T_SB8: case DBGVCIR_T_UB4: case DBGVCIR_T_SB4: case DBGVCIR_T_SEQ:
    case DBGVCIR_T_JNUM:
      return "number";
    case DBGVCIR_T_JDAT: return "date";
    case DBGVCIR_T_JTIM: return "dateTime";
    case DBGVCIR_T_TEXT: case DBGVCIR_T_RAW: case DBGVCIR_T_BFILE: return "string";
    default: internal(ctx, "dbgvcir_write_record_int_1");
  }
}

// Depends on the numeric type codes lying together from UB8 to SEQ.
bool is_num(uint32_t t) { return t >= DBGVCIR_T_UB8 && t <= DBGVCIR_T_SEQ; }

// The value text of a non-text column ("" without a value).
size_t value_text(dbgc *ctx, const dbgvcir_col &c, char *buf, size_t size) {
  // Terminated up front, so the early returns below leave a valid empty text; size must be at
  // least 1.
  buf[0] = '\0';
  if (!c.value) return 0;
  // A number of length zero counts as having no value; other types go on to the conversion even
  // then.
  if (is_num(c.type) && c.value_len == 0) return 0;
  return dbgvcir_value_text(ctx, &c, buf, size);
}

}  // namespace

extern "C" {

void dbgvcir_put_esc(dbgc *ctx, dbgvcir_ctx *rc, const char *s, size_t n) { esc(ctx, rc, s, n); }
// Writes the content alone: the caller must open the section before and close it after.
void dbgvcir_put_cdata(dbgc *ctx, dbgvcir_ctx *rc, const char *s, size_t n) { cdata_body(ctx, rc, s, n); }

void dbgvcir_dump_merge_fname_xml(dbgc *ctx, const char *name, const char *sname, void *p) {
  auto *rc = static_cast<dbgvcir_ctx *>(p);
  file_line(ctx, rc, name ? name : "");
  // The SNAME element is left out when the name is null or empty, whereas a null file name still
  // gives a FILE with an empty attribute.
  if (sname && *sname) {
    put(ctx, rc, "<SNAME>");
    esc(ctx, rc, sname);
    put(ctx, rc, "</SNAME>\n");
  }
  put(ctx, rc, "</FILE>\n");
}

void dbgvcir_dump_merge_fname_xmlelem(dbgc *ctx, const char *name, const char *sname, void *p) {
  auto *rc = static_cast<dbgvcir_ctx *>(p);
  put(ctx, rc, "<FNAME>");
  esc(ctx, rc, name ? name : "");
  put(ctx, rc, "</FNAME>\n");
  if (sname && *sname) {
    put(ctx, rc, "<SFNAME>");
    esc(ctx, rc, sname);
    put(ctx, rc, "</SFNAME>\n");
  }
}

void dbgvcir_format_record_xml(dbgc *ctx, dbgvcir_ctx *rc, const void *rec) {
  // The kind is checked before the header, ahead of any framing output.
  if (rc->kind != DBGVCIR_KIND_RELATION && !is_inc(rc->kind) && !is_trace(rc->kind))
    internal(ctx, "dbgvcir_write_record_int_1");
  dbgvcir_format_header_xml(ctx, rc, rec);
  // Trace and merge records have their own writers and don't use the column array; they share just
  // the framing done above.
  if (rc->kind == DBGVCIR_KIND_TRC) return dbgvcir_format_trace_record_xml(ctx, rc, static_cast<const dbgte_rec *>(rec));
  if (rc->kind == DBGVCIR_KIND_MERGE)
    return dbgvcir_format_merge_record_xml(ctx, rc, static_cast<const dbgtm_rec *>(rec));
  put(ctx, rc, "<");
  esc(ctx, rc, rc->rec_name);
  put(ctx, rc, ">\n");
  char buf[DBGVCIR_VALTEXT];
  for (uint32_t i = 0; i < rc->col_count; ++i) {
    const dbgvcir_col &c = rc->cols[i];
    // Looked up before the element is started, so an unknown type is raised before its tag is
    // begun.
    const char *word = type_word(ctx, c.type);
    put(ctx, rc, "<");
    esc(ctx, rc, c.name);
    dbgvcir_printf(ctx, rc, " type=\"%s\">", word);
    // Text and raw bytes are written straight from the column with their own length, so the size
    // of buf doesn't limit them.
    if (c.type == DBGVCIR_T_TEXT || c.type == DBGVCIR_T_RAW) {
      put(ctx, rc, "<![CDATA[");
      if (c.value) cdata_body(ctx, rc, static_cast<const char *>(c.value), c.value_len);
      put(ctx, rc, "]]>");
    } else {
      size_t n = value_text(ctx, c, buf, sizeof buf);
      esc(ctx, rc, buf, n);
    }
    put(ctx, rc, "</");
    esc(ctx, rc, c.name);
    put(ctx, rc, ">\n");
  }
  put(ctx, rc, "</");
  esc(ctx, rc, rc->rec_name);
  put(ctx, rc, ">\n");
}

void dbgvcir_format_record_xmlelem(dbgc *ctx, dbgvcir_ctx *rc, const void *rec) {
  if (rc->kind != DBGVCIR_KIND_RELATION && !is_inc(rc->kind) && !is_trace(rc->kind))
    internal(ctx, "dbgvcir_write_record_int_1");
  header_xmlelem(ctx, rc, rec);
  if (rc->kind == DBGVCIR_KIND_TRC)
    return dbgvcir_format_trace_record_xmlelem(ctx, rc, static_cast<const dbgte_rec *>(rec));
  if (rc->kind == DBGVCIR_KIND_MERGE)
    return dbgvcir_format_merge_record_xmlelem(ctx, rc, static_cast<const dbgtm_rec *>(rec));
  // Here the element names are fixed and column names are attribute values, while the other layout
  // makes the column name the element name.
  put(ctx, rc, "<REC>\n");
  char buf[DBGVCIR_VALTEXT];
  for (uint32_t i = 0; i < rc->col_count; ++i) {
    const dbgvcir_col &c = rc->cols[i];
    const char *word = type_word(ctx, c.type);
    put(ctx, rc, "<ATTR name=\"");
    esc(ctx, rc, c.name);
    put(ctx, rc, "\" ");
    if (c.type == DBGVCIR_T_TEXT || c.type == DBGVCIR_T_RAW || c.type == DBGVCIR_T_BFILE) {
      put(ctx, rc, " typ=\"string\"><![CDATA[");
      // A file column goes into a section like text, but its value must first be converted by
      // value_text. The other layout writes it as escaped element text.
      if (c.type == DBGVCIR_T_BFILE) {
        size_t n = value_text(ctx, c, buf, sizeof buf);
        cdata_body(ctx, rc, buf, n);
      } else if (c.value) {
        cdata_body(ctx, rc, static_cast<const char *>(c.value), c.value_len);
      }
      put(ctx, rc, "]]></ATTR>\n");
    } else {
      size_t n = value_text(ctx, c, buf, sizeof buf);
      put(ctx, rc, "val=\"");
      esc(ctx, rc, buf, n);
      dbgvcir_printf(ctx, rc, "\" typ=\"%s\"></ATTR>\n", word);
    }
  }
  put(ctx, rc, "</REC>\n");
}

void dbgvcir_format_record_xml_zero(dbgc *ctx, dbgvcir_ctx *rc) {
  if (rc->mode == DBGVCIR_MODE_XML) {
    if (is_trace(rc->kind)) {
      // Clearing FIRST_REC makes the next call take the other branch: with two empty homes the
      // first call opens TRACE and a FILE, the second closes that FILE and opens the next.
      if (rc->flags & DBGVCIR_FIRST_REC) {
        trace_open(ctx, rc);
        rc->flags &= ~uint64_t(DBGVCIR_FIRST_REC);
      } else if (rc->kind == DBGVCIR_KIND_TRC) {
        next_file(ctx, rc);
      }
      rc->flags |= DBGVCIR_XML_OPEN;
      return;
    }
    if (rc->flags & DBGVCIR_FIRST_REC) {
      // No row has added the suffix to rec_name at this point, so it is used uncut.
      xml_open(ctx, rc, rc->rec_name);
      rc->flags &= ~uint64_t(DBGVCIR_FIRST_REC);
    } else {
      put(ctx, rc, "</HVD_HOME>\n");
      home_line(ctx, rc);
    }
    rc->flags |= DBGVCIR_XML_OPEN;
    return;
  }
  if (rc->flags & DBGVCIR_FIRST_REC) {
    envelope(ctx, rc);
    // Must be set before src_line below, which writes rec_name as the record type.
    if (is_inc(rc->kind)) snprintf(rc->rec_name, sizeof rc->rec_name, "INC_%s",
                                   rc->kind == DBGVCIR_KIND_INC_BASIC    ? "BASIC"
                                   : rc->kind == DBGVCIR_KIND_INC_DETAIL ? "DETAIL"
                                                                         : "BRIEF");
    rc->flags &= ~uint64_t(DBGVCIR_FIRST_REC);
  }
  src_line(ctx, rc);
  rc->flags |= DBGVCIR_XML_OPEN;
}

void dbgvcir_xml_close(dbgc *ctx, dbgvcir_ctx *rc) {
  // Runs before XML_OPEN is tested, so framing opened during this call is closed as well.
  if (rc->row_count == 0) dbgvcir_output_zerorow_header(ctx, rc, 0);
  if (!(rc->flags & DBGVCIR_XML_OPEN)) return;
  // The mode is tested before the kind because this layout ends alike for all kinds: REC and SRC
  // are already closed, and HVDCI alone is open.
  if (rc->mode == DBGVCIR_MODE_XMLELEM) {
    put(ctx, rc, "</HVDCI>");
  } else if (rc->kind == DBGVCIR_KIND_TRC) {
    put(ctx, rc, "</FILE>\n</TRACE>\n");
  } else if (rc->kind == DBGVCIR_KIND_MERGE) {
    put(ctx, rc, "</FILE_MERGE>\n");
  } else if (rc->kind == DBGVCIR_KIND_RELATION) {
    // Inner element first, mirroring the order in which xml_open wrote them.
    put(ctx, rc, "</HVD_HOME>\n</HVD_RELATION>\n");
  } else if (is_inc(rc->kind)) {
    put(ctx, rc, "</HVD_HOME>\n</INCIDENT_INFO>\n");
  }
}

}  // extern "C"
