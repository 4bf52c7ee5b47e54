// Reduce routine of the query language: the semantic action of each
// production, then the production's symbols off the parser stack and its
// left side on. The grammar names each production's action; the reduce
// routine dispatches through the generated list of those names (a
// production without one keeps its first symbol's value). Actions never
// signal: an error is recorded, the parse is marked failed and the lexer
// stopped; the driver signals afterwards.

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/language/dbgv_up.h"
#include "diag/language/dbgvp.h"
#include "diag/language/dbgvpt.h"
#include "diag/language/dbgvpzp.h"
#include "diag/language/dbgvpztab.h"
#include "diag/language/dbgvu.h"
#include "kernel/kgapi.h"
#include "platform/nls/ldi.h"
#include "platform/runtime/sldbgc.h"

#pragma weak dbgrupgetsvid

namespace {

// Turns each reduced production into a predicate tree node or into fields of the one command
// record in the parser context. dbgvpzax sets up a Red over the production's symbols, runs its
// entry in kActions and has the symbols replaced by the result. Actions hand values upward through
// that result, while lists and options gather in dbgvpcmd in the order of reduction. Some actions
// also steer the lexer, by a flag that a later action clears again. Once an action has failed no
// other runs, so an action may count on its forerunners having succeeded.
constexpr int kErrWrongMode = 48415;
constexpr int kErrSyntax = 48415;
constexpr int kErrStmtMode = 48427;
constexpr int kErrPlainPred = 48421;
constexpr int kErrBadNumber = 48438;
constexpr int kErrTooMany = 48441;
constexpr int kErrOrderBy = 48413;
constexpr int kErrFields = 48490;
constexpr int kErrTwice = 48801;
constexpr int kErrRelations = 48936;
constexpr int kErrSetNothing = 48401;
constexpr int kErrHomeAfter = 48405;
constexpr int kErrOnOff = 48406;
constexpr int kErrIncidents = 48408;
constexpr int kErrHomes = 48409;
constexpr int kErrPaths = 48410;
constexpr int kErrDebugWords = 48412;
constexpr int kErrShowNothing = 48417;
constexpr int kErrNoHomes = 48431;
constexpr int kErrGxkNothing = 48434;
constexpr int kErrZmwNothing = 48437;
constexpr int kErrPathLong = 48439;
constexpr int kErrPurgeType = 48465;
constexpr int kErrSweep = 48493;
constexpr int kErrExclusive = 48802;
constexpr int kErrNoBase = 48446;
constexpr int kErrNoProduct = 48474;

constexpr uint32_t kMaxPathLen = 365;
constexpr uint32_t kDefaultTail = 10;

// The value of an expression operand: an element or an arithmetic node.
struct Opnd {
  uint32_t kind;   // DBGVE_OPND_ELEM or DBGVE_OPND_EXPR
  // A dbgve_elem or a dbgve_expr, as kind says. Actions that take an operand copy both fields into
  // their own node, so the Opnd only has to last until then.
  void *p;
};

// Marks a lone "/" path node read in display mode.
char gBareSlash;

// One reduction as its action sees it, built afresh by dbgvpzax for each production. rhs points
// into the parser's stack, so it serves only until the action returns; what has to last goes into
// the command record, the tree or the result.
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
  // Numbering starts at 1, so with n = 3 the symbols are rhs[0] to rhs[2]. There is no range
  // check: an action that serves productions of different lengths has to look at n or prod before
  // it asks for a later symbol.
  void *val(int k) const { return rhs[k - 1].val_pzstke; }
  void *lastVal() const { return val(n); }
  char *text(int k) const { return static_cast<char *>(val(k)); }
  char *lastText() const { return text(n); }
  // Operators, switches and types travel as small numbers in the pointer slot, put there by
  // resultCode, and must never be dereferenced. A null result reads back as code 0.
  uint32_t code(int k) const { return uint32_t(reinterpret_cast<uintptr_t>(val(k))); }
  // The production's position in its family, the family's first being 0.
  int alt(int first) const { return prod - first; }
  void resultCode(uintptr_t code) { result(reinterpret_cast<void *>(code)); }
  // Replaces the first symbol's value, which dbgvpzax has preset as the result. Null is a result
  // too and is not the same as leaving the preset alone.
  void result(const void *v) { ctx->res_pzctx = const_cast<void *>(v); }
  bool ok() const { return pc->ok_dbgvpctx != 0; }

  // Recorded errors.
  void fail(int err) {
    // Recording and dbgvp_fail belong together: without the second, ok would stay true and later
    // actions would run on a half-built command.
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
  void failTexts(int err, const char *a, const char *b) {
    kgerec2(gp(), dbgc_fac(dctx()), err, KGE_STR(a), KGE_STR(b));
    dbgvp_fail(pc);
  }
  // The statement's syntax error, with the text read so far (without the
  // terminator once the lexer has read to the end).
  void failSyntax() {
    const dbgvlctx &lx = pc->lex_dbgvpctx;
    uint32_t len = lx.len_dbgvlctx;
    // The length is tested first, since with 0 the index len - 1 would wrap around. A buffer with
    // PURGE and its terminator has length 6 and is reported as 5 characters.
    if (len && lx.buf_dbgvlctx[len - 1] == '\0') --len;
    kgerec2(gp(), dbgc_fac(dctx()), kErrSyntax, KGE_TXT(lx.buf_dbgvlctx, len), KGE_NUM(len));
    dbgvp_fail(pc);
  }
  // A copy in the parser heap.
  char *recText(const std::string &t, const char *comment) {
    // The built string ends with the action that made it, while the command record keeps the
    // pointer, hence the copy with its terminator.
    char *c = static_cast<char *>(dbgvpma_memory_alloc(pc, nullptr, t.size() + 1, comment));
    std::memcpy(c, t.c_str(), t.size() + 1);
    return c;
  }
  // A number word; a word that does not convert is recorded.
  bool ub8(const char *t, uint64_t *out) {
    // Only 1 counts as converted. Callers use the answer to set an option bit or raise a count
    // only for a number that was really read.
    if (dbgvu_str_to_ub8(t, out) == 1) return true;
    failText(kErrBadNumber, t);
    return false;
  }
  bool ub4(const char *t, uint32_t *out) {
    if (dbgvu_str_to_ub4(t, out) == 1) return true;
    failText(kErrBadNumber, t);
    return false;
  }
  // An option given twice is recorded with its text; answers whether the
  // option was new and now set.
  bool once1(uint32_t bit, const char *name) {
    // On a repeat the first setting stays as it was, and the caller must return on false so that
    // it does not overwrite the value given first.
    if (cmd().opt1_dbgvpcmd & bit) {
      failText(kErrTwice, name);
      return false;
    }
    cmd().opt1_dbgvpcmd |= bit;
    return true;
  }
  bool once2(uint32_t bit, const char *name) {
    if (cmd().opt2_dbgvpcmd & bit) {
      failText(kErrTwice, name);
      return false;
    }
    cmd().opt2_dbgvpcmd |= bit;
    return true;
  }
  void verb() { cmd().opt1_dbgvpcmd |= DBGVP_O1_VERB; }
  void command(dbgvpcmdid id) { cmd().cmdid_dbgvpcmd = id; }

  // Tree memory: the node heap, zero-filled.
  template <class T>
  T *node(const char *comment, size_t size = sizeof(T)) {
    return static_cast<T *>(kghalf(gp(), pc->nheap_dbgvpctx, size, 1, 0, comment));
  }
  // Names and texts are copied into the node heap, so the tree does not point at the text of the
  // tokens it came from.
  char *nodeText(const char *t, const char *comment) {
    size_t n = std::strlen(t);
    char *c = static_cast<char *>(kghalf(gp(), pc->nheap_dbgvpctx, n + 1, 0, 0, comment));
    std::memcpy(c, t, n + 1);
    return c;
  }
  // Command records: the parser heap.
  template <class T>
  T *rec(const char *comment) {
    // The callers start to count in a new record without setting its count to 0, so they rely on
    // memory that comes zeroed.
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
    // The length leaves out the terminator, though the copy has one.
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
    // All three number types take 8 bytes, so one length and one allocation serve them; ltype
    // tells how the bytes are to be read.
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
      // The whole text must be used up: 1.5x stops at the x and is refused, and a text without any
      // digits leaves end at t.
      good = end && end != t && *end == '\0';
      std::memcpy(v, &d, 8);
    }
    if (!good) failText(kErrBadNumber, t);
    return e;
  }
  void clearOperandFlags() { lexflags() &= ~uint32_t(DBGVL_F_AFTEROP | DBGVL_F_OPERAND); }

