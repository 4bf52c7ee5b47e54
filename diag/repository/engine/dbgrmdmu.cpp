// Update and delete of the current row, the key ranges they keep valid,
// moved rows and the removal of a deleted row's files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <initializer_list>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/engine/dbgrmlm.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmqmss.h"
#include "kernel/kgapi.h"

namespace {

// Bounds two different loops: the key slots of a relation and the columns inside one key.
constexpr int kMaxKeys = DBGRM_MAX_KEYS;
// Key images are built, padded and compared at this full width, so each image buffer here has
// exactly this many bytes.
constexpr uint32_t kImg = DBGRMBL_IMG;

// Bit i&7 of byte i>>3: for i = 10 that is bit 2 of byte 1. The caller keeps i within the bitmap;
// nothing is checked here.
bool bit(const uint8_t *b, uint32_t i) { return (b[i >> 3] >> (i & 7)) & 1; }

// A page buffer for one call: a local, so that unwinding needs no free.
struct PageBuf {
  explicit PageBuf(dbgc *) {}
  // The reads go straight into this member, so it carries the page alignment itself. A caller that
  // needs two pages at once needs two of these, since a second read overwrites the first.
  alignas(DBGRM_PAGE_ALIGN) uint8_t buf[DBGRM_PAGE_SIZE];
};

// A row read from a page: head, columns, lengths, NULL bitmap.
struct Row {
  // Filled only when read_row returns true; after a false return it holds no usable value.
  kdrhd head;
  // Pointers only: the struct holds no column bytes, so they are good only as long as the memory
  // they point at stays unchanged.
  const uint8_t *cols[DBGRM_MAX_FIELDS];
  uint16_t lens[DBGRM_MAX_FIELDS];
  uint8_t nulls[DBGRMDM_NULL_BYTES];
};

// Clamps the count to 0..DBGRM_MAX_FIELDS, because the arrays of Row and the marshalling buffers
// have that many places; a negative count becomes 0.
uint32_t field_count(const dbgrmmdrh *rh) {
  int n = rh->shared->field_cnt;
  return n < 0 ? 0u : n > int(DBGRM_MAX_FIELDS) ? uint32_t(DBGRM_MAX_FIELDS) : uint32_t(n);
}

// Reads one slot into r and answers false when it holds no row. The arrays are cleared first, so a
// column the stored row doesn't reach reads as a null pointer of length 0 and not as a leftover.
bool read_row(const dbgrmmdrh *rh, const uint8_t *page, int32_t slot, Row *r) {
  memset(r->cols, 0, sizeof r->cols);
  memset(r->lens, 0, sizeof r->lens);
  memset(r->nulls, 0, sizeof r->nulls);
  const uint8_t *row = dbgrmblrr_read_record(page, slot, r->cols, r->lens, r->nulls, field_count(rh));
  if (!row) return false;
  kdrrrh2(row, &r->head, 0, 0);
  return true;
}

// Fills pd for the page and raises an internal error when the page is unusable or isn't a data
// page. It does not return a failure, so callers that want to report their own error wrap it in
// dbgc_protect.
void read_page(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd, uint8_t *buf, uint32_t page) {
  *pd = dbgrmblpd{buf, page, DBGRM_KIND_DATA, 0};
  dbgrmblrp_read_page(ctx, rh, pd);
  if ((pd->flags & DBGRMBL_UNUSABLE) || pd->kind != DBGRM_KIND_DATA)
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmdm_read_page", 2, KGE_NUM(page), KGE_NUM(pd->kind));
}

// Null when the offset is 0, that is, when the page body has no such header; callers test for that
// before they look at the flags.
uint8_t *data_header(uint8_t *page) {
  uint8_t *body = page + DBGRM_HDR_SIZE;
  uint32_t d = kdbdhoff(body);
  return d ? body + d : nullptr;
}

// Tries the slots until one yields a row. The slot count alone would not do, because a slot can
// exist without a readable row in it.
bool page_has_rows(const dbgrmmdrh *rh, const uint8_t *page) {
  uint32_t n = dbgrmqm_slot_count(page, DBGRMBL_TAB_RECORDS);
  for (uint32_t s = 0; s < n; ++s) {
    Row r;
    if (read_row(rh, page, int32_t(s), &r)) return true;
  }
  return false;
}

// The block layer takes one NULL byte per column.
void null_bytes(const uint8_t *bitmap, uint32_t cc, uint8_t *out) {
  // Turns the bitmap into bytes: 0x05 with three columns gives 1, 0, 1. Bytes past cc are left as
  // they were, which is why the caller clears the array beforehand.
  for (uint32_t c = 0; c < cc && c < DBGRM_MAX_FIELDS; ++c) out[c] = bit(bitmap, c) ? 1 : 0;
}

// The relation's point trace event (level 2 and up) is on for this relation.
bool point_traced(dbgc *ctx, const dbgrmmdrh *rh) {
  // Two targets are tried, first the hash of the relation's name and then all ones; one of them
  // being on is enough. The full event check runs only where the quick one passes.
  auto *body = static_cast<dbgdEventGrpBody *>(ctx->act_body);
  if (!body || !rh->shared) return false;
  for (uint64_t target : {dbgrmlm_hash(rh->shared->name), ~uint64_t(0)}) {
    if (!dbgdFastChk(body, target)) continue;
    dbgdArgBlock *payload = nullptr;
    if (dbgdChkEventInt(ctx, body, DBGRMMD_EVT_POINT, target, &payload)) return true;
  }
  return false;
}

// Number of columns of a key image and where column i starts.
uint32_t image_columns(const uint8_t *img, uint32_t len, uint32_t *starts, uint32_t max) {
  // Walks the length prefixes of an image. A first byte from 0xFB up is a column of one byte, a
  // byte with the 0x80 bit starts a two-byte length, and anything else is the length itself. So 03
  // 41 42 43 FF has two columns, at 0 and 4. The 0xFB test has to come first, since those bytes
  // have the 0x80 bit too.
  uint32_t i = 0, n = 0;
  while (i < len && n < max) {
    starts[n++] = i;
    uint8_t b = img[i];
    if (b >= 0xFB) {
      i += 1;
    } else if (b & 0x80) {
      if (i + 1 >= len) break;
      // Two bytes of prefix plus the value: 81 2C means a length of 300, so the next column starts
      // 302 bytes on.
      i += 2 + ((uint32_t(b & 0x7F) << 8) | img[i + 1]);
    } else {
      i += 1 + b;
    }
  }
  return n;
}

// Widens the range entries of a closed data page so that they hold the
// new key images of the updated row. An open page's entries are the
// widest already and stay so: rows still come into it without touching
// them, so bounds taken from its rows of now would leave those out.
void widen_ranges(dbgc *ctx, dbgrmmdrh *rh, const uint8_t *page, uint32_t page_no, const Row &nr) {
  kgsmp *gp = ctx->gp;
  const dbgrmmdrs *rs = rh->shared;
  const uint8_t *dh = data_header(const_cast<uint8_t *>(page));
  if (!dh || !(dh[0] & DBGRM_DH_CLOSED)) return;
  dbgrmbldpl links;
  dbgrmbldprmd_dp_rmd(rh, page, nullptr, &links);
  for (int s = 0; s < rs->key_cnt && s < kMaxKeys; ++s) {
    // Skips a slot without a key, a key not in use (object -1) and a key for which this page has
    // no key page link.
    if (!rs->keys[s] || rs->key_obj[s] == -1 || !links.key_page[s]) continue;
    uint8_t *min = nullptr, *max = nullptr;
    // Protected so that the two images are freed below on success and failure alike; a kept error
    // is raised again after that.
    int err = dbgc_protect(ctx, [&] {
      dbgrmblkp_key_page(ctx, rh, s, page, &min, &max);
      uint8_t img[kImg], oldmin[kImg], oldmax[kImg];
      if (!dbgrmdmki_key_image(rh, s, nr.cols, nr.lens, nr.nulls, nr.head.cc, img))
        kgesin(gp, dbgc_fac(ctx), "dbgrmdmdo_do_op_3", 2, KGE_NUM(page_no), KGE_NUM(s));
      // Both sides are padded to the full width, so a fixed-length compare is valid. With bounds B
      // and F, a new key H raises only the upper bound, and a key D changes neither.
      bool lowered = kdk4cml(img, min, kImg) < 0, raised = kdk4cml(img, max, kImg) > 0;
      if (lowered) {
        // The old bound is kept because its length is the budget for shortening the new one,
        // should the entry not fit.
        memcpy(oldmin, min, kImg);
        memcpy(min, img, kImg);
      }
      if (raised) {
        memcpy(oldmax, max, kImg);
        memcpy(max, img, kImg);
      }
      // Leaves the protected block only; the loop still goes on to the next key.
      if (!lowered && !raised) return;
      const dbgrmkd *kd = rs->keys[s];
      int32_t nofit = 0;
      // First of three attempts, from tight to wide: the exact new bounds, then shortened ones,
      // then the widest range. Each attempt still covers the new key, so giving up precision costs
      // extra page visits but loses no row.
      dbgrmblur_update_range(ctx, rh, kd, links.key_page[s], min, max, page_no, &nofit);
      if (!nofit) return;
      uint32_t l = 0;
      if (lowered) {
        l = dbgrmf_key_image_len(min, kImg);
        // The result is not tested: if the bound could not be made short enough, the next update
        // reports nofit and the widest range follows.
        dbgrmdmar_adjust_range(kd->cnt, oldmin, min, &l, -1);
      }
      if (raised) {
        l = dbgrmf_key_image_len(max, kImg);
        dbgrmdmar_adjust_range(kd->cnt, oldmax, max, &l, +1);
      }
      dbgrmblur_update_range(ctx, rh, kd, links.key_page[s], min, max, page_no, &nofit);
      if (!nofit) return;
      dbgrmdm_widest_range(kd, min, max);
      dbgrmblur_update_range(ctx, rh, kd, links.key_page[s], min, max, page_no, &nofit);
      if (nofit) kgesin(gp, dbgc_fac(ctx), "dbgrmdmdo_do_op_1", 2, KGE_NUM(lowered), KGE_NUM(raised));
    });
    dbgrmbl_free_images(ctx, &min, &max);
    if (err) kgerse(gp);
  }
}

// Common checks of update and delete.
void check_op(dbgc *ctx, dbgrmmdrh *rh) {
  // The order matters: the shared part is looked at only after the handle is known to be non-null
  // and to carry the right magic.
  kgsmp *gp = ctx->gp;
  if (!rh) kgesec1(gp, dbgc_fac(ctx), DBGRMDM_ERR_NULLARG, KGE_NUM(2));
  if (rh->magic != DBGRMMD_HANDLE_MAGIC)
    kgesec2(gp, dbgc_fac(ctx), DBGRMDM_ERR_MAGIC, KGE_NUM(3), KGE_NUM(rh->magic));
  if (!(rh->shared->flags & DBGRMMD_SF_STORED)) kgesec0(gp, dbgc_fac(ctx), DBGRMDM_ERR_NOFILE);
}

// After rows left a page: an emptied page matches every range, goes back
// to the space map and is no longer closed.
void release_if_empty(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd, dbgrmsmsd *sd) {
  // Works on the page as it is in the buffer, after the row was deleted there. The header change
  // at the end is made in the buffer only, so the caller has to write the page afterwards.
  if (page_has_rows(rh, pd->buf)) return;
  dbgrmbldpl links;
  dbgrmbldprmd_dp_rmd(rh, pd->buf, nullptr, &links);
  // The widest ranges go in while the page stops being closed, because widen_ranges skips a page
  // that isn't closed and counts on its entries being the widest already.
  dbgrmdmpk_purge_key(ctx, rh, pd, &links);
  dbgrmsmmpe_mark_page_empty(ctx, &rh->fref, sd, pd->page, dbgrmf_map_page_of(pd->page));
  if (uint8_t *dh = data_header(pd->buf)) dh[0] = uint8_t(dh[0] & ~DBGRM_DH_CLOSED);
}

}  // namespace

