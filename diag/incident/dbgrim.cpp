// Incident store: handle and rows, creation at once into the relations,
// problems by problem key, incident directories and files, correlation
// keys, incident information and alert message, CREATE INCIDENT and
// REGISTER INCIDENT FILE.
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

#pragma weak dbgeSimErrSig

// The row images are the catalogue's records: offsets and slots as the
// relation catalogue states them.
static_assert(offsetof(dbgricr, iid) == 0 && offsetof(dbgricr, pid) == 8);
// Each stamp's length slot follows its 20 bytes directly: creatm starts at 16, so creatm_len must
// sit at 36. A field moved or widened in dbgricr breaks the build here instead of shifting what is
// stored in the relation.
static_assert(offsetof(dbgricr, creatm) == 16 && offsetof(dbgricr, creatm_len) == 36);
static_assert(offsetof(dbgricr, clostm) == 40 && offsetof(dbgricr, clostm_len) == 60);
static_assert(offsetof(dbgricr, status) == 64 && offsetof(dbgricr, flags) == 68);
static_assert(offsetof(dbgricr, fldctl) == 72 && offsetof(dbgricr, errfac) == 76);
static_assert(offsetof(dbgricr, errfac_len) == 88 && offsetof(dbgricr, errnum) == 92);
static_assert(offsetof(dbgricr, errargv) == 96 && sizeof(dbgriargt) == 68);
// The ninth argument is element 8: it begins at 96 + 8 * 68 = 640, and its text comes 2 bytes
// later, behind the length.
static_assert(offsetof(dbgricr, errargv) + 8 * 68 + 2 == 642);   // error_arg9
static_assert(offsetof(dbgricr, sigcmp) == 980 && offsetof(dbgricr, sigcmp_len) == 1046);
static_assert(offsetof(dbgricr, sigsubcmp) == 1048 && offsetof(dbgricr, sigsubcmp_len) == 1114);
static_assert(offsetof(dbgricr, suspcmp) == 1116 && offsetof(dbgricr, suspcmp_len) == 1182);
static_assert(offsetof(dbgricr, suspsubcmp) == 1184 && offsetof(dbgricr, suspsubcmp_len) == 1250);
static_assert(offsetof(dbgricr, ecid) == 1252 && offsetof(dbgricr, ecid_len) == 1318);
// The row image ends at 1324. dbgrimaic_add_inc_cbf copies that many bytes into the relation
// record and dbgricis_create_inc_staging writes the same number as a literal, so all three change
// together.
static_assert(offsetof(dbgricr, impact) + 4 == 1324);
static_assert(offsetof(dbgripr, pid) == 0 && offsetof(dbgripr, firstinc) == 8);
static_assert(offsetof(dbgripr, firstinc_time) == 16 && offsetof(dbgripr, firstinc_time_len) == 36);
static_assert(offsetof(dbgripr, lastinc) == 40 && offsetof(dbgripr, lastinc_time) == 48);
static_assert(offsetof(dbgripr, lastinc_time_len) == 68 && offsetof(dbgripr, impact) == 72);
static_assert(offsetof(dbgripr, pkey) == 88 && offsetof(dbgripr, pkey_len) == 640);
static_assert(offsetof(dbgripr, sr) == 642 && offsetof(dbgripr, sr_len) == 708);
static_assert(offsetof(dbgripr, bug) == 710 && offsetof(dbgripr, bug_len) == 776);
// With value_len at 608 a key row takes 610 bytes, rounded up to the 612 that dbgriminmd_ins_incmd
// writes for each key.
static_assert(offsetof(dbgrikr, iid) == 0 && offsetof(dbgrikr, flags) == 8);
static_assert(offsetof(dbgrikr, kname) == 12 && offsetof(dbgrikr, kname_len) == 78);
static_assert(offsetof(dbgrikr, value) == 80 && offsetof(dbgrikr, value_len) == 608);
static_assert(offsetof(dbgrifr, iid) == 0 && offsetof(dbgrifr, ownid) == 8);
static_assert(offsetof(dbgrifr, flags) == 12 && offsetof(dbgrifr, bfile) == 16);
// The in-memory file handle is wider than the row's 808-byte bfile slot,
// so dbgrifr is not the row image: its rows go in from value arrays.
static_assert(sizeof(ldidate) == 20);
// The view vshowincb reads a show context of 24112 bytes that begins with
// an incident handle: incident_id at 688, create_time at 704 (slot 724),
// problem_key at 3440 (slot 3992), as the catalogue declares.
static_assert(offsetof(dbgriichd, hdr) == 0 && sizeof(dbgriichd) <= 24112);
// hdr is at offset 0 of the handle, so an offset inside dbgristih is also the offset inside
// dbgriichd, which is how the view reaches icr at 688.
static_assert(offsetof(dbgristih, icr) == 688);
// pkey lies 88 bytes into dbgripr, so this holds only while prob begins at 3352 in the handle;
// growing the header or a field ahead of prob breaks it.
static_assert(offsetof(dbgriichd, prob) + offsetof(dbgripr, pkey) == 3440);
// Section 0 of a staging document describes the header at these places.
static_assert(offsetof(dbgristih, iid) == DBGRIPST_STIH_IID && offsetof(dbgristih, pid) == DBGRIPST_STIH_PID);
static_assert(offsetof(dbgristih, pkey) == DBGRIPST_STIH_PKEY && sizeof(dbgristih::pkey) == DBGRIPST_STIH_PKEY_SIZE);
static_assert(offsetof(dbgristih, pkey_len) == DBGRIPST_STIH_PKEY_LEN);
static_assert(offsetof(dbgristih, creatm) == DBGRIPST_STIH_CREATM && sizeof(dbgristih) == DBGRIPST_STIH_SIZE);

