// The "hmi" layer's incident opcodes: fake incidents with trace files,
// dumps and correlation keys (at once or staged), and the incident and
// problem operations a test drives by hand.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrimapi.h"
#include "diag/incident/dbgrim_up.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "platform/runtime/slrt.h"
#include "selftest/dbgrid.h"

extern "C" {

const char *const dbgrid_pkey[10] = {
    "PKey1:_TVK-600_dbgris01:1,_addr=0xa9876541",
    "PKey2:_TVK-600_dbgris01:12,_addr=0xa9876542",
    "PKey3:_TVK-600_dbgris01:123,_addr=0xa9876543",
    "PKey4:_TVK-600_dbgris01:1234,_addr=0xa987654",
    "TVK 600 [bogus] [unittest] [PK]",
    "", "", "", "", "",
};

const char *const dbgrid_errarg_list[DBGRIM_NARGS] = {
    "Arg1:_TVK-600_dbgris01:_SampleErr", "Arg2:_[DBA=12345]", "Arg3:_0x3456abcd", "", "",
    "Arg6:_This_is_ErrArg_#6", "", "Arg8:_ErrArg_#8_here", "", "Arg10:_Do_you_see_ErrArg_#10", "", "",
};

const dbgrikr dbgridikrt[6] = {
    {0, 1, "PROCID", 0, "12345", 0},
    {0, 3, "GLOBAL_TXN_ID", 0, "3.10.456", 0},
    {0, 4, "PQ-ID", 0, "6789", 0},
    {0, 1, "Key4", 0, "Value4", 0},
    {0, 1, "Key 5", 0, "Value 5", 0},
    {0, 1, "Key__6", 0, "Value__6", 0},
};

const char *const dbgrid_msgtxt[10] = {
    "AlertMsg1: TVK-600: Internal Error #1", "AlertMsg2: TVK-942: Table Not Found #2",
    "AlertMsg3: TVK-1578: Block Corrupted #3", "AlertMsg4: TVK-4031: Out Of Shared Memory #4",
    "AlertMsg5: TVK-7445: Exception Encountered #5", "", "", "", "", "",
};

const uint32_t dbgrid_alert_type[10] = {2, 3, 4, 5, 6, 1, 1, 1, 1, 1};

}  // extern "C"

