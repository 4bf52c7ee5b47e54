// Packaging store: reads, inserts, upserts and deletes over the nine
// packaging relations, the schema operations, the parameter rows and the
// id-array helpers shared by the packaging operations.
#include "diag/package/dbgpm.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <functional>
#include <new>
#include <string_view>
#include <vector>
#include <algorithm>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

#include "diag/core/dbgcfr.h"
#include "diag/repository/catalog/dbgripcr.h"
#include "diag/repository/catalog/dbgripeach.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/catalog/dbgripsq.h"
#include "diag/repository/catalog/dbgrip.h"
#include "diag/repository/catalog/dbgripup.h"
#include "diag/package/dbgpa.h"
#include "diag/repository/engine/dbgrme.h"
#include "diag/repository/engine/dbgrmf.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "diag/repository/file/dbgr.h"
#include "diag/repository/file/dbgrf.h"
#include "diag/repository/file/dbgrfl.h"
#include "diag/repository/file/dbgrfs.h"
#include "diag/repository/file/dbgrfr.h"
#include "diag/repository/file/dbgrapi.h"
#include "osd/sl.h"
#include "osd/sskgfr.h"
#include "diag/incident/dbgrim.h"
#include "diag/incident/dbgrimup.h"
#include "diag/language/dbgvext.h"
#include "diag/package/dbgpup.h"
#include "diag/package/dbgpx.h"
#include "diag/extractor/dbgup.h"
#include "diag/incident/dbgrimx.h"
#include "kernel/kgh.h"
#include "kernel/kge.h"
#include "platform/nls/ldi.h"

#pragma weak dbgvciso_output
#pragma weak cienvp

namespace {

using dbgcfr::gp;
using dbgcfr::ok;

// One row of a predicate into rec (size bytes); 1 found, 0 not (rec
// cleared). The iterator is stopped on every path.
int read_one(dbgc *ctx, uint32_t rid, dbgrippred *pred, void *rec, size_t size) {
  // The iterator state is cleared before the protected call, so the stop behind it works on a
  // defined state even when opening the relation raised.
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  int rc = 0;
  bool found = false;
  int err = dbgc_protect(ctx, [&] {
    rc = dbgrip_relation_iterator(ctx, &it, rid, nullptr, DBGRIP_MODE_READ, rec, pred);
    // A nonzero rc with the end flag set is an empty result, not an error: the caller gets 0 and a
    // cleared record.
    found = rc && !(it.flags & DBGRIPIT_EOD);
  });
  // The iterator is stopped before the error is raised again, because kgerse does not come back
  // here.
  dbgripsit_stop_iterator_p(ctx, &it);
  if (err || !rc) kgerse(gp(ctx));
  if (!found) memset(rec, 0, size);
  return found ? 1 : 0;
}

// What the DML callbacks get as cbctx: the caller's record and its size in bytes. It lives on the
// stack of upsert(), so a callback may use it during the driver call but must not keep the
// pointer.
struct Upsert {
  void *given;
  size_t size;
};

// The work buffer of the DML driver is the row being prepared.
void *row(dbgripitcx *itcx) { return itcx->buf; }

// An insert request comes when no row matched, so the end flag is no obstacle to it. For any other
// request the flag means that there is no row to work on.
bool stop_after_end(dbgripitcx *itcx, uint32_t request) {
  return request != DBGRIP_ACT_INSERT && (itcx->flags & DBGRIPIT_EOD);
}

void conf_memo_drop();

void upsert(dbgc *ctx, uint32_t action, uint32_t rid, dbgrippred *pred, void *given, size_t size, dbgripdmlcbf *cb) {
  // The memo is emptied before the write rather than after it, so a write that raises half way
  // cannot leave an old parameter value behind.
  if (rid == DBGPM_RID_CONF) conf_memo_drop();
  // Scratch row for the driver, which the callbacks reach through row(). copy_cb copies size bytes
  // into it, so a record handed to upsert() must not be larger than 1104 bytes.
  alignas(8) uint8_t work[1104];
  memset(work, 0, sizeof work);
  Upsert u{given, size};
  ok(ctx, dbgrip_dmldrv(ctx, action, rid, work, pred, cb, &u));
}

// The given record replaces the whole row, for an insert and an update alike. A caller that means
// to change one field must therefore have read the row first. Any other request is an internal
// error named by tag; answer is handed back as it came, so each callback decides whether the
// statement goes on.
uint32_t copy_cb(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t request, const char *tag, uint32_t answer) {
  if (request != DBGRIP_ACT_INSERT && request != DBGRIP_ACT_UPDATE)
    kgesin(gp(ctx), dbgc_fac(ctx), tag, 1, KGE_NUM(request));
  auto *u = static_cast<Upsert *>(cbctx);
  memcpy(row(itcx), u->given, u->size);
  return answer;
}

uint32_t pkg_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t request) {
  return copy_cb(ctx, itcx, cbctx, request, "dbgpmPkgCbf_1", DBGRIP_CB_PERFORM);
}
uint32_t pkgfile_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t request) {
  return copy_cb(ctx, itcx, cbctx, request, "dbgpmPkgFileCbf_1", DBGRIP_CB_PERFORM);
}

void bind_seq(dbgc *ctx, dbgrippred *pred, uint64_t *v, uint16_t pos) {
  dbgrippred_add_bind(ctx, pred, v, 8, DBGRM_T_SEQ, pos);
}

// One bind of a keyed predicate: the caller's value, length and type.
struct Key {
  void *v;
  uint16_t len;
  uint32_t type;
};
// The parameter is a reference to a modifiable value, so a temporary does not compile. The Key
// holds the address, and the variable has to live until the predicate has been used.
Key seq(uint64_t &v) { return {&v, 8, DBGRM_T_SEQ}; }
Key ub8(uint64_t &v) { return {&v, 8, DBGRM_T_UB8}; }
Key ub4(uint32_t &v) { return {&v, 4, DBGRM_T_UB4}; }

// A predicate with its binds in order; in the read-only home when ro is
// set and the interpreter carries one.
void keyed(dbgc *ctx, dbgrippred *pred, const char *text, bool ro, std::initializer_list<Key> keys) {
  // The binds are numbered from 1 in the order of the list. For "package_id = :1 and sequence =
  // :2" the list is {seq(pkgid), ub4(sequence)}; with the two swapped the code still compiles but
  // asks for another row. The predicate is set up from scratch, so one variable can serve several
  // statements in turn.
  dbgrippredi_init_pred_2(pred, DBGRIP_NOPRED, text);
  // When no read-only home is set dbgpmReadOnlyHome returns null, and althome then names no other
  // home.
  if (ro) pred->althome = dbgpmReadOnlyHome(ctx);
  uint16_t pos = 0;
  for (const Key &k : keys) dbgrippred_add_bind(ctx, pred, k.v, k.len, k.type, ++pos);
}

// One row by a keyed predicate into rec (size bytes); 1 or 0.
int read_by(dbgc *ctx, uint32_t rid, const char *text, bool ro, void *rec, size_t size,
            std::initializer_list<Key> keys) {
  // The keys point at the callers' parameters, which stay in scope until read_one is done.
  dbgrippred pred;
  keyed(ctx, &pred, text, ro, keys);
  return read_one(ctx, rid, &pred, rec, size);
}

// An update or upsert of one row by a keyed predicate.
void write_by(dbgc *ctx, uint32_t action, uint32_t rid, const char *text, bool ro, void *given, size_t size,
              dbgripdmlcbf *cb, std::initializer_list<Key> keys) {
  dbgrippred pred;
  keyed(ctx, &pred, text, ro, keys);
  upsert(ctx, action, rid, &pred, given, size, cb);
}

void create_rel(dbgc *ctx, uint32_t rid) { ok(ctx, dbgripcr2_create_relation_2(ctx, rid, 1, 0, nullptr, nullptr)); }

// A text longer than the field is cut, and one that fills it gets no zero byte: with cap 100 a
// source of 120 characters leaves 100 bytes and the length 100. Readers must go by the stored
// length, not by strlen. The rest of the field is zeroed.
void set_text(char *dst, uint16_t *len, size_t cap, const char *src) {
  size_t n = strlen(src);
  if (n > cap) n = cap;
  memset(dst, 0, cap);
  memcpy(dst, src, n);
  *len = uint16_t(n);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- homes

hvdhome *dbgpmCurHome(dbgc *ctx) { return ctx && ctx->hvdctx ? dbgr_cur_home(ctx) : nullptr; }

}  // extern "C"

namespace {

// The packaging lock of the home, held by the outermost operation of this
// thread: packaging writes of two processes never interleave, so a file
// reference looked up and then inserted is one step.
constexpr char kPkgLock[] = "ZP";
// The wait handed to the lock call. When the lock is not obtained, the operation raises before it
// has written a row.
constexpr uint32_t kPkgLockWait = 120;
// 0 outside an operation, 1 in the outermost one and one more for each nested call of
// dbgpmInOneXaction. Deferred directory syncs, the file memo and the metadata upsert look at it to
// learn whether a commit is still to come.
thread_local uint32_t t_opdepth = 0;

// The resolved forms of the directories an operation compares paths with
// (the home, the base, a read-only home): resolved once per operation
// rather than once per file.
struct CanonSlot {
  // dir is the name as it was given and serves as the key of the look-up; canon is what it
  // resolved to.
  char dir[PATH_MAX];
  char canon[PATH_MAX];
};
// Configuration rows the operation read, by parameter id: finalization
// asks for the same few parameters dozens of times. Dropped when the
// relation is written or rows came in behind packaging.
constexpr uint32_t kConfSlots = 48;
// The filled entries are rec[0] to rec[count - 1]. Rows are copied in and out whole, so a caller
// may change its copy without touching the memo.
struct ConfMemo {
  uint32_t count;
  dbgpm_confrec rec[kConfSlots];
};
// With the directory of the files it names, resolved once; from the
// context's heap for the outermost operation, null outside one.
struct OpCanon {
  // The slots are filled in the order of first use and are not replaced: with all three taken, a
  // further directory is resolved on each call.
  CanonSlot dirs[3];
  uint32_t count;
  // A single slot, replaced when a file of another directory is asked for. An empty dir means that
  // nothing is held yet.
  CanonSlot parent;
  ConfMemo *conf;
};
// Set just before the body of the outermost operation runs and cleared after it, so nested
// operations share it. While it is null the path and parameter caches are off.
thread_local OpCanon *t_canon = nullptr;

// The count goes back to 0 and the block stays allocated for the next rows; it is freed with the
// operation.
void conf_memo_drop() {
  if (t_canon && t_canon->conf) t_canon->conf->count = 0;
}

bool conf_memo_get(uint32_t id, dbgpm_confrec *rec) {
  const ConfMemo *m = t_canon ? t_canon->conf : nullptr;
  for (uint32_t i = 0; m && i < m->count; ++i)
    if (m->rec[i].parameter_id == id) return *rec = m->rec[i], true;
  return false;
}

void conf_memo_put(dbgc *ctx, const dbgpm_confrec *rec) {
  // Outside an operation nobody would free the block, so nothing is remembered there.
  if (!t_canon) return;
  if (!t_canon->conf) {
    t_canon->conf = static_cast<ConfMemo *>(kghalf(ctx->gp, ctx->heap, sizeof(ConfMemo), 0, 0, "zmw configuration rows"));
    t_canon->conf->count = 0;
  }
  ConfMemo *m = t_canon->conf;
  // A full memo stays as it is. A parameter that found no room is read from the relation each
  // time.
  if (m->count < kConfSlots) m->rec[m->count++] = *rec;
}

// The memo is freed before the block that points to it. The block comes as an argument and not
// from t_canon, since the path of a failed lock frees it before t_canon is set, and the normal
// path after it is cleared.
void op_canon_free(dbgc *ctx, OpCanon *canon) {
  if (canon->conf) kghfrf(ctx->gp, ctx->heap, canon->conf, "zmw configuration rows");
  kghfrf(ctx->gp, ctx->heap, canon, "zmw resolved dirs");
}

// File ids taken from the relation's sequence a block at a time within an
// operation (each take is a write and a sync of the relation); ids left
// at its end are skipped, as a batch's are.
struct IdBlock {
  // ctx is the context the block was taken for; another context does not use it. next is the next
  // id to give out, end the first one behind the block, grow the size of the last take. After a
  // take of 64 starting at 501, next is 501 and end is 565; next equal to end means used up.
  dbgc *ctx;
  uint64_t next, end;
  uint32_t grow;
};
thread_local IdBlock t_ids{nullptr, 0, 0, 0};

// Directories of the files an operation published (renamed into place):
// each is synced once, before the rows that name the files commit, rather
// than once per file. From the context's heap at the first file.
constexpr uint32_t kPubDirs = 8;
// ctx owns the heap block and is compared before another context may add to the list. The
// directories are distinct and stored without a slash at the end.
struct PubDirs {
  dbgc *ctx;
  uint32_t count;
  char dir[kPubDirs][DBGPM_PATH_SIZE + 80];
};
thread_local PubDirs *t_pub = nullptr;
// Set when a flush of the operation under way failed: its rows then
// promise files that may not be on disk.
thread_local bool t_unsynced = false;

// Syncs the operation's deferred exports and the noted directories and
// forgets them, but for keep, which stays noted; the first failure is
// raised after every one was tried.
void pub_flush(dbgc *ctx, const char *keep = nullptr) {
  // The height of the error stack on entry tells the errors raised here from those the caller
  // already had.
  int32_t top = kgetop(gp(ctx));
  // The deferred files go to disk before the directories that name them. A failure is noted, and
  // the directories are tried all the same.
  bool files = dbgc_protect(ctx, [&] { dbgpxFlushDeferred(ctx); }) != 0;
  if (files) t_unsynced = true;
  PubDirs *p = t_pub;
  if (!p) {
    if (files) kgerse(gp(ctx));
    return;
  }
  // The list is detached before anything below can raise, so t_pub cannot point at a block that
  // has been freed.
  t_pub = nullptr;
  int bad = -1, saved = 0;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < p->count; ++i) {
    if (keep && !strcmp(p->dir[i], keep)) {
      // The kept directory moves to the first slot, because the list is cut down to one entry
      // below. At index 0 it is in place already and must not be copied onto itself.
      if (kept++ == 0 && i) memcpy(p->dir[0], p->dir[i], sizeof p->dir[0]);
      continue;
    }
    // bad and saved hold the first failure; the remaining directories are still synced.
    if (int e = sskgfr_fsync_dir(p->dir[i]); e && bad < 0) bad = int(i), saved = e;
  }
  char failed[DBGPM_PATH_SIZE + 80];
  if (bad >= 0) memcpy(failed, p->dir[bad], sizeof failed);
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
  // Marked before the raise, so that the operation's rows are rolled back even if its body catches
  // this error.
  t_unsynced = true;
  slerc e;
  dbgr_rec(&e, DBGRF_ERR_OSWRITE, saved, 7);
  kgersc(gp(ctx), &e);
  kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_FILE, KGE_STR(failed));
}

// The memo of file references (below): the end of an operation, and a
// metadata row inserted by a single upsert.
void memo_end(dbgc *ctx, bool committed);
void memo_note(dbgc *ctx, filehdl *fh, const dbgpm_filemdrec *rec);
struct FileRefs;
// One entry of the hash table in FileRefs. The source, flags and incident are held beside the id
// so that a known file can be answered from the memo. Since a file id of 0 marks a free slot, no
// stored id may be 0.
struct MemoSlot {
  uint64_t hash;
  uint64_t file_id;  // 0: free
  uint64_t incident_id;
  uint32_t source, flags;
  uint32_t op;  // the operation that recorded it; 0: found by a scan
};
FileRefs *memo_ready(dbgc *ctx, bool rebuild = false);
// The memo's entry for a reference's stored text (file id 0: none), and
// whether it was recorded by the operation under way (then it holds).
const MemoSlot *memo_find(FileRefs *m, const std::string &text, bool *this_op);
std::string bfile_text(dbgc *ctx, filehdl *fh);
std::string stored_text(dbgc *ctx, const dbgpm_filemdrec *rec);

}  // namespace

extern "C" {

// Runs body as one unit under the packaging lock. The order is lock, begin, body, flush of files
// and directories, commit or rollback, then release. The flush has to come before the commit,
// since the committed rows name those files, and the lock goes last, so that the next process
// finds the rows settled.
void dbgpmInOneXaction(dbgc *ctx, void (*body)(void *), void *arg) {
  // A nested call belongs to the operation around it: it takes no lock and commits nothing, and
  // its error goes to the outer body, which may handle it.
  if (t_opdepth) {
    ++t_opdepth;
    // The body is protected so that the depth is put back even when it raises. A depth left too
    // high would make later operations on this thread believe that they are nested.
    int err = dbgc_protect(ctx, [&] { body(arg); });
    --t_opdepth;
    if (err) kgerse(gp(ctx));
    return;
  }
  auto *canon = static_cast<OpCanon *>(kghalf(gp(ctx), ctx->heap, sizeof(OpCanon), 0, 0, "zmw resolved dirs"));
  // These three values say that the caches are empty. The path buffers are left unset until a slot
  // is filled.
  canon->count = 0;
  canon->parent.dir[0] = 0;
  canon->conf = nullptr;
  dbgrf_lck_hdl *lock = nullptr;
  if (!dbgrfgl_get_lock(ctx, kPkgLockWait, kPkgLock, DBGPM_RID_FILEMD, 0, "dbgpmInOneXaction", &lock, 1, nullptr)) {
    op_canon_free(ctx, canon);
    kgerse(gp(ctx));
  }
  // The context's slot for its open transaction. If it is already set here, a caller outside
  // packaging has begun one, and this operation then neither begins nor ends a transaction of its
  // own.
  auto **cur = reinterpret_cast<dbgrmxcxh **>(&ctx->rel_xaction);
  uint16_t &depth = *dbgrip_xact_depth(ctx);
  // With a read-only home the writes go to two homes: each statement
  // stays its own transaction there.
  bool own = !*cur && !dbgpmReadOnlyHome(ctx);
  int err = dbgc_protect(ctx, [&] {
    if (own && !dbgrmxcbt_begin_transaction(ctx, cur, nullptr)) kgerse(gp(ctx));
  });
  // When the begin failed, the body does not run and control goes straight to the release of the
  // lock and the raise.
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
      // Both the body and the flush failed: the stack is cut back to what the body left, so its
      // error is the one reported.
      if (err) kge::drop_to(gp(ctx), top);
      err = 1;
    }
    // Read after the flush, which may set it, and reset for the next operation on this thread.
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
    // The memo outlives the operation just when the operation committed by itself. Inside a
    // caller's transaction the rows can still be undone, so the memo is given up and built again
    // later.
    memo_end(ctx, own && !err);
  }
  // Freed on success and failure alike, after t_canon has stopped pointing to it.
  op_canon_free(ctx, canon);
  int32_t before = kgetop(gp(ctx));
  bool rerr = !dbgrfrl_release_lock(ctx, kPkgLock, DBGPM_RID_FILEMD, 0, "dbgpmInOneXaction", &lock);
  // The operation's own error stays the one reported.
  if (rerr && err) kge::drop_to(gp(ctx), before);
  if (err || rerr) kgerse(gp(ctx));
}

void dbgpmPublishFlush(dbgc *ctx) { pub_flush(ctx); }
// The directory keep stays on the list, and a later flush syncs it.
void dbgpmPublishFlushBut(dbgc *ctx, const char *keep) { pub_flush(ctx, keep); }

// Returns 1 when the directory of path is on the list for a later flush, and 0 when the caller has
// to sync it at once. 0 covers each case the list cannot serve: no operation, a read-only home, a
// file directly below the root, a name that is too long, a list of another context and a full
// list.
int dbgpmPublishDirLater(dbgc *ctx, const char *path) {
  // With a read-only home each statement commits at once.
  if (!t_opdepth || dbgpmReadOnlyHome(ctx)) return 0;
  const char *slash = strrchr(path, '/');
  // The length of the part before the last slash: /a/b/f.xml gives 4 for /a/b, and /f.xml gives 0,
  // which is refused.
  size_t n = slash ? size_t(slash - path) : 0;
  // sizeof does not evaluate its operand, so t_pub may be null here.
  if (!slash || n == 0 || n >= sizeof t_pub->dir[0]) return 0;
  if (t_pub && t_pub->ctx != ctx) return 0;
  if (t_pub)
    for (uint32_t i = 0; i < t_pub->count; ++i)
      if (strlen(t_pub->dir[i]) == n && !memcmp(t_pub->dir[i], path, n)) return 1;
  // Tested after the look-up, so a full list still answers 1 for the directories it holds.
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

const char *dbgpmReadOnlyHome(dbgc *) {
  // cienvp is a weak symbol: in a program that does not define it its address is null. The address
  // must be tested before the pointer itself is read.
  if (!&cienvp || !cienvp) return nullptr;
  auto *env = reinterpret_cast<const char *>(cienvp);
  uint32_t flags;
  // The flags lie at a byte offset in a foreign structure; memcpy reads them whatever their
  // alignment.
  memcpy(&flags, env + DBGPUP_CIENV_ZMW_FLAGS, sizeof flags);
  if (!(flags & DBGPUP_ZMW_READONLY)) return nullptr;
  const char *v = env + DBGPUP_CIENV_ZMW_VALUES;
  // The area holds texts one behind the other, the home first. One without a zero byte inside the
  // area is refused, since strlen on it would run on past the end.
  if (!v[0] || !memchr(v, 0, DBGPUP_ZMW_VALUES_SIZE)) return nullptr;
  return v;
}

const char *dbgpmReadOnlyBase(dbgc *ctx) {
  const char *h = dbgpmReadOnlyHome(ctx);
  if (!h) return nullptr;
  // The base begins behind the zero byte of the home. With "/h" and then "/b" in the area, h + 2 +
  // 1 points at "/b". A position past the end, an empty text or one without a zero byte means that
  // there is no base.
  const char *v = h + strlen(h) + 1, *end = h + DBGPUP_ZMW_VALUES_SIZE;
  if (v >= end || !v[0] || !memchr(v, 0, size_t(end - v))) return nullptr;
  return v;
}

// ---------------------------------------------------------------- reads

int dbgpmReadPkg(dbgc *ctx, uint64_t pkgid, dbgpm_pkgrec *rec) {
  // The reads return 1 with the row, or 0 with rec cleared, and raise on errors. The argument true
  // sends the read to the read-only home when one is set; reads that pass false stay in the
  // current home.
  return read_by(ctx, DBGPM_RID_PKG, "package_id = :1", true, rec, sizeof *rec, {seq(pkgid)});
}

int dbgpmCheckPkg(dbgc *ctx, uint64_t pkgid) {
  dbgpm_pkgrec rec;
  return dbgpmReadPkg(ctx, pkgid, &rec);
}

int dbgpmReadPkgInc(dbgc *ctx, uint64_t pkgid, uint64_t incid, dbgpm_pkgincrec *rec) {
  return read_by(ctx, DBGPM_RID_PKGINC, "package_id = :1 and incident_id = :2 ", true, rec, sizeof *rec,
                 {seq(pkgid), seq(incid)});
}

int dbgpmReadPkgUnpHist(dbgc *ctx, uint64_t pkgid, uint32_t sequence, dbgpm_unphistrec *rec) {
  return read_by(ctx, DBGPM_RID_UNPHIST, "package_id = :1 and sequence = :2", false, rec, sizeof *rec,
                 {seq(pkgid), ub4(sequence)});
}

int dbgpmReadPkgUnpHistSafe(dbgc *ctx, uint64_t pkgid, uint32_t seq, dbgpm_unphistrec *rec) {
  kgsmp *g = gp(ctx);
  int found = 0;
  int err = dbgc_protect(ctx, [&] { found = dbgpmReadPkgUnpHist(ctx, pkgid, seq, rec); });
  if (!err) return found;
  // The two numbers are the errors of a relation that is not there. They are taken as "no row",
  // while any other error goes on to the caller.
  int32_t e = kgegec(g, 1);
  // The relation exists only after a first unpack.
  if (e != 48316 && e != 48210) kgerse(g);
  // The error has been dealt with and is taken off the stack. Left there, it would look like an
  // error of whatever runs next.
  kgeres_where(g, "dbgpmReadPkgUnpHistSafe");
  memset(rec, 0, sizeof *rec);
  return 0;
}

int dbgpmReadPkgHistLst(dbgc *ctx, uint64_t pkgid, dbgpm_pkghistrec *rec) {
  dbgrippred pred;
  keyed(ctx, &pred, "package_id = :1", false, {seq(pkgid)});
  // Descending by SEQUENCE, so the first row, which is the one read_one takes, is the highest
  // sequence of the package.
  pred.obyopt[0] = -1;
  pred.obycnt = 1;
  pred.obylst[0] = "SEQUENCE";
  return read_one(ctx, DBGPM_RID_PKGHIST, &pred, rec, sizeof *rec);
}

int dbgpmReadFileMetadata(dbgc *ctx, uint64_t fileid, dbgpm_filemdrec *rec) {
  return read_by(ctx, DBGPM_RID_FILEMD, "file_id = :1", true, rec, sizeof *rec, {seq(fileid)});
}

int dbgpmReadPkgFileId(dbgc *ctx, uint64_t pkgid, uint64_t fileid, dbgpm_pkgfilerec *rec) {
  return read_by(ctx, DBGPM_RID_PKGFILE, "package_id = :1 and file_id = :2", true, rec, sizeof *rec,
                 {seq(pkgid), ub8(fileid)});
}

int dbgpmReadPkgFile(dbgc *ctx, uint64_t pkgid, const filehdl *fh, dbgpm_pkgfilerec *rec) {
  filehdl copy = *fh;
  return read_by(ctx, DBGPM_RID_PKGFILE, "package_id = :1 and file_id = :2", true, rec, sizeof *rec,
                 {seq(pkgid), Key{&copy, uint16_t(sizeof copy), DBGRM_T_BFILE}});
}

void dbgpmReadCorrCntByPkgId(dbgc *ctx, uint64_t pkgid, uint32_t *count) {
  dbgrippred pred;
  keyed(ctx, &pred, "package_id = :1", false, {seq(pkgid)});
  alignas(8) dbgpm_remoterec rec;
  uint32_t n = 0;
  // The callback's answer steers the scan: false asks for the next row, true ends it. This one
  // counts and goes on to the end.
  dbgrip_each_row(ctx, DBGPM_RID_REMOTE, &pred, &rec, [&] {
    ++n;
    return false;
  });
  *count = n;
}

// With a tag a missing package is an internal error, for callers whose id must be good; without
// one it is the ordinary error that names the package. rec may be null when just the check is
// wanted.
int dbgpmVerifyPkgFetchErr(dbgc *ctx, uint64_t pkgid, dbgpm_pkgrec *rec, const char *tag) {
  dbgpm_pkgrec scratch;
  if (dbgpmReadPkg(ctx, pkgid, rec ? rec : &scratch)) return 1;
  if (tag) kgesin(gp(ctx), dbgc_fac(ctx), tag, 1, KGE_NUM(pkgid));
  kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_PKG, KGE_NUM(pkgid));
}

// -------------------------------------------------------------- inserts

int dbgpmInsertAnySeq(dbgc *ctx, uint32_t rid, void *rec, uint64_t *seq) {
  const char *ro = dbgpmReadOnlyHome(ctx);
  // The new id is stored through seq before the row is inserted. dbgpmInsertPkg passes the address
  // of the record's own package_id, so the row goes in with its id already set.
  if (seq) ok(ctx, ro ? dbgripasq2_alloc_newseq_2(ctx, rid, ro, nullptr, seq, 1)
                      : dbgripasq_alloc_newseq(ctx, rid, nullptr, seq, 1));
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, nullptr);
  pred.althome = ro;
  int rc = dbgripinsd2_insdrv_2(ctx, &it, rid, rec, 1, &pred);
  if (!rc) {
    dbgripsit_stop_iterator_p(ctx, &it);
    kgerse(gp(ctx));
  }
  return 1;
}

int dbgpmInsertAny(dbgc *ctx, uint32_t rid, void *rec) { return dbgpmInsertAnySeq(ctx, rid, rec, nullptr); }

int dbgpmInsertPkg(dbgc *ctx, dbgpm_pkgrec *rec) {
  // The length carries the mark DBGPM_LEN_NOW in place of a value; no time is filled in here.
  rec->creation_time.len = DBGPM_LEN_NOW;
  return dbgpmInsertAnySeq(ctx, DBGPM_RID_PKG, rec, &rec->package_id);
}
int dbgpmInsertPkgInc(dbgc *ctx, dbgpm_pkgincrec *rec) { return dbgpmInsertAny(ctx, DBGPM_RID_PKGINC, rec); }
int dbgpmInsertPkgFile(dbgc *ctx, dbgpm_pkgfilerec *rec) { return dbgpmInsertAny(ctx, DBGPM_RID_PKGFILE, rec); }
int dbgpmInsertCopyLog(dbgc *ctx, dbgpm_copylogrec *rec) {
  rec->operation_time.len = DBGPM_LEN_NOW;
  return dbgpmInsertAny(ctx, DBGPM_RID_COPYLOG, rec);
}
int dbgpmInsertPkgHist(dbgc *ctx, dbgpm_pkghistrec *rec) {
  rec->archive_time.len = DBGPM_LEN_NOW;
  return dbgpmInsertAny(ctx, DBGPM_RID_PKGHIST, rec);
}
int dbgpmInsertPkgUnpHist(dbgc *ctx, dbgpm_unphistrec *rec) {
  rec->archive_time.len = DBGPM_LEN_NOW;
  return dbgpmInsertAny(ctx, DBGPM_RID_UNPHIST, rec);
}
int dbgpmInsertRemotePkg(dbgc *ctx, dbgpm_remoterec *rec) { return dbgpmInsertAny(ctx, DBGPM_RID_REMOTE, rec); }

// ------------------------------------------------------ updates, upserts

uint32_t dbgpmPrepPkgIncCb(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t request) {
  if (stop_after_end(itcx, request)) return DBGRIP_CB_STOP;
  auto *given = static_cast<dbgpm_pkgincrec *>(static_cast<Upsert *>(cbctx)->given);
  auto *r = static_cast<dbgpm_pkgincrec *>(row(itcx));
  if (request == DBGRIP_ACT_INSERT) {
    *r = *given;
    // DBGPM_EXCLUDE_KEEP asks to leave a stored status alone. A new row has none, and the mark
    // itself must not be stored, so the status becomes 0, which leaves the incident included.
    if (r->exclude == DBGPM_EXCLUDE_KEEP) r->exclude = 0;
  } else if (request == DBGRIP_ACT_UPDATE) {
    // Main wins over Correlated either way round.
    if (r->type == 0 || given->type == 0) r->type = 0;
    // With type 1 and exclude 1 stored, and type 0 with DBGPM_EXCLUDE_KEEP given, the row ends up
    // as type 0 and exclude 1.
    if (given->exclude != DBGPM_EXCLUDE_KEEP) r->exclude = given->exclude;
  } else {
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmPrepPkgFileCb_1", 1, KGE_NUM(request));
  }
  // The two ids name one row, so the statement performs the change and ends.
  return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
}

