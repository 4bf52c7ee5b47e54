// Lifecycle notifications: each phase of building or tearing down a
// context is announced to the layers that keep state in it, in a fixed
// order.
#include "diag/core/dbgc.h"
#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcint.h"

extern "C" {

int dbgcn_notify(uint32_t kind, kgsmp *gp, dbgc *ctx) {
  if (kind < DBGCN_FPGA || kind > DBGCN_SGA_FREE) return DBGC_ERR_NFY_KIND;
  const dbgc_hooks &h = dbgc_hook;
  return kge_protect(
      gp,
      [&] {
        switch (kind) {
          case DBGCN_FPGA:
            if (h.kgstm_notify) h.kgstm_notify(gp, 0);
            if (h.trace_notify) h.trace_notify(ctx, 1);
            break;
          case DBGCN_PGA_INIT:
            // Tracing first, so that the other layers can trace their set-up.
            if (h.trace_notify) h.trace_notify(ctx, 2);
            if (h.event_notify) h.event_notify(2, ctx);
            if (h.fctx_notify) h.fctx_notify(2, ctx);
            if (h.gxk_notify) h.gxk_notify(2, ctx);
            break;
          case DBGCN_PGA_FREE:
            if (h.event_notify) h.event_notify(3, ctx);
            if (h.fctx_notify) h.fctx_notify(3, ctx);
            if (h.trace_notify) h.trace_notify(ctx, 3);
            if (h.gxk_notify) h.gxk_notify(3, ctx);
            break;
          case DBGCN_SGA_INIT:
            if (h.trace_notify) h.trace_notify(ctx, 4);
            break;
          case DBGCN_SGA_FREE:
            if (h.floodctl_notify) h.floodctl_notify(5, ctx);
            break;
        }
      },
      // The errors stay on the stack behind the status returned.
      [gp](int) { kgekeep(gp); });
}

}  // extern "C"
