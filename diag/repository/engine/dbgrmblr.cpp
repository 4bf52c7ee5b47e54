// Rows of data and key pages: records, meta rows, the range index of the
// keys and the free-space test. The data-block routines format and decode
// the rows; the free-space counters are kept here. Every change keeps the
// page it started from in the handle's block check buffer and ends with the
// body check; a change that cannot be made leaves the page as it was.
#include <cstring>
#include <utility>

#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/repository/engine/dbgrmbl.h"
#include "diag/repository/engine/dbgrmmd.h"
#include "diag/repository/engine/dbgrmpg.h"
#include "diag/repository/engine/dbgrmsm.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "kernel/kgapi.h"

namespace {

// Builds, reads and changes the rows of a page in memory, and keeps the chains of key pages that
// say which data page covers which key range. Table 0 of a page holds its meta row in slot 0 and,
// on a key page, one range entry per data page from slot 1 on; table 1 holds records. Body finds
// the directories, and the row functions change space counters, directory and row bytes together,
// then check the result. They leave the write to the caller, while the range functions read a key
// page, change it through them and store it. A key's root page names the chain's tail, each key
// page names the next, and a data page's meta row names the key page of its entry.
constexpr int kMaxKeys = DBGRM_MAX_KEYS, kMaxFields = DBGRM_MAX_FIELDS;

enum : uint8_t { kMetaHead = DBGRM_RH_META, kKeyHead = DBGRM_RH_KEY };
// The member count is a 16-bit number at byte 3 of the meta row. A range entry has three columns:
// lowest image, highest image and data page number. A key page's meta row has four: key object,
// next page, map page and tail page.
enum { kMcntOff = 3, kKeyCols = 3, kKeyMetaCols = 4 };
// The decoder clears the NULL bits of all of a row's columns, however few
// it is asked for.
enum { kNullBytes = KDR_MAXCOLS / 8 + 1 };

int16_t rd16(const uint8_t *p) { int16_t v; memcpy(&v, p, 2); return v; }
uint32_t rd32(const uint8_t *p) { uint32_t v; memcpy(&v, p, 4); return v; }
// Keeps the low 16 bits, so -1 is stored as 0xFFFF and rd16 gives -1 again.
void wr16(uint8_t *p, int v) { int16_t x = int16_t(v); memcpy(p, &x, 2); }

// The data header and directories of a page body.
struct Body {
  // Offsets held in the directories count from the data header dh, not from the start of the page
  // or the body. A Body holds pointers into the page and no copy, so what one accessor writes the
  // next one sees.
  uint8_t *page;
  uint8_t *body;
  uint8_t *dh;
  uint32_t span;        // bytes from the data header to the body end
  uint32_t hlen;
  bool ok;              // the data header lies inside the body

