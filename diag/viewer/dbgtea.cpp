// Plain reads of records for the command interpreter.
#include "diag/viewer/dbgtea.h"

#include <cstdio>
#include <cstring>

#include "kernel/kgapi.h"

extern "C" {

void dbgteRecFields(const dbgte_rec *rec, uint32_t *type, uint32_t *level, uint32_t *flags, uint64_t *ts,
                    uint32_t *line, uint64_t *doff) {
  if (type) *type = rec->type_dbgte_rec;
  if (level) *level = rec->level_dbgte_rec;
  if (flags) *flags = rec->flags_dbgte_rec;
  if (ts) *ts = rec->ts_dbgte_rec;
  if (line) *line = rec->line_dbgte_rec;
  if (doff) *doff = rec->pos_dbgte_rec.doff_dbgte_pos;
}

const dbgaParsedAttr *dbgteRecUserAttr(const dbgte_rec *rec, uint32_t i) {
  // The second test bounds the index by the array itself, so a count larger than DBGTE_NATTR
  // cannot lead past attr_dbgte_rec.
  if (i >= rec->nattr_dbgte_rec || i >= DBGTE_NATTR) return nullptr;
  return &rec->attr_dbgte_rec[i];
}

// The order of kNames and the case numbers below belong together: an attribute added to one needs
// its place in the other. Unlike the field readers here, this one needs all three out pointers,
// and a record without metadata still gets the name back, with 0.
int dbgteRecCommonAttr(const dbgte_rec *rec, uint32_t i, const char **name, const char **text, uint64_t *num) {
  static const char *const kNames[] = {"ts", "sq", "nm", "id", "co", "op", "fi", "li", "fct"};
  if (i >= sizeof kNames / sizeof kNames[0]) return -1;
  *name = kNames[i];
  *text = nullptr;
  *num = 0;
  const dbgte_na *na = rec->na_dbgte_rec;
  if (!na) return 0;
  switch (i) {
    // A number of zero counts as absent: a record with li 0 returns 0 for index 7, just like one
    // that has no metadata.
    case 0: *num = na->ti_dbgte_na; return na->ti_dbgte_na != 0;
    case 1: *num = na->sq_dbgte_na; return na->sq_dbgte_na != 0;
    case 2: *text = na->nm_dbgte_na; return na->nm_dbgte_na != nullptr;
    case 3: *num = na->id_dbgte_na; return na->id_dbgte_na != 0;
    case 4: *text = na->co_dbgte_na; return na->co_dbgte_na != nullptr;
    case 5: *text = na->op_dbgte_na; return na->op_dbgte_na != nullptr;
    case 6: *text = na->fi_dbgte_na; return na->fi_dbgte_na != nullptr;
    case 7: *num = na->li_dbgte_na; return na->li_dbgte_na != 0;
    default: *text = na->fct_dbgte_na; return na->fct_dbgte_na != nullptr;
  }
}

size_t dbgteRecPosText(dbgc *, const dbgte_rec *rec, char *buf, size_t size) {
  // The position form needs no file name, so a record not tied to an open
  // file still has one.
  const dbgte_pos &p = rec->pos_dbgte_rec;
  int n = snprintf(buf, size, "[%u,%llu,%llu,%llu]", p.flags_dbgte_pos,
                   static_cast<unsigned long long>(p.doff_dbgte_pos), static_cast<unsigned long long>(p.moff_dbgte_pos),
                   static_cast<unsigned long long>(p.roff_dbgte_pos));
  if (n < 0) return 0;
  // snprintf returns the length the whole text would have had. "[0,10,20,0]" has 11 characters, so
  // with size 8 the buffer holds 7 of them and a NUL, and 7 is returned.
  return size_t(n) >= size ? size - 1 : size_t(n);
}

size_t dbgteRecFileName(dbgc *ctx, const dbgte_rec *rec, char *buf, size_t size) {
  if (!ctx || !rec->pos_dbgte_rec.file_dbgte_pos || size < 2) return 0;
  // dbgteRecPosToString writes its NUL after the counted length, so it is told one byte less than
  // the buffer has. That is also why a size below 2 is turned away above.
  uint32_t len = uint32_t(size - 1);
  kgsmp *gp = ctx->gp;
  int32_t mark = kgetop(gp);
  if (!dbgteRecPosToString(ctx, &rec->pos_dbgte_rec, buf, &len, 1)) {
    // A name that cannot be had is no error to the caller: what was pushed since the mark is
    // dropped and the buffer is left as an empty string.
    kge::drop_to(gp, mark);
    buf[0] = '\0';
    return 0;
  }
  return len;
}

// The pointer leads into the handle itself, so a write through it changes the handle's flags, and
// it lasts no longer than the handle.
uint32_t *dbgvfHdlFlags(dbgvf_fhdl *h) { return &h->flags_dbgvf_fhdl; }

void dbgtmRecFields(const dbgtm_rec *m, uint32_t *kind, const void **rec, const char **sname, const char **pid,
                    uint32_t *pidlen, dbgtm_ctx **mctx) {
  if (kind) *kind = m->kind;
  if (rec) *rec = m->rec;
  if (sname) *sname = m->sname;
  if (pid) *pid = m->pid;
  if (pidlen) *pidlen = m->pid_len;
  if (mctx) *mctx = m->mctx;
}

// Only pointers are handed out. The message id and text lie in the fetched row and are bounded by
// their lengths, not by a NUL: the id's length may stop at a colon inside the string.
void dbgtmAlertFields(const dbgtm_alert *a, uint64_t *ts, const char **text, uint32_t *textlen, const char **msgid,
                      uint32_t *msgidlen, const char **process, uint32_t *processlen) {
  if (ts) *ts = a->ts;
  if (text) *text = a->text;
  if (textlen) *textlen = a->text_len;
  if (msgid) *msgid = a->msgid;
  if (msgidlen) *msgidlen = a->msgid_len;
  if (process) *process = a->process;
  if (processlen) *processlen = a->process_len;
}

}  // extern "C"
