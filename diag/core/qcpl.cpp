// SQL-style lexer (qcpl.h): identifiers, quoted names, literals, numbers,
// comments and operators over a language handle's character set; used by the
// event-setting parser.
#include "diag/core/qcpl.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "diag/core/dbgdpsm.h"
#include "diag/core/qcplk.h"
#include "diag/core/qcu.h"
#include "platform/nls/lxext.h"

namespace {

// Error numbers of the lexer.
enum {
  kErrBadChar = 911, kErrPastEnd = 921, kErrIdLong = 972, kErrOverflow = 1426,
  kErrNatConv = 1460, kErrLitLong = 1704, kErrBadNumber = 1722, kErrQuoteOpen = 1740,
  kErrQuoteEmpty = 1741, kErrCommentOpen = 1742, kErrLitOpen = 1756, kErrNumLong = 1768,
  kErrNoKeyword = 2000, kErrQuoteLong = 2086, kErrQuoteTwice = 3001, kErrUnistr = 30186,
};

constexpr uint32_t kMaxToken = 65534;

// Keyword ids the scanner turns into binary literals.
enum { kBDblInf = 943, kBDblNan = 944, kBFltInf = 946, kBFltNan = 947 };

// One character of the text at a byte offset.
struct Ch {
  uint32_t wc;    // value (the byte itself for single-byte sets)
  uint32_t len;   // bytes, 0 at the end of the text
  uint16_t cls;   // LXCL_* class bits
};

// Reading characters: the byte scanner and the character scanner differ
// only here and in a few rules the scanner tests with MB.
template <bool MB>
struct Reader {
  qcplLexer *lx;
  const unsigned char *t;
  uint32_t n;   // text length
  const uint16_t *cls;
  const unsigned char *upper;

  explicit Reader(qcplLexer *l)
      : lx(l), t(reinterpret_cast<const unsigned char *>(l->text_qcplLexer)),
        n(l->textlen_qcplLexer), cls(lxhclstab(l->lang_qcplLexer)),
        upper(lxhupptab(l->lang_qcplLexer)) {}

