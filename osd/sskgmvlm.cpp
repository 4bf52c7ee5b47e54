// Very-large-memory windows over /dev/shm backing files.
#include "osd/sskgmvlm.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include "osd/sskgm.h"
#include "osd/sskgmf.h"

namespace {

const uint32_t kDefaultUnit = 32768;
const uint64_t kDefaultWindow = 0x20000000;
const uint32_t kPage = 4096;

sskgm_vlmback *backs;  // backing files of this process

uint32_t unit_size() {
  const char *v = getenv("VLM_MAP_SIZE");
  if (!v) return kDefaultUnit;
  unsigned long u = strtoul(v, nullptr, 0);
  return u ? uint32_t(u) : kDefaultUnit;
}

bool file_name(char *buf, size_t size, uint32_t id) {
  const char *sid = getenv("TALVEK_SID");
  if (!sskgm_sid_ok(sid) || 12 + 12 + strlen(sid) > 256) return false;
  int n = snprintf(buf, size, "/dev/shm/tvk_%s_%lu", sid, (unsigned long)id);
  return n > 0 && size_t(n) < size;
}

sskgm_vlmback *find_back(uint32_t fileid) {
  for (sskgm_vlmback *b = backs; b; b = b->next)
    if (b->fileid == fileid) return b;
  return nullptr;
}

void drop_back(sskgm_vlmback *b) {
  for (sskgm_vlmback **pp = &backs; *pp; pp = &(*pp)->next)
    if (*pp == b) {
      *pp = b->next;
      break;
    }
  if (b->fd >= 0) close(b->fd);
  ssMemFree(b);
}

// Finds the backing entry or opens the file for a new one (state bit 0 set).
sskgm_vlmback *get_back(uint32_t fileid, int oflags, bool *created) {
  *created = false;
  if (sskgm_vlmback *b = find_back(fileid)) return b;
  char name[300];
  if (!file_name(name, sizeof name, fileid)) {
    errno = EINVAL;
    return nullptr;
  }
  int fd = sskgm_open_shared(name, oflags & ~O_CREAT, 0660);
  if (fd < 0 && errno == ENOENT && (oflags & O_CREAT)) {
    fd = sskgm_open_shared(name, oflags | O_EXCL, 0660);
    if (fd >= 0) {
      *created = true;
      // Group members of the instance share the file, whatever the umask.
      if (fchmod(fd, 0660) != 0) {
        int err = errno;
        close(fd);
        unlink(name);
        errno = err;
        return nullptr;
      }
    }
  }
  if (fd < 0) return nullptr;
  int high = fcntl(fd, F_DUPFD_CLOEXEC, 256);
  int err = errno;
  close(fd);
  if (high < 0) {
    if (*created) unlink(name);
    errno = err;
    return nullptr;
  }
  // Backing entries are process memory of the OS layer.
  auto *b = static_cast<sskgm_vlmback *>(ssMemCalloc(1, sizeof(sskgm_vlmback)));
  if (!b) {
    close(high);
    if (*created) unlink(name);
    errno = ENOMEM;
    return nullptr;
  }
  b->fileid = fileid;
  b->fd = high;
  b->segid = -1;
  b->state = 1;
  b->next = backs;
  backs = b;
  return b;
}

// A new entry that failed goes, with the file it made.
void fail_back(sskgm_vlmback *b, bool created) {
  if (!b || !(b->state & 1) || b->nwindows) return;
  if (created) {
    char name[300];
    if (file_name(name, sizeof name, b->fileid)) unlink(name);
  }
  drop_back(b);
}

bool read_page(int32_t id, int shmflags, sskgm_vlmdesc *d) {
  void *p = shmat(id, nullptr, (shmflags & SHM_RDONLY) ? SHM_RDONLY : 0);
  if (p == reinterpret_cast<void *>(-1)) return false;
  memcpy(d, p, sizeof *d);
  shmdt(p);
  return true;
}

int crebuf(sskgm_vlmback *b, uint64_t size) {
  struct stat st;
  if (fstat(b->fd, &st) != 0) return -1;
  if (st.st_blocks > 0) return 0;
  if (getenv("VLM_FASTCREATE")) return ftruncate(b->fd, off_t(size));
  static const char zeros[16384] = {};
  uint64_t done = 0;
  while (done < size) {
    size_t n = size - done < sizeof zeros ? size_t(size - done) : sizeof zeros;
    ssize_t w = pwrite(b->fd, zeros, n, off_t(done));
    if (w <= 0) {
      int err = w < 0 ? errno : ENOSPC;
      if (ftruncate(b->fd, 0) == 0) {
        char name[300];
        if (file_name(name, sizeof name, b->fileid)) unlink(name);
      }
      errno = err;
      return -1;
    }
    done += uint64_t(w);
  }
  return 0;
}

char *entry_start(skgmvlmwcb *w, const sskgm_vlment *e) { return w->start + uint64_t(e - w->ents) * w->unitlen; }
uint32_t slot_index(skgmvlmwcb *w, const sskgm_vlmslot *s) { return uint32_t(s - w->slots); }
uint32_t nslots(skgmvlmwcb *w) { return w->nslots1 - 1; }

void free_remove(skgmvlmwcb *w, sskgm_vlment *e) {
  if (!e->onfree) return;
  if (e->prev) e->prev->next = e->next;
  else w->freehead = e->next;
  if (e->next) e->next->prev = e->prev;
  else w->freetail = e->prev;
  e->next = e->prev = nullptr;
  e->onfree = false;
  w->nfree--;
}

void free_append(skgmvlmwcb *w, sskgm_vlment *e) {
  if (e->onfree) return;
  e->next = nullptr;
  e->prev = w->freetail;
  if (w->freetail) w->freetail->next = e;
  else w->freehead = e;
  w->freetail = e;
  e->onfree = true;
  w->nfree++;
}

int adjustprot(skgmvlmwcb *w, sskgm_vlment *e, uint32_t pos, int mode) {
  uint16_t bit = uint16_t(1u << pos);
  if (mode != SSKGM_VLM_READ && mode != SSKGM_VLM_LOOKAHEAD && !(w->flags & SHM_RDONLY)) {
    e->writable |= bit;
    return 3;
  }
  e->writable &= uint16_t(~bit);
  if (e->inusemap == 0) return 1;
  uint8_t a[2], b[2], r[2];
  memcpy(a, &e->inusemap, 2);
  memcpy(b, &e->writable, 2);
  lbivand(r, a, b, 16);
  return (r[0] | r[1]) ? 3 : 1;
}

int map_unit(skgmvlmwcb *w, sskgm_vlment *e, int prot) {
  void *m = mmap(entry_start(w, e), size_t(w->unitlen), prot, MAP_SHARED | MAP_FIXED, w->fd,
                 off_t(uint64_t(slot_index(w, e->slot)) * w->unitlen));
  if (m == MAP_FAILED) return -1;
  e->prot = uint32_t(prot);
  return 0;
}

int remap_buf(skgmvlmwcb *w, sskgm_vlment *e, uint32_t n, char *addr) {
  uintptr_t page = reinterpret_cast<uintptr_t>(addr) / kPage * kPage;
  size_t len = w->bufsize > kPage ? size_t(w->bufsize) : kPage;
  size_t pgoff = (page - reinterpret_cast<uintptr_t>(entry_start(w, e))) / kPage +
                 size_t(slot_index(w, e->slot)) * w->pagesperunit;
  if (remap_file_pages(reinterpret_cast<void *>(page), len, 0, pgoff, 0) != 0) return -1;
  uint32_t pos = n % w->bpu;
  e->remapped |= uint16_t(1u << pos);
  if (w->bufsize == 2048) e->remapped |= uint16_t(1u << (pos ^ 1));
  return 0;
}

char *buf_addr(skgmvlmwcb *w, sskgm_vlment *e, uint32_t n) {
  return entry_start(w, e) + uint64_t(n % w->bpu) * w->bufsize;
}

int mapbuf(skgmvlmwcb *w, uint32_t n, void **addr, int mode) {
  if (!w || w->h <= 1) return -1;
  if (n / w->bpu >= nslots(w)) {
    errno = EINVAL;
    return -1;
  }
  bool look = mode == SSKGM_VLM_LOOKAHEAD;
  int prot = (w->flags & SHM_RDONLY) ? 1 : 3;
  sskgm_vlmslot *s = &w->slots[n / w->bpu];
  uint32_t pos = n % w->bpu;
  uint16_t bit = uint16_t(1u << pos);
  sskgm_vlment *e = s->ent;
  if (!e) {
    e = w->freehead;
    if (!e) {
      *addr = nullptr;
      errno = 0;
      return -2;
    }
    free_remove(w, e);
    if (e->slot) e->slot->ent = nullptr;
    e->remapped = 0;
    if (!look && !(e->inusemap & bit)) {
      e->inusemap |= bit;
      e->inuse++;
    }
    e->slot = s;
    s->ent = e;
    if (w->flags & 1) prot = adjustprot(w, e, pos, mode);
    if (w->remap) {
      e->remapped = 0;
      if (remap_buf(w, e, n, buf_addr(w, e, n)) != 0) {
        *addr = nullptr;
        return -1;
      }
    } else if (map_unit(w, e, prot) != 0) {
      *addr = nullptr;
      return -1;
    }
    *addr = buf_addr(w, e, n);
    return 1;
  }
  if (!look) {
    free_remove(w, e);
    if (!(e->inusemap & bit)) {
      e->inusemap |= bit;
      e->inuse++;
    }
  }
  if (w->flags & 1) {
    prot = adjustprot(w, e, pos, mode);
    if (uint32_t(prot) != e->prot && !w->remap && map_unit(w, e, prot) != 0) {
      *addr = nullptr;
      return -1;
    }
  }
  *addr = buf_addr(w, e, n);
  if (w->remap && !(e->remapped & bit)) {
    if (remap_buf(w, e, n, static_cast<char *>(*addr)) != 0) {
      *addr = nullptr;
      return -1;
    }
    return 1;
  }
  return 0;
}

int unmapbuf(skgmvlmwcb *w, uint32_t n, bool protreq) {
  if (!w || w->h <= 1 || n / w->bpu >= nslots(w)) return -1;
  sskgm_vlment *e = w->slots[n / w->bpu].ent;
  if (!e || e->inuse == 0) return -1;
  uint16_t bit = uint16_t(1u << (n % w->bpu));
  if (e->inusemap & bit) {
    e->inusemap &= uint16_t(~bit);
    e->inuse--;
  }
  if (e->inuse == 0) free_append(w, e);
  if ((w->flags & 1) && protreq) {
    e->writable &= uint16_t(~bit);
    if (!(e->inusemap & e->writable) && e->prot != 1 && !w->remap) map_unit(w, e, 1);
  }
  return 0;
}

// Builds the control block over a window mapped at start.
skgmvlmwcb *crewcb(const sskgm_vlmdesc &d, sskgm_vlmback *b, char *start, uint64_t winlen, uint64_t bufsize,
                   uint32_t nbufs, uint32_t flags) {
  uint64_t unitsize = d.unit ? d.unit : kDefaultUnit;
  if (bufsize == 0) bufsize = unitsize;
  // Without a count the buffers cover the area.
  if (nbufs == 0) nbufs = uint32_t(d.size / bufsize);
  uint64_t unit = unitsize > bufsize ? unitsize : bufsize;
  if (winlen < unit || bufsize * nbufs < winlen || unit / bufsize > 16) return nullptr;
  if (unit % bufsize != 0 && bufsize % unit != 0) return nullptr;
  if (unit % kPage != 0) return nullptr;
  uint64_t h = winlen / unit;
  uint32_t bpu = unit >= bufsize ? uint32_t(unit / bufsize) : 1;
  uint32_t upb = bufsize > unit ? uint32_t(bufsize / unit) : 1;
  uint64_t ns = nbufs / bpu;
  if (h > 0x1000000 || ns > 0x10000000) return nullptr;
  size_t bytes = sizeof(skgmvlmwcb) + size_t(h) * sizeof(sskgm_vlment) + size_t(ns) * sizeof(sskgm_vlmslot);
  // The control block, its entries and slots: process memory of the OS layer.
  auto *w = static_cast<skgmvlmwcb *>(ssMemCalloc(1, bytes));
  if (!w) return nullptr;
  w->ents = reinterpret_cast<sskgm_vlment *>(w + 1);
  w->slots = reinterpret_cast<sskgm_vlmslot *>(w->ents + h);
  w->start = start;
  w->end = start + winlen - 1;
  w->unitlen = unit;
  w->nunits = winlen / unit;
  w->fileid = w->fileid2 = d.fileid;
  w->h = uint32_t(h);
  w->nslots1 = uint32_t(ns + 1);
  w->bpu = bpu;
  w->upb = upb;
  w->winbufs = uint32_t(winlen / bufsize);
  w->bufsize = bufsize;
  w->flags = flags;
  w->fd = b->fd;
  w->pagesperunit = uint32_t(unit / kPage);
  w->remap = d.remap;
  w->back = b;
  for (uint64_t i = 0; i < h; ++i) free_append(w, &w->ents[i]);
  if (!w->remap) {
    // Units are mapped one by one from here on; the first window-full is
    // mapped and released so that every entry starts bound and free. The
    // window mapping stays under the units, so nothing else can take the
    // range meanwhile.
    uint32_t last = w->winbufs < ns * bpu ? w->winbufs : uint32_t(ns * bpu);
    for (uint32_t n = 0; n < last; ++n) {
      void *a = nullptr;
      if (mapbuf(w, n, &a, SSKGM_VLM_READ) < 0 && w->h > 1) {
        ssMemFree(w);
        return nullptr;
      }
      unmapbuf(w, n, false);
    }
  }
  return w;
}

skgmvlmwcb *window_of(uintptr_t a, uint64_t len) {
  for (sskgm_vlmback *b = backs; b; b = b->next)
    for (skgmvlmwcb *w = b->windows; w; w = w->next) {
      uintptr_t s = reinterpret_cast<uintptr_t>(w->start), e = reinterpret_cast<uintptr_t>(w->end);
      if (a >= s && a <= e && (len == 0 || a + len - 1 <= e)) return w;
    }
  return nullptr;
}

}  // namespace

