// Segment back ends (System V and process-private; memory files and windows
// when those modules are linked in), the address-slot map with the stable
// address search, and the realm hooks.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "osd/skgmrlm.h"
#include "osd/sskgm.h"
#include "osd/skgdism.h"
#include "osd/sskgmf.h"
#include "osd/sskgmvlm.h"

extern "C" {
// Creates, finds, attaches, detaches and removes shared segments, choosing between process-private
// memory, /dev/shm granule files, window files and System V segments. sskgmget records its choice
// in the context's storagekind, and the attach, detach, remove and query calls branch on it, so
// they need the same context. A bitmap of address slots, rebuilt from the process's own mappings,
// lets sskgmqstable propose a free address before sskgmat attaches there. The realm hooks at the
// end keep the DISM flags and counters of the context in step with realm events.
int32_t sskgmmemid;
}

// The address-slot map: one bit per slot, most significant bit first.
struct skgmaddrmap {
  uint32_t slotsize;
  uint32_t nslots;
  // This is the allocated length of w in 32-bit words. nslots never stays above nwords * 32, which
  // keeps the bit accesses inside the allocation.
  uint32_t nwords;
  uint32_t w[1];
};

namespace {

const uint64_t MB256 = 0x10000000;

// A process-private segment, newest first.
struct privseg {
  uint32_t key;
  // This is the raw allocation and the pointer to free; addr is the page-aligned start inside it
  // that callers see.
  void *block;
  char *addr;
  int32_t id;
  uint64_t size;
  uint32_t nattach;
  bool removed;   // freed at its last detach
  privseg *next;
};
privseg *sskgmsegs;

// A removed segment is invisible here, so it can no longer be attached, queried or removed again,
// although its memory lives on until the last detach.
privseg *priv_by_id(int32_t id) {
  for (privseg *p = sskgmsegs; p; p = p->next)
    if (p->id == id && !p->removed) return p;
  return nullptr;
}

void priv_free(privseg *seg) {
  for (privseg **pp = &sskgmsegs; *pp; pp = &(*pp)->next)
    if (*pp == seg) {
      *pp = seg->next;
      ssMemFree(seg->block);
      ssMemFree(seg);
      return;
    }
}

uint32_t window_top() { return sskgmhmem == SKGM_HMEM ? SKGM_SLOT_TOP_HMEM : SKGM_SLOT_TOP; }

void set_errno_code(slerc *e, int32_t code, int err) {
  e->slercoer = code;
  e->slercerrno = err;
}

// A missing parameter and one set to 0 both return 0; only the optional present flag tells them
// apart.
int64_t param64(skgm_cx *ctx, const char *name, bool *present = nullptr) {
  int64_t v = 0;
  bool p = ctx->cb && ctx->cb->getparam_skgcb &&
           ctx->cb->getparam_skgcb(ctx->hostctx, name, nullptr, &v, nullptr, nullptr, 0) != 0;
  if (present) *present = p;
  return p ? v : 0;
}

void mark(skgm_cx *ctx, uintptr_t start, uint64_t len, bool set) {
  skgmaddrmap *m = ctx->addrmap;
  if (!m || m->slotsize == 0 || len == 0) return;
  uint64_t top = window_top();
  uint64_t s = start, end = uint64_t(start) + len;
  if (end <= SKGM_SLOT_BASE || s >= top) return;
  if (s < SKGM_SLOT_BASE) s = SKGM_SLOT_BASE;
  if (end > top) end = top;
  // Slots that are only partly covered count as covered, both when setting and when clearing. With
  // 4 MB slots, a range from 3 MB to 5 MB above the base touches slots 0 and 1; using end - 1
  // keeps a range that ends exactly on a boundary out of the next slot.
  uint64_t first = (s - SKGM_SLOT_BASE) / m->slotsize, last = (end - 1 - SKGM_SLOT_BASE) / m->slotsize;
  for (uint64_t i = first; i <= last && i < m->nslots; ++i) {
    // Slot 0 is the top bit of word 0, so slot 33 is bit 0x40000000 of word 1. sskgm_slot_used
    // shifts the other way to match.
    uint32_t bit = 0x80000000u >> (i % 32);
    if (set) m->w[i / 32] |= bit;
    else m->w[i / 32] &= ~bit;
  }
}

// Creates or finds a System V segment with the retries and the huge-page
// fallback; -1 with the errno in err.
int32_t sysv_get(skgm_cx *ctx, uint32_t key, int create, uint64_t size, const skgm_area_desc *ad, int *err) {
  for (int attempt = 0;; ) {
    // A lookup asks for no access bits; only creation sets the mode.
    int flags = create ? int(ctx->mode & 0777) : 0;
    uint64_t sz = create ? size : 0;
    // Huge pages are tried only while bits 1 and 4 are both set. Flags and size are worked out
    // afresh on each pass, so clearing bit 4 after a failure makes the next pass ask for normal
    // pages with the unrounded size.
    bool huge = create && (ctx->hugetlb & 5) == 5;
    if (huge) {
      flags |= SHM_HUGETLB;
      uint64_t lp = sskgm_get_lps();
      // A huge-page segment has to be a whole number of large pages: 5 MB with 2 MB pages becomes
      // 6 MB.
      if (lp) sz = (sz + lp - 1) / lp * lp;
      if (ad && (ad->flags & SKGM_AF_NUMA) && ad->nnodes == 1 && ctx->storagekind == 3 && !skgsnsimnuma())
        skgsn_numa_run_on_node(ad->nodes[0]);
    }
    // With IPC_EXCL an existing key gives EEXIST instead of quietly returning somebody else's
    // segment.
    if (create) flags |= IPC_CREAT | IPC_EXCL;
    int id = shmget(key_t(key), size_t(sz), flags);
    if (id >= 0) {
      if (huge) ctx->hugetlb |= 2;
      return id;
    }
    *err = errno;
    // A segment that is being removed can still hold its key for a moment, so these two errors are
    // retried up to ten times with a pause between. The count is not reset by the huge-page
    // fallback, so the loop ends.
    if ((*err == EIDRM || *err == EEXIST) && attempt < 10) {
      ++attempt;
      slerc r;
      sltrusleep(&r, 2, 0);
      continue;
    }
    if (huge && (*err == EPERM || *err == ENOMEM || *err == ENOSYS)) {
      ctx->hugetlb &= ~4u;
      continue;
    }
    return -1;
  }
}

}  // namespace

