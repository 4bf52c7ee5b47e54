// The relation store's DEBUG layer "hms": one maintenance or inspection
// action on one relation file, chosen by the statement's words.
#ifndef QUILL_SELFTEST_DBGRMTS_H
#define QUILL_SELFTEST_DBGRMTS_H

#include <cstdint>

extern "C" {

struct dbgc;
struct dbgvgstmt;

enum { DBGRMTS_ERR_WORDS = 48232 };

// Errors are signalled to the caller.
void dbgrmtsd_debug(dbgc *ctx, dbgvgstmt *stmt);
void dbgrmtsdd_debug_ddl(dbgc *ctx, dbgvgstmt *stmt, const char *upname);
// buf holds at least strlen(text) + 1 bytes.
void dbgrmtsd_up_case(const char *text, char *buf);

}  // extern "C"

#endif
