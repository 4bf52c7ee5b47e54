// Open and close of record access on a relation handle, and the helpers
// that go with them (handle checks, frame-context records, deep copies of
// the shared metadata, existence check, qualified names).
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgr.h"
#include "diag/home/dbgrf.h"
#include "diag/home/dbgrfs.h"
#include "diag/repository/engine/dbgrmbl.h"
#include "diag/repository/engine/dbgrmlm.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "diag/repository/engine/dbgrmx.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "platform/runtime/slrt.h"

#pragma weak dbgecPushPtr_int
#pragma weak dbgecPop

namespace {

enum { kCacheKind = 0 };
constexpr int kMaxFields = DBGRM_MAX_FIELDS, kMaxKeys = DBGRM_MAX_KEYS, kNameLen = DBGRM_NAME_LEN;

void *zalloc(dbgc *ctx, size_t n, const char *what) { return kghalf(ctx->gp, ctx->heap, n, 1, 0, what); }
void release(dbgc *ctx, void *p, const char *what) {
  if (p) kghfrf(ctx->gp, ctx->heap, p, what);
}

// Frees the parts of a shared record and the record.
void free_shared(dbgc *ctx, dbgrmmdrs *rs) {
  if (!rs) return;
  dbgrmmdfs_free_share(ctx, rs);
  release(ctx, rs, "relation handle shared");
}

// Cache lookups are home-specific for stored relations and views.
int cache_ext(uint32_t open_flags) { return (open_flags & (DBGRMMD_OF_STORED | DBGRMMD_OF_VIEW)) ? 1 : 0; }

struct Name {
  char up[DBGRM_NAME_LEN + 2];
  int16_t len;
};

// Releases what a handle holds on disk and in the lock table; the lock
// of a write handle that worked in transaction xh may stay with it.
void release_files(dbgc *ctx, dbgrmmdrh *rh, dbgrmxcxh *xh = nullptr) {
  if (rh->flags & DBGRMMD_HF_OPEN) {
    rh->flags &= ~DBGRMMD_HF_OPEN;
    if (rh->fref.flags & DBGRMFL_OPEN) dbgrmflcf_close_file(ctx, &rh->fref);
  }
  if (rh->flags & DBGRMMD_HF_LOCKED) {
    rh->flags &= ~DBGRMMD_HF_LOCKED;
    if (!(xh && rh->mode == DBGRMMD_WRITE && dbgrmxc_keep_lock(ctx, xh, &rh->lock, rh->althome_ptr)))
      dbgrmlmrl_release_lock(ctx, &rh->lock);
  }
}

// Leaves the transaction the handle works in; a check-only record of its
// own is freed.
void leave_transaction(dbgc *ctx, dbgrmmdrh *rh) {
  if (!rh->xaction) return;
  if (rh->xaction->flags & DBGRMXC_CHECKONLY) {
    if (!dbgrmxcct_commit_transaction_real(ctx, &rh->xaction, DBGRMXC_DROP)) kgerse(ctx->gp);
    return;
  }
  dbgrmxc_detach(rh->xaction, rh);
  rh->xaction = nullptr;
}

// The header a write handle's close writes, its stamp above the disk's so
// that readers elsewhere see the change. Inside a transaction that keeps
// the relation's turn it waits for the transaction's end; after a commit
// that wrote it and synced the file, with nothing written to the file
// since, it is on disk already and the close syncs nothing.
void close_header(dbgc *ctx, dbgrmmdrh *rh) {
  dbgrmmdrs *rs = rh->shared;
  bool committed = rh->hdr_committed == DBGRMMD_HDR_SYNCED;
  rh->hdr_committed = DBGRMMD_HDR_NONE;
  auto *xh = static_cast<dbgrmxcxh *>(ctx->rel_xaction);
  bool changed = committed && dbgrmxc_file_gen(&rh->fref) != rh->hdr_gen;
  dbgrmfh h;
  dbgrmmd_header_image(rs, DBGRMMD_HEADER, &h);
  if (committed && !changed && !xh && memcmp(&h, &rh->hdr, sizeof h) == 0) {
    if (auto *iov = static_cast<skgfiov *>(rh->fref.fd.bds.iov)) iov->sys.syncflags |= SKGF_SYNC_NOCLOSE;
  } else if (!(xh && rh->xaction == xh && dbgrmxc_defer_header(ctx, xh, rh, &h))) {
    dbgrmmd_put_header(ctx, &rh->fref, &h);
    rs->stamp = h.stamp;
    rs->stamp_wrap = h.stamp_wrap;
  }
  if (rh->cached) dbgrmmdp_scn(ctx, rs, rh->cached);
}

}  // namespace

