// File-name format expansion (slgpn.h): %-codes of a user's format filled from
// the request describing the file.
#include "osd/slgpn.h"

#include <cstring>

extern "C" {

const char slgpn_bpUtr[] = "%u_%p_%c";
const char slgpn_arUtr[] = "arch_D-%d_id-%I_S-%e_T-%h_A-%a_%u";
const char slgpn_cfUtr[] = "cf_D-%d_id-%I_%u";
const char slgpn_dfUtr[] = "data_D-%d_I-%I_TS-%N_FNO-%f_%u";
const char slgpn_newUtr[] = "data_D-%d_TS-%N_FNO-%f";
const char slgpn_Ttr[] = "%Y%M%D";
const char slgpn_Ftr[] = "c-%I-%Y%M%D-%q";
const char slgpn_32tt[] = "0123456789abcdefghijklmnopqrstuv";

}  // extern "C"

namespace {

enum Result { OK = 0, TOO_LONG = 1, NO_VALUE = 2, EMPTY_B = 3, CANNOT = -1 };

// Characters go out whole or not at all; a character that does not fit
// marks the output full.
struct Out {
  lxmctx cur;
  lxglo *glo;
  const lxlhd *lang;
  bool full = false;

  Out(char *buf, size_t room, const lxlhd *l, lxglo *g) : glo(g), lang(l) {
    lxmopen(&cur, buf, room, l, g, LXM_WRITE);
  }
  size_t len() const { return size_t(cur.lxmcur - cur.lxmbas); }
  bool chr(const lxmctx *in) {
    if (!full && lxoCpChar(&cur, in, glo) == 0) full = true;
    return !full;
  }
  bool ascii(char c) {
    if (!full && lxoWriChar(&cur, c, glo) == 0) full = true;
    return !full;
  }
  // An ASCII text (our own tables and numbers).
  bool text(const char *s, size_t n) {
    for (size_t i = 0; i < n && !full; ++i) ascii(s[i]);
    return !full;
  }
  bool text(const char *s) { return text(s, strlen(s)); }
  // A text in the request's language.
  bool user(const char *s, size_t n) {
    lxmctx in;
    lxmopen(&in, s, n, lang, glo, LXM_READ);
    for (; !full && in.lxmcur < in.lxmend; lxmfwdx(&in, glo)) chr(&in);
    return !full;
  }
};

bool isChar(const lxmctx *c, char ch, lxglo *glo) { return lxwctex(c, ch, glo) != 0; }
bool atEnd(const lxmctx *c) { return c->lxmcur >= c->lxmend; }

}  // namespace

