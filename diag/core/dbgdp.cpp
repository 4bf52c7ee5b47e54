// Event-setting parser front end (dbgdp.h): the parse context, the token
// producer over the qcpl lexer, parser-runtime callbacks and the canonical text
// of a setting.
#include "diag/core/dbgdp.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "diag/core/qcplk.h"
#include "platform/nls/lxext.h"
#include "platform/runtime/slrt.h"

namespace {

const char kLanguage[] = "AMERICAN_AMERICA.US7ASCII";
const char kProduct[] = "KALVO";
constexpr uint32_t kKgEvent = 0x4160001;   // error-number events: the canonical text is not split

// Lexer codes the token producer maps.
enum {
  // These are the lexer's own token codes, which dbgdpGetNxtToken switches on. kLxName is the
  // exception: it is only compared with the look-ahead after TRACE, while the NAME keyword itself
  // goes through kKeywords, so the 670 there and here must stay equal.
  kLxSemicolon = 1175, kLxColon = 218, kLxComma = 219, kLxEqual = 221, kLxBar = 217,
  kLxPeriod = 226, kLxLparen = 225, kLxLbrkt = 223, kLxLbrace = 1647, kLxRparen = 229,
  kLxRbrkt = 228, kLxRbrace = 1648, kLxOff = 182, kLxTrace = 421, kLxName = 670,
};

// Keyword ids that may become keyword terminals.
struct KwRule {
  // The id is compared with the lexer's token code and the kind is the grammar terminal it may
  // become. A code with no row here that the switch does not name either becomes a plain string.
  uint32_t id;
  uint16_t kind;
};
const KwRule kKeywords[] = {
    {79, DBGDPZ_IMMEDIATE}, {1649, DBGDPZ_HELP},     {670, DBGDPZ_NAME},
    {1585, DBGDPZ_FOREVER}, {1590, DBGDPZ_CRASH},    {1589, DBGDPZ_DEBUGGER},
    {426, DBGDPZ_DEBUG},    {1584, DBGDPZ_TVKDEBUG}, {6, DBGDPZ_ALL},
    {1591, DBGDPZ_LIFE},    {1592, DBGDPZ_LIFETIME}, {46, DBGDPZ_AFTER},
    {1594, DBGDPZ_TIMES},   {1593, DBGDPZ_OCCURENCES}, {288, DBGDPZ_TYPE},
    {82, DBGDPZ_INCREMENT}, {1583, DBGDPZ_INCR},     {801, DBGDPZ_DECREMENT},
    {1587, DBGDPZ_DECR},    {1586, DBGDPZ_CONST},    {1588, DBGDPZ_CONSTANT},
    {490, DBGDPZ_CONTEXT},
};

// One table serves the whole process, not one per context. It is never null, because
// dbgdpSetStoreTab turns a null argument into the event layer's table.
const dbgdpStoreTab *g_store = &dbgdpStoreRoutines;

kgsmp *kctxOf(const dbgdPrsCtx *pc) { return dbgdpsmKgsmp(pc->ctx_dbgdPrsCtx); }

// An empty circular list is a head linked to itself, so insertion and removal need no null checks.
// A head that is merely zeroed is not an empty list, and a context must not be copied byte by
// byte, since its heads would still point into the old one.
void lstEmpty(dbgdpLstHd *h) {
  h->next_dbgdLink = h;
  h->prev_dbgdLink = h;
}

// Every block the runtime gets carries its size in front, so that a
// reallocation can keep the old contents.
constexpr size_t kBlockHead = 16;

// The trace test comes first so that nothing is formatted while tracing is off. A null token or a
// token without text is printed as "(null)" rather than passed to %s.
void trcToken(dbgdPrsCtx *pc, const char *what, const pztokn *tok) {
  if (!dbgdpsmTrcOn(pc->ctx_dbgdPrsCtx, pc->trclo_dbgdPrsCtx, pc->trchi_dbgdPrsCtx, 1)) return;
  dbgdpsmTrc(pc->ctx_dbgdPrsCtx, pc->trclo_dbgdPrsCtx, pc->trchi_dbgdPrsCtx, 1, "dbgdpLexer",
             "dbgdp.cpp", __LINE__, "%s Token %p, id %d, tknStr is %s\n", what,
             static_cast<const void *>(tok), tok ? tok->kind_pztokn : 0,
             tok && tok->text_pztokn ? tok->text_pztokn : "(null)");
}

char *heapText(dbgdPrsCtx *pc, const char *text, size_t len, const char *comment) {
  char *p = static_cast<char *>(dbgdpsmAlloc(pc->ctx_dbgdPrsCtx, pc->pheap_dbgdPrsCtx, len + 1, comment));
  // The lines after this use p without another check, so the signal must not return here. The same
  // holds for the other DBGDP_ERR_NOMEM signals.
  if (!p) dbgdpsmSig(kctxOf(pc), DBGDP_ERR_NOMEM, 0);
  std::memcpy(p, text, len);
  p[len] = '\0';
  return p;
}

// The character is taken as unsigned because it indexes the class table. A negative char would
// read in front of the table.
bool isLetterOrDigit(const dbgdPrsCtx *pc, unsigned char c) {
  return (lxhclstab(pc->lang_dbgdPrsCtx)[c] & (LXCL_ALPHA | LXCL_DIGIT)) != 0;
}

// A message text of the DIAEVT file (opened on first use).
void diaevtText(dbgdPrsCtx *pc, uint32_t num, char *buf, size_t size) {
  // The buffer starts out empty, so a lookup that writes nothing leaves an empty text. The message
  // file must already be open, which dbgdpPzLogMesgCbk sees to before its first call.
  buf[0] = '\0';
  lmsagbf(&pc->diaevt_dbgdPrsCtx, num, buf, size);
}

// Writes a debug format with up to two arguments (texts or numbers) in the
// order of its conversions.
std::string fillFormat(const char *fmt, const pz7arl *args) {
  // With the arguments "x" and 7, "token '%s', enter state '%d'" becomes "token 'x', enter state
  // '7'". The letter after the percent sign only marks the place; the type of the argument decides
  // how it is written.
  std::string out;
  uint32_t next = 0, n = pz7arlgc(args);
  for (const char *p = fmt; *p; p++) {
    // Once the arguments are used up, a remaining conversion is copied as it stands, so a short
    // list never reads past its end.
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'd') && next < n) {
      pz7arle e;
      pz7arlge(args, next++, &e);
      if (e.type_pz7arle == 1)
        out += e.text_pz7arle;
      else
        out += std::to_string(e.num_pz7arle);
      p++;
      continue;
    }
    out += *p;
  }
  return out;
}

}  // namespace

