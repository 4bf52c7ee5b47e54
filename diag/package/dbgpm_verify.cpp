// Packaging store: the checks of incident, problem and problem-key lists
// against the incident store or a package's contents, and the single
// incident and problem rows they read.
#include "diag/package/dbgpm.h"

#include <cstring>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/package/dbgpmi.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "kernel/kgapi.h"

using namespace dbgpmi;

// ------------------------------------------------------- id verification

namespace {

// Scans rel with an id-list predicate, calling fn(row) per row.
template <class F>
void scan_list(dbgc *ctx, uint32_t rid, const char *text, const uint64_t *ids, uint16_t count, uint64_t *pkgid,
               const char *order, void *rec, F &&fn) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, text);
  // vec sits on this stack frame and points at the caller's ids; that is enough because the scan
  // below ends before the function returns.
  dbgrmevec vec{count, DBGRM_T_SEQ, 0, 0, const_cast<uint64_t *>(ids)};
  // The text decides the bind positions. One that begins with package_id takes the package at :1
  // and the list at :2, while "incident_id in :1 and package_id = :2" takes them the other way
  // round. A new predicate text has to fit one of these forms.
  bool pkgfirst = pkgid && strncmp(text, "package_id", 10) == 0;
  if (pkgfirst) bind_seq(ctx, &pred, pkgid, 1);
  dbgrippred_add_bind(ctx, &pred, &vec, 8, DBGRIP_BT_LIST, pkgfirst ? 2 : 1);
  if (pkgid && !pkgfirst) bind_seq(ctx, &pred, pkgid, 2);
  // Rows come back ordered by the given column. dbgpmVerifyIidsFlood and dbgpmVerifyPidsPkg
  // compare a row only with the one before it to skip repeats, so they depend on this order.
  pred.obyopt[0] = 1;
  pred.obycnt = 1;
  pred.obylst[0] = order;
  dbgrip_each_row(ctx, rid, &pred, rec, fn);
}

// Marks each given id equal to id; the marks are indexed like the ids.
void mark(const uint64_t *ids, uint16_t count, uint64_t id, uint8_t *marks) {
  // There is no early exit at the first match: an id given twice gets both positions marked, so
  // raise_unmarked does not take the second copy for a missing id.
  for (uint16_t i = 0; i < count; ++i)
    if (ids[i] == id) marks[i] = 1;
}
// The first given id left unmarked, raised with err; none: err with 0
// when the caller asks (the list repeats an id).
void raise_unmarked(dbgc *ctx, const uint64_t *ids, uint16_t count, const uint8_t *marks, int32_t err, bool zero) {
  // Walks the list in the caller's order, so the id reported does not depend on the order of the
  // rows.
  for (uint16_t i = 0; i < count; ++i)
    if (!marks[i]) kgesec1(gp(ctx), dbgc_fac(ctx), err, KGE_NUM(ids[i]));
  // Reached when each id has its mark although the caller counted too few rows. For {5, 5} one row
  // marks both positions: with zero set this raises err with 0, without it the list is accepted.
  if (zero) kgesec1(gp(ctx), dbgc_fac(ctx), err, KGE_NUM(0));
}

}  // namespace

extern "C" {

int dbgpmReadIncByIid(dbgc *ctx, uint64_t iid, void *increc) {
  return read_by(ctx, RID_INCIDENT, "incident_id = :1", false, increc, DBGPM_INCREC_SIZE, {seq(iid)});
}

// Several incidents can share a problem, but one row is returned and the predicate does not say
// which.
int dbgpmReadIncByPid(dbgc *ctx, uint64_t pid, void *increc) {
  return read_by(ctx, RID_INCIDENT, "problem_id = :1", false, increc, DBGPM_INCREC_SIZE, {seq(pid)});
}

int dbgpmReadPrbByPid(dbgc *ctx, uint64_t pid, void *prbrec) {
  return read_by(ctx, RID_PROBLEM, "problem_id = :1", false, prbrec, DBGPM_PRBREC_SIZE, {seq(pid)});
}

int dbgpmReadPrbByPkey(dbgc *ctx, const char *pkey, void *prbrec) {
  return read_by(ctx, RID_PROBLEM, "problem_key = :1", false, prbrec, DBGPM_PRBREC_SIZE,
                 {Key{const_cast<char *>(pkey), uint16_t(strlen(pkey)), DBGRM_T_TEXT}});
}

// A result of 0 means that no incident row was found, so test for it before using the value as a
// problem id.
uint64_t dbgpmGetPidForInc(dbgc *ctx, uint64_t iid) {
  alignas(8) uint8_t rec[DBGPM_INCREC_SIZE];
  return dbgpmReadIncByIid(ctx, iid, rec) ? ub8_at(rec, OFF_INC_PID) : 0;
}

}  // extern "C"

