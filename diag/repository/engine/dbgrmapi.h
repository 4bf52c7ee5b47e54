// The relation engine's front door: what the layers above use of it. The
// field type codes and a relation's limits (dbgrmft.h); relation handles,
// their metadata and sequences; the data manager; queries, views, joins
// and the relations fed by callbacks; the expression evaluator; before-
// image transactions; relation locks; schema changes; the dumps support
// tools ask for, with the file references they take (dbgrmflr.h: making,
// opening and closing one, the relation files' error numbers and
// signature). Page images, page access, space maps, the scan state and
// file I/O (dbgrmf.h, dbgrmbl.h, dbgrmsm.h, dbgrmqmss.h, dbgrmfl.h) are
// the engine's own: a folder above names nothing of theirs. The handle and
// transaction records embed the metadata pages and the file reference, so
// dbgrmmd.h and dbgrmxc.h still bring dbgrmf.h and dbgrmfl.h with them.
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRMAPI_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRMAPI_H

#include <cstdint>

#include "diag/repository/engine/dbgrmdm.h"
#include "diag/repository/engine/dbgrme.h"
#include "diag/repository/engine/dbgrmflr.h"
#include "diag/repository/engine/dbgrmft.h"
#include "diag/repository/engine/dbgrmj.h"
#include "diag/repository/engine/dbgrmlm.h"
#include "diag/repository/engine/dbgrmmd.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "diag/repository/engine/dbgrmmdmr.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmqmv.h"
#include "diag/repository/engine/dbgrmqmxr.h"
#include "diag/repository/engine/dbgrmxc.h"

extern "C" {

struct dbgc;
struct dbgrmmdrh;
struct dbgrmflfr;

// Dumps for support tools. The handle's own trace bucket into the trace.
int dbgrmsddb_dump_bucket(dbgc *ctx, dbgrmmdrh *rh);
// Every page of the handle's file, as text.
void dbgrmbldf_dump_file(dbgc *ctx, dbgrmmdrh *rh);
// The space-map pages of a file.
void dbgrmsmdsm_dump_space_maps(dbgc *ctx, dbgrmflfr *fref);
// Dumps, or with check set verifies, the data and key pages first..last;
// the result of the last page read (its kind), 0 when none was read.
int dbgrmbldbr_dump_block_range(dbgc *ctx, dbgrmflfr *fref, uint32_t first, uint32_t last, int32_t check,
                                int32_t mode);
// Marks the page corrupt on disk and reports the soft internal error.
void dbgrmblcb_corrupt_block(dbgc *ctx, dbgrmflfr *fref, uint32_t page);

}  // extern "C"

#endif
