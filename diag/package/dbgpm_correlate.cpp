// Packaging store: correlation and selection of incidents: correlation
// keys and time windows, the flood-control filter, the incidents of a
// problem, a time range or a package, the package's first and last
// incidents, its time range and its driving incident.
#include "diag/package/dbgpm.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrim_up.h"
#include "diag/package/dbgpmi.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"

using namespace dbgpmi;

// ------------------------------------------- correlation and selection

namespace {

constexpr uint32_t RID_INCCKEY = 4;
constexpr size_t OFF_INC_CTIME = 16, OFF_INC_CTIME_LEN = 36, OFF_INC_FLAGS = 68;
constexpr size_t OFF_CKEY_FLAGS = 8, OFF_CKEY_NAME = 12, OFF_CKEY_NAMELEN = 78, OFF_CKEY_VALUE = 80,
                 OFF_CKEY_VALUELEN = 608, CKEY_SIZE = 612;
// Selection leaves out every flood-controlled incident, whatever its kind.
constexpr uint32_t kFlood1 = 1, kFlood2 = 2;

}  // namespace

namespace dbgpmi {

void order_by(dbgrippred *pred, int32_t dir, std::initializer_list<const char *> cols) {
  pred->obyopt[0] = dir;
  pred->obycnt = 0;
  for (const char *c : cols) pred->obylst[pred->obycnt++] = c;
}

uint32_t param(dbgc *ctx, uint32_t id, const char *tag) {
  dbgpm_confrec rec;
  if (!dbgpmGetConfig(ctx, id, &rec)) kgesin(gp(ctx), dbgc_fac(ctx), tag, 1, KGE_NUM(id));
  return rec.value;
}

void now(dbgc *ctx, ldidate *out) {
  if (int32_t rc = sLdiGetDate(out, LDI_TSTZ, 0, 0)) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpm_now_1", 1, KGE_NUM(rc));
}

}  // namespace dbgpmi

namespace {

void move(dbgc *ctx, const ldidate *d, const ldiinter *iv, bool back, ldidate *out, const char *tag) {
  auto *glo = static_cast<lxglo *>(ctx->nls.glo);
  auto *lang = static_cast<lxlhd *>(ctx->nls.lxhnd);
  int32_t rc = back ? LdiDateInterSubtract(glo, lang, d, iv, out) : LdiDateInterAdd(glo, lang, d, iv, out);
  if (rc) kgesin(gp(ctx), dbgc_fac(ctx), tag, 1, KGE_NUM(rc));
}

}  // namespace

namespace dbgpmi {

int32_t compare(dbgc *ctx, const ldidate *a, const ldidate *b, const char *tag) {
  int32_t order = 0;
  if (int32_t rc = LdiDateCompare(a, b, &order)) kgesin(gp(ctx), dbgc_fac(ctx), tag, 1, KGE_NUM(rc));
  return order;
}

}  // namespace dbgpmi

namespace {

ldidate inc_ctime(const uint8_t *inc) {
  ldidate d;
  memcpy(&d, inc + OFF_INC_CTIME, sizeof d);
  return d;
}

}  // namespace

namespace dbgpmi {

// The text at off with its 16-bit length at lenoff, cut to cap bytes and
// zero-ended into a slot of cap + 1.
void slot_text(const uint8_t *rec, size_t off, size_t lenoff, char *slot, size_t cap) {
  uint16_t n;
  memcpy(&n, rec + lenoff, sizeof n);
  if (n > cap) n = uint16_t(cap);
  memcpy(slot, rec + off, n);
  slot[n] = 0;
}

}  // namespace dbgpmi

namespace {

// Every id of a predicate over INCIDENT-like rows into out (up to cap).
struct IdList {
  uint64_t *ids;
  uint16_t n, cap;
};

}  // namespace

namespace dbgpmi {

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

}  // namespace dbgpmi

namespace {

// The earliest (dir 1) or latest (-1) incident of any number of ids, read
// in lists of at most 1000.
int extreme_of(dbgc *ctx, int32_t dir, const uint64_t *ids, size_t count, void *increc) {
  alignas(8) uint8_t best[DBGPM_INCREC_SIZE], rec[DBGPM_INCREC_SIZE];
  bool have = false;
  for (size_t at = 0; at < count; at += 1000) {
    uint16_t n = uint16_t(count - at < 1000 ? count - at : 1000);
    if (!dbgpmGetSingleExtremeInc(ctx, dir, ids + at, n, rec)) continue;
    bool better = !have;
    if (have) {
      ldidate a = inc_ctime(rec), b = inc_ctime(best);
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
    return ++n >= cap;
  });
  *kcount = n;
  return n;
}

void dbgpmSkipFloodControl(dbgc *ctx, uint64_t *ids, uint16_t *count) {
  if (*count == 0) return;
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
  dbgpmSkipFloodControl(ctx, out, &n);
  *outcnt = n;
}

void dbgpmGetIncCorrInterval(dbgc *ctx, ldiinter *out) {
  uint32_t minutes = param(ctx, 4, "dbgpmGetIncCorrInterval_1");
  interval(ctx, minutes, LDIU_MINUTE, out, "dbgpmGetIncCorrInterval_2");
}

void dbgpmGetIncCorrRange(dbgc *ctx, const ldidate *ts, const ldiinter *iv, ldidate *start, ldidate *end) {
  move(ctx, ts, iv, true, start, "dbgpmGetIncCorrRange_1");
  move(ctx, ts, iv, false, end, "dbgpmGetIncCorrRange_2");
}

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
    dbgpmGetIncCorrRange(ctx, &ct, &iv, &starts[w], &ends[w]);
    if (w > 0) {
      int32_t overlap = 0;
      if (int32_t rc = LdiDateDateOverlap(&starts[w - 1], &ends[w - 1], &starts[w], &ends[w], &overlap))
        kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetIncCorrTime_1", 1, KGE_NUM(rc));
      if (overlap) {
        if (int32_t rc = LdiDateCopy(&ends[w], &ends[w - 1], ends[w].kind))
          kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmGetIncCorrTime_1", 1, KGE_NUM(rc));
        return ++rows >= given;
      }
    }
    ++w;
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
  move(ctx, &n, &iv, true, out, "dbgpmGetCutoffTime_3");
}

