// Client diagnostic output: text to the thread's trace file while the
// client's diagnostics are on, else to the platform's user output (inside a
// server through the server's service table); the crash path and call-stack
// dumps.
#ifndef QUILL_CLIENT_KPEDBG_H
#define QUILL_CLIENT_KPEDBG_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "platform/runtime/slrt.h"

extern "C" {

enum { KPEDBG_WRF_BUF = 8192, KPEDBG_CRASH_BUF = 1024, KPEDBG_STACK_FRAMES = 25 };

void kpedbgout(kgsmp *target, const char *text, size_t len);
void kpedbgfls(kgsmp *target);
int kpedbgwrf(kgsmp *target, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Typed arguments as skgoprint takes them.
int kpedbgwrfn(kgsmp *target, const char *fmt, int count, ...);
int kpedbg_vwrf(kgsmp *target, const char *fmt, int count, va_list ap);
int kpedbg_wrf(kgsmp *target, const char *fmt, int count, ...);
void kpedbg_fls(kgsmp *target);
int kpedbg_zrv_wrf(kgsmp *ctx, const char *fmt, int count, ...);
void kpedbg_zrv_fls(kgsmp *ctx);
void kpedbgEmptyFls(void);
int kpeDbgTraceCb(void *arg, const char *text, size_t len, int zero);
int kpeDbgAlertCb(void *arg, const char *text, size_t len, int zero);
[[noreturn]] void kpeDbgCrash(kgsmp *target, uint32_t level, const char *fmt, int count, ...);
void kpedbg_dmp_stack(kgsmp *target, uint32_t level);
int32_t kpedbgGetCallStack(kgsmp *ctx, int32_t count, char *buf, size_t size, int32_t skip);

// Fatal signals and OS errors.
struct kpummgl_t;
struct kpummhdl_t;
struct kpummtls_t;
enum { KPEDBG_COMP = 0x6050001, KPEDBG_SIG_ERR = 24550, KPEDBG_SIG_ATTR = 0x6060009 };
int kpeDbgSignalHandlerRegister(kpummgl_t *record);
int kpeDbgSignalHandlerDeregister(kpummgl_t *record);
void kpeDbgSignalHandler(skgesigSignal *sig, void *uctx);
int32_t kpeDbgReportOSError(kpummgl_t *record, slos *err, const char *caller);

// Handle tracking on the applicable block's 64-slot stack (types 3, 4, 9).
void kpeDbgHdlPreop(kpummhdl_t *hdl);
void kpeDbgHdlPostop(kpummhdl_t *hdl);
void kpeDbgHdlPreopTLS(kpummhdl_t *hdl, kpummtls_t *block);
void kpeDbgHdlPostopTLS(kpummhdl_t *hdl, kpummtls_t *block);
int kpeDbgProcessShutdown(kpummgl_t *record, int skip);

// Start-up from the network profile.
struct nlpaprof;
struct dbgc;
enum : uint8_t { KPEDBG_REQ_CREATE = 0x1 };
struct kpedbg_cbctx {
  kpummgl_t *record;
  kpummtls_t *block;
  uint8_t flags;                       // KPEDBG_REQ_*
  char msg[512];                       // base resolution's message, "" none
};
int kpeDbgProcessInit(kpummgl_t *record, int nosighdl);
dbgc *kpeDbgTLSInit(kpummgl_t *record, kpummtls_t *block);
int kpeDbgGetNPDGlobal(kpummgl_t *record, void *ignored, kpedbg_cbctx *request);
int kpeDbgGetInitFileParmsAndInitDBGC(nlpaprof *profile, void *request, int ignored);
int kpeDbgGetInitFileParms(kpummgl_t *record, char *msg, size_t msgsize);
int kpeDbgInitDBGC(kpummgl_t *record, kpummtls_t *block);
void kpeDbgInitError(kpummgl_t *record, int32_t err, const char *text);
int kpeDbgFindHVDBase(dbgc *ctx, char *buf, uint32_t *len, int zero);

}  // extern "C"

#endif
