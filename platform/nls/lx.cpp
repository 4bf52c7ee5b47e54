#include "platform/nls/lx.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kGloMagic = 0x4C58474Cu;  // "LXGL"
constexpr uint32_t kHndMagic = 0x4C58484Eu;  // "LXHN"

struct Charset {
  const char *name;
  uint16_t id;
  uint16_t maxw;
};

// The built-in language data.
struct LangData {
  uint32_t magic;
  const char *language;
  const char *territory;
  Charset sets[2];
};

const LangData kData = {0x4C584441u, "AMERICAN", "AMERICA",
                        {{"US7ASCII", LX_US7ASCII, 1}, {"UTF8", LX_UTF8, 4}}};

bool data_ok(const void *p) {
  return p == &kData;
}

bool same_ci(const char *a, size_t alen, const char *b) {
  size_t blen = strlen(b);
  if (alen != blen) return false;
  for (size_t i = 0; i < alen; ++i)
    if (toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

}  // namespace

extern "C" {

void *lxdobl = const_cast<LangData *>(&kData);

int32_t lxinitc(lxglo *glo, void *data, int32_t, int32_t) {
  if (!glo) return 5;
  void *d = data ? data : (glo->lxglodat ? glo->lxglodat : lxdobl);
  // lxlinit's areas may be handed in as the data to copy.
  if (!data_ok(d)) {
    const lxglo *src = static_cast<const lxglo *>(d);
    if (src->lxglomgc != kGloMagic || !data_ok(src->lxglodat)) return 5;
    d = src->lxglodat;
  }
  glo->lxglodat = d;
  glo->lxglodp = &glo->lxglodat;
  glo->lxglomgc = kGloMagic;
  glo->lxglosts = 1;
  return 0;
}

lxglo *lxlinit(void *, int32_t, int32_t *status) {
  lxglo *g = static_cast<lxglo *>(calloc(1, LXGLO_SIZE));
  if (!g || lxinitc(g, nullptr, 0, 0) != 0) {
    free(g);
    if (status) *status = 5;
    return nullptr;
  }
  g->lxgloown = 1;
  if (status) *status = 0;
  return g;
}

int32_t lxlterm(lxglo *glo) {
  if (!glo) return 0;
  if (glo->lxglomgc == kGloMagic && glo->lxgloown) {
    glo->lxglomgc = 0;
    free(glo);
    return 0;
  }
  glo->lxglosts = 0;
  glo->lxglomgc = 0;
  return 0;
}

lxlhd *lxhLaToId(const char *name, size_t namelen, lxlhd *hnd, int32_t, lxglo *glo) {
  if (!name || !hnd) return nullptr;
  if (glo && glo->lxglosts && !data_ok(glo->lxglodat)) return nullptr;
  if (namelen == 0) namelen = strlen(name);
  // LANGUAGE[_TERRITORY][.CHARSET]; the territory may itself hold a '_'.
  const char *end = name + namelen;
  const char *dot = static_cast<const char *>(memchr(name, '.', namelen));
  const char *lang_end = dot ? dot : end;
  const char *us = static_cast<const char *>(memchr(name, '_', size_t(lang_end - name)));
  const char *lang = name;
  size_t lang_len = size_t((us ? us : lang_end) - name);
  const char *terr = us ? us + 1 : nullptr;
  size_t terr_len = us ? size_t(lang_end - terr) : 0;
  const char *cs = dot ? dot + 1 : nullptr;
  size_t cs_len = dot ? size_t(end - cs) : 0;

  if (lang_len && !same_ci(lang, lang_len, kData.language)) return nullptr;
  if (terr && !same_ci(terr, terr_len, kData.territory)) return nullptr;
  const Charset *set = &kData.sets[0];
  if (cs) {
    set = nullptr;
    for (const Charset &c : kData.sets)
      if (same_ci(cs, cs_len, c.name)) set = &c;
    if (!set) return nullptr;
  }

  memset(hnd, 0, sizeof *hnd);
  hnd->lxlhdlang = 1;
  hnd->lxlhdterr = 1;
  hnd->lxlhdcs = set->id;
  hnd->lxlhdmaxw = set->maxw;
  hnd->lxlhdflg = set->maxw == 1 ? LXH_SINGLE_BYTE : 0;
  snprintf(hnd->lxlhdlnm, sizeof hnd->lxlhdlnm, "%s", kData.language);
  snprintf(hnd->lxlhdtnm, sizeof hnd->lxlhdtnm, "%s", kData.territory);
  snprintf(hnd->lxlhdcnm, sizeof hnd->lxlhdcnm, "%s", set->name);
  snprintf(hnd->lxlhdfull, sizeof hnd->lxlhdfull, "%s_%s.%s", kData.language, kData.territory,
           set->name);
  hnd->lxlhdmgc = kHndMagic;
  return hnd;
}

}  // extern "C"
