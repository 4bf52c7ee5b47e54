// Small region files: pieces of state shared by unrelated processes of one
// instance through small files mapped into memory, one file per kind under
// the home's dbs directory.
#ifndef QUILL_OSD_SKGMSMR_H
#define QUILL_OSD_SKGMSMR_H

#include <cstddef>
#include <cstdint>

#include "platform/runtime/slrt.h"

extern "C" {

enum {
  SKGMSMR_TAG = 0x75019EA7u,
  SKGMSMR_ENDED = 1u,

  SKGMSMR_INIT = 1,
  SKGMSMR_CREATE = 2,
  SKGMSMR_MAP = 4,
  SKGMSMR_UNMAP = 8,
  SKGMSMR_DELETE = 16,
  SKGMSMR_END = 32,
  SKGMSMR_WLOCK = 64,
  SKGMSMR_RLOCK = 128,
  SKGMSMR_UNLOCK = 256,

  SKGMSMR_OK = 1,
  SKGMSMR_UNKNOWN = 2,
  SKGMSMR_FAILED = 3,
};

// Caller-owned: three 32-bit words.
struct skgmsmr_cx {
  uint32_t tag;
  int32_t fd;
  uint32_t flags;
};
static_assert(sizeof(skgmsmr_cx) == 12, "region context is three words");

extern const char *const sskgmsmrprefix[5];

int skgmsmr_op(slos *e, skgmsmr_cx *cx, uint32_t op, size_t len, const char *home, const char *sid,
               uint32_t kind, uint32_t access, uint32_t flags, void **addr);
int sskgmsmr_op(slos *e, skgmsmr_cx *cx, uint32_t op, size_t len, const char *home, const char *sid,
                uint32_t kind, uint32_t access, uint32_t flags, void **addr);
int skgmsmrrd(slos *e, uint32_t kind, void *buf, size_t len, const char *home, const char *sid);

}  // extern "C"

#endif
