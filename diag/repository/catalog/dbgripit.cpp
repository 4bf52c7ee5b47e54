// The relation iterator: a caller-owned context that opens a relation's
// record access, lays its fields into the caller's record (the catalogue
// layout, or a packed layout for anything else), applies the predicate's
// clauses at the first fetch and delivers one row per call. Nothing is
// allocated per row.
#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/catalog/dbgripcr.h"
#include "diag/repository/catalog/dbgripiti.h"
#include "diag/repository/catalog/dbgriprs.h"
#include "diag/repository/catalog/dbgripv.h"
#include "diag/repository/catalog/dbgripvc.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "kernel/kgapi.h"

namespace {

constexpr uint32_t ERR_NOFIELD = 48311, ERR_NOTINIT = 48315, ERR_VERSION = 48316, ERR_BADVIEW = 48339,
                   ERR_VIEWUPD = 48340;

using dbgcfr::gp;

const char *rname(const dbgripitcx *itcx) {
  return itcx->rip && itcx->rip->rname ? itcx->rip->rname : "";
}

bool is_view(const dbgripri *ri) { return (ri->flag & DBGRIP_F_VIEW) != 0; }
bool has_rsob(const dbgripri *ri) { return (ri->flag & (DBGRIP_F_PARSED | DBGRIP_F_PUBLIC)) != 0; }

void check_magic(dbgc *ctx, const dbgripitcx *itcx) {
  if (!itcx || itcx->magic != DBGRIPITCX_MAGIC)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgripitcx: forgot clr_itcx", 1, KGE_NUM(itcx ? itcx->magic : 0));
}

// The repository's on-disk set-up is done, or a relation is being created.
void check_ready(dbgc *ctx) {
  auto *hc = static_cast<dbgrhvdctx *>(ctx->hvdctx);
  if (dbgr_cur_home(ctx)) return;
  if (hc && (hc->flags & DBGR_F_RELCREATE)) return;
  kgesec0(gp(ctx), dbgc_fac(ctx), ERR_NOTINIT);
}

void new_subheap(dbgc *ctx, dbgripitcx *itcx) {
  if (itcx->subheap) return;
  auto *h = static_cast<kghds *>(kghalf(gp(ctx), ctx->heap, KGH_DS_SIZE(1), 1, 0, "itcx subheap hdl"));
  kghini(gp(ctx), h, 4096, ctx->heap, KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 1, nullptr, nullptr, 0, "itcx subheap");
  itcx->subheap = h;
}

void free_subheap(dbgc *ctx, dbgripitcx *itcx) {
  if (!itcx->subheap) return;
  kghds *h = itcx->subheap;
  itcx->subheap = nullptr;
  // The field array lived there.
  if (itcx->rip && itcx->rip->fifp == itcx->fip) itcx->rip->fifp = nullptr;
  itcx->fip = nullptr;
  kghfrh(gp(ctx), h);
  kghfrf(gp(ctx), ctx->heap, h, "itcx subheap hdl");
}

// Relation information: a catalogue copy, or an entry for a view or an
// unregistered relation.
void init_rinfo(dbgc *ctx, dbgripitcx *itcx, uint32_t rid, const char *name) {
  dbgripri &ri = itcx->ri;
  memset(&ri, 0, sizeof ri);
  ri.rid = DBGRIP_RID_END;
  ri.objid = DBGRIP_OBJID_END;
  const dbgrippred *pred = itcx->pred;
  const dbgripri *cat = nullptr;
  if (!(pred && (pred->options & DBGRIP_PO_NOCAT))) {
    if (rid == DBGRIP_RID_END)
      cat = name ? dbgrip_get_rinfo_full(ctx, 1, DBGRIP_RID_END, name, DBGRIP_OBJID_END) : nullptr;
    else
      cat = dbgrip_rinfo_rid(ctx, rid);
  } else if (rid != DBGRIP_RID_END) {
    dbgrip_rinfo_rid(ctx, rid);   // an id outside the catalogue is refused all the same
  }
  if (cat && !is_view(cat)) {
    ri = *cat;
    itcx->flags |= DBGRIPIT_CATLAYOUT;
    itcx->rwbufsz = cat->fifp && cat->fifp[0].fid != DBGRIP_ID_END ? cat->fifp[0].recsz : uint16_t(DBGRIP_MAX_RECORD);
  } else {
    if (cat) ri = *cat;
    if (!cat) {
      ri.rid = rid;
      ri.rname = name;
    }
    if (pred && pred->vtext) {
      ri.flag |= DBGRIP_F_CALLERTEXT;
      ri.vtext = pred->vtext;
    }
    const char *vname = cat ? cat->rname : name;
    int parsed = 0;
    if (vname)
      parsed = dbgrippvc_parse_view_via_cache(ctx, itcx->subheap, pred ? pred->althome : nullptr, vname, &ri);
    if (parsed) {
      ri.flag |= DBGRIP_F_VIEW | DBGRIP_F_PUBLIC;
    } else if (cat && is_view(cat)) {
      kgesec1(gp(ctx), dbgc_fac(ctx), ERR_BADVIEW, KGE_STR(vname));
    } else {
      if (!name) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrip_init_itcx_2: no relation name", 1, KGE_NUM(rid));
      ri.flag &= ~DBGRIP_F_CALLERTEXT;
      ri.fcnt = 0;
      ri.fifp = nullptr;
    }
    itcx->rwbufsz = DBGRIP_MAX_RECORD;
  }
  if (has_rsob(&ri)) ri.fcb = &dbgripvfcb_view_fetchcb;
  itcx->rip = &ri;
  itcx->fcnt = ri.fcnt;
}

void open_access(dbgc *ctx, dbgripitcx *itcx) {
  for (int pass = 0; pass < 2; ++pass) {
    if (!dbgriporc_openrel_wcreate(ctx, itcx)) kgerse(gp(ctx));
    itcx->flags |= DBGRIPIT_OPEN;
    // The view fetch service finds its context through the handle's slot.
    if (has_rsob(itcx->rip)) itcx->rh->fetch_state = itcx;
    // The open makes no scan state; the context keeps one while it is open.
    if (!itcx->rh->scan) dbgrmqmis_init_scan(ctx, itcx->rh);
    if (itcx->rip->flag & DBGRIP_F_NOTSTORED) return;
    uint32_t vc = dbgriprvc_rltn_version_check(ctx, itcx, pass == 0);
    if (vc == 1) return;
    if (pass == 1) kgesec1(gp(ctx), dbgc_fac(ctx), ERR_VERSION, KGE_STR(rname(itcx)));
    if (vc < 2 || vc > 4)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrip_open_relation_access_1: invalid vcrc", 1, KGE_NUM(vc));
    if (!dbgripsit2_stop_iterator_2(ctx, itcx, 7)) kgerse(gp(ctx));
    const dbgripri *ri = itcx->rip;
    if (vc == 2) {
      if (!dbgripc1r_create_one_rltn(ctx, ri, 3, 0)) kgerse(gp(ctx));
    } else if (vc == 3) {
      if (!dbgripdr2_destroy_relation_2(ctx, ri->rid, 1, dbgrip::althome(itcx))) kgerse(gp(ctx));
      if (!dbgripc1r_create_one_rltn(ctx, ri, 1, 0)) kgerse(gp(ctx));
    } else {
      if (!dbgripmr_migrate_relation(ctx, ri->rid, 2)) kgerse(gp(ctx));
    }
  }
}

dbgripfi *new_field_array(dbgc *ctx, dbgripitcx *itcx) {
  return static_cast<dbgripfi *>(
      kghalf(gp(ctx), itcx->subheap, sizeof(dbgripfi) * (DBGRIP_MAX_FIELDS + 1), 1, 0, "dbgripitcx_fip"));
}

int desc_cb(dbgc *ctx, void *cbctx, const char *name, int16_t pos, uint32_t type, int16_t maxlen, int32_t nullable,
            const void *surr, int16_t surrlen) {
  auto *itcx = static_cast<dbgripitcx *>(cbctx);
  uint16_t i = itcx->fcnt;
  if (i >= DBGRIP_MAX_FIELDS)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgrip_descfield_cb_1: too many fields", 2, KGE_NUM(i), KGE_NUM(DBGRIP_MAX_FIELDS));
  dbgripfi &f = itcx->fip[i];
  memset(&f, 0, sizeof f);
  snprintf(itcx->fname[i], DBGRIP_FNAME_SLOT, "%s", name ? name : "");
  f.rid = DBGRIP_RID_END;
  f.fid = i;
  f.fname = itcx->fname[i];
  f.flg = nullable ? 0 : DBGRIP_FF_NOTNULL;
  f.dtyp = uint16_t(type);
  f.size = uint16_t(maxlen);
  f.foff = f.loff = DBGRIP_NOSLOT;
  f.surr = surr;
  f.vlen = uint16_t(surrlen);
  f.broid = 0xFFFF;
  f.guroid = DBGRIP_GUROID_NONE;
  f.vpos = DBGRIP_GUROID_NONE;
  (void)pos;
  itcx->fcnt = uint16_t(i + 1);
  return 1;
}

void describe_fields(dbgc *ctx, dbgripitcx *itcx) {
  dbgripri *ri = itcx->rip;
  if (itcx->flags & DBGRIPIT_CATLAYOUT) {
    if (ri->fcnt > DBGRIP_MAX_FIELDS)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrip_descfield_1: too many fields", 2, KGE_NUM(ri->fcnt),
             KGE_NUM(DBGRIP_MAX_FIELDS));
    if (!itcx->fip) itcx->fip = new_field_array(ctx, itcx);
    for (uint16_t i = 0; i < ri->fcnt; ++i) {
      dbgripfi &f = itcx->fip[i];
      f = ri->fifp[i];
      if (f.flg & DBGRIP_FF_STDSURR && f.dtyp >= 1 && f.dtyp <= DBGRMMD_SURR_COUNT) {
        f.surr = surr_tab_dbgrmmd[f.dtyp - 1].value;
        f.vlen = uint16_t(surr_tab_dbgrmmd[f.dtyp - 1].len);
      } else if (!f.surr) {
        f.vlen = 0;
      }
    }
    itcx->fip[ri->fcnt].fid = DBGRIP_ID_END;
    itcx->fcnt = ri->fcnt;
    ri->fifp = itcx->fip;
    return;
  }
  if (!itcx->fip) {
    // A declared view's parsed fields carry the caller's record layout;
    // the engine's description of the view knows nothing of it.
    const dbgripfi *decl = is_view(ri) && (ri->flag & DBGRIP_F_DECLARED) ? ri->fifp : nullptr;
    uint16_t ndecl = decl ? ri->fcnt : 0;
    itcx->fip = new_field_array(ctx, itcx);
    itcx->fcnt = 0;
    if (!dbgrmmddf_describe_fields(ctx, itcx->rh, &desc_cb, itcx)) kgerse(gp(ctx));
    itcx->fip[itcx->fcnt].fid = DBGRIP_ID_END;
    for (uint16_t i = 0; i < itcx->fcnt && i < ndecl; ++i) {
      itcx->fip[i].foff = decl[i].foff;
      itcx->fip[i].loff = decl[i].loff;
      // The view's own column names, not its sources'.
      if (decl[i].fname && itcx->fip[i].fname == itcx->fname[i])
        snprintf(itcx->fname[i], DBGRIP_FNAME_SLOT, "%s", decl[i].fname);
    }
    ri->fcnt = itcx->fcnt;
    ri->fifp = itcx->fip;
  }
  if (ri->flag & DBGRIP_F_DECLARED) return;
  // Packed: u16 length slots first, then 4-aligned values.
  uint32_t off = (2u * itcx->fcnt + 3u) & ~3u;
  for (uint16_t i = 0; i < itcx->fcnt; ++i) {
    dbgripfi &f = itcx->fip[i];
    f.loff = uint16_t(2 * i);
    f.foff = uint16_t(off);
    off += (uint32_t(f.size) + 3u) & ~3u;
  }
  for (uint16_t i = 0; i < itcx->fcnt; ++i) itcx->fip[i].recsz = uint16_t(off > 0xFFFF ? 0xFFFF : off);
}