  Ch at(uint32_t p) const {
    if (p >= n) return {0, 0, 0};
    if (!MB || t[p] < 0x80) return {t[p], 1, cls[t[p]]};
    lxmctx c;
    lxmopen(&c, t + p, n - p, lx->lang_qcplLexer, lx->glo_qcplLexer, LXM_READ);
    Ch ch{lxmc2wx(&c, lx->glo_qcplLexer), 0, 0};
    if (lxmalpx(&c, lx->glo_qcplLexer)) ch.cls |= LXCL_ALPHA;
    if (lxmspax(&c, lx->glo_qcplLexer)) ch.cls |= LXCL_BLANK;
    lxmctx d = c;
    ch.len = uint32_t(lxmfwdx(&d, lx->glo_qcplLexer));
    return ch;
  }
  unsigned char byte(uint32_t p) const { return p < n ? t[p] : 0; }
};

struct Scan {
  char *out;       // where the token text goes
  uint32_t cap;    // its capacity
  uint32_t len = 0;
  bool full = false;
  void put(const unsigned char *p, uint32_t k) {
    if (len + k > cap) {
      full = true;
      return;
    }
    std::memcpy(out + len, p, k);
    len += k;
  }
};

template <bool MB>
bool isSpecial(const Reader<MB> &r, uint32_t p, int which) {
  const qcplspc *s = r.lx->spc_qcplLexer;
  if (!s) return false;
  uint32_t k = s[which].len_qcplspc;
  if (k == 0 || k > sizeof s[which].text_qcplspc || p + k > r.n) return false;
  return std::memcmp(r.t + p, s[which].text_qcplspc, k) == 0;
}

uint32_t idLimit(const qcplLexer *lx) {
  if (lx->state_qcplLexer & QCPL_ST_LONGCAP) return lx->tokcap_qcplLexer;
  if (lx->state_qcplLexer & QCPL_ST_LONGMASK) return QCPL_IDLONG;
  return QCPL_IDMAX;
}

template <bool MB>
[[noreturn]] void stuck(kgsmp *kctx, const Reader<MB> &r, uint32_t p) {
  uint32_t a = r.n < 13 ? r.n : 13;
  uint32_t b = p < 13 ? p : 13;
  char name[64];
  std::snprintf(name, sizeof name, "qcpl%.*s&%.*s", int(a), reinterpret_cast<const char *>(r.t),
                int(b), reinterpret_cast<const char *>(r.t + p - b));
  dbgdpsmSin(kctx, name, 0);
}

// Identifier from p; returns the error, sets the code.
template <bool MB>
int scanIdent(kgsmp *kctx, Reader<MB> &r, uint32_t &p, uint32_t &code, const qcplkrow **row) {
  qcplLexer *lx = r.lx;
  uint32_t limit = idLimit(lx);
  Scan s{lx->tokbuf_qcplLexer, lx->tokcap_qcplLexer};
  uint32_t h = qcplk_salt;
  bool hashable = true;
  uint32_t chars = 0;
  int err = 0;
  while (p < r.n) {
    Ch c = r.at(p);
    bool ok = (c.cls & (LXCL_LOWER | LXCL_ALPHA | LXCL_DIGIT)) || c.wc == '_' || c.wc == '$' ||
              c.wc == '#';
    if (!ok || isSpecial(r, p, 0) || isSpecial(r, p, 1)) break;
    if (!MB || c.len == 1) {
      if (s.len + 1 > limit) {
        err = kErrIdLong;
        break;
      }
      unsigned char u = r.upper[r.t[p]];
      s.put(&u, 1);
      if (u >= 0x80) hashable = false;
      h = qcplkHashStep(h, u);
    } else {
      unsigned char tmp[8];
      lxmctx in, out;
      lxmopen(&in, r.t + p, r.n - p, lx->lang_qcplLexer, lx->glo_qcplLexer, LXM_READ);
      lxmopen(&out, tmp, sizeof tmp, lx->lang_qcplLexer, lx->glo_qcplLexer, LXM_WRITE);
      size_t k = lxoCvChar(&out, &in, LXCV_UPPER, lx->glo_qcplLexer);
      if (s.len + k > limit) {
        err = kErrIdLong;
        break;
      }
      s.put(tmp, uint32_t(k));
      hashable = false;
    }
    if (c.len == 0) stuck(kctx, r, p);
    p += c.len;
    chars++;
  }
  lx->toklen_qcplLexer = s.len;
  lx->tokbuf_qcplLexer[s.len] = '\0';
  code = QCPL_IDENT;
  *row = nullptr;
  if (!err && s.len <= QCPL_IDMAX && hashable && chars <= QCPL_IDMAX) {
    const qcplkrow *k = qcplk_hs2k(h, lx->tokbuf_qcplLexer, s.len);
    if (k) {
      *row = k;
      code = k->id_qcplkrow;
      static const unsigned char dinf[8] = {0xFF, 0xF0, 0, 0, 0, 0, 0, 0};
      static const unsigned char dnan[8] = {0xFF, 0xF8, 0, 0, 0, 0, 0, 0};
      static const unsigned char finf[4] = {0xFF, 0x80, 0, 0};
      static const unsigned char fnan[4] = {0xFF, 0xC0, 0, 0};
      const unsigned char *bin = nullptr;
      size_t binlen = 0;
      switch (code) {
        case kBDblInf: bin = dinf; binlen = 8; code = QCPL_BDOUBLE; break;
        case kBDblNan: bin = dnan; binlen = 8; code = QCPL_BDOUBLE; break;
        case kBFltInf: bin = finf; binlen = 4; code = QCPL_BFLOAT; break;
        case kBFltNan: bin = fnan; binlen = 4; code = QCPL_BFLOAT; break;
        default: break;
      }
      if (bin) {
        std::memset(lx->bin_qcplLexer, 0, sizeof lx->bin_qcplLexer);
        std::memcpy(lx->bin_qcplLexer, bin, binlen);
        *row = nullptr;
      }
    }
  }
  return err;
}

// Quoted identifier; p at the opening quote.
template <bool MB>
int scanQuoted(Reader<MB> &r, uint32_t &p) {
  qcplLexer *lx = r.lx;
  uint32_t limit = idLimit(lx);
  Scan s{lx->tokbuf_qcplLexer, lx->tokcap_qcplLexer};
  int err = 0;
  p++;
  lx->state_qcplLexer |= QCPL_ST_QUOTED;
  if (r.byte(p) == '"' && p < r.n) {
    p++;
    err = kErrQuoteEmpty;
  } else {
    for (;;) {
      if (p >= r.n) {
        err = kErrQuoteOpen;
        break;
      }
      Ch c = r.at(p);
      if (c.wc == '"') {
        p++;
        if (r.byte(p) == '"' && p < r.n) {
          p++;
          err = kErrQuoteTwice;
        }
        break;
      }
      if (c.cls & LXCL_BLANK) lx->state_qcplLexer |= QCPL_ST_QBLANK;
      if (s.len + c.len > limit) {
        if (!err) err = (lx->state_qcplLexer & QCPL_ST_Q2086) ? kErrQuoteLong : kErrIdLong;
      } else {
        s.put(r.t + p, c.len);
      }
      p += c.len;
    }
  }
  lx->toklen_qcplLexer = s.len;
  lx->tokbuf_qcplLexer[s.len] = '\0';
  return err;
}

bool isOpenDelim(uint32_t c) { return c == '[' || c == '{' || c == '<' || c == '('; }
uint32_t closeOf(uint32_t c) {
  switch (c) {
    case '[': return ']';
    case '{': return '}';
    case '<': return '>';
    case '(': return ')';
    default: return c;
  }
}

// String literal; p at the first byte of the token (prefix or quote).
template <bool MB>
int scanLiteral(Reader<MB> &r, uint32_t &p, bool nat, bool uni, bool qform) {
  qcplLexer *lx = r.lx;
  p += (nat || uni) + qform;   // prefixes
  p++;                         // the quote
  bool national = nat || uni;
  std::string local;
  Scan s{nullptr, 0};
  if (national) {
    if (lx->natbuf_qcplLexer) {
      s.out = lx->natbuf_qcplLexer;
      s.cap = lx->tokcap_qcplLexer * 5;
    } else {
      local.resize(QCPL_NATLOCAL);
      s.out = local.data();
      s.cap = QCPL_NATLOCAL;
    }
  } else {
    s.out = lx->tokbuf_qcplLexer;
    s.cap = lx->tokcap_qcplLexer;
  }
  int err = 0;
  uint32_t closing = '\'';
  if (qform) {
    Ch d = r.at(p);
    if (d.len == 0) {
      err = kErrLitOpen;
    } else if (d.wc == ' ' || d.wc == '\t' || d.wc == '\n') {
      p += d.len;
      err = kErrBadChar;
    } else {
      closing = isOpenDelim(d.wc) ? closeOf(d.wc) : d.wc;
      p += d.len;
    }
  }
  if (!err) {
    for (;;) {
      if (p >= r.n) {
        err = kErrLitOpen;
        break;
      }
      Ch c = r.at(p);
      if (qform) {
        if (c.wc == closing && r.byte(p + c.len) == '\'' && p + c.len < r.n) {
          p += c.len + 1;
          break;
        }
      } else if (c.wc == '\'') {
        if (r.byte(p + 1) == '\'' && p + 1 < r.n) {
          s.put(r.t + p, 1);
          p += 2;
          continue;
        }
        p++;
        break;
      }
      s.put(r.t + p, c.len);
      p += c.len;
    }
  }
  if (s.full && !err) err = kErrLitLong;

  if (!national) {
    lx->toklen_qcplLexer = s.len;
    lx->tokbuf_qcplLexer[s.len] = '\0';
    lx->litkind_qcplLexer = 1;
    lx->litcs_qcplLexer = lx->lang_qcplLexer ? lx->lang_qcplLexer->lxlhdcs : 0;
    lx->litchars_qcplLexer = uint16_t(s.len);
    return err;
  }
  // National literal: into the national character set, in the token buffer.
  const lxlhd *nl = lx->natlang_qcplLexer ? lx->natlang_qcplLexer : lx->lang_qcplLexer;
  int32_t st = 0;
  size_t k;
  int cerr = 0;
  if (uni) {
    k = lxkUnistr(lx->tokbuf_qcplLexer, nl, lx->tokcap_qcplLexer, s.out, lx->lang_qcplLexer, s.len,
                  &st, lx->glo_qcplLexer);
    if (st & LXKU_FULL) cerr = kErrLitLong;
    else if (st & LXKU_BAD) cerr = kErrUnistr;
  } else {
    k = lxgcnv(lx->tokbuf_qcplLexer, nl, lx->tokcap_qcplLexer, s.out, lx->lang_qcplLexer, s.len, &st,
               lx->glo_qcplLexer);
    if (st) cerr = st == 6 ? kErrLitLong : kErrNatConv;
  }
  if (k > lx->tokcap_qcplLexer) {
    k = lx->tokcap_qcplLexer;
    cerr = kErrLitLong;
  }
  if (!err) err = cerr;
  lx->toklen_qcplLexer = uint32_t(k);
  lx->tokbuf_qcplLexer[k] = '\0';
  lx->litkind_qcplLexer = 2;
  lx->litcs_qcplLexer = nl ? nl->lxlhdcs : 0;
  lx->litchars_qcplLexer =
      uint16_t(lxsCntChar(lx->tokbuf_qcplLexer, k, 0, nl, lx->glo_qcplLexer));
  return err;
}

// Number from p.
template <bool MB>
int scanNumber(kgsmp *kctx, Reader<MB> &r, uint32_t &p, uint32_t &code, const char *ntyname) {
  qcplLexer *lx = r.lx;
  uint32_t rem = r.n - p;
  size_t used = 0;
  int32_t kind = 0;
  const char *t = reinterpret_cast<const char *>(r.t + p);
  int32_t st = lfps2cfdlnxe(t, rem < QCPL_NUMMAX + 1 ? rem : QCPL_NUMMAX + 1, &used, &kind,
                            lx->num_qcplLexer, lx->bin_qcplLexer, lx->lang_qcplLexer,
                            lx->glo_qcplLexer);
  int err = 0;
  if (used > QCPL_NUMMAX) {
    // Too long: the token is the first 255 bytes.
    st = lfps2cfdlnxe(t, QCPL_NUMMAX, &used, &kind, lx->num_qcplLexer, lx->bin_qcplLexer,
                      lx->lang_qcplLexer, lx->glo_qcplLexer);
    used = QCPL_NUMMAX;
    err = kErrNumLong;
  }
  if (used == 0) {
    code = QCPL_IDENT;
    used = 1;
    if (!err) err = kErrBadNumber;
  } else if (kind == LFP_KIND_NUMBER) {
    code = QCPL_NUMBER;
    const unsigned char *v = lx->num_qcplLexer;
    bool inf = (v[0] == 1 && v[1] == 0) || (v[0] == 2 && v[1] == 0xFF && v[2] == 0x65);
    if (inf && !err) err = kErrOverflow;
  } else if (kind == LFP_KIND_DOUBLE || kind == LFP_KIND_FLOAT) {
    code = kind == LFP_KIND_DOUBLE ? QCPL_BDOUBLE : QCPL_BFLOAT;
    if (st == LFP_OVERFLOW || st == LFP_UNDERFLOW) {
      code = QCPL_IDENT;
      if (!err) err = kErrOverflow;
    } else if (st != LFP_OK) {
      code = QCPL_IDENT;
      if (!err) err = kErrBadNumber;
    }
  } else {
    dbgdpsmSin(kctx, ntyname, 1, KGE_NUM(uint32_t(kind)));
  }
  std::memcpy(lx->tokbuf_qcplLexer, t, used);
  lx->tokbuf_qcplLexer[used] = '\0';
  lx->toklen_qcplLexer = uint32_t(used);
  p += uint32_t(used);
  return err;
}

uint32_t punctCode(uint32_t c, uint32_t next, uint32_t opt, uint32_t &len, bool mb) {
  len = 1;
  switch (c) {
    case '!': return 230;
    case '&': return 216;
    case '(': return 225;
    case ')': return 229;
    case '*': return 232;
    case '+': return 227;
    case ',': return 219;
    case '-': return 220;
    case '/': return 231;
    case '.': return 226;
    case ':': return 218;
    case ';': return !mb && (opt & QCPL_OPT_SEMICOLON) ? 1175 : 0;
    case '<':
      if (next == '<') { len = 2; return 96; }
      return 224;
    case '=':
      if (next == '>') { len = 2; return 1120; }
      return 221;
    case '>': return 222;
    case '@': return 234;
    case '[': return 223;
    case ']': return 228;
    case '^': return 233;
    case '{': return mb ? 0 : 1647;
    case '}': return mb ? 0 : 1648;
    case '|': return 217;
    default: return 0;
  }
}

template <bool MB>
int scanToken(kgsmp *kctx, qcplLexer *lx) {
  if (lx->state_qcplLexer & QCPL_ST_END) return kErrPastEnd;
  lx->state_qcplLexer &= ~uint32_t(QCPL_ST_QBLANK | QCPL_ST_QUOTED);
  Reader<MB> r(lx);
  uint32_t p = qcplOffset(lx);
  const char *toolong = MB ? "qcplgte_multibyte: prxtvl > MAXUB2!" : "qcplgte: prxtvl > MAXUB2!";
  const char *ntyname = MB ? "qcplgntmb:nty" : "qcplgnt:nty";

  auto finish = [&](uint32_t start, uint32_t end, uint32_t code, int err, const qcplkrow *row,
                    bool comment) {
    lx->tok_qcplLexer = lx->cur_qcplLexer;
    lx->tok_qcplLexer.lxmcur = lx->cur_qcplLexer.lxmbas + start;
    lx->cur_qcplLexer.lxmcur = lx->cur_qcplLexer.lxmbas + end;
    lx->code_qcplLexer = code;
    if (!comment && lx->toklen_qcplLexer > kMaxToken) dbgdpsmSin(kctx, toolong, 0);
    bool reserved;
    if (row) {
      reserved = (row->flags_qcplkrow & QCPLK_RESERVED) ||
                 ((row->flags_qcplkrow & QCPLK_RESOPT) && !(lx->opt_qcplLexer & QCPL_OPT_NORESOPT));
    } else {
      reserved = code != QCPL_IDENT;   // operators, literals, numbers
    }
    if (reserved)
      lx->opt_qcplLexer |= QCPL_OPT_RESERVED;
    else
      lx->opt_qcplLexer &= ~uint32_t(QCPL_OPT_RESERVED);
    lx->state_qcplLexer &= ~uint32_t(QCPL_ST_Q2086 | QCPL_ST_LONGCAP);
    return err;
  };
  auto oneText = [&](const char *text, uint32_t len) {
    lx->tokbuf_qcplLexer[0] = text[0];
    lx->tokbuf_qcplLexer[1] = '\0';
    lx->toklen_qcplLexer = len;
  };

  // Blanks, NULs and comments before the token.
  for (;;) {
    if (p >= r.n) {
      lx->state_qcplLexer |= QCPL_ST_END;
      lx->toklen_qcplLexer = 0;
      lx->tokbuf_qcplLexer[0] = '\0';
      return finish(p, p, QCPL_EOT, 0, nullptr, false);
    }
    unsigned char b = r.t[p];
    if (b == 0) {
      if (p + 1 < r.n) {
        p++;
        continue;
      }
      lx->state_qcplLexer |= QCPL_ST_END;
      lx->toklen_qcplLexer = 0;
      lx->tokbuf_qcplLexer[0] = '\0';
      return finish(p, p, QCPL_EOT, 0, nullptr, false);
    }
    Ch c = r.at(p);
    if (c.cls & LXCL_BLANK) {
      p += c.len;
      continue;
    }
    bool block = b == '/' && r.byte(p + 1) == '*' && p + 1 < r.n &&
                 !(lx->opt_qcplLexer & QCPL_OPT_NOSLASHSTAR);
    bool line = b == '-' && r.byte(p + 1) == '-' && p + 1 < r.n;
    if (!block && !line) break;
    uint32_t start = p, end;
    int err = 0;
    if (block) {
      const void *close = nullptr;
      for (uint32_t q = p + 2; q + 1 < r.n; q++)
        if (r.t[q] == '*' && r.t[q + 1] == '/') {
          close = r.t + q;
          break;
        }
      if (close) {
        end = uint32_t(static_cast<const unsigned char *>(close) - r.t) + 2;
      } else {
        end = r.n;
        err = kErrCommentOpen;
      }
    } else {
      end = p + 2;
      while (end < r.n && r.t[end] != '\n') end++;
      if (end < r.n) end++;
    }
    bool hint = r.byte(p + 2) == '+' && p + 2 < r.n && (lx->state_qcplLexer & QCPL_ST_HINTS);
    if (err || (lx->opt_qcplLexer & QCPL_OPT_COMMENTS) || hint) {
      oneText(block ? "/" : "-", end - start);
      return finish(start, end, QCPL_COMMENT, err, nullptr, true);
    }
    p = end;
  }

  uint32_t start = p;
  Ch c = r.at(p);
  uint32_t code = 0;
  const qcplkrow *row = nullptr;
  int err = 0;
  uint32_t b = r.t[p];

  auto upper = [](uint32_t x) { return x >= 'a' && x <= 'z' ? x - 32 : x; };
  uint32_t b1 = upper(r.byte(p + 1));
  bool q1 = r.byte(p + 1) == '\'' && p + 1 < r.n;
  bool q2 = r.byte(p + 2) == '\'' && p + 2 < r.n;
  uint32_t ub = upper(b);

  if (b == '"') {
    err = scanQuoted(r, p);
    code = QCPL_IDENT;
  } else if (b == '\'') {
    err = scanLiteral(r, p, false, false, false);
    code = QCPL_LITERAL;
  } else if ((ub == 'N' || ub == 'U') && (q1 || (b1 == 'Q' && q2))) {
    err = scanLiteral(r, p, ub == 'N', ub == 'U', !q1);
    code = QCPL_LITERAL;
  } else if (ub == 'Q' && q1) {
    err = scanLiteral(r, p, false, false, true);
    code = QCPL_LITERAL;
  } else if ((b >= '0' && b <= '9') || (b == '.' && r.byte(p + 1) >= '0' && r.byte(p + 1) <= '9' &&
                                        p + 1 < r.n)) {
    err = scanNumber(kctx, r, p, code, ntyname);
  } else {
    uint32_t plen;
    uint32_t pc = c.len == 1 ? punctCode(b, r.byte(p + 1), lx->opt_qcplLexer, plen, MB) : 0;
    if (pc) {
      code = pc;
      lx->tokbuf_qcplLexer[0] = char(b);
      if (plen == 2) lx->tokbuf_qcplLexer[1] = char(r.byte(p + 1));
      lx->tokbuf_qcplLexer[plen] = '\0';
      lx->toklen_qcplLexer = plen;
      p += plen;
    } else if (isSpecial(r, p, 0) || isSpecial(r, p, 1)) {
      int which = isSpecial(r, p, 0) ? 0 : 1;
      uint32_t k = lx->spc_qcplLexer[which].len_qcplspc;
      code = which == 0 ? QCPL_SPC0 : QCPL_SPC1;
      std::memcpy(lx->tokbuf_qcplLexer, r.t + p, k);
      lx->tokbuf_qcplLexer[k] = '\0';
      lx->toklen_qcplLexer = k;
      p += k;
    } else if (c.cls & LXCL_ALPHA) {
      err = scanIdent(kctx, r, p, code, &row);
    } else {
      code = QCPL_IDENT;
      if (c.len == 0) c.len = 1;
      std::memcpy(lx->tokbuf_qcplLexer, r.t + p, c.len);
      lx->tokbuf_qcplLexer[c.len] = '\0';
      lx->toklen_qcplLexer = c.len;
      p += c.len;
      err = kErrBadChar;
    }
  }
  return finish(start, p, code, err, row, false);
}

}  // namespace

