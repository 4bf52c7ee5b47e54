// The console records' DEBUG layer "zj": schema, test rows, relation
// dumps and a test of the line parser, printed on standard output.
#ifndef QUILL_SELFTEST_DBGUD_H
#define QUILL_SELFTEST_DBGUD_H

#include <cstdint>

extern "C" {

struct dbgc;
struct dbgvgstmt;

enum : uint32_t {
  DBGUD_DBOPC_NOOP = 0,
  DBGUD_DBOPC_DROP_SCHEMA = 1,
  DBGUD_DBOPC_CREATE_SCHEMA = 2,
  DBGUD_DBOPC_CREATE_UACTLOG_RECORD = 3,
  DBGUD_DBOPC_DUMP_UACTLOG_RELATION = 4,
  DBGUD_DBOPC_CREATE_DIAGJOB_RECORD = 5,
  DBGUD_DBOPC_DUMP_DIAGJOB_RELATION = 6,
  DBGUD_DBOPC_CREATE_TARGETINFO_RECORD = 7,
  DBGUD_DBOPC_DUMP_TARGETINFO_RELATION = 8,
  DBGUD_DBOPC_TEST_CSV = 9,
};

int dbgud_debug_event_driver(dbgc *ctx, dbgvgstmt *stmt);
void dbgud_test_csv(void);

}  // extern "C"

#endif