// The position in this table is the message number minus DBGDPZ_DBGMSG, so the order is fixed. The
// last of the 36 entries is kept for numbers outside the other 35 and must stay last.
extern "C" const char *const dbgdPzMsg[DBGDP_NDBGMSG] = {
    "debug: REDUCE '%s', enter state '%d'\n",
    "debug: SHIFT token '%s', enter state '%d'\n",
    "debug: ACCEPT.\n",
    "debug: ERROR: parser detects possible syntax error.\n",
    "debug: FATAL: vantle detects fatal error.\n",
    "debug: LOOKAHEAD token is '%s'.\n",
    "debug: keyword found, restore machine: state now '%d'.\n",
    "debug: NEW TOKEN is '%s'.\n",
    "debug: Grammar switch: Pushing token '%s'.\n",
    "debug: Restoring machine: state now '%d'.\n",
    "debug:(recov): Entering error recovery.\n",
    "debug: Success. Inserted token '%s'.\n",
    "debug:(recov): Failed. Insert token attempt.\n",
    "debug: Trying insert state.\n",
    "debug: Success.\n",
    "debug: Failed. Insert state attempt.\n",
    "debug: Trying delete token.\n",
    "debug: Failed. Delete token attempt.\n",
    "debug: Trying replace token.\n",
    "debug: Success. Replaced with '%s'.\n",
    "debug: Failed. Replace token attempt.\n",
    "debug: Trying delete state, insert token.\n",
    "debug: Failed. Delete/insert attempt.\n",
    "debug:(recov): Error recovery failed.\n",
    "debug:(undefined1)\n",
    "debug:(undefined2)\n",
    "debug: Trying insert token.\n",
    "debug:(recov): SKIP token '%s'\n",
    "debug:(recov): POP state '%d' from parse stack\n",
    "debug:(recov): try to SHIFT token '%s', in state '%d'\n",
    "debug:(undefined3)\n",
    "debug:(recov): SHIFTed token '%s', new state '%d'\n",
    "debug:(recov): ERROR recovery underway, return to parsing\n",
    "debug: (ACT STK)%s\n",
    "debug: (PAR STK)%s\n",
    "!!!undefined parser debug message %d\n",
};

// Only the pointer is kept, so an installed table must live until another one replaces it.
extern "C" void dbgdpSetStoreTab(const dbgdpStoreTab *tab) { g_store = tab ? tab : &dbgdpStoreRoutines; }
extern "C" const dbgdpStoreTab *dbgdpGetStoreTab(void) { return g_store; }

// The parse context.

extern "C" int dbgdpInitPrsCtx(dbgc *ctx, dbgdPrsCtx **out, void *heap, dbgdpSpclActCbk spcl,
                               dbgdpEvNumCbk evnum, dbgdpMorphCbk morph, uintptr_t hostval) {
  kgsmp *kctx = dbgdpsmKgsmp(ctx);
  // Some fields are never assigned here, and the flags word is only or-ed into, so this block has
  // to arrive cleared.
  dbgdPrsCtx *pc =
      static_cast<dbgdPrsCtx *>(dbgdpsmAllocF(ctx, heap, sizeof(dbgdPrsCtx), "dbgdInitPrsCtx : evPrx"));
  if (!pc) dbgdpsmSig(kctx, DBGDP_ERR_NOMEM, 0);
  *out = pc;
  pc->ctx_dbgdPrsCtx = ctx;
  pc->heap_dbgdPrsCtx = heap;
  pc->glo_dbgdPrsCtx = dbgdpsmNlsGlobal(ctx);
  // The language handle is built inside this buffer, so the buffer must live as long as anything
  // that uses the handle.
  pc->lxhnd_dbgdPrsCtx =
      static_cast<lxlhd *>(dbgdpsmAllocF(ctx, heap, LXLHD_SIZE, "dbgdInitPrsCtx : lxhnd"));
  if (!pc->lxhnd_dbgdPrsCtx) dbgdpsmSig(kctx, DBGDP_ERR_NOMEM, 0);
  pc->lang_dbgdPrsCtx = lxhLaToId(kLanguage, 0, pc->lxhnd_dbgdPrsCtx, 0, pc->glo_dbgdPrsCtx);
  int32_t st = 0;
  lmsaicmt(&pc->tvk_dbgdPrsCtx, 0, kProduct, "TVK", 0, pc->lang_dbgdPrsCtx, pc->glo_dbgdPrsCtx, &st);
  pc->flags_dbgdPrsCtx |= DBGDP_CTX_TVK;
  // Only the character itself is copied, without a terminator; the length field tells the lexer
  // where the entry ends. Both entries are given to the lexer again on each reset.
  std::memcpy(pc->spc_dbgdPrsCtx[0].text_qcplspc, "|", 1);
  pc->spc_dbgdPrsCtx[0].len_qcplspc = 1;
  std::memcpy(pc->spc_dbgdPrsCtx[1].text_qcplspc, "@", 1);
  pc->spc_dbgdPrsCtx[1].len_qcplspc = 1;
  pc->act_dbgdPrsCtx.spcl_dbgdpActSpec = spcl;
  pc->evnum_dbgdPrsCtx = evnum;
  pc->morph_dbgdPrsCtx = morph;
  pc->hostval_dbgdPrsCtx = hostval;
  lstEmpty(&pc->addlst_dbgdPrsCtx);
  lstEmpty(&pc->dellst_dbgdPrsCtx);
  lstEmpty(&pc->scopetgt_dbgdPrsCtx);
  lstEmpty(&pc->evtgt_dbgdPrsCtx);

  // The parser runtime reaches this module only through this table. dbgdpParseEvent passes it
  // together with the context, and the context comes back to the callbacks as their client
  // pointer.
  pzCbks *cb = static_cast<pzCbks *>(dbgdpsmAllocF(ctx, heap, sizeof(pzCbks), "dbgdpFillPrsCtx : pzCbks"));
  if (!cb) dbgdpsmSig(kctx, DBGDP_ERR_NOMEM, 0);
  cb->lexer_pzCbks = dbgdpLexer;
  cb->alloc_pzCbks = dbgdpPzAllocMemCbk;
  cb->realloc_pzCbks = dbgdpPzReAllocMemCbk;
  cb->free_pzCbks = dbgdpPzFreeMemCbk;
  cb->dbgmsg_pzCbks = dbgdpPzDbgMesgCbk;
  cb->logmsg_pzCbks = dbgdpPzLogMesgCbk;
  cb->key_pzCbks = dbgdpPzKeyCbk;
  pc->cbk_dbgdPrsCtx = cb;
  return 1;
}

