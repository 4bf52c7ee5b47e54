// Segment-dump metadata as a damaged or hostile "diagmdata" holds it: the
// input is the file. It is checked, read into a handle and its entries are
// mapped privately; no range already mapped may be replaced.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz/driver/fuzzctx.h"
#include "osd/skgsd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static fz::Base base;
  skgsd_meta_ok(data, size);
  std::string path = base.dir() + "/diagmdata";
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  if (fd < 0) return 0;
  if (write(fd, data, size) != ssize_t(size)) {
    close(fd);
    return 0;
  }
  close(fd);
  // One segment file for the first entry's address, so that its mapping is
  // tried too.
  if (size >= sizeof(skgsd_meta) + sizeof(skgsd_ent)) {
    skgsd_ent en;
    memcpy(&en, data + sizeof(skgsd_meta), sizeof en);
    char name[64];
    snprintf(name, sizeof name, "/%lx", (unsigned long)en.addr);
    int sf = open((base.dir() + name).c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (sf >= 0) {
      if (ftruncate(sf, 8192) != 0) {
      }
      close(sf);
    }
  }
  slerc e;
  skgsd_hdl *h = nullptr;
  if (skgsdcowmpd(&e, base.dir().c_str(), &h) && h) {
    // Mapped privately: give the ranges back for the next input.
    for (uint32_t i = 0; i < h->m.count; ++i)
      if (h->table[i].size) munmap(reinterpret_cast<void *>(uintptr_t(h->table[i].addr)), size_t(h->table[i].size));
  }
  skgsdfree(h);
  return 0;
}
