// The file layer's debug driver: runs one DEBUG hds sub-command against
// fixed test files of the current home and prints what it sees.
#ifndef QUILL_SELFTEST_DBGRFD_H
#define QUILL_SELFTEST_DBGRFD_H

#include <cstdint>

#include "diag/home/dbgrapi.h"

extern "C" {

struct dbgc;
struct dbgvgstmt;                      // the interpreter's DEBUG statement

// printf-style output, diagnostic context first.
typedef int (*dbgrfd_output_fn)(dbgc *ctx, const char *fmt, ...);

// The interpreter's entry: words through dbgvdgp_get_parameter, output
// through the context's print routine (the interpreter installs its own).
int dbgrfdd_debug(dbgc *ctx, dbgvgstmt *stmt);
// The two sub-commands that need a private diagnostic context, run alone:
// word 2 and word 3 of the statement are their arguments.
int dbgrfd_test_client_init(dbgc *ctx, dbgvgstmt *stmt);
int dbgrfd_test_defer_init(dbgc *ctx, dbgvgstmt *stmt);
// The driver proper: words[0] is the layer word, words[1..3] the
// sub-command and its arguments (null when absent). Runs in an error
// frame: 1, or 0 with the error that the sub-command raised kept.
int dbgrfd_debug_words(dbgc *ctx, const char *const words[4], dbgrfd_output_fn out);
int dbgrfd_write_stream_msg(dbgc *ctx, const fileloc *fl, const char *text);
int dbgrfd_read_stream_msg(dbgc *ctx, const fileloc *fl, dbgrfd_output_fn out);
int dbgrfd_listdir_cb(const char *dir, void *arg, dbgrf_dir_entry *ent);

}  // extern "C"

#endif
