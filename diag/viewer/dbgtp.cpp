// The trace parser: both channels of a trace file read through 64 KiB
// buffers and walked in step. Records are assembled in place; only text
// that spans fills is joined in a cache.
#include "diag/viewer/dbgtp.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "diag/core/dbgcapi.h"
#include "diag/language/dbgvapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"

namespace {

// The size used for the copy and the compare counts the terminating NUL, so dbgtpCtxInit stores
// five bytes and dbgtpFetchIter compares five. dbgtpCtxTerm zeroes them, which makes a fetch on a
// terminated context raise an error instead of reading freed buffers.
constexpr char kMarker[] = "%@#*";
constexpr uint32_t kCheckFlag = 0x10;  // the repository context's check flag
constexpr uint32_t kJoinCache = 0x4;   // private cache mode: joined payloads
// Stands in limit_dbgtp_buf for a text that starts before the buffer's first byte. It is larger
// than any cursor or fill, so such a limit compares as lying past the buffer.
constexpr uint64_t kBeyond = ~uint64_t(0);
constexpr uint32_t kCompZrvVw = 0x1050014;  // component zrv_vw: debugging prints at level 5

bool tracing(dbgc *ctx) { return dbgtPointCtl(ctx, kCompZrvVw, 5, 0x400, 0) != 0; }

using dbgcfr::fac;
using dbgcfr::framed_rc;

bool checking(dbgc *ctx) {
  dbgrhvdctx *h = dbgr_hvd(ctx);
  return h && (h->flags & kCheckFlag);
}

// The section bit wins over the dump bit, and that over the bucket dump bit. With none of the
// three set the record is plain, even if the end bit is set.
uint32_t typeOf(uint32_t f) {
  bool end = f & DBGTE_NA_END;
  if (f & DBGTE_NA_SECT) return end ? DBGTE_SECT_END : DBGTE_SECT;
  if (f & DBGTE_NA_DUMP) return end ? DBGTE_DUMP_END : DBGTE_DUMP;
  if (f & DBGTE_NA_BDUMP) return end ? DBGTE_BDUMP_END : DBGTE_BDUMP;
  return DBGTE_TR;
}

bool isEnd(uint32_t t) { return t == DBGTE_SECT_END || t == DBGTE_DUMP_END || t == DBGTE_BDUMP_END; }

// The level is unsigned, so an end record without a matching start must not take it below zero,
// where it would wrap.
void lowerLevel(dbgtp_ctx *p) {
  if (p->level_dbgtp_ctx > 0) p->level_dbgtp_ctx--;
}

// The callback takes the 64-bit offset as two 32-bit halves, low half first: 0x100000005 goes out
// as 5 and 1.
int seekCh(dbgc *ctx, dbgtfFile *f, uint32_t ch, uint64_t off, uint32_t whence, int dir) {
  return f->cbk_dbgtfFile(ctx, f, ch, DBGTF_OP_SEEK, uint32_t(off), uint32_t(off >> 32), whence, dir);
}

// Clears what a fetch step fills in the current record; the attribute area
// is only as valid as the count says.
void clearRec(dbgte_rec *r) {
  // Everything before the attribute array is zeroed in one go. The array is left as it is to save
  // the work on each fetch step, so the fields behind it have to be cleared one by one; a field
  // added after the array needs its own line here.
  std::memset(r, 0, offsetof(dbgte_rec, attr_dbgte_rec));
  r->nattr_dbgte_rec = 0;
  r->na_dbgte_rec = nullptr;
  std::memset(&r->pos_dbgte_rec, 0, sizeof r->pos_dbgte_rec);
  r->line_dbgte_rec = 0;
}

// Empties a buffer so that its next fill counts from off. Start and end offsets are both set
// because dbgtpBufdRead takes the end offset as the place the channel stands at. The caller must
// have moved the channel there first. Assigning the state outright also drops the failed and ended
// marks, so reading can go on after an earlier end.
void resetBuf(dbgtp_buf *b, uint64_t off) {
  b->state_dbgtp_buf = DBGTP_B_REFILL;
  b->valid_dbgtp_buf = b->cursor_dbgtp_buf = b->carry_dbgtp_buf = 0;
  b->limit_dbgtp_buf = 0;
  b->endoff_dbgtp_buf = b->startoff_dbgtp_buf = off;
  b->data_dbgtp_buf[0] = 0;
}

// Where the pending record's text begins, relative to the data buffer.
void setLimit(dbgtp_ctx *p, uint64_t doff) {
  dbgtp_buf *d = &p->dbuf_dbgtp_ctx;
  // With a buffer that starts at 65536, a text at 65600 gives the limit 64. A text at 140000 gives
  // 74464, past a full fill, and means that it comes in a later one. A text at 65000 has already
  // gone by and gives kBeyond.
  d->limit_dbgtp_buf = doff >= d->startoff_dbgtp_buf ? doff - d->startoff_dbgtp_buf : kBeyond;
}

void convertNl(dbgc *ctx, dbgte_rec *r, char *text, uint32_t len) {
  uint32_t out = len;
  dbgaParseConvNewlineOsToGen(ctx->gp, text, len, &out, r->attr_dbgte_rec, r->nattr_dbgte_rec);
  // Only textlen_dbgte_rec follows the conversion. The raw length keeps the byte count in the
  // file.
  r->textlen_dbgte_rec = out;
}

// The prefix of a record's text and its payload.
void splitPrefix(dbgc *ctx, dbgtp_ctx *p, dbgte_rec *r, uint32_t prefix) {
  uint32_t tl = r->textlen_dbgte_rec;
  const char *t = r->text_dbgte_rec;
  // The prefix has to fit in the text and stay on its first line, or the record raises an error
  // that shows up to 64 bytes of the text.
  if (tl < prefix || (prefix && std::memchr(t, '\n', prefix))) {
    char head[65];
    std::snprintf(head, sizeof head, "%.*s", int(tl < 64 ? tl : 64), t);
    kgesin(ctx->gp, fac(ctx), "dbgtp:nl_in_prefix[2]", 3, KGE_STR(head), KGE_NUM(prefix), KGE_NUM(tl));
  }
  r->payload_dbgte_rec = t + prefix;
  r->paylen_dbgte_rec = tl - prefix;
  // Lines are counted in the converted text, prefix included. Callers copy the counter into the
  // record afterwards, so a record's line number is the count of newlines up to its own end.
  p->lines_dbgtp_ctx += dbgtpGetLineNum(t, tl);
}

// The time window over a record's time: 1 when the record is kept.
int window(dbgtp_ctx *p, uint64_t t) {
  if (!(p->flags_dbgtp_ctx & DBGTP_F_WINDOW)) return 1;
  if (t < p->wbeg_dbgtp_ctx) {
    if (t > p->wend_dbgtp_ctx) p->flags_dbgtp_ctx |= DBGTP_F_EOD;
    return 0;
  }
  if (t > p->wend_dbgtp_ctx) {
    p->flags_dbgtp_ctx |= DBGTP_F_EOD;
    return 0;
  }
  return 1;
}

// Builds the record for text that no metadata entry claims. It has no time of its own and takes
// that of the last record that had one, so the window treats it like the record before it.
int assignFree(dbgc *ctx, dbgtp_ctx *p, char *text, uint32_t len, bool conv) {
  dbgte_rec *r = &p->rec_dbgtp_ctx;
  dbgtp_buf *d = &p->dbuf_dbgtp_ctx;
  r->level_dbgte_rec = p->level_dbgtp_ctx;
  r->pos_dbgte_rec.file_dbgte_pos = p->file_dbgtp_ctx;
  r->type_dbgte_rec = DBGTE_FREE;
  r->text_dbgte_rec = text;
  r->rawlen_dbgte_rec = len;
  r->textlen_dbgte_rec = len;
  // The cursor already stands behind the text, so its start is found by going back len bytes. This
  // also holds for text joined over fills: with a buffer start of 65536, a cursor of 10 and a
  // length of 30 the text began at 65516, in the fill before.
  r->pos_dbgte_rec.doff_dbgte_pos = d->startoff_dbgtp_buf + d->cursor_dbgtp_buf - len;
  r->pos_dbgte_rec.flags_dbgte_pos = DBGTE_POS_DATA;
  r->ts_dbgte_rec = p->lastts_dbgtp_ctx;
  if (conv) convertNl(ctx, r, text, len);
  r->payload_dbgte_rec = text;
  r->paylen_dbgte_rec = r->textlen_dbgte_rec;
  r->line_dbgte_rec = p->lines_dbgtp_ctx;
  if (!dbgtpTypeFilter(p, DBGTE_FREE)) return 0;
  return window(p, r->ts_dbgte_rec);
}

// Record fields from the pending new-format entry (kind 2 without text,
// kind 3 with it).
int assignNew(dbgc *ctx, dbgtp_ctx *p, uint32_t kind, char *text, uint32_t len) {
  if (kind == 1) return assignFree(ctx, p, text, len, p->rctx_dbgtp_ctx.hflags_dbgtfmRCtx & 0x2);
  dbgte_rec *r = &p->rec_dbgtp_ctx;
  dbgtp_buf *d = &p->dbuf_dbgtp_ctx;
  dbgte_na *na = &p->na_dbgtp_ctx;
  r->level_dbgte_rec = p->level_dbgtp_ctx;
  r->pos_dbgte_rec.file_dbgte_pos = p->file_dbgtp_ctx;
  r->pos_dbgte_rec.doff_dbgte_pos = d->startoff_dbgtp_buf + d->cursor_dbgtp_buf - len;
  // This must come before the newline conversion: the attribute places count bytes of the raw
  // text, and a conversion that changes its length would shift them.
  dbgtpFullRecGen(ctx, p, kind, text, len);
  if (kind == 3) {
    r->text_dbgte_rec = text;
    r->rawlen_dbgte_rec = len;
    r->textlen_dbgte_rec = len;
    if (p->rctx_dbgtp_ctx.hflags_dbgtfmRCtx & 0x2) convertNl(ctx, r, text, len);
    splitPrefix(ctx, p, r, na->prefix_dbgte_na);
  }
  r->line_dbgte_rec = p->lines_dbgtp_ctx;
  // The filter and the window come last so that a dropped record has still been counted in the
  // line number and has still moved the last time on.
  if (!dbgtpTypeFilter(p, r->type_dbgte_rec)) return 0;
  return window(p, r->ts_dbgte_rec);
}

int assignOld(dbgc *ctx, dbgtp_ctx *p, uint32_t kind, char *text, uint32_t len) {
  if (kind == 1) return assignFree(ctx, p, text, len, true);
  dbgte_rec *r = &p->rec_dbgtp_ctx;
  dbgtp_buf *d = &p->dbuf_dbgtp_ctx;
  dbgtp_oldmeta *om = &p->old_dbgtp_ctx;
  r->level_dbgte_rec = p->level_dbgtp_ctx;
  r->pos_dbgte_rec.file_dbgte_pos = p->file_dbgtp_ctx;
  r->pos_dbgte_rec.moff_dbgte_pos = om->moff_dbgtp_oldmeta;
  r->type_dbgte_rec = om->type_dbgtp_oldmeta;
  // The whole "###" line with its newline, so that the position after the
  // record is the next line.
  r->mtext_dbgte_rec = p->mcache_dbgtp_ctx.p_dbgtp_cache;
  r->mlen_dbgte_rec = p->mcache_dbgtp_ctx.used_dbgtp_cache;
  // The parsed list points into the metadata line held in the cache, not into copies, so it is
  // usable until the next line is written there.
  dbgaParsedAttr list[DBGTE_NATTR];
  uint32_t cnt = 0;
  dbgaParseNA(ctx, om->nv_dbgtp_oldmeta, om->nvlen_dbgtp_oldmeta, list, DBGTE_NATTR, &cnt);
  // A line without text has only a metadata position. Data offset, text and attributes stay as
  // clearRec left them.
  if (kind == 2) {
    r->pos_dbgte_rec.flags_dbgte_pos = DBGTE_POS_META;
    om->flags_dbgtp_oldmeta &= ~DBGTP_OM_NOTEXT;
  } else {
    r->pos_dbgte_rec.doff_dbgte_pos = d->startoff_dbgtp_buf + d->cursor_dbgtp_buf - len;
    r->pos_dbgte_rec.flags_dbgte_pos = DBGTE_POS_DATA | DBGTE_POS_META;
    r->text_dbgte_rec = text;
    r->rawlen_dbgte_rec = len;
    r->textlen_dbgte_rec = len;
    uint32_t n = 0;
    // The formatted attributes are taken from the raw text, before convertNl below may change its
    // length.
    if (om->at_dbgtp_oldmeta)
      dbgaParseFmt(ctx, text, len, om->at_dbgtp_oldmeta, om->atlen_dbgtp_oldmeta, r->attr_dbgte_rec, DBGTE_NATTR,
                   &n);
    r->nattr_dbgte_rec = n;
    convertNl(ctx, r, text, len);
    splitPrefix(ctx, p, r, om->plen_dbgtp_oldmeta);
  }
  dbgtpAssignNA(ctx, &p->na_dbgtp_ctx, list, cnt);
  // The record points at the one name and value area of the context. The next metadata entry
  // overwrites it, so a caller who needs the values longer has to copy them before the next fetch.
  r->na_dbgte_rec = &p->na_dbgtp_ctx;
  uint64_t ti = dbgtpGetTime(list, cnt);
  // A line without a time gives 0 here, and the record then keeps the time of the one before.
  if (ti) p->lastts_dbgtp_ctx = ti;
  r->ts_dbgte_rec = p->lastts_dbgtp_ctx;
  if (r->type_dbgte_rec != DBGTE_TR) r->id_dbgte_rec = dbgtpGetId(list, cnt);
  r->line_dbgte_rec = p->lines_dbgtp_ctx;
  return window(p, r->ts_dbgte_rec);
}


// The first fill of a channel; 0 when nothing came.
int fill(dbgc *ctx, dbgtp_ctx *p, uint32_t ch) { return dbgtpBufdRead(ctx, p, ch); }


// Free text from the cursor up to end (a newline ends it earlier). A piece
// that reaches the buffer's end goes on in the next fills, never past the
// pending record's text.
int freeText(dbgc *ctx, dbgtp_ctx *p, uint32_t end) {
  dbgtp_buf *d = &p->dbuf_dbgtp_ctx;
  char *data = d->data_dbgtp_buf;
  uint32_t cur = d->cursor_dbgtp_buf;
  const char *nl = static_cast<const char *>(std::memchr(data + cur, '\n', end - cur));
  if (nl) {
    uint32_t len = uint32_t(nl - (data + cur)) + 1;
    d->cursor_dbgtp_buf = cur + len;
    p->lines_dbgtp_ctx++;
    return dbgtpRecAssignVal(ctx, p, 1, data + cur, len);
  }
  // No newline before the pending record's text: the free text ends there unterminated, and the
  // line counter stays as it is.
  if (end < d->valid_dbgtp_buf) {
    d->cursor_dbgtp_buf = end;
    return dbgtpRecAssignVal(ctx, p, 1, data + cur, end - cur);
  }
  // The piece runs to the buffer's end, and the next fill overwrites those bytes, so they are
  // saved first. Mode 0x2 starts the cache afresh; the later writes append to it.
  dbgtpWriteRecCache(ctx, p, data + cur, end - cur, 0x2);
  // Setting the cursor to the end keeps the offset sum in assignFree right even if no further fill
  // comes.
  d->cursor_dbgtp_buf = d->valid_dbgtp_buf;
  for (;;) {
    if (!fill(ctx, p, 1)) {
      d->state_dbgtp_buf |= DBGTP_B_ENDED;
      break;
    }
    uint32_t bound = d->valid_dbgtp_buf;
    // dbgtpBufdRead has worked out the limit anew for this fill. If the pending text starts at its
    // first byte the bound is 0: nothing is added, the cursor stays at 0 and the loop ends.
    if ((p->flags_dbgtp_ctx & DBGTP_F_PENDING) && !(d->state_dbgtp_buf & DBGTP_B_NOBOUND) &&
        d->limit_dbgtp_buf < bound)
      bound = uint32_t(d->limit_dbgtp_buf);
    const char *q = static_cast<const char *>(std::memchr(data, '\n', bound));
    if (q) {
      uint32_t take = uint32_t(q - data) + 1;
      dbgtpWriteRecCache(ctx, p, data, take, 0);
      d->cursor_dbgtp_buf = take;
      p->lines_dbgtp_ctx++;
      break;
    }
    dbgtpWriteRecCache(ctx, p, data, bound, 0);
    d->cursor_dbgtp_buf = bound;
    if (bound < d->valid_dbgtp_buf) break;
  }
  // Whatever was gathered becomes a record, also when the channel ended before a newline came.
  dbgtp_cache *c = &p->rcache_dbgtp_ctx;
  return dbgtpRecAssignVal(ctx, p, 1, c->p_dbgtp_cache, c->used_dbgtp_cache);
}

// The pending record's text of m bytes at the cursor, joined over fills
// when it spans them.
int recordText(dbgc *ctx, dbgtp_ctx *p) {
  // Called with the cursor exactly on the start of the text. A text that lies wholly in the buffer
  // is handed out in place; only one that spans fills is copied.
  dbgtp_buf *d = &p->dbuf_dbgtp_ctx;
  uint32_t m = p->version_dbgtp_ctx ? p->na_dbgtp_ctx.dlen_dbgte_na : p->old_dbgtp_ctx.tlen_dbgtp_oldmeta;
  char *data = d->data_dbgtp_buf;
  uint32_t avail = d->valid_dbgtp_buf - d->cursor_dbgtp_buf;
  char *text;
  uint32_t len;
  if (avail >= m) {
    text = data + d->cursor_dbgtp_buf;
    len = m;
    d->cursor_dbgtp_buf += m;
  } else {
    dbgtpWriteRecCache(ctx, p, data + d->cursor_dbgtp_buf, avail, 0x2);
    d->cursor_dbgtp_buf = d->valid_dbgtp_buf;
    // With 10 bytes left in the buffer and a text of 30, the cache gets 10, need is 20, and the
    // next fill gives 20 and leaves the cursor at 20. If the channel ends with 5 still needed, the
    // record is returned with 25 bytes.
    uint32_t need = m - avail;
    while (need) {
      if (!fill(ctx, p, 1)) {
        d->state_dbgtp_buf |= DBGTP_B_ENDED;
        break;
      }
      uint32_t take = need < d->valid_dbgtp_buf ? need : d->valid_dbgtp_buf;
      dbgtpWriteRecCache(ctx, p, data, take, 0);
      d->cursor_dbgtp_buf = take;
      need -= take;
    }
    text = p->rcache_dbgtp_ctx.p_dbgtp_cache;
    len = m - need;
  }
  // The pending flag must stay set up to here and go now, since it ties the entry to this text.
  // The used mark then keeps dbgtpFetchInt from taking the same text again while the cursor equals
  // the limit, as it does after an empty text.
  p->flags_dbgtp_ctx &= ~DBGTP_F_PENDING;
  d->state_dbgtp_buf |= DBGTP_B_BOUNDUSED;
  return dbgtpRecAssignVal(ctx, p, 3, text, len);
}


// Moves the unread metadata bytes from 'from' to the buffer's start and
// fills behind them; 0 when nothing came.
int carryFill(dbgc *ctx, dbgtp_ctx *p, uint32_t from) {
  dbgtp_buf *m = &p->mbuf_dbgtp_ctx;
  uint32_t carry = m->valid_dbgtp_buf - from;
  if (carry >= DBGTP_BUFSZ) carry = 0;  // one line fills the buffer: nothing to keep
  std::memmove(m->data_dbgtp_buf, m->data_dbgtp_buf + m->valid_dbgtp_buf - carry, carry);
  m->carry_dbgtp_buf = carry;
  m->cursor_dbgtp_buf = 0;
  return fill(ctx, p, 2);
}

// Reads one new-format entry at the metadata cursor. 1 with the entry and
// its offset and length, 0 when the channel ended.
int readEntry(dbgc *ctx, dbgtp_ctx *p, dbgtfmRec *e, uint64_t *moff, uint32_t *mlen) {
  dbgtp_buf *m = &p->mbuf_dbgtp_ctx;
  for (;;) {
    char *data = m->data_dbgtp_buf;
    const char *start = data + m->cursor_dbgtp_buf;
    const char *cur = start;
    uint32_t r = m->cursor_dbgtp_buf < m->valid_dbgtp_buf ? dbgtfmReadNextRecord(ctx, &p->rctx_dbgtp_ctx, &cur, e)
                                                           : uint32_t(DBGTFM_EOB);
    // An entry counts only if the reader moved forward. It may stop one byte behind the valid
    // bytes, on the terminating NUL, and is then pulled back so that the cursor does not pass the
    // end.
    if (r == DBGTFM_SUCCESS && cur > start && cur <= data + m->valid_dbgtp_buf + 1) {
      if (cur > data + m->valid_dbgtp_buf) cur = data + m->valid_dbgtp_buf;
      *moff = m->startoff_dbgtp_buf + m->cursor_dbgtp_buf;
      *mlen = uint32_t(cur - start);
      m->cursor_dbgtp_buf = uint32_t(cur - data);
      return 1;
    }
    if (r == DBGTFM_EOB) {
      uint32_t unread = m->valid_dbgtp_buf - m->cursor_dbgtp_buf;
      if (unread >= DBGTP_BUFSZ) {
        // An entry longer than a fill is damage: look for the next restart.
        r = DBGTFM_PARSEERROR;
      } else {
        // The entry is cut off by the buffer's end. Its first part is carried over and the whole
        // entry is parsed again from its start, so nothing of the first try is kept.
        if (carryFill(ctx, p, m->cursor_dbgtp_buf)) continue;
        // Bytes left over at the channel's end are an incomplete entry. They raise an error only
        // under the check flag; without it the metadata simply ends.
        if (checking(ctx) && unread)
          kgesin(ctx->gp, fac(ctx), "dbgtpMetaRecGetNxtNew_1", 1, KGE_NUM(unread));
        return 0;
      }
    }
    if (checking(ctx)) kgesin(ctx->gp, fac(ctx), "dbgtpMetaRecGetNxtNew_2", 1, KGE_NUM(r));
    // Resynchronise at the next restart point.
    for (;;) {
      const char *q = data + m->cursor_dbgtp_buf;
      // After damage the strings that later entries refer back to can't be relied on, so parsing
      // takes up again only at a restart point and the entries in between are skipped.
      if (dbgtfmMoveParseRestartPoint(nullptr, nullptr, &q)) {
        m->cursor_dbgtp_buf = uint32_t(q - data);
        break;
      }
      // The search has moved q to where it stopped, and only the bytes from there are carried. If
      // it did not move in a full buffer, carryFill drops everything, so each round gets on.
      if (!carryFill(ctx, p, uint32_t(q - data))) return 0;
      data = m->data_dbgtp_buf;
    }
  }
}

// Replaces NUL bytes inside a metadata fill: the reader takes a NUL for the
// end of its bytes.
void scrubNul(char *data, uint32_t from, uint32_t to) {
  char *q = data + from;
  char *end = data + to;
  while ((q = static_cast<char *>(std::memchr(q, 0, size_t(end - q))))) *q++ = '\x01';
}

const char *findMarker(const char *p, uint32_t n) {
  return static_cast<const char *>(memmem(p, n, "###", 3));
}

// Locating by time: the first usable "###" line of a buffer.
enum { kNothing = 0, kBefore = 1, kAfter = 2, kCandidate = 3 };
struct Cand {
  uint64_t ts, moff, doff;
};
// Looks for the first line in buf that can place the search. buf may begin in the middle of a
// line; looking for the marker skips that part. base is the channel offset of buf. When final is
// set, any line with a readable position is taken whatever its time; otherwise the line's time
// decides between before, after and candidate.
int findTimeFromBuf(dbgc *ctx, dbgtp_ctx *p, char *buf, uint32_t n, uint64_t base, bool final, Cand *c) {
  uint32_t i = 0;
  while (i < n) {
    const char *mk = findMarker(buf + i, n - i);
    if (!mk) return kNothing;
    uint32_t ls = uint32_t(mk - buf) + 3;
    const char *nl = static_cast<const char *>(std::memchr(buf + ls, '\n', n - ls));
    // A line cut off by the buffer's end is not judged. The caller reads on from the last newline
    // and sees it whole.
    if (!nl) return kNothing;
    uint32_t le = uint32_t(nl - buf);
    i = le + 1;
    uint32_t ll = le - ls;
    const char *line = buf + ls;
    // Passes over bucket dump lines and lines inside buckets, whose 'b' is the first letter,
    // follows the kind letter, or follows the kind and the 'e' of an end line, as in "b", "rb" and
    // "seb". The window drops the same lines in dbgtpMetaRecGen, so starting from one would be no
    // use.
    if ((ll > 0 && line[0] == 'b') || (ll > 1 && line[1] == 'b') || (ll > 2 && line[2] == 'b')) continue;
    const char *nv = static_cast<const char *>(memmem(line, ll, "$$", 2));
    if (!nv) continue;
    dbgtp_oldmeta om{};
    const char *at = static_cast<const char *>(memmem(line, ll, "@@", 2));
    const char *pe = at && at < nv ? at : nv;
    char pt[DBGTP_POSTEXT_MAX];
    uint32_t pl = uint32_t(pe - line);
    if (pl >= sizeof pt) continue;
    std::memcpy(pt, line, pl);
    pt[pl] = 0;
    if (!dbgtpPosStrParse(ctx, pt, &om)) continue;
    dbgaParsedAttr list[DBGTE_NATTR];
    uint32_t cnt = 0;
    dbgaParseNA(ctx, nv + 2, uint32_t(line + ll - (nv + 2)), list, DBGTE_NATTR, &cnt);
    uint64_t ti = dbgtpGetTime(list, cnt);
    if (!final) {
      // Without a time the line can't steer the search, so the next one is tried. Times equal to
      // either end of the window count as inside.
      if (!ti) continue;
      if (ti < p->wbeg_dbgtp_ctx) return kBefore;
      if (ti > p->wend_dbgtp_ctx) return kAfter;
    }
    c->ts = ti;
    c->moff = base + (mk - buf);
    c->doff = om.doff_dbgtp_oldmeta;
    return kCandidate;
  }
  return kNothing;
}

}  // namespace

