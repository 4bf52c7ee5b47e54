// The incident-id cache: eight ids reserved from the INCIDENT sequence with
// one allocation and handed out one at a time.
#ifndef QUILL_DIAG_INCIDENT_DBGRIMIDC_H
#define QUILL_DIAG_INCIDENT_DBGRIMIDC_H

#include <cstdint>

#include "diag/core/dbgcapi.h"

extern "C" {

enum : uint32_t { DBGRIMIDC_MAGIC = 0x8530aef7u, DBGRIMIDC_SIZE = 8 };
// Flags: the array holds no valid ids; populated since the last get.
enum : uint16_t { DBGRIMIDC_F_REFILL = 0x1, DBGRIMIDC_F_FRESH = 0x2 };

struct dbgrimidcache {
  uint32_t magic;
  uint16_t used;
  uint64_t ids[DBGRIMIDC_SIZE];
  uint16_t flags;
};

// Printer of the dump: printf-like.
typedef int (*dbgrimidc_printf)(const char *fmt, ...);

// Each runs in an error frame: 1, or 0 with the error left on the stack.
int dbgrimic_init_cache(dbgc *ctx, dbgrimidcache *c);
int dbgrimpc_populate_cache(dbgc *ctx, dbgrimidcache *c);
int dbgrimgci_get_cache_id(dbgc *ctx, dbgrimidcache *c, uint64_t *id);
int dbgrimdc_dump_cache(dbgc *ctx, dbgrimidcache *c, dbgrimidc_printf printer);
int dbgrimipmc_init_and_populate_multiple_caches(dbgc *ctx, dbgrimidcache *caches, uint32_t n);

}  // extern "C"

#endif
