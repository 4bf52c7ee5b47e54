// Java pages: every java allocation is one 4096-byte page with a 4032-byte
// payload. With a java pool registered the pages come from its granules,
// cut into pages that wait on one free page list per subpool, with a page
// map that says which pages (or halves) the pool owns; otherwise the host
// hands them out one by one.
#include <cstring>

#include "kernel/kge.h"
#include "kernel/kghgranint.h"

using namespace kghgran;

// The address of this text, not its characters, marks a laid out java granule: init_granule stores
// it in the covering chunk, and kgh_is_java_granule and kghjscn compare the pointer.
extern "C" const char kgh_java_granule_comment[] = "Java granule";

namespace {

constexpr uintptr_t PGSZ = KGH_JPAGE;

// Stores into memory no other process can reach yet need no undo, and
// would only fill the log.
struct NoLog {
  // The caller's log is kept here and put back when the scope ends, so the stores of publish are
  // logged again.
  kghre *saved = kghrlog_;
  NoLog() { kghrlog_ = nullptr; }
  ~NoLog() { kghrlog_ = saved; }
};

// One freeable chunk covers the granule behind its header, and the map header sits directly behind
// that chunk's header, so both are found from the granule address alone.
inline kghchk *cover(const void *g) { return reinterpret_cast<kghchk *>(cp(g) + KGH_NWEXHDR); }
inline kghjmap *jmap(const void *g) { return reinterpret_cast<kghjmap *>(cp(cover(g)) + KGH_FRBHDR); }
static_assert(KGH_NWEXHDR + KGH_FRBHDR + sizeof(kghjmap) <= KGH_JPAGE, "the map header lies before the first page");
// The first page lies behind the map header.
inline uintptr_t pg0(const void *g) {
  // Rounds the end of the map header up to a page boundary. In a granule that starts on a page
  // boundary the headers fit the first 4096 bytes, so page 0 is at offset 4096.
  return (up(g) + KGH_NWEXHDR + KGH_FRBHDR + sizeof(kghjmap) + PGSZ - 1) & ~(PGSZ - 1);
}
// Counts whole pages from page 0 to the granule's end, map pages included: a 4 MB granule on a
// page boundary has (4194304 - 4096) / 4096 = 1023. A granule that ends before page 0 has none.
inline uint32_t npages(kgsmp *ctx, const void *g) {
  uintptr_t end = up(g) + kghsgp(ctx)->gransz, p = pg0(g);
  return end > p ? (uint32_t)((end - p) / PGSZ) : 0;
}
inline char *page_at(const void *g, uint32_t i) { return reinterpret_cast<char *>(pg0(g) + (uintptr_t)i * PGSZ); }
inline uint32_t page_idx(const void *g, uintptr_t page) { return (uint32_t)((page - pg0(g)) / PGSZ); }
inline kghlst *pnode(char *page) { return reinterpret_cast<kghlst *>(page); }
// A free page keeps its list links where the mark would be. Links are aligned addresses and the
// mark is odd, so the two cannot be confused. The answer has a meaning just for pages in state 3.
inline bool allocated(const char *page) { return *reinterpret_cast<const kghword *>(page) == KGH_JMARK; }
// Division finds the header because granules start at multiples of the granule size.
inline kghnwex *granule_of(kgsmp *ctx, const void *a) {
  size_t g = kghsgp(ctx)->gransz;
  return reinterpret_cast<kghnwex *>(up(a) / g * g);
}

// The subpool number is not checked here; the block sp[s] must exist. Callers turn subpool 0 into
// 1 first.
kghjfl *free_list(kghds *jroot, uint32_t s) {
  return reinterpret_cast<kghjfl *>(cp(kghpoolof(jroot)->sp[s]) + KGH_SPB_LIST);
}

// Reads a pointer stored at a byte offset in the host's allocator area, and gives null when there
// is no offset or no area. The allocation function is at a heap's alt offset, the free function
// one word behind it.
void *mem_word(kgsmp *ctx, long off) {
  const kgsf *sf = ctx->kgsfpt_;
  if (off < 0 || off == KGH_NOALT || !sf || !sf->extent_allocators || !*sf->extent_allocators) return nullptr;
  return *reinterpret_cast<void **>(cp(*sf->extent_allocators) + off);
}

// Commits what is logged so far and keeps the next steps undoable.
void commit(kgsmp *ctx, kghre *re, kghds *h) {
  kgh_rec_commit(ctx, re);
  h->opc = 4;
}

// Log entries are four bytes wide, so the aligned word around the byte is logged: for a byte at
// 0x1006 that is the word at 0x1004. It must be called before the byte is changed.
inline void log_byte(uint8_t *b) { kghlog(KGHL_U4O, reinterpret_cast<uint32_t *>(up(b) & ~(uintptr_t)3)); }

// The state of a page without creating a staging entry.
uint8_t peek_state(const kghjmap *m, uint32_t i) {
  // Four pages share a byte and one map page covers 16384 pages. Page 20001 is in map page 1, byte
  // (20001 >> 2) & 0xfff = 904, shifted by 2.
  if (m->ready) return (uint8_t)((m->pages[i >> 14][(i >> 2) & 0xfff] >> (2 * (i & 3))) & 3);
  for (uint32_t k = 0; k < m->nstaged && k < KGH_JSTAGED; ++k)
    if (m->staged[k].page == i) return m->staged[k].state & 3;
  // A page without a staging entry belongs to the pool in neither half.
  return 0;
}

// Replaces both bits, so it can take ownership away as well as give it. While the map is not ready
// it may add a staging entry, which fails once the table is full.
void set_state(kgsmp *ctx, kghjmap *m, uint32_t i, uint8_t v) {
  uint8_t *b;
  unsigned sh = 0;
  if (m->ready) {
    b = &m->pages[i >> 14][(i >> 2) & 0xfff];
    sh = 2 * (i & 3);
  } else {
    // A staging entry has a byte of its own, so the shift stays 0.
    b = kgh_get_java_access_ptr(ctx, m, i);
  }
  log_byte(b);
  *b = (uint8_t)((*b & ~(3u << sh)) | ((v & 3u) << sh));
}

// A long run of logged stores commits before the log fills; every step
// before it stands on its own.
void commit_if_full(kgsmp *ctx) {
  // Leaves room for at least six more entries of the two larger kinds and four of the third,
  // enough for the next step of the loop that calls this.
  kghre *re = kghrlog_;
  if (!re || (re->u4on + 6 < KGHRE_NU4O && re->offn + 6 < KGHRE_NOFF && re->hdon + 4 < KGHRE_NHDO)) return;
  kghds *h = re->heap;
  // The operation code is read before the commit and stored again after it, so the caller goes on
  // in the same operation.
  uint8_t opc = h ? h->opc : 0;
  kgh_rec_commit(ctx, re);
  if (h) h->opc = opc;
}

// The header, the covering chunk and an empty map of a java granule.
void init_granule(kgsmp *ctx, kghds *heap, kghnwex *g) {
  size_t G = kghsgp(ctx)->gransz;
  // The covering chunk must hold the rest of the granule in its size field, so a larger granule is
  // refused before anything is written.
  if (G - KGH_NWEXHDR > KGH_MAXCHK) fail(ctx, heap, 17152, g);
  // Pages are never reserved memory: a best-fit miss waits for an ordinary granule.
  uint8_t miss = heap->lru ? heap->lru->bfmiss : 0;
  kgh_init_nwex(ctx, heap, g);
  g->f2 &= (uint8_t)~KGH_NW_RSVMEM;
  if (heap->lru) heap->lru->bfmiss = miss;
  kghfrb *c = reinterpret_cast<kghfrb *>(cover(g));
  c->hdr = KGH_CLS_FREEABLE | KGH_LAST | (G - KGH_NWEXHDR) | KGH_MAGIC;
  c->prev = nullptr;
  c->cmt = kgh_java_granule_comment;
  kghjmap *m = jmap(g);
  // All zero means no map pages in hand, nothing staged and no page owned yet.
  memset(m, 0, sizeof *m);
  // G >> 14 is the map's size in bytes, one byte for four pages, rounded up to pages. 4 MB needs
  // 256 bytes, so 1 page; the largest granule, 1 GB, needs 65536 bytes, so 16 pages, which fills
  // the pages array.
  m->need = (uint32_t)(((G >> 14) + 0xfff) >> 12);
}

// A page that became whole goes to the map while the map still collects its
// own pages; answers whether it is free for allocation instead.
bool take_for_map(kgsmp *ctx, kghjmap *m, char *page) {
  // False means the map is complete and the page is the caller's to put on the free list; true
  // means the map took the page and it must not be listed.
  if (m->ready) return false;
  // Map pages must start as zeros, because the staged states are merged into them with OR.
  memset(page, 0, PGSZ);
  kghlog(KGHL_OFF, &m->pages[m->have]);
  m->pages[m->have] = reinterpret_cast<uint8_t *>(page);
  // This counts the page just stored, and with the last one needed it moves the staged states into
  // the map.
  kgh_javamap_check_fully_alloc(ctx, m);
  return true;
}

// A chain of pages built in memory nobody else reaches, then put at the
// tail of a free page list in one logged step.
struct Chain {
  kghlst *first = nullptr, *last = nullptr;
  uint32_t n = 0;
  // Plain stores without a log. The two outer links stay null until splice ties them to the list.
  void add(char *page) {
    kghlst *p = pnode(page);
    p->back = last;
    p->fwd = nullptr;
    if (last) last->fwd = p;
    else first = p;
    last = p;
    ++n;
  }
};
// The chain's own ends are set before the list points to it. Since fresh_pages adds the highest
// page first, the lowest ends at the tail, where kghalloc_java_page takes the next page.
void splice(kgsmp *ctx, kghds *h, kghjfl *fl, Chain &c) {
  if (!c.n) return;
  kghlst *tail = fl->head.back;
  if (tail->fwd != &fl->head) nfail(ctx, h, "KGHLKAFT1", tail);
  put(KGHL_OFF, &c.first->back, tail);
  put(KGHL_OFF, &c.last->fwd, &fl->head);
  put(KGHL_OFF, &tail->fwd, c.first);
  put(KGHL_OFF, &fl->head.back, c.last);
  put(KGHL_U4O, &fl->nfree, fl->nfree + c.n);
}

// One page of a granule already in the pool goes on the free list.
void list_page(kgsmp *ctx, kghds *h, kghnwex *g, kghjfl *fl, char *page) {
  // A node linked to itself means "on no list" to unlink and to the scans below, so the page gets
  // that form before it is linked.
  put(KGHL_OFF, &pnode(page)->fwd, pnode(page));
  put(KGHL_OFF, &pnode(page)->back, pnode(page));
  link_back(ctx, h, &fl->head, pnode(page));
  put(KGHL_U4O, &fl->nfree, fl->nfree + 1);
  put(KGHL_U4O, &g->freeb, g->freeb + (uint32_t)PGSZ);
  if (kghre *re = kghrlog_) {
    // Each page is committed by itself, so a long piece does not pile up log entries.
    kgh_rec_commit(ctx, re);
    h->opc = 4;
  }
}

// Pages [from, to) of a granule nobody reaches yet become whole and free
// (or map pages), last first; the chain is spliced on later.
void fresh_pages(kgsmp *ctx, kghnwex *g, uintptr_t from, uintptr_t to, Chain &c) {
  // Every whole page staged here also becomes a map page, so at most 16 of them enter the 32
  // staging entries before the map is ready and takes the states itself.
  kghjmap *m = jmap(g);
  for (uintptr_t p = to; p > from;) {
    p -= PGSZ;
    set_state(ctx, m, page_idx(g, p), 3);
    char *page = reinterpret_cast<char *>(p);
    if (take_for_map(ctx, m, page)) continue;
    c.add(page);
    // Map pages are left out: freeb grows just for pages that can be allocated.
    g->freeb += (uint32_t)PGSZ;
  }
}

// Publishes a granule filled in private: its free pages go on the list and
// it becomes the heap's newest extent, all in one committed change.
void publish(kgsmp *ctx, kghds *heap, kghnwex *g, Chain &c) {
  kghds *root = kgh_pool_root(heap);
  kghjfl *fl = free_list(root, heap->spn ? heap->spn : 1);
  // These stores are logged but not committed here. kghalloc_java_page commits after kghaddjex
  // returns, before it takes a page.
  splice(ctx, heap, fl, c);
  put(KGHL_HDO, reinterpret_cast<kghnwex **>(&heap->ext), g);
  // In kghconsume_java_chunk the granule comes as an argument, so nex may hold something else,
  // which is then kept.
  if (heap->nex == g) put(KGHL_OFF, &heap->nex, static_cast<void *>(nullptr));
}

// Takes the latch of a java pool heap. A different latch the process holds
// is given up first (two latches are never held together) and taken again
// when this one goes, with the caller's recovery state put back.
class JLatch {
 public:
  // When the heap is not of recovery kind 9 or the host has no latches, the object does nothing
  // and re() gives null, so callers test it before each commit. A held index of 255 means the
  // process held no latch.
  JLatch(kgsmp *ctx, kghds *d, uintptr_t where) : ctx_(ctx) {
    on_ = d->rec == 9 && ctx->kgsfpt_ && ctx->kgsfpt_->latch_get;
    if (!on_) return;
    kghpg_t *pg = kghpgp(ctx);
    idx_ = kgh_latch_idx(ctx, d);
    held_ = pg->hla;
    if (held_ != 255) {
      kghre *r = kgh_rec_entry(ctx, held_);
      hheap_ = r->heap;
      hopc_ = hheap_ ? hheap_->opc : 0;
      nested_ = r->nested;
      hold_ = pg->lat[held_].hold;
      if (held_ != idx_) {
        // A hold of 1 lets a single release give the latch up however deeply it was held; the real
        // depth is in hold_ and is put back by release.
        pg->lat[held_].hold = 1;
        r->nested = nullptr;
        kgh_latch_rel(ctx, held_);
      }
    }
    kgh_latch_get(ctx, d, idx_, d, where);
    d->opc = 4;
  }
  ~JLatch() { release(); }
  JLatch(const JLatch &) = delete;
  JLatch &operator=(const JLatch &) = delete;
  kghre *re() const { return on_ ? kgh_rec_entry(ctx_, idx_) : nullptr; }
  // on_ is cleared first, so the destructor does nothing after an explicit release. Callers
  // release early when their next stores belong in their own log.
  void release() {
    if (!on_) return;
    on_ = false;
    kgh_latch_rel(ctx_, idx_);
    if (held_ == 255) return;
    if (held_ != idx_) {
      kgh_latch_get(ctx_, hheap_, held_, hheap_, ctx_->kgsmsp_->kghla55_);
      kghpgp(ctx_)->lat[held_].hold = hold_;
    }
    // The caller's entry gets back its heap and nested heap, and logging returns to it. This is
    // also done when the held latch was the same one, since the constructor's get replaced the
    // entry's state.
    kghre *r = kgh_rec_entry(ctx_, held_);
    r->heap = hheap_;
    r->nested = nested_;
    kghrlog_ = r;
    if (hheap_) hheap_->opc = hopc_;
  }