extern "C" {

// Returns the metadata buffer as a sign of success, or null. The heap is kept in the context and
// serves the buffers here as well as the caches that getCache allocates later.
char *dbgtpCtxInit(dbgc *ctx, dbgtp_ctx *p, kghds *heap) {
  if (!ctx) return nullptr;
  char *out = nullptr;
  framed_rc(ctx, [&] {
    std::memset(p, 0, sizeof *p);
    std::memcpy(p->marker_dbgtp_ctx, kMarker, sizeof kMarker);
    p->heap_dbgtp_ctx = heap;
    p->flags_dbgtp_ctx = DBGTP_F_INIT;
    kgsmp *gp = ctx->gp;
    // The extra byte holds a NUL behind a full fill, which dbgtpBufdRead writes after each read.
    p->dbuf_dbgtp_ctx.data_dbgtp_buf =
        static_cast<char *>(kghalf(gp, heap, DBGTP_BUFSZ + 1, 0, 0, "dbgtpCtxInit_1"));
    p->mbuf_dbgtp_ctx.data_dbgtp_buf =
        static_cast<char *>(kghalf(gp, heap, DBGTP_BUFSZ + 1, 0, 0, "dbgtpCtxInit_2"));
    p->dbuf_dbgtp_ctx.data_dbgtp_buf[0] = p->mbuf_dbgtp_ctx.data_dbgtp_buf[0] = 0;
    out = p->mbuf_dbgtp_ctx.data_dbgtp_buf;
    return 1;
  });
  return out;
}

int dbgtpAddFile(dbgc *ctx, dbgtp_ctx *p, dbgtfFile *f) {
  return framed_rc(ctx, [&] {
    if (f && f->cbk_dbgtfFile && tracing(ctx)) {
      char name[DBGTF_PATH_MAX + 1] = "";
      uint32_t nl = 0;
      f->cbk_dbgtfFile(ctx, f, DBGTF_CH_DATA, DBGTF_OP_NAME, name, uint32_t(sizeof name), 0u, &nl);
      name[DBGTF_PATH_MAX] = 0;
      if (ctx->printf_out) ctx->printf_out(ctx->gp, "dbgtpAddFile: %s\n", name);
    }
    p->file_dbgtp_ctx = f;
    // Turns the context to another file but keeps the allocated buffers, the caches and the time
    // window. The two flags set next make the first metadata fill look for a header and the first
    // fetch look for the window's start. The file itself stays the caller's: dbgtpCtxTerm does not
    // close it.
    p->flags_dbgtp_ctx &= ~(DBGTP_F_PENDING | DBGTP_F_MEXH);
    p->flags_dbgtp_ctx |= DBGTP_F_LOCATE | DBGTP_F_HEADER;
    p->lastdoff_dbgtp_ctx = p->lastts_dbgtp_ctx = p->hts_dbgtp_ctx = 0;
    p->version_dbgtp_ctx = 0;
    p->lastroff_dbgtp_ctx = 0;
    for (dbgtp_buf *b : {&p->dbuf_dbgtp_ctx, &p->mbuf_dbgtp_ctx}) {
      // Offsets, cursor and state go back to zero with one memset, so the buffer's address has to
      // be saved around it. The zero end offset is what marks the next fill as the first.
      char *d = b->data_dbgtp_buf;
      std::memset(b, 0, sizeof *b);
      b->data_dbgtp_buf = d;
      if (d) d[0] = 0;
    }
    return 1;
  });
}

int dbgtpCtxTerm(dbgc *ctx, dbgtp_ctx *p) {
  return framed_rc(ctx, [&] {
    kgsmp *gp = ctx->gp;
    // The null tests let this run on a zeroed context, such as one already terminated.
    if (p->dbuf_dbgtp_ctx.data_dbgtp_buf) kghfrf(gp, p->heap_dbgtp_ctx, p->dbuf_dbgtp_ctx.data_dbgtp_buf, "dbgtpCtxTerm_1");
    if (p->mbuf_dbgtp_ctx.data_dbgtp_buf) kghfrf(gp, p->heap_dbgtp_ctx, p->mbuf_dbgtp_ctx.data_dbgtp_buf, "dbgtpCtxTerm_2");
    std::memset(p, 0, sizeof *p);
    return 1;
  });
}

// Fills one channel's buffer, 1 for data and 2 for metadata, and returns 0 when nothing came. It
// keeps the rule the offsets rest on: the end offset is where the channel stands, and the start
// offset is the end offset before the read less the carried bytes. Pointers into the buffer refer
// to other text afterwards.
int dbgtpBufdRead(dbgc *ctx, dbgtp_ctx *p, uint32_t ch) {
  kgsmp *gp = ctx->gp;
  if (ch != 1 && ch != 2) kgesin(gp, fac(ctx), "dbgtpBufRead", 1, KGE_NUM(ch));
  if (dbgc_is_chk_interrupt_okay(ctx) && gp->kgsfpt_ && gp->kgsfpt_->interrupt_check &&
      gp->kgsfpt_->interrupt_check(gp))
    kgesec0(gp, fac(ctx), DBGTP_ERR_INTR);
  dbgtp_buf *b = ch == 1 ? &p->dbuf_dbgtp_ctx : &p->mbuf_dbgtp_ctx;
  dbgtfFile *f = p->file_dbgtp_ctx;
  uint32_t carry = ch == 2 ? b->carry_dbgtp_buf : 0;
  uint32_t want = DBGTP_BUFSZ - carry;
  uint32_t got = want;
  int ok = f && f->cbk_dbgtfFile && f->cbk_dbgtfFile(ctx, f, ch, DBGTF_OP_READ, b->data_dbgtp_buf + carry, &got);
  if (!ok || got == 0 || got > want) {
    b->state_dbgtp_buf |= DBGTP_B_REFILL | DBGTP_B_FAILED | DBGTP_B_ENDED;
    // Carried bytes are all that is left of the channel, so they become the buffer's whole
    // content. Without a carry the old content and offsets stay, which the callers use for the
    // position of a last text.
    if (carry) {
      b->valid_dbgtp_buf = carry;
      b->data_dbgtp_buf[carry] = 0;
      b->startoff_dbgtp_buf = b->endoff_dbgtp_buf - carry;
      b->carry_dbgtp_buf = 0;
    }
    return 0;
  }
  bool first = b->endoff_dbgtp_buf == 0;
  b->valid_dbgtp_buf = carry + got;
  b->data_dbgtp_buf[b->valid_dbgtp_buf] = 0;
  b->startoff_dbgtp_buf = b->endoff_dbgtp_buf - carry;
  b->endoff_dbgtp_buf += got;
  b->carry_dbgtp_buf = 0;
  b->limit_dbgtp_buf = 0;
  b->state_dbgtp_buf &= ~(DBGTP_B_REFILL | DBGTP_B_ENDED);
  // No limit is known for the new bytes yet. For the data channel the branch at the end sets it
  // again if the pending text lies in or after this fill.
  b->state_dbgtp_buf |= DBGTP_B_NOBOUND;
  b->cursor_dbgtp_buf = 0;
  if (ch == 2) {
    // Carried bytes have been through this in their own fill. It has to run before the header is
    // read, as the reader would otherwise stop at the first NUL.
    scrubNul(b->data_dbgtp_buf, carry, b->valid_dbgtp_buf);
    uint32_t &fl = p->flags_dbgtp_ctx;
    // The header is looked for in a fill from offset 0, or after dbgtpSeekToPos has gone to a
    // restart point. Elsewhere the bytes are the middle of the channel and must not reset the
    // reader.
    if (((fl & DBGTP_F_HEADER) && first) || (fl & DBGTP_F_RESETRC)) {
      const char *cur = b->data_dbgtp_buf;
      uint32_t ver = 0, pl = 0, hl = 0;
      uint64_t ts = 0;
      const char *pid = nullptr, *home = nullptr;
      uint32_t r = dbgtfmInitReadCtx(nullptr, &p->rctx_dbgtp_ctx, &cur, &ver, &ts, &pid, &pl, &home, &hl);
      fl &= ~(DBGTP_F_HEADER | DBGTP_F_RESETRC);
      // Success is what tells the two formats apart: the version is set and the cursor moves
      // behind the header. On failure a version of 0 stays, and the channel is read as "###" lines
      // from its first byte.
      if (r == DBGTFM_SUCCESS) {
        p->version_dbgtp_ctx = ver;
        p->hts_dbgtp_ctx = ts;
        // The process and home texts lie in the buffer, so they are copied, cut to the longest
        // allowed literal, before the next fill overwrites them.
        auto keep = [](char *dst, const char *s, uint32_t n) {
          if (n > DBGTFM_LIT_MAX) n = DBGTFM_LIT_MAX;
          std::memcpy(dst, s, n);
          dst[n] = 0;
          return n;
        };
        p->pidlen_dbgtp_ctx = keep(p->pidtext_dbgtp_ctx, pid, pl);
        p->pid_dbgtp_ctx = p->pidtext_dbgtp_ctx;
        p->homelen_dbgtp_ctx = keep(p->hometext_dbgtp_ctx, home, hl);
        p->home_dbgtp_ctx = p->hometext_dbgtp_ctx;
        b->cursor_dbgtp_buf = uint32_t(cur - b->data_dbgtp_buf);
      } else if (p->version_dbgtp_ctx == 0 && checking(ctx)) {
        if (ctx->printf_out) ctx->printf_out(gp, "Metadata header parsing failed with error code (%u)\n", r);
        dbgtpVerifyMeta(ctx, b->data_dbgtp_buf, b->valid_dbgtp_buf, f);
      }
    }
    // Old format: no "###" is split between two fills.
    if (p->version_dbgtp_ctx == 0 && got == want) {
      uint32_t k = 0;
      while (k < 3 && k < b->valid_dbgtp_buf && b->data_dbgtp_buf[b->valid_dbgtp_buf - 1 - k] == '#') k++;
      // One or two '#' at the end may be the start of a marker. A full fill ending in "##" is cut
      // to 65534 bytes and the channel goes back by 2, so the next fill begins with them. Three
      // are a whole marker and stay. If the seek fails the buffer is left as it was.
      if ((k == 1 || k == 2) && k < b->valid_dbgtp_buf && seekCh(ctx, f, 2, k, 2, 2)) {
        b->valid_dbgtp_buf -= k;
        b->endoff_dbgtp_buf -= k;
        b->data_dbgtp_buf[b->valid_dbgtp_buf] = 0;
      }
    }
  } else if (p->flags_dbgtp_ctx & DBGTP_F_PENDING) {
    uint64_t off = p->version_dbgtp_ctx ? p->na_dbgtp_ctx.doff_dbgte_na : p->old_dbgtp_ctx.doff_dbgtp_oldmeta;
    // A text that began before this fill gets no limit. That is the usual case while recordText is
    // collecting a long text.
    if (off >= b->startoff_dbgtp_buf) {
      b->limit_dbgtp_buf = off - b->startoff_dbgtp_buf;
      b->state_dbgtp_buf &= ~DBGTP_B_NOBOUND;
    }
  }
  return 1;
}

// Called when no new-format header was found. An old-format file has its header fields on its
// first line; if the line is incomplete or a field is missing, an error with the metadata file's
// name is raised.
void dbgtpVerifyMeta(dbgc *ctx, const char *buf, uint32_t len, dbgtfFile *) {
  const char *nl = len ? static_cast<const char *>(std::memchr(buf, '\n', len)) : nullptr;
  bool ok = nl != nullptr;
  if (ok) {
    uint32_t ll = uint32_t(nl - buf);
    for (const char *w : {"ti", "osid", "sid", "flg"})
      if (!memmem(buf, ll, w, std::strlen(w))) ok = false;
  }
  if (ok) return;
  char name[DBGTF_PATH_MAX + 1] = "";
  dbgtfGetName(ctx, name, sizeof name, 2);
  name[DBGTF_PATH_MAX] = 0;
  kgesec1(ctx->gp, fac(ctx), DBGTP_ERR_OLDHDR, KGE_STR(name));
}

// Kind 1 is free text, 2 an entry without text and 3 an entry with its text. Returns 1 for a
// record to hand out and 0 for one that the type filter or the window drops, after which the fetch
// loop goes on.
int dbgtpRecAssignVal(dbgc *ctx, dbgtp_ctx *p, uint32_t kind, char *text, uint32_t len) {
  if (kind < 1 || kind > 3) kgesin(ctx->gp, fac(ctx), "dbgtpRecAssignVal", 1, KGE_NUM(kind));
  return p->version_dbgtp_ctx ? assignNew(ctx, p, kind, text, len) : assignOld(ctx, p, kind, text, len);
}

// Makes both buffers readable before each step and clears the record. The ended mark keeps a
// finished channel from being read again. Metadata is left alone when the data fill failed, since
// the caller stops then.
void dbgtpFetchPre(dbgc *ctx, dbgtp_ctx *p) {
  dbgtp_buf *d = &p->dbuf_dbgtp_ctx;
  dbgtp_buf *m = &p->mbuf_dbgtp_ctx;
  bool ok = true;
  if (d->cursor_dbgtp_buf >= d->valid_dbgtp_buf) d->state_dbgtp_buf |= DBGTP_B_REFILL;
  if ((d->state_dbgtp_buf & DBGTP_B_REFILL) && !(d->state_dbgtp_buf & DBGTP_B_ENDED)) ok = fill(ctx, p, 1);
  if (ok && !(p->flags_dbgtp_ctx & DBGTP_F_MEXH)) {
    if (m->cursor_dbgtp_buf >= m->valid_dbgtp_buf) m->state_dbgtp_buf |= DBGTP_B_REFILL;
    if ((m->state_dbgtp_buf & DBGTP_B_REFILL) && !(m->state_dbgtp_buf & DBGTP_B_ENDED)) fill(ctx, p, 2);
  }
  clearRec(&p->rec_dbgtp_ctx);
}

// Turns the entry just read into the pending record; 1 when it is one.
int dbgtpMetaRecGenNew(dbgc *ctx, dbgtp_ctx *p, const dbgtfmRec *e, uint64_t moff, uint32_t mlen) {
  // A type 3 entry only carries a time, which the following records without one inherit. Type 2 is
  // a record, and other types are passed over.
  if (e->type_dbgtfmRec == 3) {
    p->lastts_dbgtp_ctx = e->ts_dbgtfmRec;
    return 0;
  }
  if (e->type_dbgtfmRec != 2) return 0;
  uint32_t kf = e->kind_dbgtfmRec & (DBGTE_NA_SECT | DBGTE_NA_DUMP | DBGTE_NA_END | DBGTE_NA_BDUMP);
  if (e->kind_dbgtfmRec & 0x20) kf |= DBGTE_NA_INBUCKET;
  if ((p->flags_dbgtp_ctx & DBGTP_F_WINDOW) && (kf & DBGTE_NA_INBUCKET)) return 0;
  uint32_t type = typeOf(kf);
  // Filtered here, the entry does not become pending, so its text is not claimed and would come
  // out as free text; the filter in assignFree drops that too.
  if (!dbgtpTypeFilter(p, type)) return 0;
  dbgte_na *na = &p->na_dbgtp_ctx;
  std::memset(na, 0, sizeof *na);
  na->kind_dbgte_na = 2;
  na->flags_dbgte_na = kf;
  na->flags2_dbgte_na = e->flags_dbgtfmRec;
  na->doff_dbgte_na = e->off_dbgtfmRec;
  na->dlen_dbgte_na = e->len_dbgtfmRec;
  na->prefix_dbgte_na = e->prefix_dbgtfmRec;
  na->mlen_dbgte_na = mlen;
  na->attrcur_dbgte_na = e->attr_dbgtfmRec;
  na->ti_dbgte_na = e->ts_dbgtfmRec;
  na->sq_dbgte_na = e->seq_dbgtfmRec;
  na->nm_dbgte_na = e->name_dbgtfmRec;
  na->id_dbgte_na = e->gid_dbgtfmRec;
  na->co_dbgte_na = e->comp_dbgtfmRec;
  na->op_dbgte_na = e->oper_dbgtfmRec;
  na->fi_dbgte_na = e->file_dbgtfmRec;
  na->li_dbgte_na = e->line_dbgtfmRec;
  na->fct_dbgte_na = e->fct_dbgtfmRec;
  // The attribute list lies in the metadata buffer, which the next fill
  // replaces: take names, types and places now.
  p->pnattr_dbgtp_ctx = 0;
  if (e->attr_dbgtfmRec) {
    const char *a = e->attr_dbgtfmRec;
    // The guard bounds the steps over nameless attributes, which do not raise the count. Names
    // longer than their area are cut.
    for (uint32_t guard = 0; p->pnattr_dbgtp_ctx < DBGTE_NATTR && guard < 4 * DBGTE_NATTR; guard++) {
      const char *name = nullptr;
      uint32_t t = 0, off = 0, len = 0;
      if (dbgtfmGetAttrMetadata(ctx, &p->rctx_dbgtp_ctx, &a, &name, &t, &off, &len) != DBGTFM_SUCCESS) break;
      if (!name) continue;
      dbgtp_pattr *pa = &p->pattr_dbgtp_ctx[p->pnattr_dbgtp_ctx++];
      std::snprintf(pa->name_dbgtp_pattr, sizeof pa->name_dbgtp_pattr, "%s", name);
      pa->type_dbgtp_pattr = t;
      pa->off_dbgtp_pattr = off;
      pa->len_dbgtp_pattr = len;
    }
  }
  na->attrcur_dbgte_na = nullptr;
  p->pmoff_dbgtp_ctx = moff;
  // Set for entries without text too: their offset tells how much free text has to come out before
  // them.
  setLimit(p, e->off_dbgtfmRec);
  if (e->len_dbgtfmRec) {
    p->dbuf_dbgtp_ctx.state_dbgtp_buf &= ~(DBGTP_B_NOBOUND | DBGTP_B_BOUNDUSED);
    p->old_dbgtp_ctx.flags_dbgtp_oldmeta &= ~DBGTP_OM_NOTEXT;
  } else {
    // The flag lives in the old-format struct but serves both formats, because dbgtpFetchInt tests
    // it there. Each new entry must therefore set or clear it.
    p->old_dbgtp_ctx.flags_dbgtp_oldmeta |= DBGTP_OM_NOTEXT;
    // The level goes down before the record is assigned, so an end record without text met at
    // level 3 is given level 2.
    if (isEnd(type)) lowerLevel(p);
  }
  p->flags_dbgtp_ctx |= DBGTP_F_PENDING;
  return 1;
}

// The metadata fields of a record from the pending new-format entry (kind 2
// without text, kind 3 with it).
void dbgtpFullRecGen(dbgc *ctx, dbgtp_ctx *p, uint32_t kind, char *text, uint32_t len) {
  dbgte_rec *r = &p->rec_dbgtp_ctx;
  dbgte_na *na = &p->na_dbgtp_ctx;
  r->type_dbgte_rec = typeOf(na->flags_dbgte_na);
  r->na_dbgte_rec = na;
  if (na->ti_dbgte_na) p->lastts_dbgtp_ctx = na->ti_dbgte_na;
  r->ts_dbgte_rec = p->lastts_dbgtp_ctx;
  r->pos_dbgte_rec.flags_dbgte_pos = DBGTE_POS_DATA | DBGTE_POS_META | DBGTE_POS_NEW;
  r->id_dbgte_rec = na->id_dbgte_na;
  r->pos_dbgte_rec.moff_dbgte_pos = p->pmoff_dbgtp_ctx;
  // Remembers the last restart point, so each record's position names both its own entry and the
  // place from which dbgtpSeekToPos must replay to get back to it.
  if (na->flags2_dbgte_na & DBGTE_NA2_RESTART) p->lastroff_dbgtp_ctx = p->pmoff_dbgtp_ctx;
  r->pos_dbgte_rec.roff_dbgte_pos = p->lastroff_dbgtp_ctx;
  r->mlen_dbgte_rec = na->mlen_dbgte_na;
  if (kind == 2) p->old_dbgtp_ctx.flags_dbgtp_oldmeta &= ~DBGTP_OM_NOTEXT;
  // User attributes: values lie in the record's text.
  r->nattr_dbgte_rec = kind == 3 ? dbgtpGetUserAttrs(ctx, p, r, text, len) : 0;
}

// The pending entry's user attributes, converted from the record's text;
// 'len' bounds the values. Returns how many were taken.
uint32_t dbgtpGetUserAttrs(dbgc *ctx, dbgtp_ctx *p, dbgte_rec *r, const char *text, uint32_t len) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < p->pnattr_dbgtp_ctx; i++) {
    const dbgtp_pattr *pa = &p->pattr_dbgtp_ctx[i];
    // The sum is taken in 64 bits so that large values can't wrap past the test. An attribute that
    // reaches beyond the text, as in one cut off by the channel's end, is left out and the next
    // takes its slot.
    if (uint64_t(pa->off_dbgtp_pattr) + pa->len_dbgtp_pattr > len) continue;
    dbgaParsedAttr *a = &r->attr_dbgte_rec[n];
    std::memset(a, 0, sizeof *a);
    char *nm = r->aname_dbgte_rec[n];
    std::snprintf(nm, DBGTE_STRCOPY + 1, "%s", pa->name_dbgtp_pattr);
    dbgaParseConvertVal(ctx, a, text + pa->off_dbgtp_pattr, pa->len_dbgtp_pattr, pa->type_dbgtp_pattr);
    a->kind = DBGA_KIND_ATTR;
    // The name points into the record's own name area, since the pending attribute is overwritten
    // by the next entry.
    a->cname = nm;
    a->cnamel = uint32_t(std::strlen(nm));
    n++;
  }
  return n;
}

