// The trace file writer: the default trace file and the file stack of a
// context, line prefixes, records and free text, the error policy and the
// one report of a failing channel, the recursion guard, and the disk road's
// slots that carry trace records here.
#include <cstdio>
#include <cstring>

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcapi.h"
#include "diag/trace/dbga.h"
#include "diag/trace/dbgt.h"
#include "diag/trace/dbgtf.h"
#include "diag/trace/dbgtint.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "platform/nls/ldi.h"
#include "platform/runtime/slrt.h"

namespace {

// Writes trace records and free text to a context's active or default trace file. A record enters
// through seamPlain, which may refuse it with nothing changed, or through dbgtfWriteRec as a
// prepared view; both build and write their line in recLine. Writes run inside guarded, which
// counts nesting in wdepth_dbgtc and turns a raised error into recorded state: a data error stops
// the file through blocked, a metadata error sets DBGTF_F_METAOFF. dbgtfNotify kind 1 must come
// first, as it creates the file stack and the default file.
constexpr uint32_t kLine = DBGTF_LINE_MAX;
// The least gap between two recursion reports of a trace context, in milliseconds: five minutes.
constexpr uint64_t kReportGapMs = 300000;
constexpr uint32_t kReportMax = 3;

uint32_t opts(dbgc *ctx) { return ctx && ctx->iparams ? ctx->iparams->options : 0; }
// Either the trace context's flag or the context's option turns test output on; times, sequence
// numbers and line numbers are then replaced by fixed words, so that output can be compared
// between runs.
bool testOut(dbgc *ctx) {
  dbgtc *t = dbgt_tctx(ctx);
  return (t && (t->flags_dbgtc & DBGTC_TESTOUT)) || (opts(ctx) & DBGTF_OPT_TESTOUT);
}
// Null before kind 1 of dbgtfNotify has run and after kind 3; the push, pop and active-file
// functions all allow for that.
dbgtfStack *stackOf(dbgc *ctx) {
  dbgtc *t = dbgt_tctx(ctx);
  return t ? static_cast<dbgtfStack *>(t->fstack_dbgtc) : nullptr;
}
// An error other than the size limit stops the data channel.
bool blocked(const dbgtfFile *f) { return f->err_dbgtfFile && f->err_dbgtfFile != DBGTF_ERR_LIMIT; }

// The file's full name for a report; "???" when it cannot be had.
void fileName(dbgc *ctx, dbgtfFile *f, char *buf, uint32_t size) {
  std::snprintf(buf, size, "%s", "???");
  if (!f || !f->cbk_dbgtfFile) return;
  uint32_t n = 0;
  char tmp[DBGTF_PATH_MAX + 1];
  int ok = 0;
  // The callback may raise. The error is caught and cleared here, because the name is wanted for a
  // report about another failure.
  int err = kge_protect(
      ctx->gp, [&] { ok = f->cbk_dbgtfFile(ctx, f, DBGTF_CH_DATA, DBGTF_OP_NAME, tmp, uint32_t(sizeof tmp), 0u, &n); },
      [](int) {});
  if (err) kgeres_where(ctx->gp, "dbgtf:fileName");
  if (!err && ok) std::snprintf(buf, size, "%.*s", int(n), tmp);
}

// Appends printf output to the line, cut at the buffer's end.
struct LineBuf {
  char *buf;
  uint32_t size;
  uint32_t len;
  // Counts the terminator's byte too, so a room of 1 means the line is full.
  uint32_t room() const { return len < size ? size - len : 0; }
  void printf(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (room() <= 1) return;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf + len, room(), fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the length it wanted, not the length it wrote. With size 10, len 6 and 8
    // characters of output, three fit and len becomes 9, the terminator's place.
    len += uint32_t(n) < room() ? uint32_t(n) : room() - 1;
  }
  // The same for plain text, without a formatter.
  void put(const char *s, size_t n) {
    if (room() <= 1) return;
    if (n > room() - 1) n = room() - 1;
    std::memcpy(buf + len, s, n);
    len += uint32_t(n);
    buf[len] = 0;
  }
  void put(const char *s) { put(s, std::strlen(s)); }
};

// The line prefix of a record; returns its length. *compName is the
// component's name when the prefix looked it up.
uint32_t prefix(dbgc *ctx, uint8_t wf, const dbgtRecUnp *v, char *buf, uint32_t size, const char **compName) {
  LineBuf lb{buf, size, 0};
  buf[0] = 0;
  // The component alone, the common prefix: what the fields below write
  // for it, without looking at each.
  if ((wf & uint8_t(~DBGTF_WF_DEFFILE)) == DBGTF_WF_COMP) {
    const char *cn = v->comp_dbgtRecUnp ? dbgt_comp_name(ctx, v->comp_dbgtRecUnp) : nullptr;
    // No name leaves the prefix empty, without a lone ": ", just as the field-by-field road does
    // when no field was written.
    if (!cn) return 0;
    *compName = cn;
    lb.put(cn);
    if (lb.room() > 2) lb.put(": ", 2);
    return lb.len;
  }
  bool any = false;
  // Puts a colon between fields and none before the first. A field calls it once it is sure to
  // print, as an earlier call would leave a stray colon. Sequence number 42 followed by component
  // X gives "0000002A:X: ".
  auto sep = [&] {
    if (any && lb.room() >= 2) {
      buf[lb.len++] = ':';
      buf[lb.len] = 0;
    }
    any = true;
  };
  // Only the sequence number and the line are fixed in test output.
  bool test = (wf & (DBGTF_WF_SEQ | DBGTF_WF_FILELINE)) && testOut(ctx);
  if (wf & DBGTF_WF_TIME) {
    sep();
    lb.len += dbgtfTSFmt(ctx, buf + lb.len, lb.room(), v->ts_dbgtRecUnp, (v->kind_dbgtRecUnp & DBGT_KIND_FRESHTS) != 0);
  }
  // A record with sequence number 0 gets no sequence field, even when the write flags ask for one.
  if ((wf & DBGTF_WF_SEQ) && v->seq_dbgtRecUnp) {
    sep();
    if (test)
      lb.printf("%s", "TSEQ_OUT");
    else
      lb.printf("%08X", v->seq_dbgtRecUnp);
  }
  if ((wf & DBGTF_WF_COMP) && v->comp_dbgtRecUnp) {
    if (const char *cn = dbgt_comp_name(ctx, v->comp_dbgtRecUnp)) {
      *compName = cn;
      sep();
      lb.put(cn);
    }
  }
  if ((wf & DBGTF_WF_FILELINE) && v->file_dbgtRecUnp) {
    sep();
    if (test)
      lb.printf("%.*s@LINE_OUT", int(v->filelen_dbgtRecUnp), v->file_dbgtRecUnp);
    else
      lb.printf("%.*s@%u", int(v->filelen_dbgtRecUnp), v->file_dbgtRecUnp, v->line_dbgtRecUnp);
  }
  bool hasName = v->name_dbgtRecUnp && v->namelen_dbgtRecUnp;
  if ((wf & DBGTF_WF_FUNC) && v->func_dbgtRecUnp) {
    const char *fn = v->func_dbgtRecUnp;
    // When a section or dump is named after its own function, the function field is dropped:
    // "foo(begin)" is written, not "foo():foo(begin)".
    bool dup = (wf & DBGTF_WF_SECT) && (v->kind_dbgtRecUnp & 0x3) && hasName &&
               std::strlen(fn) == v->namelen_dbgtRecUnp && std::memcmp(fn, v->name_dbgtRecUnp, v->namelen_dbgtRecUnp) == 0;
    if (!dup) {
      sep();
      lb.put(fn);
      lb.put("()", 2);
    }
  }
  if ((wf & DBGTF_WF_SECT) && hasName) {
    sep();
    lb.printf("%.*s(%s)", int(v->namelen_dbgtRecUnp), v->name_dbgtRecUnp,
              (v->kind_dbgtRecUnp & 0x4) ? "end" : "begin");
  }
  if ((wf & DBGTF_WF_OPER) && v->oper_dbgtRecUnp) {
    if (const char *on = dbgfopName(ctx, v->oper_dbgtRecUnp)) {
      sep();
      lb.put(on);
    }
  }
  // Needs two bytes and the terminator; a prefix that nearly fills the buffer goes without the
  // separator.
  if (any && lb.room() > 2) lb.put(": ", 2);
  return lb.len;
}

// Runs one write of the writer under the recursion guard and the error
// policy. body returns the write's result.
template <class Body>
int guarded(dbgc *ctx, dbgtfFile *f, bool &inMd, Body &&body) {
  dbgtc *t = dbgt_tctx(ctx);
  kgsmp *gp = ctx->gp;
  // Raised before the body and lowered after it, whether or not it raised an error, so that
  // tracing done from within the write sees how deep it is nested.
  t->wdepth_dbgtc++;
  int result = 0;
  bool raise = false;
  kgebar bar;
  kge_push_barrier(gp, &bar);
  int err = kge_protect(
      gp, [&] { result = body(); },
      [&](int) {
        // inMd says which channel was being written when the error came, so a metadata failure
        // turns off metadata and leaves the data channel running.
        dbgtfFileRecordKgeError(ctx, f, inMd ? DBGTF_CH_META : DBGTF_CH_DATA);
        // Raised again just when the file holds a recorded data error and the policy asks for it.
        // The policy flag is cleared here either way, so it serves one error and must then be set
        // anew.
        raise = f->err_dbgtfFile && (f->flags_dbgtfFile & DBGTF_F_RAISE);
        f->flags_dbgtfFile &= ~uint64_t(DBGTF_F_RAISE);
        if (raise) kgekeep(gp);
      });
  inMd = false;
  if (err && !raise) kgeres_where(gp, "dbgtf:write");
  kge_pop_barrier(gp, &bar);
  // Lowering a depth of 0 would wrap to 0xffffffff and make later writes look too deeply nested,
  // so it is reported as a soft internal error instead.
  if (t->wdepth_dbgtc == 0)
    kgesoftnmierr(gp, dbgc_fac(ctx), "dbgtf:rec==0", 0);
  else
    t->wdepth_dbgtc--;
  if (err) {
    // Comes last, because kgerse leaves this function: the barrier and the depth must already be
    // back in order.
    if (raise) kgerse(gp);
    return 0;
  }
  return result;
}

// The file a record goes to: the default one for write flag 0x80, else the
// active one; null when it has no access callback.
dbgtfFile *recFile(dbgc *ctx, uint8_t wf) {
  dbgtfFile *f = nullptr;
  if (wf & DBGTF_WF_DEFFILE) {
    // The file stack is bypassed here, so a record with this flag reaches the default file even
    // while another file is pushed.
    f = dbgtfdFileGetDefault(ctx);
    if (f && !f->cbk_dbgtfFile) f = nullptr;
  } else {
    dbgtfGetActiveFile(ctx, &f);
  }
  return f;
}

// A write on the data or metadata channel; straight to the repository
// file's writer when that is the file's callback.
int chanWrite(dbgc *ctx, dbgtfFile *f, uint32_t ch, const char *buf, uint32_t *len, uint64_t *pos) {
  if (f->cbk_dbgtfFile == dbgtfdFileAccessCbk) return dbgtfdFileWrite(ctx, f, ch, buf, len, pos);
  return f->cbk_dbgtfFile(ctx, f, ch, DBGTF_OP_WRITE, buf, len, pos);
}

// Differs from 0, which guarded returns when a write was tried and failed, so a refused record can
// be told from a lost one.
constexpr int kTakeFullRoad = -1;

// One record's line and metadata entry, inside the guard. payload(out)
// writes the record's text after the prefix. An early payload is written
// before anything changes and may refuse (false: kTakeFullRoad, nothing
// changed); a late one is written once the files are ready, as attribute
// entries are coded against the state of the file they go to.
template <bool Early, class Payload>
int recLine(dbgc *ctx, dbgtc *t, dbgtfFile *f, uint8_t wf, const dbgtRecUnp *v, bool &inMd, Payload &&payload) {
  bool md = !(f->flags_dbgtfFile & DBGTF_F_METAOFF);
  uint8_t kind = v->kind_dbgtRecUnp;
  bool tsDue = false;
  // Decides whether the metadata entry carries a time. Kind bit 0x8 zeroes the last time
  // beforehand, so that this entry gets one, and again afterwards, so that the next record's entry
  // gets one too.
  auto stamp = [&] {
    if (!md) return;
    if (kind & 0x8) t->lastmdts_dbgtc = 0;
    tsDue = dbgtfOutputTSToMetaDataChannel(ctx, v->ts_dbgtRecUnp, (kind & DBGT_KIND_FRESHTS) != 0) != 0;
    if (kind & 0x8) t->lastmdts_dbgtc = 0;
  };
  // An early payload delays this until it has accepted the record. Otherwise a refusal would leave
  // lastmdts_dbgtc already moved, and the full road would take the time as written and leave it
  // out.
  if (!Early) stamp();
  char line[kLine];
  const char *compName = nullptr;
  uint32_t pre = prefix(ctx, wf, v, line, kLine, &compName);
  char attr[kLine];
  attr[0] = 0;
  uint32_t oflags = 0;
  if (md) oflags |= DBGA_OUT_META;
  // seamPlain's payload refuses output with DBGA_OUT_OSNL, so records that need it go through the
  // full formatter.
  if (f->type_dbgtfFile == DBGTF_TYPE_HVD && !(opts(ctx) & DBGTF_OPT_NONLCONV)) oflags |= DBGA_OUT_OSNL;
  dbgaAttrOutCtx out;
  // The record's text starts at pre, right behind the prefix in the same buffer, so prefix and
  // text go out in one write.
  dbgaAttrOutCtxInit(&out, line, pre, kLine, attr, 0, kLine, md ? f->md_dbgtfFile : nullptr, oflags, 0);
  if (Early) {
    if (!payload(&out)) return kTakeFullRoad;
    stamp();
  }
  // The files are readied first: a name change or a file made anew starts
  // the metadata state afresh, and the attribute entries formatted now
  // are coded against the state of the file they go to.
  if (md && f->cbk_dbgtfFile == dbgtfdFileAccessCbk && !blocked(f)) (void)dbgtfdFilePrepareEntry(ctx, f);
  if (!Early) payload(&out);
  // Limits the length to the buffer and keeps the last byte for the terminator.
  uint32_t len = out.pos < kLine ? out.pos : kLine - 1;
  line[len] = 0;
  // An early payload holds no NUL (its strings end at theirs).
  if (!Early) len = uint32_t(std::strlen(line));
  uint64_t pos = 0;
  int ok = 0;
  if (len && !blocked(f)) {
    uint32_t l = len;
    // The writer gets a copy of the length, so the metadata entry below still has the line's own
    // length whatever is left in l. The position is asked for just when metadata will use it.
    ok = chanWrite(ctx, f, DBGTF_CH_DATA, line, &l, md ? &pos : static_cast<uint64_t *>(nullptr));
  } else if (!len && md) {
    // A record without prefix or text writes nothing to the data channel but still gets a metadata
    // entry, at the channel's present position.
    ok = dbgtfFileTell(ctx, f, DBGTF_CH_DATA, &pos);
  }
  // The flag is tested again because md was read before the file was readied and written, and an
  // error recorded since then may have turned metadata off.
  if (ok && md && dbgtfm_seam.entry && !(f->flags_dbgtfFile & DBGTF_F_METAOFF)) {
    const char *cn = compName ? compName : v->comp_dbgtRecUnp ? dbgt_comp_name(ctx, v->comp_dbgtRecUnp) : nullptr;
    const char *on = v->oper_dbgtRecUnp ? dbgfopName(ctx, v->oper_dbgtRecUnp) : nullptr;
    // Holds pointers to attr on the stack and to the view's strings, so it is good for the length
    // of the call below and no longer. The prefix length is limited to len, as the line may have
    // been cut short.
    dbgtfMdEntry e{kind,
                   pos,
                   len,
                   pre < len ? pre : len,
                   attr,
                   out.mpos,
                   tsDue ? v->ts_dbgtRecUnp : 0,
                   v->seq_dbgtRecUnp,
                   v->name_dbgtRecUnp,
                   v->namelen_dbgtRecUnp,
                   v->grpid_dbgtRecUnp,
                   cn,
                   on,
                   v->file_dbgtRecUnp,
                   v->filelen_dbgtRecUnp,
                   v->line_dbgtRecUnp,
                   v->func_dbgtRecUnp};
    // If entry raises, inMd stays true and guarded charges the error to the metadata channel.
    inMd = true;
    dbgtfm_seam.entry(ctx, f, &e);
    inMd = false;
  }
  return ok;
}

// The alert log of subsystem 10, through the context's slot.
#define DBGTF_ALERT(ctx, level, fn, fmt, count, ...)                                                     \
  do {                                                                                                   \
    if (dbgc_hook.alert_write)                                                                           \
      (void)dbgc_hook.alert_write((ctx), nullptr, 3, DBGT_COMP_ZRV, 0, (level), (fmt), (fn), __LINE__,    \
                                  (count), __VA_ARGS__);                                                 \
  } while (0)

// ---------------------------------------------------------------------------
// The disk road: a formatted or data record becomes a view written to the
// trace file.

uint64_t seamTs(dbgc *ctx, int fresh, int *wasfresh) {
  uint64_t ts = 0;
  int exact = 0;
  dbgtfDirectWriteEpochTSGet(ctx, fresh, &ts, &exact);
  *wasfresh = exact;
  return ts;
}

// The full road: dbgtDiskRecWrite is given dbgtfWriteRec as its output, so the record comes back
// to this writer as a view.
void seamRec(dbgc *ctx, const dbgtDiskRec *r, int n, va_list *ap) {
  dbgtRecOutCtx oc;
  dbgtfRecUnpFileCtxInit(&oc, r->wflags_dbgtDiskRec);
  dbgtDiskRecWrite(ctx, &oc, r, n, ap);
}

// The last trace point a plain record came through: its text split and
// its format compiled. A text at the same address is taken for it only
// while it reads the same (a caller may build its texts in a buffer);
// gen moves with every fill, so that a record written while another
// one's text is formatted leaves that one to the full formatter.
constexpr uint32_t kMemoText = 127;
struct PlainMemo {
  // Compared by address first and then against copy. The zero-filled trace context starts it as
  // null, so a new memo is empty without further set-up.
  const char *text;  // null: none
  uint32_t textlen, line, fmtoff, gen;
  uint16_t filelen;
  char copy[kMemoText + 1];
  dbga::PlainProg prog;
};
static_assert(sizeof(PlainMemo) <= DBGTC_PLAINMEMO_SIZE, "the plain memo fits its room in the trace context");
static_assert(alignof(PlainMemo) <= 8, "the plain memo's room is 8-aligned");

// A plain record without the view's road: the trace-point text split
// here, the text formatted straight from the list. The full road takes it
// (nothing changed yet) when a test watches the road or the formatter,
// for a file of another writer and for a text the short formatter leaves.
int seamPlain(dbgc *ctx, const dbgtDiskRec *r, int n, va_list *ap) {
  dbgtc *t = dbgt_tctx(ctx);
  const char *text = r->text_dbgtDiskRec;
  if (dbgt_disk_seam.rec != seamRec || dbga_meta_put != dbgtfmPutAttrMetadata || !t || !text) return kTakeFullRoad;
  uint8_t wf = r->wflags_dbgtDiskRec;
  dbgtfFile *f = recFile(ctx, wf);
  // At the depth limit the full road takes the record too, because dbgtfWriteRec is where the
  // recursion gets reported.
  if (!f || f->cbk_dbgtfFile != dbgtfdFileAccessCbk || blocked(f) || t->wdepth_dbgtc >= DBGTF_DEPTH_MAX)
    return kTakeFullRoad;
  auto *m = reinterpret_cast<PlainMemo *>(t->plainmemo_dbgtc);
  const char *fmt;
  uint32_t ln;
  uint16_t filelen;
  bool memo = false;
  // The terminator is compared as well, so a longer text with the same beginning does not match.
  // strncmp stops at the first difference or terminator and so does not read past the end of a
  // shorter text.
  if (m->text == text && std::strncmp(text, m->copy, m->textlen + 1) == 0) {
    ln = m->line;
    filelen = m->filelen;
    fmt = text + m->fmtoff;
    memo = true;
  } else {
    // As dbgtSplitCstString splits it; a bad text takes the full road,
    // which reports it.
    const char *colon = std::strchr(text, ':');
    if (!colon) return kTakeFullRoad;
    ln = 0;
    const char *p = colon + 1;
    // For "abc.cpp:120" followed by the byte 1 and the format, filelen becomes 7, ln 120 and the
    // format's offset 12.
    for (; *p >= '0' && *p <= '9'; p++) ln = ln * 10 + uint32_t(*p - '0');
    const char *sep = *p == '\x01' ? p : std::strchr(p, '\x01');
    if (!sep) return kTakeFullRoad;
    fmt = sep + 1;
    filelen = uint16_t(colon - text);
    // Emptied before the refill, so a text that is too long or not wholly compiled leaves no memo
    // behind. gen moves in that case too, since prog may have been overwritten.
    m->text = nullptr;
    m->gen++;
    size_t tl = std::strlen(text);
    if (tl <= kMemoText) {
      dbga::plainCompile(fmt, 0, &m->prog);
      if (m->prog.whole) {
        std::memcpy(m->copy, text, tl + 1);
        m->textlen = uint32_t(tl);
        m->line = ln;
        m->filelen = filelen;
        m->fmtoff = uint32_t(fmt - text);
        // Set last: a memo with a text has all its other fields filled.
        m->text = text;
        memo = true;
      }
    }
  }
  // Taken after a possible refill. If tracing nested in the prefix or the file lookup refills the
  // memo, the payload sees another gen and parses the format itself.
  uint32_t gen = m->gen;
  dbgtRecUnp v;
  v.kind_dbgtRecUnp = r->kind_dbgtDiskRec;
  v.comp_dbgtRecUnp = r->comp_dbgtDiskRec;
  // The file name is the start of the whole trace-point text and has no terminator of its own, so
  // it must be used together with filelen.
  v.file_dbgtRecUnp = text;
  v.filelen_dbgtRecUnp = filelen;
  v.line_dbgtRecUnp = ln;
  v.name_dbgtRecUnp = nullptr;
  v.namelen_dbgtRecUnp = 0;
  v.func_dbgtRecUnp = r->func_dbgtDiskRec;
  v.oper_dbgtRecUnp = r->oper_dbgtDiskRec;
  v.seq_dbgtRecUnp = r->seq_dbgtDiskRec;
  v.grpid_dbgtRecUnp = r->grpid_dbgtDiskRec;
  v.ts_dbgtRecUnp = r->ts_dbgtDiskRec;
  v.fmtcb_dbgtRecUnp = nullptr;
  // What the steps below need, in one place: each lambda holds one
  // reference rather than one per name.
  struct {
    dbgc *ctx;
    dbgtc *t;
    dbgtfFile *f;
    const dbgtRecUnp *v;
    const char *text, *fmt;
    PlainMemo *m;
    va_list *ap;
    uint32_t n, gen;
    uint8_t wf;
    bool memo, inMd;
  } c{ctx, t, f, &v, text, fmt, m, ap, uint32_t(n), gen, wf, memo, false};
  return guarded(ctx, f, c.inMd, [&c]() -> int {
    return recLine<true>(c.ctx, c.t, c.f, c.wf, c.v, c.inMd, [&c](dbgaAttrOutCtx *out) {
      uint32_t len = 0;
      // A full line and newline conversion are both left to the full formatter. Refusing here is
      // still free of effects, as neither the time nor the file has been touched.
      if ((out->flags & DBGA_OUT_OSNL) || out->pos >= out->size) return false;
      char *at = out->buf + out->pos;
      uint32_t room = out->size - out->pos;
      PlainMemo *pm = c.m;
      // The compiled format is used if the memo still belongs to this record; otherwise the format
      // is parsed anew, with the same arguments and the same room.
      if (!(c.memo && pm->gen == c.gen && pm->text == c.text
                ? dbga::fmtPlainProg(pm->prog, at, room, c.fmt, c.ap, c.n, &len)
                : dbga::fmtPlain(at, room, c.fmt, c.ap, c.n, &len)))
        return false;
      out->pos += len;
      c.t->plainrecs_dbgtc++;
      return true;
    });
  });
}

void seamData(dbgc *ctx, const dbgtDiskRec *r, uint16_t cbid, const void *data, uint16_t len) {
  dbgtRecOutCtx oc;
  dbgtfRecUnpFileCtxInit(&oc, r->wflags_dbgtDiskRec);
  dbgtDiskDataWrite(ctx, &oc, r, cbid, data, len);
}

void seamPut(dbgc *ctx, const char *text, size_t len) { (void)dbgtfPutStrLen(ctx, text, len); }

// Flushes the data channel and then metadata. The result is that of the data channel; a metadata
// error shows up as DBGTF_F_METAOFF on the file.
int seamFlush(dbgc *ctx) {
  dbgtfFile *f = nullptr;
  if (!dbgtfGetActiveFile(ctx, &f) || blocked(f)) return 0;
  bool inMd = false;
  return guarded(ctx, f, inMd, [&] {
    int r = f->cbk_dbgtfFile(ctx, f, DBGTF_CH_DATA, DBGTF_OP_FLUSH);
    // Asked again after the data flush, which may itself have recorded an error that stops the
    // file.
    if (!blocked(f) && !(f->flags_dbgtfFile & DBGTF_F_METAOFF)) {
      inMd = true;
      f->cbk_dbgtfFile(ctx, f, DBGTF_CH_META, DBGTF_OP_FLUSH);
      inMd = false;
    }
    return r;
  });
}

int seamHvdInit(dbgc *ctx) {
  dbgtfFile *f = dbgtfdFileGetDefault(ctx);
  if (!f) return 0;
  return dbgtfdFileUseHvd(ctx);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Lifecycle, stack and active file.

void dbgtfNotify(dbgc *ctx, uint32_t kind) {
  dbgtc *t = dbgt_tctx(ctx);
  if (!t) return;
  if (kind == 1) {
    // A repeated kind 1 finds the stack and leaves both the stack and the default file as they
    // are.
    if (t->fstack_dbgtc) return;
    // The file stack, empty.
    t->fstack_dbgtc = kghalf(ctx->gp, ctx->heap, sizeof(dbgtfStack), 1, 0, "fstack:dbgtfNotify");
    // The context's default trace file object.
    auto *f = static_cast<dbgtfFile *>(kghalf(ctx->gp, ctx->heap, sizeof(dbgtfFile), 1, 0, "defFile:dbgtfNotify"));
    dbgtfdFileInit(ctx, f, nullptr, nullptr, (ctx->hvd_flags & DBGC_HVD_BUILT) ? 0u : uint32_t(DBGTF_IF_NOHVD));
    if (ctx->iparams) {
      const dbgc_trcattr &ca = ctx->iparams->trcattr;
      if (ca.flags & DBGC_TFA_SET) {
        // Copied whole; parts the name's buffer cannot hold (the setter
        // refuses them, a copy may not) keep the default name parts.
        size_t p = strnlen(ca.prefix, sizeof ca.prefix), d = strnlen(ca.pidtext, sizeof ca.pidtext),
               x = strnlen(ca.suffix, sizeof ca.suffix);
        // strnlen returns the array's size when no terminator is found, so each part must end
        // inside its own array. Prefix and pid text must not be empty, the suffix may be, and the
        // three together must fit in the name's buffer.
        bool fits = p && d && p < sizeof ca.prefix && d < sizeof ca.pidtext && x < sizeof ca.suffix &&
                    p + d + x <= DBGTF_NAMEPARTS_MAX;
        // Saved before the whole copy below, which overwrites the default name parts that
        // dbgtfdFileInit has put there.
        dbgtfAttr keep = f->attr_dbgtfFile;
        f->attr_dbgtfFile = ca;
        if (!fits) {
          std::memcpy(f->attr_dbgtfFile.prefix, keep.prefix, sizeof keep.prefix);
          std::memcpy(f->attr_dbgtfFile.pidtext, keep.pidtext, sizeof keep.pidtext);
          std::memset(f->attr_dbgtfFile.suffix, 0, sizeof keep.suffix);
        }
      } else if (ca.flags & DBGC_TFA_NOHEADER) {
        // Without DBGC_TFA_SET the other attributes are ignored; this flag alone is taken over.
        f->attr_dbgtfFile.flags |= DBGC_TFA_NOHEADER;
      }
    }
    // Both branches are written out, so the option decides the flag whatever the initialisation
    // left in it.
    if (opts(ctx) & DBGTF_OPT_SHARED)
      f->fflags_dbgtfFile |= DBGTF_FF_SHARED;
    else
      f->fflags_dbgtfFile &= ~uint32_t(DBGTF_FF_SHARED);
    t->defTraceFile_dbgtc = f;
  } else if (kind == 3) {
    auto *f = static_cast<dbgtfFile *>(t->defTraceFile_dbgtc);
    if (f) {
      if (f->cbk_dbgtfFile) {
        // Protected so that a close that raises does not keep the file object, the stack and the
        // time format from being freed below.
        int err = kge_protect(ctx->gp, [&] { f->cbk_dbgtfFile(ctx, f, DBGTF_CH_BOTH, DBGTF_OP_CLOSE); }, [](int) {});
        if (err) kgeres_where(ctx->gp, "dbgtfNotify");
      }
      kghfrf(ctx->gp, ctx->heap, f, "defFile:dbgtfNotify");
    }
    if (t->fstack_dbgtc) kghfrf(ctx->gp, ctx->heap, t->fstack_dbgtc, "fstack:dbgtfNotify");
    if (t->tsfmt_dbgtc) kghfrf(ctx->gp, ctx->heap, t->tsfmt_dbgtc, "tsfmt:dbgtfTSFmt");
    t->defTraceFile_dbgtc = nullptr;
    t->fstack_dbgtc = nullptr;
    t->tsfmt_dbgtc = nullptr;
    // Must go together with the format: dbgtfTSFmt takes the flag as proof that tsfmt_dbgtc points
    // at a parsed format.
    t->flags_dbgtc &= ~uint32_t(DBGTC_TSFMT);
  }
}

int dbgtfFileInit(dbgc *ctx, dbgtfFile *f, uint32_t type, dbgtfAccessCb cbk) {
  if (!f) kgesin(ctx->gp, dbgc_fac(ctx), "1:dbgtfFileInit", 0);
  if (type < 1 || type > 6) kgesin(ctx->gp, dbgc_fac(ctx), "2:dbgtfFileInit", 1, KGE_NUM(type));
  // Clears just the fields that lie before fflags_dbgtfFile; the flags and whatever follows them
  // keep their values. The order of members in dbgtfFile therefore matters here.
  std::memset(f, 0, offsetof(dbgtfFile, fflags_dbgtfFile));
  f->cbk_dbgtfFile = cbk;
  f->type_dbgtfFile = type;
  if (opts(ctx) & DBGTF_OPT_NOMETA) f->flags_dbgtfFile |= DBGTF_F_METAOFF;
  return 1;
}

// A full stack refuses the file and returns 0. The stack keeps the pointer alone, so the file
// object must live until it is popped.
int dbgtfStackPush(dbgtfStack *s, dbgtfFile *f) {
  if (!s || s->cnt_dbgtfStack >= DBGTF_STACK_MAX) return 0;
  s->files_dbgtfStack[s->cnt_dbgtfStack++] = f;
  return 1;
}

int dbgtfStackPop(dbgtfStack *s, dbgtfFile **out) {
  if (!s) return 0;
  // An empty stack leaves *out untouched and still returns 1, so a caller that needs to tell the
  // two apart should set *out beforehand.
  if (s->cnt_dbgtfStack) *out = s->files_dbgtfStack[--s->cnt_dbgtfStack];
  return 1;
}

int dbgtfFilePush(dbgc *ctx, dbgtfFile *f) { return dbgtfStackPush(stackOf(ctx), f); }
int dbgtfFilePop(dbgc *ctx, dbgtfFile **out) { return dbgtfStackPop(stackOf(ctx), out); }

int dbgtfGetActiveFile(dbgc *ctx, dbgtfFile **out) {
  dbgtfFile *f = nullptr;
  dbgtfStack *s = stackOf(ctx);
  // The file pushed last is the active one. With an empty stack, or a null pointer on top of it,
  // the default file takes its place.
  if (s && s->cnt_dbgtfStack) f = s->files_dbgtfStack[s->cnt_dbgtfStack - 1];
  if (!f) f = dbgtfdFileGetDefault(ctx);
  if (!f || !f->cbk_dbgtfFile) {
    *out = nullptr;
    return 0;
  }
  *out = f;
  return 1;
}

void dbgtfRecUnpFileCtxInit(dbgtRecOutCtx *oc, uint32_t wflags) {
  oc->write_dbgtRecOutCtx = dbgtfWriteRec;
  // dbgtfWriteRec reads the flags back from this word and uses its low eight bits.
  oc->word_dbgtRecOutCtx = wflags;
}

// ---------------------------------------------------------------------------
// Records and free text.

int dbgtfWriteRec(dbgc *ctx, dbgtRecOutCtx *oc, dbgtRecUnp *v) {
  dbgtc *t = dbgt_tctx(ctx);
  if (!t || !v) return 0;
  uint8_t wf = uint8_t(oc->word_dbgtRecOutCtx);
  dbgtfFile *f = recFile(ctx, wf);
  if (!f || blocked(f)) return 0;
  // A record that arrives this deep is dropped and handed to the recursion report, which bounds
  // tracing that sets off more tracing.
  if (t->wdepth_dbgtc >= DBGTF_DEPTH_MAX) {
    dbgtfRecWriteFailure(ctx, f);
    return 0;
  }
  bool inMd = false;
  return guarded(ctx, f, inMd, [&]() -> int {
    return recLine<false>(ctx, t, f, wf, v, inMd, [&](dbgaAttrOutCtx *out) {
      // Without a format callback the line consists of its prefix alone.
      if (v->fmtcb_dbgtRecUnp && v->fmtcb_dbgtRecUnp->fn_dbgtRecFmtCb)
        v->fmtcb_dbgtRecUnp->fn_dbgtRecFmtCb(ctx, v->fmtcb_dbgtRecUnp, out);
      return true;
    });
  });
}

uint32_t dbgtfPutStrLen(dbgc *ctx, const char *text, size_t len) {
  if (!ctx || !text) return 0;
  if (len > 0xffffffffu) len = 0xffffffffu;
  // The length before trailing NULs are trimmed, returned on success: "ab" followed by two NULs,
  // with length 4, writes two bytes and returns 4. A text made up of NULs alone returns 0.
  const uint32_t given = uint32_t(len);
  while (len && text[len - 1] == 0) len--;
  dbgtc *t = dbgt_tctx(ctx);
  dbgtfFile *f = nullptr;
  if (!t || !dbgtfGetActiveFile(ctx, &f) || blocked(f) || !len) return 0;
  if (t->wdepth_dbgtc >= DBGTF_DEPTH_MAX) {
    dbgtfRecWriteFailure(ctx, f);
    // Text dropped at the depth limit counts as taken, whereas a stopped file returns 0 above.
    return given;
  }
  bool inMd = false;
  int ok = guarded(ctx, f, inMd, [&]() -> int {
    uint64_t ts = 0;
    int exact = 0;
    dbgtfDirectWriteEpochTSGet(ctx, 0, &ts, &exact);
    // A metadata time is due for an exact time or one that differs from the last written. Pieces
    // that share an approximate time get a single entry, and the position is requested just when
    // an entry is due.
    bool due = exact || ts != t->lastmdts_dbgtc;
    if (due) t->lastmdts_dbgtc = ts;
    uint32_t l = uint32_t(len);
    uint64_t pos = 0;
    int r = f->cbk_dbgtfFile(ctx, f, DBGTF_CH_DATA, DBGTF_OP_WRITE, text, &l, due ? &pos : static_cast<uint64_t *>(nullptr));
    if (r && due && !blocked(f) && !(f->flags_dbgtfFile & DBGTF_F_METAOFF) && dbgtfm_seam.ts) {
      inMd = true;
      dbgtfm_seam.ts(ctx, f, pos, uint32_t(len), ts, exact);
      inMd = false;
    }
    return r;
  });
  return ok ? given : 0;
}

int dbgtfPutWhole(dbgc *ctx) {
  dbgtfFile *f = nullptr;
  if (!ctx || !dbgt_tctx(ctx) || !dbgtfGetActiveFile(ctx, &f) || blocked(f)) return 0;
  // A limit (or a host that may set one) cuts the file after the write
  // that crosses it: pieces joined would move the cut.
  return f->attr_dbgtfFile.size_limit == DBGTF_UNLIMITED && !f->attr_dbgtfFile.size_cb &&
                 !(f->fflags_dbgtfFile & DBGTF_FF_LIMITED)
             ? 1
             : 0;
}

// Closes both channels of the active file but does not pop it, so it stays the active file.
int dbgtfClose(dbgc *ctx) {
  dbgtfFile *f = nullptr;
  if (!dbgtfGetActiveFile(ctx, &f)) return 0;
  bool inMd = false;
  return guarded(ctx, f, inMd, [&] { return f->cbk_dbgtfFile(ctx, f, DBGTF_CH_BOTH, DBGTF_OP_CLOSE); });
}

uint32_t dbgtfGetName(dbgc *ctx, char *buf, uint32_t size, uint32_t form) {
  dbgtfFile *f = nullptr;
  if (!dbgtfGetActiveFile(ctx, &f)) return 0;
  uint32_t n = 0;
  bool inMd = false;
  // n is filled by the callback and is used only when the call succeeds; any failure gives a
  // length of 0.
  int ok = guarded(ctx, f, inMd, [&] { return f->cbk_dbgtfFile(ctx, f, DBGTF_CH_BOTH, DBGTF_OP_NAME, buf, size, form, &n); });
  return ok ? n : 0;
}

int dbgtfFileTell(dbgc *ctx, dbgtfFile *f, uint32_t channel, uint64_t *pos) {
  // A stopped channel answers with position 0 and success instead of asking the callback.
  if (blocked(f) || (channel == DBGTF_CH_META && (f->flags_dbgtfFile & DBGTF_F_METAOFF))) {
    *pos = 0;
    return 1;
  }
  return f->cbk_dbgtfFile(ctx, f, channel, DBGTF_OP_TELL, pos);
}

// ---------------------------------------------------------------------------
// Time stamps and the legend.

uint32_t dbgtfTSFmt(dbgc *ctx, char *buf, uint32_t size, uint64_t ts, int exact) {
  if (!size) return 0;
  // Returns the length that was written, not the length wanted: with size 4, "TS_" is stored and 3
  // returned.
  if (testOut(ctx)) return uint32_t(std::snprintf(buf, size, "%s", "TS_OUT")) < size ? 6u : size - 1;
  dbgtc *t = dbgt_tctx(ctx);
  if (!t) return 0;
  // The format is parsed on first use and kept until kind 3 of dbgtfNotify, as parsing it for
  // every line would be wasted work.
  if (!(t->flags_dbgtc & DBGTC_TSFMT)) {
    if (!ctx->nls.glo || !ctx->nls.lxhnd) dbgfdin_diagctx_init_nls(ctx);
    // The parsed time-stamp format of line prefixes.
    auto *fmt = static_cast<ldifmt *>(kghalf(ctx->gp, ctx->heap, sizeof(ldifmt), 1, 0, "tsfmt:dbgtfTSFmt"));
    static const char kFmt[] = "YYYY-MM-DD HH24:MI:SS.FF6";
    int32_t rc = LdiParseForOutput(static_cast<lxglo *>(ctx->nls.glo), static_cast<lxlhd *>(ctx->nls.lxhnd), kFmt,
                                   sizeof kFmt - 1, fmt, sizeof *fmt);
    if (rc) {
      // Freed before the error is raised, because tsfmt_dbgtc does not point at it yet and nothing
      // else could free it later.
      kghfrf(ctx->gp, ctx->heap, fmt, "tsfmt:dbgtfTSFmt");
      kgesin(ctx->gp, dbgc_fac(ctx), "dbgtfTSFmt:1", 1, KGE_NUM(rc));
    }
    t->tsfmt_dbgtc = fmt;
    t->flags_dbgtc |= DBGTC_TSFMT;
  }
  char tmp[64];
  size_t n = sizeof tmp;
  kgstmEpochTsToString(ctx->gp, static_cast<lxlhd *>(ctx->nls.lxhnd), static_cast<lxglo *>(ctx->nls.glo),
                       int64_t(ts), static_cast<const ldifmt *>(t->tsfmt_dbgtc), tmp, &n);
  if (n >= sizeof tmp) n = sizeof tmp - 1;
  if (n > size - 1) n = size - 1;
  std::memcpy(buf, tmp, n);
  // A blank marks an exact time and an asterisk an approximate one, as the legend's
  // "TIME(*=approx):" says. The mark needs two bytes, itself and the terminator, and is left out
  // if they are not there.
  if (size - n >= 2) buf[n++] = exact ? ' ' : '*';
  buf[n] = 0;
  return uint32_t(n);
}

int dbgtfOutputTSToMetaDataChannel(dbgc *ctx, uint64_t ts, int exact) {
  dbgtc *t = dbgt_tctx(ctx);
  if (!t) return 0;
  // Approximate times of 500, 500 and 600 give entries for the first and the third; an exact time
  // gives one even when it repeats.
  if (!exact && ts == t->lastmdts_dbgtc) return 0;
  t->lastmdts_dbgtc = ts;
  return 1;
}

uint32_t dbgtfAutoWriteKeyGet(dbgc *, uint32_t wflags, char *buf, uint32_t size) {
  if (!size) return 0;
  LineBuf lb{buf, size, 0};
  buf[0] = 0;
  // The order must match the order in which prefix writes its fields, or the legend would name the
  // wrong columns. Flags for time and component give "TIME(*=approx):COMPONENT: ".
  static const struct {
    uint32_t bit;
    const char *key;
  } keys[] = {{DBGTF_WF_TIME, "TIME(*=approx):"}, {DBGTF_WF_SEQ, "SEQ:"},        {DBGTF_WF_COMP, "COMPONENT:"},
              {DBGTF_WF_FILELINE, "FILE@LINE:"},  {DBGTF_WF_FUNC, "FUNCTION:"}, {DBGTF_WF_SECT, "SECT/DUMP:"},
              {DBGTF_WF_OPER, "OPER:"}};
  bool any = false;
  for (const auto &k : keys) {
    if (wflags & k.bit) {
      lb.printf("%s", k.key);
      any = true;
    }
  }
  if (any) lb.printf(" ");
  return lb.len;
}

// ---------------------------------------------------------------------------
// Error state.

void dbgtfFileSetErrorPolicy(dbgc *ctx, dbgtfFile *f, uint32_t policy) {
  // A context with DBGC_FLG_PRIVENV ignores the request, so the file keeps the policy it has.
  if (!f || (ctx->flags & DBGC_FLG_PRIVENV)) return;
  if (policy)
    f->flags_dbgtfFile |= DBGTF_F_RAISE;
  else
    f->flags_dbgtfFile &= ~uint64_t(DBGTF_F_RAISE);
}

void dbgtfSetErrorPolicy(dbgc *ctx, uint32_t policy) {
  dbgtfFile *f = nullptr;
  if (dbgtfGetActiveFile(ctx, &f)) dbgtfFileSetErrorPolicy(ctx, f, policy);
}

int dbgtfHasError(dbgc *ctx) {
  dbgtfFile *f = nullptr;
  // Counts the size limit as an error too, although blocked lets the file go on in that case.
  return dbgtfGetActiveFile(ctx, &f) && f->err_dbgtfFile ? 1 : 0;
}

uint32_t dbgtfFileGetError(dbgc *, dbgtfFile *f, kgefa **fa, char *msg, uint32_t *len) {
  if (!f) return 0;
  if (fa) *fa = f->errfac_dbgtfFile;
  // The terminator is copied as well, so msg must hold the recorded length plus one byte,
  // DBGTF_ERRTXT_MAX + 1 at the most.
  if (msg) std::memcpy(msg, f->errtxt_dbgtfFile, f->errlen_dbgtfFile + 1);
  if (len) *len = f->errlen_dbgtfFile;
  return f->err_dbgtfFile;
}

uint32_t dbgtfGetError(dbgc *ctx, kgefa **fa, char *msg, uint32_t *len) {
  dbgtfFile *f = nullptr;
  if (!dbgtfGetActiveFile(ctx, &f)) return 0;
  return dbgtfFileGetError(ctx, f, fa, msg, len);
}

// Clearing the error lets writes to the data channel resume. DBGTF_F_DATAREP and DBGTF_F_METAOFF
// stay set, so a further data error is recorded without another alert, and metadata stays off.
void dbgtfFileClearError(dbgc *, dbgtfFile *f) {
  if (!f) return;
  f->err_dbgtfFile = 0;
  f->errfac_dbgtfFile = nullptr;
  f->errtxt_dbgtfFile[0] = 0;
  f->errlen_dbgtfFile = 0;
}

void dbgtfClearError(dbgc *ctx) {
  dbgtfFile *f = nullptr;
  if (dbgtfGetActiveFile(ctx, &f)) dbgtfFileClearError(ctx, f);
}

int dbgtfFileRecordError(dbgc *ctx, dbgtfFile *f, uint32_t channel, uint32_t num, kgefa *fa, const char *msg,
                         uint32_t len) {
  if (!num || !f || (channel != DBGTF_CH_DATA && channel != DBGTF_CH_META)) return 0;
  if (!fa) fa = ctx->gp->kgefac_;
  if (!msg) len = 0;
  // The text is cut to what errtxt_dbgtfFile and the local buffer below can hold besides the
  // terminator.
  if (len > DBGTF_ERRTXT_MAX) len = DBGTF_ERRTXT_MAX;
  const char *fname = fa ? kgefa_name(fa) : nullptr;
  if (!fname || !*fname) fname = "TVK";
  const char *fn = "dbgtfFileRecordError";
  if (channel == DBGTF_CH_DATA) {
    f->err_dbgtfFile = num;
    f->errfac_dbgtfFile = fa;
    if (len) std::memcpy(f->errtxt_dbgtfFile, msg, len);
    f->errtxt_dbgtfFile[len] = 0;
    f->errlen_dbgtfFile = len;
    // A later data error replaces the recorded number and text, but the alert goes out once.
    if (f->flags_dbgtfFile & DBGTF_F_DATAREP) return 1;
    // Set before the name is fetched and the alert written, so an error they cause on this file
    // does not lead to a second report.
    f->flags_dbgtfFile |= DBGTF_F_DATAREP;
    char name[DBGTF_PATH_MAX + 1];
    fileName(ctx, f, name, sizeof name);
    DBGTF_ALERT(ctx, 8, fn,
                "Non critical error %s-%05d caught while writing to trace file \"%s\"\nError message: %.*s\n"
                "Writing to the above trace file is disabled for now on...",
                4, 8, fname, 4, int32_t(num), 8, static_cast<const char *>(name), 4, int32_t(len), 8, f->errtxt_dbgtfFile);
    return 1;
  }
  if (f->flags_dbgtfFile & DBGTF_F_METAOFF) return 1;
  // The metadata branch leaves err_dbgtfFile alone, so the data channel is not stopped. This flag
  // both turns metadata off and keeps the report from being repeated.
  f->flags_dbgtfFile |= DBGTF_F_METAOFF;
  char name[DBGTF_PATH_MAX + 1];
  fileName(ctx, f, name, sizeof name);
  // A local buffer, because errtxt_dbgtfFile belongs to the data channel's error and may still
  // hold one.
  char text[DBGTF_ERRTXT_MAX + 1];
  if (len) std::memcpy(text, msg, len);
  text[len] = 0;
  DBGTF_ALERT(ctx, 8, fn,
              "Non critical error %s-%05d caught while writing to trace metadata file (.trm)\nTrace file name: \"%s\"\n"
              "Error message: %.*s\nWriting to trace metadata is disabled for now on...",
              4, 8, fname, 4, int32_t(num), 8, static_cast<const char *>(name), 4, int32_t(len), 8,
              static_cast<const char *>(text));
  return 1;
}

int dbgtfFileRecordKgeError(dbgc *ctx, dbgtfFile *f, uint32_t channel) {
  kgsmp *gp = ctx->gp;
  int32_t num = kgegec(gp, 1);
  // Without an error number nothing is recorded and the file stays in use.
  if (!num) return 0;
  kgefa *fa = kgegef(gp, 1);
  char msg[DBGTF_ERRTXT_MAX + 1];
  size_t n = kgebem(gp, 1, msg, sizeof msg);
  if (n > DBGTF_ERRTXT_MAX) n = DBGTF_ERRTXT_MAX;
  return dbgtfFileRecordError(ctx, f, channel, uint32_t(num), fa, msg, uint32_t(n));
}

int dbgtfFileRecordOsError(dbgc *ctx, dbgtfFile *f, uint32_t channel, const slerc *rec) {
  if (!rec || !rec->slercoer) return 0;
  // Under the raising policy a data error is raised on the spot. Inside guarded it is caught
  // there, recorded through dbgtfFileRecordKgeError and raised again once the depth is restored.
  if ((f->flags_dbgtfFile & DBGTF_F_RAISE) && channel == DBGTF_CH_DATA) {
    kgecss(ctx->gp, dbgc_fac(ctx), rec);
    kgerse(ctx->gp);
  }
  char msg[DBGTF_ERRTXT_MAX + 1];
  // rec is const and slcgems takes a pointer it could write through, so it works on a copy.
  slerc copy = *rec;
  size_t n = slcgems(&copy, msg, sizeof msg);
  if (n > DBGTF_ERRTXT_MAX) n = DBGTF_ERRTXT_MAX;
  return dbgtfFileRecordError(ctx, f, channel, 1, nullptr, msg, uint32_t(n));
}

// ---------------------------------------------------------------------------
// The recursion report.

int dbgtfAlertN(void *vctx, const char *fmt, int32_t count, ...) {
  dbgc *ctx = static_cast<dbgc *>(vctx);
  char buf[1024];
  va_list ap;
  va_start(ap, count);
  int n = skgovprint(buf, sizeof buf, fmt, count, ap);
  va_end(ap);
  // The finished text goes out as the argument of "%s", so a percent sign in it is not read as a
  // format.
  DBGTF_ALERT(ctx, 2, "dbgtfRecWriteFailure", "%s", 1, 8, static_cast<const char *>(buf));
  return n;
}

void dbgtfAlertFlush(void *) {}

namespace {
int alertEnd(void *) { return 0; }
}  // namespace

void dbgtfRecWriteFailure(dbgc *ctx, dbgtfFile *f) {
  dbgtc *t = dbgt_tctx(ctx);
  // The test is for equality. The report itself runs one level deeper, so a write that fails while
  // it runs finds a depth above the limit and returns here without starting a second report.
  if (!t || t->wdepth_dbgtc != DBGTF_DEPTH_MAX || t->wfail_dbgtc >= kReportMax) return;
  uint64_t now = sltrgatime64();
  // A last time of 0 means no report yet. After a report at 1000000, a failure at 1300000 is still
  // inside the gap and one at 1300001 is reported.
  if (t->lastwfms_dbgtc && now - t->lastwfms_dbgtc <= kReportGapMs) return;
  kgsmp *gp = ctx->gp;
  const char *fn = "dbgtfRecWriteFailure";
  // Tracing done by the alert log while the report runs is dropped.
  t->wdepth_dbgtc++;
  // Each part of the report is protected by itself, so one that raises neither stops the others
  // nor skips the lowering of the depth at the end.
  auto step = [&](auto &&body) {
    int err = kge_protect(gp, body, [](int) {});
    if (err) kgeres_where(gp, "dbgtfRecWriteFailure");
  };
  step([&] {
    DBGTF_ALERT(ctx, 2, fn, "dbgtfRecWriteFailure: max write recursion depth, %u, reached\n", 1, 4,
                int32_t(DBGTF_DEPTH_MAX));
  });
  step([&] {
    char name[DBGTF_PATH_MAX + 1];
    uint32_t n = 0;
    if (f && f->cbk_dbgtfFile && f->cbk_dbgtfFile(ctx, f, DBGTF_CH_DATA, DBGTF_OP_NAME, name, uint32_t(sizeof name), 0u, &n))
      DBGTF_ALERT(ctx, 2, fn, "current file name: %.*s\n", 1, 4, int32_t(n), 8, static_cast<const char *>(name));
  });
  step([&] {
    dbgtfFile *def = dbgtfdFileGetDefault(ctx);
    char name[DBGTF_PATH_MAX + 1];
    uint32_t n = 0;
    // The default file is named just when it is not the failing file, which the step above has
    // already named.
    if (def && def != f && def->cbk_dbgtfFile &&
        def->cbk_dbgtfFile(ctx, def, DBGTF_CH_DATA, DBGTF_OP_NAME, name, uint32_t(sizeof name), 0u, &n))
      DBGTF_ALERT(ctx, 2, fn, "default file name: %.*s\n", 1, 4, int32_t(n), 8, static_cast<const char *>(name));
  });
  if (!(opts(ctx) & DBGTF_OPT_NOSTACK) && dbgc_hook.callstack) {
    step([&] {
      kgds_out_context out{};
      // The stack walker's output comes line by line through dbgtfAlertN, which gets ctx back as
      // its first argument from wctx_.
      out.write_ = dbgtfAlertN;
      out.write2_ = dbgtfAlertN;
      out.flush_ = dbgtfAlertFlush;
      out.end_ = alertEnd;
      out.wctx_ = out.ectx_ = ctx;
      // The walker unprotects the stack-guard pages around itself.
      dbgc_hook.callstack(gp, &out, 1);
    });
  }
  t->wdepth_dbgtc--;
  // Counted even when a step failed, so a broken alert road uses up its tries and is not attempted
  // for every lost record.
  t->wfail_dbgtc++;
  t->lastwfms_dbgtc = now;
}

// ---------------------------------------------------------------------------
// Diagnostic dumps.

void dbgtfFileDump(dbgc *ctx, dbgtfFile *f, const char *desc) {
  uint64_t ctl = dbgtPointCtl(ctx, DBGT_COMP_ZRV, 255, 0x2004, 0);
  // A null file is accepted and dumps nothing; the dump of a context's trace state relies on this
  // when there is no default file.
  if (!ctl || !f) return;
  uint32_t lo = uint32_t(ctl), hi = uint32_t(ctl >> 32);
  const char *fn = "dbgtfFileDump";
  dbgtGrp h;
  std::memset(&h, 0, sizeof h);
  dbgtGrpB_int(&h, DBGT_GRP_DUMP, ctx, DBGT_COMP_ZRV, 0, lo, hi, fn, nullptr,
               DBGT_GTEXT("zrv_file_dump", "==== Dumping ZRV file=%p desc=%s ====\n"), 2, DBGA_PTR,
               static_cast<void *>(f), DBGA_STR, desc ? desc : "-");
  dbgtTrc_int(ctx, DBGT_COMP_ZRV, 0, lo, hi, fn, nullptr, DBGT_TEXT("Type=%u flags=%u err=%u cbk=%p sctx=%p\n"), 5,
              DBGA_UB4, f->type_dbgtfFile, DBGA_UB8, f->flags_dbgtfFile, DBGA_UB4, f->err_dbgtfFile, DBGA_PTR,
              reinterpret_cast<void *>(f->cbk_dbgtfFile), DBGA_PTR, f->cbkctx_dbgtfFile);
  if (f->err_dbgtfFile)
    dbgtTrc_int(ctx, DBGT_COMP_ZRV, 0, lo, hi, fn, nullptr, DBGT_TEXT("Error %u recorded: %s\n"), 2, DBGA_UB4,
                f->err_dbgtfFile, DBGA_STR, f->errtxt_dbgtfFile);
  if (f->type_dbgtfFile == DBGTF_TYPE_HVD) dbgtfdFileDump(ctx, f);
  dbgtGrpE_int(&h, fn, DBGT_TEXT(""), 0);
}

void dbgtfStackDump(dbgc *ctx, dbgtfStack *s) {
  uint64_t ctl = dbgtPointCtl(ctx, DBGT_COMP_ZRV, 255, 0x2004, 0);
  if (!ctl || !s) return;
  uint32_t lo = uint32_t(ctl), hi = uint32_t(ctl >> 32);
  const char *fn = "dbgtfStackDump";
  dbgtGrp h;
  std::memset(&h, 0, sizeof h);
  dbgtGrpB_int(&h, DBGT_GRP_DUMP, ctx, DBGT_COMP_ZRV, 0, lo, hi, fn, nullptr,
               DBGT_GTEXT("zrv_fstack_dump", "--- Dumping file stack addr=%p cnt=%u ---\n"), 2, DBGA_PTR,
               static_cast<void *>(s), DBGA_UB4, s->cnt_dbgtfStack);
  // The second bound keeps the loop inside the array whatever the count holds, which matters in a
  // dump taken of a damaged state.
  for (uint32_t i = 0; i < s->cnt_dbgtfStack && i < DBGTF_STACK_MAX; i++) {
    dbgtTrc_int(ctx, DBGT_COMP_ZRV, 0, lo, hi, fn, nullptr, DBGT_TEXT("Pos=%u fileP=%p\n"), 2, DBGA_UB4, i, DBGA_PTR,
                static_cast<void *>(s->files_dbgtfStack[i]));
    // Runs before the stack's own group is ended, so each file's dump lies inside it.
    dbgtfFileDump(ctx, s->files_dbgtfStack[i], "stack");
  }
  dbgtGrpE_int(&h, fn, DBGT_TEXT(""), 0);
}

void dbgtfDmpZRVDiagInfo(dbgc *ctx) {
  dbgtc *t = dbgt_tctx(ctx);
  uint64_t ctl = dbgtPointCtl(ctx, DBGT_COMP_ZRV, 255, 0x2004, 0);
  if (!ctl || !t) return;
  uint32_t lo = uint32_t(ctl), hi = uint32_t(ctl >> 32);
  const char *fn = "dbgtfDmpZRVDiagInfo";
  dbgtTrc_int(ctx, DBGT_COMP_ZRV, 0, lo, hi, fn, nullptr, DBGT_TEXT("defTraceFile_dbgtc=%p fstack_dbgtc=%p\n"), 2,
              DBGA_PTR, t->defTraceFile_dbgtc, DBGA_PTR, t->fstack_dbgtc);
  dbgtTrc_int(ctx, DBGT_COMP_ZRV, 0, lo, hi, fn, nullptr,
              DBGT_TEXT("lastEpochTsOutputted_dbgtc=%u lastRecWriteDumpMs_dbgtc=%u\nrecWriteDepth_dbgtc=%u "
                        "numRecWriteDumps_dbgtc=%u\n"),
              4, DBGA_UB8, t->lastmdts_dbgtc, DBGA_UB8, t->lastwfms_dbgtc, DBGA_UB4, t->wdepth_dbgtc, DBGA_UB4,
              t->wfail_dbgtc);
  dbgtfFileDump(ctx, static_cast<dbgtfFile *>(t->defTraceFile_dbgtc), "default");
  // stackOf may return null here, in which case dbgtfStackDump returns without writing.
  dbgtfStackDump(ctx, stackOf(ctx));
}

// The disk road's slots.
dbgtDiskSeam dbgt_disk_seam = {seamTs,      seamRec,  seamData, seamPut, seamFlush, seamHvdInit,
                               dbgtfNotify, dbgtfDmpZRVDiagInfo, seamPlain};

}  // extern "C"