// Clears what belongs to one statement. The add and delete lists are left alone, so settings
// already collected from the same text survive.
extern "C" void dbgdpResetPrsCtxTempState(dbgdPrsCtx *pc) {
  // The next statement starts where the last token read ended. In a fresh text that position is 0.
  pc->stmtstart_dbgdPrsCtx = pc->tokpos_dbgdPrsCtx;
  pc->npush_dbgdPrsCtx = 0;
  // This also clears DBGDP_STG_SYNTAX, so a new statement can report a syntax message again.
  pc->staging_dbgdPrsCtx = 0;
  pc->evdef_dbgdPrsCtx = pc->scopedef_dbgdPrsCtx = pc->filtdef_dbgdPrsCtx = nullptr;
  std::memset(&pc->args_dbgdPrsCtx, 0, sizeof pc->args_dbgdPrsCtx);
  // The action is cleared field by field because its special-action callback is set once, in
  // dbgdpInitPrsCtx, and must survive. Clearing the whole structure would lose it.
  pc->act_dbgdPrsCtx.name_dbgdpActSpec = nullptr;
  pc->act_dbgdPrsCtx.lib_dbgdpActSpec = nullptr;
  pc->act_dbgdPrsCtx.args_dbgdpActSpec = nullptr;
  pc->act_dbgdPrsCtx.flags_dbgdpActSpec &= ~uint32_t(DBGDP_ACT_SPECIAL);
  pc->nqual_dbgdPrsCtx = 0;
  pc->cname_dbgdPrsCtx[0] = pc->cname_dbgdPrsCtx[1] = pc->cname_dbgdPrsCtx[2] = nullptr;
  pc->ncname_dbgdPrsCtx = 0;
  pc->nfilt_dbgdPrsCtx = 0;
  std::memset(&pc->filttmpl_dbgdPrsCtx, 0, sizeof pc->filttmpl_dbgdPrsCtx);
  std::memset(&pc->evtmpl_dbgdPrsCtx, 0, sizeof pc->evtmpl_dbgdPrsCtx);
  std::memset(&pc->scopetmpl_dbgdPrsCtx, 0, sizeof pc->scopetmpl_dbgdPrsCtx);
  lstEmpty(&pc->scopetgt_dbgdPrsCtx);
  lstEmpty(&pc->evtgt_dbgdPrsCtx);
}

