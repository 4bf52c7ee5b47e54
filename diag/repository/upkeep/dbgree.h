// Relation export files: one relation's rows (and, in a full export, its
// field and key definitions) in a big-endian byte stream, written and read
// item by item. The reader takes foreign bytes: every length is checked
// against the limits of the format and of the target relation before it is
// used. Export, import and repair sit on top.
#ifndef QUILL_DIAG_REPOSITORY_UPKEEP_DBGREE_H
#define QUILL_DIAG_REPOSITORY_UPKEEP_DBGREE_H

#include <cstddef>
#include <cstdint>

#include "diag/repository/catalog/dbgripapi.h"
#include "diag/home/dbgrapi.h"

extern "C" {

struct dbgc;

enum : uint16_t {
  DBGREE_VER_FULL = 0x0004,        // written full export
  DBGREE_VER_REPAIR = 0x0204,      // written repair export
  DBGREE_VARIANT_REPAIR = 0x02,    // high byte of the version word
  DBGREE_END = 0x7FFF,             // end marker, in place of a first length
  DBGREE_KEY_EMPTY = 0xFFFF,       // slot number of an empty key slot
};
enum : uint32_t {
  DBGREE_NAME_MAX = 30,            // relation, field and key names
  DBGREE_MAX_FIELDS = 70,
  DBGREE_KEY_SLOTS = 4,            // always written, whatever the key count
  DBGREE_MAX_KEY_FIELDS = 7,
  DBGREE_VALUE_MAX = 4096,         // one value in the file
  DBGREE_BLOCK = 4096,             // header items built and written at once
  DBGREE_ROWBUF = 8192,            // decoded row, values 4-byte aligned
  DBGREE_BFILE_MAX = 528,          // locator string with its NUL
  DBGREE_TIM_ARRAY = 13,           // a timestamp's array form
  DBGREE_BFILE_RECLEN = 808,       // length of a file handle after import
  DBGREE_FILEEXT = 11,             // "dmp"
  DBGREE_RDBUF = 65536,            // the import's file read ahead this much
};
enum : int32_t {
  DBGREE_ERR_SHORTWRITE = 48500,   // (bytes requested, bytes written)
  DBGREE_ERR_SHORTREAD = 48501,    // (bytes read, bytes requested)
  DBGREE_ERR_VERSION = 48508,      // (version word, 4)
  DBGREE_ERR_LIMIT = 48509,        // (item, value, limit)
  DBGREE_ERR_NORELATION = 48316,   // (relation name)
  DBGREE_ERR_NULLARG = 48200,      // (argument number)
  DBGREE_ERR_NOFILE = 48505,       // IMPORT without a file name
  DBGREE_ERR_KEPT = 48506,         // (relation name, file): rows kept there
  DBGREE_ERR_NOTSTORED = 48510,
  DBGREE_ERR_REPSCHEMA = 48511,
};

// A field as a full export's header describes it. surr points at a value
// in record form (host-order integer, timestamp record, file handle).
struct dbgree_fdef {
  uint8_t type;
  uint16_t size;
  const char *name;
  uint8_t nullable;
  const void *surr;
  uint16_t surrlen;
};

// A key slot; slot DBGREE_KEY_EMPTY writes nothing else.
struct dbgree_kdef {
  uint16_t slot;
  uint16_t nfld;
  uint16_t pos[DBGREE_MAX_KEY_FIELDS];
  const char *name;
};

// What a reader keeps of a header.
struct dbgree_hdr {
  uint16_t version;                // the word as read
  char name[DBGREE_NAME_MAX + 1];
  uint32_t nfields;                // full export: F; repair: 0
  uint8_t types[DBGREE_MAX_FIELDS];
};
inline bool dbgree_is_repair(const dbgree_hdr *h) { return (h->version >> 8) == DBGREE_VARIANT_REPAIR; }
inline bool dbgree_has_seq(const dbgree_hdr *h) { return (h->version & 0xFF) == 4; }

// Raw I/O on an open stream file; both raise. A read that finds the end of
// the file before its first byte raises the file layer's end-of-file error,
// one that ends part way 48501. The file must be opened with
// DBGRF_OF_SOFTEOF so that the reader tells the two apart.
void dbgree_write(dbgc *ctx, filedesc *fd, const void *buf, uint32_t len);
void dbgree_read(dbgc *ctx, filedesc *fd, void *buf, uint32_t len);

// Writer. The header is items 1 to 8 of a full export (fields and keys
// given) or the version, name length and name of a repair export.
void dbgree_put_header(dbgc *ctx, filedesc *fd, int repair, const char *name, uint32_t nfields,
                       uint32_t relver, const dbgree_fdef *fields, uint16_t keycount,
                       const dbgree_kdef *keys);
void dbgree_put_seq(dbgc *ctx, filedesc *fd, uint64_t seq);
// One row in one write; buf holds DBGREE_ROWBUF bytes. Lengths 0 are NULL.
void dbgree_put_row(dbgc *ctx, filedesc *fd, uint32_t n, const uint32_t *types,
                    const void *const *vals, const uint16_t *lens, uint8_t *buf);
void dbgree_put_end(dbgc *ctx, filedesc *fd);

// Encodes one value of a type into its file form; room is at least
// DBGREE_VALUE_MAX. Returns the file length. tag names the internal error
// of a timestamp that does not convert.
uint16_t dbgree_encode(dbgc *ctx, uint32_t type, const void *v, uint16_t len, uint8_t *out,
                       const char *tag);

// Reader: the version word (refused unless format 3 or 4), the name and,
// for a full export, the field count and descriptors (items 1 to 6).
void dbgree_get_header(dbgc *ctx, filedesc *fd, dbgree_hdr *hdr);
// Items 7 and 8 of a full export, read and dropped.
void dbgree_get_keys(dbgc *ctx, filedesc *fd);
uint64_t dbgree_get_seq(dbgc *ctx, filedesc *fd);
// One row of n values decoded by types into buf (DBGREE_ROWBUF bytes,
// 8-aligned), checked against the target sizes (a field's size in a
// record; a text's includes its terminator). vals and lens get n entries.
// Returns 0 at the end marker, 1 for a row.
int dbgree_get_row(dbgc *ctx, filedesc *fd, uint32_t n, const uint8_t *types, const uint16_t *sizes,
                   uint8_t *buf, void **vals, uint16_t *lens);

// Control flags of dbgre_exp.
enum : uint32_t {
  DBGREE_F_BEGIN = 0x1,
  DBGREE_F_ROWS = 0x2,
  DBGREE_F_END = 0x4,
  DBGREE_F_ALONE = 0x10,           // the whole word: abandon an export in progress
  DBGREE_F_REPAIR = 0x40,
  // The caller syncs the file and its directory once its operation has
  // written all it writes: the file is written in place (made or emptied),
  // neither synced nor renamed here.
  DBGREE_F_NOSYNC = 0x80,
};

// Export control state ("export control state").
struct dbgreexst {
  uint32_t flags;
  const char *rname;
  dbgripitcx itcx;
  dbgrippred *pred;
  fileloc floc;
  filedesc fd;
  uint32_t overwrite;
  uint32_t fopen;
  uint32_t types[DBGREE_MAX_FIELDS];
  uint32_t made;                   // this export created or truncated the file
  uint32_t replacing;              // written under a temporary name beside the file
  uint8_t row[DBGREE_ROWBUF];
};

// Import control state ("import control state").
struct dbgreimst {
  dbgripitcx itcx;
  dbgrippred pred;
  const fileloc *floc;
  filedesc fd;
  uint32_t fopen;
  alignas(8) uint8_t row[DBGREE_ROWBUF];
  // The file read ahead: bytes rd[rdpos, rdlen) are the next ones; the
  // file's own position is past them.
  uint32_t rdpos;
  uint32_t rdlen;
  uint8_t rd[DBGREE_RDBUF];
};

int dbgre_exp(dbgc *ctx, dbgreexst **hdl, const char *name, dbgrippred *pred, const char *dir,
              const char *file, uint32_t overwrite, uint32_t flags, uint32_t *rows, fileloc *flout);
int dbgre_imp(dbgc *ctx, dbgreimst **hdl, const fileloc *fl, uint32_t *rows, uint32_t recreate);

// The steps of one export and one import (raise): the writer runs the
// steps of the state's flags; one row in field order; the importer reads
// the open file into the relation.
void dbgreer_export_relation(dbgc *ctx, dbgreexst *st, uint32_t *rows);
void dbgreeh_harden(dbgc *ctx, dbgreexst *st, const void *const *vals, const uint16_t *lens);
void dbgreir_import_relation(dbgc *ctx, dbgreimst *st, uint32_t *rows, uint32_t recreate);

// Byte-level steps of the export and import (raise). write_bytes writes all
// len bytes to the export's file (48500 when short). write_text_string puts
// len bytes of text at dst as they are: no terminator, no conversion.
// imp_read_file reads up to *len bytes of the import's file, fewer only at
// its end, and sets *len to the count read; it reads ahead into the state,
// so the file's own position runs ahead of the import's (imp_tell_file,
// imp_seek_file give and take the import's). convert_text_string is the
// hook for a character-set conversion of an imported text; there is none,
// so the text and its length stay as they are.
void dbgreewb_write_bytes(dbgc *ctx, dbgreexst *st, const void *buf, uint32_t len);
void dbgrewts_write_text_string(void *dst, const char *text, uint32_t len);
void dbgreirf_imp_read_file(dbgc *ctx, dbgreimst *st, void *buf, uint32_t *len);
void dbgreitf_imp_tell_file(dbgc *ctx, dbgreimst *st, seekloc *at);
void dbgreisf_imp_seek_file(dbgc *ctx, dbgreimst *st, const seekloc *at);
void dbgrects_convert_text_string(dbgc *ctx, char *text, uint16_t *len);

// Test seam, set from test code only: called right after a re-creating
// import destroyed and created the relation, with the file it reads.
struct dbgree_seams {
  void (*after_destroy)(dbgc *ctx, const fileloc *fl);
};
extern dbgree_seams dbgree_seam;

// Schema steps (raise): destroy the relation (a missing file is no error)
// and create it from the catalogue (an existing one is no error); the
// repair creation of a catalogued name (48321 otherwise).
void dbgree_recreate(dbgc *ctx, uint32_t rid);
// Drops the errors above mark when the newest is code; 1 when it did.
int dbgree_drop_top(dbgc *ctx, int32_t mark, int32_t code);
// Stops a scan a cleared context may or may not have started; raises.
void dbgree_stop_scan(dbgc *ctx, dbgripitcx *itcx);
void dbgree_repair_create(dbgc *ctx, const char *name);

}  // extern "C"

// The same steps on an export's or an import's own file, through its state
// (write_bytes and imp_read_file above); a row uses the state's saved type
// codes and row buffer.
void dbgree_put_header(dbgc *ctx, dbgreexst *st, int repair, const char *name, uint32_t nfields, uint32_t relver,
                       const dbgree_fdef *fields, uint16_t keycount, const dbgree_kdef *keys);
void dbgree_put_seq(dbgc *ctx, dbgreexst *st, uint64_t seq);
void dbgree_put_row(dbgc *ctx, dbgreexst *st, const void *const *vals, const uint16_t *lens);
void dbgree_put_end(dbgc *ctx, dbgreexst *st);
void dbgree_get_header(dbgc *ctx, dbgreimst *st, dbgree_hdr *hdr);
void dbgree_get_keys(dbgc *ctx, dbgreimst *st);
uint64_t dbgree_get_seq(dbgc *ctx, dbgreimst *st);
int dbgree_get_row(dbgc *ctx, dbgreimst *st, uint32_t n, const uint8_t *types, const uint16_t *sizes, void **vals,
                   uint16_t *lens);

#endif
