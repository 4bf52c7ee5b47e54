// Components, operations and impacts.
#include "diag/core/dbgfco.h"

#include <cstring>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcint.h"
#include "diag/core/dbgfcs.h"

namespace {

// The definition of a gid of the expected kind; a nonzero gid of another
// kind is a misuse.
const void *def_of_kind(dbgc *ctx, uint32_t gid, uint32_t kind, const char *err) {
  if (gid == 0) return nullptr;
  if (err && dbgfGidKind(gid) != kind)
    dbgc_ierr(ctx, err, 2, uint64_t(dbgfGidKind(gid)), uint64_t(kind));
  return dbgfcsIlcsGetDef(ctx, gid);
}

const CompDef *comp(dbgc *ctx, uint32_t gid, const char *err) {
  return static_cast<const CompDef *>(def_of_kind(ctx, gid, DBGF_KIND_COMP, err));
}

// Help line of one component at a depth of the subtree walk.
int comp_line(dbgc *ctx, const CompDef *c, uint32_t depth) {
  dbgc_typed_fn out = dbgc_typed_out(ctx);
  kgsmp *gp = dbgc_get_gp(ctx);
  int32_t indent = int32_t(2 + 2 * depth), width = int32_t(28 - 2 * depth);
  if (width < 0) width = 0;
  const char *name = c->name ? c->name : "";
  const char *desc = c->desc ? c->desc : "";
  int rc = out(gp, "%-*s%-*s %s", 5, 4, indent, 1, " ", 4, width, int32_t(strlen(name)), name,
               int32_t(strlen(desc)), desc);
  if (c->prefixes && c->prefixes[0]) {
    rc = out(gp, " (%s", 1, int32_t(strlen(c->prefixes[0])), c->prefixes[0]);
    for (const char *const *p = c->prefixes + 1; *p; ++p)
      rc = out(gp, ", %s", 1, int32_t(strlen(*p)), *p);
    rc = out(gp, ")", 0);
  }
  rc = out(gp, "\n", 0);
  return rc;
}

}  // namespace