uint32_t dbgpmPrepPkgHistCb(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t request) {
  if (stop_after_end(itcx, request)) return DBGRIP_CB_STOP;
  return copy_cb(ctx, itcx, cbctx, request, "dbgpmPrepPkgHistCb_1", DBGRIP_CB_PERFORM | DBGRIP_CB_STOP);
}

uint32_t dbgpmPrepPkgUnpHistCb(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t request) {
  if (stop_after_end(itcx, request)) return DBGRIP_CB_STOP;
  if (request != DBGRIP_ACT_INSERT && request != DBGRIP_ACT_UPDATE)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmPrepPkgFileCb_1", 1, KGE_NUM(request));
  auto *given = static_cast<dbgpm_unphistrec *>(static_cast<Upsert *>(cbctx)->given);
  auto *r = static_cast<dbgpm_unphistrec *>(row(itcx));
  // The fields are set one by one rather than copied as a record, so that an update keeps the
  // stored flags. A new row starts with flags 0.
  if (request == DBGRIP_ACT_INSERT) r->flags = 0;
  r->package_id = given->package_id;
  r->sequence = given->sequence;
  r->mode = given->mode;
  r->force = given->force;
  // The time is replaced on an update as well, so unpacking a sequence again moves its time
  // forward.
  memset(&r->archive_time, 0, sizeof r->archive_time);
  r->archive_time.len = DBGPM_LEN_NOW;
  return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
}

uint32_t dbgpmPrepConfCb(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t request) {
  return copy_cb(ctx, itcx, cbctx, request, "dbgpmPrepConfCb_1", DBGRIP_CB_PERFORM);
}

uint32_t dbgpmPrepConfCb2(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t request) {
  auto *r = static_cast<dbgpm_confrec *>(row(itcx));
  // Saved before copy_cb overwrites the row. For an insert this is just what the work buffer held,
  // and it is not used.
  uint32_t stored = r->value;
  copy_cb(ctx, itcx, cbctx, request, "dbgpmPrepConfCb_1", DBGRIP_CB_PERFORM);
  // Seeding refreshes the definition but keeps a value that was set.
  if (request == DBGRIP_ACT_UPDATE) r->value = stored;
  return DBGRIP_CB_PERFORM;
}

int dbgpmUpdatePkg(dbgc *ctx, dbgpm_pkgrec *rec) {
  // The whole record is written back, so the caller must have read the row before changing a field
  // of it. The key is bound from a copy of its own.
  uint64_t id = rec->package_id;
  write_by(ctx, DBGRIP_ACT_UPDATE, DBGPM_RID_PKG, "package_id = :1", true, rec, sizeof *rec, pkg_cbf, {seq(id)});
  return 1;
}

int dbgpmUpdatePkgFile(dbgc *ctx, dbgpm_pkgfilerec *rec) {
  uint64_t p = rec->package_id, f = rec->file_id;
  // Writes every field of the row, last_sequence included, whereas dbgpmUpsertPkgFile changes
  // nothing but the exclude status of a row that exists.
  write_by(ctx, DBGRIP_ACT_UPDATE, DBGPM_RID_PKGFILE, "package_id = :1 and file_id = :2", true, rec, sizeof *rec,
           pkgfile_cbf, {seq(p), seq(f)});
  return 1;
}

int dbgpmUpsertPkgInc(dbgc *ctx, dbgpm_pkgincrec *rec) {
  uint64_t p = rec->package_id, i = rec->incident_id;
  write_by(ctx, DBGRIP_ACT_UPSERT, DBGPM_RID_PKGINC, "package_id = :1 and incident_id = :2 ", true, rec,
           sizeof *rec, dbgpmPrepPkgIncCb, {seq(p), seq(i)});
  return 1;
}

int dbgpmUpsertPkgHist(dbgc *ctx, dbgpm_pkghistrec *rec) {
  uint64_t p = rec->package_id;
  uint32_t s = rec->sequence;
  write_by(ctx, DBGRIP_ACT_UPSERT, DBGPM_RID_PKGHIST, "package_id = :1 and sequence = :2", true, rec, sizeof *rec,
           dbgpmPrepPkgHistCb, {seq(p), ub4(s)});
  return 1;
}

int dbgpmUpsertPkgUnpHist(dbgc *ctx, dbgpm_unphistrec *rec) {
  uint64_t p = rec->package_id;
  uint32_t s = rec->sequence;
  // Like the reads of the unpack history by package and sequence, this one stays in the current
  // home.
  write_by(ctx, DBGRIP_ACT_UPSERT, DBGPM_RID_UNPHIST, "package_id = :1 and sequence = :2", false, rec, sizeof *rec,
           dbgpmPrepPkgUnpHistCb, {seq(p), ub4(s)});
  return 1;
}

int dbgpmUpsertConfPrm(dbgc *ctx, dbgpm_confrec *rec) {
  uint32_t id = rec->parameter_id;
  // Replaces the row together with its value. dbgpmUpsertConfPrm2 is the form that leaves a stored
  // value as it is.
  write_by(ctx, DBGRIP_ACT_UPSERT, DBGPM_RID_CONF, "parameter_id = :1", true, rec, sizeof *rec, dbgpmPrepConfCb,
           {ub4(id)});
  return 1;
}

int dbgpmUpsertConfPrm2(dbgc *ctx, dbgpm_confrec *rec) {
  uint32_t id = rec->parameter_id;
  write_by(ctx, DBGRIP_ACT_UPSERT, DBGPM_RID_CONF, "parameter_id = :1", true, rec, sizeof *rec, dbgpmPrepConfCb2,
           {ub4(id)});
  return 1;
}

// --------------------------------------------------------------- deletes

int dbgpmDeleteAny(dbgc *ctx, uint32_t rid, const uint64_t *pkgids, uint16_t count) {
  dbgrippred pred;
  // The first id is read just when there is one; with count 0 the pointer is not followed.
  uint64_t one = count ? pkgids[0] : 0;
  dbgrmevec vec{count, DBGRM_T_SEQ, 0, 0, const_cast<uint64_t *>(pkgids)};
  if (count == 1)
    keyed(ctx, &pred, "package_id = :1", true, {seq(one)});
  else
    keyed(ctx, &pred, "package_id in :1", true, {Key{&vec, 8, DBGRIP_BT_LIST}});
  ok(ctx, dbgrip_dmldrv(ctx, DBGRIP_ACT_DELETE, rid, nullptr, &pred, nullptr, nullptr));
  return 1;
}

int dbgpmDeleteRemotePkg(dbgc *ctx, uint64_t pkgid, uint64_t corrid, const char *home) {
  dbgrippred pred;
  // All three columns have to match, so entries for the same correlated package in other homes
  // stay.
  keyed(ctx, &pred, "package_id = :1 and correlated_id = :2 and remote_home = :3", false,
        {ub8(pkgid), ub8(corrid), Key{const_cast<char *>(home), uint16_t(strlen(home)), DBGRM_T_TEXT}});
  ok(ctx, dbgrip_dmldrv(ctx, DBGRIP_ACT_DELETE, DBGPM_RID_REMOTE, nullptr, &pred, nullptr, nullptr));
  return 1;
}

// ---------------------------------------------------------------- schema

int dbgpmCreateSchema(dbgc *ctx) {
  // Creating and destroying list the same eight relations in different orders. A relation added to
  // one list has to be added to the other as well.
  static const uint32_t order[] = {38, 39, 40, 43, 46, 41, 42, 45};
  for (uint32_t rid : order) create_rel(ctx, rid);
  return 1;
}

int dbgpmDestroySchema(dbgc *ctx) {
  static const uint32_t order[] = {43, 40, 39, 38, 46, 41, 42, 45};
  // With the flag for missing relations a schema that was made in part can still be destroyed.
  for (uint32_t rid : order) ok(ctx, dbgripdr2_destroy_relation_2(ctx, rid, DBGRIPCR_DESTROY_MISSING_OK, nullptr));
  return 1;
}

int dbgpmCreateUnpackHistory(dbgc *ctx) {
  // Made apart from the other relations. The Safe reads of the unpack history depend on its
  // absence being an ordinary state of a home.
  create_rel(ctx, DBGPM_RID_UNPHIST);
  return 1;
}

// ------------------------------------------------------------ parameters

const dbgpConfDef dbgpConfDeft[DBGPM_PARAM_COUNT + 1] = {
    {1, 4, 90, "CUTOFF_TIME", "Maximum age for an incident to be considered for inclusion", 1, 4294967295u, 0},
    {2, 1, 3, "NUM_EARLY_INCIDENTS", "How many incidents to get in the early part of the range", 1, 4294967295u, 0},
    {3, 1, 3, "NUM_LATE_INCIDENTS", "How many incidents to get in the late part of the range", 1, 4294967295u, 0},
    {4, 2, 5, "INCIDENT_TIME_WINDOW", "Incidents this close to each other are considered correlated", 1,
     4294967295u, 0},
    {5, 3, 24, "PACKAGE_TIME_WINDOW",
     "Time window for content inclusion is from x hours before first included incident to x hours after last "
     "incident",
     1, 4294967295u, 0},
    {6, 1, 2, "DEFAULT_CORRELATION_LEVEL", "Default correlation level for packages", 1, 4, 0},
    {7, 1, 1, "PURGE_ENABLED", "If automatic purging is allowed for the ZMW schema", 0, 1, 1},
    {8, 5, 2097152000u, "MAX_FILE_SIZE", "Maximum size for included files", 1, 2097152000u, 1},
    {9, 5, 2097152000u, "MAX_ARCHIVE_SIZE", "Maximum size for a physical file", 1, 2097152000u, 1},
    {10, 5, 209715200u, "MAX_METADATA_SIZE", "Maximum size for metadata in a physical file", 1, 2097152000u, 1},
    {11, 1, 5, "MAX_SPLIT_SEQS", "Maximum number of sequences for split package", 1, 4294967295u, 1},
    {12, 1, 1, "MAX_METADATA_SEQS", "Maximum number of sequences for split package", 0, 1, 1},
    {13, 1, 0, "DISABLE_COMPONENT", "Disable ZMW callbacks for specified components", 0, 4294967295u, 1},
    {14, 1, 0, "DISABLE_CALLBACKS_HMI", "Disable specified callbacks for component HMI", 0, 4294967295u, 1},
    {15, 1, 0, "DISABLE_CALLBACKS_ZMW", "Disable specified callbacks for component ZMW", 0, 4294967295u, 1},
    {16, 1, 0, "DISABLE_CALLBACKS_GXK", "Disable specified callbacks for component GXK", 0, 4294967295u, 1},
    {17, 1, 0, "DISABLE_CALLBACKS_HM", "Disable specified callbacks for component HM", 0, 4294967295u, 1},
    {18, 1, 0, "DISABLE_CALLBACKS_ZJ", "Disable specified callbacks for component ZJ", 0, 4294967295u, 1},
    {19, 1, 0, "DISABLE_CALLBACKS_GC", "Disable specified callbacks for component GC", 0, 4294967295u, 1},
    {20, 1, 0, "DISABLE_CALLBACKS_KRX", "Disable specified callbacks for component KRX", 0, 4294967295u, 1},
    {21, 1, 0, "DISABLE_CALLBACKS_YRB", "Disable specified callbacks for component YRB", 0, 4294967295u, 1},
    {22, 1, 0, "DISABLE_CALLBACKS_PWK", "Disable specified callbacks for component PWK", 0, 4294967295u, 1},
    {23, 1, 0, "DISABLE_CALLBACKS_WQX", "Disable specified callbacks for component WQX", 0, 4294967295u, 1},
    {0, 0, 0, nullptr, nullptr, 0, 0, 0},
};

int dbgpmReadConfig(dbgc *ctx, uint32_t id, dbgpm_confrec *rec) {
  return read_by(ctx, DBGPM_RID_CONF, "parameter_id = :1", true, rec, sizeof *rec, {ub4(id)});
}

int dbgpmGetConfig(dbgc *ctx, uint32_t id, dbgpm_confrec *rec) {
  // Three sources are tried in turn: the memo of the operation, the relation, and the relation
  // again after the defaults were written. The result 0 is left for an id that the table of
  // defaults does not know.
  if (conf_memo_get(id, rec)) return 1;
  if (!dbgpmReadConfig(ctx, id, rec)) {
    dbgpmPopulateConfig(ctx);
    if (!dbgpmReadConfig(ctx, id, rec)) return 0;
  }
  // Put in after the last read, because writing the defaults goes through upsert(), which empties
  // the memo.
  conf_memo_put(ctx, rec);
  return 1;
}

int dbgpmPopulateConfig(dbgc *ctx) {
  // The row with id 0 ends the table, so the id 0 cannot be used for a parameter.
  for (const dbgpConfDef *d = dbgpConfDeft; d->id; ++d) {
    dbgpm_confrec r;
    memset(&r, 0, sizeof r);
    r.parameter_id = d->id;
    r.unit = d->unit;
    r.value = d->defval;
    r.default_value = d->defval;
    set_text(r.name, &r.name_len, sizeof r.name, d->name);
    set_text(r.description, &r.description_len, sizeof r.description, d->desc);
    r.minimum = d->min;
    r.maximum = d->max;
    r.flags = d->flags;
    // The second form of the upsert: in a row that exists, name, limits and default are refreshed
    // while the value somebody set remains.
    dbgpmUpsertConfPrm2(ctx, &r);
  }
  return 1;
}

// ------------------------------------------------------------- id arrays

int dbgpmSortUb8Cb(const void *a, const void *b) {
  // Compared rather than subtracted: a 64-bit difference does not fit the int result, and ids far
  // apart would be put in the wrong order.
  uint64_t x = *static_cast<const uint64_t *>(a), y = *static_cast<const uint64_t *>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

void dbgpmRemoveDuplicates(dbgc *ctx, uint64_t *ids, uint16_t *count) {
  if (!ids || !count) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmRemoveDuplicates_1", 0);
  if (*count == 0) return;
  // Each id is compared with the last one kept, so the array must be sorted. {3, 3, 5, 7, 7}
  // becomes {3, 5, 7} with count 3, whereas {3, 5, 3} would stay as it is.
  uint16_t kept = 1;
  for (uint16_t i = 1; i < *count; ++i)
    if (ids[i] != ids[kept - 1]) ids[kept++] = ids[i];
  *count = kept;
}

void dbgpmSortArray(dbgc *ctx, uint64_t *ids, uint16_t *count) {
  if (!ids || !count) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmSortArray_1", 0);
  // Equal ids end up side by side, which is what the removal below needs. *count may come back
  // smaller.
  qsort(ids, *count, sizeof *ids, dbgpmSortUb8Cb);
  dbgpmRemoveDuplicates(ctx, ids, count);
}

void dbgpmMergeArrays(dbgc *ctx, uint64_t *first, uint16_t firstcnt, const uint64_t *second, uint16_t secondcnt,
                      uint16_t *capacity) {
  // *capacity has two meanings: on entry the room in first, on return the number of ids it holds.
  if (!first || !capacity || (secondcnt && !second)) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmMergeArrays_1", 0);
  if (*capacity < firstcnt)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmMergeArrays_2", 2, KGE_NUM(firstcnt), KGE_NUM(*capacity));
  uint16_t n = firstcnt;
  // The room is used up before duplicates go, and what does not fit is dropped without an error.
  // With capacity 4, first {5, 2} and second {2, 9, 7}, the ids 2 and 9 are added and 7 is left
  // out; sorted, the result is {2, 5, 9} and *capacity is 3.
  for (uint16_t i = 0; i < secondcnt && n < *capacity; ++i) first[n++] = second[i];
  dbgpmSortArray(ctx, first, &n);
  *capacity = n;
}

// ----------------------------------------------------- directories, names

void dbgpmGetSubDirs(dbgc *ctx, uint32_t kind, uint64_t number, char *buf) {
  if (!buf) kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(4));
  switch (kind) {
    // Kind 1 leaves the buffer as it came, and kind 5 adds to what is in it. For both the caller
    // has to pass a zero-ended text.
    case 1: break;
    case 2: snprintf(buf, DBGPM_SUBDIR_SIZE, "pkg_%llu", (unsigned long long)number); break;
    // Unsigned: a sequence above 2147483647 is not printed negative.
    case 3: snprintf(buf, DBGPM_SUBDIR_SIZE, "seq_%u", uint32_t(number)); break;
    // strncat writes a zero byte beyond its count, hence one less than the room that is left.
    case 5: strncat(buf, "export", DBGPM_SUBDIR_SIZE - 1 - strlen(buf)); break;
    default: kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetSubDirs_1", 1, KGE_NUM(kind));
  }
}

void dbgpmGetDirName(dbgc *ctx, dbgpm_fname *fn, pathinfo *pi) {
  if (!pi) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetDirName_2", 0);
  // Without a directory the name stands by itself and is taken from the current directory;
  // dbgpmReadManifest asks for this with curdir.
  if (fn->nodir) {
    ok(ctx, dbgrfspn_set_pathinfo_nulldir(ctx, pi));
    return;
  }
  uint32_t seq = fn->seq;
  // Sequence 0 means the one being built: with last_sequence 4 the directory is seq_5. This holds
  // for DBGPM_DIR_SEQ; the named and export directories take the number as given, so their callers
  // pass the real sequence.
  if (fn->dirkind == DBGPM_DIR_SEQ && seq == 0) {
    dbgpm_pkgrec pkg;
    if (dbgpmReadPkg(ctx, fn->pkgid, &pkg)) seq = pkg.last_sequence + 1;
  }
  char pkgdir[DBGPM_SUBDIR_SIZE] = "", seqdir[DBGPM_SUBDIR_SIZE] = "";
  dbgpmGetSubDirs(ctx, 2, fn->pkgid, pkgdir);
  dbgpmGetSubDirs(ctx, 3, seq, seqdir);
  const char *none = nullptr;
  // The number behind DBGPM_SVC_INCPKG says how many of the names that follow are used: 0 is the
  // packaging area itself, 1 the package's directory, 2 the sequence below it, 3 one more
  // directory below that.
  switch (fn->dirkind) {
    case DBGPM_DIR_BASE: {
      hvdhome *h = dbgpmCurHome(ctx);
      ok(ctx, dbgrfspfa_set_pathinfo_fullpathalt(ctx, pi, h ? h->basedir : "", nullptr));
      break;
    }
    case DBGPM_DIR_SVC:
      ok(ctx, dbgrfspsda_set_pathinfo_svctypediralt(ctx, pi, DBGPM_SVC_INCPKG, 0, none, none, none, none, none,
                                                    nullptr));
      break;
    case DBGPM_DIR_PKG:
      ok(ctx, dbgrfspsda_set_pathinfo_svctypediralt(ctx, pi, DBGPM_SVC_INCPKG, 1, pkgdir, none, none, none, none,
                                                    nullptr));
      break;
    case DBGPM_DIR_SEQ:
      ok(ctx, dbgrfspsda_set_pathinfo_svctypediralt(ctx, pi, DBGPM_SVC_INCPKG, 2, pkgdir, seqdir, none, none, none,
                                                    nullptr));
      break;
    case DBGPM_DIR_NAMED:
      ok(ctx, dbgrfspsda_set_pathinfo_svctypediralt(ctx, pi, DBGPM_SVC_INCPKG, 3, pkgdir, seqdir,
                                                    fn->dirname ? fn->dirname : "", none, none, nullptr));
      break;
    case DBGPM_DIR_EXPORT:
      ok(ctx, dbgrfspsda_set_pathinfo_svctypediralt(ctx, pi, DBGPM_SVC_INCPKG, 3, pkgdir, seqdir, "export", none,
                                                    none, nullptr));
      break;
    default: kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetDirName_1", 1, KGE_NUM(fn->dirkind));
  }
}

void dbgpmGetFileName(dbgc *ctx, dbgpm_fname *fn, fileinfo *fi, char *buf) {
  if (!fi && !buf) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetDirName_2", 0);
  // An archive name may take 68 characters (the file layer's limit).
  char scratch[DBGPM_ARCHNAME_SIZE];
  // A caller interested in fi alone passes no buffer and the name is built in scratch. A buffer
  // that is passed must hold DBGPM_ARCHNAME_SIZE bytes for an archive and DBGPM_FNAME_SIZE bytes
  // for the other kinds.
  char *out = buf ? buf : scratch;
  uint32_t kind = fn->filekind, seq = fn->seq;
  dbgpm_pkgrec pkg;
  memset(&pkg, 0, sizeof pkg);
  // These four kinds carry the sequence in their names and need the package to replace a sequence
  // of 0. The others have fixed names, so no row is read for them.
  if (kind == 1 || kind == 2 || kind == 7 || kind == 8) {
    if (dbgpmReadPkg(ctx, fn->pkgid, &pkg) && seq == 0) seq = pkg.last_sequence + 1;
  }
  static const char *const fixed[] = {nullptr, nullptr, nullptr, "metadata.xml", "config.xml", "yrb_guid.txt",
                                      "manifest.xsl", nullptr, nullptr, "unpack.log", "finalize.log"};
  unsigned long long id = (unsigned long long)fn->pkgid;
  switch (kind) {
    case 1: {
      char name[DBGPM_FNAME_SIZE];
      // The stored name has a length and no zero byte of its own, so it is copied by that length,
      // cut to the local buffer and ended by hand.
      size_t n = pkg.name_len < sizeof name - 1 ? pkg.name_len : sizeof name - 1;
      memcpy(name, pkg.name, n);
      name[n] = 0;
      if (fn->archmode > 1) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetFileName_2", 1, KGE_NUM(fn->archmode));
      char full[DBGPM_FNAME_SIZE + 32];
      // A package named disk with sequence 3 gives disk_INC_3.zip for archive mode 1 and
      // disk_COM_3.zip for mode 0.
      int len = snprintf(full, sizeof full, "%s_%s_%u.zip", name, fn->archmode ? "INC" : "COM", seq);
      // A name the file layer cannot hold is refused, not cut short.
      if (len >= int(DBGPM_ARCHNAME_SIZE)) kgesec1(gp(ctx), dbgc_fac(ctx), 48125, KGE_STR(full));
      memcpy(out, full, size_t(len) + 1);
      break;
    }
    case 2: snprintf(out, DBGPM_FNAME_SIZE, "manifest_%llu_%u.xml", id, seq); break;
    case 7: snprintf(out, DBGPM_FNAME_SIZE, "manifest_%llu_%u.html", id, seq); break;
    case 8: snprintf(out, DBGPM_FNAME_SIZE, "manifest_%llu_%u.txt", id, seq); break;
    // The table is indexed by the kind. Its null entries belong to kinds that do not reach this
    // case.
    case 3: case 4: case 5: case 6: case 9: case 10: snprintf(out, DBGPM_FNAME_SIZE, "%s", fixed[kind]); break;
    default: kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetFileName_3", 1, KGE_NUM(kind));
  }
  if (fi) ok(ctx, dbgrfsff_set_fileinfo_fullname(ctx, fi, out));
}

void dbgpmCreateDirectory(dbgc *ctx, uint32_t dirkind, uint64_t pkgid, uint32_t seq, const char *dirname,
                          pathinfo *pi) {
  dbgpm_fname fn{};
  fn.dirkind = dirkind;
  fn.pkgid = pkgid;
  fn.seq = seq;
  fn.dirname = dirname;
  dbgpmGetDirName(ctx, &fn, pi);
  // pi is filled in before this point, so callers can rely on it whether the directory was there
  // or is made now. A directory that exists is not synced again.
  if (dbgrfcde_check_dir_existence(ctx, pi, 0)) return;
  ok(ctx, dbgrfcd_create_directory(ctx, pi));
  // The new name lives in its parent: it reaches the disk before the rows
  // that name what the directory will hold, with the operation's other
  // directories or, outside one, now.
  char path[DBGPM_PATH_SIZE + 80];
  ok(ctx, dbgrfgpp_get_pathinfo_pathname(ctx, pi, path, sizeof path, DBGRF_FORM_PHYS, 0, 0));
  // The slashes at the end have to go before the path is split. Otherwise the part in front of the
  // last slash would be the new directory itself and not its parent, and the wrong directory would
  // be synced.
  size_t n = strlen(path);
  while (n > 1 && path[n - 1] == '/') path[--n] = 0;
  if (dbgpmPublishDirLater(ctx, path)) return;
  char *slash = strrchr(path, '/');
  if (!slash || slash == path) return;
  *slash = 0;
  if (int e = sskgfr_fsync_dir(path)) {
    slerc rec;
    dbgr_rec(&rec, DBGRF_ERR_OSWRITE, e, 7);
    kgersc(gp(ctx), &rec);
    kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_FILE, KGE_STR(path));
  }
}

// Sets four fields and leaves the rest alone, unlike setup(), which clears the name first. Callers
// therefore start from an empty dbgpm_fname and set filekind themselves.
void dbgpmSetupNamePkgSeq(dbgc *, dbgpm_fname *fn, uint64_t pkgid, uint32_t seq, uint32_t nodir) {
  fn->dirkind = DBGPM_DIR_SEQ;
  fn->pkgid = pkgid;
  fn->seq = seq;
  fn->nodir = nodir;
}

namespace {
// Clearing the name first makes sure that nothing of an earlier use, such as dirname or the
// archive mode, slips into the new one.
void setup(dbgpm_fname *fn, uint32_t dirkind, uint32_t filekind, uint64_t pkgid, uint32_t seq, uint32_t nodir) {
  *fn = dbgpm_fname{};
  fn->dirkind = dirkind;
  fn->filekind = filekind;
  fn->pkgid = pkgid;
  fn->seq = seq;
  fn->nodir = nodir;
}
}  // namespace

void dbgpmSetupNameConfig(dbgc *, dbgpm_fname *fn, uint64_t pkgid, uint32_t seq, uint32_t nodir) {
  setup(fn, DBGPM_DIR_SEQ, DBGPM_FILE_CONFIG, pkgid, seq, nodir);
}
void dbgpmSetupNameMetadata(dbgc *, dbgpm_fname *fn, uint64_t pkgid, uint32_t seq, uint32_t nodir) {
  setup(fn, DBGPM_DIR_SEQ, DBGPM_FILE_METADATA, pkgid, seq, nodir);
}
void dbgpmSetupNameManifest(dbgc *, dbgpm_fname *fn, uint64_t pkgid, uint32_t seq, uint32_t kind, uint32_t nodir) {
  setup(fn, DBGPM_DIR_SEQ, kind, pkgid, seq, nodir);
}
void dbgpmSetupNameExport(dbgc *, dbgpm_fname *fn, uint64_t pkgid, uint32_t seq, uint32_t nodir) {
  setup(fn, DBGPM_DIR_EXPORT, 0, pkgid, seq, nodir);
}
void dbgpmSetupNameGuid(dbgc *, dbgpm_fname *fn, uint64_t pkgid, uint32_t nodir) {
  setup(fn, DBGPM_DIR_PKG, DBGPM_FILE_GUID, pkgid, 0, nodir);
}
// The stylesheet belongs to no package: it lies in the packaging area itself, so package and
// sequence are 0.
void dbgpmSetupNameManifestXsl(dbgc *, dbgpm_fname *fn) { setup(fn, DBGPM_DIR_SVC, DBGPM_FILE_XSL, 0, 0, 0); }
void dbgpmSetupNameArchive(dbgc *, dbgpm_fname *fn, uint64_t pkgid, uint32_t seq, uint32_t mode) {
  // Each field that an archive name needs is set singly and the name is not cleared, so dirname
  // keeps what the caller had in it.
  fn->dirkind = 0;
  fn->nodir = 0;
  fn->filekind = DBGPM_FILE_ARCHIVE;
  fn->pkgid = pkgid;
  fn->seq = seq;
  fn->archmode = mode;
}

const char *dbgpmGetProdName(dbgc *ctx) {
  hvdhome *h = dbgpmCurHome(ctx);
  if (!h || !h->prodname) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetProdName:1", 0);
  return h->prodname;
}

// ------------------------------------------------------- id verification

}  // extern "C"

namespace {

constexpr uint32_t RID_INCIDENT = 2, RID_PROBLEM = 3;
// Byte offsets into the raw incident row, whose id lies at offset 0. They have to agree with the
// layout that the relation layer delivers.
constexpr size_t OFF_INC_PID = 8, OFF_INC_FLOOD = 72;

// Copied with memcpy instead of read through a cast pointer, which keeps the read defined at any
// alignment.
uint64_t ub8_at(const uint8_t *rec, size_t off) {
  uint64_t v;
  memcpy(&v, rec + off, sizeof v);
  return v;
}
uint32_t ub4_at(const uint8_t *rec, size_t off) {
  uint32_t v;
  memcpy(&v, rec + off, sizeof v);
  return v;
}

// Scans rel with an id-list predicate, calling fn(row) per row.
template <class F>
void scan_list(dbgc *ctx, uint32_t rid, const char *text, const uint64_t *ids, uint16_t count, uint64_t *pkgid,
               const char *order, void *rec, F &&fn) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, text);
  dbgrmevec vec{count, DBGRM_T_SEQ, 0, 0, const_cast<uint64_t *>(ids)};
  // The binds follow the wording of the text. One that begins with package_id has the package as
  // :1 and the list as :2; any other has the list as :1 and the package, if there is one, as :2. A
  // condition that is reworded must keep to this.
  bool pkgfirst = pkgid && strncmp(text, "package_id", 10) == 0;
  if (pkgfirst) bind_seq(ctx, &pred, pkgid, 1);
  dbgrippred_add_bind(ctx, &pred, &vec, 8, DBGRIP_BT_LIST, pkgfirst ? 2 : 1);
  if (pkgid && !pkgfirst) bind_seq(ctx, &pred, pkgid, 2);
  // Ascending by the given column, so rows with equal ids arrive together. The checks below count
  // distinct ids by comparing each with the one before.
  pred.obyopt[0] = 1;
  pred.obycnt = 1;
  pred.obylst[0] = order;
  dbgrip_each_row(ctx, rid, &pred, rec, fn);
}

// Marks each given id equal to id; the marks are indexed like the ids.
void mark(const uint64_t *ids, uint16_t count, uint64_t id, uint8_t *marks) {
  // The loop runs to the end on purpose: an id given twice gets both of its marks.
  for (uint16_t i = 0; i < count; ++i)
    if (ids[i] == id) marks[i] = 1;
}
// The first given id left unmarked, raised with err; none: err with 0
// when the caller asks (the list repeats an id).
void raise_unmarked(dbgc *ctx, const uint64_t *ids, uint16_t count, const uint8_t *marks, int32_t err, bool zero) {
  for (uint16_t i = 0; i < count; ++i)
    if (!marks[i]) kgesec1(gp(ctx), dbgc_fac(ctx), err, KGE_NUM(ids[i]));
  // Reached when every id was found and the count is still short. For the list {7, 7} one row is
  // found, both marks are set, and the error carries 0 because no single id is to blame. The
  // checks that pass zero thus refuse lists with repeated ids.
  if (zero) kgesec1(gp(ctx), dbgc_fac(ctx), err, KGE_NUM(0));
}

}  // namespace