// The text must not point into this context's per-parse heap, for example at a result of
// dbgdpEventSpecText, because that heap is freed before the new text is copied.
extern "C" void dbgdpResetPrsCtx(dbgc *ctx, dbgdPrsCtx *pc, const char *text, uint32_t len) {
  kgsmp *kctx = dbgdpsmKgsmp(ctx);
  pc->complete_dbgdPrsCtx = 0;
  pc->help_dbgdPrsCtx = 0;
  pc->err_dbgdPrsCtx = 0;
  pc->stmtflags_dbgdPrsCtx = 0;
  // The lists are relinked without visiting their nodes. Whatever the caller wants to keep from
  // the previous parse must be taken before the next reset.
  lstEmpty(&pc->addlst_dbgdPrsCtx);
  lstEmpty(&pc->dellst_dbgdPrsCtx);
  // Any kind but DBGDPZ_EOS lets the producer start reading. OFF also matches none of the
  // previous-token tests made for keywords, so it stands for "nothing before".
  pc->lastkind_dbgdPrsCtx = DBGDPZ_OFF;
  pc->depth_dbgdPrsCtx = 0;
  pc->tokpos_dbgdPrsCtx = 0;
  pc->prevpos_dbgdPrsCtx = 0;
  pc->bodystart_dbgdPrsCtx = 0;
  pc->stmtstart_dbgdPrsCtx = 0;
  // What an earlier text left behind is of no use any more.
  dbgdpsmHeapFree(ctx, pc->heap_dbgdPrsCtx, &pc->pheap_dbgdPrsCtx);
  pc->pheap_dbgdPrsCtx = dbgdpsmHeapNew(ctx, pc->heap_dbgdPrsCtx, "dbgdutlHeapAlloc: kghins");
  if (!pc->pheap_dbgdPrsCtx) dbgdpsmSig(kctx, DBGDP_ERR_NOMEM, 0);
  pc->text_dbgdPrsCtx = static_cast<char *>(
      dbgdpsmAlloc(ctx, pc->pheap_dbgdPrsCtx, size_t(len) + 1, "dbgdpInitPrsCtx:eventStr"));
  if (!pc->text_dbgdPrsCtx) dbgdpsmSig(kctx, DBGDP_ERR_NOMEM, 0);
  if (len) std::memcpy(pc->text_dbgdPrsCtx, text, len);
  pc->text_dbgdPrsCtx[len] = '\0';
  pc->textlen_dbgdPrsCtx = len;
  // The lexer works on the private copy, so the caller's text may go away after this call. All
  // offsets kept in the context refer to that copy.
  qcplits_lx(kctx, &pc->lex_dbgdPrsCtx, pc->text_dbgdPrsCtx, len, pc->lang_dbgdPrsCtx,
             pc->glo_dbgdPrsCtx, pc->spc_dbgdPrsCtx);
  // This comes last because it takes the statement start from tokpos, which has to be 0 by then.
  dbgdpResetPrsCtxTempState(pc);
}

extern "C" int dbgdpParseEvent(dbgc *ctx, dbgdPrsCtx *pc, const char *text, uint32_t len) {
  dbgdpResetPrsCtx(ctx, pc, text, len);
  int8_t r = dbgdpzpparse(pc, pc->cbk_dbgdPrsCtx, 0, 1);
  // Success needs both a zero result from the runtime and the completion flag. A parse that ends
  // without the flag set counts as failed.
  return r == 0 && pc->complete_dbgdPrsCtx ? 1 : 0;
}

extern "C" void dbgdpFreePrsCtx(dbgc *ctx, dbgdPrsCtx **pcp) {
  if (!pcp || !*pcp) return;
  dbgdPrsCtx *pc = *pcp;
  // The message files are closed before the language buffer is freed, since they were opened with
  // the handle built in it. The flags tell which of them were opened; DIAEVT is opened only when a
  // message is logged.
  if (pc->flags_dbgdPrsCtx & DBGDP_CTX_TVK) lmsatrm(&pc->tvk_dbgdPrsCtx);
  if (pc->flags_dbgdPrsCtx & DBGDP_CTX_DIAEVT) lmsatrm(&pc->diaevt_dbgdPrsCtx);
  pc->flags_dbgdPrsCtx &= ~uint32_t(DBGDP_CTX_TVK | DBGDP_CTX_DIAEVT);
  void *heap = pc->heap_dbgdPrsCtx;
  dbgdpsmFree(ctx, heap, pc->lxhnd_dbgdPrsCtx, "dbgdpFreePrsCtx : lxhnd");
  dbgdpsmFree(ctx, heap, pc->cbk_dbgdPrsCtx, "dbgdpFreePrsCtx : pzCbks");
  dbgdpsmFree(ctx, heap, pc, "dbgdpFreePrsCtx : evPrx");
  *pcp = nullptr;
}

// The token producer.

extern "C" pztokn *dbgdpMakeToken(dbgc *ctx, dbgdPrsCtx *pc, int kind, const char *text, uint32_t len) {
  pztokn *t = static_cast<pztokn *>(
      dbgdpsmAlloc(ctx, pc->pheap_dbgdPrsCtx, sizeof(pztokn), "dbgdGetNxtToken:pztokn"));
  if (!t) dbgdpsmSig(dbgdpsmKgsmp(ctx), DBGDP_ERR_NOMEM, 0);
  t->kind_pztokn = int16_t(kind);
  // Only kinds in this range carry text. It is copied to the per-parse heap because the source may
  // be short-lived, such as the local array that holds a joined number.
  if (kind >= DBGDPZ_IMMEDIATE && kind <= DBGDPZ_TRACE)
    t->text_pztokn = heapText(pc, text ? text : "", text ? len : 0, "dbgdpMakeToken: string ");
  // Each token made, error tokens included, becomes the "previous token" for the keyword rules.
  // Tokens popped from the pushback stack do not pass here and leave it unchanged.
  pc->lastkind_dbgdPrsCtx = uint16_t(kind);
  pc->tokcount_dbgdPrsCtx++;
  return t;
}

extern "C" int dbgdpSpclNumCheck(dbgdPrsCtx *pc, uint32_t off, const char *num, uint32_t numlen,
                                 char *out) {
  const char *t = pc->text_dbgdPrsCtx;
  uint32_t len = pc->textlen_dbgdPrsCtx;
  // Joining is tried only when a letter or digit directly follows the number. The length limit
  // keeps the copy within the caller's 64-byte buffer.
  if (!(off + 1 < len) || !isLetterOrDigit(pc, static_cast<unsigned char>(t[off])) || numlen >= 51)
    return 0;
  // For the text "12ab34 x" the lexer gives 12 and off is 2. The loop appends ab34, so out becomes
  // "12ab34" and p ends at 6.
  uint32_t n = numlen;
  std::memcpy(out, num, numlen);
  uint32_t p = off;
  while (n < 49 && p < len && isLetterOrDigit(pc, static_cast<unsigned char>(t[p]))) out[n++] = t[p++];
  out[n] = '\0';
  // Move the lexer over the joined characters; an error leaves the number
  // as it was.
  kgsmp *kctx = kctxOf(pc);
  qcplLexer *lx = &pc->lex_dbgdPrsCtx;
  qcplsave save;
  // The joined characters may form several lexer tokens, so the lexer is stepped until it reaches
  // p. The saved state allows a full return if it fails on the way, and tokpos is changed only on
  // success.
  qcplstx(kctx, lx, &save);
  while (qcplOffset(lx) < p) {
    if (qcplgte(kctx, lx) || lx->code_qcplLexer == QCPL_EOT) {
      qcplrtx(kctx, lx, &save);
      return 0;
    }
  }
  pc->tokpos_dbgdPrsCtx = qcplOffset(lx);
  return 1;
}

