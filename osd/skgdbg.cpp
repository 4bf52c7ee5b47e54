// Core-dump support. Runs in dying processes, often inside a signal handler:
// only async-signal-safe calls, no allocation, no stdio.
#include "osd/skgdbg.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/runtime/slbase.h"
#include "platform/runtime/slsig.h"

namespace {

// Decimal text of a non-negative number at p; returns the end.
char *put_uint(char *p, unsigned long v) {
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) *p++ = tmp[--n];
  *p = '\0';
  return p;
}

// Keeps an earlier "core": linked to core0, or core1, ... (the first free
// name), then the name "core" is removed so the new dump does not replace it.
void keep_old_core() {
  char name[32];
  std::memcpy(name, "core", 5);
  for (unsigned long i = 0;; ++i) {
    put_uint(name + 4, i);
    if (link("core", name) == 0) break;
    if (errno != EEXIST) break;
  }
  unlink("core");
}

}  // namespace

extern "C" {

void skgdbg_can_dump_core(void) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGABRT);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  if (sslsigreghndlr(SIGABRT, nullptr, 0) != 0) _exit(1);
}

void skgdbgcra(const char *dir) {
  skgdbg_can_dump_core();
  if (dir && chdir(dir) == 0) {
    char sub[32];
    std::memcpy(sub, "core_", 5);
    put_uint(sub + 5, (unsigned long)getpid());
    if (slrt_mkdir_ok(sub, 0750) == 0 && chdir(sub) == 0) keep_old_core();
  }
  kill(getpid(), SIGABRT);
  _exit(1);
}

void skgdbgcra_nocore(void) {
  kill(getpid(), SIGKILL);
  _exit(1);
}

int skgdbg_genfname(void) { return 0; }

}  // extern "C"