uint16_t field_len(const dbgripfi &f) {
  return f.dtyp == DBGRM_T_TEXT && f.size > 0 ? uint16_t(f.size - 1) : f.size;
}

uint16_t engidx(dbgc *ctx, const dbgripitcx *itcx, uint16_t i) {
  uint16_t e = itcx->fidx[i];
  if (e >= DBGRIP_MAX_FIELDS)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgripdefbuf_2: engine index", 2, KGE_NUM(e), KGE_NUM(i));
  return e;
}

void define_buffers(dbgc *ctx, dbgripitcx *itcx) {
  auto *buf = static_cast<uint8_t *>(itcx->buf);
  for (uint16_t i = 0; i < itcx->fcnt; ++i) {
    const dbgripfi &f = itcx->fip[i];
    uint16_t e = engidx(ctx, itcx, i);
    uint16_t len = field_len(f);
    uint32_t end = uint32_t(f.foff) + len;
    if (f.foff == DBGRIP_NOSLOT || end > itcx->rwbufsz ||
        (f.loff != DBGRIP_NOSLOT && uint32_t(f.loff) + 2 > itcx->rwbufsz))
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgripdefbuf_1: maxbufsize exceeded", 4, KGE_STR(rname(itcx)), KGE_NUM(end),
             KGE_NUM(itcx->rwbufsz), KGE_STR(f.fname ? f.fname : ""));
    itcx->vals[e] = buf + f.foff;
    itcx->lens[e] = len;
  }
  if (!dbgrmmddb_define_buffers(ctx, itcx->rh, itcx->vals, itcx->lens)) kgerse(gp(ctx));
}