extern "C" {

// ---- Address slots ----

int sskgm_slot_used(skgm_cx *ctx, uint32_t i) {
  skgmaddrmap *m = ctx->addrmap;
  // Slots outside the map, or a missing map, count as used, which stops a search from running past
  // the end.
  if (!m || i >= m->nslots) return 1;
  return (m->w[i / 32] >> (31 - i % 32)) & 1;
}

uint32_t sskgm_slot_count(skgm_cx *ctx) { return ctx->addrmap ? ctx->addrmap->nslots : 0; }

void sskgmblock(skgm_cx *ctx, uintptr_t start, uint64_t len, uintptr_t) { mark(ctx, start, len, true); }

void sskgmunblock(skgm_cx *ctx, uintptr_t start, uint64_t len) { mark(ctx, start, len, false); }

// Marks every slot that an existing mapping of this process touches, by parsing the address pair
// at the start of each line of /proc/self/maps. The parser state lives outside the read loop, so a
// line split between two buffers is still read correctly. It returns 0 when switched off by the
// environment or when the file can't be opened, and the map is then left as it was.
int sskgmblockother(skgm_cx *ctx) {
  if (getenv("DISABLE_BLOCK_OTHER")) return 0;
  FILE *f = ssOswFopen("/proc/self/maps", "r");
  if (!f) return 0;
  uint64_t top = window_top();
  // States: 0 start digits, 1 end digits, 2 skipping the rest of the line.
  int state = 0;
  uint64_t start = 0, end = 0, lastend = 0;
  char buf[299];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    for (size_t i = 0; i < n; ++i) {
      char c = buf[i];
      if (c == '\n') {
        lastend = end;
        state = 0;
        start = end = 0;
        continue;
      }
      if (state == 2) continue;
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
      if (state == 0) {
        if (d >= 0) start = start * 16 + uint64_t(d);
        else if (c == '-') state = 1;
        else state = 2;
      } else {
        if (d >= 0) {
          end = end * 16 + uint64_t(d);
        } else {
          if (c == ' ' && start < end && end > SKGM_SLOT_BASE && start < top) mark(ctx, start, end - start, true);
          state = 2;
        }
      }
    }
  }
  ssOswFclose(f);
  // The kernel lists mappings in ascending order, so lastend is the end of the highest one. If it
  // lies below the window top, the last 256 MB before it and everything above it are blocked too.
  if (lastend != 0 && lastend < top) {
    uint64_t s = lastend > MB256 ? lastend - MB256 : 0;
    mark(ctx, uintptr_t(s), top - s, true);
  }
  return 1;
}

