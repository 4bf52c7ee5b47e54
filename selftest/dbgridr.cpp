// The "hmi" opcodes on the test relations of the catalogue and on whole
// relations: DML and insert drivers, the insert-if-absent batch, versioned
// declarations and their migration, sequences, a relation outside the
// catalogue and the external relations.
#include <cstdio>
#include <cstring>

#include "diag/repository/catalog/dbgripapi.h"
#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgrip_up.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "kernel/kgapi.h"
#include "diag/interpreter/dbgvciapi.h"
#include "selftest/dbgrid.h"


namespace {

constexpr uint32_t kR1 = 10, kR3Cur = 12, kR4Cur = 16, kNoRid = 0xFFFF;
constexpr uint64_t kDmlId = 12345;

#pragma pack(push, 4)
struct R1Rec {
  uint64_t id;
  uint32_t updcount;
  uint64_t f1n;
  int64_t f2n;
  uint32_t f3n;
  uint8_t f4tm[20];
  uint16_t f4len;
  uint8_t pad4[2];
  uint8_t f5tm[20];
  uint16_t f5len;
  uint8_t pad5[2];
  uint8_t f6tm[20];
  uint16_t f6len;
  uint8_t pad6[2];
};
struct R3Rec {
  uint64_t id;
  char f2v2[30];
  uint16_t f2v2len;
  uint32_t f3v3;
  uint32_t f4v4;
};
struct R4Rec {
  uint64_t id;
  char f2[30];
  uint16_t f2len;
  uint32_t f3;
  uint32_t f4;
  char f5[30];
  uint16_t f5len;
};
#pragma pack(pop)
static_assert(sizeof(R1Rec) == 104 && offsetof(R1Rec, f1n) == 12 && offsetof(R1Rec, f3n) == 28 &&
              offsetof(R1Rec, f4len) == 52 && offsetof(R1Rec, f5tm) == 56 && offsetof(R1Rec, f6len) == 100);
static_assert(sizeof(R3Rec) == 48 && offsetof(R3Rec, f2v2len) == 38 && offsetof(R3Rec, f4v4) == 44);
static_assert(sizeof(R4Rec) == 80 && offsetof(R4Rec, f2len) == 38 && offsetof(R4Rec, f5) == 48 &&
              offsetof(R4Rec, f5len) == 78);

constexpr size_t kTail = sizeof(R1Rec) - offsetof(R1Rec, f1n);
static_assert(kTail == 92);

struct Date {
  uint16_t y;
  uint8_t m, d;
};

// Midnight of a date, the other bytes those of the stored surrogate.
void stamp(uint8_t out[20], Date t) {
  memcpy(out, surr_tim_dbgrmmd, 20);
  memcpy(out, &t.y, 2);
  out[2] = t.m;
  out[3] = t.d;
}

R1Rec r1_row(uint64_t f1n, int64_t f2n, uint32_t f3n, Date f4, Date f5, Date f6) {
  R1Rec r;
  memset(&r, 0, sizeof r);
  r.f1n = f1n;
  r.f2n = f2n;
  r.f3n = f3n;
  stamp(r.f4tm, f4);
  stamp(r.f5tm, f5);
  stamp(r.f6tm, f6);
  r.f4len = r.f5len = r.f6len = 20;
  return r;
}

R3Rec r3_row(uint64_t id, const char *t, uint32_t f3, uint32_t f4) {
  R3Rec r;
  memset(&r, 0, sizeof r);
  r.id = id;
  strncpy(r.f2v2, t, sizeof r.f2v2 - 1);
  r.f3v3 = f3;
  r.f4v4 = f4;
  return r;
}

R4Rec r4_row(const char *t, uint32_t f3, uint32_t f4) {
  R4Rec r;
  memset(&r, 0, sizeof r);
  r.id = 1;
  strncpy(r.f2, t, sizeof r.f2 - 1);
  strncpy(r.f5, t, sizeof r.f5 - 1);
  r.f3 = f3;
  r.f4 = f4;
  return r;
}

// Sample rows. Of DBGRIDR1 only the part from f1n on is sample data.
const R1Rec dbgridr1t[3] = {
    r1_row(11, 12, 13, {2001, 1, 11}, {2001, 2, 12}, {2001, 3, 13}),
    r1_row(21, 0x7FFFFFFFFFFFFFFFLL, 23, {2002, 1, 11}, {1970, 1, 1}, {2002, 3, 13}),
    r1_row(31, 32, 0xFFFFFFFEu, {2003, 1, 11}, {2003, 2, 22}, {1970, 1, 1}),
};
const R3Rec dbgridr3t[2] = {
    r3_row(1, "Rec1-V2: Hello World", 331, 441),
    r3_row(2, "Rec2-V2: How is it going?", 332, 442),
};
const R4Rec dbgridr4t[3] = {
    r4_row("Rec1: Hello World", 301, 401),
    r4_row("Rec2: How is it going?", 302, 402),
    r4_row("Rec3: not bad", 303, 403),
};

// The DML test's state: the prepare callback copies `rec`.
struct DmlState {
  dbgrid_scaninfo si;
  uint64_t v;
  R1Rec rec;
};

void prepare(R1Rec *rec, uint64_t id) {
  *rec = dbgridr1t[(id - 1) % 3];
  rec->id = id;
  rec->updcount = 0;
}

void dml_mt(dbgc *ctx, dbgvgstmt *stmt, const char **words) {
  dbgripitcx itcx;
  dbgripclr_clear_itcx(&itcx);
  itcx.flags |= DBGRIPIT_KEEPOPEN | DBGRIPIT_CBKEEP;
  dbgrid::with_itcx(ctx, &itcx, [&] {
    for (int run = 0; run < 3; ++run) {
      if (run) {
        itcx.flags &= ~uint32_t(DBGRIPIT_EOD);
        itcx.fstatus = 0;
        itcx.flags |= DBGRIPIT_REWIND;
      }
      dbgridtdml_test_dmldrv(ctx, stmt, 38, words, &itcx);
    }
  });
  dbgrid::check(ctx, dbgripsit_stop_iterator_p(ctx, &itcx));
}

struct SubOp {
  int32_t s;
  uint32_t rid;
  int rows;                        // 3: hmitest3 rows, 4: hmitest4 rows, 0 none
};
const SubOp kSubOps[] = {
    {1, 13, 3},  {2, 14, 3},  {3, 12, 3},  {4, 15, 3},  {5, 12, 0},  {10, 16, 4}, {11, 17, 4},
    {12, 18, 4}, {21, 19, 4}, {22, 20, 4}, {23, 21, 4}, {24, 22, 4}, {25, 23, 4}, {26, 24, 4},
    {27, 25, 4},
};

// A failure here is left to show in the insert that follows.
using dbgcfr::quietly_if_raised;

void one_relation(dbgc *ctx, dbgvgstmt *stmt, const char **words, bool destroy) {
  dbgc_heap_scoped<dbgrid_scaninfo> si(ctx, "dbgrid scaninfo");
  dbgrid_extract_scaninfo(ctx, stmt, words, si.p, 2, 1);
  if (si.p->rid == kNoRid) return;
  if (destroy)
    dbgrid::check(ctx, dbgripdr2_destroy_relation_2(ctx, si.p->rid, DBGRIPCR_DESTROY_MISSING_OK, nullptr));
  else
    dbgrid::check(ctx, dbgripcr2_create_relation_2(ctx, si.p->rid, DBGRIPCR_EXISTS_OK, 0, nullptr, nullptr));
}

void create_unregistered(dbgc *ctx) {
  dbgrmmdrh *defs = nullptr;
  int err = dbgc_protect(ctx, [&] {
    dbgrid::check(ctx, dbgrmmdcf_create_field(ctx, &defs, "f1", DBGRM_T_TEXT, 11, 1, "NULL", 4));
    dbgrid::check(ctx, dbgrmmdcf_create_field(ctx, &defs, "f2", DBGRM_T_UB4, 4, 1, surr_ub4_dbgrmmd, 4));
    dbgrid::check(ctx, dbgrmmdcrf_create_relation_full(ctx, &defs, "unreg_1", 2000, 1, 3, nullptr, nullptr));
    // Opened once, so that its close gives back the cache entry the
    // creation left held.
    dbgrid::check(ctx, dbgrmmdora_open_record_access_full(ctx, "unreg_1", &defs, DBGRMMD_READ, nullptr, nullptr,
                                                          nullptr, DBGRMMD_OF_STORED, nullptr));
  });
  if (defs) dbgrmmdcra_close_record_access(ctx, &defs, 1);
  if (err) kgerse(ctx->gp);
}

}  // namespace

