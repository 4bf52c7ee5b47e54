// Explain plans: the access plan of a relation or view printed through the
// context's output callbacks, views on views depth first.
#ifndef QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPXP_H
#define QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPXP_H

#include <cstdint>

#include "diag/repository/catalog/dbgrip.h"

extern "C" {

struct dbgc;

// Prints the plan of the relation or view named; answers what stopping
// its iterator answers (1), or raises the describe error.
int dbgripxp_explain_plan(dbgc *ctx, const char *name);
// One view's line and its row sources; only the indent for a relation.
void dbgripxrl_expl_rltn(dbgc *ctx, const dbgripri *def, uint32_t indent);
// One row source: def is its relation's described definition.
void dbgripxrs_expl_rowsrc(dbgc *ctx, const dbgripri *def, const dbgriprsob *rs, uint32_t indent);
void dbgripdli_dumpline_indent(dbgc *ctx, uint32_t indent);

}  // extern "C"

#endif
