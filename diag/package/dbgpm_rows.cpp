// Packaging store: reads, inserts, upserts and deletes over the nine
// packaging relations, the schema operations, the parameter rows and the
// id-array helpers shared by the packaging operations.
#include "diag/package/dbgpm.h"

#include <cstdlib>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/package/dbgpmi.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"

using namespace dbgpmi;

namespace dbgpmi {

// One row of a predicate into rec (size bytes); 1 found, 0 not (rec
// cleared). The iterator is stopped on every path.
int read_one(dbgc *ctx, uint32_t rid, dbgrippred *pred, void *rec, size_t size) {
  dbgripitcx it;
  // Cleared before the protected part, since the iterator is stopped below even when opening it
  // failed.
  dbgripclr_clear_itcx(&it);
  int rc = 0;
  bool found = false;
  // Protected so that an error cannot skip the stop; it is raised again once the iterator is
  // stopped.
  int err = dbgc_protect(ctx, [&] {
    rc = dbgrip_relation_iterator(ctx, &it, rid, nullptr, DBGRIP_MODE_READ, rec, pred);
    // A successful call with the end flag set means that no row matched, which is an answer and
    // not an error.
    found = rc && !(it.flags & DBGRIPIT_EOD);
  });
  dbgripsit_stop_iterator_p(ctx, &it);
  if (err || !rc) kgerse(gp(ctx));
  // A caller that ignores the result sees zeros and not a half-read or stale row.
  if (!found) memset(rec, 0, size);
  return found ? 1 : 0;
}

}  // namespace dbgpmi

namespace {

// An upsert inserts just when its predicate found no row, so the end flag must not stop an insert
// request. For the other requests it means that the rows are used up.
bool stop_after_end(dbgripitcx *itcx, uint32_t request) {
  return request != DBGRIP_ACT_INSERT && (itcx->flags & DBGRIPIT_EOD);
}

// The caller's record does not go to the engine directly: it travels in u to the callback, which
// decides what of it reaches the row buffer.
void upsert(dbgc *ctx, uint32_t action, uint32_t rid, dbgrippred *pred, void *given, size_t size, dbgripdmlcbf *cb) {
  rows_written(rid);
  // Must be at least as large as the largest record passed to write_by, because copy_cb copies the
  // full record size into the row. The alignment is for the 64-bit ids in the records the
  // callbacks cast it to.
  alignas(8) uint8_t work[1104];
  memset(work, 0, sizeof work);
  Upsert u{given, size};
  ok(ctx, dbgrip_dmldrv(ctx, action, rid, work, pred, cb, &u));
}

// Replaces the whole row with the given record, so on an update the caller must have filled in
// every column, not just the changed ones. Requests other than insert and update raise an internal
// error that carries the tag of the calling callback.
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

void create_rel(dbgc *ctx, uint32_t rid) { ok(ctx, dbgripcr2_create_relation_2(ctx, rid, 1, 0, nullptr, nullptr)); }

}  // namespace

