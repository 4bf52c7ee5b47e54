// SQL-style lexer: identifiers (upper-cased, looked up in the keyword
// table), quoted identifiers, string literals with national, Unicode-escape
// and alternative-quote forms, numbers, comments and operators, over a text
// in the character set of a language handle. Problems are returned as
// error numbers with the token still delimited; only named internal errors
// unwind.
#ifndef QUILL_DIAG_CORE_QCPL_H
#define QUILL_DIAG_CORE_QCPL_H

#include <cstddef>
#include <cstdint>

#include "platform/nls/lx.h"

extern "C" {

struct kgsmp;

// Token codes that are not keyword ids.
enum {
  QCPL_EOT = 0,        // end of the text
  QCPL_IDENT = 1,      // identifier or quoted identifier
  QCPL_NUMBER = 2,     // number
  QCPL_LITERAL = 3,    // string literal
  QCPL_BDOUBLE = 940,  // binary double literal
  QCPL_BFLOAT = 941,   // binary float literal
  QCPL_COMMENT = 1143, // comment returned as a token
  QCPL_SPC0 = 217,     // special character 0 (and the pipe character)
  QCPL_SPC1 = 234,     // special character 1 (and "@")
};

// State flags.
enum {
  QCPL_ST_END = 0x2,          // end of text reached
  QCPL_ST_HINTS = 0x20,       // comments opened with a plus sign are tokens
  QCPL_ST_QBLANK = 0x40,      // the quoted identifier contained a blank
  QCPL_ST_QUOTED = 0x80,      // the token was a quoted identifier
  QCPL_ST_Q2086 = 0x400,      // overlong quoted identifiers report 2086
  QCPL_ST_LONG128 = 0x100000, // identifiers up to 128 bytes
  QCPL_ST_LONGCAP = 0x400000, // identifiers up to the buffer; also look-ahead scans
  QCPL_ST_LONGMASK = 0x500400,
};

// Options.
enum {
  QCPL_OPT_NORESOPT = 0x1,      // rows reserved unless this option are not reserved
  QCPL_OPT_NOSLASHSTAR = 0x40000, // "/*" is not a comment
  QCPL_OPT_RESERVED = 0x80000,  // output: the last token is reserved
  QCPL_OPT_COMMENTS = 0x400000, // every comment is a token
  QCPL_OPT_SEMICOLON = 0x4000000, // ";" is a token
};

enum { QCPL_BUFSZ = 4000, QCPL_IDMAX = 30, QCPL_IDLONG = 128, QCPL_NUMMAX = 255,
       QCPL_NATLOCAL = 20000 };

// A special character: up to 12 bytes of text and its length.
struct qcplspc {
  char text_qcplspc[12];
  uint32_t len_qcplspc;
};
static_assert(sizeof(qcplspc) == 16, "a special-character entry is 16 bytes");

struct qcplLexer {
  lxmctx cur_qcplLexer;          // scan position
  lxmctx tok_qcplLexer;          // where the current token starts
  uint32_t code_qcplLexer;       // token code
  uint32_t state_qcplLexer;      // QCPL_ST_*
  uint32_t opt_qcplLexer;        // QCPL_OPT_*
  unsigned char num_qcplLexer[22];   // last number, in the number format
  unsigned char bin_qcplLexer[8];    // last binary float or double
  uint16_t litcs_qcplLexer;      // character set of the last literal
  uint32_t litkind_qcplLexer;    // 1 database, 2 national character set
  uint32_t rsvword_qcplLexer;    // kept with the state, not interpreted
  uint32_t toklen_qcplLexer;     // bytes in the token buffer
  uint16_t litchars_qcplLexer;   // characters of the last literal
  const char *text_qcplLexer;    // the text, followed by a NUL
  uint32_t textlen_qcplLexer;
  char *tokbuf_qcplLexer;        // token text (NUL-terminated)
  uint32_t tokcap_qcplLexer;
  char *natbuf_qcplLexer;        // national literals: capacity x 5 bytes, null = local
  const qcplspc *spc_qcplLexer;  // two special characters: codes 217, 234
  const lxlhd *lang_qcplLexer;
  lxglo *glo_qcplLexer;
  const lxlhd *natlang_qcplLexer;   // national language, null: the text's
  // End of the head that qcplits_lx clears.
  char buf_qcplLexer[QCPL_BUFSZ + 1];
};

// Scan state saved by qcplstx and restored by qcplrtx.
struct qcplsave {
  const char *text_qcplsave;
  uint32_t textlen_qcplsave;
  lxmctx tok_qcplsave;
  int atstart_qcplsave;
  uint32_t state_qcplsave;
  uint32_t opt_qcplsave;
  uint32_t rsvword_qcplsave;
  char *tokbuf_qcplsave;
  uint32_t tokcap_qcplsave;
  char *natbuf_qcplsave;
};

void qcplits_lx(kgsmp *kctx, qcplLexer *lx, const char *text, uint32_t len, const lxlhd *lang,
                lxglo *glo, const qcplspc *spc);
void qcplcts(kgsmp *kctx, qcplLexer *lx);
int qcplgte(kgsmp *kctx, qcplLexer *lx);
int qcplgte_multibyte(kgsmp *kctx, qcplLexer *lx);
uint32_t qcplgnt(kgsmp *kctx, qcplLexer *lx);
void qcplstx(kgsmp *kctx, qcplLexer *lx, qcplsave *save);
void qcplrtx(kgsmp *kctx, qcplLexer *lx, const qcplsave *save);
uint32_t qcpllan(kgsmp *kctx, qcplLexer *lx, int n);
int qcpllat(kgsmp *kctx, qcplLexer *lx, uint32_t code);
[[noreturn]] void qcplmkw(kgsmp *kctx, qcplLexer *lx, uint32_t id);

// Byte offsets of the scan position and of the current token's start.
inline uint32_t qcplOffset(const qcplLexer *lx) {
  return uint32_t(lx->cur_qcplLexer.lxmcur - lx->cur_qcplLexer.lxmbas);
}
inline uint32_t qcplTokStart(const qcplLexer *lx) {
  return uint32_t(lx->tok_qcplLexer.lxmcur - lx->tok_qcplLexer.lxmbas);
}

}  // extern "C"

#endif
