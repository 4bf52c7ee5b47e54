// Schema versions: the version sum, the home's match, the version check of
// an opened relation, its initialised mark and migration to the catalogue.
#include "diag/repository/catalog/dbgripvc.h"

#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/catalog/dbgripcr.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/home/dbgr_up.h"
#include "diag/repository/catalog/dbgrupctl.h"
#include "kernel/kgapi.h"

namespace {

// Counted in the sum: registered, stored, not a test relation, view or
// fetched relation, and not left out on purpose.
constexpr uint32_t kNotSummed = DBGRIP_F_TEST | DBGRIP_F_NOTSTORED | DBGRIP_F_PARSED | DBGRIP_F_PUBLIC |
                                DBGRIP_F_NOVERSUM;

// Serves as the control relation's id and as its index into dbgriprit, so that relation has to
// stay the table's first entry.
constexpr uint32_t kRidControl = 0;

// Without a home context the answer is false, so callers need no null check of their own.
bool test_mode(dbgc *ctx) {
  dbgrhvdctx *h = dbgr_hvd(ctx);
  return h && (h->flags & DBGR_F_TOOLCMD);
}

// Either sign is enough, a callback in the entry or the flag. The version sum and the migration
// loop both leave such relations out.
bool fetched(const dbgripri *ri) { return ri->fcb || (ri->flag & DBGRIP_F_FETCHCB); }

// The control row, or 48321 with the control relation's name.
void read_control(dbgc *ctx, dbgrupctl_rec *row) {
  kgsmp *gp = ctx->gp;
  int found = 0;
  // An error while reading and an absent row both end in the same raise below, so a caller that
  // gets control back has a filled row.
  int err = dbgc_protect(ctx, [&] { found = dbgruprac_read_hvdctl(ctx, row); });
  if (err || !found) kgesec1(gp, dbgc_fac(ctx), DBGRIPCR_ERR_NONAME, KGE_STR(dbgriprit[kRidControl].rname));
}

}  // namespace