namespace {

const char kFacility[] = "TVK";
constexpr uint32_t kErrNum = 600, kImpact = 0x1110001, kFlood = 42;
const char kSigCmp[] = "SigCmp:_Kgh", kSigSub[] = "SigSubcmp:_Kgh-Free";
const char kSuspCmp[] = "SuspCmp:_Txn", kSuspSub[] = "SuspSubCmp:_Txn-ktubgn";
const char kEcid[] = "ECID:_HR-TimeReportModule-Sess_#1";
constexpr int32_t kTraceNo = 13579;
const char kRecord[] = "ZRV Trace record";

const char kT1[] =
    "TVKfake-07445: exception encountered: core dump [kghfrf()+52] [SIGSEGV] [Address not mapped]\n"
    "TVKfake-00600: internal error code, arguments: [kghfrf_1], [0x0], [], []\n";
const char kT2[] =
    "TVKfake-00313: open failed for members of log group 1 of thread 1\n"
    "TVKfake-00312: online log 1 thread 1: '/u01/oradata/mydb1/redo01.log'\n"
    "TVKfake-27037: unable to obtain file status\n";
const char kT3[] =
    "ksedmp: internal or fatal error\n"
    "TVKfake-00600: internal error code, arguments: [ktubgn_2], [], [], []\n";

uint16_t len16(const char *s) { return uint16_t(strlen(s)); }

void pack_row(dbgc *ctx, dbgrika *ka, uint64_t iid, const dbgrikr &r) {
  dbgrid::check(ctx, dbgrimpimd_pack_incmd(ctx, ka, iid, r.kname, len16(r.kname), r.value, len16(r.value), r.flags));
}

// One line "id=(n): [ZRV Trace record]" for each id of the range.
template <class W>
void trace_lines(uint32_t first, uint32_t last, W &&write) {
  for (uint64_t id = first; id <= last; ++id) {
    char line[128];
    int n = lstprintf(line, "id=(%d): [%s]\n", int(id), kRecord);
    write(line, uint32_t(n));
  }
}

// Every full creation names its trace files the same way.
void run_dumps(dbgc *ctx, tloc *t, dbgriichd *ih, const dbgrid_scaninfo *si, bool staged) {
  struct Dump {
    const char *name;
    int flag;
    uint32_t first, last;
  };
  static const Dump dumps[] = {{nullptr, 1, 11, 20}, {nullptr, 0, 21, 27}, {"", 1, 28, 36}, {"sql", 0, 37, 46}};
  for (size_t k = 0; k < 4; ++k) {
    // The second half of a staged incident goes to a staging file of its
    // own. An immediate incident has no staging id to switch.
    if (k == 3 && staged && (si->flags & DBGRID_SO_2PHASE))
      dbgrid::check(ctx, dbgrimssf_switch_stage_file(ctx, ih, ih->hdr.iid, DBGRIPST_FID_INCIDENT2));
    dbgrid::check(ctx, dbgrim_start_incdump_old(ctx, t, ih, kTraceNo, "mydb1_tvk", dumps[k].name, dumps[k].flag));
    dbgrid_generate_trace(ctx, t, dumps[k].first, dumps[k].last);
    dbgrid::check(ctx, dbgrim_stop_incdump_old(ctx, t));
  }
}

// Holds the handle and the trace stack of one full creation.
struct FullCreate {
  dbgriichd ih;
  tloc t;
  dbgrimidcache cache;
  dbgrid_scaninfo si;
};

void init_handle(dbgc *ctx, dbgriichd *ih) { dbgrid::check(ctx, dbgrim_init_ichd(ctx, ih)); }

// A fake dump: its error text, then trace ids into the dump.
void begin_dump(dbgc *ctx, dbgriichd *ih, dbgtfFile *f, const char *name, const char *text) {
  dbgrid::check(ctx, dbgrimbid_begin_incdump(ctx, ih, f, name, text, text ? uint32_t(strlen(text)) : 0));
}

struct Dumping {
  dbgriichd a, b;
  dbgtfFile da, db;
};

void pred_or_none(dbgrippred *pred, const char *text) {
  dbgrippredi_init_pred_2(pred, DBGRIP_NOPRED, text && *text ? text : nullptr);
}

}  // namespace

