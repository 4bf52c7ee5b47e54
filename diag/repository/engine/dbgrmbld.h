// Text dumps of relation pages (one page, a range, a whole file), the
// print callbacks of both output modes, and the tool that marks a page
// corrupt. The range and whole-file dumps and the corrupt-page tool are
// declared in the front door (dbgrmapi.h), the dump context and the
// single-page dump with the page layer (dbgrmbl.h).
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRMBLD_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRMBLD_H

#include <cstddef>
#include <cstdint>

#include "diag/repository/engine/dbgrmapi.h"
#include "diag/repository/engine/dbgrmbl.h"

extern "C" {

struct kgsmp;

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
