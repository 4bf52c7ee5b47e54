// Table-driven LALR(1) parser runtime.
//
// A client (a grammar's generated binding, through pzbind.h) fills a runtime
// context with its parse tables, its reduce routine and its callback record,
// then runs pz5strt7. The runtime reads tokens through the client's lexer callback,
// shifts them, and calls the reduce routine once per reduction with the
// production number; the reduce routine runs the production's semantic
// action, pops the right side and pushes the left side through pz5goto7 and
// pz5spus7. A state without explicit terminal entries reduces by its
// default production without reading a token. Syntax errors and debug
// output go to the client's message callbacks; failures of the runtime
// itself are raised through the message library (lem) under the facility
// stored in the context.
//
// Table layout (all signed 16-bit): act[state] is a base into the packed
// table for terminal actions (-32768: none), dact[state] the default
// production (0: syntax error); goto[nt] a base into the same packed table
// for gotos (-32768: none), dgoto[nt] the default goto; atabl/chek the
// packed table and the owner of each cell (terminal index or state); map
// token code -> terminal index; lhsn/rhsc left side and length of each
// production. A cell i = base + key belongs to the row when 0 <= i <= last
// and chek[i] == key.
#ifndef QUILL_PLATFORM_PARSER_PZ_H
#define QUILL_PLATFORM_PARSER_PZ_H

#include <cstddef>
#include <cstdint>

#include "platform/runtime/lem.h"
#include "platform/runtime/lpm.h"

