// Relation export, import and repair.
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/repository/upkeep/dbgree.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "kernel/kgapi.h"

namespace {

constexpr int32_t kNoKey = 48219, kNoName = 48321, kNoFile = 48119, kExists = 48209;

// Runs a cleanup step whose own errors must not hide the one being
// reported.
using dbgcfr::quietly;

// The catalogue entry of a relation that has a file; raises otherwise.
const dbgripri *stored_entry(dbgc *ctx, const char *name, int32_t missing) {
  const dbgripri *ri = dbgrip_get_rinfo_full(ctx, 1, DBGRIP_RID_END, name, 0);
  if (!ri) kgesec1(ctx->gp, dbgc_fac(ctx), missing, KGE_STR(name));
  if (ri->flag & (DBGRIP_F_NOTSTORED | DBGRIP_F_FETCHCB | DBGRIP_F_VIEW))
    kgesec0(ctx->gp, dbgc_fac(ctx), DBGREE_ERR_NOTSTORED);
  return ri;
}

void render(dbgc *ctx, const fileloc *fl, char *buf, size_t size) {
  buf[0] = 0;
  quietly(ctx, [&] { dbgrfgfpf_get_fileloc_pathfilename(ctx, fl, buf, size, DBGRF_FORM_PHYS, 0, 0); });
}

// ---------------------------------------------------------------------------
// Export.

void write_header(dbgc *ctx, dbgreexst *st, const dbgripri *ri) {
  dbgripitcx *it = &st->itcx;
  uint32_t n = it->fcnt;
  if (n == 0 || n > DBGREE_MAX_FIELDS) kgesin(ctx->gp, dbgc_fac(ctx), "dbgreer_export_relation_2", 1, KGE_NUM(n));
  for (uint32_t i = 0; i < n; ++i) st->types[i] = it->fip[i].dtyp;
  int repair = (st->flags & DBGREE_F_REPAIR) != 0;
  if (repair) {
    dbgree_put_header(ctx, st, 1, st->rname, 0, 0, nullptr, 0, nullptr);
  } else {
    dbgrmmdrs *rs = it->rh ? it->rh->shared : nullptr;
    dbgree_fdef f[DBGREE_MAX_FIELDS];
    for (uint32_t i = 0; i < n; ++i) {
      const dbgripfi &fi = it->fip[i];
      f[i] = dbgree_fdef{uint8_t(fi.dtyp), fi.size, it->fname[i], uint8_t((fi.flg & DBGRIP_FF_NOTNULL) ? 0 : 1),
                         fi.surr, fi.surr ? fi.vlen : uint16_t(0)};
      // The engine's standard surrogate of the type when the catalogue
      // gives none of its own.
      uint16_t e = it->fidx[i];
      if (!fi.surr && rs && e < DBGRM_MAX_FIELDS && rs->fields[e]) {
        const dbgrmmdfd *fd = rs->fields[e];
        if ((fd->flags & DBGRMMD_FD_SURROGATE) && fd->surrogate && fd->surrogate_len > 0) {
          f[i].surr = fd->surrogate;
          f[i].surrlen = uint16_t(fd->surrogate_len);
        }
      }
    }
    dbgree_kdef k[DBGREE_KEY_SLOTS];
    char kname[DBGREE_KEY_SLOTS][DBGRM_NAME_LEN + 1];
    for (uint32_t s = 0; s < DBGREE_KEY_SLOTS; ++s) {
      k[s] = dbgree_kdef{DBGREE_KEY_EMPTY, 0, {}, nullptr};
      int16_t cnt = 0;
      uint16_t pos[16] = {};
      int32_t mark = kgetop(ctx->gp);
      if (!dbgrmmddk_describe_keys(ctx, it->rh, int16_t(s), kname[s], &cnt, pos)) {
        if (!dbgree_drop_top(ctx, mark, kNoKey)) kgerse(ctx->gp);
        continue;
      }
      k[s].slot = uint16_t(s);
      k[s].nfld = uint16_t(cnt < 0 ? 0 : cnt);
      for (int j = 0; j < cnt && j < int(DBGREE_MAX_KEY_FIELDS); ++j) k[s].pos[j] = pos[j];
      k[s].name = kname[s];
    }
    dbgree_put_header(ctx, st, 0, st->rname, n, rs ? rs->stored_version : 0, f,
                      uint16_t(rs && rs->key_cnt > 0 ? rs->key_cnt : 0), k);
  }
  uint64_t seq = 0;
  if (!dbgripglsq_get_lastseq(ctx, ri->rid, it->rh, &seq)) kgerse(ctx->gp);
  dbgree_put_seq(ctx, st, seq);
}

}  // namespace

