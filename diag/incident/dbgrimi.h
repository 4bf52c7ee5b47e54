// Internal to the incident store's files (diag/incident/dbgrim*.cpp): the
// staged header's section writes, the old-style staging records and the
// text helpers several of them use. The public interface stays
// diag/incident/dbgrim.h.
#ifndef QUILL_DIAG_INCIDENT_DBGRIMI_H
#define QUILL_DIAG_INCIDENT_DBGRIMI_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/incident/dbgrim.h"
#include "kernel/kgapi.h"

namespace dbgrimi {

using dbgcfr::framed;
using dbgcfr::gp;

inline size_t cut(const char *s, size_t max) { return s ? strnlen(s, max) : 0; }

// Writes the staged header's section through its open document.
void write_section(dbgc *ctx, dbgristih *hdr, uint32_t sid, void *rec);

// The staging form of a staged incident, decided once when it began; a
// header that was never begun has no document and takes the old style.
inline bool old_form(const dbgristih *hdr) {
  return !(hdr->flags & DBGRIM_F_STAGED) || (hdr->flags & DBGRIM_F_OLDFORM);
}

constexpr uint16_t OS_INCIDENT = 1, OS_KEYS = 2, OS_FILE = 4;

template <class T>
void put_item(dbgc *ctx, filedesc *fd, const T &v) {
  dbgriws_write_staging(ctx, fd, &v, uint32_t(sizeof v));
}

// Appends one record to the incident's old-style staging file, which is
// closed again also when writing fails.
template <class F>
void old_style_record(dbgc *ctx, dbgristih *hdr, uint32_t opflags, F &&items) {
  fileloc fl;
  filedesc fd;
  dbgrfifd_init_filedesc(ctx, &fd);
  int err = dbgc_protect(ctx, [&] {
    dbgrios_open_staging(ctx, &fl, &fd, hdr->iid, opflags);
    items(&fd);
  });
  if (dbgrfifo_is_filedesc_open(ctx, &fd)) {
    int32_t before = kgetop(gp(ctx));
    if (!dbgrfcf_close_file(ctx, &fd) && !err) kgerse(gp(ctx));
    if (err) kge::drop_to(gp(ctx), before);
  }
  if (err) kgerse(gp(ctx));
}

// Makes the entry of the incident directory at path durable (path is cut
// to its parent); once per directory and thread.
void sync_incdir_entry(dbgc *ctx, char *path);

}  // namespace dbgrimi

#endif
