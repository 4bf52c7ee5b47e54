// The dependent-library scan of an arbitrary file taken as an ELF program.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "osd/sskgplib.h"

namespace {
// Plain malloc on purpose: under the sanitizers each block gets its own red
// zones, which a heap extent would not give a reader of outside bytes.
std::vector<void *> blocks;
void *alloc(skgcbctx *, size_t size, const char *) {
  blocks.push_back(malloc(size));
  return blocks.back();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  int fd = memfd_create("elf", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) != ssize_t(size)) {
    close(fd);
    return 0;
  }
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  sskgplib *head = nullptr;
  sskgpgetdeplibs(nullptr, path, &head, alloc);
  for (sskgplib *l = head; l; l = l->next_sskgplib)
    if (!l->path_sskgplib || l->path_sskgplib[l->len_sskgplib] != '\0') __builtin_trap();
  for (void *p : blocks) free(p);
  blocks.clear();
  close(fd);
  return 0;
}
