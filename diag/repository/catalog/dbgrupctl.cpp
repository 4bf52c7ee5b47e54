// The repository control row: created with the home's relations, read by
// the schema checks and the purge, its policies set by SET CONTROL.
#include "diag/repository/catalog/dbgrupctl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/catalog/dbgrip.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/catalog/dbgripvc.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "kernel/kgapi.h"

namespace {

constexpr uint32_t kRid = 0;
constexpr uint16_t kNow = 0x7FFE;           // stored as the time of the write
// Has static storage because its address is bound when no home is current.
const uint32_t kNoHomeId = 0;

// The current home's id; bound by address, so it lives in the context.
const uint32_t *home_id(dbgc *ctx) {
  hvdhome *h = dbgr_cur_home(ctx);
  return h ? &h->hvdid : &kNoHomeId;
}

// Initialises the predicate afresh, so anything the caller needs from it must be saved before and
// put back after.
void select_home(dbgc *ctx, dbgrippred *pred) {
  dbgrippredi_init_pred_2(pred, DBGRUPCTL_PRED, nullptr);
  dbgrippred_add_bind(ctx, pred, const_cast<uint32_t *>(home_id(ctx)), 4, DBGRM_T_UB4, 1);
}

// Field 10 sets bit 2 of byte 1, the layout in which dbgripxdml_exec_dmlact reads the set.
void mark(dbgrippred *pred, uint32_t fid) { pred->updset[fid / 8] |= uint8_t(1u << (fid % 8)); }

// A decimal integer, optionally signed, and nothing else; fits 64 bits.
bool decimal(const char *t) {
  if (!t) return false;
  const char *p = t;
  if (*p == '+' || *p == '-') ++p;
  // Turns away an empty text and a sign on its own.
  if (!*p) return false;
  // The digits are checked by hand because strtoll accepts leading blanks and stops quietly at the
  // first other character, so "12h" would pass as 12.
  for (const char *q = p; *q; ++q)
    if (*q < '0' || *q > '9') return false;
  // strtoll sets errno on overflow but never clears it. 9223372036854775807 passes, and one more
  // is refused.
  errno = 0;
  (void)strtoll(t, nullptr, 10);
  return errno == 0;
}

}  // namespace

extern "C" {

extern const uint32_t dbgructl_default_hvdv = 1;

// Checks nothing itself, so the text must not be null. A negative number wraps: "-1" gives a value
// with all 64 bits set.
uint64_t dbgrup_conv_str2ub8(const char *text) { return uint64_t(int64_t(strtoll(text, nullptr, 10))); }

int dbgruprac_read_hvdctl(dbgc *ctx, dbgrupctl_rec *rec) {
  kgsmp *gp = ctx->gp;
  dbgripitcx itcx;
  dbgripclr_clear_itcx(&itcx);
  dbgrippred pred;
  select_home(ctx, &pred);
  if (!dbgrip_relation_iterator(ctx, &itcx, kRid, nullptr, DBGRIP_MODE_READ, rec, &pred)) kgerse(gp);
  // No row for this home is answered as 0, while failures are raised, so callers can tell the two
  // apart.
  if (itcx.flags & DBGRIPIT_EOD) return 0;
  if (!dbgripsit_stop_iterator_p(ctx, &itcx)) kgerse(gp);
  return 1;
}

int dbgrupctl_init(dbgc *ctx) {
  return dbgc_protect(ctx, [&] {
           dbgrupctl_rec rec;
           // An existing row is left as it is, so calling this again for the same home is
           // harmless.
           if (dbgruprac_read_hvdctl(ctx, &rec)) return;
           memset(&rec, 0, sizeof rec);
           rec.hvdid = *home_id(ctx);
           rec.longp_policy = DBGRUPCTL_LONGP_DEFAULT;
           rec.shortp_policy = DBGRUPCTL_SHORTP_DEFAULT;
           // The special length, not the value, asks for the time of the write, so the time fields
           // themselves stay zero.
           rec.last_mod_time_len = kNow;
           rec.create_time_len = kNow;
           rec.hvddir_version = 1;
           rec.hvdschm_version = DBGRIPVC_SCHEMA_VERSION;
           // A new home starts with the catalogue's current sum, so it matches at once and needs
           // no migration.
           rec.hvdschmv_summary = dbgripgsvs_get_schema_versum();
           rec.hvdalert_version = 1;
           dbgripitcx itcx;
           dbgripclr_clear_itcx(&itcx);
           if (!dbgrip_insdrv(ctx, &itcx, kRid, &rec, 1)) kgerse(ctx->gp);
         }) == 0
             ? 1
             : 0;
}

void dbgrupsacp_setup_hvdctl_query(dbgc *ctx, dbgrippred *pred) {
  select_home(ctx, pred);
  // Only the two policies are fetched, so a reader of this query must not use the record's other
  // fields.
  if (!dbgripafp_add_fldprj(ctx, pred, "shortp_policy") || !dbgripafp_add_fldprj(ctx, pred, "longp_policy"))
    kgerse(ctx->gp);
}

int dbgrupuac_update_hvdcntl(dbgc *ctx, dbgrippred *pred, dbgrupctl_rec *rec) {
  // The update set and its source survive the predicate's re-initialisation.
  uint8_t set[DBGRIP_UPDSET_BYTES];
  memcpy(set, pred->updset, sizeof set);
  // Has to stand between saving and restoring the set. Without the copy the caller's marks would
  // be lost and only the modification time written.
  select_home(ctx, pred);
  memcpy(pred->updset, set, sizeof set);
  mark(pred, DBGRUPCTL_FID_LASTMOD);
  rec->last_mod_time_len = kNow;
  pred->updsrc = rec;
  // The old row is fetched here, and the marked fields are then copied over it from rec. Without a
  // callback, an update that selects no row also ends in success.
  dbgrupctl_rec row;
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_UPDATE, kRid, &row, pred, nullptr, nullptr)) kgerse(ctx->gp);
  return 1;
}