  // Name and call are parallel arrays, with a null call for a plain name. SELECT, QUERY, SHOW
  // ALERT and the values of INSERT all fill this one list, so an action that adds to it adds to
  // whatever is there already.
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
  // room must be the capacity the list was allocated with, because the elements lie in the list's
  // own block. An element over the limit is recorded as an error and not stored.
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

// The kind is reduced to two cases, so whatever is not a comparison is treated as a logical node.
uint32_t sideKind(const dbgve_pred *r) { return r->kind_dbgve_pred == DBGVE_CMP ? DBGVE_CMP : DBGVE_LOGICAL; }

// The start symbol: each alternative belongs to one parse mode.
void modeStatement(Red &r) {
  if (r.pc->mode_dbgvpctx != DBGVP_MODE_STMT) r.fail(kErrStmtMode);
}
// Only in predicate mode does the finished tree reach the context. WHERE, -P and the like keep
// their predicate as text in the command record.
void modePredicate(Red &r) {
  if (r.pc->mode_dbgvpctx != DBGVP_MODE_PRED) return r.failNum(kErrWrongMode, 1);
  r.pc->pred_dbgvpctx = static_cast<dbgve_pred *>(r.val(1));
}
// A lone slash reduces as a path even when a display path is being read. pathRoot has then added
// the display node already and left the address of gBareSlash as its value, so this one case
// passes in display mode.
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
void emptyLine(Red &r) { r.command(DBGVP_CMD_EMPTY); }
void selectStmt(Red &r) { r.command(DBGVP_CMD_SELECT); }
void selectKey(Red &r) {
  r.cmd().opt1_dbgvpcmd |= DBGVP_O1_VERB;
  // Lets the lexer look for calls in the select list. The flag stays up until relation clears it
  // at the first name of the from list.
  r.lexflags() |= DBGVL_F_FUNCS;
}
void selectField(Red &r) { r.setFieldItem(r.text(1), nullptr); }
// The item shares the element's name, so the entry has both a name and a call where a plain field
// has a null call.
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
// WHERE, -P and -XP share the predicate slot and its bit, so a second one of any of them is
// refused instead of replacing the first.
void where(Red &r) {
  dbgvpcmd &c = r.cmd();
  if (c.opt1_dbgvpcmd & DBGVP_O1_PRED) return r.failText(kErrTwice, "WHERE");
  c.pred_dbgvpcmd = r.text(2);
  c.opt1_dbgvpcmd |= DBGVP_O1_PRED;
}
void plainPredicate(Red &r) { r.fail(kErrPlainPred); }
void orderDirection(Red &r) {
  dbgvpcmd &c = r.cmd();
  // The flag is the reverse of the direction code: descending gives code 1 and stores 0. There is
  // one flag for the record, so it holds for every field in it.
  if (c.orderby_dbgvpcmd) c.orderby_dbgvpcmd->asc_dbgvporderby = r.code(r.n) ? 0 : 1;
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
// ORDER BY (select) and -ORDERBY (options) fill one record; the first
// field makes it.
void orderField(Red &r) {
  dbgvpcmd &c = r.cmd();
  bool select = r.prod == DBGVPZ_order_fields_1;
  // Only the first production of either family makes the record, and there an existing record
  // means a second clause. Later fields of the same clause come through other productions and are
  // just added.
  if (select || r.prod == DBGVPZ_opt_order_fields_1) {
    if (c.orderby_dbgvpcmd) return r.failText(kErrTwice, select ? "ORDERBY" : "-ORDERBY");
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
  // Works as orderField does, with the same limit and the same error number for too many fields.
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
  // A side without a value makes the whole node null, so a reader never finds a logical node with
  // one side empty.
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
// Wraps a bare comparison in a root, so that logicalNode and modePredicate always deal with a
// dbgve_pred, whatever the predicate is made of.
void comparisonRoot(Red &r) {
  if (!r.val(1)) return r.result(nullptr);
  dbgve_pred *root = r.node<dbgve_pred>("Expression_3");
  root->kind_dbgve_pred = DBGVE_CMP;
  root->node_dbgve_pred = r.val(1);
  r.result(root);
}
void logicalOperator(Red &r) {
  // The entries stand in the order of the grammar's alternatives, and alt picks one by position.
  // The other code tables here work the same way, so reordering alternatives in the grammar means
  // reordering the table.
  static constexpr uint32_t kCode[] = {DBGVE_AND, DBGVE_OR};
  r.resultCode(kCode[r.alt(DBGVPZ_logical_operator_1)]);
}
// field op expression | field IS [NOT] NULL | field [NOT] BETWEEN x AND y |
// field [NOT] IN bind | field [NOT] IN ( list ).
void comparison(Red &r) {
  dbgve_cmpexpr *x = r.node<dbgve_cmpexpr>("Expression_4");
  x->op_dbgve_cmpexpr = r.code(2);
  x->field_dbgve_cmpexpr = static_cast<dbgve_elem *>(r.val(1));
  // Productions 1 and 3 carry an Opnd as their third symbol, which already knows its kind. The
  // null tests of production 2 have no operand and leave both operand slots as node cleared them.
  if (r.prod == DBGVPZ_one_predicate_1 || r.prod == DBGVPZ_one_predicate_3) {
    if (auto *o = static_cast<Opnd *>(r.val(3))) {
      x->kind2_dbgve_cmpexpr = o->kind;
      x->opnd2_dbgve_cmpexpr = o->p;
    }
  }
  if (r.prod == DBGVPZ_one_predicate_3) {
    // The upper bound of BETWEEN is the fifth symbol, as the AND between the bounds takes the
    // fourth place.
    if (auto *o = static_cast<Opnd *>(r.val(5))) {
      x->kind3_dbgve_cmpexpr = o->kind;
      x->opnd3_dbgve_cmpexpr = o->p;
    }
  }
  if (r.prod == DBGVPZ_one_predicate_4 || r.prod == DBGVPZ_one_predicate_5) {
    // A bind or a value list comes as a bare element without an Opnd around it, so its kind has to
    // be set by hand.
    x->kind2_dbgve_cmpexpr = DBGVE_OPND_ELEM;
    x->opnd2_dbgve_cmpexpr = r.val(3);
    // inOperator set the bit for the time the list was being read; it is taken back here so that
    // the next comparison does not start with it.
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
  // Left up until a field, a number or another operand has been read, whose action calls
  // clearOperandFlags. The LIKE operators do not raise it.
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
  // Marks that an IN operand is being read; comparison clears the mark when the predicate is
  // complete.
  r.cmd().opt1_dbgvpcmd |= DBGVP_O1_INLIST;
  r.resultCode(kCode[r.alt(DBGVPZ_in_operator_1)]);
}
void operandDone(Red &r) { r.clearOperandFlags(); }
void textOperand(Red &r) { r.result(r.opnd(DBGVE_OPND_ELEM, r.textLiteral(r.text(1)))); }
// The result is again an Opnd, now of kind DBGVE_OPND_EXPR, so a sum can be a side of another
// expression or an operand of a comparison. An empty side gives null, as in logicalNode.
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
  // The number ends the operand, so the lexer has to go back to its usual reading before the next
  // word.
  r.clearOperandFlags();
}
// A word, or a word (+) with its outer-join mark.
void fieldElement(Red &r) {
  dbgve_elem *e = r.named(DBGVE_FIELD, r.text(1), "Expression_6");
  // Only the second form carries the outer-join mark; in the first the field keeps the 0 of the
  // cleared node.
  if (r.prod == DBGVPZ_field_name_2) e->outer_dbgve_elem = 1;
  r.result(e);
  r.clearOperandFlags();
}
void bindElement(Red &r) { r.result(r.named(DBGVE_BIND, r.text(1), "Expression_11")); }
void functionElement(Red &r) {
  dbgvpcmd &c = r.cmd();
  dbgve_elem *e = r.named(DBGVE_FUNC, r.text(1), "Expression_12");
  // Takes over the argument list that functionKey opened, then empties the slot, so the next call
  // cannot add to this one's arguments. A call without arguments keeps a list with count 0.
  e->value_dbgve_elem = c.curfunc_dbgvpcmd;
  c.curfunc_dbgvpcmd = nullptr;
  r.lexflags() &= ~uint32_t(DBGVL_F_INFUNC | DBGVL_F_AFTEROP);
  r.result(e);
}
// Runs before the arguments are read: it switches the lexer to reading them and opens their list
// at full size, since appendParam does not grow it. functionElement undoes both when the call is
// complete.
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
// Closes the list that listValue has filled and detaches it from the command, so that another IN
// list starts with one of its own.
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
  // The first value opens the list at its full capacity; the values after it are only appended.
  if (r.prod == DBGVPZ_list_params_1)
    c.curlist_dbgvpcmd = r.node<dbgve_elist>("in value list", DBGVE_ELIST_SIZE(DBGVE_MAXVALUES));
  r.appendParam(c.curlist_dbgvpcmd, DBGVE_MAXVALUES, static_cast<dbgve_elem *>(r.lastVal()));
}

// Trace paths.
void noValue(Red &r) { r.result(nullptr); }
// The same slash serves two modes. In display mode it becomes a display node, and the marker in
// the result tells modePath to let it pass; otherwise it becomes an ordinary path node without
// type or predicate.
void pathRoot(Red &r) {
  if (r.pc->mode_dbgvpctx == DBGVP_MODE_DISPLAY) {
    dbgvp_proc_display_node(r.pc, DBGVP_DISP_FWD, 0);
    return r.result(&gBareSlash);
  }
  r.addPath(DBGVP_PN_NORMAL, DBGVP_PT_NONE, nullptr);
}
// "/" type, with the node predicate when one follows.
void pathTyped(Red &r) {
  // Only production 3 has a predicate as its third symbol, so the production is checked before
  // that symbol is read.
  r.addPath(DBGVP_PN_NORMAL, r.code(2), r.prod == DBGVPZ_path_node_3 ? r.text(3) : nullptr);
}
void pathPredicate(Red &r) { r.addPath(DBGVP_PN_NORMAL, DBGVP_PT_NONE, r.text(2)); }
void pathAbbreviation(Red &r) { r.addPath(DBGVP_PN_ABBREV, 0, nullptr); }
void pathAllLevels(Red &r) { r.addPath(DBGVP_PN_ALL, 0, nullptr); }
void pathRecord(Red &r) { r.addPath(DBGVP_PN_NORMAL, DBGVP_PT_RECORD, r.text(1)); }
// Yields only a code. The node is made by pathTyped, which knows whether a predicate follows.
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

// Statements that record only their id, or their id and one word.
template <class Id>
struct ProdOf {
  int prod;
  Id id;
};
using ProdId = ProdOf<uint16_t>;
using ProdCmd = ProdOf<dbgvpcmdid>;
// A row with production 0 ends the table, so 0 cannot be looked up. A production that is not
// listed gives DBGVP_NOCMD, which callers store as it is.
template <class Id>
Id idOf(const Red &r, const ProdOf<Id> *table) {
  for (; table->prod; table++)
    if (table->prod == r.prod) return table->id;
  return Id(DBGVP_NOCMD);
}
// Statement verbs.
void verb(Red &r) { r.verb(); }
// The number notes which verb was read: 2 here, 1 for SHOW, 3 for HELP. The plain verb action
// leaves the field alone.
void setVerb(Red &r) {
  r.verb();
  r.cmd().synerr_dbgvpcmd = 2;
}
void showVerb(Red &r) {
  r.verb();
  r.cmd().synerr_dbgvpcmd = 1;
}
void helpVerb(Red &r) {
  r.verb();
  r.cmd().synerr_dbgvpcmd = 3;
}
void shellCommand(Red &r) {
  r.cmd().text_dbgvpcmd = r.text(3);
  r.cmd().opt1_dbgvpcmd |= DBGVP_O1_SHELL;
}
void exitCommand(Red &r) { r.command(DBGVP_CMD_EXIT); }
void echoCommand(Red &r) {
  r.command(DBGVP_CMD_ECHO);
  // ECHO alone is a full command. The ECHO bit tells it from one with a text, and the second
  // symbol must not be read without it.
  if (r.n < 2) return;
  r.cmd().echo_dbgvpcmd = r.text(2);
  r.cmd().opt1_dbgvpcmd |= DBGVP_O1_ECHO;
}
void reportCommand(Red &r) {
  r.command(r.prod == DBGVPZ_statement_13 ? DBGVP_CMD_CREATE_REPORT : DBGVP_CMD_SHOW_REPORT);
  dbgvpreport *rep = r.rec<dbgvpreport>("DBGVG.Y: report");
  rep->type_dbgvpreport = r.text(3);
  rep->id_dbgvpreport = r.text(4);
  r.cmd().report_dbgvpcmd = rep;
}

// SET.
void setNothing(Red &r) { r.fail(kErrSetNothing); }
// ON 1, OFF 2, anything else 0.
void switchOn(Red &r) { r.resultCode(1); }
void switchOff(Red &r) { r.resultCode(2); }
void switchBad(Red &r) { r.resultCode(0); }
void setSwitch(Red &r) {
  static constexpr dbgvpcmdid kIds[][2] = {{DBGVP_CMD_TERMOUT_ON, DBGVP_CMD_TERMOUT_OFF},
                                         {DBGVP_CMD_ECHO_ON, DBGVP_CMD_ECHO_OFF},
                                         {DBGVP_CMD_AUTOSHELL_ON, DBGVP_CMD_AUTOSHELL_OFF}};
  uint32_t v = r.code(3);
  if (v == 0) return r.fail(kErrOnOff);
  // The production picks the row and the code the column, less 1 as ON is 1 and OFF is 2.
  // Production 3 with OFF gives kIds[1][1], DBGVP_CMD_ECHO_OFF. Code 0 has to be turned away
  // first, or the column would be -1.
  r.command(kIds[r.alt(DBGVPZ_set_stmt_2)][v - 1]);
}
void setHomes(Red &r) { r.command(DBGVP_CMD_SET_HOMES); }
void setNoHomes(Red &r) { r.fail(kErrNoHomes); }
void setHomeText(Red &r) {
  r.command(DBGVP_CMD_SET_HOMES);
  r.cmd().text_dbgvpcmd = r.text(4);
  // Tells the interpreter's side that the homes stand in the text slot, where homeEntry gathers
  // them in a list.
  r.cmd().opt2_dbgvpcmd |= DBGVP_O2_HOMETEXT;
}
void setTracePaths(Red &r) { r.command(DBGVP_CMD_SET_TRACEPATH); }
void setArraySize(Red &r) {
  r.command(DBGVP_CMD_SET_ARRAYSIZE);
  r.ub4(r.text(3), &r.cmd().number_dbgvpcmd);
}
// EDITOR and BROWSER take the rest of the line as one word.
void restOfLine(Red &r) {
  static constexpr dbgvpcmdid kIds[] = {DBGVP_CMD_SET_EDITOR, DBGVP_CMD_SET_BROWSER, DBGVP_CMD_SET_BASE};
  // Raised as soon as the key word is reduced, because the text after it has to be read under the
  // flag. This is why the key word has a production of its own that yields a command id.
  r.lexflags() |= DBGVL_F_RESTLINE;
  r.resultCode(kIds[r.alt(DBGVPZ_rest_key_1)]);
}
void setRestOfLine(Red &r) {
  // BASE needs its text, while EDITOR and BROWSER may stand alone and then record a null text.
  if (r.code(2) == DBGVP_CMD_SET_BASE && r.n < 3) return r.fail(kErrNoBase);
  r.command(dbgvpcmdid(r.code(2)));
  r.cmd().text_dbgvpcmd = r.n > 2 ? r.text(3) : nullptr;
}
// SET BASE -PRODUCT type, SHOW BASE -PRODUCT type: without the type 48474.
void setProduct(Red &r) {
  bool set = r.prod == DBGVPZ_set_stmt_15 || r.prod == DBGVPZ_set_stmt_16;
  // The key word before -PRODUCT may also have been EDITOR or BROWSER, which have no such option,
  // so the id it yielded has to be checked.
  if (set && r.code(2) != DBGVP_CMD_SET_BASE) return r.fail(kErrSetNothing);
  if (r.prod == DBGVPZ_set_stmt_15 || r.prod == DBGVPZ_show_stmt_21) return r.fail(kErrNoProduct);
  r.command(DBGVP_CMD_SET_BASE);
  r.cmd().text_dbgvpcmd = r.lastText();
  r.cmd().opt2_dbgvpcmd |= DBGVP_O2_PRODUCT;
}
void showHomesBase(Red &r) {
  if (r.n < 4) return r.fail(kErrNoBase);
  r.command(DBGVP_CMD_SHOW_HOMES);
  r.cmd().text_dbgvpcmd = r.text(4);
  // SHOW HOMES keeps its base in the shared text slot; the bit says that the text there is a base.
  r.cmd().opt2_dbgvpcmd |= DBGVP_O2_HOMEBASE;
}
// The list of -HOMEPATH or SET HOMES, made on its first entry.
dbgvptexts64 *homeList(Red &r) {
  // The homes bit is set together with the record, so the two always agree. The other lists made
  // on first use follow the same rule.
  dbgvpcmd &c = r.cmd();
  if (!c.homes_dbgvpcmd) {
    c.homes_dbgvpcmd = r.rec<dbgvptexts64>("homepath option");
    c.opt1_dbgvpcmd |= DBGVP_O1_HOMES;
  }
  return c.homes_dbgvpcmd;
}
// The entry is the last symbol both in the production that starts the list and in the one that
// extends it. The limit is tested before the write: an entry over DBGVP_MAXHOMES is refused and
// the count stays.
void addHome(Red &r, dbgvptexts64 *l) {
  if (l->count_dbgvptexts64 >= DBGVP_MAXHOMES) return r.failNum(kErrHomes, DBGVP_MAXHOMES);
  l->text_dbgvptexts64[l->count_dbgvptexts64++] = r.lastText();
}
void homeEntry(Red &r) { addHome(r, homeList(r)); }
void addPathEntry(Red &r) {
  dbgvpcmd &c = r.cmd();
  if (!c.tracepaths_dbgvpcmd) {
    c.tracepaths_dbgvpcmd = r.rec<dbgvptexts64>("tracepath option");
    c.opt1_dbgvpcmd |= DBGVP_O1_TRACEPATHS;
  }
  dbgvptexts64 &l = *c.tracepaths_dbgvpcmd;
  // The terminator is not counted, so a path of 365 characters passes and one of 366 is refused
  // before it takes a slot.
  if (std::strlen(r.lastText()) > kMaxPathLen) return r.failNum(kErrPathLong, kMaxPathLen);
  if (l.count_dbgvptexts64 >= DBGVP_MAXPATHS) return r.failNum(kErrPaths, DBGVP_MAXPATHS);
  l.text_dbgvptexts64[l.count_dbgvptexts64++] = r.lastText();
}
void pathEntry(Red &r) { addPathEntry(r); }

// SHOW.
void showNothing(Red &r) { r.fail(kErrShowNothing); }
// The order when the statement gives none.
void defaultOrder(Red &r, const char *field, uint32_t asc) {
  // Puts a new record in place of any order there is, so callers test orderby_dbgvpcmd for null
  // first.
  dbgvpcmd &c = r.cmd();
  c.orderby_dbgvpcmd = r.rec<dbgvporderby>("orderby option");
  c.orderby_dbgvpcmd->count_dbgvporderby = 1;
  c.orderby_dbgvpcmd->field_dbgvporderby[0] = r.recText(field, "orderby option");
  c.orderby_dbgvpcmd->asc_dbgvporderby = asc;
  c.opt1_dbgvpcmd |= DBGVP_O1_ORDERBY;
}
// Incidents newest first (highest id) unless an order or a mode says
// otherwise, so that a row limit keeps the newest; problems by their last
// incident, newest first.
void showIncident(Red &r) {
  r.command(DBGVP_CMD_SHOW_INCIDENT);
  if (!r.cmd().orderby_dbgvpcmd && !(r.cmd().opt2_dbgvpcmd & DBGVP_O2_MODE)) defaultOrder(r, "incident_id", 0);
}
void showProblem(Red &r) {
  r.command(DBGVP_CMD_SHOW_PROBLEM);
  if (!r.cmd().orderby_dbgvpcmd) defaultOrder(r, "LASTINC_TIME", 0);
}
// A user's word inside a quoted literal of a built predicate: backslash
// before quote and backslash, as the lexer reads literals, so the word
// cannot close the literal.
std::string quoted(const char *word) {
  // The word it's becomes it\'s, and a single backslash becomes two. Every word put between quotes
  // in a built predicate has to come through here.
  std::string out;
  for (const char *p = word; *p; p++) {
    if (*p == '\'' || *p == '\\') out += '\\';
    out += *p;
  }
  return out;
}
// Rewrites the statement as a query on a fixed object with two fixed fields. It runs after the
// options have been reduced, as it folds -FILE, -TAIL and the user's own predicate into one.
void showAlert(Red &r) {
  dbgvpcmd &c = r.cmd();
  r.command(DBGVP_CMD_SHOW_ALERT);
  c.object_dbgvpcmd = r.recText("alert_ext", "object name");
  c.opt1_dbgvpcmd |= DBGVP_O1_OBJECT;
  r.setFieldItem(r.recText("ORIGINATING_TIMESTAMP", "field list option"), nullptr);
  r.setFieldItem(r.recText("MESSAGE_TEXT", "field list option"), nullptr);
  std::string pred;
  if (c.opt2_dbgvpcmd & DBGVP_O2_ALERTFILE) pred = "filename = logical_path('" + quoted(c.text_dbgvpcmd) + "')";
  // With -TAIL 10 and a LAST_RECNO of 100, record_id > 90 keeps 91 to 100, which is ten messages.
  if (c.opt2_dbgvpcmd & DBGVP_O2_TAIL) {
    if (!pred.empty()) pred += " and ";
    // The last N messages: the newest is LAST_RECNO itself.
    pred += "partition >= 1 and record_id > LAST_RECNO - " + std::to_string(c.number_dbgvpcmd);
  }
  // Without -FILE and -TAIL a predicate of the user stays exactly as the option action left it,
  // and its bit is set already.
  if (pred.empty()) return;
  // The parentheses keep an OR in the user's predicate from widening the result: without them, a
  // or b would let rows match b that are outside the file or the tail.
  if (c.pred_dbgvpcmd) pred += " and (" + std::string(c.pred_dbgvpcmd) + ")";
  c.pred_dbgvpcmd = r.recText(pred, "alert predicate");
  c.opt1_dbgvpcmd |= DBGVP_O1_PRED;
}
void showDumpSection(Red &r) {
  dbgvpcmd &c = r.cmd();
  const char *kind = r.prod == DBGVPZ_show_stmt_5 ? "dump" : "section";
  r.command(DBGVP_CMD_SHOW_TRACE);
  if (c.opt1_dbgvpcmd & DBGVP_O1_PRED) return r.failText(kErrTwice, "-XP");
  c.pred_dbgvpcmd = r.recText("/*/" + std::string(kind) + "[nm='" + quoted(r.text(3)) + "']", "dump predicate");
  c.display_dbgvpcmd = r.recText("../*", "display text");
  c.opt1_dbgvpcmd |= DBGVP_O1_PRED | DBGVP_O1_DISPLAY;
}
void showTrace(Red &r) { r.command(DBGVP_CMD_SHOW_TRACE); }
void showControl(Red &r) {
  r.command(DBGVP_CMD_SHOW_CONTROL);
  r.cmd().object_dbgvpcmd = r.recText("HVD_CONTROL", "object name");
  r.cmd().opt1_dbgvpcmd |= DBGVP_O1_OBJECT;
}
void showCatalog(Red &r) { r.command(DBGVP_CMD_SHOW_CATALOG); }
void showHomes(Red &r) {
  r.command(DBGVP_CMD_SHOW_HOMES);
  if (r.prod == DBGVPZ_show_stmt_11) r.cmd().opt2_dbgvpcmd |= DBGVP_O2_ALL;
}
void showHmRun(Red &r) {
  r.command(DBGVP_CMD_SHOW_HM_RUN);
  r.cmd().object_dbgvpcmd = r.text(2);
  r.cmd().opt1_dbgvpcmd |= DBGVP_O1_OBJECT;
}
void fileName(Red &r) {
  dbgvpcmd &c = r.cmd();
  if (!c.files_dbgvpcmd) {
    c.files_dbgvpcmd = r.rec<dbgvpfiles>("file option");
    c.opt1_dbgvpcmd |= DBGVP_O1_FILES;
  }
  dbgvpfiles &f = *c.files_dbgvpcmd;
  if (f.count_dbgvpfiles >= DBGVP_MAXFILES) return r.failNum(48411, DBGVP_MAXFILES);
  // The physical form of the name (trailing "/" dropped) and the place of
  // its last "/".
  char *name = r.text(2);
  // room counts the terminator and goes in by pointer, so the call may change it; len stays the
  // length of the name as typed.
  uint32_t len = uint32_t(std::strlen(name)), room = len + 1;
  char *phys = static_cast<char *>(dbgvpma_memory_alloc(r.pc, nullptr, room, "file option"));
  sdbgrfucpp_convert_path_physical(r.dctx(), name, len, phys, &room, 0);
  const char *slash = std::strrchr(phys, '/');
  f.name_dbgvpfiles[f.count_dbgvpfiles] = name;
  f.path_dbgvpfiles[f.count_dbgvpfiles] = phys;
  // The offset in the physical name: /a/b.trc gives 2. A name without a slash gives 0, the same as
  // one whose only slash is its first character.
  f.slash_dbgvpfiles[f.count_dbgvpfiles] = slash ? uint32_t(slash - phys) : 0;
  // Raised last, when all three parallel entries are filled.
  f.count_dbgvpfiles++;
}

// Options.
void optPredicate(Red &r) {
  dbgvpcmd &c = r.cmd();
  if (c.opt1_dbgvpcmd & DBGVP_O1_PRED) return r.failText(kErrTwice, r.prod == DBGVPZ_opt_p_1 ? "-P" : "-XP");
  c.pred_dbgvpcmd = r.text(2);
  c.opt1_dbgvpcmd |= DBGVP_O1_PRED;
}
// -HOMEPATH after -I or -PATH is refused: the homes select what those read.
void optHome(Red &r) {
  dbgvpcmd &c = r.cmd();
  if (r.prod == DBGVPZ_opt_homes_1) {
    // Works for options that came earlier in the statement, since it can see only the bits set so
    // far; -HOMEPATH ahead of -I or -PATH is accepted. The test is needed only for the first home
    // of the option.
    if (c.opt1_dbgvpcmd & (DBGVP_O1_INCLIST | DBGVP_O1_TRACEPATHS)) return r.fail(kErrHomeAfter);
    if (c.homes_dbgvpcmd) return r.failText(kErrTwice, "-HOMEPATH");
  }
  addHome(r, homeList(r));
}
void optPath(Red &r) {
  // Only the production that starts the option refuses an existing list; later paths of the same
  // -PATH extend it.
  if (r.prod == DBGVPZ_opt_paths_1 && r.cmd().tracepaths_dbgvpcmd) return r.failText(kErrTwice, "-PATH");
  addPathEntry(r);
}
// The incident list, made on first need, and one more id on it.
dbgvpinclist &incList(Red &r) {
  dbgvpcmd &c = r.cmd();
  if (!c.inclist_dbgvpcmd) {
    c.inclist_dbgvpcmd = r.rec<dbgvpinclist>("incident option");
    c.opt1_dbgvpcmd |= DBGVP_O1_INCLIST;
  }
  return *c.inclist_dbgvpcmd;
}
void addIncident(Red &r, const char *word) {
  dbgvpinclist &l = incList(r);
  if (l.count_dbgvpinclist >= DBGVP_MAXINC) return r.failNum(kErrIncidents, DBGVP_MAXINC);
  uint64_t id = 0;
  // The count moves only when the word converts, so the list never holds a slot without a number.
  if (r.ub8(word, &id)) l.id_dbgvpinclist[l.count_dbgvpinclist++] = id;
}
// -I's incident numbers; -I with -T is refused.
void incidentId(Red &r) {
  dbgvpcmd &c = r.cmd();
  if (r.prod == DBGVPZ_inc_ids_1) {
    if (c.inclist_dbgvpcmd) return r.failText(kErrTwice, "-I");
    // The work bit is tested and not the time-range record, which -TFULL, -ALERT and others make
    // as well. optTime has the opposite test, so the pair is refused in either order.
    if (c.work_dbgvpcmd & DBGVP_W_TRANGE) return r.failTexts(kErrExclusive, "-I", "-T");
  }
  addIncident(r, r.lastText());
}
void optType(Red &r) {
  static constexpr uint32_t kType[] = {DBGVP_RPT_XML, DBGVP_RPT_XMLELEM, DBGVP_RPT_TEXT};
  // The type itself serves as the mark that the option was given, so every value in kType has to
  // be nonzero.
  if (r.cmd().rpttype_dbgvpcmd) return r.failText(kErrTwice, "-TYPE");
  r.cmd().rpttype_dbgvpcmd = kType[r.alt(DBGVPZ_opt_type_1)];
}
void optTerm(Red &r) { r.once2(DBGVP_O2_TERM, "-TERM"); }
void optPlain(Red &r) { r.once1(DBGVP_O1_PLAIN, "-PLAIN"); }
// Has no repeat test, so giving the option twice does no harm and records no error.
void optCheck(Red &r) { r.cmd().opt2_dbgvpcmd |= DBGVP_O2_CHECK; }
void optAll(Red &r) {
  // -LAST lives in the first option word and -ALL in the second. Each action tests the other's
  // bit, so the pair is refused whichever comes first.
  if (r.cmd().opt1_dbgvpcmd & DBGVP_O1_LAST) return r.failTexts(kErrExclusive, "-ALL", "-LAST");
  r.once2(DBGVP_O2_ALL, "-ALL");
}
void optLast(Red &r) {
  if (r.cmd().opt2_dbgvpcmd & DBGVP_O2_ALL) return r.failTexts(kErrExclusive, "-LAST", "-ALL");
  if (!r.once1(DBGVP_O1_LAST, "-LAST")) return;
  // number_dbgvpcmd is shared by -LAST, -TAIL, PURGE -AGE and several SET and CD forms, so its
  // meaning depends on the command and the option bits set with it.
  r.ub4(r.text(2), &r.cmd().number_dbgvpcmd);
}
void optMode(Red &r) {
  static constexpr uint16_t kMode[] = {DBGVP_MODE_BASIC, DBGVP_MODE_BRIEF, DBGVP_MODE_DETAIL};
  if (!r.once2(DBGVP_O2_MODE, "-MODE")) return;
  r.cmd().showmode_dbgvpcmd = kMode[r.alt(DBGVPZ_opt_mode_1)];
}
void optLevel(Red &r) {
  if (!r.once2(DBGVP_O2_LEVEL, "-LEVEL")) return;
  r.ub4(r.text(2), &r.cmd().level_dbgvpcmd);
}
void optDisplay(Red &r) {
  if (!r.once1(DBGVP_O1_DISPLAY, "-XR")) return;
  r.cmd().display_dbgvpcmd = r.text(2);
}
// The time-range record, made on first need.
dbgvptimerange &timeRange(Red &r) {
  dbgvpcmd &c = r.cmd();
  if (!c.timerange_dbgvpcmd) {
    c.timerange_dbgvpcmd = r.rec<dbgvptimerange>("time_range_option");
    c.opt1_dbgvpcmd |= DBGVP_O1_TIMERANGE;
  }
  return *c.timerange_dbgvpcmd;
}
// -T lit before after: a time range around the reference time, which the
// literal gives (fields it leaves out are now's).
void optTime(Red &r) {
  constexpr int kErrBadTime = 48475;
  dbgvpcmd &c = r.cmd();
  if (c.work_dbgvpcmd & DBGVP_W_TRANGE) return r.failText(kErrTwice, "-T");
  if (c.inclist_dbgvpcmd) return r.failTexts(kErrExclusive, "-T", "-I");
  // Separate from the TIMERANGE bit, which says only that the record exists. incidentId and
  // mergeCommand ask for this one to learn whether -T was given.
  c.work_dbgvpcmd |= DBGVP_W_TRANGE;
  dbgvptimerange &t = timeRange(r);
  ldidate now{}, ref{};
  const char *lit = r.text(2);
  if (sLdiGetDate(&now, LDI_TSTZ, 0, 0) || dbgvu_str_to_jtim(r.dctx(), lit, std::strlen(lit), &now, &ref))
    return r.failText(kErrBadTime, lit);
  static_assert(sizeof ref == sizeof t.ref_dbgvptimerange, "the reference time is a 20-byte time stamp");
  std::memcpy(t.ref_dbgvptimerange, &ref, sizeof ref);
  // The first number is the span before the reference time and the second the one after it. A bad
  // first number ends the action, so that only one error is recorded.
  if (!r.ub8(r.text(3), &t.first_dbgvptimerange)) return;
  r.ub8(r.text(4), &t.second_dbgvptimerange);
}
// -TFULL 1, -TDIFF 2, -TNONE 3; -TFULL and -TDIFF exclude each other.
void optTimeFormat(Red &r) {
  static constexpr const char *kName[] = {"-TFULL", "-TDIFF", "-TNONE"};
  dbgvptimerange &t = timeRange(r);
  // Counting from 1 leaves 0 in a new record to mean that no format was given.
  uint32_t f = uint32_t(r.alt(DBGVPZ_opt_tformat_1) + 1);
  if (t.format_dbgvptimerange == f) return r.failText(kErrTwice, kName[f - 1]);
  // -TNONE combines with either of the others, and the later one wins: -TFULL -TNONE ends as 3,
  // -TNONE -TDIFF as 2. -TFULL followed by -TDIFF is refused.
  if (t.format_dbgvptimerange && f != 3 && t.format_dbgvptimerange != 3)
    return r.failTexts(kErrExclusive, kName[f - 1], kName[t.format_dbgvptimerange - 1]);
  t.format_dbgvptimerange = f;
}
void optMergeFlag(Red &r) {
  static constexpr struct {
    uint32_t bit;
    const char *name;
  } kFlag[] = {{DBGVP_TR_ALERT, "-ALERT"}, {DBGVP_TR_INSINC, "-INSERT_INCIDENT"}};
  // Makes the time-range record if none exists, yet does not count as -T, since the work bit stays
  // untouched.
  dbgvptimerange &t = timeRange(r);
  const auto &f = kFlag[r.alt(DBGVPZ_opt_mergeflag_1)];
  if (t.bits_dbgvptimerange & f.bit) return r.failText(kErrTwice, f.name);
  t.bits_dbgvptimerange |= f.bit;
}
void optAlertFile(Red &r) {
  if (!r.once2(DBGVP_O2_ALERTFILE, "-FILE")) return;
  // Kept as typed; showAlert puts it into the predicate through quoted.
  r.cmd().text_dbgvpcmd = r.text(2);
}
void optTail(Red &r) {
  dbgvpcmd &c = r.cmd();
  if (!r.once2(DBGVP_O2_TAIL, "-TAIL")) return;
  // Set before the second symbol is looked at, so -TAIL alone means the last 10 messages and a
  // number given replaces that. A value in the third place asks for following.
  c.number_dbgvpcmd = kDefaultTail;
  if (r.val(2)) r.ub4(r.text(2), &c.number_dbgvpcmd);
  if (r.val(3)) c.opt2_dbgvpcmd |= DBGVP_O2_FOLLOW;
}

// HELP: the words after HELP (after HELP GXK, HELP ZMW) name the topic.
void helpCommand(Red &r) {
  static constexpr dbgvpcmdid kIds[] = {DBGVP_CMD_HELP, DBGVP_CMD_HELP_GXK, DBGVP_CMD_HELP_ZMW};
  dbgvpcmdid id = kIds[r.alt(DBGVPZ_help_stmt_1)];
  r.command(id);
  // The topic words are the statement's words after the verb(s).
  std::string words;
  const dbgvlctx &lx = r.pc->lex_dbgvpctx;
  std::string line(lx.buf_dbgvlctx, lx.len_dbgvlctx);
  // HELP GXK and HELP ZMW take two verb words, plain HELP one; these are passed over before topic
  // words are gathered.
  size_t skip = id == DBGVP_CMD_HELP ? 1 : 2, at = 0;
  // Reads one word from position at and says whether there was one. A semicolon ends a word and is
  // never stepped over, so every later call finds nothing and the gathering loop ends.
  auto word = [&](std::string *out) {
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) at++;
    size_t from = at;
    while (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at])) && line[at] != ';') at++;
    if (out) *out = line.substr(from, at - from);
    return at > from;
  };
  for (size_t k = 0; k < skip; k++) word(nullptr);
  std::string w;
  while (word(&w)) words += (words.empty() ? "" : " ") + w;
  // The words were rejoined with one blank each, as the topic tables have them, so extra blanks in
  // the line do not matter. Words without a topic are not an error here: they record 0xFFFF.
  dbgvp_help(r.pc, dbgvp_help_topic(id, words.c_str()), 0);
}

