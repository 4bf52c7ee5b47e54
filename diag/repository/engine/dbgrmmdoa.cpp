// Open and close of record access on a relation handle, and the helpers
// that go with them (handle checks, frame-context records, deep copies of
// the shared metadata, existence check, qualified names).
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/engine/dbgrmbl.h"
#include "diag/repository/engine/dbgrmlm.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "diag/repository/engine/dbgrm_up.h"
#include "diag/repository/engine/dbgrmqmss.h"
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
// of a write handle that worked in transaction xh may stay with it. A
// file that fails to close still lets the lock go (a lock kept would
// hold up every later writer of the relation in this process); the
// first failure is signalled after both.
void release_files(dbgc *ctx, dbgrmmdrh *rh, dbgrmxcxh *xh = nullptr) {
  kgsmp *gp = ctx->gp;
  int err = 0;
  if (rh->flags & DBGRMMD_HF_OPEN) {
    rh->flags &= ~DBGRMMD_HF_OPEN;
    if (rh->fref.flags & DBGRMFL_OPEN) err = dbgc_protect(ctx, [&] { dbgrmflcf_close_file(ctx, &rh->fref); });
  }
  if (rh->flags & DBGRMMD_HF_LOCKED) {
    rh->flags &= ~DBGRMMD_HF_LOCKED;
    int32_t at = kgetop(gp);
    if (dbgc_protect(ctx, [&] {
          if (!(xh && rh->mode == DBGRMMD_WRITE && dbgrmxc_keep_lock(ctx, xh, &rh->lock, rh->althome_ptr)))
            dbgrmlmrl_release_lock(ctx, &rh->lock);
        })) {
      if (err) kge::drop_to(gp, at);
      err = 1;
    }
  }
  if (err) kgerse(gp);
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

}  // extern "C"