extern "C" void dbgreeh_harden(dbgc *ctx, dbgreexst *st, const void *const *vals, const uint16_t *lens) {
  dbgree_put_row(ctx, st, vals, lens);
}

extern "C" void dbgreer_export_relation(dbgc *ctx, dbgreexst *st, uint32_t *rows) {
  dbgripitcx *it = &st->itcx;
  const dbgripri *ri = nullptr;
  if (st->flags & DBGREE_F_BEGIN) {
    // Only catalogued relations with a file: nothing is opened otherwise.
    if (st->flags & DBGREE_F_REPAIR) dbgree_repair_create(ctx, st->rname);
    ri = stored_entry(ctx, st->rname, kNoName);
    dbgripclr_clear_itcx(it);
    if (!dbgrip_start_iterator(ctx, it, DBGRIP_RID_END, st->rname, nullptr, DBGRIP_MODE_READ, st->pred))
      kgerse(ctx->gp);
    if (!it->rip || (it->rip->flag & DBGRIP_F_NOTSTORED)) kgesec0(ctx->gp, dbgc_fac(ctx), DBGREE_ERR_NOTSTORED);
    if (st->flags & DBGREE_F_REPAIR) {
      // The private temporary made for it (0600, exclusive): opened, never
      // made again under its name in the shared directory.
      if (!dbgrfosf_open_stream_file(ctx, &st->floc, DBGRF_OF_TRUNC, &st->fd)) kgerse(ctx->gp);
      st->made = 1;
    } else if (st->flags & DBGREE_F_NOSYNC) {
      // Replaced in place: the caller's one sync at its end covers it.
      if (!dbgrfosf_open_stream_file(ctx, &st->floc, DBGRF_OF_CREATE | DBGRF_OF_TRUNC | (st->overwrite ? 0 : DBGRF_OF_EXCL),
                                     &st->fd))
        kgerse(ctx->gp);
      st->made = 1;
    } else if (st->overwrite) {
      // Written beside the old file and renamed over it at the end: the
      // previous export stays whole until the new one is.
      if (!dbgrfotsf_open_temp_stream_file(ctx, &st->floc, &st->fd)) kgerse(ctx->gp);
      st->replacing = 1;
    } else {
      if (!dbgrfosf_open_stream_file(ctx, &st->floc, DBGRF_OF_CREATE | DBGRF_OF_EXCL | DBGRF_OF_TRUNC, &st->fd))
        kgerse(ctx->gp);
      st->made = 1;
    }
    st->fopen = 1;
    write_header(ctx, st, ri);
  }
  if (st->flags & DBGREE_F_ROWS) {
    for (;;) {
      if (!dbgrip_relation_iterator(ctx, it, DBGRIP_RID_END, st->rname, DBGRIP_MODE_READ, nullptr, st->pred))
        kgerse(ctx->gp);
      if (it->flags & DBGRIPIT_EOD) break;
      const void *vals[DBGREE_MAX_FIELDS];
      uint16_t lens[DBGREE_MAX_FIELDS];
      uint32_t n = it->fcnt;
      for (uint32_t i = 0; i < n; ++i) {
        uint16_t e = it->fidx[i];
        vals[i] = it->vals[e];
        lens[i] = it->lens[e] > DBGRIP_LEN_NOCOPY ? 0 : it->lens[e];
      }
      dbgreeh_harden(ctx, st, vals, lens);
      if (rows) ++*rows;
    }
  }
  if (st->flags & DBGREE_F_END) {
    dbgree_put_end(ctx, st);
    if (st->replacing) {
      st->fopen = 0;
      if (!dbgrfrtsf_replace_temp_stream_file(ctx, &st->fd, &st->floc, 1)) kgerse(ctx->gp);
      st->replacing = 0;
    } else {
      // On disk, with its directory entry, before anyone relies on it: a
      // repair destroys the relation next.
      if (!(st->flags & DBGREE_F_NOSYNC) && !dbgrfsysf_sync_stream_file(ctx, &st->fd, 1)) kgerse(ctx->gp);
      st->fopen = 0;
      if (!dbgrfcf_close_file(ctx, &st->fd)) kgerse(ctx->gp);
    }
  }
}

