// Trace metadata (.trm) writer and reader.
#include "diag/trace/dbgtfm.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diag/core/dbgc.h"
#include "diag/trace/dbga.h"
#include "diag/trace/dbgtint.h"
#include "osd/sl.h"
#include "osd/skgpstr.h"

extern "C" {

const char dbgtfmMapToChar[65] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-+";

namespace {
struct InvTable {
  uint8_t v[256];
  constexpr InvTable() : v() {
    for (int i = 0; i < 256; i++) v[i] = 255;
    const char *m = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-+";
    for (int i = 0; i < 64; i++) v[uint8_t(m[i])] = uint8_t(i);
  }
};
constexpr InvTable kInv;
}  // namespace

const uint8_t dbgtfmMapFromChar[256] = {
#define R(i) kInv.v[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef R
};

const char *const dbgtfmStrTypeTxt[7] = {"file", "fct", "comp", "oper", "name", "attr", "???"};

const char *const dbgtfmErrorTxt[DBGTFM_NCODES] = {
    "INVALID, invalid error value",
    "SUCCESS, no error, success",
    "PARSEERROR, parse error",
    "TIMESTAMP, error interpreting timestamp",
    "PAYLOADLEN, error interpreting payload length",
    "PAYLOADOFF, error interpreting payload offset",
    "PREFIXLEN, error interpreting payload prefix length",
    "FCT, error interpreting function name",
    "FILE, error interpreting file name",
    "OPER, error interpreting operation name",
    "COMP, error interpreting component name",
    "NAME, error interpreting section/dump name",
    "GID, error interpreting group id",
    "FCTPREF, error interpreting fct prefix",
    "LINENUM, error interpreting line number",
    "FORWARD_VER, more recent metadata version incompatible",
    "EOA, end of attributes",
    "ATTRFLAGS, error reading attribute flags",
    "ATTRNAME, error reading attribute name",
    "ATTRLEN, error reading attribute length",
    "ATTROFFSET, error reading attribute offset",
    "FLAGS: error reading meta record flags",
    "VERSION: error reading meta file version",
    "BACKVERSION: error reading meta file back-version",
    "OSID: error reading process identifier",
    "SID: error reading system identifier",
    "VALIDFAIL: error validating record",
    "VALIDIMPOSSIBLE: cannot validate, missing validation data",
    "UNEXPECT_EOF: unexpected end-of-file",
    "EOB, premature end-of-buffer",
};

}  // extern "C"

namespace {

// ---------------------------------------------------------------------------
// Numbers.

uint32_t ndigits(uint64_t v) {
  uint32_t d = 0;
  while (v) {
    d++;
    v >>= 6;
  }
  return d;
}
uint32_t codeSmall(uint64_t v) {
  uint32_t d = ndigits(v);
  return d <= 1 ? 0 : d == 2 ? 1 : d == 3 ? 2 : 3;
}
uint32_t codeLarge(uint64_t v) {
  uint32_t d = ndigits(v);
  return d <= 2 ? 0 : d == 3 ? 1 : d == 4 ? 2 : 3;
}
uint32_t varBit(uint64_t v) { return ndigits(v) > 1 ? 1 : 0; }

// A bounded text being built; overflow marks it unusable.
struct Out {
  char *p;
  size_t cap;
  size_t n = 0;
  bool over = false;
  void ch(char c) {
    if (n < cap) p[n++] = c;
    else over = true;
  }
  void bytes(const char *s, size_t len) {
    for (size_t i = 0; i < len; i++) ch(s[i]);
  }
  void plain(uint64_t v) {
    while (v) {
      ch(dbgtfmMapToChar[v & 63]);
      v >>= 6;
    }
  }
  void fixed(uint64_t v, uint32_t k) {
    for (uint32_t i = 0; i < k; i++) {
      ch(dbgtfmMapToChar[v & 63]);
      v >>= 6;
    }
  }
  void term(uint64_t v) {
    plain(v);
    ch('|');
  }
  void sized(uint64_t v, uint32_t code, bool large) {
    if (code == 3) term(v);
    else fixed(v, code + (large ? 2 : 1));
  }
  void var(uint64_t v, uint32_t bit) {
    if (bit) term(v);
    else fixed(v, 1);
  }
  void fmt(const char *f, ...) __attribute__((format(printf, 2, 3))) {
    char tmp[512];
    va_list ap;
    va_start(ap, f);
    int k = std::vsnprintf(tmp, sizeof tmp, f, ap);
    va_end(ap);
    if (k < 0) return;
    if (size_t(k) >= sizeof tmp) {
      over = true;
      k = int(sizeof tmp - 1);
    }
    bytes(tmp, size_t(k));
  }
};

// Reading numbers: cur advances past what was read.
bool rdPlain(const char **cur, uint64_t *v) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(*cur);
  uint64_t x = 0;
  uint32_t i = 0;
  for (; dbgtfmMapFromChar[p[i]] != 255; i++) {
    uint64_t d = dbgtfmMapFromChar[p[i]];
    if (i > 10 || (i == 10 && d > 15)) return false;  // beyond 64 bits
    x |= d << (6 * i);
  }
  *cur += i;
  *v = x;
  return true;
}
bool rdFixed(const char **cur, uint32_t k, uint64_t *v) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(*cur);
  uint64_t x = 0;
  for (uint32_t i = 0; i < k; i++) {
    uint64_t d = dbgtfmMapFromChar[p[i]];
    if (d == 255) return false;
    x |= d << (6 * i);
  }
  *cur += k;
  *v = x;
  return true;
}
bool rdTerm(const char **cur, uint64_t *v) {
  const char *p = *cur;
  if (!rdPlain(&p, v) || *p != '|') return false;
  *cur = p + 1;
  return true;
}
bool rdSized(const char **cur, uint32_t code, bool large, uint64_t *v) {
  if (code == 3) return rdTerm(cur, v);
  return rdFixed(cur, code + (large ? 2 : 1), v);
}
bool rdVar(const char **cur, uint32_t bit, uint64_t *v) { return bit ? rdTerm(cur, v) : rdFixed(cur, 1, v); }

// ---------------------------------------------------------------------------
// Strings.

// Length a text-matched string is compared over: up to ':', 0x01, end of
// text or the given length, at most a literal's length.
size_t textLen(const char *s, size_t max) {
  size_t n = 0;
  while (n < max && n < DBGTFM_LIT_MAX && s[n] && s[n] != ':' && s[n] != '\x01') n++;
  return n;
}
size_t identLen(const char *s, size_t max) {
  size_t n = 0;
  while (n < max && n < DBGTFM_LIT_MAX && s[n]) n++;
  return n;
}

// A literal as the reader will see it: cut, and with the bytes that would
// end it early (its terminator, a newline) replaced, so that the line
// stays parseable.
size_t litCopy(char *dst, const char *s, size_t len, char term) {
  for (size_t i = 0; i < len; i++) {
    char c = s[i];
    dst[i] = (c == term || c == '\n') ? '?' : c;
  }
  dst[len] = 0;
  return len;
}

uint32_t compress(dbgtfmWState *ws, uint32_t type, const char *s, size_t len, bool byident) {
  uint8_t n = ws->next_dbgtfmWState[type];
  const char **slot = ws->cache_dbgtfmWState[type];
  uint16_t *slen = ws->clen_dbgtfmWState[type];
  uint32_t code = DBGTFM_CODE_NONE;
  if (s) {
    code = DBGTFM_CODE_LIT;
    for (uint32_t j = 0; j < DBGTFM_NSLOT; j++) {
      uint32_t k = (n + DBGTFM_NSLOT - 1 - j) % DBGTFM_NSLOT;
      const char *c = slot[k];
      if (!c) continue;
      bool hit = byident ? c == s : (slen[k] == len && std::memcmp(c, s, len) == 0);
      if (hit) {
        code = j;
        slot[k] = slot[n];
        slen[k] = slen[n];
        break;
      }
    }
  }
  slot[n] = s;
  slen[n] = uint16_t(len);
  ws->next_dbgtfmWState[type] = uint8_t((n + 1) % DBGTFM_NSLOT);
  return code;
}