void refresh_dlens(dbgripitcx *itcx, uint32_t dir) {
  auto *buf = static_cast<uint8_t *>(itcx->buf);
  for (uint16_t i = 0; i < itcx->fcnt; ++i) {
    const dbgripfi &f = itcx->fip[i];
    uint16_t e = itcx->fidx[i];
    if (e >= DBGRIP_MAX_FIELDS) continue;
    if (dir == DBGRIP_DL_TOENG) {
      if (f.loff != DBGRIP_NOSLOT)
        memcpy(&itcx->lens[e], buf + f.loff, 2);
      else
        itcx->lens[e] = field_len(f);
    } else if (f.loff != DBGRIP_NOSLOT) {
      memcpy(buf + f.loff, &itcx->lens[e], 2);
    }
  }
}

// Projection: every field, or the predicate's list; pseudo-fields and
// expressions become extra fields after the relation's own.
void build_projection(dbgc *ctx, dbgripitcx *itcx) {
  const dbgrippred *pred = itcx->pred;
  itcx->pcnt = 0;
  if (!pred || pred->prjcnt == 0) {
    for (uint16_t i = 0; i < itcx->fcnt; ++i) itcx->pmap[itcx->pcnt++] = i;
    return;
  }
  uint16_t extra = itcx->fcnt;
  for (uint16_t k = 0; k < pred->prjcnt && k < DBGRIP_MAX_FIELDS; ++k) {
    const dbgripprj &p = pred->prj[k];
    const char *name = p.name ? p.name : "";
    if (p.flags & (DBGRIP_PRJ_PSEUDO | DBGRIP_PRJ_EXPR)) {
      if (extra >= DBGRIP_MAX_FIELDS)
        kgesin(gp(ctx), dbgc_fac(ctx), "dbgripprj_1: max fields exceeded", 2, KGE_NUM(extra),
               KGE_NUM(DBGRIP_MAX_FIELDS));
      const dbgrmmdrfl *desc = nullptr;
      int16_t idx = (p.flags & DBGRIP_PRJ_EXPR) ? 0x7FFF : 0;
      if (!dbgrmmddv_describe_vfield(ctx, itcx->rh, name, idx, &desc, &itcx->vals[extra], &itcx->lens[extra]) ||
          !desc) {
        kgeres(gp(ctx));
        kgesec1(gp(ctx), dbgc_fac(ctx), ERR_NOFIELD, KGE_STR(name));
      }
      dbgripfi &f = itcx->fip[extra];
      memset(&f, 0, sizeof f);
      snprintf(itcx->fname[extra], DBGRIP_FNAME_SLOT, "%s", name);
      f.rid = DBGRIP_RID_END;
      f.fid = extra;
      f.fname = itcx->fname[extra];
      f.flg = uint16_t(p.flags | (desc->agg ? DBGRIP_FF_AGG : 0));
      f.dtyp = uint16_t(desc->type);
      f.size = desc->len;
      f.foff = f.loff = DBGRIP_NOSLOT;
      f.broid = 0xFFFF;
      itcx->fidx[extra] = extra;
      itcx->fip[extra + 1].fid = DBGRIP_ID_END;
      itcx->pmap[itcx->pcnt++] = extra++;
      continue;
    }
    uint16_t found = DBGRIP_NOFIELD;
    for (uint16_t i = 0; i < itcx->fcnt; ++i)
      if (itcx->fip[i].fname && dbgrip_caseinc_namecmp(itcx->fip[i].fname, name) == 1) {
        found = i;
        break;
      }
    if (found == DBGRIP_NOFIELD) kgesec1(gp(ctx), dbgc_fac(ctx), ERR_NOFIELD, KGE_STR(name));
    itcx->pmap[itcx->pcnt++] = found;
  }
}