  // Walks the rows of the body through kdbdhoff. A caller that already has the answer uses the
  // other constructor and saves that walk.
  explicit Body(uint8_t *p) : Body(p, kdbdhoff(p + DBGRM_HDR_SIZE)) {}
  // d: what kdbdhoff answered for the body, 0 for a body whose directory or
  // rows do not lie inside it; a real data header sits after the
  // transaction header.
  Body(uint8_t *p, uint32_t d) : page(p), body(p + DBGRM_HDR_SIZE) {
    // 22 bytes of the data header are read by fixed offsets, so all of them must lie inside the
    // body.
    ok = d >= 24 && d + 22 <= DBGRM_BODY_SIZE;
    // Without a data header there is nothing to index: no tables, no rows.
    dh = ok ? body + d : body;
    span = ok ? DBGRM_BODY_SIZE - d : 0;
    hlen = ok ? kdbdhlen(dh) : 0;
    // A directory said to start past the body end makes the page unusable too. With ok false
    // has_table fails for every table, so count gives 0 and entry and row give null.
    if (hlen > span) ok = false, span = 0;
  }
  int ntab() const { return int8_t(dh[1]); }
  int nrow() const { return rd16(dh + 2); }
  int fsbo() const { return rd16(dh + 6); }
  int fseo() const { return rd16(dh + 8); }
  int avsp() const { return rd16(dh + 10); }
  void set_fseo(int v) { wr16(dh + 8, v); }
  // Both space totals, at bytes 10 and 12, move by the same amount. A positive delta gives space
  // back, a negative one takes it.
  void add_space(int delta) {
    wr16(dh + 10, rd16(dh + 10) + delta);
    wr16(dh + 12, rd16(dh + 12) + delta);
  }
  // The table directory starts at hlen with 4 bytes per table, the first slot and then the row
  // count. The entry must fit whole: with hlen 14, table 1 needs a span of at least 22.
  bool has_table(int t) const { return ok && t >= 0 && t < ntab() && hlen + 4u * uint32_t(t) + 4 <= span; }
  // Checks nothing, so it may be called only for a table has_table accepted.
  int first(int t) const { return rd16(dh + hlen + 4 * t); }
  int count(int t) const { return has_table(t) ? rd16(dh + hlen + 4 * t + 2) : 0; }
  // The row directory follows the table directory, 2 bytes per row, shared by the tables. With
  // hlen 14, two tables and a first slot of 1, slot 3 is at 14 + 8 + 2 * 4 = 30. A slot outside
  // the table gives null.
  uint8_t *entry(int t, int s) const {
    if (!has_table(t) || s < 0 || s >= count(t)) return nullptr;
    uint32_t at = hlen + 4u * uint32_t(ntab()) + 2u * uint32_t(first(t) + s);
    return at + 2 <= span ? dh + at : nullptr;
  }
  // The row in a slot, or null when the slot holds none.
  uint8_t *row(int t, int s) const {
    const uint8_t *e = entry(t, s);
    if (!e) return nullptr;
    int off = rd16(e);
    // Rows lie from fseo up to the body end. A smaller or negative value in the directory is no
    // row offset but the sign of a slot without a row.
    if (off < fseo() || off < 0 || uint32_t(off) >= span) return nullptr;
    return dh + off;
  }
  // The flags of the data header decide which routine measures the row; one of them needs the
  // header as well as the row.
  uint32_t row_len(const uint8_t *row) const {
    if ((dh[0] & DBGRM_DH_EXTENDED) && !(dh[21] & 0x40) && (dh[21] & 0x23) != 0x20) return kdr9ir2gtl(dh, row, 0);
    return kdr9igtl(row, 0);
  }
};

// A page to change must have a data header inside its body.
Body changeable(dbgc *ctx, uint8_t *page) {
  Body b(page);
  if (!b.ok) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmbl_body_1", 1, KGE_NUM(reinterpret_cast<const dbgrmph *>(page)->dba));
  return b;
}

kdbmcb callbacks(dbgc *ctx) { return kdbmcb{ctx, &dbgrmblam_alloc_mem, &dbgrmblfm_free_mem}; }

// The page as it was before the change starts.
uint8_t *keep_copy(dbgc *ctx, dbgrmmdrh *rh, const uint8_t *page) {
  uint8_t *copy = dbgrmbl_check_copy(ctx, rh);
  // The page may be the check buffer itself, and memcpy must not be given overlapping ranges. The
  // handle has one such buffer, so a later change overwrites the image of an earlier one.
  if (copy != page) memcpy(copy, page, DBGRM_PAGE_SIZE);
  return copy;
}

// Puts the page back as it was and raises the internal error.
[[noreturn]] void undo(dbgc *ctx, dbgrmmdrh *rh, uint8_t *page, const char *tag, uint64_t a, uint64_t b) {
  // Works only after keep_copy was called for this same change; otherwise the image of some other
  // change would be copied over the page.
  memcpy(page, dbgrmbl_check_copy(ctx, rh), DBGRM_PAGE_SIZE);
  kgesin(ctx->gp, dbgc_fac(ctx), tag, 2, KGE_NUM(a), KGE_NUM(b));
}

// Packs the rows so that the free bytes lie together in the gap between fsbo and fseo. Row
// pointers taken before the call are stale after it. A failure restores the page from the check
// buffer, so the whole page must have been saved there first.
void compact(dbgc *ctx, dbgrmmdrh *rh, Body &b, int table, int slot) {
  kdbmcb mcb = callbacks(ctx);
  if (kdb4cpss(b.body, table, slot, DBGRM_BODY_SIZE, &mcb, 1, dbgrmbl_scratch(ctx, rh)) != 0)
    undo(ctx, rh, b.page, "dbgrmbl_compact_1", uint64_t(table), uint64_t(slot));
}

// A page without a meta row has no count to keep, and the call then does nothing.
void member_count(Body &b, int delta) {
  if (uint8_t *meta = b.row(DBGRMBL_TAB_META, 0)) kdrsrc(meta, kMcntOff, delta);
}

// Reads a page through the handle; false when it is unusable.
bool read(dbgc *ctx, dbgrmmdrh *rh, uint8_t *buf, uint32_t no, uint8_t kind) {
  dbgrmblpd pd{buf, no, kind, 0};
  dbgrmblrp_read_page(ctx, rh, &pd);
  return !(pd.flags & DBGRMBL_UNUSABLE);
}

// A key's root and last page, which every range insert starts from: a
// transaction writing under the relation lock reads each once and then
// works from its copy, kept in step with every write of the page as its
// map copies are. A copy is taken only of a page no other transaction's
// stamp is on.
bool read_kept(dbgc *ctx, dbgrmmdrh *rh, uint8_t *buf, uint32_t no) {
  if (dbgrmxc_map_read(ctx, &rh->fref, no, buf)) return true;
  if (!read(ctx, rh, buf, no, DBGRM_KIND_KEY)) return false;
  uint64_t x = dbgrmxc_stamp_of(buf);
  auto *cur = static_cast<dbgrmxcxh *>(ctx->rel_xaction);
  // A page stamped by another transaction is still handed to the caller, but without a copy, so
  // the next call reads it again.
  if (!x || (cur && cur->seq == x)) dbgrmxc_map_keep(ctx, &rh->fref, no, buf);
  return true;
}

// Number and kind come from the page's own header, so a page that is reformatted or changes its
// kind must have both set before it is stored.
void store(dbgc *ctx, dbgrmmdrh *rh, uint8_t *buf) {
  dbgrmblpd pd{buf, reinterpret_cast<const dbgrmph *>(buf)->dba, buf[2], 0};
  dbgrmblsp_store_page(ctx, rh, &pd);
}

uint32_t page_no(const uint8_t *page) { return reinterpret_cast<const dbgrmph *>(page)->dba; }

// The slot of the range entry of a data page in a key page, or -1.
// The body is proven sound once (kdbdhoff walked it): each entry is then
// decoded in one pass.
int find_range(const Body &b, uint32_t data_page) {
  // Slot 0 is the page's meta row, so the search starts at 1.
  for (int s = 1; s < b.count(DBGRMBL_TAB_META); ++s) {
    const uint8_t *row = b.row(DBGRMBL_TAB_META, s);
    if (!row) continue;
    const uint8_t *cols[kKeyCols];
    uint16_t lens[kKeyCols];
    uint8_t nulls[kNullBytes];
    kdrhd head;
    // The length passed is what remains from the row to the body end, which bounds the decoding.
    // Rows with fewer than three columns are no range entries.
    if (kdb::read_sound(row, b.span - uint32_t(row - b.dh), &head, kKeyCols, cols, lens, nulls) < kKeyCols) continue;
    if (lens[2] == 4 && cols[2] && rd32(cols[2]) == data_page) return s;
  }
  return -1;
}
int find_range(const uint8_t *page, uint32_t data_page) { return find_range(Body(const_cast<uint8_t *>(page)), data_page); }

// Bytes of a column's length prefix: one up to KDR_LONGCOL, three above it.
uint32_t prefix(uint32_t n) { return n <= KDR_LONGCOL ? 1 : 3; }

// An upper bound on the pages of a chain: the file's total.
uint32_t page_bound(dbgc *ctx, dbgrmmdrh *rh) {
  dbgrmsmsd sd;
  dbgrmsm_init_sd(&sd);
  uint32_t tp = 0;
  // The load may raise, so it runs protected: the descriptor is freed on both paths and the error
  // is raised again afterwards.
  int err = dbgc_protect(ctx, [&] {
    dbgrmsmlsd_load_sd(ctx, &rh->fref, &sd);
    tp = sd.root_sbh.tp;
  });
  dbgrmsmfsd_free_sd(ctx, &sd);
  if (err) kgerse(ctx->gp);
  return tp;
}


// An open data page past the last data page was opened by a transaction
// that was undone: it holds no row, and nothing else would ever fill it.
bool undone_data_page(dbgc *ctx, dbgrmflfr *fref, dbgrmsmsd *sd, uint8_t *buf, uint32_t page) {
  // A body that kdbdhoff does not accept and a closed page both answer false, so the caller leaves
  // such a page alone.
  uint32_t off = kdbdhoff(buf + DBGRM_HDR_SIZE);
  if (!off || (buf[DBGRM_HDR_SIZE + off] & DBGRM_DH_CLOSED)) return false;
  uint32_t ldb = 0;
  dbgrmsmhwm_ldb(ctx, sd, fref, &ldb, DBGRMSM_LDB_GET);
  return page > ldb;
}

// A live row of the records table decoded.
const uint8_t *read_row(const Body &b, int32_t slot, const uint8_t **cols, uint16_t *lens, uint8_t *nulls,
                        uint32_t field_cnt) {
  const uint8_t *row = b.row(DBGRMBL_TAB_RECORDS, slot);
  if (!row) return nullptr;
  uint32_t want = field_cnt < KDR_MAXCOLS ? field_cnt : uint32_t(KDR_MAXCOLS);
  // Decoded into a buffer of full size, because the caller's may have room only for the columns it
  // asked for. For 10 wanted columns just 2 bytes are copied out.
  uint8_t bits[kNullBytes] = {};
  int32_t cc = kdrrea2(b.dh, row, nullptr, want, cols, lens, bits, nullptr, 0, 0);
  if (nulls) memcpy(nulls, bits, (want + 7) / 8);
  // Columns the row does not have are reported as NULL. For a row of 3 columns and 5 wanted,
  // columns 3 and 4 get a null pointer, length 0 and the bits 0x18. A negative answer of the
  // decoder makes all of them NULL.
  for (uint32_t c = uint32_t(cc < 0 ? 0 : cc); c < want; ++c) {
    if (cols) cols[c] = nullptr;
    if (lens) lens[c] = 0;
    if (nulls) nulls[c / 8] = uint8_t(nulls[c / 8] | (1u << (c % 8)));
  }
  return row;
}

// The body check failed: before (when known) and after go to the trace.
[[noreturn]] void check_failed(dbgc *ctx, const uint8_t *before, const uint8_t *after, int32_t rc, uint64_t a,
                               uint64_t b) {
  // The dumps go to the trace writer. Unlike undo, this raises without putting the page back.
  dbgrmbldc dc{ctx, 0};
  if (before) dbgrmbldb_dump_block(before, &dc);
  dbgrmbldb_dump_block(after, &dc);
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmblcb_check_block_1", 3, KGE_NUM(rc), KGE_NUM(a), KGE_NUM(b));
}

// The page as it was before an insert, in the block check buffer: whole
// when the insert packs the page, else only the bytes the insert changes
// (headers and directories, the meta row head, the free space the row
// takes), the rest filled in from the page when the image is needed.
struct Before {
  // Holds up to three ranges, one for each part an insert changes. A range must be kept before its
  // bytes are changed, since the page is the only source of the old ones.
  uint8_t *copy;
  const uint8_t *page;
  struct Range {
    uint32_t at, end;
  } saved[3] = {};
  int n = 0;
  bool full = false;