void dbgtpMetaRecGetNxt(dbgc *ctx, dbgtp_ctx *p) {
  if (p->version_dbgtp_ctx)
    dbgtpMetaRecGetNxtNew(ctx, p);
  else
    dbgtpMetaRecGetNxtOld(ctx, p);
}

// Returns with either a pending entry or the exhausted flag set. The loop is there because entries
// that only carry a time, or that a filter drops, don't become pending.
void dbgtpMetaRecGetNxtNew(dbgc *ctx, dbgtp_ctx *p) {
  if (p->flags_dbgtp_ctx & DBGTP_F_MEXH) {
    p->flags_dbgtp_ctx &= ~DBGTP_F_PENDING;
    return;
  }
  for (;;) {
    dbgtfmRec e;
    std::memset(&e, 0, sizeof e);
    uint64_t moff = 0;
    uint32_t mlen = 0;
    if (!readEntry(ctx, p, &e, &moff, &mlen)) {
      p->flags_dbgtp_ctx &= ~DBGTP_F_PENDING;
      p->flags_dbgtp_ctx |= DBGTP_F_MEXH;
      return;
    }
    if (dbgtpMetaRecGenNew(ctx, p, &e, moff, mlen)) return;
  }
}

void dbgtpMetaRecGetNxtOld(dbgc *ctx, dbgtp_ctx *p) {
  dbgtp_buf *m = &p->mbuf_dbgtp_ctx;
  dbgtp_buf *d = &p->dbuf_dbgtp_ctx;
  // From here on there is no bound, and dbgtpFetchInt gives out the rest of the data channel as
  // free text.
  auto exhausted = [&] {
    d->state_dbgtp_buf |= DBGTP_B_NOBOUND;
    p->flags_dbgtp_ctx |= DBGTP_F_MEXH;
    p->flags_dbgtp_ctx &= ~DBGTP_F_PENDING;
  };
  for (;;) {
    if (p->flags_dbgtp_ctx & DBGTP_F_MEXH) {
      p->flags_dbgtp_ctx &= ~DBGTP_F_PENDING;
      return;
    }
    // No carry is needed at this point: the buffer is read to its end, and dbgtpBufdRead doesn't
    // split a marker between fills.
    if (m->cursor_dbgtp_buf >= m->valid_dbgtp_buf && !fill(ctx, p, 2)) {
      exhausted();
      return;
    }
    char *data = m->data_dbgtp_buf;
    const char *mk = findMarker(data + m->cursor_dbgtp_buf, m->valid_dbgtp_buf - m->cursor_dbgtp_buf);
    if (!mk) {
      m->cursor_dbgtp_buf = m->valid_dbgtp_buf;
      continue;
    }
    uint32_t at = uint32_t(mk - data);
    // Taken before the line is gathered, because a further fill would change the buffer's start
    // offset.
    uint64_t moff = m->startoff_dbgtp_buf + at;
    // The line with its "###" and newline goes to the metadata-line cache:
    // the record keeps pointing at it after the buffer is refilled.
    const char *nl = static_cast<const char *>(std::memchr(data + at, '\n', m->valid_dbgtp_buf - at));
    if (nl) {
      uint32_t e = uint32_t(nl - data) + 1;
      dbgtpWriteRecCache(ctx, p, data + at, e - at, 0x3);
      m->cursor_dbgtp_buf = e;
    } else {
      dbgtpWriteRecCache(ctx, p, data + at, m->valid_dbgtp_buf - at, 0x3);
      m->cursor_dbgtp_buf = m->valid_dbgtp_buf;
      bool done = false;
      while (!done) {
        if (!fill(ctx, p, 2)) {
          // A line cut off at the channel's end ends the metadata.
          exhausted();
          return;
        }
        const char *q = static_cast<const char *>(std::memchr(data, '\n', m->valid_dbgtp_buf));
        uint32_t take = q ? uint32_t(q - data) + 1 : m->valid_dbgtp_buf;
        dbgtpWriteRecCache(ctx, p, data, take, 0x1);
        m->cursor_dbgtp_buf = take;
        done = q != nullptr;
      }
    }
    dbgtp_cache *c = &p->mcache_dbgtp_ctx;
    dbgtp_oldmeta *om = &p->old_dbgtp_ctx;
    p->pmoff_dbgtp_ctx = moff;
    // The cached line starts with the three marker bytes and ends in a newline, hence 3 and 4. For
    // "###r120,40,8," and its newline, 14 bytes, the 10 bytes of "r120,40,8," are passed on. A
    // filtered line returns 0 and the search goes on.
    if (!dbgtpMetaRecGen(ctx, m, om, c->p_dbgtp_cache + 3, c->used_dbgtp_cache - 4, p)) continue;
    if (!(om->flags_dbgtp_oldmeta & DBGTP_OM_NOTEXT)) {
      setLimit(p, om->doff_dbgtp_oldmeta);
      d->state_dbgtp_buf &= ~(DBGTP_B_NOBOUND | DBGTP_B_BOUNDUSED);
    } else if (isEnd(om->type_dbgtp_oldmeta)) {
      lowerLevel(p);
    }
    p->flags_dbgtp_ctx |= DBGTP_F_PENDING;
    return;
  }
}

