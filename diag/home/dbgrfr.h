// File references: a position in a file (seekloc), a persistent reference
// to a file and a position in it (filehdl), and the bfile locator string
// that relation rows store them as: "<logical dir>/<name>[!<home>]#<pos>".
#ifndef QUILL_DIAG_HOME_DBGRFR_H
#define QUILL_DIAG_HOME_DBGRFR_H

#include <cstddef>
#include <cstdint>

#include "diag/home/dbgrf.h"
#include "diag/home/dbgrfs.h"

extern "C" {

struct dbgc;

enum : uint32_t { DBGRF_FH_VALID = 0x5a34b9d9u, DBGRF_FH_NULL = 0xb4a01cf0u };

enum {
  DBGRF_BFILE_LEN = 526,               // a locator string without its terminator
  DBGRF_BFILE_BUF = 527,
  DBGRF_BFILE_DIR_BUF = 445,
  DBGRF_BFILE_NAME_BUF = 69,
};

#define DBGRF_BFILE_NULL "<bfile_null>#0"

// Error numbers of file references.
enum {
  DBGRF_ERR_BFILE = 48107,
  DBGRF_ERR_NONAME = 48129,
  DBGRF_ERR_BADHDL = 48137,
  DBGRF_ERR_SEEKPOS = 48145,
};

// Conversion kinds of the worker.
enum { DBGRF_PBL_BUILD = 0, DBGRF_PBL_PARSE_ALT = 1, DBGRF_PBL_PARSE = 2 };
// Directions of the handle conversion.
enum { DBGRF_CFB_TO_TEXT = 0, DBGRF_CFB_FROM_TEXT = 1 };

struct filehdl {
  fileloc location;
  seekloc position;
  uint32_t magic;
};

int dbgrfis_init_seekloc(dbgc *ctx, seekloc *sl);
int dbgrfss_set_seekloc(dbgc *ctx, seekloc *sl, uint8_t whence, uint64_t offset,
                        int8_t direction);
// The offset of a start-forward seekloc; any other raises 48145.
uint64_t dbgrfsgp_seekloc_get_position(dbgc *ctx, const seekloc *sl);
int dbgrfifh_init_filehdl(dbgc *ctx, filehdl *fh);
int dbgrfcfb_convert_filehdl_bfile(dbgc *ctx, int direction, filehdl *fh, char *text);
int dbgrfcsf_convert_string_fileloc(dbgc *ctx, const char *text, uint32_t extid, fileloc *fl);
int dbgrfbfs_bfile_size(dbgc *ctx, const char *text, int flag, uint32_t *len);
int dbgrfbbs_build_bfile_str(dbgc *ctx, char *dst, const char *path, uint32_t pathlen,
                             const char *alt, uint32_t altlen, const char *pos, uint32_t poslen);
int dbgrfbe_bfile_elements(dbgc *ctx, const char *text, const char **path, uint32_t *pathlen,
                           const char **alt, uint32_t *altlen, const char **pos,
                           uint32_t *poslen);
// Raises on failure.
int sdbgrfpbl_process_bfile_locstr(dbgc *ctx, int kind, char *text, fileloc *fl, seekloc *sl,
                                   uint32_t extid);

}  // extern "C"

#endif
