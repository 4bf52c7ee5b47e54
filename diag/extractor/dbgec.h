// The frame context: a per-context stack of typed values that running code
// pushes while it works on an object, trimmed by error unwinding and shown
// in incident dumps; tags, the per-context on/off switches of rules.
//
// A push id is one 64-bit word here (the callers below hold it so): the
// location's address in the low 48 bits (user addresses of this host fit),
// the low 16 bits of the context's serial number in the high 16.
#ifndef QUILL_DIAG_EXTRACTOR_DBGEC_H
#define QUILL_DIAG_EXTRACTOR_DBGEC_H

#include <cstdint>

#include "diag/core/dbgc_up.h"
#include "diag/repository/engine/dbgrm_up.h"
#include "diag/trace/dbgtapi.h"
#include "diag/trace/dbgt_up.h"

extern "C" {

struct dbgc;
struct dbgdArgBlock;

enum : uint32_t {
  DBGEC_MAX_MARKS = 20,
  DBGEC_MAX_ITERS = 10,
  DBGEC_TAG_LIBS = 20,
  DBGEC_COMP = 0x1050005,
  DBGEC_BUF_FIRST = 4096,
  DBGEC_BUF_GROW = 4096,
  DBGEC_BUF_MAX = 40960,
  DBGEC_OPT_OFF = 0x8,                // client option: no frame context, no tags
  DBGEC_OPT_QA = 0x1,                 // client option: diagnostic QA mode
};
enum : uint32_t { DBGEC_KIND_NUM = 1, DBGEC_KIND_PTR = 2, DBGEC_KIND_PTRLEN = 3 };
enum : uint32_t { DBGEC_ST_NOROOM = 1, DBGEC_ST_BADTYPE = 2, DBGEC_ST_MISUSE = 3 };
constexpr uint64_t DBGEC_INVALID_ID = 0xffffffffull;

// One bucket record of type 4, laid out as the 32-bit form packs it.
#pragma pack(push, 4)
struct dbgecRec {
  uint32_t kind;
  int32_t depth;
  const char *loc;
  uint32_t attr;
  union {
    int64_t num;
    void *ptr;
    struct {
      void *ptr;
      uint32_t len;
    } pl;
  } v;
};
#pragma pack(pop)

struct dbgecMark {
  uint16_t inc;
  const char *loc;
  dbgtbPos pos;
};
struct dbgecIter {
  uint16_t inc;
  uint32_t attr;
  dbgtbIter it;
};
struct dbgecFC {
  dbgtbBucket *bucket;
  dbgecMark marks[DBGEC_MAX_MARKS];
  uint32_t nmarks;
  dbgecIter iters[DBGEC_MAX_ITERS];
  uint32_t nits;
  uint32_t status;
  uint64_t guard;
};

struct dbgecTagEnt {
  uint8_t *bits;
  uint16_t count;
};
struct dbgecTagCtx {
  dbgecTagEnt lib[DBGEC_TAG_LIBS];
};

// Push and pop (dbgecPushPtr_int and dbgecPop are declared by the engine's
// upward header).
int dbgecPushNum_int(dbgc *ctx, uint32_t attr, int64_t num, const char *loc, uint64_t *id);
int dbgecPushPtrLen_int(dbgc *ctx, uint32_t attr, void *ptr, uint32_t len, const char *loc, uint64_t *id);
uint64_t dbgecSetMark_int(dbgc *ctx, const char *loc);
uint64_t dbgecGetMark(dbgc *ctx);
int dbgecResetToMark(dbgc *ctx, uint64_t mark);
int dbgecValidateMark(dbgc *ctx, uint64_t mark);
uint64_t dbgecStartIt(dbgc *ctx, uint32_t attr);
void *dbgecNextIt(dbgc *ctx, uint64_t it);
void dbgecEndIt(dbgc *ctx, uint64_t it);
void *dbgecGetRecVal(dbgc *ctx, dbgecRec *rec);
void dbgecReset(dbgc *ctx);
// True when the frame context exists and is on.
int dbgecIsOn(dbgc *ctx);
dbgecFC *dbgecGetFC(dbgc *ctx);

// Tags.
int dbgecTagSet(dbgc *ctx, uint32_t gid, int on);
int dbgecTagIsActive(dbgc *ctx, uint32_t gid);
int dbgecTagNameIsActive(dbgc *ctx, const char *name);
int dbgecTagIdToTagVector(dbgc *ctx, uint32_t gid, dbgecTagEnt **vec, uint32_t *bit);
void dbgeccTagInit(dbgc *ctx);
void dbgeccTbvInit(dbgc *ctx, dbgecTagEnt *ent, uint32_t count);
void dbgeccTbvFree(dbgc *ctx, dbgecTagEnt *ent);

// Dumps.
int dbgecDumpFC(dbgc *ctx);

}  // extern "C"

#endif
