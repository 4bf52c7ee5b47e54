// The real-free block heap: first-fit runs of blocks over up to 255
// segments, coalescing free, and release of free memory back to the system.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "osd/skgm.h"
#include "osd/skgmrf.h"

namespace {

const uint64_t GB = 0x40000000;
const uint64_t KB512 = 0x80000;
const uint64_t KB256 = 0x40000;
const uint64_t CHUNK_BYTES = SKGMRF_CHUNK * sizeof(skgmrf_blk);

// Extra descriptor-table mappings made by growth, unmapped at destroy.
struct tablepieces {
  uint32_t n;
  uintptr_t addr[256];
  size_t len[256];
};

uint64_t roundup(uint64_t v, uint64_t u) { return (v + u - 1) / u * u; }

bool good(const skgmrf_heap *h) {
  return h && h->magic == SKGMRF_MAGIC && ((h->flags >> 24) & 0xf) == SKGMRF_KIND;
}

skgmrf_blk &D(skgmrf_heap *h, uint32_t b) { return h->dir[b / SKGMRF_CHUNK][b % SKGMRF_CHUNK]; }

uint32_t nblocks(const skgmrf_heap *h, uint32_t s) { return uint32_t((h->segs[s].end - h->segs[s].start) >> h->shift); }

bool unmapped_seg(skgmrf_heap *h, uint32_t s) { return D(h, h->segs[s].first).flags & SKGMRF_UNMAPPED; }

uint64_t block_foff(skgmrf_heap *h, uint32_t b) {
  uint32_t s = skgmrf_blknotosegno(h, b);
  return (uint64_t(b - h->segs[s].first) << h->shift) + h->segs[s].foff;
}

void print(skgmrf_heap *h, const char *fmt, auto... args) {
  if (h->conf.cb && h->conf.cb->print) h->conf.cb->print(h->conf.cbctx, fmt, args...);
}

void unlink(skgmrf_heap *h, uint32_t b) {
  skgmrf_blk &d = D(h, b);
  D(h, d.prev).next = d.next;
  D(h, d.next).prev = d.prev;
}

void link_after(skgmrf_heap *h, uint32_t after, uint32_t b) {
  skgmrf_blk &d = D(h, b);
  d.prev = after;
  d.next = D(h, after).next;
  D(h, d.next).prev = b;
  D(h, after).next = b;
}

// Inserts a free run in block order.
void link_sorted(skgmrf_heap *h, uint32_t b) {
  uint32_t p = 0;
  while (D(h, p).next != 0 && D(h, p).next < b) p = D(h, p).next;
  link_after(h, p, b);
}

void clear_desc(skgmrf_heap *h, uint32_t b) { D(h, b) = skgmrf_blk{0, 0, 0, 0}; }

// Absorbs run n into run b when n follows b directly in the same segment
// and both have exactly `flags`.
bool merge(skgmrf_heap *h, uint32_t b, uint32_t n, uint32_t flags) {
  if (b == 0 || n == 0) return false;
  skgmrf_blk &d = D(h, b), &m = D(h, n);
  if (d.flags != flags || m.flags != flags || b + d.size != n) return false;
  if (skgmrf_blknotosegno(h, b) != skgmrf_blknotosegno(h, n)) return false;
  unlink(h, n);
  d.size += m.size;
  clear_desc(h, n);
  return true;
}

void restat(skgmrf_heap *h) {
  h->nalloc = h->nfreeable = h->nfree = 0;
  h->balloc = h->bfreeable = h->bfree = 0;
  for (uint32_t s = 1; s <= h->nsegs; ++s) {
    uint32_t b = h->segs[s].first, end = b + nblocks(h, s);
    while (b < end) {
      const skgmrf_blk &d = D(h, b);
      if (d.size == 0 || (d.flags & SKGMRF_UNMAPPED)) break;
      uint64_t bytes = uint64_t(d.size) << h->shift;
      if (d.flags == SKGMRF_ALLOC) {
        h->nalloc++;
        h->balloc += bytes;
      } else if (d.flags & SKGMRF_GIVEN) {
        h->nfree++;
        h->bfree += bytes;
      } else if (d.flags & SKGMRF_FREE) {
        h->nfreeable++;
        h->bfreeable += bytes;
      }
      b += d.size;
    }
  }
  if (h->reg1) *h->reg1 = h->balloc + h->bfreeable;
  if (h->reg2) *h->reg2 = h->bfreeable;
}

tablepieces *pieces(skgmrf_heap *h) {
  // The piece list sits right after the heap header, before the chunks.
  return reinterpret_cast<tablepieces *>(h + 1);
}

bool give_back(slerc *e, skgmrf_heap *h, uint32_t b, uint32_t n) {
  return sskgmrf_validaterange(e, skgmrf_blknotoaddr(h, b), h->fd, size_t(n) << h->shift, block_foff(h, b), 0,
                               h->flags) == 0;
}

bool take_back(slerc *e, skgmrf_heap *h, uint32_t b, uint32_t n) {
  return sskgmrf_validaterange(e, skgmrf_blknotoaddr(h, b), h->fd, size_t(n) << h->shift, block_foff(h, b), 1,
                               h->flags) == 0;
}

}  // namespace

