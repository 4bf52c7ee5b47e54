// Before-image transactions of the relation store. A transaction owns the
// lock "BI" + its sequence number and the file BI<seq>.bi of the metadata
// directory; the first change of a data or key page inside it copies the
// page into the next slot of that file and stamps the live page (bytes
// 40..57). Commit deletes the file (and makes the process's next one
// empty, both entries synced at once). Rollback puts every slot back (through
// the files its write handles hold) and deletes it; a slot it cannot put
// back keeps the file, and readers meeting a stamp of a transaction that
// did not commit read the saved image, and the first to meet one of an
// owner that is gone puts every slot back. Space-map pages are saved too
// (stamped in their header's spare bytes), so that the map comes back with
// the pages it describes; a map read with such a stamp brings them back
// first. Recovery puts every slot back and deletes the file under its lock.
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRMXC_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRMXC_H

#include <cstdint>

#include "diag/repository/engine/dbgrmf.h"
#include "diag/repository/engine/dbgrmfl.h"

extern "C" {

struct dbgc;
struct dbgrf_lck_hdl;
struct dbgripitcx;
struct dbgrmmdrh;
struct dbgrmlmlr;

enum : uint32_t {
  DBGRMXC_EXOPEN = 0x1,       // the examined before-image file is open
  DBGRMXC_CACHED = 0x2,       // the cached check result is valid
  DBGRMXC_CHECKONLY = 0x4,    // no transaction of its own
};
// Results of the active check.
enum : uint32_t { DBGRMXC_UNDECIDED = 0, DBGRMXC_FINISHED = 1, DBGRMXC_UNFINISHED = 2 };
// Commit modes.
enum : uint32_t { DBGRMXC_COMMIT = 0, DBGRMXC_ROLLBACK = 1, DBGRMXC_DROP = 2 };
enum : uint32_t { DBGRMXC_RID_XACTION = 59, DBGRMXC_RID_DIR_EXT = 52 };
enum { DBGRMXC_FNAME = 65, DBGRMXC_ALTHOME = 444, DBGRMXC_HANDLES = 32 };
// Most data and key pages a transaction keeps in memory before it writes
// them out (4 MB).
enum { DBGRMXC_BATCH_MAX = 1024 };
enum { DBGRMXC_ERR_BUSY = 48132 };
// Bytes of a saved page that name it: in the live page 40..43 tag, 44..51
// sequence, 52..55 slot, 56..57 stamp flag; in the copy 24..27 catalogue
// object id, 40..43 tag, 52..55 page number.
enum : uint32_t { DBGRMXC_OFF_OBJID = 24, DBGRMXC_OFF_TAG = 40, DBGRMXC_OFF_SEQ = 44, DBGRMXC_OFF_SLOT = 52,
                  DBGRMXC_OFF_FLG = 56 };

// Pages a transaction holds back ("held pages"): their buffers, the file
// reference and page number of each, and the references they came through.
struct dbgrmxchd {
  uint32_t n;
  uint32_t cap;                         // pages the buffer has room for
  uint32_t nowners;
  dbgrmflfr *owners[DBGRMXC_HANDLES];
  dbgrmflfr *fref[DBGRMXC_BATCH_MAX];
  uint32_t page[DBGRMXC_BATCH_MAX];
  uint16_t slot[2 * DBGRMXC_BATCH_MAX];   // hash of (fref, page): entry + 1, 0 free
  uint8_t *raw;
  uint8_t *pages;                       // page-aligned, cap pages
  // Images of the batch not yet written: slots img_first.. of the image
  // file, written together before the batch's one sync.
  uint32_t img_first, img_n, img_cap;
  uint8_t *img_raw;
  uint8_t *imgs;                        // page-aligned, img_cap pages
  // Pages of each buffer made present ahead of their first write.
  uint32_t present, img_present;
};

// Space-map pages and key root pages a transaction read or wrote through a
// handle writing under its relation lock: no other process changes them
// before the lock goes, so they are read from disk once per transaction,
// not once per row.
enum { DBGRMXC_MAPS = 16, DBGRMXC_TURNS = 16 };
struct dbgrmxcmp {
  dbgrmflfr *fref;
  uint32_t page;
  uint8_t *raw;
  uint8_t *buf;                         // page-aligned
};

// A header a closed write handle left to the transaction's end.
struct dbgrmxchh {
  fileloc loc;
  char path[DBGRF_PFNAME_LEN + 1];
  uint64_t dev, ino;
  uint64_t replaced;   // this process's removals and replacements of files then
  dbgrmfh hdr;
};

// The xaction handle ("xaction handle").
struct dbgrmxcxh {
  uint64_t seq;
  char fname[DBGRMXC_FNAME];            // "BI" + seq
  dbgrmflfr bif;                        // own before-image file (service 14)
  dbgrf_lck_hdl *lock;                  // "BI" lock
  uint32_t tag;
  uint64_t xseq;                        // the transaction last examined
  char xfname[DBGRMXC_FNAME];
  dbgrmflfr xbif;
  uint32_t flags;                       // DBGRMXC_*
  uint32_t next_slot;
  char althome[DBGRMXC_ALTHOME];
  char *althome_ptr;
  uint32_t cached;                      // DBGRMXC_FINISHED or DBGRMXC_UNFINISHED
  uint32_t running;                     // the last check found the owner alive
  uint32_t last_slot;                   // the slot the last restore read
  uint32_t dir_synced;                  // the file's directory entry is on disk
  // The next transaction's image file, made empty at begin: handed out
  // once this one's end has synced the directory (0: none made).
  uint64_t next_spare;
  uint32_t unsynced;                    // images written since the file's last sync
  uint32_t nhandles;
  dbgrmmdrh *handles[DBGRMXC_HANDLES];  // write handles working in it
  dbgrmxchd *held;                      // pages not yet written, or null
  uint32_t nmaps;
  dbgrmxcmp maps[DBGRMXC_MAPS];         // map pages as they are on disk
  uint32_t nturns;
  dbgrmlmlr *turns[DBGRMXC_TURNS];      // "AT" locks of the relations it writes
  // Relation locks ("AM") of its write handles that closed while it keeps
  // the relation's turn: the next write open of the relation in it takes
  // one back instead of taking the lock again. Given back as it ends.
  uint32_t nkept;
  dbgrmlmlr *kept[DBGRMXC_TURNS];
  uint32_t nmapfiles;
  const dbgrmflfr *mapfiles[DBGRMXC_HANDLES];  // references whose map it stamped (compared only)
  // Relation files its write references wrote and closed: descriptors of
  // their own, synced with the others at commit instead of at each close.
  uint32_t nlater;
  int32_t later[DBGRMXC_HANDLES];
  uint64_t later_dev[DBGRMXC_HANDLES];  // the file of each (device, inode)
  uint64_t later_ino[DBGRMXC_HANDLES];
  const dbgrmflfr *leaving;             // the reference of the handle detached last
  uint32_t leaving_turn;                // and the transaction keeps its relation's turn
  // References of its own to files whose write handles closed with pages
  // held: the pages wait under them for the batch's one write, and the
  // next write reference of the file takes them over.
  uint32_t nparked;
  dbgrmflfr *parked[DBGRMXC_HANDLES];
  // Headers of relations whose write handles closed in it, as those closes
  // would have written them: written once each as it ends (by device and
  // inode, so a relation made again meanwhile is left alone).
  uint32_t nheaders;
  dbgrmxchh headers[DBGRMXC_TURNS];
  // Files written in it by any reference (hashes of their locations; more
  // than DBGRMXC_HANDLES: any file may have been).
  uint32_t nwrote;
  uint64_t wrote[DBGRMXC_HANDLES];
};

// Before a writer takes a relation's lock: the context's transaction takes
// the relation's turn once and keeps it to its end; a writer outside a
// transaction gets it in *turn, to give back (dbgrmxc_turn_done) once it
// holds the relation lock. Signals 48132 when another transaction keeps
// the relation beyond the time-out.
void dbgrmxc_take_turn(dbgc *ctx, const char *name, uint32_t timeout, const char *althome, dbgrmlmlr **turn);
void dbgrmxc_turn_done(dbgc *ctx, dbgrmlmlr **turn);
// A write handle of transaction xh that closes hands its relation lock
// here: 1 when the transaction keeps it (it keeps the relation's turn, in
// the default home), *lock then null; 0 when the caller releases it.
int dbgrmxc_keep_lock(dbgc *ctx, dbgrmxcxh *xh, dbgrmlmlr **lock, const char *althome);
// The relation lock of these ids that the context's transaction keeps,
// handed over to the caller, or null.
dbgrmlmlr *dbgrmxc_take_kept_lock(dbgc *ctx, uint32_t id1, uint32_t id2, const char *althome);

// A write handle of the context's transaction that closes leaves its
// header h to the transaction's end: 1 when the transaction takes it (it
// keeps the relation's turn, in the default home, so no other writer
// reads or writes the header before it ends), 0 when the caller writes it.
int dbgrmxc_defer_header(dbgc *ctx, dbgrmxcxh *xh, dbgrmmdrh *rh, const dbgrmfh *h);
// The change count of fref's file that a header written for a handle is
// checked against (writes that reached it, put-backs).
uint64_t dbgrmxc_file_gen(const dbgrmflfr *fref);
// The file at path (physical) as the context's transaction knows it: 1
// with its device and inode when a handle of the transaction closed on it
// while the transaction kept the relation's turn and lock, which it keeps
// to its end, and no file was removed or made again in this process
// since. No other writer has touched it since then.
int dbgrmxc_known_file(dbgc *ctx, const char *path, uint64_t *dev, uint64_t *ino);

// Exported operations: 1, or 0 with the error kept.
int dbgrmxcbt_begin_transaction(dbgc *ctx, dbgrmxcxh **slot, const char *althome);
int dbgrmxcct_commit_transaction_real(dbgc *ctx, dbgrmxcxh **slot, uint32_t mode);
int dbgrmxcir_internal_rollback(dbgc *ctx, uint64_t seq, uint32_t flag);
int dbgrmxcr_rollback(dbgc *ctx, uint32_t mode);
// One before-image file named by a directory row (its logical file name);
// mode 1 only deletes it. Answers 1 to stop.
uint32_t dbgrmxcri_rollback_internal_cbf(dbgc *ctx, const char *fname, uint32_t mode);

// What the engine asks of the relation catalogue, which sits above it. The
// catalogue fills the slots when it is linked in (at program load); tests
// may replace them. With an empty slot a relation has no object id, no
// object id names a relation, no transaction can begin and there is no
// directory to recover from.
struct dbgrmxc_catalog {
  // Object id of the catalogued relation of this name (without case);
  // DBGRMMD_OBJID_NONE when none.
  uint32_t (*objid)(dbgc *ctx, const char *name);
  // Name of the catalogued relation with this object id; null when none.
  const char *(*name)(dbgc *ctx, uint32_t objid);
  // Reserves count transaction numbers from the XACTION relation's
  // sequence, the first through out, kept on disk before it returns (the
  // catalogue re-creates a missing relation once). 1, or 0 with the error
  // kept.
  int (*xact_seq)(dbgc *ctx, const char *althome, uint64_t *out, uint32_t count);
  // Calls file_cb with the logical file name of each DIR_EXT row until it
  // answers 1. 1, or 0 with the error kept.
  int (*dir_files)(dbgc *ctx, uint32_t (*file_cb)(dbgc *ctx, const char *fname, void *arg), void *arg);
};
// Internal to the program: not one of the exported entry points.
extern dbgrmxc_catalog dbgrmxc_cat __attribute__((visibility("hidden")));

// Used by the page layer; they signal their errors.
void dbgrmxccb_create_beforeimage(dbgc *ctx, dbgrmxcxh *xh, uint8_t *copy, uint8_t *live, uint32_t objid,
                                  uint32_t page);
// Answers "finished" learned by this process so far (a rollback of
// another process puts its pages back before its file goes): pages read
// before one was learned are read again.
uint64_t dbgrmxc_outcomes(void);
// Image put-backs started in this process: a page number remembered before
// one may lie past the space map's end since.
uint64_t dbgrmxc_undone(void);
// A process hands out transaction numbers from blocks it reserved; any
// set of a relation sequence in the process drops what is left of them.
void dbgrmxc_forget_numbers(void);
enum : uint32_t { DBGRMXC_NUMBER_BLOCK = 64 };   // the largest block
// Whether this process already knows transaction seq (with this tag) as
// finished: a page read after that carries nothing it must read again.
int dbgrmxc_known_finished(uint64_t seq, uint32_t tag, const char *althome);
// The same, learned now when not known yet, as the active check learns it
// when the transaction's image file is gone (nothing is taken, made or
// written): 1 known before, 2 learned now (the outcome counted), 0 not
// known to be finished (the active check decides at the page's read).
int dbgrmxc_probe_finished(dbgc *ctx, uint64_t seq, uint32_t tag, const char *althome);
uint32_t dbgrmxcxa_xaction_active(dbgc *ctx, dbgrmxcxh **slot, uint8_t *page, uint32_t wait, const char *althome);
void dbgrmxcrb_restore_beforeimage(dbgc *ctx, dbgrmxcxh *xh, uint8_t *page);
void dbgrmxccb_clear_beforeimage(dbgc *ctx, dbgrmxcxh *xh, uint8_t *page);

// A write handle joins the transaction at open and leaves it at close;
// commit syncs the files of the handles still in it, and commit and
// rollback detach them.
void dbgrmxc_attach(dbgc *ctx, dbgrmxcxh *xh, dbgrmmdrh *rh);
void dbgrmxc_detach(dbgrmxcxh *xh, dbgrmmdrh *rh);

// Before a space-map page of a handle in the context's transaction is
// written (buf holds the new contents): its disk image is saved once per
// transaction and synced, and buf is stamped; outside one the stamp is
// cleared.
void dbgrmxc_save_map_page(dbgc *ctx, dbgrmflfr *fref, uint8_t *buf, uint32_t page);

// A handle met a stamp of transaction seq whose owner is gone: every slot
// goes back at once (those of the handle's relation through its file when
// it writes under the relation lock), and the handle's cached map and
// insert hint are refreshed. Signals its errors.
void dbgrmxc_rollback_gone(dbgc *ctx, uint64_t seq, dbgrmmdrh *rh);
// A space-map page just read (buf, page number page) carries the stamp of
// a transaction: when its owner is gone its slots go back first; while it
// runs, a handle that does not write gets the image saved before it in
// buf. Answers 1 when the caller must read the map again.
uint32_t dbgrmxc_check_map(dbgc *ctx, dbgrmflfr *fref, uint8_t *buf, uint32_t page);
// Map pages this thread read that check_map did not leave as they are on
// disk (an image from before a running transaction, or a page rolled
// back): what was read from them is not the committed state to keep.
uint32_t dbgrmxc_maps_put_back(void);

// The sequence number a page is stamped with, or 0 when it carries no
// stamp (data and key pages only).
uint64_t dbgrmxc_stamp_of(const uint8_t *page);
// Clears a page's stamp (flag bit, sequence and slot words; the tag stays).
void dbgrmxc_clear_stamp(uint8_t *page);
// Clears a space-map page's stamp when it is seq's (low 48 bits) and seq
// is known to be over in this process: 1, else 0 and the page unchanged.
int dbgrmxc_clear_map_stamp(uint8_t *page, uint64_t seq);
// Durability: the file's data and the metadata directory reach the disk.
void dbgrmxc_sync_file(dbgc *ctx, dbgrmflfr *fref);
void dbgrmxc_sync_dir(dbgc *ctx, const char *althome);
// fref, a relation file written in transaction xh and about to close, is
// synced by the commit with the others, once per file (here, when no
// descriptor of it can be kept); its close need not sync it.
void dbgrmxc_sync_by_commit(dbgc *ctx, dbgrmxcxh *xh, dbgrmflfr *fref);
// The images saved so far, and the file's directory entry, reach the disk:
// called before a page they undo is overwritten. One sync covers every
// image written since the last.
void dbgrmxc_sync_images(dbgc *ctx, dbgrmxcxh *xh);

// Pages held back. The context's current transaction keeps the data and key
// pages that handles holding the relation lock change in memory, up to the
// batch bound; a full batch, the close of a file they belong to, another
// reference to that file, commit and rollback write them out: the images
// that undo them are synced once, then the pages are written. Other
// processes meanwhile read the committed pages from disk.
extern uint32_t dbgrmxc_batch_pages;   // the batch bound, 1..DBGRMXC_BATCH_MAX
// Whether store page holds a page changed through rh in xh.
int dbgrmxc_holds(dbgc *ctx, dbgrmxcxh *xh, dbgrmmdrh *rh);
// Holds (fref, page), starting from its disk image; its new contents come
// with the write that follows. A full batch is written out first.
void dbgrmxc_hold(dbgc *ctx, dbgrmxcxh *xh, dbgrmflfr *fref, uint32_t page, const uint8_t *disk);
// Whether the context's transaction holds the page.
int dbgrmxc_is_held(dbgc *ctx, dbgrmflfr *fref, uint32_t page);
// Writes the held pages out (the images first, synced).
void dbgrmxc_flush(dbgc *ctx, dbgrmxcxh *xh);
// The file reference's reads, writes and close: 1 when a read or write was
// served from the held pages; patch lays held pages over a many-page read.
int dbgrmxc_held_read(dbgc *ctx, dbgrmflfr *fref, uint32_t first, uint32_t count, uint8_t *buf);
void dbgrmxc_held_patch(dbgc *ctx, dbgrmflfr *fref, uint32_t first, uint32_t count, uint8_t *buf);
int dbgrmxc_held_write(dbgc *ctx, dbgrmflfr *fref, uint32_t first, uint32_t count, const uint8_t *buf);
void dbgrmxc_held_close(dbgc *ctx, dbgrmflfr *fref);

// Map pages (and key root pages) of the context's transaction: read fills
// buf from its copy (1) when it has one; keep takes the page as it is after
// a read or a write when the reference writes under its relation lock in
// it; every write of the page through the reference, held or not, renews
// the copy. A write through another reference to the same file drops it.
int dbgrmxc_map_read(dbgc *ctx, dbgrmflfr *fref, uint32_t page, uint8_t *buf);
// The copy map_read would give, in place: valid until the next write or
// drop of the transaction's copies.
const uint8_t *dbgrmxc_map_peek(dbgc *ctx, dbgrmflfr *fref, uint32_t page);
void dbgrmxc_map_keep(dbgc *ctx, dbgrmflfr *fref, uint32_t page, const uint8_t *buf);
void dbgrmxc_map_written(dbgc *ctx, dbgrmflfr *fref, uint32_t first, uint32_t count, const uint8_t *buf);
// Whether transaction xh may have written the file of fref (through any
// reference): when not, the file's pages hold no change of its own.
int dbgrmxc_may_have_written(const dbgrmxcxh *xh, const dbgrmflfr *fref);

}  // extern "C"

#endif
