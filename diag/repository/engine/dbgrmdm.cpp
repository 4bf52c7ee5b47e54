// Rows in and out of data pages: a caller's values become a record image
// (a surrogate value stored as NULL, integers most significant byte first,
// date and time markers replaced by the clock, trailing NULLs dropped), a
// stored row fills the caller's buffers, and an insert finds a page with
// room (the insert hint, else a free page of the space map) and closes a
// full one after recording its key ranges.
#include "diag/repository/engine/dbgrmdm.h"

#include <atomic>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/engine/dbgrmbl.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "diag/repository/engine/dbgrmpg.h"
#include "diag/repository/engine/dbgrmqmki.h"
#include "diag/repository/engine/dbgrmsm.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "kernel/kgapi.h"
#include "platform/nls/ldi.h"
#include "platform/nls/ldx.h"

namespace {

constexpr int kMaxKeys = DBGRM_MAX_KEYS;
// Free pages a transaction's first run reads ahead (16 KiB, which costs a
// direct read no more than one page; a longer first run mostly went unused
// by small transactions).
constexpr uint32_t kFreeRun = 4;

bool bit(const uint8_t *map, uint32_t i) { return (map[i >> 3] >> (i & 7)) & 1; }
void set_bit(uint8_t *map, uint32_t i, bool on) {
  if (on)
    map[i >> 3] = uint8_t(map[i >> 3] | (1u << (i & 7)));
  else
    map[i >> 3] = uint8_t(map[i >> 3] & ~(1u << (i & 7)));
}

[[noreturn]] void bad_length(dbgc *ctx, uint32_t i, uint32_t len, const dbgrmmdfd *fd) {
  kgesec4(ctx->gp, dbgc_fac(ctx), DBGRMDM_ERR_LENGTH, KGE_NUM(5), KGE_NUM(i), KGE_NUM(len), KGE_NUM(fd->len));
}

// Integers stored most significant byte first: their width, else 0.
uint32_t reversed_width(uint32_t type) {
  return type >= DBGRM_T_BO_UB8 && type <= DBGRM_T_BO_SEQ ? dbgrmf_type_width(type) : 0;
}

template <class T>
void reverse_word(uint8_t *out, const void *in) {
  T v;
  memcpy(&v, in, sizeof v);
  if constexpr (sizeof(T) == 8) v = __builtin_bswap64(v);
  else v = __builtin_bswap32(v);
  memcpy(out, &v, sizeof v);
}

void reverse(uint8_t *out, const void *in, uint32_t n) {
  // The common widths in one byte swap each: every stored integer of
  // every row marshalled passes here.
  if (n == 8) return reverse_word<uint64_t>(out, in);
  if (n == 4) return reverse_word<uint32_t>(out, in);
  const uint8_t *p = static_cast<const uint8_t *>(in);
  for (uint32_t k = 0; k < n; ++k) out[k] = p[n - 1 - k];
}

// A "temp buf" of the field's slot. Each has room for a value of any type,
// so one left by an earlier row is used again: an insert does not take
// and give back heap memory per row. The handle's release frees them.
constexpr size_t kTempSize = DBGRMDM_BFILE_BUF > DBGRMDM_TIM_ARRAY ? DBGRMDM_BFILE_BUF : DBGRMDM_TIM_ARRAY;
uint8_t *temp_buf(dbgc *ctx, dbgrmmdrh *rh, uint32_t i, size_t size) {
  if (size > kTempSize) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmdm_temp_buf", 1, KGE_NUM(size));
  if (!rh->temp[i]) rh->temp[i] = kghalf(ctx->gp, ctx->heap, kTempSize, 0, 0, "temp buf");
  return static_cast<uint8_t *>(rh->temp[i]);
}

// The data header offset of a page that passed the read's body check (or
// was held, checked when read or built) and that only the row layer
// changed since: its rows are not walked again.
uint32_t data_header_off(dbgc *ctx, const uint8_t *page) {
  uint32_t off = kdb::dhoff_sound(page + DBGRM_HDR_SIZE);
  if (!off)
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmdm_data_header", 1,
           KGE_NUM(reinterpret_cast<const dbgrmph *>(page)->dba));
  return off;
}

uint8_t *data_header(dbgc *ctx, uint8_t *page) { return page + DBGRM_HDR_SIZE + data_header_off(ctx, page); }

void store(dbgc *ctx, dbgrmmdrh *rh, uint8_t *buf) {
  dbgrmblpd pd{buf, reinterpret_cast<const dbgrmph *>(buf)->dba, buf[2], 0};
  dbgrmdmwp_write_page(ctx, rh, &pd);
}

uint32_t compute_largest_row() {
  alignas(512) static thread_local uint8_t page[DBGRM_PAGE_SIZE];
  dbgrmbl_format_page(page, DBGRM_FIRST_KEY_PAGE, DBGRM_KIND_DATA);
  uint8_t *body = page + DBGRM_HDR_SIZE;
  dbgrmdh h;
  memcpy(&h, body + kdbdhoff(body), sizeof h);
  // The meta row with its table and row entries, then the first record's
  // table and row entries (4 + 2 each).
  int gap = h.fseo - h.fsbo - (DBGRM_META_ROW_SIZE + 6) - 6;
  return gap > 0 ? uint32_t(gap) : 0;
}

