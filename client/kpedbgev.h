// Event settings of a client process: a list of (event, level) pairs filled
// on first demand from the network profile or the platform's event check.
#ifndef QUILL_CLIENT_KPEDBGEV_H
#define QUILL_CLIENT_KPEDBGEV_H

#include <cstdint>

#include "client/kopd.h"
#include "kernel/kgapi.h"

extern "C" {

struct kpedbgev_t {
  int32_t event_kpedbgev;
  int32_t level_kpedbgev;
};
static_assert(sizeof(kpedbgev_t) == 8, "event list entries are 8 bytes");

void *kpedbgevAlloc(void *ignored, size_t size);
void kpedbgevFree(void *ignored, void *mem);
kopdar *kpedbgevinit(void);
void kpedbgevterm(kopdar *list);
int32_t kpedbgevpec(kgsmp *ctx, int32_t event);
void kpedbgevsc(kgsmp *ctx, int32_t event, int32_t level, int32_t position);
int32_t kpedbgevgc(kgsmp *ctx, int32_t event, int32_t *position);
int kpedbgevIsEVTInList(kopdar *list, int32_t event, kpedbgev_t **entry, int32_t *position);

}  // extern "C"

#endif