namespace {

using dbgcfr::framed;
using dbgcfr::gp;

// dst needs room for n + 1 bytes, since the NUL goes behind the n copied ones and is not counted
// in the stored length. Nothing is cut here: callers bound n first, through cut() or a check of
// their own. With n = 0 the field becomes an empty string whatever src is.
void set_text(char *dst, uint16_t *len, const char *src, size_t n) {
  if (n && src) memcpy(dst, src, n);
  dst[n] = '\0';
  *len = uint16_t(n);
}

// Gives the length to store for a text that may be null or longer than its field: null counts as
// 0, and no more than max bytes are looked at, so a text of 100 characters with a max of 64 yields
// 64.
size_t cut(const char *s, size_t max) { return s ? strnlen(s, max) : 0; }

// Guards the code that needs the whole handle and not just its header. dbgristih_init leaves the
// magic at 0 and only dbgrim_init_ichd sets it, so a header initialised by itself is refused here
// with an internal error.
void check_magic(dbgc *ctx, dbgriichd *ichd) {
  if (ichd->hdr.magic != DBGRIICHD_MAGIC)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgriichd_mgcchk_1: invalid MGC", 1, KGE_HEX(ichd));
}

// The home's trace directory in a cleared file handle.
void trace_dir_fallback(dbgc *ctx, dbgristih *hdr) {
  // Clearing comes first because the path setter fills only the path part: without it a file name
  // left from an earlier use would stay beside the new directory.
  dbgrfifh_init_filehdl(ctx, &hdr->ifr.bfile);
  if (!dbgrfspsda_set_pathinfo_svctypediralt(ctx, &hdr->ifr.bfile.location.path, DBGR_SVC_TRACE, 0,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
    kgerse(gp(ctx));
}

// The repository must be set up on disk; a deferred set-up is run now.
void check_ondisk(dbgc *ctx) {
  // The enabled flag, the context and the current home are tested before the on-disk check, so
  // that a process without a repository gets the same "not initialised" error as one whose
  // deferred set-up fails.
  auto *hvd = static_cast<dbgrhvdctx *>(ctx->hvdctx);
  if (!(ctx->hvd_flags & DBGC_HVD_ENABLED) || !hvd || !dbgr_cur_home(ctx))
    kgesec0(gp(ctx), dbgc_fac(ctx), DBGRIM_ERR_NOTINIT);
  if (dbgrcaod_check_hvd_ondisk(ctx) != 0) kgesec0(gp(ctx), dbgc_fac(ctx), DBGRIM_ERR_NOTINIT);
}

// Returns the first library whose owner query succeeds and answers yes, or 0 when none does. The
// result is used just for the test output of dbgrim_create_incident.
uint32_t owner_lib(dbgc *ctx) {
  for (uint32_t lib = 0; lib < DBGC_LIB_COUNT; ++lib) {
    int own = 0;
    if (dbgc_owner(lib, ctx, &own) == 0 && own) return lib;
  }
  return 0;
}

// Writes the staged header's section through its open document.
void write_section(dbgc *ctx, dbgristih *hdr, uint32_t sid, void *rec) {
  // The staging context carries the id as two 32-bit halves: 4294967301 becomes low 5 and high 1.
  // They are set again before each section, together with the section number and the record,
  // because dbgripsws_staging_write_section is given nothing but the context.
  hdr->scx.oid_lo = uint32_t(hdr->iid);
  hdr->scx.oid_hi = uint32_t(hdr->iid >> 32);
  hdr->scx.sid = sid;
  hdr->scx.currec = rec;
  if (!dbgripsws_staging_write_section(ctx, &hdr->scx)) kgerse(gp(ctx));
}

// The staging form of a staged incident, decided once when it began; a
// header that was never begun has no document and takes the old style.
bool old_form(const dbgristih *hdr) {
  // Both flags matter. STAGED without OLDFORM is the one combination that uses the portable
  // document; a header without STAGED answers true whatever OLDFORM says. Code that clears STAGED
  // for a moment must therefore set it again before it asks.
  return !(hdr->flags & DBGRIM_F_STAGED) || (hdr->flags & DBGRIM_F_OLDFORM);
}

// Tags of the old-style staging file. Each record begins with one of them, and the items that
// follow depend on it: an incident, a group of key rows or a file.
constexpr uint16_t OS_INCIDENT = 1, OS_KEYS = 2, OS_FILE = 4;

// Writes the value's own bytes as one length-prefixed item, so a uint16_t tag takes 4 + 2 = 6
// bytes in the file. The type of the argument fixes the width: passing an int where a uint16_t is
// expected would change the file's layout, hence the explicit casts in the callers.
template <class T>
void put_item(dbgc *ctx, filedesc *fd, const T &v) {
  dbgriws_write_staging(ctx, fd, &v, uint32_t(sizeof v));
}

// Appends one record to the incident's old-style staging file, which is
// closed again also when writing fails.
template <class F>
void old_style_record(dbgc *ctx, dbgristih *hdr, uint32_t opflags, F &&items) {
  // fl and fd live outside the protected block so that the descriptor can still be closed after a
  // raise. The raise is held in err and sent on at the end, when the file is no longer open.
  fileloc fl;
  filedesc fd;
  dbgrfifd_init_filedesc(ctx, &fd);
  int err = dbgc_protect(ctx, [&] {
    dbgrios_open_staging(ctx, &fl, &fd, hdr->iid, opflags);
    items(&fd);
  });
  // The open itself may have been what failed, in which case there is nothing to close.
  if (dbgrfifo_is_filedesc_open(ctx, &fd)) {
    // When the items failed, an error from closing is dropped again down to this depth, so that
    // the first error is the one on top when it is raised again. When they succeeded, a failing
    // close is itself the error, as the record may not have reached the file.
    int32_t before = kgetop(gp(ctx));
    if (!dbgrfcf_close_file(ctx, &fd) && !err) kgerse(gp(ctx));
    if (err) kge::drop_to(gp(ctx), before);
  }
  if (err) kgerse(gp(ctx));
}

// The directory resolved (links and ".." followed as the OS would) and
// stated under the home's own text: false when it lies outside the home.
// A tail that does not exist yet is taken lexically and may not climb.
bool in_home_dir(dbgc *ctx, const char *given, char *out, size_t size) {
  // Without a current home, or with an empty path, the answer is false, and
  // dbgrimxaif_exec_add_incfile then refuses the request as lying outside the home.
  hvdhome *h = dbgr_cur_home(ctx);
  if (!h || !h->homedir[0] || !given || !given[0]) return false;
  char home[PATH_MAX];
  // The home is resolved as well: comparing a resolved path with an unresolved home would reject
  // every path of a home that is itself reached through a link.
  if (!realpath(h->homedir, home)) return false;
  std::string path = given, tail;
  char real[PATH_MAX];
  // Strips components from the end until what is left exists. With /h/a present and /h/a/new/x
  // given, two rounds move "/x" and "/new" to the tail, /h/a resolves, and the full path is
  // /h/a/new/x again. Links in the existing part are followed by realpath.
  for (;;) {
    if (realpath(path.c_str(), real)) break;
    size_t slash = path.find_last_of('/');
    // Nothing is left to strip: either a relative name without a directory, or a name directly
    // under the root that does not exist.
    if (slash == std::string::npos || slash == 0) return false;
    std::string comp = path.substr(slash + 1);
    // A ".." behind a component that does not exist cannot be resolved against the disk, so the
    // path is refused. Empty components and "." change nothing and are dropped on the next line.
    if (comp == "..") return false;
    if (!comp.empty() && comp != ".") tail = "/" + comp + tail;
    path.erase(slash);
  }
  std::string full = std::string(real) + tail;
  size_t hl = strlen(home);
  // The character behind the prefix is checked too. With the home /u/home, the path /u/home2/x has
  // the same first 7 characters, but the next one is '2' and not '/', so it is outside. The home
  // itself, with nothing behind the prefix, is accepted.
  if (full.compare(0, hl, home) != 0 || (full.size() > hl && full[hl] != '/')) return false;
  // The resolved prefix is swapped back for the home's stated text, so that the path keeps the
  // spelling the home is known by even where that spelling contains links.
  std::string stated = std::string(h->homedir) + full.substr(hl);
  // Equal to size is already too long, since the NUL needs a byte. A path that does not fit is
  // refused, never cut, because a cut path would name another directory.
  if (stated.size() >= size || stated.size() > DBGRF_PATH_LEN) return false;
  memcpy(out, stated.c_str(), stated.size() + 1);
  return true;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Handle and rows.

void dbgrimiicr_init_icr(dbgc *, dbgristih *hdr) {
  // DBGRIPST_SYSTIME in a length slot is a marker for the current time, not a length. Immediate
  // creation replaces both: creatm_len by the length of the header's own creation time, clostm_len
  // by 0.
  memset(&hdr->icr, 0, sizeof hdr->icr);
  hdr->icr.creatm_len = DBGRIPST_SYSTIME;
  hdr->icr.clostm_len = DBGRIPST_SYSTIME;
  hdr->icr.fldctl = 0;
}

// Leaves iid alone, so the caller sets it before the row is written, as dbgrimaif_add_incfile
// does. The file handle is cleared, directory included: whoever still needs the directory saves
// the handle first, as dbgrimbid_begin_incdump does.
void dbgrifr_init(dbgrifr *fr) {
  fr->ownid = 1;
  fr->flags = 0;
  fr->bfile_len = DBGRIPST_BFILE_LEN;
  dbgrfifh_init_filehdl(nullptr, &fr->bfile);
}

// Resets the fields listed here and no others. pid, the alert, msgtxt and the staging context keep
// what they held; pid is filled when the problem is assigned and the alert by dbgrim_pack_alert.
int dbgristih_init(dbgc *ctx, dbgristih *hdr) {
  return framed(ctx, [&] {
    hdr->iid = 0;
    hdr->flags = 0;
    // A clock that cannot be read gives an all-zero time stamp instead of an error, so that an
    // incident can still be recorded.
    if (sLdiGetDate(&hdr->creatm, LDI_TSTZ, 0, 0) != 0) memset(&hdr->creatm, 0, sizeof hdr->creatm);
    hdr->pkey_len = 0;
    dbgrimiicr_init_icr(ctx, hdr);
    dbgrifr_init(&hdr->ifr);
    hdr->magic = 0;
  });
}

// Makes a handle ready for creation, for adding files or for a scan: no id, no keys, no files and
// a cleared iterator. The problem record is not touched; the assignment fills it.
int dbgrim_init_ichd(dbgc *ctx, dbgriichd *ichd) {
  return framed(ctx, [&] {
    if (!dbgristih_init(ctx, &ichd->hdr)) kgerse(gp(ctx));
    // Must come after dbgristih_init, which ends by setting the magic to 0.
    ichd->hdr.magic = DBGRIICHD_MAGIC;
    dbgripclr_clear_itcx(&ichd->itcx);
    ichd->ika.iid = 0;
    ichd->ika.count = 0;
    ichd->nfiles = 0;
  });
}

// Maps a full id to the number used in directory and dump file names. Ids below the modulus stay
// as they are, while 1000000042 becomes 42. Two ids that differ by the modulus thus share a
// directory, which dbgrim_cleanup_purged_incidents has to allow for.
uint32_t dbgrimshortiid(uint64_t iid) {
  return uint32_t(iid < DBGRIM_SHORTIID_MOD ? iid : iid % DBGRIM_SHORTIID_MOD);
}

// ---------------------------------------------------------------------------
// Problems.

int dbgrimt1io_t1_is_older(dbgc *ctx, const ldidate *t1, const ldidate *t2) {
  // The answer is strict: equal stamps give 0. In dbgrimpacb_prob_assign_cbf an incident with the
  // same time as the stored first or last one therefore leaves that row field alone.
  int32_t order = 0;
  int32_t rc = LdiDateCompare(t1, t2, &order);
  if (rc != 0) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimt1io_1: Compare failed", 1, KGE_NUM(uint32_t(rc)));
  return order < 0 ? 1 : 0;
}

// Always returns 1: a null key or a failed lookup just means four zero impacts, so that a problem
// can be created even when its impacts are unknown. The lookup gets a buffer of five entries, of
// which the row keeps four.
int dbgrimspi_set_probimp(dbgc *ctx, dbgripr *pr, const char *pkey) {
  uint32_t imp[5] = {0, 0, 0, 0, 0};
  if (!pkey || !dbgrig_pk_get_impacts(ctx, pkey, nullptr, 0, imp))
    memset(imp, 0, sizeof imp);
  for (int i = 0; i < 4; ++i) pr->impact[i] = imp[i];
  return 1;
}

int dbgrimiipr_init_ipr(dbgc *ctx, dbgripr *pr, uint64_t pid, const char *pkey, uint16_t pkey_len,
                        uint64_t first, uint64_t last) {
  pr->pid = pid;
  // The key is cut to the field and stored with its length but no NUL, so readers of the row go by
  // pkey_len. The impact lookup further down gets the caller's pointer without a length, so that
  // text has to be NUL-ended.
  if (pkey_len > DBGRIM_PKEY_MAX) pkey_len = DBGRIM_PKEY_MAX;
  pr->pkey_len = pkey_len;
  if (pkey_len) memcpy(pr->pkey, pkey, pkey_len);
  pr->firstinc = first;
  pr->lastinc = last;
  // Both times default to the current-time marker. A caller that knows the incident's real time
  // overwrites them, as the insert branch of dbgrimpacb_prob_assign_cbf does.
  pr->firstinc_time_len = DBGRIPST_SYSTIME;
  pr->lastinc_time_len = DBGRIPST_SYSTIME;
  pr->sr_len = 0;
  pr->bug_len = 0;
  dbgrimspi_set_probimp(ctx, pr, pkey_len ? pkey : nullptr);
  return 1;
}

// Called by the upsert on the problem relation: with UPDATE when a row for the key is found, with
// INSERT when there is none. Either way it leaves the problem's id in the header, from where
// dbgrimaic_add_one_inc copies it into the incident row.
uint32_t dbgrimpacb_prob_assign_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  auto *ichd = static_cast<dbgriichd *>(cbctx);
  dbgristih *h = &ichd->hdr;
  auto *pr = static_cast<dbgripr *>(itcx->buf);
  // At the end of the scan there is no current row to update; only an insert may go on, because it
  // builds its row from nothing.
  if ((itcx->flags & DBGRIPIT_EOD) && action != DBGRIP_ACT_INSERT) return DBGRIP_CB_STOP;
  switch (action) {
    case DBGRIP_ACT_UPDATE:
      if (h->flags & DBGRIM_F_DEBUG) {
        dbgripdo_dbgout(ctx, "  DBGRIPDMLACT_UPDATE - update this Problem record: \n");
        dbgrip_dump_one_record(ctx, itcx);
      }
      // Incidents may arrive out of time order. If the row holds one of 10:05 as first and last
      // and one of 10:00 comes in, only the first pair changes; one of 10:10 would change only the
      // last pair. The id, the time and its length move together.
      if (dbgrimt1io_t1_is_older(ctx, &h->creatm, &pr->firstinc_time)) {
        pr->firstinc = h->iid;
        pr->firstinc_time = h->creatm;
        pr->firstinc_time_len = DBGRIPST_JTIM_LEN;
      }
      if (dbgrimt1io_t1_is_older(ctx, &pr->lastinc_time, &h->creatm)) {
        pr->lastinc = h->iid;
        pr->lastinc_time = h->creatm;
        pr->lastinc_time_len = DBGRIPST_JTIM_LEN;
      }
      h->pid = pr->pid;
      // Write this row and look at no further ones: one problem key stands for one problem.
      return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
    case DBGRIP_ACT_INSERT: {
      if (h->flags & DBGRIM_F_DEBUG)
        dbgripdo_dbgout(ctx, "  DBGRIPDMLACT_INSERT - no matching Problem record found.\n");
      uint64_t pid = 0;
      // Through the open relation: its lock is already held.
      if (!dbgripasq_alloc_newseq(ctx, DBGRIM_RID_PROBLEM, itcx->rh, &pid, 1)) kgerse(gp(ctx));
      h->pid = pid;
      // dbgrimiipr_init_ipr writes no bytes behind the key and none of the two texts whose lengths
      // it sets to 0, so the buffer is cleared first to keep old contents out of the row.
      memset(pr, 0, sizeof *pr);
      dbgrimiipr_init_ipr(ctx, pr, pid, h->pkey, h->pkey_len, h->iid, h->iid);
      // The first incident of a problem is also its last, so both stamps are its creation time and
      // not the moment of the insert.
      pr->firstinc_time = pr->lastinc_time = h->creatm;
      pr->firstinc_time_len = pr->lastinc_time_len = DBGRIPST_JTIM_LEN;
      return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
    }
    default:
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimpacb_prob_assign_cbf_1: unsupported DML action.", 1,
             KGE_NUM(action));
  }
}

int dbgrim_assign_inc_to_prob(dbgc *ctx, dbgriichd *ichd) {
  check_magic(ctx, ichd);
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIM_PRED_PROBKEY, nullptr);
  dbgrippred_add_bind(ctx, &pred, ichd->hdr.pkey, ichd->hdr.pkey_len, DBGRM_T_TEXT, 1);
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_UPSERT, DBGRIM_RID_PROBLEM, &ichd->prob, &pred,
                     &dbgrimpacb_prob_assign_cbf, ichd))
    kgerse(gp(ctx));
  return 1;
}

// ---------------------------------------------------------------------------
// Directories and files.

void dbgrimgidn_gen_incdir_name(char *buf, uint64_t iid) {
  // buf must hold 32 bytes. Id 1000000042 gives "incdir_42", since the short id is what goes into
  // the name.
  snprintf(buf, 32, "%s%u", "incdir_", dbgrimshortiid(iid));
}

int dbgrim_setup_incdir_name(dbgc *ctx, pathinfo *pi, uint64_t iid) {
  char name[32];
  int ok;
  // Id 0 stands for the home's incident directory itself, the parent of the incdir_ directories.
  if (iid == 0) {
    ok = dbgrfspsda_set_pathinfo_svctypediralt(ctx, pi, DBGR_SVC_INCIDENT, 0, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr);
  } else {
    dbgrimgidn_gen_incdir_name(name, iid);
    ok = dbgrfspsda_set_pathinfo_svctypediralt(ctx, pi, DBGR_SVC_INCIDENT, 1, name, nullptr,
                                               nullptr, nullptr, nullptr, nullptr);
  }
  if (!ok) kgerse(gp(ctx));
  return 1;
}

// A directory that is already there counts as success, which happens whenever two incidents share
// a short id. Its error is dropped down to the depth noted at entry, so errors that were on the
// stack before stay. A raise is the other way out.
int dbgrimcdd_create_diagdir(dbgc *ctx, pathinfo *pi) {
  int32_t before = kgetop(gp(ctx));
  if (dbgrfcd_create_directory(ctx, pi)) return 1;
  if (kgegec(gp(ctx), 1) == DBGRF_ERR_EXISTS) {
    kge::drop_to(gp(ctx), before);
    return 1;
  }
  kgerse(gp(ctx));
}