// A caller that reads only the projected fields of a relation of its own
// (no view, no join, no computed field) has the engine fill only those.
void want_projected(dbgripitcx *itcx) {
  const dbgrippred *pred = itcx->pred;
  dbgrmqmxw_ext_wants(itcx->rh, nullptr);
  if (!pred || !(pred->options & DBGRIP_PO_PRJONLY) || !pred->prjcnt || !itcx->pcnt || has_rsob(itcx->rip) ||
      is_view(itcx->rip) || (itcx->flags & DBGRIPIT_OWNJOIN) || itcx->outer || itcx->jkcnt)
    return;
  uint64_t mask[(DBGRM_MAX_FIELDS + 63) / 64] = {};
  for (uint16_t k = 0; k < itcx->pcnt; ++k) {
    uint16_t f = itcx->pmap[k];
    uint16_t e = f < itcx->fcnt ? itcx->fidx[f] : uint16_t(DBGRIP_NOFIELD);
    if (e >= DBGRM_MAX_FIELDS) return;
    mask[e / 64] |= uint64_t(1) << (e % 64);
  }
  dbgrmqmxw_ext_wants(itcx->rh, mask);
}

// Only the projected fields' lengths when the caller reads no others.
void refresh_projected(dbgripitcx *itcx) {
  auto *buf = static_cast<uint8_t *>(itcx->buf);
  for (uint16_t k = 0; k < itcx->pcnt; ++k) {
    const dbgripfi &f = itcx->fip[itcx->pmap[k]];
    uint16_t e = itcx->fidx[itcx->pmap[k]];
    if (e < DBGRIP_MAX_FIELDS && f.loff != DBGRIP_NOSLOT) memcpy(buf + f.loff, &itcx->lens[e], 2);
  }
}

