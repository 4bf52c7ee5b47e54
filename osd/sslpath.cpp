// Search of a relative name along a colon-separated path list.
#include <sys/stat.h>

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

void sslpath(slerc *e, const char *var, char *name, size_t room, size_t *outlen) {
  if (!slphinit) {
    const char *v = var ? getenv(var) : nullptr;
    if (v && *v) {
      // Kept for the life of the process.
      char *copy = static_cast<char *>(ssMemMalloc(strlen(v) + 1));
      if (!copy) {
        int err = errno;
        slercClear(e);
        e->slercoer = SL_ENOMEM;
        if (err) e->slercerrno = err;
        *outlen = 0;
        return;
      }
      strcpy(copy, v);
      slorpath = copy;
    } else {
      static char empty[1] = "";
      slorpath = empty;
    }
    slphinit = 1;
  }
  sslpathi(e, slorpath, name, room, outlen);
}

void sslpath2(slerc *e, const char *var_or_list, char *name, size_t room, size_t *outlen) {
  const char *v = var_or_list ? getenv(var_or_list) : nullptr;
  sslpathi(e, v ? v : var_or_list, name, room, outlen);
}

}  // extern "C"
