// Sweep of staged incidents: the sweep callback of the Incident and
// Incident_2 staging documents, marking a half-swept incident incomplete,
// the one-incident and range sweeps, and the reader of old-style staging
// files.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "diag/core/dbgcapi.h"
#include "diag/core/dbgc_up.h"
#include "diag/incident/dbgrim.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/repository/alert/dbgrlapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"

namespace {

using dbgcfr::framed;
using dbgcfr::gp;

// Problem key for an incident row that has to be made up because its sweep failed before the row
// existed. The length passed on leaves out the terminator.
constexpr char kUnknownKey[] = "ProbKey: Unknown, sweep staging file failed";
static_assert(sizeof kUnknownKey - 1 == 43);
constexpr uint32_t kAlertComp = 17104911, kAlertLine = 1247;
// Bytes of a key row and of the INCIDENT image as they stand in staging files. They are part of
// the file format: dbgricis_create_inc_staging writes the same 1324 bytes.
constexpr uint32_t kKeyRow = 612, kIcrImage = 1324;

// Heap memory of one sweep, given back however the sweep ends.
struct HeapBlock {
  dbgc *ctx;
  void *p;
  const char *comment;
  HeapBlock(dbgc *c, size_t n, const char *cm) : ctx(c), p(dbgc_heap_alloc(c, n, cm)), comment(cm) {}
  ~HeapBlock() {
    if (p) kghfrf(ctx->gp, ctx->heap, p, comment);
  }
  HeapBlock(const HeapBlock &) = delete;
  HeapBlock &operator=(const HeapBlock &) = delete;
};

uint64_t oid(const stgcx *scx) { return uint64_t(scx->oid_lo) | (uint64_t(scx->oid_hi) << 32); }

bool flooded(uint32_t fldctl) { return fldctl == 1 || fldctl == 2; }
bool flood_controlled(const dbgriichd *ichd) { return flooded(ichd->hdr.icr.fldctl); }

// Whether the incident row of iid says it was flood controlled; the row of
// an Incident_2 document's incident was written by its first document.
bool row_flood_controlled(dbgc *ctx, uint64_t iid) {
  dbgricr row;
  std::memset(&row, 0, sizeof row);
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIM_PRED_IID, nullptr);
  dbgrippred_add_bind(ctx, &pred, &iid, 8, DBGRM_T_SEQ, 1);
  return dbgrim_read_first(ctx, DBGRIM_RID_INCIDENT, &pred, &row) && flooded(row.fldctl);
}

// An Incident_2 document not yet swept needs its first one archived.
bool second_pending(dbgc *ctx, uint32_t lo, uint32_t hi) {
  for (uint32_t typ : {DBGRIPSN_INFLIGHT, DBGRIPSN_FIRST_SWEEP, DBGRIPSN_SWEEPABLE})
    if (dbgripcsfx_check_stgf_exist(ctx, typ, DBGRIPST_FID_INCIDENT2, lo, hi, 0)) return true;
  return false;
}

void remove_incdir_unshared(dbgc *ctx, uint64_t iid);

// What a flood-controlled incident does not keep once all its documents
// are applied: the archived documents and the incident directory.
void drop_flooded(dbgc *ctx, uint32_t lo, uint32_t hi, uint64_t iid) {
  dbgriprstgf_remove_stgfile(ctx, DBGRIPSN_ARCHIVE, DBGRIPST_FID_INCIDENT, lo, hi);
  dbgriprstgf_remove_stgfile(ctx, DBGRIPSN_ARCHIVE, DBGRIPST_FID_INCIDENT2, lo, hi);
  remove_incdir_unshared(ctx, iid);
}

