// The viewer's test driver (DEBUG layer "viewer"), its test homes and
// fixtures, and the callbacks of the "viewer" test report.
#ifndef QUILL_DIAG_VIEWER_DBGVT_H
#define QUILL_DIAG_VIEWER_DBGVT_H

#include <cstdint>

extern "C" {

struct dbgc;
struct dbgvgstmt;

// The fixed product id of the test homes (product type 8).
#define DBGVT_TEST_PRODID "zrvtest"

// Numbers the XML output files "trace%u.xml" of the XML-output test.
extern uint32_t out_count;

// 1 after the opcode, 0 with its error kept on the error stack.
int dbgvt_debug_viewer_driver(dbgc *ctx, dbgvgstmt *stmt);

// Test homes; each is made the interpreter's only home.
void dbgvt_create_test_home(dbgc *ctx, const char *instid);
void dbgvt_create_kalvo_home(dbgc *ctx, const char *base);
void dbgvt_create_hvd_home(dbgc *ctx, dbgvgstmt *stmt);

// Fixtures: the result of switching back to the saved home, or 0.
int dbgvt_create_zrv_file(dbgc *ctx, const char *name, const char *homeid);
int dbgvt_remove_zrv_file(dbgc *ctx, const char *name, const char *homeid);
// Trace records on disk and in memory, the default bucket dumped, then an
// internal error from which the extractor makes an incident; the error stays
// on the stack.
int dbgvt_create_incident(dbgc *ctx, const char *homeid);

// 1 when the file (dir/name, or name alone without dir) is well formed XML
// and valid against the DTD it names, else 0.
int dbgvt_xml_validation(dbgc *ctx, const char *dir, const char *name);
// The file's records written as XML into "trace<n>.xml" of the test home's
// trace directory, and checked.
int dbgvt_xml_out(dbgc *ctx, const char *name, const char *pred);

// Reads a file of the "xml_test" home from the position after its second
// record; prints each record's text.
// Merges the current home's alert log with its trace file "file1.trc";
// always ends by raising the merge's end error.
int dbgvt_merge(dbgc *ctx);
int dbgvt_test_file_pos(dbgc *ctx, const char *name);
// Four text searches on a sample file of the "grep_test" home.
void dbgvt_test_grep_trace(dbgc *ctx);

// Lists the files around an incident and around a trace file's begin time
// in the "file_test" home; errors are printed and cleared.
struct dbgvf_fentry;
void dbgvt_get_file_test(dbgc *ctx, const char *incid, const char *name);
int dbgvt_print_file(dbgc *ctx, void *cbctx, dbgvf_fentry *fe);

// Writes one trace line into the file of that name in the temporary
// directory.
void dbgvt_test_abs_path(dbgc *ctx, const char *name);

// Prints "Find the core file" when the default home's core-dump directory
// holds a file one level down (core files lie in per-process
// directories), "Test is failed" when that directory is not known.
void dbgvt_find_core(dbgc *ctx);
struct dbgvmhdl;
int dbgvt_find_core_cbf(dbgc *ctx, void *cbctx, dbgvmhdl *h);

// The trace self-tests' writer callback: writes nothing.
void dbgvt_output(const char *text);

// The "viewer" row of the interpreter's report table.
int dbgvt_report_create(dbgc *ctx, const char *id);
int dbgvt_report_getname(dbgc *ctx, const char *id, char *buf, uint32_t *len);

}  // extern "C"

#endif