// DEBUG layer [word ...].
void debugLayer(Red &r) {
  dbgvpdebug *d = r.rec<dbgvpdebug>("debug option");
  d->layer_dbgvpdebug = r.text(2);
  r.cmd().debug_dbgvpcmd = d;
  r.cmd().opt1_dbgvpcmd |= DBGVP_O1_DEBUG;
}
void debugWord(Red &r) {
  dbgvpdebug *d = r.cmd().debug_dbgvpcmd;
  if (!d) return;
  if (d->count_dbgvpdebug >= DBGVP_MAXDEBUG) return r.failNum(kErrDebugWords, DBGVP_MAXDEBUG);
  // Bit i marks word i as a literal, so a literal in third place sets the value 4. The mask has 16
  // bits, hence words from the 17th on are stored without a mark. The bit is set before the count
  // moves.
  if (r.prod == DBGVPZ_debug_words_3 && d->count_dbgvpdebug < 16)
    d->litmask_dbgvpdebug = uint16_t(d->litmask_dbgvpdebug | (1u << d->count_dbgvpdebug));
  d->param_dbgvpdebug[d->count_dbgvpdebug++] = r.text(2);
}
void debugCommand(Red &r) { r.command(DBGVP_CMD_DEBUG); }

// SWEEP.
void sweepNothing(Red &r) { r.fail(kErrSweep); }
void sweepFlag(Red &r) {
  static constexpr uint32_t kBit[] = {DBGVP_O2_RESWEEP, DBGVP_O2_FORCE};
  r.cmd().opt2_dbgvpcmd |= kBit[r.alt(DBGVPZ_sweep_flags_2)];
}
void sweepAll(Red &) {}
// A range is one or two ids.
void sweepId(Red &r) {
  // Tested before the id is added, so the third one is refused and the two already read stay in
  // the list.
  if (incList(r).count_dbgvpinclist >= 2) return r.fail(kErrSweep);
  addIncident(r, r.lastText());
}
void sweepCommand(Red &r) { r.command(DBGVP_CMD_SWEEP); }