// incdir_<short id> is shared by ids that differ by 1000000000: it goes
// only when no other incident row names it.
void remove_incdir_unshared(dbgc *ctx, uint64_t iid) {
  uint32_t sid = dbgrimshortiid(iid);
  dbgc_heap_scoped<dbgricr> buf_mem(ctx, "dbgrim sweep icr", sizeof(dbgricr) + 64);
  dbgricr *buf = buf_mem.p;
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  bool shared = false;
  int err = dbgc_protect(ctx, [&] {
    for (;;) {
      // No predicate narrows the read, because the short id is computed here and compared row by
      // row: ids 5 and 1000000005 share a directory. The loop goes on after a match, so that the
      // iterator reaches its end and needs no cleanup.
      if (!dbgrip_relation_iterator(ctx, &it, DBGRIM_RID_INCIDENT, nullptr, DBGRIP_MODE_READ, buf, nullptr))
        kgerse(gp(ctx));
      if (it.flags & DBGRIPIT_EOD) break;
      if (buf->iid != iid && dbgrimshortiid(buf->iid) == sid) shared = true;
    }
  });
  if (err) {
    // Cleanup may add errors of its own; they are dropped back to this depth so that the read's
    // error is the one raised.
    int32_t before = kgetop(gp(ctx));
    dbgc_protect(ctx, [&] { dbgripicl_iter_cleanup(ctx, &it); });
    kge::drop_to(gp(ctx), before);
    kgerse(gp(ctx));
  }
  if (!shared && !dbgrim_remove_incdir(ctx, iid, 0)) kgerse(gp(ctx));
}

// Takes back what a broken-off sweep wrote, so that applying the document again does not meet its
// own rows. The problem row is not touched.
void clear_rows(dbgc *ctx, uint64_t iid) {
  dbgrim_purge_by_iid(ctx, DBGRIM_RID_INCIDENT, iid);
  dbgrim_purge_by_iid(ctx, DBGRIM_RID_INCCKEY, iid);
  dbgrim_purge_by_iid(ctx, DBGRIM_RID_INCFILE, iid);
  dbgrim_purge_by_iid(ctx, DBGRIM_RID_METER, iid);
}

// Compares the flags and both texts but not the incident id. The length checks stand before the
// memcmp calls, so a length beyond its field counts as no match and is not read past; testing a is
// enough, as the lengths are equal by then.
bool same_key(const dbgrikr &a, const uint8_t *row) {
  dbgrikr b;
  memcpy(&b, row, kKeyRow);
  return a.flags == b.flags && a.kname_len == b.kname_len && a.value_len == b.value_len &&
         a.kname_len <= sizeof a.kname && a.value_len <= sizeof a.value &&
         memcmp(a.kname, b.kname, a.kname_len) == 0 && memcmp(a.value, b.value, a.value_len) == 0;
}

// Drops from ka the keys that the incident already has: a re-swept second
// document writes no key twice.
void drop_present_keys(dbgc *ctx, dbgrika *ka, uint64_t iid) {
  if (!ka->count) return;
  uint8_t row[1024];
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIM_PRED_IID, nullptr);
  dbgrippred_add_bind(ctx, &pred, &iid, 8, DBGRM_T_SEQ, 1);
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  // Keys are only marked during the scan and removed after it: closing gaps earlier would move
  // keys away from their index in present.
  bool present[DBGRIKA_MAX] = {};
  int err = dbgc_protect(ctx, [&] {
    for (;;) {
      if (!dbgrip_relation_iterator(ctx, &it, DBGRIM_RID_INCCKEY, nullptr, DBGRIP_MODE_READ, row, &pred))
        kgerse(gp(ctx));
      if (it.flags & DBGRIPIT_EOD) break;
      for (uint16_t i = 0; i < ka->count; ++i)
        if (same_key(ka->keys[i], row)) present[i] = true;
    }
  });
  if (err) {
    int32_t before = kgetop(gp(ctx));
    dbgc_protect(ctx, [&] { dbgripicl_iter_cleanup(ctx, &it); });
    kge::drop_to(gp(ctx), before);
    kgerse(gp(ctx));
  }
  // Closes the gaps in place: with three keys and the middle one present, key 2 moves to slot 1
  // and count becomes 2. n never exceeds i, so no key is overwritten before it was looked at.
  uint16_t n = 0;
  for (uint16_t i = 0; i < ka->count; ++i)
    if (!present[i]) ka->keys[n++] = ka->keys[i];
  ka->count = n;
}