int dbgrim_create_incdir(dbgc *ctx, pathinfo *pi, uint64_t iid) {
  return framed(ctx, [&] {
    dbgrim_setup_incdir_name(ctx, pi, iid);
    dbgrimcdd_create_diagdir(ctx, pi);
  });
}

// Yields the short id, not the full one: "incdir_42" gives 42 for incident 42 and for 1000000042
// alike. Text behind the digits is not noticed here ("incdir_42x" also gives 42), so a caller that
// needs an exact name tests for it, as remove_orphan_incdirs does.
int dbgrimgifd_get_iid_from_dirname(const char *name, uint64_t *iid) {
  unsigned int v = 0;
  if (!name || sscanf(name, "incdir_%u", &v) != 1) return 0;
  *iid = v;
  return 1;
}

// Fills everything in the row but the handle. dbgrimafi_add_incfile_immed calls it directly, after
// starting the iterator, to have the record ready before the handle is put in.
uint32_t dbgrim_prep_incfile_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  auto *fr = static_cast<dbgrifr *>(cbctx);
  switch (action) {
    case DBGRIP_ACT_INSERT: {
      // The row's fixed fields; the handle itself is handed over whole.
      auto *row = static_cast<uint8_t *>(itcx->buf);
      uint16_t len = DBGRIPST_BFILE_LEN;
      memcpy(row + 0, &fr->iid, 8);
      memcpy(row + 8, &fr->ownid, 4);
      memcpy(row + 12, &fr->flags, 4);
      // The handle's slot begins at 16 and is 808 bytes wide, so its length slot is at 824. The
      // slot itself stays zero here.
      memcpy(row + 824, &len, 2);
      return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
    }
    case DBGRIP_ACT_UPDATE:
      return DBGRIP_CB_STOP;
    default:
      if (itcx->flags & DBGRIPIT_EOD) return DBGRIP_CB_STOP;
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrim_prep_incfile_cbf_1: unsupported DML action.", 1,
             KGE_NUM(action));
  }
}

// With upsert set, a row that already exists for the same incident and file makes the call do
// nothing, so adding a file twice leaves one row. Without it the row is inserted unconditionally.
void dbgrimafi_add_incfile_immed(dbgc *ctx, dbgrifr *fr, int upsert) {
  if (upsert) {
    // A row for this incident and file exists: nothing is written.
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIM_PRED_INCFILE, nullptr);
    dbgrippred_add_bind(ctx, &pred, &fr->iid, 8, DBGRM_T_SEQ, 1);
    // A file handle is bound whole, at its in-memory width.
    dbgrippred_add_bind(ctx, &pred, &fr->bfile, uint16_t(sizeof(filehdl)), DBGRM_T_BFILE, 2);
    uint32_t n = 0;
    if (!dbgripgrc_get_rcount(ctx, DBGRIM_RID_INCFILE, &pred, &n)) kgerse(gp(ctx));
    if (n) return;
  }
  // The row's record cannot hold the in-memory handle (it is wider than
  // the 808-byte slot): the row goes in from value arrays with the handle
  // taken whole.
  uint8_t rec[828];
  memset(rec, 0, sizeof rec);
  dbgripitcx itcx;
  dbgripclr_clear_itcx(&itcx);
  filehdl fh = fr->bfile;
  int err = dbgc_protect(ctx, [&] {
    if (!dbgrip_start_iterator(ctx, &itcx, DBGRIM_RID_INCFILE, nullptr, rec, DBGRIP_MODE_UPDATE, nullptr))
      kgerse(gp(ctx));
    dbgrim_prep_incfile_cbf(ctx, &itcx, fr, DBGRIP_ACT_INSERT);
    if (!dbgriprfdl_refresh_dlens(ctx, &itcx, DBGRIP_DL_TOENG)) kgerse(gp(ctx));
    // Copies of the iterator's value arrays: one entry is redirected to the in-memory handle,
    // while the iterator's own arrays keep pointing into rec.
    void *vals[DBGRIP_MAX_FIELDS];
    uint16_t lens[DBGRIP_MAX_FIELDS];
    memcpy(vals, itcx.vals, sizeof vals);
    memcpy(lens, itcx.lens, sizeof lens);
    // The position of "bfile" in the value arrays is looked up, first name to field id, then field
    // id to position, and not assumed. A field that is unknown or not part of the iterator raises
    // before anything is inserted.
    uint16_t f = dbgripmfn_map_fname2fid(ctx, DBGRIM_RID_INCFILE, "bfile");
    uint16_t e = f < DBGRIP_MAX_FIELDS ? itcx.fidx[f] : uint16_t(DBGRIP_NOFIELD);
    if (e >= DBGRIP_MAX_FIELDS) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimafi_1: bfile", 1, KGE_NUM(e));
    vals[e] = &fh;
    lens[e] = uint16_t(sizeof fh);
    if (!dbgrip_insdrv_clntmem(ctx, &itcx, DBGRIM_RID_INCFILE, vals, lens, 1)) kgerse(gp(ctx));
  });
  // The iterator was opened in update mode, so a failure on the way must release it before the
  // error goes on.
  if (err) {
    dbgripicl_iter_cleanup(ctx, &itcx);
    kgerse(gp(ctx));
  }
}

// Sends a file entry down one of three roads: straight into the relation, as a section of the
// portable staging document, or as a record of the old-style staging file. The last two wait there
// for the staged incident to be completed.
void dbgrimaif2_add_incfile_2(dbgc *ctx, dbgriichd *ichd, dbgrifr *fr, int staged) {
  if (!staged) {
    dbgrimafi_add_incfile_immed(ctx, fr, 1);
    return;
  }
  if (!old_form(&ichd->hdr)) {
    write_section(ctx, &ichd->hdr, DBGRIPST_SID_FR, fr);
    return;
  }
  // The handle is staged in its text form. The buffer is zeroed and one byte larger than the
  // conversion's maximum, so there is always a NUL, which m counts: a text of 10 characters is
  // written as 11 bytes.
  char text[DBGRF_BFILE_BUF + 1] = {};
  if (!dbgrfcfb_convert_filehdl_bfile(ctx, DBGRF_CFB_TO_TEXT, &fr->bfile, text)) kgerse(gp(ctx));
  uint32_t m = uint32_t(strnlen(text, DBGRF_BFILE_BUF)) + 1;
  old_style_record(ctx, &ichd->hdr, DBGRF_OF_APPEND, [&](filedesc *fd) {
    put_item(ctx, fd, OS_FILE);
    // The count of files in this record; one is written at a time.
    put_item(ctx, fd, uint16_t(1));
    put_item(ctx, fd, fr->ownid);
    put_item(ctx, fd, fr->flags);
    put_item(ctx, fd, m);
    dbgriws_write_staging(ctx, fd, text, m);
  });
}

void dbgrimaif_add_incfile(dbgc *ctx, dbgriichd *ichd) {
  // The row takes its id from the header at this point, so hdr.iid must be final before the call.
  ichd->hdr.ifr.iid = ichd->hdr.iid;
  dbgrimaif2_add_incfile_2(ctx, ichd, &ichd->hdr.ifr, (ichd->hdr.flags & DBGRIM_F_STAGED) != 0);
}

// Null arguments mean nothing to do and count as success. Otherwise a handle is built just to
// carry the id and the file location to dbgrimaif_add_incfile; it is not staged, so the row goes
// into the relation at once.
int dbgrimxaif_exec_add_incfile(dbgc *ctx, const dbgvpincfile *args) {
  if (!args) return 1;
  return framed(ctx, [&] {
    // Far too big for the stack of a deep caller: from the context heap.
    dbgc_heap_scoped<dbgriichd> ichd_mem(ctx, "dbgrim add file ichd");
    dbgriichd *ichd = ichd_mem.p;
    if (!dbgrim_init_ichd(ctx, ichd)) kgerse(gp(ctx));
    ichd->hdr.iid = args->incid_dbgvpincfile;
    pathinfo *pi = &ichd->hdr.ifr.bfile.location.path;
    const char *given = args->path_dbgvpincfile;
    if (given) {
      // The directory is resolved first, so that neither ".." nor a link
      // takes a path that begins with the home out of it.
      char dir[DBGRF_PATH_BUF];
      if (!in_home_dir(ctx, given, dir, sizeof dir))
        kgesec1(gp(ctx), dbgc_fac(ctx), DBGRIM_ERR_OUTSIDE, KGE_STR(given));
      if (!dbgrfspfa_set_pathinfo_fullpathalt(ctx, pi, dir, nullptr)) kgerse(gp(ctx));
    } else {
      // Without a path the file is taken to be in the incident's own directory.
      dbgrim_setup_incdir_name(ctx, pi, ichd->hdr.iid);
    }
    if (!dbgrfsff_set_fileinfo_fullname(ctx, &ichd->hdr.ifr.bfile.location.file, args->file_dbgvpincfile))
      kgerse(gp(ctx));
    // Tested once more on the finished location, because the file name was added after the
    // directory had been checked.
    if (!dbgrfiaf_is_hvdhome_fileloc(ctx, &ichd->hdr.ifr.bfile.location))
      kgesec1(gp(ctx), dbgc_fac(ctx), DBGRIM_ERR_OUTSIDE, KGE_STR(given ? given : ""));
    dbgrimaif_add_incfile(ctx, ichd);
  });
}

// ---------------------------------------------------------------------------
// Metadata arrays and keys.

int dbgrimimdaa_alloc(dbgc *ctx, dbgrimimda *a, uint32_t capacity) {
  return framed(ctx, [&] {
    void *p = nullptr;
    if (!dbgripalm_alloc_mem(ctx, &p, sizeof(dbgrimimde) * (capacity ? capacity : 1), 1, "dbgrim IMDA"))
      kgerse(gp(ctx));
    a->entries = static_cast<dbgrimimde *>(p);
    a->capacity = capacity;
    a->count = 0;
    a->iid = 0;
  });
}

// For arrays from dbgrimimdaa_alloc only: one set up by dbgrimimdai_init uses entries that belong
// to its caller. The pointer is cleared, so a second call finds nothing to free.
int dbgrimimdaf_free(dbgc *ctx, dbgrimimda *a) {
  return framed(ctx, [&] {
    void *p = a->entries;
    if (p && !dbgripfrm_free_mem(ctx, &p, "dbgrim IMDA")) kgerse(gp(ctx));
    a->entries = nullptr;
  });
}

int dbgrimimdai_init(dbgc *ctx, dbgrimimda *a, dbgrimimde *entries, uint32_t capacity) {
  return framed(ctx, [&] {
    a->entries = entries;
    a->capacity = capacity;
    a->count = 0;
    a->iid = 0;
  });
}

// Stores the pointers, not the texts: name and value must stay valid until dbgrimdain_insert_imda
// has copied them into key rows. Compare dbgrimpimd_pack_incmd, which copies at once.
int dbgrimdapk_pack_imda(dbgc *ctx, dbgrimimda *a, uint64_t iid, const char *name, uint16_t name_len,
                         const char *value, uint16_t value_len, uint32_t flags) {
  return framed(ctx, [&] {
    if (!a) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimimdapi_1: invalid IMDAP", 0);
    if (a->count >= a->capacity)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimimdapi_2: max count exceeded", 2, KGE_NUM(a->count),
             KGE_NUM(a->capacity));
    // An array belongs to one incident. Its id is 0 until the first entry sets it, and a later
    // entry with another id raises.
    if (a->iid == 0)
      a->iid = iid;
    else if (a->iid != iid)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimimdapi_3: IID mismatch", 2, KGE_NUM(iid), KGE_NUM(a->iid));
    a->entries[a->count] = dbgrimimde{name, value, name_len, value_len, flags};
    a->count++;
  });
}

