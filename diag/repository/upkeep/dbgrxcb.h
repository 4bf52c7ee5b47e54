// The fetch callbacks of the external relations ALERT_EXT (the alert
// log), DIR_EXT (a directory tree) and DUAL (one row), called by the
// relation engine with an operation code: 1 open, 2 start, 8 fetch, 4
// close, 16 and 32 reset. At start `vals` is the query's list of simple
// comparisons (dbgrmqmxtl); at fetch the row's value pointers by field id.
// Their prototypes are the catalogue's (dbgrip_up.h), which names them.
#ifndef QUILL_DIAG_REPOSITORY_UPKEEP_DBGRXCB_H
#define QUILL_DIAG_REPOSITORY_UPKEEP_DBGRXCB_H

#include <cstdint>

#include "diag/repository/catalog/dbgrip_up.h"
#include "diag/home/dbgrapi.h"

extern "C" {

struct dbgc;

// DIR_EXT's fields and its private state ("dbgrx_dir").
enum : uint16_t {
  DBGRX_DE_PPATH = 0, DBGRX_DE_LPATH = 1, DBGRX_DE_PNAME = 2, DBGRX_DE_LNAME = 3, DBGRX_DE_TYPE = 4,
  DBGRX_DE_LEVEL = 5, DBGRX_DE_CTIME = 6, DBGRX_DE_MTIME = 7, DBGRX_DE_ROOT = 8,
};
enum { DBGRX_ROOT_BUF = 1096, DBGRX_LROOT_BUF = 446, DBGRX_LPATH_MAX = 445, DBGRX_LNAME_MAX = 69 };
enum : uint32_t { DBGRX_NO_LEVEL = 0xFFFFFFFCu };
struct dbgrx_dir {
  char root[DBGRX_ROOT_BUF];
  char lroot[DBGRX_LROOT_BUF];
  uint16_t lrootlen;
  pathinfo rootpi;
  dbgrf_dir_state *walk;
  uint32_t walk_end;
  uint32_t level;                  // deepest level returned (unsigned)
  void **vals;
  uint16_t **lens;
  dbgc *ctx;
};

// One entry of the walk into the row: 1 when it is skipped (below the
// level bound), 0 when it became the row.
int dbgrx_cb(dbgc *ctx, dbgrx_dir *dir, dbgrf_dir_entry *ent);

}  // extern "C"

#endif
