// Internal helpers shared by the storage-library interface's modules.
#ifndef QUILL_OSD_KFKLI_H
#define QUILL_OSD_KFKLI_H

#include <cstring>

#include "osd/kfkl.h"

namespace kfkli {

// Internal errors go to the host with typed arguments; the interface
// carries on when the host returns.
inline void err0(const kfklmodctx *m, const char *tag) {
  // A missing context, callback table or callback makes the report a silent no-op, so callers
  // report without testing first. The last argument counts the typed arguments that follow, here
  // 0.
  if (m && m->cbk && m->cbk->error_skgcb) m->cbk->error_skgcb(m->cbctx, tag, 0);
}
inline void errn(const kfklmodctx *m, const char *tag, uint64_t a) {
  if (m && m->cbk && m->cbk->error_skgcb) m->cbk->error_skgcb(m->cbctx, tag, 1, SKGCB_ARG_NUM, a);
}
inline void errnn(const kfklmodctx *m, const char *tag, uint64_t a, uint64_t b) {
  if (m && m->cbk && m->cbk->error_skgcb)
    m->cbk->error_skgcb(m->cbctx, tag, 2, SKGCB_ARG_NUM, a, SKGCB_ARG_NUM, b);
}
// The text travels as its length followed by its pointer, yet counts as one argument; t must be a
// terminated string, since strlen reads it.
inline void errt(const kfklmodctx *m, const char *tag, const char *t) {
  if (m && m->cbk && m->cbk->error_skgcb)
    m->cbk->error_skgcb(m->cbctx, tag, 1, SKGCB_ARG_TEXT, uint32_t(strlen(t)), t);
}
inline void errtn(const kfklmodctx *m, const char *tag, const char *t, uint64_t a) {
  if (m && m->cbk && m->cbk->error_skgcb)
    m->cbk->error_skgcb(m->cbctx, tag, 2, SKGCB_ARG_TEXT, uint32_t(strlen(t)), t, SKGCB_ARG_NUM, a);
}

// A null context fails silently because there is no mod to report through.
inline bool checkmagic(const kfklctx *ctx) {
  if (!ctx) return false;
  if (ctx->magic == KFKL_MAGIC) return true;
  errnn(ctx->mod, "kfklCheckMagic", ctx->magic, KFKL_MAGIC);
  return false;
}

// Needs room of at least 1; with room 4, "abcdef" is stored as "abc" plus the terminator.
inline void copyz(char *dst, size_t room, const char *src) {
  size_t n = strnlen(src, room - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

inline void selflink(kfkldisk *rec) { rec->links.next = rec->links.prev = &rec->links; }

}  // namespace kfkli

#endif