// Inserts a key array under iid; keys of another incident are refused.
void insert_keys(dbgc *ctx, dbgriichd *ichd, dbgrika *ka, uint64_t iid, bool idempotent) {
  // Comes before drop_present_keys, whose marks have room for DBGRIKA_MAX keys.
  if (ka->count > DBGRIKA_MAX) kgesec0(gp(ctx), dbgc_fac(ctx), DBGRIPST_ERR_VERSION);
  // A key with id 0 names no incident and is accepted under iid.
  for (uint16_t i = 0; i < ka->count; ++i)
    if (ka->keys[i].iid != 0 && ka->keys[i].iid != iid) kgesec0(gp(ctx), dbgc_fac(ctx), DBGRIPST_ERR_VERSION);
  ka->iid = iid;
  if (idempotent) drop_present_keys(ctx, ka, iid);
  if (!dbgriminmd_ins_incmd(ctx, ichd, ka, 0)) kgerse(gp(ctx));
}

// The callback context of one staged object.
struct dbgrimswpcbcx {
  uint64_t iid;
  dbgriichd *ichd;
  dbgrika *ka;
  uint32_t written;
  // Its kApplied bit tells the abort whether a section was reached, and so whether rows may exist.
  uint32_t state;
};
constexpr uint32_t kApplied = 0x1;

// Reads exactly *len bytes. At the end of the file before the first byte
// and with the end allowed: 1; anywhere else the end is 48102.
int read_exact(dbgc *ctx, filedesc *fd, void *buf, uint32_t len, int noend) {
  uint32_t got = 0;
  auto *p = static_cast<uint8_t *>(buf);
  // One read may bring fewer bytes than asked, so the rest is asked for again. With len 8, an end
  // after 3 bytes is an error even where an end is allowed.
  while (got < len) {
    uint32_t n = len - got;
    int32_t before = kgetop(gp(ctx));
    if (!dbgrfrsf_read_stream_file(ctx, fd, p + got, &n)) {
      // The end counts as regular only when the caller allows it, no byte has come and the newest
      // error says end of file. That error is dropped, because reaching the end between records is
      // no failure.
      if (!noend && got == 0 && kgetop(gp(ctx)) > before && kgeerr(gp(ctx), kgetop(gp(ctx)) - 1) == DBGRF_ERR_EOF) {
        kge::drop_to(gp(ctx), before);
        return 1;
      }
      kgerse(gp(ctx));
    }
    // A read that succeeds without bytes could keep this loop running for ever, so it is treated
    // as the end.
    if (n == 0) kgesec0(gp(ctx), dbgc_fac(ctx), DBGRF_ERR_EOF);
    got += n;
  }
  return 0;
}