// Splits one line into kind, position, the part after "@@" and the part after "$$". In
// "seb10,20,5," the kind is 's', 'e' makes it an end, 'b' puts it inside a bucket, and the
// position is offset 10, length 20, prefix 5. The results point into the line, so they last as
// long as the metadata cache's content.
int dbgtpMetaRecGen(dbgc *ctx, dbgtp_buf *mbuf, dbgtp_oldmeta *om, const char *line, uint32_t len, dbgtp_ctx *p) {
  std::memset(om, 0, sizeof *om);
  om->line_dbgtp_oldmeta = line;
  om->linelen_dbgtp_oldmeta = len;
  const char *at = static_cast<const char *>(memmem(line, len, "@@", 2));
  const char *nv = static_cast<const char *>(memmem(line, len, "$$", 2));
  const char *lend = line + len;
  if (nv) {
    om->nv_dbgtp_oldmeta = nv + 2;
    om->nvlen_dbgtp_oldmeta = uint32_t(lend - (nv + 2));
  }
  // An "@@" behind "$$" belongs to the name and value part and is not a separator.
  if (at && (!nv || at < nv)) {
    om->at_dbgtp_oldmeta = at + 2;
    om->atlen_dbgtp_oldmeta = uint32_t((nv ? nv : lend) - (at + 2));
  } else {
    at = nullptr;
  }
  char k = len ? line[0] : 0;
  bool end = false;
  uint32_t type;
  switch (k) {
    case 'r': type = DBGTE_TR; break;
    case 's': type = DBGTE_SECT; break;
    case 'd': type = DBGTE_DUMP; break;
    case 'b': type = DBGTE_BDUMP; break;
    default:
      kgesin(ctx->gp, fac(ctx), "dbgtpMetaRecGen", 1, KGE_NUM(uint32_t(uint8_t(k))));
  }
  uint32_t skip = 1;
  if (k != 'r' && len > 1 && line[1] == 'e') {
    end = true;
    skip = 2;
    // One distance serves sections, dumps and bucket dumps, so the end types must stay as far from
    // their start types in all three cases.
    type += DBGTE_SECT_END - DBGTE_SECT;
  }
  // The letter stays in the position text; dbgtpPosStrParse skips ahead to the first digit.
  bool inbucket = len > skip && line[skip] == 'b';
  om->type_dbgtp_oldmeta = type;
  if ((p->flags_dbgtp_ctx & DBGTP_F_WINDOW) && (inbucket || k == 'b')) return 0;
  if (!dbgtpTypeFilter(p, type)) return 0;
  const char *pe = at ? at : nv ? nv : lend;
  uint32_t pl = uint32_t(pe - (line + skip));
  char pt[DBGTP_POSTEXT_MAX];
  // A position text too long for its area is unparsable.
  if (pe < line + skip || pl >= sizeof pt) {
    om->flags_dbgtp_oldmeta |= DBGTP_OM_NOTEXT;
  } else {
    std::memcpy(pt, line + skip, pl);
    pt[pl] = 0;
    if (!dbgtpPosStrParse(ctx, pt, om)) om->flags_dbgtp_oldmeta |= DBGTP_OM_NOTEXT;
  }
  // The line was gathered whole; its "###" offset was taken on the way.
  (void)mbuf;
  om->moff_dbgtp_oldmeta = p->pmoff_dbgtp_ctx;
  // Under the check flag data offsets must not go back; lines without a
  // text have no offset to compare.
  if (checking(ctx) && !(om->flags_dbgtp_oldmeta & DBGTP_OM_NOTEXT)) {
    // Equal offsets are allowed; only a smaller one raises the error.
    if (om->doff_dbgtp_oldmeta < p->lastdoff_dbgtp_ctx)
      kgesec1(ctx->gp, fac(ctx), DBGTP_ERR_OLDORDER, KGE_NUM(om->moff_dbgtp_oldmeta));
    p->lastdoff_dbgtp_ctx = om->doff_dbgtp_oldmeta;
  }
  (void)end;
  return 1;
}

