// Removing relations (destroy, purge of the cached metadata), the relation
// trace events' target, and the dump of the schema pages of a file.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/engine/dbgrmbl.h"
#include "diag/repository/engine/dbgrmlm.h"
#include "diag/repository/engine/dbgrmmd.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "diag/repository/engine/dbgrmpg.h"
#include "diag/repository/engine/dbgrmqmki.h"
#include "kernel/kgapi.h"
#include "platform/runtime/slrt.h"

namespace {

// Destroys a relation's file, purges what is cached for a relation, turns a trace target's name
// into a 64-bit key, and prints the schema pages of a file. Destroy and purge share one path: the
// name is length-checked, upper-cased and given to dbgrmmd_drop_cached before anything is done
// about the file. That step takes the shared record out of the cache and frees it, or marks it
// detached while handles still refer to it; dbgrmmd_release_detached then frees it with the last
// reference. Both run under dbgc_protect and return 1 on success, 0 on error.
constexpr uint32_t kOpDestroy = 0x1100019;
constexpr uint32_t kDestroyLine = 4294;

// Has to run before dbgrmmduc_up_case, which is given a stack buffer of DBGRM_NAME_LEN + 2 bytes
// and no length. A name of exactly DBGRM_NAME_LEN characters passes.
void check_len(dbgc *ctx, const char *name) {
  size_t len = strlen(name);
  if (len > DBGRM_NAME_LEN)
    kgesec3(ctx->gp, dbgc_fac(ctx), DBGRMMD_ERR_NAMELEN, KGE_NUM(3), KGE_NUM(len), KGE_NUM(DBGRM_NAME_LEN));
}

// One page of the file into buf; an unusable page is the reader's error.
void read_page(dbgc *ctx, dbgrmflfr *fref, uint8_t *buf, uint32_t no, dbgrmblpd *out = nullptr) {
  dbgrmblpd pd{buf, no, DBGRM_KIND_META, DBGRMBL_TOLERATE};
  dbgrmblgp_get_page(ctx, fref, &pd);
  if (pd.flags & DBGRMBL_UNUSABLE) kgesec0(ctx->gp, dbgc_fac(ctx), DBGRMMD_ERR_NOFILE);
  // Copied only after the check, so the caller gets the descriptor of a usable page; it still
  // points into buf.
  if (out) *out = pd;
}

// The memory dumper's line printer: one line through the context's print.
int dump_line(kgsmp *, const char *fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  // Passed through "%s" so that a percent sign in the dumped text is not read as a conversion.
  return dbgrmmdpf(nullptr, "%s", line);
}

}  // namespace