 private:
  kgsmp *ctx_;
  bool on_ = false;
  unsigned idx_ = 0, held_ = 255;
  kghds *hheap_ = nullptr, *nested_ = nullptr;
  uint8_t hopc_ = 0;
  uint32_t hold_ = 0;
};

// Climbs to the outermost heap and, when that is a member heap of a pool, goes on to the pool's
// root.
kghds *top_of(kghds *h) {
  while (h->parent) h = h->parent;
  if ((h->flg & KGHF_POOL) && !kgh_is_root(h)) h = kgh_pool_root(h);
  return h;
}

// The java pool's heap of a subpool that serves pages, and the subpool.
kghds *jheap(kghds *J, uint32_t &s) {
  // The corrected subpool goes back through the reference, so the caller picks the free list that
  // matches the heap. With 4 subpools, a request for 0 or 7 becomes 1.
  kghpool *p = kghpoolof(J);
  if (s < 1 || s > p->nsp || !p->sp[s]) s = 1;
  return kghspb_heap(p->sp[s], 0);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// The page map.

uint8_t *kgh_get_java_access_ptr(kgsmp *ctx, kghjmap *m, uint32_t i) {
  // Once the map is ready, four pages share a byte, so a bare pointer would not say which bits to
  // use; callers must then address the map themselves.
  if (m->ready) kgeasnmierr(ctx, ctx->kgefac_, "kgh_get_java_access_ptr: already mapped", 0);
  for (uint32_t k = 0; k < m->nstaged && k < KGH_JSTAGED; ++k)
    if (m->staged[k].page == i) return &m->staged[k].state;
  if (m->nstaged >= KGH_JSTAGED) kgeasnmierr(ctx, ctx->kgefac_, "kgh_get_java_access_ptr: filled sparse array", 0);
  kghjstg *e = &m->staged[m->nstaged];
  // The entry is filled before nstaged counts it, so a scan of the counted entries finds complete
  // ones.
  put(KGHL_U4O, &e->page, i);
  log_byte(&e->state);
  e->state = 0;
  put(KGHL_U4O, &m->nstaged, m->nstaged + 1);
  return &e->state;
}

void kgh_javamap_check_fully_alloc(kgsmp *ctx, kghjmap *m) {
  // The caller has already stored the page at pages[have]; counting comes second, so the counted
  // pointers are valid.
  put(KGHL_U4O, &m->have, m->have + 1);
  if (m->have < m->need) return;
  // Applying a staged state twice changes nothing: a change cut short here
  // is finished by the next one.
  for (uint32_t k = 0; k < m->nstaged && k < KGH_JSTAGED; ++k) {
    // Page 5 in state 3, for example, sets 0x0c in byte 1 of the first map page.
    uint32_t i = m->staged[k].page;
    uint8_t *b = &m->pages[i >> 14][(i >> 2) & 0xfff];
    log_byte(b);
    *b = (uint8_t)(*b | ((m->staged[k].state & 3u) << (2 * (i & 3))));
    commit_if_full(ctx);
  }
  // Until this store peek_state reads the staging table, so the commits inside the loop leave
  // every state readable. The table is emptied after the map has taken over.
  put(KGHL_U4O, &m->ready, 1u);
  put(KGHL_U4O, &m->nstaged, 0u);
}

// Works while the map is still being collected too, because have counts the pages in hand so far.
int kgh_javamap_is_map_page(kgsmp *, kghjmap *m, void *page) {
  for (uint32_t k = 0; k < m->have && k < KGH_JMAPPAGES; ++k)
    if (m->pages[k] == page) return 1;
  return 0;
}

void kgh_find_free_javapages(kgsmp *ctx, kghds *, kghjmap *m, void *granule, uint32_t *idx, uint32_t *first,
                             uint32_t *count) {
  // The scan resumes at *idx and leaves it behind the run it found; a count of 0 means no run is
  // left. With pages 0 to 2 free and 3 in use, the first call gives first 0, count 3 and *idx 3.
  uint32_t n = npages(ctx, granule), i = *idx;
  *first = 0;
  *count = 0;
  auto usable = [&](uint32_t k) {
    char *p = page_at(granule, k);
    return peek_state(m, k) == 3 && !allocated(p) && !kgh_javamap_is_map_page(ctx, m, p);
  };
  while (i < n && !usable(i)) ++i;
  if (i < n) {
    *first = i;
    while (i < n && usable(i)) ++i;
    *count = i - *first;
  }
  *idx = i;
}

int kgh_java_extent_freeable(kgsmp *ctx, kghds *, void *granule) {
  kghjmap *m = jmap(granule);
  uint32_t n = npages(ctx, granule);
  for (uint32_t i = 0; i < n; ++i) {
    char *p = page_at(granule, i);
    if (kgh_javamap_is_map_page(ctx, m, p)) continue;
    // A page that the pool owns in one half or not at all blocks the granule just as one in use
    // does.
    if (peek_state(m, i) != 3 || allocated(p)) return 0;
  }
  return 1;
}

int kgh_is_java_granule(kgsmp *ctx, void *granule) {
  kghds *J = kghsgp(ctx)->java;
  kghds *h = static_cast<kghnwex *>(granule)->heap;
  // The covering chunk is looked at last, once the granule is known to belong to the java pool; a
  // zero header means it has not been laid out.
  return J && h && (h->flg & KGHF_POOL) && kgh_pool_root(h) == J && cover(granule)->hdr != 0 &&
         static_cast<kghfrb *>(static_cast<void *>(cover(granule)))->cmt == kgh_java_granule_comment;
}

void kgh_java_page_counts(kgsmp *ctx, void *granule, uint32_t counts[4]) {
  // The four counts add up to npages. A page owned in one half is counted under no access.
  counts[0] = counts[1] = counts[2] = counts[3] = 0;
  kghjmap *m = jmap(granule);
  uint32_t n = npages(ctx, granule);
  for (uint32_t i = 0; i < n; ++i) {
    char *p = page_at(granule, i);
    if (kgh_javamap_is_map_page(ctx, m, p)) ++counts[3];
    else if (peek_state(m, i) == 3) ++counts[allocated(p) ? 0 : 1];
    else ++counts[2];
  }
}

// ---------------------------------------------------------------------------
// Granules entering the java pool.

void kghaddjex(kgsmp *ctx, kghre *, kghds *heap) {
  if (!(heap->flg & KGHF_POOL)) nfail(ctx, heap, "kghaddjex01", heap);
  size_t G = kghsgp(ctx)->gransz;
  // A larger granule would need more map pages than the pages array can hold.
  if (G > KGH_JMAXGRAN) kgeasnmierr(ctx, ctx->kgefac_, "kghaddjex: exceeded max granule size", 1, KGE_NUM(G));
  kghnwex *g = static_cast<kghnwex *>(heap->nex);
  if (!g) return;
  Chain c;
  {
    NoLog nl;
    init_granule(ctx, heap, g);
    // In a 4 MB granule page 1022 becomes the map page and the other 1022 pages are listed, page 0
    // being handed out first.
    fresh_pages(ctx, g, pg0(g), pg0(g) + (uintptr_t)npages(ctx, g) * PGSZ, c);
  }
  publish(ctx, heap, g, c);
}

void kghconsume_java_chunk(kgsmp *ctx, kghds *heap, kghre *, void *granule, void *addr, size_t size) {
  if (!(heap->flg & KGHF_POOL)) nfail(ctx, heap, "kghconsum_jch01", heap);
  // Ownership is recorded in halves of 2048 bytes, so a piece of another size could not be
  // described.
  if (size % (PGSZ / 2)) nfail(ctx, heap, "kghconsum_jch02", addr);
  size_t G = kghsgp(ctx)->gransz;
  if (G > KGH_JMAXGRAN)
    kgeasnmierr(ctx, ctx->kgefac_, "kghconsume_java_chunk: exceeded max granule size", 1, KGE_NUM(G));
  kghnwex *g = static_cast<kghnwex *>(granule);
  uintptr_t a = up(addr), end = a + size;
  kghjmap *m = jmap(g);
  if (a == up(g)) {
    // The first piece lays out the granule; the rest stays the other pool's.
    Chain c;
    {
      NoLog nl;
      init_granule(ctx, heap, g);
      // A first piece of 10240 bytes makes page 0 whole, from offset 4096 to 8192, and leaves page
      // 1 with its first half, state 1.
      uintptr_t whole = end & ~(PGSZ - 1);
      if (whole > pg0(g)) fresh_pages(ctx, g, pg0(g), whole, c);
      if (end % PGSZ && whole >= pg0(g)) set_state(ctx, m, page_idx(g, whole), 1);
    }
    publish(ctx, heap, g, c);
    return;
  }
  kghjfl *fl = free_list(kgh_pool_root(heap), heap->spn ? heap->spn : 1);
  // A page that became whole is free (or a map page).
  auto whole_page = [&](uintptr_t p) {
    if (!take_for_map(ctx, m, reinterpret_cast<char *>(p))) list_page(ctx, heap, g, fl, reinterpret_cast<char *>(p));
    else if (kghre *re = kghrlog_) {
      kgh_rec_commit(ctx, re);
      heap->opc = 4;
    }
  };
  uintptr_t start = a;
  if (a % PGSZ) {
    uintptr_t p = a & ~(PGSZ - 1);
    // The piece starts in the header area, where there is no page to complete, so it counts from
    // the next page on.
    if (a - up(g) <= PGSZ || p < pg0(g)) {
      start = p + PGSZ;
    } else {
      uint32_t i = page_idx(g, p);
      uint8_t st = peek_state(m, i);
      // A piece that starts inside a page brings its second half. If an earlier piece left state
      // 1, as with page 1 when the next piece starts at offset 10240, the page becomes whole here.
      if (!(st & 2)) {
        set_state(ctx, m, i, st | 2);
        if ((st | 2) == 3) whole_page(p);
        start = p + PGSZ;
      } else {
        start = p;
      }
    }
  }
  if (start < pg0(g)) start = pg0(g);
  uintptr_t whole = end & ~(PGSZ - 1);
  // Each page is marked as owned and then listed, or given to the map, from the last down.
  for (uintptr_t p = whole; p > start;) {
    p -= PGSZ;
    set_state(ctx, m, page_idx(g, p), 3);
    whole_page(p);
  }
  // A half page at the end gives the first half. The test against start skips a piece that ends
  // before page 0. The page becomes whole when its second half came earlier.
  if (end % PGSZ && whole >= start) {
    uint32_t i = page_idx(g, whole);
    uint8_t st = peek_state(m, i) | 1;
    set_state(ctx, m, i, st);
    if (st == 3) whole_page(whole);
  }
}

// ---------------------------------------------------------------------------
// Getting and freeing pages.

void *kghalloc_java_page(kgsmp *ctx, kghre *, kghds *heap, uint32_t spn, kghds *root, void *, uintptr_t key,
                         const char *name) {
  kghds *J = kghsgp(ctx)->java;
  if (!J || !root || !(root->flg & KGHF_POOL)) {
    heap->nex = nullptr;
    // Without a java pool the host supplies the page. xsz is 1 whenever no page is in hand, and a
    // missing host function leaves nex null, so null is returned.
    heap->xsz = 1;
    kghds *top = root ? root : heap;
    if (auto fn = reinterpret_cast<kghextalo_t>(mem_word(ctx, top->alt)))
      fn(ctx, top, PGSZ, PGSZ, &heap->xsz, &heap->nex, KGHAL_JAVA, key, name);
    if (!heap->nex) heap->xsz = 1;
    return heap->nex;
  }
  uint32_t s = spn;
  kghds *D = jheap(J, s);
  kghjfl *fl = free_list(J, s);
  kgsms *sms = ctx->kgsmsp_;
  JLatch lt(ctx, D, sms->kghla53_);
  if (fl->head.fwd == &fl->head) {
    // A granule already waiting on the heap is laid out before a reserved one is asked for.
    if (D->nex) {
      kghaddjex(ctx, lt.re(), D);
    } else if (kgh_check_reserved_list(J)) {
      // The pool latch is never taken under a subpool latch.
      kghext *expect = D->ext;
      unsigned idx = kgh_latch_idx(ctx, D);
      bool shared = lt.re() != nullptr;
      if (shared) kgh_latch_rel(ctx, idx);
      void *got = kghadd_reserved_extent(ctx, J, D, &D->xsz, 1, 1, expect);
      if (shared) {
        kgh_latch_get(ctx, D, idx, D, sms->kghla53_);
        D->opc = 4;
      }
      // While the latch was free another process may have changed the heap, so the granule is laid
      // out only if it is still the one waiting there.
      if (got && D->nex == got) {
        stat_tell(ctx, D, 1, 1, got, kghsgp(ctx)->gransz, 0, D->name);
        kghaddjex(ctx, lt.re(), D);
      }
    }
    if (kghre *re = lt.re()) commit(ctx, re, D);
  }
  if (fl->head.fwd == &fl->head) {
    // The release comes first, so that these two stores go to the caller's log and not to the pool
    // heap's.
    lt.release();
    put(KGHL_OFF, &heap->xsz, (size_t)1);
    put(KGHL_OFF, &heap->nex, static_cast<void *>(nullptr));
    return nullptr;
  }
  D->opc = 16;
  // The tail holds the page freed last, so it is used again first; in a fresh granule it is the
  // lowest page.
  char *page = reinterpret_cast<char *>(fl->head.back);
  unlink(ctx, D, pnode(page));
  // The mark overwrites the page's links, so the page must be off the list by now.
  put(KGHL_OFF, reinterpret_cast<kghword *>(page), KGH_JMARK);
  put(KGHL_U4O, &fl->nfree, fl->nfree - 1);
  put(KGHL_U4O, &fl->nalloc, fl->nalloc + 1);
  kghnwex *g = granule_of(ctx, page);
  put(KGHL_U4O, &g->freeb, g->freeb - (uint32_t)PGSZ);
  // The list, the counts and the mark become final together; the statistics are told afterwards.
  if (kghre *re = lt.re()) kgh_rec_commit(ctx, re);
  stat_tell(ctx, D, 0, 1, page + KGH_JOFF, KGH_JPAYLOAD, KGHAL_FREEABLE, name);
  lt.release();
  // The heap's own words go to its own log, when it has one.
  put(KGHL_OFF, &heap->xsz, (size_t)PGSZ);
  put(KGHL_OFF, &heap->nex, static_cast<void *>(page));
  return page;
}

void *kghaddjch(kgsmp *ctx, kghds *heap, uint32_t flags, const char *comment) {
  char *page = static_cast<char *>(heap->nex);
  // The heap must hold exactly one whole page in nex and xsz, as kghalloc_java_page leaves it.
  if (up(page) % PGSZ) nfail(ctx, heap, "KGHADDJCH1", page);
  if (heap->xsz != PGSZ) nfail(ctx, heap, "KGHADDJCH2", page);
  if ((flags & KGHAL_CLASS) != KGHAL_FREEABLE) fail(ctx, heap, 17103, heap);
  heap->opc = 13;
  *reinterpret_cast<kghword *>(page) = KGH_JMARK;
  kghext *x = reinterpret_cast<kghext *>(page + KGH_JEXT);
  x->heap = heap;
  x->next = heap->ext;
  kghfrb *c = reinterpret_cast<kghfrb *>(page + KGH_JCHK);
  // The chunk runs from its header to the end of the page, so the 4032 bytes behind the header are
  // the payload.
  c->hdr = KGH_CLS_FREEABLE | KGH_JAVA | KGH_LAST | (PGSZ - KGH_JCHK) | KGH_MAGIC;
  c->prev = nullptr;
  c->cmt = comment;
  // From here the page is reached through the extent list, so it leaves nex in the same logged
  // change.
  put(KGHL_HDO, &heap->ext, x);
  put(KGHL_OFF, &heap->nex, static_cast<void *>(nullptr));
  return page + KGH_JOFF;
}

void *kghgjex(kgsmp *ctx, kghre *re, kghds *heap, uint32_t spn, size_t *outsz, uintptr_t key, void *,
              uint32_t flags) {
  if (!(heap->flg & KGHF_INIT)) nfail(ctx, heap, "KGHGJEX1", heap);
  if (heap->het == kghsub) nfail(ctx, heap, "KGHGJEX2", heap);
  const char *cmt = kghpgp(ctx)->curcmt;
  *outsz = 0;
  // The oldest extent holds the heap's own chunks: never a page.
  if (!heap->ext && !kghgex(ctx, re, heap, KGH_MINGROW_FIRST, KGH_MINGROW_FIRST, key, 0)) return nullptr;
  kghds *saved = nullptr;
  if (re) {
    // Starts with an empty log, so an undo goes back no further than this operation.
    re->szon = re->u4on = re->hdon = re->offn = 0;
    if (kghpgp(ctx)->hla == 255) fail(ctx, heap, 17121, heap);
    // The heap is recorded as nested while the page is fetched under other latches. The entry must
    // come back with the same heap, or the call fails.
    saved = re->nested;
    re->nested = heap;
  }
  heap->opc = 12;
  heap->flg |= KGHF_JAVA;
  kghds *top = top_of(heap);
  void *page = kghalloc_java_page(ctx, re, heap, spn, top, nullptr, key, heap->name);
  if (!page && kgh_is_root(top) && kghsgp(ctx)->java) {
    // Unpinned java chunks of the subpool may give pages back.
    uint32_t s = spn;
    kghpool *p = kghpoolof(top);
    if (s < 1 || s > p->nsp || !p->sp[s]) s = 1;
    kghds *R = kghspb_heap(p->sp[s], (p->durmap[3] & 3));
    JLatch lt(ctx, R, ctx->kgsmsp_->kghla39_);
    kghfrunp(ctx, R, PGSZ, kghbkt(R), kghbkt(R) + R->nbk, nullptr, heap);
    // The pass may leave a page directly in the heap's nex, in which case no second allocation is
    // needed.
    page = heap->nex;
  }
  if (re) {
    if (re->nested != heap) fail(ctx, heap, 17131, heap);
    re->nested = saved;
  }
  if (!page) {
    heap->opc = 0;
    return nullptr;
  }
  stat_tell(ctx, heap, 1, 1, page, PGSZ, KGHAL_FREEABLE, heap->name);
  *outsz = heap->xsz;
  void *u = kghaddjch(ctx, heap, flags, cmt);
  if (re) kgh_rec_commit(ctx, re);
  heap->opc = 0;
  return u;
}

void kghfree_java_page(kgsmp *ctx, kghre *, kghds *heap, kghds *top, int, const char *name) {
  kghds *J = kghsgp(ctx)->java;
  char *page = static_cast<char *>(heap->nex);
  if (!page) return;
  if (!J || !top || !(top->flg & KGHF_POOL)) {
    kghds *t = top ? top : heap;
    // Without an alt offset the page goes back through kghsfx; otherwise the free function behind
    // the allocation function is called, if there is one.
    if (t->alt == KGH_NOALT) {
      kghsfx(ctx, t, &heap->nex, KGHAL_JAVA, name);
    } else if (auto fn = reinterpret_cast<kghextfre_t>(mem_word(ctx, t->alt + (long)KGH_WORD))) {
      fn(ctx, nullptr, &heap->nex, KGHAL_JAVA, name);
    }
    heap->nex = nullptr;
    return;
  }
  kghnwex *g = granule_of(ctx, page);
  // Under the java pool's root the page goes back to the heap named in its granule header,
  // whatever heap used it. Otherwise the heap itself must be a pool heap.
  kghds *owner = top == J ? g->heap : heap;
  if (!owner || !(owner->spn || owner->dur) || !(owner->flg & KGHF_POOL)) nfail(ctx, heap, "kghfre_j01", page);
  uint32_t s = owner->spn;
  kghjfl *fl = free_list(kgh_pool_root(owner), s ? s : 1);
  JLatch lt(ctx, owner, ctx->kgsmsp_->kghla54_);
  owner->opc = 17;
  // Clearing nex and listing the page share one log and one commit, so the page is not lost
  // between the two.
  put(KGHL_OFF, &heap->nex, static_cast<void *>(nullptr));
  // Writing the links also wipes the allocated mark.
  put(KGHL_OFF, &pnode(page)->fwd, pnode(page));
  put(KGHL_OFF, &pnode(page)->back, pnode(page));
  link_back(ctx, owner, &fl->head, pnode(page));
  put(KGHL_U4O, &fl->nfree, fl->nfree + 1);
  put(KGHL_U4O, &fl->nalloc, fl->nalloc - 1);
  put(KGHL_U4O, &g->freeb, g->freeb + (uint32_t)PGSZ);
  if (kghre *re = lt.re()) kgh_rec_commit(ctx, re);
  owner->opc = 0;
  stat_tell(ctx, owner, 0, 0, page + KGH_JOFF, KGH_JPAYLOAD, KGHAL_FREEABLE, name);
}

void kghfjex(kgsmp *ctx, kghre *re, kghds *heap, void **rtn, uint32_t flags, void *extent) {
  kghext **link = &heap->ext;
  kghCycle cyc;
  while (*link && *link != extent) {
    // A list that loops ends the search, and the check below then reports the extent as not found.
    if (cyc.step(*link)) break;
    link = &(*link)->next;
  }
  if (*link != extent) nfail(ctx, heap, "KGHFJEX1", extent);
  kghext *x = static_cast<kghext *>(extent);
  // The oldest extent has no next one. It is the ordinary extent that kghgjex makes sure of before
  // the first page, so it is refused.
  if (!x->next) nfail(ctx, heap, "KGHFJEX2", extent);
  heap->opc = 14;
  if (re) {
    re->opt = (flags >> 16) & 0xff;
    re->rtn = rtn;
  }
  // The page is put in nex before it leaves the list, so it can be reached at every point.
  // Rounding down turns the extent header's address into the page's.
  put(KGHL_OFF, &heap->nex, reinterpret_cast<void *>(up(x) & ~(PGSZ - 1)));
  put(KGHL_HDO, link, x->next);
  kghds *saved = nullptr;
  if (re) {
    if (kghpgp(ctx)->hla == 255) fail(ctx, heap, 17121, heap);
    saved = re->nested;
    re->nested = heap;
  }
  heap->opc = 15;
  kghfree_java_page(ctx, re, heap, top_of(heap), 0, heap->name);
  if (re) {
    if (re->nested != heap) fail(ctx, heap, 17131, heap);
    re->nested = saved;
  }
  heap->opc = 0;
}

void kgh_free_java_extents(kgsmp *ctx, kghds *heap) {
  uint8_t opc = heap->opc;
  kghext **link = &heap->ext;
  while (kghext *x = *link) {
    // The chunk header lies directly behind the extent header. Ordinary extents and the oldest one
    // are passed over.
    kghword h = *reinterpret_cast<kghword *>(x + 1);
    if (!x->next || !(h & KGH_JAVA)) {
      link = &x->next;
      continue;
    }
    heap->opc = 11;
    *link = x->next;
    // After the removal link already leads to the next extent, so it is not moved on.
    heap->nex = reinterpret_cast<void *>(up(x) & ~(PGSZ - 1));
    heap->xsz = PGSZ;
    stat_tell(ctx, heap, 1, 0, heap->nex, PGSZ, KGHAL_FREEABLE, heap->name);
    kghfree_java_page(ctx, nullptr, heap, top_of(heap), 0, heap->name);
  }
  heap->opc = opc;
}

// ---------------------------------------------------------------------------
// Scans.

int kghjchpeek(kgsmp *, void *page, kghds **heap, const char **kind, char *comment, uint32_t *type, size_t *size) {
  char *p = static_cast<char *>(page);
  kghfrb *c = reinterpret_cast<kghfrb *>(p + KGH_JCHK);
  const kghword h = c->hdr;
  // Java chunks on this host are freeable only (kghaddjch refuses other
  // classes), so a page without a valid freeable java header holds none.
  if (!cvalid(h) || ccls(h) != KGH_CLS_FREEABLE || (h & (KGH_JAVA | KGH_LAST)) != (KGH_JAVA | KGH_LAST)) return 0;
  const char *t = kghprcom(c->cmt, 15);
  size_t k = 0;
  // Unprintable characters become dots, so the text can be shown as it is; the 15 characters and
  // the closing zero fill the caller's 16 bytes.
  for (; k < 15 && t[k]; ++k) comment[k] = (t[k] >= 0x20 && t[k] < 0x7f) ? t[k] : '.';
  comment[k] = 0;
  *kind = "normal";
  *type = 0;
  *size = csz(h);
  *heap = reinterpret_cast<kghext *>(p + KGH_JEXT)->heap;
  return 1;
}

void kghjscn(kgsmp *ctx, kghds *heap, kghscncb_t cb, void *arg) {
  // A process that holds no latch gets no scan at all.
  if (!heap->ext || kghpgp(ctx)->hla == 255) return;
  for (kghext *x = heap->ext; x; x = x->next) {
    kghnwex *g = reinterpret_cast<kghnwex *>(x);
    // Ordinary granules of the heap have no page map, so they are skipped before the map is read.
    if (static_cast<kghfrb *>(static_cast<void *>(cover(g)))->cmt != kgh_java_granule_comment) continue;
    kghjmap *m = jmap(g);
    uint32_t n = npages(ctx, g);
    for (uint32_t i = 0; i < n; ++i) {
      char *p = page_at(g, i);
      if (kgh_javamap_is_map_page(ctx, m, p) || peek_state(m, i) != 3 || !allocated(p)) continue;
      kghds *owner = nullptr;
      const char *kind = nullptr;
      char buf[16];
      uint32_t type = 0;
      size_t sz = 0;
      if (!kghjchpeek(ctx, p, &owner, &kind, buf, &type, &sz)) continue;
      cb(ctx, heap, arg, p + KGH_JCHK, sz, kind, buf, type, owner);
    }
  }
}

// ---------------------------------------------------------------------------
// Java variants of the granule operations.

int kghcheck_java_extent_free(kgsmp *ctx, kghds *heap, void *granule) {
  kghnwex *g = static_cast<kghnwex *>(granule);
  if (g->self != g) nfail(ctx, heap, "kghchk_javexfr1", g);
  // A return of 0 has changed nothing. After a return of 1 every free page is off the list, so
  // none can be handed out.
  if (!kgh_java_extent_freeable(ctx, heap, g)) return 0;
  kghjmap *m = jmap(g);
  kghjfl *fl = free_list(kgh_pool_root(heap), heap->spn ? heap->spn : 1);
  uint32_t n = npages(ctx, g);
  for (uint32_t i = 0; i < n; ++i) {
    char *p = page_at(g, i);
    if (kgh_javamap_is_map_page(ctx, m, p) || pnode(p)->fwd == pnode(p)) continue;
    unlink(ctx, heap, pnode(p));
    put(KGHL_U4O, &fl->nfree, fl->nfree - 1);
    // Each page is committed separately; pages already off the list are skipped above, so a
    // repeated call goes on where an earlier one stopped.
    if (kghrlog_) commit(ctx, kghrlog_, heap);
  }
  return 1;
}

// The answer is 1 when the granule is blocked, the reverse of kghcheck_java_extent_free. It takes
// nothing off the list.
int kghquiesceable_java_extent_chkpin(kgsmp *ctx, kghds *heap, void *granule) {
  kghnwex *g = static_cast<kghnwex *>(granule);
  if (g->self != g) nfail(ctx, heap, "kghqu_javckpin1", g);
  // Pages hold freeable java chunks only: any page in use blocks.
  return !kgh_java_extent_freeable(ctx, heap, g);
}

int kghquiesce_java_extent(kgsmp *ctx, kghds *heap, void *granule) {
  kghnwex *g = static_cast<kghnwex *>(granule);
  if (g->self != g) nfail(ctx, heap, "kghquiese_java1", g);
  kghlog(KGHL_U4O, reinterpret_cast<uint32_t *>(&g->spn));
  // The value moves to sdur, from where kghunquiesce_java_extent puts it back. A second call finds
  // adur 0 and keeps the saved value.
  if (g->adur) g->sdur = g->adur;
  g->adur = 0;
  kghjmap *m = jmap(g);
  kghjfl *fl = free_list(kgh_pool_root(heap), heap->spn ? heap->spn : 1);
  uint32_t n = npages(ctx, g), used = 0;
  for (uint32_t i = 0; i < n; ++i) {
    char *p = page_at(g, i);
    if (kgh_javamap_is_map_page(ctx, m, p)) continue;
    if (peek_state(m, i) != 3) {
      // Pages not wholly owned count as used, so 0 means that the whole granule is free.
      ++used;
      continue;
    }
    if (allocated(p)) {
      kghword h = reinterpret_cast<kghchk *>(p + KGH_JCHK)->hdr;
      if (!cvalid(h)) fail(ctx, heap, 17114, p + KGH_JCHK);
      ++used;
      continue;
    }
    if (pnode(p)->fwd != pnode(p)) {
      heap->opc = 4;
      // The page leaves the list but keeps state 3, and freeb is not changed, so the granule can
      // be returned to use later.
      unlink(ctx, heap, pnode(p));
      put(KGHL_U4O, &fl->nfree, fl->nfree - 1);
      if (kghrlog_) commit(ctx, kghrlog_, heap);
    }
  }
  return (int)used;
}

void kghunquiesce_java_extent(kgsmp *ctx, kghds *heap, void *granule) {
  kghnwex *g = static_cast<kghnwex *>(granule);
  kghjmap *m = jmap(g);
  if (!m->ready) kgeasnmierr(ctx, ctx->kgefac_, "kghunquiesce_java_extent: not full map alloc", 0);
  kghlog(KGHL_U4O, reinterpret_cast<uint32_t *>(&g->spn));
  // A granule that was not quiesced keeps its adur.
  if (!g->adur) g->adur = g->sdur;
  g->sdur = 0;
  kghjfl *fl = free_list(kgh_pool_root(heap), heap->spn ? heap->spn : 1);
  uint32_t n = npages(ctx, g);
  for (uint32_t i = 0; i < n; ++i) {
    char *p = page_at(g, i);
    if (kgh_javamap_is_map_page(ctx, m, p) || peek_state(m, i) != 3 || allocated(p)) continue;
    // Pages still on the list are left alone; linking one twice would break the list and the
    // count.
    if (pnode(p)->fwd != pnode(p)) continue;
    link_back(ctx, heap, &fl->head, pnode(p));
    put(KGHL_U4O, &fl->nfree, fl->nfree + 1);
    if (kghrlog_) commit(ctx, kghrlog_, heap);
  }
}

int kgh_java_next_free(kgsmp *ctx, kghds *heap, void *granule, size_t unit, uintptr_t *outa, size_t *outn) {
  kghnwex *g = static_cast<kghnwex *>(granule);
  kghjmap *m = jmap(g);
  kghjfl *fl = free_list(kgh_pool_root(heap), heap->spn ? heap->spn : 1);
  // Units up to one page ask for no alignment, so u is 0 and a whole run is given.
  uint32_t u = unit > PGSZ ? (uint32_t)(unit / PGSZ) : 0;
  uint32_t idx = 0, first, count;
  for (;;) {
    kgh_find_free_javapages(ctx, heap, m, g, &idx, &first, &count);
    if (!count) return 0;
    uint32_t a = first, take = count;
    if (u) {
      uintptr_t pa = up(page_at(g, first));
      // Pages to skip up to a unit boundary. With units of 4 pages and a run of 10 at 0x405000,
      // the boundary is 0x408000: 3 pages are skipped and (10 - 3) / 4 * 4 = 4 are taken.
      uint32_t skip = (uint32_t)(((pa + (uintptr_t)u * PGSZ - 1) / ((uintptr_t)u * PGSZ) * ((uintptr_t)u * PGSZ) - pa) / PGSZ);
      // The index already lies behind this run, so the next search moves on.
      if (skip >= count) continue;
      a = first + skip;
      take = (count - skip) / u * u;
      if (!take) continue;
    }
    for (uint32_t i = a; i < a + take; ++i) {
      char *p = page_at(g, i);
      heap->opc = 4;
      // After kghquiesce_java_extent the free pages are off the list already, and their count must
      // not fall twice.
      if (pnode(p)->fwd != pnode(p)) {
        unlink(ctx, heap, pnode(p));
        put(KGHL_U4O, &fl->nfree, fl->nfree - 1);
      }
      put(KGHL_U4O, &g->freeb, g->freeb - (uint32_t)PGSZ);
      // State 0 hands the page to the other pool, so later searches of the granule pass over it.
      set_state(ctx, m, i, 0);
      if (kghrlog_) commit(ctx, kghrlog_, heap);
    }
    stat_tell(ctx, heap, 0, 1, page_at(g, a), (size_t)take * PGSZ, KGH_NOACC_STAT, kgh_noaccess_comment);
    *outa = up(page_at(g, a));
    *outn = (size_t)take * PGSZ;
    return 1;
  }
}

int kgh_java_top_next_free(kgsmp *ctx, kghds *heap, void *granule, size_t, uintptr_t *outa, size_t *outn) {
  kghnwex *g = static_cast<kghnwex *>(granule);
  kghjmap *m = jmap(g);
  uint32_t n = npages(ctx, g);
  for (uint32_t i = 0; i < n; ++i) {
    char *p = page_at(g, i);
    // Pages the pool still holds but nobody uses go with the granule.
    if (kgh_javamap_is_map_page(ctx, m, p)) continue;
    // This pass comes before any change, so a page in use makes the call return 0 with the list
    // untouched. Pages not wholly owned do not block.
    if (peek_state(m, i) == 3 && allocated(p)) return 0;
  }
  kghjfl *fl = free_list(kgh_pool_root(heap), heap->spn ? heap->spn : 1);
  for (uint32_t i = 0; i < n; ++i) {
    char *p = page_at(g, i);
    if (kgh_javamap_is_map_page(ctx, m, p) || pnode(p)->fwd == pnode(p) || peek_state(m, i) != 3) continue;
    // Listed pages must leave the free list before the granule goes, or the list would lead into
    // memory the pool has given up.
    unlink(ctx, heap, pnode(p));
    put(KGHL_U4O, &fl->nfree, fl->nfree - 1);
    if (kghrlog_) commit(ctx, kghrlog_, heap);
  }
  kghfree_extent(ctx, heap, kghrlog_, g, 1);
  stat_tell(ctx, heap, 1, 0, g, kghsgp(ctx)->gransz, 0, heap->name);
  *outa = up(g);
  *outn = kghsgp(ctx)->gransz;
  return 1;
}

}  // extern "C"
