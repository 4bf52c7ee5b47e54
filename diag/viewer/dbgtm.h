// The merge of trace files and alert logs in time order: the merged
// record it hands out, and the current message of an alert source.
#ifndef QUILL_DIAG_VIEWER_DBGTM_H
#define QUILL_DIAG_VIEWER_DBGTM_H

#include <cstdint>

extern "C" {

struct dbgc;
struct dbgte_rec;
struct dbgtm_ctx;

enum : uint32_t { DBGTM_REC_TRACE = 1, DBGTM_REC_ALERT = 2 };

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

// Lists every source in the order they were added.
typedef void dbgtm_srccb(dbgc *ctx, const char *display, const char *sname, void *user);
int dbgtmDumpSrcNames(dbgc *ctx, dbgtm_ctx *mctx, dbgtm_srccb *cb, void *user);

}  // extern "C"

#endif