namespace dbgpmi {

void bind_seq(dbgc *ctx, dbgrippred *pred, uint64_t *v, uint16_t pos) {
  dbgrippred_add_bind(ctx, pred, v, 8, DBGRM_T_SEQ, pos);
}

// A predicate with its binds in order; in the read-only home when ro is
// set and the interpreter carries one.
void keyed(dbgc *ctx, dbgrippred *pred, const char *text, bool ro, std::initializer_list<Key> keys) {
  dbgrippredi_init_pred_2(pred, DBGRIP_NOPRED, text);
  // Callers pass false for ro where the read-only home is not to be used; the predicate then keeps
  // the home it was initialised with.
  if (ro) pred->althome = dbgpmReadOnlyHome(ctx);
  uint16_t pos = 0;
  // The place in the list is the bind number: {seq(p), ub4(s)} gives p to :1 and s to :2. Each key
  // holds a pointer, so the variable behind it should live until the predicate has run.
  for (const Key &k : keys) dbgrippred_add_bind(ctx, pred, k.v, k.len, k.type, ++pos);
}

// One row by a keyed predicate into rec (size bytes); 1 or 0.
int read_by(dbgc *ctx, uint32_t rid, const char *text, bool ro, void *rec, size_t size,
            std::initializer_list<Key> keys) {
  dbgrippred pred;
  keyed(ctx, &pred, text, ro, keys);
  return read_one(ctx, rid, &pred, rec, size);
}

// An update or upsert of one row by a keyed predicate.
void write_by(dbgc *ctx, uint32_t action, uint32_t rid, const char *text, bool ro, void *given, size_t size,
              dbgripdmlcbf *cb, std::initializer_list<Key> keys) {
  // The predicate picks the row and the callback fills it, so the keys must be the same values as
  // the key columns in the given record.
  dbgrippred pred;
  keyed(ctx, &pred, text, ro, keys);
  upsert(ctx, action, rid, &pred, given, size, cb);
}

// Text longer than cap is cut, and a full field has no terminating zero: with cap 8, "CUTOFF_TIME"
// is stored as "CUTOFF_T" with length 8. Readers have to go by the length. The rest of a shorter
// field is zeroed.
void set_text(char *dst, uint16_t *len, size_t cap, const char *src) {
  size_t n = strlen(src);
  if (n > cap) n = cap;
  memset(dst, 0, cap);
  memcpy(dst, src, n);
  *len = uint16_t(n);
}

}  // namespace dbgpmi

extern "C" {

// ---------------------------------------------------------------- reads

int dbgpmReadPkg(dbgc *ctx, uint64_t pkgid, dbgpm_pkgrec *rec) {
  // The memo serves one home's operation: a read-only home reads in two.
  bool memo = t_canon && pkgid && !dbgpmReadOnlyHome(ctx);
  // The memo is tied to the transaction and its sequence number, so a row read before either
  // changed is not served afterwards.
  const auto *x = static_cast<const dbgrmxcxh *>(ctx->rel_xaction);
  PkgMemo *m = memo ? t_canon->pkg : nullptr;
  // Without a transaction the context and the package id alone decide, as x is null on both sides
  // and has no sequence to compare.
  if (m && m->ctx == ctx && m->pkgid == pkgid && m->xaction == x && (!x || m->xseq == x->seq)) {
    *rec = m->rec;
    return 1;
  }
  // A missing package is not remembered, so the next call looks again and can find one inserted in
  // between.
  if (!read_by(ctx, DBGPM_RID_PKG, "package_id = :1", true, rec, sizeof *rec, {seq(pkgid)})) return 0;
  if (!memo) return 1;
  if (!m)
    m = t_canon->pkg = static_cast<PkgMemo *>(kghalf(gp(ctx), ctx->heap, sizeof(PkgMemo), 0, 0, "zmw package row"));
  *m = PkgMemo{ctx, pkgid, x, x ? x->seq : 0, *rec};
  return 1;
}

int dbgpmCheckPkg(dbgc *ctx, uint64_t pkgid) {
  dbgpm_pkgrec rec;
  return dbgpmReadPkg(ctx, pkgid, &rec);
}

int dbgpmReadPkgInc(dbgc *ctx, uint64_t pkgid, uint64_t incid, dbgpm_pkgincrec *rec) {
  return read_by(ctx, DBGPM_RID_PKGINC, "package_id = :1 and incident_id = :2 ", true, rec, sizeof *rec,
                 {seq(pkgid), seq(incid)});
}

// Does not turn to the read-only home, in line with dbgpmUpsertPkgUnpHist, which writes the same
// relation with the same setting.
int dbgpmReadPkgUnpHist(dbgc *ctx, uint64_t pkgid, uint32_t sequence, dbgpm_unphistrec *rec) {
  return read_by(ctx, DBGPM_RID_UNPHIST, "package_id = :1 and sequence = :2", false, rec, sizeof *rec,
                 {seq(pkgid), ub4(sequence)});
}

// Like dbgpmReadPkgUnpHist, but two error codes count as "no row": the error is cleared, rec is
// zeroed and the answer is 0. Any other error is raised again.
int dbgpmReadPkgUnpHistSafe(dbgc *ctx, uint64_t pkgid, uint32_t seq, dbgpm_unphistrec *rec) {
  kgsmp *g = gp(ctx);
  int found = 0;
  int err = dbgc_protect(ctx, [&] { found = dbgpmReadPkgUnpHist(ctx, pkgid, seq, rec); });
  if (!err) return found;
  int32_t e = kgegec(g, 1);
  // The relation exists only after a first unpack.
  if (e != 48316 && e != 48210) kgerse(g);
  kgeres_where(g, "dbgpmReadPkgUnpHistSafe");
  // The read may have ended in an error before it cleared rec, so this is done here.
  memset(rec, 0, sizeof *rec);
  return 0;
}

// Sorts by descending sequence and takes the first row: of the sequences 1, 2 and 3 it returns 3.
// The purge uses the same rule when it lets the latest history row decide.
int dbgpmReadPkgHistLst(dbgc *ctx, uint64_t pkgid, dbgpm_pkghistrec *rec) {
  dbgrippred pred;
  keyed(ctx, &pred, "package_id = :1", false, {seq(pkgid)});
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

// Finds the row by file handle instead of by number: the handle itself is bound to file_id under
// its own type. The copy is needed because fh is const and a key takes a plain pointer.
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
  dbgrip_each_row(ctx, DBGPM_RID_REMOTE, &pred, &rec, [&] {
    // There is no count in the engine call used here, so each matching row is read; false keeps
    // the scan going.
    ++n;
    return false;
  });
  *count = n;
}

// Returns 1 or raises, never 0. With a tag a missing package is an internal error, for callers to
// whom its absence is a broken assumption; without one it is the ordinary "no such package" error.
// rec may be null when just the check is wanted.
int dbgpmVerifyPkgFetchErr(dbgc *ctx, uint64_t pkgid, dbgpm_pkgrec *rec, const char *tag) {
  dbgpm_pkgrec scratch;
  if (dbgpmReadPkg(ctx, pkgid, rec ? rec : &scratch)) return 1;
  if (tag) kgesin(gp(ctx), dbgc_fac(ctx), tag, 1, KGE_NUM(pkgid));
  kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_PKG, KGE_NUM(pkgid));
}