extern "C" {

uint64_t dbgrmmd_push(dbgc *ctx, dbgrmmdrh *rh, const char *where) {
  uint64_t id = 0;
  if (dbgecPushPtr_int) dbgecPushPtr_int(ctx, DBGRMMD_ATTR_HANDLE, rh, where, &id);
  return id;
}

void dbgrmmd_pop(dbgc *ctx, uint64_t id) {
  if (dbgecPop) dbgecPop(ctx, id);
}

void dbgrmmd_check_handle(dbgc *ctx, const dbgrmmdrh *rh) {
  if (rh->magic != DBGRMMD_HANDLE_MAGIC)
    kgesec2(ctx->gp, dbgc_fac(ctx), DBGRMMD_ERR_MAGIC, KGE_NUM(3), KGE_NUM(rh->magic));
}

void dbgrmmdp_scn(dbgc *, const dbgrmmdrs *from, dbgrmmdrs *to) {
  to->stamp = from->stamp;
  to->stamp_wrap = from->stamp_wrap;
}

void dbgrmmdf_flatten(dbgc *ctx, const dbgrmmdrs *src, dbgrmmdrs *dst) {
  memcpy(dst, src, sizeof *dst);
  // Nothing of the source stays referenced, even if a copy below fails.
  memset(dst->fields, 0, sizeof dst->fields);
  memset(dst->keys, 0, sizeof dst->keys);
  int nf = src->field_cnt < 0 ? 0 : src->field_cnt > kMaxFields ? kMaxFields : src->field_cnt;
  for (int i = 0; i < nf; ++i) {
    const dbgrmmdfd *f = src->fields[i];
    if (!f) continue;
    auto *c = static_cast<dbgrmmdfd *>(kghalf(ctx->gp, ctx->heap, sizeof(dbgrmmdfd), 0, 0, "field memory"));
    memcpy(c, f, sizeof *c);
    c->surrogate = nullptr;
    dst->fields[i] = c;
    if ((f->flags & DBGRMMD_FD_SURROGATE) && f->surrogate && f->surrogate_len > 0) {
      c->surrogate = static_cast<uint8_t *>(kghalf(ctx->gp, ctx->heap, size_t(f->surrogate_len), 0, 0, "surrogate"));
      memcpy(c->surrogate, f->surrogate, size_t(f->surrogate_len));
    }
  }
  int nk = src->key_cnt < 0 ? 0 : src->key_cnt > kMaxKeys ? kMaxKeys : src->key_cnt;
  for (int i = 0; i < nk; ++i) {
    if (!src->keys[i]) continue;
    auto *k = static_cast<dbgrmkd *>(kghalf(ctx->gp, ctx->heap, sizeof(dbgrmkd), 0, 0, "key memory"));
    memcpy(k, src->keys[i], sizeof *k);
    dst->keys[i] = k;
  }
}

int dbgrmmdce_check_exists(dbgc *ctx, const char *name) {
  int found = 0;
  int err = dbgc_protect(ctx, [&] {
    if (!name) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(2));
    dbgrmlm_check_name(ctx, name, 2);
    char up[DBGRM_NAME_LEN + 2];
    dbgrmmduc_up_case(name, up);
    fileloc fl;
    memset(&fl, 0, sizeof fl);
    if (!dbgrfsfln_set_fileloc_namesvcalt(ctx, &fl, DBGR_SVC_METADATA, up, nullptr)) kgerse(ctx->gp);
    found = dbgrfcfe_check_file_existence(ctx, &fl, 2);
  });
  return err ? 0 : found;
}