extern "C" pztokn *dbgdpGetNxtToken(dbgdPrsCtx *pc) {
  dbgc *ctx = pc->ctx_dbgdPrsCtx;
  kgsmp *kctx = kctxOf(pc);
  qcplLexer *lx = &pc->lex_dbgdPrsCtx;
  uint16_t &depth = pc->depth_dbgdPrsCtx;

  // The end is delivered in two steps: first the EOS terminal, then a token of kind 0 on the next
  // call.
  if (pc->lastkind_dbgdPrsCtx == DBGDPZ_EOS) {
    pc->prevpos_dbgdPrsCtx = pc->tokpos_dbgdPrsCtx;
    pc->tokpos_dbgdPrsCtx = qcplOffset(lx);
    return dbgdpMakeToken(ctx, pc, 0, nullptr, 0);
  }
  // After a recorded error the lexer is not called again. Each further request gets kind 0, and
  // the open brackets are forgotten.
  if (pc->err_dbgdPrsCtx) {
    depth = 0;
    return dbgdpMakeToken(ctx, pc, 0, nullptr, 0);
  }
  lx->opt_qcplLexer |= QCPL_OPT_SEMICOLON;
  // prevpos and tokpos are the end offsets of the previous and the current token.
  // dbgdpEventSpecText cuts the text with them, so prevpos must be moved before tokpos changes.
  pc->prevpos_dbgdPrsCtx = pc->tokpos_dbgdPrsCtx;
  if (pc->tokpos_dbgdPrsCtx >= pc->textlen_dbgdPrsCtx) return dbgdpMakeToken(ctx, pc, DBGDPZ_EOS, nullptr, 0);

  int err = qcplgte(kctx, lx);
  if (err) {
    pc->err_dbgdPrsCtx = 1;
    dbgdpsmRec(kctx, err, 0);
    return dbgdpMakeToken(ctx, pc, 0, nullptr, 0);
  }
  uint32_t code = lx->code_qcplLexer;
  // A text with only blanks left passes the length test above and ends here. tokpos stays at the
  // end of the last real token, which keeps trailing blanks out of the statement's text.
  if (code == QCPL_EOT) return dbgdpMakeToken(ctx, pc, DBGDPZ_EOS, nullptr, 0);
  pc->tokpos_dbgdPrsCtx = qcplOffset(lx);
  const char *text = lx->tokbuf_qcplLexer;
  uint32_t tlen = lx->toklen_qcplLexer;

  // Records the opener so that its closing token can be checked. The bound keeps the write inside
  // the nine entries.
  auto push = [&](uint16_t kind) {
    if (depth < DBGDP_BRACKETS) pc->brkt_dbgdPrsCtx[depth++] = kind;
    return int(kind);
  };
  // A closing token is accepted only if the innermost open bracket is of its own sort. Otherwise
  // it becomes kind 0, and its kind is left in the bracket entry for dbgdpPzLogMesgCbk to name. In
  // "[(]" the "]" takes the entry of "(".
  auto close = [&](uint16_t kind, uint16_t opener) {
    if (depth > 0 && pc->brkt_dbgdPrsCtx[depth - 1] == opener) {
      depth--;
      return int(kind);
    }
    // The closing kind takes the place of the entry it did not match.
    pc->brkt_dbgdPrsCtx[depth > 0 ? depth - 1 : 0] = kind;
    return 0;
  };

  int kind;
  switch (code) {
    case kLxSemicolon: kind = DBGDPZ_SEMICOLON; break;
    case kLxColon: kind = DBGDPZ_COLON; break;
    case kLxComma: kind = DBGDPZ_COMMA; break;
    case kLxEqual: kind = DBGDPZ_EQUAL; break;
    case kLxBar: kind = DBGDPZ_BAR; break;
    case kLxPeriod: kind = DBGDPZ_PERIOD; break;
    case kLxLparen: kind = push(DBGDPZ_LPAREN); break;
    case kLxLbrkt: kind = push(DBGDPZ_LBRKT); break;
    case kLxLbrace: kind = push(DBGDPZ_LBRACE); break;
    case kLxRparen: kind = close(DBGDPZ_RPAREN, DBGDPZ_LPAREN); break;
    case kLxRbrkt: kind = close(DBGDPZ_RBRKT, DBGDPZ_LBRKT); break;
    case kLxRbrace: kind = close(DBGDPZ_RBRACE, DBGDPZ_LBRACE); break;
    case kLxOff: kind = DBGDPZ_OFF; break;
    case kLxTrace:
      // TRACE is a keyword only when the word NAME follows; otherwise it is an ordinary string.
      kind = qcpllan(kctx, lx, 1) == kLxName ? DBGDPZ_TRACE : DBGDPZ_STRING;
      break;
    case QCPL_NUMBER:
    case QCPL_BDOUBLE:
    case QCPL_BFLOAT: {
      kind = DBGDPZ_NUMBER;
      char joined[64];
      // Something like 12ab34 stays a single number token with all its characters. If nothing can
      // be joined, the number goes on alone.
      if (dbgdpSpclNumCheck(pc, pc->tokpos_dbgdPrsCtx, text, tlen, joined))
        return dbgdpMakeToken(ctx, pc, kind, joined, uint32_t(std::strlen(joined)));
      break;
    }
    default: {
      kind = DBGDPZ_STRING;
      const KwRule *rule = nullptr;
      for (const KwRule &k : kKeywords)
        if (k.id == code) rule = &k;
      if (!rule) break;
      uint16_t last = pc->lastkind_dbgdPrsCtx;
      // Inside brackets, or right after "=", "|" or ".", a keyword is just a value or part of a
      // name. In "x=forever" the word forever is a string.
      if (depth != 0 || last == DBGDPZ_EQUAL || last == DBGDPZ_BAR || last == DBGDPZ_PERIOD) break;
      uint32_t next = qcpllan(kctx, lx, 1);
      // The token that follows can also turn the word into a name: in "forever=2" it is an
      // argument name, so it stays a string. The look-ahead comes after the cheaper tests on
      // context.
      if (next == kLxBar || next == kLxEqual || next == kLxLbrkt || next == kLxLparen ||
          next == kLxPeriod || next == kLxLbrace)
        break;
      // Some words are keywords only after certain tokens. CONTEXT needs NAME in front of it, NAME
      // needs TRACE or a semicolon, IMMEDIATE directly after NAME is a string, and so is a second
      // FOREVER in a row.
      bool own = true;
      switch (rule->kind) {
        case DBGDPZ_IMMEDIATE: own = last != DBGDPZ_NAME; break;
        case DBGDPZ_NAME: own = last == DBGDPZ_TRACE || last == DBGDPZ_SEMICOLON; break;
        case DBGDPZ_FOREVER: own = last != DBGDPZ_FOREVER; break;
        case DBGDPZ_CONTEXT: own = last == DBGDPZ_NAME; break;
        default: break;
      }
      if (!own) break;
      if (rule->kind == DBGDPZ_IMMEDIATE && pc->tokcount_dbgdPrsCtx != 0) {
        dbgdpsmRec(kctx, DBGDP_ERR_IMMEDIATE, 0);
        pc->err_dbgdPrsCtx = 1;
        kind = 0;
        break;
      }
      kind = rule->kind;
      break;
    }
  }
  return dbgdpMakeToken(ctx, pc, kind, text, tlen);
}

