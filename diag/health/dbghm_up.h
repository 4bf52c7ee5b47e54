// Entry points of layers above that the health-check store calls: the
// packaging service's file recording. The package export routine, the
// callback context and the DEBUG statement's words are declared in
// diag/incident/dbgrim_up.h. The calling file marks the name weak: unbound
// means no packaging.
#ifndef QUILL_DIAG_HEALTH_DBGHM_UP_H
#define QUILL_DIAG_HEALTH_DBGHM_UP_H

#include <cstdint>

extern "C" {

struct dbgc;
struct fileloc;

int dbgpAddFileLocs(dbgc *ctx, uint64_t pkgid, const fileloc *locs, uint16_t count);

}  // extern "C"

#endif
