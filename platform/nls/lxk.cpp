// LIKE matching over a language's character set (lxk.h).
#include "platform/nls/lxk.h"

#include <vector>

namespace {

std::vector<uint32_t> chars(const void *p, size_t len, lxglo *glo, const lxlhd *hnd) {
  std::vector<uint32_t> out;
  lxmctx cur;
  lxmopen(&cur, p, len, hnd, glo, LXM_READ);
  while (cur.lxmcur < cur.lxmend) {
    out.push_back(lxmc2wx(&cur, glo));
    if (lxmfwdx(&cur, glo) == 0) break;
  }
  return out;
}

// A pattern element: a literal character, any one character, or any run.
struct Elem {
  enum Kind : uint8_t { LIT, ONE, ANY } kind;
  uint32_t ch;
};

}  // namespace

extern "C" {

int32_t lxkLike(const void *text, size_t tlen, const void *pat, size_t plen, const void *esc, size_t esclen,
                int32_t *err, lxglo *glo, const lxlhd *hnd) {
  int32_t dummy;
  if (!err) err = &dummy;
  *err = LXK_OK;
  if ((!text && tlen) || (!pat && plen)) { *err = LXK_EARG; return 0; }
  std::vector<uint32_t> t = chars(text, tlen, glo, hnd), p = chars(pat, plen, glo, hnd);
  bool has_esc = esc != nullptr;
  uint32_t e = 0;
  if (has_esc) {
    std::vector<uint32_t> ev = chars(esc, esclen, glo, hnd);
    if (ev.size() != 1) { *err = LXK_EESCLEN; return 0; }
    e = ev[0];
  }
  std::vector<Elem> el;
  for (size_t i = 0; i < p.size(); ++i) {
    uint32_t c = p[i];
    if (has_esc && c == e) {
      if (i + 1 >= p.size() || (p[i + 1] != '%' && p[i + 1] != '_' && p[i + 1] != e)) {
        *err = LXK_EESCSEQ;
        return 0;
      }
      el.push_back({Elem::LIT, p[++i]});
    } else if (c == '%') {
      if (el.empty() || el.back().kind != Elem::ANY) el.push_back({Elem::ANY, 0});
    } else if (c == '_') {
      el.push_back({Elem::ONE, 0});
    } else {
      el.push_back({Elem::LIT, c});
    }
  }
  // Greedy match that backtracks only to the last '%': linear in practice.
  size_t ti = 0, pi = 0, star = SIZE_MAX, mark = 0;
  while (ti < t.size()) {
    if (pi < el.size() && (el[pi].kind == Elem::ONE || (el[pi].kind == Elem::LIT && el[pi].ch == t[ti]))) {
      ++ti;
      ++pi;
    } else if (pi < el.size() && el[pi].kind == Elem::ANY) {
      star = pi++;
      mark = ti;
    } else if (star != SIZE_MAX) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return 0;
    }
  }
  while (pi < el.size() && el[pi].kind == Elem::ANY) ++pi;
  return pi == el.size() ? 1 : 0;
}

}  // extern "C"
