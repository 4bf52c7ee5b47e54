// Packaging store: a package's default name (from the problem key or
// "ZMWPKG", and a timestamp), its driving problem, and the contents
// routines: incidents of problems, the time range and update time, the
// counts of main and correlated problems and incidents.
#include "diag/package/dbgpm.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/package/dbgpmi.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "kernel/kgapi.h"

using namespace dbgpmi;

extern "C" {

// ------------------------------------------------ creation and naming

void dbgpmGetDefName(dbgc *ctx, const char *pkey, const ldidate *ts, char *out) {
  char prefix[10];
  size_t n = 0;
  if (!pkey || !*pkey) {
    strcpy(prefix, "ZMWPKG");
    n = 6;
  } else {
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
  rec->driving_incident = found ? ub8_at(inc, 0) : 0;
  rec->problem_id = found ? ub8_at(inc, OFF_INC_PID) : 0;
  return found ? 1 : 0;
}

void dbgpmSetDefPkgName(dbgc *ctx, uint64_t pkgid) {
  dbgpm_pkgrec rec;
  if (!dbgpmReadPkg(ctx, pkgid, &rec)) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpmSetDefPkgName_1", 1, KGE_NUM(pkgid));
  dbgpmGetFirstPid(ctx, &rec);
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
  rec.update_time.len = DBGPM_LEN_NOW;
  dbgpmUpdatePkg(ctx, &rec);
}

void dbgpmGetNumByPkgId(dbgc *ctx, uint64_t pkgid, uint32_t *mainprb, uint32_t *corrprb, uint32_t *maininc,
                        uint32_t *corrinc) {
  dbgrippred pred;
  keyed(ctx, &pred, "package_id = :1", true, {seq(pkgid)});
  order_by(&pred, 1, {"PROBLEM_ID", "TYPE"});
  dbgpm_pkgincrec rec;
  bool any = false;
  uint64_t ppid = 0;
  uint32_t ptype = 0;
  dbgrip_each_row(ctx, DBGPM_RID_PKGINC, &pred, &rec, [&] {
    if (rec.type > 1)
      kgesin(gp(ctx), dbgc_fac(ctx), any && rec.problem_id == ppid ? "dbgpmGetNumByPkgId_2" : "dbgpmGetNumByPkgId_1", 1,
             KGE_NUM(rec.type));
    ++*(rec.type == 0 ? maininc : corrinc);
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
