// Health-check schema: the six health-check relations created and
// destroyed as one group. Each answers 1, or 0 with the error kept.
#ifndef QUILL_DIAG_HEALTH_DBGHMS_H
#define QUILL_DIAG_HEALTH_DBGHMS_H

extern "C" {

struct dbgc;

int dbghms_create_hm_schema(dbgc *ctx);
int dbghms_destroy_hm_schema(dbgc *ctx);

}  // extern "C"

#endif