// Rebuilds the slot map for a new slot size and marks what is already mapped. Only the low 32 bits
// of the size are used, and a result of zero returns 0, as does a failed allocation. Being unable
// to read the /proc files is not an error.
int sskgm_block_address_space(skgm_cx *ctx, uint64_t slotsize) {
  ctx->smallestsize = slotsize & 0xffffffffu;
  uint32_t s = uint32_t(slotsize);
  if (s == 0) return 0;
  uint32_t nslots = (window_top() - SKGM_SLOT_BASE) / s;
  // Small slots need a map sized for their count, rounded up to whole words: 33 slots take 8
  // bytes. From 1 MB upwards the size is fixed, so an existing map can be reused when the slot
  // size changes; 348 bytes hold 2784 slots.
  uint32_t bytes = s < 0x100000 ? ((nslots + 31) / 8) & ~3u : (sskgmhmem == SKGM_HMEM ? 444 : 348);
  if (bytes < 4) bytes = 4;
  if (!ctx->addrmap || s < 0x100000) {
    // The map is process memory of the OS layer, below the heap manager.
    auto *m = static_cast<skgmaddrmap *>(ssMemCalloc(1, offsetof(skgmaddrmap, w) + bytes));
    if (!m) return 0;
    ssMemFree(ctx->addrmap);
    ctx->addrmap = m;
    m->nwords = bytes / 4;
  }
  skgmaddrmap *m = ctx->addrmap;
  m->slotsize = s;
  m->nslots = nslots;
  uint32_t clear = ((nslots + 31) / 8) & ~3u;
  if (clear > m->nwords * 4) clear = m->nwords * 4;
  // Clearing also forgets ranges marked earlier by sskgmblock; live mappings come back only
  // through the scan that follows.
  memset(m->w, 0, clear);
  if (m->nslots > m->nwords * 32) m->nslots = m->nwords * 32;
  sskgmblockother(ctx);
  char path[64];
  snprintf(path, sizeof path, "/proc/%u/mapped_base", unsigned(getpid()));
  FILE *f = ssOswFopen(path, "r");
  if (!f) return 1;
  char text[33] = "";
  size_t n = fread(text, 1, 32, f);
  ssOswFclose(f);
  text[n] = '\0';
  char *endp = nullptr;
  unsigned long long base = strtoull(text, &endp, 10);
  if (endp != text && (*endp == '\0' || *endp == '\n' || *endp == ' ')) mark(ctx, uintptr_t(base), MB256, true);
  return 1;
}