namespace {

// One mark per id of a checked list, from the context's heap (freed also
// when a check raises, in any order).
struct Marks {
  dbgc *ctx;
  uint8_t *m;
  Marks(dbgc *c, uint16_t count)
      : ctx(c), m(static_cast<uint8_t *>(kghalf(gp(c), c->heap, count ? count : 1, 0, 0, "dbgpm id marks"))) {
    memset(m, 0, count);
  }
  ~Marks() { kghfrf(gp(ctx), ctx->heap, m, "dbgpm id marks"); }
  // Copying is off because two copies would free the same block.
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
  // prev starts at 0, so without this flag a first row with id 0 would be skipped as a repeat.
  bool any = false;
  scan_list(ctx, RID_INCIDENT, "incident_id in :1", iids, count, nullptr, "INCIDENT_ID", rec, [&] {
    uint64_t id = ub8_at(rec, 0);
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
    // nfound counts distinct ids, so the scan can stop once it reaches count. The flood field is
    // tested before this point, so the last row is covered too.
    return nfound >= count;
  });
  // Flooded ids are reported before missing ones: a list with both raises the flood error.
  if (checkflood && nflood)
    for (uint16_t i = 0; i < count; ++i)
      if (flooded[i]) kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_FLOOD, KGE_NUM(iids[i]));
  if (nfound < count) raise_unmarked(ctx, iids, count, found, DBGP_ERR_NO_INCIDENT, false);
}

void dbgpmVerifyPids(dbgc *ctx, const uint64_t *pids, uint16_t count) {
  if (count == 0) return;
  alignas(8) uint8_t rec[DBGPM_PRBREC_SIZE];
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
  // Looks among the package's own rows, not in the incident store: an incident that exists but is
  // not in pkgid raises the error.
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
              // A problem with several incidents in the package returns several rows, so only
              // changes of problem_id are counted. For {7, 9}, rows 7, 7, 9 count 2 and pass,
              // while rows 7, 7 count 1 and raise 9. Counting plain rows would let the second case
              // through.
              if (n == 0 || last != rec.problem_id) ++n;
              last = rec.problem_id;
              mark(pids, count, rec.problem_id, found);
              return false;
            });
  if (n < count) raise_unmarked(ctx, pids, count, found, DBGP_ERR_PKG_NO_PROBLEM, true);
}

}  // extern "C"

namespace {

bool key_is(const uint8_t *prb, const char *key) {
  uint16_t n;
  memcpy(&n, prb + OFF_PRB_KEYLEN, sizeof n);
  // Compares no more than the stored length, so a given key longer than 550 characters still
  // matches the row that its cut form in KeyList found.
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
  // The first scan only counts; the marks and the second scan are needed just to name the key at
  // fault.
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
  // Reached when each key matched a row though the counts differ, as with {"A", "A"}: one row, two
  // marks. The first key is then named.
  kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_PROBLEM, KGE_STR(pkeys[0]));
}

void dbgpmVerifyPkeysPkg(dbgc *ctx, uint64_t pkgid, const char *const *pkeys, uint16_t count) {
  if (count == 0) return;
  alignas(8) uint8_t prb[DBGPM_PRBREC_SIZE];
  // Keys are first turned into problem ids through the problem rows, and those ids are then looked
  // up among the package's rows. list must outlive the scan, as the predicate is bound to its vec.
  KeyList list(pkeys, count);
  dbgrippred pred;
  keyed(ctx, &pred, "problem_key in :1", false, {Key{&list.vec, 8, DBGRIP_BT_INX}});
  std::vector<uint64_t> pids;
  dbgrip_each_row(ctx, RID_PROBLEM, &pred, prb, [&] { return pids.push_back(ub8_at(prb, 0)), false; });
  uint16_t npids = uint16_t(pids.size());
  // The count is passed by address and may come back changed, so the vector is resized to it.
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
  // held has one entry per package row, so a problem with several incidents appears more than once
  // before this call.
  if (nheld) dbgpmSortArray(ctx, held.data(), &nheld);
  held.resize(nheld);
  if (nheld == 0) kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_PKG_NO_PROBLEM, KGE_STR(pkeys[0]));
  if (nheld >= count) return;
  // Finds a problem that exists but is not in the package. Its key is read back by id, because
  // pids no longer tells which position in pkeys an id came from.
  for (uint64_t pid : pids) {
    bool in = false;
    for (uint64_t h : held) in = in || h == pid;
    if (in) continue;
    char key[DBGPM_PKEY_MAX + 1] = "";
    if (dbgpmReadPrbByPid(ctx, pid, prb)) {
      uint16_t n;
      memcpy(&n, prb + OFF_PRB_KEYLEN, sizeof n);
      // The cut leaves room in key for the closing zero.
      if (n > DBGPM_PKEY_MAX) n = DBGPM_PKEY_MAX;
      memcpy(key, prb + OFF_PRB_KEY, n);
      key[n] = 0;
    }
    kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_PKG_NO_PROBLEM, KGE_STR(key));
  }
  // Reached when each problem found is in the package but they are fewer than count. With keys A
  // and B where B has no problem row, pids and held both contain just A's id, and 1 is below 2.
  kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_PKG_NO_PROBLEM, KGE_STR(""));
}

}  // extern "C"
