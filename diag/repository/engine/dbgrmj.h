// Joins of two relation handles: the driving relation, fetched by the
// caller row by row, and the joined relation, fetched per driving row by
// nested loop (its query re-run with binds on the driving row) or by
// sort-merge (both sides sorted on the join fields and walked together).
// The join state is a group of fields of every relation handle (join_*).
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRMJ_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRMJ_H

#include <cstdint>

extern "C" {

struct dbgc;
struct dbgrmmdrh;
struct dbgrmmdfd;

// Node types.
enum : uint32_t { DBGRMJ_NONE = 0, DBGRMJ_DRIVING = 1, DBGRMJ_JOINED = 2 };
// Join kinds and strategy hints.
enum : uint32_t {
  DBGRMJ_K_PLAIN = 0,
  DBGRMJ_K_INNER = 1,
  DBGRMJ_K_OUTER = 2,
  DBGRMJ_K_EXISTS = 3,
  DBGRMJ_K_NOTEXISTS = 4,
  DBGRMJ_K_ALL = 5,
};
enum : uint32_t { DBGRMJ_H_CHOOSE = 0, DBGRMJ_H_NL = 1, DBGRMJ_H_SM = 2 };
// Strategies answered by the optimizer.
enum : uint32_t { DBGRMJ_S_NL = 1, DBGRMJ_S_SM = 2 };
// Join flags of the handle's flag word.
enum : uint32_t {
  DBGRMJ_HF_SETUP = 0x8000,
  DBGRMJ_HF_RESTART = 0x10000,
  DBGRMJ_HF_SM = 0x20000,
  DBGRMJ_HF_NL = 0x40000,
  DBGRMJ_HF_CHOOSE = 0x80000,
  DBGRMJ_HF_NEWROW = 0x100000,
  DBGRMJ_HF_EQPREV = 0x2000000,
  DBGRMJ_HF_OUTER = 0x4000000,
  DBGRMJ_HF_NULLROW = 0x8000000,
  DBGRMJ_HF_NOTEXISTS = 0x10000000,
  DBGRMJ_HF_EXISTS = 0x20000000,
};
// Join fetch answers.
enum : uint32_t { DBGRMJ_A_NONE = 0, DBGRMJ_A_EOD = 1, DBGRMJ_A_ROW = 2, DBGRMJ_A_DECIDED = 10 };
enum {
  DBGRMJ_MAX_FIELDS = 5,
  DBGRMJ_PRED_PER_FIELD = 62,   // bytes of join predicate text per field
  DBGRMJ_SM_THRESHOLD = 100,    // sorted driving rows above which sort-merge wins
  DBGRMJ_ERR_COUNT = 48206,
};

// Exported operations: 1, or 0 with the error kept.
int dbgrmjoj_open_join(dbgc *ctx, dbgrmmdrh *driving, dbgrmmdrh *joined, const char *const *names, uint16_t count,
                       uint32_t node_type, uint32_t hint, int32_t direction, uint32_t kind);
// The join fetch on the joined handle; signals its errors.
void dbgrmjfc_fetch_compare(dbgc *ctx, dbgrmmdrh *joined, dbgrmmdrh *driving, uint32_t *out, int32_t *newer);
void dbgrmjmn_make_null(dbgrmmdrh *joined);
void dbgrmjo_optimize(dbgc *ctx, dbgrmmdrh *driving, uint32_t *strategy);
uint32_t dbgrmj_set_typ(const dbgrmmdfd *fd);

}  // extern "C"

#endif
