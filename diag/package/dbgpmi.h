// Internal to the packaging store's files (diag/package/dbgpm_*.cpp): the
// row helpers of the store, the state of one packaging operation, the memo
// of file references and its batches, the incident store's record offsets
// and the date, file and selection helpers that several of those files
// call. The public interface stays diag/package/dbgpm.h.
#ifndef QUILL_DIAG_PACKAGE_DBGPMI_H
#define QUILL_DIAG_PACKAGE_DBGPMI_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/package/dbgpm.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "platform/nls/ldi.h"

namespace dbgpmi {

using dbgcfr::gp;
using dbgcfr::ok;

// ---- rows of the store (dbgpm_rows.cpp)

// One row of a predicate into rec (size bytes); 1 found, 0 not (rec
// cleared).
int read_one(dbgc *ctx, uint32_t rid, dbgrippred *pred, void *rec, size_t size);

struct Upsert {
  void *given;
  size_t size;
};

// The work buffer of the DML driver is the row being prepared.
inline void *row(dbgripitcx *itcx) { return itcx->buf; }

void bind_seq(dbgc *ctx, dbgrippred *pred, uint64_t *v, uint16_t pos);

// One bind of a keyed predicate: the caller's value, length and type.
struct Key {
  void *v;
  uint16_t len;
  uint32_t type;
};
inline Key seq(uint64_t &v) { return {&v, 8, DBGRM_T_SEQ}; }
inline Key ub8(uint64_t &v) { return {&v, 8, DBGRM_T_UB8}; }
inline Key ub4(uint32_t &v) { return {&v, 4, DBGRM_T_UB4}; }

// A predicate with its binds in order; in the read-only home when ro is
// set and the interpreter carries one.
void keyed(dbgc *ctx, dbgrippred *pred, const char *text, bool ro, std::initializer_list<Key> keys);

// One row by a keyed predicate into rec (size bytes); 1 or 0.
int read_by(dbgc *ctx, uint32_t rid, const char *text, bool ro, void *rec, size_t size,
            std::initializer_list<Key> keys);

// An update or upsert of one row by a keyed predicate.
void write_by(dbgc *ctx, uint32_t action, uint32_t rid, const char *text, bool ro, void *given, size_t size,
              dbgripdmlcbf *cb, std::initializer_list<Key> keys);
// src into a text field of cap bytes (zero-padded) and its length.
void set_text(char *dst, uint16_t *len, size_t cap, const char *src);

// ---- one operation (dbgpm_operation.cpp)

// The depth of packaging operations of this thread (0: outside one).
extern thread_local uint32_t t_opdepth;

// The resolved forms of the directories an operation compares paths with
// (the home, the base, a read-only home): resolved once per operation
// rather than once per file.
struct CanonSlot {
  char dir[PATH_MAX];
  char canon[PATH_MAX];
};
// Configuration rows the operation read, by parameter id: finalization
// asks for the same few parameters dozens of times. Dropped when the
// relation is written or rows came in behind packaging.
constexpr uint32_t kConfSlots = 48;
struct ConfMemo {
  uint32_t count;
  bool filled;  // every row of the relation read in, up to the slots
  dbgpm_confrec rec[kConfSlots];
};
// The package row the operation read last: one operation reads the same
// row a dozen times between its few writes of it. Held for the
// transaction it was read in; dropped when the relation is written.
struct PkgMemo {
  const dbgc *ctx;
  uint64_t pkgid;  // 0: none
  const void *xaction;
  uint64_t xseq;
  dbgpm_pkgrec rec;
};
// With the directory of the files it names, resolved once; from the
// context's heap for the outermost operation, null outside one.
struct OpCanon {
  CanonSlot dirs[3];
  uint32_t count;
  CanonSlot parent;
  ConfMemo *conf;
  PkgMemo *pkg;
  // A read of a relation the transaction wrote, through a handle of its
  // own, writes the transaction's held pages out first (a sync).
  bool pkgfile_written;
};
extern thread_local OpCanon *t_canon;
void conf_memo_drop();
bool conf_memo_get(uint32_t id, dbgpm_confrec *rec);
void conf_memo_put(dbgc *ctx, const dbgpm_confrec *rec);
// Inside an operation, reads every parameter row into the memo once (one
// scan rather than a look-up per parameter); false outside one.
bool conf_memo_fill(dbgc *ctx);
// Rows of relation rid are about to change: the memos of its rows go.
// Every packaging write of the package-file rows says so as well.
void rows_written(uint32_t rid);

// File ids taken from the relation's sequence a block at a time within an
// operation (each take is a write and a sync of the relation); ids left
// at its end are skipped, as a batch's are.
struct IdBlock {
  dbgc *ctx;
  uint64_t next, end;
  uint32_t grow;
};
extern thread_local IdBlock t_ids;

// ---- the memo of file references and the batches (dbgpm_filerefs.cpp)

// The memo of file references: the end of an operation, and a
// metadata row inserted by a single upsert.
void memo_end(dbgc *ctx, bool committed);
void memo_note(dbgc *ctx, filehdl *fh, const dbgpm_filemdrec *rec);
struct FileRefs;
struct MemoSlot {
  uint64_t hash;
  uint64_t file_id;  // 0: free
  uint64_t incident_id;
  uint32_t source, flags;
  uint32_t op;  // the operation that recorded it; 0: found by a scan
};
FileRefs *memo_ready(dbgc *ctx, bool rebuild = false);
// The memo's entry for a reference's stored text (file id 0: none), and
// whether it was recorded by the operation under way (then it holds).
const MemoSlot *memo_find(FileRefs *m, const std::string &text, bool *this_op);
std::string bfile_text(dbgc *ctx, filehdl *fh);
std::string stored_text(dbgc *ctx, const dbgpm_filemdrec *rec);
// The memo's entries of earlier operations for these stored texts,
// confirmed by their rows in one scan, hold for the rest of the
// operation (as its own do).
void memo_confirm(dbgc *ctx, const std::vector<std::string> &texts);

// Files recorded in insert-if-absent batches: the metadata rows of files
// not yet known get ids from a block reserved at once and go in through
// one open of the relation, and the package-file rows that are missing
// are added by one statement. Existing metadata rows keep their id,
// source and incident; an existing package-file row keeps its exclude
// status unless the batch sets one.
enum : uint32_t { kTraceBatch = 2000 };

struct TraceBatch {
  uint64_t pkgid;
  uint32_t window;
  dbgripinx keys;          // the file handles of the batch, whole
  uint64_t first = 0;      // first id of the reserved block
  uint32_t capacity = kTraceBatch;
  uint32_t source = 0;     // of new metadata rows
  uint32_t exclude = DBGPM_EXCLUDE_KEEP;
};

// Rows of one relation inserted through one open context: fill(k) sets
// the k-th row in *work; a relation with a BFILE field takes the handle
// whole from *fh (tag: the internal error when it has none).
void insert_rows(dbgc *ctx, uint32_t rid, void *work, size_t count, filehdl *fh,
                 const std::function<void(size_t)> &fill, const char *tag);
// A trace file of a batch by its directory and name; the batch written.
void add_trace_key(dbgc *ctx, TraceBatch *b, const char *dir, const char *name);
void flush_trace_batch(dbgc *ctx, TraceBatch *b);

// ---- rows of the incident store (INCIDENT, PROBLEM, INCIDENT_FILE)

constexpr uint32_t RID_INCIDENT = 2, RID_PROBLEM = 3;
constexpr size_t OFF_INC_PID = 8, OFF_INC_FLOOD = 72;

inline uint64_t ub8_at(const uint8_t *rec, size_t off) {
  uint64_t v;
  memcpy(&v, rec + off, sizeof v);
  return v;
}
inline uint32_t ub4_at(const uint8_t *rec, size_t off) {
  uint32_t v;
  memcpy(&v, rec + off, sizeof v);
  return v;
}

constexpr size_t OFF_PRB_KEY = 88, OFF_PRB_KEYLEN = 640;

// The keys as a text list (each cut to the field's 550 characters).
struct KeyList {
  explicit KeyList(const char *const *keys, uint16_t count) : ents(count) {
    for (uint16_t i = 0; i < count; ++i) {
      size_t n = strlen(keys[i]);
      ents[i] = dbgrmevent{int16_t(n > size_t(DBGPM_PKEY_MAX) ? size_t(DBGPM_PKEY_MAX) : n), const_cast<char *>(keys[i]), 0};
    }
    vec = dbgrmevec{count, DBGRM_T_TEXT, 0, 0, ents.data()};
  }
  std::vector<dbgrmevent> ents;
  dbgrmevec vec;
};

constexpr uint32_t RID_INCFILE = 5, RID_DIR_EXT = 52;
constexpr size_t INCFILE_SIZE = 828;

// ---- small files (dbgpm_copy.cpp)

// Up to want bytes of an open file into buf; the count read. The file is
// closed on every path.
uint32_t read_closing(dbgc *ctx, filedesc *fd, char *buf, uint32_t want);
// The physical path of fl into out (DBGPM_PATH_SIZE bytes), cut to fit.
void phys_path_to(dbgc *ctx, const fileloc *fl, char *out);

// Raises the missing-file error for path over the OS error e of a failed
// sync (dbgpm_operation.cpp).
void sync_failed(dbgc *ctx, int e, const char *path);

// ---- dates (dbgpm_dates.cpp)

// An interval of value units (tag: the internal error when the date
// library refuses it).
void interval(dbgc *ctx, uint32_t value, int32_t unit, ldiinter *out, const char *tag);
// The timestamp as text in buf (65 bytes); the library's status or 0.
int32_t date_text(dbgc *ctx, const ldidate *d, const char *fmt, char *buf, size_t *n, const char **tag);

// ---- package files (dbgpm_files.cpp)

// The full file handle of a metadata record: its bfile slot holds the
// handle's location (the stored width is narrower than the handle).
void handle_of(dbgc *ctx, const dbgpm_filemdrec *rec, filehdl *fh);
// The home-relative path of a file by its directory and name (tag: the
// function named when the path does not fit).
std::string dir_name_path(dbgc *ctx, const char *dir, const char *name, uint32_t roflag, const char *tag);

// ---- correlation and selection (dbgpm_correlate.cpp)

void order_by(dbgrippred *pred, int32_t dir, std::initializer_list<const char *> cols);
// A packaging parameter's value (tag: the internal error without one).
uint32_t param(dbgc *ctx, uint32_t id, const char *tag);
void now(dbgc *ctx, ldidate *out);
int32_t compare(dbgc *ctx, const ldidate *a, const ldidate *b, const char *tag);

// The text at off with its 16-bit length at lenoff, cut to cap bytes and
// zero-ended into a slot of cap + 1.
void slot_text(const uint8_t *rec, size_t off, size_t lenoff, char *slot, size_t cap);

// A SEQ list bind.
dbgrmevec seq_list(const uint64_t *ids, uint16_t count);

// The package's incident ids (all of them), Main only when asked.
std::vector<uint64_t> pkg_incidents(dbgc *ctx, uint64_t pkgid, bool mainonly, std::vector<uint32_t> *types);

}  // namespace dbgpmi

#endif