// The runtime's callbacks.

extern "C" pztokn *dbgdpLexer(void *cli, int request, pztokn *tok) {
  dbgdPrsCtx *pc = static_cast<dbgdPrsCtx *>(cli);
  // Request 1 asks for the next token, 2 gives one back, and 8 asks for an error token. Tokens
  // given back are returned last in, first out, before the lexer is read again.
  switch (request) {
    case 1: {
      pztokn *t;
      if (pc->npush_dbgdPrsCtx > 0) {
        t = pc->push_dbgdPrsCtx[--pc->npush_dbgdPrsCtx];
        trcToken(pc, "Pop", t);
      } else {
        t = dbgdpGetNxtToken(pc);
        trcToken(pc, "Get", t);
      }
      return t;
    }
    case 2:
      if (pc->npush_dbgdPrsCtx <= DBGDP_PUSHBACK - 1) {
        pc->push_dbgdPrsCtx[pc->npush_dbgdPrsCtx++] = tok;
        trcToken(pc, "Push", tok);
      } else {
        trcToken(pc, "Failed Push", tok);
      }
      return nullptr;
    case 8: {
      pztokn *t = dbgdpMakeToken(pc->ctx_dbgdPrsCtx, pc, DBGDPZ_ERROR, nullptr, 0);
      if (tok) {
        // The error token takes over the fields of the offending token, its text pointer included,
        // but keeps its own kind. Its reference count starts at 0 because the copied count belongs
        // to the other token.
        int16_t kind = t->kind_pztokn;
        *t = *tok;
        t->kind_pztokn = kind;
        t->refc_pztokn = 0;
      }
      if (dbgdpsmTrcOn(pc->ctx_dbgdPrsCtx, pc->trclo_dbgdPrsCtx, pc->trchi_dbgdPrsCtx, 1))
        dbgdpsmTrc(pc->ctx_dbgdPrsCtx, pc->trclo_dbgdPrsCtx, pc->trchi_dbgdPrsCtx, 1, "dbgdpLexer",
                   "dbgdp.cpp", __LINE__, "Error Token %p\n", static_cast<void *>(t));
      return t;
    }
    default:
      return nullptr;
  }
}

extern "C" void *dbgdpPzAllocMemCbk(void *cli, size_t size) {
  dbgdPrsCtx *pc = static_cast<dbgdPrsCtx *>(cli);
  unsigned char *p = static_cast<unsigned char *>(
      dbgdpsmAlloc(pc->ctx_dbgdPrsCtx, pc->pheap_dbgdPrsCtx, size + kBlockHead, "ALLOC FOR VANTLE"));
  if (!p) dbgdpsmSig(kctxOf(pc), DBGDP_ERR_NOMEM, 0);
  // The size goes in front of the block, and the runtime sees only the address behind the head.
  // Blocks from this routine and from dbgdpPzReAllocMemCbk must share this layout, as either may
  // be passed in as old.
  std::memcpy(p, &size, sizeof size);
  return p + kBlockHead;
}

