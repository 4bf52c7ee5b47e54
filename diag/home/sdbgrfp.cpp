// Process services of the file layer.
#include "diag/home/sdbgrfp.h"

#include "diag/core/dbgcapi.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

extern "C" {

int sdbgrf_interrupt_handler(void (*handler)(int)) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // A second interrupt while the handler runs enters it again at once.
  sa.sa_flags = SA_NODEFER;
  return sigaction(SIGINT, &sa, nullptr);
}

}  // extern "C"

ssize_t sdbgrf_read_stdin(void *buf, size_t len) {
  // The interrupt key stays blocked but while waiting, so that one pressed
  // just before the wait ends it as well.
  sigset_t intr, old;
  sigemptyset(&intr);
  sigaddset(&intr, SIGINT);
  pthread_sigmask(SIG_BLOCK, &intr, &old);
  if (dbgcgti(nullptr)) {
    dbgc_set_interrupt(1);  // still pending for the pollers
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = EINTR;
    return -1;
  }
  pollfd p{0, POLLIN, 0};
  int r = ppoll(&p, 1, nullptr, &old);
  int err = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (r < 0) {
    errno = err;
    return -1;
  }
  return read(0, buf, len);
}

extern "C" {

int sdbgrfuldd_get_dependency(slos *err, char *buf, size_t len) {
  err->category_slos = 0;
  err->otherinfo_slos[0] = '\0';
  if (!buf || len == 0) {
    slosFillErr(err, -1, SDBGRF_DEP_ARGS, "!pbuffer || (buffer_len <= 0)", "sdbgrfuldd_1");
    slosOtherInfo(err, "!pbuffer || (buffer_len <= 0)");
    return 1;
  }
  static const char kMaps[] = "/proc/self/maps";
  FILE *f = ssOswFopen(kMaps, "r");
  if (!f) {
    int e = errno;
    slosFillErr(err, -2, uint32_t(e), "fopen", "sdbgrfuldd_2");
    slosOtherInfo(err, strerror(e));
    return 1;
  }
  buf[0] = '\0';
  size_t used = 0;
  size_t left = len;
  char line[4352];
  while (fgets(line, sizeof line, f)) {
    const char *entry = strchr(line, '/');
    if (!entry) continue;
    size_t elen = strlen(entry);
    // Listed already: the same entry directly after a tab.
    bool seen = false;
    for (const char *p = buf; (p = strstr(p, entry)) != nullptr; ++p)
      if (p > buf && p[-1] == '\t') {
        seen = true;
        break;
      }
    if (seen) continue;
    if (left > 1) {
      buf[used++] = '\t';
      buf[used] = '\0';
      --left;
    }
    if (left > elen) {
      memcpy(buf + used, entry, elen + 1);
      used += elen;
      left -= elen;
      continue;
    }
    if (left > 4) {
      memcpy(buf + used, "...\n", 5);
      used += 4;
    }
    slosFillErr(err, -1, SDBGRF_DEP_TRUNC, "sdbgrfuldd: dependency", "sdbgrfuldd_3");
    slosOtherInfo(err, "Buffer too small");
    ssOswFclose(f);
    return 1;
  }
  ssOswFclose(f);
  return 0;
}

}  // extern "C"
