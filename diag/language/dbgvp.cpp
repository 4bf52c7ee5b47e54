// Parser driver of the query and command language, and the path and
// display results that the grammar's actions build.

#include "diag/language/dbgvp.h"

#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/language/dbgvpt.h"
#include "diag/language/dbgvpzp.h"
#include "kernel/kgapi.h"

namespace {

// The first four are signalled on the spot. The last three are recorded by actions while the
// parser runs and raised once it has returned.
constexpr int kErrNullArg = 48419;
constexpr int kErrSyntax = 48415;
constexpr int kErrHelpSyntax = 48433;
constexpr int kErrSetSyntax = 48470;
constexpr int kErrRecord2 = 48443;
constexpr int kErrBdump2 = 48445;
constexpr int kErrDispMode2 = 48444;

// Both arrays need exactly as many entries as the 4 given to KGH_DS_SIZE and kghini in
// dbgvpi_init.
constexpr uint32_t kPheapBuckets[4] = {32, 128, 256, 512};
constexpr uint32_t kPheapClasses[4] = {KGHAL_FREEABLE, KGHAL_FREEABLE, KGHAL_FREEABLE, KGHAL_FREEABLE};

// The callbacks the parser runtime gets: lexer, memory, messages, keyword
// test, and two empty slots.
const pzCbks kCallbacks = {dbgvpl_lexer,     dbgvpmc_malloc_cbk, dbgvprc_realloc_cbk,
                           dbgvpfc_free_cbk, dbgvplm_log_mesg,   dbgvplm_log_mesg,
                           dbgvpkr_key_read, {nullptr, nullptr}};

[[noreturn]] void nullCtx(dbgc *ctx) { kgesec1(ctx->gp, dbgc_fac(ctx), kErrNullArg, KGE_NUM(2)); }

// The header's first/last pair is treated as a node, so it must match the next/prev pair that
// opens dbgvpnode. Only those two links may be touched through the sentinel.
void emptyPath(dbgvppathhd *h) {
  dbgvpnode *sentinel = reinterpret_cast<dbgvpnode *>(&h->first_dbgvppathhd);
  h->first_dbgvppathhd = h->last_dbgvppathhd = sentinel;
}

// Used inside grammar actions: the error is recorded, not raised, so that the runtime can unwind
// normally. nargs only says whether n goes with the message.
void record(dbgvpctx *pctx, int err, int nargs = 0, uint64_t n = 0) {
  dbgc *ctx = pctx->ctx_dbgvpctx;
  if (nargs)
    kgerec1(ctx->gp, dbgc_fac(ctx), err, KGE_NUM(n));
  else
    kgerec0(ctx->gp, dbgc_fac(ctx), err);
  dbgvp_fail(pctx);
}

}  // namespace