const char *dbgrmmdsr_strip_relation(const char *text, const dbgrmmdrh *rh) {
  const char *dot = strchr(text, '.');
  if (!dot || dot - text >= 32 || !rh || !rh->shared) return text;
  char q[32];
  memcpy(q, text, size_t(dot - text));
  q[dot - text] = 0;
  return lstclo(q, rh->shared->name) == 0 ? dot + 1 : text;
}

dbgrmmdrh *dbgrmmdr_relation(dbgc *ctx, const char *text, dbgrmmdrh *rh) {
  const char *dot = strchr(text, '.');
  if (!dot) return nullptr;
  size_t n = size_t(dot - text);
  for (int i = 0; i < rh->related_cnt && i < 2; ++i) {
    dbgrmmdrh *r = rh->related[i];
    if (!r || !r->shared) continue;
    if (strlen(r->shared->name) == n && lstmclo(r->shared->name, text, n) == 0) return r;
  }
  kgesec1(ctx->gp, dbgc_fac(ctx), DBGRMMD_ERR_QUALIFIER, KGE_STR(text));
}

void dbgrmmdcuts(dbgc *ctx, dbgrmmdrh *rh) {
  if (rh->bucket) return;
  const dbgtbAttr attr{1, DBGRMMD_COMP, "hvd-hms heap bucket", 0};
  dbgtbBucket *b = nullptr;
  dbgtbBucketCreateHeapBacked(ctx, &attr, &b, ctx->heap, ctx->gp, 10240, 1024, 20480, "hvd-hms zrv bucket", 0);
  rh->bucket = b;
  rh->fref.bucket = b;
}

void dbgrmmdfrh_free_relation_hdl(dbgc *ctx, dbgrmmdrh **slot) {
  dbgrmmdrh *rh = *slot;
  if (!rh) return;
  // The projections and their function state go with the handle; a
  // failure there is recorded and the rest is still freed.
  if (rh->proj_cnt || rh->projfn) dbgc_protect(ctx, [&] { dbgrmqmpd_projection_delete(ctx, rh, 1); });
  free_shared(ctx, rh->shared);
  rh->shared = nullptr;
  if (rh->bucket) {
    auto *b = static_cast<dbgtbBucket *>(rh->bucket);
    dbgtbBucketDestroy(ctx, &b);
  }
  rh->bucket = nullptr;
  for (int i = 0; i < kMaxFields; ++i) release(ctx, rh->temp[i], "temp buf");
  release(ctx, rh, "relation handle");
  *slot = nullptr;
}

void dbgrmmdnt_new_time(dbgc *ctx, dbgrmmdrh *rh) {
  dbgrmmdrrmd_read_relation_meta_data(ctx, &rh->fref, rh, DBGRMMD_HEADER, DBGRMMD_READ);
}