extern "C" void *dbgdpPzReAllocMemCbk(void *cli, void *old, size_t size) {
  dbgdPrsCtx *pc = static_cast<dbgdPrsCtx *>(cli);
  unsigned char *p = static_cast<unsigned char *>(
      dbgdpsmAlloc(pc->ctx_dbgdPrsCtx, pc->pheap_dbgdPrsCtx, size + kBlockHead, "RE-ALLOC FOR VANTLE"));
  if (!p) dbgdpsmSig(kctxOf(pc), DBGDP_ERR_NOMEM, 0);
  std::memcpy(p, &size, sizeof size);
  if (old) {
    // The runtime expects its data in the new block, as realloc leaves it.
    size_t oldsize;
    // The head of the old block gives its size, and the smaller of the two sizes is copied:
    // growing from 64 to 128 bytes copies 64, and so does shrinking from 128 to 64. The old block
    // stays in the per-parse heap.
    std::memcpy(&oldsize, static_cast<unsigned char *>(old) - kBlockHead, sizeof oldsize);
    std::memcpy(p + kBlockHead, old, oldsize < size ? oldsize : size);
  }
  return p + kBlockHead;
}

// Nothing is released singly. The blocks live in the per-parse heap, which dbgdpResetPrsCtx frees
// as a whole.
extern "C" void dbgdpPzFreeMemCbk(void *, void *) {}

extern "C" int dbgdpPzKeyCbk(void *, int) { return 1; }

extern "C" void dbgdpPzDbgMesgCbk(void *cli, int num, int, int, pz7arl *args) {
  dbgdPrsCtx *pc = static_cast<dbgdPrsCtx *>(cli);
  if (dbgdpsmTrcOn(pc->ctx_dbgdPrsCtx, pc->trclo_dbgdPrsCtx, pc->trchi_dbgdPrsCtx, 1)) {
    std::string text;
    // Offsets 0 to 34 from DBGDPZ_DBGMSG have a format of their own. Any other number is put into
    // the last format, through a one-element list built here.
    if (num >= DBGDPZ_DBGMSG && num < int(DBGDPZ_DBGMSG) + int(DBGDP_NDBGMSG) - 1) {
      text = fillFormat(dbgdPzMsg[num - DBGDPZ_DBGMSG], args);
    } else {
      pz7arl one{};
      one.count_pz7arl = 1;
      one.elem_pz7arl[0].type_pz7arle = 0;
      one.elem_pz7arl[0].num_pz7arle = num;
      text = fillFormat(dbgdPzMsg[DBGDP_NDBGMSG - 1], &one);
    }
    // The finished text goes through "%s" because token texts in it may contain percent signs.
    dbgdpsmPrintf(kctxOf(pc), "%s", text.c_str());
  }
  // The list is released whether or not tracing is on, so this callback takes over ownership of
  // it.
  pz7arlfr(args);
}

extern "C" void dbgdpPzLogMesgCbk(void *cli, int num, int, int, pz7arl *args) {
  dbgdPrsCtx *pc = static_cast<dbgdPrsCtx *>(cli);
  // DIAEVT is opened at the first logged message and the flag keeps it open for later ones, so
  // parses without messages never open it.
  if (!(pc->flags_dbgdPrsCtx & DBGDP_CTX_DIAEVT)) {
    int32_t st = 0;
    lmsaicmt(&pc->diaevt_dbgdPrsCtx, 0, kProduct, "DIAEVT", 0, pc->lang_dbgdPrsCtx, pc->glo_dbgdPrsCtx,
             &st);
    pc->flags_dbgdPrsCtx |= DBGDP_CTX_DIAEVT;
  }
  char first[512] = "", rest[512] = "";
  // Only these numbers have their arguments turned into texts. A repeated 49601 in the same
  // statement is not walked, so both texts stay empty and nothing is recorded at the end.
  bool walk = (num == DBGDP_MSG_SYNTAX && !(pc->staging_dbgdPrsCtx & DBGDP_STG_SYNTAX)) ||
              num == 49602 || num == 49603 || num == 49604;
  if (walk) {
    uint32_t n = pz7arlgc(args);
    char text[512];
    for (uint32_t i = 0; i < n; i++) {
      pz7arle e;
      if (!pz7arlge(args, i, &e)) break;
      bool message = e.type_pz7arle != 1;
      // Type 1 is a text and the other types are message numbers. Type 2 numbers above
      // DBGDP_MSG_LAST are left out of the error.
      if (message && e.type_pz7arle == 2 && uint32_t(e.num_pz7arle) > DBGDP_MSG_LAST) continue;
      if (i == 0) {
        if (!message) {
          std::snprintf(first, sizeof first, "%s", e.text_pz7arle);
          continue;
        }
        uint32_t m = uint32_t(e.num_pz7arle);
        // This number stands for a bracket problem whose token has to be looked up. The entry
        // holds either an opener still waiting or the closing kind that replaced it, and
        // dbgdpzpmap converts that kind for its message number. The entry is popped on the way.
        if (m == DBGDP_MSG_CLOSE) {
          // The token that ended the input: the innermost bracket entry.
          if (pc->depth_dbgdPrsCtx == 0) break;
          uint16_t kind = pc->brkt_dbgdPrsCtx[--pc->depth_dbgdPrsCtx];
          m = DBGDPZ_TOKMSG + uint32_t(dbgdpzpmap[kind]);
        }
        diaevtText(pc, m, first, sizeof first);
        continue;
      }
      if (message) {
        // Set once a syntax message has listed a further message argument, so that follow-up
        // syntax errors of the same statement stay quiet.
        if (num == DBGDP_MSG_SYNTAX) pc->staging_dbgdPrsCtx |= DBGDP_STG_SYNTAX;
        diaevtText(pc, uint32_t(e.num_pz7arle), text, sizeof text);
      } else {
        std::snprintf(text, sizeof text, "%s", e.text_pz7arle);
      }
      // The first argument stands alone in first; the later ones are joined in rest. With texts A,
      // B and C and the separator W, rest becomes "A W B W C".
      if (rest[0]) {
        // The separator word, with a blank on either side.
        char sep[512] = " ";
        // The word is written behind the leading blank, and the reduced size leaves room for the
        // trailing one.
        lmsagbf(&pc->tvk_dbgdPrsCtx, DBGDP_MSG_SEP, sep + 1, sizeof sep - 2);
        lxsCatStr(sep, sizeof sep - 1, " ", pc->lang_dbgdPrsCtx, pc->glo_dbgdPrsCtx);
        lxsCatStr(rest, sizeof rest - 1, sep, pc->lang_dbgdPrsCtx, pc->glo_dbgdPrsCtx);
      }
      lxsCatStr(rest, sizeof rest - 1, text, pc->lang_dbgdPrsCtx, pc->glo_dbgdPrsCtx);
    }
  }
  // The list can go now because first and rest hold copies of what the error needs.
  pz7arlfr(args);
  kgsmp *kctx = kctxOf(pc);
  // The error gets two parameters, one or none, depending on which texts were filled. Without
  // texts, only numbers above 49601 other than 49609 are recorded.
  if (rest[0])
    dbgdpsmRec(kctx, num, 2, KGE_STR(first), KGE_STR(rest));
  else if (first[0])
    dbgdpsmRec(kctx, num, 1, KGE_STR(first));
  else if (num > DBGDP_MSG_SYNTAX && num != 49609)
    dbgdpsmRec(kctx, num, 0);
}

