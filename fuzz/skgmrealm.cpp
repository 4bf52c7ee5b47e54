// Realm tables as another process left them: the input is the tail of a
// realm's primary segment. It goes through identification and attach's walk
// over the sub-areas, then every query a holder of the handle may make.
// Segments are process-private, so nothing outlives a run: segments 1 to 3
// are made once, the primary is segment 4 in every run.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "osd/skgmrlm.h"
#include "osd/sskgm.h"

namespace {

const char kName[] = "fuzzrealm";
const uint64_t kSeg = 2 << 20;

skgm_cx *context() {
  static skgm_cx cx;
  static skgcb table;
  static bool ready = false;
  if (!ready) {
    memset(&cx, 0, sizeof cx);
    memset(&table, 0, sizeof table);
    slerc e;
    if (!skgminit(&e, &cx, &table, nullptr)) std::abort();
    for (int i = 0; i < 3; ++i) {
      int32_t err = 0;
      if (sskgmget(&e, &cx, 0, 1, kSeg, nullptr, &err, 1) != i + 1) std::abort();
    }
    ready = true;
  }
  return &cx;
}

int visit(slerc *, skgm_cx *, skgm_handle *h, skgm_area_ent *, void *addr, uint32_t, uint32_t, uintptr_t *word,
          void *) {
  skgminrealm(h, addr);
  return *word == reinterpret_cast<uintptr_t>(addr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kSeg) return 0;
  skgm_cx *cx = context();
  slerc e;
  skgm_realm_desc rd;
  memset(&rd, 0, sizeof rd);
  memcpy(rd.name, kName, sizeof kName - 1);
  rd.namelen = sizeof kName - 1;
  rd.flags = SKGM_RF_PRIVATE;
  uint32_t key = skgmhash(rd.name, rd.namelen);
  sskgmmemid = 3;
  int32_t err = 0;
  int32_t id = sskgmget(&e, cx, key, 1, kSeg, nullptr, &err, 1);
  if (id != 4) std::abort();
  void *base = nullptr;
  if (!sskgmat(&e, cx, id, kSeg, nullptr, nullptr, &base, 1)) std::abort();
  memcpy(static_cast<char *>(base) + kSeg - size, data, size);
  sskgmdt(&e, cx, id, kSeg, nullptr, reinterpret_cast<uintptr_t>(base), 1);

  int belongs = 0;
  uint32_t stable = 0, ovflags = 0;
  uint64_t segsize = 0;
  skgmidrealm(&e, cx, &rd, key, key, -1, &belongs, &stable, &ovflags, &segsize);
  skgm_handle *h = nullptr;
  if (skgmattach(&e, cx, &rd, &h)) {
    if (!belongs) std::abort();
    uint32_t n = 0;
    skgm_area_desc areas[8];
    uint32_t nsubs[8];
    skgminspect(&e, cx, h, nullptr, &n, 8, areas, nsubs);
    for (uint32_t a = 0; a < n && a < 8; ++a)
      for (uint32_t s = 0; s < nsubs[a] && s < 64; ++s) {
        void *p = nullptr;
        uint64_t sz = 0;
        if (skgmaddress(&e, cx, h, a, s, &p, &sz) && sz) {
          // Addresses handed out lie in mapped memory.
          volatile char *c = static_cast<char *>(p);
          c[0] = c[0];
          c[sz - 1] = c[sz - 1];
          skgmfindarea(&e, cx, h, p, sz);
        }
      }
    if (n) skgmapply(&e, cx, h, 0, n, visit, nullptr);
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i) skgmgetcookie(&e, cx, h, i, &v);
    skgmsetcookie(&e, cx, h, 1, 7);
    skgmattach_count(&e, cx, h, &v);
    if (!skgmdetach(&e, cx, h)) std::abort();
  }
  if (cx->realms) std::abort();
  if (!sskgmrm(&e, cx, id, nullptr, 1)) std::abort();
  return 0;
}
