// Trace metadata (.trm) writer: the file header, regular and time-stamp
// entries and attribute entries, each string through the per-type caches.
#include "diag/trace/dbgtfm.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/trace/dbga.h"
#include "diag/trace/dbgtfmi.h"
#include "diag/trace/dbgtint.h"
#include "osd/skgapi.h"

using dbgtfm_int::Out;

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

// ---------------------------------------------------------------------------
// Strings.

// Length a text-matched string is compared over: up to ':', 0x01, end of
// text or the given length, at most a literal's length.
size_t textLen(const char *s, size_t max) {
  size_t lim = max < size_t(DBGTFM_LIT_MAX) ? max : size_t(DBGTFM_LIT_MAX), n = 0;
  // Letters lie above ':', so most bytes take one test.
  for (; n < lim; n++) {
    unsigned char c = static_cast<unsigned char>(s[n]);
    if (c <= ':' && (c == ':' || c <= 1)) break;
  }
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

[[gnu::always_inline]] inline uint32_t compress(dbgtfmWState *ws, uint32_t type, const char *s, size_t len,
                                                bool byident) {
  uint32_t n = ws->next_dbgtfmWState[type];
  const char **slot = ws->cache_dbgtfmWState[type];
  uint16_t *slen = ws->clen_dbgtfmWState[type];
  char(*text)[DBGTFM_LIT_MAX + 1] = ws->ctext_dbgtfmWState[type];
  uint32_t code = DBGTFM_CODE_NONE;
  if (s) {
    code = DBGTFM_CODE_LIT;
    // Newest first: slot n - 1, n - 2, ... wrapping.
    uint32_t k = n;
    for (uint32_t j = 0; j < DBGTFM_NSLOT; j++) {
      k = k ? k - 1 : DBGTFM_NSLOT - 1;
      const char *c = slot[k];
      if (!c) continue;
      // A text longer than a literal never hits: its slot keeps no copy.
      bool hit = byident ? c == s
                         : (slen[k] == len && len <= DBGTFM_LIT_MAX && std::memcmp(text[k], s, len) == 0);
      if (hit) {
        code = j;
        slot[k] = slot[n];
        slen[k] = slen[n];
        if (!byident) std::memcpy(text[k], text[n], sizeof text[k]);
        break;
      }
    }
  }
  slot[n] = s;
  slen[n] = uint16_t(len);
  if (!byident && s && len <= DBGTFM_LIT_MAX) std::memcpy(text[n], s, len);
  ws->next_dbgtfmWState[type] = uint8_t(n + 1 == DBGTFM_NSLOT ? 0 : n + 1);
  return code;
}

// compress of a string the newest slot of its cache holds (or of none):
// the hit moves the slots as compress moves them (a string matched by its
// address keeps no text).
template <bool ByIdent>
[[gnu::always_inline]] inline void rehit(dbgtfmWState *ws, uint32_t type, const char *s, size_t len) {
  uint32_t n = ws->next_dbgtfmWState[type];
  const char **slot = ws->cache_dbgtfmWState[type];
  uint16_t *slen = ws->clen_dbgtfmWState[type];
  char(*text)[DBGTFM_LIT_MAX + 1] = ws->ctext_dbgtfmWState[type];
  if (s) {
    uint32_t k = n ? n - 1 : DBGTFM_NSLOT - 1;
    slot[k] = slot[n];
    slen[k] = slen[n];
    // Only a slot's first length bytes are ever compared (a longer text
    // keeps none): the rest is not moved.
    if (!ByIdent) std::memcpy(text[k], text[n], slen[n] <= DBGTFM_LIT_MAX ? slen[n] : 0);
  }
  slot[n] = s;
  slen[n] = uint16_t(len);
  if (!ByIdent && s && len <= DBGTFM_LIT_MAX) std::memcpy(text[n], s, len);
  ws->next_dbgtfmWState[type] = uint8_t(n + 1 == DBGTFM_NSLOT ? 0 : n + 1);
}

// Whether an entry continues the last one: its strings are the newest of
// their caches (by pointer, the file text with the length it measured),
// and its line and offset are where the last entry left them. Such an
// entry codes every string as a hit and its line and offset as unchanged.
[[gnu::always_inline]] inline bool continues(const dbgtfmWState *ws, uint64_t off, const char *file,
                                             uint32_t filelen, uint32_t line, const char *fct, const char *comp,
                                             const char *oper) {
  auto newest = [ws](uint32_t t) {
    uint32_t n = ws->next_dbgtfmWState[t];
    return n ? n - 1 : DBGTFM_NSLOT - 1;
  };
  if (!ws->count_dbgtfmWState || off != ws->lastend_dbgtfmWState) return false;
  if (file) {
    uint32_t k = newest(DBGTFM_STR_FILE);
    if (file != ws->mfile_dbgtfmWState || filelen != ws->mfilelen_dbgtfmWState || !line ||
        line != ws->lastline_dbgtfmWState || ws->cache_dbgtfmWState[DBGTFM_STR_FILE][k] != file ||
        ws->clen_dbgtfmWState[DBGTFM_STR_FILE][k] != ws->mnfile_dbgtfmWState)
      return false;
  }
  if (fct && ws->cache_dbgtfmWState[DBGTFM_STR_FCT][newest(DBGTFM_STR_FCT)] != fct) return false;
  if (comp && ws->cache_dbgtfmWState[DBGTFM_STR_COMP][newest(DBGTFM_STR_COMP)] != comp) return false;
  if (oper && ws->cache_dbgtfmWState[DBGTFM_STR_OPER][newest(DBGTFM_STR_OPER)] != oper) return false;
  return true;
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

int dbgtfm_entry_memo = 1;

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

}  // extern "C"

namespace {

// An entry without attributes, stamp, sequence or group that continues
// the last one as the remembered entry did, with the same inputs, codes
// as that one: its opening bytes are reused, the strings' caches move as
// the hits move them, and only its prefix and length are written. After
// an entry of other codes (a stamp's) it opens with the codes first, as
// the full encoder would. False, having changed nothing, for any other
// entry.
[[gnu::always_inline]] inline bool memoEntry(dbgc *ctx, dbgtfmChan *ch, const dbgtfmMeta *m, int *ok) {
  const uint8_t kind = m->kind_dbgtfmMeta;
  if (!dbgtfm_entry_memo || (m->attr_dbgtfmMeta && m->attrlen_dbgtfmMeta) || m->ts_dbgtfmMeta ||
      m->seq_dbgtfmMeta || (kind & 0xb))
    return false;
  dbgtfmWState *ws = ch->ws_dbgtfmChan;
  const uint64_t off = m->off_dbgtfmMeta;
  const char *file = m->file_dbgtfmMeta, *fct = m->fct_dbgtfmMeta, *comp = m->comp_dbgtfmMeta,
             *oper = m->oper_dbgtfmMeta;
  const uint32_t line = m->line_dbgtfmMeta, len = m->len_dbgtfmMeta, prefix = m->prefix_dbgtfmMeta;
  if (!ws->meheadn_dbgtfmWState || kind != ws->mekind_dbgtfmWState || file != ws->mefile_dbgtfmWState ||
      line != ws->meline_dbgtfmWState || fct != ws->mefct_dbgtfmWState || comp != ws->mecomp_dbgtfmWState ||
      oper != ws->meoper_dbgtfmWState || (prefix != 0) != ((ws->meF_dbgtfmWState & DBGTFM_F_PREFIX) != 0) ||
      varBit(prefix) != ws->mepbit_dbgtfmWState || codeSmall(len) != ws->mencode_dbgtfmWState)
    return false;
  if (!continues(ws, off, file, m->filelen_dbgtfmMeta, line, fct, comp, oper) || validating(ctx)) return false;
  // Every string is the newest of its cache (continues said so).
  rehit<false>(ws, DBGTFM_STR_FILE, file, ws->mnfile_dbgtfmWState);
  rehit<true>(ws, DBGTFM_STR_FCT, fct, 0);
  rehit<true>(ws, DBGTFM_STR_COMP, comp, 0);
  rehit<true>(ws, DBGTFM_STR_OPER, oper, 0);
  ws->lastend_dbgtfmWState = off + len;
  char buf[64];
  Out o{buf, sizeof buf};
  uint32_t F = ws->meF_dbgtfmWState, S = ws->meS_dbgtfmWState;
  bool newF = F != ws->lastF_dbgtfmWState, newS = S != ws->lastS_dbgtfmWState;
  if (!newF && !newS) {
    o.bytes(ws->mehead_dbgtfmWState, ws->meheadn_dbgtfmWState);
  } else {
    // The remembered opening is '!' and what follows it.
    if (newF && newS) {
      o.plain(uint64_t(S) << 12 | F);
      o.ch('$');
    } else if (newF) {
      o.plain(F);
      o.ch('{');
    } else {
      o.plain(S);
      o.ch('}');
    }
    o.bytes(ws->mehead_dbgtfmWState + 1, ws->meheadn_dbgtfmWState - 1u);
    ws->lastF_dbgtfmWState = F;
    ws->lastS_dbgtfmWState = S;
  }
  if (prefix) o.var(prefix, ws->mepbit_dbgtfmWState);
  o.sized(len, ws->mencode_dbgtfmWState, false);
  o.ch('\n');
  *ok = emitEntry(ctx, ch, o);
  return true;
}

// The flags word an entry opens with, as far as its kind, attributes and
// prefix give it; gtype is its group's type (0 outside a group).
[[gnu::always_inline]] inline uint32_t entryFlags(uint8_t kind, uint32_t attrlen, uint32_t prefix, uint32_t *gtype) {
  *gtype = (kind & 8) ? 3 : (kind & 2) ? 2 : (kind & 1) ? 1 : 0;
  uint32_t F = *gtype;
  if (*gtype && (kind & 4)) F |= DBGTFM_F_END;
  if (kind & 0x20) F |= DBGTFM_F_REPLAY;
  if (attrlen) F |= DBGTFM_F_ATTR;
  if (prefix) F |= DBGTFM_F_PREFIX;
  return F;
}

// An entry's strings as the reader will see them: their lengths, their
// cache codes and the literals written. Text-matched ones are cached by
// the caller's pointers and compared by their text; every string is
// measured and copied out only when it is written as a literal.
struct EntryStrs {
  const char *name;  // the group's name; none outside a group
  size_t nfile, nname, nfct, ncomp, noper;
  uint32_t cfile, cfct, ccomp, coper, cname;
  char lfct[DBGTFM_LIT_MAX + 1], lcomp[DBGTFM_LIT_MAX + 1], loper[DBGTFM_LIT_MAX + 1];
  char lfile[DBGTFM_LIT_MAX + 1], lname[DBGTFM_LIT_MAX + 1];
};

[[gnu::always_inline]] inline void entryStrings(dbgtfmWState *ws, const dbgtfmMeta *m, uint32_t gtype, bool valid,
                                                EntryStrs *s) {
  const char *file = m->file_dbgtfmMeta, *fct = m->fct_dbgtfmMeta, *comp = m->comp_dbgtfmMeta,
             *oper = m->oper_dbgtfmMeta;
  s->name = gtype ? m->name_dbgtfmMeta : nullptr;
  // A trace point's text does not change: the last entry's file text,
  // given with the same length, measures as it did.
  s->nfile = 0;
  if (file && file == ws->mfile_dbgtfmWState && m->filelen_dbgtfmMeta == ws->mfilelen_dbgtfmWState) {
    s->nfile = ws->mnfile_dbgtfmWState;
  } else if (file) {
    s->nfile = textLen(file, m->filelen_dbgtfmMeta);
    ws->mfile_dbgtfmWState = file;
    ws->mfilelen_dbgtfmWState = m->filelen_dbgtfmMeta;
    ws->mnfile_dbgtfmWState = uint32_t(s->nfile);
  }
  s->nname = s->name ? textLen(s->name, m->namelen_dbgtfmMeta) : 0;

  s->cfile = compress(ws, DBGTFM_STR_FILE, file, s->nfile, false);
  s->cfct = compress(ws, DBGTFM_STR_FCT, fct, 0, true);
  s->ccomp = compress(ws, DBGTFM_STR_COMP, comp, 0, true);
  s->coper = compress(ws, DBGTFM_STR_OPER, oper, 0, true);
  s->cname = DBGTFM_CODE_NONE;
  if (gtype) s->cname = compress(ws, DBGTFM_STR_NAME, s->name, s->nname, false);
  if (file && (s->cfile == DBGTFM_CODE_LIT || valid)) litCopy(s->lfile, file, s->nfile, '*');
  if (s->name && (s->cname == DBGTFM_CODE_LIT || valid)) litCopy(s->lname, s->name, s->nname, '*');
  s->nfct = fct && (s->cfct == DBGTFM_CODE_LIT || valid) ? identLen(fct, SIZE_MAX) : 0;
  s->ncomp = comp && (s->ccomp == DBGTFM_CODE_LIT || valid) ? identLen(comp, SIZE_MAX) : 0;
  s->noper = oper && (s->coper == DBGTFM_CODE_LIT || valid) ? identLen(oper, SIZE_MAX) : 0;
}

// An entry's numbers as written: each against the last entry's where the
// flags (*F) say so. The state moves to this entry's.
struct EntryNums {
  uint64_t tsv = 0, seqv = 0, linev = 0, gidv = 0, offv = 0;
  bool tswrite = false, fresh = false;
};

[[gnu::always_inline]] inline void entryNums(dbgtfmWState *ws, const dbgtfmMeta *m, uint32_t gtype, uint32_t *F,
                                             EntryNums *n) {
  const uint64_t ts = m->ts_dbgtfmMeta, off = m->off_dbgtfmMeta;
  const uint32_t seq = m->seq_dbgtfmMeta, line = m->line_dbgtfmMeta, gid = m->gid_dbgtfmMeta;
  n->fresh = (m->kind_dbgtfmMeta & 0x10) != 0;
  if (ts) {
    if (ws->lastts_dbgtfmWState && ws->lastts_dbgtfmWState <= ts) {
      n->tsv = ts - ws->lastts_dbgtfmWState;
      *F |= DBGTFM_F_TSDELTA;
      n->tswrite = n->tsv != 0 || n->fresh;
    } else {
      n->tsv = ts;
      n->tswrite = true;
    }
    ws->lastts_dbgtfmWState = ts;
    ws->fresh_dbgtfmWState = n->fresh;
  }
  if (seq) {
    if (ws->lastseq_dbgtfmWState && ws->lastseq_dbgtfmWState <= seq) {
      n->seqv = seq - ws->lastseq_dbgtfmWState;
      *F |= DBGTFM_F_SEQDELTA;
    } else {
      n->seqv = seq;
    }
    ws->lastseq_dbgtfmWState = seq;
  }
  if (m->file_dbgtfmMeta) {
    n->linev = line;
    if (line) {
      uint32_t last = ws->lastline_dbgtfmWState;
      if (last && (line >= last ? line - last : last - line) < 32) {
        n->linev = line >= last ? line - last : last - line + 32;
        *F |= DBGTFM_F_LINEDELTA;
      }
      ws->lastline_dbgtfmWState = line;
    }
  }
  if (gtype) {
    if (ws->lastgid_dbgtfmWState <= gid) {
      n->gidv = gid - ws->lastgid_dbgtfmWState;
      *F |= DBGTFM_F_GIDDELTA;
    } else {
      n->gidv = gid;
    }
    ws->lastgid_dbgtfmWState = gid;
  }
  n->offv = off;
  if (off == ws->lastend_dbgtfmWState) {
    *F |= DBGTFM_F_OFFSAME;
  } else if (off > ws->lastend_dbgtfmWState) {
    n->offv = off - ws->lastend_dbgtfmWState;
    *F |= DBGTFM_F_OFFDELTA;
  }
  ws->lastend_dbgtfmWState = off + m->len_dbgtfmMeta;
}

// The size word: the strings' codes and the width codes of the numbers
// that follow them.
struct EntrySize {
  uint64_t S;
  uint32_t gbit = 0, lcode = 0, ocode = 0, pbit = 0, ncode = 0;
};

[[gnu::always_inline]] inline void entrySize(const dbgtfmMeta *m, const EntryStrs &s, const EntryNums &n,
                                             uint32_t gtype, uint32_t F, EntrySize *z) {
  uint64_t S = s.cfile | s.cfct << 3 | s.ccomp << 6 | s.coper << 9;
  uint32_t bit = 12;
  z->ncode = codeSmall(m->len_dbgtfmMeta);
  if (gtype) {
    S |= uint64_t(s.cname) << bit;
    bit += 3;
    z->gbit = varBit(n.gidv);
    S |= uint64_t(z->gbit) << bit++;
  }
  if (m->file_dbgtfmMeta && !(F & DBGTFM_F_LINEDELTA)) {
    z->lcode = codeSmall(n.linev);
    S |= uint64_t(z->lcode) << bit;
    bit += 2;
  }
  if (!(F & DBGTFM_F_OFFSAME)) {
    z->ocode = (F & DBGTFM_F_OFFDELTA) ? codeSmall(n.offv) : codeLarge(n.offv);
    S |= uint64_t(z->ocode) << bit;
    bit += 2;
  }
  if (F & DBGTFM_F_PREFIX) {
    z->pbit = varBit(m->prefix_dbgtfmMeta);
    S |= uint64_t(z->pbit) << bit++;
  }
  S |= uint64_t(z->ncode) << bit;
  z->S = S;
}

// The entry's opening: both words at a restart point, else those that
// changed since the last entry.
[[gnu::always_inline]] inline void putOpening(Out &o, dbgtfmWState *ws, bool restart, uint32_t F, uint64_t S) {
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
}

// Attribute entries; in validation mode their bracketed forms are kept
// apart (in brackets) for the validation text: their length.
[[gnu::always_inline]] inline size_t putAttrs(Out &o, const char *attr, uint32_t attrlen, bool valid,
                                              char *brackets) {
  size_t nbr = 0;
  if (attrlen && !valid) {
    o.bytes(attr, attrlen);
    o.ch(':');
  } else if (attrlen) {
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
  return nbr;
}

// The literals of the strings that missed their caches, then the group
// id, the line and the offset.
[[gnu::always_inline]] inline void putFields(Out &o, const dbgtfmMeta *m, EntryStrs &s, const EntryNums &n,
                                             const EntrySize &z, uint32_t gtype, uint32_t F) {
  const char *fct = m->fct_dbgtfmMeta, *comp = m->comp_dbgtfmMeta, *oper = m->oper_dbgtfmMeta;
  if (s.cfct == DBGTFM_CODE_LIT) o.bytes(s.lfct, litCopy(s.lfct, fct, s.nfct, '*')), o.ch('*');
  if (s.ccomp == DBGTFM_CODE_LIT) o.bytes(s.lcomp, litCopy(s.lcomp, comp, s.ncomp, '*')), o.ch('*');
  if (s.coper == DBGTFM_CODE_LIT) o.bytes(s.loper, litCopy(s.loper, oper, s.noper, '*')), o.ch('*');
  if (s.cfile == DBGTFM_CODE_LIT) o.bytes(s.lfile, s.nfile), o.ch('*');
  if (gtype && s.cname == DBGTFM_CODE_LIT) o.bytes(s.lname, s.nname), o.ch('*');
  if (gtype) o.var(n.gidv, z.gbit);
  if (m->file_dbgtfmMeta) {
    if (F & DBGTFM_F_LINEDELTA) o.fixed(n.linev, 1);
    else o.sized(n.linev, z.lcode, false);
  }
  if (!(F & DBGTFM_F_OFFSAME)) o.sized(n.offv, z.ocode, !(F & DBGTFM_F_OFFDELTA));
}

// Remembers the entry's opening bytes and what its reuse checks (see
// memoEntry).
[[gnu::always_inline]] inline void remember(dbgtfmWState *ws, const Out &o, const dbgtfmMeta *m, uint32_t F,
                                            const EntrySize &z) {
  std::memcpy(ws->mehead_dbgtfmWState, o.p, o.n);
  ws->meheadn_dbgtfmWState = uint8_t(o.n);
  ws->mefile_dbgtfmWState = m->file_dbgtfmMeta;
  ws->mefct_dbgtfmWState = m->fct_dbgtfmMeta;
  ws->mecomp_dbgtfmWState = m->comp_dbgtfmMeta;
  ws->meoper_dbgtfmWState = m->oper_dbgtfmMeta;
  ws->meline_dbgtfmWState = m->line_dbgtfmMeta;
  ws->meF_dbgtfmWState = F;
  ws->meS_dbgtfmWState = uint32_t(z.S);
  ws->mekind_dbgtfmWState = m->kind_dbgtfmMeta;
  ws->mepbit_dbgtfmWState = uint8_t(z.pbit);
  ws->mencode_dbgtfmWState = uint8_t(z.ncode);
}

// The validation text behind the entry: the record a reader rebuilds from
// it, in the old form.
void putValidation(dbgc *ctx, dbgtfmWState *ws, Out &o, const dbgtfmMeta *m, uint32_t gtype, EntryStrs &s,
                   const char *brackets, size_t nbr) {
  const char *comp = m->comp_dbgtfmMeta, *oper = m->oper_dbgtfmMeta, *file = m->file_dbgtfmMeta,
             *fct = m->fct_dbgtfmMeta;
  dbgtfmRec r;
  std::memset(&r, 0, sizeof r);
  r.type_dbgtfmRec = 2;
  r.kind_dbgtfmRec = uint8_t((m->kind_dbgtfmMeta & 0x3f) & (gtype ? 0xff : ~0xfu));
  r.off_dbgtfmRec = m->off_dbgtfmMeta;
  r.len_dbgtfmRec = m->len_dbgtfmMeta;
  r.prefix_dbgtfmRec = m->prefix_dbgtfmMeta;
  r.attr_dbgtfmRec = brackets;
  r.attrlen_dbgtfmRec = uint32_t(nbr);
  r.ts_dbgtfmRec = m->ts_dbgtfmMeta;
  r.seq_dbgtfmRec = m->seq_dbgtfmMeta;
  r.name_dbgtfmRec = s.name ? s.lname : nullptr;
  r.gid_dbgtfmRec = gtype ? m->gid_dbgtfmMeta : 0;
  if (comp) litCopy(s.lcomp, comp, s.ncomp, '*');
  if (oper) litCopy(s.loper, oper, s.noper, '*');
  if (fct) litCopy(s.lfct, fct, s.nfct, '*');
  r.comp_dbgtfmRec = comp ? s.lcomp : nullptr;
  r.oper_dbgtfmRec = oper ? s.loper : nullptr;
  r.file_dbgtfmRec = file ? s.lfile : nullptr;
  r.line_dbgtfmRec = file ? m->line_dbgtfmMeta : 0;
  r.fct_dbgtfmRec = fct ? s.lfct : nullptr;
  char vt[2048];
  size_t vn = dbgtfmWriteMetaOld(ctx, nullptr, ws, &r, vt, sizeof vt);
  o.bytes(vt, vn);
}

// Every other entry, of a file whose header is written.
[[gnu::noinline]] int fullEntry(dbgc *ctx, dbgtfmChan *ch, const dbgtfmMeta *m) {
  const uint8_t kind = m->kind_dbgtfmMeta;
  const uint32_t attrlen = m->attr_dbgtfmMeta ? m->attrlen_dbgtfmMeta : 0;
  dbgtfmWState *ws = ch->ws_dbgtfmChan;
  bool valid = validating(ctx);
  // Whether it continues the last entry, read before the caches move.
  bool simple = dbgtfm_entry_memo && !attrlen && !m->ts_dbgtfmMeta && !m->seq_dbgtfmMeta && !(kind & 0xb) && !valid;
  bool cont = simple && continues(ws, m->off_dbgtfmMeta, m->file_dbgtfmMeta, m->filelen_dbgtfmMeta,
                                  m->line_dbgtfmMeta, m->fct_dbgtfmMeta, m->comp_dbgtfmMeta, m->oper_dbgtfmMeta);
  bool restart = ws->count_dbgtfmWState == 0;
  uint32_t gtype;
  uint32_t F = entryFlags(kind, attrlen, m->prefix_dbgtfmMeta, &gtype);
  EntryStrs s;
  entryStrings(ws, m, gtype, valid, &s);
  EntryNums n;
  entryNums(ws, m, gtype, &F, &n);
  EntrySize z;
  entrySize(m, s, n, gtype, F, &z);

  // Remembered when it continues the last entry with the same codes. A
  // remembered entry outlives the entries between (a stamp's, another
  // trace point's): its opening bytes follow from what its reuse checks.
  bool memo = cont && F == ws->lastF_dbgtfmWState && z.S == ws->lastS_dbgtfmWState;
  char buf[8192];
  Out o{buf, sizeof buf};
  putOpening(o, ws, restart, F, z.S);
  char brackets[DBGTFM_ATTR_MAX + 1];
  size_t nbr = putAttrs(o, m->attr_dbgtfmMeta, attrlen, valid, brackets);
  putFields(o, m, s, n, z, gtype, F);
  if (memo && o.n <= sizeof ws->mehead_dbgtfmWState) remember(ws, o, m, F, z);
  if (F & DBGTFM_F_PREFIX) o.var(m->prefix_dbgtfmMeta, z.pbit);
  o.sized(m->len_dbgtfmMeta, z.ncode, false);
  if (n.tswrite) {
    o.plain(n.tsv);
    o.ch(n.fresh ? '"' : '~');
  }
  if (n.seqv) {
    o.plain(n.seqv);
    o.ch(';');
  }
  if (valid) putValidation(ctx, ws, o, m, gtype, s, brackets, nbr);
  o.ch('\n');
  return emitEntry(ctx, ch, o);
}

}  // namespace

extern "C" {

int dbgtfmWriteMetadata(dbgc *ctx, dbgtfmChan *ch, const dbgtfmMeta *m) {
  if (m->attrlen_dbgtfmMeta > DBGTFM_ATTR_MAX) return 0;
  // A new file gets its header, and then this entry as well.
  if (!ch->ws_dbgtfmChan->hdrdone_dbgtfmWState && !firstHeader(ctx, ch)) return 0;
  int ok;
  if (memoEntry(ctx, ch, m, &ok)) return ok;
  return fullEntry(ctx, ch, m);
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

}  // extern "C"