extern "C" void qcplits_lx(kgsmp *, qcplLexer *lx, const char *text, uint32_t len,
                           const lxlhd *lang, lxglo *glo, const qcplspc *spc) {
  std::memset(static_cast<void *>(lx), 0, offsetof(qcplLexer, buf_qcplLexer));
  lx->lang_qcplLexer = lang;
  lx->glo_qcplLexer = glo;
  lx->spc_qcplLexer = spc;
  lx->text_qcplLexer = text;
  lx->textlen_qcplLexer = len;
  lx->tokbuf_qcplLexer = lx->buf_qcplLexer;
  lx->tokcap_qcplLexer = QCPL_BUFSZ;
  lx->natbuf_qcplLexer = nullptr;
  lx->buf_qcplLexer[0] = '\0';
  lxmopen(&lx->cur_qcplLexer, text, len, lang, glo, LXM_READ);
  lx->tok_qcplLexer = lx->cur_qcplLexer;
}

extern "C" void qcplcts(kgsmp *, qcplLexer *lx) {
  lx->tokbuf_qcplLexer = lx->buf_qcplLexer;
  lx->tokcap_qcplLexer = QCPL_BUFSZ;
  lx->natbuf_qcplLexer = nullptr;
  lx->text_qcplLexer = nullptr;
  lx->textlen_qcplLexer = 0;
  lx->code_qcplLexer = 0;
}

