// Dumps of an open relation handle into the trace: its metadata, scan
// state, compiled predicate tree, own trace bucket and the pages it read
// last. dbgrmsdd_dump is the dump routine of the "hms relation handle"
// attribute (declared for the definition table in diag/core/dbgc_up.h); the
// bucket dump is declared in the front door (dbgrmapi.h).
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRMSD_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRMSD_H

#include <cstdint>

#include "diag/core/dbgc_up.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/repository/engine/dbgrme.h"
#include "diag/repository/engine/dbgrmmd.h"
#include "diag/repository/engine/dbgrmsm.h"
#include "diag/trace/dbgtapi.h"

extern "C" {

enum { DBGRMSD_MODES = 3, DBGRMSD_TYPES = 20 };
extern const char *const dbgrmsd_mode[DBGRMSD_MODES];
extern const char *const dbgrmsd_type[DBGRMSD_TYPES];

// value: the address of the handle pointer.
int dbgrmsdd_dump(dbgc *ctx, void *dmpctx, uint32_t arg, const void *value);
void dbgrmsdrd_relation_dump(dbgc *ctx, dbgrmmdrh *rh, dbgaDmpParams *p);
void dbgrmsdss_scan_state(dbgc *ctx, dbgrmmdrh *rh, dbgaDmpParams *p);
void dbgrmsdsd_space_desc(dbgc *ctx, dbgaDmpParams *p, const dbgrmsmsd *sd);
void dbgrmsddk_dump_key(dbgc *ctx, dbgaDmpParams *p, const uint8_t *key, int32_t cols);
void dbgrmsdpd_predicate_dump(dbgc *ctx, const dbgrmepst *st, dbgaDmpParams *p);
void dbgrmsdpcd_predicate_cond_dump(dbgc *ctx, const dbgrmepst *st, dbgaDmpParams *p, const dbgrmecond *node,
                                    uint32_t depth);
void dbgrmsdpcd_predicate_compare_dump(dbgc *ctx, const dbgrmepst *st, dbgaDmpParams *p, const dbgrmecmp *node,
                                       uint32_t depth);
void dbgrmsdptd_predicate_tree_dump(dbgc *ctx, const dbgrmepst *st, dbgaDmpParams *p, const dbgrmetree *node,
                                    uint32_t depth);
void dbgrmsdpod_predicate_operand_dump(dbgc *ctx, const dbgrmepst *st, dbgaDmpParams *p, const dbgrmeelem *op,
                                       uint32_t depth, const char *label);
int dbgrmsdph_pin_history(dbgc *ctx, dbgrmmdrh *rh, dbgaDmpParams *p);
const char *dbgrmsdam_access_mode(int32_t mode);
const char *dbgrmsdft_field_type(uint32_t type);

}  // extern "C"

#endif