extern "C" {

int dbgpmReadIncByIid(dbgc *ctx, uint64_t iid, void *increc) {
  return read_by(ctx, RID_INCIDENT, "incident_id = :1", false, increc, DBGPM_INCREC_SIZE, {seq(iid)});
}

int dbgpmReadIncByPid(dbgc *ctx, uint64_t pid, void *increc) {
  // A problem can have many incidents and no order is asked for, so this shows that there is one
  // rather than picking a certain one.
  return read_by(ctx, RID_INCIDENT, "problem_id = :1", false, increc, DBGPM_INCREC_SIZE, {seq(pid)});
}

int dbgpmReadPrbByPid(dbgc *ctx, uint64_t pid, void *prbrec) {
  return read_by(ctx, RID_PROBLEM, "problem_id = :1", false, prbrec, DBGPM_PRBREC_SIZE, {seq(pid)});
}

int dbgpmReadPrbByPkey(dbgc *ctx, const char *pkey, void *prbrec) {
  return read_by(ctx, RID_PROBLEM, "problem_key = :1", false, prbrec, DBGPM_PRBREC_SIZE,
                 {Key{const_cast<char *>(pkey), uint16_t(strlen(pkey)), DBGRM_T_TEXT}});
}

uint64_t dbgpmGetPidForInc(dbgc *ctx, uint64_t iid) {
  alignas(8) uint8_t rec[DBGPM_INCREC_SIZE];
  // 0 stands for an incident that does not exist, so callers must not take it for a problem id.
  return dbgpmReadIncByIid(ctx, iid, rec) ? ub8_at(rec, OFF_INC_PID) : 0;
}

}  // extern "C"

namespace {

// One mark per id of a checked list, from the context's heap (freed also
// when a check raises, in any order).
struct Marks {
  dbgc *ctx;
  uint8_t *m;
  // At least one byte is asked for, so even an empty list has a block that the destructor can
  // free.
  Marks(dbgc *c, uint16_t count)
      : ctx(c), m(static_cast<uint8_t *>(kghalf(gp(c), c->heap, count ? count : 1, 0, 0, "dbgpm id marks"))) {
    memset(m, 0, count);
  }
  ~Marks() { kghfrf(gp(ctx), ctx->heap, m, "dbgpm id marks"); }
  Marks(const Marks &) = delete;
  Marks &operator=(const Marks &) = delete;
};

}  // namespace

extern "C" {

void dbgpmVerifyIidsFlood(dbgc *ctx, const uint64_t *iids, uint16_t count, uint32_t checkflood) {
  if (count == 0) return;
  alignas(8) uint8_t rec[DBGPM_INCREC_SIZE];
  Marks fm(ctx, count), flm(ctx, count);
  uint8_t *found = fm.m, *flooded = flm.m;
  uint16_t nfound = 0, nflood = 0;
  uint64_t prev = 0;
  bool any = false;
  scan_list(ctx, RID_INCIDENT, "incident_id in :1", iids, count, nullptr, "INCIDENT_ID", rec, [&] {
    uint64_t id = ub8_at(rec, 0);
    // The rows come in the order of the incident id, so a repeated id follows its twin directly
    // and is counted once.
    if (any && id == prev) return false;
    any = true;
    prev = id;
    ++nfound;
    mark(iids, count, id, found);
    uint32_t fc = ub4_at(rec, OFF_INC_FLOOD);
    if (fc == 1 || fc == 2) {
      ++nflood;
      mark(iids, count, id, flooded);
    }
    // The scan ends as soon as as many different incidents were found as ids were given.
    return nfound >= count;
  });
  // Flooded incidents are reported before missing ones, and in the order of the caller's list
  // rather than that of the scan.
  if (checkflood && nflood)
    for (uint16_t i = 0; i < count; ++i)
      if (flooded[i]) kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_FLOOD, KGE_NUM(iids[i]));
  // zero is false here, so a list that repeats an id passes: {7, 7} finds one incident, but both
  // marks are set and nothing is raised. dbgpmVerifyPids is stricter on this point.
  if (nfound < count) raise_unmarked(ctx, iids, count, found, DBGP_ERR_NO_INCIDENT, false);
}

void dbgpmVerifyPids(dbgc *ctx, const uint64_t *pids, uint16_t count) {
  if (count == 0) return;
  alignas(8) uint8_t rec[DBGPM_PRBREC_SIZE];
  // A single id is read by its key and needs neither marks nor a list.
  if (count == 1) {
    if (!dbgpmReadPrbByPid(ctx, pids[0], rec)) kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_PROBLEM, KGE_NUM(pids[0]));
    return;
  }
  Marks fm(ctx, count);
  uint8_t *found = fm.m;
  uint16_t n = 0;
  scan_list(ctx, RID_PROBLEM, "problem_id in :1", pids, count, nullptr, "PROBLEM_ID", rec, [&] {
    ++n;
    mark(pids, count, ub8_at(rec, 0), found);
    return false;
  });
  if (n < count) raise_unmarked(ctx, pids, count, found, DBGP_ERR_NO_PROBLEM, true);
}

void dbgpmVerifyIidsPkg(dbgc *ctx, uint64_t pkgid, const uint64_t *iids, uint16_t count) {
  if (count == 0) return;
  dbgpm_pkgincrec rec;
  if (count == 1) {
    if (!dbgpmReadPkgInc(ctx, pkgid, iids[0], &rec))
      kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_PKG_NO_INCIDENT, KGE_NUM(iids[0]));
    return;
  }
  Marks fm(ctx, count);
  uint8_t *found = fm.m;
  uint16_t n = 0;
  scan_list(ctx, DBGPM_RID_PKGINC, "incident_id in :1 and package_id = :2", iids, count, &pkgid, "INCIDENT_ID",
            &rec, [&] {
              ++n;
              mark(iids, count, rec.incident_id, found);
              return false;
            });
  if (n < count) raise_unmarked(ctx, iids, count, found, DBGP_ERR_PKG_NO_INCIDENT, true);
}

void dbgpmVerifyPidsPkg(dbgc *ctx, uint64_t pkgid, const uint64_t *pids, uint16_t count) {
  if (count == 0) return;
  dbgpm_pkgincrec rec;
  Marks fm(ctx, count);
  uint8_t *found = fm.m;
  uint16_t n = 0;
  uint64_t last = 0;
  scan_list(ctx, DBGPM_RID_PKGINC, "package_id = :1 and problem_id in :2", pids, count, &pkgid, "PROBLEM_ID", &rec,
            [&] {
              // The package has one row for each incident, so a problem may show up several times.
              // The order by problem id lets n grow just when the id changes: rows for the
              // problems 4, 4 and 9 make n 2.
              if (n == 0 || last != rec.problem_id) ++n;
              last = rec.problem_id;
              mark(pids, count, rec.problem_id, found);
              return false;
            });
  if (n < count) raise_unmarked(ctx, pids, count, found, DBGP_ERR_PKG_NO_PROBLEM, true);
}

}  // extern "C"

namespace {

// The key of a problem row is a text without a zero byte, with its 16-bit length stored behind it.
constexpr size_t OFF_PRB_KEY = 88, OFF_PRB_KEYLEN = 640;

// The keys as a text list (each cut to the field's 550 characters).
struct KeyList {
  explicit KeyList(const char *const *keys, uint16_t count) : ents(count) {
    for (uint16_t i = 0; i < count; ++i) {
      size_t n = strlen(keys[i]);
      ents[i] = dbgrmevent{int16_t(n > size_t(DBGPM_PKEY_MAX) ? size_t(DBGPM_PKEY_MAX) : n), const_cast<char *>(keys[i]), 0};
    }
    // vec points into ents, and the entries point at the caller's keys. The keys must outlive the
    // list, and a KeyList must not be copied, since the vec of the copy would still refer to the
    // entries of the first.
    vec = dbgrmevec{count, DBGRM_T_TEXT, 0, 0, ents.data()};
  }
  std::vector<dbgrmevent> ents;
  dbgrmevec vec;
};


bool key_is(const uint8_t *prb, const char *key) {
  uint16_t n;
  memcpy(&n, prb + OFF_PRB_KEYLEN, sizeof n);
  return strncmp(reinterpret_cast<const char *>(prb + OFF_PRB_KEY), key, n) == 0;
}

}  // namespace

extern "C" {

void dbgpmVerifyPkeys(dbgc *ctx, const char *const *pkeys, uint16_t count) {
  if (count == 0) return;
  alignas(8) uint8_t rec[DBGPM_PRBREC_SIZE];
  if (count == 1) {
    if (!dbgpmReadPrbByPkey(ctx, pkeys[0], rec))
      kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_PROBLEM, KGE_STR(pkeys[0]));
    return;
  }
  KeyList list(pkeys, count);
  dbgrippred pred;
  keyed(ctx, &pred, "problem_key in :1", false, {Key{&list.vec, 8, DBGRIP_BT_INX}});
  uint32_t rows = 0;
  dbgrip_each_row(ctx, RID_PROBLEM, &pred, rec, [&] { return ++rows, false; });
  // A matching count settles the check without any marks. Just when it differs is the relation
  // scanned a second time, to find the key that the error should name.
  if (rows == count) return;
  std::vector<uint8_t> marks(count, 0);
  keyed(ctx, &pred, "problem_key in :1", false, {Key{&list.vec, 8, DBGRIP_BT_INX}});
  dbgrip_each_row(ctx, RID_PROBLEM, &pred, rec, [&] {
    for (uint16_t i = 0; i < count; ++i)
      if (key_is(rec, pkeys[i])) marks[i] = 1;
    return false;
  });
  for (uint16_t i = 0; i < count; ++i)
    if (!marks[i]) kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_PROBLEM, KGE_STR(pkeys[i]));
  // Each key matched a problem but the count still differs, as when a key is given twice. The
  // first key is then named.
  kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_PROBLEM, KGE_STR(pkeys[0]));
}

void dbgpmVerifyPkeysPkg(dbgc *ctx, uint64_t pkgid, const char *const *pkeys, uint16_t count) {
  if (count == 0) return;
  alignas(8) uint8_t prb[DBGPM_PRBREC_SIZE];
  KeyList list(pkeys, count);
  dbgrippred pred;
  keyed(ctx, &pred, "problem_key in :1", false, {Key{&list.vec, 8, DBGRIP_BT_INX}});
  // The package's rows hold problem ids and no keys, so the check takes two steps: the keys are
  // turned into the ids of problems in the home, and those ids are looked up in the package.
  std::vector<uint64_t> pids;
  dbgrip_each_row(ctx, RID_PROBLEM, &pred, prb, [&] { return pids.push_back(ub8_at(prb, 0)), false; });
  uint16_t npids = uint16_t(pids.size());
  if (npids) dbgpmSortArray(ctx, pids.data(), &npids);
  pids.resize(npids);
  std::vector<uint64_t> held;
  if (npids) {
    dbgpm_pkgincrec rec;
    dbgrmevec vec{npids, DBGRM_T_SEQ, 0, 0, pids.data()};
    keyed(ctx, &pred, "package_id = :1 and problem_id in :2", true, {seq(pkgid), Key{&vec, 8, DBGRIP_BT_LIST}});
    dbgrip_each_row(ctx, DBGPM_RID_PKGINC, &pred, &rec, [&] { return held.push_back(uint64_t(rec.problem_id)), false; });
  }
  uint16_t nheld = uint16_t(held.size());
  // held has one entry for each incident, so a problem may be in it many times. Repeats must go
  // before its size can be compared with the number of keys.
  if (nheld) dbgpmSortArray(ctx, held.data(), &nheld);
  held.resize(nheld);
  if (nheld == 0) kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_PKG_NO_PROBLEM, KGE_STR(pkeys[0]));
  if (nheld >= count) return;
  // Looks for a problem that the home knows but the package does not hold. Its key is read back
  // from the problem row, as the ids were sorted and no longer line up with pkeys.
  for (uint64_t pid : pids) {
    bool in = false;
    for (uint64_t h : held) in = in || h == pid;
    if (in) continue;
    char key[DBGPM_PKEY_MAX + 1] = "";
    if (dbgpmReadPrbByPid(ctx, pid, prb)) {
      uint16_t n;
      memcpy(&n, prb + OFF_PRB_KEYLEN, sizeof n);
      if (n > DBGPM_PKEY_MAX) n = DBGPM_PKEY_MAX;
      memcpy(key, prb + OFF_PRB_KEY, n);
      key[n] = 0;
    }
    kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_PKG_NO_PROBLEM, KGE_STR(key));
  }
  // Every problem found is in the package, so the count is short because a key has no problem at
  // all or was given twice. The error then names no key.
  kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_PKG_NO_PROBLEM, KGE_STR(""));
}

// ------------------------------------------------------------------ paths

}  // extern "C"

namespace {

const char kHome[] = "<HVD_HOME>", kBase[] = "<HVD_BASE>";

// The rest behind a logical prefix that is followed by "/" or the end;
// null when the path does not begin with it.
const char *behind(const char *path, const char *prefix) {
  size_t n = strlen(prefix);
  if (strncmp(path, prefix, n) != 0) return nullptr;
  // Without this test "<HVD_HOME>old/x" would pass as a path inside the home.
  if (path[n] != 0 && path[n] != '/') return nullptr;
  return path + n;
}

hvdhome *home(dbgc *ctx) { return dbgpmCurHome(ctx); }

// Fixed buffers only: paths longer than PATH_MAX are refused.
struct Path {
  char s[PATH_MAX];
};

// The physical form of a path given physically or logically; false when
// it does not fit.
bool physical(dbgc *ctx, const char *path, Path *out) {
  hvdhome *h = home(ctx);
  const char *r;
  int n;
  // A logical prefix is replaced by the directory of the current home and any other path is taken
  // as it stands. With the home /d/h, "<HVD_HOME>/trace" becomes /d/h/trace.
  if ((r = behind(path, kHome)))
    n = snprintf(out->s, sizeof out->s, "%s%s", h ? h->homedir : "", r);
  else if ((r = behind(path, kBase)))
    n = snprintf(out->s, sizeof out->s, "%s%s", h ? h->basedir : "", r);
  else
    n = snprintf(out->s, sizeof out->s, "%s", path);
  // snprintf returns the length it would have needed, so a value of the buffer's size or more
  // means that the path was cut.
  return n >= 0 && size_t(n) < sizeof out->s;
}

// Absolute, with ".", ".." and symbolic links resolved: the longest part
// that exists is resolved by the system, the rest folded by hand. False
// when the path cannot be resolved.
bool resolve(const char *path, Path *out) {
  Path head;
  // The copy is bounded by canonical(), the one caller, which refuses paths of PATH_MAX characters
  // or more.
  strcpy(head.s, path);
  size_t tailpos = strlen(path);  // the unresolved rest starts here in path
  for (;;) {
    // After each failure the last component is cut off and the rest is tried again. For /d/h/new/f
    // where just /d/h exists, head ends as /d/h and tailpos is 4, the offset of "/new/f" in path.
    if (realpath(head.s, out->s)) break;
    char *cut = strrchr(head.s, '/');
    // Nothing but the first component was left, so the root is the part that exists and the whole
    // path is the rest.
    if (!cut || cut == head.s) {
      if (!realpath("/", out->s)) return false;
      tailpos = 0;
      break;
    }
    *cut = 0;
    tailpos = size_t(cut - head.s);
  }
  const char *t = path + tailpos;
  size_t len = strlen(out->s);
  // The rest is added by its text: empty parts and "." are dropped, ".." takes the last component
  // away, and any other part is appended. With /d/h resolved, "/a/../b" becomes /d/h/b.
  while (*t) {
    while (*t == '/') ++t;
    const char *end = strchr(t, '/');
    size_t n = end ? size_t(end - t) : strlen(t);
    if (n == 0 || (n == 1 && t[0] == '.')) {
    } else if (n == 2 && t[0] == '.' && t[1] == '.') {
      char *cut = strrchr(out->s, '/');
      // Cutting the last component off "/a" has to leave the "/", so the length stays 1. A ".." at
      // the root stays at the root for the same reason.
      len = cut == out->s ? 1 : size_t(cut - out->s);
      out->s[len] = 0;
    } else {
      bool root = len == 1;
      if (len + n + 2 >= sizeof out->s) return false;
      if (!root) out->s[len++] = '/';
      memcpy(out->s + len, t, n);
      len += n;
      out->s[len] = 0;
    }
    t += n;
  }
  return true;
}

// Within an operation the files named are mostly siblings: the directory
// of a plain leaf is resolved once, the leaf is only checked for a link.
bool canonical(const char *path, Path *out) {
  // Relative paths are refused, because the result would depend on the working directory. The
  // length limit is what the unchecked copies in resolve() count on.
  if (!path || path[0] != '/' || strlen(path) >= PATH_MAX) return false;
  const char *slash = strrchr(path, '/');
  const char *leaf = slash + 1;
  struct stat st;
  // The leaf may be taken by its text when it is no link: lstat either finds something else or
  // reports ENOENT, a file that is not there yet. Any other failure, and the names "." and "..",
  // go the long way through resolve().
  bool plain = t_canon && *leaf && strcmp(leaf, ".") != 0 && strcmp(leaf, "..") != 0 &&
               (lstat(path, &st) == 0 ? !S_ISLNK(st.st_mode) : errno == ENOENT);
  if (!plain) return resolve(path, out);
  size_t dlen = size_t(slash - path);
  CanonSlot &parent = t_canon->parent;
  if (!parent.dir[0] || strlen(parent.dir) != dlen || strncmp(parent.dir, path, dlen) != 0) {
    Path d;
    memcpy(d.s, path, dlen);
    d.s[dlen] = 0;
    // The slot's name is emptied before the directory is resolved and set again after success. A
    // failure thus leaves an unused slot and not a name paired with the wrong result.
    parent.dir[0] = 0;
    if (!resolve(dlen ? d.s : "/", out)) return false;
    memcpy(parent.dir, d.s, dlen + 1);
    memcpy(parent.canon, out->s, sizeof parent.canon);
  }
  size_t n = strlen(parent.canon);
  // The root already ends in a slash; adding another would give "//leaf" and break comparisons
  // with other resolved paths.
  bool root = n == 1;
  if (n + strlen(leaf) + 2 >= sizeof out->s) return false;
  memcpy(out->s, parent.canon, n);
  if (!root) out->s[n++] = '/';
  strcpy(out->s + n, leaf);
  return true;
}

// canonical() of a directory, kept for the rest of the operation.
bool canonical_dir(const char *dir, Path *out) {
  for (uint32_t i = 0; t_canon && i < t_canon->count; ++i)
    if (strcmp(t_canon->dirs[i].dir, dir) == 0) {
      // dir is compared as text, so two spellings of one directory take two slots.
      memcpy(out->s, t_canon->dirs[i].canon, sizeof out->s);
      return true;
    }
  if (!canonical(dir, out)) return false;
  if (t_canon && t_canon->count < 3 && strlen(dir) < PATH_MAX) {
    CanonSlot &c = t_canon->dirs[t_canon->count++];
    strcpy(c.dir, dir);
    memcpy(c.canon, out->s, sizeof c.canon);
  }
  return true;
}

bool under(const char *path, const char *dir) {
  Path d;
  if (!dir || !canonical_dir(dir, &d)) return false;
  // path must have been resolved by the caller, whereas dir is resolved here. Comparing two
  // resolved forms keeps links and ".." from hiding where a path leads.
  size_t n = strlen(d.s);
  if (n == 1) return true;
  // The byte behind the prefix must end the path or be a slash: /d/home2 begins with /d/home but
  // is not below it.
  return strncmp(path, d.s, n) == 0 && (path[n] == 0 || path[n] == '/');
}

// The first variable of a logical name that has no value: "?" and "@"
// stand for TALVEK_HOME and TALVEK_SID; "" when every one reads.
std::string unreadable_var(const char *in) {
  auto unset = [](const std::string &v) {
    const char *x = getenv(v.c_str());
    return !x || !*x;
  };
  for (const char *p = in; *p; ++p) {
    std::string name;
    // A backslash takes the next character out of play, so an escaped "$" or "?" is not read as a
    // variable.
    if (*p == '\\' && p[1]) {
      ++p;
      continue;
    }
    if (*p == '?' || *p == '@') {
      name = *p == '?' ? "TALVEK_HOME" : "TALVEK_SID";
    } else if (*p == '$' && p[1] == '{') {
      const char *end = strchr(p + 2, '}');
      // Without the closing brace there is no name to report, and the search ends.
      if (!end) break;
      name.assign(p + 2, size_t(end - p - 2));
    } else if (*p == '$') {
      const char *q = p + 1;
      while (isalnum(static_cast<unsigned char>(*q)) || *q == '_') ++q;
      name.assign(p + 1, size_t(q - p - 1));
    }
    // Names that have a value are passed over. In "$A/x/${B}" with A set and B not set, the result
    // is "B". An empty value counts as unset.
    if (!name.empty() && unset(name)) return name;
  }
  return "";
}

}  // namespace

extern "C" {

void dbgpmTranslateName(dbgc *ctx, const char *in, char *out, size_t size, uint32_t strip) {
  slerc e;
  size_t n = 0;
  if (sdbgrftn_translate_name(&e, in, strlen(in), out, size, &n, strip)) return;
  // A bare "variable cannot be read" does not say which one is missing.
  std::string var = e.slercoer == SL_EENV ? unreadable_var(in) : "";
  if (var.empty()) dbgr_signal_rec(ctx, &e);
  // The library's record goes on the stack first, so the error that names the variable stands on
  // top of its cause.
  kgersc(gp(ctx), &e);
  kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_ENV, KGE_STR(var.c_str()));
}

int dbgpmCheckPathPrefix(dbgc *ctx, const char *path, uint32_t homeflag) {
  hvdhome *h = home(ctx);
  if (!path || !h) return 0;
  // Only the home form may stand for a home path; both forms for the base.
  if (homeflag && behind(path, kBase)) return 0;
  Path ph, p;
  // The logical prefix is replaced first, and links and ".." are resolved next. What is compared
  // is where the path really leads, so "<HVD_HOME>/../x" does not pass as a path of the home.
  if (!physical(ctx, path, &ph) || !canonical(ph.s, &p)) return 0;
  return under(p.s, homeflag ? h->homedir : h->basedir) ? 1 : 0;
}

void dbgpmVerifyPathPrefix(dbgc *ctx, const char *path, uint32_t homeflag) {
  if (!dbgpmCheckPathPrefix(ctx, path, homeflag))
    kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_PATH_PREFIX, KGE_STR(path ? path : ""));
}

int dbgpmCheckPath(dbgc *ctx, const char *path) {
  if (!path) return 0;
  Path p;
  struct stat st;
  // stat follows links, so a link to a directory counts as a directory here, whereas
  // dbgpmCheckFile refuses links.
  return physical(ctx, path, &p) && stat(p.s, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

void dbgpmVerifyPath(dbgc *ctx, const char *path) {
  if (!dbgpmCheckPath(ctx, path)) kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_PATH, KGE_STR(path ? path : ""));
}

void dbgpmConvertPathToRelAlt(dbgc *ctx, const char *path, char *out, uint32_t roflag) {
  if (behind(path, kHome)) {
    snprintf(out, DBGPM_PATH_SIZE, "%s", path);
    return;
  }
  hvdhome *h = home(ctx);
  const char *ro = roflag ? dbgpmReadOnlyHome(ctx) : nullptr;
  Path ph, p, hd;
  if (!physical(ctx, path, &ph)) kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_PATH_PREFIX, KGE_STR(path));
  // Stored references must stay inside the home they are relative to.
  if (ro) {
    // In a read-only home the path is compared with that home, since dbgpmVerifyPathPrefix knows
    // just the current one.
    if (!canonical(ph.s, &p) || !under(p.s, ro))
      kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_PATH_PREFIX, KGE_STR(path));
  } else {
    dbgpmVerifyPathPrefix(ctx, ph.s, 1);
  }
  // Resolved again here, because dbgpmVerifyPathPrefix does not hand its result back. Within an
  // operation the cached directories keep this cheap.
  canonical(ph.s, &p);
  canonical_dir(ro ? ro : h->homedir, &hd);
  size_t n = strlen(hd.s);
  // The checks above have shown that p lies below hd, so the rest begins behind hd and its slash.
  // With hd /d/h, the file /d/h/trace/a.trc becomes "<HVD_HOME>/trace/a.trc", and /d/h itself the
  // bare prefix.
  const char *rest = p.s[n] ? p.s + n + 1 : "";
  int len = snprintf(out, DBGPM_PATH_SIZE, "%s%s%s", kHome, *rest ? "/" : "", rest);
  if (len < 0 || len >= int(DBGPM_PATH_SIZE))
    kgesec3(gp(ctx), dbgc_fac(ctx), 48163, KGE_STR("dbgpmConvertPathToRel"), KGE_STR(kHome), KGE_STR(rest));
}

void dbgpmSubstrRemoveBase(dbgc *, const char *path, const char *base, char *out) {
  size_t n = strlen(base);
  while (n > 1 && base[n - 1] == '/') --n;
  if (strncmp(path, base, n) != 0 || (path[n] != 0 && path[n] != '/')) return;
  const char *rest = path + n;
  if (*rest == '/') ++rest;
  // The rest is added to what out already holds, so out must be a zero-ended text on entry. A path
  // outside base leaves out as it was, and the caller is not told.
  size_t have = strlen(out);
  snprintf(out + have, DBGPM_PATH_SIZE - have, "%s", rest);
}

void dbgpmConvertPathStripSep(dbgc *ctx, const char *path, char *out, size_t size) {
  dbgpmTranslateName(ctx, path, out, size, 1);
}

void dbgpmGetCurrentPath(dbgc *ctx, char *out, size_t size) {
  // The directory by its full path, so that a directory of the home is
  // rendered relative to it.
  char cwd[DBGPM_PATH_SIZE];
  slerc e;
  if (sdbgrfugc_get_cwdir(&e, cwd, sizeof cwd)) dbgr_signal_rec(ctx, &e);
  pathinfo pi;
  ok(ctx, dbgrfspfa_set_pathinfo_fullpathalt(ctx, &pi, cwd, nullptr));
  ok(ctx, dbgrfgpp_get_pathinfo_pathname(ctx, &pi, out, size, DBGRF_FORM_HOME, 0, DBGRF_RF_LITERAL));
}

void dbgpmGetCwdFilepath(dbgc *ctx, const char *name, char *out) {
  char dir[DBGPM_PATH_SIZE];
  dbgpmGetCurrentPath(ctx, dir, sizeof dir);
  slerc e;
  slercClear(&e);
  // slgfn reports through the error record and not by its result, so the record is cleared before
  // and looked at after the call.
  slgfn(&e, dir, name, nullptr, nullptr, out, DBGPM_PATH_SIZE);
  if (e.slercoer) {
    kgersc(gp(ctx), &e);
    kgesec3(gp(ctx), dbgc_fac(ctx), 48164, KGE_STR("dbgpGeneratePackage"), KGE_STR(dir), KGE_STR(name));
  }
}

// ---------------------------------------------------------- small files

int dbgpmOpenZmwFile(dbgc *ctx, dbgpm_fname *fn, uint32_t opflags, filedesc *fd, uint32_t *size) {
  fileloc fl;
  memset(&fl, 0, sizeof fl);
  dbgpmGetDirName(ctx, fn, &fl.path);
  dbgpmGetFileName(ctx, fn, &fl.file, nullptr);
  // When opening for reading, a missing file gives 0 and fd is left untouched; any other failure
  // raises. The size is set in this mode alone.
  if (opflags == DBGRF_OF_READ) {
    if (!dbgrfcfe_check_file_existence(ctx, &fl, 0)) return 0;
    uint64_t sz = 0;
    ok(ctx, dbgrffs_file_size(ctx, &fl, &sz, 0));
    if (size) *size = uint32_t(sz);
  }
  dbgrfifd_init_filedesc(ctx, fd);
  ok(ctx, dbgrfosf_open_stream_file(ctx, &fl, opflags, fd));
  return 1;
}

void dbgpmReadZmwFile(dbgc *ctx, dbgpm_fname *fn, char *buf, uint32_t *len) {
  filedesc fd;
  // *len is the room for text, and the zero byte comes on top: dbgpmCreateSourceMetadata passes 32
  // for a buffer of 33 bytes. A longer file is cut, and a missing one gives an empty text with
  // length 0.
  uint32_t size = 0, want = *len, got = 0;
  if (dbgpmOpenZmwFile(ctx, fn, DBGRF_OF_READ, &fd, &size)) {
    if (size < want) want = size;
    int err = dbgc_protect(ctx, [&] {
      while (got < want) {
        uint32_t n = want - got;
        ok(ctx, dbgrfrsf_read_stream_file(ctx, &fd, buf + got, &n));
        // The file may have become shorter since its size was taken; reading nothing ends the loop
        // instead of repeating it forever.
        if (n == 0) break;
        got += n;
      }
    });
    // Closed before the error is raised again, so a failed read does not leave the file open.
    dbgrfcf_close_file(ctx, &fd);
    if (err) kgerse(gp(ctx));
  }
  buf[got] = 0;
  *len = got;
}

// ------------------------------------------------------------------ dates

void dbgpmGetIntervalFromSeconds(dbgc *ctx, ldiinter *out, uint32_t seconds) {
  char num[16];
  int n = snprintf(num, sizeof num, "%u", seconds);
  if (int32_t rc = LdiInterFromString(num, size_t(n), LDIU_SECOND, out))
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetIntervalFromSeconds_1", 1, KGE_NUM(rc));
}

}  // extern "C"

namespace {

constexpr const char *kDefaultDateFmt = "YYYY-MM-DD HH24:MI:SS.FF6 TZH:TZM";

// The timestamp as text in buf (65 bytes); the library's status or 0.
int32_t date_text(dbgc *ctx, const ldidate *d, const char *fmt, char *buf, size_t *n, const char **tag) {
  // The library's status is returned instead of raised, which lets dbgpmDateToStrInt raise while
  // dbgpmDumpLdiTime and the metadata writer carry on. *tag names the step that was reached.
  auto *glo = static_cast<lxglo *>(ctx->nls.glo);
  auto *lang = static_cast<lxlhd *>(ctx->nls.lxhnd);
  ldifmt pf;
  // The context's parsed trace format, unless the caller names one.
  if (!fmt && !ctx->nls.mask[DBGC_DATEFMT_TRACE]) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
  const ldifmt *use = fmt ? nullptr : static_cast<const ldifmt *>(ctx->nls.mask[DBGC_DATEFMT_TRACE]);
  // Either the caller named a format or the context has none even after its set-up. The text is
  // then parsed into pf, which serves this call alone.
  if (!use) {
    const char *text = fmt ? fmt : kDefaultDateFmt;
    if (int32_t rc = LdiParseForOutput(glo, lang, text, strlen(text), &pf, sizeof pf)) {
      *tag = "dbgpmDateToStrInt_1";
      return rc;
    }
    use = &pf;
  }
  *tag = "dbgpmDateToStrInt_3";
  return LdiDateToString(glo, lang, d, 9, use, buf, 65, n);
}

}  // namespace