extern "C" {

void dbgridr2fcb_fetchcb(dbgc *, void **, void *, void *, uint16_t **, uint32_t *eod, uint16_t op, int32_t, void **,
                         uint16_t *, void **, uint16_t *) {
  // Neither allocate, start nor close: a fetch, and there is never a row.
  if (!(op & (1 | 2 | 4)) && eod) *eod = 1;
}

uint32_t dbgridr1_dmlcbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  auto *st = static_cast<DmlState *>(cbctx);
  switch (action) {
    case DBGRIP_ACT_INSERT:
      memcpy(itcx->buf, &st->rec, sizeof st->rec);
      return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
    case DBGRIP_ACT_UPDATE: {
      auto *b = static_cast<uint8_t *>(itcx->buf);
      uint32_t c;
      memcpy(&c, b + offsetof(R1Rec, updcount), 4);
      ++c;
      memcpy(b + offsetof(R1Rec, updcount), &c, 4);
      return DBGRIP_CB_PERFORM;
    }
    case DBGRIP_ACT_DELETE:
      return DBGRIP_CB_PERFORM;
    default:
      kgesin(ctx->gp, dbgc_fac(ctx), "dbgridr1_dmlcbf_1: unsupported DML action.", 1, KGE_NUM(action));
  }
}

int32_t dbgrid_init_seed(dbgc *ctx, uint32_t rid, uint64_t *out, int32_t alloc) {
  dbgrid::check(ctx, alloc ? dbgripasq_alloc_newseq(ctx, rid, nullptr, out, 1)
                           : dbgripglsq_get_lastseq(ctx, rid, nullptr, out));
  return 1;
}

