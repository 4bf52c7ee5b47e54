// Reduce routine of the query language: the semantic action of each
// production, then the production's symbols off the parser stack and its
// left side on. The grammar names each production's action; the reduce
// routine dispatches through the generated list of those names (a
// production without one keeps its first symbol's value). Actions never
// signal: an error is recorded, the parse is marked failed and the lexer
// stopped; the driver signals afterwards.

#include <cstdlib>
#include <cstring>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcint.h"
#include "diag/language/dbgvp.h"
#include "diag/language/dbgvpt.h"
#include "diag/language/dbgvpzp.h"
#include "diag/language/dbgvpztab.h"
#include "diag/language/dbgvu.h"
#include "kernel/kge.h"
#include "kernel/kgh.h"

namespace {

constexpr int kErrWrongMode = 48415;
constexpr int kErrStmtMode = 48427;
constexpr int kErrPlainPred = 48421;
constexpr int kErrBadNumber = 48438;
constexpr int kErrTooMany = 48441;
constexpr int kErrOrderBy = 48413;
constexpr int kErrFields = 48490;
constexpr int kErrTwice = 48801;
constexpr int kErrRelations = 48936;

// The value of an expression operand: an element or an arithmetic node.
struct Opnd {
  uint32_t kind;   // DBGVE_OPND_ELEM or DBGVE_OPND_EXPR
  void *p;
};

// Marks a lone "/" path node read in display mode.
char gBareSlash;

struct Red {
  pzctx *ctx;
  dbgvpctx *pc;
  int prod;
  int n;         // right-side length
  pzstke *rhs;   // first right-side entry (rhs[k - 1] is $k)

  dbgc *dctx() const { return pc->ctx_dbgvpctx; }
  kgsmp *gp() const { return dctx()->gp; }
  dbgvpcmd &cmd() const { return pc->cmd_dbgvpctx; }
  uint32_t &lexflags() const { return pc->lex_dbgvpctx.flags_dbgvlctx; }
  void *val(int k) const { return rhs[k - 1].val_pzstke; }
  void *lastVal() const { return val(n); }
  char *text(int k) const { return static_cast<char *>(val(k)); }
  char *lastText() const { return text(n); }
  uint32_t code(int k) const { return uint32_t(reinterpret_cast<uintptr_t>(val(k))); }
  // The production's position in its family, the family's first being 0.
  int alt(int first) const { return prod - first; }
  void resultCode(uintptr_t code) { result(reinterpret_cast<void *>(code)); }
  void result(const void *v) { ctx->res_pzctx = const_cast<void *>(v); }
  bool ok() const { return pc->ok_dbgvpctx != 0; }

  // Recorded errors.
  void fail(int err) {
    kgerec0(gp(), dbgc_fac(dctx()), err);
    dbgvp_fail(pc);
  }
  void failNum(int err, uint64_t n) {
    kgerec1(gp(), dbgc_fac(dctx()), err, KGE_NUM(n));
    dbgvp_fail(pc);
  }
  void failText(int err, const char *t) {
    kgerec1(gp(), dbgc_fac(dctx()), err, KGE_STR(t));
    dbgvp_fail(pc);
  }

  // Tree memory: the node heap, zero-filled.
  template <class T>
  T *node(const char *comment, size_t size = sizeof(T)) {
    return static_cast<T *>(kghalf(gp(), pc->nheap_dbgvpctx, size, 1, 0, comment));
  }
  char *nodeText(const char *t, const char *comment) {
    size_t n = std::strlen(t);
    char *c = static_cast<char *>(kghalf(gp(), pc->nheap_dbgvpctx, n + 1, 0, 0, comment));
    std::memcpy(c, t, n + 1);
    return c;
  }
  // Command records: the parser heap.
  template <class T>
  T *rec(const char *comment) {
    return static_cast<T *>(dbgvpma_memory_alloc(pc, nullptr, sizeof(T), comment));
  }
  Opnd *opnd(uint32_t kind, void *p) {
    Opnd *o = static_cast<Opnd *>(dbgvpma_memory_alloc(pc, nullptr, sizeof(Opnd), "expression operand"));
    o->kind = kind;
    o->p = p;
    return o;
  }