  Before(uint8_t *c, const uint8_t *p) : copy(c), page(p) {}
  void keep(uint32_t at, uint32_t end) {
    if (end > DBGRM_PAGE_SIZE) end = DBGRM_PAGE_SIZE;
    if (full || at >= end) return;
    memcpy(copy + at, page + at, end - at);
    saved[n++] = Range{at, end};
  }
  void keep_all() {
    // Must come before any byte changes; once the whole page is saved, later calls of keep add
    // nothing.
    if (full) return;
    memcpy(copy, page, DBGRM_PAGE_SIZE);
    full = true;
  }
  // The whole image, from the saved ranges and the bytes no change reached.
  const uint8_t *image() {
    // Completes the copy once; later calls return it as it is. Bytes outside the saved ranges are
    // taken from the page, which is right only as long as nothing but those ranges was changed.
    if (full) return copy;
    Range r[3];
    memcpy(r, saved, sizeof r);
    // Sorted by start, so that one pass can fill the holes between the ranges.
    for (int i = 1; i < n; ++i)
      for (int j = i; j > 0 && r[j].at < r[j - 1].at; --j) std::swap(r[j], r[j - 1]);
    // With ranges 0 to 100 and 3000 to 3050 saved, bytes 100 to 2999 and 3050 to 4095 come from
    // the page. A range that starts inside an earlier one leaves no hole, and at never moves back.
    uint32_t at = 0;
    for (int i = 0; i < n; ++i) {
      if (r[i].at > at) memcpy(copy + at, page + at, r[i].at - at);
      if (r[i].end > at) at = r[i].end;
    }
    if (at < DBGRM_PAGE_SIZE) memcpy(copy + at, page + at, DBGRM_PAGE_SIZE - at);
    full = true;
    return copy;
  }
};

[[noreturn]] void undo(dbgc *ctx, Before &bi, uint8_t *page, const char *tag, uint64_t a, uint64_t b) {
  // The image is completed from the page before the page is overwritten with it.
  memcpy(page, bi.image(), DBGRM_PAGE_SIZE);
  kgesin(ctx->gp, dbgc_fac(ctx), tag, 2, KGE_NUM(a), KGE_NUM(b));
}

// An insert into a body whose rows are proven (b built from kdbdhoff's
// answer or a read's check): nothing walks them again. A page that had to
// be packed is checked whole; else what the insert could break is.
void insert(dbgc *ctx, dbgrmmdrh *rh, Body &b, int32_t table, uint32_t size, const kdrhd *head,
            const uint8_t *const *cols, const uint16_t *lens, const uint8_t *nulls, int32_t *slot) {
  uint8_t *page = b.page;
  // The size the caller counted with must be the size the row will have when written, since both
  // the space totals and the row's place are computed from it.
  if (table < 0 || table > 1 || kdrrsz(head->flag, head->cc, lens, nulls) != size)
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmblir_insert_record_3", 2, KGE_NUM(table), KGE_NUM(size));
  Before bi(dbgrmbl_check_copy(ctx, rh), page);
  // Directory growth is added to the row. A table that exists needs 2 bytes unless it has a free
  // slot. A new table needs 4 for its entry and 2 for the slot, plus 4 for each table missing
  // before it: table 1 costs 6 with one table present and 10 with none.
  uint32_t needed = size;
  if (b.has_table(table))
    needed += kdbfrt(b.dh, table) ? 0 : 2;
  else
    needed += uint32_t(table - b.ntab()) * 4 + 6;
  if (b.fseo() - b.fsbo() < int(needed)) {
    // The whole page is saved first, because packing moves rows outside the three ranges and
    // because compact restores from this same buffer.
    bi.keep_all();
    compact(ctx, rh, b, table, -1);
  }
  // A row that an empty page could not hold either is refused here, before
  // anything is written outside the gap.
  if (b.fseo() - b.fsbo() < int(needed)) undo(ctx, bi, page, "dbgrmblir_insert_record_1", size, needed);
  // Taken after any packing and before the first change, so that the check at the end can compare
  // the counts with what one insert should make of them.
  kdb::Counts was = kdb::counts(b.body);
  uint32_t dir = uint32_t(b.dh - page);
  // The directory grows into the gap by what needed counts beyond the row.
  bi.keep(0, dir + uint32_t(b.fsbo()) + (needed - size));
  int32_t s = kdbfri(b.dh, table, 0);
  if (kdb::make_entry_sound(b.body, table, s) != 0)
    undo(ctx, bi, page, "dbgrmblir_insert_record_2", uint64_t(table), uint64_t(s));
  // Rows are placed downwards from fseo: with fseo at 3000 a row of 100 bytes starts at 2900. The
  // new slot may have moved fsbo up, so the bound is tested again before the row is written.
  int end = b.fseo() - int(size);
  uint8_t *e = b.entry(table, s);
  if (!e || end < b.fsbo()) undo(ctx, bi, page, "dbgrmblir_insert_record_2", uint64_t(table), uint64_t(s));
  // The free bytes the row will cover are saved too, so that an undo gives back the page exactly,
  // unused bytes included.
  bi.keep(dir + uint32_t(end), dir + uint32_t(end) + size);
  b.set_fseo(end);
  b.add_space(-int(size));
  wr16(e, end);
  kdrwri(b.dh + end, head, 0, cols, lens, nulls);
  // A record with this flag is counted in the meta row, whose first 5 bytes, up to the end of the
  // count, are saved before they change.
  if (table != DBGRMBL_TAB_META && (head->flag & 0x40)) {
    if (uint8_t *meta = b.row(DBGRMBL_TAB_META, 0)) {
      uint32_t at = uint32_t(meta - page);
      bi.keep(at, at + kMcntOff + 2);
    }
    member_count(b, 1);
  }
  if (slot) *slot = s;
  // After packing, every row may have moved, so the whole body is checked. Otherwise the new slot,
  // its row and the counts from before suffice.
  int32_t rc = bi.full ? kdb4chk1(b.body, 0, 10, DBGRM_BODY_SIZE, nullptr, nullptr, nullptr)
                       : kdb::check_insert(b.body, table, s, size, was);
  if (rc) check_failed(ctx, bi.image(), page, rc, size, needed);
}

}  // namespace