extern "C" {

uint32_t dbgpmDateToStrInt(dbgc *ctx, const ldidate *d, char *buf, uint32_t *len, const char *fmt) {
  char text[65];
  size_t n = 0;
  const char *tag = nullptr;
  if (int32_t rc = date_text(ctx, d, fmt, text, &n, &tag)) kgesin(gp(ctx), dbgc_fac(ctx), tag, 1, KGE_NUM(rc));
  // *len is the size of buf on entry and the length of the text on return. The zero byte counts
  // towards the size: the 14 characters of a time stamp fit into 15 bytes but not into 14.
  if (n + 1 > *len) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmDateToStrInt_4", 2, KGE_NUM(n), KGE_NUM(*len));
  memcpy(buf, text, n);
  buf[n] = 0;
  *len = uint32_t(n);
  return uint32_t(n);
}

void dbgpmDumpLdiTime(dbgc *ctx, const ldidate *d) {
  char text[65];
  size_t n = 0;
  const char *tag = nullptr;
  int32_t rc = date_text(ctx, d, nullptr, text, &n, &tag);
  // dbgvciso_output is a weak symbol and null in a program that does not bring it; nothing is
  // printed then.
  if (!dbgvciso_output) return;
  if (rc)
    dbgvciso_output(ctx, "Debug: dbgpmDumpLdiTime error = %d\n", rc);
  else
    dbgvciso_output(ctx, "'%s'\n", text);
}

// ------------------------------------------------- base-relative checks

int dbgpmCheckPathFromBase(dbgc *ctx, const char *path, char *saved) {
  hvdhome *h = home(ctx);
  // The working directory is stored before any check, because dbgpmConvertPathToAbs needs it just
  // when the answer is 0.
  if (saved && !getcwd(saved, DBGPM_PATH_SIZE)) saved[0] = 0;
  if (!path || !h) return 0;
  // Absolute and logical paths are checked as they are; a relative one is tried below the base
  // directory.
  if (path[0] == '/' || path[0] == '<') return dbgpmCheckPath(ctx, path);
  char joined[DBGPM_PATH_SIZE];
  int n = snprintf(joined, sizeof joined, "%s/%s", h->basedir, path);
  if (n < 0 || n >= int(sizeof joined)) return 0;
  return dbgpmCheckPath(ctx, joined);
}

void dbgpmConvertPathToAbs(dbgc *ctx, const char *path, char *out) {
  char cwd[DBGPM_PATH_SIZE];
  if (dbgpmCheckPathFromBase(ctx, path, cwd)) {
    // A path that is good from the base is returned as it was given, so out may still be relative
    // here. Failing that, the path is joined to the working directory and must exist there.
    snprintf(out, DBGPM_PATH_SIZE, "%s", path);
    return;
  }
  char joined[DBGPM_PATH_SIZE];
  int n = snprintf(joined, sizeof joined, "%s/%s", cwd, path);
  if (n < 0 || n >= int(sizeof joined))
    kgesec3(gp(ctx), dbgc_fac(ctx), 48163, KGE_STR("dbgpConvertPathToAbs"), KGE_STR(cwd), KGE_STR(path));
  dbgpmVerifyPath(ctx, joined);
  memcpy(out, joined, size_t(n) + 1);
}

int dbgpmCheckFile(dbgc *ctx, const char *path, uint32_t access, uint32_t dirflag) {
  if (!path) return 0;
  Path p;
  if (!physical(ctx, path, &p)) return 0;
  // access is an index: 0 and 3 ask whether the file exists, 1 for reading, 2 for reading and
  // writing, 4 for writing. A larger value is treated like 0.
  static const int modes[] = {F_OK, R_OK, R_OK | W_OK, F_OK, W_OK};
  int mode = access < 5 ? modes[access] : F_OK;
  struct stat st;
  // A regular file, no symbolic link.
  if (lstat(p.s, &st) == 0) return S_ISREG(st.st_mode) && ::access(p.s, mode) == 0 ? 1 : 0;
  // With dirflag a file that is not there yet is accepted, provided that its directory exists and
  // can be read and written.
  if (!dirflag) return 0;
  char *cut = strrchr(p.s, '/');
  if (!cut) return 0;
  // For "/f" the slash itself has to stay. Cutting at it would leave an empty path instead of the
  // root.
  if (cut == p.s)
    cut[1] = 0;
  else
    *cut = 0;
  return stat(p.s, &st) == 0 && S_ISDIR(st.st_mode) && ::access(p.s, R_OK | W_OK) == 0 ? 1 : 0;
}

void dbgpmVerifyFile(dbgc *ctx, const char *path, uint32_t access, uint32_t dirflag) {
  if (!dbgpmCheckFile(ctx, path, access, dirflag))
    kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_FILE, KGE_STR(path ? path : ""));
}

void dbgpmReadConfigText(dbgc *ctx, uint64_t pkgid, uint32_t seq, uint32_t nodir, char *buf, uint32_t *len) {
  dbgpm_fname fn;
  dbgpmSetupNameConfig(ctx, &fn, pkgid, seq, nodir);
  dbgpmReadZmwFile(ctx, &fn, buf, len);
}

void dbgpmReadGuidText(dbgc *ctx, uint64_t pkgid, uint32_t nodir, char *buf, uint32_t *len) {
  dbgpm_fname fn;
  dbgpmSetupNameGuid(ctx, &fn, pkgid, nodir);
  dbgpmReadZmwFile(ctx, &fn, buf, len);
}

}  // extern "C"

// ---------------------------------------------------------- package files

namespace {

// The full file handle of a metadata record: its bfile slot holds the
// handle's location (the stored width is narrower than the handle).
void handle_of(dbgc *ctx, const dbgpm_filemdrec *rec, filehdl *fh) {
  ok(ctx, dbgrfifh_init_filehdl(ctx, fh));
  // The record supplies the location alone. The rest of the handle comes from the initialisation
  // above, so the two lines must stay in this order.
  memcpy(&fh->location, rec->bfile, sizeof fh->location);
}

// A new metadata row from value arrays, the handle taken whole.
void insert_filemd(dbgc *ctx, dbgpm_filemdrec *rec, filehdl *fh) {
  // The iterator gets a copy as its row buffer, so the caller's record is not used as working
  // space.
  alignas(8) dbgpm_filemdrec work = *rec;
  dbgripitcx itcx;
  dbgripclr_clear_itcx(&itcx);
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, nullptr);
  pred.althome = dbgpmReadOnlyHome(ctx);
  int err = dbgc_protect(ctx, [&] {
    ok(ctx, dbgrip_start_iterator(ctx, &itcx, DBGPM_RID_FILEMD, nullptr, &work, DBGRIP_MODE_UPDATE, &pred));
    ok(ctx, dbgriprfdl_refresh_dlens(ctx, &itcx, DBGRIP_DL_TOENG));
    void *vals[DBGRIP_MAX_FIELDS];
    uint16_t lens[DBGRIP_MAX_FIELDS];
    // The iterator's value and length arrays are copied so that one entry can be changed: bfile is
    // made to point at the full handle, which is wider than the field in the record.
    memcpy(vals, itcx.vals, sizeof vals);
    memcpy(lens, itcx.lens, sizeof lens);
    // The name gives a field id, and fidx turns that into the position in the two arrays. A field
    // without a position is an internal error, as the handle would otherwise land in a foreign
    // entry.
    uint16_t f = dbgripmfn_map_fname2fid(ctx, DBGPM_RID_FILEMD, "bfile");
    uint16_t e = f < DBGRIP_MAX_FIELDS ? itcx.fidx[f] : uint16_t(DBGRIP_NOFIELD);
    if (e >= DBGRIP_MAX_FIELDS) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmUpsertFileMetadata_1", 1, KGE_NUM(e));
    vals[e] = fh;
    lens[e] = uint16_t(sizeof *fh);
    ok(ctx, dbgrip_insdrv_clntmem(ctx, &itcx, DBGPM_RID_FILEMD, vals, lens, 1));
  });
  if (err) {
    dbgripicl_iter_cleanup(ctx, &itcx);
    kgerse(gp(ctx));
  }
  // Noted after the row went in, so a failed insert leaves no entry in the memo.
  memo_note(ctx, fh, rec);
}

uint32_t prep_pkgfile(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t request, bool update_only) {
  if (request != DBGRIP_ACT_INSERT && request != DBGRIP_ACT_UPDATE)
    kgesin(gp(ctx), dbgc_fac(ctx), update_only ? "dbgpmPrepPkgFileExclCb_1" : "dbgpmPrepPkgFileCb_1", 1,
           KGE_NUM(request));
  // Reached with an update request and the end flag set: there is no row to change, and the
  // statement ends.
  if (request != DBGRIP_ACT_INSERT && (itcx->flags & DBGRIPIT_EOD)) return DBGRIP_CB_STOP;
  auto *given = static_cast<dbgpm_pkgfilerec *>(static_cast<Upsert *>(cbctx)->given);
  auto *r = static_cast<dbgpm_pkgfilerec *>(row(itcx));
  if (request == DBGRIP_ACT_INSERT) {
    // The exclude update never makes a row.
    if (update_only)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmPrepPkgFileExclCb_1", 2, KGE_NUM(given->package_id),
             KGE_NUM(given->file_id));
    *r = *given;
    if (r->exclude == DBGPM_EXCLUDE_KEEP) r->exclude = 0;
  } else if (given->exclude != DBGPM_EXCLUDE_KEEP) {
    // An update touches the exclude status and nothing else, so last_sequence stays as stored
    // whatever the caller's record says.
    r->exclude = given->exclude;
  }
  return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
}

uint32_t prep_pkgfile_cb(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t request) {
  return prep_pkgfile(ctx, itcx, cbctx, request, false);
}
uint32_t prep_pkgfile_excl_cb(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t request) {
  return prep_pkgfile(ctx, itcx, cbctx, request, true);
}


// The stored text of a file handle, as the relation layer compares it.
uint32_t handle_text(dbgc *ctx, filehdl *fh, char *text) {
  if (!dbgrfcfb_convert_filehdl_bfile(ctx, 0, fh, text)) kgerse(gp(ctx));
  uint32_t len = 0;
  if (!dbgrfbfs_bfile_size(ctx, text, 1, &len)) kgerse(gp(ctx));
  // The last byte of the buffer is reserved for the zero byte, so text must hold DBGRF_BFILE_BUF
  // bytes.
  if (len >= DBGRF_BFILE_BUF) len = DBGRF_BFILE_BUF - 1;
  text[len] = 0;
  return len;
}

}  // namespace

extern "C" {

uint32_t dbgpmFileRefText(dbgc *ctx, const dbgpm_filemdrec *rec, char *text) {
  filehdl fh;
  handle_of(ctx, rec, &fh);
  return handle_text(ctx, &fh, text);
}


}  // extern "C"

namespace {


}  // namespace

extern "C" {

void dbgpmInitFileMetadata(dbgc *ctx, dbgpm_filemdrec *rec) {
  memset(rec, 0, sizeof *rec);
  filehdl fh;
  ok(ctx, dbgrfifh_init_filehdl(ctx, &fh));
  // The record gets the location of an initialised handle, so handle_of() can turn it back into a
  // handle before a file has been set.
  memcpy(rec->bfile, &fh.location, sizeof fh.location);
  rec->bfile_len = sizeof rec->bfile;
}

// Finds or makes the metadata row of a file. For a known file the id, source, flags and incident
// in rec are overwritten with the stored ones; for a new one rec keeps its values and receives an
// id. The memo answers where it can serve, and otherwise the relation is searched by the file
// reference.
int dbgpmUpsertFileMetadata(dbgc *ctx, dbgpm_filemdrec *rec) {
  // Outside an operation the look-up and the insert still take the lock.
  if (!t_opdepth) {
    // The function calls itself inside an operation. The depth is then at least 1, so this branch
    // is not taken a second time.
    dbgpm_in_one_xaction(ctx, [&] { dbgpmUpsertFileMetadata(ctx, rec); });
    return 1;
  }
  filehdl fh;
  handle_of(ctx, rec, &fh);
  // A file keeps the id, source, flags and incident of its first recording.
  FileRefs *m = memo_ready(ctx);
  std::string text = m ? bfile_text(ctx, &fh) : std::string();
  bool mine = false;
  // A slot comes back for an unknown file too; its file id is 0 then, which is why the id is
  // tested along with the pointer.
  const MemoSlot *hit = m ? memo_find(m, text, &mine) : nullptr;
  alignas(8) dbgpm_filemdrec stored;
  // An entry of an earlier operation is confirmed by its row (one of this
  // operation holds: the lock kept other writers out); a stale memo is
  // built again once.
  if (hit && hit->file_id && !mine &&
      (!dbgpmReadFileMetadata(ctx, hit->file_id, &stored) || stored_text(ctx, &stored) != text)) {
    m = memo_ready(ctx, true);
    // The rebuild frees the slot array that hit pointed into, so the entry has to be looked up
    // again.
    hit = m ? memo_find(m, text, &mine) : nullptr;
    // When even the fresh entry has no readable row, the memo is set aside and the search by file
    // reference below decides.
    if (hit && hit->file_id && !dbgpmReadFileMetadata(ctx, hit->file_id, &stored)) m = nullptr;
  }
  if (m && hit && hit->file_id) {
    rec->file_id = hit->file_id;
    rec->source = hit->source;
    rec->flags = hit->flags;
    rec->incident_id = hit->incident_id;
    return 1;
  }
  if (m) {
    // A new block is taken when the ids are used up, and also when the block at hand belongs to
    // another context.
    if (t_ids.ctx != ctx || t_ids.next >= t_ids.end) {
      // Each take syncs the relation: 64 ids first, enough for the files a
      // finalization records, then twice as many each time, at most 1024.
      uint32_t n = t_ids.ctx == ctx ? std::min<uint32_t>(t_ids.grow * 2, 1024) : 64;
      uint64_t first = 0;
      ok(ctx, dbgripasq_alloc_newseq(ctx, DBGPM_RID_FILEMD, nullptr, &first, n));
      // The sizes of successive blocks are 64, 128, 256, 512 and then 1024 each time. With first
      // 501 and n 64, the ids 501 to 564 are given out and 565 is the end.
      t_ids = IdBlock{ctx, first, first + n, n};
    }
    rec->file_id = t_ids.next++;
    insert_filemd(ctx, rec, &fh);
    return 1;
  }
  // The way without a memo, as in a read-only home or with too many rows for it: the stored row is
  // searched by the handle itself.
  if (read_by(ctx, DBGPM_RID_FILEMD, "bfile = :1", true, &stored, sizeof stored,
              {Key{&fh, uint16_t(sizeof fh), DBGRM_T_BFILE}})) {
    rec->file_id = stored.file_id;
    rec->source = stored.source;
    rec->flags = stored.flags;
    rec->incident_id = stored.incident_id;
    return 1;
  }
  const char *ro = dbgpmReadOnlyHome(ctx);
  // Here a single id is taken, from the sequence of the read-only home when one is set.
  ok(ctx, ro ? dbgripasq2_alloc_newseq_2(ctx, DBGPM_RID_FILEMD, ro, nullptr, &rec->file_id, 1)
             : dbgripasq_alloc_newseq(ctx, DBGPM_RID_FILEMD, nullptr, &rec->file_id, 1));
  insert_filemd(ctx, rec, &fh);
  return 1;
}

int dbgpmUpsertPkgFile(dbgc *ctx, dbgpm_pkgfilerec *rec) {
  uint64_t p = rec->package_id, f = rec->file_id;
  write_by(ctx, DBGRIP_ACT_UPSERT, DBGPM_RID_PKGFILE, "package_id = :1 and file_id = :2", true, rec, sizeof *rec,
           prep_pkgfile_cb, {seq(p), seq(f)});
  return 1;
}

void dbgpmSetExcludeStatus(dbgc *ctx, uint64_t pkgid, uint64_t fileid, uint32_t exclude) {
  dbgpm_pkgfilerec rec{pkgid, fileid, 0, exclude};
  // An upsert whose callback refuses the insert. A file that is not in the package thus raises an
  // error, where a plain update would find no row and say nothing.
  write_by(ctx, DBGRIP_ACT_UPSERT, DBGPM_RID_PKGFILE, "package_id = :1 and file_id = :2", true, &rec, sizeof rec,
           prep_pkgfile_excl_cb, {seq(pkgid), seq(fileid)});
}

uint64_t dbgpmUpsertFileStringInt(dbgc *ctx, uint64_t pkgid, uint32_t exclude, uint32_t source, uint64_t iid,
                                  const char *path) {
  alignas(8) dbgpm_filemdrec md;
  dbgpmInitFileMetadata(ctx, &md);
  fileloc fl;
  ok(ctx, dbgrfcsf_convert_string_fileloc(ctx, path, 0, &fl));
  memcpy(md.bfile, &fl, sizeof fl);
  md.source = source;
  md.incident_id = iid;
  // The metadata row comes first, because its id is the key of the package row. If the file was
  // recorded before, the row keeps its source and incident, and the arguments given here are not
  // stored.
  dbgpmUpsertFileMetadata(ctx, &md);
  dbgpm_pkgfilerec pf{pkgid, md.file_id, 0, exclude};
  dbgpmUpsertPkgFile(ctx, &pf);
  return md.file_id;
}

uint64_t dbgpmUpsertFileString(dbgc *ctx, uint64_t pkgid, uint32_t exclude, uint32_t source, uint64_t iid,
                               const char *path, uint32_t roflag) {
  char rel[DBGPM_PATH_SIZE];
  // The path is made relative to the home before it is stored, and a path outside the home raises
  // here.
  dbgpmConvertPathToRelAlt(ctx, path, rel, roflag);
  return dbgpmUpsertFileStringInt(ctx, pkgid, exclude, source, iid, rel);
}

uint64_t dbgpmUpsertFileLoc(dbgc *ctx, uint64_t pkgid, uint32_t exclude, uint32_t source, uint64_t iid,
                            const fileloc *fl) {
  char text[DBGPM_PATH_SIZE];
  ok(ctx, dbgrfgfpf_get_fileloc_pathfilename(ctx, fl, text, sizeof text, DBGRF_FORM_HOME, 0, 0));
  return dbgpmUpsertFileStringInt(ctx, pkgid, exclude, source, iid, text);
}

uint64_t dbgpmUpsertFileString2(dbgc *ctx, uint64_t pkgid, uint32_t exclude, uint32_t source, uint64_t iid,
                                const char *dir, const char *name, uint32_t roflag) {
  char rel[DBGPM_PATH_SIZE], path[DBGPM_PATH_SIZE];
  dbgpmConvertPathToRelAlt(ctx, dir, rel, roflag);
  slerc e;
  slercClear(&e);
  slgfn(&e, rel, name, nullptr, nullptr, path, sizeof path);
  if (e.slercoer) {
    kgersc(gp(ctx), &e);
    kgesec3(gp(ctx), dbgc_fac(ctx), 48164, KGE_STR("dbgpmUpsertFileString2"), KGE_STR(rel), KGE_STR(name));
  }
  return dbgpmUpsertFileStringInt(ctx, pkgid, exclude, source, iid, path);
}

uint32_t dbgpmGetFileMdCb(dbgc *ctx, dbgripitcx *itcx, void *cbctx) {
  if (itcx->flags & DBGRIPIT_EOD) return 0;
  auto *b = static_cast<dbgpm_filemdbuf *>(cbctx);
  uint32_t n = itcx->rcount;
  // rcount runs from 1, so row n goes to recs[n - 1]. A row beyond the caller's array is an
  // internal error and is not written.
  if (n == 0 || n > b->cap) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetFileMdCb_1", 2, KGE_NUM(n), KGE_NUM(b->cap));
  memcpy(&b->recs[n - 1], itcx->buf, sizeof(dbgpm_filemdrec));
  return 0;
}

void dbgpmRemoveFile(dbgc *ctx, const char *path) {
  fileloc fl;
  ok(ctx, dbgrfcsf_convert_string_fileloc(ctx, path, 0, &fl));
  // A nonzero result is success. For the error of a missing file the existence is looked at again,
  // since the number alone does not prove that the file is gone.
  if (dbgrfrmfi_remove_file_i(ctx, &fl, 0, 0, "dbgpmRemoveFile")) return;
  // Only a file that is gone counts as removed.
  if (kgegec(gp(ctx), 1) == 48119 && !dbgrfcfe_check_file_existence(ctx, &fl, 0)) {
    kgeres_where(gp(ctx), "dbgpmRemoveFile");
    return;
  }
  kgerse(gp(ctx));
}

}  // extern "C"

// ------------------------------------------- inclusion, file time and size

namespace {

// fn(location) under an error barrier, a failure cleared: true when it
// answered. A read-only home gives a second try below its base.
template <class F>
bool try_file(dbgc *ctx, const dbgpm_filemdrec *md, F &&fn) {
  fileloc fl;
  memcpy(&fl, md->bfile, sizeof fl);
  bool got = false;
  if (dbgc_protect(ctx, [&] { got = fn(&fl); })) kgeres_where(gp(ctx), "dbgpmGetFile");
  // Without a read-only base there is no second place to look, and the first answer stands.
  if (got || !dbgpmReadOnlyBase(ctx)) return got;
  if (dbgc_protect(ctx, [&] {
        fileloc alt;
        dbgpmGetAltFile(ctx, md, &alt);
        got = fn(&alt);
      }))
    kgeres_where(gp(ctx), "dbgpmGetFile");
  return got;
}

}  // namespace

extern "C" {

void dbgpmGetAltFile(dbgc *ctx, const dbgpm_filemdrec *md, fileloc *out) {
  fileloc fl;
  memcpy(&fl, md->bfile, sizeof fl);
  char rel[DBGPM_PATH_SIZE], path[DBGPM_PATH_SIZE];
  ok(ctx, dbgrfgfpf_get_fileloc_pathfilename(ctx, &fl, rel, sizeof rel, DBGRF_FORM_BASE, 0, DBGRF_RF_STORED));
  const char *dir = dbgpmReadOnlyBase(ctx);
  // The base-relative form begins with its logical prefix.
  const char *tail = strncmp(rel, "<HVD_BASE>/", 11) == 0 ? rel + 11 : rel;
  slerc e;
  slercClear(&e);
  // Gives the same file below the other base: "<HVD_BASE>/x/y" with the read-only base /r becomes
  // /r/x/y. The prefix with its slash has 11 characters, which the line above takes off.
  slgfn(&e, dir ? dir : "", tail, nullptr, nullptr, path, sizeof path);
  if (e.slercoer) {
    kgersc(gp(ctx), &e);
    kgesec3(gp(ctx), dbgc_fac(ctx), 48164, KGE_STR("dbgpmCheckSize"), KGE_STR(dir ? dir : ""), KGE_STR(tail));
  }
  ok(ctx, dbgrfcsf_convert_string_fileloc(ctx, path, 0, out));
}

void dbgpmGetFileTime(dbgc *ctx, const dbgpm_filemdrec *md, ldidate *out, uint32_t *found) {
  if (!out) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetFileTime:1", 0);
  if (!found) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetFileTime:2", 0);
  *found = try_file(ctx, md, [&](const fileloc *fl) { return dbgrfgft_get_file_time(ctx, fl, out, 2) != 0; });
}

int dbgpmGetFileSize(dbgc *ctx, const dbgpm_filemdrec *md, uint64_t *size, uint32_t *found) {
  if (!size) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetFileSize:1", 0);
  if (!found) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetFileSize:2", 0);
  *size = 0;
  *found = try_file(ctx, md, [&](const fileloc *fl) { return dbgrffs_file_size(ctx, fl, size, 0) != 0; });
  // A failed attempt may have left something in *size, so it is set back to 0 for the caller.
  if (!*found) *size = 0;
  return *found ? 1 : 0;
}

int dbgpmCheckInclude(dbgc *ctx, uint64_t, uint32_t incremental, const dbgpm_pkghistrec *hist,
                      const dbgpm_pkgfilerec *pf, const dbgpm_filemdrec *md) {
  uint32_t first;
  memcpy(&first, md->bfile, sizeof first);
  // An empty file reference and an excluded file stay out, whatever the kind of archive.
  if (first == 0 || pf->exclude != 0) return 0;
  // A complete archive takes every file that is left, and so does an incremental one for a file
  // that has not been in any sequence yet.
  if (!incremental || pf->last_sequence == 0) return 1;
  uint32_t base = hist->base_sequence;
  if (base == 0) base = (hist->flags & 0x1) ? hist->flags : 0;
  // The file was last packed before the run of archives began that this one builds on. With base 5
  // and last_sequence 3 it is in none of them, so it goes in even if it has not changed.
  if (base && pf->last_sequence < base) return 1;
  // A sequence whose generation was cut short has no archive time yet:
  // every file is new to it.
  if (hist->archive_time.len == 0) return 1;
  ldidate ft;
  uint32_t found = 0;
  dbgpmGetFileTime(ctx, md, &ft, &found);
  // A file whose time cannot be read, for one because it is gone, is left out.
  if (!found) return 0;
  ldidate at;
  memcpy(&at, hist->archive_time.val, sizeof at);
  // The archive's time is compared with the file's. An archive of 10:00 and a file changed at
  // 10:05 give a negative order, so the file goes in; one changed at 09:50 gives a positive order
  // and stays out.
  int32_t order = 0;
  if (int32_t rc = LdiDateCompare(&at, &ft, &order))
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmCheckInclude_1", 1, KGE_NUM(rc));
  // Changed since the archive was made, or at the same moment.
  return order <= 0 ? 1 : 0;
}

}  // extern "C"

// ------------------------------------------------------- view functions

namespace {

void set_null(dbgripafreq *req) { req->result->len = 0; }

// Validation sees only the argument count: one column, or two.
bool validate(dbgc *ctx, dbgripafreq *req, uint16_t argc) {
  if (req->mode == DBGRIPAF_VALIDATE) {
    if (req->argc != argc) kgesec0(gp(ctx), dbgc_fac(ctx), int32_t(req->errnum));
    return true;
  }
  // True tells the callback to return at once: the call was a validation, is not a computation, or
  // has no result to fill. The argument pointers may be read just after this function returned
  // false.
  return req->mode != DBGRIPAF_COMPUTE || !req->result;
}

// A file reference argument: the handle itself, or its stored text.
bool bfile_arg(dbgc *ctx, const dbgripafel *a, fileloc *fl) {
  if (!a || !a->data || a->len <= 0) return false;
  // The length tells the two forms apart: a value at least as long as a location is taken as one,
  // and anything shorter is read as stored text.
  if (size_t(a->len) >= sizeof(fileloc)) {
    memcpy(fl, a->data, sizeof *fl);
  } else {
    char text[DBGPM_PATH_SIZE + 16];
    size_t n = size_t(a->len) < sizeof text - 1 ? size_t(a->len) : sizeof text - 1;
    memcpy(text, a->data, n);
    text[n] = 0;
    filehdl fh;
    ok(ctx, dbgrfcfb_convert_filehdl_bfile(ctx, DBGRF_CFB_FROM_TEXT, &fh, text));
    *fl = fh.location;
  }
  // A zero first word is an empty reference.
  uint32_t first;
  memcpy(&first, fl, sizeof first);
  return first != 0;
}

bool path_arg(dbgc *ctx, const dbgripafel *a, fileloc *fl) {
  if (!a || !a->data || a->len <= 0) return false;
  char text[DBGPM_PATH_SIZE];
  size_t n = size_t(a->len) < sizeof text - 1 ? size_t(a->len) : sizeof text - 1;
  memcpy(text, a->data, n);
  text[n] = 0;
  if (!text[0]) return false;
  // A path that cannot be converted gives a null result for this row instead of ending the whole
  // query with an error.
  bool got = false;
  if (dbgc_protect(ctx, [&] { got = dbgrfcsf_convert_string_fileloc(ctx, text, 0, fl) != 0; }))
    kgeres_where(gp(ctx), "dbgpmVIPF");
  return got;
}

void size_of(dbgc *ctx, dbgripafreq *req, const fileloc *fl) {
  uint64_t size = 0;
  bool got = false;
  if (dbgc_protect(ctx, [&] { got = dbgrffs_file_size(ctx, fl, &size, 0) != 0; })) kgeres_where(gp(ctx), "dbgpmVIPF");
  if (!got) return set_null(req);
  memcpy(req->result->data, &size, sizeof size);
  req->result->len = sizeof size;
}

// The status-change time as text in the context's date format.
void time_of(dbgc *ctx, dbgripafreq *req, const fileloc *fl) {
  ldidate d;
  bool got = false;
  if (dbgc_protect(ctx, [&] { got = dbgrfgft_get_file_time(ctx, fl, &d, 1) != 0; })) kgeres_where(gp(ctx), "dbgpmVIPF");
  if (!got) return set_null(req);
  char text[101];
  uint32_t len = sizeof text;
  dbgpmDateToStrInt(ctx, &d, text, &len, nullptr);
  // The zero byte is copied along but not counted in the result's length.
  memcpy(req->result->data, text, len + 1);
  req->result->len = int16_t(len);
}

void pkg_size(dbgc *ctx, dbgripafreq *req, uint32_t mode) {
  if (validate(ctx, req, 2)) return;
  uint64_t iid, pkgid;
  // The view passes the incident first and the package second, while dbgpaGetPhysicalPackageSize
  // takes the package first. An argument that is not 8 bytes long gives null.
  if (!req->args[0] || !req->args[1] || req->args[0]->len != 8 || req->args[1]->len != 8) return set_null(req);
  memcpy(&iid, req->args[0]->data, 8);
  memcpy(&pkgid, req->args[1]->data, 8);
  uint64_t size = 0;
  dbgpaGetPhysicalPackageSize(ctx, pkgid, mode, &iid, &size, 1, nullptr);
  memcpy(req->result->data, &size, sizeof size);
  req->result->len = sizeof size;
}

}  // namespace