extern "C" {

int sskgm_vlminit(void) { return 0; }

uint32_t sskgm_vlmpgsz(void) { return unit_size(); }

uint64_t sskgm_vlmwindowsz(uint32_t, uint32_t, uint64_t granule) {
  const char *v = getenv("VLM_WINDOW_SIZE");
  uint64_t w = v ? strtoull(v, nullptr, 0) : kDefaultWindow;
  if (!v || w == 0) w = kDefaultWindow;
  uint64_t unit = unit_size();
  w -= w % unit;
  if (granule) w -= w % granule;
  return w;
}

int sskgm_vlmfilenm(char *buf, size_t len, int32_t id) { return file_name(buf, len, uint32_t(id)) ? 0 : -1; }

int sskgm_vlmfile(int32_t id) {
  if (find_back(uint32_t(id))) return 1;
  char name[300];
  if (!file_name(name, sizeof name, uint32_t(id))) return 0;
  struct stat st;
  return lstat(name, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 ? 1 : 0;
}

int32_t sskgm_vlmget(uint32_t key, uint32_t sizelo, uint32_t sizehi, int shmflags, int winflags,
                     uint64_t granule) {
  uint64_t size = uint64_t(sizehi) << 32 | sizelo;
  if ((winflags & 0x1000) && size > 0x40000000) {
    errno = EINVAL;
    return -1;
  }
  char name[300];
  if ((shmflags & IPC_CREAT) && !file_name(name, sizeof name, 0)) {
    errno = EINVAL;
    return -1;
  }
  int32_t id = shmget(key_t(key), kPage, shmflags);
  if (id < 0) return -1;
  if (!(shmflags & IPC_CREAT)) {
    if (sskgm_vlmfile(id)) return id;
    errno = ENOENT;
    return -1;
  }
  bool created = false;
  sskgm_vlmback *b = get_back(uint32_t(id), O_RDWR | O_CREAT, &created);
  void *p = b ? shmat(id, nullptr, 0) : reinterpret_cast<void *>(-1);
  int err = errno;
  uint32_t flags = uint32_t(winflags) | 0x6;
  if (p != reinterpret_cast<void *>(-1) && crebuf(b, size) == 0) {
    sskgm_vlmdesc d = {uint32_t(id), uint32_t(id), size, flags, unit_size(), 0, uint32_t(granule)};
    memcpy(p, &d, sizeof d);
    shmdt(p);
    b->size = size;
    b->flags = flags;
    b->segid = id;
    b->state &= ~1u;
    return id;
  }
  if (p != reinterpret_cast<void *>(-1)) {
    err = errno;
    shmdt(p);
  }
  shmctl(id, IPC_RMID, nullptr);
  fail_back(b, created);
  errno = err;
  return -1;
}

int sskgm_vlmsegsz(int32_t id, uint64_t *size) {
  sskgm_vlmdesc d;
  if (!read_page(id, SHM_RDONLY, &d)) return -1;
  *size = d.size;
  return 0;
}

uint64_t sskgm_vlmget_granule_size(int32_t id, int shmflags) {
  sskgm_vlmdesc d;
  return read_page(id, shmflags, &d) ? d.gran : 0;
}

void *sskgm_vlmatw(int32_t id, void *addr, int shmflags, uint64_t winlen, uint64_t bufsize, uint32_t nbufs,
                   skgmvlmwcb **wcb) {
  void *const failed = reinterpret_cast<void *>(-1);
  bool ro = (shmflags & SHM_RDONLY) != 0;
  void *p = shmat(id, nullptr, ro ? SHM_RDONLY : 0);
  if (p == failed) return failed;
  auto *page = static_cast<sskgm_vlmdesc *>(p);
  int mflags = MAP_SHARED;
  bool lockit = !getenv("DISABLE_MAP_LOCK");
  if (ro) {
    if (page->remap == 1 && lockit) mflags |= MAP_LOCKED;
  } else if (getenv("DISABLE_REMAP") || bufsize >= winlen || (page->flags & 1)) {
    page->remap = 0;
  } else {
    page->remap = 1;
    if (lockit) mflags |= MAP_LOCKED;
  }
  sskgm_vlmdesc d;
  memcpy(&d, page, sizeof d);
  shmdt(p);
  if (winlen == 0 || winlen > d.size) {
    errno = EINVAL;
    return failed;
  }
  bool created = false;
  sskgm_vlmback *b = get_back(d.fileid, ro ? O_RDONLY : O_RDWR, &created);
  if (!b) return failed;
  if (b->state & 1) {
    b->size = d.size;
    b->flags = d.flags;
    b->segid = id;
  }
  // A requested address that is taken is refused, as a segment attach
  // refuses it.
  void *m = mmap(addr, size_t(winlen), ro ? PROT_READ : PROT_READ | PROT_WRITE,
                 mflags | (addr ? MAP_FIXED_NOREPLACE : 0), b->fd, 0);
  if (m == MAP_FAILED || (addr && m != addr)) {
    int err = m == MAP_FAILED ? errno : EEXIST;
    if (m != MAP_FAILED) munmap(m, size_t(winlen));
    fail_back(b, false);
    errno = err;
    return failed;
  }
  uint32_t wflags = uint32_t(shmflags) | ((d.flags & 1) ? 3 : 2);
  skgmvlmwcb *w = crewcb(d, b, static_cast<char *>(m), winlen, bufsize, nbufs, wflags);
  if (!w) {
    munmap(m, size_t(winlen));
    fail_back(b, false);
    errno = ENOMEM;
    return failed;
  }
  b->state &= ~1u;
  b->nwindows++;
  w->next = b->windows;
  b->windows = w;
  if (wcb) *wcb = w;
  return m;
}

int sskgm_vlmdtw(void *addr, skgmvlmwcb *wcb) {
  skgmvlmwcb *w = wcb ? wcb : window_of(reinterpret_cast<uintptr_t>(addr), 0);
  if (!w) {
    errno = EINVAL;
    return -1;
  }
  sskgm_vlmback *b = w->back;
  for (skgmvlmwcb **pp = &b->windows; *pp; pp = &(*pp)->next)
    if (*pp == w) {
      *pp = w->next;
      break;
    }
  char *start = w->start;
  size_t len = size_t(w->end - w->start + 1);
  ssMemFree(w);
  int r = munmap(start, len);
  if (--b->nwindows == 0) drop_back(b);
  return r;
}

int sskgm_vlmrm(int32_t id) {
  sskgm_vlmdesc d;
  if (!read_page(id, 0, &d)) return -1;
  char name[300];
  if (file_name(name, sizeof name, d.fileid)) unlink(name);
  return shmctl(id, IPC_RMID, nullptr) == 0 ? 0 : -1;
}

int sskgm_vlmmap(skgmvlmwcb *wcb, uint32_t n, void **addr, int mode) { return mapbuf(wcb, n, addr, mode); }

int sskgm_vlmunmap(skgmvlmwcb *wcb, uint32_t n) { return unmapbuf(wcb, n, false); }

int sskgm_vlmgetvaddr(skgmvlmwcb *wcb, uint32_t n, void **addr) {
  if (!wcb || wcb->h <= 1 || n / wcb->bpu >= nslots(wcb)) return -1;
  sskgm_vlment *e = wcb->slots[n / wcb->bpu].ent;
  if (!e) return -1;
  *addr = buf_addr(wcb, e, n);
  return 0;
}

int sskgm_getnextbuf(int32_t n, int32_t *next, int32_t *prev, skgmvlmwcb *w) {
  *next = *prev = -1;
  if (!w || n < 0 || uint32_t(n) / w->bpu >= nslots(w)) return -1;
  sskgm_vlment *e = w->slots[uint32_t(n) / w->bpu].ent;
  if (!e) return -1;
  uint32_t pos = uint32_t(n) % w->bpu;
  uint32_t ei = uint32_t(e - w->ents);
  if (pos > 0 && pos + 1 < w->bpu) {
    *prev = n - 1;
    *next = n + 1;
  } else {
    if (pos + 1 == w->bpu && ei + 1 < w->h && w->ents[ei + 1].slot) {
      *next = int32_t(slot_index(w, w->ents[ei + 1].slot) * w->bpu);
      *prev = pos > 0 ? n - 1 : -1;
    }
    if (pos == 0 && ei > 0 && w->ents[ei - 1].slot) {
      *prev = int32_t(slot_index(w, w->ents[ei - 1].slot) * w->bpu + w->bpu - 1);
      if (w->bpu > 1) *next = n + 1;
    }
  }
  if (w->remap) {
    void *a = nullptr;
    if (*next >= 0) mapbuf(w, uint32_t(*next), &a, SSKGM_VLM_LOOKAHEAD);
    if (*prev >= 0) mapbuf(w, uint32_t(*prev), &a, SSKGM_VLM_LOOKAHEAD);
  }
  return 0;
}

int sskgm_vlmprotect(void *addr, uint64_t len, int prot) {
  uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  skgmvlmwcb *w = window_of(a, len);
  if (!w) return 1;
  if (w->h > 1) return 0;
  off_t off;
  if (w->flags & 1) {
    if (w->bpu != 1) return -1;
    sskgm_vlment *e = &w->ents[0];
    if (!e->slot || e->slot->ent != e) return -1;
    if (e->prot == uint32_t(prot)) return 0;
    off = off_t(uint64_t(slot_index(w, e->slot)) * w->unitlen);
    e->prot = uint32_t(prot);
  } else {
    off = off_t(a - reinterpret_cast<uintptr_t>(w->start));
  }
  void *m = mmap(addr, size_t(len), prot, MAP_SHARED | MAP_FIXED, w->fd, off);
  return m == MAP_FAILED ? -errno : 0;
}

}  // extern "C"