void wstateClear(dbgtfmWState *ws) {
  uint32_t hdr = ws->hdrdone_dbgtfmWState;
  uint8_t busy = ws->busy_dbgtfmWState, regen = ws->regen_dbgtfmWState;
  std::memset(ws, 0, sizeof *ws);
  ws->hdrdone_dbgtfmWState = hdr;
  ws->busy_dbgtfmWState = busy;
  ws->regen_dbgtfmWState = regen;
}

int chanWrite(dbgc *ctx, dbgtfmChan *ch, const char *buf, size_t len) {
  return ch->write_dbgtfmChan ? ch->write_dbgtfmChan(ctx, ch->arg_dbgtfmChan, buf, len) : 0;
}

bool validating(dbgc *ctx) { return ctx && ctx->iparams && (ctx->iparams->options & DBGTFM_VALIDATE_OPT); }

int writeHeader(dbgc *ctx, dbgtfmChan *ch, bool clear) {
  dbgtfmWState *ws = ch->ws_dbgtfmChan;
  if (ws->busy_dbgtfmWState) {
    // The file layer writes the header of a file it created while an entry
    // of ours was on its way: the entry's state is not cleared under it,
    // the entry's own write settles it (see emitEntry).
    ws->regen_dbgtfmWState = 1;
  } else if (clear) {
    std::memset(ws, 0, sizeof *ws);
  }
  uint64_t ts = skgstmGetEpochTs();
  char proc[DBGTFM_LIT_MAX + 1];
  uint64_t hflags = 0;
  const char *src = ch->pidpart_dbgtfmChan;
  char idbuf[128];
  if (!src || !*src) {
    src = skgposidstr(idbuf, sizeof idbuf, 0);
    hflags |= 1;
  }
  size_t plen = identLen(src, DBGTFM_LIT_MAX);
  litCopy(proc, src, plen, '|');
  char sys[DBGTFM_LIT_MAX + 1];
  const char *sid = ch->sysid_dbgtfmChan ? ch->sysid_dbgtfmChan : "";
  size_t slen = identLen(sid, DBGTFM_LIT_MAX);
  litCopy(sys, sid, slen, '|');
  char buf[256];
  Out o{buf, sizeof buf};
  o.plain(hflags);
  o.bytes("@2|2|", 5);
  o.plain(ts);
  o.ch('"');
  o.bytes(proc, plen);
  o.ch('|');
  o.bytes(sys, slen);
  o.bytes("|\n", 2);
  if (!chanWrite(ctx, ch, buf, o.n)) return 0;
  ws->hdrdone_dbgtfmWState = 1;
  return 1;
}

// The header of a new file, written before its first entry. The file
// layer may write the header itself when this write creates the file; the
// state (with attribute names the formatter already cached for the entry)
// stays as it is either way.
int firstHeader(dbgc *ctx, dbgtfmChan *ch) {
  dbgtfmWState *ws = ch->ws_dbgtfmChan;
  ws->busy_dbgtfmWState = 1;
  int ok = writeHeader(ctx, ch, false);
  ws->busy_dbgtfmWState = 0;
  ws->regen_dbgtfmWState = 0;
  return ok;
}

// Writes a built entry: steps that drop, write and count.
int emitEntry(dbgc *ctx, dbgtfmChan *ch, const Out &o) {
  dbgtfmWState *ws = ch->ws_dbgtfmChan;
  if (o.n == 0) return 1;
  if (o.over || o.n > DBGTFM_ENTRY_MAX) {
    // The state has already advanced for an entry nobody will read: start
    // afresh so the next entry is a restart point.
    wstateClear(ws);
    return 1;
  }
  ws->regen_dbgtfmWState = 0;
  ws->busy_dbgtfmWState = 1;
  int ok = chanWrite(ctx, ch, o.p, o.n);
  ws->busy_dbgtfmWState = 0;
  if (!ok) {
    wstateClear(ws);
    return 0;
  }
  if (ws->regen_dbgtfmWState) {
    // The file was created anew under this entry, which was encoded for
    // the old one: start afresh with the next entry.
    ws->regen_dbgtfmWState = 0;
    wstateClear(ws);
    return 1;
  }
  ws->count_dbgtfmWState += uint32_t(o.n);
  if (ws->count_dbgtfmWState >= DBGTFM_RESTART_BYTES) wstateClear(ws);
  return 1;
}

}  // namespace