// PURGE.
void purgeAge(Red &r) {
  if (!r.once1(DBGVP_O1_AGE, "-AGE")) return;
  // An age is minutes back from now: a signed word is no age.
  const char *t = r.text(3);
  if (std::strchr(t, '-')) return r.failText(kErrBadNumber, t);
  r.ub4(t, &r.cmd().number_dbgvpcmd);
}
// The purge service is looked up in the repository layer above; without it
// no type is known.
void purgeType(Red &r) {
  const char *type = r.text(3);
  if (!r.once2(DBGVP_O2_PURGESVC, "-TYPE")) return;
  // The function is a weak symbol, so its address is null when nothing defines it and must be
  // tested before the call. An absent service and an unknown type then meet in the same 0xFFFF.
  uint16_t id = dbgrupgetsvid ? dbgrupgetsvid(r.dctx(), type) : 0xFFFF;
  if (id == 0xFFFF) return r.failText(kErrPurgeType, type);
  r.cmd().purgesvc_dbgvpcmd = id;
}
// -TYPE narrows an age; alone it would purge every type.
void purgeCommand(Red &r) {
  const dbgvpcmd &c = r.cmd();
  // Checked when the whole statement is reduced and not in purgeType, so that -TYPE may come
  // before -AGE.
  if ((c.opt2_dbgvpcmd & DBGVP_O2_PURGESVC) && !(c.opt1_dbgvpcmd & DBGVP_O1_AGE)) return r.failSyntax();
  r.command(DBGVP_CMD_PURGE);
}