extern "C" {

skgmrf_blk *skgmrf_desc(skgmrf_heap *h, uint32_t b) { return b < h->avail ? &D(h, b) : nullptr; }

uint32_t skgmrf_blknotosegno(skgmrf_heap *h, uint32_t blk) {
  for (uint32_t s = h->nsegs; s > 1; --s)
    if (h->segs[s].first <= blk) return s;
  return 1;
}

void *skgmrf_blknotoaddr(skgmrf_heap *h, uint32_t blk) {
  uint32_t s = skgmrf_blknotosegno(h, blk);
  return reinterpret_cast<void *>(h->segs[s].start + (uintptr_t(blk - h->segs[s].first) << h->shift));
}

uint32_t skgmrf_addrtoblkno(skgmrf_heap *h, const void *addr) {
  uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  for (uint32_t s = 1; s <= h->nsegs; ++s) {
    const skgmrf_seg &g = h->segs[s];
    // An unmapped segment's old range may hold a newer segment now.
    if (a < g.start || a >= g.end || (s > 1 && unmapped_seg(h, s))) continue;
    return g.first + uint32_t((a - g.start) >> h->shift);
  }
  return 0;
}

void *skgmrf_extend(slerc *e, skgmrf_heap *h, size_t len) {
  static const uint64_t table[] = {0x80000, 0x80000, 0x100000, 0x100000, 0x200000, 0x200000,
                                   0x400000, 0x400000, 0x800000, 0x800000, 0x1000000};
  uint32_t n = h->nsegs;
  if (n > 254) {
    print(h, "WARNING: out of private memory [1]\n");
    return nullptr;
  }
  uint64_t size;
  if (n > 240) size = h->nextsegsz = 0x10000000;
  else if (n >= 65) size = h->nextsegsz = 0x4000000;
  else size = h->nextsegsz ? h->nextsegsz : table[n < 10 ? n : 10];
  if (len > size) size = len;
  size = roundup(size, h->blksz);
  uint64_t reqblocks = roundup(len, h->blksz) >> h->shift;
  const skgmrf_seg &last = h->segs[n];
  uint32_t first = last.first + nblocks(h, n);
  uint64_t blocks = size >> h->shift;
  if (first + blocks >= h->limit) {
    print(h, "WARNING: out of private memory [2]\n");
    return nullptr;
  }
  if (first + blocks > h->avail) {
    uint64_t need = first + blocks;
    uint64_t descs = (need - h->avail + SKGMRF_CHUNK) / SKGMRF_CHUNK * SKGMRF_CHUNK;
    uint64_t bytes = roundup(descs * sizeof(skgmrf_blk), h->blksz);
    tablepieces *tp = pieces(h);
    void *m = sskgmrf_maprange(e, h->fd, nullptr, bytes, h->nextfoff, 0);
    if (!m || tp->n >= 256) {
      if (m) sskgmrf_unmaprange(e, m, bytes);
      return nullptr;
    }
    if (sskgmrf_validaterange(e, m, h->fd, bytes, h->nextfoff, 1, h->flags) != 0) {
      sskgmrf_unmaprange(e, m, bytes);
      return nullptr;
    }
    tp->addr[tp->n] = reinterpret_cast<uintptr_t>(m);
    tp->len[tp->n++] = bytes;
    h->nextfoff += bytes;
    for (uint64_t k = 0; k < descs / SKGMRF_CHUNK && h->avail / SKGMRF_CHUNK < 256; ++k) {
      h->dir[h->avail / SKGMRF_CHUNK] = reinterpret_cast<skgmrf_blk *>(static_cast<char *>(m) + k * CHUNK_BYTES);
      h->avail += SKGMRF_CHUNK;
    }
    if (first + blocks > h->avail) {
      print(h, "WARNING: out of private memory [2]\n");
      return nullptr;
    }
  }
  void *m = sskgmrf_maprange(e, h->fd, nullptr, size, h->nextfoff, h->blksz);
  if (!m) return nullptr;
  if (sskgmrf_validaterange(e, m, h->fd, size_t(reqblocks << h->shift), h->nextfoff, 1, h->flags) != 0) {
    sskgmrf_unmaprange(e, m, size);
    return nullptr;
  }
  skgmrf_seg &g = h->segs[n + 1];
  g.first = first;
  g.start = reinterpret_cast<uintptr_t>(m);
  g.end = g.start + size;
  g.foff = h->nextfoff;
  h->nextfoff += size;
  h->nsegs = n + 1;
  clear_desc(h, first);
  if (blocks > reqblocks) {
    uint32_t rest = first + uint32_t(reqblocks);
    D(h, rest) = skgmrf_blk{SKGMRF_FREE | SKGMRF_GIVEN, uint32_t(blocks - reqblocks), 0, 0};
    link_after(h, D(h, 0).prev, rest);
  }
  return m;
}

skgmrf_heap *skgmrf_create(slerc *e, const skgmrf_conf *conf, const skgmrf_params *params, uint32_t flags) {
  slercClear(e);
  uint64_t req = params ? params->blksize : 0;
  if (conf && conf->unit && req % conf->unit != 0) {
    e->slercoer = SKGM_EINVAL;
    e->slercose[0] = 1;
    e->slercose[1] = uint32_t(conf->unit);
    return nullptr;
  }
  int fd = sskgmrf_init(e);
  if (fd < 0) return nullptr;
  // Blocks are remapped page by page, so a block is at least a page.
  uint64_t page = skgmmpsz();
  uint64_t B = page;
  while (B < req) B <<= 1;
  uint32_t shift = 0;
  while ((uint64_t(1) << shift) < B) ++shift;
  uint64_t M = params && params->maxsize > GB ? params->maxsize : GB;
  uint64_t N = (flags & SKGMRF_SMALLTABLE) ? uint64_t(SKGMRF_CHUNK) : M / B;
  uint64_t Dn = roundup(N ? N : 1, SKGMRF_CHUNK);
  uint64_t chunks = Dn / SKGMRF_CHUNK;
  if (chunks > 256) chunks = 256;
  uint64_t hdr = roundup(sizeof(skgmrf_heap) + sizeof(tablepieces), 8);
  uint64_t tables = hdr + chunks * CHUNK_BYTES;
  uint64_t len = roundup(tables, B) + 2 * B;
  if (len < roundup(KB512, B)) len = roundup(KB512, B);
  void *m = sskgmrf_maprange(e, fd, nullptr, len, 0, B);
  if (!m) {
    slerc r;
    sskgmrf_destroy(&r, fd);
    return nullptr;
  }
  auto *h = static_cast<skgmrf_heap *>(m);
  memset(h, 0, sizeof *h);
  h->magic = SKGMRF_MAGIC;
  h->blksz = B;
  h->shift = shift;
  h->limit = SKGMRF_DESC_LIMIT;
  h->fd = fd;
  if (conf) h->conf = *conf;
  memset(pieces(h), 0, sizeof(tablepieces));
  for (uint64_t i = 0; i < chunks; ++i)
    h->dir[i] = reinterpret_cast<skgmrf_blk *>(static_cast<char *>(m) + hdr + i * CHUNK_BYTES);
  h->avail = uint32_t(chunks * SKGMRF_CHUNK);
  uintptr_t base = reinterpret_cast<uintptr_t>(m);
  skgmrf_seg &g = h->segs[1];
  g.first = 1;
  g.start = base + roundup(tables, B);
  g.end = base + len / B * B;
  g.foff = g.start - base;
  h->nsegs = 1;
  h->nextfoff = len;
  D(h, 0) = skgmrf_blk{SKGMRF_FREE, 0, 0, 0};
  D(h, 1) = skgmrf_blk{SKGMRF_FREE | SKGMRF_GIVEN, nblocks(h, 1), 0, 0};
  link_after(h, 0, 1);
  h->flags = (flags & 0xffffff) | (uint32_t(SKGMRF_KIND) << 24);
  restat(h);
  return h;
}

void *skgmrf_alloc(slerc *e, skgmrf_heap *h, size_t bytes) {
  if (bytes == 0) return nullptr;
  if (!good(h)) {
    e->slercoer = SKGM_EINVAL;
    e->slercose[0] = 4;
    return nullptr;
  }
  uint64_t want = roundup(bytes < h->blksz ? h->blksz : bytes, h->blksz);
  if (want < bytes) return nullptr;
  uint64_t hb = want >> h->shift;
  if (hb >= h->limit) {
    print(h, "WARNING: out of private memory [2]\n");
    return nullptr;
  }
  // 1. First fit over free runs and the runs that follow them directly.
  for (uint32_t b = D(h, 0).next; b != 0; b = D(h, b).next) {
    if (D(h, b).flags & SKGMRF_UNMAPPED) continue;
    uint32_t seg = skgmrf_blknotosegno(h, b);
    uint64_t total = D(h, b).size;
    uint32_t last = b;
    while (total < hb) {
      uint32_t nx = D(h, last).next;
      if (nx == 0 || nx != last + D(h, last).size || (D(h, nx).flags & SKGMRF_UNMAPPED) ||
          skgmrf_blknotosegno(h, nx) != seg)
        break;
      last = nx;
      total += D(h, nx).size;
    }
    if (total < hb) continue;
    // Make the given-back parts usable again, as much of the last as needed.
    uint64_t before = 0;
    for (uint32_t r = b;; r = D(h, r).next) {
      uint32_t sz = D(h, r).size;
      uint64_t use = r == last ? hb - before : sz;
      if ((D(h, r).flags & SKGMRF_GIVEN) && !take_back(e, h, r, uint32_t(use))) return nullptr;
      before += sz;
      if (r == last) break;
    }
    uint32_t lastflags = D(h, last).flags;
    uint32_t prev = D(h, b).prev, after = D(h, last).next;
    for (uint32_t r = b;;) {
      uint32_t nx = D(h, r).next;
      bool end = r == last;
      if (r != b) clear_desc(h, r);
      if (end) break;
      r = nx;
    }
    D(h, prev).next = after;
    D(h, after).prev = prev;
    if (total > hb) {
      uint32_t rest = b + uint32_t(hb);
      D(h, rest) = skgmrf_blk{lastflags & (SKGMRF_FREE | SKGMRF_GIVEN), uint32_t(total - hb), 0, 0};
      link_after(h, prev, rest);
    }
    D(h, b) = skgmrf_blk{SKGMRF_ALLOC, uint32_t(hb), 0, 0};
    restat(h);
    return skgmrf_blknotoaddr(h, b);
  }
  // 2. An unmapped segment large enough is mapped again.
  for (uint32_t b = D(h, 0).next; b != 0; b = D(h, b).next) {
    if (!(D(h, b).flags & SKGMRF_UNMAPPED) || D(h, b).size < hb) continue;
    uint32_t s = skgmrf_blknotosegno(h, b);
    skgmrf_seg &g = h->segs[s];
    size_t len = g.end - g.start;
    void *m = sskgmrf_maprange(e, h->fd, nullptr, len, g.foff, h->blksz);
    if (!m) return nullptr;
    g.start = reinterpret_cast<uintptr_t>(m);
    g.end = g.start + len;
    if (!take_back(e, h, b, uint32_t(hb))) {
      sskgmrf_unmaprange(e, m, len);
      return nullptr;
    }
    uint32_t size = D(h, b).size, prev = D(h, b).prev;
    unlink(h, b);
    if (size > hb) {
      uint32_t rest = b + uint32_t(hb);
      D(h, rest) = skgmrf_blk{SKGMRF_FREE | SKGMRF_GIVEN, uint32_t(size - hb), 0, 0};
      link_after(h, prev, rest);
    }
    D(h, b) = skgmrf_blk{SKGMRF_ALLOC, uint32_t(hb), 0, 0};
    restat(h);
    return m;
  }
  // 3. Grow by a segment.
  void *m = skgmrf_extend(e, h, size_t(want));
  if (!m) return nullptr;
  uint32_t b = h->segs[h->nsegs].first;
  D(h, b) = skgmrf_blk{SKGMRF_ALLOC, uint32_t(hb), 0, 0};
  restat(h);
  return m;
}

void skgmrf_free(slerc *e, skgmrf_heap *h, void *addr) {
  slercClear(e);
  if (!good(h)) return;
  uint32_t b = skgmrf_addrtoblkno(h, addr);
  if (b == 0 || b >= h->avail || D(h, b).flags != SKGMRF_ALLOC || skgmrf_blknotoaddr(h, b) != addr) return;
  D(h, b).flags = SKGMRF_FREE;
  link_sorted(h, b);
  uint32_t p = D(h, b).prev;
  if (merge(h, p, b, SKGMRF_FREE)) b = p;
  merge(h, b, D(h, b).next, SKGMRF_FREE);
  restat(h);
}

int skgmrf_release(slerc *e, skgmrf_heap *h, size_t bytes, size_t *released) {
  slercClear(e);
  if (released) *released = 0;
  if (!good(h)) {
    e->slercoer = SKGM_EINVAL;
    e->slercose[0] = 7;
    return -1;
  }
  int64_t g = int64_t(roundup(bytes, h->blksz) >> h->shift);
  uint64_t given = 0;
  const int64_t slack = int64_t(KB256 >> h->shift);
  int rc = 0;
  // 1. Whole segments from the top; segment 1 holds the heap.
  for (uint32_t s = h->nsegs; s >= 2 && g > 0; --s) {
    if (unmapped_seg(h, s)) continue;
    uint32_t first = h->segs[s].first, end = first + nblocks(h, s);
    int64_t freeblocks = 0, backed = 0;
    bool allfree = true;
    for (uint32_t b = first; b < end && D(h, b).size;) {
      const skgmrf_blk &d = D(h, b);
      if (!(d.flags & SKGMRF_FREE)) {
        allfree = false;
        break;
      }
      freeblocks += d.size;
      if (!(d.flags & SKGMRF_GIVEN)) backed += d.size;
      b += d.size;
    }
    if (!allfree || freeblocks - g >= slack) continue;
    if (sskgmrf_unmaprange(e, reinterpret_cast<void *>(h->segs[s].start), h->segs[s].end - h->segs[s].start) != 0) {
      rc = -1;
      break;
    }
    for (uint32_t b = first; b < end;) {
      uint32_t sz = D(h, b).size;
      if (sz == 0) break;
      if (b != first) {
        unlink(h, b);
        clear_desc(h, b);
      }
      b += sz;
    }
    D(h, first).flags = SKGMRF_FREE | SKGMRF_GIVEN | SKGMRF_UNMAPPED;
    D(h, first).size = end - first;
    g -= backed;
    given += uint64_t(backed);
  }
  // 2. Free runs from the end of the list.
  for (uint32_t b = D(h, 0).prev; rc == 0 && b != 0 && g > 0;) {
    uint32_t p = D(h, b).prev;
    skgmrf_blk &d = D(h, b);
    if (d.flags & SKGMRF_GIVEN) {
      b = p;
      continue;
    }
    if (int64_t(d.size) > g && int64_t(d.size) - g >= slack) {
      uint32_t tail = b + d.size - uint32_t(g);
      if (!give_back(e, h, tail, uint32_t(g))) {
        rc = -1;
        break;
      }
      D(h, tail) = skgmrf_blk{SKGMRF_FREE | SKGMRF_GIVEN, uint32_t(g), 0, 0};
      d.size -= uint32_t(g);
      link_after(h, b, tail);
      merge(h, tail, D(h, tail).next, SKGMRF_FREE | SKGMRF_GIVEN);
      given += uint64_t(g);
      g = 0;
      break;
    }
    if (!give_back(e, h, b, d.size)) {
      rc = -1;
      break;
    }
    d.flags |= SKGMRF_GIVEN;
    given += d.size;
    g -= d.size;
    uint32_t cur = b;
    if (merge(h, p, b, SKGMRF_FREE | SKGMRF_GIVEN)) cur = p;
    merge(h, cur, D(h, cur).next, SKGMRF_FREE | SKGMRF_GIVEN);
    b = D(h, cur).prev;
  }
  restat(h);
  if (released) *released = size_t(given << h->shift);
  return rc;
}

void skgmrf_destroy(slerc *e, skgmrf_heap *h) {
  slercClear(e);
  if (!good(h)) return;
  for (uint32_t s = 2; s <= h->nsegs; ++s)
    if (!unmapped_seg(h, s)) sskgmrf_unmaprange(e, reinterpret_cast<void *>(h->segs[s].start), h->segs[s].end - h->segs[s].start);
  tablepieces *tp = pieces(h);
  for (uint32_t i = 0; i < tp->n; ++i) sskgmrf_unmaprange(e, reinterpret_cast<void *>(tp->addr[i]), tp->len[i]);
  int fd = h->fd;
  uintptr_t end = h->segs[1].end;
  h->magic = 0;
  sskgmrf_unmaprange(e, h, end - reinterpret_cast<uintptr_t>(h));
  sskgmrf_destroy(e, fd);
}

void skgmrf_statreg(slerc *e, skgmrf_heap *h, uint64_t *w1, uint64_t *w2) {
  slercClear(e);
  if (!good(h)) return;
  if (w1) h->reg1 = w1;
  if (w2) h->reg2 = w2;
  restat(h);
}

int skgmrf_statunreg(slerc *e, skgmrf_heap *h) {
  slercClear(e);
  if (good(h)) h->reg1 = h->reg2 = nullptr;
  return 0;
}

void skgmrf_dump(skgmrf_heap *h, int level) {
  if (!good(h)) return;
  print(h, " \n");
  print(h, "Dump of Real-Free Memory Allocator Heap [0x%08lx]\n", (unsigned long)reinterpret_cast<uintptr_t>(h));
  print(h, "mag=0x%x flg=0x%x fds=0x%x blksz=%u\n", h->magic, h->flags, unsigned(h->fd), unsigned(h->blksz));
  print(h, "blkdstbl=0x%08lx, iniblk=%u maxblk=%u numsegs=%u\n", (unsigned long)reinterpret_cast<uintptr_t>(h->dir),
        h->avail, h->limit, h->nsegs);
  print(h, "In-use num=%u siz=%u, Freeable num=%u siz=%u, ", h->nalloc, unsigned(h->balloc), h->nfreeable,
        unsigned(h->bfreeable));
  print(h, "Free num=%u siz=%u\n", h->nfree, unsigned(h->bfree));
  if (level < 2) return;
  for (uint32_t s = 1; s <= h->nsegs; ++s) {
    const skgmrf_seg &g = h->segs[s];
    print(h, " \nSegment [%03d] --\n", int(s));
    print(h, "fstblk=%6u nblks=%u base=0x%08lx top=0x%08lx ", g.first, nblocks(h, s), (unsigned long)g.start,
          (unsigned long)g.end);
    print(h, "foffs=%u\n", unsigned(g.foff));
    if (level < 6) continue;
    uint32_t end = g.first + nblocks(h, s);
    for (uint32_t b = g.first; b < end;) {
      const skgmrf_blk &d = D(h, b);
      print(h, "   blk=%6u addr=0x%08lx ", b, (unsigned long)reinterpret_cast<uintptr_t>(skgmrf_blknotoaddr(h, b)));
      if (d.flags == SKGMRF_ALLOC) {
        print(h, " Alloc whole nblks=%u, totalsz=%u\n", d.size, unsigned(uint64_t(d.size) << h->shift));
      } else if (d.flags & SKGMRF_FREE) {
        print(h, " Free cnt=%u totalsz=%u %u,%u ", d.size, unsigned(uint64_t(d.size) << h->shift), d.prev, d.next);
        print(h, (d.flags & SKGMRF_UNMAPPED) ? "[unmapped]\n" : (d.flags & SKGMRF_GIVEN) ? "[free]\n" : "[freeable]\n");
      } else {
        print(h, " Unknown blk type %x [%x] [%x] [%x]\n", d.flags, d.size, d.next, d.prev);
        break;
      }
      if (d.size == 0) break;
      b += d.size;
    }
  }
}

}  // extern "C"
