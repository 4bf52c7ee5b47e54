// The viewer's calls into layers above it. The command interpreter hands
// its services down through the table dbgvf_ci, which it fills when it is
// linked in; a null slot means no interpreter, and each caller refuses or
// skips as it says. The trace self-tests (selftest) are plain prototypes:
// a file that calls one marks it `#pragma weak <name>` and fails the test
// naming it when it is absent; the files that define them include this
// header, so a mismatch does not compile.
#ifndef QUILL_DIAG_VIEWER_DBGVF_UP_H
#define QUILL_DIAG_VIEWER_DBGVF_UP_H

#include <cstddef>
#include <cstdint>

#include "diag/repository/catalog/dbgripapi.h"

extern "C" {

struct dbgc;
struct dbgvgstmt;
struct kgsmp;

struct dbgvfci {
  // Output of the current statement (printf-style, and raw bytes), and the
  // DEBUG drivers' output through the error stack's output callback.
  int (*output)(dbgc *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));  // dbgvciso_output
  void (*output_buf)(dbgc *ctx, const char *buf, size_t len);                              // dbgvcisob_output_buf
  int (*debug_out)(kgsmp *gp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));  // dbgvcis_debug_outcbf
  // Words of a DEBUG statement: the i-th (0 the layer), the i-th with
  // whether it was a quoted literal, and their count.
  const char *(*word)(dbgvgstmt *stmt, uint32_t i);                        // dbgvdgp_get_parameter
  const char *(*word_literal)(dbgvgstmt *stmt, uint32_t i, int *literal);  // dbgvdgp_get_parameter_strliteral
  uint16_t (*word_count)(dbgvgstmt *stmt);                                 // dbgvdgpc_get_param_count
  // The environment's selected homes (first word: their number; a null
  // environment is the process's own) and the full path of the i-th.
  void *(*selected_homes)(void *env);                                      // dbgvcis_selected_homes
  const char *(*home_path)(const void *homes, uint32_t i);                 // dbgvcis_home_path
  // Makes the home at path the only current home: 1, or 0.
  int (*set_home)(dbgc *ctx, const char *path);                            // dbgvcis_set_home_bypath
  // Marks the interpreter as having no usable base, as when none was found
  // at its start.
  void (*set_no_base)(void);                                               // dbgvcis_set_no_base
  // The parse-tree dump of a statement.
  void (*dump_ptree)(dbgc *ctx, dbgvgstmt *stmt);                          // dbgvcis_dump_ptree
  // The relation query service.
  int (*query)(dbgc *ctx, dbgvmhdl *h, dbgvmcbf *cb, void *cbctx, int update);  // dbgvm_query
};

// Filled by the interpreter at start-up; tests may replace slots.
extern dbgvfci dbgvf_ci;

// The trace self-tests: the sample trace file and the numbered tests
// (selftest/dbgtu.h declares them too, for the self-tests' own files).
typedef void (*dbgtuOutCb)(const char *text);
void dbgtuBasic(dbgc *ctx, dbgtuOutCb out, int32_t test, const char *s1, const char *s2, const char *s3);
void dbgtuParserWrite(dbgc *ctx, dbgtuOutCb out, const char *name);
int dbgtuParserFileRemove(dbgc *ctx, dbgtuOutCb out, const char *name);

}  // extern "C"

#endif