// Finds or checks an attach address for a segment of the given size. A nonzero *addr is only
// checked, never moved; zero asks for a search, and the result is stored back. Private segments
// get 0 because their address comes from the allocator.
int sskgmqstable(slerc *e, skgm_cx *ctx, uint64_t size, uint32_t, uintptr_t *addr, int priv) {
  if (!sskgm_block_address_space(ctx, sskgmqsubareasz())) {
    set_errno_code(e, SKGM_ENOROOM, ENOMEM);
    return 0;
  }
  if (priv) {
    *addr = 0;
    return 1;
  }
  skgmaddrmap *m = ctx->addrmap;
  uint64_t S = m->slotsize;
  // The checks below cover n + 1 slots, from c to c + n, so the part lost in this division is
  // still covered. With 4 MB slots, 10 MB gives n = 2 and needs three slots; 8 MB also needs
  // three, the last one being spare.
  uint64_t n = size / S;
  if (*addr != 0) {
    if (*addr < SKGM_SLOT_BASE || *addr >= window_top()) {
      sskgm_oserr(e, ctx, SKGM_EATTACH, 0, 6, long(n));
      return 0;
    }
    uint64_t c = (*addr - SKGM_SLOT_BASE) / S;
    for (uint64_t k = c; k <= c + n; ++k)
      if (sskgm_slot_used(ctx, uint32_t(k)) || k >= m->nslots) {
        sskgm_oserr(e, ctx, SKGM_EATTACH, 0, 6, long(n));
        return 0;
      }
    return 1;
  }
  if (n >= m->nslots) {
    sskgm_oserr(e, ctx, SKGM_EATTACH, 0, 5, long(n));
    return 0;
  }
  // L is the number of possible starts, since c + n must stay below nslots. The search begins at
  // the first used slot s and turns to the free run below it only if nothing fits above. With slot
  // 5 the only used one and n = 2, the result is slot 6, not slot 0.
  uint64_t L = m->nslots - n, s = 0;
  for (uint64_t k = 0; k < L; ++k)
    if (sskgm_slot_used(ctx, uint32_t(k))) {
      s = k;
      break;
    }
  auto search = [&](uint64_t from, uint64_t to, uintptr_t *found) {
    for (uint64_t c = from; c < to;) {
      uint64_t k = c;
      while (k <= c + n && !sskgm_slot_used(ctx, uint32_t(k))) ++k;
      if (k > c + n) {
        *found = uintptr_t(SKGM_SLOT_BASE + c * S);
        return true;
      }
      // Any start up to k would include the used slot k, so the next candidate is the slot after
      // it.
      c = k + 1;
    }
    return false;
  };
  if (search(s, L, addr)) return 1;
  // Every slot below s is free, and starts below s - n end before s, so this second pass can't run
  // into the used slot.
  if (s > n && search(0, s - n, addr)) return 1;
  sskgm_oserr(e, ctx, SKGM_EATTACH, 0, 5, long(n));
  return 0;
}

// ---- Segment back ends ----

int sskgmusefsalloc(skgm_cx *ctx) {
  // Only the presence of these variables matters, not their value, and the disabling one wins when
  // both are set.
  if (getenv("DISABLE_MEM_MAPPED_SGA")) return 0;
  if (getenv("ENABLE_MEM_MAPPED_SGA")) return 1;
  if (!ctx->cb || !ctx->cb->getparam_skgcb) return 0;
  return param64(ctx, "_db_block_cache_protect_internal") != 0 || param64(ctx, "_db_block_header_guard_level") != 0
             ? 1
             : 0;
}

int32_t sskgmget_use_filepergran(slerc *e, skgm_cx *ctx, uint32_t key, int create, uint64_t size) {
  int flags = create ? int(ctx->mode & 0777) | IPC_CREAT | IPC_EXCL : 0;
  return sskgm_fileget(e, ctx, key, size, create, flags);
}

int32_t sskgmget_use_shmfs(slerc *, skgm_cx *ctx, uint32_t key, int create, uint64_t size, const skgm_area_desc *ad,
                           int winwanted) {
  uint32_t aflags = ad ? ad->flags : 0;
  int flags = create ? int(ctx->mode & 0777) | IPC_CREAT | IPC_EXCL : 0;
  return sskgm_vlmget(key, uint32_t(size), uint32_t(size >> 32), flags,
                      (aflags & SKGM_AF_VLM) && create && winwanted ? 1 : 0, sskgmqsubareasz());
}