extern "C" int qcplgte(kgsmp *kctx, qcplLexer *lx) {
  const lxlhd *lang = lx->lang_qcplLexer;
  if (lang && !(lang->lxlhdflg & LXH_SINGLE_BYTE)) return qcplgte_multibyte(kctx, lx);
  return scanToken<false>(kctx, lx);
}

extern "C" int qcplgte_multibyte(kgsmp *kctx, qcplLexer *lx) { return scanToken<true>(kctx, lx); }

extern "C" uint32_t qcplgnt(kgsmp *kctx, qcplLexer *lx) {
  int err = qcplgte(kctx, lx);
  if (err) qcuErroep(kctx, nullptr, qcplTokStart(lx), err);
  return lx->code_qcplLexer;
}

extern "C" void qcplstx(kgsmp *, qcplLexer *lx, qcplsave *save) {
  save->text_qcplsave = lx->text_qcplLexer;
  save->textlen_qcplsave = lx->textlen_qcplLexer;
  save->tok_qcplsave = lx->tok_qcplLexer;
  // Nothing scanned yet: restoring puts both cursors back at the start.
  save->atstart_qcplsave = lx->cur_qcplLexer.lxmcur == lx->cur_qcplLexer.lxmbas;
  save->state_qcplsave = lx->state_qcplLexer;
  save->opt_qcplsave = lx->opt_qcplLexer;
  save->rsvword_qcplsave = lx->rsvword_qcplLexer;
  save->tokbuf_qcplsave = lx->tokbuf_qcplLexer;
  save->tokcap_qcplsave = lx->tokcap_qcplLexer;
  save->natbuf_qcplsave = lx->natbuf_qcplLexer;
}

