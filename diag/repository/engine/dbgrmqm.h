// Queries on an open relation handle: describing its fields and keys,
// resolving field names (also among joined relations) and pseudo-fields,
// the WHERE, internal and HAVING predicates with their binds, the fetch
// over data pages (its scan state is in dbgrmqmss.h), the key choice that
// lets a key scan skip pages whose key ranges cannot match, ordering and
// grouping, projection functions, query reset and fetch services, the
// pre-cache of key ranges and the purges.
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRMQM_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRMQM_H

#include <cstdint>

#include "kernel/kgapi.h"
#include "diag/repository/engine/dbgrmdm.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "diag/repository/engine/dbgrme.h"

extern "C" {

struct dbgc;
struct kghds;
struct dbgrmefunc;
struct dbgrmblpd;
struct dbgrmflfr;
struct dbgrmqmss;   // the scan state, engine-own (dbgrmqmss.h)

enum {
  DBGRMQM_ERR_NULLARG = 48200,
  DBGRMQM_ERR_RAWFIELD = 48203,
  DBGRMQM_ERR_PROJMAX = 48206,
  DBGRMQM_ERR_FIELD = 48207,
  DBGRMQM_ERR_NOTOPEN = 48212,
  DBGRMQM_ERR_MODE = 48213,
  DBGRMQM_ERR_NOKEY = 48219,
  DBGRMQM_ERR_STARTED = 48222,
  DBGRMQM_ERR_INTR = 48223,
  DBGRMQM_ERR_KEYPAGE = 48224,
  DBGRMQM_ERR_NOFETCH = 48226,
  DBGRMQM_ERR_BUFFERS = 48228,
  DBGRMQM_ERR_MAGIC = 48229,
  DBGRMQM_ERR_CONVERT = 48230,
  DBGRMQM_ERR_PURGESTARTED = 48244,
  DBGRMQM_ERR_ATEND = 48245,
  DBGRMQM_ERR_NOFILE = 48246,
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
// ROWOUT: a row went out under the current ROWNUM; the next fetch numbers
// its row one higher, so the caller reads the number of the row it holds.
enum : uint32_t {
  DBGRMQM_PF_NEXTVAL = 0x2,
  DBGRMQM_PF_CURRVAL = 0x4,
  DBGRMQM_PF_TAKEN = 0x8,
  DBGRMQM_PF_HADNEXT = 0x10,
  DBGRMQM_PF_ROWOUT = 0x20
};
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
  DBGRMQM_SF_SVC512 = 0x400,        // set by fetch service 512; shown by the dump only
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
  DBGRMQM_KF_CACHE = 0x20,          // the key pages come from the pre-cache
};
// Fetch result flags.
enum : uint32_t { DBGRMQM_EOD = 0x1, DBGRMQM_ROW = 0x2, DBGRMQM_LIMITED = 0x4 };
enum { DBGRMQM_EXT_COLS = 5 };
// Data pages a key scan's start reads ahead of the walk at most, and the
// pages a nested loop's joined scan keeps of one lookup for the next.
enum { DBGRMQM_KI_PAGES = 8, DBGRMQM_LC_PAGES = 8 };


// Describing (1 or 0 with the error kept).
typedef int (*dbgrmmddfcb)(dbgc *ctx, void *cbctx, const char *name, int16_t pos, uint32_t type, int16_t maxlen,
                           int32_t nullable, const void *surrogate, int16_t surrogate_len);
int dbgrmmddf_describe_fields(dbgc *ctx, dbgrmmdrh *rh, dbgrmmddfcb cb, void *cbctx);
int dbgrmmddk_describe_keys(dbgc *ctx, dbgrmmdrh *rh, int16_t slot, char *name, int16_t *count,
                            uint16_t *positions);
int dbgrmmddv_describe_vfield(dbgc *ctx, dbgrmmdrh *rh, const char *text, int16_t index,
                              const dbgrmmdrfl **desc, void **value, uint16_t *len);
// The result type and length of a function text, without a handle: the
// field-type callback answers for the field names of the text, the
// resolver for application functions (the analysis calls none of them, so
// their context is not used). 1, or 0 with the error kept.
struct dbgrmmdrfr {
  uint32_t type;
  uint16_t len;
};
int dbgrmmdrfd_resolve_function_definition(dbgc *ctx, const char *text, dbgrmeftcb ftcb, void *ftctx,
                                           dbgrmmdrfr *res, dbgrmeresolver appcb, void *appctx);
// The handle's SYSDATE and SYSTIMESTAMP, taken once per handle.
void dbgrmqmsd_sysdate(dbgc *ctx, dbgrmmdrh *rh);
void dbgrmqmst_systime(dbgc *ctx, dbgrmmdrh *rh);

// Predicates and binds (1 or 0 with the error kept).
int dbgrmqmp_predicate_full(dbgc *ctx, dbgrmmdrh *rh, const char *text, int32_t canned, uint32_t slot);
int dbgrmqmp_predicate(dbgc *ctx, dbgrmmdrh *rh, const char *text, int32_t canned);
int dbgrmqmip_int_predicate(dbgc *ctx, dbgrmmdrh *rh, const char *text, int32_t canned);
int dbgrmqmb_bind_full(dbgc *ctx, dbgrmmdrh *rh, void *value, uint32_t type, int16_t len, int16_t num,
                       uint32_t slot);
int dbgrmqmb_bind(dbgc *ctx, dbgrmmdrh *rh, void *value, uint32_t type, int16_t len, int16_t num);
int dbgrmqmib_int_bind(dbgc *ctx, dbgrmmdrh *rh, void *value, uint32_t type, int16_t len, int16_t num);
// HAVING of a grouped query: compiled, then its aggregate calls read the
// values that grouping computes for the handle's first projection function.
int dbgrmqmhp_having_by(dbgc *ctx, dbgrmmdrh *rh, const char *text, int32_t canned);
int dbgrmqmhb_having_bind(dbgc *ctx, dbgrmmdrh *rh, void *value, uint32_t type, int16_t len, int16_t num);
void dbgrmqmhr_having_remap(dbgc *ctx, dbgrmefunc *fn, void *rh, int *found, void **data, int16_t **lenp,
                            uint32_t *type, int16_t *fno);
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
// The scan's next data page (pd->page) into pd, from a run read ahead
// where the scan reads runs, else as dbgrmqmgp_get_page reads it.
void dbgrmqm_scan_page(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd);
// A key page of the scan's key walk (pd->page, kind key) into pd: from a
// run of the following pages where the handle reads runs, else by alone,
// which also reads each page a run cannot give as a read now would.
void dbgrmqm_key_page(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd, void (*alone)(dbgc *, dbgrmmdrh *, dbgrmblpd *));
// The walk came to a key page whose next is next: a copy of that page is
// kept when the data pages' run holds it now, which the walk may have
// moved past by the time it gets there.
void dbgrmqm_key_ahead(dbgc *ctx, dbgrmmdrh *rh, uint32_t next);
void dbgrmqmn_next(dbgc *ctx, dbgrmmdrh *rh);
// A row goes out: the next fetch numbers its row one higher.
void dbgrmqm_row_out(dbgrmmdrh *rh);
void dbgrmqm_number_next(dbgrmmdrh *rh);
void dbgrmqmci_check_interrupt(dbgc *ctx, dbgrmmdrh *rh);
// The level of the relation's row-trace event (its flags, DBGRMQM_TR_*):
// the relation's name hash first, then all relations; 0 when off.
uint32_t dbgrmqmte_trace_enabled(dbgc *ctx, const dbgrmmdrh *rh);
// Pages were put back under the handle: its scan reads the space map again
// and takes the restored last data page as its key scan's last page.
void dbgrmqm_map_restored(dbgc *ctx, dbgrmmdrh *rh);

// Key choice and key scans.
void dbgrmqmqpk_query_pick_key(dbgc *ctx, dbgrmmdrh *rh, void *conds);
// Collects the predicates' key-usable comparisons and picks the key.
void dbgrmqm_choose_key(dbgc *ctx, dbgrmmdrh *rh);
// After the key choice: the scan's kf_* plan, or none.
void dbgrmqm_key_filter_plan(dbgc *ctx, dbgrmmdrh *rh);
// Slots of a table of a page's row directory (0 for a damaged page).
uint32_t dbgrmqm_slot_count(const uint8_t *page, int32_t table);
// The same with the data header's offset known (what kdbdhoff answered).
uint32_t dbgrmqm_slots_at(const uint8_t *page, uint32_t dhoff, int32_t table);
uint32_t dbgrmqmsk_scan_key(dbgc *ctx, dbgrmmdrh *rh, uint32_t *page, int32_t *inside);
// Range entries of a key page: their count (slot 0 is the meta row), one
// entry's images and data page (0 for a slot without an entry), and the
// key-image order.
uint32_t dbgrmqm_key_entries(const uint8_t *page);
int dbgrmqm_key_entry(const uint8_t *page, uint32_t slot, const uint8_t **lo, uint16_t *lolen, const uint8_t **hi,
                      uint16_t *hilen, uint32_t *data_page);
int32_t dbgrmqm_key_cmp(const uint8_t *a, const uint8_t *b);
// The entries of slots from..to-1 of a key page, each to fn (slot, images
// with their lengths, data page), the page checked once for all of them;
// the number given.
typedef void (*dbgrmqm_entry_fn)(void *arg, uint32_t slot, const uint8_t *lo, uint16_t lolen, const uint8_t *hi,
                                 uint16_t hilen, uint32_t data_page);
uint32_t dbgrmqm_key_each_cb(const uint8_t *page, uint32_t from, uint32_t to, dbgrmqm_entry_fn fn, void *arg);
// Loads a stored row into the defined buffers and tests it against the
// WHERE and internal predicates.
bool dbgrmqm_row_passes(dbgc *ctx, dbgrmmdrh *rh, const kdrhd *head, const uint8_t *const *cols,
                        const uint16_t *lens, const uint8_t *nulls);

// ---- Ordering and grouping ----
// Order-by state flags.
// WHOLE: the grouping of every row that aggregates without a GROUP BY
// ask for, which answers one row even when no row qualifies; EMPTYOUT:
// that row of no rows was delivered.
enum : uint16_t {
  DBGRMQMO_GROUP = 0x1, DBGRMQMO_DIRSET = 0x2, DBGRMQMO_NOFIELDS = 0x4, DBGRMQMO_WHOLE = 0x8, DBGRMQMO_EMPTYOUT = 0x10
};
enum : uint32_t {
  DBGRMQMO_PAGE = 65464,            // record page of the row sub-heap
  DBGRMQMO_SEG = 16366,             // record pointers per segment
  DBGRMQMO_RECHDR = 7,              // newness byte, page u32, slot u16
};
// Order-by state ("order by state"), hung on the scan state (ob). The
// record pointer array holds the 8-byte addresses of the sort records;
// bufsz, bytes_written and maxrec are shown by the dump and not kept.
struct dbgrmqmob {
  kghds *sub;                       // "row buffer sub-heap", "dbgrmqmo sub_heap"
  uint32_t freebytes;               // of the current record page
  kghssg recs;                      // "dbgrmqmo segment record"
  uint8_t *wpos;
  uint32_t bufsz;
  uint32_t bytes_written;
  uint32_t reccnt;
  uint32_t recpos;
  uint32_t maxrec;
  int16_t fields[DBGRM_MAX_FIELDS]; // column numbers, most significant first
  uint16_t field_cnt;
  int32_t direction;                // 1 ascending, -1 descending
  uint32_t sort_done;
  uint16_t flags;                   // DBGRMQMO_*
};
// Sort record: newness byte, page (u32), slot (u16), where each sort field
// lies in the row (offset or 0xFFFF for NULL, length; u16 each), then the
// stored row.
typedef int (*dbgrmqmscb)(void *cbctx, const void *a, const void *b);

// ORDER BY and GROUP BY set-up (1, or 0 with the error kept; the scan has
// no ordering after a failure). mode: 1 ORDER BY, 2 GROUP BY.
int dbgrmqmo_order_by(dbgc *ctx, dbgrmmdrh *rh, const char *const *names, uint16_t count, int32_t direction,
                      uint32_t unused1, uint32_t unused2);
int dbgrmqmg_group_by(dbgc *ctx, dbgrmmdrh *rh, const char *const *names, uint16_t count, int32_t direction,
                      uint32_t unused1, uint32_t unused2);
int dbgrmqmoi_order_by(dbgc *ctx, dbgrmmdrh *rh, const char *const *names, uint16_t count, int32_t direction,
                       uint32_t unused1, uint32_t unused2, int32_t mode);
// Destroys the scan's order-by state; nothing when there is none.
void dbgrmqmro_remove_orderby(dbgc *ctx, dbgrmmdrh *rh);
// Empties the state for another execution (fields, direction, flags kept).
void dbgrmqmoe_empty_orderby(dbgc *ctx, dbgrmqmob *ob);
int dbgrmqmpr_put_rec(dbgc *ctx, dbgrmmdrh *rh, dbgrmqmob *ob, const uint8_t *image, uint32_t len, uint32_t page,
                      uint16_t slot, const int32_t *newer);
// Delivers the next sorted record into the handle's buffers (grouping
// collapses equal records; a join's driving relation gets the
// equal-to-previous flag). *eod 1 at the end.
void dbgrmqmgr_get_rec(dbgc *ctx, dbgrmqmob *ob, dbgrmmdrh *rh, uint32_t *eod, int32_t *newer);
// In-place heap sort of n pointer items (item size 8 on this host).
void dbgrmqms_sort(dbgc *ctx, kghssg *arr, uint32_t n, uint32_t itemsz, dbgrmqmscb cmp, void *cbctx);
// Compares two sort records (addresses of two array items) on the state's
// field list and direction; NULLs last ascending, first descending.
int dbgrmqmsc_sort_callback(void *ob, const void *a, const void *b);

// ---- Projection functions ----
// Field projection record ("field projection"); vfield is a "vfield"
// descriptor in the layout of a pseudo-field row (index 0x7FFF).
struct dbgrmqmfp {
  uint32_t reserved;
  char *text;                       // "func"
  dbgrmefunc *node;                 // compiled call, in the function state's sub-heap
  dbgrmmdrfl *vfield;
  int16_t *lenp;                    // the caller's length slot
};
enum { DBGRMQM_PROJ_MAX = DBGRM_MAX_FIELDS };
// Evaluation modes.
enum : uint16_t { DBGRMQM_PE_GROUP = 0, DBGRMQM_PE_ROW = 1, DBGRMQM_PE_ACC = 2, DBGRMQM_PE_FIRST = 4 };
// Compiles a record's text into the handle's function state; signals. A
// failure drops the state and every projection record of the handle.
void dbgrmqmpf_parse_function(dbgc *ctx, dbgrmmdrh *rh, dbgrmqmfp *fp);
// Evaluates every projection of the handle in one mode; signals.
void dbgrmqmpe_projection_eval(dbgc *ctx, dbgrmmdrh *rh, uint16_t mode);
// Defines one projection function (48228 (2) without buffers, 48206 (4,
// 71, 70) past the 70th); 1, or 0 with the error kept.
int dbgrmmddpf_define_projection_function(dbgc *ctx, dbgrmmdrh *rh, const dbgrmmdrfl **desc, const char *text,
                                          void **value, int16_t *lenp);
// Deletes the handle's function state (the scan's close) and, with
// free_records, its projection records too (the handle's free); signals.
void dbgrmqmpd_projection_delete(dbgc *ctx, dbgrmmdrh *rh, int32_t free_records);

// ---- Reset, fetch services, row tracing ----
// Fetch service codes.
enum : uint16_t {
  DBGRMQM_FS_LASTRECNO = 1,
  DBGRMQM_FS_FIRSTRECNO = 2,
  DBGRMQM_FS_TAIL = 4,
  DBGRMQM_FS_ISTAIL = 8,
  DBGRMQM_FS_INTERRUPT = 16,
  DBGRMQM_FS_PRECACHE = 32,
  DBGRMQM_FS_SKIPERR = 256,
  DBGRMQM_FS_FLAG512 = 512,
  DBGRMQM_FS_CBSTATE = 1024,
  DBGRMQM_FS_RAWSCAN = 2048,
  DBGRMQM_FS_WAIT = 4096,
  DBGRMQM_FS_APPFN = 8192,  // arg: a const dbgrmeresolver *; value: its context
};
// Row trace flags (the handle's rowtrace word).
enum : uint32_t { DBGRMQM_TR_HEAD = 0x1, DBGRMQM_TR_MATCHED = 0x2, DBGRMQM_TR_VALUES = 0x4, DBGRMQM_TR_PRED = 0x8 };
enum : uint32_t { DBGRMQM_EVT_ROWTRACE = 18219014 };
int dbgrmqmrq_reset_query_full(dbgc *ctx, dbgrmmdrh *rh, int32_t full);
// 48200 (2) for a null handle, 48229 for a wrong word; otherwise 1, or 0
// after a signalled interrupt.
int dbgrmqmfs_fetch_services(dbgc *ctx, dbgrmmdrh *rh, uint16_t code, void *arg, uintptr_t value);
void dbgrmqmtr_trace_rec(dbgc *ctx, dbgrmmdrh *rh, const uint8_t *row, const uint8_t *const *cols,
                         const uint16_t *lens, const uint8_t *nulls, int32_t matched);

// ---- Pre-cache and purges ----
// Pre-cache item: key page and the aggregate range of its entries; the
// two images follow the item.
struct dbgrmqmpci {
  uint8_t *min;
  uint16_t minlen;
  uint8_t *max;
  uint16_t maxlen;
  uint32_t key_page;
  dbgrmqmpci *next;
};
void dbgrmqmpc_pre_cache(dbgc *ctx, dbgrmmdrh *rh);
// Next key page of the pre-cache whose range meets the query; 0 at the end.
uint32_t dbgrmqmsc_scan_cache(dbgc *ctx, dbgrmmdrh *rh, uint32_t *key_page);
void dbgrmqmpcf_free_cache(dbgc *ctx, dbgrmqmss *ss);
void dbgrmqmpp_purge_page(dbgc *ctx, dbgrmmdrh *rh, dbgrmqmss *ss, dbgrmflfr *fref, uint32_t page, int32_t strict,
                          int32_t check_rows);
// 1 when the page was dealt with (row by row through the predicate), 0 when
// every row on it may be dropped at once.
int dbgrmqmcsd_check_slow_delete(dbgc *ctx, dbgrmmdrh *rh, dbgrmqmss *ss, uint32_t page, int32_t check_rows);
int dbgrmqmpfr_purge_for_retention(dbgc *ctx, dbgrmmdrh *rh);

}  // extern "C"

// dbgrmqm_key_each_cb with a callable.
template <class F>
uint32_t dbgrmqm_key_each(const uint8_t *page, uint32_t from, uint32_t to, F &&fn) {
  return dbgrmqm_key_each_cb(page, from, to, [](void *arg, uint32_t s, const uint8_t *lo, uint16_t ll,
                                                const uint8_t *hi, uint16_t hl, uint32_t dp) {
    (*static_cast<F *>(arg))(s, lo, ll, hi, hl, dp);
  }, &fn);
}

#endif