// Creates a segment or looks one up by key, returning its id or -1 with the errno in *errout. On
// creation the back end follows from the parameters: a memory target means granule files,
// otherwise window files if wanted or flagged, otherwise System V. On lookup the first two are
// probed by key before falling back to System V.
int32_t sskgmget(slerc *e, skgm_cx *ctx, uint32_t key, int create, uint64_t size, const skgm_area_desc *ad,
                 int32_t *errout, int priv) {
  uint32_t aflags = ad ? ad->flags : 0;
  if (priv) {
    if (create) {
      // Key 0 is exempt from the duplicate check, so any number of private segments may have it,
      // and the lookup further down never matches it.
      if (key != 0)
        for (privseg *p = sskgmsegs; p; p = p->next)
          if (p->key == key && !p->removed) {
            set_errno_code(e, SKGM_ECREATE, EEXIST);
            *errout = EEXIST;
            return -1;
          }
      uint64_t page = ctx->protectsize ? ctx->protectsize : skgmmpsz();
      // Private segments are process heap memory of the OS layer.
      void *block = size + page > size ? ssMemCalloc(1, size_t(size + page)) : nullptr;
      auto *p = block ? static_cast<privseg *>(ssMemCalloc(1, sizeof(privseg))) : nullptr;
      if (!p) {
        ssMemFree(block);
        set_errno_code(e, SKGM_ECREATE, ENOMEM);
        *errout = ENOMEM;
        return -1;
      }
      p->key = key;
      p->block = block;
      p->addr = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(block) + page - 1) / page * page);
      p->id = ++sskgmmemid;
      p->size = size;
      p->next = sskgmsegs;
      sskgmsegs = p;
      return p->id;
    }
    for (privseg *p = sskgmsegs; p; p = p->next)
      if (p->key == key && key != 0 && !p->removed) {
        if (size == 0 || size <= p->size) return p->id;
        set_errno_code(e, SKGM_ECREATE, EINVAL);
        *errout = EINVAL;
        return -1;
      }
    set_errno_code(e, SKGM_ECREATE, ENOENT);
    *errout = ENOENT;
    return -1;
  }

  bool memtgt = false, winwanted = false, filefound = false, winfound = false;
  if (create) {
    if (param64(ctx, "memory_target") != 0 || param64(ctx, "memory_max_target") != 0) {
      memtgt = true;
      ctx->bcprotect = sskgm_param_text_is(ctx, "_db_block_cache_protect", "medium", "true") ? 1 : 0;
    } else {
      winwanted = sskgmusefsalloc(ctx) != 0;
    }
  } else {
    // The granule-file probe writes to a scratch record, so a miss, which is normal here, leaves
    // no error in the caller's.
    slerc r;
    slercClear(&r);
    filefound = sskgmget_use_filepergran(&r, ctx, key, 0, 0) >= 0;
    sskgm_vlminit();
    winfound = sskgm_vlmget(key, 0, 0, 0, 0, 0) >= 0;
  }
  int err = 0;
  int32_t id = -1;
  if (filefound || memtgt) {
    id = sskgmget_use_filepergran(e, ctx, key, create, size);
    if (id < 0) err = e->slercerrno ? e->slercerrno : errno;
    else ctx->storagekind = 1;
  } else if (winwanted || winfound || (aflags & SKGM_AF_VLM)) {
    id = sskgmget_use_shmfs(e, ctx, key, create, size, ad, winwanted ? 1 : 0);
    if (id < 0) {
      err = errno;
    } else if ((winwanted || winfound) && param64(ctx, "_mpmt_enabled") != 0) {
      set_errno_code(e, SKGM_EMPMT, 0);
      *errout = 0;
      return -1;
    } else if (winwanted || winfound) {
      // An area that merely carries SKGM_AF_VLM leaves storagekind unchanged; later calls
      // recognise it by the flag or by sskgm_vlmfile.
      ctx->storagekind = 2;
    }
  } else {
    id = sysv_get(ctx, key, create, size, ad, &err);
    if (id >= 0) ctx->storagekind = 3;
  }
  if (id < 0) {
    set_errno_code(e, SKGM_ECREATE, err);
    *errout = err;
    return -1;
  }
  if ((aflags & SKGM_AF_LOCK) && !(aflags & SKGM_AF_VLM) && !winwanted && !winfound && ctx->storagekind == 3 &&
      create) {
    if (shmctl(id, SHM_LOCK, nullptr) != 0) {
      int er = errno;
      e->slercoer = SKGM_ELOCK;
      e->slercerrno = er;
      e->slercose[0] = 1;
      sskgm_trace(ctx, "skgm error %d: errno = %d, info = %ld, %ld, %ld, %ld\n", SKGM_ELOCK, er, 1L, long(id),
                  long(key), 0L);
      // A segment that can't be locked is removed again, so a failed creation leaves nothing
      // behind. The errno was saved first because the trace and this call may change it.
      shmctl(id, IPC_RMID, nullptr);
      *errout = er;
      return -1;
    }
  }
  return id;
}