extern "C" {

void dbgpmVIPFBfileStrCbf(dbgc *ctx, dbgripafreq *req) {
  if (validate(ctx, req, 1)) return;
  fileloc fl;
  if (!bfile_arg(ctx, req->args[0], &fl)) return set_null(req);
  char text[DBGPM_PATH_SIZE];
  ok(ctx, dbgrfgfpf_get_fileloc_pathfilename(ctx, &fl, text, 445, DBGRF_FORM_PHYS, 0, DBGRF_RF_STORED));
  size_t n = strlen(text);
  memcpy(req->result->data, text, n + 1);
  req->result->len = int16_t(n);
}

void dbgpmVIPFBfileSzCbf(dbgc *ctx, dbgripafreq *req) {
  if (validate(ctx, req, 1)) return;
  fileloc fl;
  if (!bfile_arg(ctx, req->args[0], &fl)) return set_null(req);
  size_of(ctx, req, &fl);
}

void dbgpmVIPFBfileTsCbf(dbgc *ctx, dbgripafreq *req) {
  if (validate(ctx, req, 1)) return;
  fileloc fl;
  if (!bfile_arg(ctx, req->args[0], &fl)) return set_null(req);
  time_of(ctx, req, &fl);
}

void dbgpmVIPFFileSzCbf(dbgc *ctx, dbgripafreq *req) {
  if (validate(ctx, req, 1)) return;
  fileloc fl;
  if (!path_arg(ctx, req->args[0], &fl)) return set_null(req);
  size_of(ctx, req, &fl);
}

void dbgpmVPHFSPackageHistoryFileSizeCbf(dbgc *ctx, dbgripafreq *req) { dbgpmVIPFFileSzCbf(ctx, req); }

void dbgpmVIPFFileTsCbf(dbgc *ctx, dbgripafreq *req) {
  if (validate(ctx, req, 1)) return;
  fileloc fl;
  if (!path_arg(ctx, req->args[0], &fl)) return set_null(req);
  time_of(ctx, req, &fl);
}

void dbgpmFSFullSzDetailCbf(dbgc *ctx, dbgripafreq *req) { pkg_size(ctx, req, 0); }
void dbgpmISIncrementalSzDetailCbf(dbgc *ctx, dbgripafreq *req) { pkg_size(ctx, req, 1); }

}  // extern "C"

// ------------------------------------------------------------- copies out

namespace {

// Copies src to the same file name in dir (a full path), replacing a file
// there whole; out (513 bytes) takes the target's physical path.
void copy_to_dir(dbgc *ctx, const fileloc *src, const char *dir, char *out) {
  fileloc to;
  memset(&to, 0, sizeof to);
  ok(ctx, dbgrfspfa_set_pathinfo_fullpathalt(ctx, &to.path, dir, nullptr));
  // The file part is taken over as it is, so the copy has the same name and just the directory
  // changes.
  to.file = src->file;
  ok(ctx, dbgrfcf_copy_file(ctx, src, &to, DBGRF_CP_OVERWRITE));
  if (out) ok(ctx, dbgrfgfpf_get_fileloc_pathfilename(ctx, &to, out, DBGPM_PATH_SIZE, DBGRF_FORM_PHYS, 0, 0));
}

}  // namespace

extern "C" {

void dbgpmCopyFileFromHvd(dbgc *ctx, dbgpm_fname *fn, const char *dir, char *out) {
  fileloc src;
  memset(&src, 0, sizeof src);
  dbgpmGetDirName(ctx, fn, &src.path);
  dbgpmGetFileName(ctx, fn, &src.file, nullptr);
  copy_to_dir(ctx, &src, dir, out);
}

void dbgpmCopyConfig(dbgc *ctx, uint64_t pkgid, uint32_t seq, const char *dir, char *out) {
  dbgpm_fname fn;
  dbgpmSetupNameConfig(ctx, &fn, pkgid, seq, 0);
  dbgpmCopyFileFromHvd(ctx, &fn, dir, out);
}

void dbgpmCopyGuid(dbgc *ctx, uint64_t pkgid, const char *dir, char *out) {
  dbgpm_fname fn;
  dbgpmSetupNameGuid(ctx, &fn, pkgid, 0);
  dbgpmCopyFileFromHvd(ctx, &fn, dir, out);
}

uint32_t dbgpmManifestFileTypeFromExt(uint32_t extkind) {
  return extkind == 1 ? DBGPM_FILE_MANIFEST_HTML : extkind == 2 ? DBGPM_FILE_MANIFEST_TXT : DBGPM_FILE_MANIFEST;
}

void dbgpmCopyManifest(dbgc *ctx, uint64_t pkgid, const char *dir, uint32_t extkind, char *out) {
  dbgpm_fname fn;
  // Sequence 0 asks for the sequence being built. Directory and file name work it out in the same
  // way, so both refer to last_sequence + 1.
  dbgpmSetupNameManifest(ctx, &fn, pkgid, 0, dbgpmManifestFileTypeFromExt(extkind), 0);
  dbgpmCopyFileFromHvd(ctx, &fn, dir, out);
}

void dbgpmCopyFileFromPackage(dbgc *ctx, const char *name, const char *dir, char *out) {
  fileloc src;
  memset(&src, 0, sizeof src);
  // The file is named without a directory and so is read from the current one.
  ok(ctx, dbgrfspn_set_pathinfo_nulldir(ctx, &src.path));
  ok(ctx, dbgrfsff_set_fileinfo_fullname(ctx, &src.file, name));
  copy_to_dir(ctx, &src, dir, out);
}

}  // extern "C"

// ------------------------------------------------------- incident files

namespace {

constexpr uint32_t RID_INCFILE = 5, RID_DIR_EXT = 52;
constexpr size_t DX_LPATH = 448, DX_LPATH_LEN = 894, DX_LNAME = 968, DX_LNAME_LEN = 1038, DX_SIZE = 2768;

std::string text_at(const uint8_t *rec, size_t off, size_t lenoff, size_t cap) {
  uint16_t n;
  memcpy(&n, rec + lenoff, sizeof n);
  // A stored length beyond the field is cut, so the text cannot take in bytes of the next field.
  if (n > cap) n = uint16_t(cap);
  return std::string(reinterpret_cast<const char *>(rec + off), n);
}

}  // namespace

extern "C" {

void dbgpmIncludeDirContents(dbgc *ctx, uint64_t pkgid, const pathinfo *dir, uint32_t exclude, uint32_t source,
                             uint64_t iid, uint32_t roflag) {
  char text[DBGPM_PATH_SIZE];
  ok(ctx, dbgrfgpp_get_pathinfo_pathname(ctx, dir, text, sizeof text, DBGRF_FORM_HOME, 0, 0));
  uint32_t type = 2;
  dbgrippred pred;
  keyed(ctx, &pred, "root_dir=logical_path(:1) and type = :2", roflag != 0,
        {Key{text, uint16_t(strlen(text)), DBGRM_T_TEXT}, ub4(type)});
  // The names are gathered first, and the rows are written after the scan has ended.
  std::vector<std::pair<std::string, std::string>> found;
  std::vector<uint8_t> rec(DX_SIZE + 64);
  dbgrip_each_row(ctx, RID_DIR_EXT, &pred, rec.data(), [&] {
    found.emplace_back(text_at(rec.data(), DX_LPATH, DX_LPATH_LEN, 445), text_at(rec.data(), DX_LNAME, DX_LNAME_LEN, 69));
    return false;
  });
  for (auto &[d, n] : found) dbgpmUpsertFileString2(ctx, pkgid, exclude, source, iid, d.c_str(), n.c_str(), roflag);
}

void dbgpmProcessIncFiles(dbgc *ctx, const dbgpm_pkgincrec *pi, uint32_t exclude) {
  pathinfo dir;
  dbgrim_setup_incdir_name(ctx, &dir, pi->incident_id);
  // An incident whose directory is gone (purged, or never written) has no
  // directory files; that is no reason to refuse the incident.
  if (!dbgrfcde_check_dir_existence(ctx, &dir, 0)) return;
  dbgpmIncludeDirContents(ctx, pi->package_id, &dir, exclude, 1, pi->incident_id, 0);
}

// The files take over the exclude status of their incident, while dbgpmExcludeIncFiles passes 1
// whatever the row says.
void dbgpmRefreshIncFiles(dbgc *ctx, const dbgpm_pkgincrec *pi) { dbgpmProcessIncFiles(ctx, pi, pi->exclude); }
void dbgpmExcludeIncFiles(dbgc *ctx, const dbgpm_pkgincrec *pi) { dbgpmProcessIncFiles(ctx, pi, 1); }

int dbgpmGetTrmForTrace(dbgc *ctx, const fileloc *trace, fileloc *out) {
  char name[DBGPM_PATH_SIZE];
  ok(ctx, dbgrfgff_get_fileinfo_filename(ctx, &trace->file, name, sizeof name));
  size_t n = strlen(name);
  if (n < 4 || strcmp(name + n - 4, ".trc") != 0) return 0;
  // The trace reader's function is tested by its address; without it there is no metadata file to
  // look for.
  if (!dbgvf_get_trace_meta_file) return 0;
  char dir[DBGPM_PATH_SIZE], meta[512];
  ok(ctx, dbgrfgpp_get_pathinfo_pathname(ctx, &trace->path, dir, sizeof dir, DBGRF_FORM_PHYS, 0, 0));
  uint32_t size = sizeof meta;
  ok(ctx, dbgvf_get_trace_meta_file(ctx, dir, uint32_t(strlen(dir)), name, uint32_t(n), meta, &size));
  // A length of 0 means that the trace has no metadata file, and out is not touched.
  if (size == 0) return 0;
  meta[size < sizeof meta ? size : sizeof meta - 1] = 0;
  out->path = trace->path;
  ok(ctx, dbgrfsff_set_fileinfo_fullname(ctx, &out->file, meta));
  return 1;
}

void dbgpmGetHmiIncFiles(dbgc *ctx, const dbgpm_pkgincrec *pi, uint32_t inside) {
  uint64_t iid = pi->incident_id;
  // The pattern separates files that lie in incident directories from those elsewhere; inside
  // chooses between like and notlike.
  char pattern[] = "%incident%incdir_%";
  dbgrippred pred;
  keyed(ctx, &pred, inside ? "incident_id = :1 and bfile like ':2'" : "incident_id = :1 and bfile notlike ':2'",
        false, {seq(iid), Key{pattern, uint16_t(strlen(pattern)), DBGRM_T_TEXT}});
  std::vector<fileloc> locs;
  alignas(8) uint8_t rec[1024];
  dbgrip_each_row(ctx, RID_INCFILE, &pred, rec, [&] {
    fileloc fl;
    memcpy(&fl, rec + 16, sizeof fl);
    locs.push_back(fl);
    return false;
  });
  for (const fileloc &fl : locs) {
    // inside also serves as the source of the row. A file outside the incident directories is
    // recorded with source 0 and incident 0, so it is not tied to this incident.
    dbgpmUpsertFileLoc(ctx, pi->package_id, DBGPM_EXCLUDE_KEEP, inside, inside ? iid : 0, &fl);
    fileloc trm;
    if (dbgpmGetTrmForTrace(ctx, &fl, &trm))
      dbgpmUpsertFileLoc(ctx, pi->package_id, pi->exclude, inside, inside ? iid : 0, &trm);
  }
}

void dbgpmGetIncFiles(dbgc *ctx, const dbgpm_pkgincrec *pi) {
  // Files in the incident's directory come first, and then those that the incident's file rows
  // name. A file met by both is recorded once, as the metadata upsert finds it again.
  dbgpmRefreshIncFiles(ctx, pi);
  dbgpmGetHmiIncFiles(ctx, pi, 1);
  dbgpmGetHmiIncFiles(ctx, pi, 0);
}

}  // extern "C"

// ------------------------------------------- correlation and selection

namespace {

constexpr uint32_t RID_INCCKEY = 4;
constexpr size_t OFF_INC_CTIME = 16, OFF_INC_CTIME_LEN = 36, OFF_INC_FLAGS = 68;
constexpr size_t OFF_CKEY_FLAGS = 8, OFF_CKEY_NAME = 12, OFF_CKEY_NAMELEN = 78, OFF_CKEY_VALUE = 80,
                 OFF_CKEY_VALUELEN = 608, CKEY_SIZE = 612;
constexpr size_t INCFILE_SIZE = 828;
// Selection leaves out every flood-controlled incident, whatever its kind.
constexpr uint32_t kFlood1 = 1, kFlood2 = 2;

// dir is 1 for ascending and -1 for descending and holds for all columns of the list.
void order_by(dbgrippred *pred, int32_t dir, std::initializer_list<const char *> cols) {
  pred->obyopt[0] = dir;
  pred->obycnt = 0;
  for (const char *c : cols) pred->obylst[pred->obycnt++] = c;
}

uint32_t param(dbgc *ctx, uint32_t id, const char *tag) {
  dbgpm_confrec rec;
  // dbgpmGetConfig has already tried to write the defaults, so a parameter that is still missing
  // is an internal error with the caller's tag and the id.
  if (!dbgpmGetConfig(ctx, id, &rec)) kgesin(gp(ctx), dbgc_fac(ctx), tag, 1, KGE_NUM(id));
  return rec.value;
}

void interval(dbgc *ctx, uint32_t value, int32_t unit, ldiinter *out, const char *tag) {
  char num[16];
  int n = snprintf(num, sizeof num, "%u", value);
  if (int32_t rc = LdiInterFromString(num, size_t(n), unit, out)) kgesin(gp(ctx), dbgc_fac(ctx), tag, 1, KGE_NUM(rc));
}

void now(dbgc *ctx, ldidate *out) {
  if (int32_t rc = sLdiGetDate(out, LDI_TSTZ, 0, 0)) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpm_now_1", 1, KGE_NUM(rc));
}

void move(dbgc *ctx, const ldidate *d, const ldiinter *iv, bool back, ldidate *out, const char *tag) {
  auto *glo = static_cast<lxglo *>(ctx->nls.glo);
  auto *lang = static_cast<lxlhd *>(ctx->nls.lxhnd);
  int32_t rc = back ? LdiDateInterSubtract(glo, lang, d, iv, out) : LdiDateInterAdd(glo, lang, d, iv, out);
  if (rc) kgesin(gp(ctx), dbgc_fac(ctx), tag, 1, KGE_NUM(rc));
}

int32_t compare(dbgc *ctx, const ldidate *a, const ldidate *b, const char *tag) {
  // The result is negative when a is the earlier date, 0 when both are equal and positive when a
  // is the later one.
  int32_t order = 0;
  if (int32_t rc = LdiDateCompare(a, b, &order)) kgesin(gp(ctx), dbgc_fac(ctx), tag, 1, KGE_NUM(rc));
  return order;
}

ldidate inc_ctime(const uint8_t *inc) {
  ldidate d;
  memcpy(&d, inc + OFF_INC_CTIME, sizeof d);
  return d;
}

// The text at off with its 16-bit length at lenoff, cut to cap bytes and
// zero-ended into a slot of cap + 1.
void slot_text(const uint8_t *rec, size_t off, size_t lenoff, char *slot, size_t cap) {
  uint16_t n;
  memcpy(&n, rec + lenoff, sizeof n);
  if (n > cap) n = uint16_t(cap);
  memcpy(slot, rec + off, n);
  slot[n] = 0;
}

// Every id of a predicate over INCIDENT-like rows into out (up to cap).
struct IdList {
  uint64_t *ids;
  uint16_t n, cap;
};

// A SEQ list bind.
dbgrmevec seq_list(const uint64_t *ids, uint16_t count) {
  return dbgrmevec{count, DBGRM_T_SEQ, 0, 0, const_cast<uint64_t *>(ids)};
}

// The package's incident ids (all of them), Main only when asked.
std::vector<uint64_t> pkg_incidents(dbgc *ctx, uint64_t pkgid, bool mainonly, std::vector<uint32_t> *types) {
  dbgrippred pred;
  uint32_t mtype = 0;
  if (mainonly)
    keyed(ctx, &pred, "package_id = :1 and type = :2", true, {seq(pkgid), ub4(mtype)});
  else
    keyed(ctx, &pred, "package_id = :1", true, {seq(pkgid)});
  // Ascending by id. types, when given, receives one entry for each id at the same index.
  order_by(&pred, 1, {"INCIDENT_ID"});
  std::vector<uint64_t> ids;
  dbgpm_pkgincrec rec;
  dbgrip_each_row(ctx, DBGPM_RID_PKGINC, &pred, &rec, [&] {
    ids.push_back(uint64_t(rec.incident_id));
    if (types) types->push_back(rec.type);
    return false;
  });
  return ids;
}

// The earliest (dir 1) or latest (-1) incident of any number of ids, read
// in lists of at most 1000.
int extreme_of(dbgc *ctx, int32_t dir, const uint64_t *ids, size_t count, void *increc) {
  alignas(8) uint8_t best[DBGPM_INCREC_SIZE], rec[DBGPM_INCREC_SIZE];
  bool have = false;
  // 2500 ids are read in three lists, of 1000, 1000 and 500.
  for (size_t at = 0; at < count; at += 1000) {
    uint16_t n = uint16_t(count - at < 1000 ? count - at : 1000);
    // A list none of whose incidents can be found has no candidate and is passed over.
    if (!dbgpmGetSingleExtremeInc(ctx, dir, ids + at, n, rec)) continue;
    bool better = !have;
    if (have) {
      ldidate a = inc_ctime(rec), b = inc_ctime(best);
      // Multiplying by dir lets one test serve both directions. For the earliest (1) an earlier
      // date gives a negative order and wins; for the latest (-1) a later date gives a positive
      // order that turns negative. With equal dates the one found first stays.
      better = compare(ctx, &a, &b, "dbgpmGetExtremeInc_1") * dir < 0;
    }
    if (better) {
      memcpy(best, rec, sizeof best);
      have = true;
    }
  }
  if (have) memcpy(increc, best, sizeof best);
  else memset(increc, 0, DBGPM_INCREC_SIZE);
  return have ? 1 : 0;
}

}  // namespace