// Adds one key to the fixed array of the handle's form, copying both texts into a row image. All
// checks come before the first change, so a refused key leaves the array as it was.
int dbgrimpimd_pack_incmd(dbgc *ctx, dbgrika *ka, uint64_t iid, const char *name, uint16_t name_len,
                          const char *value, uint16_t value_len, uint32_t flags) {
  return framed(ctx, [&] {
    if (!ka) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimpimd_pack_incmd_1: invalid Incidend MD array", 0);
    if (ka->count >= DBGRIKA_MAX)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimpimd_pack_incmd_2: max count exceeded", 1, KGE_NUM(ka->count));
    // The id is compared only while the array holds keys. An emptied array (count 0) takes the id
    // of the next key, which lets dbgrimdain_insert_imda reuse one array for batch after batch.
    if (ka->count > 0 && ka->iid != iid)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimpimd_3: IID mismatch", 2, KGE_NUM(iid), KGE_NUM(ka->iid));
    // Longer texts would overrun the row's fields: refused, never cut.
    if (name_len > DBGRIM_TEXT_MAX)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimpimd_4: key name too long", 2, KGE_NUM(name_len),
             KGE_NUM(DBGRIM_TEXT_MAX));
    if (value_len > DBGRIM_KVALUE_MAX)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimpimd_5: key value too long", 2, KGE_NUM(value_len),
             KGE_NUM(DBGRIM_KVALUE_MAX));
    if (ka->count == 0) ka->iid = iid;
    dbgrikr &r = ka->keys[ka->count];
    memset(&r, 0, sizeof r);
    r.iid = iid;
    r.flags = flags;
    set_text(r.kname, &r.kname_len, name, name_len);
    set_text(r.value, &r.value_len, value, value_len);
    ka->count++;
  });
}

namespace {
// Lets the insert callback remember, from call to call, which key of the array comes next.
struct KeyCursor {
  dbgrika *ka;
  uint16_t next;
};
}  // namespace

// Supplies one row per call and is called until it says stop: for three keys, three calls perform
// and the fourth stops. A row that carries no id of its own gets the array's.
uint32_t dbgrimaikcb_add_incck_cb(dbgc *, dbgripitcx *itcx, void *cbctx, uint32_t) {
  auto *cur = static_cast<KeyCursor *>(cbctx);
  if (cur->next >= cur->ka->count) return DBGRIP_CB_STOP;
  auto *row = static_cast<dbgrikr *>(itcx->buf);
  memcpy(row, &cur->ka->keys[cur->next], sizeof *row);
  if (row->iid == 0) row->iid = cur->ka->iid;
  cur->next++;
  return DBGRIP_CB_PERFORM;
}

// DBGRIM_KF_STAGED in flags, not the header, decides between the relation and staging; only then
// does the header choose the form. An empty array writes nothing in the relation or in the
// old-style file, while in the portable form the section is written regardless.
int dbgriminmd_ins_incmd(dbgc *ctx, dbgriichd *ichd, dbgrika *ka, uint16_t flags) {
  return framed(ctx, [&] {
    if (!(flags & DBGRIM_KF_STAGED)) {
      if (!ka->count) return;
      dbgrikr row;
      memset(&row, 0, sizeof row);
      KeyCursor cur{ka, 0};
      if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_INSERT, DBGRIM_RID_INCCKEY, &row, nullptr, &dbgrimaikcb_add_incck_cb,
                         &cur))
        kgerse(gp(ctx));
      return;
    }
    if (!old_form(&ichd->hdr)) {
      write_section(ctx, &ichd->hdr, DBGRIPST_SID_KA, ka);
      return;
    }
    if (!ka->count) return;
    old_style_record(ctx, &ichd->hdr, DBGRF_OF_APPEND, [&](filedesc *fd) {
      put_item(ctx, fd, OS_KEYS);
      put_item(ctx, fd, uint32_t(ka->count));
      // The 612-byte row images, one item.
      uint8_t rows[DBGRIKA_MAX * 612];
      // The rows are packed end to end into one item, so three keys make an item of 1836 bytes
      // behind the tag and the count. Ids left at 0 are filled in on a copy, so the caller's array
      // is not changed.
      for (uint16_t i = 0; i < ka->count; ++i) {
        dbgrikr r = ka->keys[i];
        if (r.iid == 0) r.iid = ka->iid;
        memcpy(rows + size_t(i) * 612, &r, 612);
      }
      dbgriws_write_staging(ctx, fd, rows, uint32_t(ka->count) * 612);
    });
  });
}

// Writes an array of any length through the fixed key array. With 25 entries and ten per batch,
// the loop writes two full batches and the call behind it the last five. Texts too long for the
// row raise in dbgrimpimd_pack_incmd, by which time earlier batches are already written.
int dbgrimdain_insert_imda(dbgc *ctx, dbgriichd *ichd, dbgrimimda *a, uint16_t flags) {
  return framed(ctx, [&] {
    if (!a || a->count == 0) return;
    // Packed and written ten at a time: a key array of the staging form.
    dbgc_heap_scoped<dbgrika> ka_mem(ctx, "dbgrim key array");
    dbgrika *ka = ka_mem.p;
    ka->count = 0;
    ka->iid = 0;
    for (uint32_t i = 0; i < a->count; ++i) {
      // Flushed only when another entry is waiting, so the final call below always has at least
      // one key to write.
      if (ka->count == DBGRIKA_MAX) {
        if (!dbgriminmd_ins_incmd(ctx, ichd, ka, flags)) kgerse(gp(ctx));
        ka->count = 0;
      }
      const dbgrimimde &e = a->entries[i];
      if (!dbgrimpimd_pack_incmd(ctx, ka, a->iid, e.name, e.name_len, e.value, e.value_len, e.flags))
        kgerse(gp(ctx));
    }
    if (!dbgriminmd_ins_incmd(ctx, ichd, ka, flags)) kgerse(gp(ctx));
  });
}

// An entry point without an implementation: it puts an internal error on the stack and returns 0.
// dbgrimaimh_addimd_ichd does the same.
int dbgrimichd_pack_incmd(dbgc *ctx) {
  framed(ctx, [&] { kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimichd_pack_incmd: not supported", 0); });
  return 0;
}

int dbgrimaimh_addimd_ichd(dbgc *ctx) {
  framed(ctx, [&] { kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimaimh_1: addimd staging not supported", 0); });
  return 0;
}

// ---------------------------------------------------------------------------
// Creation.

void dbgrimaic_add_one_inc(dbgc *ctx, dbgriichd *ichd, uint32_t status) {
  // The order matters. Assigning the problem sets h->pid, which the incident row needs, and the
  // keys are written before the incident row, which the caller inserts once this returns.
  dbgristih *h = &ichd->hdr;
  dbgrim_assign_inc_to_prob(ctx, ichd);
  if (ichd->ika.count) {
    ichd->ika.iid = h->iid;
    if (!dbgriminmd_ins_incmd(ctx, ichd, &ichd->ika, 0)) kgerse(gp(ctx));
  }
  h->icr.iid = h->iid;
  h->icr.pid = h->pid;
  h->icr.creatm = h->creatm;
  h->icr.creatm_len = DBGRIPST_JTIM_LEN;
  // An open incident has no closing time; dbgrimdmlcb_dml_cbf sets one when it is closed.
  h->icr.clostm_len = 0;
  h->icr.status = status;
}

// Runs inside the insert of the incident row, so that the problem and the keys are written within
// the same statement. It performs one insert and stops.
uint32_t dbgrimaic_add_inc_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t) {
  auto *ichd = static_cast<dbgriichd *>(cbctx);
  dbgrimaic_add_one_inc(ctx, ichd, DBGRIM_ST_READY);
  // The relation layer inserts from its own record: the completed image.
  if (itcx->buf != &ichd->hdr.icr) memcpy(itcx->buf, &ichd->hdr.icr, offsetof(dbgricr, impact) + 4);
  return DBGRIP_CB_PERFORM | DBGRIP_CB_STOP;
}

int dbgricii_create_inc_immed(dbgc *ctx, dbgriichd *ichd) {
  check_magic(ctx, ichd);
  // Problem, keys and incident go in one transaction: a process killed on
  // the way leaves either all of them or none.
  uint16_t &xmode = *dbgrip_xact_mode(ctx);
  // The mode belongs to the context, so it is restored before an error is raised. A caller that
  // already has a transaction keeps its own mode, and this insert becomes part of it.
  uint16_t saved = xmode;
  if (xmode == DBGRIP_XM_NONE) xmode = DBGRIP_XM_AUTO;
  int ok = dbgrip_dmldrv(ctx, DBGRIP_ACT_INSERT, DBGRIM_RID_INCIDENT, &ichd->hdr.icr, nullptr,
                         &dbgrimaic_add_inc_cbf, ichd);
  xmode = saved;
  if (!ok) kgerse(gp(ctx));
  // The incident is committed: a meter row that fails now leaves its error
  // on the stack as a warning and the incident created (a later populate
  // adds the row); failing here would report a kept incident as lost.
  if (!dbgrigpih_process_incident_handle(ctx, ichd))
    dbgc_trcprintf(ctx, "Warning: incident %llu created without its incident meter row (error %d)\n",
                   (unsigned long long)ichd->hdr.iid, int(kgegec(gp(ctx), 1)));
  return 1;
}

// When the incident's directory cannot be made, the dump goes to the home's trace directory and
// the incident still goes ahead. Only the make-directory error is handled so; others are raised.
// An existing directory is no error, as dbgrimcdd_create_diagdir accepts it.
void dbgrimpind_prep_incdump_dir(dbgc *ctx, dbgristih *hdr) {
  int32_t before = kgetop(gp(ctx));
  if (dbgrim_create_incdir(ctx, &hdr->ifr.bfile.location.path, hdr->iid)) return;
  if (kgegec(gp(ctx), 1) != DBGRF_ERR_MKDIR) kgerse(gp(ctx));
  kge::drop_to(gp(ctx), before);
  trace_dir_fallback(ctx, hdr);
}

// Creates the incident in a fixed order: id, directory, then rows or staging files, and last the
// alert message, so that no alert names an incident whose creation failed. dbgrim_pack_alert must
// have filled hdr->alert before.
int dbgrim_create_incident(dbgc *ctx, dbgristih *hdr, uint16_t flags) {
  return framed(ctx, [&] {
    check_ondisk(ctx);
    // A weak symbol: its address is null in a program that does not link it.
    if (dbgeSimErrSig) dbgeSimErrSig(ctx, 5);
    auto *hvd = static_cast<dbgrhvdctx *>(ctx->hvdctx);
    if (hvd->testflags & DBGR_TA_INCCREATE) {
      int safe = dbgrssab_is_safe_to_switch_hvdbase(ctx, owner_lib(ctx), 0);
      dbgripdo_dbgout(ctx, safe ? "[%s]: Safe to switch HvdBase\n" : "[%s]: Unsafe to switch HvdBase\n",
                      "dbgrim_create_incident");
    }
    // Either the header's flag or the call's flag asks for staging. The call's flag alone leaves
    // the header unbegun, and dbgricis_create_inc_staging then uses the old-style file.
    bool staged = (hdr->flags & DBGRIM_F_STAGED) || (flags & DBGRIM_CF_STAGED);
    if (hdr->iid == 0) {
      // A staged incident must bring its id: the staging files are named after it and were
      // possibly begun under it, so none is allocated here.
      if (staged) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrim_create_incident", 1, KGE_NUM(hdr->iid));
      uint64_t id = 0;
      if (!dbgripasq_alloc_newseq(ctx, DBGRIM_RID_INCIDENT, nullptr, &id, 1)) kgerse(gp(ctx));
      hdr->iid = id;
    }
    dbgrimpind_prep_incdump_dir(ctx, hdr);
    if (staged) {
      if (!dbgricis_create_inc_staging(ctx, hdr)) kgerse(gp(ctx));
    } else {
      // Immediate creation needs the whole handle, which begins with the header.
      dbgricii_create_inc_immed(ctx, reinterpret_cast<dbgriichd *>(hdr));
    }
    hdr->alert.time = hdr->creatm;
    hdr->alert.time_set = 1;
    dbgrlWriteAlertDetail(ctx, &hdr->alert);
  });
}

// ---------------------------------------------------------------------------
// Staged incidents (portable form).

int dbgrimxise_xml_incstg_enabled(dbgc *ctx) {
  auto *b = ctx ? static_cast<dbgdEventGrpBody *>(ctx->act_body) : nullptr;
  if (!b) return 1;
  dbgdArgBlock *payload = nullptr;
  // The setting shows in its payload, whatever level the check answers.
  dbgdChkEventInt(ctx, b, DBGRIM_EV_XMLSTG, 0, &payload);
  if (!payload || payload->count_dbgdArgBlock < 1) return 1;
  const void *p = payload->val_dbgdArgBlock[0];
  uint32_t len = payload->len_dbgdArgBlock[0];
  uint64_t v = 1;
  // The payload may be of any width. Eight bytes or more are read as a 64-bit number, fewer as up
  // to four bytes over a zeroed word. As the value is only compared with 0, byte order does not
  // matter.
  if (p && len >= 8) {
    memcpy(&v, p, 8);
  } else if (p && len) {
    uint32_t w = 0;
    memcpy(&w, p, len >= 4 ? 4 : len);
    v = w;
  }
  return v == 0 ? 0 : 1;
}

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

// Opens the incident's old-style staging file. When the file is being created, the status file
// gets its "Creation Timestamp" line first, so a process that dies after that leaves a trace of
// the incident having been started.
void dbgrios_open_staging(dbgc *ctx, fileloc *fl, filedesc *fd, uint64_t iid, uint32_t opflags) {
  if ((opflags & DBGRF_OF_CREATE) &&
      !dbgripsfw_sweep_file_write(ctx, opflags, uint32_t(iid), uint32_t(iid >> 32), "Creation Timestamp = "))
    kgerse(gp(ctx));
  dbgrim_setup_staging_fileloc(ctx, fl, iid);
  int32_t before = kgetop(gp(ctx));
  if (dbgrfosf_open_stream_file(ctx, fl, opflags, fd)) return;
  bool missing = false;
  // Only errors added by the failed open are searched: with 2 on the stack before and 4 now, n
  // runs over 1 and 2. If one says the file does not exist, they are all replaced by a single
  // error naming the incident; anything else is raised as it is.
  for (int32_t n = 1; n <= kgetop(gp(ctx)) - before; ++n)
    if (kgegec(gp(ctx), n) == DBGRIM_ERR_NOFILE_OS) missing = true;
  if (!missing) kgerse(gp(ctx));
  kge::drop_to(gp(ctx), before);
  kgesec1(gp(ctx), dbgc_fac(ctx), DBGRIM_ERR_NOSTAGE, KGE_NUM(iid));
}

// Each item is its length as a 4-byte number in host order, then the bytes. An item of length 0 is
// just the prefix. Readers depend on this framing, so items are not written to the file in another
// way.
void dbgriws_write_staging(dbgc *ctx, filedesc *fd, const void *data, uint32_t len) {
  uint32_t n = sizeof len;
  uint32_t v = len;
  if (!dbgrfasf_append_stream_file(ctx, fd, &v, &n)) kgerse(gp(ctx));
  n = len;
  if (len && !dbgrfasf_append_stream_file(ctx, fd, data, &n)) kgerse(gp(ctx));
}

// First step of a staged incident: it fixes the id and the form and prepares the staging context,
// but writes no file. dbgricis_create_inc_staging opens the staging, files and keys may follow,
// and dbgrimesi_end_staged_inc completes it.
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
      // Truncation gets rid of what an earlier attempt under the same id left; later records for
      // keys and files append. The order and widths of the items are the file's format.
      old_style_record(ctx, hdr, DBGRF_OF_CREATE | DBGRF_OF_TRUNC, [&](filedesc *fd) {
        put_item(ctx, fd, OS_INCIDENT);
        put_item(ctx, fd, hdr->iid);
        put_item(ctx, fd, hdr->pid);
        // The key field goes out whole: nothing stale behind the key.
        char key[sizeof hdr->pkey] = {};
        memcpy(key, hdr->pkey, hdr->pkey_len < sizeof key ? hdr->pkey_len : sizeof key - 1);
        dbgriws_write_staging(ctx, fd, key, uint32_t(sizeof key));
        put_item(ctx, fd, hdr->pkey_len);
        // The literal is the length of the row image, the same 1324 that the assertion at the top
        // of the file pins down.
        dbgriws_write_staging(ctx, fd, &hdr->icr, 1324);
        put_item(ctx, fd, hdr->creatm);
        put_item(ctx, fd, hdr->flags);
      });
      return;
    }
    hdr->scx.oid_lo = uint32_t(hdr->iid);
    hdr->scx.oid_hi = uint32_t(hdr->iid >> 32);
    // The document has to be open before a section can go into it, and the header section comes
    // before the incident row.
    if (!dbgrippsb_pstaging_begin(ctx, &hdr->scx)) kgerse(gp(ctx));
    write_section(ctx, hdr, DBGRIPST_SID_STIH, hdr);
    write_section(ctx, hdr, DBGRIPST_SID_CR, &hdr->icr);
  });
}