namespace {

// What an open works with, kept outside its error frame: a failed open
// gives back what the steps took.
struct OpenAccess {
  dbgc *ctx;
  kgsmp *gp;
  const char *name;
  dbgrmmdrh **slot;
  int32_t mode;
  char *names;
  uint16_t *positions;
  dbgripfcb *fetch_cb;
  uint32_t open_flags;
  const char *althome;
  int ext = 0;
  char *up = nullptr;
  size_t len = 0;
  int16_t keylen = 0;
  bool tail = false, stored = false, pushed = false, reading_meta = false, made = false;
  dbgrmmdrh *rh = nullptr;
  uintptr_t hit = 0;
  int found = 0;
  uint64_t push_id = 0;
  int32_t eff = 0;
};

// The arguments, the upper-case name and the mode asked for.
void take_name(OpenAccess *o) {
  dbgc *ctx = o->ctx;
  if (!o->name) kgesec1(o->gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(2));
  if (!o->slot) kgesec1(o->gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(3));
  o->up = static_cast<char *>(zalloc(ctx, strlen(o->name) + 1, "relation name"));
  dbgrmmduc_up_case(o->name, o->up);
  o->tail = o->mode == DBGRMMD_READ_TAIL;
  if (o->tail) o->mode = DBGRMMD_READ;
  if (o->mode != DBGRMMD_READ && o->mode != DBGRMMD_WRITE)
    kgesec2(o->gp, dbgc_fac(ctx), DBGRMMD_ERR_MODE, KGE_NUM(uint32_t(o->mode)), KGE_NUM(0));
  o->len = strlen(o->up);
  o->keylen = int16_t(o->len > size_t(kNameLen) ? size_t(kNameLen) : o->len);
}

// A new handle over the cached metadata (or fresh metadata for a stored
// relation not cached yet), or the caller's handle checked.
void find_or_make_handle(OpenAccess *o) {
  dbgc *ctx = o->ctx;
  kgsmp *gp = o->gp;
  if (*o->slot) {
    dbgrmmdrh *rh = o->rh = *o->slot;
    if (rh->magic != DBGRMMD_HANDLE_MAGIC || !rh->shared || rh->shared->magic != DBGRMMD_SHARED_MAGIC) {
      uint32_t word = rh->magic != DBGRMMD_HANDLE_MAGIC ? rh->magic : rh->shared ? rh->shared->magic : 0;
      *o->slot = nullptr;
      o->rh = nullptr;
      kgesec2(gp, dbgc_fac(ctx), DBGRMMD_ERR_MAGIC, KGE_NUM(3), KGE_NUM(word));
    }
    return;
  }
  // The name reaches the cache key and the file: checked before either.
  dbgrmlm_check_name(ctx, o->up, 3);
  if (!dbgrfe_find_entry1(ctx, kCacheKind, o->up, o->keylen, &o->hit, o->ext, o->althome, &o->found)) kgerse(gp);
  auto *hit = reinterpret_cast<dbgrmmdrs *>(o->hit);
  if (o->found && hit->magic != DBGRMMD_SHARED_MAGIC)
    kgesec2(gp, dbgc_fac(ctx), DBGRMMD_ERR_MAGIC, KGE_NUM(4), KGE_NUM(hit->magic));
  if (!o->found && !(o->open_flags & DBGRMMD_OF_STORED)) kgesec0(gp, dbgc_fac(ctx), DBGRM_ERR_NOFILE);
  dbgrmmdrh *rh = o->rh = static_cast<dbgrmmdrh *>(zalloc(ctx, sizeof(dbgrmmdrh), "relation handle"));
  o->made = true;
  rh->shared = static_cast<dbgrmmdrs *>(zalloc(ctx, sizeof(dbgrmmdrs), "relation handle shared"));
  if (o->found) {
    dbgrmmdf_flatten(ctx, hit, rh->shared);
    rh->cached = hit;
  } else {
    rh->shared->magic = DBGRMMD_SHARED_MAGIC;
  }
  rh->magic = DBGRMMD_HANDLE_MAGIC;
  *o->slot = rh;
  if (o->open_flags & DBGRMMD_OF_STORED) rh->shared->flags |= DBGRMMD_SF_STORED;
  if (!o->found) rh->shared->flags |= DBGRMMD_SF_AUTHORITATIVE;
  dbgrmmdcuts(ctx, rh);
}

// The handle goes on the frame context and takes the name; a handle open
// in the other mode is refused.
void bind_handle(OpenAccess *o) {
  dbgc *ctx = o->ctx;
  kgsmp *gp = o->gp;
  dbgrmmdrh *rh = o->rh;
  o->stored = (rh->shared->flags & DBGRMMD_SF_STORED) != 0;
  o->push_id = dbgrmmd_push(ctx, rh, "dbgrmmdora_open_record_access_full");
  o->pushed = true;
  if (o->len > DBGRM_NAME_LEN)
    kgesec3(gp, dbgc_fac(ctx), DBGRMMD_ERR_NAMELEN, KGE_NUM(3), KGE_NUM(o->len), KGE_NUM(DBGRM_NAME_LEN));
  memcpy(rh->shared->name, o->up, o->len + 1);
  dbgrmlm_check_name(ctx, o->up, 3);
  if (rh->mode != DBGRMMD_NOACCESS && rh->mode != o->mode)
    kgesec2(gp, dbgc_fac(ctx), DBGRMMD_ERR_MODE, KGE_NUM(uint32_t(rh->mode)), KGE_NUM(uint32_t(o->mode)));
}

// A relation only registered, without a file, is not written: its cached
// metadata goes, a file made since is read for it, and the write is
// refused all the same.
[[noreturn]] void refuse_unfiled_write(OpenAccess *o) {
  dbgc *ctx = o->ctx;
  kgsmp *gp = o->gp;
  dbgrmmdrh *rh = o->rh;
  uintptr_t v = 0;
  int f = 0;
  if (!dbgrfe_find_entry1(ctx, kCacheKind, o->up, o->keylen, &v, o->ext, o->althome, &f)) kgerse(gp);
  if (f) {
    if (!dbgrde_destroy_entry(ctx, kCacheKind, o->up, o->keylen, o->ext)) kgerse(gp);
    if (v == o->hit) o->found = 0, o->hit = 0, rh->cached = nullptr;
    free_shared(ctx, reinterpret_cast<dbgrmmdrs *>(v));
  }
  if (dbgrmmdce_check_exists(ctx, o->up)) {
    if (!(rh->flags & DBGRMMD_HF_FREF)) {
      dbgrmflcfr_create_file_reference(ctx, o->up, &rh->fref, static_cast<dbgtbBucket *>(rh->bucket),
                                       DBGR_SVC_METADATA, o->althome);
      rh->flags |= DBGRMMD_HF_FREF;
    }
    dbgrmflof_open_file(ctx, &rh->fref, DBGRMFL_READ, 0, DBGRM_ERR_EXISTS);
    rh->flags |= DBGRMMD_HF_OPEN;
    dbgrmmdrrmd_read_relation_meta_data(ctx, &rh->fref, rh, DBGRMMD_HEADER, o->mode);
  }
  kgesec0(gp, dbgc_fac(ctx), DBGRM_ERR_NOFILE);
}

// The statistics start again; only a stored relation whose metadata this
// handle owns is opened for writing.
void choose_mode(OpenAccess *o) {
  dbgrmmdrh *rh = o->rh;
  rh->stats.start_time = sltrgatime64();
  rh->stats.work_time = 0;
  rh->work = dbgrmmdwk{};
  o->eff = o->mode;
  if (o->stored && !(rh->shared->flags & DBGRMMD_SF_AUTHORITATIVE)) o->eff = DBGRMMD_READ;
  if (!o->stored) o->eff = DBGRMMD_READ;
}

// The stored relation's file: referenced, locked for a write, opened, and
// its metadata read once.
void open_stored_file(OpenAccess *o) {
  dbgc *ctx = o->ctx;
  kgsmp *gp = o->gp;
  dbgrmmdrh *rh = o->rh;
  dbgrmmdrs *rs = rh->shared;
  if (!(rh->flags & DBGRMMD_HF_FREF)) {
    dbgrmflcfr_create_file_reference(ctx, o->up, &rh->fref, static_cast<dbgtbBucket *>(rh->bucket),
                                     DBGR_SVC_METADATA, o->althome);
    rh->flags |= DBGRMMD_HF_FREF;
  }
  if (o->eff == DBGRMMD_WRITE && !(rh->flags & DBGRMMD_HF_LOCKED)) {
    // Another session's transaction on the relation ends first.
    dbgrmlmlr *turn = nullptr;
    dbgrmxc_take_turn(ctx, o->up, DBGRMLM_WAIT_OPEN, o->althome, &turn);
    int lerr = dbgc_protect(
        ctx, [&] { dbgrmlmal_acquire_lock(ctx, &rh->lock, o->up, DBGRMLM_MODE, DBGRMLM_WAIT_OPEN, o->althome); });
    dbgrmxc_turn_done(ctx, &turn);
    if (lerr) kgerse(gp);
    rh->stats.lock_wait += rh->lock->wait_ms;
    rh->flags |= DBGRMMD_HF_LOCKED;
  }
  if (!(rh->flags & DBGRMMD_HF_OPEN) && !(rs->flags & DBGRMMD_SF_NOFILE)) {
    dbgrmflof_open_file(ctx, &rh->fref, o->eff == DBGRMMD_WRITE ? DBGRMFL_RDWR : DBGRMFL_READ, 0, DBGRM_ERR_EXISTS);
    rh->flags |= DBGRMMD_HF_OPEN;
  }
  rh->open_stamp_read = 0;
  if (!(rs->flags & DBGRMMD_SF_LOADED)) {
    o->reading_meta = true;
    uint32_t what = DBGRMMD_HEADER | DBGRMMD_FIELDS | DBGRMMD_KEYS;
    if (o->open_flags & DBGRMMD_OF_MIGRATING) what |= DBGRMMD_MIGRATION;
    dbgrmmdrrmd_read_relation_meta_data(ctx, &rh->fref, rh, what, o->eff);
    o->reading_meta = false;
    rs->objid = dbgrmxc_cat.objid ? dbgrmxc_cat.objid(ctx, o->up) : DBGRMMD_OBJID_NONE;
    rs->flags |= DBGRMMD_SF_LOADED;
  }
}

// The mode taken; a write raises the stamp its close writes.
void set_mode(OpenAccess *o) {
  dbgrmmdrh *rh = o->rh;
  dbgrmmdrs *rs = rh->shared;
  rh->mode = o->eff;
  rh->hdr_committed = DBGRMMD_HDR_NONE;
  if (o->eff == DBGRMMD_WRITE) {
    if (++rs->stamp == 0) ++rs->stamp_wrap;
    rh->fref.stamp = rs->stamp;
    rh->fref.stamp_wrap = rs->stamp_wrap;
  }
}

// The field names and positions the caller asked for, the scan, and the
// fetch callback's first call; a tail read starts at the end.
void prepare_fetch(OpenAccess *o) {
  dbgc *ctx = o->ctx;
  dbgrmmdrh *rh = o->rh;
  const dbgrmmdrs *rs = rh->shared;
  if (o->positions) {
    for (int i = 0; i < rs->field_cnt && i < kMaxFields; ++i) {
      const dbgrmmdfd *f = rs->fields[i];
      if (!f) continue;
      snprintf(o->names + size_t(i) * DBGRMMD_FNAME_OUT, DBGRMMD_FNAME_OUT, "%s", f->name);
      o->positions[i] = uint16_t(f->idx);
    }
  }
  dbgrmqmis_init_scan(ctx, rh);
  rh->flags |= DBGRMMD_HF_PREPARED;
  rh->fetch_cb = reinterpret_cast<void *>(o->fetch_cb);
  if (o->fetch_cb)
    o->fetch_cb(ctx, &rh->fetch_state, rh, nullptr, nullptr, nullptr, 1, 0, nullptr, nullptr, nullptr, nullptr);
  if (o->tail && !dbgrmqmfs_fetch_services(ctx, rh, DBGRMQM_FS_TAIL, nullptr, 0)) kgerse(o->gp);
  rh->flags &= ~DBGRMMD_HF_BUFFERS;
}

// The home the handle works in, and the session's transaction it joins.
void bind_home_and_transaction(OpenAccess *o) {
  dbgc *ctx = o->ctx;
  dbgrmmdrh *rh = o->rh;
  if (o->althome) {
    snprintf(rh->althome, sizeof rh->althome, "%s", o->althome);
    rh->althome_ptr = rh->althome;
  } else {
    rh->althome_ptr = nullptr;
  }
  if (auto *cur = static_cast<dbgrmxcxh *>(ctx->rel_xaction)) {
    if (rh->xaction && rh->xaction != cur) leave_transaction(ctx, rh);
    rh->xaction = cur;
    if (o->eff == DBGRMMD_WRITE) dbgrmxc_attach(ctx, cur, rh);
  }
}

// New metadata goes into the cache as a copy; the lookup of cached
// metadata leaves its reference with the handle.
void share_metadata(OpenAccess *o) {
  dbgc *ctx = o->ctx;
  kgsmp *gp = o->gp;
  dbgrmmdrh *rh = o->rh;
  if (o->made && !o->found) {
    auto *copy = static_cast<dbgrmmdrs *>(zalloc(ctx, sizeof(dbgrmmdrs), "relation handle shared"));
    dbgrmmdf_flatten(ctx, rh->shared, copy);
    uintptr_t old = 0;
    if (!dbgrce_create_entry1(ctx, kCacheKind, o->up, o->keylen, reinterpret_cast<uintptr_t>(copy), &old, o->ext,
                              o->althome)) {
      free_shared(ctx, copy);
      kgerse(gp);
    }
    rh->cached = copy;
    if (old && old != reinterpret_cast<uintptr_t>(copy)) free_shared(ctx, reinterpret_cast<dbgrmmdrs *>(old));
  } else if (o->found) {
    if (!dbgrfr_find_release(ctx, kCacheKind, o->up, o->keylen, o->ext, o->althome, DBGR_REL_REF)) kgerse(gp);
    o->found = 0;   // the reference stays with the handle
  }
}

// After a failed open: a bad file named, the cache's pin given back, and
// the handle closed and freed.
void undo_failed_open(OpenAccess *o) {
  dbgc *ctx = o->ctx;
  kgsmp *gp = o->gp;
  dbgrmmdrh *rh = o->rh;
  if (o->reading_meta && o->mode == DBGRMMD_WRITE) kgerec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_BADFILE, KGE_STR(o->name));
  // The lookup's pin goes back; so does its reference while no mode
  // makes the handle's close give it back.
  if (o->found) {
    uint32_t bits = DBGR_REL_REF;
    if (!rh || rh->mode == DBGRMMD_NOACCESS) bits |= DBGR_REL_LOCK;
    if (rh && rh->cached == reinterpret_cast<dbgrmmdrs *>(o->hit) && rh->mode == DBGRMMD_NOACCESS) rh->cached = nullptr;
    dbgc_protect(ctx, [&] { dbgrfr_find_release(ctx, kCacheKind, o->up, o->keylen, o->ext, o->althome, bits); });
  }
  if (rh && o->slot && *o->slot == rh) {
    // The failed open leaves nothing behind: no file, lock or handle.
    if (o->pushed) dbgrmmd_pop(ctx, o->push_id);
    o->pushed = false;
    int32_t before = kgetop(gp);
    dbgrmmdcra_close_record_access(ctx, o->slot, 1);
    kge::drop_to(gp, before);
    if (*o->slot) dbgrmmdfrh_free_relation_hdl(ctx, o->slot);
  }
}

}  // namespace