// -------------------------------------------------------------- inserts

int dbgpmInsertAnySeq(dbgc *ctx, uint32_t rid, void *rec, uint64_t *seq) {
  rows_written(rid);
  // The number and the row must come from the same home, so ro steers both the allocation and the
  // insert.
  const char *ro = dbgpmReadOnlyHome(ctx);
  // The new number is written through seq before the insert. dbgpmInsertPkg points seq at the
  // package_id inside its own record, so the row goes in with the number just drawn. A null seq
  // means that the caller has already set the keys.
  if (seq) ok(ctx, ro ? dbgripasq2_alloc_newseq_2(ctx, rid, ro, nullptr, seq, 1)
                      : dbgripasq_alloc_newseq(ctx, rid, nullptr, seq, 1));
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  dbgrippred pred;
  // There is no condition to test on an insert; the predicate just carries the home.
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, nullptr);
  pred.althome = ro;
  int rc = dbgripinsd2_insdrv_2(ctx, &it, rid, rec, 1, &pred);
  if (!rc) {
    // Stopped first, then the pending error is passed on.
    dbgripsit_stop_iterator_p(ctx, &it);
    kgerse(gp(ctx));
  }
  return 1;
}

int dbgpmInsertAny(dbgc *ctx, uint32_t rid, void *rec) { return dbgpmInsertAnySeq(ctx, rid, rec, nullptr); }