// key=value lists: the pairs in statement order, checked at the end.
void keyPair(Red &r) {
  dbgvpcmd &c = r.cmd();
  if (!c.keylist_dbgvpcmd) {
    dbgvpkeylist *l = r.rec<dbgvpkeylist>("the key list");
    // The two links in the list head act as a node that closes the ring, so an empty list points
    // at itself and appending needs no special case. This holds only while the head's two links
    // are laid out like the next and previous links that begin a dbgvpkeynode.
    dbgvpkeynode *sentinel = reinterpret_cast<dbgvpkeynode *>(&l->first_dbgvpkeylist);
    l->first_dbgvpkeylist = l->last_dbgvpkeylist = sentinel;
    c.keylist_dbgvpcmd = l;
    c.opt1_dbgvpcmd |= DBGVP_O1_KEYLIST;
  }
  dbgvpkeylist *l = c.keylist_dbgvpcmd;
  dbgvpkeynode *n = r.rec<dbgvpkeynode>("one key node");
  n->key_dbgvpkeynode = r.text(1);
  n->text_dbgvpkeynode = r.text(3);
  n->next_dbgvpkeynode = reinterpret_cast<dbgvpkeynode *>(&l->first_dbgvpkeylist);
  n->prev_dbgvpkeynode = l->last_dbgvpkeylist;
  // In an empty list the last node is the head, so this write sets the list's first link. It has
  // to come before last_dbgvpkeylist is moved on to the new node.
  l->last_dbgvpkeylist->next_dbgvpkeynode = n;
  l->last_dbgvpkeylist = n;
}
void keyListCommand(Red &r) {
  static constexpr dbgvpcmdid kIds[] = {DBGVP_CMD_CREATE_HOME, DBGVP_CMD_CREATE_INCIDENT,
                                      DBGVP_CMD_ADD_INCIDENTFILE};
  // The id must be set before the check, because dbgvp_process_keylist reads it from the context
  // to choose the key table.
  r.command(kIds[r.alt(DBGVPZ_statement_10)]);
  if (!dbgvp_process_keylist(r.dctx(), r.pc)) dbgvp_fail(r.pc);
}

