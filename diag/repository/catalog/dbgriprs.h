// Views at run time: one child iterator context per row source, the join
// the engine finds between two of them, the nested-loop fetch and the
// projection of each view row from the children's current rows.
#ifndef QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPRS_H
#define QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPRS_H

#include <cstdint>

#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/catalog/dbgripv.h"

extern "C" {

// View field flags kept while the view runs (dbgripfi vflg).
enum : uint32_t { DBGRIP_VF_UNRESOLVED = 0x10, DBGRIP_VF_GROUPING = 0x20 };
// Row-source entry flags.
enum : uint16_t { DBGRIP_RS_OUTER = 1, DBGRIP_RS_INNER = 2, DBGRIP_RS_GBORDER = 4 };
// Join modes of a view.
enum : uint32_t { DBGRIP_JM_SCAN = 1, DBGRIP_JM_INNER, DBGRIP_JM_OUTER, DBGRIP_JM_EXISTS, DBGRIP_JM_NOTEXISTS,
                  DBGRIP_JM_CARTESIAN };

// dbgripfvr_fetch_viewrec and dbgripmfrs_map_field_to_rowsrc: dbgripv.h.
// The row-source steps of a parsed view; each raises.
void dbgripsar_start_allrsob(dbgc *ctx, dbgripitcx *itcx);
void dbgripvfr1_verify_fieldref_p1(dbgc *ctx, dbgripitcx *itcx);
void dbgrip_analyze_pred_unreg_view(dbgc *ctx, dbgripitcx *itcx);
void dbgripprs_prep_rowsrc(dbgc *ctx, dbgripitcx *itcx);
void dbgripojo_open_join_oper(dbgc *ctx, dbgripitcx *itcx);
void dbgripmdn_make_display_names(dbgc *ctx, dbgripitcx *itcx);
void dbgripvfr_verify_fieldref(dbgc *ctx, dbgripitcx *itcx);
void dbgriprars_reset_all_rsob(dbgc *ctx, dbgripitcx *itcx, int restart);
void dbgripitcx_cleanup_view(dbgc *ctx, dbgripitcx *itcx);
// The index of the outer (outer != 0) or inner row source.
uint16_t dbgripitcx_find_rsob(const dbgripitcx *itcx, int outer);
void dbgriptrqc_tran_rs_query_clause(dbgc *ctx, dbgripitcx *itcx, uint16_t idx);
void dbgripipdp_inherit_pdpred(dbgc *ctx, dbgripitcx *itcx, uint16_t idx);
// Argument-mapping callback of a view's function column: a field argument
// is looked up in the view's started row sources and answered with its
// type and size; `rs` gets the row source that holds the arguments (0xFFFF
// none), `missing` is set when one was found nowhere. Arguments in two row
// sources raise 48335.
struct dbgrmeftr;
struct dbgripmffr {
  dbgripitcx *itcx;
  uint16_t rs;
  uint8_t missing;
};
void dbgripmffr_map_func_fname_2rs(dbgc *ctx, void *cbctx, const char *name, dbgrmeftr *out);
// "qualifier.name", the name alone, or "" (out: at least 62 bytes).
void dbgripcxfn_convert_xfn(const char *qual, const char *name, char *out);

}  // extern "C"

#endif
