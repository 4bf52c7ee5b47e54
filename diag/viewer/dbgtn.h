// The trace navigator: scans over a list of trace files that keep the
// stack of open sections, dumps and bucket dumps, give every record its
// nesting level, make up the end records a file leaves out and filter by
// record type and path expression.
#ifndef QUILL_DIAG_VIEWER_DBGTN_H
#define QUILL_DIAG_VIEWER_DBGTN_H

#include <cstdint>

#include "diag/viewer/dbgte.h"
#include "diag/viewer/dbgtp.h"
#include "diag/viewer/dbgtpe.h"

extern "C" {

struct pathinfo;

// Navigator flags.
enum : uint32_t { DBGTN_NF_REFILL = 0x1, DBGTN_NF_WINDOW = 0x8 };

// Scan flags.
enum : uint32_t {
  DBGTN_F_STARTED = 0x1,
  DBGTN_F_FINISHED = 0x2,
  DBGTN_F_FULL = 0x4,
  DBGTN_F_SUBTREE = 0x8,
  DBGTN_F_FILEEXH = 0x10,
  DBGTN_F_BDOPEN = 0x20,
  DBGTN_F_PUTASIDE = 0x40,
  DBGTN_F_PRED = 0x80,
  DBGTN_F_NEWFILE = 0x100,
  DBGTN_F_UNFILTERED = 0x200,
  DBGTN_F_REFILL = 0x400,
  DBGTN_F_BDSCAN = 0x800,
  DBGTN_F_CLOSESHOWN = 0x1000,
  DBGTN_F_SKIPBD = 0x4000,
  DBGTN_F_PATHMATCH = 0x8000,
};

// Type filter bits.
enum : uint32_t { DBGTN_T_PLAIN = 0x1, DBGTN_T_SECT = 0x2, DBGTN_T_DUMP = 0x4 };

enum : uint32_t {
  DBGTN_ERR_EOD = 48907,
  DBGTN_ERR_NOFILE = 48908,
  DBGTN_ERR_NOTSTARTED = 48909,
  DBGTN_ERR_NOPARENT = 48911,
  DBGTN_ERR_POSTEXT = 48914,
  DBGTN_ERR_SUBTREEEND = 48919,
};

struct dbgtn_file {
  dbgtfFile *file_dbgtn_file;
  dbgtn_file *next_dbgtn_file;
  dbgtn_file *prev_dbgtn_file;
};

struct dbgtn_ctx {
  uint32_t flags_dbgtn_ctx;
  kghds *heap_dbgtn_ctx;
  dbgtp_ctx parser_dbgtn_ctx;
  uint32_t nfiles_dbgtn_ctx;
  dbgtn_file *first_dbgtn_ctx;
  dbgtn_file *last_dbgtn_ctx;
  dbgtn_file *cur_dbgtn_ctx;
  uint64_t tbeg_dbgtn_ctx;
  uint64_t tend_dbgtn_ctx;
};

struct dbgtn_stack_entry {
  uint32_t shown_dbgtn_stack_entry;
  dbgte_rec rec_dbgtn_stack_entry;
  dbgtn_stack_entry *out_dbgtn_stack_entry;  // next entry outwards
  dbgtn_stack_entry *in_dbgtn_stack_entry;   // next entry inwards
};

struct dbgtn_stack {
  uint32_t count_dbgtn_stack;
  dbgtn_stack_entry *top_dbgtn_stack;     // innermost
  dbgtn_stack_entry *bottom_dbgtn_stack;  // outermost
};

struct dbgtn_pcache;
struct dbgtn_scanctx {
  kghds *heap_dbgtn_scanctx;
  uint32_t flags_dbgtn_scanctx;
  uint32_t level_dbgtn_scanctx;
  dbgtp_ctx parser_dbgtn_scanctx;
  dbgtn_stack stack_dbgtn_scanctx;
  dbgte_pos pos_dbgtn_scanctx;
  dbgtn_ctx *nav_dbgtn_scanctx;
  uint32_t tfilter_dbgtn_scanctx;
  dbgtn_scanctx *bd_dbgtn_scanctx;
  dbgte_rec pa_dbgtn_scanctx;
  const char *ptext_dbgtn_scanctx;
  dbgtpe_expr *expr_dbgtn_scanctx;
  kghds *eheap_dbgtn_scanctx;
  uint32_t pacopy_dbgtn_scanctx;  // the put-aside record owns copies in the heap
  uint32_t plevel_dbgtn_scanctx;  // matched-path level of the last match
  dbgtn_pcache *pcache_dbgtn_scanctx;  // node predicates compiled for this scan
};

int dbgtnCtxInit(dbgc *ctx, dbgtn_ctx *nav, kghds *parent);
int dbgtnCtxTerm(dbgc *ctx, dbgtn_ctx *nav);
int dbgtnAddFile(dbgc *ctx, dbgtn_ctx *nav, dbgtfFile *f);
int dbgtnAddFileByName(dbgc *ctx, dbgtn_ctx *nav, const pathinfo *loc, const char *name);
dbgtfFile *dbgtnGetFstFile(dbgc *ctx, dbgtn_ctx *nav);
int dbgtnScanCtxInit(dbgc *ctx, dbgtn_ctx *nav, dbgtn_scanctx *s, const dbgte_pos *pos, uint32_t mode);
int dbgtnScanCtxInitWPosStr(dbgc *ctx, dbgtn_ctx *nav, dbgtn_scanctx *s, char *text, uint32_t mode);
int dbgtnPosStrParse(dbgc *ctx, char *text, dbgte_pos *pos);
int dbgtnScanCtxTerm(dbgc *ctx, dbgtn_ctx *nav, dbgtn_scanctx *s);
int dbgtnAddTypeFilter(dbgc *ctx, dbgtn_scanctx *s, uint32_t bits);
int dbgtnAddPredicate(dbgc *ctx, dbgtn_scanctx *s, const char *text);
int dbgtnGetNext(dbgc *ctx, dbgtn_scanctx *s, dbgte_rec **out);
int dbgtnSkipByLevel(dbgc *ctx, dbgtn_scanctx *s, uint32_t n);
int dbgtnPosSet(dbgc *ctx, dbgtn_scanctx *s, const dbgte_pos *pos);
int dbgtnTypeEval(dbgc *ctx, const dbgtn_scanctx *s, const dbgte_rec *rec);
// Save the scan's channel offsets as an offsets-only position.
void dbgtnSetFilePos(dbgc *ctx, dbgtn_scanctx *s);
// Seek the scan's channels to its offsets-only position; no restart replay.
void dbgtnSeekFilePosOnly(dbgc *ctx, dbgtn_scanctx *s);
// Record bookkeeping of the record loop: each may replace the record or
// drop it (null).
void dbgtnScanCtxStartSec(dbgc *ctx, dbgtn_scanctx *s, dbgte_rec **rec);
void dbgtnScanCtxEndSec(dbgc *ctx, dbgtn_scanctx *s, dbgte_rec **rec);
void dbgtnScanCtxStartBdump(dbgc *ctx, dbgtn_scanctx *s, dbgte_rec **rec);
void dbgtnScanCtxEndBdump(dbgc *ctx, dbgtn_scanctx *s, dbgte_rec **rec);
void dbgtnFakeEndRec(dbgc *ctx, dbgtn_scanctx *s, dbgte_rec **rec);

// Section stack and end records.
void dbgtnStackPush(dbgtn_stack *st, dbgtn_stack_entry *e);
void dbgtnStackPop(dbgtn_stack *st, dbgtn_stack_entry **out);
void dbgtnStackTop(dbgtn_stack *st, dbgtn_stack_entry **out);
void dbgtnStackBottom(dbgtn_stack *st, dbgtn_stack_entry **out);
void dbgtnStackGetByLevel(dbgc *ctx, dbgtn_stack *st, kghds *heap, dbgtn_stack_entry **out, uint32_t n,
                          uint32_t bits);
void dbgtnStackPopByLevel(dbgc *ctx, dbgtn_stack *st, kghds *heap, dbgtn_stack_entry **out, uint32_t n,
                          uint32_t bits);
void dbgtnStackTerm(dbgc *ctx, dbgtn_stack *st, kghds *heap);
void dbgtnScanCtxUpdate(dbgc *ctx, dbgtn_scanctx *s, dbgte_rec **rec);
int dbgtnGetRecFromStack(dbgc *ctx, dbgtn_scanctx *s, dbgte_rec **rec);
void dbgtnMarkNodeValid(dbgc *ctx, dbgtn_scanctx *s);
void dbgtnMarkNodeInValid(dbgc *ctx, dbgtn_scanctx *s);
int dbgtnGetParent(dbgc *ctx, dbgtn_scanctx *s, const dbgte_rec *cur, dbgte_rec *out, int remove);
int dbgtnGetRootParent(dbgc *ctx, dbgtn_scanctx *s, const dbgte_rec *cur, dbgte_rec *out);
int dbgtnGetParentByLevel(dbgc *ctx, dbgtn_scanctx *s, dbgte_rec *out, int remove, uint32_t n, uint32_t bits);

// Path predicates.
int dbgtnPathPredEval(dbgc *ctx, dbgtn_scanctx *s, dbgte_rec *rec);
int dbgtnPathPredEvalAllLevel(dbgc *ctx, dbgtpe_expr *e, dbgtn_stack *st, dbgtpe_node **node,
                              dbgtn_stack_entry **entry, uint32_t *remaining, uint32_t *depth);

}  // extern "C"

#endif
