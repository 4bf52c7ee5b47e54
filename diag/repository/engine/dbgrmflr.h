// File references as the layers above the engine name them (the front door
// dbgrmapi.h gives them): the open modes and flags, the error numbers a
// missing or existing relation file raises, making, opening and closing a
// reference for the support dumps, and a relation file's signature. The
// reference record and the page I/O are the engine's own (dbgrmfl.h, which
// includes this).
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRMFLR_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRMFLR_H

#include <cstdint>

extern "C" {

struct dbgc;
struct dbgtbBucket;
struct dbgrmflfr;

enum {
  DBGRMFL_MADE = 0x1,
  DBGRMFL_OPEN = 0x2,
  DBGRMFL_WRITE = 0x4,
};
// Open modes.
enum { DBGRMFL_READ = 1, DBGRMFL_RDWR = 4, DBGRMFL_CREATE = 28 };

// Error numbers of the relation store used here.
enum {
  DBGRM_ERR_EXISTS = 48209,     // callers' number for an existing relation file
  DBGRM_ERR_NOFILE = 48210,
  DBGRM_ERR_VERSION = 48241,
  DBGRM_ERR_OPEN = 48251,
  DBGRM_ERR_BIEXISTS = 48290,   // callers' number for an existing before-image file
};

dbgtbBucket *dbgrmflcfr_create_file_reference(dbgc *ctx, const char *name, dbgrmflfr *fref, dbgtbBucket *bucket,
                                              int32_t svc, const char *althome);
void dbgrmflof_open_file(dbgc *ctx, dbgrmflfr *fref, uint32_t mode, uint32_t bcount, int32_t errnum);
void dbgrmflcf_close_file(dbgc *ctx, dbgrmflfr *fref);

// What another process's change of a relation file leaves behind: the
// file's identity, size and modification and status-change times. Any
// write moves one of them (a replaced file changes identity).
struct dbgrmflsig {
  uint64_t dev, ino, size;
  int64_t msec, mnsec, csec, cnsec;
};
// The signature of the relation file of a name (home althome, the current
// one when null): 1, or 0 when there is no such regular file (nothing is
// raised).
int dbgrmfl_signature(dbgc *ctx, const char *name, const char *althome, dbgrmflsig *out);

}  // extern "C"

#endif
