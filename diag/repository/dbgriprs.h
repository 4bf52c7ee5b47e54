// Views at run time: one child iterator context per row source, the join
// the engine finds between two of them, the nested-loop fetch and the
// projection of each view row from the children's current rows.
#ifndef QUILL_DIAG_REPOSITORY_DBGRIPRS_H
#define QUILL_DIAG_REPOSITORY_DBGRIPRS_H

#include <cstdint>

#include "diag/repository/dbgripit.h"

extern "C" {

struct dbgrmmdrh;

enum : uint32_t { DBGRIP_VIF_SLOTS = 70, DBGRIP_HINT_COUNT = 9, DBGRIP_RSOB_NAME = 65 };
// Hint slots in table order.
enum : uint32_t {
  DBGRIP_H_ORDER_ASC, DBGRIP_H_ORDER_DSC, DBGRIP_H_EXISTS_ASC, DBGRIP_H_EXISTS_DSC, DBGRIP_H_NOTEX_ASC,
  DBGRIP_H_NOTEX_DSC, DBGRIP_H_GROUP_ASC, DBGRIP_H_GROUP_DSC, DBGRIP_H_NOGBCHECK,
};
// View field flags kept while the view runs (dbgripfi vflg).
enum : uint32_t { DBGRIP_VF_UNRESOLVED = 0x10, DBGRIP_VF_GROUPING = 0x20 };
// Row-source entry flags.
enum : uint16_t { DBGRIP_RS_OUTER = 1, DBGRIP_RS_INNER = 2, DBGRIP_RS_GBORDER = 4 };
// Join modes of a view.
enum : uint32_t { DBGRIP_JM_SCAN = 1, DBGRIP_JM_INNER, DBGRIP_JM_OUTER, DBGRIP_JM_EXISTS, DBGRIP_JM_NOTEXISTS,
                  DBGRIP_JM_CARTESIAN };

// Qualified name: source and field, each NUL-terminated in 31 bytes.
struct dbgripifn {
  char q[DBGRIP_FNAME_SLOT];
  char n[DBGRIP_FNAME_SLOT];
};
struct dbgriphnt {
  uint32_t id;
  uint16_t present;
  uint32_t arg;
};
// A view's clauses.
struct dbgripvif {
  const dbgripri *cat;
  const char *predstr;
  dbgripifn *sel[DBGRIP_VIF_SLOTS];
  uint16_t gbycnt;
  dbgripifn *gby[DBGRIP_VIF_SLOTS];
  dbgriphnt *hint_lst;             // DBGRIP_HINT_COUNT slots, or null
  int32_t oflag;                   // nonzero: ascending
  uint16_t obycnt;
  dbgripifn *oby[DBGRIP_VIF_SLOTS];
  const char *having;
};

// One view row into the view's value and length slots (by field).
void dbgripfvr_fetch_viewrec(dbgc *ctx, dbgripitcx *itcx, void **vals, uint16_t **lens, uint32_t *eod);
// The index of the outer (outer != 0) or inner row source.
uint16_t dbgripitcx_find_rsob(const dbgripitcx *itcx, int outer);
// The engine's field mapping of a view's field to its row source.
void dbgripmfrs_map_field_to_rowsrc(dbgc *ctx, void *mapval, int16_t tag, dbgrmmdrh **rel, int16_t *fno,
                                    const char **name, uint32_t *pushable);
void dbgriptrqc_tran_rs_query_clause(dbgc *ctx, dbgripitcx *itcx, uint16_t idx);
void dbgripipdp_inherit_pdpred(dbgc *ctx, dbgripitcx *itcx, uint16_t idx);
// "qualifier.name", the name alone, or "" (out: at least 62 bytes).
void dbgripcxfn_convert_xfn(const char *qual, const char *name, char *out);

}  // extern "C"

#endif