extern "C" {

void dbgtfmWStateReset(dbgtfmWState *ws) { wstateClear(ws); }

uint32_t dbgtfmCompressString(dbgtfmWState *ws, uint32_t type, const char *str, int byident) {
  if (type >= DBGTFM_NSTR) return DBGTFM_CODE_NONE;
  size_t len = str ? (byident ? identLen(str, SIZE_MAX) : textLen(str, SIZE_MAX)) : 0;
  return compress(ws, type, str, len, byident != 0);
}

int dbgtfmWriteFileMetadata(dbgc *ctx, dbgtfmChan *ch) { return writeHeader(ctx, ch, true); }

void dbgtfmPutAttrMetadata(dbgc *ctx, void *wstate, char **cur, uint32_t room, const char *name, uint32_t type,
                           uint32_t off, uint32_t len) {
  if (!name) return;
  auto *ws = static_cast<dbgtfmWState *>(wstate);
  if (type > 15) dbgt_ierr(ctx, "dbgtfmPutAttrMetadata:1", 1, type);
  if (room <= 73) return;
  size_t nlen = identLen(name, SIZE_MAX);
  uint32_t code = compress(ws, DBGTFM_STR_ATTR, name, nlen, true);
  uint32_t lbit = varBit(len), ocode = codeSmall(off);
  uint32_t w = type | code << 4 | lbit << 7 | ocode << 8;
  if (w > 0xfff) dbgt_ierr(ctx, "dbgtfmPutAttrMetadata:2", 1, w);
  Out o{*cur, room};
  o.fixed(w, 2);
  if (code == DBGTFM_CODE_LIT) {
    char lit[DBGTFM_LIT_MAX + 1];
    litCopy(lit, name, nlen, '`');
    o.bytes(lit, nlen);
    o.ch('`');
  }
  o.var(len, lbit);
  o.sized(off, ocode, false);
  // While validating, the entry's bracketed form follows it: the entry
  // writer keeps it apart for the validation text, where a reader puts
  // the form it rebuilds from the decoded entry.
  if (validating(ctx)) {
    char lit[DBGTFM_LIT_MAX + 1];
    litCopy(lit, name, nlen, '`');
    o.fmt("[%d,%d,%d,%s]", int(off), int(len), int(type), lit);
  }
  *cur += o.n;
}

size_t dbgtfmWriteMetaOld(dbgc *, const dbgtfmRCtx *rc, const dbgtfmWState *ws, const dbgtfmRec *rec, char *buf,
                          size_t room) {
  if (!room) return 0;
  Out o{buf, room - 1};
  uint32_t F = rc ? rc->lastF_dbgtfmRCtx : ws ? ws->lastF_dbgtfmWState : 0;
  uint32_t S = rc ? rc->lastS_dbgtfmRCtx : ws ? ws->lastS_dbgtfmWState : 0;
  uint8_t kind = rec->kind_dbgtfmRec;
  o.bytes("###", 3);
  bool grp = (kind & 0xb) != 0;
  o.ch((kind & 8) ? 'b' : (kind & 2) ? 'd' : (kind & 1) ? 's' : 'r');
  if (grp && (kind & 4)) o.ch('e');
  if (kind & 0x20) o.ch('b');
  o.fmt("[var=%u,fix=%u,%llu,%u,%u]", S, F, static_cast<unsigned long long>(rec->off_dbgtfmRec),
        rec->len_dbgtfmRec, rec->prefix_dbgtfmRec);
  if (rec->type_dbgtfmRec == 2 && (F & DBGTFM_F_ATTR)) {
    // The writer passes its bracketed forms as the attribute text; a
    // reader rebuilds them from the decoded attribute entries.
    Out a{o.p + o.n, o.cap - o.n};
    a.bytes("@@", 2);
    if (rc) {
      a.n += dbgtfmWriteMetaAttrOld(nullptr, const_cast<dbgtfmRCtx *>(rc), rec, a.p + a.n, a.cap - a.n + 1);
      if (a.n > a.cap) a.over = true;
    } else {
      a.bytes(rec->attr_dbgtfmRec, rec->attrlen_dbgtfmRec);
    }
    if (!a.over) o.n += a.n;
  }
  bool any = rec->file_dbgtfmRec || rec->ts_dbgtfmRec || rec->seq_dbgtfmRec || rec->name_dbgtfmRec ||
             rec->comp_dbgtfmRec || rec->oper_dbgtfmRec || rec->fct_dbgtfmRec;
  if (any) {
    o.bytes("$$", 2);
    if (rec->ts_dbgtfmRec)
      o.fmt((kind & 0x10) ? " ti=%llu" : " ti*=%llu", static_cast<unsigned long long>(rec->ts_dbgtfmRec));
    if (rec->seq_dbgtfmRec) o.fmt(" sq=%u", rec->seq_dbgtfmRec);
    if (rec->name_dbgtfmRec) o.fmt(" nm=\"%s\" id=%u", rec->name_dbgtfmRec, rec->gid_dbgtfmRec);
    if (rec->comp_dbgtfmRec) o.fmt(" co=\"%s\"", rec->comp_dbgtfmRec);
    if (rec->oper_dbgtfmRec) o.fmt(" op=\"%s\"", rec->oper_dbgtfmRec);
    if (rec->file_dbgtfmRec) o.fmt(" fi=\"%s\" li=%u", rec->file_dbgtfmRec, rec->line_dbgtfmRec);
    if (rec->fct_dbgtfmRec) o.fmt(" fct=%s", rec->fct_dbgtfmRec);
  }
  buf[o.n] = 0;
  return o.n;
}

int dbgtfmWriteMetadata(dbgc *ctx, dbgtfmChan *ch, uint8_t kind, uint64_t off, uint32_t len, uint32_t prefix,
                        const char *attr, uint32_t attrlen, uint64_t ts, uint32_t seq, const char *name,
                        uint32_t namelen, uint32_t gid, const char *comp, const char *oper, const char *file,
                        uint32_t filelen, uint32_t line, const char *fct) {
  if (attrlen > DBGTFM_ATTR_MAX) return 0;
  dbgtfmWState *ws = ch->ws_dbgtfmChan;
  // A new file gets its header, and then this entry as well.
  if (!ws->hdrdone_dbgtfmWState && !firstHeader(ctx, ch)) return 0;
  if (!attr) attrlen = 0;
  bool restart = ws->count_dbgtfmWState == 0;
  uint32_t gtype = (kind & 8) ? 3 : (kind & 2) ? 2 : (kind & 1) ? 1 : 0;
  uint32_t F = gtype;
  if (gtype && (kind & 4)) F |= DBGTFM_F_END;
  if (kind & 0x20) F |= DBGTFM_F_REPLAY;
  if (attrlen) F |= DBGTFM_F_ATTR;
  if (prefix) F |= DBGTFM_F_PREFIX;

  // Strings as the reader will see them.
  char lfct[DBGTFM_LIT_MAX + 1], lcomp[DBGTFM_LIT_MAX + 1], loper[DBGTFM_LIT_MAX + 1];
  char lfile[DBGTFM_LIT_MAX + 1], lname[DBGTFM_LIT_MAX + 1];
  size_t nfct = fct ? litCopy(lfct, fct, identLen(fct, SIZE_MAX), '*') : 0;
  size_t ncomp = comp ? litCopy(lcomp, comp, identLen(comp, SIZE_MAX), '*') : 0;
  size_t noper = oper ? litCopy(loper, oper, identLen(oper, SIZE_MAX), '*') : 0;
  size_t nfile = file ? litCopy(lfile, file, textLen(file, filelen), '*') : 0;
  size_t nname = 0;
  if (!gtype) name = nullptr;
  if (name) nname = litCopy(lname, name, textLen(name, namelen), '*');

  uint32_t cfile = compress(ws, DBGTFM_STR_FILE, file ? lfile : nullptr, nfile, false);
  uint32_t cfct = compress(ws, DBGTFM_STR_FCT, fct, nfct, true);
  uint32_t ccomp = compress(ws, DBGTFM_STR_COMP, comp, ncomp, true);
  uint32_t coper = compress(ws, DBGTFM_STR_OPER, oper, noper, true);
  uint32_t cname = DBGTFM_CODE_NONE;
  if (gtype) cname = compress(ws, DBGTFM_STR_NAME, name ? lname : nullptr, nname, false);
  // Text-matched strings are cached by content: the copies above live on
  // this stack, so the cache keeps the caller's pointers instead.
  if (file) ws->cache_dbgtfmWState[DBGTFM_STR_FILE][(ws->next_dbgtfmWState[DBGTFM_STR_FILE] + 5) % 6] = file;
  if (gtype && name)
    ws->cache_dbgtfmWState[DBGTFM_STR_NAME][(ws->next_dbgtfmWState[DBGTFM_STR_NAME] + 5) % 6] = name;

  uint64_t tsv = 0;
  bool tswrite = false, fresh = (kind & 0x10) != 0;
  if (ts) {
    if (ws->lastts_dbgtfmWState && ws->lastts_dbgtfmWState <= ts) {
      tsv = ts - ws->lastts_dbgtfmWState;
      F |= DBGTFM_F_TSDELTA;
      tswrite = tsv != 0 || fresh;
    } else {
      tsv = ts;
      tswrite = true;
    }
    ws->lastts_dbgtfmWState = ts;
    ws->fresh_dbgtfmWState = fresh;
  }
  uint64_t seqv = 0;
  if (seq) {
    if (ws->lastseq_dbgtfmWState && ws->lastseq_dbgtfmWState <= seq) {
      seqv = seq - ws->lastseq_dbgtfmWState;
      F |= DBGTFM_F_SEQDELTA;
    } else {
      seqv = seq;
    }
    ws->lastseq_dbgtfmWState = seq;
  }
  uint64_t linev = 0;
  if (file) {
    linev = line;
    if (line) {
      uint32_t last = ws->lastline_dbgtfmWState;
      if (last && (line >= last ? line - last : last - line) < 32) {
        linev = line >= last ? line - last : last - line + 32;
        F |= DBGTFM_F_LINEDELTA;
      }
      ws->lastline_dbgtfmWState = line;
    }
  }
  uint64_t gidv = 0;
  if (gtype) {
    if (ws->lastgid_dbgtfmWState <= gid) {
      gidv = gid - ws->lastgid_dbgtfmWState;
      F |= DBGTFM_F_GIDDELTA;
    } else {
      gidv = gid;
    }
    ws->lastgid_dbgtfmWState = gid;
  }
  uint64_t offv = off;
  if (off == ws->lastend_dbgtfmWState) {
    F |= DBGTFM_F_OFFSAME;
  } else if (off > ws->lastend_dbgtfmWState) {
    offv = off - ws->lastend_dbgtfmWState;
    F |= DBGTFM_F_OFFDELTA;
  }
  ws->lastend_dbgtfmWState = off + len;

  // Size word.
  uint64_t S = cfile | cfct << 3 | ccomp << 6 | coper << 9;
  uint32_t bit = 12;
  uint32_t gbit = 0, lcode = 0, ocode = 0, pbit = 0, ncode = codeSmall(len);
  if (gtype) {
    S |= uint64_t(cname) << bit;
    bit += 3;
    gbit = varBit(gidv);
    S |= uint64_t(gbit) << bit++;
  }
  if (file && !(F & DBGTFM_F_LINEDELTA)) {
    lcode = codeSmall(linev);
    S |= uint64_t(lcode) << bit;
    bit += 2;
  }
  if (!(F & DBGTFM_F_OFFSAME)) {
    ocode = (F & DBGTFM_F_OFFDELTA) ? codeSmall(offv) : codeLarge(offv);
    S |= uint64_t(ocode) << bit;
    bit += 2;
  }
  if (F & DBGTFM_F_PREFIX) {
    pbit = varBit(prefix);
    S |= uint64_t(pbit) << bit++;
  }
  S |= uint64_t(ncode) << bit;

  char buf[8192];
  Out o{buf, sizeof buf};
  if (restart) {
    o.plain(S << 12 | F);
    o.ch('%');
  } else if (F != ws->lastF_dbgtfmWState && S != ws->lastS_dbgtfmWState) {
    o.plain(S << 12 | F);
    o.ch('$');
  } else if (F != ws->lastF_dbgtfmWState) {
    o.plain(F);
    o.ch('{');
  } else if (S != ws->lastS_dbgtfmWState) {
    o.plain(S);
    o.ch('}');
  } else {
    o.ch('!');
  }
  ws->lastF_dbgtfmWState = F;
  ws->lastS_dbgtfmWState = uint32_t(S);

  // Attribute entries; in validation mode their bracketed forms are kept
  // apart for the validation text.
  bool valid = validating(ctx);
  char brackets[DBGTFM_ATTR_MAX + 1];
  size_t nbr = 0;
  if (attrlen) {
    bool in = false;
    for (uint32_t i = 0; i < attrlen; i++) {
      char c = attr[i];
      if (valid && !in && c == '[') in = true;
      if (in) {
        brackets[nbr++] = c;
        if (c == ']') in = false;
      } else {
        o.ch(c);
      }
    }
    o.ch(':');
  }
  if (cfct == DBGTFM_CODE_LIT) o.bytes(lfct, nfct), o.ch('*');
  if (ccomp == DBGTFM_CODE_LIT) o.bytes(lcomp, ncomp), o.ch('*');
  if (coper == DBGTFM_CODE_LIT) o.bytes(loper, noper), o.ch('*');
  if (cfile == DBGTFM_CODE_LIT) o.bytes(lfile, nfile), o.ch('*');
  if (gtype && cname == DBGTFM_CODE_LIT) o.bytes(lname, nname), o.ch('*');
  if (gtype) o.var(gidv, gbit);
  if (file) {
    if (F & DBGTFM_F_LINEDELTA) o.fixed(linev, 1);
    else o.sized(linev, lcode, false);
  }
  if (!(F & DBGTFM_F_OFFSAME)) o.sized(offv, ocode, !(F & DBGTFM_F_OFFDELTA));
  if (F & DBGTFM_F_PREFIX) o.var(prefix, pbit);
  o.sized(len, ncode, false);
  if (tswrite) {
    o.plain(tsv);
    o.ch(fresh ? '"' : '~');
  }
  if (seqv) {
    o.plain(seqv);
    o.ch(';');
  }
  if (valid) {
    dbgtfmRec r;
    std::memset(&r, 0, sizeof r);
    r.type_dbgtfmRec = 2;
    r.kind_dbgtfmRec = uint8_t((kind & 0x3f) & (gtype ? 0xff : ~0xfu));
    r.off_dbgtfmRec = off;
    r.len_dbgtfmRec = len;
    r.prefix_dbgtfmRec = prefix;
    r.attr_dbgtfmRec = brackets;
    r.attrlen_dbgtfmRec = uint32_t(nbr);
    r.ts_dbgtfmRec = ts;
    r.seq_dbgtfmRec = seq;
    r.name_dbgtfmRec = name ? lname : nullptr;
    r.gid_dbgtfmRec = gtype ? gid : 0;
    r.comp_dbgtfmRec = comp ? lcomp : nullptr;
    r.oper_dbgtfmRec = oper ? loper : nullptr;
    r.file_dbgtfmRec = file ? lfile : nullptr;
    r.line_dbgtfmRec = file ? line : 0;
    r.fct_dbgtfmRec = fct ? lfct : nullptr;
    char vt[2048];
    size_t vn = dbgtfmWriteMetaOld(ctx, nullptr, ws, &r, vt, sizeof vt);
    o.bytes(vt, vn);
  }
  o.ch('\n');
  return emitEntry(ctx, ch, o);
}

int dbgtfmWriteTsMetadata(dbgc *ctx, dbgtfmChan *ch, uint64_t off, uint32_t len, uint64_t ts, int fresh) {
  dbgtfmWState *ws = ch->ws_dbgtfmChan;
  if (!ws->hdrdone_dbgtfmWState && !firstHeader(ctx, ch)) return 0;
  bool restart = ws->count_dbgtfmWState == 0;
  uint32_t T = 0;
  uint64_t tsv = ts;
  if (ws->lastts_dbgtfmWState && ws->lastts_dbgtfmWState <= ts) {
    tsv = ts - ws->lastts_dbgtfmWState;
    T |= 1;
  }
  uint64_t offv = off;
  if (ws->lastend_dbgtfmWState <= off) {
    offv = off - ws->lastend_dbgtfmWState;
    T |= 2;
  }
  ws->lastts_dbgtfmWState = ts;
  ws->fresh_dbgtfmWState = fresh ? 1 : 0;
  ws->lastend_dbgtfmWState = off + len;
  uint32_t ocode = (T & 2) ? codeSmall(offv) : codeLarge(offv);
  uint32_t ncode = codeSmall(len);
  T |= ocode << 2 | ncode << 4;
  char buf[1024];
  Out o{buf, sizeof buf};
  o.plain(T);
  o.ch(restart ? '/' : '?');
  o.plain(tsv);
  o.ch(fresh ? '"' : '~');
  o.sized(offv, ocode, !(T & 2));
  o.sized(len, ncode, false);
  if (validating(ctx)) {
    dbgtfmRec r;
    std::memset(&r, 0, sizeof r);
    r.type_dbgtfmRec = 3;
    r.kind_dbgtfmRec = fresh ? 0x10 : 0;
    r.off_dbgtfmRec = off;
    r.len_dbgtfmRec = len;
    r.ts_dbgtfmRec = ts;
    char vt[512];
    size_t vn = dbgtfmWriteMetaOld(ctx, nullptr, ws, &r, vt, sizeof vt);
    o.bytes(vt, vn);
  }
  o.ch('\n');
  return emitEntry(ctx, ch, o);
}

// ---------------------------------------------------------------------------
// Reader.

void dbgtfmRestartPoint(dbgtfmRCtx *rc) {
  uint64_t hf = rc->hflags_dbgtfmRCtx;
  uint32_t ver = rc->version_dbgtfmRCtx;
  std::memset(rc, 0, sizeof *rc);
  rc->hflags_dbgtfmRCtx = hf;
  rc->version_dbgtfmRCtx = ver;
}

uint32_t dbgtfmInitReadCtx(void *, dbgtfmRCtx *rc, const char **cur, uint32_t *version, uint64_t *ts,
                           const char **proc, uint32_t *proclen, const char **sys, uint32_t *syslen) {
  std::memset(rc, 0, sizeof *rc);
  const char *p = *cur;
  uint64_t hf, ver, back, t;
  if (!rdPlain(&p, &hf) || *p != '@') return DBGTFM_FLAGS;
  p++;
  if (!rdPlain(&p, &ver) || ver < 2 || *p != '|') return DBGTFM_VERSION;
  p++;
  if (!rdPlain(&p, &back) || *p != '|' || back < 2) return DBGTFM_BACKVERSION;
  p++;
  if (ver > 2 && back > 2) return DBGTFM_FORWARD_VER;
  if (!rdPlain(&p, &t) || *p != '"') return DBGTFM_TIMESTAMP;
  p++;
  const char *ps = p;
  while (*p && *p != '|' && *p != '\n') p++;
  if (*p != '|') return DBGTFM_OSID;
  const char *pe = p++;
  const char *ss = p;
  while (*p && *p != '|' && *p != '\n') p++;
  if (*p != '|') return DBGTFM_SID;
  const char *se = p++;
  while (*p && *p != '\n') p++;
  if (!*p) return DBGTFM_EOB;
  p++;
  rc->hflags_dbgtfmRCtx = hf;
  rc->version_dbgtfmRCtx = uint32_t(ver);
  if (version) *version = uint32_t(ver);
  if (ts) *ts = t;
  if (proc) *proc = ps;
  if (proclen) *proclen = uint32_t(pe - ps);
  if (sys) *sys = ss;
  if (syslen) *syslen = uint32_t(se - ss);
  *cur = p;
  return DBGTFM_SUCCESS;
}

void dbgtfmUncompressString(dbgc *ctx, dbgtfmRCtx *, dbgtfmRCache *c, const char **cur, uint32_t type,
                            uint32_t code, char term, const char **out, uint32_t *result, uint32_t errcode) {
  *out = nullptr;
  *result = DBGTFM_SUCCESS;
  if (code == DBGTFM_CODE_NONE) return;
  if (code < DBGTFM_NSLOT) {
    uint8_t n = c->next_dbgtfmRCache[type];
    *out = c->slot_dbgtfmRCache[type][(n + DBGTFM_NSLOT - 1 - code) % DBGTFM_NSLOT];
    // A code that names an empty slot cannot come from the writer.
    if (!*out) *result = errcode;
    return;
  }
  const char *p = *cur;
  size_t n = 0;
  while (n <= DBGTFM_LIT_MAX && p[n] && p[n] != '\n' && p[n] != term) n++;
  if (p[n] != term || n > DBGTFM_LIT_MAX) {
    *result = errcode;
    return;
  }
  int b = -1;
  for (int k = 0; k < 7; k++) {
    int i = (c->lastfreed_dbgtfmRCache[type] + k) % 7;
    if (!c->used_dbgtfmRCache[type][i]) {
      b = i;
      break;
    }
  }
  if (b < 0) dbgt_ierr(ctx, "dbgtfmUncompressString:1", 1, type);
  c->used_dbgtfmRCache[type][b] = 1;
  char *dst = c->buf_dbgtfmRCache[type][b];
  std::memcpy(dst, p, n);
  dst[n] = 0;
  *out = dst;
  *cur = p + n + 1;
}

namespace {
void releaseStr(dbgtfmRCache *c, uint32_t type, const char *s) {
  if (!s) return;
  for (int i = 0; i < 7; i++)
    if (s == c->buf_dbgtfmRCache[type][i]) {
      c->used_dbgtfmRCache[type][i] = 0;
      c->lastfreed_dbgtfmRCache[type] = uint8_t(i);
      return;
    }
}
// A literal that was read but whose entry failed: give its buffer back.
void dropLiteral(dbgtfmRCache *c, uint32_t type, uint32_t code, const char *s) {
  if (code == DBGTFM_CODE_LIT) releaseStr(c, type, s);
}
}  // namespace

void dbgtfmStoreString(dbgc *, dbgtfmRCtx *, dbgtfmRCache *c, const char *str, uint32_t type, uint32_t code) {
  uint8_t n = c->next_dbgtfmRCache[type];
  const char **slot = c->slot_dbgtfmRCache[type];
  if (code < DBGTFM_NSLOT) {
    uint32_t k = (n + DBGTFM_NSLOT - 1 - code) % DBGTFM_NSLOT;
    slot[k] = slot[n];
  } else if (slot[n]) {
    releaseStr(c, type, slot[n]);
  }
  slot[n] = code == DBGTFM_CODE_NONE ? nullptr : str;
  c->next_dbgtfmRCache[type] = uint8_t((n + 1) % DBGTFM_NSLOT);
}

}  // extern "C"