extern "C" {

int slgpn(slos *err, const slgpnreq *req, char *buf, size_t *outlen) {
  lxglo *glo = req->glo;
  const lxlhd *lang = req->lang;
  // The output is a text even when the first pass fails.
  *outlen = 0;
  buf[0] = '\0';

  auto fail = [&](int result, char letter, size_t soFar) {
    if (result == TOO_LONG) {
      slosFillErr(err, 1, SLGPN_BUFSIZE, "Translation too long", "slgpn");
    } else if (result == NO_VALUE) {
      slosFillErr(err, 2, uint32_t(soFar), "Format incompatible with %F", "slgpn");
      char info[2] = {letter, '\0'};
      slosOtherInfo(err, info);
    }
    return result;
  };
  auto cannot = [&](const char *text) {
    if (text != nullptr) slosFillInt(err, text);
    slosOtherInfo(err, "slgpn");
    return int(CANNOT);
  };

  // 1. What %U stands for.
  const char *utr = slgpn_bpUtr;
  if (req->copy) {
    if (req->devtype == nullptr || strcmp(req->devtype, "DISK") != 0)
      return cannot("Non disk channel for copies");
    if (req->find == SLGPN_PRESENT) {
      if (req->eind == SLGPN_PRESENT || req->hind == SLGPN_PRESENT)
        return cannot("Cannot determine type of file");
      utr = req->f != 0 ? (req->p != 0 ? slgpn_dfUtr : slgpn_newUtr) : slgpn_cfUtr;
    } else if (req->eind == SLGPN_PRESENT && req->hind == SLGPN_PRESENT) {
      utr = slgpn_arUtr;
    } else if (req->eind != SLGPN_PRESENT) {
      return cannot("No info for file type");
    } else {
      return cannot(nullptr);
    }
  }

  // 2. First pass: expand %U, %T and %F into the work area.
  char work[SLGPN_BUFSIZE] = {};
  bool withF = false;
  Out w(work, SLGPN_MAXNAME, lang, glo);
  lxmctx in;
  lxmcpen(&in, req->fmt != nullptr ? req->fmt : "", lang, glo, LXM_READ);
  while (!atEnd(&in)) {
    if (!isChar(&in, '%', glo)) {
      w.chr(&in);
      lxmfwdx(&in, glo);
    } else {
      lxmfwdx(&in, glo);
      if (atEnd(&in)) {
        w.ascii('%');
      } else if (isChar(&in, 'U', glo)) {
        w.text(utr);
        lxmfwdx(&in, glo);
      } else if (isChar(&in, 'T', glo)) {
        w.text(slgpn_Ttr);
        lxmfwdx(&in, glo);
      } else if (isChar(&in, 'F', glo)) {
        if (req->q < 0 || req->q > 255) return fail(NO_VALUE, 'F', w.len());
        withF = true;
        w.text(slgpn_Ftr);
        lxmfwdx(&in, glo);
      } else {
        w.ascii('%');
        w.chr(&in);
        lxmfwdx(&in, glo);
      }
    }
    if (w.full) return fail(TOO_LONG, 0, 0);
  }
  const size_t worklen = w.len();

  // 3. Second pass: fill the codes into the output.
  Out o(buf, SLGPN_MAXNAME, lang, glo);
  int result = OK;
  char letter = 0;
  char lastF = 0;  // the last code that %F does not allow
  auto number = [&](int64_t v, uint32_t mindig, uint32_t flags) {
    char num[21];
    size_t n = lxsCnvIntToNumStr(num, sizeof num, v, mindig, flags, lang, glo);
    o.text(num, n);
  };
  const uint32_t U = LXS_DECIMAL | LXS_UNSIGNED, S = LXS_DECIMAL;
  lxmopen(&in, work, worklen, lang, glo, LXM_READ);
  while (!atEnd(&in) && result == OK && !o.full) {
    if (!isChar(&in, '%', glo)) {
      o.chr(&in);
      lxmfwdx(&in, glo);
      continue;
    }
    lxmfwdx(&in, glo);
    if (atEnd(&in)) {
      o.ascii('%');
      break;
    }
    uint32_t code = lxmc2wx(&in, glo);
    switch (code) {
      case 'a': lastF = 'a'; number(req->a, 0, U); break;
      case 'b': {
        if (req->b == nullptr) {
          result = NO_VALUE;
          letter = 'b';
          break;
        }
        // From the character after the last "/" to the end.
        lxmctx p;
        lxmcpen(&p, req->b, lang, glo, LXM_READ);
        const unsigned char *start = p.lxmcur;
        while (!atEnd(&p)) {
          bool slash = isChar(&p, '/', glo);
          lxmfwdx(&p, glo);
          if (slash) start = p.lxmcur;
        }
        if (start == p.lxmend) {
          result = EMPTY_B;
          break;
        }
        o.user(reinterpret_cast<const char *>(start), size_t(p.lxmend - start));
        break;
      }
      case 'c': {
        lastF = 'c';
        if (req->c & 0x1E0) o.ascii(slgpn_32tt[(req->c >> 5) & 0xF]);
        o.ascii(slgpn_32tt[req->c & 0x1F]);
        break;
      }
      case 'd':
      case 'n': {
        if (req->name == nullptr) {
          result = CANNOT;
          break;
        }
        size_t n = strlen(req->name);
        o.user(req->name, n);
        if (code == 'n')
          for (size_t chars = lxsCntChar(req->name, n, 0, lang, glo); chars < 8; ++chars) o.ascii('x');
        break;
      }
      case 'D': number(req->D, 2, S); break;
      case 'M': number(req->M, 2, S); break;
      case 'Y': number(req->Y, 4, S); break;
      case 'e':
        lastF = 'e';
        if (req->eind != SLGPN_PRESENT || req->e == nullptr) {
          result = NO_VALUE;
          letter = 'e';
        } else {
          o.user(req->e, strlen(req->e));
        }
        break;
      case 'f':
        lastF = 'f';
        if (req->find != SLGPN_PRESENT) {
          result = NO_VALUE;
          letter = 'f';
        } else {
          number(req->f, 0, U);
        }
        break;
      case 'h':
        lastF = 'h';
        if (req->hind != SLGPN_PRESENT) {
          result = NO_VALUE;
          letter = 'h';
        } else {
          number(req->h, 0, U);
        }
        break;
      case 'I': number(req->I, 0, U); break;
      case 'N': {
        lastF = 'N';
        if (req->Nind != SLGPN_PRESENT || req->N == nullptr) {
          result = NO_VALUE;
          letter = 'N';
          break;
        }
        lxmctx t;
        lxmcpen(&t, req->N, lang, glo, LXM_READ);
        for (; !atEnd(&t) && !o.full; lxmfwdx(&t, glo)) {
          if (isChar(&t, '$', glo)) o.ascii('_');
          else o.chr(&t);
        }
        break;
      }
      case 'p': lastF = 'p'; number(req->p, 0, S); break;
      case 'q':
        // Two base-32 digits cover 0 .. 511; anything else has no name.
        if (req->q < 0 || req->q > 511) {
          result = NO_VALUE;
          letter = 'q';
        } else {
          o.ascii(slgpn_32tt[req->q / 16]);
          o.ascii(slgpn_32tt[req->q % 16]);
        }
        break;
      case 's': lastF = 's'; number(req->s, 0, U); break;
      case 't': lastF = 't'; number(req->t, 0, U); break;
      case 'u': {
        lastF = 'u';
        const uint32_t s = req->s, t = req->t;
        const int shifts[] = {25, 20, 15, 10, 5, 0};
        o.ascii(slgpn_32tt[(s >> 5) & 0x1F]);
        o.ascii(slgpn_32tt[s & 0x1F]);
        for (int sh : shifts) o.ascii(slgpn_32tt[(t >> sh) & 0x1F]);
        break;
      }
      default:
        o.ascii('%');
        o.chr(&in);
        break;
    }
    lxmfwdx(&in, glo);
  }
  // 5. Whatever happened in this pass, the output is a terminated text.
  const size_t len = o.len();
  buf[len] = '\0';
  *outlen = len;
  if (o.full) return fail(TOO_LONG, 0, 0);
  if (result == NO_VALUE) return fail(NO_VALUE, letter, len);
  if (result == CANNOT) return cannot("No database name");
  if (result != OK) return result;
  // 4. %F allows only the codes that name the control file's day.
  if (withF && lastF != 0) return fail(NO_VALUE, lastF, len);
  return OK;
}

}  // extern "C"
