// Explain plans of relations and views.
#include "diag/repository/catalog/dbgripxp.h"

#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgripdo.h"
#include "diag/repository/catalog/dbgripit.h"

namespace {

constexpr int32_t kStr = 8;   // typed output: a text argument
const char kStars[] = "********************************************\n";

// Prints nothing when the context has no typed output. The text is passed as the format itself, so
// names and predicates go through text1 as arguments, where a percent sign does no harm.
void text(dbgc *ctx, const char *t) {
  if (dbgc_typed_fn out = dbgc_typed_out(ctx)) out(ctx->gp, t, 0);
}
void text1(dbgc *ctx, const char *fmt, const char *a) {
  if (dbgc_typed_fn out = dbgc_typed_out(ctx)) out(ctx->gp, fmt, 1, kStr, a ? a : "");
}

// A null definition counts as no view, which lets the callers pass on a describe result unchecked.
bool is_view(const dbgripri *def) { return def && (def->flag & (DBGRIP_F_PARSED | DBGRIP_F_PUBLIC)); }

const char *mode_label(uint32_t mode) {
  switch (mode) {
    case 1: return "Relation_Scan(";
    case 2: return "Full_Inner_Join(";
    case 3: return "Right_Outer_Join(";
    case 4: return "Exists_Inner_Join(";
    case 5: return "Not_Exists_Inner_Join(";
    case 6: return "Cartesian_Join(";
    default: return "Unknown_Type(";
  }
}

// The list ends at a null pointer, and the separator precedes every name but the first: two keys
// print as "a, b".
void names(dbgc *ctx, const char *const *list) {
  for (size_t i = 0; list[i]; ++i) {
    if (i) text(ctx, ", ");
    text1(ctx, "%s", list[i]);
  }
}

// Describes a relation or view; raises the describe's error.
void describe(dbgc *ctx, dbgripitcx *itcx, uint32_t rid, const char *name) {
  dbgripclr_clear_itcx(itcx);
  if (!dbgrip_describe_relation(ctx, itcx, rid, name, nullptr, DBGRIP_MODE_READ, nullptr)) kgerse(ctx->gp);
}

}  // namespace

extern "C" {

void dbgripdli_dumpline_indent(dbgc *ctx, uint32_t indent) {
  for (uint32_t i = 0; i < indent; ++i) text(ctx, "   ");
}

void dbgripxrl_expl_rltn(dbgc *ctx, const dbgripri *def, uint32_t indent) {
  dbgripdli_dumpline_indent(ctx, indent);
  // A stored relation has no sources, which is what ends the recursion through views.
  if (!is_view(def)) return;
  text1(ctx, "View[%s]: ", def->rname);
  text(ctx, mode_label(def->jmode));
  // The sources end at index 0xFFFF. A view without any prints empty brackets.
  const dbgriprsob *rs = def->rsobp;
  for (size_t i = 0; rs && rs[i].idx != 0xFFFF; ++i) {
    if (i) text(ctx, ", ");
    text1(ctx, "%s", rs[i].rname);
  }
  text(ctx, ")\n");
  // A second pass, so that the view's own line is complete before its sources are printed one
  // level deeper.
  for (size_t i = 0; rs && rs[i].idx != 0xFFFF; ++i) {
    dbgripitcx child;
    describe(ctx, &child, rs[i].rid, rs[i].rname);
    int err = dbgc_protect(ctx, [&] { dbgripxrs_expl_rowsrc(ctx, child.rip, &rs[i], indent + 1); });
    // The child's iterator is stopped even when printing failed, and only then is the error
    // raised. Its definition is used only while it is open.
    if (!dbgripsit_stop_iterator_p(ctx, &child) || err) kgerse(ctx->gp);
  }
}

void dbgripxrs_expl_rowsrc(dbgc *ctx, const dbgripri *def, const dbgriprsob *rs, uint32_t indent) {
  text(ctx, " \n");
  dbgripdli_dumpline_indent(ctx, indent);
  text1(ctx, "Rowsrc[%s]: ", def ? def->rname : "");
  text(ctx, is_view(def) ? "View, " : "Relation, ");
  text(ctx, (rs->flg & 1) ? "primary, " : "secondary, ");
  if (rs->jkeys && rs->jkeys[0]) {
    text(ctx, "key=(");
    names(ctx, rs->jkeys);
    text(ctx, ")");
  }
  if (rs->cond) text1(ctx, ", predicate=[%s]", rs->cond);
  if (rs->gkeys && rs->gkeys[0]) {
    text(ctx, ", Groupby=(");
    names(ctx, rs->gkeys);
    text(ctx, "), ");
    // Only -1 means descending, and any other value prints as ascending.
    text(ctx, rs->gdir == -1 ? "descending " : "ascending ");
  }
  text(ctx, " \n");
  // Goes back into the view printer, so a view on a view unfolds here before the next sibling is
  // shown.
  dbgripxrl_expl_rltn(ctx, def, indent);
}

int dbgripxp_explain_plan(dbgc *ctx, const char *name) {
  dbgripitcx itcx;
  // Looked up by name, as the id given is the end marker. It stands outside the protected block,
  // so a describe error goes straight to the caller and no plan is begun.
  describe(ctx, &itcx, DBGRIP_RID_END, name);
  int err = dbgc_protect(ctx, [&] {
    text(ctx, " \n");
    dbgripdo_dbgout(ctx, "%s", kStars);
    text1(ctx, "Explain-plan: relation=%s\n \n", name);
    dbgripxrl_expl_rltn(ctx, itcx.rip, 1);
    dbgripdo_dbgout(ctx, " \nEnd of Explain-plan\n");
    dbgripdo_dbgout(ctx, "%s", kStars);
  });
  // Runs on success and failure alike, before any error is raised again.
  int rc = dbgripsit_stop_iterator_p(ctx, &itcx);
  if (err) kgerse(ctx->gp);
  return rc;
}

}  // extern "C"