namespace {

// Copies a reader cache: its slots point into its own literal buffers.
void copyCache(dbgtfmRCache *dst, const dbgtfmRCache *src) {
  std::memcpy(dst, src, sizeof *dst);
  const char *lo = &src->buf_dbgtfmRCache[0][0][0];
  const char *hi = lo + sizeof src->buf_dbgtfmRCache;
  char *base = &dst->buf_dbgtfmRCache[0][0][0];
  for (auto &row : dst->slot_dbgtfmRCache)
    for (const char *&s : row)
      if (s && s >= lo && s < hi) s = base + (s - lo);
}

// The one decoder of an attribute entry, against the cache c (which it
// moves on as the writer's moved).
uint32_t decodeAttr(dbgc *ctx, dbgtfmRCtx *rc, dbgtfmRCache *c, const char **cur, const char **name,
                    uint32_t *type, uint32_t *off, uint32_t *len) {
  const char *p = *cur;
  if (*p == ':') return DBGTFM_EOA;
  uint64_t w, l, o;
  if (!rdFixed(&p, 2, &w)) return *p ? DBGTFM_ATTRFLAGS : DBGTFM_EOB;
  uint32_t code = uint32_t(w >> 4) & 7;
  if (code == DBGTFM_CODE_NONE) return DBGTFM_ATTRFLAGS;
  const char *nm = nullptr;
  uint32_t res;
  dbgtfmUncompressString(ctx, rc, c, &p, DBGTFM_STR_ATTR, code, '`', &nm, &res, DBGTFM_ATTRNAME);
  if (res != DBGTFM_SUCCESS) return res;
  if (!rdVar(&p, uint32_t(w >> 7) & 1, &l) || l > UINT32_MAX) {
    dropLiteral(c, DBGTFM_STR_ATTR, code, nm);
    return DBGTFM_ATTRLEN;
  }
  if (!rdSized(&p, uint32_t(w >> 8) & 3, false, &o) || o > UINT32_MAX) {
    dropLiteral(c, DBGTFM_STR_ATTR, code, nm);
    return DBGTFM_ATTROFFSET;
  }
  dbgtfmStoreString(ctx, rc, c, nm, DBGTFM_STR_ATTR, code);
  if (name) *name = nm;
  if (type) *type = uint32_t(w & 15);
  if (off) *off = uint32_t(o);
  if (len) *len = uint32_t(l);
  *cur = p;
  return DBGTFM_SUCCESS;
}

}  // namespace

