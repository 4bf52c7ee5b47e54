// The definition registry.
#include "diag/core/dbgfcs.h"

#include <cstring>

#include "diag/core/dbgc.h"
#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcint.h"
#include "diag/core/dbgfco.h"
#include "diag/core/dbgfilcs.h"
#include "kernel/kgapi.h"
#include "platform/runtime/sldbgc.h"
#include "platform/runtime/slrt.h"

#pragma weak dbgecTagDumpDef
#pragma weak dbgecTagRegNotifier
#pragma weak dbgefcsDumpDef
#pragma weak dbgerRulesRegNfy
#pragma weak dbgemdkDumpDef
#pragma weak dbgepkiDumpDef
#pragma weak dbgerFastRulesRegNfy

namespace {

// The process mutex around changes of the registry.
struct RegLock {
  RegLock() { sltsima(&dbgc_pgbl.mutex); }
  ~RegLock() { sltsimr(&dbgc_pgbl.mutex); }
  RegLock(const RegLock &) = delete;
  RegLock &operator=(const RegLock &) = delete;
};

// Per kind, bit l set while library l has a table of it: a walk over all
// libraries visits only those rows, not one line of the registry per
// library. Set after the table is published, cleared before it goes.
static_assert(DBGF_LIB_COUNT <= 32, "a library bit per kind");
uint32_t kind_libs[DBGF_KIND_COUNT];

}  // namespace

