// Catalogue verification, the metadata and relation dumps and the value
// printers behind them.
#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgripdmp.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "platform/nls/ldi.h"

namespace {

using dbgripdmp::print;

constexpr const char *kStars = "********************************************\n";
constexpr size_t kStrMax = 1024;       // bytes of a text value printed
constexpr size_t kTimeBuf = 100;
constexpr size_t kErrBuf = 4096;

using dbgcfr::gp;

bool is_viewish(const dbgripri *ri) { return ri->flag & (DBGRIP_F_PARSED | DBGRIP_F_PUBLIC); }

const char *nz(const char *s) { return s ? s : ""; }

// Field entries up to the end entry, the one without a name (declared
// view fields carry field id 0xFFFF, so the id cannot end the walk).
template <class F>
void each_field(const dbgripri *ri, F &&f) {
  for (const dbgripfi *fi = ri->fifp; fi && fi->fname; ++fi) f(fi);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Verification.

void dbgripcorm_check_one_regrltn_md(dbgc *ctx, const dbgripri *ri, uint32_t *errors) {
  if (ri->flag & DBGRIP_F_VIEW) return;
  each_field(ri, [&](const dbgripfi *fi) {
    if (fi->rid == ri->rid) return;
    dbgripdo_dbgout(ctx, "*** failed: relation=[%s], rltn_rid=%d, ", nz(ri->rname), int(ri->rid));
    dbgripdo_dbgout(ctx, "field=[%s], field_rid=%d \n", nz(fi->fname), int(fi->rid));
    ++*errors;
  });
}

void dbgripcovm_check_one_view_md(dbgc *ctx, const dbgripri *ri, uint32_t *errors) {
  each_field(ri, [&](const dbgripfi *fi) {
    if (fi->guroid == DBGRIP_GUROID_NONE) return;
    for (const dbgriprsob *rs = ri->rsobp; rs && rs->idx != 0xFFFF; ++rs)
      if (rs->objid == fi->guroid) return;
    dbgripdo_dbgout(ctx, "*** RS object not found: view=[%s], ", nz(ri->rname));
    dbgripdo_dbgout(ctx, "field=[%s], broid=%d, guroid=%d \n", nz(fi->fname), int(fi->broid), int(fi->guroid));
    ++*errors;
  });
}

int dbgripcvad_chkview_alias_n_def(dbgc *ctx, const dbgripri *ri, uint32_t *errors) {
  dbgripitcx itcx;
  dbgripclr_clear_itcx(&itcx);
  int ok = 0;
  int err = dbgc_protect(ctx, [&] {
    if (!dbgrip_describe_relation(ctx, &itcx, DBGRIP_RID_END, ri->rname, nullptr, DBGRIP_MODE_READ, nullptr))
      kgerse(gp(ctx));
    if (is_viewish(ri) && (ri->flag & DBGRIP_F_DECLARED)) {
      const dbgripfi *decl = ri->fifp;
      for (uint16_t i = 0; i < itcx.fcnt && decl && decl->fname; ++i, ++decl) {
        const dbgripfi &got = itcx.fip[i];
        if (decl->size == got.size) continue;
        dbgripdo_dbgout(ctx, decl->size < got.size ? "###Error: rname=[%s}, field=[%s], "
                                                   : "   **Warning: rname=[%s}, field=[%s], ",
                        nz(ri->rname), nz(itcx.dname[i]));
        dbgripdo_dbgout(ctx, "field maxsize=[%d], Define bufsize=[%d]\n", int(got.size), int(decl->size));
        ++*errors;
      }
    }
    if (!dbgripsit_stop_iterator_p(ctx, &itcx)) kgerse(gp(ctx));
    ok = 1;
  });
  return err ? 0 : ok;
}

void dbgripvrmd_verify_relation_md(dbgc *ctx) {
  uint32_t errors = 0;
  bool failed = false;
  dbgripdo_dbgout(ctx, "%s", kStars);
  print(ctx, "Start checking Relation metadata: \n");
  for (uint32_t r = 0; r < DBGRIP_RID_COUNT; ++r) dbgripcorm_check_one_regrltn_md(ctx, &dbgriprit[r], &errors);
  print(ctx, " \n");
  dbgripdo_dbgout(ctx, "%s", kStars);
  print(ctx, "Start checking View metadata: \n");
  for (uint32_t r = 0; r < DBGRIP_RID_COUNT; ++r) {
    const dbgripri *ri = &dbgriprit[r];
    if (!is_viewish(ri)) continue;
    dbgripcovm_check_one_view_md(ctx, ri, &errors);
    if (!dbgripcvad_chkview_alias_n_def(ctx, ri, &errors)) failed = true;
  }
  if (errors)
    print(ctx, " \n### Summary: %d errors found\n", errors);
  else
    print(ctx, " \n  Summary: NO error found\n");
  dbgripdo_dbgout(ctx, "%s", kStars);
  if (failed) kgerse(gp(ctx));
}

// ---------------------------------------------------------------------------
// Metadata dump.

void dbgrip_dump_fif(dbgc *ctx, const dbgripfi *fi, int brief) {
  dbgripdo_dbgout(ctx, "    fname=%s, fid=%d, flg=%d, ", nz(fi->fname), int(fi->fid), int(fi->flg));
  if (brief)
    dbgripdo_dbgout(ctx, "dtyp=%d, size=%d\n", int(fi->dtyp), int(fi->size));
  else
    dbgripdo_dbgout(ctx, "dtyp=%d, size=%d, foff=%d, loff=%d\n", int(fi->dtyp), int(fi->size), int(fi->foff),
                    int(fi->loff));
}

void dbgrip_dump_rif(dbgc *ctx, const dbgripri *ri, int brief) {
  dbgripdo_dbgout(ctx, "\n++++++++++++++++++++++++++++\n");
  dbgripdo_dbgout(ctx, "+   RELATION Definition    +\n");
  dbgripdo_dbgout(ctx, "++++++++++++++++++++++++++++\n");
  dbgripdo_dbgout(ctx, "rname=%s, rid=%d, ver=%d, cmpv=%d, fcnt=%d", nz(ri->rname), int(ri->rid), int(ri->ver),
                  int(ri->cmpv), int(int16_t(ri->fcnt)));
  if (!brief) {
    dbgripdo_dbgout(ctx, ", est=%d, fifp=0x%lx, kifp=0x%lx, ", int(ri->est), (unsigned long)ri->fifp,
                    (unsigned long)ri->kifp);
    dbgripdo_dbgout(ctx, "flag=%d, fcb=0x%lx \n", int(ri->flag), (unsigned long)ri->fcb);
  }
  dbgripdo_dbgout(ctx, "  \n");
}

void dbgrip_dump_reg_relation_md(dbgc *ctx, int brief) {
  dbgripdo_dbgout(ctx, "%s", kStars);
  dbgripdo_dbgout(ctx, "Begin dbgrip_dump_reg_relation_md: \n");
  for (uint32_t r = 0; r < DBGRIP_RID_COUNT; ++r) {
    const dbgripri *ri = &dbgriprit[r];
    dbgrip_dump_rif(ctx, ri, brief);
    dbgripdo_dbgout(ctx, "    ++++++++++++++++++++++++++++\n");
    dbgripdo_dbgout(ctx, "    +     FIELD Definition     +\n");
    dbgripdo_dbgout(ctx, "    ++++++++++++++++++++++++++++\n");
    each_field(ri, [&](const dbgripfi *fi) { dbgrip_dump_fif(ctx, fi, brief); });
    dbgripdo_dbgout(ctx, "    ++++++++++++++++++++++++++++\n");
    dbgripdo_dbgout(ctx, "    +      KEY Definition      +\n");
    dbgripdo_dbgout(ctx, "    ++++++++++++++++++++++++++++\n");
    for (const dbgripki *k = ri->kifp; k && k->kid != DBGRIP_ID_END; ++k) {
      dbgripdo_dbgout(ctx, "    rid=%d, kid=%d, kname=%s, flg=%d \n", int(k->rid), int(k->kid), nz(k->kname),
                      int(k->flg));
      dbgripdo_dbgout(ctx, "        ");
      for (const char *const *f = k->kfn; f && *f; ++f) dbgripdo_dbgout(ctx, "field=[%s], ", *f);
      dbgripdo_dbgout(ctx, " \n");
    }
  }
  dbgripdo_dbgout(ctx, " \nEnd of dbgrip_dump_reg_relation_md: \n");
  dbgripdo_dbgout(ctx, "%s", kStars);
}

// ---------------------------------------------------------------------------
// Relation and row dumps.

void dbgrip_dump_relation_wpred(dbgc *ctx, dbgripitcx *itcx, uint32_t rid, const char *name, int records,
                                dbgrippred *pred) {
  bool shown = false;
  while (!(itcx->flags & DBGRIPIT_EOD)) {
    if (!dbgrip_relation_iterator(ctx, itcx, rid, name, DBGRIP_MODE_READ, nullptr, pred)) kgerse(gp(ctx));
    if (!shown && itcx->rip) {
      dbgrip_dump_rif(ctx, itcx->rip, 0);
      shown = true;
    }
    if (records && !(itcx->flags & DBGRIPIT_EOD)) dbgrip_dump_one_record(ctx, itcx);
  }
  dbgripdo_dbgout(ctx, "===========================\n");
  dbgripdo_dbgout(ctx, "Result: row count=%d\n", int(itcx->rcount));
  dbgripdo_dbgout(ctx, "===========================\n");
}

int dbgrip_dump_one_relation(dbgc *ctx, uint32_t rid, const char *name, int records) {
  dbgripitcx itcx;
  memset(&itcx, 0, sizeof itcx);
  itcx.magic = DBGRIPITCX_MAGIC;
  return dbgc_protect(ctx, [&] { dbgrip_dump_relation_wpred(ctx, &itcx, rid, name, records, nullptr); }) == 0;
}

int dbgrip_dump_one_record(dbgc *ctx, dbgripitcx *itcx) {
  dbgripdo_dbgout(ctx, ".............\n");
  dbgripdo_dbgout(ctx, "[%s] ", itcx->rip ? nz(itcx->rip->rname) : "");
  dbgripdo_dbgout(ctx, "Record %d:\n", int(itcx->rcount));
  for (uint16_t p = 0; p < itcx->pcnt && p < DBGRIP_MAX_FIELDS; ++p) {
    uint16_t f = itcx->pmap[p];
    if (f >= DBGRIP_MAX_FIELDS) continue;
    const dbgripfi &fi = itcx->fip[f];
    uint16_t e = itcx->fidx[f];
    dbgripdo_dbgout(ctx, "   %s = ", nz(itcx->dname[f]));
    uint16_t len = e < DBGRIP_MAX_FIELDS ? itcx->lens[e] : 0;
    const void *val = e < DBGRIP_MAX_FIELDS ? itcx->vals[e] : nullptr;
    if (len == 0 || !val) {
      dbgripdo_dbgout(ctx, "<NULL>");
    } else {
      switch (fi.dtyp) {
        case DBGRM_T_UB8: case DBGRM_T_SB8: case DBGRM_T_UB4: case DBGRM_T_SB4: case DBGRM_T_SEQ:
        case DBGRM_T_BO_UB8: case DBGRM_T_BO_SB8: case DBGRM_T_BO_UB4: case DBGRM_T_BO_SB4: case DBGRM_T_BO_SEQ:
          dbgrip_dumpnum(ctx, val, fi.dtyp);
          break;
        case DBGRM_T_JTIM:
          dbgripdts_dump_timestamp(ctx, val);
          break;
        case DBGRM_T_TEXT:
          dbgrip_dumpstr(ctx, "", val, len);
          break;
        case DBGRM_T_BFILE:
          dbgrip_dump_filehdl(ctx, "", static_cast<const filehdl *>(val));
          break;
        default:
          dbgripdo_dbgout(ctx, "***### Unsupported type=%d ***\n", int(fi.dtyp));
      }
    }
    dbgripdo_dbgout(ctx, "\n");
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Value printers.

void dbgrip_dumpnum(dbgc *ctx, const void *value, uint32_t type) {
  uint64_t v;
  switch (type) {
    case DBGRM_T_UB8: case DBGRM_T_SB8: case DBGRM_T_SEQ:
    case DBGRM_T_BO_UB8: case DBGRM_T_BO_SB8: case DBGRM_T_BO_SEQ:
      memcpy(&v, value, 8);
      break;
    case DBGRM_T_UB4: case DBGRM_T_BO_UB4: {
      uint32_t u;
      memcpy(&u, value, 4);
      v = u;
      break;
    }
    case DBGRM_T_SB4: case DBGRM_T_BO_SB4: {
      int32_t s;
      memcpy(&s, value, 4);
      v = uint64_t(int64_t(s));
      break;
    }
    default:
      print(ctx, "***### Unsupported type=%d *** ", type);
      return;
  }
  print(ctx, "%llu ", v);
}

void dbgrip_dumpstr(dbgc *ctx, const char *prefix, const void *value, uint16_t len) {
  char text[kStrMax + 1];
  size_t n = len < kStrMax ? len : kStrMax;
  memcpy(text, value, n);
  text[n] = '\0';
  // Through the print callback: a debug line would cut the text and lose
  // the length that tells how much was left out.
  print(ctx, "%s[%s], len=%d ", nz(prefix), static_cast<const char *>(text), int(len));
}

void dbgripdts_dump_timestamp(dbgc *ctx, const void *value) {
  char buf[kTimeBuf];
  size_t n = 0;
  int32_t rc = 0;
  int err = dbgc_protect(ctx, [&] {
    if (!ctx->nls.lxhnd) dbgfdin_diagctx_init_nls(ctx);
    if (!ctx->nls.mask[DBGC_DATEFMT_TRACE]) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
  });
  if (err) {
    kgeres(gp(ctx));
    rc = -1;
  } else {
    ldidate d;
    memcpy(&d, value, sizeof d);
    rc = LdiDateToString(static_cast<lxglo *>(ctx->nls.glo), static_cast<lxlhd *>(ctx->nls.lxhnd), &d, 9,
                         static_cast<const ldifmt *>(ctx->nls.mask[DBGC_DATEFMT_TRACE]), buf, sizeof buf - 1, &n);
  }
  if (rc) {
    dbgripdo_dbgout(ctx, "### Dump_Timestamp error = %d ", int(rc));
    return;
  }
  buf[n] = '\0';
  dbgripdo_dbgout(ctx, "<%s> ", buf);
}

void dbgrip_dump_filehdl(dbgc *ctx, const char *prefix, const filehdl *fh) {
  dbgripdo_dbgout(ctx, "Dump of Filehdl %s: 0x%lx\n", nz(prefix), (unsigned long)fh);
  if (!fh) return;
  pathfile pf;
  memset(&pf, 0, sizeof pf);
  const char *path = dbgrfgpn_getloc_pathname(ctx, &fh->location, &pf);
  const char *name = dbgrfgfn_getloc_filename(ctx, &fh->location, &pf);
  dbgripdo_dbgout(ctx, "     Path of bfile = %s\n", nz(path));
  dbgripdo_dbgout(ctx, "     Name of bfile = %s\n", nz(name));
  print(ctx, "     Seek position is %llu", fh->position.offset);
}

void dbgripdes_dump_errstack(dbgc *ctx) {
  char buf[kErrBuf];
  size_t n = kgebem(gp(ctx), 1, buf, sizeof buf);
  buf[n < sizeof buf ? n : sizeof buf - 1] = '\0';
  dbgripdo_dbgout(ctx, "%s\n", buf);
}

}  // extern "C"
