// The key-range index kept across queries: for each key of a relation
// file, the range entries of its chain of key pages decoded once, with
// each key page's aggregate range, so that a keyed lookup searches memory
// and reads only the data pages it needs. An index is good only while the
// relation's change stamp on its header page is the one it was built
// under; every committed change of the key pages raises that stamp before
// it becomes visible to readers, and so does every move of the relation's
// last data page, which the index keeps too.
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRMQMKI_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRMQMKI_H

#include <cstddef>
#include <cstdint>

extern "C" {

struct dbgc;
struct dbgrmmdrh;
struct dbgrmmdrs;
struct dbgrmflfr;
struct dbgrmxcxh;
struct dbgrmqmss;
struct dbgrmblpd;

struct kgsmp;
struct kghds;
// A word of the per-process table kept for the relation file layer, and
// the heap its memory comes from (made on first use).
void **dbgrmqmki_process_slot(kgsmp *gp, kghds **heap);

// Limits of the per-process table: indexes kept and their bytes.
enum : uint32_t { DBGRMQMKI_MAX_INDEXES = 64, DBGRMQMKI_MAX_BYTES = 16u << 20 };

// At a key scan's restart: 1 when the scan walks an index (pinned into the
// scan state) instead of the key pages, with the relation's last data page
// in the scan's hwm_dba; 0 leaves the scan to the pages and the map.
int dbgrmqmki_begin(dbgc *ctx, dbgrmmdrh *rh);
// The next data page of an index walk with the page walk's answers (the
// inside-range out included), or 0 at the end of the chain; the
// high-water-mark flag is set then when a range entry names that page.
// entry_ctl: the control of the per-entry trace record, 0 when it is off.
uint32_t dbgrmqmki_next(dbgc *ctx, dbgrmmdrh *rh, int32_t *inside, uint64_t entry_ctl);
// Lets the scan's index go (a dropped one is freed by its last scan).
void dbgrmqmki_release(dbgc *ctx, dbgrmqmss *ss);
// A data page the walk's start read already, put into pd->buf: -1 when
// there is none for pd (the caller reads it), else 1 when it came from the
// transaction's held pages and 0 when from the file (for
// dbgrmblrp_read_page_in). Each is given once.
int dbgrmqmki_take_page(dbgrmqmss *ss, dbgrmblpd *pd);
// The scan ends: its lookup pages go, and the pages kept for the next
// lookup of a nested loop with them.
void dbgrmqmki_free_pages(dbgc *ctx, dbgrmqmss *ss);
// A nested loop's lookup answered by the pages an earlier lookup of the
// same execution of the driving query kept (dbgrmqmki_begin decides):
// 1 with the data page pd asks for in pd as that lookup took it, 0 when
// the scan reads it (and then gives it to dbgrmqmki_keep_page).
int dbgrmqmki_kept_page(dbgrmqmss *ss, dbgrmblpd *pd);
// A data page the lookup took from the file, as the scan took it: kept
// for the later lookups when this one keeps its pages.
void dbgrmqmki_keep_page(dbgrmqmss *ss, const dbgrmblpd *pd);

// A key page was stored, or the relation's last data page moved, through a
// write handle: outside a transaction the stamp is raised now, inside one
// at its commit.
void dbgrmqmki_key_stored(dbgc *ctx, dbgrmmdrh *rh);
// The transaction ends (after its held pages went out, before its images
// go): a commit raises the stamp of every relation whose key pages it
// changed, but for the files named in written (n paths), whose header the
// commit wrote after those pages with a stamp above the disk's already; a
// rollback forgets them.
void dbgrmqmki_end_transaction(dbgc *ctx, dbgrmxcxh *xh, int32_t commit, const char *const *written, uint32_t n);
// Rewrites the header page with the change stamp one above both the one on
// disk and the one of rs (when given), and gives rs and fref a stamp above
// it for the pages they write next.
void dbgrmqmki_raise_stamp(dbgc *ctx, dbgrmflfr *fref, dbgrmmdrs *rs);
// The stamp a header page write is to carry: never below the one on disk.
void dbgrmqmki_stamp_floor(dbgc *ctx, dbgrmflfr *fref, uint32_t *stamp, uint16_t *wrap);
// The relation (upper-case name) is destroyed, purged or changed: its
// indexes go from this process's table.
void dbgrmqmki_drop(dbgc *ctx, const char *upname);

// What the table did in this process (for tests and benchmarks).
struct dbgrmqmkis {
  uint64_t hits;          // scans that used a kept index
  uint64_t served;        // lookups answered by an earlier lookup's pages
  uint64_t builds;        // scans that walked the chain to build one
  uint64_t stored;        // builds kept in the table
  uint64_t unclean;       // builds not kept: a page came from a transaction
  uint64_t bypassed;      // scans that could not use one
  uint32_t count;         // indexes kept now
  size_t bytes;
};
void dbgrmqmki_stats(dbgc *ctx, dbgrmqmkis *out);
// Test seam: 0 makes every key scan of the process walk the key pages.
void dbgrmqmki_enable(int32_t on);

}  // extern "C"

#endif
