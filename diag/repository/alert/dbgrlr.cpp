// Alert log reader: the read context over the partitions and log.xml, the
// buffered search for msg elements, the unpacking of one message into an
// ALERT_EXT row by the alert field table, positioning by record number and
// by time, and tail mode.
#include "diag/repository/alert/dbgrlr.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/alert/dbgrl.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "kernel/kgapi.h"
#include "platform/nls/ldi.h"
#include "platform/runtime/slrt.h"

namespace {

constexpr uint32_t kAlertRid = 53;
constexpr uint32_t kFilenameFid = 29;
constexpr uint32_t kNoPart = 0xFFFFFFFFu;
constexpr uint32_t kTypeRow = 8;
constexpr uint32_t kPartitionRow = 30;
constexpr uint32_t kRecordRow = 31;
static_assert(sizeof(ldidate) <= DBGRLR_DATE_ROOM && alignof(ldidate) <= 8);

void real_sleep(dbgc *) {
  slerc e;
  (void)sltrusleep(&e, 1000000, 0);
}
dbgrlr_sleep_fn g_sleep = real_sleep;

int32_t newest(dbgc *ctx) { return kgetop(ctx->gp) > 0 ? kgegec(ctx->gp, 1) : 0; }

// The ALERT_EXT field of each row of the field table, found once by name,
// and the lengths of the row's open and close texts.
struct FieldMap {
  const dbgripfi *fi[DBGRL_FLD_ROWS] = {};
  uint32_t olen[DBGRL_FLD_ROWS] = {}, clen[DBGRL_FLD_ROWS] = {};
  FieldMap() {
    const dbgripri &ri = dbgriprit[kAlertRid];
    for (uint32_t r = 1; r < DBGRL_FLD_ROWS - 1; ++r) {
      for (uint16_t f = 0; f < ri.fcnt; ++f)
        if (dbgrip_caseinc_namecmp(ri.fifp[f].fname, dbgrlFldDefTab[r].extname)) fi[r] = &ri.fifp[f];
      olen[r] = dbgrlFldDefTab[r].open ? uint32_t(strlen(dbgrlFldDefTab[r].open)) : 0;
      clen[r] = dbgrlFldDefTab[r].close ? uint32_t(strlen(dbgrlFldDefTab[r].close)) : 0;
    }
  }
};
const FieldMap &fields() {
  static const FieldMap m;
  return m;
}
const dbgripfi &filename_field() { return dbgriprit[kAlertRid].fifp[kFilenameFid]; }

void put16(uint8_t *row, uint16_t off, uint16_t v) { memcpy(row + off, &v, 2); }
uint16_t get16(const uint8_t *row, uint16_t off) {
  uint16_t v;
  memcpy(&v, row + off, 2);
  return v;
}

// Fetch services of the relation handle being served (none without one).
void svc(dbgc *ctx, alert_ctx *rc, uint16_t code, uint32_t v) {
  auto *rh = static_cast<dbgrmmdrh *>(rc->rh);
  if (rh && !dbgrmqmfs_fetch_services(ctx, rh, code, &v, 0)) kgerse(ctx->gp);
}

void part_loc(dbgc *ctx, fileloc *fl, uint32_t part) {
  char name[DBGRL_NAME_BUF];
  snprintf(name, sizeof name, "%s_%u", dbgrlFileNameDefTab[1].xmlname, part);
  memset(fl, 0, sizeof *fl);
  if (!dbgrfsfln_set_fileloc_namesvcalt(ctx, fl, DBGR_SVC_ALERT, name, nullptr)) kgerse(ctx->gp);
}

void log_loc(dbgc *ctx, fileloc *fl) {
  memset(fl, 0, sizeof *fl);
  if (!dbgrfsfln_set_fileloc_namesvcalt(ctx, fl, DBGR_SVC_ALERT, dbgrlFileNameDefTab[1].xmlname, nullptr))
    kgerse(ctx->gp);
}

// The file the context reads after its partitions: the named file or
// log.xml.
void main_loc(dbgc *ctx, const alert_ctx *rc, bool named, fileloc *fl) {
  if (!named) return log_loc(ctx, fl);
  char text[DBGRLR_FNAME];
  memcpy(text, rc->fname, rc->fnamelen);
  text[rc->fnamelen] = '\0';
  memset(fl, 0, sizeof *fl);
  if (!dbgrfcsf_convert_string_fileloc(ctx, text, 0, fl)) kgerse(ctx->gp);
}

// What was read ahead belongs to the file it was read from: an open or a
// close lets go of it, and so does a seek outside it.
void drop_ahead(alert_ctx *rc, uint64_t at = 0) {
  rc->aheadlen = rc->aheadpos = 0;
  rc->aheadat = at;
}

void close_file(dbgc *ctx, alert_ctx *rc) {
  drop_ahead(rc);
  if (!(rc->flags & DBGRLR_F_OPEN)) return;
  rc->flags &= ~DBGRLR_F_OPEN;
  if (!dbgrfcf_close_file(ctx, &rc->fd)) kgerse(ctx->gp);
}

// Reads the next large block into the read-ahead buffer; false at the end
// of the file.
bool read_ahead(dbgc *ctx, alert_ctx *rc) {
  if (!rc->ahead)
    rc->ahead = static_cast<char *>(kghalf(ctx->gp, ctx->heap, DBGRLR_READ, 0, 0, "alert read-ahead"));
  rc->aheadat += rc->aheadlen;
  rc->aheadlen = rc->aheadpos = 0;
  uint32_t n = DBGRLR_READ;
  int32_t mark = kgetop(ctx->gp);
  if (!dbgrfrsf_read_stream_file(ctx, &rc->fd, rc->ahead, &n)) {
    if (newest(ctx) != DBGRF_ERR_EOF) kgerse(ctx->gp);
    kge::drop_to(ctx->gp, mark);
    n = 0;
  }
  rc->aheadlen = n;
  rc->aheadpos = 0;
  return n > 0;
}

void settle(dbgc *ctx, alert_ctx *rc);

// Fills the current buffer with the next bytes of the file: a whole
// buffer, fewer only at its end (0 bytes there). What waits of the last
// message goes into the row first: its bytes may be those overwritten.
uint32_t read_buf(dbgc *ctx, alert_ctx *rc) {
  settle(ctx, rc);
  char *b = rc->buf[rc->bufidx];
  uint32_t n = 0;
  if (rc->flags & DBGRLR_F_OPEN) {
    while (n < DBGRLR_BUF) {
      if (rc->aheadpos == rc->aheadlen && !read_ahead(ctx, rc)) break;
      uint32_t take = std::min(DBGRLR_BUF - n, rc->aheadlen - rc->aheadpos);
      memcpy(b + n, rc->ahead + rc->aheadpos, take);
      rc->aheadpos += take;
      n += take;
    }
  }
  b[n] = '\0';
  return n;
}

// A message read again after a buffer boundary mostly lies in what was
// read ahead: then the file is not touched.
void seek_to(dbgc *ctx, alert_ctx *rc, uint64_t off) {
  if (rc->aheadlen && off >= rc->aheadat && off - rc->aheadat <= rc->aheadlen) {
    rc->aheadpos = uint32_t(off - rc->aheadat);
    return;
  }
  drop_ahead(rc, off);
  seekloc sl{off, 0, 1};
  if (!dbgrfssf_seek_stream_file(ctx, &rc->fd, &sl)) kgerse(ctx->gp);
}

// Opens a location for reading; false (error cleared) when it could not
// be opened with 48121.
bool open_loc(dbgc *ctx, alert_ctx *rc, const fileloc *fl) {
  drop_ahead(rc);
  int32_t mark = kgetop(ctx->gp);
  if (dbgrfosf_open_stream_file(ctx, fl, DBGRF_OF_READ, &rc->fd)) {
    rc->flags |= DBGRLR_F_OPEN;
    return true;
  }
  if (newest(ctx) != DBGRF_ERR_OPEN) kgerse(ctx->gp);
  kge::drop_to(ctx->gp, mark);
  return false;
}

uint64_t size_of(dbgc *ctx, const fileloc *fl) {
  uint64_t n = 0;
  int32_t mark = kgetop(ctx->gp);
  if (!dbgrffs_file_size(ctx, fl, &n, 2)) {
    kge::drop_to(ctx->gp, mark);
    return 0;
  }
  return n;
}

const char *find(const char *from, const char *end, const char *what, size_t n) {
  if (!n) return from;
  if (from >= end || size_t(end - from) < n) return nullptr;
  // The texts sought are tags: their '<' is rare in a message, where it
  // is escaped, while the space that leads some is everywhere.
  size_t k = n > 1 && what[0] == ' ' ? 1 : 0;
  const char *stop = end - n + k + 1;  // past the last place of what[k]
  for (const char *p = from + k; p < stop; ++p) {
    p = static_cast<const char *>(memchr(p, what[k], size_t(stop - p)));
    if (!p) return nullptr;
    if (memcmp(p - k, what, n) == 0) return p - k;
  }
  return nullptr;
}
template <size_t N>
const char *find(const char *from, const char *end, const char (&what)[N]) {
  return find(from, end, what, N - 1);
}

// The five entities decoded in one pass, left to right, into at most max
// bytes; the text between entities is copied whole.
uint32_t decode(const char *in, uint32_t len, char *out, uint32_t max) {
  uint32_t o = 0, i = 0;
  while (i < len && o < max) {
    if (in[i] == '&') {
      const dbgrlXMLEsc *hit = nullptr;
      size_t el = 0;
      for (const dbgrlXMLEsc *e = dbgrlXMLEscape; e->entity && !hit; ++e) {
        el = strlen(e->entity);
        if (len - i >= el && memcmp(in + i, e->entity, el) == 0) hit = e;
      }
      out[o++] = hit ? hit->ch : in[i];
      i += hit ? uint32_t(el) : 1;
      continue;
    }
    const void *amp = memchr(in + i, '&', len - i);
    uint32_t stop = amp ? uint32_t(static_cast<const char *>(amp) - in) : len;
    uint32_t n = std::min(stop - i, max - o);
    memcpy(out + o, in + i, n);
    o += n;
    i += n;
  }
  return o;
}

// dbgrlrReadStr with the lengths of open and close known.
uint32_t read_str(const char **cur, const char *end, const char *open, uint32_t olen, const char *close,
                  uint32_t clen, bool attr, char *out, uint32_t max) {
  const char *from, *to;
  if (attr) {
    from = static_cast<const char *>(memchr(*cur, '\'', size_t(end - *cur)));
    if (!from) from = end;
    else ++from;
    to = from < end ? static_cast<const char *>(memchr(from, '\'', size_t(end - from))) : nullptr;
    if (!to) to = end;
    *cur = to;
  } else {
    const char *o = find(*cur, end, open, olen);
    from = o ? o + olen : end;
    to = close ? find(from, end, close, clen) : nullptr;
    if (!to) to = end;
    *cur = to < end && close ? to + clen : end;
  }
  if (!out) return 0;
  uint32_t len = uint32_t(to - from);
  if (len > DBGRLR_BUF) len = DBGRLR_BUF;
  uint32_t n = decode(from, len, out, max);
  out[n] = '\0';
  return n;
}

void parse_time(dbgc *ctx, const char *text, uint32_t len, ldidate *out) {
  if (!ctx->nls.mask[DBGC_DATEFMT_XMLALERT]) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
  if (int32_t rc = LdiDateFromString(static_cast<lxglo *>(ctx->nls.glo), static_cast<lxlhd *>(ctx->nls.lxhnd), 0,
                                     text, len, static_cast<const ldifmt *>(ctx->nls.mask[DBGC_DATEFMT_XMLALERT]),
                                     LDI_TSTZ, nullptr, nullptr, out, nullptr, 0))
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrlrReadAlertMsg:date", 2, KGE_NUM(uint32_t(rc)), KGE_TXT(text, len));
}

// Most messages of a busy log fall in the second of the one before: a text
// equal to the last one parsed but for its three digits of milliseconds
// takes the last value with those, when that value held the last text's
// milliseconds.
bool same_but_millis(const alert_ctx *rc, const char *text, uint32_t n, ldidate *out) {
  if (n != rc->lasttimelen || n < 24) return false;
  const char *last = rc->lasttime;
  const char *dot = static_cast<const char *>(memchr(last, '.', n));
  if (!dot || size_t(dot - last) + 4 > n) return false;
  size_t f = size_t(dot - last) + 1;
  auto millis = [&](const char *t, uint32_t *v) {
    *v = 0;
    for (size_t i = f; i < f + 3; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      *v = *v * 10 + uint32_t(t[i] - '0');
    }
    return true;
  };
  uint32_t was, now;
  if (memcmp(text, last, f) != 0 || memcmp(text + f + 3, last + f + 3, n - f - 3) != 0 || !millis(last, &was) ||
      !millis(text, &now))
    return false;
  ldidate d;
  memcpy(&d, rc->lastdate, sizeof d);
  if (d.nsec != was * 1000000u) return false;
  d.nsec = now * 1000000u;
  *out = d;
  return true;
}

// Moves *cur past a value present at it without reading it, as read_str
// does: an attribute's value ends at its closing quote (the open text
// holds none, so the first quote after it opens the value), an element's
// after its close.
void step_over(const char **cur, const char *end, const dbgrlFldDef &row, uint32_t olen, uint32_t clen, bool attr) {
  if (!attr) {
    (void)read_str(cur, end, row.open, olen, row.close, clen, false, nullptr, 0);
    return;
  }
  // Values are short: a plain loop beats a library call.
  const char *p = *cur + olen;
  while (p < end && *p != '\'') ++p;
  if (p < end) ++p;
  while (p < end && *p != '\'') ++p;
  *cur = p;
}

// The rows of the field table that are times: they come first and are
// unpacked with the message, since their parse may fail.
constexpr uint32_t kTimeRows = 2;

// Unpacks the field rows [from, to) of the message [*curp, end) (end at
// "</msg>"): into the row, or with vals into the caller's values and
// lengths by field id as dbgrlrPackMsg puts them (a null value and length
// are passed over). part and rec are the message's partition and record.
void unpack(dbgc *ctx, alert_ctx *rc, const char **curp, const char *end, uint32_t from, uint32_t to,
            uint32_t part, uint32_t rec, void **vals = nullptr, uint16_t **lens = nullptr) {
  // Not cleared whole: every field's value and length is written below,
  // and a text is read only up to its terminator.
  const FieldMap &fm = fields();
  const char *cur = *curp;
  char scratch[DBGRLR_BUF + 1];
  for (uint32_t r = from; r < to; ++r) {
    const dbgrlFldDef &row = dbgrlFldDefTab[r];
    const dbgripfi *fi = fm.fi[r];
    if (!fi) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrlReadAlertMsg_4", 1, KGE_NUM(r));
    uint8_t *out = vals ? static_cast<uint8_t *>(vals[fi->fid]) : rc->row + fi->foff;
    uint16_t *outlen = vals ? lens[fi->fid] : nullptr;
    // After an absent row the cursor already stands on the space.
    if (cur < end && *cur != ' ') {
      const void *sp = memchr(cur, ' ', size_t(end - cur));
      cur = sp ? static_cast<const char *>(sp) : end;
    }
    size_t olen = fm.olen[r];
    // Open texts start alike: their second byte mostly tells them apart.
    bool present = row.kind != DBGRL_K_INTERNAL && olen && size_t(end - cur) >= olen &&
                   (olen < 2 || cur[1] == row.open[1]) && memcmp(cur, row.open, olen) == 0;
    bool attr = row.place == DBGRL_P_ATTR;
    // A field the caller passes over is only stepped past.
    if (vals && !out && !outlen) {
      if (present) step_over(&cur, end, row, fm.olen[r], fm.clen[r], attr);
      continue;
    }
    switch (row.kind) {
      case DBGRL_K_TEXT:
      case DBGRL_K_CTEXT: {
        uint32_t max = row.max < uint32_t(fi->size) - 1 ? row.max : uint32_t(fi->size) - 1;
        // Without a value buffer the text is still cut for its length;
        // without either it is only passed over.
        uint8_t *val = out ? out : vals && outlen ? reinterpret_cast<uint8_t *>(scratch) : nullptr;
        uint32_t n = present ? read_str(&cur, end, row.open, fm.olen[r], row.close, fm.clen[r], attr,
                                        reinterpret_cast<char *>(val), max)
                             : 0;
        if (val) val[n] = 0;
        if (!vals) put16(rc->row, fi->loff, uint16_t(n));
        else if (outlen) *outlen = uint16_t(n);
        break;
      }
      case DBGRL_K_NUM:
      case DBGRL_K_INTERNAL: {
        uint32_t v = 0;
        if (row.kind == DBGRL_K_INTERNAL) {
          if (r == kPartitionRow) v = part;
          else if (r == kRecordRow) v = rec;
          else kgesin(ctx->gp, dbgc_fac(ctx), "dbgrlReadAlertMsg_3", 1, KGE_NUM(r));
        } else if (present) {
          char text[DBGRLR_NUM_CUT + 1];
          uint32_t n = read_str(&cur, end, row.open, fm.olen[r], row.close, fm.clen[r], attr, text, DBGRLR_NUM_CUT);
          if (r == kTypeRow) {
            v = DBGRL_T_UNKNOWN;
            for (uint32_t t = 1; t < DBGRL_TYPE_ROWS - 1; ++t)
              if (strlen(dbgrlMsgTypeDefTab[t].name) == n && memcmp(dbgrlMsgTypeDefTab[t].name, text, n) == 0)
                v = dbgrlMsgTypeDefTab[t].id;
          } else {
            v = uint32_t(strtol(text, nullptr, 10));
          }
        }
        if (fi->vlen == 4) {
          if (out) memcpy(out, &v, 4);
        } else if (fi->vlen == 2) {
          uint16_t s = uint16_t(v);
          if (out) memcpy(out, &s, 2);
        } else {
          kgesin(ctx->gp, dbgc_fac(ctx), "dbgrlReadAlertMsg_2", 2, KGE_NUM(r), KGE_NUM(fi->vlen));
        }
        if (outlen) *outlen = fi->vlen;
        break;
      }
      case DBGRL_K_TIME: {
        // Times go only into the row (they come first).
        uint8_t *val = rc->row + fi->foff;
        if (!present) {
          memset(val, 0, sizeof(ldidate));
          put16(rc->row, fi->loff, 0);
          break;
        }
        char text[DBGRLR_TIME_CUT + 1];
        uint32_t n = read_str(&cur, end, row.open, fm.olen[r], row.close, fm.clen[r], attr, text, DBGRLR_TIME_CUT);
        if (!n || n != rc->lasttimelen || memcmp(text, rc->lasttime, n) != 0) {
          ldidate d{};
          if (!same_but_millis(rc, text, n, &d)) parse_time(ctx, text, n, &d);
          // Held only once parsed: a text that failed is parsed again.
          memcpy(rc->lastdate, &d, sizeof d);
          memcpy(rc->lasttime, text, n);
          rc->lasttimelen = n;
        }
        memcpy(val, rc->lastdate, sizeof(ldidate));
        put16(rc->row, fi->loff, uint16_t(sizeof(ldidate)));
        break;
      }
      default:
        kgesin(ctx->gp, dbgc_fac(ctx), "dbgrlReadAlertMsg_1", 1, KGE_NUM(row.kind));
    }
  }
  *curp = cur;
}

// The fields of the message last read that wait go into the row, before
// the buffer that holds them is filled again.
void settle(dbgc *ctx, alert_ctx *rc) {
  if (!rc->pending) return;
  const char *b = rc->buf[rc->bufidx];
  if (rc->pend_s < b || rc->pend_s > b + DBGRLR_BUF) return;
  rc->pending = 0;
  const char *cur = rc->pend_s;
  unpack(ctx, rc, &cur, rc->pend_e, kTimeRows + 1, DBGRL_FLD_ROWS - 1, rc->pend_part, rc->pend_rec);
}

// File offset of the start of the current buffer.
uint64_t buf_start(const alert_ctx *rc) { return rc->foff - rc->pos; }

void free_ahead(dbgc *ctx, alert_ctx *rc) {
  if (rc->ahead) kghfrf(ctx->gp, ctx->heap, rc->ahead, "alert read-ahead");
  rc->ahead = nullptr;
  drop_ahead(rc);
}

void free_parts(dbgc *ctx, alert_ctx *rc) {
  if (rc->psizes) kghfrf(ctx->gp, ctx->heap, rc->psizes, "partition sizes");
  rc->psizes = nullptr;
  if (rc->pnums) kghfrf(ctx->gp, ctx->heap, rc->pnums, "partition numbers");
  rc->pnums = nullptr;
  rc->pcap = 0;
}

// Lists the partitions present: their count first, then their numbers
// into an array of that size, sorted. Only names found are measured and
// read, however large their numbers.
void list_parts(dbgc *ctx, alert_ctx *rc) {
  kgsmp *gp = ctx->gp;
  pathinfo pi;
  dbgrf_set_pathinfo_svctype0(&pi, DBGR_SVC_ALERT, nullptr);
  if (!dbgrfld_list_directory(ctx, &pi, rc, 0, dbgrlrPartitionScan)) kgerse(gp);
  uint32_t cap = rc->count;
  if (!cap) return;
  rc->pnums = static_cast<uint32_t *>(kghalf(gp, ctx->heap, sizeof(uint32_t) * cap, 1, 0, "partition numbers"));
  rc->pcap = cap;
  rc->first = kNoPart;
  rc->last = 0;
  rc->count = 0;
  if (!dbgrfld_list_directory(ctx, &pi, rc, 0, dbgrlrPartitionScan)) kgerse(gp);
  std::sort(rc->pnums, rc->pnums + rc->count);
}

void init_body(dbgc *ctx, alert_ctx *rc, const char *fname, uint32_t len) {
  kgsmp *gp = ctx->gp;
  rc->first = kNoPart;
  rc->index = kNoPart;
  bool named = fname && len;
  rc->named = named ? 1 : 0;
  fileloc main;
  if (named) {
    if (len >= DBGRLR_FNAME) len = DBGRLR_FNAME - 1;
    memcpy(rc->fname, fname, len);
    rc->fname[len] = '\0';
    rc->fnamelen = uint16_t(len);
    main_loc(ctx, rc, true, &main);
  } else {
    log_loc(ctx, &main);
    rc->fname[0] = '\0';
    if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, &main, rc->fname, DBGRLR_FNAME - 1, DBGRF_FORM_PHYS, 0, 0))
      kgerse(gp);
    rc->fnamelen = uint16_t(strlen(rc->fname));
  }
  if (open_loc(ctx, rc, &main)) rc->logsize = size_of(ctx, &main);
  else rc->flags |= DBGRLR_F_NOLOG;
  for (;;) {
    rc->first = kNoPart;
    rc->last = 0;
    rc->count = 0;
    rc->total = 0;
    free_parts(ctx, rc);
    if (!named) list_parts(ctx, rc);
    if ((rc->flags & DBGRLR_F_NOLOG) && !rc->count)
      kgesec2(gp, dbgc_fac(ctx), DBGRF_ERR_OPEN, KGE_TXT(rc->fname, rc->fnamelen), KGE_NUM(0));
    if (rc->count) {
      rc->psizes = static_cast<uint64_t *>(
          kghalf(gp, ctx->heap, sizeof(uint64_t) * rc->count, 1, 0, "partition sizes"));
      for (uint32_t i = 0; i < rc->count; ++i) {
        fileloc pl;
        part_loc(ctx, &pl, rc->pnums[i]);
        rc->psizes[i] = size_of(ctx, &pl);
        rc->total += rc->psizes[i];
      }
    }
    if (!(rc->flags & DBGRLR_F_OPEN)) break;
    uint64_t now = size_of(ctx, &main);
    if (now < rc->logsize) {
      // Moved into a partition meanwhile: list again.
      rc->logsize = now;
      continue;
    }
    rc->total += rc->logsize;
    break;
  }
  if (rc->count) {
    close_file(ctx, rc);
    rc->index = 0;
    rc->curpart = rc->first;
    dbgrlrOpenFile(ctx, rc, rc->first);
    rc->flags |= DBGRLR_F_PARTS;
  } else {
    rc->curpart = 1;
  }
  rc->bufidx = rc->pos = rc->foff = rc->recno = rc->lastlen = 0;
  rc->buflen = read_buf(ctx, rc);
  rc->flags |= DBGRLR_F_INIT;
}

