// Data manager of the relation store: the record image that a caller's row
// becomes on a data page (NULLs and surrogates, byte-reversed integers,
// date markers, timestamps in array form, BFILE values in their stored
// text form, trailing NULLs not stored), the copy of a stored row back into
// the defined buffers, and the insert path that picks and closes pages.
#ifndef QUILL_DIAG_REPOSITORY_DBGRMDM_H
#define QUILL_DIAG_REPOSITORY_DBGRMDM_H

#include <cstddef>
#include <cstdint>

#include "diag/repository/dbgrmbl.h"
#include "diag/repository/dbgrmmd.h"
#include "platform/kdb/kdb.h"

extern "C" {

struct dbgc;

enum : uint16_t {
  DBGRMDM_LEN_UNCHECKED = 32764,   // lengths from here on are markers
  DBGRMDM_LEN_SYSDATE = 32765,     // JDAT: the current date
  DBGRMDM_LEN_SYSTIME = 32766,     // JTIM: the current timestamp
};
enum {
  DBGRMDM_ROW_NEW = DBGRM_RH_RECORD,   // 0x6C
  DBGRMDM_ROW_HEAD = 4,
  DBGRMDM_ROW_MIN = 10,
  DBGRMDM_TIM_ARRAY = 13,              // "temp buf" of a JTIM value
  DBGRMDM_BFILE_BUF = 527,             // "temp buf" of a BFILE value
  DBGRMDM_NULL_BYTES = (DBGRM_MAX_FIELDS + 7) / 8,
  DBGRMDM_TRACE_EVENT = 18219009,
  DBGRMDM_PUSH_ATTR = 0x1060019,       // "hms relation handle"
};
enum {
  DBGRMDM_ERR_NULLARG = 48200,
  DBGRMDM_ERR_RECSIZE = 48205,
  DBGRMDM_ERR_NOTOPEN_MODE = 48211,
  DBGRMDM_ERR_NOTOPEN = 48212,
  DBGRMDM_ERR_MODE = 48213,
  DBGRMDM_ERR_LENGTH = 48216,
  DBGRMDM_ERR_MAGIC = 48229,
  DBGRMDM_ERR_NOTNULL = 48240,
  DBGRMDM_ERR_NOFILE = 48246,
  DBGRMDM_ERR_NOFILE_WRITE = 48255,
};

// Builds the record image of a row: head (flag 0x6C, column count), the
// row size (at least 10), and per field the stored value and length and
// the NULL bit (bit i&7 of byte i>>3). scratch holds the byte-reversed
// integers; JTIM and BFILE values go to the handle's "temp buf" slots.
void dbgrmdmmr_marshall_rec(dbgc *ctx, dbgrmmdrh *rh, kdrhd *head, uint32_t *size, void *const *values,
                            const uint8_t **outv, const uint16_t *lens, uint16_t *outl, uint8_t *nulls,
                            uint8_t (*scratch)[8]);
// Copies a stored row (columns, lengths, NULL bitmap of the columns the
// row holds) into the handle's defined buffers.
void dbgrmqmmr_marshall_row(dbgc *ctx, dbgrmmdrh *rh, const kdrhd *head, const uint8_t *const *vals,
                            const uint16_t *lens, const uint8_t *nulls);
// The NULL pattern of a field's type.
void dbgrmqmfb_fill_buf(dbgc *ctx, const dbgrmmdfd *fd, void *buf);
void dbgrmdmwp_write_page(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd);
void dbgrmdmx_xaction(dbgc *ctx, dbgrmmdrh *rh);
void dbgrmdmft_free_temp(dbgc *ctx, dbgrmmdrh *rh);
void dbgrmdmcbi_cleanup_birec(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd);
// Stores a record image on a page of the relation; page_out and slot_out
// (either may be null) answer where. avoid: a page not to use, or 0.
void dbgrmdmii_internal_insert(dbgc *ctx, dbgrmmdrh *rh, const kdrhd *head, uint32_t size,
                               const uint8_t *const *vals, const uint16_t *lens, const uint8_t *nulls,
                               uint32_t *page_out, int32_t *slot_out, uint32_t avoid);
int dbgrmdmir_insert_record(dbgc *ctx, dbgrmmdrh *rh, void *const *values, const uint16_t *lens);

// The largest row (block-layer size) an empty data page holds.
uint32_t dbgrmdm_largest_row(void);
// The widest range of a key: every column the single byte 0x00 below, the
// NULL image 0xFF alone above; both images padded to DBGRMBL_IMG bytes.
void dbgrmdm_widest_range(const dbgrmkd *kd, uint8_t *min, uint8_t *max);

}  // extern "C"

#endif
