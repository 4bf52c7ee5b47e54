// Runtime library: keyword-to-value and value-to-keyword lookups over sorted
// {keyword, value} tables (lct.h).
#include "platform/runtime/lct.h"

#include <cctype>

namespace {

// Byte order of word (upper-cased when fold) against a table keyword.
int cmp(const char *word, const char *key, bool fold) {
  for (;; ++word, ++key) {
    unsigned char a = static_cast<unsigned char>(*word);
    unsigned char b = static_cast<unsigned char>(*key);
    if (fold) a = static_cast<unsigned char>(std::toupper(a));
    if (a != b) return a < b ? -1 : 1;
    if (!a) return 0;
  }
}

}  // namespace

extern "C" int32_t lctbval(const lctb *tab, size_t rows, const char *word, int mode) {
  if (!tab || !word) return 0;
  size_t lo = 0, hi = rows;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int c = cmp(word, tab[mid].name_lctb, mode == 1);
    if (c == 0) return tab[mid].val_lctb;
    if (c < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return 0;
}

extern "C" const char *lctbnam(const lctb *tab, size_t rows, int32_t val) {
  if (!tab) return nullptr;
  for (size_t i = 0; i < rows; i++)
    if (tab[i].val_lctb == val) return tab[i].name_lctb;
  return nullptr;
}
