// The "hmi" layer's sweep, staging, purge and repository-state opcodes:
// the repository's background work by hand, and the test-action flags
// through which other services simulate failures.
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/incident/dbgrimapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/upkeep/dbgruapi.h"
#include "kernel/kgapi.h"
#include "selftest/dbgrid.h"

namespace {

constexpr uint32_t kFileIncident = 1;   // staged-object file type "Incident"
constexpr int32_t kErrBlockInit = 48223;

uint64_t join(uint32_t l, uint32_t h) { return uint64_t(h) << 32 | l; }

void list_cb(dbgc *ctx, uint32_t l, uint32_t h, uint32_t) { dbgridgswilcb(ctx, join(l, h)); }
void sweep_cb(dbgc *ctx, uint32_t l, uint32_t h, uint32_t rc) { dbgridpswr_print_swprc(ctx, join(l, h), int32_t(rc)); }

dbgrhvdctx *hvd(dbgc *ctx) {
  dbgrhvdctx *h = dbgr_hvd(ctx);
  if (!h) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrids_1: no repository context", 0);
  return h;
}

// Runs body and clears the test-action bits on the way out, also when body
// fails: a bit left set would make every later operation a test.
template <class F>
void with_flags(dbgc *ctx, uint16_t bits, F &&body) {
  hvd(ctx)->testflags |= bits;
  int err = dbgc_protect(ctx, body);
  hvd(ctx)->testflags &= uint16_t(~bits);
  if (err) kgerse(ctx->gp);
}

void purge(dbgc *ctx, uint32_t automatic, int32_t age, uint32_t svc) {
  if (automatic)
    dbgripdo_dbgout(ctx, "  Auto-mode Purging of expired data \n");
  dbgrid::check(ctx, dbgruppm_purge_main(ctx, automatic, age, svc));
  dbgripdo_dbgout(ctx, "finished calling Purge_Main\n");
}

void invalidation_cycle(dbgc *ctx) {
  uint32_t valid = 0;
  auto read = [&](const char *valid_line, const char *invalid_line) {
    dbgrid::check(ctx, dbgruinviv_is_valid(ctx, 0, &valid));
    dbgripdo_dbgout(ctx, "%s", valid ? valid_line : invalid_line);
  };
  read("\nBefore invalidation, it is valid\n", "Before invalidation, it is invalid\n");
  dbgrid::check(ctx, dbgruinvi_invalidate_int(ctx, 0, 0));
  dbgrid::check(ctx, dbgruinvc_cleanup(ctx, 0, nullptr));
  read("After invalidation, it is valid\n", "After invalidation, it is invalid\n");
  dbgrid::check(ctx, dbgruinvi_invalidate_int(ctx, 0, 1));
  read("After validation, it is valid\n", "After validation, it is invalid\n");
}

void relocate(dbgc *ctx, dbgvgstmt *stmt) {
  int32_t i = int32_t(dbgrid_get_debug_numprm(stmt, 2, 9999));
  uint32_t from = 0, to = 0;
  const char *fname = nullptr, *tname = nullptr;
  dbgrid_get_stgid(ctx, stmt, 3, "", &from, &fname);
  if (from == DBGRIPSN_END) return;
  dbgrid_get_stgid(ctx, stmt, 4, "", &to, &tname);
  if (to == DBGRIPSN_END) return;
  dbgrid::print(ctx, "  relocate incident[%d] from [%s] to [%s]\n", i, fname, tname);
  // Raises when the move fails: the opcode must not report success.
  dbgripsnsrf_relocate_stgfile(ctx, from, to, kFileIncident, uint32_t(i), 0, 0);
}

}  // namespace