extern "C" {

uint16_t dbgpmGetIncCorrKey(dbgc *ctx, const uint64_t *iids, uint16_t count, uint32_t mask,
                            char (*names)[DBGPM_CKEY_SLOT], char (*values)[DBGPM_CKEY_SLOT], uint16_t *kcount) {
  // *kcount is the room in names and values on entry and the number of keys on return.
  uint16_t cap = *kcount, n = 0;
  *kcount = 0;
  if (count == 0 || cap == 0) return 0;
  dbgrmevec vec = seq_list(iids, count);
  dbgrippred pred;
  keyed(ctx, &pred, "incident_id in :1 and flags &= :2", false, {Key{&vec, 8, DBGRIP_BT_LIST}, ub4(mask)});
  order_by(&pred, 1, {"INCIDENT_ID"});
  alignas(8) uint8_t rec[CKEY_SIZE];
  dbgrip_each_row(ctx, RID_INCCKEY, &pred, rec, [&] {
    slot_text(rec, OFF_CKEY_NAME, OFF_CKEY_NAMELEN, names[n], DBGPM_CKEY_SLOT - 1);
    slot_text(rec, OFF_CKEY_VALUE, OFF_CKEY_VALUELEN, values[n], DBGPM_CKEY_SLOT - 1);
    // The scan ends when the last slot has been filled, so the next row cannot be written behind
    // the arrays.
    return ++n >= cap;
  });
  *kcount = n;
  return n;
}

void dbgpmSkipFloodControl(dbgc *ctx, uint64_t *ids, uint16_t *count) {
  if (*count == 0) return;
  // The ids are copied because the array is overwritten with the result while the scan still uses
  // them as its list.
  std::vector<uint64_t> given(ids, ids + *count);
  dbgrmevec vec = seq_list(given.data(), uint16_t(given.size()));
  uint32_t f1 = kFlood1, f2 = kFlood2;
  dbgrippred pred;
  keyed(ctx, &pred, "incident_id in :1 and flood_controlled != :2 and flood_controlled != :3", false,
        {Key{&vec, 8, DBGRIP_BT_LIST}, ub4(f1), ub4(f2)});
  order_by(&pred, 1, {"INCIDENT_ID"});
  alignas(8) uint8_t rec[DBGPM_INCREC_SIZE];
  uint16_t n = 0, cap = *count;
  dbgrip_each_row(ctx, RID_INCIDENT, &pred, rec, [&] {
    uint64_t id = ub8_at(rec, 0);
    // The result is in ascending order without repeats. As the rows come sorted by id, comparing
    // with the last one written is enough.
    if (n == 0 || ids[n - 1] != id) ids[n++] = id;
    return n >= cap;
  });
  *count = n;
}

void dbgpmUseIncCorrKey(dbgc *ctx, const uint64_t *iids, uint16_t count, char (*names)[DBGPM_CKEY_SLOT],
                        char (*values)[DBGPM_CKEY_SLOT], uint16_t kcount, uint64_t *out, uint16_t *outcnt) {
  uint16_t cap = *outcnt, n = 0;
  *outcnt = 0;
  if (kcount == 0 || cap == 0) return;
  std::vector<const char *> np(kcount), vp(kcount);
  for (uint16_t i = 0; i < kcount; ++i) np[i] = names[i], vp[i] = values[i];
  KeyList nl(np.data(), kcount), vl(vp.data(), kcount);
  dbgrmevec ivec = seq_list(iids, count);
  dbgrippred pred;
  // Without ids to leave out, the text has no list for them and the other binds move up by one
  // place.
  if (count)
    keyed(ctx, &pred, "incident_id not in :1 and match(key_name, :2, key_value, :3)=TRUE", false,
          {Key{&ivec, 8, DBGRIP_BT_LIST}, Key{&nl.vec, 8, DBGRIP_BT_INX}, Key{&vl.vec, 8, DBGRIP_BT_INX}});
  else
    keyed(ctx, &pred, "match(key_name, :1, key_value, :2)=TRUE", false,
          {Key{&nl.vec, 8, DBGRIP_BT_INX}, Key{&vl.vec, 8, DBGRIP_BT_INX}});
  alignas(8) uint8_t rec[CKEY_SIZE];
  dbgrip_each_row(ctx, RID_INCCKEY, &pred, rec, [&] {
    out[n++] = ub8_at(rec, 0);
    return n >= cap;
  });
  // An incident with several matching keys is written several times above. This call removes the
  // repeats as well as the flood-controlled incidents. The room was counted with the repeats in
  // it.
  dbgpmSkipFloodControl(ctx, out, &n);
  *outcnt = n;
}

void dbgpmGetIncCorrInterval(dbgc *ctx, ldiinter *out) {
  uint32_t minutes = param(ctx, 4, "dbgpmGetIncCorrInterval_1");
  interval(ctx, minutes, LDIU_MINUTE, out, "dbgpmGetIncCorrInterval_2");
}

void dbgpmGetIncCorrRange(dbgc *ctx, const ldidate *ts, const ldiinter *iv, ldidate *start, ldidate *end) {
  // An incident of 10:00 and an interval of 5 minutes give the range from 09:55 to 10:05.
  move(ctx, ts, iv, true, start, "dbgpmGetIncCorrRange_1");
  move(ctx, ts, iv, false, end, "dbgpmGetIncCorrRange_2");
}

// Turns incidents into time windows and joins those that overlap. starts and ends need room for
// *count entries; on return *count is the number of windows, which can be smaller than that of the
// incidents.
void dbgpmGetIncCorrTime(dbgc *ctx, const uint64_t *iids, uint16_t *count, ldidate *starts, ldidate *ends) {
  uint16_t given = *count, w = 0, rows = 0;
  *count = 0;
  if (given == 0) return;
  ldiinter iv;
  dbgpmGetIncCorrInterval(ctx, &iv);
  dbgrmevec vec = seq_list(iids, given);
  dbgrippred pred;
  keyed(ctx, &pred, "incident_id in :1", false, {Key{&vec, 8, DBGRIP_BT_LIST}});
  order_by(&pred, 1, {"CREATE_TIME"});
  alignas(8) uint8_t rec[DBGPM_INCREC_SIZE];
  dbgrip_each_row(ctx, RID_INCIDENT, &pred, rec, [&] {
    ldidate ct = inc_ctime(rec);
    // The window is written at w and then compared with the one before it, which suffices because
    // the rows come in order of time. With 5 minutes, incidents of 10:00 and 10:08 give 09:55 to
    // 10:05 and 10:03 to 10:13, which join to 09:55 to 10:13. One of 10:30 starts a second window.
    dbgpmGetIncCorrRange(ctx, &ct, &iv, &starts[w], &ends[w]);
    if (w > 0) {
      int32_t overlap = 0;
      if (int32_t rc = LdiDateDateOverlap(&starts[w - 1], &ends[w - 1], &starts[w], &ends[w], &overlap))
        kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetIncCorrTime_1", 1, KGE_NUM(rc));
      if (overlap) {
        // The earlier window keeps its start and gets the later end. w does not move on, so the
        // next incident overwrites the joined entry.
        if (int32_t rc = LdiDateCopy(&ends[w], &ends[w - 1], ends[w].kind))
          kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetIncCorrTime_1", 1, KGE_NUM(rc));
        return ++rows >= given;
      }
    }
    ++w;
    // rows counts the incidents read and w the windows made, and the scan is bounded by the
    // incidents.
    return ++rows >= given;
  });
  *count = w;
}

void dbgpmUseIncCorrTime(dbgc *ctx, const uint64_t *iids, uint16_t count, const ldidate *starts,
                         const ldidate *ends, uint16_t nwin, uint64_t *out, uint16_t *outcnt) {
  uint16_t cap = *outcnt, n = 0;
  *outcnt = 0;
  if (nwin == 0 || cap == 0) return;
  dbgrmevec ivec = seq_list(iids, count);
  dbgrmevec svec{nwin, DBGRM_T_JTIM, 0, 0, const_cast<ldidate *>(starts)};
  dbgrmevec evec{nwin, DBGRM_T_JTIM, 0, 0, const_cast<ldidate *>(ends)};
  Key sk{&svec, uint16_t(sizeof(ldidate)), DBGRIP_BT_LIST}, ek{&evec, uint16_t(sizeof(ldidate)), DBGRIP_BT_LIST};
  dbgrippred pred;
  // The same two forms as for the keys: an empty list of ids to leave out is dropped from the
  // text, and the windows take the first two places.
  if (count)
    keyed(ctx, &pred, "incident_id not in :1 and create_time between :2 and :3", false,
          {Key{&ivec, 8, DBGRIP_BT_LIST}, sk, ek});
  else
    keyed(ctx, &pred, "create_time between :1 and :2", false, {sk, ek});
  alignas(8) uint8_t rec[DBGPM_INCREC_SIZE];
  dbgrip_each_row(ctx, RID_INCIDENT, &pred, rec, [&] {
    out[n++] = ub8_at(rec, 0);
    return n >= cap;
  });
  dbgpmSkipFloodControl(ctx, out, &n);
  *outcnt = n;
}

void dbgpmGetCutoffTime(dbgc *ctx, ldidate *out) {
  uint32_t days = param(ctx, 1, "dbgpmGetCutoffTime_1");
  ldiinter iv;
  interval(ctx, days, LDIU_DAY, &iv, "dbgpmGetCutoffTime_2");
  ldidate n;
  now(ctx, &n);
  // The present moment less CUTOFF_TIME days. With the default of 90, incidents created more than
  // 90 days ago are not picked.
  move(ctx, &n, &iv, true, out, "dbgpmGetCutoffTime_3");
}

void dbgpmPickIncForPid(dbgc *ctx, uint64_t pid, uint64_t *out, uint16_t *count, uint32_t early) {
  uint16_t room = *count, taken = 0;
  *count = 0;
  // Without the early pass nearly is 0, so the limit for the late pass is nlate alone.
  uint32_t nearly = early ? param(ctx, 2, "dbgpmPickIncForPid_1") : 0;
  uint32_t nlate = param(ctx, 3, "dbgpmPickIncForPid_2");
  ldidate cutoff;
  dbgpmGetCutoffTime(ctx, &cutoff);
  alignas(8) uint8_t rec[DBGPM_INCREC_SIZE];
  if (room == 0 || !dbgpmReadPrbByPid(ctx, pid, rec)) return;
  uint32_t f1 = kFlood1, f2 = kFlood2;
  auto pass = [&](int32_t dir, auto &&take) {
    dbgrippred pred;
    keyed(ctx, &pred, "problem_id = :1 and create_time >= :2 and flood_controlled != :3 and flood_controlled != :4",
          false, {seq(pid), Key{&cutoff, uint16_t(sizeof cutoff), DBGRM_T_JTIM}, ub4(f1), ub4(f2)});
    order_by(&pred, dir, {"CREATE_TIME"});
    // A pass ends when take() says so or when the caller's room is used up, whichever comes first.
    dbgrip_each_row(ctx, RID_INCIDENT, &pred, rec, [&] { return take() || taken >= room; });
  };
  if (early)
    pass(1, [&] {
      // The oldest incidents are taken up to nearly. Beyond that the scan still goes on and takes
      // those whose flags have bit 2 set.
      if (taken < nearly || (ub4_at(rec, OFF_INC_FLAGS) & 2)) out[taken++] = ub8_at(rec, 0);
      return false;
    });
  // Fewer than nearly means that the early pass has already taken every incident that qualifies or
  // has filled the room. A second pass would then just repeat incidents.
  if (!early || taken == nearly)
    pass(-1, [&] {
      // The two limits are added in 64 bits, since each may be as large as 4294967295. The passes
      // can overlap: with unflagged incidents 1 to 4 and both limits 3, out becomes 1, 2, 3, 4, 3,
      // 2. dbgpmGetIncsForPid sorts the list and removes the repeats.
      if (uint64_t(taken) >= uint64_t(nearly) + nlate) return true;
      out[taken++] = ub8_at(rec, 0);
      return uint64_t(taken) >= uint64_t(nearly) + nlate;
    });
  *count = taken;
}

void dbgpmGetIncsForPid(dbgc *ctx, const uint64_t *pids, uint16_t count, uint64_t *out, uint16_t *outcnt) {
  uint16_t cap = *outcnt, n = 0;
  for (uint16_t i = 0; i < count && n < cap; ++i) {
    // room carries the space left into the call and the number of ids added out of it.
    uint16_t room = uint16_t(cap - n);
    dbgpmPickIncForPid(ctx, pids[i], out + n, &room, 1);
    n = uint16_t(n + room);
  }
  if (n) dbgpmSortArray(ctx, out, &n);
  *outcnt = n;
}

void dbgpmPickIncTimeRange(dbgc *ctx, const ldidate *start, const ldidate *end, uint64_t *out, uint16_t *count) {
  uint16_t cap = *count, n = 0;
  *count = 0;
  if (cap == 0) return;
  ldidate s = *start, e = *end;
  uint32_t f1 = kFlood1, f2 = kFlood2;
  dbgrippred pred;
  keyed(ctx, &pred, "create_time >= :1 and create_time <= :2 and flood_controlled != :3 and flood_controlled != :4",
        false, {Key{&s, uint16_t(sizeof s), DBGRM_T_JTIM}, Key{&e, uint16_t(sizeof e), DBGRM_T_JTIM}, ub4(f1), ub4(f2)});
  order_by(&pred, 1, {"CREATE_TIME"});
  alignas(8) uint8_t rec[DBGPM_INCREC_SIZE];
  dbgrip_each_row(ctx, RID_INCIDENT, &pred, rec, [&] {
    out[n++] = ub8_at(rec, 0);
    return n >= cap;
  });
  *count = n;
}

void dbgpmPickPidForPkg(dbgc *ctx, uint64_t pkgid, uint64_t *out, uint16_t *count) {
  uint16_t cap = *count, n = 0;
  *count = 0;
  // A package that does not exist gives an empty list and no error.
  if (cap == 0 || !dbgpmCheckPkg(ctx, pkgid)) return;
  uint32_t mtype = 0;
  dbgrippred pred;
  keyed(ctx, &pred, "package_id = :1 and type = :2", true, {seq(pkgid), ub4(mtype)});
  order_by(&pred, 1, {"PROBLEM_ID"});
  dbgpm_pkgincrec rec;
  dbgrip_each_row(ctx, DBGPM_RID_PKGINC, &pred, &rec, [&] {
    // A problem with several Main incidents has several rows; sorted by problem id, it is written
    // once.
    if (n == 0 || out[n - 1] != rec.problem_id) out[n++] = rec.problem_id;
    return n >= cap;
  });
  *count = n;
}

void dbgpmGetIncArray(dbgc *ctx, uint64_t pkgid, uint64_t *out, uint32_t *types, uint16_t *count,
                      uint32_t mainonly) {
  std::vector<uint32_t> t;
  std::vector<uint64_t> ids = pkg_incidents(ctx, pkgid, mainonly == 1, &t);
  // Incidents beyond the caller's room are dropped without notice. As the list is sorted by id,
  // those are the ones with the highest ids.
  uint16_t n = uint16_t(ids.size() < *count ? ids.size() : *count);
  for (uint16_t i = 0; i < n; ++i) {
    out[i] = ids[i];
    if (types) types[i] = t[i];
  }
  *count = n;
}

int dbgpmGetSingleExtremeInc(dbgc *ctx, int32_t dir, const uint64_t *iids, uint16_t count, void *increc) {
  memset(increc, 0, DBGPM_INCREC_SIZE);
  if (count == 0) return 0;
  dbgrmevec vec = seq_list(iids, count);
  dbgrippred pred;
  keyed(ctx, &pred, "incident_id in :1", false, {Key{&vec, 8, DBGRIP_BT_LIST}});
  // The order puts the wanted incident first: ascending time for the earliest, descending for the
  // latest. read_one takes that row and leaves the others.
  order_by(&pred, dir < 0 ? -1 : 1, {"CREATE_TIME"});
  return read_one(ctx, RID_INCIDENT, &pred, increc, DBGPM_INCREC_SIZE);
}

void dbgpmGetExtremeInc(dbgc *ctx, uint64_t pkgid, uint32_t mainonly, uint32_t firstonly, void *first,
                        uint32_t *ffound, void *last, uint32_t *lfound) {
  // Every incident of the package takes part, however many it holds.
  std::vector<uint64_t> ids = pkg_incidents(ctx, pkgid, mainonly == 1, nullptr);
  *ffound = uint32_t(extreme_of(ctx, 1, ids.data(), ids.size(), first));
  if (lfound) *lfound = 0;
  // A caller that wants just the first incident may pass null for last and lfound, as
  // dbgpmGetFirstPid does.
  if (firstonly || !*ffound || !last || !lfound) return;
  *lfound = uint32_t(extreme_of(ctx, -1, ids.data(), ids.size(), last));
}

void dbgpmGetPkgTimeRange(dbgc *ctx, uint64_t pkgid, ldidate *start, ldidate *end) {
  dbgpm_pkgrec pkg;
  if (!dbgpmReadPkg(ctx, pkgid, &pkg)) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetPkgTimeRange_1", 1, KGE_NUM(pkgid));
  alignas(8) uint8_t first[DBGPM_INCREC_SIZE], last[DBGPM_INCREC_SIZE];
  uint32_t ff = 0, lf = 0;
  dbgpmGetExtremeInc(ctx, pkgid, 0, 0, first, &ff, last, &lf);
  ldidate created, begin, fin, bstart, bend;
  memcpy(&created, pkg.creation_time.val, sizeof created);
  memcpy(&begin, pkg.begin_time.val, sizeof begin);
  memcpy(&fin, pkg.end_time.val, sizeof fin);
  // When no last incident was found the first one stands in. Both dates are used below just when
  // ff says that there is an incident.
  ldidate ft = inc_ctime(first), lt = inc_ctime(lf ? last : first);
  // The start is the earlier of the stored begin time and the first incident, the end the later of
  // the stored end time and the last incident. With neither a stored time nor an incident, the
  // creation time serves for both.
  if (pkg.begin_time.len == 0)
    bstart = ff ? ft : created;
  else
    bstart = ff && compare(ctx, &begin, &ft, "dbgpmGetPkgTimeRange_7") >= 0 ? ft : begin;
  if (pkg.end_time.len == 0)
    bend = ff ? lt : created;
  else
    bend = ff && compare(ctx, &fin, &lt, "dbgpmGetPkgTimeRange_8") <= 0 ? lt : fin;
  // PACKAGE_TIME_WINDOW widens the range on both sides. With its default of 24 hours, incidents
  // from Monday 10:00 to Tuesday 12:00 give Sunday 10:00 to Wednesday 12:00.
  uint32_t hours = param(ctx, 5, "dbgpmGetPkgTimeRange_3");
  ldiinter iv;
  interval(ctx, hours, LDIU_HOUR, &iv, "dbgpmGetPkgTimeRange_4");
  move(ctx, &bstart, &iv, true, start, "dbgpmGetPkgTimeRange_5");
  move(ctx, &bend, &iv, false, end, "dbgpmGetPkgTimeRange_6");
}

void dbgpmPickDrivingInc(dbgc *ctx, dbgpcefctx *cef) {
  // Stays 0 when no Main incident qualifies. Otherwise it becomes the lowest Main incident id that
  // has a file row with flag bit 1 whose file exists.
  cef->driving_iid = 0;
  std::vector<uint64_t> mains;
  for (uint16_t i = 0; i < cef->inccnt && i < DBGPCEF_MAX_INC; ++i)
    if (cef->inctypes[i] == 0) mains.push_back(cef->incids[i]);
  if (mains.empty()) return;
  dbgrmevec vec = seq_list(mains.data(), uint16_t(mains.size()));
  uint32_t bit = 1;
  dbgrippred pred;
  keyed(ctx, &pred, "incident_id in :1 and flags &= :2", false, {Key{&vec, 8, DBGRIP_BT_LIST}, ub4(bit)});
  order_by(&pred, 1, {"INCIDENT_ID"});
  alignas(8) uint8_t rec[INCFILE_SIZE + 8];
  dbgrip_each_row(ctx, RID_INCFILE, &pred, rec, [&] {
    fileloc fl;
    memcpy(&fl, rec + 16, sizeof fl);
    if (!dbgrfcfe_check_file_existence(ctx, &fl, 0)) return false;
    cef->driving_iid = ub8_at(rec, 0);
    return true;
  });
}

// ------------------------------------------------ creation and naming

void dbgpmGetDefName(dbgc *ctx, const char *pkey, const ldidate *ts, char *out) {
  char prefix[10];
  size_t n = 0;
  if (!pkey || !*pkey) {
    strcpy(prefix, "ZMWPKG");
    n = 6;
  } else {
    // The first nine letters, digits and underscores of the key are taken and all else is passed
    // over: "ABC 600 [kx-1]" gives ABC600kx1.
    for (const char *p = pkey; *p && n < 9; ++p)
      if (isalnum(static_cast<unsigned char>(*p)) || *p == '_') prefix[n++] = *p;
    prefix[n] = 0;
  }
  ldidate t;
  if (ts)
    t = *ts;
  else
    now(ctx, &t);
  char stamp[15];
  uint32_t len = sizeof stamp;
  dbgpmDateToStrInt(ctx, &t, stamp, &len, "YYYYMMDDHH24MISS");
  snprintf(out, DBGPM_DEFNAME_SIZE, "%s_%s", prefix, stamp);
}

void dbgpmGetDefPkgName(dbgc *ctx, dbgpm_pkgrec *rec, const char *pkey) {
  ldidate t;
  memcpy(&t, rec->creation_time.val, sizeof t);
  char name[DBGPM_DEFNAME_SIZE];
  // A package without a creation time gets a name with the present time.
  dbgpmGetDefName(ctx, pkey, rec->creation_time.len ? &t : nullptr, name);
  set_text(rec->name, &rec->name_len, 100, name);
}

void dbgpmGetPkeyForPid(dbgc *ctx, uint64_t pid, char *out) {
  alignas(8) uint8_t prb[DBGPM_PRBREC_SIZE];
  out[0] = 0;
  if (!dbgpmReadPrbByPid(ctx, pid, prb)) return;
  slot_text(prb, OFF_PRB_KEY, OFF_PRB_KEYLEN, out, DBGPM_PKEY_MAX);
}

int dbgpmGetFirstPid(dbgc *ctx, dbgpm_pkgrec *rec) {
  alignas(8) uint8_t inc[DBGPM_INCREC_SIZE];
  uint32_t found = 0;
  dbgpmGetExtremeInc(ctx, rec->package_id, 1, 1, inc, &found, nullptr, nullptr);
  // Changes the record and not the row; dbgpmSetDefPkgName writes it. With no Main incident both
  // fields become 0.
  rec->driving_incident = found ? ub8_at(inc, 0) : 0;
  rec->problem_id = found ? ub8_at(inc, OFF_INC_PID) : 0;
  return found ? 1 : 0;
}

void dbgpmSetDefPkgName(dbgc *ctx, uint64_t pkgid) {
  dbgpm_pkgrec rec;
  if (!dbgpmReadPkg(ctx, pkgid, &rec)) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmSetDefPkgName_1", 1, KGE_NUM(pkgid));
  dbgpmGetFirstPid(ctx, &rec);
  // Without a problem there is no key to build a name from, and the row stays unchanged.
  if (rec.problem_id == 0) return;
  char key[DBGPM_PKEY_MAX + 1];
  dbgpmGetPkeyForPid(ctx, rec.problem_id, key);
  dbgpmGetDefPkgName(ctx, &rec, key);
  dbgpmUpdatePkg(ctx, &rec);
}

// ------------------------------------------------------------ contents

void dbgpmGetPrbIncArray(dbgc *ctx, uint64_t pkgid, const uint64_t *pids, uint16_t count, uint64_t *out,
                         uint16_t *outcnt) {
  uint16_t cap = *outcnt, n = 0;
  *outcnt = 0;
  if (count == 0 || cap == 0) return;
  dbgrmevec vec = seq_list(pids, count);
  dbgrippred pred;
  keyed(ctx, &pred, "package_id = :1 and problem_id in :2", true, {seq(pkgid), Key{&vec, 8, DBGRIP_BT_LIST}});
  order_by(&pred, 1, {"INCIDENT_ID"});
  dbgpm_pkgincrec rec;
  dbgrip_each_row(ctx, DBGPM_RID_PKGINC, &pred, &rec, [&] {
    out[n++] = rec.incident_id;
    // Incidents beyond the room are left out without an error, those with the highest ids first.
    return n >= cap;
  });
  *outcnt = n;
}

void dbgpmSetPkgTimeRange(dbgc *ctx, uint64_t pkgid, const ldidate *start, const ldidate *end) {
  dbgpm_pkgrec rec;
  if (!dbgpmReadPkg(ctx, pkgid, &rec)) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmSetPkgTimeRange_1", 1, KGE_NUM(pkgid));
  ldidate b, e;
  memcpy(&b, rec.begin_time.val, sizeof b);
  memcpy(&e, rec.end_time.val, sizeof e);
  // The stored range can grow but not shrink. A new start is taken when none is stored or the
  // stored one is not earlier, and the end follows the same rule the other way round.
  if (rec.begin_time.len == 0 || compare(ctx, &b, start, "dbgpmSetPkgTimeRange_7") >= 0) {
    memcpy(rec.begin_time.val, start, sizeof *start);
    rec.begin_time.len = sizeof *start;
  }
  if (rec.end_time.len == 0 || compare(ctx, &e, end, "dbgpmSetPkgTimeRange_8") <= 0) {
    memcpy(rec.end_time.val, end, sizeof *end);
    rec.end_time.len = sizeof *end;
  }
  dbgpmUpdatePkg(ctx, &rec);
}

void dbgpmSetPkgUpdateTime(dbgc *ctx, uint64_t pkgid) {
  dbgpm_pkgrec rec;
  if (!dbgpmReadPkg(ctx, pkgid, &rec)) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmSetDefUpdateTime_1", 1, KGE_NUM(pkgid));
  // The row is read and written back whole, so the other fields keep what they held.
  rec.update_time.len = DBGPM_LEN_NOW;
  dbgpmUpdatePkg(ctx, &rec);
}

void dbgpmGetNumByPkgId(dbgc *ctx, uint64_t pkgid, uint32_t *mainprb, uint32_t *corrprb, uint32_t *maininc,
                        uint32_t *corrinc) {
  dbgrippred pred;
  keyed(ctx, &pred, "package_id = :1", true, {seq(pkgid)});
  // Sorted by problem and then type, so all rows of one problem with one type stand together and a
  // change of either marks a new group.
  order_by(&pred, 1, {"PROBLEM_ID", "TYPE"});
  dbgpm_pkgincrec rec;
  bool any = false;
  uint64_t ppid = 0;
  uint32_t ptype = 0;
  dbgrip_each_row(ctx, DBGPM_RID_PKGINC, &pred, &rec, [&] {
    if (rec.type > 1)
      kgesin(gp(ctx), dbgc_fac(ctx), any && rec.problem_id == ppid ? "dbgpmGetNumByPkgId_2" : "dbgpmGetNumByPkgId_1", 1,
             KGE_NUM(rec.type));
    // The counters are added to and not set, so the caller has to clear them first.
    ++*(rec.type == 0 ? maininc : corrinc);
    // A problem counts once for each type it has. The rows (4, 0), (4, 0), (4, 1) and (9, 1) give
    // two Main and two Correlated incidents, one Main problem and two Correlated ones.
    if (!any || rec.problem_id != ppid || rec.type != ptype) ++*(rec.type == 0 ? mainprb : corrprb);
    any = true;
    ppid = rec.problem_id;
    ptype = rec.type;
    return false;
  });
}

void dbgpmReadIncCntByPid(dbgc *ctx, uint64_t pid, uint64_t pkgid, uint32_t *count) {
  dbgrippred pred;
  uint32_t n = 0;
  // Package 0 counts the incidents of the problem in the whole home.
  if (pkgid) {
    keyed(ctx, &pred, "package_id = :1 and problem_id = :2", true, {seq(pkgid), seq(pid)});
    dbgpm_pkgincrec rec;
    dbgrip_each_row(ctx, DBGPM_RID_PKGINC, &pred, &rec, [&] { return ++n, false; });
  } else {
    keyed(ctx, &pred, "problem_id = :1", false, {seq(pid)});
    alignas(8) uint8_t rec[DBGPM_INCREC_SIZE];
    dbgrip_each_row(ctx, RID_INCIDENT, &pred, rec, [&] { return ++n, false; });
  }
  *count = n;
}

}  // extern "C"

// ------------------------------------------------------------ finalization

namespace {

// The trace reader's file entry as it hands it to a file callback (the
// viewer layer's record; its fields in order).
struct fentry_view {
  // trace_file_cb lays this over the reader's entry with a cast, so order and width of the fields
  // must not change. The texts come with lengths and are not to be taken as zero-ended.
  uint32_t flags;
  uint32_t kind;
  const char *path;
  uint32_t pathlen;
  const char *name;
  uint32_t namelen;
  const char *time;
  uint32_t timelen;
  uint64_t btime;
  uint64_t etime;
};

std::string phys_dir(dbgc *ctx, const pathinfo *pi) {
  char buf[DBGPM_PATH_SIZE + 80];
  ok(ctx, dbgrfgpp_get_pathinfo_pathname(ctx, pi, buf, sizeof buf, DBGRF_FORM_PHYS, 0, 0));
  return buf;
}

void write_all(dbgc *ctx, filedesc *fd, const char *data, size_t len) {
  if (!len) return;
  slerc e;
  slercClear(&e);
  // A negative result is a failed write and is raised, so the callers need no check of their own.
  if (dbgrfwsf_write_stream_file(ctx, &e, fd, data, len) < 0) kgerse(gp(ctx));
}

// A file recorded for a trace window: the trace file and its metadata
// file. Rows that are already recorded keep their exclude status.
void record_trace(dbgc *ctx, uint64_t pkgid, const char *dir, const char *name, uint32_t exclude) {
  dbgpmUpsertFileString2(ctx, pkgid, exclude, 0, 0, dir, name, 0);
  size_t n = strlen(name);
  if (n > 4 && strcmp(name + n - 4, ".trc") == 0 && dbgvf_get_trace_meta_file) {
    char meta[512];
    uint32_t size = sizeof meta;
    // size is the room in meta on entry and the length of the name on return; 0 means that there
    // is no metadata file.
    ok(ctx, dbgvf_get_trace_meta_file(ctx, dir, uint32_t(strlen(dir)), name, uint32_t(n), meta, &size));
    if (size) {
      meta[size < sizeof meta ? size : sizeof meta - 1] = 0;
      dbgpmUpsertFileString2(ctx, pkgid, exclude, 0, 0, dir, meta, 0);
    }
  }
}

}  // namespace

extern "C" {

// When set, it takes the place of the trace reader in trace_window and must call cb for each file
// in the same way.
int (*dbgpm_trace_files_seam)(dbgc *ctx, const ldidate *begin, const ldidate *end,
                              int (*cb)(dbgc *, void *, dbgvf_fentry *), void *cbctx, uint32_t flags) = nullptr;

// The columns are component, callback number, levels, flags and function. The levels are a mask
// over the correlation levels 1, 2 and 4, so 7 runs at each of them. The callbacks run in the
// order of the rows, and those flagged DBGPCEF_F_PASS2 run again in a second pass. A new row needs
// a component number that has a parameter of its own at 13 plus that number.
dbgpcef dbgpCeft[DBGPCEF_ROWS + 1] = {
    {2, 1, 7, 0, dbgpmGetAlertTimeRange},
    {2, 2, 1, 0, dbgpmGetTraceTimeRangeBasic},
    {2, 3, 2, 0, dbgpmGetTraceTimeRangeTypical},
    {2, 4, 4, 0, dbgpmGetTraceTimeRangeAll},
    {2, 5, 7, 0, dbgpmRefreshPkgInc},
    {2, 10, 7, 0, dbgpxExportZmwConfig},
    {2, 11, 7, 0, dbgpxExportZmwPkg},
    {2, 12, 7, 0, dbgpxExportZmwPkgIncident},
    {2, 13, 7, DBGPCEF_F_PASS2, dbgpxExportZmwPkgFile},
    {2, 14, 7, 0, dbgpxExportZmwPkgHist},
    {2, 15, 7, DBGPCEF_F_PASS2, dbgpxExportZmwFileMd},
    {2, 16, 7, DBGPCEF_F_PASS2, dbgpxExportZmwFileCopyLog},
    {3, 1, 7, 0, dbgeumExportActDef},
    {3, 2, 7, 0, dbgeumExportPrmDef},
    {3, 3, 7, 0, dbgeumExportAct},
    {3, 4, 7, 0, dbgeumExportPrm},
    {3, 5, 7, 0, dbgeumExportIncType},
    {3, 6, 7, 0, dbgeumExportIncTypeMap},
    {1, 1, 7, 0, dbgrimxistm_exp_incsch_bytime},
    {4, 1, 7, DBGPCEF_F_NOT_RO, dbghmp_exp_run_schema_and_reports},
    {4, 2, 7, DBGPCEF_F_ONLY_RO, dbgpxExportHmSchema},
    {5, 1, 7, 0, dbgupExportUserActLogs},
    {6, 1, 7, 0, dbggcCreateReportPkg},
    {7, 1, 7, 0, dbgpaGetKrxInfo},
    {8, 1, 7, 0, dbgpaCollectYrb},
    {10, 1, 7, 0, dbgpaGetWqxInfo},
    {0, 0, 0, 0, nullptr},
};

void dbgpmWriteWarningFile(dbgc *ctx, uint64_t pkgid, uint32_t seq, uint32_t filekind, const char *text,
                           uint32_t append, char *outpath) {
  dbgpm_fname fn{};
  dbgpmSetupNamePkgSeq(ctx, &fn, pkgid, seq, 0);
  fn.filekind = filekind;
  fileloc fl;
  memset(&fl, 0, sizeof fl);
  dbgpmGetDirName(ctx, &fn, &fl.path);
  dbgpmGetFileName(ctx, &fn, &fl.file, nullptr);
  char stack[512];
  // The text of the errors now on the stack. It is fetched before the log is opened, and the
  // caller may clear the stack once this function is back.
  size_t n = kgebem(gp(ctx), 1, stack, sizeof stack);
  if (n >= sizeof stack) n = strlen(stack);
  filedesc fd;
  dbgrfifd_init_filedesc(ctx, &fd);
  ok(ctx, dbgrfosf_open_stream_file(ctx, &fl, DBGRF_OF_CREATE | (append ? DBGRF_OF_APPEND : DBGRF_OF_TRUNC), &fd));
  int err = dbgc_protect(ctx, [&] {
    if (text) write_all(ctx, &fd, text, strlen(text));
    write_all(ctx, &fd, stack, n);
    // Each entry ends its line, so that an appended warning starts on a new one.
    if (n && stack[n - 1] != '\n') write_all(ctx, &fd, "\n", 1);
    // The log is a package file the caller is told of: on disk first.
    ok(ctx, dbgrfsysf_sync_stream_file(ctx, &fd, 1));
  });
  dbgrfcf_close_file(ctx, &fd);
  if (err) kgerse(gp(ctx));
  if (outpath) {
    char buf[DBGPM_PATH_SIZE + 80];
    ok(ctx, dbgrfgfpf_get_fileloc_pathfilename(ctx, &fl, buf, sizeof buf, DBGRF_FORM_PHYS, 0, 0));
    // outpath must hold DBGPM_PATH_SIZE bytes; a longer path is cut to fit.
    size_t len = strnlen(buf, DBGPM_PATH_SIZE - 1);
    memcpy(outpath, buf, len);
    outpath[len] = 0;
  }
}

// Builds the content of the next sequence: a history row with status 1, the directories, the
// callback context, two passes over dbgpCeft, the sync of the exports, and at last status 2 in
// history and package. A callback that fails becomes an entry in the finalize log. An error
// anywhere else drops the exports and is raised.
void dbgpFinalizePackageInt(dbgc *ctx, uint64_t pkgid, uint32_t mode, const dbgpgenctx *gen, dbgpfinwarn *warn) {
  dbgpfinwarn local;
  if (!warn) {
    memset(&local, 0, sizeof local);
    warn = &local;
  }
  dbgpm_pkgrec pkg;
  dbgpmVerifyPkgFetchErr(ctx, pkgid, &pkg, nullptr);
  // Allocated outside the barrier and freed behind it, so that success and failure take the same
  // way out.
  auto *cef = static_cast<dbgpcefctx *>(kghstack_alloc(gp(ctx), sizeof(dbgpcefctx), "dbgpFinalizePackage"));
  memset(cef, 0, sizeof *cef);
  int err = dbgc_protect(ctx, [&] {
    if (pkg.name_len == 0) {
      char pkey[DBGPM_PKEY_MAX + 1] = "";
      dbgpmGetPkeyForPid(ctx, pkg.problem_id, pkey);
      dbgpmGetDefPkgName(ctx, &pkg, pkey);
      dbgpmUpdatePkg(ctx, &pkg);
    }
    dbgpm_pkghistrec hist;
    memset(&hist, 0, sizeof hist);
    hist.package_id = pkgid;
    // last_sequence itself is not raised here. Finalizing the package again therefore works on the
    // same sequence, and the upsert of the history meets the row that is already there.
    hist.sequence = pkg.last_sequence + 1;
    hist.status = 1;
    hist.mode = mode;
    hist.archive_time.len = DBGPM_LEN_NOW;
    if (gen && gen->first_seq) {
      // An archive that builds on earlier ones records where they begin: first_seq 3 with sequence
      // 5 gives base 3 and the flag for a lower base. Otherwise the sequence is its own base.
      hist.base_sequence = gen->first_seq;
      if (gen->first_seq < hist.sequence) hist.flags |= DBGPM_HIST_BASE_BELOW;
    } else {
      hist.base_sequence = hist.sequence;
    }
    if (gen && gen->continuation) hist.flags |= DBGPM_HIST_CONTINUES;
    // Written before the callbacks run, so they find the row of this sequence; its status stays 1
    // until the end.
    dbgpmUpsertPkgHist(ctx, &hist);

    pathinfo pi;
    dbgpmCreateDirectory(ctx, DBGPM_DIR_SEQ, pkgid, hist.sequence, nullptr, &pi);
    // The export directory lies below that of the sequence, so the sequence comes first.
    dbgpmCreateDirectory(ctx, DBGPM_DIR_EXPORT, pkgid, hist.sequence, nullptr, &pi);

    cef->ctx = ctx;
    cef->pkgid = pkgid;
    cef->corr_level = pkg.correlation_level;
    std::vector<uint32_t> types;
    std::vector<uint64_t> ids = pkg_incidents(ctx, pkgid, false, &types);
    size_t total = ids.size();
    // The arrays in the context hold DBGPCEF_MAX_INC entries, and the count has 16 bits. total
    // keeps the full number for the warning further down.
    uint16_t cnt = uint16_t(total < size_t(DBGPCEF_MAX_INC) ? total : size_t(DBGPCEF_MAX_INC));
    // A package without incidents has empty lists, whose data may be null.
    if (cnt) {
      memcpy(cef->incids, ids.data(), sizeof(uint64_t) * cnt);
      memcpy(cef->inctypes, types.data(), sizeof(uint32_t) * cnt);
    }
    cef->inccnt = cnt;
    // Picks from the incident lists, so these have to be filled in before.
    dbgpmPickDrivingInc(ctx, cef);
    dbgpmGetPkgTimeRange(ctx, pkgid, &cef->begin_time, &cef->end_time);
    dbgpm_fname fn{};
    dbgpmSetupNameExport(ctx, &fn, pkgid, hist.sequence, 0);
    dbgpmGetDirName(ctx, &fn, &pi);
    snprintf(cef->dest, sizeof cef->dest, "%s", phys_dir(ctx, &pi).c_str());

    auto warned = [&](const char *line) {
      char path[DBGPM_PATH_SIZE] = "";
      dbgpmWriteWarningFile(ctx, pkgid, hist.sequence, DBGPM_FILE_FINALIZE_LOG, line, 1, path);
      // The identifying fields are set at the first warning. The path is set each time, but it is
      // the same log file for the whole run.
      if (!warn->warned) {
        warn->ctx = ctx;
        warn->warned = 1;
        warn->pkgid = pkgid;
        warn->seq = hist.sequence;
      }
      snprintf(warn->path, sizeof warn->path, "%s", path);
    };
    if (total > DBGPCEF_MAX_INC) {
      // The context holds the first 1000; the rest would go unnoticed.
      char line[512];
      snprintf(line, sizeof line, "Warning while finalize package %llu: %zu incidents, only the first %u included\n",
               (unsigned long long)pkgid, total, uint32_t(DBGPCEF_MAX_INC));
      warned(line);
    }

    bool ro = dbgpmReadOnlyHome(ctx) != nullptr;
    uint32_t disabled = param(ctx, 13, "dbgpFinalizePackageInt_1");
    dbgpxCollectExports(ctx, cef);
    // A continuation without a metadata sequence skips every callback. The sequence still gets its
    // rows, directories and final status.
    bool gen_skip = gen && gen->continuation && !gen->metadata_seq;
    // The second pass repeats the flagged exports of package files and file metadata, since
    // callbacks further down the table can record files after these exports ran in the first pass.
    for (uint32_t pass = 0; pass < 2; ++pass) {
      for (const dbgpcef *row = dbgpCeft; row->compid; ++row) {
        if (cef->corr_level && !(row->levels & cef->corr_level)) continue;
        if (pass && !(row->flags & DBGPCEF_F_PASS2)) continue;
        if (ro && (row->flags & DBGPCEF_F_NOT_RO)) continue;
        if (!ro && (row->flags & DBGPCEF_F_ONLY_RO)) continue;
        if (gen_skip) continue;
        // Each component has one bit in parameter 13: component 4 is switched off by the value 8.
        if (disabled & (1u << (row->compid - 1))) continue;
        // The callbacks of a component have their bits in the parameter 13 plus its number. For
        // component 2 that is parameter 15, where the value 4 switches off callback 3.
        if (param(ctx, 13 + row->compid, "dbgpFinalizePackageInt_2") & (1u << (row->cbid - 1))) continue;
        if (!row->cb) continue;
        // Tells the callback, and a dump of the context, which component is running.
        cef->compid = row->compid;
        // A component may fail by returning 0 with its error kept rather
        // than raising: either way it is a warning.
        int32_t top = kgetop(gp(ctx));
        if (!dbgc_protect(ctx, [&] {
              if (!row->cb(ctx, cef) && kgetop(gp(ctx)) > top) kgerse(gp(ctx));
            }))
          continue;
        char line[512];
        snprintf(line, sizeof line, "Warning while finalize package %llu (%d.%d):\n", (unsigned long long)pkgid,
                 int(row->compid), int(row->cbid));
        warned(line);
        // Cleared after the warning was written, because the log entry takes its text from this
        // stack. The loop then goes on with the next callback.
        kgeres_where(gp(ctx), "dbgpFinalizePackageInt");
      }
    }
    // The exports were written unsynced: on disk before the rows that
    // name them commit and before any archive reads them.
    dbgpxSyncExports(ctx, cef);
    if (warn->warned) {
      hist.flags |= DBGPM_HIST_WARNED;
      // The log goes into the package as a file of its own, so whoever unpacks it can see what is
      // missing.
      dbgpmUpsertFileString(ctx, pkgid, 0, 2, 0, warn->path, 0);
    }
    // The status changes to 2 here, with the callbacks done and the exports on disk; an error
    // before this point does not reach it.
    hist.status = 2;
    dbgpmUpsertPkgHist(ctx, &hist);
    pkg.status = 2;
    dbgpmUpdatePkg(ctx, &pkg);
  });
  if (err) dbgpxDropExports(ctx);
  kghstack_free(gp(ctx), cef);
  if (err) kgerse(gp(ctx));
}

void dbgpmDumpCefCtx(dbgc *ctx, const dbgpcefctx *cef) {
  if (!dbgvciso_output) return;
  dbgvciso_output(ctx, "--------------------------------------\n");
  dbgvciso_output(ctx, "Component id:   %d\n", int(cef->compid));
  dbgvciso_output(ctx, "Package_id:     %lld\n", (long long)cef->pkgid);
  dbgvciso_output(ctx, "Inc number:     %d\n", int(cef->inccnt));
  for (uint16_t i = 0; i < cef->inccnt && i < DBGPCEF_MAX_INC; ++i) {
    const char *t = cef->inctypes[i] == 0 ? "Main" : cef->inctypes[i] == 1 ? "Correlated" : nullptr;
    if (!t) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetIncTypeStr_1", 1, KGE_NUM(cef->inctypes[i]));
    dbgvciso_output(ctx, "Incident id: %4llu, type %d (%s)\n", (unsigned long long)cef->incids[i],
                 int(cef->inctypes[i]), t);
  }
  // The stored strings are printed as they are, with no line end after this one.
  dbgvciso_output(ctx, "Destination:    %s", cef->dest);
  dbgvciso_output(ctx, "Start time:     ");
  dbgpmDumpLdiTime(ctx, &cef->begin_time);
  dbgvciso_output(ctx, "End time:       ");
  dbgpmDumpLdiTime(ctx, &cef->end_time);
}

int dbgpmGetAlertTimeRange(dbgc *ctx, dbgpcefctx *cef) {
  // XML alert logs changed since the start of the range.
  const char *none = nullptr;
  fileloc fl;
  memset(&fl, 0, sizeof fl);
  ok(ctx, dbgrfspsda_set_pathinfo_svctypediralt(ctx, &fl.path, DBGR_SVC_ALERT, 0, none, none, none, none, none,
                                                nullptr));
  std::string dir = phys_dir(ctx, &fl.path);
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      struct stat st;
      // Links, directories and other special entries are passed over; regular files alone are
      // recorded.
      if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        names.push_back(e->d_name);
    }
    closedir(d);
  }
  // readdir gives no fixed order. Sorting lets the files be recorded, and receive their ids, in
  // the order of their names.
  std::sort(names.begin(), names.end());
  for (const std::string &n : names) {
    ok(ctx, dbgrfsff_set_fileinfo_fullname(ctx, &fl.file, n.c_str()));
    ldidate mt;
    if (!dbgrfgft_get_file_time(ctx, &fl, &mt, 2)) kgerse(gp(ctx));
    // A log changed exactly at the start still counts. The end of the range is not looked at,
    // since a log changed later can hold entries from within it.
    if (compare(ctx, &mt, &cef->begin_time, "dbgpmGetDirTimeRangeCb_1") >= 0)
      dbgpmUpsertFileLoc(ctx, cef->pkgid, DBGPM_EXCLUDE_KEEP, 0, 0, &fl);
  }
  // Text alert logs in the trace directory, whatever their time.
  memset(&fl, 0, sizeof fl);
  ok(ctx, dbgrfspsda_set_pathinfo_svctypediralt(ctx, &fl.path, DBGR_SVC_TRACE, 0, none, none, none, none, none,
                                                nullptr));
  std::string tdir = phys_dir(ctx, &fl.path);
  names.clear();
  if (DIR *d = opendir(tdir.c_str())) {
    while (dirent *e = readdir(d)) {
      struct stat st;
      size_t len = strlen(e->d_name);
      // The length test keeps the two ends from overlapping: "alert" and ".log" need 9 characters,
      // so alert.log is the shortest name that passes.
      if (len >= 9 && strncmp(e->d_name, "alert", 5) == 0 && strcmp(e->d_name + len - 4, ".log") == 0 &&
          fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const std::string &n : names)
    dbgpmUpsertFileString2(ctx, cef->pkgid, DBGPM_EXCLUDE_KEEP, 0, 0, tdir.c_str(), n.c_str(), 0);
  return 1;
}

}  // extern "C"