extern "C" {

// Expects the name already upper-cased. The dbgrmqmki_drop step runs even when no shared record
// was cached, so it stands before the test of v.
void dbgrmmd_drop_cached(dbgc *ctx, const char *upname, int32_t home_check, const char *home) {
  uintptr_t v = 0;
  uint16_t refs = 0;
  if (!dbgrde_take_entry(ctx, 0, upname, int16_t(strlen(upname)), home_check, home, &v, &refs)) kgerse(ctx->gp);
  dbgrmqmki_drop(ctx, upname);
  if (!v) return;
  auto *rs = reinterpret_cast<dbgrmmdrs *>(v);
  // The cache hands back a plain integer; the magic is checked before its target is treated, and
  // freed, as a shared record.
  if (rs->magic != DBGRMMD_SHARED_MAGIC)
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrmmdfs_free_share", 1, KGE_NUM(rs->magic));
  // Open handles still point at it: the last close frees it.
  if (refs) {
    // The cache entry is gone by now, so the number of open references moves into the record
    // itself.
    rs->flags |= DBGRMMD_SF_DETACHED;
    rs->detached_refs = refs;
    return;
  }
  // Contents first, then the record, because the contents are reached through it.
  dbgrmmdfs_free_share(ctx, rs);
  kghfrf(ctx->gp, ctx->heap, rs, "relation handle shared");
}

// Returns 0 and leaves the handle alone when it has no cached record or the record is not
// detached; 1 means the handle's reference was given up here.
int dbgrmmd_release_detached(dbgc *ctx, dbgrmmdrh *rh) {
  dbgrmmdrs *rs = rh->cached;
  if (!rs || !(rs->flags & DBGRMMD_SF_DETACHED)) return 0;
  rh->cached = nullptr;
  // With detached_refs at 3, two calls leave 2 and then 1, and the third frees the record.
  if (rs->detached_refs > 1) {
    --rs->detached_refs;
    return 1;
  }
  dbgrmmdfs_free_share(ctx, rs);
  kghfrf(ctx->gp, ctx->heap, rs, "relation handle shared");
  return 1;
}

int dbgrmmddr_destroy_relation_full(dbgc *ctx, const char *name, uint16_t flags, const char *home) {
  kgsmp *gp = ctx->gp;
  // Kept outside the protected body, so that the release after a failure can still see whether a
  // lock was taken.
  dbgrmlmlr *lock = nullptr;
  dbgrmflfr fr;
  memset(&fr, 0, sizeof fr);
  int err = dbgc_protect(ctx, [&] {
    if (!name) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(2));
    check_len(ctx, name);
    if (!(flags & DBGRMMD_DF_SET)) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_TXT(name, strlen(name)));
    // The name becomes a file name: only an identifier may.
    dbgrmlm_check_name(ctx, name, 3);
    char up[DBGRM_NAME_LEN + 2];
    dbgrmmduc_up_case(name, up);
    // The cached record goes before the file does; if a later step fails, the cache entry stays
    // dropped.
    dbgrmmd_drop_cached(ctx, up, 1, home);
    dbgrmflcfr_create_file_reference(ctx, up, &fr, nullptr, DBGR_SVC_METADATA, home);
    // A caller that passes DBGRMMD_DF_LOCKED leaves lock null, so neither release below touches
    // the lock it holds.
    if (!(flags & DBGRMMD_DF_LOCKED))
      dbgrmlmal_acquire_lock(ctx, &lock, up, DBGRMLM_MODE, DBGRMLM_WAIT_OPEN, home);
    dbgrmflrf_remove_file(ctx, &fr);
    // Logged after the removal, so a removal that raised an error leaves no such message. The name
    // appears as the caller spelled it.
    if ((ctx->hvd_flags & DBGC_HVD_ENABLED) && !(ctx->flags & DBGC_FLG_UNPACK))
      dbgrlWraCom_int(ctx, nullptr, 5, 0, kOpDestroy, 16, "Drop Relation %.*s\n", "dbgrmmddr_destroy_relation_full",
                      kDestroyLine, 2, 4, int(strlen(name)), 8, name);
    if (lock) dbgrmlmrl_release_lock(ctx, &lock);
  });
  // Releasing can raise too, hence a second protected section. Its result is ignored: the return
  // value comes from the first error.
  if (err && lock) dbgc_protect(ctx, [&] { dbgrmlmrl_release_lock(ctx, &lock); });
  return err ? 0 : 1;
}

// Unlike destroy, this takes no relation lock and does not remove the file.
int dbgrmmdpr_purge_relation(dbgc *ctx, const char *name) {
  int err = dbgc_protect(ctx, [&] {
    if (!name) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(2));
    check_len(ctx, name);
    char up[DBGRM_NAME_LEN + 2];
    dbgrmmduc_up_case(name, up);
    dbgrmmd_drop_cached(ctx, up, 1, nullptr);
    // The file may be replaced next: nothing kept open for it is reused.
    dbgrmfl_forget(ctx, up, nullptr);
  });
  return err ? 0 : 1;
}

