// A growable array of fixed-size entries in chunks: one chunk (level 0), a
// directory of chunks (level 1) or a top table of directories (level 2).
// Users compute entry addresses with kopdent; kopdmm adds a chunk when the
// next position reaches the capacity.
#ifndef QUILL_CLIENT_KOPD_H
#define QUILL_CLIENT_KOPD_H

#include <cstddef>
#include <cstdint>

extern "C" {

typedef void *(*kopdalf)(void *ctx, size_t size);
typedef void (*kopdfrf)(void *ctx, void *mem);

struct kopdar {
  void *base_kopdar;
  int32_t next_kopdar;        // 1 + entries in use
  int32_t first_kopdar;       // always 1
  uint32_t cap_kopdar;        // entries the chunks hold
  uint32_t emask_kopdar;      // entry within its chunk
  uint32_t cmask_kopdar;      // chunk within its directory
  uint32_t dmask_kopdar;      // directory within the top table
  uint32_t step_kopdar;       // entries per chunk
  uint32_t csize_kopdar;      // bytes per chunk
  uint8_t cshift_kopdar;
  uint8_t dshift_kopdar;
  uint8_t level_kopdar;
  kopdalf alloc_kopdar;
  kopdfrf free_kopdar;
  void *ctx_kopdar;
};

enum { KOPD_SLOTS = 256, KOPD_CHUNK_BYTES = 2048, KOPD_ERR_LIMIT = 22813, KOPD_ERR_NOMEM = -1 };

// Null when the header or the first chunk cannot be allocated.
kopdar *kopdarnew(kopdalf af, kopdfrf ff, void *ctx, size_t esize);
// 0; KOPD_ERR_NOMEM or KOPD_ERR_LIMIT with the array unchanged.
int kopdmm(kopdar *ar);
void kopd_free(kopdar *ar);

}  // extern "C"

// Address of entry i (0-based) of an array of entries of esize bytes.
inline void *kopdent(const kopdar *ar, uint32_t i, size_t esize) {
  size_t off = size_t(i & ar->emask_kopdar) * esize;
  char *chunk;
  if (ar->level_kopdar == 0) {
    chunk = static_cast<char *>(ar->base_kopdar);
  } else if (ar->level_kopdar == 1) {
    chunk = static_cast<char **>(ar->base_kopdar)[(i & ar->cmask_kopdar) >> ar->cshift_kopdar];
  } else {
    char **dir = static_cast<char ***>(ar->base_kopdar)[(i & ar->dmask_kopdar) >> ar->dshift_kopdar];
    chunk = dir[(i & ar->cmask_kopdar) >> ar->cshift_kopdar];
  }
  return chunk + off;
}

#endif
