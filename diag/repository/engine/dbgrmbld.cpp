// Page dumps (one page, a range, a whole file), the print callbacks of the
// two output modes and the tool that marks a page corrupt. Mode 1 prints
// through the diagnostic context's print function, mode 0 through the trace
// writer of the kernel service table.
#include "diag/repository/engine/dbgrmbld.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/engine/dbgrmmd.h"
#include "diag/repository/engine/dbgrmpg.h"
#include "kernel/kgapi.h"

namespace {

// Turns relation pages into text and sends it to one of two outputs. Each piece is formatted into
// a buffer, then handed to the context's print function in mode 1 or to the trace service in any
// other mode. The single-page dump prints the header fields itself and leaves the body to kdb4dmp,
// whose lines come back through body_line with the same dump context. The range and file dumps
// read page after page into one borrowed buffer and pass on the data and key pages.
enum { kLine = 512 };

// The text goes out as an argument of "%s", since a percent sign in dumped data would otherwise be
// taken as a format. A context without a print function prints nothing.
void out_print(dbgc *ctx, const char *text) {
  if (ctx && ctx->printf_out) ctx->printf_out(ctx->gp, "%s", text);
}
void out_trace(kgsmp *gp, const char *text) {
  if (gp && gp->kgsfpt_ && gp->kgsfpt_->trace_printf) gp->kgsfpt_->trace_printf(gp, "%s", text);
}
void emit(dbgrmbldc *dc, int mode, const char *text) {
  if (!dc || !dc->ctx) return;
  if (mode == 1)
    out_print(dc->ctx, text);
  else
    out_trace(dc->ctx->gp, text);
}

// A line is cut at 511 characters plus the ending zero, and a cut line also loses the newline at
// its end.
void vline(dbgrmbldc *dc, int mode, const char *fmt, va_list ap) {
  char buf[kLine];
  vsnprintf(buf, sizeof buf, fmt, ap);
  emit(dc, mode, buf);
}
// The text stays in the caller's buffer after it is printed, cut to size - 1 characters. A null
// buffer or a size of 0 prints nothing.
void vbuffer(dbgrmbldc *dc, int mode, char *buf, size_t size, const char *fmt, va_list ap) {
  if (!buf || !size) return;
  vsnprintf(buf, size, fmt, ap);
  emit(dc, mode, buf);
}

// One line of a memory dump: formatted, printed with a newline; its length.
int vmemline(kgsmp *gp, int mode, const char *fmt, va_list ap) {
  char buf[kLine];
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  if (n < 0) return 0;
  // vsnprintf answers the length the text would have had uncut, so the length is measured in the
  // buffer instead. "abc\n" is stripped to "abc", printed with one newline, and 3 is returned.
  size_t len = strnlen(buf, sizeof buf);
  // Lines of the heap dumper may carry their own newline.
  if (len && buf[len - 1] == '\n') buf[--len] = 0;
  if (mode == 1) {
    // kghmemdmp hands its line function only gp, so the context that owns the print function has
    // to be looked up here. Without one the line counts as 0 characters.
    dbgc *ctx = nullptr;
    if (dbgc_iget_diagctx(&ctx) != 0 || !ctx) return 0;
    if (ctx->printf_out) ctx->printf_out(ctx->gp, "%s\n", buf);
  } else if (gp && gp->kgsfpt_ && gp->kgsfpt_->trace_printf) {
    gp->kgsfpt_->trace_printf(gp, "%s\n", buf);
  }
  // The length is returned even when the output has no function to print with.
  return int(len);
}

// The body dumper's lines come without a newline.
void body_line(void *cbctx, const char *line) {
  auto *dc = static_cast<dbgrmbldc *>(cbctx);
  if (dc->mode == 1)
    dbgrmblpl_print_line(dc, "%s\n", line);
  else
    dbgrmblwpl_print_line(dc, "%s\n", line);
}

// Copies the bytes out, so p needs no alignment.
uint32_t rd32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

extern "C" {

// The four callbacks of one output mode; the two sets differ only there.
#define DBGRMBLD_CALLBACKS(line, buffer, memory, linepf, mode)                    \
  void line(dbgrmbldc *dc, const char *fmt, ...) {                                \
    va_list ap;                                                                   \
    va_start(ap, fmt);                                                            \
    vline(dc, mode, fmt, ap);                                                     \
    va_end(ap);                                                                   \
  }                                                                               \
  void buffer(dbgrmbldc *dc, char *buf, size_t size, const char *fmt, ...) {      \
    va_list ap;                                                                   \
    va_start(ap, fmt);                                                            \
    vbuffer(dc, mode, buf, size, fmt, ap);                                        \
    va_end(ap);                                                                   \
  }                                                                               \
  int linepf(kgsmp *gp, const char *fmt, ...) {                                   \
    va_list ap;                                                                   \
    va_start(ap, fmt);                                                            \
    int n = vmemline(gp, mode, fmt, ap);                                          \
    va_end(ap);                                                                   \
    return n;                                                                     \
  }                                                                               \
  void memory(dbgrmbldc *dc, const void *mem, size_t len) {                       \
    if (dc && dc->ctx) kghmemdmp(dc->ctx->gp, linepf, mem, len);                  \
  }

// The mode is built into each set because the line function given to kghmemdmp has no argument to
// carry it. A memory dump therefore stays on the output of the function that started it.
DBGRMBLD_CALLBACKS(dbgrmblpl_print_line, dbgrmblpb_print_buffer, dbgrmblpm_print_mem, dbgrmblpf, 1)
DBGRMBLD_CALLBACKS(dbgrmblwpl_print_line, dbgrmblwpb_print_buffer, dbgrmblwpm_print_mem, dbgrmblwpf, 0)

void dbgrmbldb_dump_block(const uint8_t *page, dbgrmbldc *dc) {
  auto line = dc->mode == 1 ? dbgrmblpl_print_line : dbgrmblwpl_print_line;
  const auto *tx = reinterpret_cast<const dbgrmtx *>(page);
  line(dc, "ktbbhoid = 0x%08x\n", rd32(page + offsetof(dbgrmtx, ktbbhoid)));
  uint64_t xid;
  memcpy(&xid, page + offsetof(dbgrmtx, xid_dbgrmbi), sizeof xid);
  line(dc, "xid_dbgrmbi = 0x%08llx uba_dbgrmbi = 0x%08x flg = 0x%02x\n", static_cast<unsigned long long>(xid),
       rd32(page + offsetof(dbgrmtx, uba_dbgrmbi)), unsigned(tx->flg));
  const dbgrmph &h = tx->ph;
  line(dc, "btyp = %d ", int(h.btyp));
  line(dc, "vrs = %d ", int(h.vrs));
  line(dc, "typ = %d ", int(h.typ));
  line(dc, "dba = %d ", int(h.dba));
  // The trace text has a blank before the newline and the printed one has none, so dumps of the
  // two modes differ in this line.
  if (dc->mode == 1)
    line(dc, "sp2 (chksum) = %d sp3 = (%d)\n", int(h.sp2), int(h.sp3));
  else
    line(dc, "sp2 (chksum) = %d sp3 = (%d) \n", int(h.sp2), int(h.sp3));
  kdb4dmp(page + DBGRM_HDR_SIZE, 10, DBGRM_BODY_SIZE, dc, body_line);
}

// Returns what the read of the last page answered, whatever earlier reads gave and whether or not
// that page was of a dumped kind. An empty range (last below first) answers 0 without reading.
int dbgrmbldbr_dump_block_range(dbgc *ctx, dbgrmflfr *fref, uint32_t first, uint32_t last, int32_t check,
                                int32_t mode) {
  int result = 0;
  if (last < first) return 0;
  dbgrm_with_pages(ctx, 1, [&](uint8_t *buf) {
    dbgrmbldc dc{ctx, mode};
    // The counter is 64 bits wide because with last at 0xFFFFFFFF a 32-bit one would wrap to 0 and
    // the loop would not end.
    for (uint64_t p = first; p <= last; ++p) {
      dbgrmblpd pd{buf, uint32_t(p), DBGRM_KIND_DATA, 0};
      result = dbgrmblgp_get_page(ctx, fref, &pd);
      // Every page is asked for as a data page, but key pages are wanted too, so the kind is taken
      // from the buffer after the read.
      uint8_t kind = reinterpret_cast<const dbgrmph *>(buf)->typ;
      if (kind != DBGRM_KIND_DATA && kind != DBGRM_KIND_KEY) continue;
      // The same buffer serves as before and after image, so a failed check writes the page to the
      // trace twice and then raises, which ends the range.
      if (check)
        dbgrmblcb_check_block(ctx, buf, buf, p, 0);
      else
        dbgrmbldb_dump_block(buf, &dc);
    }
  });
  return result;
}

void dbgrmbldf_dump_file(dbgc *ctx, dbgrmmdrh *rh) {
  uint64_t size = 0;
  if (!dbgrffs_file_size(ctx, &rh->fref.loc, &size, 0)) kgerse(ctx->gp);
  // Only whole pages count: 41000 bytes give 10 pages, the last one numbered 9. The test below
  // also keeps count - 1 from wrapping when the file is empty.
  uint64_t count = size / DBGRM_PAGE_SIZE;
  if (count <= DBGRM_FIRST_KEY_PAGE) return;
  dbgrmbldbr_dump_block_range(ctx, &rh->fref, DBGRM_FIRST_KEY_PAGE, uint32_t(count - 1), 0, 1);
}

void dbgrmblcb_corrupt_block(dbgc *ctx, dbgrmflfr *fref, uint32_t page) {
  dbgrm_with_pages(ctx, 1, [&](uint8_t *buf) {
    // The kind expected by the read follows from the page number alone. The read comes first so
    // that the marking works on the page's present content.
    dbgrmblpd pd{buf, page, page < DBGRM_FIRST_CHECKED ? DBGRM_KIND_META : DBGRM_KIND_DATA, 0};
    dbgrmblgp_get_page(ctx, fref, &pd);
    dbgrmblcp_corrupt_page(ctx, fref, &pd, 0);
  });
}

}  // extern "C"
