// Per-process event settings of the client (kpedbgev.h): an (event, level) list
// filled on first demand from the network profile or the platform's event
// check.
#include "client/kpedbgev.h"

#include <cstdio>
#include <cstring>

#include "client/kpumm.h"
#include "platform/runtime/nlpa.h"
#include "platform/runtime/slcl.h"
#include "platform/runtime/slrt.h"

namespace {

kopdar *list_of(kgsmp *ctx) {
  auto *pg = ctx ? static_cast<kpggpg_t *>(ctx->kpggpg_) : nullptr;
  return pg ? pg->evl_kpggpg : nullptr;
}

kpedbgev_t *entry_at(kopdar *l, int32_t pos) {
  return static_cast<kpedbgev_t *>(kopdent(l, uint32_t(pos - 1), sizeof(kpedbgev_t)));
}

// Appends {event, level}; false when the list cannot grow.
bool append(kopdar *l, int32_t event, int32_t level) {
  if (uint32_t(l->next_kopdar) == l->cap_kopdar && kopdmm(l) != 0) return false;
  kpedbgev_t *e = entry_at(l, l->next_kopdar);
  e->event_kpedbgev = event;
  e->level_kpedbgev = level;
  // Readers without the lock see the entry complete before they see it counted.
  __atomic_store_n(&l->next_kopdar, l->next_kopdar + 1, __ATOMIC_RELEASE);
  return true;
}

// The event-list lock of a threaded record: recursive, count from 0.
struct evlock {
  kpummgl_t *r;
  bool held;
  explicit evlock(kpummgl_t *rec) : r(rec), held(kpummmdf(rec) & KPUMM_MD_THREADED) {
    if (!held) return;
    sltsctx c = kpummSltsCtx();
    if (sltstcu(c, &r->evowner_kpummgl)) {
      r->evcnt_kpummgl++;
    } else {
      sltsmna(c, &r->evmx_kpummgl);
      sltstgi(c, &r->evowner_kpummgl);
      r->evcnt_kpummgl = 0;
    }
  }
  ~evlock() {
    if (!held) return;
    if (r->evcnt_kpummgl > 0) {
      r->evcnt_kpummgl--;
      return;
    }
    sltsctx c = kpummSltsCtx();
    sltstan(c, &r->evowner_kpummgl);
    sltsmnr(c, &r->evmx_kpummgl);
  }
};

}  // namespace

extern "C" {

void *kpedbgevAlloc(void *, size_t size) { return ssMemMalloc(size); }
void kpedbgevFree(void *, void *mem) { ssMemFree(mem); }

kopdar *kpedbgevinit(void) {
  if (kpggGetSV()) return nullptr;
  return kopdarnew(kpedbgevAlloc, kpedbgevFree, nullptr, sizeof(kpedbgev_t));
}

void kpedbgevterm(kopdar *list) { kopd_free(list); }

int kpedbgevIsEVTInList(kopdar *list, int32_t event, kpedbgev_t **entry, int32_t *position) {
  if (entry) *entry = nullptr;
  if (position) *position = 0;
  if (!list) return 0;
  int32_t next = __atomic_load_n(&list->next_kopdar, __ATOMIC_ACQUIRE);
  for (int32_t p = list->first_kopdar; p < next; ++p) {
    kpedbgev_t *e = entry_at(list, p);
    if (e->event_kpedbgev == event) {
      if (entry) *entry = e;
      if (position) *position = p;
      return 1;
    }
  }
  return 0;
}

int32_t kpedbgevpec(kgsmp *ctx, int32_t event) {
  if (kpggGetSV()) return 0;
  kpummgl_t *r = kpummcur();
  evlock lk(r);
  kopdar *l = list_of(ctx);
  kpedbgev_t *e;
  if (kpedbgevIsEVTInList(l, event, &e, nullptr)) return e->level_kpedbgev;
  uint32_t level = 0;
  if ((kpummstf(r) & KPUMM_ST_DBG) && r->profile_kpummgl) {
    char name[32];
    int n = snprintf(name, sizeof name, "EVENT_%d", event);
    nlpaprof *p = r->profile_kpummgl;
    if (nlpagup(nlepeget(p), nlpatbl(p), name, size_t(n), 0, &level) != 0) level = 0;
  }
  if (level == 0) level = uint32_t(skgupec(ctx, event));
  // A list that cannot grow still answers; the level is asked again next time.
  if (l) append(l, event, int32_t(level));
  return int32_t(level);
}

void kpedbgevsc(kgsmp *ctx, int32_t event, int32_t level, int32_t position) {
  if (kpggGetSV()) return;
  kopdar *l = list_of(ctx);
  if (!l) return;
  evlock lk(kpummcur());
  if (position == 0) {
    append(l, event, level);
  } else if (position >= l->first_kopdar && position < l->next_kopdar) {
    kpedbgev_t *e = entry_at(l, position);
    if (e->event_kpedbgev == event) __atomic_store_n(&e->level_kpedbgev, level, __ATOMIC_RELAXED);
  }
}

int32_t kpedbgevgc(kgsmp *ctx, int32_t event, int32_t *position) {
  if (!position || kpggGetSV()) return 0;
  kopdar *l = list_of(ctx);
  if (!l) return 0;
  // The list may grow under another thread: read it under the lock.
  evlock lk(kpummcur());
  int32_t n = *position;
  if (n != 0) {
    if (n >= l->first_kopdar && n < l->next_kopdar) {
      kpedbgev_t *e = entry_at(l, n);
      if (e->event_kpedbgev == event) return e->level_kpedbgev;
    }
    *position = 0;
    return 0;
  }
  kpedbgev_t *e;
  if (kpedbgevIsEVTInList(l, event, &e, position)) return e->level_kpedbgev;
  return 0;
}

}  // extern "C"
