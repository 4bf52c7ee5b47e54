// The scan state of a query on a relation handle (the handle's scan
// word). It embeds page descriptors, the space-map state and read-ahead
// runs, so it stays the engine's own: the layers above reach a scan only
// through the calls of dbgrmqm.h.
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRMQMSS_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRMQMSS_H

#include <cstdint>

#include "diag/repository/engine/dbgrmbl.h"
#include "diag/repository/engine/dbgrmfl.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmsm.h"

extern "C" {

struct dbgc;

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
  // Rows whose errors the skip-error-rows service passed over.
  uint32_t errrow_cnt;
  // Rows from the fetch callback: its scan's state (dbgrmqmxr).
  void *ext;
  // Pages a full scan read ahead in one run ("read-ahead pages"), good
  // while this process's page writes and learned transaction outcomes
  // stand at the run's gen, across the fetch calls of one execution.
  dbgrmflrun ra;
  // The run after it, read in the background while ra is used (a reading
  // handle's full scan), and for a reading handle the run after that one,
  // in flight too, so the disk has the next read while one comes back.
  dbgrmflrun ra_next;
  dbgrmflrun ra_after;
  uint32_t ra_size;                 // pages of the next run
  uint32_t ra_used;                 // pages this execution took
  // A purge under the relation lock whose transaction holds its pages
  // reads runs too (its held pages laid over them); its key walk, which
  // may jump, reads runs only while it moves forward (ra_last: the page
  // it took last).
  uint32_t ra_write;
  uint32_t ra_last;
  // The key walk's pages read the same way, in runs of their own (the key
  // pages of a chain lie apart from the data pages it names).
  dbgrmflrun kra;
  uint32_t kra_size, kra_used, kra_last;
  // The walk's next key page as the data pages' run held it when the walk
  // came to the page before (kn: that page alone, in kn_page, never read
  // into or freed as a run).
  dbgrmflrun kn;
  uint8_t kn_page[DBGRM_PAGE_SIZE];
  // The key-range index this key scan walks (dbgrmqmki), pinned, and the
  // walk's place in it: page, end page, entry, and the entries that can
  // match at all (all of them unless the entries rise along the chain).
  void *ki;
  uint32_t ki_pg;
  uint32_t ki_end;
  uint32_t ki_ent;
  uint32_t ki_ent_lo;
  uint32_t ki_ent_end;
  // Data pages read when the walk began, with the header page or as one
  // run of the pages it gives first ("lookup pages", ki_buf): ki_npre of
  // them, each given once to the scan's read of it while this process's
  // page writes and learned transaction outcomes stand at ki_gen.
  void *ki_mem;
  uint8_t *ki_buf;
  uint32_t ki_page[DBGRMQM_KI_PAGES];
  uint8_t ki_held[DBGRMQM_KI_PAGES];
  uint32_t ki_npre;
  uint64_t ki_gen;
  // The map read at the walk's start showed no data page at all (nothing
  // past the root key pages): the walk ends without visiting one.
  uint32_t ki_none;
  // This execution of the query (a number of the process's, set at its
  // first fetch).
  uint64_t exec_id;
  // A nested loop runs its joined query once per driving row: the last
  // of those lookups that read the file keeps the data pages its walk over
  // lc_ix took, as the scan took them ("lookup pages kept", lc_buf), for
  // the driving query's execution lc_exec while this process's page
  // writes stand at lc_gen. A later lookup of that execution whose walk
  // visits only those pages is answered as that one saw the relation, with
  // no read (lc_serve); one that reads keeps its own pages (lc_fill).
  void *lc_mem;
  uint8_t *lc_buf;
  void *lc_ix;
  uint32_t lc_page[DBGRMQM_LC_PAGES];
  uint8_t lc_kind[DBGRMQM_LC_PAGES];
  uint8_t lc_flags[DBGRMQM_LC_PAGES];
  uint32_t lc_n;
  uint32_t lc_hwm;
  uint32_t lc_none;
  uint64_t lc_exec;
  uint64_t lc_gen;
  uint8_t lc_serve;
  uint8_t lc_fill;
  // A keyed read whose key columns are all integers each bound to one
  // value, or a full scan of a reading handle whose predicates' first
  // comparison binds an integer column to one literal (kf_cols of them,
  // set at the query's set-up): a plain row whose stored image of one of
  // them (kf_field) has kf_len bytes other than kf_val fails the
  // predicates, and is counted and traced as examined without being read.
  uint8_t kf_cols;
  int16_t kf_field[DBGRM_MAX_KEYS];
  uint8_t kf_len[DBGRM_MAX_KEYS];
  uint8_t kf_val[DBGRM_MAX_KEYS][8];
  // What the body check of the page in dp_desc answered at its load (the
  // data header's offset, 0xFFFFFFFF when not checked then).
  uint32_t page_dhoff;
};
enum { DBGRMQM_RA_MAX = DBGRMFL_RUN_PAGES };

}  // extern "C"

#endif