int sskgmat(slerc *e, skgm_cx *ctx, int32_t id, uint64_t size, void *addr, const skgm_area_desc *ad,
            void **addrout, int priv) {
  uint32_t aflags = ad ? ad->flags : 0;
  if (priv) {
    privseg *p = priv_by_id(id);
    if (!p) {
      sskgm_oserr(e, ctx, SKGM_EATTACH, EINVAL, 4, long(id));
      return 0;
    }
    // Every attach of a private segment yields the same address, whatever addr asks for; only the
    // count changes, and sskgmdt needs it to know the last detach.
    p->nattach++;
    *addrout = p->addr;
    return 1;
  }
  bool rdonly = (aflags & SKGM_AF_RDONLY) != 0;
  if (rdonly) ctx->openv |= SKGM_OPT_RDONLY;
  void *got = nullptr;
  int err = 0;
  if (ctx->storagekind == 1) {
    uint64_t gran = sskgm_fileget_granule_size(id);
    if (gran == 0) {
      sskgm_oserr(e, ctx, SKGM_EATTACH, errno ? errno : EINVAL, 1, long(id));
      return 0;
    }
    // The granule size recorded for the segment, not this process's own setting, becomes the
    // sub-area size, and the slot map is rebuilt to match before attaching.
    ctx->smallestsize = gran;
    sskgmsetsubareasz(gran);
    if (ctx->memtgtdebug & 1)
      sskgm_trace(ctx, "sskgmat: %p, %d, %d, %d\n", addr, int(id), int(gran), rdonly ? SHM_RDONLY : 0);
    sskgm_block_address_space(ctx, gran);
    got = sskgm_fileatt(e, ctx, id, addr, rdonly ? SHM_RDONLY : 0);
    if (got == reinterpret_cast<void *>(-1)) err = errno;
  } else if ((aflags & SKGM_AF_VLM) || sskgm_vlmfile(id)) {
    uint64_t win = size;
    if ((aflags & SKGM_AF_VLM) && ad) win = skgmwindowsz(size, ad->minsub) * ad->minsub;
    // The window segment's granule becomes the sub-area size of this process.
    if (uint64_t gran = sskgm_vlmget_granule_size(id, rdonly ? SHM_RDONLY : 0)) {
      ctx->smallestsize = gran;
      sskgmsetsubareasz(gran);
      sskgm_block_address_space(ctx, gran);
    }
    got = sskgm_vlmatw(id, addr, rdonly ? SHM_RDONLY : 0, win, ad ? ad->minsub : 0, 0, &ctx->vlmwcb);
    intptr_t r = reinterpret_cast<intptr_t>(got);
    // The window attach reports failure as a small negative number in the pointer, from -99 to -1.
    // All of these become -1 so that the shared error path below handles them.
    if (r >= -99 && r <= -1) {
      err = errno;
      if (err != EINVAL && ctx->cb && ctx->cb->alert_skgcb)
        ctx->cb->alert_skgcb(ctx->hostctx,
                             "ERROR: Unable to attach to VLM segment at %p:window size=0x%lx size=0x%llx\n", addr,
                             (unsigned long)win, (unsigned long long)size);
      got = reinterpret_cast<void *>(-1);
    }
  } else {
    sskgm_block_address_space(ctx, sskgmqsubareasz());
    got = shmat(id, addr, rdonly ? SHM_RDONLY : 0);
    if (got == reinterpret_cast<void *>(-1)) err = errno;
  }
  if (got == reinterpret_cast<void *>(-1)) {
    if (err == ENOMEM) {
      e->slercoer = SKGM_ENOROOM;
      e->slercerrno = err;
      e->slercose[0] = 1;
      e->slercose[1] = uint32_t(id);
    } else if (err == EINVAL) {
      e->slercoer = SKGM_EATTACH;
      e->slercerrno = err;
      e->slercose[0] = 7;
      e->slercose[1] = uint32_t(id);
    } else {
      sskgm_oserr(e, ctx, SKGM_EATTACH, err, 1, long(id));
    }
    return 0;
  }
  if (ad && (aflags & SKGM_AF_NUMA) && ad->nnodes > 0 && ctx->storagekind == 3 && !skgsnsimnuma()) {
    uint64_t lp = sskgm_get_lps();
    uint64_t len = lp ? (size + lp - 1) / lp * lp : size;
    skgsn_numa_set_bind_policy(1);
    if (ad->nnodes == 1) skgsn_numa_tonode_memory(got, size_t(len), ad->nodes[0]);
    else skgsn_numa_interleave_memory(got, size_t(len));
  }
  // A caller that names an address gets exactly that one or a failure. With a null addr any
  // placement is accepted.
  if (addr && got != addr) {
    int er = errno;
    shmdt(got);
    sskgm_oserr(e, ctx, SKGM_EATTACH, er, 2, long(id));
    return 0;
  }
  // Marking the range keeps later searches off it until sskgmdt clears it. For a VLM area the
  // caller receives null instead of the address.
  sskgmblock(ctx, reinterpret_cast<uintptr_t>(got), size, 0);
  *addrout = (aflags & SKGM_AF_VLM) ? nullptr : got;
  return 1;
}