int dbgrmmdora_open_record_access_full(dbgc *ctx, const char *name, dbgrmmdrh **slot, int32_t mode, char *names,
                                       uint16_t *positions, dbgripfcb *fetch_cb, uint32_t open_flags,
                                       const char *althome) {
  kgsmp *gp = ctx->gp;
  char *up = nullptr;
  dbgrmmdrh *rh = nullptr;
  uintptr_t hit = 0;
  int found = 0, ext = cache_ext(open_flags);
  bool pushed = false, reading_meta = false, made = false;
  uint64_t push_id = 0;
  int16_t keylen = 0;
  int err = dbgc_protect(ctx, [&] {
    if (!name) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(2));
    if (!slot) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(3));
    up = static_cast<char *>(zalloc(ctx, strlen(name) + 1, "relation name"));
    dbgrmmduc_up_case(name, up);
    bool tail = mode == DBGRMMD_READ_TAIL;
    if (tail) mode = DBGRMMD_READ;
    if (mode != DBGRMMD_READ && mode != DBGRMMD_WRITE)
      kgesec2(gp, dbgc_fac(ctx), DBGRMMD_ERR_MODE, KGE_NUM(uint32_t(mode)), KGE_NUM(0));
    size_t len = strlen(up);
    keylen = int16_t(len > size_t(kNameLen) ? size_t(kNameLen) : len);
    bool stored;
    if (!*slot) {
      // The name reaches the cache key and the file: checked before either.
      dbgrmlm_check_name(ctx, up, 3);
      if (!dbgrfe_find_entry1(ctx, kCacheKind, up, keylen, &hit, ext, althome, &found)) kgerse(gp);
      if (found && reinterpret_cast<dbgrmmdrs *>(hit)->magic != DBGRMMD_SHARED_MAGIC)
        kgesec2(gp, dbgc_fac(ctx), DBGRMMD_ERR_MAGIC, KGE_NUM(4), KGE_NUM(reinterpret_cast<dbgrmmdrs *>(hit)->magic));
      if (!found && !(open_flags & DBGRMMD_OF_STORED)) kgesec0(gp, dbgc_fac(ctx), DBGRM_ERR_NOFILE);
      rh = static_cast<dbgrmmdrh *>(zalloc(ctx, sizeof(dbgrmmdrh), "relation handle"));
      made = true;
      rh->shared = static_cast<dbgrmmdrs *>(zalloc(ctx, sizeof(dbgrmmdrs), "relation handle shared"));
      if (found) {
        dbgrmmdf_flatten(ctx, reinterpret_cast<dbgrmmdrs *>(hit), rh->shared);
        rh->cached = reinterpret_cast<dbgrmmdrs *>(hit);
      } else {
        rh->shared->magic = DBGRMMD_SHARED_MAGIC;
      }
      rh->magic = DBGRMMD_HANDLE_MAGIC;
      *slot = rh;
      if (open_flags & DBGRMMD_OF_STORED) rh->shared->flags |= DBGRMMD_SF_STORED;
      if (!found) rh->shared->flags |= DBGRMMD_SF_AUTHORITATIVE;
      dbgrmmdcuts(ctx, rh);
    } else {
      rh = *slot;
      if (rh->magic != DBGRMMD_HANDLE_MAGIC || !rh->shared || rh->shared->magic != DBGRMMD_SHARED_MAGIC) {
        uint32_t word = rh->magic != DBGRMMD_HANDLE_MAGIC ? rh->magic : rh->shared ? rh->shared->magic : 0;
        *slot = nullptr;
        rh = nullptr;
        kgesec2(gp, dbgc_fac(ctx), DBGRMMD_ERR_MAGIC, KGE_NUM(3), KGE_NUM(word));
      }
    }
    stored = (rh->shared->flags & DBGRMMD_SF_STORED) != 0;
    push_id = dbgrmmd_push(ctx, rh, "dbgrmmdora_open_record_access_full");
    pushed = true;
    if (len > DBGRM_NAME_LEN)
      kgesec3(gp, dbgc_fac(ctx), DBGRMMD_ERR_NAMELEN, KGE_NUM(3), KGE_NUM(len), KGE_NUM(DBGRM_NAME_LEN));
    memcpy(rh->shared->name, up, len + 1);
    dbgrmlm_check_name(ctx, up, 3);
    if (rh->mode != DBGRMMD_NOACCESS && rh->mode != mode)
      kgesec2(gp, dbgc_fac(ctx), DBGRMMD_ERR_MODE, KGE_NUM(uint32_t(rh->mode)), KGE_NUM(uint32_t(mode)));
    dbgrmmdrs *rs = rh->shared;
    if (mode == DBGRMMD_WRITE && (rs->flags & DBGRMMD_SF_NOFILE) && !(open_flags & DBGRMMD_OF_NOFILECHK)) {
      uintptr_t v = 0;
      int f = 0;
      if (!dbgrfe_find_entry1(ctx, kCacheKind, up, keylen, &v, ext, althome, &f)) kgerse(gp);
      if (f) {
        if (!dbgrde_destroy_entry(ctx, kCacheKind, up, keylen, ext)) kgerse(gp);
        if (v == hit) found = 0, hit = 0, rh->cached = nullptr;
        free_shared(ctx, reinterpret_cast<dbgrmmdrs *>(v));
      }
      if (dbgrmmdce_check_exists(ctx, up)) {
        if (!(rh->flags & DBGRMMD_HF_FREF)) {
          dbgrmflcfr_create_file_reference(ctx, up, &rh->fref, static_cast<dbgtbBucket *>(rh->bucket),
                                           DBGR_SVC_METADATA, althome);
          rh->flags |= DBGRMMD_HF_FREF;
        }
        dbgrmflof_open_file(ctx, &rh->fref, DBGRMFL_READ, 0, DBGRM_ERR_EXISTS);
        rh->flags |= DBGRMMD_HF_OPEN;
        dbgrmmdrrmd_read_relation_meta_data(ctx, &rh->fref, rh, DBGRMMD_HEADER, mode);
      }
      kgesec0(gp, dbgc_fac(ctx), DBGRM_ERR_NOFILE);
    }
    rh->stats.start_time = sltrgatime64();
    rh->stats.work_time = 0;
    rh->work = dbgrmmdwk{};
    int32_t eff = mode;
    if (stored && !(rs->flags & DBGRMMD_SF_AUTHORITATIVE)) eff = DBGRMMD_READ;
    if (!stored) eff = DBGRMMD_READ;
    if (stored) {
      if (!(rh->flags & DBGRMMD_HF_FREF)) {
        dbgrmflcfr_create_file_reference(ctx, up, &rh->fref, static_cast<dbgtbBucket *>(rh->bucket),
                                           DBGR_SVC_METADATA, althome);
        rh->flags |= DBGRMMD_HF_FREF;
      }
      if (eff == DBGRMMD_WRITE && !(rh->flags & DBGRMMD_HF_LOCKED)) {
        // Another session's transaction on the relation ends first.
        dbgrmlmlr *turn = nullptr;
        dbgrmxc_take_turn(ctx, up, DBGRMLM_WAIT_OPEN, althome, &turn);
        int lerr = dbgc_protect(
            ctx, [&] { dbgrmlmal_acquire_lock(ctx, &rh->lock, up, DBGRMLM_MODE, DBGRMLM_WAIT_OPEN, althome); });
        dbgrmxc_turn_done(ctx, &turn);
        if (lerr) kgerse(gp);
        rh->stats.lock_wait += rh->lock->wait_ms;
        rh->flags |= DBGRMMD_HF_LOCKED;
      }
      if (!(rh->flags & DBGRMMD_HF_OPEN) && !(rs->flags & DBGRMMD_SF_NOFILE)) {
        dbgrmflof_open_file(ctx, &rh->fref, eff == DBGRMMD_WRITE ? DBGRMFL_RDWR : DBGRMFL_READ, 0, DBGRM_ERR_EXISTS);
        rh->flags |= DBGRMMD_HF_OPEN;
      }
      rh->open_stamp_read = 0;
      if (!(rs->flags & DBGRMMD_SF_LOADED)) {
        reading_meta = true;
        uint32_t what = DBGRMMD_HEADER | DBGRMMD_FIELDS | DBGRMMD_KEYS;
        if (open_flags & DBGRMMD_OF_MIGRATING) what |= DBGRMMD_MIGRATION;
        dbgrmmdrrmd_read_relation_meta_data(ctx, &rh->fref, rh, what, eff);
        reading_meta = false;
        rs->objid = dbgrmxc_cat.objid ? dbgrmxc_cat.objid(ctx, up) : DBGRMMD_OBJID_NONE;
        rs->flags |= DBGRMMD_SF_LOADED;
      }
    }
    rh->mode = eff;
    rh->hdr_committed = DBGRMMD_HDR_NONE;
    if (eff == DBGRMMD_WRITE) {
      if (++rs->stamp == 0) ++rs->stamp_wrap;
      rh->fref.stamp = rs->stamp;
      rh->fref.stamp_wrap = rs->stamp_wrap;
    }
    if (positions) {
      for (int i = 0; i < rs->field_cnt && i < kMaxFields; ++i) {
        const dbgrmmdfd *f = rs->fields[i];
        if (!f) continue;
        snprintf(names + size_t(i) * DBGRMMD_FNAME_OUT, DBGRMMD_FNAME_OUT, "%s", f->name);
        positions[i] = uint16_t(f->idx);
      }
    }
    dbgrmqmis_init_scan(ctx, rh);
    rh->flags |= DBGRMMD_HF_PREPARED;
    rh->fetch_cb = reinterpret_cast<void *>(fetch_cb);
    if (fetch_cb) fetch_cb(ctx, &rh->fetch_state, rh, nullptr, nullptr, nullptr, 1, 0, nullptr, nullptr, nullptr, nullptr);
    if (tail && !dbgrmqmfs_fetch_services(ctx, rh, DBGRMQM_FS_TAIL, nullptr, 0)) kgerse(gp);
    rh->flags &= ~DBGRMMD_HF_BUFFERS;
    if (althome) {
      snprintf(rh->althome, sizeof rh->althome, "%s", althome);
      rh->althome_ptr = rh->althome;
    } else {
      rh->althome_ptr = nullptr;
    }
    if (auto *cur = static_cast<dbgrmxcxh *>(ctx->rel_xaction)) {
      if (rh->xaction && rh->xaction != cur) leave_transaction(ctx, rh);
      rh->xaction = cur;
      if (eff == DBGRMMD_WRITE) dbgrmxc_attach(ctx, cur, rh);
    }
    if (made && !found) {
      auto *copy = static_cast<dbgrmmdrs *>(zalloc(ctx, sizeof(dbgrmmdrs), "relation handle shared"));
      dbgrmmdf_flatten(ctx, rs, copy);
      uintptr_t old = 0;
      if (!dbgrce_create_entry1(ctx, kCacheKind, up, keylen, reinterpret_cast<uintptr_t>(copy), &old, ext,
                                althome)) {
        free_shared(ctx, copy);
        kgerse(gp);
      }
      rh->cached = copy;
      if (old && old != reinterpret_cast<uintptr_t>(copy)) free_shared(ctx, reinterpret_cast<dbgrmmdrs *>(old));
    } else if (found) {
      if (!dbgrfr_find_release(ctx, kCacheKind, up, keylen, ext, althome, DBGR_REL_REF)) kgerse(gp);
      found = 0;   // the reference stays with the handle
    }
  });
  if (err) {
    if (reading_meta && mode == DBGRMMD_WRITE)
      kgerec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_BADFILE, KGE_STR(name));
    // The lookup's pin goes back; so does its reference while no mode
    // makes the handle's close give it back.
    if (found) {
      uint32_t bits = DBGR_REL_REF;
      if (!rh || rh->mode == DBGRMMD_NOACCESS) bits |= DBGR_REL_LOCK;
      if (rh && rh->cached == reinterpret_cast<dbgrmmdrs *>(hit) && rh->mode == DBGRMMD_NOACCESS) rh->cached = nullptr;
      dbgc_protect(ctx, [&] { dbgrfr_find_release(ctx, kCacheKind, up, keylen, ext, althome, bits); });
    }
    if (rh && slot && *slot == rh) {
      // The failed open leaves nothing behind: no file, lock or handle.
      if (pushed) dbgrmmd_pop(ctx, push_id);
      pushed = false;
      int32_t before = kgetop(gp);
      dbgrmmdcra_close_record_access(ctx, slot, 1);
      kge::drop_to(gp, before);
      if (*slot) dbgrmmdfrh_free_relation_hdl(ctx, slot);
    }
  }
  if (pushed) dbgrmmd_pop(ctx, push_id);
  release(ctx, up, "relation name");
  return err ? 0 : 1;
}