extern "C" {

// Both marks are needed: STOP keeps the lexer from feeding more tokens, and the cleared ok makes
// dbgvpp_parse raise the recorded error even when the runtime reports success.
void dbgvp_fail(dbgvpctx *pctx) {
  pctx->ok_dbgvpctx = 0;
  pctx->lex_dbgvpctx.flags_dbgvlctx |= DBGVL_F_STOP;
}

kghds *dbgvpi_init(dbgc *ctx, dbgvpctx *pctx, kghds *nheap) {
  if (!pctx) nullCtx(ctx);
  kgsmp *gp = ctx->gp;
  pctx->ctx_dbgvpctx = ctx;
  pctx->cmd_dbgvpctx.opt1_dbgvpcmd = 0;
  // The parser heap: tokens and command records, emptied at every parse.
  kghds *ph = static_cast<kghds *>(kghalf(gp, ctx->heap, KGH_DS_SIZE(4), 1, 0, "parser heap"));
  kghini(gp, ph, 4096, ctx->heap, KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 4, kPheapBuckets, kPheapClasses, 0,
         "parser context heap");
  pctx->pheap_dbgvpctx = ph;
  // Without a heap from the caller, path, display and expression nodes share the parser heap and
  // last only until the next reset. With one, they outlive later parses.
  pctx->nheap_dbgvpctx = nheap ? nheap : ph;
  return pctx->nheap_dbgvpctx;
}

void dbgvprs_reset(dbgc *ctx, dbgvpctx *pctx, const char *text, const dbgvlcbs *cbs) {
  if (!pctx) nullCtx(ctx);
  std::memset(&pctx->cmd_dbgvpctx, 0, sizeof pctx->cmd_dbgvpctx);
  // The memset leaves id 0, which is a real command (the empty statement), so "nothing recognised"
  // needs its own value.
  pctx->cmd_dbgvpctx.cmdid_dbgvpcmd = DBGVP_NOCMD;
  pctx->pred_dbgvpctx = nullptr;
  pctx->mode_dbgvpctx = 0;
  pctx->path_dbgvpctx = nullptr;
  pctx->disp_dbgvpctx = nullptr;
  pctx->ok_dbgvpctx = 1;
  // Everything the command block pointed to goes here, which is why its pointers are cleared
  // first. Callers must be done with the previous statement's records before parsing again.
  kghrst(ctx->gp, pctx->pheap_dbgvpctx, 1);
  dbgvli_init(ctx, &pctx->lex_dbgvpctx, pctx->pheap_dbgvpctx, text, cbs);
}

// Answers 1 or leaves by an error; it has no failure return. Results are read from pctx
// afterwards, in the field that belongs to the mode.
int dbgvpp_parse(dbgc *ctx, dbgvpctx *pctx, const char *text, const dbgvlcbs *cbs, int mode, int trace) {
  if (!pctx) nullCtx(ctx);
  kgsmp *gp = ctx->gp;
  // Tells the handler whether the lexer was set up for this text. If the reset itself fails, there
  // is no statement to read to its end.
  bool reset = false;
  kge_protect(
      gp,
      [&] {
        dbgvprs_reset(ctx, pctx, text, cbs);
        reset = true;
        // Must follow the reset, which puts the mode back to 0. Statement mode adds none of the
        // three lexer flags below.
        pctx->mode_dbgvpctx = mode;
        uint32_t &f = pctx->lex_dbgvpctx.flags_dbgvlctx;
        if (mode == DBGVP_MODE_PATH)
          f |= DBGVL_F_PATH;
        else if (mode == DBGVP_MODE_PRED || mode == DBGVP_MODE_FUNC)
          f |= DBGVL_F_PRED;
        else if (mode == DBGVP_MODE_DISPLAY)
          f |= DBGVL_F_DISPLAY;
        uint8_t r = dbgvpzpparse(pctx, &kCallbacks, STRING_, trace == 1 ? 1 : 0);
        if (r != 0) {
          dbgvlctx &lx = pctx->lex_dbgvpctx;
          // Value 1 (SHOW) and 0 take the default, which quotes the text consumed so far and its
          // length.
          switch (pctx->cmd_dbgvpctx.synerr_dbgvpcmd) {
            case 3: kgesec0(gp, dbgc_fac(ctx), kErrHelpSyntax);
            case 2: kgesec1(gp, dbgc_fac(ctx), kErrSetSyntax, KGE_STR("SET"));
            default:
              kgesec2(gp, dbgc_fac(ctx), kErrSyntax, KGE_TXT(lx.buf_dbgvlctx, lx.len_dbgvlctx),
                      KGE_NUM(lx.len_dbgvlctx));
          }
        }
        // A text can be grammatical and still be refused by an action, as with a second BDUMP in a
        // path.
        if (!pctx->ok_dbgvpctx) kgerse(gp);
      },
      [&](int) {
        // Leave the rest of the statement read, then pass the error on.
        if (reset) dbgvl_comsume_cmd(ctx, &pctx->lex_dbgvpctx);
        kgerse(gp);
      });
  return 1;
}

void dbgvpc_cleanup(dbgc *ctx, dbgvpctx *pctx) {
  if (!pctx) nullCtx(ctx);
  kghds *ph = pctx->pheap_dbgvpctx;
  if (!ph) return;
  // Drops the alias before its heap goes. A heap supplied by the caller is left alone and stays
  // the caller's to free.
  if (pctx->nheap_dbgvpctx == ph) pctx->nheap_dbgvpctx = nullptr;
  kghfrh(ctx->gp, ph);
  kghfrf(ctx->gp, ctx->heap, ph, "parser heap deallocation");
  // Makes a repeated cleanup return early instead of freeing twice.
  pctx->pheap_dbgvpctx = nullptr;
}

void *dbgvpma_memory_alloc(dbgvpctx *pctx, void **out, size_t size, const char *comment) {
  void *p = kghalf(pctx->ctx_dbgvpctx->gp, pctx->pheap_dbgvpctx, size, 1, 0, comment);
  if (out) *out = p;
  return p;
}

// Only for chunks of the parser heap; nodes may live on the other heap and must not be passed
// here.
void dbgvpmf_memory_free(dbgvpctx *pctx, void *chunk, const char *comment) {
  kghfrf(pctx->ctx_dbgvpctx->gp, pctx->pheap_dbgvpctx, chunk, comment);
}

pztokn *dbgvpl_lexer(void *cli, int request, pztokn *value) {
  dbgvpctx *pctx = static_cast<dbgvpctx *>(cli);
  dbgc *ctx = pctx->ctx_dbgvpctx;
  if (request == 1) {
    // Each request gets a fresh token, since the parser may still hold earlier ones. None is freed
    // singly; the next reset takes them all.
    auto *tok = static_cast<dbgvltok *>(kghalf(ctx->gp, pctx->pheap_dbgvpctx, sizeof(dbgvltok), 1, 0, "Token"));
    dbgvlgnt_get_nxt_token(ctx, &pctx->lex_dbgvpctx, tok);
    return tok;
  }
  // For an unget the pointer argument is itself the token number, not an address to follow.
  if (request == 2) dbgvlugt_unget_token(ctx, &pctx->lex_dbgvpctx, uint32_t(reinterpret_cast<uintptr_t>(value)));
  return nullptr;
}

// Not cleared: the runtime asks for memory as of malloc and sets what it
// reads (its context cleared whole, each stack entry at its push).
void *dbgvpmc_malloc_cbk(void *cli, size_t size) {
  dbgvpctx *pctx = static_cast<dbgvpctx *>(cli);
  return kghalf(pctx->ctx_dbgvpctx->gp, pctx->pheap_dbgvpctx, size, 0, 0, "parser runtime");
}

void *dbgvprc_realloc_cbk(void *cli, void *old, size_t size) {
  dbgvpctx *pctx = static_cast<dbgvpctx *>(cli);
  void *p = kghalf(pctx->ctx_dbgvpctx->gp, pctx->pheap_dbgvpctx, size, 0, 0, "parser runtime");
  // The runtime grows its stack through here and expects the entries kept.
  if (old) {
    // Copies the smaller of the two sizes: growing 800 bytes to 1600 copies 800. The old chunk
    // stays allocated until the heap is emptied.
    size_t had = kghlen(pctx->ctx_dbgvpctx->gp, pctx->pheap_dbgvpctx, old, KGHAL_FREEABLE);
    std::memcpy(p, old, had < size ? had : size);
  }
  return p;
}

// Nothing to do: the runtime's memory goes back with the whole parser heap.
void dbgvpfc_free_cbk(void *, void *) {}

// The runtime's own messages are dropped; dbgvpp_parse reports syntax errors from the return code.
void dbgvplm_log_mesg(void *, int, int, int, pz7arl *) {}

// Asked for every look-ahead token of a parse: a table by token number,
// built once from the keyword table.
int dbgvpkr_key_read(void *, int token) {
  struct Keys {
    bool is[DBGVPT_LAST - DBGVPT_FIRST + 1] = {};
    Keys() {
      for (uint32_t i = 0; i < dbgvpkeyl; ++i)
        if (dbgvpkeyt[i].val_lctb >= DBGVPT_FIRST && dbgvpkeyt[i].val_lctb <= DBGVPT_LAST)
          is[dbgvpkeyt[i].val_lctb - DBGVPT_FIRST] = true;
    }
  };
  static const Keys keys;
  if (token >= DBGVPT_FIRST && token <= DBGVPT_LAST) return keys.is[token - DBGVPT_FIRST] ? 1 : 0;
  // Numbers outside the table's range are looked up by name, so they cost a search each time.
  return lctbnam(dbgvpkeyt, dbgvpkeyl, token) ? 1 : 0;
}

// Type and predicate are kept only for normal nodes; for the other kinds they are ignored. The
// node is not linked in yet; dbgvp_add_path_node does that.
int dbgvp_gen_path_node(dbgvpctx *pctx, uint32_t kind, uint32_t type, const char *pred, dbgvpnode **out) {
  kgsmp *gp = pctx->ctx_dbgvpctx->gp;
  auto *n = static_cast<dbgvpnode *>(kghalf(gp, pctx->nheap_dbgvpctx, sizeof(dbgvpnode), 1, 0, "dbgvp_gen_path_node_1"));
  n->kind_dbgvpnode = kind;
  if (kind == DBGVP_PN_NORMAL) {
    if (type) {
      n->type_dbgvpnode = type;
      n->bits_dbgvpnode |= DBGVP_PN_TYPE;
    }
    if (pred) {
      size_t len = std::strlen(pred);
      // The node needs its own copy, because the given text may sit on the parser heap and vanish
      // at the next reset.
      char *c = static_cast<char *>(kghalf(gp, pctx->nheap_dbgvpctx, len + 1, 0, 0, "dbgvp_gen_path_node_2"));
      std::memcpy(c, pred, len + 1);
      n->pred_dbgvpnode = c;
      n->bits_dbgvpnode |= DBGVP_PN_PRED;
    }
  }
  if (out) *out = n;
  return 1;
}

uint32_t dbgvp_add_path_node(dbgvpctx *pctx, dbgvpnode *node) {
  kgsmp *gp = pctx->ctx_dbgvpctx->gp;
  auto header = [&](const char *comment) {
    auto *h = static_cast<dbgvppathhd *>(kghalf(gp, pctx->nheap_dbgvpctx, sizeof(dbgvppathhd), 1, 0, comment));
    emptyPath(h);
    return h;
  };
  if (!pctx->path_dbgvpctx) pctx->path_dbgvpctx = header("dbgvp_add_path_node_1");
  dbgvppathhd *h = pctx->path_dbgvpctx;
  // Once a BDUMP has opened the sub-list, all later nodes go there and the outer list stops
  // growing.
  if (h->bits_dbgvppathhd & DBGVP_PATH_SUB) h = h->sub_dbgvppathhd;
  uint32_t type = node->type_dbgvpnode;
  if (type == DBGVP_PT_RECORD || type == DBGVP_PT_RECORDEND) {
    // The mark is kept per list, so the outer path and the BDUMP sub-path may each hold one record
    // node.
    if (h->bits_dbgvppathhd & DBGVP_PATH_RECORD) {
      record(pctx, kErrRecord2);
      return 0;
    }
    h->bits_dbgvppathhd |= DBGVP_PATH_RECORD;
  }
  if (type == DBGVP_PT_BDUMP) {
    // Being in the sub-list already means a BDUMP was seen; nesting goes one level deep.
    if (h != pctx->path_dbgvpctx) {
      record(pctx, kErrBdump2);
      return 0;
    }
    dbgvppathhd *sub = header("dbgvp_add_path_node_2");
    h->sub_dbgvppathhd = sub;
    h->bits_dbgvppathhd |= DBGVP_PATH_SUB;
    h = sub;
  }
  dbgvpnode *sentinel = reinterpret_cast<dbgvpnode *>(&h->first_dbgvppathhd);
  node->next_dbgvpnode = sentinel;
  node->prev_dbgvpnode = h->last_dbgvppathhd;
  // On an empty list last is the sentinel, so this line sets the header's first link without a
  // special case.
  h->last_dbgvppathhd->next_dbgvpnode = node;
  h->last_dbgvppathhd = node;
  h->count_dbgvppathhd++;
  // Section, dump, record gives count 3 and levels 2.
  if (node->kind_dbgvpnode != DBGVP_PN_ALL && type != DBGVP_PT_RECORD && type != DBGVP_PT_RECORDEND)
    h->levels_dbgvppathhd++;
  return node->kind_dbgvpnode == DBGVP_PN_ALL ? node->kind_dbgvpnode : type;
}

// Called once per element of a display path. Two calls with (0, 0) and one with (FWD, 0) leave 2
// steps, forward, in node mode.
int dbgvp_proc_display_node(dbgvpctx *pctx, uint32_t dir, uint32_t mode) {
  kgsmp *gp = pctx->ctx_dbgvpctx->gp;
  dbgvpdisp *d = pctx->disp_dbgvpctx;
  if (!d) {
    d = static_cast<dbgvpdisp *>(kghalf(gp, pctx->nheap_dbgvpctx, sizeof(dbgvpdisp), 1, 0, "dbgvp_proc_display_node"));
    d->dir_dbgvpdisp = DBGVP_DISP_BWD;
    d->mode_dbgvpdisp = DBGVP_DISP_NODE;
    pctx->disp_dbgvpctx = d;
  }
  if (dir) d->dir_dbgvpdisp = dir;
  if (mode) {
    // A second mode after SUBTREE is refused, and the first one stays in place.
    if (d->mode_dbgvpdisp != DBGVP_DISP_NODE) {
      record(pctx, kErrDispMode2);
      return 0;
    }
    d->mode_dbgvpdisp = mode;
  }
  if (!dir && !mode) d->steps_dbgvpdisp++;
  return 1;
}

}  // extern "C"