// Waits in tail mode until log.xml has grown past what was read.
void tail_wait(dbgc *ctx, alert_ctx *rc) {
  uint64_t reached = uint64_t(rc->foff) + (rc->buflen > rc->pos ? rc->buflen - rc->pos : 0);
  close_file(ctx, rc);
  fileloc fl;
  main_loc(ctx, rc, rc->named, &fl);
  for (;;) {
    svc(ctx, rc, DBGRMQM_FS_INTERRUPT, 0);
    g_sleep(ctx);
    bool was_missing = rc->flags & DBGRLR_F_NOLOG;
    if (!open_loc(ctx, rc, &fl)) {
      rc->flags |= DBGRLR_F_NOLOG;
      continue;
    }
    rc->flags &= ~DBGRLR_F_NOLOG;
    if (was_missing) rc->foff = rc->pos = 0, reached = 0;
    uint64_t now = size_of(ctx, &fl);
    if (now < reached) rc->foff = rc->pos = 0, reached = 0;
    if (now > reached) return;
    close_file(ctx, rc);
  }
}

}  // namespace

extern "C" {

dbgrlr_sleep_fn dbgrlr_set_sleep(dbgrlr_sleep_fn fn) {
  dbgrlr_sleep_fn old = g_sleep;
  g_sleep = fn ? fn : real_sleep;
  return old;
}

int dbgrlrPartitionScan(const char *, void *arg, dbgrf_dir_entry *ent) {
  auto *rc = static_cast<alert_ctx *>(arg);
  uint32_t n = ent && ent->kind == DBGRF_DE_FILE ? dbgrl_partition_of(ent->name) : 0;
  if (!n) return 1;
  // With an array, names beyond its room (made since it was sized) wait
  // for the next listing.
  if (rc->pnums) {
    if (rc->count >= rc->pcap) return 1;
    rc->pnums[rc->count] = n;
  }
  if (n < rc->first) rc->first = n;
  if (n > rc->last) rc->last = n;
  ++rc->count;
  return 1;
}

uint32_t dbgrlrReadStr(dbgc *, const char **cur, const char *end, const char *open, const char *close, int attr,
                       char *out, uint32_t max) {
  return read_str(cur, end, open, open ? uint32_t(strlen(open)) : 0, close, close ? uint32_t(strlen(close)) : 0,
                  attr != 0, out, max);
}

void dbgrlrOpenFile(dbgc *ctx, alert_ctx *rc, uint32_t part) {
  fileloc fl;
  if (part > rc->last || rc->count == 0) main_loc(ctx, rc, rc->named, &fl);
  else part_loc(ctx, &fl, part);
  if (!open_loc(ctx, rc, &fl)) {
    char path[DBGRF_PFNAME_LEN + 1] = {};
    slerc r;
    if (!sdbgrfcfpf_convert_fileloc_pfname(ctx, &r, &fl, path, sizeof path, DBGRF_FORM_PHYS, 0, 0)) path[0] = 0;
    kgesec1(ctx->gp, dbgc_fac(ctx), DBGRLR_ERR_PARTOPEN, KGE_STR(path));
  }
}

void dbgrlrNextPartition(dbgc *ctx, alert_ctx *rc) {
  close_file(ctx, rc);
  do {
    ++rc->index;
  } while (rc->index < rc->count && rc->psizes[rc->index] == 0);
  rc->curpart = rc->index < rc->count ? rc->pnums[rc->index] : rc->last + 1;
  rc->pos = rc->foff = 0;
  if (rc->curpart > rc->last) {
    rc->flags &= ~DBGRLR_F_PARTS;
    if (rc->flags & DBGRLR_F_NOLOG) {
      rc->buflen = read_buf(ctx, rc);
      return;
    }
  }
  dbgrlrOpenFile(ctx, rc, rc->curpart);
  rc->buflen = read_buf(ctx, rc);
}

void dbgrlrReadNextBuf(dbgc *ctx, alert_ctx *rc, int keep) {
  bool waited = false;
  if (rc->buflen != DBGRLR_BUF) {
    if ((rc->flags & DBGRLR_F_PARTS) && !(rc->curpart >= rc->last && (rc->flags & DBGRLR_F_NOLOG))) {
      dbgrlrNextPartition(ctx, rc);
      return;
    }
    if (rc->flags & DBGRLR_F_PARTS) {
      // The last partition is done and there is no log.xml.
      close_file(ctx, rc);
      rc->flags &= ~DBGRLR_F_PARTS;
      rc->curpart = rc->last + 1;
      rc->foff = rc->pos = 0;
      rc->buflen = 0;
    }
    if (!(rc->flags & DBGRLR_F_TAIL)) {
      rc->flags |= DBGRLR_F_EOD;
      kgesec0(ctx->gp, dbgc_fac(ctx), DBGRLR_ERR_EOD);
    }
    tail_wait(ctx, rc);
    waited = true;
  }
  uint64_t start = buf_start(rc);
  rc->bufidx ^= 1;
  if (keep || waited) {
    if (rc->pos != 0) {
      seek_to(ctx, rc, rc->foff);
    } else if (!waited) {
      // A message longer than a buffer: dropped.
      rc->foff = start + DBGRLR_BUF;
    }
    rc->pos = 0;
  } else {
    // Sequential: the file stands at the end of the buffer just consumed.
    rc->pos = rc->pos > rc->buflen ? rc->pos - rc->buflen : 0;
  }
  rc->buflen = read_buf(ctx, rc);
}

int dbgrlrInitReadCtx_Full(dbgc *ctx, alert_ctx *rc, const char *fname, uint32_t len) {
  kgsmp *gp = ctx->gp;
  // A context still reading lets go of its file first.
  if (rc->flags & DBGRLR_F_OPEN) (void)dbgrlrCloseReadCtx(ctx, rc);
  void *rh = rc->rh;
  uint64_t *ps = rc->psizes;
  uint32_t *pn = rc->pnums;
  char *ahead = rc->ahead;
  memset(rc, 0, sizeof *rc);
  rc->rh = rh;
  rc->psizes = ps;
  rc->pnums = pn;
  rc->ahead = ahead;
  rc->fd.sds.fd = -1;
  int err = dbgc_protect(ctx, [&] { init_body(ctx, rc, fname, len); });
  if (!err) return 1;
  int32_t top = newest(ctx);
  int32_t save_mark = kgetop(gp);
  (void)dbgc_protect(ctx, [&] { dbgrlrCloseReadCtx(ctx, rc); });
  kge::drop_to(ctx->gp, save_mark);
  if (top == DBGRF_ERR_EOF || top == 48118 || top == DBGRF_ERR_OPEN) {
    kgerec0(gp, dbgc_fac(ctx), DBGRLR_ERR_EOD);
    rc->flags = DBGRLR_F_INIT | DBGRLR_F_EOD;
  }
  return 0;
}

int dbgrlrReadAlertMsg(dbgc *ctx, alert_ctx *rc) {
  kgsmp *gp = ctx->gp;
  int err = dbgc_protect(ctx, [&] {
    if (!(rc->flags & DBGRLR_F_INIT)) kgesec1(gp, dbgc_fac(ctx), DBGRLR_ERR_STATE, KGE_STR("readCtx not initialized"));
    if (rc->flags & DBGRLR_F_EOD) kgesec0(gp, dbgc_fac(ctx), DBGRLR_ERR_EOD);
    ++rc->recno;
    for (;;) {
      if (rc->pos >= rc->buflen) dbgrlrReadNextBuf(ctx, rc, 0);
      const char *b = rc->buf[rc->bufidx];
      const char *end = b + rc->buflen;
      const char *s = find(b + rc->pos, end, "<msg");
      if (!s) {
        // Keep a tail that may begin a start tag.
        uint32_t keep_from = rc->buflen > 3 ? rc->buflen - 3 : 0;
        if (keep_from > rc->pos) rc->foff += keep_from - rc->pos, rc->pos = keep_from;
        dbgrlrReadNextBuf(ctx, rc, 1);
        continue;
      }
      rc->foff += uint32_t(s - (b + rc->pos));
      rc->pos = uint32_t(s - b);
      rc->flags &= ~DBGRLR_F_NEXTSTART;
      // One pass over the tags to the end tag. A start tag again before
      // it is a torn append: the later message is the whole one.
      const char *e = nullptr, *last = s;
      for (const char *t = s + 1; t < end;) {
        const char *lt = static_cast<const char *>(memchr(t, '<', size_t(end - t)));
        if (!lt) break;
        if (size_t(end - lt) >= 6 && memcmp(lt, "</msg>", 6) == 0) {
          e = lt;
          break;
        }
        if (size_t(end - lt) >= 4 && memcmp(lt, "<msg", 4) == 0) last = lt;
        t = lt + 1;
      }
      if (!e) {
        dbgrlrReadNextBuf(ctx, rc, 1);
        continue;
      }
      s = last;
      rc->foff += uint32_t(s - (b + rc->pos));
      rc->pos = uint32_t(s - b);
      uint32_t len = uint32_t(e - s) + 7;
      rc->lastlen = len;
      rc->pos += len;
      rc->foff += len;
      // The times now, the rest when the row is packed or its buffer
      // filled again: most rows go straight to the caller's values.
      rc->pending = 0;
      const char *cur = s;
      unpack(ctx, rc, &cur, e, 1, kTimeRows + 1, rc->curpart, rc->recno);
      rc->pend_s = cur;
      rc->pend_e = e;
      rc->pend_part = rc->curpart;
      rc->pend_rec = rc->recno;
      rc->pending = 1;
      return;
    }
  });
  if (!err) return 1;
  if (newest(ctx) == DBGRF_ERR_EOF) kgerec0(gp, dbgc_fac(ctx), DBGRLR_ERR_EOD);
  return 0;
}

void dbgrlrPackMsg(dbgc *ctx, alert_ctx *rc, void **vals, uint16_t **lens) {
  const FieldMap &fm = fields();
  // Waiting fields go from the message to the values; they stay waiting,
  // for the row, until the buffer is filled again.
  uint32_t upto = rc->pending ? kTimeRows + 1 : DBGRL_FLD_ROWS - 1;
  if (rc->pending) {
    // The message is read up to the last field asked for.
    uint32_t last = DBGRL_FLD_ROWS - 1;
    for (const dbgripfi *f; last > kTimeRows + 1 && (f = fm.fi[last - 1]) && !vals[f->fid] && !lens[f->fid];) --last;
    const char *cur = rc->pend_s;
    unpack(ctx, rc, &cur, rc->pend_e, kTimeRows + 1, last, rc->pend_part, rc->pend_rec, vals, lens);
  }
  for (uint32_t r = 1; r < upto; ++r) {
    const dbgripfi *fi = fm.fi[r];
    const uint8_t *src = rc->row + fi->foff;
    uint16_t id = fi->fid;
    auto *dst = static_cast<uint8_t *>(vals[id]);
    uint16_t n;
    switch (dbgrlFldDefTab[r].kind) {
      case DBGRL_K_TIME:
        n = get16(rc->row, fi->loff) ? uint16_t(sizeof(ldidate)) : 0;
        if (dst) memcpy(dst, src, sizeof(ldidate));
        break;
      case DBGRL_K_TEXT:
      case DBGRL_K_CTEXT:
        n = get16(rc->row, fi->loff);
        if (dst) memcpy(dst, src, size_t(n) + 1);
        break;
      case DBGRL_K_NUM:
      case DBGRL_K_INTERNAL:
        n = fi->vlen;
        if (dst) memcpy(dst, src, n);
        break;
      default:
        kgesin(ctx->gp, dbgc_fac(ctx), "dbgrlReadAlertMsg_1", 1, KGE_NUM(dbgrlFldDefTab[r].kind));
    }
    if (lens[id]) *lens[id] = n;
  }
  const dbgripfi &ff = filename_field();
  if (vals[ff.fid]) {
    memcpy(vals[ff.fid], rc->fname, rc->fnamelen);
    static_cast<char *>(vals[ff.fid])[rc->fnamelen] = '\0';
  }
  if (lens[ff.fid]) *lens[ff.fid] = rc->fnamelen;
}

void dbgrlrSeekPosition(dbgc *ctx, alert_ctx *rc, uint64_t offset) {
  close_file(ctx, rc);
  rc->flags &= ~(DBGRLR_F_EOD | DBGRLR_F_PARTS);
  uint64_t cum = 0;
  uint32_t i = 0;
  for (; i < rc->count; ++i) {
    if (cum + rc->psizes[i] > offset) break;
    cum += rc->psizes[i];
  }
  if (i < rc->count) {
    rc->index = i;
    rc->curpart = rc->pnums[i];
    dbgrlrOpenFile(ctx, rc, rc->curpart);
    rc->flags |= DBGRLR_F_PARTS;
  } else if (!(rc->flags & DBGRLR_F_NOLOG)) {
    dbgrlrOpenFile(ctx, rc, rc->last + 1);
  }
  rc->foff = offset - cum;
  rc->buflen = DBGRLR_BUF;
  rc->pos = DBGRLR_BUF;
  if (!(rc->flags & DBGRLR_F_OPEN)) {
    rc->buflen = rc->pos = rc->foff = 0;
    return;
  }
  dbgrlrReadNextBuf(ctx, rc, 1);
}

int dbgrlrUseKey(dbgc *ctx, alert_ctx *rc, int32_t keyid, void *rh, void **keyv) {
  kgsmp *gp = ctx->gp;
  int err = dbgc_protect(ctx, [&] {
    if (rh) rc->rh = rh;
    svc(ctx, rc, DBGRMQM_FS_FIRSTRECNO, rc->recno);
    uint32_t n = 0;
    uint64_t bytes = 0;
    bool atend = false;
    for (; n < 3; ++n) {
      int32_t mark = kgetop(gp);
      if (!dbgrlrReadAlertMsg(ctx, rc)) {
        if (newest(ctx) != DBGRLR_ERR_EOD) kgerse(gp);
        kge::drop_to(ctx->gp, mark);
        atend = true;
        break;
      }
      bytes += rc->lastlen;
    }
    // Start over.
    char fname[DBGRLR_FNAME];
    uint32_t flen = rc->fnamelen;
    memcpy(fname, rc->fname, flen);
    uint32_t tail = rc->flags & DBGRLR_F_TAIL;
    bool was_named = rc->named;
    dbgrlrCloseReadCtx(ctx, rc);
    if (!dbgrlrInitReadCtx_Full(ctx, rc, was_named ? fname : nullptr, was_named ? flen : 0)) kgerse(gp);
    rc->flags |= tail;
    uint64_t avg = n ? bytes / n : 0;
    uint64_t est = avg ? rc->total / avg : 0;
    if (keyid != DBGRLR_KEY_RECORD || atend) {
      svc(ctx, rc, DBGRMQM_FS_LASTRECNO, uint32_t(est > 0x7FFFFFFF ? 0x7FFFFFFF : est));
      if (atend) return;
    }
    if (keyid == DBGRLR_KEY_RECORD) {
      if (!keyv || !keyv[0]) kgesin(gp, dbgc_fac(ctx), "dbgrlrUseKey_1", 0);
      uint32_t v;
      memcpy(&v, keyv[0], 4);
      int64_t k = int64_t(0x7FFFFFFF) - int64_t(v);
      rc->flags &= ~DBGRLR_F_TAIL;
      // The estimate only says where to start: the messages from there to
      // the end are counted, going further back while they are fewer than
      // asked for, so that LAST_RECNO is the newest message's number and
      // "record_id >= LAST_RECNO - k" keeps exactly the last k + 1.
      uint64_t off = 0;
      if (k >= 0 && est > uint64_t(k)) {
        uint64_t back = uint64_t(k) * avg;
        off = rc->total > back ? rc->total - back : 0;
        off -= off % DBGRLR_BUF;
      }
      auto position = [&](uint64_t at) {
        if (at == 0) {
          dbgrlrCloseReadCtx(ctx, rc);
          if (!dbgrlrInitReadCtx_Full(ctx, rc, was_named ? fname : nullptr, was_named ? flen : 0)) kgerse(gp);
          return;
        }
        dbgrlrSeekPosition(ctx, rc, at);
        rc->flags |= DBGRLR_F_NEXTSTART;
      };
      uint64_t count = 0;
      for (;;) {
        position(off);
        count = 0;
        for (;;) {
          int32_t mark = kgetop(gp);
          if (!dbgrlrReadAlertMsg(ctx, rc)) {
            if (newest(ctx) != DBGRLR_ERR_EOD) kgerse(gp);
            kge::drop_to(ctx->gp, mark);
            break;
          }
          ++count;
        }
        if (off == 0 || k < 0 || count > uint64_t(k)) break;
        uint64_t back = (rc->total - off) * 2;
        off = rc->total > back ? rc->total - back : 0;
        off -= off % DBGRLR_BUF;
      }
      position(off);
      // From the start the numbers are the true ones; elsewhere the first
      // message read is numbered so that the newest gets the estimate.
      uint64_t last = off == 0 ? count : (est > count ? est : count);
      rc->recno = uint32_t(last - count);
      svc(ctx, rc, DBGRMQM_FS_LASTRECNO, uint32_t(last > 0x7FFFFFFF ? 0x7FFFFFFF : last));
      rc->flags |= tail;
    } else if (keyid == DBGRLR_KEY_TIME) {
      if (!keyv || !keyv[0]) kgesin(gp, dbgc_fac(ctx), "dbgrlrUseKey_2", 0);
      ldidate key;
      memcpy(&key, keyv[0], sizeof key);
      const dbgripfi *tf = fields().fi[1];
      uint64_t lo = 0, hi = rc->total;
      while (hi >= lo + DBGRLR_BUF) {
        uint64_t mid = (lo + hi) / 2;
        dbgrlrSeekPosition(ctx, rc, mid);
        rc->recno = uint32_t(mid / avg);
        int32_t mark = kgetop(gp);
        bool later;
        if (!dbgrlrReadAlertMsg(ctx, rc)) {
          if (newest(ctx) != DBGRLR_ERR_EOD) kgerse(gp);
          kge::drop_to(ctx->gp, mark);
          // No message starts after mid: the key is not later than it.
          later = false;
        } else if (!get16(rc->row, tf->loff)) {
          later = true;
        } else {
          ldidate t;
          memcpy(&t, rc->row + tf->foff, sizeof t);
          int32_t order = 0;
          if (LdiDateCompare(&key, &t, &order)) kgesin(gp, dbgc_fac(ctx), "dbgrlrUseKey_3", 0);
          later = order > 0;
        }
        if (later) lo = mid + 1;
        else hi = mid > 0 ? mid - 1 : 0;
        if (!later && mid == 0) break;
      }
      uint64_t off = lo - lo % DBGRLR_BUF;
      dbgrlrSeekPosition(ctx, rc, off);
      rc->recno = uint32_t(off / avg);
      rc->flags |= DBGRLR_F_NEXTSTART;
    }
  });
  if (!err) return 1;
  if (newest(ctx) == DBGRF_ERR_EOF) kgerec0(gp, dbgc_fac(ctx), DBGRLR_ERR_EOD);
  return 0;
}

int dbgrlrCloseReadCtx(dbgc *ctx, alert_ctx *rc) {
  int err = dbgc_protect(ctx, [&] { close_file(ctx, rc); });
  rc->flags = 0;
  free_parts(ctx, rc);
  free_ahead(ctx, rc);
  return err ? 0 : 1;
}

}  // extern "C"