int sskgmdt(slerc *e, skgm_cx *ctx, int32_t id, uint64_t size, const skgm_area_desc *ad, uintptr_t addr,
            int priv) {
  if (priv) {
    // The last detach of a removed segment frees it, as System V does.
    for (privseg *p = sskgmsegs; p; p = p->next)
      if (p->id == id && p->addr == reinterpret_cast<char *>(addr)) {
        // The list is matched by id and address, not through priv_by_id, because a removed segment
        // must still be found here to be freed. A detach that matches nothing also returns 1.
        if (p->nattach) p->nattach--;
        if (p->removed && p->nattach == 0) priv_free(p);
        break;
      }
    return 1;
  }
  uint32_t aflags = ad ? ad->flags : 0;
  int rc = 0, loc = 1;
  if ((aflags & SKGM_AF_VLM) || ctx->storagekind == 2) {
    loc = 2;
    skgmvlmwcb *w = (aflags & SKGM_AF_VLM) ? ctx->vlmwcb : nullptr;
    rc = sskgm_vlmdtw(reinterpret_cast<void *>(addr), w);
    // The window control block is dropped only after a successful detach, so a failed one can be
    // tried again with it.
    if (rc == 0 && w && w == ctx->vlmwcb) ctx->vlmwcb = nullptr;
  } else if (ctx->storagekind == 1) {
    loc = 3;
    rc = sskgm_filedt(e, ctx, reinterpret_cast<void *>(addr), id);
  } else {
    rc = shmdt(reinterpret_cast<void *>(addr));
  }
  if (rc != 0) {
    sskgm_oserr(e, ctx, SKGM_EDETACH, errno, uint32_t(loc), long(id));
    return 0;
  }
  if (ctx->smallestsize != 0) sskgmunblock(ctx, addr, size);
  return 1;
}

int sskgmrm(slerc *e, skgm_cx *ctx, int32_t id, const skgm_area_desc *ad, int priv) {
  if (priv) {
    // Memory still attached stays until its last detach: the caller
    // detaches after destroying and reads the tables on the way.
    if (privseg *p = priv_by_id(id)) {
      // The mark hides the segment from lookups at once, while processes of the table walk can go
      // on reading it until the count reaches zero.
      p->removed = true;
      if (p->nattach == 0) priv_free(p);
      return 1;
    }
    sskgm_oserr(e, ctx, SKGM_EREMOVE, EINVAL, 4, long(id));
    return 0;
  }
  uint32_t aflags = ad ? ad->flags : 0;
  int rc, loc;
  if (ctx->storagekind == 1) {
    loc = 5;
    rc = sskgm_filerm(e, ctx, id);
  } else if ((aflags & SKGM_AF_VLM) || sskgm_vlmfile(id)) {
    loc = 6;
    rc = sskgm_vlmrm(id);
  } else {
    loc = 7;
    rc = shmctl(id, IPC_RMID, nullptr);
  }
  if (rc != 0) {
    sskgm_oserr(e, ctx, SKGM_EREMOVE, errno, uint32_t(loc), long(id));
    return 0;
  }
  // Bit 4 is set again, so the next creation may try huge pages even after an earlier fallback
  // cleared it: 1 becomes 5, and 7 becomes 5 as well.
  ctx->hugetlb = (ctx->hugetlb & ~2u) | 4u;
  return 1;
}

