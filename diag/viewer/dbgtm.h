// The merge of trace files and alert logs in time order: the merge
// context and its sources, the merged record it hands out, and the current
// message of an alert source.
#ifndef QUILL_DIAG_VIEWER_DBGTM_H
#define QUILL_DIAG_VIEWER_DBGTM_H

#include <cstdint>

#include "diag/repository/catalog/dbgripapi.h"
#include "diag/viewer/dbgtn.h"

extern "C" {

struct dbgc;
struct dbgte_rec;
struct dbgtm_ctx;
struct kghds;
struct pathinfo;

enum : uint32_t { DBGTM_REC_TRACE = 1, DBGTM_REC_ALERT = 2 };

// Merge context flags.
enum : uint64_t {
  DBGTM_F_INIT = 0x1,
  DBGTM_F_WINDOW = 0x4,
  DBGTM_F_SOURCES = 0x8,
  DBGTM_F_UNSORTED = 0x10,
  DBGTM_F_PRED = 0x20,
  DBGTM_F_REFTIME = 0x40,
  DBGTM_F_INSINC = 0x200,
};

// Kind flags of dbgtmAddTrcFileByName.
enum : uint32_t {
  DBGTM_ADD_RECS = 0x1,
  DBGTM_ADD_BDUMPS = 0x2,
  DBGTM_ADD_BOTH = 0x4,
  DBGTM_ADD_WHOLE = 0x10,
};

// Source flags, kinds and states.
enum : uint64_t { DBGTM_SF_NOMERGE = 0x2, DBGTM_SF_WHOLE = 0x4 };
enum : uint32_t { DBGTM_SRC_TRACE = 1, DBGTM_SRC_ALERT = 2, DBGTM_SRC_BDUMP = 3, DBGTM_SRC_WHOLE = 4 };
enum : uint32_t { DBGTM_TS_INDUMP = 0x1, DBGTM_TS_STARTED = 0x2, DBGTM_TS_OWNNAV = 0x4 };
enum : uint32_t { DBGTM_AS_ADVANCED = 0x2 };

enum : uint32_t {
  DBGTM_DISPLAY_MAX = 512,   // trace display name
  DBGTM_SNAME_MAX = 68,      // trace short name
  DBGTM_PID_MAX = 13,        // process id text
  DBGTM_ADISPLAY_MAX = 439,  // alert display name
  DBGTM_ASNAME_MAX = 67,     // alert short name
  DBGTM_ERR_NOTINIT = 48920,
  DBGTM_ERR_WINDOW = 48921,
  DBGTM_ERR_NOHOME = 48922,
  DBGTM_ERR_NOSRC = 48923,
  DBGTM_ERR_END = 48924,
};

// The current message of an alert source; the pointers point into the
// relation iterator's current row.
struct dbgtm_alert {
  uint64_t ts;
  char date[40];
  const char *display;
  const char *msgid;
  uint32_t msgid_len;
  char process[16];
  uint32_t process_len;
  const char *text;
  uint32_t text_len;
};

// One merge result per merge context, overwritten by each next record.
struct dbgtm_rec {
  uint32_t kind;                    // DBGTM_REC_*
  const void *rec;                  // dbgte_rec or dbgtm_alert by kind
  const char *sname;
  uint32_t srcno;
  dbgtm_ctx *mctx;
  const char *pid;                  // trace sources only
  uint32_t pid_len;
};

struct dbgtm_trcsrc {
  uint32_t state;                   // DBGTM_TS_*
  uint64_t latest;
  dbgtn_ctx nav;                    // a file source's own navigator
  dbgtn_scanctx scan;
  dbgtn_ctx *navp;                  // the navigator the scan runs on
  dbgte_rec *cur;
  uint32_t dumplvl;
  char display[DBGTM_DISPLAY_MAX + 1];
  char sname[DBGTM_SNAME_MAX + 1];
  char pid[DBGTM_PID_MAX + 1];
  uint32_t pidlen;
};

struct dbgtm_alrsrc {
  uint32_t state;                   // DBGTM_AS_*
  uint64_t latest;
  dbgripitcx it;
  dbgtm_alert alert;
  char display[DBGTM_ADISPLAY_MAX + 1];
  char sname[DBGTM_ASNAME_MAX + 1];
  dbgrippred *pred;                 // the query the iterator keeps using
};

struct dbgtm_src {
  uint64_t flags;                   // DBGTM_SF_*
  uint32_t kind;                    // DBGTM_SRC_*
  uint64_t curtime;                 // the sort key
  union {
    dbgtm_trcsrc trc;
    dbgtm_alrsrc alr;
  } u;
  const char *display;
  const char *sname;
  uint32_t snamelen;
  dbgtm_src *next;
  uint32_t srcno;
};

// One entry of the sorted list, a binary heap keyed by (time, source number).
struct dbgtm_sortent {
  uint64_t time;
  dbgtm_src *src;
};

struct dbgtm_ctx {
  uint64_t flags;                   // DBGTM_F_*
  kghds *heap;
  uint32_t nsrc;
  uint32_t nsorted;
  dbgtm_sortent *sorted;
  dbgtm_src *first;
  dbgtm_src *last;
  dbgtm_rec rec;
  uint64_t tbeg;
  uint64_t tend;
  uint32_t options;
  const char *pred;
  uint64_t reftime;
  uint32_t maxsname;
};

int dbgtmCtxInit(dbgc *ctx, dbgtm_ctx *mctx, kghds *parent);
int dbgtmCtxInitWTimeRange(dbgc *ctx, dbgtm_ctx *mctx, kghds *parent, uint64_t begin, uint64_t end);
int dbgtmAddTrcFileByName(dbgc *ctx, dbgtm_ctx *mctx, const pathinfo *loc, const char *name, const char *pred,
                          uint32_t kind);
int dbgtmAddBDump(dbgc *ctx, dbgtm_ctx *mctx, dbgtn_ctx *nav, const dbgte_rec *bdump, const char *pred,
                  const char *display, const char *sname);
// 1; 2 when no home was current before: the added home then stays current.
int dbgtmAddAlertByHome(dbgc *ctx, dbgtm_ctx *mctx, const char *homedir, const char *pred);
int dbgtmGetNext(dbgc *ctx, dbgtm_ctx *mctx, dbgtm_rec **out);
// Lists every source in the order they were added.
typedef void dbgtm_srccb(dbgc *ctx, const char *display, const char *sname, void *user);
int dbgtmDumpSrcNames(dbgc *ctx, dbgtm_ctx *mctx, dbgtm_srccb *cb, void *user);
int dbgtmCtxTerm(dbgc *ctx, dbgtm_ctx *mctx);
// The ti attribute of a record, 0 when it has none.
uint64_t dbgtmGetTS(dbgc *ctx, dbgte_rec *rec);

}  // extern "C"

#endif