int dbgtpPosStrParse(dbgc *, const char *text, dbgtp_oldmeta *om) {
  char buf[DBGTP_POSTEXT_MAX];
  size_t n = strnlen(text, sizeof buf);
  if (n >= sizeof buf) return 0;
  // The copy is needed because the commas are overwritten with NULs to end the numbers.
  std::memcpy(buf, text, n + 1);
  char *p = buf;
  while (*p && (*p < '0' || *p > '9')) p++;
  if (!*p) return 0;
  char *c1 = std::strchr(p, ',');
  if (!c1) return 0;
  char *c2 = std::strchr(c1 + 1, ',');
  if (!c2) return 0;
  *c1 = 0;
  *c2 = 0;
  uint64_t off = 0;
  uint32_t tl = 0;
  if (!dbgvu_str_to_ub8(p, &off) || !dbgvu_str_to_ub4(c1 + 1, &tl)) return 0;
  char *q = c2 + 1;
  uint64_t pre = 0;
  char *ds = q;
  while (*q >= '0' && *q <= '9') {
    pre = pre * 10 + uint64_t(*q - '0');
    // The sum is kept in 64 bits and tested after each digit, so a long run of digits is refused
    // before it can wrap.
    if (pre > UINT32_MAX) return 0;
    q++;
  }
  // The prefix needs at least one digit and some character after it: "10,20,5," is accepted,
  // "10,20,5" is not.
  if (q == ds || !*q) return 0;
  // The results are stored only when all parts were readable, so a failed parse leaves the struct
  // as it was.
  om->doff_dbgtp_oldmeta = off;
  om->tlen_dbgtp_oldmeta = tl;
  om->plen_dbgtp_oldmeta = uint32_t(pre);
  return 1;
}

