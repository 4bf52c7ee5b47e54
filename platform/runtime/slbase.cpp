// Runtime library: OS base services beyond slrt.h (slbase.h): the CPU-time
// seam, the failed-clock convention, the portable file open and the
// directory made where one may exist already.
#include "platform/runtime/slbase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

int real_rusage(struct rusage *usage) { return getrusage(RUSAGE_SELF, usage); }

std::atomic<slrt_rusage_fn> rusage_fn{&real_rusage};

}  // namespace

extern "C" {

int slrt_getrusage(struct rusage *usage) {
  return rusage_fn.load(std::memory_order_relaxed)(usage);
}

slrt_rusage_fn slrt_set_rusage(slrt_rusage_fn fn) {
  return rusage_fn.exchange(fn ? fn : &real_rusage);
}

FILE *SlfFopen(const char *path, int32_t mode, int32_t flags, slos *err) {
  if (!path || mode != 0 || flags != 0) {
    if (err) slosFillErr(err, -8, EINVAL, "open", "SlfFopen");
    return nullptr;
  }
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (err) slosFillErr(err, -8, uint32_t(errno), "open", "SlfFopen");
    return nullptr;
  }
  FILE *f = fdopen(fd, "r");
  if (!f) {
    int e = errno;
    close(fd);
    if (err) slosFillErr(err, -8, uint32_t(e), "fdopen", "SlfFopen");
  }
  return f;
}

int SlfFclose(FILE *f) { return f ? fclose(f) : 0; }

int slrt_mkdir_ok(const char *path, mode_t mode) {
  if (mkdir(path, mode) == 0 || errno == EEXIST) return 0;
  return -1;
}

}  // extern "C"