void apply_clauses(dbgc *ctx, dbgripitcx *itcx) {
  dbgrippred *pred = itcx->pred;
  dbgrmmdrh *rh = itcx->rh;
  // A row whose file locator no reader accepts can still be deleted.
  if (itcx->flags & DBGRIPIT_DELETING) rh->flags |= DBGRMMD_HF_BADLOC_NULL;
  if (pred) {
    if (pred->gbycnt) {
      if (!dbgrip::group_by(ctx, rh, pred)) kgerse(gp(ctx));
      if (pred->having && !dbgrip::having_by(ctx, rh, pred->having)) kgerse(gp(ctx));
    }
    if (pred->predstr || pred->predid != DBGRIP_NOPRED) {
      for (uint16_t b = 0; b < pred->bcnt && b < DBGRIP_MAX_BINDS; ++b) {
        const dbgripbind &bd = pred->binds[b];
        if (!dbgrmqmb_bind(ctx, rh, bd.value, bd.type, int16_t(bd.len), int16_t(bd.num))) kgerse(gp(ctx));
      }
      if (!dbgrmqmp_predicate(ctx, rh, pred->predstr, int32_t(pred->predid))) kgerse(gp(ctx));
    }
    if (pred->obycnt && !dbgrip::order_by(ctx, rh, pred)) kgerse(gp(ctx));
  }
  dbgrip::fetch_services(ctx, itcx);
  want_projected(itcx);
  itcx->flags &= ~DBGRIPIT_CLAUSES;
}

void prep_first_fetch(dbgc *ctx, dbgripitcx *itcx) {
  if (itcx->flags & DBGRIPIT_PREPFETCH) {
    for (uint16_t i = 0; i < itcx->rscnt && i < DBGRIP_MAX_RSOB; ++i)
      if (itcx->rsitcx[i]) prep_first_fetch(ctx, itcx->rsitcx[i]);
    dbgrip::resolver_service(ctx, itcx);
    build_projection(ctx, itcx);
    if ((itcx->flags & DBGRIPIT_OWNJOIN) || has_rsob(itcx->rip)) dbgripojo_open_join_oper(ctx, itcx);
    if (itcx->rip->flag & DBGRIP_F_CALLERTEXT) dbgripmdn_make_display_names(ctx, itcx);
    if (is_view(itcx->rip) && has_rsob(itcx->rip)) dbgripvfr_verify_fieldref(ctx, itcx);
    itcx->flags &= ~DBGRIPIT_PREPFETCH;
  }
  if (itcx->flags & DBGRIPIT_CLAUSES) apply_clauses(ctx, itcx);
}

