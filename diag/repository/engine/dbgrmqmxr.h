// Rows of a relation without a file (the external relations and views):
// they come one at a time from the relation's fetch callback instead of
// from data pages. At the start of a scan the callback gets the query's
// simple comparisons and, when a key of the relation fits them, the key's
// bounds; every row it gives passes through the stored form so that the
// query's predicate is evaluated on it like on a stored row.
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRMQMXR_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRMQMXR_H

#include <cstdint>

#include "diag/repository/engine/dbgrmqm.h"

extern "C" {

struct dbgc;

// One simple comparison of the query: operator (1 "<", 2 ">=", 3 ">",
// 4 "<=", 5 "=", 7 "like", ...), the field id and the constant with its
// type (numbers as JNUM); handed to the callback at start as its `vals`.
struct dbgrmqmxt {
  uint32_t op;
  int16_t fno;
  const void *val;
  int16_t len;
  uint32_t type;
};
struct dbgrmqmxtl {
  uint32_t count;
  const dbgrmqmxt *terms;
};

// The handle's rows come from its fetch callback.
bool dbgrmqmx_is_ext(const dbgrmmdrh *rh);
// Scan start: the comparisons, the key choice (unless driven by a join)
// and the callback's operation 2.
void dbgrmqmxs_ext_start(dbgc *ctx, dbgrmmdrh *rh, int choose_key);
// The next row that satisfies the query's predicates, or *eod = 1.
void dbgrmqmxf_ext_fetch(dbgc *ctx, dbgrmmdrh *rh, uint32_t *eod, int32_t *newer);
// Frees what the start made (scan close).
void dbgrmqmxc_ext_close(dbgc *ctx, dbgrmmdrh *rh);
// The fields the scan's caller reads, a bit per field (null: every
// field). A row the predicate and the order leave as it came then gets
// only those from the callback (the others null, as far as the caller
// sees), unless a field left out may not be null.
void dbgrmqmxw_ext_wants(dbgrmmdrh *rh, const uint64_t *mask);

}  // extern "C"

#endif