void dbgpmPickIncForPid(dbgc *ctx, uint64_t pid, uint64_t *out, uint16_t *count, uint32_t early) {
  uint16_t room = *count, taken = 0;
  *count = 0;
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
    dbgrip_each_row(ctx, RID_INCIDENT, &pred, rec, [&] { return take() || taken >= room; });
  };
  if (early)
    pass(1, [&] {
      if (taken < nearly || (ub4_at(rec, OFF_INC_FLAGS) & 2)) out[taken++] = ub8_at(rec, 0);
      return false;
    });
  if (!early || taken == nearly)
    pass(-1, [&] {
      if (uint64_t(taken) >= uint64_t(nearly) + nlate) return true;
      out[taken++] = ub8_at(rec, 0);
      return uint64_t(taken) >= uint64_t(nearly) + nlate;
    });
  *count = taken;
}

void dbgpmGetIncsForPid(dbgc *ctx, const uint64_t *pids, uint16_t count, uint64_t *out, uint16_t *outcnt) {
  uint16_t cap = *outcnt, n = 0;
  for (uint16_t i = 0; i < count && n < cap; ++i) {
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
  if (cap == 0 || !dbgpmCheckPkg(ctx, pkgid)) return;
  uint32_t mtype = 0;
  dbgrippred pred;
  keyed(ctx, &pred, "package_id = :1 and type = :2", true, {seq(pkgid), ub4(mtype)});
  order_by(&pred, 1, {"PROBLEM_ID"});
  dbgpm_pkgincrec rec;
  dbgrip_each_row(ctx, DBGPM_RID_PKGINC, &pred, &rec, [&] {
    if (n == 0 || out[n - 1] != rec.problem_id) out[n++] = rec.problem_id;
    return n >= cap;
  });
  *count = n;
}

void dbgpmGetIncArray(dbgc *ctx, uint64_t pkgid, uint64_t *out, uint32_t *types, uint16_t *count,
                      uint32_t mainonly) {
  std::vector<uint32_t> t;
  std::vector<uint64_t> ids = pkg_incidents(ctx, pkgid, mainonly == 1, &t);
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
  order_by(&pred, dir < 0 ? -1 : 1, {"CREATE_TIME"});
  return read_one(ctx, RID_INCIDENT, &pred, increc, DBGPM_INCREC_SIZE);
}

void dbgpmGetExtremeInc(dbgc *ctx, uint64_t pkgid, uint32_t mainonly, uint32_t firstonly, void *first,
                        uint32_t *ffound, void *last, uint32_t *lfound) {
  // Every incident of the package takes part, however many it holds.
  std::vector<uint64_t> ids = pkg_incidents(ctx, pkgid, mainonly == 1, nullptr);
  *ffound = uint32_t(extreme_of(ctx, 1, ids.data(), ids.size(), first));
  if (lfound) *lfound = 0;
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
  ldidate ft = inc_ctime(first), lt = inc_ctime(lf ? last : first);
  if (pkg.begin_time.len == 0)
    bstart = ff ? ft : created;
  else
    bstart = ff && compare(ctx, &begin, &ft, "dbgpmGetPkgTimeRange_7") >= 0 ? ft : begin;
  if (pkg.end_time.len == 0)
    bend = ff ? lt : created;
  else
    bend = ff && compare(ctx, &fin, &lt, "dbgpmGetPkgTimeRange_8") <= 0 ? lt : fin;
  uint32_t hours = param(ctx, 5, "dbgpmGetPkgTimeRange_3");
  ldiinter iv;
  interval(ctx, hours, LDIU_HOUR, &iv, "dbgpmGetPkgTimeRange_4");
  move(ctx, &bstart, &iv, true, start, "dbgpmGetPkgTimeRange_5");
  move(ctx, &bend, &iv, false, end, "dbgpmGetPkgTimeRange_6");
}

void dbgpmPickDrivingInc(dbgc *ctx, dbgpcefctx *cef) {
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

}  // extern "C"