int dbgrmmdcra_close_record_access(dbgc *ctx, dbgrmmdrh **slot, int32_t free_it) {
  kgsmp *gp = ctx->gp;
  dbgrmmdrh *rh = nullptr;
  uint64_t push_id = 0;
  bool pushed = false;
  int err = dbgc_protect(ctx, [&] {
    if (!slot) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(2));
    rh = *slot;
    if (!rh) return;
    if (rh->magic != DBGRMMD_HANDLE_MAGIC) {
      uint32_t word = rh->magic;
      *slot = nullptr;
      rh = nullptr;
      kgesec2(gp, dbgc_fac(ctx), DBGRMMD_ERR_MAGIC, KGE_NUM(3), KGE_NUM(word));
    }
    push_id = dbgrmmd_push(ctx, rh, "dbgrmmdcra_close_record_access");
    pushed = true;
    dbgrmmdrs *rs = rh->shared;
    // Metadata dropped from the cache while this handle held it: let go of
    // the detached copy here, so nothing goes back to the cache and no stamp
    // is written into it.
    dbgrmmd_release_detached(ctx, rh);
    if (rh->flags & DBGRMMD_HF_PREPARED) {
      // End the query: its counts go to the statistics, its predicates and
      // scan state go.
      if (auto *ss = static_cast<const dbgrmqmss *>(rh->scan)) {
        rh->stats.examined = ss->examined_cnt;
        rh->stats.fetched = ss->fetched_cnt;
      }
      dbgrmqmcs_close_scan(ctx, rh, 0);
      rh->flags &= ~DBGRMMD_HF_PREPARED;
    }
    if (rh->mode == DBGRMMD_WRITE && rs && (rs->flags & DBGRMMD_SF_AUTHORITATIVE) && (rh->fref.flags & DBGRMFL_OPEN))
      close_header(ctx, rh);
    if ((rh->mode == DBGRMMD_READ || rh->mode == DBGRMMD_WRITE) && rh->cached && rs) {
      size_t len = strnlen(rs->name, DBGRM_NAME_LEN);
      if (!dbgrfr_find_release(ctx, kCacheKind, rs->name, int16_t(len), (rs->flags & DBGRMMD_SF_STORED) ? 1 : 0,
                               rh->althome_ptr, DBGR_REL_LOCK))
        kgerse(gp);
    }
    dbgrmxcxh *xh = rh->xaction && ctx->rel_xaction == rh->xaction ? rh->xaction : nullptr;
    leave_transaction(ctx, rh);
    release_files(ctx, rh, xh);
    dbgrmmdds_dump_stats(ctx, rh);
    rh->mode = DBGRMMD_NOACCESS;
    dbgrmblfbr_free_block_resources(ctx, rh);
  });
  if (err && rh) {
    *slot = nullptr;
    dbgc_protect(ctx, [&] {
      release_files(ctx, rh);
      leave_transaction(ctx, rh);
      dbgrmblfbr_free_block_resources(ctx, rh);
    });
    if (rh->scan) dbgc_protect(ctx, [&] { dbgrmqmcs_close_scan(ctx, rh, 1); });
    rh->flags &= ~DBGRMMD_HF_PREPARED;
  }
  if (pushed) dbgrmmd_pop(ctx, push_id);
  if (!err && free_it && slot && *slot) dbgrmmdfrh_free_relation_hdl(ctx, slot);
  return err ? 0 : 1;
}

}  // extern "C"