void start(dbgc *ctx, dbgripitcx *itcx, uint32_t rid, const char *name, void *buf, uint32_t mode, dbgrippred *pred) {
  check_magic(ctx, itcx);
  bool fresh = !(itcx->flags & DBGRIPIT_STARTED);
  if (fresh) {
    check_ready(ctx);
    itcx->rcount = 0;
    itcx->fstatus = 0;
    itcx->pred = pred;
    itcx->mode = mode;
    itcx->rh = nullptr;
    itcx->fip = nullptr;
    itcx->pcnt = 0;
    itcx->rscnt = 0;
    memset(itcx->rsitcx, 0, sizeof itcx->rsitcx);
    memset(itcx->rspred, 0, sizeof itcx->rspred);
    new_subheap(ctx, itcx);
    init_rinfo(ctx, itcx, rid, name);
    if (is_view(itcx->rip) && mode == DBGRIP_MODE_UPDATE)
      kgesec1(gp(ctx), dbgc_fac(ctx), ERR_VIEWUPD, KGE_STR(rname(itcx)));
    if (buf) {
      if (is_view(itcx->rip) && !(itcx->rip->flag & DBGRIP_F_DECLARED))
        kgesin(gp(ctx), dbgc_fac(ctx), "dbgrip_init_itcx_1: no use_define", 1, KGE_STR(rname(itcx)));
      itcx->buf = buf;
    } else {
      if (!itcx->rwbuf &&
          !dbgripalm_alloc_mem(ctx, &itcx->rwbuf, itcx->rwbufsz, 1, "dbgripitcx_rwbuf"))
        kgerse(gp(ctx));
      itcx->buf = itcx->rwbuf;
    }
    for (uint16_t i = 0; i < DBGRIP_MAX_FIELDS; ++i) itcx->dname[i] = itcx->fname[i];
    if (has_rsob(itcx->rip)) dbgripsar_start_allrsob(ctx, itcx);
    if (itcx->rip->flag & DBGRIP_F_CALLERTEXT) dbgripvfr1_verify_fieldref_p1(ctx, itcx);
    open_access(ctx, itcx);
    describe_fields(ctx, itcx);
    define_buffers(ctx, itcx);
    if (is_view(itcx->rip) && has_rsob(itcx->rip)) dbgrip_analyze_pred_unreg_view(ctx, itcx);
    if (has_rsob(itcx->rip)) dbgripprs_prep_rowsrc(ctx, itcx);
    itcx->flags |= DBGRIPIT_PREPFETCH;
  } else {
    if (has_rsob(itcx->rip)) dbgriprars_reset_all_rsob(ctx, itcx, (itcx->flags & DBGRIPIT_RESTART) != 0);
    dbgripitcx_reset_itcx(ctx, itcx, pred);
    if (!(itcx->flags & DBGRIPIT_NORESET) && (itcx->flags & (DBGRIPIT_RESTART | DBGRIPIT_REWIND))) {
      if (!dbgrip::reset_query(ctx, itcx->rh, (itcx->flags & DBGRIPIT_RESTART) != 0)) kgerse(gp(ctx));
    }
  }
  if (fresh || (itcx->flags & DBGRIPIT_RESTART)) itcx->flags |= DBGRIPIT_CLAUSES;
  itcx->flags |= DBGRIPIT_STARTED;
  itcx->flags &= ~(DBGRIPIT_RESTART | DBGRIPIT_REWIND);
}

// Runs body in an error frame; on an error the context is stopped and 0
// returned with the error kept.
template <class F>
int guarded(dbgc *ctx, dbgripitcx *itcx, F &&body) {
  if (dbgc_protect(ctx, body) == 0) return 1;
  if (itcx && itcx->magic == DBGRIPITCX_MAGIC) dbgripicl_iter_cleanup(ctx, itcx);
  return 0;
}

}  // namespace

