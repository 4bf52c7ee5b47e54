// Data manager of the relation store: the record image that a caller's row
// becomes on a data page (NULLs and surrogates, byte-reversed integers,
// date markers, timestamps in array form, BFILE values in their stored
// text form, trailing NULLs not stored), the copy of a stored row back into
// the defined buffers, and the insert path that picks and closes pages.
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRMDM_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRMDM_H

#include <cstddef>
#include <cstdint>

#include "diag/repository/engine/dbgrmmd.h"
#include "platform/kdb/kdb.h"

extern "C" {

struct dbgc;
struct dbgrmblpd;
struct dbgrmbldpl;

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
};
enum {
  DBGRMDM_ERR_NULLARG = 48200,
  DBGRMDM_ERR_RECSIZE = 48205,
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
// A null field's value in its caller buffer: the field's surrogate where it
// has one, else the type's null fill.
void dbgrmqm_put_null(dbgc *ctx, const dbgrmmdfd *fd, uint8_t *out);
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

// Update and delete of the current row (the row the last fetch returned):
// 1, or 0 with the error kept. Both refuse a handle not open for writing
// (48255 for a relation without a file, else 48211).
enum { DBGRMDM_OP_DELETE = 1, DBGRMDM_OP_UPDATE = 2 };
enum {
  DBGRMDM_ERR_WRITEMODE = 48211,
  DBGRMDM_ERR_NOFETCH = 48226,
  DBGRMDM_ERR_ATEND = 48245,
};
int dbgrmdmur_update_record(dbgc *ctx, dbgrmmdrh *rh);
int dbgrmdmdr_delete_record(dbgc *ctx, dbgrmmdrh *rh, int32_t remove_files);
// The common part; pd gets the changed page, head the row as read.
void dbgrmdmdo_do_op(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd, int32_t op, int32_t remove_files, kdrhd *head);
// 1 when a field of a key in use differs between the two rows.
int dbgrmdmuck_update_changes_key(const dbgrmmdrh *rh, const kdrhd *oldh, const kdrhd *newh,
                                  const uint8_t *const *oldv, const uint8_t *const *newv, const uint16_t *newl,
                                  const uint16_t *oldl, const uint8_t *oldnulls, const uint8_t *newnulls);
// Moves an updated row that no longer fits its page; the old slot keeps a
// head-only row pointing at the new place.
void dbgrmdmmr_move_record(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd, int32_t slot, kdrhd *head,
                           const uint8_t *const *vals, const uint16_t *lens, const uint8_t *nulls, uint32_t size);
// Shortens a widened bound (img, *len) against the bound it replaces; dir
// -1 lower, +1 upper. 1 when the result is no longer than prev, else 0.
int dbgrmdmar_adjust_range(int32_t key_cols, const uint8_t *prev, uint8_t *img, uint32_t *len, int32_t dir);
// Gives every range entry of a data page the widest range.
void dbgrmdmpk_purge_key(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *dp, const dbgrmbldpl *links);
// Removes the files of a row's non-NULL BFILE fields. Only a regular file
// whose real path lies inside the repository home goes; a refusal is
// traced and the row's delete goes on.
void dbgrmdmrf_remove_files(dbgc *ctx, dbgrmmdrh *rh, const uint8_t *const *vals, const uint16_t *lens,
                            const uint8_t *nulls, uint32_t cc);
// A row's key image for key slot (length out); img holds DBGRMBL_IMG bytes.
uint32_t dbgrmdmki_key_image(const dbgrmmdrh *rh, int32_t key, const uint8_t *const *vals, const uint16_t *lens,
                             const uint8_t *nulls, uint32_t cc, uint8_t *img);

}  // extern "C"

#endif