// Returns 0 without touching key when the first argument is absent.
int dbgrmmdtf_trace_func(dbgc *, dbgdArgBlock *arg, uint64_t *key) {
  if (!arg || !arg->count_dbgdArgBlock || !arg->val_dbgdArgBlock[0]) return 0;
  const char *v = static_cast<const char *>(arg->val_dbgdArgBlock[0]);
  // A length of zero means it was not given, and the value must then be null-terminated.
  size_t n = arg->len_dbgdArgBlock[0] ? arg->len_dbgdArgBlock[0] : strlen(v);
  // Names are at most 30 characters; a longer value hashes its first 31.
  if (n > DBGRM_NAME_LEN + 1) n = DBGRM_NAME_LEN + 1;
  char up[DBGRM_NAME_LEN + 2];
  lstmup(up, v, n);
  up[n] = 0;
  // Only the first character counts: "*" and "*ABC" both give the key with all bits set.
  if (up[0] == '*') {
    *key = ~uint64_t(0);
    return 1;
  }
  uint32_t words[2];
  // The first word becomes the low half of the key: words 1 and 2 give 0x0000000200000001.
  dbgrmmdhn_hash_name(up, words);
  *key = uint64_t(words[0]) | (uint64_t(words[1]) << 32);
  return 1;
}