namespace {

void free_export(dbgc *ctx, dbgreexst **hdl) {
  kghfrf(ctx->gp, ctx->heap, *hdl, "export control state");
  *hdl = nullptr;
}

// ---------------------------------------------------------------------------
// Import.

struct Layout {
  uint32_t n;
  uint8_t types[DBGREE_MAX_FIELDS];
  uint16_t sizes[DBGREE_MAX_FIELDS];
};

// Reads the rest of the file to its end marker with every row decoded:
// nothing is destroyed on the strength of a file that does not read back.
void validate(dbgc *ctx, dbgreimst *st, const dbgree_hdr *h, const Layout &l) {
  seekloc at{};
  dbgreitf_imp_tell_file(ctx, st, &at);
  if (!dbgree_is_repair(h)) dbgree_get_keys(ctx, st);
  if (dbgree_has_seq(h)) (void)dbgree_get_seq(ctx, st);
  void *vals[DBGREE_MAX_FIELDS];
  uint16_t lens[DBGREE_MAX_FIELDS];
  while (dbgree_get_row(ctx, st, l.n, l.types, l.sizes, vals, lens)) {
  }
  dbgreisf_imp_seek_file(ctx, st, &at);
}

}  // namespace

extern "C" void dbgreir_import_relation(dbgc *ctx, dbgreimst *st, uint32_t *rows, uint32_t recreate) {
  dbgree_hdr h;
  dbgree_get_header(ctx, st, &h);
  bool repair = dbgree_is_repair(&h);
  const dbgripri *ri = stored_entry(ctx, h.name, DBGREE_ERR_NORELATION);
  if (h.nfields > ri->fcnt)
    kgesec3(ctx->gp, dbgc_fac(ctx), DBGREE_ERR_LIMIT, KGE_STR("field count"), KGE_NUM(h.nfields), KGE_NUM(ri->fcnt));
  bool destroy = repair || recreate;
  if (destroy) {
    Layout l{};
    l.n = repair ? ri->fcnt : h.nfields;
    if (l.n > DBGREE_MAX_FIELDS) kgesin(ctx->gp, dbgc_fac(ctx), "dbgreir_import_relation_2", 1, KGE_NUM(l.n));
    for (uint32_t i = 0; i < l.n; ++i) {
      l.types[i] = repair ? uint8_t(ri->fifp[i].dtyp) : h.types[i];
      l.sizes[i] = ri->fifp[i].size;
    }
    validate(ctx, st, &h, l);
    int err = dbgc_protect(ctx, [&] { dbgree_recreate(ctx, ri->rid); });
    if (!err && dbgree_seam.after_destroy) dbgree_seam.after_destroy(ctx, st->floc);
    if (err) {
      char path[DBGRF_PFNAME_LEN + 1];
      render(ctx, st->floc, path, sizeof path);
      kgesec2(ctx->gp, dbgc_fac(ctx), DBGREE_ERR_KEPT, KGE_STR(ri->rname), KGE_STR(path));
    }
  }
  // The rows go in as one transaction of their own unless the caller has
  // one: each page they fill is written once and the import ends with one
  // sync, and a process killed on the way leaves none of them. A file that
  // stops reading back keeps the rows before the failure (they commit); a
  // row that cannot be inserted takes them all back. A destroyed
  // relation's rows are still in the file, and the error says where.
  auto **cur = reinterpret_cast<dbgrmxcxh **>(&ctx->rel_xaction);
  uint16_t &depth = *dbgrip_xact_depth(ctx);
  bool own = !*cur, counted = false;
  uint32_t rows0 = rows ? *rows : 0;
  int err = dbgc_protect(ctx, [&] {
    if (own) {
      if (!dbgrmxcbt_begin_transaction(ctx, cur, nullptr)) kgerse(ctx->gp);
      // Keeps any statement inside from committing it.
      ++depth;
      counted = true;
    }
    if (!repair) dbgree_get_keys(ctx, st);
    dbgripitcx *it = &st->itcx;
    dbgripclr_clear_itcx(it);
    dbgrippredi_init_pred_2(&st->pred, DBGRIP_NOPRED, nullptr);
    if (!dbgrip_start_iterator(ctx, it, DBGRIP_RID_END, h.name, nullptr, DBGRIP_MODE_UPDATE, &st->pred))
      kgerse(ctx->gp);
    Layout l{};
    l.n = repair ? it->fcnt : h.nfields;
    if (l.n > it->fcnt || l.n > DBGREE_MAX_FIELDS)
      kgesec3(ctx->gp, dbgc_fac(ctx), DBGREE_ERR_LIMIT, KGE_STR("field count"), KGE_NUM(l.n), KGE_NUM(it->fcnt));
    for (uint32_t i = 0; i < l.n; ++i) {
      l.types[i] = repair ? uint8_t(it->fip[i].dtyp) : h.types[i];
      l.sizes[i] = it->fip[i].size;
    }
    if (dbgree_has_seq(&h)) {
      uint64_t seq = dbgree_get_seq(ctx, st);
      // Only raised: a lower value would hand out ids already used.
      if (!dbgripssq_set_seq(ctx, ri->rid, it->rh, seq, 1)) kgerse(ctx->gp);
    }
    void *vals[DBGREE_MAX_FIELDS];
    uint16_t lens[DBGREE_MAX_FIELDS];
    int unread = 0;
    for (;;) {
      bool got = false;
      unread = dbgc_protect(ctx, [&] { got = dbgree_get_row(ctx, st, l.n, l.types, l.sizes, vals, lens); });
      if (unread || !got) break;
      void *ev[DBGRIP_MAX_FIELDS] = {};
      uint16_t el[DBGRIP_MAX_FIELDS] = {};
      for (uint32_t i = 0; i < l.n; ++i) {
        uint16_t e = it->fidx[i];
        if (e >= DBGRIP_MAX_FIELDS) kgesin(ctx->gp, dbgc_fac(ctx), "dbgreir_import_relation_3", 1, KGE_NUM(e));
        ev[e] = vals[i];
        el[e] = lens[i];
      }
      if (!dbgrip_insdrv_clntmem(ctx, it, DBGRIP_RID_END, ev, el, 0)) kgerse(ctx->gp);
      if (rows) ++*rows;
    }
    if (!unread) {
      dbgree_stop_scan(ctx, it);
      st->fopen = 0;
      if (!dbgrfcf_close_file(ctx, &st->fd)) kgerse(ctx->gp);
    }
    if (counted) {
      --depth;
      counted = false;
      int32_t before = kgetop(ctx->gp);
      if (!dbgrmxcct_commit_transaction_real(ctx, cur, DBGRMXC_COMMIT)) {
        // The read's error, when there is one, stays the one reported.
        if (unread) kge::drop_to(ctx->gp, before);
        kgerse(ctx->gp);
      }
      rows0 = rows ? *rows : 0;
    }
    if (unread) kgerse(ctx->gp);
  });
  if (counted) --depth;
  if (err && own && *cur) {
    // Nothing of it stays: the images put the pages back.
    int32_t before = kgetop(ctx->gp);
    dbgrmxcct_commit_transaction_real(ctx, cur, DBGRMXC_ROLLBACK);
    kge::drop_to(ctx->gp, before);
    if (rows) *rows = rows0;
  }
  if (err && destroy) {
    char path[DBGRF_PFNAME_LEN + 1];
    render(ctx, st->floc, path, sizeof path);
    kgesec2(ctx->gp, dbgc_fac(ctx), DBGREE_ERR_KEPT, KGE_STR(ri->rname), KGE_STR(path));
  }
  if (err) kgerse(ctx->gp);
}

