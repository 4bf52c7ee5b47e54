// The flood-control block: the error and action tables of flood control,
// kept in the framework's fixed shared area, and the loading of the
// registered flood-control rules into them.
#ifndef QUILL_DIAG_EXTRACTOR_DBGEFCS_H
#define QUILL_DIAG_EXTRACTOR_DBGEFCS_H

#include <cstddef>
#include <cstdint>

#include "diag/core/dbgcapi.h"
#include "diag/core/dbgc_up.h"
#include "diag/extractor/dbgefg.h"

extern "C" {

// Lives in dbgc_fsga::fcblock; its initialised and enabled words are the
// area's fc_initialised and fc_enabled.
struct dbgefcs_block {
  dbgefg_ht action;         // keys: action gids (4 bytes)
  dbgefg_ht error;          // keys: rule keys and problem-key texts
  kghds *heap;
};

enum : uint16_t {
  DBGEFCS_BUCKETS = 16,
  DBGEFCS_ERR_SLOTS = 512,
  DBGEFCS_ACT_SLOTS = 100,
  DBGEFCS_SLOT_SIZE = 128,
  DBGEFCS_CTS_DEFAULT = 0xffff,
};
enum : uint16_t { DBGEFCS_RULE_ERROR = 1, DBGEFCS_RULE_ACTION = 2, DBGEFCS_RULE_ACTION_PK = 4 };

// The built-in rule keys of the error table.
#define DBGEF_IMPL_RULE "EFC Implicit Rule"
#define DBGEF_CIMPL_RULE "EFC Complete Implicit Rule"
#define DBGEF_MACRO_RULE "EFC Macro Rule"
#define DBGEF_CMACRO_RULE "EFC Complete Macro Rule"
#define DBGEF_NOTIFY_RULE "ECFC Notification Rule"

typedef int (*dbgefQualifyCbf)(dbgc *ctx, const void *errdesc);

void dbgefcsInit(dbgc *ctx, uint32_t enabled, uint16_t implwin, uint16_t macrowin);
void dbgefLoadFCRules(dbgc *ctx, uint16_t implwin, uint16_t macrowin);
void dbgefSetCtrlFromCTS(kgsmp *gp, dbgefg_countctl *out, uint16_t n, uint16_t l, uint16_t r,
                         uint16_t m, uint16_t t);
int dbgefcsGetNext(dbgc *ctx, uint16_t type, uint32_t *cursor, const void **key, uint16_t *n,
                   uint16_t *l, uint16_t *r, uint16_t *m, uint16_t *t, const char **name);
int dbgefcsActvGetNext(dbgc *ctx, uint32_t *cursor, const char **probkey, uint32_t *actgid,
                       dbgefQualifyCbf *cb, const char **name);
void dbgefEnable(dbgc *ctx, uint32_t value);
void dbgefcsFree(dbgc *ctx);
// dbgefNfy and dbgefcsDumpDef: declared with the core's upward calls.

// The block of a context, or null when the context has no shared area.
dbgefcs_block *dbgefcsBlock(dbgc *ctx);
// Nonzero when flood-control decisions run: a shared area whose block is
// initialised and enabled.
int dbgefcsOn(dbgc *ctx);

}  // extern "C"

#endif
