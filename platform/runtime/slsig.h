// Runtime library layer: signal-handler registry with per-handler alarms, the
// default-action reset and the floating-point precision setting.
#ifndef QUILL_PLATFORM_RUNTIME_SLSIG_H
#define QUILL_PLATFORM_RUNTIME_SLSIG_H

#include <cstdint>

#include "platform/runtime/slrt.h"

extern "C" {

// A registered handler gets the signal number and the argument it was
// registered with.
typedef void (*sslsshdlr)(int sig, void *arg);

// Codes left in slercoer.
enum {
  SLSS_ERR_INVAL = 21110,      // bad signal or handler
  SLSS_ERR_FULL = 21111,       // no free handle
  SLSS_ERR_SIGACTION = 21112,  // installing or restoring the process handler failed
  SLSS_ERR_TIMER = 21113,      // the interval timer could not be set
  SLSS_ERR_REGISTERED = 21117, // this handler and argument are already registered
  SLSS_ERR_HANDLE = 21118,     // no such handle for that signal
};

// Registers the handler for the signal. Returns a handle (1 or above), or -1
// with the code set. Handlers of one signal run in registration order; the
// flag is accepted and not used (system calls are restarted).
int32_t sslssreghdlr(slerc *se, int32_t sig, sslsshdlr hdlr, void *arg, int32_t flag);
// Removes a registration; the signal's earlier action comes back with the last.
int32_t sslssunreghdlr(slerc *se, int32_t sig, int32_t handle);
// Arms the alarm of a SIGALRM registration: when it fires only that handler
// runs. A zero time cancels it. There is one alarm per process: arming one
// handle disarms any other.
int32_t sslssalck(slerc *se, int32_t handle, uint32_t secs, uint32_t usecs);
// Installs a plain handler, or the default action when hdlr is null.
int32_t sslsigreghndlr(int32_t sig, void (*hdlr)(int), int32_t flags);
// Sets the x87 precision-control bits (0x200: double precision).
void sslsetprec(uint32_t prec);

}  // extern "C"

#endif
