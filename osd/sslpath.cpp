// Search of a relative name along a colon-separated path list.
#include <sched.h>
#include <sys/stat.h>

#include <atomic>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "osd/sl.h"

extern "C" {

char *slorpath = nullptr;
uint8_t slphinit = 0;

void sslpathi(slerc *e, const char *list, char *name, size_t room, size_t *outlen) {
  e->slercoer = 0;
  if (!name || !list || name[0] == '/' || list[0] == '\0') return;
  for (const char *p = list;;) {
    const char *colon = strchr(p, ':');
    size_t elen = colon ? size_t(colon - p) : strlen(p);
    if (elen >= 512) {
      slercClear(e);
      e->slercoer = SL_EPATHLONG;
      e->slercose[0] = 512;
      e->slercose[1] = uint32_t(elen);
      *outlen = 0;
      return;
    }
    char element[512], cand[512];
    memcpy(element, p, elen);
    element[elen] = '\0';
    slgfn(e, element, name, nullptr, nullptr, cand, sizeof cand);
    if (e->slercoer) {
      *outlen = 0;
      return;
    }
    struct stat st;
    if (stat(cand, &st) == 0) {
      size_t clen = strlen(cand);
      if (clen < room) {
        memcpy(name, cand, clen + 1);
        *outlen = clen;
      } else {
        slercClear(e);
        e->slercoer = SL_EPATHLONG;
        e->slercose[0] = uint32_t(room);
        e->slercose[1] = uint32_t(clen);
        *outlen = 0;
      }
      return;
    }
    if (!colon) return;
    p = colon + 1;
  }
}

// slphinit: 0 not taken, 2 being taken by one thread, 1 taken (slorpath set).
// The taker claims the flag by compare-and-swap, so two threads never both
// copy the variable, and publishes slorpath before the flag with release;
// readers load the flag with acquire before they read slorpath.
void sslpath(slerc *e, const char *var, char *name, size_t room, size_t *outlen) {
  std::atomic_ref<uint8_t> flag(slphinit);
  std::atomic_ref<char *> list(slorpath);
  for (;;) {
    uint8_t state = flag.load(std::memory_order_acquire);
    if (state == 1) break;
    if (state == 2 || !flag.compare_exchange_weak(state, 2, std::memory_order_acquire)) {
      sched_yield();
      continue;
    }
    const char *v = var ? getenv(var) : nullptr;
    if (v && *v) {
      // Kept for the life of the process.
      char *copy = static_cast<char *>(ssMemMalloc(strlen(v) + 1));
      if (!copy) {
        int err = errno;
        flag.store(0, std::memory_order_release);
        slercClear(e);
        e->slercoer = SL_ENOMEM;
        if (err) e->slercerrno = err;
        *outlen = 0;
        return;
      }
      strcpy(copy, v);
      list.store(copy, std::memory_order_relaxed);
    } else {
      static char empty[1] = "";
      list.store(empty, std::memory_order_relaxed);
    }
    flag.store(1, std::memory_order_release);
    break;
  }
  sslpathi(e, list.load(std::memory_order_relaxed), name, room, outlen);
}

void sslpath2(slerc *e, const char *var_or_list, char *name, size_t room, size_t *outlen) {
  const char *v = var_or_list ? getenv(var_or_list) : nullptr;
  sslpathi(e, v ? v : var_or_list, name, room, outlen);
}

}  // extern "C"