void read_item(dbgc *ctx, filedesc *fd, void *buf, uint32_t len) {
  dbgrimrs_read_staging(ctx, fd, buf, len, 1);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Old-style staging files.

int dbgrimrsi_read_stage_item(dbgc *ctx, filedesc *fd, void *buf, uint32_t *len, int noend) {
  return read_exact(ctx, fd, buf, *len, noend);
}

int dbgrimrs_read_staging(dbgc *ctx, filedesc *fd, void *buf, uint32_t expected, int noend) {
  uint32_t n = 0;
  uint32_t four = sizeof n;
  // An end is tolerated only here, before the length; once a length was read its data must follow.
  if (dbgrimrsi_read_stage_item(ctx, fd, &n, &four, noend)) return 1;
  // Checked before buf is written: a wrong length cannot overrun the caller's buffer, and it shows
  // that reader and file are out of step.
  if (n != expected) kgesec0(gp(ctx), dbgc_fac(ctx), DBGRIPST_ERR_VERSION);
  return dbgrimrsi_read_stage_item(ctx, fd, buf, &n, 1);
}

// Applies one record whose code was just read. Codes 1, 2 and 4 are OS_INCIDENT, OS_KEYS and
// OS_FILE of dbgrimi.h. The items of a record must be read in the order they were written, as the
// file marks them by length alone.
void dbgrimswop_sweep_one_opcode(dbgc *ctx, uint64_t iid, uint16_t code, dbgriichd *ichd, dbgrika *ka,
                                 filedesc *fd, uint32_t *written) {
  dbgristih *h = &ichd->hdr;
  switch (code) {
    case 1: {
      read_item(ctx, fd, &h->iid, 8);
      // Keys would go to the file's id and files to the record's: one
      // incident split over two ids is refused.
      if (h->iid != iid) kgesec0(gp(ctx), dbgc_fac(ctx), DBGRIPST_ERR_VERSION);
      read_item(ctx, fd, &h->pid, 8);
      read_item(ctx, fd, h->pkey, sizeof h->pkey);
      read_item(ctx, fd, &h->pkey_len, 2);
      // A length equal to the field size is refused too, since the terminator needs the last byte.
      if (h->pkey_len >= sizeof h->pkey) kgesec0(gp(ctx), dbgc_fac(ctx), DBGRIPST_ERR_VERSION);
      h->pkey[h->pkey_len] = '\0';
      read_item(ctx, fd, &h->icr, kIcrImage);
      read_item(ctx, fd, &h->creatm, sizeof h->creatm);
      read_item(ctx, fd, &h->flags, 4);
      // Rows are written at once, not into another staging file.
      h->flags &= ~uint32_t(DBGRIM_F_STAGED);
      dbgricii_create_inc_immed(ctx, ichd);
      return;
    }
    case 2: {
      uint32_t count = 0;
      read_item(ctx, fd, &count, 4);
      // Bounds the count before it sizes the read into rows, which holds DBGRIKA_MAX rows.
      if (count > DBGRIKA_MAX) kgesec0(gp(ctx), dbgc_fac(ctx), DBGRIPST_ERR_VERSION);
      uint8_t rows[DBGRIKA_MAX * kKeyRow];
      // All rows form one item: three keys must come with a recorded length of 1836 bytes.
      read_item(ctx, fd, rows, count * kKeyRow);
      ka->iid = iid;
      ka->count = uint16_t(count);
      for (uint32_t i = 0; i < count; ++i) memcpy(&ka->keys[i], rows + size_t(i) * kKeyRow, kKeyRow);
      // No check for keys already there: when an earlier sweep left rows to clean up,
      // dbgrimsoi_sweep_oldsty_inc clears them before it reads the file.
      insert_keys(ctx, ichd, ka, iid, false);
      return;
    }
    case 4: {
      dbgrifr *fr = &h->ifr;
      dbgrifr_init(fr);
      uint16_t unused = 0;
      // The value is not used but has to be read, or the next item would start in the wrong place.
      read_item(ctx, fd, &unused, 2);
      read_item(ctx, fd, &fr->ownid, 4);
      read_item(ctx, fd, &fr->flags, 4);
      uint32_t m = 0;
      read_item(ctx, fd, &m, 4);
      // A locator text longer than the file layer's longest is refused.
      if (m == 0 || m > DBGRF_BFILE_BUF + 1) kgesec0(gp(ctx), dbgc_fac(ctx), DBGRIPST_ERR_VERSION);
      char text[DBGRF_BFILE_BUF + 2] = {};
      read_item(ctx, fd, text, m);
      text[m - 1] = '\0';
      if (!dbgrfcfb_convert_filehdl_bfile(ctx, DBGRF_CFB_FROM_TEXT, &fr->bfile, text)) kgerse(gp(ctx));
      fr->iid = h->iid;
      if (fr->iid != iid) kgesec0(gp(ctx), dbgc_fac(ctx), DBGRIPST_ERR_VERSION);
      dbgrimafi_add_incfile_immed(ctx, fr, int(*written));
      *written = 1;
      return;
    }
    default:
      // A write lost inside the file leaves other bytes where a code was
      // due: the file is damaged, not the program.
      kgesec0(gp(ctx), dbgc_fac(ctx), DBGRIPST_ERR_VERSION);
  }
}

int dbgrimsoi_sweep_oldsty_inc(dbgc *ctx, uint64_t iid, uint32_t *outcome) {
  if (!ctx || !outcome) return 0;
  *outcome = DBGRIPSW_NOT_SWEPT;
  filedesc fd;
  dbgrfifd_init_filedesc(ctx, &fd);
  // applied says that a record may have written rows; reading limits the handling of damaged files
  // to errors raised while records are read.
  bool applied = false, reading = false;
  int32_t before = kgetop(gp(ctx));
  int err = dbgc_protect(ctx, [&] {
    uint32_t st = 0, cleanup = 0;
    if (!dbgripsos_staged_obj_status(ctx, DBGRIPST_FID_INCIDENT, uint32_t(iid), uint32_t(iid >> 32), &st, &cleanup))
      kgerse(gp(ctx));
    if (st != DBGRIPSW_OS_COMPLETE && st != DBGRIPSW_OS_ABANDONED) {
      *outcome = DBGRIPSW_NOTHING;
      return;
    }
    HeapBlock hb(ctx, sizeof(dbgriichd), "incident handle");
    HeapBlock kb(ctx, sizeof(dbgrika), "rika");
    auto *ichd = static_cast<dbgriichd *>(hb.p);
    auto *ka = static_cast<dbgrika *>(kb.p);
    if (!dbgrim_init_ichd(ctx, ichd)) kgerse(gp(ctx));
    ka->iid = 0;
    ka->count = 0;
    if (cleanup) clear_rows(ctx, iid);
    fileloc fl;
    dbgrios_open_staging(ctx, &fl, &fd, iid, DBGRF_OF_READ);
    reading = true;
    uint32_t written = 0;
    bool first = true;
    for (;;) {
      uint16_t code = 0;
      // The one place where the end of the file is allowed: between two records.
      if (dbgrimrs_read_staging(ctx, &fd, &code, sizeof code, 0)) break;
      // The incident record has to come first because key and file records rely on the header it
      // fills.
      if (first && code != 1) kgesec0(gp(ctx), dbgc_fac(ctx), DBGRIPST_ERR_VERSION);
      first = false;
      // Set before the record is applied, so that one failing half way also gets the incident
      // marked incomplete.
      applied = true;
      dbgrimswop_sweep_one_opcode(ctx, iid, code, ichd, ka, &fd, &written);
    }
    reading = false;
    if (!dbgrfcf_close_file(ctx, &fd)) kgerse(gp(ctx));
    if (flood_controlled(ichd)) {
      dbgriprstgf_remove_stgfile(ctx, DBGRIPSN_OLD_STAGE, DBGRIPST_FID_OLDSTYLE, uint32_t(iid),
                                 uint32_t(iid >> 32));
      remove_incdir_unshared(ctx, iid);
    }
    dbgrlWraCom_int(ctx, nullptr, 3, kAlertComp, 0, 8, "Sweep [inc][%d]: completed\n",
                    "dbgrimsoi_sweep_oldsty_inc", kAlertLine, 1, 4, int(dbgrimshortiid(iid)));
    // The sweep file goes last: a failure in a step above leaves it in place.
    if (!dbgriprswf_remove_sweepfile(ctx, DBGRIPST_FID_INCIDENT, uint32_t(iid), uint32_t(iid >> 32)))
      kgerse(gp(ctx));
    *outcome = DBGRIPSW_SWEPT;
  });
  if (err) {
    if (dbgrfifo_is_filedesc_open(ctx, &fd)) {
      int32_t mark = kgetop(gp(ctx));
      dbgrfcf_close_file(ctx, &fd);
      kge::drop_to(gp(ctx), mark);
    }
    *outcome = DBGRIPSW_NOT_SWEPT;
    // A writer killed inside its staging file leaves it cut short (or a
    // lost write leaves other bytes inside): such a file never sweeps. It
    // is set aside with an alert, so that later sweeps go on with the
    // others, and the incident it began is marked incomplete.
    int32_t e1 = kgegec(gp(ctx), 1);
    // Only an early end or a wrong format met while reading counts as damage; other failures, such
    // as one from the close, keep their error and return 0.
    if (reading && (e1 == DBGRF_ERR_EOF || e1 == DBGRIPST_ERR_VERSION)) {
      int failed = dbgc_protect(ctx, [&] {
        if (applied) dbgrimmii_mark_inc_incmpl(ctx, iid);
        dbgriphse_handle_sweep_retry(ctx, DBGRIPST_FID_INCIDENT, uint32_t(iid), uint32_t(iid >> 32),
                                     DBGRIPSW_RETRY_NOW, DBGRIPSN_OLD_STAGE);
        dbgriphse_handle_sweep_retry(ctx, DBGRIPST_FID_INCIDENT, uint32_t(iid), uint32_t(iid >> 32),
                                     DBGRIPSW_RETRY_NOW, DBGRIPSN_OLD_SWEEP);
        dbgrlWraCom_int(ctx, nullptr, 3, kAlertComp, 0, 8, "Sweep [inc][%d]: damaged staging file set aside\n",
                        "dbgrimsoi_sweep_oldsty_inc", kAlertLine, 1, 4, int(dbgrimshortiid(iid)));
      });
      // A damaged file that was set aside is reported as success with the outcome
      // DBGRIPSW_NOT_SWEPT; if setting it aside failed, the errors stay and the answer is 0.
      if (!failed) {
        kge::drop_to(gp(ctx), before);
        return 1;
      }
    }
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Portable staging documents.

void dbgrimxsia_exec_swpinc_action(dbgc *ctx, uint64_t iid, uint32_t sid, dbgriichd *ichd, dbgrika *ka,
                                   uint32_t *written, uint32_t fid) {
  switch (sid) {
    case DBGRIPST_SID_STIH:
      // The header was already read into ichd through secrec; the rows wait for the CR section,
      // which brings the incident image.
      return;
    case DBGRIPST_SID_CR:
      // The header's id is the document's: a header of another incident
      // would split its rows over two ids.
      if (ichd->hdr.iid != iid) kgesec0(gp(ctx), dbgc_fac(ctx), DBGRIPST_ERR_VERSION);
      ichd->hdr.flags &= ~uint32_t(DBGRIM_F_STAGED);
      dbgricii_create_inc_immed(ctx, ichd);
      return;
    case DBGRIPST_SID_KA:
      // Only a second document is checked for keys already stored; leftover rows of a first one
      // are purged by the cleanup step instead.
      insert_keys(ctx, ichd, ka, iid, fid == DBGRIPST_FID_INCIDENT2);
      return;
    case DBGRIPST_SID_FR: {
      dbgrifr *fr = &ichd->hdr.ifr;
      fr->iid = iid;
      // A re-swept second document finds its files already there.
      dbgrimafi_add_incfile_immed(ctx, fr, int(*written) || fid == DBGRIPST_FID_INCIDENT2);
      *written = 1;
      return;
    }
    default:
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimxsia_1: invalid Incident section", 1, KGE_NUM(uint64_t(sid)));
  }
}

void dbgrimascx_alloc_sweep_cbcx(dbgc *ctx, stgcx *scx) {
  auto *cx = static_cast<dbgrimswpcbcx *>(dbgc_heap_alloc(ctx, sizeof(dbgrimswpcbcx), "dbgrimswpcbcx"));
  memset(cx, 0, sizeof *cx);
  // Stored before the two allocations below: if one fails, dbgrimfscx_free_sweep_cbcx can still
  // find the context, and the zeroed pointers tell it what was not allocated.
  scx->cbctx = reinterpret_cast<uintptr_t>(cx);
  cx->ichd = static_cast<dbgriichd *>(dbgc_heap_alloc(ctx, sizeof(dbgriichd), "incident handle"));
  cx->ka = static_cast<dbgrika *>(dbgc_heap_alloc(ctx, sizeof(dbgrika), "dbgrika"));
}

void dbgrimfscx_free_sweep_cbcx(dbgc *ctx, stgcx *scx) {
  if (!scx || !scx->cbctx) return;
  auto *cx = reinterpret_cast<dbgrimswpcbcx *>(scx->cbctx);
  if (cx->ka) kghfrf(ctx->gp, ctx->heap, cx->ka, "dbgrika");
  if (cx->ichd) kghfrf(ctx->gp, ctx->heap, cx->ichd, "incident handle");
  kghfrf(ctx->gp, ctx->heap, cx, "dbgrimswpcbcx");
  // A second call for the same object then returns at once.
  scx->cbctx = 0;
}

uint32_t dbgrimmicb_mark_inc_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  auto *ichd = static_cast<dbgriichd *>(cbctx);
  // Without a row there is nothing to update. An insert goes on, since a missing row is just what
  // it is for.
  if ((itcx->flags & DBGRIPIT_EOD) && action != DBGRIP_ACT_INSERT) return DBGRIP_CB_STOP;
  switch (action) {
    case DBGRIP_ACT_UPDATE:
      static_cast<dbgricr *>(itcx->buf)->status = DBGRIM_ST_INCOMPLETE;
      return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
    case DBGRIP_ACT_INSERT: {
      // The id is kept across the packing, so that the new row belongs to the swept incident
      // whatever id the packing leaves in the header.
      uint64_t iid = ichd->hdr.iid;
      if (!dbgrim_pack_incinfo(ctx, &ichd->hdr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                               kUnknownKey, uint16_t(sizeof kUnknownKey - 1), 0))
        kgerse(gp(ctx));
      ichd->hdr.iid = iid;
      dbgrimaic_add_one_inc(ctx, ichd, DBGRIM_ST_INCOMPLETE);
      if (itcx->buf != &ichd->hdr.icr) memcpy(itcx->buf, &ichd->hdr.icr, kIcrImage);
      return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
    }
    default:
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimmicb_1: unsupported DML action.", 1, KGE_NUM(action));
  }
}

// Upserts by incident id: dbgrimmicb_mark_inc_cbf sets the status of a row that exists, or builds
// a row with the unknown key when the sweep failed before writing one.
void dbgrimmii_mark_inc_incmpl(dbgc *ctx, uint64_t iid) {
  HeapBlock hb(ctx, sizeof(dbgriichd), "incident handle");
  auto *ichd = static_cast<dbgriichd *>(hb.p);
  if (!dbgrim_init_ichd(ctx, ichd)) kgerse(gp(ctx));
  ichd->hdr.iid = iid;
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIM_PRED_IID, nullptr);
  dbgrippred_add_bind(ctx, &pred, &iid, 8, DBGRM_T_SEQ, 1);
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_UPSERT, DBGRIM_RID_INCIDENT, &ichd->hdr.icr, &pred, &dbgrimmicb_mark_inc_cbf,
                     ichd))
    kgerse(gp(ctx));
}