extern "C" void qcplrtx(kgsmp *kctx, qcplLexer *lx, const qcplsave *save) {
  lx->text_qcplLexer = save->text_qcplsave;
  lx->textlen_qcplLexer = save->textlen_qcplsave;
  lx->tokbuf_qcplLexer = save->tokbuf_qcplsave;
  lx->tokcap_qcplLexer = save->tokcap_qcplsave;
  lx->natbuf_qcplLexer = save->natbuf_qcplsave;
  if (save->atstart_qcplsave) {
    lx->cur_qcplLexer.lxmcur = lx->cur_qcplLexer.lxmbas;
    lx->tok_qcplLexer = lx->cur_qcplLexer;
    lx->code_qcplLexer = 0;
    lx->toklen_qcplLexer = 0;
    lx->tokbuf_qcplLexer[0] = '\0';
  } else {
    // Scan the saved token again so that its code and text are current.
    lx->cur_qcplLexer = save->tok_qcplsave;
    lx->state_qcplLexer = (save->state_qcplsave | QCPL_ST_LONGCAP) & ~uint32_t(QCPL_ST_END);
    lx->opt_qcplLexer = save->opt_qcplsave;
    qcplgte(kctx, lx);
  }
  lx->state_qcplLexer = save->state_qcplsave;
  lx->opt_qcplLexer = save->opt_qcplsave;
  lx->rsvword_qcplLexer = save->rsvword_qcplsave;
}

