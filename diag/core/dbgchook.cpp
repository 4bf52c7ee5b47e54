// The context's calls into other layers, bound by name when those layers
// are linked in.
#include "diag/core/dbgc_up.h"

#include "diag/core/dbgd.h"
#include "kernel/kgapi.h"

#pragma weak dbgriap_init_hvd_pga
#pragma weak dbgrdap_del_hvd_pga
#pragma weak dbgrise_is_svc_enabled
#pragma weak dbgrlWraCom_int
#pragma weak dbgtfHvdInitNotify
#pragma weak dbgtfFlush
#pragma weak dbgtfPutStr
#pragma weak dbgtfPutWhole
#pragma weak dbgeInitIncIdCache
#pragma weak dbgePostErrorKGE
#pragma weak dbgecPopErrFrame
#pragma weak dbgexActDiagCtxDmp
#pragma weak dbgtcNotify
#pragma weak dbgeccInitNfy
#pragma weak dbgeDiagNfy
#pragma weak dbgefNfy

extern "C" {

const dbgc_hooks dbgc_hook_default = {
    dbgriap_init_hvd_pga, dbgrdap_del_hvd_pga, dbgrise_is_svc_enabled, dbgrlWraCom_int,
    dbgtfHvdInitNotify,   dbgtfFlush,          dbgtfPutStr,            dbgeInitIncIdCache,
    dbgePostErrorKGE,     dbgecPopErrFrame,    dbgexActDiagCtxDmp,     dbgdHelp,
    kgdsdstsg,            kgstmNotify,         dbgtcNotify,            dbgdDiagNfy,
    dbgeccInitNfy,        dbgeDiagNfy,         dbgefNfy,               dbgtfPutWhole,
};

// Starts as a copy of the defaults; changing an entry here leaves the const table as it was.
dbgc_hooks dbgc_hook = dbgc_hook_default;

}  // extern "C"
