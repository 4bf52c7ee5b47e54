// Space manager of relation files: the space-map pages (one bit per page,
// 32416 pages per map page; total pages and high-water mark on the root map
// page 5), free pages handed out, pages marked used or free, the page walk,
// file sizing and layout, growth by at most 100 pages, and the map dumps.
// Each operation works through a space descriptor that caches the root map
// page and one current map page.
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRMSM_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRMSM_H

#include <cstddef>
#include <cstdint>

#include "diag/repository/engine/dbgrmf.h"
#include "diag/repository/engine/dbgrmfl.h"

extern "C" {

struct dbgc;
struct dbgrmmdrs;

enum { DBGRMSM_EXTEND_MAX = 100, DBGRMSM_BUF = DBGRM_PAGE_SIZE + DBGRM_PAGE_ALIGN, DBGRMSM_SBH = sizeof(dbgrmsmsbh) };
enum { DBGRMSM_ROOT = 1, DBGRMSM_CURRENT = 2 };
// Scan modes: every page up to the total; pages below the high-water mark;
// the same after the five root key pages.
enum { DBGRMSM_SCAN_ALL = 0, DBGRMSM_SCAN_USED = 1, DBGRMSM_SCAN_DATA = 2 };
enum { DBGRMSM_LDB_GET = 2, DBGRMSM_LDB_SET = 1 };
enum { DBGRMSM_ERR_NOSPACE = 48217, DBGRMSM_ERR_DEVFULL = 48124, DBGRMSM_ERR_DAMAGED = 48294 };


// The space descriptor. root_blk and curr_blk are the aligned pages inside
// their DBGRMSM_BUF-byte allocations (root_mem, curr_mem).
struct dbgrmsmsd {
  uint8_t *root_blk;
  uint8_t *curr_blk;
  dbgrmsmsbh root_sbh;
  dbgrmsmsbh curr_sbh;
  uint32_t root_blk_dba;
  uint32_t curr_blk_dba;
  int32_t search_scan;
  int32_t search_offset;
  void *root_mem;            // "buf root"
  void *curr_mem;            // "buf curr"
};

// A fresh descriptor: all zero, both page numbers 5, search_offset -1.
void dbgrmsm_init_sd(dbgrmsmsd *sd);

void dbgrmsmlsd_load_sd(dbgc *ctx, dbgrmflfr *fref, dbgrmsmsd *sd);
void dbgrmsmfsd_free_sd(dbgc *ctx, dbgrmsmsd *sd);
void dbgrmsmac_allocate_current(dbgc *ctx, dbgrmsmsd *sd);
void dbgrmsmrmp_read_map_page(dbgc *ctx, dbgrmflfr *fref, dbgrmsmsd *sd, int32_t which);
// Reads the loaded map pages again in place (positions kept): pages were
// put back under the descriptor.
void dbgrmsm_reload_sd(dbgc *ctx, dbgrmflfr *fref, dbgrmsmsd *sd);
void dbgrmsmwmp_write_map_page(dbgc *ctx, dbgrmflfr *fref, dbgrmsmsd *sd, int32_t which);
void dbgrmsmhwm_hwm(dbgc *ctx, dbgrmsmsd *sd, dbgrmflfr *fref, uint32_t *out);
void dbgrmsmhwm_ldb(dbgc *ctx, dbgrmsmsd *sd, dbgrmflfr *fref, uint32_t *page, int32_t mode);
// What hwm_ldb's GET answers; an unloaded sd stays unloaded when the
// context's transaction keeps the root map (an insert asks once per row).
void dbgrmsm_last_data_page(dbgc *ctx, dbgrmsmsd *sd, dbgrmflfr *fref, uint32_t *page);
void dbgrmsmbhwm_bump_hwm(dbgc *ctx, dbgrmflfr *fref, dbgrmsmsd *sd, int32_t *done);
int32_t dbgrmsmsm_search_map(const uint8_t *page, const dbgrmsmsbh *curr, int32_t *pos, uint32_t limit);
void dbgrmsmgfp_get_free_page(dbgc *ctx, dbgrmflfr *fref, dbgrmsmsd *sd, uint32_t *page);
void dbgrmsmmp_mark_page(dbgc *ctx, dbgrmflfr *fref, dbgrmsmsd *sd, uint32_t page, uint32_t map, int32_t set);
void dbgrmsmmpf_mark_page_full(dbgc *ctx, dbgrmflfr *fref, dbgrmsmsd *sd, uint32_t page, uint32_t map);
void dbgrmsmmpe_mark_page_empty(dbgc *ctx, dbgrmflfr *fref, dbgrmsmsd *sd, uint32_t page, uint32_t map);
void dbgrmsmaps_allocate_page_state(uint8_t *page, const dbgrmsmsbh *curr, uint32_t pageno, int32_t set);
uint32_t dbgrmsmss_scan_segment(dbgc *ctx, dbgrmflfr *fref, dbgrmsmsd *sd, uint32_t *page, int32_t mode);
void dbgrmsmafs_adjust_file_size(const dbgrmmdrs *rs, uint32_t *pages);
void dbgrmsmism_init_space_map(dbgc *ctx, dbgrmflfr *fref, uint32_t total);
void dbgrmsmef_extend_file(dbgc *ctx, dbgrmflfr *fref, dbgrmsmsd *sd, int32_t *done);
void dbgrmsmdbm_dump_bitmap(dbgc *ctx, dbgrmsmsd *sd);

}  // extern "C"

#endif
