// The viewer file handle: fetch with the display path and the maximum
// level over the navigator's scans, the display path, the XML record
// output, the text search and the standard-output stream.
#include "diag/viewer/dbgvf.h"

#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/language/dbgvapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"

namespace {

// Reads trace records for display through one handle, can write each as XML, and separately copies
// a window of raw trace text to a new file. A handle is initialised, given its filter, predicate,
// display path and output, then fetched from until a fetch fails; the first fetch opens the main
// scan and applies those settings. With a display path in force, a match leads to one of its
// ancestors or to a second scan over a subtree, after which the main scan resumes. The handle's
// flags carry this state between calls and tell the terminating call what there is to release. The
// text search shares the output block and the write helper but uses no handle.
constexpr uint32_t kAllOnes = 0xffffffffu;
// Size of the text search's buffer, so a single read there must not ask for more than this.
constexpr uint32_t kChunk = 4096;

using dbgcfr::framed;
using dbgcfr::internal;
using dbgcfr::need;

// The first fetch hands the settings to the scan, so a change made after that would not reach it;
// the setters raise an error instead.
void notFetching(dbgc *ctx, const dbgvf_fhdl *h) {
  if (h->flags_dbgvf_fhdl & DBGVF_F_FETCHING) kgesec0(ctx->gp, dbgc_fac(ctx), DBGVF_ERR_FETCHING);
}

// The output block: a file stream followed by its write buffer; for
// standard output only a stream header at its end is used.
struct OutBlock {
  kghsfsCtx fs;
  // The stream is given this buffer to write through, so the block may be freed only after the
  // stream is closed.
  char buf[DBGVF_OUTBUF];
  kghsrs_stream stdhdr;
};

// The write callback takes a 32-bit length and puts the count it took back into it. Large texts
// therefore go out in pieces of at most 65536 bytes: 150000 bytes become 65536, 65536 and 18928
// when each piece is taken whole. A count of zero ends the loop, which would otherwise spin.
void put(kgsmp *gp, kghsrs_stream *s, const char *p, size_t n) {
  while (n) {
    uint32_t len = n > 0x10000 ? 0x10000 : uint32_t(n);
    s->cbk->write(gp, s, &len, p);
    if (!len) return;
    p += len;
    n -= len;
  }
}
void puts_(kgsmp *gp, kghsrs_stream *s, const char *p) { put(gp, s, p, std::strlen(p)); }

// Attribute values are escaped so that a name or text cannot end the
// attribute or open a tag.
void putAttr(kgsmp *gp, kghsrs_stream *s, const char *p, size_t n) {
  // Start of the run not yet written. Ordinary characters go out as whole runs between escapes:
  // a<b is written as "a", "&lt;" and "b".
  size_t from = 0;
  for (size_t i = 0; i < n; i++) {
    const char *rep = nullptr;
    switch (p[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&quot;"; break;
      default: break;
    }
    if (!rep) continue;
    put(gp, s, p + from, i - from);
    puts_(gp, s, rep);
    from = i + 1;
  }
  // The tail after the last escape, or the whole text when nothing needed one; an empty tail
  // writes nothing.
  put(gp, s, p + from, n - from);
}
void putAttrZ(kgsmp *gp, kghsrs_stream *s, const char *p) { putAttr(gp, s, p, std::strlen(p)); }

// CDATA cannot hold "]]>": it is split over two sections.
void putCdata(kgsmp *gp, kghsrs_stream *s, const char *p, size_t n) {
  size_t from = 0;
  // Written as i + 2 < n because n is unsigned and n - 2 would wrap for texts shorter than two
  // bytes.
  for (size_t i = 0; i + 2 < n; i++) {
    if (p[i] == ']' && p[i + 1] == ']' && p[i + 2] == '>') {
      // The two brackets stay in the old section and the '>' opens the new one. For "a]]>b", i is
      // 1, three bytes "a]]" go out, and the rest starts at index 3.
      put(gp, s, p + from, i + 2 - from);
      puts_(gp, s, "]]><![CDATA[");
      from = i + 2;
      i++;
    }
  }
  put(gp, s, p + from, n - from);
}

// Writes the handle's current depth as blanks, at most 64 at a time, so one constant string serves
// whatever the depth is.
void indent(kgsmp *gp, dbgvf_fhdl *h) {
  static const char sp[] = "                                                                ";
  uint32_t n = h->indent_dbgvf_fhdl;
  while (n) {
    uint32_t k = n > 64 ? 64 : n;
    put(gp, h->out_dbgvf_fhdl, sp, k);
    n -= k;
  }
}

void fileLine(dbgc *ctx, dbgvf_fhdl *h, const dbgte_rec *rec) {
  kgsmp *gp = ctx->gp;
  kghsrs_stream *s = h->out_dbgvf_fhdl;
  char name[2048];
  uint32_t len = sizeof name - 1;
  name[0] = 0;
  // A position that cannot be turned into text gives an empty fname, so the record is still
  // written.
  if (!dbgteRecPosToString(ctx, &rec->pos_dbgte_rec, name, &len, 1)) {
    kgeres_where(gp, "dbgvf_output_rec");
    name[0] = 0;
  }
  puts_(gp, s, "<FILE ");
  puts_(gp, s, "fname=\"");
  putAttrZ(gp, s, name);
  // The element is left open for the records that follow; writeRec closes it when the file
  // changes, finishOutput at the end.
  puts_(gp, s, "\">\n");
}

// The common attributes, as the record layer prints them, escaped.
void printNA(dbgc *ctx, const dbgte_rec *rec, kghsrs_stream *s) {
  const dbgte_na *na = rec->na_dbgte_rec;
  if (!na) return;
  kgsmp *gp = ctx->gp;
  // The label brings the attribute's opening quote with it; the closing quote is added here. A
  // null text leaves the whole attribute out.
  auto text = [&](const char *label, const char *v) {
    if (!v) return;
    puts_(gp, s, label);
    putAttrZ(gp, s, v);
    puts_(gp, s, "\" ");
  };
  // Numbers equal to zero are left out, so in the output a zero cannot be told from a value that
  // was not set.
  if (na->ti_dbgte_na) kghsrs_printf(gp, s, "ts=\"%llu\" ", static_cast<unsigned long long>(na->ti_dbgte_na));
  if (na->sq_dbgte_na) kghsrs_printf(gp, s, "sq=\"%u\" ", na->sq_dbgte_na);
  text("nm=\"", na->nm_dbgte_na);
  if (na->id_dbgte_na) kghsrs_printf(gp, s, "id=\"%u\" ", na->id_dbgte_na);
  text("co=\"", na->co_dbgte_na);
  text("op=\"", na->op_dbgte_na);
  text("fi=\"", na->fi_dbgte_na);
  if (na->li_dbgte_na) kghsrs_printf(gp, s, "li=\"%u\" ", na->li_dbgte_na);
  text(" fct=\"", na->fct_dbgte_na);
}

// Closing tags and, unless the output is standard output, the file.
void finishOutput(dbgc *ctx, dbgvf_fhdl *h) {
  kgsmp *gp = ctx->gp;
  kghsrs_stream *s = h->out_dbgvf_fhdl;
  // A null stream means the output is already finished, which lets dbgvf_term_fhdl call this again
  // after a fetch has closed the document.
  if (!s) return;
  // The flag is set with the first record, so an output that received none gets no closing tags.
  if (h->flags_dbgvf_fhdl & DBGVF_F_TRACEOPEN) {
    puts_(gp, s, "</FILE>\n");
    puts_(gp, s, "</TRACE>\n");
    h->flags_dbgvf_fhdl &= ~DBGVF_F_TRACEOPEN;
  }
  if (!(h->flags_dbgvf_fhdl & DBGVF_F_STDOUT)) kghsfsClose(gp, s);
  // Later calls to writeRec see the null stream and write nothing.
  h->out_dbgvf_fhdl = nullptr;
}

void writeRec(dbgc *ctx, dbgvf_fhdl *h, const dbgte_rec *rec) {
  kgsmp *gp = ctx->gp;
  kghsrs_stream *s = h->out_dbgvf_fhdl;
  if (!s) return;
  uint32_t &fl = h->flags_dbgvf_fhdl;
  // The first record trades OUTHDR for TRACEOPEN: the root tag is written once, and finishOutput
  // learns that there are tags to close.
  if (fl & DBGVF_F_OUTHDR) {
    puts_(gp, s, "<TRACE>\n");
    fileLine(ctx, h, rec);
    fl &= ~DBGVF_F_OUTHDR;
    fl |= DBGVF_F_TRACEOPEN;
  } else if (fl & DBGVF_F_NEWFILE) {
    puts_(gp, s, "</FILE>\n");
    fileLine(ctx, h, rec);
    fl &= ~DBGVF_F_NEWFILE;
  }
  const uint32_t type = rec->type_dbgte_rec;
  // Indexed by record type, with entry 0 unused because types count from 1. The last three share
  // the TRE tag, which close() below ends before it writes the end tag of the enclosing element.
  static const char *const kOpen[] = {nullptr,   "<TR ",   "<FREEFORM ", "<SECTION ", "<DUMP ",
                                      "<BDUMP ", "<TRE ", "<TRE ",      "<TRE "};
  indent(gp, h);
  if (type >= 1 && type <= 8) puts_(gp, s, kOpen[type]);
  // Raised after the opening tag is written, so the tag stands at the old depth and its contents
  // four columns further in.
  if (type >= DBGTE_SECT && type <= DBGTE_BDUMP) h->indent_dbgvf_fhdl += 4;
  char pos[2048];
  uint32_t plen = sizeof pos - 1;
  pos[0] = 0;
  if (!dbgteRecPosToString(ctx, &rec->pos_dbgte_rec, pos, &plen, 2)) {
    kgeres_where(gp, "dbgvf_output_rec");
    pos[0] = 0;
  }
  kghsrs_printf(gp, s, " level=\"%u\" ", rec->level_dbgte_rec);
  puts_(gp, s, "pos=\"");
  putAttrZ(gp, s, pos);
  puts_(gp, s, "\" ");
  kghsrs_printf(gp, s, " src_line=\"%u\" ", rec->line_dbgte_rec);
  kghsrs_printf(gp, s, "byte_pos=\"%llu\" ", static_cast<unsigned long long>(rec->pos_dbgte_rec.doff_dbgte_pos));
  printNA(ctx, rec, s);
  puts_(gp, s, ">\n");
  indent(gp, h);
  puts_(gp, s, "<PAYLOAD><![CDATA[");
  // A record without payload still gets its PAYLOAD element, with an empty CDATA section.
  if (rec->payload_dbgte_rec) putCdata(gp, s, rec->payload_dbgte_rec, rec->paylen_dbgte_rec);
  puts_(gp, s, "]]></PAYLOAD>\n");
  // Bounded by the array size as well as by the record's own count, so a larger count cannot read
  // past the array.
  for (uint32_t i = 0; i < rec->nattr_dbgte_rec && i < DBGTE_NATTR; i++) {
    const dbgaParsedAttr &a = rec->attr_dbgte_rec[i];
    indent(gp, h);
    puts_(gp, s, "<ATTR ");
    // The names carry lengths, so they are written by length and not up to a terminator. Either
    // name may be missing.
    if (a.sname && a.snamel) {
      puts_(gp, s, "snam=\"");
      putAttr(gp, s, a.sname, a.snamel);
      puts_(gp, s, "\" ");
    }
    if (a.cname && a.cnamel) {
      puts_(gp, s, "cnam=\"");
      putAttr(gp, s, a.cname, a.cnamel);
      puts_(gp, s, "\" ");
    }
    switch (a.vtype) {
      case 4:
        // The same 64 bits print differently by sign: all ones gives -1 when signed and
        // 18446744073709551615 when unsigned.
        if (a.sign)
          kghsrs_printf(gp, s, "val=\"%lld\" ", static_cast<long long>(a.val.s));
        else
          kghsrs_printf(gp, s, "val=\"%llu\" ", static_cast<unsigned long long>(a.val.u));
        puts_(gp, s, "typ=\"number\" ");
        break;
      case 5:
        kghsrs_printf(gp, s, "val=\"%f\" ", a.val.d);
        puts_(gp, s, "typ=\"double\" ");
        break;
      case 6:
      case 7:
      case 8:
      case 9:
        puts_(gp, s, "val=\"");
        if (a.valp) putAttr(gp, s, a.valp, a.vlen);
        puts_(gp, s, "\" ");
        puts_(gp, s, "typ=\"string\" ");
        break;
      default:
        internal(ctx, "dbgvf_output_rec_3");
    }
    puts_(gp, s, "></ATTR>\n");
  }
  // Ends a record that closes a section or dump: first its own TRE at the inner depth, then the
  // enclosing element's tag one level out. The depth stops at zero, so an end record whose start
  // was not written cannot wrap the unsigned count.
  auto close = [&](const char *tag) {
    indent(gp, h);
    puts_(gp, s, "</TRE>\n");
    h->indent_dbgvf_fhdl = h->indent_dbgvf_fhdl >= 4 ? h->indent_dbgvf_fhdl - 4 : 0;
    indent(gp, h);
    puts_(gp, s, tag);
  };
  // Records that open a section or dump take the default branch and stay open, so that later
  // records nest inside them until the matching end record arrives.
  switch (type) {
    case DBGTE_TR: indent(gp, h); puts_(gp, s, "</TR>\n"); break;
    case DBGTE_FREE: indent(gp, h); puts_(gp, s, "</FREEFORM>\n"); break;
    case DBGTE_SECT_END: close("</SECTION>\n"); break;
    case DBGTE_DUMP_END: close("</DUMP>\n"); break;
    case DBGTE_BDUMP_END: close("</BDUMP>\n"); break;
    default: break;
  }
}

void cleanParent(dbgc *ctx, dbgvf_fhdl *h) {
  int ok = dbgteRecCln(ctx, &h->parent_dbgvf_fhdl, h->nav_dbgvf_fhdl.heap_dbgtn_ctx);
  // Cleared before a failure is raised, so the handle does not keep pointers into a record that
  // was already given up.
  std::memset(&h->parent_dbgvf_fhdl, 0, sizeof h->parent_dbgvf_fhdl);
  dbgcfr::ok(ctx, ok);
}

}  // namespace

bool dbgvf_tracing(dbgc *ctx) {
  // The print routine is tested first, so callers may use ctx->printf_out without a check of their
  // own once this returns true.
  return ctx->printf_out && dbgtPointCtl(ctx, DBGVF_COMP_VWK, 5, 0x400, 0) != 0;
}

extern "C" {

// ---------------------------------------------------------------------------
// The handle.

int dbgvf_init_fhdl(dbgc *ctx, dbgvf_fhdl *h) {
  return framed(ctx, [&] {
    need(ctx, h, "dbgvf_init_fhdl_1");
    // Whatever the memory held is overwritten unseen, so a handle in use has to be terminated
    // before it is initialised again.
    std::memset(h, 0, sizeof *h);
    dbgcfr::ok(ctx, dbgtnCtxInit(ctx, &h->nav_dbgvf_fhdl, ctx->heap));
    // Set after the navigator is ready; if that step fails, dbgvf_term_fhdl finds no INIT flag and
    // touches nothing.
    h->flags_dbgvf_fhdl = DBGVF_F_INIT;
    h->ctx_dbgvf_fhdl = ctx;
    // No 32-bit level is greater than this, so it means no limit.
    h->maxlevel_dbgvf_fhdl = kAllOnes;
    h->filecb_dbgvf_fhdl = dbgvf_proc_file_for_query;
    // The default callback casts this context back to a handle, so replacing the callback means
    // setting both fields.
    h->filecbctx_dbgvf_fhdl = h;
  });
}

int dbgvf_term_fhdl(dbgc *ctx, dbgvf_fhdl *h) {
  return framed(ctx, [&] {
    need(ctx, h, "dbgvf_term_fhdl_1");
    // The record is cleared at the end, so terminating a handle twice does nothing the second
    // time.
    if (!(h->flags_dbgvf_fhdl & DBGVF_F_INIT)) return;
    kgsmp *gp = ctx->gp;
    // Every part is released even when one fails; the first failure is
    // passed on once the record is cleared.
    int32_t mark = kgetop(gp);
    int ok = 1;
    // Both scans and the parent copy go before the navigator context, since they are released
    // through it and its heap.
    if (h->flags_dbgvf_fhdl & DBGVF_F_SUBTREE) ok &= dbgtnScanCtxTerm(ctx, &h->nav_dbgvf_fhdl, &h->sub_dbgvf_fhdl);
    if (h->flags_dbgvf_fhdl & DBGVF_F_FETCHING) ok &= dbgtnScanCtxTerm(ctx, &h->nav_dbgvf_fhdl, &h->scan_dbgvf_fhdl);
    if (h->flags_dbgvf_fhdl & DBGVF_F_PARENT)
      ok &= dbgteRecCln(ctx, &h->parent_dbgvf_fhdl, h->nav_dbgvf_fhdl.heap_dbgtn_ctx);
    ok &= dbgtnCtxTerm(ctx, &h->nav_dbgvf_fhdl);
    if ((h->flags_dbgvf_fhdl & DBGVF_F_DISPLAY) && h->disp_dbgvf_fhdl)
      ok &= dbgvf_display_cleanup(ctx, h->disp_dbgvf_fhdl);
    if (h->outblk_dbgvf_fhdl) {
      // A caller that stopped before the end still gets a whole document.
      int err = kge_protect(gp, [&] { finishOutput(ctx, h); }, [&](int) { kgekeep(gp); });
      if (err) ok = 0;
      // Freed after finishOutput, because the stream being closed lives inside this block along
      // with its buffer.
      kghfrf(gp, ctx->heap, h->outblk_dbgvf_fhdl, "dbgvf_term_fhdl: output block");
    }
    std::memset(h, 0, sizeof *h);
    // Errors above the mark came from this call; older ones on the stack are not raised again.
    if (!ok && kgetop(gp) > mark) kgerse(gp);
  });
}

int dbgvf_add_type_filter(dbgc *ctx, dbgvf_fhdl *h, uint32_t bits) {
  return framed(ctx, [&] {
    need(ctx, h, "dbgvf_add_type_filter_1");
    if (dbgvf_tracing(ctx)) ctx->printf_out(ctx->gp, "The trace filter type: %u", bits);
    notFetching(ctx, h);
    // The bits replace an earlier filter; they are not merged with it.
    h->tfilter_dbgvf_fhdl = bits;
    h->flags_dbgvf_fhdl |= DBGVF_F_TFILTER;
  });
}

int dbgvf_add_predicate(dbgc *ctx, dbgvf_fhdl *h, const char *text) {
  return framed(ctx, [&] {
    need(ctx, h, "dbgvf_add_predicate_1");
    need(ctx, text, "dbgvf_add_predicate_2");
    if (dbgvf_tracing(ctx)) ctx->printf_out(ctx->gp, "The predicate for trace: %s", text);
    notFetching(ctx, h);
    // Keeps the pointer, not a copy, and a second call replaces the first predicate.
    h->pred_dbgvf_fhdl = text;
    h->flags_dbgvf_fhdl |= DBGVF_F_PRED;
  });
}

// Returns 1 with a record, or 0 on failure, which is also how the end of the main scan appears.
// The main scan finds matches; without a display path they are returned directly, otherwise the
// loop turns a match into an ancestor or a subtree and goes round again to deliver it.
int dbgvf_fetch(dbgc *ctx, dbgvf_fhdl *h, dbgte_rec **out) {
  if (!ctx) return 0;
  kgsmp *gp = ctx->gp;
  // Declared outside the frame because the output step after it needs the record.
  dbgte_rec *rec = nullptr;
  int ok = framed(ctx, [&] {
    need(ctx, h, "dbgvf_fetch_1");
    need(ctx, out, "dbgvf_fetch_2");
    *out = nullptr;
    uint32_t &fl = h->flags_dbgvf_fhdl;
    dbgtn_ctx *nav = &h->nav_dbgvf_fhdl;
    dbgtn_scanctx *scan = &h->scan_dbgvf_fhdl;
    dbgtn_scanctx *sub = &h->sub_dbgvf_fhdl;
    if (!(fl & DBGVF_F_FETCHING)) {
      if (fl & DBGVF_F_POSSTART)
        dbgcfr::ok(ctx, dbgtnScanCtxInitWPosStr(ctx, nav, scan, const_cast<char *>(h->posstr_dbgvf_fhdl),
                                           h->startmode_dbgvf_fhdl));
      else
        dbgcfr::ok(ctx, dbgtnScanCtxInit(ctx, nav, scan, nullptr, 1));
      // Set before the predicate and the type filter are applied, so that dbgvf_term_fhdl releases
      // the scan even when one of them fails.
      fl |= DBGVF_F_FETCHING;
      if (fl & DBGVF_F_PRED) {
        dbgcfr::ok(ctx, dbgtnAddPredicate(ctx, scan, h->pred_dbgvf_fhdl));
      } else if (fl & DBGVF_F_DISPLAY) {
        // A display path acts only together with a path predicate.
        dbgvpdisp *d = h->disp_dbgvf_fhdl;
        // Detached from the handle before it is freed, so a failure here does not leave a pointer
        // that dbgvf_term_fhdl would free again.
        h->disp_dbgvf_fhdl = nullptr;
        fl &= ~DBGVF_F_DISPLAY;
        if (d) dbgcfr::ok(ctx, dbgvf_display_cleanup(ctx, d));
      }
      if (fl & DBGVF_F_TFILTER) dbgcfr::ok(ctx, dbgtnAddTypeFilter(ctx, scan, h->tfilter_dbgvf_fhdl));
    }
    // The last fetch handed out the copy kept in the handle. It is released now, so such a record
    // is valid only until the next fetch.
    if (fl & DBGVF_F_PARENT) {
      fl &= ~DBGVF_F_PARENT;
      cleanParent(ctx, h);
    }
    for (;;) {
      // Node mode sets this flag once it has chosen rec and then continues, so this is where its
      // loop ends.
      if (fl & DBGVF_F_PARENT) break;
      if (fl & DBGVF_F_SUBTREE) {
        int32_t mark = kgetop(gp);
        dbgte_rec *r = nullptr;
        if (dbgtnGetNext(ctx, sub, &r)) {
          // Remembered even for records that the level limit then hides, because the main scan has
          // to resume behind the whole subtree and not behind the last record shown.
          dbgcfr::ok(ctx, dbgtePosAfterRec(ctx, r, &h->rpos_dbgvf_fhdl));
          if (r->level_dbgte_rec > h->maxlevel_dbgvf_fhdl) continue;
          rec = r;
          break;
        }
        // The subtree's end: the main scan goes on behind it.
        kge::drop_to(gp, mark);
        // Cleared before the scan is terminated, so a failure there does not lead to a second
        // termination of the same scan.
        fl &= ~DBGVF_F_SUBTREE;
        int termOk = dbgtnScanCtxTerm(ctx, nav, sub);
        // A subtree that gave no record left no position, and the main scan then stays where it
        // was.
        if (h->rpos_dbgvf_fhdl.file_dbgte_pos) {
          dbgte_pos p = h->rpos_dbgvf_fhdl;
          std::memset(&h->rpos_dbgvf_fhdl, 0, sizeof h->rpos_dbgvf_fhdl);
          dbgcfr::ok(ctx, dbgtnPosSet(ctx, scan, &p));
        }
        dbgcfr::ok(ctx, termOk);
      }
      dbgte_rec *r = nullptr;
      // Running out of records is a failure of this call, which leaves the frame and makes the
      // fetch return 0.
      dbgcfr::ok(ctx, dbgtnGetNext(ctx, scan, &r));
      const dbgvpdisp *d = (fl & DBGVF_F_DISPLAY) ? h->disp_dbgvf_fhdl : nullptr;
      if (!d) {
        if (r->level_dbgte_rec > h->maxlevel_dbgvf_fhdl) continue;
        rec = r;
        break;
      }
      const uint32_t lev = r->level_dbgte_rec, pl = r->plevel_dbgte_rec;
      const uint32_t L = d->steps_dbgvpdisp;
      if (pl == 0) continue;
      // The match and its ancestors up to level pl make lev - pl + 1 nodes, and a path of more
      // steps has no node to show. With lev 5 and pl 2 there are four, so L = 5 is passed over.
      if (L > lev - pl + 1) continue;
      // The number of levels to climb from the match. With lev 5, pl 2 and L = 2, counting from
      // the leaf gives 2 and counting from the root gives 5 - 2 - 2 + 2 = 3. The check above keeps
      // the root form at 1 or more, so zero arises only for a leaf path of no steps and means the
      // match itself.
      const uint32_t n = d->dir_dbgvpdisp == DBGVP_DISP_BWD ? L : lev - L - pl + 2;
      const uint32_t kNodes = DBGTN_T_SECT | DBGTN_T_DUMP;
      if (d->mode_dbgvpdisp == DBGVP_DISP_NODE) {
        if (n > 0) {
          std::memset(&h->parent_dbgvf_fhdl, 0, sizeof h->parent_dbgvf_fhdl);
          dbgcfr::ok(ctx, dbgtnGetParentByLevel(ctx, scan, &h->parent_dbgvf_fhdl, 0, n, kNodes));
          rec = &h->parent_dbgvf_fhdl;
        } else {
          rec = r;
        }
        // Set also when the match itself is shown, since the flag is what ends the loop.
        fl |= DBGVF_F_PARENT;
        dbgcfr::ok(ctx, dbgtnSkipByLevel(ctx, scan, n));
        continue;
      }
      if (d->mode_dbgvpdisp == DBGVP_DISP_SUBTREE) {
        if (n > 0) {
          std::memset(&h->parent_dbgvf_fhdl, 0, sizeof h->parent_dbgvf_fhdl);
          dbgcfr::ok(ctx, dbgtnGetParentByLevel(ctx, scan, &h->parent_dbgvf_fhdl, 1, n, kNodes));
          // The parent is needed just for its position, so the copy is released as soon as the
          // subtree scan has been started from it.
          dbgte_pos p = h->parent_dbgvf_fhdl.pos_dbgte_rec;
          int started = dbgtnScanCtxInit(ctx, nav, sub, &p, 0);
          // Taken after the scan was started: if that failed, the errors of the cleaning are
          // dropped down to here and the original one is raised.
          int32_t mark = kgetop(gp);
          int cleaned = dbgteRecCln(ctx, &h->parent_dbgvf_fhdl, nav->heap_dbgtn_ctx);
          std::memset(&h->parent_dbgvf_fhdl, 0, sizeof h->parent_dbgvf_fhdl);
          if (!started) {
            kge::drop_to(gp, mark);
            kgerse(gp);
          }
          dbgcfr::ok(ctx, cleaned);
        } else {
          dbgte_pos p = r->pos_dbgte_rec;
          dbgcfr::ok(ctx, dbgtnScanCtxInit(ctx, nav, sub, &p, 0));
        }
        // Forgets any earlier subtree's end, so the test after this scan sees only positions set
        // by it.
        std::memset(&h->rpos_dbgvf_fhdl, 0, sizeof h->rpos_dbgvf_fhdl);
        // Set once the subtree scan is open; the next turn of the loop reads its first record.
        fl |= DBGVF_F_SUBTREE;
        continue;
      }
      // The path mode that no display text produces shows nothing.
    }
    // The parent copy is left out of the trace print; other records are dumped.
    if (rec != &h->parent_dbgvf_fhdl && dbgvf_tracing(ctx)) dbgteRecDump(ctx, rec);
    if (scan->flags_dbgtn_scanctx & DBGTN_F_NEWFILE) {
      // The sign of a new file moves from the main scan to the handle and is cleared in the scan,
      // so one change is reported once. writeRec acts on it.
      fl |= DBGVF_F_NEWFILE;
      scan->flags_dbgtn_scanctx &= ~DBGTN_F_NEWFILE;
    }
    *out = rec;
  });
  // Runs after the frame, so a null handle that failed the check inside still arrives here.
  // Success writes the record; failure, including the end of the scan, closes the document if a
  // record had opened it.
  if (h && (h->flags_dbgvf_fhdl & DBGVF_F_OUTPUT)) {
    if (ok) {
      dbgvf_output_rec(ctx, h, rec, 0);
    } else if (h->flags_dbgvf_fhdl & DBGVF_F_TRACEOPEN) {
      dbgvf_output_rec(ctx, h, nullptr, 1);
    }
  }
  return ok;
}

// ---------------------------------------------------------------------------
// Display paths.

int dbgvf_display_parse(dbgc *ctx, const char *text, dbgvpdisp **out) {
  return framed(ctx, [&] {
    need(ctx, text, "dbgvf_display_parse_1");
    need(ctx, out, "dbgvf_display_parse_2");
    kgsmp *gp = ctx->gp;
    *out = nullptr;
    dbgvpctx pc;
    // Zeroed so that the error handler can tell from the two pointers what has been made so far.
    std::memset(&pc, 0, sizeof pc);
    dbgvpdisp *d = nullptr;
    int ok = 0;
    // The record is made in the context's heap so that it outlives the
    // parser's own heap.
    kge_protect(
        gp,
        [&] {
          dbgvpi_init(ctx, &pc, ctx->heap);
          ok = dbgvpp_parse(ctx, &pc, text, nullptr, 4, 0);
          // The pointer is saved before the cleanup that takes the parser's context down.
          d = pc.disp_dbgvpctx;
          dbgvpc_cleanup(ctx, &pc);
        },
        [&](int) {
          if (pc.pheap_dbgvpctx) dbgvpc_cleanup(ctx, &pc);
          if (pc.disp_dbgvpctx) kghfrf(gp, ctx->heap, pc.disp_dbgvpctx, "dbgvf_display_cleanup_2");
          kgerse(gp);
        });
    // The parser can also fail by its return value without raising; the record is then freed here
    // and the error raised again.
    if (!ok) {
      if (d) kghfrf(gp, ctx->heap, d, "dbgvf_display_cleanup_2");
      kgerse(gp);
    }
    if (!d) return;
    // Steps from the root are stored one higher than parsed, which is the count the arithmetic in
    // dbgvf_fetch expects. One parsed step becomes L = 2, and a match at level 5 with pl 2 then
    // climbs 3.
    if (d->dir_dbgvpdisp == DBGVP_DISP_FWD) d->steps_dbgvpdisp++;
    *out = d;
    if (dbgvf_tracing(ctx)) dbgvf_display_dump(ctx, d);
  });
}

void dbgvf_display_dump(dbgc *ctx, const dbgvpdisp *d) {
  if (!ctx || !d || !ctx->printf_out) return;
  kgsmp *gp = ctx->gp;
  ctx->printf_out(gp, "\n************* Display Options *************\n");
  // Prints the stored count, so a path from the root shows one more than the parser counted.
  ctx->printf_out(gp, "Level = %d\n", int(d->steps_dbgvpdisp));
  ctx->printf_out(gp, d->dir_dbgvpdisp == DBGVP_DISP_FWD ? "From root\n" : "From leaf\n");
  switch (d->mode_dbgvpdisp) {
    case 1: ctx->printf_out(gp, "Node only\n"); break;
    case 2: ctx->printf_out(gp, "Path\n"); break;
    case 3: ctx->printf_out(gp, "Tree\n"); break;
    default: break;
  }
  ctx->printf_out(gp, "\n*******************************************\n\n");
}

int dbgvf_display_cleanup(dbgc *ctx, dbgvpdisp *d) {
  return framed(ctx, [&] {
    need(ctx, d, "dbgvf_display_cleanup_1");
    // Frees from the context's heap, where dbgvf_display_parse has the record made. A handle that
    // still points to it must be updated by the caller.
    kghfrf(ctx->gp, ctx->heap, d, "dbgvf_display_cleanup_2");
  });
}

int dbgvf_add_display_path(dbgc *ctx, dbgvf_fhdl *h, const char *text) {
  return framed(ctx, [&] {
    need(ctx, h, "dbgvf_add_display_path_1");
    need(ctx, text, "dbgvf_add_display_path_2");
    if (dbgvf_tracing(ctx)) ctx->printf_out(ctx->gp, "The trace display path string: %s", text);
    notFetching(ctx, h);
    dbgvpdisp *d = nullptr;
    // The new text is parsed before the old record is freed, so a text that fails leaves the
    // earlier display path in force.
    dbgcfr::ok(ctx, dbgvf_display_parse(ctx, text, &d));
    // A text that builds no record leaves the handle without display options.
    if (!d) return;
    if (h->disp_dbgvf_fhdl) dbgcfr::ok(ctx, dbgvf_display_cleanup(ctx, h->disp_dbgvf_fhdl));
    h->disp_dbgvf_fhdl = d;
    h->flags_dbgvf_fhdl |= DBGVF_F_DISPLAY;
  });
}

// ---------------------------------------------------------------------------
// Record output.

int dbgvf_set_output_to_stdout(dbgc *ctx, dbgvf_fhdl *h, uint32_t format) {
  return framed(ctx, [&] {
    need(ctx, h, "dbgvf_set_output_to_stdout-1");
    // One output per handle: the flag stays set even after the document is finished, until the
    // handle is terminated.
    if (h->flags_dbgvf_fhdl & DBGVF_F_OUTPUT) internal(ctx, "dbgvf_set_output_to_stdout-2");
    // Checked before the block is allocated, so a refused format leaves nothing to release.
    if (format != 1 && format != 2) kgesec0(ctx->gp, dbgc_fac(ctx), DBGVF_ERR_FORMAT);
    auto *b = static_cast<OutBlock *>(kghalf(ctx->gp, ctx->heap, sizeof(OutBlock), 1, 0, "dbgvf_set_output_to_stdout-3"));
    b->stdhdr.prov = 0;
    b->stdhdr.cbk = &dbgvf_stdout_stream_cbk;
    h->outblk_dbgvf_fhdl = b;
    h->outfmt_dbgvf_fhdl = format;
    h->out_dbgvf_fhdl = &b->stdhdr;
    // STDOUT tells finishOutput not to close the stream, while OUTHDR makes the first record write
    // the root tag.
    h->flags_dbgvf_fhdl |= DBGVF_F_OUTPUT | DBGVF_F_OUTHDR | DBGVF_F_STDOUT;
  });
}

int dbgvf_set_output_file(dbgc *ctx, dbgvf_fhdl *h, const char *dir, const char *name, uint32_t format) {
  return framed(ctx, [&] {
    need(ctx, h, "dbgvf_set_output_file-1");
    need(ctx, dir, "dbgvf_set_output_file-2");
    need(ctx, name, "dbgvf_set_output_file-3");
    if (h->flags_dbgvf_fhdl & DBGVF_F_OUTPUT) internal(ctx, "dbgvf_set_output_file-4");
    kgsmp *gp = ctx->gp;
    if (dbgvf_tracing(ctx)) ctx->printf_out(gp, "Set output file and format: %s %u", name, format);
    if (format != 1 && format != 2) kgesec0(gp, dbgc_fac(ctx), DBGVF_ERR_FORMAT);
    auto *b = static_cast<OutBlock *>(kghalf(gp, ctx->heap, sizeof(OutBlock), 1, 0, "dbgvf_set_output_file-5"));
    if (kghsfsInit(gp, &b->fs, dir, name, b->buf, DBGVF_OUTBUF, 6) != 0) {
      // The block is not kept: a handle without an output never frees it.
      kghsfsFreeCtx(gp, &b->fs.hdr);
      kghfrf(gp, ctx->heap, b, "dbgvf_set_output_file-5");
      kgesec2(gp, dbgc_fac(ctx), DBGVF_ERR_OUTOPEN, KGE_STR(dir), KGE_STR(name));
    }
    // Stored only once the stream is open, so whatever dbgvf_term_fhdl finds here can be finished
    // and freed.
    h->outblk_dbgvf_fhdl = b;
    h->outfmt_dbgvf_fhdl = format;
    h->out_dbgvf_fhdl = &b->fs.hdr;
    h->flags_dbgvf_fhdl |= DBGVF_F_OUTPUT | DBGVF_F_OUTHDR;
  });
}

// Finishing does not look at the record, so it may be null then; otherwise it is required. A null
// handle is ignored.
int dbgvf_output_rec(dbgc *ctx, dbgvf_fhdl *h, dbgte_rec *rec, int finish) {
  return framed(ctx, [&] {
    if (!h) return;
    if (finish) {
      finishOutput(ctx, h);
      return;
    }
    need(ctx, rec, "dbgvf_output_rec_1");
    writeRec(ctx, h, rec);
  });
}

// ---------------------------------------------------------------------------
// The standard-output stream.

int dbgvf_stdout_stream_type(kgsmp *, kghsrs_stream *) { return DBGVF_STDOUT_TYPE; }

int dbgvf_stdout_stream_write(kgsmp *gp, kghsrs_stream *, uint32_t *len, const void *buf) {
  // Stream callbacks receive no diagnostic context, so it is taken from the kernel context.
  dbgc *ctx = gp ? gp->dbgc_ : nullptr;
  if (!ctx || !len) return KGHSRS_FAIL;
  int32_t mark = kgetop(gp);
  int ok = 0;
  // An error raised by the write stops here: ok stays 0, the errors above the mark are dropped,
  // and the caller sees just a failure code. The count written comes back through len.
  kge_protect(gp, [&] { ok = dbgrfsf_standard_fileio(ctx, 1, const_cast<void *>(buf), len); }, [&](int) {});
  if (!ok) {
    kge::drop_to(gp, mark);
    return KGHSRS_FAIL;
  }
  return KGHSRS_OK;
}

int dbgvf_stdout_stream_seek(kgsmp *, kghsrs_stream *, int32_t, int) { return 0; }
int dbgvf_stdout_stream_flush(kgsmp *, kghsrs_stream *, int) { return 0; }
uint32_t dbgvf_stdout_stream_max_bufsize(kgsmp *, kghsrs_stream *) { return kAllOnes; }

// The entries are positional and must follow the member order of kghsrs_cbk; operations that
// standard output does not offer use the null stream's routines.
const kghsrs_cbk dbgvf_stdout_stream_cbk = {
    dbgvf_stdout_stream_type,   kghsrsnull_read,           kghsrsnull_readcbk,
    kghsrsnull_readinto,        dbgvf_stdout_stream_write, kghsrsnull_writecbk,
    kghsrsnull_writefrom,       kghsrsnull_getptr,         dbgvf_stdout_stream_seek,
    dbgvf_stdout_stream_flush,  kghsrsnull_close,          dbgvf_stdout_stream_max_bufsize,
    nullptr,                    nullptr,                   nullptr,
};


// ---------------------------------------------------------------------------
// The handle's default per-file callback.

int dbgvf_proc_file_for_query(dbgc *ctx, void *hv, dbgvf_fentry *fe) {
  // No frame is opened here, so a failure is raised straight to whoever invoked the callback.
  auto *h = static_cast<dbgvf_fhdl *>(hv);
  kgsmp *gp = ctx->gp;
  // 443 characters and a terminator fill the 444-byte arrays exactly, and both lengths are checked
  // before either copy.
  if (fe->pathlen_dbgvf_fentry > 443 || fe->namelen_dbgvf_fentry > 443)
    kgesec1(gp, dbgc_fac(ctx), DBGVF_ERR_PATHLEN, KGE_NUM(443));
  char path[444], name[444];
  std::memcpy(path, fe->path_dbgvf_fentry, fe->pathlen_dbgvf_fentry);
  path[fe->pathlen_dbgvf_fentry] = 0;
  std::memcpy(name, fe->name_dbgvf_fentry, fe->namelen_dbgvf_fentry);
  name[fe->namelen_dbgvf_fentry] = 0;
  pathinfo loc;
  std::memset(&loc, 0, sizeof loc);
  if (fe->pathlen_dbgvf_fentry)
    dbgcfr::ok(ctx, dbgrfspfa_set_pathinfo_fullpathalt(ctx, &loc, path, nullptr));
  else
    dbgcfr::ok(ctx, dbgrfspn_set_pathinfo_nulldir(ctx, &loc));
  dbgcfr::ok(ctx, dbgtnAddFileByName(ctx, &h->nav_dbgvf_fhdl, &loc, name));
  return 1;
}

// ---------------------------------------------------------------------------
// Text search.

}  // extern "C"

namespace {

// One text search: the trace file read in chunks and the output file the
// window is copied to.
struct TextSearch {
  dbgc *ctx;
  kgsmp *gp;
  const dbgvf_txtpos *pos;
  dbgvf_txtwin *win;
  OutBlock *b;
  kghsrs_stream *out;
  char *chunk = nullptr;
  // The output is opened before the trace file, so cleaning up has to know whether fd holds an
  // open file yet.
  bool open = false;
  fileloc fl{};
  filedesc fd{};
};

// The output file's block, its stream open on dir/name.
OutBlock *open_output(dbgc *ctx, const char *dir, const char *outname) {
  kgsmp *gp = ctx->gp;
  // The block belongs to the caller once the stream is open; when opening fails it is freed here
  // before the error is raised.
  auto *b = static_cast<OutBlock *>(kghalf(gp, ctx->heap, sizeof(OutBlock), 1, 0, "dbgvf_get_trace_in_text"));
  if (kghsfsInit(gp, &b->fs, dir, outname, b->buf, DBGVF_OUTBUF, 6) != 0) {
    kghsfsFreeCtx(gp, &b->fs.hdr);
    kghfrf(gp, ctx->heap, b, "dbgvf_get_trace_in_text");
    kgesec2(gp, dbgc_fac(ctx), DBGVF_ERR_OUTOPEN, KGE_STR(dir), KGE_STR(outname));
  }
  return b;
}

void close_search(TextSearch *t) {
  dbgc *ctx = t->ctx;
  kgsmp *gp = t->gp;
  if (t->open) dbgrfcf_close_file(ctx, &t->fd);
  t->open = false;
  // The stream is closed before its block is freed, since the stream and its buffer are part of
  // that block.
  kghsfsClose(gp, t->out);
  kghfrf(gp, ctx->heap, t->chunk, "dbgvf_get_trace_in_text: chunk");
  kghfrf(gp, ctx->heap, t->b, "dbgvf_get_trace_in_text");
}

void open_trace(TextSearch *t, const char *trcpath) {
  dbgc *ctx = t->ctx;
  dbgcfr::ok(ctx, dbgrfcsf_convert_string_fileloc(ctx, trcpath, 1, &t->fl));
  dbgcfr::ok(ctx, dbgrfosf_open_stream_file(ctx, &t->fl, DBGRF_OF_READ | DBGRF_OF_SOFTEOF, &t->fd));
  // Set after the open succeeded; until then close_search leaves the descriptor alone.
  t->open = true;
}

void seek_to(TextSearch *t, uint64_t at) {
  seekloc sl;
  dbgcfr::ok(t->ctx, dbgrfss_set_seekloc(t->ctx, &sl, 0, at, 1));
  dbgcfr::ok(t->ctx, dbgrfssf_seek_stream_file(t->ctx, &t->fd, &sl));
}

// Up to want bytes into the chunk; 0 at the end.
uint32_t read_chunk(TextSearch *t, uint32_t want) {
  // Goes in as the size wanted and comes back as the size read, which may be smaller, so callers
  // advance by the result.
  uint32_t len = want;
  dbgcfr::ok(t->ctx, dbgrfrsf_read_stream_file(t->ctx, &t->fd, t->chunk, &len));
  return len;
}

// Where a byte window starts: after the last newline before its first
// byte, read backwards a chunk at a time.
uint64_t byte_window_start(TextSearch *t) {
  const uint64_t p = t->pos->offset_dbgvf_txtpos, bb = t->win->bbefore_dbgvf_txtwin;
  // Also keeps the unsigned subtraction below from wrapping.
  if (p <= bb) return 0;
  uint64_t size = 0;
  dbgcfr::ok(t->ctx, dbgrffs_file_size(t->ctx, &t->fl, &size, 0));
  // Bytes past the end cannot hold a newline.
  uint64_t s = p - bb < size ? p - bb : size;
  while (s > 0) {
    // Each step covers the bytes just before s. With offset 5000, 100 bytes before and a larger
    // file, s is 4900 and from is 804. If the last newline lies at index 4000 of the chunk, the
    // window starts at 804 + 4000 + 1 = 4805.
    uint64_t from = s > kChunk ? s - kChunk : 0;
    seek_to(t, from);
    uint32_t n = read_chunk(t, uint32_t(s - from));
    const void *nl = n ? memrchr(t->chunk, '\n', n) : nullptr;
    if (nl) return from + uint64_t(static_cast<const char *>(nl) - t->chunk) + 1;
    s = from;
  }
  // No newline before the window, so it begins with the file's first line.
  return 0;
}

// The bytes around the offset, widened to whole lines; the window's
// counts are set to what was written.
void copy_byte_window(TextSearch *t) {
  const uint64_t p = t->pos->offset_dbgvf_txtpos;
  const uint64_t ba = t->win->bafter_dbgvf_txtwin;
  const uint64_t start = byte_window_start(t);
  char *chunk = t->chunk;
  seek_to(t, start);
  // The byte at the offset itself counts among the bytes after it.
  const uint64_t stop = p + ba;
  uint64_t at = start, copied = 0;
  char last = '\n';
  bool more = true;
  while (more && at < stop) {
    uint64_t want = stop - at < kChunk ? stop - at : kChunk;
    uint32_t n = read_chunk(t, uint32_t(want));
    if (!n) {
      more = false;
      break;
    }
    put(t->gp, t->out, chunk, n);
    copied += n;
    at += n;
    last = chunk[n - 1];
  }
  // Finish the line that holds the window's last byte.
  while (more && copied && last != '\n') {
    uint32_t n = read_chunk(t, kChunk);
    if (!n) break;
    const void *nl = memchr(chunk, '\n', n);
    uint32_t k = nl ? uint32_t(static_cast<const char *>(nl) - chunk) + 1 : n;
    put(t->gp, t->out, chunk, k);
    copied += k;
    if (nl) break;
  }
  // The results describe the text written, also when the offset
  // lies beyond the end.
  uint64_t before = p - start < copied ? p - start : copied;
  t->win->bbefore_dbgvf_txtwin = before;
  t->win->bafter_dbgvf_txtwin = copied - before;
}

// Where line first starts (lines count from 1); a file with fewer lines
// has no such window.
uint64_t line_start(TextSearch *t, uint32_t first) {
  uint64_t start = 0;
  uint64_t need_nl = first - 1, seen = 0, off = 0;
  bool found = need_nl == 0;
  while (!found) {
    uint32_t n = read_chunk(t, kChunk);
    if (!n) break;
    for (uint32_t i = 0; i < n; i++) {
      if (t->chunk[i] == '\n' && ++seen == need_nl) {
        // off counts the bytes of earlier chunks, and the line starts one past its newline.
        start = off + i + 1;
        found = true;
        break;
      }
    }
    off += n;
  }
  if (!found) kgesec0(t->gp, dbgc_fac(t->ctx), DBGVF_ERR_NOLINE);
  return start;
}

// The lines around the line asked for; the window's counts are set to
// the lines written before and after it.
void copy_line_window(TextSearch *t) {
  // The window is lines first..L+A.
  const uint32_t L = t->pos->line_dbgvf_txtpos ? t->pos->line_dbgvf_txtpos : 1;
  const uint32_t B = t->win->lbefore_dbgvf_txtwin, A = t->win->lafter_dbgvf_txtwin;
  const uint32_t first = L > B ? L - B : 1;
  const uint64_t start = line_start(t, first);
  char *chunk = t->chunk;
  // line_start has read ahead in whole chunks, so the file has to be put back to the start it
  // found.
  seek_to(t, start);
  const uint64_t lines = uint64_t(L) - first + 1 + A;  // lines wanted
  uint64_t done = 0;   // whole lines written
  bool partial = false;
  while (done < lines) {
    uint32_t n = read_chunk(t, kChunk);
    if (!n) break;
    uint32_t i = 0, from = 0;
    // Stops just past the newline of the last line wanted, so i is the number of bytes to write
    // from this chunk.
    for (; i < n && done < lines; i++) {
      if (chunk[i] == '\n') done++;
    }
    put(t->gp, t->out, chunk + from, i);
    // Says whether the text written so far ends inside a line; a last line without a newline then
    // counts as one more.
    partial = i && chunk[i - 1] != '\n';
    if (done >= lines) break;
  }
  uint64_t written = done + (partial ? 1 : 0);
  if (written == 0 && start > 0) kgesec0(t->gp, dbgc_fac(t->ctx), DBGVF_ERR_NOLINE);
  uint64_t before = uint64_t(L) - first;
  if (before > written) before = written;
  uint64_t after = written > before + 1 ? written - before - 1 : 0;
  t->win->lbefore_dbgvf_txtwin = uint32_t(before);
  t->win->lafter_dbgvf_txtwin = uint32_t(after);
}

}  // namespace

extern "C" {

int dbgvf_get_trace_in_text(dbgc *ctx, const char *trcpath, const char *outdir, const char *outname,
                            const dbgvf_txtpos *pos, dbgvf_txtwin *win) {
  return framed(ctx, [&] {
    need(ctx, trcpath, "dbgvf_get_trace_in_text-1");
    need(ctx, pos, "dbgvf_get_trace_in_text-2");
    need(ctx, outname, "dbgvf_get_trace_in_text-3");
    need(ctx, win, "dbgvf_get_trace_in_text-4");
    kgsmp *gp = ctx->gp;
    if (win->mode_dbgvf_txtwin == 0) kgesec0(gp, dbgc_fac(ctx), DBGVF_ERR_WINMODE);
    // The output is opened before the trace file, so it is created even if the trace file then
    // fails to open.
    TextSearch t{ctx, gp, pos, win, open_output(ctx, outdir ? outdir : "", outname), nullptr};
    t.out = &t.b->fs.hdr;
    dbgrfifd_init_filedesc(ctx, &t.fd);
    t.chunk = static_cast<char *>(kghalf(gp, ctx->heap, kChunk, 0, 0, "dbgvf_get_trace_in_text: chunk"));
    kge_protect(
        gp,
        [&] {
          open_trace(&t, trcpath);
          // The byte bit decides; a mode without it selects lines, and a mode with both bits
          // copies bytes.
          if (win->mode_dbgvf_txtwin & 0x2)
            copy_byte_window(&t);
          else
            copy_line_window(&t);
        },
        [&](int) {
          close_search(&t);
          kgerse(gp);
        });
    // Reached only on success, since the handler raises its error again; the search is therefore
    // closed once on either way.
    close_search(&t);
  });
}

}  // extern "C"