// Ends each name and value with a NUL in place, so the list must point into writable text with a
// byte to spare behind it. The strings in na are pointers into that text, not copies. A name that
// is not one of the known ones raises an error.
void dbgtpAssignNA(dbgc *ctx, dbgte_na *na, dbgaParsedAttr *list, uint32_t count) {
  std::memset(na, 0, sizeof *na);
  for (uint32_t i = 0; i < count; i++) {
    dbgaParsedAttr *a = &list[i];
    if (!a->cname) continue;
    char *nm = const_cast<char *>(a->cname);
    nm[a->cnamel] = 0;
    uint32_t gid = dbgaSearchByName(ctx, dbgte::diagLib(), nm);
    auto str = [&]() -> const char * {
      if (!a->byref || !a->valp) return nullptr;
      char *v = const_cast<char *>(a->valp);
      v[a->vlen] = 0;
      return v;
    };
    switch (gid) {
      case 0x1060006: na->ti_dbgte_na = a->val.u; break;
      case 0x1060007: na->sq_dbgte_na = uint32_t(a->val.u); break;
      case 0x1060012: na->id_dbgte_na = uint32_t(a->val.u); break;
      case 0x106000e: na->li_dbgte_na = uint32_t(a->val.u); break;
      case 0x1060005: na->nm_dbgte_na = str(); break;
      case 0x1060004: na->co_dbgte_na = str(); break;
      case 0x1060011: na->op_dbgte_na = str(); break;
      case 0x106000d: na->fi_dbgte_na = str(); break;
      case 0x106000f: na->fct_dbgte_na = str(); break;
      default: kgesin(ctx->gp, fac(ctx), "dbgtpAssignNA_1", 1, KGE_STR(nm));
    }
  }
}

