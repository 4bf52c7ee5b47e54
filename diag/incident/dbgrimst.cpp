// Incident store: staged incidents in the portable form, their staging
// files and the old-style staging file.
#include "diag/incident/dbgrim.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrig.h"
#include "diag/incident/dbgrimi.h"
#include "diag/incident/dbgrim_up.h"
#include "diag/incident/dbgrimx.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/language/dbgvapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/upkeep/dbgru_up.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "platform/runtime/slbase.h"
#include "platform/runtime/slrt.h"

using namespace dbgrimi;

extern "C" {

// ---------------------------------------------------------------------------
// Staged incidents (portable form).

int dbgrimxise_xml_incstg_enabled(dbgc *ctx) {
  auto *b = ctx ? static_cast<dbgdEventGrpBody *>(ctx->act_body) : nullptr;
  if (!b) return 1;
  dbgdArgBlock *payload = nullptr;
  // The setting shows in its payload, whatever level the check answers.
  dbgdChkEventInt(ctx, b, DBGRIM_EV_XMLSTG, 0, &payload);
  // An event without a first argument leaves the portable form on, as a missing event body does;
  // only an argument that reads as zero turns it off.
  if (!payload || payload->count_dbgdArgBlock < 1) return 1;
  const void *p = payload->val_dbgdArgBlock[0];
  uint32_t len = payload->len_dbgdArgBlock[0];
  uint64_t v = 1;
  if (p && len >= 8) {
    memcpy(&v, p, 8);
  } else if (p && len) {
    // Shorter arguments go into a zeroed word, so bytes that were not given cannot make it
    // non-zero. The result is only compared with zero, so byte order does not matter; a null or
    // empty argument keeps v at 1.
    uint32_t w = 0;
    memcpy(&w, p, len >= 4 ? 4 : len);
    v = w;
  }
  return v == 0 ? 0 : 1;
}

// Passes the id as two 32-bit halves: 0x100000002 goes as low 2, high 1.
void dbgrimgidn_gen_stg_name(dbgc *ctx, char *buf, uint64_t iid) {
  dbgripsnsgfn1_gen_fname_1(ctx, buf, DBGRIPSN_OLD_STAGE, DBGRIPST_NONE, uint32_t(iid), uint32_t(iid >> 32), 0);
}

void dbgrim_setup_staging_fileloc(dbgc *ctx, fileloc *fl, uint64_t iid) {
  char name[DBGRIPSN_NAME_BUF];
  dbgrimgidn_gen_stg_name(ctx, name, iid);
  memset(fl, 0, sizeof *fl);
  if (!dbgrfsfln_set_fileloc_namesvcalt(ctx, fl, int32_t(dbgripsnsdft[DBGRIPSN_OLD_STAGE].svc), name, nullptr))
    kgerse(gp(ctx));
}

void dbgrios_open_staging(dbgc *ctx, fileloc *fl, filedesc *fd, uint64_t iid, uint32_t opflags) {
  // The creation stamp goes to the sweep file before the staging file is opened. If it cannot be
  // written, the error is raised and no staging file is created.
  if ((opflags & DBGRF_OF_CREATE) &&
      !dbgripsfw_sweep_file_write(ctx, opflags, uint32_t(iid), uint32_t(iid >> 32), "Creation Timestamp = "))
    kgerse(gp(ctx));
  dbgrim_setup_staging_fileloc(ctx, fl, iid);
  int32_t before = kgetop(gp(ctx));
  if (dbgrfosf_open_stream_file(ctx, fl, opflags, fd)) return;
  bool missing = false;
  // Looks through as many entries as the open added: a depth of 3 before and 5 after gives n = 1
  // and 2. Older errors of the caller must not pass for a missing file.
  for (int32_t n = 1; n <= kgetop(gp(ctx)) - before; ++n)
    if (kgegec(gp(ctx), n) == DBGRIM_ERR_NOFILE_OS) missing = true;
  if (!missing) kgerse(gp(ctx));
  kge::drop_to(gp(ctx), before);
  // A missing staging file is reported under its own code with the incident id, in place of the
  // file layer's errors; other failures were raised unchanged above.
  kgesec1(gp(ctx), dbgc_fac(ctx), DBGRIM_ERR_NOSTAGE, KGE_NUM(iid));
}

// Writes one item as a 4-byte length and then its bytes, the framing that dbgrimrs_read_staging
// checks: an 8-byte id takes 12 bytes. An empty item is its length alone.
void dbgriws_write_staging(dbgc *ctx, filedesc *fd, const void *data, uint32_t len) {
  uint32_t n = sizeof len;
  uint32_t v = len;
  if (!dbgrfasf_append_stream_file(ctx, fd, &v, &n)) kgerse(gp(ctx));
  n = len;
  if (len && !dbgrfasf_append_stream_file(ctx, fd, data, &n)) kgerse(gp(ctx));
}

int dbgrimbsi_begin_staged_inc(dbgc *ctx, dbgristih *hdr, uint64_t iid) {
  return framed(ctx, [&] {
    hdr->iid = iid;
    hdr->flags |= DBGRIM_F_STAGED;
    // The form is decided once here, so that one incident never splits
    // over both forms.
    if (dbgrimxise_xml_incstg_enabled(ctx))
      hdr->flags &= ~uint32_t(DBGRIM_F_OLDFORM);
    else
      hdr->flags |= DBGRIM_F_OLDFORM;
    dbgripscxi_stgcx_init(ctx, &hdr->scx, DBGRIPST_FID_INCIDENT, uint32_t(iid), uint32_t(iid >> 32), 0, 0, 0);
  });
}

int dbgricis_create_inc_staging(dbgc *ctx, dbgristih *hdr) {
  return framed(ctx, [&] {
    // A header that was not begun takes the old-style road.
    if (!(hdr->flags & DBGRIM_F_STAGED)) hdr->flags |= DBGRIM_F_OLDFORM;
    if (old_form(hdr)) {
      old_style_record(ctx, hdr, DBGRF_OF_CREATE | DBGRF_OF_TRUNC, [&](filedesc *fd) {
        // Order and widths here are the file format: case 1 of dbgrimswop_sweep_one_opcode reads
        // the same items one by one and refuses a different length. A change on one side needs the
        // same change on the other.
        put_item(ctx, fd, OS_INCIDENT);
        put_item(ctx, fd, hdr->iid);
        put_item(ctx, fd, hdr->pid);
        // The key field goes out whole: nothing stale behind the key.
        char key[sizeof hdr->pkey] = {};
        memcpy(key, hdr->pkey, hdr->pkey_len < sizeof key ? hdr->pkey_len : sizeof key - 1);
        dbgriws_write_staging(ctx, fd, key, uint32_t(sizeof key));
        // The length goes out as it stands in the header, not cut to the field; the reader refuses
        // one that leaves no room for the terminator.
        put_item(ctx, fd, hdr->pkey_len);
        dbgriws_write_staging(ctx, fd, &hdr->icr, 1324);
        put_item(ctx, fd, hdr->creatm);
        put_item(ctx, fd, hdr->flags);
      });
      return;
    }
    hdr->scx.oid_lo = uint32_t(hdr->iid);
    hdr->scx.oid_hi = uint32_t(hdr->iid >> 32);
    if (!dbgrippsb_pstaging_begin(ctx, &hdr->scx)) kgerse(gp(ctx));
    // The header section precedes the CR section because the sweep creates the incident's rows
    // when CR arrives, out of the header it has read by then.
    write_section(ctx, hdr, DBGRIPST_SID_STIH, hdr);
    write_section(ctx, hdr, DBGRIPST_SID_CR, &hdr->icr);
  });
}

int dbgrimcs_close_staging(dbgc *ctx, dbgristih *hdr) {
  return framed(ctx, [&] {
    if (!(hdr->flags & DBGRIM_F_STAGED)) return;
    // The documents name the incident's directory: its entry is on disk
    // before they are published.
    pathinfo pi;
    dbgrim_setup_incdir_name(ctx, &pi, hdr->iid);
    char dir[DBGRF_PATH_BUF];
    if (!dbgrfgpp_get_pathinfo_pathname(ctx, &pi, dir, sizeof dir, DBGRF_FORM_PHYS, 0, 0)) kgerse(gp(ctx));
    // This call cuts dir to its parent, so it no longer names the incident directory afterwards.
    sync_incdir_entry(ctx, dir);
    if (old_form(hdr)) {
      // The completion line says the staging file is whole: its bytes and
      // name reach the disk first.
      fileloc fl;
      dbgrim_setup_staging_fileloc(ctx, &fl, hdr->iid);
      if (!dbgrfsyfl_sync_fileloc(ctx, &fl, 1, 0)) kgerse(gp(ctx));
      if (!dbgripsfw_sweep_file_write(ctx, DBGRF_OF_APPEND, uint32_t(hdr->iid), uint32_t(hdr->iid >> 32),
                                      "Completion Timestamp = "))
        kgerse(gp(ctx));
      return;
    }
    hdr->scx.oid_lo = uint32_t(hdr->iid);
    hdr->scx.oid_hi = uint32_t(hdr->iid >> 32);
    if (!dbgrippse_pstaging_end(ctx, &hdr->scx, DBGRIPST_END_MOVE)) kgerse(gp(ctx));
  });
}

int dbgrimesi_end_staged_inc(dbgc *ctx, dbgristih *hdr, uint64_t iid) {
  return framed(ctx, [&] {
    if (iid != hdr->iid)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimeis_1: invalid Incident ID", 2, KGE_NUM(iid), KGE_NUM(hdr->iid));
    if (!dbgrimcs_close_staging(ctx, hdr)) kgerse(gp(ctx));
    // Cleared only once the close succeeded: after a failure the header still counts as staged,
    // and another close does not return early.
    hdr->flags &= ~uint32_t(DBGRIM_F_STAGED);
  });
}

int dbgrimssf_switch_stage_file(dbgc *ctx, dbgriichd *ichd, uint64_t iid, uint32_t fid) {
  return framed(ctx, [&] {
    dbgristih *h = &ichd->hdr;
    if (iid != h->iid || !(h->flags & DBGRIM_F_STAGED))
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimssi_1: invalid ichd", 3, KGE_NUM(iid), KGE_NUM(h->iid),
             KGE_NUM(h->flags));
    if (!dbgrimesi_end_staged_inc(ctx, h, iid)) kgerse(gp(ctx));
    // Ending the first document cleared the flag. It has to be back before old_form is asked,
    // since a header without it counts as old-style and the next document would not be begun.
    h->flags |= DBGRIM_F_STAGED;
    // An old-style incident keeps its one file: later records and the end
    // take the same road, never a document that nothing would end.
    if (old_form(h)) return;
    dbgripscxi_stgcx_init(ctx, &h->scx, fid, uint32_t(iid), uint32_t(iid >> 32), 0, 0, 0);
    if (!dbgrippsb_pstaging_begin(ctx, &h->scx)) kgerse(gp(ctx));
  });
}

int dbgrimrmast_remove_all_stgfiles(dbgc *ctx) {
  return framed(ctx, [&] {
    pathinfo pi;
    if (!dbgrfspsda_set_pathinfo_svctypediralt(ctx, &pi, DBGR_SVC_STAGE, 0, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr))
      kgerse(gp(ctx));
    if (!dbgrfrd_remove_directory(ctx, &pi, DBGRF_RD_RECURSIVE | DBGRF_RD_NOSTART_OK)) kgerse(gp(ctx));
    // The removal takes the staging directory itself too, so it is made again for the incidents
    // staged next.
    dbgrimcdd_create_diagdir(ctx, &pi);
  });
}

}  // extern "C"
