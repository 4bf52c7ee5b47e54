// Reader and writer of a relation file's metadata pages 0..3 (header, field
// descriptors, surrogate values, key descriptors). The pages come from disk,
// so every count, position and length is checked before use; headers of
// versions 4 and 5 are brought up to date, on disk only when the open writes.
#include "diag/repository/engine/dbgrmmd.h"

#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmbl.h"
#include "diag/repository/engine/dbgrmpg.h"
#include "diag/repository/engine/dbgrmqmki.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"

namespace {

// kMaxKeys bounds two things below: the key slots of a relation and, in keys_sound, the fields
// within one key.
constexpr int kMaxKeys = DBGRM_MAX_KEYS, kMaxFields = DBGRM_MAX_FIELDS;

// Does not return, so code after a call may rely on the condition it tested. An open for writing
// gets its own error number; other modes share one.
[[noreturn]] void unusable(dbgc *ctx, int32_t mode) {
  kgesec0(ctx->gp, dbgc_fac(ctx), mode == DBGRMMD_WRITE ? DBGRMMD_ERR_NOFILE_W : DBGRMMD_ERR_NOFILE);
}

// Stops at max, so a name that fills its field with no NUL is not read past its end.
size_t bounded_len(const char *s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

// The three helpers take the start of one contiguous buffer of pages 0..3. Each answers the start
// of a page, page header included, so a reader of surrogate bytes has to skip DBGRM_HDR_SIZE
// itself.
const dbgrmfp *field_page(const uint8_t *pages) { return reinterpret_cast<const dbgrmfp *>(pages + DBGRM_PAGE_SIZE); }
const uint8_t *surrogate_page(const uint8_t *pages) { return pages + 2 * DBGRM_PAGE_SIZE; }
const dbgrmkp *key_page(const uint8_t *pages) { return reinterpret_cast<const dbgrmkp *>(pages + 3 * DBGRM_PAGE_SIZE); }

// The schema pages come from outside: every count, position and length is
// tested before anything is taken from them.
bool fields_sound(const dbgrmfp *fp) {
  // Must come first: the loop below indexes the page's field array up to this count.
  if (fp->field_cnt > kMaxFields) return false;
  uint32_t total = 0;
  for (uint32_t i = 0; i < fp->field_cnt; ++i) {
    const dbgrmfd &fd = fp->fields[i];
    if (!(fd.flags & DBGRM_FD_SURROGATE)) continue;
    // Lengths are unsigned on the page but int16_t in memory: a stored 0xFFFF would become -1
    // there, so it is refused here. A surrogate may be as long as its field, not longer.
    if (int16_t(fd.len) < 0 || fd.surrogate_len > uint16_t(fd.len)) return false;
    // Surrogates lie back to back on page 2, so their sum, not just each length, has to fit the
    // body. Even 70 fields of 32767 bytes give 2293690, far from overflowing 32 bits.
    total += fd.surrogate_len;
    if (total > DBGRM_BODY_SIZE) return false;
  }
  return true;
}

// Needs a field_cnt that fields_sound has already accepted, since key fields are tested against
// it. A slot whose obj is -1 is free, and the rest of its content is ignored.
bool keys_sound(const dbgrmkp *kp, uint32_t field_cnt) {
  if (kp->key_cnt > kMaxKeys) return false;
  for (uint32_t s = 0; s < kp->key_cnt; ++s) {
    const dbgrmkd &kd = kp->keys[s];
    if (kd.obj == -1) continue;
    if (kd.cnt < 1 || kd.cnt > kMaxKeys) return false;
    // With 3 fields the valid indexes are 0 to 2. The reader later uses them to index its array of
    // field widths.
    for (int i = 0; i < kd.cnt; ++i)
      if (kd.fidx[i] < 0 || uint32_t(kd.fidx[i]) >= field_cnt) return false;
  }
  return true;
}

// Fills in the page header at the front of the buffer, over whatever the caller left there. The
// body has to be complete before the call, as the page is written at once.
void write_meta_page(dbgc *ctx, dbgrmflfr *fref, uint8_t *buf, uint32_t no) {
  dbgrmph *h = reinterpret_cast<dbgrmph *>(buf);
  *h = dbgrmph{DBGRM_BTYP, DBGRM_VERSION, DBGRM_KIND_META, 0, no, 0, 0, {}};
  dbgrmblpd pd{buf, no, DBGRM_KIND_META, 0};
  dbgrmblwp_write_page(ctx, fref, &pd);
}

}  // namespace

extern "C" {

int dbgrmmd_fields_sound(const dbgrmfp *fp) { return fields_sound(fp) ? 1 : 0; }
int dbgrmmd_keys_sound(const dbgrmkp *kp, uint32_t field_cnt) { return keys_sound(kp, field_cnt) ? 1 : 0; }

// Each key field counts its width plus 1; the sum is doubled and 12 added. Fields of widths 8 and
// 30 give 9 + 31 = 40, hence 92. An index outside the relation adds nothing.
uint16_t dbgrmmd_range_size(const dbgrmkd *kd, const uint32_t *widths, int32_t field_cnt) {
  uint32_t total = 0;
  for (int i = 0; i < kd->cnt && i < kMaxFields; ++i) {
    int16_t f = kd->fidx[i];
    if (f >= 0 && f < field_cnt) total += widths[f] + 1;
  }
  return uint16_t(2 * total + 12);
}

// Zeroing first keeps stray memory out of the file and pads a short name with NULs. Only the
// surrogate's length goes here; its bytes are written to page 2 separately.
void dbgrmmd_fd_pack(const dbgrmmdfd *fd, dbgrmfd *out) {
  memset(out, 0, sizeof *out);
  out->type = fd->type;
  out->idx = uint16_t(fd->idx);
  out->len = uint16_t(fd->len);
  memcpy(out->nam, fd->name, bounded_len(fd->name, DBGRM_NAME_LEN));
  out->flags = fd->flags;
  out->surrogate_len = uint16_t(fd->surrogate_len);
}

// Leaves surrogate null even when the flag is set: the reader allocates and fills it from page 2
// after all descriptors are unpacked.
void dbgrmmd_fd_unpack(const dbgrmfd *in, dbgrmmdfd *fd) {
  memset(fd, 0, sizeof *fd);
  fd->type = in->type;
  fd->idx = int16_t(in->idx);
  fd->len = int16_t(in->len);
  memcpy(fd->name, in->nam, bounded_len(in->nam, DBGRM_NAME_LEN));
  fd->flags = in->flags;
  fd->surrogate_len = int16_t(in->surrogate_len);
}

// The steps chain, so a version 4 header passes through 5 to the current version in one call,
// while version 5 takes just the second step. Other versions are left alone for the caller to
// refuse. The caller's copy is updated even when nothing is written.
void dbgrmmdmfh_migrate_file_header(dbgc *ctx, dbgrmflfr *fref, dbgrmfh *hdr, dbgrmblpd *pd) {
  uint32_t from = hdr->version;
  if (hdr->version == 4) {
    hdr->version = 5;
    hdr->platform = DBGRM_PLATFORM;
  }
  if (hdr->version == 5) {
    hdr->version = DBGRM_FILE_VERSION;
    hdr->client_info1 = 0x10000;
    hdr->client_info2 = 0xFFFFFFFFu;
  }
  // The write bit of a reference outlives a close; the descriptor says
  // whether this open may write.
  if (hdr->version == from || !(fref->flags & DBGRMFL_WRITE) || !(fref->fd.opflags & DBGRF_BOF_RDWR)) return;
  // The page header at the front stays as it was read; only the part of the file header behind it
  // is replaced.
  memcpy(pd->buf + DBGRM_HDR_SIZE, reinterpret_cast<const uint8_t *>(hdr) + DBGRM_HDR_SIZE,
         sizeof *hdr - DBGRM_HDR_SIZE);
  dbgrmblwp_write_page(ctx, fref, pd);
}

// Reads and checks all four pages whatever is asked for, then copies the parts selected by what
// into the shared record. Field and key pointers already there are overwritten without being
// freed, so release them first with dbgrmmdfs_free_share.
void dbgrmmdrrmd_read_relation_meta_data(dbgc *ctx, dbgrmflfr *fref, dbgrmmdrh *rh, uint32_t what, int32_t mode) {
  kgsmp *gp = ctx->gp;
  dbgrmmdrs *rs = rh->shared;
  dbgrm_with_pages(ctx, DBGRMMD_NUM_PAGES, [&](uint8_t *pages) {
    dbgrmblpd pds[DBGRMMD_NUM_PAGES];
    for (uint32_t i = 0; i < DBGRMMD_NUM_PAGES; ++i)
      pds[i] = dbgrmblpd{pages + i * DBGRM_PAGE_SIZE, i, DBGRM_KIND_META, 0};
    // Marks the top of the error stack, so that only errors raised by this read are examined and
    // dropped, not ones the caller already had.
    int32_t before = kgetop(gp);
    if (dbgc_protect(ctx, [&] { dbgrmblgmp_get_many_pages(ctx, fref, pds, DBGRMMD_NUM_PAGES); })) {
      // Too short for its metadata pages: a creation stopped before the
      // file reached them, as one whose header was never written.
      if (!kge::raised_since(gp, before, DBGRF_ERR_EOF) && !kge::raised_since(gp, before, DBGRF_ERR_SHORTRB))
        kgerse(gp);
      kge::drop_to(gp, before);
      unusable(ctx, mode);
    }
    for (const dbgrmblpd &pd : pds)
      if (pd.flags & DBGRMBL_UNUSABLE) unusable(ctx, mode);
    // A copy, so that migration can change the header while the page image stays as read until it
    // is written back.
    dbgrmfh hdr;
    memcpy(&hdr, pages, sizeof hdr);
    // A file whose pages were laid out with DBGRMMD_EMPTY but whose header was not yet written
    // looks like this. It counts as having no usable file rather than as a bad one.
    if (hdr.magic == 0 && hdr.version == 0) unusable(ctx, mode);
    size_t hlen = bounded_len(hdr.name, sizeof hdr.name), rlen = bounded_len(rs->name, sizeof rs->name);
    // Lengths are compared before bytes, so a stored "ABC" does not pass for "ABCD".
    if (hdr.magic != DBGRM_FILE_MAGIC || hlen != rlen || memcmp(hdr.name, rs->name, hlen) != 0)
      kgesec4(gp, dbgc_fac(ctx), DBGRMMD_ERR_BADFILE, KGE_NUM(hdr.magic), KGE_NUM(DBGRM_FILE_MAGIC),
              KGE_TXT(hdr.name, hlen), KGE_TXT(rs->name, rlen));
    if (hdr.version != DBGRM_FILE_VERSION) {
      // Versions below 4 have no upgrade path, and versions above the current one come back
      // unchanged; the second test refuses both.
      if (hdr.version >= 4) dbgrmmdmfh_migrate_file_header(ctx, fref, &hdr, &pds[0]);
      if (hdr.version != DBGRM_FILE_VERSION)
        kgesec2(gp, dbgc_fac(ctx), DBGRMMD_ERR_VERSION, KGE_NUM(hdr.version), KGE_NUM(DBGRM_FILE_VERSION));
    }
    // Has to follow the migration, which is what sets the platform of a version 4 header.
    if (hdr.platform != DBGRM_PLATFORM)
      kgesec4(gp, dbgc_fac(ctx), DBGRMMD_ERR_BADFILE, KGE_TXT(rs->name, rlen),
              KGE_STR("cannot access HVD relation from incompatible platform"), KGE_NUM(hdr.platform),
              KGE_NUM(DBGRM_PLATFORM));
    const dbgrmfp *fp = field_page(pages);
    const dbgrmkp *kp = key_page(pages);
    // Keys alone still need sound fields, because their indexes and widths refer to the field
    // page. Testing here, before any allocation, means a bad page leaves no half-built
    // descriptors.
    if (what & (DBGRMMD_FIELDS | DBGRMMD_KEYS)) {
      if (!fields_sound(fp)) unusable(ctx, mode);
      if ((what & DBGRMMD_KEYS) && !keys_sound(kp, fp->field_cnt)) unusable(ctx, mode);
    }
    if (what & DBGRMMD_HEADER) {
      rs->expected_rows = hdr.expected_rows;
      rs->max_record_size = hdr.max_record_size;
      rs->stamp = fref->stamp = hdr.stamp;
      rs->stamp_wrap = fref->stamp_wrap = hdr.stamp_wrap;
      // Without a transaction of the context every page above came from
      // the file as it stood at this read.
      if (fref == &rh->fref && !ctx->rel_xaction) {
        // The 16-bit wrap sits above the 32-bit stamp: wrap 1 with stamp 5 gives 4294967301.
        rh->open_stamp = (uint64_t(hdr.stamp_wrap) << 32) | hdr.stamp;
        rh->open_stamp_read = 1;
      }
      rs->client_info1 = hdr.client_info1;
      rs->client_info2 = hdr.client_info2;
      memcpy(rs->root_dba, hdr.root_dba, sizeof rs->root_dba);
      if (hdr.flags & DBGRM_FH_NORESERVE)
        rs->flags |= DBGRMMD_SF_NORESERVE;
      else
        rs->flags &= ~uint32_t(DBGRMMD_SF_NORESERVE);
      // A file marked as migrating is refused unless the caller declares itself part of the
      // migration. The mark is looked at only when the header is requested.
      if ((hdr.flags & DBGRM_FH_MIGRATING) && !(what & DBGRMMD_MIGRATION))
        kgesec0(gp, dbgc_fac(ctx), DBGRMMD_ERR_MIGRATING);
    }
    if (what & DBGRMMD_FIELDS) {
      rs->field_cnt = int16_t(fp->field_cnt);
      rs->version = rs->stored_version = fp->version;
      for (uint32_t i = 0; i < fp->field_cnt; ++i) {
        auto *fd = static_cast<dbgrmmdfd *>(kghalf(gp, ctx->heap, sizeof(dbgrmmdfd), 1, 0, "field memory"));
        dbgrmmd_fd_unpack(&fp->fields[i], fd);
        rs->fields[i] = fd;
      }
      // No offsets are stored: a surrogate starts where the previous one ended. Lengths 4, 0 and 8
      // start at 0, 4 and 4. The walk must therefore follow field order, as the writer does, and
      // fields_sound has bounded its total.
      const uint8_t *sv = surrogate_page(pages) + DBGRM_HDR_SIZE;
      for (uint32_t i = 0; i < fp->field_cnt; ++i) {
        dbgrmmdfd *fd = rs->fields[i];
        if (!(fd->flags & DBGRM_FD_SURROGATE)) continue;
        size_t n = uint16_t(fd->surrogate_len);
        // An empty surrogate still gets one byte, so its pointer is not null; dbgrmjmn_make_null
        // skips fields whose pointer is null.
        fd->surrogate = static_cast<uint8_t *>(kghalf(gp, ctx->heap, n ? n : 1, 0, 0, "surrogate"));
        memcpy(fd->surrogate, sv, n);
        sv += n;
      }
    }
    if (what & DBGRMMD_KEYS) {
      uint32_t widths[DBGRM_MAX_FIELDS];
      // Widths come from the page, not from the shared record, whose fields may not have been
      // loaded when only keys are asked for.
      for (uint32_t i = 0; i < fp->field_cnt; ++i) widths[i] = fp->fields[i].len;
      rs->nxt_key_obj = int16_t(kp->nxt_key_obj);
      rs->key_cnt = int16_t(kp->key_cnt);
      // Marks all slots free first, including those past key_cnt, because the key searches walk
      // every slot and test for -1.
      for (int s = 0; s < kMaxKeys; ++s) rs->key_obj[s] = -1;
      for (uint32_t s = 0; s < kp->key_cnt; ++s) {
        const dbgrmkd &kd = kp->keys[s];
        if (kd.obj == -1) continue;
        auto *k = static_cast<dbgrmkd *>(kghalf(gp, ctx->heap, sizeof(dbgrmkd), 0, 0, "key memory"));
        memcpy(k, &kd, sizeof kd);
        rs->keys[s] = k;
        rs->key_obj[s] = kd.obj;
        rs->range_size[s] = dbgrmmd_range_size(&kd, widths, fp->field_cnt);
      }
    }
  });
}

// One page buffer serves for all pages in turn, so it is cleared before each. The header goes
// last: in a file emptied beforehand, a write that stops early leaves no magic number, and the
// reader reports the file as unusable.
void dbgrmmdwrmd_write_relation_meta_data(dbgc *ctx, dbgrmflfr *fref, dbgrmmdrh *rh, uint32_t what) {
  kgsmp *gp = ctx->gp;
  const dbgrmmdrs *rs = rh->shared;
  dbgrm_with_pages(ctx, 1, [&](uint8_t *buf) {
    // Takes precedence over the other bits: the pages get headers with zeroed bodies and nothing
    // else is written.
    if (what & DBGRMMD_EMPTY) {
      for (uint32_t no = 0; no < DBGRMMD_NUM_PAGES; ++no) {
        memset(buf, 0, DBGRM_PAGE_SIZE);
        write_meta_page(ctx, fref, buf, no);
      }
      return;
    }
    if (what & DBGRMMD_FIELDS) {
      if (rs->field_cnt < 0 || rs->field_cnt > kMaxFields)
        kgesin(gp, dbgc_fac(ctx), "dbgrmmdwrmd_write_relation_meta_data_1", 1, KGE_NUM(rs->field_cnt));
      memset(buf, 0, DBGRM_PAGE_SIZE);
      dbgrmfp *fp = reinterpret_cast<dbgrmfp *>(buf);
      fp->field_cnt = uint16_t(rs->field_cnt);
      for (int i = 0; i < rs->field_cnt; ++i) {
        if (!rs->fields[i])
          kgesin(gp, dbgc_fac(ctx), "dbgrmmdwrmd_write_relation_meta_data_1", 1, KGE_NUM(i));
        dbgrmmd_fd_pack(rs->fields[i], &fp->fields[i]);
      }
      fp->version = rs->version;
      write_meta_page(ctx, fref, buf, 1);
      memset(buf, 0, DBGRM_PAGE_SIZE);
      uint32_t at = DBGRM_HDR_SIZE;
      for (int i = 0; i < rs->field_cnt; ++i) {
        const dbgrmmdfd *fd = rs->fields[i];
        if (!(fd->flags & DBGRM_FD_SURROGATE)) continue;
        uint32_t n = uint16_t(fd->surrogate_len);
        // Written as a subtraction because at never exceeds the page size, so it cannot wrap. A
        // zero length is accepted without a pointer.
        if (n > DBGRM_PAGE_SIZE - at || (n && !fd->surrogate))
          kgesin(gp, dbgc_fac(ctx), "dbgrmmdwrmd_write_relation_meta_data_2", 2, KGE_NUM(i), KGE_NUM(n));
        if (n) memcpy(buf + at, fd->surrogate, n);
        at += n;
      }
      write_meta_page(ctx, fref, buf, 2);
    }
    if (what & DBGRMMD_KEYS) {
      if (rs->key_cnt < 0 || rs->key_cnt > kMaxKeys)
        kgesin(gp, dbgc_fac(ctx), "dbgrmmdwrmd_write_relation_meta_data_3", 1, KGE_NUM(rs->key_cnt));
      memset(buf, 0, DBGRM_PAGE_SIZE);
      dbgrmkp *kp = reinterpret_cast<dbgrmkp *>(buf);
      kp->nxt_key_obj = uint16_t(rs->nxt_key_obj);
      kp->key_cnt = uint16_t(rs->key_cnt);
      // A missing key is stored as a free slot rather than closed up, so the keys after it keep
      // their slot numbers.
      for (int s = 0; s < rs->key_cnt; ++s) {
        if (rs->keys[s])
          memcpy(&kp->keys[s], rs->keys[s], sizeof(dbgrmkd));
        else
          kp->keys[s].obj = -1;
      }
      write_meta_page(ctx, fref, buf, 3);
    }
    if (what & DBGRMMD_HEADER) {
      memset(buf, 0, DBGRM_PAGE_SIZE);
      dbgrmfh *h = reinterpret_cast<dbgrmfh *>(buf);
      dbgrmmd_header_image(rs, what, h);
      // Commits raised the stamp on disk; it never goes back.
      dbgrmqmki_stamp_floor(ctx, fref, &h->stamp, &h->stamp_wrap);
      write_meta_page(ctx, fref, buf, 0);
    }
  });
}

// Works from memory alone; the page header part is left zero for write_meta_page. The migrating
// mark comes from what, not from the shared record, so a later header write without
// DBGRMMD_MIGRATION clears it.
void dbgrmmd_header_image(const dbgrmmdrs *rs, uint32_t what, dbgrmfh *h) {
  memset(h, 0, sizeof *h);
  h->magic = DBGRM_FILE_MAGIC;
  memcpy(h->name, rs->name, bounded_len(rs->name, sizeof rs->name));
  h->version = DBGRM_FILE_VERSION;
  h->expected_rows = rs->expected_rows;
  h->max_record_size = rs->max_record_size;
  memcpy(h->root_dba, rs->root_dba, sizeof h->root_dba);
  h->flags = (rs->flags & DBGRMMD_SF_STORED ? 0u : uint32_t(DBGRM_FH_NOTSTORED)) |
             (rs->flags & DBGRMMD_SF_NORESERVE ? uint32_t(DBGRM_FH_NORESERVE) : 0u) |
             (what & DBGRMMD_MIGRATION ? uint32_t(DBGRM_FH_MIGRATING) : 0u);
  h->stamp = rs->stamp;
  h->stamp_wrap = rs->stamp_wrap;
  h->platform = DBGRM_PLATFORM;
  h->client_info1 = rs->client_info1;
  h->client_info2 = rs->client_info2;
}

// Writes the caller's header with a stamp above the one on disk, and hands that stamp back in h.
// The other fields are taken from h as they are, with nothing merged from disk.
void dbgrmmd_put_header(dbgc *ctx, dbgrmflfr *fref, dbgrmfh *h) {
  dbgrm_with_pages(ctx, 1, [&](uint8_t *buf) {
    uint64_t mine = (uint64_t(h->stamp_wrap) << 32) | h->stamp, disk = 0;
    bool known = false;
    int32_t before = kgetop(ctx->gp);
    // A header that cannot be read leaves the stamp as the caller has it.
    if (dbgc_protect(ctx, [&] {
          // The file is read only when dbgrmxc_map_read answers 0 for page 0.
          if (!dbgrmxc_map_read(ctx, fref, 0, buf)) dbgrmflrp_read_page(ctx, fref, 0, 1, buf, DBGRM_PAGE_SIZE);
        }))
      kge::drop_to(ctx->gp, before);
    else if (reinterpret_cast<const dbgrmfh *>(buf)->magic == DBGRM_FILE_MAGIC)
      known = true, disk = (uint64_t(reinterpret_cast<const dbgrmfh *>(buf)->stamp_wrap) << 32) |
                           reinterpret_cast<const dbgrmfh *>(buf)->stamp;
    // With 9 on disk, a caller's 7 becomes 10 while its 12 stays. The mask keeps the 48 bits that
    // stamp and wrap can hold, so a disk value at the maximum goes on to 0.
    if (known && disk + 1 > mine) mine = (disk + 1) & ((uint64_t(1) << 48) - 1);
    h->stamp = uint32_t(mine);
    h->stamp_wrap = uint16_t(mine >> 32);
    // The buffer still holds the page read from disk; clearing it keeps old bytes out of the new
    // image.
    memset(buf, 0, DBGRM_PAGE_SIZE);
    memcpy(buf, h, sizeof *h);
    write_meta_page(ctx, fref, buf, 0);
  });
}

// Gives the version kept with the field descriptors on page 1, which is separate from the file
// format version in the header. Neither the header nor the field count is checked.
void dbgrmmdrv_read_version(dbgc *ctx, dbgrmflfr *fref, uint32_t *out) {
  dbgrm_with_pages(ctx, 1, [&](uint8_t *buf) {
    dbgrmblpd pd{buf, 1, DBGRM_KIND_META, 0};
    dbgrmblgp_get_page(ctx, fref, &pd);
    if (pd.flags & DBGRMBL_UNUSABLE) unusable(ctx, DBGRMMD_READ);
    *out = reinterpret_cast<const dbgrmfp *>(buf)->version;
  });
}

// Frees what the shared record points to, not the record itself. Walking whole arrays instead of
// counts also covers a load that stopped midway, and nulling the pointers makes a second call
// harmless.
void dbgrmmdfs_free_share(dbgc *ctx, dbgrmmdrs *rs) {
  kgsmp *gp = ctx->gp;
  if (rs->magic != DBGRMMD_SHARED_MAGIC)
    kgesin(gp, dbgc_fac(ctx), "dbgrmmdfs_free_share", 1, KGE_NUM(rs->magic));
  for (dbgrmmdfd *&fd : rs->fields) {
    if (!fd) continue;
    // The surrogate goes first, as its pointer lives in the descriptor freed next.
    if (fd->surrogate) kghfrf(gp, ctx->heap, fd->surrogate, "surrogate");
    kghfrf(gp, ctx->heap, fd, "field memory");
    fd = nullptr;
  }
  for (dbgrmkd *&kd : rs->keys) {
    if (kd) kghfrf(gp, ctx->heap, kd, "key memory");
    kd = nullptr;
  }
}

}  // extern "C"