int dbgpmInsertPkg(dbgc *ctx, dbgpm_pkgrec *rec) {
  // The current time is asked for through the length, so a creation time set by the caller has no
  // effect. On return rec holds the new package id.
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
  // The end flag is tested before the row is touched, since there is no row to merge into once the
  // scan is over.
  if (stop_after_end(itcx, request)) return DBGRIP_CB_STOP;
  auto *given = static_cast<dbgpm_pkgincrec *>(static_cast<Upsert *>(cbctx)->given);
  auto *r = static_cast<dbgpm_pkgincrec *>(row(itcx));
  if (request == DBGRIP_ACT_INSERT) {
    *r = *given;
    // DBGPM_EXCLUDE_KEEP is an instruction and must not be stored; a new row has nothing to keep
    // and starts at 0.
    if (r->exclude == DBGPM_EXCLUDE_KEEP) r->exclude = 0;
  } else if (request == DBGRIP_ACT_UPDATE) {
    // Main wins over Correlated either way round.
    if (r->type == 0 || given->type == 0) r->type = 0;
    // A stored exclude of 1 stays 1 when KEEP is given and becomes 0 when 0 is given. Apart from
    // type and exclude, an update leaves the row as it is.
    if (given->exclude != DBGPM_EXCLUDE_KEEP) r->exclude = given->exclude;
  } else {
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmPrepPkgFileCb_1", 1, KGE_NUM(request));
  }
  // The keys name a single row, so the scan ends with this one written.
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
  // Flags are cleared for a new row and kept on an update. The flags in the given record are not
  // used in either case.
  if (request == DBGRIP_ACT_INSERT) r->flags = 0;
  r->package_id = given->package_id;
  r->sequence = given->sequence;
  r->mode = given->mode;
  r->force = given->force;
  // The old time is wiped before the length asks for the current one, so nothing of it, nor of the
  // caller's archive_time, remains.
  memset(&r->archive_time, 0, sizeof r->archive_time);
  r->archive_time.len = DBGPM_LEN_NOW;
  return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
}

// Takes over the value too, unlike dbgpmPrepConfCb2, so this is the callback for setting a
// parameter.
uint32_t dbgpmPrepConfCb(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t request) {
  return copy_cb(ctx, itcx, cbctx, request, "dbgpmPrepConfCb_1", DBGRIP_CB_PERFORM);
}

uint32_t dbgpmPrepConfCb2(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t request) {
  auto *r = static_cast<dbgpm_confrec *>(row(itcx));
  // Must be read before copy_cb overwrites the row. If PURGE_ENABLED was set to 0, seeding first
  // copies the default 1 over it and then puts the saved 0 back. On an insert the copied default
  // stays.
  uint32_t stored = r->value;
  copy_cb(ctx, itcx, cbctx, request, "dbgpmPrepConfCb_1", DBGRIP_CB_PERFORM);
  // Seeding refreshes the definition but keeps a value that was set.
  if (request == DBGRIP_ACT_UPDATE) r->value = stored;
  return DBGRIP_CB_PERFORM;
}

// Writes all columns from rec, so it should be a record read with dbgpmReadPkg and then changed.
// The result 1 says that no error was raised.
int dbgpmUpdatePkg(dbgc *ctx, dbgpm_pkgrec *rec) {
  uint64_t id = rec->package_id;
  write_by(ctx, DBGRIP_ACT_UPDATE, DBGPM_RID_PKG, "package_id = :1", true, rec, sizeof *rec, pkg_cbf, {seq(id)});
  return 1;
}

int dbgpmUpdatePkgFile(dbgc *ctx, dbgpm_pkgfilerec *rec) {
  uint64_t p = rec->package_id, f = rec->file_id;
  write_by(ctx, DBGRIP_ACT_UPDATE, DBGPM_RID_PKGFILE, "package_id = :1 and file_id = :2", true, rec, sizeof *rec,
           pkgfile_cbf, {seq(p), seq(f)});
  return 1;
}

// Adding an incident that is already in the package does not replace its row: dbgpmPrepPkgIncCb
// merges type and exclude into it.
int dbgpmUpsertPkgInc(dbgc *ctx, dbgpm_pkgincrec *rec) {
  uint64_t p = rec->package_id, i = rec->incident_id;
  write_by(ctx, DBGRIP_ACT_UPSERT, DBGPM_RID_PKGINC, "package_id = :1 and incident_id = :2 ", true, rec,
           sizeof *rec, dbgpmPrepPkgIncCb, {seq(p), seq(i)});
  return 1;
}

