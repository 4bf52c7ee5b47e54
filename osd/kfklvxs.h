// The entry points a vendor storage library exports, and the I/O request
// exchanged with it. Vendor libraries build against this header.
#ifndef QUILL_OSD_KFKLVXS_H
#define QUILL_OSD_KFKLVXS_H

#include <cstddef>
#include <cstdint>

#include "osd/kfkl.h"

extern "C" {

// Request status bits, set by the library.
enum : uint16_t { VXS_BUSY = 0x1, VXS_DONE = 0x4, VXS_FINISHED = 0x8, VXS_FAILED = 0x20 };

struct kfklvio {
  uint8_t spare0[16];
  uint16_t status;
  uint16_t zero0;
  uint8_t op;                // 1 read, 2 write
  uint8_t zero1[3];
  uint32_t dh[2];            // the disk handle from vxs_open
  uint64_t first;            // first sector
  uint32_t count;            // sectors
  uint8_t spare1[36];
  void *buf;
};
static_assert(offsetof(kfklvio, status) == 16 && offsetof(kfklvio, op) == 20 &&
                  offsetof(kfklvio, dh) == 24 && offsetof(kfklvio, first) == 32 &&
                  offsetof(kfklvio, count) == 40 && offsetof(kfklvio, buf) == 80,
              "vendor request layout");

typedef int (*vxs_version_fn)(uint32_t iface, uint32_t *ver1, char *name, uint32_t *ver2);
typedef int (*vxs_init_fn)(uint32_t ver1, uint32_t ver2, void **vh);
typedef int (*vxs_fini_fn)(void *vh);
typedef int (*vxs_error_fn)(void *vh, int code, char *text /* 256 bytes */);
typedef int (*vxs_discover_fn)(void *vh, const char *str);
typedef int (*vxs_fetch_fn)(void *vh, kfkldesc *desc);
typedef int (*vxs_open_fn)(void *vh, kfkldesc *desc, uint32_t dh[2]);
typedef int (*vxs_close_fn)(void *vh, uint32_t dh0, uint32_t dh1);
typedef int (*vxs_io_fn)(void *vh, kfklvio **submit, int nsubmit, kfklvio **wait, int nwait, int z1,
                         int z2, int timeout, int *out);
typedef int (*vxs_ioerror_fn)(void *vh, kfklvio *rq, char *text /* 256 bytes */);

}  // extern "C"

#endif
