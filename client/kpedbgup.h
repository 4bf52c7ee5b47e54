// Client diagnostics that the process context calls when they are linked in
// (start-up, thread start-up, output, crash and call-stack dump). The
// prototypes are those of the defining module. A file that calls one marks
// it `#pragma weak <name>` and tests it before the call.
#ifndef QUILL_CLIENT_KPEDBGUP_H
#define QUILL_CLIENT_KPEDBGUP_H

#include <cstdint>

extern "C" {

struct kgsmp;
struct dbgc;
struct kpummgl_t;
struct kpummtls_t;

int kpeDbgProcessInit(kpummgl_t *record, int nosighdl);
dbgc *kpeDbgTLSInit(kpummgl_t *record, kpummtls_t *block);
// Typed arguments as skgoprint takes them: per argument its size, then its value.
[[noreturn]] void kpeDbgCrash(kgsmp *target, uint32_t level, const char *fmt, int count, ...);
int kpedbgwrf(kgsmp *target, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void kpedbg_dmp_stack(kgsmp *target, uint32_t level);

}  // extern "C"

#endif