// Each part has its own page: 0 header, 1 fields, 2 surrogate values, 3 keys, 4 sequence. With no
// known part selected, nothing is read.
void dbgrmmddm_dump_meta_data(dbgc *ctx, dbgrmflfr *fref, uint32_t parts) {
  kgsmp *gp = ctx->gp;
  if (!(parts & DBGRMMD_DUMP_ALL)) return;
  auto out = ctx->printf_out;
  // Two pages are needed at once: the field page stays in buf while its surrogate values, or the
  // keys, are read into buf2.
  dbgrm_with_pages(ctx, 2, [&](uint8_t *buf) {
    uint8_t *buf2 = buf + DBGRM_PAGE_SIZE;
    if (parts & DBGRMMD_DUMP_HEADER) {
      dbgrmblpd pd;
      read_page(ctx, fref, buf, 0, &pd);
      dbgrmfh h;
      memcpy(&h, buf, sizeof h);
      if (h.version != DBGRM_FILE_VERSION) {
        // Upgraded in memory only: the dump never writes.
        dbgrmflfr ro = *fref;
        // Only the local copy of the reference loses the write flag; the caller's keeps it.
        ro.flags = uint16_t(ro.flags & ~DBGRMFL_WRITE);
        // Versions 4 and 5 alone are upgraded. Version 3, for example, goes straight to the
        // version error, as does a header the upgrade left at another version.
        if (h.version == 4 || h.version == 5) dbgrmmdmfh_migrate_file_header(ctx, &ro, &h, &pd);
        if (h.version != DBGRM_FILE_VERSION)
          kgesec2(gp, dbgc_fac(ctx), DBGRMMD_ERR_VERSION, KGE_NUM(h.version), KGE_NUM(DBGRM_FILE_VERSION));
      }
      // The stored name may fill its field without a terminator, so the copy has one byte more.
      char name[sizeof h.name + 1];
      memcpy(name, h.name, sizeof h.name);
      name[sizeof h.name] = 0;
      if (out) {
        out(gp, "fh.magic    = 0x%08x\n", h.magic);
        out(gp, "fh.name     =  %s\n", name);
        out(gp, "fh.version  = 0x%08x\n", h.version);
        out(gp, "fh.reccnt   = 0x%08x\n", h.expected_rows);
        // Sign-extended before printing: a stored 0xFFFF shows as 0xffffffff.
        out(gp, "fh.recsz    = 0x%08x\n", uint32_t(int32_t(int16_t(h.max_record_size))));
        out(gp, "fh.flags    = 0x%08x\n", h.flags);
        out(gp, "fh.write_tim = 0x%04x.%08x\n", uint32_t(h.stamp_wrap), h.stamp);
        for (int k = 0; k < int(DBGRM_MAX_KEYS); ++k) out(gp, "fh.root[%d] = 0x%08x\n", k, h.root_dba[k]);
        out(gp, "fh.platform_id = 0x%08x\n", uint32_t(h.platform));
      }
    }
    // A dump of the keys alone needs this page as well, since the key page is checked against its
    // field count.
    if (parts & (DBGRMMD_DUMP_FIELDS | DBGRMMD_DUMP_KEYS)) read_page(ctx, fref, buf, 1);
    const dbgrmfp *fp = reinterpret_cast<const dbgrmfp *>(buf);
    if (parts & (DBGRMMD_DUMP_FIELDS | DBGRMMD_DUMP_KEYS))
      if (!dbgrmmd_fields_sound(fp)) kgesec0(gp, dbgc_fac(ctx), DBGRMMD_ERR_NOFILE);
    if (parts & DBGRMMD_DUMP_FIELDS) {
      read_page(ctx, fref, buf2, 2);
      if (out) out(gp, "fd.cnt = %d fd.version = %d\n", int(fp->field_cnt), int(fp->version));
      // Surrogate values lie back to back after the page header, in field order. If the first two
      // are 4 and 8 bytes long, the second starts 4 bytes past the header.
      const uint8_t *sv = buf2 + DBGRM_HDR_SIZE;
      for (int i = 0; i < fp->field_cnt; ++i) {
        const dbgrmfd &fd = fp->fields[i];
        char name[DBGRM_NAME_LEN + 1];
        memcpy(name, fd.nam, DBGRM_NAME_LEN);
        name[DBGRM_NAME_LEN] = 0;
        if (out)
          out(gp, "field %d (typ = %d idx = %d len = %d surr_len = %d flags = %d name = %s)\n", i, int(fd.type),
              int(int16_t(fd.idx)), int(int16_t(fd.len)), int(int16_t(fd.surrogate_len)), int(fd.flags), name);
        if (!(fd.flags & DBGRM_FD_SURROGATE)) continue;
        if (out) out(gp, "surrogate:\n");
        // Goes through dump_line, so the bytes are dumped even when out is null.
        kghmemdmp(gp, dump_line, sv, fd.surrogate_len);
        sv += fd.surrogate_len;
      }
    }
    if (parts & DBGRMMD_DUMP_KEYS) {
      uint32_t field_cnt = fp->field_cnt;
      read_page(ctx, fref, buf2, 3);
      const dbgrmkp *kp = reinterpret_cast<const dbgrmkp *>(buf2);
      if (!dbgrmmd_keys_sound(kp, field_cnt)) kgesec0(gp, dbgc_fac(ctx), DBGRMMD_ERR_NOFILE);
      if (out) out(gp, "key cnt %d nxt obj %d\n", int(int16_t(kp->key_cnt)), int(int16_t(kp->nxt_key_obj)));
      for (int s = 0; s < kp->key_cnt; ++s) {
        const dbgrmkd &kd = kp->keys[s];
        char name[DBGRM_NAME_LEN + 1];
        memcpy(name, kd.name, DBGRM_NAME_LEN);
        name[DBGRM_NAME_LEN] = 0;
        if (out) out(gp, "key %d (cnt = %d keyobj = %d name = %s)\n", s, int(kd.cnt), int(kd.obj), name);
        // A slot whose object is -1 has its line printed, but its count is not followed.
        int cnt = kd.obj == -1 ? 0 : kd.cnt;
        for (int j = 0; j < cnt; ++j)
          if (out) out(gp, "   idx[%d] = %d\n", j, int(kd.fidx[j]));
      }
    }
    if (parts & DBGRMMD_DUMP_SEQUENCE) {
      read_page(ctx, fref, buf, 4);
      uint64_t v;
      memcpy(&v, buf + DBGRM_HDR_SIZE, sizeof v);
      // Without a typed printer the sequence is read but not shown.
      if (dbgc_typed_fn typed = dbgc_typed_out(ctx)) typed(gp, "Current Sequence # = %llu\n", 1, 8, v);
    }
  });
}

}  // extern "C"
