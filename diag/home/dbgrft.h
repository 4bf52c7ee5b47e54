// The trace-location stack: a caller-owned stack of at most five open
// repository files (scripts being read, dump files, spool trace files), of
// which only the top is used, with use counters by service id that number
// the spool files of one stack.
#ifndef QUILL_DIAG_HOME_DBGRFT_H
#define QUILL_DIAG_HOME_DBGRFT_H

#include <cstdint>

#include "diag/home/dbgrf.h"
#include "diag/home/dbgrfs.h"

extern "C" {

struct dbgc;

enum { DBGRFT_LEVELS = 5, DBGRFT_SERVICES = 15 };
enum { DBGRFT_BUF_DATA = 4096, DBGRFT_BUF_SIZE = 4112 };

// Push flags.
enum {
  DBGRFT_COUNT = 0x1,     // count the use of the service id
  DBGRFT_NUMBER = 0x2,    // number the name by the use counter unless it is 1
  DBGRFT_BUFFER = 0x4,    // give the level an input buffer
  DBGRFT_NOOPEN = 0x8,    // open at the first write
  DBGRFT_HASBUF = 0x10,   // set by the push: the pop frees the buffer
};

// The level's input buffer, laid out as the interpreter reads it.
struct dbgrft_buf {
  char data[DBGRFT_BUF_DATA];
  uint32_t valid;
  uint32_t pos;
  uint32_t saved;
  uint32_t pad;
};
static_assert(sizeof(dbgrft_buf) == DBGRFT_BUF_SIZE, "file buffer is 4112 bytes");

struct tloc_level {
  fileloc loc;
  filedesc fd;
  uint32_t flags;
  dbgrft_buf *buf;
};

struct tloc {
  int32_t count;
  tloc_level level[DBGRFT_LEVELS];   // level[count - 1] is the top
  uint16_t uses[DBGRFT_SERVICES];
};

int dbgrft_init_tloc(dbgc *ctx, tloc *t);
int dbgrft_tloc_push(dbgc *ctx, tloc *t, const pathinfo *pi, fileinfo *fi, int32_t svc,
                     uint32_t flags, uint32_t openflags);
int dbgrft_tloc_pop(dbgc *ctx, tloc *t);
int dbgrft_setup_trace_filename(dbgc *ctx, fileinfo *fi, int32_t n, const char *name,
                                const char *suffix);
int dbgrft_start_trace(dbgc *ctx, tloc *t, int32_t n, const char *name, const char *suffix);
int dbgrft_stop_trace(dbgc *ctx, tloc *t);
int dbgrft_write_trace(dbgc *ctx, tloc *t, const char *text, uint32_t len);
int dbgrftpri(dbgc *ctx, tloc *t, slerc *rec, const char *text, uint32_t len, void *unused1,
              void *unused2);
int dbgrft_read_buf(dbgc *ctx, tloc *t);
int dbgrft_open_top_file(dbgc *ctx, tloc *t, uint32_t openflags);
int dbgrft_close_top_file(dbgc *ctx, tloc *t);

}  // extern "C"

#endif