extern "C" {

RegDef dbgfcsRegDefTab[DBGF_LIB_COUNT][DBGF_KIND_COUNT];
uint32_t dbgfcsRegGen;

const dbgfcsLibDef dbgfcsLibDefTab[DBGF_LIB_COUNT + 1] = {
    {0, 0, nullptr, nullptr},
    {0, 1, "KORVI", "KORVI Library"},
    {0, 1, "KALVO", "KALVO Library"},
    {0, 1, "KALVOSV", "KALVOSV Library"},
    {0, 1, "BREVIN", "BREVIN Library"},
    {0, 1, "HVDCI", "HVDCI Library"},
    {0, 1, "TARIM", "TARIM Library"},
    {0, 2, "PELKO", "PELKO Library"},
    {0, 4, "TVKNET", "TVKNET Library"},
    {0, 5, "KRX", "KRX Library"},
    {0, 1, "GORLE", "GORLE Library"},
    {0, 6, "FERNO", "FERNO Library"},
    {0, 7, "JOVUN", "JOVUN Library"},
    {0, 3, "QUARN1", "QUARN1 Library"},
    {0, 3, "QUARN2", "QUARN2 Library"},
    {0, 3, "QUARN3", "QUARN3 Library"},
    {0, 1, "YKT", "YKT Library"},
    {0, 2, "RASKE", "RASKE Server"},
    {0, 1, "TOVIK", "TOVIK Library"},
    {0, 1, "ZELMA", "ZELMA Library"},
    {0, 0, nullptr, nullptr},
};

#define KIND(ver, nm, desc, T, fld, dump, nfy) \
  {0, ver, nm, desc, uint32_t(sizeof(T)), uint32_t(offsetof(T, fld)), dump, nullptr, nfy}

const dbgfcsIlcsDef dbgfcsIlcsDefTab[DBGF_KIND_COUNT] = {
    {}, {}, {}, {}, {},
    KIND(1, "Components", "ILCS for Components", CompDef, name, dbgfcoDumpDef, nullptr),
    KIND(1, "Attributes", "ILCS for Attributes", AttrDef, name, nullptr, nullptr),
    KIND(1, "Tags", "ILCS for Tags", TagDef, name, dbgecTagDumpDef, dbgecTagRegNotifier),
    KIND(1, "FCRules", "ILCS for FC Rules", FCRuleDef, name, dbgefcsDumpDef, nullptr),
    KIND(1, "Facility", "ILCS for Facility", FacDef, name, nullptr, nullptr),
    KIND(1, "GXK_ExtErr", "ILCS for GXK handled external errors", ExtErrDef, name, nullptr,
         nullptr),
    KIND(1, "GXK_ProbKey", "ILCS for GXK Problem Key", ProbKeyDef, name, nullptr, nullptr),
    KIND(1, "Debug_Action", "ILCS for Debug Action", ActDef, name, nullptr, nullptr),
    KIND(1, "GXK_Rule", "ILCS for GXK Rule", RuleDef, name, nullptr, dbgerRulesRegNfy),
    KIND(1, "Metadata_Key", "ILCS for Metadata Key", MDKeyDef, name, dbgemdkDumpDef, nullptr),
    KIND(1, "ProbKeyImpacts", "ILCS for Problem Key Impacts", PKImpDef, probkey,
         dbgepkiDumpDef, nullptr),
    KIND(1, "Operations", "ILCS for Operations", OpDef, name, dbgfopDumpDef, nullptr),
    KIND(1, "Impacts", "ILCS for Impacts", ImptDef, name, dbgimptDumpDef, nullptr),
    KIND(3, "User_Actions", "ILCS for User Actions", UserActDef, name, nullptr, nullptr),
    KIND(2, "User_Action_Parameters", "ILCS for User Action Parameters", UserActPrmDef, name,
         nullptr, nullptr),
    KIND(2, "User_Incident_Types", "ILCS for User-reported Incident Types", UserIncTypeDef,
         name, nullptr, nullptr),
    KIND(2, "User_Incident_Action_Map", "ILCS for User-reported Incident to Action Mapping",
         UserIncActMapDef, name, nullptr, nullptr),
    KIND(1, "Debug_Event", "ILCS for Debug Event", EventDef, name, nullptr, nullptr),
    KIND(1, "Trace_Record_Fmt_CB", "ILCS for trace record formatting callbacks", RecFmtCbDef,
         name, nullptr, nullptr),
    KIND(1, "Trace_Pool", "ILCS for declaring a trace pool", TrcPoolDef, name, nullptr,
         nullptr),
    KIND(1, "GXK_IntErrFlg", "ILCS for Internal Error flags for GXK handling", IntErrFlgDef,
         name, nullptr, nullptr),
    KIND(1, "GXK_Fast_Rule", "ILCS for GXK Fast Rule", dbgeFastRuleDef, name, nullptr,
         dbgerFastRulesRegNfy),
    KIND(1, "GeneralConfigurationSource", "ILCS for General Configuration Source",
         DBGGCSourceDef, name, nullptr, nullptr),
    KIND(1, "FCActv", "ILCS for FC Activation", FCActvDef, name, nullptr, nullptr),
};
#undef KIND

const char *dbgfcsDefName(uint32_t kind, const void *def) {
  if (!def || kind >= DBGF_KIND_COUNT || dbgfcsIlcsDefTab[kind].recsize == 0) return nullptr;
  const char *name;
  memcpy(&name, static_cast<const char *>(def) + dbgfcsIlcsDefTab[kind].nameoff, sizeof name);
  return name;
}

RegDef *dbgfcsGetRegisterDef(dbgc *ctx, uint32_t lib, uint32_t kind) {
  if (lib == 0 || lib >= DBGF_LIB_COUNT)
    dbgc_ierr(ctx, "dbgfcsGetRegisterDef:1", 2, uint64_t(lib), uint64_t(DBGF_LIB_COUNT));
  if (kind >= DBGF_KIND_COUNT)
    dbgc_ierr(ctx, "dbgfcsGetRegisterDef:2", 2, uint64_t(kind), uint64_t(DBGF_KIND_COUNT));
  return &dbgfcsRegDefTab[lib][kind];
}

void dbgfcsIlcsRegister(dbgc *ctx, uint32_t lib, uint32_t kind, uint32_t version,
                        uint32_t elsize, uint32_t count, const void *const *table) {
  RegDef *reg = dbgfcsGetRegisterDef(ctx, lib, kind);
  const dbgfcsIlcsDef &krow = dbgfcsIlcsDefTab[kind];
  // Every new context registers the same tables: one writer at a time, so
  // no thread sees a row half made or loses a count.
  RegLock lock;
  if (reg->tab && reg->ident == table) {
    reg->refcnt++;
  } else {
    if (reg->tab)
      dbgc_ierr(ctx, count > reg->count ? "dbgfcsIlcsRegister:1" : "dbgfcsIlcsRegister:2", 0);
    if (version < krow.version && krow.conv) dbgc_ierr(ctx, "dbgfcsIlcsRegister:3", 0);
    reg->version = version;
    reg->elsize = elsize;
    reg->count = count;
    reg->refcnt = 1;
    reg->ident = table;
    __atomic_store_n(&reg->tab, table, __ATOMIC_RELEASE);   // readers take no lock
    __atomic_or_fetch(&kind_libs[kind], 1u << lib, __ATOMIC_RELEASE);
    __atomic_add_fetch(&dbgfcsRegGen, 1, __ATOMIC_RELEASE);
    if (ctx && ctx->iparams && (ctx->iparams->options & DBGC_OPT_UNIQUE_NAMES))
      dbgfcsCheckNameUniqueness(ctx, lib, kind);
  }
  if (krow.regnfy) {
    for (uint32_t l = 1; l < DBGF_LIB_COUNT; ++l) {
      const RegDef &r = dbgfcsRegDefTab[l][kind];
      if (r.tab) krow.regnfy(ctx, l, kind, r.count, 1, 0);
    }
  }
}

// The reverse of registering: the last reference removes the row.
void dbgfcsIlcsUnRegister(dbgc *ctx, uint32_t lib, uint32_t kind, const void *const *table) {
  RegDef *reg = dbgfcsGetRegisterDef(ctx, lib, kind);
  RegLock lock;
  if (!reg->tab || reg->ident != table || reg->refcnt == 0) return;
  if (--reg->refcnt == 0) {
    __atomic_and_fetch(&kind_libs[kind], ~(1u << lib), __ATOMIC_RELEASE);
    __atomic_store_n(&reg->tab, static_cast<const void *const *>(nullptr), __ATOMIC_RELEASE);
    __atomic_add_fetch(&dbgfcsRegGen, 1, __ATOMIC_RELEASE);
    reg->ident = nullptr;
    reg->count = 0;
    reg->elsize = 0;
    reg->version = 0;
  }
}



void dbgfcsIlcsRegisterRows(dbgc *ctx, uint32_t lib, const dbgfcsRegRow *rows, size_t n) {
  for (size_t i = 0; i < n; ++i)
    dbgfcsIlcsRegister(ctx, lib, rows[i].kind, rows[i].version, rows[i].elsize, rows[i].rows,
                       rows[i].tab);
}

void dbgfcsIlcsUnRegisterRows(dbgc *ctx, uint32_t lib, const dbgfcsRegRow *rows, size_t n) {
  for (size_t i = 0; i < n; ++i) dbgfcsIlcsUnRegister(ctx, lib, rows[i].kind, rows[i].tab);
}

const void *dbgfcsIlcsGetDef(dbgc *ctx, uint32_t gid) {
  if (gid == 0) return nullptr;
  const RegDef *reg = dbgfcsGetRegisterDef(ctx, dbgfGidLib(gid), dbgfGidKind(gid));
  uint32_t idx = dbgfGidIndex(gid);
  if (idx == 0 || !reg->tab || idx >= reg->count) return nullptr;
  return reg->tab[idx];
}

const void *dbgfcsIlcsGetNextDef(dbgc *ctx, uint32_t kind, uint32_t lib, uint32_t *cursor) {
  uint32_t l, start;
  if (*cursor) {
    l = dbgfGidLib(*cursor);
    uint32_t ckind = dbgfGidKind(*cursor);
    if (ckind != kind)
      dbgc_ierr(ctx, "dbgfcsIlcsGetNextDef:1", 2, uint64_t(ckind), uint64_t(ckind));
    start = dbgfGidIndex(*cursor) + 1;
  } else {
    l = lib == DBGF_ALL_LIBS ? 1 : lib;
    start = 0;
  }
  if (l == 0 || l >= DBGF_LIB_COUNT)
    dbgc_ierr(ctx, "dbgfcsIlcsGetNextDef:2", 2, uint64_t(l), uint64_t(DBGF_LIB_COUNT));
  if (kind >= DBGF_KIND_COUNT)
    dbgc_ierr(ctx, "dbgfcsGetRegisterDef:2", 2, uint64_t(kind), uint64_t(DBGF_KIND_COUNT));
  const uint32_t libs = __atomic_load_n(&kind_libs[kind], __ATOMIC_ACQUIRE);
  for (;;) {
    const RegDef &reg = dbgfcsRegDefTab[l][kind];
    // Paired with the registration's release store: the table's count and
    // rows are seen whole once its pointer is.
    if (libs & (1u << l)) {
      if (auto tab = __atomic_load_n(&reg.tab, __ATOMIC_ACQUIRE)) {
        for (uint32_t i = start; i < reg.count; ++i) {
          if (tab[i]) {
            *cursor = dbgfGid(l, kind, i);
            return tab[i];
          }
        }
      }
    }
    // The next library with a table of this kind, if any.
    uint32_t rest = lib == DBGF_ALL_LIBS ? libs & ~((2u << l) - 1) : 0;
    if (!rest) break;
    l = uint32_t(__builtin_ctz(rest));
    start = 0;
  }
  *cursor = 0;
  return nullptr;
}

uint32_t dbgfcsSearchName(const RegDef *reg, const dbgfcsIlcsDef *kindrow, uint32_t,
                          const char *name, size_t len) {
  if (!reg || !reg->tab || !kindrow || kindrow->recsize == 0) return 0;
  uint32_t kind = uint32_t(kindrow - dbgfcsIlcsDefTab);
  for (uint32_t i = 1; i < reg->count; ++i) {
    const char *n = dbgfcsDefName(kind, reg->tab[i]);
    if (n && strnlen(n, len + 1) == len && lstmclo(n, name, len) == 0) return i;
  }
  return 0;
}

uint32_t dbgfcsIlcsGetDefByName(dbgc *ctx, uint32_t kind, uint32_t lib, const char *name,
                                size_t len, const void **def) {
  if (def) *def = nullptr;
  if (!name) return 0;
  uint32_t l = lib == DBGF_ALL_LIBS ? 1 : lib;
  const RegDef *reg = dbgfcsGetRegisterDef(ctx, l, kind);
  const dbgfcsIlcsDef *krow = &dbgfcsIlcsDefTab[kind];
  uint32_t idx = dbgfcsSearchName(reg, krow, 0, name, len);
  uint32_t grp = dbgfcsGetLibGroup(ctx);
  if (!idx && lib == DBGF_ALL_LIBS && grp) {
    for (l = 2; l < DBGF_LIB_COUNT && !idx; ++l) {
      if (dbgfcsLibDefTab[l].group != grp) continue;
      reg = &dbgfcsRegDefTab[l][kind];
      idx = dbgfcsSearchName(reg, krow, 0, name, len);
      if (idx) break;
    }
  }
  if (!idx) return 0;
  if (def) *def = reg->tab[idx];
  return dbgfGid(l, kind, idx);
}

uint32_t dbgfcsSearchLibByName(dbgc *, const char *text, size_t len) {
  if (!text) return 0;
  for (uint32_t l = 1; l < DBGF_LIB_COUNT; ++l) {
    const char *n = dbgfcsLibDefTab[l].name;
    if (strlen(n) == len && lstmclo(n, text, len) == 0) return l;
  }
  return 0;
}

const char *dbgfcsLibName(dbgc *, uint32_t lib) {
  return lib < DBGF_LIB_COUNT ? dbgfcsLibDefTab[lib].name : nullptr;
}

uint32_t dbgfcsGetLibGroup(dbgc *ctx) { return ctx ? ctx->def_libgrp : 0; }

uint32_t dbgfcsNameToGid(dbgc *ctx, uint32_t kind, const char *libname, const char *name) {
  uint32_t lib = DBGF_ALL_LIBS;
  if (libname) {
    lib = dbgfcsSearchLibByName(ctx, libname, strlen(libname));
    if (!lib) return 0;
  }
  if (!name) return 0;
  return dbgfcsIlcsGetDefByName(ctx, kind, lib, name, strlen(name), nullptr);
}

int dbgfcsParseName(dbgc *ctx, uint32_t kind, const char *text, uint32_t *lib, uint32_t *gid) {
  *lib = DBGF_ALL_LIBS;
  *gid = 0;
  if (!text) return 1;
  size_t len = strlen(text);
  if (uint32_t l = dbgfcsSearchLibByName(ctx, text, len)) {
    *lib = l;
    return 1;
  }
  if (const char *dot = strchr(text, '.')) {
    uint32_t l = dbgfcsSearchLibByName(ctx, text, size_t(dot - text));
    if (!l) {
      *lib = 0;
      return 0;
    }
    *lib = l;
    *gid = dbgfcsIlcsGetDefByName(ctx, kind, l, dot + 1, strlen(dot + 1), nullptr);
    return *gid != 0;
  }
  *gid = dbgfcsIlcsGetDefByName(ctx, kind, DBGF_ALL_LIBS, text, len, nullptr);
  if (!*gid) return 0;
  *lib = dbgfGidLib(*gid);
  return 1;
}

void dbgfcsIlcsDumpDef(dbgc *ctx, uint32_t gid) {
  uint32_t lib = dbgfGidLib(gid), kind = dbgfGidKind(gid);
  const RegDef *reg = dbgfcsGetRegisterDef(ctx, lib, kind);
  const void *def = dbgfcsIlcsGetDef(ctx, gid);
  const dbgfcsLibDef &lrow = dbgfcsLibDefTab[lib];
  const dbgfcsIlcsDef &krow = dbgfcsIlcsDefTab[kind];
  dbgc_trcprintf(ctx, "Dump IL-CTS Id=%u RelId=%u\n", gid, dbgfGidIndex(gid));
  dbgc_trcprintf(ctx, "  Lib=%u Flg=%u Name=%s Desc=%s\n", lib, lrow.flags, lrow.name,
                 lrow.desc);
  dbgc_trcprintf(ctx, "  CS=%u Flg=%u Name=%s Desc=%s\n", kind, krow.flags,
                 krow.name ? krow.name : "(null)", krow.desc ? krow.desc : "(null)");
  dbgc_trcprintf(ctx, "  RegDef: ver=%u sz=%u count=%u tab=%p\n", reg->version, reg->elsize,
                 reg->count, static_cast<const void *>(reg->tab));
  if (krow.dump) krow.dump(ctx, def);
}

namespace {
uint32_t name_hash(const char *name) {
  return kgghash(name, uint32_t(strlen(name)), 0);
}

// Open addressing with linear probes: the entry holding the name, else the
// first empty one on its path; NULL when the table is full without it.
const dbgfcsHashEnt *probe(const dbgfcsHashEnt *tab, uint32_t nent, uint32_t kind,
                           const char *name, uint32_t h) {
  uint32_t slot = h & (nent - 1);
  for (uint32_t probes = 0; probes < nent; ++probes, slot = (slot + 1) & (nent - 1)) {
    const dbgfcsHashEnt &e = tab[slot];
    if (!e.def) return &e;
    if (e.hash == h && strcmp(dbgfcsDefName(kind, e.def), name) == 0) return &e;
  }
  return nullptr;
}
}  // namespace

const void *dbgfcsAddHashTab(dbgc *ctx, dbgfcsHashEnt *tab, uint32_t nent, uint32_t kind,
                             const void *def) {
  const char *name = dbgfcsDefName(kind, def);
  if (!name) return nullptr;
  uint32_t h = name_hash(name);
  dbgfcsHashEnt *e = const_cast<dbgfcsHashEnt *>(probe(tab, nent, kind, name, h));
  if (!e) {
    dbgc_ierr(ctx, "dbgfcsAddHashTab:1", 1, uint64_t(nent));
    return nullptr;
  }
  if (e->def) return e->def;
  e->hash = h;
  e->def = def;
  return nullptr;
}

const void *dbgfcsLookupHashTab(dbgc *, const dbgfcsHashEnt *tab, uint32_t nent, uint32_t kind,
                                const void *def) {
  const char *name = dbgfcsDefName(kind, def);
  if (!name) return nullptr;
  const dbgfcsHashEnt *e = probe(tab, nent, kind, name, name_hash(name));
  return e ? e->def : nullptr;
}

void dbgfcsCheckNameUniqueness(dbgc *ctx, uint32_t lib, uint32_t kind) {
  const dbgfcsIlcsDef &krow = dbgfcsIlcsDefTab[kind];
  const RegDef &reg = dbgfcsRegDefTab[lib][kind];
  if ((krow.flags & DBGFCS_KIND_NOUNIQ) || krow.recsize == 0 || reg.count == 0) return;

  uint32_t pow2 = 1;
  while (pow2 <= reg.count) pow2 <<= 1;
  uint32_t nent = pow2 * 2 < 4 ? 4 : pow2 * 2;
  auto *tab = static_cast<dbgfcsHashEnt *>(
      dbgc_stack_alloc(ctx, nent * sizeof(dbgfcsHashEnt), "hashTab:dbgfcsCheckNameUniqueness"));
  for (uint32_t i = 0; i < nent; ++i) tab[i].def = nullptr;

  const void *first = nullptr, *dup = nullptr;
  uint32_t other = lib;
  for (uint32_t i = 0; i < reg.count && !first; ++i) {
    if (!reg.tab[i]) continue;
    if ((first = dbgfcsAddHashTab(ctx, tab, nent, kind, reg.tab[i]))) dup = reg.tab[i];
  }
  uint32_t group = dbgfcsLibDefTab[lib].group;
  for (uint32_t l = 1; l < DBGF_LIB_COUNT && !first; ++l) {
    if (l == lib || (l != 1 && dbgfcsLibDefTab[l].group != group)) continue;
    const RegDef &o = dbgfcsRegDefTab[l][kind];
    if (!o.tab) continue;
    for (uint32_t i = 0; i < o.count; ++i) {
      if (!o.tab[i]) continue;
      if ((dup = dbgfcsLookupHashTab(ctx, tab, nent, kind, o.tab[i]))) {
        first = o.tab[i];
        other = l;
        break;
      }
    }
  }
  dbgc_stack_free(ctx, tab);
  if (!first) return;

  if (krow.dump) {
    dbgc_trcprintf(ctx, "First definition\n");
    krow.dump(ctx, first);
    dbgc_trcprintf(ctx, "Duplicated definition\n");
    krow.dump(ctx, dup);
  }
  const char *name = dbgfcsDefName(kind, dup);
  const char *lname = dbgfcsLibDefTab[lib].name;
  const char *oname = dbgfcsLibDefTab[other].name;
  dbgc_ierr_texts(ctx, "dbgfcsCheckNameUniqueness:1", name, krow.name, lname, oname);
}

void dbgfcsInitDiagCtx(dbgc *ctx) {
  ctx->registry = &dbgfcsRegDefTab[0][0];
  dbgfilcsRegister(ctx);
}

}  // extern "C"