extern "C" {

// The numbers a and b take no part in the check; they are passed on to the error so that it tells
// which change failed.
void dbgrmblcb_check_block(dbgc *ctx, const uint8_t *before, const uint8_t *after, uint64_t a, uint64_t b) {
  kdbmcb mcb = callbacks(ctx);
  int32_t rc = kdb4chk1(after + DBGRM_HDR_SIZE, 0, 10, DBGRM_BODY_SIZE, ctx, &mcb, nullptr);
  if (rc) check_failed(ctx, before, after, rc, a, b);
}

void dbgrmblcw_check_written(dbgc *ctx, const uint8_t *page) {
  // The other page kinds are passed over unchecked.
  if (page[2] != DBGRM_KIND_DATA && page[2] != DBGRM_KIND_KEY) return;
  kdbmcb mcb = callbacks(ctx);
  int32_t rc = kdb4chk1(page + DBGRM_HDR_SIZE, 0, 10, DBGRM_BODY_SIZE, ctx, &mcb, nullptr);
  if (rc) check_failed(ctx, nullptr, page, rc, page_no(page), 0);
}

void dbgrmblir_insert_record(dbgc *ctx, dbgrmmdrh *rh, uint8_t *page, int32_t table, uint32_t size,
                             const kdrhd *head, const uint8_t *const *cols, const uint16_t *lens,
                             const uint8_t *nulls, int32_t *slot) {
  // Building the Body walks the rows, and that walk is the proof insert relies on.
  Body b = changeable(ctx, page);
  insert(ctx, rh, b, table, size, head, cols, lens, nulls, slot);
}

void dbgrmblirs_insert_record_sound(dbgc *ctx, dbgrmmdrh *rh, uint8_t *page, uint32_t dhoff, int32_t table,
                                    uint32_t size, const kdrhd *head, const uint8_t *const *cols,
                                    const uint16_t *lens, const uint8_t *nulls, int32_t *slot) {
  Body b(page, dhoff);
  // A dhoff of 0, kdbdhoff's answer for a body it does not accept, ends here with the same error
  // as the walking form.
  if (!b.ok) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmbl_body_1", 1, KGE_NUM(page_no(page)));
  insert(ctx, rh, b, table, size, head, cols, lens, nulls, slot);
}

const uint8_t *dbgrmblrr_read_record(const uint8_t *page, int32_t slot, const uint8_t **cols, uint16_t *lens,
                                     uint8_t *nulls, uint32_t field_cnt) {
  return read_row(Body(const_cast<uint8_t *>(page)), slot, cols, lens, nulls, field_cnt);
}

const uint8_t *dbgrmblrrs_read_record_sound(const uint8_t *page, uint32_t dhoff, int32_t slot, kdrhd *head,
                                            const uint8_t **cols, uint16_t *lens, uint8_t *nulls, uint32_t field_cnt) {
  Body b(const_cast<uint8_t *>(page), dhoff);
  const uint8_t *row = b.row(DBGRMBL_TAB_RECORDS, slot);
  if (!row) return nullptr;
  // The row's end is bounded by the body end, as in find_range.
  kdb::read_sound(row, b.span - uint32_t(row - b.dh), head, field_cnt, cols, lens, nulls);
  return row;
}

// Replaces a row whole. A shorter or equal one is written over the old one; a longer one goes to a
// new place in the gap under the same slot number. When it does not fit, nofit is set to 1 with
// the page unchanged, and the caller must find another place.
void dbgrmblur_update_record(dbgc *ctx, dbgrmmdrh *rh, uint8_t *page, int32_t table, int32_t slot,
                             const kdrhd *head, const uint8_t *const *cols, const uint16_t *lens,
                             const uint8_t *nulls, uint32_t newlen, int32_t *nofit) {
  uint8_t *copy = keep_copy(ctx, rh, page);
  Body b = changeable(ctx, page);
  *nofit = 0;
  uint8_t *row = b.row(table, slot);
  if (!row) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmblur_update_record_1", 1, KGE_NUM(slot));
  if (kdrrsz(head->flag, head->cc, lens, nulls) != newlen)
    undo(ctx, rh, page, "dbgrmblur_update_record_3", uint64_t(slot), newlen);
  int L = int(b.row_len(row)), N = int(newlen);
  int at = int(row - b.dh);
  if (N > L) {
    // Growth equal to the free total is refused as well: from 100 to 150 bytes with avsp 50 gives
    // nofit.
    if (N - L >= b.avsp()) {
      *nofit = 1;
      return;
    }
    // The new copy needs N contiguous bytes, not just the growth, because the old row still
    // occupies its place. Packing makes row and at stale, so at is worked out again from fseo
    // below.
    if (b.fseo() - b.fsbo() < N) compact(ctx, rh, b, table, slot);
    if (b.fseo() - b.fsbo() < N) undo(ctx, rh, page, "dbgrmblur_update_record_2", uint64_t(slot), uint64_t(N));
    at = b.fseo() - N;
    b.set_fseo(at);
    wr16(b.entry(table, slot), at);
  }
  // Only the difference counts in the totals: from 100 to 150 bytes takes 50, since the 100 bytes
  // left behind count as free.
  b.add_space(L - N);
  kdrwri(b.dh + at, head, 0, cols, lens, nulls);
  dbgrmblcb_check_block(ctx, copy, page, uint64_t(L), uint64_t(L));
}

void dbgrmbldr_delete_record(dbgc *ctx, dbgrmmdrh *rh, uint8_t *page, int32_t table, int32_t slot) {
  uint8_t *copy = keep_copy(ctx, rh, page);
  Body b = changeable(ctx, page);
  uint8_t *row = b.row(table, slot);
  if (!row) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmbldr_delete_record_1", 1, KGE_NUM(slot));
  // Flag and length are read now, because the row can no longer be relied on once kdb4mrd has
  // removed it from the directory.
  uint8_t flag = row[0];
  int L = int(b.row_len(row));
  b.add_space(L);
  int16_t s = int16_t(slot);
  int32_t bad = 0;
  if (kdb4mrd(b.dh, table, &s, 1, &bad) != 0)
    undo(ctx, rh, page, "dbgrmbldr_delete_record_2", uint64_t(slot), uint64_t(bad));
  if (table == DBGRMBL_TAB_RECORDS && (flag & 0x08)) {
    uint8_t *meta = b.row(DBGRMBL_TAB_META, 0);
    // When kdrsrc answers 0 after taking one member off the count, the page is packed at once.
    if (meta && kdrsrc(meta, kMcntOff, -1) == 0) compact(ctx, rh, b, DBGRMBL_TAB_RECORDS, -1);
  }
  dbgrmblcb_check_block(ctx, copy, page, uint64_t(L), uint64_t(slot));
}

void dbgrmbldar_delete_all_rows(dbgc *ctx, dbgrmmdrh *rh, uint8_t *page) {
  uint8_t *copy = keep_copy(ctx, rh, page);
  Body b = changeable(ctx, page);
  int n = b.count(DBGRMBL_TAB_RECORDS);
  // Nothing has been changed yet, so a page without records needs no check.
  if (n <= 0) return;
  auto *slots = static_cast<int16_t *>(dbgc_stack_alloc(ctx, sizeof(int16_t) * size_t(n), "slots"));
  // Protected so that the slot list is freed even when an error is raised inside; the error is
  // then raised again.
  int err = dbgc_protect(ctx, [&] {
    int rows = 0, sum = 0;
    for (int s = 0; s < n; ++s) {
      uint8_t *row = b.row(DBGRMBL_TAB_RECORDS, s);
      if (!row) continue;
      // This loop only reads. A row with any other head raises before the first row is removed, so
      // the page is never left half emptied.
      if (row[0] != DBGRM_RH_RECORD)
        kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmbldar_delete_all_rows_2", 1, KGE_NUM(s));
      sum += int(b.row_len(row));
      slots[rows++] = int16_t(s);
    }
    int32_t bad = 0;
    int32_t rc = kdb4mrd(b.dh, DBGRMBL_TAB_RECORDS, slots, rows, &bad);
    if (rc != 0) undo(ctx, rh, page, "dbgrmbldar_delete_all_rows_1", uint64_t(rc), uint64_t(bad));
    // Count and space are settled once for all rows, and packing follows so that the freed bytes
    // form one gap.
    member_count(b, -rows);
    b.add_space(sum);
    compact(ctx, rh, b, DBGRMBL_TAB_RECORDS, -1);
    dbgrmblcb_check_block(ctx, copy, page, uint64_t(sum), uint64_t(rows));
  });
  dbgc_stack_free(ctx, slots);
  if (err) kgerse(ctx->gp);
}

// Cuts a row down to a bare head: the columns are dropped and their bytes counted as free, while
// the slot stays in use.
void dbgrmblurh_update_row_head(dbgc *ctx, dbgrmmdrh *rh, uint8_t *page, int32_t slot, const kdrhd *head,
                                int32_t clear) {
  uint8_t *copy = keep_copy(ctx, rh, page);
  Body b = changeable(ctx, page);
  if (clear) b.dh[0] = uint8_t(b.dh[0] & ~DBGRM_DH_BIROW);
  uint8_t *row = b.row(DBGRMBL_TAB_RECORDS, slot);
  // The flag may already have been cleared above, so the page is restored and not merely left.
  if (!row) undo(ctx, rh, page, "dbgrmblurh_update_row_header_2", uint64_t(slot), 0);
  int E = int(b.row_len(row)), H = kdrhln[head->flag];
  uint8_t old = row[0];
  // A head longer than the row would be written over the bytes that follow it. A row of 120 bytes
  // with a head of 3 gives 117 back.
  if (E - H < 0)
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmblurh_update_row_header_1", 4, KGE_NUM(E), KGE_NUM(H), KGE_NUM(old),
           KGE_NUM(head->flag));
  b.add_space(E - H);
  kdrwrih(row, head, 0);
  // The decision uses the old flag, saved before the head was overwritten: a row that was counted
  // as a member no longer is.
  if (old & 0x40) member_count(b, -1);
  dbgrmblcb_check_block(ctx, copy, page, uint64_t(E), uint64_t(H));
}

// Writes the data page's meta row with every column at full width from the start: 2 bytes, then 6
// per key for key object and page number. Later changes of the links keep the row's length and are
// made in place, even on a full page.
void dbgrmblrms_reserve_meta_space(dbgc *ctx, dbgrmmdrh *rh, uint8_t *page, int32_t) {
  const dbgrmmdrs *rs = rh->shared;
  uint8_t vals[DBGRM_META_COLS][6] = {};
  const uint8_t *cols[DBGRM_META_COLS];
  uint16_t lens[DBGRM_META_COLS];
  // -1 stands for no row slot, and the key page numbers stay 0 until a range entry exists.
  wr16(vals[0], -1);
  cols[0] = vals[0];
  lens[0] = 2;
  for (int i = 0; i < kMaxKeys; ++i) {
    wr16(vals[i + 1], rs->key_obj[i]);
    cols[i + 1] = vals[i + 1];
    lens[i + 1] = 6;
  }
  kdrhd head{kMetaHead, 0, DBGRM_META_COLS, kdrhln[kMetaHead], 0};
  dbgrmblir_insert_record(ctx, rh, page, DBGRMBL_TAB_META, DBGRM_META_ROW_SIZE, &head, cols, lens, nullptr, nullptr);
}

int32_t dbgrmblcfs_check_free_space(const dbgrmmdrh *rh, const uint8_t *page, uint32_t size, int32_t reserve,
                                    int32_t key) {
  return dbgrmblcfss_check_free_space_sound(rh, page, kdbdhoff(page + DBGRM_HDR_SIZE), size, reserve, key);
}

