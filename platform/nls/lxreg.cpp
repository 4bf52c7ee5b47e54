#include "platform/nls/lxreg.h"

#include <cstring>
#include <string>

extern "C" {

int32_t lxregcomp(lxregst *st, const char *pat, size_t len, int32_t, int32_t, const lxregmem *mem, lxglo *,
                  const lxlhd *) {
  if (!st || (!pat && len)) return LXREG_EARG;
  st->magic = 0;
  if (len && memchr(pat, '\0', len)) return LXREG_EPATTERN;
  char *copy = nullptr;
  std::string local;
  if (mem && mem->alloc) {
    copy = static_cast<char *>(mem->alloc(mem->ctx, len + 1));
    if (!copy) return LXREG_ENOMEM;
  } else {
    local.resize(len + 1);
    copy = local.data();
  }
  if (len) memcpy(copy, pat, len);
  copy[len] = '\0';
  int rc = regcomp(&st->re, copy, REG_EXTENDED | REG_NOSUB);
  if (mem && mem->alloc && mem->free) mem->free(mem->ctx, copy);
  if (rc == REG_ESPACE) return LXREG_ENOMEM;
  if (rc != 0) return LXREG_EPATTERN;
  st->magic = LXREG_MAGIC;
  return LXREG_OK;
}

int32_t lxregexec(lxregst *st, const char *text, size_t len, int32_t, void *, size_t) {
  if (!st || st->magic != LXREG_MAGIC || (!text && len)) return LXREG_EARG;
  static const char kEmpty[] = "";
  regmatch_t m[1];
  m[0].rm_so = 0;
  m[0].rm_eo = regoff_t(len);
  // The text is not terminated: REG_STARTEND bounds it.
  int rc = regexec(&st->re, text ? text : kEmpty, 1, m, REG_STARTEND);
  if (rc == 0) return LXREG_OK;
  return rc == REG_NOMATCH ? LXREG_NOMATCH : LXREG_ENOMEM;
}

void lxregfree(lxregst *st) {
  if (!st || st->magic != LXREG_MAGIC) return;
  regfree(&st->re);
  st->magic = 0;
}

}  // extern "C"
