// The interpreter's EXPORT, IMPORT and REPAIR RELATION commands over the
// relation export files.
#ifndef QUILL_DIAG_INTERPRETER_DBGREEV_H
#define QUILL_DIAG_INTERPRETER_DBGREEV_H

#include <cstdint>

#include "diag/repository/upkeep/dbgruapi.h"

extern "C" {

// The interpreter's environment as the export, import and repair entry
// reads it. Options flags: 0x1 predicate, 0x2 file name, 0x4 directory,
// 0x8 overwrite.
enum : uint16_t { DBGREE_O_PRED = 0x1, DBGREE_O_FILE = 0x2, DBGREE_O_DIR = 0x4, DBGREE_O_OVERWRITE = 0x8 };
enum : uint32_t { DBGREE_CMD_IMPORT = 27, DBGREE_CMD_EXPORT = 28, DBGREE_CMD_REPREL = 68, DBGREE_CMD_REPSCH = 69 };
struct dbgreeopts {
  uint16_t flags;
  const char *relname;
  const char *pred;
  const char *file;
  const char *dir;
};
struct dbgreeenv;
typedef int dbgreeoutf(dbgreeenv *env, const char *fmt, ...);
struct dbgreeenv {
  uint32_t cmd;
  dbgreeopts opts;                 // EXPORT and IMPORT
  const char *relname;             // REPAIR RELATION
  dbgreeoutf *out;
};
int dbgree_viewer_main(dbgc *ctx, uint32_t cmd, dbgreeenv *env);

}  // extern "C"

#endif