int32_t dbgrmblcfss_check_free_space_sound(const dbgrmmdrh *rh, const uint8_t *page, uint32_t dhoff, uint32_t size,
                                           int32_t reserve, int32_t key) {
  Body b(const_cast<uint8_t *>(page), dhoff);
  // A closed page takes no more rows, however much space it has.
  if (!b.ok || (b.dh[0] & DBGRM_DH_CLOSED)) return 0;
  // The directory bytes are counted as insert counts them for table 0: 6 without any table, else 2
  // unless a slot is free.
  int extra = b.ntab() < 1 ? 6 - 4 * b.ntab() : (kdbfrt(b.dh, 0) ? 0 : 2);
  int needed = int((uint32_t(extra) + size) & 0xFFFF);
  int rows = b.nrow();
  int64_t res = 0;
  if (reserve) {
    const dbgrmmdrs *rs = rh->shared;
    uint32_t w = key < 0 ? rs->max_record_size : key < kMaxKeys ? rs->range_size[key] : 0;
    // Keeps 15 percent of a full-sized row free for each row on the page, so that rows can grow in
    // place. A size of 1010 and 10 rows reserve 151 * 10 = 1510 bytes. nrow counts the rows of all
    // tables, the meta row included.
    res = int64_t(0.15 * w) * rows;
    if (key < 0 && rs->max_record_size >= 200 && rows > 0) {
      // When rows are much smaller than the maximum, three times their average is used instead.
      // With avsp 1914 and 10 rows the average is 2100 / 10 = 210; 630 is below 1010, so 94 * 10 =
      // 940 bytes are reserved and 974 remain usable. The test for rows keeps the division from
      // meeting 0.
      uint16_t avg = uint16_t(uint16_t(4014 - b.avsp()) / uint16_t(rows));
      if (3u * avg <= rs->max_record_size) res = int64_t(0.15 * 3 * avg) * rows;
    }
  }
  return int64_t(b.avsp()) - res >= needed ? 1 : 0;
}

void dbgrmblcbi_create_bi(dbgc *ctx, dbgrmmdrh *rh, uint8_t *page, int32_t slot) {
  dbgrmbldpl links;
  dbgrmbldprmd_dp_rmd(rh, page, nullptr, &links);
  // The slot goes into the meta row first, and the flag that announces it is set after.
  dbgrmbldpwmd_dp_wmd(ctx, rh, page, int16_t(slot), &links);
  // Taken after the meta row was written, because that update used the same buffer. The before
  // image of the check below therefore already holds the slot.
  uint8_t *copy = keep_copy(ctx, rh, page);
  Body b = changeable(ctx, page);
  b.dh[0] = uint8_t(b.dh[0] | DBGRM_DH_BIROW);
  dbgrmblcb_check_block(ctx, copy, page, uint64_t(slot), 0);
}

void dbgrmblrbi_restore_bi(dbgc *ctx, uint8_t *page, dbgrmmdrh *rh) {
  uint8_t *copy = keep_copy(ctx, rh, page);
  Body b = changeable(ctx, page);
  // Only the flag is taken away; the slot number stays in the meta row.
  b.dh[0] = uint8_t(b.dh[0] & ~DBGRM_DH_BIROW);
  dbgrmblcb_check_block(ctx, copy, page, 0, 0);
}

// Reads the links of a data page. Whatever is missing or has the wrong width keeps its default:
// slot -1, key page 0, key object -1. Either output may be null.
void dbgrmbldprmd_dp_rmd(const dbgrmmdrh *rh, const uint8_t *page, int16_t *col0, dbgrmbldpl *links) {
  dbgrmbldpl l;
  l.col0 = -1;
  for (int i = 0; i < kMaxKeys; ++i) l.key_page[i] = 0, l.key_obj[i] = -1;
  Body b(const_cast<uint8_t *>(page));
  if (const uint8_t *row = b.row(DBGRMBL_TAB_META, 0)) {
    const uint8_t *cols[DBGRM_META_COLS] = {};
    uint16_t lens[DBGRM_META_COLS] = {};
    uint8_t nulls[kNullBytes] = {};
    int cc = kdrrea2(b.dh, row, nullptr, DBGRM_META_COLS, cols, lens, nulls, nullptr, 0, 0);
    if (cc >= 1 && lens[0] == 2 && cols[0]) l.col0 = rd16(cols[0]);
    for (int i = 0; i < kMaxKeys && i + 1 < cc; ++i) {
      if (lens[i + 1] != 6 || !cols[i + 1]) continue;
      int16_t obj = rd16(cols[i + 1]);
      // A key object that no longer belongs to the relation links nothing.
      if (obj == -1 || obj != rh->shared->key_obj[i]) continue;
      l.key_obj[i] = obj;
      l.key_page[i] = rd32(cols[i + 1] + 2);
    }
  }
  if (col0) *col0 = l.col0;
  if (links) *links = l;
}

void dbgrmbldpwmd_dp_wmd(dbgc *ctx, dbgrmmdrh *rh, uint8_t *page, int16_t col0, const dbgrmbldpl *links) {
  Body b = changeable(ctx, page);
  const uint8_t *row = b.row(DBGRMBL_TAB_META, 0);
  if (!row) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmbldpwmd_dp_wmd_1", 1, KGE_NUM(page_no(page)));
  kdrhd head;
  // The present head is read and reused so that what else it carries survives the rewrite; only
  // flag and column count are set.
  kdrrrh2(row, &head, 0, 0);
  head.flag = kMetaHead;
  head.cc = DBGRM_META_COLS;
  // The values are gathered outside the page, because the update writes over the row they may have
  // been read from.
  uint8_t vals[DBGRM_META_COLS][6] = {};
  const uint8_t *cols[DBGRM_META_COLS];
  uint16_t lens[DBGRM_META_COLS];
  // -1 means that the caller does not change the slot, and the one in links is written back.
  wr16(vals[0], col0 == -1 ? links->col0 : col0);
  cols[0] = vals[0];
  lens[0] = 2;
  for (int i = 0; i < kMaxKeys; ++i) {
    wr16(vals[i + 1], links->key_obj[i]);
    memcpy(vals[i + 1] + 2, &links->key_page[i], 4);
    cols[i + 1] = vals[i + 1];
    lens[i + 1] = 6;
  }
  int32_t nofit = 0;
  dbgrmblur_update_record(ctx, rh, page, DBGRMBL_TAB_META, 0, &head, cols, lens, nullptr, DBGRM_META_ROW_SIZE,
                          &nofit);
  // The row was created with this same length, so the rewrite takes no space; not fitting means
  // that the page is not as it was set up.
  if (nofit) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmbldpwmd_dp_wmd_2", 1, KGE_NUM(page_no(page)));
}

void dbgrmblkprmd_kp_rmd(const uint8_t *page, dbgrmblkpl *links) {
  dbgrmblkpl l{-1, 0, 0, 0};
  Body b(const_cast<uint8_t *>(page));
  if (const uint8_t *row = b.row(DBGRMBL_TAB_META, 0)) {
    const uint8_t *cols[kKeyMetaCols] = {};
    uint16_t lens[kKeyMetaCols] = {};
    uint8_t nulls[kNullBytes] = {};
    int cc = kdrrea2(b.dh, row, nullptr, kKeyMetaCols, cols, lens, nulls, nullptr, 0, 0);
    // All four columns must have the right width, or the defaults are returned whole. The page
    // then looks like one of no key, and dbgrmblrkp_reuse_key_page sets it up afresh.
    if (cc == kKeyMetaCols && lens[0] == 2 && lens[1] == 4 && lens[2] == 4 && lens[3] == 4 && cols[0] && cols[1] &&
        cols[2] && cols[3])
      l = dbgrmblkpl{rd16(cols[0]), rd32(cols[1]), rd32(cols[2]), rd32(cols[3])};
  }
  *links = l;
}

namespace {
// cols points into vals, so vals must live as long as the row is being written.
void key_meta_cols(const dbgrmblkpl *links, uint8_t (*vals)[4], const uint8_t **cols, uint16_t *lens) {
  wr16(vals[0], links->key_obj);
  memcpy(vals[1], &links->next, 4);
  memcpy(vals[2], &links->map, 4);
  memcpy(vals[3], &links->tail, 4);
  for (int i = 0; i < kKeyMetaCols; ++i) cols[i] = vals[i], lens[i] = i ? 4 : 2;
}
}  // namespace

