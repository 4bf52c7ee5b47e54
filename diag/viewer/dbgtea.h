// Plain reads of a read-back trace record and of a merge result for the
// command interpreter, the layer above, which calls them directly.
#ifndef QUILL_DIAG_VIEWER_DBGTEA_H
#define QUILL_DIAG_VIEWER_DBGTEA_H

#include <cstddef>
#include <cstdint>

#include "diag/trace/dbgtapi.h"
#include "diag/viewer/dbgte.h"
#include "diag/viewer/dbgtm.h"
#include "diag/viewer/dbgvf.h"

extern "C" {

// Type, level, flags, time, source line and data offset of a record; any
// out pointer may be null.
void dbgteRecFields(const dbgte_rec *rec, uint32_t *type, uint32_t *level, uint32_t *flags, uint64_t *ts,
                    uint32_t *line, uint64_t *doff);
// The i-th user attribute, null past the last.
const dbgaParsedAttr *dbgteRecUserAttr(const dbgte_rec *rec, uint32_t i);
// The i-th common attribute of the record's metadata in the order ts, sq,
// nm, id, co, op, fi, li, fct: 1 when present, with its name and either a
// text or a number; 0 when absent; -1 past the last.
int dbgteRecCommonAttr(const dbgte_rec *rec, uint32_t i, const char **name, const char **text, uint64_t *num);
// The position text "[flags,data,meta,restart]" into buf (size bytes);
// its length, 0 when the record has no position.
size_t dbgteRecPosText(dbgc *ctx, const dbgte_rec *rec, char *buf, size_t size);
// The name of the file a record was read from into buf (size bytes); its
// length, 0 when it has none.
size_t dbgteRecFileName(dbgc *ctx, const dbgte_rec *rec, char *buf, size_t size);
// The flag word of a viewer file handle (DBGVF_F_*).
uint32_t *dbgvfHdlFlags(dbgvf_fhdl *h);
// The parts of a merge result; any out pointer may be null.
void dbgtmRecFields(const dbgtm_rec *m, uint32_t *kind, const void **rec, const char **sname, const char **pid,
                    uint32_t *pidlen, dbgtm_ctx **mctx);
// The parts of an alert message of a merge.
void dbgtmAlertFields(const dbgtm_alert *a, uint64_t *ts, const char **text, uint32_t *textlen, const char **msgid,
                      uint32_t *msgidlen, const char **process, uint32_t *processlen);

}  // extern "C"

#endif