namespace {

// Files recorded in insert-if-absent batches: the metadata rows of files
// not yet known get ids from a block reserved at once and go in through
// one open of the relation, and the package-file rows that are missing
// are added by one statement. Existing metadata rows keep their id,
// source and incident; an existing package-file row keeps its exclude
// status unless the batch sets one.
enum : uint32_t { kTraceBatch = 2000 };

// One batch of files on its way into the two relations. The key at index i may use the id first +
// i, so keys must not hold more entries than capacity, the number of ids reserved.
struct TraceBatch {
  uint64_t pkgid;
  // The position of the time window in its series. From 1 on, a file without a begin time ends the
  // batch at once.
  uint32_t window;
  dbgripinx keys;          // the file handles of the batch, whole
  uint64_t first = 0;      // first id of the reserved block
  uint32_t capacity = kTraceBatch;
  uint32_t source = 0;     // of new metadata rows
  uint32_t exclude = DBGPM_EXCLUDE_KEEP;
};

// The stored text of a file handle, as the engine compares it.
std::string bfile_text(dbgc *ctx, filehdl *fh) {
  char text[DBGRF_BFILE_BUF + 1];
  memset(text, 0, sizeof text);
  ok(ctx, dbgrfcfb_convert_filehdl_bfile(ctx, DBGRF_CFB_TO_TEXT, fh, text));
  uint32_t len = 0;
  ok(ctx, dbgrfbfs_bfile_size(ctx, text, 1, &len));
  // The length is bounded by the buffer. The memo and the maps compare these texts byte by byte,
  // so both sides have to come from this function.
  return std::string(text, len < DBGRF_BFILE_BUF ? len : uint32_t(DBGRF_BFILE_BUF));
}

// The file references of the current home's ZMW_FILE_METADATA: a 64-bit
// hash of a reference's stored text to its file id, in the context's heap,
// so that recording a file does not scan the relation. Built by one scan;
// kept across the context's operations while the relation's sequence and
// its file's change signature stand where its last operation left them
// (rows written elsewhere need not move the sequence: an import, an
// explicit id). A hit is confirmed against its row, so a hash collision or
// a row gone only costs a scan.
constexpr uint32_t kMemoFirst = 1u << 12, kMemoMaxSlots = 1u << 17;
// valid says that the slots mirror the relation; lastseq, sig and home are the state they were
// built for. A difference in any of them at the start of an operation means a rebuild.
struct FileRefs {
  bool valid;
  bool in_use;  // by the operation under way (checked once)
  uint32_t op;  // serial of the operation under way
  uint64_t lastseq;
  dbgrmflsig sig;
  // cap is a power of two, as the mask in memo_slot needs, and used stays at three quarters of it
  // or below.
  uint32_t used, cap;
  MemoSlot *slots;
  char home[PATH_MAX];
};

FileRefs *refs_of(dbgc *ctx) { return static_cast<FileRefs *>(ctx->pkg_filerefs); }

uint64_t ref_hash(const std::string &text) {
  uint64_t h = std::hash<std::string_view>()(std::string_view(text));
  return h ? h : 1;
}

// The slot of a hash: its own, or the free one where it would go.
MemoSlot *memo_slot(FileRefs *m, uint64_t h) {
  // The search starts at the hash modulo cap and moves on, around the end, to the slot with the
  // same hash or the first free one. With cap 4096 the hash 8195 starts at slot 3. It ends because
  // memo_put keeps part of the table free. Entries are not removed singly, as a hole would cut off
  // those behind it.
  for (uint32_t i = uint32_t(h) & (m->cap - 1);; i = (i + 1) & (m->cap - 1))
    if (!m->slots[i].file_id || m->slots[i].hash == h) return &m->slots[i];
}

MemoSlot *alloc_slots(dbgc *ctx, uint32_t cap) {
  void *p = kghalf(gp(ctx), ctx->heap, sizeof(MemoSlot) * cap, 0, 0, "zmw file references");
  memset(p, 0, sizeof(MemoSlot) * cap);
  return static_cast<MemoSlot *>(p);
}

// False when the memo is full: it is given up until the next rebuild.
bool memo_put(dbgc *ctx, FileRefs *m, uint64_t h, const dbgpm_filemdrec &rec, uint32_t op) {
  MemoSlot *s = memo_slot(m, h);
  if (s->file_id) return true;  // the first recording counts
  // The table doubles at three quarters: with 4096 slots when 3072 are used. At the largest size
  // of 131072 slots the memo gives up with 98304 entries.
  if (m->used >= m->cap / 4 * 3) {
    if (m->cap >= kMemoMaxSlots) {
      m->valid = false;
      return false;
    }
    MemoSlot *old = m->slots;
    uint32_t oldcap = m->cap;
    m->slots = alloc_slots(ctx, oldcap * 2);
    m->cap = oldcap * 2;
    // Each entry gets a new place, since the mask, and with it the starting slot, has changed.
    for (uint32_t i = 0; i < oldcap; ++i)
      if (old[i].file_id) *memo_slot(m, old[i].hash) = old[i];
    kghfrf(gp(ctx), ctx->heap, old, "zmw file references");
    // s pointed into the old array, which has just been freed.
    s = memo_slot(m, h);
  }
  *s = MemoSlot{h, rec.file_id, rec.incident_id, rec.source, rec.flags, op};
  ++m->used;
  return true;
}

const MemoSlot *memo_find(FileRefs *m, const std::string &text, bool *this_op) {
  // The slot is matched by hash and not by text, so callers compare the text of the row before
  // they rely on an entry of an earlier operation.
  const MemoSlot *s = memo_slot(m, ref_hash(text));
  *this_op = s->file_id && s->op == m->op;
  return s;
}

std::string stored_text(dbgc *ctx, const dbgpm_filemdrec *rec) {
  filehdl fh;
  handle_of(ctx, rec, &fh);
  return bfile_text(ctx, &fh);
}

uint64_t memo_lastseq(dbgc *ctx) {
  uint64_t last = 0;
  if (!dbgripglsq_get_lastseq(ctx, DBGPM_RID_FILEMD, nullptr, &last)) kgerse(gp(ctx));
  return last;
}

bool same_sig(const dbgrmflsig &a, const dbgrmflsig &b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.msec == b.msec && a.mnsec == b.mnsec &&
         a.csec == b.csec && a.cnsec == b.cnsec;
}

// The memo for this operation, rebuilt when the relation moved on behind
// it (or with rebuild); null when it cannot serve (outside an operation,
// no home, a read-only home, too many rows).
FileRefs *memo_ready(dbgc *ctx, bool rebuild) {
  FileRefs *m = refs_of(ctx);
  // The state was compared when the operation first asked. Later calls take the memo as it is, or
  // get null if it has become invalid since.
  if (m && m->in_use && !rebuild) return m->valid ? m : nullptr;
  hvdhome *h = dbgpmCurHome(ctx);
  if (!t_opdepth || !h || dbgpmReadOnlyHome(ctx) || strlen(h->homedir) >= sizeof m->home) return nullptr;
  if (!m) {
    m = static_cast<FileRefs *>(kghalf(gp(ctx), ctx->heap, sizeof(FileRefs), 0, 0, "zmw file references"));
    memset(m, 0, sizeof *m);
    ctx->pkg_filerefs = m;
  }
  // The serial goes on by one with each operation and skips 0 when it wraps, because 0 marks
  // entries that a scan found.
  if (!m->in_use) m->op = m->op + 1 ? m->op + 1 : 1;
  m->in_use = true;
  // Sequence and signature are taken before the scan, and these same values are stored with the
  // finished memo.
  uint64_t last = memo_lastseq(ctx);
  dbgrmflsig sig;
  if (!dbgripgsg_get_signature(ctx, DBGPM_RID_FILEMD, nullptr, &sig)) {
    m->valid = false;
    return nullptr;
  }
  if (!rebuild && m->valid && m->lastseq == last && same_sig(m->sig, sig) && strcmp(m->home, h->homedir) == 0)
    return m;
  // Valid only once the scan went through.
  m->valid = false;
  if (m->slots) kghfrf(gp(ctx), ctx->heap, m->slots, "zmw file references");
  // The pointer is null between the free and the new allocation, so that an allocation that raises
  // leaves no pointer to freed memory.
  m->slots = nullptr;
  m->slots = alloc_slots(ctx, kMemoFirst);
  m->cap = kMemoFirst;
  m->used = 0;
  bool fits = true;
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, nullptr);
  alignas(8) dbgpm_filemdrec rec;
  dbgrip_each_row(ctx, DBGPM_RID_FILEMD, &pred, &rec, [&] {
    filehdl fh;
    handle_of(ctx, &rec, &fh);
    fits = memo_put(ctx, m, ref_hash(bfile_text(ctx, &fh)), rec, 0);
    // The scan ends when the memo is full. It then stays invalid, and the callers search the
    // relation instead.
    return !fits;
  });
  if (!fits) return nullptr;
  strcpy(m->home, h->homedir);
  m->lastseq = last;
  m->sig = sig;
  m->valid = true;
  return m;
}

// The stored texts of rows by id, for confirming hits.
std::unordered_map<uint64_t, std::string> texts_by_id(dbgc *ctx, const std::vector<uint64_t> &ids) {
  std::unordered_map<uint64_t, std::string> out;
  // Nothing to confirm, so the relation is not opened.
  if (ids.empty()) return out;
  dbgrmevec vec = seq_list(ids.data(), uint16_t(ids.size()));
  dbgrippred pred;
  keyed(ctx, &pred, "file_id in :1", true, {Key{&vec, 8, DBGRIP_BT_LIST}});
  alignas(8) dbgpm_filemdrec rec;
  dbgrip_each_row(ctx, DBGPM_RID_FILEMD, &pred, &rec, [&] {
    filehdl fh;
    handle_of(ctx, &rec, &fh);
    out.emplace(rec.file_id, bfile_text(ctx, &fh));
    return false;
  });
  return out;
}

}  // namespace

namespace {

void memo_note(dbgc *ctx, filehdl *fh, const dbgpm_filemdrec *rec) {
  FileRefs *m = refs_of(ctx);
  // The entry carries the serial of the running operation, so memo_find reports it as its own and
  // no row has to confirm it. Its transaction holds the row.
  if (m && m->in_use && m->valid) memo_put(ctx, m, ref_hash(bfile_text(ctx, fh)), *rec, m->op);
}

void memo_end(dbgc *ctx, bool committed) {
  FileRefs *m = refs_of(ctx);
  if (!m || !m->in_use) return;
  // The next operation has to check the memo against the relation again.
  m->in_use = false;
  // What this operation wrote is the memo's state now.
  if (!committed || !m->valid || dbgc_protect(ctx, [&] {
        // The operation's own inserts moved the sequence and the file. Without taking both anew,
        // the next operation would see a change and rebuild the memo for nothing.
        m->lastseq = memo_lastseq(ctx);
        if (!dbgripgsg_get_signature(ctx, DBGPM_RID_FILEMD, nullptr, &m->sig)) m->valid = false;
      }))
    m->valid = false;
}

// A file of the batch by its path relative to the home.
void add_batch_key(dbgc *ctx, TraceBatch *b, const char *rel) {
  // The first key of a batch reserves its ids. Flushing sets the count back to 0, so the next file
  // takes a fresh block.
  if (b->keys.count == 0) {
    // The memo is checked before the ids move the relation on.
    memo_ready(ctx);
    // One block of ids per batch; ids not used are skipped.
    const char *ro = dbgpmReadOnlyHome(ctx);
    ok(ctx, ro ? dbgripasq2_alloc_newseq_2(ctx, DBGPM_RID_FILEMD, ro, nullptr, &b->first, b->capacity)
               : dbgripasq_alloc_newseq(ctx, DBGPM_RID_FILEMD, nullptr, &b->first, b->capacity));
  }
  // The handle is built in place in the record that the key list hands out, and counts once it has
  // been added.
  auto *fh = static_cast<filehdl *>(dbgripinxgnr_get_newrecb(ctx, &b->keys));
  ok(ctx, dbgrfifh_init_filehdl(ctx, fh));
  ok(ctx, dbgrfcsf_convert_string_fileloc(ctx, rel, 0, &fh->location));
  dbgripinxar_add_record(ctx, &b->keys, uint32_t(sizeof(filehdl)));
}

void add_trace_key(dbgc *ctx, TraceBatch *b, const char *dir, const char *name) {
  char rel[DBGPM_PATH_SIZE], path[DBGPM_PATH_SIZE];
  dbgpmConvertPathToRelAlt(ctx, dir, rel, 0);
  slerc e;
  slercClear(&e);
  // The file layer's form is used here, so the reference reads the same as one recorded singly by
  // dbgpmUpsertFileString2.
  slgfn(&e, rel, name, nullptr, nullptr, path, sizeof path);
  if (e.slercoer) {
    kgersc(gp(ctx), &e);
    kgesec3(gp(ctx), dbgc_fac(ctx), 48164, KGE_STR("dbgpmGetFileByTimeCb"), KGE_STR(rel), KGE_STR(name));
  }
  add_batch_key(ctx, b, path);
}

// Rows of one relation inserted through one open context: fill(k) sets
// the k-th row in *work; a relation with a BFILE field takes the handle
// whole from *fh.
void insert_rows(dbgc *ctx, uint32_t rid, void *work, size_t count, filehdl *fh,
                 const std::function<void(size_t)> &fill) {
  if (!count) return;
  dbgripitcx itcx;
  dbgripclr_clear_itcx(&itcx);
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, nullptr);
  pred.althome = dbgpmReadOnlyHome(ctx);
  int err = dbgc_protect(ctx, [&] {
    ok(ctx, dbgrip_start_iterator(ctx, &itcx, rid, nullptr, work, DBGRIP_MODE_UPDATE, &pred));
    ok(ctx, dbgriprfdl_refresh_dlens(ctx, &itcx, DBGRIP_DL_TOENG));
    void *vals[DBGRIP_MAX_FIELDS];
    uint16_t lens[DBGRIP_MAX_FIELDS];
    // The copies are made once for all rows. They hold addresses, and fill() changes what lies
    // there, so each insert sees the new values without setting the arrays up again.
    memcpy(vals, itcx.vals, sizeof vals);
    memcpy(lens, itcx.lens, sizeof lens);
    if (fh) {
      uint16_t f = dbgripmfn_map_fname2fid(ctx, rid, "bfile");
      uint16_t e = f < DBGRIP_MAX_FIELDS ? itcx.fidx[f] : uint16_t(DBGRIP_NOFIELD);
      if (e >= DBGRIP_MAX_FIELDS) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetFileByTimeCb_1", 1, KGE_NUM(e));
      vals[e] = fh;
      lens[e] = uint16_t(sizeof *fh);
    }
    for (size_t k = 0; k < count; ++k) {
      fill(k);
      // The last argument is set for the final row alone.
      ok(ctx, dbgrip_insdrv_clntmem(ctx, &itcx, rid, vals, lens, k + 1 == count));
    }
  });
  if (err) {
    // After an error the iterator is left in the middle of its work and is cleaned up before the
    // raise.
    dbgripicl_iter_cleanup(ctx, &itcx);
    kgerse(gp(ctx));
  }
}

// New metadata rows, the handle taken whole.
void insert_trace_rows(dbgc *ctx, TraceBatch *b, const std::vector<uint32_t> &todo, const std::vector<uint64_t> &ids) {
  if (todo.empty()) return;
  alignas(8) dbgpm_filemdrec work;
  dbgpmInitFileMetadata(ctx, &work);
  work.source = b->source;
  filehdl fh;
  insert_rows(ctx, DBGPM_RID_FILEMD, &work, todo.size(), &fh, [&](size_t k) {
    memcpy(&fh, b->keys.recs + size_t(todo[k]) * b->keys.recsz, sizeof fh);
    work.file_id = ids[todo[k]];
  });
}

// Records one batch: the texts of all files are made, known files are found through the memo or
// one scan, the unknown ones get metadata rows, and then the rows of the package are added. At the
// end the batch is empty and can be filled again.
void flush_trace_batch(dbgc *ctx, TraceBatch *b) {
  uint32_t n = b->keys.count;
  if (!n) return;
  std::unordered_map<std::string, uint64_t> known;
  std::vector<std::string> texts(n);
  for (uint32_t i = 0; i < n; ++i)
    texts[i] = bfile_text(ctx, reinterpret_cast<filehdl *>(b->keys.recs + size_t(i) * b->keys.recsz));
  FileRefs *memo = memo_ready(ctx);
  // Round 0 takes the memo as it is. If a row contradicts it, the memo is rebuilt and round 1
  // tries again. After a second contradiction memo is null and the scan below decides.
  for (int round = 0; memo && round < 2; ++round) {
    // The memo's hits, each confirmed by its row; a stale one rebuilds it.
    std::vector<uint64_t> hits;
    bool mine = false;
    for (uint32_t i = 0; i < n; ++i)
      if (uint64_t id = memo_find(memo, texts[i], &mine)->file_id; id && !mine) hits.push_back(id);
    auto stored = texts_by_id(ctx, hits);
    bool stale = false;
    for (uint32_t i = 0; i < n && !stale; ++i) {
      uint64_t id = memo_find(memo, texts[i], &mine)->file_id;
      if (!id) continue;
      auto it = stored.find(id);
      // An entry is stale when its row is gone or holds another file, as after a clash of hashes.
      stale = !mine && (it == stored.end() || it->second != texts[i]);
      known.emplace(texts[i], id);
    }
    if (!stale) break;
    // What the stale memo supplied is thrown away, since entries found before the contradiction
    // may be wrong too.
    known.clear();
    memo = round ? nullptr : memo_ready(ctx, true);
  }
  if (!memo) {
    // The stored rows of the batch's files, found in one scan.
    dbgrippred pred;
    // The handles lie side by side: a plain in-list of them.
    dbgrmevec vec{uint16_t(n), DBGRM_T_BFILE, 0, 0, b->keys.recs};
    keyed(ctx, &pred, "bfile in :1", true, {Key{&vec, uint16_t(sizeof(filehdl)), DBGRIP_BT_LIST}});
    alignas(8) dbgpm_filemdrec rec;
    dbgrip_each_row(ctx, DBGPM_RID_FILEMD, &pred, &rec, [&] {
      filehdl fh;
      handle_of(ctx, &rec, &fh);
      known.emplace(bfile_text(ctx, &fh), rec.file_id);
      return false;
    });
  }
  std::vector<uint64_t> ids(n);
  std::vector<uint32_t> todo, old;
  for (uint32_t i = 0; i < n; ++i) {
    // emplace looks up and reserves in one step: a known text gives its stored id, a new one takes
    // first + i. A file that occurs twice, say at 2 and 5 with first 500, gets 502 the first time
    // and finds 502 the second time. The repeat thus lands in old and is not inserted again.
    auto [it, fresh] = known.emplace(texts[i], b->first + i);
    ids[i] = it->second;
    (fresh ? todo : old).push_back(i);
  }
  // The metadata rows go in before the package rows that refer to their ids.
  insert_trace_rows(ctx, b, todo, ids);
  if (memo)
    for (uint32_t i : todo) {
      // Incident and flags are 0, as in the rows that insert_trace_rows has just written.
      alignas(8) dbgpm_filemdrec r{};
      r.file_id = ids[i];
      r.source = b->source;
      memo_put(ctx, memo, ref_hash(texts[i]), r, memo->op);
    }
  // Files new to the home have fresh ids, so no package row yet.
  uint32_t exclude = b->exclude == DBGPM_EXCLUDE_KEEP ? 0 : b->exclude;
  dbgpm_pkgfilerec work{b->pkgid, 0, 0, exclude};
  insert_rows(ctx, DBGPM_RID_PKGFILE, &work, todo.size(), nullptr, [&](size_t k) { work.file_id = ids[todo[k]]; });
  if (b->exclude != DBGPM_EXCLUDE_KEEP) {
    // A file known before may have a package row of the other status.
    for (uint32_t i : old) {
      // Each file is upserted singly, as the status may have to change in a row that exists.
      dbgpm_pkgfilerec r{b->pkgid, ids[i], 0, b->exclude};
      dbgpmUpsertPkgFile(ctx, &r);
    }
  } else if (!old.empty()) {
    // The package rows that are missing; present ones keep their status.
    dbgripinx pf;
    uint16_t fid = dbgripmfn_map_fname2fid(ctx, DBGPM_RID_PKGFILE, "file_id");
    ok(ctx, dbgripinxi_init(ctx, &pf, DBGPM_RID_PKGFILE, fid, DBGRM_T_SEQ, uint16_t(sizeof(dbgpm_pkgfilerec)),
                            uint32_t(old.size())));
    int err = dbgc_protect(ctx, [&] {
      // Equal ids in one batch are inserted once.
      for (uint32_t i : old) {
        auto *r = static_cast<dbgpm_pkgfilerec *>(dbgripinxgnr_get_newrecb(ctx, &pf));
        *r = dbgpm_pkgfilerec{b->pkgid, ids[i], 0, 0};
        dbgripinxar_add_record(ctx, &pf, 8);
      }
      uint64_t pkgid = b->pkgid;
      dbgripinx *ref = &pf;
      dbgrippred pred;
      keyed(ctx, &pred, "package_id = :1 and file_id in :2", true, {seq(pkgid), Key{&pf, 8, DBGRIP_BT_INX}});
      ok(ctx, dbgripinxd_insnx_drv(ctx, DBGPM_RID_PKGFILE, &pred, &ref));
    });
    // The list is destroyed before a possible error is raised, so it is freed on both paths.
    dbgripinxdt_destroy(ctx, &pf);
    if (err) kgerse(gp(ctx));
  }
  // Emptied at the very end, because the handles are read from it up to the inserts.
  dbgripinxrs_reset(&b->keys);
}

int trace_file_cb(dbgc *ctx, void *cbctx, dbgvf_fentry *fe) {
  auto *b = static_cast<TraceBatch *>(cbctx);
  auto *v = reinterpret_cast<const fentry_view *>(fe);
  if (!v->name || !v->namelen) return 0;
  std::string name(v->name, v->namelen);
  size_t n = name.size();
  // A metadata file is not recorded by itself here; it comes in with its trace file below.
  if (n > 4 && name.compare(n - 4, 4, ".trm") == 0) return 0;
  // An entry without a path belongs to the current directory.
  std::string dir = v->path && v->pathlen ? std::string(v->path, v->pathlen) : std::string(".");
  add_trace_key(ctx, b, dir.c_str(), name.c_str());
  if (n > 4 && name.compare(n - 4, 4, ".trc") == 0 && dbgvf_get_trace_meta_file) {
    char meta[512];
    uint32_t size = sizeof meta;
    ok(ctx, dbgvf_get_trace_meta_file(ctx, dir.c_str(), uint32_t(dir.size()), name.c_str(), uint32_t(n), meta, &size));
    if (size) {
      meta[size < sizeof meta ? size : sizeof meta - 1] = 0;
      add_trace_key(ctx, b, dir.c_str(), meta);
    }
  }
  // Room for the next file and its metadata file; a window's file with
  // no begin time ends the batch.
  if (b->keys.count >= kTraceBatch - 1 || (b->window && v->btime == 0)) flush_trace_batch(ctx, b);
  return 0;
}

void trace_window(dbgc *ctx, dbgpcefctx *cef, const ldidate *begin, const ldidate *end, uint32_t window) {
  // Without a reader of trace files there is nothing to record, and the window is skipped without
  // an error.
  if (!dbgpm_trace_files_seam && !dbgvf_get_trace_file_by_timerange) return;
  TraceBatch b{cef->pkgid, window, {}, 0};
  ok(ctx, dbgripinxi_init(ctx, &b.keys, DBGPM_RID_FILEMD, DBGRIP_NOFIELD, DBGRM_T_BFILE, uint16_t(sizeof(filehdl)),
                          kTraceBatch));
  int err = dbgc_protect(ctx, [&] {
    if (dbgpm_trace_files_seam)
      ok(ctx, dbgpm_trace_files_seam(ctx, begin, end, trace_file_cb, &b, 0));
    else
      ok(ctx, dbgvf_get_trace_file_by_timerange(ctx, begin, end, trace_file_cb, &b, 0));
    // Records what the callback left in the last, partly filled batch.
    flush_trace_batch(ctx, &b);
  });
  dbgripinxdt_destroy(ctx, &b.keys);
  if (err) kgerse(gp(ctx));
}

}  // namespace

extern "C" {

void dbgpmForgetFileRefs(dbgc *ctx) {
  // Within a running operation the memo is out of use from here on; the next operation builds it
  // again.
  if (FileRefs *m = refs_of(ctx)) m->valid = false;
  conf_memo_drop();
}

void dbgpmRecordFileNames(dbgc *ctx, uint64_t pkgid, const char *const *paths, uint16_t count, uint32_t exclude,
                          uint32_t source) {
  if (!count) return;
  // capacity is the number of paths, so one block of ids covers them all and the batch is flushed
  // once, at the end.
  TraceBatch b{pkgid, 0, {}, 0, count, source, exclude};
  ok(ctx, dbgripinxi_init(ctx, &b.keys, DBGPM_RID_FILEMD, DBGRIP_NOFIELD, DBGRM_T_BFILE, uint16_t(sizeof(filehdl)),
                          count));
  int err = dbgc_protect(ctx, [&] {
    for (uint16_t i = 0; i < count; ++i) {
      char rel[DBGPM_PATH_SIZE];
      dbgpmConvertPathToRelAlt(ctx, paths[i], rel, 0);
      add_batch_key(ctx, &b, rel);
    }
    flush_trace_batch(ctx, &b);
  });
  dbgripinxdt_destroy(ctx, &b.keys);
  if (err) kgerse(gp(ctx));
}

int dbgpmGetTraceTimeRangeAll(dbgc *ctx, dbgpcefctx *cef) {
  trace_window(ctx, cef, &cef->begin_time, &cef->end_time, 0);
  return 1;
}

int dbgpmGetTraceTimeRangeTypical(dbgc *ctx, dbgpcefctx *cef) {
  std::vector<uint64_t> mains;
  for (uint16_t i = 0; i < cef->inccnt && i < DBGPCEF_MAX_INC; ++i)
    if (cef->inctypes[i] == 0) mains.push_back(cef->incids[i]);
  if (mains.empty()) return 1;
  uint16_t n = uint16_t(mains.size());
  std::vector<ldidate> starts(n), ends(n);
  // n goes in as the number of Main incidents and comes back as the number of windows, fewer where
  // windows overlap.
  dbgpmGetIncCorrTime(ctx, mains.data(), &n, starts.data(), ends.data());
  // j is handed on as the window's position, so the first window is treated differently from the
  // rest in trace_file_cb.
  for (uint16_t j = 0; j < n; ++j) trace_window(ctx, cef, &starts[j], &ends[j], j);
  return 1;
}

int dbgpmGetTraceTimeRangeBasic(dbgc *ctx, dbgpcefctx *cef) {
  if (!dbgvf_get_procfile_from_incfile || cef->inccnt == 0) return 1;
  dbgrmevec vec = seq_list(cef->incids, cef->inccnt);
  uint32_t bit = 1;
  dbgrippred pred;
  keyed(ctx, &pred, "incident_id in :1 and flags &= :2", false, {Key{&vec, 8, DBGRIP_BT_LIST}, ub4(bit)});
  alignas(8) uint8_t rec[INCFILE_SIZE + 8];
  // The file references are gathered first and followed up after the scan has ended.
  std::vector<fileloc> files;
  dbgrip_each_row(ctx, RID_INCFILE, &pred, rec, [&] {
    fileloc fl;
    memcpy(&fl, rec + 16, sizeof fl);
    files.push_back(fl);
    return false;
  });
  for (const fileloc &fl : files) {
    if (!dbgrfcfe_check_file_existence(ctx, &fl, 0)) continue;
    char dir[DBGPM_PATH_SIZE + 80], name[DBGPM_PATH_SIZE + 80], proc[DBGPM_PATH_SIZE];
    ok(ctx, dbgrfgpp_get_pathinfo_pathname(ctx, &fl.path, dir, sizeof dir, DBGRF_FORM_PHYS, 0, 0));
    ok(ctx, dbgrfgff_get_fileinfo_filename(ctx, &fl.file, name, sizeof name));
    // The incident file leads to the trace file of the process that wrote it. Where that cannot be
    // worked out, the file is passed over.
    if (!dbgvf_get_procfile_from_incfile(ctx, proc, dir, name)) continue;
    const char *none = nullptr;
    pathinfo tp;
    ok(ctx, dbgrfspsda_set_pathinfo_svctypediralt(ctx, &tp, DBGR_SVC_TRACE, 0, none, none, none, none, none,
                                                  nullptr));
    // The process file is looked for in the trace directory of the current home, not beside the
    // incident file.
    record_trace(ctx, cef->pkgid, phys_dir(ctx, &tp).c_str(), proc, 0);
  }
  return 1;
}

int dbgpmRefreshPkgInc(dbgc *ctx, dbgpcefctx *cef) {
  for (uint16_t i = 0; i < cef->inccnt && i < DBGPCEF_MAX_INC; ++i) {
    dbgpm_pkgincrec pi;
    // An incident that has left the package since the list was made is passed over.
    if (!dbgpmReadPkgInc(ctx, cef->pkgid, cef->incids[i], &pi)) continue;
    dbgpmRefreshIncFiles(ctx, &pi);
    dbgpmGetHmiIncFiles(ctx, &pi, 1);
    dbgpmGetHmiIncFiles(ctx, &pi, 0);
  }
  return 1;
}

}  // extern "C"

