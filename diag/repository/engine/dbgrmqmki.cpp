// The key-range index kept across queries. A lookup through a key used to
// read every key page of the chain and decode every range entry on it; the
// entries change only when a writer stores a key page, so each process
// keeps them decoded, per relation file and key, and checks them against
// the relation's change stamp (the header page's "write_tim") once per
// query; a query that builds an index may take the stamp its open read,
// which is as good: an older stamp only has the index rejected sooner.
// Writers raise that stamp after their key pages are on disk and
// before their change becomes visible (a commit raises it before its
// images go), so no reader, in any process, uses an index older than the
// last committed change. The relation's last data page (the root map's
// "ldb"), which every key scan visits, moves only with such a stamp raise
// too: the index keeps it, and a lookup reads no map page.
#include "diag/repository/engine/dbgrmqmki.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <strings.h>

#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmbl.h"
#include "diag/repository/engine/dbgrmf.h"
#include "diag/repository/engine/dbgrmfl.h"
#include "diag/repository/engine/dbgrmj.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "diag/repository/engine/dbgrmpg.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmqmss.h"
#include "diag/repository/engine/dbgrmsm.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "kernel/kgapi.h"
#include "platform/kdb/kdb.h"

namespace {

constexpr uint32_t kImg = DBGRM_KEY_IMAGE_MAX;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint64_t kStampMask = (uint64_t(1) << 48) - 1;
constexpr const char *kIndexMem = "key-range index";
// Pages 0..5 are the metadata and the root map, 6..10 the root key pages:
// a relation whose high-water mark stands at the next one never had a
// data page.
constexpr uint32_t kFirstData = uint32_t(DBGRM_FIRST_KEY_PAGE) + DBGRM_MAX_KEYS;

// One range entry: images in the index's pool (each ends with a 0xFE).
struct Ent {
  uint32_t lo, hi;
  uint16_t lolen, hilen;
  uint32_t dp;
  int16_t slot;
};
// A key page of the chain that holds entries, with their aggregate range.
struct Pg {
  uint32_t page;
  uint32_t nrow;              // slots of the page's entry table
  uint32_t first, count;
  uint32_t lo, hi;
  uint16_t lolen, hilen;
};

struct Index {
  Index *next;
  uint32_t refs;
  bool kept;                  // in the table (else freed by its last scan)
  kghds *heap;
  char path[DBGRF_PFNAME_LEN + 1];
  char name[32];
  int16_t key_slot, key_obj;
  uint32_t root;
  uint64_t stamp;
  uint64_t used;              // last use, for eviction
  bool ordered;               // aggregates rise along the chain
  bool ents_ordered;          // so do the entries, page after page
  uint32_t ldb;               // the root map's last data page; 0 unknown
  bool ldb_named;             // a range entry names it
  uint32_t npages, nents;
  size_t bytes;
  Pg *pages;
  Ent *ents;
  uint8_t *pool;
};

// A transaction's relation whose key pages changed: raised at its commit.
struct Pending {
  dbgrmxcxh *xh;
  uint64_t seq;
  fileloc loc;
  char path[DBGRF_PFNAME_LEN + 1];
};
constexpr uint32_t kPending = 32;

struct Table {
  Index *head;
  uint32_t count;
  size_t bytes;
  uint64_t tick;
  dbgrmqmkis st;
  uint32_t npending;
  Pending pending[kPending];
  void *lock_pages;           // the relation file layer's (dbgrmfl_lock_taken)
};

// Handles of one process may run on several threads.
std::mutex g_mu;
std::atomic<bool> g_enabled{true};

Table *table_of(kgsmp *gp, bool make) {
  if (!gp->dbgrmkit_ && make) {
    if (!gp->dbgrmkih_) {
      auto *h = static_cast<kghds *>(kghalf(gp, gp->kgsmpg_, KGH_DS_SIZE(1), 1, 0, "key-range index heap"));
      kghini(gp, h, 4096, gp->kgsmpg_, KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 1, nullptr, nullptr, 0,
             "key-range index heap");
      gp->dbgrmkih_ = h;
    }
    // The pending entries (most of the table) are read only below
    // npending, each written when it is taken: the rest starts zeroed.
    auto *t = static_cast<Table *>(kghalf(gp, gp->dbgrmkih_, sizeof(Table), 0, 0, "key-range index table"));
    memset(t, 0, offsetof(Table, pending));
    t->lock_pages = nullptr;
    gp->dbgrmkit_ = t;
  }
  return static_cast<Table *>(gp->dbgrmkit_);
}

}  // namespace

void **dbgrmqmki_process_slot(kgsmp *gp, kghds **heap) {
  Table *t = table_of(gp, true);
  *heap = gp->dbgrmkih_;
  return &t->lock_pages;
}

