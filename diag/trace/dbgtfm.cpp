// Trace metadata (.trm) format: the digit tables and message texts, and
// the bracketed text form of an entry, which the writer appends while
// validating and the reader's trace prints.
#include "diag/trace/dbgtfm.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/trace/dbga.h"
#include "diag/trace/dbgtfmi.h"
#include "diag/trace/dbgtint.h"

using dbgtfm_int::Out;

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

}  // extern "C"