extern "C" {

// The head every token of a client lexer starts with.
struct pztokn {
  int16_t kind_pztokn;       // token code; 0 end of input
  uint16_t endpos_pztokn;    // client's: text length after the token
  uint32_t line_pztokn;      // client's: line number
  const char *src_pztokn;    // client's: source name
  uint32_t srcsz_pztokn;     // client's: size of the source name
  uint32_t rsv_pztokn;
  int16_t refc_pztokn;       // parser-stack references, counted by the runtime
  char *text_pztokn;         // token text: the value of a shifted terminal
};

// Argument list of a runtime message: elements of type 0 (number), 1 (text)
// or 2 (message number of the client's message file).
enum { PZ7ARL_MAX = 48, PZ7ARL_VALSZ = 100 };
struct pz7arle {
  int32_t type_pz7arle;
  int32_t num_pz7arle;                  // types 0 and 2
  char text_pz7arle[PZ7ARL_VALSZ];      // type 1, NUL-terminated
};
struct pz7arl {
  uint32_t count_pz7arl;
  pz7arle elem_pz7arl[PZ7ARL_MAX];
};
uint32_t pz7arlgc(const pz7arl *list);
// Copies element idx (from 0) into out; 0 when idx is out of range.
int pz7arlge(const pz7arl *list, uint32_t idx, pz7arle *out);
void pz7arlfr(pz7arl *list);

// Client callback record: nine slots, each called with the client context
// first. Lexer requests: 1 next token, 2 push the token back, 4 release a
// token no longer referenced, 8 make an error token.
struct pzCbks {
  pztokn *(*lexer_pzCbks)(void *cli, int request, pztokn *tok);
  void *(*alloc_pzCbks)(void *cli, size_t size);
  void *(*realloc_pzCbks)(void *cli, void *old, size_t size);  // must keep the old contents
  void (*free_pzCbks)(void *cli, void *block);
  void (*dbgmsg_pzCbks)(void *cli, int msgnum, int, int, pz7arl *args);
  void (*logmsg_pzCbks)(void *cli, int msgnum, int, int, pz7arl *args);
  int (*key_pzCbks)(void *cli, int code);
  void *spare_pzCbks[2];
};

struct pzctx;
typedef int (*pzredfn)(pzctx *ctx, int prod);
typedef pztokn *(*pzrelfn)(void *cli, int request, pztokn *tok);
typedef void (*pzcpyfn)(void *dst, const void *src);

// One parser-stack entry.
struct pzstke {
  int16_t state_pzstke;
  int16_t sym_pzstke;        // runtime's: the symbol that entered the state
  pztokn *tok_pzstke;        // token of the entry's first terminal
  uint32_t rsv_pzstke[2];
  void *val_pzstke;          // semantic value
};

// Runtime context, in the order its fields are documented; the binding
// fills the fields marked so, the rest belong to the runtime.
struct pzctx {
  uint32_t kind_pzctx;                 // binding: 2
  lpmpctx *lpm_pzctx;                  // binding: the libraries' process context
  lemctx *msg_pzctx;                   // binding: message library context
  lemfac *fac_pzctx;                   // binding: the runtime's message facility
  uint32_t rsv0_pzctx;
  void *cli_pzctx;                     // binding: client context
  pzstke *stk_pzctx;                   // the parser stack
  uint32_t rsv1_pzctx[2];
  int16_t top_pzctx;                   // stack top index, -1 empty
  int16_t rsv2_pzctx[2];               // binding: -1
  uint16_t rsv3_pzctx[2];
  uint16_t stkw_pzctx;                 // binding: size of a stack entry
  uint16_t dbgbase_pzctx;              // binding: first debug message number
  uint16_t tokbase_pzctx;              // binding: message of terminal index 0
  uint16_t tokend_pzctx;               // binding: one past the last terminal message
  uint32_t valsz_pzctx;                // binding: size of a semantic value
  uint32_t ctxsz_pzctx;                // binding: size of this context
  uint16_t nnts_pzctx;                 // binding: number of nonterminals
  uint16_t maxterm_pzctx;              // binding: highest terminal index
  uint32_t w68_pzctx;                  // binding: 20
  void **blk_pzctx;                    // binding: block of nblk pointers
  uint16_t last_pzctx;                 // binding: last index of the packed table
  uint16_t nblk_pzctx;                 // binding: pointers in blk
  uint8_t b80_pzctx;
  uint8_t mode_pzctx;                  // binding: bit 0 asks for debug messages
  uint8_t skip_pzctx;                  // while set the reduce routine does nothing
  uint8_t b84_pzctx;
  uint8_t status_pzctx;                // 1 in working order; 4 stack too short
  uint16_t start_pzctx;                // binding: the identifier token (0 none); a keyword
                                       // the state cannot take is retried as it
  int16_t errst_pzctx;                 // -1 after a runtime failure
  uint16_t w92_pzctx;
  pztokn *cur_pzctx;                   // current (look-ahead) token
  const int16_t *dact_pzctx, *dgoto_pzctx, *act_pzctx, *goto_pzctx, *atabl_pzctx,
      *chek_pzctx, *lhsn_pzctx, *rhsc_pzctx, *roff_pzctx, *gram_pzctx;
  const void *nul_pzctx;
  const int16_t *map_pzctx, *tkno_pzctx, *ntgr_pzctx;
  const void *p156_pzctx, *p160_pzctx;
  const char *const *yddb_pzctx;       // production names
  const char *const *tmdb_pzctx;       // terminal names
  const pzredfn *red_pzctx;
  pzrelfn rel_pzctx;                   // token release (the client's lexer)
  pzredfn reduce_pzctx;                // binding: the reduce routine
  void *push_pzctx;                    // where the reduce routine puts the value to push
  void *res_pzctx;                     // result value of the current reduction
  pzcpyfn cval_pzctx;                  // binding: copies one value
  pzcpyfn cste_pzctx;                  // binding: copies one stack entry
  // Runtime's own.
  const pzCbks *cbk_pzctx;
  uint32_t stkcap_pzctx;               // entries the stack has room for
  uint16_t nmap_pzctx;                 // binding: entries of the token map
  pz7arl args_pzctx;                   // message argument list being built
};

// Installs the client's callbacks (lexer, memory, messages, keyword test).
void pz5ckcallb7(pzctx *ctx, const pzCbks *cbk);
// Runs the parse to its end; *result is 0 when the text was accepted and
// nonzero after a syntax error. valbuf (valsz bytes) becomes the push buffer.
void pz5strt7(pzctx *ctx, void *cli, uint8_t *result, int flags, void *valbuf, size_t valsz);
// The state reached from state on nonterminal nt.
int pz5goto7(pzctx *ctx, int state, int nt);
// Pushes an entry: the value is copied from *val; the token's reference is
// taken over from the caller (the count is not raised).
int pz5spus7(pzctx *ctx, int state, int nt, const void *val, pztokn *tok);
// Frees the context and what the runtime made for it.
void pz5ctxfr7(pzctx *ctx);

// The runtime's own failures (raised under fac_pzctx after errst = -1).
enum { PZ_ERR_NOMEM = 10001, PZ_ERR_STATE = 10002, PZ_ERR_STACK = 10003 };

}  // extern "C"

#endif
