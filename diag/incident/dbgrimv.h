// Application functions of the incident views (declared for the catalogue
// in diag/repository/catalog/dbgrip_up.h) and their common bucket step.
#ifndef QUILL_DIAG_INCIDENT_DBGRIMV_H
#define QUILL_DIAG_INCIDENT_DBGRIMV_H

#include <cstdint>

#include "diag/repository/catalog/dbgrip_up.h"

extern "C" {

struct dbgc;

// The time stamp (len bytes) moved to the start (end 0) or end (end 1) of
// its 15-minute slot, fraction cleared; *outlen := len. Raises.
void dbgrimbc_bucket_compute(dbgc *ctx, const void *ts, uint16_t len, void *out, int16_t *outlen, uint32_t end);

}  // extern "C"

#endif