// GXK.
dbgvpgxkcmd &gxk(Red &r) { return *r.cmd().gxk_dbgvpcmd; }
// Makes the record that gxk() dereferences without a test, so the verb has to be reduced before
// any other GXK action runs.
void gxkVerb(Red &r) {
  r.verb();
  r.command(DBGVP_CMD_GXK);
  r.cmd().gxk_dbgvpcmd = r.rec<dbgvpgxkcmd>("DBGVG.Y: gxk options");
}
void gxkNothing(Red &r) { r.fail(kErrGxkNothing); }
void gxkIncident(Red &r) {
  // The bit is set only for a number that converted, so a reader may trust the id whenever the bit
  // is there.
  if (r.ub8(r.text(2), &gxk(r).incid_dbgvpgxkcmd)) gxk(r).bits_dbgvpgxkcmd |= DBGVP_GXK_INCIDENT;
}
void gxkFull(Red &r) { gxk(r).bits_dbgvpgxkcmd |= DBGVP_GXK_FULL; }
// Takes back what gxkFull set, so the later of the two words decides.
void gxkBrief(Red &r) { gxk(r).bits_dbgvpgxkcmd &= uint16_t(~DBGVP_GXK_FULL); }
void gxkSetIncident(Red &r) {
  gxk(r).sub_dbgvpgxkcmd = DBGVP_GXK_SET_INCIDENT;
  if (r.ub8(r.text(4), &gxk(r).incid_dbgvpgxkcmd)) gxk(r).bits_dbgvpgxkcmd |= DBGVP_GXK_INCIDENT;
}
void gxkSub(Red &r) {
  gxk(r).sub_dbgvpgxkcmd = r.prod == DBGVPZ_gxk_stmt_3 ? DBGVP_GXK_SHOW_ACTIONS : DBGVP_GXK_SHOW_AVAILABLE;
}
void gxkExecute(Red &r) {
  dbgvpgxkcmd &g = gxk(r);
  g.sub_dbgvpgxkcmd = DBGVP_GXK_EXECUTE;
  g.action_dbgvpgxkcmd = r.text(6);
  r.ub4(r.text(8), &g.invocation_dbgvpgxkcmd);
}
void gxkSetParameter(Red &r) {
  dbgvpgxkcmd &g = gxk(r);
  g.sub_dbgvpgxkcmd = DBGVP_GXK_SET_PARAMETER;
  g.value_dbgvpgxkcmd = r.text(4);
  g.action_dbgvpgxkcmd = r.text(7);
  // The position is converted only after the invocation has succeeded, so a statement with two bad
  // numbers records just the first.
  if (r.ub4(r.text(9), &g.invocation_dbgvpgxkcmd)) r.ub4(r.text(11), &g.position_dbgvpgxkcmd);
}
void gxkCreateIncident(Red &r) {
  dbgvpgxkcmd &g = gxk(r);
  g.sub_dbgvpgxkcmd = DBGVP_GXK_CREATE_INCIDENT;
  g.inctype_dbgvpgxkcmd = r.text(5);
  g.bits_dbgvpgxkcmd |= DBGVP_GXK_TYPE;
}

// ZMW.
dbgvpzmwcmd &zmw(Red &r) { return *r.cmd().zmw_dbgvpcmd; }
// Sets up the record behind zmw(), on which all later ZMW actions depend, as gxkVerb does for GXK.
void zmwVerb(Red &r) {
  r.verb();
  r.command(DBGVP_CMD_ZMW);
  r.cmd().zmw_dbgvpcmd = r.rec<dbgvpzmwcmd>("DBGVG.Y: zmw options");
}
void zmwNothing(Red &r) { r.fail(kErrZmwNothing); }
// A parameter given by number sets its number, else its name.
void zmwParameter(Red &r, const char *p) {
  dbgvpzmwcmd &z = zmw(r);
  z.bits_dbgvpzmwcmd |= DBGVP_ZMW_CONFIG;
  uint32_t num = 0;
  // Calls the converter directly and not through Red::ub4, because a word that is no number is a
  // valid parameter name here and must not be recorded as an error.
  if (dbgvu_str_to_ub4(p, &num) == 1 && *p) {
    z.bits_dbgvpzmwcmd |= DBGVP_ZMW_NUMPARAM;
    z.paramnum_dbgvpzmwcmd = num;
  } else {
    z.param_dbgvpzmwcmd = const_cast<char *>(p);
  }
}
void zmwShowConfig(Red &r) {
  zmw(r).sub_dbgvpzmwcmd = DBGVP_ZMW_SHOW_CONFIG;
  if (r.prod == DBGVPZ_zmw_stmt_3) zmw(r).bits_dbgvpzmwcmd |= DBGVP_ZMW_ALL;
  if (r.prod == DBGVPZ_zmw_stmt_4) zmwParameter(r, r.text(4));
}
void zmwSetConfig(Red &r) {
  dbgvpzmwcmd &z = zmw(r);
  z.sub_dbgvpzmwcmd = DBGVP_ZMW_SET_CONFIG;
  zmwParameter(r, r.text(4));
  // The default form has no value to read; the other form has its number as the fifth symbol.
  if (r.prod == DBGVPZ_zmw_stmt_5)
    z.bits_dbgvpzmwcmd |= DBGVP_ZMW_DEFAULT;
  else
    r.ub4(r.text(5), &z.paramval_dbgvpzmwcmd);
}
void zmwSub(Red &r) {
  static constexpr dbgvpzmwsub kSub[] = {DBGVP_ZMW_SHOW_INCIDENTS, DBGVP_ZMW_SHOW_FILES, DBGVP_ZMW_FINALIZE,
                                      DBGVP_ZMW_DELETE,         DBGVP_ZMW_ADD,        DBGVP_ZMW_ADD_NEW,
                                      DBGVP_ZMW_CREATE,         DBGVP_ZMW_GENERATE};
  // Covers productions 7 to 14 in order, eight entries. The productions after them go through
  // zmwSubOf.
  zmw(r).sub_dbgvpzmwcmd = kSub[r.alt(DBGVPZ_zmw_stmt_7)];
}
void zmwPackage(Red &r) {
  if (r.ub8(r.text(2), &zmw(r).pkgid_dbgvpzmwcmd)) zmw(r).bits_dbgvpzmwcmd |= DBGVP_ZMW_PACKAGE;
}
// The content source: an incident, a problem (by id, or the first or last
// few), a problem key, the last seconds or a time range.
void zmwSource(Red &r) {
  dbgvpzmwcmd &z = zmw(r);
  // The alternatives fall into groups: 0 to 2 incidents, 3 to 5 problems, 6 a problem key, 7
  // seconds, 8 a time range.
  int k = r.alt(DBGVPZ_zmw_source_1);
  bool incident = k <= 2;
  z.source_dbgvpzmwcmd = incident ? DBGVP_ZMW_SRC_INCIDENT
                         : k <= 5 ? DBGVP_ZMW_SRC_PROBLEM
                         : k == 6 ? DBGVP_ZMW_SRC_PROBLEMKEY
                         : k == 7 ? DBGVP_ZMW_SRC_SECONDS
                                  : DBGVP_ZMW_SRC_TIME;
  uint64_t *id = incident ? &z.incid_dbgvpzmwcmd : &z.probid_dbgvpzmwcmd;
  uint16_t idbit = incident ? DBGVP_ZMW_INCIDENT : DBGVP_ZMW_PROBLEM;
  switch (k) {
    case 0:
    case 3:
      if (r.ub8(r.text(2), id)) z.bits_dbgvpzmwcmd |= idbit;
      break;
    case 1:
    case 2:
    case 4:
    case 5:
      // With FIRST or LAST the id field carries the number of items, not an id: alternative 4 with
      // 3 stores 3 in probid with the FIRST and PROBLEM bits. Without a number only FIRST or LAST
      // is set.
      z.bits_dbgvpzmwcmd |= (k == 1 || k == 4) ? DBGVP_ZMW_FIRST : DBGVP_ZMW_LAST;
      if (r.val(3) && r.ub8(r.text(3), id)) z.bits_dbgvpzmwcmd |= idbit;
      break;
    case 6: z.probkey_dbgvpzmwcmd = r.text(2); break;
    case 7: r.ub4(r.text(2), &z.seconds_dbgvpzmwcmd); break;
    default:
      z.first_dbgvpzmwcmd = r.text(2);
      z.second_dbgvpzmwcmd = r.text(4);
      break;
  }
}
// The other ZMW sub-commands: the sub-command by production, then what
// each part of it records.
void zmwSubOf(Red &r) {
  static constexpr ProdId kSubs[] = {
      {DBGVPZ_zmw_stmt_15, DBGVP_ZMW_ADD_RANGE},       {DBGVPZ_zmw_stmt_16, DBGVP_ZMW_ADD_FILE},
      {DBGVPZ_zmw_stmt_17, DBGVP_ZMW_REMOVE},          {DBGVPZ_zmw_stmt_18, DBGVP_ZMW_REMOVE_FILE},
      {DBGVPZ_zmw_stmt_19, DBGVP_ZMW_SHOW_PACKAGE},    {DBGVPZ_zmw_stmt_20, DBGVP_ZMW_GET_MANIFEST},
      {DBGVPZ_zmw_stmt_21, DBGVP_ZMW_GET_METADATA},    {DBGVPZ_zmw_stmt_22, DBGVP_ZMW_GET_REMOTE_KEYS},
      {DBGVPZ_zmw_stmt_23, DBGVP_ZMW_CHECK_REMOTE_KEYS}, {DBGVPZ_zmw_stmt_24, DBGVP_ZMW_USE_REMOTE_KEYS},
      {DBGVPZ_zmw_stmt_25, DBGVP_ZMW_COPY_IN},         {DBGVPZ_zmw_stmt_26, DBGVP_ZMW_COPY_OUT},
      {DBGVPZ_zmw_stmt_27, DBGVP_ZMW_UNPACK_FILE},     {DBGVPZ_zmw_stmt_28, DBGVP_ZMW_UNPACK_PACKAGE},
      {DBGVPZ_zmw_stmt_29, DBGVP_ZMW_PACK},            {0, 0}};
  // Selects by production number and not by position, so the rows may stand in any order. Actions
  // that also record a file, a range or an id call this first.
  zmw(r).sub_dbgvpzmwcmd = idOf(r, kSubs);
}
void zmwSub2(Red &r) { zmwSubOf(r); }
void zmwRange(Red &r) {
  zmwSubOf(r);
  zmw(r).first_dbgvpzmwcmd = r.text(5);
  zmw(r).second_dbgvpzmwcmd = r.text(7);
}
void zmwFile(Red &r) {
  zmwSubOf(r);
  zmw(r).file_dbgvpzmwcmd = r.text(4);
}
void zmwShowPackage(Red &r) {
  zmwSubOf(r);
  // The package number may be left out; the symbol is then null and the PACKAGE bit stays clear.
  if (r.val(4) && r.ub8(r.text(4), &zmw(r).pkgid_dbgvpzmwcmd)) zmw(r).bits_dbgvpzmwcmd |= DBGVP_ZMW_PACKAGE;
}
// Counted from 1 at the second alternative, which leaves 0 for a statement without a mode.
// zmwCorrelate numbers its words in the same way.
void zmwShowMode(Red &r) { zmw(r).showmode_dbgvpzmwcmd = uint32_t(r.alt(DBGVPZ_zmw_mode_2) + 1); }
void zmwFromHvd(Red &r) { zmw(r).metasrc_dbgvpzmwcmd = DBGVP_ZMW_FROM_HVD; }
void zmwFromFile(Red &r) {
  zmw(r).metasrc_dbgvpzmwcmd = DBGVP_ZMW_FROM_FILE;
  // The same file field serves metadata, key files and added files; the sub-command and metasrc
  // tell which it is.
  zmw(r).file_dbgvpzmwcmd = r.text(2);
}
void zmwKeys(Red &r) {
  zmwSubOf(r);
  zmw(r).file_dbgvpzmwcmd = r.text(6);
  zmw(r).bits_dbgvpzmwcmd |= DBGVP_ZMW_KEYFILE;
}
void zmwCopy(Red &r) {
  zmwSubOf(r);
  zmw(r).infile_dbgvpzmwcmd = r.text(5);
  // Only COPY OUT has a target as its seventh symbol, so the production is checked before that
  // symbol is read.
  if (r.prod == DBGVPZ_zmw_stmt_26) zmw(r).outfile_dbgvpzmwcmd = r.text(7);
}
void zmwOutFile(Red &r) { zmw(r).outfile_dbgvpzmwcmd = r.text(2); }
void zmwOverwrite(Red &r) { zmw(r).bits_dbgvpzmwcmd |= DBGVP_ZMW_OVERWRITE; }
void zmwIncident(Red &r) {
  if (r.ub8(r.text(2), &zmw(r).incid_dbgvpzmwcmd)) zmw(r).bits_dbgvpzmwcmd |= DBGVP_ZMW_INCIDENT;
}
void zmwUnpack(Red &r) { zmwFile(r); }
void zmwHome(Red &r) { zmw(r).home_dbgvpzmwcmd = r.text(2); }
void zmwForce(Red &r) { zmw(r).bits_dbgvpzmwcmd |= DBGVP_ZMW_FORCE; }
void zmwCorrelate(Red &r) { zmw(r).correlate_dbgvpzmwcmd = uint32_t(r.alt(DBGVPZ_zmw_correlate_2) + 1); }
void zmwIncremental(Red &r) { zmw(r).bits_dbgvpzmwcmd |= DBGVP_ZMW_INCREMENTAL; }