namespace {

void free_index(kgsmp *gp, Index *ix) { kghfrf(gp, ix->heap, ix, kIndexMem); }

// Takes an index out of the table; a scan still walking it frees it last.
void unlink(kgsmp *gp, Table *t, Index *ix) {
  for (Index **pp = &t->head; *pp; pp = &(*pp)->next)
    if (*pp == ix) {
      *pp = ix->next;
      break;
    }
  ix->next = nullptr;
  ix->kept = false;
  --t->count;
  t->bytes -= ix->bytes;
  if (!ix->refs) free_index(gp, ix);
}

uint64_t rd_stamp(const uint8_t *hdr) {
  dbgrmfh h;
  memcpy(&h, hdr, sizeof h);
  return (uint64_t(h.stamp_wrap) << 32) | h.stamp;
}

int32_t cmpi(const uint8_t *a, uint32_t la, const uint8_t *b, uint32_t lb) { return kdk4cml(a, b, la > lb ? la : lb); }

struct Img {
  const uint8_t *p;
  uint32_t len;
};

// The query's ranges: the IN-list pairs, or the start and stop images.
struct Ranges {
  uint16_t n;
  bool inverted;
  Img st[1], sp[1];
  const dbgrmqmss *ss;
  Img start(uint16_t r) const {
    if (!ss->inlist_cnt) return st[0];
    return Img{ss->inlist_start[r], dbgrmf_key_image_len(ss->inlist_start[r], kImg)};
  }
  Img stop(uint16_t r) const {
    if (!ss->inlist_cnt) return sp[0];
    return Img{ss->inlist_stop[r], dbgrmf_key_image_len(ss->inlist_stop[r], kImg)};
  }
};

Ranges ranges_of(const dbgrmqmss *ss) {
  Ranges r{};
  r.ss = ss;
  r.n = ss->inlist_cnt ? ss->inlist_cnt : 1;
  r.inverted = (ss->flags_kp & DBGRMQM_KF_INVERTED) != 0;
  r.st[0] = Img{ss->start_key, dbgrmf_key_image_len(ss->start_key, kImg)};
  r.sp[0] = Img{ss->stop_key, dbgrmf_key_image_len(ss->stop_key, kImg)};
  return r;
}

// The page walk's test of one range against a lowest and highest image.
bool meets(const Img &st, const Img &sp, const Img &lo, const Img &hi, bool inverted) {
  if (inverted) return cmpi(lo.p, lo.len, sp.p, sp.len) <= 0 || cmpi(hi.p, hi.len, st.p, st.len) >= 0;
  return cmpi(st.p, st.len, hi.p, hi.len) <= 0 && cmpi(sp.p, sp.len, lo.p, lo.len) >= 0;
}

// Building: entries and pages gathered in the context's heap first.
struct Builder {
  dbgc *ctx;
  Ent *ents = nullptr;
  uint32_t nents = 0, capents = 0;
  Pg *pages = nullptr;
  uint32_t npages = 0, cappages = 0;
  uint8_t *pool = nullptr;
  uint32_t used = 0, cap = 0;
  template <class T>
  void grow(T *&arr, uint32_t &capn, uint32_t need) {
    if (need <= capn) return;
    uint32_t nc = capn ? capn * 2 : 64;
    while (nc < need) nc *= 2;
    auto *na = static_cast<T *>(kghalf(ctx->gp, ctx->heap, sizeof(T) * nc, 0, 0, "key-range index build"));
    if (arr) {
      memcpy(na, arr, sizeof(T) * capn);
      kghfrf(ctx->gp, ctx->heap, arr, "key-range index build");
    }
    arr = na;
    capn = nc;
  }
  uint32_t image(const uint8_t *p, uint32_t len) {
    grow(pool, cap, used + len + 1);
    uint32_t at = used;
    memcpy(pool + at, p, len);
    pool[at + len] = DBGRM_KI_END;
    used += len + 1;
    return at;
  }
  ~Builder() {
    for (void *p : {static_cast<void *>(ents), static_cast<void *>(pages), static_cast<void *>(pool)})
      if (p) kghfrf(ctx->gp, ctx->heap, p, "key-range index build");
  }
};

// The length of an image that lies at p inside a page buffer ending at end.
uint32_t image_len(const uint8_t *p, const uint8_t *end) {
  uint32_t room = end > p ? uint32_t(end - p) : 0;
  return dbgrmf_key_image_len(p, room < kImg ? room : kImg);
}

// Reads the chain of key k into b: false when the walk meets something the
// page walk would raise or pass over in its own time (the scan then walks
// the pages itself). *clean stays true while every page read came as it is
// on disk from no transaction that may still be undone.
bool walk_chain(dbgc *ctx, dbgrmmdrh *rh, int k, Builder &b, bool *clean) {
  auto *ss = static_cast<dbgrmqmss *>(rh->scan);
  const dbgrmmdrs *rs = rh->shared;
  dbgrmblpd *pd = &ss->kp_desc;
  uint32_t kp = rs->root_dba[k];
  for (uint32_t steps = 0; kp; ++steps) {
    if (steps > 1000000) return false;
    *pd = dbgrmblpd{pd->buf, kp, DBGRM_KIND_KEY, 0};
    uint32_t checks = rh->stats.xact_checks;
    int32_t before = kgetop(ctx->gp);
    if (dbgc_protect(ctx, [&] { dbgrmqm_key_page(ctx, rh, pd, &dbgrmblrp_read_page); })) {
      kge::drop_to(ctx->gp, before);
      return false;
    }
    if ((pd->flags & DBGRMBL_UNUSABLE) || pd->kind != DBGRM_KIND_KEY) return false;
    uint64_t x = dbgrmxc_stamp_of(pd->buf);
    if (x || rh->stats.xact_checks != checks) {
      // A stamped page is clean only when its transaction was found
      // finished (the check clears the stamp in the buffer): the page is
      // then as that transaction left it, not an image put back.
      const dbgrmxcxh *xh = rh->xaction;
      bool over = xh && (xh->flags & DBGRMXC_CACHED) && xh->cached == DBGRMXC_FINISHED && (!x || xh->xseq == x);
      if (!over) *clean = false;
    }
    dbgrmblkpl meta;
    dbgrmblkprmd_kp_rmd(pd->buf, &meta);
    if (meta.key_obj == -1) break;
    if (meta.key_obj != rs->key_obj[k]) return false;
    uint32_t n = dbgrmqm_key_entries(pd->buf);
    const uint8_t *end = pd->buf + DBGRM_PAGE_SIZE;
    uint32_t first = b.nents;
    uint32_t alo = kNone, ahi = kNone;
    uint16_t alol = 0, ahil = 0;
    dbgrmqm_key_each(pd->buf, 1, n, [&](uint32_t s, const uint8_t *lo, uint16_t, const uint8_t *hi, uint16_t,
                                        uint32_t dp) {
      uint32_t ll = image_len(lo, end), hl = image_len(hi, end);
      b.grow(b.ents, b.capents, b.nents + 1);
      Ent &e = b.ents[b.nents++];
      e.lo = b.image(lo, ll);
      e.hi = b.image(hi, hl);
      e.lolen = uint16_t(ll + 1);
      e.hilen = uint16_t(hl + 1);
      e.dp = dp;
      e.slot = int16_t(s);
      if (alo == kNone || cmpi(b.pool + e.lo, e.lolen, b.pool + alo, alol) < 0) alo = e.lo, alol = e.lolen;
      if (ahi == kNone || cmpi(b.pool + e.hi, e.hilen, b.pool + ahi, ahil) > 0) ahi = e.hi, ahil = e.hilen;
    });
    if (b.nents > first) {
      b.grow(b.pages, b.cappages, b.npages + 1);
      b.pages[b.npages++] = Pg{kp, n, first, b.nents - first, alo, ahi, alol, ahil};
    }
    kp = meta.next;
  }
  return true;
}

// The built index in one chunk of the process's index heap.
Index *make_index(kgsmp *gp, Table *t, const Builder &b, dbgrmmdrh *rh, int k, uint64_t stamp) {
  size_t bytes = sizeof(Index) + sizeof(Pg) * b.npages + sizeof(Ent) * b.nents + b.used + kImg;
  auto *mem = static_cast<uint8_t *>(kghalf(gp, gp->dbgrmkih_, bytes, 0, 0, kIndexMem));
  auto *ix = reinterpret_cast<Index *>(mem);
  memset(ix, 0, sizeof *ix);
  ix->heap = gp->dbgrmkih_;
  snprintf(ix->path, sizeof ix->path, "%s", rh->fref.fd.path);
  snprintf(ix->name, sizeof ix->name, "%s", rh->shared->name);
  ix->key_slot = int16_t(k);
  ix->key_obj = rh->shared->key_obj[k];
  ix->root = rh->shared->root_dba[k];
  ix->stamp = stamp;
  ix->bytes = bytes;
  ix->npages = b.npages;
  ix->nents = b.nents;
  ix->pages = reinterpret_cast<Pg *>(mem + sizeof(Index));
  ix->ents = reinterpret_cast<Ent *>(mem + sizeof(Index) + sizeof(Pg) * b.npages);
  ix->pool = mem + sizeof(Index) + sizeof(Pg) * b.npages + sizeof(Ent) * b.nents;
  if (b.npages) memcpy(ix->pages, b.pages, sizeof(Pg) * b.npages);
  if (b.nents) memcpy(ix->ents, b.ents, sizeof(Ent) * b.nents);
  if (b.used) memcpy(ix->pool, b.pool, b.used);
  // Comparisons never read past an image's end mark; the padding only
  // keeps a damaged image's walk inside the chunk.
  memset(ix->pool + b.used, DBGRM_KI_END, kImg);
  ix->ordered = true;
  for (uint32_t i = 1; i < ix->npages && ix->ordered; ++i) {
    const Pg &a = ix->pages[i - 1], &c = ix->pages[i];
    ix->ordered = cmpi(ix->pool + a.lo, a.lolen, ix->pool + c.lo, c.lolen) <= 0 &&
                  cmpi(ix->pool + a.hi, a.hilen, ix->pool + c.hi, c.hilen) <= 0;
  }
  ix->ents_ordered = true;
  for (uint32_t i = 1; i < ix->nents && ix->ents_ordered; ++i) {
    const Ent &a = ix->ents[i - 1], &c = ix->ents[i];
    ix->ents_ordered = cmpi(ix->pool + a.lo, a.lolen, ix->pool + c.lo, c.lolen) <= 0 &&
                       cmpi(ix->pool + a.hi, a.hilen, ix->pool + c.hi, c.hilen) <= 0;
  }
  (void)t;
  return ix;
}

// Makes room for bytes more within the table's bounds; false when the
// index cannot be kept.
bool make_room(kgsmp *gp, Table *t, size_t bytes) {
  if (bytes > DBGRMQMKI_MAX_BYTES) return false;
  while (t->count >= DBGRMQMKI_MAX_INDEXES || t->bytes + bytes > DBGRMQMKI_MAX_BYTES) {
    Index *old = nullptr;
    for (Index *ix = t->head; ix; ix = ix->next)
      if (!old || ix->used < old->used) old = ix;
    if (!old) return false;
    unlink(gp, t, old);
  }
  return true;
}

bool same_key(const Index *ix, const dbgrmmdrh *rh, int k) {
  return ix->key_slot == k && ix->key_obj == rh->shared->key_obj[k] && ix->root == rh->shared->root_dba[k] &&
         strcmp(ix->path, rh->fref.fd.path) == 0;
}

// The index pages the walk of the scan's ranges visits: all of them, or
// where the aggregates rise along the chain, those between the first whose
// highest is not below the start and the first whose lowest is above the
// stop.
void position(const Index *ix, dbgrmqmss *ss) {
  ss->ki_pg = 0;
  ss->ki_end = ix->npages;
  ss->ki_ent = kNone;
  ss->ki_ent_lo = 0;
  ss->ki_ent_end = ix->nents;
  Ranges r = ranges_of(ss);
  if (r.inverted || ss->inlist_cnt) return;
  const Img st = r.st[0], sp = r.sp[0];
  // The first of a rising sequence whose highest is not below the start,
  // and the first after it whose lowest is above the stop.
  auto bounds = [&](const auto &at, uint32_t from, uint32_t n, uint32_t *first, uint32_t *end) {
    uint32_t lo = from, hi = n;
    while (lo < hi) {
      uint32_t mid = (lo + hi) / 2;
      Img h = at(mid, false);
      if (cmpi(st.p, st.len, h.p, h.len) <= 0) hi = mid;
      else lo = mid + 1;
    }
    *first = lo;
    hi = n;
    while (lo < hi) {
      uint32_t mid = (lo + hi) / 2;
      Img l = at(mid, true);
      if (cmpi(sp.p, sp.len, l.p, l.len) < 0) hi = mid;
      else lo = mid + 1;
    }
    *end = lo;
  };
  if (ix->ordered && ix->npages)
    bounds([&](uint32_t i, bool low) {
      const Pg &p = ix->pages[i];
      return low ? Img{ix->pool + p.lo, p.lolen} : Img{ix->pool + p.hi, p.hilen};
    }, 0, ix->npages, &ss->ki_pg, &ss->ki_end);
  // Entries outside these meet no range: a lookup examines only the few
  // that can, not every entry of its key page. The walk visits only the
  // entries of the pages found above, so only those are searched.
  uint32_t from = 0, to = ix->nents;
  if (ss->ki_pg < ss->ki_end) {
    const Pg &last = ix->pages[ss->ki_end - 1];
    from = ix->pages[ss->ki_pg].first;
    to = last.first + last.count;
  }
  if (ix->ents_ordered && from < to)
    bounds([&](uint32_t i, bool low) {
      const Ent &e = ix->ents[i];
      return low ? Img{ix->pool + e.lo, e.lolen} : Img{ix->pool + e.hi, e.hilen};
    }, from, to, &ss->ki_ent_lo, &ss->ki_ent_end);
}

// From index page *pg and entry *ent (kNone: the page's first) to the next
// entry that meets a range, or null past end. on_page(page, entered) runs
// at each index page the walk stands on, on_entry(entry, match) for each
// entry it examines.
template <class OnPage, class OnEntry>
const Ent *walk(const Index *ix, const Ranges &r, uint32_t *pg, uint32_t end, uint32_t *ent, uint32_t ent_lo,
                uint32_t ent_end, bool *whole, OnPage on_page, OnEntry on_entry) {
  const uint8_t *pool = ix->pool;
  while (*pg < end) {
    const Pg &p = ix->pages[*pg];
    bool entered = *ent == kNone;
    uint32_t stop = p.first + p.count < ent_end ? p.first + p.count : ent_end;
    if (entered) {
      // A page whose aggregate meets no range holds no matching entry, nor
      // does one whose entries all lie outside the bounds.
      uint32_t from = p.first > ent_lo ? p.first : ent_lo;
      bool any = false;
      Img alo{pool + p.lo, p.lolen}, ahi{pool + p.hi, p.hilen};
      for (uint16_t q = 0; from < stop && q < r.n && !any; ++q) any = meets(r.start(q), r.stop(q), alo, ahi, r.inverted);
      if (!any) {
        // Past the last entry that can match: nothing further can.
        if (p.first >= ent_end) *pg = end;
        else ++*pg;
        continue;
      }
      *ent = from;
    }
    on_page(p, entered);
    for (; *ent < stop; ++*ent) {
      const Ent &e = ix->ents[*ent];
      Img lo{pool + e.lo, e.lolen}, hi{pool + e.hi, e.hilen};
      bool match = false;
      for (uint16_t q = 0; q < r.n && !match; ++q) {
        Img st = r.start(q), sp = r.stop(q);
        match = meets(st, sp, lo, hi, r.inverted);
        if (match) *whole = cmpi(st.p, st.len, lo.p, lo.len) <= 0 && cmpi(sp.p, sp.len, hi.p, hi.len) >= 0;
      }
      on_entry(e, match);
      if (match) return &e;
    }
    ++*pg;
    *ent = kNone;
  }
  return nullptr;
}

// The first data page the walk of ix will give the scan, 0 none.
uint32_t first_page(const Index *ix, dbgrmqmss *ss) {
  position(ix, ss);
  uint32_t pg = ss->ki_pg, ent = kNone;
  bool whole = false;
  const Ent *e = walk(ix, ranges_of(ss), &pg, ss->ki_end, &ent, ss->ki_ent_lo, ss->ki_ent_end, &whole,
                      [](const Pg &, bool) {}, [](const Ent &, bool) {});
  return e ? e->dp : 0;
}

// The scan's buffer of lookup pages, made at its first use.
uint8_t *lookup_pages(dbgc *ctx, dbgrmqmss *ss) {
  if (!ss->ki_mem) {
    ss->ki_mem = kghalf(ctx->gp, ctx->heap, size_t(DBGRMQM_KI_PAGES) * DBGRM_PAGE_SIZE + DBGRM_PAGE_ALIGN, 0, 0,
                        "lookup pages");
    ss->ki_buf = dbgrm_page_align(ss->ki_mem);
  }
  return ss->ki_buf;
}

// The page the walk visits at its end (the relation's last data page),
// 0 when none: a range entry names it, or there is no data page.
uint32_t end_page(const Index *ix, const dbgrmqmss *ss) {
  if (ss->ki_none) return 0;
  if (ix->ldb && ix->ldb == ss->hwm_dba) return ix->ldb_named ? 0 : ix->ldb;
  for (uint32_t i = 0; i < ix->nents; ++i)
    if (ix->ents[i].dp == ss->hwm_dba) return 0;
  return ss->hwm_dba;
}

// The data pages the walk gives first, when they follow one another in the
// file (rows added in key order fill pages so), read as one run right
// after the key pages, as the walk reads each of them after those; each
// is given once, through dbgrmqmki_take_page. Nothing is read for one
// page, or when the read fails (the walk then reads its pages itself).
// A nested loop's lookup that keeps its pages reads the data pages its
// walk gives and those between them as one read when they lie close (their
// span fits the lookup pages) and takes them all at once, each as a read
// of it alone would give it, into the pages kept: the next lookups of the
// execution often want the pages between. false when they do not lie so
// (nothing was read).
bool read_span_kept(dbgc *ctx, dbgrmmdrh *rh, dbgrmqmss *ss, const Index *ix) {
  uint32_t lo = kNone, hi = 0, pg = ss->ki_pg, ent = kNone;
  bool whole = false;
  const Ranges r = ranges_of(ss);
  auto add = [&](uint32_t p) {
    if (p < lo) lo = p;
    if (p > hi) hi = p;
    return hi - lo < DBGRMQM_KI_PAGES;
  };
  for (uint32_t steps = 0;; ++steps) {
    const Ent *e = walk(ix, r, &pg, ss->ki_end, &ent, ss->ki_ent_lo, ss->ki_ent_end, &whole,
                        [](const Pg &, bool) {}, [](const Ent &, bool) {});
    if (!e) break;
    ++ent;
    if (!add(e->dp) || steps > DBGRMQM_KI_PAGES * 4) return false;
  }
  if (uint32_t last = end_page(ix, ss); last && !add(last)) return false;
  if (lo == kNone || hi == lo) return false;
  uint32_t n = hi - lo + 1;
  if (dbgrmfl_run_span(&rh->fref, lo, n) != n) return false;
  uint8_t *buf = lookup_pages(ctx, ss);
  int32_t before = kgetop(ctx->gp);
  auto read = [&] {
    return dbgc_protect(ctx, [&] { dbgrmflrp_read_page(ctx, &rh->fref, lo, n, buf, n * DBGRM_PAGE_SIZE); });
  };
  if (read() || (dbgrmbl_probe_stamps(ctx, rh, buf, lo, n) && read())) {
    kge::drop_to(ctx->gp, before);
    return false;
  }
  ss->ki_npre = 0;
  for (uint32_t i = 0; i < n; ++i) {
    dbgrmblpd pd{buf + size_t(i) * DBGRM_PAGE_SIZE, lo + i, DBGRM_KIND_DATA, 0};
    if (dbgc_protect(ctx, [&] { dbgrmblrp_read_page_in(ctx, rh, &pd, 0); })) {
      // Left to the walk's own read, which raises or passes over it.
      kge::drop_to(ctx->gp, before);
      continue;
    }
    dbgrmqmki_keep_page(ss, &pd);
  }
  return true;
}

void read_run(dbgc *ctx, dbgrmmdrh *rh, dbgrmqmss *ss, const Index *ix) {
  if (ss->lc_fill && read_span_kept(ctx, rh, ss, ix)) return;
  uint32_t pages[DBGRMQM_KI_PAGES];
  uint32_t n = 0, pg = ss->ki_pg, ent = kNone;
  bool whole = false, ended = false;
  const Ranges r = ranges_of(ss);
  while (n < DBGRMQM_KI_PAGES) {
    const Ent *e = walk(ix, r, &pg, ss->ki_end, &ent, ss->ki_ent_lo, ss->ki_ent_end, &whole,
                        [](const Pg &, bool) {}, [](const Ent &, bool) {});
    if (!e) {
      ended = true;
      break;
    }
    ++ent;
    if (n && e->dp == pages[n - 1]) continue;
    if (n && e->dp != pages[n - 1] + 1) break;
    pages[n++] = e->dp;
  }
  if (ended && n < DBGRMQM_KI_PAGES)
    if (uint32_t last = end_page(ix, ss); last && (!n || last == pages[n - 1] + 1)) pages[n++] = last;
  if (n < 2 || (n = dbgrmfl_run_span(&rh->fref, pages[0], n)) < 2) return;
  uint8_t *buf = lookup_pages(ctx, ss);
  uint64_t gen = dbgrmfl_page_gen();
  int32_t before = kgetop(ctx->gp);
  auto read = [&] {
    return dbgc_protect(ctx, [&] { dbgrmflrp_read_page(ctx, &rh->fref, pages[0], n, buf, n * DBGRM_PAGE_SIZE); });
  };
  if (read()) {
    kge::drop_to(ctx->gp, before);
    return;
  }
  // Stamps of owners not known to be over: asked about together, and the
  // run read again after the answers (each page would be read twice else).
  if (dbgrmbl_probe_stamps(ctx, rh, buf, pages[0], n)) {
    gen = dbgrmfl_page_gen();
    if (read()) {
      kge::drop_to(ctx->gp, before);
      return;
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    ss->ki_page[i] = pages[0] + i;
    ss->ki_held[i] = 0;
  }
  ss->ki_npre = n;
  ss->ki_gen = gen;
}

// One submission for the header page (into hdr) and the lookup pages of a
// walk over ix: its first data page and the relation's last data page,
// which every walk visits at its end (once when they are one). Whatever
// their order in the kernel, this equals reading them one after another:
// a commit writes its pages before it raises the stamp and stamps only
// rise, so a header still at ix's stamp means the stamp stood there
// through every page read of the submission, each of which a reader that
// took the header just before it could have made. false when the file
// layer cannot read them at once (then nothing is read).
bool read_with_header(dbgc *ctx, dbgrmmdrh *rh, dbgrmqmss *ss, const Index *ix, uint8_t *hdr) {
  uint32_t dp = first_page(ix, ss);
  lookup_pages(ctx, ss);
  uint32_t pages[3] = {0};
  uint8_t *bufs[3] = {hdr};
  uint8_t held[3] = {};
  uint32_t n = 1;
  for (uint32_t p : {dp, ix->ldb})
    if (p && (n == 1 || pages[1] != p)) {
      pages[n] = p;
      bufs[n] = ss->ki_buf + size_t(n - 1) * DBGRM_PAGE_SIZE;
      ++n;
    }
  ss->ki_gen = dbgrmfl_page_gen();
  if (!dbgrmflrm_read_pages(ctx, &rh->fref, n, pages, bufs, held)) return false;
  // Stamps of owners not known to be over: asked about together, and the
  // pages read again after the answers (each would be read twice else).
  uint32_t learned = 0;
  for (uint32_t i = 1; i < n; ++i)
    if (!held[i]) learned += dbgrmbl_probe_stamps(ctx, rh, bufs[i], pages[i], 1);
  if (learned) {
    ss->ki_gen = dbgrmfl_page_gen();
    if (!dbgrmflrm_read_pages(ctx, &rh->fref, n, pages, bufs, held)) return false;
  }
  for (uint32_t i = 1; i < n; ++i) {
    ss->ki_page[i - 1] = pages[i];
    ss->ki_held[i - 1] = held[i];
  }
  ss->ki_npre = n - 1;
  return true;
}

// The execution of the driving query a nested loop's lookup belongs to,
// 0 when rh is no such lookup.
uint64_t driving_exec(const dbgrmmdrh *rh) {
  if (rh->join_type != DBGRMJ_JOINED || !(rh->flags & DBGRMJ_HF_NL) || !rh->join_driving) return 0;
  const auto *dss = static_cast<const dbgrmqmss *>(rh->join_driving->scan);
  return dss ? dss->exec_id : 0;
}

// Lets the kept lookup pages go, with their index.
void drop_kept(dbgc *ctx, dbgrmqmss *ss) {
  ss->lc_n = 0;
  ss->lc_serve = ss->lc_fill = 0;
  auto *ix = static_cast<Index *>(ss->lc_ix);
  if (!ix) return;
  ss->lc_ix = nullptr;
  std::lock_guard<std::mutex> g(g_mu);
  if (--ix->refs == 0 && !ix->kept) free_index(ctx->gp, ix);
}

bool kept(const dbgrmqmss *ss, uint32_t page) {
  for (uint32_t i = 0; i < ss->lc_n; ++i)
    if (ss->lc_page[i] == page) return true;
  return false;
}

// Whether every data page the walk of ss's ranges over ix visits (each
// entry that meets them, then the last data page when no entry names it)
// is among the kept pages; ss is positioned on ix, with the kept lookup's
// last data page.
bool walk_kept(const Index *ix, dbgrmqmss *ss) {
  const Ranges r = ranges_of(ss);
  uint32_t pg = ss->ki_pg, ent = kNone;
  bool whole = false;
  for (uint32_t steps = 0;; ++steps) {
    const Ent *e = walk(ix, r, &pg, ss->ki_end, &ent, ss->ki_ent_lo, ss->ki_ent_end, &whole,
                        [](const Pg &, bool) {}, [](const Ent &, bool) {});
    if (!e) break;
    ++ent;
    if (!kept(ss, e->dp) || steps > DBGRMQM_LC_PAGES * 4) return false;
  }
  uint32_t last = end_page(ix, ss);
  return !last || kept(ss, last);
}

// A lookup of the driving execution exec answered by the kept pages: the
// walk over the kept index gives only pages the lookup that kept them
// took, so this one sees the relation as that one did, with no read (no
// page, and no header page: the kept index is the one those pages were
// read under). false leaves the scan to read.
bool serve_kept(dbgc *ctx, dbgrmqmss *ss, uint64_t exec) {
  auto *ix = static_cast<Index *>(ss->lc_ix);
  if (!ix || ss->lc_exec != exec || ss->lc_gen != dbgrmfl_changes()) return false;
  uint32_t hwm = ss->hwm_dba;
  ss->hwm_dba = ss->lc_hwm;
  ss->ki_none = ss->lc_none;
  position(ix, ss);
  if (!walk_kept(ix, ss)) {
    ss->hwm_dba = hwm;
    ss->ki_none = 0;
    return false;
  }
  std::lock_guard<std::mutex> g(g_mu);
  ++ix->refs;
  ss->ki = ix;
  ss->ki_npre = 0;
  ss->lc_serve = 1;
  Table *t = table_of(ctx->gp, true);
  ix->used = ++t->tick;
  ++t->st.served;
  return true;
}

// The lookup read the file: its pages are kept in place of the last one's.
void start_keep(dbgc *ctx, dbgrmqmss *ss, uint64_t exec, uint64_t gen) {
  if (ss->lc_ix != ss->ki) {
    drop_kept(ctx, ss);
    std::lock_guard<std::mutex> g(g_mu);
    ++static_cast<Index *>(ss->ki)->refs;
    ss->lc_ix = ss->ki;
  }
  if (!ss->lc_mem) {
    ss->lc_mem = kghalf(ctx->gp, ctx->heap, size_t(DBGRMQM_LC_PAGES) * DBGRM_PAGE_SIZE + DBGRM_PAGE_ALIGN, 0, 0,
                        "lookup pages kept");
    ss->lc_buf = dbgrm_page_align(ss->lc_mem);
  }
  ss->lc_n = 0;
  ss->lc_exec = exec;
  ss->lc_gen = gen;
  ss->lc_hwm = ss->hwm_dba;
  ss->lc_none = ss->ki_none;
  ss->lc_fill = 1;
}

// Counts a scan that goes without the index: 0.
int bypass(kgsmp *gp) {
  std::lock_guard<std::mutex> g(g_mu);
  ++table_of(gp, true)->st.bypassed;
  return 0;
}

// Whether a transaction wrote the relation of the handle (one that only
// checks wrote nothing).
bool wrote(const dbgrmxcxh *xh, const dbgrmmdrh *rh) {
  return xh && !(xh->flags & DBGRMXC_CHECKONLY) && dbgrmxc_may_have_written(xh, &rh->fref);
}

// Whether the scan of key k may go through an index: a read of an open
// relation file whose key has a root. A writer, or a context whose
// transaction wrote the relation, must see its own uncommitted rows: those
// are on the pages only. A transaction that did not write it sees what
// every reader sees.
bool indexable(dbgc *ctx, const dbgrmmdrh *rh, int k) {
  const dbgrmmdrs *rs = rh->shared;
  auto *own = static_cast<dbgrmxcxh *>(ctx->rel_xaction);
  return g_enabled.load(std::memory_order_relaxed) && rs && !(rs->flags & DBGRMMD_SF_NOFILE) &&
         rh->mode == DBGRMMD_READ && !wrote(own, rh) && (rh->xaction == own || !wrote(rh->xaction, rh)) &&
         (rh->fref.flags & DBGRMFL_OPEN) && rh->fref.fd.path[0] && k >= 0 && k < int(DBGRM_MAX_KEYS) &&
         rs->keys[k] && rs->root_dba[k];
}

// A kept index of the key that names the pages of the lookup (it knows the
// last data page), held for the scan; *kept whether any index of the key
// is kept.
Index *guess_kept(kgsmp *gp, const dbgrmmdrh *rh, int k, bool *kept) {
  Index *guess = nullptr;
  std::lock_guard<std::mutex> g(g_mu);
  for (Index *ix = table_of(gp, true)->head; ix && !guess; ix = ix->next)
    if (same_key(ix, rh, k)) {
      *kept = true;
      if (ix->ldb) ++(guess = ix)->refs;
    }
  return guess;
}

// The guessed index's lookup pages read with the header page: false when
// they were not (a failed read's error is dropped).
bool read_guessed(dbgc *ctx, dbgrmmdrh *rh, dbgrmqmss *ss, const Index *guess) {
  bool read = false;
  int32_t before = kgetop(ctx->gp);
  if (dbgc_protect(ctx, [&] { read = read_with_header(ctx, rh, ss, guess, ss->kp_desc.buf); }))
    kge::drop_to(ctx->gp, before);
  return read;
}

// Lets the guessed index go (freed when nothing holds it any more).
void let_go(kgsmp *gp, Index *&guess) {
  if (!guess) return;
  std::lock_guard<std::mutex> g(g_mu);
  if (--guess->refs == 0 && !guess->kept) free_index(gp, guess);
  guess = nullptr;
}

// The relation's stamp from the header page, which the guessed read
// brought already or is read now: false when it cannot be read or is not
// a header (a failed read's error is dropped).
bool header_stamp(dbgc *ctx, dbgrmmdrh *rh, dbgrmqmss *ss, bool read, uint64_t *stamp) {
  int32_t before = kgetop(ctx->gp);
  bool ok = true;
  if (dbgc_protect(ctx, [&] {
        if (!read) dbgrmflrp_read_page(ctx, &rh->fref, 0, 1, ss->kp_desc.buf, DBGRM_PAGE_SIZE);
        dbgrmfh h;
        memcpy(&h, ss->kp_desc.buf, sizeof h);
        ok = h.magic == DBGRM_FILE_MAGIC;
        *stamp = rd_stamp(ss->kp_desc.buf);
      })) {
    kge::drop_to(ctx->gp, before);
    ok = false;
  }
  return ok;
}

// The kept index of the key taken for the scan (ss->ki) when its stamp is
// the relation's; one of another stamp goes.
void take_kept(kgsmp *gp, const dbgrmmdrh *rh, dbgrmqmss *ss, int k, uint64_t stamp) {
  std::lock_guard<std::mutex> g(g_mu);
  Table *t = table_of(gp, true);
  for (Index *ix = t->head; ix; ix = ix->next) {
    if (!same_key(ix, rh, k)) continue;
    if (ix->stamp != stamp) {
      unlink(gp, t, ix);
      break;
    }
    ++ix->refs;
    ix->used = ++t->tick;
    ++t->st.hits;
    ss->ki = ix;
    break;
  }
}

// The root map, read once per scan and before any key page, as the page
// walk reads them: a commit that moves the last data page puts the old
// one's range entry on the key pages, so a new last page read first is
// never met with key pages that lack the old one. A map that came from
// before a transaction still running (which may have raised the stamp
// already, its images not yet gone) or back from a rollback is not kept.
struct RootMap {
  bool read = false, clean = true;
};

void read_map(dbgc *ctx, dbgrmmdrh *rh, dbgrmqmss *ss, RootMap *map) {
  uint32_t put_back = dbgrmxc_maps_put_back();
  dbgrmsmfsd_free_sd(ctx, &ss->sd);
  dbgrmsmhwm_ldb(ctx, &ss->sd, &rh->fref, &ss->hwm_dba, DBGRMSM_LDB_GET);
  map->clean = dbgrmxc_maps_put_back() == put_back;
  map->read = true;
}

// A map with no page past the root key pages: the relation never had a
// data page, so no range entry names one and the key pages need no walk.
bool no_data(const dbgrmqmss *ss) { return !ss->sd.root_sbh.ldb && ss->sd.root_sbh.hwm <= kFirstData; }

// A new index kept in the table: one index per key (an older one of
// another stamp goes), when the table makes room for it. Under g_mu.
void keep_new(kgsmp *gp, Table *t, Index *ix, const dbgrmmdrh *rh, int k) {
  for (Index *o = t->head; o; o = o->next)
    if (same_key(o, rh, k)) {
      unlink(gp, t, o);
      break;
    }
  if (make_room(gp, t, ix->bytes)) {
    ix->kept = true;
    ix->next = t->head;
    t->head = ix;
    ++t->count;
    t->bytes += ix->bytes;
    ++t->st.stored;
  }
}

// The key's index built for the scan (ss->ki) from its key pages, and kept
// unless the walk or the map met a change under way: false when the walk
// fails.
bool build(dbgc *ctx, dbgrmmdrh *rh, dbgrmqmss *ss, int k, uint64_t stamp, RootMap *map) {
  kgsmp *gp = ctx->gp;
  if (!map->read) read_map(ctx, rh, ss, map);
  ss->ki_none = no_data(ss);
  uint32_t ldb = ss->sd.root_sbh.ldb;
  Builder b{ctx};
  bool clean = true;
  if (!ss->ki_none && !walk_chain(ctx, rh, k, b, &clean)) return false;
  std::lock_guard<std::mutex> g(g_mu);
  Table *t = table_of(gp, true);
  ++t->st.builds;
  Index *ix = make_index(gp, t, b, rh, k, stamp);
  ix->ldb = ldb;
  for (uint32_t i = 0; ldb && i < ix->nents && !ix->ldb_named; ++i) ix->ldb_named = ix->ents[i].dp == ldb;
  ix->refs = 1;
  ix->used = ++t->tick;
  if (!clean || !map->clean)
    ++t->st.unclean;
  else
    keep_new(gp, t, ix, rh, k);
  ss->ki = ix;
  return true;
}

}  // namespace

extern "C" {

int dbgrmqmki_begin(dbgc *ctx, dbgrmmdrh *rh) {
  kgsmp *gp = ctx->gp;
  auto *ss = static_cast<dbgrmqmss *>(rh->scan);
  dbgrmqmki_release(ctx, ss);
  ss->ki_none = 0;
  ss->lc_serve = ss->lc_fill = 0;
  uint64_t changes = dbgrmfl_changes();
  // The stamp the handle's open read serves its first key scan only.
  bool open_stamp = rh->open_stamp_read != 0;
  rh->open_stamp_read = 0;
  int k = ss->key_idx;
  if (!indexable(ctx, rh, k)) {
    drop_kept(ctx, ss);
    return bypass(gp);
  }
  uint64_t exec = driving_exec(rh);
  if (!exec || ss->lc_exec != exec) drop_kept(ctx, ss);
  if (exec && serve_kept(ctx, ss, exec)) return 1;
  // A kept index names the pages of the lookup: they are read with the
  // header page, and kept only when its stamp is the index's.
  bool kept = false;
  Index *guess = guess_kept(gp, rh, k, &kept);
  bool read = guess && read_guessed(ctx, rh, ss, guess);
  // The stamp first: a change committed after this read is newer than the
  // query, one committed before it raised the stamp already. With no index
  // of the key kept, the open's read of it serves: the index built now
  // from pages read after it is marked with a stamp no newer than theirs,
  // so a commit between the two only makes a later query build it again.
  uint64_t stamp = 0;
  if (!kept && open_stamp) {
    stamp = rh->open_stamp;
  } else if (!header_stamp(ctx, rh, ss, read, &stamp)) {
    ss->ki_npre = 0;
    let_go(gp, guess);
    return bypass(gp);
  }
  take_kept(gp, rh, ss, k, stamp);
  // Pages read for another index than the one walked go unused; for that
  // one the read placed the walk already.
  bool placed = read && ss->ki && ss->ki == guess;
  if (!placed) ss->ki_npre = 0;
  let_go(gp, guess);
  RootMap map;
  if (ss->ki && !static_cast<Index *>(ss->ki)->ldb) {
    // Kept while the relation had no last data page: its high-water mark
    // moves without a stamp raise and is read for each scan. A last data
    // page there now came with a commit after the stamp was read, whose
    // range entries the index may lack: built again.
    read_map(ctx, rh, ss, &map);
    if (ss->sd.root_sbh.ldb) dbgrmqmki_release(ctx, ss);
  }
  if (map.read) ss->ki_none = no_data(ss);
  if (!ss->ki && !build(ctx, rh, ss, k, stamp, &map)) return bypass(gp);
  // A kept index knows the last data page as of its stamp; the scan has
  // it from the map read above otherwise.
  auto *ix = static_cast<Index *>(ss->ki);
  if (ix->ldb) ss->hwm_dba = ix->ldb;
  if (exec) start_keep(ctx, ss, exec, changes);
  if (!placed) {
    position(ix, ss);
    read_run(ctx, rh, ss, ix);
  }
  return 1;
}

int dbgrmqmki_kept_page(dbgrmqmss *ss, dbgrmblpd *pd) {
  // The lookup that keeps its pages takes those it read ahead from there.
  if (!(ss->lc_serve || ss->lc_fill) || ss->lc_gen != dbgrmfl_changes()) return 0;
  for (uint32_t i = 0; i < ss->lc_n; ++i) {
    if (ss->lc_page[i] != pd->page) continue;
    memcpy(pd->buf, ss->lc_buf + size_t(i) * DBGRM_PAGE_SIZE, DBGRM_PAGE_SIZE);
    pd->kind = ss->lc_kind[i];
    pd->flags = ss->lc_flags[i];
    return 1;
  }
  return 0;
}

void dbgrmqmki_keep_page(dbgrmqmss *ss, const dbgrmblpd *pd) {
  if (!ss->lc_fill || (pd->flags & DBGRMBL_UNUSABLE) || pd->kind != DBGRM_KIND_DATA) return;
  if (ss->lc_gen != dbgrmfl_changes()) {
    // This process wrote meanwhile: what the lookup took is not kept.
    ss->lc_n = 0;
    ss->lc_fill = 0;
    return;
  }
  if (kept(ss, pd->page) || ss->lc_n >= DBGRMQM_LC_PAGES) return;
  memcpy(ss->lc_buf + size_t(ss->lc_n) * DBGRM_PAGE_SIZE, pd->buf, DBGRM_PAGE_SIZE);
  ss->lc_page[ss->lc_n] = pd->page;
  ss->lc_kind[ss->lc_n] = pd->kind;
  ss->lc_flags[ss->lc_n] = pd->flags;
  ++ss->lc_n;
}

uint32_t dbgrmqmki_next(dbgc *ctx, dbgrmmdrh *rh, int32_t *inside, uint64_t entry_ctl) {
  constexpr const char *kFunc = "dbgrmqmsk_scan_key";
  void *bucket = dbgrmmd_bucket(rh);
  auto *ss = static_cast<dbgrmqmss *>(rh->scan);
  auto *ix = static_cast<Index *>(ss->ki);
  bool whole = false;
  const Ent *e = walk(
      ix, ranges_of(ss), &ss->ki_pg, ss->ki_end, &ss->ki_ent, ss->ki_ent_lo, ss->ki_ent_end, &whole,
      [&](const Pg &p, bool entered) {
        if (entered) ss->curr_sno = 1;
        ss->curr_kp = p.page;
        // The page walk's records for the key page and each entry it examines.
        DBGRMMD_TRC(ctx, rh, 1, DBGRMMD_TRC_MEM, kFunc, "dba = 0x%08x sno = %d nrow = %d\n", 3, DBGRMMD_TA_U32,
                    ss->curr_kp, DBGRMMD_TA_U16, int(ss->curr_sno), DBGRMMD_TA_U32, p.nrow);
      },
      [&](const Ent &en, bool match) {
        if (entry_ctl)
          dbgd_trc.trc(ctx, DBGRMMD_COMP, 0, uint32_t(entry_ctl), uint32_t(entry_ctl >> 32), kFunc, bucket,
                       DBGRMMD_AT("index block=0x%08x index slot=0x%04x match=%d\n"), 3, DBGRMMD_TA_U32,
                       ss->curr_kp, DBGRMMD_TA_U16, int(en.slot), DBGRMMD_TA_U32, match ? 1 : 0);
      });
  if (e) {
    if (inside) *inside = whole ? 1 : 0;
    ss->dp_dba = e->dp;
    ss->curr_sno = int16_t(e->slot + 1);
    ++ss->ki_ent;
    return e->dp;
  }
  // The page walk passes every entry by the end of the chain.
  if (ss->ki_none) {
    ss->flags_kp |= DBGRMQM_KF_HWM;
    return 0;
  }
  if (ix->ldb && ix->ldb == ss->hwm_dba) {
    if (ix->ldb_named) ss->flags_kp |= DBGRMQM_KF_HWM;
    return 0;
  }
  for (uint32_t i = 0; i < ix->nents; ++i)
    if (ix->ents[i].dp == ss->hwm_dba) {
      ss->flags_kp |= DBGRMQM_KF_HWM;
      break;
    }
  return 0;
}

int dbgrmqmki_take_page(dbgrmqmss *ss, dbgrmblpd *pd) {
  if (!ss->ki_npre) return -1;
  // Read before something this process did or learned since: not as a
  // read now would give it.
  if (ss->ki_gen != dbgrmfl_page_gen()) {
    ss->ki_npre = 0;
    return -1;
  }
  for (uint32_t i = 0; i < ss->ki_npre; ++i) {
    if (ss->ki_page[i] != pd->page) continue;
    memcpy(pd->buf, ss->ki_buf + size_t(i) * DBGRM_PAGE_SIZE, DBGRM_PAGE_SIZE);
    int held = ss->ki_held[i];
    // Given once: a later read of the page reads it again.
    ss->ki_page[i] = 0;
    return held;
  }
  return -1;
}

void dbgrmqmki_free_pages(dbgc *ctx, dbgrmqmss *ss) {
  drop_kept(ctx, ss);
  if (ss->lc_mem) kghfrf(ctx->gp, ctx->heap, ss->lc_mem, "lookup pages kept");
  ss->lc_mem = nullptr;
  ss->lc_buf = nullptr;
  ss->ki_npre = 0;
  if (ss->ki_mem) kghfrf(ctx->gp, ctx->heap, ss->ki_mem, "lookup pages");
  ss->ki_mem = nullptr;
  ss->ki_buf = nullptr;
}

void dbgrmqmki_release(dbgc *ctx, dbgrmqmss *ss) {
  ss->ki_npre = 0;
  auto *ix = static_cast<Index *>(ss->ki);
  if (!ix) return;
  ss->ki = nullptr;
  std::lock_guard<std::mutex> g(g_mu);
  if (--ix->refs == 0 && !ix->kept) free_index(ctx->gp, ix);
}

void dbgrmqmki_drop(dbgc *ctx, const char *upname) {
  kgsmp *gp = ctx->gp;
  std::lock_guard<std::mutex> g(g_mu);
  Table *t = table_of(gp, false);
  if (!t || !upname) return;
  for (Index *ix = t->head, *nx; ix; ix = nx) {
    nx = ix->next;
    if (strcasecmp(ix->name, upname) == 0) unlink(gp, t, ix);
  }
}

void dbgrmqmki_stats(dbgc *ctx, dbgrmqmkis *out) {
  std::lock_guard<std::mutex> g(g_mu);
  Table *t = table_of(ctx->gp, false);
  *out = t ? t->st : dbgrmqmkis{};
  if (t) {
    out->count = t->count;
    out->bytes = t->bytes;
  }
}

void dbgrmqmki_enable(int32_t on) { g_enabled.store(on != 0, std::memory_order_relaxed); }

void dbgrmqmki_raise_stamp(dbgc *ctx, dbgrmflfr *fref, dbgrmmdrs *rs) {
  dbgrm_with_pages(ctx, 1, [&](uint8_t *buf) {
    // A writer's transaction may keep the header from its first row.
    if (!dbgrmxc_map_read(ctx, fref, 0, buf)) dbgrmflrp_read_page(ctx, fref, 0, 1, buf, DBGRM_PAGE_SIZE);
    dbgrmfh h;
    memcpy(&h, buf, sizeof h);
    if (h.magic != DBGRM_FILE_MAGIC) return;
    uint64_t n = rd_stamp(buf) + 1;
    if (rs) {
      uint64_t mine = (uint64_t(rs->stamp_wrap) << 32) | rs->stamp;
      if (mine > n) n = mine;
    }
    n &= kStampMask;
    h.stamp = uint32_t(n);
    h.stamp_wrap = uint16_t(n >> 32);
    memcpy(buf + offsetof(dbgrmfh, stamp), &h.stamp, sizeof h.stamp);
    memcpy(buf + offsetof(dbgrmfh, stamp_wrap), &h.stamp_wrap, sizeof h.stamp_wrap);
    dbgrmblpd pd{buf, 0, DBGRM_KIND_META, 0};
    dbgrmblwp_write_page(ctx, fref, &pd);
    // Pages written from now on carry a stamp above the header's, so a
    // reader that took the header's stamp sees them as newer.
    uint64_t next = (n + 1) & kStampMask;
    if (rs) {
      rs->stamp = uint32_t(next);
      rs->stamp_wrap = uint16_t(next >> 32);
    }
    fref->stamp = uint32_t(next);
    fref->stamp_wrap = uint16_t(next >> 32);
  });
}

void dbgrmqmki_stamp_floor(dbgc *ctx, dbgrmflfr *fref, uint32_t *stamp, uint16_t *wrap) {
  // A file being made has no header to read yet.
  if (!(fref->flags & DBGRMFL_OPEN) || !fref->fd.bds.nblocks) return;
  int32_t before = kgetop(ctx->gp);
  // A header that cannot be read leaves the stamp as the caller has it.
  if (dbgrm_protect_pages(ctx, 1, [&](uint8_t *buf) {
        dbgrmflrp_read_page(ctx, fref, 0, 1, buf, DBGRM_PAGE_SIZE);
        dbgrmfh h;
        memcpy(&h, buf, sizeof h);
        if (h.magic != DBGRM_FILE_MAGIC) return;
        uint64_t disk = rd_stamp(buf), mine = (uint64_t(*wrap) << 32) | *stamp;
        if (disk > mine) {
          *stamp = uint32_t(disk);
          *wrap = uint16_t(disk >> 32);
        }
      }))
    kge::drop_to(ctx->gp, before);
}

void dbgrmqmki_key_stored(dbgc *ctx, dbgrmmdrh *rh) {
  dbgrmxcxh *xh = rh->xaction;
  if (!xh || (xh->flags & DBGRMXC_CHECKONLY)) {
    // Visible as soon as written: the stamp goes up after the write.
    dbgrmqmki_raise_stamp(ctx, &rh->fref, rh->shared);
    return;
  }
  std::lock_guard<std::mutex> g(g_mu);
  Table *t = table_of(ctx->gp, true);
  for (uint32_t i = 0; i < t->npending; ++i)
    if (t->pending[i].xh == xh && t->pending[i].seq == xh->seq && strcmp(t->pending[i].path, rh->fref.fd.path) == 0)
      return;
  if (t->npending == kPending) {
    // Full of entries of transactions that ended without a word: the
    // oldest goes.
    memmove(&t->pending[0], &t->pending[1], sizeof(Pending) * (kPending - 1));
    --t->npending;
  }
  Pending &p = t->pending[t->npending++];
  p.xh = xh;
  p.seq = xh->seq;
  p.loc = rh->fref.loc;
  snprintf(p.path, sizeof p.path, "%s", rh->fref.fd.path);
}

void dbgrmqmki_end_transaction(dbgc *ctx, dbgrmxcxh *xh, int32_t commit, const char *const *written,
                               uint32_t nwritten) {
  Pending mine[kPending];
  uint32_t n = 0;
  {
    std::lock_guard<std::mutex> g(g_mu);
    Table *t = table_of(ctx->gp, false);
    if (!t) return;
    uint32_t w = 0;
    for (uint32_t i = 0; i < t->npending; ++i) {
      if (t->pending[i].xh == xh && t->pending[i].seq == xh->seq)
        mine[n++] = t->pending[i];
      else
        t->pending[w++] = t->pending[i];
    }
    t->npending = w;
  }
  if (!commit) return;
  for (uint32_t i = 0; i < n; ++i) {
    bool done = false;
    for (uint32_t j = 0; j < nwritten && !done; ++j) done = strcmp(written[j], mine[i].path) == 0;
    if (done) continue;
    dbgrmmdrh *rh = nullptr;
    for (uint32_t j = 0; j < xh->nhandles && !rh; ++j)
      if ((xh->handles[j]->fref.flags & DBGRMFL_OPEN) && strcmp(xh->handles[j]->fref.fd.path, mine[i].path) == 0)
        rh = xh->handles[j];
    if (rh) {
      // The commit syncs this file before the images go.
      dbgrmqmki_raise_stamp(ctx, &rh->fref, rh->shared);
      continue;
    }
    // The handle closed before the commit: through a reference of our own,
    // synced with the commit's other files.
    dbgrmflfr w;
    memset(&w, 0, sizeof w);
    w.loc = mine[i].loc;
    w.flags = DBGRMFL_MADE;
    int err = dbgc_protect(ctx, [&] {
      dbgrmflof_open_file(ctx, &w, DBGRMFL_RDWR, 0, DBGRM_ERR_EXISTS);
      dbgrmqmki_raise_stamp(ctx, &w, nullptr);
      dbgrmxc_sync_by_commit(ctx, xh, &w);
    });
    if (w.flags & DBGRMFL_OPEN) dbgc_protect(ctx, [&] { dbgrmflcf_close_file(ctx, &w); });
    if (err) kgerse(ctx->gp);
  }
}

}  // extern "C"
