// Client diagnostics start-up that the process context calls when it is
// linked in (process and thread start-up). The
// prototypes are those of the defining module. A file that calls one marks
// it `#pragma weak <name>` and tests it before the call.
#ifndef QUILL_CLIENT_KPEDBGUP_H
#define QUILL_CLIENT_KPEDBGUP_H

#include <cstdint>

extern "C" {

struct dbgc;
struct kpummgl_t;
struct kpummtls_t;

int kpeDbgProcessInit(kpummgl_t *record, int nosighdl);
dbgc *kpeDbgTLSInit(kpummgl_t *record, kpummtls_t *block);

}  // extern "C"

#endif