namespace {
// The incident directory whose own entry was last made durable: shared
// ids reuse it, and its parent is synced once for it.
thread_local dev_t t_incdir_dev;
// Device and inode identify the directory itself rather than its path, and both are kept per
// thread, so no locking is needed.
thread_local ino_t t_incdir_ino;

// Makes the entry of the incident directory at path durable.
void sync_incdir_entry(dbgc *ctx, char *path) {
  // Returns at once when the directory is gone or is the one already handled, so that closing the
  // staging and syncing the dump of one incident cost a single parent sync.
  struct stat st;
  if (lstat(path, &st) != 0 || (st.st_dev == t_incdir_dev && st.st_ino == t_incdir_ino)) return;
  // The path is cut in place to reach the parent, whose sync is what makes the entry durable; the
  // caller's buffer is changed afterwards. An empty remainder means the parent is the root.
  if (char *up = strrchr(path, '/')) {
    *up = 0;
    if (int e = sskgfr_fsync_dir(*path ? path : "/")) {
      slerc rec;
      dbgr_rec(&rec, DBGRF_ERR_OSWRITE, e, 3);
      dbgr_signal_rec(ctx, &rec);
    }
  }
  t_incdir_dev = st.st_dev;
  t_incdir_ino = st.st_ino;
}
}  // namespace

// Publishes what was staged, in the order directory entry, staged data, completion mark. A header
// that is not staged is left alone and counts as success.
int dbgrimcs_close_staging(dbgc *ctx, dbgristih *hdr) {
  return framed(ctx, [&] {
    if (!(hdr->flags & DBGRIM_F_STAGED)) return;
    // The documents name the incident's directory: its entry is on disk
    // before they are published.
    pathinfo pi;
    dbgrim_setup_incdir_name(ctx, &pi, hdr->iid);
    char dir[DBGRF_PATH_BUF];
    if (!dbgrfgpp_get_pathinfo_pathname(ctx, &pi, dir, sizeof dir, DBGRF_FORM_PHYS, 0, 0)) kgerse(gp(ctx));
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

// The id is given again as a check that the right handle is being ended. Clearing STAGED makes a
// second end a no-op in dbgrimcs_close_staging and sends later file entries straight into the
// relation.
int dbgrimesi_end_staged_inc(dbgc *ctx, dbgristih *hdr, uint64_t iid) {
  return framed(ctx, [&] {
    if (iid != hdr->iid)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimeis_1: invalid Incident ID", 2, KGE_NUM(iid), KGE_NUM(hdr->iid));
    if (!dbgrimcs_close_staging(ctx, hdr)) kgerse(gp(ctx));
    hdr->flags &= ~uint32_t(DBGRIM_F_STAGED);
  });
}

// Completes the current staging document and opens another of kind fid for the same incident, so
// that what is ready can be picked up while more is still being written.
int dbgrimssf_switch_stage_file(dbgc *ctx, dbgriichd *ichd, uint64_t iid, uint32_t fid) {
  return framed(ctx, [&] {
    dbgristih *h = &ichd->hdr;
    if (iid != h->iid || !(h->flags & DBGRIM_F_STAGED))
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimssi_1: invalid ichd", 3, KGE_NUM(iid), KGE_NUM(h->iid),
             KGE_NUM(h->flags));
    if (!dbgrimesi_end_staged_inc(ctx, h, iid)) kgerse(gp(ctx));
    // Ending cleared the flag, but the incident goes on. It must be back before old_form is asked,
    // which would otherwise answer true for the portable form too.
    h->flags |= DBGRIM_F_STAGED;
    // An old-style incident keeps its one file: later records and the end
    // take the same road, never a document that nothing would end.
    if (old_form(h)) return;
    dbgripscxi_stgcx_init(ctx, &h->scx, fid, uint32_t(iid), uint32_t(iid >> 32), 0, 0, 0);
    if (!dbgrippsb_pstaging_begin(ctx, &h->scx)) kgerse(gp(ctx));
  });
}

// Empties the home's staging directory by removing it with its contents and making it anew. Staged
// incidents that were not yet taken into the relations are lost with it.
int dbgrimrmast_remove_all_stgfiles(dbgc *ctx) {
  return framed(ctx, [&] {
    pathinfo pi;
    if (!dbgrfspsda_set_pathinfo_svctypediralt(ctx, &pi, DBGR_SVC_STAGE, 0, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr))
      kgerse(gp(ctx));
    if (!dbgrfrd_remove_directory(ctx, &pi, DBGRF_RD_RECURSIVE | DBGRF_RD_NOSTART_OK)) kgerse(gp(ctx));
    dbgrimcdd_create_diagdir(ctx, &pi);
  });
}

// ---------------------------------------------------------------------------
// Incident states and row updates.

void dbgrimistr_inc_statetran(dbgc *ctx, dbgricr *icr, uint32_t state) {
  if (!icr) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimistr_1: invalid Incident record ", 0);
  uint32_t cur = icr->status;
  bool ok;
  switch (state) {
    case DBGRIM_ST_COLLECTING:
    case DBGRIM_ST_PURGED:
    case DBGRIM_ST_INCOMPLETE:
      ok = true;
      break;
    case DBGRIM_ST_READY:
    case DBGRIM_ST_TRACKING:
    case DBGRIM_ST_CLOSED:
      ok = cur != DBGRIM_ST_DATA_REMOVED && cur != DBGRIM_ST_PURGED;
      break;
    case DBGRIM_ST_DATA_REMOVED:
      ok = cur != DBGRIM_ST_PURGED;
      break;
    default:
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimistr_2: invalid Incident state ", 1, KGE_NUM(state));
  }
  if (!ok) kgesec2(gp(ctx), dbgc_fac(ctx), DBGRIM_ERR_STATE, KGE_NUM(cur), KGE_NUM(state));
  icr->status = state;
}

// Deletes all rows of the incident in relation rid, which must have the incident id field that the
// predicate names. Finding none is not treated as an error here. Errors are raised, not returned.
int dbgrim_purge_by_iid(dbgc *ctx, uint32_t rid, uint64_t iid) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIM_PRED_IID, nullptr);
  dbgrippred_add_bind(ctx, &pred, &iid, 8, DBGRM_T_SEQ, 1);
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_DELETE, rid, nullptr, &pred, nullptr, nullptr)) kgerse(gp(ctx));
  return 1;
}

// The shared update callback for incident and problem rows; the request's opcode says which record
// type is in the buffer. It returns perform without stop, so each row the predicate matches is
// changed.
uint32_t dbgrimdmlcb_dml_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t) {
  if (itcx->flags & DBGRIPIT_EOD) return DBGRIP_CB_STOP;
  auto *req = static_cast<dbgrimdmlctx *>(cbctx);
  switch (req->opcode) {
    case DBGRIM_OP_STATE:
      dbgrimistr_inc_statetran(ctx, static_cast<dbgricr *>(itcx->buf), req->state);
      break;
    case DBGRIM_OP_CLOSE: {
      auto *r = static_cast<dbgricr *>(itcx->buf);
      // The transition is checked before the meter rows go: for a purged incident it raises, and
      // nothing has been deleted. A closed incident no longer counts in the meter, so its rows
      // there are removed. The closing time is then left to the current-time marker.
      dbgrimistr_inc_statetran(ctx, r, DBGRIM_ST_CLOSED);
      dbgrim_purge_by_iid(ctx, DBGRIM_RID_METER, r->iid);
      r->clostm_len = DBGRIPST_SYSTIME;
      break;
    }
    case DBGRIM_OP_PROBLEM:
      dbgrimdmlcb_exec_updprob(ctx, req, static_cast<dbgripr *>(itcx->buf));
      break;
    default:
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimidcb_1: unsupported HMI opcode ", 1, KGE_NUM(req->opcode));
  }
  return DBGRIP_CB_PERFORM;
}