void idCommand(Red &r) {
  static constexpr ProdCmd kIds[] = {
      {DBGVPZ_statement_33, DBGVP_CMD_LIST_DEFINE},   {DBGVPZ_statement_38, DBGVP_CMD_COMMIT},
      {DBGVPZ_statement_39, DBGVP_CMD_ROLLBACK},      {DBGVPZ_statement_40, DBGVP_CMD_BEGIN_BACKUP},
      {DBGVPZ_statement_41, DBGVP_CMD_END_BACKUP},    {DBGVPZ_statement_45, DBGVP_CMD_MIGRATE_SCHEMA},
      {DBGVPZ_statement_46, DBGVP_CMD_CREATE_XMLSCHEMA}, {DBGVPZ_statement_47, DBGVP_CMD_GENERATE_CATHVDVW},
      {0, DBGVP_NOCMD}};
  r.command(idOf(r, kIds));
}
void textCommand(Red &r) {
  static constexpr ProdCmd kIds[] = {
      {DBGVPZ_statement_42, DBGVP_CMD_REPAIR_RELATION}, {DBGVPZ_statement_43, DBGVP_CMD_REPAIR_SCHEMA},
      {DBGVPZ_statement_44, DBGVP_CMD_MIGRATE_RELATION}, {DBGVPZ_statement_49, DBGVP_CMD_VIEW_INTERNAL},
      {0, DBGVP_NOCMD}};
  r.command(idOf(r, kIds));
  // Every command in the table ends in its one word, so the last symbol serves them all, whatever
  // their length.
  r.cmd().text_dbgvpcmd = r.lastText();
}
// The one file name of SPOOL and RUN, in the first physical-path slot.
void oneFile(Red &r, char *name) {
  // Makes a new record instead of adding to one. The word goes into the path slot as typed,
  // without the conversion that fileName does, and the name and slash slots are not filled.
  dbgvpfiles *f = r.rec<dbgvpfiles>("file option");
  f->count_dbgvpfiles = 1;
  f->path_dbgvpfiles[0] = name;
  r.cmd().files_dbgvpcmd = f;
  r.cmd().opt1_dbgvpcmd |= DBGVP_O1_FILES;
}
void spoolCommand(Red &r) {
  // The two forms without a file name leave before the second symbol is taken as one.
  if (r.prod == DBGVPZ_statement_16) return r.command(DBGVP_CMD_SPOOL_STATUS);
  if (r.prod == DBGVPZ_statement_17) return r.command(DBGVP_CMD_SPOOL_OFF);
  r.command(DBGVP_CMD_SPOOL);
  oneFile(r, r.text(2));
  if (r.prod == DBGVPZ_statement_19) r.cmd().opt2_dbgvpcmd |= DBGVP_O2_APPEND;
}
void runCommand(Red &r) {
  r.command(DBGVP_CMD_RUN);
  oneFile(r, r.lastText());
  if (r.prod == DBGVPZ_statement_23) r.cmd().opt1_dbgvpcmd |= DBGVP_O1_ATAT;
}
void runNothing(Red &r) { r.fail(48404); }
void hostCommand(Red &r) {
  r.command(DBGVP_CMD_HOST);
  // HOST alone is a full command without a command text, and the HOST bit stays clear.
  if (r.n < 2) return;
  r.cmd().host_dbgvpcmd = r.text(2);
  r.cmd().opt1_dbgvpcmd |= DBGVP_O1_HOST;
}
// DEFINE name value and UNDEFINE name: the name must be an identifier of
// at most 30 characters; the value a literal or a single word or number
// (DEFINE x 1), taken as its text.
void defineCommand(Red &r) {
  constexpr int kErrNoValue = 48402, kErrName = 48429;
  bool undefine = r.prod == DBGVPZ_statement_31;
  const char *name = r.text(2);
  size_t len = std::strlen(name);
  // A name of 30 characters passes and one of 31 is refused. The name is checked before the
  // missing value, so a bad name without a value is reported as a bad name.
  if (len >= 31 || dbgvevi_verify_iden(name, int(len)) != 1) return r.failText(kErrName, name);
  if (r.prod == DBGVPZ_statement_29) return r.fail(kErrNoValue);
  r.command(undefine ? DBGVP_CMD_UNDEFINE : DBGVP_CMD_DEFINE);
  dbgvpdef *d = r.rec<dbgvpdef>("def option");
  d->name_dbgvpdef = r.text(2);
  // UNDEFINE has no third symbol, so the value is set to null and not read.
  d->value_dbgvpdef = undefine ? nullptr : r.text(3);
  r.cmd().define_dbgvpcmd = d;
  r.cmd().opt1_dbgvpcmd |= DBGVP_O1_DEFINE;
}
void defineNothing(Red &r) { r.fail(48403); }
void describeCommand(Red &r) {
  r.command(DBGVP_CMD_DESCRIBE);
  r.cmd().object_dbgvpcmd = r.text(2);
  r.cmd().opt1_dbgvpcmd |= DBGVP_O1_OBJECT;
}
void relationNothing(Red &r) { r.fail(48407); }
void dropView(Red &r) {
  r.command(DBGVP_CMD_DROP_VIEW);
  r.cmd().object_dbgvpcmd = r.text(3);
  r.cmd().opt1_dbgvpcmd |= DBGVP_O1_OBJECT;
}
void viewCommand(Red &r) {
  if (!r.cmd().files_dbgvpcmd) return r.fail(48804);
  r.command(DBGVP_CMD_VIEW);
  // Set directly and not through once1, so a -PLAIN given with VIEW is no repeat.
  r.cmd().opt1_dbgvpcmd |= DBGVP_O1_PLAIN;
}
void setColumn(Red &r) {
  r.command(DBGVP_CMD_SET_COLUMN);
  const char *w = r.text(4);
  // The length is tested too, as the compare covers three characters and would otherwise take
  // OFFSET for off. OFF is stored as 0xFFFFFFFF in place of a width.
  if (std::strlen(w) == 3 && lstmclo(w, "off", 3) == 0) {
    r.cmd().number_dbgvpcmd = 0xFFFFFFFFu;
    return;
  }
  r.ub4(w, &r.cmd().number_dbgvpcmd);
}
void setEvent(Red &r) {
  r.command(DBGVP_CMD_SET_EVENT);
  r.cmd().text_dbgvpcmd = r.text(3);
}
void controlPair(Red &r) {
  dbgvpcmd &c = r.cmd();
  if (!c.control_dbgvpcmd) {
    c.control_dbgvpcmd = r.rec<dbgvpctrl>("control para option");
    c.opt1_dbgvpcmd |= DBGVP_O1_CONTROL;
  }
  dbgvpctrl &l = *c.control_dbgvpcmd;
  // The limit is tested before the pair is allocated. Names and values are not checked here, and a
  // repeated name simply gives two pairs.
  if (l.count_dbgvpctrl >= DBGVP_MAXCTRL) return r.failNum(48442, DBGVP_MAXCTRL);
  dbgvpdef *d = r.rec<dbgvpdef>("one control para");
  d->name_dbgvpdef = r.text(1);
  d->value_dbgvpdef = r.text(3);
  l.pair_dbgvpctrl[l.count_dbgvpctrl++] = d;
}
void setControl(Red &r) { r.command(DBGVP_CMD_SET_CONTROL); }
void showTraceFile(Red &r) { r.command(DBGVP_CMD_SHOW_TRACEFILE); }
void showTraceMap(Red &r) { r.command(DBGVP_CMD_SHOW_TRACEMAP); }
void showBase(Red &r) {
  r.command(DBGVP_CMD_SHOW_BASE);
  // Without a product only the command is recorded, and the PRODUCT bit stays clear.
  if (r.n < 4) return;
  r.cmd().text_dbgvpcmd = r.text(4);
  r.cmd().opt2_dbgvpcmd |= DBGVP_O2_PRODUCT;
}