extern "C" {

dbgree_seams dbgree_seam;

int dbgree_drop_top(dbgc *ctx, int32_t mark, int32_t code) {
  return kge::drop_if_top(ctx->gp, mark, code);
}

void dbgree_recreate(dbgc *ctx, uint32_t rid) {
  int32_t mark = kgetop(ctx->gp);
  if (!dbgripdr2_destroy_relation_2(ctx, rid, 0, nullptr) && !dbgree_drop_top(ctx, mark, kNoFile)) kgerse(ctx->gp);
  mark = kgetop(ctx->gp);
  if (!dbgripcr2_create_relation_2(ctx, rid, 0, 0, nullptr, nullptr) && !dbgree_drop_top(ctx, mark, kExists))
    kgerse(ctx->gp);
  // The file brings every row, the init action's among them: the relation
  // is marked initialised without running it, or its first open would run
  // it and add those rows a second time.
  dbgripci ci{DBGRIPVC_INIT_DONE, 0, 0};
  dbgripsrhci_set(ctx, dbgrip_rinfo_rid(ctx, rid)->rname, &ci);
}

void dbgree_repair_create(dbgc *ctx, const char *name) { dbgripcfr_create_for_repair(ctx, name); }

void dbgree_stop_scan(dbgc *ctx, dbgripitcx *itcx) {
  if (itcx->magic == DBGRIPITCX_MAGIC && (itcx->flags & (DBGRIPIT_STARTED | DBGRIPIT_OPEN)))
    if (!dbgripsit_stop_iterator_p(ctx, itcx)) kgerse(ctx->gp);
}

int dbgre_exp(dbgc *ctx, dbgreexst **hdl, const char *name, dbgrippred *pred, const char *dir,
              const char *file, uint32_t overwrite, uint32_t flags, uint32_t *rows, fileloc *flout) {
  if (!ctx) return 0;
  int err = dbgc_protect(ctx, [&] {
    if (!hdl) kgesec1(ctx->gp, dbgc_fac(ctx), DBGREE_ERR_NULLARG, KGE_NUM(2));
    if (!name) kgesec1(ctx->gp, dbgc_fac(ctx), DBGREE_ERR_NULLARG, KGE_NUM(3));
    dbgreexst *st = *hdl;
    if (flags & DBGREE_F_BEGIN) {
      if (st) free_export(ctx, hdl);
      st = static_cast<dbgreexst *>(dbgc_heap_alloc(ctx, sizeof *st, "export control state"));
      *hdl = st;
      st->flags = flags;
      st->rname = name;
      st->pred = pred;
      st->overwrite = overwrite;
      dbgripclr_clear_itcx(&st->itcx);
      dbgrfifd_init_filedesc(ctx, &st->fd);
      if (flags & DBGREE_F_REPAIR) {
        if (!dbgrfbft_build_fileloc_temp(ctx, &st->floc)) kgerse(ctx->gp);
        // The temporary file exists now: remove it if the export fails.
        st->made = 1;
      } else {
        int ok = dir ? dbgrfspfa_set_pathinfo_fullpathalt(ctx, &st->floc.path, dir, nullptr)
                     : dbgrfspn_set_pathinfo_nulldir(ctx, &st->floc.path);
        if (!ok || !dbgrfsfe_set_fileinfo_fileext(ctx, &st->floc.file, DBGREE_FILEEXT, file ? file : name))
          kgerse(ctx->gp);
      }
      if (flout) *flout = st->floc;
    } else {
      if (!st) kgesec1(ctx->gp, dbgc_fac(ctx), DBGREE_ERR_NULLARG, KGE_NUM(2));
      st->flags = flags;
    }
    if (flags == DBGREE_F_ALONE) {
      if (st->replacing) {
        // An abandoned overwrite leaves the old file as it was.
        st->fopen = 0;
        st->replacing = 0;
        dbgrfdtsf_discard_temp_stream_file(ctx, &st->fd);
      } else if (st->fopen) {
        st->fopen = 0;
        if (!dbgrfcf_close_file(ctx, &st->fd)) kgerse(ctx->gp);
      }
      st->flags = DBGREE_F_END;
    } else {
      dbgreer_export_relation(ctx, st, rows);
    }
    if (st->flags & DBGREE_F_END) {
      if ((st->flags & DBGREE_F_REPAIR) && flout) *flout = st->floc;
      dbgree_stop_scan(ctx, &st->itcx);
      free_export(ctx, hdl);
    }
  });
  if (!err) return 1;
  if (hdl && *hdl) {
    dbgreexst *st = *hdl;
    if (st->replacing) {
      dbgrfdtsf_discard_temp_stream_file(ctx, &st->fd);
    } else {
      quietly(ctx, [&] {
        if (st->fopen) dbgrfcf_close_file(ctx, &st->fd);
      });
    }
    st->fopen = 0;
    // Only a file this export made is removed: an existing file it was
    // refused or was to replace stays as it was.
    if (st->made) quietly(ctx, [&] { dbgrfrmfi_remove_file_i(ctx, &st->floc, 0, DBGRF_RM_NOFILE_OK, "dbgre_exp"); });
    quietly(ctx, [&] { dbgree_stop_scan(ctx, &st->itcx); });
    free_export(ctx, hdl);
  }
  return 0;
}

int dbgre_imp(dbgc *ctx, dbgreimst **hdl, const fileloc *fl, uint32_t *rows, uint32_t recreate) {
  if (!ctx) return 0;
  dbgreimst *st = nullptr;
  int err = dbgc_protect(ctx, [&] {
    if (!hdl) kgesec1(ctx->gp, dbgc_fac(ctx), DBGREE_ERR_NULLARG, KGE_NUM(2));
    if (!fl) kgesec1(ctx->gp, dbgc_fac(ctx), DBGREE_ERR_NULLARG, KGE_NUM(3));
    st = static_cast<dbgreimst *>(dbgc_heap_alloc(ctx, sizeof *st, "import control state"));
    *hdl = st;
    st->floc = fl;
    st->rdpos = st->rdlen = 0;
    dbgripclr_clear_itcx(&st->itcx);
    dbgrfifd_init_filedesc(ctx, &st->fd);
    if (!dbgrfosf_open_stream_file(ctx, fl, DBGRF_OF_READ | DBGRF_OF_SOFTEOF, &st->fd)) kgerse(ctx->gp);
    st->fopen = 1;
    // The file's references name a few directories row after row: each is
    // found free of links once for the import.
    dbgrf_confined_hold_dirs(ctx, 1);
    dbgreir_import_relation(ctx, st, rows, recreate);
    kghfrf(ctx->gp, ctx->heap, st, "import control state");
    st = nullptr;
    *hdl = nullptr;
  });
  dbgrf_confined_hold_dirs(ctx, 0);
  if (!err) return 1;
  if (st) {
    quietly(ctx, [&] {
      if (st->fopen) dbgrfcf_close_file(ctx, &st->fd);
    });
    quietly(ctx, [&] { dbgree_stop_scan(ctx, &st->itcx); });
    kghfrf(ctx->gp, ctx->heap, st, "import control state");
  }
  if (hdl) *hdl = nullptr;
  return 0;
}

}  // extern "C"
