// The XML database's trace buckets: four heap-backed buckets per process
// kept in the generic context, picked by column, its trace point, dumps,
// the "kwb_dump_buckets" action and the "kwb_bucket" attribute callback,
// and the tracing self-test.
#ifndef QUILL_DIAG_TRACE_QMD_H
#define QUILL_DIAG_TRACE_QMD_H

#include <cstdint>

#include "diag/trace/dbgtb.h"
#include "diag/trace/dbgtbd.h"

extern "C" {

struct dbgc;
struct kgsmp;
struct dbgdArgBlock;

enum { QMD_COLUMNS = 4, QMD_BKT_INIT = 5120, QMD_BKT_GROW = 262144, QMD_BKT_MAX = 1053696 };
enum : uint32_t {
  QMD_COMP_GENERIC = 0x4050005,
  QMD_COMP_REPOSITORY = 0x4050006,
  QMD_COMP_PROTOCOL = 0x4050007,
  QMD_COMP_QUERY = 0x4050008,
  QMD_COMP_XMLINDEX = 0x4050009,
  QMD_COMP_SCHEMA = 0x405000a,
  QMD_COMP_XOB = 0x405000b,
  QMD_COMP_CSX = 0x405000c,
  QMD_COMP_DEFAULT = 0x405000d,
};

void qmd_init_pga(kgsmp *gp, uint32_t maxsize);
void qmd_create_all_buckets(kgsmp *gp, uint32_t maxsize);
dbgtbBucket *qmd_create_bucket(kgsmp *gp, const char *comment, uint32_t maxsize,
                               uint16_t *created);
void qmd_destroy_all_buckets(kgsmp *gp);
void qmd_destroy_bucket(kgsmp *gp, dbgtbBucket *bucket);
int qmdIsBucketListInit(kgsmp *gp);
void qmd_set_tracing_params(kgsmp *gp, uint32_t column, uint16_t level, dbgtbBucket **bucket,
                            dbgc **ctx, uint32_t ctl[2]);
int qmdIsTraceEnabled(kgsmp *gp, uint32_t column, uint32_t comp, uint16_t level);
void qmd_dump_all_buckets(kgsmp *gp);
void qmdDumpAllBuckets(kgsmp *gp, dbgc *ctx);
uint32_t qmdDumpBuckets(dbgc *ctx, dbgdArgBlock *args);
int qmd_bucket_dump(dbgc *ctx, void *params, uint32_t gid, const void *value);
void qmd_test_tracing(kgsmp *gp);

}  // extern "C"

#endif
