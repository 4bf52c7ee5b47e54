// Statement records: one statement of the command language from its text
// to its execution. The interpreter initialises a record, parses each
// statement into it, reads the parsed command (file list, key=value list,
// home list) and cleans the record up; the record owns the home string its
// last set-home-path call installed.
//
// Each call that takes a diagnostic context and answers 1 runs in an error
// frame: it answers 0 for a null context, and 0 with the error left on the
// error stack when one was raised inside it.
#ifndef QUILL_DIAG_LANGUAGE_DBGVG_H
#define QUILL_DIAG_LANGUAGE_DBGVG_H

#include <cstddef>
#include <cstdint>

#include "diag/language/dbgvp.h"

extern "C" {

enum { DBGVG_F_OWNHOME = 0x1 };

struct dbgvgstmt {
  uint32_t flags_dbgvgstmt;             // DBGVG_F_OWNHOME; other bits are the caller's
  char *home_dbgvgstmt;                 // owned home path while DBGVG_F_OWNHOME is set
  dbgvpctx pctx_dbgvgstmt;
  void *query_dbgvgstmt;                // the interpreter's query handle
  int (*output_dbgvgstmt)(dbgc *ctx, const char *fmt, ...);
  void *caller_dbgvgstmt;               // the caller's own context
};

int dbgvgsi_stmt_init(dbgc *ctx, dbgvgstmt *stmt);
int dbgvgp_parse(dbgc *ctx, dbgvgstmt *stmt, const char *text, const dbgvlcbs *cbs);
int dbgvgsc_stmt_cleanup(dbgc *ctx, dbgvgstmt *stmt);
// The n-th physical path of the parsed file list, or null.
const char *dbgvggf_get_fname(const dbgvgstmt *stmt, uint16_t n);
// 1 when a key of the parsed key list begins with name (any case).
int dbgvg_key_exist(dbgc *ctx, const dbgvgstmt *stmt, const char *name);
// Copies each given value into rec at its key's destination; always 1.
int dbgvg_get_value_from_keylist(dbgc *ctx, const dbgvgstmt *stmt, void *rec);
// The first parsed home path becomes the client home, read and written.
int dbgvgsh_set_homepath(dbgc *ctx, dbgvgstmt *stmt);
int dbgvgsh2_set_homepath_2(dbgc *ctx, const char *path);

// Per-statement memory from the diagnostic context's heap (flags 1:
// zero-filled).
int dbgvuma_memory_alloc(dbgc *ctx, void **out, size_t size, uint32_t flags, const char *comment);
int dbgvumf_memory_free(dbgc *ctx, void *chunk, const char *comment);

}  // extern "C"

#endif
