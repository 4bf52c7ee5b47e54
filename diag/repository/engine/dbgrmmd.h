// Relation metadata: the relation handle and its shared metadata record
// (in-memory records, natural types), and the reader and writer of the
// header and schema pages 0..3 of a relation file. Page 1's 48-byte field
// descriptors are serialised field by field (in memory a descriptor holds
// the address of its surrogate value).
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRMMD_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRMMD_H

#include <cstddef>
#include <cstdint>

#include "diag/repository/engine/dbgrme.h"
#include "diag/repository/engine/dbgrmf.h"
#include "diag/repository/engine/dbgrmfl.h"

extern "C" {

struct dbgc;

// Fetch callback of a relation that is not stored. On start `vals` is the
// list of simple predicate terms, on fetch the value pointers by field id;
// `lens` the pointers to the u16 lengths; `eod` the end-of-data word.
// Operations: 1 open, 2 start, 8 fetch, 16 rewind, 32 restart, 4 close.
typedef void dbgripfcb(dbgc *ctx, void **state, void *hdl, void *vals, uint16_t **lens,
                       uint32_t *eod, uint16_t op, int32_t keyid, void **lowv, uint16_t *lowl,
                       void **highv, uint16_t *highl);

struct dbgc;
struct dbgrmlmlr;
struct dbgrmxcxh;
struct dbgrmqmvpc;

enum : uint32_t {
  DBGRMMD_HANDLE_MAGIC = 0x43871925u,
  DBGRMMD_SHARED_MAGIC = 0x64f34ebau,
};

// Shared record flags.
enum : uint32_t {
  DBGRMMD_SF_LOADED = 0x1,
  DBGRMMD_SF_STORED = 0x2,
  DBGRMMD_SF_NOFILE = 0x4,      // defined without a file
  DBGRMMD_SF_NORESERVE = 0x8,
  DBGRMMD_SF_AUTHORITATIVE = 0x10,
};
// Handle flags (flags_relation).
enum : uint32_t {
  DBGRMMD_HF_FREF = 0x2,
  DBGRMMD_HF_OPEN = 0x4,
  DBGRMMD_HF_PREPARED = 0x8,
  DBGRMMD_HF_LOCKED = 0x20,
  DBGRMMD_HF_BUFFERS = 0x40,
};
// Access modes.
enum { DBGRMMD_NOACCESS = 0, DBGRMMD_READ = 1, DBGRMMD_WRITE = 2 };
// What the metadata reader and writer handle.
enum : uint32_t {
  DBGRMMD_HEADER = 0x1,
  DBGRMMD_FIELDS = 0x2,
  DBGRMMD_KEYS = 0x4,
  DBGRMMD_MIGRATION = 0x8,      // read: accept it; write: set the flag
  DBGRMMD_EMPTY = 0x10,         // write: empty pages 0..3
};
// Errors of the metadata reader.
enum {
  DBGRMMD_ERR_NOFILE = 48210,
  DBGRMMD_ERR_BADFILE = 48227,
  DBGRMMD_ERR_VERSION = 48241,
  DBGRMMD_ERR_MIGRATING = 48253,
  DBGRMMD_ERR_NOFILE_W = 48259,
};
enum { DBGRMMD_PAGEBUF = DBGRM_PAGE_SIZE + DBGRM_PAGE_ALIGN, DBGRMMD_NUM_PAGES = 4 };

// Field descriptor in memory ("field memory").
enum : uint8_t { DBGRMMD_FD_NULL = 0x1, DBGRMMD_FD_NOTNULL = 0x2, DBGRMMD_FD_SURROGATE = DBGRM_FD_SURROGATE };
struct dbgrmmdfd {
  uint32_t type;
  int16_t idx;
  int16_t len;
  char name[DBGRM_NAME_LEN + 1];   // NUL-terminated in memory; 30 bytes on page 1
  uint8_t flags;
  uint8_t *surrogate;              // "surrogate"
  int16_t surrogate_len;
};

// Relation handle shared.
struct dbgrmmdrs {
  uint32_t magic;
  int16_t field_cnt;
  dbgrmmdfd *fields[DBGRM_MAX_FIELDS];
  int16_t key_cnt;
  dbgrmkd *keys[DBGRM_MAX_KEYS];           // "key memory"; the page's 174 bytes
  uint16_t range_size[DBGRM_MAX_KEYS];
  int16_t nxt_key_obj;
  int16_t key_obj[DBGRM_MAX_KEYS];
  uint32_t root_dba[DBGRM_MAX_KEYS];
  uint32_t version;
  char name[32];
  uint32_t expected_rows;
  uint16_t max_record_size;
  uint32_t objid;
  uint32_t flags;                          // DBGRMMD_SF_*
  uint32_t stamp;
  uint16_t stamp_wrap;
  uint32_t stored_version;
  uint32_t insert_hint;
  uint64_t hint_undone;                    // dbgrmxc_undone() when the hint was taken
  uint32_t tail_hint[DBGRM_MAX_KEYS];      // each key's last key page as an insert last met it
  uint32_t client_info1;
  uint32_t client_info2;
  uint16_t detached_refs;                  // handles still holding a detached copy
};

// Statistics block of a handle.
struct dbgrmmdst {
  uint32_t reads;
  uint32_t writes;
  uint64_t start_time;
  uint64_t end_time;
  uint32_t inserts;
  uint32_t updates;
  uint32_t deletes;
  uint32_t examined;
  uint32_t fetched;
  uint64_t maxrd;
  uint64_t maxwr;
  uint64_t totrd;
  uint64_t totwr;
  uint32_t work_time;
  uint64_t lock_wait;
  uint32_t sort_time;
  char predicate[256];
  uint32_t before_images;
  uint32_t restored;
  uint32_t xact_checks;
};

// The open run of a handle's row calls whose work time is not yet counted:
// the process clock is read when a run starts and ends, not twice a call.
struct dbgrmmdwk {
  uint64_t cpu0;       // process CPU ticks at the run's start
  uint64_t mono0;      // monotonic ns at the run's start
  uint64_t last_end;   // monotonic ns at the end of the run's last call
  uint64_t in_call;    // ns of the run spent inside calls
  uint8_t open;
};

// A page taken with the stamp of a finished transaction (seq, tag).
struct dbgrmmdss {
  uint64_t seq;
  uint32_t page;
  uint32_t tag;
};

// Relation handle ("relation handle"). Records of later steps (scan state,
// predicates, lock, transaction, projections) are held by address.
struct dbgrmmdrh {
  uint32_t magic;
  dbgrmmdrs *shared;
  dbgrmmdrs *cached;
  int32_t mode;
  void *values[DBGRM_MAX_FIELDS];
  uint16_t *lengths[DBGRM_MAX_FIELDS];
  void *scan;
  void *pred;
  void *inner_pred;
  void *having_pred;
  // A bit per field a predicate was resolved to read from this handle's
  // buffers: only those are filled before a row is tested.
  uint64_t pred_reads[(DBGRM_MAX_FIELDS + 63) / 64];
  // With reads_only_set, a bit per field the scan's caller reads: a fetch
  // callback's row need fill only those (dbgrmqmxw_ext_wants).
  uint64_t reads_only[(DBGRM_MAX_FIELDS + 63) / 64];
  uint32_t reads_only_set;
  dbgrmflfr fref;
  dbgrmlmlr *lock;
  uint32_t flags;                          // DBGRMMD_HF_*
  uint32_t pseudo_flags;
  uint8_t sysdate[7];
  uint8_t sysdate_work[8];
  uint8_t systime[20];
  uint16_t sysdate_len, systime_len, rownum_len;
  uint32_t rownum;
  uint32_t rowfill;
  uint32_t rowcnt;
  uint16_t rowcnt_len;
  uint32_t recnoblk;
  uint32_t recnoslt;
  void *temp[DBGRM_MAX_FIELDS];
  void *bucket;
  void *fetch_cb;
  void *fetch_state;
  uint32_t fetch_svc1, fetch_svc2;
  uint64_t push_id;
  // Block layer: the "block check buffer" (DBGRMMD_PAGEBUF bytes; its aligned
  // part holds the page as it was before a change) and the compaction
  // scratch page.
  uint8_t *bcb_raw;
  uint32_t bcb_size;
  uint8_t *bcb_scratch;
  dbgrmmdst stats;
  dbgrmmdwk work;
  // Pages read ahead for the insert's search of free pages (dbgrmdm), good
  // for the transaction fra_seq while the file's slot fra_slot stands.
  dbgrmflrun fra;
  uint32_t fra_slot;
  uint64_t fra_seq;
  // Free pages the map gave the transaction fra_tx, and the handle's
  // transaction before it.
  uint64_t fra_tx;
  uint32_t fra_taken, fra_prev;
  uint32_t blk_stored, blk_read;
  void *join;
  dbgrmxcxh *xaction;
  char althome[444];
  char *althome_ptr;
  void *projfn;
  uint16_t proj_cnt;
  void *proj[DBGRM_MAX_FIELDS];
  uint32_t rowtrace;
  int16_t related_cnt;
  dbgrmmdrh *related[2];
  uint32_t fetch_svc8192a, fetch_svc8192b;
  uint64_t currval, nextval;
  // Join state (the join module): node type 0 none, 1 driving, 2 joined;
  // the join field numbers pair by position with the other side's.
  uint32_t join_type;
  char *join_pred;
  uint16_t join_fcnt;
  int16_t join_fields[5];
  dbgrmmdrh *join_driving;
  int32_t join_run;
  uint32_t join_matches;
  // Comparisons moved by push-down: those this handle's predicates hold
  // for other handles (lent) and those it uses from another's (borrowed).
  dbgrmqmvpc *pushed_lent;
  dbgrmqmvpc *pushed_borrowed;
  // Application-function resolver of fetch service 8192 and its context.
  dbgrmeresolver appfn_resolver;
  void *appfn_ctx;
  // Data pages passed over as damaged since the open, each reported once
  // ("damaged pages", block layer).
  uint32_t *damaged;
  uint32_t damaged_cnt, damaged_cap;
  // Pages this reading handle took as they are, stamped by transactions
  // known to be over: the close clears those stamps on disk when the
  // relation is free ("stale stamps", block layer).
  dbgrmmdss *stale;
  uint32_t stale_cnt, stale_cap;
  // The header a commit wrote for this open write handle and synced with
  // its file, and the file's change count after that write: a close that
  // finds both as they were writes and syncs nothing.
  uint32_t hdr_committed;   // DBGRMMD_HDR_*
  uint64_t hdr_gen;
  dbgrmfh hdr;
  // The header's change stamp as this open read it from the file (not
  // from a transaction's pages), while open_stamp_read is 1: the first key
  // scan may take it instead of reading the header again.
  uint64_t open_stamp;
  uint32_t open_stamp_read;
};

enum : uint32_t { DBGRMMD_HDR_NONE = 0, DBGRMMD_HDR_WRITTEN = 1, DBGRMMD_HDR_SYNCED = 2 };

// Range-entry size of a key: 2 x sum(width + 1) + 12.
uint16_t dbgrmmd_range_size(const dbgrmkd *kd, const uint32_t *widths, int32_t field_cnt);

// Page 1's field descriptor to and from its 48-byte form; the surrogate
// address is written as 0 and never read.
void dbgrmmd_fd_pack(const dbgrmmdfd *fd, dbgrmfd *out);
void dbgrmmd_fd_unpack(const dbgrmfd *in, dbgrmmdfd *fd);

void dbgrmmdrrmd_read_relation_meta_data(dbgc *ctx, dbgrmflfr *fref, dbgrmmdrh *rh, uint32_t what, int32_t mode);
void dbgrmmdwrmd_write_relation_meta_data(dbgc *ctx, dbgrmflfr *fref, dbgrmmdrh *rh, uint32_t what);
// The header page as the shared record describes it (what: DBGRMMD_HEADER,
// with DBGRMMD_MIGRATION for the migration flag), its stamp not yet floored.
void dbgrmmd_header_image(const dbgrmmdrs *rs, uint32_t what, dbgrmfh *h);
// Writes h as page 0 with its stamp raised above the one on disk, so that
// a reader that took the disk's stamp sees a change; h gets the stamp
// written.
void dbgrmmd_put_header(dbgc *ctx, dbgrmflfr *fref, dbgrmfh *h);
// Upgrades a header copy of version 4 or 5 to 6; written into page 0 (the
// descriptor's buffer) when the file is open for writing.
void dbgrmmdmfh_migrate_file_header(dbgc *ctx, dbgrmflfr *fref, dbgrmfh *hdr, struct dbgrmblpd *pd);
void dbgrmmdrv_read_version(dbgc *ctx, dbgrmflfr *fref, uint32_t *out);
// Frees the field descriptors with their surrogates and the key descriptors
// of a shared record (not the record itself).
void dbgrmmdfs_free_share(dbgc *ctx, dbgrmmdrs *rs);

}  // extern "C"

