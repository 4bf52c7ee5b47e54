// The home iterator: finds the repository homes under a directory (a base,
// or any directory above or at home depth), one per fetch, driving the
// resumable directory walk; and the test whether a path is a home.
#ifndef QUILL_DIAG_HOME_DBGRFAH_H
#define QUILL_DIAG_HOME_DBGRFAH_H

#include <cstdint>

#include "diag/home/dbgr.h"
#include "diag/home/dbgrf.h"

extern "C" {

struct dbgc;

struct dbgrf_ahictx {
  dbgc *dbgc_ahictx;
  int32_t found;
  int32_t done;
  int32_t firstfetch;
  uint32_t maxdepth;
  uint32_t mindepth;
  char path[512];
  dbgrf_dir_state *walk;               // null once the walk has ended or been closed
};

int dbgrfahio_hvdhome_iterator_open(dbgc *ctx, const pathinfo *start, dbgrf_ahictx **out);
int dbgrfahif_hvdhome_iterator_fetch(dbgc *ctx, dbgrf_ahictx *it, hvdhome *home, int *done);
int dbgrfahic_hvdhome_iterator_close(dbgc *ctx, dbgrf_ahictx **it);
int dbgrfahicb_hvdhome_iterator_callback(const char *dir, void *it, dbgrf_dir_entry *ent);
// 1 when path names a repository home (readable, or readable and writable
// with the write flag); never raises.
int dbgrfivah_is_valid_hvdhome(dbgc *ctx, const char *path, int write);

}  // extern "C"

#endif