extern "C" {

// Appends the key's columns one after another and returns the length without the padding. It
// returns 0 when the slot has no key or when a column can't be added; callers have to treat that
// as no image.
uint32_t dbgrmdmki_key_image(const dbgrmmdrh *rh, int32_t key, const uint8_t *const *vals, const uint16_t *lens,
                             const uint8_t *nulls, uint32_t cc, uint8_t *img) {
  const dbgrmmdrs *rs = rh->shared;
  const dbgrmkd *kd = key >= 0 && key < kMaxKeys ? rs->keys[key] : nullptr;
  if (!kd) return 0;
  uint32_t len = 0;
  for (int i = 0; i < kd->cnt && i < kMaxKeys; ++i) {
    int f = kd->fidx[i];
    const dbgrmmdfd *fd = f >= 0 && f < rs->field_cnt ? rs->fields[f] : nullptr;
    // A field at or past cc counts as NULL, since trailing NULLs are not stored with a row. A key
    // column whose field number is out of range is taken as NULL too.
    bool isnull = !fd || uint32_t(f) >= cc || bit(nulls, uint32_t(f)) || !vals[f];
    uint32_t n = dbgrmf_key_image_add(img, len, fd ? fd->type : 0, isnull ? nullptr : vals[f], isnull ? 0 : lens[f]);
    if (!n) return 0;
    len = n;
  }
  // The padding makes images of different lengths comparable over the full width.
  if (len < kImg) memset(img + len, DBGRM_KI_END, kImg - len);
  return len;
}

// Compares stored forms, not caller values, and returns at the first difference. A 0 lets the
// update leave the ranges of the page alone.
int dbgrmdmuck_update_changes_key(const dbgrmmdrh *rh, const kdrhd *oldh, const kdrhd *newh,
                                  const uint8_t *const *oldv, const uint8_t *const *newv, const uint16_t *newl,
                                  const uint16_t *oldl, const uint8_t *oldnulls, const uint8_t *newnulls) {
  const dbgrmmdrs *rs = rh->shared;
  for (int s = 0; s < rs->key_cnt && s < kMaxKeys; ++s) {
    const dbgrmkd *kd = rs->keys[s];
    if (!kd || rs->key_obj[s] == -1) continue;
    for (int i = 0; i < kd->cnt && i < kMaxKeys; ++i) {
      int f = kd->fidx[i];
      if (f < 0 || f >= int(DBGRM_MAX_FIELDS)) continue;
      // NULL is judged the same way on both sides, whatever the column counts. A row of 3 columns
      // and one of 5 whose last two are NULL are therefore equal in field 4.
      bool on = f >= oldh->cc || bit(oldnulls, uint32_t(f)) || !oldv[f];
      bool nn = f >= newh->cc || bit(newnulls, uint32_t(f)) || !newv[f];
      if (on != nn) return 1;
      // Both are NULL here, so there are no bytes to compare.
      if (on) continue;
      if (oldl[f] != newl[f] || memcmp(oldv[f], newv[f], newl[f]) != 0) return 1;
    }
  }
  return 0;
}

int dbgrmdmar_adjust_range(int32_t key_cols, const uint8_t *prev, uint8_t *img, uint32_t *len, int32_t dir) {
  // Whole columns are kept while the rest, one byte a column, still fits
  // the previous bound's length; each cut column becomes the smallest
  // (empty value) or the largest (NULL) image a column can have, so the
  // result still bounds the row's key in its direction.
  uint32_t budget = dbgrmf_key_image_len(prev, kImg);
  uint32_t cols = key_cols > 0 ? uint32_t(key_cols) : 1;
  // One place more than there can be columns, for the end of the image. With it, starts[keep] is
  // the number of bytes taken by the first keep columns, also when all are kept.
  uint32_t starts[kMaxKeys + 1] = {};
  uint32_t have = image_columns(img, *len, starts, kMaxKeys);
  starts[have] = *len;
  // Example: the previous bound has 6 bytes, the key 2 columns, the image columns of 5 and 6
  // bytes. Keeping both needs 11; keeping one needs 5 + 1 = 6, which fits. The second column is
  // then cut to one byte.
  uint32_t keep = have;
  while (keep > 0 && starts[keep] + (cols - keep) > budget) --keep;
  // Nothing was cut and the image fits, so it stays as it is.
  if (keep == have && *len <= budget) return 1;
  uint32_t at = starts[keep];
  for (uint32_t c = keep; c < cols && at < kImg; ++c) img[at++] = dir < 0 ? 0x00 : DBGRM_KI_NULL;
  // Overwrites what is left of the cut columns, so that the full-width compare doesn't see old
  // bytes.
  if (at < kImg) memset(img + at, DBGRM_KI_END, kImg - at);
  *len = at;
  // The answer is 0 only when even one byte for each column is longer than the previous bound.
  return at <= budget ? 1 : 0;
}

void dbgrmdmpk_purge_key(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *dp, const dbgrmbldpl *links) {
  kgsmp *gp = ctx->gp;
  const dbgrmmdrs *rs = rh->shared;
  for (int s = 0; s < rs->key_cnt && s < kMaxKeys; ++s) {
    if (!rs->keys[s] || rs->key_obj[s] == -1) continue;
    // The widest range has to fit the key page; when it doesn't, there is no wider fallback and an
    // internal error is raised.
    if (links->key_page[s]) {
      uint8_t min[kImg], max[kImg];
      dbgrmdm_widest_range(rs->keys[s], min, max);
      int32_t nofit = 0;
      dbgrmblur_update_range(ctx, rh, rs->keys[s], links->key_page[s], min, max, dp->page, &nofit);
      if (nofit) kgesin(gp, dbgc_fac(ctx), "dbgrmdmpk_purge_key_1", 2, KGE_NUM(dp->page), KGE_NUM(s));
    } else if (links->key_obj[s] != -1 && links->key_obj[s] != rs->key_obj[s]) {
      kgesin(gp, dbgc_fac(ctx), "dbgrmdmk_purge_key", 3, KGE_NUM(s), KGE_NUM(rs->key_obj[s]),
             KGE_NUM(links->key_obj[s]));
    }
  }
}

void dbgrmdmrf_remove_files(dbgc *ctx, dbgrmmdrh *rh, const uint8_t *const *vals, const uint16_t *lens,
                            const uint8_t *nulls, uint32_t cc) {
  kgsmp *gp = ctx->gp;
  const dbgrmmdrs *rs = rh->shared;
  uint32_t n = field_count(rh);
  for (uint32_t i = 0; i < n && i < cc; ++i) {
    const dbgrmmdfd *fd = rs->fields[i];
    // Only BFILE fields that really have a value name a file; the rest of the row is passed over.
    if (!fd || fd->type != DBGRM_T_BFILE || bit(nulls, i) || !vals[i]) continue;
    char text[DBGRMDM_BFILE_BUF + 1];
    // The stored text has no terminator that could be relied on, so it is cut at the buffer size
    // and ended here.
    uint32_t k = lens[i] < DBGRMDM_BFILE_BUF ? lens[i] : uint32_t(DBGRMDM_BFILE_BUF);
    memcpy(text, vals[i], k);
    text[k] = 0;
    const char *why = nullptr;
    filehdl fh;
    char phys[DBGRF_PFNAME_LEN + 1];
    // Marks the depth of the error stack, so that a failed conversion can be dropped again and the
    // delete goes on without a kept error.
    int32_t before = kgetop(gp);
    // The stored reference is outside data: only a regular file inside the
    // home it names, reached without following a link, is removed.
    bool ok = !dbgc_protect(ctx, [&] {
      if (!dbgrfcfb_convert_filehdl_bfile(ctx, DBGRF_CFB_FROM_TEXT, &fh, text)) kgerse(gp);
      slerc rec;
      if (!dbgr_stored_ref(&fh.location) ||
          !sdbgrfcfpf_convert_fileloc_pfname(ctx, &rec, &fh.location, phys, sizeof phys, DBGRF_FORM_PHYS, 0, 0))
        why = "not inside the home";
    });
    if (!ok) {
      kge::drop_to(gp, before);
      why = "not a file reference of the home";
    }
    if (!why) {
      char via[PATH_MAX];
      // The directory is opened once, and the checks and the removal below name the file relative
      // to that descriptor, so the path isn't walked again for them.
      int dfd = dbgr_open_stored_dir(ctx, &fh.location, phys, via, sizeof via);
      if (dfd < 0) {
        why = errno == ENOENT ? "missing" : "not inside the home";
      } else {
        const char *last = strrchr(via, '/');
        last = last ? last + 1 : via;
        struct stat st;
        // A symbolic link is looked at itself and not followed, so it ends up as not a regular
        // file and stays.
        if (fstatat(dfd, last, &st, AT_SYMLINK_NOFOLLOW) != 0)
          why = "missing";
        else if (!S_ISREG(st.st_mode))
          why = "not a regular file";
        else if (unlinkat(dfd, last, 0) != 0)
          why = "not removable";
        close(dfd);
      }
    }
    // A file left in place is no error; the reason is reported only while the relation's point
    // trace is on.
    if (why && point_traced(ctx, rh))
      dbgc_trcprintf(ctx, "File of field %s of Relation %s left in place: %s\n", fd->name, rs->name, why);
  }
}

// The caller supplies the buffer in pd->buf and writes the page afterwards. On return pd can
// describe another page than the one the scan stood on, because an update follows a moved row.
void dbgrmdmdo_do_op(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd, int32_t op, int32_t remove_files, kdrhd *head) {
  kgsmp *gp = ctx->gp;
  if (!rh) kgesec1(gp, dbgc_fac(ctx), DBGRMDM_ERR_NULLARG, KGE_NUM(2));
  if (!(rh->flags & DBGRMMD_HF_OPEN)) kgesec0(gp, dbgc_fac(ctx), DBGRMDM_ERR_NOTOPEN);
  // A handle not open for writing never changes rows.
  if (rh->mode != DBGRMMD_WRITE) {
    if (rh->shared->flags & DBGRMMD_SF_NOFILE) kgesec0(gp, dbgc_fac(ctx), DBGRMDM_ERR_NOFILE_WRITE);
    kgesec2(gp, dbgc_fac(ctx), DBGRMDM_ERR_WRITEMODE, KGE_NUM(3), KGE_NUM(rh->magic));
  }
  auto *ss = static_cast<dbgrmqmss *>(rh->scan);
  // The scan position is the only thing that says which row is current, so a handle that has not
  // fetched yet, or has run past the end, is refused.
  if (!ss || (ss->flags & DBGRMQM_SF_START)) kgesec0(gp, dbgc_fac(ctx), DBGRMDM_ERR_NOFETCH);
  if (ss->flags & DBGRMQM_SF_END) kgesec0(gp, dbgc_fac(ctx), DBGRMDM_ERR_ATEND);
  uint32_t page = ss->ridblk_scan;
  int32_t slot = ss->ridsno_scan;
  read_page(ctx, rh, pd, pd->buf, page);
  Row cur;
  if (!read_row(rh, pd->buf, slot, &cur))
    kgesin(gp, dbgc_fac(ctx), "dbgrmdmdo_do_op_2", 2, KGE_NUM(page), KGE_NUM(slot));
  *head = cur.head;
  if (op == DBGRMDM_OP_DELETE) {
    if (remove_files) {
      if (cur.head.flag & 0x08) {
        dbgrmdmrf_remove_files(ctx, rh, cur.cols, cur.lens, cur.nulls, cur.head.cc);
      } else {
        // A head-only row: the values live in the moved row.
        PageBuf nb(ctx);
        // A second buffer, because pd->buf holds the page whose slot is deleted below.
        dbgrmblpd npd;
        Row mv;
        read_page(ctx, rh, &npd, nb.buf, cur.head.npage);
        if (read_row(rh, nb.buf, cur.head.nslot, &mv))
          dbgrmdmrf_remove_files(ctx, rh, mv.cols, mv.lens, mv.nulls, mv.head.cc);
      }
    }
    // Removes just the slot the scan stands on. For a head-only row the moved part is still there;
    // dbgrmdmdr_delete_record removes it using the head returned here.
    dbgrmbldr_delete_record(ctx, rh, pd->buf, DBGRMBL_TAB_RECORDS, slot);
    return;
  }
  if (!(cur.head.flag & 0x08)) {
    // Follow the head to the moved row; the update changes that one.
    uint32_t np = cur.head.npage;
    int32_t ns = cur.head.nslot;
    dbgrmblpd npd;
    int bad = dbgc_protect(ctx, [&] { read_page(ctx, rh, &npd, pd->buf, np); });
    if (bad) kgesin(gp, dbgc_fac(ctx), "dbgrmdmdo_do_op_4", 2, KGE_NUM(page), KGE_NUM(slot));
    *pd = npd;
    uint8_t *dh = data_header(pd->buf);
    if (dh && (dh[0] & DBGRM_DH_BIROW)) dbgrmdmcbi_cleanup_birec(ctx, rh, pd);
    // The target must hold the values (0x08) and must not be a head itself (0x20), so one step
    // always ends the search.
    if (!read_row(rh, pd->buf, ns, &cur) || !(cur.head.flag & 0x08) || (cur.head.flag & 0x20))
      kgesin(gp, dbgc_fac(ctx), "dbgrmdmdo_do_op_4", 2, KGE_NUM(page), KGE_NUM(slot));
    slot = ns;
  }
  Row nr;
  uint32_t size = 0;
  // Has to live until the record is written, since converted integers are kept here and the column
  // pointers can refer to them.
  uint8_t scratch[DBGRM_MAX_FIELDS][8];
  uint16_t inl[DBGRM_MAX_FIELDS] = {};
  uint32_t n = field_count(rh);
  for (uint32_t i = 0; i < n; ++i) inl[i] = rh->lengths[i] ? *rh->lengths[i] : 0;
  memset(nr.nulls, 0, sizeof nr.nulls);
  dbgrmdmmr_marshall_rec(ctx, rh, &nr.head, &size, rh->values, nr.cols, inl, nr.lens, nr.nulls, scratch);
  // A moved row stays a moved row with its head's address.
  nr.head.flag = cur.head.flag;
  nr.head.hpage = cur.head.hpage;
  nr.head.hslot = cur.head.hslot;
  // The old row was read from the buffer that is about to change, so the comparison comes before
  // the update. If widening raises an error, the row in the buffer is still the old one.
  if (dbgrmdmuck_update_changes_key(rh, &cur.head, &nr.head, cur.cols, nr.cols, nr.lens, cur.lens, cur.nulls,
                                    nr.nulls))
    widen_ranges(ctx, rh, pd->buf, pd->page, nr);
  uint8_t nb[DBGRM_MAX_FIELDS] = {};
  null_bytes(nr.nulls, nr.head.cc, nb);
  // Computed again rather than taken from marshalling, because the flag carried over from the
  // stored row can differ from that of a new row, and the size depends on it.
  uint32_t written = kdrrsz(nr.head.flag, nr.head.cc, nr.lens, nb);
  int32_t nofit = 0;
  dbgrmblur_update_record(ctx, rh, pd->buf, DBGRMBL_TAB_RECORDS, slot, &nr.head, nr.cols, nr.lens, nb, written,
                          &nofit);
  if (nofit) dbgrmdmmr_move_record(ctx, rh, pd, slot, &nr.head, nr.cols, nr.lens, nr.nulls, written);
}

void dbgrmdmmr_move_record(dbgc *ctx, dbgrmmdrh *rh, dbgrmblpd *pd, int32_t slot, kdrhd *head,
                           const uint8_t *const *vals, const uint16_t *lens, const uint8_t *nulls, uint32_t size) {
  kgsmp *gp = ctx->gp;
  uint32_t old_page = pd->page;
  // Flag 0x20 marks the piece at the row's first address. Example: the head is at page 10 slot 2
  // and the row at page 20 slot 0. When it moves to page 30 slot 4, the head is repointed to 30/4,
  // so there is still one step from head to row.
  bool was_moved = !(head->flag & 0x20);
  uint32_t head_page = was_moved ? head->hpage : old_page;
  int32_t head_slot = was_moved ? head->hslot : slot;
  if (was_moved) {
    // The moved row moves on: its old piece goes, the head is repointed.
    dbgrmbldr_delete_record(ctx, rh, pd->buf, DBGRMBL_TAB_RECORDS, slot);
  } else {
    dbgrmblcbi_create_bi(ctx, rh, pd->buf, slot);
  }
  // Must be written before the buffer is used again: the head's page is read into the same buffer
  // below, and for a first move that is this very page.
  dbgrmdmwp_write_page(ctx, rh, pd);
  kdrhd nh = *head;
  // A first move turns 0x6C into 0x4C: still a row with values, but no longer a head.
  nh.flag = uint8_t(head->flag & ~0x20);
  nh.hpage = head_page;
  nh.hslot = int16_t(head_slot);
  uint32_t np = 0;
  int32_t ns = -1;
  // The old page is passed as the one to avoid, since the row has just failed to fit there.
  dbgrmdmii_internal_insert(ctx, rh, &nh, size, vals, lens, nulls, &np, &ns, old_page);
  if (!np || ns < 0) kgesin(gp, dbgc_fac(ctx), "dbgrmdmmr_move_record_1", 2, KGE_NUM(old_page), KGE_NUM(slot));
  read_page(ctx, rh, pd, pd->buf, head_page);
  // Only 0x20 is set. The missing 0x08 sends an update on to the moved row, and the missing 0x04
  // tells a delete that there is a second piece.
  kdrhd hh{0x20, 0, 0, 0, 0};
  hh.hlen = kdrhln[0x20];
  hh.npage = np;
  hh.nslot = int16_t(ns);
  dbgrmblurh_update_row_head(ctx, rh, pd->buf, head_slot, &hh, 0);
  dbgrmdmwp_write_page(ctx, rh, pd);
}

int dbgrmdmur_update_record(dbgc *ctx, dbgrmmdrh *rh) {
  // Remembers whether the push took place, because the checks before it can raise and the pop has
  // to match.
  bool pushed = false;
  uint64_t push = 0, t0 = dbgrmmd_work_begin(ctx, rh);
  int err = dbgc_protect(ctx, [&] {
    check_op(ctx, rh);
    push = dbgrmmd_push(ctx, rh, "dbgrmdmur_update_record");
    pushed = true;
    // Counted before the work is done, so an update that fails later is counted as well.
    ++rh->stats.updates;
    dbgrmdmx_xaction(ctx, rh);
    PageBuf pb(ctx);
    dbgrmblpd pd{pb.buf, 0, DBGRM_KIND_DATA, 0};
    kdrhd head;
    dbgrmdmdo_do_op(ctx, rh, &pd, DBGRMDM_OP_UPDATE, 0, &head);
    dbgrmdmwp_write_page(ctx, rh, &pd);
    // The temporary values may go only now, after the record built from them has been stored; the
    // error path below frees them too.
    dbgrmdmft_free_temp(ctx, rh);
    if (point_traced(ctx, rh)) dbgc_trcprintf(ctx, "Updated Record into Relation %s\n", rh->shared->name);
    dbgrmmd_work_end(rh, t0);
  });
  if (err && rh) dbgrmdmft_free_temp(ctx, rh);
  if (pushed) dbgrmmd_pop(ctx, push);
  return err ? 0 : 1;
}

int dbgrmdmdr_delete_record(dbgc *ctx, dbgrmmdrh *rh, int32_t remove_files) {
  kgsmp *gp = ctx->gp;
  bool pushed = false;
  uint64_t push = 0, t0 = dbgrmmd_work_begin(ctx, rh);
  dbgrmsmsd sd;
  // Set up outside the protected part, so that it can be freed at the end whether or not the
  // delete got far enough to use it.
  dbgrmsm_init_sd(&sd);
  int err = dbgc_protect(ctx, [&] {
    check_op(ctx, rh);
    push = dbgrmmd_push(ctx, rh, "dbgrmdmdr_delete_record");
    pushed = true;
    ++rh->stats.deletes;
    dbgrmdmx_xaction(ctx, rh);
    PageBuf pb(ctx);
    dbgrmblpd pd{pb.buf, 0, DBGRM_KIND_DATA, 0};
    kdrhd head;
    dbgrmdmdo_do_op(ctx, rh, &pd, DBGRMDM_OP_DELETE, remove_files, &head);
    // Before the write, so that the cleared closed flag reaches the page together with the
    // deletion.
    release_if_empty(ctx, rh, &pd, &sd);
    dbgrmdmwp_write_page(ctx, rh, &pd);
    dbgrmdmft_free_temp(ctx, rh);
    // The row was only a head. Its page is already written, so the buffer can take the page of the
    // moved row, which gets the same treatment: delete, release if empty, write.
    if (!(head.flag & 0x04)) {
      dbgrmblpd npd;
      int bad = dbgc_protect(ctx, [&] { read_page(ctx, rh, &npd, pb.buf, head.npage); });
      Row mv;
      // A head that points at no readable row is reported as an internal error.
      if (bad || !read_row(rh, pb.buf, head.nslot, &mv))
        kgesin(gp, dbgc_fac(ctx), "dbgrmdmdo_delete_record_3", 2, KGE_NUM(head.npage), KGE_NUM(head.nslot));
      dbgrmbldr_delete_record(ctx, rh, pb.buf, DBGRMBL_TAB_RECORDS, head.nslot);
      release_if_empty(ctx, rh, &npd, &sd);
      dbgrmdmwp_write_page(ctx, rh, &npd);
    }
    if (point_traced(ctx, rh)) dbgc_trcprintf(ctx, "Deleted Record into Relation %s\n", rh->shared->name);
    dbgrmmd_work_end(rh, t0);
  });
  dbgrmsmfsd_free_sd(ctx, &sd);
  if (err && rh) dbgrmdmft_free_temp(ctx, rh);
  if (pushed) dbgrmmd_pop(ctx, push);
  return err ? 0 : 1;
}

}  // extern "C"
