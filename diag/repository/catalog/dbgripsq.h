// Relation sequences: the access layer's front to the counters the engine
// keeps in each stored relation. Each operation returns 1, or 0 with the
// error kept; a missing relation is created from the catalogue once.
#ifndef QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPSQ_H
#define QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPSQ_H

#include <cstdint>

#include "diag/repository/engine/dbgrmapi.h"

extern "C" {

struct dbgc;
struct dbgrmmdrh;

enum { DBGRIPSQ_ERR_NOREPO = 48315 };

int dbgripasq_alloc_newseq(dbgc *ctx, uint32_t rid, dbgrmmdrh *rh, uint64_t *out, uint32_t count);
int dbgripasq2_alloc_newseq_2(dbgc *ctx, uint32_t rid, const char *home, dbgrmmdrh *rh, uint64_t *out,
                              uint32_t count);
int dbgripglsq_get_lastseq(dbgc *ctx, uint32_t rid, dbgrmmdrh *rh, uint64_t *out);
int dbgripglsq2_get_lastseq_2(dbgc *ctx, uint32_t rid, const char *home, dbgrmmdrh *rh, uint64_t *out);
// force: only raise the counter.
int dbgripssq_set_seq(dbgc *ctx, uint32_t rid, dbgrmmdrh *rh, uint64_t value, int force);
int dbgripssq2_set_seq2(dbgc *ctx, uint32_t rid, const char *home, dbgrmmdrh *rh, uint64_t value, int force);
// The change signature of a stored relation's file in a home (the
// current one when null), for callers that keep what they read of it
// across operations and must see other processes' writes, also those that
// leave its sequence alone: 1, or 0 when the relation has no file.
int dbgripgsg_get_signature(dbgc *ctx, uint32_t rid, const char *home, dbgrmflsig *out);
// The worker; signals on failure.
void dbgripsqo_sequence_op(dbgc *ctx, uint32_t rid, dbgrmmdrh *rh, uint32_t code, uint64_t *value, uint32_t count,
                           const char *home);

}  // extern "C"

#endif
