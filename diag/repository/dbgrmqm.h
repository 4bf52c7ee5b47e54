// Queries on an open relation handle: describing its fields and keys,
// resolving field names (also among joined relations) and pseudo-fields,
// the WHERE, internal and HAVING predicates with their binds, the scan
// state and the fetch over data pages, and the key choice that lets a key
// scan skip pages whose key ranges cannot match.
#ifndef QUILL_DIAG_REPOSITORY_DBGRMQM_H
#define QUILL_DIAG_REPOSITORY_DBGRMQM_H

#include <cstdint>

#include "diag/repository/dbgrmbl.h"
#include "diag/repository/dbgrmmdh.h"
#include "diag/repository/dbgrmsm.h"

extern "C" {

struct dbgc;

enum {
  DBGRMQM_ERR_FIELD = 48207,
  DBGRMQM_ERR_NOTOPEN = 48212,
  DBGRMQM_ERR_MODE = 48213,
  DBGRMQM_ERR_NOKEY = 48219,
  DBGRMQM_ERR_STARTED = 48222,
  DBGRMQM_ERR_INTR = 48223,
  DBGRMQM_ERR_KEYPAGE = 48224,
  DBGRMQM_ERR_BUFFERS = 48228,
  DBGRMQM_ERR_CONVERT = 48230,
  DBGRMQM_ERR_HAVING = 48256,
  DBGRMQM_ERR_KEYUNUSABLE = 48258,
  DBGRMQM_ERR_SEQPRED = 48262,
  DBGRMQM_ERR_CURRVAL = 48263,
  DBGRMQM_ERR_AMBIGUOUS = 48291,
};
// Predicate slots.
enum : uint32_t { DBGRMQM_WHERE = 1, DBGRMQM_INTERNAL = 2, DBGRMQM_HAVING = 4 };
// Pseudo-field flags of the handle.
// TAKEN: this fetch took its sequence value; HADNEXT: a NEXTVAL was taken on
// the handle, which CURRVAL needs.
enum : uint32_t { DBGRMQM_PF_NEXTVAL = 0x2, DBGRMQM_PF_CURRVAL = 0x4, DBGRMQM_PF_TAKEN = 0x8, DBGRMQM_PF_HADNEXT = 0x10 };
// Scan flags.
enum : uint16_t {
  DBGRMQM_SF_FULL = 0x1,
  DBGRMQM_SF_KEY = 0x2,
  DBGRMQM_SF_START = 0x4,
  DBGRMQM_SF_END = 0x8,
  DBGRMQM_SF_PAGE = 0x10,
  DBGRMQM_SF_COLLECTED = 0x20,
  DBGRMQM_SF_ONEPAGE = 0x40,
  DBGRMQM_SF_KEEPKEY = 0x80,
  DBGRMQM_SF_SKIPERR = 0x100,
  DBGRMQM_SF_JOINED = 0x200,
  DBGRMQM_SF_LIMITED = 0x800,
  DBGRMQM_SF_RAW = 0x1000,
  DBGRMQM_SF_ROWNUM = 0x2000,
};
// Key-scan flags.
enum : uint16_t {
  DBGRMQM_KF_LOADED = 0x1,
  DBGRMQM_KF_RESTART = 0x2,
  DBGRMQM_KF_ADVANCE = 0x4,
  DBGRMQM_KF_HWM = 0x8,
  DBGRMQM_KF_INVERTED = 0x10,
};
// Fetch result flags.
enum : uint32_t { DBGRMQM_EOD = 0x1, DBGRMQM_ROW = 0x2, DBGRMQM_LIMITED = 0x4 };
enum { DBGRMQM_EXT_COLS = 5 };

// The scan state ("scan state"); both page buffers lie 512-byte aligned
// inside it, so a fetch allocates nothing per page.
struct dbgrmqmss {
  dbgrmsmsd sd;
  dbgrmblpd dp_desc;
  uint8_t dp_raw[DBGRM_PAGE_SIZE + DBGRM_PAGE_ALIGN];   // dp_desc.buf points inside
  uint32_t curblk_scan;
  int16_t cursno_scan;
  uint32_t ridblk_scan;
  int16_t ridsno_scan;
  int16_t key_idx;
  uint8_t start_key[DBGRM_KEY_IMAGE_MAX];
  uint8_t stop_key[DBGRM_KEY_IMAGE_MAX];
  dbgrmblpd kp_desc;
  uint8_t kp_raw[DBGRM_PAGE_SIZE + DBGRM_PAGE_ALIGN];   // kp_desc.buf points inside
  uint32_t curr_kp;
  int16_t curr_sno;
  dbgrmblkpl kp_meta;
  uint32_t dp_dba;
  uint32_t hwm_dba;
  uint16_t flags_kp;
  void *ob;
  uint16_t flags;
  void *ext_start[DBGRMQM_EXT_COLS];
  int16_t ext_start_len[DBGRMQM_EXT_COLS];
  uint32_t ext_start_type[DBGRMQM_EXT_COLS];
  void *ext_stop[DBGRMQM_EXT_COLS];
  int16_t ext_stop_len[DBGRMQM_EXT_COLS];
  uint32_t ext_stop_type[DBGRMQM_EXT_COLS];
  uint16_t inlist_cnt;
  uint8_t **inlist_start;
  uint8_t **inlist_stop;
  uint32_t examined_cnt;
  uint32_t fetched_cnt;
  void *precache;
  void *precache_cur;
  void (*errrow_cb)(dbgc *ctx, void *cbctx);
  void *errrow_ctx;
  uint32_t raw_limit;
  uint32_t raw_next;
  // Row limit set by a ROWNUM condition.
  uint32_t row_limit;
  uint32_t row_limited;
  // Data pages read by this scan (for callers that measure a key's gain).
  uint32_t pages_read;
};

// Describing (1 or 0 with the error kept).
typedef int (*dbgrmmddfcb)(dbgc *ctx, void *cbctx, const char *name, int16_t pos, uint32_t type, int16_t maxlen,
                           int32_t nullable, const void *surrogate, int16_t surrogate_len);
int dbgrmmddf_describe_fields(dbgc *ctx, dbgrmmdrh *rh, dbgrmmddfcb cb, void *cbctx);
int dbgrmmddk_describe_keys(dbgc *ctx, dbgrmmdrh *rh, int16_t slot, char *name, int16_t *count,
                            uint16_t *positions);
int dbgrmmddv_describe_vfield(dbgc *ctx, dbgrmmdrh *rh, const char *text, int16_t index,
                              const dbgrmmdrfl **desc, void **value, uint16_t *len);
// The handle's SYSDATE and SYSTIMESTAMP, taken once per handle.
void dbgrmqmsd_sysdate(dbgc *ctx, dbgrmmdrh *rh);
void dbgrmqmst_systime(dbgc *ctx, dbgrmmdrh *rh);
// Find field over the handle and, when an owner is asked for, its related
// handles (48291 when two of them hold the name).
void dbgrmqmff_find_field(dbgc *ctx, const char *text, dbgrmmdrh *rh, int16_t *pos, dbgrmmdrh **owner);

// Predicates and binds (1 or 0 with the error kept).
int dbgrmqmp_predicate_full(dbgc *ctx, dbgrmmdrh *rh, const char *text, int32_t canned, uint32_t slot);
int dbgrmqmp_predicate(dbgc *ctx, dbgrmmdrh *rh, const char *text, int32_t canned);
int dbgrmqmip_int_predicate(dbgc *ctx, dbgrmmdrh *rh, const char *text, int32_t canned);
int dbgrmqmb_bind_full(dbgc *ctx, dbgrmmdrh *rh, void *value, uint32_t type, int16_t len, int16_t num,
                       uint32_t slot);
int dbgrmqmb_bind(dbgc *ctx, dbgrmmdrh *rh, void *value, uint32_t type, int16_t len, int16_t num);
int dbgrmqmib_int_bind(dbgc *ctx, dbgrmmdrh *rh, void *value, uint32_t type, int16_t len, int16_t num);
// Field resolver context.
struct dbgrmqmfrc {
  uint32_t stored;
  dbgrmmdrh *rh;
  void *mapval;
  void *mapper;
  uint32_t moved;
};
int16_t dbgrmqmpff_predicate_find_field(dbgc *ctx, const char *name, void *frc, void **value, int16_t **lenp,
                                        int16_t *width, uint32_t *type, uint32_t *flags, int16_t *tag);
uint32_t dbgrmqmgt_get_typ(const dbgrmmdfd *fd, uint32_t stored);
uint32_t dbgrmqmst_set_typ(const dbgrmmdfd *fd);
extern const char dbgrmqm_t_0[2] __asm__("dbgrmqm_t.0");
extern const char dbgrmqm_f_0[2] __asm__("dbgrmqm_f.0");

// Scan and fetch.
void dbgrmqmis_init_scan(dbgc *ctx, dbgrmmdrh *rh);
void dbgrmqmcs_close_scan(dbgc *ctx, dbgrmmdrh *rh, int32_t keep_cb);
int dbgrmqmf_fetch(dbgc *ctx, dbgrmmdrh *rh, uint32_t *result, int32_t *newer);
void dbgrmqmf_fetch_real(dbgc *ctx, dbgrmmdrh *rh, uint32_t *result, int32_t *newer);
void dbgrmqmfs_fetch_setup(dbgc *ctx, dbgrmmdrh *rh);
void dbgrmqmif_internal_fetch(dbgc *ctx, dbgrmmdrh *rh, uint32_t *eod, int32_t *newer);
uint32_t dbgrmqmnp_next_page(dbgc *ctx, dbgrmmdrh *rh, uint32_t *page, int32_t *inside);
void dbgrmqmgp_get_page(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd);
void dbgrmqmn_next(dbgc *ctx, dbgrmmdrh *rh);
void dbgrmqmci_check_interrupt(dbgc *ctx, dbgrmmdrh *rh);

// Key choice and key scans.
void dbgrmqmqpk_query_pick_key(dbgc *ctx, dbgrmmdrh *rh, void *conds);
// Collects the predicates' key-usable comparisons and picks the key.
void dbgrmqm_choose_key(dbgc *ctx, dbgrmmdrh *rh);
// Slots of a table of a page's row directory (0 for a damaged page).
uint32_t dbgrmqm_slot_count(const uint8_t *page, int32_t table);
uint32_t dbgrmqmsk_scan_key(dbgc *ctx, dbgrmmdrh *rh, uint32_t *page, int32_t *inside);

}  // extern "C"

#endif
