// Relation file I/O: a file reference names one relation or before-image
// file of the repository, opens it as a block file of 4096-byte pages,
// reads and writes runs of whole pages (timed, with per-file statistics and
// the slow-I/O report) and removes it; what the layers above name of it is
// in dbgrmflr.h. Writes are not synchronous: a page is
// on disk once the caller syncs the file or closes it. Errors are signalled
// to the caller's error frame.
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRMFL_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRMFL_H

#include <cstdint>

#include "diag/repository/engine/dbgrmf.h"
#include "diag/repository/engine/dbgrmflr.h"
#include "diag/home/dbgrapi.h"

extern "C" {

struct dbgc;
struct dbgtbBucket;
struct dbgrf_lck_hdl;

enum : uint32_t { DBGRMFL_DIRECT = 0x400, DBGRMFL_CREATE_BIT = 0x8 };   // DIRECT: writes go through
enum : uint64_t { DBGRMFL_SLOW_MS = 300000 };
enum { DBGRMFL_PINS = 5 };

struct dbgrmflpin {
  uint32_t page;
  uint32_t seq;
};

// The file reference.
// A data page, its map, the header and each key's root and last key page.
enum { DBGRMFL_PRE = 3 + 2 * DBGRM_MAX_KEYS };
struct dbgrmflfr {
  fileloc loc;
  filedesc fd;
  uint16_t flags;             // DBGRMFL_*
  uint32_t stamp;             // relation stamp, written into data and key pages
  uint16_t stamp_wrap;
  dbgtbBucket *bucket;
  uint32_t reads;
  uint32_t writes;
  uint64_t maxrd;             // milliseconds
  uint64_t maxwr;
  uint64_t totrd;
  uint64_t totwr;
  dbgrmflpin pins[DBGRMFL_PINS];
  uint32_t pinseq;
  uint16_t pinidx;
  uint64_t map_done;          // space-map stamp last found finished (low 48 bits)
  uint32_t map_stale;         // a map page read with that stamp, 0 none
  uint64_t kept;              // the kept-file slot the descriptor was lent from, 0 none
  // Pages read before their read was asked (dbgrmfl_pre_read): a single
  // read of pre_page[i] takes pre_buf[i] while no other write of this
  // process reached the file (pre_gen) and the page was not written
  // through.
  uint32_t pre_page[DBGRMFL_PRE];
  const uint8_t *pre_buf[DBGRMFL_PRE];
  uint32_t pre_n;
  uint64_t pre_gen;
};

// 1 when the page came from the pages the transaction holds (checked when
// they were read or built), 0 when from the file.
int dbgrmflrp_read_page(dbgc *ctx, dbgrmflfr *fref, uint32_t first, uint32_t count, void *buf, uint32_t bytes);
// Single pages of the file read together (one submission, one wait), each
// into its own aligned page buffer; a page the transaction holds comes
// from there (held[i] 1) as dbgrmflrp_read_page gives it. 1 when every
// page is in; 0 when the file layer cannot read them at once or one read
// failed: nothing is raised, the caller reads them one by one. At most
// DBGRF_MANY_BLOCKS pages.
int dbgrmflrm_read_pages(dbgc *ctx, dbgrmflfr *fref, uint32_t n, const uint32_t *pages, uint8_t *const *bufs,
                         uint8_t *held);
// For a writer under the relation lock, whose file no other process
// changes: pages that are read next, read now in one submission into the
// caller's page buffers, which must stay unchanged until dbgrmfl_pre_drop.
// Each single read of one of them then copies it from there instead of
// the file, until the page is written through to the file or this
// process changed the file otherwise. Pages the transaction holds are
// left to their reads. Nothing is read (0) when the file layer cannot
// read them at once. At most DBGRMFL_PRE pages.
int dbgrmfl_pre_read(dbgc *ctx, dbgrmflfr *fref, uint32_t n, const uint32_t *pages, uint8_t *const *bufs);
// Pages read ahead from the keep-th on are no longer given (their buffers
// may go).
void dbgrmfl_pre_drop(dbgrmflfr *fref, uint32_t keep = 0);
void dbgrmflwp_write_page(dbgc *ctx, dbgrmflfr *fref, uint32_t first, uint32_t count, void *buf, uint32_t bytes);
// The timed write itself, past the pages a transaction holds back (which
// is how they are written out).
void dbgrmfl_write_through(dbgc *ctx, dbgrmflfr *fref, uint32_t first, uint32_t count, void *buf, uint32_t bytes);
// Runs of pages (counts[i] from firsts[i] out of bufs[i]) written through
// as dbgrmfl_write_through writes each, with one submission and one wait
// where the file can take them so. At most DBGRF_MANY_BLOCKS runs.
void dbgrmfl_write_runs(dbgc *ctx, dbgrmflfr *fref, uint32_t n, const uint32_t *firsts, const uint32_t *counts,
                        uint8_t *const *bufs);
void dbgrmfliow_iowait(dbgc *ctx, dbgrmflfr *fref, uint64_t elapsed);
void dbgrmflrf_remove_file(dbgc *ctx, dbgrmflfr *fref);
// Whether the file of a made reference is there, asked without opening it:
// 0 no such file, 1 there, -1 not known (its path cannot be formed or the
// look failed otherwise).
int dbgrmfl_present(dbgc *ctx, const dbgrmflfr *fref);
// Page writes and file removals made by this process so far: pages read
// ahead are good only while it stands still.
uint64_t dbgrmfl_changes(void);
// What pages read earlier are checked against: those and the transaction
// outcomes this process learned (a rollback puts images back).
uint64_t dbgrmfl_page_gen(void);
// The same for file contents alone, by file: a slot of the file's name and
// a count that moves with every page write that reached a file of the slot
// (not those a transaction holds back) and every removal or replacement.
uint32_t dbgrmfl_file_slot(const dbgrmflfr *fref);
uint64_t dbgrmfl_slot_changes(uint32_t slot);
// Of that count, the page writes alone, and the removals and replacements
// (of any file) alone.
uint64_t dbgrmfl_slot_writes(uint32_t slot);
// 1 when none of the slot's page writes counted after since, up to upto,
// touched page (and each of them is still known); else 0.
int dbgrmfl_slot_untouched(uint32_t slot, uint64_t since, uint64_t upto, uint32_t page);
uint64_t dbgrmfl_replacements(void);

// A run of pages read ahead in one call into an aligned heap buffer of cap
// pages: count pages from first, as the file held them when the caller's
// change count stood at gen. Callers decide which count tells them the
// copies went stale and when to drop the run. A run reads at most
// DBGRMFL_RUN_PAGES (1 MiB): a direct read of that size costs a few reads
// of 128 KiB.
enum { DBGRMFL_RUN_PAGES = 256 };
struct dbgrmflrun {
  void *mem;
  uint8_t *buf;
  uint32_t cap;
  uint32_t first;
  uint32_t count;
  uint64_t gen;
  // For a holding writer: its file's page writes and the other changes
  // (replacements, outcomes) as they were when the run was asked for.
  uint64_t writes, others;
  void *req;         // the read in flight (dbgrmfl_run_start), from the heap
  uint32_t want;     // its pages
};
// Pages of a run wanted from page p, cut to the buffer and to the pages
// the open descriptor knows (a map that describes more is left to the
// single reads, which tell it).
uint32_t dbgrmfl_run_span(const dbgrmflfr *fref, uint32_t p, uint32_t want);
// Reads n pages (a span) from p into the run, its buffer taken from the
// heap under heap_comment when n pages do not fit the one it has. A run
// that cannot be read leaves the run empty, its error dropped, and
// answers 0: each page then goes to its own read.
int dbgrmfl_run_read(dbgc *ctx, dbgrmflrun *run, dbgrmflfr *fref, uint32_t p, uint32_t n, uint64_t gen,
                     const char *heap_comment);
// The same read left in flight while the caller goes on: 1 when it was
// started (the run holds no page until dbgrmfl_run_finish), 0 when this
// file or process cannot read so (the caller reads as it would).
int dbgrmfl_run_start(dbgc *ctx, dbgrmflrun *run, dbgrmflfr *fref, uint32_t p, uint32_t n, uint64_t gen,
                      const char *heap_comment);
// Collects the read in flight: 1 when the run now holds its pages as a run
// read at its start would, 0 (the run empty) when none was in flight or it
// did not come whole. A run in flight is collected before its buffer is
// read into again or freed, and before its file closes.
int dbgrmfl_run_finish(dbgc *ctx, dbgrmflrun *run, dbgrmflfr *fref);
// Empties the run, waiting out its read in flight without using it.
void dbgrmfl_run_drop(dbgc *ctx, dbgrmflrun *run);
// Pages of the read in flight (from the run's first), 0 when none is.
uint32_t dbgrmfl_run_pending(const dbgrmflrun *run);
// Page p's copy in the run while the run holds p and gen still stands,
// else null.
const uint8_t *dbgrmfl_run_page(const dbgrmflrun *run, uint32_t p, uint64_t gen);
void dbgrmfl_run_free(dbgc *ctx, dbgrmflrun *run, const char *heap_comment);

// Pages of a relation whose lock this context holds, kept across its
// holds. The lock of relation name (home althome, the current one when
// null) was just taken through hdl under key (id1, id2), with the
// relation's turn held by this thread too (turn) or not: the copies kept
// of its file's pages under this context's previous hold stay good only
// when no one can have changed the file since, that is when both holds
// were taken with the turn, the lock file still held the previous hold's
// own mark (no other holder, in any process), and this process wrote no
// page of the file, put back no image and did not remove or replace the
// file since; else they go. While a hold taken with the turn lasts,
// single-page reads of the file by the holding thread take the copies,
// and every page read or written through to the file refreshes them, as
// do the writes of the thread's transaction end, made after the hold with
// the relation's turn alone (the next hold checks that no one took the
// lock since); a write that fails, or any other write outside the hold,
// drops them.
void dbgrmfl_lock_taken(dbgc *ctx, const char *name, const char *althome, const dbgrf_lck_hdl *hdl, uint32_t id1,
                        uint32_t id2, bool turn);
// Keeps no such copies while off (tests of the reads without them).
void dbgrmfl_keep_lock_pages(int32_t on);
// Single-page reads answered from those copies so far (tests).
uint64_t dbgrmfl_lock_page_hits(dbgc *ctx);

// The relation file name in the home (null: the current one) is removed,
// replaced or its metadata purged here: descriptors kept open for it go.
void dbgrmfl_forget(dbgc *ctx, const char *name, const char *althome);

}  // extern "C"

#endif