int32_t dbgridtdml_test_dmldrv(dbgc *ctx, dbgvgstmt *stmt, int32_t, const char **words, dbgripitcx *itcx) {
  dbgc_heap_scoped<DmlState> st(ctx, "dbgrid dml state");
  DmlState *s = st.p;
  dbgrid_extract_scaninfo(ctx, stmt, words, &s->si, 2, 0);
  s->v = kDmlId;
  if (!itcx) dbgrid_init_seed(ctx, kR1, &s->v, 1);
  uint32_t act = s->si.dmlact;
  if (act == DBGRIP_ACT_INSERT || act == DBGRIP_ACT_UPSERT)
    prepare(&s->rec, s->v);
  else if (act != DBGRIP_ACT_DELETE)
    return 1;
  dbgrid::check(ctx, dbgripdrm_dmldrv_mt(ctx, itcx, act, kR1, nullptr, &s->si.pred, dbgridr1_dmlcbf, s));
  return 1;
}

int32_t dbgridtidv_test_insdrv(dbgc *ctx, dbgvgstmt *stmt, int32_t, const char **words) {
  dbgc_heap_scoped<dbgrid_scaninfo> si(ctx, "dbgrid scaninfo");
  dbgrid_extract_scaninfo(ctx, stmt, words, si.p, 2, 0);
  uint64_t v = 0;
  dbgrid_init_seed(ctx, kR1, &v, 1);
  R1Rec rec;
  prepare(&rec, v);
  dbgripitcx itcx;
  dbgripclr_clear_itcx(&itcx);
  dbgrid::check(ctx, dbgrip_insdrv(ctx, &itcx, kR1, &rec, 1));
  return 1;
}

void dbgridinx_insert_notexist(dbgc *ctx) {
  dbgc_heap_scoped<dbgripinx> inx(ctx, "dbgrid insnx batch");
  memset(inx.p, 0, sizeof *inx.p);
  dbgrid::check(ctx, dbgripinxi_init(ctx, inx.p, kR1, 0, DBGRM_T_SEQ, sizeof(R1Rec), 6));
  int err = dbgc_protect(ctx, [&] {
    static const int kRow[6] = {0, 0, 1, 2, 0, 1};
    for (int k = 0; k < 6; ++k) {
      void *b = dbgripinxgnr_get_newrecb(ctx, inx.p);
      R1Rec rec = dbgridr1t[kRow[k]];
      rec.id = uint64_t(k + 1);
      rec.updcount = 0;
      memcpy(b, &rec, sizeof rec);
      dbgripinxar_add_record(ctx, inx.p, 8);
    }
    dbgc_heap_scoped<dbgrippred> pred(ctx, "dbgrid insnx pred");
    dbgrippredi_init_pred_2(pred.p, DBGRIP_NOPRED, "match(id, :1)=TRUE");
    dbgrippred_add_bind(ctx, pred.p, inx.p, 0, DBGRIP_BT_INX, 1);
    dbgripinx *cbctx[2] = {inx.p, nullptr};
    dbgrid::check(ctx, dbgripinxd_insnx_drv(ctx, kR1, pred.p, cbctx));
  });
  int32_t top = kgetop(ctx->gp);
  int done = dbgripinxdt_destroy(ctx, inx.p);
  if (err) {
    if (!done) kge::drop_to(ctx->gp, top);
    kgerse(ctx->gp);
  }
  dbgrid::check(ctx, done);
}

