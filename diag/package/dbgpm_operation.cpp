// Packaging store: the home packaging works in, one packaging operation
// (one transaction, the home's packaging lock, the directories it resolves
// once, its block of file ids, the directories of the files it published)
// and the read-only home the interpreter hands down.
#include "diag/package/dbgpm.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/package/dbgpmi.h"
#include "diag/package/dbgpx.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"

using namespace dbgpmi;

extern "C" {

// ---------------------------------------------------------------- homes

hvdhome *dbgpmCurHome(dbgc *ctx) { return ctx && ctx->hvdctx ? dbgr_cur_home(ctx) : nullptr; }

}  // extern "C"

namespace {

// The packaging lock of the home, held by the outermost operation of this
// thread: packaging writes of two processes never interleave, so a file
// reference looked up and then inserted is one step.
constexpr char kPkgLock[] = "ZP";
constexpr uint32_t kPkgLockWait = 120;
}  // namespace

namespace dbgpmi {

thread_local uint32_t t_opdepth = 0;
thread_local OpCanon *t_canon = nullptr;
thread_local IdBlock t_ids{nullptr, 0, 0, 0};

void conf_memo_drop() {
  if (t_canon && t_canon->conf) t_canon->conf->count = 0, t_canon->conf->filled = false;
}

bool conf_memo_get(uint32_t id, dbgpm_confrec *rec) {
  const ConfMemo *m = t_canon ? t_canon->conf : nullptr;
  for (uint32_t i = 0; m && i < m->count; ++i)
    if (m->rec[i].parameter_id == id) return *rec = m->rec[i], true;
  return false;
}

void conf_memo_put(dbgc *ctx, const dbgpm_confrec *rec) {
  if (!t_canon) return;
  if (!t_canon->conf) {
    t_canon->conf = static_cast<ConfMemo *>(kghalf(ctx->gp, ctx->heap, sizeof(ConfMemo), 0, 0, "zmw configuration rows"));
    t_canon->conf->count = 0;
    t_canon->conf->filled = false;
  }
  ConfMemo *m = t_canon->conf;
  if (m->count < kConfSlots) m->rec[m->count++] = *rec;
}

bool conf_memo_fill(dbgc *ctx) {
  if (!t_canon || (t_canon->conf && t_canon->conf->filled)) return false;
  if (t_canon->conf) t_canon->conf->count = 0;
  dbgrippred all;
  dbgrippredi_init_pred_2(&all, DBGRIP_NOPRED, nullptr);
  all.althome = dbgpmReadOnlyHome(ctx);
  alignas(8) dbgpm_confrec rec;
  memset(&rec, 0, sizeof rec);
  dbgrip_each_row(ctx, DBGPM_RID_CONF, &all, &rec, [&] {
    conf_memo_put(ctx, &rec);
    return false;
  });
  if (t_canon->conf) t_canon->conf->filled = true;
  return true;
}

void rows_written(uint32_t rid) {
  if (rid == DBGPM_RID_CONF) conf_memo_drop();
  if (rid == DBGPM_RID_PKG && t_canon && t_canon->pkg) t_canon->pkg->pkgid = 0;
  if (rid == DBGPM_RID_PKGFILE && t_canon) t_canon->pkgfile_written = true;
}

void sync_failed(dbgc *ctx, int e, const char *path) {
  slerc rec;
  dbgr_rec(&rec, DBGRF_ERR_OSWRITE, e, 7);
  kgersc(gp(ctx), &rec);
  kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_FILE, KGE_STR(path));
}

}  // namespace dbgpmi