  dbgve_elem *named(uint32_t kind, const char *name, const char *comment) {
    dbgve_elem *e = node<dbgve_elem>(comment);
    e->kind_dbgve_elem = kind;
    e->name_dbgve_elem = nodeText(name, comment);
    e->len_dbgve_elem = uint16_t(std::strlen(name));
    return e;
  }
  dbgve_elem *textLiteral(const char *t) {
    dbgve_elem *e = node<dbgve_elem>("Expression_7");
    e->kind_dbgve_elem = DBGVE_LITERAL;
    e->ltype_dbgve_elem = DBGVE_TEXT;
    e->value_dbgve_elem = nodeText(t, "Expression_8");
    e->len_dbgve_elem = uint16_t(std::strlen(t));
    return e;
  }
  // A number literal; a text that does not convert is recorded as an error.
  dbgve_elem *numLiteral(uint32_t type, const char *t) {
    dbgve_elem *e = node<dbgve_elem>("Expression_9");
    e->kind_dbgve_elem = DBGVE_LITERAL;
    e->ltype_dbgve_elem = type;
    e->len_dbgve_elem = 8;
    void *v = node<uint64_t>("Expression_10");
    e->value_dbgve_elem = v;
    bool good;
    if (type == DBGVE_UB8) {
      uint64_t u = 0;
      good = dbgvu_str_to_ub8(t, &u) == 1;
      std::memcpy(v, &u, 8);
    } else if (type == DBGVE_SB8) {
      int64_t s = 0;
      good = dbgvu_str_to_sb8(t, &s) == 1;
      std::memcpy(v, &s, 8);
    } else {
      char *end = nullptr;
      double d = std::strtod(t, &end);
      good = end && end != t && *end == '\0';
      std::memcpy(v, &d, 8);
    }
    if (!good) failText(kErrBadNumber, t);
    return e;
  }
  void clearOperandFlags() { lexflags() &= ~uint32_t(DBGVL_F_AFTEROP | DBGVL_F_OPERAND); }