// An existing row for this package and sequence is replaced as a whole, archive_time included;
// unlike dbgpmInsertPkgHist this does not ask for the current time.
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
  write_by(ctx, DBGRIP_ACT_UPSERT, DBGPM_RID_UNPHIST, "package_id = :1 and sequence = :2", false, rec, sizeof *rec,
           dbgpmPrepPkgUnpHistCb, {seq(p), ub4(s)});
  return 1;
}

int dbgpmUpsertConfPrm(dbgc *ctx, dbgpm_confrec *rec) {
  uint32_t id = rec->parameter_id;
  write_by(ctx, DBGRIP_ACT_UPSERT, DBGPM_RID_CONF, "parameter_id = :1", true, rec, sizeof *rec, dbgpmPrepConfCb,
           {ub4(id)});
  return 1;
}

// Used for seeding by dbgpmPopulateConfig; it can be repeated without losing a value that was set.
int dbgpmUpsertConfPrm2(dbgc *ctx, dbgpm_confrec *rec) {
  uint32_t id = rec->parameter_id;
  write_by(ctx, DBGRIP_ACT_UPSERT, DBGPM_RID_CONF, "parameter_id = :1", true, rec, sizeof *rec, dbgpmPrepConfCb2,
           {ub4(id)});
  return 1;
}

// --------------------------------------------------------------- deletes

int dbgpmDeleteAny(dbgc *ctx, uint32_t rid, const uint64_t *pkgids, uint16_t count) {
  rows_written(rid);
  dbgrippred pred;
  // Guards the read of the first id, as pkgids may have no element when count is 0.
  uint64_t one = count ? pkgids[0] : 0;
  dbgrmevec vec{count, DBGRM_T_SEQ, 0, 0, const_cast<uint64_t *>(pkgids)};
  // A single id is compared directly; the list form is used for other counts. Both need a
  // package_id column, so rid must be a relation that has one.
  if (count == 1)
    keyed(ctx, &pred, "package_id = :1", true, {seq(one)});
  else
    keyed(ctx, &pred, "package_id in :1", true, {Key{&vec, 8, DBGRIP_BT_LIST}});
  // No record and no callback are needed, as the predicate alone decides which rows go. It follows
  // the read-only home, as dbgpmDeletePkgDir does for the directories.
  ok(ctx, dbgrip_dmldrv(ctx, DBGRIP_ACT_DELETE, rid, nullptr, &pred, nullptr, nullptr));
  return 1;
}

// All three keys must match, so the same correlated package in another remote home keeps its row.
// The home is bound by its length, without the terminating zero.
int dbgpmDeleteRemotePkg(dbgc *ctx, uint64_t pkgid, uint64_t corrid, const char *home) {
  dbgrippred pred;
  keyed(ctx, &pred, "package_id = :1 and correlated_id = :2 and remote_home = :3", false,
        {ub8(pkgid), ub8(corrid), Key{const_cast<char *>(home), uint16_t(strlen(home)), DBGRM_T_TEXT}});
  ok(ctx, dbgrip_dmldrv(ctx, DBGRIP_ACT_DELETE, DBGPM_RID_REMOTE, nullptr, &pred, nullptr, nullptr));
  return 1;
}

// ---------------------------------------------------------------- schema

int dbgpmCreateSchema(dbgc *ctx) {
  static const uint32_t order[] = {38, 39, 40, 43, 46, 41, 42, 45};
  for (uint32_t rid : order) create_rel(ctx, rid);
  return 1;
}

int dbgpmDestroySchema(dbgc *ctx) {
  // The first four are taken in the reverse of their creation order, the others in the same order.
  // Missing relations are accepted, so a schema that was created in part can still be removed.
  static const uint32_t order[] = {43, 40, 39, 38, 46, 41, 42, 45};
  for (uint32_t rid : order) ok(ctx, dbgripdr2_destroy_relation_2(ctx, rid, DBGRIPCR_DESTROY_MISSING_OK, nullptr));
  return 1;
}

