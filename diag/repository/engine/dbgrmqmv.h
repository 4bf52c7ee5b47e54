// Views and predicate push-down: the conditions of a view's predicate
// that join its two base relations become the join definition, those that
// concern one base relation move into that relation's own predicate (where
// its scan can choose a key for them), and the rest stays on the view.
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRMQMV_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRMQMV_H

#include <cstdint>

#include "diag/repository/engine/dbgrmj.h"

extern "C" {

struct dbgc;
struct dbgrmmdrh;
struct dbgrmecmp;

enum { DBGRMQMV_ERR_MIXED = 48292, DBGRMQMV_ERR_ONEREL = 48293, DBGRMQMV_ERR_UNSUPPORTED = 48337 };
// Join kinds reported by process view (0 one base relation).
enum : uint32_t { DBGRMQMV_K_ONE = 0 };

// Maps a field of the upper handle to the related handle holding it: its
// number and name there, and whether it is a plain stored field (1) or a
// computed one (0, name null, number 0).
typedef void (*dbgrmqmmapper)(dbgc *ctx, void *mapval, int16_t tag, dbgrmmdrh **rel, int16_t *fno,
                              const char **name, uint32_t *pushable);

// Candidate list node ("lst node").
struct dbgrmqmlst {
  dbgrmecmp *cmp;
  dbgrmqmlst *next;
};

// One side of a view's join.
struct dbgrmmdjside {
  uint16_t cnt;
  char names[DBGRMJ_MAX_FIELDS][31];
  dbgrmmdrh *rh;
};

// A comparison moved from one handle's predicate into another's
// ("pushed condition"), on the lender's and the borrower's lists.
struct dbgrmqmvpc {
  dbgrmecmp *cmp;
  void *lender_state;            // the predicate state whose sub-heap holds cmp
  dbgrmmdrh *lender;
  dbgrmmdrh *borrower;
  void *borrower_state;
  dbgrmqmvpc *next_lent;
  dbgrmqmvpc *next_borrowed;
};

// Exported operations: 1, or 0 with the error kept.
int dbgrmqmvo_view_optimization(dbgc *ctx, dbgrmmdrh *upper, int16_t mode, dbgrmmdrh **rel, dbgrmqmmapper mapper,
                                void *mapval);
int dbgrmqmppd_predicate_push_down(dbgc *ctx, dbgrmmdrh *upper, int16_t mode, dbgrmmdrh **rel,
                                   dbgrmqmmapper mapper, void *mapval);
int dbgrmmdpv_process_view(dbgc *ctx, dbgrmmdrh *view, const char *text, dbgrmqmmapper mapper, void *mapval,
                           dbgrmmdjside *left, dbgrmmdjside *right, uint32_t *kind);
// Candidate list: the visitor appends a node; delete frees all, returns null.
void dbgrmqmopt_cb(dbgc *ctx, void *head, dbgrmecmp *cmp);
void *dbgrmqmdl_del_lst(dbgc *ctx, dbgrmqmlst *head);
void dbgrmqmmc_map_cond(dbgc *ctx, dbgrmmdrh *upper, dbgrmqmmapper mapper, void *mapval, dbgrmecmp *cmp);
void __PGOSF47_dbgrmqmrm_remap_field(dbgc *ctx, const char *name, void *frc, void **value, int16_t **lenp,
                                     int16_t *width, uint32_t *type, uint32_t *flags, int16_t *tag);
// Before a handle deletes one of its predicate states: comparisons that
// state lent are taken out of their borrowers (TRUE in their place), and
// what the state borrowed is forgotten.
void dbgrmqmvpg_pred_gone(dbgc *ctx, dbgrmmdrh *rh, void *state);

// Record count and seek over the order-by area.
int dbgrmqmrc_record_count(dbgc *ctx, dbgrmmdrh *rh, uint32_t *count);
int dbgrmqmsr_seek_record(dbgc *ctx, dbgrmmdrh *rh, uint32_t recno);

}  // extern "C"

#endif