extern "C" {

const char *dbgfcoName(dbgc *ctx, uint32_t gid) {
  const CompDef *c = comp(ctx, gid, "dbgfcoName:1");
  return c ? c->name : nullptr;
}

const char *dbgfcoDesc(dbgc *ctx, uint32_t gid) {
  const CompDef *c = comp(ctx, gid, "dbgfcoDesc:1");
  return c ? c->desc : nullptr;
}

uint32_t dbgfcoParent(dbgc *ctx, uint32_t gid) {
  const CompDef *c = comp(ctx, gid, "dbgfcoParent:1");
  return c ? c->parent : 0;
}

const char *const *dbgfcoPrefixes(dbgc *ctx, uint32_t gid) {
  const CompDef *c = comp(ctx, gid, "dbgfcoPrefixes:1");
  return c ? c->prefixes : nullptr;
}

const char *dbgfopName(dbgc *ctx, uint32_t gid) {
  auto *o = static_cast<const OpDef *>(def_of_kind(ctx, gid, DBGF_KIND_OPER, "dbgfopName:1"));
  return o ? o->name : nullptr;
}

const char *dbgimptGetName(dbgc *ctx, uint32_t gid) {
  auto *i = static_cast<const ImptDef *>(def_of_kind(ctx, gid, DBGF_KIND_IMPACT, nullptr));
  return i ? i->name : nullptr;
}

uint32_t dbgfcoSearchByName(dbgc *ctx, const char *libname, const char *name) {
  return dbgfcsNameToGid(ctx, DBGF_KIND_COMP, libname, name);
}

int dbgfcoGetNext(dbgc *ctx, uint32_t lib, uint32_t *cursor, uint32_t *parent,
                  const char **name, const char **desc) {
  auto *c = static_cast<const CompDef *>(dbgfcsIlcsGetNextDef(ctx, DBGF_KIND_COMP, lib, cursor));
  if (parent) *parent = c ? c->parent : 0;
  if (name) *name = c ? c->name : nullptr;
  if (desc) *desc = c ? c->desc : nullptr;
  return c != nullptr;
}

int dbgfcoTreeGetNext(dbgc *ctx, uint32_t root, uint32_t *cursor, uint32_t *parent,
                      uint32_t *depth, const char **name, const char **desc) {
  if (root == 0) dbgc_ierr(ctx, "dbgfcoTreeGetNext:1", 0);
  if (dbgfGidKind(root) != DBGF_KIND_COMP)
    dbgc_ierr(ctx, "dbgfcoTreeGetNext:2", 2, uint64_t(dbgfGidKind(root)),
              uint64_t(DBGF_KIND_COMP));
  const CompDef *c;
  uint32_t steps = 0;
  while ((c = static_cast<const CompDef *>(
              dbgfcsIlcsGetNextDef(ctx, DBGF_KIND_COMP, dbgfGidLib(root), cursor)))) {
    // Climb until the root or the top; a parent loop cannot run longer
    // than the number of components.
    uint32_t p = c->parent;
    steps = 1;
    while (p && p != root && steps <= 0xffff) {
      const CompDef *pc = comp(ctx, p, nullptr);
      p = pc ? pc->parent : 0;
      ++steps;
    }
    if (p == root) break;
  }
  if (parent) *parent = c ? c->parent : 0;
  if (depth) *depth = c ? steps : 0;
  if (name) *name = c ? c->name : nullptr;
  if (desc) *desc = c ? c->desc : nullptr;
  return c != nullptr;
}

int dbgfcoComponentHelp(dbgc *ctx, uint32_t gid) {
  const CompDef *c = comp(ctx, gid, nullptr);
  if (!c) return 0;
  comp_line(ctx, c, 0);
  uint32_t cursor = 0, depth = 0;
  while (dbgfcoTreeGetNext(ctx, gid, &cursor, nullptr, &depth, nullptr, nullptr))
    comp_line(ctx, comp(ctx, cursor, nullptr), depth);
  return 0;
}

int dbgfcoHelp(dbgc *ctx, const char *text) {
  dbgc_typed_fn out = dbgc_typed_out(ctx);
  kgsmp *gp = dbgc_get_gp(ctx);
  out(gp, "\n", 0);
  uint32_t lib = 0, gid = 0;
  if (!dbgfcsParseName(ctx, DBGF_KIND_COMP, text, &lib, &gid)) {
    const char *t = text ? text : "";
    return out(gp,
               "Error: \"%s\" not a known component/library\n"
               "Use <component_name>, <library_name> or <library_name>.<component_name>",
               1, int32_t(strlen(t)), t);
  }
  if (gid) return dbgfcoComponentHelp(ctx, gid);
  uint32_t cursor = 0, prev = 0;
  while (auto *c = static_cast<const CompDef *>(
             dbgfcsIlcsGetNextDef(ctx, DBGF_KIND_COMP, lib, &cursor))) {
    uint32_t l = dbgfGidLib(cursor);
    if (lib == DBGF_ALL_LIBS && (l == 11 || l == 13 || l == 14 || l == 15)) continue;
    if (c->parent) continue;
    if (l != prev) {
      const char *ln = dbgfcsLibName(ctx, l);
      out(gp, "\nComponents in library %s:\n", 1, int32_t(strlen(ln)), ln);
      out(gp, "--------------------------\n", 0);
      prev = l;
    }
    dbgfcoComponentHelp(ctx, cursor);
  }
  return 0;
}

int dbgfcoDumpDef(dbgc *ctx, const void *def) {
  auto *c = static_cast<const CompDef *>(def);
  if (!c) return dbgc_trcprintf(ctx, "Component (NULL)\n");
  if (c->parent) {
    const char *pn = dbgfcoName(ctx, c->parent);
    return dbgc_trcprintf(ctx, "Component %s (flg=%u par=%s)\n", c->name, uint32_t(c->flags),
                          pn ? pn : "(null)");
  }
  return dbgc_trcprintf(ctx, "Component %s (flg=%u)\n", c->name, uint32_t(c->flags));
}

int dbgfopDumpDef(dbgc *ctx, const void *def) {
  auto *o = static_cast<const OpDef *>(def);
  if (!o) return dbgc_trcprintf(ctx, "Operation (NULL)\n");
  return dbgc_trcprintf(ctx, "Operation %s (flg=%u)\n", o->name, uint32_t(o->flags));
}

int dbgimptDumpDef(dbgc *ctx, const void *def) {
  auto *i = static_cast<const ImptDef *>(def);
  if (!i) return dbgc_trcprintf(ctx, "Impact def: (NULL)\n");
  dbgc_trcprintf(ctx, "Impact  Name: %s \n", i->name);
  dbgc_trcprintf(ctx, "Impact flags: %lu \n", static_cast<unsigned long>(uint32_t(i->flags)));
  dbgc_trcprintf(ctx, "Impact scope: %u \n", i->scope);
  return dbgc_trcprintf(ctx, "Impact  desc: %s \n", i->desc);
}

}  // extern "C"