extern "C" uint32_t qcpllan(kgsmp *kctx, qcplLexer *lx, int n) {
  qcplsave save;
  qcplstx(kctx, lx, &save);
  uint32_t code = lx->code_qcplLexer;
  for (int i = 0; i < n; i++) {
    lx->state_qcplLexer |= QCPL_ST_LONGCAP;
    int err = qcplgte(kctx, lx);
    code = lx->code_qcplLexer;
    if (err || code == QCPL_EOT) break;
  }
  qcplrtx(kctx, lx, &save);
  return code;
}

extern "C" int qcpllat(kgsmp *kctx, qcplLexer *lx, uint32_t code) {
  if (lx->code_qcplLexer == code) return 1;
  qcplsave save;
  qcplstx(kctx, lx, &save);
  int depth = 0, found = 0;
  for (;;) {
    lx->state_qcplLexer |= QCPL_ST_LONGCAP;
    int err = qcplgte(kctx, lx);
    uint32_t c = lx->code_qcplLexer;
    if (err || c == QCPL_EOT) break;
    if (depth == 0 && c == code) {
      found = 1;
      break;
    }
    if (c == 225) depth++;
    if (c == 229) depth--;
  }
  qcplrtx(kctx, lx, &save);
  return found;
}

extern "C" void qcplmkw(kgsmp *kctx, qcplLexer *lx, uint32_t id) {
  qcuErrsep(kctx, nullptr, qcplTokStart(lx));
  size_t len;
  const char *text = qcplkText(id, &len);
  dbgdpsmSig(kctx, kErrNoKeyword, 1, KGE_TXT(text, len));
}