void dbgrmblkpwmd_kp_wmd(dbgc *ctx, dbgrmmdrh *rh, uint8_t *page, const dbgrmblkpl *links) {
  uint8_t vals[kKeyMetaCols][4];
  const uint8_t *cols[kKeyMetaCols];
  uint16_t lens[kKeyMetaCols];
  key_meta_cols(links, vals, cols, lens);
  kdrhd head{kKeyHead, 0, kKeyMetaCols, kdrhln[kKeyHead], 0};
  int32_t nofit = 0;
  dbgrmblur_update_record(ctx, rh, page, DBGRMBL_TAB_META, 0, &head, cols, lens, nullptr,
                          kdrrsz(kKeyHead, kKeyMetaCols, lens, nullptr), &nofit);
  // All four columns have fixed widths, so the row keeps its length and is rewritten in place.
  if (nofit) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmblkpwmd_kp_wmd_1", 1, KGE_NUM(page_no(page)));
}

void dbgrmblkpi_key_page_init(dbgc *ctx, dbgrmmdrh *rh, uint8_t *page, int16_t key_obj, uint32_t map) {
  // A new key page is a chain of its own: no next page, and itself as the tail. The page must have
  // no rows yet, so that this one gets slot 0, where the readers look for it.
  dbgrmblkpl links{key_obj, 0, map, page_no(page)};
  uint8_t vals[kKeyMetaCols][4];
  const uint8_t *cols[kKeyMetaCols];
  uint16_t lens[kKeyMetaCols];
  key_meta_cols(&links, vals, cols, lens);
  kdrhd head{kKeyHead, 0, kKeyMetaCols, kdrhln[kKeyHead], 0};
  dbgrmblir_insert_record(ctx, rh, page, DBGRMBL_TAB_META, kdrrsz(kKeyHead, kKeyMetaCols, lens, nullptr), &head,
                          cols, lens, nullptr, nullptr);
}

// Accepts null pointers and images never allocated, and sets what it freed to null, so it can
// follow a failed dbgrmblkp_key_page and be called twice.
void dbgrmbl_free_images(dbgc *ctx, uint8_t **min, uint8_t **max) {
  if (min && *min) kghfrf(ctx->gp, ctx->heap, *min, "minbuf");
  if (max && *max) kghfrf(ctx->gp, ctx->heap, *max, "maxbuf");
  if (min) *min = nullptr;
  if (max) *max = nullptr;
}

void dbgrmblkp_key_page(dbgc *ctx, dbgrmmdrh *rh, int32_t key, const uint8_t *page, uint8_t **min, uint8_t **max) {
  kgsmp *gp = ctx->gp;
  const dbgrmmdrs *rs = rh->shared;
  const dbgrmkd *kd = key >= 0 && key < kMaxKeys ? rs->keys[key] : nullptr;
  // Checked before the images are allocated. When a later error is raised, min and max stay set,
  // and the caller has to free them.
  if (!kd) kgesin(gp, dbgc_fac(ctx), "dbgrmblkp_key_page_2", 1, KGE_NUM(key));
  *min = static_cast<uint8_t *>(kghalf(gp, ctx->heap, DBGRMBL_IMG, 0, 0, "minbuf"));
  *max = static_cast<uint8_t *>(kghalf(gp, ctx->heap, DBGRMBL_IMG, 0, 0, "maxbuf"));
  // kdbdhoff walked every live row: each is decoded without the search of
  // the directory for it that the data header would cost, and only up to
  // the last key column.
  Body b(const_cast<uint8_t *>(page));
  uint32_t want = 1;
  // One past the highest field of the key: a key on fields 1 and 4 decodes 5 columns.
  for (int i = 0; i < kd->cnt && i < kMaxKeys; ++i)
    if (kd->fidx[i] >= 0 && uint32_t(kd->fidx[i]) >= want) want = uint32_t(kd->fidx[i]) + 1;
  if (want > KDR_MAXCOLS) want = KDR_MAXCOLS;
  bool any = false;
  uint8_t img[DBGRMBL_IMG];
  // Images in their 2038-byte buffers end with the end mark unless they
  // fill the buffer, so that they measure and compare by themselves. A
  // comparison stops at the end mark: while the rows are walked only the
  // images up to it are kept, and the rest of each buffer is filled once.
  uint32_t nmin = 0, nmax = 0;
  const uint8_t *cols[KDR_MAXCOLS];
  uint16_t lens[KDR_MAXCOLS];
  for (int s = 0; s < b.count(DBGRMBL_TAB_RECORDS); ++s) {
    const uint8_t *row = b.row(DBGRMBL_TAB_RECORDS, s);
    if (!row) continue;
    // Cleared for every row, so that a short row does not show column pointers of the row before.
    memset(cols, 0, want * sizeof cols[0]);
    memset(lens, 0, want * sizeof lens[0]);
    uint8_t nulls[kNullBytes] = {};
    int cc = kdrrea2(nullptr, row, nullptr, want, cols, lens, nulls, nullptr, 0, 0);
    uint32_t len = 0;
    for (int i = 0; i < kd->cnt && i < kMaxKeys; ++i) {
      int f = kd->fidx[i];
      const dbgrmmdfd *fd = f >= 0 && f < rs->field_cnt ? rs->fields[f] : nullptr;
      // A negative field number is tested first, since it would otherwise index the arrays. A
      // field past the row's last column counts as NULL, which is how a record with fewer columns
      // than the key needs still gets an image.
      bool isnull = f < 0 || f >= cc || (nulls[f / 8] & (1u << (f % 8))) || !cols[f];
      // Each key field is appended at len, and the answer is the new length, with 0 for an image
      // that could not be built.
      uint32_t n = dbgrmf_key_image_add(img, len, fd ? fd->type : 0, isnull ? nullptr : cols[f], lens[f < 0 ? 0 : f]);
      if (n == 0) kgesin(gp, dbgc_fac(ctx), "dbgrmblkp_key_page_1", 2, KGE_NUM(page_no(page)), KGE_NUM(s));
      len = n;
    }
    if (len < DBGRMBL_IMG) img[len++] = DBGRM_KI_END;
    if (!any) {
      memcpy(*min, img, len);
      memcpy(*max, img, len);
      nmin = nmax = len;
      any = true;
      continue;
    }
    // The length moves with the image, so the filling after the loop starts right behind the one
    // that was kept.
    if (kdk4cml(img, *min, DBGRMBL_IMG) < 0) memcpy(*min, img, nmin = len);
    if (kdk4cml(img, *max, DBGRMBL_IMG) > 0) memcpy(*max, img, nmax = len);
  }
  // Without any row both lengths are still 0 and the buffers are filled whole, before the marks
  // below are set.
  memset(*min + nmin, DBGRM_KI_END, DBGRMBL_IMG - nmin);
  memset(*max + nmax, DBGRM_KI_END, DBGRMBL_IMG - nmax);
  if (!any) {
    // A page without rows: below every value, and the NULL image above all.
    (*min)[0] = 0x01;
    (*min)[1] = 0x00;
    (*max)[0] = DBGRM_KI_NULL;
  }
}

void dbgrmblrb_reformat_block(dbgc *ctx, dbgrmflfr *fref, uint32_t page) {
  // The old content is not read, so this also works on a page that no longer can be.
  dbgrm_with_pages(ctx, 1, [&](uint8_t *buf) {
    dbgrmbl_format_page(buf, page, DBGRM_KIND_FREE);
    dbgrmblpd pd{buf, page, DBGRM_KIND_FREE, 0};
    dbgrmblwp_write_page(ctx, fref, &pd);
  });
}

void dbgrmblrkp_reuse_key_page(dbgc *ctx, dbgrmmdrh *rh, dbgrmflfr *, uint8_t *page, int16_t key_obj) {
  dbgrmblkpl links;
  dbgrmblkprmd_kp_rmd(page, &links);
  // A page that already belongs to the key is left alone and not written. Any other is emptied,
  // and the range entries it held are gone. With -1 as the key object the page becomes an empty
  // key page of no key.
  if (links.key_obj == key_obj && page[2] == DBGRM_KIND_KEY) return;
  // Taken before the body is formatted, which wipes the meta row. A page that names no map page
  // gets the one computed from its number.
  uint32_t map = links.map ? links.map : dbgrmf_map_page_of(page_no(page));
  keep_copy(ctx, rh, page);
  page[2] = DBGRM_KIND_KEY;
  ktb4frm(page + DBGRM_HDR_SIZE, 1, DBGRM_BODY_SIZE);
  dbgrmblkpi_key_page_init(ctx, rh, page, key_obj, map);
  store(ctx, rh, page);
}