extern "C" {

uint32_t dbgtfmGetAttrMetadata(dbgc *ctx, dbgtfmRCtx *rc, const char **cur, const char **name, uint32_t *type,
                               uint32_t *off, uint32_t *len) {
  // The entry read decoded its attribute text already: a parse of that
  // text replays it from the cache as it stood before, on a copy.
  const char *at = *cur;
  if (rc->attrbeg_dbgtfmRCtx && at >= rc->attrbeg_dbgtfmRCtx && at <= rc->attrend_dbgtfmRCtx) {
    dbgtfmRCache *w = &rc->attrwork_dbgtfmRCtx;
    if (rc->attrwpos_dbgtfmRCtx != at) {
      copyCache(w, &rc->attrsnap_dbgtfmRCtx);
      const char *q = rc->attrbeg_dbgtfmRCtx;
      while (q < at) {
        uint32_t r = decodeAttr(ctx, rc, w, &q, nullptr, nullptr, nullptr, nullptr);
        if (r != DBGTFM_SUCCESS) return r;
      }
      if (q != at) return DBGTFM_ATTRFLAGS;   // not at the start of an entry
    }
    uint32_t r = decodeAttr(ctx, rc, w, cur, name, type, off, len);
    rc->attrwpos_dbgtfmRCtx = r == DBGTFM_SUCCESS ? *cur : nullptr;
    return r;
  }
  return decodeAttr(ctx, rc, &rc->cache_dbgtfmRCtx, cur, name, type, off, len);
}

}  // extern "C"