// Creation, removal and the metadata dump (dbgrmmdc.cpp, dbgrmmdd.cpp).
extern "C" {

struct dbgrmlmlr;

// Create flags.
enum : uint32_t {
  DBGRMMD_CF_STORED = 0x1,
  DBGRMMD_CF_CREATE = 0x2,
  DBGRMMD_CF_REGISTER = 0x4,
  DBGRMMD_CF_NORESERVE = 0x8,
  DBGRMMD_CF_EXISTS_OK = 0x10,
  DBGRMMD_CF_VIEW = 0x20,
};
enum : uint32_t { DBGRMMD_KF_EXISTS_OK = 0x10 };
// Destroy flags.
enum : uint16_t { DBGRMMD_DF_SET = 0x1, DBGRMMD_DF_LOCKED = 0x2 };
// Parts of the metadata dump.
enum : uint32_t {
  DBGRMMD_DUMP_FIELDS = 0x1,
  DBGRMMD_DUMP_KEYS = 0x2,
  DBGRMMD_DUMP_SEQUENCE = 0x4,
  DBGRMMD_DUMP_HEADER = 0x8,
  DBGRMMD_DUMP_ALL = 0xF,
};
enum {
  DBGRMMD_RFL_COUNT = 13,
  DBGRMMD_SURR_COUNT = 11,
  DBGRMMD_MAX_RECORD = 4014,          // field bytes of a stored relation
  DBGRMMD_MAX_KEY_TOTAL = 2038,
  DBGRMMD_KD_SIZE = 174,
  DBGRMMD_KEY_OBJ_MAX = 32766,
};
// Shared flag of metadata that destroy or purge took out of the cache
// while open handles still referenced it: the last close frees it.
enum : uint32_t { DBGRMMD_SF_DETACHED = 0x20 };

// A reserved pseudo-field.
struct dbgrmmdrfl {
  const char *name;
  uint32_t type;
  uint16_t len;
  uint16_t idx;            // projection slot; 0xFFFF: not projectable
  uint32_t agg;
};
extern const dbgrmmdrfl dbgrmmd_rfl[DBGRMMD_RFL_COUNT];

// Default surrogate values by given type code 1..11 (row code - 1). The
// BFILE value is an in-memory file handle (sizeof(filehdl) bytes; its
// field keeps the stored width 808).
struct dbgrmmdsurr {
  const void *value;
  uint32_t len;
};
extern const dbgrmmdsurr surr_tab_dbgrmmd[DBGRMMD_SURR_COUNT];
extern const uint8_t surr_ub8_dbgrmmd[8], surr_sb8_dbgrmmd[8], surr_ub4_dbgrmmd[4], surr_sb4_dbgrmmd[4],
    surr_seq_dbgrmmd[8], surr_num_dbgrmmd[2], surr_dat_dbgrmmd[7], surr_tim_dbgrmmd[20], surr_txt_dbgrmmd[1],
    surr_raw_dbgrmmd[1], surr_bfile_dbgrmmd[];

int dbgrmmdcf_create_field(dbgc *ctx, dbgrmmdrh **slot, const char *name, uint32_t type, uint16_t maxlen,
                           int32_t nullable, const void *surrogate, uint16_t surrogate_len);
int dbgrmmdcrf_create_relation_full(dbgc *ctx, dbgrmmdrh **slot, const char *name, uint32_t expected_rows,
                                    uint32_t version, uint32_t flags, void *fetch_cb, const char *althome);
void dbgrmmdccf_create_contig_file(dbgc *ctx, dbgrmmdrh *rh, uint32_t pages, const char *althome);
int dbgrmmdpcb_previous_create_bad(dbgc *ctx, dbgrmmdrh *rh);
int dbgrmmdck_create_key(dbgc *ctx, dbgrmmdrh *rh, const char *name, int16_t count, const char *const *fields,
                         uint32_t flags);
int16_t dbgrmmdvf_virtual_field(dbgc *ctx, const char *text, int16_t *out);
int dbgrmmdsc_sort_compare(void *found, const void *elem, const void *key);
// Resolves a field name of the handle's own relation (qualified or not) or
// a pseudo-field (minus its row); with an owner asked for, also a field of
// one of the handle's related relations (a view's base, a join's sides).
// 48207 when nothing has the name, 48291 when two related relations have it.
void dbgrmmdff_find_field_full(dbgc *ctx, const char *text, dbgrmmdrh *rh, int16_t *pos, dbgrmmdrh **owner);

int dbgrmmddr_destroy_relation_full(dbgc *ctx, const char *name, uint16_t flags, const char *home);
int dbgrmmdpr_purge_relation(dbgc *ctx, const char *name);
// What page 0 of a relation's file (which exists) holds: a creation that
// never finished (the file cut short before it, or magic and version
// still zero), a damaged header, or a sound one. Raises nothing.
enum dbgrmmd_hdr { DBGRMMD_HDR_UNFINISHED = 1, DBGRMMD_HDR_DAMAGED, DBGRMMD_HDR_SOUND };
dbgrmmd_hdr dbgrmmdhs_header_state(dbgc *ctx, const char *name, const char *althome);
void dbgrmmddm_dump_meta_data(dbgc *ctx, dbgrmflfr *fref, uint32_t parts);
// The count checks of the metadata reader over stored pages 1 and 3.
int dbgrmmd_fields_sound(const dbgrmfp *fp);
int dbgrmmd_keys_sound(const dbgrmkp *kp, uint32_t field_cnt);
// Close calls it in place of giving back its cache reference: 1 when the
// handle's cached copy was detached (the last holder frees it and no stamp
// is written into it), else 0 and nothing is done.
int dbgrmmd_release_detached(dbgc *ctx, dbgrmmdrh *rh);
// Frees a shared record the cache held (its parts and itself), or, when
// handles still reference it, detaches it for the last close to free.
void dbgrmmd_drop_cached(dbgc *ctx, const char *upname, int32_t home_check, const char *home);

}  // extern "C"

#endif