extern "C" {

void dbgripclr_clear_itcx(dbgripitcx *itcx) {
  itcx->magic = DBGRIPITCX_MAGIC;
  itcx->flags = 0;
  itcx->rip = nullptr;
  itcx->outer = nullptr;
  itcx->jkcnt = 0;
  itcx->rwbuf = nullptr;
  itcx->rwbufsz = 0;
  itcx->parent = nullptr;
  itcx->subheap = nullptr;
  // Not among the fields a caller clears, but stop reads them.
  itcx->rh = nullptr;
  itcx->rscnt = 0;
}

int dbgrip_start_iterator(dbgc *ctx, dbgripitcx *itcx, uint32_t rid, const char *name, void *buf, uint32_t mode,
                          dbgrippred *pred) {
  return guarded(ctx, itcx, [&] { start(ctx, itcx, rid, name, buf, mode, pred); });
}

int dbgrip_describe_relation(dbgc *ctx, dbgripitcx *itcx, uint32_t rid, const char *name, void *buf, uint32_t mode,
                             dbgrippred *pred) {
  return guarded(ctx, itcx, [&] {
    if (!(itcx && itcx->magic == DBGRIPITCX_MAGIC && (itcx->flags & DBGRIPIT_STARTED)))
      start(ctx, itcx, rid, name, buf, mode, pred);
    prep_first_fetch(ctx, itcx);
  });
}

int dbgrip_relation_iterator(dbgc *ctx, dbgripitcx *itcx, uint32_t rid, const char *name, uint32_t mode, void *buf,
                             dbgrippred *pred) {
  return guarded(ctx, itcx, [&] {
    check_magic(ctx, itcx);
    if (itcx->flags & DBGRIPIT_EOD) return;
    if (!(itcx->flags & DBGRIPIT_STARTED) || (itcx->flags & (DBGRIPIT_RESTART | DBGRIPIT_REWIND)))
      start(ctx, itcx, rid, name, buf, mode, pred);
    prep_first_fetch(ctx, itcx);
    void *want = buf ? buf : itcx->rwbuf;
    if (want != itcx->buf)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgripriter_1: stp changed", 2, KGE_HEX(uintptr_t(itcx->buf)),
             KGE_HEX(uintptr_t(buf)));
    if (itcx->flags & DBGRIPIT_NOFETCH) return;
    if (!dbgrip_fetch_record(ctx, itcx)) kgerse(gp(ctx));
    if (itcx->fstatus & DBGRIP_FS_EOD) {
      itcx->flags |= DBGRIPIT_EOD;
      if (!(itcx->flags & DBGRIPIT_KEEPOPEN) && !dbgripsit_stop_iterator_p(ctx, itcx)) kgerse(gp(ctx));
    } else {
      ++itcx->rcount;
    }
    if (itcx->fstatus & DBGRIP_FS_COND) itcx->flags |= DBGRIPIT_SCANCOND;
  });
}

int dbgripsit2_stop_iterator_2(dbgc *ctx, dbgripitcx *itcx, uint32_t flags) {
  if (!itcx || itcx->magic != DBGRIPITCX_MAGIC) return 1;
  return dbgc_protect(ctx, [&] {
           if (itcx->flags & DBGRIPIT_RSSTARTED) {
             dbgripitcx_cleanup_view(ctx, itcx);
             itcx->flags &= ~DBGRIPIT_RSSTARTED;
           }
           if (itcx->rh) {
             dbgrmqmcs_close_scan(ctx, itcx->rh, 0);
             if (!dbgrmmdcra_close_record_access(ctx, &itcx->rh, 1)) kgerse(gp(ctx));
             itcx->rh = nullptr;
           }
           itcx->flags &= ~DBGRIPIT_OPEN;
           if (!(flags & DBGRIP_STOP_KEEP)) {
             // Freed whether or not the access was open: a start that failed
             // before the open must not leak it.
             if (itcx->buf == itcx->rwbuf) itcx->buf = nullptr;
             if (!dbgripfrm_free_mem(ctx, &itcx->rwbuf, "dbgripitcx_rwbuf")) kgerse(gp(ctx));
             free_subheap(ctx, itcx);
           }
         }) == 0;
}

int dbgripsit_stop_iterator_p(dbgc *ctx, dbgripitcx *itcx) { return dbgripsit2_stop_iterator_2(ctx, itcx, 0); }