// Works on whatever the predicate selects, one incident or many; dbgrimcis_change_inc_state passes
// a single id and dbgrim_purge_incident its caller's predicate. A forbidden transition on one row
// raises and ends the statement.
void dbgrimcisi_change_inc_state_i(dbgc *ctx, dbgrippred *pred, uint32_t state) {
  dbgrimdmlctx req;
  memset(&req, 0, sizeof req);
  req.opcode = DBGRIM_OP_STATE;
  req.state = state;
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_UPDATE, DBGRIM_RID_INCIDENT, nullptr, pred, &dbgrimdmlcb_dml_cbf, &req))
    kgerse(gp(ctx));
}

int dbgrimcis_change_inc_state(dbgc *ctx, uint64_t iid, uint32_t state) {
  return framed(ctx, [&] {
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIM_PRED_IID, nullptr);
    dbgrippred_add_bind(ctx, &pred, &iid, 8, DBGRM_T_SEQ, 1);
    dbgrimcisi_change_inc_state_i(ctx, &pred, state);
  });
}

// Bits are added to those already set and none is cleared, so setting a flag twice is harmless.
uint32_t dbgrim_set_flag_cbf(dbgc *, dbgripitcx *itcx, void *cbctx, uint32_t) {
  if (itcx->flags & DBGRIPIT_EOD) return DBGRIP_CB_STOP;
  static_cast<dbgricr *>(itcx->buf)->flags |= *static_cast<uint32_t *>(cbctx);
  return DBGRIP_CB_PERFORM;
}

int dbgrim_set_inc_flag(dbgc *ctx, uint64_t iid, uint32_t bits) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIM_PRED_IID, nullptr);
  dbgrippred_add_bind(ctx, &pred, &iid, 8, DBGRM_T_SEQ, 1);
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_UPDATE, DBGRIM_RID_INCIDENT, nullptr, &pred, &dbgrim_set_flag_cbf, &bits))
    kgerse(gp(ctx));
  return 1;
}

// No predicate: the count is that of all rows in the relation DBGRIM_RID_ACTINC.
// dbgrimcap_count_actprob does the same with DBGRIM_RID_ACTPROB.
int dbgrimcai_count_actinc(dbgc *ctx, uint32_t *count) {
  return framed(ctx, [&] {
    if (!dbgripgrc_get_rcount(ctx, DBGRIM_RID_ACTINC, nullptr, count)) kgerse(gp(ctx));
  });
}

int dbgrimcap_count_actprob(dbgc *ctx, uint32_t *count) {
  return framed(ctx, [&] {
    if (!dbgripgrc_get_rcount(ctx, DBGRIM_RID_ACTPROB, nullptr, count)) kgerse(gp(ctx));
  });
}

// ---------------------------------------------------------------------------
// Close, purge and cleanup.

void dbgrimclii_close_incident_i(dbgc *ctx, dbgrippred *pred) {
  // The close itself, with the deletion of meter rows, happens in dbgrimdmlcb_dml_cbf for each row
  // that the predicate matches.
  dbgrimdmlctx req;
  memset(&req, 0, sizeof req);
  req.opcode = DBGRIM_OP_CLOSE;
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_UPDATE, DBGRIM_RID_INCIDENT, nullptr, pred, &dbgrimdmlcb_dml_cbf, &req))
    kgerse(gp(ctx));
}

int dbgrimcli_close_incident(dbgc *ctx, uint64_t iid) {
  return framed(ctx, [&] {
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIM_PRED_IID, nullptr);
    dbgrippred_add_bind(ctx, &pred, &iid, 8, DBGRM_T_SEQ, 1);
    dbgrimclii_close_incident_i(ctx, &pred);
  });
}

// Removes the directory and not the rows. The directory is named by the short id, so it may also
// hold files of an incident whose id differs by 1000000000; dbgrim_cleanup_purged_incidents counts
// the sharers before it removes one.
int dbgrim_remove_incdir(dbgc *ctx, uint64_t iid, uint32_t) {
  return framed(ctx, [&] {
    pathinfo pi;
    dbgrim_setup_incdir_name(ctx, &pi, iid);
    // The file layer removes relative to opened directories: a link inside
    // goes, never its target.
    if (!dbgrfrd_remove_directory(ctx, &pi, DBGRF_RD_RECURSIVE | DBGRF_RD_NOSTART_OK)) kgerse(gp(ctx));
  });
}

namespace {

// The physical path of a service directory of the home.
std::string svc_dir(dbgc *ctx, uint32_t svc) {
  pathinfo pi;
  if (!dbgrfspsda_set_pathinfo_svctypediralt(ctx, &pi, svc, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
    kgerse(gp(ctx));
  char dir[DBGRF_PATH_BUF];
  if (!dbgrfgpp_get_pathinfo_pathname(ctx, &pi, dir, sizeof dir, DBGRF_FORM_PHYS, 0, 0)) kgerse(gp(ctx));
  return dir;
}

void sync_dir(dbgc *ctx, const std::string &dir) {
  if (int e = sskgfr_fsync_dir(dir.c_str())) {
    slerc rec;
    dbgr_rec(&rec, DBGRF_ERR_OSWRITE, e, 4);
    dbgr_signal_rec(ctx, &rec);
  }
}

// An incident's removed directory and staging files stay removed after a
// power cut before its rows go: else they would come back with no row.
void sync_removals(dbgc *ctx) {
  sync_dir(ctx, svc_dir(ctx, DBGR_SVC_INCIDENT));
  sync_dir(ctx, svc_dir(ctx, DBGR_SVC_STAGE));
}

// Whether a staging or status file of the short id is in dir: an incident
// being written has one from just after its directory was made.
bool has_staging(const std::string &dir, uint32_t shortid) {
  // A directory that cannot be opened counts as having no such file.
  DIR *d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent *e = readdir(d)) {
    const char *u = strchr(e->d_name, '_');
    if (!u || (strncmp(e->d_name, "stg", 3) != 0 && strncmp(e->d_name, "sweep", 5) != 0)) continue;
    char *end = nullptr;
    // The whole number behind the first '_' is compared and must end at '_' or '.', so "stg_12.x"
    // matches id 12 but "stg_123.x" does not.
    unsigned long v = strtoul(u + 1, &end, 10);
    if (end != u + 1 && (*end == '_' || *end == '.') && v == shortid) found = true;
  }
  closedir(d);
  return found;
}

// A post killed after it made its incident's directory and before any row
// of the incident was kept leaves that directory empty and named by no
// row: such directories go, once older than a post takes to stage its
// incident and with no staging file of their id.
void remove_orphan_incdirs(dbgc *ctx, const std::map<uint32_t, uint32_t> &sharing) {
  constexpr int64_t kGraceSeconds = 60;
  std::string dir = svc_dir(ctx, DBGR_SVC_INCIDENT), sweep = svc_dir(ctx, DBGR_SVC_SWEEP),
              stage = svc_dir(ctx, DBGR_SVC_STAGE);
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return;
  // closedir also closes the descriptor it was given, so the scan gets a duplicate and dfd stays
  // open for fstatat and the removals, which work relative to it.
  int lfd = dup(dfd);
  DIR *d = lfd < 0 ? nullptr : fdopendir(lfd);
  if (!d) {
    if (lfd >= 0) close(lfd);
    close(dfd);
    return;
  }
  uint64_t now = slrt_clock_ns(SLRT_CLOCK_REALTIME);
  std::vector<std::string> empty;
  while (dirent *e = readdir(d)) {
    uint64_t id = 0;
    char tail = 0;
    unsigned v = 0;
    // The scan must yield exactly one item: "incdir_42x" also fills the trailing character and is
    // skipped, so only names this module could have made are considered.
    if (sscanf(e->d_name, "incdir_%u%c", &v, &tail) != 1 || !dbgrimgifd_get_iid_from_dirname(e->d_name, &id)) continue;
    // An id with a count above 0 still has a row. Those purged just now were counted down before
    // the call.
    auto it = sharing.find(uint32_t(id));
    if (it != sharing.end() && it->second) continue;
    struct stat st;
    // Links are not followed, and what is not a directory, or belongs to another user, is left
    // alone.
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
      continue;
    // The age is taken from the last modification: a directory 59 seconds old stays, one of 60 may
    // go. With no readable clock nothing is old enough.
    if (now == SLRT_CLOCK_FAILED || int64_t(now / 1000000000ull) - int64_t(st.st_mtime) < kGraceSeconds) continue;
    if (has_staging(sweep, uint32_t(id)) || has_staging(stage, uint32_t(id))) continue;
    empty.emplace_back(e->d_name);
  }
  closedir(d);
  bool removed = false;
  // Only an empty directory goes: rmdir refuses any other.
  for (const std::string &n : empty) removed |= sskgfr_unlink(dfd, n.c_str(), AT_REMOVEDIR) == 0;
  close(dfd);
  if (removed) sync_dir(ctx, dir);
}

// Runs one statement of many rows as a transaction of the context (unless
// the caller has one): a page that many of its rows change is written once,
// with the batch, and the statement ends with one sync.
extern "C++" template <class F>
void statement_xact(dbgc *ctx, F f) {
  // The mode is restored on both ways out, since f runs protected and its error is raised again
  // only afterwards.
  uint16_t &xmode = *dbgrip_xact_mode(ctx);
  uint16_t saved = xmode;
  if (xmode == DBGRIP_XM_NONE) xmode = DBGRIP_XM_AUTO;
  int err = dbgc_protect(ctx, f);
  xmode = saved;
  if (err) kgerse(gp(ctx));
}

// Rows of the purged incidents only: the id (every incident relation's
// first field) is looked up among them.
uint32_t purged_row_cbf(dbgc *, dbgripitcx *itcx, void *cbctx, uint32_t) {
  if (itcx->flags & DBGRIPIT_EOD) return DBGRIP_CB_STOP;
  const auto *ids = static_cast<const std::vector<uint64_t> *>(cbctx);
  uint64_t iid;
  memcpy(&iid, itcx->buf, sizeof iid);
  return std::binary_search(ids->begin(), ids->end(), iid) ? uint32_t(DBGRIP_CB_PERFORM) : 0u;
}

void purge_rows(dbgc *ctx, std::vector<uint64_t> &ids) {
  if (ids.empty()) return;
  std::sort(ids.begin(), ids.end());
  // One delete a relation over the ids' key range, not one per incident:
  // each statement is a transaction of its own, synced at its end. The
  // incident row goes last, so that a purge cut short leaves it (still
  // purged) to the next cleanup, and only while it is still purged: a row
  // changed meanwhile stays.
  uint64_t lo = ids.front(), hi = ids.back();
  uint32_t st = DBGRIM_ST_PURGED;
  for (uint32_t rid : {DBGRIM_RID_INCCKEY, DBGRIM_RID_INCFILE, DBGRIM_RID_METER, DBGRIM_RID_INCIDENT}) {
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED,
                            rid == DBGRIM_RID_INCIDENT ? "incident_id >= :1 and incident_id <= :2 and status = :3"
                                                       : "incident_id >= :1 and incident_id <= :2");
    dbgrippred_add_bind(ctx, &pred, &lo, 8, DBGRM_T_SEQ, 1);
    dbgrippred_add_bind(ctx, &pred, &hi, 8, DBGRM_T_SEQ, 2);
    if (rid == DBGRIM_RID_INCIDENT) dbgrippred_add_bind(ctx, &pred, &st, 4, DBGRM_T_UB4, 3);
    statement_xact(ctx, [&] {
      if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_DELETE, rid, nullptr, &pred, &purged_row_cbf, &ids)) kgerse(gp(ctx));
    });
  }
}

}  // namespace

