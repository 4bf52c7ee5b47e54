// DEBUG: hands a statement to the debug driver of one component, and the
// accessors through which every driver reads the statement's words.
#ifndef QUILL_DIAG_INTERPRETER_DBGVD_H
#define QUILL_DIAG_INTERPRETER_DBGVD_H

#include <cstdint>

extern "C" {

struct dbgc;
struct dbgvgstmt;

// Layer ids of the DEBUG layer table.
enum : uint16_t {
  DBGVD_VIEWER = 1, DBGVD_HDS = 2, DBGVD_HMS = 3, DBGVD_HMI = 4, DBGVD_ZRV = 5, DBGVD_HMH = 6,
  DBGVD_GXK = 7, DBGVD_ZMW = 8, DBGVD_HMIMT = 9, DBGVD_ZJ = 10,
};

// Word i of a DEBUG statement (0 is the layer word), null past the end,
// and the number of words after the layer word.
const char *dbgvdgp_get_parameter(dbgvgstmt *stmt, uint32_t i);
uint16_t dbgvdgpc_get_param_count(dbgvgstmt *stmt);
// Word i as above; when it exists, *literal tells whether it was written as
// a quoted string.
const char *dbgvdgp_get_parameter_strliteral(dbgvgstmt *stmt, uint32_t i, int *literal);

// 1, or 0 with the driver's error kept on the error stack.
int dbgvdd_debug(dbgc *ctx, dbgvgstmt *stmt);
// The id of the layer named by word 0 (without regard to case), 0 for none.
uint16_t dbgvdgl_get_layer(dbgvgstmt *stmt);

}  // extern "C"

#endif
