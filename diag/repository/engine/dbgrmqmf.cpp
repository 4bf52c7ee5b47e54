// The scan state of a relation handle and the fetch: the query set-up at
// the first fetch, the walk over data pages (every used page, or the pages
// a key scan selects), the row loop that tests each row against the
// predicates and copies a passing one into the caller's buffers.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmlm.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/engine/dbgrmdm.h"
#include "diag/repository/engine/dbgrmmdmr.h"
#include "diag/repository/engine/dbgrmpg.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmqmki.h"
#include "diag/repository/engine/dbgrmqmxr.h"
#include "diag/repository/engine/dbgrmj.h"
#include "diag/repository/engine/dbgrmqmv.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "diag/repository/engine/dbgrme.h"
#include "diag/repository/engine/dbgrmqmss.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"
#include "platform/kdb/kdb.h"

namespace {

constexpr int kMaxFields = DBGRM_MAX_FIELDS;
// Executions of queries in this process, numbered from 1.
std::atomic<uint64_t> g_execs{0};
constexpr uint32_t kNoDhoff = 0xFFFFFFFFu;
constexpr uint32_t kProcessId = 17170457;
constexpr int kU16 = DBGRMMD_TA_U16, kU32 = DBGRMMD_TA_U32, kText = DBGRMMD_TA_TEXT;
constexpr uint32_t kMem = DBGRMMD_TRC_MEM;
enum { kStackText = 200, kStackFrames = 10 };

uint16_t rd16(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

dbgrmqmss *scan_of(dbgc *ctx, dbgrmmdrh *rh) {
  auto *ss = static_cast<dbgrmqmss *>(rh->scan);
  if (!ss) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqm_no_scan", 0);
  return ss;
}

// A stored image into a buffer: the integer widths without a call.
inline void copy_image(void *to, const void *from, size_t n) {
  switch (n) {
    case 4: memcpy(to, from, 4); break;
    case 8: memcpy(to, from, 8); break;
    default: memcpy(to, from, n); break;
  }
}

// A predicate holds for the row in the defined buffers.
bool holds(dbgc *ctx, void *pst) { return dbgrme_eval_in_frame(ctx, static_cast<dbgrmepst *>(pst)) != 0; }

void delete_pred(dbgc *ctx, void **slot) {
  if (!*slot) return;
  if (!dbgrme_delete_predicate(ctx, reinterpret_cast<dbgrmepst **>(slot))) kgerse(ctx->gp);
  *slot = nullptr;
}

bool moved_row_head(dbgc *ctx, dbgrmmdrh *rh, dbgrmqmss *ss, const kdrhd &head) {
  kgsmp *gp = ctx->gp;
  bool own = false;
  dbgrm_with_pages(ctx, 1, [&](uint8_t *buf) {
    dbgrmblpd hp{buf, head.hpage, DBGRM_KIND_DATA, 0};
    if (head.hpage == ss->curblk_scan) {
      memcpy(hp.buf, ss->dp_desc.buf, DBGRM_PAGE_SIZE);
    } else {
      int32_t before = kgetop(gp);
      if (dbgc_protect(ctx, [&] { dbgrmblrp_read_page(ctx, rh, &hp); })) {
        kge::drop_to(gp, before);
        hp.flags |= DBGRMBL_UNUSABLE;
      }
    }
    if (!(hp.flags & DBGRMBL_UNUSABLE) && hp.kind == DBGRM_KIND_DATA) {
      const uint8_t *row = dbgrmblrr_read_record(hp.buf, head.hslot, nullptr, nullptr, nullptr, 0);
      if (row) {
        kdrhd hh;
        kdrrrh2(row, &hh, 0, 0);
        own = hh.flag == 0x20 && hh.npage == ss->curblk_scan && hh.nslot == ss->cursno_scan;
      }
    }
    if (own) {
      ss->ridblk_scan = head.hpage;
      ss->ridsno_scan = head.hslot;
    } else if (rh->mode == DBGRMMD_WRITE) {
      dbgrmbldr_delete_record(ctx, rh, ss->dp_desc.buf, DBGRMBL_TAB_RECORDS, ss->cursno_scan);
      dbgrmdmwp_write_page(ctx, rh, &ss->dp_desc);
    }
  });
  return own;
}

// A full scan of a reading handle reads runs of pages in one call: it
// walks the pages in file order, and one read of a run costs little more
// than a read of one page. So does a purge whose transaction holds the
// pages it changes under the relation lock: no other process writes the
// file meanwhile, and each change of this process is either held (and laid
// over the run) or written (which ends the run).
bool reads_ahead(const dbgrmmdrh *rh, const dbgrmqmss *ss) {
  if (!ss->sd.root_blk || (ss->flags & (DBGRMQM_SF_ONEPAGE | DBGRMQM_SF_RAW))) return false;
  if (ss->ra_write) return rh->mode == DBGRMMD_WRITE;
  return rh->mode == DBGRMMD_READ && (ss->flags & DBGRMQM_SF_FULL) && !(ss->flags & DBGRMQM_SF_KEY);
}

// Pages read ahead are good while this process neither changed a page nor
// learned that a transaction finished (its pages may have gone back since
// the run was read): both counters only grow. A holding writer counts only
// the writes that reached its file.
uint64_t run_gen(const dbgrmmdrh *rh, const dbgrmqmss *ss) {
  uint64_t w = ss->ra_write ? dbgrmfl_slot_changes(dbgrmfl_file_slot(&rh->fref)) : dbgrmfl_changes();
  return w + dbgrmxc_outcomes();
}

// A holding writer's file changes only through its own writes: a run is
// still good for a page that none of its writes since the run was asked
// for touched (the batch it wrote out lies behind the scan, mostly), when
// nothing else moved.
struct RunMark {
  uint32_t slot;
  uint64_t writes, others;
};
RunMark run_mark(const dbgrmmdrh *rh) {
  uint32_t slot = dbgrmfl_file_slot(&rh->fref);
  // The writes first: one counted meanwhile is only looked at again.
  uint64_t w = dbgrmfl_slot_writes(slot);
  return RunMark{slot, w, dbgrmfl_replacements() + dbgrmxc_outcomes()};
}
void mark_run(dbgrmflrun *run, const RunMark &m) {
  run->writes = m.writes;
  run->others = m.others;
}
const uint8_t *run_page(const dbgrmqmss *ss, const dbgrmflrun *run, uint32_t p, uint64_t gen, const RunMark &now) {
  if (const uint8_t *src = dbgrmfl_run_page(run, p, gen)) return src;
  if (!ss->ra_write || !run->count || p < run->first || p - run->first >= run->count) return nullptr;
  if (run->others != now.others || !dbgrmfl_slot_untouched(now.slot, run->writes, now.writes, p)) return nullptr;
  return run->buf + size_t(p - run->first) * DBGRM_PAGE_SIZE;
}

// The runs one walk reads: the data pages of a scan, or the key pages of
// a key walk (no background run: a chain's next page is known only once
// its page is read).
struct Runs {
  dbgrmflrun *ra, *next, *after;
  uint32_t *size, *used, *last;
  bool jumps;     // the walk may jump: runs start over from one page
  uint32_t step;  // the farthest step forward that keeps the runs going
  bool counts;    // pages taken count in pages_read
};
Runs data_runs(const dbgrmmdrh *rh, dbgrmqmss *ss) {
  // A holding writer's purge keeps one run in flight: its own writes go
  // between them.
  dbgrmflrun *after = rh->mode == DBGRMMD_READ && !ss->ra_write ? &ss->ra_after : nullptr;
  return Runs{&ss->ra, &ss->ra_next, after, &ss->ra_size, &ss->ra_used, &ss->ra_last,
              (ss->flags & DBGRMQM_SF_KEY) != 0, DBGRMQM_RA_MAX, true};
}
// Key pages are mostly taken where the rows went when they were made, far
// apart: a run of them is read only while the chain goes page by page.
Runs key_runs(dbgrmqmss *ss) {
  return Runs{&ss->kra, nullptr, nullptr, &ss->kra_size, &ss->kra_used, &ss->kra_last, true, 1, false};
}

// Key pages come in runs where data pages of the same handle may: for a
// reading handle, and for a purge whose transaction holds its pages.
bool reads_key_runs(const dbgrmmdrh *rh, const dbgrmqmss *ss) {
  if (!ss->sd.root_blk || (ss->flags & (DBGRMQM_SF_ONEPAGE | DBGRMQM_SF_RAW))) return false;
  return ss->ra_write ? rh->mode == DBGRMMD_WRITE : rh->mode == DBGRMMD_READ;
}

// Page p's copy src taken into pd as a read of it now would give it:
// false when it must be read alone (pd->buf then as it was).
bool take_page(dbgc *ctx, dbgrmmdrh *rh, dbgrmqmss *ss, dbgrmblpd *pd, const uint8_t *src, bool in_place) {
  uint8_t *own = pd->buf;
  if (in_place) {
    pd->buf = const_cast<uint8_t *>(src);
  } else {
    memcpy(pd->buf, src, DBGRM_PAGE_SIZE);
    // The transaction's own copy is newer than the run's.
    if (ss->ra_write) dbgrmxc_held_patch(ctx, &rh->fref, pd->page, 1, pd->buf);
  }
  if (dbgrmblap_accept_page(ctx, rh, pd)) return true;
  pd->buf = own;
  return false;
}

// A key page that the data pages' runs hold (a key page made while rows
// went in lies among the data pages it names, next after the last of
// them): taken from there, the run read in the background collected when
// it holds the page.
bool key_page_in_data_runs(dbgc *ctx, dbgrmmdrh *rh, dbgrmqmss *ss, dbgrmblpd *pd) {
  uint32_t p = pd->page;
  if (!reads_ahead(rh, ss) || p >= ss->sd.root_sbh.hwm) return false;
  RunMark mark{};
  if (ss->ra_write) mark = run_mark(rh);
  uint64_t gen = run_gen(rh, ss);
  const uint8_t *src = run_page(ss, &ss->kn, p, gen, mark);
  if (!src) src = run_page(ss, &ss->ra, p, gen, mark);
  if (!src) {
    uint32_t pending = dbgrmfl_run_pending(&ss->ra_next);
    if (!pending || p < ss->ra_next.first || p - ss->ra_next.first >= pending) return false;
    if (!dbgrmfl_run_finish(ctx, &ss->ra_next, &rh->fref) || !(src = run_page(ss, &ss->ra_next, p, gen, mark)))
      return false;
    // The data walk goes on in the newer run.
    std::swap(ss->ra, ss->ra_next);
  }
  return take_page(ctx, rh, ss, pd, src, false);
}

// Page pd->page into pd: from run r when it holds the page, else with a
// new run from it while the walk goes forward; a page that the run cannot
// give as a read now would is read alone (by alone).
void get_run_page(dbgc *ctx, dbgrmmdrh *rh, dbgrmqmss *ss, dbgrmblpd *pd, const Runs &r, bool runs, bool in_place,
                  void (*alone)(dbgc *, dbgrmmdrh *, dbgrmblpd *)) {
  uint32_t p = pd->page;
  uint32_t last = *r.last;
  *r.last = p;
  // Pages below the high-water mark lie inside the file.
  uint32_t limit = ss->sd.root_sbh.hwm;
  if (!runs || p >= limit) return alone(ctx, rh, pd);
  ++*r.used;
  RunMark mark{};
  if (ss->ra_write) mark = run_mark(rh);
  uint64_t gen = run_gen(rh, ss);
  // Each run asked for is the one before it doubled; a run in flight from
  // where the next must start is kept.
  auto ask = [&](dbgrmflrun *run, uint32_t q) -> uint32_t {
    if (q >= limit) return 0;
    if (uint32_t n = dbgrmfl_run_pending(run); n && run->first == q) return q + n;
    uint32_t m = *r.size < limit - q ? *r.size : limit - q;
    m = dbgrmfl_run_span(&rh->fref, q, m);
    if (m < 2 || !dbgrmfl_run_start(ctx, run, &rh->fref, q, m, gen, "read-ahead pages")) return 0;
    mark_run(run, mark);
    *r.size = m * 2 > DBGRMQM_RA_MAX ? uint32_t(DBGRMQM_RA_MAX) : m * 2;
    return q + m;
  };
  const uint8_t *src = run_page(ss, r.ra, p, gen, mark);
  if (!src) {
    r.ra->count = 0;
    // A walk that jumps (key ranges need not follow the file) starts its
    // runs over from one page.
    if (r.jumps && !(last && p > last && p - last <= r.step)) {
      *r.size = 0;
      *r.used = 1;
    }
    // The run read in the background takes over when it holds this page
    // (the walk passes over the pages of other kinds) and nothing it could
    // have missed happened since it was asked for.
    uint32_t pending = r.next ? dbgrmfl_run_pending(r.next) : 0;
    if (pending && p >= r.next->first && p - r.next->first < pending &&
        dbgrmfl_run_finish(ctx, r.next, &rh->fref) && (src = run_page(ss, r.next, p, gen, mark))) {
      std::swap(*r.ra, *r.next);
      // The run after it, still in flight, comes next.
      if (r.after) std::swap(*r.next, *r.after);
    }
    if (!src) {
      // An execution that walks one page reads one; a longer walk reads
      // runs that double, kept across its fetch calls.
      uint32_t n = *r.size > *r.used ? *r.size : *r.used;
      if (n > DBGRMQM_RA_MAX) n = DBGRMQM_RA_MAX;
      if (n > limit - p) n = limit - p;
      n = dbgrmfl_run_span(&rh->fref, p, n);
      if (n < 2) {
        // A reading scan asks for the runs after its first page before it
        // reads that page alone: the doubling starts in the background.
        if (r.after && !*r.size && n == 1) {
          *r.size = 2;
          if (uint32_t end = ask(r.next, p + 1)) ask(r.after, end);
        }
        return alone(ctx, rh, pd);
      }
      if (!dbgrmfl_run_read(ctx, r.ra, &rh->fref, p, n, gen, "read-ahead pages")) {
        *r.size = *r.used = 0;
        return alone(ctx, rh, pd);
      }
      mark_run(r.ra, mark);
      *r.size = n * 2 > DBGRMQM_RA_MAX ? uint32_t(DBGRMQM_RA_MAX) : n * 2;
      src = r.ra->buf;
    }
    // Pages stamped by transactions this process did not know as over
    // would each be read alone, then again once their owner was found
    // gone: the owners are asked about at once, and the run read again
    // after the answers.
    if (!ss->ra_write && dbgrmbl_probe_stamps(ctx, rh, r.ra->buf, r.ra->first, r.ra->count)) {
      gen = run_gen(rh, ss);
      if (!dbgrmfl_run_read(ctx, r.ra, &rh->fref, r.ra->first, r.ra->count, gen, "read-ahead pages")) {
        *r.size = *r.used = 0;
        return alone(ctx, rh, pd);
      }
      src = r.ra->buf;
    }
    // A reading full scan, and a purge holding its pages, ask for the next
    // run now and go through this one while the disk reads it. A write of
    // the file meanwhile changes the run's generation: the run read then
    // is not taken (a holding writer's, for the pages its writes touched),
    // and the page is read again.
    if (r.next)
      if (uint32_t end = ask(r.next, r.ra->first + r.ra->count); end && r.after) ask(r.after, end);
  }
  if (!take_page(ctx, rh, ss, pd, src, in_place)) return alone(ctx, rh, pd);
  if (r.counts) ++ss->pages_read;
}

// The next data page of the scan into pd: from the run read ahead when it
// holds the page, else with a new run from it.
void get_scan_page(dbgc *ctx, dbgrmmdrh *rh, dbgrmqmss *ss, dbgrmblpd *pd) {
  // The scan's own page of a reading handle is looked at where the run
  // holds it: nothing writes it, and it stays there until the scan moves
  // on. Anything else, a page read alone among them, goes into the buffer.
  bool in_place = pd == &ss->dp_desc && rh->mode == DBGRMMD_READ && !ss->ra_write;
  if (pd == &ss->dp_desc) pd->buf = dbgrm_page_align(ss->dp_raw);
  get_run_page(ctx, rh, ss, pd, data_runs(rh, ss), reads_ahead(rh, ss), in_place, &dbgrmqmgp_get_page);
}

// Integer images of 4 or 8 bytes compared without a call.
inline bool same_image(const uint8_t *a, const uint8_t *b, uint32_t n) {
  if (n == 4) {
    uint32_t x, y;
    memcpy(&x, a, 4);
    memcpy(&y, b, 4);
    return x == y;
  }
  if (n == 8) {
    uint64_t x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    return x == y;
  }
  return memcmp(a, b, n) == 0;
}

// A plain row (neither moved nor a head alone) of a sound page whose
// stored image of a column the predicates bind to one value (kf_*) has
// that value's width and other bytes: the predicates' comparison of that
// column with the value fails. false for any other row (a NULL or an image
// of another width too), which is read and tested.
bool key_differs(const dbgrmqmss *ss, const uint8_t *row) {
  if (!row) return false;
  uint8_t f = row[0];
  if ((f & 0x28) != 0x28) return false;
  uint32_t n = kdrhln[f], cc = row[2];
  int last = 0;
  for (uint32_t j = 0; j < ss->kf_cols; ++j) last = ss->kf_field[j] > last ? ss->kf_field[j] : last;
  // The page was checked whole: each column lies inside it.
  for (int c = 0; c <= last; ++c) {
    const uint8_t *p = nullptr;
    uint32_t len = 0;
    if (uint32_t(c) < cc) {
      uint8_t b = row[n];
      if (b == KDR_NULLCOL) {
        n += 1;
      } else if (b == KDR_LONGMARK) {
        len = rd16(row + n + 1);
        p = row + n + 3;
        n += 3 + len;
      } else if (b > KDR_LONGCOL) {
        return false;
      } else {
        len = b;
        p = row + n + 1;
        n += 1 + len;
      }
    }
    for (uint32_t j = 0; j < ss->kf_cols; ++j)
      if (ss->kf_field[j] == c && p && len == ss->kf_len[j] && !same_image(p, ss->kf_val[j], len)) return true;
  }
  return false;
}

// The buffers at the end hold what a NULL-extended join row holds.
void end_of_data(dbgc *, dbgrmmdrh *rh) { dbgrmjmn_make_null(rh); }

// Entries of a table of a page whose body kdbdhoff answered d for.
uint32_t slots_at(const uint8_t *page, uint32_t d, int32_t table) {
  const uint8_t *body = page + DBGRM_HDR_SIZE;
  if (!d) return 0;
  const uint8_t *dh = body + d;
  uint32_t hlen = kdbdhlen(dh);
  int ntab = int8_t(dh[1]);
  if (table < 0 || table >= ntab || d + hlen + 4u * uint32_t(table) + 4 > DBGRM_BODY_SIZE) return 0;
  return rd16(dh + hlen + 4 * table + 2);
}

}  // namespace

extern "C" {

bool dbgrmqm_row_passes(dbgc *ctx, dbgrmmdrh *rh, const kdrhd *head, const uint8_t *const *cols,
                        const uint16_t *lens, const uint8_t *nulls) {
  const dbgrmmdrs *rs = rh->shared;
  auto *ss = static_cast<dbgrmqmss *>(rh->scan);
  uint32_t fields = uint32_t(rs->field_cnt < 0 ? 0 : rs->field_cnt);
  if (fields > uint32_t(kMaxFields)) fields = kMaxFields;
  // The stored images a predicate reads go into the buffers; the rest go
  // only with a row that passes.
  for (uint32_t w = 0; w < sizeof rh->pred_reads / sizeof rh->pred_reads[0]; ++w) {
    for (uint64_t bits = rh->pred_reads[w]; bits; bits &= bits - 1) {
      uint32_t i = w * 64 + uint32_t(__builtin_ctzll(bits));
      if (i >= fields) break;
      bool isnull = i >= head->cc || ((nulls[i / 8] >> (i % 8)) & 1) || !cols[i];
      if (rh->lengths[i]) *rh->lengths[i] = isnull ? 0 : lens[i];
      if (!isnull && rh->values[i]) {
        const dbgrmmdfd *fd = rs->fields[i];
        uint16_t cap = fd ? uint16_t(fd->len) : 0;
        copy_image(rh->values[i], cols[i], lens[i] < cap ? lens[i] : cap);
      }
    }
  }
  bool pass = holds(ctx, rh->pred);
  if (pass && !(ss && (ss->flags & DBGRMQM_SF_JOINED)) && rh->inner_pred) pass = holds(ctx, rh->inner_pred);
  return pass;
}

void dbgrmqm_scan_page(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd) { get_scan_page(ctx, rh, scan_of(ctx, rh), pd); }

void dbgrmqm_key_ahead(dbgc *ctx, dbgrmmdrh *rh, uint32_t next) {
  auto *ss = scan_of(ctx, rh);
  ss->kn.count = 0;
  if (!next || !reads_ahead(rh, ss) || next >= ss->sd.root_sbh.hwm) return;
  RunMark mark{};
  if (ss->ra_write) mark = run_mark(rh);
  const uint8_t *src = run_page(ss, &ss->ra, next, run_gen(rh, ss), mark);
  if (!src) return;
  // Good as long as the run it came from would still be.
  memcpy(ss->kn_page, src, DBGRM_PAGE_SIZE);
  ss->kn.buf = ss->kn_page;
  ss->kn.first = next;
  ss->kn.count = 1;
  ss->kn.gen = ss->ra.gen;
  ss->kn.writes = ss->ra.writes;
  ss->kn.others = ss->ra.others;
}

void dbgrmqm_key_page(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd, void (*alone)(dbgc *, dbgrmmdrh *, dbgrmblpd *)) {
  auto *ss = scan_of(ctx, rh);
  if (key_page_in_data_runs(ctx, rh, ss, pd)) return;
  get_run_page(ctx, rh, ss, pd, key_runs(ss), reads_key_runs(rh, ss), false, alone);
}

uint32_t dbgrmqm_slot_count(const uint8_t *page, int32_t table) {
  return slots_at(page, kdbdhoff(page + DBGRM_HDR_SIZE), table);
}

uint32_t dbgrmqm_slots_at(const uint8_t *page, uint32_t dhoff, int32_t table) { return slots_at(page, dhoff, table); }

void dbgrmqmis_init_scan(dbgc *ctx, dbgrmmdrh *rh) {
  // A reset ends the query in progress first.
  if (rh->scan) dbgrmqmcs_close_scan(ctx, rh, 1);
  // The two page buffers (most of the state) are filled by each page read
  // before they are looked at, the walk's next key page by the copy that
  // hands it on (kn.buf points at it only then), and the key images by the
  // key choice that marks the scan keyed (every reader of them walks a
  // key): everything but them starts zeroed, and their pages are touched
  // only when they are used.
  auto *ss = static_cast<dbgrmqmss *>(kghalf(ctx->gp, ctx->heap, sizeof(dbgrmqmss), 0, 0, "scan state"));
  auto *raw = reinterpret_cast<unsigned char *>(ss);
  constexpr size_t dp = offsetof(dbgrmqmss, dp_raw), dpe = dp + sizeof ss->dp_raw;
  constexpr size_t ki = offsetof(dbgrmqmss, start_key), kie = offsetof(dbgrmqmss, stop_key) + sizeof ss->stop_key;
  constexpr size_t kp = offsetof(dbgrmqmss, kp_raw), kpe = kp + sizeof ss->kp_raw;
  constexpr size_t kn = offsetof(dbgrmqmss, kn_page), kne = kn + sizeof ss->kn_page;
  static_assert(dpe <= ki && kie <= kp && kpe <= kn, "buffers in field order");
  static_assert(offsetof(dbgrmqmss, stop_key) == ki + sizeof ss->start_key, "key images side by side");
  memset(raw, 0, dp);
  memset(raw + dpe, 0, ki - dpe);
  memset(raw + kie, 0, kp - kie);
  memset(raw + kpe, 0, kn - kpe);
  memset(raw + kne, 0, sizeof(dbgrmqmss) - kne);
  dbgrmsm_init_sd(&ss->sd);
  ss->dp_desc = dbgrmblpd{dbgrm_page_align(ss->dp_raw), 0, DBGRM_KIND_DATA, 0};
  ss->kp_desc = dbgrmblpd{dbgrm_page_align(ss->kp_raw), 0, DBGRM_KIND_KEY, 0};
  ss->flags = DBGRMQM_SF_FULL | DBGRMQM_SF_START;
  ss->key_idx = -1;
  rh->scan = ss;
}

void dbgrmqmcs_close_scan(dbgc *ctx, dbgrmmdrh *rh, int32_t keep_cb) {
  if (rh->fetch_cb && !keep_cb) {
    auto cb = reinterpret_cast<dbgripfcb *>(rh->fetch_cb);
    cb(ctx, &rh->fetch_state, rh, nullptr, nullptr, nullptr, 4, 0, nullptr, nullptr, nullptr, nullptr);
  }
  auto *ss = static_cast<dbgrmqmss *>(rh->scan);
  if (!ss) return;
  dbgrmqmxc_ext_close(ctx, rh);
  dbgrmsmfsd_free_sd(ctx, &ss->sd);
  for (uint16_t i = 0; i < ss->inlist_cnt; ++i) {
    if (ss->inlist_start && ss->inlist_start[i]) kghfrf(ctx->gp, ctx->heap, ss->inlist_start[i], "inlist_start_buf");
    if (ss->inlist_stop && ss->inlist_stop[i]) kghfrf(ctx->gp, ctx->heap, ss->inlist_stop[i], "inlist_stop_buf");
  }
  if (ss->inlist_start) kghfrf(ctx->gp, ctx->heap, ss->inlist_start, "inlist_start");
  if (ss->inlist_stop) kghfrf(ctx->gp, ctx->heap, ss->inlist_stop, "inlist_stop");
  dbgrmdmft_free_temp(ctx, rh);
  // Comparisons pushed down from or into these predicates are let go first.
  for (void *p : {rh->pred, rh->inner_pred, rh->having_pred}) dbgrmqmvpg_pred_gone(ctx, rh, p);
  delete_pred(ctx, &rh->pred);
  delete_pred(ctx, &rh->inner_pred);
  delete_pred(ctx, &rh->having_pred);
  dbgrmqmro_remove_orderby(ctx, rh);
  dbgrmqmpd_projection_delete(ctx, rh, 0);
  dbgrmqmpcf_free_cache(ctx, ss);
  dbgrmfl_run_free(ctx, &ss->ra, "read-ahead pages");
  dbgrmfl_run_free(ctx, &ss->ra_next, "read-ahead pages");
  dbgrmfl_run_free(ctx, &ss->ra_after, "read-ahead pages");
  dbgrmfl_run_free(ctx, &ss->kra, "read-ahead pages");
  dbgrmqmki_free_pages(ctx, ss);
  kghfrf(ctx->gp, ctx->heap, ss, "scan state");
  rh->scan = nullptr;
}

uint32_t dbgrmqmte_trace_enabled(dbgc *ctx, const dbgrmmdrh *rh) {
  auto *body = static_cast<dbgdEventGrpBody *>(ctx->act_body);
  if (!body || !rh->shared) return 0;
  for (uint64_t target : {dbgrmlm_hash(rh->shared->name), ~uint64_t(0)}) {
    if (!dbgdFastChk(body, target)) continue;
    dbgdArgBlock *payload = nullptr;
    if (!dbgdChkEventInt(ctx, body, DBGRMQM_EVT_ROWTRACE, target, &payload)) continue;
    if (!payload || !payload->count_dbgdArgBlock || !payload->val_dbgdArgBlock[0]) return DBGRMQM_TR_HEAD;
    uint64_t v = 0;
    memcpy(&v, payload->val_dbgdArgBlock[0],
           payload->len_dbgdArgBlock[0] < sizeof v ? payload->len_dbgdArgBlock[0] : sizeof v);
    return uint32_t(v);
  }
  return 0;
}

void dbgrmqmci_check_interrupt(dbgc *ctx, dbgrmmdrh *rh) {
  kgsmp *gp = ctx->gp;
  const char *name = rh->shared ? rh->shared->name : "";
  if (dbgr_test_action(ctx, DBGR_TA_INTR)) {
    dbgr_clr_test_flag(ctx, DBGR_TA_INTR);
    kgesec2(gp, dbgc_fac(ctx), DBGRMQM_ERR_INTR, KGE_NUM(996), KGE_STR(name));
  }
  if (dbgc_is_chk_interrupt_okay(ctx) && gp->kgsfpt_ && gp->kgsfpt_->interrupt_check) {
    if (int code = gp->kgsfpt_->interrupt_check(gp)) {
      if (dbgr_flag(ctx, DBGR_F_TOOLCMD)) {
        char stack[kStackText + 1] = {};
        dbgrgcs_get_callstack(ctx, stack, sizeof stack, 1, kStackFrames);
        DBGRMMD_TRC(ctx, rh, 1, kMem, "dbgrmqmci_check_interrupt", "Short Stack\n%s\n", 1, kText, stack);
      }
      kgesec2(gp, dbgc_fac(ctx), DBGRMQM_ERR_INTR, KGE_NUM(code), KGE_STR(name));
    }
  }
}

void dbgrmqm_map_restored(dbgc *ctx, dbgrmmdrh *rh) {
  auto *ss = static_cast<dbgrmqmss *>(rh->scan);
  if (!ss) return;
  dbgrmsm_reload_sd(ctx, &rh->fref, &ss->sd);
  // A key scan that took its last data page already takes the restored
  // one, and visits it at the end unless it is past the end already.
  if (!(ss->flags & DBGRMQM_SF_KEY) || !ss->hwm_dba || (ss->flags_kp & DBGRMQM_KF_RESTART)) return;
  uint32_t old = ss->hwm_dba;
  dbgrmsmhwm_ldb(ctx, &ss->sd, &rh->fref, &ss->hwm_dba, DBGRMSM_LDB_GET);
  if (ss->hwm_dba != old && ss->curr_kp) ss->flags_kp &= uint16_t(~DBGRMQM_KF_HWM);
}

void dbgrmqmn_next(dbgc *ctx, dbgrmmdrh *rh) {
  if (!(rh->pseudo_flags & DBGRMQM_PF_NEXTVAL) || (rh->pseudo_flags & DBGRMQM_PF_TAKEN)) return;
  uint64_t v = 0;
  if (!dbgrmmdso_sequence_op_full(ctx, nullptr, rh, DBGRMMD_SEQ_ALLOC, &v, 1, 0, rh->althome_ptr)) kgerse(ctx->gp);
  rh->nextval = v;
  rh->currval = v;
  rh->pseudo_flags |= DBGRMQM_PF_TAKEN | DBGRMQM_PF_HADNEXT;
}

void dbgrmqmgp_get_page(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd) {
  kgsmp *gp = ctx->gp;
  auto *ss = scan_of(ctx, rh);
  int32_t before = kgetop(gp);
  uint8_t expect = pd->kind;
  if (expect == DBGRM_KIND_DATA && dbgrmqmki_kept_page(ss, pd)) {
    ++ss->pages_read;
    return;
  }
  int pre = expect == DBGRM_KIND_DATA ? dbgrmqmki_take_page(ss, pd) : -1;
  int err = dbgc_protect(ctx, [&] {
    if (pre < 0) dbgrmblrp_read_page(ctx, rh, pd);
    else dbgrmblrp_read_page_in(ctx, rh, pd, pre);
  });
  if (expect == DBGRM_KIND_DATA) ++ss->pages_read;
  if (!err) {
    if (expect == DBGRM_KIND_DATA) dbgrmqmki_keep_page(ss, pd);
    return;
  }
  if (expect == DBGRM_KIND_DATA) {
    // A data page that cannot be read is passed over like an unusable one.
    kge::drop_to(gp, before);
    pd->flags |= DBGRMBL_UNUSABLE;
    return;
  }
  dbgrmmd_disable_damaged_key(ctx, rh, ss->key_idx);
  kgerse(gp);
}

uint32_t dbgrmqmnp_next_page(dbgc *ctx, dbgrmmdrh *rh, uint32_t *page, int32_t *inside) {
  auto *ss = scan_of(ctx, rh);
  bool first = ss->flags & DBGRMQM_SF_START;
  ss->flags &= uint16_t(~DBGRMQM_SF_START);
  *page = 0;
  if (ss->flags & DBGRMQM_SF_RAW) {
    // Every page in file order up to the high-water mark.
    if (!ss->raw_limit) dbgrmsmhwm_ldb(ctx, &ss->sd, &rh->fref, &ss->raw_limit, DBGRMSM_LDB_GET);
    if (!ss->raw_next) ss->raw_next = 1;
    if (ss->raw_next <= ss->raw_limit) *page = ss->raw_next++;
    return *page;
  }
  // Once per scan: a key without ranges to gather is not walked again for
  // every page.
  if (first && (ss->flags & DBGRMQM_SF_KEY) && (rh->flags & DBGRMMD_HF_SVC32) && !ss->precache)
    dbgrmqmpc_pre_cache(ctx, rh);
  if (ss->flags & DBGRMQM_SF_FULL) {
    dbgrmsmss_scan_segment(ctx, &rh->fref, &ss->sd, page, DBGRMSM_SCAN_DATA);
  } else if (ss->flags & DBGRMQM_SF_KEY) {
    dbgrmqmsk_scan_key(ctx, rh, page, inside);
  } else {
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqmnp_next_page_1", 1, KGE_NUM(ss->flags));
  }
  return *page;
}

void dbgrmqmfs_fetch_setup(dbgc *ctx, dbgrmmdrh *rh) {
  kgsmp *gp = ctx->gp;
  if (!(rh->flags & DBGRMMD_HF_PREPARED)) kgesec0(gp, dbgc_fac(ctx), DBGRMQM_ERR_NOTOPEN);
  if (!(rh->flags & DBGRMMD_HF_BUFFERS)) kgesec1(gp, dbgc_fac(ctx), DBGRMQM_ERR_BUFFERS, KGE_NUM(2));
  auto *ss = scan_of(ctx, rh);
  if ((rh->flags & DBGRMMD_HF_TAIL) && ss->ob) kgesin(gp, dbgc_fac(ctx), "dbgrmqmo_fetch_setup_and_cont", 0);
  if (ss->flags & DBGRMQM_SF_START) {
    ss->exec_id = g_execs.fetch_add(1, std::memory_order_relaxed) + 1;
    rh->rownum = 1;
    rh->pseudo_flags &= ~uint32_t(DBGRMQM_PF_ROWOUT);
    rh->fetch_svc1 = 0x7FFFFFFF;   // LAST_RECNO
    rh->fetch_svc2 = 0;            // FIRST_RECNO
    rh->sysdate_len = 7;
    rh->systime_len = 20;
    rh->rownum_len = 4;
    rh->rowcnt_len = 4;
    bool kept = (ss->flags & DBGRMQM_SF_KEEPKEY) && ss->inlist_cnt;
    bool ext = dbgrmqmx_is_ext(rh);
    if (!(ss->flags & (DBGRMQM_SF_JOINED | DBGRMQM_SF_RAW)) && !kept && !ext) dbgrmqm_choose_key(ctx, rh);
    dbgrmqm_key_filter_plan(ctx, rh);
    if (ext) dbgrmqmxs_ext_start(ctx, rh, !(ss->flags & DBGRMQM_SF_JOINED));
    ss->flags &= uint16_t(~DBGRMQM_SF_KEEPKEY);
    // A new execution reads its pages afresh; its runs start short and
    // double, so a query that stops at its first rows reads little.
    ss->ra.count = 0;
    dbgrmfl_run_drop(ctx, &ss->ra_next);
    dbgrmfl_run_drop(ctx, &ss->ra_after);
    ss->ra_size = 0;
    ss->ra_used = 0;
    ss->ra_last = 0;
    ss->kra.count = 0;
    ss->kn.count = 0;
    ss->kra_size = ss->kra_used = ss->kra_last = 0;
    rh->rowtrace = dbgrmqmte_trace_enabled(ctx, rh);
    if (rh->proj_cnt && rh->projfn) {
      // An aggregate without a grouping groups every row.
      bool agg = false;
      for (uint16_t i = 0; i < rh->proj_cnt; ++i) {
        auto *fp = static_cast<dbgrmqmfp *>(rh->proj[i]);
        agg |= fp && fp->node && fp->vfield && fp->vfield->agg;
      }
      auto *ob = static_cast<dbgrmqmob *>(ss->ob);
      if (agg && (!ob || !(ob->flags & DBGRMQMO_GROUP))) {
        if (!dbgrmqmoi_order_by(ctx, rh, nullptr, 0, 1, 0, 0, 2)) kgerse(gp);
        if (!ob && ss->ob) static_cast<dbgrmqmob *>(ss->ob)->flags |= DBGRMQMO_WHOLE;
      }
      dbgrmqmpe_projection_eval(ctx, rh, DBGRMQM_PE_FIRST);
    }
  }
  rh->pseudo_flags &= ~uint32_t(DBGRMQM_PF_TAKEN);
}

void dbgrmqm_row_out(dbgrmmdrh *rh) { rh->pseudo_flags |= DBGRMQM_PF_ROWOUT; }

void dbgrmqm_number_next(dbgrmmdrh *rh) {
  if (!(rh->pseudo_flags & DBGRMQM_PF_ROWOUT)) return;
  rh->pseudo_flags &= ~uint32_t(DBGRMQM_PF_ROWOUT);
  ++rh->rownum;
}

namespace {

// The record of every row examined: straight into the bucket when it can,
// else through the slot (which tests may have replaced).
void trace_row(dbgc *ctx, const dbgrmqmss *ss, uint64_t row_ctl, void *row_bucket, bool pass) {
  static constexpr const char *kRowText = DBGRMMD_AT("block=0x%08x slot=0x%04x filter=%d\n");
  if (dbgd_trc.trc != &dbgtTrc_int ||
      dbgtTrcWords<kU32, kU16, kU32>(ctx, DBGRMMD_COMP, 0, uint32_t(row_ctl), "dbgrmqmif_internal_fetch", row_bucket,
                                     kRowText, ss->curblk_scan, uint16_t(ss->cursno_scan), pass ? 1 : 0) < 0)
    dbgd_trc.trc(ctx, DBGRMMD_COMP, 0, uint32_t(row_ctl), uint32_t(row_ctl >> 32), "dbgrmqmif_internal_fetch",
                 row_bucket, kRowText, 3, kU32, ss->curblk_scan, kU16, int(ss->cursno_scan), kU32, pass ? 1 : 0);
}

}  // namespace

void dbgrmqmif_internal_fetch(dbgc *ctx, dbgrmmdrh *rh, uint32_t *eod, int32_t *newer) {
  kgsmp *gp = ctx->gp;
  dbgrmqm_number_next(rh);
  if (dbgrmqmx_is_ext(rh)) return dbgrmqmxf_ext_fetch(ctx, rh, eod, newer);
  auto *ss = scan_of(ctx, rh);
  const dbgrmmdrs *rs = rh->shared;
  *eod = 0;
  dbgrmblpd *pd = &ss->dp_desc;
  // The per-row filter record asks for its control once per call, not
  // once per page or row.
  void *row_bucket = dbgrmmd_bucket(rh);
  uint64_t row_ctl = dbgrmmdtc_trace_ctl(ctx, 1, kMem, row_bucket, "dbgrmqmif_internal_fetch", __FILE_NAME__,
                                         __LINE__);
  for (;;) {
    // The body's check as the page load made it, kNoDhoff when this call did
    // not load the page or changed it since.
    uint32_t loaded_dhoff = kNoDhoff;
    if (ss->curblk_scan == 0) {
      ss->flags &= uint16_t(~DBGRMQM_SF_PAGE);
      uint32_t next = 0;
      if (!dbgrmqmnp_next_page(ctx, rh, &next, nullptr)) break;
      ss->curblk_scan = next;
      ss->cursno_scan = 0;
    }
    if (!(ss->flags & DBGRMQM_SF_PAGE)) {
      *pd = dbgrmblpd{pd->buf, ss->curblk_scan, DBGRM_KIND_DATA, 0};
      get_scan_page(ctx, rh, ss, pd);
      if (pd->flags & DBGRMBL_UNUSABLE) dbgrmbl_note_damaged(ctx, rh, ss->curblk_scan);
      if ((pd->flags & DBGRMBL_UNUSABLE) || pd->kind != DBGRM_KIND_DATA) {
        if (ss->flags & DBGRMQM_SF_KEY) ss->flags_kp |= DBGRMQM_KF_ADVANCE;
        ss->curblk_scan = 0;
        continue;
      }
      ss->flags |= DBGRMQM_SF_PAGE;
      const uint8_t *body = pd->buf + DBGRM_HDR_SIZE;
      // A body the load checked is not walked row by row again.
      uint32_t d = (pd->flags & DBGRMBL_CHECKED) ? kdb::dhoff_sound(body) : kdbdhoff(body);
      if (d && (body[d] & DBGRM_DH_BIROW) && rh->mode == DBGRMMD_WRITE) dbgrmdmcbi_cleanup_birec(ctx, rh, pd);
      else loaded_dhoff = d;
      ss->page_dhoff = loaded_dhoff;
    } else if (rh->mode == DBGRMMD_READ) {
      // A reading handle's page stays as its load left it between calls.
      loaded_dhoff = ss->page_dhoff;
    }
    if (newer) {
      // The relation's change stamp as the handle took it at open (a writer
      // raised it): a later one on the page is a change made since.
      const uint8_t *b = pd->buf + DBGRM_HDR_SIZE;
      uint64_t page_stamp = (uint64_t(rd16(b + 12)) << 32) | (uint64_t(rd16(b + 10)) << 16) | rd16(b + 8);
      uint64_t open_stamp = (uint64_t(rs->stamp_wrap) << 32) | rs->stamp;
      *newer = page_stamp > open_stamp ? 1 : 0;
    }
    // The body is checked once per call: nothing below changes the page
    // until the call returns.
    uint32_t dhoff = loaded_dhoff != kNoDhoff ? loaded_dhoff : kdbdhoff(pd->buf + DBGRM_HDR_SIZE);
    uint32_t nslots = slots_at(pd->buf, dhoff, DBGRMBL_TAB_RECORDS);
    uint32_t fields = uint32_t(rs->field_cnt < 0 ? 0 : rs->field_cnt);
    if (fields > uint32_t(kMaxFields)) fields = kMaxFields;
    // Each row read fills the first `fields` entries whole: no clearing per row.
    const uint8_t *cols[DBGRM_MAX_FIELDS];
    uint16_t lens[DBGRM_MAX_FIELDS];
    uint8_t nulls[DBGRMDM_NULL_BYTES];
    for (; uint32_t(ss->cursno_scan) < nslots; ++ss->cursno_scan) {
      if (ss->kf_cols && !rh->rowtrace && key_differs(ss, dbgrmblrra_record_at(pd->buf, dhoff, ss->cursno_scan))) {
        // Examined, and failed, as the predicates would have it.
        ss->ridblk_scan = ss->curblk_scan;
        ss->ridsno_scan = ss->cursno_scan;
        ++ss->examined_cnt;
        if (row_ctl) trace_row(ctx, ss, row_ctl, row_bucket, false);
        if (ss->row_limited && rh->rownum >= ss->row_limit) ss->flags |= DBGRMQM_SF_LIMITED;
        continue;
      }
      kdrhd head;
      const uint8_t *row =
          dbgrmblrrs_read_record_sound(pd->buf, dhoff, ss->cursno_scan, &head, cols, lens, nulls, fields);
      if (!row) continue;
      if (!(head.flag & 0x08)) continue;
      ss->ridblk_scan = ss->curblk_scan;
      ss->ridsno_scan = ss->cursno_scan;
      // A moved row is reported under its head's address; one whose head
      // does not point back is an orphan.
      if (!(head.flag & 0x20) && !moved_row_head(ctx, rh, ss, head)) continue;
      ++ss->examined_cnt;
      bool pass = dbgrmqm_row_passes(ctx, rh, &head, cols, lens, nulls);
      if (rh->rowtrace) dbgrmqmtr_trace_rec(ctx, rh, row, cols, lens, nulls, pass ? 1 : 0);
      if (row_ctl) trace_row(ctx, ss, row_ctl, row_bucket, pass);
      if (pass && ss->ob && !(ss->flags & DBGRMQM_SF_COLLECTED)) {
        // Ordered or grouped: every row goes to the order-by area first.
        if (!(ss->flags & DBGRMQM_SF_JOINED)) ++ss->fetched_cnt;
        dbgrmqmpr_put_rec(ctx, rh, static_cast<dbgrmqmob *>(ss->ob), row, kdr9igtl(row, 0), ss->ridblk_scan,
                          uint16_t(ss->ridsno_scan), newer);
        continue;
      }
      if (!pass) {
        if (ss->row_limited && rh->rownum >= ss->row_limit) ss->flags |= DBGRMQM_SF_LIMITED;
        continue;
      }
      if (ss->row_limited && rh->rownum >= ss->row_limit) {
        // The row number limit is reached: rows were left out.
        ss->flags |= DBGRMQM_SF_LIMITED;
        goto end;
      }
      if (!(ss->flags & DBGRMQM_SF_JOINED)) ++ss->fetched_cnt;
      dbgrmqmmr_marshall_row(ctx, rh, &head, cols, lens, nulls);
      dbgrmqm_row_out(rh);
      dbgrmqmn_next(ctx, rh);
      ++ss->cursno_scan;
      return;
    }
    if (ss->flags & DBGRMQM_SF_KEY) ss->flags_kp |= DBGRMQM_KF_ADVANCE;
    ss->curblk_scan = 0;
    ss->cursno_scan = 0;
    if (ss->flags & DBGRMQM_SF_ONEPAGE) break;
  }
end:
  dbgrmdmft_free_temp(ctx, rh);
  ss->flags |= DBGRMQM_SF_END;
  *eod = 1;
  (void)gp;
}

void dbgrmqmf_fetch_real(dbgc *ctx, dbgrmmdrh *rh, uint32_t *result, int32_t *newer) {
  kgsmp *gp = ctx->gp;
  *result = 0;
  if (!rh) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(2));
  dbgrmmd_check_handle(ctx, rh);
  uint64_t id = dbgrmmd_push(ctx, rh, "dbgrmqmf_fetch_real");
  int err = dbgc_protect(ctx, [&] {
    if (rh->mode == DBGRMMD_NOACCESS) kgesec2(gp, dbgc_fac(ctx), DBGRMQM_ERR_MODE, KGE_NUM(2), KGE_NUM(0));
    dbgrmqmfs_fetch_setup(ctx, rh);
    auto *ss = scan_of(ctx, rh);
    uint32_t eod = 1;
    bool ran = false;
    if (!(ss->flags & DBGRMQM_SF_END) &&
        (!(rh->shared->flags & DBGRMMD_SF_NOFILE) || (ss->flags & DBGRMQM_SF_RAW))) {
      ran = true;
      for (;;) {
        dbgrmqmci_check_interrupt(ctx, rh);
        int32_t before = kgetop(gp);
        rh->rowcnt = 1;
        int e = dbgc_protect(ctx, [&] {
          dbgrmqmpe_projection_eval(ctx, rh, DBGRMQM_PE_GROUP);
          auto *ob = static_cast<dbgrmqmob *>(ss->ob);
          if (!ob) return dbgrmqmif_internal_fetch(ctx, rh, &eod, newer);
          if (!(ss->flags & DBGRMQM_SF_COLLECTED)) {
            dbgrmqmif_internal_fetch(ctx, rh, &eod, newer);
            ss->flags = uint16_t((ss->flags | DBGRMQM_SF_COLLECTED) & ~DBGRMQM_SF_END);
          }
          dbgrmqmgr_get_rec(ctx, ob, rh, &eod, newer);
        });
        if (!e && !eod && rh->having_pred && !holds(ctx, rh->having_pred)) continue;
        if (!e) break;
        bool fatal = kgetop(gp) > before && kgeerr(gp, kgetop(gp) - 1) == 48001;
        if (fatal || !(ss->flags & DBGRMQM_SF_SKIPERR)) kgerse(gp);
        ++ss->cursno_scan;
        if (ss->errrow_cb) ss->errrow_cb(ctx, ss->errrow_ctx);
        kge::drop_to(gp, before);
      }
    }
    if ((rh->pseudo_flags & DBGRMQM_PF_CURRVAL) && !(rh->pseudo_flags & DBGRMQM_PF_HADNEXT))
      kgesec0(gp, dbgc_fac(ctx), DBGRMQM_ERR_CURRVAL);
    if (eod) {
      if (ran) end_of_data(ctx, rh);
      DBGRMMD_TRC(ctx, rh, 1, kMem, "dbgrmqmf_fetch_real",
                  "Relation %s Examined %d Fetched %d Rows flg = %d kpflg = %d\n", 5, kText, rh->shared->name, kU32,
                  ss->examined_cnt, kU32, ss->fetched_cnt, kU16, int(ss->flags), kU16, int(ss->flags_kp));
      ss->flags |= DBGRMQM_SF_END;
      *result = DBGRMQM_EOD;
    } else if (ran) {
      dbgrmqmpe_projection_eval(ctx, rh, DBGRMQM_PE_ROW);
    }
  });
  dbgrmmd_pop(ctx, id);
  (void)kProcessId;
  if (err) kgerse(gp);
}

int dbgrmqmf_fetch(dbgc *ctx, dbgrmmdrh *rh, uint32_t *result, int32_t *newer) {
  int err = dbgc_protect(ctx, [&] {
    if (rh && rh->magic == DBGRMMD_HANDLE_MAGIC && rh->join_type == DBGRMJ_JOINED) {
      // The answer is the join's (0, 1, 2 or 10).
      dbgrmjfc_fetch_compare(ctx, rh, rh->join_driving, result, newer);
    } else {
      dbgrmqmf_fetch_real(ctx, rh, result, newer);
      auto *ss = scan_of(ctx, rh);
      if (ss->flags & DBGRMQM_SF_LIMITED) *result |= DBGRMQM_LIMITED;
      if (!(*result & DBGRMQM_EOD)) *result |= DBGRMQM_ROW;
      if (rh->join_type == DBGRMJ_DRIVING) rh->flags |= DBGRMJ_HF_NEWROW;
    }
    auto *ss = scan_of(ctx, rh);
    bool ended = ss->flags & DBGRMQM_SF_END;
    rh->recnoblk = ended ? 0 : ss->ridblk_scan;
    rh->recnoslt = ended ? 0 : uint32_t(ss->ridsno_scan);
  });
  return err ? 0 : 1;
}

}  // extern "C"