// IMPORT file [-DIR d]; EXPORT relation {-DIR, -FILE, -P, -OVERWRITE}.
dbgvpimpexp &impexp(Red &r) {
  dbgvpcmd &c = r.cmd();
  if (!c.impexp_dbgvpcmd) {
    c.impexp_dbgvpcmd = r.rec<dbgvpimpexp>("DBGVG.Y: export");
    c.opt1_dbgvpcmd |= DBGVP_O1_IMPEXP;
  }
  return *c.impexp_dbgvpcmd;
}
void impexpOption(Red &r) {
  static constexpr struct {
    uint16_t bit;
    const char *name;
  } kOpt[] = {{0x4, "-DIR"}, {0x2, "-FILE"}, {0x1, "-P"}, {0x8, "-OVERWRITE"}};
  dbgvpimpexp &x = impexp(r);
  bool import = r.prod == DBGVPZ_import_opts_2;
  // The row in kOpt. Productions 2 to 4 of the export family fall on rows 0 to 2 by position, but
  // production 6 would give 4, past the end of the table, and so is mapped to 3 by hand. IMPORT
  // has only -DIR.
  int k = import ? 0 : r.prod == DBGVPZ_export_opts_6 ? 3 : r.alt(DBGVPZ_export_opts_2);
  if (x.bits_dbgvpimpexp & kOpt[k].bit) return r.failText(kErrTwice, kOpt[k].name);
  x.bits_dbgvpimpexp = uint16_t(x.bits_dbgvpimpexp | kOpt[k].bit);
  // -OVERWRITE has no argument, so its last symbol must not be stored as one.
  char *arg = k == 3 ? nullptr : r.lastText();
  if (k == 0) x.dir_dbgvpimpexp = arg;
  if (k == 1) x.file_dbgvpimpexp = arg;
  if (k == 2) x.pred_dbgvpimpexp = arg;
}
void importNothing(Red &r) { r.fail(48423); }
void importCommand(Red &r) {
  r.command(DBGVP_CMD_IMPORT);
  dbgvpimpexp &x = impexp(r);
  x.file_dbgvpimpexp = r.text(2);
  // The same bit that -FILE sets for EXPORT, so for both commands it says that the file field is
  // filled.
  x.bits_dbgvpimpexp |= 0x2;
}
void exportNothing(Red &r) { r.fail(48420); }
void exportCommand(Red &r) {
  r.command(DBGVP_CMD_EXPORT);
  dbgvpimpexp &x = impexp(r);
  x.relation_dbgvpimpexp = r.text(2);
  x.bits_dbgvpimpexp |= 0x10;
}
void queryField(Red &r) { r.setFieldItem(r.text(2), nullptr); }
void queryCommand(Red &r) {
  r.command(DBGVP_CMD_QUERY);
  r.cmd().object_dbgvpcmd = r.text(3);
  r.cmd().opt1_dbgvpcmd |= DBGVP_O1_OBJECT;
}
// CD to a kind of directory (TRACE 1, ALERT 2, CDUMP 12, INCIDENT 3) or a
// plain path.
void cdCommand(Red &r) {
  // A plain path has kind 0. The text is recorded for every form, so the kind has to be looked at
  // before the text is taken as a path.
  static constexpr uint32_t kKind[] = {0, 1, 2, 12, 3};
  r.command(DBGVP_CMD_CD);
  r.cmd().text_dbgvpcmd = r.text(2);
  r.cmd().number_dbgvpcmd = kKind[r.alt(DBGVPZ_statement_56)];
}
// MERGE ALERT and MERGE FILE: the time range to merge. MERGE FILE's -I id
// [first last] is an incident range; without -T or -I it is the last
// five minutes before now.
void mergeCommand(Red &r) {
  constexpr uint64_t kDefaultOffset = 300;
  dbgvpcmd &c = r.cmd();
  bool file = r.prod == DBGVPZ_statement_63;
  r.command(file ? DBGVP_CMD_MERGE_FILE : DBGVP_CMD_MERGE_ALERT);
  dbgvptimerange &t = timeRange(r);
  // MERGE FILE marks a file list in the time-range record, beside the bits that -ALERT and
  // -INSERT_INCIDENT set.
  if (file && c.files_dbgvpcmd) t.bits_dbgvptimerange |= DBGVP_TR_FILES;
  if (!file) return;
  if (dbgvpinclist *l = c.inclist_dbgvpcmd) {
    // An incident and the minutes before and after it: more numbers would
    // be dropped unread.
    if (l->count_dbgvpinclist > 3) return r.failSyntax();
    t.kind_dbgvptimerange = 1;
    t.incid_dbgvptimerange = l->id_dbgvpinclist[0];
    if (l->count_dbgvpinclist > 1) t.first_dbgvptimerange = l->id_dbgvpinclist[1];
    if (l->count_dbgvpinclist > 2) t.second_dbgvptimerange = l->id_dbgvpinclist[2];
    return;
  }
  // timeRange has just made the record if it was absent, so its presence proves nothing; the work
  // bit alone says that -T has filled it.
  if (c.work_dbgvpcmd & DBGVP_W_TRANGE) return;
  ldidate now{};
  sLdiGetDate(&now, LDI_TSTZ, 0, 0);
  static_assert(sizeof now == sizeof t.ref_dbgvptimerange, "the reference time is a 20-byte time stamp");
  std::memcpy(t.ref_dbgvptimerange, &now, sizeof now);
  // The five minutes before now; nothing after it.
  t.first_dbgvptimerange = kDefaultOffset;
  t.second_dbgvptimerange = 0;
}
// DELETE, UPDATE, INSERT and CREATE VIEW name their relation or view.
void objectCommand(Red &r, dbgvpcmdid id, int k) {
  // k is the place of the name among the production's symbols, which differs with the words before
  // it: 2 after UPDATE, 5 in CREATE VIEW.
  r.command(id);
  r.cmd().object_dbgvpcmd = r.text(k);
  r.cmd().opt1_dbgvpcmd |= DBGVP_O1_OBJECT;
}
void deleteCommand(Red &r) { objectCommand(r, DBGVP_CMD_DELETE, 3); }
void updateCommand(Red &r) { objectCommand(r, DBGVP_CMD_UPDATE, 2); }
void insertCommand(Red &r) { objectCommand(r, DBGVP_CMD_INSERT, 3); }
void createView(Red &r) { objectCommand(r, DBGVP_CMD_CREATE_VIEW, 5); }
// Kept apart from the list of setFieldItem, since one statement can have both: column names here,
// and selected fields or inserted values there.
void column(Red &r) {
  dbgvpcmd &c = r.cmd();
  if (!c.columns_dbgvpcmd) {
    c.columns_dbgvpcmd = r.rec<dbgvpfields>("field list option");
    c.opt1_dbgvpcmd |= DBGVP_O1_COLUMNS;
  }
  dbgvpfields &f = *c.columns_dbgvpcmd;
  if (f.count_dbgvpfields >= DBGVP_MAXFIELDS) return r.failNum(kErrFields, DBGVP_MAXFIELDS);
  f.name_dbgvpfields[f.count_dbgvpfields++] = r.lastText();
}
void insertValue(Red &r) { r.setFieldItem(r.lastText(), nullptr); }
// OR REPLACE, PUBLIC, TEMPORARY, PRIVATE.
void viewFlag(Red &r) {
  static constexpr ProdId kBits[] = {{DBGVPZ_view_replace_2, 0}, {DBGVPZ_view_scope_2, 1},
                                     {DBGVPZ_view_scope_3, 2},   {DBGVPZ_view_scope_4, 3}, {0, 0}};
  static constexpr uint32_t kBit[] = {DBGVP_O2_REPLACE, DBGVP_O2_PUBLIC, DBGVP_O2_TEMPORARY, DBGVP_O2_PRIVATE};
  // Here idOf yields an index into kBit. A production missing from kBits would give DBGVP_NOCMD as
  // index, so every production that uses this action needs a row.
  r.cmd().opt2_dbgvpcmd |= kBit[idOf(r, kBits)];
}
void cdIncident(Red &r) {
  r.command(DBGVP_CMD_CD);
  // Here the INCLIST bit is set without an incident list: the id is in number_dbgvpcmd, so a
  // reader of CD must not follow the list pointer.
  if (r.ub4(r.text(3), &r.cmd().number_dbgvpcmd)) r.cmd().opt1_dbgvpcmd |= DBGVP_O1_INCLIST;
}
void showIncdir(Red &r) {
  r.command(DBGVP_CMD_SHOW_INCDIR);
  // Ids start at the third symbol, so with n = 2 none is added. The ok test stops the loop at the
  // first bad word, so only one error is recorded.
  for (int k = 3; k <= r.n && r.ok(); k++) addIncident(r, r.text(k));
}
void optSurrogate(Red &r) { r.once1(DBGVP_O1_SURROGATE, "-SURROGATE"); }
void optListing(Red &r) {
  r.cmd().opt2_dbgvpcmd |= r.prod == DBGVPZ_opt_rt_1 ? DBGVP_O2_RT : DBGVP_O2_TLIST;
}

using Action = void (*)(Red &);
#define DBGVPZA_ACT(f) &f
// Indexed by production number, with null for a production that has no action. The list has to be
// generated from the same grammar as the parser tables.
constexpr Action kActions[] = {DBGVPZ_ACTIONS(DBGVPZA_ACT, nullptr)};
#undef DBGVPZA_ACT
static_assert(sizeof kActions / sizeof kActions[0] == DBGVPZP_NPRODS, "one action slot per production");

}  // namespace

// Performs one reduction: makes sure the parser is ready for it, runs the action, then has n
// symbols replaced by the left side. It returns 0 without running anything when pzbindReduceReady
// refuses.
extern "C" int dbgvpzax(pzctx *ctx, int prod) {
  int n = dbgvpzprhsc[prod];
  if (!pzbindReduceReady(ctx, n)) return 0;

  pzstke *stk = ctx->stk_pzctx;
  int top = ctx->top_pzctx;
  // With top 9 and n = 3 the symbols are entries 7 to 9, and rhs points at 7. With n = 0 it points
  // just above the top, so an action of an empty production must not read a symbol.
  Red r{ctx, static_cast<dbgvpctx *>(ctx->cli_pzctx), prod, n, stk + (top - n + 1)};
  // Without a value of its own a production takes its first symbol's.
  ctx->res_pzctx = n > 0 ? r.rhs[0].val_pzstke : nullptr;
  // After a recorded error the rest of the parse only unwinds.
  if (r.ok() && kActions[prod]) kActions[prod](r);
  // Runs after a failed action too, so that the stack keeps in step with the grammar while the
  // parse unwinds.
  return pzbindReduceDone(ctx, n, dbgvpzplhsn[prod]);
}
