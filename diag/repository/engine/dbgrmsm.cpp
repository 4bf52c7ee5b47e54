// The space manager's work on the map pages through a space descriptor:
// finding a free page (current map, high-water mark, next map, then growth
// of the file), marking pages, the page walk and a new file's first maps.
// A map page goes to the transaction's before-image file before it is
// written, so that it is undone with the pages it describes.
#include "diag/repository/engine/dbgrmsm.h"

#include <cstdarg>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/engine/dbgrmbl.h"
#include "diag/repository/engine/dbgrmmd.h"
#include "diag/repository/engine/dbgrmpg.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "kernel/kgapi.h"

namespace {

bool current_is_root(const dbgrmsmsd *sd) { return sd->curr_blk == sd->root_blk; }

// While the root is the current map page both copies describe one page.
void mirror_root(dbgrmsmsd *sd) {
  if (current_is_root(sd)) sd->curr_sbh = sd->root_sbh;
}
void mirror_current(dbgrmsmsd *sd) {
  if (current_is_root(sd)) sd->root_sbh = sd->curr_sbh;
}

// Makes map page no the current one, in its own buffer, and reads it.
void switch_current(dbgc *ctx, dbgrmflfr *fref, dbgrmsmsd *sd, uint32_t no) {
  if (no == sd->root_blk_dba) {
    if (sd->curr_mem) kghfrf(ctx->gp, ctx->heap, sd->curr_mem, "buf curr");
    sd->curr_mem = nullptr;
    sd->curr_blk = sd->root_blk;
    sd->curr_blk_dba = sd->root_blk_dba;
    sd->curr_sbh = sd->root_sbh;
    return;
  }
  dbgrmsmac_allocate_current(ctx, sd);
  sd->curr_blk_dba = no;
  dbgrmsmrmp_read_map_page(ctx, fref, sd, DBGRMSM_CURRENT);
}

bool covers(const dbgrmsmsbh &h, uint32_t page) { return page >= h.sp && uint64_t(page) < uint64_t(h.sp) + h.cp; }

void print(dbgc *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void print(dbgc *ctx, const char *fmt, ...) {
  if (!ctx->printf_out) return;
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  ctx->printf_out(ctx->gp, "%s", line);
}

void print_map(dbgc *ctx, dbgrmsmsd *sd) {
  const dbgrmsmsbh &c = sd->curr_sbh;
  print(ctx, "tp = %d\thwm = %d\tldb = %d\tcp = %d\tsp = %d\tnm = %d\n", int(c.tp), int(c.hwm), int(c.ldb), int(c.cp),
        int(c.sp), int(c.nm));
  dbgrmsmdbm_dump_bitmap(ctx, sd);
}

// Pages the relation file holds, at least `want` when it does: the count
// of the open descriptor, and the file's size when that is lower (another
// writer may have grown the file).
uint32_t file_pages(dbgc *ctx, dbgrmflfr *fref, uint64_t want) {
  uint32_t n = (fref->flags & DBGRMFL_OPEN) ? fref->fd.bds.nblocks : 0;
  if (n >= want) return n;
  uint64_t size = 0;
  if (!dbgrffs_file_size(ctx, &fref->loc, &size, 0)) kgerse(ctx->gp);
  uint64_t pages = size / DBGRM_PAGE_SIZE;
  return pages > UINT32_MAX ? UINT32_MAX : uint32_t(pages);
}

[[noreturn]] void damaged(dbgc *ctx, dbgrmflfr *fref, uint32_t map, uint64_t described, uint32_t pages) {
  kgesec4(ctx->gp, dbgc_fac(ctx), DBGRMSM_ERR_DAMAGED, KGE_NUM(map), KGE_STR(fref->loc.file.name),
          KGE_NUM(described), KGE_NUM(pages));
  __builtin_unreachable();
}

// Map pages carry no checksum: a head that cannot be a map's (its own
// place, its cover, the root's totals) must not steer a walk. A total past
// the file's size is left to the walk, which stops at the end of the file.
void check_head(dbgc *ctx, dbgrmflfr *fref, const dbgrmsmsd *sd, uint32_t no, const dbgrmsmsbh &h, bool root) {
  uint64_t end = uint64_t(h.sp) + h.cp;
  bool sound = h.sp == uint64_t(no) + 1 && h.cp <= DBGRM_MAP_COVER;
  uint64_t tp = root ? h.tp : sd->root_sbh.tp;
  if (root)
    sound = sound && h.hwm >= h.sp && h.hwm <= h.tp && h.nm >= 1 && h.ldb < h.tp &&
            uint64_t(h.nm - 1) * DBGRM_MAP_STRIDE + DBGRM_MAP_PAGE < h.tp;
  if (!sound || end > tp) damaged(ctx, fref, no, end > tp ? end : tp, file_pages(ctx, fref, 0));
}

}  // namespace

extern "C" {

void dbgrmsm_init_sd(dbgrmsmsd *sd) {
  memset(sd, 0, sizeof *sd);
  sd->root_blk_dba = sd->curr_blk_dba = DBGRM_MAP_PAGE;
  sd->search_offset = -1;
}

void dbgrmsmlsd_load_sd(dbgc *ctx, dbgrmflfr *fref, dbgrmsmsd *sd) {
  if (sd->root_blk) return;
  sd->root_mem = kghalf(ctx->gp, ctx->heap, DBGRMSM_BUF, 0, 0, "buf root");
  sd->root_blk = dbgrm_page_align(sd->root_mem);
  sd->curr_blk = sd->root_blk;
  sd->curr_blk_dba = sd->root_blk_dba;
  dbgrmsmrmp_read_map_page(ctx, fref, sd, DBGRMSM_ROOT);
  sd->curr_sbh = sd->root_sbh;
}

void dbgrmsmfsd_free_sd(dbgc *ctx, dbgrmsmsd *sd) {
  if (sd->curr_mem) kghfrf(ctx->gp, ctx->heap, sd->curr_mem, "buf curr");
  if (sd->root_mem) kghfrf(ctx->gp, ctx->heap, sd->root_mem, "buf root");
  uint32_t root = sd->root_blk_dba;
  dbgrmsm_init_sd(sd);
  sd->root_blk_dba = sd->curr_blk_dba = root;
}

void dbgrmsmac_allocate_current(dbgc *ctx, dbgrmsmsd *sd) {
  if (!current_is_root(sd)) return;
  sd->curr_mem = kghalf(ctx->gp, ctx->heap, DBGRMSM_BUF, 0, 0, "buf curr");
  sd->curr_blk = dbgrm_page_align(sd->curr_mem);
  memcpy(sd->curr_blk, sd->root_blk, DBGRM_PAGE_SIZE);
}

void dbgrmsmrmp_read_map_page(dbgc *ctx, dbgrmflfr *fref, dbgrmsmsd *sd, int32_t which) {
  bool root = which == DBGRMSM_ROOT;
  uint8_t *buf = root ? sd->root_blk : sd->curr_blk;
  uint32_t no = root ? sd->root_blk_dba : sd->curr_blk_dba;
  // The transaction's copy was checked when it was read or written.
  bool kept = dbgrmxc_map_read(ctx, fref, no, buf);
  for (int pass = 0; !kept && pass < 2; ++pass) {
    dbgrmblpd pd{buf, no, DBGRM_KIND_MAP, 0};
    dbgrmblgp_get_page(ctx, fref, &pd);
    // A map page that is not one cannot steer the space manager.
    if ((pd.flags & DBGRMBL_UNUSABLE) || pd.kind != DBGRM_KIND_MAP)
      kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmsmrmp_read_map_page_1", 2, KGE_NUM(no), KGE_NUM(buf[2]));
    // A map left by a transaction that did not finish comes back first.
    if (pass || !dbgrmxc_check_map(ctx, fref, buf, no)) {
      dbgrmxc_map_keep(ctx, fref, no, buf);
      break;
    }
  }
  dbgrmsmsbh h;
  memcpy(&h, buf, DBGRMSM_SBH);
  check_head(ctx, fref, sd, no, h, root);
  memcpy(root ? &sd->root_sbh : &sd->curr_sbh, buf, DBGRMSM_SBH);
  if (root) mirror_root(sd);
}

void dbgrmsm_reload_sd(dbgc *ctx, dbgrmflfr *fref, dbgrmsmsd *sd) {
  if (!sd->root_blk) return;
  dbgrmsmrmp_read_map_page(ctx, fref, sd, DBGRMSM_ROOT);
  if (!current_is_root(sd)) dbgrmsmrmp_read_map_page(ctx, fref, sd, DBGRMSM_CURRENT);
}

void dbgrmsmwmp_write_map_page(dbgc *ctx, dbgrmflfr *fref, dbgrmsmsd *sd, int32_t which) {
  bool root = which == DBGRMSM_ROOT;
  if (root) mirror_root(sd); else mirror_current(sd);
  uint8_t *buf = root ? sd->root_blk : sd->curr_blk;
  uint32_t no = root ? sd->root_blk_dba : sd->curr_blk_dba;
  memcpy(buf, root ? &sd->root_sbh : &sd->curr_sbh, DBGRMSM_SBH);
  // The map is undone with the pages it describes.
  dbgrmxc_save_map_page(ctx, fref, buf, no);
  dbgrmblpd pd{buf, no, DBGRM_KIND_MAP, 0};
  dbgrmblwp_write_page(ctx, fref, &pd);
  // The write stored a fresh checksum in the buffer's header.
  memcpy(root ? &sd->root_sbh : &sd->curr_sbh, buf, DBGRMSM_SBH);
  if (root) mirror_root(sd); else mirror_current(sd);
}

void dbgrmsmhwm_hwm(dbgc *ctx, dbgrmsmsd *sd, dbgrmflfr *fref, uint32_t *out) {
  dbgrmsmlsd_load_sd(ctx, fref, sd);
  *out = sd->root_sbh.hwm - 1;
}

void dbgrmsmhwm_ldb(dbgc *ctx, dbgrmsmsd *sd, dbgrmflfr *fref, uint32_t *page, int32_t mode) {
  dbgrmsmlsd_load_sd(ctx, fref, sd);
  if (mode == DBGRMSM_LDB_GET) {
    *page = sd->root_sbh.ldb ? sd->root_sbh.ldb : sd->root_sbh.hwm - 1;
    return;
  }
  sd->root_sbh.ldb = *page;
  dbgrmsmwmp_write_map_page(ctx, fref, sd, DBGRMSM_ROOT);
}

void dbgrmsm_last_data_page(dbgc *ctx, dbgrmsmsd *sd, dbgrmflfr *fref, uint32_t *page) {
  const uint8_t *kept = sd->root_blk ? nullptr : dbgrmxc_map_peek(ctx, fref, sd->root_blk_dba);
  if (!kept) {
    dbgrmsmhwm_ldb(ctx, sd, fref, page, DBGRMSM_LDB_GET);
    return;
  }
  // The head a load would take from the same copy, checked as it would be.
  dbgrmsmsbh h;
  memcpy(&h, kept, DBGRMSM_SBH);
  check_head(ctx, fref, sd, sd->root_blk_dba, h, true);
  *page = h.ldb ? h.ldb : h.hwm - 1;
}

void dbgrmsmbhwm_bump_hwm(dbgc *ctx, dbgrmflfr *fref, dbgrmsmsd *sd, int32_t *done) {
  *done = 0;
  if (uint64_t(sd->root_sbh.hwm) >= uint64_t(sd->curr_sbh.sp) + sd->curr_sbh.cp) return;
  sd->root_sbh.hwm += 1;
  dbgrmsmwmp_write_map_page(ctx, fref, sd, DBGRMSM_ROOT);
  *done = 1;
}

int32_t dbgrmsmsm_search_map(const uint8_t *page, const dbgrmsmsbh *curr, int32_t *pos, uint32_t limit) {
  uint32_t cp = curr->cp > DBGRM_MAP_COVER ? uint32_t(DBGRM_MAP_COVER) : curr->cp;
  int64_t bound = uint64_t(curr->sp) + cp < limit ? int64_t(cp) : int64_t(limit) - int64_t(curr->sp);
  if (bound > int64_t(cp)) bound = cp;
  const uint8_t *bits = page + offsetof(dbgrmsm, bitmap);
  for (int64_t i = *pos < 0 ? 0 : *pos; i < bound; ++i) {
    // A new relation fills its pages in order: whole words of full pages
    // lie before the first free one, and every insert that opens a page
    // searches again from the start.
    if ((i & 63) == 0) {
      uint64_t w;
      while (i + 64 <= bound && (memcpy(&w, bits + (i >> 3), 8), w == ~uint64_t(0))) i += 64;
      if (i >= bound) break;
    }
    if ((i & 7) == 0 && i + 8 <= bound && bits[i >> 3] == 0xFF) {
      i += 7;
      continue;
    }
    if (!(bits[i >> 3] & (1u << (i & 7)))) {
      *pos = int32_t(i);
      return 1;
    }
  }
  return 0;
}

void dbgrmsmaps_allocate_page_state(uint8_t *page, const dbgrmsmsbh *curr, uint32_t pageno, int32_t set) {
  uint32_t i = pageno - curr->sp;
  uint8_t *b = page + offsetof(dbgrmsm, bitmap) + i / 8;
  if (set)
    *b = uint8_t(*b | (1u << (i % 8)));
  else
    *b = uint8_t(*b & ~(1u << (i % 8)));
}

void dbgrmsmgfp_get_free_page(dbgc *ctx, dbgrmflfr *fref, dbgrmsmsd *sd, uint32_t *page) {
  kgsmp *gp = ctx->gp;
  dbgrmsmlsd_load_sd(ctx, fref, sd);
  uint32_t n = sd->root_sbh.nm;
  for (;;) {
    int32_t pos = sd->search_offset;
    if (dbgrmsmsm_search_map(sd->curr_blk, &sd->curr_sbh, &pos, sd->root_sbh.hwm)) {
      *page = sd->curr_sbh.sp + uint32_t(pos);
      sd->search_offset = pos + 1;
      return;
    }
    int32_t done = 0;
    dbgrmsmbhwm_bump_hwm(ctx, fref, sd, &done);
    if (done) continue;
    if (n > 1) {
      --n;
      switch_current(ctx, fref, sd, sd->curr_sbh.sp + DBGRM_MAP_COVER);
      sd->search_offset = -1;
      continue;
    }
    int err = dbgc_protect(ctx, [&] { dbgrmsmef_extend_file(ctx, fref, sd, &done); });
    if (err || !done) kgesec0(gp, dbgc_fac(ctx), DBGRMSM_ERR_NOSPACE);
  }
}

void dbgrmsmmp_mark_page(dbgc *ctx, dbgrmflfr *fref, dbgrmsmsd *sd, uint32_t page, uint32_t map, int32_t set) {
  kgsmp *gp = ctx->gp;
  dbgrmsmlsd_load_sd(ctx, fref, sd);
  uint32_t n = sd->root_sbh.nm;
  if (map) {
    if (sd->curr_blk_dba != map) switch_current(ctx, fref, sd, map);
    if (!covers(sd->curr_sbh, page))
      kgesin(gp, dbgc_fac(ctx), "dbgrmsmmp_mark_page_1", 2, KGE_NUM(page), KGE_NUM(map));
  } else {
    bool first = true;
    while (!covers(sd->curr_sbh, page)) {
      if (!current_is_root(sd) && first) {
        first = false;
        n = sd->root_sbh.nm;
        switch_current(ctx, fref, sd, sd->root_blk_dba);
        continue;
      }
      if (n <= 1) kgesin(gp, dbgc_fac(ctx), "dbgrmsmmp_mark_page_3", 1, KGE_NUM(page));
      --n;
      switch_current(ctx, fref, sd, sd->curr_sbh.sp + DBGRM_MAP_COVER);
    }
  }
  dbgrmsmaps_allocate_page_state(sd->curr_blk, &sd->curr_sbh, page, set);
  if (page < sd->root_sbh.hwm) {
    dbgrmsmwmp_write_map_page(ctx, fref, sd, current_is_root(sd) ? DBGRMSM_ROOT : DBGRMSM_CURRENT);
    return;
  }
  int32_t done = 0;
  dbgrmsmbhwm_bump_hwm(ctx, fref, sd, &done);
  if (!done) kgesin(gp, dbgc_fac(ctx), "dbgrmsmmp_mark_page_2", 2, KGE_NUM(page), KGE_NUM(map));
  if (!current_is_root(sd)) dbgrmsmwmp_write_map_page(ctx, fref, sd, DBGRMSM_CURRENT);
}

void dbgrmsmmpf_mark_page_full(dbgc *ctx, dbgrmflfr *fref, dbgrmsmsd *sd, uint32_t page, uint32_t map) {
  dbgrmsmmp_mark_page(ctx, fref, sd, page, map, 1);
}

void dbgrmsmmpe_mark_page_empty(dbgc *ctx, dbgrmflfr *fref, dbgrmsmsd *sd, uint32_t page, uint32_t map) {
  dbgrmsmmp_mark_page(ctx, fref, sd, page, map, 0);
}

uint32_t dbgrmsmss_scan_segment(dbgc *ctx, dbgrmflfr *fref, dbgrmsmsd *sd, uint32_t *page, int32_t mode) {
  dbgrmsmlsd_load_sd(ctx, fref, sd);
  if (sd->search_scan == -1) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmsmss_scan_segment_1", 0);
  if (sd->search_scan == 0) sd->search_scan = mode == DBGRMSM_SCAN_DATA ? 10 : 5;
  uint32_t limit = mode == DBGRMSM_SCAN_ALL ? sd->root_sbh.tp : sd->root_sbh.hwm;
  for (;;) {
    uint32_t cand = uint32_t(sd->search_scan) + 1;
    uint64_t end = uint64_t(sd->curr_sbh.sp) + sd->curr_sbh.cp;
    if (mode != DBGRMSM_SCAN_ALL && end >= sd->root_sbh.hwm) end = sd->root_sbh.hwm;
    if (cand < end) {
      // Pages below the high-water mark lie inside the file; a scan never
      // walks on past its end.
      if (mode != DBGRMSM_SCAN_ALL && cand >= file_pages(ctx, fref, uint64_t(cand) + 1))
        damaged(ctx, fref, sd->curr_blk_dba, sd->root_sbh.hwm, file_pages(ctx, fref, uint64_t(cand) + 1));
      sd->search_scan = int32_t(cand);
      return *page = cand;
    }
    uint32_t next = sd->curr_sbh.sp + DBGRM_MAP_COVER;
    // The next map page lies at or past the limit: nothing is left.
    if (cand >= limit || next >= limit) {
      sd->search_scan = -1;
      return *page = 0;
    }
    switch_current(ctx, fref, sd, next);
    sd->search_scan = int32_t(next);
  }
}

void dbgrmsmafs_adjust_file_size(const dbgrmmdrs *rs, uint32_t *pages) {
  if (rs->expected_rows == 0) {
    *pages = 16;
    return;
  }
  uint32_t a = (uint32_t(rs->max_record_size) / 4) * 3;
  // A record size below 4 would give a = 0: such records count as 3 bytes.
  if (a == 0) a = 3;
  uint32_t data = rs->expected_rows / ((a + DBGRM_PAGE_SIZE) / a);
  if (data < 10) data = 10;
  *pages = data + (data + DBGRM_MAP_COVER - 1) / DBGRM_MAP_COVER + 5;
}

void dbgrmsmism_init_space_map(dbgc *ctx, dbgrmflfr *fref, uint32_t total) {
  // On the context heap, as the space descriptor's map pages are.
  dbgrm_with_pages(ctx, 1, [&](uint8_t *buf) {
    uint32_t nm = (total + DBGRM_MAP_COVER - 1) / DBGRM_MAP_COVER;
    int64_t remaining = int64_t(total) - 6;
    for (uint32_t m = DBGRM_MAP_PAGE; remaining > 0; m += DBGRM_MAP_STRIDE) {
      memset(buf, 0, DBGRM_PAGE_SIZE);
      dbgrmsm *p = reinterpret_cast<dbgrmsm *>(buf);
      p->sbh.ph = dbgrmph{DBGRM_BTYP, DBGRM_VERSION, DBGRM_KIND_MAP, 0, m, 0, 0, {}};
      p->sbh.tp = total;
      p->sbh.hwm = m + 1;
      p->sbh.nm = uint16_t(nm);
      p->sbh.sp = m + 1;
      if (remaining > DBGRM_MAP_COVER) {
        p->sbh.cp = DBGRM_MAP_COVER;
        remaining -= DBGRM_MAP_STRIDE;
      } else {
        p->sbh.cp = uint32_t(remaining);
        remaining = 0;
      }
      dbgrmblpd pd{buf, m, DBGRM_KIND_MAP, 0};
      dbgrmblwp_write_page(ctx, fref, &pd);
    }
  }, "buf root");
}

void dbgrmsmef_extend_file(dbgc *ctx, dbgrmflfr *fref, dbgrmsmsd *sd, int32_t *done) {
  *done = 0;
  dbgrmsmlsd_load_sd(ctx, fref, sd);
  uint32_t cp = sd->curr_sbh.cp > DBGRM_MAP_COVER ? uint32_t(DBGRM_MAP_COVER) : sd->curr_sbh.cp;
  uint32_t room = DBGRM_MAP_COVER - cp;
  if (room > DBGRMSM_EXTEND_MAX) room = DBGRMSM_EXTEND_MAX;
  if (room == 0) {
    uint32_t no = sd->curr_sbh.sp + DBGRM_MAP_COVER;
    dbgrmsmac_allocate_current(ctx, sd);
    memset(sd->curr_blk, 0, DBGRM_PAGE_SIZE);
    dbgrmsm *p = reinterpret_cast<dbgrmsm *>(sd->curr_blk);
    p->sbh.ph = dbgrmph{DBGRM_BTYP, DBGRM_VERSION, DBGRM_KIND_MAP, 0, no, 0, 0, {}};
    p->sbh.sp = no + 1;
    dbgrmblpd pd{sd->curr_blk, no, DBGRM_KIND_MAP, 0};
    dbgrmblwp_write_page(ctx, fref, &pd);
    sd->root_sbh.tp += 1;
    sd->root_sbh.nm = uint16_t(sd->root_sbh.nm + 1);
    dbgrmsmwmp_write_map_page(ctx, fref, sd, DBGRMSM_ROOT);
    sd->curr_blk_dba = no;
    dbgrmsmrmp_read_map_page(ctx, fref, sd, DBGRMSM_CURRENT);
    sd->search_offset = -1;
    room = DBGRMSM_EXTEND_MAX;
  }
  uint32_t first = sd->curr_sbh.sp + sd->curr_sbh.cp, k = 0;
  dbgrmblfbr_format_block_range(ctx, fref, first, first + room - 1, &k);
  if (k == 0) return;
  sd->curr_sbh.cp += k;
  mirror_current(sd);
  // The total is written before the map page that covers the new pages: a
  // kill between the two leaves formatted pages past the last map's cover,
  // which the next growth formats and covers again (the total then already
  // counts them), where the other order leaves a map reaching past the
  // total, which no reader takes.
  uint32_t end = first + k;
  if (sd->root_sbh.tp < end) sd->root_sbh.tp = end;
  dbgrmsmwmp_write_map_page(ctx, fref, sd, DBGRMSM_ROOT);
  if (!current_is_root(sd)) dbgrmsmwmp_write_map_page(ctx, fref, sd, DBGRMSM_CURRENT);
  *done = 1;
}

void dbgrmsmdbm_dump_bitmap(dbgc *ctx, dbgrmsmsd *sd) {
  const dbgrmsmsbh &c = sd->curr_sbh;
  int64_t used = int64_t(sd->root_sbh.hwm) - int64_t(c.sp);
  int64_t n = int64_t(c.cp > DBGRM_MAP_COVER ? uint32_t(DBGRM_MAP_COVER) : c.cp);
  if (used < n) n = used;
  const uint8_t *bits = sd->curr_blk + offsetof(dbgrmsm, bitmap);
  for (int64_t i = 0; i < n;) {
    if (!(bits[i >> 3] & (1u << (i & 7)))) {
      ++i;
      continue;
    }
    int64_t j = i;
    while (j < n && (bits[j >> 3] & (1u << (j & 7)))) ++j;
    print(ctx, "allocated range [start = 0x%08x end = 0x%08x]\n", uint32_t(c.sp + i), uint32_t(c.sp + j));
    i = j;
  }
}

void dbgrmsmdsm_dump_space_maps(dbgc *ctx, dbgrmflfr *fref) {
  dbgrmsmsd sd;
  dbgrmsm_init_sd(&sd);
  int err = dbgc_protect(ctx, [&] {
    dbgrmsmlsd_load_sd(ctx, fref, &sd);
    print(ctx, "root blk = %d\n", int(sd.root_blk_dba));
    print(ctx, "root sbh dump\n");
    print_map(ctx, &sd);
    uint32_t nm = sd.root_sbh.nm;
    for (uint32_t i = 1; i < nm; ++i) {
      uint32_t next = sd.curr_sbh.sp + DBGRM_MAP_COVER;
      if (next >= sd.root_sbh.tp) break;
      switch_current(ctx, fref, &sd, next);
      print_map(ctx, &sd);
    }
  });
  dbgrmsmfsd_free_sd(ctx, &sd);
  if (err) kgerse(ctx->gp);
}

}  // extern "C"