int dbgripicl_iter_cleanup(dbgc *ctx, dbgripitcx *itcx) {
  // The error being reported stays on top; a failing stop adds nothing.
  int32_t before = kgetop(gp(ctx));
  int rc = dbgripsit_stop_iterator_p(ctx, itcx);
  kge::drop_to(gp(ctx), before);
  return rc;
}

int dbgripitcx_reset_itcx(dbgc *, dbgripitcx *itcx, dbgrippred *pred) {
  itcx->rcount = 0;
  itcx->fstatus = 0;
  itcx->pred = pred;
  return 1;
}

int dbgrip_define_buffers(dbgc *ctx, dbgripitcx *itcx) {
  return dbgc_protect(ctx, [&] {
           if (itcx->flags & DBGRIPIT_STARTED)
             refresh_dlens(itcx, DBGRIP_DL_TOENG);
           else
             define_buffers(ctx, itcx);
         }) == 0;
}

int dbgriprfdl_refresh_dlens(dbgc *, dbgripitcx *itcx, uint32_t direction) {
  refresh_dlens(itcx, direction);
  return 1;
}

int dbgrip_fetch_record(dbgc *ctx, dbgripitcx *itcx) {
  itcx->fstatus = 0;
  if (!dbgrmqmf_fetch(ctx, itcx->rh, &itcx->fstatus, &itcx->finfo)) return 0;
  if ((itcx->fstatus & DBGRIP_FS_ROW) && !(itcx->fstatus & DBGRIP_FS_EOD)) {
    if (itcx->rh->reads_only_set)
      refresh_projected(itcx);
    else
      refresh_dlens(itcx, DBGRIP_DL_TOREC);
  }
  return 1;
}

uint16_t dbgripffid_find_field_id(const dbgripitcx *itcx, uint16_t engidx) {
  for (uint16_t i = 0; i < itcx->fcnt && i < DBGRIP_MAX_FIELDS; ++i)
    if (itcx->fidx[i] == engidx) return i;
  return DBGRIP_NOFIELD;
}

void dbgripuc_up_case(const char *name, char *buf) {
  size_t i = 0;
  for (; name[i]; ++i) buf[i] = char(name[i] >= 'a' && name[i] <= 'z' ? name[i] - 32 : name[i]);
  buf[i] = '\0';
}

int dbgripditcx_dump_itcx(dbgc *ctx, dbgripitcx *itcx) {
  auto out = [&](const char *fmt, auto... a) {
    char line[512];
    snprintf(line, sizeof line, fmt, a...);
    if (ctx->printf_out) ctx->printf_out(ctx->gp, "%s", line);
  };
  out("dbgripitcx: dumping itcx (0x%llx)\n", (unsigned long long)uintptr_t(itcx));
  out("  mgc=0x%lx, flg=0x%lx, mode=%d, rcnt=%d", (unsigned long)itcx->magic, (unsigned long)itcx->flags,
      int(itcx->mode), int(itcx->rcount));
  out("  rifp=[0x%llx], predp=[0x%llx]\n", (unsigned long long)uintptr_t(itcx->rip),
      (unsigned long long)uintptr_t(itcx->pred));
  if (const dbgripri *ri = itcx->rip) {
    out("  rid=%d, rname=[%s], flg=0x%lx, curver=%d, ", int(ri->rid), ri->rname ? ri->rname : "",
        (unsigned long)ri->flag, int(ri->ver));
    out("  lowver=%d, fcount=%d \n", int(ri->cmpv), int(itcx->fcnt));
  }
  if (const dbgrippred *p = itcx->pred)
    out("  predstr=[%s], prid=0x%lx, bcnt=%d, pflg=%d\n", p->predstr ? p->predstr : "", (unsigned long)p->predid,
        int(p->bcnt), int(p->options));
  return 1;
}

int dbgripalm_alloc_mem(dbgc *ctx, void **slot, size_t size, uint32_t flags, const char *comment) {
  return dbgc_protect(ctx, [&] { *slot = kghalf(gp(ctx), ctx->heap, size, int(flags & 1), 0, comment); }) == 0;
}

int dbgripfrm_free_mem(dbgc *ctx, void **slot, const char *comment) {
  return dbgc_protect(ctx, [&] {
           if (!*slot) return;
           void *p = *slot;
           *slot = nullptr;
           kghfrf(gp(ctx), ctx->heap, p, comment);
         }) == 0;
}

}  // extern "C"
