#include "support/faultprobe.h"

#include <csetjmp>
#include <csignal>
#include <cstring>

namespace {

// The fault is caught with a real long jump over the probe's frame alone,
// which holds no objects with destructors.
thread_local sigjmp_buf *probe_env;
void probe_handler(int) { siglongjmp(*probe_env, 1); }

__attribute__((no_sanitize_address, noinline)) int touch_faults(volatile char *p, bool write) {
  struct sigaction sa, old_segv, old_bus;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = probe_handler;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, &old_segv);
  sigaction(SIGBUS, &sa, &old_bus);
  sigjmp_buf env;
  probe_env = &env;
  int faulted = 0;
  if (sigsetjmp(env, 1) == 0) {
    if (write) *p = 1;
    else (void)*p;
  } else {
    faulted = 1;
  }
  probe_env = nullptr;
  sigaction(SIGSEGV, &old_segv, nullptr);
  sigaction(SIGBUS, &old_bus, nullptr);
  return faulted;
}

}  // namespace

namespace qt {

int read_faults(const volatile char *p) { return touch_faults(const_cast<volatile char *>(p), false); }
int write_faults(volatile char *p) { return touch_faults(p, true); }

}  // namespace qt