int32_t dbgriddel_dml_delete(dbgc *ctx, dbgvgstmt *stmt, const char **words) {
  dbgc_heap_scoped<dbgrid_scaninfo> si(ctx, "dbgrid scaninfo");
  dbgrid_extract_scaninfo(ctx, stmt, words, si.p, 2, 1);
  dbgrid::check(ctx, dbgrip_dmldrv(ctx, DBGRIP_ACT_DELETE, si.p->rid, nullptr, &si.p->pred, nullptr, nullptr));
  return 1;
}

void dbgridtdml_dmldrv_insert(dbgc *ctx) {
  R1Rec rec = dbgridr1t[2];
  rec.id = kDmlId;
  rec.updcount = 0;
  dbgc_heap_scoped<dbgrippred> pred(ctx, "dbgrid dml pred");
  dbgrippredi_init_pred_2(pred.p, DBGRIP_NOPRED, nullptr);
  dbgrid::check(ctx, dbgripdrm_dmldrv_mt(ctx, nullptr, DBGRIP_ACT_INSERT, kR1, &rec, pred.p, nullptr, nullptr));
}

int32_t dbgridar3r_add_dbgridr3_rec(dbgc *ctx, uint32_t rid, void *rec) {
  auto *r = static_cast<R3Rec *>(rec);
  r->f2v2len = uint16_t(strnlen(r->f2v2, sizeof r->f2v2));
  dbgripitcx itcx;
  dbgripclr_clear_itcx(&itcx);
  dbgrid::check(ctx, dbgrip_insdrv(ctx, &itcx, rid, r, 1));
  return 1;
}

int32_t dbgridar4r_add_dbgridr4_rec(dbgc *ctx, uint32_t rid, void *rec) {
  auto *r = static_cast<R4Rec *>(rec);
  r->f2len = uint16_t(strnlen(r->f2, sizeof r->f2));
  r->f5len = uint16_t(strnlen(r->f5, sizeof r->f5));
  dbgripitcx itcx;
  dbgripclr_clear_itcx(&itcx);
  dbgrid::check(ctx, dbgrip_insdrv(ctx, &itcx, rid, r, 1));
  return 1;
}

void dbgridvs_versioning_setup(dbgc *ctx, dbgvgstmt *stmt) {
  int32_t s = int32_t(dbgrid_get_debug_numprm(stmt, 2, 3));
  const SubOp *op = nullptr;
  for (const SubOp &o : kSubOps)
    if (o.s == s) op = &o;
  if (!op) {
    dbgrid::print(ctx, "Unsupported Sub-Opcode=[%d]\n", s);
    return;
  }
  quietly_if_raised(ctx, [&] { dbgripdr2_destroy_relation_2(ctx, op->rid, DBGRIPCR_DESTROY_MISSING_OK, nullptr); });
  if (op->rows == 0) return;
  quietly_if_raised(ctx, [&] { dbgripcr2_create_relation_2(ctx, op->rid, 0, 0, nullptr, nullptr); });
  if (op->rows == 3) {
    for (const R3Rec &row : dbgridr3t) {
      R3Rec r = row;
      dbgridar3r_add_dbgridr3_rec(ctx, op->rid, &r);
    }
  } else {
    for (const R4Rec &row : dbgridr4t) {
      R4Rec r = row;
      dbgridar4r_add_dbgridr4_rec(ctx, op->rid, &r);
    }
  }
}

void dbgridmr_migrate_relation(dbgc *ctx, dbgvgstmt *stmt, const char **words) {
  uint32_t rid = dbgvdgpc_get_param_count(stmt) > 1 ? dbgripgri_get_rid(ctx, words[2]) : kR4Cur;
  int64_t mode = dbgrid_get_debug_numprm(stmt, 3, 0);
  dbgrid::check(ctx, dbgripmr_migrate_relation(ctx, rid, mode != 0));
}

void dbgridms_migrate_schema(dbgc *ctx, dbgvgstmt *stmt) {
  int64_t flag = dbgrid_get_debug_numprm(stmt, 2, 0);
  dbgrid::check(ctx, dbgripams_automigr_schema(ctx, flag != 0));
}