// Serves one staged object through its steps: begin allocates the context, each section is applied
// as it arrives, and end or abort frees it. Between the calls the context travels in scx->cbctx.
void dbgrimswcb_sweep_cb(dbgc *ctx, stgcx *scx) {
  if (!scx) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimswcb_1: scxp NULL", 0);
  uint64_t id = oid(scx);
  auto *cx = reinterpret_cast<dbgrimswpcbcx *>(scx->cbctx);
  switch (scx->cbop) {
    case DBGRIPSW_OP_BEGIN: {
      // A second document is accepted only once the first is archived, as the first one writes the
      // incident row that its keys and files belong to. A refused document gets no context.
      if (scx->fid == DBGRIPST_FID_INCIDENT2 &&
          !dbgripcsfx_check_stgf_exist(ctx, DBGRIPSN_ARCHIVE, DBGRIPST_FID_INCIDENT, scx->oid_lo, scx->oid_hi, 0)) {
        scx->swflags &= ~uint32_t(DBGRIPSW_ACCEPTED);
        return;
      }
      dbgrimascx_alloc_sweep_cbcx(ctx, scx);
      cx = reinterpret_cast<dbgrimswpcbcx *>(scx->cbctx);
      if (!dbgrim_init_ichd(ctx, cx->ichd)) kgerse(gp(ctx));
      cx->ka->count = 0;
      cx->ka->iid = 0;
      // The records all lie in one context, so the CR action finds the header that the section
      // before it filled.
      scx->secrec[DBGRIPST_SID_STIH] = &cx->ichd->hdr;
      scx->secrec[DBGRIPST_SID_CR] = &cx->ichd->hdr.icr;
      scx->secrec[DBGRIPST_SID_KA] = cx->ka;
      scx->secrec[DBGRIPST_SID_FR] = &cx->ichd->hdr.ifr;
      return;
    }
    case DBGRIPSW_OP_SECTION:
      if (!cx) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimswcb_1: scxp NULL", 0);
      // Set before the action, so that a section failing half way counts as applied at the abort.
      cx->state |= kApplied;
      cx->iid = id;
      dbgrimxsia_exec_swpinc_action(ctx, id, scx->sid, cx->ichd, cx->ka, &cx->written, scx->fid);
      return;
    case DBGRIPSW_OP_END: {
      // The first document's archive stays while a second document of the
      // incident waits for it; the second one's finish drops both.
      bool drop = scx->fid == DBGRIPST_FID_INCIDENT
                      ? cx && flood_controlled(cx->ichd) && !second_pending(ctx, scx->oid_lo, scx->oid_hi)
                      : scx->fid == DBGRIPST_FID_INCIDENT2 && row_flood_controlled(ctx, id);
      if (drop) drop_flooded(ctx, scx->oid_lo, scx->oid_hi, id);
      dbgrimfscx_free_sweep_cbcx(ctx, scx);
      return;
    }
    case DBGRIPSW_OP_CLEANUP:
      // Rows are not cleared for a second document: purging by incident id would also take what
      // the first document wrote.
      if (scx->fid == DBGRIPST_FID_INCIDENT) clear_rows(ctx, id);
      return;
    case DBGRIPSW_OP_ABORT: {
      bool applied = cx && (cx->state & kApplied);
      dbgrimfscx_free_sweep_cbcx(ctx, scx);
      if (applied) dbgrimmii_mark_inc_incmpl(ctx, id);
      return;
    }
    case DBGRIPSW_OP_OLDSTYLE:
      if (!dbgrimsoi_sweep_oldsty_inc(ctx, id, &scx->cbstatus)) kgerse(gp(ctx));
      return;
    default:
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimswcb_1: invalid opcode", 1, KGE_NUM(scx->cbop));
  }
}

