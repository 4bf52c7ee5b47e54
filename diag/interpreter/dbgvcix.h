// Commands and services the interpreter's dispatcher and start-up reach
// before they are built: weak references, null while unbound. A command
// whose implementation is not linked in is refused (48427); the crash
// callback skips its post to the extractor.
#ifndef QUILL_DIAG_INTERPRETER_DBGVCIX_H
#define QUILL_DIAG_INTERPRETER_DBGVCIX_H

#include <cstdint>

extern "C" {

struct dbgc;
struct dbgvgstmt;

// Extractor and packaging.
int dbgePostErrorDirect(dbgc *ctx, const char *facility, int32_t errnum, int one, int32_t count, ...)
    __attribute__((weak));
int dbgeudCmd(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));
int dbgeudHelp(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));
int dbgpdCmd(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));
int dbgpdHelp(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));
int dbgpdReqHome(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));

// Homes.
int kpeDbgFindHVDBase(dbgc *ctx, char *buf, uint32_t *len, int zero) __attribute__((weak));

// Settings, host commands, parse-tree dump.
int dbgvcis_host(dbgc *ctx, const char *text, int raise) __attribute__((weak));
void dbgvcis_exec_shell_cmd(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));
void dbgvcis_dump_ptree(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));
int dbgvcis_select_analysis(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));
int dbgvdd_debug(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));

// Commands run once: (context, statement).
#define DBGVCIX_CMD1(X)                                                                       \
  X(dbgvcis_show_trace) X(dbgvcis_show_tracefile) X(dbgvcis_show_tracemap)                    \
  X(dbgvcis_show_alert_wmulti_homes) X(dbgvcis_help) X(dbgvcis_show_report)                   \
  X(dbgvcis_create_report) X(dbgvcis_set_browser) X(dbgvcis_set_control)                     \
  X(dbgvcis_set_arraysize) X(dbgvcis_show_homepath) X(dbgvcis_set_editor) \
  X(dbgvcis_merge_alert) X(dbgvcis_merge_file)     \
  X(dbgvcis_set_event) X(dbgvcis_view_file_int)        \
  X(dbgvcis_view_file)               \
  X(dbgvcis_repair) X(dbgvcis_create_xsd) X(dbgvcis_cathvdvw) \
  X(dbgvcis_migrate) X(dbgvcis_import_export)
#define DBGVCIX_DECL1(f) void f(dbgc *ctx, dbgvgstmt *stmt) __attribute__((weak));
DBGVCIX_CMD1(DBGVCIX_DECL1)


}  // extern "C"

#endif
