// DEBUG: the layer table, the dispatcher and the word accessors of the
// components' debug drivers.
#include "diag/interpreter/dbgvd.h"

#include <strings.h>

#include <cstdlib>

#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/interpreter/dbgvci_up.h"
#include "diag/language/dbgvapi.h"
#include "diag/viewer/dbgvfapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"

#pragma weak dbgrfdd_debug
#pragma weak dbgrmtsd_debug
#pragma weak dbgrid_debug_event_driver
#pragma weak dbgrigded_debug_event_driver
#pragma weak dbgud_debug_event_driver
#pragma weak dbghmd_debug_event_driver
#pragma weak dbgeudDebug
#pragma weak dbgpdDebug

namespace {

// The viewer opcode that sets the check flag for the statements after it.
constexpr int kViewerSetCheck = 22;

// Id 0 stands for no layer, so a real row cannot use it. A name has room for 29 characters and its
// terminator.
struct Layer {
  uint16_t id;
  char name[30];
};
// In lookup order; the end row matches an empty layer name.
const Layer layer[] = {
    {DBGVD_VIEWER, "viewer"}, {DBGVD_HDS, "hds"}, {DBGVD_HMS, "hms"}, {DBGVD_HMI, "hmi"},
    {DBGVD_ZRV, "zrv"},       {DBGVD_HMH, "hmh"}, {DBGVD_GXK, "gxk"}, {DBGVD_ZJ, "zj"},
    {DBGVD_ZMW, "zmw"},       {DBGVD_HMIMT, "hmimt"}, {0, ""},
};

// Null for a null statement too, which lets the accessors below be called without a check of their
// own.
const dbgvpdebug *words(dbgvgstmt *stmt) {
  return stmt ? stmt->pctx_dbgvgstmt.cmd_dbgvpctx.debug_dbgvpcmd : nullptr;
}

void setCheck(dbgc *ctx, bool on) { dbgr_set_flag(ctx, DBGR_F_TOOLCMD, on); }

using Driver = int (*)(dbgc *, dbgvgstmt *);

// Runs the layer's driver; false when the layer has none linked in.
bool runDriver(dbgc *ctx, dbgvgstmt *stmt, uint16_t id, bool *keepCheck) {
  // The viewer and DBGVD_HMS are handled here because one can ask to keep the check flag and the
  // other returns nothing; the rest share the Driver signature and go through the second switch.
  switch (id) {
    case DBGVD_VIEWER: {
      // Word 1 is the first after the layer name: "debug viewer 22" gives opcode 22 and keeps the
      // check flag set. A missing or non-numeric word gives 0.
      const char *op = dbgvdgp_get_parameter(stmt, 1);
      int opcode = op ? atoi(op) : 0;
      // A failed driver leaves through kgerse to the protected call in dbgvdd_debug, so keepCheck
      // stays false.
      if (!dbgvt_debug_viewer_driver(ctx, stmt)) kgerse(ctx->gp);
      *keepCheck = op && opcode == kViewerSetCheck;
      return true;
    }
    case DBGVD_HMS:
      // A weak function that was not linked in has a null address, so it must be tested before the
      // call.
      if (!dbgrmtsd_debug) return false;
      dbgrmtsd_debug(ctx, stmt);
      return true;
    default: break;
  }
  Driver f = nullptr;
  switch (id) {
    case DBGVD_HMIMT: f = dbgrigded_debug_event_driver; break;
    case DBGVD_ZJ: f = dbgud_debug_event_driver; break;
    case DBGVD_HDS: f = dbgrfdd_debug; break;
    case DBGVD_HMI: f = dbgrid_debug_event_driver; break;
    case DBGVD_HMH: f = dbghmd_debug_event_driver; break;
    case DBGVD_GXK: f = dbgeudDebug; break;
    case DBGVD_ZMW: f = dbgpdDebug; break;
    // DBGVD_ZRV has a table row but no driver here, so it is answered like an unknown name.
    default: return false;
  }
  if (!f) return false;
  f(ctx, stmt);
  return true;
}

}  // namespace

extern "C" {

// "HDS" and "hds" both give DBGVD_HDS. An unknown name, an empty one and a missing one all give 0.
uint16_t dbgvdgl_get_layer(dbgvgstmt *stmt) {
  const char *name = dbgvdgp_get_parameter(stmt, 0);
  if (!name) return 0;
  for (const Layer &l : layer)
    if (strcasecmp(name, l.name) == 0) return l.id;
  return 0;
}

const char *dbgvdgp_get_parameter(dbgvgstmt *stmt, uint32_t i) {
  const dbgvpdebug *d = words(stmt);
  if (!d) return nullptr;
  // Parameters are stored from 0 but numbered from 1, because word 0 is the layer: word 2 is
  // param_dbgvpdebug[1].
  if (i == 0) return d->layer_dbgvpdebug;
  return i <= d->count_dbgvpdebug ? d->param_dbgvpdebug[i - 1] : nullptr;
}

// The parser marks argument k (from 1) in bit k - 1.
const char *dbgvdgp_get_parameter_strliteral(dbgvgstmt *stmt, uint32_t i, int *literal) {
  const char *w = dbgvdgp_get_parameter(stmt, i);
  if (!w || !literal) return w;
  // Cannot be null here, since a word was found through the same pointer. When no word is found,
  // *literal is left untouched.
  const dbgvpdebug *d = words(stmt);
  *literal = i >= 1 && i <= 16 && (d->litmask_dbgvpdebug & (1u << (i - 1))) ? 1 : 0;
  return w;
}

uint16_t dbgvdgpc_get_param_count(dbgvgstmt *stmt) {
  const dbgvpdebug *d = words(stmt);
  return d ? d->count_dbgvpdebug : 0;
}

int dbgvdd_debug(dbgc *ctx, dbgvgstmt *stmt) {
  bool keepCheck = false;
  int err = dbgc_protect(ctx, [&] {
    // Raised inside the protected call, so a null statement ends as a return of 0 like any other
    // error.
    if (!stmt) kgesec1(ctx->gp, dbgc_fac(ctx), DBGVCI_ERR_ARGS, KGE_NUM(2));
    setCheck(ctx, true);
    if (!runDriver(ctx, stmt, dbgvdgl_get_layer(stmt), &keepCheck)) dbgrf_printf(ctx, "unknown layer name\n");
  });
  // Runs whether or not the driver failed, so an error never leaves the flag set for later
  // statements.
  if (!keepCheck || err) setCheck(ctx, false);
  return err ? 0 : 1;
}

}  // extern "C"