extern "C" {

void dbgridgswilcb(dbgc *ctx, uint64_t id) {
  dbgrid::print(ctx, "dbgridgswilcb: Found Staged Incident ID = %llu\n", id);
}

void dbgridpswr_print_swprc(dbgc *ctx, uint64_t id, int32_t result) {
  const char *rc = result == 1 ? "Succeeded" : result == 2 ? "Failed" : result == 3 ? "Not Exist" : "Unknown";
  dbgrid::print(ctx, "Sweep incident %llu, rc=[%s]\n", id, rc);
}

void dbgrid_get_stgid(dbgc *ctx, dbgvgstmt *stmt, uint16_t index, const char *dflt, uint32_t *id,
                      const char **name) {
  const char *w = nullptr;
  dbgrid_get_debug_strprm(stmt, index, &w, dflt);
  if (!w) w = "";
  *id = DBGRIPSN_END;
  *name = nullptr;
  for (const dbgripsnsd *r = dbgripsnsdft; r->typ != DBGRIPSN_END; ++r) {
    if (r->typ == DBGRIPSN_OLD_STAGE || r->typ == DBGRIPSN_OLD_SWEEP) continue;
    if (dbgrip_caseinc_namecmp(r->name, w) == 1) {
      *id = r->typ;
      *name = r->name;
      return;
    }
  }
  dbgrid::print(ctx, "  *** Illegal input [%s]. Supported values are: \n", w);
  for (const dbgripsnsd *r = dbgripsnsdft; r->typ != DBGRIPSN_END; ++r) {
    if (r->typ == DBGRIPSN_OLD_STAGE || r->typ == DBGRIPSN_OLD_SWEEP) break;
    dbgrid::print(ctx, "    %d - [%s]\n", r->typ, r->name);
  }
}

int32_t dbgrid_sweep(dbgc *ctx, dbgvgstmt *stmt) {
  uint64_t i = uint64_t(dbgrid_get_debug_numprm(stmt, 2, 2));
  uint32_t rc = 0;
  dbgrid::check(ctx, dbgrimswi_sweep_incident(ctx, i, &rc));
  dbgrid::print(ctx, "Sweep incident %llu, rc=[%d]\n", i, int32_t(rc));
  return 1;
}

int32_t dbgridgswil_get_sweep_list(dbgc *ctx, dbgvgstmt *stmt) {
  uint64_t a = uint64_t(dbgrid_get_debug_numprm(stmt, 2, 0));
  uint64_t b = uint64_t(dbgrid_get_debug_numprm(stmt, 3, int64_t(a)));
  dbgrid::check(ctx, dbgripgsol_get_staged_objlist(ctx, kFileIncident, a, b, DBGRIPSW_NOLIMIT, nullptr, list_cb, 0, 0));
  return 1;
}

int32_t dbgridswa_sweep_all(dbgc *ctx, dbgvgstmt *stmt, const char **words) {
  uint64_t a = uint64_t(dbgrid_get_debug_numprm(stmt, 2, 0));
  uint64_t b = uint64_t(dbgrid_get_debug_numprm(stmt, 3, int64_t(a)));
  dbgc_heap_scoped<dbgrid_scaninfo> si(ctx, "dbgrid scaninfo");
  dbgrid_extract_scaninfo(ctx, stmt, words, si.p, 2, 0);
  dbgripswilctx sc;
  dbgripiswcx_init_swilctx(&sc, kFileIncident, a, b, DBGRIPSW_NOLIMIT, sweep_cb, 0,
                           (si.p->flags & DBGRID_SO_RESWEEP) ? uint32_t(DBGRIPSW_L_RESWEEP) : 0u);
  dbgrid::check(ctx, dbgripsorx_swpobj_range_wctx(ctx, &sc));
  return 1;
}

int32_t dbgridsrt_set_retention(dbgc *ctx, dbgvgstmt *stmt) {
  int32_t s = int32_t(dbgrid_get_debug_numprm(stmt, 2, -1));
  int32_t l = int32_t(dbgrid_get_debug_numprm(stmt, 3, -1));
  if (s == 0) s = -1;
  if (l == 0) l = -1;
  dbgrid::check(ctx, dbgrupspp_set_pgpol(ctx, s, l));
  return 1;
}

int32_t dbgridtp_target_purge(dbgc *ctx, dbgvgstmt *stmt, const char **words) {
  int32_t age = int32_t(dbgrid_get_debug_numprm(stmt, 2, 0));
  dbgc_heap_scoped<dbgrid_scaninfo> si(ctx, "dbgrid scaninfo");
  dbgrid_extract_scaninfo(ctx, stmt, words, si.p, 3, 0);
  if (age == 0) {
    purge(ctx, 1, -1, 0xFFFF);
    return 1;
  }
  dbgripdo_dbgout(ctx, "  Manual-mode Purging of HVD data, age=%d minutes \n", int(age));
  purge(ctx, 0, age, si.p->svcid);
  return 1;
}

int32_t dbgridfse_flip_dbgr_error(dbgc *ctx, dbgvgstmt *stmt, int32_t, int32_t on) {
  int64_t s = dbgrid_get_debug_numprm(stmt, 2, 0);
  uint16_t c = uint16_t(dbgrid_get_debug_numprm(stmt, 3, 0xFFFF));
  struct Sel {
    int64_t s;
    uint16_t bit, count;
  };
  static const Sel table[] = {{1, 0x4, 1},  {2, 0x8, 1},      {3, 0x10, 5},    {4, 0x80, 0},
                              {5, 0x100, 1}, {6, 0x800, 1}, {48132, 0x1, 5}, {48223, 0x2, 5}};
  uint16_t bit = uint16_t(s), dflt = 1;
  for (const Sel &e : table)
    if (e.s == s) {
      bit = e.bit;
      dflt = e.count;
    }
  if (c == 0xFFFF) c = dflt;
  dbgrhvdctx *h = hvd(ctx);
  if (on) {
    h->testflags |= bit;
    h->testcount = c;
  } else {
    h->testflags &= uint16_t(~bit);
  }
  dbgrid::print(ctx, "  Interrupt count = %d\n", c);
  return 1;
}

int32_t dbgridtsab_test_switch_hvdbase(dbgc *ctx, dbgvgstmt *stmt) {
  int32_t m = int32_t(dbgrid_get_debug_numprm(stmt, 2, 1));
  with_flags(ctx, DBGR_TA_INCCREATE, [&] {
    if (m == 1) {
      dbgrid::check(ctx, dbgrimswir_sweep_inc_range(ctx, 1, 1000, nullptr));
    } else if (m == 2) {
      kgesin(ctx->gp, dbgc_fac(ctx), "dbgrid_fake_incident_2: **ignore", 0);
    } else {
      uint32_t owner = 0;
      for (uint32_t lib = 0; lib < DBGC_LIB_COUNT; ++lib) {
        int own = 0;
        if (dbgc_owner(lib, ctx, &own) == 0 && own) {
          owner = lib;
          break;
        }
      }
      int safe = dbgrssab_is_safe_to_switch_hvdbase(ctx, owner, 0);
      dbgrid::print(ctx, safe ? "[dbgridtsab]: Safe to switch HvdBase\n" : "[dbgridtsab]: Unsafe to switch HvdBase\n");
    }
  });
  return 1;
}

int32_t dbgridifia_infinite_init_action(dbgc *ctx, dbgvgstmt *stmt) {
  int32_t m = int32_t(dbgrid_get_debug_numprm(stmt, 2, 0));
  kgsmp *gp = ctx->gp;
  dbgrhvdctx *h = hvd(ctx);
  int32_t mark = kgetop(gp);
  h->testflags |= DBGR_TA_AUTOCREATE;
  int err = dbgc_protect(ctx, [&] {
    dbgrupctl_rec rec;
    switch (m) {
      case 0:
        dbgrid::print(ctx, "  Test infinite init-action set up ...\n");
        dbgrid::check(ctx, dbgripdr2_destroy_relation_2(ctx, 0, DBGRIPCR_DESTROY_MISSING_OK, nullptr));
        h->testflags |= DBGR_TA_BLKINIT;
        h->testcount = 0;
        dbgrid::check(ctx, dbgripcr2_create_relation_2(ctx, 0, DBGRIPCR_EXISTS_OK, 0, nullptr, nullptr));
        dbgrid::check(ctx, dbgrmmdpr_purge_relation(ctx, "hvd_control"));
        break;
      case 1:
        dbgrid::print(ctx, "  Test HMS fix for infinite init-action bug ....\n");
        dbgrid::print(ctx, "HVD_CONTROL found = %d\n", dbgruprac_read_hvdctl(ctx, &rec));
        break;
      case 2:
        dbgrid::print(ctx, "  Test infinite init-action detection ....\n");
        h->testflags |= DBGR_TA_INITACT;
        dbgrid::print(ctx, "HVD_CONTROL found = %d\n", dbgruprac_read_hvdctl(ctx, &rec));
        break;
      default:
        dbgrid::print(ctx, "Illegal input value -> %d\n", m);
        break;
    }
  });
  h->testflags &= uint16_t(~(DBGR_TA_AUTOCREATE | DBGR_TA_INITACT));
  if (err) {
    // The set-up expects the block layer's refusal; anything else is real.
    if (m == 0 && kgetop(gp) > mark && kgeerr(gp, kgetop(gp) - 1) == kErrBlockInit)
      kge::drop_to(gp, mark);
    else
      kgerse(gp);
  }
  return 1;
}

}  // extern "C"