// Creates the relation whose absence dbgpmReadPkgUnpHistSafe accepts.
int dbgpmCreateUnpackHistory(dbgc *ctx) {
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

// Tries the memo, then fills it and tries again, and then reads the row itself. If that is missing
// too, the definitions are seeded and the row is read once more, so this read can write to the
// repository. 0 is left for an id that has no row even then, such as one that is not in
// dbgpConfDeft.
int dbgpmGetConfig(dbgc *ctx, uint32_t id, dbgpm_confrec *rec) {
  if (conf_memo_get(id, rec)) return 1;
  if (conf_memo_fill(ctx) && conf_memo_get(id, rec)) return 1;
  if (!dbgpmReadConfig(ctx, id, rec)) {
    dbgpmPopulateConfig(ctx);
    if (!dbgpmReadConfig(ctx, id, rec)) return 0;
  }
  // Kept for later calls, which then end at the first test.
  conf_memo_put(ctx, rec);
  return 1;
}

int dbgpmPopulateConfig(dbgc *ctx) {
  // The entry with id 0 ends the table, so a new parameter has to go before it.
  for (const dbgpConfDef *d = dbgpConfDeft; d->id; ++d) {
    dbgpm_confrec r;
    memset(&r, 0, sizeof r);
    r.parameter_id = d->id;
    r.unit = d->unit;
    // Value and default start out equal. For a row that exists, dbgpmPrepConfCb2 puts the stored
    // value back, while default, limits and texts are refreshed.
    r.value = d->defval;
    r.default_value = d->defval;
    set_text(r.name, &r.name_len, sizeof r.name, d->name);
    set_text(r.description, &r.description_len, sizeof r.description, d->desc);
    r.minimum = d->min;
    r.maximum = d->max;
    r.flags = d->flags;
    dbgpmUpsertConfPrm2(ctx, &r);
  }
  return 1;
}

// ------------------------------------------------------------- id arrays

int dbgpmSortUb8Cb(const void *a, const void *b) {
  uint64_t x = *static_cast<const uint64_t *>(a), y = *static_cast<const uint64_t *>(b);
  // Compared and not subtracted: a 64-bit difference does not fit the int result, and one of
  // 4294967296 cut to 32 bits would read as equal.
  return x < y ? -1 : x > y ? 1 : 0;
}

void dbgpmRemoveDuplicates(dbgc *ctx, uint64_t *ids, uint16_t *count) {
  if (!ids || !count) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmRemoveDuplicates_1", 0);
  // Needed because kept starts at 1 and would report one id for an empty array.
  if (*count == 0) return;
  uint16_t kept = 1;
  // Each id is compared just with the last one kept, so equal ids must stand together, as they do
  // after sorting. 3, 3, 5, 5, 9 becomes 3, 5, 9 with a count of 3.
  for (uint16_t i = 1; i < *count; ++i)
    if (ids[i] != ids[kept - 1]) ids[kept++] = ids[i];
  *count = kept;
}

// Works in place: on return the ids ascend without duplicates and *count may be smaller than
// before.
void dbgpmSortArray(dbgc *ctx, uint64_t *ids, uint16_t *count) {
  if (!ids || !count) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmSortArray_1", 0);
  qsort(ids, *count, sizeof *ids, dbgpmSortUb8Cb);
  dbgpmRemoveDuplicates(ctx, ids, count);
}

void dbgpmMergeArrays(dbgc *ctx, uint64_t *first, uint16_t firstcnt, const uint64_t *second, uint16_t secondcnt,
                      uint16_t *capacity) {
  // second may be null as long as secondcnt is 0.
  if (!first || !capacity || (secondcnt && !second)) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmMergeArrays_1", 0);
  if (*capacity < firstcnt)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmMergeArrays_2", 2, KGE_NUM(firstcnt), KGE_NUM(*capacity));
  uint16_t n = firstcnt;
  // On entry *capacity is the room in first, on return the number of ids in it. Copying stops when
  // first is full, before duplicates are removed: with room for 4, {5, 2} and {2, 9, 7} fill up as
  // 5, 2, 2, 9 and end as 2, 5, 9 with a count of 3.
  for (uint16_t i = 0; i < secondcnt && n < *capacity; ++i) first[n++] = second[i];
  dbgpmSortArray(ctx, first, &n);
  *capacity = n;
}

}  // extern "C"
