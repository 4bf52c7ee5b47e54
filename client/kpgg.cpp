// The client layer's switch record (kpgg.h): getters and setters of the current
// process-global record and the in-server flag.
#include "client/kpgg.h"


extern "C" {

kpggsp_t kpggsp = {nullptr, nullptr, 0};

// Threads read the switch while the client library may still set it, so
// every access is atomic.
kpummgl_t *kpggGetSG(void) { return __atomic_load_n(&kpggsp.sg_kpggsp, __ATOMIC_ACQUIRE); }
void kpggSetSG(kpummgl_t *record) { __atomic_store_n(&kpggsp.sg_kpggsp, record, __ATOMIC_RELEASE); }
kgsmp *kpggGetPG(void) { return __atomic_load_n(&kpggsp.pg_kpggsp, __ATOMIC_ACQUIRE); }
void kpggSetPG(kgsmp *ctx) { __atomic_store_n(&kpggsp.pg_kpggsp, ctx, __ATOMIC_RELEASE); }
int kpggGetSV(void) {
  return (__atomic_load_n(&kpggsp.sv_kpggsp, __ATOMIC_ACQUIRE) & KPGG_SV) ? -128 : 0;
}
void kpggSetSV(void) { __atomic_fetch_or(&kpggsp.sv_kpggsp, KPGG_SV, __ATOMIC_ACQ_REL); }

}  // extern "C"
