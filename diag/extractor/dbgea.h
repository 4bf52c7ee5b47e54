// Action packs: a debug action with its arguments and the identity of its
// incident as a self-contained byte string, buffers of packs, and their
// dispatch to the product's dispatcher or their run.
#ifndef QUILL_DIAG_EXTRACTOR_DBGEA_H
#define QUILL_DIAG_EXTRACTOR_DBGEA_H

#include <cstddef>
#include <cstdint>

#include "diag/extractor/dbge.h"

extern "C" {

enum : uint32_t {
  DBGEA_MAGIC_LEN = 4,
  DBGEA_HDR_LEN = 148,
  DBGEA_MAXARGS = 16,
  DBGEA_ARGBUF = 4160,
  DBGEA_MAXPACKS = 10,
  DBGEA_TEST_ACTION = 1000000000,
  DBGEA_ERR = 49205,
  DBGEA_EXEC_SYNC = 0x1,
  DBGEA_EXEC_CANCEL = 0x2,
};
// The longest pack a reader takes: magic, header, count, 16 lengths and a
// full argument buffer.
constexpr uint32_t DBGEA_MAXPACK = DBGEA_MAGIC_LEN + DBGEA_HDR_LEN + 4 + DBGEA_MAXARGS * 4 + DBGEA_ARGBUF;

#pragma pack(push, 4)
struct dbgeaHdr {
  uint32_t gid;
  uint32_t depth;
  uint64_t iid;
  uint8_t flags;                     // bit 0: flood controlled
  char pkey[DBGEX_PKEY];
  uint8_t pad[2];
};
#pragma pack(pop)
static_assert(sizeof(dbgeaHdr) == DBGEA_HDR_LEN, "pack header is 148 bytes");
static_assert(offsetof(dbgeaHdr, iid) == 8 && offsetof(dbgeaHdr, flags) == 16 && offsetof(dbgeaHdr, pkey) == 17,
              "pack header layout");

typedef int (*dbgeaDispatcher)(const void *pack, uint32_t len);

dbgeaDispatcher dbgea_set_dispatcher(dbgc *ctx, dbgeaDispatcher fn);
uint32_t dbgea_pack(dbgc *ctx, void *out, uint32_t size, const dbgeaHdr *hdr, uint32_t argc, void *const *argv,
                    const uint32_t *argl);
void dbgea_unpack(dbgc *ctx, const void *pack, uint32_t len, dbgeaHdr *hdr, uint32_t *argc, void **argv,
                  uint32_t *argl, void *argbuf, uint32_t argbufsz);
void dbgea_get_header(dbgc *ctx, const void *pack, uint32_t len, dbgeaHdr *hdr);
uint32_t dbgea_add_pack_to_buffer(dbgc *ctx, uint32_t gid, uint32_t argc, void *const *argv, const uint32_t *argl,
                                  void *cursor, uint32_t left, uint32_t depth, uint32_t flooded);
uint32_t dbgea_close_buffer(dbgc *ctx, void *cursor, uint32_t left);
int dbgea_dispatch_pack(dbgc *ctx, const void *buf, int runhere);
int dbgea_dispatch(dbgc *ctx, uint32_t gid, uint32_t argc, void *const *argv, const uint32_t *argl);
int dbgea_exec(dbgc *ctx, const void *pack, uint32_t len, uint32_t mode);
uint32_t dbgea_dump_pack(dbgc *ctx, const void *buf, char *out, uint32_t size);

}  // extern "C"

#endif