namespace dbgrid {

void run_sweep_opcode(dbgc *ctx, dbgvgstmt *stmt, int32_t opcode, uint16_t n, const char **words) {
  switch (opcode) {
    case 27:
      dbgrid_sweep(ctx, stmt);
      break;
    case 43:
      dbgridgswil_get_sweep_list(ctx, stmt);
      break;
    case 44:
      dbgridswa_sweep_all(ctx, stmt, words);
      break;
    case 46:
      dbgridsrt_set_retention(ctx, stmt);
      break;
    case 47:
      if (n <= 1) {
        purge(ctx, 1, -1, 0xFFFF);
      } else {
        int32_t age = int32_t(dbgrid_get_debug_numprm(stmt, 2, -1));
        dbgripdo_dbgout(ctx, "  Manual-mode Purging of expired data, age=%d minutes \n", int(age));
        purge(ctx, 0, age, 0xFFFF);
      }
      break;
    case 54:
    case 55:
      dbgridfse_flip_dbgr_error(ctx, stmt, opcode, opcode == 54);
      break;
    case 69:
      dbgridtp_target_purge(ctx, stmt, words);
      break;
    case 74: {
      int32_t i = int32_t(dbgrid_get_debug_numprm(stmt, 2, 9999));
      dbgrid::print(ctx, "Resweeping incident [%d]\n", i);
      uint32_t out = 0;
      dbgrid::check(ctx, dbgriprsao_resweep_archobj(ctx, kFileIncident, uint32_t(i), 0, &out));
      break;
    }
    case 75:
      if (n < 3) {
        dbgrid::print(ctx, "  ***Syntax error - missing arguments\n");
        dbgrid::print(ctx, "    Syntax: debug hmi 75 <uid> <ftyp> <status>\n");
        dbgrid::print(ctx, "    E.g. debug hmi 75 17 Incident stage_first_sweep\n");
        break;
      }
      dbgrid::check(ctx, dbgripps_verify_schema(ctx, words[3], uint32_t(dbgrid_get_debug_numprm(stmt, 2, 99999)), 0,
                                                n >= 4 ? words[4] : nullptr));
      break;
    case 78:
      relocate(ctx, stmt);
      break;
    case 81:
      dbgridtsab_test_switch_hvdbase(ctx, stmt);
      break;
    case 82:
      invalidation_cycle(ctx);
      break;
    case 85:
      dbgridifia_infinite_init_action(ctx, stmt);
      break;
    case 86:
      if (n < 3) {
        dbgrid::print(ctx, "  ***Syntax error - missing arguments\n");
        dbgrid::print(ctx, "    Syntax: debug hmi 86 <uid> <ftyp>\n");
        break;
      }
      dbgrid::check(ctx, dbgripif_invoke_finalize(ctx, words[3], uint32_t(dbgrid_get_debug_numprm(stmt, 2, 99999)), 0));
      break;
    default:
      break;
  }
}

}  // namespace dbgrid