extern "C" {

int dbgrmmdora_open_record_access_full(dbgc *ctx, const char *name, dbgrmmdrh **slot, int32_t mode, char *names,
                                       uint16_t *positions, dbgripfcb *fetch_cb, uint32_t open_flags,
                                       const char *althome) {
  OpenAccess o{ctx, ctx->gp, name, slot, mode, names, positions, fetch_cb, open_flags, althome};
  o.ext = cache_ext(open_flags);
  int err = dbgc_protect(ctx, [&] {
    take_name(&o);
    find_or_make_handle(&o);
    bind_handle(&o);
    if (o.mode == DBGRMMD_WRITE && (o.rh->shared->flags & DBGRMMD_SF_NOFILE) && !(open_flags & DBGRMMD_OF_NOFILECHK))
      refuse_unfiled_write(&o);
    choose_mode(&o);
    if (o.stored) open_stored_file(&o);
    set_mode(&o);
    prepare_fetch(&o);
    bind_home_and_transaction(&o);
    share_metadata(&o);
  });
  if (err) undo_failed_open(&o);
  if (o.pushed) dbgrmmd_pop(ctx, o.push_id);
  release(ctx, o.up, "relation name");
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
    if (rh->mode == DBGRMMD_READ && (rh->stale_cnt || rh->fref.map_stale)) dbgrmbl_clear_stale(ctx, rh);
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
    // Each goes whatever became of the others.
    dbgc_protect(ctx, [&] { release_files(ctx, rh); });
    dbgc_protect(ctx, [&] { leave_transaction(ctx, rh); });
    dbgc_protect(ctx, [&] { dbgrmblfbr_free_block_resources(ctx, rh); });
    if (rh->scan) dbgc_protect(ctx, [&] { dbgrmqmcs_close_scan(ctx, rh, 1); });
    rh->flags &= ~DBGRMMD_HF_PREPARED;
  }
  if (pushed) dbgrmmd_pop(ctx, push_id);
  if (!err && free_it && slot && *slot) dbgrmmdfrh_free_relation_hdl(ctx, slot);
  return err ? 0 : 1;
}

}  // extern "C"
