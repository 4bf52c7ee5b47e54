// Page access of the relation store: checked reads (kind, version, own
// page number, checksum with three reads, the corrupt mark written back),
// writes with the relation stamp and a fresh checksum, and the memory
// callbacks handed to the data-block routines.
#ifndef QUILL_DIAG_REPOSITORY_DBGRMBL_H
#define QUILL_DIAG_REPOSITORY_DBGRMBL_H

#include <cstddef>
#include <cstdint>

#include "diag/repository/dbgrmf.h"
#include "diag/repository/dbgrmfl.h"

extern "C" {

enum : uint8_t {
  DBGRMBL_UNUSABLE = 0x1,     // corrupt mark set, or a wrong page number
  DBGRMBL_TOLERATE = 0x2,     // a wrong page number only flags the page
};
enum { DBGRMBL_READS = 3 };

// The page descriptor.
struct dbgrmblpd {
  uint8_t *buf;               // 4096 bytes, 512-byte aligned
  uint32_t page;
  uint8_t kind;               // expected before a read; the page's typ after
  uint8_t flags;              // DBGRMBL_*
};

uint8_t dbgrmblgp_get_page(dbgc *ctx, dbgrmflfr *fref, dbgrmblpd *pd);
void dbgrmblgmp_get_many_pages(dbgc *ctx, dbgrmflfr *fref, dbgrmblpd *pds, uint32_t count);
void dbgrmblcv_check_version(dbgc *ctx, const uint8_t *page);
uint32_t dbgrmblcs_check_sum(const uint8_t *body, uint32_t length);
void dbgrmblwp_write_page(dbgc *ctx, dbgrmflfr *fref, dbgrmblpd *pd);
void dbgrmblcp_corrupt_page(dbgc *ctx, dbgrmflfr *fref, dbgrmblpd *pd, int32_t mode);
void *dbgrmblam_alloc_mem(void *cbctx, size_t size);
void dbgrmblfm_free_mem(void *cbctx, void *mem);

}  // extern "C"

#endif
