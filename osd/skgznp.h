// Local pipes: whole messages over AF_UNIX stream sockets bound to a path.
#ifndef QUILL_OSD_SKGZNP_H
#define QUILL_OSD_SKGZNP_H

#include <cstddef>
#include <cstdint>

#include "osd/skgcb.h"
#include "platform/runtime/slrt.h"

extern "C" {

typedef void *(*skgznp_malloc_f)(void *mctx, size_t size);
typedef void (*skgznp_mfree_f)(void *mctx, void *ptr);

struct skgznp_cb {
  skgcb *skgcb_skgznp_cb;
  skgcbctx *skgcbctx_skgznp_cb;
  skgznp_malloc_f malloc_skgznp_cb;
  skgznp_mfree_f mfree_skgznp_cb;
  void *mctxp_skgznp_cb;
};

struct skgznp_ctx {
  skgznp_cb *cb_skgznp_ctx;
};

// One pipe end: a listening pipe or a connection.
struct skgznp_pipe {
  int32_t fd_skgznp_pipe;
  uint32_t bufsz_skgznp_pipe;
  uint32_t flags_skgznp_pipe;
  char *path_skgznp_pipe;     // listening pipes only
};

enum : uint32_t {
  SKGZNP_OPEN = 0x1u,
  SKGZNP_SHUT = 0x2u,
  SKGZNP_OWNPATH = 0x10u,
  SKGZNP_ACCEPTED = 0x20u,
  SKGZNP_BLOCKING = 0x100u,
  SKGZNP_NONBLOCKING = 0x200u,
};

// The message header; a wire format, host byte order.
struct skgznp_msg_hdr {
  uint32_t size_skgznp_msg_hdr;     // total size, header included
  uint32_t magic_skgznp_msg_hdr;    // SKGZNP_MAGIC
  uint32_t user_skgznp_msg_hdr[3];  // carried, not read
  uint32_t frgoff_skgznp_msg_hdr;   // offset of the fragment table
};
static_assert(sizeof(skgznp_msg_hdr) == 24, "the message header is 24 bytes");
static_assert(offsetof(skgznp_msg_hdr, frgoff_skgznp_msg_hdr) == 20, "fragment table offset at 20");

enum : uint32_t {
  SKGZNP_MAGIC = 0x7ACEBAD0u,
  SKGZNP_BUFSZ = 16384u,
  SKGZNP_MAXABS = 103u,   // longest absolute name
  SKGZNP_MAXREL = 97u,    // longest name placed under "/tmp/"
};

enum {
  SKGZNP_ERR_INVAL = 56807,
  SKGZNP_ERR_INUSE = 56810,
  SKGZNP_ERR_NOTREADY = 56811,
  SKGZNP_ERR_NAMELEN = 56812,
  SKGZNP_ERR_CREATE = 56813,
  SKGZNP_ERR_ACCEPT = 56814,
  SKGZNP_ERR_CONNECT = 56815,
  SKGZNP_ERR_READ = 56816,
  SKGZNP_ERR_WRITE = 56817,
  SKGZNP_ERR_CLOSE = 56818,
  SKGZNP_ERR_MAGIC = 56819,
  SKGZNP_ERR_WOULDBLOCK = 56820,
  SKGZNP_ERR_INTR = 56821,
  SKGZNP_ERR_PEERGONE = 56822,
  SKGZNP_ERR_NOMEM = 56823,
  SKGZNP_ERR_SYSCALL = 56824,
  SKGZNP_ERR_RMPIPE = 56825,
  SKGZNP_ERR_SHUTEOF = 56826,
};

int32_t skgznp_cbinit(skgcb *cbs, skgcbctx *cbctx, skgznp_malloc_f mallocf, skgznp_mfree_f mfreef,
                      void *mctx, skgznp_cb **cbp, slos *se);
int32_t skgznp_ini(skgznp_cb *cb, skgznp_ctx **ctxp, slos *se);
int32_t skgznp_fini(skgznp_ctx *ctx, slos *se);

int32_t skgznp_create(skgznp_ctx *ctx, const char *name, int32_t exclusive, skgznp_pipe **pipep,
                      slos *se);
int32_t skgznp_accept(skgznp_ctx *ctx, skgznp_pipe *lp, int32_t timeout_ms, int32_t nonblock,
                      skgznp_pipe **connp, slos *se);
int32_t skgznp_connect(skgznp_ctx *ctx, const char *name, int32_t timeout, int32_t nonblock,
                       skgznp_pipe **connp, slos *se);
// Time-out in milliseconds; 0 reads without blocking, -1 waits without limit.
int32_t skgznp_read_msg(skgznp_ctx *ctx, skgznp_pipe *p, int32_t timeout_ms, skgznp_msg_hdr **msgp,
                        slos *se);
int32_t skgznp_read_msg_no_block(skgznp_ctx *ctx, skgznp_pipe *p, skgznp_msg_hdr **msgp, slos *se);
int32_t skgznp_write_msg(skgznp_ctx *ctx, skgznp_pipe *p, const skgznp_msg_hdr *msg, int32_t nowait,
                         slos *se);
void skgznp_release_msg(skgznp_ctx *ctx, skgznp_msg_hdr *msg);
int32_t skgznp_close(skgznp_ctx *ctx, skgznp_pipe *p, slos *se);
int32_t skgznp_shutdown(skgznp_ctx *ctx, skgznp_pipe *p);
int32_t skgznp_chmod_pipe(skgznp_ctx *ctx, const char *name, int32_t mode, slos *se);
int32_t skgznp_rm_pipe(skgznp_ctx *ctx, const char *name, slos *se);
const char *skgznp_get_default_pipename(void);
uint32_t skgznp_get_max_msgsz(skgznp_ctx *ctx, const skgznp_pipe *p);

// Building and parsing messages. Fragment k starts at 1.
void *skgznp_add_frag(skgznp_ctx *ctx, skgznp_msg_hdr *msg, uint32_t k, uint32_t count,
                      uint32_t size);
// Only fragments that lie wholly inside the message's stated size, with at
// most as many elements as the message has bytes, are returned.
uint32_t skgznp_get_msg_frags(skgznp_ctx *ctx, const skgznp_msg_hdr *msg, uint32_t capacity,
                              void **frags);
uint32_t skgznp_decode_frag(skgznp_ctx *ctx, void *frag, void **elems);

// Internal steps.
void *skgznp_malloc(skgznp_ctx *ctx, size_t size);
void skgznp_mfree(skgznp_ctx *ctx, void *ptr);
// Writes the socket path for a name into buf (at least 108 bytes); 0 or 56812.
int32_t skgznp_sanitize_name(const char *name, char *buf, size_t size);
void skgznp_ierr(slos *se, const char *op, uint32_t err, const char *tag);

}  // extern "C"

#endif
