// Parsed expressions of the query language: predicate, select and
// function-call texts turned into node trees in heaps of their own, the
// canned predicates of the repository, clean-up and the postfix dump.
#ifndef QUILL_DIAG_LANGUAGE_DBGVE_H
#define QUILL_DIAG_LANGUAGE_DBGVE_H

#include <cstddef>
#include <cstdint>

extern "C" {

struct dbgc;
struct kghds;
struct dbgvpctx;

enum { DBGVE_NOT_CANNED = 0x7fffffff, DBGVE_NCANNED = 10 };

// Root kinds, logical and arithmetic operand kinds.
enum { DBGVE_CMP = 1, DBGVE_LOGICAL = 2 };
enum { DBGVE_OPND_NONE = 0, DBGVE_OPND_ELEM = 1, DBGVE_OPND_EXPR = 2 };
enum { DBGVE_AND = 0, DBGVE_OR = 1 };
enum { DBGVE_ADD = 1, DBGVE_SUB = 2, DBGVE_MUL = 3, DBGVE_DIV = 4 };

// Comparison codes.
enum {
  DBGVE_LT = 1, DBGVE_GE = 2, DBGVE_GT = 3, DBGVE_LE = 4, DBGVE_EQ = 5, DBGVE_NE = 6,
  DBGVE_LIKE = 7, DBGVE_NOTLIKE = 8, DBGVE_ISNULL = 9, DBGVE_ISNOTNULL = 10, DBGVE_IN = 11,
  DBGVE_BITAND = 12, DBGVE_BITOR = 13, DBGVE_NOTIN = 14, DBGVE_BETWEEN = 15,
  DBGVE_NOTBETWEEN = 16, DBGVE_NOTBITAND = 17,
};

// Element kinds and literal types.
enum { DBGVE_FIELD = 1, DBGVE_LITERAL = 2, DBGVE_BIND = 3, DBGVE_FUNC = 4, DBGVE_LIST = 5 };
enum { DBGVE_UB8 = 1, DBGVE_SB8 = 2, DBGVE_DOUBLE = 3, DBGVE_TEXT = 4 };

enum { DBGVE_MAXPARAMS = 32, DBGVE_MAXVALUES = 128 };

struct dbgve_pred {
  uint32_t kind_dbgve_pred;      // DBGVE_CMP or DBGVE_LOGICAL
  void *node_dbgve_pred;         // dbgve_cmpexpr or dbgve_lexpr
  int32_t predid_dbgve_pred;     // canned id, DBGVE_NOT_CANNED, or 0 below the root
  const char *text_dbgve_pred;   // canned text of a cached tree
  kghds *heap_dbgve_pred;        // heap of a cached tree
};

struct dbgve_lexpr {
  uint32_t op_dbgve_lexpr;       // DBGVE_AND, DBGVE_OR
  uint32_t lkind_dbgve_lexpr;    // DBGVE_CMP or DBGVE_LOGICAL
  uint32_t rkind_dbgve_lexpr;
  void *left_dbgve_lexpr;
  void *right_dbgve_lexpr;
};

struct dbgve_cmpexpr {
  uint32_t op_dbgve_cmpexpr;     // comparison code
  uint32_t kind2_dbgve_cmpexpr;  // DBGVE_OPND_*
  uint32_t kind3_dbgve_cmpexpr;
  struct dbgve_elem *field_dbgve_cmpexpr;
  void *opnd2_dbgve_cmpexpr;
  void *opnd3_dbgve_cmpexpr;
};

struct dbgve_expr {
  uint32_t op_dbgve_expr;        // DBGVE_ADD ...
  uint32_t lkind_dbgve_expr;     // DBGVE_OPND_ELEM or DBGVE_OPND_EXPR
  uint32_t rkind_dbgve_expr;
  void *left_dbgve_expr;
  void *right_dbgve_expr;
};

struct dbgve_elem {
  uint32_t kind_dbgve_elem;      // DBGVE_FIELD ...
  char *name_dbgve_elem;
  void *value_dbgve_elem;        // literal value, or the dbgve_elist of a call or list
  uint16_t len_dbgve_elem;
  uint32_t ltype_dbgve_elem;     // DBGVE_UB8 ... for literals
  uint16_t outer_dbgve_elem;     // 1 after "(+)"
};

// Parameters of a call (room for 32) or values of a list (room for 128).
struct dbgve_elist {
  uint32_t count_dbgve_elist;
  dbgve_elem *elem_dbgve_elist[1];
};
#define DBGVE_ELIST_SIZE(n) (offsetof(dbgve_elist, elem_dbgve_elist) + (size_t)(n) * sizeof(dbgve_elem *))

struct dbgve_predtab_row {
  uint32_t id;
  const char *text;
};
extern const dbgve_predtab_row predtab[DBGVE_NCANNED + 1];
extern const uint32_t bucketsizes_dbgve[2];
extern const uint32_t buckettypes_dbgve[2];

int dbgvepp_parse_pred(dbgc *ctx, const char *text, dbgve_pred **root, int32_t predid, kghds **heap);
int dbgveps_parse_select(dbgc *ctx, const char *text, dbgvpctx **pctx, kghds **heap);
int dbgvepf_parse_function(dbgc *ctx, const char *text, dbgve_elem **elem, kghds **heap);
int dbgvec_cleanup(dbgc *ctx, dbgve_pred *root, kghds **heap);
int dbgvecs_cleanup_select(dbgc *ctx, dbgvpctx **pctx, kghds **heap);
int dbgvecf_clean_function(dbgc *ctx, dbgve_elem *elem, kghds **heap);
const char *dbgvegp_get_predstr(dbgc *ctx, int32_t predid);
int dbgvevi_verify_iden(const char *text, int n);
void dbgved_dump(dbgc *ctx, const dbgve_pred *root);
void dbgved_dump_element(dbgc *ctx, const dbgve_elem *elem);

}  // extern "C"

#endif