// what == 1 asks for the size, anything else for attachments. A private segment reports its real
// count, whereas the System V path reports only 1 for attached or 0 for not. Granule files take
// that path too for attachments, through the id of their descriptor segment.
int sskgmstat(slerc *e, skgm_cx *ctx, int32_t id, uint64_t *result, int what, int priv) {
  if (priv) {
    privseg *p = priv_by_id(id);
    if (!p) {
      sskgm_oserr(e, ctx, SKGM_EQUERY, EINVAL, 2, long(id));
      return 0;
    }
    *result = what == 1 ? p->size : p->nattach;
    return 1;
  }
  if (what == 1 && ctx->storagekind == 1) {
    if (sskgm_filesz(e, ctx, id, result) != 0) {
      sskgm_oserr(e, ctx, SKGM_EQUERY, errno, 1, long(id));
      return 0;
    }
    return 1;
  }
  if (what == 1 && sskgm_vlmfile(id)) {
    if (sskgm_vlmsegsz(id, result) != 0) {
      sskgm_oserr(e, ctx, SKGM_EQUERY, errno, 2, long(id));
      return 0;
    }
    return 1;
  }
  struct shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) != 0) {
    sskgm_oserr(e, ctx, SKGM_EQUERY, errno, 3, long(id));
    return 0;
  }
  *result = what == 1 ? uint64_t(ds.shm_segsz) : (ds.shm_nattch >= 1 ? 1 : 0);
  return 1;
}

// ---- Realm hooks ----

namespace {
bool any_area(const skgm_handle *h, uint32_t flag) {
  if (!h || !h->areas) return false;
  for (uint32_t i = 0; i < h->hdr.nareas; ++i)
    if (h->areas[i].desc.flags & flag) return true;
  return false;
}
}  // namespace

// Updates the context for one realm event and returns 1 in every case. sharedmmu counts successful
// events 2 and 6 on realms with a DISM area, and event 4 takes one off again.
int sskgmcrealm(slerc *e, skgm_cx *ctx, int event, int success, const skgm_realm_desc *, uint32_t nareas,
                const skgm_area_desc *areas, skgm_handle *h) {
  switch (event) {
    case 1:
    case 7:
      ctx->openv &= ~uint32_t(SKGM_OPT_HOOKGROUP);
      break;
    case 2:
      if (success && any_area(h, SKGM_AF_DISM)) ctx->sharedmmu++;
      break;
    case 3:
      // Event 4 doesn't look at the handle, so whether the realm has a DISM area is remembered
      // here for it.
      ctx->shareddec = any_area(h, SKGM_AF_DISM) ? 1 : 0;
      break;
    case 4:
      if (success && ctx->shareddec && ctx->sharedmmu) ctx->sharedmmu--;
      ctx->openv &= ~uint32_t(SKGM_OPT_HOOKGROUP);
      break;
    case 5:
      ctx->openv &= ~uint32_t(SKGM_OPT_HOOKGROUP);
      // Only the first area's flag decides whether the areas are preprocessed; SKGM_OPT_DISM then
      // needs at least one area with a maximum size.
      if (nareas && areas && (areas[0].flags & SKGM_AF_DISM)) {
        sskgmdism_preprocess(e, ctx, nareas, areas);
        for (uint32_t i = 0; i < nareas; ++i)
          if (areas[i].maxsize) ctx->openv |= SKGM_OPT_DISM;
      }
      break;
    case 6:
      if ((ctx->openv & SKGM_OPT_DISM) && h && h->areas) {
        bool maxed = false;
        for (uint32_t i = 0; i < h->hdr.nareas; ++i)
          if (h->areas[i].desc.maxsize) maxed = true;
        // maxed can only be true when there is at least one area, so the index of the last area is
        // valid.
        if (maxed) h->areas[h->hdr.nareas - 1].desc.flags |= SKGM_AF_OVDISM;
      }
      if (success && any_area(h, SKGM_AF_DISM)) ctx->sharedmmu++;
      break;
    case 8:
      if (ctx->openv & SKGM_OPT_DISM) {
        // The scratch record keeps a failure of this call out of the caller's error record.
        slerc r;
        slercClear(&r);
        sskgmdism_comm(&r, ctx, h, 256, h ? int32_t(h->hdr.segid) : -1, 0, 0, 0, 0, 0, nullptr);
      }
      ctx->openv &= ~uint32_t(SKGM_OPT_HOOKGROUP);
      break;
    default:
      break;
  }
  return 1;
}

}  // extern "C"
