// The client layer's switch record: which process-global record is current
// and whether the layer runs inside a server process.
#ifndef QUILL_CLIENT_KPGG_H
#define QUILL_CLIENT_KPGG_H

#include <cstdint>

#include "kernel/kgapi.h"

extern "C" {

struct kpummgl_t;

struct kpggsp_t {
  kpummgl_t *sg_kpggsp;     // current record; null means kpummgl
  kgsmp *pg_kpggsp;         // the hosting server's generic context
  uint8_t sv_kpggsp;        // KPGG_SV: inside a server; only ever set
};
enum : uint8_t { KPGG_SV = 0x80 };

extern kpggsp_t kpggsp;

kpummgl_t *kpggGetSG(void);
void kpggSetSG(kpummgl_t *record);
kgsmp *kpggGetPG(void);
void kpggSetPG(kgsmp *ctx);
int kpggGetSV(void);      // -128 inside a server, else 0
void kpggSetSV(void);

}  // extern "C"

#endif
