// POSIX extended regular expressions (lxreg.h) over regcomp, compiled once into
// a caller's state.
#include "platform/nls/lxreg.h"

#include <clocale>
#include <cstring>
#include <locale.h>
#include <string>

#include "platform/nls/lxcs.h"

namespace {

// The C library's matcher reads characters by the thread's locale: each
// call runs under the locale of the handle's character set, set for this
// thread only and put back after.
locale_t charset_locale(uint16_t cs) {
  static const locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", locale_t(0));
  static const locale_t bytes = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return cs == LX_UTF8 ? utf8 : bytes;
}

class InLocale {
 public:
  explicit InLocale(locale_t loc) : old_(loc ? uselocale(loc) : locale_t(0)) {}
  ~InLocale() {
    if (old_) uselocale(old_);
  }
  bool ok() const { return old_ != locale_t(0); }
  InLocale(const InLocale &) = delete;
  InLocale &operator=(const InLocale &) = delete;

 private:
  locale_t old_;
};

}  // namespace

extern "C" {

int32_t lxregcomp(lxregst *st, const char *pat, size_t len, int32_t, int32_t, const lxregmem *mem, lxglo *,
                  const lxlhd *hnd) {
  if (!st || (!pat && len)) return LXREG_EARG;
  st->magic = 0;
  st->cs = lxcs::charset_of(hnd);
  InLocale in(charset_locale(st->cs));
  if (!in.ok()) return LXREG_ENOMEM;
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
  InLocale in(charset_locale(st->cs));
  if (!in.ok()) return LXREG_ENOMEM;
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