int dbgrmblkk_read_key_kept(dbgc *ctx, dbgrmmdrh *rh, uint8_t *buf, uint32_t page) {
  return read_kept(ctx, rh, buf, page) ? 1 : 0;
}

void dbgrmblakp_allocate_key_page(dbgc *ctx, dbgrmmdrh *rh, dbgrmflfr *fref, uint32_t, uint32_t tail,
                                  int16_t key_obj, dbgrmblkpl *links, int32_t *allocated, dbgrmsmsd *sd,
                                  uint8_t *page) {
  *allocated = 0;
  // A tail that cannot be used is replaced by an empty page, on disk and in the buffer, and then
  // made a key page below. Its entries are lost but the chain goes on.
  if (!read_kept(ctx, rh, page, tail)) {
    dbgrmblrb_reformat_block(ctx, fref, tail);
    dbgrmbl_format_page(page, tail, DBGRM_KIND_FREE);
  }
  dbgrmblrkp_reuse_key_page(ctx, rh, fref, page, key_obj);
  dbgrmblkprmd_kp_rmd(page, links);
  // On return the tail has a next page. When it had one already, allocated stays 0 and page holds
  // the tail as it is.
  if (links->next != 0) return;
  uint32_t next = 0;
  dbgrm_with_pages(ctx, 1, [&](uint8_t *buf) {
    for (;;) {
      dbgrmsmgfp_get_free_page(ctx, fref, sd, &next);
      dbgrmblpd pd{buf, next, DBGRM_KIND_FREE, DBGRMBL_TOLERATE};
      dbgrmblrp_read_page(ctx, rh, &pd);
      bool usable = !(pd.flags & DBGRMBL_UNUSABLE);
      // A key page offered as free is marked full in the space map, so that it is not offered
      // again, and another is asked for. A data page in use is passed over without a mark. An
      // unusable page is taken, since it is overwritten whole.
      if (usable && pd.kind == DBGRM_KIND_KEY) {
        dbgrmsmmpf_mark_page_full(ctx, fref, sd, next, 0);
        continue;
      }
      if (usable && pd.kind == DBGRM_KIND_DATA && !undone_data_page(ctx, fref, sd, buf, next)) continue;
      break;
    }
    dbgrmbl_format_page(buf, next, DBGRM_KIND_KEY);
    dbgrmblkpi_key_page_init(ctx, rh, buf, key_obj, dbgrmf_map_page_of(next));
    // Written as it is, outside any transaction: nothing links to it yet,
    // and a before image of it is then a key page too, never a free page.
    // A transaction holding the handle's pages keeps it until its batch.
    dbgrmblpd fresh{buf, next, DBGRM_KIND_KEY, 0};
    if (rh->xaction && dbgrmxc_holds(ctx, rh->xaction, rh) && !dbgrmxc_is_held(ctx, fref, next))
      dbgrmxc_hold(ctx, rh->xaction, fref, next, buf);
    dbgrmblwp_write_page(ctx, fref, &fresh);
    dbgrmsmmpf_mark_page_full(ctx, fref, sd, next, 0);
  });
  // The link is written last, when the new page is on its way as a formatted key page; the other
  // order could leave a chain leading to a page that is not one.
  links->next = next;
  dbgrmblkpwmd_kp_wmd(ctx, rh, page, links);
  store(ctx, rh, page);
  *allocated = 1;
}


void dbgrmblir_insert_range(dbgc *ctx, dbgrmmdrh *rh, int32_t key, int16_t key_obj, const uint8_t *min,
                            const uint8_t *max, uint32_t data_page, dbgrmsmsd *sd, uint32_t *key_page) {
  kgsmp *gp = ctx->gp;
  dbgrmmdrs *rs = rh->shared;
  if (key < 0 || key >= kMaxKeys) kgesin(gp, dbgc_fac(ctx), "dbgrmblir_insert_range_2", 1, KGE_NUM(key));
  uint32_t root = rs->root_dba[key];
  // Root and tail have a buffer each but can be the same page, as in a new chain, so a change
  // through one buffer makes the other stale.
  dbgrm_with_pages(ctx, 2, [&](uint8_t *bufs) {
    uint8_t *rootp = bufs, *tailp = bufs + DBGRM_PAGE_SIZE;
    if (!read_kept(ctx, rh, rootp, root))
      kgesin(gp, dbgc_fac(ctx), "dbgrmblir_insert_range_1", 1, KGE_NUM(root));
    dbgrmblkpl rl;
    dbgrmblkprmd_kp_rmd(rootp, &rl);
    // A root without a key is adopted by setting its key object. One that belongs to another key
    // is emptied, and its links are read again because its tail is then itself.
    if (rl.key_obj == -1) {
      rl.key_obj = key_obj;
      dbgrmblkpwmd_kp_wmd(ctx, rh, rootp, &rl);
      store(ctx, rh, rootp);
    } else if (rl.key_obj != key_obj) {
      dbgrmblrkp_reuse_key_page(ctx, rh, &rh->fref, rootp, key_obj);
      dbgrmblkprmd_kp_rmd(rootp, &rl);
    }
    uint32_t tail = rl.tail;
    dbgrmblkpl tl;
    int32_t allocated = 0;
    dbgrmblakp_allocate_key_page(ctx, rh, &rh->fref, root, tail, key_obj, &tl, &allocated, sd, tailp);
    // The allocation stored the tail with its new next page, so the buffer is filled from that
    // state.
    if (allocated && !read_kept(ctx, rh, tailp, tail))
      kgesin(gp, dbgc_fac(ctx), "dbgrmblir_insert_range_1", 1, KGE_NUM(tail));
    uint32_t lmin = dbgrmf_key_image_len(min, DBGRMBL_IMG), lmax = dbgrmf_key_image_len(max, DBGRMBL_IMG);
    // Has to equal what kdrrsz gives, or the insert raises. The 8 bytes cover the row head and the
    // page number column; images of 10 and 12 bytes give 10 + 12 + 1 + 1 + 8 = 32.
    uint32_t size = lmin + lmax + prefix(lmin) + prefix(lmax) + 8;
    int32_t reserve = (rs->flags & DBGRMMD_SF_NORESERVE) ? 0 : 1;
    if (!dbgrmblcfs_check_free_space(rh, tailp, size, reserve, key)) {
      // The root page was read before the tail changed: read it again.
      if (!read_kept(ctx, rh, rootp, root))
        kgesin(gp, dbgc_fac(ctx), "dbgrmblir_insert_range_1", 1, KGE_NUM(root));
      dbgrmblkprmd_kp_rmd(rootp, &rl);
      // The next page exists, since the allocation saw to it. With tail 12 leading to 13, the root
      // now names 13 and the entry goes there; 13 gets a next page of its own at the following
      // insert. The full page is not touched again.
      rl.tail = tail = tl.next;
      dbgrmblkpwmd_kp_wmd(ctx, rh, rootp, &rl);
      store(ctx, rh, rootp);
      if (!read_kept(ctx, rh, tailp, tail))
        kgesin(gp, dbgc_fac(ctx), "dbgrmblir_insert_range_1", 1, KGE_NUM(tail));
      // Does nothing for a page that already carries this key, and empties one left with another.
      dbgrmblrkp_reuse_key_page(ctx, rh, &rh->fref, tailp, key_obj);
    }
    const uint8_t *cols[kKeyCols] = {min, max, reinterpret_cast<const uint8_t *>(&data_page)};
    uint16_t lens[kKeyCols] = {uint16_t(lmin), uint16_t(lmax), 4};
    kdrhd head{kKeyHead, 0, kKeyCols, kdrhln[kKeyHead], 0};
    dbgrmblir_insert_record(ctx, rh, tailp, DBGRMBL_TAB_META, size, &head, cols, lens, nullptr, nullptr);
    store(ctx, rh, tailp);
    // The caller needs this number for the data page's meta row, from which the entry is found
    // again.
    if (key_page) *key_page = tail;
    // The next transaction here reads it with its first row.
    rs->tail_hint[key] = tail;
    if (rh->cached) rh->cached->tail_hint[key] = tail;
  });
}

