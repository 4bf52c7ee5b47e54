// Health-check objects: formatting messages and message groups in the
// session's language.
#include "diag/health/dbghmoint.h"

using namespace dbghmoint;

extern "C" {

namespace {

struct Expander {
  char *out;
  size_t room;                     // bytes before the terminating zero
  size_t pos = 0;
  const lxlhd *lang;
  lxglo *glo;
  bool single;

  bool full() const { return pos >= room; }
  // Length of the character at p (n bytes left).
  size_t charlen(const char *p, size_t n) const {
    if (single || n == 0) return n ? 1 : 0;
    lxmctx cur;
    lxmopen(&cur, p, n, lang, glo, LXM_READ);
    size_t l = lxmfwdx(&cur, glo);
    return l ? l : 1;
  }
  // Copies whole characters while they fit.
  void put(const char *p, size_t n) {
    while (n && !full()) {
      size_t l = charlen(p, n);
      if (l > n) l = n;
      if (pos + l > room) {
        pos = room;  // a character that does not fit ends the output
        return;
      }
      memcpy(out + pos, p, l);
      pos += l;
      p += l;
      n -= l;
    }
  }
  void putc(char c) { put(&c, 1); }
};

}  // namespace

uint32_t dbghmo_sprintf(char *out, size_t size, const char *tmpl, lxlhd *lang, lxglo *glo, const char *a1,
                        const char *a2, const char *a3, const char *a4, const char *a5) {
  if (!out || size == 0) return 0;
  const char *args[DBGHMO_MSG_ARGS] = {a1, a2, a3, a4, a5};
  bool single = !lang || (lang->lxlhdflg & LXH_SINGLE_BYTE);
  Expander x{out, size - 1, 0, lang, glo, single};
  auto arg = [&](uint32_t i) {
    if (i < DBGHMO_MSG_ARGS && args[i]) x.put(args[i], strlen(args[i]));
  };
  uint32_t seq = 0;
  size_t n = tmpl ? strlen(tmpl) : 0;
  size_t i = 0;
  while (i < n && !x.full()) {
    char c = tmpl[i];
    if (c == '\\') {
      if (i + 1 >= n) {
        x.putc('\\');
        break;
      }
      char d = tmpl[i + 1];
      if (d == '0') {
        x.putc('\0');
      } else if (d == 'N' || d == 'n') {
        x.putc('\n');
      } else if (d == 'T' || d == 't') {
        x.putc('\t');
      } else {
        size_t l = x.charlen(tmpl + i + 1, n - i - 1);
        x.put(tmpl + i + 1, l);
        i += l - 1;
      }
      i += 2;
      continue;
    }
    if (c == '%') {
      if (i + 1 >= n) {
        x.putc('%');
        break;
      }
      char d = tmpl[i + 1];
      if (d == '%') {
        x.putc('%');
        i += 2;
      } else if (d == 's' || d == 'S') {
        arg(seq++);
        i += 2;
      } else if (d >= '0' && d <= '9' && i + 3 < n && tmpl[i + 2] == '!' && (tmpl[i + 3] == 's' || tmpl[i + 3] == 'S')) {
        arg(uint32_t(d - '0'));
        i += 4;
      } else {
        x.putc('%');
        i += 1;
      }
      continue;
    }
    size_t l = x.charlen(tmpl + i, n - i);
    x.put(tmpl + i, l);
    i += l;
  }
  out[x.pos] = 0;
  return uint32_t(x.pos);
}

int dbghmo_format_msgrec(dbgc *ctx, dbghmm_msgrec *rec, lmshd *msgh, lxlhd *lang, lxglo *glo,
                         dbghmo_alloc_cbf *alloc, char **text, uint32_t *len) {
  lmshd own;
  bool opened = false;
  int rc = framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!rec) null_arg(ctx, "msg_recp");
    if (!text) null_arg(ctx, "text_msgpp");
    if (!len) null_arg(ctx, "text_msglp");
    size_t sum = 0;
    for (auto &a : rec->args) {
      // A stored length beyond its field is cut to it.
      if (a.len > DBGHM_VALUE_MAX) a.len = DBGHM_VALUE_MAX;
      a.text[a.len] = 0;
      sum += a.len;
    }
    if (!msgh) {
      int32_t st = 0;
      lmsaicmt(&own, 0, "KALVO", "TVK", 0, lang, glo, &st);
      msgh = &own;
      opened = true;
    }
    char tmpl[DBGHMO_TMPL_SIZE];
    tmpl[0] = 0;
    lmsagbf(msgh, rec->msgno, tmpl, sizeof tmpl);
    if (msgh->sts_lmshd != LMS_OK) {
      char *t = static_cast<char *>(alloc(ctx, 100, 0, "dbghmo format msgrec"));
      int n = snprintf(t, 100, "%s-%05u: Message not found", "TVK", rec->msgno);
      *text = t;
      *len = uint32_t(n);
      return;
    }
    size_t size = strlen(tmpl) + sum + 1000;
    char *t = static_cast<char *>(alloc(ctx, size, 0, "Message buffer"));
    *len = dbghmo_sprintf(t, size, tmpl, lang, glo, rec->args[0].text, rec->args[1].text, rec->args[2].text,
                          rec->args[3].text, rec->args[4].text);
    *text = t;
  });
  if (opened) lmsatrm(&own);
  return rc;
}

int dbghmo_format_msgobj(dbgc *ctx, dbghmo_msgobj *obj, lxlhd *lang, lxglo *glo, dbghmo_alloc_cbf *alloc,
                         char **text, uint32_t *len) {
  return framed(ctx, [&] {
    if (!alloc) no_alloc(ctx);
    if (!obj) null_arg(ctx, "msg_objp");
    if (!text) null_arg(ctx, "text_msgpp");
    if (!len) null_arg(ctx, "text_msglp");
    char *buf = static_cast<char *>(alloc(ctx, DBGHMO_FMT_SIZE, 1, "format string"));
    uint32_t n = 0;
    for (uint16_t i = 0; i < obj->num_used; ++i) {
      char *t = nullptr;
      uint32_t tl = 0;
      if (!dbghmo_format_msgrec(ctx, &obj->recs[i], obj->msgh, lang, glo, dbghmo_alloc, &t, &tl)) kgerse(gp(ctx));
      bool fits = true;
      if (i > 0) {
        if (n + 2 >= DBGHMO_FMT_SIZE)
          fits = false;
        else
          memcpy(buf + n, "  ", 2), n += 2;
      }
      if (fits && n + tl >= DBGHMO_FMT_SIZE) fits = false;
      if (fits) memcpy(buf + n, t, tl), n += tl;
      dbghmo_free(ctx, t, "dbghmo format msgrec");
      if (!fits) break;
    }
    buf[n] = 0;
    *text = buf;
    *len = n;
  });
}

}  // extern "C"
