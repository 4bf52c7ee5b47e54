// Text dumps of relation pages (one page, a range, a whole file), the
// print callbacks of both output modes, and the tool that marks a page
// corrupt. The dump context and the single-page and file dumps are
// declared with the page layer (dbgrmbl.h), whose callers hold them weak.
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRMBLD_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRMBLD_H

#include <cstddef>
#include <cstdint>

#include "diag/repository/engine/dbgrmbl.h"

extern "C" {

struct kgsmp;

// Dumps, or with check set verifies, the data and key pages first..last;
// the result of the last page read (its kind), 0 when none was read.
int dbgrmbldbr_dump_block_range(dbgc *ctx, dbgrmflfr *fref, uint32_t first, uint32_t last, int32_t check,
                                int32_t mode);
// Marks the page corrupt on disk and reports the soft internal error.
void dbgrmblcb_corrupt_block(dbgc *ctx, dbgrmflfr *fref, uint32_t page);

// Mode 1: the diagnostic context's print function.
void dbgrmblpl_print_line(dbgrmbldc *dc, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void dbgrmblpb_print_buffer(dbgrmbldc *dc, char *buf, size_t size, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
void dbgrmblpm_print_mem(dbgrmbldc *dc, const void *mem, size_t len);
int dbgrmblpf(kgsmp *gp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Mode 0: the trace-writing service.
void dbgrmblwpl_print_line(dbgrmbldc *dc, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void dbgrmblwpb_print_buffer(dbgrmbldc *dc, char *buf, size_t size, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
void dbgrmblwpm_print_mem(dbgrmbldc *dc, const void *mem, size_t len);
int dbgrmblwpf(kgsmp *gp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

}  // extern "C"

#endif