// Finishes purges in three stages: find incidents marked purged, remove their directories and
// staging files, then delete their rows. Files go first because the rows are the only record of
// what is still to be removed; a run that stops early is taken up by the next one.
void dbgrim_cleanup_purged_incidents(dbgc *ctx) {
  dbgc_heap_scoped<dbgriichd> ichd_mem(ctx, "dbgrim cleanup ichd");
  dbgriichd *ichd = ichd_mem.p;
  if (!dbgrim_init_ichd(ctx, ichd)) kgerse(gp(ctx));
  // One read of every incident: the purged ones, and how many rows share
  // each short id (and so one directory).
  std::vector<uint64_t> purged;
  std::map<uint32_t, uint32_t> sharing;
  dbgripitcx *it = &ichd->itcx;
  int err = dbgc_protect(ctx, [&] {
    // Each call advances the same iterator by one row, read into the handle's incident record,
    // until the end flag shows.
    for (;;) {
      if (!dbgrip_relation_iterator(ctx, it, DBGRIM_RID_INCIDENT, nullptr, DBGRIP_MODE_READ, &ichd->hdr.icr, nullptr))
        kgerse(gp(ctx));
      if (it->flags & DBGRIPIT_EOD) break;
      sharing[dbgrimshortiid(ichd->hdr.icr.iid)]++;
      if (ichd->hdr.icr.status == DBGRIM_ST_PURGED) purged.push_back(ichd->hdr.icr.iid);
    }
  });
  if (err) {
    // Releasing the scan may fail as well; such errors are dropped so that the one that stopped
    // the scan is what the caller sees.
    int32_t before = kgetop(gp(ctx));
    dbgc_protect(ctx, [&] { dbgripicl_iter_cleanup(ctx, it); });
    kge::drop_to(gp(ctx), before);
    kgerse(gp(ctx));
  }
  // Each incident's directory and staging files, as paths; then removed
  // as one batch, whose removals overlap their waits on the disk.
  std::vector<std::string> paths;
  // The jobs keep raw pointers into these strings. Growing the vector would move them, short ones
  // with their characters, so the room for all paths is reserved up front; a job uses up to four,
  // one directory and three files.
  paths.reserve(DBGRF_RMJ_PATHS * purged.size());
  std::vector<dbgrf_rmjob> jobs(purged.size());
  for (size_t j = 0; j < purged.size(); ++j) {
    uint64_t id = purged[j];
    dbgrf_rmjob &job = jobs[j];
    job.count = 0;
    // incdir_<short id> is shared by ids that differ by 1000000000: it
    // stays, with every file in it, while another incident names it.
    uint32_t &users = sharing[dbgrimshortiid(id)];
    // Rendered into the buffers the single removals render into.
    char buf[DBGRF_PFNAME_LEN + 1];
    // If 5 and 1000000005 are both purged, the count starts at 2: the first leaves the directory
    // and lowers it to 1, the second removes it. If only one of them is purged, the directory
    // stays.
    if (users <= 1) {
      pathinfo pi;
      dbgrim_setup_incdir_name(ctx, &pi, id);
      char dir[DBGRF_PATH_BUF];
      if (!dbgrfgpp_get_pathinfo_pathname(ctx, &pi, dir, sizeof dir, DBGRF_FORM_PHYS, 0, 0)) kgerse(gp(ctx));
      paths.emplace_back(dir);
      job.isdir[job.count] = 1;
      job.path[job.count++] = paths.back().c_str();
    }
    // An incident may have staged under any of these three names, and which ones it used is not
    // recorded here, so each is listed for removal. They use the full id, so there is no sharing
    // to consider.
    const uint32_t stg[3][2] = {{DBGRIPSN_ARCHIVE, DBGRIPST_FID_INCIDENT},
                                {DBGRIPSN_ARCHIVE, DBGRIPST_FID_INCIDENT2},
                                {DBGRIPSN_OLD_STAGE, DBGRIPST_NONE}};
    for (const uint32_t *typ : stg) {
      fileloc fl;
      dbgripsnsgfl_gen_floc(ctx, &fl, typ[0], typ[1], uint32_t(id), uint32_t(id >> 32), 0);
      if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, &fl, buf, sizeof buf, DBGRF_FORM_PHYS, 0, 0)) kgerse(gp(ctx));
      paths.emplace_back(buf);
      job.isdir[job.count] = 0;
      job.path[job.count++] = paths.back().c_str();
    }
    if (users) --users;
  }
  // A failure raises before any row is deleted, which leaves the incidents marked purged for
  // another run.
  if (!dbgrfrmj_remove_jobs(ctx, jobs.data(), uint32_t(jobs.size()), DBGRF_RD_RECURSIVE | DBGRF_RD_NOSTART_OK))
    kgerse(gp(ctx));
  // The removed directories and staging files stay removed after a power
  // cut before the rows that name them go.
  if (!purged.empty()) sync_removals(ctx);
  purge_rows(ctx, purged);
  // Runs last, when sharing holds just the incidents that keep their rows.
  remove_orphan_incdirs(ctx, sharing);
}

// The marking is committed on its own before anything is removed, so an interrupted purge stays
// visible in the rows. The cleanup then handles all purged incidents, not just those of this
// predicate.
int dbgrim_purge_incident(dbgc *ctx, dbgrippred *pred) {
  return framed(ctx, [&] {
    statement_xact(ctx, [&] { dbgrimcisi_change_inc_state_i(ctx, pred, DBGRIM_ST_PURGED); });
    dbgrim_cleanup_purged_incidents(ctx);
  });
}

// ---------------------------------------------------------------------------
// Incident information and alert message.

int dbgrim_pack_incinfo(dbgc *ctx, dbgristih *hdr, const char *facility, uint32_t errnum,
                        uint32_t flood, uint32_t impact, const char *sigcomp, const char *sigsub,
                        const char *suspcomp, const char *suspsub, const char *ecid,
                        const char *pkey, uint16_t pkey_len, uint32_t flags) {
  return framed(ctx, [&] {
    dbgricr &r = hdr->icr;
    // Argument lengths are reset here, so dbgrimpea_pack_errarg has to be called after this
    // function; arguments packed earlier would be lost.
    for (dbgriargt &a : r.errargv) a.len = 0;
    r.errnum = errnum;
    r.fldctl = flood;
    r.impact = impact;
    r.flags = flags;
    if (facility)
      set_text(r.errfac, &r.errfac_len, facility, cut(facility, DBGRIM_FACIL_MAX));
    else
      set_text(r.errfac, &r.errfac_len, "DUD", 3);
    // Texts longer than their fields are cut, as the arguments are.
    set_text(r.sigcmp, &r.sigcmp_len, sigcomp, cut(sigcomp, DBGRIM_TEXT_MAX));
    set_text(r.sigsubcmp, &r.sigsubcmp_len, sigsub, cut(sigsub, DBGRIM_TEXT_MAX));
    set_text(r.suspcmp, &r.suspcmp_len, suspcomp, cut(suspcomp, DBGRIM_TEXT_MAX));
    set_text(r.suspsubcmp, &r.suspsubcmp_len, suspsub, cut(suspsub, DBGRIM_TEXT_MAX));
    set_text(r.ecid, &r.ecid_len, ecid, cut(ecid, DBGRIM_TEXT_MAX));
    // A null key has length 0 whatever pkey_len says. An incident with no key also gets a null key
    // in its alert, see dbgrimxcri_exec_create_inc.
    size_t n = pkey ? pkey_len : 0;
    if (n > DBGRIM_PKEY_MAX) n = DBGRIM_PKEY_MAX;
    set_text(hdr->pkey, &hdr->pkey_len, pkey, n);
  });
}

// n counts from 0, and one beyond the array raises. text need not be NUL-ended, as len gives its
// size; longer texts are cut to the field.
void dbgrimpea_pack_errarg(dbgc *ctx, dbgristih *hdr, uint32_t n, const char *text, uint32_t len) {
  if (n >= DBGRIM_NARGS)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimpea_1: max count exceeded", 2, KGE_NUM(n), KGE_NUM(DBGRIM_NARGS));
  dbgriargt &a = hdr->icr.errargv[n];
  size_t m = text ? (len < DBGRIM_TEXT_MAX ? len : DBGRIM_TEXT_MAX) : 0;
  set_text(a.text, &a.len, text, m);
}

// Only pointers are stored, for the caller's texts and for fields of the header itself. They must
// stay valid and in place until dbgrim_create_incident writes the message. The id and
// dbgrim_pack_incinfo's fields must be set before, because the id and the message group are taken
// from them now.
int dbgrim_pack_alert(dbgc *ctx, dbgristih *hdr, uint32_t type, const char *pkey, const char *path,
                      const uint32_t *impacts, const char *msg) {
  return framed(ctx, [&] {
    dbgrl_msg_detail &m = hdr->alert;
    memset(&m, 0, sizeof m);
    if (pkey) {
      uint32_t hash = kgghash(pkey, uint32_t(strlen(pkey)), 0);
      snprintf(hdr->hashbuf, sizeof hdr->hashbuf, "%u", hash);
      m.msg_id = hdr->hashbuf;
    }
    m.detail_path = path;
    m.text = msg;
    m.textlen = msg ? uint32_t(strlen(msg)) : 0;
    m.level = 1;
    m.type = type;
    // The alert has 32 bits for the id, so only the low half goes in: 4294967301 appears as 5.
    m.errid = uint32_t(hdr->iid);
    m.prob_key = pkey;
    m.upstream_comp = hdr->icr.suspcmp;
    m.downstream_comp = hdr->icr.sigcmp;
    m.ecid = hdr->icr.ecid;
    m.group = dbgrlGetMsgGroup(ctx, hdr->icr.errfac, hdr->icr.errnum);
    if (impacts) {
      // Only the first impact is named in the alert; without a name the attribute is left out.
      const char *name = dbgimptGetName(ctx, impacts[0]);
      if (name && dbgrlPackNameValue(ctx, 2, hdr->attrbuf, sizeof hdr->attrbuf, "IMPACT", name))
        m.attr = hdr->attrbuf;
    }
  });
}

void dbgrimbam_build_alert_msg(dbgc *, dbgristih *hdr, char *out, size_t size, const char *msg,
                               uint16_t msglen, const char *dirpath) {
  if (!out || !size) return;
  char inc[26];
  snprintf(inc, sizeof inc, "  (incident=%lld)", static_cast<long long>(hdr->iid));
  int n = snprintf(out, size, "Errors in directory: %s%s:\n", dirpath ? dirpath : "", inc);
  if (n < 0) n = 0;
  // snprintf returns the length it wanted, which may exceed the buffer, so the position is held to
  // the last byte. With size 100 and a heading of 40 characters, 59 bytes of the message fit and
  // the NUL goes to position 99.
  size_t at = size_t(n) < size ? size_t(n) : size - 1;
  size_t room = size - 1 - at;
  size_t take = msg ? (msglen < room ? msglen : room) : 0;
  if (take) memcpy(out + at, msg, take);
  out[at + take] = '\0';
}

// ---------------------------------------------------------------------------
// Requests and set-up.

int dbgrimxcri_exec_create_inc(dbgc *ctx, dbgriichd *ichd) {
  // Creates an incident from a filled handle: id, alert text, incident, then the ECID key. The id
  // is allocated here and not left to dbgrim_create_incident, because the directory and the alert
  // text contain it.
  return framed(ctx, [&] {
    if (!ichd) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimxcri_1: invalid ichd", 0);
    dbgristih *h = &ichd->hdr;
    if (h->iid == 0) {
      uint64_t id = 0;
      if (!dbgripasq_alloc_newseq(ctx, DBGRIM_RID_INCIDENT, nullptr, &id, 1)) kgerse(gp(ctx));
      h->iid = id;
    }
    fileloc fl;
    memset(&fl, 0, sizeof fl);
    dbgrim_setup_incdir_name(ctx, &fl.path, h->iid);
    pathfile pf;
    const char *dir = dbgrfgpn_getloc_pathname(ctx, &fl, &pf);
    if (!dir) dir = "";
    // Lives until creation below has written the alert message.
    char text[DBGRF_PATH_BUF + 64 + DBGRIM_MSG_MAX];
    const char *msg = h->msgtxt;
    dbgrimbam_build_alert_msg(ctx, h, text, sizeof text, msg, uint16_t(msg ? strnlen(msg, DBGRIM_MSG_MAX) : 0),
                              dir);
    const char *pkey = h->pkey_len ? h->pkey : nullptr;
    if (!dbgrim_pack_alert(ctx, h, 2, pkey, dir, nullptr, text)) kgerse(gp(ctx));
    if (!dbgrim_create_incident(ctx, h, 0)) kgerse(gp(ctx));
    if (h->icr.ecid_len) {
      // The array uses one entry on this stack frame, which is enough since it is written before
      // returning. The key is added after creation, as a statement of its own.
      dbgrimimde e;
      dbgrimimda a;
      if (!dbgrimimdai_init(ctx, &a, &e, 1) ||
          !dbgrimdapk_pack_imda(ctx, &a, h->iid, "ECID", 4, h->icr.ecid, h->icr.ecid_len, 6) ||
          !dbgrimdain_insert_imda(ctx, ichd, &a, 0))
        kgerse(gp(ctx));
    }
  });
}