void dbgrmblur_update_range(dbgc *ctx, dbgrmmdrh *rh, const dbgrmkd *, uint32_t key_page, const uint8_t *min,
                            const uint8_t *max, uint32_t data_page, int32_t *nofit) {
  *nofit = 0;
  dbgrm_with_pages(ctx, 1, [&](uint8_t *buf) {
    bool read = read_kept(ctx, rh, buf, key_page);
    Body b(buf);
    int s = read ? find_range(b, data_page) : -1;
    // A data page that names this key page must have an entry in it. When it is missing or the
    // page is unusable, the file is dumped before the error is raised.
    if (s < 0) {
      dbgrmbldf_dump_file(ctx, rh);
      kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmblur_update_range_1", 2, KGE_NUM(data_page), KGE_NUM(key_page));
    }
    kdrhd head;
    kdrrrh2(b.row(DBGRMBL_TAB_META, s), &head, 0, 0);
    head.cc = kKeyCols;
    uint32_t lmin = dbgrmf_key_image_len(min, DBGRMBL_IMG), lmax = dbgrmf_key_image_len(max, DBGRMBL_IMG);
    const uint8_t *cols[kKeyCols] = {min, max, reinterpret_cast<const uint8_t *>(&data_page)};
    uint16_t lens[kKeyCols] = {uint16_t(lmin), uint16_t(lmax), 4};
    dbgrmblur_update_record(ctx, rh, buf, DBGRMBL_TAB_META, s, &head, cols, lens, nullptr,
                            kdrrsz(head.flag, kKeyCols, lens, nullptr), nofit);
    // An entry that does not fit leaves the stored page with the old range, and the caller learns
    // it through nofit.
    if (!*nofit) store(ctx, rh, buf);
  });
}

void dbgrmbldr_delete_range(dbgc *ctx, dbgrmmdrh *rh, uint32_t key_page, uint32_t data_page) {
  dbgrm_with_pages(ctx, 1, [&](uint8_t *buf) {
    // The key page is known here, so a missing entry is an error, unlike in dbgrmblsd_scan_dba.
    // The page stays in its chain even when this was its last entry.
    int s = read_kept(ctx, rh, buf, key_page) ? find_range(buf, data_page) : -1;
    if (s < 0) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmbldr_delete_range_1", 1, KGE_NUM(data_page));
    dbgrmbldr_delete_record(ctx, rh, buf, DBGRMBL_TAB_META, s);
    store(ctx, rh, buf);
  });
}

// Removes the entry of a data page when its key page is not known, by walking the chain from the
// root. Finding none raises nothing.
void dbgrmblsd_scan_dba(dbgc *ctx, dbgrmmdrh *rh, int32_t key, uint32_t data_page) {
  dbgrmmdrs *rs = rh->shared;
  if (key < 0 || key >= kMaxKeys) return;
  uint32_t bound = page_bound(ctx, rh);
  dbgrm_with_pages(ctx, 1, [&](uint8_t *buf) {
    uint32_t p = rs->root_dba[key];
    // A sound chain cannot have more pages than the file, so the bound ends a walk through a chain
    // that runs in a circle.
    for (uint32_t steps = 0; p != 0 && steps < bound; ++steps) {
      if (!read(ctx, rh, buf, p, DBGRM_KIND_KEY)) return;
      dbgrmblkpl links;
      dbgrmblkprmd_kp_rmd(buf, &links);
      if (p == rs->root_dba[key] && links.key_obj == -1) return;
      // A page that belongs to another key is emptied and has no next page afterwards. That is why
      // the links are read again below before the walk goes on.
      dbgrmblrkp_reuse_key_page(ctx, rh, &rh->fref, buf, rs->key_obj[key]);
      int s = find_range(buf, data_page);
      if (s >= 0) {
        dbgrmbldr_delete_record(ctx, rh, buf, DBGRMBL_TAB_META, s);
        store(ctx, rh, buf);
        return;
      }
      dbgrmblkprmd_kp_rmd(buf, &links);
      p = links.next;
    }
  });
}

void dbgrmblpk_populate_key(dbgc *ctx, dbgrmmdrh *rh, int32_t key, int16_t key_obj) {
  // Two descriptors, so that allocating key pages inside the loop does not work on the one that
  // drives the scan.
  dbgrmsmsd scan, space;
  dbgrmsm_init_sd(&scan);
  dbgrmsm_init_sd(&space);
  int err = dbgc_protect(ctx, [&] {
    uint32_t last = 0, p = 0;
    // Read once before any key page is added, so the scan does not run after the pages it
    // allocates itself.
    dbgrmsmhwm_hwm(ctx, &scan, &rh->fref, &last);
    dbgrm_with_pages(ctx, 1, [&](uint8_t *buf) {
      while (dbgrmsmss_scan_segment(ctx, &rh->fref, &scan, &p, DBGRMSM_SCAN_USED) && p < last) {
        dbgrmblpd pd{buf, p, DBGRM_KIND_DATA, DBGRMBL_TOLERATE};
        dbgrmblrp_read_page(ctx, rh, &pd);
        if ((pd.flags & DBGRMBL_UNUSABLE) || pd.kind != DBGRM_KIND_DATA) continue;
        Body b(buf);
        // Only closed data pages get a range entry here; an open one can still take rows that
        // would change its range.
        if (!b.ok || !(b.dh[0] & DBGRM_DH_CLOSED)) continue;
        uint8_t *min = nullptr, *max = nullptr;
        // Protected for each page, so that the two images are freed before an error goes on to the
        // outer level, which frees the descriptors.
        int e2 = dbgc_protect(ctx, [&] {
          dbgrmblkp_key_page(ctx, rh, key, buf, &min, &max);
          uint32_t kp = 0;
          // The entry comes first, because the page number it returns is what the data page has to
          // name. It works in buffers of its own, so buf still holds the data page.
          dbgrmblir_insert_range(ctx, rh, key, key_obj, min, max, p, &space, &kp);
          dbgrmbldpl links;
          dbgrmbldprmd_dp_rmd(rh, buf, nullptr, &links);
          // The links of the other keys were read from the page and are written back unchanged, as
          // is the slot through the -1.
          links.key_page[key] = kp;
          links.key_obj[key] = key_obj;
          dbgrmbldpwmd_dp_wmd(ctx, rh, buf, -1, &links);
          store(ctx, rh, buf);
        });
        dbgrmbl_free_images(ctx, &min, &max);
        if (e2) kgerse(ctx->gp);
      }
    });
  });
  dbgrmsmfsd_free_sd(ctx, &space);
  dbgrmsmfsd_free_sd(ctx, &scan);
  if (err) kgerse(ctx->gp);
}

void dbgrmbldk_delete_key(dbgc *ctx, dbgrmmdrh *rh, dbgrmflfr *fref, uint32_t root) {
  dbgrmsmsd sd;
  dbgrmsm_init_sd(&sd);
  int err = dbgc_protect(ctx, [&] {
    dbgrmsmlsd_load_sd(ctx, fref, &sd);
    uint32_t bound = sd.root_sbh.tp;
    dbgrm_with_pages(ctx, 1, [&](uint8_t *buf) {
      uint32_t p = root;
      for (uint32_t steps = 0; steps < bound; ++steps) {
        // A page that cannot be read hides the rest of the chain, so the work ends there without
        // an error.
        if (!read(ctx, rh, buf, p, DBGRM_KIND_KEY)) return;
        dbgrmblkpl links;
        dbgrmblkprmd_kp_rmd(buf, &links);
        // Saved before the page is reformatted, which wipes the link.
        uint32_t next = links.next;
        if (p == root) {
          // The root stays a key page with no key, so that a later range insert can adopt it.
          dbgrmblrkp_reuse_key_page(ctx, rh, fref, buf, -1);
        } else {
          dbgrmbl_format_page(buf, p, DBGRM_KIND_FREE);
          // Stored as a free page before the space map offers it, so that whoever is given it
          // finds a page of that kind.
          store(ctx, rh, buf);
          dbgrmsmmpe_mark_page_empty(ctx, fref, &sd, p, dbgrmf_map_page_of(p));
        }
        // A link back to the root also ends the walk; otherwise the root would be followed a
        // second time.
        if (next == 0 || next == root) return;
        p = next;
      }
    });
  });
  dbgrmsmfsd_free_sd(ctx, &sd);
  if (err) kgerse(ctx->gp);
}

// The pointer leads into the page itself and holds only as long as the page is neither packed nor
// read over.
const uint8_t *dbgrmblrra_record_at(const uint8_t *page, uint32_t dhoff, int32_t slot) {
  return Body(const_cast<uint8_t *>(page), dhoff).row(DBGRMBL_TAB_RECORDS, slot);
}

}  // extern "C"