extern "C" {

// Adds up the versions of the counted relations. With counted versions 3 and 2 and a test relation
// at 5 the sum is 5. Only the total is stored and compared by size, so a version has to go up when
// its relation changes, and no other may go down to offset it.
uint32_t dbgripgsvs_get_schema_versum(void) {
  uint32_t sum = 0;
  for (const dbgripri *ri = dbgriprit; ri->rid != DBGRIP_RID_END; ++ri)
    if ((ri->flag & DBGRIP_F_REGISTERED) && !(ri->flag & kNotSummed) && !fetched(ri)) sum += ri->ver;
  return sum;
}


int dbgripsvsm_schema_versum_matched(dbgc *ctx, const dbgrupctl_rec *row) {
  (void)ctx;
  // A sum of 0 means none is stored, and the row's plain schema version decides. With any other
  // sum the schema version is not looked at, and the sums must be equal: a higher stored sum is a
  // mismatch too.
  if (row->hvdschmv_summary == 0) return row->hvdschm_version == DBGRIPVC_SCHEMA_VERSION;
  return row->hvdschmv_summary == dbgripgsvs_get_schema_versum();
}

int dbgripchvdv_check_hvd_version(dbgc *ctx, const char *name) {
  dbgrupctl_rec row;
  read_control(ctx, &row);
  if (dbgripsvsm_schema_versum_matched(ctx, &row)) return 1;
  kgesec3(ctx->gp, dbgc_fac(ctx), DBGRIPVC_ERR_MISMATCH, KGE_STR(name), KGE_NUM(DBGRIPVC_SCHEMA_VERSION),
          KGE_NUM(row.hvdschm_version));
}

int dbgripnsm_need_schema_migration(dbgc *ctx, uint32_t sum) {
  // Zero means that the caller does not know the stored sum. Reading it here can raise 48321, even
  // for a home that the next test would turn away. A row whose own sum is 0 counts as older than
  // any positive catalogue sum.
  if (!sum) {
    dbgrupctl_rec row;
    read_control(ctx, &row);
    sum = row.hvdschmv_summary;
  }
  dbgrhvdctx *h = dbgr_hvd(ctx);
  if (h && h->cursel != 0) return 0;
  // A sum above the catalogue's was written by a newer program.
  return sum < dbgripgsvs_get_schema_versum() ? 1 : 0;
}

// The check for need runs outside the protected block, so an unreadable control row is raised to
// the caller whatever swallow says. Only errors of the migration itself are caught.
void dbgripmsn_migrate_schema_main(dbgc *ctx, uint32_t sum, int swallow) {
  if (!ctx || !dbgr_hvd(ctx)) return;
  if (!dbgripnsm_need_schema_migration(ctx, sum)) return;
  int err = dbgc_protect(ctx, [&] {
    if (!dbgripams_automigr_schema(ctx, 0)) kgerse(ctx->gp);
  });
  // With swallow zero the error stays recorded and the function still returns normally, so the
  // caller has to look at the error stack to learn of the failure.
  if (err && swallow) kgeres_where(ctx->gp, "dbgripmsn_migrate_schema_main");
}

int dbgripams_automigr_schema(dbgc *ctx, uint32_t opts) {
  kgsmp *gp = ctx->gp;
  int err = dbgc_protect(ctx, [&] {
    for (const dbgripri *ri = dbgriprit; ri->rid != DBGRIP_RID_END; ++ri) {
      // Test relations are migrated only under a tool command, although their versions are never
      // part of the sum.
      bool chosen = (ri->flag & DBGRIP_F_REGISTERED) || ((ri->flag & DBGRIP_F_TEST) && test_mode(ctx));
      if (!chosen || (ri->flag & DBGRIP_F_NOTSTORED) || fetched(ri)) continue;
      // The first failure leaves the loop before the sum is written. The stored sum then stays
      // below the catalogue's, and the next check asks for migration again.
      if (!dbgripmr_migrate_relation(ctx, ri->rid, opts | DBGRMMDMR_OPT_SKIP)) kgerse(gp);
    }
    // The sum goes in last, since it states that all chosen relations are up to date. A home
    // without a control file has no row to hold it, and that is no error.
    if (dbgripcr_file_present(ctx, dbgriprit[kRidControl].rname, nullptr) &&
        !dbgrupusv_update_schema_version(ctx, dbgripgsvs_get_schema_versum()))
      kgerse(gp);
  });
  return err ? 0 : 1;
}

void dbgripcfd_create_flddefs(dbgc *ctx, const dbgripri *ri, dbgrmmdrh **defs, uint32_t max, uint32_t *count) {
  kgsmp *gp = ctx->gp;
  uint32_t n = 0;
  // The fields are counted before the first one is created, so a catalogue entry with too many
  // raises with nothing built.
  for (const dbgripfi *fi = ri->fifp; fi && fi->fid != DBGRIP_ID_END; ++fi) {
    if (++n > max)
      kgesin(gp, dbgc_fac(ctx), "dbgripcfd_3: maxfield count exceeded", 3, KGE_STR(fi->fname), KGE_NUM(max),
             KGE_NUM(n));
  }
  *count = 0;
  for (const dbgripfi *fi = ri->fifp; fi && fi->fid != DBGRIP_ID_END; ++fi) {
    dbgripcr_field_rules(ctx, fi, "dbgripcfd_1: missing surrogate", "dbgripcfd_2: Illegal UserDf Surg");
    const void *sv = nullptr;
    uint16_t sl = 0;
    dbgripcr_field_surrogate(fi, &sv, &sl);
    // The engine is given "may be null", the reverse of the catalogue's not-null flag. Fields
    // already created hang on defs if this raises, and dbgripmr_migrate_relation closes them.
    if (!dbgrmmdcf_create_field(ctx, defs, fi->fname, fi->dtyp, fi->size, (fi->flg & DBGRIP_FF_NOTNULL) ? 0 : 1, sv, sl))
      kgerse(gp);
    ++*count;
  }
}

void dbgripckd_create_keydefs(dbgc *ctx, const dbgripri *ri, dbgrmmdkdef *defs, uint32_t max, uint32_t *count) {
  kgsmp *gp = ctx->gp;
  uint32_t n = 0;
  for (const dbgripki *ki = ri->kifp; ki && ki->kid != DBGRIP_ID_END; ++ki) {
    if (++n > max)
      kgesin(gp, dbgc_fac(ctx), "dbgripckd_1: maxkey count exceeded", 3, KGE_STR(ki->kname), KGE_NUM(max), KGE_NUM(n));
  }
  *count = 0;
  for (const dbgripki *ki = ri->kifp; ki && ki->kid != DBGRIP_ID_END; ++ki) {
    dbgrmmdkdef &d = defs[(*count)++];
    memset(&d, 0, sizeof d);
    d.name = ki->kname;
    int16_t k = 0;
    // The names end at a null entry, which is tested before the limit, so a key with exactly
    // DBGRMMDMR_KEY_FIELDS names is accepted and one more raises before it is written.
    for (; ki->kfn[k]; ++k) {
      // The engine's definition holds this many names.
      if (k >= DBGRMMDMR_KEY_FIELDS)
        kgesin(gp, dbgc_fac(ctx), "dbgripckd_2: maxkey field count exceeded", 2, KGE_STR(ki->kname),
               KGE_NUM(DBGRMMDMR_KEY_FIELDS));
      d.fields[k] = ki->kfn[k];
    }
    d.field_cnt = k;
    // The memset left 0 here, so this has to be set after it.
    d.key_obj = -1;
  }
}

// Builds the field and key definitions from the catalogue entry and hands them to the engine.
// Errors are caught and answered as 0, so callers raise them again if they want to stop.
int dbgripmr_migrate_relation(dbgc *ctx, uint32_t rid, uint32_t opts) {
  kgsmp *gp = ctx->gp;
  dbgrmmdrh *def = nullptr;
  int err = dbgc_protect(ctx, [&] {
    if (rid == DBGRIP_RID_END) kgesin(gp, dbgc_fac(ctx), "dbgripmg_1: illegal rid", 1, KGE_NUM(rid));
    const dbgripri *ri = dbgrip_rinfo_rid(ctx, rid);
    uint32_t nf = 0, nk = 0;
    dbgripcfd_create_flddefs(ctx, ri, &def, DBGRIPVC_MAX_FIELDS, &nf);
    dbgrmmdkdef keys[DBGRIPVC_MAX_KEYS];
    dbgripckd_create_keydefs(ctx, ri, keys, DBGRIPVC_MAX_KEYS, &nk);
    // The migration owns the definition from here, on success and failure.
    dbgrmmdrh *d = def;
    // Cleared before the call, so that the cleanup below closes a definition only when building it
    // or its keys failed, and never one the engine has taken over.
    def = nullptr;
    if (!dbgrmmdmr_migrate_relation(ctx, d, ri->rname, keys, int16_t(nk), ri->ver, opts)) kgerse(gp);
  });
  if (def) {
    // Closing may add errors of its own. Dropping back to this height keeps the first failure on
    // top.
    int32_t top = kgetop(gp);
    dbgrmmdcra_close_record_access(ctx, &def, 1);
    kge::drop_to(gp, top);
  }
  return err ? 0 : 1;
}

// A home with cursel 0 may always migrate. Any other may do so only when a tool command opened the
// relation for update.
int dbgriphokm_home_okto_migrate(dbgc *ctx, dbgripitcx *itcx) {
  dbgrhvdctx *h = dbgr_hvd(ctx);
  if (!h || h->cursel == 0) return 1;
  return test_mode(ctx) && itcx->mode == DBGRIP_MODE_UPDATE ? 1 : 0;
}

uint32_t dbgriprvc_rltn_version_check(dbgc *ctx, dbgripitcx *itcx, int first) {
  (void)first;
  kgsmp *gp = ctx->gp;
  const dbgripri *e = itcx->rip;
  if (!e || e->rid >= DBGRIP_RID_COUNT || !(e->flag & DBGRIP_F_CATALOGUED) || !itcx->rh || !itcx->rh->shared)
    return DBGRIPVC_CURRENT;
  // A definition registered without its file (repair, a reader in a client
  // home) carries no stored version or mark to act on.
  if (itcx->rh->shared->flags & DBGRMMD_SF_NOFILE) return DBGRIPVC_CURRENT;
  uint32_t s = itcx->rh->shared->stored_version;
  if (s == e->ver) {
    dbgrhvdctx *h = dbgr_hvd(ctx);
    bool running = h && (h->flags & DBGR_F_RELCREATE);
    // The mark matters only for relations that need initialising, in a home that may be changed.
    // While a relation is being created its mark may not be written yet, so that case counts as
    // current.
    if (running || !(e->flag & DBGRIP_F_INIT) || !dbgriphokm_home_okto_migrate(ctx, itcx)) return DBGRIPVC_CURRENT;
    uint32_t words[2];
    dbgripci ci;
    dbgripgrhci_get(ctx, itcx->rh, words, &ci);
    return words[0] != DBGRMMD_CI_UNSET && (ci.state & DBGRIPVC_INIT_DONE) ? DBGRIPVC_CURRENT : DBGRIPVC_REINIT;
  }
  // With version 5 and cmpv 3, a stored 2 raises 48317 and a stored 6 raises 48318. Stored 3 or 4
  // gives MIGRATE, or 48313 when the home may not be migrated.
  if (s < e->cmpv) kgesec2(gp, dbgc_fac(ctx), DBGRIPVC_ERR_TOOOLD, KGE_STR(e->rname), KGE_NUM(s));
  if (s > e->ver) kgesec2(gp, dbgc_fac(ctx), DBGRIPVC_ERR_TOONEW, KGE_STR(e->rname), KGE_NUM(s));
  // An older file that may be brought up to date is migrated now, also for
  // a reader: recreating it in memory would only fail the next open.
  if (dbgriphokm_home_okto_migrate(ctx, itcx)) return DBGRIPVC_MIGRATE;
  kgesec2(gp, dbgc_fac(ctx), DBGRIPVC_ERR_NOMIGRATE, KGE_STR(e->rname), KGE_NUM(s));
}

void dbgripsrhci_set(dbgc *ctx, const char *name, const dbgripci *ci) {
  // State takes the high half of word 0: state 1 with spare1 2 gives 0x00010002. dbgripgrhci_get
  // splits it the same way, so the two must change together.
  uint32_t w[2] = {uint32_t(ci->state) << 16 | ci->spare1, ci->spare2};
  if (!dbgrmmdci_client_info_op(ctx, nullptr, name, w, 1)) kgerse(ctx->gp);
}

// Reads through an open relation, whereas the setter goes by name. The raw words are handed back
// as well, because the version check compares word 0 as a whole with the unset value.
void dbgripgrhci_get(dbgc *ctx, dbgrmmdrh *rh, uint32_t words[2], dbgripci *ci) {
  if (!dbgrmmdci_client_info_op(ctx, rh, nullptr, words, 0)) kgerse(ctx->gp);
  ci->state = uint16_t(words[0] >> 16);
  ci->spare1 = uint16_t(words[0]);
  ci->spare2 = words[1];
}

}  // extern "C"