// ---------------------------------------------------------------------------
// Entry points.

int dbgrimswi_sweep_incident(dbgc *ctx, uint64_t iid, uint32_t *status) {
  return framed(ctx, [&] {
    uint32_t st = DBGRIPSW_NOTHING;
    if (!dbgripsto_sweep_staged_obj(ctx, DBGRIPST_FID_INCIDENT, uint32_t(iid), uint32_t(iid >> 32), &st,
                                    DBGRIPSN_FIRST_SWEEP))
      kgerse(gp(ctx));
    // Old-style files are tried only when the first kind of sweep found nothing, so an incident
    // handled there is not swept twice.
    if (st == DBGRIPSW_NOTHING &&
        !dbgripsto_sweep_staged_obj(ctx, DBGRIPST_FID_INCIDENT, uint32_t(iid), uint32_t(iid >> 32), &st,
                                    DBGRIPSN_OLD_SWEEP))
      kgerse(gp(ctx));
    if (status) *status = st;
  });
}

int dbgrimswir2_sweep_inc_range_2(dbgc *ctx, uint64_t lo, uint64_t hi, int32_t limit, uint32_t *stopped,
                                  uint32_t flags, dbgrimswlcb *cb) {
  return framed(ctx, [&] {
    // A negative limit means none, so -1 becomes DBGRIPSW_NOLIMIT; 0 is passed as it is.
    uint32_t lim = limit < 0 ? DBGRIPSW_NOLIMIT : uint32_t(limit);
    // First documents are swept before second ones, since dbgrimswcb_sweep_cb refuses a second
    // whose first is not archived yet. The limit is passed whole to both sweeps.
    if (!dbgripssor_sweep_stgobj_range(ctx, DBGRIPST_FID_INCIDENT, lo, hi, lim, stopped, cb, flags))
      kgerse(gp(ctx));
    if (!dbgripssor_sweep_stgobj_range(ctx, DBGRIPST_FID_INCIDENT2, lo, hi, lim, stopped, cb, flags))
      kgerse(gp(ctx));
  });
}

int dbgrimswir_sweep_inc_range(dbgc *ctx, uint64_t lo, uint64_t hi, dbgrimswlcb *cb) {
  return dbgrimswir2_sweep_inc_range_2(ctx, lo, hi, -1, nullptr, 0, cb);
}

}  // extern "C"
