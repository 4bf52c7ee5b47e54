// The memory-locking process: a privileged program started by the memory
// service that locks ranges of shared memory on request, spoken to over two
// pipes with fixed request and reply records.
#ifndef QUILL_OSD_SKGDISM_H
#define QUILL_OSD_SKGDISM_H

#include <cstddef>
#include <cstdint>

#include "osd/skgm.h"

extern "C" {

enum : uint32_t {
  SKGDISM_REQ_MAGIC = 0x501a0cb5u,
  SKGDISM_REP_MAGIC = 0x5bc0a105u,
  SKGDISM_VERSION = 2,

  SKGDISM_OP_REGISTER = 1,
  SKGDISM_OP_REINIT = 2,
  SKGDISM_OP_LOCK = 16,
  SKGDISM_OP_UNLOCK = 32,
  SKGDISM_OP_PING = 64,
  SKGDISM_OP_EXIT = 256,

  SKGDISM_OK = 1,
  SKGDISM_ESTART = 0x10000,
  SKGDISM_ESEND = 0x20000,
  SKGDISM_ERECV = 0x30000,
  SKGDISM_EEXEC = 0x40000,

  SKGDISM_FLAGS = 0x8000,
};

#pragma pack(push, 4)
struct skgdism_req {
  uint32_t magic;
  uint32_t version;
  uint32_t op;
  uint32_t segid;
  uint32_t base;
  uint32_t flags;
  uint32_t start;
  uint32_t len;
  uint16_t location;
  uint8_t zero[1270];
  uint32_t trailer;
};
static_assert(sizeof(skgdism_req) == 1308, "locking request");
static_assert(offsetof(skgdism_req, segid) == 12 && offsetof(skgdism_req, base) == 16 &&
                  offsetof(skgdism_req, flags) == 20 && offsetof(skgdism_req, start) == 24 &&
                  offsetof(skgdism_req, len) == 28 && offsetof(skgdism_req, location) == 32 &&
                  offsetof(skgdism_req, zero) == 34 && offsetof(skgdism_req, trailer) == 1304,
              "locking request offsets");

// Also the start-up status.
struct skgdism_rep {
  uint32_t magic;
  uint32_t version;
  uint32_t status;
  uint32_t err;
  uint32_t location;   // or the locking process's id in the start-up status
  uint32_t value;
  uint8_t spare[256];
  uint32_t trailer;
};
static_assert(sizeof(skgdism_rep) == 284, "locking reply");
static_assert(offsetof(skgdism_rep, status) == 8 && offsetof(skgdism_rep, err) == 12 &&
                  offsetof(skgdism_rep, location) == 16 && offsetof(skgdism_rep, value) == 20 &&
                  offsetof(skgdism_rep, spare) == 24 && offsetof(skgdism_rep, trailer) == 280,
              "locking reply offsets");
#pragma pack(pop)

int skgdism_create(skgdism_rep *status);
int skgdism_send(skgdism_req *req, skgdism_rep *rep);
int skgdism_available(void);
int skgdism_destroy(void);
// Checks a reply of n bytes as skgdism_send does: 1 valid, else 0 with the
// failure in rep.
int skgdism_check_reply(skgdism_rep *rep, size_t n);

// arealist: the realm handles (skgm_handle) whose dynamically locked areas
// the locking process holds.
int sskgmdism_comm(slerc *e, skgm_cx *ctx, void *arealist, uint32_t op, int32_t segid, uintptr_t base,
                   uint32_t flags, uintptr_t start, uint64_t len, uint32_t location, void *report);
int sskgmdism_create_lckmstr(slerc *e, skgm_cx *ctx, void *arealist);
int sskgmdism_rw_lckmstr(slerc *e, skgm_cx *ctx, skgdism_req *req, skgdism_rep *rep);
int sskgmdism_extcr(skgm_cx *ctx, int kind);
struct skgm_area_desc;
int sskgmdism_preprocess(slerc *e, skgm_cx *ctx, uint32_t nareas, const skgm_area_desc *areas);

}  // extern "C"

#endif
