// Relation metadata: the relation handle and its shared metadata record
// (in-memory records, natural types), and the reader and writer of the
// header and schema pages 0..3 of a relation file. Page 1's 48-byte field
// descriptors are serialised field by field (in memory a descriptor holds
// the address of its surrogate value).
#ifndef QUILL_DIAG_REPOSITORY_DBGRMMD_H
#define QUILL_DIAG_REPOSITORY_DBGRMMD_H

#include <cstddef>
#include <cstdint>

#include "diag/repository/dbgrmf.h"
#include "diag/repository/dbgrmfl.h"

extern "C" {

struct dbgc;
struct dbgrmlmlr;
struct dbgrmxcxh;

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
enum { DBGRMMD_SCRATCH = 18432, DBGRMMD_PAGEBUF = 4608, DBGRMMD_NUM_PAGES = 4 };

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
  uint32_t client_info1;
  uint32_t client_info2;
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
  // Block layer: the "block check buffer" (4608 bytes; its 512-byte aligned
  // part holds the page as it was before a change) and the compaction
  // scratch page.
  uint8_t *bcb_raw;
  uint32_t bcb_size;
  uint8_t *bcb_scratch;
  dbgrmmdst stats;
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
};

// Range-entry size of a key: 2 x sum(width + 1) + 12.
uint16_t dbgrmmd_range_size(const dbgrmkd *kd, const uint32_t *widths, int32_t field_cnt);

// Page 1's field descriptor to and from its 48-byte form; the surrogate
// address is written as 0 and never read.
void dbgrmmd_fd_pack(const dbgrmmdfd *fd, dbgrmfd *out);
void dbgrmmd_fd_unpack(const dbgrmfd *in, dbgrmmdfd *fd);

void dbgrmmdrrmd_read_relation_meta_data(dbgc *ctx, dbgrmflfr *fref, dbgrmmdrh *rh, uint32_t what, int32_t mode);
void dbgrmmdwrmd_write_relation_meta_data(dbgc *ctx, dbgrmflfr *fref, dbgrmmdrh *rh, uint32_t what);
// Upgrades a header copy of version 4 or 5 to 6; written into page 0 (the
// descriptor's buffer) when the file is open for writing.
void dbgrmmdmfh_migrate_file_header(dbgc *ctx, dbgrmflfr *fref, dbgrmfh *hdr, struct dbgrmblpd *pd);
void dbgrmmdrv_read_version(dbgc *ctx, dbgrmflfr *fref, uint32_t *out);
// Frees the field descriptors with their surrogates and the key descriptors
// of a shared record (not the record itself).
void dbgrmmdfs_free_share(dbgc *ctx, dbgrmmdrs *rs);

}  // extern "C"

#endif
