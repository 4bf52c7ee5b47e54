// Reduce routine of the query language: the semantic action of each
// production, then the production's symbols off the parser stack and its
// left side on. Actions never signal: an error is recorded, the parse is
// marked failed and the lexer stopped; the driver signals afterwards.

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
  pzstke *rhs;   // first right-side entry (rhs[k - 1] is $k)

  dbgc *dctx() const { return pc->ctx_dbgvpctx; }
  kgsmp *gp() const { return dctx()->gp; }
  dbgvpcmd &cmd() const { return pc->cmd_dbgvpctx; }
  uint32_t &lexflags() const { return pc->lex_dbgvpctx.flags_dbgvlctx; }
  void *val(int k) const { return rhs[k - 1].val_pzstke; }
  char *text(int k) const { return static_cast<char *>(val(k)); }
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

  void run();
};

uint32_t sideKind(const dbgve_pred *r) { return r->kind_dbgve_pred == DBGVE_CMP ? DBGVE_CMP : DBGVE_LOGICAL; }

void Red::run() {
  dbgvpcmd &c = cmd();
  switch (prod) {
    // The start symbol: each alternative belongs to one parse mode.
    case DBGVPZ_command_1:
      if (pc->mode_dbgvpctx != DBGVP_MODE_STMT) fail(kErrStmtMode);
      break;
    case DBGVPZ_command_2:
      if (pc->mode_dbgvpctx != DBGVP_MODE_PRED) return failNum(kErrWrongMode, 1);
      pc->pred_dbgvpctx = static_cast<dbgve_pred *>(val(1));
      break;
    case DBGVPZ_command_3:
      if (pc->mode_dbgvpctx == DBGVP_MODE_DISPLAY && val(1) == &gBareSlash) break;
      if (pc->mode_dbgvpctx != DBGVP_MODE_PATH) return failNum(kErrWrongMode, 1);
      break;
    case DBGVPZ_command_4:
      if (pc->mode_dbgvpctx != DBGVP_MODE_DISPLAY) return failNum(kErrWrongMode, 1);
      break;
    case DBGVPZ_command_5:
      if (pc->mode_dbgvpctx != DBGVP_MODE_FUNC) return failNum(kErrWrongMode, 1);
      pc->func_dbgvpctx = static_cast<dbgve_elem *>(val(1));
      break;

    // Statements.
    case DBGVPZ_hvdci_command_1:
      c.cmdid_dbgvpcmd = 0;
      break;
    case DBGVPZ_select_stmt_1:
      c.cmdid_dbgvpcmd = DBGVP_CMD_SELECT;
      break;
    case DBGVPZ_select_key_1:
      c.opt1_dbgvpcmd |= DBGVP_O1_VERB;
      lexflags() |= DBGVL_F_FUNCS;
      break;
    case DBGVPZ_select_item_1:
      setFieldItem(text(1), nullptr);
      break;
    case DBGVPZ_select_item_2: {
      dbgve_elem *f = static_cast<dbgve_elem *>(val(1));
      setFieldItem(f ? f->name_dbgve_elem : nullptr, f);
      break;
    }
    case DBGVPZ_relation_list_1:
    case DBGVPZ_relation_list_2: {
      const char *name = text(prod == DBGVPZ_relation_list_1 ? 1 : 2);
      lexflags() &= ~uint32_t(DBGVL_F_FUNCS);
      if (!c.rels_dbgvpcmd) c.rels_dbgvpcmd = rec<dbgvprels>("relation_list");
      dbgvprels &r = *c.rels_dbgvpcmd;
      if (r.count_dbgvprels >= DBGVP_MAXRELS) return failNum(kErrRelations, DBGVP_MAXRELS);
      r.name_dbgvprels[r.count_dbgvprels++] = const_cast<char *>(name);
      break;
    }
    case DBGVPZ_select_opt_1:
      if (c.opt1_dbgvpcmd & DBGVP_O1_PRED) return failText(kErrTwice, "WHERE");
      c.pred_dbgvpcmd = text(2);
      c.opt1_dbgvpcmd |= DBGVP_O1_PRED;
      break;
    case DBGVPZ_select_opt_2:
    case DBGVPZ_select_opt_6:
      fail(kErrPlainPred);
      break;
    case DBGVPZ_select_opt_3:
      if (c.orderby_dbgvpcmd)
        c.orderby_dbgvpcmd->asc_dbgvporderby = reinterpret_cast<uintptr_t>(val(4)) ? 0 : 1;
      break;
    case DBGVPZ_select_opt_5:
      if (c.opt1_dbgvpcmd & DBGVP_O1_HAVING) return failText(kErrTwice, "HAVINGBY");
      c.having_dbgvpcmd = text(2);
      c.opt1_dbgvpcmd |= DBGVP_O1_HAVING;
      break;
    case DBGVPZ_select_opt_7: {
      size_t n = std::strlen(text(2));
      char *h = static_cast<char *>(dbgvpma_memory_alloc(pc, nullptr, n + 1, "query_hint"));
      std::memcpy(h, text(2), n + 1);
      c.hint_dbgvpcmd = h;
      break;
    }
    case DBGVPZ_order_fields_1:
    case DBGVPZ_order_fields_2: {
      bool first = prod == DBGVPZ_order_fields_1;
      if (first) {
        if (c.orderby_dbgvpcmd) return failText(kErrTwice, "ORDERBY");
        c.orderby_dbgvpcmd = rec<dbgvporderby>("orderby option");
        c.opt1_dbgvpcmd |= DBGVP_O1_ORDERBY;
      }
      if (!c.orderby_dbgvpcmd) break;
      dbgvporderby &o = *c.orderby_dbgvpcmd;
      if (o.count_dbgvporderby >= DBGVP_MAXORDER) return failNum(kErrOrderBy, DBGVP_MAXORDER);
      o.field_dbgvporderby[o.count_dbgvporderby++] = text(first ? 1 : 2);
      break;
    }
    // The direction: 0 ascending, 1 descending.
    case DBGVPZ_order_dir_1:
    case DBGVPZ_order_dir_2:
      result(nullptr);
      break;
    case DBGVPZ_order_dir_3:
    case DBGVPZ_order_dir_4:
      result(reinterpret_cast<void *>(uintptr_t(1)));
      break;
    case DBGVPZ_group_fields_1:
    case DBGVPZ_group_fields_2: {
      bool first = prod == DBGVPZ_group_fields_1;
      if (first) {
        if (c.groupby_dbgvpcmd) return failText(kErrTwice, "GROUPBY");
        c.groupby_dbgvpcmd = rec<dbgvpgroupby>("groupby option");
        c.opt1_dbgvpcmd |= DBGVP_O1_GROUPBY;
      }
      if (!c.groupby_dbgvpcmd) break;
      dbgvpgroupby &g = *c.groupby_dbgvpcmd;
      if (g.count_dbgvpgroupby >= DBGVP_MAXORDER) return failNum(kErrOrderBy, DBGVP_MAXORDER);
      g.field_dbgvpgroupby[g.count_dbgvpgroupby++] = text(first ? 1 : 2);
      break;
    }

    // Predicates.
    case DBGVPZ_predicate_expr_1: {
      auto *l = static_cast<dbgve_pred *>(val(1));
      auto *r = static_cast<dbgve_pred *>(val(3));
      if (!l || !r) return result(nullptr);
      dbgve_lexpr *x = node<dbgve_lexpr>("Expression_1");
      x->op_dbgve_lexpr = uint32_t(reinterpret_cast<uintptr_t>(val(2)));
      x->lkind_dbgve_lexpr = sideKind(l);
      x->rkind_dbgve_lexpr = sideKind(r);
      x->left_dbgve_lexpr = l->node_dbgve_pred;
      x->right_dbgve_lexpr = r->node_dbgve_pred;
      dbgve_pred *root = node<dbgve_pred>("Expression_2");
      root->kind_dbgve_pred = DBGVE_LOGICAL;
      root->node_dbgve_pred = x;
      result(root);
      break;
    }
    case DBGVPZ_predicate_expr_2:
      result(val(2));
      break;
    case DBGVPZ_predicate_expr_3: {
      if (!val(1)) return result(nullptr);
      dbgve_pred *root = node<dbgve_pred>("Expression_3");
      root->kind_dbgve_pred = DBGVE_CMP;
      root->node_dbgve_pred = val(1);
      result(root);
      break;
    }
    case DBGVPZ_logical_operator_1:
      result(reinterpret_cast<void *>(uintptr_t(DBGVE_AND)));
      break;
    case DBGVPZ_logical_operator_2:
      result(reinterpret_cast<void *>(uintptr_t(DBGVE_OR)));
      break;
    case DBGVPZ_one_predicate_1:
    case DBGVPZ_one_predicate_2:
    case DBGVPZ_one_predicate_3:
    case DBGVPZ_one_predicate_4:
    case DBGVPZ_one_predicate_5: {
      dbgve_cmpexpr *x = node<dbgve_cmpexpr>("Expression_4");
      x->op_dbgve_cmpexpr = uint32_t(reinterpret_cast<uintptr_t>(val(2)));
      x->field_dbgve_cmpexpr = static_cast<dbgve_elem *>(val(1));
      if (prod == DBGVPZ_one_predicate_1 || prod == DBGVPZ_one_predicate_3) {
        auto *o = static_cast<Opnd *>(val(3));
        if (o) {
          x->kind2_dbgve_cmpexpr = o->kind;
          x->opnd2_dbgve_cmpexpr = o->p;
        }
      }
      if (prod == DBGVPZ_one_predicate_3) {
        auto *o = static_cast<Opnd *>(val(5));
        if (o) {
          x->kind3_dbgve_cmpexpr = o->kind;
          x->opnd3_dbgve_cmpexpr = o->p;
        }
      }
      if (prod == DBGVPZ_one_predicate_4 || prod == DBGVPZ_one_predicate_5) {
        x->kind2_dbgve_cmpexpr = DBGVE_OPND_ELEM;
        x->opnd2_dbgve_cmpexpr = val(3);
        c.opt1_dbgvpcmd &= ~uint32_t(DBGVP_O1_INLIST);
      }
      result(x);
      break;
    }
#define CMP(n, code, operand)                                          \
  case DBGVPZ_cmp_operator_##n:                                        \
    if (operand) lexflags() |= DBGVL_F_OPERAND;                        \
    result(reinterpret_cast<void *>(uintptr_t(code)));                 \
    break;
    CMP(1, DBGVE_LT, true)
    CMP(2, DBGVE_GE, true)
    CMP(3, DBGVE_GT, true)
    CMP(4, DBGVE_LE, true)
    CMP(5, DBGVE_EQ, true)
    CMP(6, DBGVE_NE, true)
    CMP(7, DBGVE_LIKE, false)
    CMP(8, DBGVE_NOTLIKE, false)
    CMP(9, DBGVE_NOTLIKE, false)
    CMP(10, DBGVE_BITAND, true)
    CMP(11, DBGVE_BITOR, true)
    CMP(12, DBGVE_NOTBITAND, true)
#undef CMP
    case DBGVPZ_nulcmp_operator_1:
      result(reinterpret_cast<void *>(uintptr_t(DBGVE_ISNULL)));
      break;
    case DBGVPZ_nulcmp_operator_2:
      result(reinterpret_cast<void *>(uintptr_t(DBGVE_ISNOTNULL)));
      break;
    case DBGVPZ_between_operator_1:
      result(reinterpret_cast<void *>(uintptr_t(DBGVE_BETWEEN)));
      break;
    case DBGVPZ_between_operator_2:
      result(reinterpret_cast<void *>(uintptr_t(DBGVE_NOTBETWEEN)));
      break;
    case DBGVPZ_in_operator_1:
    case DBGVPZ_in_operator_2:
      c.opt1_dbgvpcmd |= DBGVP_O1_INLIST;
      result(reinterpret_cast<void *>(uintptr_t(prod == DBGVPZ_in_operator_1 ? DBGVE_IN : DBGVE_NOTIN)));
      break;
    case DBGVPZ_expression_1:
      clearOperandFlags();
      break;
    case DBGVPZ_string_expr_1:
      result(opnd(DBGVE_OPND_ELEM, textLiteral(text(1))));
      break;
    case DBGVPZ_arithmetic_expr_1:
    case DBGVPZ_arithmetic_expr_2:
    case DBGVPZ_arithmetic_expr_3:
    case DBGVPZ_arithmetic_expr_4: {
      auto *l = static_cast<Opnd *>(val(1));
      auto *r = static_cast<Opnd *>(val(3));
      if (!l || !r) return result(nullptr);
      dbgve_expr *x = node<dbgve_expr>("Expression_5");
      x->op_dbgve_expr = prod == DBGVPZ_arithmetic_expr_1   ? DBGVE_ADD
                         : prod == DBGVPZ_arithmetic_expr_2 ? DBGVE_SUB
                         : prod == DBGVPZ_arithmetic_expr_3 ? DBGVE_MUL
                                                            : DBGVE_DIV;
      x->lkind_dbgve_expr = l->kind;
      x->left_dbgve_expr = l->p;
      x->rkind_dbgve_expr = r->kind;
      x->right_dbgve_expr = r->p;
      result(opnd(DBGVE_OPND_EXPR, x));
      break;
    }
    case DBGVPZ_arithmetic_expr_5:
      result(val(2));
      break;
    case DBGVPZ_arithmetic_expr_6:
      result(opnd(DBGVE_OPND_ELEM, val(1)));
      break;
    case DBGVPZ_arithmetic_expr_7:
    case DBGVPZ_arithmetic_expr_8:
    case DBGVPZ_arithmetic_expr_9: {
      uint32_t type = prod == DBGVPZ_arithmetic_expr_7   ? DBGVE_UB8
                      : prod == DBGVPZ_arithmetic_expr_8 ? DBGVE_SB8
                                                         : DBGVE_DOUBLE;
      result(opnd(DBGVE_OPND_ELEM, numLiteral(type, text(1))));
      clearOperandFlags();
      break;
    }
    case DBGVPZ_field_name_1:
    case DBGVPZ_field_name_2: {
      dbgve_elem *e = named(DBGVE_FIELD, text(1), "Expression_6");
      if (prod == DBGVPZ_field_name_2) e->outer_dbgve_elem = 1;
      result(e);
      clearOperandFlags();
      break;
    }
    case DBGVPZ_field_name_3:
    case DBGVPZ_field_name_4:
      clearOperandFlags();
      break;
    case DBGVPZ_bind_name_1:
      result(named(DBGVE_BIND, text(1), "Expression_11"));
      break;
    case DBGVPZ_function_1: {
      dbgve_elem *e = named(DBGVE_FUNC, text(1), "Expression_12");
      e->value_dbgve_elem = c.curfunc_dbgvpcmd;
      c.curfunc_dbgvpcmd = nullptr;
      lexflags() &= ~uint32_t(DBGVL_F_INFUNC | DBGVL_F_AFTEROP);
      result(e);
      break;
    }
    case DBGVPZ_func_key_1:
      lexflags() |= DBGVL_F_INFUNC | DBGVL_F_AFTEROP;
      c.curfunc_dbgvpcmd = node<dbgve_elist>("List Elem", DBGVE_ELIST_SIZE(DBGVE_MAXPARAMS));
      break;
    case DBGVPZ_func_params_2:
      appendParam(c.curfunc_dbgvpcmd, DBGVE_MAXPARAMS, static_cast<dbgve_elem *>(val(2)));
      break;
    case DBGVPZ_one_param_1:
      result(named(DBGVE_FIELD, text(1), "Expression_13"));
      break;
    case DBGVPZ_one_param_2:
      result(textLiteral(text(1)));
      break;
    case DBGVPZ_one_param_3:
      result(numLiteral(DBGVE_UB8, text(1)));
      break;
    case DBGVPZ_one_param_4:
      result(numLiteral(DBGVE_SB8, text(1)));
      break;
    case DBGVPZ_one_param_5:
      result(numLiteral(DBGVE_DOUBLE, text(1)));
      break;
    case DBGVPZ_list_elem_1: {
      dbgve_elem *e = node<dbgve_elem>("Expression_14");
      e->kind_dbgve_elem = DBGVE_LIST;
      e->value_dbgve_elem = c.curlist_dbgvpcmd;
      c.curlist_dbgvpcmd = nullptr;
      result(e);
      break;
    }
    case DBGVPZ_list_params_1:
      c.curlist_dbgvpcmd = node<dbgve_elist>("in value list", DBGVE_ELIST_SIZE(DBGVE_MAXVALUES));
      appendParam(c.curlist_dbgvpcmd, DBGVE_MAXVALUES, static_cast<dbgve_elem *>(val(1)));
      break;
    case DBGVPZ_list_params_2:
      appendParam(c.curlist_dbgvpcmd, DBGVE_MAXVALUES, static_cast<dbgve_elem *>(val(2)));
      break;

    // Trace paths.
    case DBGVPZ_path_expr_str_2:
      result(nullptr);
      break;
    case DBGVPZ_path_node_1:
      if (pc->mode_dbgvpctx == DBGVP_MODE_DISPLAY) {
        dbgvp_proc_display_node(pc, DBGVP_DISP_FWD, 0);
        result(&gBareSlash);
        break;
      }
      addPath(DBGVP_PN_NORMAL, DBGVP_PT_NONE, nullptr);
      break;
    case DBGVPZ_path_node_2:
      addPath(DBGVP_PN_NORMAL, uint32_t(reinterpret_cast<uintptr_t>(val(2))), nullptr);
      break;
    case DBGVPZ_path_node_3:
      addPath(DBGVP_PN_NORMAL, uint32_t(reinterpret_cast<uintptr_t>(val(2))), text(3));
      break;
    case DBGVPZ_path_node_4:
      addPath(DBGVP_PN_NORMAL, DBGVP_PT_NONE, text(2));
      break;
    case DBGVPZ_path_node_5:
      addPath(DBGVP_PN_ABBREV, 0, nullptr);
      break;
    case DBGVPZ_path_node_6:
      addPath(DBGVP_PN_ALL, 0, nullptr);
      break;
    case DBGVPZ_path_node_7:
      addPath(DBGVP_PN_NORMAL, DBGVP_PT_RECORD, text(1));
      break;
#define PT(n, type)                                         \
  case DBGVPZ_path_type_##n:                                \
    result(reinterpret_cast<void *>(uintptr_t(type)));      \
    break;
    PT(1, DBGVP_PT_SECTION)
    PT(2, DBGVP_PT_DUMP)
    PT(3, DBGVP_PT_BDUMP)
    PT(4, DBGVP_PT_NONE)
    PT(5, DBGVP_PT_RECORD)
    PT(6, DBGVP_PT_FREEFORM)
    PT(7, DBGVP_PT_RECORDEND)
#undef PT

    // Display paths.
    case DBGVPZ_disp_root_1:
      dbgvp_proc_display_node(pc, DBGVP_DISP_FWD, 0);
      break;
    case DBGVPZ_disp_fwd_2:
    case DBGVPZ_fwd_end_2:
      dbgvp_proc_display_node(pc, 0, DBGVP_DISP_NODE);
      break;
    case DBGVPZ_disp_fwd_3:
    case DBGVPZ_fwd_end_3:
    case DBGVPZ_display_path_str_3:
    case DBGVPZ_display_path_str_4:
      dbgvp_proc_display_node(pc, 0, DBGVP_DISP_SUBTREE);
      break;
    case DBGVPZ_fwd_steps_1:
    case DBGVPZ_fwd_steps_2:
    case DBGVPZ_bwd_steps_1:
    case DBGVPZ_bwd_steps_2:
      dbgvp_proc_display_node(pc, 0, 0);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int dbgvpzax(pzctx *ctx, int prod) {
  int n = dbgvpzprhsc[prod];
  if (!pzbindReduceReady(ctx, n)) return 0;

  pzstke *stk = ctx->stk_pzctx;
  int top = ctx->top_pzctx;
  Red r{ctx, static_cast<dbgvpctx *>(ctx->cli_pzctx), prod, stk + (top - n + 1)};
  // Without a value of its own a production takes its first symbol's.
  ctx->res_pzctx = n > 0 ? r.rhs[0].val_pzstke : nullptr;
  // After a recorded error the rest of the parse only unwinds.
  if (r.ok() || prod == 1) r.run();
  return pzbindReduceDone(ctx, n, dbgvpzplhsn[prod]);
}