int dbgrupsac_set_hvd_control(dbgc *ctx, const dbgrupctl_list *list) {
  kgsmp *gp = ctx->gp;
  return dbgc_protect(ctx, [&] {
           dbgrippred pred;
           // Clears the update set, so marking must not begin before this.
           dbgrippredi_init_pred_2(&pred, DBGRUPCTL_PRED, nullptr);
           dbgrupctl_rec rec;
           memset(&rec, 0, sizeof rec);
           // All pairs are checked before anything is written, so one bad pair leaves the row
           // unchanged. If a name comes twice the later value wins. A null or empty list updates
           // only the modification time.
           for (uint32_t i = 0; list && i < list->count; ++i) {
             const dbgrupctl_pair &p = list->pairs[i];
             // A missing name is mapped to the end marker, which the test below refuses like any
             // other unknown field.
             uint16_t fid = p.name ? dbgripmfn_map_fname2fid(ctx, kRid, p.name) : uint16_t(DBGRIP_ID_END);
             if (fid != DBGRUPCTL_FID_SHORTP && fid != DBGRUPCTL_FID_LONGP)
               kgesec1(gp, dbgc_fac(ctx), DBGRUPCTL_ERR_FIELD, KGE_STR(p.name ? p.name : ""));
             // A text that is no number would become 0 hours and empty the
             // home at the next purge.
             if (!decimal(p.value))
               kgesec2(gp, dbgc_fac(ctx), DBGRUPCTL_ERR_NUMBER, KGE_STR(p.value ? p.value : ""), KGE_STR(p.name));
             uint32_t v = uint32_t(dbgrup_conv_str2ub8(p.value));
             (fid == DBGRUPCTL_FID_SHORTP ? rec.shortp_policy : rec.longp_policy) = v;
             mark(&pred, fid);
           }
           dbgrupuac_update_hvdcntl(ctx, &pred, &rec);
         }) == 0
             ? 1
             : 0;
}

int dbgrupspp_set_pgpol(dbgc *ctx, int32_t shortp, int32_t longp) {
  return dbgc_protect(ctx, [&] {
           dbgrippred pred;
           dbgrippredi_init_pred_2(&pred, DBGRUPCTL_PRED, nullptr);
           dbgrupctl_rec rec;
           memset(&rec, 0, sizeof rec);
           // -1 leaves a policy alone, while 0 is a value and is written. With shortp 720 and
           // longp -1 only the short policy changes, as the zero in rec for the other is never
           // marked.
           if (shortp != -1) rec.shortp_policy = uint32_t(shortp), mark(&pred, DBGRUPCTL_FID_SHORTP);
           if (longp != -1) rec.longp_policy = uint32_t(longp), mark(&pred, DBGRUPCTL_FID_LONGP);
           dbgrupuac_update_hvdcntl(ctx, &pred, &rec);
         }) == 0
             ? 1
             : 0;
}

int dbgruprfid_refresh_hvdid(dbgc *ctx) {
  return dbgc_protect(ctx, [&] {
           dbgrippred pred;
           // Selects without a home id, because the row still holds the old one and a search for
           // the new id would not find it. For the same reason it calls the driver directly and
           // not dbgrupuac_update_hvdcntl, so the modification time is not touched.
           dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, nullptr);
           dbgrupctl_rec rec, row;
           memset(&rec, 0, sizeof rec);
           rec.hvdid = *home_id(ctx);
           mark(&pred, DBGRUPCTL_FID_HVDID);
           pred.updsrc = &rec;
           if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_UPDATE, kRid, &row, &pred, nullptr, nullptr)) kgerse(ctx->gp);
         }) == 0
             ? 1
             : 0;
}

int dbgrupusv_update_schema_version(dbgc *ctx, uint32_t sum) {
  return dbgc_protect(ctx, [&] {
           dbgrippred pred;
           dbgrippredi_init_pred_2(&pred, DBGRUPCTL_PRED, nullptr);
           dbgrupctl_rec rec;
           memset(&rec, 0, sizeof rec);
           rec.hvdschmv_summary = sum;
           // Only the sum is marked here, so the zeros in the rest of rec never reach the row.
           mark(&pred, DBGRUPCTL_FID_SUM);
           dbgrupuac_update_hvdcntl(ctx, &pred, &rec);
         }) == 0
             ? 1
             : 0;
}

}  // extern "C"
