// Lexer of the query and command language.

#include "diag/language/dbgvl.h"

#include <cctype>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/language/dbgvpt.h"
#include "kernel/kgapi.h"

namespace {

constexpr int kErrNullArg = 40419;
constexpr int kErrBufFull = 48428;
constexpr int kErrTooLong = 48489;
constexpr size_t kWordMax = DBGVL_BUFSZ - 1;   // a word may not reach this length

const char kSource[] = "stdin";

bool isBlank(int c) { return c == ' ' || c == '\t'; }
bool isEndChar(int c) { return c == 0 || c == '\n' || c == ';'; }

// Characters that end a plain word.
bool isWordDelim(int c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '(' || c == ')' || c == ',' ||
         c == ';' || c == '=' || c == '|' || c == 0;
}

// What may follow a literal's closing character.
bool endsLiteral(int c) {
  return c < 0 || c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ')' ||
         c == ',' || c == '/' || c == ';';
}

// What may follow a bind name.
bool endsBind(int c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '(' || c == ')' ||
         c == ',' || c == ';' || c == '=';
}

bool isHexMark(int c) {
  return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == 'x' || c == 'X';
}

// A word being read, bounded by the word limit.
struct Word {
  char text[DBGVL_BUFSZ];
  size_t len = 0;
  Word() { text[0] = '\0'; }
};

struct Lx {
  dbgc *ctx;
  dbgvlctx *lx;

  kgsmp *gp() const { return ctx->gp; }
  const dbgvlcbs *cb() const { return lx->cbs_dbgvlctx; }

  [[noreturn]] void tooLong() const {
    kgesec1(gp(), dbgc_fac(ctx), kErrTooLong, KGE_NUM(DBGVL_BUFSZ));
  }

  // Appends a consumed character to the statement text buffer.
  void record(char c) {
    if (lx->len_dbgvlctx >= DBGVL_BUFSZ) kgesec1(gp(), dbgc_fac(ctx), kErrBufFull, KGE_NUM(DBGVL_BUFSZ));
    lx->buf_dbgvlctx[lx->len_dbgvlctx++] = c;
  }
  // The current character, consumed; -1 at the end of the input.
  int consume(int literal = 0) {
    const char *p = cb()->gnc_dbgvlcbs(ctx, literal, lx);
    if (!p) return -1;
    record(*p);
    return static_cast<unsigned char>(*p);
  }
  // Consumed without being recorded (a look further ahead).
  int raw() {
    const char *p = cb()->gnc_dbgvlcbs(ctx, 0, lx);
    return p ? static_cast<unsigned char>(*p) : -1;
  }
  int peek(int literal = 0) {
    const char *p = cb()->peek_dbgvlcbs(ctx, literal, lx);
    return p ? static_cast<unsigned char>(*p) : -1;
  }
  void put(Word &w, int c) {
    if (w.len + 1 >= kWordMax) tooLong();
    w.text[w.len++] = char(c);
    w.text[w.len] = '\0';
  }
  int keyword(const char *w) const { return lctbval(dbgvpkeyt, dbgvpkeyl, w, 1); }
};

}  // namespace