namespace {

// Directories of the files an operation published (renamed into place):
// each is synced once, before the rows that name the files commit, rather
// than once per file. From the context's heap at the first file.
constexpr uint32_t kPubDirs = 8;
struct PubDirs {
  dbgc *ctx;
  uint32_t count;
  char dir[kPubDirs][DBGPM_PATH_SIZE + 80];
};
thread_local PubDirs *t_pub = nullptr;
// Set when a flush of the operation under way failed: its rows then
// promise files that may not be on disk.
thread_local bool t_unsynced = false;

// The interpreter's read-only home setting while its environment stands;
// process-wide, as that environment is.
struct RoSetting {
  const uint32_t *flags;
  const char *values;
  size_t size;
};
RoSetting g_roset{nullptr, nullptr, 0};

void op_canon_free(dbgc *ctx, OpCanon *canon) {
  if (canon->conf) kghfrf(ctx->gp, ctx->heap, canon->conf, "zmw configuration rows");
  if (canon->pkg) kghfrf(ctx->gp, ctx->heap, canon->pkg, "zmw package row");
  kghfrf(ctx->gp, ctx->heap, canon, "zmw resolved dirs");
}

// When the deferred exports and the noted directories (but keep) are two
// syncs or more and all lie on one file system, one sync of that file
// system brings them to disk instead: 0 done, -1 not tried, or the errno,
// with the directory it went through in failed. It writes back whatever
// else is pending on that file system, which on a busy disk takes far
// longer than the syncs it replaces: only a flush that runs while zip
// does hides that.
int pub_flush_fs(dbgc *ctx, const PubDirs *p, const char *keep, char *failed, size_t cap) {
  uint32_t files = dbgpxDeferredCount(ctx), dirs = 0;
  const char *first = nullptr;
  for (uint32_t i = 0; p && i < p->count; ++i)
    if (!keep || strcmp(p->dir[i], keep)) {
      if (!first) first = p->dir[i];
      ++dirs;
    }
  if (files + dirs < 2 || !first) return -1;
  int fd = open(first, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  bool one = dbgpxDeferredOnDev(ctx, uint64_t(st.st_dev)) != 0;
  for (uint32_t i = 0; one && i < p->count; ++i) {
    struct stat ds;
    if (keep && !strcmp(p->dir[i], keep)) continue;
    one = fstatat(AT_FDCWD, p->dir[i], &ds, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(ds.st_mode) &&
          ds.st_dev == st.st_dev;
  }
  int e = one ? sskgfr_syncfs(fd) : -1;
  close(fd);
  if (e == 0) dbgpxForgetDeferred(ctx);
  if (e > 0) snprintf(failed, cap, "%s", first);
  return e;
}

// Syncs the operation's deferred exports and the noted directories and
// forgets them, but for keep, which stays noted; the first failure is
// raised after every one was tried.
void pub_flush(dbgc *ctx, const char *keep = nullptr, bool whole_fs = false) {
  char failed[DBGPM_PATH_SIZE + 80];
  int fs = whole_fs ? pub_flush_fs(ctx, t_pub, keep, failed, sizeof failed) : -1;
  int32_t top = kgetop(gp(ctx));
  bool files = dbgc_protect(ctx, [&] { dbgpxFlushDeferred(ctx); }) != 0;
  if (files) t_unsynced = true;
  PubDirs *p = t_pub;
  if (!p) {
    if (files) kgerse(gp(ctx));
    return;
  }
  t_pub = nullptr;
  int bad = -1, saved = 0;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < p->count; ++i) {
    if (keep && !strcmp(p->dir[i], keep)) {
      if (kept++ == 0 && i) memcpy(p->dir[0], p->dir[i], sizeof p->dir[0]);
      continue;
    }
    if (fs < 0)
      if (int e = sskgfr_fsync_dir(p->dir[i]); e && bad < 0) bad = int(i), saved = e;
  }
  if (bad >= 0) memcpy(failed, p->dir[bad], sizeof failed);
  if (fs > 0) bad = 0, saved = fs;
  if (kept) {
    p->count = 1;
    t_pub = p;
  } else {
    kghfrf(gp(p->ctx), p->ctx->heap, p, "published directories");
  }
  if (files) {
    // The exports' error is the one reported.
    if (kgetop(gp(ctx)) > top + 1) kge::drop_to(gp(ctx), top + 1);
    kgerse(gp(ctx));
  }
  if (bad < 0) return;
  t_unsynced = true;
  sync_failed(ctx, saved, failed);
}
}  // namespace

extern "C" {

void dbgpmInOneXaction(dbgc *ctx, void (*body)(void *), void *arg) {
  if (t_opdepth) {
    ++t_opdepth;
    int err = dbgc_protect(ctx, [&] { body(arg); });
    --t_opdepth;
    if (err) kgerse(gp(ctx));
    return;
  }
  auto *canon = static_cast<OpCanon *>(kghalf(gp(ctx), ctx->heap, sizeof(OpCanon), 0, 0, "zmw resolved dirs"));
  canon->count = 0;
  canon->parent.dir[0] = 0;
  canon->conf = nullptr;
  canon->pkg = nullptr;
  canon->pkgfile_written = false;
  dbgrf_lck_hdl *lock = nullptr;
  if (!dbgrfgl_get_lock(ctx, kPkgLockWait, kPkgLock, DBGPM_RID_FILEMD, 0, "dbgpmInOneXaction", &lock, 1, nullptr)) {
    op_canon_free(ctx, canon);
    kgerse(gp(ctx));
  }
  auto **cur = reinterpret_cast<dbgrmxcxh **>(&ctx->rel_xaction);
  uint16_t &depth = *dbgrip_xact_depth(ctx);
  // With a read-only home the writes go to two homes: each statement
  // stays its own transaction there.
  bool own = !*cur && !dbgpmReadOnlyHome(ctx);
  int err = dbgc_protect(ctx, [&] {
    if (own && !dbgrmxcbt_begin_transaction(ctx, cur, nullptr)) kgerse(gp(ctx));
  });
  if (!err) {
    t_canon = canon;
    t_unsynced = false;
    ++t_opdepth;
    // The depth keeps the DML driver from committing after each statement.
    if (own) ++depth;
    err = dbgc_protect(ctx, [&] { body(arg); });
    // Also after a failure: the rows written so far commit below.
    int32_t top = kgetop(gp(ctx));
    // Files it could not bring to disk are promised by no row: the
    // operation's rows are rolled back rather than committed.
    if (dbgc_protect(ctx, [&] { pub_flush(ctx); })) {
      if (err) kge::drop_to(gp(ctx), top);
      err = 1;
    }
    bool unsynced = t_unsynced;
    t_unsynced = false;
    if (own) --depth;
    --t_opdepth;
    t_canon = nullptr;
    t_ids = IdBlock{nullptr, 0, 0, 0};
    // A statement that rolled the transaction back has ended it already.
    if (own && *cur) {
      int32_t before = kgetop(gp(ctx));
      if (unsynced) {
        if (!dbgrmxcct_commit_transaction_real(ctx, cur, DBGRMXC_ROLLBACK)) kge::drop_to(gp(ctx), before);
      } else if (!dbgrmxcct_commit_transaction_real(ctx, cur, DBGRMXC_COMMIT)) {
        // A commit that failed is undone; the operation's own error stays on top.
        if (*cur) dbgrmxcct_commit_transaction_real(ctx, cur, DBGRMXC_ROLLBACK);
        if (err) kge::drop_to(gp(ctx), before);
        err = 1;
      }
    }
    memo_end(ctx, own && !err);
  }
  op_canon_free(ctx, canon);
  int32_t before = kgetop(gp(ctx));
  bool rerr = !dbgrfrl_release_lock(ctx, kPkgLock, DBGPM_RID_FILEMD, 0, "dbgpmInOneXaction", &lock);
  // The operation's own error stays the one reported.
  if (rerr && err) kge::drop_to(gp(ctx), before);
  if (err || rerr) kgerse(gp(ctx));
}

void dbgpmPublishFlush(dbgc *ctx) { pub_flush(ctx); }
void dbgpmPublishFlushBut(dbgc *ctx, const char *keep) { pub_flush(ctx, keep, true); }

int dbgpmPublishDirLater(dbgc *ctx, const char *path) {
  // With a read-only home each statement commits at once.
  if (!t_opdepth || dbgpmReadOnlyHome(ctx)) return 0;
  const char *slash = strrchr(path, '/');
  size_t n = slash ? size_t(slash - path) : 0;
  if (!slash || n == 0 || n >= sizeof t_pub->dir[0]) return 0;
  if (t_pub && t_pub->ctx != ctx) return 0;
  if (t_pub)
    for (uint32_t i = 0; i < t_pub->count; ++i)
      if (strlen(t_pub->dir[i]) == n && !memcmp(t_pub->dir[i], path, n)) return 1;
  if (t_pub && t_pub->count == kPubDirs) return 0;
  if (!t_pub) {
    t_pub = static_cast<PubDirs *>(kghalf(gp(ctx), ctx->heap, sizeof(PubDirs), 0, 0, "published directories"));
    t_pub->ctx = ctx;
    t_pub->count = 0;
  }
  memcpy(t_pub->dir[t_pub->count], path, n);
  t_pub->dir[t_pub->count++][n] = 0;
  return 1;
}

// ------------------------------------------------------- read-only home

void dbgpmSetReadOnlySetting(const uint32_t *flags, const uint8_t *values, size_t size) {
  bool on = flags && values && size;
  g_roset = {on ? flags : nullptr, on ? reinterpret_cast<const char *>(values) : nullptr, on ? size : 0};
}

const char *dbgpmReadOnlyHome(dbgc *) {
  if (!g_roset.flags || !(*g_roset.flags & DBGPM_RO_HOME_SET)) return nullptr;
  const char *v = g_roset.values;
  if (!v[0] || !memchr(v, 0, g_roset.size)) return nullptr;
  return v;
}

const char *dbgpmReadOnlyBase(dbgc *ctx) {
  const char *h = dbgpmReadOnlyHome(ctx);
  if (!h) return nullptr;
  const char *v = h + strlen(h) + 1, *end = g_roset.values + g_roset.size;
  if (v >= end || !v[0] || !memchr(v, 0, size_t(end - v))) return nullptr;
  return v;
}

}  // extern "C"
