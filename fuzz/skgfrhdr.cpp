// Header blocks of data files as read from disk: the format check, the
// block-size reader in both byte orders and the snapshot-name reader. The
// block lies in an area of the largest block size, as a reader's would.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "osd/skgfr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  constexpr size_t kArea = 16384;
  if (size > kArea) return 0;
  skgfrctx ctx;
  std::memset(static_cast<void *>(&ctx), 0, sizeof ctx);
  std::vector<uint8_t> block(kArea, 0);
  if (size) std::memcpy(block.data(), data, size);
  skgfrchkhdr0(0, data, size);
  slerc se;
  for (int32_t ftype : {0, int32_t(SKGF_FT_SWAPPED)}) {
    std::vector<uint8_t> b = block;
    uint32_t bs = skgfrgbsz(&se, &ctx, ftype, b.data());
    if (bs > kArea || (bs && bs % 512)) std::abort();
  }
  std::vector<uint8_t> b = block;
  char name[SKGFR_SNAPNAME_MAX + 1];
  std::memset(name, 0x55, sizeof name);
  if (skgfrsnapflg(&se, &ctx, b.data(), name) && std::strlen(name) > SKGFR_SNAPNAME_MAX) std::abort();
  return 0;
}