extern "C" {

// The read position is 16 bits wide: a text is read up to its 65535th
// character, as if it ended there, so that the position never wraps.
static const char kEnd[] = "";
static constexpr uint16_t kLastPos = 0xFFFF;

const char *dbgvl_gnc(dbgc *, int, dbgvlctx *lx) {
  if (lx->pos_dbgvlctx == kLastPos) return kEnd;
  const char *p = lx->input_dbgvlctx + lx->pos_dbgvlctx;
  // Never step past the terminator: a reader that asks again sees it again.
  if (*p) lx->pos_dbgvlctx++;
  return p;
}

const char *dbgvl_peek(dbgc *, int, dbgvlctx *lx) {
  if (lx->pos_dbgvlctx == kLastPos) return kEnd;
  return lx->input_dbgvlctx + lx->pos_dbgvlctx;
}

int dbgvl_trc(dbgc *, dbgvlctx *) { return 0; }

int dbgvl_sstr(dbgc *, dbgvlctx *, char *) { return 0; }

void dbgvl_store(dbgc *, dbgvlctx *lx) { lx->savepos_dbgvlctx = lx->pos_dbgvlctx; }

void dbgvl_restore(dbgc *, dbgvlctx *lx) {
  lx->pos_dbgvlctx = lx->savepos_dbgvlctx;
  lx->savepos_dbgvlctx = 0;
}

const dbgvlcbs defaultcbs_dbgvl = {dbgvl_gnc, dbgvl_peek, dbgvl_trc, dbgvl_sstr, dbgvl_store, dbgvl_restore};

const char *dbgvli_init(dbgc *ctx, dbgvlctx *lx, kghds *heap, const char *text, const dbgvlcbs *cbs) {
  if (!ctx) return nullptr;   // nothing to raise it on
  if (!lx) kgesec1(ctx->gp, dbgc_fac(ctx), kErrNullArg, KGE_NUM(2));
  if (!heap) kgesec1(ctx->gp, dbgc_fac(ctx), kErrNullArg, KGE_NUM(3));
  // Characters come from the text or the callbacks: one is needed.
  if (!text && !cbs) kgesec1(ctx->gp, dbgc_fac(ctx), kErrNullArg, KGE_NUM(5));
  lx->heap_dbgvlctx = heap;
  lx->line_dbgvlctx = 1;
  lx->flags_dbgvlctx = 0;
  lx->input_dbgvlctx = text;
  lx->state_dbgvlctx = DBGVL_S_NORMAL;
  lx->pos_dbgvlctx = 0;
  lx->savepos_dbgvlctx = 0;
  lx->nunget_dbgvlctx = 0;
  std::memset(lx->unget_dbgvlctx, 0, sizeof lx->unget_dbgvlctx);
  lx->cbs_dbgvlctx = text ? &defaultcbs_dbgvl : cbs;
  lx->buf_dbgvlctx[0] = '\0';
  lx->len_dbgvlctx = 0;
  return text;
}

int dbgvlio_is_operator(int token) { return (token >= LIKE_ && token <= OR_) || token == BETWEEN_; }

int dbgvlmt_make_token(dbgc *ctx, dbgvlctx *lx, dbgvltok *tok, int kind, char *text, size_t len) {
  char sub[DBGVL_BUFSZ];
  if (kind == STRING_ && lx->cbs_dbgvlctx && lx->cbs_dbgvlctx->sstr_dbgvlcbs) {
    size_t n = len < DBGVL_BUFSZ - 1 ? len : DBGVL_BUFSZ - 1;
    std::memcpy(sub, text, n);
    sub[n] = '\0';
    if (lx->cbs_dbgvlctx->sstr_dbgvlcbs(ctx, lx, sub)) {
      sub[DBGVL_BUFSZ - 1] = '\0';
      text = sub;
      len = std::strlen(sub);
      int kw = lctbval(dbgvpkeyt, dbgvpkeyl, sub, 1);
      if (kw) kind = kw;
    }
  }
  // "A string": the token's text.
  char *copy = static_cast<char *>(kghalf(ctx->gp, lx->heap_dbgvlctx, len + 1, 0, 0, "A string"));
  std::memcpy(copy, text, len);
  copy[len] = '\0';
  tok->kind_pztokn = int16_t(kind == DBGVL_KIND_HEX ? UB8_ : kind);
  tok->endpos_pztokn = uint16_t(lx->len_dbgvlctx);
  tok->line_pztokn = lx->line_dbgvlctx;
  tok->src_pztokn = kSource;
  tok->srcsz_pztokn = sizeof kSource;
  tok->rsv_pztokn = 0;
  tok->refc_pztokn = 0;
  tok->text_pztokn = copy;
  return kind;
}

int dbgvlsw_skip_whitespace(dbgc *ctx, dbgvlctx *lx) {
  Lx l{ctx, lx};
  int n = 0;
  while (isBlank(l.peek())) {
    l.consume();
    n++;
  }
  return n;
}

int dbgvln_normal_token(dbgc *ctx, dbgvlctx *lx, dbgvltok *tok, int numbers) {
  Lx l{ctx, lx};
  Word w;
  bool digits = true;
  for (;;) {
    int c = l.peek();
    if (c < 0) {
      lx->flags_dbgvlctx |= DBGVL_F_END;
      return dbgvlmt_make_token(ctx, lx, tok, EOL_, const_cast<char *>("\n"), 1);
    }
    if (isWordDelim(c)) break;
    l.consume();
    l.put(w, c);
    if (!std::isdigit(c)) digits = false;
  }
  dbgvlsw_skip_whitespace(ctx, lx);
  int next = l.peek();
  if (w.len == 0) {
    if (next == '|') {
      l.consume();
      return dbgvlmt_make_token(ctx, lx, tok, SHELLSEP_, const_cast<char *>("|"), 1);
    }
    // "(", ")" or "=" where a word was wanted: taken as a malformed token
    // so that the reader moves on.
    if (next > 0) l.consume();
    return dbgvlmt_make_token(ctx, lx, tok, 0, w.text, 0);
  }
  int kind;
  if (digits && numbers) {
    kind = NUMBER_;
  } else if (next == '(' && (lx->flags_dbgvlctx & (DBGVL_F_PRED | DBGVL_F_FUNCS))) {
    kind = FUNC_;
  } else {
    kind = l.keyword(w.text);
    if (kind)
      lx->state_dbgvlctx = DBGVL_S_NORMAL;
    else
      kind = STRING_;
  }
  int got = dbgvlmt_make_token(ctx, lx, tok, kind, w.text, w.len);
  if (got != STRING_ && got != NUMBER_ && got != FUNC_) lx->state_dbgvlctx = DBGVL_S_NORMAL;
  return got;
}

int dbgvls_string(dbgc *ctx, dbgvlctx *lx, dbgvltok *tok) {
  Lx l{ctx, lx};
  Word w;
  int c = l.peek();
  if (!(c > 0 && (std::isalpha(c) || c == '_'))) {
    if (c > 0) l.consume();
    return dbgvlmt_make_token(ctx, lx, tok, 0, w.text, 0);
  }
  for (;;) {
    c = l.peek();
    if (!(c > 0 && (std::isalnum(c) || c == '_' || c == '.'))) break;
    l.consume();
    l.put(w, c);
  }
  dbgvlsw_skip_whitespace(ctx, lx);
  int kind = STRING_;
  if (l.peek() == '(' && (lx->flags_dbgvlctx & DBGVL_F_PRED)) {
    // "(+)" marks an outer join; anything else after the name is a call.
    l.cb()->store_dbgvlcbs(ctx, lx);
    l.raw();
    kind = FUNC_;
    if (l.raw() == '+' && l.raw() == ')') kind = STRING_;
    l.cb()->restore_dbgvlcbs(ctx, lx);
  }
  int kw = l.keyword(w.text);
  if (kw) {
    kind = kw;
    lx->state_dbgvlctx = DBGVL_S_NORMAL;
  }
  return dbgvlmt_make_token(ctx, lx, tok, kind, w.text, w.len);
}

int dbgvlsn_scalar_number(dbgc *ctx, dbgvlctx *lx, dbgvltok *tok, int sign) {
  Lx l{ctx, lx};
  Word w;
  if (sign) l.put(w, '-');
  int c = l.peek();
  if (!(c > 0 && (std::isdigit(c) || c == '.' || c == '-'))) {
    if (c > 0) l.consume();
    return dbgvlmt_make_token(ctx, lx, tok, 0, w.text, w.len);
  }
  bool point = false, hex = false;
  for (;;) {
    c = l.peek();
    bool bad = false;
    if (c > 0 && std::isdigit(c)) {
    } else if (c == '.') {
      bad = point || hex;
      point = true;
    } else if (c > 0 && isHexMark(c)) {
      bad = point || sign;
      hex = true;
    } else {
      break;
    }
    l.consume();
    if (bad) return dbgvlmt_make_token(ctx, lx, tok, 0, w.text, w.len);
    l.put(w, c);
  }
  int kind = point ? int(DOUBLE_) : sign ? int(SB8_) : hex ? int(DBGVL_KIND_HEX) : int(UB8_);
  return dbgvlmt_make_token(ctx, lx, tok, kind, w.text, w.len);
}

int dbgvlsl_string_literal(dbgc *ctx, dbgvlctx *lx, dbgvltok *tok, int kind) {
  Lx l{ctx, lx};
  int close;
  switch (kind) {
    case 1: close = '\''; break;
    case 2: close = '"'; break;
    case 3: close = ']'; break;
    default: kgesin(ctx->gp, dbgc_fac(ctx), "dbgvlsl_string_literal", 1, KGE_NUM(kind));
  }
  Word w;
  l.consume();
  for (;;) {
    int c = l.consume(1);
    if (c < 0) {
      lx->flags_dbgvlctx |= DBGVL_F_END;
      return dbgvlmt_make_token(ctx, lx, tok, EOL_, const_cast<char *>("\n"), 1);
    }
    if (c == 0) return dbgvlmt_make_token(ctx, lx, tok, 0, w.text, w.len);
    if (c == '\\') {
      c = l.consume(1);
      if (c < 0) {
        lx->flags_dbgvlctx |= DBGVL_F_END;
        return dbgvlmt_make_token(ctx, lx, tok, EOL_, const_cast<char *>("\n"), 1);
      }
      if (c == 0) return dbgvlmt_make_token(ctx, lx, tok, 0, w.text, w.len);
      l.put(w, c);
      continue;
    }
    if (c == close) break;
    l.put(w, c);
  }
  if (!endsLiteral(l.peek())) return dbgvlmt_make_token(ctx, lx, tok, 0, w.text, w.len);
  return dbgvlmt_make_token(ctx, lx, tok, STRLITERAL_, w.text, w.len);
}

int dbgvl_pred_expr_token(dbgc *ctx, dbgvlctx *lx, dbgvltok *tok) {
  Lx l{ctx, lx};
  uint32_t &f = lx->flags_dbgvlctx;
  int c = l.peek();
  if (c == ':') {
    Word w;
    l.consume();
    l.put(w, ':');
    while (l.peek() > 0 && std::isdigit(l.peek())) l.put(w, l.consume());
    int next = l.peek();
    return dbgvlmt_make_token(ctx, lx, tok, next >= 0 && endsBind(next) ? BINDSTR_ : 0, w.text, w.len);
  }
  if (c == '\'') {
    int k = dbgvlsl_string_literal(ctx, lx, tok, 1);
    f &= ~uint32_t(DBGVL_F_OPERAND);
    return k;
  }
  if (c > 0 && (std::isalpha(c) || c == '_')) {
    int k = dbgvls_string(ctx, lx, tok);
    // A name completes an operand: a "-" after it subtracts. Inside a
    // parameter list the names are separate operands and keep the flag.
    f &= ~uint32_t(DBGVL_F_OPERAND);
    if (!(f & DBGVL_F_INFUNC)) f &= ~uint32_t(DBGVL_F_AFTEROP);
    return k;
  }
  if (c > 0 && (std::isdigit(c) || c == '.')) return dbgvlsn_scalar_number(ctx, lx, tok, 0);

  char text[3] = {char(c > 0 ? c : 0), 0, 0};
  l.consume();
  auto tok1 = [&](int kind) { return dbgvlmt_make_token(ctx, lx, tok, kind, text, std::strlen(text)); };
  auto pair = [&](int kind) {
    if (l.peek() != '=') return tok1(0);
    text[1] = char(l.consume());
    return tok1(kind);
  };
  switch (c) {
    case '!': return pair(NEQ_);
    case '&': return pair(BITAND_);
    case '|': return pair(BITOR_);
    case '~': return pair(NOTBITAND_);
    case '(': return tok1(LEFTB_);
    case ')': return tok1(RIGHTB_);
    case '*':
      if (l.peek() == ')') return tok1(STRING_);
      f |= DBGVL_F_AFTEROP;
      return tok1(MUL_);
    case '+':
      f |= DBGVL_F_AFTEROP;
      return tok1(ADD_);
    case '/':
      f |= DBGVL_F_AFTEROP;
      return tok1(DIV_);
    case '-': {
      if (!(f & (DBGVL_F_AFTEROP | DBGVL_F_OPERAND))) {
        f |= DBGVL_F_AFTEROP;
        return tok1(SUB_);
      }
      int n = l.peek();
      if (n > 0 && (std::isdigit(n) || n == '.')) return dbgvlsn_scalar_number(ctx, lx, tok, 1);
      return tok1(0);
    }
    case '<':
      if (l.peek() == '=') return pair(LE_);
      return tok1(LESS_);
    case '>':
      if (l.peek() == '=') return pair(GE_);
      return tok1(GREATER_);
    case '=': return tok1(EQ_);
    default: return tok1(0);
  }
}


int dbgvlpps_parse_pred_str(dbgc *ctx, dbgvlctx *lx, dbgvltok *tok) {
  Lx l{ctx, lx};
  Word t;
  for (;;) {
    l.cb()->store_dbgvlcbs(ctx, lx);
    uint32_t buflen = lx->len_dbgvlctx;
    size_t textlen = t.len;
    Word w;
    int c;
    for (;;) {
      c = l.peek();
      if (c < 0 || c == ' ' || isEndChar(c)) break;
      l.consume();
      l.put(w, c);
      l.put(t, c);
      // A quoted text is read as written: its blanks, ";" and "#" are its own.
      while (c == '\'') {
        int q = l.peek(1);
        if (q <= 0 || q == '\n') break;
        l.consume(1);
        l.put(w, q);
        l.put(t, q);
        if (q == '\'') break;
      }
    }
    int kw = w.len ? l.keyword(w.text) : 0;
    if (kw && !dbgvlio_is_operator(kw)) {
      // The keyword ends the text and is read again as its own token.
      l.cb()->restore_dbgvlcbs(ctx, lx);
      lx->len_dbgvlctx = buflen;
      t.len = textlen;
      t.text[t.len] = '\0';
      break;
    }
    if (c < 0 || isEndChar(c)) break;
    l.consume();
    l.put(t, ' ');
  }
  return dbgvlmt_make_token(ctx, lx, tok, STRLITERAL_, t.text, t.len);
}

int dbgvl_path_expr_token(dbgc *ctx, dbgvlctx *lx, dbgvltok *tok) {
  Lx l{ctx, lx};
  int c = l.peek();
  if (c == '[') return dbgvlsl_string_literal(ctx, lx, tok, 3);
  if (c > 0 && std::isalpha(c)) return dbgvls_string(ctx, lx, tok);
  char text[2] = {char(c > 0 ? c : 0), 0};
  l.consume();
  int kind = c == '/' ? SEPERATOR_ : c == '?' ? ABREVIATE_ : c == '*' ? PATHALL_ : 0;
  return dbgvlmt_make_token(ctx, lx, tok, kind, text, std::strlen(text));
}

int dbgvl_display_token(dbgc *ctx, dbgvlctx *lx, dbgvltok *tok) {
  Lx l{ctx, lx};
  int c = l.peek();
  char text[2] = {char(c > 0 ? c : 0), 0};
  l.consume();
  int kind = c == '/' ? SEPERATOR_ : c == '.' ? DOT_ : c == '?' ? QMARK_ : c == '*' ? SUBTREE_ : 0;
  return dbgvlmt_make_token(ctx, lx, tok, kind, text, std::strlen(text));
}

int dbgvlt_token_forall(dbgc *ctx, dbgvlctx *lx, dbgvltok *tok) {
  Lx l{ctx, lx};
  Word w;
  for (;;) {
    int c = l.peek();
    if (c < 0 || c == '\t' || c == '\n' || c == '\r' || c == ';' || c == 0) break;
    l.consume();
    l.put(w, c);
  }
  while (w.len && w.text[w.len - 1] == ' ') w.text[--w.len] = '\0';
  return dbgvlmt_make_token(ctx, lx, tok, STRING_, w.text, w.len);
}

// The shell command after "|": everything up to the end of the statement.
static int shellCommand(dbgc *ctx, dbgvlctx *lx, dbgvltok *tok) {
  Lx l{ctx, lx};
  Word w;
  for (;;) {
    int c = l.peek();
    if (c < 0 || isEndChar(c)) break;
    l.consume();
    l.put(w, c);
  }
  return dbgvlmt_make_token(ctx, lx, tok, STRING_, w.text, w.len);
}

void dbgvlgnt_get_nxt_token(dbgc *ctx, dbgvlctx *lx, dbgvltok *tok) {
  Lx l{ctx, lx};
  uint32_t &f = lx->flags_dbgvlctx;
  char eol[] = "\n";
  if (f & (DBGVL_F_END | DBGVL_F_STOP)) {
    dbgvlmt_make_token(ctx, lx, tok, 0, eol + 1, 0);
    return;
  }
  if (lx->nunget_dbgvlctx > 0) {
    lx->nunget_dbgvlctx--;
    return;
  }
  bool skipped = false;
  int c = l.peek();
  while (c == ' ' || c == '\t' || c == '\r' || c == ',') {
    l.consume();
    skipped = true;
    c = l.peek();
  }
  if (c < 0) {
    f |= skipped ? DBGVL_F_STOP : DBGVL_F_END;
    dbgvlmt_make_token(ctx, lx, tok, EOL_, eol, 1);
    return;
  }
  if (isEndChar(c)) {
    l.consume();
    f |= DBGVL_F_END;
    dbgvlmt_make_token(ctx, lx, tok, EOL_, eol, 1);
    return;
  }
  if (f & DBGVL_F_RESTLINE) {
    if (c != '-') {
      dbgvlt_token_forall(ctx, lx, tok);
      return;
    }
    f &= ~uint32_t(DBGVL_F_RESTLINE);
  }

  int kind;
  switch (lx->state_dbgvlctx) {
    case DBGVL_S_PRED:
      if (l.cb()->trc_dbgvlcbs(ctx, lx))
        kind = dbgvln_normal_token(ctx, lx, tok, 1);
      else if (c == '"')
        kind = dbgvlsl_string_literal(ctx, lx, tok, 2);
      else if (c == '\'')
        kind = dbgvlsl_string_literal(ctx, lx, tok, 1);
      else
        kind = dbgvlpps_parse_pred_str(ctx, lx, tok);
      lx->state_dbgvlctx = DBGVL_S_NORMAL;
      break;
    case DBGVL_S_INCLIST:
      kind = dbgvln_normal_token(ctx, lx, tok, 1);
      break;
    case DBGVL_S_LEVEL:
    case DBGVL_S_TAIL:
      kind = dbgvln_normal_token(ctx, lx, tok, 1);
      lx->state_dbgvlctx = DBGVL_S_NORMAL;
      break;
    case DBGVL_S_SHELL:
      kind = shellCommand(ctx, lx, tok);
      lx->state_dbgvlctx = DBGVL_S_NORMAL;
      break;
    default:
      if (f & DBGVL_F_PATH) {
        kind = dbgvl_path_expr_token(ctx, lx, tok);
      } else if (f & DBGVL_F_PRED) {
        kind = dbgvl_pred_expr_token(ctx, lx, tok);
      } else if (f & DBGVL_F_DISPLAY) {
        kind = dbgvl_display_token(ctx, lx, tok);
      } else {
        char one[2] = {char(c), 0};
        switch (c) {
          case '(': l.consume(); kind = dbgvlmt_make_token(ctx, lx, tok, LEFTB_, one, 1); break;
          case ')': l.consume(); kind = dbgvlmt_make_token(ctx, lx, tok, RIGHTB_, one, 1); break;
          case '=': l.consume(); kind = dbgvlmt_make_token(ctx, lx, tok, EQ_, one, 1); break;
          case '@': l.consume(); kind = dbgvlmt_make_token(ctx, lx, tok, AT_, one, 0); break;
          case '|': l.consume(); kind = dbgvlmt_make_token(ctx, lx, tok, SHELLSEP_, one, 1); break;
          case '\'': kind = dbgvlsl_string_literal(ctx, lx, tok, 1); break;
          case '"': kind = dbgvlsl_string_literal(ctx, lx, tok, 2); break;
          default: kind = dbgvln_normal_token(ctx, lx, tok, 0); break;
        }
      }
      break;
  }
  switch (kind) {
    case PREDICATE_:
    case WHERE_:
    case HAVING_: lx->state_dbgvlctx = DBGVL_S_PRED; break;
    case INCIDENTID_: lx->state_dbgvlctx = DBGVL_S_INCLIST; break;
    case LEVEL_: lx->state_dbgvlctx = DBGVL_S_LEVEL; break;
    case TAIL_: lx->state_dbgvlctx = DBGVL_S_TAIL; break;
    case SHELLSEP_: lx->state_dbgvlctx = DBGVL_S_SHELL; break;
    default: break;
  }
}

int dbgvlugt_unget_token(dbgc *ctx, dbgvlctx *lx, uint32_t value) {
  if (!lx) kgesec1(ctx->gp, dbgc_fac(ctx), kErrNullArg, KGE_NUM(2));
  if (!value) kgesec1(ctx->gp, dbgc_fac(ctx), kErrNullArg, KGE_NUM(3));
  if (lx->nunget_dbgvlctx >= DBGVL_MAXUNGET) return 0;
  lx->unget_dbgvlctx[lx->nunget_dbgvlctx++] = value;
  return 1;
}

dbgvlctx *dbgvl_comsume_cmd(dbgc *ctx, dbgvlctx *lx) {
  // Keeps what fits: the rest is read only to be passed over.
  auto keep = [lx](char c) {
    if (lx->len_dbgvlctx < DBGVL_BUFSZ) lx->buf_dbgvlctx[lx->len_dbgvlctx++] = c;
  };
  auto terminate = [lx] {
    if (lx->len_dbgvlctx < DBGVL_BUFSZ)
      lx->buf_dbgvlctx[lx->len_dbgvlctx] = '\0';
    else
      lx->buf_dbgvlctx[DBGVL_BUFSZ - 1] = '\0';
  };
  if (lx->flags_dbgvlctx & DBGVL_F_END) {
    terminate();
    return lx;
  }
  const dbgvlcbs *cb = lx->cbs_dbgvlctx;
  for (;;) {
    const char *p = cb->gnc_dbgvlcbs(ctx, 0, lx);
    if (!p) break;
    char c = *p;
    if (c == '\\') {
      keep(c);
      const char *q = cb->peek_dbgvlcbs(ctx, 0, lx);
      if (q && isEndChar(static_cast<unsigned char>(*q))) {
        // A continued line: the end character becomes a newline. At the
        // terminator of an in-memory text there is nothing more to read.
        bool at_nul = *q == '\0';
        if (!at_nul) cb->gnc_dbgvlcbs(ctx, 0, lx);
        keep('\n');
        if (at_nul) break;
      }
      continue;
    }
    if (c == '\0') break;
    keep(c);
    if (c == '\n' || c == ';') break;
  }
  terminate();
  if (lx->len_dbgvlctx < DBGVL_BUFSZ) lx->len_dbgvlctx++;
  return lx;
}

}  // extern "C"
