// Interpreter routines of the packaging parameters.
#include "diag/package/dbgpd.h"

#include <cstring>

#include "diag/core/dbgcint.h"
#include "diag/language/dbgvext.h"
#include "diag/package/dbgpm.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/engine/dbgrmf.h"
#include "kernel/kge.h"
#include "platform/runtime/slrt.h"

namespace {

// Runs fn on each row of the predicate (rows read in update mode when
// they are written back).
template <class F>
void each_conf(dbgc *ctx, dbgrippred *pred, F &&fn) {
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  dbgpm_confrec rec;
  int rc = 1;
  bool stop = false;
  int err = dbgc_protect(ctx, [&] {
    while (!stop &&
           (rc = dbgrip_relation_iterator(ctx, &it, DBGPM_RID_CONF, nullptr, DBGRIP_MODE_READ, &rec, pred)) &&
           !(it.flags & DBGRIPIT_EOD))
      stop = fn(rec);
  });
  dbgripsit_stop_iterator_p(ctx, &it);
  if (err || !rc) kgerse(ctx->gp);
}

// Rewrites the row of one parameter; a missing parameter is left alone.
template <class F>
void change_conf(dbgc *ctx, uint32_t id, F &&change) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "parameter_id = :1");
  dbgrippred_add_bind(ctx, &pred, &id, 4, DBGRM_T_UB4, 1);
  dbgpm_confrec found[1];
  int n = 0;
  each_conf(ctx, &pred, [&](const dbgpm_confrec &r) {
    found[0] = r;
    n = 1;
    return true;
  });
  if (!n) return;
  change(found[0]);
  dbgpmUpsertConfPrm(ctx, &found[0]);
}

void out(dbgc *ctx, const char *fmt, const char *label, const char *text) {
  if (dbgvciso_output) dbgvciso_output(ctx, fmt, label, text);
}
void outn(dbgc *ctx, const char *label, uint32_t v) {
  if (dbgvciso_output) dbgvciso_output(ctx, "   %-22s %u\n", label, v);
}

}  // namespace

extern "C" {

uint32_t dbgpdGetConfigIdFromStr(dbgc *ctx, const char *name) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "parameter_id > 0");
  size_t len = strlen(name);
  uint32_t id = 0;
  each_conf(ctx, &pred, [&](const dbgpm_confrec &r) {
    if (r.name_len != len || len > 32) return false;
    char buf[33];
    memcpy(buf, r.name, len);
    buf[len] = 0;
    if (lstclo(buf, name) != 0) return false;
    id = r.parameter_id;
    return true;
  });
  return id;
}

uint32_t dbgpdGetConfigDef(dbgc *ctx, uint32_t id) {
  dbgpm_confrec r;
  return dbgpmGetConfig(ctx, id, &r) ? r.default_value : 0;
}

void dbgpdSetConfig(dbgc *ctx, uint32_t id, uint32_t value) {
  change_conf(ctx, id, [&](dbgpm_confrec &r) { r.value = value; });
}

void dbgpdSetConfigMax(dbgc *ctx, uint32_t id, uint32_t maximum) {
  change_conf(ctx, id, [&](dbgpm_confrec &r) { r.maximum = maximum; });
}

const char *dbgpdGetUnitStr(uint32_t unit) {
  switch (unit) {
    case 1: return "Number";
    case 2: return "Minutes";
    case 3: return "Hours";
    case 4: return "Days";
    case 5: return "Bytes";
    default: return "Invalid unit!";
  }
}

int dbgpdShowConfigRec(dbgc *ctx, uint32_t id, uint32_t showhidden) {
  dbgpm_confrec r;
  if (!dbgpmGetConfig(ctx, id, &r)) return 0;
  if (!showhidden && (r.flags & 0x1)) return 1;
  char name[33], desc[201];
  memcpy(name, r.name, r.name_len > 32 ? 32 : r.name_len);
  name[r.name_len > 32 ? 32 : r.name_len] = 0;
  memcpy(desc, r.description, r.description_len > 200 ? 200 : r.description_len);
  desc[r.description_len > 200 ? 200 : r.description_len] = 0;
  if (dbgvciso_output) dbgvciso_output(ctx, "PARAMETER INFORMATION:\n");
  // Labels left-justified in 22 columns, blank padded.
  outn(ctx, "PARAMETER_ID", r.parameter_id);
  out(ctx, "   %-22s %s\n", "NAME", name);
  out(ctx, "   %-22s %s\n", "DESCRIPTION", desc);
  out(ctx, "   %-22s %s\n", "UNIT", dbgpdGetUnitStr(r.unit));
  outn(ctx, "VALUE", r.value);
  outn(ctx, "DEFAULT_VALUE", r.default_value);
  outn(ctx, "MINIMUM", r.minimum);
  outn(ctx, "MAXIMUM", r.maximum);
  outn(ctx, "FLAGS", r.flags);
  if (dbgvciso_output) dbgvciso_output(ctx, "\n");
  return 1;
}

void dbgpdShowConfig(dbgc *ctx, uint32_t showhidden) {
  for (uint32_t id = 1; id <= DBGPM_PARAM_COUNT; ++id) dbgpdShowConfigRec(ctx, id, showhidden);
}

}  // extern "C"