extern "C" {

int32_t dbgrid_init_alertmsg(dbgc *ctx, dbgriichd *ih, const char *pkey) {
  static const uint32_t impacts[4] = {kImpact, 0, 0, 0};
  dbgrid::check(ctx, dbgrim_pack_alert(ctx, &ih->hdr, 2, nullptr, nullptr, impacts, pkey));
  return 1;
}

int32_t dbgrid_setup_ichd(dbgc *ctx, dbgriichd *ih, const char *facility, uint32_t errnum, uint32_t flood,
                          uint32_t impact, const char *sigcmp, const char *sigsub, const char *suspcmp,
                          const char *suspsub, const char *ecid, const char *pkey, int16_t pkeylen) {
  uint64_t s2 = 0;
  dbgrid_init_seed(ctx, DBGRIM_RID_INCIDENT, &s2, 0);
  if (!pkey) {
    // Unsigned on purpose: a fresh sequence (0) takes the first key.
    pkey = dbgrid_pkey[(s2 - 1) % 5];
    pkeylen = int16_t(strlen(pkey));
  }
  dbgripdo_dbgout(ctx, "\n  ProblemKey = [%s], len=%d\n", pkey, int(pkeylen));
  dbgrid::check(ctx, dbgrim_pack_incinfo(ctx, &ih->hdr, facility, errnum, flood, impact, sigcmp, sigsub, suspcmp,
                                         suspsub, ecid, pkey, uint16_t(pkeylen), 0));
  dbgrid_init_alertmsg(ctx, ih, pkey);
  return 1;
}

int32_t dbgrid_test_create_inc_1(dbgc *ctx, dbgriichd *ih, const dbgrid_scaninfo *si) {
  uint16_t f = si ? si->flags : 0;
  uint64_t s = 0;
  if (!(f & DBGRID_SO_CKEY)) dbgrid_init_seed(ctx, DBGRIM_RID_INCIDENT, &s, 0);
  const char *pkey = (f & DBGRID_SO_PKEY) ? si->pkey : nullptr;
  int16_t pkeylen = pkey ? int16_t(strlen(pkey)) : 0;
  uint32_t flood = (f & DBGRID_SO_FC) ? 1 : kFlood;
  dbgrid_setup_ichd(ctx, ih, kFacility, kErrNum, flood, kImpact, kSigCmp, kSigSub, kSuspCmp, kSuspSub, kEcid, pkey,
                    pkeylen);
  for (uint32_t k = 0; k < DBGRIM_NARGS; ++k)
    dbgrimpea_pack_errarg(ctx, &ih->hdr, k, dbgrid_errarg_list[k], uint32_t(strlen(dbgrid_errarg_list[k])));
  dbgrid::check(ctx, dbgrim_create_incident(ctx, &ih->hdr, 1));
  uint64_t i = ih->hdr.iid;
  dbgrika &ka = ih->ika;
  ka.iid = 0;
  ka.count = 0;
  if (f & DBGRID_SO_CKEY) {
    dbgrid::check(ctx, dbgrimpimd_pack_incmd(ctx, &ka, i, si->ckname, len16(si->ckname), si->ckvalue,
                                             len16(si->ckvalue), si->cknum));
  } else {
    pack_row(ctx, &ka, i, dbgridikrt[(s - 1) % 6]);
    pack_row(ctx, &ka, i, dbgridikrt[s % 6]);
  }
  uint16_t kf = (ih->hdr.flags & DBGRIM_F_STAGED) ? DBGRIM_KF_STAGED : 0;
  dbgrid::check(ctx, dbgriminmd_ins_incmd(ctx, ih, &ka, kf));
  dbgrid::print(ctx, "  Created incident: IncID=%llu\n", i);
  return 1;
}

int32_t dbgrid_generate_trace(dbgc *ctx, tloc *t, uint32_t first, uint32_t last) {
  dbgripdo_dbgout(ctx, "  Generate_Trace(%d,%d): ", int(first), int(last));
  const tloc_level &top = t->level[t->count > 0 ? t->count - 1 : 0];
  const clntaddr &sub = top.loc.path.sub;
  dbgripdo_dbgout(ctx, sub.count ? "file=INCIDENT/" : "file=TRACE/");
  for (uint32_t k = 0; k < sub.count && k < DBGRF_SUBDIR_MAX; ++k) dbgripdo_dbgout(ctx, "%s/", sub.name[k]);
  dbgripdo_dbgout(ctx, "%s.trc\n", top.loc.file.name);
  trace_lines(first, last, [&](const char *line, uint32_t n) { dbgrid::check(ctx, dbgrftpri(ctx, t, nullptr, line, n, nullptr, nullptr)); });
  return 1;
}

int32_t dbgrid_gen_zrv_trace(dbgc *ctx, uint32_t first, uint32_t last) {
  trace_lines(first, last, [&](const char *line, uint32_t n) { dbgtfPutStr(ctx, line, n); });
  return 1;
}

int32_t dbgrid_test_full_create_inc(dbgc *ctx, dbgvgstmt *stmt, const char **words, uint32_t staged_word) {
  bool staged = staged_word & 1;
  dbgc_heap_scoped<FullCreate> fc(ctx, "dbgrid full create");
  FullCreate *s = fc.p;
  memset(s, 0, sizeof *s);
  dbgrid_extract_scaninfo(ctx, stmt, words, &s->si, 2, 0);
  dbgriichd *ih = &s->ih;
  bool given = s->si.flags & DBGRID_SO_IID;
  if (staged && !given) {
    dbgrid::check(ctx, dbgrimic_init_cache(ctx, &s->cache));
    dbgrid::check(ctx, dbgrimpc_populate_cache(ctx, &s->cache));
  }
  init_handle(ctx, ih);
  tloc *t = &s->t;
  dbgrid::check(ctx, dbgrft_init_tloc(ctx, t));
  dbgrid::check(ctx, dbgrft_start_trace(ctx, t, kTraceNo, "mydb1_tvk", nullptr));
  dbgrid_generate_trace(ctx, t, 1, 5);
  uint64_t id = s->si.iid;
  if (staged) {
    if (!given) dbgrid::check(ctx, dbgrimgci_get_cache_id(ctx, &s->cache, &id));
    dbgrid::check(ctx, dbgrimbsi_begin_staged_inc(ctx, &ih->hdr, id));
  } else if (given) {
    ih->hdr.iid = id;
  }
  dbgrid_test_create_inc_1(ctx, ih, &s->si);
  run_dumps(ctx, t, ih, &s->si, staged);
  if (staged && !(s->si.flags & DBGRID_SO_STGX)) dbgrid::check(ctx, dbgrimesi_end_staged_inc(ctx, &ih->hdr, id));
  dbgrid_generate_trace(ctx, t, 47, 52);
  dbgrid::check(ctx, dbgrft_stop_trace(ctx, t));
  dbgrid::check(ctx, dbgrft_start_trace(ctx, t, kTraceNo, "mydb1_p001", "pq"));
  dbgrid_generate_trace(ctx, t, 53, 60);
  dbgrid::check(ctx, dbgrft_stop_trace(ctx, t));
  return 1;
}

int32_t dbgrididmpx_inc_dumping_ext(dbgc *ctx) {
  dbgc_heap_scoped<Dumping> hs(ctx, "dbgrid dumping");
  Dumping *d = hs.p;
  memset(d, 0, sizeof *d);
  auto fresh = [&](dbgriichd *h) {
    init_handle(ctx, h);
    dbgrid_test_create_inc_1(ctx, h, nullptr);
  };
  auto end = [&](dbgtfFile *f) { dbgrid::check(ctx, dbgrimeid_end_incdump(ctx, f)); };
  dbgrid_gen_zrv_trace(ctx, 1, 5);
  fresh(&d->a);
  begin_dump(ctx, &d->a, &d->da, nullptr, kT1);
  dbgrid_gen_zrv_trace(ctx, 101, 105);
  end(&d->da);
  dbgrid_gen_zrv_trace(ctx, 6, 10);
  fresh(&d->a);
  begin_dump(ctx, &d->a, &d->da, nullptr, kT2);
  dbgrid_gen_zrv_trace(ctx, 201, 205);
  end(&d->da);
  begin_dump(ctx, &d->a, &d->da, "2", nullptr);
  dbgrid_gen_zrv_trace(ctx, 250, 260);
  end(&d->da);
  fresh(&d->a);
  begin_dump(ctx, &d->a, &d->da, nullptr, kT3);
  dbgrid_gen_zrv_trace(ctx, 301, 305);
  fresh(&d->b);
  begin_dump(ctx, &d->b, &d->db, nullptr, kT1);
  dbgrid_gen_zrv_trace(ctx, 401, 405);
  end(&d->db);
  dbgrid_gen_zrv_trace(ctx, 306, 310);
  begin_dump(ctx, &d->a, &d->db, "2", nullptr);
  dbgrid_gen_zrv_trace(ctx, 350, 355);
  end(&d->db);
  end(&d->da);
  dbgrid_gen_zrv_trace(ctx, 15, 20);
  return 1;
}

int32_t dbgrididmp_inc_dumping(dbgc *ctx) {
  if (dbgc_protect(ctx, [&] { dbgrididmpx_inc_dumping_ext(ctx); })) kgerse(ctx->gp);
  return 1;
}

int32_t dbgrid_test_add_inc_corrkey(dbgc *ctx, dbgvgstmt *stmt, const char **words) {
  uint64_t i = uint64_t(dbgrid_get_debug_numprm(stmt, 2, 2));
  dbgc_heap_scoped<FullCreate> hs(ctx, "dbgrid corrkey");
  FullCreate *s = hs.p;
  memset(s, 0, sizeof *s);
  dbgrid_extract_scaninfo(ctx, stmt, words, &s->si, 3, 0);
  dbgrika &ka = s->ih.ika;
  if (s->si.flags & DBGRID_SO_CKEY)
    dbgrid::check(ctx, dbgrimpimd_pack_incmd(ctx, &ka, i, s->si.ckname, len16(s->si.ckname), s->si.ckvalue,
                                             len16(s->si.ckvalue), s->si.cknum));
  else
    for (const dbgrikr &r : dbgridikrt) pack_row(ctx, &ka, i, r);
  dbgrid::check(ctx, dbgristih_init(ctx, &s->ih.hdr));
  int rc = dbgriminmd_ins_incmd(ctx, &s->ih, &ka, 0);
  dbgrid::print(ctx, "  Test_Add_Inc_Corrkey: IncID=%llu\n", i);
  dbgrid::check(ctx, rc);
  return 1;
}

int32_t dbgridsmik_small_imda(dbgc *ctx, dbgvgstmt *stmt, const char **words) {
  uint64_t i = uint64_t(dbgrid_get_debug_numprm(stmt, 2, 2));
  dbgc_heap_scoped<FullCreate> hs(ctx, "dbgrid small imda");
  FullCreate *s = hs.p;
  memset(s, 0, sizeof *s);
  dbgrid_extract_scaninfo(ctx, stmt, words, &s->si, 3, 0);
  const char *w = words[3] ? words[3] : "";
  uint16_t mode = (dbgrip_caseinc_namecmp(w, "staging") == 1 || dbgrip_caseinc_namecmp(w, "stage") == 1) ? 2 : 0;
  dbgrimimda a;
  memset(&a, 0, sizeof a);
  dbgrid::check(ctx, dbgrimimdaa_alloc(ctx, &a, 21));
  int rc = 0;
  // The array goes back to the heap whatever the writes do.
  int err = dbgc_protect(ctx, [&] {
    for (uint32_t k = 0; k < 21; ++k) {
      const dbgrikr &r = dbgridikrt[k % 6];
      dbgrid::check(ctx, dbgrimdapk_pack_imda(ctx, &a, i, r.kname, len16(r.kname), r.value, len16(r.value), r.flags));
    }
    dbgrid::check(ctx, dbgristih_init(ctx, &s->ih.hdr));
    rc = dbgrimdain_insert_imda(ctx, &s->ih, &a, mode);
  });
  dbgrimimdaf_free(ctx, &a);
  if (err) kgerse(ctx->gp);
  dbgrid::print(ctx, "  dbgridsmik: IncID=%llu\n", i);
  dbgrid::check(ctx, rc);
  return 1;
}

int32_t dbgrid_test_delete_increc(dbgc *ctx, dbgvgstmt *stmt) {
  uint64_t i = uint64_t(dbgrid_get_debug_numprm(stmt, 2, 2));
  dbgrid::print(ctx, "*** dbgrid_test_delete_increc: IncID=%llu\n", i);
  dbgrid::check(ctx, dbgrim_purge_by_iid(ctx, DBGRIM_RID_INCIDENT, i));
  return 1;
}

int32_t dbgridcli_close_incident(dbgc *ctx, dbgvgstmt *stmt) {
  dbgrid::check(ctx, dbgrimcli_close_incident(ctx, uint64_t(dbgrid_get_debug_numprm(stmt, 2, 2))));
  return 1;
}

int32_t dbgridcis_change_inc_state(dbgc *ctx, dbgvgstmt *stmt) {
  uint64_t i = uint64_t(dbgrid_get_debug_numprm(stmt, 2, 2));
  uint32_t v = uint32_t(dbgrid_get_debug_numprm(stmt, 3, 2));
  dbgrid::check(ctx, dbgrimcis_change_inc_state(ctx, i, v));
  return 1;
}

int32_t dbgridsif_set_inc_flag(dbgc *ctx, dbgvgstmt *stmt) {
  uint64_t i = uint64_t(dbgrid_get_debug_numprm(stmt, 2, 2));
  uint32_t v = uint32_t(dbgrid_get_debug_numprm(stmt, 3, 2));
  dbgrid::check(ctx, dbgrim_set_inc_flag(ctx, i, v));
  return 1;
}

int32_t dbgrid_test_read_inc_info(dbgc *ctx, dbgvgstmt *stmt) {
  const char *text = nullptr;
  dbgrid_get_debug_strprm(stmt, 2, &text, "");
  dbgc_heap_scoped<dbgrimsicx> hs(ctx, "dbgrid show incident");
  dbgrimsicx *sx = hs.p;
  memset(sx, 0, sizeof *sx);
  dbgrippred pred;
  pred_or_none(&pred, text);
  dbgrippred *pp = text && *text ? &pred : nullptr;
  dbgrimsib_begin(ctx, sx, pp);
  int err = dbgc_protect(ctx, [&] {
    dbgrimsicx_enable_mode(ctx, sx, DBGRIMSI_DETAIL);
    do {
      dbgrid::check(ctx, dbgrimsils_show_incident_ls(ctx, sx, pp, 1));
    } while (!(dbgrimsi_incit(sx)->flags & DBGRIPIT_EOD));
  });
  int ended = dbgrimsie_end(ctx, sx);
  if (err) kgerse(ctx->gp);
  dbgrid::check(ctx, ended);
  return 1;
}

int32_t dbgridupsr_update_prob_sr(dbgc *ctx, dbgvgstmt *stmt, const char **words, uint16_t n) {
  uint64_t p = uint64_t(dbgrid_get_debug_numprm(stmt, 2, 1));
  dbgrimdmlctx req;
  memset(&req, 0, sizeof req);
  auto put = [](char *dst, uint16_t *len, const char *w) {
    size_t k = strlen(w);
    if (k > 64) k = 65;   // the service refuses a text longer than 64 bytes
    memcpy(dst, w, k < 65 ? k : 64);
    *len = uint16_t(k);
  };
  if (n > 2) {
    put(req.prob.sr, &req.prob.sr_len, words[3]);
    req.mask |= DBGRIM_PM_SR;
    if (n > 3) {
      put(req.prob.bug, &req.prob.bug_len, words[4]);
      req.mask |= DBGRIM_PM_BUG;
    }
  }
  dbgrid::check(ctx, dbgrimuppr_update_problem(ctx, &req, p));
  return 1;
}

int32_t dbgridhzmw_hmi_zmw(dbgc *ctx) {
  dbgc_heap_scoped<dbgpcefctx> hs(ctx, "dbgrid cef context");
  dbgpcefctx *cef = hs.p;
  // Every field the export reads is defined: a zero time range, no
  // incidents.
  memset(cef, 0, sizeof *cef);
  cef->ctx = ctx;
  char area[DBGPCEF_DEST_BUF - 8];
  dbgrid::check(ctx, dbgrfgsp_get_service_path(ctx, area, sizeof area, DBGR_SVC_INCIDENT));
  snprintf(cef->dest, sizeof cef->dest, "%s/hmi_zmw", area);
  bool have_start = false, have_end = false;
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  dbgricr row;
  dbgripitcx *itp = &it;
  dbgrid::with_itcx(ctx, itp, [&] {
    for (;;) {
      dbgrid::check(ctx, dbgrip_relation_iterator(ctx, itp, DBGRIM_RID_INCIDENT, nullptr, DBGRIP_MODE_READ, &row, nullptr));
      if (itp->flags & DBGRIPIT_EOD) break;
      if (row.iid == 3) {
        cef->begin_time = row.creatm;
        have_start = true;
        dbgrid::print(ctx, "  dbgridhzmw: BeginCtime (iid=%llu), CefCtx.Start = ", row.iid);
      } else if (row.iid == 8) {
        cef->end_time = row.creatm;
        have_end = true;
        dbgrid::print(ctx, "  dbgridhzmw: EndCtime (iid=%llu), CefCtx.End = ", row.iid);
      } else {
        continue;
      }
      dbgrid::print(ctx, "<");
      dbgripdts_dump_timestamp(ctx, &row.creatm);
      dbgrid::print(ctx, ">");
      dbgrid::print(ctx, " \n");
    }
  });
  // A missing bound would widen the range to every incident on its side.
  if (!have_start || !have_end) {
    dbgrid::print(ctx, "  dbgridhzmw: incident 3 or 8 missing, nothing exported\n");
    return 1;
  }
  // The exports are written into the directory, which the area may lack.
  pathinfo pi;
  dbgrid::check(ctx, dbgrfspsda_set_pathinfo_svctypediralt(ctx, &pi, DBGR_SVC_INCIDENT, 1, "hmi_zmw",
                                                          nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!dbgrfcde_check_dir_existence(ctx, &pi, 0)) dbgrid::check(ctx, dbgrfcd_create_directory(ctx, &pi));
  dbgrid::check(ctx, dbgrimxistm_exp_incsch_bytime(ctx, cef));
  return 1;
}

int32_t dbgridxis_exp_incsch(dbgc *ctx) {
  uint64_t ids[5] = {1, 3, 5, 10, 999};
  dbgrid::check(ctx, dbgrimxis_exp_incsch_bylist(ctx, ids, 5));
  return 1;
}

}  // extern "C"

namespace dbgrid {

void run_incident_opcode(dbgc *ctx, dbgvgstmt *stmt, int32_t opcode, uint16_t n, const char **words) {
  switch (opcode) {
    case 3:
    case 19:
      dbgrid_test_full_create_inc(ctx, stmt, words, 0);
      break;
    case 41:
      dbgrid_test_full_create_inc(ctx, stmt, words, 1);
      break;
    case 5:
      dbgrid_test_delete_increc(ctx, stmt);
      break;
    case 11:
      dbgrid_test_add_inc_corrkey(ctx, stmt, words);
      break;
    case 20:
      dbgrid_test_read_inc_info(ctx, stmt);
      break;
    case 21: {
      const char *text = nullptr;
      dbgrid_get_debug_strprm(stmt, 2, &text, "");
      dbgrippred pred;
      dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, text);
      dbgrid::check(ctx, dbgrim_purge_incident(ctx, &pred));
      break;
    }
    case 25:
      dbgridxis_exp_incsch(ctx);
      break;
    case 28:
      dbgridcli_close_incident(ctx, stmt);
      break;
    case 29:
      dbgridcis_change_inc_state(ctx, stmt);
      break;
    case 30:
      dbgridupsr_update_prob_sr(ctx, stmt, words, n);
      break;
    case 31:
      dbgridhzmw_hmi_zmw(ctx);
      break;
    case 32:
      dbgridsmik_small_imda(ctx, stmt, words);
      break;
    case 33:
    case 49:
      for (const char *name : {"incdir_1234", "incdir_987654321"}) {
        uint64_t id = 0;
        if (dbgrimgifd_get_iid_from_dirname(name, &id))
          dbgrid::print(ctx, "  Incdir=[%s], Iid=%llu\n", name, id);
        else
          dbgripdo_dbgout(ctx, "  ***Failed, Incdir=[%s]\n", name);
      }
      break;
    case 35:
      dbgrididmp_inc_dumping(ctx);
      break;
    case 36:
      dbgridsif_set_inc_flag(ctx, stmt);
      break;
    case 48: {
      uint64_t i = uint64_t(dbgrid_get_debug_numprm(stmt, 2, 1));
      dbgc_heap_scoped<dbgriichd> hs(ctx, "dbgrid incdir handle");
      dbgrid::check(ctx, dbgrimiiha_init_ichd_all(ctx, hs.p, i, 1));
      const pathinfo &pi = hs.p->hdr.ifr.bfile.location.path;
      dbgrid::print(ctx, "  Iid=%llu, dir=[", hs.p->hdr.iid);
      dbgrid::print(ctx, pi.svc == DBGR_SVC_TRACE ? "trace" : pi.svc == DBGR_SVC_INCIDENT ? "incident" : "UNKNOWN");
      dbgrid::print(ctx, "], subdir=[%s], svctype=[%u]\n", pi.sub.name[0], uint32_t(pi.svc));
      break;
    }
    case 76: {
      int32_t k = int32_t(dbgrid_get_debug_numprm(stmt, 2, 0));
      int err = dbgc_protect(ctx, [&] {
        char text[100];
        skgoprint(text, sizeof text, "Fake_HmiInc_%d: **ignore", 1, 4, k);
        kgesin(ctx->gp, dbgc_fac(ctx), text, 0);
      });
      if (err) {
        int32_t top = kgetop(ctx->gp);
        if (dbgc_protect(ctx, [&] { dbgtfClose(ctx); })) kge::drop_to(ctx->gp, top);
        kgerse(ctx->gp);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace dbgrid
