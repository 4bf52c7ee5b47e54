// Relation files: 4096-byte pages, each with a 20-byte page header; the
// metadata pages 0..4, the space maps, and the parts of data and key page
// bodies that the relation store reads and writes itself. Every record here
// is a raw image of file bytes (host byte order, 4-byte packing).
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRMF_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRMF_H

#include <cstddef>
#include <cstdint>

#include "diag/repository/engine/dbgrmft.h"

extern "C" {

enum : uint32_t {
  DBGRM_PAGE_SIZE = 4096,
  DBGRM_IO_ALIGN = 512,      // what direct I/O takes
  DBGRM_PAGE_ALIGN = 4096,   // what our buffers get: direct writes into new file space are far slower below it
  DBGRM_HDR_SIZE = 20,
  DBGRM_BODY_SIZE = DBGRM_PAGE_SIZE - DBGRM_HDR_SIZE,   // 4076
  DBGRM_CSUM_WORDS = DBGRM_BODY_SIZE / 2,                // 2038
  DBGRM_FILE_MAGIC = 0x54fd78abu,
  DBGRM_FILE_VERSION = 6,
  DBGRM_PLATFORM = 10,
  DBGRM_MAX_RECORD = 4015,       // record images stay below this
  DBGRM_KEY_IMAGE_MAX = 2038,
  DBGRM_MAP_PAGE = 5,            // the root space-map page
  DBGRM_MAP_COVER = 32416,       // pages one map page covers
  DBGRM_MAP_STRIDE = 32417,      // from one map page to the next
  DBGRM_FIRST_KEY_PAGE = 6,      // root key pages 6..10 in a new file
  DBGRM_FIRST_CHECKED = 6,       // pages below are never checksum-verified
};

// Page header values.
enum : uint8_t {
  DBGRM_BTYP = 6,
  DBGRM_VERSION = 1,
  DBGRM_CORRUPT = 0xA5,
};
enum : uint8_t {           // page kinds (typ)
  DBGRM_KIND_DATA = 1,
  DBGRM_KIND_KEY = 2,
  DBGRM_KIND_MAP = 3,
  DBGRM_KIND_META = 4,
  DBGRM_KIND_FREE = 5,
};
enum : uint16_t { DBGRM_SP3_CSUM = 0x1 };   // sp2 holds a valid checksum

#pragma pack(push, 4)

struct dbgrmph {            // bytes 0..19 of every page
  uint8_t btyp;
  uint8_t vrs;
  uint8_t typ;
  uint8_t corrupt;
  uint32_t dba;
  uint32_t sp2;             // checksum, zero-extended; 0 = none
  uint16_t sp3;             // DBGRM_SP3_CSUM
  uint8_t reserved[6];
};
static_assert(sizeof(dbgrmph) == 20 && offsetof(dbgrmph, dba) == 4 && offsetof(dbgrmph, sp2) == 8 &&
                  offsetof(dbgrmph, sp3) == 12 && offsetof(dbgrmph, reserved) == 14,
              "page header");

// Page 0: the file header.
enum : uint32_t {
  DBGRM_FH_NOTSTORED = 0x1,  // not marked as stored when written
  DBGRM_FH_NORESERVE = 0x2,  // inserts reserve no free space
  DBGRM_FH_MIGRATING = 0x4,  // a schema migration is in progress
};
struct dbgrmfh {
  dbgrmph ph;
  uint32_t magic;
  char name[32];
  uint32_t version;
  uint32_t expected_rows;
  uint16_t max_record_size;
  uint16_t reserved1;
  uint32_t root_dba[DBGRM_MAX_KEYS];
  uint32_t flags;
  uint32_t stamp;
  uint16_t stamp_wrap;
  uint16_t reserved2;
  uint16_t platform;
  uint16_t reserved3;
  uint32_t client_info1;
  uint32_t client_info2;
};
static_assert(sizeof(dbgrmfh) == 112 && offsetof(dbgrmfh, magic) == 20 && offsetof(dbgrmfh, name) == 24 &&
                  offsetof(dbgrmfh, version) == 56 && offsetof(dbgrmfh, expected_rows) == 60 &&
                  offsetof(dbgrmfh, max_record_size) == 64 && offsetof(dbgrmfh, root_dba) == 68 &&
                  offsetof(dbgrmfh, flags) == 88 && offsetof(dbgrmfh, stamp) == 92 &&
                  offsetof(dbgrmfh, stamp_wrap) == 96 && offsetof(dbgrmfh, platform) == 100 &&
                  offsetof(dbgrmfh, client_info1) == 104 && offsetof(dbgrmfh, client_info2) == 108,
              "file header");

// Page 1: field descriptors (type: DBGRM_T_*, dbgrmft.h).
enum : uint8_t { DBGRM_FD_SURROGATE = 0x04 };
struct dbgrmfd {
  uint32_t type;
  uint16_t idx;
  uint16_t len;
  char nam[DBGRM_NAME_LEN];
  uint8_t flags;
  uint8_t zero1;
  uint32_t surrogate_addr;  // meaningless in the file; ignored on read
  uint16_t surrogate_len;
  uint16_t zero2;
};
static_assert(sizeof(dbgrmfd) == 48 && offsetof(dbgrmfd, idx) == 4 && offsetof(dbgrmfd, len) == 6 &&
                  offsetof(dbgrmfd, nam) == 8 && offsetof(dbgrmfd, flags) == 38 &&
                  offsetof(dbgrmfd, surrogate_addr) == 40 && offsetof(dbgrmfd, surrogate_len) == 44,
              "field descriptor");

struct dbgrmfp {
  dbgrmph ph;
  uint16_t field_cnt;
  uint16_t zero;
  dbgrmfd fields[DBGRM_MAX_FIELDS];
  uint32_t version;
};
static_assert(offsetof(dbgrmfp, field_cnt) == 20 && offsetof(dbgrmfp, fields) == 24 &&
                  offsetof(dbgrmfp, version) == 3384 && sizeof(dbgrmfp) == 3388,
              "field page");

// Page 3: key descriptors; a slot whose obj is -1 is free.
struct dbgrmkd {
  int16_t obj;
  int16_t cnt;
  char name[DBGRM_NAME_LEN];
  int16_t fidx[DBGRM_MAX_FIELDS];
};
static_assert(sizeof(dbgrmkd) == 174 && offsetof(dbgrmkd, name) == 4 && offsetof(dbgrmkd, fidx) == 34,
              "key descriptor");

struct dbgrmkp {
  dbgrmph ph;
  uint16_t nxt_key_obj;
  uint16_t key_cnt;
  dbgrmkd keys[DBGRM_MAX_KEYS];
};
static_assert(offsetof(dbgrmkp, nxt_key_obj) == 20 && offsetof(dbgrmkp, key_cnt) == 22 &&
                  offsetof(dbgrmkp, keys) == 24 && sizeof(dbgrmkp::keys) == 5 * 174,
              "key descriptor page");

// Page 4: the sequence value.
struct dbgrmsq {
  dbgrmph ph;
  uint64_t value;
};
static_assert(offsetof(dbgrmsq, value) == 20 && sizeof(dbgrmsq) == 28, "sequence page");

// Space-map page: its head (bytes 0..43, the part a space descriptor
// keeps a copy of) and the bitmap.
struct dbgrmsmsbh {
  dbgrmph ph;
  uint32_t tp;
  uint32_t hwm;
  uint16_t nm;
  uint16_t reserved;
  uint32_t cp;
  uint32_t sp;
  uint32_t ldb;
};
static_assert(sizeof(dbgrmsmsbh) == 44 && offsetof(dbgrmsmsbh, tp) == 20 && offsetof(dbgrmsmsbh, hwm) == 24 &&
                  offsetof(dbgrmsmsbh, nm) == 28 && offsetof(dbgrmsmsbh, cp) == 32 && offsetof(dbgrmsmsbh, sp) == 36 &&
                  offsetof(dbgrmsmsbh, ldb) == 40,
              "space-map page head");
struct dbgrmsm {
  dbgrmsmsbh sbh;
  uint8_t bitmap[DBGRM_MAP_COVER / 8];
};
static_assert(offsetof(dbgrmsm, bitmap) == 44 && sizeof(dbgrmsm) == DBGRM_PAGE_SIZE, "space-map page");

// Data and key pages: the inline fields of the body (page offsets).
enum : uint8_t {
  DBGRM_TX_EXT = 0x20,       // an extension follows the transaction slots
  DBGRM_BI_STAMPED = 0x1,    // flg: the page carries a before-image stamp
};
struct dbgrmtx {
  dbgrmph ph;
  uint32_t ktbbhcsc;          // transaction-header word of the routines
  uint32_t ktbbhoid;          // object id (the catalogue id in a before image)
  uint32_t stamp;
  uint16_t stamp_wrap;
  uint16_t itl_pad;
  uint8_t nitl;               // n: 24-byte transaction slots from offset 44
  uint8_t itl_pad2;
  uint8_t flags;              // DBGRM_TX_EXT
  uint8_t itl_pad3;
  uint32_t tag;               // tag of the stamping transaction
  uint64_t xid_dbgrmbi;       // first slot: the stamping transaction
  uint32_t uba_dbgrmbi;       // its before-image slot
  uint16_t flg;               // DBGRM_BI_STAMPED
  uint16_t slot_rest[5];
};
static_assert(offsetof(dbgrmtx, ktbbhoid) == 24 && offsetof(dbgrmtx, stamp) == 28 &&
                  offsetof(dbgrmtx, stamp_wrap) == 32 && offsetof(dbgrmtx, nitl) == 36 &&
                  offsetof(dbgrmtx, flags) == 38 && offsetof(dbgrmtx, tag) == 40 &&
                  offsetof(dbgrmtx, xid_dbgrmbi) == 44 && offsetof(dbgrmtx, uba_dbgrmbi) == 52 &&
                  offsetof(dbgrmtx, flg) == 56 && sizeof(dbgrmtx) == 68,
              "transaction header");

// The data header at D.
enum : uint8_t {
  DBGRM_DH_EXTENDED = 0x40,
  DBGRM_DH_BIROW = 0x08,     // a before-image row is recorded in the meta row
  DBGRM_DH_CLOSED = 0x04,    // the page is closed for inserts
};
struct dbgrmdh {
  uint8_t flag;
  int8_t ntab;
  int16_t nrow;
  int16_t reserved;
  int16_t fsbo;              // start of free space, from D
  int16_t fseo;              // end of free space; entries below it are no rows
  int16_t avsp;
  int16_t tosp;
};
static_assert(sizeof(dbgrmdh) == 14 && offsetof(dbgrmdh, fsbo) == 6 && offsetof(dbgrmdh, fseo) == 8 &&
                  offsetof(dbgrmdh, avsp) == 10 && offsetof(dbgrmdh, tosp) == 12,
              "data header");

struct dbgrmtd {             // table directory entry
  int16_t first;
  int16_t count;
};

#pragma pack(pop)

// Row-head flag bytes the store writes itself.
enum : uint8_t {
  DBGRM_RH_META = 0xAC,      // data page meta row
  DBGRM_RH_KEY = 0x2C,       // key page meta row and range entries
  DBGRM_RH_RECORD = 0x6C,    // the records that delete-all removes
};

// Data page meta row: column 0 and one 6-byte column per key slot.
enum { DBGRM_META_COLS = 6, DBGRM_META_ROW_SIZE = 57 };

// Key images: per field a length prefix and the field's bytes. NULL (and
// a field beyond the end of the row) is the single byte 0xFF, which no
// prefix can be and which sorts after every value.
enum : uint8_t { DBGRM_KI_NULL = 0xFF, DBGRM_KI_END = 0xFE };

// The data header's place and length come from the data-block routines
// (kdbdhoff, kdbdhlen), which own the body layout.
// Appends one field (type code, stored bytes, or null for NULL) to a key
// image. Integers come out big-endian; signed ones with the sign bit
// flipped, so that byte order is numeric order at the stored width. Returns
// the new length, or 0 when the image would pass DBGRM_KEY_IMAGE_MAX.
uint32_t dbgrmf_key_image_add(uint8_t *img, uint32_t len, uint32_t type, const uint8_t *val, uint32_t vlen);
// Measured length of an image of at most max bytes: prefixes, data, and
// the one-byte marks 0xFB..0xFF (0xFE ends it).
uint32_t dbgrmf_key_image_len(const uint8_t *img, uint32_t max);
// The name of a field type code as dumps print it ("UB8"); "UNKNOWN".
const char *dbgrmf_type_name(uint32_t type);
// Stored width of a field type (0 for the declared-length and pseudo types).
uint32_t dbgrmf_type_width(uint32_t type);
// The space-map page that covers a page (5, 32422, ...), or 0 for pages
// below 6 and for map pages themselves.
uint32_t dbgrmf_map_page_of(uint32_t page);

}  // extern "C"

#endif