// The first "ti" counts. A missing one and one whose value is held by reference both give 0, which
// callers take as no time.
uint64_t dbgtpGetTime(const dbgaParsedAttr *list, uint32_t count) {
  for (uint32_t i = 0; i < count; i++)
    if (list[i].cname && list[i].cnamel == 2 && list[i].cname[0] == 't' && list[i].cname[1] == 'i')
      return list[i].byref ? 0 : list[i].val.u;
  return 0;
}

uint32_t dbgtpGetId(const dbgaParsedAttr *list, uint32_t count) {
  for (uint32_t i = 0; i < count; i++)
    if (list[i].cname && list[i].cnamel == 2 && list[i].cname[0] == 'i' && list[i].cname[1] == 'd')
      return list[i].byref ? 0 : uint32_t(list[i].val.u);
  return 0;
}

int dbgtpTypeFilter(dbgtp_ctx *p, uint32_t type) {
  return !((p->flags_dbgtp_ctx & DBGTP_F_SKIPPLAIN) && (type == DBGTE_TR || type == DBGTE_FREE));
}

uint32_t dbgtpGetLineNum(const char *text, uint32_t len) {
  uint32_t n = 0;
  const char *end = text + len;
  while ((text = static_cast<const char *>(std::memchr(text, '\n', size_t(end - text))))) {
    n++;
    text++;
  }
  return n;
}

namespace {
dbgtp_cache *cacheOf(dbgtp_ctx *p, uint32_t mode) {
  // Joined payloads need a cache of their own: the fetches that continue a join may rewrite the
  // record cache.
  return mode & kJoinCache ? &p->jcache_dbgtp_ctx : mode & 0x1 ? &p->mcache_dbgtp_ctx : &p->rcache_dbgtp_ctx;
}
// Makes the cache hold at least size bytes; keep copies the old content.
char *getCache(dbgc *ctx, dbgtp_ctx *p, dbgtp_cache *c, uint64_t size, bool keep, bool meta) {
  kgsmp *gp = ctx->gp;
  if (size > DBGTP_CACHE_MAX) kgesec1(gp, fac(ctx), DBGTP_ERR_CACHEMAX, KGE_NUM(DBGTP_CACHE_MAX));
  // A cache that is large enough is reused and does not shrink. Otherwise a new block takes its
  // place, and pointers into the old one end with it.
  if (c->p_dbgtp_cache && size <= c->cap_dbgtp_cache) return c->p_dbgtp_cache;
  uint32_t cap = size < DBGTP_CACHE_MIN ? DBGTP_CACHE_MIN : uint32_t(size);
  bool first = c->p_dbgtp_cache == nullptr;
  // One spare byte: texts in the cache may be terminated in place.
  char *n = static_cast<char *>(kghalf(gp, p->heap_dbgtp_ctx, size_t(cap) + 1, 0, 0,
                                       meta ? (first ? "dbgtpGetMRecCache_allo1" : "dbgtpGetMRecCache_allo2")
                                            : (first ? "dbgtpGetRecCache_allo1" : "dbgtpGetRecCache_allo2")));
  if (!n) kgesec0(gp, fac(ctx), DBGTP_ERR_CACHEMEM);
  if (!first) {
    if (keep) std::memcpy(n, c->p_dbgtp_cache, c->used_dbgtp_cache);
    kghfrf(gp, p->heap_dbgtp_ctx, c->p_dbgtp_cache, meta ? "dbgtpGetMRecCache_free" : "dbgtpGetRecCache_free");
  }
  c->p_dbgtp_cache = n;
  c->cap_dbgtp_cache = cap;
  p->flags_dbgtp_ctx |= meta ? DBGTP_F_MCACHE : DBGTP_F_RCACHE;
  return n;
}
// Twice the need, but no more than the largest cache when the need fits.
uint64_t grow(uint64_t need, uint64_t want) {
  if (need > DBGTP_CACHE_MAX) return need;
  return want > DBGTP_CACHE_MAX ? uint64_t(DBGTP_CACHE_MAX) : want;
}
// One fetch, joined with the records that continue it under the join flag.
int fetchJoined(dbgc *ctx, dbgtp_ctx *p, dbgte_rec *r) {
  {
    if (!dbgtpFetchInt(ctx, p)) return 0;
    if (!(p->flags_dbgtp_ctx & DBGTP_F_JOIN) || !r->paylen_dbgte_rec ||
        r->payload_dbgte_rec[r->paylen_dbgte_rec - 1] == '\n')
      return 1;
    // Join the payloads of continued records up to one ending in a newline.
    dbgtpWriteRecCache(ctx, p, r->payload_dbgte_rec, r->paylen_dbgte_rec, kJoinCache | 0x2);
    dbgte_rec first;
    std::memcpy(&first, r, sizeof first);
    // Attributes of the first record may point into its text, which moves.
    first.nattr_dbgte_rec = 0;
    for (;;) {
      if (!dbgtpFetchInt(ctx, p)) return 0;
      if (r->paylen_dbgte_rec)
        dbgtpWriteRecCache(ctx, p, r->payload_dbgte_rec, r->paylen_dbgte_rec, kJoinCache);
      if (r->paylen_dbgte_rec && r->payload_dbgte_rec[r->paylen_dbgte_rec - 1] == '\n') break;
    }
    std::memcpy(r, &first, sizeof first);
    dbgtp_cache *j = &p->jcache_dbgtp_ctx;
    r->text_dbgte_rec = r->payload_dbgte_rec = j->p_dbgtp_cache;
    r->rawlen_dbgte_rec = r->textlen_dbgte_rec = r->paylen_dbgte_rec = j->used_dbgtp_cache;
    return 1;
  }
}

}  // namespace

char *dbgtpGetRecCache(dbgc *ctx, dbgtp_ctx *p, uint32_t size) {
  return getCache(ctx, p, &p->rcache_dbgtp_ctx, size, false, false);
}

char *dbgtpGetMRecCache(dbgc *ctx, dbgtp_ctx *p, uint32_t size) {
  return getCache(ctx, p, &p->mcache_dbgtp_ctx, size, false, true);
}

// Mode 0x2 replaces the content, without it the text is appended; 0x1 chooses the metadata cache
// and 0x4 the join cache. The text must not lie in the chosen cache, because growing it frees the
// old block before the copy.
void dbgtpWriteRecCache(dbgc *ctx, dbgtp_ctx *p, const char *text, uint32_t len, uint32_t mode) {
  dbgtp_cache *c = cacheOf(p, mode);
  bool meta = mode & 0x1;
  if (mode & 0x2) {
    getCache(ctx, p, c, grow(len, 2 * uint64_t(len)), false, meta);
    std::memcpy(c->p_dbgtp_cache, text, len);
    c->used_dbgtp_cache = len;
  } else {
    uint64_t need = uint64_t(c->used_dbgtp_cache) + len;
    // With 100 bytes used and 50 to add, 150 are needed and 300 are asked for, so a text that
    // spans many fills isn't copied again at each one.
    if (!c->p_dbgtp_cache || need > c->cap_dbgtp_cache)
      getCache(ctx, p, c, grow(need, 2 * uint64_t(c->used_dbgtp_cache) + 2 * uint64_t(len)), true, meta);
    std::memcpy(c->p_dbgtp_cache + c->used_dbgtp_cache, text, len);
    c->used_dbgtp_cache += len;
  }
  c->p_dbgtp_cache[c->used_dbgtp_cache] = 0;
}

// Merges the two channels in data order. With a pending text at 100 and the cursor at 0, free text
// comes out line by line up to 100, then the text itself, then the next metadata entry is read.
// Each round returns a record, drops one, or moves the metadata on.
int dbgtpFetchInt(dbgc *ctx, dbgtp_ctx *p) {
  uint32_t &fl = p->flags_dbgtp_ctx;
  if (fl & DBGTP_F_LOCATE) {
    // The first fills tell the format; only old-format lines carry the
    // times the search reads.
    dbgtpFetchPre(ctx, p);
    fl &= ~DBGTP_F_LOCATE;
    // This must follow the first fills, which set the version, and come before any record is
    // taken, since it may move both channels.
    if (!p->version_dbgtp_ctx) dbgtpLocRdPos(ctx, p);
  }
  dbgtp_buf *d = &p->dbuf_dbgtp_ctx;
  while (!(fl & DBGTP_F_EOD)) {
    dbgtpFetchPre(ctx, p);
    // The data channel leads: once a read of it has failed, the fetch ends.
    if ((d->state_dbgtp_buf & DBGTP_B_FAILED) && (d->state_dbgtp_buf & DBGTP_B_ENDED)) return 0;
    bool pending = fl & DBGTP_F_PENDING;
    if (pending && (p->old_dbgtp_ctx.flags_dbgtp_oldmeta & DBGTP_OM_NOTEXT)) {
      // Old lines without text name no usable offset and are given out at once. A new-format entry
      // waits until the cursor has reached its offset, so that the free text before it comes
      // first.
      bool due = !p->version_dbgtp_ctx ||
                 d->startoff_dbgtp_buf + d->cursor_dbgtp_buf >= p->na_dbgtp_ctx.doff_dbgte_na;
      if (due) {
        fl &= ~DBGTP_F_PENDING;
        if (dbgtpRecAssignVal(ctx, p, 2, nullptr, 0)) return 1;
        continue;
      }
    }
    uint32_t cur = d->cursor_dbgtp_buf;
    if (pending && cur < d->limit_dbgtp_buf) {
      // A limit past the valid bytes means the text starts in a later fill, or has gone by, so the
      // whole buffer is offered as free text. Otherwise the limit fits in 32 bits and the cast
      // loses nothing.
      uint32_t end = d->limit_dbgtp_buf > d->valid_dbgtp_buf || (fl & DBGTP_F_MEXH) ? d->valid_dbgtp_buf
                                                                                    : uint32_t(d->limit_dbgtp_buf);
      if (freeText(ctx, p, end)) return 1;
      continue;
    }
    if (fl & DBGTP_F_MEXH) {
      if (freeText(ctx, p, d->valid_dbgtp_buf)) return 1;
      continue;
    }
    if (pending && cur == d->limit_dbgtp_buf && !(d->state_dbgtp_buf & (DBGTP_B_NOBOUND | DBGTP_B_BOUNDUSED))) {
      if (recordText(ctx, p)) return 1;
      continue;
    }
    dbgtpMetaRecGetNxt(ctx, p);
  }
  return 0;
}

