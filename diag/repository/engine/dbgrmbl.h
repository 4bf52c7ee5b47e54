// Page access of the relation store: checked reads (kind, version, own
// page number, checksum with three reads, the corrupt mark written back),
// writes with the relation stamp and a fresh checksum, and the memory
// callbacks handed to the data-block routines.
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRMBL_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRMBL_H

#include <cstddef>
#include <cstdint>

#include "diag/repository/engine/dbgrmf.h"
#include "diag/repository/engine/dbgrmfl.h"
#include "platform/kdb/kdb.h"

extern "C" {

enum : uint8_t {
  DBGRMBL_UNUSABLE = 0x1,     // corrupt mark set, or a wrong page number
  DBGRMBL_TOLERATE = 0x2,     // a wrong page number only flags the page
  DBGRMBL_HELD = 0x4,         // read from the transaction's held pages
  DBGRMBL_CHECKED = 0x8,      // the body as the buffer holds it passed the block check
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

struct dbgrmmdrh;
struct dbgrmsmsd;

// Pages read and stored through a relation handle. Store keeps the page as
// it was before the change (the block check buffer, made on first use).
void dbgrmblrp_read_page(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd);
// The same for a page already in pd->buf, read by dbgrmflrm_read_pages
// (held: from the transaction's held pages) while nothing this process
// learned since could change how it reads: every check of a read is made,
// and a page that must be read again is read from the file.
void dbgrmblrp_read_page_in(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd, int32_t held);
void dbgrmblsp_store_page(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd);
// A page of a run read earlier, in pd->buf, taken by a reading handle (or
// a writing one whose transaction holds its pages) as dbgrmblrp_read_page
// would give it now: 1 when it passes every check and needs nothing from a
// transaction that may still change it (a writer keeps it cleared of a
// finished stamp, as its read would); 0 when the caller must read it alone
// (which raises or flags what was wrong).
int dbgrmblap_accept_page(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd);
// Pages read together (n from first, at buf) whose stamps name
// transactions neither the handle's nor known to be over: each is asked
// about without a lock or a write (dbgrmxc_probe_finished). The number
// learned finished now; when it is not 0 the caller reads the pages again
// (their state then comes after the knowledge, as a page read alone after
// its check), and a read of one of them needs no second read.
uint32_t dbgrmbl_probe_stamps(dbgc *ctx, dbgrmmdrh *rh, const uint8_t *buf, uint32_t first, uint32_t n);
// The handle's block check buffer (aligned page) and compaction scratch
// page, made on first use; freed at close.
uint8_t *dbgrmbl_check_copy(dbgc *ctx, dbgrmmdrh *rh);
uint8_t *dbgrmbl_scratch(dbgc *ctx, dbgrmmdrh *rh);
void dbgrmblfbr_free_block_resources(dbgc *ctx, dbgrmmdrh *rh);
// For a reading handle about to close: the pages it took stamped by
// transactions known to be over lose those stamps on disk, so that later
// readers, of any process, need not ask about them again. Done only when
// the relation's lock and turn are free at once; raises nothing.
void dbgrmbl_clear_stale(dbgc *ctx, dbgrmmdrh *rh);
// A data page a scan passes over because it cannot be used: a trace
// record and an alert naming relation and page, once per page and open.
void dbgrmbl_note_damaged(dbgc *ctx, dbgrmmdrh *rh, uint32_t page);
// Formats every page of a new relation file after its space maps.
void dbgrmblibl_init_block_layer(dbgc *ctx, dbgrmmdrh *rh);
// Writes pages first..last as free pages; stops early on a full device.
void dbgrmblfbr_format_block_range(dbgc *ctx, dbgrmflfr *fref, uint32_t first, uint32_t last, uint32_t *count);
// An empty page of a kind: header {6, 1, kind, 0, page} and a formatted
// transaction header.
void dbgrmbl_format_page(uint8_t *page, uint32_t no, uint8_t kind);

// Dumps, built with the corruption tools (dbgrmbld.h).
struct dbgrmbldc {          // dump context
  dbgc *ctx;
  int32_t mode;             // 1 the context's print function, 0 the trace writer
};
void dbgrmbldb_dump_block(const uint8_t *page, dbgrmbldc *dc);

// Rows of data and key pages. page is the whole 4096-byte page.
enum { DBGRMBL_TAB_META = 0, DBGRMBL_TAB_RECORDS = 1 };
enum { DBGRMBL_IMG = DBGRM_KEY_IMAGE_MAX };
struct dbgrmbldpl {          // data page links
  int16_t col0;
  uint32_t key_page[DBGRM_MAX_KEYS];
  int16_t key_obj[DBGRM_MAX_KEYS];
};
struct dbgrmblkpl {          // key page links
  int16_t key_obj;
  uint32_t next;
  uint32_t map;
  uint32_t tail;
};

void dbgrmblir_insert_record(dbgc *ctx, dbgrmmdrh *rh, uint8_t *page, int32_t table, uint32_t size,
                             const kdrhd *head, const uint8_t *const *cols, const uint16_t *lens,
                             const uint8_t *nulls, int32_t *slot);
// The same into a page whose body was proven sound (dhoff what kdbdhoff
// answered, or kdb::dhoff_sound for a page a read checked or a transaction
// holds) and that only the row layer changed since: its rows are not walked
// again, and the change is checked for what it could break.
void dbgrmblirs_insert_record_sound(dbgc *ctx, dbgrmmdrh *rh, uint8_t *page, uint32_t dhoff, int32_t table,
                                    uint32_t size, const kdrhd *head, const uint8_t *const *cols,
                                    const uint16_t *lens, const uint8_t *nulls, int32_t *slot);
const uint8_t *dbgrmblrr_read_record(const uint8_t *page, int32_t slot, const uint8_t **cols, uint16_t *lens,
                                     uint8_t *nulls, uint32_t field_cnt);
// The same for a page whose body kdbdhoff already proved sound (dhoff its
// answer, not 0), so a scan checks the page once instead of once per row;
// the row's head goes to head, and cols, lens and nulls are required.
const uint8_t *dbgrmblrrs_read_record_sound(const uint8_t *page, uint32_t dhoff, int32_t slot, kdrhd *head,
                                            const uint8_t **cols, uint16_t *lens, uint8_t *nulls, uint32_t field_cnt);
void dbgrmblur_update_record(dbgc *ctx, dbgrmmdrh *rh, uint8_t *page, int32_t table, int32_t slot,
                             const kdrhd *head, const uint8_t *const *cols, const uint16_t *lens,
                             const uint8_t *nulls, uint32_t newlen, int32_t *nofit);
void dbgrmbldr_delete_record(dbgc *ctx, dbgrmmdrh *rh, uint8_t *page, int32_t table, int32_t slot);
void dbgrmbldar_delete_all_rows(dbgc *ctx, dbgrmmdrh *rh, uint8_t *page);
void dbgrmblurh_update_row_head(dbgc *ctx, dbgrmmdrh *rh, uint8_t *page, int32_t slot, const kdrhd *head,
                                int32_t clear);
void dbgrmblrms_reserve_meta_space(dbgc *ctx, dbgrmmdrh *rh, uint8_t *page, int32_t value);
// The row of a record slot of a page whose body was proven sound (dhoff as
// for dbgrmblrrs_read_record_sound), not decoded; null for a slot without
// a row.
const uint8_t *dbgrmblrra_record_at(const uint8_t *page, uint32_t dhoff, int32_t slot);
int32_t dbgrmblcfs_check_free_space(const dbgrmmdrh *rh, const uint8_t *page, uint32_t size, int32_t reserve,
                                    int32_t key);
int32_t dbgrmblcfss_check_free_space_sound(const dbgrmmdrh *rh, const uint8_t *page, uint32_t dhoff, uint32_t size,
                                           int32_t reserve, int32_t key);
void dbgrmblcb_check_block(dbgc *ctx, const uint8_t *before, const uint8_t *after, uint64_t a, uint64_t b);
// The whole body check of a data or key page before it reaches the disk:
// a failure dumps it and raises dbgrmblcb_check_block_1 (code, page, 0).
void dbgrmblcw_check_written(dbgc *ctx, const uint8_t *page);
void dbgrmblcbi_create_bi(dbgc *ctx, dbgrmmdrh *rh, uint8_t *page, int32_t slot);
void dbgrmblrbi_restore_bi(dbgc *ctx, uint8_t *page, dbgrmmdrh *rh);

void dbgrmbldprmd_dp_rmd(const dbgrmmdrh *rh, const uint8_t *page, int16_t *col0, dbgrmbldpl *links);
void dbgrmbldpwmd_dp_wmd(dbgc *ctx, dbgrmmdrh *rh, uint8_t *page, int16_t col0, const dbgrmbldpl *links);
void dbgrmblkprmd_kp_rmd(const uint8_t *page, dbgrmblkpl *links);
void dbgrmblkpwmd_kp_wmd(dbgc *ctx, dbgrmmdrh *rh, uint8_t *page, const dbgrmblkpl *links);
void dbgrmblkpi_key_page_init(dbgc *ctx, dbgrmmdrh *rh, uint8_t *page, int16_t key_obj, uint32_t map);

// Images are DBGRMBL_IMG bytes each ("minbuf", "maxbuf"); free them with
// dbgrmbl_free_images.
void dbgrmblkp_key_page(dbgc *ctx, dbgrmmdrh *rh, int32_t key, const uint8_t *page, uint8_t **min, uint8_t **max);
void dbgrmbl_free_images(dbgc *ctx, uint8_t **min, uint8_t **max);
void dbgrmblir_insert_range(dbgc *ctx, dbgrmmdrh *rh, int32_t key, int16_t key_obj, const uint8_t *min,
                            const uint8_t *max, uint32_t data_page, dbgrmsmsd *sd, uint32_t *key_page);
void dbgrmblur_update_range(dbgc *ctx, dbgrmmdrh *rh, const dbgrmkd *kd, uint32_t key_page, const uint8_t *min,
                            const uint8_t *max, uint32_t data_page, int32_t *nofit);
void dbgrmbldr_delete_range(dbgc *ctx, dbgrmmdrh *rh, uint32_t key_page, uint32_t data_page);
void dbgrmblsd_scan_dba(dbgc *ctx, dbgrmmdrh *rh, int32_t key, uint32_t data_page);
// A key page as range inserts read it (into buf): a transaction writing
// under the relation lock keeps a copy of it. 0 when it is unusable.
int dbgrmblkk_read_key_kept(dbgc *ctx, dbgrmmdrh *rh, uint8_t *buf, uint32_t page);
void dbgrmblakp_allocate_key_page(dbgc *ctx, dbgrmmdrh *rh, dbgrmflfr *fref, uint32_t root, uint32_t tail,
                                  int16_t key_obj, dbgrmblkpl *links, int32_t *allocated, dbgrmsmsd *sd,
                                  uint8_t *page);
void dbgrmblrkp_reuse_key_page(dbgc *ctx, dbgrmmdrh *rh, dbgrmflfr *fref, uint8_t *page, int16_t key_obj);
void dbgrmblrb_reformat_block(dbgc *ctx, dbgrmflfr *fref, uint32_t page);
void dbgrmblpk_populate_key(dbgc *ctx, dbgrmmdrh *rh, int32_t key, int16_t key_obj);
void dbgrmbldk_delete_key(dbgc *ctx, dbgrmmdrh *rh, dbgrmflfr *fref, uint32_t root);

}  // extern "C"

#endif
