// Lexer of the query and command language: one lexer for statements,
// predicates, trace paths, display paths and function calls, steered by
// mode flags that the parser driver and the grammar's actions set.
#ifndef QUILL_DIAG_LANGUAGE_DBGVL_H
#define QUILL_DIAG_LANGUAGE_DBGVL_H

#include <cstddef>
#include <cstdint>

#include "platform/parser/pz.h"

extern "C" {

struct dbgc;
struct kghds;
struct dbgvlctx;

// Lexer flags.
enum {
  DBGVL_F_END = 0x1,        // statement ended: only token 0 follows
  DBGVL_F_STOP = 0x2,       // stopped (blanks only, or an action's error)
  DBGVL_F_AFTEROP = 0x4,    // after an operator: "-" starts a signed number
  DBGVL_F_OPERAND = 0x8,    // after a comparison: "-" starts a signed number
  DBGVL_F_PRED = 0x10,      // predicate and function texts
  DBGVL_F_PATH = 0x20,      // trace path expressions
  DBGVL_F_DISPLAY = 0x40,   // display paths
  DBGVL_F_INFUNC = 0x100,   // inside a function's parameter list
  DBGVL_F_RESTLINE = 0x400, // the rest of the line is one word
  DBGVL_F_FUNCS = 0x800,    // a word followed by "(" is a function name
};

// Lexer states.
enum {
  DBGVL_S_PRED = 0,         // a predicate text is expected
  DBGVL_S_INCLIST = 1,      // incident numbers
  DBGVL_S_LEVEL = 2,        // one level number
  DBGVL_S_TAIL = 3,         // one tail count
  DBGVL_S_SHELL = 4,        // a shell command
  DBGVL_S_NORMAL = 5,
};

enum {
  DBGVL_BUFSZ = 4096,       // statement text buffer
  DBGVL_MAXUNGET = 20,
};

// The token the lexer hands to the parser runtime: the runtime's token head.
typedef pztokn dbgvltok;

// Input callbacks: next character, peek, substitution test, substitute,
// store and restore of the read position.
struct dbgvlcbs {
  const char *(*gnc_dbgvlcbs)(dbgc *ctx, int literal, dbgvlctx *lx);
  const char *(*peek_dbgvlcbs)(dbgc *ctx, int literal, dbgvlctx *lx);
  int (*trc_dbgvlcbs)(dbgc *ctx, dbgvlctx *lx);
  int (*sstr_dbgvlcbs)(dbgc *ctx, dbgvlctx *lx, char *word);   // word: DBGVL_BUFSZ bytes
  void (*store_dbgvlcbs)(dbgc *ctx, dbgvlctx *lx);
  void (*restore_dbgvlcbs)(dbgc *ctx, dbgvlctx *lx);
};

struct dbgvlctx {
  kghds *heap_dbgvlctx;            // token texts
  uint32_t line_dbgvlctx;
  uint32_t flags_dbgvlctx;         // DBGVL_F_*
  const char *input_dbgvlctx;      // text of the default callbacks, else null
  uint32_t state_dbgvlctx;         // DBGVL_S_*
  uint16_t pos_dbgvlctx;           // default callbacks: read position
  uint16_t savepos_dbgvlctx;       // default callbacks: stored position
  uint32_t nunget_dbgvlctx;
  uint32_t unget_dbgvlctx[DBGVL_MAXUNGET];
  const dbgvlcbs *cbs_dbgvlctx;
  char buf_dbgvlctx[DBGVL_BUFSZ];  // every character consumed
  uint32_t len_dbgvlctx;
};

extern const dbgvlcbs defaultcbs_dbgvl;

const char *dbgvl_gnc(dbgc *ctx, int literal, dbgvlctx *lx);
const char *dbgvl_peek(dbgc *ctx, int literal, dbgvlctx *lx);
int dbgvl_trc(dbgc *ctx, dbgvlctx *lx);
int dbgvl_sstr(dbgc *ctx, dbgvlctx *lx, char *word);
void dbgvl_store(dbgc *ctx, dbgvlctx *lx);
void dbgvl_restore(dbgc *ctx, dbgvlctx *lx);

const char *dbgvli_init(dbgc *ctx, dbgvlctx *lx, kghds *heap, const char *text, const dbgvlcbs *cbs);
void dbgvlgnt_get_nxt_token(dbgc *ctx, dbgvlctx *lx, dbgvltok *tok);
int dbgvlugt_unget_token(dbgc *ctx, dbgvlctx *lx, uint32_t value);
dbgvlctx *dbgvl_comsume_cmd(dbgc *ctx, dbgvlctx *lx);
int dbgvlio_is_operator(int token);

// Steps of the lexer; each fills the token and answers the kind read.
int dbgvln_normal_token(dbgc *ctx, dbgvlctx *lx, dbgvltok *tok, int numbers);
int dbgvlsw_skip_whitespace(dbgc *ctx, dbgvlctx *lx);
int dbgvlmt_make_token(dbgc *ctx, dbgvlctx *lx, dbgvltok *tok, int kind, char *text, size_t len);
int dbgvl_pred_expr_token(dbgc *ctx, dbgvlctx *lx, dbgvltok *tok);
int dbgvls_string(dbgc *ctx, dbgvlctx *lx, dbgvltok *tok);
int dbgvlsn_scalar_number(dbgc *ctx, dbgvlctx *lx, dbgvltok *tok, int sign);
int dbgvlsl_string_literal(dbgc *ctx, dbgvlctx *lx, dbgvltok *tok, int kind);
int dbgvlpps_parse_pred_str(dbgc *ctx, dbgvlctx *lx, dbgvltok *tok);
int dbgvl_path_expr_token(dbgc *ctx, dbgvlctx *lx, dbgvltok *tok);
int dbgvl_display_token(dbgc *ctx, dbgvlctx *lx, dbgvltok *tok);
int dbgvlt_token_forall(dbgc *ctx, dbgvlctx *lx, dbgvltok *tok);

// The kind a hexadecimal number is read as (delivered as UB8_).
enum { DBGVL_KIND_HEX = 99999 };

}  // extern "C"

#endif
