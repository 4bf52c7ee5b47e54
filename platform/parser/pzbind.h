// Binding of a generated grammar to the parser runtime: one parse entry and
// one context initialisation that every grammar's glue calls with what is
// its own (tables, reduce routine, copy callbacks, message product and
// message-number bases).
//
// The parse entry makes a runtime context (with the client's allocation
// callback when there is one, else from the memory library), attaches the
// runtime's message facility under the grammar's product, runs the parse
// inside an error frame and frees the context again on every way out. A
// failure raised under the grammar's own product and facility "par" is
// dropped and ends the parse (0xFF when the runtime marked its error state);
// any other failure goes on to the caller's frame once the context is freed.
#ifndef QUILL_PLATFORM_PARSER_PZBIND_H
#define QUILL_PLATFORM_PARSER_PZBIND_H

#include <cstdint>

#include "platform/parser/pz.h"

// What a grammar's table generator writes, gathered for the binding. The
// tables a grammar has no use for are null.
struct pzbindTables {
  const int16_t *dact, *dgoto, *act, *gto, *atabl, *chek, *lhsn, *rhsc, *roff, *gram, *map,
      *tkno, *ntgr;
  const char *const *yddb;   // production names
  const char *const *tmdb;   // terminal names
  const pzredfn *red;
  uint16_t nnts;             // number of nonterminals
  uint16_t maxterm;          // highest terminal index
  uint16_t last;             // last index of the packed table
  uint16_t nmap;             // entries of the token map
};

// One grammar as its glue hands it to the binding.
struct pzbindGrammar {
  const char *product;           // product of the runtime's facility "par"
  const pzbindTables *tables;
  pzredfn reduce;                // the grammar's semantic actions
  pzcpyfn cval, cste;            // the glue's value and stack-entry copy callbacks
  uint16_t dbgbase, tokbase, tokend;   // message numbers of the runtime's texts
};

// Fills a runtime context for the grammar, installs the client's callbacks
// and then the grammar's copy callbacks.
void pzbindInit(pzctx *ctx, const pzbindGrammar &g, void *cli, lpmpctx *lpm, uint16_t start,
                const pzCbks *cbk, uint8_t mode);

// Runs one parse: the runtime's result byte (0 accepted), 0xFF after a
// failure of the runtime itself, -1 when no runtime context could be made.
int pzbindParse(const pzbindGrammar &g, void *cli, const pzCbks *cbk, uint16_t start, uint8_t mode);

// The two ends of a grammar's reduce routine around its semantic action.
// pzbindReduceReady checks the stack holds the right side of n symbols and
// the parse still runs; pzbindReduceDone copies the action's value, pops
// the right side (releasing tokens whose last reference it held) and pushes
// nonterminal nt, returning what the push returns.
bool pzbindReduceReady(pzctx *ctx, int n);
int pzbindReduceDone(pzctx *ctx, int n, int nt);

// The copy callbacks' work: a semantic value is one pointer-sized word, as
// the stack entry holds it.
void pzbindCopyValue(void *dst, const void *src);
void pzbindCopyEntry(void *dst, const void *src);

// Declares, in a glue header's extern "C" block, the tables the generator
// writes under the prefix p (p##act and so on).
#define PZBIND_TABLES(p)                                                                     \
  extern const int16_t p##lhsn[];         /* left-side nonterminal of each production */     \
  extern const int16_t p##rhsc[];         /* right-side length of each production */         \
  extern const int16_t p##act[];          /* per state: base of its terminal actions */      \
  extern const int16_t p##dact[];         /* per state: default reduction, 0 none */         \
  extern const int16_t p##goto[];         /* per nonterminal: base of its gotos */           \
  extern const int16_t p##dgoto[];        /* per nonterminal: default goto state */          \
  extern const int16_t p##atabl[];        /* packed actions and gotos */                     \
  extern const int16_t p##chek[];         /* owner of each packed entry */                   \
  extern const int16_t p##map[];          /* token code -> terminal index */                 \
  extern const int16_t p##tkno[];         /* terminal index -> token code */                 \
  extern const char *const p##yddb[];     /* production names */                             \
  extern const char *const p##tmdb[];     /* terminal names */

#endif
