// Call-stack trace and memory dumps: the thread's call stack as a table of
// calling locations, call types, entry points and argument words with
// recursion folded, the binary dump of each frame, dumps of the memory the
// argument words point to, and the compact caller list ("a<-b<-c").
//
// Everything is written through the caller's kgds_out_context (skgds.h);
// the trace allocates nothing and reads doubtful memory only after probing.
#ifndef QUILL_OSD_KGDS_H
#define QUILL_OSD_KGDS_H

#include <cstddef>
#include <cstdint>

#include "osd/skgds.h"

extern "C" {

// Flags of kgdsdst.
enum {
  KGDS_LOCAL = 0x1,      // passed to the walk
  KGDS_BINARY = 0x2,     // binary stack dump and address dump
  KGDS_NORMSYM = 0x8,    // normalise names (caller list)
  KGDS_NOOFFSET = 0x10,  // names without offsets
};

// Working limits.
enum {
  KGDS_CHUNK = 25,
  KGDS_RING = 30,
  KGDS_SAVED = 60,
  KGDS_SAVED_RECUR = 100,
  KGDS_VALS = 2100,
  KGDS_ADDRS = 100,
};

// A text sink for kgdswrbuf.
struct kgds_buf_context {
  char *start_kgds_buf_context;
  char *pos_kgds_buf_context;
  size_t cap_kgds_buf_context;   // buffer size less one
  size_t room_kgds_buf_context;
};

// Chunk callback of the caller list: chunk number (from 1) and the array.
typedef void (*kgds_chunk_cb)(int32_t chunk, uintptr_t *addrs);

int kgdsdst(kgds_out_context *out, uint32_t flags);
int32_t kgdsdsts(skgdsctx *ctx, kgds_out_context *out, int32_t skip, int32_t want, kgds_chunk_cb cb,
                 uintptr_t *addrs, int32_t naddrs, uint32_t flags);
int32_t kgds_transpc(const skgdsfrec *rec, char *out, size_t room, uint32_t flags);
int32_t kgdsinit_buf_context(kgds_buf_context *b, char *buf, size_t size);
int kgdswrbuf(void *b, const char *fmt, int32_t count, ...);
void kgdsno_flush(void *ctx);
int kgdsno_write(void *ctx, const char *fmt, int32_t count, ...);

// Recursion pattern size at frame n over the ring of return addresses, or 0.
int32_t kgdsrecfnd(int32_t n, const uintptr_t *ring);
// Hexadecimal dump of [start, start + len) through the output context.
void kgdsmemdmp(kgds_out_context *out, const void *start, size_t len);
void kgdsddmp(kgds_out_context *out, const void *start, const void *end);

}  // extern "C"

#endif
