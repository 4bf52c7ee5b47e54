// Chunked growable array (kopd.h): level 0, 1 and 2 directories of fixed-size
// chunks; kopdmm adds a chunk when a position passes the capacity.
#include "client/kopd.h"

#include <cstring>

namespace {

constexpr size_t DIR_BYTES = KOPD_SLOTS * sizeof(void *);

void *take(kopdar *ar, size_t n) { return ar->alloc_kopdar(ar->ctx_kopdar, n); }
void give(kopdar *ar, void *p) {
  if (p) ar->free_kopdar(ar->ctx_kopdar, p);
}

// A directory (or top table) with every slot empty.
void **new_dir(kopdar *ar) {
  void **d = static_cast<void **>(take(ar, DIR_BYTES));
  if (d) memset(d, 0, DIR_BYTES);
  return d;
}

}  // namespace

extern "C" {

kopdar *kopdarnew(kopdalf af, kopdfrf ff, void *ctx, size_t esize) {
  if (!af || !ff || esize == 0) return nullptr;
  auto *ar = static_cast<kopdar *>(af(ctx, sizeof(kopdar)));
  if (!ar) return nullptr;
  memset(ar, 0, sizeof *ar);
  uint8_t shift;
  if (esize * 2 >= KOPD_CHUNK_BYTES) {
    shift = 1;
  } else {
    shift = 2;
    while ((esize << shift) < KOPD_CHUNK_BYTES) ++shift;
  }
  uint32_t per = 1u << shift;
  ar->cap_kopdar = per;
  ar->step_kopdar = per;
  ar->emask_kopdar = per - 1;
  ar->cmask_kopdar = 0xffu << shift;
  ar->dmask_kopdar = 0xff00u << shift;
  ar->csize_kopdar = uint32_t(esize * per);
  ar->cshift_kopdar = shift;
  ar->dshift_kopdar = uint8_t(shift + 8);
  ar->level_kopdar = 0;
  ar->alloc_kopdar = af;
  ar->free_kopdar = ff;
  ar->ctx_kopdar = ctx;
  ar->base_kopdar = af(ctx, ar->csize_kopdar);
  if (!ar->base_kopdar) {
    ff(ctx, ar);
    return nullptr;
  }
  ar->next_kopdar = 1;
  ar->first_kopdar = 1;
  return ar;
}

// Every allocation is made before anything is linked in, so a failure
// leaves the array as it was.
int kopdmm(kopdar *ar) {
  const uint32_t cap = ar->cap_kopdar, sh = ar->cshift_kopdar;
  if (ar->level_kopdar == 0) {
    void **dir = new_dir(ar);
    void *chunk = dir ? take(ar, ar->csize_kopdar) : nullptr;
    if (!chunk) {
      give(ar, dir);
      return KOPD_ERR_NOMEM;
    }
    dir[0] = ar->base_kopdar;
    dir[1] = chunk;
    ar->base_kopdar = dir;
    ar->level_kopdar = 1;
  } else if (cap & (ar->cmask_kopdar | ar->emask_kopdar)) {
    void **dir = ar->level_kopdar == 1
                     ? static_cast<void **>(ar->base_kopdar)
                     : static_cast<void ***>(ar->base_kopdar)[(cap & ar->dmask_kopdar) >> ar->dshift_kopdar];
    void *chunk = take(ar, ar->csize_kopdar);
    if (!chunk) return KOPD_ERR_NOMEM;
    dir[(cap & ar->cmask_kopdar) >> sh] = chunk;
  } else if (ar->level_kopdar == 1) {
    void **top = new_dir(ar);
    void **dir = top ? new_dir(ar) : nullptr;
    void *chunk = dir ? take(ar, ar->csize_kopdar) : nullptr;
    if (!chunk) {
      give(ar, dir);
      give(ar, top);
      return KOPD_ERR_NOMEM;
    }
    dir[0] = chunk;
    top[0] = ar->base_kopdar;
    top[1] = dir;
    ar->base_kopdar = top;
    ar->level_kopdar = 2;
  } else {
    // 255 full directories: the top table's last slot stays unused.
    if ((cap & ar->dmask_kopdar) == ar->dmask_kopdar) return KOPD_ERR_LIMIT;
    void **dir = new_dir(ar);
    void *chunk = dir ? take(ar, ar->csize_kopdar) : nullptr;
    if (!chunk) {
      give(ar, dir);
      return KOPD_ERR_NOMEM;
    }
    dir[0] = chunk;
    static_cast<void ***>(ar->base_kopdar)[(cap & ar->dmask_kopdar) >> ar->dshift_kopdar] = dir;
  }
  ar->cap_kopdar = cap + ar->step_kopdar;
  return 0;
}

void kopd_free(kopdar *ar) {
  if (!ar) return;
  const uint32_t chunks = ar->cap_kopdar >> ar->cshift_kopdar;
  if (ar->level_kopdar == 0) {
    give(ar, ar->base_kopdar);
  } else if (ar->level_kopdar == 1) {
    void **dir = static_cast<void **>(ar->base_kopdar);
    for (uint32_t c = chunks; c-- > 0;) give(ar, dir[c]);
    give(ar, dir);
  } else {
    void ***top = static_cast<void ***>(ar->base_kopdar);
    for (uint32_t d = 0; d * KOPD_SLOTS < chunks; ++d) {
      uint32_t n = chunks - d * KOPD_SLOTS;
      if (n > KOPD_SLOTS) n = KOPD_SLOTS;
      for (uint32_t c = 0; c < n; ++c) give(ar, top[d][c]);
      give(ar, top[d]);
    }
    give(ar, top);
  }
  ar->free_kopdar(ar->ctx_kopdar, ar);
}

}  // extern "C"
