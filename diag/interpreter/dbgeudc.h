// The interpreter's GXK commands and HELP GXK: default incident, action
// listings, running an action and setting its parameters.
#ifndef QUILL_DIAG_INTERPRETER_DBGEUDC_H
#define QUILL_DIAG_INTERPRETER_DBGEUDC_H

#include <cstdint>
#include <vector>

#include "diag/extractor/dbgeapi.h"

extern "C" {

struct dbgc;
struct dbgvgstmt;
struct dbgvpgxkcmd;

// GXK <command> and HELP GXK [topic]: 1, or raise.
int dbgeudCmd(dbgc *ctx, dbgvgstmt *stmt);
int dbgeudHelp(dbgc *ctx, dbgvgstmt *stmt);
// Their parts (raise on failure).
void dbgeudShowActionsInc(dbgc *ctx, uint64_t iid, int detail);
void dbgeudShowActions(dbgc *ctx, dbgvpgxkcmd *cmd);
void dbgeudShowAvailableActions(dbgc *ctx);
void dbgeudExecuteAction(dbgc *ctx, uint64_t iid, dbgvpgxkcmd *cmd);
void dbgeudSetParameter(dbgc *ctx, uint64_t iid, dbgvpgxkcmd *cmd);

}  // extern "C"

namespace dbgeud {
// The action rows matching predtext (":1" bound to iid), ordered by
// incident id when order is nonzero (1 ascending, -1 descending).
std::vector<dbgeumact> action_rows(dbgc *ctx, const char *predtext, uint64_t iid, int order);
}  // namespace dbgeud

#endif
