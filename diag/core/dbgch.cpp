// The context's calls into other layers, bound by name when those layers
// are linked in.
#include "diag/core/dbgch.h"

extern "C" {
// A weak name that no linked object defines gets a null address instead of failing the link, so an
// absent layer shows up as a null entry in the table below.
#define WEAK __attribute__((weak))
int dbgriap_init_hvd_pga(dbgc *, int) WEAK;
int dbgrdap_del_hvd_pga(dbgc *) WEAK;
int dbgrise_is_svc_enabled(dbgc *, uint32_t) WEAK;
int dbgrlWraCom_int(dbgc *, void *, uint32_t, uint32_t, uint32_t, uint32_t, const char *,
                    const char *, uint32_t, int, ...) WEAK;
int dbgtfHvdInitNotify(dbgc *) WEAK;
int dbgtfFlush(dbgc *) WEAK;
void dbgtfPutStr(dbgc *, const char *, size_t) WEAK;
int dbgeInitIncIdCache(dbgc *) WEAK;
int dbgePostErrorKGE(kgsmp *, kgefa *, int32_t) WEAK;
int dbgecPopErrFrame(dbgc *, uint32_t) WEAK;
uint32_t dbgexActDiagCtxDmp(dbgc *, void *) WEAK;
int dbgdHelp(dbgc *, const char *, const char *, uint32_t) WEAK;
int kgdsdstsg(kgsmp *, kgds_out_context *, int) WEAK;
void kgstmNotify(kgsmp *, int) WEAK;
void dbgtcNotify(dbgc *, uint32_t) WEAK;
void dbgdDiagNfy(uint32_t, dbgc *) WEAK;
void dbgeccInitNfy(uint32_t, dbgc *) WEAK;
void dbgeDiagNfy(uint32_t, dbgc *) WEAK;
void dbgefNfy(uint32_t, dbgc *) WEAK;
#undef WEAK

// The initialisers are positional and must keep the member order of dbgc_hooks. A member past the
// last one given here becomes null, so callers test an entry before they call through it.
const dbgc_hooks dbgc_hook_default = {
    dbgriap_init_hvd_pga, dbgrdap_del_hvd_pga, dbgrise_is_svc_enabled, dbgrlWraCom_int,
    dbgtfHvdInitNotify,   dbgtfFlush,          dbgtfPutStr,            dbgeInitIncIdCache,
    dbgePostErrorKGE,     dbgecPopErrFrame,    dbgexActDiagCtxDmp,     dbgdHelp,
    kgdsdstsg,            kgstmNotify,         dbgtcNotify,            dbgdDiagNfy,
    dbgeccInitNfy,        dbgeDiagNfy,         dbgefNfy,
};

// Calls go through this writable copy; the const table keeps the bindings the linker made.
dbgc_hooks dbgc_hook = dbgc_hook_default;

}  // extern "C"
