// The pre-cache of a key's page ranges, the page purge and the purge for
// retention.
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmmdmr.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmqmki.h"
#include "diag/repository/engine/dbgrmqmss.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "kernel/kgapi.h"
#include "platform/kdb/kdb.h"

namespace {

constexpr uint32_t kImg = DBGRMBL_IMG;
constexpr int kU16 = DBGRMMD_TA_U16, kU32 = DBGRMMD_TA_U32;
constexpr uint32_t kMem = DBGRMMD_TRC_MEM;

void free_list(dbgc *ctx, dbgrmqmpci *it) {
  while (it) {
    dbgrmqmpci *next = it->next;
    kghfrf(ctx->gp, ctx->heap, it, "precache item");
    it = next;
  }
}

// An image copied into a 2038-byte buffer ending with the end mark.
void put_image(uint8_t *buf, const uint8_t *img, uint16_t len) {
  uint16_t n = len < kImg ? len : uint16_t(kImg);
  memcpy(buf, img, n);
  if (n < kImg) memset(buf + n, DBGRM_KI_END, kImg - n);
}

}  // namespace

extern "C" {

void dbgrmqmpcf_free_cache(dbgc *ctx, dbgrmqmss *ss) {
  dbgrmqmki_release(ctx, ss);
  free_list(ctx, static_cast<dbgrmqmpci *>(ss->precache));
  ss->precache = nullptr;
  ss->precache_cur = nullptr;
}

void dbgrmqmpc_pre_cache(dbgc *ctx, dbgrmmdrh *rh) {
  kgsmp *gp = ctx->gp;
  auto *ss = static_cast<dbgrmqmss *>(rh->scan);
  const dbgrmmdrs *rs = rh->shared;
  int k = ss->key_idx;
  // Without a key in use there is no chain to walk.
  if (k < 0 || k >= int(DBGRM_MAX_KEYS) || !rs->keys[k]) return;
  dbgrmqmpcf_free_cache(ctx, ss);
  ss->kp_desc = dbgrmblpd{ss->kp_desc.buf, 0, DBGRM_KIND_KEY, 0};
  uint32_t kp = rs->root_dba[k];
  DBGRMMD_TRC(ctx, rh, 1, kMem, "dbgrmqmpc_pre_cache", "entering pre-cache routine\n", 0);
  dbgrmqmpci *head = nullptr, *tail = nullptr;
  int err = dbgc_protect(ctx, [&] {
    dbgrmsmhwm_ldb(ctx, &ss->sd, &rh->fref, &ss->hwm_dba, DBGRMSM_LDB_GET);
    uint8_t lo[kImg], hi[kImg];
    for (uint32_t steps = 0; kp; ++steps) {
      dbgrmblpd *pd = &ss->kp_desc;
      *pd = dbgrmblpd{pd->buf, kp, DBGRM_KIND_KEY, 0};
      dbgrmqmgp_get_page(ctx, rh, pd);
      if (pd->flags & DBGRMBL_UNUSABLE) {
        dbgrmmd_disable_damaged_key(ctx, rh, int16_t(k));
        kgesec1(gp, dbgc_fac(ctx), DBGRMQM_ERR_KEYUNUSABLE, KGE_NUM(kp));
      }
      // A free page in the chain: no pre-cache, the key scan walks itself.
      if (pd->kind == DBGRM_KIND_FREE) {
        free_list(ctx, head);
        head = nullptr;
        return;
      }
      if (pd->kind != DBGRM_KIND_KEY)
        kgesin(gp, dbgc_fac(ctx), "dbgrmqmpc_pre_cache_1", 3, KGE_NUM(kp), KGE_NUM(pd->kind), KGE_NUM(k));
      dbgrmblkpl meta;
      dbgrmblkprmd_kp_rmd(pd->buf, &meta);
      if (meta.key_obj == -1) {
        free_list(ctx, head);
        head = nullptr;
        return;
      }
      if (meta.key_obj != rs->key_obj[k])
        kgesec3(gp, dbgc_fac(ctx), DBGRMQM_ERR_KEYPAGE, KGE_NUM(meta.key_obj), KGE_NUM(k), KGE_NUM(rs->key_obj[k]));
      memset(lo, DBGRM_KI_END, kImg);
      memset(hi, DBGRM_KI_END, kImg);
      lo[0] = DBGRM_KI_NULL;
      hi[0] = 0x00;
      bool any = false;
      uint32_t n = dbgrmqm_key_entries(pd->buf);
      DBGRMMD_TRC(ctx, rh, 1, kMem, "dbgrmqmpc_pre_cache", "entering pre-cache routine nrow = %d sno = %d\n", 2, kU32,
                  n, kU16, 1);
      dbgrmqm_key_each(pd->buf, 1, n, [&](uint32_t, const uint8_t *elo, uint16_t ll, const uint8_t *ehi, uint16_t hl,
                                          uint32_t) {
        uint8_t a[kImg], b[kImg];
        put_image(a, elo, ll);
        put_image(b, ehi, hl);
        if (!any || dbgrmqm_key_cmp(a, lo) < 0) memcpy(lo, a, kImg);
        if (!any || dbgrmqm_key_cmp(b, hi) > 0) memcpy(hi, b, kImg);
        any = true;
      });
      DBGRMMD_TRC(ctx, rh, 1, kMem, "dbgrmqmpc_pre_cache", "pre-cache reading dba %d found %d rows\n", 2, kU32, kp,
                  kU32, any ? 1 : 0);
      if (any) {
        uint16_t ll = uint16_t(dbgrmf_key_image_len(lo, kImg)), hl = uint16_t(dbgrmf_key_image_len(hi, kImg));
        size_t sz = sizeof(dbgrmqmpci) + 2 * kImg;
        auto *it = static_cast<dbgrmqmpci *>(kghalf(gp, ctx->heap, sz, 1, 0, "precache item"));
        it->min = reinterpret_cast<uint8_t *>(it + 1);
        it->max = it->min + kImg;
        memcpy(it->min, lo, kImg);
        memcpy(it->max, hi, kImg);
        it->minlen = ll;
        it->maxlen = hl;
        it->key_page = kp;
        if (tail)
          tail->next = it;
        else
          head = it;
        tail = it;
      }
      kp = meta.next;
      if (steps > 1000000) kgesin(gp, dbgc_fac(ctx), "dbgrmqmpc_pre_cache_2", 1, KGE_NUM(kp));
    }
  });
  ss->flags_kp &= uint16_t(~DBGRMQM_KF_LOADED);
  if (err) {
    free_list(ctx, head);
    kgerse(gp);
  }
  ss->precache = head;
  ss->precache_cur = head;
}

uint32_t dbgrmqmsc_scan_cache(dbgc *ctx, dbgrmmdrh *rh, uint32_t *key_page) {
  auto *ss = static_cast<dbgrmqmss *>(rh->scan);
  *key_page = 0;
  for (auto *it = static_cast<dbgrmqmpci *>(ss->precache_cur); it; it = it->next) {
    DBGRMMD_TRC(ctx, rh, 1, kMem, "dbgrmqmsc_scan_cache", "scan cache examining dba %d\n", 1, kU32, it->key_page);
    uint16_t ranges = ss->inlist_cnt ? ss->inlist_cnt : 1;
    for (uint16_t r = 0; r < ranges; ++r) {
      const uint8_t *st = ss->inlist_cnt ? ss->inlist_start[r] : ss->start_key;
      const uint8_t *sp = ss->inlist_cnt ? ss->inlist_stop[r] : ss->stop_key;
      if (dbgrmqm_key_cmp(st, it->max) <= 0 && dbgrmqm_key_cmp(sp, it->min) >= 0) {
        ss->precache_cur = it;
        DBGRMMD_TRC(ctx, rh, 1, kMem, "dbgrmqmsc_scan_cache", "scan cache match on dba %d\n", 1, kU32, it->key_page);
        return *key_page = it->key_page;
      }
    }
  }
  ss->precache_cur = nullptr;
  return 0;
}

int dbgrmqmcsd_check_slow_delete(dbgc *ctx, dbgrmmdrh *rh, dbgrmqmss *ss, uint32_t page, int32_t check_rows) {
  kgsmp *gp = ctx->gp;
  if (check_rows) {
    const uint8_t *buf = ss->dp_desc.buf;
    // The body is walked once for the page, not once per row: a page its
    // read checked (or the transaction holds) is sound.
    const uint8_t *body = buf + DBGRM_HDR_SIZE;
    uint32_t dhoff = (ss->dp_desc.flags & DBGRMBL_CHECKED) ? kdb::dhoff_sound(body) : kdbdhoff(body);
    uint32_t n = dbgrmqm_slots_at(buf, dhoff, DBGRMBL_TAB_RECORDS);
    if (n == 0) return 1;
    uint32_t fields = uint32_t(rh->shared->field_cnt < 0 ? 0 : rh->shared->field_cnt);
    if (fields > uint32_t(DBGRM_MAX_FIELDS)) fields = DBGRM_MAX_FIELDS;
    bool quick = true;
    for (uint32_t s = 0; s < n && quick; ++s) {
      const uint8_t *cols[DBGRM_MAX_FIELDS];
      uint16_t lens[DBGRM_MAX_FIELDS];
      uint8_t nulls[DBGRMDM_NULL_BYTES];
      kdrhd head;
      const uint8_t *row = dbgrmblrrs_read_record_sound(buf, dhoff, int32_t(s), &head, cols, lens, nulls, fields);
      if (!row) continue;
      // Only plain rows that all satisfy the whole predicate go at once.
      quick = head.flag == DBGRM_RH_RECORD && dbgrmqm_row_passes(ctx, rh, &head, cols, lens, nulls);
    }
    if (quick) return 0;
  }
  ss->flags = uint16_t((ss->flags & ~(DBGRMQM_SF_PAGE | DBGRMQM_SF_START | DBGRMQM_SF_END)) | DBGRMQM_SF_ONEPAGE);
  ss->curblk_scan = page;
  ss->cursno_scan = 0;
  int err = dbgc_protect(ctx, [&] {
    for (;;) {
      uint32_t eod = 0;
      dbgrmqmif_internal_fetch(ctx, rh, &eod, nullptr);
      if (eod) break;
      if (!dbgrmdmdr_delete_record(ctx, rh, 1)) kgerse(gp);
    }
  });
  ss->flags &= uint16_t(~(DBGRMQM_SF_END | DBGRMQM_SF_ONEPAGE));
  if (err) kgerse(gp);
  return 1;
}

void dbgrmqmpp_purge_page(dbgc *ctx, dbgrmmdrh *rh, dbgrmqmss *ss, dbgrmflfr *fref, uint32_t page, int32_t strict,
                          int32_t check_rows) {
  kgsmp *gp = ctx->gp;
  dbgrmblpd *pd = &ss->dp_desc;
  *pd = dbgrmblpd{pd->buf, page, DBGRM_KIND_DATA, 0};
  dbgrmqm_scan_page(ctx, rh, pd);
  if (pd->flags & DBGRMBL_UNUSABLE) return;
  if (pd->kind != DBGRM_KIND_DATA) {
    if (strict) kgesin(gp, dbgc_fac(ctx), "dbgrmqmpp_purge_page", 1, KGE_NUM(page));
    return;
  }
  // Held as read, the page is not read again: neither for its before image
  // nor by the row-by-row delete.
  if (ss->ra_write && !dbgrmxc_is_held(ctx, &rh->fref, page))
    dbgrmxc_hold(ctx, rh->xaction, &rh->fref, page, pd->buf);
  if (dbgrmqmcsd_check_slow_delete(ctx, rh, ss, page, check_rows)) return;
  // The slow-path test loaded rows into the buffers; the page is intact.
  dbgrmbldpl links;
  dbgrmbldprmd_dp_rmd(rh, pd->buf, nullptr, &links);
  dbgrmdmpk_purge_key(ctx, rh, pd, &links);
  dbgrmbldar_delete_all_rows(ctx, rh, pd->buf);
  dbgrmsmsd sd;
  dbgrmsm_init_sd(&sd);
  int err = dbgc_protect(ctx, [&] {
    dbgrmsmmpe_mark_page_empty(ctx, fref, &sd, page, dbgrmf_map_page_of(page));
    uint8_t *body = pd->buf + DBGRM_HDR_SIZE;
    if (uint32_t d = kdbdhoff(body)) body[d] = uint8_t(body[d] & ~DBGRM_DH_CLOSED);
    dbgrmblsp_store_page(ctx, rh, pd);
  });
  dbgrmsmfsd_free_sd(ctx, &sd);
  if (err) kgerse(gp);
}

int dbgrmqmpfr_purge_for_retention(dbgc *ctx, dbgrmmdrh *rh) {
  kgsmp *gp = ctx->gp;
  bool pushed = false;
  uint64_t push = 0;
  int err = dbgc_protect(ctx, [&] {
    if (!rh) kgesec1(gp, dbgc_fac(ctx), DBGRMQM_ERR_NULLARG, KGE_NUM(2));
    if (rh->magic != DBGRMMD_HANDLE_MAGIC)
      kgesec2(gp, dbgc_fac(ctx), DBGRMQM_ERR_MAGIC, KGE_NUM(3), KGE_NUM(rh->magic));
    push = dbgrmmd_push(ctx, rh, "dbgrmqmpfr_purge_for_retention");
    pushed = true;
    if (!(rh->shared->flags & DBGRMMD_SF_STORED)) kgesec0(gp, dbgc_fac(ctx), DBGRMQM_ERR_NOFILE);
    if (rh->mode != DBGRMMD_WRITE)
      kgesec2(gp, dbgc_fac(ctx), DBGRMQM_ERR_MODE, KGE_NUM(2), KGE_NUM(uint32_t(rh->mode)));
    auto *ss = static_cast<dbgrmqmss *>(rh->scan);
    if (!ss || !(ss->flags & DBGRMQM_SF_START)) kgesec0(gp, dbgc_fac(ctx), DBGRMQM_ERR_PURGESTARTED);
    dbgrmdmx_xaction(ctx, rh);
    dbgrmqmfs_fetch_setup(ctx, rh);
    // Held by its transaction, the purge reads its pages in runs.
    ss->ra_write = rh->xaction && dbgrmxc_holds(ctx, rh->xaction, rh) ? 1 : 0;
    dbgrmqmci_check_interrupt(ctx, rh);
    if (rh->pred && (ss->flags & DBGRMQM_SF_KEY)) {
      for (;;) {
        uint32_t p = 0;
        int32_t inside = 0;
        if (!dbgrmqmnp_next_page(ctx, rh, &p, &inside)) break;
        dbgrmqmpp_purge_page(ctx, rh, ss, &rh->fref, p, 1, inside);
        ss->flags_kp |= DBGRMQM_KF_ADVANCE;
      }
    } else if (rh->pred) {
      for (;;) {
        uint32_t eod = 0;
        dbgrmqmif_internal_fetch(ctx, rh, &eod, nullptr);
        if (eod) break;
        if (!dbgrmdmdr_delete_record(ctx, rh, 1)) kgerse(gp);
      }
    } else {
      for (;;) {
        uint32_t p = 0;
        if (!dbgrmqmnp_next_page(ctx, rh, &p, nullptr)) break;
        dbgrmqmpp_purge_page(ctx, rh, ss, &rh->fref, p, 0, 1);
      }
    }
    ss->flags |= DBGRMQM_SF_END;
  });
  if (rh && rh->magic == DBGRMMD_HANDLE_MAGIC && rh->scan) static_cast<dbgrmqmss *>(rh->scan)->ra_write = 0;
  if (pushed) dbgrmmd_pop(ctx, push);
  return err ? 0 : 1;
}

}  // extern "C"