// With withid = 0 this is just the initialisation. Otherwise the handle is set to an incident that
// already exists, pointing at its directory, or at the trace directory when that cannot be read or
// is gone. The check's own errors are dropped, as its answer is all that counts.
int dbgrimiiha_init_ichd_all(dbgc *ctx, dbgriichd *ichd, uint64_t iid, int withid) {
  return framed(ctx, [&] {
    if (!dbgrim_init_ichd(ctx, ichd)) kgerse(gp(ctx));
    if (!withid) return;
    ichd->hdr.iid = iid;
    pathinfo *pi = &ichd->hdr.ifr.bfile.location.path;
    dbgrim_setup_incdir_name(ctx, pi, iid);
    int32_t before = kgetop(gp(ctx));
    int exists = dbgrfcde_check_dir_existence(ctx, pi, DBGRF_ACC_READ);
    kge::drop_to(gp(ctx), before);
    if (!exists) trace_dir_fallback(ctx, &ichd->hdr);
  });
}

// Creates the registered relations unless the incident relation is already there, so it can be
// called repeatedly. The existence check is a probe, and errors it leaves are dropped.
int dbgrim_initialize(dbgc *ctx) {
  return framed(ctx, [&] {
    const dbgripri *ri = dbgrip_rinfo_rid(ctx, DBGRIM_RID_INCIDENT);
    int32_t before = kgetop(gp(ctx));
    int exists = dbgrmmdce_check_exists(ctx, ri->rname);
    kge::drop_to(gp(ctx), before);
    if (exists) return;
    if (!dbgripacrr_autocrea_regrltn(ctx, 0)) kgerse(gp(ctx));
  });
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Incident dump files.

namespace {

// Trace attributes of library 1 that the dump records carry.
constexpr uint32_t kFilenameAttr = 0x1060013;    // "filename"
constexpr uint32_t kIncidentIdAttr = 0x106001F;  // "incident_id"
// An argument descriptor holds its kind above the low four bits and its type in them; the
// attribute's own number follows the value in the argument list.
constexpr uint32_t kAttrStr = (DBGA_KIND_ATTR << 4) | DBGA_T_STR;
constexpr uint32_t kAttrUb8 = (DBGA_KIND_ATTR << 4) | DBGA_T_UB8;

// Writes the error text as a trace group to whatever file is on top at the moment, which is why
// dbgrimbid_begin_incdump calls it once before pushing the dump file and once after. With disk
// tracing off the control word is 0 and nothing is written.
void errorStackGroup(dbgc *ctx, const char *func, const char *text) {
  uint64_t ctl = dbgtPointCtl(ctx, 0, 1, DBGT_CTL_DISK, 0);
  if (!ctl) return;
  uint32_t lo = uint32_t(ctl), hi = uint32_t(ctl >> 32);
  dbgtGrp g;
  memset(&g, 0, sizeof g);
  dbgtGrpB_int(&g, DBGT_GRP_DUMP, ctx, 0, 0, lo, hi, func, nullptr, DBGT_GTEXT("Error Stack", ""), 0);
  dbgtTrc_int(ctx, 0, 0, lo, hi, func, nullptr, DBGT_TEXT("%s\n"), 1, DBGA_STR, text);
  dbgtGrpE_int(&g, func, DBGT_TEXT(""), 0);
}

}  // namespace

int dbgrimbid_begin_incdump(dbgc *ctx, dbgriichd *ih, dbgtfFile *f, const char *name, const char *errtext,
                            uint32_t errlen) {
  // Kept outside the framed block so that the code after it can tell whether the file was already
  // pushed when an error struck.
  bool pushed = false;
  int ok = framed(ctx, [&] {
    dbgristih *hdr = &ih->hdr;
    // Saved because dbgrifr_init clears the handle, while the directory chosen at creation (the
    // incident's, or the trace directory as a fallback) is where the dump file goes.
    filehdl dir = hdr->ifr.bfile;
    dbgrifr_init(&hdr->ifr);
    hdr->ifr.bfile = dir;
    hdr->ifr.iid = hdr->iid;
    char suffix[64];
    if (!name) {
      // For incident 42 the main dump gets the suffix "i42", and a dump named "x" gets "i42_x".
      // Only the main dump carries flag 0x1.
      snprintf(suffix, sizeof suffix, "%s%u", "i", dbgrimshortiid(hdr->iid));
      hdr->ifr.flags |= 0x1;
    } else {
      snprintf(suffix, sizeof suffix, "%s%u_%s", "i", dbgrimshortiid(hdr->iid), name);
    }
    if (!dbgtfdFileInit(ctx, f, &dir.location.path, nullptr, DBGTF_IF_INHERIT | DBGTF_IF_DUMP)) kgerse(gp(ctx));
    if (!dbgtfdFileSetSuffix(ctx, f, suffix)) kgerse(gp(ctx));
    // The file layer decides the final name, so the location stored in the file row is read back
    // from it.
    if (!dbgtfdFileGetLoc(ctx, f, DBGTF_CH_DATA, &hdr->ifr.bfile.location)) kgerse(gp(ctx));
    dbgrimaif_add_incfile(ctx, ih);
    // The error-stack text as one NUL-ended record argument.
    std::string et = errtext ? std::string(errtext, errlen) : std::string();
    const char *func = "dbgrimbid_begin_incdump";
    if (!name) {
      char path[DBGRF_PATH_BUF + 70];
      if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, &hdr->ifr.bfile.location, path, 514, DBGRF_FORM_PHYS, 0, 0))
        kgerse(gp(ctx));
      // Written before the push, so these lines land in the file that was active until now and
      // tell its reader where the dump is.
      if (uint64_t ctl = dbgtPointCtl(ctx, 0, 1, DBGT_CTL_DISK, 0)) {
        uint32_t lo = uint32_t(ctl), hi = uint32_t(ctl >> 32);
        dbgtGrp g;
        memset(&g, 0, sizeof g);
        dbgtGrpB_int(&g, DBGT_GRP_SECT, ctx, 0, 0, lo, hi, func, nullptr,
                     DBGT_GTEXT("incident_file", "Incident %llu created, dump file: "), 1, kAttrUb8,
                     uint64_t(hdr->iid), kIncidentIdAttr);
        dbgtTrc_int(ctx, 0, 0, lo, hi, func, nullptr, DBGT_TEXT("%s\n"), 1, DBGA_STR, path);
        dbgtGrpE_int(&g, func, DBGT_TEXT(""), 0);
        errorStackGroup(ctx, func, et.c_str());
      }
    }
    if (!dbgtfFilePush(ctx, f)) kgerse(gp(ctx));
    pushed = true;
    // Now the dump file is on top: its first lines point back to the process trace file, so that
    // each file names the other.
    if (!name) {
      dbgtfFile *def = dbgtfdFileGetDefault(ctx);
      fileloc dl{};
      char dpath[DBGRF_PATH_BUF + 70];
      dpath[0] = 0;
      if (def) {
        if (!dbgtfdFileGetLoc(ctx, def, DBGTF_CH_DATA, &dl)) kgerse(gp(ctx));
        if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, &dl, dpath, 514, DBGRF_FORM_PHYS, 0, 0)) kgerse(gp(ctx));
      }
      if (uint64_t ctl = dbgtPointCtl(ctx, 0, 1, DBGT_CTL_DISK, 0)) {
        uint32_t lo = uint32_t(ctl), hi = uint32_t(ctl >> 32);
        dbgtTrc_int(ctx, 0, 0, lo, hi, func, nullptr, DBGT_TEXT("Dump continued from file: "), 0);
        dbgtTrc_int(ctx, 0, 0, lo, hi, func, nullptr, DBGT_TEXT("%s\n"), 1, kAttrStr, dpath, kFilenameAttr);
        errorStackGroup(ctx, func, et.c_str());
      }
      // The process trace file becomes a second file of the incident, marked 0x2, as it holds what
      // led up to the dump.
      if (def) {
        dbgrifr &fr = hdr->ifr;
        dbgrifr_init(&fr);
        fr.iid = hdr->iid;
        fr.flags = 0x2;
        fr.bfile.location = dl;
        dbgrimaif2_add_incfile_2(ctx, ih, &fr, (hdr->flags & DBGRIM_F_STAGED) != 0);
      }
    }
  });
  if (!ok && pushed) {
    // The caller counts the dump as not open: take the file back off.
    dbgtfFile *top = nullptr;
    if (dbgtfFilePop(ctx, &top) && top) (void)dbgtfdFileClose(ctx, top);
  }
  return ok;
}

// Opens a dump through a trace location instead of a trace file object. dbgrim_stop_incdump_old
// pops the same location again.
int dbgrim_start_incdump_old(dbgc *ctx, tloc *t, dbgriichd *ih, int32_t fileno, const char *tracename,
                             const char *name, int count) {
  return framed(ctx, [&] {
    if (!t || !ih || !tracename) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrim_start_incdump_old_1", 0);
    dbgristih *hdr = &ih->hdr;
    filehdl dir = hdr->ifr.bfile;
    dbgrifr_init(&hdr->ifr);
    hdr->ifr.bfile = dir;
    hdr->ifr.iid = hdr->iid;
    char suffix[64];
    // An empty name gives the same suffix as none, but only a null name marks the file as the main
    // dump.
    if (!name || !*name) {
      snprintf(suffix, sizeof suffix, "%s%u", "i", dbgrimshortiid(hdr->iid));
      if (!name) hdr->ifr.flags |= 0x1;
    } else {
      snprintf(suffix, sizeof suffix, "%s%u_%s", "i", dbgrimshortiid(hdr->iid), name);
    }
    fileloc &loc = hdr->ifr.bfile.location;
    if (!dbgrft_setup_trace_filename(ctx, &loc.file, fileno, tracename, suffix)) kgerse(gp(ctx));
    uint32_t flags = count ? uint32_t(DBGRFT_COUNT | DBGRFT_NUMBER) : uint32_t(DBGRFT_NUMBER);
    if (!dbgrft_tloc_push(ctx, t, &loc.path, &loc.file, DBGR_SVC_INCIDENT, flags, DBGRF_OF_APPEND | DBGRF_OF_CREATE))
      kgerse(gp(ctx));
    // The file row is added after the file has been opened, so a failed open leaves no row behind.
    dbgrimaif_add_incfile(ctx, ih);
  });
}

int dbgrim_stop_incdump_old(dbgc *ctx, tloc *t) {
  return framed(ctx, [&] {
    if (!t) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrim_stop_incdump_old_1", 0);
    if (!dbgrft_tloc_pop(ctx, t)) kgerse(gp(ctx));
  });
}

// Dumps nest, so they end in reverse order: f must be the active file, or an internal error is
// raised and nothing is popped.
int dbgrimeid_end_incdump(dbgc *ctx, dbgtfFile *f) {
  return framed(ctx, [&] {
    dbgtfFile *top = nullptr;
    if (!dbgtfGetActiveFile(ctx, &top) || top != f)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgrimeid_end_incdump:notTop", 0);
    if (!dbgtfFilePop(ctx, &top)) kgerse(gp(ctx));
    if (!dbgtfdFileClose(ctx, top)) kgerse(gp(ctx));
  });
}

// With entries = 0 only the dump's own data is synced. Otherwise the directory entries follow, for
// the dump file, then for the incident directory, and the process trace file comes last.
int dbgrim_sync_incdump(dbgc *ctx, dbgtfFile *f, int entries) {
  return framed(ctx, [&] {
    if (!f) kgesin(gp(ctx), dbgc_fac(ctx), "dbgrim_sync_incdump", 0);
    // The dump's files are new: their directory is synced with them.
    if (!dbgtfdFileSync(ctx, f, entries)) kgerse(gp(ctx));
    if (!entries) return;
    fileloc loc;
    if (!dbgtfdFileGetLoc(ctx, f, DBGTF_CH_DATA, &loc)) kgerse(gp(ctx));
    char path[DBGRF_PATH_BUF + 70];
    if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, &loc, path, sizeof path, DBGRF_FORM_PHYS, 0, 0)) kgerse(gp(ctx));
    // Cutting the file name leaves the incident directory, whose own entry in its parent is made
    // durable by sync_incdir_entry.
    if (char *slash = strrchr(path, '/')) {
      *slash = 0;
      sync_incdir_entry(ctx, path);
    }
    // The process trace file, which the dump's second row names.
    if (dbgtfFile *def = dbgtfdFileGetDefault(ctx))
      if (def != f && !dbgtfdFileSync(ctx, def, 1)) kgerse(gp(ctx));
  });
}
