// Filling a merge of trace files through the viewer's file selection: by
// a list of names, by a time window, or around an incident.
#ifndef QUILL_DIAG_VIEWER_DBGVFM_H
#define QUILL_DIAG_VIEWER_DBGVFM_H

#include <cstdint>

#include "diag/viewer/dbgtm.h"
#include "diag/viewer/dbgvf.h"

extern "C" {

struct dbgvpfiles;
struct ldidate;

// Option bit of the adders: the incident files of incidents created in
// the window as well; never stored in the merge context.
enum : uint32_t { DBGVF_MERGE_INCFILES = 0x10 };

int dbgvf_add_merge_file_cbf(dbgc *ctx, void *mctx, dbgvf_fentry *fe);
int dbgvf_add_merge_file_bylist(dbgc *ctx, dbgtm_ctx *mctx, const dbgvpfiles *files, const char *pred,
                                uint32_t options);
int dbgvf_add_merge_file_bytime(dbgc *ctx, dbgtm_ctx *mctx, const ldidate *ref, uint64_t before, uint64_t after,
                                const char *pred, uint32_t options);
int dbgvf_add_merge_file_byinc(dbgc *ctx, dbgtm_ctx *mctx, uint64_t incid, uint64_t before, uint64_t after,
                               const char *pred, uint32_t options);
// The size and the flag word of a merge context, for callers that cannot
// see its layout.
uint32_t dbgtmCtxSize(void);
uint64_t *dbgtmCtxFlags(dbgtm_ctx *mctx);

}  // extern "C"

#endif
