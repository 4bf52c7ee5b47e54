// Helpers the staging writer, reader and schema modules share.
#ifndef QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPSTI_H
#define QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPSTI_H

#include <cstddef>
#include <cstdint>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/catalog/dbgrip.h"
#include "diag/repository/catalog/dbgripst.h"
#include "kernel/kgapi.h"
#include "platform/nls/ldi.h"

namespace dbgripst {

using dbgcfr::gp;
using dbgcfr::ok;
using dbgcfr::quietly;

inline uint64_t oid(uint32_t lo, uint32_t hi) { return uint64_t(hi) << 32 | lo; }

// Runs body with fd open; on an error closes fd (dropping what the close
// recorded) and raises the body's error again.
template <class F>
void with_file(dbgc *ctx, filedesc *fd, F &&body) {
  kgsmp *k = ctx->gp;
  int err = kge_protect(k, body, [k](int) { kgekeep(k); });
  if (err) {
    int32_t before = kgetop(k);
    if (dbgrfifo_is_filedesc_open(ctx, fd)) dbgrfcf_close_file(ctx, fd);
    kge::drop_to(k, before);
    kgerse(k);
  }
  ok(ctx, dbgrfcf_close_file(ctx, fd));
}

inline void open(dbgc *ctx, const fileloc *fl, uint32_t flags, filedesc *fd) {
  dbgrfifd_init_filedesc(ctx, fd);
  ok(ctx, dbgrfosf_open_stream_file(ctx, fl, flags, fd));
}

// Reads up to len bytes; the count read.
size_t read_some(dbgc *ctx, filedesc *fd, void *buf, size_t len);

// The context's portable timestamp format, made on first use.
const ldifmt *timestamp_format(dbgc *ctx);

// The file-name service location of the object's file.
void floc(dbgc *ctx, fileloc *fl, uint32_t typ, uint32_t fid, uint64_t id);

// Removes the object's file in state typ (missing is fine) and syncs its
// directory: a power cut cannot bring the file back.
void remove_synced(dbgc *ctx, uint32_t typ, uint32_t fid, uint32_t lo, uint32_t hi);

// The id in the first id element of an existing document; false when the
// file is missing or holds none yet.
bool first_id(dbgc *ctx, const fileloc *fl, const char *ftname, uint64_t *id);
// Refuses (48304) a file that exists and holds another object's id.
void check_owner(dbgc *ctx, const fileloc *fl, const char *ftname, uint64_t id);
// True when an existing document of file type f holds not even a whole
// object start tag, or misses a section the type requires (its writer died
// first): there is nothing in it to keep.
bool nothing_to_keep(dbgc *ctx, const fileloc *fl, const stfilmd *f);

// Stores field name of a catalogue relation's record: the value (width
// bytes, cut to the field) and its length slot (len).
void field(dbgc *ctx, const dbgripri *ri, const char *name, uint8_t *rec, const void *v, size_t len,
           size_t width);

// The PICKLEERR row of a reading problem, laid out by the catalogue:
// names cut to 64 characters, the file as a handle at position 0, the
// time of insertion.
void pickleerr_record(dbgc *ctx, const fileloc *fl, const char *sec, size_t seclen,
                      const char *elm, size_t elmlen, const char *desc, uint32_t n1, uint32_t n2,
                      uint8_t *rec);
// Inserts it (relation id 7).
void pickleerr_insert(dbgc *ctx, const fileloc *fl, const uint8_t *rec);

// The reader's parsed document: its toolkit context and the object
// element's child i (null past the end).
dbgxtk_ctx *reader_toolkit(pickle_state *p);
XmlNode *reader_child(pickle_state *p, uint32_t i);

}  // namespace dbgripst

#endif