  void setFieldItem(const char *name, dbgve_elem *func) {
    dbgvpcmd &c = cmd();
    if (!c.fields_dbgvpcmd) {
      c.fields_dbgvpcmd = rec<dbgvpfields>("field list option");
      c.opt1_dbgvpcmd |= DBGVP_O1_FIELDS;
    }
    dbgvpfields &f = *c.fields_dbgvpcmd;
    if (f.count_dbgvpfields >= DBGVP_MAXFIELDS) return failNum(kErrFields, DBGVP_MAXFIELDS);
    f.name_dbgvpfields[f.count_dbgvpfields] = const_cast<char *>(name);
    f.func_dbgvpfields[f.count_dbgvpfields] = func;
    f.count_dbgvpfields++;
  }
  void appendParam(dbgve_elist *l, uint32_t room, dbgve_elem *e) {
    if (!l) return;
    if (l->count_dbgve_elist >= room) return failNum(kErrTooMany, room);
    l->elem_dbgve_elist[l->count_dbgve_elist++] = e;
  }
  void addPath(uint32_t kind, uint32_t type, const char *pred) {
    dbgvpnode *n = nullptr;
    dbgvp_gen_path_node(pc, kind, type, pred, &n);
    dbgvp_add_path_node(pc, n);
  }

};

uint32_t sideKind(const dbgve_pred *r) { return r->kind_dbgve_pred == DBGVE_CMP ? DBGVE_CMP : DBGVE_LOGICAL; }

// The start symbol: each alternative belongs to one parse mode.
void modeStatement(Red &r) {
  if (r.pc->mode_dbgvpctx != DBGVP_MODE_STMT) r.fail(kErrStmtMode);
}
void modePredicate(Red &r) {
  if (r.pc->mode_dbgvpctx != DBGVP_MODE_PRED) return r.failNum(kErrWrongMode, 1);
  r.pc->pred_dbgvpctx = static_cast<dbgve_pred *>(r.val(1));
}
void modePath(Red &r) {
  if (r.pc->mode_dbgvpctx == DBGVP_MODE_DISPLAY && r.val(1) == &gBareSlash) return;
  if (r.pc->mode_dbgvpctx != DBGVP_MODE_PATH) r.failNum(kErrWrongMode, 1);
}
void modeDisplay(Red &r) {
  if (r.pc->mode_dbgvpctx != DBGVP_MODE_DISPLAY) r.failNum(kErrWrongMode, 1);
}
void modeFunction(Red &r) {
  if (r.pc->mode_dbgvpctx != DBGVP_MODE_FUNC) return r.failNum(kErrWrongMode, 1);
  r.pc->func_dbgvpctx = static_cast<dbgve_elem *>(r.val(1));
}

// Statements.
void emptyLine(Red &r) { r.cmd().cmdid_dbgvpcmd = 0; }
void selectStmt(Red &r) { r.cmd().cmdid_dbgvpcmd = DBGVP_CMD_SELECT; }
void selectKey(Red &r) {
  r.cmd().opt1_dbgvpcmd |= DBGVP_O1_VERB;
  r.lexflags() |= DBGVL_F_FUNCS;
}
void selectField(Red &r) { r.setFieldItem(r.text(1), nullptr); }
void selectCall(Red &r) {
  dbgve_elem *f = static_cast<dbgve_elem *>(r.val(1));
  r.setFieldItem(f ? f->name_dbgve_elem : nullptr, f);
}
void relation(Red &r) {
  dbgvpcmd &c = r.cmd();
  r.lexflags() &= ~uint32_t(DBGVL_F_FUNCS);
  if (!c.rels_dbgvpcmd) c.rels_dbgvpcmd = r.rec<dbgvprels>("relation_list");
  dbgvprels &l = *c.rels_dbgvpcmd;
  if (l.count_dbgvprels >= DBGVP_MAXRELS) return r.failNum(kErrRelations, DBGVP_MAXRELS);
  l.name_dbgvprels[l.count_dbgvprels++] = r.lastText();
}
void where(Red &r) {
  dbgvpcmd &c = r.cmd();
  if (c.opt1_dbgvpcmd & DBGVP_O1_PRED) return r.failText(kErrTwice, "WHERE");
  c.pred_dbgvpcmd = r.text(2);
  c.opt1_dbgvpcmd |= DBGVP_O1_PRED;
}
void plainPredicate(Red &r) { r.fail(kErrPlainPred); }
void orderDirection(Red &r) {
  dbgvpcmd &c = r.cmd();
  if (c.orderby_dbgvpcmd) c.orderby_dbgvpcmd->asc_dbgvporderby = r.code(4) ? 0 : 1;
}
void having(Red &r) {
  dbgvpcmd &c = r.cmd();
  if (c.opt1_dbgvpcmd & DBGVP_O1_HAVING) return r.failText(kErrTwice, "HAVINGBY");
  c.having_dbgvpcmd = r.text(2);
  c.opt1_dbgvpcmd |= DBGVP_O1_HAVING;
}
void hint(Red &r) {
  size_t n = std::strlen(r.text(2));
  char *h = static_cast<char *>(dbgvpma_memory_alloc(r.pc, nullptr, n + 1, "query_hint"));
  std::memcpy(h, r.text(2), n + 1);
  r.cmd().hint_dbgvpcmd = h;
}
void orderField(Red &r) {
  dbgvpcmd &c = r.cmd();
  if (r.prod == DBGVPZ_order_fields_1) {
    if (c.orderby_dbgvpcmd) return r.failText(kErrTwice, "ORDERBY");
    c.orderby_dbgvpcmd = r.rec<dbgvporderby>("orderby option");
    c.opt1_dbgvpcmd |= DBGVP_O1_ORDERBY;
  }
  if (!c.orderby_dbgvpcmd) return;
  dbgvporderby &o = *c.orderby_dbgvpcmd;
  if (o.count_dbgvporderby >= DBGVP_MAXORDER) return r.failNum(kErrOrderBy, DBGVP_MAXORDER);
  o.field_dbgvporderby[o.count_dbgvporderby++] = r.lastText();
}
// The direction: 0 ascending, 1 descending.
void ascending(Red &r) { r.result(nullptr); }
void descending(Red &r) { r.resultCode(1); }
void groupField(Red &r) {
  dbgvpcmd &c = r.cmd();
  if (r.prod == DBGVPZ_group_fields_1) {
    if (c.groupby_dbgvpcmd) return r.failText(kErrTwice, "GROUPBY");
    c.groupby_dbgvpcmd = r.rec<dbgvpgroupby>("groupby option");
    c.opt1_dbgvpcmd |= DBGVP_O1_GROUPBY;
  }
  if (!c.groupby_dbgvpcmd) return;
  dbgvpgroupby &g = *c.groupby_dbgvpcmd;
  if (g.count_dbgvpgroupby >= DBGVP_MAXORDER) return r.failNum(kErrOrderBy, DBGVP_MAXORDER);
  g.field_dbgvpgroupby[g.count_dbgvpgroupby++] = r.lastText();
}

// Predicates.
void logicalNode(Red &r) {
  auto *lhs = static_cast<dbgve_pred *>(r.val(1));
  auto *rhs = static_cast<dbgve_pred *>(r.val(3));
  if (!lhs || !rhs) return r.result(nullptr);
  dbgve_lexpr *x = r.node<dbgve_lexpr>("Expression_1");
  x->op_dbgve_lexpr = r.code(2);
  x->lkind_dbgve_lexpr = sideKind(lhs);
  x->rkind_dbgve_lexpr = sideKind(rhs);
  x->left_dbgve_lexpr = lhs->node_dbgve_pred;
  x->right_dbgve_lexpr = rhs->node_dbgve_pred;
  dbgve_pred *root = r.node<dbgve_pred>("Expression_2");
  root->kind_dbgve_pred = DBGVE_LOGICAL;
  root->node_dbgve_pred = x;
  r.result(root);
}
// ( x ): the value of x.
void inner(Red &r) { r.result(r.val(2)); }
void comparisonRoot(Red &r) {
  if (!r.val(1)) return r.result(nullptr);
  dbgve_pred *root = r.node<dbgve_pred>("Expression_3");
  root->kind_dbgve_pred = DBGVE_CMP;
  root->node_dbgve_pred = r.val(1);
  r.result(root);
}
void logicalOperator(Red &r) {
  static constexpr uint32_t kCode[] = {DBGVE_AND, DBGVE_OR};
  r.resultCode(kCode[r.alt(DBGVPZ_logical_operator_1)]);
}
// field op expression | field IS [NOT] NULL | field [NOT] BETWEEN x AND y |
// field [NOT] IN bind | field [NOT] IN ( list ).
void comparison(Red &r) {
  dbgve_cmpexpr *x = r.node<dbgve_cmpexpr>("Expression_4");
  x->op_dbgve_cmpexpr = r.code(2);
  x->field_dbgve_cmpexpr = static_cast<dbgve_elem *>(r.val(1));
  if (r.prod == DBGVPZ_one_predicate_1 || r.prod == DBGVPZ_one_predicate_3) {
    if (auto *o = static_cast<Opnd *>(r.val(3))) {
      x->kind2_dbgve_cmpexpr = o->kind;
      x->opnd2_dbgve_cmpexpr = o->p;
    }
  }
  if (r.prod == DBGVPZ_one_predicate_3) {
    if (auto *o = static_cast<Opnd *>(r.val(5))) {
      x->kind3_dbgve_cmpexpr = o->kind;
      x->opnd3_dbgve_cmpexpr = o->p;
    }
  }
  if (r.prod == DBGVPZ_one_predicate_4 || r.prod == DBGVPZ_one_predicate_5) {
    x->kind2_dbgve_cmpexpr = DBGVE_OPND_ELEM;
    x->opnd2_dbgve_cmpexpr = r.val(3);
    r.cmd().opt1_dbgvpcmd &= ~uint32_t(DBGVP_O1_INLIST);
  }
  r.result(x);
}
// Operators that take an arithmetic operand steer the lexer to read one.
void comparisonOperator(Red &r) {
  static constexpr struct {
    uint32_t code;
    bool operand;
  } kOps[] = {{DBGVE_LT, true},      {DBGVE_GE, true},      {DBGVE_GT, true},
              {DBGVE_LE, true},      {DBGVE_EQ, true},      {DBGVE_NE, true},
              {DBGVE_LIKE, false},   {DBGVE_NOTLIKE, false}, {DBGVE_NOTLIKE, false},
              {DBGVE_BITAND, true},  {DBGVE_BITOR, true},   {DBGVE_NOTBITAND, true}};
  const auto &op = kOps[r.alt(DBGVPZ_cmp_operator_1)];
  if (op.operand) r.lexflags() |= DBGVL_F_OPERAND;
  r.resultCode(op.code);
}
void nullOperator(Red &r) {
  static constexpr uint32_t kCode[] = {DBGVE_ISNULL, DBGVE_ISNOTNULL};
  r.resultCode(kCode[r.alt(DBGVPZ_nulcmp_operator_1)]);
}
void betweenOperator(Red &r) {
  static constexpr uint32_t kCode[] = {DBGVE_BETWEEN, DBGVE_NOTBETWEEN};
  r.resultCode(kCode[r.alt(DBGVPZ_between_operator_1)]);
}
void inOperator(Red &r) {
  static constexpr uint32_t kCode[] = {DBGVE_IN, DBGVE_NOTIN};
  r.cmd().opt1_dbgvpcmd |= DBGVP_O1_INLIST;
  r.resultCode(kCode[r.alt(DBGVPZ_in_operator_1)]);
}
void operandDone(Red &r) { r.clearOperandFlags(); }
void textOperand(Red &r) { r.result(r.opnd(DBGVE_OPND_ELEM, r.textLiteral(r.text(1)))); }
void arithmeticNode(Red &r) {
  static constexpr uint32_t kCode[] = {DBGVE_ADD, DBGVE_SUB, DBGVE_MUL, DBGVE_DIV};
  auto *lhs = static_cast<Opnd *>(r.val(1));
  auto *rhs = static_cast<Opnd *>(r.val(3));
  if (!lhs || !rhs) return r.result(nullptr);
  dbgve_expr *x = r.node<dbgve_expr>("Expression_5");
  x->op_dbgve_expr = kCode[r.alt(DBGVPZ_arithmetic_expr_1)];
  x->lkind_dbgve_expr = lhs->kind;
  x->left_dbgve_expr = lhs->p;
  x->rkind_dbgve_expr = rhs->kind;
  x->right_dbgve_expr = rhs->p;
  r.result(r.opnd(DBGVE_OPND_EXPR, x));
}
void fieldOperand(Red &r) { r.result(r.opnd(DBGVE_OPND_ELEM, r.val(1))); }
void numberOperand(Red &r) {
  static constexpr uint32_t kType[] = {DBGVE_UB8, DBGVE_SB8, DBGVE_DOUBLE};
  r.result(r.opnd(DBGVE_OPND_ELEM, r.numLiteral(kType[r.alt(DBGVPZ_arithmetic_expr_7)], r.text(1))));
  r.clearOperandFlags();
}
// A word, or a word (+) with its outer-join mark.
void fieldElement(Red &r) {
  dbgve_elem *e = r.named(DBGVE_FIELD, r.text(1), "Expression_6");
  if (r.prod == DBGVPZ_field_name_2) e->outer_dbgve_elem = 1;
  r.result(e);
  r.clearOperandFlags();
}
void bindElement(Red &r) { r.result(r.named(DBGVE_BIND, r.text(1), "Expression_11")); }
void functionElement(Red &r) {
  dbgvpcmd &c = r.cmd();
  dbgve_elem *e = r.named(DBGVE_FUNC, r.text(1), "Expression_12");
  e->value_dbgve_elem = c.curfunc_dbgvpcmd;
  c.curfunc_dbgvpcmd = nullptr;
  r.lexflags() &= ~uint32_t(DBGVL_F_INFUNC | DBGVL_F_AFTEROP);
  r.result(e);
}
void functionKey(Red &r) {
  r.lexflags() |= DBGVL_F_INFUNC | DBGVL_F_AFTEROP;
  r.cmd().curfunc_dbgvpcmd = r.node<dbgve_elist>("List Elem", DBGVE_ELIST_SIZE(DBGVE_MAXPARAMS));
}
void functionParam(Red &r) {
  r.appendParam(r.cmd().curfunc_dbgvpcmd, DBGVE_MAXPARAMS, static_cast<dbgve_elem *>(r.val(2)));
}
void paramField(Red &r) { r.result(r.named(DBGVE_FIELD, r.text(1), "Expression_13")); }
void paramText(Red &r) { r.result(r.textLiteral(r.text(1))); }
void paramNumber(Red &r) {
  static constexpr uint32_t kType[] = {DBGVE_UB8, DBGVE_SB8, DBGVE_DOUBLE};
  r.result(r.numLiteral(kType[r.alt(DBGVPZ_one_param_3)], r.text(1)));
}
void listElement(Red &r) {
  dbgvpcmd &c = r.cmd();
  dbgve_elem *e = r.node<dbgve_elem>("Expression_14");
  e->kind_dbgve_elem = DBGVE_LIST;
  e->value_dbgve_elem = c.curlist_dbgvpcmd;
  c.curlist_dbgvpcmd = nullptr;
  r.result(e);
}
void listValue(Red &r) {
  dbgvpcmd &c = r.cmd();
  if (r.prod == DBGVPZ_list_params_1)
    c.curlist_dbgvpcmd = r.node<dbgve_elist>("in value list", DBGVE_ELIST_SIZE(DBGVE_MAXVALUES));
  r.appendParam(c.curlist_dbgvpcmd, DBGVE_MAXVALUES, static_cast<dbgve_elem *>(r.lastVal()));
}

// Trace paths.
void noValue(Red &r) { r.result(nullptr); }
void pathRoot(Red &r) {
  if (r.pc->mode_dbgvpctx == DBGVP_MODE_DISPLAY) {
    dbgvp_proc_display_node(r.pc, DBGVP_DISP_FWD, 0);
    return r.result(&gBareSlash);
  }
  r.addPath(DBGVP_PN_NORMAL, DBGVP_PT_NONE, nullptr);
}
// "/" type, with the node predicate when one follows.
void pathTyped(Red &r) {
  r.addPath(DBGVP_PN_NORMAL, r.code(2), r.prod == DBGVPZ_path_node_3 ? r.text(3) : nullptr);
}
void pathPredicate(Red &r) { r.addPath(DBGVP_PN_NORMAL, DBGVP_PT_NONE, r.text(2)); }
void pathAbbreviation(Red &r) { r.addPath(DBGVP_PN_ABBREV, 0, nullptr); }
void pathAllLevels(Red &r) { r.addPath(DBGVP_PN_ALL, 0, nullptr); }
void pathRecord(Red &r) { r.addPath(DBGVP_PN_NORMAL, DBGVP_PT_RECORD, r.text(1)); }
void pathType(Red &r) {
  static constexpr uint32_t kType[] = {DBGVP_PT_SECTION, DBGVP_PT_DUMP,   DBGVP_PT_BDUMP,
                                       DBGVP_PT_NONE,    DBGVP_PT_RECORD, DBGVP_PT_FREEFORM,
                                       DBGVP_PT_RECORDEND};
  r.resultCode(kType[r.alt(DBGVPZ_path_type_1)]);
}

// Display paths.
void displayRoot(Red &r) { dbgvp_proc_display_node(r.pc, DBGVP_DISP_FWD, 0); }
void displayNode(Red &r) { dbgvp_proc_display_node(r.pc, 0, DBGVP_DISP_NODE); }
void displaySubtree(Red &r) { dbgvp_proc_display_node(r.pc, 0, DBGVP_DISP_SUBTREE); }
void displayStep(Red &r) { dbgvp_proc_display_node(r.pc, 0, 0); }

using Action = void (*)(Red &);
#define DBGVPZA_ACT(f) &f
constexpr Action kActions[] = {DBGVPZ_ACTIONS(DBGVPZA_ACT, nullptr)};
#undef DBGVPZA_ACT
static_assert(sizeof kActions / sizeof kActions[0] == DBGVPZP_NPRODS, "one action slot per production");

}  // namespace

extern "C" int dbgvpzax(pzctx *ctx, int prod) {
  int n = dbgvpzprhsc[prod];
  if (!pzbindReduceReady(ctx, n)) return 0;

  pzstke *stk = ctx->stk_pzctx;
  int top = ctx->top_pzctx;
  Red r{ctx, static_cast<dbgvpctx *>(ctx->cli_pzctx), prod, n, stk + (top - n + 1)};
  // Without a value of its own a production takes its first symbol's.
  ctx->res_pzctx = n > 0 ? r.rhs[0].val_pzstke : nullptr;
  // After a recorded error the rest of the parse only unwinds.
  if (r.ok() && kActions[prod]) kActions[prod](r);
  return pzbindReduceDone(ctx, n, dbgvpzplhsn[prod]);
}
