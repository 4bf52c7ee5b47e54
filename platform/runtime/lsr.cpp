// Runtime library: stable sort of fixed-width elements by a caller's comparison
// (lsr.h).
#include "platform/runtime/lsr.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {

int lsrsrx(void *array, size_t count, size_t width, lsrcmp cmp, void *ctx) {
  if ((!array && count) || !cmp || width == 0) return -1;
  if (count < 2) return 0;
  char *base = static_cast<char *>(array);
  std::vector<const char *> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = base + i * width;
  std::stable_sort(order.begin(), order.end(),
                   [&](const char *a, const char *b) { return cmp(a, b, ctx) < 0; });
  std::vector<char> sorted(count * width);
  for (size_t i = 0; i < count; ++i) memcpy(sorted.data() + i * width, order[i], width);
  memcpy(base, sorted.data(), count * width);
  return 0;
}

}  // extern "C"