extern "C" {

size_t dbgtfmWriteMetaAttrOld(dbgc *, dbgtfmRCtx *rc, const dbgtfmRec *, char *buf, size_t room) {
  if (!room) return 0;
  Out o{buf, room - 1};
  for (uint32_t i = 0; rc && i < rc->nattr_dbgtfmRCtx; i++) {
    const dbgtfmRAttr &a = rc->attr_dbgtfmRCtx[i];
    o.fmt("[%d,%d,%d,%s]", int(a.off_dbgtfmRAttr), int(a.len_dbgtfmRAttr), int(a.type_dbgtfmRAttr),
          a.name_dbgtfmRAttr);
  }
  buf[o.n] = 0;
  return o.n;
}

uint32_t dbgtfmReadNextRegRecord(dbgc *ctx, dbgtfmRCtx *rc, char type, uint64_t digits, const char **cur,
                                 dbgtfmRec *rec) {
  uint32_t F, S;
  switch (type) {
    case '!': F = rc->lastF_dbgtfmRCtx, S = rc->lastS_dbgtfmRCtx; break;
    case '}': F = rc->lastF_dbgtfmRCtx, S = uint32_t(digits); break;
    case '{': F = uint32_t(digits & 0xfff), S = rc->lastS_dbgtfmRCtx; break;
    default: F = uint32_t(digits & 0xfff), S = uint32_t(digits >> 12); break;
  }
  if ((type == '}' && (digits >> 32)) || ((type == '$' || type == '%') && (digits >> 12 >> 32)))
    return DBGTFM_PARSEERROR;
  const char *p = *cur;
  dbgtfmRCache *c = &rc->cache_dbgtfmRCtx;
  uint32_t gtype = F & 3;
  static const uint8_t gkind[4] = {0, 1, 2, 8};
  uint8_t kind = gkind[gtype];
  if (gtype && (F & DBGTFM_F_END)) kind |= 4;
  if (F & DBGTFM_F_REPLAY) kind |= 0x20;

  // Attribute entries, decoded now so that the attribute cache keeps step
  // with the writer's.
  rc->nattr_dbgtfmRCtx = 0;
  rc->attrbeg_dbgtfmRCtx = rc->attrend_dbgtfmRCtx = rc->attrwpos_dbgtfmRCtx = nullptr;
  const char *attr = nullptr;
  uint32_t attrlen = 0;
  if (F & DBGTFM_F_ATTR) {
    attr = p;
    copyCache(&rc->attrsnap_dbgtfmRCtx, c);
    for (;;) {
      const char *nm;
      uint32_t at, ao, al;
      uint32_t r = decodeAttr(ctx, rc, c, &p, &nm, &at, &ao, &al);
      if (r == DBGTFM_EOA) break;
      if (r != DBGTFM_SUCCESS) {
        // A line that ends inside the attribute text is a damaged entry.
        const char *q = p;
        while (*q && *q != '\n' && *q != ':') q++;
        return *q == 0 ? DBGTFM_EOB : *q == '\n' ? DBGTFM_PARSEERROR : r;
      }
      if (rc->nattr_dbgtfmRCtx < DBGTFM_RATTR_MAX) {
        dbgtfmRAttr &a = rc->attr_dbgtfmRCtx[rc->nattr_dbgtfmRCtx++];
        a.type_dbgtfmRAttr = at, a.off_dbgtfmRAttr = ao, a.len_dbgtfmRAttr = al;
        std::snprintf(a.name_dbgtfmRAttr, sizeof a.name_dbgtfmRAttr, "%s", nm ? nm : "");
      }
    }
    attrlen = uint32_t(p - attr);
    rc->attrbeg_dbgtfmRCtx = attr;
    rc->attrend_dbgtfmRCtx = p;
    p++;
  }

  uint32_t cfile = S & 7, cfct = S >> 3 & 7, ccomp = S >> 6 & 7, coper = S >> 9 & 7;
  uint32_t bit = 12, cname = DBGTFM_CODE_NONE, gbit = 0;
  if (gtype) {
    cname = S >> bit & 7;
    bit += 3;
    gbit = S >> bit++ & 1;
  }
  const char *sfct = nullptr, *scomp = nullptr, *soper = nullptr, *sfile = nullptr, *sname = nullptr;
  uint32_t res = DBGTFM_SUCCESS;
  auto fail = [&](uint32_t code) -> uint32_t {
    dropLiteral(c, DBGTFM_STR_FCT, cfct, sfct);
    dropLiteral(c, DBGTFM_STR_COMP, ccomp, scomp);
    dropLiteral(c, DBGTFM_STR_OPER, coper, soper);
    dropLiteral(c, DBGTFM_STR_FILE, cfile, sfile);
    dropLiteral(c, DBGTFM_STR_NAME, cname, sname);
    const char *q = p;
    while (*q && *q != '\n') q++;
    return *q == 0 ? DBGTFM_EOB : code;
  };
  dbgtfmUncompressString(ctx, rc, c, &p, DBGTFM_STR_FCT, cfct, '*', &sfct, &res, DBGTFM_FCT);
  if (res != DBGTFM_SUCCESS) return fail(res);
  dbgtfmUncompressString(ctx, rc, c, &p, DBGTFM_STR_COMP, ccomp, '*', &scomp, &res, DBGTFM_COMP);
  if (res != DBGTFM_SUCCESS) return fail(res);
  dbgtfmUncompressString(ctx, rc, c, &p, DBGTFM_STR_OPER, coper, '*', &soper, &res, DBGTFM_OPER);
  if (res != DBGTFM_SUCCESS) return fail(res);
  dbgtfmUncompressString(ctx, rc, c, &p, DBGTFM_STR_FILE, cfile, '*', &sfile, &res, DBGTFM_FILE);
  if (res != DBGTFM_SUCCESS) return fail(res);
  if (gtype) {
    dbgtfmUncompressString(ctx, rc, c, &p, DBGTFM_STR_NAME, cname, '*', &sname, &res, DBGTFM_NAME);
    if (res != DBGTFM_SUCCESS) return fail(res);
  }
  uint64_t gid = 0, line = 0, off = 0, prefix = 0, len = 0;
  if (gtype) {
    if (!rdVar(&p, gbit, &gid) || gid > UINT32_MAX) return fail(DBGTFM_GID);
    if (F & DBGTFM_F_GIDDELTA) gid += rc->lastgid_dbgtfmRCtx;
  }
  if (sfile || cfile != DBGTFM_CODE_NONE) {
    if (F & DBGTFM_F_LINEDELTA) {
      if (!rdFixed(&p, 1, &line)) return fail(DBGTFM_LINENUM);
      line = (line & 32) ? rc->lastline_dbgtfmRCtx - (line - 32) : rc->lastline_dbgtfmRCtx + line;
    } else {
      if (!rdSized(&p, S >> bit & 3, false, &line)) return fail(DBGTFM_LINENUM);
      bit += 2;
    }
    if (line > UINT32_MAX) return fail(DBGTFM_LINENUM);
  }
  if (F & DBGTFM_F_OFFSAME) {
    off = rc->lastend_dbgtfmRCtx;
  } else {
    if (!rdSized(&p, S >> bit & 3, !(F & DBGTFM_F_OFFDELTA), &off)) return fail(DBGTFM_PAYLOADOFF);
    bit += 2;
    if (F & DBGTFM_F_OFFDELTA) off += rc->lastend_dbgtfmRCtx;
  }
  if (F & DBGTFM_F_PREFIX) {
    if (!rdVar(&p, S >> bit & 1, &prefix) || prefix > UINT32_MAX) return fail(DBGTFM_PREFIXLEN);
    bit++;
  }
  if (!rdSized(&p, S >> bit & 3, false, &len) || len > UINT32_MAX) return fail(DBGTFM_PAYLOADLEN);
  uint64_t ts = 0, seq = 0;
  bool haveTs = false, haveSeq = false;
  for (int i = 0; i < 2; i++) {
    const char *q = p;
    uint64_t v;
    if (!rdPlain(&q, &v)) return fail(DBGTFM_PARSEERROR);
    if (*q == '"' || *q == '~') {
      if (haveTs) return fail(DBGTFM_TIMESTAMP);
      haveTs = true;
      ts = (F & DBGTFM_F_TSDELTA) ? rc->lastts_dbgtfmRCtx + v : v;
      if (*q == '"') kind |= 0x10;
    } else if (*q == ';') {
      if (haveSeq) return fail(DBGTFM_PARSEERROR);
      haveSeq = true;
      seq = (F & DBGTFM_F_SEQDELTA) ? rc->lastseq_dbgtfmRCtx + v : v;
    } else {
      break;
    }
    p = q + 1;
  }
  if (!haveTs && (F & DBGTFM_F_TSDELTA)) ts = rc->lastts_dbgtfmRCtx;
  if (!haveSeq && (F & DBGTFM_F_SEQDELTA)) seq = rc->lastseq_dbgtfmRCtx;
  if (seq > UINT32_MAX) return fail(DBGTFM_PARSEERROR);
  const char *vs = p;
  while (*p && *p != '\n') p++;
  if (!*p) return fail(DBGTFM_EOB);

  // The entry is whole: take its values.
  if (ts) {
    rc->lastts_dbgtfmRCtx = ts;
    rc->fresh_dbgtfmRCtx = (kind & 0x10) ? 1 : 0;
  }
  if (seq) rc->lastseq_dbgtfmRCtx = uint32_t(seq);
  rc->lastend_dbgtfmRCtx = off + len;
  if (gtype) rc->lastgid_dbgtfmRCtx = uint32_t(gid);
  if (line) rc->lastline_dbgtfmRCtx = uint32_t(line);
  rc->lastF_dbgtfmRCtx = F;
  rc->lastS_dbgtfmRCtx = S;
  dbgtfmStoreString(ctx, rc, c, sfile, DBGTFM_STR_FILE, cfile);
  dbgtfmStoreString(ctx, rc, c, sfct, DBGTFM_STR_FCT, cfct);
  dbgtfmStoreString(ctx, rc, c, scomp, DBGTFM_STR_COMP, ccomp);
  dbgtfmStoreString(ctx, rc, c, soper, DBGTFM_STR_OPER, coper);
  if (gtype) dbgtfmStoreString(ctx, rc, c, sname, DBGTFM_STR_NAME, cname);

  uint32_t keepflags = rec->flags_dbgtfmRec;
  std::memset(rec, 0, sizeof *rec);
  rec->flags_dbgtfmRec = keepflags;
  rec->type_dbgtfmRec = 2;
  rec->kind_dbgtfmRec = kind;
  rec->off_dbgtfmRec = off;
  rec->len_dbgtfmRec = uint32_t(len);
  rec->prefix_dbgtfmRec = uint32_t(prefix);
  rec->attr_dbgtfmRec = attr;
  rec->attrlen_dbgtfmRec = attrlen;
  rec->ts_dbgtfmRec = ts;
  rec->seq_dbgtfmRec = uint32_t(seq);
  rec->name_dbgtfmRec = sname;
  rec->gid_dbgtfmRec = uint32_t(gid);
  rec->comp_dbgtfmRec = scomp;
  rec->oper_dbgtfmRec = soper;
  rec->file_dbgtfmRec = sfile;
  rec->line_dbgtfmRec = uint32_t(line);
  rec->fct_dbgtfmRec = sfct;
  rec->valid_dbgtfmRec = vs;
  rec->validlen_dbgtfmRec = uint32_t(p - vs);
  *cur = p + 1;
  return DBGTFM_SUCCESS;
}

uint32_t dbgtfmReadNextTsRecord(dbgc *, dbgtfmRCtx *rc, char, uint64_t digits, const char **cur, dbgtfmRec *rec) {
  const char *p = *cur;
  auto fail = [&](uint32_t code) -> uint32_t {
    const char *q = p;
    while (*q && *q != '\n') q++;
    return *q == 0 ? DBGTFM_EOB : code;
  };
  if (digits > 63) return fail(DBGTFM_PARSEERROR);
  uint32_t T = uint32_t(digits);
  uint64_t ts, off, len;
  if (!rdPlain(&p, &ts) || (*p != '"' && *p != '~')) return fail(DBGTFM_TIMESTAMP);
  bool fresh = *p++ == '"';
  if (T & 1) ts += rc->lastts_dbgtfmRCtx;
  if (!rdSized(&p, T >> 2 & 3, !(T & 2), &off)) return fail(DBGTFM_PAYLOADOFF);
  if (T & 2) off += rc->lastend_dbgtfmRCtx;
  if (!rdSized(&p, T >> 4 & 3, false, &len) || len > UINT32_MAX) return fail(DBGTFM_PAYLOADLEN);
  const char *vs = p;
  while (*p && *p != '\n') p++;
  if (!*p) return DBGTFM_EOB;
  rc->lastts_dbgtfmRCtx = ts;
  rc->fresh_dbgtfmRCtx = fresh ? 1 : 0;
  rc->lastend_dbgtfmRCtx = off + len;
  rec->type_dbgtfmRec = 3;
  rec->kind_dbgtfmRec = fresh ? 0x10 : 0;
  rec->off_dbgtfmRec = off;
  rec->len_dbgtfmRec = uint32_t(len);
  rec->ts_dbgtfmRec = ts;
  rec->valid_dbgtfmRec = vs;
  rec->validlen_dbgtfmRec = uint32_t(p - vs);
  *cur = p + 1;
  return DBGTFM_SUCCESS;
}

namespace {
uint32_t readNext(dbgc *ctx, dbgtfmRCtx *rc, const char **cur, dbgtfmRec *rec) {
  const char *p = *cur;
  uint64_t digits;
  if (!rdPlain(&p, &digits)) {
    // Too many digits for a number: not an entry this reader knows.
    while (dbgtfmMapFromChar[uint8_t(*p)] != 255) p++;
    digits = 0;
    if (!*p) return DBGTFM_EOB;
    while (*p && *p != '\n') p++;
    if (!*p) return DBGTFM_EOB;
    *cur = p + 1;
    return DBGTFM_PARSEERROR;
  }
  char type = *p;
  uint32_t r;
  switch (type) {
    case 0:
      return DBGTFM_EOB;
    case '!': case '$': case '%': case '{': case '}':
      rec->flags_dbgtfmRec = 0;
      if (type == '%') {
        dbgtfmRestartPoint(rc);
        rec->flags_dbgtfmRec = DBGTFM_REC_RESTART;
      }
      p++;
      r = dbgtfmReadNextRegRecord(ctx, rc, type, digits, &p, rec);
      break;
    case '/': case '?':
      std::memset(rec, 0, sizeof *rec);
      if (type == '/') {
        dbgtfmRestartPoint(rc);
        rec->flags_dbgtfmRec = DBGTFM_REC_RESTART;
      }
      p++;
      r = dbgtfmReadNextTsRecord(ctx, rc, type, digits, &p, rec);
      break;
    case '@':
      std::memset(rec, 0, sizeof *rec);
      rec->type_dbgtfmRec = 1;
      while (*p && *p != '\n') p++;
      if (!*p) return DBGTFM_EOB;
      *cur = p + 1;
      return DBGTFM_SUCCESS;
    default:
      rec->type_dbgtfmRec = 0;
      while (*p && *p != '\n') p++;
      if (!*p) return DBGTFM_EOB;
      *cur = p + 1;
      return DBGTFM_SUCCESS;
  }
  if (r == DBGTFM_SUCCESS) *cur = p;
  return r;
}
}  // namespace

// The reader's trace: a section per entry at level 2, closed with what was
// read or the error; nothing unless the "trace" event asks for it.
uint32_t dbgtfmReadNextRecord(dbgc *ctx, dbgtfmRCtx *rc, const char **cur, dbgtfmRec *rec) {
  uint64_t ctl = ctx ? dbgtPointCtl(ctx, DBGTFM_COMP_VWK, 2, 0x400, 0) : 0;
  if (!ctl) return readNext(ctx, rc, cur, rec);
  uint32_t lo = uint32_t(ctl), hi = uint32_t(ctl >> 32);
  const char *func = "dbgtfmReadNextRecord";
  const char *p = *cur;
  while (dbgtfmMapFromChar[uint8_t(*p)] != 255) p++;
  dbgtGrp h;
  std::memset(&h, 0, sizeof h);
  switch (*p) {
    case '!': case '$': case '%': case '{': case '}':
      dbgtGrpB_int(&h, DBGT_GRP_SECT, ctx, DBGTFM_COMP_VWK, 0, lo, hi, func, nullptr,
                   DBGT_GTEXT("meta", "RECORD: readCtx=%p recType=%u metaFlags=%u metaBuff=%p\n"), 4, DBGA_PTR, rc,
                   DBGA_UB4, 2u, DBGA_UB4, uint32_t(rec->flags_dbgtfmRec), DBGA_PTR, *cur);
      break;
    case '/': case '?':
      dbgtGrpB_int(&h, DBGT_GRP_SECT, ctx, DBGTFM_COMP_VWK, 0, lo, hi, func, nullptr,
                   DBGT_GTEXT("meta", "TIMESTAMP: readCtx=%p recType=%u metaFlags=%u metaBuff=%p\n"), 4, DBGA_PTR,
                   rc, DBGA_UB4, 3u, DBGA_UB4, uint32_t(rec->flags_dbgtfmRec), DBGA_PTR, *cur);
      break;
    case '@':
      dbgtGrpB_int(&h, DBGT_GRP_SECT, ctx, DBGTFM_COMP_VWK, 0, lo, hi, func, nullptr,
                   DBGT_GTEXT("meta", "FILEMETA: readCtx=%p\n"), 1, DBGA_PTR, rc);
      break;
    default:
      dbgtGrpB_int(&h, DBGT_GRP_SECT, ctx, DBGTFM_COMP_VWK, 0, lo, hi, func, nullptr,
                   DBGT_GTEXT("meta", "UNKNOWN: readCtx=%p\n"), 1, DBGA_PTR, rc);
      break;
  }
  uint32_t r = readNext(ctx, rc, cur, rec);
  auto s = [](const char *x) { return x ? x : ""; };
  char attr[DBGTFM_ATTR_MAX + 1];
  std::snprintf(attr, sizeof attr, "%.*s", int(rec->attr_dbgtfmRec ? rec->attrlen_dbgtfmRec : 0),
                s(rec->attr_dbgtfmRec));
  if (r == DBGTFM_SUCCESS) {
    char line[DBGTFM_ATTR_MAX + 512];
    std::snprintf(line, sizeof line,
                  "SUCCESS: type=%u flg=%u offset=%llu length=%u attr=\"%s\" ts=%llu sq=%u nm=%s(%u) co=%s op=%s "
                  "fi=%s(%u) fct=%s\n",
                  rec->type_dbgtfmRec, unsigned(rec->kind_dbgtfmRec),
                  static_cast<unsigned long long>(rec->off_dbgtfmRec), rec->len_dbgtfmRec, attr,
                  static_cast<unsigned long long>(rec->ts_dbgtfmRec), rec->seq_dbgtfmRec, s(rec->name_dbgtfmRec),
                  rec->gid_dbgtfmRec, s(rec->comp_dbgtfmRec), s(rec->oper_dbgtfmRec), s(rec->file_dbgtfmRec),
                  rec->line_dbgtfmRec, s(rec->fct_dbgtfmRec));
    dbgtGrpE_int(&h, func, DBGT_TEXT("%s"), 1, DBGA_STR, line);
  }
  else
    dbgtGrpE_int(&h, func, DBGT_TEXT("ERROR(%u): %s\n"), 2, DBGA_UB4, r, DBGA_STR, s(dbgtfmGetError(ctx, r)));
  return r;
}

int dbgtfmMoveParseRestartPoint(void *, void *, const char **cur) {
  const char *p = *cur;
  const char *lastStart = nullptr;
  for (;;) {
    while (*p && *p != '\n') p++;
    if (!*p) break;
    p++;
    lastStart = p;
    const char *q = p;
    while (dbgtfmMapFromChar[uint8_t(*q)] != 255) q++;
    if (*q == '%' || *q == '/') {
      *cur = p;
      return 1;
    }
  }
  *cur = lastStart ? lastStart : p;
  return 0;
}

uint32_t dbgtfmValidateRecord(dbgtfmParser *ps, dbgtfmRCtx *rc, uint64_t pos, const dbgtfmRec *rec, int print) {
  if (rec->type_dbgtfmRec != 2 && rec->type_dbgtfmRec != 3) return DBGTFM_SUCCESS;
  char buf[2048];
  size_t n = dbgtfmWriteMetaOld(nullptr, rc, nullptr, rec, buf, sizeof buf);
  auto out = [&](const char *t) {
    if (ps && ps->print_dbgtfmParser) ps->print_dbgtfmParser(ps->arg_dbgtfmParser, t);
  };
  if (print) {
    char line[2100];
    std::snprintf(line, sizeof line, "%s\n", buf);
    out(line);
  }
  if (!rec->valid_dbgtfmRec || !rec->validlen_dbgtfmRec) return DBGTFM_VALIDIMPOSSIBLE;
  if (rec->valid_dbgtfmRec[rec->validlen_dbgtfmRec] != '\n') return DBGTFM_VALIDFAIL;
  if (n == rec->validlen_dbgtfmRec && std::memcmp(buf, rec->valid_dbgtfmRec, n) == 0) return DBGTFM_SUCCESS;
  char line[4400];
  std::snprintf(line, sizeof line, "meta error at (%llu): record mismatch writen={%.*s} parsed={%.*s}\n",
                static_cast<unsigned long long>(pos), int(rec->validlen_dbgtfmRec > 2048 ? 2048 : rec->validlen_dbgtfmRec),
                rec->valid_dbgtfmRec, int(n), buf);
  out(line);
  return DBGTFM_VALIDFAIL;
}

const char *dbgtfmGetError(dbgc *, uint32_t code) { return code < DBGTFM_NCODES ? dbgtfmErrorTxt[code] : nullptr; }

void dbgtfmPrintError(dbgtfmParser *ps, uint64_t pos, uint32_t code) {
  if (!ps || !ps->print_dbgtfmParser) return;
  const char *t = code < DBGTFM_NCODES ? dbgtfmErrorTxt[code]
                                       : "UNKNOWN, error code unknown, update dbgtfmErrorTxt[]\n";
  char line[256];
  std::snprintf(line, sizeof line, "meta error at (%llu): %s (%u)\n", static_cast<unsigned long long>(pos), t, code);
  ps->print_dbgtfmParser(ps->arg_dbgtfmParser, line);
}

}  // extern "C"