// Canonical text.

extern "C" char *dbgdpEventSpecText(dbgdPrsCtx *pc, int targeted, uint32_t gid, const char *evname,
                                    const char *tgtname, uint32_t *len) {
  kgsmp *kctx = kctxOf(pc);
  const char *t = pc->text_dbgdPrsCtx;
  uint32_t tl = pc->textlen_dbgdPrsCtx;
  std::string out;
  if (targeted && gid != kKgEvent) {
    // The 4 counts the characters " [" and "] " around the target. Names of 5 and 3 characters
    // give a head of 12. The head is checked alone first, before any body is added.
    size_t elen = evname ? std::strlen(evname) : 0, tglen = tgtname ? std::strlen(tgtname) : 0;
    if (elen + tglen + 4 > DBGDP_SPECMAX - 1)
      dbgdpsmSig(kctx, DBGDP_ERR_SPECLONG, 2, KGE_NUM(elen + tglen + 4), KGE_NUM(DBGDP_SPECMAX));
    out = std::string(evname ? evname : "") + " [" + (tgtname ? tgtname : "") + "] ";
    uint32_t b = pc->bodystart_dbgdPrsCtx;
    // The body ends at prevpos, so the look-ahead token that completed the setting is not part of
    // it.
    uint32_t e = pc->prevpos_dbgdPrsCtx < tl ? pc->prevpos_dbgdPrsCtx : tl;
    while (b < e && (t[b] == ' ' || t[b] == '\t' || t[b] == '\n' || t[b] == '\r')) b++;
    if (b < e) out.append(t + b, e - b);
    // The longest text accepted has 397 characters. The texts are printed before the signal
    // because the error itself carries only the two lengths.
    if (out.size() + 2 >= DBGDP_SPECMAX) {
      dbgdpsmPrintf(kctx, "Event spec too big: evId=[%.*s], body=[%.*s], event=[%s]\n",
                    int(out.size() - (e > b ? e - b : 0)), out.c_str(), int(e > b ? e - b : 0),
                    t + b, t);
      dbgdpsmSig(kctx, DBGDP_ERR_SPECLONG, 2, KGE_NUM(out.size()), KGE_NUM(DBGDP_SPECMAX));
    }
  } else {
    uint32_t b = pc->stmtstart_dbgdPrsCtx;
    // While the last token ended before the end of the text, the statement stops in front of that
    // token. In "a b; c" the semicolon gives tokpos 4 and prevpos 3, so the text is "a b".
    uint32_t e = pc->tokpos_dbgdPrsCtx < tl ? pc->prevpos_dbgdPrsCtx : tl;
    if (b < e) out.assign(t + b, e - b);
    if (out.size() + 2 >= DBGDP_SPECMAX) {
      dbgdpsmPrintf(kctx, "Event spec too big: body=[%.*s], event=[%s]\n", int(out.size()),
                    out.c_str(), t);
      dbgdpsmSig(kctx, DBGDP_ERR_SPECLONG, 2, KGE_NUM(out.size()), KGE_NUM(DBGDP_SPECMAX));
    }
  }
  // The result lives in the per-parse heap and is valid only until the next reset. The length is
  // optional, so len may be null.
  char *p = heapText(pc, out.data(), out.size(), "dbgdpStoreEvent: eventSpec");
  if (len) *len = uint32_t(out.size());
  return p;
}

extern "C" void dbgdpForeverChk(dbgdPrsCtx *pc) {
  dbgdpArgTexts &a = pc->args_dbgdPrsCtx;
  // The name is compared without regard to case, and arguments without a name are passed over. An
  // existing forever argument keeps its value.
  for (uint32_t i = 0; i < a.count_dbgdpArgTexts; i++)
    if (a.name_dbgdpArgTexts[i] && !lstclo(a.name_dbgdpArgTexts[i], "forever")) return;
  if (a.count_dbgdpArgTexts >= DBGDP_MAXARGS) return;
  // The count is raised only after both copies exist, so a signalled allocation failure leaves no
  // half-filled argument in the counted part.
  a.name_dbgdpArgTexts[a.count_dbgdpArgTexts] = heapText(pc, "forever", 7, "DBGDG forever");
  a.val_dbgdpArgTexts[a.count_dbgdpArgTexts] = heapText(pc, "2", 1, "DBGDG forever 2");
  a.count_dbgdpArgTexts++;
}