void dbgridcfr_create_for_repair(dbgc *ctx, dbgvgstmt *stmt, const char **words) {
  const char *name = dbgvdgpc_get_param_count(stmt) > 1 ? words[2] : "INCIDENT";
  dbgripcfr_create_for_repair(ctx, name);
  dbgripitcx itcx;
  dbgripclr_clear_itcx(&itcx);
  dbgc_heap_scoped<dbgrippred> pred(ctx, "dbgrid repair pred");
  dbgrippredi_init_pred_2(pred.p, DBGRIP_NOPRED, nullptr);
  pred.p->options |= DBGRIP_PO_SVC2048;
  dbgrip_dump_relation_wpred(ctx, &itcx, kNoRid, name, 1, pred.p);
}

void dbgridsns_set_newseq(dbgc *ctx, dbgvgstmt *stmt, const char **words) {
  uint16_t n = dbgvdgpc_get_param_count(stmt);
  if (n <= 2) {
    dbgrid::print(ctx, "*** Error: missing parameters, count=%d\n", n);
    return;
  }
  uint64_t v = uint64_t(dbgrid_get_debug_numprm(stmt, 3, 0));
  dbgrid::check(ctx, dbgripssq_set_seq(ctx, dbgripgri_get_rid(ctx, words[2]), nullptr, v, 0));
}

void dbgridxfcb_ext_fetchcb(dbgc *ctx) {
  for (const dbgripri *ri = dbgriprit; ri->rid != kNoRid; ++ri) {
    if (!ri->fcb) continue;
    dbgripdo_dbgout(ctx, "*** Relation [%s] is EXTERNAL\n", ri->rname);
    dbgripdo_dbgout(ctx, "rname=%s, rid=%d, fcnt=%d, est=%d, fifp=0x%lx, kifp=0x%lx, ", ri->rname, int(ri->rid),
                    int(ri->fcnt), int(ri->est), reinterpret_cast<unsigned long>(ri->fifp),
                    reinterpret_cast<unsigned long>(ri->kifp));
    dbgripdo_dbgout(ctx, "flag=%d, fcb=0x%lx \n", int(ri->flag), reinterpret_cast<unsigned long>(ri->fcb));
    if (dbgrip_caseinc_namecmp(ri->rname, "DBGRIDR2") == 1) {
      uint32_t eod = 0;
      ri->fcb(nullptr, nullptr, nullptr, nullptr, nullptr, &eod, 0, 0, nullptr, nullptr, nullptr, nullptr);
      printf("  invoked fetchcb, EOF=%d\n", int(eod));
      fflush(stdout);
    }
  }
}

}  // extern "C"

namespace dbgrid {

void run_relation_opcode(dbgc *ctx, dbgvgstmt *stmt, int32_t opcode, const char **words) {
  switch (opcode) {
    case 23:
      dbgridtdml_test_dmldrv(ctx, stmt, opcode, words, nullptr);
      break;
    case 24:
      dbgridtidv_test_insdrv(ctx, stmt, opcode, words);
      break;
    case 34:
      dbgridinx_insert_notexist(ctx);
      break;
    case 38:
      dml_mt(ctx, stmt, words);
      break;
    case 42:
      dbgridxfcb_ext_fetchcb(ctx);
      break;
    case 56:
      dbgriddel_dml_delete(ctx, stmt, words);
      break;
    case 57:
      dbgridvs_versioning_setup(ctx, stmt);
      break;
    case 58: {
      R3Rec r = dbgridr3t[0];
      dbgridar3r_add_dbgridr3_rec(ctx, kR3Cur, &r);
      break;
    }
    case 59:
      dbgrid::check(ctx, dbgrip_dump_one_relation(ctx, kR3Cur, nullptr, 1));
      break;
    case 61:
      one_relation(ctx, stmt, words, false);
      break;
    case 62:
      one_relation(ctx, stmt, words, true);
      break;
    case 64:
      dbgridtdml_dmldrv_insert(ctx);
      break;
    case 70:
      dbgridsns_set_newseq(ctx, stmt, words);
      break;
    case 71:
      dbgridmr_migrate_relation(ctx, stmt, words);
      break;
    case 72:
      dbgridms_migrate_schema(ctx, stmt);
      break;
    case 77:
      dbgridcfr_create_for_repair(ctx, stmt, words);
      break;
    case 90:
      create_unregistered(ctx);
      break;
    case 91:
      dbgrid::check(ctx, dbgrmmddr_destroy_relation_full(ctx, "unreg_1", 1, nullptr));
      break;
    default:
      break;
  }
}

}  // namespace dbgrid
