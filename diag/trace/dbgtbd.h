// Bucket dumps: a bucket's records as text lines between banners in the
// active trace file, the "dumpBuckets" action, the memory output object
// and the debugging dump of a bucket.
#ifndef QUILL_DIAG_TRACE_DBGTBD_H
#define QUILL_DIAG_TRACE_DBGTBD_H

#include <cstdint>

#include "diag/trace/dbgtb.h"
#include "diag/core/dbgcapi.h"
#include "diag/trace/dbgtf.h"

extern "C" {

// Dump flags: newest record first; bits 16 to 22 choose the line prefix
// fields (time, sequence, component, operation, file@line, section or dump
// name, function); with no bit but the direction the bucket's own prefix
// fields are used.
enum : uint32_t { DBGTB_DUMP_NEWEST = 0x10000000 };

int dbgtbBucketDump(dbgc *ctx, dbgtbBucket *b, uint32_t dflags);
void dbgtbBucketDumpHeader(dbgc *ctx, dbgtbBucket *b, int data, const char *name, const char *datatext,
                           uint32_t wflags, dbgtGrp *h);
void dbgtbBucketDumpFooter(dbgc *ctx, dbgtbBucket *b, int data, const char *name, dbgtGrp *h);
void dbgtbBucketDumpWriteFlagsGet(const dbgtbBucket *b, uint32_t dflags, uint32_t *out);

// The memory output of a dump: a trace file object of type 4 whose data
// and metadata land in two caller buffers, kept NUL-terminated; what does
// not fit is dropped. Pushed on the file stack, it takes a dump's text.
struct dbgtbOutCtx {
  dbgtfFile tf_dbgtbOutCtx;
  dbgtbBucket *bucket_dbgtbOutCtx;
  char *dbuf_dbgtbOutCtx;
  uint32_t dcap_dbgtbOutCtx;
  uint32_t dused_dbgtbOutCtx;
  char *mbuf_dbgtbOutCtx;
  uint32_t mcap_dbgtbOutCtx;
  uint32_t mused_dbgtbOutCtx;
};
void dbgtbOutCtxInit(dbgc *ctx, dbgtbOutCtx *o, dbgtbBucket *b, char *dbuf, uint32_t dcap, char *mbuf,
                     uint32_t mcap);
int dbgtbFileAccessCbk(dbgc *ctx, dbgtfFile *f, uint32_t channel, uint32_t op, ...);
void dbgtbOutCtxWrite(dbgc *ctx, dbgtbOutCtx *o, const char *data, uint32_t dlen, const char *meta, uint32_t mlen);
void dbgtbOutCtxTell(dbgc *ctx, dbgtbOutCtx *o, uint32_t channel, uint64_t *pos);

// Parameters of the debugging dumps.
struct dbgtbDumpPS {
  dbgc *ctx_dbgtbDumpPS;
  uint32_t comp_dbgtbDumpPS;
  uint32_t oper_dbgtbDumpPS;
  uint32_t level_dbgtbDumpPS;
  uint32_t ctllo_dbgtbDumpPS;
  uint32_t ctlhi_dbgtbDumpPS;
  void *bucket_dbgtbDumpPS;
  kgsmp *gp_dbgtbDumpPS;          // generic context for free text
};
void dbgtbDebugBucketDump(dbgc *ctx, uint32_t indent, dbgtbBucket *b, int bufdump);
void dbgtbDebugBucketDumpPS(dbgc *ctx, dbgtbDumpPS *ps, uint32_t indent, dbgtbBucket *b, int bufdump);

}  // extern "C"

#endif
