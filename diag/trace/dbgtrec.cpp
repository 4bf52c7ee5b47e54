// Record payloads: record views, copied strings, replay of bucket records.
#include "diag/trace/dbgtrec.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "diag/trace/dbgtf.h"
#include "diag/trace/dbgtint.h"
#include "diag/trace/dbgtrf.h"

namespace {

// Fields sit at byte offsets in a payload that is only guaranteed 4-byte alignment, while pointers
// and 64-bit values may need 8, so each value is copied out instead of being read through a cast
// pointer. T has to be trivially copyable.
template <class T>
T getAt(const uint8_t *p, uint32_t off) {
  T v;
  std::memcpy(&v, p + off, sizeof v);
  return v;
}

// The payload of a record (after its header) at a record position.
const uint8_t *payloadOf(const dbgtrRecPos *pos) {
  // Gives the bytes right after the 8-byte header, in this segment only. Whatever was continued in
  // the next buffer has to be read through a dbgtrUnpCtx.
  return reinterpret_cast<const uint8_t *>(pos->rec_dbgtrRecPos) + sizeof(dbgtrRec);
}

}  // namespace

extern "C" {

// The three string fields are taken over as stored. In a record with copied strings they can hold
// the marker 1 instead of an address, so they must go through dbgtRecVAUnpackStrs before anyone
// dereferences them.
void dbgtRecVAFixRead(const uint8_t *r, dbgtRecVAFix *o) {
  o->comp_dbgtRecVAFix = getAt<uint32_t>(r, DBGT_VA_OFF_COMP);
  o->text_dbgtRecVAFix = getAt<const char *>(r, DBGT_VA_OFF_TEXT);
  o->grptext_dbgtRecVAFix = getAt<const char *>(r, DBGT_VA_OFF_GRP);
  o->func_dbgtRecVAFix = getAt<const char *>(r, DBGT_VA_OFF_FUNC);
  o->oper_dbgtRecVAFix = getAt<uint32_t>(r, DBGT_VA_OFF_OPER);
  o->seq_dbgtRecVAFix = getAt<uint32_t>(r, DBGT_VA_OFF_SEQ);
  o->grpid_dbgtRecVAFix = getAt<uint32_t>(r, DBGT_VA_OFF_GRPID);
  o->ts_dbgtRecVAFix = getAt<uint64_t>(r, DBGT_VA_OFF_TS);
  o->kind_dbgtRecVAFix = r[DBGT_VA_OFF_KIND];
  o->packed_dbgtRecVAFix = r[DBGT_VA_OFF_PACKED];
  o->declared_dbgtRecVAFix = r[DBGT_VA_OFF_DECL];
}

void dbgtRecDataFixRead(const uint8_t *r, dbgtRecDataFix *o) {
  o->comp_dbgtRecDataFix = getAt<uint32_t>(r, DBGT_DT_OFF_COMP);
  o->oper_dbgtRecDataFix = getAt<uint32_t>(r, DBGT_DT_OFF_OPER);
  o->text_dbgtRecDataFix = getAt<const char *>(r, DBGT_DT_OFF_TEXT);
  o->func_dbgtRecDataFix = getAt<const char *>(r, DBGT_DT_OFF_FUNC);
  o->ts_dbgtRecDataFix = getAt<uint64_t>(r, DBGT_DT_OFF_TS);
  o->seq_dbgtRecDataFix = getAt<uint32_t>(r, DBGT_DT_OFF_SEQ);
  o->cbid_dbgtRecDataFix = getAt<uint16_t>(r, DBGT_DT_OFF_CBID);
  o->len_dbgtRecDataFix = getAt<uint16_t>(r, DBGT_DT_OFF_LEN);
  o->kind_dbgtRecDataFix = r[DBGT_DT_OFF_KIND];
}

// ---------------------------------------------------------------------------
// Views.

int dbgtRecUnpFromVA(dbgc *ctx, dbgtRecUnp *v, const dbgtRecVAFix *r, const char *grptext, const char **fmt) {
  // Clearing first leaves the name, its length and the format callback null or zero on the paths
  // that never set them.
  std::memset(v, 0, sizeof *v);
  uint8_t kind = r->kind_dbgtRecVAFix;
  const char *text = r->text_dbgtRecVAFix;
  // Without text there is no file, line or format to split out. The view stays zeroed and *fmt is
  // not written, so callers must test the result before using either.
  if (!text) return 0;
  // A group begin (a section, a dump, a bucket-dump mark) carries its name
  // in its own text; a group end takes it from its group's text.
  bool grp = (kind & 0xB) != 0;
  // The end bit matters only together with a group bit: kind 0x1 is a begin, 0x5 is the end of
  // such a group, and 0x4 alone is handled like a plain record.
  bool end = (kind & 0x4) != 0;
  if (grp && !end) {
    if (!dbgtSplitCstString(ctx, text, &v->file_dbgtRecUnp, &v->filelen_dbgtRecUnp, &v->line_dbgtRecUnp,
                            &v->name_dbgtRecUnp, &v->namelen_dbgtRecUnp, fmt))
      return 0;
  } else {
    if (!dbgtSplitCstString(ctx, text, &v->file_dbgtRecUnp, &v->filelen_dbgtRecUnp, &v->line_dbgtRecUnp,
                            nullptr, nullptr, fmt))
      return 0;
    // Only the name is kept from the group's text; file and line remain those of the end record
    // itself. An end without group text still succeeds, with a null name.
    if (grp && grptext) {
      const char *f;
      uint16_t fl;
      uint32_t ln;
      const char *gfmt;
      if (!dbgtSplitCstString(ctx, grptext, &f, &fl, &ln, &v->name_dbgtRecUnp, &v->namelen_dbgtRecUnp, &gfmt))
        return 0;
    }
  }
  v->kind_dbgtRecUnp = kind;
  v->comp_dbgtRecUnp = r->comp_dbgtRecVAFix;
  v->func_dbgtRecUnp = r->func_dbgtRecVAFix;
  v->oper_dbgtRecUnp = r->oper_dbgtRecVAFix;
  v->seq_dbgtRecUnp = r->seq_dbgtRecVAFix;
  v->grpid_dbgtRecUnp = r->grpid_dbgtRecVAFix;
  v->ts_dbgtRecUnp = r->ts_dbgtRecVAFix;
  return 1;
}

// Same contract as dbgtRecUnpFromVA, but data records carry no group, so name and group id keep
// their zeros.
int dbgtRecUnpFromData(dbgc *ctx, dbgtRecUnp *v, const dbgtRecDataFix *r, const char **fmt) {
  std::memset(v, 0, sizeof *v);
  if (!r->text_dbgtRecDataFix ||
      !dbgtSplitCstString(ctx, r->text_dbgtRecDataFix, &v->file_dbgtRecUnp, &v->filelen_dbgtRecUnp,
                          &v->line_dbgtRecUnp, nullptr, nullptr, fmt))
    return 0;
  v->kind_dbgtRecUnp = r->kind_dbgtRecDataFix;
  v->comp_dbgtRecUnp = r->comp_dbgtRecDataFix;
  v->func_dbgtRecUnp = r->func_dbgtRecDataFix;
  v->oper_dbgtRecUnp = r->oper_dbgtRecDataFix;
  v->seq_dbgtRecUnp = r->seq_dbgtRecDataFix;
  v->ts_dbgtRecUnp = r->ts_dbgtRecDataFix;
  return 1;
}

// Goes through a temporary fixed part so that disk records and bucket records share one view
// builder. The view takes values and string pointers, never the address of f, so f may end with
// this call. The packed and declared counts stay 0 because the builder doesn't look at them.
int dbgtDiskRecView(dbgc *ctx, dbgtRecUnp *v, const dbgtDiskRec *d, const char **fmt) {
  dbgtRecVAFix f{};
  f.comp_dbgtRecVAFix = d->comp_dbgtDiskRec;
  f.text_dbgtRecVAFix = d->text_dbgtDiskRec;
  f.grptext_dbgtRecVAFix = d->grptext_dbgtDiskRec;
  f.func_dbgtRecVAFix = d->func_dbgtDiskRec;
  f.oper_dbgtRecVAFix = d->oper_dbgtDiskRec;
  f.seq_dbgtRecVAFix = d->seq_dbgtDiskRec;
  f.grpid_dbgtRecVAFix = d->grpid_dbgtDiskRec;
  f.ts_dbgtRecVAFix = d->ts_dbgtDiskRec;
  f.kind_dbgtRecVAFix = d->kind_dbgtDiskRec;
  return dbgtRecUnpFromVA(ctx, v, &f, d->grptext_dbgtDiskRec, fmt);
}

// Formats straight from the caller's argument list without packing anything. The iterator and its
// state live in this frame, so the output function must be finished with them when it returns.
int dbgtDiskRecWrite(dbgc *ctx, dbgtRecOutCtx *oc, const dbgtDiskRec *r, int n, va_list *ap) {
  dbgtRecUnp v;
  const char *fmt = nullptr;
  if (!dbgtDiskRecView(ctx, &v, r, &fmt)) return 0;
  dbgaAttrIter it;
  dbgaAttrVaState st;
  dbgaAttrValistToUnpackedCbGet(ctx, ap, uint32_t(n), &it, &st);
  return dbgtRecVAWrite(ctx, oc, &v, fmt, &it, uint32_t(n));
}

// The data is passed on by pointer, not copied here, so it must stay valid for the call and be
// aligned for 64-bit reads, since a registered formatter receives it as a uint64_t pointer.
int dbgtDiskDataWrite(dbgc *ctx, dbgtRecOutCtx *oc, const dbgtDiskRec *r, uint16_t cbid, const void *data,
                      uint16_t len) {
  dbgtRecDataFix f{};
  f.comp_dbgtRecDataFix = r->comp_dbgtDiskRec;
  f.oper_dbgtRecDataFix = r->oper_dbgtDiskRec;
  f.text_dbgtRecDataFix = r->text_dbgtDiskRec;
  f.func_dbgtRecDataFix = r->func_dbgtDiskRec;
  f.ts_dbgtRecDataFix = r->ts_dbgtDiskRec;
  f.seq_dbgtRecDataFix = r->seq_dbgtDiskRec;
  f.cbid_dbgtRecDataFix = cbid;
  f.len_dbgtRecDataFix = len;
  f.kind_dbgtRecDataFix = r->kind_dbgtDiskRec;
  dbgtRecUnp v;
  const char *fmt = nullptr;
  if (!dbgtRecUnpFromData(ctx, &v, &f, &fmt)) return 0;
  return dbgtRecDataWrite(ctx, oc, &v, r->comp_dbgtDiskRec, cbid, data, len);
}

// ---------------------------------------------------------------------------
// Writing through an output context.

void dbgtRecVAWriteUserCtxInit(dbgtRecVAWriteUserCtx *wc, const char *fmt, dbgaAttrIter *it, uint32_t count) {
  wc->fmt_dbgtRecVAWriteUserCtx = fmt;
  wc->iter_dbgtRecVAWriteUserCtx = it;
  // The count is kept in 8 bits, so it is capped rather than cut: 300 becomes 255, where a bare
  // cast would give 44.
  wc->count_dbgtRecVAWriteUserCtx = uint8_t(count > 255 ? 255 : count);
}

void dbgtRecDataWriteUserCtxInit(dbgtRecDataWriteUserCtx *wc, uint32_t comp, uint16_t cbid, const void *data,
                                 uint16_t len) {
  wc->comp_dbgtRecDataWriteUserCtx = comp;
  wc->cbid_dbgtRecDataWriteUserCtx = cbid;
  wc->data_dbgtRecDataWriteUserCtx = data;
  wc->len_dbgtRecDataWriteUserCtx = len;
}

// Runs when the output function asks for the message text. The callback context must be the
// dbgtRecVAWriteUserCtx set up by dbgtRecVAWrite, as the cast has no check.
uint32_t dbgtRecVAWriteUserCb(dbgc *ctx, const dbgtRecFmtCb *cb, dbgaAttrOutCtx *out) {
  auto *wc = static_cast<dbgtRecVAWriteUserCtx *>(cb->ctx_dbgtRecFmtCb);
  return dbgaFmtAttrCb(ctx, out, wc->fmt_dbgtRecVAWriteUserCtx, wc->iter_dbgtRecVAWriteUserCtx,
                       wc->count_dbgtRecVAWriteUserCtx);
}

// Renders the data through the formatter registered for the component, or as hex if there is none.
// The formatter's own result isn't used; the length returned is how far the output position moved.
uint32_t dbgtRecDataWriteUserCb(dbgc *ctx, const dbgtRecFmtCb *cb, dbgaAttrOutCtx *out) {
  auto *wc = static_cast<dbgtRecDataWriteUserCtx *>(cb->ctx_dbgtRecFmtCb);
  uint32_t before = out->pos;
  dbgtrfFmtCtx fc{ctx, out};
  dbgtrfRecFmtFn fn = nullptr;
  void *w1, *w2;
  if (dbgtrfRecFmtCbGet(ctx, wc->comp_dbgtRecDataWriteUserCtx, &fn, &w1, &w2) && fn) {
    fn(ctx, &fc, wc->comp_dbgtRecDataWriteUserCtx, wc->cbid_dbgtRecDataWriteUserCtx,
       static_cast<const uint64_t *>(wc->data_dbgtRecDataWriteUserCtx), wc->len_dbgtRecDataWriteUserCtx, 0);
  } else {
    const uint8_t *d = static_cast<const uint8_t *>(wc->data_dbgtRecDataWriteUserCtx);
    uint32_t n = wc->len_dbgtRecDataWriteUserCtx;
    // A space follows every eighth byte except at the very end: 16 bytes give two groups with one
    // space between them, 10 bytes give a group of 8 and one of 2. Zero bytes give just the
    // newline.
    for (uint32_t i = 0; i < n; i++)
      dbgtrfFmt_int(&fc, (i % 8 == 7 && i + 1 != n) ? "%02x " : "%02x", 1, 0x11, int(d[i]));
    dbgtrfFmt_int(&fc, "\n", 0);
  }
  return out->pos - before;
}

// Output is pulled, not pushed: the view gets a callback that can produce the text, and the output
// function decides what to do with it.
int dbgtRecVAWrite(dbgc *ctx, dbgtRecOutCtx *oc, dbgtRecUnp *v, const char *fmt, dbgaAttrIter *it,
                   uint32_t count) {
  dbgtRecVAWriteUserCtx wc;
  dbgtRecVAWriteUserCtxInit(&wc, fmt, it, count);
  dbgtRecFmtCb cb{dbgtRecVAWriteUserCb, &wc};
  v->fmtcb_dbgtRecUnp = &cb;
  int r = oc->write_dbgtRecOutCtx(ctx, oc, v);
  // The callback and its context are locals of this call, so the view must not keep pointing at
  // them after the return.
  v->fmtcb_dbgtRecUnp = nullptr;
  return r;
}

// Counterpart of dbgtRecVAWrite for binary data, with the same lifetime rule: the callback is
// attached to the view only while the output function runs.
int dbgtRecDataWrite(dbgc *ctx, dbgtRecOutCtx *oc, dbgtRecUnp *v, uint32_t comp, uint16_t cbid, const void *data,
                     uint16_t len) {
  dbgtRecDataWriteUserCtx wc;
  dbgtRecDataWriteUserCtxInit(&wc, comp, cbid, data, len);
  dbgtRecFmtCb cb{dbgtRecDataWriteUserCb, &wc};
  v->fmtcb_dbgtRecUnp = &cb;
  int r = oc->write_dbgtRecOutCtx(ctx, oc, v);
  v->fmtcb_dbgtRecUnp = nullptr;
  return r;
}

// Expects a view the caller has already filled. It adds the argument iterator and a file output
// context whose write flags are derived from lo and hi.
int dbgtRecVAWriteDisk(dbgc *ctx, dbgtRecUnp *v, uint32_t lo, uint32_t hi, const char *fmt, va_list *ap,
                       uint32_t count) {
  dbgaAttrIter it;
  dbgaAttrVaState st;
  dbgaAttrValistToUnpackedCbGet(ctx, ap, count, &it, &st);
  uint8_t wf;
  dbgtSetWriteFlags(&wf, lo, hi);
  dbgtRecOutCtx oc;
  dbgtfRecUnpFileCtxInit(&oc, wf);
  return dbgtRecVAWrite(ctx, &oc, v, fmt, &it, count);
}

// ---------------------------------------------------------------------------
// Copied strings.

int dbgtRecPackStr(dbgc *ctx, uint8_t *field, dbgtrResCtx *rc, int *failed, uint8_t *kind) {
  // A null string packs nothing and stays null, which counts as success. The reader consumes
  // nothing for it either, so both sides remain in step.
  const char *s = getAt<const char *>(field, 0);
  if (!s) return 1;
  if (!dbgtrRecPackDataSegmented(ctx, rc, s, uint32_t(std::strlen(s)))) {
    *kind |= DBGT_KIND_STRFAIL;
    *failed = 1;
    return 0;
  }
  // The value 1 replaces the pointer only after the bytes are in the record, and tells
  // dbgtRecUnpackStr to fetch the string from there. If packing fails, the field keeps its old
  // pointer and the failure bit in kind makes the dump callbacks skip the record.
  const char *one = reinterpret_cast<const char *>(uintptr_t(1));
  std::memcpy(field, &one, sizeof one);
  return 1;
}

int dbgtRecVAPackStrsMand(dbgc *ctx, uint8_t *rec, dbgtrResCtx *rc, int *failed) {
  uint8_t *kind = rec + DBGT_VA_OFF_KIND;
  *kind |= DBGT_KIND_STRCOPY;
  *failed = 0;
  // This order is part of the record layout: dbgtRecVAUnpackStrs reads the strings back in the
  // same sequence. The first failure ends the loop, leaving later fields with their original
  // pointers.
  for (uint32_t off : {uint32_t(DBGT_VA_OFF_TEXT), uint32_t(DBGT_VA_OFF_GRP), uint32_t(DBGT_VA_OFF_FUNC)})
    if (!dbgtRecPackStr(ctx, rec + off, rc, failed, kind)) return 0;
  return 1;
}

// Works like dbgtRecVAPackStrsMand for the two strings of a data record; dbgtRecDataUnpackStrs
// must keep to the same order.
int dbgtRecDataPackStrsMand(dbgc *ctx, uint8_t *rec, dbgtrResCtx *rc, int *failed) {
  uint8_t *kind = rec + DBGT_DT_OFF_KIND;
  *kind |= DBGT_KIND_STRCOPY;
  *failed = 0;
  for (uint32_t off : {uint32_t(DBGT_DT_OFF_TEXT), uint32_t(DBGT_DT_OFF_FUNC)})
    if (!dbgtRecPackStr(ctx, rec + off, rc, failed, kind)) return 0;
  return 1;
}

void dbgtRecUnpackStr(dbgc *ctx, const char **field, dbgtrUnpCtx *uc, char *buf) {
  // Null and ordinary pointers pass through without moving the read position, because only a field
  // marked 1 has bytes in the record.
  if (reinterpret_cast<uintptr_t>(*field) != 1) return;
  int trunc = 0;
  dbgtrRecUnpackDataSegmented(ctx, uc, buf, DBGT_STRBUF, nullptr, &trunc, 1);
  *field = buf;
}

// The read position must already be at the first copied string. Afterwards it is just past the
// last one, which is where the VA replay goes on to read arguments. The string fields may point
// into bufs, so bufs needs three entries and must outlive o.
void dbgtRecVAUnpackStrs(dbgc *ctx, const uint8_t *rec, dbgtRecVAFix *o, dbgtrUnpCtx *uc,
                         char (*bufs)[DBGT_STRBUF]) {
  dbgtRecVAFixRead(rec, o);
  if (!(o->kind_dbgtRecVAFix & DBGT_KIND_STRCOPY)) return;
  dbgtRecUnpackStr(ctx, &o->text_dbgtRecVAFix, uc, bufs[0]);
  dbgtRecUnpackStr(ctx, &o->grptext_dbgtRecVAFix, uc, bufs[1]);
  dbgtRecUnpackStr(ctx, &o->func_dbgtRecVAFix, uc, bufs[2]);
}

// Needs two buffers, with the read position just past the data bytes; otherwise the rules of
// dbgtRecVAUnpackStrs apply.
void dbgtRecDataUnpackStrs(dbgc *ctx, const uint8_t *rec, dbgtRecDataFix *o, dbgtrUnpCtx *uc,
                           char (*bufs)[DBGT_STRBUF]) {
  dbgtRecDataFixRead(rec, o);
  if (!(o->kind_dbgtRecDataFix & DBGT_KIND_STRCOPY)) return;
  dbgtRecUnpackStr(ctx, &o->text_dbgtRecDataFix, uc, bufs[0]);
  dbgtRecUnpackStr(ctx, &o->func_dbgtRecDataFix, uc, bufs[1]);
}

// ---------------------------------------------------------------------------
// Replay.

void dbgtRecVADumpCb(dbgc *ctx, dbgtrRecPos *pos, void *arg) {
  auto *da = static_cast<dbgtRecDumpArg *>(arg);
  // With no output context there is nowhere to replay to, so the record is passed over silently.
  if (!da || !da->out_dbgtRecDumpArg) return;
  const uint8_t *rec = payloadOf(pos);
  dbgtRecVAFix fix;
  dbgtRecVAFixRead(rec, &fix);
  const dbgtRecLibFilter *flt = da->filter_dbgtRecDumpArg;
  // The component is in the fixed part, so filtered records are dropped before any string or
  // argument is unpacked.
  if (flt && dbgtrSkipComp(ctx, flt->libs_dbgtRecLibFilter, flt->count_dbgtRecLibFilter, fix.comp_dbgtRecVAFix))
    return;
  // Records whose strings or arguments are incomplete are not shown wrong.
  if (fix.kind_dbgtRecVAFix & DBGT_KIND_STRFAIL) return;
  // For example, 3 declared and 2 packed arguments would leave the format string asking for a
  // value that isn't in the record.
  if (fix.packed_dbgtRecVAFix != fix.declared_dbgtRecVAFix) return;
  dbgtrUnpCtx uc;
  dbgtrRecUnpackCtxInit(ctx, &uc, pos);
  // Skips the area sized for the declared argument count. Copied strings come next and the packed
  // arguments after them, so this step, the string unpacking and the iterator setup must stay in
  // this order on the one context.
  dbgtrRecUnpackCtxConsume(ctx, &uc, dbgtVaReserve(fix.declared_dbgtRecVAFix));
  char strs[3][DBGT_STRBUF];
  dbgtRecVAUnpackStrs(ctx, rec, &fix, &uc, strs);
  uint8_t dbuf[DBGA_DBUF];
  dbgaAttrIter it;
  dbgaAttrPkState st;
  // The iterator goes on reading through uc during formatting, with the type bytes taken from the
  // first segment. Therefore uc, dbuf and strs all have to live until dbgtRecVAWrite returns.
  dbgaAttrPackedToUnpackedCbGet(ctx, &uc, fix.declared_dbgtRecVAFix, rec + DBGT_VA_OFF_TYPES, dbuf, sizeof dbuf,
                                &it, &st);
  dbgtRecUnp v;
  const char *fmt = nullptr;
  if (!dbgtRecUnpFromVA(ctx, &v, &fix, fix.grptext_dbgtRecVAFix, &fmt)) return;
  // Marks the view only, not the stored record, and must follow dbgtRecUnpFromVA, which overwrites
  // kind.
  v.kind_dbgtRecUnp |= DBGT_KIND_REPLAY;
  dbgtRecVAWrite(ctx, da->out_dbgtRecDumpArg, &v, fmt, &it, fix.declared_dbgtRecVAFix);
}

void dbgtRecDataDumpCb(dbgc *ctx, dbgtrRecPos *pos, void *arg) {
  auto *da = static_cast<dbgtRecDumpArg *>(arg);
  if (!da || !da->out_dbgtRecDumpArg) return;
  const uint8_t *rec = payloadOf(pos);
  dbgtRecDataFix fix;
  dbgtRecDataFixRead(rec, &fix);
  const dbgtRecLibFilter *flt = da->filter_dbgtRecDumpArg;
  if (flt &&
      dbgtrSkipComp(ctx, flt->libs_dbgtRecLibFilter, flt->count_dbgtRecLibFilter, fix.comp_dbgtRecDataFix))
    return;
  if (fix.kind_dbgtRecDataFix & DBGT_KIND_STRFAIL) return;
  uint32_t len = fix.len_dbgtRecDataFix;
  uint32_t segLen = pos->rec_dbgtrRecPos->len_dbgtrRec;
  uint32_t hdr = DBGT_DATA_FIXED + sizeof(dbgtrRec);
  // The segment length includes the 8-byte record header, so hdr does too. A segment shorter than
  // hdr gives 0 instead of wrapping to a huge unsigned value.
  uint32_t room = segLen > hdr ? segLen - hdr : 0;
  // The data is copied directly from the first segment, so it has to fit there as well as in the
  // local buffer. A length of 100 with room for 60 is reported even if DBGT_DATA_MAX would allow
  // it.
  if (len > DBGT_DATA_MAX || len > room) dbgt_ierr(ctx, "dbgt:data_too_large2", 3, len, DBGT_DATA_MAX + 1, room);
  // The copy provides the 8-byte alignment that a formatter reading uint64_t values needs and that
  // the position in the record doesn't guarantee.
  alignas(8) uint8_t data[DBGT_DATA_MAX + 1];
  if (len) std::memcpy(data, rec + DBGT_DT_OFF_DATA, len);
  dbgtrUnpCtx uc;
  dbgtrRecUnpackCtxInit(ctx, &uc, pos);
  // Moves past the fixed part and the data to the copied strings. The record header isn't counted
  // here, unlike in hdr above.
  dbgtrRecUnpackCtxConsume(ctx, &uc, len + DBGT_DATA_FIXED);
  char strs[2][DBGT_STRBUF];
  dbgtRecDataUnpackStrs(ctx, rec, &fix, &uc, strs);
  dbgtRecUnp v;
  const char *fmt = nullptr;
  if (!dbgtRecUnpFromData(ctx, &v, &fix, &fmt)) return;
  v.kind_dbgtRecUnp |= DBGT_KIND_REPLAY;
  dbgtRecDataWrite(ctx, da->out_dbgtRecDumpArg, &v, fix.comp_dbgtRecDataFix, fix.cbid_dbgtRecDataFix, data,
                   uint16_t(len));
}

}  // extern "C"