// A page the space map gave, for an insert of a transaction that holds
// the handle's pages: served from a run read ahead (one read for many new
// pages) while nothing reached the file since and the run's copy is the
// free or data page a read would give, else false. The map also gives the
// open data page other writers filled since this handle's last row: read
// with its run, it is not read again alone. The file's slot is taken with
// the run: a handle's reference keeps its file. The relation lock keeps other
// processes' writers out for the transaction's length.
bool read_free_page(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd) {
  dbgrmxcxh *xh = rh->xaction;
  // Asked as a read asks: a page held is the read's to give, and pages
  // another reference to the file holds are written out first (which the
  // run then sees as a change of the file).
  if (!xh || !dbgrmxc_holds(ctx, xh, rh) || dbgrmxc_held_read(ctx, &rh->fref, pd->page, 1, pd->buf)) return false;
  if (rh->fra_tx != xh->seq) {
    rh->fra_prev = rh->fra_taken;
    rh->fra_taken = 0;
    rh->fra_tx = xh->seq;
  }
  ++rh->fra_taken;
  uint32_t p = pd->page;
  const uint8_t *src =
      rh->fra_seq == xh->seq ? dbgrmfl_run_page(&rh->fra, p, dbgrmfl_slot_changes(rh->fra_slot)) : nullptr;
  if (!src) {
    // A transaction that used up its run reads the next one twice as long.
    // Its first is as long as what the handle's transaction before it
    // took, so that one filling as many pages reads them at once.
    uint32_t last = rh->fra_seq == xh->seq ? rh->fra.count : 0;
    uint32_t first = kFreeRun;
    while (first < rh->fra_prev && first < DBGRMFL_RUN_PAGES) first *= 2;
    rh->fra.count = 0;
    uint32_t n = dbgrmfl_run_span(&rh->fref, p, last ? last * 2 : first);
    if (n < 2) return false;
    uint32_t slot = dbgrmfl_file_slot(&rh->fref);
    if (!dbgrmfl_run_read(ctx, &rh->fra, &rh->fref, p, n, dbgrmfl_slot_changes(slot), "free page read-ahead"))
      return false;
    rh->fra_slot = slot;
    rh->fra_seq = xh->seq;
    src = rh->fra.buf;
  }
  auto taken = [](uint8_t kind) { return kind == DBGRM_KIND_FREE || kind == DBGRM_KIND_DATA; };
  if (!taken(reinterpret_cast<const dbgrmph *>(src)->typ)) return false;
  memcpy(pd->buf, src, DBGRM_PAGE_SIZE);
  uint8_t flags = pd->flags;
  if (!dbgrmblap_accept_page(ctx, rh, pd) || !taken(pd->kind)) {
    pd->flags = flags;
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

uint32_t dbgrmdm_largest_row(void) {
  static std::atomic<uint32_t> cached{0};
  uint32_t v = cached.load(std::memory_order_relaxed);
  if (!v) {
    v = compute_largest_row();
    cached.store(v, std::memory_order_relaxed);
  }
  return v;
}

void dbgrmdm_widest_range(const dbgrmkd *kd, uint8_t *min, uint8_t *max) {
  memset(min, DBGRM_KI_END, DBGRMBL_IMG);
  memset(max, DBGRM_KI_END, DBGRMBL_IMG);
  int cnt = kd && kd->cnt > 0 ? (kd->cnt > kMaxKeys ? kMaxKeys : kd->cnt) : 1;
  for (int i = 0; i < cnt; ++i) {
    min[2 * i] = 0x01;
    min[2 * i + 1] = 0x00;
  }
  max[0] = DBGRM_KI_NULL;
}

void dbgrmdmmr_marshall_rec(dbgc *ctx, dbgrmmdrh *rh, kdrhd *head, uint32_t *size, void *const *values,
                            const uint8_t **outv, const uint16_t *lens, uint16_t *outl, uint8_t *nulls,
                            uint8_t (*scratch)[8]) {
  kgsmp *gp = ctx->gp;
  const dbgrmmdrs *rs = rh->shared;
  uint32_t n = uint32_t(rs->field_cnt < 0 ? 0 : rs->field_cnt);
  if (n > DBGRM_MAX_FIELDS) kgesin(gp, dbgc_fac(ctx), "dbgrmdmmr_marshall_rec_cnt", 1, KGE_NUM(n));
  *head = kdrhd{DBGRMDM_ROW_NEW, 0, 0, 0, 0};
  uint32_t sz = DBGRMDM_ROW_HEAD;
  bool have_date = false, have_time = false;
  uint8_t today[LDI_JDAT_SIZE] = {};
  ldidate now{};
  for (uint32_t i = 0; i < n; ++i) {
    const dbgrmmdfd *fd = rs->fields[i];
    if (!fd) kgesin(gp, dbgc_fac(ctx), "dbgrmdmmr_marshall_rec_fd", 1, KGE_NUM(i));
    uint32_t L = lens[i];
    const uint8_t *v = static_cast<const uint8_t *>(values[i]);
    bool marker = (fd->type == DBGRM_T_JDAT && L == DBGRMDM_LEN_SYSDATE) ||
                  (fd->type == DBGRM_T_JTIM && L == DBGRMDM_LEN_SYSTIME);
    // Lengths from 32764 on are markers or nothing: a stray one never
    // reaches the block layer.
    // A BFILE value is an in-memory file handle, wider here than the
    // field's stored width.
    uint32_t max = fd->type == DBGRM_T_BFILE ? uint32_t(sizeof(filehdl)) : uint32_t(uint16_t(fd->len));
    if (L >= DBGRMDM_LEN_UNCHECKED ? !marker : L > max) bad_length(ctx, i, L, fd);
    outl[i] = uint16_t(L);
    outv[i] = v;
    bool isnull = L == 0;
    if (!isnull && L < DBGRMDM_LEN_SYSDATE && (fd->flags & DBGRMMD_FD_SURROGATE) && fd->surrogate &&
        fd->surrogate_len > 0 && L >= uint32_t(fd->surrogate_len))
      isnull = memcmp(v, fd->surrogate, size_t(fd->surrogate_len)) == 0;
    if (isnull) {
      if (fd->flags & DBGRMMD_FD_NOTNULL)
        kgesec1(gp, dbgc_fac(ctx), DBGRMDM_ERR_NOTNULL, KGE_TXT(fd->name, strnlen(fd->name, sizeof fd->name)));
      outl[i] = 0;
      outv[i] = nullptr;
      set_bit(nulls, i, true);
      sz += 1;
      continue;
    }
    switch (fd->type) {
      case DBGRM_T_JDAT:
        if (L == DBGRMDM_LEN_SYSDATE) {
          if (!have_date) {
            if (!ctx->nls.datectx) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
            ldidate d;
            int32_t rc = sldxgd(static_cast<ldxctx *>(ctx->nls.datectx), &d, today);
            if (rc) bad_length(ctx, i, L, fd);
            have_date = true;
          }
          memcpy(values[i], today, LDI_JDAT_SIZE);
          outl[i] = LDI_JDAT_SIZE;
        } else if (L != LDI_JDAT_SIZE) {
          bad_length(ctx, i, L, fd);
        }
        break;
      case DBGRM_T_JTIM: {
        if (L == DBGRMDM_LEN_SYSTIME) {
          if (!have_time) {
            if (sLdiGetDate(&now, LDI_TSTZ, 0, 0)) bad_length(ctx, i, L, fd);
            have_time = true;
          }
          memcpy(values[i], &now, sizeof now);
        } else if (L != sizeof(ldidate)) {
          bad_length(ctx, i, L, fd);
        }
        ldidate d;
        memcpy(&d, values[i], sizeof d);
        uint8_t *t = temp_buf(ctx, rh, i, DBGRMDM_TIM_ARRAY);
        size_t alen = 0;
        if (LdiDateToArray(&d, t, DBGRMDM_TIM_ARRAY, 0, 9, &alen, 0)) bad_length(ctx, i, L, fd);
        outv[i] = t;
        outl[i] = uint16_t(alen);
        break;
      }
      case DBGRM_T_TEXT:
        // The stored text needs room for its terminator when read back.
        if (L == uint32_t(uint16_t(fd->len))) bad_length(ctx, i, L, fd);
        break;
      case DBGRM_T_BFILE: {
        uint8_t *t = temp_buf(ctx, rh, i, DBGRMDM_BFILE_BUF);
        char *text = reinterpret_cast<char *>(t);
        uint32_t bl = 0;
        if (!dbgrfcfb_convert_filehdl_bfile(ctx, DBGRF_CFB_TO_TEXT, static_cast<filehdl *>(values[i]), text) ||
            !dbgrfbfs_bfile_size(ctx, text, 0, &bl))
          kgerse(gp);
        outv[i] = t;
        outl[i] = uint16_t(bl);
        break;
      }
      default:
        if (uint32_t w = reversed_width(fd->type)) {
          if (L != w) bad_length(ctx, i, L, fd);
          reverse(scratch[i], values[i], w);
          outv[i] = scratch[i];
        }
        break;
    }
    set_bit(nulls, i, false);
    sz += outl[i] + (outl[i] <= KDR_LONGCOL ? 1u : 3u);
  }
  uint32_t trailing = 0;
  while (trailing < n && lens[n - 1 - trailing] == 0) ++trailing;
  head->cc = uint8_t(n - trailing);
  head->hlen = 0;
  sz -= trailing;
  *size = sz < DBGRMDM_ROW_MIN ? uint32_t(DBGRMDM_ROW_MIN) : sz;
}

void dbgrmqmfb_fill_buf(dbgc *ctx, const dbgrmmdfd *fd, void *buf) {
  switch (fd->type) {
    case DBGRM_T_JDAT:
      memcpy(buf, surr_dat_dbgrmmd, sizeof surr_dat_dbgrmmd);
      return;
    case DBGRM_T_JTIM:
      memcpy(buf, surr_tim_dbgrmmd, sizeof surr_tim_dbgrmmd);
      return;
    case DBGRM_T_BFILE:
      memcpy(buf, surr_bfile_dbgrmmd, sizeof(filehdl));
      return;
    case DBGRM_T_JNUM:
    case DBGRM_T_RECNO:
    case DBGRM_T_BOOL:
    case DBGRM_T_DOUBLE:
      break;
    default:
      if (fd->type >= DBGRM_T_UB8 && fd->type <= DBGRM_T_BO_SEQ) {
        // Fixed widths cleared inline: a NULL field of every row comes here.
        switch (fd->len) {
          case 8: memset(buf, 0, 8); break;
          case 4: memset(buf, 0, 4); break;
          case 2: memset(buf, 0, 2); break;
          case 1: memset(buf, 0, 1); break;
          default:
            if (fd->len > 0) memset(buf, 0, size_t(fd->len));
        }
        return;
      }
  }
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmqmfb_fill_buf", 1, KGE_NUM(fd->type));
}

void dbgrmqm_put_null(dbgc *ctx, const dbgrmmdfd *fd, uint8_t *out) {
  if ((fd->flags & DBGRMMD_FD_SURROGATE) && fd->surrogate) {
    memcpy(out, fd->surrogate, size_t(fd->surrogate_len));
    // A text buffer holds the maximum length: a surrogate that long
    // gets no terminator rather than one past the buffer.
    if (fd->type == DBGRM_T_TEXT && fd->surrogate_len < fd->len) out[fd->surrogate_len] = 0;
  } else {
    dbgrmqmfb_fill_buf(ctx, fd, out);
  }
}

void dbgrmqmmr_marshall_row(dbgc *ctx, dbgrmmdrh *rh, const kdrhd *head, const uint8_t *const *vals,
                            const uint16_t *lens, const uint8_t *nulls) {
  kgsmp *gp = ctx->gp;
  const dbgrmmdrs *rs = rh->shared;
  uint32_t fields = uint32_t(rs->field_cnt < 0 ? 0 : rs->field_cnt);
  if (fields > DBGRM_MAX_FIELDS) fields = DBGRM_MAX_FIELDS;
  uint32_t n = head->cc < fields ? head->cc : fields;
  for (uint32_t i = 0; i < fields; ++i) {
    const dbgrmmdfd *fd = rs->fields[i];
    if (!fd) kgesin(gp, dbgc_fac(ctx), "dbgrmqmmr_marshall_rec_fd", 1, KGE_NUM(i));
    uint8_t *out = static_cast<uint8_t *>(rh->values[i]);
    uint16_t *outlen = rh->lengths[i];
    bool isnull = i >= n || bit(nulls, i) || !vals[i];
    if (isnull) {
      if (i < n && (fd->flags & DBGRMMD_FD_NOTNULL))
        kgesin(gp, dbgc_fac(ctx), "dbgrmqmmr_marshall_rec_notnull", 1, KGE_NUM(i));
      if (outlen) *outlen = 0;
      if (!out) continue;
      dbgrmqm_put_null(ctx, fd, out);
      continue;
    }
    uint32_t L = lens[i];
    if (L > uint32_t(uint16_t(fd->len)))
      kgesin(gp, dbgc_fac(ctx), "dbgrmqmmr_marshall_rec_len", 3, KGE_NUM(i), KGE_NUM(L), KGE_NUM(fd->len));
    uint16_t got = uint16_t(L);
    switch (fd->type) {
      case DBGRM_T_JTIM: {
        // The array form's length tells its kind (13 with a zone, 11 a
        // timestamp, 7 a date); a shorter value is never read past its end.
        int32_t kind = L == LDI_ARRAY_MAX ? LDI_TSTZ : L == 11 ? LDI_TIMESTAMP : L == 7 ? LDI_DATE : 0;
        ldidate d;
        if (!kind || LdiDateFromArray(vals[i], kind, 9, 0, &d, 0))
          kgesin(gp, dbgc_fac(ctx), "dbgrmqmmr_marshall_rec_tim", 2, KGE_NUM(i), KGE_NUM(L));
        if (out) memcpy(out, &d, sizeof d);
        got = sizeof d;
        break;
      }
      case DBGRM_T_TEXT:
        if (L == uint32_t(uint16_t(fd->len)))
          kgesin(gp, dbgc_fac(ctx), "dbgrmqmmr_marshall_rec_null_terminate", 3, KGE_NUM(i), KGE_NUM(L),
                 KGE_NUM(fd->len));
        if (out) {
          memcpy(out, vals[i], L);
          out[L] = 0;
        }
        break;
      case DBGRM_T_BFILE: {
        // The stored text is outside data: convert a terminated copy.
        char text[DBGRMDM_BFILE_BUF + 1];
        uint32_t k = L < DBGRMDM_BFILE_BUF ? L : uint32_t(DBGRMDM_BFILE_BUF);
        memcpy(text, vals[i], k);
        text[k] = 0;
        filehdl fh;
        int32_t mark = kgetop(gp);
        if (!dbgrfcfb_convert_filehdl_bfile(ctx, DBGRF_CFB_FROM_TEXT, &fh, text)) {
          if (!(rh->flags & DBGRMMD_HF_BADLOC_NULL)) kgerse(gp);
          // Deleted, not read: the row goes without its file.
          kge::drop_to(gp, mark);
          if (outlen) *outlen = 0;
          if (out) dbgrmqm_put_null(ctx, fd, out);
          continue;
        }
        if (out) memcpy(out, &fh, sizeof fh);
        got = sizeof(filehdl);
        break;
      }
      default:
        if (uint32_t w = reversed_width(fd->type)) {
          if (L != w)
            kgesin(gp, dbgc_fac(ctx), "dbgrmqmmr_marshall_rec_len", 3, KGE_NUM(i), KGE_NUM(L), KGE_NUM(w));
          if (out) reverse(out, vals[i], w);
          got = uint16_t(w);
        } else if (out) {
          memcpy(out, vals[i], L);
        }
        break;
    }
    if (outlen) *outlen = got;
  }
}

void dbgrmdmwp_write_page(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd) { dbgrmblsp_store_page(ctx, rh, pd); }

void dbgrmdmx_xaction(dbgc *ctx, dbgrmmdrh *rh) {
  auto *cur = static_cast<dbgrmxcxh *>(ctx->rel_xaction);
  if (!cur || rh->xaction == cur) return;
  // The handle leaves what it held (a check-only handle is dropped) and
  // joins the transaction, which commit and rollback then detach it from.
  if (rh->xaction && (rh->xaction->flags & DBGRMXC_CHECKONLY)) {
    if (!dbgrmxcct_commit_transaction_real(ctx, &rh->xaction, DBGRMXC_DROP)) kgerse(ctx->gp);
  } else if (rh->xaction) {
    dbgrmxc_detach(rh->xaction, rh);
  }
  rh->xaction = cur;
  dbgrmxc_attach(ctx, cur, rh);
}

void dbgrmdmft_free_temp(dbgc *ctx, dbgrmmdrh *rh) {
  for (void *&t : rh->temp) {
    if (t) kghfrf(ctx->gp, ctx->heap, t, "temp buf");
    t = nullptr;
  }
}

void dbgrmdmcbi_cleanup_birec(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd) {
  dbgrmblrbi_restore_bi(ctx, pd->buf, rh);
  dbgrmdmwp_write_page(ctx, rh, pd);
}

namespace {
// A transaction's first row reads with its data page (into pre) and the
// root map (into pre + one page) what a transaction that fills its page
// reads later: the header, whose stamp its commit raises, and each key's
// root page and last key page. The transaction keeps copies of them, as
// their reads then would.
void first_row_reads(dbgc *ctx, dbgrmmdrh *rh, uint32_t data_page, uint32_t map_page, uint8_t *pre) {
  const dbgrmmdrs *rs = rh->shared;
  dbgrmflfr *fref = &rh->fref;
  uint32_t pages[DBGRMFL_PRE] = {data_page, map_page};
  uint32_t n = 2;
  auto want = [&](uint32_t page) {
    if (n == DBGRMFL_PRE || page == data_page || dbgrmxc_map_peek(ctx, fref, page)) return;
    for (uint32_t i = 0; i < n; ++i)
      if (pages[i] == page) return;
    pages[n++] = page;
  };
  want(0);
  for (int k = 0; k < rs->key_cnt && k < kMaxKeys; ++k) {
    if (!rs->keys[k] || rs->key_obj[k] == -1) continue;
    if (rs->root_dba[k]) want(rs->root_dba[k]);
    if (rs->tail_hint[k]) want(rs->tail_hint[k]);
  }
  // One page to read each into, then one per page read ahead past the two.
  dbgrm_with_pages(ctx, n - 1, [&](uint8_t *more) {
    uint8_t *bufs[DBGRMFL_PRE] = {pre, pre + DBGRM_PAGE_SIZE};
    for (uint32_t i = 2; i < n; ++i) bufs[i] = more + size_t(i - 1) * DBGRM_PAGE_SIZE;
    if (!dbgrmfl_pre_read(ctx, fref, n, pages, bufs)) return;
    // Each is read as its later read would read it, from the copy read
    // ahead: checked, and kept only when no other transaction's stamp is
    // on it. One that fails that check is left to its later read.
    int32_t before = kgetop(ctx->gp);
    int err = dbgc_protect(ctx, [&] {
      for (uint32_t i = 2; i < n; ++i) {
        if (pages[i] != 0) {
          dbgrmblkk_read_key_kept(ctx, rh, more, pages[i]);
          continue;
        }
        dbgrmfh h;
        memcpy(&h, bufs[i], sizeof h);
        if (h.magic == DBGRM_FILE_MAGIC) dbgrmxc_map_keep(ctx, fref, 0, bufs[i]);
      }
    });
    // The extra buffers go: their pages are not given to later reads.
    dbgrmfl_pre_drop(fref, 2);
    if (err) kge::drop_to(ctx->gp, before);
  });
}

void widen_missing_ranges(dbgc *ctx, dbgrmmdrh *rh, dbgrmsmsd *sd, uint8_t *buf, uint32_t p) {
  const dbgrmmdrs *rs = rh->shared;
  dbgrmbldpl links;
  dbgrmbldprmd_dp_rmd(rh, buf, nullptr, &links);
  bool added = false;
  for (int s = 0; s < rs->key_cnt && s < kMaxKeys; ++s) {
    if (!rs->keys[s] || rs->key_obj[s] == -1 || links.key_page[s]) continue;
    uint8_t min[DBGRMBL_IMG], max[DBGRMBL_IMG];
    dbgrmdm_widest_range(rs->keys[s], min, max);
    uint32_t kp = 0;
    dbgrmblir_insert_range(ctx, rh, s, rs->key_obj[s], min, max, p, sd, &kp);
    links.key_page[s] = kp;
    links.key_obj[s] = rs->key_obj[s];
    added = true;
  }
  if (!added) return;
  dbgrmbldpwmd_dp_wmd(ctx, rh, buf, -1, &links);
  store(ctx, rh, buf);
}

// One insert: the row, and the page search that its steps share, kept
// outside the pages' frame so that the space map's state and the key
// images go on every way out.
struct InsertRun {
  dbgc *ctx;
  kgsmp *gp;
  dbgrmmdrh *rh;
  dbgrmmdrs *rs;
  dbgrmflfr *fref;
  const kdrhd *head;
  uint32_t size;
  const uint8_t *const *vals;
  const uint16_t *lens;
  const uint8_t *nullbytes;
  uint32_t written;
  uint32_t *page_out;
  int32_t *slot_out;
  uint32_t avoid;
  dbgrmsmsd sd;
  uint8_t *min = nullptr, *max = nullptr;
  uint8_t *buf = nullptr;
  uint32_t p = 0;
  bool hinted = false;
  // The page lies past the high-water mark the map had: never handed out.
  bool fresh = false;
  uint64_t undone = 0;
};

// The page to try: the insert hint while it is still good, else a free
// page of the space map.
void choose_page(InsertRun *r) {
  dbgc *ctx = r->ctx;
  dbgrmmdrh *rh = r->rh;
  dbgrmmdrs *rs = r->rs;
  r->hinted = false;
  r->undone = dbgrmxc_undone();
  // A page remembered before images went back may be past the map's end.
  if (rs->insert_hint && rs->hint_undone != dbgrmxc_undone()) rs->insert_hint = 0;
  if (!rs->insert_hint) {
    dbgrmsmlsd_load_sd(ctx, r->fref, &r->sd);
    uint32_t hwm = r->sd.root_sbh.hwm;
    dbgrmsmgfp_get_free_page(ctx, r->fref, &r->sd, &r->p);
    r->fresh = r->p >= hwm;
    return;
  }
  r->fresh = false;
  r->p = rs->insert_hint;
  rs->insert_hint = 0;
  r->hinted = true;
  // A transaction's first row here reads the hinted page, the root
  // map and the page again for its image: one submission, one wait
  // on the disk. Their copies stay apart from the page worked on.
  dbgrmxcxh *xh = rh->xaction;
  if (xh && !r->sd.root_blk && dbgrmxc_holds(ctx, xh, rh) && !dbgrmxc_is_held(ctx, r->fref, r->p) &&
      !dbgrmxc_map_peek(ctx, r->fref, r->sd.root_blk_dba))
    first_row_reads(ctx, rh, r->p, r->sd.root_blk_dba, r->buf + DBGRM_PAGE_SIZE);
}

// Reads the chosen page; false when the page is to be chosen again.
bool read_chosen_page(InsertRun *r, dbgrmblpd *pd) {
  dbgc *ctx = r->ctx;
  kgsmp *gp = r->gp;
  int32_t before = kgetop(gp);
  // A page the map hands out past its high-water mark is as the file's
  // formatting left it, or, after an undone growth, an empty data page:
  // either way it becomes a new empty data page, which needs no read.
  if (r->fresh) {
    dbgrmbl_format_page(pd->buf, r->p, DBGRM_KIND_FREE);
    pd->kind = DBGRM_KIND_FREE;
    pd->flags = 0;
    return dbgrmxc_undone() == r->undone || (dbgrmsmfsd_free_sd(ctx, &r->sd), false);
  }
  if (!(!r->hinted && read_free_page(ctx, r->rh, pd)) &&
      dbgc_protect(ctx, [&] { dbgrmblrp_read_page(ctx, r->rh, pd); })) {
    // The file layer reports 48102 under its own read error.
    if (!r->hinted || !kge::raised_since(gp, before, DBGRF_ERR_EOF)) kgerse(gp);
    kge::drop_to(gp, before);
    return false;
  }
  // Images put back while the page was chosen or read (its own stamp
  // named a killed owner) leave the page and the maps read before as
  // that owner left them: a page its growth added lies past the total
  // now, and must not become the last data page. Chosen again from
  // the maps as they are back.
  if (dbgrmxc_undone() != r->undone) {
    dbgrmsmfsd_free_sd(ctx, &r->sd);
    return false;
  }
  return true;
}

// A page that takes no row: a hinted page that is free again, an unusable
// page or a key page; the latter two are marked full.
bool passed_over(InsertRun *r, const dbgrmblpd *pd) {
  if (r->hinted && !(pd->flags & DBGRMBL_UNUSABLE) && pd->kind == DBGRM_KIND_FREE) return true;
  if (pd->flags & DBGRMBL_UNUSABLE) {
    dbgrmsmmpf_mark_page_full(r->ctx, r->fref, &r->sd, r->p, 0);
    return true;
  }
  if (pd->kind == DBGRM_KIND_KEY) {
    dbgrmblkpl kl;
    dbgrmblkprmd_kp_rmd(r->buf, &kl);
    dbgrmsmmpf_mark_page_full(r->ctx, r->fref, &r->sd, r->p, kl.map ? kl.map : dbgrmf_map_page_of(r->p));
    return true;
  }
  return false;
}

// A free page becomes the last data page, empty, and is written.
void start_data_page(InsertRun *r) {
  dbgc *ctx = r->ctx;
  dbgrmmdrh *rh = r->rh;
  uint8_t *buf = r->buf;
  dbgrmsmhwm_ldb(ctx, &r->sd, r->fref, &r->p, DBGRMSM_LDB_SET);
  // Key scans of other processes keep the last data page by the stamp.
  dbgrmqmki_key_stored(ctx, rh);
  dbgrmbl_format_page(buf, r->p, DBGRM_KIND_DATA);
  dbgrmblrms_reserve_meta_space(ctx, rh, buf, 0);
  // The empty data page reaches the file before any row does, so that
  // a transaction's before image of it is a data page too: rolled
  // back, it is an empty data page, never a free page again.
  // A transaction holding the handle's pages keeps it: its image is
  // then taken from memory, and the page goes out with the batch.
  dbgrmblpd fresh{buf, r->p, DBGRM_KIND_DATA, 0};
  if (rh->xaction && dbgrmxc_holds(ctx, rh->xaction, rh) && !dbgrmxc_is_held(ctx, r->fref, r->p))
    dbgrmxc_hold(ctx, rh->xaction, r->fref, r->p, buf);
  dbgrmblwp_write_page(ctx, r->fref, &fresh);
}

// A data page made ready for a row (an open one below the last data page
// gets its key ranges, a left-over before-image row goes); true when the
// row fits.
bool data_page_has_room(InsertRun *r, dbgrmblpd *pd) {
  dbgc *ctx = r->ctx;
  dbgrmmdrh *rh = r->rh;
  uint8_t *buf = r->buf;
  if (pd->kind != DBGRM_KIND_DATA)
    kgesin(r->gp, dbgc_fac(ctx), "dbgrmdmii_internal_insert_2", 2, KGE_NUM(r->p), KGE_NUM(pd->kind));
  uint8_t *dh = data_header(ctx, buf);
  // Keyed reads find an open page without range entries only as the
  // last data page. One opened by a transaction that was undone comes
  // back empty past the restored last data page: it becomes the last.
  if (!(dh[0] & DBGRM_DH_CLOSED)) {
    uint32_t ldb = 0;
    dbgrmsm_last_data_page(ctx, &r->sd, r->fref, &ldb);
    if (r->p > ldb) {
      dbgrmsmhwm_ldb(ctx, &r->sd, r->fref, &r->p, DBGRMSM_LDB_SET);
      dbgrmqmki_key_stored(ctx, rh);
    }
    // One below it must have range entries before it holds a row: it
    // gets the widest, as a page emptied by deletes keeps.
    if (r->p < ldb) widen_missing_ranges(ctx, rh, &r->sd, buf, r->p);
    dh = data_header(ctx, buf);
  }
  if (r->p != r->avoid && (dh[0] & DBGRM_DH_BIROW)) dbgrmdmcbi_cleanup_birec(ctx, rh, pd);
  int32_t reserve = (r->rs->flags & DBGRMMD_SF_NORESERVE) ? 0 : 1;
  return r->p != r->avoid &&
         dbgrmblcfss_check_free_space_sound(rh, buf, data_header_off(ctx, buf), r->size, reserve, -1);
}

// No room: the page is closed, its key ranges recorded and the space map
// marks it full.
void close_full_page(InsertRun *r) {
  dbgc *ctx = r->ctx;
  kgsmp *gp = r->gp;
  dbgrmmdrh *rh = r->rh;
  const dbgrmmdrs *rs = r->rs;
  uint8_t *buf = r->buf;
  uint32_t p = r->p;
  dbgrmbldpl links;
  dbgrmbldprmd_dp_rmd(rh, buf, nullptr, &links);
  uint8_t *dh = data_header(ctx, buf);
  if (dh[0] & DBGRM_DH_CLOSED) {
    for (int s = 0; s < rs->key_cnt && s < kMaxKeys; ++s) {
      if (!rs->keys[s] || rs->key_obj[s] == -1) continue;
      if (links.key_page[s]) break;
      dbgrmblsd_scan_dba(ctx, rh, s, p);
    }
  }
  dh = data_header(ctx, buf);
  dh[0] = uint8_t(dh[0] | DBGRM_DH_CLOSED);
  store(ctx, rh, buf);
  for (int s = 0; s < rs->key_cnt && s < kMaxKeys; ++s) {
    if (!rs->keys[s] || rs->key_obj[s] == -1) continue;
    dbgrmblkp_key_page(ctx, rh, s, buf, &r->min, &r->max);
    if (links.key_page[s]) {
      int32_t nofit = 0;
      dbgrmblur_update_range(ctx, rh, rs->keys[s], links.key_page[s], r->min, r->max, p, &nofit);
      if (nofit) {
        dbgrmdm_widest_range(rs->keys[s], r->min, r->max);
        dbgrmblur_update_range(ctx, rh, rs->keys[s], links.key_page[s], r->min, r->max, p, &nofit);
        if (nofit)
          kgesin(gp, dbgc_fac(ctx), "dbgrmdmii_internal_insert_3", 2, KGE_NUM(p), KGE_NUM(links.key_page[s]));
      }
    } else {
      if (links.key_obj[s] != -1 && links.key_obj[s] != rs->key_obj[s])
        kgesin(gp, dbgc_fac(ctx), "dbgrmdmii_internal_insert_1", 3, KGE_NUM(s), KGE_NUM(rs->key_obj[s]),
               KGE_NUM(links.key_obj[s]));
      uint32_t kp = 0;
      dbgrmblir_insert_range(ctx, rh, s, rs->key_obj[s], r->min, r->max, p, &r->sd, &kp);
      links.key_page[s] = kp;
      links.key_obj[s] = rs->key_obj[s];
    }
    dbgrmbl_free_images(ctx, &r->min, &r->max);
  }
  dbgrmbldpwmd_dp_wmd(ctx, rh, buf, -1, &links);
  store(ctx, rh, buf);
  dbgrmsmmpf_mark_page_full(ctx, r->fref, &r->sd, p, dbgrmf_map_page_of(p));
}

// The row goes on the page found, which becomes the next insert's hint.
void put_row(InsertRun *r) {
  dbgc *ctx = r->ctx;
  dbgrmmdrh *rh = r->rh;
  dbgrmmdrs *rs = r->rs;
  uint8_t *buf = r->buf;
  int32_t slot = -1;
  dbgrmblirs_insert_record_sound(ctx, rh, buf, data_header_off(ctx, buf), DBGRMBL_TAB_RECORDS, r->written, r->head,
                                 r->vals, r->lens, r->nullbytes, &slot);
  if (r->slot_out) *r->slot_out = slot;
  if (r->page_out) *r->page_out = r->p;
  store(ctx, rh, buf);
  rs->insert_hint = r->p;
  rs->hint_undone = dbgrmxc_undone();
  if (rh->cached) {
    rh->cached->insert_hint = r->p;
    rh->cached->hint_undone = rs->hint_undone;
  }
}
}  // namespace

void dbgrmdmii_internal_insert(dbgc *ctx, dbgrmmdrh *rh, const kdrhd *head, uint32_t size,
                               const uint8_t *const *vals, const uint16_t *lens, const uint8_t *nulls,
                               uint32_t *page_out, int32_t *slot_out, uint32_t avoid) {
  kgsmp *gp = ctx->gp;
  // The block layer takes one NULL byte per column.
  uint8_t nullbytes[DBGRM_MAX_FIELDS] = {};
  for (uint32_t c = 0; c < head->cc && c < DBGRM_MAX_FIELDS; ++c) nullbytes[c] = bit(nulls, c) ? 1 : 0;
  uint32_t written = kdrrsz(head->flag, head->cc, lens, nullbytes);
  uint32_t largest = dbgrmdm_largest_row();
  if (written > largest)
    kgesec3(gp, dbgc_fac(ctx), DBGRMDM_ERR_RECSIZE, KGE_NUM(2), KGE_NUM(written), KGE_NUM(largest));
  InsertRun r{ctx, gp, rh, rh->shared, &rh->fref, head, size,
              vals, lens, nullbytes, written, page_out, slot_out, avoid, {}};
  dbgrmsm_init_sd(&r.sd);
  int err = dbgrm_protect_pages(ctx, 3, [&](uint8_t *buf) {
    r.buf = buf;
    for (;;) {
      choose_page(&r);
      // A page that is not where it should be is unusable, not fatal.
      dbgrmblpd pd{buf, r.p, DBGRM_KIND_DATA, DBGRMBL_TOLERATE};
      if (!read_chosen_page(&r, &pd) || passed_over(&r, &pd)) continue;
      if (pd.kind == DBGRM_KIND_FREE) {
        start_data_page(&r);
        break;
      }
      if (data_page_has_room(&r, &pd)) break;
      close_full_page(&r);
    }
    put_row(&r);
  });
  // The pages read ahead went with the buffers.
  dbgrmfl_pre_drop(&rh->fref);
  dbgrmbl_free_images(ctx, &r.min, &r.max);
  dbgrmsmfsd_free_sd(ctx, &r.sd);
  if (err) kgerse(gp);
}

int dbgrmdmir_insert_record(dbgc *ctx, dbgrmmdrh *rh, void *const *values, const uint16_t *lens) {
  kgsmp *gp = ctx->gp;
  bool pushed = false;
  uint64_t push = 0, t0 = dbgrmmd_work_begin(ctx, rh);
  int err = dbgc_protect(ctx, [&] {
    if (!rh) kgesec1(gp, dbgc_fac(ctx), DBGRMDM_ERR_NULLARG, KGE_NUM(2));
    if (!values) kgesec1(gp, dbgc_fac(ctx), DBGRMDM_ERR_NULLARG, KGE_NUM(3));
    if (!lens) kgesec1(gp, dbgc_fac(ctx), DBGRMDM_ERR_NULLARG, KGE_NUM(4));
    if (rh->magic != DBGRMMD_HANDLE_MAGIC)
      kgesec2(gp, dbgc_fac(ctx), DBGRMDM_ERR_MAGIC, KGE_NUM(3), KGE_NUM(rh->magic));
    push = dbgrmmd_push(ctx, rh, "dbgrmdmir_insert_record");
    pushed = true;
    dbgrmmdrs *rs = rh->shared;
    if (rh->mode != DBGRMMD_WRITE) {
      if (rs->flags & DBGRMMD_SF_NOFILE) kgesec0(gp, dbgc_fac(ctx), DBGRMDM_ERR_NOFILE_WRITE);
      kgesec2(gp, dbgc_fac(ctx), DBGRMDM_ERR_MODE, KGE_NUM(2), KGE_NUM(rh->mode));
    }
    if (!(rs->flags & DBGRMMD_SF_STORED)) kgesec0(gp, dbgc_fac(ctx), DBGRMDM_ERR_NOFILE);
    uint8_t nulls[DBGRMDM_NULL_BYTES] = {};
    if (!(rh->flags & DBGRMMD_HF_OPEN)) kgesec0(gp, dbgc_fac(ctx), DBGRMDM_ERR_NOTOPEN);
    dbgrmdmx_xaction(ctx, rh);
    ++rh->stats.inserts;
    kdrhd head;
    uint32_t size = 0;
    const uint8_t *outv[DBGRM_MAX_FIELDS] = {};
    uint16_t outl[DBGRM_MAX_FIELDS] = {};
    uint8_t scratch[DBGRM_MAX_FIELDS][8];
    dbgrmdmmr_marshall_rec(ctx, rh, &head, &size, values, outv, lens, outl, nulls, scratch);
    dbgrmdmii_internal_insert(ctx, rh, &head, size, outv, outl, nulls, nullptr, nullptr, 0);
    dbgrmmd_work_end(rh, t0);
  });
  if (pushed) dbgrmmd_pop(ctx, push);
  return err ? 0 : 1;
}

}  // extern "C"
