// The public user-action operations: definitions, actions attached to
// incidents, parameter values and incidents of a user-reported type.
#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/extractor/dbgemd.h"
#include "diag/extractor/dbgeum.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/incident/dbgrimapi.h"
#include "kernel/kgapi.h"

namespace {

using dbgcfr::framed;
using dbgcfr::gp;

[[noreturn]] void arg_err(dbgc *ctx, uint32_t pos) { kgesec1(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_ARG, KGE_NUM(pos)); }

// An action attached from outside must not race the incident the
// extractor is still building, and sees the staged incidents swept.
void settle(dbgc *ctx, const char *tag, uint64_t iid, uint32_t gid) {
  if (dbgemdIsIncStaged(ctx)) dbgc_ierr(ctx, tag, 2, iid, uint64_t(gid));
  if (!dbgrimswir_sweep_inc_range(ctx, 0, 0, nullptr)) kgerse(gp(ctx));
}

}  // namespace

extern "C" {

int dbgeuAddActionDef(dbgc *ctx, dbgeumactdef *defs, uint16_t ndefs, dbgeumprmdef *prms, uint16_t nprms) {
  return framed(ctx, [&] {
    if (!defs) arg_err(ctx, 2);
    if (!ndefs) arg_err(ctx, 3);
    if (!prms) arg_err(ctx, 4);
    if (!nprms) arg_err(ctx, 5);
    // A run has room for 8 parameters and their values.
    for (uint16_t i = 0; i < ndefs; ++i)
      if (defs[i].num_parameters > DBGEU_MAX_PRM)
        kgesec3(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_TOOLONG, KGE_NUM(2), KGE_NUM(defs[i].num_parameters),
                KGE_NUM(DBGEU_MAX_PRM));
    for (uint16_t i = 0; i < nprms; ++i)
      if (prms[i].dflt_len > DBGEU_VALUE_MAX)
        kgesec3(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_TOOLONG, KGE_NUM(4), KGE_NUM(prms[i].dflt_len),
                KGE_NUM(DBGEU_VALUE_MAX));
    for (uint16_t i = 0; i < ndefs; ++i) dbgeumUpsertActDef(ctx, &defs[i]);
    for (uint16_t i = 0; i < nprms; ++i) dbgeumUpsertPrmDef(ctx, &prms[i]);
  });
}

int dbgeuAddActions(dbgc *ctx, dbgeumact *acts, uint16_t nacts, dbgeumprm *prms, uint16_t nprms) {
  return framed(ctx, [&] {
    if (!acts) arg_err(ctx, 2);
    if (!nacts) arg_err(ctx, 3);
    // A count without its array would be read from nowhere.
    if (nprms && !prms) arg_err(ctx, 4);
    for (uint16_t i = 0; i < nprms; ++i)
      if (prms[i].parameter_value_len > DBGEU_VALUE_MAX)
        kgesec3(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_TOOLONG, KGE_NUM(4), KGE_NUM(prms[i].parameter_value_len),
                KGE_NUM(DBGEU_VALUE_MAX));
    for (uint16_t i = 0; i < nacts; ++i) dbgeumUpsertAct(ctx, &acts[i]);
    for (uint16_t i = 0; i < nprms; ++i) dbgeumUpsertPrm(ctx, &prms[i]);
  });
}

int dbgeuAddActionRec(dbgc *ctx, uint64_t iid, uint32_t gid, uint32_t source, uint32_t flags) {
  return framed(ctx, [&] {
    settle(ctx, "dbgeuAddActionRec_1", iid, gid);
    if (!iid) arg_err(ctx, 2);
    if (!gid) arg_err(ctx, 3);
    const UserActDef *d = dbgfGidKind(gid) == DBGF_KIND_USERACT
                              ? static_cast<const UserActDef *>(dbgfcsIlcsGetDef(ctx, gid)) : nullptr;
    if (!d || !d->name) kgesec1(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_NODEF, KGE_NUM(gid));
    dbgeumact a{};
    a.incident_id = iid;
    size_t n = strnlen(d->name, sizeof a.action_name);
    memcpy(a.action_name, d->name, n);
    a.action_name_len = uint16_t(n);
    a.invocation_id = dbgeumCntActionInv(ctx, iid, a.action_name, a.action_name_len) + 1;
    a.status = d->nparams ? DBGEU_ST_INCOMPLETE : DBGEU_ST_READY;
    a.action_source = source;
    a.flags = flags;
    dbgeumInsertAct(ctx, &a);
  });
}

int dbgeuAddParameterRec(dbgc *ctx, uint64_t iid, uint32_t gid, const char *value, uint16_t len) {
  return framed(ctx, [&] {
    settle(ctx, "dbgeuAddParameterRec_1", iid, gid);
    if (!iid) arg_err(ctx, 2);
    if (!gid) arg_err(ctx, 3);
    if (!value) arg_err(ctx, 4);
    // The run copies a value with its terminator into 256 bytes.
    if (len > DBGEU_VALUE_MAX)
      kgesec3(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_TOOLONG, KGE_NUM(5), KGE_NUM(len), KGE_NUM(DBGEU_VALUE_MAX));
    const UserActPrmDef *pd = dbgfGidKind(gid) == DBGF_KIND_USERACTPRM
                                  ? static_cast<const UserActPrmDef *>(dbgfcsIlcsGetDef(ctx, gid)) : nullptr;
    if (!pd) kgesec1(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_NOPRMDEF, KGE_NUM(gid));
    const UserActDef *d = pd->actgid && dbgfGidKind(pd->actgid) == DBGF_KIND_USERACT
                              ? static_cast<const UserActDef *>(dbgfcsIlcsGetDef(ctx, pd->actgid)) : nullptr;
    if (!d || !d->name) kgesec1(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_NODEF, KGE_NUM(pd->actgid));
    dbgeumprm v{};
    v.incident_id = iid;
    memcpy(v.parameter_value, value, len);
    v.parameter_value_len = len;
    size_t n = strnlen(d->name, sizeof v.action_name);
    memcpy(v.action_name, d->name, n);
    v.action_name_len = uint16_t(n);
    v.invocation_id = dbgeumCntActionInv(ctx, iid, v.action_name, v.action_name_len);
    v.position = pd->pos;
    size_t pn = pd->prmname ? strnlen(pd->prmname, sizeof v.parameter_name) : 0;
    memcpy(v.parameter_name, pd->prmname, pn);
    v.parameter_name_len = uint16_t(pn);
    dbgeumUpsertPrm(ctx, &v);
  });
}

int dbgeuSetParameters(dbgc *ctx, dbgeumprm *prms, uint16_t nprms) {
  return framed(ctx, [&] {
    if (!prms) arg_err(ctx, 2);
    if (!nprms) arg_err(ctx, 3);
    for (uint16_t i = 0; i < nprms; ++i) {
      dbgeumprm &r = prms[i];
      if (r.parameter_value_len > DBGEU_VALUE_MAX)
        kgesec3(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_TOOLONG, KGE_NUM(2), KGE_NUM(r.parameter_value_len),
                KGE_NUM(DBGEU_VALUE_MAX));
      dbgeumactdef def;
      if (!dbgeumReadActionDef(ctx, r.action_name, r.action_name_len, &def))
        kgesec1(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_NODEF, KGE_TXT(r.action_name, r.action_name_len));
      dbgeumprmdef pd;
      if (!dbgeumReadActionPrmDef(ctx, r.action_name, r.action_name_len, r.position, &pd))
        kgesec2(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_NOPRMDEF, KGE_TXT(r.action_name, r.action_name_len),
                KGE_NUM(r.position));
      dbgeumprm old;
      if ((pd.flags & DBGEU_PF_SETONCE) &&
          dbgeumReadActionPrm(ctx, r.incident_id, r.action_name, r.action_name_len, r.invocation_id, r.position, &old))
        kgesec2(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_SETONCE, KGE_TXT(r.action_name, r.action_name_len),
                KGE_NUM(r.position));
    }
    for (uint16_t i = 0; i < nprms; ++i) dbgeumUpsertPrm(ctx, &prms[i]);
  });
}

int dbgeuCreateIncident(dbgc *ctx, const char *type, uint64_t *iid) {
  return framed(ctx, [&] {
    if (!type) arg_err(ctx, 2);
    if (!iid) arg_err(ctx, 3);
    size_t tl = strlen(type);
    uint16_t len = uint16_t(tl > 30 ? 30 : tl);
    dbgeuminctype t;
    if (!dbgeumReadIncidentType(ctx, type, len, &t)) kgesec1(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_NOTYPE, KGE_STR(type));
    dbgeumVerifyMappedActions(ctx, t.type_name, t.type_name_len);
    dbgc_heap_scoped<dbgriichd> h(ctx, "dbgeuCreateIncident handle");
    if (!dbgrim_init_ichd(ctx, h.p)) kgerse(gp(ctx));
    uint64_t n = 0;
    if (!dbgripasq2_alloc_newseq_2(ctx, DBGEUM_RID_INCTYPE, nullptr, nullptr, &n, 1)) kgerse(gp(ctx));
    // Each incident of a type is a problem of its own.
    char *pk = h.p->hdr.pkey;
    snprintf(pk, sizeof h.p->hdr.pkey, "%*.*s %llu", int(t.type_name_len), int(t.type_name_len), t.type_name,
             static_cast<unsigned long long>(n));
    for (uint16_t i = 0; i < t.type_name_len; ++i)
      if (pk[i] == '_') pk[i] = ' ';
    h.p->hdr.pkey_len = uint16_t(strlen(pk));
    h.p->hdr.icr.flags |= 4;
    if (!dbgrim_create_incident(ctx, &h.p->hdr, 0)) kgerse(gp(ctx));
    dbgeumAddMappedActions(ctx, type, len, h.p->hdr.iid);
    *iid = h.p->hdr.iid;
  });
}

}  // extern "C"
