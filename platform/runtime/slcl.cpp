// Runtime library: small calls of the client layer (slcl.h): NLS thread start-
// up, file vectors, program name, console output and the event check.
#include "platform/runtime/slcl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

extern "C" {

int lxzinit(void) { return 0; }

int lfvinit(int mode) { return (mode == 0 || mode == 2) ? 0 : -1; }

int lfvpkgname(const char *product, char *buf, size_t size, int) {
  if (!product || !buf || size == 0) return -1;
  // The full client package is the one installed with the runtime.
  snprintf(buf, size, "%s", "tciclnt");
  return 0;
}

size_t sktsfPkgFile(char *file, const char *package) {
  if (!file || !package) return 0;
  file[0] = '\0';
  const char *home = getenv("TALVEK_HOME");
  if (!home || !*home) return 0;
  int n = snprintf(file, SKTSF_PKGFILE_MAX, "%s/lib/lib%s.so", home, package);
  if (n < 0 || n >= SKTSF_PKGFILE_MAX) {
    file[0] = '\0';
    return 0;
  }
  return size_t(n);
}

int lfvtyp(const char *) { return 1; }

namespace {
size_t put(char *buf, size_t size, const char *text) {
  if (!buf || size == 0) return 0;
  size_t n = strnlen(text, size - 1);
  memcpy(buf, text, n);
  buf[n] = '\0';
  return n;
}
}  // namespace

size_t vsnpri(uint32_t v, char *buf, size_t size) {
  char t[64];
  snprintf(t, sizeof t, "%u.%u.%u.%u.%u", v >> 24, (v >> 20) & 0xF, (v >> 12) & 0xFF, (v >> 8) & 0xF, v & 0xFF);
  return put(buf, size, t);
}

size_t sigtu(char *buf, size_t size) {
  char t[256];
  if (ttyname_r(0, t, sizeof t) != 0) snprintf(t, sizeof t, "%s", "UNKNOWN");
  return put(buf, size, t);
}

size_t slkmnm(char *buf, size_t size) {
  char t[256];
  if (gethostname(t, sizeof t) != 0) t[0] = '\0';
  t[sizeof t - 1] = '\0';
  return put(buf, size, t);
}

size_t sigpnmu(char *buf, size_t size) {
  if (!buf || size == 0) return 0;
  const char *name = program_invocation_short_name;
  size_t n = strnlen(name, size - 1);
  memcpy(buf, name, n);
  buf[n] = '\0';
  return n;
}

int skguout(int target, const char *text, size_t len) {
  int fd = target == 2 ? STDERR_FILENO : STDOUT_FILENO;
  size_t done = 0;
  while (done < len) {
    ssize_t w = write(fd, text + done, len - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += size_t(w);
  }
  return int(done);
}

// skguout writes unbuffered, so there is nothing to flush.
int skgufls(int) { return 0; }

skgupec_seam_t skgupec_seam = nullptr;

int32_t skgupec(void *gctx, int32_t event) { return skgupec_seam ? skgupec_seam(gctx, event) : 0; }

// Byte 25 tells the client library the host's byte order (1: little-endian).
const uint8_t osnrep[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};

}  // extern "C"