// ------------------------------------------------ metadata document, history

#include "diag/repository/xml/dbgxtk.h"
#include "platform/nls/lxdbg.h"
#include "platform/xml/xml.h"

namespace {

// A toolkit context in the language's character set; destroyed quietly.
struct XmlDoc {
  explicit XmlDoc(dbgc *c) : ctx(c) {}
  ~XmlDoc() {
    // mctx shows whether init() got far enough for something to be destroyed. Errors of the
    // destruction are dropped, because the destructor may run while another error is on its way to
    // the caller.
    if (tk.mctx) {
      int32_t before = kgetop(gp(ctx));
      dbgc_protect(ctx, [&] { dbgxtkDestroyXmlCtx(gp(ctx), &tk); });
      kge::drop_to(gp(ctx), before);
    }
  }
  void init() {
    if (!ctx->nls.lxhnd || !ctx->nls.glo) dbgfdin_diagctx_init_nls(ctx);
    auto *lid = static_cast<lxlhd *>(ctx->nls.lxhnd);
    auto *glo = static_cast<lxglo *>(ctx->nls.glo);
    const char *enc = lxhid2name(LXH_ITEM_CHARSET, lxhh2ci(lid, glo), glo);
    dbgxtkInitXmlCtx(gp(ctx), &tk, ctx->heap, DBGXTK_INIT_SUBHEAP, lid, enc, glo);
  }
  // Writes what was built into the trace; errors of the dump are dropped.
  void dump() {
    // When the set-up failed there is no document to show.
    if (!tk.xctx || !tk.doc) return;
    int32_t before = kgetop(gp(ctx));
    dbgc_protect(ctx, [&] { dbgxtkDumpNode(gp(ctx), tk.xctx, tk.heap, tk.doc); });
    kge::drop_to(gp(ctx), before);
  }
  dbgc *ctx;
  dbgxtk_ctx tk{};
};

const char *code_str(dbgc *ctx, uint32_t code, const char *const *tab, size_t n, const char *tag) {
  // Codes come from stored rows, so one beyond the table is raised with the caller's tag instead
  // of being read past the end.
  if (code >= n || !tab[code]) kgesin(gp(ctx), dbgc_fac(ctx), tag, 1, KGE_NUM(code));
  return tab[code];
}

// Every unpack history row of the home, highest sequence first, with an
// optional "<field> = :1" filter.
template <class F>
void each_unphist(dbgc *ctx, const char *filter, uint32_t value, F &&fn) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, filter);
  pred.althome = dbgpmReadOnlyHome(ctx);
  if (filter) dbgrippred_add_bind(ctx, &pred, &value, 4, DBGRM_T_UB4, 1);
  pred.obyopt[0] = -1;
  pred.obycnt = 1;
  pred.obylst[0] = "SEQUENCE";
  dbgpm_unphistrec rec;
  dbgrip_each_row(ctx, DBGPM_RID_UNPHIST, &pred, &rec, [&] { return fn(rec); });
}

void first_seq_where(dbgc *ctx, const char *filter, uint32_t value, uint32_t *seq, uint32_t *found) {
  *seq = 0;
  *found = 0;
  each_unphist(ctx, filter, value, [&](const dbgpm_unphistrec &r) {
    *seq = r.sequence;
    *found = 1;
    // The rows come with the highest sequence first, so the first match is the answer and the scan
    // ends.
    return true;
  });
}

void refuse_doc(dbgc *ctx, const char *elem) {
  std::string text = ": \"metadata.xml\" element ";
  text += elem;
  text += " is missing or too long";
  kgesec1(gp(ctx), dbgc_fac(ctx), DBGXTK_ERR_XML, KGE_STR(text.c_str()));
}

// The text of the first node of "//<elem>/text()", or null when the
// document has none.
const char *elem_text(dbgc *ctx, XmlXPathCtx **xp, XmlCtx *x, const char *elem) {
  char expr[64];
  // The two slashes find the element at any depth; when there are several, the first one counts.
  snprintf(expr, sizeof expr, "//%s/text()", elem);
  XmlXPathObject *o = dbgxtkEvaluateXPath(gp(ctx), xp, expr);
  if (!o || XmlXPathGetObjectNSetNum(o) == 0) return nullptr;
  XmlNode *n = XmlXPathGetObjectNSetNode(o, 0);
  return n ? XmlDomGetNodeValue(x, n) : nullptr;
}

// An element's text into a field of cap bytes; an empty element reads as
// empty, a missing one or one that does not fit refuses the document.
void elem_copy(dbgc *ctx, XmlXPathCtx **xp, XmlCtx *x, const char *elem, char *dst, size_t cap, bool need) {
  const char *v = elem_text(ctx, xp, x, elem);
  if (!v) {
    // An empty element has no text node: tell it from a missing one.
    char expr[64];
    snprintf(expr, sizeof expr, "//%s", elem);
    XmlXPathObject *o = dbgxtkEvaluateXPath(gp(ctx), xp, expr);
    if (need && (!o || XmlXPathGetObjectNSetNum(o) == 0)) refuse_doc(ctx, elem);
    v = "";
  }
  size_t n = strlen(v);
  // The zero byte has to fit as well, so a text of exactly cap characters is refused rather than
  // cut.
  if (n >= cap) refuse_doc(ctx, elem);
  memcpy(dst, v, n + 1);
}

uint64_t elem_num(dbgc *ctx, XmlXPathCtx **xp, XmlCtx *x, const char *elem) {
  char buf[32];
  elem_copy(ctx, xp, x, elem, buf, sizeof buf, true);
  return strtoull(buf, nullptr, 10);
}

}  // namespace

extern "C" {

const char *dbgpmGetPkgModeStr(dbgc *ctx, uint32_t mode) {
  static const char *const t[] = {"Complete", "Incremental"};
  return code_str(ctx, mode, t, 2, "dbgpmGetPkgModeStr_1");
}

const char *dbgpmGetPkgStatStr(dbgc *ctx, uint32_t status) {
  if (status == 0x7fffffff) return "Invalid";
  static const char *const t[] = {"New", "Finalizing", "Finalized", "Generating", "Generated", "Uploading", "Uploaded"};
  return code_str(ctx, status, t, 7, "dbgpmGetPkgStatStr_1");
}

const char *dbgpmGetCorrLvlStr(dbgc *, uint32_t level) {
  // The levels are single bits, the same that dbgpCeft tests in its masks. A package without a
  // level gives an empty text.
  switch (level) {
    case 1: return "Basic";
    case 2: return "Typical";
    case 4: return "All";
    default: return "";
  }
}

const char *dbgpmGetIncTypeStr(dbgc *ctx, uint32_t type) {
  static const char *const t[] = {"Main", "Correlated"};
  return code_str(ctx, type, t, 2, "dbgpmGetIncTypeStr_1");
}

const char *dbgpmGetBooleanStr(dbgc *ctx, uint32_t value) {
  static const char *const t[] = {"FALSE", "TRUE"};
  return code_str(ctx, value, t, 2, "dbgpmGetBooleanStr_1");
}

int dbgpmReadPkgHist(dbgc *ctx, uint64_t pkgid, uint32_t sequence, dbgpm_pkghistrec *rec) {
  return read_by(ctx, DBGPM_RID_PKGHIST, "package_id = :1 and sequence = :2", true, rec, sizeof *rec,
                 {seq(pkgid), ub4(sequence)});
}

int dbgpmReadPkgUnpHistLst(dbgc *ctx, dbgpm_unphistrec *rec) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, nullptr);
  pred.obyopt[0] = -1;
  pred.obycnt = 1;
  pred.obylst[0] = "SEQUENCE";
  return read_one(ctx, DBGPM_RID_UNPHIST, &pred, rec, sizeof *rec);
}

int dbgpmReadPkgUnpHistLstSafe(dbgc *ctx, dbgpm_unphistrec *rec) {
  kgsmp *g = gp(ctx);
  int found = 0;
  int32_t before = kgetop(g);
  int err = dbgc_protect(ctx, [&] { found = dbgpmReadPkgUnpHistLst(ctx, rec); });
  // Just the errors raised since before are looked at, so one that was already on the stack is not
  // mistaken for the missing relation.
  if (!err) return found;
  // The relation exists only after a first unpack.
  if (!kge::raised_since(g, before, 48316) && !kge::raised_since(g, before, 48210)) kgerse(g);
  kge::drop_to(g, before);
  memset(rec, 0, sizeof *rec);
  return 0;
}

void dbgpmGetLastComplete(dbgc *ctx, uint32_t *seq, uint32_t *found) {
  first_seq_where(ctx, "mode = :1", 0, seq, found);
}

void dbgpmGetLastForced(dbgc *ctx, uint32_t force, uint32_t *seq, uint32_t *found) {
  first_seq_where(ctx, "force = :1", force, seq, found);
}

void dbgpmGetFirstMissing(dbgc *ctx, uint32_t *seq, uint32_t *found) {
  uint32_t complete = 0, cfound = 0;
  dbgpmGetLastComplete(ctx, &complete, &cfound);
  *seq = 0;
  *found = 0;
  bool first = true;
  uint32_t prev = 0;
  each_unphist(ctx, nullptr, 0, [&](const dbgpm_unphistrec &r) {
    // The walk goes down from the highest sequence and each gap overwrites the one above it, so
    // the lowest gap remains. With 9, 8, 5, 4, 1 stored and 4 complete, the gap between 8 and 5
    // gives 6. The walk ends at 4, and the gap below it does not count.
    if (!first && prev > r.sequence + 1) {
      *seq = r.sequence + 1;
      *found = 1;
    }
    first = false;
    prev = r.sequence;
    return r.sequence <= complete;
  });
}

void dbgpmGetLastMissing(dbgc *ctx, uint32_t *seq, uint32_t *found) {
  *seq = 0;
  *found = 0;
  bool first = true, gap = false;
  uint32_t prev = 0, below = 0;
  each_unphist(ctx, nullptr, 0, [&](const dbgpm_unphistrec &r) {
    // The first gap met on the way down is the highest one. With 9, 8, 5, 4 stored, prev is 8 and
    // below is 5, and the last missing sequence is prev - 1, which is 7.
    if (!first && prev > r.sequence + 1) {
      gap = true;
      below = r.sequence;
      return true;
    }
    first = false;
    prev = r.sequence;
    return false;
  });
  if (!gap) return;
  uint32_t complete = 0, cfound = 0;
  dbgpmGetLastComplete(ctx, &complete, &cfound);
  // A gap that lies below the last complete sequence no longer matters, because the complete one
  // replaces what was missing.
  if (cfound && below < complete) return;
  *seq = prev - 1;
  *found = 1;
}

}  // extern "C"

// The file is written under a temporary name and put in place when the write is done, so a reader
// finds the old file or the whole new one.
void dbgpmPublishFile(dbgc *ctx, const fileloc *fl, void (*write)(dbgc *, filedesc *, void *), void *arg) {
  filedesc fd;
  dbgrfifd_init_filedesc(ctx, &fd);
  ok(ctx, dbgrfotsf_open_temp_stream_file(ctx, fl, &fd));
  int err = dbgc_protect(ctx, [&] {
    write(ctx, &fd, arg);
    char path[DBGPM_PATH_SIZE + 80];
    ok(ctx, dbgrfgfpf_get_fileloc_pathfilename(ctx, fl, path, sizeof path, DBGRF_FORM_PHYS, 0, 0));
    // When the directory is on the list for the flush, the replace is told to leave its sync for
    // later. Otherwise it is done at once.
    uint32_t later = dbgpmPublishDirLater(ctx, path) ? uint32_t(DBGRF_RT_DIRLATER) : 0u;
    ok(ctx, dbgrfrtsf_replace_temp_stream_file(ctx, &fd, fl, 1 | later));
  });
  if (err) {
    // A replace that failed late may have closed the descriptor already; the temporary file is
    // discarded just while it is still open.
    if (dbgrfifo_is_filedesc_open(ctx, &fd)) dbgrfdtsf_discard_temp_stream_file(ctx, &fd);
    kgerse(gp(ctx));
  }
}

extern "C" {

void dbgpmWriteBufToFile(dbgc *ctx, uint64_t pkgid, uint32_t filekind, dbgxtk_ctx *tk, char *outpath) {
  dbgpm_pkgrec pkg;
  if (!dbgpmReadPkg(ctx, pkgid, &pkg)) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmWriteBufToFile_1", 1, KGE_NUM(pkgid));
  dbgpm_fname fn{};
  dbgpmSetupNamePkgSeq(ctx, &fn, pkgid, pkg.last_sequence + 1, 0);
  fn.filekind = filekind;
  fileloc fl;
  memset(&fl, 0, sizeof fl);
  // The sequence's directory is made by finalization; a document written
  // before it makes the directory itself.
  dbgpmCreateDirectory(ctx, DBGPM_DIR_PKG, pkgid, 0, nullptr, &fl.path);
  // The second call puts the sequence's directory into fl.path, over that of the package, and the
  // file name is then added to it.
  dbgpmCreateDirectory(ctx, DBGPM_DIR_SEQ, pkgid, pkg.last_sequence + 1, nullptr, &fl.path);
  dbgpmGetFileName(ctx, &fn, &fl.file, nullptr);
  // The archive is made from it next, and a later generation reads what
  // a killed one left: whole or absent.
  dbgpm_publish(ctx, &fl, [&](dbgc *c, filedesc *fd) { dbgxtkWriteToOFile(gp(c), tk->xctx, tk->heap, tk->doc, c, fd, 0); });
  // Recorded after the file is in place, so the row does not name a document that failed to be
  // written.
  dbgpmUpsertFileLoc(ctx, pkgid, DBGPM_EXCLUDE_KEEP, 2, 0, &fl);
  if (outpath) {
    char buf[DBGPM_PATH_SIZE + 80];
    ok(ctx, dbgrfgfpf_get_fileloc_pathfilename(ctx, &fl, buf, sizeof buf, DBGRF_FORM_PHYS, 0, 0));
    size_t len = strnlen(buf, DBGPM_PATH_SIZE - 1);
    memcpy(outpath, buf, len);
    outpath[len] = 0;
  }
}

void dbgpmCreateSourceMetadata(dbgc *ctx, uint64_t pkgid, const dbgpgenctx *gen) {
  kgsmp *k = gp(ctx);
  dbgpm_pkgrec pkg;
  if (!dbgpmReadPkg(ctx, pkgid, &pkg)) kgesin(k, dbgc_fac(ctx), "dbgpCreateUnpackMetadata_1", 1, KGE_NUM(pkgid));
  dbgpm_pkghistrec hist;
  uint32_t next = pkg.last_sequence + 1;
  // Finalization writes this row, so the metadata can be made once it has begun on the sequence
  // and not before.
  if (!dbgpmReadPkgHist(ctx, pkgid, next, &hist))
    kgesin(k, dbgc_fac(ctx), "dbgpCreateUnpackMetadata_2", 2, KGE_NUM(pkgid), KGE_NUM(next));
  XmlDoc d(ctx);
  d.init();
  // The building is protected so that, on an error, the part of the document made so far can be
  // written to the trace.
  int err = dbgc_protect(ctx, [&] {
    dbgxtk_ctx *t = &d.tk;
    XmlNode *root = dbgxtkCreateLeafElementText(k, t, t->doc, "PACKAGE", nullptr, 0, 0);
    auto text = [&](const char *name, const char *v) {
      dbgxtkCreateLeafElementText(k, t, root, name, v, uint32_t(strlen(v)), 0);
    };
    dbgxtkCreateLeafElementNum(k, t, root, "PACKAGE_ID", pkgid);
    std::string name(pkg.name, strnlen(pkg.name, pkg.name_len < sizeof pkg.name ? pkg.name_len : sizeof pkg.name));
    text("PACKAGE_NAME", name.c_str());
    text("MODE", dbgpmGetPkgModeStr(ctx, hist.mode));
    dbgxtkCreateLeafElementNum(k, t, root, "SEQUENCE", hist.sequence);
    // A complete archive is its own last complete one, while an incremental one names the
    // package's: sequence 6 in mode 0 writes 6, and in mode 1 with a last complete sequence of 4
    // it writes 4.
    dbgxtkCreateLeafElementNum(k, t, root, "LAST_COMPLETE", hist.mode == 1 ? pkg.last_complete_sequence : hist.sequence);
    char date[65] = "";
    size_t n = 0;
    if (hist.archive_time.len) {
      ldidate at;
      memcpy(&at, hist.archive_time.val, sizeof at);
      const char *tag = nullptr;
      // A date that cannot be formatted does not stop the document; the element then reads "No
      // date".
      if (date_text(ctx, &at, nullptr, date, &n, &tag)) n = 0;
    }
    if (n == 0 || n >= 51) {
      snprintf(date, sizeof date, "No date");
    } else {
      date[n] = 0;
    }
    text("DATE", date);
    hvdhome *h = dbgpmCurHome(ctx);
    if (!h) kgesin(k, dbgc_fac(ctx), "dbgpCreateUnpackMetadata_3", 0);
    for (auto [elem, dir] : {std::pair<const char *, const char *>{"HVD_BASE", h->basedir}, {"HVD_HOME", h->homedir}}) {
      char buf[DBGPM_PATH_SIZE] = "";
      uint16_t len = sizeof buf;
      ok(ctx, dbgrfcpl_convert_path_logical(ctx, dir, uint16_t(strlen(dir)), buf, &len, 0));
      buf[len < sizeof buf ? len : sizeof buf - 1] = 0;
      text(elem, buf);
    }
    text("PROD_NAME", dbgpmGetProdName(ctx));
    text("PROD_ID", h->prodid);
    text("INST_ID", h->instid);
    char guid[33] = "";
    // One less than the buffer, as dbgpmReadZmwFile puts a zero byte behind the text. A missing
    // file leaves the element empty.
    uint32_t glen = 32;
    dbgpmReadGuidText(ctx, pkgid, 0, guid, &glen);
    text("YRB_GUID", guid);
    bool unfinished = gen && (gen->continuation || gen->first_pass_full);
    // 0 tells the reader that the archive belongs to a generation that is still going on. A
    // document without the element is read as finalized.
    dbgxtkCreateLeafElementNum(k, t, root, "FINALIZED", unfinished ? 0 : 1);
    dbgpmWriteBufToFile(ctx, pkgid, DBGPM_FILE_METADATA, t, nullptr);
  });
  if (err) {
    d.dump();
    kgerse(k);
  }
}

void dbgpmReadMetadataXMLFile(dbgc *ctx, dbgpm_unpmd *md, const char *path) {
  kgsmp *k = gp(ctx);
  XmlDoc d(ctx);
  d.init();
  XmlXPathCtx *xp = nullptr;
  // Filled step by step and handed over at the end, so a refused document leaves the caller's
  // record as it was.
  dbgpm_unpmd r;
  memset(&r, 0, sizeof r);
  int err = dbgc_protect(ctx, [&] {
    dbgxtkReadFromFile(k, &d.tk, ctx, path, 0);
    XmlCtx *x = d.tk.xctx;
    dbgxtkInitXPathCtx(k, &xp, x, d.tk.doc);
    r.pkgid = elem_num(ctx, &xp, x, "PACKAGE_ID");
    elem_copy(ctx, &xp, x, "PACKAGE_NAME", r.name, sizeof r.name, true);
    // Any text of the element is a mode, an unknown one marked so; a
    // document without the element is refused like any other.
    char mode[DBGPM_PATH_SIZE];
    elem_copy(ctx, &xp, x, "MODE", mode, sizeof mode, true);
    const char *mv = mode;
    r.mode = !mv[0] ? DBGPM_MODE_INVALID
             : strcmp(mv, "Complete") == 0 ? 0
             : strcmp(mv, "Incremental") == 0 ? 1 : DBGPM_MODE_INVALID;
    r.seq = uint32_t(elem_num(ctx, &xp, x, "SEQUENCE"));
    r.last_complete = uint32_t(elem_num(ctx, &xp, x, "LAST_COMPLETE"));
    struct Dir {
      const char *elem;
      char *dst;
      size_t cap;
    } dirs[] = {{"HVD_BASE", r.base, sizeof r.base}, {"HVD_HOME", r.home, sizeof r.home}};
    // The stored directories are logical and are turned into physical paths here, so they hold for
    // the place where the archive is read.
    for (auto [elem, dst, cap] : dirs) {
      char logical[DBGPM_PATH_SIZE], phys[DBGPM_PATH_SIZE];
      elem_copy(ctx, &xp, x, elem, logical, sizeof logical, true);
      uint32_t n = sizeof phys;
      sdbgrfucpp_convert_path_physical(ctx, logical, uint32_t(strlen(logical) + 1), phys, &n, 0);
      if (n >= cap) refuse_doc(ctx, elem);
      memcpy(dst, phys, n);
      dst[n] = 0;
    }
    elem_copy(ctx, &xp, x, "PROD_NAME", r.prodname, sizeof r.prodname, true);
    elem_copy(ctx, &xp, x, "PROD_ID", r.prodid, sizeof r.prodid, true);
    elem_copy(ctx, &xp, x, "INST_ID", r.instid, sizeof r.instid, true);
    const char *fv = elem_text(ctx, &xp, x, "FINALIZED");
    // Read without elem_num, because this element may be missing; absence counts as finalized.
    r.finalized = (!fv || strtoull(fv, nullptr, 10) != 0) ? 1 : 0;
  });
  if (xp) {
    int32_t before = kgetop(k);
    // The XPath context goes before the document it was made for, which the destructor of d frees
    // on leaving the function.
    dbgc_protect(ctx, [&] { dbgxtkFreeXPathCtx(k, &xp); });
    kge::drop_to(k, before);
  }
  if (err) {
    d.dump();
    kgerse(k);
  }
  *md = r;
}

void dbgpmReadMetadataXML(dbgc *ctx, dbgpm_unpmd *md) { dbgpmReadMetadataXMLFile(ctx, md, "metadata.xml"); }

void dbgpmGetUnpMetadata(dbgc *ctx, dbgpm_unpmd *md, const char *archive) {
  // Extracted into a directory of its own instead of the current one. dir has to live until the
  // file has been read.
  dbgpaPrivDir dir(ctx);
  dbgpaExtractMetadata(ctx, archive, dir.path());
  dbgpmReadMetadataXMLFile(ctx, md, dir.file("metadata.xml").c_str());
}

void dbgpmOpenMetadataFile(dbgc *ctx, filedesc *fd, int16_t *size) {
  fileloc fl;
  memset(&fl, 0, sizeof fl);
  ok(ctx, dbgrfcsf_convert_string_fileloc(ctx, "metadata.xml", 0, &fl));
  uint64_t sz = 0;
  ok(ctx, dbgrffs_file_size(ctx, &fl, &sz, 0));
  *size = sz > 0x7fff ? int16_t(0x7fff) : int16_t(sz);
  dbgrfifd_init_filedesc(ctx, fd);
  ok(ctx, dbgrfosf_open_stream_file(ctx, &fl, DBGRF_OF_READ, fd));
}

void dbgpmRemoveMetadataFile(dbgc *) {
  struct stat sb;
  if (lstat("metadata.xml", &sb) == 0) unlink("metadata.xml");
}

void dbgpmReadMetadata(dbgc *ctx, char *buf, int16_t *len) {
  filedesc fd;
  int16_t size = 0;
  dbgpmOpenMetadataFile(ctx, &fd, &size);
  // The caller's length is the buffer's size: the zero byte must fit too,
  // so a longer document is cut.
  uint32_t want = *len > 0 ? uint32_t(*len) - 1 : 0, got = 0;
  if (uint32_t(size) < want) want = uint32_t(size);
  int err = dbgc_protect(ctx, [&] {
    while (got < want) {
      uint32_t n = want - got;
      ok(ctx, dbgrfrsf_read_stream_file(ctx, &fd, buf + got, &n));
      // The file ended before the size taken at the start; what was read so far is returned.
      if (n == 0) break;
      got += n;
    }
  });
  dbgrfcf_close_file(ctx, &fd);
  if (err) kgerse(gp(ctx));
  if (*len > 0) buf[got] = 0;
  *len = int16_t(got);
}

char *dbgpmReadManifest(dbgc *ctx, uint64_t pkgid, uint32_t seq, uint32_t curdir, char *buf, int16_t *len,
                        uint32_t kind) {
  dbgpm_fname fn{};
  dbgpmSetupNameManifest(ctx, &fn, pkgid, seq, kind, curdir ? 1 : 0);
  // The zero byte takes one byte of the caller's length.
  uint32_t n = *len > 0 ? uint32_t(*len) - 1 : 0;
  if (*len <= 0) {
    *len = 0;
    return buf;
  }
  // A manifest that does not exist gives an empty text and the length 0.
  dbgpmReadZmwFile(ctx, &fn, buf, &n);
  *len = int16_t(n);
  return buf;
}

void dbgpmCreateTargetMetadata(dbgc *ctx, char *buf, int16_t *len) {
  kgsmp *k = gp(ctx);
  dbgpm_unphistrec last;
  // The most recent unpack decides which package the document is about. A home where nothing was
  // unpacked gets the error that says so.
  if (!dbgpmReadPkgUnpHistLstSafe(ctx, &last)) kgesec0(k, dbgc_fac(ctx), DBGP_ERR_NO_UNPHIST);
  dbgpm_pkgrec pkg;
  if (!dbgpmReadPkg(ctx, last.package_id, &pkg)) kgesec0(k, dbgc_fac(ctx), DBGP_ERR_NO_UNPHIST);
  XmlDoc d(ctx);
  d.init();
  int err = dbgc_protect(ctx, [&] {
    dbgxtk_ctx *t = &d.tk;
    XmlNode *root = dbgxtkCreateLeafElementText(k, t, t->doc, "PACKAGE", nullptr, 0, 0);
    dbgxtkCreateLeafElementNum(k, t, root, "PACKAGE_ID", pkg.package_id);
    std::string name(pkg.name, strnlen(pkg.name, pkg.name_len < sizeof pkg.name ? pkg.name_len : sizeof pkg.name));
    dbgxtkCreateLeafElementText(k, t, root, "PACKAGE_NAME", name.c_str(), uint32_t(name.size()), 0);
    auto num = [&](const char *elem, bool show, uint32_t v) {
      dbgxtkCreateLeafElementNum(k, t, root, elem, show ? uint64_t(v) : DBGXTK_NONUM);
    };
    uint32_t complete = 0, f = 0, v = 0;
    dbgpmGetLastComplete(ctx, &complete, &f);
    num("LAST_COMPLETE", f, complete);
    // Without a complete sequence the limit becomes 0, so the comparisons below let every sequence
    // found pass.
    if (!f) complete = 0;
    dbgpmGetLastForced(ctx, 1, &v, &f);
    // A forced unpack matters just when it came after the last complete one. With 4 complete, a
    // forced 3 writes the element without a number and a forced 6 writes 6.
    num("LAST_FORCED", f && v > complete, v);
    dbgpmGetLastForced(ctx, 0, &v, &f);
    num("LAST_NON_FORCED", f, v);
    dbgpmGetFirstMissing(ctx, &v, &f);
    // The gaps follow the same rule: one at or below the last complete sequence is not shown.
    num("FIRST_MISSING", f && v > complete, v);
    dbgpmGetLastMissing(ctx, &v, &f);
    num("LAST_MISSING", f && v > complete, v);
    int xerr = 0;
    size_t cap = *len > 0 ? size_t(*len) : 0;
    size_t n = XmlSaveDom(t->xctx, &xerr, t->doc, "buffer", buf, "buffer_length", XMLP_NUM(cap), nullptr);
    if (xerr) kgesin(k, dbgc_fac(ctx), "dbgpmCreateTargetMetadata_1", 1, KGE_NUM(xerr));
    *len = int16_t(n);
  });
  if (err) {
    d.dump();
    kgerse(k);
  }
}

}  // extern "C"

std::map<uint64_t, dbgpm_filemdrec> dbgpmFileMetadataOf(dbgc *ctx, std::vector<uint64_t> &ids) {
  std::map<uint64_t, dbgpm_filemdrec> out;
  // A list bind counts its members in 16 bits: a longer list goes in parts.
  constexpr size_t kPart = 0xffff;
  // 70000 ids are read in two parts, of 65535 and 4465.
  for (size_t at = 0; at < ids.size(); at += kPart) {
    size_t n = ids.size() - at < kPart ? ids.size() - at : kPart;
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "file_id in :1");
    pred.althome = dbgpmReadOnlyHome(ctx);
    dbgrmevec vec{uint16_t(n), DBGRM_T_SEQ, 0, 0, ids.data() + at};
    dbgrippred_add_bind(ctx, &pred, &vec, 8, DBGRIP_BT_LIST, 1);
    alignas(8) dbgpm_filemdrec rec;
    dbgrip_each_row(ctx, DBGPM_RID_FILEMD, &pred, &rec, [&] {
      // An id given twice sets the same entry again. One without a row is simply absent from the
      // map, so callers have to test for it.
      out[rec.file_id] = rec;
      return false;
    });
  }
  return out;
}