// Hands out the context's own record, not a copy: the next call overwrites it. The pointer is set
// before the fetch, so only the return value tells whether there is a record.
int dbgtpFetchIter(dbgc *ctx, dbgtp_ctx *p, dbgte_rec **out) {
  return framed_rc(ctx, [&]() -> int {
    if (!p || std::memcmp(p->marker_dbgtp_ctx, kMarker, sizeof kMarker) != 0)
      kgesec0(ctx->gp, fac(ctx), DBGTP_ERR_MARKER);
    dbgte_rec *r = &p->rec_dbgtp_ctx;
    if (out) *out = r;
    int got = fetchJoined(ctx, p, r);
    if (tracing(ctx)) {
      if (got)
        dbgteRecDump(ctx, r);
      else if (ctx->printf_out)
        ctx->printf_out(ctx->gp, "Record is null");
    }
    return got;
  });
}

// Moves the channels the position's flags name. With refill the buffers are emptied; without it
// only the end offsets are noted and the buffered bytes stay in use. A data seek that fails raises
// an error, while a metadata failure only marks the buffer.
int dbgtpSeekToPos(dbgc *ctx, dbgtp_ctx *p, const dbgte_pos *pos, int refill) {
  return framed_rc(ctx, [&]() -> int {
    dbgtfFile *f = p->file_dbgtp_ctx;
    uint32_t pf = pos->flags_dbgte_pos;
    uint32_t &fl = p->flags_dbgtp_ctx;
    dbgtp_buf *d = &p->dbuf_dbgtp_ctx;
    dbgtp_buf *m = &p->mbuf_dbgtp_ctx;
    if (pf & DBGTE_POS_NEW) {
      p->version_dbgtp_ctx = 2;
      fl &= ~DBGTP_F_HEADER;
    }
    if (pf & DBGTE_POS_DATA) {
      if (!f || !seekCh(ctx, f, 1, pos->doff_dbgte_pos, 1, 1)) kgesec0(ctx->gp, fac(ctx), DBGTP_ERR_SEEK);
      if (refill)
        resetBuf(d, pos->doff_dbgte_pos);
      else
        d->endoff_dbgtp_buf = pos->doff_dbgte_pos;
      fl &= ~DBGTP_F_PENDING;
    }
    if (pf & DBGTE_POS_META) {
      fl &= ~DBGTP_F_PENDING;
      // A restart point can be read from directly, and so can any old-format line. Other
      // new-format entries need the reader's state from the restart point before them.
      if (!(pf & DBGTE_POS_NEW) || pos->moff_dbgte_pos == pos->roff_dbgte_pos) {
        if (f && seekCh(ctx, f, 2, pos->moff_dbgte_pos, 1, 1)) {
          if (refill)
            resetBuf(m, pos->moff_dbgte_pos);
          else
            m->endoff_dbgtp_buf = pos->moff_dbgte_pos;
          fl &= ~DBGTP_F_MEXH;
          // A restart point resets the reader's state by itself.
          if (pf & DBGTE_POS_NEW) fl |= DBGTP_F_RESETRC;
        } else {
          m->state_dbgtp_buf |= DBGTP_B_FAILED;
        }
      } else if (f && seekCh(ctx, f, 2, pos->roff_dbgte_pos, 1, 1)) {
        // Entries refer back to strings cached since the restart point:
        // replay them up to the wanted entry.
        resetBuf(m, pos->roff_dbgte_pos);
        fl &= ~DBGTP_F_MEXH;
        fl |= DBGTP_F_RESETRC;
        bool ok = fill(ctx, p, 2);
        while (ok) {
          uint64_t at = m->startoff_dbgtp_buf + m->cursor_dbgtp_buf;
          if (at == pos->moff_dbgte_pos) break;
          // With a restart point at 4096 and an entry at 5000, entries are read until the cursor
          // stands at 5000. If it goes past, 5000 is not the start of an entry and the metadata
          // buffer is marked as failed.
          if (at > pos->moff_dbgte_pos) {
            ok = false;
            break;
          }
          dbgtfmRec e;
          std::memset(&e, 0, sizeof e);
          uint64_t mo;
          uint32_t ml;
          if (!readEntry(ctx, p, &e, &mo, &ml)) {
            ok = false;
            break;
          }
          // The replayed entries are not handed out, but their times count for what follows.
          if (e.type_dbgtfmRec == 3) p->lastts_dbgtp_ctx = e.ts_dbgtfmRec;
        }
        if (ok) {
          // The replay bypasses dbgtpFullRecGen, so the restart offset is set here; later records
          // would otherwise carry an old one.
          p->lastroff_dbgtp_ctx = pos->roff_dbgte_pos;
        } else {
          m->state_dbgtp_buf |= DBGTP_B_FAILED;
        }
      } else {
        m->state_dbgtp_buf |= DBGTP_B_FAILED;
      }
    }
    // Without this the next fetch could search for the window's start and leave the position just
    // set.
    if (!(pf & DBGTE_POS_LOCATE)) fl &= ~DBGTP_F_LOCATE;
    return 1;
  });
}

// Finds a place in the metadata from which to read for the time window, without reading all that
// comes before it. It need not be exact, since the window is still applied to each record. When no
// place is found, reading goes on from where it was.
void dbgtpLocRdPos(dbgc *ctx, dbgtp_ctx *p) {
  if (!(p->flags_dbgtp_ctx & DBGTP_F_WINDOW) || p->hts_dbgtp_ctx >= p->wbeg_dbgtp_ctx) return;
  dbgtfFile *f = p->file_dbgtp_ctx;
  if (!f || !f->cbk_dbgtfFile) return;
  kgsmp *gp = ctx->gp;
  dbgtp_buf *d = &p->dbuf_dbgtp_ctx;
  dbgtp_buf *m = &p->mbuf_dbgtp_ctx;
  // The channel stands after what the buffer holds; a failure puts it back
  // there and leaves nothing on the error stack.
  uint64_t home = m->endoff_dbgtp_buf, high = 0;
  auto giveUp = [&] {
    seekCh(ctx, f, 2, home, 1, 1);
    kgeres_where(gp, "dbgtpLocRdPos");
  };
  if (!seekCh(ctx, f, 2, 0, 3, 1) || !f->cbk_dbgtfFile(ctx, f, 2, DBGTF_OP_TELL, &high)) {
    giveUp();
    return;
  }
  char *buf = static_cast<char *>(kghalf(gp, p->heap_dbgtp_ctx, DBGTP_BUFSZ + 1, 0, 0, "dbgtpLocRdPos"));
  uint64_t low = 0;
  bool have = false;
  Cand best{}, c{};
  bool failed = false;
  while (low < high && !failed) {
    uint64_t span = high - low;
    // Ranges of 2 GiB and more are halved. For 6 GiB the first probe is at 3 GiB; if that is
    // before the window, the next is at 4.5 GiB; if that is after it, 1.5 GiB remain and the last
    // read is made at 3 GiB, the low end.
    bool final = span < (uint64_t(1) << 31);
    uint64_t probe = final ? low : low + span / 2;
    int out = kNothing;
    bool shortRead = false;
    // A probe whose bytes hold no usable line moves on through the range
    // instead of reading the same bytes again.
    for (uint64_t at = probe; at < high;) {
      if (!seekCh(ctx, f, 2, at, 1, 1)) {
        failed = true;
        break;
      }
      uint64_t room = high - at;
      uint32_t want = room < DBGTP_BUFSZ ? uint32_t(room) : DBGTP_BUFSZ;
      uint32_t got = want;
      if (!f->cbk_dbgtfFile(ctx, f, 2, DBGTF_OP_READ, buf, &got) || got > want) {
        failed = true;
        break;
      }
      buf[got] = 0;
      shortRead = got < want || at + got >= high;
      out = findTimeFromBuf(ctx, p, buf, got, at, final, &c);
      if (out != kNothing || shortRead || final || got == 0) break;
      const char *lastNl = static_cast<const char *>(memrchr(buf, '\n', got));
      // Goes on behind the last newline, so a line cut off by this read is whole in the next. With
      // a read at 1000 and the last newline at index 65000 the next starts at 66001. Without a
      // usable newline the whole read is passed over.
      at += lastNl && lastNl > buf ? uint64_t(lastNl - buf) + 1 : got;
    }
    if (failed) break;
    if (out == kNothing) {
      // No usable line lies between the probe and the high end, so only the lower part is left to
      // search.
      high = probe;
    } else if (out == kAfter) {
      high = probe;
    } else if (out == kBefore) {
      low = probe;
    } else {
      // Each new candidate should be earlier than the last. One with a later time would move the
      // start forward, so the search stops and keeps the one it has.
      if (have && c.ts > best.ts) break;
      best = c;
      have = true;
      high = probe;
    }
    if (final) break;
  }
  kghfrf(gp, p->heap_dbgtp_ctx, buf, "dbgtpLocRdPos");
  if (!have || failed) {
    giveUp();
    return;
  }
  // Both channels start again at the candidate's line and text.
  if (!seekCh(ctx, f, 2, best.moff, 1, 1)) {
    giveUp();
    return;
  }
  if (!seekCh(ctx, f, 1, best.doff, 1, 1)) {
    // The metadata channel is put back by giveUp, which knows nothing of the data channel, so that
    // one returns here to the end of what its buffer holds.
    seekCh(ctx, f, 1, d->endoff_dbgtp_buf, 1, 1);
    giveUp();
    return;
  }
  resetBuf(m, best.moff);
  resetBuf(d, best.doff);
  // The next metadata fill starts at the candidate's line, which is no header, and an entry
  // pending from the first fills no longer fits the new place.
  p->flags_dbgtp_ctx &= ~(DBGTP_F_HEADER | DBGTP_F_PENDING);
}

}  // extern "C"
